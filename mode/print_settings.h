// mode/print_settings.h - print settings record and the mode table
//
// The host's PrintSettings is 560 bytes; the module reads eight
// little-endian 16-bit words of it (offsets in output_module.h) and never
// writes it. Six mode keys translate, by exact value, into key indexes
// k0..k5; the mode index ((((k0*3 + k1 + k2)*2 + k3)*3 + k4)*3 + k5) picks
// one of 378 ModeEntry records. 63 are supported (colorMode 1, 2 or 3, four
// bits per pixel, 8 lines per band); the others have colorMode 0. The table
// is built at compile time from those rules.
#pragma once

#include <array>
#include <cstdint>

#include "base/output_module.h"

struct JobContext;

namespace om {

struct ModeEntry {
    std::int16_t planeWords[8];  // per plane 0..3: (unused word, inputBits)
    std::int16_t colorMode;      // 0 unsupported, 1 one plane, 2 four planes, 3 three planes
    std::int16_t linesPerBand;
    std::int16_t reserved[2];

    constexpr std::int16_t inputBits(int plane) const { return planeWords[2 * plane + 1]; }
};

inline constexpr int kModeCount = 378;

// Little-endian 16-bit word of the settings record at offset.
[[nodiscard]] inline std::int16_t ReadSettingsWord(const PrintSettings* settings, int offset) noexcept {
    return static_cast<std::int16_t>(settings->bytes[offset] | (settings->bytes[offset + 1] << 8));
}

// Key index of each mode key's value, or -1 for a value not in its list.
[[nodiscard]] constexpr int ModeKey0Index(std::int16_t v) {
    switch (v) {
        case 0: return 0;
        case 16: return 1;
        case 27: return 2;
        case 7: return 3;
        case 8: return 4;
        case 70: return 5;
        case 72: return 6;
        default: return -1;
    }
}
[[nodiscard]] constexpr int ModeKey1Index(std::int16_t v) { return v >= 0 && v <= 2 ? v : -1; }
[[nodiscard]] constexpr int ModeKey2Index(std::int16_t v) { return v == 0 ? 0 : -1; }
[[nodiscard]] constexpr int ModeKey3Index(std::int16_t v) { return v == 2 ? 0 : v == 4 ? 1 : -1; }
[[nodiscard]] constexpr int ModeKey4Index(std::int16_t v) { return v == 2 ? 0 : v == 0 ? 1 : v == 1 ? 2 : -1; }
[[nodiscard]] constexpr int ModeKey5Index(std::int16_t v) { return v == 15 ? 0 : v == 10 ? 1 : v == 5 ? 2 : -1; }

[[nodiscard]] constexpr int ModeIndex(int k0, int k1, int k2, int k3, int k4, int k5) {
    return ((((k0 * 3 + k1 + k2) * 2 + k3) * 3 + k4) * 3 + k5);
}

// The supported combinations, by key index.
constexpr ModeEntry BuildModeEntry(int k0, int k1, int k3, int k4, int k5) {
    ModeEntry e{};
    const bool keyPairOk = (k3 == 0 && k4 == 0) || (k3 == 1 && (k4 == 1 || k4 == 2));
    if (!keyPairOk) return e;
    std::int16_t four;  // colorMode for (modeKey3, modeKey4) = (4, 0)
    if (k0 == 0) {
        four = 2;                                  // any modeKey1, any modeKey5
    } else if (k1 == 0 && k5 != 0) {
        four = (k0 == 1 || k0 == 2) ? 3 : 2;       // 16/27: three planes, others four
    } else {
        return e;
    }
    e.colorMode = (k3 == 1 && k4 == 1) ? four : 1;
    e.linesPerBand = 8;
    const int planes = e.colorMode == 1 ? 1 : e.colorMode == 2 ? 4 : 3;
    for (int p = 0; p < planes; ++p) e.planeWords[2 * p + 1] = 4;
    return e;
}

constexpr std::array<ModeEntry, kModeCount> BuildModeTable() {
    std::array<ModeEntry, kModeCount> table{};
    for (int k0 = 0; k0 < 7; ++k0)
        for (int k1 = 0; k1 < 3; ++k1)
            for (int k3 = 0; k3 < 2; ++k3)
                for (int k4 = 0; k4 < 3; ++k4)
                    for (int k5 = 0; k5 < 3; ++k5)
                        table[ModeIndex(k0, k1, 0, k3, k4, k5)] = BuildModeEntry(k0, k1, k3, k4, k5);
    return table;
}

inline constexpr std::array<ModeEntry, kModeCount> kModeTable = BuildModeTable();

// The entry of the settings' mode index, or null when a key has a value not
// in its list. colorMode is not looked at.
[[nodiscard]] const ModeEntry* FindModeEntry(const PrintSettings* settings) noexcept;

// Plane count of a colorMode: 0, 1, 4, 3 for 0, 1, 2, 3 (0 for anything else).
[[nodiscard]] constexpr std::int16_t PlaneCountOf(std::int16_t colorMode) {
    return colorMode == 1 ? 1 : colorMode == 2 ? 4 : colorMode == 3 ? 3 : 0;
}

// Body of OutputInitTwo after its state check: size, mode, extendedMode.
[[nodiscard]] std::int16_t ValidateSettings(JobContext* job, const PrintSettings* settings,
                                            std::uint16_t settingsSize) noexcept;

}  // namespace om
