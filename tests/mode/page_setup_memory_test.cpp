// Page setup when the heap refuses: every allocation of a setup is failed in
// turn, once and from then on. The failed call answers kOutputNoMemory and
// leaves the job as it was, nothing leaks, and the same call repeated
// without faults gives what a first-time success gives: the same stream for
// the page printed after it (one setup command).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/output_module.h"
#include "job/job_context.h"
#include "page_checks.h"
#include "support/alloc_faults.h"
#include "support/fault_sweep.h"
#include "support/reference_host.h"
#include "support/stream_bytes.h"

namespace om::test {
namespace {

struct Scenario {
    const char* name;
    ModeKeys keys;
    std::int16_t lineWidth;
    std::int16_t extendedMode;
    bool secondPage;  // set up page 2, after a printed page 1
    int planes;
};

const Scenario kScenarios[] = {
    {"first page, four planes", kFourPlanes, 1001, 0, false, 4},
    {"second page, one plane", kOnePlane, 8, 0, true, 1},
    {"second page, widest three-plane page", kThreePlanes, OUTPUT_MAX_LINE_WIDTH, 0, true, 3},
    {"extended first page, three planes", kThreePlanes, 64, 1, false, 3},
};

PrintSettings SettingsOf(const Scenario& sc) { return MakeSettings(sc.keys, sc.lineWidth, sc.extendedMode); }

void PrintPage(ReferenceHost& host, const Scenario& sc) {
    const std::vector<TestPlane> line0(static_cast<std::size_t>(sc.planes), Plane4(Hex("00 12 00 00")));
    const std::vector<TestPlane> line9(static_cast<std::size_t>(sc.planes), Plane4(Hex("00 00 00 30")));
    ASSERT_EQ(host.Produce(0, line0).result, kOutputOk);
    ASSERT_EQ(host.Produce(9, line9).result, kOutputOk);
    ASSERT_EQ((sc.extendedMode == 1 ? host.FormFeed(16) : host.Flush()).result, kOutputOk);
}

// The job up to the page setup under test.
void Prepare(ReferenceHost& host, const Scenario& sc) {
    ASSERT_EQ(host.InitTwo(SettingsOf(sc)), kOutputOk);
    if (sc.secondPage) {
        ASSERT_EQ(host.InitPart(SettingsOf(sc)), kOutputOk);
        PrintPage(host, sc);
    }
}

// What the page after a successful setup sends.
Bytes Finish(ReferenceHost& host, const Scenario& sc) {
    const std::size_t from = host.stream().size();
    PrintPage(host, sc);
    return Bytes(host.stream().begin() + static_cast<std::ptrdiff_t>(from), host.stream().end());
}

int Occurrences(const Bytes& hay, const Bytes& needle) {
    int n = 0;
    for (auto it = hay.begin(); (it = std::search(it, hay.end(), needle.begin(), needle.end())) != hay.end(); ++it) ++n;
    return n;
}

TEST(PageSetupOutOfMemory, EveryAllocationFailureLeavesARetryableJob) {
    for (const Scenario& sc : kScenarios) {
        SCOPED_TRACE(sc.name);
        const std::int64_t liveAtStart = Heap().live;
        Bytes clean;
        {
            ReferenceHost host;
            Prepare(host, sc);
            ASSERT_EQ(host.InitPart(SettingsOf(sc)), kOutputOk);
            clean = Finish(host, sc);
        }
        ASSERT_EQ(Heap().live, liveAtStart);
        // The page opens with one setup command, in front of the page header.
        ASSERT_GE(clean.size(), kSetupAndHeader.size());
        EXPECT_EQ(Bytes(clean.begin(), clean.begin() + 18), kSetupAndHeader);
        EXPECT_EQ(Occurrences(clean, Hex("1B 28 62")), 1);

        const FaultSweepCounts failures = SweepAllocationFaults(100, [&](FaultPass& pass) {
            ReferenceHost host;
            Prepare(host, sc);
            const JobSnapshot before = Snapshot(host.job());
            const std::int64_t live = Heap().live;
            std::int16_t result = 0;
            pass.Armed([&] { result = host.InitPart(SettingsOf(sc)); });
            if (pass.fired() == 0) {
                ASSERT_EQ(result, kOutputOk);
                EXPECT_EQ(ToHex(Finish(host, sc)), ToHex(clean));
                return;
            }
            EXPECT_EQ(result, kOutputNoMemory);
            JobSnapshot after = Snapshot(host.job());
            after.heap.attempts = before.heap.attempts;  // the failed setup asked, and gave back
            after.heap.frees = before.heap.frees;
            EXPECT_EQ(Differences(before, after), "");
            EXPECT_EQ(Heap().live, live) << "blocks of the failed setup still held";

            ASSERT_EQ(host.InitPart(SettingsOf(sc)), kOutputOk);
            EXPECT_EQ(ToHex(Finish(host, sc)), ToHex(clean));
            host.Close();
            EXPECT_EQ(Heap().live, liveAtStart) << "leak after close";
        });
        EXPECT_GT(failures.transient, 0) << "no allocation of the setup was failed";
        EXPECT_GT(failures.persistent, 0) << "no allocation of the setup was failed";
    }
}

}  // namespace
}  // namespace om::test
