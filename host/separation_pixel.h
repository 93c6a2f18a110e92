// host/separation_pixel.h - one pixel's separation, shared by the row loops
//
// The colour model of host/separation.h for a single pixel. SeparateRow
// calls it with the row's colour space and plane count; SeparateRowFast
// (host/raster_kernels.h) with both fixed at compile time, so that the
// choices fold away and the loop is straight-line code.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "host/separation.h"

namespace om::host::pixel {

struct Rgb {
    int r, g, b;
};

inline std::uint8_t U8(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

inline int OverWhite(int v, int alpha) { return (v * alpha + 255 * (255 - alpha) + 127) / 255; }

inline int Luma(const Rgb& c) { return (299 * c.r + 587 * c.g + 114 * c.b + 500) / 1000; }

inline Rgb CmykToRgb(const std::uint8_t* p) {
    const Light light = InkToLight(p[0], p[1], p[2], p[3]);
    return {light.r, light.g, light.b};
}

// Light of a pixel, alpha composited over white.
inline Rgb LightOf(const std::uint8_t* p, ColorSpace space) {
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

// Ink of pixel x (its samples at p) into out[plane * w + x].
inline void SeparatePixel(const std::uint8_t* p, ColorSpace space, int planeCount, std::uint8_t* out, std::size_t w,
                          std::size_t x) {
    if (planeCount == 4 && space == ColorSpace::kCmyk) {
        for (std::size_t i = 0; i < 4; ++i) out[i * w + x] = p[i];
        return;
    }
    const Rgb c = LightOf(p, space);
    if (planeCount == 1) {
        out[x] = U8(255 - Luma(c));
        return;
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

}  // namespace om::host::pixel
