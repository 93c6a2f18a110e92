// base/alloc_posix.cpp - AllocZeroed/FreeBlock on the C heap
#include "base/alloc.h"

#include <cstdlib>

namespace om {

void* AllocZeroed(std::int32_t size) noexcept {
    if (size <= 0) return nullptr;
    return std::calloc(1, static_cast<std::size_t>(size));
}

void FreeBlock(void* block) noexcept {
    if (block != nullptr) std::free(block);
}

}  // namespace om
