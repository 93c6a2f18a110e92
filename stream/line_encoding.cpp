// stream/line_encoding.cpp - placeholder, being written
#include "stream/line_encoding.h"
namespace om {
std::uint16_t EncodeZeroRun(std::uint8_t*, std::int16_t) noexcept { return 0; }
std::uint16_t PackRun(std::uint8_t*, const std::uint8_t*, std::uint16_t) noexcept { return 0; }
void AppendLineRecord(const LineState&, BufferNode*, const std::uint8_t*) noexcept {}
void AppendEmptyLine(BufferNode*) noexcept {}
void WriteRasterHeader(BufferNode*) noexcept {}
void ResetRasterBlock(BufferNode*) noexcept {}
}  // namespace om
