// job/job_context.h - the job record and its per-plane records
//
// All state of a print job lives in one JobContext that OutputOpen allocates
// and OutputClose releases; the host holds only a pointer to it. The module
// keeps no other state between calls. The JobContext owns the
// OutputDescriptor with its SegmentList and Segment array, every node and
// block of the command chain, of each plane's band chain and of nextBand,
// the line buffers and the StateWord; never the host's RasterLine or bytes.
//
// Per-plane arrays have room for kPlaneSlots planes; the mode table uses at
// most four. Per-plane loops run over the first planeCount slots.
#pragma once

#include <cstdint>

#include "interface/output_module.h"
#include "interface/state_machine.h"
#include "stream/buffer_chain.h"

namespace om {

inline constexpr int kPlaneSlots = 6;

// Raster block size of band and staging blocks before the line width asks
// for more (0xB000).
inline constexpr std::int32_t kMinRasterBlockSize = 45056;

// What a plane knows about one line.
struct LineState {
    std::int32_t firstByte;   // first byte of the inked span
    std::int32_t lastByte;    // last byte of the inked span
    std::int16_t lineInBand;  // lineNumber % linesPerBand; -1 in prevLine: nothing staged
    std::int32_t lineNumber;
    std::int32_t bandIndex;   // lineNumber / linesPerBand
    std::int16_t blank;       // 1 no ink, 0 ink, -1 span refused by ScanLine
};

// No line staged, blank, at line 0 of band 0.
inline constexpr LineState kStartLineState{0, 0, -1, 0, 0, 1};

struct PlaneSlot {
    BufferNode band;          // head of the plane's band chain: the band being assembled
    LineState prevLine;       // the line staged last on this page
    LineState curLine;        // the line of the current OutputProduceThree
    std::int16_t pixelShift;  // log2 of pixels per byte: 1 for 4-bit pixels
};

}  // namespace om

struct JobContext {
    om::OutputDescriptor* output;
    std::int16_t bandRingLength;             // 0 until the first full page setup, then 1
    om::PlaneSlot planes[om::kPlaneSlots];
    om::BufferNode nextBand[om::kPlaneSlots];  // staging blocks for the next band
    om::BufferNode commands;                 // head of the command chain
    PlaneLine lineViews[om::kPlaneSlots];    // the line being processed, per plane
    std::int16_t linesPerBand;
    std::int16_t phase;                      // what the last producing call left for completion
    std::int16_t pageHeaderState;            // 2 once the page header went out
    std::int16_t lastPlaneSelect;            // selectCode of the last plane-select sent
    std::int16_t extendedMode;
    std::int32_t pageLines;
    std::int32_t pendingSkip;                // blank bands not yet sent as a skip
    std::int16_t colorMode;
    std::int16_t planeCount;
    std::int16_t activePlanes;               // always equal to planeCount
    om::StateWord* state;
    std::uint8_t* lineBuffers[om::kPlaneSlots];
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

// Releases every plane's band chain, staging block and line buffer (all six
// slots, null-safe); pointers become null.
void FreePlaneBuffers(JobContext* job) noexcept;

}  // namespace om
