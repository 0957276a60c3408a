#include "message/Report_values.h"

#include <array>
#include <cstddef>
#include <string_view>

#include "message/Field_name.h"
#include "mission/Ground_messages.h"

namespace Report_values {
namespace {

namespace ground = Ground_messages;

/// The fields a reader takes: `leading`, the first fields of the message in
/// the dictionary's order (each name once), and `read[k]`, the place among
/// them of the k-th field read.
template <std::size_t L, std::size_t N>
struct fields_read {
    std::array<Vexo::field_name, L> leading;
    std::array<std::size_t, N> read;

    const Vexo::field_name& name(std::size_t k) const { return leading[read[k]]; }
};

// Made on first use, so that a reader called while the program starts
// finds them made. A name compares with another in two word compares, with
// no call.

/// NAV_STATUS begins "ac_id cur_block cur_stage block_time"; read: ac_id,
/// cur_block, block_time.
const fields_read<4, 3>& nav_status_fields() {
    static const fields_read<4, 3> fields{
        {ground::ac_id_field, ground::cur_block_field, ground::cur_stage_field, ground::block_time_field},
        {0, 1, 3}};
    return fields;
}

/// FLIGHT_PARAM begins "ac_id lat long alt"; read: long, lat, alt.
const fields_read<4, 3>& position_fields() {
    static const fields_read<4, 3> fields{
        {ground::ac_id_field, ground::lat_field, ground::long_field, ground::alt_field},
        {2, 1, 3}};
    return fields;
}

/// The value of the first pair of each field read (nullptr for a field that
/// no pair names). A list that begins with the leading fields in order, as
/// one read from a line does, holds the first pair of each at its place:
/// taken from there, after as many name compares as there are leading
/// fields. Any other list is searched, in one pass that ends once all are
/// found.
template <std::size_t L, std::size_t N>
std::array<const Vexo::Value*, N> first_values_of(const fields_read<L, N>& fields, const Vexo::Values& values) {
    std::array<const Vexo::Value*, N> found{};
    bool in_order = values.size() >= L;
    for (std::size_t i = 0; in_order && i < L; ++i)
        in_order = values[i].first == fields.leading[i];
    if (in_order) {
        for (std::size_t k = 0; k < N; ++k)
            found[k] = &values[fields.read[k]].second;
        return found;
    }
    std::size_t missing = N;
    for (const auto& [name, v] : values) {
        for (std::size_t k = 0; k < N; ++k)
            if (found[k] == nullptr && name == fields.name(k)) {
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
    const fields_read<4, 3>& fields = nav_status_fields();
    const auto [ac_id, cur_block, block_time] = first_values_of(fields, values);
    nav_status r;
    r.ac_id = id_text(present(ac_id, fields.name(0), values), spare);
    r.cur_block = Vexo::int_of_value(present(cur_block, fields.name(1), values));
    const Vexo::Value& time = present(block_time, fields.name(2), values);
    if (!time.is<Vexo::Int32>())
        Vexo::int32_assoc(fields.name(2), values);  // raises its error for the kind
    r.block_time = time.as<Vexo::Int32>().value;
    return r;
}

std::string_view ac_id_of_values(const Vexo::Values& values, std::string& spare) {
    return id_text(Vexo::value_assoc(ground::ac_id_field, values), spare);
}

position position_of_values(const Vexo::Values& values) {
    const fields_read<4, 3>& fields = position_fields();
    const auto found = first_values_of(fields, values);
    double read[3] = {};
    for (std::size_t k = 0; k < found.size(); ++k) {
        const Vexo::Value& v = present(found[k], fields.name(k), values);
        if (!v.is<Vexo::Float>())
            Vexo::float_assoc(fields.name(k), values);  // raises its error for the kind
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
