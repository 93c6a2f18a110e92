// mode/print_settings.cpp - mode lookup and OutputInitTwo's work
#include "mode/print_settings.h"

#include "job/job_context.h"

namespace om {
namespace {

// Counts table entries: with colorMode 0 it counts every supported entry (any nonzero colorMode),
// otherwise only entries of exactly that colorMode; the compile-time checks below use it.
constexpr int CountSupported(int colorMode) {
    int n = 0;
    for (const ModeEntry& e : kModeTable) n += (colorMode == 0 ? e.colorMode != 0 : e.colorMode == colorMode);
    return n;
}
static_assert(kModeCount == 7 * 3 * 1 * 2 * 3 * 3, "one entry for every combination of listed values");
static_assert(ModeIndex(6, 2, 0, 1, 2, 2) == kModeCount - 1, "the last combination indexes the last entry");
static_assert(CountSupported(0) == 63, "63 supported modes");
static_assert(CountSupported(3) == 4, "three planes only with modeKey0 16 or 27 and the colour pair");
static_assert(kModeTable[48].colorMode == 2, "modeKey0 0, modeKey1 2, (4, 0), modeKey5 15");

}  // namespace

const ModeEntry* FindModeEntry(const PrintSettings* settings) noexcept {
    static constexpr int kKeyOffsets[6] = {OUTPUT_SETTINGS_MODE_KEY0, OUTPUT_SETTINGS_MODE_KEY1,
                                           OUTPUT_SETTINGS_MODE_KEY2, OUTPUT_SETTINGS_MODE_KEY3,
                                           OUTPUT_SETTINGS_MODE_KEY4, OUTPUT_SETTINGS_MODE_KEY5};
    int k[6];
    for (int i = 0; i < 6; ++i) {
        // A key whose word is not in its list gives a negative index and ends the lookup with
        // null, so ModeIndex only ever sees in-range indexes.
        k[i] = kModeKeyValues[i].IndexOf(ReadSettingsWord(settings, kKeyOffsets[i]));
        if (k[i] < 0) return nullptr;
    }
    return &kModeTable[static_cast<std::size_t>(ModeIndex(k[0], k[1], k[2], k[3], k[4], k[5]))];
}

std::int16_t ValidateSettings(JobContext* job, const PrintSettings* settings,
                              std::uint16_t settingsSize) noexcept {
    // A wrong size returns before the record is read, leaving job unchanged.
    if (settingsSize != OUTPUT_SETTINGS_SIZE) return kOutputBadArgument;
    const ModeEntry* entry = FindModeEntry(settings);
    // extendedMode is stored before the mode check, so it is set even for refused settings; any
    // word but 1 gives 0.
    job->extendedMode = ReadSettingsWord(settings, OUTPUT_SETTINGS_EXTENDED_MODE) == 1 ? 1 : 0;
    // An unlisted key value and a listed but unsupported combination are refused alike.
    if (entry == nullptr || entry->colorMode == 0) return kOutputBadArgument;
    return kOutputOk;
}

}  // namespace om
