// What a job's options select (mode, halftoning, variant) and which raster
// page headers the printer takes.
#include <gtest/gtest.h>

#include <cstring>

#include "printer-app/raster_job.h"

namespace om::app {
namespace {

TEST(JobChoice, ModeHalftoneAndVariantFollowTheJobsOptions) {
    struct Case {
        int planes;
        bool monochrome;
        ipp_quality_t quality;
        bool continuous;
        const char* mode;
        host::Halftone halftone;
    };
    const Case cases[] = {
        {1, false, IPP_QUALITY_NORMAL, false, "mono", host::Halftone::kErrorDiffusion},
        {3, false, IPP_QUALITY_NORMAL, false, "cmy", host::Halftone::kErrorDiffusion},
        {4, false, IPP_QUALITY_HIGH, false, "cmyk", host::Halftone::kErrorDiffusion},
        {4, true, IPP_QUALITY_NORMAL, false, "mono", host::Halftone::kErrorDiffusion},
        {3, true, IPP_QUALITY_DRAFT, true, "mono", host::Halftone::kOrdered},
        {4, false, IPP_QUALITY_DRAFT, true, "cmyk", host::Halftone::kOrdered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.planes << " planes, " << (c.monochrome ? "monochrome" : "colour") << ", "
                                        << c.quality << (c.continuous ? ", continuous" : ""));
        const JobChoice choice = ChooseJob(c.planes, c.monochrome, c.quality, c.continuous);
        EXPECT_STREQ(choice.modeName, c.mode);
        host::ModeKeys keys{};
        ASSERT_TRUE(host::FindNamedMode(c.mode, &keys));
        EXPECT_EQ(std::memcmp(&choice.options.keys, &keys, sizeof keys), 0);
        EXPECT_EQ(host::PlanesOfKeys(choice.options.keys), c.monochrome ? 1 : c.planes);
        EXPECT_EQ(choice.options.halftone, c.halftone);
        EXPECT_EQ(choice.options.extended, c.continuous);
        EXPECT_EQ(choice.options.lineWidth, 0);   // each page's width
        EXPECT_EQ(choice.options.leftSkip + choice.options.rightSkip, 0);
    }
}

cups_page_header2_t Header(cups_cspace_t space, unsigned bits, unsigned channels, unsigned width) {
    cups_page_header2_t h;
    std::memset(&h, 0, sizeof h);
    h.cupsColorSpace = space;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsBitsPerColor = bits;
    h.cupsBitsPerPixel = bits * channels;
    h.cupsWidth = width;
    h.cupsHeight = 10;
    h.cupsBytesPerLine = (width * bits * channels + 7) / 8;
    return h;
}

TEST(RasterHeader, TakesGreyBlackRgbAndCmykPages) {
    struct Case {
        cups_cspace_t space;
        unsigned bits, channels;
        host::ColorSpace expected;
    };
    const Case cases[] = {
        {CUPS_CSPACE_SW, 8, 1, host::ColorSpace::kGray},     {CUPS_CSPACE_W, 16, 1, host::ColorSpace::kGray},
        {CUPS_CSPACE_K, 1, 1, host::ColorSpace::kBlack},     {CUPS_CSPACE_SRGB, 8, 3, host::ColorSpace::kRgb},
        {CUPS_CSPACE_ADOBERGB, 16, 3, host::ColorSpace::kRgb}, {CUPS_CSPACE_CMYK, 8, 4, host::ColorSpace::kCmyk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "colour space " << c.space << ", " << c.bits << " bits");
        host::RowFormat format;
        const char* why = nullptr;
        ASSERT_TRUE(RowFormatOfHeader(Header(c.space, c.bits, c.channels, 1001), &format, &why)) << why;
        EXPECT_EQ(format.space, c.expected);
        EXPECT_EQ(format.bitsPerSample, static_cast<int>(c.bits));
    }
    // The widest line the module takes, and one pixel more.
    host::RowFormat format;
    const char* why = nullptr;
    EXPECT_TRUE(RowFormatOfHeader(Header(CUPS_CSPACE_SW, 8, 1, OUTPUT_MAX_LINE_WIDTH), &format, &why));
    EXPECT_FALSE(RowFormatOfHeader(Header(CUPS_CSPACE_SW, 8, 1, OUTPUT_MAX_LINE_WIDTH + 1), &format, &why));
    EXPECT_NE(std::strstr(why, "16244"), nullptr);
}

TEST(RasterHeader, RefusesHeadersThatDoNotAddUp) {
    struct Case {
        const char* what;
        cups_page_header2_t header;
    };
    Case cases[] = {
        {"bytes per line short of the width", Header(CUPS_CSPACE_SRGB, 8, 3, 100)},
        {"bytes per line beyond the width", Header(CUPS_CSPACE_SRGB, 8, 3, 100)},
        {"bits per pixel not channels x bits", Header(CUPS_CSPACE_CMYK, 8, 4, 100)},
        {"planar colour order", Header(CUPS_CSPACE_SRGB, 8, 3, 100)},
        {"a colour space without a separation", Header(CUPS_CSPACE_CIELab, 8, 3, 100)},
        {"1-bit RGB", Header(CUPS_CSPACE_SRGB, 1, 3, 100)},
        {"no width", Header(CUPS_CSPACE_SW, 8, 1, 0)},
    };
    cases[0].header.cupsBytesPerLine -= 1;
    cases[1].header.cupsBytesPerLine += 3;
    cases[2].header.cupsBitsPerPixel = 24;
    cases[3].header.cupsColorOrder = CUPS_ORDER_PLANAR;
    for (const Case& c : cases) {
        host::RowFormat format;
        const char* why = nullptr;
        EXPECT_FALSE(RowFormatOfHeader(c.header, &format, &why)) << c.what;
        EXPECT_NE(why, nullptr) << c.what;
    }
}

}  // namespace
}  // namespace om::app
