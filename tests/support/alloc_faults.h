// tests/support/alloc_faults.h - the test heap behind AllocZeroed/FreeBlock
//
// Test programs link this heap in place of the platform allocator. It counts
// the blocks handed out and given back, and fails the k-th allocation (once,
// or from then on) while a FaultScope is armed. The plan is thread_local and
// lives only in the tests; the product has no hook.
#pragma once

#include <cstdint>
#include <vector>

namespace om::test {

struct HeapCounters {
    std::int64_t allocations = 0;  // successful AllocZeroed calls
    std::int64_t frees = 0;        // FreeBlock calls with a non-null block
    std::int64_t live = 0;         // allocations - frees
    std::int64_t attempts = 0;     // AllocZeroed calls with size > 0
};

// Counters of this thread since it started (or since ResetHeapCounters).
HeapCounters Heap() noexcept;
void ResetHeapCounters() noexcept;

// Arms a fault for its lifetime: the k-th allocation attempt after the scope
// starts fails (k >= 1); with persistent, every attempt from the k-th on.
class FaultScope {
public:
    FaultScope(std::int64_t k, bool persistent = false) noexcept;
    ~FaultScope();
    FaultScope(const FaultScope&) = delete;
    FaultScope& operator=(const FaultScope&) = delete;

    // Allocations that the fault made fail so far.
    std::int64_t fired() const noexcept;
};

// Records, while it lives, the size of every block this thread's heap hands
// out (one log at a time; a nested log takes over until it ends).
class AllocationLog {
public:
    AllocationLog() noexcept;
    ~AllocationLog();
    AllocationLog(const AllocationLog&) = delete;
    AllocationLog& operator=(const AllocationLog&) = delete;

    const std::vector<std::int32_t>& sizes() const noexcept { return sizes_; }

private:
    std::vector<std::int32_t> sizes_;
    std::vector<std::int32_t>* previous_;
};

}  // namespace om::test
