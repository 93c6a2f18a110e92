// job/job_context.h - the job record and its per-plane records
//
// All state of a print job lives in one JobContext that OutputOpen allocates
// and OutputClose releases; the host holds only a pointer to it, so the
// layout is the module's own. The module keeps no other state between calls.
// The JobContext owns the OutputDescriptor with its SegmentList and Segment
// array, every node and block of the command chain, of each plane's band
// chain and of nextBand, the line buffers and the StateWord; never the
// host's RasterLine or bytes.
//
// Where the fields of the job record's table live:
//   - every field of the job keeps its name, except activePlanes, which was
//     always equal to planeCount: planeCount is the one count of planes;
//   - the per-plane LineState kept only what differs between planes: each
//     plane's curLine holds firstByte, lastByte and blank of the current
//     line (stream/line_encoding.h, the record encoder's input);
//   - lineInBand, lineNumber and bandIndex were the same in every plane:
//     they are held once, as the job's prevLine and curLine (LinePosition);
//   - a plane's prevLine span was never read: it is gone;
//   - bandRingLength is 0 or 1 and only says whether page setup ever set the
//     band blocks up: read it through BandsSetUp;
//   - phase and pageHeaderState hold the named values below.
//
// Per-plane arrays have room for kPlaneSlots planes; the mode table uses at
// most four. Per-plane loops run over the first planeCount slots.
#pragma once

#include <cstdint>

#include "base/output_module.h"
#include "job/state_word.h"
#include "stream/buffer_chain.h"
#include "stream/line_encoding.h"

namespace om {

inline constexpr int kPlaneSlots = 6;
static_assert(OUTPUT_MAX_PLANES <= kPlaneSlots);
static_assert(kPlaneSlots <= kMostLineHints, "one packing may hint every plane's next line");

// Raster block size of band and staging blocks before the line width asks
// for more (0xB000).
inline constexpr std::int32_t kMinRasterBlockSize = 45056;

// What the last producing call left for OutputCompleteThree to finish.
enum class Phase : std::int16_t {
    kPageSetUp = 0,  // no producing call since page setup: nothing to finish
    kInBand = 1,     // the line joined the band being assembled
    kFirstBand = 2,  // the page's first staged line, in a band of its own
    kNewBand = 3,    // the line opened a new band: old band sent, new one in staging
    kFlushed = 4,    // the page's last band sent: release the page's buffers
    kFormFed = 5,    // page ended by a form feed: empty the band it sent
};

// Whether this page's header has gone out.
enum class PageHeader : std::int16_t {
    kPending = 0,  // page set up, header not sent
    kSent = 2,     // OutputProduceThree sent it with the page's first line (the record's value)
};

// Where a line lies on the page: the same for every plane.
struct LinePosition {
    std::int16_t lineInBand;  // lineNumber % linesPerBand; -1 in prevLine: nothing staged
    std::int32_t lineNumber;
    std::int32_t bandIndex;   // lineNumber / linesPerBand
};

// No line staged, at line 0 of band 0.
inline constexpr LinePosition kStartPosition{-1, 0, 0};
// A line without ink.
inline constexpr LineState kBlankLine{0, 0, 1};

struct PlaneSlot {
    BufferNode band;          // head of the plane's band chain: the band being assembled
    LineState curLine;        // this plane's part of the current line: inked span, blank
    std::int16_t pixelShift;  // log2 of pixels per byte: 1 for 4-bit pixels
    const std::uint8_t* hostLine;  // byte 0 of the host's last line of this plane, null before
                                   // any: only for guessing where the next one lies
    LineHints hints;          // what packing this plane's line hints (band/line_intake.cpp)
};

}  // namespace om

struct JobContext {
    om::OutputDescriptor* output;
    std::int16_t bandRingLength;             // a flag under the record's name: 0 until the first
                                             // full page setup, then 1 (read through BandsSetUp)
    om::PlaneSlot planes[om::kPlaneSlots];
    om::BufferNode nextBand[om::kPlaneSlots];  // staging blocks for the next band
    om::BufferNode commands;                 // head of the command chain
    PlaneLine lineViews[om::kPlaneSlots];    // the line being processed, per plane
    std::int16_t linesPerBand;
    om::Phase phase;
    om::PageHeader pageHeaderState;
    std::int16_t lastPlaneSelect;            // selectCode of the last plane-select sent
    std::int16_t extendedMode;
    std::int32_t pageLines;
    std::int32_t pendingSkip;                // blank bands not yet sent as a skip
    std::int16_t colorMode;
    std::int16_t planeCount;
    om::StateWord* state;
    std::uint8_t* lineBuffers[om::kPlaneSlots];
    // The band being assembled: bandIndex is its number, lineInBand the last
    // of its lines with a record in the band blocks (-1: none); lineNumber is
    // the line staged last on this page.
    om::LinePosition prevLine;
    om::LinePosition curLine;                // the line of the current OutputProduceThree
    // The line kernels chosen when the job was opened (never null after).
    const om::LineKernels* kernels;
    // Kept by page setup for the checks of line intake and later setups.
    std::int16_t lineWidth;                  // widest plane line the current page accepts
    std::int16_t bufferWidth;                // lineWidth the plane buffers were sized for
};

namespace om {

// Lifecycle bodies of OutputOpen and OutputClose.
[[nodiscard]] std::int16_t OpenJob(JobContext** handle) noexcept;
void CloseJob(JobContext** handle) noexcept;

// True when every plane in use holds its band block, staging block and
// line buffer.
[[nodiscard]] bool HasPlaneBuffers(const JobContext* job) noexcept;

// True once a full page setup has given every plane in use its band block,
// staging block and line buffer (bandRingLength 1); false before the first
// full setup and after the completion of a flush released them.
[[nodiscard]] inline bool BandsSetUp(const JobContext* job) noexcept {
    return job->bandRingLength == 1 && job->planeCount > 0 && HasPlaneBuffers(job);
}

// Releases every plane's band chain, staging block and line buffer (all six
// slots, null-safe); pointers become null.
void FreePlaneBuffers(JobContext* job) noexcept;

// Puts the page's line positions and the planes' line states at the start:
// nothing staged, blank, line 0 of band 0.
void ResetLineStates(JobContext* job) noexcept;

}  // namespace om
