#pragma once
/// The registry of the aircraft of the current mission: one entry per
/// aircraft id, made at start-up, holding the aircraft's task, its last
/// reported navigation state and the numbers of the eight flight-plan blocks
/// through which the program commands it.
///
/// Block numbers come from the aircraft's built flight plan,
/// HOME/var/NAME/flight_plan.xml, where NAME is the "name" attribute of the
/// element of HOME/conf/conf.xml whose "ac_id" is the aircraft id:
///
///     <conf>
///       <aircraft ac_id="1" name="Plane1" .../>
///     </conf>
///
///     <anything>
///       <flight_plan ...>
///         <blocks>
///           <block name="init" no="0"/> ...
///
/// Ids are compared exactly, as text: "3" and "03" are different aircraft.
/// Tags and attribute values are compared exactly, attribute names without
/// regard to case (the XML reader's lookup).
///
/// Everything here runs on the main thread (start-up and bus handlers).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "errors/Errors.h"
#include "mission/Mission.h"
#include "mission/Orders.h"
#include "xml/XmlNode.h"

namespace Registry {

/// The kind of the last scan, drop or eight ordered.
struct NoTask {
    bool operator==(const NoTask&) const = default;
};
struct ScanTask {
    bool operator==(const ScanTask&) const = default;
};
struct DropTask {
    bool operator==(const DropTask&) const = default;
};
struct EightTask {
    bool operator==(const EightTask&) const = default;
};
using task = std::variant<NoTask, ScanTask, DropTask, EightTask>;

/// Where an aircraft stands, as its reports tell it (environment/States.h).
enum class phase { unheard, waiting, ready, flying, landing, landed };

/// One aircraft. The block numbers are 0 until set_blocks fills them.
struct aircraft_entry {
    long done_count = 0;           ///< DONE_ONCE reports since the last outcome
    long last_block = 0;           ///< cur_block of the latest NAV_STATUS
    bool reported = false;         ///< a NAV_STATUS has come
    task current_task = NoTask{};  ///< last scan, drop or eight ordered
    /// The aircraft has been seen in its drop block since the last DROP:
    /// the nop block's reports before that belong to the drop before.
    bool drop_block_seen = false;
    long init_block = 0;
    long kill_block = 0;
    long takeoff_block = 0;
    long land_block = 0;
    long drop_block = 0;
    long eight_block = 0;
    long scan_block = 0;
    long nop_block = 0;
    // What a planner that joins is told (environment/States.h).
    Registry::phase phase = Registry::phase::unheard;
    std::optional<Orders::task> open_task;  ///< ordered, not yet ended by an outcome
    std::optional<double> alt;              ///< altitude of the latest FLIGHT_PARAM
    bool state_owed = false;                ///< a peer joined before the aircraft was heard
    bool operator==(const aircraft_entry&) const = default;
};

/// Aircraft id (text) to entry. Adding an id already present replaces its
/// entry: later lookups see only the newer one. A stored entry stays where it
/// is while others are added.
class aircraft_table {
public:
    /// An empty table sized for `capacity` aircraft (a hint; it grows).
    explicit aircraft_table(std::size_t capacity = initial_capacity);

    /// Inserts (or replaces) the entry of `id`; returns the stored entry.
    aircraft_entry& insert(const std::string& id, const aircraft_entry& entry);

    /// The entry of `id`, or nullptr when the id is not registered.
    aircraft_entry* find_opt(std::string_view id) {
        for (std::size_t i = 0; i < ids_.size(); ++i)
            if (same_id(ids_[i], id))
                return entries_[i].get();
        return nullptr;
    }

    /// The entry of `id`. errors::NotFound "aircraft 'ID' is not registered"
    /// when absent (the handlers' lookup).
    aircraft_entry& find(std::string_view id) {
        if (aircraft_entry* entry = find_opt(id))
            return *entry;
        not_registered(id);
    }

    std::size_t size() const { return entries_.size(); }
    /// The ids, in the order they were first inserted.
    const std::vector<std::string>& ids() const { return ids_; }

    /// Three entries: the size of the example mission.
    static constexpr std::size_t initial_capacity = 3;

private:
    /// An id is a few characters: compared here, byte by byte, it costs
    /// less than a call to the library's comparison.
    static bool same_id(const std::string& stored, std::string_view id) {
        if (stored.size() != id.size())
            return false;
        for (std::size_t k = 0; k < id.size(); ++k)
            if (stored[k] != id[k])
                return false;
        return true;
    }

    /// find's error for an id that is not registered.
    [[noreturn]] static void not_registered(std::string_view id);

    // Every report looks its aircraft up, and a mission has a handful:
    // comparing the ids, kept side by side, one after the other costs less
    // than hashing one. The lookup is in line: a report's handler calls it
    // once. ids_[i] is the id of entries_[i]; each entry has its own block,
    // so that it stays in place as others are added and is reached from
    // its index in one load.
    std::vector<std::string> ids_;
    std::vector<std::unique_ptr<aircraft_entry>> entries_;
};

/// Where the registry finds its files.
struct locations {
    std::string home_dir;  ///< per-user directory (built flight plans under var/)
    std::string conf_dir;  ///< home_dir/conf (conf.xml)
};

/// The eight block names, in the order in which set_blocks resolves them.
inline constexpr const char* block_names[] = {"init", "kill", "takeoff", "land", "drop", "eight", "scan", "nop"};

/// home_dir/var/NAME/flight_plan.xml for the aircraft `id`. Reads
/// conf_dir/conf.xml anew on each call and takes, among the children of its
/// root in order, the first whose "ac_id" equals `id`.
/// Errors: errors::NotFound when no child has that id; the XML reader's own
/// errors unchanged (xml::FileNotFound, xml::ParseError, xml::DtdError; a
/// child without "ac_id" met first: xml::NoAttribute; a text child met
/// first: xml::NotAnElement; the element without "name": xml::NoAttribute).
std::string flight_plan_path(const locations& where, const std::string& id);

/// The "no" of the first element of `blocks` whose "name" is exactly
/// `name`, read with the configuration integer syntax.
/// Errors: errors::Failure "block not found: NAME" when there is none; a
/// block without "name" met first: xml::NoAttribute (a text node:
/// xml::NotAnElement); the block without "no": ExtXml::Error; a "no" that
/// is not an integer: errors::Failure "Error: integer expected in 'VALUE'".
long block_number(const std::vector<xml::Node>& blocks, const std::string& name);

/// Fills the eight block numbers of the entry of `id` from its flight plan.
/// Errors (errors::Failure unless said otherwise), in the order met:
/// - "FP not found": no conf.xml element for the id, or no "flight_plan"
///   child under the flight plan's root;
/// - "blocks not found": no "blocks" child of the flight_plan element;
/// - "AC not found": `id` is not in `table`;
/// - "block not found: NAME": the first of block_names that is missing;
/// - the XML reader's and the integer reader's own errors, unchanged.
/// Nothing is changed in the entry unless all eight resolve.
void set_blocks(aircraft_table& table, const locations& where, const std::string& id);

/// Inserts a fresh entry for the aircraft's id (replacing any older one),
/// then set_blocks for it; raises what set_blocks raises.
void add_aircraft(aircraft_table& table, const locations& where, const Mission::aircraft& aircraft);

}  // namespace Registry
