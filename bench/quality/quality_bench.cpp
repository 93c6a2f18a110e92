// bench/quality/quality_bench.cpp - print quality of the raster path's halftones
//
// Not a test: figures for `make quality` (bench/quality/run_quality.sh runs
// this program and the front ends). Three commands:
//
//   quality_bench halftones [--text300 FILE] [--text600 FILE]
//       The generated inputs (grey ramp, flat patches, tone steps, colour
//       ramps to black, a photo-like image; the text pages Ghostscript drew
//       when given) through the raster path's two halftones (a RasterJob
//       with JobOptions::halftone kErrorDiffusion and kOrdered, the levels
//       read back with rowLevels()), next to a textbook serpentine
//       Floyd-Steinberg and an 8x8 Bayer dither computed here, on the same
//       ink; prints the table of figures and goals.
//   quality_bench page DIR
//       The page of the front-end comparison, 4 x 6 in at 300 dpi: DIR/page.png
//       and DIR/page.ps (the same pixels as a PostScript image, one device
//       pixel per image pixel at 300 dpi).
//   quality_bench compare WIDTH HEIGHT REF OTHER...
//       Each argument the prefix of om-render --planes pictures
//       (PREFIX-C.png ... PREFIX-K.png); every page drawn back in the ink model
//       (host::InkToLight), low-passed, compared in CIELAB (dE2000) with REF.
//
// The figures (bench/quality/README.md):
//   low-pass error   the halftoned ink (level x 17) less the continuous ink,
//                    each plane blurred by a Gaussian of sigma 1 or 2 pixels
//                    at 300 dpi (2 or 4 at 600 dpi), RMS over the pixels
//                    (and planes), in % of one full ink. Flat patches are
//                    measured away from their edges (4 sigma in).
//   tone             52 flat steps of K ink 0, 5 .. 255; the mean printed ink
//                    of each step's centre: monotonic, and the largest
//                    deviation of a step from its ink, in % ink.
//   periodic share   the 50 % patch's centre (128 x 128); of the AC power of
//                    its levels, the share in the 16 strongest isolated
//                    spectral peaks (bins above their 8 neighbours: 8 pairs
//                    of conjugate frequencies), divided by the same share of
//                    the Bayer dither of the same patch, so Bayer scores 1.
//   stray dots       pixels with no ink in any plane that got a level.
//   ink total        the largest sum of a pixel's levels (four planes), and
//                    the pixels over 30 levels (200 %, the default limit).
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "host/raster_path.h"
#include "host/separation.h"
#include "tools/common/image.h"

namespace om::quality {
namespace {

constexpr int kLimitLevels = 30;   // 200 %, the default ink limit

// ---- Inputs --------------------------------------------------------------

// A continuous-tone input: K ink (one plane, mono mode) or RGB light (the
// four-plane mode, separated by the raster path).
struct Input {
    std::string name;
    int width = 0;
    int height = 0;
    bool rgb = false;
    int dpi = 300;
    std::vector<std::uint8_t> samples;   // K ink, or RGB light, rows top to bottom
    bool flat = false;                   // a flat patch: measured away from its edges
};

std::uint8_t U8(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

Input Flat(const std::string& name, int ink, int side) {
    Input in{name, side, side, false, 300, std::vector<std::uint8_t>(static_cast<std::size_t>(side) * side,
                                                                      static_cast<std::uint8_t>(ink)), true};
    return in;
}

Input GreyRamp() {
    Input in{"grey ramp", 1024, 128, false, 300, {}, false};
    in.samples.resize(static_cast<std::size_t>(in.width) * in.height);
    for (int y = 0; y < in.height; ++y) {
        for (int x = 0; x < in.width; ++x) in.samples[static_cast<std::size_t>(y) * in.width + x] = U8(x * 255.0 / (in.width - 1));
    }
    return in;
}

// Hue bands, each from paper white to the full colour (left half) and on to
// black (right half).
Input ColourRamps(int width, int height) {
    static const int kHues[][3] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},  {0, 255, 255},
                                   {255, 0, 255}, {255, 255, 0}, {255, 128, 0}, {40, 60, 160}};
    Input in{"colour ramps to black", width, height, true, 300, {}, false};
    in.samples.resize(static_cast<std::size_t>(width) * height * 3);
    const int bands = 8;
    for (int y = 0; y < height; ++y) {
        const int* hue = kHues[std::min(bands - 1, y * bands / height)];
        for (int x = 0; x < width; ++x) {
            const double t = x / (width - 1.0);
            std::uint8_t* p = &in.samples[(static_cast<std::size_t>(y) * width + x) * 3];
            for (int c = 0; c < 3; ++c) {
                p[c] = t < 0.5 ? U8(255 + (hue[c] - 255) * (t * 2)) : U8(hue[c] * (1 - (t - 0.5) * 2));
            }
        }
    }
    return in;
}

// A small deterministic hash noise in [-1, 1].
double Noise(int x, int y) {
    std::uint32_t h = static_cast<std::uint32_t>(x) * 374761393u + static_cast<std::uint32_t>(y) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return (h & 0xFFFF) / 32767.5 - 1.0;
}

// A photo-like page: a sky gradient, a sunlit hill with soft shading, a
// skin-toned ball with a highlight and a shadow, a dark corner near black,
// and detail: a zone plate, fine lines and a textured patch.
Input Photo(int width, int height) {
    Input in{"photo", width, height, true, 300, {}, false};
    in.samples.resize(static_cast<std::size_t>(width) * height * 3);
    const double pi = 3.14159265358979;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double u = x / (width - 1.0), v = y / (height - 1.0);
            double r = 90 + 150 * v, g = 140 + 105 * v, b = 235 - 20 * v;   // sky
            const double hill = 0.55 + 0.08 * std::sin(u * 2 * pi * 1.3) + 0.04 * std::sin(u * 2 * pi * 3.7 + 1);
            if (v > hill) {   // grass, darker down and with soft rolls
                const double shade = 0.55 + 0.35 * std::sin((u * 3 + v * 5) * pi) * 0.5 + 0.25 * (1 - (v - hill));
                r = 70 * shade;
                g = 150 * shade;
                b = 40 * shade;
            }
            const double bx = (u - 0.3) * width / height, by = v - 0.4, d = std::sqrt(bx * bx + by * by);
            if (d < 0.2) {   // a ball lit from the upper left
                const double lx = bx + 0.07, ly = by + 0.07;
                const double lit = std::clamp(1.0 - std::sqrt(lx * lx + ly * ly) / 0.3, 0.05, 1.0);
                r = 60 + 195 * lit;
                g = 35 + 170 * lit * lit;
                b = 25 + 140 * lit * lit * lit;
            }
            if (u > 0.8 && v > 0.8) {   // a dark corner: colours near black
                const double t = std::min((u - 0.8) / 0.2, (v - 0.8) / 0.2);
                r = r * (1 - t) + 20 * t;
                g = g * (1 - t) + 10 * t;
                b = b * (1 - t) + 30 * t;
            }
            const double zx = u - 0.72, zy = v - 0.22;   // a zone plate
            if (std::fabs(zx) < 0.12 && std::fabs(zy) < 0.16) {
                const double z = 0.5 + 0.5 * std::cos(2 * pi * 900 * (zx * zx + zy * zy));
                r = g = b = 40 + 200 * z;
            }
            if (u > 0.05 && u < 0.25 && v > 0.85 && v < 0.95 && (x / 3) % 4 == 0) r = g = b = 30;   // fine lines
            if (u > 0.45 && u < 0.6 && v > 0.1 && v < 0.3) {   // texture: fabric-like
                const double t = 0.5 + 0.25 * std::sin(x * 0.9) * std::sin(y * 0.7) + 0.15 * Noise(x, y);
                r = 180 * t + 40;
                g = 90 * t + 30;
                b = 60 * t + 30;
            }
            std::uint8_t* p = &in.samples[(static_cast<std::size_t>(y) * width + x) * 3];
            p[0] = U8(r);
            p[1] = U8(g);
            p[2] = U8(b);
        }
    }
    return in;
}

// A grey picture drawn by Ghostscript, as K ink; false when it is not there.
bool TextPage(const std::string& path, const std::string& name, int dpi, Input* in) {
    std::FILE* probe = std::fopen(path.c_str(), "rb");
    if (probe == nullptr) return false;
    std::fclose(probe);
    tools::ImageReader reader(path);
    tools::Image image;
    if (!reader.Next(&image) || image.model != tools::ColorModel::kGray) return false;
    *in = Input{name, image.width, image.height, false, dpi, {}, false};
    in->samples.resize(image.samples.size());
    for (std::size_t i = 0; i < image.samples.size(); ++i) in->samples[i] = static_cast<std::uint8_t>(255 - image.samples[i]);
    return true;
}

// ---- Halftones -------------------------------------------------------------

enum Method { kJobDiffusion, kJobOrdered, kFloydSteinberg, kBayer, kMethods };
const char* const kMethodNames[kMethods] = {"diffusion", "ordered", "FS textbook", "Bayer 8x8"};

// A page's continuous ink and its halftoned levels, plane after plane.
struct Planes {
    int planes = 0, width = 0, height = 0;
    std::vector<std::uint8_t> ink;      // [p][y][x] 0..255
    std::vector<std::uint8_t> levels;   // [p][y][x] 0..15
    std::size_t At(int p, int x, int y) const {
        return (static_cast<std::size_t>(p) * height + y) * width + x;
    }
};

// The continuous ink of an RGB pixel by the documented ink model, the
// inverse of host::InkToLight with full grey component replacement: C M Y
// the light each takes away, their common part printed in K. (Computed
// here, not taken from the raster path: the ink the path should print.)
void ModelInk(const std::uint8_t* rgb, std::uint8_t* cmyk) {
    const int c = 255 - rgb[0], m = 255 - rgb[1], y = 255 - rgb[2], k = std::min({c, m, y});
    cmyk[0] = static_cast<std::uint8_t>(c - k);
    cmyk[1] = static_cast<std::uint8_t>(m - k);
    cmyk[2] = static_cast<std::uint8_t>(y - k);
    cmyk[3] = static_cast<std::uint8_t>(k);
}

// The continuous ink of an input: K ink as it is, RGB by the ink model.
Planes ContinuousInk(const Input& in) {
    Planes out;
    out.planes = in.rgb ? 4 : 1;
    out.width = in.width;
    out.height = in.height;
    out.ink.resize(static_cast<std::size_t>(out.planes) * in.width * in.height);
    std::vector<std::uint8_t> row;
    for (int y = 0; y < in.height; ++y) {
        if (in.rgb) {
            row.resize(static_cast<std::size_t>(in.width) * 4);
            for (int x = 0; x < in.width; ++x) {
                std::uint8_t cmyk[4];
                ModelInk(&in.samples[(static_cast<std::size_t>(y) * in.width + x) * 3], cmyk);
                for (int p = 0; p < 4; ++p) row[static_cast<std::size_t>(p) * in.width + x] = cmyk[p];
            }
        } else {
            row.assign(&in.samples[static_cast<std::size_t>(y) * in.width],
                       &in.samples[static_cast<std::size_t>(y) * in.width] + in.width);
        }
        for (int p = 0; p < out.planes; ++p) {
            std::memcpy(&out.ink[out.At(p, 0, y)], &row[static_cast<std::size_t>(p) * in.width], in.width);
        }
    }
    return out;
}

bool DiscardBytes(void*, const std::uint8_t*, std::size_t) { return true; }

// The raster path: one RasterJob (mono or cmyk mode), each row put as the
// front ends put it (RGB rows through its separation; K ink rows as they
// are), its levels read back after every row.
bool JobLevels(const Input& in, host::Halftone method, Planes* planes) {
    host::JobOptions options;
    host::FindNamedMode(in.rgb ? "cmyk" : "mono", &options.keys);
    options.halftone = method;
    host::RasterJob job(options, host::Sink{DiscardBytes, nullptr});
    if (!job.Start() || !job.StartPage(in.width, in.height)) return false;
    planes->levels.assign(planes->ink.size(), 0);
    const host::RowFormat format{in.rgb ? host::ColorSpace::kRgb : host::ColorSpace::kBlack, 8};
    const std::size_t rowBytes = host::RowBytes(format, in.width);
    for (int y = 0; y < in.height; ++y) {
        if (!job.PutRow(&in.samples[static_cast<std::size_t>(y) * rowBytes], format)) break;
        for (int p = 0; p < planes->planes; ++p) {
            const std::uint8_t* levels = job.rowLevels(p);
            if (levels == nullptr) return false;
            std::memcpy(&planes->levels[planes->At(p, 0, y)], levels, in.width);
        }
    }
    if (job.failed() || !job.EndPage()) {
        std::fprintf(stderr, "quality_bench: %s: %s\n", in.name.c_str(), job.failure().message.c_str());
        return false;
    }
    return true;
}

// Textbook Floyd-Steinberg, serpentine (even rows left to right), weights
// 7/16, 3/16, 5/16, 1/16, to the nearest of the 16 levels; each plane alone.
void FloydSteinberg(Planes* planes) {
    planes->levels.assign(planes->ink.size(), 0);
    const int w = planes->width;
    std::vector<double> cur(w + 2), next(w + 2);
    for (int p = 0; p < planes->planes; ++p) {
        std::fill(cur.begin(), cur.end(), 0.0);
        std::fill(next.begin(), next.end(), 0.0);
        for (int y = 0; y < planes->height; ++y) {
            const bool ltr = y % 2 == 0;
            const int dir = ltr ? 1 : -1;
            for (int i = 0; i < w; ++i) {
                const int x = ltr ? i : w - 1 - i;
                const double want = planes->ink[planes->At(p, x, y)] + cur[x + 1];
                const int level = std::clamp(static_cast<int>(std::lround(want * 15.0 / 255.0)), 0, 15);
                planes->levels[planes->At(p, x, y)] = static_cast<std::uint8_t>(level);
                const double e = want - level * 17.0;
                cur[x + 1 + dir] += e * 7 / 16;
                next[x + 1 - dir] += e * 3 / 16;
                next[x + 1] += e * 5 / 16;
                next[x + 1 + dir] += e * 1 / 16;
            }
            std::swap(cur, next);
            std::fill(next.begin(), next.end(), 0.0);
        }
    }
}

// The 8x8 Bayer (recursive) dither between the two nearest levels.
void Bayer(Planes* planes) {
    static const int kMatrix[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                      {12, 44, 4, 36, 14, 46, 6, 38},  {60, 28, 52, 20, 62, 30, 54, 22},
                                      {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
                                      {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};
    planes->levels.assign(planes->ink.size(), 0);
    for (int p = 0; p < planes->planes; ++p) {
        for (int y = 0; y < planes->height; ++y) {
            for (int x = 0; x < planes->width; ++x) {
                const double v = planes->ink[planes->At(p, x, y)] * 15.0 / 255.0;
                const int level = static_cast<int>(std::floor(v + (kMatrix[y % 8][x % 8] + 0.5) / 64.0));
                planes->levels[planes->At(p, x, y)] = static_cast<std::uint8_t>(std::clamp(level, 0, 15));
            }
        }
    }
}

bool Halftone(const Input& in, Method method, Planes* planes) {
    *planes = ContinuousInk(in);
    switch (method) {
        case kJobDiffusion: return JobLevels(in, host::Halftone::kErrorDiffusion, planes);
        case kJobOrdered: return JobLevels(in, host::Halftone::kOrdered, planes);
        case kFloydSteinberg: FloydSteinberg(planes); return true;
        case kBayer: Bayer(planes); return true;
        case kMethods: break;
    }
    return false;
}

// ---- Figures -----------------------------------------------------------------

// Blurs width x height values by a Gaussian of sigma, edges clamped.
void Blur(std::vector<double>* v, int width, int height, double sigma) {
    const int radius = static_cast<int>(std::ceil(4 * sigma));
    std::vector<double> k(2 * radius + 1);
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) sum += k[i + radius] = std::exp(-i * i / (2 * sigma * sigma));
    for (double& w : k) w /= sum;
    std::vector<double> tmp(v->size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double s = 0;
            for (int i = -radius; i <= radius; ++i) s += k[i + radius] * (*v)[static_cast<std::size_t>(y) * width + std::clamp(x + i, 0, width - 1)];
            tmp[static_cast<std::size_t>(y) * width + x] = s;
        }
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double s = 0;
            for (int i = -radius; i <= radius; ++i) s += k[i + radius] * tmp[static_cast<std::size_t>(std::clamp(y + i, 0, height - 1)) * width + x];
            (*v)[static_cast<std::size_t>(y) * width + x] = s;
        }
    }
}

// RMS of the low-passed difference between printed and continuous ink, in %
// of one full ink; sigma in pixels at 300 dpi.
double LowPassError(const Planes& planes, double sigma300, int dpi, bool flat) {
    const double sigma = sigma300 * dpi / 300.0;
    const int margin = flat ? static_cast<int>(std::ceil(4 * sigma)) : 0;
    double sum = 0;
    long n = 0;
    std::vector<double> d(static_cast<std::size_t>(planes.width) * planes.height);
    for (int p = 0; p < planes.planes; ++p) {
        for (std::size_t i = 0; i < d.size(); ++i) {
            const std::size_t at = static_cast<std::size_t>(p) * d.size() + i;
            d[i] = planes.levels[at] * 17.0 - planes.ink[at];
        }
        Blur(&d, planes.width, planes.height, sigma);
        for (int y = margin; y < planes.height - margin; ++y) {
            for (int x = margin; x < planes.width - margin; ++x) {
                const double e = d[static_cast<std::size_t>(y) * planes.width + x];
                sum += e * e;
                ++n;
            }
        }
    }
    return n > 0 ? 100.0 * std::sqrt(sum / static_cast<double>(n)) / 255.0 : 0.0;
}

struct InkFigures {
    int largestTotal = 0;   // levels
    long overLimit = 0;     // pixels over kLimitLevels
    long strayDots = 0;     // pixels without ink that got a level
};

InkFigures Ink(const Planes& planes) {
    InkFigures f;
    for (int y = 0; y < planes.height; ++y) {
        for (int x = 0; x < planes.width; ++x) {
            int total = 0, ink = 0;
            for (int p = 0; p < planes.planes; ++p) {
                total += planes.levels[planes.At(p, x, y)];
                ink += planes.ink[planes.At(p, x, y)];
            }
            f.largestTotal = std::max(f.largestTotal, total);
            if (total > kLimitLevels) ++f.overLimit;
            if (ink == 0 && total > 0) ++f.strayDots;
        }
    }
    return f;
}

// In-place radix-2 FFT of n (a power of two) values.
void Fft(std::vector<std::complex<double>>* a) {
    const std::size_t n = a->size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap((*a)[i], (*a)[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2 * 3.14159265358979323846 / static_cast<double>(len);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w(1);
            for (std::size_t j = 0; j < len / 2; ++j) {
                const std::complex<double> u = (*a)[i + j], v = (*a)[i + j + len / 2] * w;
                (*a)[i + j] = u + v;
                (*a)[i + j + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

// The share of the AC power of a side x side window (at x0, y0) of plane 0's
// levels held by the 16 strongest isolated spectral peaks.
double PeakShare(const Planes& planes, int x0, int y0, int side) {
    double mean = 0;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) mean += planes.levels[planes.At(0, x0 + x, y0 + y)];
    }
    mean /= side * side;
    std::vector<std::vector<std::complex<double>>> rows(side, std::vector<std::complex<double>>(side));
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) rows[y][x] = planes.levels[planes.At(0, x0 + x, y0 + y)] - mean;
        Fft(&rows[y]);
    }
    std::vector<double> power(static_cast<std::size_t>(side) * side);
    std::vector<std::complex<double>> column(side);
    for (int x = 0; x < side; ++x) {
        for (int y = 0; y < side; ++y) column[y] = rows[y][x];
        Fft(&column);
        for (int y = 0; y < side; ++y) power[static_cast<std::size_t>(y) * side + x] = std::norm(column[y]);
    }
    double total = 0;
    std::vector<double> peaks;
    for (int v = 0; v < side; ++v) {
        for (int u = 0; u < side; ++u) {
            const double p = power[static_cast<std::size_t>(v) * side + u];
            if (u == 0 && v == 0) continue;
            total += p;
            bool peak = p > 0;
            for (int dv = -1; dv <= 1 && peak; ++dv) {
                for (int du = -1; du <= 1 && peak; ++du) {
                    if (du == 0 && dv == 0) continue;
                    const int nu = (u + du + side) % side, nv = (v + dv + side) % side;
                    if (nu == 0 && nv == 0) continue;
                    if (power[static_cast<std::size_t>(nv) * side + nu] >= p) peak = false;
                }
            }
            if (peak) peaks.push_back(p);
        }
    }
    std::sort(peaks.rbegin(), peaks.rend());
    double top = 0;
    for (std::size_t i = 0; i < peaks.size() && i < 16; ++i) top += peaks[i];
    return total > 0 ? top / total : 0.0;
}

// ---- Colour difference ----------------------------------------------------------

struct Lab {
    double l, a, b;
};

double SrgbToLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

Lab LinearToLab(double r, double g, double b) {
    const double x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
    const auto f = [](double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; };
    const double fx = f(x / 0.95047), fy = f(y), fz = f(z / 1.08883);
    return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

// CIEDE2000 (kL = kC = kH = 1).
double DeltaE2000(const Lab& p, const Lab& q) {
    const double pi = 3.14159265358979323846, deg = pi / 180;
    const double c1 = std::hypot(p.a, p.b), c2 = std::hypot(q.a, q.b), cm = (c1 + c2) / 2;
    const double g = 0.5 * (1 - std::sqrt(std::pow(cm, 7) / (std::pow(cm, 7) + std::pow(25.0, 7))));
    const double a1 = (1 + g) * p.a, a2 = (1 + g) * q.a;
    const double c1p = std::hypot(a1, p.b), c2p = std::hypot(a2, q.b);
    const auto hue = [&](double b, double a) {
        if (a == 0 && b == 0) return 0.0;
        double h = std::atan2(b, a) / deg;
        return h < 0 ? h + 360 : h;
    };
    const double h1 = hue(p.b, a1), h2 = hue(q.b, a2);
    const double dl = q.l - p.l, dc = c2p - c1p;
    double dh = 0;
    if (c1p * c2p != 0) {
        dh = h2 - h1;
        if (dh > 180) dh -= 360;
        else if (dh < -180) dh += 360;
    }
    const double dH = 2 * std::sqrt(c1p * c2p) * std::sin(dh / 2 * deg);
    const double lm = (p.l + q.l) / 2, cpm = (c1p + c2p) / 2;
    double hm = h1 + h2;
    if (c1p * c2p != 0) {
        if (std::fabs(h1 - h2) <= 180) hm = (h1 + h2) / 2;
        else hm = (h1 + h2 < 360) ? (h1 + h2 + 360) / 2 : (h1 + h2 - 360) / 2;
    }
    const double t = 1 - 0.17 * std::cos((hm - 30) * deg) + 0.24 * std::cos(2 * hm * deg) +
                     0.32 * std::cos((3 * hm + 6) * deg) - 0.20 * std::cos((4 * hm - 63) * deg);
    const double dtheta = 30 * std::exp(-std::pow((hm - 275) / 25, 2));
    const double rc = 2 * std::sqrt(std::pow(cpm, 7) / (std::pow(cpm, 7) + std::pow(25.0, 7)));
    const double sl = 1 + 0.015 * (lm - 50) * (lm - 50) / std::sqrt(20 + (lm - 50) * (lm - 50));
    const double sc = 1 + 0.045 * cpm, sh = 1 + 0.015 * cpm * t;
    const double rt = -std::sin(2 * dtheta * deg) * rc;
    return std::sqrt(std::pow(dl / sl, 2) + std::pow(dc / sc, 2) + std::pow(dH / sh, 2) + rt * (dc / sc) * (dH / sh));
}

// Light of inks C M Y K (0..255 each) by the ink model, in linear sRGB.
std::array<double, 3> LinearLight(int c, int m, int y, int k) {
    const host::Light light = host::InkToLight(c, m, y, k);
    return {SrgbToLinear(light.r / 255.0), SrgbToLinear(light.g / 255.0), SrgbToLinear(light.b / 255.0)};
}

struct ColourFigures {
    double mean = 0, p95 = 0;
};

// dE2000 between a four-plane page's halftoned ink and its continuous ink,
// both drawn back by the ink model and low-passed (sigma 2 pixels), over
// the columns from x0 on.
ColourFigures ColourError(const Planes& planes, int x0) {
    const std::size_t n = static_cast<std::size_t>(planes.width) * planes.height;
    std::array<std::vector<double>, 3> printed, wanted;
    for (int c = 0; c < 3; ++c) {
        printed[c].resize(n);
        wanted[c].resize(n);
    }
    for (std::size_t i = 0; i < n; ++i) {
        const auto ink = [&](int p) { return planes.ink[static_cast<std::size_t>(p) * n + i]; };
        const auto level = [&](int p) { return planes.levels[static_cast<std::size_t>(p) * n + i] * 17; };
        const std::array<double, 3> a = LinearLight(level(0), level(1), level(2), level(3));
        const std::array<double, 3> b = LinearLight(ink(0), ink(1), ink(2), ink(3));
        for (int c = 0; c < 3; ++c) {
            printed[c][i] = a[c];
            wanted[c][i] = b[c];
        }
    }
    for (int c = 0; c < 3; ++c) {
        Blur(&printed[c], planes.width, planes.height, 2.0);
        Blur(&wanted[c], planes.width, planes.height, 2.0);
    }
    std::vector<double> de;
    for (int y = 0; y < planes.height; ++y) {
        for (int x = x0; x < planes.width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * planes.width + x;
            de.push_back(DeltaE2000(LinearToLab(printed[0][i], printed[1][i], printed[2][i]),
                                    LinearToLab(wanted[0][i], wanted[1][i], wanted[2][i])));
        }
    }
    ColourFigures f;
    if (de.empty()) return f;
    for (const double d : de) f.mean += d;
    f.mean /= static_cast<double>(de.size());
    std::sort(de.begin(), de.end());
    f.p95 = de[de.size() * 95 / 100];
    return f;
}

// ---- The table -----------------------------------------------------------------

// Whether a figure meets its goal.
using Check = bool (*)(double);

// One row of the table; with a check, whether the raster path's two
// halftones meet the goal ("met", or which missed it).
void Row(const char* figure, const std::string& input, const std::array<std::string, kMethods>& cells,
         const char* goal, Check check = nullptr) {
    std::printf("%-22s %-26s", figure, input.c_str());
    for (const std::string& c : cells) std::printf(" %12s", c.c_str());
    std::printf(check != nullptr ? "   %-18s" : "   %s", goal);
    if (check != nullptr) {
        std::string missed;
        for (const Method m : {kJobDiffusion, kJobOrdered}) {
            const double v = cells[m] == "yes" ? 1 : cells[m] == "NO" ? 0 : std::strtod(cells[m].c_str(), nullptr);
            if (cells[m] == "failed" || !check(v)) missed += missed.empty() ? kMethodNames[m] : std::string(", ") + kMethodNames[m];
        }
        std::printf(" %s", missed.empty() ? "met" : ("MISSED: " + missed).c_str());
    }
    std::printf("\n");
}

std::string Fixed(double v, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", digits, v);
    return text;
}

int Halftones(const std::string& text300, const std::string& text600) {
    std::printf("== halftones: the raster path's error diffusion and ordered dither next to a textbook\n"
                "   serpentine Floyd-Steinberg and an 8x8 Bayer dither computed on the same ink\n");
    std::array<std::string, kMethods> head;
    for (int m = 0; m < kMethods; ++m) head[m] = kMethodNames[m];
    Row("figure", "input", head, "goal");
    bool failed = false;

    // Low-pass error of the flat patches and the images; ink figures.
    std::vector<Input> inputs;
    for (const int percent : {1, 5, 50, 95}) {
        const int level = (percent * 255 + 50) / 100;   // 3, 13, 128, 242
        inputs.push_back(Flat("flat " + std::to_string(percent) + " % (ink " + std::to_string(level) + ")", level, 256));
    }
    inputs.push_back(GreyRamp());
    inputs.push_back(ColourRamps(1024, 512));
    inputs.push_back(Photo(1024, 768));
    Input text;
    if (TextPage(text300, "text 300 dpi", 300, &text)) inputs.push_back(text);
    if (TextPage(text600, "text 600 dpi", 600, &text)) inputs.push_back(text);

    std::vector<std::array<InkFigures, kMethods>> ink(inputs.size());
    std::array<double, kMethods> peak{};
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const Input& in = inputs[i];
        std::array<std::string, kMethods> sigma1, sigma2, colourMean, colourP95;
        for (int m = 0; m < kMethods; ++m) {
            Planes planes;
            if (!Halftone(in, static_cast<Method>(m), &planes)) {
                failed = true;
                sigma1[m] = sigma2[m] = "failed";
                continue;
            }
            sigma1[m] = Fixed(LowPassError(planes, 1, in.dpi, in.flat), 3);
            sigma2[m] = Fixed(LowPassError(planes, 2, in.dpi, in.flat), 3);
            ink[i][m] = Ink(planes);
            if (in.rgb) {
                // Ramps to black: their dark half, where C M Y meet K.
                const ColourFigures f = ColourError(planes, in.name == "photo" ? 0 : in.width / 2);
                colourMean[m] = Fixed(f.mean, 3);
                colourP95[m] = Fixed(f.p95, 3);
            }
            if (in.flat && in.samples[0] == 128) peak[m] = PeakShare(planes, 64, 64, 128);
        }
        const bool goal = in.flat && in.samples[0] != 128;
        if (in.rgb) {
            const std::string part = in.name == "photo" ? in.name : "ramps to black, dark half";
            Row("dE2000 to ink, mean", part, colourMean, "");
            Row("dE2000 to ink, 95th", part, colourP95, "");
        }
        Row("low-pass error s1 (%)", in.name, sigma1, "");
        if (goal) {
            Row("low-pass error s2 (%)", in.name, sigma2, "<= 0.06", [](double v) { return v <= 0.06; });
        } else {
            Row("low-pass error s2 (%)", in.name, sigma2, "");
        }
    }

    // Periodic share at 50 %, Bayer's being 1.
    std::array<std::string, kMethods> cells;
    for (int m = 0; m < kMethods; ++m) cells[m] = peak[kBayer] > 0 ? Fixed(peak[m] / peak[kBayer], 3) : "-";
    Row("periodic share", "flat 50 % (ink 128)", cells, "<= 0.05 (Bayer 1)", [](double v) { return v <= 0.05; });
    std::printf("%-22s %-26s %s %.4f\n", "", "", "(Bayer's share of the AC power in its peaks:", peak[kBayer]);

    // Tone steps.
    std::array<std::string, kMethods> mono, worst;
    for (int m = 0; m < kMethods; ++m) {
        double last = -1, largest = 0;
        bool monotonic = true;
        for (int level = 0; level <= 255; level += 5) {
            Input step = Flat("step", level, 128);
            Planes planes;
            if (!Halftone(step, static_cast<Method>(m), &planes)) {
                failed = true;
                break;
            }
            double sum = 0;
            for (int y = 16; y < 112; ++y) {
                for (int x = 16; x < 112; ++x) sum += planes.levels[planes.At(0, x, y)] * 17.0;
            }
            const double mean = sum / (96.0 * 96.0);
            if (mean < last) monotonic = false;
            last = mean;
            largest = std::max(largest, std::fabs(mean - level) * 100.0 / 255.0);
        }
        mono[m] = monotonic ? "yes" : "NO";
        worst[m] = Fixed(largest, 3);
    }
    Row("tone monotonic", "52 steps, K 0..255", mono, "yes", [](double v) { return v == 1; });
    Row("tone worst step (%)", "52 steps, K 0..255", worst, "");

    // Ink on paper.
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::array<std::string, kMethods> stray;
        for (int m = 0; m < kMethods; ++m) stray[m] = std::to_string(ink[i][m].strayDots);
        Row("stray dots", inputs[i].name, stray, "0", [](double v) { return v == 0; });
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (!inputs[i].rgb) continue;
        std::array<std::string, kMethods> largest, over;
        for (int m = 0; m < kMethods; ++m) {
            largest[m] = std::to_string(ink[i][m].largestTotal);
            over[m] = std::to_string(ink[i][m].overLimit);
        }
        Row("largest total (lv)", inputs[i].name, largest, "<= 30", [](double v) { return v <= kLimitLevels; });
        Row("pixels over 30 lv", inputs[i].name, over, "0", [](double v) { return v == 0; });
    }
    if (text300.empty() && text600.empty()) std::printf("(no text pages: Ghostscript did not draw them)\n");
    return failed ? 1 : 0;
}

// ---- The front ends' page --------------------------------------------------

constexpr int kPageWidth = 1200, kPageHeight = 1800;   // 4 x 6 in at 300 dpi

int WritePage(const std::string& dir) {
    const Input photo = Photo(kPageWidth, 900);
    const Input ramps = ColourRamps(kPageWidth, 600);
    std::vector<std::uint8_t> page(static_cast<std::size_t>(kPageWidth) * kPageHeight * 3, 255);
    std::memcpy(page.data(), photo.samples.data(), photo.samples.size());
    std::memcpy(&page[static_cast<std::size_t>(900) * kPageWidth * 3], ramps.samples.data(), ramps.samples.size());
    // Below: a grey ramp, and the patches of the one-page test (RGB 50 %
    // grey, dark red, black, a blue).
    static const int kPatches[][3] = {{128, 128, 128}, {128, 0, 0}, {0, 0, 0}, {40, 60, 200}};
    for (int y = 1500; y < kPageHeight; ++y) {
        for (int x = 0; x < kPageWidth; ++x) {
            std::uint8_t* p = &page[(static_cast<std::size_t>(y) * kPageWidth + x) * 3];
            if (y < 1620) {
                p[0] = p[1] = p[2] = U8(255 - x * 255.0 / (kPageWidth - 1));
            } else if (y >= 1650 && y < 1770 && x % 300 >= 30 && x % 300 < 270) {
                for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(kPatches[x / 300][c]);
            }
        }
    }
    tools::WritePng(dir + "/page.png", kPageWidth, kPageHeight, 3, page);
    std::ofstream ps(dir + "/page.ps", std::ios::binary);
    ps << "%!PS\n<< /PageSize [288 432] >> setpagedevice\n"
          "/row " << kPageWidth * 3 << " string def\n"
          "288 432 scale\n"
       << kPageWidth << ' ' << kPageHeight << " 8 [" << kPageWidth << " 0 0 -" << kPageHeight << " 0 " << kPageHeight
       << "]\n{ currentfile row readhexstring pop } false 3 colorimage\n";
    static const char kHex[] = "0123456789abcdef";
    std::string line;
    for (int y = 0; y < kPageHeight; ++y) {
        line.clear();
        for (int i = 0; i < kPageWidth * 3; ++i) {
            const std::uint8_t v = page[static_cast<std::size_t>(y) * kPageWidth * 3 + i];
            line += kHex[v >> 4];
            line += kHex[v & 15];
            if (i % 40 == 39) line += '\n';
        }
        ps << line << '\n';
    }
    ps << "showpage\n";
    return ps.good() ? 0 : 1;
}

// ---- Comparing the front ends -------------------------------------------------

// A stream's page drawn back: its planes' levels (om-render --planes
// pictures), then CIELAB of the low-passed light of the ink model.
struct DrawnPage {
    bool ok = false;
    int width = 0, height = 0;
    std::vector<Lab> lab;
    int largestTotal = 0;
    long overLimit = 0;
};

DrawnPage Draw(const std::string& prefix, int width, int height) {
    DrawnPage page;
    std::array<std::vector<std::uint8_t>, 4> levels;
    const char* letters = "CMYK";
    for (int p = 0; p < 4; ++p) {
        int w = 0, h = 0;
        levels[p] = tools::ReadLevels(prefix + "-" + letters[p] + ".png", &w, &h);
        if (w != width || h != height) {
            std::fprintf(stderr, "quality_bench: %s-%c.png is %dx%d, not %dx%d\n", prefix.c_str(), letters[p], w, h,
                         width, height);
            return page;
        }
    }
    const std::size_t n = static_cast<std::size_t>(width) * height;
    std::array<std::vector<double>, 3> linear;
    for (auto& c : linear) c.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const int total = levels[0][i] + levels[1][i] + levels[2][i] + levels[3][i];
        page.largestTotal = std::max(page.largestTotal, total);
        if (total > kLimitLevels) ++page.overLimit;
        const host::Light light =
            host::InkToLight(levels[0][i] * 17, levels[1][i] * 17, levels[2][i] * 17, levels[3][i] * 17);
        linear[0][i] = SrgbToLinear(light.r / 255.0);
        linear[1][i] = SrgbToLinear(light.g / 255.0);
        linear[2][i] = SrgbToLinear(light.b / 255.0);
    }
    for (auto& c : linear) Blur(&c, width, height, 2.0);
    page.lab.resize(n);
    for (std::size_t i = 0; i < n; ++i) page.lab[i] = LinearToLab(linear[0][i], linear[1][i], linear[2][i]);
    page.width = width;
    page.height = height;
    page.ok = true;
    return page;
}

std::string Basename(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int Compare(int width, int height, const std::vector<std::string>& prefixes) {
    std::printf("== front ends: the same page (photo, colour ramps, grey ramp, patches; 4 x 6 in, 300 dpi)\n"
                "   drawn back in the ink model, low-passed (sigma 2 px), dE2000 to %s\n",
                Basename(prefixes[0]).c_str());
    std::printf("%-28s %10s %10s %10s %14s %14s   %s\n", "route", "mean dE", "95th pct", "largest", "largest total",
                "over 30 lv", "goal: mean dE <= 0.5, 0 over");
    const DrawnPage ref = Draw(prefixes[0], width, height);
    if (!ref.ok) return 1;
    std::printf("%-28s %10s %10s %10s %14d %14ld   %s\n", Basename(prefixes[0]).c_str(), "-", "-", "-", ref.largestTotal,
                ref.overLimit, ref.overLimit == 0 ? "met" : "MISSED");
    const int margin = 75;   // a quarter inch: the edges of the page are left out
    int status = 0;
    for (std::size_t k = 1; k < prefixes.size(); ++k) {
        const DrawnPage other = Draw(prefixes[k], width, height);
        if (!other.ok) {
            std::printf("%-28s %10s\n", Basename(prefixes[k]).c_str(), "failed");
            status = 1;
            continue;
        }
        std::vector<double> de;
        for (int y = margin; y < height - margin; ++y) {
            for (int x = margin; x < width - margin; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * width + x;
                de.push_back(DeltaE2000(ref.lab[i], other.lab[i]));
            }
        }
        double sum = 0;
        for (const double d : de) sum += d;
        std::sort(de.begin(), de.end());
        const double mean = sum / static_cast<double>(de.size());
        std::printf("%-28s %10.2f %10.2f %10.2f %14d %14ld   %s\n", Basename(prefixes[k]).c_str(), mean,
                    de[de.size() * 95 / 100], de.back(), other.largestTotal, other.overLimit,
                    mean <= 0.5 && other.overLimit == 0 ? "met" : "MISSED");
    }
    return status;
}

}  // namespace
}  // namespace om::quality

namespace om::quality {
namespace {

int Main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "halftones") {
        std::string text300, text600;
        for (int i = 2; i + 1 < argc; i += 2) {
            if (std::strcmp(argv[i], "--text300") == 0) text300 = argv[i + 1];
            else if (std::strcmp(argv[i], "--text600") == 0) text600 = argv[i + 1];
        }
        return Halftones(text300, text600);
    }
    if (command == "page" && argc == 3) return WritePage(argv[2]);
    if (command == "compare" && argc >= 6) {
        std::vector<std::string> prefixes(argv + 4, argv + argc);
        return Compare(std::atoi(argv[2]), std::atoi(argv[3]), prefixes);
    }
    std::fprintf(stderr,
                 "usage: quality_bench halftones [--text300 FILE] [--text600 FILE]\n"
                 "       quality_bench page DIR\n"
                 "       quality_bench compare WIDTH HEIGHT REF-PREFIX OTHER-PREFIX...\n");
    return 2;
}

}  // namespace
}  // namespace om::quality

int main(int argc, char** argv) {
    try {
        return om::quality::Main(argc, argv);
    } catch (const std::exception& e) {   // the tools' image files throw what they cannot read
        std::fprintf(stderr, "quality_bench: %s\n", e.what());
        return 1;
    }
}
