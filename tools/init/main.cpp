// skorvane-init: makes a user tree (configuration, aircraft files,
// missions) from the example tree the installation ships in
// share/skorvane/home-example, without overwriting anything.
//
//     skorvane-init [--example FOLDER] [DIR]
//
// DIR defaults to $SKORVANE_HOME, else ~/skorvane: the folder the programs
// read. Prints each folder and file it made, then a summary line. Status 0;
// 2 for a bad command line or when the tree cannot be made.

#include <iostream>
#include <string>

#include "common/Bus_session.h"
#include "env/Env.h"
#include "init/Init.h"

namespace {

constexpr const char* program = "skorvane-init";

const Tool_options::spec options{
    program,
    "[DIR]",
    {{0, "example", "FOLDER", "The tree to copy (default SKORVANE_SRC/home-example)"}},
    "DIR defaults to $SKORVANE_HOME, else ~/skorvane. Files already there are kept as they are.\n"};

int run(int argc, char** argv) {
    const Tool_options::result r = Bus_session::read_command_line(options, argc, argv);
    if (r.exit)
        return r.exit->status;
    const Tool_options::parsed& line = *r.line;
    if (line.words.size() > 1) {
        std::cerr << program << ": one DIR at most\n" << Tool_options::usage(options) << std::flush;
        return Tool_options::usage_status;
    }
    const std::string target = line.words.empty() ? Env::home_dir() : line.words[0];
    const std::string example = line.last("example").value_or(Env::join(Env::src_dir(), "home-example"));
    const Init::report made = Init::copy_tree(example, target);
    for (const std::string& path : made.made)
        std::cout << "made " << Env::join(target, path) << "\n";
    std::cout << program << ": " << made.made.size() << " made, " << made.kept.size() << " already there, in " << target
              << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return Bus_session::guarded_main(program, [&] { return run(argc, argv); });
}
