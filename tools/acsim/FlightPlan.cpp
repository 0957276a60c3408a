/*
 * Chains two reads into one Flight::plan: conf.xml turns the id into a name, the name locates the
 * built flight plan, and that tree is copied into plain structs, leaving no XML or degrees for the
 * flight model.
 */
#include "acsim/FlightPlan.h"

#include "geo/Local_frame.h"
#include "mission/Flight_plan_files.h"
#include "xml/ExtXml.h"

namespace FlightPlan {

std::string aircraft_name(const xml::Node& conf, const std::string& id) {
    return ExtXml::attrib(Flight_plan_files::aircraft_element(conf, id, true), "name");
}

Flight::plan plan_of_xml(const xml::Node& root) {
    const xml::Node& fp = Flight_plan_files::flight_plan_element(root, true);
    Flight::plan plan;
    for (const Flight_plan_files::waypoint& w : Flight_plan_files::waypoints_of(fp)) {
        const Local_frame::point at = Local_frame::local_of_degrees(w.lat, w.lon);
        plan.waypoints.push_back({static_cast<int>(w.no), w.name, {at.x, at.y}, w.alt});
    }
    // Order matters here: takeoff goes on to the next block in this vector, and a jump to a
    // repeated number takes its first entry.
    for (const Flight_plan_files::block& b : Flight_plan_files::blocks_of(fp))
        plan.blocks.push_back({static_cast<int>(b.no), b.name});
    return plan;
}

std::string flight_plan_path(const std::string& home_dir, const std::string& name) {
    return Flight_plan_files::flight_plan_path(home_dir, name);
}

Flight::plan read_plan(const std::string& home_dir, const std::string& id) {
    const xml::Node conf = xml::read_file(Flight_plan_files::conf_path(home_dir));
    return plan_of_xml(xml::read_file(flight_plan_path(home_dir, aircraft_name(conf, id))));
}

}  // namespace FlightPlan
