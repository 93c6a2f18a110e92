// host/ink_rules.h - what a page's pixels may put on paper
//
// The rules every front end's pages are separated by, whatever route they
// took (an image, a CUPS raster, a PDF through Ghostscript): how black is
// made, how much ink a pixel may carry in all, how CMYK input is taken, an
// ICC output profile of the printer and paper, and per-ink tone curves.
// They are settings of the print job (JobOptions::ink).
//
// A pixel's way to ink (host/separation.h gives the built-in formula):
//   light -> ink by the ICC profile (LittleCMS), else the built-in formula
//         -> black generation (four planes)
//         -> tone curves, ink by ink
//         -> the total ink limit: a pixel whose inks add up to more than
//            the limit keeps its K and has its C, M and Y scaled down
//            together (three planes: all three) until it is within it.
// CMYK input is first turned into light by the ink model and then takes
// the same way, unless it is taken as it is (CmykInput::kAsIs).
//
// Settings as text, for options of the front ends:
//   ink limit         "200" or "200%", 100..400
//   black generation  "full" (the default) or "none"
//   CMYK input        "ink-rules" (the default) or "as-is"
//   tone curves       one or more "INKS:CURVE" separated by ";" (see
//                     ParseToneCurves), e.g. "K:0/0,128/100,255/255;CMY:gamma=1.3"
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace om::host {

// How the four-plane modes make black and grey.
enum class BlackGeneration {
    // Full grey component replacement: the grey part of every colour is
    // printed in K, so neutral greys and black are K alone.
    kFull,
    // None: the built-in formula prints colours in C, M and Y alone (greys
    // and black as three inks, within the ink limit); an ICC profile's
    // separation keeps the black the profile makes.
    kNone,
};

// How CMYK input (a CMYK raster or image) is taken.
enum class CmykInput {
    kInkRules,   // through the black rules, the tone curves and the ink limit, as any other colour
    kAsIs,       // untouched: CMYK already made for this printer and paper
};

struct InkRules {
    // The most ink one pixel may carry, its planes together, in percent of
    // one full ink: 100..400. 200 % is two full inks, 30 steps of the
    // 16-level scale (InkLimitLevels).
    int limitPercent = 200;
    BlackGeneration black = BlackGeneration::kFull;
    CmykInput cmyk = CmykInput::kInkRules;
    // An ICC output profile of the printer and paper (a file); empty: the
    // built-in formula.
    std::string profile;
    // Per-ink tone (transfer) curves (ParseToneCurves); empty: none.
    std::string toneCurves;
};

constexpr int kMinInkLimitPercent = 100;
constexpr int kMaxInkLimitPercent = 400;

// The limit in steps of the 16-level scale: 200 % -> 30.
constexpr int InkLimitLevels(int limitPercent) { return limitPercent * 15 / 100; }

// The limit in ink amounts (0..255 a plane), the planes together: 200 % -> 510.
constexpr int InkLimitAmount(int limitPercent) { return limitPercent * 255 / 100; }

// "200" or "200%" (spaces around allowed) -> 200; false with *why set when
// the text is no whole number or lies outside 100..400.
bool ParseInkLimit(std::string_view text, int* percent, std::string* why);

// "full", "none".
const char* BlackGenerationName(BlackGeneration black);
bool ParseBlackGeneration(std::string_view text, BlackGeneration* black);

// "ink-rules", "as-is".
const char* CmykInputName(CmykInput cmyk);
bool ParseCmykInput(std::string_view text, CmykInput* cmyk);

// Tone curves, one for each ink C M Y K (by letter, not by plane): the ink
// amount 0..255 a separated amount becomes. The text is one or more entries
// separated by ";":
//   INKS:CURVE   INKS one or more of the letters C M Y K (each ink in one
//                entry only), CURVE either
//     points     "in/out,in/out,...": ink amounts 0..255, in rising; the
//                curve runs straight between them, from 0/0 to the first
//                point and from the last to 255/255 where they are not
//                given; no ink stays no ink (0/out needs out 0);
//     gamma      "gamma=G", 0.1 <= G <= 10: out = 255 (in / 255)^G,
//                rounded; G above 1 takes ink away (dot gain), below 1
//                adds it.
// Letters are either case. Inks without an entry keep their amounts.
struct ToneCurves {
    std::array<bool, 4> set{};                          // C M Y K
    std::array<std::array<std::uint8_t, 256>, 4> table{};
};
bool ParseToneCurves(std::string_view text, ToneCurves* curves, std::string* why);

// The plane index of ink letter i (0 C, 1 M, 2 Y, 3 K) in a mode of planes
// planes (K; C M Y; C M Y K), or -1 where the mode has no such ink.
int PlaneOfInk(int ink, int planes);

// Whether rules can be used for a job of planes (1, 3 or 4) planes: the
// limit within 100..400, the tone curves' text valid, the profile readable
// and one of the planes' colour (CMYK for four, CMY for three, grey for
// one) that can separate sRGB into inks. False with *why one line naming
// the setting and the problem. A front end calls it before a job starts.
bool CheckInkRules(const InkRules& rules, int planes, std::string* why);

}  // namespace om::host
