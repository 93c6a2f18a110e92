// Stream reader: decoding of line records, faults with their offsets, and
// well-formed streams parsed and laid out as pages.
#include <gtest/gtest.h>

#include "reader/stream_reader.h"
#include "support/page_flow.h"
#include "support/stream_bytes.h"

namespace om::reader {
namespace {

using test::Bytes;
using test::Hex;
using test::operator+;
using test::Repeat;

using test::EmptyRecords;
using test::kPageHeader;
using test::kSelectCmy;
using test::kSelectCmyk;
using test::kSelectK;
// kSetup is six bytes long: the fault cases below report a byte placed right after it at offset 6.
const Bytes& kSetup = test::kSetupCommand;
// A five-byte raster block header with no records behind it. Layout takes it as a blank plane for
// the band, as the CMYK band below shows for M, Y and K, while a block of 3 records fails. The
// offsets 25, 26 and 30 in the layout faults count it as 5 bytes.
const Bytes& kEmptyBlock = test::kBareBlock;

// Puts the five-byte raster block header (1B 28 46, then the records' length, low byte first)
// before the records. kTwoLinePage's blocks of 0x14 = 20 record bytes are 25 bytes long.
Bytes Block(const Bytes& records) { return test::RasterBlock(records); }

// A band block of 8 records: `inked` at line `at`, empty records elsewhere.
Bytes BandWith(std::size_t at, const Bytes& inked) {
    return Block(EmptyRecords(static_cast<int>(at)) + inked + EmptyRecords(static_cast<int>(7 - at)));
}

// The layout tests parse first and hand the ParsedStream, fault included, to LayOutPages.
ParsedStream Parse(const Bytes& b) { return ParseStream(b.data(), b.size()); }

// A record opens with 00 and closes with 80. Between them, an item byte n from 00 to 7F is a
// literal of n + 1 bytes, and n from 81 to FF repeats the next byte 257 - n times. In "items in a
// row", FE 00 gives three 00, 01 AB CD gives AB CD, and FF 07 gives 07 07.
TEST(StreamReader, RecordsDecodeByTheReadingTable) {
    // size is the count of bytes the record took, its opening and closing bytes included, so
    // trailing bytes are never counted.
    struct Case { const char* name; Bytes record; Bytes want; std::size_t size; };
    // 128 bytes is the longest literal, item 7F: 2 + 128 + 1 = 131 bytes of record.
    const Bytes literal128 = test::Alternate(128, 0x31, 0x32);
    const Case cases[] = {
        {"empty line", Hex("00 80"), {}, 2},
        {"literal of one", Hex("00 00 AA 80"), Hex("AA"), 4},
        {"literal of 128", Hex("00 7F") + literal128 + Hex("80"), literal128, 131},
        {"repeat of 2", Hex("00 FF 55 80"), Hex("55 55"), 4},
        {"repeat of 128", Hex("00 81 55 80"), Repeat(128, 0x55), 4},
        {"items in a row", Hex("00 FE 00 01 AB CD FF 07 80"), Hex("00 00 00 AB CD 07 07"), 9},
        {"bytes behind the record are not read", Hex("00 00 01 80 12 34"), Hex("01"), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineRecord record;
        ParseError error;
        // The record's length is passed with the bytes, so the decoder must stop at the closing 80
        // on its own: the last case shows bytes beyond it are left out of size.
        ASSERT_TRUE(DecodeLineRecord(c.record.data(), c.record.size(), &record, &error)) << error.message;
        EXPECT_EQ(record.bytes, c.want);
        EXPECT_EQ(record.size, c.size);
        // empty must follow the decoded bytes: a record of only 00 80 decodes to nothing.
        EXPECT_EQ(record.empty, c.want.empty());
    }
}

// One expected fault: where it is reported and text that its message must contain.
struct FaultCase {
    const char* name;
    Bytes stream;
    std::size_t offset;
    const char* message;  // a part of the expected message
};

// Only the offset is matched exactly. The message only has to contain c.message, so a case can
// name just a distinctive part.
void ExpectFault(const FaultCase& c, const ParseError& error) {
    EXPECT_EQ(error.offset, c.offset) << error.message;
    EXPECT_NE(error.message.find(c.message), std::string::npos) << "message: " << error.message;
}

TEST(StreamReader, MalformedStreamsFailAtTheFault) {
    // The offsets follow a pattern. A truncated command is reported at its first byte (0, or 6
    // after kSetup). A wrong parameter count is reported at the length field (3), and a bad
    // parameter value at that parameter, e.g. X at 5 + 2 = 7. A record fault is reported at the
    // byte where decoding stops. In "fault in a later record", records start at 6 + 5 = 11: 00 80
    // takes 11..12, and 00 FF 07 runs to 15, so the missing 80 is reported at 16.
    const FaultCase cases[] = {
        {"unknown first byte", Hex("41"), 0, "unknown command byte 0x41"},
        {"stray byte after a command", kSetup + Hex("00"), 6, "unknown command byte 0x00"},
        {"escape without parenthesis", Hex("1B 29 62 01 00 01"), 1, "followed by 0x29, expected 0x28"},
        {"unknown letter", Hex("1B 28 51 01 00 01"), 2, "unknown command letter 0x51"},
        {"lone escape", kSetup + Hex("1B"), 6, "truncated escape command: its header needs 5 bytes, 1 left"},
        {"header cut", Hex("1B 28 62 01"), 0, "truncated setup command: its header needs 5 bytes, 4 left"},
        {"parameter missing", Hex("1B 28 62 01 00"), 0, "truncated setup command: needs 6 bytes, 5 left"},
        {"setup with 2 parameters", Hex("1B 28 62 02 00 01 01"), 3, "setup command has 2 parameter bytes, expected 1"},
        {"setup parameter 02", Hex("1B 28 62 01 00 02"), 5, "setup parameter 0x02, expected 0x01"},
        {"page header without parameter", Hex("1B 28 49 00 00"), 3, "page header command has 0 parameter bytes"},
        {"page header parameter 00", Hex("1B 28 49 01 00 00"), 5, "page header parameter 0x00"},
        {"band height with 2 parameters", Hex("1B 28 4A 02 00 08 00"), 3,
         "band height command has 2 parameter bytes, expected 1"},
        {"skip with 1 parameter", Hex("1B 28 65 01 00 05"), 3, "skip command has 1 parameter bytes, expected 2"},
        {"skip cut", Hex("1B 28 65 02 00 00"), 0, "truncated skip command: needs 7 bytes, 6 left"},
        {"skip of 0 bands", Hex("1B 28 65 02 00 00 00"), 5, "skip count 0 outside 1..32767"},
        {"skip of 32768 bands", Hex("1B 28 65 02 00 80 00"), 5, "skip count 32768 outside 1..32767"},
        {"plane select without letters", Hex("1B 28 4C 00 00"), 3, "0 parameter bytes, expected 1 to 4"},
        {"plane select of 5 letters", Hex("1B 28 4C 05 00 43 4D 59 4B 4B"), 3, "5 parameter bytes, expected 1 to 4"},
        {"plane letter X", Hex("1B 28 4C 03 00 43 4D 58"), 7, "plane select letter 0x58 is not C, M, Y or K"},
        {"lower-case plane letter", Hex("1B 28 4C 01 00 6B"), 5, "letter 0x6B is not"},
        {"plane named twice", Hex("1B 28 4C 02 00 4B 4B"), 6, "plane select names K twice"},
        {"raster header cut", Hex("1B 28 46 02"), 0, "truncated raster block command: its header needs 5 bytes"},
        {"block longer than the stream", Hex("1B 28 46 05 00 00 80"), 3,
         "raster block length 5 runs past the end of the stream (2 bytes left)"},
        {"record starting with 01", Hex("1B 28 46 02 00 01 80"), 5, "line record starts with 0x01, expected 0x00"},
        {"control byte 80 where a record starts", Hex("1B 28 46 02 00 80 00"), 5, "line record starts with 0x80"},
        {"block length covers the next command", Hex("1B 28 46 07 00 00 80") + kSetup, 7,
         "line record starts with 0x1B"},
        {"block length ends inside a record", Hex("1B 28 46 03 00 00 00 77 80"), 8,
         "line record has no closing 0x80 before the end of the raster block at 0 (length 3)"},
        {"record without its closing byte", Hex("1B 28 46 03 00 00 00 77"), 8, "no closing 0x80"},
        {"literal runs past the block", Hex("1B 28 46 04 00 00 03 01 02 80"), 6,
         "literal item 0x03 needs 4 data bytes, 2 left in the raster block"},
        {"repeat without its byte", Hex("1B 28 46 02 00 00 FE"), 6, "repeat item 0xFE has no data byte left"},
        {"fault in a later record", kSetup + Hex("1B 28 46 05 00 00 80 00 FF 07"), 16, "no closing 0x80"},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each stream has to fail in parsing itself, before any layout is tried.
        const ParsedStream parsed = Parse(c.stream);
        EXPECT_FALSE(parsed.ok);
        ExpectFault(c, parsed.error);
    }
}

TEST(StreamReader, CommandsBeforeTheFaultAreKept) {
    // kPageHeader brings both a page header and a band height command, so the setup, both of
    // those, and then a skip of 0 bands make the stream.
    const ParsedStream parsed = Parse(kSetup + kPageHeader + Hex("1B 28 65 02 00 00 00"));
    ASSERT_FALSE(parsed.ok);
    // The three commands read before the failing skip stay in commands. Index 2 being the band
    // height shows what kPageHeader holds.
    ASSERT_EQ(parsed.commands.size(), 3u);
    EXPECT_EQ(parsed.commands[2].kind, CommandKind::kBandHeight);
}

TEST(StreamReader, BadPageStructureFailsLayout) {
    struct Case { FaultCase fault; bool continuous; };
    Bytes manySkips;
    // 200 skips of 7 bytes, each of 7F FF = 32767 bands (the count is high byte first). Each
    // passes parsing, so the fault falls on the raster block after kSelectK, at 12 + 1400 + 6.
    for (int i = 0; i < 200; ++i) manySkips = manySkips + Hex("1B 28 65 02 00 7F FF");
    // A full band of 8 empty records of 2 bytes each: 16 + 5 = 21 bytes. The form feed case adds
    // 12 + 6 + 21 + 1 = 40.
    const Bytes band = Block(EmptyRecords(8));
    const Case cases[] = {
        {{"block without plane select", kPageHeader + kEmptyBlock, 12, "raster block without a plane select"}, false},
        {{"block before any page header", kSelectK + band, 6, "raster block outside a page"}, false},
        {{"skip before any page header", Hex("1B 28 65 02 00 00 01"), 0, "skip outside a page"}, true},
        {{"block after a form feed", kPageHeader + kSelectK + band + Hex("0C") + band, 40,
          "raster block outside a page (no page header since the start or the last form feed)"}, false},
        {{"block of fewer lines than the band", kPageHeader + kSelectK + Block(EmptyRecords(3)), 18,
          "raster block holds 3 line records, the band height is 8"}, false},
        {{"plane select inside a band", kPageHeader + kSelectCmy + kEmptyBlock + kSelectK, 25,
          "plane select in the middle of a band: 1 of 3 planes read"}, false},
        {{"skip inside a band", kPageHeader + kSelectCmyk + kEmptyBlock + Hex("1B 28 65 02 00 00 01"), 26,
          "skip in the middle of a band"}, false},
        {{"stream ends inside a band", kPageHeader + kSelectCmy + kEmptyBlock + kEmptyBlock, 30,
          "stream ends in the middle of a band: 2 of 3 planes read"}, false},
        {{"band height changes on a page", kPageHeader + kSelectK + band + Hex("1B 28 4A 01 00 04"), 39,
          "band height changes from 8 to 4 within a page"}, true},
        {{"skips beyond the line limit", kPageHeader + manySkips + kSelectK + band, 12 + 1400 + 6,
          "layout exceeds"}, false},
        {{"stream that does not parse", kPageHeader + Hex("41"), 12, "unknown command byte 0x41"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault.name);
        // continuous is set only where the case needs strip reading, e.g. a skip with no page
        // header, or a band height change that the strip rules judge.
        const PageLayout layout = LayOutPages(Parse(c.fault.stream), c.continuous);
        EXPECT_FALSE(layout.ok);
        ExpectFault(c.fault, layout.error);
    }
}

// The two-line one-plane page: line 0 (00 12 00 00) and line 9 (00 00 00 30),
// as the three producing calls send it.
const Bytes kTwoLinePage = kSetup + kPageHeader + kSelectK +
                         Hex("1B 28 46 14 00 00 00 00 00 12 80") + EmptyRecords(7) +
                         Hex("1B 28 46 14 00 00 80 00 FE 00 00 30 80") + EmptyRecords(6);

// Offsets add up command by command: setup 0..5, page header 6, band height 12, select 18, then
// blocks of 25 bytes at 24 and 49.
TEST(StreamReader, TwoLinePageParsesIntoItsCommands) {
    const ParsedStream parsed = Parse(kTwoLinePage);
    ASSERT_TRUE(parsed.ok) << parsed.error.message;
    struct Want { CommandKind kind; std::size_t offset; std::size_t size; };
    const Want want[] = {
        {CommandKind::kSetup, 0, 6},       {CommandKind::kPageHeader, 6, 6},
        {CommandKind::kBandHeight, 12, 6}, {CommandKind::kPlaneSelect, 18, 6},
        {CommandKind::kRasterBlock, 24, 25}, {CommandKind::kRasterBlock, 49, 25},
    };
    ASSERT_EQ(parsed.commands.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(parsed.commands[i].kind, want[i].kind);
        EXPECT_EQ(parsed.commands[i].offset, want[i].offset);
        EXPECT_EQ(parsed.commands[i].size, want[i].size);
    }
    EXPECT_EQ(parsed.commands[2].bandHeight, 8);
    EXPECT_EQ(parsed.commands[3].planes, "K");

    // Block 1's records begin at 24 + 5 = 29. The first, 00 00 00 00 12 80, holds two literals of
    // one byte and is 6 bytes long, so the first empty record starts at 35.
    const Command& first = parsed.commands[4];
    EXPECT_EQ(first.blockLength, 0x14);
    ASSERT_EQ(first.records.size(), 8u);
    EXPECT_EQ(first.records[0].offset, 29u);
    EXPECT_EQ(first.records[0].size, 6u);
    EXPECT_EQ(first.records[0].bytes, Hex("00 12"));
    EXPECT_TRUE(first.records[1].empty);
    EXPECT_EQ(first.records[1].offset, 35u);

    // Block 2's empty record takes 54..55. The next, at 56, is FE 00 (three 00) plus the literal
    // 30.
    const Command& second = parsed.commands[5];
    ASSERT_EQ(second.records.size(), 8u);
    EXPECT_TRUE(second.records[0].empty);
    EXPECT_EQ(second.records[1].offset, 56u);
    EXPECT_EQ(second.records[1].bytes, Hex("00 00 00 30"));
}

TEST(StreamReader, TwoLinePageLaysOutAsOnePlaneOfTwoBands) {
    const PageLayout layout = LayOutPages(Parse(kTwoLinePage));
    ASSERT_TRUE(layout.ok) << layout.error.message;
    ASSERT_EQ(layout.pages.size(), 1u);
    const Page& page = layout.pages[0];
    EXPECT_EQ(page.bandHeight, 8);
    EXPECT_EQ(page.bands, 2);
    ASSERT_EQ(page.planes.size(), 1u);
    // Page::Plane returns null for a letter that was never selected on the page.
    EXPECT_EQ(page.Plane('C'), nullptr);
    const PagePlane* k = page.Plane('K');
    ASSERT_NE(k, nullptr);
    ASSERT_EQ(k->lines.size(), 16u);
    for (std::size_t y = 0; y < 16; ++y) {
        SCOPED_TRACE(y);
        const Bytes want = y == 0 ? Hex("00 12") : y == 9 ? Hex("00 00 00 30") : Bytes{};
        EXPECT_EQ(k->lines[y], want);
    }
}

// The skip of 2 bands leaves bands 0 and 1 without blocks. They still count in bands and give
// empty lines.
TEST(StreamReader, PagesPlanesSkipsAndSelections) {
    const Bytes inked = Hex("00 00 5A 80");  // one byte 5A
    // Under CMYK a band takes four blocks, one per letter in order. Under kSelectK a band takes
    // only one.
    const Bytes stream =
        kSetup + kPageHeader + kSelectCmyk + Hex("1B 28 65 02 00 00 02") +  // bands 0 and 1 skipped
        BandWith(3, inked) + kEmptyBlock + kEmptyBlock + kEmptyBlock +      // band 2: C only
        kSelectK + BandWith(0, inked) +                                     // band 3: K only
        kSetup + kPageHeader + kSelectK + BandWith(7, inked);               // page 2, band 0
    const PageLayout layout = LayOutPages(Parse(stream));
    ASSERT_TRUE(layout.ok) << layout.error.message;
    ASSERT_EQ(layout.pages.size(), 2u);

    const Page& first = layout.pages[0];
    // Skipped bands count: 2 skipped plus bands 2 and 3 make 4, so each plane has 4 × 8 = 32
    // lines.
    EXPECT_EQ(first.bands, 4);
    ASSERT_EQ(first.planes.size(), 4u);
    EXPECT_EQ(std::string{first.planes[0].letter} + first.planes[1].letter + first.planes[2].letter +
                  first.planes[3].letter,
              "CMYK");
    for (const PagePlane& plane : first.planes) {
        SCOPED_TRACE(plane.letter);
        ASSERT_EQ(plane.lines.size(), 32u);
        for (std::size_t y = 0; y < 32; ++y) {
            const bool ink = (plane.letter == 'C' && y == 19) || (plane.letter == 'K' && y == 24);
            EXPECT_EQ(plane.lines[y], ink ? Hex("5A") : Bytes{}) << "line " << y;
        }
    }

    const Page& second = layout.pages[1];
    EXPECT_EQ(second.bands, 1);
    ASSERT_EQ(second.planes.size(), 1u);
    ASSERT_EQ(second.planes[0].lines.size(), 8u);
    EXPECT_EQ(second.planes[0].lines[7], Hex("5A"));
}

TEST(StreamReader, ContinuousStripIsCutOnlyAtFormFeeds) {
    const Bytes inked = Hex("00 00 77 80");
    const Bytes stream = kSetup + kPageHeader + kSelectK + BandWith(0, inked) +
                         kPageHeader + BandWith(1, inked) +           // a page header inside the strip
                         Hex("0C") + Hex("1B 28 65 02 00 00 01") + BandWith(2, inked);

    const PageLayout strip = LayOutPages(Parse(stream), true);
    ASSERT_TRUE(strip.ok) << strip.error.message;
    ASSERT_EQ(strip.pages.size(), 2u);
    EXPECT_EQ(strip.pages[0].bands, 2);
    const PagePlane* top = strip.pages[0].Plane('K');
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->lines[0], Hex("77"));
    EXPECT_EQ(top->lines[9], Hex("77"));
    // After the form feed the strip goes on with the same band height and selection.
    EXPECT_EQ(strip.pages[1].bandHeight, 8);
    EXPECT_EQ(strip.pages[1].bands, 2);
    const PagePlane* next = strip.pages[1].Plane('K');
    ASSERT_NE(next, nullptr);
    ASSERT_EQ(next->lines.size(), 16u);
    EXPECT_EQ(next->lines[10], Hex("77"));

    // Read as normal pages, the second page header starts a page of its own
    // and nothing may follow the form feed but a page header.
    const PageLayout pages = LayOutPages(Parse(stream), false);
    ASSERT_FALSE(pages.ok);
    // Both pages laid out before the failing skip stay in pages even though ok is false.
    EXPECT_EQ(pages.pages.size(), 2u);
    EXPECT_EQ(pages.pages[1].Plane('K')->lines[1], Hex("77"));
    EXPECT_NE(pages.error.message.find("skip outside a page"), std::string::npos) << pages.error.message;
}

// The bound is kMaxLineBytes. widest holds 63 × 128 + 58 bytes: C7 repeats 257 - 199 = 58 times,
// for 8122 bytes in all.
TEST(StreamReader, RecordsDecodeToAtMostTheWidestLine) {
    // 8122 bytes (16244 pixels at 4 bits): 63 repeats of 128 and one of 58.
    Bytes widest = Hex("00");
    for (int i = 0; i < 63; ++i) widest = widest + Hex("81 55");
    widest = widest + Hex("C7 55");
    // widest is 1 + 64 × 2 = 129 bytes, so this literal's item byte is at offset 129. It would be
    // byte 8123 of the line.
    const Bytes oneMore = Hex("00 56");   // a literal of one byte: item at offset 129
    Bytes endless = Hex("00");             // 32766 repeats: 4 MB of line from 64 KB
    // 32766 repeats of 128 are 4,194,048 bytes of line from 65,532 item bytes. With the opening
    // and closing bytes the record is 65,534 bytes, which still fits a 16-bit block length.
    for (int i = 0; i < 32766; ++i) endless.insert(endless.end(), {0x81, 0xAA});

    LineRecord record;
    ParseError error;
    ASSERT_TRUE(DecodeLineRecord((widest + Hex("80")).data(), widest.size() + 1, &record, &error)) << error.message;
    EXPECT_EQ(record.bytes.size(), kMaxLineBytes);
    EXPECT_EQ(kMaxLineBytes, 8122u);

    const Bytes tooLong = widest + oneMore + Hex("80");
    EXPECT_FALSE(DecodeLineRecord(tooLong.data(), tooLong.size(), &record, &error));
    EXPECT_EQ(error.offset, 129u);
    EXPECT_NE(error.message.find("decodes to more than 8122 bytes"), std::string::npos) << error.message;

    // Inside a raster block the fault is found at the 64th repeat, long
    // before the record's end.
    const Bytes block = Block(endless + Hex("80"));
    const ParsedStream parsed = Parse(kSetup + block);
    EXPECT_FALSE(parsed.ok);
    // The fault is at 6 (kSetup) + 5 (block header) + 1 (record opening) + 63 × 2 bytes: the 64th
    // repeat would take the line to 8192 bytes.
    EXPECT_EQ(parsed.error.offset, 6u + 5u + 1u + 63u * 2u);
}

// The pages a walker cuts a strip into: for each page, the planes and top
// lines of its raster blocks. As the tools do, a first walk counts the
// pages and the second places the blocks knowing the count.
std::vector<std::string> WalkPages(const Bytes& stream, std::int32_t pageLines) {
    // The first walk only counts pages, and its Apply results are not checked. The second walker
    // gets the count through SetPageCount before any command.
    PageWalker counter(true, pageLines);
    CommandReader first(stream.data(), stream.size());
    Command c;
    while (first.Next(&c)) counter.Apply(c);
    counter.Finish(stream.size());

    CommandReader commands(stream.data(), stream.size());
    PageWalker walker(true, pageLines);
    walker.SetPageCount(counter.pageCount());
    std::vector<std::string> pages;
    while (commands.Next(&c)) {
        EXPECT_TRUE(walker.Apply(c)) << walker.error().message;
        // placement is non-null only after a command that places a raster block. at->page indexes
        // pages from 0, so pages grows to reach it.
        if (const Placement* at = walker.placement()) {
            pages.resize(at->page + 1);
            std::string& page = pages[at->page];
            page += at->letter;
            page += std::to_string(at->top);
            page += ' ';
        }
    }
    EXPECT_FALSE(commands.failed()) << commands.error().message;
    EXPECT_TRUE(walker.Finish(stream.size())) << walker.error().message;
    // Pages that no block was placed on stay as empty strings, so a blank page shows as "".
    pages.resize(walker.pages().size());
    EXPECT_EQ(walker.closedPages(), walker.pages().size());
    // Both walks must agree on the page count, and each page must be closed by Finish.
    EXPECT_EQ(walker.pageCount(), counter.pageCount());
    return pages;
}

TEST(StreamReader, StripIsCutIntoPagesByThePageLength) {
    const Bytes inked = Hex("00 00 77 80");
    const Bytes closing = kPageHeader;   // the header the module sends at each page's end
    auto skip = [](int bands) { return Hex("1B 28 65 02 00 00") + Bytes{static_cast<std::uint8_t>(bands)}; };

    // Pages of 64 lines. Page 1 has ink in bands 1 and 3: band 1 goes out
    // when band 3 begins, band 3 after the closing header. Page 2 (bands 0
    // and 5) follows at once; page 3 holds band 2 alone, sent with its
    // pending skip after its closing header.
    const Bytes sent = kSetup + kPageHeader + skip(1) + kSelectK + BandWith(2, inked) + skip(1) +
                       closing + BandWith(6, inked) +
                       BandWith(3, inked) + skip(4) + closing + BandWith(0, inked) +
                       closing + skip(2) + BandWith(4, inked);
    // Each string lists, for every block placed on a page, its letter and top line. K24 is band 3
    // at 8 lines a band. In the single strip of the next check, the tops count bands from the
    // start: skip 1 then band 1 (8), skip 1 then band 3 (24), band 4 (32), skip 4 then band 9
    // (72), skip 2 then band 12 (96).
    EXPECT_EQ(WalkPages(sent, 64), (std::vector<std::string>{"K8 K24 ", "K0 K40 ", "K16 "}));
    // Without the page length it is one strip.
    EXPECT_EQ(WalkPages(sent, 0), (std::vector<std::string>{"K8 K24 K32 K72 K96 "}));

    // Pages of 60 lines send bands 0 to 6 only. Page 1's last band (7) is
    // cut away, so the band after its closing header (at 7) is page 2's
    // band 0; page 3 is blank; page 4 has ink in band 1.
    const Bytes cut = kSetup + kPageHeader + kSelectK + BandWith(3, inked) + skip(6) +
                      closing + BandWith(0, inked) + skip(1) +
                      closing + BandWith(1, inked) +
                      closing +
                      closing + skip(1) + BandWith(1, inked);
    // The third closing header follows the second at once, with no block, so page 3 shows as "".
    EXPECT_EQ(WalkPages(cut, 60), (std::vector<std::string>{"K0 ", "K0 K16 ", "", "K8 "}));

    // A blank page between two full pages of two bands: its closing header
    // follows the first page's last band and sends none; the band after it
    // is the third page's first.
    const Bytes blank = kSetup + kPageHeader + kSelectK + BandWith(0, inked) + closing + BandWith(0, inked) +
                        closing + BandWith(0, inked) + closing + BandWith(0, inked);
    // At 16 lines a page holds two bands, so each non-blank page lists tops 0 and 8.
    EXPECT_EQ(WalkPages(blank, 16), (std::vector<std::string>{"K0 K8 ", "", "K0 K8 "}));
}

// A band height of 0 (given, or none given) and then a raster block: a
// band of no lines cannot be placed, with records or without.
TEST(StreamReader, ARasterBlockNeedsABandHeight) {
    // The band height's parameter is 00. In the second stream no band height command is given at
    // all, which the test expects to act as 0.
    const Bytes zero = Hex("1B 28 4A 01 00 00");   // after kPageHeader's band height 8
    for (const Bytes& stream : {kSetup + kPageHeader + zero + kSelectK + Block({}),
                                kSetup + Hex("1B 28 49 01 00 01") + kSelectK + Block({}),   // none given
                                kSetup + kPageHeader + zero + kSelectK + Block(Hex("00 80"))}) {
        const PageLayout layout = LayOutPages(Parse(stream));
        EXPECT_FALSE(layout.ok);
        EXPECT_EQ(layout.error.message, "raster block on a page whose band height is 0 (a band holds no line)");
        // The fault is reported at the raster block: 5 bytes from the end for Block({}), 7 for the
        // block with one record, whose last byte is its closing 80.
        EXPECT_EQ(layout.error.offset, stream.size() - (stream.back() == 0x80 ? 7u : 5u));
    }
}

TEST(StreamReader, EmptyStreamsAndPagesWithoutBands) {
    // A null pointer with size 0 is a valid empty stream, and it lays out as no pages.
    const ParsedStream nothing = ParseStream(nullptr, 0);
    EXPECT_TRUE(nothing.ok);
    EXPECT_TRUE(nothing.commands.empty());
    const PageLayout none = LayOutPages(nothing);
    EXPECT_TRUE(none.ok);
    EXPECT_TRUE(none.pages.empty());

    // A page ended before any page setup: band height 00, then a form feed.
    const PageLayout bare = LayOutPages(Parse(Hex("1B 28 49 01 00 01 1B 28 4A 01 00 00 0C")), true);
    // In continuous mode the form feed closes a page that has a band height of 0, no bands and no
    // planes, and this is not a fault.
    ASSERT_TRUE(bare.ok) << bare.error.message;
    ASSERT_EQ(bare.pages.size(), 1u);
    EXPECT_EQ(bare.pages[0].bandHeight, 0);
    EXPECT_EQ(bare.pages[0].bands, 0);
    EXPECT_TRUE(bare.pages[0].planes.empty());
}

}  // namespace
}  // namespace om::reader
