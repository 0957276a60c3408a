/*
 * Reduces a scene to the box that holds its points, and makes names fit to be shown. bounds_of
 * feeds the origin, then the points of waypoints, goals, aircraft and outcomes to bounds::add,
 * with points_of supplying those of each goal. escaped walks a name from left to right and asks
 * utf8_length whether a non-ASCII byte starts a sequence to keep whole. Nothing is kept between
 * calls.
 */
#include "draw/Scene.h"

#include <algorithm>
#include <array>
#include <variant>

namespace Draw {

const char* name_of(goal_state s) {
    switch (s) {
        case goal_state::waiting: return "waiting";
        case goal_state::planned: return "planned";
        case goal_state::being_served: return "being served";
        case goal_state::served: return "served";
        case goal_state::timed_out: return "timed out";
    }
    return "?";
}

void bounds::add(point p) {
    // The first point sets both corners; merged with the initial zeros, a lone (5, 5) would give a
    // box from 0 to 5.
    if (empty) {
        x_min = x_max = p.x;
        y_min = y_max = p.y;
        empty = false;
        return;
    }
    x_min = std::min(x_min, p.x);
    x_max = std::max(x_max, p.x);
    y_min = std::min(y_min, p.y);
    y_max = std::max(y_max, p.y);
}

std::vector<point> points_of(const Mission::goal& g) {
    if (const auto* s = std::get_if<Mission::Search>(&g))
        return {{s->a.x, s->a.y}, {s->b.x, s->b.y}, {s->c.x, s->c.y}, {s->d.x, s->d.y}};
    if (const auto* i = std::get_if<Mission::Identify>(&g)) return {{i->wp.x, i->wp.y}};
    // std::get throws std::bad_variant_access for any other alternative, so a new kind of goal
    // needs its own branch above.
    const auto& d = std::get<Mission::Drop>(g);
    return {{d.wp.x, d.wp.y}};
}

bounds bounds_of(const scene& s) {
    bounds b;
    // With nothing else in the scene, the box is not empty but has zero width and height.
    b.add({0, 0});
    for (const Mission::waypoint& w : s.waypoints) b.add({w.x, w.y});
    for (const goal_mark& g : s.goals)
        for (const point& p : points_of(g.goal)) b.add(p);
    for (const aircraft_mark& a : s.aircraft) {
        if (a.at) b.add(*a.at);
        for (const point& p : a.track) b.add(p);
        for (const point& p : a.route) b.add(p);
    }
    for (const outcome_mark& o : s.outcomes) b.add(o.at);
    return b;
}

namespace {

/// The length of the valid UTF-8 sequence that starts text[at], or 0.
std::size_t utf8_length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length;
    unsigned int code;
    // 0xc0 and 0xc1 could start only overlong forms, and 0x80 to 0xbf are continuation bytes.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        code = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        code = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    // Must precede the loop, which would otherwise read past a sequence cut short.
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80) return 0;
        // Each continuation byte adds six bits: e2 82 ac goes 0x2, 0x82, 0x20ac.
        code = (code << 6) | (byte(at + i) & 0x3f);
    }
    // Overlong forms, surrogates and code points beyond U+10FFFF.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10ffff)) ||
        (code >= 0xd800 && code <= 0xdfff))
        return 0;
    return length;
}

}  // namespace

std::string escaped(std::string_view name) {
    static constexpr std::array<char, 16> hex{'0', '1', '2', '3', '4', '5', '6', '7',
                                              '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    std::string out;
    out.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[at]);
        if (c == '\\') {
            out += "\\\\";
            ++at;
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
            ++at;
        } else if (const std::size_t n = c >= 0x80 ? utf8_length(name, at) : 0; n > 0) {
            out.append(name.substr(at, n));
            at += n;
        } else {
            // Only one byte is consumed, so the next is tried afresh: 0xe2 followed by 'A' gives
            // \xe2A.
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0x0f];
            ++at;
        }
    }
    return out;
}

}  // namespace Draw
