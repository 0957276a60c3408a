#pragma once
/// The aircraft of an installation as acsim flies them: the name of an
/// aircraft in `home_dir`/conf/conf.xml and the blocks and waypoints of its
/// built flight plan `home_dir`/var/NAME/flight_plan.xml.
///
/// conf.xml: the first child of the root whose "ac_id" equals the id (as
/// text, exactly) gives "name". The built flight plan: its "flight_plan"
/// element (the root itself, or the first child of the root with that tag)
/// holds "waypoints" (<waypoint no name lat lon alt/>, degrees and metres)
/// and "blocks" (<block no name/>). Waypoint positions are converted to the
/// local frame (geo/Local_frame.h).
///
/// Errors (the plan readers are pure functions of the tree):
/// - errors::NotFound "no aircraft 'ID' in conf.xml";
/// - errors::NotFound "no flight_plan element", "element 'TAG' not found"
///   for missing "waypoints" or "blocks";
/// - ExtXml's errors for a missing or malformed attribute;
/// - Frame's projection errors for a waypoint outside the zone;
/// - the XML reader's errors for files that are missing or not well-formed.

#include <string>

#include "acsim/Flight.h"
#include "xml/XmlNode.h"

namespace FlightPlan {

/// The "name" of the aircraft `id` in the conf.xml tree `conf` (its root).
std::string aircraft_name(const xml::Node& conf, const std::string& id);

/// The plan of a built flight plan tree (its root).
Flight::plan plan_of_xml(const xml::Node& root);

/// `home_dir`/var/NAME/flight_plan.xml.
std::string flight_plan_path(const std::string& home_dir, const std::string& name);

/// The plan of aircraft `id`: reads `home_dir`/conf/conf.xml, then its
/// built flight plan.
Flight::plan read_plan(const std::string& home_dir, const std::string& id);

}  // namespace FlightPlan
