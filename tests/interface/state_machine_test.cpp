// The operation state machine: which operation each state of each variant
// admits, what a refusal reports, and how the variant is entered.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "interface/state_machine.h"
#include "support/settings.h"

namespace om::test {
namespace {

struct Move {
    std::int16_t from;
    std::int16_t to;
};

// What each operation admits, per variant, written by operation (not by
// table index): the transitions and the result of a refusal.
struct OperationRow {
    std::int16_t operation;
    std::vector<Move> normal;
    std::int16_t normalRefusal;
    std::vector<Move> extended;
    std::int16_t extendedRefusal;
};

const std::vector<OperationRow>& Operations() {
    static const std::vector<OperationRow> rows = {
        {0, {{0, 1}}, -256, {{8, 9}}, -256},
        {1, {{1, 2}}, -256, {{9, 10}}, -256},
        {2, {}, -256, {}, -256},
        {3, {{2, 3}}, -256, {{10, 11}}, -256},
        {4, {{3, 4}}, -256, {{11, 12}}, -256},
        {5, {{4, 3}, {5, 6}, {7, 2}}, -256, {{12, 11}, {13, 14}, {15, 10}, {17, 18}, {16, 19}}, -256},
        {6, {{3, 7}, {6, 7}}, -256, {{10, 16}, {18, 16}}, -256},
        {7, {{3, 5}, {6, 5}}, -256, {{10, 17}, {18, 17}}, -256},
        {8, {}, -1, {{11, 15}, {14, 15}}, -256},
        {9, {}, -1, {{11, 13}, {14, 13}}, -256},
        {10, {{2, 0}}, -256, {{9, 8}, {19, 8}}, -256},
    };
    return rows;
}

// A StateWord in the given state and variant.
struct Machine {
    Machine(std::int16_t state, std::int16_t variant) : word{state, variant} {}
    StateWord word;
};

std::string Where(std::int16_t state, std::int16_t variant, std::int16_t operation) {
    return "state " + std::to_string(state) + ", variant " + std::to_string(variant) + ", operation " +
           std::to_string(operation);
}

// Every state of both variants (and states no table names) against every
// operation: check result, StateWord untouched by the check, commit result
// and state after the commit. Variant 2 must behave as the extended variant.
TEST(StateMachine, EveryStateAndOperationFollowsTheTables) {
    int transitions = 0;
    const std::int16_t variants[] = {0, 1, 2};
    for (std::int16_t variant : variants) {
        for (std::int16_t state = -2; state <= 21; ++state) {
            for (const OperationRow& row : Operations()) {
                const std::vector<Move>& moves = variant == 0 ? row.normal : row.extended;
                const std::int16_t refusal = variant == 0 ? row.normalRefusal : row.extendedRefusal;
                std::int16_t to = state;
                bool allowed = false;
                for (const Move& m : moves) {
                    if (m.from == state) {
                        allowed = true;
                        to = m.to;
                    }
                }
                SCOPED_TRACE(Where(state, variant, row.operation));
                Machine m(state, variant);
                EXPECT_EQ(StateCheck(&m.word, row.operation), allowed ? 0 : refusal);
                EXPECT_EQ(m.word.state, state);
                EXPECT_EQ(m.word.variant, variant);

                EXPECT_EQ(StateCommit(&m.word, row.operation), allowed ? 0 : -1);
                EXPECT_EQ(m.word.state, to);
                EXPECT_EQ(m.word.variant, variant);
                transitions += allowed ? 1 : 0;
            }
        }
    }
    // 12 transitions in the normal table, 19 in the extended one (used twice).
    EXPECT_EQ(transitions, 12 + 2 * 19);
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
