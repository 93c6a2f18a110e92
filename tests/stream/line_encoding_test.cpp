// Line encoding: the zero run, PackRun's items and literal merging, and line
// records appended to raster blocks, byte for byte.
#include <gtest/gtest.h>

#include <cstring>

#include "stream/line_encoding.h"
#include "support/stream_bytes.h"

namespace om {
namespace {

using test::Alternate;
using test::Bytes;
using test::operator+;
using test::Hex;
using test::Repeat;
using test::ToHex;

// Output buffers are pre-filled with this value, so any byte an encoder writes beyond the count it
// reports shows up as a change from it.
constexpr std::uint8_t kUnwritten = 0xEE;

// Allows two bytes per source byte plus slack, checks that the byte at the returned count is still
// untouched, then trims the buffer to the count so only PackRun's items are compared.
Bytes Packed(const Bytes& source) {
    Bytes out(source.size() * 2 + 8, kUnwritten);
    const std::uint16_t n = PackRun(out.data(), source.data(), static_cast<std::uint16_t>(source.size()));
    EXPECT_EQ(out[n], kUnwritten) << "PackRun wrote past the count it returned";
    out.resize(n);
    return out;
}

// A run of n zeros, 2 to 128, is the pair (257 - n, 00), and a single zero is the literal 00 00.
// For example, 300 = 128 + 128 + 44 gives 81 00 81 00, then 257 - 44 = 0xD5.
TEST(LineEncoding, ZeroRunTakesTwoBytesPer128Zeros) {
    Bytes longest;
    for (int i = 0; i < 255; ++i) longest = longest + Hex("81 00");
    longest = longest + Hex("82 00");  // 32767 = 255 * 128 + 127
    struct Case { std::int16_t n; Bytes want; };
    const Case cases[] = {
        {1, Hex("00 00")},
        {2, Hex("FF 00")},
        {5, Hex("FC 00")},
        {128, Hex("81 00")},
        {129, Hex("81 00 00 00")},
        {256, Hex("81 00 81 00")},
        {300, Hex("81 00 81 00 D5 00")},
        {32767, longest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        Bytes out(600, kUnwritten);
        // The returned count must match the expected bytes exactly, and the byte just past it must
        // keep kUnwritten.
        const std::uint16_t written = EncodeZeroRun(out.data(), c.n);
        ASSERT_EQ(written, c.want.size());
        EXPECT_EQ(ToHex(out.data(), written), ToHex(c.want));
        EXPECT_EQ(out[written], kUnwritten);
    }
}

// A named source and the exact items PackRun should produce for it.
struct PackCase {
    const char* name;
    Bytes source;
    Bytes want;
};

void ExpectPacks(const PackCase& c) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToHex(Packed(c.source)), ToHex(c.want));
}

// Literal items are a count byte (length - 1, so 00 to 7F for 1 to 128 bytes) followed by the
// bytes. Repeat items are 257 - n, then the byte, for n from 2 to 128.
TEST(LineEncoding, PackRunHandWorkedCases) {
    const Bytes alt128 = Alternate(128, 0x10, 0x20);
    Bytes pairs = Hex("10");  // 10, then 64 runs of 2: 20 20, 30 30, ... 30 30
    for (int i = 0; i < 64; ++i) pairs = pairs + Repeat(2, i % 2 == 0 ? 0x20 : 0x30);
    // The first 127 bytes of pairs are the ones the expected output carries in a single literal of
    // count 7E. The last pair, 30 30, then goes out as a literal of two bytes.
    const Bytes pairs127(pairs.begin(), pairs.begin() + 127);
    const Bytes singles125 = Alternate(125, 0x01, 0x02);
    const Bytes singles126 = Alternate(126, 0x01, 0x02);
    const Bytes singles128 = Alternate(128, 0x01, 0x02);

    // These cases pin the limit for merging a run of 2 into an open literal. 125 singles plus the
    // run make 127 and are merged. At 126 singles the run would make 128 and starts a new literal
    // instead. A full literal of 128 leaves the run to become a repeat item.
    const PackCase cases[] = {
        {"one byte", Hex("07"), Hex("00 07")},
        {"four singles", Hex("01 02 03 04"), Hex("03 01 02 03 04")},
        {"run of 3", Hex("AA AA AA"), Hex("FE AA")},
        {"run of 2 inside a literal", Hex("01 02 02 03"), Hex("03 01 02 02 03")},
        {"runs of 2 join the literal", Hex("01 02 02 03 03"), Hex("04 01 02 02 03 03")},
        {"run of 2 with no literal open", Hex("05 05 01"), Hex("FF 05 00 01")},
        {"repeats only", Hex("09 09 09 05 05"), Hex("FE 09 FF 05")},
        {"run of 3 closes the literal", Hex("01 02 03 03 03 04"), Hex("01 01 02 FE 03 00 04")},
        {"128 equal", Repeat(128, 0x11), Hex("81 11")},
        {"129 equal", Repeat(129, 0x11), Hex("81 11 00 11")},
        {"129 equal, then one", Repeat(129, 0x11) + Hex("22"), Hex("81 11 01 11 22")},
        {"200 equal", Repeat(200, 0xAA), Hex("81 AA B9 AA")},
        {"256 equal", Repeat(256, 0x11), Hex("81 11 81 11")},
        {"257 equal", Repeat(257, 0x11), Hex("81 11 81 11 00 11")},
        {"130 alternating", Alternate(130, 0x10, 0x20), Hex("7F") + alt128 + Hex("01 10 20")},
        {"literal grown by runs of 2 stops at 127", pairs, Hex("7E") + pairs127 + Hex("01 30 30")},
        {"125 singles take a run of 2", singles125 + Hex("09 09"), Hex("7E") + singles125 + Hex("09 09")},
        {"126 singles refuse a run of 2", singles126 + Hex("09 09 08"), Hex("7D") + singles126 + Hex("02 09 09 08")},
        {"128 singles, then a run of 2", singles128 + Hex("09 09"), Hex("7F") + singles128 + Hex("FF 09")},
    };
    for (const PackCase& c : cases) ExpectPacks(c);
}

TEST(LineEncoding, PackRunEdges) {
    const Bytes singles128 = Alternate(128, 0x01, 0x02);
    const PackCase cases[] = {
        {"run of 2 alone", Hex("44 44"), Hex("FF 44")},
        // The run joins the literal the single byte opened.
        {"run of 2 after one byte", Hex("0A 0B 0B"), Hex("02 0A 0B 0B")},
        {"full literal, then one byte", singles128 + Hex("05"), Hex("7F") + singles128 + Hex("00 05")},
        {"new literal after 126 stays open", Alternate(126, 0x01, 0x02) + Hex("09 09 08 07"),
         Hex("7D") + Alternate(126, 0x01, 0x02) + Hex("03 09 09 08 07")},
        {"rest of 2 after 128", Repeat(130, 0x33), Hex("81 33 FF 33")},
        {"literal after rest of 1 takes a run of 2", Repeat(129, 0x33) + Hex("44 44"),
         Hex("81 33 02 33 44 44")},
        {"zeros pack like any byte", Hex("00 00 00 01 00"), Hex("FE 00 01 01 00")},
    };
    for (const PackCase& c : cases) ExpectPacks(c);

    // With a length of 0, PackRun reads nothing from the null source, returns 0 and leaves the
    // output untouched.
    std::uint8_t out[4] = {kUnwritten, kUnwritten, kUnwritten, kUnwritten};
    EXPECT_EQ(PackRun(out, nullptr, 0), 0);
    EXPECT_EQ(out[0], kUnwritten);
}

// A raster block as page setup leaves it: header only.
struct EmptyBlock : test::TestNode {
    // The block holds 4096 bytes of kUnwritten with the five-byte raster header at its start. Its
    // length field begins at 00 00.
    EmptyBlock() : TestNode(4096) {
        block.assign(block.size(), kUnwritten);
        WriteRasterHeader(&node);
    }
};

// Only the span and blank fields are set; every other field of the LineState stays
// value-initialized.
LineState Span(std::int32_t firstByte, std::int32_t lastByte, std::int16_t blank = 0) {
    LineState line{};
    line.firstByte = firstByte;
    line.lastByte = lastByte;
    line.blank = blank;
    return line;
}

// Each record is a 00 byte, a zero run for the firstByte leading bytes (none when firstByte is 0),
// PackRun of bytes firstByte to lastByte, and a closing 80. For Span(3, 8) that is 00, FE 00, FE
// 11, 02 22 33 33 and 80: ten bytes, hence the length 0A.
TEST(LineEncoding, RecordsAppendedToAnEmptyBlock) {
    struct Case {
        const char* name;
        LineState line;
        Bytes data;
        Bytes want;
    };
    const Case cases[] = {
        {"zero run, repeat, literal", Span(3, 8), Hex("00 00 00 11 11 11 22 33 33 00 00"),
         Hex("1B 28 46 0A 00 00 FE 00 FE 11 02 22 33 33 80")},
        {"no zero run for firstByte 0", Span(0, 3), Hex("45 45 67 89"),
         Hex("1B 28 46 07 00 00 FF 45 01 67 89 80")},
        {"one inked byte", Span(5, 5), Hex("00 00 00 00 00 0F"), Hex("1B 28 46 06 00 00 FC 00 00 0F 80")},
        {"zero run over 128", Span(130, 131), Repeat(130, 0x00) + Hex("AB CD"),
         Hex("1B 28 46 09 00 00 81 00 FF 00 01 AB CD 80")},
        {"firstByte 1", Span(1, 1), Hex("00 42"), Hex("1B 28 46 06 00 00 00 00 00 42 80")},
        {"firstByte 128", Span(128, 128), Repeat(128, 0x00) + Hex("42"),
         Hex("1B 28 46 06 00 00 81 00 00 42 80")},
        {"firstByte 129", Span(129, 129), Repeat(129, 0x00) + Hex("42"),
         Hex("1B 28 46 08 00 00 81 00 00 00 00 42 80")},
        // The zero run is written from firstByte alone: bytes before it are not read.
        {"bytes before firstByte are not sent", Span(2, 2), Hex("55 66 77"),
         Hex("1B 28 46 06 00 00 FF 00 00 77 80")},
        {"blank 0 encodes", Span(0, 0, 0), Hex("77"), Hex("1B 28 46 04 00 00 00 77 80")},
        {"blank -1 encodes", Span(0, 0, -1), Hex("77"), Hex("1B 28 46 04 00 00 00 77 80")},
        {"blank 2 encodes", Span(0, 0, 2), Hex("77"), Hex("1B 28 46 04 00 00 00 77 80")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmptyBlock b;
        // data points at byte 0 of the whole line, and the encoder starts reading at firstByte.
        AppendLineRecord(c.line, &b.node, c.data.data());
        EXPECT_EQ(ToHex(b.Written()), ToHex(c.want));
        EXPECT_EQ(b.block[c.want.size()], kUnwritten);
    }
}

// blank 1 alone yields the bare 00 80 record. The other blank values above encode the span as
// usual.
TEST(LineEncoding, BlankLineIgnoresSpanAndData) {
    EmptyBlock b;
    AppendLineRecord(Span(40, 3, 1), &b.node, nullptr);  // span and data must not be looked at
    EXPECT_EQ(ToHex(b.Written()), "1B 28 46 02 00 00 80");
}

// The header's length counts every record byte after the header: 2 + 2 + 4 = 8.
TEST(LineEncoding, RecordsFollowEachOtherAndTheLengthCounts) {
    EmptyBlock b;
    AppendEmptyLine(&b.node);
    AppendEmptyLine(&b.node);
    EXPECT_EQ(ToHex(b.Written()), "1B 28 46 04 00 00 80 00 80");
    const Bytes line = Hex("77");
    AppendLineRecord(Span(0, 0), &b.node, line.data());
    EXPECT_EQ(ToHex(b.Written()), "1B 28 46 08 00 00 80 00 80 00 00 77 80");
}

TEST(LineEncoding, LengthFieldIsLittleEndian) {
    EmptyBlock b;
    // 130 empty records of two bytes each give 260 = 0x0104, stored low byte first at block[3] and
    // block[4]. cur sits past the 5 header bytes plus these 260.
    for (int i = 0; i < 130; ++i) AppendEmptyLine(&b.node);  // 260 = 0x0104
    EXPECT_EQ(b.block[3], 0x04);
    EXPECT_EQ(b.block[4], 0x01);
    EXPECT_EQ(RasterBlockLength(&b.node), 260);
    EXPECT_EQ(b.node.cur - b.node.base, 5 + 260);
}

TEST(LineEncoding, ResetEmptiesTheBlockInPlace) {
    EmptyBlock b;
    const Bytes line = Hex("01 02 03");
    // Each record here is 00, 02 01 02 03, 80, six bytes. 200 of them make 1200 = 0x04B0, whose
    // high byte is 04.
    for (int i = 0; i < 200; ++i) AppendLineRecord(Span(0, 2), &b.node, line.data());
    ASSERT_EQ(b.block[4], 0x04);  // 200 * 6 = 0x04B0
    // Reset puts cur back just past the header and zeroes the length without freeing anything, so
    // the same block takes new records afterwards.
    ResetRasterBlock(&b.node);
    EXPECT_EQ(b.node.cur, b.node.base + kRasterHeaderSize);
    EXPECT_EQ(ToHex(b.Written()), "1B 28 46 00 00");

    AppendEmptyLine(&b.node);
    EXPECT_EQ(ToHex(b.Written()), "1B 28 46 02 00 00 80");
}

TEST(LineEncoding, HeaderIsWrittenAtBase) {
    test::TestNode n(16);
    n.block.assign(n.block.size(), kUnwritten);
    // cur starts at a stale position, yet the header still lands at base. Only those five bytes
    // are written, and block[5] keeps its fill.
    n.node.cur = n.node.base + 9;  // wherever cur stood before
    WriteRasterHeader(&n.node);
    EXPECT_EQ(ToHex(n.Written()), "1B 28 46 00 00");
    EXPECT_EQ(n.block[5], kUnwritten);
}

}  // namespace
}  // namespace om
