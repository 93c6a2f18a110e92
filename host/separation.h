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
// (level = ink * 15 / 255) by Floyd-Steinberg error diffusion, serpentine
// (even rows left to right, odd rows right to left), or by an 8x8 ordered
// (Bayer) dither. No ink (0) always gives level 0 and full ink (255) always
// level 15, and diffusion carries no error out of such pixels, so blank
// paper stays blank - blank lines can be left out and become skips - and
// solid areas stay solid.
// Packing: two pixels a byte, the first pixel in the high nibble.
#pragma once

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

// Error diffusion's level 0..15 for a pixel's ink plus the error it
// received: the nearest level, halves away from zero.
int DiffusionLevel(float want);

// Halftones one plane; rows must be given top to bottom, each once.
class Halftoner {
public:
    Halftoner(int width, Halftone method);
    // ink: width amounts 0..255; levels: width levels 0..15.
    void Row(const std::uint8_t* ink, int y, std::uint8_t* levels);

private:
    int width_;
    Halftone method_;
    std::vector<float> current_;   // error for this row, one cell of margin on each side
    std::vector<float> next_;
};

// width levels -> (width + 1) / 2 bytes, first pixel in the high nibble.
void PackLevels(const std::uint8_t* levels, int width, std::uint8_t* packed);

}  // namespace om::host
