/*
 * Converts a mission's XML tree into plain records, working from the root down: parse_mission
 * picks each section and parse_all applies an element reader to its children. Waypoints must be
 * read before goals, because goals copy their waypoints from a table built out of the finished
 * list. Nothing is shared between calls, and any fault leaves by exception, dropping the mission
 * under construction. Statement order in the readers is part of their behaviour, since it decides
 * which of several faults is reported.
 */
#include "mission/Mission_xml.h"

#include <climits>
#include <optional>

#include "errors/Errors.h"
#include "xml/ExtXml.h"

namespace Mission_xml {

namespace {

constexpr const char* root_tag = "mission";

// Only a to z change, whatever the locale; digits and underscores stay, so "air_speed" becomes
// "AIR_SPEED".
std::string uppercase(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return result;
}

/// <a="1" b="2" >: the attributes present, for not-found texts.
std::string attributes_text(const attributes& attrs) {
    std::string text = "<";
    for (const auto& a : attrs)
        text += a.name + "=\"" + a.value + "\" ";
    return text + ">";
}

// The pointer leads into `attrs` and is valid only while that list lives unchanged. An attribute
// with an empty value is still found; null means no such name.
const std::string* find_exact(std::string_view name, const attributes& attrs) {
    for (const auto& a : attrs)
        if (a.name == name)
            return &a.value;
    return nullptr;
}

/// "'air_speed' (or 'AIR_SPEED')", or "'WP'" when both spellings agree.
std::string both_names(std::string_view name) {
    std::string upper = uppercase(name);
    std::string text = "'" + std::string(name) + "'";
    if (upper != name)
        text += " (or '" + upper + "')";
    return text;
}

/// The value of `name`, or of its upper-case spelling.
const std::string& find_value(std::string_view name, const attributes& attrs) {
    // The exact spelling wins wherever it stands: with AIR_SPEED="10" before air_speed="12", the
    // result is 12.
    if (const std::string* value = find_exact(name, attrs))
        return *value;
    if (const std::string* value = find_exact(uppercase(name), attrs))
        return *value;
    throw errors::NotFound("attribute " + both_names(name) + " expected in " + attributes_text(attrs));
}

// `name` serves only the error text and is the name asked for, so a bad value found under
// AIR_SPEED is still reported as 'air_speed'.
double float_of(const std::string& value, std::string_view name) {
    if (std::optional<double> number = ExtXml::parse_float(value))
        return *number;
    throw errors::Failure("float expected in '" + value + "' (attribute '" + std::string(name) + "')");
}

long int_of(const std::string& value, std::string_view name) {
    if (std::optional<long> number = ExtXml::parse_integer(value))
        return *number;
    throw errors::Failure("integer expected in '" + value + "' (attribute '" + std::string(name) + "')");
}

const Mission::waypoint* find_waypoint(const waypoint_table& table, const std::string& name) {
    for (const auto& [key, wp] : table)
        if (key == name)
            return &wp;
    return nullptr;
}

/// The elements of a section read one by one with `parse`, in file order.
template <typename Parse>
auto parse_all(const xml::Node& section, Parse parse) {
    // decltype takes the element type from what `parse` returns, without calling it here.
    std::vector<decltype(parse(section))> result;
    result.reserve(section.children().size());
    // Text children are not skipped, unlike in xmls_assoc: they reach `parse`, whose is_text check
    // ends the reading.
    for (const xml::Node& child : section.children())
        result.push_back(parse(child));
    return result;
}

// Serves Identify and Drop, which declare the same members in the same order; the braces below
// depend on that order.
template <typename Kind>
Kind parse_point_goal(const xml::Node& node, const waypoint_table& table) {
    const attributes& attrs = node.attributes();
    long score = int_assoc("score", attrs);
    double probability = float_assoc("probability", attrs);
    Mission::waypoint wp = detail::wp_assoc(table, "wp", attrs);
    return Kind{std::move(wp), probability, score};
}

Mission::Search parse_search(const xml::Node& node, const waypoint_table& table) {
    const attributes& attrs = node.attributes();
    long score = int_assoc("score", attrs);
    double probability = float_assoc("probability", attrs);
    // Corners are looked up last first; the record keeps them a, b, c, d.
    Mission::waypoint d = detail::wp_assoc(table, "d", attrs);
    // Separate statements fix the lookup order, so when both c and a name unknown waypoints, c is
    // the one reported.
    Mission::waypoint c = detail::wp_assoc(table, "c", attrs);
    Mission::waypoint b = detail::wp_assoc(table, "b", attrs);
    Mission::waypoint a = detail::wp_assoc(table, "a", attrs);
    return Mission::Search{std::move(a), std::move(b), std::move(c), std::move(d), probability, score};
}

}  // namespace

namespace detail {

const xml::Node& xmls_assoc(std::string_view tag, const std::vector<xml::Node>& nodes) {
    for (const xml::Node& node : nodes)
        if (node.is_element() && node.tag() == tag)
            return node;
    throw errors::NotFound("element '" + std::string(tag) + "' not found");
}

// The fallback is wider than find_value's: upper case is also tried when the exact attribute
// exists but names no known waypoint. With wp="X" WP="P1" and only P1 in the table, the result is
// P1.
Mission::waypoint wp_assoc(const waypoint_table& table, std::string_view name, const attributes& attrs) {
    const std::string* exact = find_exact(name, attrs);
    if (exact)
        if (const Mission::waypoint* wp = find_waypoint(table, *exact))
            return *wp;
    const std::string upper_name = uppercase(name);
    const std::string* upper = find_exact(upper_name, attrs);
    if (upper)
        if (const Mission::waypoint* wp = find_waypoint(table, *upper))
            return *wp;
    if (!exact && !upper)
        throw errors::NotFound("attribute " + both_names(name) + " expected in " + attributes_text(attrs));
    // At least one pointer is set past the check above. When both attributes named unknown
    // waypoints, the exact spelling is the one reported.
    const std::string& named = exact ? *exact : *upper;
    // The conditional makes a temporary string, which this reference keeps alive until the throw
    // has used it.
    const std::string& attribute = exact ? std::string(name) : upper_name;
    throw errors::NotFound("waypoint '" + named + "' not found (attribute '" + attribute + "')");
}

}  // namespace detail

std::string string_assoc(std::string_view name, const attributes& attrs) { return find_value(name, attrs); }

double float_assoc(std::string_view name, const attributes& attrs) { return float_of(find_value(name, attrs), name); }

long int_assoc(std::string_view name, const attributes& attrs) { return int_of(find_value(name, attrs), name); }

// The table holds its own copies and keeps duplicates; find_waypoint stops at the first, which is
// what makes the earlier one win.
waypoint_table waypoint_table_of(const std::vector<Mission::waypoint>& waypoints) {
    waypoint_table table;
    table.reserve(waypoints.size());
    for (const auto& wp : waypoints)
        table.emplace_back(wp.name, wp);
    return table;
}

Mission::sensors parse_sensors(const xml::Node& node) {
    const std::vector<xml::Node>& children = node.children();
    // Looked up before the video scan, so sensors without a ball fail whatever else they hold.
    const xml::Node& ball = detail::xmls_assoc("ball", children);
    bool video = false;
    for (const xml::Node& child : children)
        if (child.is_element() && child.tag() == "video")
            video = true;
    return Mission::sensors{video, int_of(ball.attribute("total"), "total")};
}

Mission::aircraft parse_aircraft(const xml::Node& node) {
    if (node.is_text())
        throw errors::Failure("parse_aircraft: found PCData");
    const attributes& attrs = node.attributes();
    // This check must come before front(), which is undefined on an empty vector.
    if (node.children().empty())
        throw errors::NotFound("sensors element expected in aircraft " + attributes_text(attrs));
    Mission::aircraft ac;
    // Children after the first are ignored. Reading the sensors ahead of the attributes means that
    // a bad ball total is reported even if radius is missing too.
    ac.sensors = parse_sensors(node.children().front());
    ac.radius = float_assoc("radius", attrs);
    ac.alt = float_assoc("alt", attrs);
    ac.air_speed = float_assoc("air_speed", attrs);
    ac.id = string_assoc("id", attrs);
    return ac;
}

Mission::waypoint parse_waypoint(const xml::Node& node) {
    // Same text as the aircraft reader: both sections are read alike.
    if (node.is_text())
        throw errors::Failure("parse_aircraft: found PCData");
    const attributes& attrs = node.attributes();
    Mission::waypoint wp;
    // Assigned one by one to keep the reading order y, x, name, which differs from the order of
    // the record's members.
    wp.y = float_assoc("y", attrs);
    wp.x = float_assoc("x", attrs);
    wp.name = string_assoc("name", attrs);
    return wp;
}

Mission::goal parse_goal(const xml::Node& node, const waypoint_table& table) {
    if (node.is_text())
        throw errors::Failure("parse_goal: found PCData");
    const std::string& tag = node.tag();
    // Tags are matched with their case, so "Drop" falls through to the unknown goal error.
    if (tag == "identify")
        return parse_point_goal<Mission::Identify>(node, table);
    if (tag == "search")
        return parse_search(node, table);
    if (tag == "drop")
        return parse_point_goal<Mission::Drop>(node, table);
    throw errors::Failure("parse_goal: unknown goal");
}

Mission::mission parse_mission(const xml::Node& root) {
    if (root.is_text())
        throw errors::Failure("parse_mission: found PCData");
    const std::vector<xml::Node>& sections = root.children();
    Mission::mission m;

    const xml::Node& wind = detail::xmls_assoc("wind", sections);
    m.wind_dir = float_of(wind.attribute("dir"), "dir");
    m.wind_speed = float_of(wind.attribute("speed"), "speed");

    m.aircrafts = parse_all(detail::xmls_assoc("aircrafts", sections), parse_aircraft);
    m.waypoints = parse_all(detail::xmls_assoc("waypoints", sections), parse_waypoint);

    // Looked up only after the waypoints are parsed, so a malformed waypoint is reported ahead of
    // a missing goals section.
    const xml::Node& goals = detail::xmls_assoc("goals", sections);
    const waypoint_table table = waypoint_table_of(m.waypoints);
    // Capturing the table by reference is enough: parse_all calls the lambda only before it
    // returns, and each goal keeps copies of its waypoints.
    m.goals = parse_all(goals, [&table](const xml::Node& g) { return parse_goal(g, table); });

    m.limit = LONG_MAX;
    return m;
}

// The mission holds only copies of text and numbers, so it needs nothing from the tree after the
// return.
Mission::mission of_file(const std::string& path) { return parse_mission(xml::read_file(path)); }

void check(const std::string& mission_path, const std::string& dtd_path) {
    // parse_mission is not run here, so a file that passes may still fail there, for instance on a
    // goal naming an unknown waypoint.
    xml::validate_with_dtd(mission_path, dtd_path, root_tag);
}

}  // namespace Mission_xml
