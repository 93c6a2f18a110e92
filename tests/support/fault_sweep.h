// tests/support/fault_sweep.h - failing each allocation of a call in turn
//
// The loop every allocation-failure test runs: for k = 1, 2, ... the k-th
// allocation attempt of the call under test fails, first once (a transient
// fault: the allocations after it succeed) and then from the k-th on (a
// persistent one). The sweep ends at the first k where the fault fires no
// more: the call then made fewer than k allocations and ran as without
// faults. The body sets up, runs the call through FaultPass::Armed, and
// checks both the refusal (fired() > 0) and, in the last pass, the clean run.
//
//   SweepAllocationFaults(100, [&](FaultPass& pass) {
//       ReferenceHost host;                       // set up, unarmed
//       std::int16_t r = 0;
//       pass.Armed([&] { r = host.InitPart(settings); });
//       if (pass.fired() == 0) { ... the clean result ...; return; }
//       EXPECT_EQ(r, kOutputNoMemory);            // ... the refusal
//   });
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "support/alloc_faults.h"

namespace om::test {

class FaultPass {
public:
    FaultPass(std::int64_t k, bool persistent) : k_(k), persistent_(persistent) {}

    std::int64_t k() const { return k_; }
    bool persistent() const { return persistent_; }
    // Allocations the fault failed in Armed; -1 before Armed ran.
    std::int64_t fired() const { return fired_; }

    // Runs f with this pass's fault armed (once per pass).
    template <typename F>
    void Armed(F&& f) {
        FaultScope fault(k_, persistent_);
        f();
        fired_ = fault.fired();
    }

private:
    std::int64_t k_;
    bool persistent_;
    std::int64_t fired_ = -1;
};

struct FaultSweepCounts {
    int transient = 0;   // passes whose transient fault fired
    int persistent = 0;  // passes whose persistent fault fired
};

// Runs body(pass) for k = 1 .. until a pass's fault fires no more, with
// transient then persistent faults. A sweep still firing at maxK, a body
// that never calls Armed, or a fatal failure in the body ends it with a
// failure. Each pass carries a trace of its k and kind.
template <typename Body>
FaultSweepCounts SweepAllocationFaults(std::int64_t maxK, Body&& body) {
    FaultSweepCounts counts;
    for (bool persistent : {false, true}) {
        for (std::int64_t k = 1;; ++k) {
            SCOPED_TRACE(testing::Message() << (persistent ? "persistent" : "transient") << " fault at allocation " << k);
            if (k > maxK) {
                ADD_FAILURE() << "the fault still fires after " << maxK << " allocations";
                return counts;
            }
            FaultPass pass(k, persistent);
            body(pass);
            if (testing::Test::HasFatalFailure()) return counts;
            if (pass.fired() < 0) {
                ADD_FAILURE() << "the pass never ran the call with its fault armed";
                return counts;
            }
            if (pass.fired() == 0) break;
            ++(persistent ? counts.persistent : counts.transient);
        }
    }
    return counts;
}

}  // namespace om::test
