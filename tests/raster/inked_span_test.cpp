// tests/raster/inked_span_test.cpp - pixel-exact inked spans, and no over-reads
//
// The product scans whole zero bytes a word at a time and tests pixels only
// at the edges; Ref:: below is the plain definition, pixel by pixel and byte
// by byte, and the sweeps compare the two. Every line sits in a GuardedBuffer
// whose last (or first) byte touches an unmapped page, so a read of one byte
// beyond what the scan may read faults, also in the plain build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "raster/inked_span.h"
#include "support/guarded_buffer.h"

namespace om {
namespace {

using test::GuardAt;
using test::GuardedBuffer;
using Bytes = std::vector<std::uint8_t>;

// ---- reference: the definitions, one pixel and one byte at a time ---------
namespace Ref {

// Only these four depths divide a byte into whole pixels; any other depth, 0, 3 and 16 included,
// makes the functions below refuse with -1.
bool ValidBits(std::int32_t b) { return b == 1 || b == 2 || b == 4 || b == 8; }

// Pixels are packed from the most significant bit down, so pixel k of its byte sits 8 - (k + 1) *
// b bits up; for b = 2 and p = 5, ppb is 4, k is 1, and bits 5..4 of data[1] are tested against
// mask 3.
bool Inked(const std::uint8_t* data, std::int32_t b, std::int32_t p) {
    const std::int32_t ppb = 8 / b;
    const std::int32_t k = p % ppb;
    return ((data[p / ppb] >> (8 - (k + 1) * b)) & ((1 << b) - 1)) != 0;
}

// Checks every pixel of [start, start + count) and narrows the span to the first through the last
// inked one; start and count are written only on success, and a span with no ink gets count 0 with
// start left as given.
std::int16_t FindInkedSpan(const std::uint8_t* data, std::int16_t b, std::int16_t* start, std::int16_t* count) {
    if (data == nullptr || start == nullptr || count == nullptr || !ValidBits(b)) return -1;
    const std::int32_t s = *start;
    const std::int32_t n = *count;
    // start + count is the span's end and must still fit an int16, so an end of 32767 is accepted
    // and 32768 refused.
    if (s < 0 || n < 0 || s + n > 32767) return -1;
    std::int32_t first = -1;
    std::int32_t last = -1;
    // In the whole-line case the 4-bit pixels of 00 0F F0 00 30 are 0,0,0,F,F,0,0,0,3,0, so first
    // is 3, last is 8, and the span comes back as start 3, count 6.
    for (std::int32_t p = s; p < s + n; ++p) {
        if (Inked(data, b, p)) {
            if (first < 0) first = p;
            last = p;
        }
    }
    if (first < 0) {
        *count = 0;
        return 0;
    }
    *start = static_cast<std::int16_t>(first);
    *count = static_cast<std::int16_t>(last - first + 1);
    return 0;
}

// Turns the inked pixel span into bytes: start becomes the byte of the first inked pixel, count
// the number of whole bytes after it before the end byte, edges[0] that first byte with the pixels
// before the span masked off, and edges[1] the byte holding the span's end with the pixels after
// it masked off, or 0 when the span ends on a byte boundary.
std::int16_t EdgeMasks(const std::uint8_t* data, std::int16_t b, std::int16_t* start, std::int16_t* count,
                       std::uint8_t* edges) {
    if (data == nullptr || start == nullptr || count == nullptr || edges == nullptr) return -1;
    // Edges are cleared after the null checks but before the span is validated, so a refused span
    // leaves edges zero and start and count as given, while a null argument writes nothing.
    edges[0] = edges[1] = 0;
    if (FindInkedSpan(data, b, start, count) != 0) return -1;
    // No ink gives byte span 0, 0 with both edges zero, whatever start was.
    if (*count == 0) {
        *start = 0;
        return 0;
    }
    const std::int32_t ppb = 8 / b;
    const std::int32_t p0 = *start;
    const std::int32_t e = *start + *count;
    // fb and sr place the first inked pixel as a byte and a pixel within it; eb and er do the same
    // for the end, one past the last inked pixel. Pixels 3..8 at b = 4 give fb 1, sr 1, eb 4, er
    // 1, so n is 2, edges[0] is 0x0F & 0x0F and edges[1] is 0x30 & 0xF0.
    const std::int32_t fb = p0 / ppb, sr = p0 % ppb, eb = e / ppb, er = e % ppb;
    std::int32_t n = eb - fb - 1;
    edges[0] = data[fb];
    if (sr != 0) edges[0] = static_cast<std::uint8_t>(edges[0] & (0xFF >> (sr * b)));
    // When er is 0 the span ends on a byte boundary and data[eb] is not read at all, which keeps
    // the scan off the byte past the line.
    if (er != 0) edges[1] = static_cast<std::uint8_t>(data[eb] & ((0xFF << (8 - er * b)) & 0xFF));
    // n is -1 only when the span starts and ends inside byte fb (er is then never 0), and that one
    // byte must carry both masks: for 0xFF, b = 1, pixels 2..4, 0x3F & 0xF8 gives 0x38.
    if (n < 0) {
        n = 0;
        edges[0] = static_cast<std::uint8_t>(edges[0] & edges[1]);
        edges[1] = 0;
    }
    *start = static_cast<std::int16_t>(fb);
    *count = static_cast<std::int16_t>(n);
    return 0;
}

// Bytes f..l that ScanLine reads (l < f: none). A negative leftSkip starts
// the scan at byte 0.
std::int32_t FirstScanned(const PlaneLine& line, std::int16_t shift) { return std::max(line.leftSkip >> shift, 0); }
// Pixel bounds shifted by log2 of the pixels per byte give byte indices; when the span ends before
// it starts, e.g. width 4 with both skips 3 at shift 1, the last byte 0 falls below the first byte
// 1 and nothing is read.
std::int32_t LastScanned(const PlaneLine& line, std::int16_t shift) {
    return (line.width - line.rightSkip - 1) >> shift;
}

// Returns 1 for a line with nothing to print, and 0 with firstByte and lastByte set to the
// outermost non-zero bytes the candidate pixels touch; those bytes may hold ink outside the
// candidates, as with F0 01 0F, where byte 0 is reported. A byte scan comes first, then EdgeMasks
// over the candidate pixels confirms some ink lies inside them.
std::int16_t ScanLine(const PlaneLine& line, std::int16_t shift, std::int32_t* firstByte, std::int32_t* lastByte) {
    *firstByte = *lastByte = 0;
    // A null line, or one whose left skip covers all of it, is blank before the shift is even
    // checked.
    if (line.data == nullptr || line.leftSkip == line.width) return 1;
    // Shifts 4 to 31 pass here; 8 >> shift is then 0, so EdgeMasks refuses with -1 only after the
    // byte scan has set firstByte and lastByte.
    if (shift < 0 || shift > 31) return -1;
    const std::int32_t f = FirstScanned(line, shift);
    const std::int32_t l = LastScanned(line, shift);
    std::int32_t i = f;
    while (i <= l && line.data[i] == 0) ++i;
    // All candidate bytes zero, or l < f: blank, and when l < f no byte was read.
    if (i > l) return 1;
    *firstByte = i;
    // The backward scan needs no bound, since byte i, at or below l, is non-zero.
    std::int32_t j = l;
    while (line.data[j] == 0) --j;
    *lastByte = j;
    std::int16_t start = line.leftSkip;
    // Skips that exceed the width make count negative, and a negative leftSkip makes start
    // negative; EdgeMasks refuses either with -1, leaving the byte scan's indices in the outputs.
    auto count = static_cast<std::int16_t>(line.width - line.rightSkip - line.leftSkip);
    std::uint8_t edges[2];
    const std::int16_t r = EdgeMasks(line.data, static_cast<std::int16_t>(8 >> shift), &start, &count, edges);
    if (r != 0) return r;
    // edges[0] is non-zero exactly when some candidate pixel is inked, because it holds the first
    // inked pixel; otherwise the non-zero bytes held ink only outside the candidates, and the line
    // counts as blank with both bytes reset.
    if (edges[0] != 0) return 0;
    *firstByte = *lastByte = 0;
    return 1;
}

}  // namespace Ref

// A line in a guarded buffer of exactly its bytes.
struct Line {
    // The buffer holds exactly the given bytes, with the guard page after the last or before the
    // first, so a read one past that end faults.
    explicit Line(const Bytes& bytes, GuardAt guard = GuardAt::kEnd) : buffer(bytes.size(), guard) { Load(bytes); }
    // Load writes only bytes.size() bytes, so a refill must be as long as the buffer to replace
    // all of it.
    void Load(const Bytes& bytes) { std::copy(bytes.begin(), bytes.end(), buffer.data()); }
    const std::uint8_t* data() const { return buffer.data(); }
    GuardedBuffer buffer;
};

// Width and skips are narrowed to int16 as PlaneLine holds them; callers pass ints so the sweeps
// can go below zero.
PlaneLine MakePlaneLine(const std::uint8_t* data, std::int32_t width, std::int32_t leftSkip, std::int32_t rightSkip) {
    PlaneLine line{};
    line.data = data;
    line.width = static_cast<std::int16_t>(width);
    line.leftSkip = static_cast<std::int16_t>(leftSkip);
    line.rightSkip = static_cast<std::int16_t>(rightSkip);
    return line;
}

// ---- cases worked out by hand ----------------------------------------------

// A span in, the result and the span out (FindInkedSpan: pixels; EdgeMasks:
// bytes, with the edge bytes).
struct SpanCase {
    const char* name;
    Bytes data;
    std::int16_t bits;
    std::int16_t start, count;
    std::int16_t result;
    std::int16_t wantStart, wantCount;
    // Default 0 so the FindInkedSpan cases, which have no edges, can leave them out.
    std::uint8_t edge0 = 0, edge1 = 0;
};

TEST(InkedSpan, HandWorkedCases) {
    const SpanCase cases[] = {
        {"whole line", {0x00, 0x0F, 0xF0, 0x00, 0x30}, 4, 0, 10, 0, 3, 6},
        {"span of one inked pixel", {0x00, 0x0F, 0xF0, 0x00, 0x30}, 4, 4, 3, 0, 4, 1},
        {"no ink: start kept", {0x00, 0x0F, 0xF0, 0x00, 0x30}, 4, 5, 3, 0, 5, 0},
        {"2-bit pixels", {0x00, 0x24, 0x00, 0x80}, 2, 1, 14, 0, 5, 8},
        {"1-bit, inside one byte", {0xFF}, 1, 2, 3, 0, 2, 3},
        {"b 3 refused", {0xFF}, 3, 0, 4, -1, 0, 4},
        {"negative start refused", {0xFF}, 4, -1, 3, -1, -1, 3},
        {"start + count 32768 refused", {0xFF}, 4, 32760, 8, -1, 32760, 8},
        {"count 0 reads nothing", {0xFF}, 4, 7, 0, 0, 7, 0},
        {"negative count refused", {0xFF}, 4, 0, -1, -1, 0, -1},
        {"b 0 refused", {0xFF}, 0, 0, 2, -1, 0, 2},
        {"b 16 refused", {0xFF, 0xFF}, 16, 0, 1, -1, 0, 1},
        {"start + count 32767 accepted, no byte read", {0x00}, 8, 32767, 0, 0, 32767, 0},
        {"span ends on a byte boundary, next byte absent", {0x01, 0x01}, 1, 7, 9, 0, 7, 9},
        {"8-bit pixels", {0x00, 0x00, 0x01, 0x00, 0x02, 0x00}, 8, 1, 5, 0, 2, 3},
    };
    // Each case gets a buffer of exactly its bytes, so a span ending on a byte boundary, such as
    // pixels 7..15 of two 1-bit bytes, faults if the byte after it is read.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Line line{c.data};
        std::int16_t start = c.start, count = c.count;
        EXPECT_EQ(FindInkedSpan(line.data(), c.bits, &start, &count), c.result);
        EXPECT_EQ(start, c.wantStart);
        EXPECT_EQ(count, c.wantCount);
    }
}

// A refused call must leave start and count as they were.
TEST(InkedSpan, NullArgumentsAreRefused) {
    const Line line{{0xFF}};
    std::int16_t start = 0, count = 8;
    EXPECT_EQ(FindInkedSpan(nullptr, 1, &start, &count), -1);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(count, 8);
    EXPECT_EQ(FindInkedSpan(line.data(), 1, nullptr, &count), -1);
    EXPECT_EQ(FindInkedSpan(line.data(), 1, &start, nullptr), -1);
    EXPECT_EQ(count, 8);
}

TEST(EdgeMasks, HandWorkedCases) {
    const SpanCase cases[] = {
        {"two whole bytes and a partial last", {0x00, 0x0F, 0xF0, 0x00, 0x30}, 4, 0, 10, 0, 1, 2, 0x0F, 0x30},
        {"2-bit pixels", {0x00, 0x24, 0x00, 0x80}, 2, 1, 14, 0, 1, 1, 0x24, 0x80},
        {"ends on a byte boundary", {0x0A, 0xBC, 0xDE}, 4, 1, 5, 0, 0, 2, 0x0A, 0x00},
        {"one byte, masked at both ends", {0xFF}, 1, 2, 3, 0, 0, 0, 0x38, 0x00},
        {"one byte, 2-bit pixels", {0x5A}, 2, 1, 2, 0, 0, 0, 0x18, 0x00},
        {"no ink", {0x00, 0x00}, 4, 1, 3, 0, 0, 0, 0x00, 0x00},
        {"refused span: edges cleared, span kept", {0xFF}, 4, -1, 3, -1, -1, 3, 0x00, 0x00},
        {"refused b: edges cleared, span kept", {0xFF}, 5, 0, 1, -1, 0, 1, 0x00, 0x00},
        {"one whole byte", {0x00, 0xC3, 0x00}, 4, 1, 4, 0, 1, 0, 0xC3, 0x00},
        {"ink in the last partial byte only", {0x00, 0x00, 0x4F}, 4, 1, 4, 0, 2, 0, 0x40, 0x00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Line line{c.data};
        std::int16_t start = c.start, count = c.count;
        // 0xAA is a value no case expects, so edges left unwritten show up.
        std::uint8_t edges[2] = {0xAA, 0xAA};
        EXPECT_EQ(EdgeMasks(line.data(), c.bits, &start, &count, edges), c.result);
        EXPECT_EQ(start, c.wantStart);
        EXPECT_EQ(count, c.wantCount);
        EXPECT_EQ(edges[0], c.edge0);
        EXPECT_EQ(edges[1], c.edge1);
    }
}

// The null checks come before the edges are cleared, so even the edges keep 0xAA.
TEST(EdgeMasks, NullPointerWritesNothing) {
    const Line line{{0xFF}};
    std::int16_t start = 0, count = 8;
    std::uint8_t edges[2] = {0xAA, 0xAA};
    EXPECT_EQ(EdgeMasks(nullptr, 1, &start, &count, edges), -1);
    EXPECT_EQ(EdgeMasks(line.data(), 1, nullptr, &count, edges), -1);
    EXPECT_EQ(EdgeMasks(line.data(), 1, &start, nullptr, edges), -1);
    EXPECT_EQ(EdgeMasks(line.data(), 1, &start, &count, nullptr), -1);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(count, 8);
    EXPECT_EQ(edges[0], 0xAA);
    EXPECT_EQ(edges[1], 0xAA);
}

struct ScanCase {
    const char* name;
    Bytes data;  // empty: null data
    std::int16_t shift;
    std::int32_t width, leftSkip, rightSkip;
    std::int16_t result;
    std::int32_t first, last;
};

TEST(ScanLine, HandWorkedCases) {
    const ScanCase cases[] = {
        {"whole line", {0x00, 0x0F, 0xF0, 0x00, 0x30}, 1, 10, 0, 0, 0, 1, 4},
        {"skips narrow the bytes", {0x00, 0x0F, 0xF0, 0x00, 0x30}, 1, 10, 4, 1, 0, 2, 4},
        {"right skip drops the last bytes", {0x00, 0x0F, 0xF0, 0x00, 0x30}, 1, 10, 0, 2, 0, 1, 2},
        {"ink only outside the candidates", {0xF0, 0x00, 0x0F}, 1, 6, 1, 1, 1, 0, 0},
        {"edge bytes count with outside ink", {0xF0, 0x01, 0x0F}, 1, 6, 1, 1, 0, 0, 2},
        {"1-bit pixels", {0x00, 0x01, 0x80, 0x00}, 3, 32, 3, 2, 0, 1, 2},
        {"null data", {}, 1, 10, 0, 0, 1, 0, 0},
        {"leftSkip equals width", {0xFF, 0xFF}, 1, 4, 4, 0, 1, 0, 0},
        {"skips exceed width in one non-zero byte", {0xFF, 0xFF}, 3, 10, 5, 6, -1, 0, 0},
        {"width 0", {0xFF}, 1, 0, 0, 0, 1, 0, 0},
        {"skips exceed width, bytes zero", {0x00, 0x00}, 3, 10, 5, 6, 1, 0, 0},
        {"skips exceed width, empty candidate bytes", {0xFF, 0xFF}, 1, 4, 3, 3, 1, 0, 0},
        {"8-bit pixels", {0x00, 0x05, 0x00, 0x07, 0x00}, 0, 5, 0, 0, 0, 1, 3},
        {"blank line", Bytes(40, 0), 1, 80, 0, 0, 1, 0, 0},
        {"pixelShift 4 refused after the byte scan", {0x00, 0x01}, 4, 32, 0, 0, -1, 1, 1},
        {"negative pixelShift refused", {0x01}, -1, 1, 0, 0, -1, 0, 0},
        {"negative leftSkip refused, scan from byte 0", {0x00, 0x10}, 1, 4, -3, 0, -1, 1, 1},
        {"negative leftSkip, blank bytes", {0x00, 0x00}, 1, 4, -3, 0, 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Line line{c.data};
        const PlaneLine plane = MakePlaneLine(c.data.empty() ? nullptr : line.data(), c.width, c.leftSkip, c.rightSkip);
        // 77 is expected by no case, so each case shows that both outputs are written, on refusal
        // and on a blank line too.
        std::int32_t first = 77, last = 77;
        EXPECT_EQ(ScanLine(plane, c.shift, &first, &last), c.result);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
    }
}

// ---- the product against the reference -------------------------------------

void ExpectSameSpan(const std::uint8_t* data, std::int16_t b, std::int16_t start, std::int16_t count) {
    // Both sides start from the same span, and both EdgeMasks calls from the same preset edges, so
    // a difference in result, span or written edge bytes fails.
    std::int16_t s1 = start, c1 = count, s2 = start, c2 = count;
    ASSERT_EQ(FindInkedSpan(data, b, &s1, &c1), Ref::FindInkedSpan(data, b, &s2, &c2));
    ASSERT_EQ(s1, s2);
    ASSERT_EQ(c1, c2);

    std::uint8_t e1[2] = {0x55, 0x55}, e2[2] = {0x55, 0x55};
    s1 = s2 = start;
    c1 = c2 = count;
    ASSERT_EQ(EdgeMasks(data, b, &s1, &c1, e1), Ref::EdgeMasks(data, b, &s2, &c2, e2));
    ASSERT_EQ(s1, s2);
    ASSERT_EQ(c1, c2);
    ASSERT_EQ(e1[0], e2[0]);
    ASSERT_EQ(e1[1], e2[1]);
}

void ExpectSameScan(const PlaneLine& line, std::int16_t shift) {
    std::int32_t f1 = -5, l1 = -5, f2 = -5, l2 = -5;
    ASSERT_EQ(ScanLine(line, shift, &f1, &l1), Ref::ScanLine(line, shift, &f2, &l2));
    ASSERT_EQ(f1, f2);
    ASSERT_EQ(l1, l2);
}

// Fills of a line of n bytes with ppb pixels each: blank, solid, every single
// inked pixel (so the last byte is non-zero in some), every pixel but one,
// and a few random ones.
std::vector<Bytes> Fills(std::int32_t n, std::int32_t b, std::mt19937& rng) {
    // The blank and solid fills first; the loop adds two per pixel, so n bytes give 2 + 2 * n *
    // ppb + 4 fills.
    std::vector<Bytes> fills{Bytes(n, 0x00), Bytes(n, 0xFF)};
    const std::int32_t ppb = 8 / b;
    // Pixel p's bits in its byte: b = 2, p = 5 gives 3 << 4, which is 0x30.
    const auto pixelMask = [&](std::int32_t p) { return ((1 << b) - 1) << (8 - (p % ppb + 1) * b); };
    for (std::int32_t p = 0; p < n * ppb; ++p) {
        Bytes one(n, 0x00), allBut(n, 0xFF);
        one[p / ppb] = static_cast<std::uint8_t>(pixelMask(p));
        allBut[p / ppb] = static_cast<std::uint8_t>(allBut[p / ppb] & ~pixelMask(p));
        fills.push_back(one);
        fills.push_back(allBut);
    }
    for (int k = 0; k < 4; ++k) {
        Bytes r(n);
        // About one byte in four gets a random value, which may itself be 0.
        for (auto& byte : r) byte = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() : 0);
        fills.push_back(r);
    }
    return fills;
}

// Parameterized by the bit depth b; pixels per byte and the byte shift are derived from it.
class AgainstReference : public ::testing::TestWithParam<std::int16_t> {
protected:
    // Runs check(data) over every fill of a guarded line of n bytes; false
    // once a check has failed fatally.
    template <class Check>
    bool OverFills(std::int32_t n, GuardAt guard, Check check) {
        // One guarded buffer of n bytes is reused; every fill has n bytes and replaces it whole.
        Line line{Bytes(n), guard};
        for (const Bytes& fill : Fills(n, b, rng)) {
            line.Load(fill);
            check(line.data());
            // Stops at the first fatal mismatch instead of reporting it again for each remaining
            // fill.
            if (HasFatalFailure()) return false;
        }
        return true;
    }

    const std::int16_t b = GetParam();
    const std::int32_t ppb = 8 / b;
    // ppb is a power of two, so its trailing zeros are its log2: b = 1 gives shift 3 and b = 8
    // shift 0.
    const std::int16_t shift = static_cast<std::int16_t>(std::countr_zero(static_cast<unsigned>(ppb)));
    // Seeded per depth so each instance's random fills and spans repeat from run to run.
    std::mt19937 rng{1234u + static_cast<unsigned>(b)};
};

// Every start pixel 0..16 and every count 0..40, each line exactly as long as
// the bytes its span touches and flush against a guard page at either end.
TEST_P(AgainstReference, EveryOffsetAndLength) {
    for (std::int32_t start = 0; start <= 16; ++start) {
        for (std::int32_t count = 0; count <= 40; ++count) {
            SCOPED_TRACE(::testing::Message() << "start " << start << " count " << count);
            // The bytes that pixels 0 through start + count - 1 touch, at least 1 so a zero-length
            // span still has a buffer: b = 4, start 3, count 4 gives (3 + 4 + 1) / 2 = 4 bytes.
            const std::int32_t n = std::max((start + count + ppb - 1) / ppb, 1);
            for (GuardAt guard : {GuardAt::kEnd, GuardAt::kStart}) {
                const bool ok = OverFills(n, guard, [&](const std::uint8_t* data) {
                    ExpectSameSpan(data, b, static_cast<std::int16_t>(start), static_cast<std::int16_t>(count));
                });
                if (!ok) return;
            }
        }
    }
}

// Candidate spans from leftSkip 0..16 and end pixels leftSkip - ppb - 2 ..
// leftSkip + 40 (so also leftSkip + rightSkip > width). The line ends with
// byte l, the last the candidates touch (or with byte f when l < f and
// nothing may be read).
TEST_P(AgainstReference, ScanLineEverySkip) {
    for (std::int32_t left = 0; left <= 16; ++left) {
        // end is the width with rightSkip 0, one past the last candidate pixel; starting it ppb +
        // 2 below leftSkip makes the skips exceed the width, down to negative widths.
        for (std::int32_t end = left - ppb - 2; end <= left + 40; ++end) {
            SCOPED_TRACE(::testing::Message() << "leftSkip " << left << " end " << end);
            // One more than the larger of the last candidate byte and the first scanned byte: b =
            // 4, left 5, end 3 gives max(1, 2) + 1 = 3 bytes, so byte f exists even when l < f.
            const std::int32_t n = std::max((end - 1) >> shift, left >> shift) + 1;
            const bool ok = OverFills(n, GuardAt::kEnd, [&](const std::uint8_t* data) {
                ExpectSameScan(MakePlaneLine(data, end, left, 0), shift);
                // The same candidate pixels again with a right skip of 3 and the width grown by 3,
                // so rightSkip takes part in the byte bounds.
                ExpectSameScan(MakePlaneLine(data, end + 3, left, 3), shift);
            });
            if (!ok) return;
        }
    }
}

// Long random lines: mostly blank, sparse, dense; random spans and skips.
TEST_P(AgainstReference, RandomLines) {
    for (int round = 0; round < 400; ++round) {
        // At most 700 bytes keeps every pixel index, up to 5600 at b = 1, within int16.
        const std::int32_t n = 1 + static_cast<std::int32_t>(rng() % 700);
        const unsigned density = 1u << (rng() % 12);  // 1 in density bytes non-zero
        Bytes bytes(n);
        for (auto& byte : bytes) byte = static_cast<std::uint8_t>(rng() % density == 0 ? rng() % 256 : 0);
        const Line line{bytes, round % 2 == 0 ? GuardAt::kEnd : GuardAt::kStart};
        const std::int32_t pixels = n * ppb;
        for (int k = 0; k < 8; ++k) {
            const std::int32_t start = static_cast<std::int32_t>(rng() % pixels);
            // count runs at most to the end of the line, so the span never passes the buffer.
            const std::int32_t count = static_cast<std::int32_t>(rng() % (pixels - start + 1));
            SCOPED_TRACE(::testing::Message() << "round " << round << " span " << start << "," << count);
            ExpectSameSpan(line.data(), b, static_cast<std::int16_t>(start), static_cast<std::int16_t>(count));
            const std::int32_t right = static_cast<std::int32_t>(rng() % 5);
            // start as leftSkip and right as rightSkip on a width of start + count + right, so
            // ScanLine's candidates are exactly the span just checked.
            ExpectSameScan(MakePlaneLine(line.data(), start + count + right, start, right), shift);
            if (HasFatalFailure()) return;
        }
    }
}

// Names the instances b1, b2, b4 and b8 after their parameter.
std::string BitsName(const ::testing::TestParamInfo<std::int16_t>& param) {
    std::string name = "b";
    name += std::to_string(param.param);
    return name;
}

// Only the four valid depths; the invalid ones are covered by the hand-worked cases.
INSTANTIATE_TEST_SUITE_P(BitsPerPixel, AgainstReference, ::testing::Values<std::int16_t>(1, 2, 4, 8), BitsName);

}  // namespace
}  // namespace om
