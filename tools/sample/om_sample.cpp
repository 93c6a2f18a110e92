// tools/sample/om_sample.cpp - om-sample: the bundled sample page
//
// Draws a test page with what a printer driver meets on real pages: block
// lettering and lines of text (thin strokes on white), flat colour patches,
// a photo-like landscape (smooth gradients with a little grain), grey and
// colour ramps, and a blank gap across the page, which the module sends as
// a skip. The page is made from code alone, so it is the same everywhere.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/cli.h"
#include "tools/common/file_io.h"
#include "tools/common/image.h"

namespace om::tools {
namespace {

// Manual text handed to RunTool in main; it describes the output formats, the 16-step wedge and
// the default 1240 x 1754 size, which SampleMain and DrawSample must keep matching.
const char kManual[] = R"(NAME
    om-sample - draw the bundled sample page

SYNOPSIS
    om-sample [OPTIONS] -o OUTPUT

DESCRIPTION
    Writes an RGB test page: a title in block letters, paragraphs of text,
    flat colour patches (C M Y, R G B, black, grey) with overlapping shapes,
    a blank gap across the whole page (the module sends it as a skip), a
    photo-like landscape made of smooth gradients with a little grain, a
    16-step grey wedge, a continuous grey ramp and a hue ramp.

    The format follows OUTPUT's extension: .png (PNG), .ppm (PPM, P6), .pam
    or none (PAM, P7 RGB); - is standard output (PAM). A file name with
    another extension is refused. The default size is A4 at 150 dots per inch; the
    drawing scales with the size.

OPTIONS
    -o, --output FILE
        Where the page goes.

    --width N, --height N
        Page size in pixels. Default 1240 x 1754.

    -h, --help
        Show this manual.

    --version
        Print the version of om-sample.

EXIT STATUS
    0   the page was written
    1   it could not be written
    2   wrong command line

EXAMPLES
    om-sample -o sample.png
    om-sample --width 620 --height 877 -o - | om-print --mode cmy -o small.prn -
)";

const OptionDef kOptions[] = {{"output", 'o', true}, {"width", 0, true}, {"height", 0, true}};

struct Rgb {
    std::uint8_t r, g, b;
};

// 5x7 letters, one byte a row, bit 4 the leftmost pixel.
struct Glyph {
    char c;
    std::uint8_t rows[7];
};
// Text looks each character up by scanning this table, so a character that is not listed, such as
// a space or a lowercase letter, draws nothing but still takes up its place on the line.
constexpr Glyph kFont[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}}, {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'/', {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}}, {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}},
    {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},
};

// RGB page held as one byte per channel, rows stored top to bottom, three bytes per pixel; every
// drawing call goes through Set or Overprint, so anything that crosses an edge is cut off there
// instead of wrapping.
class Canvas {
public:
    // The buffer starts at 255 in every channel, which is white paper; a region that nothing draws
    // on, like the gap above the landscape, stays white.
    Canvas(int width, int height)
        : width_(width), height_(height), pixels_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3, 255) {}

    int width() const { return width_; }
    int height() const { return height_; }
    const std::vector<std::uint8_t>& pixels() const { return pixels_; }

    // Coordinates outside the page are dropped silently, which lets circles and rectangles stick
    // out past the border without any clipping by the caller.
    void Set(int x, int y, Rgb c) {
        if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
        std::uint8_t* p = &pixels_[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)) * 3];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }
    // Multiplies like ink laid over what is there.
    void Overprint(int x, int y, Rgb c) {
        if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
        std::uint8_t* p = &pixels_[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)) * 3];
        // The int product is at most 255 * 255 = 65025, so it cannot overflow; white paper times
        // cyan (0,255,255) gives cyan, and then magenta (255,0,255) turns that into (0,0,255), the
        // blue that appears where the circles overlap.
        p[0] = static_cast<std::uint8_t>(p[0] * c.r / 255);
        p[1] = static_cast<std::uint8_t>(p[1] * c.g / 255);
        p[2] = static_cast<std::uint8_t>(p[2] * c.b / 255);
    }
    void FillRect(int x0, int y0, int w, int h, Rgb c) {
        for (int y = y0; y < y0 + h; ++y) {
            for (int x = x0; x < x0 + w; ++x) Set(x, y, c);
        }
    }
    void OverprintCircle(int cx, int cy, int r, Rgb c) {
        for (int y = cy - r; y <= cy + r; ++y) {
            for (int x = cx - r; x <= cx + r; ++x) {
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) Overprint(x, y, c);
            }
        }
    }
    // Text in the 5x7 letters, each font pixel scale x scale; returns the width.
    int Text(int x, int y, const std::string& text, int scale, Rgb c) {
        const int x0 = x;
        // Each character advances the pen 6 * scale pixels: 5 columns of glyph and 1 blank column.
        // At scale 6 the 25-character title is 900 px wide, and the returned width counts that
        // final blank column.
        for (char ch : text) {
            for (const Glyph& g : kFont) {
                if (g.c != ch) continue;
                for (int row = 0; row < 7; ++row) {
                    for (int col = 0; col < 5; ++col) {
                        if (g.rows[row] & (0x10 >> col)) FillRect(x + col * scale, y + row * scale, scale, scale, c);
                    }
                }
            }
            x += 6 * scale;
        }
        return x - x0;
    }

private:
    int width_, height_;
    std::vector<std::uint8_t> pixels_;
};

std::uint8_t Mix(double a, double b, double t) {
    return static_cast<std::uint8_t>(std::clamp(a + (b - a) * std::clamp(t, 0.0, 1.0), 0.0, 255.0) + 0.5);
}

Rgb MixRgb(Rgb a, Rgb b, double t) { return {Mix(a.r, b.r, t), Mix(a.g, b.g, t), Mix(a.b, b.b, t)}; }

// Piecewise linear hue wheel: h = 0 gives (255,0,0), h = 1/3 gives r = |2-3|-1 = 0, g = 1, b = 0,
// which is pure green, and h = 2/3 gives blue.
Rgb Hue(double h) {   // h in [0, 1): fully saturated colour
    const double r = std::clamp(std::fabs(h * 6 - 3) - 1, 0.0, 1.0);
    const double g = std::clamp(2 - std::fabs(h * 6 - 2), 0.0, 1.0);
    const double b = std::clamp(2 - std::fabs(h * 6 - 4), 0.0, 1.0);
    return {static_cast<std::uint8_t>(r * 255 + 0.5), static_cast<std::uint8_t>(g * 255 + 0.5),
            static_cast<std::uint8_t>(b * 255 + 0.5)};
}

// Deterministic grain in [-1, 1].
double Grain(int x, int y) {
    // Hashes the coordinates with multiplies and xor-shifts, so the same pixel always gets the
    // same grain and the page comes out identical on every run.
    std::uint32_t h = static_cast<std::uint32_t>(x) * 374761393u + static_cast<std::uint32_t>(y) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    // The low 16 bits, 0..65535, are divided by half of 65535, so 0 maps to -1 and 65535 maps to
    // +1.
    return static_cast<double>((h ^ (h >> 16)) & 0xFFFF) / 32767.5 - 1.0;
}

// Every pixel is built in layers, each of which may overwrite the one before: sky gradient, sun
// disc and glow, far hills, near hills, water, and last of all the grain.
void DrawLandscape(Canvas& c, int x0, int y0, int w, int h) {
    const Rgb skyTop{40, 90, 170}, skyLow{235, 205, 170}, sun{255, 220, 120};
    const Rgb farHill{110, 130, 150}, nearTop{60, 140, 60}, nearLow{25, 70, 30}, water{60, 110, 150};
    const double sunX = x0 + w * 0.7, sunY = y0 + h * 0.35, sunR = h * 0.09;
    for (int y = y0; y < y0 + h; ++y) {
        const double v = static_cast<double>(y - y0) / h;
        for (int x = x0; x < x0 + w; ++x) {
            const double u = static_cast<double>(x - x0) / w;
            // Dividing by 0.6 makes the sky reach skyLow at 60% of the height; below that, Mix
            // clamps t at 1.
            Rgb p = MixRgb(skyTop, skyLow, v / 0.6);
            const double d = std::hypot(x - sunX, y - sunY);
            // Inside the disc the pixel is pure sun; outside it the glow begins at a weight of 0.8
            // at the rim and falls by a factor of e for every 0.12 of the picture height.
            if (d < sunR) p = sun;
            else p = MixRgb(p, sun, 0.8 * std::exp(-(d - sunR) / (h * 0.12)));
            // The far ridge lies near 55% of the height, give or take 0.09; below it the colour
            // fades from farHill toward skyLow, which gives a hazy look.
            const double far = 0.55 + 0.06 * std::sin(u * 7.0 + 1.0) + 0.03 * std::sin(u * 23.0);
            if (v > far) p = MixRgb(farHill, skyLow, (v - far) * 1.5);
            // The near ridge lies near 68%, give or take 0.10, and shades down to nearLow at the
            // bottom, where v approaches 1.
            const double near = 0.68 + 0.08 * std::sin(u * 4.0 + 2.5) + 0.02 * std::sin(u * 31.0);
            if (v > near) p = MixRgb(nearTop, nearLow, (v - near) / (1.0 - near));
            // Water occupies the bottom 14% between u = 0.15 and a wavy right edge around 0.55;
            // the sine of u and v adds ripples.
            if (v > 0.86 && u > 0.15 && u < 0.55 + 0.05 * std::sin(v * 40.0)) {
                p = MixRgb(water, skyLow, 0.35 + 0.25 * std::sin(u * 60.0 + v * 90.0));
            }
            const double grain = 6.0 * Grain(x, y);
            // Mix with t = 0 only clamps and rounds: a channel of 252 with grain +5.4 gives 257.4,
            // which is clamped to 255.
            const auto add = [grain](std::uint8_t channel) { return Mix(channel + grain, channel + grain, 0.0); };
            c.Set(x, y, {add(p.r), add(p.g), add(p.b)});
        }
    }
}

// Drawn in order, one line each, by the loop in DrawSample; the last entry is drawn in blue.
const char* const kText[] = {
    "THIS PAGE COMES WITH THE OUTPUT MODULE. OM-PRINT SEPARATES IT INTO INK PLANES,",
    "HALFTONES EVERY PLANE TO 16 LEVELS AND HANDS IT TO THE MODULE LINE BY LINE.",
    "THE MODULE GROUPS EIGHT LINES INTO A BAND, SENDS ONE RASTER BLOCK PER PLANE",
    "AND BAND, AND SKIPS THE BANDS WITHOUT INK. OM-DUMP LISTS THE COMMANDS AND",
    "OM-RENDER DRAWS THEM BACK. THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG.",
    "0123456789 - PACK MY BOX WITH FIVE DOZEN LIQUOR JUGS (A4, 150 DPI).",
};

Canvas DrawSample(int width, int height) {
    Canvas c(width, height);
    // Everything is laid out on the A4 grid at 150 dpi and scaled to the page.
    const double sx = width / 1240.0, sy = height / 1754.0;
    // Positions scale on each axis separately, but glyph size and circle radius use the smaller
    // factor so that letters and circles keep their shape; at 620 x 877 both factors are 0.5, S(6)
    // becomes 3 and S(2) becomes 1.
    const double s = std::min(sx, sy);
    auto X = [&](double v) { return static_cast<int>(v * sx + 0.5); };
    auto Y = [&](double v) { return static_cast<int>(v * sy + 0.5); };
    // The floor of 1 keeps glyph scale and radius from rounding to zero on very small pages.
    auto S = [&](int v) { return std::max(1, static_cast<int>(v * s + 0.5)); };
    const Rgb black{0, 0, 0}, darkRed{170, 20, 30}, blue{20, 60, 160};

    c.Text(X(80), Y(80), "OUTPUT MODULE SAMPLE PAGE", S(6), black);
    c.Text(X(80), Y(150), "TEXT, FLAT COLOUR, A PHOTO-LIKE PICTURE, RAMPS AND A BLANK GAP", S(2), darkRed);
    // A glyph is 7 rows high, so a pitch of at least 8 * S(2) keeps text lines from touching when
    // Y shrinks faster than S; at the default size this is max(22, 16) = 22.
    const int pitch = std::max(Y(222) - Y(200), 8 * S(2));
    for (int i = 0; i < 6; ++i) c.Text(X(80), Y(200) + pitch * i, kText[i], S(2), i == 5 ? blue : black);

    // Flat colour patches, then overlapping shapes.
    const Rgb patches[] = {{0, 255, 255}, {255, 0, 255}, {255, 255, 0}, {255, 0, 0},
                           {0, 160, 0},   {0, 0, 255},   {0, 0, 0},     {128, 128, 128}};
    const char* const names[] = {"C", "M", "Y", "R", "G", "B", "K", "50"};
    for (int i = 0; i < 8; ++i) {
        // Patches are 90 wide and spaced every 110, so the eight of them end at 940, to the left
        // of the circles, which run from about 945 to 1115.
        c.FillRect(X(80 + 110.0 * i), Y(360), X(90), Y(90), patches[i]);
        c.Text(X(80 + 110.0 * i), Y(460), names[i], S(2), black);
    }
    c.OverprintCircle(X(1000), Y(390), S(55), {0, 255, 255});
    c.OverprintCircle(X(1060), Y(390), S(55), {255, 0, 255});
    c.OverprintCircle(X(1030), Y(440), S(55), {255, 255, 0});

    c.Text(X(80), Y(530), "BLANK GAP BELOW: SENT AS A SKIP", S(2), darkRed);
    // Blank gap: 560 .. 720 stays paper white.
    DrawLandscape(c, X(80), Y(720), X(1080), Y(520));

    // Grey wedge of 16 steps and a continuous ramp.
    for (int i = 0; i < 16; ++i) {
        // Steps go from 255 for i = 0 down to 0 for i = 15, 17 apart.
        const auto v = static_cast<std::uint8_t>(255 - i * 17);
        // The extra pixel covers the gaps left by rounding 67.5-wide steps; sixteen steps span
        // 1080, from 80 to 1160.
        c.FillRect(X(80 + 67.5 * i), Y(1280), X(67.5) + 1, Y(60), {v, v, v});
    }
    for (int x = X(80); x < X(1160); ++x) {
        // The ramp runs from 255 at the first column to 0 at the last one, X(1160) - 1, because
        // the divisor is span - 1; max(1, ...) prevents a division by zero when the span is a
        // single column.
        const auto v = static_cast<std::uint8_t>(255 - 255 * (x - X(80)) / std::max(1, X(1160) - X(80) - 1));
        c.FillRect(x, Y(1350), 1, Y(40), {v, v, v});
        // Divides by the full span, so h stays in [0,1) and the ramp never wraps back around to
        // red at its right end.
        const Rgb hue = Hue(static_cast<double>(x - X(80)) / (X(1160) - X(80)));
        c.FillRect(x, Y(1400), 1, Y(40), hue);
    }
    c.Text(X(80), Y(1470), "OM-SAMPLE  /  OM-PRINT  /  OM-DUMP  /  OM-RENDER", S(2), black);
    return c;
}

int SampleMain(const ParsedArgs& args) {
    const std::string output = args.Value("output");
    if (output.empty()) UsageError("no output given (-o FILE.png, or -o - for a PAM on standard output)");
    if (!args.operands.empty()) UsageError("om-sample takes no operands");
    // Width defaults to 1240 (A4 at 150 dpi) and is bounded by 16 and 16244; height defaults to
    // 1754 and is bounded by 16 and 100000.
    const int width = static_cast<int>(args.Int("width", 1240, 16, 16244));
    const int height = static_cast<int>(args.Int("height", 1754, 16, 100000));
    static constexpr FileFormat kFormats[] = {{".png", "PNG"}, {".ppm", "PPM"}, {".pam", "PAM"}};
    RequireExtension("-o", output, kFormats);
    const std::string ext = Extension(output);
    const Canvas page = DrawSample(width, height);
    // PNG is written in a single call; every other accepted output, whether .ppm, .pam, no
    // extension or -, goes on to the header path below.
    if (ext == ".png") {
        WritePng(output, width, height, 3, page.pixels());
        return kExitOk;
    }
    OutputFile out(output);
    // For PPM this gives "1240 1754"; for PAM it gives "1240\nHEIGHT 1754", so that after "WIDTH "
    // the header has separate WIDTH and HEIGHT lines.
    const std::string size = std::to_string(width) + (ext == ".ppm" ? " " : "\nHEIGHT ") + std::to_string(height);
    const std::string header = ext == ".ppm" ? "P6\n" + size + "\n255\n"
                                             : "P7\nWIDTH " + size + "\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n";
    out.Write(header.data(), header.size());
    // The pixel buffer is already packed RGB with a maxval of 255, which is what both P6 and P7
    // RGB expect after the header.
    out.Write(page.pixels().data(), page.pixels().size());
    // Commit is called only after both writes have been issued.
    out.Commit();
    return kExitOk;
}

}  // namespace
}  // namespace om::tools

// Passes the tool name, manual, option table and SampleMain to RunTool, and its result becomes the
// process exit status.
int main(int argc, char** argv) {
    return om::tools::RunTool("om-sample", om::tools::kManual, argc, argv, om::tools::kOptions,
                              om::tools::SampleMain);
}
