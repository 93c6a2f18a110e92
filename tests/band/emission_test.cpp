// Bands going out: plane selection only when it changes, planes without ink
// emptied and sent bare under a colour selection.
#include <gtest/gtest.h>

#include "support/page_flow.h"

namespace om::test {
namespace {

TEST(PlaneSelection, FourPlanesSwitchBetweenKAndColour) {
    ReferenceHost host;
    ASSERT_EQ(host.Start(MakeSettings(kFourPlanes, 8)), kOutputOk);
    const Bytes inked = Hex("00 00 11 80") + EmptyRecords(7);
    host.Produce(0, {P(""), P(""), P(""), P("11 00 00 00")});          // band 0: K only
    EXPECT_EQ(host.Produce(8, {P("11 00 00 00"), P(""), P(""), P("")}).segments,  // band 1: C only
              Segs({kSelectK, RasterBlock(inked)}));
    EXPECT_EQ(host.Produce(16, {P("11 00 00 00"), P(""), P(""), P("")}).segments,
              Segs({kSelectCmyk, RasterBlock(inked), kBareBlock, kBareBlock, kBareBlock}));
    // Same selection again: no command; planes without ink still go out bare.
    EXPECT_EQ(host.Flush().segments, Segs({RasterBlock(inked), kBareBlock, kBareBlock, kBareBlock}));
}

TEST(PlaneSelection, KAndAnotherPlaneSelectAllFour) {
    ReferenceHost host;
    ASSERT_EQ(host.Start(MakeSettings(kFourPlanes, 8)), kOutputOk);
    host.Produce(0, {P(""), P(""), P("22 00 00 00"), P("11 00 00 00")});
    EXPECT_EQ(host.Flush().segments,
              Segs({kSelectCmyk, kBareBlock, kBareBlock, RasterBlock(Hex("00 00 22 80") + EmptyRecords(7)),
                    RasterBlock(Hex("00 00 11 80") + EmptyRecords(7))}));
}

TEST(PlaneSelection, ThreePlanesAlwaysSelectCmy) {
    ReferenceHost host;
    ASSERT_EQ(host.Start(MakeSettings(kThreePlanes, 8)), kOutputOk);
    host.Produce(0, {P(""), P(""), P("33 00 00 00")});
    const Bytes inked = RasterBlock(Hex("00 00 33 80") + EmptyRecords(7));
    EXPECT_EQ(host.Produce(8, {P("33 00 00 00"), P(""), P("")}).segments,
              Segs({kSelectCmy, kBareBlock, kBareBlock, inked}));
    EXPECT_EQ(host.Flush().segments, Segs({inked, kBareBlock, kBareBlock}));
}

TEST(PlaneSelection, OnePlaneSelectsKOncePerPage) {
    ReferenceHost host;
    ASSERT_EQ(host.Start(MakeSettings(kOnePlane, 8)), kOutputOk);
    const Bytes inked = RasterBlock(Hex("00 00 44 80") + EmptyRecords(7));
    host.Produce(0, {P("44 00 00 00")});
    EXPECT_EQ(host.Produce(8, {P("44 00 00 00")}).segments, Segs({kSelectK, inked}));
    EXPECT_EQ(host.Produce(40, {P("44 00 00 00")}).segments, Segs({inked, Skip(3)}));
    EXPECT_EQ(host.Flush().segments, Segs({inked}));
    // A new page selects again: page setup forgets the last selection.
    ASSERT_EQ(host.InitPart(MakeSettings(kOnePlane, 8)), kOutputOk);
    EXPECT_EQ(host.Produce(0, {P("44 00 00 00")}).segments, Segs({kSetupAndHeader}));
    EXPECT_EQ(host.Flush().segments, Segs({kSelectK, inked}));
}

TEST(PlaneSelection, NullPlanesStillGetARecordPerLine) {
    // A plane blank on a line still receives its 00 80, so every band block
    // holds eight records and the blank plane is recognised as such.
    ReferenceHost host;
    ASSERT_EQ(host.Start(MakeSettings(kThreePlanes, 8)), kOutputOk);
    host.Produce(2, {P("55 00 00 00"), P(""), P("")});
    host.Produce(5, {P(""), P("66 00 00 00"), P("")});
    EXPECT_EQ(host.Flush().segments,
              Segs({kSelectCmy, RasterBlock(EmptyRecords(2) + Hex("00 00 55 80") + EmptyRecords(5)),
                    RasterBlock(EmptyRecords(5) + Hex("00 00 66 80") + EmptyRecords(2)), kBareBlock}));
}

}  // namespace
}  // namespace om::test
