// stream/line_encoding.h - raster blocks and run-length coded line records
//
// Raster block: 1B 28 46 LL HH, then one record per raster line. LL HH is
//   the little-endian byte count of the records; it always equals
//   cur - base - 5. An empty block is 1B 28 46 00 00 with cur = base + 5.
// Line record: 00, items, 80. A line without ink is 00 80. An inked line is
//   00, the zero run of firstByte blank bytes (none when firstByte is 0),
//   the packed bytes firstByte .. lastByte, 80. Items:
//     c = 00..7F  literal: the next c + 1 bytes as they are
//     c = 81..FF  repeat: the next byte stands for 257 - c bytes (2..128)
//     c = 80      end of record (never an item's control byte)
// PackRun is of the PackBits family with its own literal-merging rules: a
//   run of 2 joins an open literal while it holds at most 125 bytes, single
//   bytes extend it to 128, runs of 3 or more are always repeats.
// Worst case: n source bytes pack into at most n + n / 126 + 1 bytes; a zero
//   run of n bytes takes 2 * ceil(n / 128); see RecordBound.
// Algorithm: one pass over the source, written straight into the block: no
//   temporary buffer, no allocation, no capacity test (blocks are sized by
//   page setup from RecordBound). The coder itself is a kernel of the job's
//   set (stream/line_kernels.h): the scalar reference or one of the vector
//   sets, all giving the same bytes.
// Callers: band staging and page end append records, page setup writes the
//   empty header, band emission and completion reset blocks.
#pragma once

#include <cstdint>

#include "stream/buffer_chain.h"
#include "stream/line_kernels.h"

namespace om {

inline constexpr std::int32_t kRasterHeaderSize = 5;

// What the record of one plane's line needs: its inked byte span and
// whether it has ink. Line intake fills one per plane and line.
struct LineState {
    std::int32_t firstByte;  // first byte of the inked span
    std::int32_t lastByte;   // last byte of the inked span
    std::int16_t blank;      // 1 no ink, 0 ink, -1 span refused by ScanLine (encoded as inked)
};

// Writes the zero run of n (1..32767) zero bytes: 81 00 per 128, then one
// item for the rest; returns the bytes written, 2 * ceil(n / 128). Writes
// nothing and returns 0 for n <= 0.
std::uint16_t EncodeZeroRun(std::uint8_t* dst, std::int16_t n) noexcept;

// Packs n source bytes at dst; returns the bytes written (0 for n = 0, at
// most n + n / 126 + 1). The scalar reference kernel.
std::uint16_t PackRun(std::uint8_t* dst, const std::uint8_t* src, std::uint16_t n) noexcept;

// Appends the record of one line (blank 1: 00 80; else the span
// firstByte..lastByte of data, data pointing at byte 0 of the line) and
// updates the block's length field.
// The packed bytes come from the given kernel set, which hints the
// expected lines as it goes (hints may be null: line_kernels.h); the form
// without one uses the scalar reference. Both write the same record.
void AppendLineRecord(const LineState& line, BufferNode* node, const std::uint8_t* data) noexcept;
void AppendLineRecord(const LineState& line, BufferNode* node, const std::uint8_t* data,
                      const LineKernels& kernels, const LineHints* hints) noexcept;

// Appends the empty-line record 00 80 and updates the length field.
void AppendEmptyLine(BufferNode* node) noexcept;

// Writes the empty raster block header at node->base; cur = base + 5.
void WriteRasterHeader(BufferNode* node) noexcept;

// Empties a raster block in place: length 00 00, cur = base + 5; the three
// leading bytes are not rewritten.
void ResetRasterBlock(BufferNode* node) noexcept;

// Length field of the raster block at base.
[[nodiscard]] inline std::uint16_t RasterBlockLength(const BufferNode* node) noexcept {
    return static_cast<std::uint16_t>(node->base[3] | (node->base[4] << 8));
}

// Longest record a line of lineBytes bytes can give, whatever its span:
// 00 and 80, a zero run of 2 * ceil(f / 128) bytes for firstByte f (at most
// f + 1), and at most m + m / 126 + 1 packed bytes for the m = lineBytes - f
// bytes of the span, in all at most lineBytes + lineBytes / 126 + 4; the
// bound keeps one byte to spare.
[[nodiscard]] constexpr std::int32_t RecordBound(std::int32_t lineBytes) noexcept {
    return lineBytes + lineBytes / 126 + 5;
}

}  // namespace om
