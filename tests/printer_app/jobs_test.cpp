// Jobs as their attributes ask, for every document format the printer
// takes; jobs that queue (twenty at once, a waiting one cancelled); a
// cancelled page that still ends; two jobs of one name on a directory
// device; banded and CMY rasters.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/printer_app/app_fixture.h"
#include "tests/printer_app/job_fixture.h"
#include "tests/printer_app/raster_pages.h"

namespace om::test {
namespace {

// A page of raster pixels with a one-pixel black frame at its edges, so
// that the stream's widest line and its height show the page's size.
TestPage FramedPage(int width, int height, int page) {
    TestPage p = MakePage(width, height, PageColors::kRgb, page);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (x == 0 || y == 0 || x == width - 1 || y == height - 1) {
                for (int c = 0; c < 3; ++c) p.pixels[(static_cast<std::size_t>(y) * width + x) * 3 + c] = 0;
            }
        }
    }
    return p;
}

// Three pages of w x h points, each with a frame at its edges and its
// number in bars.
std::string FramedPs(int w, int h) {
    const std::string W = std::to_string(w), H = std::to_string(h);
    return "%!PS\n<< /PageSize [" + W + " " + H + "] >> setpagedevice\n1 1 3 {\n /n exch def\n"
           " 0 0 0 1 setcmykcolor\n"
           " 0 0 " + W + " 4 rectfill 0 " + std::to_string(h - 4) + " " + W + " 4 rectfill 0 0 4 " + H +
           " rectfill " + std::to_string(w - 4) + " 0 4 " + H + " rectfill\n"
           " 1 1 n { 30 mul 40 exch 20 60 rectfill } for\n"
           " 0.8 0.2 0 0 setcmykcolor 100 100 80 80 rectfill\n showpage\n} for\n";
}

struct AttributeCase {
    const char* name;
    const char* file;
    const char* format;
    const char* attributes;   // ipptool ATTR lines of the job group
    int pages;                // pages of the stream
    const char* planes;       // the planes every page selects
    int width;                // the page's width in pixels (0: not checked)
    int height;               // its height in raster lines (0: not checked)
    bool continuous;          // pages end with form feeds (media-source main-roll)
};

constexpr const char* kRoll = " ATTR collection media-col {\n  MEMBER keyword media-source main-roll\n }\n";
constexpr const char* kIndexCard = " ATTR keyword media na_index-4x6_4x6in\n";

// The raster documents are three 600 x 400 pages at 300 dpi; the PDF and
// PostScript documents three pages of the medium's size, rendered on the
// medium asked (default A4: 2479 x 3508 pixels at the default 300 dpi;
// 4 x 6 inch: 1200 x 1800; letter at print-quality high, 600 dpi, 5100 x
// 6600); the images one page.
const AttributeCase kAttributeCases[] = {
    {"pwg", "framed.pwg", "image/pwg-raster", "", 3, "CMYK", 600, 400, false},
    {"pwg-copies", "framed.pwg", "image/pwg-raster", " ATTR integer copies 2\n", 6, "CMYK", 600, 400, false},
    {"pwg-range", "framed.pwg", "image/pwg-raster", " ATTR rangeOfInteger page-ranges 2-3\n", 2, "CMYK", 600, 400,
     false},
    {"pwg-mono", "framed.pwg", "image/pwg-raster", " ATTR keyword print-color-mode monochrome\n", 3, "K", 600, 400,
     false},
    {"pwg-roll", "framed.pwg", "image/pwg-raster", kRoll, 3, "CMYK", 600, 400, true},
    {"urf-copies-range", "framed.urf", "image/urf",
     " ATTR integer copies 2\n ATTR rangeOfInteger page-ranges 3-3\n", 2, "CMYK", 600, 400, false},
    {"pdf-defaults", "a4.pdf", "application/pdf", "", 3, "CMYK", 2479, 3508, false},
    {"pdf-600", "card.pdf", "application/pdf", " ATTR resolution printer-resolution 600dpi\n ATTR keyword media na_index-4x6_4x6in\n", 3,
     "CMYK", 2400, 3600, false},
    {"pdf-copies", "card.pdf", "application/pdf", " ATTR integer copies 2\n ATTR keyword media na_index-4x6_4x6in\n", 6,
     "CMYK", 1200, 1800, false},
    {"pdf-range", "card.pdf", "application/pdf",
     " ATTR rangeOfInteger page-ranges 2-2\n ATTR keyword media na_index-4x6_4x6in\n", 1, "CMYK", 1200, 1800, false},
    {"pdf-letter-high", "letter.pdf", "application/pdf",
     " ATTR keyword media na_letter_8.5x11in\n ATTR enum print-quality 5\n", 3, "CMYK", 5100, 6600, false},
    {"pdf-mono-draft", "card.pdf", "application/pdf",
     " ATTR keyword print-color-mode monochrome\n ATTR enum print-quality 3\n ATTR keyword media na_index-4x6_4x6in\n",
     3, "K", 1200, 1800, false},
    {"pdf-roll", "card.pdf", "application/pdf",
     " ATTR collection media-col {\n  MEMBER keyword media-source main-roll\n"
     "  MEMBER collection media-size {\n   MEMBER integer x-dimension 10160\n   MEMBER integer y-dimension 15240\n  }\n }\n",
     3, "CMYK", 1200, 1800, true},
    {"ps-copies-range", "card.ps", "application/postscript",
     " ATTR integer copies 2\n ATTR rangeOfInteger page-ranges 3-3\n ATTR keyword media na_index-4x6_4x6in\n", 2,
     "CMYK", 1200, 1800, false},
    {"jpeg-copies", "card.jpg", "image/jpeg", " ATTR integer copies 2\n ATTR keyword media na_index-4x6_4x6in\n", 2,
     "CMYK", 0, 0, false},
    {"png-mono-copies", "card.png", "image/png",
     " ATTR integer copies 3\n ATTR keyword print-color-mode monochrome\n ATTR keyword media na_index-4x6_4x6in\n", 3,
     "K", 0, 0, false},
};

TEST_F(PrinterJobs, JobAttributesAreHonouredForEveryFormat) {
    if (!HaveProgram("ipptool") || !HaveProgram("gs")) GTEST_SKIP() << "ipptool or Ghostscript missing";
    ASSERT_TRUE(StartServer());
    AddPrinter("cmyk", "om_cmyk");
    const std::vector<TestPage> pages = {FramedPage(600, 400, 0), FramedPage(600, 400, 1), FramedPage(600, 400, 2)};
    ASSERT_TRUE(WritePwgRaster(Path("framed.pwg"), pages, 300));
    ASSERT_TRUE(WritePwgRaster(Path("framed.urf"), pages, 300, CUPS_RASTER_WRITE_APPLE));
    for (const auto& [name, w, h] : {std::tuple<std::string, int, int>{"a4", 595, 842}, {"card", 288, 432},
                                     {"letter", 612, 792}}) {
        WriteFile(Path(name + ".ps"), FramedPs(w, h));
        ASSERT_EQ(Run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -o " + name + ".pdf " + name + ".ps").exitCode, 0);
    }
    ASSERT_EQ(Run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=jpeg -r20 -dLastPage=1 -o card.jpg card.ps").exitCode, 0);
    ASSERT_EQ(Run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r20 -dLastPage=1 -o card.png card.ps").exitCode, 0);

    for (const AttributeCase& c : kAttributeCases) {
        ASSERT_GT(IppPrint("cmyk", c.file, c.format, c.name, c.attributes), 0) << c.name;
    }
    ASSERT_TRUE(WaitIdle("cmyk", 600));
    for (int job = 1; job <= static_cast<int>(std::size(kAttributeCases)); ++job) {
        const AttributeCase& c = kAttributeCases[job - 1];
        SCOPED_TRACE(c.name);
        const JobStatus status = Status("cmyk", job);
        ASSERT_EQ(status.state, "completed") << status.message;
        const StreamPages got = ReadPages(Output(c.name));
        ASSERT_TRUE(got.ok) << got.error;
        // Continuous paper (the extended variant): every page ends with a
        // page header of its own and its last band, read here as one more
        // page.
        if (c.continuous) {
            ASSERT_EQ(static_cast<int>(got.pages.size()), c.pages + 1);
            EXPECT_LE(got.blocksAfterLastHeader, 4);
        } else {
            ASSERT_EQ(static_cast<int>(got.pages.size()), c.pages);
        }
        for (int i = 0; i < c.pages; ++i) {
            const reader::PageShape& page = got.pages[static_cast<std::size_t>(i)];
            std::string planes = page.planes;   // in the order the stream first selects them
            std::sort(planes.begin(), planes.end());
            std::string asked = c.planes;
            std::sort(asked.begin(), asked.end());
            EXPECT_EQ(planes, asked);
            // The frame's last column and row: the width in 4-bit pixels
            // (one off for Ghostscript's rounding), the height up to a band.
            if (c.width > 0) {
                EXPECT_GE(page.widestLine, static_cast<std::size_t>((c.width - 1 + 1) / 2));
                EXPECT_LE(page.widestLine, static_cast<std::size_t>((c.width + 1 + 1) / 2));
            }
            if (c.height > 0) {
                const long lines = static_cast<long>(page.bands) * page.bandHeight;
                EXPECT_GE(lines, c.height - 1 - (c.continuous ? page.bandHeight : 0));
                EXPECT_LT(lines, c.height + 1 + page.bandHeight);
            }
        }
    }
}

// What the printer cannot do is refused or said in the job's state.
TEST_F(PrinterJobs, WhatIsNotDoneIsSaid) {
    if (!HaveProgram("ipptool") || !HaveProgram("gs")) GTEST_SKIP() << "ipptool or Ghostscript missing";
    ASSERT_TRUE(StartServer());
    AddPrinter("k", "om_k");
    WriteFile(Path("card.ps"), FramedPs(288, 432));
    ASSERT_EQ(Run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -o card.pdf card.ps").exitCode, 0);

    // Two-sided: PAPPL answers that it ignored the value.
    const Ran sides = Request("k", " OPERATION Print-Job\n ATTR mimeMediaType document-format application/pdf\n"
                                   " GROUP job-attributes-tag\n ATTR keyword sides two-sided-long-edge\n"
                                   " FILE card.pdf\n STATUS successful-ok-ignored-or-substituted-attributes\n");
    EXPECT_EQ(sides.exitCode, 0) << sides.out << sides.err;

    struct Case {
        const char* name;
        const char* attributes;
        const char* message;   // part of the completed job's state message
    };
    const Case cases[] = {
        {"landscape", " ATTR enum orientation-requested 4\n", "orientation-requested is not applied"},
        {"fill", " ATTR keyword print-scaling fill\n", "print-scaling fill is printed as fit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int job = IppPrint("k", "card.pdf", "application/pdf", c.name, c.attributes);
        const JobStatus status = WaitJob("k", job);
        EXPECT_EQ(status.state, "completed");
        EXPECT_NE(status.message.find(c.message), std::string::npos) << status.message;
    }
}

TEST_F(PrinterJobs, TwoJobsOfOneNameKeepBothOutputs) {
    if (!HaveProgram("ipptool")) GTEST_SKIP() << "ipptool (cups-ipp-utils) is not installed";
    ASSERT_TRUE(StartServer());
    AddPrinter("k", "om_k");
    ASSERT_TRUE(WritePwgRaster(Path("one.pwg"), {MakePage(300, 200, PageColors::kGray, 0)}, 300));
    ASSERT_TRUE(WritePwgRaster(Path("two.pwg"), {MakePage(300, 200, PageColors::kGray, 1)}, 300));
    const int first = IppPrint("k", "one.pwg", "image/pwg-raster", "report");
    ASSERT_EQ(WaitJob("k", first).state, "completed");
    const int second = IppPrint("k", "two.pwg", "image/pwg-raster", "report");
    ASSERT_EQ(WaitJob("k", second).state, "completed");
    const std::string a = ReadFile(Path("out/report-" + std::to_string(first) + ".prn"));
    const std::string b = ReadFile(Path("out/report-" + std::to_string(second) + ".prn"));
    EXPECT_FALSE(a.empty());
    EXPECT_FALSE(b.empty());
    EXPECT_NE(a, b);
    // Nothing else is left in the folder (PAPPL's own empty NAME.prn is gone).
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(Path("out"))) ++files;
    EXPECT_EQ(files, 2);
}

// A CMYK page as a CUPS raster with banded lines (CC..MM..YY..KK), or an
// RGB page as CMY ink (255 - light, chunked).
bool WriteCupsRaster(const std::string& path, const TestPage& p, int dpi, bool banded) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    cups_raster_t* ras = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
    cups_page_header2_t h = PageHeaderOf(p, dpi);
    const int n = p.Channels();
    if (banded) {
        h.cupsBitsPerPixel = 8;
        h.cupsColorOrder = CUPS_ORDER_BANDED;
    }
    h.cupsColorSpace = p.colors == PageColors::kCmyk ? CUPS_CSPACE_CMYK : CUPS_CSPACE_CMY;
    bool ok = ras != nullptr && cupsRasterWriteHeader2(ras, &h) != 0;
    std::vector<unsigned char> line(h.cupsBytesPerLine);
    for (int y = 0; ok && y < p.height; ++y) {
        const std::uint8_t* row = &p.pixels[static_cast<std::size_t>(y) * p.width * n];
        for (int x = 0; x < p.width; ++x) {
            for (int c = 0; c < n; ++c) {
                const std::uint8_t v = row[x * n + c];
                if (banded) line[static_cast<std::size_t>(c) * p.width + x] = v;
                else line[static_cast<std::size_t>(x) * n + c] = static_cast<unsigned char>(255 - v);
            }
        }
        ok = cupsRasterWritePixels(ras, line.data(), h.cupsBytesPerLine) == h.cupsBytesPerLine;
    }
    if (ras != nullptr) cupsRasterClose(ras);
    ::close(fd);
    return ok;
}

// Rasters the CUPS raster filter takes are taken here too, and print as the
// same pixels in the usual layout do.
TEST_F(PrinterJobs, BandedAndCmyRastersPrintAsTheirUsualPages) {
    if (!HaveProgram("ipptool")) GTEST_SKIP() << "ipptool (cups-ipp-utils) is not installed";
    ASSERT_TRUE(StartServer());
    AddPrinter("cmyk", "om_cmyk");
    const TestPage cmyk = MakePage(400, 300, PageColors::kCmyk, 0);
    const TestPage rgb = MakePage(400, 300, PageColors::kRgb, 1);
    ASSERT_TRUE(WritePwgRaster(Path("cmyk.pwg"), {cmyk}, 300));
    ASSERT_TRUE(WritePwgRaster(Path("rgb.pwg"), {rgb}, 300));
    ASSERT_TRUE(WriteCupsRaster(Path("banded.ras"), cmyk, 300, true));
    ASSERT_TRUE(WriteCupsRaster(Path("cmy.ras"), rgb, 300, false));
    const struct {
        const char* usual;
        const char* other;
    } cases[] = {{"cmyk.pwg", "banded.ras"}, {"rgb.pwg", "cmy.ras"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.other);
        const int usual = IppPrint("cmyk", c.usual, "image/pwg-raster", std::string("usual-") + c.other);
        const int other = IppPrint("cmyk", c.other, "image/pwg-raster", c.other);
        ASSERT_EQ(WaitJob("cmyk", usual).state, "completed");
        const JobStatus status = WaitJob("cmyk", other);
        EXPECT_EQ(status.state, "completed") << status.message;
        const std::string expected = Output(std::string("usual-") + c.other);
        EXPECT_FALSE(expected.empty());
        EXPECT_TRUE(Output(c.other) == expected);
    }
}

TEST_F(PrinterJobs, TwentyJobsAtOnceAllComplete) {
    if (!HaveProgram("ipptool") || !HaveProgram("gs")) GTEST_SKIP() << "ipptool or Ghostscript missing";
    ASSERT_TRUE(StartServer());
    AddPrinter("cmyk", "om_cmyk");
    const std::vector<TestPage> pages = {MakePage(1200, 900, PageColors::kRgb, 0), MakePage(1200, 900, PageColors::kRgb, 1)};
    ASSERT_TRUE(WritePwgRaster(Path("page.pwg"), pages, 300));
    ASSERT_TRUE(WritePam(Path("page.pam"), pages));
    ASSERT_EQ(Run(kPrint + " --mode cmyk -q -o page.expected page.pam").exitCode, 0);
    WriteFile(Path("card.ps"), FramedPs(288, 432));
    ASSERT_EQ(Run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -o card.pdf card.ps").exitCode, 0);
    // The PDF's stream, from a job of its own first.
    const int reference = IppPrint("cmyk", "card.pdf", "application/pdf", "reference", kIndexCard);
    ASSERT_EQ(WaitJob("cmyk", reference).state, "completed");
    const std::string pdfExpected = Output("reference");
    ASSERT_FALSE(pdfExpected.empty());

    // Twenty clients at once, PWG raster and PDF in turn.
    std::string script;
    for (int i = 0; i < 20; ++i) {
        const bool pdf = i % 2 == 1;
        const std::string name = (pdf ? "pdf" : "pwg") + std::to_string(i);
        WriteFile(Path(name + ".test"),
                  "{\n OPERATION Print-Job\n GROUP operation-attributes-tag\n ATTR charset attributes-charset utf-8\n"
                  " ATTR naturalLanguage attributes-natural-language en\n ATTR uri printer-uri $uri\n"
                  " ATTR name requesting-user-name $user\n ATTR mimeMediaType document-format " +
                      std::string(pdf ? "application/pdf" : "image/pwg-raster") + "\n ATTR name job-name " + name +
                      "\n GROUP job-attributes-tag\n" + (pdf ? kIndexCard : "") + " FILE " +
                      (pdf ? "card.pdf" : "page.pwg") + "\n STATUS successful-ok\n}\n");
        script += "ipptool -t -T 60 " + PrinterUri("cmyk") + " " + name + ".test >" + name + ".result 2>&1 & ";
    }
    script += "wait";
    Run(script, 120);
    for (int i = 0; i < 20; ++i) {
        const std::string name = (i % 2 == 1 ? "pdf" : "pwg") + std::to_string(i);
        EXPECT_NE(ReadFile(Path(name + ".result")).find("[PASS]"), std::string::npos)
            << name << ": " << ReadFile(Path(name + ".result"));
    }
    ASSERT_TRUE(WaitIdle("cmyk", 300));
    for (int i = 0; i < 20; ++i) {
        const bool pdf = i % 2 == 1;
        const std::string name = (pdf ? "pdf" : "pwg") + std::to_string(i);
        EXPECT_TRUE(Output(name) == (pdf ? pdfExpected : ReadFile(Path("page.expected")))) << name;
    }
    for (int job = reference + 1; job <= reference + 20; ++job) EXPECT_EQ(Status("cmyk", job).state, "completed") << job;
}

// A PostScript page that takes five seconds to render.
const char kSlowPs[] = R"(%!PS
<< /PageSize [288 432] >> setpagedevice
usertime 5000 add { dup usertime lt { exit } if } loop pop
0 0 0 1 setcmykcolor 36 36 100 100 rectfill showpage
)";

TEST_F(PrinterJobs, AWaitingJobIsCancelledAtOnce) {
    if (!HaveProgram("ipptool") || !HaveProgram("gs")) GTEST_SKIP() << "ipptool or Ghostscript missing";
    ASSERT_TRUE(StartServer());
    AddPrinter("k", "om_k");
    WriteFile(Path("slow.ps"), kSlowPs);
    ASSERT_TRUE(WritePwgRaster(Path("page.pwg"), {MakePage(300, 200, PageColors::kGray, 0)}, 300));
    const int busy = IppPrint("k", "slow.ps", "application/postscript", "slow");
    ASSERT_GT(busy, 0);
    const int waiting = IppPrint("k", "page.pwg", "image/pwg-raster", "waiting");
    ASSERT_GT(waiting, 0);
    ASSERT_EQ(Status("k", busy).state, "processing");
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(Cancel("k", waiting));
    const JobStatus cancelled = WaitJob("k", waiting, 10);
    const auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_EQ(cancelled.state, "canceled");
    EXPECT_EQ(Status("k", busy).state, "processing") << "the cancel waited for the job before it";
    // Well before the job ahead could end (five seconds of processor time
    // at the least), also on a loaded machine.
    EXPECT_LT(took, std::chrono::seconds(4));
    EXPECT_EQ(WaitJob("k", busy).state, "completed");
    EXPECT_TRUE(Output("waiting").empty());
}

// How often text stands in a log.
std::size_t CountOf(const std::string& log, const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
    return n;
}

// Large pages (A3 at 600 dpi) on continuous paper: a cancel lands in the
// middle of a page.
const char kLargePagesPs[] = R"(%!PS
<< /PageSize [842 1191] >> setpagedevice
1 1 30 { pop 0.2 0.4 0.1 0.1 setcmykcolor 0 0 842 1191 rectfill showpage } for
)";

TEST_F(PrinterJobs, ACancelledPdfEndsItsOpenPage) {
    if (!HaveProgram("ipptool") || !HaveProgram("gs")) GTEST_SKIP() << "ipptool or Ghostscript missing";
    ASSERT_TRUE(StartServer());
    AddPrinter("cmyk", "om_cmyk");
    WriteFile(Path("large.ps"), kLargePagesPs);
    ASSERT_EQ(Run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -o large.pdf large.ps").exitCode, 0);
    // A cancel that lands between two pages under a loaded machine shows
    // nothing of the cut page: then the job is sent again (three tries).
    bool midPage = false;
    for (int attempt = 0; attempt < 3 && !midPage; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
        const std::size_t cutPagesBefore = CountOf(ReadFile(Path("log")), "the rest is left blank");
        const int job = IppPrint("cmyk", "large.pdf", "application/pdf", "large",
                                 std::string(" ATTR keyword media iso_a3_297x420mm\n ATTR resolution printer-resolution "
                                             "600dpi\n") + kRoll);
        ASSERT_GT(job, 0);
        // Once the first page's bands reach the device, the page is under
        // way (a page takes a second or more). Watched by the file's size:
        // the stream grows by tens of MB a page, and reading it whole at
        // every look would take longer than the job on a loaded machine.
        const std::filesystem::path stream = Path("out") + "/large-" + std::to_string(job) + ".prn";
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        std::error_code noFile;
        while ((std::filesystem::file_size(stream, noFile) == 0 || noFile) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(Cancel("cmyk", job)) << "job " << job << ": " << WaitJob("cmyk", job).state;
        EXPECT_EQ(WaitJob("cmyk", job).state, "canceled");

        // The stream is whole, and every page it began has ended: the last
        // page header (the cut page's end) is followed by one band at most.
        const StreamPages got = ReadPages(Output("large"));
        ASSERT_TRUE(got.ok) << got.error;
        EXPECT_GE(got.pageHeaders, 1);
        EXPECT_LT(got.pageHeaders, 31) << "the cancel came too late";
        EXPECT_LE(got.blocksAfterLastHeader, 4);
        EXPECT_EQ(got.skipsAfterLastHeader, 0);
        const std::string log = ReadFile(Path("log"));
        midPage = CountOf(log, "the rest is left blank") > cutPagesBefore;
        // Once the cancel is answered, one page ends at most (the page under
        // way, cut or just whole), and nothing is printed after it: pages
        // that Ghostscript rendered ahead and that wait in the pipe are
        // not printed. Read in the log's order, which does not depend on
        // how fast the machine is.
        const std::size_t request = log.find("Cancel-Job request:   job-id integer " + std::to_string(job) + "\n");
        ASSERT_NE(request, std::string::npos);
        const std::size_t answered = log.find("Cancel-Job successful-ok", request);
        ASSERT_NE(answered, std::string::npos);
        const std::string tag = "[Job " + std::to_string(job) + "] Page ";
        EXPECT_LE(CountOf(log.substr(answered), tag), 1u) << "pages went on printing after the cancel";
        EXPECT_NE(log.find("[Job " + std::to_string(job) + "] Canceled", answered), std::string::npos);
    }
    EXPECT_TRUE(midPage) << "no cancel landed in the middle of a page in three tries";
}

// A cancel while the renderer has sent a page's header and not yet its
// rows (a stand-in for Ghostscript that stops there): the page is not begun,
// so the printer gets no blank sheet, only the page before it.
TEST_F(PrinterJobs, ACancelBeforeAPagesFirstRowBeginsNoPage) {
    if (!HaveProgram("ipptool")) GTEST_SKIP() << "ipptool (cups-ipp-utils) is not installed";
    const TestPage page = MakePage(640, 480, PageColors::kGray, 0);
    ASSERT_TRUE(WritePwgRaster(Path("one.pwg"), {page}, 300));
    ASSERT_TRUE(WritePwgRaster(Path("two.pwg"), {page, page}, 300));
    // The first page whole and the second one's header (PWG raster: the
    // sync word, then a 1796-byte header before each page's rows).
    const std::string one = ReadFile(Path("one.pwg"));
    const std::string two = ReadFile(Path("two.pwg"));
    ASSERT_GT(two.size(), one.size() + 1796);
    WriteFile(Path("cut.pwg"), two.substr(0, one.size() + 1796));
    WriteFile(Path("fake-gs"), "#!/bin/sh\nexec /bin/sh -c 'cat " + Path("cut.pwg") +
                                   "; i=0; while [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done'\n");
    ASSERT_EQ(Run("chmod 755 fake-gs").exitCode, 0);
    WriteFile(Path("doc.pdf"), "%PDF-1.4\n");
    ASSERT_TRUE(StartServer("-o ghostscript=" + Path("fake-gs") + " -o ghostscript-timeout=60"));
    AddPrinter("k", "om_k");

    const int job = IppPrint("k", "doc.pdf", "application/pdf", "cut");
    ASSERT_GT(job, 0);
    const std::string tag = "[Job " + std::to_string(job) + "] ";
    for (int i = 0; i < 600 && ReadFile(Path("log")).find(tag + "Page 1 printed.") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(ReadFile(Path("log")).find(tag + "Page 1 printed."), std::string::npos) << "page 1 was not printed";
    // The second header is in the pipe already: by now it has been read.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(Cancel("k", job));
    EXPECT_EQ(WaitJob("k", job, 20).state, "canceled");

    const std::string log = ReadFile(Path("log"));
    EXPECT_EQ(log.find(tag + "Page 2"), std::string::npos) << "page 2 was begun";
    const StreamPages got = ReadPages(Output("cut"));
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.pages.size(), 1u);
    EXPECT_EQ(got.pageHeaders, 1);
}

// A device that takes no bytes (a node of the kernel's full device, made in
// the test's folder): the job fails, and says so once.
TEST_F(PrinterJobs, AFailingDeviceIsLoggedOncePerJob) {
    if (!HaveProgram("ipptool")) GTEST_SKIP() << "ipptool (cups-ipp-utils) is not installed";
    if (Run("mknod full c 1 7").exitCode != 0) GTEST_SKIP() << "cannot make a device node here";
    ASSERT_TRUE(StartServer());
    const Ran added = App("add -d full -m om_k -v file://" + Path("full"));
    ASSERT_EQ(added.exitCode, 0) << added.out << added.err;
    ASSERT_TRUE(WritePwgRaster(Path("page.pwg"), {MakePage(1200, 1600, PageColors::kGray, 0)}, 300));
    const int job = IppPrint("full", "page.pwg", "image/pwg-raster", "full");
    const JobStatus status = WaitJob("full", job);
    EXPECT_EQ(status.state, "aborted");
    int errors = 0;
    const std::string log = ReadFile(Path("log"));
    const std::string tag = "[Job " + std::to_string(job) + "]";
    for (std::size_t at = log.find("\nE ["); at != std::string::npos; at = log.find("\nE [", at + 1)) {
        if (log.substr(at, log.find('\n', at + 1) - at).find(tag) != std::string::npos) ++errors;
    }
    EXPECT_GE(errors, 1);
    EXPECT_LE(errors, 3) << "the device's failure is logged again and again";
}

}  // namespace
}  // namespace om::test
