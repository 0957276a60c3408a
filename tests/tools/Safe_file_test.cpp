/*
 * Checks that a file is written whole or left alone, using real files, FIFOs and links in a folder
 * of its own. Safe_file::write replaces a regular file and keeps its mode, refuses other kinds
 * with a reason, and goes through a symbolic link only with links::follow. Counting the folder's
 * entries afterwards shows whether a temporary file was left behind.
 */
#include "common/Safe_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "errors/Errors.h"

namespace {

namespace fs = std::filesystem;

// Emptied on construction too, since a run that was killed may have left a folder under the same
// process id. The destructor cleans up even when an ASSERT ends the test early.
struct folder {
    fs::path path = fs::temp_directory_path() / ("safe_file_test." + std::to_string(::getpid()));
    folder() {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~folder() { fs::remove_all(path); }
    std::string at(const std::string& name) const { return (path / name).string(); }
    // Counts direct entries, with links counted as themselves, so a dangling one is included.
    std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(path), {})); }
};

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// An empty result means that the write succeeded. Exceptions of other types pass through and fail
// the test.
std::string failure_of(const std::string& path, Safe_file::links how) {
    try {
        Safe_file::write(path, "new", how);
    } catch (const errors::Failure& e) {
        return e.what();
    }
    return "";
}

TEST(SafeFile, WritesANewFileAndReplacesARegularOneKeepingItsMode) {
    folder f;
    Safe_file::write(f.at("map.svg"), "first", Safe_file::links::refuse);
    EXPECT_EQ(read(f.at("map.svg")), "first");
    ::chmod(f.at("map.svg").c_str(), 0640);
    // The mode 0640 was set by hand, so finding it after this write shows that it was carried over
    // from the replaced file.
    Safe_file::write(f.at("map.svg"), "second", Safe_file::links::refuse);
    EXPECT_EQ(read(f.at("map.svg")), "second");
    struct stat st {};
    ASSERT_EQ(::stat(f.at("map.svg").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(f.entries(), 1u);  // no temporary left
}

// The kind of file has to be found out before opening: on a FIFO without a reader, a plain open
// for writing would block and hang the test.
TEST(SafeFile, RefusesWhatIsNotARegularFileAndLeavesItAsItWas) {
    folder f;
    fs::create_directory(f.at("dir"));
    ASSERT_EQ(::mkfifo(f.at("fifo").c_str(), 0600), 0);
    std::ofstream(f.at("target")) << "kept";
    fs::create_symlink(f.at("target"), f.at("link"));
    fs::create_symlink(f.at("nowhere"), f.at("dangling"));
    // Only part of each error is compared, as the rest holds the path. The dangling row uses
    // follow, to show that permission to follow is no help when the link leads nowhere.
    const struct {
        std::string name;
        Safe_file::links how;
        std::string failure;
    } rows[] = {
        {"dir", Safe_file::links::refuse, " is not a regular file (a folder)"},
        {"fifo", Safe_file::links::refuse, " is not a regular file (a FIFO)"},
        {"link", Safe_file::links::refuse, " is a symbolic link (--follow writes where it points)"},
        {"dangling", Safe_file::links::follow, " is a symbolic link to nothing"},
        {"missing/map.svg", Safe_file::links::refuse, "cannot write "},
    };
    for (const auto& row : rows) {
        const std::string failure = failure_of(f.at(row.name), row.how);
        EXPECT_NE(failure.find(row.failure), std::string::npos) << row.name << ": " << failure;
    }
    EXPECT_TRUE(fs::is_directory(f.at("dir")));
    EXPECT_TRUE(fs::is_fifo(f.at("fifo")));
    EXPECT_TRUE(fs::is_symlink(f.at("link")));
    EXPECT_EQ(read(f.at("target")), "kept");
    EXPECT_EQ(failure_of(f.at("missing/map.svg"), Safe_file::links::refuse),
              "cannot write " + f.at("missing/map.svg") + ": No such file or directory");
    // The five entries are the ones made above, so the refused writes added nothing, not even the
    // target of the dangling link.
    EXPECT_EQ(f.entries(), 5u);
}

TEST(SafeFile, FollowsALinkOnlyWhenToldAndWritesWhereItPoints) {
    folder f;
    std::ofstream(f.at("target.svg")) << "old";
    // The link's target is relative and is resolved from the link's folder, not from the working
    // directory. The link must survive the write: replacing the file under the link's own name
    // would turn it into a regular file and leave target.svg old.
    fs::create_symlink("target.svg", f.at("link.svg"));
    Safe_file::write(f.at("link.svg"), "new", Safe_file::links::follow);
    EXPECT_TRUE(fs::is_symlink(f.at("link.svg")));
    EXPECT_EQ(read(f.at("target.svg")), "new");
}

}  // namespace
