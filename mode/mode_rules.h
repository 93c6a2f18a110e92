// mode/mode_rules.h - which mode keys name a supported print mode
//
// The one statement of the print-mode rules. The module's mode table
// (print_settings.h) is built from it at compile time, and the raster path
// (host/) reads it to tell how many planes a set of keys gives; nothing else
// writes the rules down. Header only, with nothing but constants and
// constexpr functions, so that host/ can include it without linking
// anything of the module's.
//
// A combination of the six mode keys is supported when modeKey2 is 0, the
// pair (modeKey3, modeKey4) is one of kModePairs, and modeKey0, modeKey1
// and modeKey5 all lie in the lists of one row of kModeFamilies. Its colour
// mode is the row's for the colour pair (4, 0), else 1 (one plane).
#pragma once

#include <cstdint>

namespace om {

// A short list of 16-bit key values.
struct ModeKeyValues {
    std::int16_t value[7];
    std::int16_t count;

    // Position of v in the list, or -1.
    [[nodiscard]] constexpr int IndexOf(std::int16_t v) const {
        for (int i = 0; i < count; ++i) {
            if (value[i] == v) return i;
        }
        return -1;
    }
    [[nodiscard]] constexpr bool Has(std::int16_t v) const { return IndexOf(v) >= 0; }
};

// Each key's listed values, in key-index order: the key index of a value is
// its position, and any other value (negative ones too) names no mode.
inline constexpr ModeKeyValues kModeKeyValues[6] = {
    {{0, 16, 27, 7, 8, 70, 72}, 7},  // modeKey0
    {{0, 1, 2}, 3},                  // modeKey1
    {{0}, 1},                        // modeKey2
    {{2, 4}, 2},                     // modeKey3
    {{2, 0, 1}, 3},                  // modeKey4
    {{15, 10, 5}, 3},                // modeKey5
};

// The one modeKey2 of every supported mode.
inline constexpr std::int16_t kSupportedModeKey2 = 0;

// The (modeKey3, modeKey4) pairs of the supported modes; colour marks the
// pair whose colour mode depends on the family, the others give one plane.
struct ModePair {
    std::int16_t modeKey3;
    std::int16_t modeKey4;
    bool colour;
};
inline constexpr ModePair kModePairs[] = {{2, 2, false}, {4, 0, true}, {4, 1, false}};

// One family of supported modes: every combination of these values with
// modeKey2 0 and a pair of kModePairs.
struct ModeFamily {
    ModeKeyValues modeKey0;
    ModeKeyValues modeKey1;
    ModeKeyValues modeKey5;
    std::int16_t colourMode;  // colorMode of the colour pair: 2 four planes, 3 three planes
};
inline constexpr ModeFamily kModeFamilies[] = {
    {{{0}, 1}, {{0, 1, 2}, 3}, {{15, 10, 5}, 3}, 2},         // 27 modes
    {{{16, 27}, 2}, {{0}, 1}, {{10, 5}, 2}, 3},              // 12 modes
    {{{7, 8, 70, 72}, 4}, {{0}, 1}, {{10, 5}, 2}, 2},        // 24 modes
};

// The colorMode the keys (modeKey0 .. modeKey5) name: 1 one plane, 2 four
// planes, 3 three planes, 0 not a supported mode.
[[nodiscard]] constexpr std::int16_t ColorModeOfKeys(const std::int16_t (&keys)[6]) {
    if (keys[2] != kSupportedModeKey2) return 0;
    // Found by value, not by pointer: a constant expression may not compare
    // the address of a table entry with null in sanitizer builds.
    bool listed = false;
    bool colour = false;
    for (const ModePair& p : kModePairs) {
        if (keys[3] == p.modeKey3 && keys[4] == p.modeKey4) {
            listed = true;
            colour = p.colour;
        }
    }
    if (!listed) return 0;
    for (const ModeFamily& f : kModeFamilies) {
        if (f.modeKey0.Has(keys[0]) && f.modeKey1.Has(keys[1]) && f.modeKey5.Has(keys[5])) {
            return colour ? f.colourMode : std::int16_t{1};
        }
    }
    return 0;
}

// Plane count of a colorMode: 0, 1, 4, 3 for 0, 1, 2, 3 (0 for anything else).
[[nodiscard]] constexpr std::int16_t PlaneCountOf(std::int16_t colorMode) {
    return colorMode == 1 ? 1 : colorMode == 2 ? 4 : colorMode == 3 ? 3 : 0;
}

}  // namespace om
