// host/ink_rules.cpp - the ink rules' settings as text, and their checks
#include "host/ink_rules.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "host/icc_profile.h"

namespace om::host {
namespace {

// Strips only spaces and tabs, at both ends.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// s in double quotes.
std::string Quoted(std::string_view s) {
    std::string q(1, '"');
    q.append(s);
    q += '"';
    return q;
}

// At most nine characters, so any value fits an int. from_chars takes a leading '-' but not '+',
// so "-5" parses (callers range-check it) and "+5" fails. The whole trimmed text must be consumed.
bool WholeNumber(std::string_view s, int* v) {
    s = Trim(s);
    if (s.empty() || s.size() > 9) return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *v);
    return ec == std::errc() && end == s.data() + s.size();
}

// Case-insensitive match after trimming. lower must itself be lowercase, since only s is folded.
bool Lower(std::string_view s, std::string_view lower) {
    s = Trim(s);
    if (s.size() != lower.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
        if (c != lower[i]) return false;
    }
    return true;
}

// Letter to ink index in C M Y K order, the order of ToneCurves' arrays, whatever the job's
// planes.
int InkOfLetter(char c) {
    switch (c) {
        case 'C': case 'c': return 0;
        case 'M': case 'm': return 1;
        case 'Y': case 'y': return 2;
        case 'K': case 'k': return 3;
        default: return -1;
    }
}

// "gamma=G" -> table.
bool GammaCurve(std::string_view text, std::array<std::uint8_t, 256>* table, std::string* why) {
    // The caller only sends text starting with "gamma=" (any case), so find never returns npos
    // here.
    const std::string_view value = Trim(text.substr(text.find('=') + 1));
    double g = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), g);
    // The negated range test also refuses NaN, which fails both comparisons.
    if (value.empty() || ec != std::errc() || end != value.data() + value.size() || !(g >= 0.1 && g <= 10.0)) {
        *why = Quoted(text) + ": a gamma is a number from 0.1 to 10";
        return false;
    }
    // For example, with G = 2, input 128 gives 255 × (128/255)² = 64.25, stored as 64. Inputs 0
    // and 255 always stay 0 and 255.
    for (int i = 0; i < 256; ++i) {
        (*table)[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::lround(255.0 * std::pow(i / 255.0, g)));
    }
    return true;
}

// "in/out,in/out,..." -> table.
bool PointCurve(std::string_view text, std::array<std::uint8_t, 256>* table, std::string* why) {
    std::vector<std::pair<int, int>> points;
    std::string_view rest = text;
    while (true) {
        // Each point runs up to the next comma, or to the end of the text for the last point.
        const std::size_t comma = rest.find(',');
        const std::string_view point = rest.substr(0, comma);
        const std::size_t slash = point.find('/');
        int in = 0, out = 0;
        if (slash == std::string_view::npos || !WholeNumber(point.substr(0, slash), &in) ||
            !WholeNumber(point.substr(slash + 1), &out)) {
            *why = Quoted(Trim(point)) + " is not a point in/out of two whole numbers";
            return false;
        }
        if (in < 0 || in > 255 || out < 0 || out > 255) {
            *why = Quoted(Trim(point)) + ": ink amounts lie in 0..255";
            return false;
        }
        // The strict rise refuses repeated input amounts as well as falling ones.
        if (!points.empty() && in <= points.back().first) {
            *why = Quoted(text) + ": the points' first amounts must rise";
            return false;
        }
        if (in == 0 && out != 0) {
            *why = Quoted(Trim(point)) + ": no ink must stay no ink (0/0)";
            return false;
        }
        points.emplace_back(in, out);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    // The loop always adds at least one point or returns, so front and back exist. The ends are
    // added only where the text did not give them, so a given 255/200 is kept as the last point.
    if (points.front().first != 0) points.insert(points.begin(), {0, 0});
    if (points.back().first != 255) points.emplace_back(255, 255);
    std::size_t seg = 0;
    for (int i = 0; i < 256; ++i) {
        while (points[seg + 1].first < i) ++seg;
        const auto [x0, y0] = points[seg];
        const auto [x1, y1] = points[seg + 1];
        // Rounded to the nearest, halves up: (2 d + 1) / 2 with d the exact value times the run.
        const int num = y0 * (x1 - x0) + (y1 - y0) * (i - x0);
        // den is never 0, since input amounts strictly rise. Points 0/0 and 128/100 give, at i =
        // 1, num = 100, den = 128, (200 + 128) / 256 = 1, which is 0.78 rounded.
        const int den = x1 - x0;
        (*table)[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((2 * num + den) / (2 * den));
    }
    return true;
}

}  // namespace

// One trailing '%' is stripped after trimming. Spaces before it are trimmed again by WholeNumber,
// so "200 %" also gives 200.
bool ParseInkLimit(std::string_view text, int* percent, std::string* why) {
    std::string_view s = Trim(text);
    if (!s.empty() && s.back() == '%') s.remove_suffix(1);
    int v = 0;
    if (!WholeNumber(s, &v)) {
        *why = "ink limit \"" + std::string(text) + "\" is not a whole percentage (e.g. 200 or 200%)";
        return false;
    }
    if (v < kMinInkLimitPercent || v > kMaxInkLimitPercent) {
        *why = "ink limit " + std::to_string(v) + " % is outside " + std::to_string(kMinInkLimitPercent) + ".." +
               std::to_string(kMaxInkLimitPercent) + " % (100 % is one full ink, 400 % all four)";
        return false;
    }
    *percent = v;
    return true;
}

// The "?" only appears for values outside the enumeration, for example ones made by a cast.
const char* BlackGenerationName(BlackGeneration black) {
    switch (black) {
        case BlackGeneration::kFull: return "full";
        case BlackGeneration::kNone: return "none";
    }
    return "?";
}

// Parsing compares against the same names the Name function prints, so the two cannot drift apart.
bool ParseBlackGeneration(std::string_view text, BlackGeneration* black) {
    for (const BlackGeneration b : {BlackGeneration::kFull, BlackGeneration::kNone}) {
        if (Lower(text, BlackGenerationName(b))) {
            *black = b;
            return true;
        }
    }
    return false;
}

const char* CmykInputName(CmykInput cmyk) {
    switch (cmyk) {
        case CmykInput::kInkRules: return "ink-rules";
        case CmykInput::kAsIs: return "as-is";
    }
    return "?";
}

bool ParseCmykInput(std::string_view text, CmykInput* cmyk) {
    for (const CmykInput c : {CmykInput::kInkRules, CmykInput::kAsIs}) {
        if (Lower(text, CmykInputName(c))) {
            *cmyk = c;
            return true;
        }
    }
    return false;
}

// Starts from identity tables and writes *curves only on success, so a failed parse leaves the
// caller's curves untouched.
bool ParseToneCurves(std::string_view text, ToneCurves* curves, std::string* why) {
    ToneCurves result;
    for (int i = 0; i < 4; ++i) {
        for (int v = 0; v < 256; ++v) result.table[static_cast<std::size_t>(i)][static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(v);
    }
    std::string_view rest = Trim(text);
    while (!rest.empty()) {
        const std::size_t semicolon = rest.find(';');
        const std::string_view entry = Trim(rest.substr(0, semicolon));
        rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
        // Empty entries are skipped, so a trailing ";" or ";;" is accepted. Text with no entries
        // gives identity tables with no ink set.
        if (entry.empty()) continue;
        const std::size_t colon = entry.find(':');
        const std::string_view inks = Trim(entry.substr(0, colon));
        if (colon == std::string_view::npos || inks.empty()) {
            *why = "tone curve \"" + std::string(entry) + "\" names no inks (e.g. K:gamma=1.2 or CMY:0/0,128/100)";
            return false;
        }
        bool these[4] = {};
        for (const char c : inks) {
            const int ink = InkOfLetter(c);
            if (ink < 0) {
                *why = "tone curve \"" + std::string(entry) + "\": '" + std::string(1, c) + "' is not one of the inks C M Y K";
                return false;
            }
            // Refuses an ink named twice within one entry ("KK") as well as across entries.
            if (result.set[static_cast<std::size_t>(ink)] || these[ink]) {
                *why = "tone curves give ink " + std::string(1, "CMYK"[ink]) + " more than one curve";
                return false;
            }
            these[ink] = true;
        }
        const std::string_view curve = Trim(entry.substr(colon + 1));
        std::array<std::uint8_t, 256> table{};
        std::string problem;
        // The curve is a gamma if it starts with "gamma=" in any case; everything else is read as
        // points.
        const bool ok = Lower(curve.substr(0, std::min<std::size_t>(curve.size(), 6)), "gamma=")
                            ? GammaCurve(curve, &table, &problem)
                            : PointCurve(curve, &table, &problem);
        if (!ok) {
            *why = "tone curve for " + std::string(inks) + ": " + problem;
            return false;
        }
        // Every ink letter in the entry gets a copy of the same table.
        for (std::size_t i = 0; i < 4; ++i) {
            if (!these[i]) continue;
            result.set[i] = true;
            result.table[i] = table;
        }
    }
    *curves = result;
    return true;
}

int PlaneOfInk(int ink, int planes) {
    // A one-plane job prints only K, and a three-plane job only C, M and Y, each in letter order.
    if (planes == 1) return ink == 3 ? 0 : -1;
    if (planes == 3) return ink < 3 ? ink : -1;
    if (planes == 4) return ink >= 0 && ink < 4 ? ink : -1;
    return -1;
}

// The checks run in order, and the first failure is the one reported in *why.
bool CheckInkRules(const InkRules& rules, int planes, std::string* why) {
    if (planes != 1 && planes != 3 && planes != 4) {
        *why = "ink rules are for 1, 3 or 4 planes, not " + std::to_string(planes);
        return false;
    }
    if (rules.limitPercent < kMinInkLimitPercent || rules.limitPercent > kMaxInkLimitPercent) {
        *why = "ink limit " + std::to_string(rules.limitPercent) + " % is outside " +
               std::to_string(kMinInkLimitPercent) + ".." + std::to_string(kMaxInkLimitPercent) + " %";
        return false;
    }
    // Catches enumeration values made by a cast that match no named value.
    if (rules.black != BlackGeneration::kFull && rules.black != BlackGeneration::kNone) {
        *why = "unknown black generation";
        return false;
    }
    if (rules.cmyk != CmykInput::kInkRules && rules.cmyk != CmykInput::kAsIs) {
        *why = "unknown way to take CMYK input";
        return false;
    }
    ToneCurves curves;
    // The curves are parsed only to validate the text; the tables are thrown away.
    if (!ParseToneCurves(rules.toneCurves, &curves, why)) return false;
    if (!rules.profile.empty()) {
        // Opening the profile for separation proves it readable, of the planes' colour and able to
        // separate. The object is destroyed at once.
        if (IccProfile::Open(rules.profile, IccProfile::Use::kSeparate, planes, why) == nullptr) return false;
    }
    return true;
}

}  // namespace om::host
