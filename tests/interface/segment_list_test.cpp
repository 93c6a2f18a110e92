// The SegmentList and Segment records as the host reads them: layout, one
// list per job, untouched reserved bytes, and an empty list when a call has
// nothing to send.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <type_traits>
#include <vector>

#include "call_driver.h"

namespace om::test {
namespace {

using enum Call;

static_assert(offsetof(SegmentList, count) == 0 && sizeof(SegmentList::count) == 2);
static_assert(std::is_same_v<decltype(SegmentList::count), std::int16_t>);
static_assert(offsetof(SegmentList, segments) == 8 && sizeof(SegmentList::segments) == 8);
static_assert(sizeof(SegmentList) == 16);
static_assert(offsetof(Segment, data) == 0 && sizeof(Segment::data) == 8);
static_assert(offsetof(Segment, length) == 8 && sizeof(Segment::length) == 4);
static_assert(std::is_same_v<decltype(Segment::length), std::uint32_t>);
static_assert(sizeof(Segment) == 16 && sizeof(Segment[OUTPUT_MAX_SEGMENTS]) == 88 * 16);

bool ZeroBytes(const void* p, std::size_t from, std::size_t to) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    for (std::size_t i = from; i < to; ++i) {
        if (b[i] != 0) return false;
    }
    return true;
}

// A fresh job's list is empty and points nowhere until the first
// publication; from then on every producing call of both variants hands back
// the same list over the same Segment array.
TEST(SegmentList, OneListAndOneArrayForTheWholeJob) {
    for (bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended" : "normal");
        Driver d(extended);
        SegmentList* list = d.list();
        const Segment* array = d.job->output->segments;
        EXPECT_EQ(list->count, 0);
        EXPECT_EQ(list->segments, nullptr);

        const std::vector<Call> calls =
            extended ? std::vector<Call>{kInitTwo, kInitPart, kProduce, kComplete, kProduce, kComplete,
                                         kFormFeed, kComplete, kInitPart, kProduce, kComplete, kFormFeed,
                                         kComplete, kFlush}
                     : std::vector<Call>{kInitTwo, kInitPart, kProduce, kComplete, kProduce, kComplete,
                                         kFlush, kComplete, kInitPart, kFlush};
        std::set<const SegmentList*> handedBack;
        for (Call c : calls) {
            SCOPED_TRACE(NameOf(c));
            d.out = nullptr;
            ASSERT_EQ(d.Do(c), kOutputOk);
            if (c == kProduce || c == kFlush || c == kFormFeed) {
                handedBack.insert(d.out);
                EXPECT_EQ(d.out, list);
                EXPECT_EQ(list->segments, array);
                EXPECT_TRUE(ZeroBytes(list, 2, 8)) << "reserved bytes of the SegmentList written";
                for (int i = 0; i < list->count; ++i) {
                    EXPECT_TRUE(ZeroBytes(&array[i], 12, 16)) << "reserved bytes of segment " << i << " written";
                }
            }
        }
        EXPECT_EQ(handedBack.size(), 1u);
        EXPECT_EQ(d.job->output->list, list);
        EXPECT_EQ(d.job->output->segments, array);
    }
}

// A line that stays in the band being assembled sends nothing: the call
// still publishes the list, with count 0, and the previous call's count is
// gone.
TEST(SegmentList, CallWithNothingToSendPublishesAnEmptyList) {
    Driver d;
    ASSERT_TRUE(d.Run({kInitTwo, kInitPart, kProduce}));
    ASSERT_EQ(d.list()->count, 1);  // setup command and page header
    ASSERT_TRUE(d.Run({kComplete}));
    EXPECT_EQ(d.list()->count, 1) << "the count belongs to the last producing call, not to completion";

    d.out = nullptr;
    ASSERT_EQ(d.Do(kProduce), kOutputOk);  // line 1, same band
    EXPECT_EQ(d.out, d.list());
    EXPECT_EQ(d.list()->count, 0);
    EXPECT_EQ(d.list()->segments, d.job->output->segments);
}

}  // namespace
}  // namespace om::test
