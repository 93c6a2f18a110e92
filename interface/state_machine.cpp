// interface/state_machine.cpp - the two constant transition tables
#include "interface/state_machine.h"

#include <array>

#include "job/job_context.h"
#include "mode/print_settings.h"

namespace om {
namespace {

inline constexpr std::int16_t kEnd = -1;
inline constexpr std::int16_t kWrongState = -256;
inline constexpr std::int16_t kFailed = -1;

struct Table {
    std::array<std::int16_t, 11> startIndex;
    const Transition* entries;
    std::size_t size;
};

// Normal variant (states 0-7).
inline constexpr std::array<Transition, 22> kNormalEntries{{
    {0, 1, 0},                 //  0  op 0
    {kEnd, kEnd, kWrongState}, //  1
    {1, 2, 0},                 //  2  op 1 OutputInitTwo
    {kEnd, kEnd, kWrongState}, //  3
    {kEnd, kEnd, kWrongState}, //  4  op 2
    {2, 3, 0},                 //  5  op 3 OutputInitPart
    {kEnd, kEnd, kWrongState}, //  6
    {3, 4, 0},                 //  7  op 4 OutputProduceThree
    {kEnd, kEnd, kWrongState}, //  8
    {4, 3, 0},                 //  9  op 5 OutputCompleteThree
    {5, 6, 0},                 // 10
    {7, 2, 0},                 // 11
    {kEnd, kEnd, kWrongState}, // 12
    {3, 7, 0},                 // 13  op 6 OutputFlushThree
    {6, 7, 0},                 // 14
    {kEnd, kEnd, kWrongState}, // 15
    {3, 5, 0},                 // 16  op 7
    {6, 5, 0},                 // 17
    {kEnd, kEnd, kWrongState}, // 18
    {2, 0, 0},                 // 19  op 10
    {kEnd, kEnd, kWrongState}, // 20
    {kEnd, kEnd, kFailed},     // 21  ops 8 and 9
}};
inline constexpr std::array<std::int16_t, 11> kNormalStart{0, 2, 4, 5, 7, 9, 13, 16, 21, 21, 19};

// Extended variant (states 8-19).
inline constexpr std::array<Transition, 30> kExtendedEntries{{
    {8, 9, 0},                 //  0  op 0
    {kEnd, kEnd, kWrongState}, //  1
    {9, 10, 0},                //  2  op 1 OutputInitTwo
    {kEnd, kEnd, kWrongState}, //  3
    {kEnd, kEnd, kWrongState}, //  4  op 2
    {10, 11, 0},               //  5  op 3 OutputInitPart
    {kEnd, kEnd, kWrongState}, //  6
    {11, 12, 0},               //  7  op 4 OutputProduceThree
    {kEnd, kEnd, kWrongState}, //  8
    {12, 11, 0},               //  9  op 5 OutputCompleteThree
    {13, 14, 0},               // 10
    {15, 10, 0},               // 11
    {17, 18, 0},               // 12
    {16, 19, 0},               // 13
    {kEnd, kEnd, kWrongState}, // 14
    {10, 16, 0},               // 15  op 6 OutputFlushThree
    {18, 16, 0},               // 16
    {kEnd, kEnd, kWrongState}, // 17
    {10, 17, 0},               // 18  op 7
    {18, 17, 0},               // 19
    {kEnd, kEnd, kWrongState}, // 20
    {11, 15, 0},               // 21  op 8 OutputFormFeedThree
    {14, 15, 0},               // 22
    {kEnd, kEnd, kWrongState}, // 23
    {11, 13, 0},               // 24  op 9
    {14, 13, 0},               // 25
    {kEnd, kEnd, kWrongState}, // 26
    {9, 8, 0},                 // 27  op 10
    {19, 8, 0},                // 28
    {kEnd, kEnd, kWrongState}, // 29
}};
inline constexpr std::array<std::int16_t, 11> kExtendedStart{0, 2, 4, 5, 7, 9, 15, 18, 21, 24, 27};

// Every list must reach an end entry inside its table.
constexpr bool ListsEnd(const auto& entries, const auto& start) {
    for (std::int16_t s : start) {
        std::size_t i = static_cast<std::size_t>(s);
        while (i < entries.size() && entries[i].from != kEnd) ++i;
        if (i == entries.size()) return false;
    }
    return true;
}
static_assert(ListsEnd(kNormalEntries, kNormalStart));
static_assert(ListsEnd(kExtendedEntries, kExtendedStart));
static_assert(kNormalEntries[21].result == kFailed && kNormalStart[8] == 21 && kNormalStart[9] == 21);
static_assert(kExtendedEntries[13].from == 16 && kExtendedEntries[13].to == 19);

// The entry where the walk for (state, operation) stops, or null when the
// lookup fails (no StateWord, operation outside 0..10).
const Transition* Lookup(const StateWord* word, std::int16_t operation) noexcept {
    if (word == nullptr || operation < 0 || operation > 10) return nullptr;
    const Transition* entries = word->variant == 0 ? kNormalEntries.data() : kExtendedEntries.data();
    std::int16_t first = word->variant == 0 ? kNormalStart[operation] : kExtendedStart[operation];
    const Transition* e = entries + first;
    while (e->from != word->state && e->from != kEnd) ++e;
    return e;
}

}  // namespace

std::int16_t StateCheck(const JobContext* job, std::int16_t operation) noexcept {
    const Transition* e = Lookup(job->state, operation);
    return e == nullptr ? std::int16_t{-1} : e->result;
}

std::int16_t StateCommit(JobContext* job, std::int16_t operation) noexcept {
    const Transition* e = Lookup(job->state, operation);
    if (e == nullptr || e->from == kEnd) return -1;
    job->state->state = e->to;
    return 0;
}

std::int16_t EnterExtendedVariant(JobContext* job, const PrintSettings* settings) noexcept {
    if (job->state == nullptr || job->state->state != 1) return -1;
    if (ReadSettingsWord(settings, OUTPUT_SETTINGS_EXTENDED_MODE) == 1) {
        job->state->state = 9;
        job->state->variant = 1;
    }
    return 0;
}

}  // namespace om
