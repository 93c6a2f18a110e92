// bench/page_bench.cpp - whole pages through the exports
//
// A host loop as a driver runs it: one OutputProduceThree and one
// OutputCompleteThree per line, the segments summed as if sent. Reports the
// packed input bytes taken per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "interface/output_module.h"

namespace {

void PutWord(PrintSettings* s, int offset, std::int16_t v) {
    s->bytes[offset] = static_cast<std::uint8_t>(v & 0xFF);
    s->bytes[offset + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

PrintSettings FourPlanes(std::int16_t lineWidth) {
    PrintSettings s;
    std::memset(&s, 0, sizeof s);
    PutWord(&s, OUTPUT_SETTINGS_MODE_KEY3, 4);  // (4, 0): four planes, modeKey5 15
    PutWord(&s, OUTPUT_SETTINGS_MODE_KEY5, 15);
    PutWord(&s, OUTPUT_SETTINGS_LINE_WIDTH, lineWidth);
    return s;
}

enum class Content { kPhoto, kText, kSparse };

// A plane line of 4-bit pixels for line y of plane p.
void FillLine(std::vector<std::uint8_t>& line, Content content, int y, int p) {
    std::uint32_t seed = static_cast<std::uint32_t>(y * 7919 + p * 104729);
    for (std::size_t x = 0; x < line.size(); ++x) {
        switch (content) {
            case Content::kPhoto: {  // smooth ramps with dither noise
                seed = seed * 1664525u + 1013904223u;
                const std::uint32_t level = static_cast<std::uint32_t>((x / 40 + static_cast<std::size_t>(y) / 30 + p * 3) % 16);
                const std::uint32_t noise = (seed >> 28) & 1u;
                const std::uint32_t v = (level + noise) & 0xF;
                line[x] = static_cast<std::uint8_t>(v << 4 | v);
                break;
            }
            case Content::kText:  // strokes: runs of ink and white
                line[x] = ((x / 6 + static_cast<std::size_t>(y) / 3) % 5 == 0) ? 0xFF : 0x00;
                break;
            case Content::kSparse:  // a mark now and then
                line[x] = (x % 613 == static_cast<std::size_t>(y) % 613) ? 0xF0 : 0x00;
                break;
        }
    }
}

void PrintPage(benchmark::State& state, Content content) {
    const std::int16_t width = 4800;  // 8 inches at 600 dpi
    const int lines = 1200;
    const PrintSettings settings = FourPlanes(width);
    std::vector<std::vector<std::uint8_t>> planes(4, std::vector<std::uint8_t>(width / 2));
    std::vector<std::vector<std::vector<std::uint8_t>>> page(static_cast<std::size_t>(lines), planes);
    for (int y = 0; y < lines; ++y)
        for (int p = 0; p < 4; ++p) FillLine(page[static_cast<std::size_t>(y)][static_cast<std::size_t>(p)], content, y, p);

    std::uint64_t sent = 0;
    for (auto _ : state) {
        JobContext* job = nullptr;
        OutputOpen(&job);
        OutputInitTwo(&job, &settings, OUTPUT_SETTINGS_SIZE);
        OutputInitPart(&job, &settings);
        const SegmentList* list = nullptr;
        for (int y = 0; y < lines; ++y) {
            RasterLine line{};
            line.lineNumber = y;
            for (int p = 0; p < 4; ++p) {
                line.planes[p].data = page[static_cast<std::size_t>(y)][static_cast<std::size_t>(p)].data();
                line.planes[p].width = width;
            }
            OutputProduceThree(&job, &line, &list);
            for (int i = 0; i < list->count; ++i) sent += list->segments[i].length;
            OutputCompleteThree(&job);
        }
        OutputFlushThree(&job, &list);
        OutputCompleteThree(&job);
        OutputClose(&job);
    }
    benchmark::DoNotOptimize(sent);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * lines * 4 * (width / 2));
    state.counters["ratio"] = benchmark::Counter(
        static_cast<double>(sent) / (static_cast<double>(state.iterations()) * lines * 4 * (width / 2)));
}

void BM_PagePhoto(benchmark::State& state) { PrintPage(state, Content::kPhoto); }
void BM_PageText(benchmark::State& state) { PrintPage(state, Content::kText); }
void BM_PageSparse(benchmark::State& state) { PrintPage(state, Content::kSparse); }

BENCHMARK(BM_PagePhoto)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageSparse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
