// om-dump and om-render reject malformed streams cleanly: exit status 1,
// the fault's byte offset in the message, no picture left behind. The
// streams are built by hand from the command formats; the offsets are
// counted from them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/tool_runner.h"

namespace om::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Joins the parts in the order given, so each case's fault offset is the summed length of the
// parts before it, as with the stray byte at 18 = 0x12.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Setup, page header, band height 8: 18 bytes.
const Bytes kPageStart = {0x1B, 0x28, 0x62, 0x01, 0x00, 0x01, 0x1B, 0x28, 0x49, 0x01, 0x00, 0x01,
                          0x1B, 0x28, 0x4A, 0x01, 0x00, 0x08};
// Six bytes, so a block after kPageStart and kSelectK starts at 18 + 6 = 24; three bytes in is its
// length field, the 0x1b offset expected for the overlong block.
const Bytes kSelectK = {0x1B, 0x28, 0x4C, 0x01, 0x00, 0x4B};
const Bytes kSelectCmyk = {0x1B, 0x28, 0x4C, 0x04, 0x00, 0x43, 0x4D, 0x59, 0x4B};
// A raster block of eight empty records.
const Bytes kBlankBlock = {0x1B, 0x28, 0x46, 0x10, 0x00, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00,
                           0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80};

// One malformed stream and the offset text that both tools must print for it.
struct Case {
    const char* name;
    Bytes stream;
    const char* offset;   // as the tools print it
};

// Built once on first call and shared by both tests; the second test takes index 1, so reordering
// the cases changes what it checks.
const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"a stray byte where a command starts", Cat({kPageStart, {0x41}}), "offset 0x00000012"},
        {"an unknown command letter", Cat({kPageStart, {0x1B, 0x28, 0x51, 0x01, 0x00, 0x01}}), "offset 0x00000014"},
        {"a raster block longer than the stream",
         Cat({kPageStart, kSelectK, {0x1B, 0x28, 0x46, 0x10, 0x00, 0x00, 0x80}}), "offset 0x0000001b"},
        {"a line record without its closing 80",
         Cat({kPageStart, kSelectK, {0x1B, 0x28, 0x46, 0x03, 0x00, 0x00, 0x00, 0x05}}), "offset 0x00000020"},
        {"a raster block before any plane select", Cat({kPageStart, kBlankBlock}), "offset 0x00000012"},
        {"a band cut off after one of four planes",
         Cat({kPageStart, kSelectCmyk, {0x1B, 0x28, 0x46, 0x00, 0x00}}), "offset 0x00000020"},
    };
    return cases;
}

class MalformedStream : public ToolTest {};

TEST_F(MalformedStream, DumpAndRenderNameTheOffsetAndFail) {
    // Each case overwrites the same bad.prn, so every run sees only that case's stream.
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        WriteBytes(Path("bad.prn"), c.stream);
        // Each tool puts its own name before this text, as om-dump or om-render.
        const std::string where = ": bad.prn: malformed stream at " + std::string(c.offset);

        const RunResult dumped = Run(kDump + " bad.prn");
        EXPECT_EQ(dumped.exitCode, 1);
        EXPECT_NE(dumped.err.find("om-dump" + where), std::string::npos) << dumped.err;
        // The listing runs up to the fault.
        EXPECT_NE(dumped.out.find("0x0000000c  band-height"), std::string::npos) << dumped.out;

        const RunResult rendered = Run(kRender + " --planes -o bad.png bad.prn");
        EXPECT_EQ(rendered.exitCode, 1);
        EXPECT_NE(rendered.err.find("om-render" + where), std::string::npos) << rendered.err;
        // Only the input remains afterwards: neither the preview nor any plane picture was
        // written.
        EXPECT_EQ(Files(), std::set<std::string>{"bad.prn"}) << "no picture";
    }
}

TEST_F(MalformedStream, StandardInputAndEmptyStreams) {
    // Index 1 is the unknown command letter, hence offset 0x14 in the expected message.
    WriteBytes(Path("bad.prn"), Cases()[1].stream);
    // The name "-" makes om-dump read standard input, so the message names that instead of
    // bad.prn.
    const RunResult piped = Run("cat bad.prn | " + kDump + " --summary -");
    EXPECT_EQ(piped.exitCode, 1);
    EXPECT_NE(piped.err.find("standard input: malformed stream at offset 0x00000014"), std::string::npos) << piped.err;

    // A zero-byte stream fails with its own message rather than a malformed-stream offset.
    WriteBytes(Path("empty.prn"), {});
    const RunResult empty = Run(kRender + " -o empty.png empty.prn");
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_NE(empty.err.find("holds no page"), std::string::npos) << empty.err;
    EXPECT_FALSE(std::filesystem::exists(Path("empty.png")));
}

}  // namespace
}  // namespace om::test
