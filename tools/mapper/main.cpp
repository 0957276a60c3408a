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
#include <string>
#include <vector>

#include "common/Bus_session.h"
#include "geo/Local_frame.h"
#include "common/Recording.h"
#include "errors/Errors.h"
#include "ivy/Agent.h"
#include "draw/Painter.h"
#include "mapper/Map.h"
#include "mapper/Map_scene.h"
#include "message/MessageClass.h"
#include "mission/Mission_xml.h"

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
     {0, "from", "RECORDING", "Draw from a recording (skorvane-busprobe --record), with no bus"}},
    "SIGUSR1 writes the file at once; the path written is printed on standard output.\n"};

struct mapper_state {
    Map::recorder recorder;
    std::string output;
};

bool write_picture(const mapper_state& s) {
    const bool png = s.output.size() >= 4 && s.output.compare(s.output.size() - 4, 4, ".png") == 0;
    const std::string svg =
        Draw::document_of(Map::scene_of(s.recorder.current()), png ? Draw::file_format::png : Draw::file_format::svg);
    const std::string temporary = s.output + ".part";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << svg;
        file.close();
        if (!file) {
            std::cerr << program << ": cannot write " << temporary << std::endl;
            return false;
        }
    }
    // Readers never see half a picture.
    if (std::rename(temporary.c_str(), s.output.c_str()) != 0) {
        std::cerr << program << ": cannot write " << s.output << std::endl;
        return false;
    }
    std::cout << s.output << std::endl;
    return true;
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
    ground.message_bind(std::nullopt, "FLIGHT_PARAM", [&s](const std::string&, const Vexo::Values& v) {
        if (v.empty()) return;
        try {
            const Local_frame::point at =
                Local_frame::local_of_degrees(Vexo::float_assoc("lat", v), Vexo::float_assoc("long", v));
            s.recorder.position(Vexo::string_assoc("ac_id", v), at, Vexo::float_assoc("alt", v),
                                Vexo::float_assoc("speed", v));
        } catch (const std::exception& e) {
            std::cerr << program << ": FLIGHT_PARAM: " << errors::describe(e) << std::endl;
        }
    });
    plan.message_bind(std::nullopt, "EVENT", [&s](const std::string&, const Vexo::Values& v) {
        if (v.empty()) return;
        try {
            const std::string id = Vexo::string_assoc("ac_id", v), event = Vexo::string_assoc("event", v);
            if (Map::is_outcome(event) && !s.recorder.event(id, event))
                std::cerr << program << ": " << event << " of " << id << " before any position: not drawn" << std::endl;
        } catch (const std::exception& e) {
            std::cerr << program << ": EVENT: " << errors::describe(e) << std::endl;
        }
    });
}

/// Sends every line of the recording, in order, from an in-process bus to
/// the mapper's own: the message layer reads them as it reads the bus.
void draw_from(const std::string& recording, mapper_state& s) {
    const std::vector<Recording::entry> entries = Recording::read_file(recording);
    ivy::LocalHub hub;
    ivy::LocalBus bus(hub, program);
    ivy::LocalBus replay(hub, "recording");
    Vexo::MessageClass ground = Vexo::message_class("ground", bus);
    Vexo::MessageClass plan = Vexo::message_class("PLAN", bus);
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
    const Tool_options::result r = Bus_session::read_command_line(options, argc, argv);
    if (r.exit) return r.exit->status;
    const Tool_options::parsed& line = *r.line;
    Bus_session::warn_ignored_words(program, line);
    const std::string mission_file = line.last("mission").value_or(Bus_session::default_mission_file);
    // 0 for no -d: a given duration is always positive.
    const double duration =
        line.has("duration") ? Tool_options::positive_number("-d", *line.last("duration")) : 0.0;

    const Mission::mission m = Mission_xml::of_file(Bus_session::mission_path(mission_file));
    mapper_state s{Map::recorder({"Mission " + mission_file, m.waypoints, m.goals, {}, {}}),
                   line.last("output").value_or(default_output)};

    if (std::optional<std::string> recording = line.last("from")) {
        draw_from(*recording, s);
        return write_picture(s) ? 0 : status_not_written;
    }

    const std::string bus_address = Bus_session::bus_address(line);
    ivy::Agent agent(program);
    Vexo::MessageClass ground = Vexo::message_class("ground", agent);
    Vexo::MessageClass plan = Vexo::message_class("PLAN", agent);
    bind_reports(ground, plan, s);
    agent.start(bus_address);
    std::cerr << program << ": listening on " << bus_address << std::endl;

    Bus_session::stoppable_loop loop;
    loop.quit_on_die(agent);
    g_unix_signal_add(SIGUSR1, on_write_signal, &s);
    if (duration > 0) g_timeout_add(static_cast<guint>(duration * 1000), on_end, &loop);
    loop.run();
    return write_picture(s) ? 0 : status_not_written;
}

}  // namespace

int main(int argc, char** argv) {
    return Bus_session::guarded_main(program, [&] { return run(argc, argv); });
}
