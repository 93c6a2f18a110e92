// Ordered dither from ink pixels in one pass against the reference
// (SeparateRow, Halftoner, the skips cleared, PackLevels): byte for byte,
// for K, CMY and CMYK ink, mask rows, ink limits, widths around the
// kernel's blocks, skips, with rows flush against unmapped pages; and
// through a job, the same command stream as the planes handed over split.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/ink_rules.h"
#include "host/ordered_dither.h"
#include "host/raster_kernels.h"
#include "host/raster_path.h"
#include "host/separation.h"
#include "support/guarded_buffer.h"

namespace om::test {
namespace {

using host::ColorSpace;
using host::Halftone;

// Each test runs for one, three and four planes.
constexpr int kPlaneCounts[] = {1, 3, 4};
// Widths sit on and around multiples of 16 and 32, plus small, odd and large ones, so partial
// blocks at the row end get exercised.
constexpr int kWidths[] = {1, 2, 3, 7, 8, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 95, 96, 127, 128, 160, 257, 1001};

// kNearSteps puts values within 2 of multiples of 17.
enum class Fill { kRandom, kExtremes, kMostlyBlank, kBlank, kFlat, kNearSteps };
constexpr Fill kFills[] = {Fill::kRandom, Fill::kExtremes, Fill::kMostlyBlank, Fill::kBlank, Fill::kFlat,
                           Fill::kNearSteps};

void FillRow(Fill fill, std::mt19937* rng, std::uint8_t* row, std::size_t n) {
    std::uniform_int_distribution<int> byte(0, 255), pick(0, 15), step(0, 15), near(-2, 2);
    // flat is drawn on every call, whatever the fill, so kFlat gives a row of one value and the
    // random sequence moves on the same way for each fill.
    const int flat = byte(*rng);
    for (std::size_t i = 0; i < n; ++i) {
        int v = 0;
        switch (fill) {
            case Fill::kRandom: v = byte(*rng); break;
            case Fill::kExtremes: v = pick(*rng) < 8 ? 0 : 255; break;
            case Fill::kMostlyBlank: v = pick(*rng) == 0 ? byte(*rng) : 0; break;
            case Fill::kBlank: v = 0; break;
            case Fill::kFlat: v = flat; break;
            case Fill::kNearSteps: v = std::clamp(17 * step(*rng) + near(*rng), 0, 255); break;   // level edges
        }
        row[i] = static_cast<std::uint8_t>(v);
    }
}

// The reference's separation of ink pixels: K ink as it is, CMYK ink as it
// is, CMY ink as the light it leaves (each channel 255 - ink) in three planes.
void ReferenceInk(const std::uint8_t* pixels, int width, int planes, std::vector<std::uint8_t>* ink) {
    // n is one byte per plane per pixel. With three planes, the ink is turned into light, so ink
    // 200 becomes light 55 before it is separated as RGB.
    const auto n = static_cast<std::size_t>(width * planes);
    if (planes == 3) {
        std::vector<std::uint8_t> light(pixels, pixels + n);
        for (std::uint8_t& b : light) b = static_cast<std::uint8_t>(255 - b);
        host::SeparateRow(light.data(), width, ColorSpace::kRgb, 3, ink);
        return;
    }
    // One plane reads the pixels as K ink; otherwise they are four-ink CMYK.
    host::SeparateRow(pixels, width, planes == 1 ? ColorSpace::kBlack : ColorSpace::kCmyk, planes, ink);
}

// The number of pixels blanked at the left and right ends of each plane line.
struct Skips {
    int left, right;
};

TEST(OrderedDither, InkPixelsGiveTheReferenceBytes) {
    std::mt19937 rng(1721);
    for (const int planes : kPlaneCounts) {
        for (const int width : kWidths) {
            const auto w = static_cast<std::size_t>(width);
            // A packed plane line takes (w + 1) / 2 bytes, half a byte a pixel, so width 7 gives 4
            // bytes.
            const std::size_t lineBytes = (w + 1) / 2;
            // The skip pairs include the whole row split between the two sides and a skip clamped
            // to the width. Any pair wider than the row is dropped below, such as 3 + 2 at width
            // 3.
            const Skips skipsOf[] = {{0, 0}, {1, 0}, {0, 1}, {3, 2}, {width / 2, width - width / 2},
                                     {std::min(width, 33), 0}, {0, std::min(width, 34)}};
            // tail and head hold the same pixels, one against a guard at its end and one against a
            // guard at its start, so reads past either edge are caught. packed and split end at a
            // guard too.
            GuardedBuffer tail(w * static_cast<std::size_t>(planes), GuardAt::kEnd);
            GuardedBuffer head(w * static_cast<std::size_t>(planes), GuardAt::kStart);
            GuardedBuffer packed(lineBytes * static_cast<std::size_t>(planes), GuardAt::kEnd);
            GuardedBuffer split(w * static_cast<std::size_t>(planes), GuardAt::kEnd);
            for (const Skips skips : skipsOf) {
                if (skips.left + skips.right > width) continue;
                const host::PackedShape shape{width, planes, skips.left, skips.right};
                for (const Fill fill : kFills) {
                    // Ink limits: none, 200 %, 120 %.
                    const int limit = (static_cast<int>(fill) + skips.left) % 3 == 0   ? host::kNoInkLimit
                                      : (static_cast<int>(fill) + skips.left) % 3 == 1 ? host::InkLimitLevels(200)
                                                                                        : host::InkLimitLevels(120);
                    // Both sides use the same width, planes, halftone and limit, and both are
                    // given row y * 9, so their thresholds line up.
                    const host::PlaneHalftoner cells(width, planes, Halftone::kOrdered, limit);
                    host::Halftoner reference(width, planes, Halftone::kOrdered, limit);
                    std::vector<std::uint8_t> ink, levels(w * static_cast<std::size_t>(planes)), refPacked(lineBytes);
                    for (int y = 0; y < 8; ++y) {
                        SCOPED_TRACE("planes " + std::to_string(planes) + ", limit " + std::to_string(limit) +
                                     ", width " + std::to_string(width) +
                                     ", skips " + std::to_string(skips.left) + "+" + std::to_string(skips.right) +
                                     ", fill " + std::to_string(static_cast<int>(fill)) + ", row " +
                                     std::to_string(y));
                        FillRow(fill, &rng, tail.data(), tail.size());
                        std::memcpy(head.data(), tail.data(), tail.size());
                        // The reference ink is made from the same bytes as both dithered copies.
                        ReferenceInk(tail.data(), width, planes, &ink);

                        // SplitInkPixels must match the reference separation, including the
                        // inverted-light path for three planes.
                        host::SplitInkPixels(head.data(), width, planes, split.data());
                        ASSERT_EQ(0, std::memcmp(ink.data(), split.data(), ink.size())) << "split";

                        bool inked[4] = {};
                        // One pass from interleaved pixels writes every packed plane and sets
                        // inked[p] when plane p has any dot.
                        host::DitherInkPixels(tail.data(), shape, cells.Ordered(y * 9), packed.data(), inked);
                        bool inkedHead[4] = {};
                        std::vector<std::uint8_t> fromHead(packed.size());
                        host::DitherInkPixels(head.data(), shape, cells.Ordered(y * 9), fromHead.data(), inkedHead);
                        // Reference order: halftone to levels, clear the skips, pack each plane,
                        // then check for any nonzero byte.
                        reference.Row(ink.data(), y * 9, levels.data());
                        for (int p = 0; p < planes; ++p) {
                            const auto plane = levels.begin() + p * width;
                            std::fill(plane, plane + skips.left, 0);
                            std::fill(plane + width - skips.right, plane + width, 0);
                            host::PackLevels(levels.data() + p * width, width, refPacked.data());
                            const bool refInked = std::any_of(refPacked.begin(), refPacked.end(),
                                                              [](std::uint8_t b) { return b != 0; });
                            const std::uint8_t* got = packed.data() + static_cast<std::size_t>(p) * lineBytes;
                            ASSERT_EQ(0, std::memcmp(refPacked.data(), got, lineBytes)) << "plane " << p;
                            ASSERT_EQ(0, std::memcmp(got, fromHead.data() + p * lineBytes, lineBytes)) << "plane " << p;
                            EXPECT_EQ(refInked, inked[p]) << "plane " << p;
                            EXPECT_EQ(refInked, inkedHead[p]) << "plane " << p;
                        }
                    }
                }
            }
        }
    }
}

// Collects the command stream.
bool Collect(void* context, const std::uint8_t* data, std::size_t length) {
    static_cast<std::vector<std::uint8_t>*>(context)->insert(static_cast<std::vector<std::uint8_t>*>(context)->end(),
                                                             data, data + length);
    return true;
}

// A job fed ink pixels (PutRow of K or CMYK ink, PutInkPixels of any) gives
// the stream and the row levels of a job fed the same ink split into planes
// (PutInk), with either halftone, with and without skips, pipelined or
// not, over pages with blank, solid and random rows.
TEST(OrderedDither, JobsFedInkPixelsGiveTheStreamOfPlanes) {
    std::mt19937 rng(99);
    const char* modes[] = {"mono", "cmy", "cmyk"};
    for (const char* mode : modes) {
        for (const Halftone halftone : {Halftone::kOrdered, Halftone::kErrorDiffusion}) {
            for (const Skips skips : {Skips{0, 0}, Skips{5, 8}}) {
                for (const int feed : {0, 1, 2, 3}) {
                    // Bit 0 of feed chooses PutRow over PutInkPixels, and feeds 2 and 3 are
                    // pipelined.
                    const bool viaPutRow = feed % 2 == 1, pipelined = feed >= 2;
                    SCOPED_TRACE(std::string(mode) + (halftone == Halftone::kOrdered ? " ordered" : " diffusion") +
                                 ", skips " + std::to_string(skips.left) + (viaPutRow ? ", PutRow" : ", PutInkPixels") +
                                 (pipelined ? ", pipelined" : ""));
                    host::JobOptions options;
                    options.pipelined = pipelined;
                    options.pipelineRows = 3;
                    ASSERT_TRUE(host::FindNamedMode(mode, &options.keys));
                    options.halftone = halftone;
                    options.leftSkip = skips.left;
                    options.rightSkip = skips.right;
                    std::vector<std::uint8_t> streamPixels, streamPlanes;
                    // Two jobs with identical options write separate streams; one gets pixels and
                    // the other the same ink split into planes.
                    host::RasterJob pixels(options, {Collect, &streamPixels}), planes(options, {Collect, &streamPlanes});
                    constexpr int kWidth = 301, kHeight = 40;
                    ASSERT_TRUE(pixels.Start() && planes.Start());
                    ASSERT_TRUE(pixels.StartPage(kWidth, kHeight) && planes.StartPage(kWidth, kHeight));
                    const int n = pixels.planes();
                    // The planes() check needs StartPage to have run; a three-plane job is fed
                    // only through PutInkPixels.
                    if (viaPutRow && n == 3) continue;   // no row format holds CMY ink
                    const std::size_t bytes = static_cast<std::size_t>(kWidth * n);
                    std::vector<std::uint8_t> row(bytes), ink(bytes);
                    for (int y = 0; y < kHeight; ++y) {
                        // The first 8 rows are blank and the next 4 extremes; after that the fill
                        // follows kFills[y % 6], so row 13 gives kExtremes.
                        const Fill fill = y < 8 ? Fill::kBlank : y < 12 ? Fill::kExtremes : kFills[y % 6];
                        FillRow(fill, &rng, row.data(), row.size());
                        host::SplitInkPixels(row.data(), kWidth, n, ink.data());
                        // One plane is fed as K ink and otherwise as CMYK, 8 bits each.
                        const host::RowFormat format{n == 1 ? ColorSpace::kBlack : ColorSpace::kCmyk, 8};
                        ASSERT_TRUE(viaPutRow ? pixels.PutRow(row.data(), format) : pixels.PutInkPixels(row.data()));
                        ASSERT_TRUE(planes.PutInk(ink.data()));
                        // Row levels are compared only without pipelining.
                        for (int p = 0; p < n && !pipelined; ++p) {
                            ASSERT_EQ(0, std::memcmp(planes.rowLevels(p), pixels.rowLevels(p), kWidth)) << "row " << y;
                        }
                    }
                    ASSERT_TRUE(pixels.EndPage() && planes.EndPage());
                    pixels.Close();
                    planes.Close();
                    // Both jobs are closed before their whole streams are compared.
                    EXPECT_EQ(streamPlanes, streamPixels);
                    // Makes sure the equality is not between two empty or near-empty streams.
                    EXPECT_GT(streamPixels.size(), 100u);
                }
            }
        }
    }
}

}  // namespace
}  // namespace om::test
