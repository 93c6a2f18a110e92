// The filter as CUPS and careless callers run it: standard streams closed,
// a directory or a FIFO where the raster should be, an output that fills
// up. Each failure names the file and the system's reason; a closed
// standard stream never becomes the filter's own cancel pipe.
#include <cups/raster.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/tool_runner.h"

namespace om::test {
namespace {

const std::string kFilter = OM_FILTER_BIN;

// One page of version 3 raster, 64 x 16 pixels of 8-bit grey, half ink.
std::string SmallRaster() {
    cups_page_header2_t h;
    std::memset(&h, 0, sizeof h);
    h.HWResolution[0] = h.HWResolution[1] = 300;
    h.cupsWidth = 64;
    h.cupsHeight = 16;
    h.cupsColorSpace = CUPS_CSPACE_K;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsBitsPerColor = 8;
    h.cupsBitsPerPixel = 8;
    h.cupsBytesPerLine = 64;
    h.cupsNumColors = 1;
    std::string out = std::endian::native == std::endian::little ? "3SaR" : "RaS3";
    out.append(reinterpret_cast<const char*>(&h), sizeof h);
    for (int y = 0; y < 16; ++y) out += std::string(64, static_cast<char>(y < 8 ? 0xFF : 0x00));
    return out;
}

class FilterStreams : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        WriteText(Path("page.ras"), SmallRaster());
        ASSERT_EQ(Run(kFilter + " 1 u t 1 '' page.ras > expected.prn").exitCode, 0);
        ASSERT_FALSE(ReadText(Path("expected.prn")).empty());
    }
    std::string filter_ = kFilter + " 1 u t 1 ''";
};

// Closed standard streams are /dev/null to the filter: the raster from
// the file prints, an empty standard input is no page, and nothing waits.
TEST_F(FilterStreams, ClosedStandardStreamsAreNotTakenForTheCancelPipe) {
    const RunResult noInput = RunCommand("timeout 20 " + filter_ + " <&-", dir_, 60);
    EXPECT_EQ(noInput.exitCode, 1) << noInput.err;   // 124: waited on its own pipe
    EXPECT_NE(noInput.err.find("ERROR: the input is empty"), std::string::npos) << noInput.err;

    const RunResult fromFile = Run("timeout 20 " + filter_ + " page.ras <&- > got.prn");
    EXPECT_EQ(fromFile.exitCode, 0) << fromFile.err;
    EXPECT_TRUE(ReadText(Path("got.prn")) == ReadText(Path("expected.prn")));

    const RunResult bothClosed = Run("timeout 20 " + filter_ + " page.ras <&- >&-");
    EXPECT_EQ(bothClosed.exitCode, 0) << bothClosed.err;
    EXPECT_NE(bothClosed.err.find("PAGE: 1 1"), std::string::npos) << bothClosed.err;
    EXPECT_EQ(bothClosed.err.find("cancel"), std::string::npos) << bothClosed.err;
}

TEST_F(FilterStreams, FailuresNameTheFileAndTheReason) {
    std::filesystem::create_directory(Path("folder"));
    struct Case {
        std::string command;
        const char* message;
    };
    const Case cases[] = {
        {filter_ + " nothere.ras", "ERROR: cannot open the raster file nothere.ras: No such file or directory"},
        {filter_ + " folder", "ERROR: cannot open the raster file folder: Is a directory"},
        {filter_ + " < folder", "the input could not be read: Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const RunResult r = Run("timeout 20 " + c.command + " > out.prn");
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    if (MakeMemoryDevice(Path("full"), kFullDevice)) {
        const RunResult r = Run("timeout 20 " + filter_ + " page.ras > full");
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("ERROR: cannot write the printer stream to standard output: No space left on device"),
                  std::string::npos)
            << r.err;
    }
}

// CUPS may hand the raster through a FIFO; SIGTERM while the filter waits
// for its writer is a cancel (exit 0), not a failed open.
TEST_F(FilterStreams, SigtermWhileOpeningAFifoIsACancel) {
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0644), 0);
    const RunResult r = RunCommand(filter_ + " fifo > out.prn & pid=$!; sleep 1; kill -TERM $pid; wait $pid", dir_, 60);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("INFO: cancelled"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
}

// The copies argument: CUPS leaves the copies of a raster job to the
// filter, which sends the whole job once per copy (collated), each a
// complete stream with its own setup command.
TEST_F(FilterStreams, CopiesAreMadeByTheFilter) {
    const std::string one = ReadText(Path("expected.prn"));
    WriteText(Path("two.ras"), SmallRaster() + SmallRaster().substr(4));   // two pages
    ASSERT_EQ(Run(kFilter + " 1 u t 1 '' two.ras > two-once.prn").exitCode, 0);
    const std::string twoPages = ReadText(Path("two-once.prn"));
    struct Case {
        std::string command;
        std::string expected;
        int pageLines;   // "PAGE: " lines on standard error
    };
    const Case cases[] = {
        {kFilter + " 1 u t 2 '' page.ras", one + one, 2},
        {kFilter + " 1 u t 3 '' < two.ras", twoPages + twoPages + twoPages, 6},
        {kFilter + " 1 u t 2 'OMPageEnd=FormFeed' page.ras", "", 2},
        {kFilter + " 1 u t x '' page.ras", one, 1},   // not a number: one copy, a warning
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const RunResult r = Run(c.command + " > got.prn");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string got = ReadText(Path("got.prn"));
        if (!c.expected.empty()) EXPECT_TRUE(got == c.expected) << got.size() << " bytes";
        else EXPECT_EQ(got.substr(0, got.size() / 2), got.substr(got.size() / 2));
        int pages = 0;
        for (std::size_t at = r.err.find("PAGE: "); at != std::string::npos; at = r.err.find("PAGE: ", at + 1)) ++pages;
        EXPECT_EQ(pages, c.pageLines) << r.err;
    }
    EXPECT_EQ(Files(), (std::set<std::string>{"expected.prn", "got.prn", "page.ras", "two-once.prn", "two.ras"}));
}

// One set of mode names for every front end, in any case: mono, cmy,
// cmyk and the CUPS colour model's Gray, CMY, CMYK.
TEST_F(FilterStreams, ModeNamesAreTheSameEverywhere) {
    WriteText(Path("page.pgm"), "P5\n16 16\n255\n" + std::string(256, '\x40'));
    struct Case {
        const char* canonical;
        std::vector<const char*> aliases;
    };
    const Case cases[] = {
        {"mono", {"MONO", "Gray", "gray", "GRAY"}},
        {"cmy", {"CMY", "Cmy"}},
        {"cmyk", {"CMYK", "CmYk"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.canonical);
        ASSERT_EQ(Run(kPrint + " --mode " + c.canonical + " -o want.prn page.pgm").exitCode, 0);
        const RunResult filtered = Run(filter_.substr(0, filter_.size() - 2) + "'ColorModel=" + c.canonical +
                                       "' page.ras > filtered.prn");
        ASSERT_EQ(filtered.exitCode, 0) << filtered.err;
        for (const char* alias : c.aliases) {
            SCOPED_TRACE(alias);
            const RunResult printed = Run(kPrint + " --mode " + alias + " -o got.prn page.pgm");
            EXPECT_EQ(printed.exitCode, 0) << printed.err;
            EXPECT_TRUE(ReadText(Path("got.prn")) == ReadText(Path("want.prn")));
            const RunResult r = Run(filter_.substr(0, filter_.size() - 2) + "'ColorModel=" + alias + "' page.ras > got.prn");
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_TRUE(ReadText(Path("got.prn")) == ReadText(Path("filtered.prn")));
        }
    }
}

}  // namespace
}  // namespace om::test
