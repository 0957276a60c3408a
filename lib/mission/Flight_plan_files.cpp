/*
 * Locates nodes in already parsed conf and flight plan trees and copies waypoints and blocks out
 * of them. Each lookup walks the children in file order and returns a reference into the caller's
 * tree, so that tree must outlive the result. A node from flight_plan_element is what waypoints_of
 * and blocks_of expect, and both reach their entries through section.
 */
#include "mission/Flight_plan_files.h"

#include "env/Env.h"
#include "errors/Errors.h"
#include "xml/ExtXml.h"

namespace Flight_plan_files {

std::string conf_path(const std::string& home_dir) { return Env::join(Env::join(home_dir, "conf"), "conf.xml"); }

std::string flight_plan_path(const std::string& home_dir, const std::string& name) {
    return Env::join(Env::join(Env::join(home_dir, "var"), name), "flight_plan.xml");
}

namespace {

// `name` must be given in lower case, since only the attribute's own name is lowered before
// comparing: "ac_id" finds AC_ID.
bool has_attribute(const xml::Node& node, const std::string& name) {
    for (const xml::Attribute& a : node.attributes())
        if (xml::lowercase(a.name) == name)
            return true;
    return false;
}

}  // namespace

const xml::Node& aircraft_element(const xml::Node& conf, const std::string& id, bool skip_unnamed) {
    for (const xml::Node& c : conf.children()) {
        // is_element comes first so that attributes are asked only of elements.
        if (skip_unnamed && (!c.is_element() || !has_attribute(c, "ac_id")))
            continue;
        if (c.attribute("ac_id") == id)
            return c;
    }
    throw errors::NotFound("no aircraft '" + id + "' in conf.xml");
}

const xml::Node& flight_plan_element(const xml::Node& root, bool root_may_be_it) {
    // The root is tried before its children, so it wins over a flight_plan nested directly inside
    // it.
    if (root_may_be_it && root.is_element() && root.tag() == "flight_plan")
        return root;
    for (const xml::Node& c : root.children())
        if (c.is_element() && c.tag() == "flight_plan")
            return c;
    throw errors::NotFound("no flight_plan element");
}

const xml::Node& section(const xml::Node& flight_plan, const std::string& tag) {
    for (const xml::Node& c : flight_plan.children())
        if (c.is_element() && c.tag() == tag)
            return c;
    throw errors::NotFound("element '" + tag + "' not found");
}

waypoint waypoint_of(const xml::Node& element, bool whole) {
    waypoint w;
    w.name = ExtXml::attrib(element, "name");
    w.lat = ExtXml::float_attrib(element, "lat");
    w.lon = ExtXml::float_attrib(element, "lon");
    // Without `whole`, no and alt stay 0 and their absence raises nothing.
    if (whole) {
        w.no = ExtXml::int_attrib(element, "no");
        w.alt = ExtXml::float_attrib(element, "alt");
    }
    return w;
}

std::vector<waypoint> waypoints_of(const xml::Node& flight_plan) {
    std::vector<waypoint> all;
    // Entries are read whole, so one bad attribute raises and no partial list is returned.
    for (const xml::Node& w : section(flight_plan, "waypoints").children())
        if (w.is_element())
            all.push_back(waypoint_of(w));
    return all;
}

std::vector<block> blocks_of(const xml::Node& flight_plan) {
    std::vector<block> all;
    for (const xml::Node& b : section(flight_plan, "blocks").children())
        if (b.is_element())
            all.push_back({ExtXml::int_attrib(b, "no"), ExtXml::attrib(b, "name")});
    return all;
}

}  // namespace Flight_plan_files
