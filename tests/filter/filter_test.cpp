// The CUPS raster filter om-rastertoprn and its PPD.
//
// Raster comes from Ghostscript's cups device, set up with the PPD's own
// setpagedevice code for the chosen options. The same raster, written out as
// a Netpbm image by libcups's reader here, goes through om-print: both
// streams must be the same bytes. Malformed raster must give an ERROR: line
// and a failed exit.
#include <cups/cups.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "filter/cups_raster.h"
#include "host/page_header.h"
#include "tests/tools/tool_runner.h"

namespace om::test {
namespace {

const std::string kFilter = OM_FILTER_BIN;
const std::string kPpd = OM_FILTER_PPD;

bool HaveGhostscript() { return HaveProgram("gs"); }

// The PostScript code of a PPD option's choice ("*ColorModel CMY/...: "code"").
std::string PpdCode(const std::string& option, const std::string& choice) {
    std::ifstream in(kPpd);
    std::string line;
    const std::string start = "*" + option + " " + choice + "/";
    while (std::getline(in, line)) {
        if (line.rfind(start, 0) != 0) continue;
        const std::size_t open = line.find('"'), close = line.rfind('"');
        if (open != std::string::npos && close > open) return line.substr(open + 1, close - open - 1);
    }
    ADD_FAILURE() << "no " << start << " in " << kPpd;
    return "";
}

// Two pages: colour gradients, grey text-like bars and a blank gap, so that
// every plane and the skips are exercised.
const char kDocument[] = R"(%!PS
<< /PageSize [216 144] >> setpagedevice
0 4 212 { dup 216 div 0.3 0.6 0 setcmykcolor 0 100 4 30 rectfill } for
0 1 20 { 0.05 mul setgray 10 20 0 1 index 4 mul add 50 4 rectfill pop } for
1 0 0 0.4 setcmykcolor 120 10 60 40 rectfill
showpage
0 0 1 0 setcmykcolor 30 30 40 40 rectfill
0.5 setgray 100 60 90 10 rectfill
showpage
)";

// Writes the raster's pages as Netpbm images in one file, the way om-print
// reads them: K as grey (255 - ink), W and SW as grey, RGB as RGB, CMY as RGB
// (255 - ink), CMYK as a CMYK PAM; 16-bit samples with MAXVAL 65535.
bool RasterToNetpbm(const std::string& rasterPath, const std::string& imagePath) {
    const int fd = ::open(rasterPath.c_str(), O_RDONLY);
    if (fd < 0) return false;
    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
    std::ofstream out(imagePath, std::ios::binary);
    cups_page_header2_t h;
    int pages = 0;
    while (raster != nullptr && cupsRasterReadHeader2(raster, &h) != 0) {
        ++pages;
        const unsigned colors = h.cupsColorSpace == CUPS_CSPACE_CMYK ? 4
                                : h.cupsColorSpace == CUPS_CSPACE_K || h.cupsColorSpace == CUPS_CSPACE_W ||
                                          h.cupsColorSpace == CUPS_CSPACE_SW
                                      ? 1
                                      : 3;
        const bool invert = h.cupsColorSpace == CUPS_CSPACE_K || h.cupsColorSpace == CUPS_CSPACE_CMY;
        const unsigned bpc = h.cupsBitsPerColor;
        out << "P7\nWIDTH " << h.cupsWidth << "\nHEIGHT " << h.cupsHeight << "\nDEPTH " << colors
            << "\nMAXVAL " << (bpc == 16 ? 65535 : 255) << "\nTUPLTYPE "
            << (colors == 4 ? "CMYK" : colors == 3 ? "RGB" : "GRAYSCALE") << "\nENDHDR\n";
        std::vector<unsigned char> line(h.cupsBytesPerLine);
        for (unsigned y = 0; y < h.cupsHeight; ++y) {
            if (cupsRasterReadPixels(raster, line.data(), h.cupsBytesPerLine) != h.cupsBytesPerLine) return false;
            const std::size_t samples = static_cast<std::size_t>(h.cupsWidth) * colors;
            for (std::size_t i = 0; i < samples; ++i) {
                if (bpc == 8) {
                    out.put(static_cast<char>(invert ? 255 - line[i] : line[i]));
                } else if (bpc == 16) {
                    unsigned v = line[2 * i] | static_cast<unsigned>(line[2 * i + 1]) << 8;   // as libcups gives it here
                    if (invert) v = 65535 - v;
                    out.put(static_cast<char>(v >> 8));
                    out.put(static_cast<char>(v & 0xFF));
                } else {   // 1-bit K: bit set = ink
                    const bool ink = (line[i / 8] >> (7 - i % 8) & 1) != 0;
                    out.put(static_cast<char>(ink ? 0 : 255));
                }
            }
        }
    }
    if (raster != nullptr) cupsRasterClose(raster);
    ::close(fd);
    return pages > 0;
}

// Writes the pages of a raster file again with libcups's writer in another
// encoding (compressed version 2, or PWG raster), at most maxPages of them.
bool Recode(const std::string& from, const std::string& to, cups_mode_t mode, int maxPages = 1 << 30) {
    const int in = ::open(from.c_str(), O_RDONLY);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    cups_raster_t* reader = cupsRasterOpen(in, CUPS_RASTER_READ);
    cups_raster_t* writer = cupsRasterOpen(out, mode);
    bool ok = reader != nullptr && writer != nullptr;
    cups_page_header2_t h;
    for (int page = 0; ok && page < maxPages && cupsRasterReadHeader2(reader, &h) != 0; ++page) {
        if (mode == CUPS_RASTER_WRITE_PWG) std::strncpy(h.MediaType, "stationery", sizeof h.MediaType - 1);
        ok = cupsRasterWriteHeader2(writer, &h) != 0;
        std::vector<unsigned char> line(h.cupsBytesPerLine);
        for (unsigned y = 0; ok && y < h.cupsHeight; ++y) {
            ok = cupsRasterReadPixels(reader, line.data(), h.cupsBytesPerLine) == h.cupsBytesPerLine &&
                 cupsRasterWritePixels(writer, line.data(), h.cupsBytesPerLine) == h.cupsBytesPerLine;
        }
    }
    if (reader != nullptr) cupsRasterClose(reader);
    if (writer != nullptr) cupsRasterClose(writer);
    ::close(in);
    ::close(out);
    return ok;
}

class Filter : public ToolTest {
protected:
    // Renders the document to CUPS raster with the PPD's code for the given
    // choices prepended, plus any extra device parameters.
    RunResult Render(const std::string& ppdCode, const std::string& extra, const std::string& out) {
        WriteText(Path("doc.ps"), kDocument);
        WriteText(Path("setup.ps"), ppdCode + "\n");
        return Run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=cups -r72 " + extra + " -o " + out +
                   " setup.ps doc.ps 2>/dev/null");
    }
};

TEST_F(Filter, GivesTheStreamOfOmPrintForTheSameRaster) {
    if (!HaveGhostscript()) GTEST_SKIP() << "Ghostscript (gs) is not installed";
    struct Case {
        const char* name;
        const char* colorModel;   // the PPD choice rendered with
        const char* extraCode;    // more PPD code
        const char* gsArgs;       // device parameters past the PPD's
        const char* filterOptions;
        const char* printArgs;    // om-print's options for the same job
    };
    const std::string ordered = PpdCode("OMDither", "Ordered");
    const std::string formFeed = PpdCode("OMPageEnd", "FormFeed");
    const Case cases[] = {
        {"K", "Gray", "", "", "", "--mode mono"},
        {"CMY", "CMY", "", "", "", "--mode cmy"},
        {"CMYK", "CMYK", "", "", "", "--mode cmyk"},
        {"CMYK, ordered dither from the PPD", "CMYK", ordered.c_str(), "", "", "--mode cmyk --dither ordered"},
        {"K, ordered dither as a filter option", "Gray", "", "", "OMDither=Ordered", "--mode mono --dither ordered"},
        {"CMYK pages printed as Gray", "CMYK", "", "", "ColorModel=Gray", "--mode mono"},
        {"CMY, form feed page ends", "CMY", formFeed.c_str(), "", "", "--mode cmy --extended"},
        {"CMYK at 16 bits", "CMYK", "", "-dcupsBitsPerColor=16", "", "--mode cmyk"},
        {"K at 1 bit", "Gray", "", "-dcupsBitsPerColor=1", "", "--mode mono"},
        {"RGB prints in CMYK", "CMYK", "", "-dcupsColorSpace=1", "", "--mode cmyk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string code = PpdCode("ColorModel", c.colorModel) + "\n" + c.extraCode;
        ASSERT_EQ(Render(code, c.gsArgs, "page.ras").exitCode, 0);
        const RunResult filtered = Run(kFilter + " 7 user title 1 '" + c.filterOptions + "' page.ras > filter.prn");
        ASSERT_EQ(filtered.exitCode, 0) << filtered.err;
        EXPECT_NE(filtered.err.find("PAGE: 2 1"), std::string::npos) << filtered.err;
        EXPECT_EQ(filtered.err.find("ERROR:"), std::string::npos) << filtered.err;

        ASSERT_TRUE(RasterToNetpbm(Path("page.ras"), Path("page.pam")));
        const RunResult printed = Run(kPrint + " -q " + c.printArgs + " -o print.prn page.pam");
        ASSERT_EQ(printed.exitCode, 0) << printed.err;
        const std::string fromFilter = ReadText(Path("filter.prn")), fromPrint = ReadText(Path("print.prn"));
        EXPECT_GT(fromFilter.size(), 100u);
        EXPECT_TRUE(fromFilter == fromPrint) << "filter " << fromFilter.size() << " bytes, om-print "
                                             << fromPrint.size() << " bytes";
    }
}

TEST_F(Filter, EveryRasterEncodingAndStandardInputGiveTheSameStream) {
    if (!HaveGhostscript()) GTEST_SKIP() << "Ghostscript (gs) is not installed";
    ASSERT_EQ(Render(PpdCode("ColorModel", "CMYK"), "", "page.ras").exitCode, 0);
    ASSERT_TRUE(Recode(Path("page.ras"), Path("compressed.ras"), CUPS_RASTER_WRITE_COMPRESSED));
    ASSERT_TRUE(Recode(Path("page.ras"), Path("pwg.ras"), CUPS_RASTER_WRITE_PWG));
    ASSERT_EQ(Run(kFilter + " 7 user title 1 '' page.ras > file.prn").exitCode, 0);
    const std::string expected = ReadText(Path("file.prn"));
    EXPECT_GT(expected.size(), 100u);
    for (const char* command : {" < page.ras > out.prn", " compressed.ras > out.prn", " pwg.ras > out.prn"}) {
        SCOPED_TRACE(command);
        const RunResult r = Run(kFilter + " 7 user title 1 ''" + command);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(ReadText(Path("out.prn")) == expected);
    }
}

// Byte offset of a header field in an uncompressed raster file ("3SaR"
// sync word, then the header as the reading machine lays it out).
constexpr std::size_t FieldOffset(std::size_t fieldOffset) { return 4 + fieldOffset; }

TEST_F(Filter, MalformedRasterGivesAnErrorAndAFailedExit) {
    if (!HaveGhostscript()) GTEST_SKIP() << "Ghostscript (gs) is not installed";
    // Uncompressed raster (version 3), so header fields can be patched.
    ASSERT_EQ(Render(PpdCode("ColorModel", "CMYK"), "", "good.ras").exitCode, 0);
    std::string good = ReadText(Path("good.ras"));
    ASSERT_GT(good.size(), 4 + sizeof(cups_page_header2_t));
    ASSERT_EQ(good.substr(0, 4), "3SaR") << "raster version 3 in the machine's byte order";
    const auto patched = [&](std::size_t field, unsigned value) {
        std::string bytes = good;
        std::memcpy(&bytes[FieldOffset(field)], &value, sizeof value);
        return bytes;
    };
    struct Case {
        const char* name;
        std::string input;
        const char* error;   // a part of the ERROR: line
    };
    cups_page_header2_t first;
    std::memcpy(&first, &good[4], sizeof first);
    const std::size_t secondHeader = 4 + sizeof first + std::size_t{first.cupsBytesPerLine} * first.cupsHeight;
    // The same in compressed raster, which libcups reads ahead: where its
    // second header starts is the length of its first page alone.
    ASSERT_TRUE(Recode(Path("good.ras"), Path("c.ras"), CUPS_RASTER_WRITE_COMPRESSED));
    ASSERT_TRUE(Recode(Path("good.ras"), Path("c1.ras"), CUPS_RASTER_WRITE_COMPRESSED, 1));
    const std::string compressed = ReadText(Path("c.ras"));
    const std::size_t compressedSecond = ReadText(Path("c1.ras")).size();
    ASSERT_LT(compressedSecond + 100, compressed.size());
    const Case cases[] = {
        {"cut in the first page's lines", good.substr(0, 4 + sizeof(cups_page_header2_t) + 1000), "ends in line"},
        {"cut in the second page's lines", good.substr(0, good.size() - 200), "page 2: the raster data ends"},
        {"compressed, cut in the second page's lines", compressed.substr(0, compressed.size() - 1),
         "page 2: the raster data ends"},
        {"a whole header of garbage after the last page", good + std::string(sizeof(cups_page_header2_t), 'x'),
         "page 3: cupsColorSpace 2021161080"},
        {"empty input", "", "not CUPS raster"},
        {"not raster at all", "%!PS\nshowpage\n", "not CUPS raster"},
        {"3 bits per colour", patched(offsetof(cups_page_header2_t, cupsBitsPerColor), 3), "cupsBitsPerColor"},
        {"width beyond a module line", patched(offsetof(cups_page_header2_t, cupsWidth), 16245), ""},
        {"colour space Lab", patched(offsetof(cups_page_header2_t, cupsColorSpace), CUPS_CSPACE_CIELab), ""},
        {"bytes per line too short", patched(offsetof(cups_page_header2_t, cupsBytesPerLine), 8), ""},
        {"planar CMYK", patched(offsetof(cups_page_header2_t, cupsColorOrder), CUPS_ORDER_PLANAR), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteText(Path("bad.ras"), c.input);
        const RunResult r = Run(kFilter + " 7 user title 1 '' bad.ras > out.prn");
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.err.find("ERROR: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
    // Bytes after the last whole page that are no whole page header: every
    // page printed, so a warning and success.
    const std::pair<const char*, std::string> trailing[] = {
        {"cut in the second page's header", good.substr(0, secondHeader + 100)},
        {"a PostScript trailer after the last page", good + "\n%%EOF\n"},
        {"a lone sync word after the last page", good + "3SaR"},
        {"compressed, cut in the second page's header", compressed.substr(0, compressedSecond + 100)},
        {"compressed, one byte after the last page", compressed + "x"},
    };
    for (const auto& [name, input] : trailing) {
        SCOPED_TRACE(name);
        WriteText(Path("bad.ras"), input);
        const RunResult r = Run(kFilter + " 7 user title 1 '' bad.ras > out.prn");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("WARNING: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(" not a whole page header; ignored"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("ERROR:"), std::string::npos) << r.err;
    }
    const RunResult option = Run(kFilter + " 7 user title 1 'ColorModel=RGB' good.ras > out.prn");
    EXPECT_EQ(option.exitCode, 1);
    EXPECT_NE(option.err.find("ERROR: ColorModel RGB is not one of Gray, CMY, CMYK"), std::string::npos) << option.err;
    // A printer stream that cannot be written: no page is reported printed.
    // (a device node of the test's own with the full memory device's numbers)
    if (om::test::MakeMemoryDevice(Path("full"), om::test::kFullDevice)) {
        const RunResult full = Run(kFilter + " 7 user title 1 '' good.ras > full");
        EXPECT_EQ(full.exitCode, 1);
        EXPECT_NE(full.err.find("ERROR: page 1: the printer stream could not be written"), std::string::npos)
            << full.err;
        EXPECT_EQ(full.err.find("PAGE:"), std::string::npos) << full.err;
    }
    const RunResult usage = Run(kFilter + " 7 user title 1 > out.prn");
    EXPECT_EQ(usage.exitCode, 1);
    EXPECT_NE(usage.err.find("Usage: "), std::string::npos) << usage.err;
    const RunResult missing = Run(kFilter + " 7 user title 1 '' no-such.ras > out.prn");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("ERROR: cannot open"), std::string::npos) << missing.err;
}

TEST_F(Filter, RasterInMemoryPrintsAsTheFilterDoes) {
    // The entry point a fuzz target calls: the same stream as the program's,
    // and a page-size bound that stops a huge page before any line is read.
    if (!HaveGhostscript()) GTEST_SKIP() << "Ghostscript (gs) is not installed";
    ASSERT_EQ(Render(PpdCode("ColorModel", "CMY"), "", "page.ras").exitCode, 0);
    ASSERT_EQ(Run(kFilter + " 7 user title 1 '' page.ras > filter.prn").exitCode, 0);
    const std::string raster = ReadText(Path("page.ras"));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(raster.data());

    std::string stream, log;
    const host::Sink sink{[](void* out, const std::uint8_t* data, std::size_t length) {
                              static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
                              return true;
                          },
                          &stream};
    const filter::Log logLine = [&log](const std::string& line) { log += line + "\n"; };
    filter::FilterResult r = filter::PrintCupsRasterBytes(bytes, raster.size(), {}, sink, logLine);
    EXPECT_TRUE(r.ok) << log;
    EXPECT_EQ(r.pages, 2);
    EXPECT_TRUE(stream == ReadText(Path("filter.prn")));

    filter::FilterOptions bounded;
    bounded.bound = {216, 143};
    stream.clear();
    log.clear();
    r = filter::PrintCupsRasterBytes(bytes, raster.size(), bounded, sink, logLine);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(log.find("ERROR: page 1: cupsHeight 144 is outside 1..143 lines (the page limit 216 x 143 pixels"),
              std::string::npos)
        << log;
    EXPECT_TRUE(stream.empty());
}

// Stores a number in an enumerated header field as a raster stream does.
template <typename Enum>
void SetRaw(Enum* field, unsigned value) {
    std::memcpy(field, &value, sizeof value);
}

// A header that passes: 100 x 20 CMYK, 8 bits, chunked.
cups_page_header2_t GoodHeader() {
    cups_page_header2_t h;
    std::memset(&h, 0, sizeof h);
    h.cupsWidth = 100;
    h.cupsHeight = 20;
    h.cupsColorSpace = CUPS_CSPACE_CMYK;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsBitsPerColor = 8;
    h.cupsBitsPerPixel = 32;
    h.cupsBytesPerLine = 400;
    h.cupsNumColors = 4;
    h.HWResolution[0] = h.HWResolution[1] = 300;
    return h;
}

TEST(FilterHeader, EveryFieldIsCheckedBeforeUse) {
    struct Case {
        const char* name;
        void (*change)(cups_page_header2_t&);
        const char* why;   // empty: the header passes
    };
    const Case cases[] = {
        {"good", [](cups_page_header2_t&) {}, ""},
        {"banded CMYK", [](cups_page_header2_t& h) { h.cupsColorOrder = CUPS_ORDER_BANDED; h.cupsBitsPerPixel = 8; }, ""},
        {"1-bit K, width not a multiple of 8",
         [](cups_page_header2_t& h) {
             h.cupsColorSpace = CUPS_CSPACE_K; h.cupsNumColors = 1; h.cupsBitsPerColor = 1; h.cupsBitsPerPixel = 1;
             h.cupsWidth = 101; h.cupsBytesPerLine = 13;
         }, ""},
        {"16-bit RGB",
         [](cups_page_header2_t& h) {
             h.cupsColorSpace = CUPS_CSPACE_RGB; h.cupsNumColors = 3; h.cupsBitsPerColor = 16;
             h.cupsBitsPerPixel = 48; h.cupsBytesPerLine = 600;
         }, ""},
        {"widest line", [](cups_page_header2_t& h) { h.cupsWidth = 16244; h.cupsBytesPerLine = 4 * 16244; }, ""},
        {"zero width", [](cups_page_header2_t& h) { h.cupsWidth = 0; h.cupsBytesPerLine = 0; }, "cupsWidth 0"},
        {"one pixel too wide", [](cups_page_header2_t& h) { h.cupsWidth = 16245; h.cupsBytesPerLine = 4 * 16245; },
         "cupsWidth 16245"},
        {"huge width, wrapping bytes per line",
         [](cups_page_header2_t& h) { h.cupsWidth = 0x40000001; h.cupsBytesPerLine = 4; }, "cupsWidth"},
        {"zero height", [](cups_page_header2_t& h) { h.cupsHeight = 0; }, "cupsHeight 0"},
        {"height past the last band", [](cups_page_header2_t& h) { h.cupsHeight = 16000008; }, "cupsHeight"},
        {"4 bits per colour", [](cups_page_header2_t& h) { h.cupsBitsPerColor = 4; h.cupsBitsPerPixel = 16; },
         "cupsBitsPerColor 4"},
        {"1-bit CMYK", [](cups_page_header2_t& h) { h.cupsBitsPerColor = 1; h.cupsBitsPerPixel = 4; },
         "cupsBitsPerColor 1"},
        {"Lab", [](cups_page_header2_t& h) { h.cupsColorSpace = CUPS_CSPACE_CIELab; }, "cupsColorSpace"},
        {"colours not the space's", [](cups_page_header2_t& h) { h.cupsNumColors = 3; }, "cupsNumColors 3"},
        {"unknown order", [](cups_page_header2_t& h) { h.cupsColorOrder = static_cast<cups_order_t>(3); }, "cupsColorOrder 3"},
        // Numbers far outside the enumerations, as a stream can hold them.
        {"colour space 1000", [](cups_page_header2_t& h) { SetRaw(&h.cupsColorSpace, 1000); }, "cupsColorSpace 1000"},
        {"order 0x80000000", [](cups_page_header2_t& h) { SetRaw(&h.cupsColorOrder, 0x80000000u); },
         "cupsColorOrder 2147483648"},
        {"planar CMYK", [](cups_page_header2_t& h) { h.cupsColorOrder = CUPS_ORDER_PLANAR; h.cupsBitsPerPixel = 8; },
         "planar"},
        {"bits per pixel wrong", [](cups_page_header2_t& h) { h.cupsBitsPerPixel = 24; }, "cupsBitsPerPixel 24"},
        {"bytes per line short", [](cups_page_header2_t& h) { h.cupsBytesPerLine = 399; }, "cupsBytesPerLine 399"},
        {"bytes per line long", [](cups_page_header2_t& h) { h.cupsBytesPerLine = 401; }, "cupsBytesPerLine 401"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cups_page_header2_t h = GoodHeader();
        c.change(h);
        host::PageLayout layout;
        std::string why;
        const host::PageHeader fields =
            host::ReadPageHeader(reinterpret_cast<const std::uint8_t*>(&h), sizeof h, std::endian::native == std::endian::big);
        const bool ok = host::CheckPageHeader(fields, {OUTPUT_MAX_LINE_WIDTH, host::kMaxPageLines}, &layout, &why);
        EXPECT_EQ(ok, c.why[0] == '\0') << why;
        if (!ok) {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
        } else {
            EXPECT_EQ(layout.bytesPerLine, h.cupsBytesPerLine);
            EXPECT_EQ(host::RowBytes(layout.format, layout.width) <= layout.bytesPerLine, true);
        }
    }
}

// The filter reads its option string itself (libcups is not loaded at
// start): every string must give the values libcups's own parser gives.
TEST(FilterOptions, ReadAsLibcupsReadsThem) {
    const char* const cases[] = {
        "",
        "   ",
        "ColorModel=CMY OMDither=Ordered OMPageEnd=FormFeed OMPageLimit=100x200",
        // As the scheduler writes them: booleans, empty values, job attributes.
        "noJCLBanner job-uuid=urn:uuid:3a1e-77 job-originating-host-name=localhost date-time-at-creation= "
        "date-time-at-processing= time-at-creation=1765800000 ColorModel=Gray PageSize=A4",
        // Names without regard to case; the last of a name counts.
        "colormodel=CMYK COLORMODEL=Gray omdither=ErrorDiffusion",
        "OMDither=Ordered OMDither=ErrorDiffusion",
        // Booleans: NAME is true, noNAME false; "no" alone is a name.
        "OMDither noOMPageEnd no ColorModel",
        // White space of every kind between options.
        "ColorModel=CMY\tOMDither=Ordered\n OMPageEnd=Flush\r\n",
        // Quoted values, escapes, braces.
        "ColorModel='C M Y' OMDither=\"Err\\\"or\" OMPageLimit=10\\ x20",
        "ColorModel=C'M'Y OMDither=a\"b c\"d OMPageEnd='it''s'",
        "ColorModel='a'b'c d' OMDither=\"a\"{b c}x OMPageEnd={a}'b c'",
        "ColorModel={a b {c d}} OMDither={x\\} y} OMPageEnd=x{a b}",
        "ColorModel='unterminated OMDither=Ordered",
        "OMDither={unterminated OMPageEnd=Flush",
        "OMDither=\\ OMPageEnd=x\\",
        // White space before the '=' but not after it.
        "ColorModel =CMY OMDither= Ordered",
        // An empty name ends the options.
        "ColorModel=CMY =Ordered OMDither=Ordered",
        "OMDither==Ordered ColorModel=",
        // A collection's braces are no syntax of the option string.
        "{ColorModel=CMY OMDither=Ordered} OMPageEnd=FormFeed",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        cups_option_t* options = nullptr;
        const int count = cupsParseOptions(text, 0, &options);
        const auto libcups = [&](const char* name) {
            const char* v = cupsGetOption(name, count, options);
            return std::string(v != nullptr ? v : "");
        };
        const filter::FilterOptions ours = filter::ParseFilterOptions(text);
        EXPECT_EQ(ours.colorModel, libcups("ColorModel"));
        EXPECT_EQ(ours.dither, libcups("OMDither"));
        EXPECT_EQ(ours.pageEnd, libcups("OMPageEnd"));
        EXPECT_EQ(ours.pageLimit, libcups("OMPageLimit"));
        cupsFreeOptions(count, options);
    }
}

// Loading libcups and the libraries it needs takes longer than printing a
// page: the filter program must not need it.
TEST_F(Filter, ProgramDoesNotLoadLibcups) {
    if (!HaveProgram("readelf")) GTEST_SKIP() << "readelf is not installed";
    const RunResult r = Run("readelf -d '" OM_FILTER_FILE "'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("(NEEDED)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("libcups"), std::string::npos) << r.out;
}

TEST_F(Filter, PpdPassesCupstestppdAndOffersTheModesResolutionsAndMedia) {
    if (!HaveProgram("cupstestppd")) GTEST_SKIP() << "cupstestppd is not installed";
    // cupstestppd looks for the filter under its root's CUPS filter folder.
    std::filesystem::create_directories(Path("root/usr/lib/cups/filter"));
    std::filesystem::create_symlink(kFilter, Path("root/usr/lib/cups/filter/om-rastertoprn"));
    const RunResult r = Run("cupstestppd -W all -R root '" + kPpd + "'");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("PASS"), std::string::npos) << r.out;

    const std::string ppd = ReadText(kPpd);
    for (const char* entry : {"*ColorModel Gray/", "*ColorModel CMY/", "*ColorModel CMYK/", "*Resolution 300dpi/",
                              "*Resolution 600dpi/", "*PageSize A4/", "*PageSize Letter/", "*PageSize Legal/",
                              "*PageSize A3/", "*PageSize A5/", "*PageSize 4x6/", "*PageSize Env10/",
                              "*PageSize EnvDL/", "*PageSize EnvC5/", "*ImageableArea A4/",
                              "*cupsFilter: \"application/vnd.cups-raster 100 om-rastertoprn\""}) {
        EXPECT_NE(ppd.find(entry), std::string::npos) << entry;
    }
}

}  // namespace
}  // namespace om::test
