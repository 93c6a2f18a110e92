// The window masks of the vector PackRun (stream/pack_window.h): the
// hand-checked example above ClassifyWindow, mask by mask as derived there by hand, and
// the bytes every kernel set writes for it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "stream/line_kernels.h"
#include "stream/pack_window.h"
#include "support/stream_bytes.h"

namespace om {
namespace {

using test::Bytes;
using test::Hex;
using test::ToHex;

// A mask written as in the comment: bit k under byte k, byte 0 first.
std::uint64_t Bits(std::string_view byteOrder) {
    std::uint64_t mask = 0;
    int k = 0;
    for (char c : byteOrder) {
        if (c == ' ') continue;
        if (c == '1') mask |= std::uint64_t{1} << k;
        ++k;
    }
    return mask;
}

// AABCCDEEEEFFHHHJ, then 50 bytes each unlike its neighbours: one window
// and the two bytes it reads past its end.
Bytes ExampleLine() {
    Bytes line;
    for (char c : std::string_view("AABCCDEEEEFFHHHJ")) line.push_back(static_cast<std::uint8_t>(c));
    for (std::size_t k = 16; k < kWindowRead; ++k) line.push_back(static_cast<std::uint8_t>(0x20 + k));
    return line;
}

TEST(PackWindow, TheWorkedExampleGivesTheMasksDerivedByHand) {
    const Bytes src = ExampleLine();
    ASSERT_EQ(src.size(), kWindowRead);
    std::uint64_t equal = 0;
    for (std::size_t k = 0; k < kWindow; ++k) equal |= std::uint64_t{src[k] == src[k + 1]} << k;
    const std::uint64_t starts = equal & (equal >> 1 | std::uint64_t{src[64] == src[65]} << 63);
    EXPECT_EQ(equal, Bits("1 0 0 1 0 0 1 1 1 0 1  0  1  1  0  0"));
    EXPECT_EQ(starts, Bits("0 0 0 0 0 0 1 1 0 0 0  0  1  0  0  0"));
    EXPECT_EQ(starts & ~(starts >> 1), Bits("0 0 0 0 0 0 0 1 0 0 0  0  1  0  0  0"));   // run ends

    const WindowItems w = ClassifyWindow(equal, starts);
    EXPECT_EQ(w.taken, 15u);
    EXPECT_EQ(w.runFirst, Bits("0 0 0 0 0 0 1 0 0 0 0  0  1  0  0"));
    EXPECT_EQ(w.literalFirst, Bits("0 0 1 0 0 0 0 0 0 0 0  0  0  0  0"));
    EXPECT_EQ(w.first, Bits("0 0 1 0 0 0 1 0 0 0 0  0  1  0  0"));
    EXPECT_EQ(w.last, Bits("0 0 0 0 0 1 0 0 0 1 0  0  0  0  1"));
    EXPECT_EQ(w.keepControl, Bits("1 0 1 0 0 0 1 0 0 0 1  0  1  0  0"));
    EXPECT_EQ(w.keepByte, Bits("1 0 1 1 1 1 1 0 0 0 1  0  1  0  0"));
}

TEST(PackWindow, EverySetWritesTheWorkedExamplesItems) {
    const Bytes src = ExampleLine();
    // FF A | 03 B C C D | FD E | FF F | FE H, then J and the 50 bytes after
    // it as one literal of 51.
    Bytes want = Hex("FF 41  03 42 43 43 44  FD 45  FF 46  FE 48  32 4A");
    want.insert(want.end(), src.begin() + 16, src.end());
    for (SimdPath path : {SimdPath::kScalar, SimdPath::kSse2, SimdPath::kAvx2, SimdPath::kAvx512}) {
        const LineKernels& k = KernelsFor(path);
        if (k.path != path) continue;   // not on this processor
        Bytes out(src.size() + src.size() / 126 + 1);
        const std::uint16_t n = k.packRun(out.data(), src.data(), static_cast<std::uint16_t>(src.size()), nullptr);
        out.resize(n);
        EXPECT_EQ(ToHex(out), ToHex(want)) << "path " << static_cast<int>(path);
    }
}

}  // namespace
}  // namespace om
