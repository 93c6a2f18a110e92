// Streams from outside, whatever their size or shape: a pipe is read once
// and each command checked as it comes (nothing unchecked is kept), what
// the tools hold does not grow with the number of pages, and every failure
// to write is exit 1 with the system's reason.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/tools/tool_runner.h"

namespace om::test {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

class BoundedInput : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        ASSERT_EQ(Run(kSample + " --width 64 --height 48 -o page.png").exitCode, 0);
        ASSERT_EQ(Run(kPrint + " --mode cmyk -o page.prn page.png").exitCode, 0);
    }

    // A setup command, then `pages` blank pages as the module writes them
    // (a page header and a band height: 12 bytes each), then `tail`.
    void WriteBlankPages(const std::string& name, int pages, const std::string& tail = "") const {
        std::ofstream out(Path(name), std::ios::binary);
        out << std::string("\x1B\x28\x62\x01\x00\x01", 6);
        const std::string page("\x1B\x28\x49\x01\x00\x01\x1B\x28\x4A\x01\x00\x08", 12);
        for (int i = 0; i < pages; ++i) out << page;
        out << tail;
    }
};

// A pipe of zeros: refused at its first byte. Files the run may write are
// limited to 1 MiB (ulimit -f): a tool that copied the pipe before checking
// it would fail on that limit instead.
TEST_F(BoundedInput, APipeIsCheckedAsItComes) {
    for (const std::string& tool : {kRender + " -o z.png -", kDump + " -"}) {
        SCOPED_TRACE(tool);
        const RunResult r = Run("head -c 64000000 /dev/zero | (ulimit -f 1024; " + tool + ")");
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("malformed stream at offset 0x00000000 (0)"), std::string::npos) << r.err;
    }
    // A good stream through a pipe is still drawn from what was kept.
    const RunResult file = Run(kRender + " -q -o file.png page.prn");
    ASSERT_EQ(file.exitCode, 0) << file.err;
    const RunResult pipe = Run("cat page.prn | TMPDIR=. " + kRender + " -q -o pipe.png -");
    ASSERT_EQ(pipe.exitCode, 0) << pipe.err;
    EXPECT_TRUE(ReadText(Path("pipe.png")) == ReadText(Path("file.png")));
    EXPECT_EQ(Files(), (std::set<std::string>{"file.png", "page.png", "page.prn", "pipe.png"}));
}

// A million blank pages (12 MB) under an address-space limit of 64 MiB:
// om-dump sums them up and om-render validates them (the stream ends in a
// fault, so nothing is drawn) without holding anything per page.
TEST_F(BoundedInput, MemoryDoesNotGrowWithThePages) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
    WriteBlankPages("blank.prn", 1000000);
    WriteBlankPages("bad.prn", 1000000, "\x01");
    const std::string limit = "ulimit -v 65536; ";
    const RunResult dump = Run("(" + limit + kDump + " --summary blank.prn; echo status $?) | tail -n 2");
    EXPECT_EQ(dump.out, "total: 1000000 pages, 12000006 bytes, 2000001 commands, 0 raster blocks, 0 inked lines\n"
                        "status 0\n") << dump.err;

    const RunResult render = Run(limit + kRender + " -o blank.png bad.prn");
    EXPECT_EQ(render.exitCode, 1);
    EXPECT_NE(render.err.find("malformed stream at offset 0x00b71b06"), std::string::npos) << render.err;
    EXPECT_EQ(render.err.find("memory"), std::string::npos) << render.err;
}

// Listings and page names to a device that refuses every write, and to a
// reader that went away: exit 1, with the reason.
TEST_F(BoundedInput, EveryFailedWriteIsAnError) {
    if (MakeMemoryDevice(Path("full"), kFullDevice)) {
        for (const std::string& command : {kDump + " page.prn > full", kDump + " --summary page.prn > full",
                                           kRender + " -o p.png page.prn > full", kPrint + " -o - page.png > full"}) {
            SCOPED_TRACE(command);
            const RunResult r = Run(command);
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_NE(r.err.find("cannot write standard output: No space left on device"), std::string::npos) << r.err;
        }
    }
    WriteBlankPages("many.prn", 20000);
    ASSERT_EQ(Run(kSample + " --width 1200 --height 1600 -o big.png").exitCode, 0);
    for (const std::string& command : {kPrint + " --mode cmyk -o - big.png", kDump + " many.prn"}) {
        SCOPED_TRACE(command);
        const RunResult r = Run("{ " + command + "; echo $? > status; } | head -c 10 > got");
        EXPECT_EQ(ReadText(Path("status")), "1\n");   // not 141: killed by SIGPIPE
        EXPECT_NE(r.err.find("cannot write standard output: Broken pipe"), std::string::npos) << r.err;
    }
}

TEST_F(BoundedInput, ADirectoryAsInputSaysSo) {
    std::filesystem::create_directory(Path("folder"));
    for (const std::string& command : {kDump + " folder", kRender + " -o x.png folder", kPrint + " -o x.prn folder"}) {
        SCOPED_TRACE(command);
        const RunResult r = Run(command);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("folder: Is a directory"), std::string::npos) << r.err;
    }
}

// A band height of 0 and then a raster block: no band can hold it.
TEST_F(BoundedInput, ABlockAfterBandHeightZeroIsMalformed) {
    const std::string stream("\x1B\x28\x62\x01\x00\x01"    // setup
                             "\x1B\x28\x49\x01\x00\x01"    // page header
                             "\x1B\x28\x4A\x01\x00\x00"    // band height 0
                             "\x1B\x28\x4C\x01\x00K"       // plane select K
                             "\x1B\x28\x46\x00\x00",       // an empty raster block
                             29);
    WriteText(Path("zero.prn"), stream);
    for (const std::string& tool : {kDump, kRender + " -o zero.png"}) {
        const RunResult r = Run(tool + " zero.prn");
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("malformed stream at offset 0x00000018 (24): raster block on a page whose band height is 0"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(Path("zero.png")));
}

// PAM headers that never end: 64 MB of TUPLTYPE lines, and one line of
// 2000 bytes, under an address-space limit of 64 MiB: each refused at once
// for what it is, in a message of bounded length.
TEST_F(BoundedInput, PamHeadersAreBounded) {
    {
        std::ofstream out(Path("types.pam"), std::ios::binary);
        out << "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n";
        const std::string line = "TUPLTYPE " + std::string(1000, 'X') + "\n";
        for (int i = 0; i < 64000; ++i) out << line;
        out << "ENDHDR\n" << '\0';
    }
    WriteText(Path("long.pam"), "P7\nWIDTH 1\nHEIGHT 1\n#" + std::string(2000, 'c') +
                                    "\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n" + std::string(1, '\0'));
    struct Case {
        const char* file;
        const char* message;
    };
    const Case cases[] = {
        {"types.pam", "types.pam: PAM TUPLTYPE 'XXXX"},
        {"long.pam", "long.pam: a PAM header line is longer than 1023 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const RunResult r = Run((kSanitized ? "" : "ulimit -v 65536; ") + kPrint + " -o out.prn " + c.file);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err.substr(0, 300);
        EXPECT_LT(r.err.size(), 400u);
    }
}

}  // namespace
}  // namespace om::test
