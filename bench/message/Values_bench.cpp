// Reading and writing message lines with the shipped dictionary, and the
// heap allocations each costs (counted by the operator new below).
//
// Figures (before the tables): a NAV_STATUS line read into values by
// values_of_string against one_pass_read below, a reader that knows the
// message's layout and reads each field with std::from_chars straight over
// the line (no words collected first, no allocation; timed at the fastest
// of four placements of its loop, see ONE_PASS_LOOP_AT), and the same with a
// values list kept from line to line (values_of_string_into, how a
// message_bind binding reads its lines), interleaved; beside them, for
// information, values_of_string against plain_read (the words cut into a
// fixed array first, then read):
//
//     message_values_bench [--cpus=A] [--rounds=N] [--figures-only] [benchmark options]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string_view>

#include "Figures.h"

#include "message/Dictionary.h"
#include "message/Values.h"
#include "xml/XmlNode.h"

namespace {
// Counted per thread, without a locked instruction: the count must not cost
// the measures that allocate more than the library's operator new does
// (the benchmarks run on one thread).
thread_local long allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
    ++allocations;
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
    state.counters["allocs/msg"] =
        benchmark::Counter(static_cast<double>(allocations - before) / static_cast<double>(state.iterations()));
}

void BM_values_of_string_NAV_STATUS(benchmark::State& state) {
    const Vexo::class_tables& tables = ground();
    const std::string_view line = "NAV_STATUS 12 4 2 130 17 253.4";
    const long before = allocations;
    for (auto _ : state) {
        auto result = Vexo::values_of_string(tables, line);
        benchmark::DoNotOptimize(result);
    }
    report_allocations(state, before);
}
BENCHMARK(BM_values_of_string_NAV_STATUS);

/// The same line into a list kept from line to line: what a message_bind
/// binding does per line (it has looked the message up once).
void BM_read_fields_into_kept_NAV_STATUS(benchmark::State& state) {
    const Vexo::message_record& message = Vexo::message_of_name(ground(), "NAV_STATUS").second;
    const std::string_view line = "NAV_STATUS 12 4 2 130 17 253.4";
    Vexo::Values kept;
    const long before = allocations;
    for (auto _ : state) {
        Vexo::detail::read_fields_into(message, line.substr(message.name.size()), line, kept);
        benchmark::DoNotOptimize(kept);
    }
    report_allocations(state, before);
}
BENCHMARK(BM_read_fields_into_kept_NAV_STATUS);

/// Only making and freeing a values list of NAV_STATUS's names, nothing
/// read: the least values_of_string costs above the reading itself.
void BM_values_list_of_NAV_STATUS_names(benchmark::State& state) {
    const Vexo::message_record& message = Vexo::message_of_name(ground(), "NAV_STATUS").second;
    const long before = allocations;
    for (auto _ : state) {
        Vexo::Values values;
        values.reserve(message.fields.size());
        for (const auto& field : message.fields)
            values.emplace_back(std::piecewise_construct, std::forward_as_tuple(field.first), std::forward_as_tuple());
        benchmark::DoNotOptimize(values);
    }
    report_allocations(state, before);
}
BENCHMARK(BM_values_list_of_NAV_STATUS_names);

void BM_string_of_message_MOVE_WAYPOINT(benchmark::State& state) {
    const Vexo::message_record& message = Vexo::message_of_name(ground(), "MOVE_WAYPOINT").second;
    const Vexo::Values values = {{"ac_id", Vexo::String{"12"}},
                                 {"wp_id", Vexo::Int{1}},
                                 {"alt", Vexo::Float{80.0}},
                                 {"lat", Vexo::Float{43.462400123}},
                                 {"long", Vexo::Float{1.272700456}}};
    const long before = allocations;
    for (auto _ : state) {
        std::string text = Vexo::string_of_message(message, values);
        benchmark::DoNotOptimize(text);
    }
    report_allocations(state, before);
}
BENCHMARK(BM_string_of_message_MOVE_WAYPOINT);

/// NAV_STATUS read by hand: the least a reader of that line does.
struct plain_nav_status {
    std::string_view ac_id;
    long cur_block = 0;
    long cur_stage = 0;
    std::int32_t block_time = 0;
    std::int32_t stage_time = 0;
    double dist_to_wp = 0.0;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

template <class Number>
bool number_of(std::string_view word, Number& n) {
    const auto [end, failure] = std::from_chars(word.data(), word.data() + word.size(), n);
    return failure == std::errc() && end == word.data() + word.size();
}

/// Cuts the line at runs of blanks in place and reads the six fields.
bool plain_read(std::string_view line, plain_nav_status& out) {
    constexpr std::size_t words_wanted = 7;
    std::string_view words[words_wanted + 1];
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < line.size() && count <= words_wanted) {
        while (i < line.size() && is_blank(line[i]))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && !is_blank(line[i]))
            ++i;
        if (i > start)
            words[count++] = line.substr(start, i - start);
    }
    if (count != words_wanted || words[0] != "NAV_STATUS")
        return false;
    out.ac_id = words[1];
    return number_of(words[2], out.cur_block) && number_of(words[3], out.cur_stage) &&
           number_of(words[4], out.block_time) && number_of(words[5], out.stage_time) &&
           number_of(words[6], out.dist_to_wp);
}

/// The one-pass reader: std::from_chars straight over the line, each
/// field read where the blanks before it end, no words collected first.
[[gnu::always_inline]] inline bool one_pass_read(std::string_view line, plain_nav_status& out) {
    const char* p = line.data();
    const char* const end = p + line.size();
    auto skip_blanks = [&] {
        while (p != end && is_blank(*p))
            ++p;
    };
    auto word = [&] {
        skip_blanks();
        const char* const start = p;
        while (p != end && !is_blank(*p))
            ++p;
        return std::string_view(start, static_cast<std::size_t>(p - start));
    };
    auto number = [&](auto& n) {
        skip_blanks();
        const auto [stop, failure] = std::from_chars(p, end, n);
        if (failure != std::errc() || stop == p || (stop != end && !is_blank(*stop)))
            return false;
        p = stop;
        return true;
    };
    if (word() != "NAV_STATUS")
        return false;
    out.ac_id = word();
    if (out.ac_id.empty())
        return false;
    if (!(number(out.cur_block) && number(out.cur_stage) && number(out.block_time) && number(out.stage_time) &&
          number(out.dist_to_wp)))
        return false;
    skip_blanks();
    return p == end;
}

/// Nanoseconds per line of `read` over the lines, `repetitions` times.
template <class Read>
double nanoseconds_per_line(const std::vector<std::string>& lines, long repetitions, Read&& read) {
    const double s = bench_figures::seconds_of([&] {
        for (long k = 0; k < repetitions; ++k)
            for (const std::string& line : lines)
                read(line);
    });
    return s * 1e9 / (static_cast<double>(repetitions) * static_cast<double>(lines.size()));
}

// Where the linker puts a short hot loop moves its speed here by up to a
// sixth (a change anywhere in the library moves the bench's own code), and
// the anchor must not be fast or slow by chance. So the one-pass reader's
// loop is compiled four times, its entry 0, 16, 32 and 48 bytes past a
// 64-byte boundary (the padding lies before the entry, never run), and the
// anchor of a round is the fastest of the four. Our readers start on
// 64-byte boundaries in the library.
#define ONE_PASS_LOOP_AT(OFFSET)                                                                        \
    [[gnu::noinline, gnu::aligned(64),                                                                  \
      gnu::patchable_function_entry(                                                                    \
          OFFSET, OFFSET)]] double one_pass_nanoseconds_##OFFSET(const std::vector<std::string>& lines, \
                                                                 long repetitions) {                    \
        const double s = bench_figures::seconds_of([&]() __attribute__((always_inline)) {               \
            for (long k = 0; k < repetitions; ++k)                                                      \
                for (const std::string& line : lines) {                                                 \
                    plain_nav_status read;                                                              \
                    const bool good = one_pass_read(line, read);                                        \
                    benchmark::DoNotOptimize(good);                                                     \
                    benchmark::DoNotOptimize(read);                                                     \
                }                                                                                       \
        });                                                                                             \
        return s * 1e9 / (static_cast<double>(repetitions) * static_cast<double>(lines.size()));        \
    }
ONE_PASS_LOOP_AT(0)
ONE_PASS_LOOP_AT(16)
ONE_PASS_LOOP_AT(32)
ONE_PASS_LOOP_AT(48)
#undef ONE_PASS_LOOP_AT

/// Nanoseconds per line of the one-pass reader at its fastest placement.
double one_pass_nanoseconds(const std::vector<std::string>& lines, long repetitions) {
    return std::min({one_pass_nanoseconds_0(lines, repetitions), one_pass_nanoseconds_16(lines, repetitions),
                     one_pass_nanoseconds_32(lines, repetitions), one_pass_nanoseconds_48(lines, repetitions)});
}

void nav_status_figure(int rounds) {
    const Vexo::class_tables& tables = ground();
    const std::vector<std::string> lines = {"NAV_STATUS 12 4 2 130 17 253.4", "NAV_STATUS 3 17 0 1203 4 12.5",
                                            "NAV_STATUS 1 0 1 7 1 0.0", "NAV_STATUS 205 9 3 65000 250 1843.7"};
    auto ours = [&](std::string_view line) {
        auto result = Vexo::values_of_string(tables, line);
        benchmark::DoNotOptimize(result);
    };
    Vexo::Values kept;
    auto ours_kept = [&](std::string_view line) {
        const long id = Vexo::detail::values_of_string_into(tables, line, kept);
        benchmark::DoNotOptimize(id);
        benchmark::DoNotOptimize(kept);
    };
    auto bare = [&](std::string_view line) {
        plain_nav_status read;
        const bool good = plain_read(line, read);
        benchmark::DoNotOptimize(good);
        benchmark::DoNotOptimize(read);
    };
    const long repetitions = bench_figures::repetitions_for(0.05, [&] {
        for (const std::string& line : lines)
            ours(line);
    });
    const auto times =
        bench_figures::interleaved(rounds, {[&] { return nanoseconds_per_line(lines, repetitions, ours); },
                                            [&] { return one_pass_nanoseconds(lines, repetitions); },
                                            [&] { return nanoseconds_per_line(lines, repetitions, bare); },
                                            [&] { return nanoseconds_per_line(lines, repetitions, ours_kept); }});
    bench_figures::print_figure("nav_status_line_vs_one_pass_reader", bench_figures::median(times[0]),
                                bench_figures::median(times[1]), "ns");
    // A list kept from line to line, as a message_bind binding reads its
    // lines: the reading alone, without making and freeing the list.
    bench_figures::print_figure("nav_status_line_kept_list_vs_one_pass_reader", bench_figures::median(times[3]),
                                bench_figures::median(times[1]), "ns");
    // The same against a reader that cuts the words into a fixed array
    // first, then reads them.
    bench_figures::print_figure("nav_status_line_vs_fixed_array_tokeniser", bench_figures::median(times[0]),
                                bench_figures::median(times[2]), "ns");
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = bench_figures::options::read(argc, argv);
    bench_figures::pin(options.own_cpu);
    nav_status_figure(options.rounds);
    if (options.figures_only)
        return 0;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
