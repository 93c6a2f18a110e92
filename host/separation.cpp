// host/separation.cpp - separation, halftoning and packing of rows
#include "host/separation.h"

#include <algorithm>
#include <cmath>

namespace om::host {
namespace {

struct Rgb {
    int r, g, b;
};

std::uint8_t U8(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

int OverWhite(int v, int alpha) { return (v * alpha + 255 * (255 - alpha) + 127) / 255; }

int Luma(const Rgb& c) { return (299 * c.r + 587 * c.g + 114 * c.b + 500) / 1000; }

Rgb CmykToRgb(const std::uint8_t* p) {
    const Light light = InkToLight(p[0], p[1], p[2], p[3]);
    return {light.r, light.g, light.b};
}

// Light of a pixel, alpha composited over white.
Rgb LightOf(const std::uint8_t* p, ColorSpace space) {
    switch (space) {
        case ColorSpace::kGray: return {p[0], p[0], p[0]};
        case ColorSpace::kGrayAlpha: {
            const int v = OverWhite(p[0], p[1]);
            return {v, v, v};
        }
        case ColorSpace::kRgb: return {p[0], p[1], p[2]};
        case ColorSpace::kRgbAlpha: return {OverWhite(p[0], p[3]), OverWhite(p[1], p[3]), OverWhite(p[2], p[3])};
        case ColorSpace::kCmyk: return CmykToRgb(p);
        case ColorSpace::kBlack: return {255 - p[0], 255 - p[0], 255 - p[0]};
    }
    return {255, 255, 255};
}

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

void SeparateRow(const std::uint8_t* row, int width, ColorSpace space, int planeCount,
                 std::vector<std::uint8_t>* ink) {
    const auto w = static_cast<std::size_t>(width);
    const int channels = ChannelCount(space);
    ink->assign(w * static_cast<std::size_t>(planeCount), 0);
    std::uint8_t* out = ink->data();
    for (std::size_t x = 0; x < w; ++x) {
        const std::uint8_t* p = row + x * static_cast<std::size_t>(channels);
        if (planeCount == 4 && space == ColorSpace::kCmyk) {
            for (std::size_t i = 0; i < 4; ++i) out[i * w + x] = p[i];
            continue;
        }
        const Rgb c = LightOf(p, space);
        if (planeCount == 1) {
            out[x] = U8(255 - Luma(c));
            continue;
        }
        int cyan = 255 - c.r, magenta = 255 - c.g, yellow = 255 - c.b;
        if (planeCount == 4) {
            const int black = std::min({cyan, magenta, yellow});
            cyan -= black;
            magenta -= black;
            yellow -= black;
            out[3 * w + x] = U8(black);
        }
        out[x] = U8(cyan);
        out[w + x] = U8(magenta);
        out[2 * w + x] = U8(yellow);
    }
}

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
        const int level = std::clamp(static_cast<int>(std::lround(want * 15.0f / 255.0f)), 0, 15);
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
