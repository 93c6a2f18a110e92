// A row colour space outside host::ColorSpace's values (a number cast by a
// front end from its own raster) is refused, not read as one channel.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/raster_path.h"

namespace om::test {
namespace {

bool Discard(void*, const std::uint8_t*, std::size_t) { return true; }

TEST(HostColourSpace, AnUnknownSpaceIsRefused) {
    for (const int number : {6, 7, 255, -1}) {
        SCOPED_TRACE(number);
        const host::RowFormat format{static_cast<host::ColorSpace>(number), 8};
        EXPECT_EQ(host::ChannelCount(format.space), 0);
        EXPECT_FALSE(host::RowFormatValid(format));
        EXPECT_EQ(host::RowBytes(format, 10), 0u);

        host::RasterJob job({}, {Discard, nullptr});
        ASSERT_TRUE(job.Start());
        ASSERT_TRUE(job.StartPage(10, 1));
        const std::vector<std::uint8_t> row(40, 0x80);
        EXPECT_FALSE(job.PutRow(row.data(), format));
        EXPECT_EQ(job.failure().message, "rows of this layout are not taken");
    }
    for (const host::ColorSpace space : {host::ColorSpace::kGray, host::ColorSpace::kBlack, host::ColorSpace::kCmyk}) {
        EXPECT_TRUE(host::RowFormatValid({space, 8}));
    }
}

}  // namespace
}  // namespace om::test
