// Mode keys and the mode table: which settings name a supported print mode,
// and with which colour mode. The rules live in mode/mode_rules.h; here the
// module's answers through its exports are held against them over all 378
// combinations of listed values, and against what the description states
// independently of them: the key lists and offsets, the size of each family
// (27, 12, 24), and single modes named by their keys.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/output_module.h"
#include "job/job_context.h"
#include "mode/print_settings.h"
#include "support/reference_host.h"

namespace om::test {
namespace {

// The six mode keys, their offsets in the host's record and their value
// lists in key-index order, written out here rather than taken from the
// module's headers.
struct KeyList {
    const char* name;
    int offset;
    std::vector<std::int16_t> listed;  // listed[k] has key index k
};

const KeyList kKeyLists[6] = {
    {"modeKey0", 0x02, {0, 16, 27, 7, 8, 70, 72}},
    {"modeKey1", 0x6C, {0, 1, 2}},
    {"modeKey2", 0x6A, {0}},
    {"modeKey3", 0x68, {2, 4}},
    {"modeKey4", 0x10, {2, 0, 1}},
    {"modeKey5", 0x5E, {15, 10, 5}},
};
constexpr int kExtendedModeAt = 0x1A;
constexpr int kLineWidthAt = 0x80;

// Values in no list: neighbours of listed values, the extremes, and words
// whose low byte alone would be a listed value (the keys are 16 bits).
const std::int16_t kOutsideValues[] = {-1, 3, 9, 256, 0x0110, 0x0204, 0x010F, -256, -32768, 32767};

using Keys = std::array<std::int16_t, 6>;  // modeKey0 .. modeKey5

void Put(PrintSettings* s, int offset, std::int16_t value) {
    const auto v = static_cast<std::uint16_t>(value);
    s->bytes[offset] = static_cast<std::uint8_t>(v & 0xFF);
    s->bytes[offset + 1] = static_cast<std::uint8_t>(v >> 8);
}

// A record whose unread bytes all hold A5, so that reading a wrong byte shows.
PrintSettings Record(const Keys& keys, std::int16_t extendedMode = 0) {
    PrintSettings s;
    std::memset(&s, 0xA5, sizeof s);
    for (int k = 0; k < 6; ++k) Put(&s, kKeyLists[k].offset, keys[k]);
    Put(&s, kExtendedModeAt, extendedMode);
    Put(&s, kLineWidthAt, 8);
    return s;
}

int KeyIndex(int key, std::int16_t value) {
    const auto& l = kKeyLists[key].listed;
    for (std::size_t i = 0; i < l.size(); ++i) {
        if (l[i] == value) return static_cast<int>(i);
    }
    return -1;
}

// What the rules say of a combination: the family (1..3, the row of
// kModeFamilies it falls in) and the colour mode, or family 0 and colour
// mode 0 for an unsupported combination.
struct Expected {
    int row = 0;
    std::int16_t colorMode = 0;
};

Expected Rule(const Keys& k) {
    const std::int16_t keys[6] = {k[0], k[1], k[2], k[3], k[4], k[5]};
    const std::int16_t colorMode = ColorModeOfKeys(keys);
    if (colorMode == 0) return {};
    int row = 0;
    for (const ModeFamily& f : kModeFamilies) {
        ++row;
        if (f.modeKey0.Has(k[0]) && f.modeKey1.Has(k[1]) && f.modeKey5.Has(k[5])) break;
    }
    return {row, colorMode};
}

int PlanesOf(std::int16_t colorMode) { return colorMode == 1 ? 1 : colorMode == 2 ? 4 : colorMode == 3 ? 3 : 0; }

std::string Describe(const Keys& k) {
    std::string s;
    for (int i = 0; i < 6; ++i) s += std::string(i ? ", " : "") + kKeyLists[i].name + " " + std::to_string(k[i]);
    return s;
}

// Calls f for every combination of listed values (and, with extra, the
// values of extra[key] besides the listed ones).
void ForEachCombination(const std::array<std::vector<std::int16_t>, 6>& extra, const std::function<void(const Keys&)>& f) {
    std::array<std::vector<std::int16_t>, 6> values;
    for (int k = 0; k < 6; ++k) {
        values[k] = kKeyLists[k].listed;
        values[k].insert(values[k].end(), extra[k].begin(), extra[k].end());
    }
    Keys keys{};
    std::function<void(int)> walk = [&](int key) {
        if (key == 6) return f(keys);
        for (std::int16_t v : values[key]) {
            keys[key] = v;
            walk(key + 1);
        }
    };
    walk(0);
}

TEST(ModeKeys, TranslateByExactSixteenBitValue) {
    // Each key in turn takes every value from -300 to 300 and the outside
    // values; the other keys name the four-plane mode 0, 0, 0, 4, 0, 15.
    const Keys base{0, 0, 0, 4, 0, 15};
    for (int key = 0; key < 6; ++key) {
        std::vector<std::int16_t> values(std::begin(kOutsideValues), std::end(kOutsideValues));
        for (int v = -300; v <= 300; ++v) values.push_back(static_cast<std::int16_t>(v));
        for (std::int16_t v : values) {
            Keys keys = base;
            keys[key] = v;
            SCOPED_TRACE(Describe(keys));
            const PrintSettings s = Record(keys);
            const ModeEntry* entry = FindModeEntry(&s);
            if (KeyIndex(key, keys[key]) < 0) {
                EXPECT_EQ(entry, nullptr);
                continue;
            }
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->colorMode, Rule(keys).colorMode);
        }
    }
}

TEST(ModeTable, SupportsExactlyTheSixtyThreeListedCombinations) {
    // Every combination of listed values, plus one outside value per key.
    std::array<std::vector<std::int16_t>, 6> extra{{{9}, {0x0100}, {1}, {0x0102}, {-1}, {0x010F}}};
    int supportedByRow[4] = {0, 0, 0, 0};
    int combinations = 0;
    ForEachCombination(extra, [&](const Keys& keys) {
        ++combinations;
        SCOPED_TRACE(Describe(keys));
        const PrintSettings s = Record(keys);
        const ModeEntry* entry = FindModeEntry(&s);
        bool listed = true;
        for (int k = 0; k < 6; ++k) listed = listed && KeyIndex(k, keys[k]) >= 0;
        if (!listed) {
            EXPECT_EQ(entry, nullptr);
            return;
        }
        ASSERT_NE(entry, nullptr);
        const Expected want = Rule(keys);
        EXPECT_EQ(entry->colorMode, want.colorMode);
        ++supportedByRow[want.colorMode == 0 ? 0 : want.row];
        // A supported entry: 4-bit pixels on each plane in use, both words
        // of every other plane 0, 8 lines per band. Any other entry is all 0
        // in the words that matter.
        const int planes = PlanesOf(want.colorMode);
        for (int p = 0; p < 4; ++p) {
            EXPECT_EQ(entry->planeWords[2 * p + 1], p < planes ? 4 : 0) << "inputBits of plane " << p;
            if (p >= planes) {
                EXPECT_EQ(entry->planeWords[2 * p], 0) << "plane " << p;
            }
        }
        EXPECT_EQ(entry->linesPerBand, want.colorMode == 0 ? 0 : 8);
    });
    EXPECT_EQ(combinations, 8 * 4 * 2 * 3 * 4 * 4);
    EXPECT_EQ(supportedByRow[1], 27);
    EXPECT_EQ(supportedByRow[2], 12);
    EXPECT_EQ(supportedByRow[3], 24);
    EXPECT_EQ(supportedByRow[0], 378 - 63);  // listed values, colorMode 0
}

TEST(ModeTable, ExportsFollowTheRulesOverEveryCombination) {
    // Through the exports: each of the 378 listed combinations, and each
    // with modeKey2 1. A supported one is accepted by OutputInitTwo and sets
    // up the rules' colour mode and plane count in OutputInitPart.
    std::array<std::vector<std::int16_t>, 6> extra{{{}, {}, {1}, {}, {}, {}}};
    int accepted = 0;
    int combinations = 0;
    ForEachCombination(extra, [&](const Keys& keys) {
        SCOPED_TRACE(Describe(keys));
        ++combinations;
        const std::int16_t colorMode = Rule(keys).colorMode;
        ReferenceHost host;
        const PrintSettings s = Record(keys);
        EXPECT_EQ(host.InitTwo(s), colorMode != 0 ? kOutputOk : kOutputBadArgument);
        EXPECT_EQ(host.job()->state->state, colorMode != 0 ? 2 : 1);
        if (colorMode == 0) return;
        ++accepted;
        ASSERT_EQ(host.InitPart(s), kOutputOk);
        EXPECT_EQ(host.job()->colorMode, colorMode);
        EXPECT_EQ(host.job()->planeCount, PlanesOf(colorMode));
    });
    EXPECT_EQ(combinations, 2 * 378);
    EXPECT_EQ(accepted, 63);
}

// The unsupported families, each refused by OutputInitTwo member by member.
// One job serves the whole table: a refusal in the normal variant leaves it
// in state 1, where a supported mode is then still accepted.
TEST(ModeTable, UnsupportedFamiliesAreRefused) {
    struct Family {
        const char* name;
        std::array<std::vector<std::int16_t>, 6> extra;  // values besides the listed ones
        std::function<bool(const Keys&)> member;
    };
    const std::vector<Family> families = {
        {"(modeKey3, modeKey4) = (2, 0)", {}, [](const Keys& k) { return k[3] == 2 && k[4] == 0; }},
        {"(modeKey3, modeKey4) = (2, 1)", {}, [](const Keys& k) { return k[3] == 2 && k[4] == 1; }},
        {"(modeKey3, modeKey4) = (4, 2)", {}, [](const Keys& k) { return k[3] == 4 && k[4] == 2; }},
        {"modeKey1 other than 0 with modeKey0 other than 0", {},
         [](const Keys& k) { return k[1] != 0 && k[0] != 0; }},
        {"modeKey5 15 with modeKey0 other than 0", {}, [](const Keys& k) { return k[5] == 15 && k[0] != 0; }},
        {"modeKey2 1", {{{}, {}, {1}, {}, {}, {}}}, [](const Keys& k) { return k[2] == 1; }},
        {"modeKey0 1, 9 or -1", {{{1, 9, -1}, {}, {}, {}, {}, {}}},
         [](const Keys& k) { return k[0] == 1 || k[0] == 9 || k[0] == -1; }},
        {"modeKey0 7 with modeKey1 1", {}, [](const Keys& k) { return k[0] == 7 && k[1] == 1; }},
        {"modeKey0 16, (4, 0), modeKey5 15", {},
         [](const Keys& k) { return k[0] == 16 && k[3] == 4 && k[4] == 0 && k[5] == 15; }},
    };
    ReferenceHost host;
    for (const Family& family : families) {
        SCOPED_TRACE(family.name);
        int members = 0;
        ForEachCombination(family.extra, [&](const Keys& keys) {
            if (!family.member(keys)) return;
            ++members;
            SCOPED_TRACE(Describe(keys));
            const PrintSettings s = Record(keys);
            EXPECT_EQ(host.InitTwo(s), kOutputBadArgument);
            EXPECT_EQ(host.job()->state->state, 1);
        });
        EXPECT_GT(members, 0);
    }
    EXPECT_EQ(host.InitTwo(Record({0, 2, 0, 4, 0, 15})), kOutputOk);  // mode index 48
    EXPECT_EQ(host.job()->state->state, 2);
}

// Single modes named by their keys, with the colour mode page setup then
// gives the job.
TEST(ModeTable, NamedModesSetUpTheirColourMode) {
    struct Case {
        Keys keys;
        std::int16_t colorMode;
    };
    const Case cases[] = {
        {{0, 2, 0, 4, 0, 15}, 2},   // mode index 48
        {{16, 0, 0, 4, 0, 10}, 3},  // three planes
        {{27, 0, 0, 4, 0, 5}, 3},
        {{72, 0, 0, 4, 0, 5}, 2},
        {{70, 0, 0, 4, 1, 10}, 1},
        {{8, 0, 0, 2, 2, 5}, 1},
        {{0, 1, 0, 4, 1, 5}, 1},
    };
    EXPECT_EQ(&kModeTable[48], [] {
        const PrintSettings s = Record({0, 2, 0, 4, 0, 15});
        return FindModeEntry(&s);
    }());
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe(c.keys));
        ReferenceHost host;
        const PrintSettings s = Record(c.keys);
        ASSERT_EQ(host.Start(s), kOutputOk);
        EXPECT_EQ(host.job()->colorMode, c.colorMode);
        EXPECT_EQ(host.job()->planeCount, PlanesOf(c.colorMode));
    }
}

}  // namespace
}  // namespace om::test
