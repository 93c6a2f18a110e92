// mode/print_settings.cpp - mode lookup and OutputInitTwo's work
#include "mode/print_settings.h"

#include "job/job_context.h"

namespace om {
namespace {

constexpr int CountSupported(int colorMode) {
    int n = 0;
    for (const ModeEntry& e : kModeTable) n += (colorMode == 0 ? e.colorMode != 0 : e.colorMode == colorMode);
    return n;
}
static_assert(CountSupported(0) == 63, "63 supported modes");
static_assert(kModeTable[48].colorMode == 2, "modeKey0 0, modeKey1 2, (4, 0), modeKey5 15");

}  // namespace

const ModeEntry* FindModeEntry(const PrintSettings* settings) noexcept {
    const int k0 = ModeKey0Index(ReadSettingsWord(settings, OUTPUT_SETTINGS_MODE_KEY0));
    const int k1 = ModeKey1Index(ReadSettingsWord(settings, OUTPUT_SETTINGS_MODE_KEY1));
    const int k2 = ModeKey2Index(ReadSettingsWord(settings, OUTPUT_SETTINGS_MODE_KEY2));
    const int k3 = ModeKey3Index(ReadSettingsWord(settings, OUTPUT_SETTINGS_MODE_KEY3));
    const int k4 = ModeKey4Index(ReadSettingsWord(settings, OUTPUT_SETTINGS_MODE_KEY4));
    const int k5 = ModeKey5Index(ReadSettingsWord(settings, OUTPUT_SETTINGS_MODE_KEY5));
    if (k0 < 0 || k1 < 0 || k2 < 0 || k3 < 0 || k4 < 0 || k5 < 0) return nullptr;
    return &kModeTable[static_cast<std::size_t>(ModeIndex(k0, k1, k2, k3, k4, k5))];
}

std::int16_t ValidateSettings(JobContext* job, const PrintSettings* settings,
                              std::uint16_t settingsSize) noexcept {
    if (settingsSize != OUTPUT_SETTINGS_SIZE) return kOutputBadArgument;
    const ModeEntry* entry = FindModeEntry(settings);
    job->extendedMode = ReadSettingsWord(settings, OUTPUT_SETTINGS_EXTENDED_MODE) == 1 ? 1 : 0;
    if (entry == nullptr || entry->colorMode == 0) return kOutputBadArgument;
    return kOutputOk;
}

}  // namespace om
