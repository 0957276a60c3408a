// lib/serial's packet parser with the message layer's framing, over a buffer
// of back-to-back valid packets: the framing alone (payloads handed to a
// counter), and with every payload read by values_of_payload.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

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
    const Serial::payload_user use = [&](const std::string& p) { delivered += p.size(); };
    for (auto _ : state) {
        benchmark::DoNotOptimize(transport.parse(use, bytes));
        benchmark::DoNotOptimize(delivered);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["errors"] = static_cast<double>(transport.error_count());
    state.counters["packets/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(bytes.size()) /
            static_cast<double>(state.range(0) + Vexo::packet_overhead),
        benchmark::Counter::kIsRate);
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
    const Serial::payload_user use = [&](const std::string& p) {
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
