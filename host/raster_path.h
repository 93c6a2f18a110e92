// host/raster_path.h - from rows of page pixels to the printer command stream
//
// The raster path that every front end shares (om-print, the CUPS raster
// filter, the printer application). A RasterJob takes a page's rows of
// continuous-tone pixels top to bottom and does the rest:
//
//   separation   every pixel becomes an ink amount 0..255 per plane of the
//                mode (K; C M Y; C M Y K), see host/separation.h;
//   halftoning   each plane is reduced to 16 levels (Floyd-Steinberg error
//                diffusion or an 8x8 ordered dither);
//   packing      two 4-bit pixels a byte, the first in the high nibble;
//   skipping     rows without ink are not handed to the module (it turns
//                them into skips), nor are rows below the page length of
//                the extended variant;
//   the module   one module job through its C interface: OutputOpen and
//                OutputInitTwo (Start), OutputInitPart (StartPage),
//                OutputProduceThree per inked row (PutRow), OutputFlushThree
//                or, in the extended variant, OutputFormFeedThree (EndPage),
//                OutputCompleteThree after every producing call once its
//                segments are written, and OutputClose (Close, destructor).
//
// Every producing call's segments go to the Sink in order, each once, before
// the call is acknowledged; the sink sees the command stream byte for byte.
//
// Failures: every step returns false once something failed, and failure()
// then says which module call refused (with its result word) or what was
// wrong, as one line of text fit for a job's state message. After a failure
// only Close (or the destructor) does anything; the module job is always
// closed. Nothing here throws, but a sink may throw: the RasterJob stays
// destructible and closes its module job.
//
// Linking: the CMake target om_host brings this library and the shared
// output module; om_host_core is the library alone, for a test that links a
// module of its own.
//
// One RasterJob drives one module job from one thread (the caller's); jobs
// share nothing.
//
// Pipelined (JobOptions::pipelined): the page's rows are halftoned and
// packed on a worker thread of the job, a block of rows at a time, while
// the caller's thread separates the next block and hands the block before
// to the module.
// Each plane's rows are still halftoned in order by one halftoner, so the
// command stream is byte for byte the one of the unpipelined job. The
// module and the sink are called from the caller's thread only; a failure
// of the module or the sink is reported by the first call after the block
// whose row failed (EndPage at the latest), with the same message, and the
// sink has seen the same bytes by then. The worker lives from the first
// page to Close (or the destructor), which stops and joins it whatever
// state the page is in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/icc_profile.h"
#include "host/ink_rules.h"
#include "host/ordered_dither.h"
#include "host/raster_kernels.h"
#include "host/separation.h"
#include "base/output_module.h"

namespace om::host {

// ---- Modes -------------------------------------------------------------

// The six mode keys of the print settings (modeKey0 .. modeKey5).
struct ModeKeys {
    std::int16_t key[6];
};

// The named modes: "mono" (one plane, K), "cmy" (three
// planes) and "cmyk" (four planes), with the keys 0,0,0,2,2,15,
// 16,0,0,4,0,10 and 0,0,0,4,0,15; "gray" (the CUPS colour model's name)
// is mono. Names are taken in any case ("CMYK", "Gray"), the same in
// every front end. False for any other name.
bool FindNamedMode(std::string_view name, ModeKeys* keys);

// Planes of the mode the keys select (1, 3 or 4), or 0 when the keys are not
// a supported mode.
int PlanesOfKeys(const ModeKeys& keys);

// "0,0,0,4,0,15".
std::string KeysText(const ModeKeys& keys);

// Plane letters in the order a raster line carries the planes: "K", "CMY",
// "CMYK".
const char* PlaneLetters(int planeCount);

// ---- Rows --------------------------------------------------------------

// The colour spaces of rows (ColorSpace) and the halftoning methods
// (Halftone) are those of host/separation.h.

// A row's layout: channels interleaved, bitsPerSample 8, 16 (native byte
// order, so a big-endian stream must be swapped first, as libcups's reader
// does) or 1 (kGray and kBlack only: eight pixels a byte, the first in the
// most significant bit, rows padded to whole bytes).
struct RowFormat {
    ColorSpace space = ColorSpace::kRgb;
    int bitsPerSample = 8;
};

// Whether the layout is one that PutRow takes.
bool RowFormatValid(RowFormat format);

// Bytes of one row of width pixels (0 for an invalid format).
std::size_t RowBytes(RowFormat format, int width);

// ---- The job -----------------------------------------------------------

struct JobOptions {
    ModeKeys keys = {{0, 0, 0, 4, 0, 15}};   // cmyk
    bool extended = false;    // form feed page ends (OutputFormFeedThree)
    // The settings' lineWidth in pixels, 0 .. OUTPUT_MAX_LINE_WIDTH. 0: each
    // page's width; in the extended variant the first page's width, which
    // then holds for the whole job. A page wider than the line width is
    // refused.
    std::int32_t lineWidth = 0;
    // Pixels at the start and end of every line that are not printed; they
    // are cleared before a line is handed over (the module sends whole bytes
    // at the ends of a line's ink).
    int leftSkip = 0;
    int rightSkip = 0;
    Halftone halftone = Halftone::kErrorDiffusion;
    // How pixels become ink (host/ink_rules.h).
    InkRules ink;
    // Halftoning on a worker thread, overlapping separation and the module
    // (see above); worth it where PipelinePays(). The same bytes either way.
    bool pipelined = false;
    // Pipelined: rows a block, 0 for a size chosen by the page's width and
    // planes (a few hundred KiB of ink a block).
    int pipelineRows = 0;
};

// Whether a pipelined job with this halftoning runs faster than an
// unpipelined one here, now: error diffusion (ordered dither takes less time
// than handing its rows over) of large pages, on a machine with more than
// one processor for this process and, by the load of the last minute, two
// idle ones (one for the caller's thread, one for the worker).
// pageSamples: the ink samples of the job's first page, planes x width x
// height (0: not known, taken as large). Under kPipelinedPageSamples a page
// takes less time on one thread: an A4 page at 300 dpi in four planes, or
// at 600 dpi in one, measured as fast or faster unpipelined; in three or
// four planes at 600 dpi the pipeline takes about 15 % off.
constexpr std::int64_t kPipelinedPageSamples = std::int64_t{64} << 20;
bool PipelinePays(Halftone method, std::int64_t pageSamples);

// Where the command stream goes: write(context, data, length) for each
// segment in order; false when the bytes could not be written, which fails
// the job.
struct Sink {
    bool (*write)(void* context, const std::uint8_t* data, std::size_t length) = nullptr;
    void* context = nullptr;
};

struct Failure {
    // The module call that was refused ("OutputInitPart"), or empty when the
    // failure is not a refused call (a page too wide, a sink that failed).
    std::string call;
    std::int16_t result = kOutputOk;   // the refused call's result word
    std::string message;               // one line, no trailing newline
};

// What the page end reports about rows that did not reach the paper.
struct PageReport {
    std::int32_t pageLines = 0;   // the page length used (the height unless given)
    long linesNotFed = 0;   // extended: inked rows below the page length, left out
    long linesNotSent = 0;  // extended: inked rows in the band the page length cuts
};

class RasterJob {
public:
    RasterJob(const JobOptions& options, Sink sink);
    ~RasterJob();   // closes the module job
    RasterJob(const RasterJob&) = delete;
    RasterJob& operator=(const RasterJob&) = delete;

    // OutputOpen and OutputInitTwo with the options' settings.
    bool Start();

    // Sets a page of width x height pixels up (OutputInitPart). pageLines:
    // extended variant only, the page length given to the form feed; 0 for
    // the height. Rows below it are not handed over, and the band it cuts is
    // not sent (see PageReport).
    bool StartPage(int width, int height, std::int32_t pageLines = 0);

    // The page's next row, RowBytes(format, width) bytes, read during the
    // call only. Rows come top to bottom, height of them.
    bool PutRow(const std::uint8_t* row, RowFormat format);

    // The page's next row as ink: planes() rows of width ink amounts
    // 0..255 (0 = none), plane after plane, read during the call only.
    // Ink too goes through the job's ink rules (JobOptions::ink), as a
    // PutRow of the same ink as pixels would: CMYK (or CMY) ink through the
    // black rules, the tone curves and the limit unless CMYK is taken as it
    // is; K ink through its tone curve.
    bool PutInk(const std::uint8_t* ink);

    // The page's next row as ink pixels: planes() samples a pixel in the
    // planes' order (K; C M Y; C M Y K), 8 bits each, planes() * width
    // bytes, read during the call only. PutInk of the samples split into
    // planes; where the ink rules leave the ink as it is (K ink without a
    // tone curve or profile, CMYK taken as it is) an unpipelined job with
    // ordered dither takes the row in one pass (host/ordered_dither.h), as
    // it does such a PutRow of K ink in one plane or CMYK ink in four (any
    // bit depth, widened to 8 bits first).
    bool PutInkPixels(const std::uint8_t* pixels);

    // Ends the page after its last row (OutputFlushThree, or
    // OutputFormFeedThree in the extended variant); report may be null.
    bool EndPage(PageReport* report = nullptr);

    // Ends the page after the rows given so far, the rest blank paper: as
    // EndPage after blank rows to the page's height (blank rows carry no
    // ink and are left out), in a time that does not grow with how many
    // rows are missing. For a page cut short or cancelled.
    bool EndPageBlank(PageReport* report = nullptr);

    // OutputClose; safe to call more than once.
    void Close();

    int planes() const { return planes_; }
    int pagesDone() const { return pagesDone_; }
    bool failed() const { return failed_; }
    const Failure& failure() const { return failure_; }

    // Unpipelined jobs: the last row's levels 0..15 of one plane (width of
    // them, skips cleared), as handed to the module; rowFed() is false when
    // the row lay below the page length and was not handed over. A
    // pipelined job hands rows over blocks later: rowLevels() is null.
    const std::uint8_t* rowLevels(int plane) const;
    bool rowFed() const { return rowFed_; }

private:
    class Pipeline;

    bool Fail(std::string call, std::int16_t result, std::string message);
    // A row of ink planes, the ink rules applied, to the halftoner.
    bool PutSeparated(const std::uint8_t* ink);
    // Whether ink given as planes leaves the ink rules as it is.
    bool InkPlanesUntouched() const;
    // Ink pixels (planes() samples a pixel) as a row of a colour space the
    // separation takes: K or CMYK as they are, CMY with K = 0 (samples_).
    const std::uint8_t* InkAsRow(const std::uint8_t* pixels, RowFormat* format);
    bool Check(OutputResult result, const char* call);
    bool Send(const SegmentList* list, const char* call);
    // Row y to the module: planes packed rows (see PackRow), inked[p]
    // whether plane p has ink.
    bool FeedPacked(int y, const std::uint8_t* packed, const bool* inked);
    // Pipelined: where the next row's ink goes (null on a failure), and the
    // row counted in once it is there.
    std::uint8_t* PipelineRow();
    bool PipelineRowDone();
    // Pipelined: the oldest block not yet handed to the module, once
    // halftoned, handed to it.
    bool FeedOldest();
    // Pipelined: hands every row given so far to the module.
    bool Drain();

    JobOptions options_;
    Sink sink_;
    PrintSettings settings_;
    JobContext* job_ = nullptr;
    int planes_ = 0;
    bool started_ = false;
    bool failed_ = false;
    Failure failure_;
    std::int32_t jobLineWidth_ = 0;
    // The ink rules made ready for the job's planes; planError_ says why
    // they could not be (Start fails with it).
    InkPlan plan_;
    std::unique_ptr<IccProfile> profile_;
    std::string planError_;
    int pagesDone_ = 0;

    // The page being printed.
    bool inPage_ = false;
    int width_ = 0;
    int height_ = 0;
    int y_ = 0;
    std::int32_t pageLines_ = 0;
    long fedLines_ = 0;
    long sentBandsEnd_ = 0;
    PageReport report_;
    bool rowFed_ = false;
    std::vector<PlaneHalftoner> halftoner_;   // one while a page is open
    std::vector<std::uint8_t> samples_;   // the row at 8 bits a sample
    std::vector<std::uint8_t> pixels_;    // PutInk's planes as ink pixels
    std::vector<std::uint8_t> ink_;
    std::vector<std::uint8_t> levels_;
    std::vector<std::uint8_t> packed_;
    std::unique_ptr<Pipeline> pipeline_;   // pipelined jobs, from the first page to Close
    // The last row went from ink pixels to packed_ in one pass: its levels
    // are packed_'s, unpacked into unpacked_ when rowLevels() asks.
    bool levelsPacked_ = false;
    mutable std::vector<std::uint8_t> unpacked_;
};

}  // namespace om::host
