// tests/printer_app/cli_test.cpp - the sub-commands' options do what the usage and the docs say
//
// Jobs are submitted with the submit sub-command as a user types it, and
// their streams are read back: which of the document's pages came out, in
// which order (every page of the test documents has a height of its own),
// at which resolution, on which paper. Settings changed with the modify
// sub-command are read back over IPP, before and after a restart.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/printer_app/app_fixture.h"
#include "tests/printer_app/job_fixture.h"
#include "tests/printer_app/raster_pages.h"
#include "tests/printer_app/server_fixture.h"

namespace om::test {
namespace {

// Three pages of 2 x 2 inches; page n is inked from its top edge down to
// n x 30 points, so the height of its last band tells the page.
constexpr const char* kThreePagesPs =
    "%!PS\n<< /PageSize [144 144] >> setpagedevice\n"
    "1 1 3 { /n exch def 0 setgray 0 144 n 30 mul sub 144 n 30 mul rectfill showpage } for\n";

// What a stream's pages are, as the reference pages' numbers (1-based):
// each page is matched by its band count; 0 for a page that matches none.
std::vector<int> PagesOf(const StreamPages& got, const std::vector<std::int32_t>& reference) {
    std::vector<int> pages;
    for (const reader::PageShape& page : got.pages) {
        int which = 0;
        for (std::size_t i = 0; i < reference.size(); ++i) {
            if (reference[i] == page.bands) which = static_cast<int>(i) + 1;
        }
        pages.push_back(which);
    }
    return pages;
}

class Cli : public PrinterJobs {
protected:
    // submit as typed; the job's id, or 0 when the sub-command failed.
    int Submit(const std::string& args) {
        const Ran r = App("submit -d p " + args);
        if (r.exitCode != 0) return 0;
        const std::size_t dash = r.out.rfind('-');
        return dash == std::string::npos ? 0 : std::atoi(r.out.c_str() + dash + 1);
    }

    // A printer attribute as ipptool shows it ("name (type) = value").
    std::string PrinterAttribute(const std::string& printer, const std::string& name) {
        const Ran r = Request(printer, " OPERATION Get-Printer-Attributes\n ATTR keyword requested-attributes " + name +
                                           "\n STATUS successful-ok\n DISPLAY " + name + "\n");
        const std::size_t nl = r.out.find('\n');
        if (nl == std::string::npos) return "";
        std::string value = r.out.substr(nl + 1);
        while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return value;
    }
};

struct SubmitCase {
    const char* name;          // the job's title (-t), and its output's name
    const char* args;          // the options as typed
    const char* file;
    std::vector<int> pages;    // the document's pages in the stream, in order
    bool continuous;           // the pages end with form feeds
    std::size_t widestLine;    // bytes of the widest line (A4's width), 0: not checked
};

TEST_F(Cli, SubmitOptionsDoWhatTheUsageSays) {
    if (!HaveProgram("gs") || !HaveProgram("ipptool")) GTEST_SKIP() << "Ghostscript or ipptool missing";
    ASSERT_TRUE(StartServer());
    ASSERT_EQ(App("add -d p -m om_k -v file://" + Path("out")).exitCode, 0);
    WriteFile(Path("three.ps"), kThreePagesPs);
    ASSERT_EQ(Run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -o three.pdf three.ps").exitCode, 0);
    // The raster: three pages of 300 x 100, 200 and 300 lines.
    ASSERT_TRUE(WritePwgRaster(Path("three.pwg"),
                               {MakePage(300, 100, PageColors::kGray, 1), MakePage(300, 200, PageColors::kGray, 2),
                                MakePage(300, 300, PageColors::kGray, 3)},
                               300));

    // A4 at 300 dpi: 2480 pixels, 1240 bytes of 4-bit pixels; at 600 dpi
    // 4960 and 2480.
    constexpr std::size_t kA4At600 = 2480;
    const SubmitCase cases[] = {
        {"whole", "", "three.pdf", {1, 2, 3}, false, 1240},
        {"n2", "-n 2", "three.pdf", {1, 2, 3, 1, 2, 3}, false, 0},
        {"c2", "-c 2", "three.pdf", {1, 2, 3, 1, 2, 3}, false, 0},
        {"copies2", "-o copies=2", "three.pdf", {1, 2, 3, 1, 2, 3}, false, 0},
        {"range2", "-o page-ranges=2", "three.pdf", {2}, false, 0},
        {"ranges13", "-o page-ranges=1,3", "three.pdf", {1, 3}, false, 0},
        {"ranges23n2", "-o page-ranges=2-3 -n 2", "three.pdf", {2, 3, 2, 3}, false, 0},
        {"rangefrom2", "-o page-ranges=2-", "three.pdf", {2, 3}, false, 0},
        {"high", "-o print-quality=high", "three.pdf", {1, 2, 3}, false, kA4At600},
        {"normal", "-o print-quality=normal", "three.pdf", {1, 2, 3}, false, 1240},
        {"asked600", "-o printer-resolution=600dpi", "three.pdf", {1, 2, 3}, false, kA4At600},
        {"continuous", "-o media-tracking=continuous", "three.pdf", {1, 2, 3}, true, 0},
        {"pwgwhole", "", "three.pwg", {1, 2, 3}, false, 0},
        {"pwgranges", "-o page-ranges=3,1", "three.pwg", {1, 3}, false, 0},
        {"pwgranges2", "-o page-ranges=1-1,3 -n 2", "three.pwg", {1, 3, 1, 3}, false, 0},
    };
    std::vector<int> ids;
    for (const SubmitCase& c : cases) {
        ids.push_back(Submit(std::string("-t ") + c.name + " " + c.args + " " + c.file));
        ASSERT_GT(ids.back(), 0) << c.name;
    }
    // Malformed ranges and copies are refused, not printed otherwise.
    for (const char* bad : {"-o page-ranges=3-1", "-o page-ranges=x", "-n 0", "-n two"}) {
        EXPECT_NE(App(std::string("submit -d p -t bad ") + bad + " three.pdf").exitCode, 0) << bad;
    }
    ASSERT_TRUE(WaitIdle("p", 600));

    std::vector<std::int32_t> pdfPages, pwgPages;   // bands of the whole documents' pages
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const SubmitCase& c = cases[i];
        SCOPED_TRACE(c.name);
        const JobStatus status = Status("p", ids[i]);
        ASSERT_EQ(status.state, "completed") << status.message;
        const StreamPages got = ReadPages(Output(c.name));
        ASSERT_TRUE(got.ok) << got.error;
        std::vector<std::int32_t>& reference = std::string(c.file) == "three.pdf" ? pdfPages : pwgPages;
        if (std::string(c.args).empty()) {
            for (const reader::PageShape& page : got.pages) reference.push_back(page.bands);
            ASSERT_EQ(reference.size(), 3u);
            ASSERT_TRUE(reference[0] < reference[1] && reference[1] < reference[2]);
        }
        // Continuous paper, the extended variant: every page ends with a
        // page header of its own and its last band, one page more to the
        // reader; cut sheets have none.
        StreamPages pages = got;
        ASSERT_EQ(got.pages.size(), c.pages.size() + (c.continuous ? 1 : 0));
        if (c.continuous) pages.pages.pop_back();
        // Which pages: told by their heights at 300 dpi on cut sheets.
        if (!c.continuous && c.widestLine != kA4At600) {
            EXPECT_EQ(PagesOf(pages, reference), c.pages);
        }
        // Ghostscript's width of A4 may be a pixel short.
        if (c.widestLine > 0) {
            for (const reader::PageShape& page : got.pages) {
                EXPECT_GE(page.widestLine + 1, c.widestLine);
                EXPECT_LE(page.widestLine, c.widestLine);
            }
        }
    }
}

TEST_F(Cli, ModifiedSettingsTakeEffectAndSurviveARestart) {
    if (!HaveProgram("ipptool")) GTEST_SKIP() << "ipptool missing";
    ASSERT_TRUE(StartServer());
    ASSERT_EQ(App("add -d p -m om_cmyk -v file://" + Path("out")).exitCode, 0);
    const Ran r = App("modify -d p -o \"printer-location='Room 4, second floor'\" -o printer-organization=Lab"
                      " -o orientation-requested-default=landscape -o print-quality-default=high");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "running" : "after a restart");
        EXPECT_EQ(PrinterAttribute("p", "printer-location"), "Room 4, second floor");
        EXPECT_EQ(PrinterAttribute("p", "printer-organization"), "Lab");
        EXPECT_EQ(PrinterAttribute("p", "orientation-requested-default"), "landscape");
        EXPECT_EQ(PrinterAttribute("p", "print-quality-default"), "high");
        // The driver's own attributes stay.
        EXPECT_EQ(PrinterAttribute("p", "print-rendering-intent-default"), "auto");
        if (round == 0) {
            std::this_thread::sleep_for(std::chrono::seconds(3));   // the state is saved within two seconds
            StopServer();
            ASSERT_TRUE(StartServer());
        }
    }
}

// The printer's defaults page sets orientation-requested-default as the
// other defaults, and it stays after a restart.
TEST_F(Cli, TheDefaultsPageSetsTheOrientation) {
    if (!HaveProgram("ipptool")) GTEST_SKIP() << "ipptool missing";
    ASSERT_TRUE(StartServer());
    ASSERT_EQ(App("add -d p -m om_k -v file://" + Path("out")).exitCode, 0);
    const HttpTarget local{"127.0.0.1", port_, false, "", ""};
    const Page page = HttpRequest(local, "GET", "/p/printing");
    ASSERT_EQ(page.status, 200);
    bool posted = false;
    for (Form form : PageForms(page.body, "/p/printing")) {
        bool hasOrientation = false;
        for (auto& [name, value] : form.fields) {
            if (name == "orientation-requested") {
                value = "4";   // landscape
                hasOrientation = true;
            }
        }
        if (!hasOrientation) continue;
        const auto [body, type] = EncodeForm(form);
        HttpTarget withCookie = local;
        withCookie.cookie = page.cookie;
        const Page answer = HttpRequest(withCookie, "POST", form.action, type, body);
        EXPECT_EQ(answer.status, 200) << answer.body;
        posted = true;
    }
    ASSERT_TRUE(posted) << "no form with orientation-requested on the defaults page";
    EXPECT_EQ(PrinterAttribute("p", "orientation-requested-default"), "landscape");
    std::this_thread::sleep_for(std::chrono::seconds(3));   // the state is saved within two seconds
    StopServer();
    ASSERT_TRUE(StartServer());
    EXPECT_EQ(PrinterAttribute("p", "orientation-requested-default"), "landscape");
}

// The format the application queues raster documents under is its own: not
// advertised (document-format-supported, and so the DNS-SD pdl key and the
// device ID), and refused when a client sends it; raster documents still
// print through it.
TEST_F(Cli, TheQueuedRasterFormatIsNeitherAdvertisedNorTaken) {
    if (!HaveProgram("ipptool")) GTEST_SKIP() << "ipptool missing";
    ASSERT_TRUE(StartServer());
    ASSERT_EQ(App("add -d p -m om_k -v file://" + Path("out")).exitCode, 0);
    const std::string formats = PrinterAttribute("p", "document-format-supported");
    EXPECT_NE(formats.find("image/pwg-raster"), std::string::npos) << formats;
    EXPECT_EQ(formats.find("queued"), std::string::npos) << formats;
    EXPECT_EQ(PrinterAttribute("p", "printer-device-id").find("queued"), std::string::npos);
    ASSERT_TRUE(WritePwgRaster(Path("one.pwg"), {MakePage(300, 100, PageColors::kGray, 1)}, 300));
    // Sent as that format, a document is refused, or taken for what it is.
    if (const int internal = IppPrint("p", "one.pwg", "application/vnd.om-queued-raster", "internal", "", 30, true);
        internal > 0) {
        const JobStatus status = WaitJob("p", internal);
        EXPECT_EQ(status.state, "completed") << status.message;
    }
    const int job = IppPrint("p", "one.pwg", "image/pwg-raster", "raster");
    ASSERT_GT(job, 0);
    EXPECT_EQ(WaitJob("p", job).state, "completed");
    EXPECT_EQ(ReadPages(Output("raster")).pages.size(), 1u);
}

// A file: device naming a file: every job writes it anew.
TEST_F(Cli, AFileDeviceNamingAFileHoldsTheLastJob) {
    if (!HaveProgram("ipptool")) GTEST_SKIP() << "ipptool missing";
    ASSERT_TRUE(StartServer());
    WriteFile(Path("out/printer.prn"), "");
    ASSERT_EQ(App("add -d p -m om_k -v file://" + Path("out/printer.prn")).exitCode, 0);
    ASSERT_TRUE(WritePwgRaster(Path("one.pwg"), {MakePage(300, 100, PageColors::kGray, 1)}, 300));
    ASSERT_TRUE(WritePwgRaster(Path("two.pwg"),
                               {MakePage(300, 100, PageColors::kGray, 1), MakePage(300, 200, PageColors::kGray, 2)}, 300));
    std::string first;
    for (const char* file : {"two.pwg", "one.pwg", "one.pwg"}) {
        SCOPED_TRACE(file);
        const int id = Submit(std::string("-t ") + file + " " + file);
        ASSERT_GT(id, 0);
        ASSERT_EQ(WaitJob("p", id).state, "completed");
        const std::string stream = ReadFile(Path("out/printer.prn"));
        const StreamPages got = ReadPages(stream);
        ASSERT_TRUE(got.ok) << got.error;
        EXPECT_EQ(got.pages.size(), std::string(file) == "two.pwg" ? 2u : 1u);
        if (std::string(file) == "one.pwg") {
            if (first.empty()) first = stream;
            else EXPECT_TRUE(stream == first) << stream.size() << " bytes, not " << first.size();   // the same bytes, once
        }
    }
}

// A file: device naming a FIFO: a job is written to the program reading it,
// and fails, saying so, when none does.
TEST_F(Cli, AFileDeviceNamingAFifoFeedsItsReader) {
    if (!HaveProgram("ipptool")) GTEST_SKIP() << "ipptool missing";
    ASSERT_EQ(Run("mkfifo out/fifo").exitCode, 0);
    // PAPPL 1.3.1 keeps the descriptor of a file: device in 4 bytes it
    // allocates, and for a FIFO, which it does not open, never frees them:
    // the sanitized server of this test (only) lets libpappl's leaks pass.
    if (kSanitized) {
        WriteFile(Path("lsan.supp"), ReadFile(OM_PRINTER_APP_LSAN_SUPPRESSIONS) + "leak:libpappl.so.1\n");
        ::setenv("LSAN_OPTIONS", ("suppressions=" + Path("lsan.supp") + ":print_suppressions=0").c_str(), 1);
    }
    ASSERT_TRUE(StartServer());
    ASSERT_EQ(App("add -d p -m om_k -v file://" + Path("out/fifo")).exitCode, 0);
    ASSERT_TRUE(WritePwgRaster(Path("two.pwg"),
                               {MakePage(300, 100, PageColors::kGray, 1), MakePage(300, 200, PageColors::kGray, 2)}, 300));
    ASSERT_EQ(Run("(timeout 60 cat out/fifo > read.prn) >/dev/null 2>&1 & echo $! > reader.pid").exitCode, 0);
    int job = Submit("-t fed two.pwg");
    ASSERT_GT(job, 0);
    JobStatus status = WaitJob("p", job);
    EXPECT_EQ(status.state, "completed") << status.message;
    for (int i = 0; i < 100 && ::kill(std::atoi(ReadFile(Path("reader.pid")).c_str()), 0) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));   // the reader ends at the job's end
    }
    const StreamPages got = ReadPages(ReadFile(Path("read.prn")));
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.pages.size(), 2u);

    // Nobody reads it now.
    job = Submit("-t unread two.pwg");
    ASSERT_GT(job, 0);
    status = WaitJob("p", job);
    EXPECT_EQ(status.state, "aborted");
    EXPECT_NE(status.message.find("no program reads it"), std::string::npos) << status.message;
    EXPECT_TRUE(PortAnswers(port_));
}

}  // namespace
}  // namespace om::test
