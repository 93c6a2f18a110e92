// tests/support/job_generator.h - deterministic print jobs from a seed
//
// Builds a whole print job from a 64-bit seed and drives it through a table
// of the fourteen entry points, collecting every segment of every producing
// call into one byte stream. The same code runs against the Linux library
// (functions linked directly) and against the Windows DLL (functions found
// with GetProcAddress), so the two builds can be compared job by job through
// a one-line digest of each stream.
//
// Portable on purpose: plain C++ on the public header only, no test framework,
// and its own PRNG (splitmix64) instead of the standard distributions, whose
// results differ between standard libraries.
//
// A job: a supported mode (one, three or four planes, chosen through the mode
// keys), the normal or the extended variant, a line width and one to three
// pages. Each page has lines with gaps between line numbers (also gaps of
// thousands of bands), planes that are null, blank, partly inked, runs and
// noise, left and right skips. Normal variant, per page: OutputInitPart, the
// lines (OutputProduceThree + OutputCompleteThree), OutputFlushThree +
// OutputCompleteThree; pages may change mode and width. Extended variant, per
// page: OutputInitPart, the lines, OutputFormFeedThree(pageLines) +
// OutputCompleteThree; at the end, sometimes, OutputFlushThree +
// OutputCompleteThree. Now and then a call that the job's state must refuse
// is slipped in (and must change nothing).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/output_module.h"

namespace om::test {

// The fourteen entry points, in the order of their ordinals (alphabetical).
struct OutputApi {
    void (*close)(JobContext**);
    OutputResult (*complete)(void);
    OutputResult (*completeThree)(JobContext**);
    OutputResult (*flush)(void);
    OutputResult (*flushThree)(JobContext**, const SegmentList**);
    OutputResult (*formFeed)(void);
    OutputResult (*formFeedThree)(JobContext**, const SegmentList**, int32_t);
    OutputResult (*init)(void);
    OutputResult (*initPart)(JobContext**, const PrintSettings*);
    OutputResult (*initTwo)(JobContext**, const PrintSettings*, uint16_t);
    OutputResult (*open)(JobContext**);
    OutputResult (*produce)(void);
    OutputResult (*produceThree)(JobContext**, const RasterLine*, const SegmentList**);
    OutputResult (*produceTwo)(void);
};

// Export names; the ordinal of kExportNames[i] is i + 1.
inline constexpr int kExportCount = 14;
inline constexpr const char* kExportNames[kExportCount] = {
    "OutputClose",    "OutputComplete",      "OutputCompleteThree", "OutputFlush",
    "OutputFlushThree", "OutputFormFeed",    "OutputFormFeedThree", "OutputInit",
    "OutputInitPart", "OutputInitTwo",       "OutputOpen",          "OutputProduce",
    "OutputProduceThree", "OutputProduceTwo",
};

// splitmix64: the same numbers on every platform and standard library.
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next();
    // Uniform in lo .. hi (inclusive); hi >= lo.
    std::int64_t Range(std::int64_t lo, std::int64_t hi);
    // True with probability percent / 100.
    bool Chance(int percent);

private:
    std::uint64_t state_;
};

// FNV-1a, 64 bits.
std::uint64_t Fnv1a64(const std::uint8_t* data, std::size_t size);

// What one generated job did.
struct JobOutcome {
    std::int16_t planeCount = 0;       // planes of the first page's mode
    bool extended = false;             // extended variant
    std::int16_t lineWidth = 0;        // the first page's line width
    std::int32_t pages = 0;
    std::int32_t lines = 0;            // OutputProduceThree calls that should succeed
    std::int32_t segments = 0;         // segments handed back over the job
    std::vector<std::uint8_t> stream;  // every segment, in order
    std::uint64_t results = 0xCBF29CE484222325ull;  // FNV-1a over every call's result word
    std::string failure;               // empty, or the first unexpected result
};

// Builds job number `seed` and drives it through `api`.
JobOutcome RunGeneratedJob(const OutputApi& api, std::uint64_t seed);

// One line that identifies the job's result: its parameters, the stream's
// length and FNV-1a digest, the digest of the result words, and the first
// unexpected result ("ok" when none).
std::string DigestLine(std::uint64_t seed, const JobOutcome& outcome);

}  // namespace om::test
