// The raster path's separation, halftoning and packing. Expected ink amounts are
// worked out by hand from the documented conversions.
#include <gtest/gtest.h>

#include <vector>

#include "host/separation.h"

namespace om::test {
namespace {

using ColorModel = host::ColorSpace;
using host::Halftone;
using host::Halftoner;

std::vector<std::uint8_t> InkOf(ColorModel model, std::vector<std::uint8_t> pixel, int planes) {
    std::vector<std::uint8_t> ink;
    host::SeparateRow(pixel.data(), 1, model, planes, &ink);
    return ink;
}

TEST(Separation, PixelsBecomeInkByTheDocumentedRules) {
    struct Case {
        const char* name;
        ColorModel model;
        std::vector<std::uint8_t> pixel;
        int planes;
        std::vector<std::uint8_t> ink;
    };
    const Case cases[] = {
        {"white", ColorModel::kRgb, {255, 255, 255}, 4, {0, 0, 0, 0}},
        {"red", ColorModel::kRgb, {255, 0, 0}, 4, {0, 255, 255, 0}},
        {"black goes to K alone", ColorModel::kRgb, {0, 0, 0}, 4, {0, 0, 0, 255}},
        // c m y = 155 105 55, K = 55 taken out of each.
        {"grey component replaced", ColorModel::kRgb, {100, 150, 200}, 4, {100, 50, 0, 55}},
        {"three planes", ColorModel::kRgb, {100, 150, 200}, 3, {155, 105, 55}},
        // grey = (299*100 + 587*150 + 114*200 + 500) / 1000 = 141.
        {"one plane", ColorModel::kRgb, {100, 150, 200}, 1, {114}},
        {"grey to four planes", ColorModel::kGray, {128}, 4, {0, 0, 0, 127}},
        {"grey to three planes", ColorModel::kGray, {128}, 3, {127, 127, 127}},
        // black at half alpha over white: (255*127 + 127) / 255 = 127.
        {"alpha over white", ColorModel::kGrayAlpha, {0, 128}, 1, {128}},
        {"transparent", ColorModel::kRgbAlpha, {255, 0, 0, 0}, 4, {0, 0, 0, 0}},
        {"CMYK as it is", ColorModel::kCmyk, {10, 20, 30, 40}, 4, {10, 20, 30, 40}},
        // cyan -> RGB 0 255 255 -> grey (587*255 + 114*255 + 500) / 1000 = 179.
        {"CMYK to one plane", ColorModel::kCmyk, {255, 0, 0, 0}, 1, {76}},
        {"CMYK black to three planes", ColorModel::kCmyk, {0, 0, 0, 255}, 3, {255, 255, 255}},
        {"black ink to one plane", ColorModel::kBlack, {200}, 1, {200}},
        {"black ink to four planes: K alone", ColorModel::kBlack, {200}, 4, {0, 0, 0, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InkOf(c.model, c.pixel, c.planes), c.ink);
    }
}

TEST(Separation, PreviewColoursInvertTheSeparation) {
    // Print a colour, turn its inks back into light: the colour comes back
    // in every mode (mono: its grey), deep colours included.
    struct Case { const char* name; std::vector<std::uint8_t> rgb; };
    const Case cases[] = {
        {"green patch", {0, 160, 0}},   // faded to 59 160 59 by a multiplicative preview
        {"dark blue", {20, 30, 90}},
        {"mid grey", {128, 128, 128}},
        {"orange", {250, 140, 10}},
        {"black", {0, 0, 0}},
        {"white", {255, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> cmyk = InkOf(ColorModel::kRgb, c.rgb, 4);
        const host::Light four = host::InkToLight(cmyk[0], cmyk[1], cmyk[2], cmyk[3]);
        EXPECT_EQ((std::vector<std::uint8_t>{four.r, four.g, four.b}), c.rgb);
        const std::vector<std::uint8_t> cmy = InkOf(ColorModel::kRgb, c.rgb, 3);
        const host::Light three = host::InkToLight(cmy[0], cmy[1], cmy[2], 0);
        EXPECT_EQ((std::vector<std::uint8_t>{three.r, three.g, three.b}), c.rgb);
        const std::vector<std::uint8_t> k = InkOf(ColorModel::kRgb, c.rgb, 1);
        const host::Light one = host::InkToLight(0, 0, 0, k[0]);
        const int grey = (299 * c.rgb[0] + 587 * c.rgb[1] + 114 * c.rgb[2] + 500) / 1000;
        EXPECT_EQ((std::vector<int>{one.r, one.g, one.b}), (std::vector<int>{grey, grey, grey}));
    }
    // Inks of more than a channel's light take all of it, no more.
    const host::Light deep = host::InkToLight(200, 0, 100, 100);
    EXPECT_EQ((std::vector<int>{deep.r, deep.g, deep.b}), (std::vector<int>{0, 155, 55}));
    // CMYK images go to the other modes through the same model:
    // C 100 K 100 leaves red 255 - 200 = 55, so the cyan plane gets 200.
    EXPECT_EQ(InkOf(ColorModel::kCmyk, {100, 0, 0, 100}, 3), (std::vector<std::uint8_t>{200, 100, 100}));
}

// Mean level of a flat field of `ink` after halftoning.
double MeanLevel(Halftone method, std::uint8_t ink, int size = 64) {
    Halftoner h(size, 1, method);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(size), ink), levels(static_cast<std::size_t>(size));
    double sum = 0;
    for (int y = 0; y < size; ++y) {
        h.Row(row.data(), y, levels.data());
        for (std::uint8_t l : levels) {
            EXPECT_LE(l, 15);
            sum += l;
        }
    }
    return sum / (size * size);
}

TEST(Halftoning, FlatFieldsKeepTheirInk) {
    for (Halftone method : {Halftone::kErrorDiffusion, Halftone::kOrdered}) {
        for (int ink : {1, 9, 17, 100, 128, 200, 254}) {
            SCOPED_TRACE(ink);
            EXPECT_NEAR(MeanLevel(method, static_cast<std::uint8_t>(ink)), ink * 15.0 / 255.0, 0.03);
        }
        EXPECT_EQ(MeanLevel(method, 0), 0.0);
        EXPECT_EQ(MeanLevel(method, 255), 15.0);
    }
}

TEST(Halftoning, DiffusionCarriesNoErrorIntoBlankPaper) {
    // Ink in the left half only: however much error builds up there, the
    // right half stays blank, so its lines can be left out.
    constexpr int kWidth = 40;
    Halftoner h(kWidth, 1, Halftone::kErrorDiffusion);
    std::vector<std::uint8_t> row(kWidth, 0), levels(kWidth);
    for (int x = 0; x < kWidth / 2; ++x) row[static_cast<std::size_t>(x)] = 9;
    for (int y = 0; y < 32; ++y) {
        h.Row(row.data(), y, levels.data());
        for (int x = kWidth / 2; x < kWidth; ++x) ASSERT_EQ(levels[static_cast<std::size_t>(x)], 0) << x << "," << y;
    }
    std::vector<std::uint8_t> blank(kWidth, 0);
    h.Row(blank.data(), 32, levels.data());
    EXPECT_EQ(levels, blank) << "a blank row after inked rows stays blank";
}

TEST(Packing, FirstPixelInTheHighNibble) {
    std::uint8_t packed[3] = {0xEE, 0xEE, 0xEE};
    const std::uint8_t levels[] = {1, 2, 3, 15, 9};
    host::PackLevels(levels, 5, packed);
    EXPECT_EQ(packed[0], 0x12);
    EXPECT_EQ(packed[1], 0x3F);
    EXPECT_EQ(packed[2], 0x90) << "an odd last pixel leaves the low nibble empty";
}

}  // namespace
}  // namespace om::test
