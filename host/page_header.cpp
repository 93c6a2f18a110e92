// host/page_header.cpp - checking a CUPS or PWG raster page header before use
#include "host/page_header.h"

#include <algorithm>
#include <cstring>

namespace om::host {
namespace {

// The colour spaces printed, by their numbers in the header.
struct Space {
    std::uint32_t number;
    const char* name;
    int colors;
    ColorSpace rows;     // what the raster path is given
    // True only for CMY: its ink samples are handed on as RGB light.
    bool inkToLight;
    // True for the W, SW and RGB spaces, whose blank paper is all bits set; K, RGBA, CMY and CMYK
    // have blank paper all clear.
    bool whiteIsOnes;
    const char* mode;
};

// Searched in order by FindSpace; each number appears once, so at most one entry matches. Only W,
// SW and K have one colour, the spaces where 1-bit samples are taken.
constexpr Space kSpaces[] = {
    {0, "W", 1, ColorSpace::kGray, false, true, "mono"},
    {18, "SW", 1, ColorSpace::kGray, false, true, "mono"},
    {3, "K", 1, ColorSpace::kBlack, false, false, "mono"},
    {1, "RGB", 3, ColorSpace::kRgb, false, true, "cmyk"},
    {19, "SRGB", 3, ColorSpace::kRgb, false, true, "cmyk"},
    {20, "ADOBERGB", 3, ColorSpace::kRgb, false, true, "cmyk"},
    {2, "RGBA", 4, ColorSpace::kRgbAlpha, false, false, "cmyk"},
    {4, "CMY", 3, ColorSpace::kRgb, true, false, "cmy"},
    {6, "CMYK", 4, ColorSpace::kCmyk, false, false, "cmyk"},
};

// Banded is 1, between these two; CheckPageHeader refuses any order above kPlanar.
constexpr std::uint32_t kChunked = 0, kPlanar = 2;

const Space* FindSpace(std::uint32_t number) {
    for (const Space& s : kSpaces) {
        if (s.number == number) return &s;
    }
    return nullptr;
}

// Assembles a 32-bit word from four bytes: 00 00 1C 20 reads as 7200 big-endian, and as 0x201C0000
// little-endian.
std::uint32_t Word(const std::uint8_t* at, bool bigEndian) {
    if (bigEndian) {
        return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 | at[3];
    }
    return std::uint32_t{at[3]} << 24 | std::uint32_t{at[2]} << 16 | std::uint32_t{at[1]} << 8 | at[0];
}

std::string Num(std::uint64_t v) { return std::to_string(v); }

}  // namespace

PageHeader ReadPageHeader(const std::uint8_t* bytes, std::size_t size, bool bigEndian) {
    namespace f = page_header_field;
    PageHeader h;
    // A field that does not lie wholly within size reads as 0; a zero cupsWidth is then refused by
    // CheckPageHeader.
    const auto word = [&](std::size_t offset) { return offset + 4 <= size ? Word(bytes + offset, bigEndian) : 0u; };
    h.resolution[0] = word(f::kHWResolution);
    h.resolution[1] = word(f::kHWResolution + 4);
    h.width = word(f::kWidth);
    h.height = word(f::kHeight);
    h.bitsPerColor = word(f::kBitsPerColor);
    h.bitsPerPixel = word(f::kBitsPerPixel);
    h.bytesPerLine = word(f::kBytesPerLine);
    h.colorOrder = word(f::kColorOrder);
    h.colorSpace = word(f::kColorSpace);
    // cupsNumColors and the integers lie past the 420 bytes of a version 1 header, so a short
    // header leaves numColors at 0, which CheckPageHeader takes as no field. The 10 bytes compared
    // include the string's terminating zero.
    if (size >= kPageHeaderBytes) {
        h.numColors = word(f::kNumColors);
        for (std::size_t i = 0; i < 8; ++i) h.integer[i] = word(f::kInteger + 4 * i);
        h.pwg = std::memcmp(bytes, "PwgRaster", 10) == 0;
    }
    return h;
}

bool ParsePageBound(const std::string& text, PageBound* bound) {
    const std::size_t x = text.find_first_of("xX");
    // The first x or X splits the text, and both sides must be non-empty, so "7200x" and "x10200"
    // are refused.
    if (x == std::string::npos || x == 0 || x + 1 >= text.size()) return false;
    const auto number = [&](std::size_t from, std::size_t to, std::uint32_t* out) {
        // More than 10 digits is refused before accumulating, so v cannot overflow; then
        // 1..0xFFFFFFFF is required, e.g. "0x5" fails on its width of 0.
        if (to - from > 10) return false;
        std::uint64_t v = 0;
        for (std::size_t i = from; i < to; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            v = v * 10 + static_cast<std::uint64_t>(text[i] - '0');
        }
        if (v < 1 || v > 0xFFFFFFFFu) return false;
        *out = static_cast<std::uint32_t>(v);
        return true;
    };
    PageBound b;
    // *bound is written only when both numbers parse, so a refused text leaves it as it was.
    if (!number(0, x, &b.width) || !number(x + 1, text.size(), &b.height)) return false;
    *bound = b;
    return true;
}

std::string PageBoundText(const PageBound& bound) { return Num(bound.width) + " x " + Num(bound.height) + " pixels"; }

// Checks run in a fixed order (space, bits, colours, order, width, height, bits per pixel, bytes
// per line); the first failure sets *why and returns, and *layout is written only when all pass.
bool CheckPageHeader(const PageHeader& h, const PageBound& bound, PageLayout* layout, std::string* why) {
    const Space* space = FindSpace(h.colorSpace);
    if (space == nullptr) {
        *why = "cupsColorSpace " + Num(h.colorSpace) +
               " is not printed (W, SW, K, RGB, SRGB, ADOBERGB, RGBA, CMY or CMYK)";
        return false;
    }
    const std::uint32_t bpc = h.bitsPerColor;
    if (bpc != 8 && bpc != 16 && !(bpc == 1 && space->colors == 1)) {
        *why = "cupsBitsPerColor " + Num(bpc) + " is not printed for cupsColorSpace " + space->name +
               (space->colors == 1 ? " (1, 8 or 16)" : " (8 or 16)");
        return false;
    }
    if (h.numColors != 0 && h.numColors != static_cast<std::uint32_t>(space->colors)) {
        *why = "cupsNumColors " + Num(h.numColors) + " does not fit cupsColorSpace " + space->name + " (" +
               Num(static_cast<std::uint64_t>(space->colors)) + ")";
        return false;
    }
    if (h.colorOrder > kPlanar) {
        *why = "cupsColorOrder " + Num(h.colorOrder) + " is unknown (0 chunked, 1 banded, 2 planar)";
        return false;
    }
    // Planar is accepted only for one colour, where it is laid out the same as chunked.
    if (h.colorOrder == kPlanar && space->colors > 1) {
        *why = "cupsColorOrder 2 (planar) is not printed for cupsColorSpace " + std::string(space->name) +
               "; use chunked (0) or banded (1)";
        // The page limit is clipped to the module's own limits (OUTPUT_MAX_LINE_WIDTH pixels,
        // kMaxPageLines lines); a refusal names OMPageLimit only when the page bound is below the
        // module's limit in either direction.
        return false;
    }
    const std::uint32_t maxWidth = std::min<std::uint32_t>(bound.width, OUTPUT_MAX_LINE_WIDTH);
    const std::uint32_t maxHeight = std::min<std::uint32_t>(bound.height, kMaxPageLines);
    const std::string limit = maxWidth < OUTPUT_MAX_LINE_WIDTH || maxHeight < kMaxPageLines
                                  ? " (the page limit " + PageBoundText(bound) + "; OMPageLimit=WIDTHxHEIGHT raises it)"
                                  : " (the module's limit)";
    if (h.width < 1 || h.width > maxWidth) {
        *why = "cupsWidth " + Num(h.width) + " is outside 1.." + Num(maxWidth) + " pixels" +
               (h.width > maxWidth ? limit : "") + " at " + Num(h.resolution[0]) + " dpi";
        return false;
    }
    if (h.height < 1 || h.height > maxHeight) {
        *why = "cupsHeight " + Num(h.height) + " is outside 1.." + Num(maxHeight) + " lines" +
               (h.height > maxHeight ? limit : "") + " at " + Num(h.resolution[1]) + " dpi";
        return false;
    }
    // A one-colour page is treated as chunked whatever its order says.
    const bool chunked = h.colorOrder == kChunked || space->colors == 1;
    // For example, 16-bit RGB needs 48 bits a pixel chunked and 16 banded.
    const std::uint32_t bitsPerPixel = chunked ? bpc * static_cast<std::uint32_t>(space->colors) : bpc;
    if (h.bitsPerPixel != bitsPerPixel) {
        *why = "cupsBitsPerPixel " + Num(h.bitsPerPixel) + " does not fit " + Num(bpc) + "-bit " + space->name +
               (chunked ? " chunked" : " banded") + " (" + Num(bitsPerPixel) + ")";
        return false;
    }
    // Rounds up to whole bytes: 7201 pixels at 1 bit give 901 bytes; 1000 pixels of 8-bit banded
    // CMYK give 1000 a plane and 4000 a line.
    const std::size_t planeBytes = (std::size_t{h.width} * bitsPerPixel + 7) / 8;
    const std::size_t bytesPerLine = chunked ? planeBytes : planeBytes * static_cast<std::size_t>(space->colors);
    if (h.bytesPerLine != bytesPerLine) {
        *why = "cupsBytesPerLine " + Num(h.bytesPerLine) + " does not fit cupsWidth " + Num(h.width) + " at " +
               Num(bitsPerPixel) + " bits a pixel (" + Num(bytesPerLine) + ")";
        return false;
    }
    layout->width = static_cast<int>(h.width);
    layout->height = static_cast<int>(h.height);
    layout->colors = space->colors;
    layout->banded = !chunked;
    layout->inkToLight = space->inkToLight;
    layout->whiteIsOnes = space->whiteIsOnes;
    layout->format = {space->rows, static_cast<int>(bpc)};
    layout->bytesPerLine = bytesPerLine;
    // 8-bit chunked CMYK gives 4, 16-bit banded gives 2, and 1 bit rounds up to 1.
    layout->pixelBytes = ((chunked ? bitsPerPixel : bpc) + 7) / 8;
    layout->spaceName = space->name;
    layout->mode = space->mode;
    return true;
}

}  // namespace om::host
