// The CUPS raster filter's pages, whatever the raster does.
//
// Rasters are written here with libcups's own writer (version 3, compressed
// version 2, PWG) from a pattern with runs, repeated lines and literals:
//   * the filter's reader gives back every line libcups wrote, in every
//     encoding and layout it prints;
//   * each refused header field is named with its value, before any line;
//   * a page above the page limit is refused from its header;
//   * a page whose raster is cut or malformed is ended as the module ends
//     pages, in both page-end variants: the stream parses, the pages before
//     are the bytes of an uncut run, the lines given before the break are
//     those of the uncut page.
#include <cups/raster.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "filter/cups_raster.h"
#include "filter/raster_reader.h"
#include "host/page_header.h"
#include "reader/stream_reader.h"
#include "tests/tools/tool_runner.h"

namespace om::test {
namespace {

const std::string kFilter = OM_FILTER_BIN;

struct Format {
    const char* name;
    cups_cspace_t space;
    unsigned colors;
    unsigned bits;
    cups_order_t order;
};

cups_page_header2_t HeaderOf(const Format& f, unsigned width, unsigned height) {
    cups_page_header2_t h;
    std::memset(&h, 0, sizeof h);
    h.HWResolution[0] = h.HWResolution[1] = 300;
    h.cupsWidth = width;
    h.cupsHeight = height;
    h.cupsColorSpace = f.space;
    h.cupsColorOrder = f.order;
    h.cupsBitsPerColor = f.bits;
    h.cupsNumColors = f.colors;
    const bool chunked = f.order == CUPS_ORDER_CHUNKED || f.colors == 1;
    h.cupsBitsPerPixel = chunked ? f.bits * f.colors : f.bits;
    const unsigned planeBytes = (width * h.cupsBitsPerPixel + 7) / 8;
    h.cupsBytesPerLine = chunked ? planeBytes : planeBytes * f.colors;
    return h;
}

// Line y of a page: white margins, flat runs, a ramp, and every fourth
// pair of lines the same, so libcups's writer uses repeats, runs and
// literals.
std::vector<std::uint8_t> LineOf(const cups_page_header2_t& h, unsigned y) {
    std::vector<std::uint8_t> line(h.cupsBytesPerLine);
    const unsigned row = y % 4 == 1 ? y - 1 : y;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const std::size_t third = line.size() / 3;
        if (i < third / 2) line[i] = 0;
        else if (i < third) line[i] = static_cast<std::uint8_t>(0x40 + row % 7);
        else line[i] = static_cast<std::uint8_t>((i * 37 + row * 11) >> (i % 3));
    }
    return line;
}

ssize_t Append(void* out, unsigned char* data, size_t length) {
    static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
    return static_cast<ssize_t>(length);
}

// The pages written by libcups in mode (CUPS_RASTER_WRITE: version 3,
// _COMPRESSED: version 2, _PWG), each with the lines of LineOf; the last
// page's lines from blankFrom on are zeros.
std::string WriteRaster(cups_mode_t mode, const std::vector<cups_page_header2_t>& pages,
                        unsigned blankFrom = 0xFFFFFFFFu) {
    std::string bytes;
    cups_raster_t* raster = cupsRasterOpenIO(Append, &bytes, mode);
    EXPECT_NE(raster, nullptr);
    for (const cups_page_header2_t& page : pages) {
        cups_page_header2_t h = page;
        if (mode == CUPS_RASTER_WRITE_PWG) std::strncpy(h.MediaType, "stationery", sizeof h.MediaType - 1);
        EXPECT_NE(cupsRasterWriteHeader2(raster, &h), 0u);
        const bool last = &page == &pages.back();
        for (unsigned y = 0; y < h.cupsHeight; ++y) {
            std::vector<std::uint8_t> line = LineOf(h, y);
            if (last && y >= blankFrom) std::fill(line.begin(), line.end(), std::uint8_t{0});
            EXPECT_EQ(cupsRasterWritePixels(raster, line.data(), h.cupsBytesPerLine), h.cupsBytesPerLine);
        }
    }
    cupsRasterClose(raster);
    return bytes;
}

// Version 1 from version 3 of the same pages (machine byte order): the
// sync word, and headers of 420 bytes.
std::string VersionOne(const std::string& v3, const std::vector<cups_page_header2_t>& pages) {
    std::string out = std::endian::native == std::endian::little ? "tSaR" : "RaSt";
    std::size_t at = 4;
    for (const cups_page_header2_t& h : pages) {
        out += v3.substr(at, sizeof(cups_page_header_t));
        at += sizeof h;
        const std::size_t data = std::size_t{h.cupsBytesPerLine} * h.cupsHeight;
        out += v3.substr(at, data);
        at += data;
    }
    return out;
}

// Version 3 raster of the header as given (fields libcups's writer might
// not keep) and lines of zeros.
std::string RawRaster(const cups_page_header2_t& h, std::size_t lineBytes) {
    std::string out = std::endian::native == std::endian::little ? "3SaR" : "RaS3";
    out.append(reinterpret_cast<const char*>(&h), sizeof h);
    out.append(lineBytes, '\0');
    return out;
}

struct Printed {
    filter::FilterResult result;
    std::string stream;
    std::string log;
};

Printed Print(const std::string& raster, const filter::FilterOptions& options = {}) {
    Printed p;
    const host::Sink sink{[](void* out, const std::uint8_t* data, std::size_t length) {
                              static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
                              return true;
                          },
                          &p.stream};
    p.result = filter::PrintCupsRasterBytes(reinterpret_cast<const std::uint8_t*>(raster.data()), raster.size(),
                                            options, sink, [&p](const std::string& line) { p.log += line + "\n"; });
    return p;
}

reader::PageLayout LayOut(const std::string& stream, bool continuous) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.data());
    const reader::ParsedStream parsed = reader::ParseStream(bytes, stream.size());
    EXPECT_TRUE(parsed.ok) << parsed.error.message << " at " << parsed.error.offset;
    reader::PageLayout layout = reader::LayOutPages(parsed, continuous);
    EXPECT_TRUE(layout.ok) << layout.error.message << " at " << layout.error.offset;
    return layout;
}

const Format kFormats[] = {
    {"K 1-bit", CUPS_CSPACE_K, 1, 1, CUPS_ORDER_CHUNKED},
    {"W 8-bit", CUPS_CSPACE_W, 1, 8, CUPS_ORDER_CHUNKED},
    {"SW 16-bit", CUPS_CSPACE_SW, 1, 16, CUPS_ORDER_CHUNKED},
    {"CMY 8-bit banded", CUPS_CSPACE_CMY, 3, 8, CUPS_ORDER_BANDED},
    {"RGB 16-bit", CUPS_CSPACE_RGB, 3, 16, CUPS_ORDER_CHUNKED},
    {"RGBA 8-bit", CUPS_CSPACE_RGBA, 4, 8, CUPS_ORDER_CHUNKED},
    {"CMYK 16-bit banded", CUPS_CSPACE_CMYK, 4, 16, CUPS_ORDER_BANDED},
    {"CMYK 8-bit", CUPS_CSPACE_CMYK, 4, 8, CUPS_ORDER_CHUNKED},
};

TEST(FilterRaster, TheReaderGivesBackEveryLineLibcupsWrote) {
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        const std::vector<cups_page_header2_t> pages = {HeaderOf(f, 61, 13), HeaderOf(f, 300, 9)};
        const std::string v3 = WriteRaster(CUPS_RASTER_WRITE, pages);
        const std::pair<const char*, std::string> encodings[] = {
            {"version 1", VersionOne(v3, pages)},
            {"version 2", WriteRaster(CUPS_RASTER_WRITE_COMPRESSED, pages)},
            {"version 3", v3},
            {"PWG", WriteRaster(CUPS_RASTER_WRITE_PWG, pages)},
        };
        for (const auto& [name, bytes] : encodings) {
            SCOPED_TRACE(name);
            filter::MemorySource memory{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0};
            filter::RasterReader reader({filter::ReadMemory, &memory});
            for (const cups_page_header2_t& want : pages) {
                host::PageHeader header;
                ASSERT_EQ(reader.NextPage(&header), filter::RasterReader::Next::kPage);
                host::PageLayout layout;
                std::string why;
                ASSERT_TRUE(host::CheckPageHeader(header, {}, &layout, &why)) << why;
                EXPECT_EQ(header.width, want.cupsWidth);
                EXPECT_EQ(header.bytesPerLine, want.cupsBytesPerLine);
                reader.BeginPage(layout);
                for (unsigned y = 0; y < want.cupsHeight; ++y) {
                    const std::uint8_t* line = reader.ReadLine();
                    ASSERT_NE(line, nullptr) << reader.error();
                    const std::vector<std::uint8_t> expected = LineOf(want, y);
                    ASSERT_EQ(std::memcmp(line, expected.data(), expected.size()), 0) << "line " << y;
                }
            }
            host::PageHeader header;
            EXPECT_EQ(reader.NextPage(&header), filter::RasterReader::Next::kEnd);
            EXPECT_EQ(reader.offset(), bytes.size());
        }
    }
}

TEST(FilterRaster, BlankToTheLineEndIsPaperWhite) {
    // Compressed code 128: the rest of the line is blank paper, all bits set
    // where the space holds light, all clear where it holds ink.
    for (const Format& f : {kFormats[1], kFormats[7]}) {
        SCOPED_TRACE(f.name);
        const cups_page_header2_t h = HeaderOf(f, 6, 1);
        std::string bytes = std::endian::native == std::endian::little ? "2SaR" : "RaS2";
        bytes.append(reinterpret_cast<const char*>(&h), sizeof h);
        const std::size_t unit = f.colors;
        bytes += '\0';                               // the line once
        bytes += static_cast<char>(257 - 2);         // two pixels as they are
        bytes.append(2 * unit, '\x11');
        bytes += static_cast<char>(128);             // blank to the end
        filter::MemorySource memory{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0};
        filter::RasterReader reader({filter::ReadMemory, &memory});
        host::PageHeader header;
        ASSERT_EQ(reader.NextPage(&header), filter::RasterReader::Next::kPage);
        host::PageLayout layout;
        std::string why;
        ASSERT_TRUE(host::CheckPageHeader(header, {}, &layout, &why)) << why;
        reader.BeginPage(layout);
        const std::uint8_t* line = reader.ReadLine();
        ASSERT_NE(line, nullptr) << reader.error();
        std::vector<std::uint8_t> want(2 * unit, 0x11);
        want.resize(h.cupsBytesPerLine, f.space == CUPS_CSPACE_W ? 0xFF : 0x00);
        EXPECT_EQ(std::vector<std::uint8_t>(line, line + h.cupsBytesPerLine), want);
    }
}

TEST(FilterRaster, EachRefusedHeaderFieldIsNamedWithItsValue) {
    // Among them every header libcups's reader refuses on its own, which
    // the filter used to report as input that is not raster at all.
    const Format cmyk = kFormats[7];
    struct Case {
        const char* name;
        void (*change)(cups_page_header2_t&);
        const char* error;
    };
    const Case cases[] = {
        {"bytes per line not matching", [](cups_page_header2_t& h) { h.cupsBytesPerLine = 8; },
         "cupsBytesPerLine 8 does not fit cupsWidth 100 at 32 bits a pixel (400)"},
        {"0 bits per pixel", [](cups_page_header2_t& h) { h.cupsBitsPerPixel = 0; },
         "cupsBitsPerPixel 0 does not fit 8-bit CMYK chunked (32)"},
        {"17 bits per colour", [](cups_page_header2_t& h) { h.cupsBitsPerColor = 17; },
         "cupsBitsPerColor 17 is not printed for cupsColorSpace CMYK (8 or 16)"},
        {"height 0", [](cups_page_header2_t& h) { h.cupsHeight = 0; }, "cupsHeight 0 is outside 1..10200 lines"},
        {"width 0", [](cups_page_header2_t& h) { h.cupsWidth = 0; }, "cupsWidth 0 is outside 1..7200 pixels"},
        {"bytes per line 4 GB", [](cups_page_header2_t& h) { h.cupsBytesPerLine = 0xFFFFFFFFu; },
         "cupsBytesPerLine 4294967295 does not fit"},
        {"colour space Lab", [](cups_page_header2_t& h) { h.cupsColorSpace = CUPS_CSPACE_CIELab; },
         "cupsColorSpace 16 is not printed"},
        {"colours not the space's", [](cups_page_header2_t& h) { h.cupsNumColors = 3; },
         "cupsNumColors 3 does not fit cupsColorSpace CMYK (4)"},
        {"unknown order", [](cups_page_header2_t& h) { const unsigned seven = 7; std::memcpy(&h.cupsColorOrder, &seven, 4); },
         "cupsColorOrder 7 is unknown"},
        {"planar CMYK", [](cups_page_header2_t& h) { h.cupsColorOrder = CUPS_ORDER_PLANAR; },
         "cupsColorOrder 2 (planar) is not printed for cupsColorSpace CMYK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cups_page_header2_t h = HeaderOf(cmyk, 100, 20);
        c.change(h);
        const Printed p = Print(RawRaster(h, 0));   // no line: the header alone is judged
        EXPECT_FALSE(p.result.ok);
        EXPECT_NE(p.log.find(std::string("ERROR: page 1: ") + c.error), std::string::npos) << p.log;
        EXPECT_TRUE(p.stream.empty());
    }
}

TEST(FilterRaster, PagesAboveThePageLimitAreRefusedFromTheHeader) {
    // A white page of 16244 x 16,000,007 pixels, the most the module takes:
    // hours of printing. Its header, a few lines, and no more.
    const cups_page_header2_t huge = HeaderOf(kFormats[1], 16244, 16000007);
    std::string v1 = std::endian::native == std::endian::little ? "tSaR" : "RaSt";
    v1.append(reinterpret_cast<const char*>(&huge), sizeof(cups_page_header_t));
    v1.append(3 * huge.cupsBytesPerLine, '\xFF');
    std::string compressed, pwg;
    for (auto [mode, out] : {std::pair{CUPS_RASTER_WRITE_COMPRESSED, &compressed}, std::pair{CUPS_RASTER_WRITE_PWG, &pwg}}) {
        cups_raster_t* raster = cupsRasterOpenIO(Append, out, mode);
        cups_page_header2_t h = huge;
        std::strncpy(h.MediaType, "stationery", sizeof h.MediaType - 1);
        ASSERT_NE(cupsRasterWriteHeader2(raster, &h), 0u);
        std::vector<std::uint8_t> white(h.cupsBytesPerLine, 0xFF);
        for (int y = 0; y < 3; ++y) cupsRasterWritePixels(raster, white.data(), h.cupsBytesPerLine);
        cupsRasterClose(raster);
    }
    for (const auto& [name, raster] : {std::pair{"version 1", v1}, std::pair{"version 2", compressed},
                                       std::pair{"PWG", pwg}}) {
        SCOPED_TRACE(name);
        const Printed p = Print(raster);
        EXPECT_FALSE(p.result.ok);
        EXPECT_NE(p.log.find("ERROR: page 1: cupsWidth 16244 is outside 1..7200 pixels (the page limit 7200 x "
                             "10200 pixels; OMPageLimit=WIDTHxHEIGHT raises it)"),
                  std::string::npos)
            << p.log;
        EXPECT_TRUE(p.stream.empty());
    }

    // The limit is a bound a user can move: a long narrow page.
    const cups_page_header2_t longPage = HeaderOf(kFormats[0], 16, 10201);
    const std::string raster = WriteRaster(CUPS_RASTER_WRITE_COMPRESSED, {longPage});
    Printed p = Print(raster);
    EXPECT_FALSE(p.result.ok);
    EXPECT_NE(p.log.find("ERROR: page 1: cupsHeight 10201 is outside 1..10200 lines (the page limit"), std::string::npos)
        << p.log;
    p = Print(raster, filter::ParseFilterOptions("OMPageLimit=16x20000"));
    EXPECT_TRUE(p.result.ok) << p.log;
    EXPECT_EQ(LayOut(p.stream, false).pages.size(), 1u);
    for (const char* bad : {"OMPageLimit=big", "OMPageLimit=0x100", "OMPageLimit=100x", "OMPageLimit=99999999999x1"}) {
        SCOPED_TRACE(bad);
        p = Print(raster, filter::ParseFilterOptions(bad));
        EXPECT_FALSE(p.result.ok);
        EXPECT_NE(p.log.find("is not WIDTHxHEIGHT in pixels"), std::string::npos) << p.log;
        EXPECT_TRUE(p.stream.empty());
    }
}

class FilterProgram : public ToolTest {};

TEST_F(FilterProgram, RefusesAHugeDeclaredPageWithinAFewMegabytes) {
    const cups_page_header2_t huge = HeaderOf(kFormats[7], 16244, 16000007);
    std::string raster;
    cups_raster_t* writer = cupsRasterOpenIO(Append, &raster, CUPS_RASTER_WRITE_COMPRESSED);
    cups_page_header2_t h = huge;
    ASSERT_NE(cupsRasterWriteHeader2(writer, &h), 0u);
    std::vector<std::uint8_t> white(h.cupsBytesPerLine, 0);
    for (int y = 0; y < 1000; ++y) cupsRasterWritePixels(writer, white.data(), h.cupsBytesPerLine);
    cupsRasterClose(writer);
    WriteText(Path("huge.ras"), raster);
    // Under the sanitizers the address space is the sanitizers' own.
#if !defined(__SANITIZE_ADDRESS__)
    const std::string limit = "ulimit -v 65536; ";
#else
    const std::string limit;
#endif
    const RunResult r = RunMeasured(limit + kFilter + " 1 user title 1 '' huge.ras > out.prn");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("ERROR: page 1: cupsWidth 16244 is outside 1..7200 pixels"), std::string::npos) << r.err;
    EXPECT_EQ(ReadText(Path("out.prn")), "");
}

// ---- Pages that break ------------------------------------------------------

// Three pages of CMYK 8-bit, 64 x 40 pixels: five bands each.
std::vector<cups_page_header2_t> ThreePages(bool formFeed) {
    cups_page_header2_t h = HeaderOf(kFormats[7], 64, 40);
    h.cupsInteger[1] = formFeed ? 1 : 0;
    return {h, h, h};
}

// "ended after N of its" in the log: the lines given of the page ended early.
int LinesGiven(const std::string& log) {
    const std::size_t at = log.find("ended after ");
    return at == std::string::npos ? -1 : std::atoi(log.c_str() + at + 12);
}

TEST(FilterPageEnd, ACutOrMalformedPageIsEndedAsTheModuleEndsPages) {
    for (const bool formFeed : {false, true}) {
        SCOPED_TRACE(formFeed ? "form feed page ends" : "flushed page ends");
        const std::vector<cups_page_header2_t> pages = ThreePages(formFeed);
        const std::size_t bpl = pages[0].cupsBytesPerLine;
        const std::string v3 = WriteRaster(CUPS_RASTER_WRITE, pages);
        const std::string v2 = WriteRaster(CUPS_RASTER_WRITE_COMPRESSED, pages);
        const std::size_t v2PageOne = WriteRaster(CUPS_RASTER_WRITE_COMPRESSED, {pages[0]}).size();
        const Printed one = Print(WriteRaster(CUPS_RASTER_WRITE, {pages[0]}));
        ASSERT_TRUE(one.result.ok) << one.log;

        // Page 2's header and lines in version 3.
        const std::size_t second = 4 + sizeof(cups_page_header2_t) + 40 * bpl;
        const std::size_t secondLines = second + sizeof(cups_page_header2_t);
        // Compressed page 2 made by hand: 17 good lines (one literal of 64
        // pixels each), then a literal of 128 pixels in a line of 64.
        std::string runPastTheEnd = v2.substr(0, v2PageOne);
        runPastTheEnd.append(reinterpret_cast<const char*>(&pages[1]), sizeof pages[1]);
        for (int y = 0; y < 17; ++y) {
            runPastTheEnd += '\0';
            runPastTheEnd += static_cast<char>(257 - 64);
            const std::vector<std::uint8_t> line = LineOf(pages[1], static_cast<unsigned>(y));
            runPastTheEnd.append(reinterpret_cast<const char*>(line.data()), line.size());
        }
        runPastTheEnd += '\0';
        runPastTheEnd += static_cast<char>(257 - 128);
        runPastTheEnd.append(128 * 4, '\x7F');

        struct Case {
            const char* name;
            std::string raster;
            int lines;            // lines of page 2 given before the break
            const char* error;
        };
        const Case cases[] = {
            {"cut in the middle of a line", v3.substr(0, secondLines + 21 * bpl + bpl / 2), 21,
             "page 2: the raster data ends in line 21 of 40 (truncated input)"},
            {"a short page", v3.substr(0, secondLines + 8 * bpl), 8, "page 2: the raster data ends in line 8 of 40"},
            {"a page without lines", v3.substr(0, secondLines), 0, "page 2: the raster data ends in line 0 of 40"},
            {"compressed, cut in the lines", v2.substr(0, v2PageOne + sizeof(cups_page_header2_t) + 700), -1,
             "page 2: the raster data ends in line"},
            {"compressed, a run past the line's end", runPastTheEnd, 17,
             "page 2: line 17: a run of 128 pixels at byte 0 passes the end of the line (256 bytes): malformed "
             "compressed raster"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const Printed p = Print(c.raster);
            EXPECT_FALSE(p.result.ok);
            EXPECT_EQ(p.result.pages, 1);
            EXPECT_NE(p.log.find(std::string("ERROR: ") + c.error), std::string::npos) << p.log;
            EXPECT_NE(p.log.find("PAGE: 2 1"), std::string::npos) << p.log;
            const int given = LinesGiven(p.log);
            if (c.lines >= 0) {
                EXPECT_EQ(given, c.lines) << p.log;
            }
            ASSERT_GE(given, 0) << p.log;
            // Page 1 as an uncut run sent it, then page 2 ended as if the
            // rest of it were blank paper.
            EXPECT_EQ(p.stream.compare(0, one.stream.size(), one.stream), 0);
            const Printed blankRest =
                Print(WriteRaster(CUPS_RASTER_WRITE, {pages[0], pages[1]}, static_cast<unsigned>(given)));
            ASSERT_TRUE(blankRest.result.ok) << blankRest.log;
            EXPECT_TRUE(p.stream == blankRest.stream);
            if (!formFeed) {
                EXPECT_EQ(LayOut(p.stream, false).pages.size(), 2u);
            }
        }
    }
}

// Halftoning on a thread of its own prints every page as the filter prints
// it on one: whole jobs of every layout, both halftones and page ends,
// pages of one pixel and of odd widths and heights, and pages that break.
TEST(FilterPipelining, GivesTheStreamAndLogOfOneThread) {
    std::vector<std::pair<std::string, std::string>> rasters;   // name, raster
    for (const Format& f : kFormats) {
        for (const bool formFeed : {false, true}) {
            std::vector<cups_page_header2_t> pages = {HeaderOf(f, 1, 3), HeaderOf(f, 77, 91), HeaderOf(f, 64, 40)};
            for (cups_page_header2_t& h : pages) h.cupsInteger[1] = formFeed ? 1 : 0;
            rasters.emplace_back(std::string(f.name) + (formFeed ? ", form feeds" : ""),
                                 WriteRaster(CUPS_RASTER_WRITE_COMPRESSED, pages));
        }
    }
    const std::vector<cups_page_header2_t> three = ThreePages(false);
    const std::string v3 = WriteRaster(CUPS_RASTER_WRITE, three);
    const std::size_t secondLines = 4 + 2 * sizeof(cups_page_header2_t) + 40 * std::size_t{three[0].cupsBytesPerLine};
    rasters.emplace_back("cut in page 2", v3.substr(0, secondLines + 21 * three[0].cupsBytesPerLine + 5));
    for (const auto& [name, raster] : rasters) {
        for (const char* dither : {"ErrorDiffusion", "Ordered"}) {
            SCOPED_TRACE(name + ", " + dither);
            filter::FilterOptions options;
            options.dither = dither;
            const Printed one = Print(raster, options);
            options.pipelining = filter::FilterOptions::Pipelining::kOn;
            const Printed pipelined = Print(raster, options);
            EXPECT_EQ(pipelined.result.ok, one.result.ok);
            EXPECT_EQ(pipelined.result.pages, one.result.pages);
            EXPECT_EQ(pipelined.log, one.log);
            EXPECT_TRUE(pipelined.stream == one.stream) << "the streams differ";
        }
    }
}

}  // namespace
}  // namespace om::test
