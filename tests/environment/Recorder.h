#pragma once
// A context for the handlers with a fixed registry, a log stream and an
// outbox that records what is sent. The journal interleaves log lines
// ("log TEXT", without the time stamp and tag) and messages ("send CLASS
// NAME") in the order they happened.

#include <sstream>
#include <string>
#include <vector>

#include "environment/Outbox.h"
#include "environment/Tasks.h"

namespace recorder {

struct sent {
    std::string class_name;
    std::string name;
    Vexo::Values values;
};

/// An outbox that keeps every message and, before each, the log lines
/// written since the previous one.
class recording_outbox : public Outbox::outbox {
public:
    explicit recording_outbox(std::ostringstream& log) : log_(log) {}

    void send(std::string_view class_name, std::string_view name, const Vexo::Values& values) override {
        take_log();
        messages.push_back({std::string(class_name), std::string(name), values});
        journal_.push_back("send " + std::string(class_name) + " " + std::string(name));
    }

    /// Everything so far, log lines included.
    const std::vector<std::string>& journal() {
        take_log();
        return journal_;
    }

    std::vector<sent> messages;

private:
    void take_log() {
        std::string text = log_.str().substr(consumed_);
        consumed_ += text.size();
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            // "HH:MM:SS.mmm [env] TEXT"
            const std::string tag = " [env] ";
            auto at = line.find(tag);
            journal_.push_back("log " + (at == std::string::npos ? line : line.substr(at + tag.size())));
        }
    }

    std::ostringstream& log_;
    std::size_t consumed_ = 0;
    std::vector<std::string> journal_;
};

/// The blocks of every aircraft of the tests: init 0, kill 1, takeoff 2,
/// land 3, drop 4, eight 5, scan 6, nop 7, and for aircraft "2" a takeoff
/// block numbered 3 (with land moved to 9).
inline Registry::aircraft_entry entry_with_blocks(const std::string& id) {
    Registry::aircraft_entry e;
    e.init_block = 0;
    e.kill_block = 1;
    e.takeoff_block = id == "2" ? 3 : 2;
    e.land_block = id == "2" ? 9 : 3;
    e.drop_block = 4;
    e.eight_block = 5;
    e.scan_block = 6;
    e.nop_block = 7;
    return e;
}

/// A context over the registered aircraft "1", "2", "3" and "5".
struct bench {
    bench() {
        for (const char* id : {"1", "2", "3", "5"})
            table.insert(id, entry_with_blocks(id));
    }
    std::ostringstream log;
    recording_outbox outbox{log};
    Registry::aircraft_table table;
    Tasks::context context{table, outbox, log};
};

}  // namespace recorder
