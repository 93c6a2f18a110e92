// stream/pack_window.h - the 64-byte windows of the vector PackRun
//
// The vector PackRun (line_kernels_vector.inc) looks at the source 64 bytes
// at a time. Where AVX-512 may be used, a window that begins on a run
// boundary with no literal open is emitted without a branch per item, up to
// the end of its last long run (3 or more equal bytes) that ends inside it.
// Every zone there (a stretch of runs of 1 and 2) follows a long run or the
// window's start, so it is its leading runs of 2, each the repeat FF ch,
// and one literal of the rest, of at most 61 bytes, so that every run of 2
// joins it; every long run is at most 64 bytes, one repeat. Each source
// byte then yields a control byte, its own byte, both or neither, decided
// by the bit masks that ClassifyWindow computes. Plain integer arithmetic:
// it is the same on every processor, and the tests check it by hand.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "base/om_assert.h"
#include "stream/line_kernels.h"

namespace om {

// Bytes in a window: one bit of a 64-bit mask each.
inline constexpr std::size_t kWindow = 64;
// Bytes a window reads: its own and the two after it, for the three equal
// bytes that begin at its last byte.
inline constexpr std::size_t kWindowRead = kWindow + 2;
// Bit t of the starts mask (three equal bytes from t) is the end of a long
// run at byte t + 2 when bit t + 1 is clear; the run ends inside the window
// for t up to this bit.
inline constexpr int kLastRunEndBit = static_cast<int>(kWindow) - 3;
// The longest literal of a window: a window emitted from its masks ends
// with a long run, so its zones hold at most 64 - 3 bytes; every run of 2
// joins a literal that short.
inline constexpr std::size_t kWindowLiteralMax = kWindow - 3;
static_assert(kWindowLiteralMax <= kMaxJoinLiteral, "a run of 2 in a window's literal must join it");
// Output room a window needs: its items go out by two whole 64-byte stores.
inline constexpr std::size_t kWindowStoreRoom = 2 * kWindow;

// The items of a window src[0 .. 63] as bit masks over its bytes, up to the
// end of its last long run that ends inside it.
struct WindowItems {
    std::size_t taken;           // bytes: 0 when no long run ends inside the window
    std::uint64_t runFirst;      // first bytes of long runs
    std::uint64_t literalFirst;  // first bytes of literals
    std::uint64_t first;         // first bytes of runs and literals
    std::uint64_t last;          // last bytes of runs and literals
    std::uint64_t keepControl;   // bytes that have a control byte
    std::uint64_t keepByte;      // bytes that are written themselves
};

// equal and starts are the window's masks: bit k of equal is set when
// src[k] == src[k + 1], bit k of starts when src[k] == src[k + 1] ==
// src[k + 2] (bit 63 from src[63 .. 65]).
//
// An example to check by hand: a window that begins with these 16 bytes, the bytes
// after them all unlike their neighbours (so every mask is 0 from bit 16
// on); masks are written with bit k under byte k, byte 0 first:
//
//   byte              0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15
//   src               A A B C C D E E E E F  F  H  H  H  J
//   equal             1 0 0 1 0 0 1 1 1 0 1  0  1  1  0  0
//   starts            0 0 0 0 0 0 1 1 0 0 0  0  1  0  0  0   equal & equal >> 1
//   runEnds           0 0 0 0 0 0 0 1 0 0 0  0  1  0  0  0   starts & ~(starts >> 1)
//
// The last run end is bit 12 (HHH ends at byte 14): taken = 12 + 3 = 15,
// the window covers bytes 0..14, and J begins the next one.
//
//   run               0 0 0 0 0 0 1 1 1 1 0  0  1  1  1      EEEE, HHH
//   runFirst          0 0 0 0 0 0 1 0 0 0 0  0  1  0  0
//   runLast           0 0 0 0 0 0 0 0 0 1 0  0  0  0  1
//   zone              1 1 1 1 1 1 0 0 0 0 1  1  0  0  0      AABCCD, FF
//   pairFirst         1 0 0 1 0 0 0 0 0 0 1  0  0  0  0      equal & zone
//   paired            1 1 0 1 1 0 0 0 0 0 1  1  0  0  0      pairFirst | pairFirst << 1
//   zoneFirst         1 0 0 0 0 0 0 0 0 0 1  0  0  0  0
//   paired+zoneFirst  0 0 1 1 1 0 0 0 0 0 0  0  1  0  0      the carries run through AA and FF
//   leading           1 1 0 0 0 0 0 0 0 0 1  1  0  0  0      AA, FF (CC comes after the single B)
//   repeatPair        1 0 0 0 0 0 0 0 0 0 1  0  0  0  0
//   literal           0 0 1 1 1 1 0 0 0 0 0  0  0  0  0      BCCD
//   literalFirst      0 0 1 0 0 0 0 0 0 0 0  0  0  0  0
//   first             0 0 1 0 0 0 1 0 0 0 0  0  1  0  0
//   last              0 0 0 0 0 1 0 0 0 1 0  0  0  0  1
//   keepControl       1 0 1 0 0 0 1 0 0 0 1  0  1  0  0      first | repeatPair
//   keepByte          1 0 1 1 1 1 1 0 0 0 1  0  1  0  0      runFirst | repeatPair | literal
//
// EmitWindow then writes, for each byte with keepControl its control and
// for each byte with keepByte the byte itself:
//   FF A   03 B C C D   FD E   FF F   FE H
// (the pair AA, the literal of 4, the run of 4, the pair FF, the run of 3).
[[gnu::always_inline]] constexpr WindowItems ClassifyWindow(std::uint64_t equal, std::uint64_t starts) noexcept {
    WindowItems w{};
    const std::uint64_t runEnds = starts & ~(starts >> 1) & ((std::uint64_t{2} << kLastRunEndBit) - 1);
    if (runEnds == 0) return w;
    w.taken = static_cast<std::size_t>(std::bit_width(runEnds)) + 2;  // last run end bit t: bytes 0 .. t + 2
    const std::uint64_t window = ~std::uint64_t{0} >> (kWindow - w.taken);  // the bytes taken
    const std::uint64_t s = starts & window;
    const std::uint64_t run = (s | s << 1 | s << 2) & window;  // bytes of long runs
    w.runFirst = s & ~(s << 1);
    const std::uint64_t runLast = (s & ~(s >> 1)) << 2 & window;
    const std::uint64_t zone = window & ~run;
    // Zones hold runs of 1 and 2 only: equal neighbours there are pairs.
    // The leading pairs of a zone are the ones met from its first byte on
    // with no single between: adding the zone's first bit carries through
    // exactly them.
    const std::uint64_t pairFirst = equal & zone;
    const std::uint64_t paired = pairFirst | pairFirst << 1;
    const std::uint64_t zoneFirst = zone & ~(zone << 1);
    const std::uint64_t leading = ((paired + zoneFirst) ^ paired) & paired;
    const std::uint64_t repeatPair = pairFirst & leading;
    const std::uint64_t literal = zone & ~leading;
    w.literalFirst = literal & ~(literal << 1);
    w.first = w.runFirst | w.literalFirst;
    w.last = runLast | (literal & ~(literal >> 1));
    w.keepControl = w.first | repeatPair;
    w.keepByte = w.runFirst | repeatPair | literal;
    OM_ASSERT(std::popcount(w.first) == std::popcount(w.last));
    return w;
}

}  // namespace om
