// The intake scan against the masked copy it replaces: for every pixel size
// and kernel set, ScanForIntake must give what copying the printable bytes,
// masking the edge bytes with EdgeMasks and running ScanLine on the copy
// gives: the blank flag, the byte span, and the bytes of the span as the
// record will carry them. Host lines lie flush against an unmapped page at
// their last touched byte and at their first byte.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "raster/inked_span.h"
#include "support/guarded_buffer.h"
#include "support/stream_bytes.h"

namespace om {
namespace {

using test::Bytes;
using test::GuardAt;
using test::GuardedBuffer;
using test::ToHex;

struct Scanned {
    std::int16_t blank;
    std::int32_t firstByte;
    std::int32_t lastByte;
    Bytes span;  // bytes firstByte..lastByte as encoded; empty for a blank line

    bool operator==(const Scanned&) const = default;
};

std::string Show(const Scanned& s) {
    return "blank " + std::to_string(s.blank) + " bytes " + std::to_string(s.firstByte) + ".." +
           std::to_string(s.lastByte) + " [" + ToHex(s.span) + "]";
}

// The masked copy: bytes f..l copied, EdgeMasks on the copy, its edge bytes
// stored, ScanLine on the copy.
Scanned ByCopy(const std::uint8_t* host, std::size_t size, PlaneLine line, std::int16_t shift) {
    Bytes copy(size + 1, 0xCD);
    const std::int32_t f = line.leftSkip >> shift;
    const std::int32_t l = (line.width - line.rightSkip - 1) >> shift;
    if (l >= f) std::memcpy(copy.data() + f, host + f, static_cast<std::size_t>(l - f + 1));
    std::int16_t start = line.leftSkip;
    std::int16_t count = static_cast<std::int16_t>(line.width - line.rightSkip - line.leftSkip);
    std::uint8_t edges[2];
    if (EdgeMasks(copy.data(), static_cast<std::int16_t>(8 >> shift), &start, &count, edges) == 0 && edges[0] != 0) {
        copy[static_cast<std::size_t>(start)] = edges[0];
        if (edges[1] != 0) copy[static_cast<std::size_t>(start + count + 1)] = edges[1];
    }
    line.data = copy.data();
    Scanned s{};
    s.blank = ScanLine(line, shift, &s.firstByte, &s.lastByte);
    if (s.blank != 1) s.span.assign(copy.begin() + s.firstByte, copy.begin() + s.lastByte + 1);
    return s;
}

Scanned ByScan(const std::uint8_t* host, PlaneLine line, std::int16_t shift, const LineKernels& kernels) {
    line.data = host;
    IntakeScan scan;
    ScanForIntake(line, shift, kernels, &scan);
    Scanned s{scan.blank, scan.firstByte, scan.lastByte, {}};
    if (s.blank != 1) {
        s.span.assign(host + s.firstByte, host + s.lastByte + 1);
        if (scan.headByte >= 0) s.span[static_cast<std::size_t>(scan.headByte - s.firstByte)] = scan.head;
        if (scan.tailByte >= 0) s.span[static_cast<std::size_t>(scan.tailByte - s.firstByte)] = scan.tail;
    }
    return s;
}

class IntakeScanTest : public ::testing::Test {
protected:
    static constexpr std::size_t kMax = 1024;

    IntakeScanTest() : atEnd_(kMax, GuardAt::kEnd), atStart_(kMax, GuardAt::kStart) {
        for (SimdPath p : {SimdPath::kScalar, SimdPath::kSse2, SimdPath::kAvx2, SimdPath::kAvx512}) {
            if (KernelsFor(p).path == p) sets_.push_back(&KernelsFor(p));
        }
    }

    // line holds the host's bytes 0 .. last touched byte.
    void Expect(const Bytes& line, PlaneLine given, std::int16_t shift) {
        const Scanned want = ByCopy(line.data(), line.size(), given, shift);
        std::uint8_t* end = atEnd_.data() + atEnd_.size() - line.size();
        std::memcpy(end, line.data(), line.size());
        std::memcpy(atStart_.data(), line.data(), line.size());
        for (const LineKernels* k : sets_) {
            for (const std::uint8_t* host : {static_cast<const std::uint8_t*>(end), static_cast<const std::uint8_t*>(atStart_.data())}) {
                const Scanned got = ByScan(host, given, shift, *k);
                ASSERT_EQ(got, want) << "set " << static_cast<int>(k->path) << ", " << (8 >> shift)
                                     << "-bit pixels, width " << given.width << " skips " << given.leftSkip << ", "
                                     << given.rightSkip << ", bytes " << ToHex(line) << "\n got  " << Show(got)
                                     << "\n want " << Show(want);
                ASSERT_TRUE(std::equal(line.begin(), line.end(), host)) << "the host's bytes were written";
            }
        }
    }

    GuardedBuffer atEnd_;
    GuardedBuffer atStart_;
    std::vector<const LineKernels*> sets_;
};

// The bytes a line of width pixels touches with rightSkip pixels left out:
// up to the byte of its last candidate pixel, at least one.
std::size_t TouchedBytes(std::int32_t width, std::int32_t rightSkip, std::int16_t shift) {
    const std::int32_t last = (width - rightSkip - 1) >> shift;
    return static_cast<std::size_t>(std::max(last + 1, 1));
}

TEST_F(IntakeScanTest, EveryEdgeMaskCaseAtEveryPixelSize) {
    // Three bytes; the edge bytes take values with ink in every pixel
    // position, the middle byte is blank or inked; every left and right skip,
    // including spans ending inside one byte and skips that overlap.
    const std::uint8_t edges[] = {0x00, 0xFF, 0x80, 0x01, 0x0F, 0xF0, 0x3C, 0x81, 0x18, 0x42};
    for (std::int16_t shift = 0; shift <= 3; ++shift) {
        const std::int32_t width = 3 << shift;
        for (std::uint8_t a : edges) {
            for (std::uint8_t b : {std::uint8_t{0x00}, std::uint8_t{0x10}}) {
                for (std::uint8_t c : edges) {
                    for (std::int32_t left = 0; left < width; ++left) {
                        for (std::int32_t right = 0; left + right <= width + 1; ++right) {
                            PlaneLine given{};
                            given.width = static_cast<std::int16_t>(width);
                            given.leftSkip = static_cast<std::int16_t>(left);
                            given.rightSkip = static_cast<std::int16_t>(right);
                            Bytes line{a, b, c};
                            line.resize(TouchedBytes(width, right, shift));
                            Expect(line, given, shift);
                            if (HasFatalFailure()) return;
                        }
                    }
                }
            }
        }
    }
}

TEST_F(IntakeScanTest, WidthsThatEndInsideAByte) {
    // 4-bit pixels and an odd width: the last byte's second pixel is padding,
    // inked or not; and spans that start in the last byte.
    for (std::int16_t shift = 1; shift <= 3; ++shift) {
        const std::int32_t ppb = 1 << shift;
        for (std::int32_t width = 1; width <= 5 * ppb; ++width) {
            for (std::uint8_t last : {std::uint8_t{0x00}, std::uint8_t{0x01}, std::uint8_t{0xFF}, std::uint8_t{0x80}}) {
                Bytes line(static_cast<std::size_t>((width + ppb - 1) / ppb), 0x00);
                line.back() = last;
                if (line.size() > 2) line[1] = 0x20;
                for (std::int32_t left = 0; left < width; left += 1) {
                    PlaneLine given{};
                    given.width = static_cast<std::int16_t>(width);
                    given.leftSkip = static_cast<std::int16_t>(left);
                    Expect(line, given, shift);
                    if (HasFatalFailure()) return;
                }
            }
        }
    }
}

TEST_F(IntakeScanTest, RandomLinesWithSparseAndDenseInk) {
    std::mt19937 rng(99);
    for (int round = 0; round < 4000; ++round) {
        const auto shift = static_cast<std::int16_t>(round % 4);
        const std::int32_t ppb = 1 << shift;
        const std::int32_t bytes = 1 + static_cast<std::int32_t>(rng() % (round % 10 == 0 ? kMax : 200));
        const std::int32_t width = std::max(1, bytes * ppb - static_cast<std::int32_t>(rng() % ppb));
        PlaneLine given{};
        given.width = static_cast<std::int16_t>(width);
        given.leftSkip = static_cast<std::int16_t>(rng() % 3 == 0 ? 0 : rng() % static_cast<unsigned>(width));
        const std::int32_t room = width - given.leftSkip;
        given.rightSkip = static_cast<std::int16_t>(rng() % 3 == 0 ? 0 : rng() % static_cast<unsigned>(room + 2));
        Bytes line(TouchedBytes(width, given.rightSkip, shift));
        const unsigned density = rng() % 4;  // none, sparse, some, dense
        for (auto& v : line) {
            const bool inked = density == 3 || (density > 0 && rng() % (density == 1 ? 97 : 5) == 0);
            v = inked ? static_cast<std::uint8_t>(rng()) : 0;
        }
        Expect(line, given, shift);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace om
