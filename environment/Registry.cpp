/*
 * Builds an aircraft's table entry by resolving its eight block numbers from XML files.
 * add_aircraft stores a blank entry and hands the id to set_blocks, which goes from the id to a
 * name in conf.xml, from that name to the built flight plan, and from there to its blocks. The
 * numbers are copied into the entry only once block_number has found them all. Both files are read
 * again for each aircraft, as nothing parsed is kept between calls.
 */
#include "environment/Registry.h"

#include <array>

#include "env/Env.h"
#include "mission/Flight_plan_files.h"
#include "xml/ExtXml.h"

namespace Registry {

namespace {

using Env::join;

const char* const conf_file = "conf.xml";

/// The blocks of the aircraft's flight plan; set_blocks's first two errors
/// ("FP not found", "blocks not found") when it has none.
std::vector<xml::Node> flight_plan_blocks(const locations& where, const std::string& id) {
    // A placeholder, overwritten before it is read: the node has to outlive the first try, so that
    // a NotFound from either lookup gets its own message.
    xml::Node flight_plan = xml::Node::text("");
    try {
        xml::Node root = xml::read_file(flight_plan_path(where, id));
        flight_plan = Flight_plan_files::flight_plan_element(root);
    } catch (const errors::NotFound&) {
        throw errors::Failure("FP not found");
    }
    try {
        return Flight_plan_files::section(flight_plan, "blocks").children();
    } catch (const errors::NotFound&) {
        throw errors::Failure("blocks not found");
    }
}

}  // namespace

aircraft_table::aircraft_table(std::size_t capacity) {
    ids_.reserve(capacity);
    entries_.reserve(capacity);
}

aircraft_entry& aircraft_table::insert(const std::string& id, const aircraft_entry& entry) {
    // A known id is overwritten in place, so pointers to its entry stay valid and ids_ gains no
    // duplicate.
    if (aircraft_entry* stored = find_opt(id))
        return *stored = entry;
    // Everything that may fail before the table changes.
    auto made = std::make_unique<aircraft_entry>(entry);
    // With room reserved here, the emplace_back after push_back cannot fail, so ids_ and entries_
    // keep equal lengths and matching indexes.
    entries_.reserve(entries_.size() + 1);
    ids_.push_back(id);
    return *entries_.emplace_back(std::move(made));
}

void aircraft_table::not_registered(std::string_view id) {
    throw errors::NotFound("aircraft '" + std::string(id) + "' is not registered");
}

std::string flight_plan_path(const locations& where, const std::string& id) {
    xml::Node conf = xml::read_file(join(where.conf_dir, conf_file));
    return Flight_plan_files::flight_plan_path(where.home_dir,
                                               Flight_plan_files::aircraft_element(conf, id).attribute("name"));
}

long block_number(const std::vector<xml::Node>& blocks, const std::string& name) {
    for (const xml::Node& block : blocks) {
        if (block.attribute("name") == name)
            return ExtXml::int_attrib(block, "no");
    }
    throw errors::Failure("block not found: " + name);
}

void set_blocks(aircraft_table& table, const locations& where, const std::string& id) {
    std::vector<xml::Node> blocks = flight_plan_blocks(where, id);
    // Looked up after the files are read, so an unregistered id without a flight plan reports "FP
    // not found", not "AC not found".
    aircraft_entry* entry = table.find_opt(id);
    if (!entry)
        throw errors::Failure("AC not found");

    // Collected aside because block_number may throw midway: if "drop" is missing, the four
    // numbers already found are discarded with the array.
    std::array<long, std::size(block_names)> numbers{};
    for (std::size_t i = 0; i < numbers.size(); ++i)
        numbers[i] = block_number(blocks, block_names[i]);
    // The same order as block_names.
    entry->init_block = numbers[0];
    entry->kill_block = numbers[1];
    entry->takeoff_block = numbers[2];
    entry->land_block = numbers[3];
    entry->drop_block = numbers[4];
    entry->eight_block = numbers[5];
    entry->scan_block = numbers[6];
    entry->nop_block = numbers[7];
}

void add_aircraft(aircraft_table& table, const locations& where, const Mission::aircraft& aircraft) {
    // Must come first, since set_blocks only fills an entry already in the table.
    table.insert(aircraft.id, aircraft_entry{});
    set_blocks(table, where, aircraft.id);
}

}  // namespace Registry
