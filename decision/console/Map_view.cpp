/*
 * Keeps a picture of the mission from positions, events and periodic snapshots of the program's
 * state, and shows it as a drawn map, state lines and a log pane. Position and event calls only
 * update the picture; the timer's tick then takes a fresh snapshot, rewrites the lines that
 * differ, and asks for a redraw if the scene changed. A shared changed flag links the two sides:
 * whatever alters the map sets it, and take_changed rebuilds the scene and clears it. Aircraft are
 * matched by index across the mission, the snapshot and the row labels, so these must keep the
 * same order. GTK calls static handlers that get the window object back from their data pointer.
 */
#include "decision/console/Map_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <variant>

#include "errors/Errors.h"
#include "geo/Local_frame.h"
#include "log/Debug.h"
#include "log/Escape.h"

namespace Map_view {

namespace {

/// The debug letter of the state lines.
constexpr char screen_letter = 'S';
/// Between the legend and the map's edges, pixels.
constexpr double legend_inset = 8.0;
/// Kept free around the mission when the map fits it, pixels: room for
/// the labels of the marks at its edges.
constexpr double fit_margin = 28.0;
/// Width of a state label, pixels: its text wraps there.
constexpr int state_label_width = 210;
/// Width of the planner's label, pixels (under the rows).
constexpr int planner_label_width = 420;

// At most 63 characters and the terminator fit, so snprintf shortens a huge value instead of
// overrunning the buffer; 812.34 gives "812.3".
std::string one_decimal(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

/// Whole units; "-" for a value that is not finite.
std::string whole(double v) { return std::isfinite(v) ? std::to_string(std::lround(v)) : "-"; }

/// The points an order flies through: a scan's two corners, else its point.
std::vector<Draw::point> points_of(const Tasks_status::action& a) {
    // The casts are explicit because brace initialisation refuses the narrowing conversion from
    // long to double.
    const auto at = [](long x, long y) { return Draw::point{static_cast<double>(x), static_cast<double>(y)}; };
    if (const auto* s = std::get_if<Orders::Scan>(&a.order))
        return {at(s->x1, s->y1), at(s->x2, s->y2)};
    if (const auto* d = std::get_if<Orders::Drop>(&a.order))
        return {at(d->x, d->y)};
    // Whatever is neither a scan nor a drop must be an Eight here: std::get throws
    // std::bad_variant_access for any other alternative, so a new kind of order needs its own
    // branch above.
    const Orders::Eight& e = std::get<Orders::Eight>(a.order);
    return {at(e.x, e.y)};
}

}  // namespace

// served_ and timed_out_ run parallel to goals_ and keep its size, so one goal index serves all
// three.
Picture::Picture(const Mission::mission& m)
    : goals_(m.goals), served_(m.goals.size(), false), timed_out_(m.goals.size(), false) {
    // The values follow the order of the fields in Aircraft: id, facts, track, at, course,
    // last_goal. The empty position matters: event() skips an aircraft until position() has filled
    // it.
    for (const Mission::aircraft& a : m.aircrafts)
        aircraft_.push_back({a.id, {}, {}, std::nullopt, 0.0, std::nullopt});
    // Waypoints are set once; rebuild_scene clears and refills only the goals and aircraft, and
    // replaces the outcomes.
    scene_.waypoints = m.waypoints;
}

bool Picture::position(const std::string& id, Draw::point at, double course_deg) {
    // A position that is not finite is refused before it can enter the track, while a bad course
    // alone only turns the arrow to 0 and keeps the position.
    if (!std::isfinite(at.x) || !std::isfinite(at.y))
        return false;
    if (!std::isfinite(course_deg))
        course_deg = 0.0;
    bool moved = false;
    // The loop does not stop at the first match, since several entries may share an id.
    for (Aircraft& a : aircraft_) {
        if (a.id != id)
            continue;
        moved = true;
        a.at = at;
        a.course = course_deg;
        // The distance is taken from the last point kept, not from the last position, so slow
        // movement still adds up: steps of 0.4 m skip 0.4 and 0.8 and store the point at 1.2. The
        // empty test must come first because back() needs an element.
        if (a.track.empty() || std::hypot(at.x - a.track.back().x, at.y - a.track.back().y) >= track_step) {
            a.track.push_back(at);
            // At most one point is added per call, so dropping one is enough to hold the limit.
            if (a.track.size() > track_points)
                a.track.pop_front();
        }
    }
    // Set even when the track did not grow, because the aircraft's mark has a new position or
    // course.
    if (moved)
        changed_ = true;
    return moved;
}

void Picture::place_outcome(const std::string& id, const std::string& event, Draw::point at) {
    // Searches backwards for this aircraft's newest outcome and compares with that one only.
    // SUCCESS, TIMEOUT, SUCCESS at one spot therefore makes three marks, not two.
    for (auto it = outcomes_.rbegin(); it != outcomes_.rend(); ++it) {
        if (it->id != id)
            continue;
        // A merged outcome leaves the mark where it was first placed, so distance is measured from
        // there: after a mark at 0 m, a repeat at 100 m is counted on it, but one at 200 m starts
        // a new mark.
        if (it->event == event && std::hypot(at.x - it->at.x, at.y - it->at.y) < merge_distance) {
            ++it->count;
            return;
        }
        break;
    }
    outcomes_.push_back({id, event, at, 1});
}

void Picture::event(const std::string& id, const std::string& event) {
    if (event != "SUCCESS" && event != "TIMEOUT" && event != "LANDED")
        return;
    bool placed = false;
    for (Aircraft& a : aircraft_) {
        if (a.id != id || !a.at)
            continue;
        if (event == "TIMEOUT") {
            // The refresh may already have dropped the order when its TIMEOUT arrives, so the goal
            // remembered from the last order seen stands in. Nothing is marked if that goal is not
            // one of the mission's.
            const std::optional<std::size_t> g = a.facts.current ? goal_index(a.facts.current->goal) : a.last_goal;
            if (g)
                timed_out_[*g] = true;
        }
        // Aircraft sharing an id give one outcome between them, placed at the first that has a
        // position; the timeout above is still marked for each.
        if (!placed)
            place_outcome(a.id, event, *a.at);
        placed = true;
    }
    if (placed)
        changed_ = true;
}

std::optional<std::size_t> Picture::goal_index(const Mission::goal& g) const {
    // Equal goals resolve to the lowest index.
    for (std::size_t k = 0; k < goals_.size(); ++k)
        if (goals_[k] == g)
            return k;
    return std::nullopt;
}

void Picture::refresh(const Facts& facts) {
    // The served goals: the mission's goals that are not pending, matched
    // in order (the pending list keeps the mission's order).
    std::vector<bool> served(goals_.size(), true);
    // Walks both lists together, moving on in the pending list only at a match. With goals A, B, C
    // and pending A, C, the result is false, true, false: only B is served. The method relies on
    // the shared order; a pending goal out of place would stop the matching and leave the rest
    // marked served.
    std::size_t next = 0;
    for (std::size_t k = 0; k < goals_.size() && next < facts.pending.size(); ++k)
        if (goals_[k] == facts.pending[next]) {
            served[k] = false;
            ++next;
        }
    // Compared before served_ is overwritten, or a newly served goal would not cause a redraw.
    bool differs = served != served_;
    served_ = served;

    for (std::size_t i = 0; i < aircraft_.size() && i < facts.aircraft.size(); ++i) {
        Aircraft& a = aircraft_[i];
        const Aircraft_facts& f = facts.aircraft[i];
        // The report, the silent seconds and the task time left are not compared: they appear only
        // in the text lines, which are built at each tick, so a running countdown does not force
        // the map to be redrawn.
        if (f.seen != a.facts.seen || f.verdict != a.facts.verdict || f.current != a.facts.current ||
            f.plan != a.facts.plan)
            differs = true;
        a.facts = f;
        // Without a current order the earlier last_goal stays, which is what lets event() place a
        // late TIMEOUT.
        if (f.current)
            a.last_goal = goal_index(f.current->goal);
    }
    // Runs after served_ is updated, so that an old timeout does not reappear should the goal
    // become pending again.
    for (std::size_t k = 0; k < goals_.size(); ++k)
        if (served_[k])
            timed_out_[k] = false;
    for (const Aircraft& a : aircraft_)
        if (a.facts.current)
            if (const std::optional<std::size_t> k = goal_index(a.facts.current->goal))
                timed_out_[*k] = false;

    // The run feeds only planner_line, so a new value does not mark the scene as changed.
    run_ = facts.run;
    if (differs)
        changed_ = true;
}

void Picture::rebuild_scene() {
    scene_.goals.clear();
    scene_.aircraft.clear();
    // Each goal's aircraft: the first that flies it now, and the first
    // whose plan holds it.
    std::vector<std::optional<std::size_t>> flown_by(goals_.size()), planned_by(goals_.size());
    // Stays empty for an aircraft with no order, and also for one whose order's goal is not in the
    // mission.
    std::vector<std::optional<std::size_t>> current_goal(aircraft_.size());
    for (std::size_t i = 0; i < aircraft_.size(); ++i) {
        const Aircraft& a = aircraft_[i];
        if (a.facts.current)
            current_goal[i] = goal_index(a.facts.current->goal);
        // The first aircraft in mission order keeps the goal when several fly it; the same holds
        // for plans below.
        if (current_goal[i] && !flown_by[*current_goal[i]])
            flown_by[*current_goal[i]] = i;
        for (const Tasks_status::action& step : a.facts.plan)
            if (const std::optional<std::size_t> k = goal_index(step.goal); k && !planned_by[*k])
                planned_by[*k] = i;
    }
    for (std::size_t k = 0; k < goals_.size(); ++k) {
        Draw::goal_mark m{goals_[k], Draw::goal_state::waiting, std::nullopt};
        // The order of these tests is the precedence of the states. A goal that timed out but is
        // still in a plan shows as timed out, without an aircraft; once an aircraft flies it, it
        // shows as being served.
        if (served_[k]) {
            m.state = Draw::goal_state::served;
        } else if (flown_by[k]) {
            m.state = Draw::goal_state::being_served;
            m.aircraft = flown_by[k];
        } else if (timed_out_[k]) {
            m.state = Draw::goal_state::timed_out;
        } else if (planned_by[k]) {
            m.state = Draw::goal_state::planned;
            m.aircraft = planned_by[k];
        }
        scene_.goals.push_back(std::move(m));
    }
    for (std::size_t i = 0; i < aircraft_.size(); ++i) {
        const Aircraft& a = aircraft_[i];
        Draw::aircraft_mark m;
        m.id = a.id;
        m.at = a.at;
        m.heading_deg = a.course;
        m.hollow = a.facts.seen == Tasks_status::Seen::silent;
        m.track.assign(a.track.begin(), a.track.end());
        if (a.facts.current)
            for (const Draw::point& p : points_of(*a.facts.current))
                m.route.push_back(p);
        for (const Tasks_status::action& step : Tasks_status::walk_order(a.facts.plan)) {
            const std::optional<std::size_t> k = goal_index(step.goal);
            // The test that k holds a value is needed because two empty optionals compare equal:
            // without it, a step with an unknown goal would vanish from the route whenever
            // current_goal is empty too. The current goal is skipped since its points already
            // begin the route.
            if ((k && served_[*k]) || (k && k == current_goal[i]))
                continue;
            for (const Draw::point& p : points_of(step))
                m.route.push_back(p);
        }
        scene_.aircraft.push_back(std::move(m));
    }
    scene_.outcomes = outcomes_;
}

// changed_ starts as true, so the first call builds the scene. The flag is cleared after the
// rebuild, so if the rebuild throws, the next call tries again.
bool Picture::take_changed() {
    const bool was = changed_;
    if (changed_)
        rebuild_scene();
    changed_ = false;
    return was;
}

std::string Picture::task_text(const Aircraft_facts& f) {
    if (!f.current)
        return "no task";
    std::string text =
        std::string(Orders::name_of(f.current->order)) + " at " + Tasks_status::name_of_goal(f.current->goal);
    // Rounds to the nearest second and stops at zero: 41.6 shows as 42, and an overdue task as 0.
    if (f.task_seconds_left)
        text += ", " + std::to_string(static_cast<long>(std::max(0.0, std::round(*f.task_seconds_left)))) + " s left";
    return text;
}

std::string Picture::aircraft_line(std::size_t i) const {
    // at() checks the index and throws std::out_of_range for a bad one.
    const Aircraft& a = aircraft_.at(i);
    std::size_t left = 0;
    for (const Tasks_status::action& step : a.facts.plan) {
        const std::optional<std::size_t> k = goal_index(step.goal);
        // A step whose goal is not found in the mission counts as left, since nothing shows it as
        // served.
        if (!k || !served_[*k])
            ++left;
    }
    // Silent time is cut to whole seconds, not rounded: 4.9 shows as 4.
    std::string line =
        a.facts.seen == Tasks_status::Seen::silent
            ? "silent for " + std::to_string(static_cast<long>(std::max(0.0, a.facts.silent_seconds))) + " s"
            : std::string(Tasks_status::name_of(a.facts.seen));
    line += std::string(", ") + Tasks_status::name_of(a.facts.verdict) + ", " + std::to_string(left) +
            (left == 1 ? " goal left" : " goals left");
    if (a.facts.report)
        line += "; " + whole(a.facts.report->alt) + " m, " + one_decimal(a.facts.report->speed) + " m/s";
    return line + "; " + task_text(a.facts);
}

std::string Picture::planner_line(double seconds) const {
    // Number 0 stands for no run yet.
    if (run_.number == 0)
        return "planner: not started";
    const std::string best = run_.best_longest_route ? one_decimal(*run_.best_longest_route) + " s" : "-";
    // Clamped so that a start slightly later than the given time shows 0.0 rather than a negative
    // duration.
    if (run_.end == Tasks_planning::Run_end::running)
        return "planner: solving, best longest route " + best + ", not proved, " +
               one_decimal(std::max(0.0, seconds - run_.started)) + " s since start";
    const bool proved = run_.end == Tasks_planning::Run_end::optimum_proved;
    return "planner: finished, best longest route " + best + (proved ? ", proved" : ", not proved") + ", run took " +
           one_decimal(std::max(0.0, run_.finished - run_.started)) + " s";
}

// ---------------------------------------------------------------- the window

namespace {

/// A handler's error cannot cross GTK's C code: it is reported, and the
/// program goes on.
template <class F>
void guarded(const char* what, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        std::cerr << "decision: " << what << ": " << errors::describe(e) << std::endl;
    }
}

/// A label of small text, wrapped at `width` pixels.
GtkWidget* state_label(int width) {
    GtkWidget* label = gtk_label_new("");
    gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f);
    gtk_misc_set_padding(GTK_MISC(label), 6, 4);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_widget_set_size_request(label, width, -1);
    PangoAttrList* small = pango_attr_list_new();
    // The list takes over the inserted attribute, and the label holds its own reference to the
    // list, so only the local reference is released.
    pango_attr_list_insert(small, pango_attr_scale_new(PANGO_SCALE_SMALL));
    gtk_label_set_attributes(GTK_LABEL(label), small);
    pango_attr_list_unref(small);
    return label;
}

}  // namespace

std::string silence_line(const Tasks_status::Silence_change& c) {
    return c.silent ? c.id + " silent: no report for " + one_decimal(c.seconds) + " s" : c.id + " heard again";
}

std::optional<std::string> run_line(const Tasks_planning::Run_report& run) {
    using Tasks_planning::Run_end;
    const std::string name = "planning run " + std::to_string(run.number);
    if (run.end == Run_end::failed)
        return name + " failed";
    // The empty result also tells tick() that the run is not logged yet, so it asks again at the
    // next tick.
    if (run.end != Run_end::optimum_proved && run.end != Run_end::time_limit_reached)
        return std::nullopt;
    const std::string best = run.best_longest_route ? one_decimal(*run.best_longest_route) + " s" : "-";
    return name + " done: longest route " + best + (run.end == Run_end::optimum_proved ? ", proved" : ", not proved");
}

Window_map::Window_map(const Decision_gtk::Rows& rows, const Mission::mission& mission, Tasks_status::Status& status,
                       Tasks_planning::Planner& planner, Mission_log::Log& log, std::function<bool()> mission_over)
    : picture_(mission), status_(status), planner_(planner), log_(log), mission_over_(std::move(mission_over)) {
    for (const Mission::aircraft& a : mission.aircrafts)
        ids_.push_back(a.id);

    // The returned list belongs to the caller but its widgets do not, so only the list is freed.
    // Labels are collected in child order, which must be the mission's order for row i to show
    // aircraft i.
    GList* children = gtk_container_get_children(GTK_CONTAINER(rows.box));
    for (GList* r = children; r; r = r->next) {
        GtkWidget* label = state_label(state_label_width);
        gtk_box_pack_start(GTK_BOX(r->data), label, FALSE, FALSE, 0);
        row_labels_.push_back(label);
    }
    g_list_free(children);
    // The stored lines start empty, so the first non-empty line for each label counts as a change
    // and is shown.
    shown_lines_.resize(row_labels_.size());
    planner_label_ = state_label(planner_label_width);
    gtk_box_pack_start(GTK_BOX(rows.column), planner_label_, FALSE, FALSE, 0);

    // The map above the log pane, to the right of the rows; the operator
    // may move the line between them.
    GtkWidget* paned = gtk_vpaned_new();
    gtk_box_pack_start(GTK_BOX(rows.hbox), paned, TRUE, TRUE, 0);
    area_ = gtk_drawing_area_new();
    gtk_widget_set_size_request(area_, smallest_width, smallest_height);
    // A drawing area does not take the focus by default, and without it the map's keys would not
    // arrive.
    gtk_widget_set_can_focus(area_, TRUE);
    // These events must be requested, as a plain drawing area is not sent them.
    gtk_widget_add_events(area_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                     GDK_SCROLL_MASK | GDK_KEY_PRESS_MASK);
    // The map takes the extra room when the window grows and cannot be squeezed below its
    // requested size; the log pane is packed so that it keeps its height.
    gtk_paned_pack1(GTK_PANED(paned), area_, TRUE, FALSE);
    build_log_pane(paned);
    // Tab moves through the rows only: the map and the log are left out.
    GList* chain = g_list_append(nullptr, rows.column);
    // GTK copies the chain, so the list can be freed straight away.
    gtk_container_set_focus_chain(GTK_CONTAINER(rows.hbox), chain);
    g_list_free(chain);
    GList* column_chain = g_list_append(nullptr, rows.scrolled);
    gtk_container_set_focus_chain(GTK_CONTAINER(rows.column), column_chain);
    g_list_free(column_chain);

    g_signal_connect(area_, "expose-event", G_CALLBACK(on_expose), this);
    g_signal_connect(area_, "button-press-event", G_CALLBACK(on_press), this);
    g_signal_connect(area_, "button-release-event", G_CALLBACK(on_release), this);
    g_signal_connect(area_, "motion-notify-event", G_CALLBACK(on_motion), this);
    g_signal_connect(area_, "scroll-event", G_CALLBACK(on_scroll), this);
    g_signal_connect(area_, "key-press-event", G_CALLBACK(on_key), this);

    timer_ = g_timeout_add(refresh_milliseconds, on_tick, this);
    // Fills the labels at once instead of after the first timer interval.
    tick();
}

void Window_map::build_log_pane(GtkWidget* paned) {
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_ALWAYS);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
    gtk_widget_set_size_request(scrolled, -1, log_pane_height);
    log_view_ = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(log_view_), FALSE);
    gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(log_view_), FALSE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(log_view_), GTK_WRAP_NONE);
    PangoFontDescription* font = pango_font_description_from_string("monospace 8");
    gtk_widget_modify_font(log_view_, font);
    pango_font_description_free(font);
    gtk_container_add(GTK_CONTAINER(scrolled), log_view_);
    gtk_paned_pack2(GTK_PANED(paned), scrolled, FALSE, FALSE);
}

Window_map::~Window_map() {
    // A tick left in the main loop would run on a destroyed object.
    if (timer_)
        g_source_remove(timer_);
    if (canvas_)
        cairo_surface_destroy(canvas_);
}

void Window_map::report(const std::string& id, const Tasks_status::Report& r) {
    // Asks for no redraw itself; the next tick picks up the change, so many reports cost one
    // redraw.
    picture_.position(id, {r.at.x, r.at.y}, r.course);
}

void Window_map::event(const std::string& id, const std::string& event) { picture_.event(id, event); }

void Window_map::show_line(GtkWidget* label, std::string& shown, const std::string& line,
                           std::optional<std::size_t> aircraft) {
    // Most ticks bring the same text, and returning here spares the label a new layout and the
    // trace a repeated line.
    if (line == shown)
        return;
    shown = line;
    const std::string text = Escape::shown(line);
    // One part a line on screen: the state, the report, the task; a row's line
    // begins with its aircraft's colour, as the map draws it.
    gchar* markup = g_markup_escape_text(text.c_str(), -1);
    std::string shown_text = markup;
    g_free(markup);
    for (std::size_t part = shown_text.find("; "); part != std::string::npos; part = shown_text.find("; ", part))
        shown_text.replace(part, 2, "\n");
    // The coloured square is added after the text has been escaped, otherwise its own tag would be
    // shown as text.
    if (aircraft)
        shown_text =
            "<span foreground=\"" + Draw::hex_of(Draw::aircraft_colour(*aircraft)) + "\">\u25a0</span> " + shown_text;
    gtk_label_set_markup(GTK_LABEL(label), shown_text.c_str());
    Debug::debug_call(screen_letter, [&](std::ostream& out) { out << "screen: " << text << "\n"; });
}

void Window_map::show_log() {
    const std::vector<std::string> lines = log_.take();
    if (lines.empty())
        return;
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(log_view_));
    GtkTextIter end;
    for (const std::string& line : lines) {
        const std::string text = Escape::shown(line);
        gtk_text_buffer_get_end_iter(buffer, &end);
        // The newline goes before each line except the first, so the buffer does not end in an
        // empty line that would be counted below.
        if (gtk_text_buffer_get_char_count(buffer) > 0)
            gtk_text_buffer_insert(buffer, &end, "\n", 1);
        gtk_text_buffer_insert(buffer, &end, text.data(), static_cast<gint>(text.size()));
        Debug::debug_call(screen_letter, [&](std::ostream& out) { out << "pane: " << text << "\n"; });
    }
    // The oldest lines go once the pane holds more than it keeps.
    const gint extra = gtk_text_buffer_get_line_count(buffer) - log_pane_lines;
    if (extra > 0) {
        GtkTextIter first, cut;
        gtk_text_buffer_get_start_iter(buffer, &first);
        gtk_text_buffer_get_iter_at_line(buffer, &cut, extra);
        gtk_text_buffer_delete(buffer, &first, &cut);
    }
    // Newest at the bottom, in sight.
    gtk_text_buffer_get_end_iter(buffer, &end);
    // Scrolling needs a mark, so an unnamed one is made at the end and deleted again; otherwise
    // each batch of lines would leave one behind.
    GtkTextMark* mark = gtk_text_buffer_create_mark(buffer, nullptr, &end, FALSE);
    gtk_text_view_scroll_mark_onscreen(GTK_TEXT_VIEW(log_view_), mark);
    gtk_text_buffer_delete_mark(buffer, mark);
}

void Window_map::tick() {
    // One reading of the clock serves the whole tick, so the silences and the planner's times
    // agree.
    const double t = Tasks_status::wall_seconds();
    for (const Tasks_status::Silence_change& c : status_.watch_silence(t))
        log_.line(log_tag, silence_line(c));
    Facts facts;
    for (const Tasks_status::Record& r : status_.records()) {
        Aircraft_facts f;
        f.seen = Tasks_status::seen_of(r);
        f.verdict = r.verdict;
        f.current = r.serving;
        // An aircraft that is not available keeps an empty plan here, so its plan adds no route,
        // marks no goal as planned and counts 0 goals left.
        if (r.verdict == Tasks_status::Verdict::available)
            f.plan = r.plan;
        f.report = r.report;
        f.silent_seconds = r.silent ? t - r.heard_at : 0.0;
        f.task_seconds_left = r.task_seconds_left;
        facts.aircraft.push_back(std::move(f));
    }
    facts.pending = status_.unserved_goals();
    facts.run = planner_.last_run();
    // Logs each finished run once. While run 3 is solving, run_line gives nothing and logged_run_
    // stays at its old value; when it finishes, the line is written and 3 is stored, so later
    // ticks pass over it.
    if (facts.run.number != logged_run_)
        if (const std::optional<std::string> line = run_line(facts.run)) {
            log_.line(log_tag, *line);
            logged_run_ = facts.run.number;
        }
    // Must come before the lines below, which are built from the facts stored here.
    picture_.refresh(facts);
    for (std::size_t i = 0; i < row_labels_.size() && i < ids_.size(); ++i)
        show_line(row_labels_[i], shown_lines_[i], picture_.aircraft_line(i), i);
    // The function is tested before the call because calling an empty std::function throws.
    const std::string status_line = mission_over_ && mission_over_()
                                        ? "mission over: " + std::to_string(status_.served_count()) + " of " +
                                              std::to_string(status_.goal_count()) + " goals served"
                                        : picture_.planner_line(t);
    show_line(planner_label_, shown_planner_, status_line);
    show_log();
    // This only queues the redraw; the painting happens when GTK sends the expose event.
    if (picture_.take_changed())
        gtk_widget_queue_draw(area_);
}

gboolean Window_map::on_tick(gpointer data) {
    auto* self = static_cast<Window_map*>(data);
    guarded("map", [&] { self->tick(); });
    // Reached even when tick() threw a standard exception, since guarded() has handled it, so one
    // failed refresh does not stop the timer.
    return G_SOURCE_CONTINUE;
}

// Used by both fit() and paint(), so the legend is measured with the same style in each.
Draw::style Window_map::map_style() {
    Draw::style st;
    st.fading_tracks = true;
    st.compact_legend = true;  // the rows show each aircraft's colour
    return st;
}

double Window_map::legend_left(double legend_width) const {
    // A whole pixel: the legend's edge is sharp.
    return std::floor(view_.width() - legend_width - legend_inset);
}

void Window_map::fit() {
    double right = 0.0;
    // Measuring the legend needs a cairo context, hence the canvas. On a map 800 wide with a
    // legend of 180.5, legend_left gives 611 and the 189 pixels to its right are kept free.
    if (legend_shown_ && canvas_) {
        cairo_t* cr = cairo_create(canvas_);
        right = view_.width() - legend_left(Draw::legend_size(cr, picture_.scene(), map_style()).x);
        cairo_destroy(cr);
    }
    view_.fit(Draw::bounds_of(picture_.scene()), fit_margin, right);
    fitted_ = true;
    // Fitting by key also makes later resizes fit the mission again, until the next pan or zoom.
    follows_fit_ = true;
    Debug::debug_call(screen_letter, [&](std::ostream& out) {
        out << "map: fitted " << view_.width() << "x" << view_.height() << " scale " << view_.scale() << " centre "
            << view_.centre().x << " " << view_.centre().y << "\n";
    });
}

void Window_map::paint() {
    GtkAllocation size;
    gtk_widget_get_allocation(area_, &size);
    if (!canvas_ || cairo_image_surface_get_width(canvas_) != size.width ||
        cairo_image_surface_get_height(canvas_) != size.height) {
        if (canvas_)
            cairo_surface_destroy(canvas_);
        canvas_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, std::max(1, size.width), std::max(1, size.height));
        // The view must know the new size before fit() reads its width. The fitted_ test ensures a
        // first fit even if a drag or wheel step has already cleared follows_fit_.
        view_.resize(size.width, size.height);
        if (!fitted_ || follows_fit_)
            fit();
    }
    cairo_t* cr = cairo_create(canvas_);
    Draw::style st = map_style();
    const Draw::pixel legend = Draw::legend_size(cr, picture_.scene(), st);
    const Draw::pixel legend_at{legend_left(legend.x), legend_inset};
    // The rectangle is handed over before the map is painted; the legend itself is drawn
    // afterwards, on top.
    if (legend_shown_)
        st.covered.push_back({legend_at.x, legend_at.y, legend_at.x + legend.x, legend_at.y + legend.y});
    Draw::paint_map(cr, picture_.scene(), view_, st);
    if (legend_shown_)
        Draw::paint_legend(cr, picture_.scene(), legend_at, st);
    cairo_destroy(cr);
    cairo_surface_flush(canvas_);

    cairo_t* window_cr = gdk_cairo_create(gtk_widget_get_window(area_));
    cairo_set_source_surface(window_cr, canvas_, 0, 0);
    cairo_paint(window_cr);
    cairo_destroy(window_cr);
}

gboolean Window_map::on_expose(GtkWidget*, GdkEventExpose*, gpointer data) {
    auto* self = static_cast<Window_map*>(data);
    guarded("map", [&] { self->paint(); });
    return TRUE;
}

gboolean Window_map::on_press(GtkWidget* widget, GdkEventButton* e, gpointer data) {
    auto* self = static_cast<Window_map*>(data);
    // Any button gives the map the focus and so its keys, but only button 1 starts a drag.
    gtk_widget_grab_focus(widget);
    if (e->button == 1) {
        self->dragging_ = true;
        self->drag_x_ = e->x;
        self->drag_y_ = e->y;
    }
    return TRUE;
}

gboolean Window_map::on_release(GtkWidget*, GdkEventButton* e, gpointer data) {
    if (e->button == 1)
        static_cast<Window_map*>(data)->dragging_ = false;
    return TRUE;
}

gboolean Window_map::on_motion(GtkWidget* widget, GdkEventMotion* e, gpointer data) {
    auto* self = static_cast<Window_map*>(data);
    // Motion is reported with no button held as well, so moves outside a drag are passed on.
    if (!self->dragging_)
        return FALSE;
    // Pans by the step since the last event and then moves the reference point: a press at 100
    // followed by motion to 110 and 125 pans by 10 and 15. Keeping the first point would count the
    // 10 twice.
    self->view_.pan(e->x - self->drag_x_, e->y - self->drag_y_);
    self->follows_fit_ = false;
    self->drag_x_ = e->x;
    self->drag_y_ = e->y;
    gtk_widget_queue_draw(widget);
    return TRUE;
}

gboolean Window_map::on_scroll(GtkWidget* widget, GdkEventScroll* e, gpointer data) {
    auto* self = static_cast<Window_map*>(data);
    if (e->direction != GDK_SCROLL_UP && e->direction != GDK_SCROLL_DOWN)
        return FALSE;
    // The two factors are reciprocal, 1.25 and 0.8, so one step up and one down restore the scale.
    self->view_.zoom(e->direction == GDK_SCROLL_UP ? wheel_zoom : 1.0 / wheel_zoom, {e->x, e->y});
    self->follows_fit_ = false;
    gtk_widget_queue_draw(widget);
    return TRUE;
}

gboolean Window_map::on_key(GtkWidget* widget, GdkEventKey* e, gpointer data) {
    auto* self = static_cast<Window_map*>(data);
    if (e->keyval == fit_key)
        self->fit();
    else if (e->keyval == legend_key)
        self->legend_shown_ = !self->legend_shown_;
    else
        return FALSE;  // Tab and the rest go on to the toolkit
    // Toggling the legend leaves the view as it is; the room kept for it is worked out again at
    // the next fit.
    gtk_widget_queue_draw(widget);
    return TRUE;
}

}  // namespace Map_view
