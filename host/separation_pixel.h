// host/separation_pixel.h - one pixel's separation, shared by the row loops
//
// The colour model of host/separation.h for a single pixel. SeparateRow
// calls it with the row's colour space and plan; SeparateRowFast
// (host/raster_kernels.h) with the space and plane count fixed at compile
// time, so that the choices fold away and the loop is straight-line code,
// and with the rules' stages (Tone, Limit) over whole rows where they can
// change anything.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "host/icc_profile.h"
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

// ---- Under ink rules -----------------------------------------------------

// The built-in formula's ink of light c, before black generation: K =
// 255 - L; C M Y = 255 - R, G, B (four planes: K = 0).
inline void FormulaInk(const Rgb& c, int planes, int ink[4]) {
    if (planes == 1) {
        ink[0] = 255 - Luma(c);
        return;
    }
    ink[0] = 255 - c.r;
    ink[1] = 255 - c.g;
    ink[2] = 255 - c.b;
    ink[3] = 0;
}

// The profile's ink of light c.
inline void ProfileInk(const Rgb& c, const IccProfile& profile, int ink[4]) {
    const std::uint8_t rgb[3] = {static_cast<std::uint8_t>(c.r), static_cast<std::uint8_t>(c.g),
                                 static_cast<std::uint8_t>(c.b)};
    std::uint8_t out[4] = {};
    profile.Transform(rgb, out, 1);
    for (int i = 0; i < 4; ++i) ink[i] = out[i];
}

// Full grey component replacement (four planes).
inline void GenerateBlack(int ink[4]) {
    const int grey = std::min({ink[0], ink[1], ink[2]});
    ink[0] -= grey;
    ink[1] -= grey;
    ink[2] -= grey;
    ink[3] = std::min(255, ink[3] + grey);
}

inline void Tone(int* ink, const InkPlan& plan) {
    for (int p = 0; p < plan.planes; ++p) {
        ink[p] = plan.tone[static_cast<std::size_t>(p)][static_cast<std::size_t>(ink[p])];
    }
}

// The ink limit: K stays, C M Y are scaled down together (rounded down, so
// their sum is at most the room K leaves).
inline void Limit(int* ink, int planes, int limit) {
    if (planes == 1) return;
    const int black = planes == 4 ? ink[3] : 0;
    const int colour = ink[0] + ink[1] + ink[2];
    if (colour + black <= limit) return;
    const int room = limit - black;   // limit >= 255 >= black
    for (int i = 0; i < 3; ++i) ink[i] = ink[i] * room / colour;
}

// Ink of pixel x (its samples at p) under the plan into out[plane * w + x].
inline void SeparatePixel(const std::uint8_t* p, ColorSpace space, const InkPlan& plan, std::uint8_t* out,
                          std::size_t w, std::size_t x) {
    const int planes = plan.planes;
    if (InkUntouched(plan, space)) {
        for (std::size_t i = 0; i < static_cast<std::size_t>(planes); ++i) out[i * w + x] = p[i];
        return;
    }
    const Rgb c = LightOf(p, space);
    int ink[4] = {0, 0, 0, 0};
    if (plan.profile != nullptr) ProfileInk(c, *plan.profile, ink);
    else FormulaInk(c, planes, ink);
    if (planes == 4 && plan.black == BlackGeneration::kFull) GenerateBlack(ink);
    Tone(ink, plan);
    Limit(ink, planes, plan.limit);
    for (std::size_t i = 0; i < static_cast<std::size_t>(planes); ++i) out[i * w + x] = U8(ink[i]);
}

}  // namespace om::host::pixel
