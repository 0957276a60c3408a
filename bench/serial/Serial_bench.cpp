// Packet parser throughput over a buffer of back-to-back valid packets.
#include "TestFraming.h"
#include "serial/Serial.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr std::size_t buffer_bytes = 1 << 20;  // about 1 MiB of packets

// The size is tested before each packet is added, so the buffer always ends on a whole packet and
// may pass buffer_bytes by less than one. Payload bytes shift by 31 from packet to packet: packet
// 0 starts 0, 1, 2, packet 1 starts 31, 32, 33.
std::string packets_of(std::size_t payload_size) {
    const testing_framing::StxFraming framing;
    std::string bytes;
    std::string payload(payload_size, '\0');
    for (std::size_t i = 0; bytes.size() < buffer_bytes; ++i) {
        for (std::size_t j = 0; j < payload_size; ++j)
            payload[j] = static_cast<char>(i * 31 + j);
        bytes += framing.packet(payload);
    }
    return bytes;
}

void parse_packets(benchmark::State& state) {
    const testing_framing::StxFraming framing;
    const std::string bytes = packets_of(static_cast<std::size_t>(state.range(0)));
    Serial::Transport transport(framing);
    std::size_t delivered = 0;
    const Serial::payload_user use = [&](std::string_view p) { delivered += p.size(); };
    for (auto _ : state) {
        benchmark::DoNotOptimize(transport.parse(use, bytes));
        benchmark::DoNotOptimize(delivered);
    }
    // Counts the whole packets handed to parse, not just the payload bytes summed in delivered.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    // Shown beside the rate because a run that rejected packets would not measure valid parsing.
    state.counters["errors"] = static_cast<double>(transport.error_count());
}

}  // namespace

BENCHMARK(parse_packets)->Arg(8)->Arg(32)->Arg(64)->Arg(251)->Unit(benchmark::kMillisecond);
