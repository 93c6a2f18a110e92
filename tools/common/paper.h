// tools/common/paper.h - paper sizes in pixels at a resolution
//
// The command stream carries no page size: om-render takes one as a paper
// name and a resolution, and om-print names the paper that matches the size
// of the images it prints.
#pragma once

#include <string>

namespace om::tools {

struct Paper {
    const char* name;
    double widthMm;
    double heightMm;
};

// A paper by its name (a4, letter, ...; any case), or null.
const Paper* FindPaper(const std::string& name);
// The names, "a3, a4, ..." for messages and manuals.
std::string PaperNames();
// A side of mm millimetres at dpi pixels per inch, to the nearest pixel.
long PaperPixels(double mm, long dpi);
// "--paper NAME --dpi N" when width x height is a paper, upright, at one of
// the usual resolutions (72 to 1200 dpi), to within a pixel; else "".
std::string PaperOptionsFor(long width, long height);

}  // namespace om::tools
