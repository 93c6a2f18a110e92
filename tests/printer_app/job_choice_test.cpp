// What a job's options select (mode, halftoning, variant) and which raster
// page headers the printer takes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "printer-app/raster_job.h"

namespace om::app {
namespace {

// Each case gives ChooseJob's inputs and the mode name and halftoning it must pick; the monochrome
// cases expect "mono" even with 3 or 4 planes, and the two draft, continuous cases expect ordered
// halftoning where the others expect error diffusion.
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
        // The mode name must be one FindNamedMode knows; the assertion stops this case before the
        // keys are compared against an unfilled struct.
        ASSERT_TRUE(host::FindNamedMode(c.mode, &keys));
        // The choice's keys must match, byte for byte, the keys looked up by the same name, so the
        // name and the keys cannot drift apart.
        EXPECT_EQ(std::memcmp(&choice.options.keys, &keys, sizeof keys), 0);
        // A monochrome job carries one plane whatever the printer has; the 4-plane monochrome case
        // expects 1, and colour cases expect their own plane count.
        EXPECT_EQ(host::PlanesOfKeys(choice.options.keys), c.monochrome ? 1 : c.planes);
        EXPECT_EQ(choice.options.halftone, c.halftone);
        EXPECT_EQ(choice.options.extended, c.continuous);
        EXPECT_EQ(choice.options.lineWidth, 0);   // each page's width
        EXPECT_EQ(choice.options.leftSkip + choice.options.rightSkip, 0);
    }
}

// Builds a chunked header with every other field zero; bytes per line rounds the bits up to whole
// bytes, e.g. width 1001 at 1 bit and 1 channel gives (1001 + 7) / 8 = 126.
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

// The header check is the CUPS raster filter's (host/page_header): the
// same pages taken, up to A3 at 600 dpi, banded colour and CMY ink among
// them.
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
        {CUPS_CSPACE_CMY, 8, 3, host::ColorSpace::kRgb},     // ink, read as its complement
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "colour space " << c.space << ", " << c.bits << " bits");
        host::PageLayout layout;
        std::string why;
        // The odd width 1001 leaves the 1-bit black line with padding bits in its last byte, which
        // the check must accept.
        ASSERT_TRUE(CheckRasterPage(Header(c.space, c.bits, c.channels, 1001), &layout, &why)) << why;
        EXPECT_EQ(layout.format.space, c.expected);
        EXPECT_EQ(layout.format.bitsPerSample, static_cast<int>(c.bits));
    }
    // The widest page (12 inches at 600 dpi), and one pixel more.
    host::PageLayout layout;
    std::string why;
    // 7200 pixels is 12 inches at 600 dpi, the widest page accepted; 7201 must be refused, with
    // the refusal naming the field and its value.
    EXPECT_TRUE(CheckRasterPage(Header(CUPS_CSPACE_SW, 8, 1, 7200), &layout, &why)) << why;
    EXPECT_FALSE(CheckRasterPage(Header(CUPS_CSPACE_SW, 8, 1, 7201), &layout, &why));
    EXPECT_NE(why.find("cupsWidth 7201"), std::string::npos) << why;
}

TEST(RasterHeader, RefusesHeadersThatDoNotAddUp) {
    struct Case {
        const char* what;
        cups_page_header2_t header;
        const char* field;   // the field the refusal names
    };
    Case cases[] = {
        {"bytes per line short of the width", Header(CUPS_CSPACE_SRGB, 8, 3, 100), "cupsBytesPerLine"},
        {"bytes per line beyond the width", Header(CUPS_CSPACE_SRGB, 8, 3, 100), "cupsBytesPerLine"},
        {"bits per pixel not channels x bits", Header(CUPS_CSPACE_CMYK, 8, 4, 100), "cupsBitsPerPixel"},
        {"planar colour order", Header(CUPS_CSPACE_SRGB, 8, 3, 100), "cupsColorOrder"},
        {"a colour space without a separation", Header(CUPS_CSPACE_CIELab, 8, 3, 100), "cupsColorSpace"},
        {"1-bit RGB", Header(CUPS_CSPACE_SRGB, 1, 3, 100), "cupsBitsPerColor"},
        {"no width", Header(CUPS_CSPACE_SW, 8, 1, 0), "cupsWidth"},
    };
    // The first four cases start from consistent headers and are broken here: bytes per line one
    // short or three over (303 instead of 300), 24 bits per pixel where 8 bits by 4 channels gives
    // 32, and planar order.
    cases[0].header.cupsBytesPerLine -= 1;
    cases[1].header.cupsBytesPerLine += 3;
    cases[2].header.cupsBitsPerPixel = 24;
    cases[3].header.cupsColorOrder = CUPS_ORDER_PLANAR;
    for (const Case& c : cases) {
        host::PageLayout layout;
        std::string why;
        // Every case must be refused, and the reason must name the field at fault, so a refusal
        // for some other field does not pass.
        EXPECT_FALSE(CheckRasterPage(c.header, &layout, &why)) << c.what;
        EXPECT_NE(why.find(c.field), std::string::npos) << c.what << ": " << why;
    }
}

}  // namespace
}  // namespace om::app
