// Output names and the formats written under them: an extension that names
// another format than the one written is refused with the formats the tool
// can write, upper-case extensions count, and the format of a name the tool
// takes is the one its extension says. And an empty stream, or one without a
// page, fails om-dump and om-render alike.
#include <gtest/gtest.h>

#include <string>

#include "tests/tools/tool_runner.h"

namespace om::test {
namespace {

class OutputNames : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        ASSERT_EQ(Run(kSample + " --width 64 --height 48 -o page.png").exitCode, 0);
        ASSERT_EQ(Run(kPrint + " --mode cmyk -o page.prn page.png").exitCode, 0);
        inputs_ = Files();
    }
    // The first bytes of a file: its format's signature.
    std::string Head(const std::string& name, std::size_t n) const { return ReadText(Path(name)).substr(0, n); }

    std::set<std::string> inputs_;
};

TEST_F(OutputNames, AnotherFormatsExtensionIsRefusedNamingTheFormats) {
    struct Case {
        std::string command;
        const char* message;
    };
    const Case cases[] = {
        {kRender + " -o r.bmp page.prn", "om-render: -o r.bmp: om-render writes PNG (.png) here, not a .bmp file"},
        {kRender + " --planes -o r.pgm page.prn", "writes PNG (.png) here, not a .pgm file"},
        {kPrint + " --dump-planes planes.bmp -o out.prn page.png",
         "om-print: --dump-planes planes.bmp: om-print writes PNG (.png), PGM (.pgm) or PAM (.pam) here"},
        {kSample + " -o s.jpg", "om-sample: -o s.jpg: om-sample writes PNG (.png), PPM (.ppm) or PAM (.pam) here"},
        {kPrint + " -o page.pam page.png", "-o page.pam: om-print writes a printer command stream, not a .pam picture"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const RunResult r = Run(c.command);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(Files(), inputs_);
    }
}

TEST_F(OutputNames, TheExtensionPicksTheFormatWritten) {
    struct Case {
        std::string command;
        const char* file;
        std::string signature;
    };
    const std::string png = "\x89PNG\r\n\x1A\n";
    const Case cases[] = {
        {kRender + " -o R.PNG page.prn", "R.PNG", png},
        {kRender + " -o preview page.prn", "preview", png},
        {kPrint + " --mode mono --dump-planes fed.PGM -o a.prn page.png", "fed-1-K.PGM", "P5\n64 48\n15\n"},
        {kPrint + " --mode mono --dump-planes fed.png -o b.prn page.png", "fed-1-K.png", png},
        {kPrint + " --mode mono --dump-planes fed -o c.prn page.png", "fed-1-K", "P7\nWIDTH 64\nHEIGHT 48\nDEPTH 1\n"},
        {kSample + " --width 20 --height 16 -o s.ppm", "s.ppm", "P6\n20 16\n255\n"},
        {kSample + " --width 20 --height 16 -o s.PAM", "s.PAM", "P7\nWIDTH 20\nHEIGHT 16\nDEPTH 3\n"},
        {kSample + " --width 20 --height 16 -o s", "s", "P7\nWIDTH 20\nHEIGHT 16\nDEPTH 3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const RunResult r = Run(c.command);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(Head(c.file, c.signature.size()), c.signature);
    }
    // A .ppm page reads back as the same picture as the PNG one.
    ASSERT_EQ(Run(kSample + " --width 64 --height 48 -o page.ppm").exitCode, 0);
    ASSERT_EQ(Run(kPrint + " --mode cmyk -o from-ppm.prn page.ppm").exitCode, 0);
    EXPECT_EQ(ReadText(Path("from-ppm.prn")), ReadText(Path("page.prn")));
}

TEST_F(OutputNames, AStreamWithoutAPageFailsDumpAndRenderAlike) {
    WriteBytes(Path("empty.prn"), {});
    // The setup command alone: well formed, no page header.
    WriteText(Path("setup.prn"), ReadText(Path("page.prn")).substr(0, 6));
    struct Case {
        const char* input;
        const char* message;
    };
    const Case cases[] = {
        {"empty.prn", "empty.prn: the stream is empty: it holds no page\n"},
        {"setup.prn", "setup.prn: the stream holds no page\n"},
        {"- < empty.prn", "standard input: the stream is empty: it holds no page\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const RunResult dump = Run(kDump + " -o listing.txt " + c.input);
        const RunResult render = Run(kRender + " -o preview.png " + c.input);
        EXPECT_EQ(dump.exitCode, 1);
        EXPECT_EQ(render.exitCode, 1);
        EXPECT_EQ(dump.err, std::string("om-dump: ") + c.message);
        EXPECT_EQ(render.err, std::string("om-render: ") + c.message);
        EXPECT_FALSE(std::filesystem::exists(Path("listing.txt")));
        EXPECT_FALSE(std::filesystem::exists(Path("preview.png")));
    }
    // The listing on standard output still shows what the stream holds.
    EXPECT_EQ(Run(kDump + " setup.prn").out, "0x00000000  setup\n");
}

}  // namespace
}  // namespace om::test
