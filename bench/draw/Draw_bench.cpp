// The map's redraw off screen at the size of a large mission: 20 aircraft
// reporting at 10 Hz (each report moves the aircraft and grows its fading
// track), 100 goals of the three kinds in every state, their waypoints,
// each aircraft's planned route, and the legend, on a 1024 x 700 image
// surface, as the decision window draws it.
//
// The anchor, measured in the same run and interleaved with it: the same
// geometry (every track segment, route leg, goal and aircraft mark) laid
// down as bare cairo paths of one colour, with no text, labels, dashes,
// fading or legend: the floor of what any drawing of this map costs on
// this machine.
//
// Prints, with the medians over the rounds (bench/figures/Figures.h:
// --cpus=A pins it, --rounds=N, at least 5, 7 by default):
//   figure: draw_redraw_vs_bare_paths = R (ms per redraw / ms of the floor)
//   figure: draw_redraw_rate_vs_10hz = R (redraws/s that one core gives / 10)
//   figure: draw_core_share_at_10hz_vs_20pct = R (share of a core at 10 Hz / 20 %)
// The last two are against the fixed targets (>= 10 redraws/s, < 20 % of a
// core):  build/main/bench/draw/draw_bench --cpus=2

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "Figures.h"
#include "draw/Painter.h"

namespace {

constexpr int width = 1024, height = 700;
constexpr int aircraft_count = 20;
constexpr int goal_count = 100;
constexpr double report_hz = 10.0;
constexpr int frames_per_run = 100;        // 10 s of reports, a redraw after each round of reports
constexpr std::size_t track_points = 300;  // 30 s of fading track, as the window keeps
constexpr int route_legs = 5;
constexpr double field = 6000.0;  // metres across

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

Mission::waypoint wp(int n, double x, double y) { return {"wp_" + std::to_string(n), x, y}; }

Draw::scene mission() {
    Draw::scene s;
    int n = 0;
    const Draw::goal_state states[] = {Draw::goal_state::waiting, Draw::goal_state::planned,
                                       Draw::goal_state::being_served, Draw::goal_state::served,
                                       Draw::goal_state::timed_out};
    for (int g = 0; g < goal_count; ++g) {
        const double x = std::fmod(g * 617.0, field) - field / 2, y = std::fmod(g * 1229.0, field) - field / 2;
        Draw::goal_mark mark;
        if (g % 3 == 2) {
            const Mission::waypoint a = wp(n++, x, y), b = wp(n++, x + 300, y), c = wp(n++, x + 300, y + 200),
                                    d = wp(n++, x, y + 200);
            s.waypoints.insert(s.waypoints.end(), {a, b, c, d});
            mark.goal = Mission::Search{a, b, c, d, 0.5, 10};
        } else {
            const Mission::waypoint a = wp(n++, x, y);
            s.waypoints.push_back(a);
            mark.goal = g % 3 ? Mission::goal{Mission::Drop{a, 0.5, 10}} : Mission::goal{Mission::Identify{a, 0.5, 10}};
        }
        mark.state = states[g % 5];
        if (mark.state == Draw::goal_state::planned || mark.state == Draw::goal_state::being_served)
            mark.aircraft = static_cast<std::size_t>(g % aircraft_count);
        s.goals.push_back(mark);
    }
    for (int a = 0; a < aircraft_count; ++a) {
        Draw::aircraft_mark m;
        m.id = std::to_string(a + 1);
        for (int k = 0; k < route_legs; ++k) {
            const Draw::point p =
                Draw::points_of(s.goals[static_cast<std::size_t>((a * 5 + k) % goal_count)].goal).front();
            m.route.push_back(p);
        }
        s.aircraft.push_back(m);
    }
    for (int o = 0; o < 30; ++o)
        s.outcomes.push_back({std::to_string(o % aircraft_count + 1), o % 2 ? "SUCCESS" : "TIMEOUT",
                              Draw::points_of(s.goals[static_cast<std::size_t>(o) * 3].goal).front(), 1});
    return s;
}

/// Every aircraft's report at time t: a circle of its own, 20 m/s.
void report(Draw::scene& s, double t) {
    for (int a = 0; a < aircraft_count; ++a) {
        const double radius = 400.0 + 90.0 * a, omega = 20.0 / radius, phase = a * 0.7 + omega * t;
        const Draw::point centre{std::fmod(a * 911.0, field) - field / 2, std::fmod(a * 577.0, field) - field / 2};
        Draw::aircraft_mark& m = s.aircraft[static_cast<std::size_t>(a)];
        m.at = Draw::point{centre.x + radius * std::cos(phase), centre.y + radius * std::sin(phase)};
        m.heading_deg = std::fmod(360.0 - phase * 180.0 / M_PI, 360.0);
        m.track.push_back(*m.at);
        if (m.track.size() > track_points)
            m.track.erase(m.track.begin());
    }
}

/// The same geometry as bare paths: no text, no dashes, one colour.
void floor_paint(cairo_t* cr, const Draw::scene& s, const Draw::View& v) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    cairo_set_line_width(cr, 2);
    for (const Draw::goal_mark& g : s.goals) {
        for (const Draw::point& p : Draw::points_of(g.goal)) {
            const Draw::pixel q = v.to_pixel(p);
            cairo_line_to(cr, q.x, q.y);
        }
        cairo_close_path(cr);
        cairo_stroke(cr);
    }
    for (const Draw::aircraft_mark& a : s.aircraft) {
        for (const Draw::point& p : a.track) {
            const Draw::pixel q = v.to_pixel(p);
            cairo_line_to(cr, q.x, q.y);
        }
        for (const Draw::point& p : a.route) {
            const Draw::pixel q = v.to_pixel(p);
            cairo_line_to(cr, q.x, q.y);
        }
        cairo_stroke(cr);
        const Draw::pixel q = v.to_pixel(*a.at);
        cairo_rectangle(cr, q.x - 6, q.y - 6, 12, 12);
        cairo_fill(cr);
    }
}

struct timing {
    double full_ms, floor_ms;
};

/// One run: frames_per_run rounds of reports, each followed by a full
/// redraw and a floor redraw of the same state (alternating which goes
/// first); CPU milliseconds per redraw of each.
timing run_once(int run) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    Draw::scene s = mission();
    Draw::View v(width, height);
    Draw::style st;
    st.fading_tracks = true;
    double full = 0, floor = 0, t = 0;
    for (std::size_t k = 0; k < track_points; ++k)
        report(s, t += 1 / report_hz);  // tracks at their length
    v.fit(Draw::bounds_of(s));
    for (int f = 0; f < frames_per_run; ++f) {
        report(s, t += 1 / report_hz);
        for (int order = 0; order < 2; ++order) {
            const bool do_full = (order == 0) == ((f + run) % 2 == 0);
            const double start = cpu_seconds();
            if (do_full) {
                // As the window does: the legend's box kept clear of labels.
                const Draw::pixel size = Draw::legend_size(cr, s, st);
                const Draw::pixel at{width - size.x - 8, 8};
                st.covered = {{at.x, at.y, at.x + size.x, at.y + size.y}};
                Draw::paint_map(cr, s, v, st);
                Draw::paint_legend(cr, s, at, st);
            } else {
                floor_paint(cr, s, v);
            }
            cairo_surface_flush(surface);
            (do_full ? full : floor) += cpu_seconds() - start;
        }
    }
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "draw_bench: cairo: %s\n", cairo_status_to_string(cairo_status(cr)));
        std::exit(1);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return {full * 1000 / frames_per_run, floor * 1000 / frames_per_run};
}

}  // namespace

int main(int argc, char** argv) {
    const bench_figures::options o = bench_figures::options::read(argc, argv);
    bench_figures::pin(o.own_cpu);
    std::vector<double> full, floor;
    for (int r = 0; r < o.rounds; ++r) {
        const timing t = run_once(r);
        full.push_back(t.full_ms);
        floor.push_back(t.floor_ms);
    }
    const double full_ms = bench_figures::median(full), floor_ms = bench_figures::median(floor);
    const double rate = 1000.0 / full_ms, share = full_ms * report_hz / 1000.0;
    std::printf(
        "# %d aircraft at %.0f Hz, %d goals, %zu-point fading tracks, %dx%d; median of %d rounds of %d redraws\n",
        aircraft_count, report_hz, goal_count, track_points, width, height, o.rounds, frames_per_run);
    bench_figures::print_figure("draw_redraw_vs_bare_paths", full_ms, floor_ms, "ms");
    bench_figures::print_figure("draw_redraw_rate_vs_10hz", rate, 10.0, "redraws/s");
    bench_figures::print_figure("draw_core_share_at_10hz_vs_20pct", share * 100, 20.0, "%");
    return 0;
}
