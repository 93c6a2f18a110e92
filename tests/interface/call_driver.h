// tests/interface/call_driver.h - one job driven call by call through the C
// entry points, with a look at its insides for the checks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/output_module.h"
#include "job/job_context.h"
#include "support/alloc_faults.h"
#include "support/job_snapshot.h"
#include "support/reference_host.h"
#include "support/settings.h"

namespace om::test {

// The six working entry points that consult the state machine.
enum class Call { kInitTwo, kInitPart, kProduce, kComplete, kFlush, kFormFeed };

inline const char* NameOf(Call c) {
    switch (c) {
        case Call::kInitTwo: return "OutputInitTwo";
        case Call::kInitPart: return "OutputInitPart";
        case Call::kProduce: return "OutputProduceThree";
        case Call::kComplete: return "OutputCompleteThree";
        case Call::kFlush: return "OutputFlushThree";
        case Call::kFormFeed: return "OutputFormFeedThree";
    }
    return "?";
}

// A one-plane job of 8-pixel lines; every produced line carries ink and
// comes one line below the last accepted one.
class Driver {
public:
    explicit Driver(bool extended = false) : settings(MakeSettings(kOnePlane, 8, extended ? 1 : 0)) {
        planes.push_back(Plane4({0x00, 0x12, 0x00, 0x00}));
        EXPECT_EQ(OutputOpen(&job), kOutputOpened);
    }
    ~Driver() { OutputClose(&job); }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    std::int16_t Do(Call c) {
        switch (c) {
            case Call::kInitTwo: return OutputInitTwo(&job, &settings, OUTPUT_SETTINGS_SIZE);
            case Call::kInitPart: return OutputInitPart(&job, &settings);
            case Call::kProduce: {
                const RasterLine line = MakeRasterLine(nextLine, planes);
                const std::int16_t r = OutputProduceThree(&job, &line, &out);
                if (r == kOutputOk) ++nextLine;
                return r;
            }
            case Call::kComplete: return OutputCompleteThree(&job);
            case Call::kFlush: return OutputFlushThree(&job, &out);
            case Call::kFormFeed: return OutputFormFeedThree(&job, &out, 64);
        }
        return kOutputFailed;
    }

    // Runs the calls in order; false (with a failure reported) at the first
    // that does not return kOutputOk.
    bool Run(const std::vector<Call>& calls) {
        for (Call c : calls) {
            const std::int16_t r = Do(c);
            if (r != kOutputOk) {
                ADD_FAILURE() << NameOf(c) << " returned " << r << " while reaching the start point";
                return false;
            }
        }
        return true;
    }

    std::int16_t state() const { return job->state->state; }
    std::int16_t variant() const { return job->state->variant; }
    SegmentList* list() const { return job->output->list; }

    JobContext* job = nullptr;
    const SegmentList* out = nullptr;
    PrintSettings settings;
    std::int32_t nextLine = 0;
    std::vector<TestPlane> planes;
};

// The job and the host's out-variable as a refused call must leave them.
struct DriverSnapshot {
    explicit DriverSnapshot(const Driver& d) : job(Snapshot(d.job)), out(d.out) {}

    // Non-fatal expectations that d is as it was.
    void ExpectUnchanged(const Driver& d) const {
        EXPECT_EQ(Differences(job, Snapshot(d.job)), "");
        EXPECT_EQ(d.out, out) << "out-variable written";
    }

    JobSnapshot job;
    const SegmentList* out;
};

}  // namespace om::test
