// mode/print_settings.h - print settings record and the mode table
//
// The host's PrintSettings is 560 bytes; the module reads eight
// little-endian 16-bit words of it (offsets in output_module.h) and never
// writes it. Six mode keys translate, by exact value, into key indexes
// k0..k5; the mode index ((((k0*3 + k1 + k2)*2 + k3)*3 + k4)*3 + k5) picks
// one of 378 ModeEntry records. 63 are supported (colorMode 1, 2 or 3, four
// bits per pixel, 8 lines per band); the others have colorMode 0. The table
// is built at compile time from the rules in mode_rules.h.
#pragma once

#include <array>
#include <cstdint>

#include "base/output_module.h"
#include "mode/mode_rules.h"

struct JobContext;

namespace om {

struct ModeEntry {
    std::int16_t planeWords[8];  // per plane 0..3: (layout only: a word nothing reads, inputBits)
    std::int16_t colorMode;      // 0 unsupported, 1 one plane, 2 four planes, 3 three planes
    std::int16_t linesPerBand;
    std::int16_t reserved[2];    // layout only: nothing reads them

    constexpr std::int16_t inputBits(int plane) const { return planeWords[2 * plane + 1]; }
};

inline constexpr int kModeCount = 378;

// Little-endian 16-bit word of the settings record at offset.
[[nodiscard]] inline std::int16_t ReadSettingsWord(const PrintSettings* settings, int offset) noexcept {
    return static_cast<std::int16_t>(settings->bytes[offset] | (settings->bytes[offset + 1] << 8));
}

[[nodiscard]] constexpr int ModeIndex(int k0, int k1, int k2, int k3, int k4, int k5) {
    return ((((k0 * 3 + k1 + k2) * 2 + k3) * 3 + k4) * 3 + k5);
}

// The entry of one combination of listed key values, by the rules of
// mode_rules.h: a supported mode reads 4 bits a pixel on each plane in use
// and 8 lines a band; any other entry is all 0.
constexpr ModeEntry BuildModeEntry(const std::int16_t (&keys)[6]) {
    ModeEntry e{};
    e.colorMode = ColorModeOfKeys(keys);
    if (e.colorMode == 0) return e;
    e.linesPerBand = 8;
    for (int p = 0; p < PlaneCountOf(e.colorMode); ++p) e.planeWords[2 * p + 1] = 4;
    return e;
}

// Every combination of listed values, at its mode index. k2 runs over
// modeKey2's one value.
constexpr std::array<ModeEntry, kModeCount> BuildModeTable() {
    std::array<ModeEntry, kModeCount> table{};
    const ModeKeyValues* v = kModeKeyValues;
    for (int k0 = 0; k0 < v[0].count; ++k0)
        for (int k1 = 0; k1 < v[1].count; ++k1)
            for (int k2 = 0; k2 < v[2].count; ++k2)
                for (int k3 = 0; k3 < v[3].count; ++k3)
                    for (int k4 = 0; k4 < v[4].count; ++k4)
                        for (int k5 = 0; k5 < v[5].count; ++k5) {
                            const std::int16_t keys[6] = {v[0].value[k0], v[1].value[k1], v[2].value[k2],
                                                          v[3].value[k3], v[4].value[k4], v[5].value[k5]};
                            table[ModeIndex(k0, k1, k2, k3, k4, k5)] = BuildModeEntry(keys);
                        }
    return table;
}

inline constexpr std::array<ModeEntry, kModeCount> kModeTable = BuildModeTable();

// The entry of the settings' mode index, or null when a key has a value not
// in its list. colorMode is not looked at.
[[nodiscard]] const ModeEntry* FindModeEntry(const PrintSettings* settings) noexcept;

// Body of OutputInitTwo after its state check: size, mode, extendedMode.
[[nodiscard]] std::int16_t ValidateSettings(JobContext* job, const PrintSettings* settings,
                                            std::uint16_t settingsSize) noexcept;

}  // namespace om
