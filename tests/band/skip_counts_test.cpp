// Skips at the ends of their 16-bit range: a line whose skips leave no
// printable pixel is taken as blank, however far the counts reach past the
// line (even where width - rightSkip - leftSkip falls below -32768), and
// none of the ink in its bytes reaches the printer.
#include <gtest/gtest.h>

#include "support/page_flow.h"

namespace om::test {
namespace {

struct Counts {
    std::int16_t width, leftSkip, rightSkip;
};

TEST(SkipCounts, SkipsThatLeaveNoPrintablePixelGiveABlankLine) {
    const Counts cases[] = {
        {0, 32767, 32767},   // the count falls below the 16-bit range
        {8, 32767, 0},
        {8, 0, 32767},
        {8, 5, 4},           // the skips overlap by one pixel
        {8, 8, 0},           // leftSkip == width
    };
    for (const Counts& c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << ", skips " << c.leftSkip << ", " << c.rightSkip);
        ReferenceHost host;
        ASSERT_EQ(host.Start(MakeSettings(kOnePlane, 8)), kOutputOk);
        TestPlane plane = P("FF FF FF FF");
        plane.width = c.width;
        plane.leftSkip = c.leftSkip;
        plane.rightSkip = c.rightSkip;
        EXPECT_EQ(host.Produce(0, {plane}).result, kOutputOk);
        EXPECT_EQ(host.Flush().result, kOutputOk);
        // The page's first line sends setup command and page header; its
        // only band is blank, so nothing else goes out.
        EXPECT_EQ(host.stream(), kSetupAndHeader);
    }
}

}  // namespace
}  // namespace om::test
