// band/band.h - taking lines in, staging them into bands, page end, recycling
//
// The page is printed band by band: linesPerBand consecutive raster lines
// form a band, and each plane sends a band as one raster block holding
// exactly one record per line. The host gives only the lines it has; the
// job's prevLine says which band is being assembled and curLine where the
// new line lies:
//   Phase::kInBand     the line lies in the band being assembled -> StageInBand
//   Phase::kFirstBand  first line of the page, below band 0      -> StageFirstBand
//   Phase::kNewBand    the line opens a later band               -> StageNewBand
// StageNewBand completes the old band, sends it (EmitBand: pending skip,
// plane selection when it changed, the band blocks in place), skips the
// bands in between and starts the new band in the staging blocks, which
// completion moves into the band blocks once the host has sent the old one.
// Each plane has one band block: a band is sent, then emptied or refilled
// by completion before the next is assembled.
//
// Every producing call validates and reserves first (the command nodes it
// can need, the segments it will append), then writes: a refused call
// changes nothing and no command ever lands in a node without a block.
#pragma once

#include <cstdint>

#include "base/om_assert.h"
#include "base/output_module.h"
#include "job/job_context.h"
#include "stream/commands.h"

namespace om {

// The most segments one producing call appends: the page header (with the
// setup command), the skip commands, the plane selection and one band block
// per plane. Line intake refuses bands beyond OUTPUT_MAX_BAND_INDEX, so the
// bands a call skips (the pending skip and the gap to the new band, which
// are sent as two runs of 32767-band commands) add up to less than that:
// at most one command more than one run of that many bands takes.
inline constexpr std::int32_t kMostSegmentsPerCall =
    1 + (SkipCommandCount(OUTPUT_MAX_BAND_INDEX) + 1) + 1 + OUTPUT_MAX_PLANES;
static_assert(kMostSegmentsPerCall <= OUTPUT_MAX_SEGMENTS,
              "OUTPUT_MAX_BAND_INDEX lets one call append more segments than the array holds");

// The three ways OutputFlushThree ends a page.
enum class PageEnd {
    kLastBand,            // normal variant: page header if no line sent it, last band
    kNothing,             // extended variant with pages set up: no output, no commit
    kHeaderAndFormFeed,   // extended variant before any page setup: header, form feed
};
[[nodiscard]] PageEnd PageEndOf(const JobContext* job) noexcept;

// OutputProduceThree's work after its state check: refusals
// (kOutputBadArgument, kOutputNoMemory) change nothing; 0 when the line was
// taken and the segments are ready to publish.
[[nodiscard]] std::int16_t ProduceLine(JobContext* job, const RasterLine& line) noexcept;

// OutputFlushThree's work after its state check; negative: refused,
// nothing changed.
[[nodiscard]] std::int16_t FlushPage(JobContext* job, PageEnd end) noexcept;

// OutputFormFeedThree's work after its state check (extendedMode tested).
[[nodiscard]] std::int16_t FormFeedPage(JobContext* job, std::int32_t pageLines) noexcept;

// OutputCompleteThree's work after its state check.
void CompleteCall(JobContext* job) noexcept;

// ---- shared by the files of band/ ------------------------------------------

// Fills the planes' curLine and lineViews from the host's line, the job's
// curLine with its position.
void TakeLine(JobContext* job, const RasterLine& line) noexcept;

void StageInBand(JobContext* job) noexcept;
void StageFirstBand(JobContext* job) noexcept;
void StageNewBand(JobContext* job) noexcept;

// Completes every plane's band block to linesPerBand records.
void FillUpBand(JobContext* job) noexcept;

// Sends the band whose records every plane's band block holds.
void EmitBand(JobContext* job) noexcept;

// Command nodes EmitBand can need with the current pendingSkip.
[[nodiscard]] std::int32_t EmitBandCommandBound(const JobContext* job) noexcept;

// Skip commands for `bands` bands (32767 to a command), each in an empty
// command node and a segment of its own; none for bands <= 0.
void SendSkip(JobContext* job, std::int32_t bands) noexcept;

// Writes one command with write(node) into an empty command node and
// appends the node as a segment. The producing call has reserved the node.
template <typename Write>
void SendCommand(JobContext* job, Write write) noexcept {
    BufferNode* node = FindEmptyNode(&job->commands);
    OM_ASSERT(node != nullptr);
    if (node == nullptr) return;
    write(node);
    AppendSegment(job->output, node);
}

// True when OutputFormFeedThree sends the band being assembled: it lies
// within the page of pageLines lines. Completion empties it then.
[[nodiscard]] bool FormFeedSendsBand(const JobContext* job) noexcept;

}  // namespace om
