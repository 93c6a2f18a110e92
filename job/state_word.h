// job/state_word.h - the job's state machine word
//
// The job record owns one StateWord (its `state` pointer); the tables that
// move it are in interface/state_machine.*, which names the states.
#pragma once

#include <cstdint>

namespace om {

struct StateWord {
    std::int16_t state;    // 0-7 normal variant, 8-19 extended variant
    std::int16_t variant;  // 0 normal, any other value extended (only 1 is stored)
};

// What OutputOpen stores: "job opened" of the normal variant.
inline constexpr StateWord kOpenedStateWord{1, 0};

}  // namespace om
