// host/ordered_dither.cpp - ordered dither from ink pixels to the module's rows
#include "host/ordered_dither.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/om_assert.h"
#include "host/raster_kernels.h"
#include "host/separation.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define OM_ORDERED_SSSE3 1
#endif

namespace om::host {
namespace {

// The level of ink with its offset: (ink + offset) / 17, as (ink + offset)
// * 241 >> 12, exact for every sum up to 255 + 16.
inline unsigned Level(unsigned ink, unsigned offset) { return (ink + offset) * 241u >> 12; }

constexpr std::size_t kMask = 64;   // the mask's period: offsets of pixel x at x % 64

// Whether the levels of a job of these planes and limit may be over the
// limit (three planes, or colours held within the scale, stay within 45).
[[maybe_unused]] bool MayExceed(int planes, int limit) { return planes >= 3 && limit < 45; }

// The levels of pixel x (kPlanes samples at px) as the reference gives them.
template <int kPlanes>
void PixelLevels(const std::uint8_t* px, const OrderedRow& row, std::size_t x, int* level) {
    const std::size_t at = x % kMask;
    for (int p = 0; p < kPlanes; ++p) level[p] = static_cast<int>(Level(px[p], row.offsets[p][at]));
    if constexpr (kPlanes == 4) {
        if (px[3] > 0) {   // colours stacked on black
            const int sum = px[3] + row.offsets[3][at], rest = sum % 17;
            for (int c = 0; c < 3; ++c) level[c] = std::min((px[c] + rest) / 17, 15 - sum / 17);
        }
    }
    LimitLevels(level, kPlanes, row.limitLevels, static_cast<int>((x + static_cast<std::size_t>(row.y)) % 3));
}

// Pixels [from, width) of every plane, from an even from; any[p] is or-ed
// with every byte written for plane p.
template <int kPlanes>
void DitherPixelsFrom(const std::uint8_t* pixels, std::size_t from, std::size_t width, const OrderedRow& row,
                      std::uint8_t* packed, std::size_t lineBytes, std::uint8_t* any) {
    unsigned seen[kPlanes] = {};
    for (std::size_t x = from; x < width; x += 2) {
        int high[4] = {}, low[4] = {};   // an odd width: the last byte's low half is padding, 0
        PixelLevels<kPlanes>(pixels + x * kPlanes, row, x, high);
        if (x + 1 < width) PixelLevels<kPlanes>(pixels + (x + 1) * kPlanes, row, x + 1, low);
        for (int p = 0; p < kPlanes; ++p) {
            const auto byte = static_cast<unsigned>(high[p] << 4 | low[p]);
            packed[static_cast<std::size_t>(p) * lineBytes + x / 2] = static_cast<std::uint8_t>(byte);
            seen[p] |= byte;
        }
    }
    for (int p = 0; p < kPlanes; ++p) any[p] = static_cast<std::uint8_t>(any[p] | (seen[p] != 0 ? 1 : 0));
}

// Holds count pixels' levels (level[p][i], bytes) within the scale and the
// limit, as the reference does.
template <int kPlanes>
void LimitBytes(std::uint8_t (*level)[64], std::size_t count, int limit, std::size_t x, int y) {
    for (std::size_t i = 0; i < count; ++i) {
        int l[4] = {};
        for (int p = 0; p < kPlanes; ++p) l[p] = level[p][i];
        LimitLevels(l, kPlanes, limit, static_cast<int>((x + i + static_cast<std::size_t>(y)) % 3));
        for (int p = 0; p < kPlanes; ++p) level[p][i] = static_cast<std::uint8_t>(l[p]);
    }
}

#ifdef OM_ORDERED_SSSE3
#define OM_SSSE3 __attribute__((target("ssse3")))

// Byte shuffles that take the samples of one plane out of three vectors of
// CMY pixels (48 bytes, 16 pixels): kSplitThree[channel][source], lane j
// taking byte 3 j + channel where it lies in that source (0x80: none).
constexpr std::array<std::array<std::array<std::uint8_t, 16>, 3>, 3> MakeSplitThree() {
    std::array<std::array<std::array<std::uint8_t, 16>, 3>, 3> masks{};
    for (int channel = 0; channel < 3; ++channel) {
        for (int source = 0; source < 3; ++source) {
            for (int j = 0; j < 16; ++j) {
                const int at = 3 * j + channel;
                masks[static_cast<std::size_t>(channel)][static_cast<std::size_t>(source)][static_cast<std::size_t>(j)] =
                    static_cast<std::uint8_t>(at / 16 == source ? at % 16 : 0x80);
            }
        }
    }
    return masks;
}
constexpr auto kSplitThree = MakeSplitThree();

OM_SSSE3 inline __m128i Load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Sixteen pixels (16 * kPlanes bytes at p) into one vector of samples a
// plane.
template <int kPlanes>
OM_SSSE3 inline void SplitSixteen(const std::uint8_t* p, __m128i* plane) {
    if constexpr (kPlanes == 1) {
        plane[0] = Load(p);
    } else if constexpr (kPlanes == 3) {
        const __m128i a = Load(p), b = Load(p + 16), c = Load(p + 32);
        for (std::size_t ch = 0; ch < 3; ++ch) {
            const auto& m = kSplitThree[ch];
            plane[ch] = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, Load(m[0].data())),
                                                  _mm_shuffle_epi8(b, Load(m[1].data()))),
                                     _mm_shuffle_epi8(c, Load(m[2].data())));
        }
    } else {
        // Four pixels a vector: each vector's samples grouped by channel,
        // then the 4 x 4 groups transposed.
        const __m128i group = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
        const __m128i a = _mm_shuffle_epi8(Load(p), group), b = _mm_shuffle_epi8(Load(p + 16), group);
        const __m128i c = _mm_shuffle_epi8(Load(p + 32), group), d = _mm_shuffle_epi8(Load(p + 48), group);
        const __m128i cmAB = _mm_unpacklo_epi32(a, b), ykAB = _mm_unpackhi_epi32(a, b);
        const __m128i cmCD = _mm_unpacklo_epi32(c, d), ykCD = _mm_unpackhi_epi32(c, d);
        plane[0] = _mm_unpacklo_epi64(cmAB, cmCD);
        plane[1] = _mm_unpackhi_epi64(cmAB, cmCD);
        plane[2] = _mm_unpacklo_epi64(ykAB, ykCD);
        plane[3] = _mm_unpackhi_epi64(ykAB, ykCD);
    }
}

// The levels of sixteen inks with their sixteen offsets. (ink + offset) *
// 241 >> 12 is the high half of (ink + offset) * (241 << 4).
OM_SSSE3 inline __m128i LevelsOf(__m128i ink, __m128i offsets) {
    const __m128i zero = _mm_setzero_si128(), scale = _mm_set1_epi16(241 << 4);
    const __m128i low = _mm_mulhi_epu16(
        _mm_add_epi16(_mm_unpacklo_epi8(ink, zero), _mm_unpacklo_epi8(offsets, zero)), scale);
    const __m128i high = _mm_mulhi_epu16(
        _mm_add_epi16(_mm_unpackhi_epi8(ink, zero), _mm_unpackhi_epi8(offsets, zero)), scale);
    return _mm_packus_epi16(low, high);
}

// The levels of sixteen pixels of every plane (ink[p]; offsets at x of the
// row), the colours stacked on black in four planes: black's sum b = K +
// o leaves b % 17 = b - 17 (b / 17), which 8-bit arithmetic gives even
// where b passes 255 (it is 0..16). Pixels over the limit are set right
// by the reference's rule.
template <int kPlanes>
OM_SSSE3 inline void Levels16(const __m128i* ink, const OrderedRow& row, std::size_t x, __m128i* level) {
    __m128i off[kPlanes];
    for (int p = 0; p < kPlanes; ++p) {
        off[p] = Load(row.offsets[p] + x % kMask);
        level[p] = LevelsOf(ink[p], off[p]);
    }
    if constexpr (kPlanes == 4) {
        const __m128i k = level[3];
        const __m128i rest = _mm_sub_epi8(_mm_add_epi8(ink[3], off[3]), _mm_add_epi8(_mm_slli_epi16(k, 4), k));
        const __m128i noBlack = _mm_cmpeq_epi8(ink[3], _mm_setzero_si128());
        const __m128i room = _mm_sub_epi8(_mm_set1_epi8(15), k);
        for (int c = 0; c < 3; ++c) {
            const __m128i base = _mm_or_si128(_mm_and_si128(noBlack, off[c]), _mm_andnot_si128(noBlack, rest));
            level[c] = _mm_min_epu8(LevelsOf(ink[c], base), room);
        }
    }
    if (MayExceed(kPlanes, row.limitLevels)) {
        __m128i total = level[0];
        for (int p = 1; p < kPlanes; ++p) total = _mm_add_epi8(total, level[p]);
        if (_mm_movemask_epi8(_mm_cmpgt_epi8(total, _mm_set1_epi8(static_cast<char>(row.limitLevels)))) != 0) {
            alignas(16) std::uint8_t bytes[4][64];
            for (int p = 0; p < kPlanes; ++p) _mm_store_si128(reinterpret_cast<__m128i*>(bytes[p]), level[p]);
            LimitBytes<kPlanes>(bytes, 16, row.limitLevels, x, row.y);
            for (int p = 0; p < kPlanes; ++p) level[p] = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes[p]));
        }
    }
}

// Thirty-two levels into sixteen bytes, the first of each pair in the high
// half: 16 a + b per pair of bytes.
OM_SSSE3 inline __m128i PackLevels32(__m128i first, __m128i second) {
    const __m128i weights = _mm_set1_epi16(0x0110);   // bytes 16, 1
    return _mm_packus_epi16(_mm_maddubs_epi16(first, weights), _mm_maddubs_epi16(second, weights));
}

// Thirty-two pixels at a time while they last, from pixel from of the
// row; the pixels done.
template <int kPlanes>
OM_SSSE3 std::size_t DitherSsse3(const std::uint8_t* pixels, std::size_t from, std::size_t width,
                                 const OrderedRow& row, std::uint8_t* packed, std::size_t lineBytes,
                                 std::uint8_t* any) {
    __m128i seen[kPlanes];
    for (int p = 0; p < kPlanes; ++p) seen[p] = _mm_setzero_si128();
    std::size_t x = from;
    for (; x + 32 <= width; x += 32) {
        __m128i first[kPlanes], second[kPlanes], firstLevel[kPlanes], secondLevel[kPlanes];
        SplitSixteen<kPlanes>(pixels + x * kPlanes, first);
        SplitSixteen<kPlanes>(pixels + (x + 16) * kPlanes, second);
        Levels16<kPlanes>(first, row, x, firstLevel);
        Levels16<kPlanes>(second, row, x + 16, secondLevel);
        for (int p = 0; p < kPlanes; ++p) {
            const __m128i bytes = PackLevels32(firstLevel[p], secondLevel[p]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(packed + static_cast<std::size_t>(p) * lineBytes + x / 2),
                             bytes);
            seen[p] = _mm_or_si128(seen[p], bytes);
        }
    }
    for (int p = 0; p < kPlanes; ++p) {
        const bool none = _mm_movemask_epi8(_mm_cmpeq_epi8(seen[p], _mm_setzero_si128())) == 0xFFFF;
        any[p] = static_cast<std::uint8_t>(any[p] | (none ? 0 : 1));
    }
    return x - from;
}

// The same with AVX2, 64 pixels at a time: each 128-bit lane does what the
// SSSE3 loop does (lane 0 the first sixteen pixels of a group of 32, lane 1
// the next), since the shuffles, unpacks and packs of AVX2 stay within
// lanes; each lane takes its own pixels' offsets.
#define OM_AVX2 __attribute__((target("avx2")))

OM_AVX2 inline __m256i LoadTwo(const std::uint8_t* low, const std::uint8_t* high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(Load(low)), Load(high), 1);
}
OM_AVX2 inline __m256i Broadcast(const std::uint8_t* p) { return _mm256_broadcastsi128_si256(Load(p)); }

// Thirty-two pixels (32 * kPlanes bytes at p) into one vector of samples a
// plane, in order.
template <int kPlanes>
OM_AVX2 inline void SplitThirtyTwo(const std::uint8_t* p, __m256i* plane) {
    constexpr std::size_t kHalf = 16 * kPlanes;   // the bytes of sixteen pixels
    if constexpr (kPlanes == 1) {
        plane[0] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    } else if constexpr (kPlanes == 3) {
        const __m256i a = LoadTwo(p, p + kHalf), b = LoadTwo(p + 16, p + kHalf + 16);
        const __m256i c = LoadTwo(p + 32, p + kHalf + 32);
        for (std::size_t ch = 0; ch < 3; ++ch) {
            const auto& m = kSplitThree[ch];
            plane[ch] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(a, Broadcast(m[0].data())),
                                                        _mm256_shuffle_epi8(b, Broadcast(m[1].data()))),
                                        _mm256_shuffle_epi8(c, Broadcast(m[2].data())));
        }
    } else {
        const __m256i group = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12,
                                               1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
        const __m256i a = _mm256_shuffle_epi8(LoadTwo(p, p + kHalf), group);
        const __m256i b = _mm256_shuffle_epi8(LoadTwo(p + 16, p + kHalf + 16), group);
        const __m256i c = _mm256_shuffle_epi8(LoadTwo(p + 32, p + kHalf + 32), group);
        const __m256i d = _mm256_shuffle_epi8(LoadTwo(p + 48, p + kHalf + 48), group);
        const __m256i cmAB = _mm256_unpacklo_epi32(a, b), ykAB = _mm256_unpackhi_epi32(a, b);
        const __m256i cmCD = _mm256_unpacklo_epi32(c, d), ykCD = _mm256_unpackhi_epi32(c, d);
        plane[0] = _mm256_unpacklo_epi64(cmAB, cmCD);
        plane[1] = _mm256_unpackhi_epi64(cmAB, cmCD);
        plane[2] = _mm256_unpacklo_epi64(ykAB, ykCD);
        plane[3] = _mm256_unpackhi_epi64(ykAB, ykCD);
    }
}

OM_AVX2 inline __m256i LevelsOf(__m256i ink, __m256i offsets) {
    const __m256i zero = _mm256_setzero_si256(), scale = _mm256_set1_epi16(241 << 4);
    const __m256i low = _mm256_mulhi_epu16(
        _mm256_add_epi16(_mm256_unpacklo_epi8(ink, zero), _mm256_unpacklo_epi8(offsets, zero)), scale);
    const __m256i high = _mm256_mulhi_epu16(
        _mm256_add_epi16(_mm256_unpackhi_epi8(ink, zero), _mm256_unpackhi_epi8(offsets, zero)), scale);
    return _mm256_packus_epi16(low, high);
}

// As Levels16, thirty-two pixels.
template <int kPlanes>
OM_AVX2 inline void Levels32(const __m256i* ink, const OrderedRow& row, std::size_t x, __m256i* level) {
    __m256i off[kPlanes];
    for (int p = 0; p < kPlanes; ++p) {
        off[p] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.offsets[p] + x % kMask));
        level[p] = LevelsOf(ink[p], off[p]);
    }
    if constexpr (kPlanes == 4) {
        const __m256i k = level[3];
        const __m256i rest =
            _mm256_sub_epi8(_mm256_add_epi8(ink[3], off[3]), _mm256_add_epi8(_mm256_slli_epi16(k, 4), k));
        const __m256i noBlack = _mm256_cmpeq_epi8(ink[3], _mm256_setzero_si256());
        const __m256i room = _mm256_sub_epi8(_mm256_set1_epi8(15), k);
        for (int c = 0; c < 3; ++c) {
            const __m256i base = _mm256_blendv_epi8(rest, off[c], noBlack);
            level[c] = _mm256_min_epu8(LevelsOf(ink[c], base), room);
        }
    }
    if (MayExceed(kPlanes, row.limitLevels)) {
        __m256i total = level[0];
        for (int p = 1; p < kPlanes; ++p) total = _mm256_add_epi8(total, level[p]);
        const __m256i over = _mm256_cmpgt_epi8(total, _mm256_set1_epi8(static_cast<char>(row.limitLevels)));
        if (!_mm256_testz_si256(over, over)) {
            alignas(32) std::uint8_t bytes[4][64];
            for (int p = 0; p < kPlanes; ++p) _mm256_store_si256(reinterpret_cast<__m256i*>(bytes[p]), level[p]);
            LimitBytes<kPlanes>(bytes, 32, row.limitLevels, x, row.y);
            for (int p = 0; p < kPlanes; ++p) level[p] = _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes[p]));
        }
    }
}

// Sixty-four levels into 32 bytes; the pack interleaves the lanes of its
// two sources, which the permutation puts back in order.
OM_AVX2 inline __m256i PackLevels64(__m256i first, __m256i second) {
    const __m256i weights = _mm256_set1_epi16(0x0110);
    const __m256i packed =
        _mm256_packus_epi16(_mm256_maddubs_epi16(first, weights), _mm256_maddubs_epi16(second, weights));
    return _mm256_permute4x64_epi64(packed, 0xD8);   // quarters 0 2 1 3
}

template <int kPlanes>
OM_AVX2 std::size_t DitherAvx2(const std::uint8_t* pixels, std::size_t width, const OrderedRow& row,
                               std::uint8_t* packed, std::size_t lineBytes, std::uint8_t* any) {
    __m256i seen[kPlanes];
    for (int p = 0; p < kPlanes; ++p) seen[p] = _mm256_setzero_si256();
    std::size_t x = 0;
    for (; x + 64 <= width; x += 64) {
        __m256i first[kPlanes], second[kPlanes], firstLevel[kPlanes], secondLevel[kPlanes];
        SplitThirtyTwo<kPlanes>(pixels + x * kPlanes, first);
        SplitThirtyTwo<kPlanes>(pixels + (x + 32) * kPlanes, second);
        Levels32<kPlanes>(first, row, x, firstLevel);
        Levels32<kPlanes>(second, row, x + 32, secondLevel);
        for (int p = 0; p < kPlanes; ++p) {
            const __m256i bytes = PackLevels64(firstLevel[p], secondLevel[p]);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(packed + static_cast<std::size_t>(p) * lineBytes + x / 2),
                                bytes);
            seen[p] = _mm256_or_si256(seen[p], bytes);
        }
    }
    for (int p = 0; p < kPlanes; ++p) {
        const bool none = _mm256_testz_si256(seen[p], seen[p]) != 0;
        any[p] = static_cast<std::uint8_t>(any[p] | (none ? 0 : 1));
    }
    return x;
}
#endif

template <int kPlanes>
void DitherPlanes(const std::uint8_t* pixels, std::size_t width, const OrderedRow& row, std::uint8_t* packed,
                  std::size_t lineBytes, std::uint8_t* any) {
    std::size_t done = 0;
#ifdef OM_ORDERED_SSSE3
    static const bool kAvx2 = __builtin_cpu_supports("avx2");
    static const bool kSsse3 = __builtin_cpu_supports("ssse3");
    if (kAvx2) done = DitherAvx2<kPlanes>(pixels, width, row, packed, lineBytes, any);
    if (kSsse3) {
        // The rest of the row (up to 63 pixels after AVX2), 32 pixels at a time.
        done += DitherSsse3<kPlanes>(pixels, done, width, row, packed, lineBytes, any);
    }
#endif
    DitherPixelsFrom<kPlanes>(pixels, done, width, row, packed, lineBytes, any);
}

// Sets the levels of the skipped pixels of a packed plane row to 0.
void ClearSkips(const PackedShape& shape, std::uint8_t* bytes) {
    const auto left = static_cast<std::size_t>(shape.leftSkip);
    std::memset(bytes, 0, left / 2);
    if (left % 2 != 0) bytes[left / 2] &= 0x0F;   // pixel left - 1: the high half
    const auto from = static_cast<std::size_t>(shape.width - shape.rightSkip);   // first pixel skipped
    if (from >= static_cast<std::size_t>(shape.width)) return;
    std::size_t at = from / 2;
    if (from % 2 != 0) bytes[at++] &= 0xF0;   // pixel from: the low half
    std::memset(bytes + at, 0, shape.lineBytes() - at);
}

}  // namespace

void DitherInkPixels(const std::uint8_t* pixels, const PackedShape& shape, const OrderedRow& row,
                     std::uint8_t* packed, bool* inked) {
    OM_ASSERT(shape.width >= 0 && shape.leftSkip >= 0 && shape.rightSkip >= 0 &&
              shape.leftSkip + shape.rightSkip <= shape.width);
    const auto w = static_cast<std::size_t>(shape.width);
    const std::size_t lineBytes = shape.lineBytes();
    std::uint8_t any[4] = {};
    switch (shape.planes) {
        case 1: DitherPlanes<1>(pixels, w, row, packed, lineBytes, any); break;
        case 3: DitherPlanes<3>(pixels, w, row, packed, lineBytes, any); break;
        case 4: DitherPlanes<4>(pixels, w, row, packed, lineBytes, any); break;
        default: OM_ASSERT(false); return;
    }
    const bool skips = shape.leftSkip > 0 || shape.rightSkip > 0;
    for (int p = 0; p < shape.planes; ++p) {
        std::uint8_t* bytes = packed + static_cast<std::size_t>(p) * lineBytes;
        inked[p] = any[p] != 0;
        if (skips && inked[p]) {   // a row without ink has no level to clear
            ClearSkips(shape, bytes);
            inked[p] = AnyNonZero(bytes, lineBytes);
        }
    }
}

void SplitInkPixels(const std::uint8_t* pixels, int width, int planes, std::uint8_t* ink) {
    switch (planes) {
        case 1: std::memcpy(ink, pixels, static_cast<std::size_t>(width)); return;
        case 3: SplitChannelsFast(pixels, width, ink); return;
        case 4: SeparateRowFast(pixels, width, ColorSpace::kCmyk, 4, ink); return;
    }
    OM_ASSERT(false);
}

}  // namespace om::host
