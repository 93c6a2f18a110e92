// stream/pack_run_steps.h - PackRun's steps, with the run measuring given
//
// PackRun walks the source once, writing items straight into the block. At
// each step it takes the maximal run of equal bytes in front of it:
//   * a run of 1 starts a stretch of single bytes (each differs from the byte
//     after it); the whole stretch is copied into the open literal, or into
//     new literals, 128 bytes at most each;
//   * a run of 2 joins the open literal while it holds at most 125 bytes,
//     else it opens a new literal of its own (or, with no literal open, it is
//     the repeat FF ch);
//   * longer runs close the open literal and go out as repeats of 128 and a
//     rest; a rest of 1 opens a literal.
// The only state between steps is the open literal: its control byte and
// its length. The scalar reference (line_kernels.cpp) and the NEON set
// (line_kernels_neon.cpp) take these steps with their own measuring:
//   RunLength(src, n)      bytes equal to src[0] from src on, at most n (n >= 1)
//   SinglesLength(src, n)  single bytes from src on (n >= 1, src[0] != src[1]),
//                          up to the first byte equal to the one after it
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "stream/line_kernels.h"

namespace om {

template <std::size_t (*RunLength)(const std::uint8_t*, std::size_t) noexcept,
          std::size_t (*SinglesLength)(const std::uint8_t*, std::size_t) noexcept>
std::uint16_t PackRunSteps(std::uint8_t* dst, const std::uint8_t* src, std::uint16_t n) noexcept {
    using u8 = std::uint8_t;
    u8* out = dst;
    u8* open = nullptr;       // control byte of the open literal, null when none is open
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

}  // namespace om
