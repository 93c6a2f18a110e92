// Raster lines into the raster path (host::RasterLines): every layout a
// checked page header allows, in every mode and halftone, must print as the
// same page given to PutRow as one row of interleaved samples (bands woven
// together, CMY ink turned into RGB light) does: the same stream and the
// same levels row by row.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/page_header.h"
#include "host/raster_line.h"
#include "host/raster_path.h"

namespace om::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

bool Append(void* context, const std::uint8_t* data, std::size_t length) {
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), data, data + length);
    return true;
}

// A page header of the given space (cupsColorSpace number), order (0
// chunked, 1 banded) and bits per colour, checked into *layout.
bool Layout(std::uint32_t space, std::uint32_t colors, std::uint32_t order, std::uint32_t bits, int width, int height,
            host::PageLayout* layout) {
    host::PageHeader h;
    h.resolution[0] = h.resolution[1] = 300;
    h.width = static_cast<std::uint32_t>(width);
    h.height = static_cast<std::uint32_t>(height);
    h.bitsPerColor = bits;
    const bool chunked = order == 0 || colors == 1;
    h.bitsPerPixel = chunked ? bits * colors : bits;
    const std::uint32_t planeBytes = (h.width * h.bitsPerPixel + 7) / 8;
    h.bytesPerLine = chunked ? planeBytes : planeBytes * colors;
    h.colorOrder = order;
    h.colorSpace = space;
    h.numColors = colors;
    std::string why;
    return host::CheckPageHeader(h, {}, layout, &why);
}

// The line as one row of interleaved samples, written out plainly: sample
// s of pixel x comes from band s (banded) or from the pixel (chunked), and
// CMY ink becomes RGB light (all bits flipped).
Bytes ReferenceRow(const host::PageLayout& layout, const Bytes& line) {
    Bytes row(line.size());
    const std::size_t sampleBytes = layout.format.bitsPerSample == 16 ? 2 : 1;
    const auto colors = static_cast<std::size_t>(layout.colors);
    if (!layout.banded || colors == 1) {
        row = line;
    } else {
        const std::size_t band = line.size() / colors;
        for (std::size_t x = 0; x < static_cast<std::size_t>(layout.width); ++x) {
            for (std::size_t s = 0; s < colors; ++s) {
                for (std::size_t b = 0; b < sampleBytes; ++b) {
                    row[(x * colors + s) * sampleBytes + b] = line[s * band + x * sampleBytes + b];
                }
            }
        }
    }
    if (layout.inkToLight) {
        for (std::uint8_t& v : row) v = static_cast<std::uint8_t>(255 - v);
    }
    return row;
}

TEST(HostRasterLines, EveryLayoutPrintsAsItsInterleavedRow) {
    struct Space {
        std::uint32_t number, colors;
        const char* name;
    };
    const Space spaces[] = {{0, 1, "W"}, {3, 1, "K"}, {1, 3, "RGB"}, {2, 4, "RGBA"}, {4, 3, "CMY"}, {6, 4, "CMYK"}};
    const char* const modes[] = {"mono", "cmy", "cmyk"};
    constexpr int kWidth = 45, kHeight = 11;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255), pick(0, 3);
    int layouts = 0;
    for (const Space& space : spaces) {
        for (const std::uint32_t order : {0u, 1u}) {
            for (const std::uint32_t bits : {1u, 8u, 16u}) {
                host::PageLayout layout;
                if (!Layout(space.number, space.colors, order, bits, kWidth, kHeight, &layout)) continue;
                if (order == 1 && space.colors == 1) continue;   // the same as chunked
                ++layouts;
                // The page's lines: random samples with blank and solid stretches.
                std::vector<Bytes> lines(kHeight, Bytes(layout.bytesPerLine));
                for (Bytes& line : lines) {
                    for (std::uint8_t& v : line) {
                        const int kind = pick(rng);
                        v = static_cast<std::uint8_t>(kind == 0 ? 0 : kind == 1 ? 255 : byte(rng));
                    }
                }
                for (const char* mode : modes) {
                    for (const host::Halftone halftone : {host::Halftone::kErrorDiffusion, host::Halftone::kOrdered}) {
                        SCOPED_TRACE(std::string(space.name) + (order == 1 ? " banded " : " chunked ") +
                                     std::to_string(bits) + "-bit, mode " + mode +
                                     (halftone == host::Halftone::kOrdered ? ", ordered" : ", diffusion"));
                        host::JobOptions options;
                        ASSERT_TRUE(host::FindNamedMode(mode, &options.keys));
                        options.halftone = halftone;
                        Bytes viaLines, viaRows;
                        host::RasterJob a(options, {Append, &viaLines});
                        host::RasterJob b(options, {Append, &viaRows});
                        ASSERT_TRUE(a.Start() && b.Start());
                        ASSERT_TRUE(a.StartPage(kWidth, kHeight) && b.StartPage(kWidth, kHeight));
                        host::RasterLines feed;
                        for (int y = 0; y < kHeight; ++y) {
                            const Bytes row = ReferenceRow(layout, lines[static_cast<std::size_t>(y)]);
                            ASSERT_TRUE(feed.Put(&a, layout, lines[static_cast<std::size_t>(y)].data()))
                                << a.failure().message;
                            ASSERT_TRUE(b.PutRow(row.data(), layout.format)) << b.failure().message;
                            for (int p = 0; p < a.planes(); ++p) {
                                ASSERT_EQ(0, std::memcmp(a.rowLevels(p), b.rowLevels(p), kWidth))
                                    << "line " << y << ", plane " << p;
                            }
                        }
                        ASSERT_TRUE(a.EndPage() && b.EndPage());
                        EXPECT_EQ(viaLines, viaRows);
                    }
                }
            }
        }
    }
    EXPECT_EQ(layouts, 22);   // W and K at 1, 8, 16 bits; the others at 8 and 16, chunked and banded
}

// A job that failed refuses further lines, as PutRow does.
TEST(HostRasterLines, ALineAfterAFailureIsRefused) {
    host::PageLayout layout;
    ASSERT_TRUE(Layout(4, 3, 1, 8, 8, 2, &layout));   // banded CMY: the lines are the planes
    host::JobOptions options;
    ASSERT_TRUE(host::FindNamedMode("cmy", &options.keys));
    Bytes out;
    host::RasterJob job(options, {Append, &out});
    ASSERT_TRUE(job.Start());
    ASSERT_TRUE(job.StartPage(8, 1));
    host::RasterLines feed;
    const Bytes line(layout.bytesPerLine, 0x40);
    ASSERT_TRUE(feed.Put(&job, layout, line.data()));
    EXPECT_FALSE(feed.Put(&job, layout, line.data()));   // the page has one row
    EXPECT_EQ(job.failure().message, "a row came outside a page");
    EXPECT_FALSE(feed.Put(&job, layout, line.data()));
}

}  // namespace
}  // namespace om::test
