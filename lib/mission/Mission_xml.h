#pragma once
/// The mission file reader: an XML tree (or a file) into a Mission::mission.
///
/// The reader is strict. Any deviation from the expected structure raises an
/// error and ends the reading: no partial mission is ever returned, and the
/// reader prints nothing.
///
/// The file format (the root's tag is not examined; `check` requires
/// "mission"). Of the root's children only the FIRST element of each of
/// these tags is read; later ones and other tags are ignored:
///
///   <wind dir=".." speed=".."/>        decimal numbers
///   <aircrafts> one element per aircraft, any tag:
///       <aircraft id="text" air_speed=".." alt=".." radius="..">
///         <sensors>  (first child, any tag)
///           <video/> ...                any number; one makes video true
///           <ball total="integer"/>     the first one is required
///         </sensors>
///       </aircraft>
///   <waypoints> one element per waypoint, any tag:
///       <waypoint name="text" x=".." y=".."/>
///   <goals> one element per goal; the tag selects the kind:
///       <identify wp="name" probability=".." score="integer"/>
///       <drop     wp="name" probability=".." score="integer"/>
///       <search a="name" b="name" c="name" d="name" probability=".." score="integer"/>
///
/// Tags are compared exactly. The "wind" attributes and the ball's "total"
/// are found ignoring letter case (the XML reader's lookup); every aircraft,
/// waypoint and goal attribute is found by string_assoc: the exact name, then
/// the name in ASCII upper case (AIR_SPEED, WP), never in mixed case. Goal
/// waypoint names refer to waypoints of the same file, whatever the order of
/// the sections. No unit is converted.
///
/// Numbers: decimal numbers use ExtXml::parse_float (the whole text, "_"
/// ignored), integers ExtXml::parse_integer (decimal or 0x/0o/0b, within a
/// long).
///
/// Errors, for every operation below (what() is the text):
///  - errors::Failure "parse_mission: found PCData", "parse_aircraft: found
///    PCData" (an aircraft or a waypoint that is a text node), "parse_goal:
///    found PCData", "parse_goal: unknown goal";
///  - errors::Failure for a number that does not convert:
///    "float expected in 'VALUE' (attribute 'NAME')" or
///    "integer expected in 'VALUE' (attribute 'NAME')";
///  - errors::NotFound for a missing element, attribute or waypoint, its
///    text naming what is missing (below);
///  - xml::NoAttribute for a missing "dir", "speed" or "total";
///  - xml::NotAnElement for a sensors element that is a text node;
///  - xml::FileNotFound, xml::ParseError, xml::DtdError from the XML reader
///    (of_file, check).
/// When a mission has several faults, the first in reading order is raised:
/// wind (dir, speed), aircraft, waypoints, goals, each in file order.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mission/Mission.h"
#include "xml/XmlNode.h"

namespace Mission_xml {

using attributes = std::vector<xml::Attribute>;

/// (name, waypoint) pairs in file order, as goals resolve their waypoint
/// names; on duplicate names the first wins.
using waypoint_table = std::vector<std::pair<std::string, Mission::waypoint>>;

/// Reads the mission file at `path` (a DTD that its DOCTYPE declares is
/// validated) and returns parse_mission of its root element.
Mission::mission of_file(const std::string& path);

/// The mission of a root element. Reads, in this order: the wind ("dir",
/// then "speed"), the aircraft, the waypoints, then the goals. `limit` is
/// always LONG_MAX. errors::NotFound "element 'TAG' not found" when "wind",
/// "aircrafts", "waypoints" or "goals" is missing.
Mission::mission parse_mission(const xml::Node& root);

/// Succeeds only if the mission file at `mission_path` is valid against the
/// DTD at `dtd_path` with "mission" as its root element; the XML reader's
/// errors (xml::FileNotFound, xml::ParseError, xml::DtdError) pass through
/// with its messages. Nothing is kept.
void check(const std::string& mission_path, const std::string& dtd_path);

/// One goal, by tag: "identify" and "drop" read "score", "probability",
/// then the waypoint "wp"; "search" reads "score", "probability", then the
/// waypoints "d", "c", "b", "a" (kept in the order a, b, c, d).
/// errors::NotFound "waypoint 'NAME' not found (attribute 'wp')" for an
/// unknown waypoint.
Mission::goal parse_goal(const xml::Node& node, const waypoint_table& table);

/// One aircraft: the sensors (first child) first, then "radius", "alt",
/// "air_speed" and last "id". errors::NotFound "sensors element expected in
/// aircraft <ATTRIBUTES>" when the element has no child.
Mission::aircraft parse_aircraft(const xml::Node& node);

/// One waypoint: "y", then "x", then "name".
Mission::waypoint parse_waypoint(const xml::Node& node);

/// What a sensors element holds: video when a child is tagged "video";
/// balls from "total" of the first child tagged "ball" (errors::NotFound
/// "element 'ball' not found" when there is none).
Mission::sensors parse_sensors(const xml::Node& node);

/// The value of the first attribute named exactly `name`, else of the first
/// named `name` in ASCII upper case. errors::NotFound
/// "attribute 'air_speed' (or 'AIR_SPEED') expected in <id=\"1\" >" (the
/// attributes present, each followed by one blank) when neither is there.
std::string string_assoc(std::string_view name, const attributes& attrs);

/// string_assoc read as a decimal number. A value found under the exact
/// name that does not convert fails; it is not retried in upper case.
double float_assoc(std::string_view name, const attributes& attrs);

/// string_assoc read with the integer syntax; fails as float_assoc does.
long int_assoc(std::string_view name, const attributes& attrs);

/// The table that goals resolve their names with, in the order of `waypoints`.
waypoint_table waypoint_table_of(const std::vector<Mission::waypoint>& waypoints);

namespace detail {

/// The first element of `nodes` tagged exactly `tag` (text nodes skipped).
/// errors::NotFound "element 'TAG' not found".
const xml::Node& xmls_assoc(std::string_view tag, const std::vector<xml::Node>& nodes);

/// The waypoint named by attribute `name`: the exact attribute and its
/// exact-name entry of `table`; failing either, the same with the attribute
/// name in upper case. errors::NotFound naming the waypoint (or, when no
/// such attribute exists, the attribute).
Mission::waypoint wp_assoc(const waypoint_table& table, std::string_view name, const attributes& attrs);

}  // namespace detail

}  // namespace Mission_xml
