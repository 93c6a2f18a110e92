// stream/line_encoding.cpp - raster blocks and run-length coded line records
//
// PackRun walks the source once, writing items straight into the block. At
// each step it takes the maximal run of equal bytes in front of it:
//   * a run of 1 starts a stretch of single bytes (each differs from the byte
//     after it); the whole stretch is copied into the open literal, or into
//     new literals, 128 bytes at most each. Copying stretches instead of one
//     byte per step is what makes busy lines (random, dithered) fast;
//   * a run of 2 joins the open literal while it holds at most 125 bytes,
//     else it opens a new literal of its own (or, with no literal open, it is
//     the repeat FF ch);
//   * longer runs close the open literal and go out as repeats of 128 and a
//     rest; a rest of 1 opens a literal.
// Runs and stretches are measured a word at a time (equal bytes: XOR with
// the run byte repeated; equal neighbours: XOR with the word one byte on).
// The only state between steps is the open literal: its control byte and
// its length.
#include "stream/line_encoding.h"

#include <algorithm>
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
constexpr u8 kRepeat128 = 0x81;               // repeat control for 128 bytes
constexpr std::size_t kLiteralMax = 128;      // bytes in a full literal (control 7F)
constexpr std::size_t kMaxJoinLiteral = 125;  // a run of 2 joins a literal of at most this many bytes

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

// Number of single bytes from src on (n >= 1, src[0] != src[1]): bytes that
// differ from the byte after them, up to the start of the next run of 2 or
// more. Eight neighbour pairs at a time: a zero lane of a ^ b, b loaded one
// byte further on, is an equal pair; the zero-byte test may also flag lanes
// above a true zero lane, so only its lowest flag is used.
std::size_t SinglesLength(const u8* src, std::size_t n) noexcept {
    std::size_t k = 0;
    for (; k + 9 <= n; k += 8) {
        std::uint64_t a;
        std::uint64_t b;
        std::memcpy(&a, src + k, 8);
        std::memcpy(&b, src + k + 1, 8);
        const std::uint64_t x = a ^ b;
        const std::uint64_t zero = (x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull;
        if (zero != 0) return k + static_cast<std::size_t>(std::countr_zero(zero)) / 8;
    }
    for (; k + 1 < n; ++k) {
        if (src[k] == src[k + 1]) return k;
    }
    return n;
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
    u8* open = nullptr;      // control byte of the open literal, null when none is open
    std::size_t literal = 0;  // bytes in the open literal
    std::size_t i = 0;
    while (i < n) {
        const u8 ch = src[i];
        std::size_t b = RunLength(src + i, n - i);

        if (b == 1) {  // single bytes join the open literal, or open one, up to 128 bytes each
            for (std::size_t s = SinglesLength(src + i, n - i); s > 0;) {
                if (open == nullptr) {
                    open = out++;
                    literal = 0;
                }
                const std::size_t take = std::min(s, kLiteralMax - literal);
                std::memcpy(out, src + i, take);
                out += take;
                i += take;
                s -= take;
                literal += take;
                *open = static_cast<u8>(literal - 1);
                if (literal == kLiteralMax) open = nullptr;
            }
            continue;
        }
        i += b;

        if (open != nullptr) {
            if (b == 2) {
                if (literal <= kMaxJoinLiteral) {
                    literal += 2;
                    *open = static_cast<u8>(literal - 1);
                } else {  // the literal is too long to take both: a new one opens
                    open = out;
                    literal = 2;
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
            literal = 1;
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
