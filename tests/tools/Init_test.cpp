/*
 * Copies a small example tree into a home folder and checks what Init::copy_tree makes, keeps and
 * refuses. SetUp builds the example afresh but does not create home, so a test decides what the
 * user already has. The report's lists, made and kept, are then compared with the files on disk.
 */
#include "init/Init.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "errors/Errors.h"

namespace fs = std::filesystem;

namespace {

class CopyTree : public testing::Test {
protected:
    // The process id keeps test processes running at the same time out of each other's folders.
    // top must stay declared before example and home, which are initialised from it.
    fs::path top = fs::path(testing::TempDir()) / ("init_test_" + std::to_string(::getpid()));
    fs::path example = top / "example";
    fs::path home = top / "home";

    void SetUp() override {
        fs::remove_all(top);
        fs::create_directories(example / "conf" / "missions");
        fs::create_directories(example / "var" / "A");
        write(example / "conf" / "conf.xml", "shipped conf");
        write(example / "conf" / "missions" / "m.xml", "shipped mission");
        write(example / "var" / "A" / "flight_plan.xml", "shipped plan");
        fs::create_symlink("conf.xml", example / "conf" / "link.xml");
    }
    void TearDown() override { fs::remove_all(top); }

    // The temporary stream closes at the end of the statement, so the text can be read back at
    // once.
    static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
    static std::string read(const fs::path& p) {
        std::ifstream in(p);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(CopyTree, MakesEveryFolderAndFileOfAnEmptyHome) {
    const Init::report r = Init::copy_tree(example.string(), home.string());
    // A folder ends in a slash and comes before what it holds; the symbolic link is not listed.
    EXPECT_EQ(r.made, (std::vector<std::string>{"./", "conf/", "conf/conf.xml", "conf/missions/", "conf/missions/m.xml",
                                                "var/", "var/A/", "var/A/flight_plan.xml"}));
    EXPECT_TRUE(r.kept.empty());
    EXPECT_EQ(read(home / "var" / "A" / "flight_plan.xml"), "shipped plan");
    // symlink_status looks at the link itself, so even a dangling one would be noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(home / "conf" / "link.xml")));
}

TEST_F(CopyTree, KeepsWhatTheUserHasAndAddsWhatIsMissing) {
    fs::create_directories(home / "conf");
    write(home / "conf" / "conf.xml", "my conf");
    write(home / "conf" / "mine.xml", "my own file");
    const Init::report r = Init::copy_tree(example.string(), home.string());
    // Folders that already exist are in neither list, nor is mine.xml, which the example does not
    // have.
    EXPECT_EQ(r.kept, (std::vector<std::string>{"conf/conf.xml"}));
    EXPECT_EQ(r.made.front(), "conf/missions/");
    EXPECT_EQ(read(home / "conf" / "conf.xml"), "my conf");
    EXPECT_EQ(read(home / "conf" / "mine.xml"), "my own file");
    // Run again: nothing more to make.
    const Init::report again = Init::copy_tree(example.string(), home.string());
    EXPECT_TRUE(again.made.empty());
    // The example's three files, two of them made by the first run.
    EXPECT_EQ(again.kept.size(), 3u);
}

TEST_F(CopyTree, RefusesAMissingExampleAndAFileInTheWay) {
    try {
        Init::copy_tree((top / "nothing").string(), home.string());
        ADD_FAILURE();
    } catch (const errors::NotFound& e) {
        EXPECT_EQ(std::string(e.what()), "no example tree at " + (top / "nothing").string());
    }
    fs::create_directories(home);
    write(home / "var", "a file where a folder goes");
    try {
        Init::copy_tree(example.string(), home.string());
        ADD_FAILURE();
    } catch (const errors::Failure& e) {
        EXPECT_EQ(std::string(e.what()), (home / "var").string() + " is in the way of a folder");
    }
    EXPECT_EQ(read(home / "var"), "a file where a folder goes");
}

}  // namespace
