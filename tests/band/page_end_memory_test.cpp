// A page end refused for memory: OutputFlushThree and OutputFormFeedThree
// return kOutputNoMemory when a command node they need cannot be had,
// change nothing, and the repeated call sends the bytes a call without the
// fault sends. The cases are page ends that need a node the chain does not
// hold: the page header of a page without lines, and the form feed's page
// header in front of its last band.
#include <gtest/gtest.h>

#include "support/alloc_faults.h"
#include "support/job_snapshot.h"
#include "support/page_flow.h"

namespace om::test {
namespace {

struct PageEndCase {
    const char* name;
    bool extended;
    std::vector<std::int32_t> lines;   // inked lines of the page, then the page end
};

const PageEndCase kCases[] = {
    {"normal, no lines", false, {}},
    {"extended, no lines", true, {}},
    {"extended, lines in two bands", true, {0, 9}},
};

// Sets a one-plane page up and gives it the case's lines.
void StartPage(ReferenceHost& host, const PageEndCase& c) {
    ASSERT_EQ(host.Start(MakeSettings(kOnePlane, 8, c.extended ? 1 : 0)), kOutputOk);
    for (std::int32_t line : c.lines) {
        ASSERT_EQ(host.Produce(line, {P("00 12 00 30")}).result, kOutputOk) << "line " << line;
    }
}

CallOutput EndPage(ReferenceHost& host, const PageEndCase& c) {
    return c.extended ? host.FormFeed(16) : host.Flush();
}

std::int16_t EndPageRaw(ReferenceHost& host, const PageEndCase& c, const SegmentList** out) {
    return c.extended ? OutputFormFeedThree(host.handle(), out, 16) : OutputFlushThree(host.handle(), out);
}

TEST(PageEndMemory, ARefusedPageEndChangesNothingAndItsRetrySendsTheSameBytes) {
    for (const PageEndCase& c : kCases) {
        SCOPED_TRACE(c.name);
        ReferenceHost clean;
        StartPage(clean, c);
        const CallOutput want = EndPage(clean, c);
        ASSERT_EQ(want.result, kOutputOk);

        ReferenceHost host;
        StartPage(host, c);
        const JobSnapshot before = Snapshot(host.job());
        const SegmentList* const unwritten = reinterpret_cast<const SegmentList*>(&before);
        const SegmentList* out = unwritten;
        std::int16_t r;
        {
            FaultScope fault(1, true);
            r = EndPageRaw(host, c, &out);
            EXPECT_GE(fault.fired(), 1) << "the page end asked for no block";
        }
        EXPECT_EQ(r, kOutputNoMemory);
        JobSnapshot after = Snapshot(host.job());
        EXPECT_EQ(after.heap.live, before.heap.live) << "a block was kept";
        after.heap = before.heap;  // the failed attempt is the only heap event allowed
        EXPECT_EQ(Differences(before, after), "");
        EXPECT_EQ(out, unwritten) << "the out-variable was written";

        const CallOutput retry = EndPage(host, c);
        EXPECT_EQ(retry.result, kOutputOk);
        EXPECT_EQ(retry.segments, want.segments);
        EXPECT_EQ(host.stream(), clean.stream());
    }
}

}  // namespace
}  // namespace om::test
