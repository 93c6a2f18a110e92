/*
 * Generates a print job from a seed, drives it through the calls of an OutputApi, and records what
 * came back so that runs can be compared by a digest line. RunGeneratedJob draws the mode,
 * variant, line width and page count from one SplitMix64 stream. For each page it calls initPart,
 * then a produceThree/completeThree pair per line, then a formFeedThree (extended) or flushThree
 * (normal) that is also completed. JobDriver checks result words, folds them into a running hash,
 * appends the bytes of each returned segment list to the stream and keeps only the first failure.
 * All draws share one generator in a fixed order, so adding, removing or reordering a draw changes
 * every job generated after it for the same seed.
 */
#include "support/job_generator.h"

#include <cstdio>

#include "support/settings.h"

namespace om::test {

// Adds a fixed increment to the state, then mixes it with two xor-shift-multiply rounds and a last
// xor-shift, so the output sequence depends only on the seed.
std::uint64_t SplitMix64::Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Both ends are inclusive: Range(0, 6) gives span 7, and Next() % 7 yields 0 to 6.
std::int64_t SplitMix64::Range(std::int64_t lo, std::int64_t hi) {
    const std::uint64_t span = static_cast<std::uint64_t>(hi - lo) + 1;
    return lo + static_cast<std::int64_t>(Next() % span);
}

// True for 0 to percent-1 out of 100 values; Chance(8) holds for draws 0 to 7.
bool SplitMix64::Chance(int percent) {
    return Range(0, 99) < percent;
}

// XORs each byte into the hash and then multiplies, so byte order matters; an empty input returns
// the initial value.
std::uint64_t Fnv1a64(const std::uint8_t* data, std::size_t size) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (std::size_t i = 0; i < size; ++i) {
        h ^= data[i];
        h *= 0x100000001B3ull;
    }
    return h;
}

namespace {

// Caps the gap step in RunGeneratedJob: when a gap would carry the line number past this cap, the
// number advances by one instead.
constexpr std::int32_t kMaxLineNumber = OUTPUT_MAX_BAND_INDEX * 8;

struct Mode {
    std::int16_t keys[6];  // modeKey0 .. modeKey5
    std::int16_t planes;
};

// A supported combination of mode keys, with the plane count it gives.
Mode DrawMode(SplitMix64& rng) {
    // key1 is nonzero only when key0 is 0, and key5 may be 15 only in that case; otherwise it is
    // 10 or 5.
    static constexpr std::int16_t kKey0[] = {0, 16, 27, 7, 8, 70, 72};
    static constexpr std::int16_t kKey5[] = {15, 10, 5};
    Mode m{};
    m.keys[0] = kKey0[rng.Range(0, 6)];
    m.keys[1] = static_cast<std::int16_t>(m.keys[0] == 0 ? rng.Range(0, 2) : 0);
    m.keys[2] = 0;
    m.keys[5] = kKey5[m.keys[0] == 0 ? rng.Range(0, 2) : rng.Range(1, 2)];
    // Draws 0-2 give (2, 2) at 30%, 3-7 give (4, 0) at 50%, and 8-9 give (4, 1) at 20%.
    const std::int64_t pair = rng.Range(0, 9);
    if (pair < 3) {  // (2, 2): one plane
        m.keys[3] = 2;
        m.keys[4] = 2;
        m.planes = 1;
    } else if (pair < 8) {  // (4, 0): three or four planes
        m.keys[3] = 4;
        m.keys[4] = 0;
        m.planes = (m.keys[0] == 16 || m.keys[0] == 27) ? 3 : 4;
    } else {  // (4, 1): one plane
        m.keys[3] = 4;
        m.keys[4] = 1;
        m.planes = 1;
    }
    return m;
}

// Settings whose unread bytes are noise: the module must ignore them.
PrintSettings NoisySettings(SplitMix64& rng, const Mode& m, std::int16_t extendedMode,
                           std::int16_t lineWidth) {
    // Every byte is filled with noise first and PutModeWords then overwrites the fields it sets,
    // so all other bytes differ from seed to seed.
    PrintSettings s;
    for (std::uint8_t& b : s.bytes) b = static_cast<std::uint8_t>(rng.Next());
    PutModeWords(&s, {m.keys[0], m.keys[1], m.keys[2], m.keys[3], m.keys[4], m.keys[5]}, lineWidth,
                 extendedMode);
    return s;
}

// The second chance is drawn only when the first fails, so a width of 0 to 3 occurs about 0.92 *
// 0.05 = 4.6% of the time; width 0 is included.
std::int16_t DrawLineWidth(SplitMix64& rng) {
    if (rng.Chance(8)) return static_cast<std::int16_t>(rng.Range(2000, OUTPUT_MAX_LINE_WIDTH));
    if (rng.Chance(5)) return static_cast<std::int16_t>(rng.Range(0, 3));
    return static_cast<std::int16_t>(rng.Range(1, 1200));
}

// Packed 4-bit pixels: stretches of zeros, runs of one byte and noise.
void FillPixels(SplitMix64& rng, std::vector<std::uint8_t>& bytes) {
    // Fills chunks of 1 to 96 bytes, with the last chunk clipped to what is left. Kinds 0-3 give
    // zeros, 4-6 one repeated nonzero byte, and 7-9 random bytes. The run byte is drawn for every
    // chunk, whether or not it is used.
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t left = bytes.size() - pos;
        const auto len = static_cast<std::size_t>(rng.Range(1, left < 96 ? static_cast<std::int64_t>(left) : 96));
        const std::int64_t kind = rng.Range(0, 9);
        const auto run = static_cast<std::uint8_t>(rng.Range(1, 255));
        for (std::size_t i = 0; i < len; ++i) {
            std::uint8_t b = 0;
            if (kind >= 4 && kind < 7) b = run;
            else if (kind >= 7) b = static_cast<std::uint8_t>(rng.Next());
            bytes[pos + i] = b;
        }
        pos += len;
    }
}

// One plane's part of a line; `bytes` keeps the pixels alive for the call.
PlaneLine DrawPlaneLine(SplitMix64& rng, std::int16_t lineWidth, std::vector<std::uint8_t>& bytes) {
    PlaneLine p{};
    // leftSkip never exceeds width and rightSkip never exceeds width - leftSkip, so the two skips
    // together stay within the width.
    p.width = rng.Chance(80) ? lineWidth : static_cast<std::int16_t>(rng.Range(0, lineWidth));
    p.leftSkip = rng.Chance(70) ? 0 : static_cast<std::int16_t>(rng.Range(0, p.width));
    p.rightSkip = rng.Chance(70) ? 0 : static_cast<std::int16_t>(rng.Range(0, p.width - p.leftSkip));
    p.reserved = static_cast<std::int16_t>(rng.Next());
    // Two 4-bit pixels per byte, rounded up, plus one spare byte: width 5 gives 3 + 1 = 4 bytes.
    // The vector is reused across lines and p.data points into it, so it must outlive the
    // producing call.
    bytes.assign(static_cast<std::size_t>(p.width + 1) / 2 + 1, 0);
    // Draws 0-11 give null data (12%), 12-23 leave the zeroed pixels (12%), and 24-99 fill them
    // (76%).
    const std::int64_t kind = rng.Range(0, 99);
    if (kind < 12) {
        p.data = nullptr;
    } else {
        if (kind >= 24) FillPixels(rng, bytes);
        p.data = bytes.data();
    }
    return p;
}

std::int32_t DrawGap(SplitMix64& rng) {
    // 55% give 1, 25% give 2-9, 14% give 8-200, 4% give 200-20000, and 2% give 100000-400000.
    const std::int64_t r = rng.Range(0, 99);
    if (r < 55) return 1;
    if (r < 80) return static_cast<std::int32_t>(rng.Range(2, 9));
    if (r < 94) return static_cast<std::int32_t>(rng.Range(8, 200));
    if (r < 98) return static_cast<std::int32_t>(rng.Range(200, 20000));
    return static_cast<std::int32_t>(rng.Range(100000, 400000));
}

// Drives one job and records its stream, its results and its first fault.
class JobDriver {
public:
    explicit JobDriver(JobOutcome& outcome) : out_(outcome) {}

    // Records a result word in the job's trace of results.
    void Trace(OutputResult got) {
        ++calls_;
        // XORs the result word in and multiplies by the same prime as Fnv1a64, so both the values
        // of the results and their order change the trace.
        out_.results = (out_.results ^ static_cast<std::uint16_t>(got)) * 0x100000001B3ull;
    }

    // Checks a result word against the one the call must give.
    void Expect(const char* call, OutputResult got, OutputResult want) {
        Trace(got);
        // Only the first mismatch is kept, as "call:got@n", where n counts traced calls starting
        // from 1.
        if (got != want && out_.failure.empty()) {
            char text[96];
            std::snprintf(text, sizeof text, "%s:%d@%d", call, got, calls_);
            out_.failure = text;
        }
    }

    // Appends the segments of the last producing call to the stream.
    void Collect(const SegmentList* list) {
        if (list == nullptr) {
            Fail("null-list");
            return;
        }
        // A bad count or segment stops the walk: bytes from earlier segments stay appended, but
        // the count is not added to segments.
        if (list->count < 0 || list->count > OUTPUT_MAX_SEGMENTS) {
            Fail("segment-count");
            return;
        }
        for (int i = 0; i < list->count; ++i) {
            const Segment& s = list->segments[i];
            if (s.length > 65535 || (s.length > 0 && s.data == nullptr)) {
                Fail("segment");
                return;
            }
            out_.stream.insert(out_.stream.end(), s.data, s.data + s.length);
        }
        out_.segments += list->count;
    }

    void Fail(const char* what) {
        if (out_.failure.empty()) out_.failure = what;
    }

private:
    JobOutcome& out_;
    std::int32_t calls_ = 0;
};

// A sentinel for out-variables that a refused call must leave alone.
const SegmentList* Untouched() {
    // The address of this static empty list is compared after a refused call; any write to the
    // out-variable replaces it.
    static const SegmentList kSentinel{};
    return &kSentinel;
}

}  // namespace

JobOutcome RunGeneratedJob(const OutputApi& api, std::uint64_t seed) {
    JobOutcome outcome;
    JobDriver d(outcome);
    SplitMix64 rng(seed);

    Mode mode = DrawMode(rng);
    const bool extended = rng.Chance(50);
    // Extended jobs always use 1; normal jobs use 0, or 2 to 5 one time in five.
    std::int16_t extendedMode = extended ? 1 : static_cast<std::int16_t>(rng.Chance(80) ? 0 : rng.Range(2, 5));
    std::int16_t lineWidth = DrawLineWidth(rng);
    const std::int32_t pages = extended && rng.Chance(8) ? 0 : static_cast<std::int32_t>(rng.Range(1, 3));
    outcome.planeCount = mode.planes;
    outcome.extended = extended;
    outcome.lineWidth = lineWidth;
    outcome.pages = pages;

    JobContext* job = nullptr;
    d.Expect("OutputOpen", api.open(&job), kOutputOpened);
    // With no job the outcome returns at once and close is never called.
    if (job == nullptr) return outcome;
    PrintSettings settings = NoisySettings(rng, mode, extendedMode, lineWidth);
    d.Expect("OutputInitTwo", api.initTwo(&job, &settings, OUTPUT_SETTINGS_SIZE), kOutputOk);

    std::vector<std::uint8_t> pixels[OUTPUT_MAX_PLANES];
    for (std::int32_t page = 0; page < pages; ++page) {
        // Only the normal variant may switch mode and width between pages; extendedMode is kept,
        // and the outcome keeps the values drawn before the first page.
        if (!extended && page > 0 && rng.Chance(25)) {  // a new mode and width for this page
            mode = DrawMode(rng);
            lineWidth = DrawLineWidth(rng);
            settings = NoisySettings(rng, mode, extendedMode, lineWidth);
        }
        d.Expect("OutputInitPart", api.initPart(&job, &settings), kOutputOk);

        // Wide lines get fewer lines per page, which keeps each page's output smaller.
        const std::int32_t maxLines = lineWidth > 4000 ? 12 : 48;
        const std::int32_t lines = rng.Chance(10) ? 0 : static_cast<std::int32_t>(rng.Range(1, maxLines));
        std::int32_t lineNumber = rng.Chance(50) ? 0 : static_cast<std::int32_t>(rng.Range(1, 20));
        std::int32_t lastLine = -1;
        for (std::int32_t n = 0; n < lines; ++n) {
            RasterLine line{};
            line.lineNumber = lineNumber;
            line.reserved = static_cast<std::int32_t>(rng.Next());
            for (int p = 0; p < OUTPUT_MAX_PLANES; ++p) {
                line.planes[p] = DrawPlaneLine(rng, lineWidth, pixels[p]);
            }
            const SegmentList* list = nullptr;
            d.Expect("OutputProduceThree", api.produceThree(&job, &line, &list), kOutputOk);
            ++outcome.lines;
            // A second producing call before the completion must be refused and must leave probe
            // pointing at the sentinel.
            if (rng.Chance(4)) {  // a second line before the completion: refused, list intact
                const SegmentList* probe = Untouched();
                d.Expect("OutputProduceThree", api.produceThree(&job, &line, &probe), kOutputWrongState);
                if (probe != Untouched()) d.Fail("refused-call-wrote-out");
            }
            d.Collect(list);
            d.Expect("OutputCompleteThree", api.completeThree(&job), kOutputOk);
            if (rng.Chance(3)) {  // a completion without a producing call
                d.Expect("OutputCompleteThree", api.completeThree(&job), kOutputWrongState);
            }
            if (rng.Chance(2)) {  // a page setup in the middle of the page
                d.Expect("OutputInitPart", api.initPart(&job, &settings), kOutputWrongState);
            }
            // The normal variant must refuse a form feed with kOutputFailed and leave probe
            // untouched.
            if (!extended && rng.Chance(3)) {  // no form feed in the normal variant
                const SegmentList* probe = Untouched();
                d.Expect("OutputFormFeedThree", api.formFeedThree(&job, &probe, lineNumber + 1),
                         kOutputFailed);
                if (probe != Untouched()) d.Fail("refused-call-wrote-out");
            }
            lastLine = lineNumber;
            const std::int32_t gap = DrawGap(rng);
            lineNumber = lineNumber > kMaxLineNumber - gap ? lineNumber + 1 : lineNumber + gap;
        }

        const SegmentList* list = nullptr;
        if (extended) {
            // pageLines usually lies 0 to 16 past the last line. One time in five it is 0 to
            // lastLine + 1, which can be fewer lines than were produced; with no lines, lastLine
            // is -1.
            std::int32_t pageLines = lastLine + 1 + static_cast<std::int32_t>(rng.Range(0, 16));
            if (rng.Chance(20)) pageLines = static_cast<std::int32_t>(rng.Range(0, lastLine + 1));
            d.Expect("OutputFormFeedThree", api.formFeedThree(&job, &list, pageLines), kOutputOk);
        } else {
            d.Expect("OutputFlushThree", api.flushThree(&job, &list), kOutputOk);
        }
        d.Collect(list);
        d.Expect("OutputCompleteThree", api.completeThree(&job), kOutputOk);
    }

    if (extended && (pages == 0 || rng.Chance(50))) {
        // The optional end of an extended job. Before any page this is the
        // bare page header and form feed; after pages the module decides
        // whether the flush commits, so the completion's result is only traced.
        const SegmentList* list = nullptr;
        d.Expect("OutputFlushThree", api.flushThree(&job, &list), kOutputOk);
        d.Collect(list);
        if (pages == 0) {
            d.Expect("OutputCompleteThree", api.completeThree(&job), kOutputOk);
        } else {
            d.Trace(api.completeThree(&job));
        }
    }
    // Close's result is neither checked nor traced.
    api.close(&job);
    return outcome;
}

std::string DigestLine(std::uint64_t seed, const JobOutcome& o) {
    char text[256];
    // snprintf cuts the text off at 255 characters, so a long failure string shortens the digest
    // instead of overflowing it.
    std::snprintf(text, sizeof text,
                  "job %016llx planes=%d variant=%s width=%d pages=%d lines=%d segments=%d "
                  "bytes=%llu fnv1a=%016llx results=%016llx calls=%s",
                  static_cast<unsigned long long>(seed), o.planeCount,
                  o.extended ? "extended" : "normal", o.lineWidth, static_cast<int>(o.pages),
                  static_cast<int>(o.lines), static_cast<int>(o.segments),
                  static_cast<unsigned long long>(o.stream.size()),
                  static_cast<unsigned long long>(Fnv1a64(o.stream.data(), o.stream.size())),
                  static_cast<unsigned long long>(o.results),
                  o.failure.empty() ? "ok" : o.failure.c_str());
    return text;
}

}  // namespace om::test
