// om-print's failures: each gets a clear message and a non-zero exit, and
// the output file is never left half written - not created when there was
// none, untouched when there was one, and no temporary file stays behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/tool_runner.h"

namespace om::test {
namespace {

// Builds a binary PGM: the "P5" header, then width*height bytes all equal to value. For example,
// 40x20 gives the header "P5\n40 20\n255\n" followed by 800 pixel bytes. The product is taken in
// size_t, not int.
std::string GreyPgm(int width, int height, std::uint8_t value) {
    std::string pgm = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    pgm.append(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), static_cast<char>(value));
    return pgm;
}

class PrintErrors : public ToolTest {
protected:
    // Each test gets a fresh scratch directory, so the inputs are written again every time and no
    // earlier run can leave files behind.
    void SetUp() override {
        ToolTest::SetUp();
        // A 40x20 page, sized against the limits the cases use: skips of 30+11=41 exceed its width
        // of 40, and a line width of 39 is one short of it.
        WriteText(Path("good.pgm"), GreyPgm(40, 20, 100));
        WriteText(Path("garbage.png"), "this is not an image\n");
        // The header declares 10*10*4 = 400 bytes of image data, but only 150 follow.
        WriteText(Path("truncated.pam"), "P7\nWIDTH 10\nHEIGHT 10\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n" +
                                             std::string(150, '\x20'));
        // Three data bytes are exactly 1*1*3, so only the tuple type can make this input fail.
        WriteText(Path("hsv.pam"), "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE HSV\nENDHDR\nabc");
        // One pixel wider than the 16244-pixel line limit named in the expected message.
        WriteText(Path("wide.pgm"), GreyPgm(16245, 1, 0));
        // Snapshot of the directory holding only the inputs; every failing run must leave the
        // directory exactly like this.
        inputs_ = Files();
    }
    std::set<std::string> inputs_;
};

struct Case {
    const char* name;
    const char* arguments;
    int exitCode;
    // Matched as a substring anywhere in standard error, so it need not be the whole message.
    const char* message;   // part of standard error
};

TEST_F(PrintErrors, EveryFailureExplainsItselfAndLeavesNoOutput) {
    // From the table, exit code 1 marks failures in reading inputs or a refusal by the module, and
    // 2 marks a command line the tool rejects before doing any work.
    const Case cases[] = {
        {"missing input", "-o out.prn nothere.png", 1, "cannot open nothere.png"},
        {"not an image", "-o out.prn garbage.png", 1, "garbage.png: not a PNG or Netpbm"},
        {"truncated image data", "-o out.prn truncated.pam", 1, "truncated.pam: image data ends early"},
        {"unsupported PAM tuple type", "-o out.prn hsv.pam", 1, "TUPLTYPE 'HSV' is not supported"},
        {"a bad second page after a good first", "-o out.prn good.pgm garbage.png", 1, "garbage.png: not a PNG"},
        {"unsupported mode keys, refused by the module", "--mode-keys 0,0,0,2,0,15 -o out.prn good.pgm", 1,
         "mode keys 0,0,0,2,0,15 are not a supported mode (OutputInitTwo: 0xFF80 kOutputBadArgument)"},
        {"modeKey1 with modeKey0 16", "--mode-keys 16,1,0,4,0,10 -o out.prn good.pgm", 1,
         "(OutputInitTwo: 0xFF80 kOutputBadArgument)"},
        {"an image wider than the module's lines", "-o out.prn wide.pgm", 1,
         "16245 pixels wide; the module takes lines of at most 16244"},
        {"skips wider than the page", "--left-skip 30 --right-skip 11 -o out.prn good.pgm", 1,
         "exceed the width 40"},
        {"a page wider than the line width", "--line-width 39 -o out.prn good.pgm", 1,
         "wider than the line width 39"},
        {"unknown option", "--colour -o out.prn good.pgm", 2, "unknown option --colour"},
        {"unknown mode", "--mode rgb -o out.prn good.pgm", 2, "unknown mode 'rgb'"},
        {"both mode forms", "--mode mono --mode-keys 0,0,0,2,2,15 -o out.prn good.pgm", 2, "not both"},
        {"five mode keys", "--mode-keys 0,0,0,2,2 -o out.prn good.pgm", 2, "six comma-separated values"},
        {"page lines without the extended variant", "--page-lines 20 -o out.prn good.pgm", 2,
         "applies to the extended variant"},
        {"no output", "good.pgm", 2, "no output given"},
        {"no input", "-o out.prn", 2, "no input image given"},
    };
    // All cases share one directory. Since each must leave it as it was, a file left over by one
    // case also shows up in the check of every later case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = Run(kPrint + " " + c.arguments);
        EXPECT_EQ(r.exitCode, c.exitCode);
        // rfind with position 0 tests for a prefix: each message must begin with the tool's name.
        EXPECT_EQ(r.err.rfind("om-print: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Compares the whole set of names, so a temporary file under any name is caught, not just
        // out.prn.
        EXPECT_EQ(Files(), inputs_) << "an output or temporary file was left behind";
    }
}

TEST_F(PrintErrors, AFailedRunLeavesAnExistingOutputAlone) {
    WriteText(Path("out.prn"), "the stream of an earlier run");
    const RunResult r = Run(kPrint + " --mode mono -o out.prn good.pgm garbage.png");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(ReadText(Path("out.prn")), "the stream of an earlier run");
    // The only name allowed beyond the inputs is the output that already existed.
    std::set<std::string> expected = inputs_;
    expected.insert("out.prn");
    EXPECT_EQ(Files(), expected);

    // A run that succeeds replaces it.
    const RunResult ok = Run(kPrint + " --mode mono -o out.prn good.pgm");
    ASSERT_EQ(ok.exitCode, 0) << ok.err;
    // Checks only the start of the new stream, enough to tell it from the text written before.
    EXPECT_EQ(ReadText(Path("out.prn")).rfind("\x1B\x28\x62\x01\x00\x01", 0), 0u) << "a stream starts with setup";
    // Same set as after the failure, so a successful replace leaves no temporary file either.
    EXPECT_EQ(Files(), expected);
}

TEST_F(PrintErrors, TheExtendedVariantWarnsAboutInkItCannotSend) {
    // 20 lines of ink; a page length of 20 lines covers two whole bands, so
    // the module does not send band 2 (lines 16..19); 12 lines leave lines
    // 12..19 out altogether and band 1 unsent.
    const RunResult cut = Run(kPrint + " --extended --mode mono -o a.prn good.pgm");
    ASSERT_EQ(cut.exitCode, 0) << cut.err;
    EXPECT_NE(cut.err.find("4 lines with ink lie in the band that the page length 20 cuts"), std::string::npos)
        << cut.err;
    EXPECT_NE(cut.err.find("--page-lines 24 would"), std::string::npos) << cut.err;
    const RunResult shorter = Run(kPrint + " --extended --page-lines 12 --mode mono -o b.prn good.pgm");
    ASSERT_EQ(shorter.exitCode, 0) << shorter.err;
    EXPECT_NE(shorter.err.find("8 lines with ink lie below the page length of 12 lines"), std::string::npos)
        << shorter.err;
    const RunResult covered = Run(kPrint + " --extended --page-lines 24 --mode mono -o c.prn good.pgm");
    ASSERT_EQ(covered.exitCode, 0) << covered.err;
    // When the page length covers the ink, the extended run writes nothing at all on standard
    // error.
    EXPECT_EQ(covered.err, "");
}

}  // namespace
}  // namespace om::test
