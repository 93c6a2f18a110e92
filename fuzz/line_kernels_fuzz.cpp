// fuzz/line_kernels_fuzz.cpp - every kernel set against the scalar reference
// on arbitrary lines
//
// Input: byte 0 picks the pixel size (bits 0-1: pixelShift 0..3) and bytes
// 1-2 the left and right skip in pixels (modulo the line's pixels); the
// rest is the line. The line is copied into a block of exactly its size, so
// the sanitizers see any read outside it. Checked:
//   * PackRun of every set writes the reference's bytes, and the packed
//     bytes decode back to the line;
//   * the non-zero searches of every set agree with the reference;
//   * the intake scan gives the same result with every set, and its span
//     lies inside the bytes the candidate pixels touch.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "raster/inked_span.h"
#include "stream/line_kernels.h"

namespace {

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "line_kernels_fuzz: %s\n", what);
    std::abort();
}

// Decodes PackRun items; false on a malformed stream.
bool Unpack(const std::uint8_t* p, std::size_t n, std::vector<std::uint8_t>* out) {
    for (std::size_t i = 0; i < n;) {
        const std::uint8_t c = p[i++];
        if (c == 0x80) return false;
        if (c < 0x80) {
            if (i + c + 1 > n) return false;
            out->insert(out->end(), p + i, p + i + c + 1);
            i += c + 1u;
        } else {
            if (i >= n) return false;
            out->insert(out->end(), 257u - c, p[i++]);
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace om;
    if (size < 4 || size - 3 > 16000) return 0;
    const auto shift = static_cast<std::int16_t>(data[0] & 3);
    const std::size_t n = size - 3;
    auto line = std::make_unique<std::uint8_t[]>(n);
    std::memcpy(line.get(), data + 3, n);

    const LineKernels* sets[] = {&KernelsFor(SimdPath::kSse2), &KernelsFor(SimdPath::kAvx2),
                                 &KernelsFor(SimdPath::kAvx512), &KernelsFor(SimdPath::kNeon)};
    const LineKernels& ref = ScalarKernels();

    const std::size_t bound = n + n / 126 + 1;
    std::vector<std::uint8_t> want(bound);
    const std::uint16_t wantSize = ref.packRun(want.data(), line.get(), static_cast<std::uint16_t>(n), 0);
    Check(wantSize <= bound, "reference packed past the bound");
    std::vector<std::uint8_t> back;
    Check(Unpack(want.data(), wantSize, &back) && back.size() == n &&
              std::memcmp(back.data(), line.get(), n) == 0,
          "reference packing does not decode to the line");
    for (const LineKernels* k : sets) {
        auto got = std::make_unique<std::uint8_t[]>(bound);
        const std::uint16_t gotSize = k->packRun(got.get(), line.get(), static_cast<std::uint16_t>(n), 0);
        Check(gotSize == wantSize && std::memcmp(got.get(), want.data(), wantSize) == 0,
              "a vector PackRun differs from the reference");
    }

    const auto bytes = static_cast<std::int32_t>(n);
    const std::int32_t lo = data[1] % bytes;
    const std::int32_t hi = lo + data[2] % (bytes - lo);
    for (const LineKernels* k : sets) {
        Check(k->firstNonZero(line.get(), lo, hi + 1) == ref.firstNonZero(line.get(), lo, hi + 1),
              "firstNonZero differs");
        Check(k->lastNonZero(line.get(), lo, hi) == ref.lastNonZero(line.get(), lo, hi), "lastNonZero differs");
    }

    const std::int32_t pixels = std::min<std::int32_t>(bytes << shift, 32767);
    PlaneLine given{};
    given.data = line.get();
    given.width = static_cast<std::int16_t>(pixels);
    given.leftSkip = static_cast<std::int16_t>(data[1] % pixels);
    given.rightSkip = static_cast<std::int16_t>(data[2] % (pixels + 1));
    if (given.leftSkip == given.width) return 0;
    IntakeScan want0;
    ScanForIntake(given, shift, ref, &want0);
    const std::int32_t f = given.leftSkip >> shift;
    const std::int32_t l = (given.width - given.rightSkip - 1) >> shift;
    if (want0.blank != 1) Check(f <= want0.firstByte && want0.firstByte <= want0.lastByte && want0.lastByte <= l,
                                "intake span outside the touched bytes");
    for (const LineKernels* k : sets) {
        IntakeScan got;
        ScanForIntake(given, shift, *k, &got);
        Check(got.blank == want0.blank && got.firstByte == want0.firstByte && got.lastByte == want0.lastByte &&
                  got.headByte == want0.headByte && got.tailByte == want0.tailByte &&
                  (got.headByte < 0 || got.head == want0.head) && (got.tailByte < 0 || got.tail == want0.tail),
              "intake scan differs between sets");
    }
    return 0;
}
