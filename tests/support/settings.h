// tests/support/settings.h - building PrintSettings records for tests
#pragma once

#include <cstdint>

#include "base/output_module.h"

namespace om::test {

struct ModeKeys {
    std::int16_t key0 = 0, key1 = 0, key2 = 0, key3 = 2, key4 = 2, key5 = 15;
};

// Named supported modes.
inline constexpr ModeKeys kOnePlane{0, 0, 0, 2, 2, 15};    // colorMode 1: K
inline constexpr ModeKeys kFourPlanes{0, 0, 0, 4, 0, 15};  // colorMode 2: C M Y K
inline constexpr ModeKeys kThreePlanes{16, 0, 0, 4, 0, 10}; // colorMode 3: C M Y

void PutWord(PrintSettings* s, int offset, std::int16_t value);

// Writes the eight words the module reads; every other byte stays.
void PutModeWords(PrintSettings* s, ModeKeys keys, std::int16_t lineWidth, std::int16_t extendedMode);

// Settings of zeros but for the eight words the module reads.
PrintSettings MakeSettings(ModeKeys keys, std::int16_t lineWidth, std::int16_t extendedMode = 0);

}  // namespace om::test
