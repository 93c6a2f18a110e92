// Ending pages: flush in the normal variant, form feeds and the end-of-job
// flush in the extended variant, pages one after another.
#include <gtest/gtest.h>

#include "job/job_context.h"
#include "support/alloc_faults.h"
#include "support/page_flow.h"

namespace om::test {
namespace {

TEST(PageEnd, PageWithoutLinesSendsThePageHeaderAlone) {
    ReferenceHost host;
    const PrintSettings settings = MakeSettings(kOnePlane, 8);
    ASSERT_EQ(host.Start(settings), kOutputOk);
    const CallOutput flush = host.Flush();
    EXPECT_EQ(flush.result, kOutputOk);
    EXPECT_EQ(flush.segments, Segs({kPageHeader}));
    EXPECT_EQ(flush.completeResult, kOutputOk);
    // The setup command left in the head was dropped with it: the next page
    // starts with exactly one.
    ASSERT_EQ(host.InitPart(settings), kOutputOk);
    EXPECT_EQ(host.Produce(0, {P("01 00 00 00")}).segments, Segs({kSetupAndHeader}));
}

// Three pages run on one host must give back, byte for byte, three copies of a page printed alone
// on a fresh host, so nothing a page leaves behind may change the next page's bytes.
TEST(PageEnd, NormalPagesRepeatTheirBytesAndReleaseTheirBuffers) {
    const PrintSettings settings = MakeSettings(kFourPlanes, 40);
    auto page = [&](ReferenceHost& host) {
        EXPECT_EQ(host.InitPart(settings), kOutputOk);
        for (int line = 3; line < 60; line += 5) {
            const std::uint8_t v = static_cast<std::uint8_t>(line);
            TestPlane c = Plane4(Bytes(20, v));
            TestPlane k = Plane4(Bytes{0, 0, v, v, v, 0});
            EXPECT_EQ(host.Produce(line, {c, P(""), P(""), k}).result, kOutputOk);
        }
        EXPECT_EQ(host.Flush().completeResult, kOutputOk);
    };
    ReferenceHost single;
    ASSERT_EQ(single.InitTwo(settings), kOutputOk);
    page(single);

    ReferenceHost host;
    ASSERT_EQ(host.InitTwo(settings), kOutputOk);
    // The heap level once the job is open and before any page; each completed page must bring the
    // heap back to it.
    const std::int64_t between = Heap().live;
    Bytes want;
    for (int p = 0; p < 3; ++p) {
        page(host);
        // single.stream() holds one page, so after p + 1 pages want is p + 1 copies of it.
        want = want + single.stream();
        EXPECT_EQ(Heap().live, between) << "page " << p << " kept blocks after its completion";
    }
    EXPECT_EQ(host.stream(), want);
}

TEST(PageEnd, LongPageKeepsTheCommandChainAtItsHead) {
    ReferenceHost host;
    ASSERT_EQ(host.Start(MakeSettings(kOnePlane, 64)), kOutputOk);
    std::int64_t steady = -1;
    // The step is 13 after a multiple of 7 and 1 otherwise (0, 13, 14, 27, 28, 41, …), so some
    // gaps jump a whole band, as 28 to 41 jumps band 4, and skips are sent along the way.
    for (int line = 0; line < 5000; line += (line % 7 == 0 ? 13 : 1)) {
        Bytes bytes(32, 0);
        // One inked byte that moves along the line with line % 32, so no two neighbouring lines
        // are the same.
        bytes[static_cast<std::size_t>(line % 32)] = 0x5A;
        const CallOutput out = host.Produce(line, {Plane4(bytes)});
        ASSERT_EQ(out.result, kOutputOk);
        ASSERT_EQ(out.completeResult, kOutputOk);
        const JobContext* job = host.job();
        ASSERT_EQ(job->commands.next, nullptr) << "line " << line;
        ASSERT_EQ(job->commands.cur, job->commands.base);
        // The heap level is taken after the first completed line; from then on it must stay flat,
        // so 5000 lines grow neither the chain nor the heap.
        if (steady < 0) steady = Heap().live;
        ASSERT_EQ(Heap().live, steady) << "line " << line;
    }
    EXPECT_EQ(host.Flush().completeResult, kOutputOk);
}

struct FormFeedCase {
    const char* name;
    std::int32_t pageLines;
    bool sendsLastBand;
};

TEST(FormFeed, SendsTheLastBandOnlyWhenItLiesWithinThePage) {
    // Page ink in band 0 and band 12 (line 100, line 4 of its band).
    const FormFeedCase cases[] = {
        {"page ends where the band starts", 96, false},
        {"page ends inside the band", 100, false},
        {"page ends with the band", 104, true},
        {"page ends below the band", 200, true},
    };
    const Bytes band12 = RasterBlock(EmptyRecords(4) + Hex("00 00 22 80") + EmptyRecords(3));
    for (const FormFeedCase& c : cases) {
        SCOPED_TRACE(c.name);
        ReferenceHost host;
        const PrintSettings settings = MakeSettings(kOnePlane, 8, 1);
        ASSERT_EQ(host.Start(settings), kOutputOk);
        host.Produce(0, {P("11 00 00 00")});
        EXPECT_EQ(host.Produce(100, {P("22 00 00 00")}).segments,
                  Segs({kSelectK, RasterBlock(Hex("00 00 11 80") + EmptyRecords(7)), Skip(11)}));
        const CallOutput feed = host.FormFeed(c.pageLines);
        ASSERT_EQ(feed.result, kOutputOk);
        EXPECT_EQ(feed.segments, c.sendsLastBand ? Segs({kPageHeader, band12}) : Segs({kPageHeader}));
        ASSERT_EQ(feed.completeResult, kOutputOk);

        // The next page keeps the buffers; whatever the last page left in
        // them never reaches it.
        ASSERT_EQ(host.InitPart(settings), kOutputOk);
        EXPECT_TRUE(host.Produce(3, {P("33 00 00 00")}).segments.empty());
        EXPECT_EQ(host.FormFeed(104).segments,
                  Segs({kPageHeader, RasterBlock(EmptyRecords(3) + Hex("00 00 33 80") + EmptyRecords(4))}));
    }
}

TEST(FormFeed, RefusedInTheNormalVariant) {
    ReferenceHost host;
    ASSERT_EQ(host.Start(MakeSettings(kOnePlane, 8)), kOutputOk);
    host.Produce(0, {P("11 00 00 00")}, false);
    const SegmentList* before = host.lastList();
    const std::int16_t countBefore = before->count;
    ASSERT_EQ(host.Complete(), kOutputOk);
    // The form feed is refused with kOutputFailed and leaves the last list's count alone; a Flush
    // still ends the page afterwards.
    EXPECT_EQ(host.FormFeed(104).result, kOutputFailed);
    EXPECT_EQ(host.lastList()->count, countBefore);
    EXPECT_EQ(host.Flush().result, kOutputOk);
}

// In the extended variant, a Flush with no page open is the job's last call: two segments, a
// command sequence and a single 0C byte.
TEST(FormFeed, EndOfJobFlushBeforeAnyPage) {
    ReferenceHost host;
    ASSERT_EQ(host.InitTwo(MakeSettings(kOnePlane, 8, 1)), kOutputOk);
    const CallOutput flush = host.Flush();
    ASSERT_EQ(flush.result, kOutputOk);
    EXPECT_EQ(flush.segments, Segs({Hex("1B 28 49 01 00 01 1B 28 4A 01 00 00"), Hex("0C")}));
    EXPECT_EQ(flush.completeResult, kOutputOk);
    // The job is finished: only closing is left.
    EXPECT_EQ(host.InitPart(MakeSettings(kOnePlane, 8, 1)), kOutputWrongState);
    EXPECT_EQ(host.Flush().result, kOutputWrongState);
}

// After a form feed in the extended variant, Flush sends nothing and leaves no list to commit, so
// Complete is refused while a new page can still begin.
TEST(FormFeed, FlushAfterPagesReturnsAnEmptyListAndCommitsNothing) {
    ReferenceHost host;
    const PrintSettings settings = MakeSettings(kOnePlane, 8, 1);
    ASSERT_EQ(host.Start(settings), kOutputOk);
    host.Produce(0, {P("11 00 00 00")});
    ASSERT_EQ(host.FormFeed(8).completeResult, kOutputOk);
    const CallOutput flush = host.Flush(false);
    EXPECT_EQ(flush.result, kOutputOk);
    EXPECT_TRUE(flush.segments.empty());
    EXPECT_EQ(host.Complete(), kOutputWrongState);
    EXPECT_EQ(host.InitPart(settings), kOutputOk);  // still between pages
}

}  // namespace
}  // namespace om::test
