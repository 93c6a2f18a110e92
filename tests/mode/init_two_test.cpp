// OutputInitTwo: the size test, the choice of variant, and repeated calls.
#include <gtest/gtest.h>

#include "base/output_module.h"
#include "job/job_context.h"
#include "support/alloc_faults.h"
#include "support/reference_host.h"

namespace om::test {
namespace {

constexpr ModeKeys kUnsupported{0, 0, 0, 2, 0, 15};  // (modeKey3, modeKey4) = (2, 0)

struct StateSeen {
    std::int16_t state, variant, extendedMode;
    bool operator==(const StateSeen&) const = default;
};

StateSeen Seen(const ReferenceHost& host) {
    return {host.job()->state->state, host.job()->state->variant, host.job()->extendedMode};
}

void PrintTo(const StateSeen& s, std::ostream* os) {
    *os << "state " << s.state << ", variant " << s.variant << ", extendedMode " << s.extendedMode;
}

// OutputInitTwo that fails its own tests (size, mode) leaves a normal job in
// state 1, so the host may try again, and allocates nothing. In the extended
// variant the switch happens before those tests (and the extendedMode flag
// is stored before the mode test), so the retry is refused and the job can
// never set a page up.
TEST(InitTwo, RetryAfterAFailureDependsOnTheVariant) {
    struct Case {
        const char* name;
        std::int16_t extendedMode;
        std::uint16_t size;
        bool supportedMode;
        StateSeen afterFailure;
        std::int16_t retryResult;
        StateSeen afterRetry;
    };
    const Case cases[] = {
        {"size 0", 0, 0, true, {1, 0, 0}, kOutputOk, {2, 0, 0}},
        {"size 559", 0, 559, true, {1, 0, 0}, kOutputOk, {2, 0, 0}},
        {"size 561", 0, 561, true, {1, 0, 0}, kOutputOk, {2, 0, 0}},
        {"size 1120", 0, 1120, true, {1, 0, 0}, kOutputOk, {2, 0, 0}},
        {"size 65535", 0, 65535, true, {1, 0, 0}, kOutputOk, {2, 0, 0}},
        {"unsupported mode", 0, OUTPUT_SETTINGS_SIZE, false, {1, 0, 0}, kOutputOk, {2, 0, 0}},
        {"extended, size 559", 1, 559, true, {9, 1, 0}, kOutputFailed, {9, 1, 0}},
        {"extended, size 561", 1, 561, true, {9, 1, 0}, kOutputFailed, {9, 1, 0}},
        {"extended, unsupported mode", 1, OUTPUT_SETTINGS_SIZE, false, {9, 1, 1}, kOutputFailed, {9, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReferenceHost host;
        const PrintSettings good = MakeSettings(kFourPlanes, 8, c.extendedMode);
        const PrintSettings bad = c.supportedMode ? good : MakeSettings(kUnsupported, 8, c.extendedMode);
        const HeapCounters before = Heap();
        EXPECT_EQ(host.InitTwo(bad, c.size), kOutputBadArgument);
        EXPECT_EQ(Seen(host), c.afterFailure);
        EXPECT_EQ(host.InitTwo(good), c.retryResult);
        EXPECT_EQ(Seen(host), c.afterRetry);
        EXPECT_EQ(Heap().attempts, before.attempts) << "OutputInitTwo allocates nothing";
        if (c.retryResult != kOutputOk) {
            EXPECT_EQ(host.InitPart(good), kOutputWrongState);
        }
    }
}

TEST(InitTwo, OnlyExtendedModeOneChoosesTheExtendedVariant) {
    struct Case {
        std::int16_t extendedMode;
        StateSeen after;
    };
    const Case cases[] = {
        {0, {2, 0, 0}},   {1, {10, 1, 1}},  {2, {2, 0, 0}},     {-1, {2, 0, 0}},
        {257, {2, 0, 0}},  // low byte 01 alone does not make a 1
        {256, {2, 0, 0}}, {-32767, {2, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extendedMode);
        ReferenceHost host;
        EXPECT_EQ(host.InitTwo(MakeSettings(kThreePlanes, 8, c.extendedMode)), kOutputOk);
        EXPECT_EQ(Seen(host), c.after);
    }
}

TEST(InitTwo, SecondCallFailsAndChangesNothing) {
    for (std::int16_t first : {std::int16_t{0}, std::int16_t{1}}) {
        SCOPED_TRACE(first);
        ReferenceHost host;
        ASSERT_EQ(host.InitTwo(MakeSettings(kOnePlane, 8, first)), kOutputOk);
        const StateSeen after = Seen(host);
        // Whatever the second record says: other mode, other variant, bad size.
        EXPECT_EQ(host.InitTwo(MakeSettings(kFourPlanes, 8, static_cast<std::int16_t>(1 - first))), kOutputFailed);
        EXPECT_EQ(host.InitTwo(MakeSettings(kUnsupported, 8, first), 559), kOutputFailed);
        EXPECT_EQ(Seen(host), after);
        // The job goes on as if the refused calls never happened.
        EXPECT_EQ(host.InitPart(MakeSettings(kOnePlane, 8, first)), kOutputOk);
    }
}

TEST(InitTwo, NullHandleVariableIsABadArgument) {
    JobContext* none = nullptr;
    const PrintSettings s = MakeSettings(kOnePlane, 8);
    EXPECT_EQ(OutputInitTwo(&none, &s, OUTPUT_SETTINGS_SIZE), kOutputBadArgument);
    EXPECT_EQ(OutputInitPart(&none, &s), kOutputBadArgument);
}

}  // namespace
}  // namespace om::test
