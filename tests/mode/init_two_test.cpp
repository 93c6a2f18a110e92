// OutputInitTwo: the size test, the choice of variant, and repeated calls.
#include <gtest/gtest.h>

#include "interface/output_module.h"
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

TEST(InitTwo, WrongSizeLeavesANormalJobOpenForAnotherTry) {
    const std::uint16_t sizes[] = {0, 559, 561, 1120, 65535};
    for (std::uint16_t size : sizes) {
        SCOPED_TRACE(size);
        ReferenceHost host;
        const PrintSettings s = MakeSettings(kOnePlane, 8);
        const HeapCounters before = Heap();
        EXPECT_EQ(host.InitTwo(s, size), kOutputBadArgument);
        EXPECT_EQ(Seen(host), (StateSeen{1, 0, 0}));
        EXPECT_EQ(host.InitTwo(s), kOutputOk);
        EXPECT_EQ(Seen(host), (StateSeen{2, 0, 0}));
        EXPECT_EQ(Heap().attempts, before.attempts) << "OutputInitTwo allocates nothing";
    }
}

TEST(InitTwo, ExtendedJobRefusedOnSizeCannotBeSetUpAgain) {
    ReferenceHost host;
    const PrintSettings s = MakeSettings(kOnePlane, 8, 1);
    EXPECT_EQ(host.InitTwo(s, 561), kOutputBadArgument);
    EXPECT_EQ(Seen(host), (StateSeen{9, 1, 0}));  // switched before the size test
    EXPECT_EQ(host.InitTwo(s), kOutputFailed);
    EXPECT_EQ(Seen(host), (StateSeen{9, 1, 0}));
    EXPECT_EQ(host.InitPart(s), kOutputWrongState);
}

TEST(InitTwo, UnsupportedModeStillStoresTheExtendedFlag) {
    ReferenceHost normal;
    EXPECT_EQ(normal.InitTwo(MakeSettings(kUnsupported, 8, 0)), kOutputBadArgument);
    EXPECT_EQ(Seen(normal), (StateSeen{1, 0, 0}));
    EXPECT_EQ(normal.InitTwo(MakeSettings(kFourPlanes, 8, 0)), kOutputOk);
    EXPECT_EQ(Seen(normal), (StateSeen{2, 0, 0}));

    ReferenceHost extended;
    EXPECT_EQ(extended.InitTwo(MakeSettings(kUnsupported, 8, 1)), kOutputBadArgument);
    EXPECT_EQ(Seen(extended), (StateSeen{9, 1, 1}));
    EXPECT_EQ(extended.InitTwo(MakeSettings(kFourPlanes, 8, 1)), kOutputFailed);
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
