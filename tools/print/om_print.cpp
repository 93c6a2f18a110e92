// tools/print/om_print.cpp - om-print: page images in, command stream out
//
// Drives the output module through its C interface the way a printer
// driver's rendering side does: OutputOpen, OutputInitTwo, per page
// OutputInitPart, one OutputProduceThree per raster line that carries ink,
// the page end (OutputFlushThree, or OutputFormFeedThree in the extended
// variant), an OutputCompleteThree after every producing call once its
// segments are written, and OutputClose.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/ink_rules.h"
#include "host/raster_path.h"
#include "base/output_module.h"
#include "tools/common/cli.h"
#include "tools/common/file_io.h"
#include "tools/common/image.h"
#include "tools/common/paper.h"
#include "tools/common/progress.h"


namespace om::tools {
namespace {

using host::Halftone;
using host::ModeKeys;

// The manual text that RunTool gets together with the tool name and the options table. The raw
// string literal keeps its line breaks and indentation exactly as written, so the layout here is
// the layout the reader sees.
const char kManual[] = R"(NAME
    om-print - print page images into a printer command stream

SYNOPSIS
    om-print [OPTIONS] -o OUTPUT IMAGE...

DESCRIPTION
    Reads page images, separates each into the ink planes of the chosen
    mode, halftones every plane to 4-bit levels and drives the output module
    line by line as a printer driver does. The module's output segments are
    written to OUTPUT in order: the printer command stream.

    Every image is one page. IMAGE is a file, or - for standard input. PNG
    and Netpbm images are read: P4, P5, P6 and P7 (PAM with TUPLTYPE
    GRAYSCALE, GRAYSCALE_ALPHA, BLACKANDWHITE, RGB, RGB_ALPHA or CMYK); a
    file or pipe may hold several images one after the other, such as the
    multi-page output of Ghostscript's pamcmyk32 device.

    Separation: alpha is composited over white; mono takes K = 255 - grey
    (grey = 0.299 R + 0.587 G + 0.114 B); cmy takes C = 255 - R, M = 255 - G,
    Y = 255 - B; cmyk does the same and moves the common part into K
    (black generation: K = min(C, M, Y), subtracted from each), so neutral
    greys and black print in K alone. An ICC profile (--profile) takes the
    place of these formulas. Then each ink goes through its tone curve
    (--tone), and a pixel whose inks add up to more than the ink limit
    (--ink-limit, default 200 %) keeps its K and has C, M and Y scaled down
    together until it is within it. CMYK images are turned into the light
    their inks leave on paper, R = 255 - min(255, C + K) (G with M, B with
    Y), and separated as any other colour (so 100 % of every ink prints as
    K alone), unless --cmyk as-is passes them to the cmyk modes as they
    are. om-render's previews turn the inks back into colour by the same
    model.

    Halftoning reduces each plane to 16 levels (0 = no ink, 15 = full ink)
    by error diffusion (serpentine, tone-dependent weights), or by a
    blue-noise ordered dither. Paper white stays white, so lines without
    ink are left out and the module skips them.

OPTIONS
    -o, --output FILE
        Write the command stream to FILE (- for standard output). A
        regular FILE is written through a temporary file beside it and
        appears only when the whole job has succeeded; a character device
        (a printer port), a FIFO or a socket is written in place as the
        stream comes; a symbolic link is followed and stays a link. A file
        named like a picture (.png, .pgm, .pam, .pdf ...) is refused.

    -m, --mode NAME
        The print mode: mono (one plane, K), cmyk (four planes, C M Y K) or
        cmy (three planes, C M Y); also Gray, CMYK and CMY as the CUPS
        filter's ColorModel names them, in any case. Default cmyk. The
        settings words these
        names give are those of --mode-keys 0,0,0,2,2,15 (mono),
        0,0,0,4,0,15 (cmyk) and 16,0,0,4,0,10 (cmy).

    --mode-keys K0,K1,K2,K3,K4,K5
        Raw mode keys for the settings record, in place of --mode. The
        supported combinations have K2 = 0 and (K3, K4) one of (2,2) and
        (4,1) for one plane or (4,0) for colour; with K0 = 0: K1 in 0..2,
        K5 in 15, 10, 5, colour = four planes; with K0 = 16 or 27: K1 = 0,
        K5 in 10, 5, colour = three planes; with K0 = 7, 8, 70 or 72:
        K1 = 0, K5 in 10, 5, colour = four planes.

    --extended
        Use the extended variant: each page ends with a form feed
        (OutputFormFeedThree) instead of a flush.

    --page-lines N
        Extended variant: the page length in raster lines given to the form
        feed. Default: the image height. The module sends the page's last
        band only when it lies wholly within N lines, and lines from N on
        are not fed; om-print warns when ink is lost that way.

    --line-width N
        The settings' lineWidth (pixels). Default: each page's width; in
        the extended variant the first page's width, which then holds for
        the whole job. A page wider than the line width is refused.

    --left-skip N, --right-skip N
        Pixels at the start and at the end of each line that are not
        printed (the lines' leftSkip and rightSkip). Default 0. om-print
        clears these pixels before it hands a line over: the module sends
        whole bytes at the ends of a line's ink, so a skipped pixel sharing
        a byte with a printable one could otherwise reach the paper.

    --dither METHOD
        fs (Floyd-Steinberg error diffusion, default) or ordered.

    --dump-planes NAME
        Also write the 4-bit planes fed to the module, one grey picture per
        page and plane: NAME with -PAGE-LETTER before its extension (for
        planes.pgm: planes-1-C.pgm ...), skipped pixels cleared and lines
        below a --page-lines length blank: the pictures show what the
        printer is to print. The format follows the extension: .pgm (P5,
        maxval 15), .png (4-bit grey), .pam or none (PAM); other
        extensions are refused.

    --profile FILE
        An ICC output profile of the printer and paper: images are
        separated into inks through it with LittleCMS (from sRGB, relative
        colorimetric intent, which keeps paper white free of ink) in place
        of the built-in formulas; black generation, tone curves and the
        ink limit still follow. A CMYK profile for cmyk modes, a CMY one
        for cmy, a grey one for mono. om-render --profile FILE draws the
        inks back through the same (CMYK) profile.

    --ink-limit PERCENT
        The most ink a pixel may carry, its inks together: 100 to 400 (%),
        100 being one full ink. Default 200 (30 of the 60 levels of four
        inks). Three-plane modes are limited too (black from C M Y alone
        is 300 %).

    --black full|none
        Black generation in four-plane modes. full (default): the grey part
        of every colour prints in K, so greys and black are K alone. none:
        the built-in formula prints colours and greys with C, M and Y only;
        a profile's own black is kept as the profile makes it.

    --cmyk ink-rules|as-is
        How CMYK images are taken. ink-rules (default): as any other
        colour, through black generation, tone curves and the ink limit.
        as-is: untouched in the cmyk modes, for CMYK already made for this
        printer and paper (the way om-print took them before ink rules).

    --tone CURVES
        Tone (transfer) curves, ink by ink, applied after the separation
        and before the ink limit, e.g. for the dot gain of a printer and
        paper: one or more INKS:CURVE separated by ';', INKS one or more
        of the letters C M Y K, CURVE either points in/out,in/out,...
        (ink amounts 0..255, in rising; straight between them, from 0/0
        and to 255/255 where not given; 0 stays 0) or gamma=G (0.1..10;
        out = 255 (in/255)^G, G above 1 takes ink away). Example:
        --tone 'K:0/0,128/100,255/255;CMY:gamma=1.3'. Curves for inks the
        mode has not are ignored.

    -s, --summary
        At the end, name the pages printed and the om-render options that
        draw them at their size (the stream itself carries no page size):
          om-print: 2 pages printed, 1240x1754 pixels each: preview them
          with om-render --paper a4 --dpi 150
        The summary goes to standard error; it is also given whenever
        standard error is a terminal, unless -q.

    -q, --quiet
        No warnings, no progress line and no summary on a terminal.

    -h, --help
        Show this manual.

    --version
        Print the version of om-print and the output-module library it
        loaded: the file the dynamic loader found, and its SONAME.

    When standard error is a terminal (and without -q), a progress line
    there shows the page being printed, its input and how far it is.

EXIT STATUS
    0   the stream was written
    1   an image could not be read, the module refused a call (its result
        word is printed in hex and by name), or the output could not be
        written; no output file is left behind
    2   wrong command line

EXAMPLES
    om-print --mode cmyk -o page.prn page.png
    om-print --mode mono --left-skip 40 --right-skip 40 -o doc.prn p1.pgm p2.pgm
    gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pamcmyk32 -r300 -o - doc.pdf |
        om-print --mode cmyk -o doc.prn -
    om-print --extended --page-lines 3300 --mode cmy -o - page.png | lpr -l
)";

// Each entry gives the long name, the short letter (0 where there is none) and whether the option
// takes a value: true for "-o FILE", false for flags such as --extended, --quiet and --summary.
const OptionDef kOptions[] = {
    {"output", 'o', true},     {"mode", 'm', true},       {"mode-keys", 0, true},
    {"extended", 0, false},    {"page-lines", 0, true},   {"line-width", 0, true},
    {"left-skip", 0, true},    {"right-skip", 0, true},   {"dither", 0, true},
    {"dump-planes", 0, true},  {"quiet", 'q', false},     {"summary", 's', false},
    {"profile", 0, true},      {"ink-limit", 0, true},    {"black", 0, true},
    {"cmyk", 0, true},         {"tone", 0, true},
};

// The command line after ReadOptions has checked it. JobOptionsOf copies most of these fields into
// the raster job once. pageLines is the exception: it goes to StartPage for every page.
struct Options {
    std::string output;
    std::vector<std::string> inputs;
    ModeKeys keys{};
    bool extended = false;
    long pageLines = 0;      // 0: the image height
    long lineWidth = 0;      // 0: from the pages
    int leftSkip = 0;
    int rightSkip = 0;
    Halftone halftone = Halftone::kErrorDiffusion;
    std::string dumpPlanes;
    bool quiet = false;
    bool summary = false;
    host::InkRules ink;      // limit, black, CMYK input, profile, tone curves
};

// The command stream is no picture: refuses an output named like one
// ("-o page.png", perhaps meant for om-render), which would also put the
// stream in place of a picture of that name.
void RefusePictureName(const std::string& output) {
    // Any output whose extension equals one of these is refused below, as long as IsFileOutput
    // accepts the name.
    static const char* const kPictureExtensions[] = {".png", ".pbm", ".pgm", ".ppm", ".pnm", ".pam", ".bmp",
                                                     ".jpg", ".jpeg", ".gif", ".tif", ".tiff", ".pdf", ".ps"};
    const std::string ext = Extension(output);
    for (const char* picture : kPictureExtensions) {
        if (ext != picture) continue;
        // For a name that IsFileOutput does not accept, the function returns at the first matching
        // extension and the name passes.
        if (!IsFileOutput(output)) return;
        // The suggested name swaps the extension: for "-o page.png", output.substr(0, 8 - 4) is
        // "page", so the message suggests "page.prn".
        UsageError("-o " + output + ": om-print writes a printer command stream, not a " + ext +
                   " picture; give it a name such as " + output.substr(0, output.size() - ext.size()) + ".prn");
    }
}

// Command-line faults go through UsageError, and the manual gives those exit status 2. Only the
// ink-rule check at the end uses Fail, which the manual gives exit status 1. The output name is
// checked before the inputs, so with both missing, only the output is named.
Options ReadOptions(const ParsedArgs& args) {
    Options o;
    o.output = args.Value("output");
    if (o.output.empty()) UsageError("no output given (-o FILE, or -o - for standard output)");
    RefusePictureName(o.output);
    o.inputs = args.operands;
    if (o.inputs.empty()) UsageError("no input image given (a file, or - for standard input)");
    if (args.Has("mode") && args.Has("mode-keys")) UsageError("give --mode or --mode-keys, not both");
    if (args.Has("mode-keys")) {
        // The bounds are the range of std::int16_t, so the narrowing cast below loses nothing. A
        // value outside them stops in ParseIntList.
        const std::vector<long> k = ParseIntList("--mode-keys", args.Value("mode-keys"), -32768, 32767);
        // Exactly six values are needed: "0,0,0,4,0,15" passes, while five or seven values are
        // refused.
        if (k.size() != 6) UsageError("--mode-keys needs six comma-separated values K0,K1,K2,K3,K4,K5");
        for (int i = 0; i < 6; ++i) o.keys.key[i] = static_cast<std::int16_t>(k[static_cast<std::size_t>(i)]);
    } else {
        // Without --mode or --mode-keys, the name "cmyk" is looked up. FindNamedMode fills o.keys
        // only when the name is known.
        const std::string name = args.Value("mode", "cmyk");
        if (!host::FindNamedMode(name, &o.keys)) UsageError("unknown mode '" + name + "' (mono, cmyk or cmy, or Gray, CMYK, CMY; in any case)");
    }
    o.extended = args.Has("extended");
    if (args.Has("page-lines") && !o.extended) UsageError("--page-lines applies to the extended variant (--extended)");
    // Because the range starts at 1, a pageLines of 0 can come only from the default, that is,
    // when the option is absent.
    o.pageLines = args.Int("page-lines", 0, 1, 2147483647L);
    // A value of 0 here also means the option was absent. Given values are bounded by the module
    // header's OUTPUT_MAX_LINE_WIDTH, which keeps the later int32 cast in JobOptionsOf exact.
    o.lineWidth = args.Int("line-width", 0, 1, OUTPUT_MAX_LINE_WIDTH);
    // Both skip ranges end at 32767, so the casts to int are exact.
    o.leftSkip = static_cast<int>(args.Int("left-skip", 0, 0, 32767));
    o.rightSkip = static_cast<int>(args.Int("right-skip", 0, 0, 32767));
    const std::string dither = args.Value("dither", "fs");
    // Only "fs" and "ordered" are accepted. "fs" leaves the default kErrorDiffusion in place.
    if (dither == "ordered") o.halftone = Halftone::kOrdered;
    else if (dither != "fs") UsageError("unknown --dither '" + dither + "' (fs or ordered)");
    o.dumpPlanes = args.Value("dump-planes");
    if (!o.dumpPlanes.empty()) {
        // The extension must be one of kLevelFormats. The per-page plane files take their format
        // from it.
        RequireExtension("--dump-planes", o.dumpPlanes, kLevelFormats);
        RefuseNamesDerivedFrom(o.dumpPlanes, "--dump-planes");
    }
    o.quiet = args.Has("quiet");
    o.summary = args.Has("summary");
    o.ink.profile = args.Value("profile");
    // The same buffer receives the reason from each parser that reports one. It is read only right
    // after the failing call.
    std::string why;
    if (args.Has("ink-limit") && !host::ParseInkLimit(args.Value("ink-limit"), &o.ink.limitPercent, &why)) {
        UsageError("--ink-limit: " + why);
    }
    if (args.Has("black") && !host::ParseBlackGeneration(args.Value("black"), &o.ink.black)) {
        UsageError("unknown --black '" + args.Value("black") + "' (full or none)");
    }
    if (args.Has("cmyk") && !host::ParseCmykInput(args.Value("cmyk"), &o.ink.cmyk)) {
        UsageError("unknown --cmyk '" + args.Value("cmyk") + "' (ink-rules or as-is)");
    }
    // The tone text is parsed here only to check it. The parsed curves stay local, and the raster
    // job gets the text through o.ink.
    o.ink.toneCurves = args.Value("tone");
    host::ToneCurves curves;
    if (!host::ParseToneCurves(o.ink.toneCurves, &curves, &why)) UsageError("--tone: " + why);
    // When PlanesOfKeys gives 0 for the keys, the ink-rule check is not run here.
    const int planes = host::PlanesOfKeys(o.keys);
    // The profile is the one check left: a file (exit 1 when it cannot be used).
    if (planes != 0 && !host::CheckInkRules(o.ink, planes, &why)) Fail(why);
    return o;
}

// Maps the image reader's colour model to the raster path's colour space. The return after the
// switch is reached only by a value outside the five listed models, and gives kRgb.
host::ColorSpace SpaceOf(ColorModel model) {
    switch (model) {
        case ColorModel::kGray: return host::ColorSpace::kGray;
        case ColorModel::kGrayAlpha: return host::ColorSpace::kGrayAlpha;
        case ColorModel::kRgb: return host::ColorSpace::kRgb;
        case ColorModel::kRgbAlpha: return host::ColorSpace::kRgbAlpha;
        case ColorModel::kCmyk: return host::ColorSpace::kCmyk;
    }
    return host::ColorSpace::kRgb;
}

// The raster job calls this sink for each output segment, in order, passing the OutputFile from
// the Printer constructor as the context. Because a failed write leaves by exception, true is the
// only result returned.
bool WriteSegment(void* context, const std::uint8_t* data, std::size_t length) {
    static_cast<OutputFile*>(context)->Write(data, length);   // throws when it fails
    return true;
}

// One job of the module through the raster path, closed on every way out.
class Printer {
public:
    // options_ is a reference to the caller's Options, so those options must outlive the Printer.
    // options_ is declared before job_, so it is bound before the job is built from the same
    // options.
    Printer(const Options& options, OutputFile* out)
        : options_(options), job_(JobOptionsOf(options), host::Sink{WriteSegment, out}) {}

    // Must come before the first PrintPage. A refusal stops the tool with the job's failure
    // message.
    void Start() {
        if (!job_.Start()) Fail(job_.failure().message);
    }
    // Prints the image whose header the reader has just read, row by row.
    void PrintPage(ImageReader& reader, const Image& header, int page, Progress* progress);
    // The size of every page printed, as om-render should draw it.
    const std::vector<std::pair<long, long>>& sizes() const { return sizes_; }

private:
    // pageLines is left out here, because it is given to StartPage page by page. lineWidth 0 means
    // the width comes from the pages.
    static host::JobOptions JobOptionsOf(const Options& o) {
        host::JobOptions j;
        j.keys = o.keys;
        j.extended = o.extended;
        j.lineWidth = static_cast<std::int32_t>(o.lineWidth);
        j.leftSkip = o.leftSkip;
        j.rightSkip = o.rightSkip;
        j.halftone = o.halftone;
        j.ink = o.ink;
        return j;
    }
    // Prefixes the job's failure message with where it happened, for example "page 2 (scan.png):
    // ...", and stops the tool.
    void Check(bool ok, const std::string& where) const {
        if (ok) return;
        Fail(where + ": " + job_.failure().message);
    }

    const Options& options_;
    host::RasterJob job_;
    // One entry per printed page, in order: the image width and the page length that EndPage
    // reports. Summary reads these entries.
    std::vector<std::pair<long, long>> sizes_;
};

// Drives one page through the job: StartPage, then one PutRow for each of the height rows, then
// EndPage. A refusal at any step ends the tool through Check.
void Printer::PrintPage(ImageReader& reader, const Image& header, int page, Progress* progress) {
    const std::string where = "page " + std::to_string(page) + " (" + reader.name() + ")";
    const int width = header.width;
    const int height = header.height;
    const int planes = job_.planes();
    // A pageLines of 0 is passed through as is when --page-lines was not given.
    Check(job_.StartPage(width, height, static_cast<std::int32_t>(options_.pageLines)), where);

    // One row at a time: the image's row, its planes, the plane pictures.
    const auto w = static_cast<std::size_t>(width);
    // The row holds 8-bit samples for every channel of the model. For example, a 1240-pixel row
    // with four channels takes 4960 bytes.
    std::vector<std::uint8_t> row(w * static_cast<std::size_t>(ChannelCount(header.model)));
    std::vector<std::unique_ptr<LevelWriter>> dump;
    // One LevelWriter per plane, only when --dump-planes was given. Otherwise dump stays empty and
    // the dump loop below does nothing.
    if (!options_.dumpPlanes.empty()) {
        for (int p = 0; p < planes; ++p) {
            // The plane letter comes from PlaneLetters for this plane count, so the files are
            // named by page and letter, for example planes-1-C.pgm.
            dump.push_back(std::make_unique<LevelWriter>(
                PageFileName(options_.dumpPlanes, page, true, host::PlaneLetters(planes)[p]), width, height));
        }
    }
    // This row is written for rows that the job reports as not fed. Such rows appear blank in the
    // plane pictures.
    const std::vector<std::uint8_t> blank(w, 0);
    // Every row is handed over as 8 bits per sample in the image's own colour space.
    const host::RowFormat format{SpaceOf(header.model), 8};
    for (int y = 0; y < height; ++y) {
        reader.ReadRow(row.data());
        Check(job_.PutRow(row.data(), format), where);
        // Reports rows done out of rows in total. For example, after row 0 of 100 it reports 1 of
        // 100.
        progress->Advance(y + 1, height);
        for (std::size_t p = 0; p < dump.size(); ++p) {
            // rowLevels gives the job's levels for plane p of the row just put. They are read only
            // while rowFed is true.
            dump[p]->WriteRow(job_.rowFed() ? job_.rowLevels(static_cast<int>(p)) : blank.data());
        }
    }
    host::PageReport report;
    // EndPage fills in the report. The page length and the counts of lost lines below come from
    // it.
    Check(job_.EndPage(&report), where);
    // The report's page length is recorded, not the image height. The summary's render options use
    // it.
    sizes_.emplace_back(width, report.pageLines);

    const long pageLines = report.pageLines;
    // Both warnings are dropped under -q. The page is printed either way.
    if (!options_.quiet && report.linesNotFed > 0) {
        Warn(where + ": " + std::to_string(report.linesNotFed) + " lines with ink lie below the page length of " +
             std::to_string(pageLines) + " lines and were left out");
    }
    if (!options_.quiet && report.linesNotSent > 0) {
        Warn(where + ": " + std::to_string(report.linesNotSent) +
             " lines with ink lie in the band that the page length " + std::to_string(pageLines) +
             " cuts; the module does not send it (--page-lines " + std::to_string((pageLines + 7) / 8 * 8) +
             " would)");
    }
    // Each plane picture is finished only after all its rows are written.
    for (const auto& d : dump) d->Finish();
}

// "om-render --paper a4 --dpi 150" (or --width W --height H) for a page.
std::string RenderOptionsFor(const Options& options, std::pair<long, long> size) {
    // In the extended variant, --page-lines carries the page length and --height is never added.
    // When PaperOptionsFor finds paper options for the size, they replace --width and --height.
    std::string text = "om-render";
    if (options.extended) text += " --extended --page-lines " + std::to_string(size.second);
    const std::string paper = PaperOptionsFor(size.first, size.second);
    if (!paper.empty()) return text + " " + paper;
    text += " --width " + std::to_string(size.first);
    if (!options.extended) text += " --height " + std::to_string(size.second);
    return text;
}

// What was printed and how to preview it at its size: pages of one size
// together.
std::string Summary(const Options& options, const std::vector<std::pair<long, long>>& sizes) {
    // When every page has the first page's size, one sentence covers all of them. Otherwise
    // adjacent pages of equal size are grouped.
    const std::size_t n = sizes.size();
    std::string text = std::to_string(n) + (n == 1 ? " page printed" : " pages printed");
    const auto sizeText = [](std::pair<long, long> s) { return std::to_string(s.first) + "x" + std::to_string(s.second); };
    if (std::all_of(sizes.begin(), sizes.end(), [&](const auto& s) { return s == sizes[0]; })) {
        return text + ", " + sizeText(sizes[0]) + " pixels" + (n == 1 ? "" : " each") + ": preview " +
               (n == 1 ? "it" : "them") + " with " + RenderOptionsFor(options, sizes[0]);
    }
    text += "; preview";
    // Only adjacent runs are grouped. Sizes A, A, B give "pages 1-2 (A) with ..., page 3 (B) with
    // ...". Sizes A, B, A give three entries, because the second A is not adjacent to the first.
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i;
        while (j + 1 < n && sizes[j + 1] == sizes[i]) ++j;
        text += i == 0 ? " " : ", ";
        text += i == j ? "page " + std::to_string(i + 1) : "pages " + std::to_string(i + 1) + "-" + std::to_string(j + 1);
        text += " (" + sizeText(sizes[i]) + ") with ";
        text += RenderOptionsFor(options, sizes[i]);
        i = j + 1;
    }
    return text;
}

// Options are read and checked first, then the job starts. Every image of every input is printed
// as one page, the output is committed, and the summary is given last.
int PrintMain(const ParsedArgs& args) {
    const Options options = ReadOptions(args);
    // With "-o -", a terminal on standard output is refused before any output is opened or the job
    // started.
    if (options.output == "-" && ::isatty(STDOUT_FILENO)) {
        UsageError("standard output is a terminal; give -o FILE or redirect it");
    }
    Progress progress(!options.quiet);
    // Nothing reaches a regular output file's final name until Commit below, so a failure on any
    // page leaves no output file.
    OutputFile out(options.output);
    Printer printer(options, &out);
    printer.Start();
    // Page numbers run on across all inputs. With two inputs of two images each, the pages are
    // numbered 1 to 4.
    int page = 0;
    const std::size_t inputs = options.inputs.size();
    for (std::size_t i = 0; i < inputs; ++i) {
        ImageReader reader(options.inputs[i]);
        Image image;
        // An input may hold several images one after another. Each header read here starts one
        // page.
        while (reader.NextHeader(&image)) {
            ++page;
            // The number of pages is not known before the inputs are read.
            std::string detail = reader.name();
            if (inputs > 1) detail += ", input " + std::to_string(i + 1) + " of " + std::to_string(inputs);
            progress.StartPage(page, 0, detail);
            printer.PrintPage(reader, image, page, &progress);
        }
    }
    // Commit comes after the last page and before the progress line is cleared and the summary
    // printed. A failed commit therefore leaves no summary behind.
    out.Commit();
    progress.Clear();
    // Summary is given with -s, or whenever the progress line was active.
    if (options.summary || progress.active()) {
        std::fprintf(stderr, "%s: %s\n", ToolName(), Summary(options, printer.sizes()).c_str());
    }
    return kExitOk;
}

}  // namespace
}  // namespace om::tools

// Besides the manual and the options table, RunTool gets the address of the module's OutputOpen
// function.
int main(int argc, char** argv) {
    return om::tools::RunTool("om-print", om::tools::kManual, argc, argv, om::tools::kOptions,
                              om::tools::PrintMain, reinterpret_cast<const void*>(&OutputOpen));
}
