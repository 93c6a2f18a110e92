// bench/inked_span_bench.cpp - ScanLine, and line intake's scan with each
// kernel set, over lines of about 5000 bytes
//
// Lines of 4-bit pixels (pixelShift 1), 10000 pixels in 5000 bytes, with a
// left and right skip of 3 pixels so both edge bytes are partial:
//   blank         all zero: the byte scan alone, no pixel test
//   solid         all 0xFF: ink found at once at both ends
//   sparse_edges  zero but for ink next to both ends: the scans stop early
//   middle_ink    zero but for one byte in the middle: both scans walk
//                 2500 bytes
//   outside_ink   ink only in the skipped pixels of both edge bytes: the
//                 byte scan finds them, the pixel test walks the zero middle
//   random        random bytes
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "raster/inked_span.h"
#include "stream/line_kernels.h"

namespace {

constexpr std::int32_t kBytes = 5000;
constexpr std::int16_t kPixelShift = 1;
constexpr std::int16_t kSkip = 3;

enum class Kind { kBlank, kSolid, kSparseEdges, kMiddleInk, kOutsideInk, kRandom };

std::vector<std::uint8_t> MakeLine(Kind kind) {
    std::vector<std::uint8_t> line(kBytes, 0);
    switch (kind) {
    case Kind::kBlank: break;
    case Kind::kSolid: std::fill(line.begin(), line.end(), 0xFF); break;
    case Kind::kSparseEdges: line[4] = 0x10; line[kBytes - 5] = 0x01; break;
    case Kind::kMiddleInk: line[kBytes / 2] = 0x40; break;
    case Kind::kOutsideInk: line[1] = 0xF0; line[kBytes - 2] = 0x0F; break;
    case Kind::kRandom: {
        std::mt19937 rng(7);
        for (auto& b : line) b = static_cast<std::uint8_t>(rng());
        break;
    }
    }
    return line;
}

// The plane line the scanners take: the bytes, with kSkip pixels skipped at
// both ends.
PlaneLine ViewOf(const std::vector<std::uint8_t>& bytes) {
    PlaneLine line{};
    line.data = bytes.data();
    line.width = static_cast<std::int16_t>(kBytes << kPixelShift);
    line.leftSkip = kSkip;
    line.rightSkip = kSkip;
    return line;
}

void BM_ScanLine(benchmark::State& state, Kind kind) {
    const std::vector<std::uint8_t> bytes = MakeLine(kind);
    const PlaneLine line = ViewOf(bytes);
    for (auto _ : state) {
        std::int32_t first = 0, last = 0;
        benchmark::DoNotOptimize(line.data);
        const std::int16_t blank = om::ScanLine(line, kPixelShift, &first, &last);
        benchmark::DoNotOptimize(blank);
        benchmark::DoNotOptimize(first);
        benchmark::DoNotOptimize(last);
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}

// Line intake's one scan of the host's bytes, with each kernel set.
void BM_ScanForIntake(benchmark::State& state, Kind kind, om::SimdPath path) {
    const std::vector<std::uint8_t> bytes = MakeLine(kind);
    const om::LineKernels& kernels = om::KernelsFor(path);
    if (kernels.path != path) {
        state.SkipWithError("this processor lacks the path");
        return;
    }
    const PlaneLine line = ViewOf(bytes);
    for (auto _ : state) {
        om::IntakeScan scan;
        benchmark::DoNotOptimize(line.data);
        om::ScanForIntake(line, kPixelShift, kernels, &scan);
        benchmark::DoNotOptimize(scan);
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}

#define OM_SCAN_BENCH(fn, name, ...)                                          \
    BENCHMARK_CAPTURE(fn, name##blank, Kind::kBlank __VA_ARGS__);             \
    BENCHMARK_CAPTURE(fn, name##solid, Kind::kSolid __VA_ARGS__);             \
    BENCHMARK_CAPTURE(fn, name##sparse_edges, Kind::kSparseEdges __VA_ARGS__); \
    BENCHMARK_CAPTURE(fn, name##middle_ink, Kind::kMiddleInk __VA_ARGS__);    \
    BENCHMARK_CAPTURE(fn, name##outside_ink, Kind::kOutsideInk __VA_ARGS__);  \
    BENCHMARK_CAPTURE(fn, name##random, Kind::kRandom __VA_ARGS__)

OM_SCAN_BENCH(BM_ScanLine, , );
OM_SCAN_BENCH(BM_ScanForIntake, scalar_, , om::SimdPath::kScalar);
OM_SCAN_BENCH(BM_ScanForIntake, sse2_, , om::SimdPath::kSse2);
OM_SCAN_BENCH(BM_ScanForIntake, avx2_, , om::SimdPath::kAvx2);
OM_SCAN_BENCH(BM_ScanForIntake, avx512_, , om::SimdPath::kAvx512);

}  // namespace

BENCHMARK_MAIN();
