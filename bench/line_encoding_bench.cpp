// bench/line_encoding_bench.cpp - PackRun and AppendLineRecord on lines of 5000 bytes
//
//   blank_ish    zero but for one inked byte every 500: long zero repeats
//   solid        all 0xFF: 128-byte repeats only
//   alternating  12 34 12 34 ...: one full literal per 128 bytes
//   random       uniform random bytes: literals, with the odd run of 2
//   photo        4-bit pixel pairs of a slow gradient with noise: short runs
//                mixed with single bytes
// PackRun packs the whole line with each kernel set (scalar, SSE2, AVX2,
// AVX-512);
// AppendLineRecord (scalar) appends the record of the
// line's span (from the first inked byte) to a raster block that is reset
// after each record.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "stream/line_encoding.h"
#include "stream/line_kernels.h"

namespace {

constexpr std::size_t kBytes = 5000;

enum class Kind { kBlankIsh, kSolid, kAlternating, kRandom, kPhoto };

std::vector<std::uint8_t> MakeLine(Kind kind) {
    std::vector<std::uint8_t> line(kBytes);
    std::mt19937 rng(7);
    for (std::size_t i = 0; i < kBytes; ++i) {
        switch (kind) {
            case Kind::kBlankIsh: line[i] = (i % 500 == 250) ? 0x30 : 0x00; break;
            case Kind::kSolid: line[i] = 0xFF; break;
            case Kind::kAlternating: line[i] = (i % 2 == 0) ? 0x12 : 0x34; break;
            case Kind::kRandom: line[i] = static_cast<std::uint8_t>(rng()); break;
            case Kind::kPhoto: {
                // Two pixels per byte: the gradient level, now and then one off.
                const auto level = static_cast<unsigned>((i / 60) % 16);
                const unsigned noise = (rng() % 4 == 0) ? 1u : 0u;
                const unsigned hi = (level + noise) & 0xF;
                const unsigned lo = (level + ((rng() % 4 == 0) ? 1u : 0u)) & 0xF;
                line[i] = static_cast<std::uint8_t>(hi << 4 | lo);
                break;
            }
        }
    }
    return line;
}

void BM_PackRun(benchmark::State& state, Kind kind, om::SimdPath path) {
    const std::vector<std::uint8_t> line = MakeLine(kind);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(om::RecordBound(kBytes)));
    const om::LineKernels& kernels = om::KernelsFor(path);
    if (kernels.path != path) {
        state.SkipWithError("this processor lacks the path");
        return;
    }
    std::size_t packed = 0;
    for (auto _ : state) {
        packed = kernels.packRun(out.data(), line.data(), static_cast<std::uint16_t>(line.size()), 0);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kBytes));
    state.counters["packed"] = static_cast<double>(packed);
}

void BM_AppendLineRecord(benchmark::State& state, Kind kind) {
    const std::vector<std::uint8_t> line = MakeLine(kind);
    std::vector<std::uint8_t> block(static_cast<std::size_t>(om::kRasterHeaderSize + om::RecordBound(kBytes)));
    om::BufferNode node;
    node.base = block.data();
    node.capacity = static_cast<std::int32_t>(block.size());
    om::WriteRasterHeader(&node);

    om::LineState span{};
    span.blank = 0;
    span.lastByte = static_cast<std::int32_t>(kBytes) - 1;
    while (line[static_cast<std::size_t>(span.firstByte)] == 0) ++span.firstByte;

    for (auto _ : state) {
        om::ResetRasterBlock(&node);
        om::AppendLineRecord(span, &node, line.data());
        benchmark::DoNotOptimize(node.cur);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kBytes));
    state.counters["record"] = static_cast<double>(om::RasterBlockLength(&node));
}

#define OM_LINE_BENCH(fn, name, ...)                                         \
    BENCHMARK_CAPTURE(fn, name##blank_ish, Kind::kBlankIsh __VA_ARGS__);     \
    BENCHMARK_CAPTURE(fn, name##solid, Kind::kSolid __VA_ARGS__);            \
    BENCHMARK_CAPTURE(fn, name##alternating, Kind::kAlternating __VA_ARGS__); \
    BENCHMARK_CAPTURE(fn, name##random, Kind::kRandom __VA_ARGS__);          \
    BENCHMARK_CAPTURE(fn, name##photo, Kind::kPhoto __VA_ARGS__)

OM_LINE_BENCH(BM_PackRun, scalar_, , om::SimdPath::kScalar);
OM_LINE_BENCH(BM_PackRun, sse2_, , om::SimdPath::kSse2);
OM_LINE_BENCH(BM_PackRun, avx2_, , om::SimdPath::kAvx2);
OM_LINE_BENCH(BM_PackRun, avx512_, , om::SimdPath::kAvx512);
OM_LINE_BENCH(BM_AppendLineRecord, , );

}  // namespace

BENCHMARK_MAIN();
