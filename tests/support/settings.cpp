/*
 * Builds the raw PrintSettings records the module reads. Each word is stored little-endian at one
 * of the module's offsets, and MakeSettings zeroes the whole record before writing the mode keys,
 * the extended-mode word and the line width.
 */
#include "support/settings.h"

#include <cstring>

namespace om::test {

void PutWord(PrintSettings* s, int offset, std::int16_t value) {
    // The value goes in as two's complement, low byte first: -1 gives FF FF, and 0x0102 gives 02
    // 01. The offset is not checked, so offset + 1 must lie inside bytes.
    const auto v = static_cast<std::uint16_t>(value);
    s->bytes[offset] = static_cast<std::uint8_t>(v & 0xFF);
    s->bytes[offset + 1] = static_cast<std::uint8_t>(v >> 8);
}

void PutModeWords(PrintSettings* s, ModeKeys keys, std::int16_t lineWidth, std::int16_t extendedMode) {
    PutWord(s, OUTPUT_SETTINGS_MODE_KEY0, keys.key0);
    PutWord(s, OUTPUT_SETTINGS_MODE_KEY1, keys.key1);
    PutWord(s, OUTPUT_SETTINGS_MODE_KEY2, keys.key2);
    PutWord(s, OUTPUT_SETTINGS_MODE_KEY3, keys.key3);
    PutWord(s, OUTPUT_SETTINGS_MODE_KEY4, keys.key4);
    PutWord(s, OUTPUT_SETTINGS_MODE_KEY5, keys.key5);
    PutWord(s, OUTPUT_SETTINGS_EXTENDED_MODE, extendedMode);
    PutWord(s, OUTPUT_SETTINGS_LINE_WIDTH, lineWidth);
}

PrintSettings MakeSettings(ModeKeys keys, std::int16_t lineWidth, std::int16_t extendedMode) {
    PrintSettings s;
    std::memset(&s, 0, sizeof s);
    PutModeWords(&s, keys, lineWidth, extendedMode);
    return s;
}

}  // namespace om::test
