/*
 * Follows an aircraft's id through conf.xml to a name, and from there to the flight plan that
 * holds its two points. read loads the trees and passes field_of a lookup, so the matching itself
 * touches no files. Read and parse failures become empty optionals or null pointers on the way,
 * and the default points then stand.
 */
#include "decision/fleet/Airfield.h"

#include <functional>
#include <optional>

#include "mission/Flight_plan_files.h"

namespace Airfield {
namespace {

// Only the attribute's own name is lowercased, so `name` must be passed in lower case to match;
// the value comes back unchanged.
std::optional<std::string> attribute(const xml::Node& node, const std::string& name) {
    for (const xml::Attribute& a : node.attributes())
        if (xml::lowercase(a.name) == name)
            return a.value;
    return std::nullopt;
}

std::optional<Local_frame::point> waypoint(const xml::Node& plan, const std::string& name) {
    try {
        const xml::Node& fp = Flight_plan_files::flight_plan_element(plan, true);
        for (const xml::Node& w : Flight_plan_files::section(fp, "waypoints").children()) {
            // An element without a name gives nullopt, which differs from every string, so it is
            // skipped too.
            if (!w.is_element() || attribute(w, "name") != name)
                continue;
            const Flight_plan_files::waypoint wp = Flight_plan_files::waypoint_of(w, false);
            return Local_frame::local_of_degrees(wp.lat, wp.lon);
        }
    } catch (const std::exception&) {
        // a plan or waypoint that cannot be read counts as missing
    }
    return std::nullopt;
}

std::optional<xml::Node> read_quietly(const std::string& path) {
    try {
        return xml::read_file(path, false);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

field field_of(const xml::Node* conf, const std::string& id,
               const std::function<const xml::Node*(const std::string& name)>& plan_of_name) {
    field f;
    if (!conf)
        return f;
    for (const xml::Node& c : conf->children()) {
        if (!c.is_element() || attribute(c, "ac_id") != id)
            continue;
        const std::optional<std::string> name = attribute(c, "name");
        const xml::Node* plan = name ? plan_of_name(*name) : nullptr;
        // The first child with the id decides: without a plan the search ends here, and later
        // children with the same id are not tried.
        if (!plan)
            return f;
        f.home = waypoint(*plan, "HOME").value_or(f.home);
        // home must be set first, since it is the fallback for TD.
        f.touchdown = waypoint(*plan, "TD").value_or(f.home);
        return f;
    }
    return f;
}

std::map<std::string, field> read(const std::string& home_dir, const Mission::mission& mission) {
    const std::optional<xml::Node> conf = read_quietly(Flight_plan_files::conf_path(home_dir));
    // Failed reads are kept as nullopt, so a missing file is tried once per name. Map nodes do not
    // move on insertion, so pointers handed out earlier stay valid.
    std::map<std::string, std::optional<xml::Node>> plans;
    auto plan_of_name = [&](const std::string& name) -> const xml::Node* {
        auto it = plans.find(name);
        if (it == plans.end())
            it = plans.emplace(name, read_quietly(Flight_plan_files::flight_plan_path(home_dir, name))).first;
        return it->second ? &*it->second : nullptr;
    };
    std::map<std::string, field> fields;
    for (const Mission::aircraft& a : mission.aircrafts)
        fields.emplace(a.id, field_of(conf ? &*conf : nullptr, a.id, plan_of_name));
    return fields;
}

}  // namespace Airfield
