// tests/support/guarded_buffer.h - byte buffers flush against unmapped pages
//
// A GuardedBuffer maps its bytes between two PROT_NONE pages. With
// GuardAt::kEnd the last byte is the last byte of a mapped page, so reading
// one byte past it faults at once, in the plain build as well as under the
// sanitizers; with GuardAt::kStart the first byte is the first of a page, so
// reading one byte before it faults. Fill it through data(); the content
// starts zeroed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace om::test {

enum class GuardAt { kEnd, kStart };

class GuardedBuffer {
public:
    explicit GuardedBuffer(std::size_t size, GuardAt guard = GuardAt::kEnd);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    std::uint8_t* data() noexcept { return data_; }
    const std::uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

private:
    void* map_ = nullptr;
    std::size_t mapSize_ = 0;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace om::test
