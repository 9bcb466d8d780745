// Microbenchmarks of the frame helpers on the largest request: a 128-byte
// payload whose every byte needs an escape, the worst case for the framing.
#include <benchmark/benchmark.h>

#include <array>

#include "frame.hpp"

namespace {
constexpr size_t payloadLength = 128;

// END and ESC in turn, so the payload doubles in size on the wire.
std::array<unsigned char, payloadLength> worstPayload() {
    std::array<unsigned char, payloadLength> payload{};
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = i % 2 == 0 ? Slip::END : Slip::ESC;
    return payload;
}

void BM_crc8(benchmark::State& state) {
    const auto payload = worstPayload();
    for (auto _ : state)
        benchmark::DoNotOptimize(crc8(payload.data(), payload.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_crc8);

void BM_encodeFrame(benchmark::State& state) {
    const auto payload = worstPayload();
    std::array<unsigned char, maxFrameLength(payloadLength)> frame{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(encodeFrame(payload.data(), payload.size(), frame.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_encodeFrame);

void BM_decodeFrame(benchmark::State& state) {
    const auto payload = worstPayload();
    std::array<unsigned char, maxFrameLength(payloadLength)> frame{};
    const size_t frameLength = encodeFrame(payload.data(), payload.size(), frame.data());
    std::array<unsigned char, maxFrameLength(payloadLength)> decoded{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(decodeFrame(frame.data(), frameLength, decoded.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frameLength));
}
BENCHMARK(BM_decodeFrame);
}  // namespace

BENCHMARK_MAIN();
