// Creating and releasing a job: OutputOpen's six allocations and their
// failures, a fresh JobContext, and OutputClose releasing everything the job
// holds wherever the host stops.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "base/alloc.h"
#include "base/output_module.h"
#include "job/job_context.h"
#include "support/alloc_faults.h"
#include "support/fault_sweep.h"
#include "support/job_snapshot.h"
#include "support/page_flow.h"
#include "support/reference_host.h"
#include "support/settings.h"

namespace om::test {
namespace {

// A handle variable that holds something other than null.
JobContext* Stale() {
    // The static gives an address that lives for the whole run and is never dereferenced, only
    // compared, so a failed open that writes null over it can be seen.
    static int marker;
    return reinterpret_cast<JobContext*>(&marker);
}

TEST(OpenJob, NullAddressAllocatesNothing) {
    const HeapCounters before = Heap();
    // A null handle address must be refused before anything is asked of the allocator, so the
    // attempt count stays where it was.
    EXPECT_EQ(OutputOpen(nullptr), kOutputOpenFailed);
    EXPECT_EQ(Heap().attempts, before.attempts);
}

// Every allocation of OutputOpen failed in turn, once and from then on: each
// failure is a clean refusal (kOutputOpenFailed, the handle variable null,
// no block left behind), and the next OutputOpen makes a job that works.
// The loop ends at the first k where no fault fired: that open succeeds.
TEST(OpenJob, FailingEachAllocationInTurnLeavesNothingAllocated) {
    const FaultSweepCounts failures = SweepAllocationFaults(100, [](FaultPass& pass) {
        // The handle starts non-null, so a failed open has to write null over it and cannot simply
        // leave it alone.
        JobContext* job = Stale();
        const HeapCounters before = Heap();
        std::int16_t result = 0;
        // Only OutputOpen runs armed, so injected faults hit its allocations and not the test's
        // own Heap reads or the retry below.
        pass.Armed([&] { result = OutputOpen(&job); });
        // No fault fired in this pass, so every allocation succeeded: the open must work, and
        // closing it must bring the live count back.
        if (pass.fired() == 0) {
            EXPECT_EQ(result, kOutputOpened);
            ASSERT_NE(job, nullptr);
            OutputClose(&job);
            EXPECT_EQ(Heap().live, before.live);
            return;
        }
        EXPECT_EQ(result, kOutputOpenFailed);
        EXPECT_EQ(job, nullptr);
        // Equal live counts mean the blocks the open obtained before the failing allocation were
        // given back on the failure path.
        EXPECT_EQ(Heap().live, before.live) << "blocks of the failed open still held";

        ReferenceHost retry;
        ASSERT_EQ(retry.openResult(), kOutputOpened);
        ASSERT_EQ(retry.Start(MakeSettings(kOnePlane, 8)), kOutputOk);
        EXPECT_EQ(retry.Produce(0, {Plane4({0x00, 0x12, 0x00, 0x00})}).segments,
                  std::vector<Bytes>{kSetupAndHeader});
    });
    // Both kinds of failure must have been exercised at least once, or the sweep proved less than
    // it claims.
    EXPECT_GT(failures.transient, 0);
    EXPECT_GT(failures.persistent, 0);
}

TEST(OpenJob, FreshJobHoldsOnlyItsOwnRecords) {
    JobContext* job = nullptr;
    ASSERT_EQ(OutputOpen(&job), kOutputOpened);
    ASSERT_NE(job, nullptr);
    // A fresh job is at the "opened" point of the normal table: state 1, variant 0, with an empty,
    // unpublished SegmentList.
    const JobView v = ViewOf(job);
    EXPECT_TRUE(v.hasOutput);
    EXPECT_EQ(v.word.state, 1);
    EXPECT_EQ(v.word.variant, 0);
    EXPECT_EQ(v.segmentCount, 0);
    EXPECT_FALSE(v.segmentsPublished);

    ASSERT_TRUE(v.commands.held());
    EXPECT_TRUE(v.commands.written.empty());
    EXPECT_FALSE(v.commands.chained);
    // The command block is the one buffer a fresh job already holds: 4096 bytes, nothing written,
    // no chained nodes, mark at 0.
    EXPECT_EQ(v.commands.capacity, 4096);
    EXPECT_EQ(v.commands.mark, 0);

    EXPECT_EQ(v.planeCount, 0);
    EXPECT_FALSE(v.bandsSetUp);
    EXPECT_EQ(v.extendedMode, 0);
    EXPECT_EQ(v.pendingSkip, 0);
    EXPECT_EQ(v.phase, Phase::kPageSetUp);
    // All plane slots are checked, not just the first planeCount, since planeCount is 0 here and
    // the plane buffers only come with page setup.
    for (const PlaneView& plane : v.planes) {
        EXPECT_FALSE(plane.band.held());
        EXPECT_FALSE(plane.staging.held());
        EXPECT_EQ(plane.lineBuffer, nullptr);
    }
    OutputClose(&job);
}

TEST(CloseJob, DirectlyAfterOpenReleasesEverything) {
    const HeapCounters before = Heap();
    JobContext* job = nullptr;
    ASSERT_EQ(OutputOpen(&job), kOutputOpened);
    JobContext* const opened = job;
    const HeapCounters open = Heap();
    OutputClose(&job);
    // An unchanged attempt count shows that closing asks the allocator for nothing.
    EXPECT_EQ(Heap().attempts, open.attempts);
    EXPECT_EQ(Heap().live, before.live);
    // The handle now points at released memory; it is only compared here, never read through.
    EXPECT_EQ(job, opened) << "OutputClose must not write the handle variable";
}

// Wherever the host stops, OutputClose gives every block back: nothing stays
// outstanding and nothing is released twice (the sanitizer build would trip).
TEST(CloseJob, ReleasesEverythingWhereverTheJobStands) {
    // Each plane has ink at a different byte, so every plane carries data and all four get band
    // work.
    const std::vector<TestPlane> four = {Plane4({0x12, 0, 0, 0}), Plane4({0, 0x34, 0, 0}),
                                         Plane4({0, 0, 0x56, 0}), Plane4({0, 0, 0, 0x78})};
    const PrintSettings normal = MakeSettings(kFourPlanes, 8);
    const PrintSettings extended = MakeSettings(kFourPlanes, 8, 1);
    struct Case {
        const char* name;
        std::function<void(ReferenceHost&)> run;
    };
    // Each case stops the job at a different point, from a refused first call through both
    // variants' page cycles to an extended job that is finished.
    const std::vector<Case> cases = {
        {"after a refused call", [&](ReferenceHost& h) { EXPECT_EQ(h.Complete(), kOutputWrongState); }},
        {"after a failed OutputInitTwo", [&](ReferenceHost& h) { EXPECT_EQ(h.InitTwo(normal, 559), kOutputBadArgument); }},
        {"page set up, four planes", [&](ReferenceHost& h) { EXPECT_EQ(h.Start(normal), kOutputOk); }},
        {"refused call mid-page",
         [&](ReferenceHost& h) {
             EXPECT_EQ(h.Start(normal), kOutputOk);
             EXPECT_EQ(h.InitPart(normal), kOutputWrongState);
         }},
        {"line outstanding with extra command nodes",
         [&](ReferenceHost& h) {
             EXPECT_EQ(h.Start(normal), kOutputOk);
             EXPECT_EQ(h.Produce(0, four).result, kOutputOk);
             EXPECT_EQ(h.Produce(40, four, false).result, kOutputOk);
             // This check guards the case itself: without chained command nodes, closing would not
             // be tested on a chain.
             EXPECT_TRUE(ViewOf(h.job()).commands.chained) << "the case should leave command nodes behind the head";
         }},
        {"flush outstanding",
         [&](ReferenceHost& h) {
             EXPECT_EQ(h.Start(normal), kOutputOk);
             EXPECT_EQ(h.Produce(3, four).result, kOutputOk);
             EXPECT_EQ(h.Flush(false).result, kOutputOk);
         }},
        {"after the completion of a flush",
         [&](ReferenceHost& h) {
             EXPECT_EQ(h.Start(normal), kOutputOk);
             EXPECT_EQ(h.Produce(3, four).result, kOutputOk);
             EXPECT_EQ(h.Flush().completeResult, kOutputOk);
             // Completing a normal flush drops the page's line buffers; the extended form feed
             // below keeps them, so closing is tested both ways.
             EXPECT_EQ(ViewOf(h.job()).planes[0].lineBuffer, nullptr);
         }},
        {"second page mid-way",
         [&](ReferenceHost& h) {
             EXPECT_EQ(h.Start(normal), kOutputOk);
             EXPECT_EQ(h.Flush().completeResult, kOutputOk);
             EXPECT_EQ(h.InitPart(normal), kOutputOk);
             EXPECT_EQ(h.Produce(17, four, false).result, kOutputOk);
         }},
        {"after a page setup without memory",
         [&](ReferenceHost& h) {
             EXPECT_EQ(h.InitTwo(normal), kOutputOk);
             // The fault makes InitPart run short of memory partway through page setup, so closing
             // has to cope with a half-built page.
             FaultScope fault(5);
             EXPECT_EQ(h.InitPart(normal), kOutputNoMemory);
         }},
        {"extended: page fed, outstanding",
         [&](ReferenceHost& h) {
             EXPECT_EQ(h.Start(extended), kOutputOk);
             EXPECT_EQ(h.Produce(0, four).result, kOutputOk);
             EXPECT_EQ(h.FormFeed(64, false).result, kOutputOk);
         }},
        {"extended: between pages, buffers kept",
         [&](ReferenceHost& h) {
             EXPECT_EQ(h.Start(extended), kOutputOk);
             EXPECT_EQ(h.Produce(0, four).result, kOutputOk);
             EXPECT_EQ(h.FormFeed(64).completeResult, kOutputOk);
             EXPECT_NE(ViewOf(h.job()).planes[0].lineBuffer, nullptr);
         }},
        {"extended: finished",
         [&](ReferenceHost& h) {
             EXPECT_EQ(h.InitTwo(extended), kOutputOk);
             EXPECT_EQ(h.Flush().completeResult, kOutputOk);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HeapCounters before = Heap();
        {
            ReferenceHost host;
            ASSERT_EQ(host.openResult(), kOutputOpened);
            c.run(host);
            host.Close();
        }
        const HeapCounters after = Heap();
        EXPECT_EQ(after.live, before.live);
        // Two checks: the live count is back where it started, and the case freed as many blocks
        // as it allocated.
        EXPECT_EQ(after.frees - before.frees, after.allocations - before.allocations);
    }
}

// Blocks in plane slots above planeCount (here all six, with planeCount 0)
// are released too.
TEST(CloseJob, ReleasesEveryPlaneSlotWhateverThePlaneCount) {
    const HeapCounters before = Heap();
    JobContext* job = nullptr;
    ASSERT_EQ(OutputOpen(&job), kOutputOpened);
    // The blocks are put into every slot by hand, bypassing page setup, so planeCount stays 0 and
    // only a close that walks all slots frees them.
    for (int i = 0; i < kPlaneSlots; ++i) {
        job->planes[i].band.base = static_cast<std::uint8_t*>(AllocZeroed(64));
        job->planes[i].band.cur = job->planes[i].band.base;
        job->nextBand[i].base = static_cast<std::uint8_t*>(AllocZeroed(64));
        job->lineBuffers[i] = static_cast<std::uint8_t*>(AllocZeroed(8));
    }
    // A chained node on the last slot's band makes close follow a chain in a slot that no plane
    // uses.
    ASSERT_NE(AddNode(&job->planes[5].band, 64), nullptr);
    ASSERT_EQ(ViewOf(job).planeCount, 0);
    OutputClose(&job);
    EXPECT_EQ(Heap().live, before.live);
}

// FreePlaneBuffers gives back each plane's band block, staging block and
// line buffer, nulls the pointers, and releases nothing a second time.
TEST(CloseJob, FreePlaneBuffersReleasesEachPlaneBlockOnce) {
    ReferenceHost host;
    ASSERT_EQ(host.Start(MakeSettings(kFourPlanes, 8)), kOutputOk);
    JobContext* job = host.job();
    ASSERT_EQ(ViewOf(job).planeCount, 4);

    // After the flush the page holds no plane buffers, so the next InitPart allocates them afresh
    // and the live-count difference counts exactly the page's blocks.
    ASSERT_EQ(host.Flush().completeResult, kOutputOk);  // the page's buffers go, as after every flush
    const HeapCounters beforeSetup = Heap();
    ASSERT_EQ(host.InitPart(MakeSettings(kFourPlanes, 8)), kOutputOk);
    const std::int64_t pageBlocks = Heap().live - beforeSetup.live;
    ASSERT_GT(pageBlocks, 0);

    HeapCounters before = Heap();
    FreePlaneBuffers(job);
    // FreePlaneBuffers must give back exactly the blocks that setup obtained, neither fewer nor
    // more.
    EXPECT_EQ(before.live - Heap().live, pageBlocks) << "every block of the page setup released";
    for (const PlaneView& plane : ViewOf(job).planes) {
        EXPECT_FALSE(plane.band.held());
        EXPECT_FALSE(plane.band.chained);
        EXPECT_FALSE(plane.staging.held());
        EXPECT_EQ(plane.lineBuffer, nullptr);
    }
    before = Heap();
    // With every pointer nulled by the first call, a second call must find nothing left to free.
    FreePlaneBuffers(job);
    EXPECT_EQ(Heap().frees, before.frees);
}

}  // namespace
}  // namespace om::test
