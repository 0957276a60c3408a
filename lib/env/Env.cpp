/*
 * Finds the user's data tree and the installed data folder from environment variables and the
 * running program's place, and expands an aircraft element with the files it names. The public
 * functions are thin: they feed the process environment, the home folder or std::cerr to the
 * functions in detail, which take these as arguments. Results are computed on first use and then
 * kept, so later changes to the environment go unseen.
 */
#include "env/Env.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <vector>

#include "xml/ExtXml.h"

namespace Env {

namespace {

constexpr const char* kDefaultSrcDir = "/usr/share/skorvane";
/// Where an installation keeps its data, relative to its prefix; the
/// install rules of the top CMakeLists.txt put it there.
constexpr const char* kInstalledDataDir = "share/skorvane";
/// The folder of the programs in an installation (the prefix's child).
constexpr const char* kProgramsDir = "bin";
constexpr const char* kHomeSubdir = "skorvane";
constexpr const char* kAircraftFileKinds[] = {"flight_plan", "airframe", "radio", "settings", "telemetry"};

// When compute_paths throws, the static stays uninitialised, so the next call tries again. The
// accessors below return references into this object, which stay valid until the program exits.
const detail::Paths& paths() {
    static const detail::Paths computed = detail::compute_paths(detail::process_environment);
    return computed;
}

// A missing or malformed file becomes an element that describes the failure, besides the line on
// errors_out, so one bad file does not stop the others from loading. Other exceptions pass
// through.
xml::Node aircraft_file(const std::string& kind, const std::string& path, std::ostream& errors_out) {
    try {
        return xml::read_file(path, true);
    } catch (const xml::FileNotFound&) {
        errors_out << "File not found: " << path << '\n' << std::flush;
        return xml::Node::element("file_not_found", {{"file", kind}});
    } catch (const xml::ParseError& e) {
        errors_out << "Parse error in " << path << ": " << e.what() << '\n' << std::flush;
        return xml::Node::element("cannot_parse", {{"file", path}, {"error", e.what()}});
    }
}

}  // namespace

// An empty left adds no slash, so "" and "conf" give the relative "conf"; "a" and "a/" both give
// "a/b" with "b".
std::string join(std::string_view left, std::string_view right) {
    std::string out(left);
    if (!out.empty() && out.back() != '/')
        out += '/';
    out += right;
    return out;
}

const std::string& home_dir() { return paths().home_dir; }
const std::string& flight_plans_dir() { return paths().flight_plans_dir; }
const std::string& flight_plan_dtd() { return paths().flight_plan_dtd; }
const std::string& default_icon_file() { return paths().default_icon_file; }
const std::string& gconf_file() { return paths().gconf_file; }
const std::string& gcs_icons_dir() { return paths().gcs_icons_dir; }

const std::string& src_dir() {
    // Kept apart from paths(), so it still works when neither home variable is set.
    static const std::string computed =
        detail::compute_src_dir(detail::process_environment, detail::running_program_path());
    return computed;
}

const std::string& version() {
    static const std::string text = SKORVANE_VERSION;
    return text;
}

void require_user_tree() {
    if (std::optional<std::string> message = detail::missing_user_tree(home_dir()))
        throw errors::NotFound(*message);
}

xml::Node expand_ac_xml(const xml::Node& aircraft) { return detail::expand_ac_xml(aircraft, home_dir(), std::cerr); }

namespace detail {

// A variable set to nothing comes back as an empty string, not nullopt, and so counts as given to
// the callers.
std::optional<std::string> process_environment(const std::string& name) {
    if (const char* value = std::getenv(name.c_str()))
        return std::string(value);
    return std::nullopt;
}

Paths compute_paths(const Lookup& lookup) {
    Paths out;
    // SKORVANE_HOME is taken as it stands, while HOME gets the subfolder added: HOME=/home/u gives
    // /home/u/skorvane.
    if (std::optional<std::string> home = lookup("SKORVANE_HOME")) {
        out.home_dir = *home;
    } else if (std::optional<std::string> user_home = lookup("HOME")) {
        out.home_dir = join(*user_home, kHomeSubdir);
    } else {
        throw errors::NotFound("SKORVANE_HOME and HOME are both unset");
    }
    const std::string conf = join(out.home_dir, "conf");
    out.flight_plans_dir = join(conf, "flight_plans");
    out.flight_plan_dtd = join(out.flight_plans_dir, "flight_plan.dtd");
    out.default_icon_file = join(out.home_dir, "data/pictures/penguin_icon.png");
    out.gconf_file = join(conf, "%gconf.xml");
    out.gcs_icons_dir = join(join(join(out.home_dir, "data"), "pictures"), "gcs_icons");
    return out;
}

std::string compute_src_dir(const Lookup& lookup, const std::string& program_path) {
    if (std::optional<std::string> given = lookup("SKORVANE_SRC"))
        return *given;
    const std::filesystem::path program(program_path);
    const std::filesystem::path folder = program.parent_path();
    // Only an absolute path whose folder is kProgramsDir counts as an installation:
    // /opt/x/bin/tool gives /opt/x/share/skorvane, while /work/build/tool falls back to the
    // default.
    if (program_path.empty() || !program.is_absolute() || folder.filename() != kProgramsDir)
        return kDefaultSrcDir;
    return (folder.parent_path() / kInstalledDataDir).string();
}

std::string running_program_path() {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    // An unreadable link gives an empty path, which compute_src_dir answers with the default
    // folder.
    return error ? std::string() : path.string();
}

std::optional<std::string> missing_user_tree(const std::string& home_dir) {
    std::error_code error;
    // The error_code form returns false instead of throwing, so a conf folder that cannot be
    // examined is reported as missing.
    if (std::filesystem::is_directory(join(home_dir, "conf"), error))
        return std::nullopt;
    // An empty home means paths relative to the working directory, hence the "." in the message.
    return "no user tree at " + (home_dir.empty() ? std::string(".") : home_dir) + " (run " + init_program +
           " to make one)";
}

xml::Node expand_ac_xml(const xml::Node& aircraft, const std::string& home_dir, std::ostream& errors_out) {
    std::vector<xml::Node> files;
    for (const char* kind : kAircraftFileKinds) {
        const std::string value = ExtXml::attrib(aircraft, kind);
        files.push_back(aircraft_file(kind, home_dir + "/conf/" + value, errors_out));
    }
    // Works on a copy: the given element is unchanged, its own children come first, and the loaded
    // files follow in the order of kAircraftFileKinds, failures included.
    std::vector<xml::Node> children = aircraft.children();
    children.insert(children.end(), files.begin(), files.end());
    return xml::Node::element(aircraft.tag(), aircraft.attributes(), std::move(children));
}

}  // namespace detail

}  // namespace Env
