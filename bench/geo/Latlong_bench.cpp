// utm_of and of_utm on WGS84 beside GeographicLib's UTMUPS::Forward and
// UTMUPS::Reverse, on the same points. After the runs the ratios of the
// times (ours / GeographicLib's) are printed.

#include "geo/Latlong.h"

#include <benchmark/benchmark.h>

#include <GeographicLib/UTMUPS.hpp>

#include <unistd.h>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace Latlong;

struct point {
    double lat_deg, long_deg;
};

// Latitudes 80 S to 84 N, longitudes all round the globe: the UTM range of
// both libraries.
const std::vector<point>& points() {
    // Built on the first call and kept until exit, so callers may hold the reference and every
    // benchmark walks the same points in the same order.
    static const std::vector<point> list = [] {
        std::vector<point> p;
        // Both steps stop short of the edges: latitudes run from -79.5 to 82.0 (96 values),
        // longitudes from -179.3 to 177.2 (116 values), 11136 points in all.
        for (double lat = -79.5; lat <= 83.5; lat += 1.7)
            for (double lon = -179.3; lon < 180.0; lon += 3.1)
                p.push_back({lat, lon});
        return p;
    }();
    return list;
}

// The same points, in the same order, as our own input type, so that the conversion from degrees
// stays out of the timed loop.
const std::vector<geographic>& ours_geographic() {
    static const std::vector<geographic> list = [] {
        std::vector<geographic> g;
        for (const point& p : points())
            g.push_back(make_geo_deg(p.lat_deg, p.long_deg));
        return g;
    }();
    return list;
}

// Input for the inverse benchmark, made by our own forward conversion. The first call also builds
// the two lists it starts from.
const std::vector<utm>& ours_utm() {
    static const std::vector<utm> list = [] {
        const utm_converter forward = utm_of(geodesic_datum::WGS84);
        std::vector<utm> u;
        for (const geographic& g : ours_geographic())
            u.push_back(forward(g));
        return u;
    }();
    return list;
}

// What Reverse needs to undo one Forward: the zone, the hemisphere (true for north), and the
// easting and northing in metres.
struct theirs_utm_point {
    int zone;
    bool northp;
    double x, y;
};

const std::vector<theirs_utm_point>& theirs_utm() {
    static const std::vector<theirs_utm_point> list = [] {
        std::vector<theirs_utm_point> u;
        for (const point& p : points()) {
            theirs_utm_point t{};
            GeographicLib::UTMUPS::Forward(p.lat_deg, p.long_deg, t.zone, t.northp, t.x, t.y);
            u.push_back(t);
        }
        return u;
    }();
    return list;
}

void set_items(benchmark::State& state) {
    // One iteration is a pass over the whole list, so the item rate reads as conversions per
    // second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * points().size()));
}

void BM_utm_of(benchmark::State& state) {
    // Made before the loop: setting up the converter is not part of the measured time.
    const utm_converter forward = utm_of(geodesic_datum::WGS84);
    const std::vector<geographic>& in = ours_geographic();
    for (auto _ : state)
        for (const geographic& g : in)
            benchmark::DoNotOptimize(forward(g));
    set_items(state);
}

void BM_UTMUPS_Forward(benchmark::State& state) {
    const std::vector<point>& in = points();
    for (auto _ : state) {
        for (const point& p : in) {
            int zone;
            bool northp;
            double x, y;
            GeographicLib::UTMUPS::Forward(p.lat_deg, p.long_deg, zone, northp, x, y);
            benchmark::DoNotOptimize(x);
            benchmark::DoNotOptimize(y);
        }
    }
    set_items(state);
}

void BM_of_utm(benchmark::State& state) {
    const geographic_converter inverse = of_utm(geodesic_datum::WGS84);
    const std::vector<utm>& in = ours_utm();
    for (auto _ : state)
        for (const utm& u : in)
            benchmark::DoNotOptimize(inverse(u));
    set_items(state);
}

void BM_UTMUPS_Reverse(benchmark::State& state) {
    const std::vector<theirs_utm_point>& in = theirs_utm();
    for (auto _ : state) {
        for (const theirs_utm_point& u : in) {
            double lat, lon;
            GeographicLib::UTMUPS::Reverse(u.zone, u.northp, u.x, u.y, lat, lon);
            benchmark::DoNotOptimize(lat);
            benchmark::DoNotOptimize(lon);
        }
    }
    set_items(state);
}

// The function names are also the keys under which main looks up the times; renaming one here
// means renaming it there.
BENCHMARK(BM_utm_of);
BENCHMARK(BM_UTMUPS_Forward);
BENCHMARK(BM_of_utm);
BENCHMARK(BM_UTMUPS_Reverse);

// Keeps the CPU time per iteration of every benchmark (the median when runs
// are repeated) while printing as usual.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // The bare function name, without suffixes such as the repetition count, so the lookup
            // works with or without repetitions.
            const std::string& name = run.run_name.function_name;
            // A plain run counts only while no median is known. Without repetitions its time is
            // the final one; with them the median replaces it.
            if (run.run_type == Run::RT_Iteration && !has_median.count(name))
                cpu_time[name] = run.GetAdjustedCPUTime();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                cpu_time[name] = run.GetAdjustedCPUTime();
                has_median.insert(name);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> cpu_time;
    std::set<std::string> has_median;
};

// Prints nothing when either benchmark did not run, for instance when filtered out. Below 1 ours
// is the faster: 300 against 400 gives 0.750. Both passes cover equally many points, so the ratio
// also holds per conversion.
void print_ratio(const RatioReporter& r, const char* ours, const char* theirs) {
    const auto a = r.cpu_time.find(ours);
    const auto b = r.cpu_time.find(theirs);
    if (a == r.cpu_time.end() || b == r.cpu_time.end())
        return;
    std::printf("ratio %s / %s = %.3f\n", ours, theirs, a->second / b->second);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Build the point lists outside the timed loops.
    ours_utm();
    // Together these two calls fill all four lists.
    theirs_utm();
    RatioReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                 : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Must follow the run, which fills the reporter's times.
    print_ratio(reporter, "BM_utm_of", "BM_UTMUPS_Forward");
    print_ratio(reporter, "BM_of_utm", "BM_UTMUPS_Reverse");
    benchmark::Shutdown();
    return 0;
}
