// tests/support/alloc_faults.cpp - counting, failing heap for the tests
#include "support/alloc_faults.h"

#include <cstdlib>

#include "base/alloc.h"

namespace om::test {
namespace {

// Per-thread state shared by FaultScope, AllocationLog and the allocator hooks. Counters last
// across scopes, while the constructor and destructor of FaultScope reset the fault fields.
struct FaultPlan {
    HeapCounters counters;
    std::int64_t failAt = 0;     // attempt number (within the scope) that fails; 0: none
    std::int64_t seenInScope = 0;
    bool persistent = false;
    std::int64_t fired = 0;
    std::vector<std::int32_t>* sizeLog = nullptr;
};

FaultPlan& Plan() noexcept {
    // Being thread_local, each test thread gets its own counters, fault and log.
    thread_local FaultPlan plan;
    return plan;
}

}  // namespace

HeapCounters Heap() noexcept { return Plan().counters; }

void ResetHeapCounters() noexcept { Plan().counters = HeapCounters{}; }

FaultScope::FaultScope(std::int64_t k, bool persistent) noexcept {
    FaultPlan& p = Plan();
    p.failAt = k;
    p.seenInScope = 0;
    p.persistent = persistent;
    p.fired = 0;
}

// fired is left alone here, so the count stays until the next scope starts.
FaultScope::~FaultScope() {
    FaultPlan& p = Plan();
    p.failAt = 0;
    p.seenInScope = 0;
    p.persistent = false;
}

std::int64_t FaultScope::fired() const noexcept { return Plan().fired; }

// Keeps the log that was active before and restores it when destroyed, which is how nested logs
// take over and hand back.
AllocationLog::AllocationLog() noexcept : previous_(Plan().sizeLog) { Plan().sizeLog = &sizes_; }

AllocationLog::~AllocationLog() { Plan().sizeLog = previous_; }

}  // namespace om::test

namespace om {

// With FaultScope(3), attempts 1 and 2 succeed, 3 fails, and 4 on succeed again; with persistent,
// 3 and every later attempt fail. A size of 0 or below returns null without counting as an
// attempt.
void* AllocZeroed(std::int32_t size) noexcept {
    if (size <= 0) return nullptr;
    auto& p = om::test::Plan();
    ++p.counters.attempts;
    if (p.failAt != 0) {
        ++p.seenInScope;
        if (p.seenInScope == p.failAt || (p.persistent && p.seenInScope > p.failAt)) {
            ++p.fired;
            return nullptr;
        }
    }
    void* block = std::calloc(1, static_cast<std::size_t>(size));
    // If calloc itself fails, only the attempt is counted.
    if (block != nullptr) {
        ++p.counters.allocations;
        ++p.counters.live;
        if (p.sizeLog != nullptr) p.sizeLog->push_back(size);
    }
    return block;
}

void FreeBlock(void* block) noexcept {
    if (block == nullptr) return;
    auto& p = om::test::Plan();
    ++p.counters.frees;
    --p.counters.live;
    std::free(block);
}

}  // namespace om
