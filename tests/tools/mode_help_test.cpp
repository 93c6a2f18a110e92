// The print-mode rules as the raster path and om-print's help state them,
// held against the one statement of them in mode/mode_rules.h: the raster
// path's plane count over every combination of listed values, and the
// help's sentences, written out here from the rules' data, so that a change
// of the rules that the help does not follow fails here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/raster_path.h"
#include "mode/mode_rules.h"
#include "tests/tools/tool_runner.h"

namespace om::test {
namespace {

// Every combination of the keys' listed values, and each with a value
// outside modeKey2's list.
std::vector<host::ModeKeys> AllCombinations() {
    std::vector<host::ModeKeys> all;
    host::ModeKeys k{};
    const ModeKeyValues* v = kModeKeyValues;
    for (int a = 0; a < v[0].count; ++a)
        for (int b = 0; b < v[1].count; ++b)
            for (std::int16_t c : {std::int16_t{0}, std::int16_t{1}})
                for (int d = 0; d < v[3].count; ++d)
                    for (int e = 0; e < v[4].count; ++e)
                        for (int f = 0; f < v[5].count; ++f) {
                            k = {{v[0].value[a], v[1].value[b], c, v[3].value[d], v[4].value[e], v[5].value[f]}};
                            all.push_back(k);
                        }
    return all;
}

TEST(ModeRules, RasterPathPlanesFollowTheRulesOverEveryCombination) {
    int supported = 0;
    const std::vector<host::ModeKeys> all = AllCombinations();
    ASSERT_EQ(all.size(), 2u * 378u);
    for (const host::ModeKeys& k : all) {
        SCOPED_TRACE(host::KeysText(k));
        const int planes = PlaneCountOf(ColorModeOfKeys(k.key));
        EXPECT_EQ(host::PlanesOfKeys(k), planes);
        supported += planes != 0;
    }
    EXPECT_EQ(supported, 63);
}

// "a", "a or b", "a, b or c".
std::string OrList(const ModeKeyValues& v) {
    std::string s;
    for (int i = 0; i < v.count; ++i) {
        if (i > 0) s += i + 1 == v.count ? " or " : ", ";
        s += std::to_string(v.value[i]);
    }
    return s;
}

// "= a" for one value, "in a..b" for three or more consecutive ones, else
// "in a, b, c".
std::string ValuesText(const ModeKeyValues& v) {
    if (v.count == 1) return "= " + std::to_string(v.value[0]);
    bool run = v.count >= 3;
    for (int i = 1; i < v.count; ++i) run = run && v.value[i] == v.value[i - 1] + 1;
    if (run) return "in " + std::to_string(v.value[0]) + ".." + std::to_string(v.value[v.count - 1]);
    std::string s = "in ";
    for (int i = 0; i < v.count; ++i) s += (i > 0 ? ", " : "") + std::to_string(v.value[i]);
    return s;
}

std::string PairsText(bool colour) {
    std::string s;
    int n = 0;
    for (const ModePair& p : kModePairs) {
        if (p.colour != colour) continue;
        s += std::string(n++ > 0 ? " and " : "") + "(" + std::to_string(p.modeKey3) + "," + std::to_string(p.modeKey4) + ")";
    }
    return s;
}

// The --mode-keys paragraph's statement of the supported combinations.
std::string RulesSentence() {
    std::string s = "The supported combinations have K2 = " + std::to_string(kSupportedModeKey2) +
                    " and (K3, K4) one of " + PairsText(false) + " for one plane or " + PairsText(true) +
                    " for colour";
    for (const ModeFamily& f : kModeFamilies) {
        s += "; with K0 = " + OrList(f.modeKey0) + ": K1 " + ValuesText(f.modeKey1) + ", K5 " +
             ValuesText(f.modeKey5) + ", colour = " + (PlaneCountOf(f.colourMode) == 3 ? "three" : "four") +
             " planes";
    }
    return s + ".";
}

// Runs of white space as one space.
std::string Collapse(const std::string& text) {
    std::string out;
    for (char c : text) {
        const bool space = c == ' ' || c == '\n' || c == '\t';
        if (space && (out.empty() || out.back() == ' ')) continue;
        out += space ? ' ' : c;
    }
    return out;
}

class ModeHelp : public ToolTest {};

TEST_F(ModeHelp, StatesTheRulesAndTheNamedModesKeys) {
    const RunResult r = Run(kPrint + " --help");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string help = Collapse(r.out);
    EXPECT_NE(help.find(RulesSentence()), std::string::npos) << "the help should say:\n" << RulesSentence();
    struct Named {
        const char* name;
        int planes;
    };
    for (const Named& m : {Named{"mono", 1}, Named{"cmyk", 4}, Named{"cmy", 3}}) {
        SCOPED_TRACE(m.name);
        host::ModeKeys keys{};
        ASSERT_TRUE(host::FindNamedMode(m.name, &keys));
        EXPECT_EQ(host::PlanesOfKeys(keys), m.planes);
        const std::string said = host::KeysText(keys) + " (" + m.name + ")";
        EXPECT_NE(help.find(said), std::string::npos) << "the help should name " << said;
    }
}

}  // namespace
}  // namespace om::test
