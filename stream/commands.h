// stream/commands.h - the printer command set
//
// Escape commands have the form 1B 28 <letter> <count lo> <count hi> <params>:
//   setup          1B 28 62 01 00 01
//   page header    1B 28 49 01 00 01  1B 28 4A 01 00 <linesPerBand low byte>
//   plane select   1B 28 4C nn 00 <nn letters>: K, C M Y or C M Y K
//   skip           1B 28 65 02 00 HI LO   (1 .. 32767 bands, high byte first)
//   raster block   1B 28 46 LL HH <records>  (see line_encoding.h)
// and one raw byte, the form feed 0C.
//
// Each writer puts its bytes at node->cur and advances it. None allocates,
// tests capacity or appends a segment: the caller picks the node.
#pragma once

#include <cstdint>

#include "stream/buffer_chain.h"

namespace om {

inline constexpr std::int32_t kMaxSkipBands = 32767;

// selectCode of a band: which planes carry ink.
inline constexpr std::int16_t kSelectNone = 0;
inline constexpr std::int16_t kSelectK = 1;       // only the K plane
inline constexpr std::int16_t kSelectColour = 4;  // some plane other than K

void WriteSetupCommand(BufferNode* node) noexcept;
// The band-height byte is linesPerBand's low byte.
void WritePageHeader(BufferNode* node, std::int16_t linesPerBand) noexcept;
// K for kSelectK; C M Y for kSelectColour in colorMode 3, else C M Y K.
void WritePlaneSelect(BufferNode* node, std::int16_t selectCode, std::int16_t colorMode) noexcept;
void WriteSkip(BufferNode* node, std::int32_t count) noexcept;
void WriteFormFeed(BufferNode* node) noexcept;

// Number of skip commands a skip of `bands` bands takes (0 for bands <= 0).
[[nodiscard]] constexpr std::int32_t SkipCommandCount(std::int32_t bands) noexcept {
    return bands <= 0 ? 0 : (bands - 1) / kMaxSkipBands + 1;
}

}  // namespace om
