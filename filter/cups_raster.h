// filter/cups_raster.h - CUPS raster pages through the raster path
//
// What the om-rastertoprn filter does between its command line and its
// output: reads CUPS raster page by page (filter/raster_reader.h), checks
// every page header before anything of the page is read
// (host/page_header.h), picks the print mode, and prints each page's lines
// through host::RasterJob into a sink.
//
// The mode and the other job choices come from the first page's header,
// where the PPD's options put them with setpagedevice, and the filter's
// options (the fifth argument of a CUPS filter) override them:
//
//   ColorModel  Gray, CMY or CMYK            header: cupsInteger2, the planes
//                                            (1, 3 or 4); 0: by cupsColorSpace
//                                            (K, W, SW: Gray; CMY: CMY; CMYK,
//                                            RGB, SRGB: CMYK)
//   OMDither    ErrorDiffusion or Ordered    header: cupsInteger0 (0 or 1)
//   OMPageEnd   Flush or FormFeed            header: cupsInteger1 (0 or 1)
//   OMPageLimit WIDTHxHEIGHT                 the largest page in pixels
//                                            (host::PageBound; 7200x10200)
//   OMInkLimit  100..400 (percent)           header: cupsInteger3 (0: 200)
//   OMBlack     Full or None                 header: cupsInteger4 (0 or 1)
//   OMCmykInput InkRules or AsIs             header: cupsInteger5 (0 or 1)
//   OMToneCurves per-ink curves (host/ink_rules.h)
//                                            header: cupsInteger6, a gamma
//                                            for every ink in hundredths
//                                            (120: CMYK:gamma=1.2; 0: none)
//   OMProfile   an ICC profile's file name, looked for in the fixed
//               folders of host::FindNamedProfile only; else the PPD's
//               *cupsICCProfile for the job's ColorModel (the first
//               qualifier; empty for any), a file name relative to
//               $CUPS_DATADIR/profiles or a full path the PPD names.
//
// The PPD's colour models ask for light (sRGB, sGray) and name the planes
// in cupsInteger2, so the raster path separates the page into inks under
// the ink rules; CMYK raster from other PPDs goes through the same rules.
// The mode holds for the whole job; a later page in another colour space is
// separated into the job's planes. FormFeed selects the module's extended
// variant: every page ends with a form feed after its cupsHeight lines.
//
// Every page that is started is ended as the module ends pages (flush, or
// the form feed of the extended variant), whatever happens: when its raster
// ends early or is malformed, and when the job is cancelled, the lines given
// so far are ended as a page (the rest of the page is blank paper), so the
// printer always gets a complete stream. Only a sink that fails, or a
// module call that is refused, leaves a page open: nothing more can be sent.
//
// The end of the input: where a page header would start, the job is done;
// bytes after the last page that are fewer than a page header are reported
// with a WARNING: line and the job still succeeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "filter/raster_reader.h"
#include "host/page_header.h"
#include "host/raster_path.h"

namespace om::filter {

// Lines for standard error: "INFO: ...", "PAGE: 1 1", "WARNING: ...",
// "ERROR: ...".
using Log = std::function<void(const std::string& line)>;

// Called after each page's last segment, before its PAGE line: pushes what
// the sink buffered to the printer; false when that failed. May be empty.
using FlushPage = std::function<bool()>;

// Whether the job has been cancelled; asked before every line. May be empty.
using Cancelled = std::function<bool()>;

// The job choices given as filter options; empty when not given.
struct FilterOptions {
    std::string colorModel;   // Gray, CMY, CMYK
    std::string dither;       // ErrorDiffusion, Ordered
    std::string pageEnd;      // Flush, FormFeed
    std::string pageLimit;    // OMPageLimit as given; bound holds it once read
    std::string inkLimit;     // OMInkLimit
    std::string black;        // OMBlack: Full, None
    std::string cmykInput;    // OMCmykInput: InkRules, AsIs
    std::string toneCurves;   // OMToneCurves
    bool toneCurvesGiven = false;
    std::string profile;      // OMProfile: a file name in the profile folders
    // Not options of the string: the PPD file ($PPD) and CUPS's data folder
    // ($CUPS_DATADIR) as CUPS gives them to its filters; may be empty.
    std::string ppdPath;
    std::string cupsDataDir;
    host::PageBound bound;    // the largest page taken
    // Not an option of the string: whether halftoning runs on a thread of
    // its own (host::JobOptions::pipelined); the same bytes either way.
    enum class Pipelining { kOff, kWherePays, kOn };
    Pipelining pipelining = Pipelining::kOff;
};

// The file of the PPD's *cupsICCProfile for colorModel (Gray, CMY, CMYK)
// in ppdText: a full path as it stands, a relative one under
// cupsDataDir/profiles; "" when the PPD names none.
std::string PpdProfile(const std::string& ppdText, const std::string& colorModel, const std::string& cupsDataDir);

// Reads the options that matter here from a CUPS option string
// ("ColorModel=CMY OMDither=Ordered ...").
FilterOptions ParseFilterOptions(const char* text);

struct FilterResult {
    bool ok = false;          // every page was printed, or the job was cancelled
    bool cancelled = false;   // stopped by Cancelled; the open page was ended
    int pages = 0;            // pages printed whole
};

// Prints every page of the CUPS raster read from source into the sink. Logs
// INFO lines per page, a PAGE line after each page that went to the printer
// (one ended early included), a WARNING line for bytes after the last page,
// and one ERROR line when the job fails: input that is not raster, a page
// header that is refused (naming the field and its value), page data that
// ends early or is malformed, a refused module call, a sink that failed.
FilterResult PrintCupsRaster(RasterSource source, const FilterOptions& options, host::Sink sink, const Log& log,
                             const FlushPage& flushPage = {}, const Cancelled& cancelled = {});

// The same for a raster stream held in memory (for fuzzing and tests).
FilterResult PrintCupsRasterBytes(const std::uint8_t* data, std::size_t size, const FilterOptions& options,
                                  host::Sink sink, const Log& log, const FlushPage& flushPage = {});

}  // namespace om::filter
