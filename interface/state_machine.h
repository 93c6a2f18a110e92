// interface/state_machine.h - which call may follow which
//
// Every working entry point asks StateCheck with its operation before it
// does anything and advances the job's StateWord with StateCommit after its
// work. Two variants, chosen once per job by OutputInitTwo: the normal one
// (states 0-7) and the extended one (states 8-19, page end by form feed).
// The transitions are constant rows (state_machine.cpp), shared by all jobs;
// an operation with no row for the current state is refused.
#pragma once

#include <cstdint>

#include "job/state_word.h"

struct PrintSettings;

namespace om {

enum class Variant : std::int16_t {
    kNormal = 0,
    kExtended = 1,  // a StateWord variant other than 0 reads as extended
};

// The states, by what the job is doing. "Outstanding": a producing call's
// segments are with the host, which acknowledges them with
// OutputCompleteThree. States reached only by operations without an entry
// point carry the operation's number.
//
// What carries behaviour and what is kept for the layout: the state word's
// numbers 0-19 and the operations' numbers 0-10 are fixed by the record, so
// every state and operation keeps its number and its rows, but only part of
// them is ever reached. The entry points ask for six operations (those
// marked with their call below); from the states a job starts in (kOpened,
// or kExtOpened after EnterExtendedVariant) they reach the twelve states
// marked "live". The states marked "layout only" and the operations without
// a call are reached by no call: they are kept so that the numbers and
// the rows stay the record's, and nothing depends on them.
// state_machine.cpp checks this split at compile time (IsLiveState).
enum class JobState : std::int16_t {
    // normal variant
    kEnded = 0,                  // layout only: left by operation 0 only
    kOpened = 1,                 // live: OutputOpen
    kSetUp = 2,                  // live: settings validated, no page open
    kPageOpen = 3,               // live: page set up, nothing outstanding
    kLineOutstanding = 4,        // live: OutputProduceThree
    kOp7Outstanding = 5,         // layout only
    kOp7Completed = 6,           // layout only
    kFlushOutstanding = 7,       // live: OutputFlushThree ended the page
    // extended variant
    kExtEnded = 8,               // layout only: left by operation 0 only
    kExtOpened = 9,              // live: OutputInitTwo chose the extended variant
    kExtSetUp = 10,              // live: settings validated (or a page ended), no page open
    kExtPageOpen = 11,           // live
    kExtLineOutstanding = 12,    // live
    kExtOp9Outstanding = 13,     // layout only
    kExtOp9Completed = 14,       // layout only
    kExtFormFeedOutstanding = 15,  // live: OutputFormFeedThree ended the page
    kExtFlushOutstanding = 16,     // live: OutputFlushThree ended the job
    kExtOp7Outstanding = 17,     // layout only
    kExtOp7Completed = 18,       // layout only
    kExtFinished = 19,           // live: only operation 10 (no call) leaves it
};
inline constexpr int kStateCount = 20;

// Whether a call can bring a job into the state (see above).
[[nodiscard]] constexpr bool IsLiveState(JobState s) {
    switch (s) {
        case JobState::kEnded:
        case JobState::kOp7Outstanding:
        case JobState::kOp7Completed:
        case JobState::kExtEnded:
        case JobState::kExtOp9Outstanding:
        case JobState::kExtOp9Completed:
        case JobState::kExtOp7Outstanding:
        case JobState::kExtOp7Completed: return false;
        default: return true;
    }
}

// The eleven operations. Six belong to an entry point; the others (no call
// named) keep their numbers and rows for the layout, and no call asks for
// them.
enum Operation : std::int16_t {
    kOpBegin = 0,         // layout only: OutputOpen makes the word in state 1 itself
    kOpInitTwo = 1,       // OutputInitTwo
    kOpUnused = 2,        // layout only: no transition in either variant
    kOpInitPart = 3,      // OutputInitPart
    kOpProduce = 4,       // OutputProduceThree
    kOpComplete = 5,      // OutputCompleteThree
    kOpFlush = 6,         // OutputFlushThree
    kOp7 = 7,             // layout only
    kOpFormFeed = 8,      // OutputFormFeedThree
    kOp9 = 9,             // layout only
    kOpEnd = 10,          // layout only: OutputClose releases the job without it
};
inline constexpr int kOperationCount = 11;

// 0 when the operation is allowed in the word's state, else what the
// refusal returns (kOutputWrongState, or kOutputFailed for the form feed
// operations of the normal variant). -1 without a StateWord or for an
// operation outside 0..10. Never writes the word.
[[nodiscard]] std::int16_t StateCheck(const StateWord* word, std::int16_t operation) noexcept;

// Performs the operation's transition and returns 0, or returns -1 and
// changes nothing. After a passing StateCheck of the same operation it
// always succeeds.
[[nodiscard]] std::int16_t StateCommit(StateWord* word, std::int16_t operation) noexcept;

// In state 1: switches to state 9 of the extended variant when the settings'
// extendedMode is 1, and returns 0. Outside state 1 (or without a StateWord):
// -1.
[[nodiscard]] std::int16_t EnterExtendedVariant(StateWord* word, const PrintSettings* settings) noexcept;

}  // namespace om
