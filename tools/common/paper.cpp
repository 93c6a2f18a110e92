// tools/common/paper.cpp - paper sizes
#include "tools/common/paper.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace om::tools {
namespace {

// Sizes are upright width by height in millimetres; FindPaper lowercases the name it is given
// before comparing, so names here must be lower case.
constexpr Paper kPapers[] = {
    {"a3", 297, 420},          {"a4", 210, 297},          {"a5", 148, 210},       {"a6", 105, 148},
    {"b4", 250, 353},          {"b5", 176, 250},          {"letter", 215.9, 279.4}, {"legal", 215.9, 355.6},
    {"tabloid", 279.4, 431.8}, {"executive", 184.15, 266.7},
};

// PaperOptionsFor tries these in this order, so the lowest resolution that fits is the one named.
constexpr long kUsualDpi[] = {72, 75, 96, 100, 150, 200, 300, 360, 400, 600, 720, 1200};

}  // namespace

const Paper* FindPaper(const std::string& name) {
    std::string lower;
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const Paper& p : kPapers) {
        if (lower == p.name) return &p;
    }
    return nullptr;
}

std::string PaperNames() {
    std::string names;
    for (const Paper& p : kPapers) names += (names.empty() ? "" : ", ") + std::string(p.name);
    return names;
}

// For example, a4's 210 mm at 300 dpi is 210 / 25.4 * 300 = 2480.3, rounded to 2480.
long PaperPixels(double mm, long dpi) { return std::lround(mm / 25.4 * static_cast<double>(dpi)); }

std::string PaperOptionsFor(long width, long height) {
    for (long dpi : kUsualDpi) {
        for (const Paper& p : kPapers) {
            // A pixel of slack on each side absorbs other rounding; width is tested only against
            // widthMm, so a landscape image matches no paper by its swapped sides.
            if (std::labs(PaperPixels(p.widthMm, dpi) - width) <= 1 && std::labs(PaperPixels(p.heightMm, dpi) - height) <= 1) {
                return "--paper " + std::string(p.name) + " --dpi " + std::to_string(dpi);
            }
        }
    }
    return "";
}

}  // namespace om::tools
