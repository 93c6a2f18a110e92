// base/alloc.h - the module's only door to the heap
//
// Every block the module holds is obtained with AllocZeroed and given back
// with FreeBlock. The implementation is chosen at link time:
//   alloc_posix.cpp    calloc/free (Linux library)
//   alloc_windows.cpp  GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT)/GlobalFree (DLL)
//   tests/support/alloc_faults.cpp  a counting heap that fails on request
// None of them keeps state in the product; there is no setter and no hook.
#pragma once

#include <cstdint>

namespace om {

// A zero-filled block of size bytes, or null (always null for size <= 0).
[[nodiscard]] void* AllocZeroed(std::int32_t size) noexcept;

// Gives a block from AllocZeroed back; null is ignored.
void FreeBlock(void* block) noexcept;

}  // namespace om
