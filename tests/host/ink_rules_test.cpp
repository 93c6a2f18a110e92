// The ink rules' settings as the front ends take them from users: the
// texts that are taken and what they give, and the texts that are refused
// with a message that names the problem.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/ink_rules.h"

namespace om::test {
namespace {

using host::BlackGeneration;
using host::CmykInput;
using host::InkRules;
using host::ToneCurves;

// A good text is whole digits with an optional percent sign and spaces around either; a refused
// one leaves the output untouched and puts the reason in why. A sign fails the range check rather
// than the syntax check, and a number too big to hold fails as not whole.
TEST(InkRuleSettings, InkLimitTakesWholePercentagesFrom100To400) {
    struct Case { const char* text; int percent; };
    const Case good[] = {{"200", 200}, {"200%", 200}, {" 250 % ", 250}, {"100", 100}, {"400%", 400}};
    for (const Case& c : good) {
        int percent = 0;
        std::string why;
        EXPECT_TRUE(host::ParseInkLimit(c.text, &percent, &why)) << c.text << ": " << why;
        EXPECT_EQ(percent, c.percent) << c.text;
    }
    struct Bad { const char* text; const char* message; };
    const Bad bad[] = {{"99", "outside 100..400"},  {"401%", "outside 100..400"}, {"", "not a whole percentage"},
                       {"2OO", "not a whole percentage"}, {"200.5", "not a whole percentage"},
                       {"%", "not a whole percentage"},  {"-200", "outside"},          {"99999999999", "not a whole"}};
    for (const Bad& c : bad) {
        // Seven is a sentinel: it must still be seven after each refusal, proving a failed parse
        // writes nothing.
        int percent = 7;
        std::string why;
        EXPECT_FALSE(host::ParseInkLimit(c.text, &percent, &why)) << c.text;
        EXPECT_EQ(percent, 7);
        EXPECT_NE(why.find(c.message), std::string::npos) << c.text << ": " << why;
    }
    // 200 % is two solid inks: two planes of 15 levels give 30, and two inks of 255 give 510.
    EXPECT_EQ(host::InkLimitLevels(200), 30);
    EXPECT_EQ(host::InkLimitAmount(200), 510);
}

// Each round trip starts from the other value, so the parse must really write the name's value
// back.
TEST(InkRuleSettings, NamesOfBlackGenerationAndCmykInputGoBothWays) {
    for (const BlackGeneration b : {BlackGeneration::kFull, BlackGeneration::kNone}) {
        BlackGeneration back = b == BlackGeneration::kFull ? BlackGeneration::kNone : BlackGeneration::kFull;
        EXPECT_TRUE(host::ParseBlackGeneration(host::BlackGenerationName(b), &back));
        EXPECT_EQ(back, b);
    }
    for (const CmykInput c : {CmykInput::kInkRules, CmykInput::kAsIs}) {
        CmykInput back = c == CmykInput::kAsIs ? CmykInput::kInkRules : CmykInput::kAsIs;
        EXPECT_TRUE(host::ParseCmykInput(host::CmykInputName(c), &back));
        EXPECT_EQ(back, c);
    }
    EXPECT_STREQ(host::BlackGenerationName(BlackGeneration::kFull), "full");
    EXPECT_STREQ(host::CmykInputName(CmykInput::kInkRules), "ink-rules");
    EXPECT_STREQ(host::CmykInputName(CmykInput::kAsIs), "as-is");
    BlackGeneration b = BlackGeneration::kNone;
    // Names are matched without regard to case, but a misspelling such as an extra letter or a
    // dropped hyphen is refused and the old value kept.
    EXPECT_TRUE(host::ParseBlackGeneration("Full", &b));
    EXPECT_EQ(b, BlackGeneration::kFull);
    EXPECT_FALSE(host::ParseBlackGeneration("fulll", &b));
    CmykInput c = CmykInput::kInkRules;
    EXPECT_FALSE(host::ParseCmykInput("asis", &c));
    EXPECT_EQ(c, CmykInput::kInkRules);
}

// A curve is ink letters, a colon, then either x/y points or gamma=g; curves are split by
// semicolons, and lowercase letters name inks too. The set and table indexes run C, M, Y, K.
TEST(InkRuleSettings, ToneCurvesByPointsAndByGamma) {
    ToneCurves curves;
    std::string why;
    ASSERT_TRUE(host::ParseToneCurves("K:0/0,128/100,255/255; cm: gamma=2", &curves, &why)) << why;
    EXPECT_TRUE(curves.set[0] && curves.set[1] && !curves.set[2] && curves.set[3]);
    const auto& k = curves.table[3];
    EXPECT_EQ(k[0], 0);
    EXPECT_EQ(k[128], 100);
    EXPECT_EQ(k[255], 255);
    // Straight line from 0/0 to 128/100: 64 * 100 / 128 = 50.
    EXPECT_EQ(k[64], 50);                               // halfway to 128/100
    EXPECT_EQ(k[192], 178);                             // 100 + 155 * 64 / 127 = 178.1
    for (int i = 0; i < 256; ++i) {
        // Gamma 2 squares the fraction, so 128 gives 255 * (128/255)^2 = 64.25, rounded to 64.
        EXPECT_EQ(curves.table[0][i], std::lround(255 * std::pow(i / 255.0, 2.0))) << i;
        EXPECT_EQ(curves.table[2][i], i);               // no curve for Y: as it is
    }
    // Ends not given run to 0/0 and 255/255; a curve may end lower.
    ASSERT_TRUE(host::ParseToneCurves("Y:100/50", &curves, &why)) << why;
    // Between the implied 0/0 and 100/50, input 50 maps to 25; past 100 the line runs to the
    // implied 255/255.
    EXPECT_EQ(curves.table[2][50], 25);
    EXPECT_EQ(curves.table[2][100], 50);
    EXPECT_EQ(curves.table[2][255], 255);
    ASSERT_TRUE(host::ParseToneCurves("K:0/0,255/200", &curves, &why)) << why;
    EXPECT_EQ(curves.table[3][255], 200);
    // An empty text is accepted and leaves no ink set, so each parse replaces the earlier result
    // rather than adding to it.
    ASSERT_TRUE(host::ParseToneCurves("", &curves, &why));
    EXPECT_FALSE(curves.set[0] || curves.set[1] || curves.set[2] || curves.set[3]);
}

// A repeated ink is refused whether it comes again in a later curve (K, then CK) or twice in one
// list (KK).
TEST(InkRuleSettings, BadToneCurvesAreRefusedWithTheReason) {
    struct Bad { const char* text; const char* message; };
    const Bad bad[] = {
        {"gamma=1.2", "names no inks"},
        {"X:gamma=1.2", "'X' is not one of the inks"},
        {"K:gamma=0", "a gamma is a number from 0.1 to 10"},
        {"K:gamma=abc", "a gamma is a number"},
        {"K:0/0,128/100;CK:gamma=2", "ink K more than one curve"},
        {"KK:gamma=2", "ink K more than one curve"},
        {"C:128/100,64/50", "must rise"},
        {"C:0/10,255/255", "no ink must stay no ink"},
        {"C:0/0,300/255", "0..255"},
        {"C:0/0,128", "not a point"},
        {"C:", "not a point"},
        {"M:1/2/3", "not a point"},
    };
    for (const Bad& c : bad) {
        ToneCurves curves;
        std::string why;
        EXPECT_FALSE(host::ParseToneCurves(c.text, &curves, &why)) << c.text;
        EXPECT_NE(why.find(c.message), std::string::npos) << c.text << ": " << why;
    }
}

// An sRGB profile and a text file that is not a profile are written to a scratch folder, so each
// case can fail on a real file.
TEST(InkRuleSettings, CheckRefusesBadRulesForTheMode) {
    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "ink_rules_check";
    std::filesystem::create_directories(dir);
    const std::string srgb = (dir / "srgb.icc").string(), text = (dir / "text.icc").string();
    cmsHPROFILE p = cmsCreate_sRGBProfile();
    ASSERT_TRUE(cmsSaveProfileToFile(p, srgb.c_str()));
    cmsCloseProfile(p);
    std::ofstream(text) << "not a profile";

    // Each builder changes one field of the default rules, so a refused case has exactly one
    // reason to fail.
    const auto limit = [](int percent) { InkRules r; r.limitPercent = percent; return r; };
    const auto tone = [](std::string curves) { InkRules r; r.toneCurves = std::move(curves); return r; };
    const auto profile = [](std::string file) { InkRules r; r.profile = std::move(file); return r; };
    std::string why;
    // The default rules must pass for every plane count the check takes.
    for (const int planes : {1, 3, 4}) EXPECT_TRUE(host::CheckInkRules(InkRules{}, planes, &why)) << why;
    struct Case { InkRules rules; int planes; const char* message; };
    const Case bad[] = {
        {limit(90), 4, "ink limit 90 % is outside 100..400"},
        {limit(500), 1, "outside 100..400"},
        {tone("Q:gamma=1"), 4, "'Q' is not one of the inks"},
        {profile((dir / "none.icc").string()), 4, "cannot read the ICC profile"},
        {profile(text), 4, "cannot read the ICC profile"},
        {profile(srgb), 4, "is a profile of RGB colour; printing in 4 inks needs a CMYK output profile"},
        {profile(srgb), 1, "printing in 1 ink needs a grey (one-ink) output profile"},
        {InkRules{}, 2, "1, 3 or 4 planes"},
    };
    for (const Case& c : bad) {
        // why is emptied first, so a match can only come from this case's own refusal.
        why.clear();
        EXPECT_FALSE(host::CheckInkRules(c.rules, c.planes, &why)) << c.message;
        EXPECT_NE(why.find(c.message), std::string::npos) << why;
    }
    // A grey output profile serves one plane.
    const std::string grey = (dir / "grey.icc").string();
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    p = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
    cmsFreeToneCurve(gamma);
    ASSERT_TRUE(cmsSaveProfileToFile(p, grey.c_str()));
    cmsCloseProfile(p);
    EXPECT_TRUE(host::CheckInkRules(profile(grey), 1, &why)) << why;
    // The same grey profile is refused for four planes, and the message names its GRAY colour
    // space.
    EXPECT_FALSE(host::CheckInkRules(profile(grey), 4, &why));
    EXPECT_NE(why.find("profile of GRAY colour"), std::string::npos) << why;
}

}  // namespace
}  // namespace om::test
