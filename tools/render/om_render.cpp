// tools/render/om_render.cpp - om-render: a command stream back to pictures
//
// Reads the stream twice, one command at a time (tools/common/stream_input.h;
// standard input is kept in a temporary file for the second reading), with
// the stream reader's PageWalker: first to validate it and learn each
// page's shape, then to draw. Drawing holds one band of decoded lines and
// one row of the picture; rows go to libpng as they are done, so memory does
// not grow with the page or the stream, and a picture above
// kMaxPicturePixels is refused before anything is drawn.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/icc_profile.h"
#include "host/separation.h"
#include "reader/stream_reader.h"
#include "tools/common/cli.h"
#include "tools/common/file_io.h"
#include "tools/common/image.h"
#include "tools/common/paper.h"
#include "tools/common/progress.h"
#include "tools/common/stream_input.h"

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
    ink on white paper. The colours are those of om-print's separation,
    turned back: with the ink amounts C M Y K = 17 x level (0..255),
      R = 255 - min(255, C + K), G likewise with M, B with Y,
    so that a page printed and drawn back keeps its colours once the
    halftone is averaged out.

    Raster lines are placed by the page header's band height and the skips.
    The stream carries no page size: by default a page is as wide as its
    longest line (two pixels a byte) and as high as its bands, so pages
    whose ink ends early come out smaller. --paper and --dpi, or --width
    and --height, give every picture the size of the paper (om-print names
    the options that fit its pages); blank paper is added, or the picture
    is cut, with a warning when ink is cut away. Lines the module left out,
    trailing blank bands included, are blank paper.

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
    blank bands. A single page is drawn exactly. With --page-lines N as
    well (the page length given to om-print), the strip is cut into its
    pages again: each page ends at the page header the module sent for it,
    with the band that follows when that band lies within N lines, and is
    drawn N lines high. A page header right after the previous page's last
    band is a blank page's (a blank page's header sends no band): the band
    after it starts the next page, unless the stream ends before that
    page's own header.

    Limits: a picture is at most 1000000 pixels a side (the most libpng
    writes) and at most 268435456 pixels (16384 x 16384); larger pictures
    are refused before anything is drawn. Memory holds one band of the
    stream, one row of each picture and two pages' shapes, whatever the
    page or stream size or the number of pages. A stream from standard
    input or a pipe is read once, each command checked as it comes; the
    commands read whole are kept in an unlinked temporary file in $TMPDIR
    (or /tmp) for the second reading, at most 1 GiB (give a longer stream
    as a file).

OPTIONS
    -o, --output FILE
        The preview picture (PNG). Default: the stream's name with .png in
        place of its extension, written only where no file is yet or where
        a preview om-render wrote lies (never the user's own image);
        required when reading standard input. A file name with another
        extension than .png is refused. An output that is the input is
        refused, and a read-only file is not replaced.

    -p, --planes
        Also write one grey picture per plane (4-bit grey PNG; black is
        level 15).

    --extended
        Lay an extended-variant stream out as continuous strips (see above).

    --page-lines N
        With --extended: the page length in raster lines; cut the strip
        into pages of N lines (see above).

    --paper NAME
        Size of every picture: a paper (a3, a4, a5, a6, b4, b5, letter,
        legal, tabloid, executive) in portrait orientation, at --dpi.

    --dpi N
        Resolution of the stream for --paper, in pixels per inch (default
        300).

    --profile FILE
        Draw the inks through an ICC output profile (CMYK) of the printer
        and paper with LittleCMS (relative colorimetric intent with black
        point compensation, to sRGB), in place of the built-in model; use
        the profile om-print separated with.

    --width N, --height N
        Size of every picture in pixels (1 to 1000000), instead of the size
        of the page's content; either may be given alone.

    -q, --quiet
        No warnings and no progress line. On a terminal, standard error
        shows which page is being drawn and how far it is.

    -h, --help
        Show this manual.

    --version
        Print the version of om-render.

EXIT STATUS
    0   the pictures were written
    1   the stream is malformed (offset and problem on standard error; no
        picture is written then), is empty or holds no page (in the same
        words as om-dump), a picture would be larger than the limits, or a
        picture could not be written (each picture is written whole or not
        at all)
    2   wrong command line

EXAMPLES
    om-render -o preview.png page.prn
    om-render --paper a4 --dpi 600 --planes -o preview.png page.prn
    om-print --mode cmy -o - page.png | om-render -o check.png -
    om-render --extended --page-lines 3300 --paper letter -o page.png job.prn
)";

const OptionDef kOptions[] = {
    {"output", 'o', true},  {"planes", 'p', false}, {"extended", 0, false}, {"page-lines", 0, true},
    {"paper", 0, true},     {"dpi", 0, true},       {"width", 0, true},     {"height", 0, true},
    {"profile", 0, true},   {"quiet", 'q', false},
};

// The largest picture drawn, in pixels.
constexpr long long kMaxPicturePixels = 1LL << 28;

constexpr char kLetters[] = "CMYK";

int PlaneIndex(char letter) { return static_cast<int>(std::string_view(kLetters).find(letter)); }

struct Settings {
    std::string input;    // the stream, "-" for standard input
    std::string output;
    bool continuous = false;
    std::int32_t pageLines = 0;
    bool planePictures = false;
    bool quiet = false;
    long width = 0;    // 0: from the page
    long height = 0;
    std::string profile;   // an ICC output profile, or empty for the built-in model
    bool defaultOutput = false;   // no -o: the pictures are named after the stream
};

struct PictureSize {
    int width = 1;
    int height = 1;
};

PictureSize SizeOf(const reader::PageShape& page, const Settings& s, const std::string& what) {
    long long width = s.width > 0 ? s.width : std::max<long long>(1, 2 * static_cast<long long>(page.widestLine));
    long long height = s.height;
    if (height == 0) height = s.pageLines > 0 ? s.pageLines : static_cast<long long>(page.bands) * page.bandHeight;
    height = std::max<long long>(height, 1);
    if (width > kMaxPngSide || height > kMaxPngSide || width * height > kMaxPicturePixels) {
        Fail(what + " would be a picture of " + std::to_string(width) + "x" + std::to_string(height) +
             " pixels, above the limit of " + std::to_string(kMaxPngSide) + " a side and " +
             std::to_string(kMaxPicturePixels) + " in all; give --paper, or --width and --height, to cut it");
    }
    return {static_cast<int>(width), static_cast<int>(height)};
}

// Colour of every combination of C M Y K levels, built once from the
// colour model the separation inverts, or through an ICC profile.
class PreviewColours {
public:
    explicit PreviewColours(const std::string& profile) : table_(16 * 16 * 16 * 16 * 3) {
        if (!profile.empty()) {
            std::vector<std::uint8_t> inks(16 * 16 * 16 * 16 * 4);
            for (std::size_t i = 0; i < inks.size(); ++i) inks[i] = static_cast<std::uint8_t>(17 * ((i / 4) >> (4 * (3 - i % 4)) & 15));
            std::string why;
            const auto icc = host::IccProfile::Open(profile, host::IccProfile::Use::kPreview, 4, &why);
            if (icc == nullptr) Fail(why);
            icc->Transform(inks.data(), table_.data(), inks.size() / 4);
            return;
        }
        for (int c = 0; c < 16; ++c) {
            for (int m = 0; m < 16; ++m) {
                for (int y = 0; y < 16; ++y) {
                    for (int k = 0; k < 16; ++k) {
                        const host::Light light = host::InkToLight(17 * c, 17 * m, 17 * y, 17 * k);
                        std::uint8_t* rgb = &table_[Index(c, m, y, k)];
                        rgb[0] = light.r;
                        rgb[1] = light.g;
                        rgb[2] = light.b;
                    }
                }
            }
        }
    }
    const std::uint8_t* Rgb(int c, int m, int y, int k) const { return &table_[Index(c, m, y, k)]; }

private:
    static std::size_t Index(int c, int m, int y, int k) {
        return static_cast<std::size_t>(((c * 16 + m) * 16 + y) * 16 + k) * 3;
    }
    std::vector<std::uint8_t> table_;
};

// Draws one page as its bands arrive, top to bottom: holds the decoded
// lines of one band and writes each row of the picture once it is done.
class PageDrawer {
public:
    PageDrawer(const PreviewColours& colours, const std::string& file, PictureSize size, int bandHeight)
        : colours_(colours), width_(size.width), height_(size.height),
          bandHeight_(std::max(bandHeight, 0)), rgb_(static_cast<std::size_t>(size.width) * 3),
          picture_(file, size.width, size.height, 3, 8) {
        for (auto& plane : band_) plane.resize(static_cast<std::size_t>(bandHeight_));
        for (auto& row : levels_) row.resize(static_cast<std::size_t>(size.width));
    }

    void AddPlanePicture(char letter, const std::string& file) {
        planeFiles_[static_cast<std::size_t>(PlaneIndex(letter))] = std::make_unique<LevelWriter>(file, width_, height_);
    }

    // A raster block of plane `letter` whose first line is page line top.
    void Place(char letter, std::int64_t top, const std::vector<reader::LineRecord>& records) {
        if (top != bandTop_) {
            DrawUpTo(top);
            DropBand();
            bandTop_ = top;
        }
        auto& lines = band_[static_cast<std::size_t>(PlaneIndex(letter))];
        for (std::size_t i = 0; i < records.size() && i < lines.size(); ++i) lines[i] = records[i].bytes;
    }

    // Draws the rest of the page and completes its files.
    void Finish() {
        DrawUpTo(height_);
        DropBand();
        picture_.Finish();
        for (auto& f : planeFiles_) {
            if (f != nullptr) f->Finish();
        }
    }

    long inkCut() const { return inkCut_; }

private:
    // Draws the rows before page line `end` that are not drawn yet.
    void DrawUpTo(std::int64_t end) {
        for (; next_ < std::min<std::int64_t>(end, height_); ++next_) DrawRow(next_);
    }

    // Forgets the band's lines; ink in rows below the picture was cut away.
    void DropBand() {
        for (auto& plane : band_) {
            for (std::size_t i = 0; i < plane.size(); ++i) {
                if (bandTop_ + static_cast<std::int64_t>(i) >= height_) inkCut_ += InkedPixels(plane[i], 0);
                plane[i].clear();
            }
        }
    }

    static long InkedPixels(const std::vector<std::uint8_t>& bytes, std::size_t fromPixel) {
        long n = 0;
        for (std::size_t x = fromPixel; x < 2 * bytes.size(); ++x) n += ((bytes[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 15) != 0;
        return n;
    }

    void DrawRow(std::int64_t y) {
        const auto w = static_cast<std::size_t>(width_);
        const bool inBand = bandTop_ >= 0 && y >= bandTop_ && y < bandTop_ + bandHeight_;
        for (std::size_t p = 0; p < 4; ++p) {
            std::vector<std::uint8_t>& row = levels_[p];
            std::fill(row.begin(), row.end(), std::uint8_t{0});
            if (!inBand) continue;
            const std::vector<std::uint8_t>& bytes = band_[p][static_cast<std::size_t>(y - bandTop_)];
            const std::size_t pixels = std::min(w, 2 * bytes.size());
            for (std::size_t x = 0; x < pixels; ++x) row[x] = (bytes[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 15;
            inkCut_ += InkedPixels(bytes, w);
        }
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint8_t* rgb = colours_.Rgb(levels_[0][x], levels_[1][x], levels_[2][x], levels_[3][x]);
            std::copy(rgb, rgb + 3, rgb_.data() + 3 * x);
        }
        picture_.WriteRow(rgb_.data());
        for (std::size_t p = 0; p < 4; ++p) {
            if (planeFiles_[p] != nullptr) planeFiles_[p]->WriteRow(levels_[p].data());
        }
    }

    const PreviewColours& colours_;
    int width_, height_, bandHeight_;
    std::int64_t bandTop_ = -1;   // page line of the band held
    std::int64_t next_ = 0;       // the next row to draw
    long inkCut_ = 0;
    std::array<std::vector<std::vector<std::uint8_t>>, 4> band_;   // C M Y K lines of the band
    std::array<std::vector<std::uint8_t>, 4> levels_;               // one row per plane
    std::vector<std::uint8_t> rgb_;
    PngRowWriter picture_;
    std::array<std::unique_ptr<LevelWriter>, 4> planeFiles_;
};

Settings ReadSettings(const ParsedArgs& args) {
    Settings s;
    if (args.operands.size() > 1) UsageError("one stream at a time");
    s.input = args.operands.empty() ? "-" : args.operands[0];
    const std::string& input = s.input;
    s.output = args.Value("output");
    if (s.output.empty()) {
        if (input == "-") UsageError("give -o OUTPUT.png when the stream comes from standard input");
        const std::size_t slash = input.find_last_of('/');
        const std::size_t dot = input.find_last_of('.');
        s.output = (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1) ? input.substr(0, dot) : input) + ".png";
        s.defaultOutput = true;
    }
    s.continuous = args.Has("extended");
    static constexpr FileFormat kPng[] = {{".png", "PNG"}};
    RequireExtension("-o", s.output, kPng);
    s.planePictures = args.Has("planes");
    s.profile = args.Value("profile");
    s.quiet = args.Has("quiet");
    if (s.planePictures) RefuseNamesDerivedFrom(s.output, "-o");
    if (args.Has("page-lines") && !s.continuous) UsageError("--page-lines applies to the extended variant (--extended)");
    s.pageLines = static_cast<std::int32_t>(args.Int("page-lines", 0, 1, 2147483647L));
    s.width = args.Int("width", 0, 1, kMaxPngSide);
    s.height = args.Int("height", 0, 1, kMaxPngSide);
    if (args.Has("dpi") && !args.Has("paper")) UsageError("--dpi gives the resolution for --paper");
    if (args.Has("paper")) {
        if (args.Has("width") || args.Has("height")) UsageError("give --paper or --width/--height, not both");
        const Paper* paper = FindPaper(args.Value("paper"));
        if (paper == nullptr) UsageError("unknown paper '" + args.Value("paper") + "' (" + PaperNames() + ")");
        const long dpi = args.Int("dpi", 300, 1, 100000);
        s.width = PaperPixels(paper->widthMm, dpi);
        s.height = PaperPixels(paper->heightMm, dpi);
    }
    if (s.width > 0 && s.height > 0 && static_cast<long long>(s.width) * s.height > kMaxPicturePixels) {
        Fail("a picture of " + std::to_string(s.width) + "x" + std::to_string(s.height) + " pixels is above the limit of " +
             std::to_string(kMaxPicturePixels) + " pixels");
    }
    if (s.width > kMaxPngSide || s.height > kMaxPngSide) {
        Fail("a picture of " + std::to_string(s.width) + "x" + std::to_string(s.height) + " pixels is above the limit of " +
             std::to_string(kMaxPngSide) + " pixels a side");
    }
    return s;
}

// A name the user did not give (the default picture name, and the names
// made from it) is written only when nothing is there yet or what is
// there is a picture om-render wrote: never the user's own image.
void RefuseForeignFile(const Settings& s, const std::string& file) {
    if (!s.defaultOutput) return;
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) return;
    if (S_ISREG(st.st_mode) && IsPictureOf(file, "om-render")) return;
    Fail(file + " exists and is not a preview om-render wrote; it is not replaced: give the picture a name with -o");
}

// The names of one page's files.
std::vector<std::string> PageFiles(const Settings& s, std::size_t page, bool numbered, const std::string& planes) {
    const int number = static_cast<int>(page) + 1;
    std::vector<std::string> files{PageFileName(s.output, number, numbered)};
    if (s.planePictures) {
        for (const char letter : planes) files.push_back(PageFileName(s.output, number, numbered, letter));
    }
    return files;
}

// The planes of a page, in C M Y K order.
std::string PlaneLetters(const reader::PageShape& shape) {
    std::string planes;
    for (const char* l = kLetters; *l != 0; ++l) {
        if (shape.planes.find(*l) != std::string::npos) planes += *l;
    }
    return planes;
}

// The first reading: validates the whole stream, and checks each page's
// picture size and file names as the page ends, so that nothing is drawn
// for a stream that fails. Holds one command and two pages' shapes.
// Returns the number of pages.
std::size_t Validate(StreamInput* input, const Settings& s) {
    reader::PageWalker walker(s.continuous, s.pageLines);
    walker.KeepRecentPagesOnly();
    const char* unit = s.continuous && s.pageLines == 0 ? "section" : "page";
    std::size_t checked = 0;
    std::string firstPlanes;
    const auto check = [&] {
        for (; checked < walker.closedPages(); ++checked) {
            const reader::PageShape& shape = walker.page(checked);
            SizeOf(shape, s, input->name() + ": " + unit + " " + std::to_string(checked + 1));
            if (checked == 0) {
                firstPlanes = PlaneLetters(shape);
                continue;
            }
            if (checked == 1) {   // the names are numbered
                RefuseNamesDerivedFrom(s.output, "-o");
                for (const std::string& f : PageFiles(s, 0, true, firstPlanes)) RefuseForeignFile(s, f);
            }
            for (const std::string& f : PageFiles(s, checked, true, PlaneLetters(shape))) RefuseForeignFile(s, f);
        }
    };
    reader::Command c;
    while (input->Next(&c)) {
        if (!walker.Apply(c)) MalformedStream(input->name(), walker.error());
        check();
    }
    if (input->failed()) MalformedStream(input->name(), input->error());
    if (!walker.Finish(input->position())) MalformedStream(input->name(), walker.error());
    RequirePages(input->name(), input->position(), walker.pageCount());
    check();
    if (walker.pageCount() == 1) {
        for (const std::string& f : PageFiles(s, 0, false, firstPlanes)) RefuseForeignFile(s, f);
    }
    return walker.pageCount();
}

// Each page's shape when its drawing starts: a reader of its own runs
// ahead of the drawing to the end of that page.
class ShapeReader {
public:
    ShapeReader(const StreamInput& input, const Settings& s, std::size_t pages)
        : input_(input.Another()), walker_(s.continuous, s.pageLines) {
        walker_.KeepRecentPagesOnly();
        walker_.SetPageCount(pages);
    }

    const reader::PageShape& Shape(std::size_t page) {
        reader::Command c;
        while (walker_.closedPages() <= page && input_->Next(&c)) walker_.Apply(c);   // validated before
        if (walker_.closedPages() <= page) walker_.Finish(input_->position());
        return walker_.page(page);
    }

private:
    std::unique_ptr<StreamInput> input_;
    reader::PageWalker walker_;
};

// The preview pictures of a stream's pages, drawn one page at a time as
// the raster blocks of the second reading are placed: a page's files are
// completed, and named on standard output, before the next page starts.
class PreviewPages {
public:
    PreviewPages(const Settings& s, std::size_t pages, ShapeReader* shapes)
        : s_(s), pages_(pages), shapes_(*shapes), colours_(s.profile), numbered_(pages > 1),
          unit_(s.continuous && s.pageLines == 0 ? "section" : "page"), progress_(!s.quiet) {}

    // A raster block the page walker placed.
    void Place(const reader::Placement& at, const std::vector<reader::LineRecord>& records) {
        while (drawing_ < at.page) FinishPage();
        if (drawer_ == nullptr) StartPage();
        drawer_->Place(at.letter, at.top, records);
        progress_.Advance(at.top, size_.height);
    }

    // Draws what is left: the rest of the last page, and pages without ink.
    void Finish() {
        while (drawing_ < pages_) FinishPage();
    }

private:
    int Number() const { return static_cast<int>(drawing_) + 1; }

    void StartPage() {
        shape_ = shapes_.Shape(drawing_);
        planes_ = PlaneLetters(shape_);
        size_ = SizeOf(shape_, s_, unit_ + std::string(" ") + std::to_string(Number()));
        progress_.StartPage(Number(), static_cast<int>(std::min<std::size_t>(pages_, 2147483647)));
        drawer_ = std::make_unique<PageDrawer>(colours_, PageFileName(s_.output, Number(), numbered_), size_,
                                               shape_.bandHeight);
        if (!s_.planePictures) return;
        for (const char letter : planes_) {
            drawer_->AddPlanePicture(letter, PageFileName(s_.output, Number(), numbered_, letter));
        }
    }

    // Completes the page being drawn (starting it when nothing of it came)
    // and names its files.
    void FinishPage() {
        if (drawer_ == nullptr) StartPage();
        drawer_->Finish();
        progress_.Clear();   // the names below may go to the same terminal
        if (drawer_->inkCut() > 0 && !s_.quiet) {
            Warn(std::string(unit_) + " " + std::to_string(Number()) + ": " + std::to_string(drawer_->inkCut()) +
                 " inked pixels lie outside the " + std::to_string(size_.width) + "x" + std::to_string(size_.height) +
                 " picture");
        }
        drawer_.reset();
        Print("%s %d: %s (%dx%d, planes %s)\n", unit_, Number(), PageFileName(s_.output, Number(), numbered_).c_str(),
              size_.width, size_.height, planes_.empty() ? "none" : planes_.c_str());
        if (s_.planePictures) {
            for (const char letter : planes_) {
                Print("%s %d: %s (plane %c)\n", unit_, Number(),
                      PageFileName(s_.output, Number(), numbered_, letter).c_str(), letter);
            }
        }
        ++drawing_;
    }

    const Settings& s_;
    const std::size_t pages_;
    ShapeReader& shapes_;
    const PreviewColours colours_;
    const bool numbered_;
    const char* const unit_;
    Progress progress_;
    std::unique_ptr<PageDrawer> drawer_;
    reader::PageShape shape_;   // of the page being drawn
    std::string planes_;        // its planes, in C M Y K order
    PictureSize size_;          // its picture's size
    std::size_t drawing_ = 0;   // pages [0, drawing_) are drawn
};

int RenderMain(const ParsedArgs& args) {
    const Settings s = ReadSettings(args);
    StreamInput input(s.input, true);
    const std::size_t pages = Validate(&input, s);
    input.Rewind();
    ShapeReader shapes(input, s, pages);
    PreviewPages previews(s, pages, &shapes);
    reader::PageWalker walker(s.continuous, s.pageLines);
    walker.KeepRecentPagesOnly();
    walker.SetPageCount(pages);
    reader::Command c;
    while (input.Next(&c)) {
        walker.Apply(c);   // the first reading found no fault
        if (const reader::Placement* at = walker.placement()) previews.Place(*at, c.records);
    }
    previews.Finish();
    return kExitOk;
}

}  // namespace
}  // namespace om::tools
int main(int argc, char** argv) {
    return om::tools::RunTool("om-render", om::tools::kManual, argc, argv, om::tools::kOptions,
                              om::tools::RenderMain);
}
