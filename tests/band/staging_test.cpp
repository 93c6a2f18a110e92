// Lines into bands: padding, pending skips, skips between bands, the staged
// band moving into the band block.
#include <gtest/gtest.h>

#include "support/page_flow.h"

namespace om::test {
namespace {

class OnePlanePage : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(host.Start(MakeSettings(kOnePlane, 8)), kOutputOk); }
    ReferenceHost host;
};

TEST_F(OnePlanePage, LineInBandZeroIsPaddedWithEmptyRecords) {
    EXPECT_EQ(host.Produce(3, {P("12 34 00 00")}).segments, Segs({kSetupAndHeader}));
    const Bytes rec3 = Hex("00 01 12 34 80");
    EXPECT_EQ(host.Flush().segments,
              Segs({kSelectK, RasterBlock(EmptyRecords(3) + rec3 + EmptyRecords(4))}));
}

TEST_F(OnePlanePage, LinesLeftOutWithinABandGetEmptyRecords) {
    host.Produce(3, {P("12 34 00 00")});
    EXPECT_TRUE(host.Produce(6, {P("00 00 00 05")}).segments.empty());
    const Bytes rec3 = Hex("00 01 12 34 80");
    const Bytes rec6 = Hex("00 FE 00 00 05 80");
    EXPECT_EQ(host.Flush().segments,
              Segs({kSelectK, RasterBlock(EmptyRecords(3) + rec3 + EmptyRecords(2) + rec6 + EmptyRecords(1))}));
}

// No band has been sent before band 5, so the five bands above it go out as one skip ahead of the
// selection.
TEST_F(OnePlanePage, FirstLineBelowBandZeroBecomesAPendingSkip) {
    host.Produce(42, {P("00 0F 00 00")});  // band 5, line 2 of the band
    const Bytes rec = Hex("00 00 00 00 0F 80");
    EXPECT_EQ(host.Flush().segments,
              Segs({Skip(5), kSelectK, RasterBlock(EmptyRecords(2) + rec + EmptyRecords(5))}));
}

TEST_F(OnePlanePage, NewBandSendsTheOldOneThenSkipsTheBandsBetween) {
    host.Produce(19, {P("AA 00 00 00")});  // band 2, line 3: pending skip 2
    const Bytes rec19 = Hex("00 00 AA 80");
    const Bytes rec50 = Hex("00 FF 00 FF BB 80");
    EXPECT_EQ(host.Produce(50, {P("00 00 BB BB")}).segments,  // band 6, line 2
              Segs({Skip(2), kSelectK, RasterBlock(EmptyRecords(3) + rec19 + EmptyRecords(4)), Skip(3)}));
    // The staged records moved into the band block; the selection is unchanged.
    EXPECT_EQ(host.Flush().segments, Segs({RasterBlock(EmptyRecords(2) + rec50 + EmptyRecords(5))}));
}

// Bands 0 and 1 touch, so sending band 0 adds no skip after its block.
TEST_F(OnePlanePage, AdjacentBandNeedsNoSkip) {
    host.Produce(0, {P("01 00 00 00")});
    EXPECT_EQ(host.Produce(8, {P("02 00 00 00")}).segments,
              Segs({kSelectK, RasterBlock(Hex("00 00 01 80") + EmptyRecords(7))}));
    EXPECT_EQ(host.Flush().segments, Segs({RasterBlock(Hex("00 00 02 80") + EmptyRecords(7))}));
}

// Bands 1 and 2 carry no ink, so neither sends a block; they wait as one skip of 2 that goes out
// at the flush with band 3, with no second selection.
TEST_F(OnePlanePage, BandWithoutInkWaitsAsPendingSkipForTheNextInkedBand) {
    host.Produce(0, {P("01 00 00 00")});
    host.Produce(8, {P("")});                          // band 1: no ink
    EXPECT_TRUE(host.Produce(16, {P("00 00 00 00")}).segments.empty());  // sends band 1: nothing
    host.Produce(24, {P("03 00 00 00")});              // sends band 2: no ink either
    EXPECT_EQ(host.Flush().segments, Segs({Skip(2), RasterBlock(Hex("00 00 03 80") + EmptyRecords(7))}));
}

// With no ink in the printable pixels the page sends nothing at all, not even the selection.
TEST_F(OnePlanePage, InkOutsideThePrintablePixelsIsBlank) {
    TestPlane plane = P("F0 00 0F 00");
    plane.leftSkip = 1;
    plane.rightSkip = 3;  // printable pixels 1..4: all zero
    host.Produce(0, {plane});
    EXPECT_EQ(host.Flush().segments, Segs({}));
}

TEST_F(OnePlanePage, EdgePixelsOutsideThePrintableRangeDoNotReachThePrinter) {
    TestPlane left = Plane4(Hex("3C 00"));
    left.leftSkip = 1;
    TestPlane right = Plane4(Hex("0C 3C"));
    right.rightSkip = 1;
    host.Produce(0, {left});
    host.Produce(1, {right});
    EXPECT_EQ(host.Flush().segments,
              Segs({kSelectK, RasterBlock(Hex("00 00 0C 80 00 01 0C 30 80") + EmptyRecords(6))}));
}

struct SkipCase {
    const char* name;
    std::int32_t bands;
    std::vector<int> commands;
};

// The last count splits as 70000 − 2 × 32767 = 4466, which is 0x1172.
const SkipCase kSkipCases[] = {
    {"one command", 32767, {32767}},
    {"one band more", 32768, {32767, 1}},
    {"two full commands", 65534, {32767, 32767}},
    {"three commands", 70000, {32767, 32767, 0x1172}},
};

// A first line in band c.bands makes a pending skip of exactly c.bands bands.
TEST(BandSkips, PendingSkipSplitsAt32767Bands) {
    for (const SkipCase& c : kSkipCases) {
        SCOPED_TRACE(c.name);
        ReferenceHost host;
        ASSERT_EQ(host.Start(MakeSettings(kOnePlane, 8)), kOutputOk);
        host.Produce(c.bands * 8, {P("77 00 00 00")});
        std::vector<Bytes> want;
        for (int n : c.commands) want.push_back(Skip(n));
        want.push_back(kSelectK);
        want.push_back(RasterBlock(Hex("00 00 77 80") + EmptyRecords(7)));
        EXPECT_EQ(host.Flush().segments, want);
    }
}

// Line (bands + 1) × 8 opens band bands + 1 after band 0, leaving exactly bands bands between
// them.
TEST(BandSkips, SkipBetweenBandsSplitsAt32767Bands) {
    for (const SkipCase& c : kSkipCases) {
        SCOPED_TRACE(c.name);
        ReferenceHost host;
        ASSERT_EQ(host.Start(MakeSettings(kOnePlane, 8)), kOutputOk);
        host.Produce(0, {P("77 00 00 00")});
        std::vector<Bytes> want{kSelectK, RasterBlock(Hex("00 00 77 80") + EmptyRecords(7))};
        for (int n : c.commands) want.push_back(Skip(n));
        EXPECT_EQ(host.Produce((c.bands + 1) * 8, {P("77 00 00 00")}).segments, want);
    }
}

TEST(BandSkips, DeepestAcceptedBandStaysWithinTheSegmentArray) {
    // Pending skip and the skip between bands both near their largest.
    ReferenceHost host;
    ASSERT_EQ(host.Start(MakeSettings(kFourPlanes, 8)), kOutputOk);
    const std::vector<TestPlane> ink{P("10 00 00 00"), P("20 00 00 00"), P("30 00 00 00"), P("40 00 00 00")};
    host.Produce(1000000 * 8, ink);
    // 1000000 bands need 31 commands, since 30 × 32767 = 983010 falls short of it; the same count
    // holds for 999999.
    const CallOutput deep = host.Produce(OUTPUT_MAX_BAND_INDEX * 8 + 7, ink);
    ASSERT_EQ(deep.result, kOutputOk);
    // 31 skips of the pending 1000000 bands, selection, four blocks, 31 skips
    // of the 999999 bands between.
    EXPECT_EQ(deep.segments.size(), 31u + 1u + 4u + 31u);
    // Even this call's output, with both skips near their largest, must fit the segment array.
    EXPECT_LE(deep.segments.size(), static_cast<std::size_t>(OUTPUT_MAX_SEGMENTS));
    EXPECT_EQ(host.Flush().result, kOutputOk);
}

}  // namespace
}  // namespace om::test
