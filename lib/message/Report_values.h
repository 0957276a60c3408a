#pragma once
/// The aircraft's reports (mission/Ground_messages.h, Telemetry_messages.h)
/// read from the values of their messages: NAV_STATUS and FLIGHT_PARAM of
/// the class "ground", DONE_ONCE of the class "telemetry". Each reader
/// takes the fields its users read, by the first pair of each name, and
/// raises the value lookups' errors (Vexo::value_assoc, int_of_value,
/// float_assoc, int32_assoc) for the first one missing or of another kind,
/// in the order given with it. The other fields are not read.
///
/// A values list as message_bind hands it holds every field of the
/// dictionary with its type, or nothing after a line it could not read.

#include <cstdint>
#include <string>
#include <string_view>

#include "geo/Local_frame.h"
#include "message/Values.h"

namespace Report_values {

/// Where an aircraft is in its flight plan.
struct nav_status {
    std::string_view ac_id;       ///< see nav_status_of_values
    long cur_block = 0;           ///< the block it is in
    std::int32_t block_time = 0;  ///< seconds spent in it
    bool operator==(const nav_status&) const = default;
};

/// Read in the order "ac_id" (text of any kind, as Vexo::string_of_value
/// gives it), "cur_block" (Int or Int32), "block_time" (Int32 only). A
/// report comes many times a second, so nothing is copied: the three are
/// found in one pass over the list, and ac_id is the text of the String in
/// `values`, or for an id of another kind its text kept in `spare`; it is
/// valid while both are.
nav_status nav_status_of_values(const Vexo::Values& values, std::string& spare);

/// Where an aircraft is in space.
struct position {
    Local_frame::degrees at;  ///< WGS84
    double alt = 0.0;         ///< metres
    bool operator==(const position&) const = default;
};

/// Where it is and how it moves.
struct flight_param {
    std::string ac_id;
    position where;
    double course = 0.0;  ///< degrees clockwise from north
    double speed = 0.0;   ///< ground speed, m/s
    bool operator==(const flight_param&) const = default;
};

/// "ac_id" as text of any kind, as Vexo::string_assoc gives it: the
/// aircraft a report is about, without a copy (`spare` as for
/// nav_status_of_values).
std::string_view ac_id_of_values(const Vexo::Values& values, std::string& spare);

/// FLIGHT_PARAM's "long", "lat" and "alt", in that order, each a Float
/// (found in one pass).
position position_of_values(const Vexo::Values& values);

/// FLIGHT_PARAM read in the order "ac_id" (text of any kind), "long",
/// "lat", "alt", "course", "speed", each of the five a Float.
flight_param flight_param_of_values(const Vexo::Values& values);

/// One turn of the current pattern is complete.
struct done_once {
    std::string ac_id;
    bool operator==(const done_once&) const = default;
};

/// DONE_ONCE carries no field: the aircraft is the line's sender.
done_once done_once_of(const std::string& sender);

}  // namespace Report_values
