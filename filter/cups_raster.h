// filter/cups_raster.h - CUPS raster pages through the raster path
//
// What the om-rastertoprn filter does between its command line and its
// output: reads CUPS raster page by page with libcups, checks every page
// header before anything of it is used, picks the print mode, and prints
// each page's lines through host::RasterJob into a sink.
//
// The mode and the other job choices come from the first page's header,
// where the PPD's options put them with setpagedevice, and the filter's
// options (the fifth argument of a CUPS filter) override them:
//
//   ColorModel  Gray, CMY or CMYK            header: cupsColorSpace (K, W, SW:
//                                            Gray; CMY: CMY; CMYK, RGB: CMYK)
//   OMDither    ErrorDiffusion or Ordered    header: cupsInteger0 (0 or 1)
//   OMPageEnd   Flush or FormFeed            header: cupsInteger1 (0 or 1)
//
// The mode holds for the whole job; a later page in another colour space is
// separated into the job's planes. FormFeed selects the module's extended
// variant: every page ends with a form feed after its cupsHeight lines.
//
// Pages: cupsColorSpace W, SW (grey), K (black), RGB, SRGB, ADOBERGB, RGBA,
// CMY or CMYK; cupsBitsPerColor 8 or 16, or 1 for the one-colour spaces;
// cupsColorOrder chunked or banded (planar for one colour only); cupsWidth
// 1..OUTPUT_MAX_LINE_WIDTH; cupsBitsPerPixel and cupsBytesPerLine as these
// give them. Anything else stops the job with an error naming the field.
#pragma once

#include <cups/raster.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "host/raster_path.h"

namespace om::filter {

// Lines for standard error: "INFO: ...", "PAGE: 1 1", "ERROR: ...".
using Log = std::function<void(const std::string& line)>;

// Called after each page's last segment, before its PAGE line: pushes what
// the sink buffered to the printer; false when that failed. May be empty.
using FlushPage = std::function<bool()>;

// The job choices given as filter options; empty when not given.
struct FilterOptions {
    std::string colorModel;   // Gray, CMY, CMYK
    std::string dither;       // ErrorDiffusion, Ordered
    std::string pageEnd;      // Flush, FormFeed
    // Pages of more pixels (cupsWidth x cupsHeight) are refused; 0: only
    // the module's limits hold. A bound for fuzzing: compressed raster can
    // describe a page of millions of lines in a few bytes.
    std::int64_t maxPagePixels = 0;
};

// Reads the options that matter here from a CUPS option string
// ("ColorModel=CMY OMDither=Ordered ...").
FilterOptions ParseFilterOptions(const char* text);

// A page header checked for use: what the lines hold.
struct PageLayout {
    int width = 0;
    int height = 0;
    int colors = 0;                 // samples a pixel has in the raster: 1, 3 or 4
    bool banded = false;            // CCC MMM YYY per line instead of CMY CMY CMY
    bool inkToLight = false;        // CMY ink, given to the raster path as RGB light
    host::RowFormat format;         // the rows handed to the raster path
    std::size_t bytesPerLine = 0;   // cupsBytesPerLine
};

// Checks a page header; false with the reason (one line) when the page cannot
// be printed.
bool CheckPageHeader(const cups_page_header2_t& header, PageLayout* layout, std::string* why);

struct FilterResult {
    bool ok = false;
    int pages = 0;   // pages printed whole
};

// Prints every page of the CUPS raster read from fd into the sink. Logs INFO
// lines per page, a PAGE line after each printed page and one ERROR line when
// the job fails: input that is not raster, a page header that is malformed
// or cut short, bytes after the last page, page data that ends early, a
// refused module call, a sink that failed.
FilterResult PrintCupsRaster(int fd, const FilterOptions& options, host::Sink sink, const Log& log,
                             const FlushPage& flushPage = {});

// The same for a raster stream held in memory (for fuzzing and tests).
FilterResult PrintCupsRasterBytes(const std::uint8_t* data, std::size_t size, const FilterOptions& options,
                                  host::Sink sink, const Log& log, const FlushPage& flushPage = {});

}  // namespace om::filter
