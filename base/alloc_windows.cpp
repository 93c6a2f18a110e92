// base/alloc_windows.cpp - AllocZeroed/FreeBlock on the Windows global heap
//
// A fixed block (GMEM_FIXED): the handle GlobalAlloc returns is the block's
// address. GMEM_ZEROINIT fills it with zeros.
#include "base/alloc.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace om {

void* AllocZeroed(std::int32_t size) noexcept {
    if (size <= 0) return nullptr;
    return GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, static_cast<SIZE_T>(size));
}

void FreeBlock(void* block) noexcept {
    if (block != nullptr) GlobalFree(block);
}

}  // namespace om
