// Reading and writing message lines with the shipped dictionary, and the
// heap allocations each costs (counted by the operator new below).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "message/Dictionary.h"
#include "message/Values.h"
#include "xml/XmlNode.h"

namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
// GCC cannot see that these pair with the operator new above.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

const Vexo::class_tables& ground() {
    static const Vexo::class_tables tables = Vexo::load_class(xml::read_file(SHIPPED_DICTIONARY), "ground");
    return tables;
}

void report_allocations(benchmark::State& state, long before) {
    state.counters["allocs/msg"] = benchmark::Counter(
        static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations()));
}

void BM_values_of_string_NAV_STATUS(benchmark::State& state) {
    const Vexo::class_tables& tables = ground();
    const std::string_view line = "NAV_STATUS 12 4 2 130 17 253.4";
    const long before = allocations.load();
    for (auto _ : state) {
        auto result = Vexo::values_of_string(tables, line);
        benchmark::DoNotOptimize(result);
    }
    report_allocations(state, before);
}
BENCHMARK(BM_values_of_string_NAV_STATUS);

void BM_string_of_message_MOVE_WAYPOINT(benchmark::State& state) {
    const Vexo::message_record& message = Vexo::message_of_name(ground(), "MOVE_WAYPOINT").second;
    const Vexo::Values values = {{"ac_id", Vexo::String{"12"}},
                                 {"wp_id", Vexo::Int{1}},
                                 {"alt", Vexo::Float{80.0}},
                                 {"lat", Vexo::Float{43.462400123}},
                                 {"long", Vexo::Float{1.272700456}}};
    const long before = allocations.load();
    for (auto _ : state) {
        std::string text = Vexo::string_of_message(message, values);
        benchmark::DoNotOptimize(text);
    }
    report_allocations(state, before);
}
BENCHMARK(BM_string_of_message_MOVE_WAYPOINT);

}  // namespace

BENCHMARK_MAIN();
