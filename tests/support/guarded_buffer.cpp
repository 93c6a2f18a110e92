// tests/support/guarded_buffer.cpp - byte buffers flush against unmapped pages
#include "support/guarded_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

namespace om::test {

// The body is rounded up to whole pages: a size of 5000 with 4096-byte pages gives a body of 8192
// and a map of 16384. With kEnd, data starts 5000 bytes before the upper guard page, and any
// mapping failure aborts.
GuardedBuffer::GuardedBuffer(std::size_t size, GuardAt guard) : size_(size) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t body = (size + page - 1) / page * page;
    mapSize_ = body + 2 * page;  // guard page, body pages, guard page
    map_ = mmap(nullptr, mapSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map_ == MAP_FAILED) std::abort();
    auto* base = static_cast<std::uint8_t*>(map_);
    if (mprotect(base, page, PROT_NONE) != 0 || mprotect(base + page + body, page, PROT_NONE) != 0) std::abort();
    data_ = guard == GuardAt::kEnd ? base + page + body - size : base + page;
}

// Unmaps the whole region, both guard pages included.
GuardedBuffer::~GuardedBuffer() { munmap(map_, mapSize_); }

}  // namespace om::test
