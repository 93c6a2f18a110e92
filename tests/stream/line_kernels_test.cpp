// Line kernels: every vector set writes the same PackRun bytes as the
// scalar reference and finds the same non-zero bytes, over lines built to
// hit each literal and run threshold and over random lines. Every line lies
// flush against an unmapped page, once at its end and once at its start, and
// the packed bytes go into a buffer of exactly the worst-case size with an
// unmapped page behind it: a load one byte out, or a store past the room,
// faults.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "stream/line_kernels.h"
#include "support/guarded_buffer.h"
#include "support/stream_bytes.h"

namespace om {
namespace {

using test::Bytes;
using test::GuardAt;
using test::GuardedBuffer;
using test::ToHex;

constexpr std::size_t kMaxLine = 4096;

// The vector sets this processor runs (asked once: the choice runs cpuid).
const std::vector<const LineKernels*>& VectorSets() {
    static const std::vector<const LineKernels*> sets = [] {
        std::vector<const LineKernels*> found;
        for (SimdPath p : {SimdPath::kSse2, SimdPath::kAvx2, SimdPath::kAvx512}) {
            if (KernelsFor(p).path == p) found.push_back(&KernelsFor(p));
        }
        return found;
    }();
    return sets;
}

const char* NameOf(const LineKernels* k) {
    switch (k->path) {
        case SimdPath::kAvx512: return "avx512";
        case SimdPath::kAvx2: return "avx2";
        case SimdPath::kSse2: return "sse2";
        case SimdPath::kNeon: return "neon";
        case SimdPath::kScalar: break;
    }
    return "scalar";
}

// Lines placed flush against a guard page at either side, and an output
// buffer of the worst-case size flush against one.
class Placement {
public:
    explicit Placement(std::size_t capacity = kMaxLine)
        : atEnd_(capacity, GuardAt::kEnd), atStart_(capacity, GuardAt::kStart) {}

    // The line's copies: flush against the page after it and the page before it.
    // Guesses of where next lines lie, for the prefetch hints: an unmapped
    // page, and an address no process can map. The bytes packed must not
    // depend on them, and no hint may fault.
    LineHints Hints() const {
        return {{reinterpret_cast<std::uintptr_t>(atEnd_.data() + atEnd_.size()), std::uintptr_t{1} << 63}, 2};
    }

    std::vector<const std::uint8_t*> Place(const Bytes& line) {
        std::uint8_t* end = atEnd_.data() + atEnd_.size() - line.size();
        if (!line.empty()) {
            std::memcpy(end, line.data(), line.size());
            std::memcpy(atStart_.data(), line.data(), line.size());
        }
        return {end, atStart_.data()};
    }

private:
    GuardedBuffer atEnd_;
    GuardedBuffer atStart_;
};

// The packed bytes, in a buffer of exactly the worst-case size. The scalar
// reference writes nothing behind the count it returns; a vector set may
// leave scratch there, and the guard page stops anything past the room.
Bytes Pack(const LineKernels& k, const std::uint8_t* src, std::size_t n, const LineHints* hints = nullptr) {
    const std::size_t bound = n + n / 126 + 1;
    GuardedBuffer out(bound, GuardAt::kEnd);
    std::memset(out.data(), 0xEE, bound);
    const std::uint16_t written = k.packRun(out.data(), src, static_cast<std::uint16_t>(n), hints);
    EXPECT_LE(written, bound);
    for (std::size_t i = written; k.path == SimdPath::kScalar && i < bound; ++i) {
        if (out.data()[i] != 0xEE) {
            ADD_FAILURE() << "byte " << i << " written behind the " << written << " bytes returned";
            break;
        }
    }
    return Bytes(out.data(), out.data() + std::min<std::size_t>(written, bound));
}

// Every vector set against the reference, for the line at both placements.
void ExpectSamePacking(Placement& place, const Bytes& line, const std::string& what) {
    const Bytes want = Pack(ScalarKernels(), line.data(), line.size());
    for (const LineKernels* k : VectorSets()) {
        for (const std::uint8_t* src : place.Place(line)) {
            const LineHints hints = place.Hints();
            for (const LineHints* h : {static_cast<const LineHints*>(nullptr), &hints}) {
                const Bytes got = Pack(*k, src, line.size(), h);
                if (got != want) {
                    ADD_FAILURE() << NameOf(k) << ", " << what << " (" << line.size() << " bytes " << ToHex(line)
                                  << (h != nullptr ? ", with hints" : "") << "):\n want " << ToHex(want)
                                  << "\n got  " << ToHex(got);
                    return;
                }
            }
        }
    }
}

// Alternating single bytes 01 02 01 02 ...
Bytes Singles(std::size_t n, std::uint8_t a = 0x01, std::uint8_t b = 0x02) {
    Bytes line(n);
    for (std::size_t i = 0; i < n; ++i) line[i] = i % 2 == 0 ? a : b;
    return line;
}

TEST(LineKernels, EveryLengthOfSinglesPairsAndRuns) {
    Placement place;
    for (std::size_t n = 1; n <= 300; ++n) {
        ExpectSamePacking(place, Singles(n), "singles");
        Bytes pairs(n);  // 10 10 20 20 10 10 ...
        for (std::size_t i = 0; i < n; ++i) pairs[i] = (i / 2) % 2 == 0 ? 0x10 : 0x20;
        ExpectSamePacking(place, pairs, "pairs");
        ExpectSamePacking(place, Bytes(n, 0x77), "one run");
        Bytes single_then_pairs = pairs;  // a literal that grows through runs of 2
        if (n > 1) single_then_pairs.insert(single_then_pairs.begin(), 0x05);
        ExpectSamePacking(place, single_then_pairs, "a single, then pairs");
    }
}

TEST(LineKernels, RunOfTwoOrThreeAfterEveryLiteralLength) {
    // A literal of m single bytes (m around 125..128 and every block edge),
    // then a run of 2 or 3, then more singles or a run of 2.
    Placement place;
    for (std::size_t m = 0; m <= 260; ++m) {
        for (std::size_t run : {2u, 3u, 4u}) {
            Bytes line = Singles(m);
            line.insert(line.end(), run, 0x09);
            ExpectSamePacking(place, line, "singles, run " + std::to_string(run));
            Bytes more = line;
            more.push_back(0x08);
            more.push_back(0x07);
            more.push_back(0x07);
            ExpectSamePacking(place, more, "singles, run, single, pair " + std::to_string(run));
        }
    }
}

TEST(LineKernels, RunsAcrossBlockBoundaries) {
    // A run of every interesting length starting at every offset within two
    // 64-byte blocks, between single bytes; long runs past 128 and 256.
    Placement place;
    const std::size_t lengths[] = {1, 2, 3, 4, 15, 16, 17, 31, 32, 33, 34, 63, 64, 65,
                                   127, 128, 129, 130, 131, 255, 256, 257, 258, 385};
    for (std::size_t len : lengths) {
        for (std::size_t at = 0; at < 130; ++at) {
            Bytes line = Singles(at);
            line.insert(line.end(), len, 0xAB);
            const Bytes tail = Singles(70, 0x03, 0x04);
            line.insert(line.end(), tail.begin(), tail.end());
            ExpectSamePacking(place, line, "run of " + std::to_string(len) + " at " + std::to_string(at));
            Bytes last = Singles(at);  // the run ends the line
            last.insert(last.end(), len, 0xAB);
            ExpectSamePacking(place, last, "run of " + std::to_string(len) + " ending the line");
        }
    }
}

TEST(LineKernels, RunOfTwoAtEveryOffsetBeforeALongRun) {
    // Singles with one run of 2 at offset p and a run of 3 at offset q: the
    // run of 2 straddles every vector and window edge, the long run ends
    // the stretch of short runs at every distance behind it.
    Placement place;
    for (std::size_t p = 0; p < 140; ++p) {
        for (std::size_t q = p + 2; q < p + 80; q += 3) {
            Bytes line = Singles(q + 40);
            line[p] = line[p + 1] = 0x55;
            if (p + 2 < line.size() && line[p + 2] == 0x55) line[p + 2] = 0x66;
            line[q] = line[q + 1] = line[q + 2] = 0x99;
            ExpectSamePacking(place, line, "run of 2 at " + std::to_string(p) + ", run of 3 at " + std::to_string(q));
        }
    }
}

TEST(LineKernels, ZonesOfLeadingPairsBetweenLongRuns) {
    // A long run, then a zone of 0..20 runs of 2 followed by 0..3 singles
    // (the last possibly one more run of 2), then a long run: zones up to
    // and past a vector, pairs up to the zone's end at odd and even
    // lengths, behind a window edge or crossing it.
    Placement place;
    for (std::size_t pairs = 0; pairs <= 20; ++pairs) {
        for (std::size_t singles = 0; singles <= 3; ++singles) {
            for (bool lastPair : {false, true}) {
                for (std::size_t at : {std::size_t{3}, std::size_t{40}, std::size_t{61}, std::size_t{90}}) {
                    Bytes line = Singles(at);
                    line.insert(line.end(), 5, 0xC0);
                    for (std::size_t k = 0; k < pairs; ++k) line.insert(line.end(), 2, static_cast<std::uint8_t>(k % 2 == 0 ? 0x10 : 0x20));
                    for (std::size_t k = 0; k < singles; ++k) line.push_back(k % 2 == 0 ? 0x31 : 0x32);
                    if (lastPair) line.insert(line.end(), 2, 0x44);
                    line.insert(line.end(), 4, 0xC0);
                    const Bytes tail = Singles(80, 0x05, 0x06);
                    line.insert(line.end(), tail.begin(), tail.end());
                    ExpectSamePacking(place, line, std::to_string(pairs) + " pairs, " + std::to_string(singles) +
                                                       " singles" + (lastPair ? ", a pair" : "") + " at " +
                                                       std::to_string(at));
                }
            }
        }
    }
}

TEST(LineKernels, SequencesOfRunsOfEveryKind) {
    // Lines of runs drawn from the lengths where items change (1, 2, 3, the
    // ends of a 64-byte window, the repeat and literal limits), each of a
    // value other than the one before: windows that begin on a run
    // boundary hold every mix of long runs, leading pairs and literals,
    // and their last long run ends at every position.
    Placement place;
    std::mt19937 rng(99);
    const std::size_t shortRuns[] = {1, 1, 1, 2, 2, 2, 3, 3, 4, 5, 7};
    const std::size_t longRuns[] = {16, 30, 59, 60, 61, 62, 63, 64, 65, 66, 127, 128, 129};
    for (int round = 0; round < 4000; ++round) {
        const std::size_t want = 1 + rng() % (round % 4 == 0 ? 1500 : 300);
        Bytes line;
        std::uint8_t value = 0;
        while (line.size() < want) {
            const std::size_t len = rng() % 4 == 0 ? longRuns[rng() % std::size(longRuns)]
                                                   : shortRuns[rng() % std::size(shortRuns)];
            value = static_cast<std::uint8_t>(value + 1 + rng() % 3);
            line.insert(line.end(), len, value);
        }
        line.resize(want);
        ExpectSamePacking(place, line, "runs, round " + std::to_string(round));
    }
}

TEST(LineKernels, LongRunsBackToBack) {
    // Flat fills: runs of 3 or more, each of a value other than the one
    // before, back to back, as long runs are measured one after another;
    // now and then a run of 1 or 2 between them, and runs past 16 repeats
    // of 128 (more than one vector of repeat items). Every line is also cut
    // at each of the last 70 bytes, so the last run ends at every distance
    // from the line's end.
    Placement place;
    std::mt19937 rng(4321);
    const std::size_t lengths[] = {3, 4, 5, 16, 63, 64, 65, 66, 67, 128, 129, 130, 200, 256, 257, 400};
    const std::size_t longest[] = {2047, 2048, 2049, 2050, 2177, 3000};
    for (int round = 0; round < 300; ++round) {
        const std::size_t want = round % 10 == 0 ? kMaxLine : 100 + rng() % 1500;
        Bytes line;
        std::uint8_t value = 0;
        while (line.size() < want) {
            const unsigned pick = static_cast<unsigned>(rng() % 16);
            const std::size_t len = pick == 0   ? 1 + rng() % 2
                                    : pick == 1 ? longest[rng() % std::size(longest)]
                                    : pick < 8  ? lengths[rng() % std::size(lengths)]
                                                : 3 + rng() % 398;
            value = static_cast<std::uint8_t>(value + 1 + rng() % 3);
            line.insert(line.end(), len, value);
        }
        line.resize(want);
        for (std::size_t cut = 0; cut < 70; cut += round % 10 == 0 ? 1 : 23) {
            const Bytes part(line.begin(), line.end() - static_cast<std::ptrdiff_t>(cut));
            ExpectSamePacking(place, part, "long runs, round " + std::to_string(round) + ", cut " + std::to_string(cut));
        }
    }
}

// Flat fills, as charts and slides give them: runs of 16 to 400 bytes, a
// third of them 0, the others one random value (adjacent zero runs merge).
Bytes FlatRuns(std::mt19937& rng, std::size_t n, std::size_t shortest = 16, std::size_t spread = 385) {
    Bytes line;
    while (line.size() < n) {
        const std::size_t len = shortest + rng() % spread;
        line.insert(line.end(), len, static_cast<std::uint8_t>(rng() % 3 == 0 ? 0 : rng()));
    }
    line.resize(n);
    return line;
}

TEST(LineKernels, FlatLinesOfEveryLengthAroundTheWindows) {
    // Lines of long runs are packed run by run from a list of run ends, the
    // last window's ends taken from a window that ends with the line:
    // every length from one window on, the last run ending anywhere in it;
    // lines past a block of 128 windows, whose list starts anew.
    Placement place(20000);
    std::mt19937 rng(2024);
    for (std::size_t n = 60; n <= 400; ++n) {
        ExpectSamePacking(place, FlatRuns(rng, n), "flat, " + std::to_string(n) + " bytes");
        ExpectSamePacking(place, FlatRuns(rng, n, 3, 30), "short flat runs, " + std::to_string(n) + " bytes");
    }
    for (std::size_t n : {2879u, 2880u, 8191u, 8192u, 8193u, 8256u, 8257u, 16385u, 20000u}) {
        for (int round = 0; round < 4; ++round) {
            ExpectSamePacking(place, FlatRuns(rng, n), "flat, " + std::to_string(n) + " bytes");
        }
        Bytes solid(n, 0x5A);  // one run: repeats of 128 only, across every block
        ExpectSamePacking(place, solid, "one run of " + std::to_string(n));
    }
}

TEST(LineKernels, FlatLinesThatTurnBusy) {
    // A line of long runs whose runs turn short is handed to the window
    // loop where the run ends come thicker: from its start when that is in
    // the first block of 128 windows, else from the start of the pending
    // zone, after the runs of the blocks before have gone out: behind a
    // long run, with a literal open (a run of 129 leaves one byte as a
    // literal), or with short runs still pending. The busy part
    // (halftone-like bytes of few values, or single bytes) begins at every
    // offset within and across windows, and around the second block.
    Placement place(9000);
    std::mt19937 rng(77);
    const Bytes endings[] = {{}, Bytes(129, 0x11), {0x21, 0x22, 0x22}, {0x31, 0x31, 0x32}, {0x41}};
    for (std::size_t flat = 0; flat <= 8400; flat += flat < 140 ? 1 : flat > 8100 && flat < 8300 ? 3 : 11) {
        if (flat > 300 && flat < 8040) flat = 8040;
        for (const Bytes& ending : endings) {
            Bytes line = FlatRuns(rng, flat);
            line.insert(line.end(), ending.begin(), ending.end());
            Bytes busy(200 + rng() % 200);
            for (auto& b : busy) b = static_cast<std::uint8_t>(rng() % 3 * 0x40);
            Bytes halftone = line;
            halftone.insert(halftone.end(), busy.begin(), busy.end());
            ExpectSamePacking(place, halftone, "flat " + std::to_string(flat) + ", then few values");
            Bytes singles = line;
            const Bytes tail = Singles(150, 0x07, 0x08);
            singles.insert(singles.end(), tail.begin(), tail.end());
            singles.insert(singles.end(), 70, 0x09);  // and flat again: still the window loop
            ExpectSamePacking(place, singles, "flat " + std::to_string(flat) + ", then singles");
        }
    }
}

TEST(LineKernels, RandomLinesOfFewAndManyValues) {
    // Few values give dense short runs (halftoned content), many give
    // literals; lengths up to a full plane line and past the 16-bit sum.
    Placement place;
    std::mt19937 rng(1234);
    for (int round = 0; round < 3000; ++round) {
        const unsigned values = std::vector<unsigned>{2, 3, 4, 16, 256}[static_cast<std::size_t>(round % 5)];
        const std::size_t n = round % 7 == 0 ? 1 + rng() % kMaxLine : 1 + rng() % 400;
        Bytes line(n);
        for (auto& b : line) b = static_cast<std::uint8_t>(rng() % values * (256 / values));
        ExpectSamePacking(place, line, "random of " + std::to_string(values) + " values");
    }
}

TEST(LineKernels, NonZeroBytesFoundAlikeInEveryRange) {
    // Every range lo..hi of short lines (a sample of longer ones), ink just
    // outside both ends of the range, none or one inked byte inside at the
    // ends, the middle and around vector edges; lines flush against both
    // guards.
    Placement place;
    for (std::size_t n : {1u, 2u, 17u, 33u, 70u, 129u, 300u}) {
        const auto size = static_cast<std::int32_t>(n);
        const std::int32_t step = size <= 70 ? 1 : 7;
        for (std::int32_t lo = 0; lo < size; lo += step) {
            for (std::int32_t hi = lo;; hi = std::min(hi + step, size - 1)) {
                const std::int32_t inside[] = {-1, lo, hi, (lo + hi) / 2, lo + 15, lo + 16, lo + 31,
                                               lo + 32, lo + 64, hi - 16, hi - 32, hi - 63};
                for (std::int32_t k : inside) {
                    if (k != -1 && (k < lo || k > hi)) continue;
                    Bytes line(n, 0);
                    if (lo > 0) line[static_cast<std::size_t>(lo - 1)] = 0x40;
                    if (hi + 1 < size) line[static_cast<std::size_t>(hi + 1)] = 0x02;
                    if (k >= 0) line[static_cast<std::size_t>(k)] = 0x80;
                    for (const std::uint8_t* p : place.Place(line)) {
                        const std::int32_t first = ScalarKernels().firstNonZero(p, lo, hi + 1);
                        const std::int32_t last = ScalarKernels().lastNonZero(p, lo, hi);
                        ASSERT_EQ(first, k >= 0 ? k : hi + 1);
                        ASSERT_EQ(last, k >= 0 ? k : lo - 1);
                        for (const LineKernels* set : VectorSets()) {
                            ASSERT_EQ(set->firstNonZero(p, lo, hi + 1), first)
                                << NameOf(set) << " n " << n << " ink " << k << " range " << lo << ".." << hi;
                            ASSERT_EQ(set->lastNonZero(p, lo, hi), last)
                                << NameOf(set) << " n " << n << " ink " << k << " range " << lo << ".." << hi;
                        }
                    }
                }
                if (hi == size - 1) break;
            }
        }
    }
}

TEST(LineKernels, PathsAreChosenByTheProcessorAndCapped) {
    EXPECT_EQ(KernelsFor(SimdPath::kScalar).path, SimdPath::kScalar);
    EXPECT_EQ(ScalarKernels().path, SimdPath::kScalar);
    const SimdPath best = SupportedSimdPath();
    EXPECT_EQ(KernelsFor(best).path, best);
    if (best == SimdPath::kNeon || best == SimdPath::kScalar) {
        // No x86-64 set here: asking for one gives the scalar set.
        for (SimdPath p : {SimdPath::kSse2, SimdPath::kAvx2, SimdPath::kAvx512}) {
            EXPECT_EQ(KernelsFor(p).path, SimdPath::kScalar) << NameOf(&KernelsFor(p));
        }
    } else {
        // An x86-64 path above what the processor runs falls back to the
        // best it has; NEON is no x86-64 path.
        EXPECT_EQ(KernelsFor(SimdPath::kAvx512).path, best);
        EXPECT_EQ(KernelsFor(SimdPath::kNeon).path, SimdPath::kScalar);
        if (best == SimdPath::kAvx512) {
            EXPECT_EQ(KernelsFor(SimdPath::kAvx2).path, SimdPath::kAvx2);
        }
        EXPECT_LE(static_cast<int>(ChooseKernels().path), static_cast<int>(best));
    }
}

}  // namespace
}  // namespace om
