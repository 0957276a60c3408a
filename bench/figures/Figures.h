#pragma once
/// What every benchmark with an anchor shares: pinning to given cores,
/// interleaved rounds, medians, and the one line each figure is printed as:
///
///     figure: <name> = <ratio> (<measured> / <anchor>)
///
/// The machine is shared and its speed swings during the day, so a figure
/// is never an absolute number alone: the measured case and its anchor run
/// in the same process, turn about (ABAB..., the order swapped every other
/// round), and the ratio is of their medians. bench/run collects these
/// lines from every benchmark into one table.
///
/// Command-line options read (and removed) by `options::read`:
///     --cpus=A[,B]   pin this process to CPU A (and peers it starts to B)
///     --rounds=N     rounds of the interleaved measures (at least 5; 7 by default)
///     --figures-only print the figures and skip the Google Benchmark tables

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace bench_figures {

using Clock = std::chrono::steady_clock;

/// The fewest rounds a figure is the median of.
inline constexpr int least_rounds = 5;

struct options {
    int own_cpu = -1;   ///< -1: not pinned
    int peer_cpu = -1;  ///< -1: not pinned
    int rounds = 7;
    bool figures_only = false;

    /// Reads the options above out of argv (shifting the others down);
    /// argc is updated.
    static options read(int& argc, char** argv) {
        options o;
        int kept = 1;
        for (int i = 1; i < argc; ++i) {
            int a = -1, b = -1, n = 0;
            if (std::sscanf(argv[i], "--cpus=%d,%d", &a, &b) >= 1 && std::strncmp(argv[i], "--cpus=", 7) == 0) {
                o.own_cpu = a;
                o.peer_cpu = b;
            } else if (std::sscanf(argv[i], "--rounds=%d", &n) == 1) {
                o.rounds = std::max(n, least_rounds);
            } else if (std::strcmp(argv[i], "--figures-only") == 0) {
                o.figures_only = true;
            } else {
                argv[kept++] = argv[i];
            }
        }
        argc = kept;
        argv[argc] = nullptr;
        return o;
    }
};

/// Pins the calling process (thread) to one CPU; -1 leaves it free.
inline void pin(int cpu) {
    if (cpu < 0)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0)
        std::fprintf(stderr, "bench: cannot pin to CPU %d\n", cpu);
}

inline double median(std::vector<double> v) {
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t middle = v.size() / 2;
    return v.size() % 2 == 1 ? v[middle] : (v[middle - 1] + v[middle]) / 2.0;
}

/// Runs each measure once per round, in turn (the order reversed every
/// other round, so that neither side always runs first); each measure
/// returns its rate. Returns the rates of each measure, round by round.
inline std::vector<std::vector<double>> interleaved(int rounds, const std::vector<std::function<double()>>& measures) {
    std::vector<std::vector<double>> rates(measures.size());
    for (int round = 0; round < rounds; ++round)
        for (std::size_t k = 0; k < measures.size(); ++k) {
            const std::size_t which = round % 2 == 0 ? k : measures.size() - 1 - k;
            rates[which].push_back(measures[which]());
        }
    return rates;
}

/// a() and b(), `n` times each, in turn, the order swapped every other
/// time (a b, b a, a b, ...): for measures far shorter than the machine's
/// swings, each side's total takes the same share of them.
template <class A, class B>
void in_turn(long n, A&& a, B&& b) {
    for (long i = 0; i < n; ++i) {
        if (i % 2 == 0) {
            a();
            b();
        } else {
            b();
            a();
        }
    }
}

/// Seconds that `work` takes.
template <class Work>
double seconds_of(Work&& work) {
    const auto begin = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - begin).count();
}

/// How many calls of `work` take about `target` seconds (at least 1).
template <class Work>
long repetitions_for(double target, Work&& work) {
    long n = 1;
    for (;;) {
        const double s = seconds_of([&] {
            for (long i = 0; i < n; ++i)
                work();
        });
        if (s >= target / 4 || n > (1L << 40))
            return std::max(1L, static_cast<long>(static_cast<double>(n) * target / std::max(s, 1e-9)));
        n *= 4;
    }
}

/// Prints "figure: NAME = RATIO (MEASURED UNIT / ANCHOR UNIT)".
inline void print_figure(const std::string& name, double measured, double anchor, const std::string& unit) {
    const double ratio = anchor > 0 ? measured / anchor : 0.0;
    std::printf("figure: %s = %.3f (%.4g %s / %.4g %s)\n", name.c_str(), ratio, measured, unit.c_str(), anchor,
                unit.c_str());
    std::fflush(stdout);
}

}  // namespace bench_figures
