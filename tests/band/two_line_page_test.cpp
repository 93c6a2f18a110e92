// The two-line one-plane page (lines 0 and 9, then the flush), end to end
// through the exports.
#include <gtest/gtest.h>

#include "support/page_flow.h"

namespace om::test {
namespace {

TEST(TwoLinePage, ComesOutByteExactThroughTheExports) {
    ReferenceHost host;
    ASSERT_EQ(host.Start(MakeSettings(kOnePlane, 8)), kOutputOk);

    const CallOutput first = host.Produce(0, {Plane4(Hex("00 12 00 00"))});
    ASSERT_EQ(first.result, kOutputOk);
    ASSERT_EQ(first.segments.size(), 1u);
    EXPECT_EQ(first.segments[0], kSetupAndHeader);
    EXPECT_EQ(first.completeResult, kOutputOk);

    const CallOutput second = host.Produce(9, {Plane4(Hex("00 00 00 30"))});
    ASSERT_EQ(second.result, kOutputOk);
    ASSERT_EQ(second.segments.size(), 2u);
    EXPECT_EQ(second.segments[0], Hex("1B 28 4C 01 00 4B"));
    EXPECT_EQ(second.segments[1], Hex("1B 28 46 14 00 00 00 00 00 12 80") + EmptyRecords(7));

    const CallOutput flush = host.Flush();
    ASSERT_EQ(flush.result, kOutputOk);
    ASSERT_EQ(flush.segments.size(), 1u);
    EXPECT_EQ(flush.segments[0], Hex("1B 28 46 14 00 00 80 00 FE 00 00 30 80") + EmptyRecords(6));
    EXPECT_EQ(flush.completeResult, kOutputOk);
}

}  // namespace
}  // namespace om::test
