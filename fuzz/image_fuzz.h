// fuzz/image_fuzz.h - arbitrary bytes through the tools' image reader
//
// Each image target puts a fixed start in front of the input (the PNG
// signature, a Netpbm or PAM magic), so the fuzzer spends its time on what
// follows, and reads images from the bytes as the tools do (a header, then
// row by row) until the input ends or the reader refuses it (a ToolError).
// The rows read may not hold more samples than the bytes present can
// justify; anything else a reader does - reading outside its buffers,
// throwing something other than a ToolError, allocating more than the
// target's -malloc_limit_mb - is a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace om::fuzz {

// Reads images from prefix followed by data[0 .. size). maxExpansion bounds
// the samples of one image per input byte (8 for Netpbm bitmaps; PNG's
// deflate can expand far more, so its target passes a larger figure).
void FuzzImages(const std::string& prefix, const std::uint8_t* data, std::size_t size, std::size_t maxExpansion);

}  // namespace om::fuzz
