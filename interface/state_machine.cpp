// interface/state_machine.cpp - the transition rows of both variants
#include "interface/state_machine.h"

#include <array>

#include "base/output_module.h"
#include "mode/print_settings.h"

namespace om {
namespace {

using enum JobState;
using enum Variant;

struct Row {
    Variant variant;
    JobState from;
    Operation operation;
    JobState to;
};

// One row per transition: StateCheck answers kOutputOk for it. An
// operation without a row for the current state is refused (kRefusals).
inline constexpr Row kRows[] = {
    // variant    from                      operation    to
    {kNormal,   kEnded,                  kOpBegin,    kOpened},
    {kNormal,   kOpened,                 kOpInitTwo,  kSetUp},
    {kNormal,   kSetUp,                  kOpInitPart, kPageOpen},
    {kNormal,   kPageOpen,               kOpProduce,  kLineOutstanding},
    {kNormal,   kLineOutstanding,        kOpComplete, kPageOpen},
    {kNormal,   kOp7Outstanding,         kOpComplete, kOp7Completed},
    {kNormal,   kFlushOutstanding,       kOpComplete, kSetUp},
    {kNormal,   kPageOpen,               kOpFlush,    kFlushOutstanding},
    {kNormal,   kOp7Completed,           kOpFlush,    kFlushOutstanding},
    {kNormal,   kPageOpen,               kOp7,        kOp7Outstanding},
    {kNormal,   kOp7Completed,           kOp7,        kOp7Outstanding},
    {kNormal,   kSetUp,                  kOpEnd,      kEnded},

    {kExtended, kExtEnded,               kOpBegin,    kExtOpened},
    {kExtended, kExtOpened,              kOpInitTwo,  kExtSetUp},
    {kExtended, kExtSetUp,               kOpInitPart, kExtPageOpen},
    {kExtended, kExtPageOpen,            kOpProduce,  kExtLineOutstanding},
    {kExtended, kExtLineOutstanding,     kOpComplete, kExtPageOpen},
    {kExtended, kExtOp9Outstanding,      kOpComplete, kExtOp9Completed},
    {kExtended, kExtFormFeedOutstanding, kOpComplete, kExtSetUp},
    {kExtended, kExtOp7Outstanding,      kOpComplete, kExtOp7Completed},
    {kExtended, kExtFlushOutstanding,    kOpComplete, kExtFinished},
    {kExtended, kExtSetUp,               kOpFlush,    kExtFlushOutstanding},
    {kExtended, kExtOp7Completed,        kOpFlush,    kExtFlushOutstanding},
    {kExtended, kExtSetUp,               kOp7,        kExtOp7Outstanding},
    {kExtended, kExtOp7Completed,        kOp7,        kExtOp7Outstanding},
    {kExtended, kExtPageOpen,            kOpFormFeed, kExtFormFeedOutstanding},
    {kExtended, kExtOp9Completed,        kOpFormFeed, kExtFormFeedOutstanding},
    {kExtended, kExtPageOpen,            kOp9,        kExtOp9Outstanding},
    {kExtended, kExtOp9Completed,        kOp9,        kExtOp9Outstanding},
    {kExtended, kExtOpened,              kOpEnd,      kExtEnded},
    {kExtended, kExtFinished,            kOpEnd,      kExtEnded},
};

// What a refusal returns: kOutputWrongState, except for these.
struct Refusal {
    Variant variant;
    Operation operation;
    std::int16_t result;
};
inline constexpr Refusal kRefusals[] = {
    {kNormal, kOpFormFeed, kOutputFailed},
    {kNormal, kOp9, kOutputFailed},
};

constexpr int Index(JobState s) { return static_cast<int>(s); }
constexpr int Index(Variant v) { return static_cast<int>(v); }

constexpr bool InVariant(Variant v, JobState s) {
    return v == kNormal ? Index(s) <= Index(kFlushOutstanding) : Index(s) >= Index(kExtEnded);
}

// Compile-time checks of the rows: no (variant, state, operation) twice,
// every state belongs to the row's variant, and every state a row reaches
// is left by some row; and no refusal answers kOutputOk, which would let
// the call through.
constexpr bool RowsAreUnique() {
    for (std::size_t i = 0; i < std::size(kRows); ++i)
        for (std::size_t j = i + 1; j < std::size(kRows); ++j)
            if (kRows[i].variant == kRows[j].variant && kRows[i].from == kRows[j].from &&
                kRows[i].operation == kRows[j].operation)
                return false;
    return true;
}
constexpr bool RowsStayInTheirVariant() {
    for (const Row& r : kRows)
        if (!InVariant(r.variant, r.from) || !InVariant(r.variant, r.to)) return false;
    return true;
}
constexpr bool EveryStateReachedIsLeft() {
    for (const Row& reached : kRows) {
        bool left = false;
        for (const Row& r : kRows) left = left || (r.variant == reached.variant && r.from == reached.to);
        if (!left) return false;
    }
    return true;
}
constexpr bool RefusalsFail() {
    for (const Refusal& r : kRefusals)
        if (r.result >= 0) return false;
    return kOutputWrongState < 0;
}
// The states the entry points' operations reach from the states a job
// starts in are exactly the live ones: nothing marked "layout only" in the
// header carries behaviour.
constexpr bool IsEntryPointOperation(Operation op) {
    return op == kOpInitTwo || op == kOpInitPart || op == kOpProduce || op == kOpComplete || op == kOpFlush ||
           op == kOpFormFeed;
}
constexpr bool LiveStatesAreTheReachableOnes() {
    bool reached[kStateCount] = {};
    reached[Index(kOpened)] = true;
    reached[Index(kExtOpened)] = true;  // EnterExtendedVariant
    for (bool grew = true; grew;) {
        grew = false;
        for (const Row& r : kRows) {
            if (IsEntryPointOperation(r.operation) && reached[Index(r.from)] && !reached[Index(r.to)]) {
                reached[Index(r.to)] = true;
                grew = true;
            }
        }
    }
    for (int s = 0; s < kStateCount; ++s)
        if (reached[s] != IsLiveState(static_cast<JobState>(s))) return false;
    return true;
}
static_assert(RowsAreUnique(), "a (variant, state, operation) has two rows");
static_assert(LiveStatesAreTheReachableOnes(), "a state marked live is out of reach, or one marked layout only is not");
static_assert(RowsStayInTheirVariant(), "a row leaves its variant's states");
static_assert(EveryStateReachedIsLeft(), "a state is reached but never left");
static_assert(RefusalsFail(), "a refusal answers as a call that is let through");
static_assert(kOpenedStateWord.state == Index(kOpened) && kOpenedStateWord.variant == Index(kNormal));

// The rows laid out for lookup: per variant, operation and state, the
// answer of StateCheck (kOutputOk where a row allows the operation) and
// the state after StateCommit.
struct Cell {
    std::int16_t result;
    JobState to;
};
// One more cell per operation answers for state numbers no variant uses.
inline constexpr int kOtherState = kStateCount;
using Grid = std::array<std::array<std::array<Cell, kStateCount + 1>, kOperationCount>, 2>;

constexpr Grid BuildGrid() {
    Grid grid{};
    for (Variant v : {kNormal, kExtended}) {
        for (int op = 0; op < kOperationCount; ++op) {
            std::int16_t refusal = kOutputWrongState;
            for (const Refusal& r : kRefusals)
                if (r.variant == v && r.operation == op) refusal = r.result;
            for (Cell& cell : grid[Index(v)][op]) cell = {refusal, kEnded};
        }
    }
    for (const Row& r : kRows) grid[Index(r.variant)][r.operation][Index(r.from)] = {kOutputOk, r.to};
    return grid;
}
inline constexpr Grid kGrid = BuildGrid();

// The cell for the word's state and the operation, or null when the lookup
// fails (no StateWord, operation outside 0..10).
const Cell* Lookup(const StateWord* word, std::int16_t operation) noexcept {
    if (word == nullptr || operation < 0 || operation >= kOperationCount) return nullptr;
    const auto& cells = kGrid[word->variant == 0 ? Index(kNormal) : Index(kExtended)][operation];
    const bool known = word->state >= 0 && word->state < kStateCount;
    return &cells[static_cast<std::size_t>(known ? word->state : kOtherState)];
}

}  // namespace

std::int16_t StateCheck(const StateWord* word, std::int16_t operation) noexcept {
    const Cell* cell = Lookup(word, operation);
    return cell == nullptr ? std::int16_t{-1} : cell->result;
}

std::int16_t StateCommit(StateWord* word, std::int16_t operation) noexcept {
    const Cell* cell = Lookup(word, operation);
    if (cell == nullptr || cell->result != kOutputOk) return -1;
    word->state = static_cast<std::int16_t>(cell->to);
    return 0;
}

std::int16_t EnterExtendedVariant(StateWord* word, const PrintSettings* settings) noexcept {
    if (word == nullptr || word->state != Index(kOpened)) return -1;
    if (ReadSettingsWord(settings, OUTPUT_SETTINGS_EXTENDED_MODE) == 1) {
        word->state = Index(kExtOpened);
        word->variant = Index(kExtended);
    }
    return 0;
}

}  // namespace om
