// tools/render/om_render.cpp - om-render: a command stream back to pictures
//
// Lays the stream out as pages of planes with the stream reader (bands
// placed by the page header's band height and the skips) and draws each
// page: the 4-bit levels as ink density, C M Y K composited to RGB on white
// paper, and with --planes one grey picture per plane.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "reader/stream_reader.h"
#include "tools/common/cli.h"
#include "tools/common/file_io.h"
#include "tools/common/image.h"

namespace om::tools {
namespace {

const char kManual[] = R"(NAME
    om-render - draw the pages of a printer command stream as PNG pictures

SYNOPSIS
    om-render [OPTIONS] -o OUTPUT.png [STREAM]

DESCRIPTION
    Reads a command stream (a file, or standard input when STREAM is - or
    absent), validates it, lays it out as pages of planes and writes a
    preview of every page: the 4-bit levels (0..15) of each plane shown as
    ink density on white paper, C M Y K composited to RGB as
      R = 255 (1 - C/15)(1 - K/15), G likewise with M, B with Y.

    Raster lines are placed by the page header's band height and the skips.
    The page is as wide as its longest line (two pixels a byte) and as high
    as its bands; --width and --height give the picture a size of their own
    (blank paper is added, or the picture is cut, with a warning when ink is
    cut away). Lines the module left out, trailing blank bands included, are
    blank paper.

    Output names: with one page, OUTPUT itself (and OUTPUT-LETTER for each
    plane with --planes); with several pages, OUTPUT-PAGE (and
    OUTPUT-PAGE-LETTER), the suffix placed before the extension:
    preview.png, preview-K.png; preview-1.png, preview-1-C.png ... Each file
    written is named on standard output.

    Extended variant: the module sends a page header at every form feed,
    before the page's last band, so page boundaries cannot be read from page
    headers there. With --extended the stream is laid out as one continuous
    strip per section between form-feed bytes: only the first page header
    opens a strip, and pages follow each other in it without their trailing
    blank bands. A single page is drawn exactly.

OPTIONS
    -o, --output FILE
        The preview picture (PNG). Default: the stream's name with .png in
        place of its extension; required when reading standard input. A
        file name with another extension than .png is refused.

    -p, --planes
        Also write one grey picture per plane (4-bit grey PNG; black is
        level 15).

    --extended
        Lay an extended-variant stream out as continuous strips (see above).

    --width N, --height N
        Size of every picture in pixels, instead of the size of the page's
        content.

    -h, --help
        Show this manual.

    --version
        Print the version of om-render.

EXIT STATUS
    0   the pictures were written
    1   the stream is malformed (offset and problem on standard error; no
        picture is written then), is empty or holds no page (in the same
        words as om-dump), or a picture could not be written (each picture
        is written whole or not at all)
    2   wrong command line

EXAMPLES
    om-render -o preview.png page.prn
    om-render --planes -o preview.png page.prn
    om-print --mode cmy -o - page.png | om-render -o check.png -
    om-render --extended -o strip.png job.prn
)";

const OptionDef kOptions[] = {
    {"output", 'o', true}, {"planes", 'p', false}, {"extended", 0, false},
    {"width", 0, true},    {"height", 0, true},
};

// One plane of a page as levels, width * height, rows top to bottom.
std::vector<std::uint8_t> PlaneLevels(const reader::PagePlane* plane, int width, int height, long* inkCut) {
    std::vector<std::uint8_t> levels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    if (plane == nullptr) return levels;
    for (std::size_t y = 0; y < plane->lines.size(); ++y) {
        const std::vector<std::uint8_t>& bytes = plane->lines[y];
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            for (std::size_t half = 0; half < 2; ++half) {
                const int level = half == 0 ? bytes[i] >> 4 : bytes[i] & 15;
                const std::size_t x = 2 * i + half;
                if (level == 0) continue;
                if (y >= static_cast<std::size_t>(height) || x >= static_cast<std::size_t>(width)) {
                    ++*inkCut;
                    continue;
                }
                levels[y * static_cast<std::size_t>(width) + x] = static_cast<std::uint8_t>(level);
            }
        }
    }
    return levels;
}

int RenderMain(const ParsedArgs& args) {
    if (args.operands.size() > 1) UsageError("one stream at a time");
    const std::string input = args.operands.empty() ? "-" : args.operands[0];
    std::string output = args.Value("output");
    if (output.empty()) {
        if (input == "-") UsageError("give -o OUTPUT.png when the stream comes from standard input");
        const std::size_t slash = input.find_last_of('/');
        const std::size_t dot = input.find_last_of('.');
        output = (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1) ? input.substr(0, dot) : input) + ".png";
    }
    const long fixedWidth = args.Int("width", 0, 1, kMaxImageSide);
    const long fixedHeight = args.Int("height", 0, 1, kMaxImageSide);
    const bool continuous = args.Has("extended");
    static constexpr FileFormat kPng[] = {{".png", "PNG"}};
    RequireExtension("-o", output, kPng);
    const bool planePictures = args.Has("planes");
    if (planePictures) RefuseNamesDerivedFrom(output, "-o");

    const std::vector<std::uint8_t> data = ReadAll(input);
    const std::string name = DisplayName(input);
    const reader::ParsedStream stream = reader::ParseStream(data.data(), data.size());
    auto malformed = [&](const reader::ParseError& e) {
        Fail(name + ": malformed stream at offset " + HexOffset(e.offset) + " (" + std::to_string(e.offset) +
             "): " + e.message);
    };
    if (!stream.ok) malformed(stream.error);
    const reader::PageLayout layout = reader::LayOutPages(stream, continuous);
    if (!layout.ok) malformed(layout.error);
    RequirePages(name, data.size(), layout.pages.size());

    const bool numbered = layout.pages.size() > 1;
    if (numbered) RefuseNamesDerivedFrom(output, "-o");
    const char* unit = continuous ? "section" : "page";
    for (std::size_t i = 0; i < layout.pages.size(); ++i) {
        const reader::Page& page = layout.pages[i];
        const int number = static_cast<int>(i) + 1;
        std::size_t contentHeight = static_cast<std::size_t>(std::max(0, page.bands)) *
                                    static_cast<std::size_t>(std::max(0, page.bandHeight));
        std::size_t contentBytes = 0;
        for (const reader::PagePlane& plane : page.planes) {
            contentHeight = std::max(contentHeight, plane.lines.size());
            for (const auto& line : plane.lines) contentBytes = std::max(contentBytes, line.size());
        }
        const auto clampSide = [](std::size_t v) { return static_cast<int>(std::clamp<std::size_t>(v, 1, kMaxImageSide)); };
        const int width = fixedWidth > 0 ? static_cast<int>(fixedWidth) : clampSide(2 * contentBytes);
        const int height = fixedHeight > 0 ? static_cast<int>(fixedHeight) : clampSide(contentHeight);

        long inkCut = 0;
        static const char kLetters[] = "CMYK";
        std::vector<std::uint8_t> levels[4];
        for (int p = 0; p < 4; ++p) levels[p] = PlaneLevels(page.Plane(kLetters[p]), width, height, &inkCut);
        if (inkCut > 0) {
            Warn(std::string(unit) + " " + std::to_string(number) + ": " + std::to_string(inkCut) +
                 " inked pixels lie outside the " + std::to_string(width) + "x" + std::to_string(height) + " picture");
        }
        std::vector<std::uint8_t> rgb(levels[0].size() * 3);
        for (std::size_t j = 0; j < levels[0].size(); ++j) {
            const int paper = 15 - levels[3][j];
            for (int c = 0; c < 3; ++c) {
                rgb[3 * j + static_cast<std::size_t>(c)] =
                    static_cast<std::uint8_t>(((15 - levels[c][j]) * paper * 255 + 112) / 225);
            }
        }
        const std::string file = PageFileName(output, number, numbered);
        WritePng(file, width, height, 3, rgb);
        std::string planesText;   // in C M Y K order
        for (const char* l = kLetters; *l != 0; ++l) {
            if (page.Plane(*l) != nullptr) planesText += *l;
        }
        std::printf("%s %d: %s (%dx%d, planes %s)\n", unit, number, file.c_str(), width, height,
                    planesText.empty() ? "none" : planesText.c_str());
        if (!planePictures) continue;
        for (std::size_t p = 0; p < planesText.size(); ++p) {
            const char letter = planesText[p];
            const std::string planeFile = PageFileName(output, number, numbered, letter);
            WriteLevels(planeFile, width, height, levels[std::string(kLetters).find(letter)]);
            std::printf("%s %d: %s (plane %c)\n", unit, number, planeFile.c_str(), letter);
        }
    }
    return kExitOk;
}

}  // namespace
}  // namespace om::tools

int main(int argc, char** argv) {
    return om::tools::RunTool("om-render", om::tools::kManual, argc, argv, om::tools::kOptions,
                              om::tools::RenderMain);
}
