#pragma once
// A throw-away home directory for the tests: files written under a fresh
// temporary folder, removed at the end of the test.

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>

namespace test_tree {

class home {
public:
    home() {
        static int serial = 0;
        root_ = std::filesystem::temp_directory_path() /
                ("environment_test_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_ / "conf");
    }
    ~home() { std::filesystem::remove_all(root_); }
    home(const home&) = delete;
    home& operator=(const home&) = delete;

    /// Writes `text` at `relative` (folders made as needed).
    void write(const std::string& relative, const std::string& text) const {
        std::filesystem::path path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

    /// conf/conf.xml holding `children` under its root.
    void conf(const std::string& children) const { write("conf/conf.xml", "<conf>" + children + "</conf>"); }

    /// var/NAME/flight_plan.xml with `blocks` inside <dump><flight_plan><blocks>.
    void plan(const std::string& name, const std::string& blocks) const {
        write("var/" + name + "/flight_plan.xml",
              "<dump><flight_plan name=\"t\"><waypoints/><blocks>" + blocks + "</blocks></flight_plan></dump>");
    }

    std::string dir() const { return root_.string(); }
    std::string conf_dir() const { return (root_ / "conf").string(); }

private:
    std::filesystem::path root_;
};

/// The eight blocks numbered 10, 11, ... in the order given by `names`.
inline std::string blocks_numbered(std::initializer_list<const char*> names, int first = 10) {
    std::string text;
    int no = first;
    for (const char* name : names)
        text += "<block name=\"" + std::string(name) + "\" no=\"" + std::to_string(no++) + "\"/>";
    return text;
}

}  // namespace test_tree
