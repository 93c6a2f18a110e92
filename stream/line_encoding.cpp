// stream/line_encoding.cpp - raster blocks and run-length coded line records
//
// PackRun walks the source once. At each step it measures the maximal run of
// equal bytes in front of it (a word at a time: XOR eight bytes with the run
// byte repeated and count the equal low bytes) and writes the run either into
// the open literal or as repeat items. The only state between steps is the
// open literal's control byte, which always holds the literal's length - 1.
#include "stream/line_encoding.h"

#include <bit>
#include <cstddef>
#include <cstring>

namespace om {
namespace {

static_assert(std::endian::native == std::endian::little,
              "RunLength counts equal bytes from the low end of a loaded word");

using u8 = std::uint8_t;

constexpr u8 kRecordStart = 0x00;
constexpr u8 kRecordEnd = 0x80;
constexpr u8 kRepeat128 = 0x81;       // repeat control for 128 bytes
constexpr u8 kFullLiteral = 0x7F;     // literal control for 128 bytes
constexpr int kMaxJoinLiteral = 125;  // a run of 2 joins a literal of at most this many bytes

// Number of bytes equal to src[0] from src on, at most n (n >= 1).
std::size_t RunLength(const u8* src, std::size_t n) noexcept {
    const u8 ch = src[0];
    if (n == 1 || src[1] != ch) return 1;  // most runs in busy lines end here
    const std::uint64_t pattern = ch * 0x0101010101010101ull;
    std::size_t i = 2;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, src + i, 8);
        w ^= pattern;
        if (w != 0) return i + static_cast<std::size_t>(std::countr_zero(w)) / 8;
    }
    while (i < n && src[i] == ch) ++i;
    return i;
}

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
    u8* out = dst;
    u8* open = nullptr;  // control byte of the open literal, null when none is open
    std::size_t i = 0;
    while (i < n) {
        const u8 ch = src[i];
        std::size_t b = RunLength(src + i, n - i);
        i += b;

        if (open != nullptr) {
            if (b == 1) {  // a single byte always joins
                *out++ = ch;
                if (++*open == kFullLiteral) open = nullptr;
                continue;
            }
            if (b == 2) {
                if (*open + 1 <= kMaxJoinLiteral) {
                    *open = static_cast<u8>(*open + 2);
                } else {  // the literal is too long to take both: a new one opens
                    open = out;
                    *out++ = 0x01;
                }
                *out++ = ch;
                *out++ = ch;
                continue;
            }
            open = nullptr;  // runs of 3 or more close it and go out as repeats
        }

        for (; b > 128; b -= 128) {
            *out++ = kRepeat128;
            *out++ = ch;
        }
        if (b == 1) {
            open = out;
            *out++ = 0x00;
        } else {
            *out++ = static_cast<u8>(257 - b);
        }
        *out++ = ch;
    }
    return static_cast<std::uint16_t>(out - dst);
}

void AppendLineRecord(const LineState& line, BufferNode* node, const std::uint8_t* data) noexcept {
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
    const std::uint16_t p = PackRun(out + z, data + line.firstByte, n);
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
