// mapper: draws a mission and how it was flown. It reads the mission's
// waypoints and goals, listens on the bus to FLIGHT_PARAM ("ground") for
// each aircraft's track and to EVENT ("PLAN") for where outcomes happened,
// and writes the picture as an SVG file, or a PNG one when the file's name
// ends in ".png" (draw/Painter.h, through mapper/Map_scene.h), in the local frame of
// the reference point 43.4624 N 1.2727 E.
//
//     mapper [-b BUS] [-m MISSION_FILE] [-o SVG_FILE] [-d SECONDS]
//     mapper --from RECORDING [-m MISSION_FILE] [-o SVG_FILE]
//
// With --from, the lines of a recording (common/Recording.h, as
// skorvane-busprobe --record writes it) are read instead of the bus, through
// the same message layer on an in-process bus; the file is written once,
// after the last line.
//
// The file is written safely (common/Safe_file.h): only a regular file or
// nothing is replaced, a symbolic link only with --follow, through a
// temporary file in the same folder renamed over it; the reason of a
// failure is named. A name that ends neither in .svg nor in .png is written
// as SVG, with a warning. The aircraft of the mission are tracked, and at
// most Map::others_cap others (one line when more are heard).
//
// The file is written on SIGUSR1 (the program goes on), and at the end: on
// SIGHUP, SIGINT or SIGTERM, on a peer's Die frame ("mapper: told to quit
// by PEER@HOST" on standard error), or after -d seconds. Each time, the path of the file
// is printed on standard output, alone on its line. Status 0; 2 for a bad
// command line or a failure at start-up; 1 when the file cannot be written
// at the end.

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/Bus_session.h"
#include "common/Recording.h"
#include "common/Safe_file.h"
#include "draw/Painter.h"
#include "errors/Errors.h"
#include "geo/Local_frame.h"
#include "ivy/Agent.h"
#include "log/Complaints.h"
#include "log/Escape.h"
#include "mapper/Map.h"
#include "mapper/Map_scene.h"
#include "message/MessageClass.h"
#include "message/Report_values.h"
#include "mission/Ground_messages.h"
#include "mission/Mission_xml.h"
#include "mission/Plan_messages.h"

namespace {

constexpr const char* program = "mapper";
constexpr const char* default_output = "mission.svg";
constexpr int status_not_written = 1;

const Tool_options::spec options{
    program,
    "",
    {Bus_session::bus_option(),
     Bus_session::mission_option(),
     {'o', "output", "FILE", "The SVG file to write, PNG when it ends in .png (default mission.svg)"},
     {'d', "duration", "SECONDS", "Write the file and end after this long (default at SIGINT or SIGTERM)"},
     {0, "from", "RECORDING", "Draw from a recording (skorvane-busprobe --record), with no bus"},
     {0, "follow", "", "When -o is a symbolic link, write the file it points to"}},
    "SIGUSR1 writes the file at once; the path written is printed on standard output.\n"};

struct mapper_state {
    Map::recorder recorder;
    std::string output;
    Safe_file::links links = Safe_file::links::refuse;
    bool others_told = false;  ///< the line on aircraft past the cap is printed
};

bool ends_with(const std::string& text, std::string_view end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool is_png(const std::string& output) { return ends_with(output, ".png"); }

bool write_picture(const mapper_state& s) {
    const std::string picture = Draw::document_of(Map::scene_of(s.recorder.current()),
                                                  is_png(s.output) ? Draw::file_format::png : Draw::file_format::svg);
    try {
        Safe_file::write(s.output, picture, s.links);
    } catch (const std::exception& e) {
        std::cerr << program << ": " << e.what() << std::endl;
        return false;
    }
    std::cout << Escape::shown(s.output) << std::endl;
    return true;
}

/// A complaint about what a peer sent, bounded per peer and kind.
void complain(const ivy::Peer& from, std::string_view kind, const std::string& what) {
    Vexo::complain(from, kind, std::string(program) + ": " + std::string(kind) + ": " + what);
}

std::set<std::string> mission_ids(const Mission::mission& m) {
    std::set<std::string> ids;
    for (const Mission::aircraft& a : Mission::get_aircrafts(m))
        ids.insert(a.id);
    return ids;
}

gboolean on_write_signal(gpointer data) {
    write_picture(*static_cast<mapper_state*>(data));
    return G_SOURCE_CONTINUE;
}

gboolean on_end(gpointer data) {
    static_cast<Bus_session::stoppable_loop*>(data)->quit();
    return G_SOURCE_CONTINUE;
}

void bind_reports(Vexo::MessageClass& ground, Vexo::MessageClass& plan, mapper_state& s) {
    ground.message_bind_from(
        std::nullopt, Ground_messages::flight_param,
        [&s](const ivy::Peer& from, const std::string&, const Vexo::Values& v) {
            try {
                const Report_values::flight_param r = Report_values::flight_param_of_values(v);
                const Local_frame::point at = Local_frame::local_of_degrees(r.where.at.lat, r.where.at.long_);
                if (!s.recorder.position(r.ac_id, at, r.where.alt, r.speed) && !s.others_told) {
                    s.others_told = true;
                    std::cerr << program << ": more than " << Map::others_cap
                              << " aircraft not of the mission heard: the others are not drawn" << std::endl;
                }
            } catch (const std::exception& e) {
                complain(from, Ground_messages::flight_param, errors::describe(e));
            }
        },
        Vexo::complain_unreadable(Ground_messages::flight_param));
    plan.message_bind_from(
        std::nullopt, Plan_messages::event,
        [&s](const ivy::Peer& from, const std::string&, const Vexo::Values& v) {
            try {
                const std::string id = Vexo::string_assoc(Plan_messages::ac_id_field, v),
                                  event = Vexo::string_assoc(Plan_messages::event_field, v);
                if (Map::is_outcome(event) && !s.recorder.event(id, event))
                    complain(from, Plan_messages::event,
                             event + " of " + id + " not drawn (no position, or too many outcomes)");
            } catch (const std::exception& e) {
                complain(from, Plan_messages::event, errors::describe(e));
            }
        },
        Vexo::complain_unreadable(Plan_messages::event));
}

/// Sends every line of the recording, in order, from an in-process bus to
/// the mapper's own: the message layer reads them as it reads the bus.
void draw_from(const std::string& recording, mapper_state& s) {
    const std::vector<Recording::entry> entries = Recording::read_file(recording);
    ivy::LocalHub hub;
    ivy::LocalBus bus(hub, program);
    ivy::LocalBus replay(hub, "recording");
    Vexo::MessageClass ground = Vexo::message_class(Ground_messages::class_name, bus);
    Vexo::MessageClass plan = Vexo::message_class(Plan_messages::class_name, bus);
    bind_reports(ground, plan, s);
    for (const Recording::entry& e : entries) {
        try {
            replay.send(e.line);
        } catch (const std::exception& error) {
            std::cerr << program << ": " << recording << ": " << errors::describe(error) << std::endl;
        }
    }
}

int run(int argc, char** argv) {
    Complaints::standard_error().set_program(program);
    const Tool_options::result r = Bus_session::read_command_line(options, argc, argv);
    if (r.exit)
        return r.exit->status;
    const Tool_options::parsed& line = *r.line;
    Bus_session::warn_ignored_words(program, line);
    const std::string mission_file = line.last("mission").value_or(Bus_session::default_mission_file);
    // 0 for no -d: a given duration is always positive.
    const double duration = line.has("duration") ? Tool_options::positive_number("-d", *line.last("duration")) : 0.0;

    const Mission::mission m = Mission_xml::of_file(Bus_session::mission_path(mission_file));
    mapper_state s{Map::recorder({"Mission " + mission_file, m.waypoints, m.goals, {}, {}}, mission_ids(m)),
                   line.last("output").value_or(default_output),
                   line.has("follow") ? Safe_file::links::follow : Safe_file::links::refuse};
    // What cannot be written is said now, not after the flight.
    try {
        Safe_file::target(s.output, s.links);
    } catch (const errors::Failure& e) {
        std::cerr << program << ": " << e.what() << std::endl;
        return Tool_options::usage_status;
    }
    if (!is_png(s.output) && !ends_with(s.output, ".svg"))
        std::cerr << program << ": Warning: " << Escape::shown(s.output)
                  << " ends neither in .svg nor in .png: written as SVG" << std::endl;
    // Past a file-size limit, write fails with EFBIG and the reason is told.
    std::signal(SIGXFSZ, SIG_IGN);

    if (std::optional<std::string> recording = line.last("from")) {
        draw_from(*recording, s);
        return write_picture(s) ? 0 : status_not_written;
    }

    const std::string bus_address = Bus_session::bus_address(line);
    ivy::Agent agent(program);
    Vexo::MessageClass ground = Vexo::message_class(Ground_messages::class_name, agent);
    Vexo::MessageClass plan = Vexo::message_class(Plan_messages::class_name, agent);
    bind_reports(ground, plan, s);
    agent.start(bus_address);
    std::cerr << program << ": listening on " << bus_address << std::endl;

    Bus_session::stoppable_loop loop;
    loop.quit_on_die(agent);
    g_unix_signal_add(SIGUSR1, on_write_signal, &s);
    if (duration > 0)
        g_timeout_add(static_cast<guint>(duration * 1000), on_end, &loop);
    loop.run();
    return write_picture(s) ? 0 : status_not_written;
}

}  // namespace

int main(int argc, char** argv) {
    return Bus_session::guarded_main(program, [&] { return run(argc, argv); });
}
