#pragma once
/// The files of an installation that tell each aircraft's name and built
/// flight plan, read the one way every program reads them:
///
///     home_dir/conf/conf.xml                 <conf>
///                                              <aircraft ac_id="1" name="Plane1" .../>
///     home_dir/var/NAME/flight_plan.xml      <anything>
///                                              <flight_plan ...>
///                                                <waypoints> <waypoint no name lat lon alt/> ...
///                                                <blocks> <block no name/> ...
///
/// Ids, tags and attribute values are compared exactly, attribute names
/// without regard to letter case (the XML reader's lookup). The readers
/// are pure functions of the trees and raise what they find wrong; each
/// program decides what an error costs it (the environment stops, decision
/// plans without the file, acsim refuses to fly).

#include <string>
#include <vector>

#include "xml/XmlNode.h"

namespace Flight_plan_files {

/// home_dir/conf/conf.xml.
std::string conf_path(const std::string& home_dir);
/// home_dir/var/NAME/flight_plan.xml.
std::string flight_plan_path(const std::string& home_dir, const std::string& name);

/// The first child of the conf.xml root whose "ac_id" is `id` (its
/// "name" is the aircraft's name). A child without "ac_id" met before it
/// raises the XML reader's error (xml::NoAttribute, xml::NotAnElement),
/// unless `skip_unnamed` (then it is passed over). Raises errors::NotFound "no aircraft 'ID' in
/// conf.xml" when none has the id.
const xml::Node& aircraft_element(const xml::Node& conf, const std::string& id, bool skip_unnamed = false);

/// The "flight_plan" element under the root of a built flight plan: the
/// first child so tagged, or, when `root_may_be_it`, the root itself if it
/// is one. Raises errors::NotFound "no flight_plan element".
const xml::Node& flight_plan_element(const xml::Node& root, bool root_may_be_it = false);

/// The first child of the flight_plan element tagged `tag` ("waypoints",
/// "blocks"). Raises errors::NotFound "element 'TAG' not found".
const xml::Node& section(const xml::Node& flight_plan, const std::string& tag);

struct waypoint {
    long no = 0;
    std::string name;
    double lat = 0.0, lon = 0.0;  ///< degrees
    double alt = 0.0;             ///< metres
};

struct block {
    long no = 0;
    std::string name;
};

/// One <waypoint> element: name, lat and lon always; no and alt when
/// `whole` (acsim flies them; the ground needs only where they are).
/// Raises ExtXml's errors for a missing or malformed attribute.
waypoint waypoint_of(const xml::Node& element, bool whole = true);

/// The element children of the "waypoints" or "blocks" section, read.
std::vector<waypoint> waypoints_of(const xml::Node& flight_plan);
std::vector<block> blocks_of(const xml::Node& flight_plan);

}  // namespace Flight_plan_files
