/*
 * Translates between the bus's names and the one-byte numbers of a link. link_id_of and
 * class_id_of are inverses over the ids that can cross. aircraft_of_string reads one ID and number
 * pair, and map holds the pairs after checking that neither ids nor numbers repeat, so a lookup by
 * either has at most one answer.
 */
#include "link/Link_map.h"

#include "errors/Errors.h"
#include "mission/Ground_messages.h"
#include "mission/Telemetry_messages.h"

namespace Link_map {

namespace {

/// A plain decimal number 0..255 without leading zero ("0", "7", "255").
std::optional<std::uint8_t> plain_number(std::string_view text) {
    // Three digits at most keep `n` within 999, so the sum below cannot overflow; 256 to 999 are
    // caught at the end.
    if (text.empty() || text.size() > 3)
        return std::nullopt;
    if (text.size() > 1 && text[0] == '0')
        return std::nullopt;
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + (c - '0');
    }
    if (n > 255)
        return std::nullopt;
    return static_cast<std::uint8_t>(n);
}

// An empty text passes, so the caller tests for that first. Reading bytes as unsigned char keeps
// those from 0x80 up from turning negative and being taken for control characters.
bool one_word(std::string_view text) {
    for (unsigned char c : text)
        if (c <= ' ' || c == 0x7f)
            return false;
    return true;
}

}  // namespace

std::string_view class_name(link_class c) {
    return c == link_class::ground ? Ground_messages::class_name : Telemetry_messages::class_name;
}

std::optional<std::uint8_t> link_id_of(link_class c, long id) {
    // The bound keeps the two classes apart: ground id 128 would otherwise be read back as
    // telemetry id 0. Telemetry id 127 gives 255, the largest value a byte holds.
    if (id < 0 || id >= telemetry_base)
        return std::nullopt;
    return static_cast<std::uint8_t>(c == link_class::ground ? id : id + telemetry_base);
}

class_id class_id_of(std::uint8_t link_id) {
    if (link_id >= telemetry_base)
        return {link_class::telemetry, link_id - telemetry_base};
    return {link_class::ground, link_id};
}

aircraft aircraft_of_string(std::string_view text) {
    const std::string whole(text);
    // The last colon divides the text, so an id may hold colons itself: "A:B:7" is aircraft "A:B"
    // with number 7.
    const std::size_t colon = text.rfind(':');
    const std::string_view id = colon == std::string_view::npos ? text : text.substr(0, colon);
    if (id.empty())
        throw errors::InvalidArgument("aircraft '" + whole + "': an empty id");
    if (!one_word(id))
        throw errors::InvalidArgument("aircraft '" + whole + "': an id is one word");
    if (colon == std::string_view::npos) {
        const std::optional<std::uint8_t> own = plain_number(id);
        if (!own)
            throw errors::InvalidArgument("aircraft '" + whole +
                                          "' needs a sender id: write ID:NUMBER with NUMBER 0..255");
        return {std::string(id), *own};
    }
    const std::string_view number = text.substr(colon + 1);
    // "SCOUT:" leaves an empty number, which is refused here; the id is not tried as a number once
    // a colon is present.
    const std::optional<std::uint8_t> given = plain_number(number);
    if (!given)
        throw errors::InvalidArgument("aircraft '" + whole + "': sender id '" + std::string(number) +
                                      "' is not a number 0..255");
    return {std::string(id), *given};
}

map::map(std::vector<aircraft> served) : served_(std::move(served)) {
    if (served_.empty())
        throw errors::InvalidArgument("a link serves at least one aircraft (-a)");
    // Each aircraft is compared with those before it, so every pair is checked once and the error
    // about a shared number names the earlier one first.
    for (std::size_t i = 0; i < served_.size(); ++i)
        for (std::size_t j = 0; j < i; ++j) {
            if (served_[i].ac_id == served_[j].ac_id)
                throw errors::InvalidArgument("aircraft '" + served_[i].ac_id + "' named twice");
            if (served_[i].sender_id == served_[j].sender_id)
                throw errors::InvalidArgument("aircraft '" + served_[j].ac_id + "' and '" + served_[i].ac_id +
                                              "' both have sender id " + std::to_string(served_[i].sender_id));
        }
}

// The pointer leads into served_, so it is good only as long as this map is.
const aircraft* map::by_sender(std::uint8_t sender_id) const {
    for (const aircraft& a : served_)
        if (a.sender_id == sender_id)
            return &a;
    return nullptr;
}

const aircraft* map::by_ac_id(std::string_view ac_id) const {
    for (const aircraft& a : served_)
        if (a.ac_id == ac_id)
            return &a;
    return nullptr;
}

}  // namespace Link_map
