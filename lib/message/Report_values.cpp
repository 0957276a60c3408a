#include "message/Report_values.h"

#include <array>
#include <cstddef>
#include <string_view>

#include "message/Field_name.h"
#include "mission/Ground_messages.h"

namespace Report_values {
namespace {

namespace ground = Ground_messages;

/// The fields of NAV_STATUS that are read, in the order they are read.
constexpr std::array<std::string_view, 3> nav_status_fields = {ground::ac_id_field, ground::cur_block_field,
                                                               ground::block_time_field};
/// The fields of FLIGHT_PARAM's position, in the order they are read.
constexpr std::array<std::string_view, 3> position_fields = {ground::long_field, ground::lat_field, ground::alt_field};

/// The names of `names` as the values list holds them, made once: a name
/// compares with another in two word compares, with no call.
template <std::size_t N>
std::array<Vexo::field_name, N> names_of(const std::array<std::string_view, N>& names) {
    std::array<Vexo::field_name, N> made;
    for (std::size_t k = 0; k < N; ++k)
        made[k] = Vexo::field_name(names[k]);
    return made;
}

// Made on first use, so that a reader called while the program starts
// finds them made.
const std::array<Vexo::field_name, 3>& nav_status_names() {
    static const std::array<Vexo::field_name, 3> names = names_of(nav_status_fields);
    return names;
}
const std::array<Vexo::field_name, 3>& position_names() {
    static const std::array<Vexo::field_name, 3> names = names_of(position_fields);
    return names;
}

/// The value of the first pair of each name of `names` (nullptr for a name
/// that no pair has), found in one pass that ends once all are found: in a
/// list read from a line they come early, in field order.
template <std::size_t N>
std::array<const Vexo::Value*, N> first_of_each(const std::array<Vexo::field_name, N>& names,
                                                const Vexo::Values& values) {
    std::array<const Vexo::Value*, N> found{};
    std::size_t missing = N;
    for (const auto& [name, v] : values) {
        for (std::size_t k = 0; k < N; ++k)
            if (found[k] == nullptr && name == names[k]) {
                found[k] = &v;
                --missing;
                break;  // a pair gives one name: the names differ
            }
        if (missing == 0)
            break;
    }
    return found;
}

/// `found`, or, when it is nullptr, value_assoc's error for the absent
/// field `name`.
const Vexo::Value& present(const Vexo::Value* found, std::string_view name, const Vexo::Values& values) {
    return found != nullptr ? *found : Vexo::value_assoc(name, values);
}

/// The aircraft id as string_assoc gives it, without a copy when the value
/// is a String (as read from a line); `spare` holds the text of any other
/// kind.
std::string_view id_text(const Vexo::Value& v, std::string& spare) {
    if (v.is<Vexo::String>())
        return v.as<Vexo::String>().value;
    spare = Vexo::string_of_value(v);
    return spare;
}

}  // namespace

nav_status nav_status_of_values(const Vexo::Values& values, std::string& spare) {
    const auto [ac_id, cur_block, block_time] = first_of_each(nav_status_names(), values);
    nav_status r;
    r.ac_id = id_text(present(ac_id, nav_status_fields[0], values), spare);
    r.cur_block = Vexo::int_of_value(present(cur_block, nav_status_fields[1], values));
    const Vexo::Value& time = present(block_time, nav_status_fields[2], values);
    if (!time.is<Vexo::Int32>())
        Vexo::int32_assoc(nav_status_fields[2], values);  // raises its error for the kind
    r.block_time = time.as<Vexo::Int32>().value;
    return r;
}

std::string_view ac_id_of_values(const Vexo::Values& values, std::string& spare) {
    return id_text(Vexo::value_assoc(ground::ac_id_field, values), spare);
}

position position_of_values(const Vexo::Values& values) {
    const auto found = first_of_each(position_names(), values);
    double read[3] = {};
    for (std::size_t k = 0; k < found.size(); ++k) {
        const Vexo::Value& v = present(found[k], position_fields[k], values);
        if (!v.is<Vexo::Float>())
            Vexo::float_assoc(position_fields[k], values);  // raises its error for the kind
        read[k] = v.as<Vexo::Float>().value;
    }
    return {{read[1], read[0]}, read[2]};
}

flight_param flight_param_of_values(const Vexo::Values& values) {
    flight_param r;
    r.ac_id = Vexo::string_assoc(ground::ac_id_field, values);
    r.where = position_of_values(values);
    r.course = Vexo::float_assoc(ground::course_field, values);
    r.speed = Vexo::float_assoc(ground::speed_field, values);
    return r;
}

done_once done_once_of(const std::string& sender) { return {sender}; }

}  // namespace Report_values
