// stream/line_encoding.cpp - raster blocks and run-length coded line records
//
// Records are written straight into the block in one pass. PackRun's item
// stream comes from a kernel set (line_kernels.h): the scalar reference for
// the plain entry points below, the job's own set for line intake's records.
#include "stream/line_encoding.h"

#include <cstddef>
#include <cstring>

#include "stream/line_kernels.h"

namespace om {
namespace {

using u8 = std::uint8_t;

constexpr u8 kRecordStart = 0x00;
constexpr u8 kRecordEnd = 0x80;

// Adds r (modulo 65536) to the length field of the raster block at base.
void AddToLength(BufferNode* node, std::size_t r) noexcept {
    const auto length = static_cast<std::uint16_t>(RasterBlockLength(node) + r);
    node->base[3] = static_cast<u8>(length & 0xFF);
    node->base[4] = static_cast<u8>(length >> 8);
}

}  // namespace

std::uint16_t EncodeZeroRun(std::uint8_t* dst, std::int16_t n) noexcept {
    if (n <= 0) return 0;  // callers never ask for an empty run
    u8* out = dst;
    int left = n;
    for (; left > 128; left -= 128) {
        *out++ = kRepeat128;
        *out++ = 0x00;
    }
    *out++ = static_cast<u8>(1 - left);  // 00: literal of one zero; FF..81: repeat of 2..128
    *out++ = 0x00;
    return static_cast<std::uint16_t>(out - dst);
}

std::uint16_t PackRun(std::uint8_t* dst, const std::uint8_t* src, std::uint16_t n) noexcept {
    return ScalarKernels().packRun(dst, src, n, nullptr);
}

void AppendLineRecord(const LineState& line, BufferNode* node, const std::uint8_t* data) noexcept {
    AppendLineRecord(line, node, data, ScalarKernels(), nullptr);
}

void AppendLineRecord(const LineState& line, BufferNode* node, const std::uint8_t* data,
                      const LineKernels& kernels, const LineHints* hints) noexcept {
    if (line.blank == 1) {
        AppendEmptyLine(node);
        return;
    }
    u8* const record = node->cur;
    u8* out = record;
    *out++ = kRecordStart;
    std::uint16_t z = 0;
    if (line.firstByte != 0) z = EncodeZeroRun(out, static_cast<std::int16_t>(line.firstByte));
    const auto n = static_cast<std::uint16_t>(line.lastByte - line.firstByte + 1);
    const std::uint16_t p = kernels.packRun(out + z, data + line.firstByte, n, hints);
    out += static_cast<std::uint16_t>(z + p);
    *out++ = kRecordEnd;
    node->cur = out;
    AddToLength(node, static_cast<std::size_t>(out - record));
}

void AppendEmptyLine(BufferNode* node) noexcept {
    node->cur[0] = kRecordStart;
    node->cur[1] = kRecordEnd;
    node->cur += 2;
    AddToLength(node, 2);
}

void WriteRasterHeader(BufferNode* node) noexcept {
    static constexpr u8 kEmptyBlock[kRasterHeaderSize] = {0x1B, 0x28, 0x46, 0x00, 0x00};
    std::memcpy(node->base, kEmptyBlock, sizeof kEmptyBlock);
    node->cur = node->base + kRasterHeaderSize;
}

void ResetRasterBlock(BufferNode* node) noexcept {
    node->base[3] = 0x00;
    node->base[4] = 0x00;
    node->cur = node->base + kRasterHeaderSize;
}

}  // namespace om
