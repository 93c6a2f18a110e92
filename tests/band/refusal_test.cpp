// Lines the module refuses: nothing changes, the job goes on as if the call
// had never been made.
#include <gtest/gtest.h>

#include "support/page_flow.h"

namespace om::test {
namespace {

// One line the module must refuse: its number and its single plane.
struct RefusedLine {
    const char* name;
    std::int32_t lineNumber;
    TestPlane plane;
};

// Builds a plane of (width + 1) / 2 bytes of 0x11 with the given counts; width 9 gives five bytes,
// and a width of zero or less still gets one byte.
TestPlane Wide(std::int16_t width, std::int16_t left = 0, std::int16_t right = 0) {
    TestPlane p = Plane4(Bytes(static_cast<std::size_t>(width > 0 ? (width + 1) / 2 : 1), 0x11));
    p.width = width;
    p.leftSkip = left;
    p.rightSkip = right;
    return p;
}

// Lines 10 and 12 are staged (band 1) before each refused call.
void Prepare(ReferenceHost& host) {
    ASSERT_EQ(host.Start(MakeSettings(kOnePlane, 8)), kOutputOk);
    ASSERT_EQ(host.Produce(10, {P("10 00 00 00")}).result, kOutputOk);
    ASSERT_EQ(host.Produce(12, {P("12 00 00 00")}).result, kOutputOk);
}

void Finish(ReferenceHost& host) {
    ASSERT_EQ(host.Produce(30, {P("30 00 00 00")}).result, kOutputOk);
    ASSERT_EQ(host.Flush().result, kOutputOk);
}

TEST(LineRefusals, LeaveTheJobAsItWas) {
    const RefusedLine cases[] = {
        {"negative line number", -1, P("01 00 00 00")},
        {"line repeated", 12, P("01 00 00 00")},
        {"line going back within the band", 11, P("01 00 00 00")},
        {"line going back to an earlier band", 3, P("01 00 00 00")},
        {"band beyond the deepest accepted", (OUTPUT_MAX_BAND_INDEX + 1) * 8, P("01 00 00 00")},
        {"plane wider than the page", 20, Wide(9)},
        {"negative width", 20, Wide(-2)},
        {"negative left skip", 20, Wide(8, -1, 0)},
        {"negative right skip", 20, Wide(8, 0, -1)},
    };
    // The reference job never sees a refused call; the stream of each case must come out the same
    // as this one.
    ReferenceHost reference;
    Prepare(reference);
    Finish(reference);

    for (const RefusedLine& c : cases) {
        SCOPED_TRACE(c.name);
        ReferenceHost host;
        Prepare(host);
        const SegmentList* list = host.lastList();
        const std::int16_t count = list->count;
        // A pointer value that no call returns, so a refused call writing the out-variable shows
        // up; the test never reads through it.
        const SegmentList* out = reinterpret_cast<const SegmentList*>(0x1234);
        const std::vector<TestPlane> planes{c.plane};
        const RasterLine line = MakeRasterLine(c.lineNumber, planes);
        EXPECT_EQ(OutputProduceThree(host.handle(), &line, &out), kOutputBadArgument);
        EXPECT_EQ(out, reinterpret_cast<const SegmentList*>(0x1234)) << "out-variable written";
        EXPECT_EQ(list->count, count) << "segment list touched";
        // Complete finds nothing to commit, since the refused call left no new list pending.
        EXPECT_EQ(host.Complete(), kOutputWrongState) << "state moved";
        Finish(host);
        EXPECT_EQ(host.stream(), reference.stream());
    }
}

// Counts and line numbers just inside the limits that the cases above cross.
TEST(LineRefusals, WhatIsAccepted) {
    ReferenceHost host;
    ASSERT_EQ(host.Start(MakeSettings(kOnePlane, 8)), kOutputOk);
    // A null plane stays blank whatever its counts say.
    TestPlane nullPlane = P("");
    nullPlane.width = -5;
    nullPlane.leftSkip = -1;
    EXPECT_EQ(host.Produce(0, {nullPlane}).result, kOutputOk);
    // Skips wider than the line leave no printable pixel.
    EXPECT_EQ(host.Produce(1, {Wide(8, 6, 6)}).result, kOutputOk);
    // Width 8 equals the page width and is taken, while Wide(9) above is refused.
    EXPECT_EQ(host.Produce(2, {Wide(8)}).result, kOutputOk);        // as wide as the page
    // The last line of band OUTPUT_MAX_BAND_INDEX is taken; the first line of the next band is
    // refused above.
    EXPECT_EQ(host.Produce(OUTPUT_MAX_BAND_INDEX * 8 + 7, {Wide(8)}).result, kOutputOk);
    EXPECT_EQ(host.Flush().result, kOutputOk);
}

// Before any page is set up, a line is refused with kOutputWrongState and the out-variable stays
// null. Once a page is open, a list left uncommitted blocks the next line until Complete, and the
// first list keeps its single setup-and-header segment.
TEST(LineRefusals, RefusedWhereTheStateDoesNotFit) {
    ReferenceHost host;
    ASSERT_EQ(host.InitTwo(MakeSettings(kOnePlane, 8)), kOutputOk);
    const std::vector<TestPlane> planes{P("01 00 00 00")};
    const RasterLine line = MakeRasterLine(0, planes);
    const SegmentList* out = nullptr;
    EXPECT_EQ(OutputProduceThree(host.handle(), &line, &out), kOutputWrongState);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(host.InitPart(MakeSettings(kOnePlane, 8)), kOutputOk);
    EXPECT_EQ(host.Produce(line, false).result, kOutputOk);
    const SegmentList* first = host.lastList();
    ASSERT_EQ(first->count, 1);
    EXPECT_EQ(OutputProduceThree(host.handle(), &line, &out), kOutputWrongState);
    EXPECT_EQ(first->count, 1);
    EXPECT_EQ(Bytes(first->segments[0].data, first->segments[0].data + first->segments[0].length),
              kSetupAndHeader);
}

}  // namespace
}  // namespace om::test
