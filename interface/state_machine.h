// interface/state_machine.h - which call may follow which
//
// Every working entry point asks StateCheck with its operation number before
// it does anything and advances the job with StateCommit after its work.
// Two constant transition tables, one per variant, shared by all jobs:
// variant 0 (normal: states 0-7) and variant 1 (extended: states 8-19).
// An operation's list runs from its start index to its end entry (from -1);
// the end entry's result is what a refusal returns (-256, or -1 for
// operations 8 and 9 in the normal variant). StateCommit reports -1 for
// every refusal.
//
// Operations with an entry point: 1 OutputInitTwo, 3 OutputInitPart,
// 4 OutputProduceThree, 5 OutputCompleteThree, 6 OutputFlushThree,
// 8 OutputFormFeedThree. The others keep their rows but are never asked.
#pragma once

#include <cstdint>

struct JobContext;
struct PrintSettings;

namespace om {

struct StateWord {
    std::int16_t state;
    std::int16_t variant;  // 0 normal, 1 extended
};

struct Transition {
    std::int16_t from;    // -1: end entry
    std::int16_t to;
    std::int16_t result;  // 0 for transitions; -256 or -1 in end entries
};

enum Operation : std::int16_t {
    kOpInitTwo = 1,
    kOpInitPart = 3,
    kOpProduce = 4,
    kOpComplete = 5,
    kOpFlush = 6,
    kOpFormFeed = 8,
};

// 0 when the operation is allowed in the job's state, else the refusal
// result. -1 without a StateWord or for an operation outside 0..10.
[[nodiscard]] std::int16_t StateCheck(const JobContext* job, std::int16_t operation) noexcept;

// Performs the operation's transition and returns 0, or returns -1 and
// changes nothing.
std::int16_t StateCommit(JobContext* job, std::int16_t operation) noexcept;

// In state 1: switches to state 9 of the extended variant when the settings'
// extendedMode is 1, and returns 0. Outside state 1 (or without a StateWord):
// -1.
[[nodiscard]] std::int16_t EnterExtendedVariant(JobContext* job,
                                                const PrintSettings* settings) noexcept;

}  // namespace om
