// base/om_assert.h - internal invariants that cannot fail silently
//
// OM_ASSERT(cond) states something the module's own code guarantees (a
// reserved command node exists, a call never appends more segments than the
// array holds, a commit after a passing check succeeds). Host input is never
// checked with it: refusals are result words.
//
// Active where NDEBUG is not defined (the Debug and sanitizer builds): a
// false condition prints the condition with its place and aborts, so a test
// or fuzz run stops at the broken invariant instead of producing a corrupt
// stream. In Release it compiles to nothing; the condition is still parsed,
// never evaluated. Define OM_ASSERTIONS=1 or 0 to force either way.
//
// Includes no module header, so every layer may use it.
#pragma once

#if !defined(OM_ASSERTIONS)
#if defined(NDEBUG)
#define OM_ASSERTIONS 0
#else
#define OM_ASSERTIONS 1
#endif
#endif

#if OM_ASSERTIONS
#include <cstdio>
#include <cstdlib>

namespace om {
[[noreturn]] inline void AssertionFailed(const char* condition, const char* file, int line) noexcept {
    std::fprintf(stderr, "%s:%d: invariant failed: %s\n", file, line, condition);
    std::abort();
}
}  // namespace om

#define OM_ASSERT(cond) ((cond) ? static_cast<void>(0) : ::om::AssertionFailed(#cond, __FILE__, __LINE__))
#else
#define OM_ASSERT(cond) static_cast<void>(sizeof(!(cond)))
#endif
