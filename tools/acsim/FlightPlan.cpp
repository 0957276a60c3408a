/*
 * Reads the blocks and waypoints of an aircraft out of XML for the flight model. read_plan()
 * chains the other functions: the id gives a name in conf.xml, the name gives the path of the
 * built plan, and plan_of_xml() turns that tree into a Flight::plan. A missing element throws, so
 * the caller gets a complete plan or none.
 */
#include "acsim/FlightPlan.h"

#include "geo/Local_frame.h"
#include "env/Env.h"
#include "errors/Errors.h"
#include "xml/ExtXml.h"

namespace FlightPlan {

namespace {

// The result refers into the tree of `root`, which must outlive it.
const xml::Node& flight_plan_element(const xml::Node& root) {
    if (root.tag() == "flight_plan") return root;
    for (const xml::Node& c : root.children())
        if (c.is_element() && c.tag() == "flight_plan") return c;
    throw errors::NotFound("no flight_plan element");
}

const xml::Node& section(const xml::Node& fp, const std::string& tag) {
    for (const xml::Node& c : fp.children())
        if (c.is_element() && c.tag() == tag) return c;
    throw errors::NotFound("element '" + tag + "' not found");
}

/// Whether `node` is an element whose "ac_id" (any letter case) is `id`.
bool has_ac_id(const xml::Node& node, const std::string& id) {
    if (!node.is_element()) return false;
    // The first attribute with a matching name decides; its value is compared as text, so "05" is
    // not "5".
    for (const xml::Attribute& a : node.attributes())
        if (xml::lowercase(a.name) == "ac_id") return a.value == id;
    return false;
}

}  // namespace

std::string aircraft_name(const xml::Node& conf, const std::string& id) {
    for (const xml::Node& c : conf.children())
        if (has_ac_id(c, id)) return ExtXml::attrib(c, "name");
    throw errors::NotFound("no aircraft '" + id + "' in conf.xml");
}

// Keeps file order, which matters later: takeoff goes on to the following block, and lookups take
// the first match. An empty block list passes here and is refused by the constructor of
// Flight::aircraft.
Flight::plan plan_of_xml(const xml::Node& root) {
    const xml::Node& fp = flight_plan_element(root);
    Flight::plan plan;
    for (const xml::Node& w : section(fp, "waypoints").children()) {
        if (!w.is_element()) continue;
        const Local_frame::point at =
            Local_frame::local_of_degrees(ExtXml::float_attrib(w, "lat"), ExtXml::float_attrib(w, "lon"));
        plan.waypoints.push_back({static_cast<int>(ExtXml::int_attrib(w, "no")), ExtXml::attrib(w, "name"),
                                  {at.x, at.y}, ExtXml::float_attrib(w, "alt")});
    }
    for (const xml::Node& b : section(fp, "blocks").children()) {
        if (!b.is_element()) continue;
        plan.blocks.push_back({static_cast<int>(ExtXml::int_attrib(b, "no")), ExtXml::attrib(b, "name")});
    }
    return plan;
}

std::string flight_plan_path(const std::string& home_dir, const std::string& name) {
    return Env::join(Env::join(Env::join(home_dir, "var"), name), "flight_plan.xml");
}

Flight::plan read_plan(const std::string& home_dir, const std::string& id) {
    const xml::Node conf = xml::read_file(Env::join(Env::join(home_dir, "conf"), "conf.xml"));
    // The parsed tree is a temporary; the plan owns its strings and numbers, so it can outlive it.
    return plan_of_xml(xml::read_file(flight_plan_path(home_dir, aircraft_name(conf, id))));
}

}  // namespace FlightPlan
