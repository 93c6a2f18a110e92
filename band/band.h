// band/band.h - taking lines in, staging them into bands, page end, recycling
//
// The page is printed band by band: linesPerBand consecutive raster lines
// form a band, and each plane sends a band as one raster block holding
// exactly one record per line. The host gives only the lines it has:
//   phase 1  the line lies in the band being assembled  -> StageInBand
//   phase 2  first line of the page, below band 0       -> StageFirstBand
//   phase 3  the line opens a later band                -> StageNewBand
// StageNewBand completes the old band, sends it (EmitBand: pending skip,
// plane selection when it changed, the band blocks in place), skips the
// bands in between and starts the new band in the staging blocks, which
// completion moves into the band blocks once the host has sent the old one.
//
// Every producing call validates and reserves first (the command nodes it
// can need, the segments it will append), then writes: a refused call
// changes nothing and no command ever lands in a node without a block.
#pragma once

#include <cstdint>

#include "interface/output_module.h"

struct JobContext;

namespace om {

// OutputProduceThree's work after its state check: refusals
// (kOutputBadArgument, kOutputNoMemory) change nothing; 0 when the line was
// taken and the segments are ready to publish.
[[nodiscard]] std::int16_t ProduceLine(JobContext* job, const RasterLine& line) noexcept;

// Fills lineViews and each plane's curLine from the host's line.
void TakeLine(JobContext* job, const RasterLine& line) noexcept;

void StageInBand(JobContext* job) noexcept;
void StageFirstBand(JobContext* job) noexcept;
void StageNewBand(JobContext* job) noexcept;

// Sends the band whose records every plane's band block holds.
void EmitBand(JobContext* job) noexcept;

// Skip commands for `bands` bands (32767 to a command), each in an empty
// command node and a segment of its own; none for bands <= 0. The caller
// has reserved the nodes.
void SendSkip(JobContext* job, std::int32_t bands) noexcept;

// Command nodes EmitBand can need with the current pendingSkip.
[[nodiscard]] std::int32_t EmitBandCommandBound(const JobContext* job) noexcept;


// Completes every plane's band block to linesPerBand records.
void FillUpBand(JobContext* job) noexcept;

// OutputFlushThree's work after its state check. kFlushCommit: publish and
// commit; kFlushNoCommit: already published, nothing to commit; negative:
// refused, nothing changed.
inline constexpr std::int16_t kFlushCommit = 0;
inline constexpr std::int16_t kFlushNoCommit = 1;
[[nodiscard]] std::int16_t FlushPage(JobContext* job, const SegmentList** out) noexcept;

// OutputFormFeedThree's work after its state check (extendedMode tested).
[[nodiscard]] std::int16_t FormFeedPage(JobContext* job, std::int32_t pageLines) noexcept;

// Bands a form feed sends: up to this limit (exclusive) from the current
// band, bounded by the page length; no band without a band height.
[[nodiscard]] std::int32_t FormFeedBandLimit(const JobContext* job) noexcept;

// OutputCompleteThree's work after its state check.
void CompleteCall(JobContext* job) noexcept;

}  // namespace om
