// Call orders through the exported entry points: which call may follow which
// in each variant, what a refusal returns, and that a refused call changes
// nothing, so the host can go on with a call that fits.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "call_driver.h"

namespace om::test {
namespace {

constexpr std::int16_t kOk = kOutputOk;
constexpr std::int16_t kWrong = kOutputWrongState;
constexpr std::int16_t kFail = kOutputFailed;

struct Outcome {
    std::int16_t result;
    std::int16_t state;  // after the call
};

// A point in a job's life, reached by the calls of `prefix` after
// OutputOpen, and what each of the six working entry points does there, in
// the order of enum Call.
struct Point {
    const char* name;
    bool extended;
    std::vector<Call> prefix;
    std::int16_t state;
    std::array<Outcome, 6> outcomes;
};

using enum Call;

const std::vector<Point>& Points() {
    static const std::vector<Point> points = {
        // Normal variant.
        {"opened", false, {}, 1,
         {{{kOk, 2}, {kWrong, 1}, {kWrong, 1}, {kWrong, 1}, {kWrong, 1}, {kFail, 1}}}},
        {"set up", false, {kInitTwo}, 2,
         {{{kFail, 2}, {kOk, 3}, {kWrong, 2}, {kWrong, 2}, {kWrong, 2}, {kFail, 2}}}},
        {"page open", false, {kInitTwo, kInitPart}, 3,
         {{{kFail, 3}, {kWrong, 3}, {kOk, 4}, {kWrong, 3}, {kOk, 7}, {kFail, 3}}}},
        {"line outstanding", false, {kInitTwo, kInitPart, kProduce}, 4,
         {{{kFail, 4}, {kWrong, 4}, {kWrong, 4}, {kOk, 3}, {kWrong, 4}, {kFail, 4}}}},
        {"line acknowledged", false, {kInitTwo, kInitPart, kProduce, kComplete}, 3,
         {{{kFail, 3}, {kWrong, 3}, {kOk, 4}, {kWrong, 3}, {kOk, 7}, {kFail, 3}}}},
        {"page flushed", false, {kInitTwo, kInitPart, kProduce, kComplete, kFlush}, 7,
         {{{kFail, 7}, {kWrong, 7}, {kWrong, 7}, {kOk, 2}, {kWrong, 7}, {kFail, 7}}}},
        {"page done", false, {kInitTwo, kInitPart, kProduce, kComplete, kFlush, kComplete}, 2,
         {{{kFail, 2}, {kOk, 3}, {kWrong, 2}, {kWrong, 2}, {kWrong, 2}, {kFail, 2}}}},
        // Extended variant (state 1 is still the normal table's until
        // OutputInitTwo switches it).
        {"extended: opened", true, {}, 1,
         {{{kOk, 10}, {kWrong, 1}, {kWrong, 1}, {kWrong, 1}, {kWrong, 1}, {kFail, 1}}}},
        {"extended: set up", true, {kInitTwo}, 10,
         {{{kFail, 10}, {kOk, 11}, {kWrong, 10}, {kWrong, 10}, {kOk, 16}, {kWrong, 10}}}},
        {"extended: page open", true, {kInitTwo, kInitPart}, 11,
         {{{kFail, 11}, {kWrong, 11}, {kOk, 12}, {kWrong, 11}, {kWrong, 11}, {kOk, 15}}}},
        {"extended: line outstanding", true, {kInitTwo, kInitPart, kProduce}, 12,
         {{{kFail, 12}, {kWrong, 12}, {kWrong, 12}, {kOk, 11}, {kWrong, 12}, {kWrong, 12}}}},
        {"extended: page fed", true, {kInitTwo, kInitPart, kProduce, kComplete, kFormFeed}, 15,
         {{{kFail, 15}, {kWrong, 15}, {kWrong, 15}, {kOk, 10}, {kWrong, 15}, {kWrong, 15}}}},
        // With page buffers in place the flush hands back an empty list and
        // commits nothing.
        {"extended: between pages", true, {kInitTwo, kInitPart, kFormFeed, kComplete}, 10,
         {{{kFail, 10}, {kOk, 11}, {kWrong, 10}, {kWrong, 10}, {kOk, 10}, {kWrong, 10}}}},
        {"extended: job flushed", true, {kInitTwo, kFlush}, 16,
         {{{kFail, 16}, {kWrong, 16}, {kWrong, 16}, {kOk, 19}, {kWrong, 16}, {kWrong, 16}}}},
        {"extended: finished", true, {kInitTwo, kFlush, kComplete}, 19,
         {{{kFail, 19}, {kWrong, 19}, {kWrong, 19}, {kWrong, 19}, {kWrong, 19}, {kWrong, 19}}}},
    };
    return points;
}

bool Produces(Call c) { return c == kProduce || c == kFlush || c == kFormFeed; }

// Every working entry point at every point of both variants' page cycles.
// A refused call must leave the JobContext, SegmentList, StateWord and the
// out-variable byte for byte as they were and touch no block; an accepted
// producing call hands back the job's SegmentList.
TEST(CallOrder, EveryEntryPointAtEveryPointOfThePageCycle) {
    static const SegmentList sentinel{};
    for (const Point& p : Points()) {
        for (int i = 0; i < 6; ++i) {
            const Call call = static_cast<Call>(i);
            SCOPED_TRACE(std::string(p.name) + ": " + NameOf(call));
            Driver d(p.extended);
            ASSERT_TRUE(d.Run(p.prefix));
            ASSERT_EQ(d.state(), p.state);

            d.out = &sentinel;
            const DriverSnapshot before(d);
            const std::int16_t result = d.Do(call);
            EXPECT_EQ(result, p.outcomes[i].result);
            EXPECT_EQ(d.state(), p.outcomes[i].state);
            EXPECT_EQ(d.variant(), p.outcomes[i].state >= 8 ? 1 : 0);
            if (result < 0) {
                before.ExpectUnchanged(d);
            } else if (Produces(call)) {
                EXPECT_EQ(d.out, d.list());
            } else {
                EXPECT_EQ(d.out, &sentinel);
            }
        }
    }
}

// Two pages of each variant back to back, every step checked.
TEST(CallOrder, WholeJobsWalkThroughTheirStates) {
    struct Step {
        Call call;
        std::int16_t state;
    };
    const std::vector<Step> normal = {
        {kInitTwo, 2}, {kInitPart, 3}, {kProduce, 4}, {kComplete, 3}, {kProduce, 4}, {kComplete, 3},
        {kFlush, 7},   {kComplete, 2}, {kInitPart, 3}, {kFlush, 7},   {kComplete, 2},
    };
    const std::vector<Step> extended = {
        {kInitTwo, 10},  {kInitPart, 11}, {kProduce, 12}, {kComplete, 11}, {kFormFeed, 15},
        {kComplete, 10}, {kInitPart, 11}, {kFormFeed, 15}, {kComplete, 10}, {kInitPart, 11},
        {kProduce, 12},  {kComplete, 11}, {kFormFeed, 15}, {kComplete, 10},
    };
    for (bool ext : {false, true}) {
        Driver d(ext);
        for (const Step& s : ext ? extended : normal) {
            SCOPED_TRACE(std::string(ext ? "extended: " : "normal: ") + NameOf(s.call) + " to state " +
                         std::to_string(s.state));
            ASSERT_EQ(d.Do(s.call), kOutputOk);
            EXPECT_EQ(d.state(), s.state);
            EXPECT_EQ(d.variant(), ext ? 1 : 0);
        }
    }
}

// A line before the page is set up is refused; the page can still be set up
// and take that line.
TEST(CallOrder, LineBeforePageSetupIsRefusedAndTheJobGoesOn) {
    Driver d;
    ASSERT_EQ(d.Do(kInitTwo), kOutputOk);
    EXPECT_EQ(d.Do(kProduce), kOutputWrongState);
    EXPECT_EQ(d.state(), 2);
    EXPECT_EQ(d.Do(kInitPart), kOutputOk);
    EXPECT_EQ(d.Do(kProduce), kOutputOk);
    EXPECT_EQ(d.state(), 4);
}

// The host must acknowledge before it gives the next line: the second line
// is refused and the first line's segments stay as they were handed back.
TEST(CallOrder, SecondLineWithoutAcknowledgementKeepsTheFirstList) {
    Driver d;
    ASSERT_TRUE(d.Run({kInitTwo, kInitPart, kProduce}));
    const SegmentList* first = d.out;
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->count, 1);
    const Segment segment = first->segments[0];
    const Bytes bytes(segment.data, segment.data + segment.length);

    EXPECT_EQ(d.Do(kProduce), kOutputWrongState);
    EXPECT_EQ(d.out, first);
    ASSERT_EQ(first->count, 1);
    EXPECT_EQ(first->segments[0].data, segment.data);
    EXPECT_EQ(first->segments[0].length, segment.length);
    EXPECT_EQ(Bytes(segment.data, segment.data + segment.length), bytes);

    EXPECT_EQ(d.Do(kComplete), kOutputOk);
    EXPECT_EQ(d.Do(kProduce), kOutputOk);
}

// OutputFormFeedThree whose state check passes on a job without the
// extendedMode flag: kOutputBadArgument, and the list of the previous call,
// the out-variable and the state stay as they were.
TEST(CallOrder, FormFeedWithoutTheExtendedModeFlagChangesNothing) {
    Driver d(true);
    ASSERT_TRUE(d.Run({kInitTwo, kInitPart, kProduce}));
    ASSERT_EQ(d.list()->count, 1);
    ASSERT_TRUE(d.Run({kComplete}));
    d.job->extendedMode = 0;

    const SegmentList* out = d.out;
    const DriverSnapshot before(d);
    EXPECT_EQ(d.Do(kFormFeed), kOutputBadArgument);
    before.ExpectUnchanged(d);
    EXPECT_EQ(d.out, out);
    EXPECT_EQ(d.list()->count, 1);
    EXPECT_EQ(d.state(), 11);
}

}  // namespace
}  // namespace om::test
