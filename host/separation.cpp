// host/separation.cpp - separation, halftoning and packing of rows
#include "host/separation.h"

#include <algorithm>
#include <cmath>

#include "host/icc_profile.h"
#include "host/separation_pixel.h"

namespace om::host {
namespace {

using pixel::SeparatePixel;

// Ordered dither thresholds: the 8x8 Bayer matrix.
constexpr int kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21},
};

}  // namespace

Light InkToLight(int cyan, int magenta, int yellow, int black) {
    const auto channel = [black](int ink) { return static_cast<std::uint8_t>(255 - std::min(255, ink + black)); };
    return {channel(cyan), channel(magenta), channel(yellow)};
}

int ChannelCount(ColorSpace space) {
    switch (space) {
        case ColorSpace::kGray:
        case ColorSpace::kBlack: return 1;
        case ColorSpace::kGrayAlpha: return 2;
        case ColorSpace::kRgb: return 3;
        case ColorSpace::kRgbAlpha:
        case ColorSpace::kCmyk: return 4;
    }
    return 0;   // not a colour space: RowFormatValid refuses it
}

bool MakeInkPlan(const InkRules& rules, int planes, InkPlan* plan, std::unique_ptr<IccProfile>* profile,
                 std::string* why) {
    if (!CheckInkRules(rules, planes, why)) return false;
    ToneCurves curves;
    if (!ParseToneCurves(rules.toneCurves, &curves, why)) return false;
    InkPlan p;
    p.planes = planes;
    p.limit = InkLimitAmount(rules.limitPercent);
    p.black = rules.black;
    p.cmyk = rules.cmyk;
    for (std::size_t plane = 0; plane < 4; ++plane) {
        for (std::size_t v = 0; v < 256; ++v) p.tone[plane][v] = static_cast<std::uint8_t>(v);
    }
    for (int ink = 0; ink < 4; ++ink) {
        const int plane = PlaneOfInk(ink, planes);
        if (plane < 0 || !curves.set[static_cast<std::size_t>(ink)]) continue;
        p.tone[static_cast<std::size_t>(plane)] = curves.table[static_cast<std::size_t>(ink)];
        p.toned = true;
    }
    profile->reset();
    if (!rules.profile.empty()) {
        *profile = IccProfile::Open(rules.profile, IccProfile::Use::kSeparate, planes, why);
        if (*profile == nullptr) return false;
        p.profile = profile->get();
    }
    *plan = p;
    return true;
}

InkPlan UntouchedInkPlan(int planes) {
    InkPlan p;
    p.planes = planes;
    p.limit = InkLimitAmount(kMaxInkLimitPercent);
    p.cmyk = CmykInput::kAsIs;
    for (std::size_t plane = 0; plane < 4; ++plane) {
        for (std::size_t v = 0; v < 256; ++v) p.tone[plane][v] = static_cast<std::uint8_t>(v);
    }
    return p;
}

bool InkUntouched(const InkPlan& plan, ColorSpace space) {
    if (space == ColorSpace::kBlack) return plan.planes == 1 && !plan.toned && plan.profile == nullptr;
    return space == ColorSpace::kCmyk && plan.planes == 4 && plan.cmyk == CmykInput::kAsIs;
}

void SeparateRow(const std::uint8_t* row, int width, ColorSpace space, const InkPlan& plan,
                 std::vector<std::uint8_t>* ink) {
    const auto w = static_cast<std::size_t>(width);
    const int channels = ChannelCount(space);
    ink->assign(w * static_cast<std::size_t>(plan.planes), 0);
    std::uint8_t* out = ink->data();
    for (std::size_t x = 0; x < w; ++x) {
        SeparatePixel(row + x * static_cast<std::size_t>(channels), space, plan, out, w, x);
    }
}

void SeparateRow(const std::uint8_t* row, int width, ColorSpace space, int planeCount,
                 std::vector<std::uint8_t>* ink) {
    SeparateRow(row, width, space, UntouchedInkPlan(planeCount), ink);
}

int DiffusionLevel(float want) { return std::clamp(static_cast<int>(std::lround(want * 15.0f / 255.0f)), 0, 15); }

Halftoner::Halftoner(int width, Halftone method)
    : width_(width), method_(method),
      current_(static_cast<std::size_t>(width) + 2, 0.0f), next_(static_cast<std::size_t>(width) + 2, 0.0f) {}

void Halftoner::Row(const std::uint8_t* ink, int y, std::uint8_t* levels) {
    if (method_ == Halftone::kOrdered) {
        for (int x = 0; x < width_; ++x) {
            const float t = (static_cast<float>(kBayer[y & 7][x & 7]) + 0.5f) / 64.0f;
            const int level = static_cast<int>(std::floor(static_cast<float>(ink[x]) * 15.0f / 255.0f + t));
            levels[x] = static_cast<std::uint8_t>(std::min(level, 15));
        }
        return;
    }
    std::fill(next_.begin(), next_.end(), 0.0f);
    const bool leftToRight = y % 2 == 0;
    const int dir = leftToRight ? 1 : -1;
    for (int i = 0; i < width_; ++i) {
        const int x = leftToRight ? i : width_ - 1 - i;
        const auto at = [x](int dx) { return static_cast<std::size_t>(x + 1 + dx); };
        if (ink[x] == 0 || ink[x] == 255) {
            levels[x] = ink[x] == 0 ? 0 : 15;
            continue;
        }
        const float want = static_cast<float>(ink[x]) + current_[at(0)];
        const int level = DiffusionLevel(want);
        levels[x] = static_cast<std::uint8_t>(level);
        const float err = want - static_cast<float>(level * 17);
        current_[at(dir)] += err * (7.0f / 16.0f);
        next_[at(-dir)] += err * (3.0f / 16.0f);
        next_[at(0)] += err * (5.0f / 16.0f);
        next_[at(dir)] += err * (1.0f / 16.0f);
    }
    std::swap(current_, next_);
}

void PackLevels(const std::uint8_t* levels, int width, std::uint8_t* packed) {
    for (int x = 0; x + 1 < width; x += 2) {
        packed[x / 2] = static_cast<std::uint8_t>((levels[x] << 4) | (levels[x + 1] & 15));
    }
    if (width % 2 != 0) packed[width / 2] = static_cast<std::uint8_t>(levels[width - 1] << 4);
}

}  // namespace om::host
