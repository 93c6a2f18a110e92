// bench/page_bench.cpp - whole pages through the exports, next to the memory
// limit and a PackBits peer on the same bytes
//
// A page: four planes (C M Y K) of 5760 4-bit pixels (2880 bytes a plane
// line), 7920 lines, 91 MB. Five kinds of page:
//   blank      every byte 0
//   text       ink on K only: rows of glyph-like strokes, short inked spans
//   graphics   flat runs of 16..415 equal bytes, shapes kept for 40 lines
//   flat       flat graphics as charts and slides give them: every plane
//              line runs of 16..400 equal bytes, a third of them 0, the
//              others one random value
//   random     uniform random bytes (worst case for runs)
//   halftone   a photo-like image, separated into smooth ink ramps and
//              halftoned by error diffusion to 4-bit levels (the host
//              library's halftoner, as om-print uses it)
// For each kind, in the same run and on the same bytes:
//   module     one job, one page, a host loop as a driver runs it: one
//              OutputProduceThree and one OutputCompleteThree per line, the
//              segments summed as if sent
//   read       the page read once with AVX2, four accumulators: the memory
//              limit
//   libtiff    libtiff's PackBits encoder, one scanline per plane line, into
//              memory
// After the runs a table gives the median of the repetitions and the ratios
// module / read (throughput) and libtiff time / module time, once for real
// time and once for the processor time of the benchmark's thread.
//
// The module is the shipped shared library with its own allocator; the
// dispatch path is the one the library was built with (-DOM_SIMD).
#include <benchmark/benchmark.h>
#include <immintrin.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/output_module.h"
#include "host/separation.h"

namespace {

constexpr int kWidth = 5760;       // pixels a plane line
constexpr int kLineBytes = kWidth / 2;
constexpr int kLines = 7920;
constexpr int kPlanes = 4;
constexpr std::size_t kPageBytes = std::size_t{kLines} * kPlanes * kLineBytes;
constexpr int kRepetitions = 5;

enum class Kind { kBlank, kText, kGraphics, kRandom, kHalftone, kFlat };
constexpr const char* kKindNames[] = {"blank", "text", "graphics", "random", "halftone", "flat"};
constexpr int kKinds = 6;

// Plane p of line y at page[(y * kPlanes + p) * kLineBytes].
using Page = std::vector<std::uint8_t>;

std::uint8_t* LineOf(Page& page, int y, int p) {
    return page.data() + (static_cast<std::size_t>(y) * kPlanes + static_cast<std::size_t>(p)) * kLineBytes;
}

void MakeText(Page& page) {
    // Rows of 60 lines with 40 blank lines between; glyph cells of 16 bytes
    // (32 pixels) with 1..4-byte strokes; margins of 150 bytes.
    std::mt19937 rng(11);
    std::vector<std::uint32_t> glyphs(512);
    for (auto& g : glyphs) g = static_cast<std::uint32_t>(rng());
    for (int y = 0; y < kLines; ++y) {
        const int inRow = y % 100;
        if (inRow >= 60) continue;
        std::uint8_t* k = LineOf(page, y, 3);
        const int row = y / 100;
        for (int x = 150; x + 16 <= kLineBytes - 150; x += 16) {
            const std::uint32_t g = glyphs[static_cast<std::size_t>(row * 37 + x / 16) % glyphs.size()];
            if ((g & 7u) == 0) continue;  // a space
            const int band = inRow / 12;  // five horizontal zones of a glyph
            const std::uint32_t zone = (g >> (3 + band * 5)) & 31u;
            if (zone & 1u) {              // a horizontal bar
                std::memset(k + x + 2, 0xFF, 10);
            } else {                      // one or two stems
                const int w = 1 + static_cast<int>(zone >> 3 & 3u);
                k[x + 2] = 0x0F;
                std::memset(k + x + 3, 0xFF, static_cast<std::size_t>(w));
                if (zone & 2u) std::memset(k + x + 10, 0xFF, static_cast<std::size_t>(w));
                if (zone & 4u) k[x + 13] = 0xF0;
            }
        }
    }
}

// A line of runs of 16 .. 15 + spread equal bytes, a third of them 0, the
// others one random value.
void FillRuns(std::mt19937& rng, std::uint8_t* line, int spread) {
    for (int x = 0; x < kLineBytes;) {
        const int run = std::min(16 + static_cast<int>(rng() % static_cast<unsigned>(spread)), kLineBytes - x);
        const auto v = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0 : rng());
        std::memset(line + x, v, static_cast<std::size_t>(run));
        x += run;
    }
}

void MakeGraphics(Page& page) {
    std::mt19937 rng(23);
    std::vector<std::uint8_t> shape(kLineBytes);
    for (int p = 0; p < kPlanes; ++p) {
        for (int y = 0; y < kLines; ++y) {
            if (y % 40 == 0) FillRuns(rng, shape.data(), 400);
            std::memcpy(LineOf(page, y, p), shape.data(), kLineBytes);
        }
    }
}

void MakeFlat(Page& page) {
    std::mt19937 rng(31);
    for (int y = 0; y < kLines; ++y) {
        for (int p = 0; p < kPlanes; ++p) FillRuns(rng, LineOf(page, y, p), 385);
    }
}

void MakeRandom(Page& page) {
    std::mt19937_64 rng(5);
    for (std::size_t i = 0; i + 8 <= page.size(); i += 8) {
        const std::uint64_t v = rng();
        std::memcpy(page.data() + i, &v, 8);
    }
}

void MakeHalftone(Page& page) {
    // Smooth ink ramps per plane: slow waves over the page, as a photo's
    // separations look, then error diffusion to 4-bit levels.
    std::vector<std::uint8_t> ink(kWidth);
    std::vector<std::uint8_t> levels(kWidth);
    for (int p = 0; p < kPlanes; ++p) {
        om::host::Halftoner halftoner(kWidth, 1, om::host::Halftone::kErrorDiffusion);
        for (int y = 0; y < kLines; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const double u = x / 900.0 + p * 1.3;
                const double v = y / 1300.0 + p * 0.7;
                const double a = 0.5 + 0.3 * std::sin(u) * std::cos(v) + 0.2 * std::sin(u * 2.7 + v * 1.9);
                ink[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(std::clamp(a * 230.0, 1.0, 254.0));
            }
            halftoner.Row(ink.data(), y, levels.data());
            om::host::PackLevels(levels.data(), kWidth, LineOf(page, y, p));
        }
    }
}

// One page at a time is kept: the benchmarks of a kind run together.
const Page& PageOf(Kind kind) {
    static Kind held = Kind::kBlank;
    static std::unique_ptr<Page> page;
    if (page == nullptr || held != kind) {
        page.reset();
        page = std::make_unique<Page>(kPageBytes, 0);
        held = kind;
        switch (kind) {
            case Kind::kBlank: break;
            case Kind::kText: MakeText(*page); break;
            case Kind::kGraphics: MakeGraphics(*page); break;
            case Kind::kRandom: MakeRandom(*page); break;
            case Kind::kHalftone: MakeHalftone(*page); break;
            case Kind::kFlat: MakeFlat(*page); break;
        }
    }
    return *page;
}

// ---- the module ------------------------------------------------------------

void PutWord(PrintSettings* s, int offset, std::int16_t v) {
    s->bytes[offset] = static_cast<std::uint8_t>(v & 0xFF);
    s->bytes[offset + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

PrintSettings FourPlanes() {
    PrintSettings s;
    std::memset(&s, 0, sizeof s);
    PutWord(&s, OUTPUT_SETTINGS_MODE_KEY3, 4);  // (4, 0): four planes, modeKey5 15
    PutWord(&s, OUTPUT_SETTINGS_MODE_KEY5, 15);
    PutWord(&s, OUTPUT_SETTINGS_LINE_WIDTH, kWidth);
    return s;
}

std::uint64_t PrintPage(const Page& page, const PrintSettings& settings) {
    std::uint64_t sent = 0;
    JobContext* job = nullptr;
    OutputOpen(&job);
    OutputInitTwo(&job, &settings, OUTPUT_SETTINGS_SIZE);
    OutputInitPart(&job, &settings);
    const SegmentList* list = nullptr;
    for (int y = 0; y < kLines; ++y) {
        RasterLine line{};
        line.lineNumber = y;
        for (int p = 0; p < kPlanes; ++p) {
            line.planes[p].data = page.data() + (static_cast<std::size_t>(y) * kPlanes + static_cast<std::size_t>(p)) * kLineBytes;
            line.planes[p].width = kWidth;
        }
        if (OutputProduceThree(&job, &line, &list) != kOutputOk) std::abort();
        for (int i = 0; i < list->count; ++i) sent += list->segments[i].length;
        OutputCompleteThree(&job);
    }
    OutputFlushThree(&job, &list);
    for (int i = 0; i < list->count; ++i) sent += list->segments[i].length;
    OutputCompleteThree(&job);
    OutputClose(&job);
    return sent;
}

void BM_Module(benchmark::State& state, Kind kind) {
    const Page& page = PageOf(kind);
    const PrintSettings settings = FourPlanes();
    std::uint64_t sent = 0;
    for (auto _ : state) sent = PrintPage(page, settings);
    benchmark::DoNotOptimize(sent);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPageBytes));
    state.counters["out/in"] = static_cast<double>(sent) / static_cast<double>(kPageBytes);
}

// ---- the memory limit ------------------------------------------------------

__attribute__((target("avx2"), noinline)) std::uint64_t ReadPass(const std::uint8_t* p, std::size_t n) {
    __m256i a0 = _mm256_setzero_si256();
    __m256i a1 = a0;
    __m256i a2 = a0;
    __m256i a3 = a0;
    std::size_t i = 0;
    for (; i + 128 <= n; i += 128) {
        a0 = _mm256_add_epi64(a0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)));
        a1 = _mm256_add_epi64(a1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32)));
        a2 = _mm256_add_epi64(a2, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 64)));
        a3 = _mm256_add_epi64(a3, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 96)));
    }
    const __m256i s = _mm256_add_epi64(_mm256_add_epi64(a0, a1), _mm256_add_epi64(a2, a3));
    std::uint64_t sum = static_cast<std::uint64_t>(_mm256_extract_epi64(s, 0) + _mm256_extract_epi64(s, 1) +
                                                   _mm256_extract_epi64(s, 2) + _mm256_extract_epi64(s, 3));
    for (; i < n; ++i) sum += p[i];
    return sum;
}

void BM_Read(benchmark::State& state, Kind kind) {
    const Page& page = PageOf(kind);
    for (auto _ : state) {
        benchmark::ClobberMemory();  // the page is read anew every time
        std::uint64_t sum = ReadPass(page.data(), page.size());
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPageBytes));
}

// ---- the peer: libtiff's PackBits into memory ------------------------------

struct MemoryFile {
    std::vector<std::uint8_t> bytes;
    std::size_t size = 0;
    std::size_t pos = 0;
};

tmsize_t MemRead(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<MemoryFile*>(h);
    const std::size_t take = std::min(static_cast<std::size_t>(n), f->size - std::min(f->pos, f->size));
    std::memcpy(buf, f->bytes.data() + f->pos, take);
    f->pos += take;
    return static_cast<tmsize_t>(take);
}

tmsize_t MemWrite(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<MemoryFile*>(h);
    const std::size_t end = f->pos + static_cast<std::size_t>(n);
    if (end > f->bytes.size()) f->bytes.resize(std::max(end, f->bytes.size() * 2));
    std::memcpy(f->bytes.data() + f->pos, buf, static_cast<std::size_t>(n));
    f->pos = end;
    f->size = std::max(f->size, end);
    return n;
}

toff_t MemSeek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    std::size_t base = 0;
    if (whence == SEEK_CUR) base = f->pos;
    if (whence == SEEK_END) base = f->size;
    f->pos = base + static_cast<std::size_t>(off);
    if (f->pos > f->bytes.size()) f->bytes.resize(f->pos);
    return f->pos;
}

int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<MemoryFile*>(h)->size; }
int MemMap(thandle_t, void**, toff_t*) { return 0; }
void MemUnmap(thandle_t, void*, toff_t) {}

std::size_t PackBitsPage(const Page& page, MemoryFile* file) {
    file->size = 0;
    file->pos = 0;
    TIFF* tif = TIFFClientOpen("page", "w", file, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
    if (tif == nullptr) std::abort();
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(kLineBytes));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(kLines * kPlanes));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    for (std::uint32_t row = 0; row < static_cast<std::uint32_t>(kLines * kPlanes); ++row) {
        auto* line = const_cast<std::uint8_t*>(page.data() + std::size_t{row} * kLineBytes);
        if (TIFFWriteScanline(tif, line, row, 0) < 0) std::abort();
    }
    TIFFClose(tif);
    return file->size;
}

void BM_Libtiff(benchmark::State& state, Kind kind) {
    const Page& page = PageOf(kind);
    MemoryFile file;
    file.bytes.resize(kPageBytes + kPageBytes / 64 + (1 << 20));
    std::size_t size = 0;
    for (auto _ : state) size = PackBitsPage(page, &file);
    benchmark::DoNotOptimize(size);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPageBytes));
    state.counters["out/in"] = static_cast<double>(size) / static_cast<double>(kPageBytes);
}

// ---- the ratios ------------------------------------------------------------

// Passes everything on to the console and keeps the medians by name.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.aggregate_name != "median") continue;
            realMedians_[run.run_name.function_name] = run.GetAdjustedRealTime();
            cpuMedians_[run.run_name.function_name] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The table of real times, then the same of the processor time the
    // benchmark's thread used: on a busy machine, where other processes
    // take the processor now and then, the second stays steadier.
    void PrintRatios() const {
        PrintTable("ms a page (91 MB)", realMedians_);
        PrintTable("processor ms a page", cpuMedians_);
    }

private:
    using Medians = std::map<std::string, double>;

    static void PrintTable(const char* what, const Medians& medians) {
        std::printf("\nmedians of %d repetitions, %s, and ratios\n", kRepetitions, what);
        std::printf("%-9s %10s %10s %10s %14s %16s\n", "page", "module", "read", "libtiff", "module/read",
                    "libtiff/module");
        for (const char* kind : kKindNames) {
            const double module = Find(medians, "BM_Module", kind);
            const double read = Find(medians, "BM_Read", kind);
            const double tiff = Find(medians, "BM_Libtiff", kind);
            if (module <= 0) continue;
            std::printf("%-9s %10.1f %10.1f %10.1f %14.3f %16.2f\n", kind, module, read, tiff,
                        read > 0 ? read / module : 0.0, tiff > 0 ? tiff / module : 0.0);
        }
    }

    static double Find(const Medians& medians, const char* function, const char* kind) {
        const auto it = medians.find(std::string(function) + "/" + kind);
        return it == medians.end() ? 0.0 : it->second;
    }
    Medians realMedians_;
    Medians cpuMedians_;
};

void Configure(benchmark::internal::Benchmark* b) {
    b->Repetitions(kRepetitions)->DisplayAggregatesOnly(true)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
}

void Register() {
    for (int k = 0; k < kKinds; ++k) {
        const auto kind = static_cast<Kind>(k);
        const std::string suffix = std::string("/") + kKindNames[k];
        Configure(benchmark::RegisterBenchmark(("BM_Module" + suffix).c_str(), BM_Module, kind));
        Configure(benchmark::RegisterBenchmark(("BM_Read" + suffix).c_str(), BM_Read, kind));
        if (kind != Kind::kBlank) {
            Configure(benchmark::RegisterBenchmark(("BM_Libtiff" + suffix).c_str(), BM_Libtiff, kind));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TIFFSetWarningHandler(nullptr);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
