// The operation state machine: commits, refusals outside the table, and how
// the variant is entered. Which entry point each state admits, and what a
// refusal returns, is tested through the exports at every point of both
// variants' page cycles (call_order_test.cpp); which states no call reaches
// is checked where the rows are (state_machine.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "interface/state_machine.h"
#include "support/settings.h"

namespace om::test {
namespace {

// A StateWord in the given state and variant.
struct Machine {
    Machine(std::int16_t state, std::int16_t variant) : word{state, variant} {}
    StateWord word;
};

std::string Where(std::int16_t state, std::int16_t variant, std::int16_t operation) {
    return "state " + std::to_string(state) + ", variant " + std::to_string(variant) + ", operation " +
           std::to_string(operation);
}

// A commit after a passing check in the same state always succeeds; a second
// commit of the same operation is refused once the state has moved on.
TEST(StateMachine, CommitMovesOnceThenRefuses) {
    Machine m(1, 0);
    ASSERT_EQ(StateCheck(&m.word, 1), 0);
    EXPECT_EQ(StateCommit(&m.word, 1), 0);
    EXPECT_EQ(m.word.state, 2);
    EXPECT_EQ(StateCommit(&m.word, 1), -1);
    EXPECT_EQ(m.word.state, 2);
    EXPECT_EQ(StateCheck(&m.word, 1), -256);
}

// In state 19 the job is finished: every operation with an entry point is
// refused with -256.
TEST(StateMachine, FinishedJobRefusesEveryEntryPointOperation) {
    for (std::int16_t operation : {kOpInitTwo, kOpInitPart, kOpProduce, kOpComplete, kOpFlush, kOpFormFeed}) {
        SCOPED_TRACE(operation);
        Machine m(19, 1);
        EXPECT_EQ(StateCheck(&m.word, operation), -256);
        EXPECT_EQ(StateCommit(&m.word, operation), -1);
        EXPECT_EQ(m.word.state, 19);
    }
}

TEST(StateMachine, OperationsOutsideZeroToTenFailWhateverTheState) {
    const std::int16_t outside[] = {-32768, -2, -1, 11, 12, 100, 32767};
    const std::int16_t variants[] = {0, 1};
    const std::int16_t states[] = {0, 1, 2, 3, 9, 10, 11, 19};
    for (std::int16_t variant : variants) {
        for (std::int16_t state : states) {
            for (std::int16_t operation : outside) {
                SCOPED_TRACE(Where(state, variant, operation));
                Machine m(state, variant);
                EXPECT_EQ(StateCheck(&m.word, operation), -1);
                EXPECT_EQ(StateCommit(&m.word, operation), -1);
                EXPECT_EQ(m.word.state, state);
                EXPECT_EQ(m.word.variant, variant);
            }
        }
    }
}

TEST(StateMachine, MissingStateWordFailsEveryCall) {
    const PrintSettings extended = MakeSettings(kOnePlane, 8, 1);
    for (std::int16_t operation = -1; operation <= 11; ++operation) {
        SCOPED_TRACE(operation);
        EXPECT_EQ(StateCheck(nullptr, operation), -1);
        EXPECT_EQ(StateCommit(nullptr, operation), -1);
    }
    EXPECT_EQ(EnterExtendedVariant(nullptr, &extended), -1);
}

// EnterExtendedVariant switches only in state 1 and only for the 16-bit
// extendedMode word 1; outside state 1 it fails whatever the variant.
TEST(StateMachine, ExtendedVariantIsEnteredOnlyFromStateOne) {
    struct Case {
        const char* name;
        StateWord before;
        std::int16_t extendedMode;
        std::int16_t result;
        StateWord after;
    };
    const Case cases[] = {
        {"fresh job, extendedMode 1", {1, 0}, 1, 0, {9, 1}},
        {"fresh job, extendedMode 0", {1, 0}, 0, 0, {1, 0}},
        {"fresh job, extendedMode 2", {1, 0}, 2, 0, {1, 0}},
        {"fresh job, extendedMode -1", {1, 0}, -1, 0, {1, 0}},
        {"fresh job, high byte set too (0x0101)", {1, 0}, 0x0101, 0, {1, 0}},
        {"only the high byte set (0x0100)", {1, 0}, 0x0100, 0, {1, 0}},
        {"state 2, extendedMode 1", {2, 0}, 1, -1, {2, 0}},
        {"state 0, extendedMode 1", {0, 0}, 1, -1, {0, 0}},
        {"state 9 already extended", {9, 1}, 1, -1, {9, 1}},
        {"state 10, extendedMode 0", {10, 1}, 0, -1, {10, 1}},
        {"state 1 of the extended table, extendedMode 1", {1, 1}, 1, 0, {9, 1}},
        {"state 1 of the extended table, extendedMode 0", {1, 1}, 0, 0, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m(c.before.state, c.before.variant);
        PrintSettings settings = MakeSettings(kOnePlane, 8, 0);
        PutWord(&settings, OUTPUT_SETTINGS_EXTENDED_MODE, c.extendedMode);
        EXPECT_EQ(EnterExtendedVariant(&m.word, &settings), c.result);
        EXPECT_EQ(m.word.state, c.after.state);
        EXPECT_EQ(m.word.variant, c.after.variant);
    }
}

// The word is read at its own offset: bytes around it do not count.
TEST(StateMachine, ExtendedModeIsReadAtItsOffset) {
    PrintSettings settings = MakeSettings(kOnePlane, 8, 0);
    settings.bytes[OUTPUT_SETTINGS_EXTENDED_MODE - 1] = 1;
    settings.bytes[OUTPUT_SETTINGS_EXTENDED_MODE + 2] = 1;
    Machine m(1, 0);
    EXPECT_EQ(EnterExtendedVariant(&m.word, &settings), 0);
    EXPECT_EQ(m.word.state, 1);
    EXPECT_EQ(m.word.variant, 0);
}

}  // namespace
}  // namespace om::test
