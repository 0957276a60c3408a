// Cost of the environment's handlers per bus line, without the bus: the
// line read into values with the dictionary's class tables, then the
// handler on a registry of three aircraft, messages dropped.

#include <benchmark/benchmark.h>

#include <ostream>
#include <streambuf>
#include <string>

#include "environment/Tasks.h"
#include "environment/Telemetry.h"
#include "message/Dictionary.h"
#include "xml/XmlNode.h"

namespace {

class null_outbox : public Outbox::outbox {
public:
    // The values are only marked as used, so the optimiser cannot drop the handler's work of
    // building them.
    void send(std::string_view, std::string_view, const Vexo::Values& values) override {
        benchmark::DoNotOptimize(values.data());
    }
};

class null_buffer : public std::streambuf {
protected:
    // With no put area set, single characters arrive here; returning the character reports
    // success. A failure would set the stream's badbit, and later log insertions would then skip
    // their formatting and cost less.
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// The dictionary is read on the first call and each class loaded once. The reference stays valid
// when other classes are added, since a std::map does not move its elements. There is no lock, so
// call it from one thread.
const Vexo::class_tables& tables(const std::string& class_name) {
    static const xml::Node dictionary = xml::read_file(SKORVANE_DICTIONARY);
    static std::map<std::string, Vexo::class_tables> loaded;
    auto found = loaded.find(class_name);
    if (found == loaded.end())
        found = loaded.emplace(class_name, Vexo::load_class(dictionary, class_name)).first;
    return found->second;
}

struct fixture {
    fixture() {
        for (const char* id : {"1", "2", "3"}) {
            Registry::aircraft_entry e;
            e.init_block = 0, e.kill_block = 1, e.takeoff_block = 2, e.land_block = 8;
            e.drop_block = 6, e.eight_block = 5, e.scan_block = 4, e.nop_block = 7;
            table.insert(id, e);
        }
    }
    // Declaration order matters: log is built on buffer, and context from table, outbox and log,
    // so each must come after what it uses.
    null_buffer buffer;
    std::ostream log{&buffer};
    null_outbox outbox;
    Registry::aircraft_table table;
    Tasks::context context{table, outbox, log};
};

void BM_nav_status_line(benchmark::State& state) {
    fixture f;
    const Vexo::class_tables& ground = tables("ground");
    // The second number is the block. Over a cycle of five lines aircraft 1 goes from 0 (init) to
    // 1 (kill) and aircraft 3 from 2 (takeoff) to 4 (scan), so changes of block are part of the
    // mean cost.
    const std::string lines[] = {"NAV_STATUS 1 0 0 12 3 4.5", "NAV_STATUS 2 1 0 12 3 4.5", "NAV_STATUS 3 2 0 7 1 12.5",
                                 "NAV_STATUS 1 1 0 12 3 4.5", "NAV_STATUS 3 4 0 7 1 12.5"};
    std::size_t i = 0;
    for (auto _ : state) {
        auto [id, values] = Vexo::values_of_string(ground, lines[i++ % std::size(lines)]);
        Telemetry::on_nav_status(f.context, "ground", values);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_nav_status_line);

/// The handler alone on reports that fire no transition (the usual report:
/// an aircraft staying in its block), the values read once beforehand.
void BM_nav_status_report_without_event(benchmark::State& state) {
    fixture f;
    const Vexo::class_tables& ground = tables("ground");
    // Blocks 4 and 5 are the scan and eight blocks set in the fixture; each aircraft repeats its
    // own on every pass.
    const Vexo::Values values[] = {Vexo::values_of_string(ground, "NAV_STATUS 1 4 0 12 3 4.5").second,
                                   Vexo::values_of_string(ground, "NAV_STATUS 2 5 0 12 3 4.5").second,
                                   Vexo::values_of_string(ground, "NAV_STATUS 3 5 0 7 1 12.5").second};
    std::size_t i = 0;
    for (auto _ : state)
        Telemetry::on_nav_status(f.context, "ground", values[i++ % std::size(values)]);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_nav_status_report_without_event);

void BM_drop_order_line(benchmark::State& state) {
    fixture f;
    const Vexo::class_tables& plan = tables("PLAN");
    for (auto _ : state) {
        // Parsing stays inside the timed loop, so the figure covers both reading the line and
        // handling it.
        auto [id, values] = Vexo::values_of_string(plan, "DROP 2 100 -50 80");
        Tasks::on_drop(f.context, "planner", values);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_drop_order_line);

}  // namespace

BENCHMARK_MAIN();
