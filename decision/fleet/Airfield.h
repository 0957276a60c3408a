#pragma once
/// Where each aircraft takes off and lands, for the planning times: the
/// waypoints HOME and TD of its built flight plan. The environment and the
/// aircraft fly from these; the mission file does not give them.
///
/// The aircraft's name is the "name" attribute of the child of
/// home_dir/conf/conf.xml whose "ac_id" is its id (as text, exactly); its
/// built flight plan is home_dir/var/NAME/flight_plan.xml, whose
/// "flight_plan" element (the root or a child of it) holds "waypoints" of
/// <waypoint name lat lon .../> in degrees, converted to the local frame.
///
/// Every field defaults to the origin of the local frame, which is where
/// HOME lies in the flight plans of the installations shipped: a missing
/// file, aircraft or waypoint leaves the default (decision needs only the
/// mission to run; the planning times are then less exact). A waypoint
/// TD missing falls back to HOME, as the aircraft do.

#include <functional>
#include <map>
#include <string>

#include "geo/Local_frame.h"
#include "mission/Mission.h"
#include "xml/XmlNode.h"

namespace Airfield {

struct field {
    Local_frame::point home;       ///< on the ground before the first take-off
    Local_frame::point touchdown;  ///< where a landing ends
    bool operator==(const field&) const = default;
};

/// The field of aircraft `id` from the trees of conf.xml and of the flight
/// plans (`plan_of_name` gives the tree of a name, or nullptr). Pure.
field field_of(const xml::Node* conf, const std::string& id,
               const std::function<const xml::Node*(const std::string& name)>& plan_of_name);

/// The field of every aircraft of the mission, by id, read from the files
/// under home_dir as above. Raises nothing.
std::map<std::string, field> read(const std::string& home_dir, const Mission::mission& mission);

}  // namespace Airfield
