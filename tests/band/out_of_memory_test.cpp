// Every allocation of a whole job failed in turn: the failed call changes
// nothing, a repeated call succeeds as a first one would, and no block is
// left behind.
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "support/alloc_faults.h"
#include "support/fault_sweep.h"
#include "support/page_flow.h"

namespace om::test {
namespace {

using Step = std::function<std::int16_t(ReferenceHost&)>;

std::vector<Step> JobSteps(bool extended) {
    const PrintSettings settings = MakeSettings(kFourPlanes, 40, extended ? 1 : 0);
    std::vector<Step> steps;
    steps.push_back([=](ReferenceHost& h) { return h.InitTwo(settings); });
    for (int page = 0; page < 2; ++page) {
        steps.push_back([=](ReferenceHost& h) { return h.InitPart(settings); });
        // A first line below band 0 (pending skip), lines within a band, a
        // blank band, a far band (skips between), plane selection changes.
        for (std::int32_t line : {17, 20, 33, 41, 200, 70000 * 8 + 3, 70000 * 8 + 12}) {
            steps.push_back([=](ReferenceHost& h) {
                const std::uint8_t v = static_cast<std::uint8_t>(line);
                TestPlane c = line == 33 ? P("") : Plane4(Bytes(20, v));
                TestPlane k = Plane4(Bytes{0, v, v, 0});
                return h.Produce(line, {line > 200 ? P("") : c, P(""), P(""), k}, false).result;
            });
            steps.push_back([](ReferenceHost& h) { return h.Complete(); });
        }
        if (extended) {
            steps.push_back([](ReferenceHost& h) { return h.FormFeed(70000 * 8 + 16, false).result; });
        } else {
            steps.push_back([](ReferenceHost& h) { return h.Flush(false).result; });
        }
        steps.push_back([](ReferenceHost& h) { return h.Complete(); });
    }
    return steps;
}

bool IsAllocationFailure(std::int16_t r) { return r == kOutputNoMemory || r == kOutputOpenFailed; }

struct Outcome {
    bool completed = false;
    Bytes stream;
};

// Runs the job; a call refused for memory is repeated once (retry) or ends
// the job (no retry). The job is closed either way.
Outcome RunJob(bool extended, bool retry) {
    auto host = std::make_unique<ReferenceHost>();
    if (IsAllocationFailure(host->openResult()) && retry) host = std::make_unique<ReferenceHost>();
    if (host->openResult() != kOutputOpened) return {};
    for (const Step& step : JobSteps(extended)) {
        std::int16_t r = step(*host);
        if (IsAllocationFailure(r) && retry) r = step(*host);
        if (r < 0) return {};
    }
    return {true, host->stream()};
}

TEST(OutOfMemory, WholeJobSurvivesEveryAllocationFailure) {
    for (bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended variant" : "normal variant");
        const Outcome clean = RunJob(extended, false);
        ASSERT_TRUE(clean.completed);
        SweepAllocationFaults(1000, [&](FaultPass& pass) {
            const std::int64_t liveBefore = Heap().live;
            Outcome got;
            pass.Armed([&] { got = RunJob(extended, !pass.persistent()); });
            ASSERT_EQ(Heap().live, liveBefore) << "leak";
            if (pass.fired() == 0) {
                // Open, two page setups and the command nodes of skips
                // and selections: the sweep must have met them all.
                EXPECT_GT(pass.k(), 30);
                EXPECT_TRUE(got.completed);
                EXPECT_EQ(got.stream, clean.stream);
                return;
            }
            if (!pass.persistent()) {
                // The refused call changed nothing: repeated, the job
                // comes out as if no allocation had failed.
                ASSERT_TRUE(got.completed);
                ASSERT_EQ(got.stream, clean.stream);
            }
        });
    }
}

}  // namespace
}  // namespace om::test
