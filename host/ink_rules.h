// host/ink_rules.h - what a page's pixels may put on paper
//
// The rules every front end's pages are separated by, whatever route they
// took (an image, a CUPS raster, a PDF through Ghostscript): how black is
// made, how much ink a pixel may carry in all, how CMYK input is taken, an
// ICC output profile of the printer and paper, and per-ink tone curves.
// They are settings of the print job (JobOptions::ink).
#pragma once

#include <string>

namespace om::host {

// How the four-plane modes make black and grey.
enum class BlackGeneration {
    // Full grey component replacement: the grey part of every colour is
    // printed in K, so neutral greys and black are K alone.
    kFull,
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
    // Per-ink tone (transfer) curves; empty: none.
    std::string toneCurves;
};

// The limit in steps of the 16-level scale: 200 % -> 30.
constexpr int InkLimitLevels(int limitPercent) { return limitPercent * 15 / 100; }

}  // namespace om::host
