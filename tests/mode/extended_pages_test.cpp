// Page setup in the extended variant: the first page is set up in full, the
// pages after it keep the buffers and only restart the line states and empty
// the blocks (continuation); records that do not fit the buffers in place
// are refused without a change.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/output_module.h"
#include "job/job_context.h"
#include "page_checks.h"
#include "stream/line_encoding.h"
#include "support/alloc_faults.h"
#include "support/reference_host.h"
#include "support/stream_bytes.h"

namespace om::test {
namespace {

// Band 0 of a one-plane page whose line 0 is 00 12 00 00 and whose other
// lines are blank.
Bytes BandWithLineZero() {
    Bytes b = Hex("1B 28 46 14 00 00 00 00 00 12 80");
    for (int i = 0; i < 7; ++i) b = b + Hex("00 80");
    return b;
}

bool StartsWithSetupCommand(const Bytes& b) {
    return b.size() >= kSetupCommand.size() && std::equal(kSetupCommand.begin(), kSetupCommand.end(), b.begin());
}

// A page of 16 lines: ink on line 0, a blank line 9, ink on line 17. Band 1
// goes out blank (owed as a skip), band 2 lies below the page and stays in
// the band block.
void PrintPage(ReferenceHost& host, std::vector<CallOutput>* calls) {
    TestPlane none;
    none.null = true;
    calls->push_back(host.Produce(0, {Plane4(Hex("00 12 00 00"))}));
    calls->push_back(host.Produce(9, {none}));
    calls->push_back(host.Produce(17, {Plane4(Hex("00 00 00 30"))}));
    calls->push_back(host.FormFeed(16));
}

TEST(ExtendedPages, FirstPageSetsUpInFullLaterPagesContinue) {
    ReferenceHost host;
    const PrintSettings s = MakeSettings(kOnePlane, 8, 1);
    ASSERT_EQ(host.InitTwo(s), kOutputOk);
    JobContext* job = host.job();
    ASSERT_EQ(ViewOf(job).word.state, 10);
    ASSERT_EQ(ViewOf(job).word.variant, 1);

    // Page 1: full setup, committed 10 -> 11.
    AllocationLog firstLog;
    ASSERT_EQ(host.InitPart(s), kOutputOk);
    const JobView setUp = ViewOf(job);
    EXPECT_EQ(setUp.word.state, 11);
    EXPECT_EQ(firstLog.sizes().size(), 3u);
    EXPECT_EQ(setUp.commands.written, kSetupCommand);
    EXPECT_TRUE(setUp.bandsSetUp);
    EXPECT_EQ(setUp.extendedMode, 1);
    EXPECT_EQ(setUp.linesPerBand, 8);

    std::vector<CallOutput> page1;
    PrintPage(host, &page1);
    for (const CallOutput& c : page1) {
        ASSERT_EQ(c.result, kOutputOk);
        ASSERT_EQ(c.completeResult, kOutputOk);
    }
    ASSERT_FALSE(page1[0].segments.empty());
    EXPECT_EQ(page1[0].segments[0], kSetupAndHeader);
    const JobView fed = ViewOf(job);
    ASSERT_EQ(fed.word.state, 10);
    ASSERT_NE(fed.planes[0].band.written, kBareBlock) << "precondition: a band left over";
    ASSERT_NE(fed.pendingSkip, 0) << "precondition: a skip owed";

    for (int page = 2; page <= 3; ++page) {
        SCOPED_TRACE(page);
        // A staged record left behind, as staging leaves it in the middle of a band.
        AppendEmptyLine(&job->nextBand[0]);
        job->nextBand[0].mark = static_cast<std::int32_t>(job->nextBand[0].cur - job->nextBand[0].base);

        // Continuation: nothing obtained, no setup command, blocks emptied.
        const HeapCounters heap = Heap();
        ASSERT_EQ(host.InitPart(s), kOutputOk);
        const JobView v = ViewOf(job);
        EXPECT_EQ(v.word.state, 11);
        EXPECT_EQ(Heap().attempts, heap.attempts);
        EXPECT_TRUE(v.commands.written.empty());
        EXPECT_EQ(v.planes[0].band.base, fed.planes[0].band.base);
        EXPECT_EQ(v.planes[0].staging.base, fed.planes[0].staging.base);
        EXPECT_EQ(v.planes[0].lineBuffer, fed.planes[0].lineBuffer);
        EXPECT_EQ(v.planes[0].band.written, kBareBlock);
        EXPECT_EQ(v.planes[0].staging.written, kBareBlock);
        EXPECT_EQ(v.planes[0].staging.mark, 5);
        ExpectStartLines(v);
        EXPECT_EQ(v.pendingSkip, 0);
        // What a continuation leaves alone.
        EXPECT_EQ(v.phase, fed.phase);
        EXPECT_EQ(v.pageHeader, fed.pageHeader);
        EXPECT_EQ(v.lastPlaneSelect, fed.lastPlaneSelect);
        EXPECT_EQ(v.linesPerBand, 8);
        EXPECT_EQ(v.planes[0].pixelShift, 1);
        EXPECT_TRUE(v.bandsSetUp);

        // Band 0 of the new page carries this page's line 0 and nothing of
        // the band the last page left behind, with no skip in front.
        std::vector<CallOutput> calls;
        PrintPage(host, &calls);
        for (const CallOutput& c : calls) ASSERT_EQ(c.result, kOutputOk);
        for (const CallOutput& c : calls) {
            for (const Bytes& seg : c.segments) EXPECT_FALSE(StartsWithSetupCommand(seg)) << ToHex(seg);
        }
        EXPECT_EQ(calls[1].segments, std::vector<Bytes>{BandWithLineZero()});
        ASSERT_EQ(ViewOf(job).word.state, 10);
    }
}

// The narrower width of an accepted continuation is the one line intake
// holds lines to; the buffers keep the width they were sized for.
TEST(ExtendedPages, ContinuationWidthBoundsTheLines) {
    ReferenceHost host;
    ASSERT_EQ(host.Start(MakeSettings(kOnePlane, 16, 1)), kOutputOk);
    ASSERT_EQ(host.FormFeed(16).result, kOutputOk);
    // Another one-plane mode, 8 pixels wide.
    HeapCounters before = Heap();
    ASSERT_EQ(host.InitPart(MakeSettings({7, 0, 0, 2, 2, 10}, 8, 1)), kOutputOk);
    EXPECT_EQ(Heap().attempts, before.attempts) << "the buffers stay as they were sized";
    EXPECT_EQ(host.Produce(0, {Plane4(Hex("00 12 00 00 00 00 00 00"))}).result, kOutputBadArgument);
    EXPECT_EQ(host.Produce(0, {Plane4(Hex("00 12 00 00"))}).result, kOutputOk);
    ASSERT_EQ(host.FormFeed(16).result, kOutputOk);
    // Back to the full width of the buffers.
    before = Heap();
    ASSERT_EQ(host.InitPart(MakeSettings(kOnePlane, 16, 1)), kOutputOk);
    EXPECT_EQ(Heap().attempts, before.attempts) << "the buffers of the first page serve the full width again";
    EXPECT_EQ(host.Produce(0, {Plane4(Hex("00 12 00 00 00 00 00 00"))}).result, kOutputOk);
}

// Records refused in an extended job, on its first page (no buffers yet)
// and on a later page (four-plane buffers, 16 pixels wide, in place).
TEST(ExtendedPages, RefusedRecordsLeaveTheJobUnchanged) {
    struct Case {
        const char* name;
        PrintSettings record;
        bool laterPageOnly;
    };
    const Case cases[] = {
        {"extendedMode 0", MakeSettings(kFourPlanes, 16, 0), false},
        {"extendedMode 2", MakeSettings(kFourPlanes, 16, 2), false},
        {"extendedMode 257", MakeSettings(kFourPlanes, 16, 257), false},
        {"lineWidth -1", MakeSettings(kFourPlanes, -1, 1), false},
        {"lineWidth 16245", MakeSettings(kFourPlanes, 16245, 1), false},
        {"colorMode 0", MakeSettings({0, 0, 0, 2, 0, 15}, 16, 1), false},
        {"no entry", MakeSettings({9, 0, 0, 4, 0, 15}, 16, 1), false},
        {"one plane on four-plane buffers", MakeSettings(kOnePlane, 16, 1), true},
        {"three planes on four-plane buffers", MakeSettings(kThreePlanes, 16, 1), true},
        {"wider than the buffers", MakeSettings(kFourPlanes, 17, 1), true},
        {"widest page on narrower buffers", MakeSettings(kFourPlanes, OUTPUT_MAX_LINE_WIDTH, 1), true},
    };
    const PrintSettings good = MakeSettings(kFourPlanes, 16, 1);
    const Bytes ink = Hex("00 12 00 00");
    for (bool laterPage : {false, true}) {
        SCOPED_TRACE(laterPage ? "later page" : "first page");
        ReferenceHost host;
        ASSERT_EQ(host.InitTwo(good), kOutputOk);
        if (laterPage) {
            ASSERT_EQ(host.InitPart(good), kOutputOk);
            ASSERT_EQ(host.Produce(0, {Plane4(ink), Plane4(ink), Plane4(ink), Plane4(ink)}).result, kOutputOk);
            ASSERT_EQ(host.FormFeed(8).result, kOutputOk);
        }
        ASSERT_EQ(ViewOf(host.job()).word.state, 10);
        for (const Case& c : cases) {
            if (c.laterPageOnly && !laterPage) continue;
            SCOPED_TRACE(c.name);
            ExpectRefusedWithoutChange(host, c.record, kOutputBadArgument);
        }
        EXPECT_EQ(host.InitPart(good), kOutputOk);
        EXPECT_EQ(ViewOf(host.job()).word.state, 11);
    }
}

}  // namespace
}  // namespace om::test
