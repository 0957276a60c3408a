// lib/serial's packet parser with the message layer's framing, over a buffer
// of back-to-back valid packets: the framing alone (payloads handed to a
// counter), and with every payload read by values_of_payload.
//
// Figures (before the tables): the parser (its consumer a lambda, as a
// caller that knows its consumer writes it) against reference_parse below,
// a minimal parser of the same framing with the same two tricks as the
// framing's (the front byte looked at before the start byte is searched;
// the sums a block at a time), on the same buffers of 8, 32 and 251-byte
// payloads, interleaved:
//
//     binary_bench [--cpus=A] [--rounds=N] [--figures-only] [benchmark options]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "Figures.h"

#include "message/Binary.h"
#include "message/Dictionary.h"
#include "message/Framing.h"
#include "serial/Serial.h"
#include "xml/XmlNode.h"

namespace {

constexpr std::size_t buffer_bytes = 1 << 20;  // about 1 MiB of packets

const Vexo::Transport framing;

/// Packets of `payload_size` bytes each; the payloads hold every byte
/// value, start bytes included.
std::string packets_of(std::size_t payload_size) {
    std::string bytes;
    std::string payload(payload_size, '\0');
    for (std::size_t i = 0; bytes.size() < buffer_bytes; ++i) {
        for (std::size_t j = 0; j < payload_size; ++j)
            payload[j] = static_cast<char>(i * 31 + j * 7);
        bytes += framing.packet(payload);
    }
    return bytes;
}

void parse_packets(benchmark::State& state) {
    const std::string bytes = packets_of(static_cast<std::size_t>(state.range(0)));
    Serial::Transport transport(framing);
    std::size_t delivered = 0;
    const Serial::payload_user use = [&](std::string_view p) { delivered += p.size(); };
    for (auto _ : state) {
        benchmark::DoNotOptimize(transport.parse(use, bytes));
        benchmark::DoNotOptimize(delivered);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["errors"] = static_cast<double>(transport.error_count());
    state.counters["packets/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(bytes.size()) /
                               static_cast<double>(state.range(0) + Vexo::packet_overhead),
                           benchmark::Counter::kIsRate);
}

/// The two sums of the framing over n bytes, a block of 8 at a time: a
/// block x0..x7 adds sum(x) to A and 8 A + sum((8 - k) x_k) to B, without a
/// chain from byte to byte (the bytes in 16-bit lanes, even and odd apart,
/// their weighted sums gathered into the top lane by one product each);
/// the bytes after the last block one by one.
inline void reference_sums(const unsigned char* p, std::size_t n, std::uint32_t& a, std::uint32_t& b) {
    constexpr std::uint64_t lanes = 0x00ff00ff00ff00ff;
    for (; n >= 8; n -= 8, p += 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        const std::uint64_t even = word & lanes, odd = (word >> 8) & lanes;
        b += 8 * a + static_cast<std::uint32_t>((even * 0x0008000600040002) >> 48) +
             static_cast<std::uint32_t>((odd * 0x0007000500030001) >> 48);
        a += static_cast<std::uint32_t>(((even + odd) * 0x0001000100010001) >> 48);
    }
    for (; n > 0; --n, ++p) {
        a += *p;
        b += a;
    }
}

/// The least a parser of this framing does: find the start byte (looking
/// at the front byte first, where the next packet usually is, before
/// searching), take the length, check the two sums (a block at a time),
/// hand over a view of the payload. No counters, no traces, no errors; the
/// consumer is inlined.
template <class Use>
std::size_t reference_parse(std::string_view bytes, Use&& use) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        if (p[i] != Vexo::stx) {
            const void* found = std::memchr(p + i, Vexo::stx, n - i);
            if (found == nullptr)
                return n;
            i = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - p);
        }
        if (n - i < 2)
            return i;
        const std::size_t length = std::max<std::size_t>(p[i + 1], Vexo::packet_overhead);
        if (length > n - i)
            return i;
        std::uint32_t a = 0, b = 0;
        reference_sums(p + i + 1, length - 3, a, b);
        if (static_cast<unsigned char>(a) == p[i + length - 2] && static_cast<unsigned char>(b) == p[i + length - 1] &&
            p[i + 1] == length)
            use(bytes.substr(i + 2, length - Vexo::packet_overhead));
        i += length;
    }
    return n;
}

/// parse / reference_parse in MB/s of packet bytes, for one payload size.
void parse_figure(std::size_t payload_size, int rounds) {
    const std::string bytes = packets_of(payload_size);
    Serial::Transport transport(framing);
    std::size_t ours = 0, theirs = 0;
    auto run_ours = [&] {
        benchmark::DoNotOptimize(transport.parse([&](std::string_view p) { ours += p.size(); }, bytes));
    };
    auto run_reference = [&] {
        benchmark::DoNotOptimize(reference_parse(bytes, [&](std::string_view p) { theirs += p.size(); }));
    };
    run_ours();
    run_reference();
    if (ours != theirs || transport.error_count() != 0)
        std::fprintf(stderr, "binary_bench: the parsers disagree (%zu / %zu bytes, %lld errors)\n", ours, theirs,
                     static_cast<long long>(transport.error_count()));
    const long repetitions = bench_figures::repetitions_for(0.05, run_reference);
    auto rate_of = [&](auto& run) {
        return [&, repetitions] {
            const double s = bench_figures::seconds_of([&] {
                for (long k = 0; k < repetitions; ++k)
                    run();
            });
            return static_cast<double>(bytes.size()) * static_cast<double>(repetitions) / s / 1e6;
        };
    };
    const auto rates = bench_figures::interleaved(rounds, {rate_of(run_ours), rate_of(run_reference)});
    bench_figures::print_figure("packet_parse_" + std::to_string(payload_size) + "B_vs_reference",
                                bench_figures::median(rates[0]), bench_figures::median(rates[1]), "MB/s");
}

/// Packets of the fixture's messages: SAMPLE (7 bytes of fields) and MIXED
/// (an aircraft id, a number, 10 waypoints, an altitude), alternating.
void parse_and_read_values(benchmark::State& state) {
    const Vexo::class_tables tables = Vexo::load_class(xml::read_file(BINARY_DICTIONARY), "binary");
    Vexo::Array wps;
    for (long i = 0; i < 10; ++i)
        wps.items.emplace_back(Vexo::Int{i * 100 - 300});
    const std::string sample = framing.packet(Vexo::payload_of_values(
        tables, 7, 3, {{"small", Vexo::Int{200}}, {"delta", Vexo::Int{-2}}, {"ratio", Vexo::Float{1.5}}}));
    const std::string mixed = framing.packet(Vexo::payload_of_values(
        tables, 8, 3, {{"ac_id", Vexo::String{"12"}}, {"n", Vexo::Int{7}}, {"wps", wps}, {"alt", Vexo::Float{50}}}));
    std::string bytes;
    std::int64_t packets = 0;
    while (bytes.size() < buffer_bytes) {
        bytes += sample;
        bytes += mixed;
        packets += 2;
    }

    Serial::Transport transport(framing);
    std::size_t fields = 0;
    const Serial::payload_user use = [&](std::string_view p) {
        fields += std::get<2>(Vexo::values_of_payload(tables, p)).size();
    };
    for (auto _ : state) {
        benchmark::DoNotOptimize(transport.parse(use, bytes));
        benchmark::DoNotOptimize(fields);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["packets/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * packets), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(parse_packets)->Arg(8)->Arg(32)->Arg(64)->Arg(251)->Unit(benchmark::kMillisecond);
BENCHMARK(parse_and_read_values)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    const auto options = bench_figures::options::read(argc, argv);
    bench_figures::pin(options.own_cpu);
    for (const std::size_t size : {8, 32, 251})
        parse_figure(size, options.rounds);
    if (options.figures_only)
        return 0;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
