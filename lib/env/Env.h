#pragma once
/// Installation paths and the per-aircraft configuration files.
///
/// Two directories hold every file of the system: the per-user home
/// directory (configuration, aircraft files, missions, run-time data) and
/// the source directory (files shipped with the installation, such as the
/// message dictionary). They come from the environment variables
/// SKORVANE_HOME, HOME and SKORVANE_SRC, read once, at the first call of an
/// accessor below; the values never change afterwards. Nothing is
/// normalised and nothing is tested for existence.

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "errors/Errors.h"
#include "xml/XmlNode.h"

namespace Env {

/// SKORVANE_HOME when it is set (even to ""), otherwise join(HOME,
/// "skorvane"). Raises errors::NotFound "SKORVANE_HOME and HOME are both
/// unset" when neither is set (at every call, until one is).
const std::string& home_dir();
/// SKORVANE_SRC when it is set; otherwise the data folder of the
/// installation the running program belongs to: for a program in
/// PREFIX/bin (found from /proc/self/exe, symbolic links resolved, so an
/// installed tree that was moved still finds its data), PREFIX/share/skorvane
/// -- /usr/share/skorvane for prefix /usr; for a program outside a bin
/// folder (the build tree), "/usr/share/skorvane". Needs no home directory.
const std::string& src_dir();
/// home_dir/conf/flight_plans.
const std::string& flight_plans_dir();
/// flight_plans_dir/flight_plan.dtd.
const std::string& flight_plan_dtd();
/// home_dir/data/pictures/penguin_icon.png.
const std::string& default_icon_file();
/// home_dir/conf/%gconf.xml (the file name begins with a percent sign).
const std::string& gconf_file();
/// home_dir/data/pictures/gcs_icons.
const std::string& gcs_icons_dir();
/// The derived paths raise what home_dir raises.

/// The project's version ("MAJOR.MINOR.PATCH"), set in one place: the
/// top CMakeLists.txt's project(VERSION).
const std::string& version();

/// The name of the program that makes a user tree, for the programs' texts.
inline constexpr const char* init_program = "skorvane-init";

/// Raises errors::NotFound "no user tree at HOME (run skorvane-init to make
/// one)" when home_dir/conf is not a folder: the programs call it before
/// they read the first file of the user tree, so that a new user is told
/// what to do in one line. Raises what home_dir raises.
void require_user_tree();

/// Path join: `left` + `right` when `left` is empty or ends with "/",
/// otherwise `left` + "/" + `right`.
std::string join(std::string_view left, std::string_view right);

/// The aircraft element with five more children appended after its own, one
/// per file kind in the order "flight_plan", "airframe", "radio",
/// "settings", "telemetry". Each kind is a required attribute of `aircraft`
/// naming a file under home_dir: its path is home_dir + "/conf/" + value
/// (plain concatenation). The child is the file's root element (read with
/// DTD validation), or, when the file does not exist, <file_not_found
/// file="KIND"/> after the line "File not found: PATH" on standard error,
/// or, when it is not well-formed, <cannot_parse file="PATH"
/// error="MESSAGE"/> after the line "Parse error in PATH: MESSAGE".
/// Raises ExtXml::Error for a missing attribute (files of the kinds before it
/// have already been read and reported), xml::DtdError for a DTD error,
/// errors::NotFound as home_dir does, and errors::Failure for a file that
/// exists but cannot be read.
xml::Node expand_ac_xml(const xml::Node& aircraft);

namespace detail {

/// A getenv-like lookup: the value of a variable, std::nullopt when unset.
using Lookup = std::function<std::optional<std::string>(const std::string& name)>;

/// The process environment.
std::optional<std::string> process_environment(const std::string& name);

struct Paths {
    std::string home_dir;
    std::string flight_plans_dir;
    std::string flight_plan_dtd;
    std::string default_icon_file;
    std::string gconf_file;
    std::string gcs_icons_dir;
};

/// The home-derived paths from the variables that `lookup` gives (the
/// accessors above call it once with process_environment).
Paths compute_paths(const Lookup& lookup);
/// src_dir from the variables that `lookup` gives and the path of the
/// running program (empty when unknown).
std::string compute_src_dir(const Lookup& lookup, const std::string& program_path);

/// The path of the running program from /proc/self/exe, symbolic links
/// resolved; empty when it cannot be read.
std::string running_program_path();

/// The message of require_user_tree for a home directory, or std::nullopt
/// when home_dir/conf is a folder.
std::optional<std::string> missing_user_tree(const std::string& home_dir);

/// expand_ac_xml with an explicit home directory and error stream.
xml::Node expand_ac_xml(const xml::Node& aircraft, const std::string& home_dir, std::ostream& errors_out);

}  // namespace detail

}  // namespace Env
