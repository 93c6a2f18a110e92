// mode/page_setup.h - opening a page
//
// SetUpPage is OutputInitPart's work after its state check. A full setup
// fixes the mode fields, obtains per plane a line buffer, a band block and a
// staging block (raster block header 1B 28 46 00 00 in each), gives the line
// states their start value, clears the page counters and writes the setup
// command into the command head. Band and staging blocks are sized for the
// worst band the page's lineWidth can give, never below 45056 bytes.
//
// In the extended variant a job keeps its page buffers from page to page:
// once they are in place, a page setup only restarts the line states and
// empties the band and staging blocks (the continuation setup).
//
// Every check comes before the first change and every block is obtained
// before anything is written, so a refused or out-of-memory setup leaves the
// job exactly as it was.
#pragma once

#include <cstdint>

#include "base/output_module.h"

struct JobContext;

namespace om {

[[nodiscard]] std::int16_t SetUpPage(JobContext* job, const PrintSettings* settings) noexcept;

// Size of each band and staging block for lines of lineWidth 4-bit pixels,
// or 0 when the worst band does not fit a raster block of 65535 bytes.
[[nodiscard]] std::int32_t RasterBlockSizeFor(std::int32_t lineWidth, std::int16_t pixelShift,
                                              std::int16_t linesPerBand) noexcept;

}  // namespace om
