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
enum class JobState : std::int16_t {
    // normal variant
    kEnded = 0,                  // left by operation 0 only
    kOpened = 1,                 // OutputOpen
    kSetUp = 2,                  // settings validated, no page open
    kPageOpen = 3,               // page set up, nothing outstanding
    kLineOutstanding = 4,        // OutputProduceThree
    kOp7Outstanding = 5,
    kOp7Completed = 6,
    kFlushOutstanding = 7,       // OutputFlushThree ended the page
    // extended variant
    kExtEnded = 8,               // left by operation 0 only
    kExtOpened = 9,              // OutputInitTwo chose the extended variant
    kExtSetUp = 10,              // settings validated (or a page ended), no page open
    kExtPageOpen = 11,
    kExtLineOutstanding = 12,
    kExtOp9Outstanding = 13,
    kExtOp9Completed = 14,
    kExtFormFeedOutstanding = 15,  // OutputFormFeedThree ended the page
    kExtFlushOutstanding = 16,     // OutputFlushThree ended the job
    kExtOp7Outstanding = 17,
    kExtOp7Completed = 18,
    kExtFinished = 19,           // only operation 10 leaves it
};
inline constexpr int kStateCount = 20;

// The eleven operations. Six belong to an entry point; the others keep
// their rows but no call asks for them.
enum Operation : std::int16_t {
    kOpBegin = 0,
    kOpInitTwo = 1,       // OutputInitTwo
    kOpUnused = 2,        // no transition in either variant
    kOpInitPart = 3,      // OutputInitPart
    kOpProduce = 4,       // OutputProduceThree
    kOpComplete = 5,      // OutputCompleteThree
    kOpFlush = 6,         // OutputFlushThree
    kOp7 = 7,
    kOpFormFeed = 8,      // OutputFormFeedThree
    kOp9 = 9,
    kOpEnd = 10,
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
