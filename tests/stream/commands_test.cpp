// Command writers: every command byte for byte, and nothing written past it.
#include <gtest/gtest.h>

#include "stream/commands.h"
#include "support/stream_bytes.h"

namespace om {
namespace {

using test::Bytes;
using test::Hex;
using test::ToHex;

constexpr std::uint8_t kUnwritten = 0xEE;

// A command node whose block is pre-filled, so that a writer that runs past
// its command shows up as a changed byte behind cur.
struct CommandNode : test::TestNode {
    CommandNode() : TestNode(64) { block.assign(block.size(), kUnwritten); }
    void ExpectOnly(const Bytes& want) const {
        EXPECT_EQ(ToHex(Written()), ToHex(want));
        EXPECT_EQ(block[want.size()], kUnwritten) << "byte written behind the command";
    }
};

// The page header carries the low byte of linesPerBand; behind the setup
// command the two form the first segment of a page.
TEST(CommandSet, SetupCommandAndPageHeader) {
    struct Case { bool setup; std::int16_t linesPerBand; const char* want; };
    const Case cases[] = {
        {true, 8, "1B 28 62 01 00 01  1B 28 49 01 00 01  1B 28 4A 01 00 08"},
        {false, 8, "1B 28 49 01 00 01 1B 28 4A 01 00 08"},
        {false, 0, "1B 28 49 01 00 01 1B 28 4A 01 00 00"},  // page buffers never set up
        {false, 0x0110, "1B 28 49 01 00 01 1B 28 4A 01 00 10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "setup " << c.setup << ", linesPerBand " << c.linesPerBand);
        CommandNode node;
        if (c.setup) WriteSetupCommand(&node.node);
        WritePageHeader(&node.node, c.linesPerBand);
        node.ExpectOnly(Hex(c.want));
    }
}

TEST(CommandSet, SkipCountGoesHighByteFirst) {
    struct Case { std::int32_t count; const char* want; };
    const Case cases[] = {
        {1, "1B 28 65 02 00 00 01"},
        {255, "1B 28 65 02 00 00 FF"},
        {256, "1B 28 65 02 00 01 00"},
        {32767, "1B 28 65 02 00 7F FF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        CommandNode node;
        WriteSkip(&node.node, c.count);
        node.ExpectOnly(Hex(c.want));
    }
}

TEST(CommandSet, PlaneSelectFormFollowsSelectCodeAndColorMode) {
    struct Case { std::int16_t selectCode; std::int16_t colorMode; const char* want; };
    const Case cases[] = {
        {kSelectK, 1, "1B 28 4C 01 00 4B"},
        {kSelectK, 2, "1B 28 4C 01 00 4B"},
        {kSelectColour, 2, "1B 28 4C 04 00 43 4D 59 4B"},
        {kSelectColour, 3, "1B 28 4C 03 00 43 4D 59"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "selectCode " << c.selectCode << " colorMode " << c.colorMode);
        CommandNode node;
        WritePlaneSelect(&node.node, c.selectCode, c.colorMode);
        const Bytes want = Hex(c.want);
        node.ExpectOnly(want);
        EXPECT_EQ(node.block[3], want.size() - 5);  // the count equals the letters behind it
    }
}

TEST(CommandSet, FormFeedIsOneRawByte) {
    CommandNode node;
    WriteFormFeed(&node.node);
    node.ExpectOnly(Hex("0C"));
}

}  // namespace
}  // namespace om
