// host/separation.h - from rows of pixels to 4-bit ink planes
//
// The colour model, shared by the separation and by previews (om-render),
// so that printing and drawing back give the page's colours again. Ink is
// additive per channel: cyan ink takes red light away, magenta green,
// yellow blue, and black takes all three; an ink amount of 255 takes all of
// a channel's light. So a pixel with inks C M Y K reflects
//   R = 255 - min(255, C + K), G = 255 - min(255, M + K),
//   B = 255 - min(255, Y + K)                              (InkToLight)
// and the separation is the inverse of that, under the job's ink rules
// (host/ink_rules.h, made ready for a job's planes as an InkPlan):
//   * alpha is composited over white paper first;
//   * grey (light) L from RGB: L = (299 R + 587 G + 114 B) / 1000;
//   * black (ink) V is grey L = 255 - V;
//   * CMYK input is turned into light by the model above, unless the rules
//     take it as it is (CmykInput::kAsIs: four-plane modes print its inks
//     untouched);
//   * light becomes ink through the rules' ICC profile (host/icc_profile.h)
//     or by the built-in formula:
//       one plane (K): K = 255 - L;
//       three planes (C M Y): C = 255 - R, M = 255 - G, Y = 255 - B;
//         grey input gives C = M = Y = 255 - L;
//       four planes (C M Y K): C M Y as for three planes, K = 0;
//   * black generation, four planes: full grey component replacement
//     (BlackGeneration::kFull) moves G = min(C, M, Y) into K: C, M and Y
//     less G, K = min(255, K + G); grey input gives K alone. kNone leaves
//     the inks as they are;
//   * the tone curves, each ink's amount through its table;
//   * the ink limit: where C + M + Y + K exceeds the limit (in amounts,
//     InkLimitAmount), K stays and C, M and Y become each
//     v * (limit - K) / (C + M + Y), rounded down (three planes: all three,
//     v * limit / (C + M + Y)). One plane is within any limit.
// The formula with full black generation keeps every pixel within 200 % (at
// least one of C, M, Y is 0, and C + K, M + K, Y + K stay within 255).
// Halftoning: each plane's ink amounts are reduced to the levels 0..15
// (level = ink * 15 / 255, 17 ink a level):
//   * error diffusion, serpentine (even rows left to right, odd rows right
//     to left), with weights that vary with the tone (Ostromoukhov's
//     variable coefficients: to the next pixel, below-behind and below,
//     taken by the ink's place within its level's interval), so that
//     highlights have no worms and midtones no streaks, and thresholds
//     modulated by the blue-noise mask (a quarter level either way, each
//     plane from its own shift), which breaks up what structure is left
//     and keeps planes of a neutral from printing dot on dot; the error a
//     pixel passes on is at most two levels either way;
//   * or ordered dither through a 64 x 64 blue-noise mask (host/
//     blue_noise.h): level (ink + offset) / 17 with the cell's offset
//     0..16; each plane reads the mask from its own shift, so the dots of
//     planes of a neutral do not fall on each other.
// No ink (0) always gives level 0 and full ink (255) level 15 (unless the
// scale or the limit below holds it back), and diffusion carries no error
// out of such pixels, so blank paper stays blank - blank lines can be left
// out and become skips - and solid areas stay solid.
// The levels of a pixel respect the scale and the ink limit:
//   * four planes: a colour level and the black level together stay within
//     the scale (C + K, M + K, Y + K <= 15); ordered dither stacks a colour
//     on black through black's own threshold where the pixel has black
//     (the colour's level is (K + C + o) / 17 - (K + o) / 17, at most the
//     scale), error diffusion holds the colour back and passes on what it
//     held back;
//   * three and four planes: the levels together stay within the ink limit
//     (limitLevels, InkLimitLevels of the job's limit): while they are
//     over, the largest colour level gives one up (on a tie, the colours
//     in an order that turns with the pixel, (x + y) % 3; black never,
//     being at most 15).
// Packing: two pixels a byte, the first pixel in the high nibble.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/ink_rules.h"

namespace om::host {

class IccProfile;

// The colour of the pixels of a row. Every space but kCmyk and kBlack holds
// light (0 = black); kCmyk and kBlack hold ink (0 = none).
enum class ColorSpace { kGray, kGrayAlpha, kRgb, kRgbAlpha, kCmyk, kBlack };

// Channels of a pixel: 1 (kGray, kBlack), 2, 3, 4 (kRgbAlpha, kCmyk); 0 for
// a number that is none of the spaces.
int ChannelCount(ColorSpace space);

// The light (R G B, 0..255) that inks C M Y K (0..255, 0 = none) leave on
// white paper: the inverse of the separation.
struct Light {
    std::uint8_t r, g, b;
};
Light InkToLight(int cyan, int magenta, int yellow, int black);

// Ink rules made ready for a job of planes planes.
struct InkPlan {
    int planes = 4;
    int limit = InkLimitAmount(200);   // ink amounts, the planes together
    BlackGeneration black = BlackGeneration::kFull;
    CmykInput cmyk = CmykInput::kInkRules;
    bool toned = false;                // a plane has a tone curve
    std::array<std::array<std::uint8_t, 256>, 4> tone{};   // by plane; identity where none
    const IccProfile* profile = nullptr;                    // null: the built-in formula
};

// The plan of rules (which CheckInkRules took) for planes planes; the
// profile, when the rules name one, is opened into *profile, which must
// outlive the plan. False with *why as CheckInkRules.
bool MakeInkPlan(const InkRules& rules, int planes, InkPlan* plan, std::unique_ptr<IccProfile>* profile,
                 std::string* why);

// The plan that leaves today's separation as it was before ink rules: the
// formula with full black generation, CMYK input as it is, no curves, a
// limit of 400 % (which no pixel reaches).
InkPlan UntouchedInkPlan(int planes);

// Whether rows of space go to the plan's planes with their samples as they
// are: K ink in one plane without curve or profile, CMYK ink in four taken
// as it is.
bool InkUntouched(const InkPlan& plan, ColorSpace space);

// Ink amounts of one row of width pixels (8 bits a sample, channels
// interleaved) for plan.planes (1, 3 or 4) planes: (*ink)[p * width + x].
void SeparateRow(const std::uint8_t* row, int width, ColorSpace space, const InkPlan& plan,
                 std::vector<std::uint8_t>* ink);
// The same with UntouchedInkPlan(planeCount).
void SeparateRow(const std::uint8_t* row, int width, ColorSpace space, int planeCount,
                 std::vector<std::uint8_t>* ink);

enum class Halftone { kErrorDiffusion, kOrdered };

// No ink limit: four full planes.
inline constexpr int kNoInkLimit = 60;

// Error diffusion's level 0..15 for a pixel's ink plus the error it
// received: the nearest level, halves away from zero.
int DiffusionLevel(float want);

// The most error, either way, a diffused pixel passes on: two levels.
inline constexpr float kMaxDiffusionError = 34.0f;

// Error diffusion's weights for a pixel of ink 1..254: the parts of its
// error for the next pixel of the row, the pixel below-behind and the pixel
// below (summing to 1).
struct DiffusionWeights {
    float ahead, belowBehind, below, unused;
};
// The weights of ink i at [i] (those of 0 and 255 never used).
extern const DiffusionWeights kDiffusionWeights[256];

// Ordered dither's offset 0..16 of plane p (0..3) at pixel (x, y): the
// level of ink i there is (i + offset) / 17.
int OrderedOffset(int plane, int x, int y);

// Error diffusion's threshold modulation of plane p at pixel (x, y): the
// level of a pixel is the nearest to its value plus this, -4..4 ink in
// steps of a half, the plane's blue-noise offset centred (the error passed
// on is still the value's).
float DiffusionModulation(int plane, int x, int y);

// Holds the levels of a pixel (planes 1, 3 or 4; black the fourth) within
// the scale and the ink limit as above.
// tie: which colour gives up a level first among equals: (tie + 2) % 3,
// then (tie + 1) % 3, then tie % 3 (0: yellow, magenta, cyan); the
// halftoners take (x + y) % 3, so that no colour gives up more than the
// others.
void LimitLevelsOver(int* level, int planes, int limitLevels, int tie);
inline void LimitLevels(int* level, int planes, int limitLevels, int tie = 0) {
    if (planes < 3) return;
    const int sum = level[0] + level[1] + level[2] + (planes == 4 ? level[3] : 0);
    const bool overScale = planes == 4 && std::max({level[0], level[1], level[2]}) + level[3] > 15;
    if (sum > limitLevels || overScale) LimitLevelsOver(level, planes, limitLevels, tie);
}

// Halftones the planes (1, 3 or 4) of a page; rows must be given top to
// bottom, each once.
class Halftoner {
public:
    Halftoner(int width, int planes, Halftone method, int limitLevels = kNoInkLimit);
    // ink: planes * width amounts 0..255, plane after plane; levels
    // likewise, 0..15.
    void Row(const std::uint8_t* ink, int y, std::uint8_t* levels);

private:
    int width_;
    int planes_;
    Halftone method_;
    int limit_;
    // Per plane: error for this row and the next, one cell of margin on
    // each side.
    std::vector<std::vector<float>> current_;
    std::vector<std::vector<float>> next_;
};

// width levels -> (width + 1) / 2 bytes, first pixel in the high nibble.
void PackLevels(const std::uint8_t* levels, int width, std::uint8_t* packed);

}  // namespace om::host
