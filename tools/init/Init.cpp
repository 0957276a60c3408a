/*
 * Copies a folder tree into another, filling in only what is absent. copy_tree() checks the source
 * and makes the target, then copy_folder() walks down the source, making sure of each folder
 * before entering it. One report is passed by reference through the whole walk and gathers names
 * relative to the target.
 */
#include "init/Init.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "errors/Errors.h"

namespace fs = std::filesystem;

namespace Init {

namespace {

void make_folder(const fs::path& at, const std::string& shown, report& r) {
    std::error_code error;
    if (fs::is_directory(at, error))
        return;
    // symlink_status does not follow links, so a link that points to nothing is also found in the
    // way.
    if (fs::exists(fs::symlink_status(at, error)))
        throw errors::Failure(at.string() + " is in the way of a folder");
    if (!fs::create_directories(at, error) && error)
        throw errors::Failure("cannot make " + at.string() + ": " + error.message());
    r.made.push_back(shown);
}

void copy_file(const fs::path& from, const fs::path& at, const std::string& shown, report& r) {
    std::error_code error;
    if (fs::exists(fs::symlink_status(at, error))) {
        r.kept.push_back(shown);
        return;
    }
    // With copy_options::none, a file that appeared since the check above is an error and is not
    // overwritten.
    if (!fs::copy_file(from, at, fs::copy_options::none, error))
        throw errors::Failure("cannot make " + at.string() + ": " + error.message());
    r.made.push_back(shown);
}

void copy_folder(const fs::path& from, const fs::path& to, const std::string& prefix, report& r) {
    std::vector<fs::directory_entry> entries{fs::directory_iterator(from), fs::directory_iterator()};
    // directory_iterator promises no order; sorting keeps the report the same from run to run.
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    for (const fs::directory_entry& e : entries) {
        const std::string name = e.path().filename().string();
        // Tested first, since is_directory() and is_regular_file() follow links.
        if (e.is_symlink())
            continue;
        if (e.is_directory()) {
            make_folder(to / name, prefix + name + "/", r);
            copy_folder(e.path(), to / name, prefix + name + "/", r);
        } else if (e.is_regular_file()) {
            copy_file(e.path(), to / name, prefix + name, r);
        }
    }
}

}  // namespace

report copy_tree(const std::string& from, const std::string& to) {
    std::error_code error;
    // Checked before the target is made, so a wrong source leaves no empty folder behind.
    if (!fs::is_directory(from, error))
        throw errors::NotFound("no example tree at " + from);
    report r;
    make_folder(to, "./", r);
    copy_folder(from, to, "", r);
    return r;
}

}  // namespace Init
