// host/page_header.h - checking a CUPS or PWG raster page header before use
//
// The front ends that take raster pages from the printing system (the CUPS
// raster filter, the printer application) check every page header here, so
// both accept the same pages and refuse the others with the same words.
// The check reads nothing but the header: a page is refused before any
// line of it is read and before anything is allocated for it.
//
// The header as a raster stream holds it: 420 bytes in version 1 CUPS
// raster, 1796 bytes in versions 2 and 3 and in PWG raster, every number a
// 32-bit word in the stream's byte order (big-endian in PWG raster). The
// byte offsets of the fields used here are those of libcups's
// cups_page_header2_t (the filter checks them against it at compile time),
// so a header libcups has read can be given as it lies in memory, in the
// machine's own byte order.
//
// What is printed:
//   cupsColorSpace    W, SW (grey), K (black ink), RGB, SRGB, ADOBERGB, RGBA,
//                     CMY or CMYK (the numbers of libcups's cups_cspace_t)
//   cupsBitsPerColor  8 or 16, or 1 for the one-colour spaces
//   cupsNumColors     0 (version 1 has no such field) or the space's colours
//   cupsColorOrder    chunked (0) or banded (1); planar (2) for one colour
//   cupsWidth         1 .. the bound's width (at most OUTPUT_MAX_LINE_WIDTH)
//   cupsHeight        1 .. the bound's height (at most the module's last line)
//   cupsBitsPerPixel  as the bits per colour and the order give it
//   cupsBytesPerLine  as the width and the bits per pixel give it
// Every refusal is one line naming the field and its value, and what would
// have been taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/raster_path.h"

namespace om::host {

// Bytes of a page header in version 1 CUPS raster, and in every other.
inline constexpr std::size_t kPageHeaderBytesV1 = 420;
inline constexpr std::size_t kPageHeaderBytes = 1796;

// Byte offsets of the header's fields.
namespace page_header_field {
inline constexpr std::size_t kHWResolution = 276;   // two words: across, down
inline constexpr std::size_t kWidth = 372;
inline constexpr std::size_t kHeight = 376;
inline constexpr std::size_t kBitsPerColor = 384;
inline constexpr std::size_t kBitsPerPixel = 388;
inline constexpr std::size_t kBytesPerLine = 392;
inline constexpr std::size_t kColorOrder = 396;
inline constexpr std::size_t kColorSpace = 400;
inline constexpr std::size_t kNumColors = 420;      // not in version 1
inline constexpr std::size_t kInteger = 452;        // cupsInteger[16]
}  // namespace page_header_field

// The fields of a page header that printing uses, as numbers.
struct PageHeader {
    std::uint32_t resolution[2] = {0, 0};   // HWResolution, dots per inch
    std::uint32_t width = 0;                // cupsWidth, pixels
    std::uint32_t height = 0;               // cupsHeight, lines
    std::uint32_t bitsPerColor = 0;
    std::uint32_t bitsPerPixel = 0;
    std::uint32_t bytesPerLine = 0;
    std::uint32_t colorOrder = 0;
    std::uint32_t colorSpace = 0;
    std::uint32_t numColors = 0;
    // cupsInteger[0..7]: the PPD's job choices (the CUPS filter's: 0 halftone,
    // 1 page end, 2 planes, 3 ink limit, 4 black generation, 5 CMYK input,
    // 6 tone gamma; see filter/cups_raster.h).
    std::uint32_t integer[8] = {};
    // PWG raster (MediaClass "PwgRaster"): its integers are PWG's fields
    // (page count, transforms, image box), not a PPD's choices.
    bool pwg = false;
};

// Reads the fields from a header of size bytes (kPageHeaderBytesV1, or
// kPageHeaderBytes or more) whose words are big-endian or little-endian.
PageHeader ReadPageHeader(const std::uint8_t* bytes, std::size_t size, bool bigEndian);

// The largest page taken, in pixels. The default is the CUPS filter's: the
// largest medium it offers, A3 (11.7 x 16.5 in), at its highest resolution,
// 600 dpi, rounded up to 12 x 17 in: 7200 x 10200 pixels. Raising it past
// the module's limits (OUTPUT_MAX_LINE_WIDTH pixels, kMaxPageLines lines)
// raises nothing.
struct PageBound {
    std::uint32_t width = 7200;
    std::uint32_t height = 10200;
};

// The most lines a page may have: the module's last line number.
inline constexpr std::uint32_t kMaxPageLines = static_cast<std::uint32_t>(OUTPUT_MAX_BAND_INDEX) * 8 + 7;

// Reads "WIDTHxHEIGHT" (pixels, each at least 1) into *bound; false when
// the text is not such a pair.
bool ParsePageBound(const std::string& text, PageBound* bound);

// "7200 x 10200 pixels".
std::string PageBoundText(const PageBound& bound);

// What a checked header says about the page's lines.
struct PageLayout {
    int width = 0;
    int height = 0;
    int colors = 0;                 // samples a pixel has in the raster: 1, 3 or 4
    bool banded = false;            // CCC MMM YYY per line instead of CMY CMY CMY
    bool inkToLight = false;        // CMY ink, given to the raster path as RGB light
    bool whiteIsOnes = false;       // blank paper is all bits set (light), else all clear (ink)
    RowFormat format;               // the rows handed to the raster path
    std::size_t bytesPerLine = 0;   // cupsBytesPerLine
    std::size_t pixelBytes = 0;     // bytes a pixel (chunked) or a sample (banded) takes; 1 for 1 bit
    const char* spaceName = "";     // "CMYK"
    const char* mode = "";          // the mode a job of such pages prints in by default: mono, cmy, cmyk
};

// Checks a header against what is printed and against the bound; false
// with the reason (one line, naming the field and its value) when the page
// cannot be printed.
bool CheckPageHeader(const PageHeader& header, const PageBound& bound, PageLayout* layout, std::string* why);

}  // namespace om::host
