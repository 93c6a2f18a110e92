// stream/buffer_chain.cpp - node chains and the segment list
#include "stream/buffer_chain.h"

#include "base/alloc.h"
#include "base/om_assert.h"

namespace om {

// Links the new record into node->next before checking it, so a failed record allocation leaves
// node->next null and drops whatever followed node. A failed block allocation leaves the record
// linked with a null base; ReserveEmptyNodes releases it through FreeNodesAfter.
BufferNode* AddNode(BufferNode* node, std::int32_t size) noexcept {
    auto* added = static_cast<BufferNode*>(AllocZeroed(static_cast<std::int32_t>(sizeof(BufferNode))));
    node->next = added;
    if (added == nullptr) return nullptr;
    added->base = static_cast<std::uint8_t*>(AllocZeroed(size));
    if (added->base == nullptr) return nullptr;
    added->cur = added->base;
    added->capacity = size;
    added->next = nullptr;
    added->mark = 0;
    return added;
}

// Returns the first node whose block is allocated and unwritten; nodes with a null base never
// match. For example, head (written) then n1 (empty) returns n1. A chain with no empty node grows
// by one 4096-byte node after its tail.
BufferNode* FindEmptyNode(BufferNode* head) noexcept {
    BufferNode* node = head;
    for (;;) {
        if (node->base != nullptr && node->cur == node->base) return node;
        if (node->next == nullptr) return AddNode(node, kCommandBlockSize);
        node = node->next;
    }
}

// Uses the same test as FindEmptyNode, so this count is how many calls FindEmptyNode can serve
// without allocating.
std::int32_t CountEmptyNodes(const BufferNode* head) noexcept {
    std::int32_t n = 0;
    for (const BufferNode* node = head; node != nullptr; node = node->next) {
        if (node->base != nullptr && node->cur == node->base) ++n;
    }
    return n;
}

// For example, n = 3 with one empty node gives missing = 2, and two nodes are appended after the
// old tail. Keeping tail lets a failure cut the chain back to exactly its old end.
bool ReserveEmptyNodes(BufferNode* head, std::int32_t n) noexcept {
    std::int32_t missing = n - CountEmptyNodes(head);
    if (missing <= 0) return true;
    BufferNode* tail = head;
    while (tail->next != nullptr) tail = tail->next;
    BufferNode* last = tail;
    for (; missing > 0; --missing) {
        BufferNode* added = AddNode(last, kCommandBlockSize);
        if (added == nullptr) {
            FreeNodesAfter(tail);  // also the record linked with a null block
            return false;
        }
        last = added;
    }
    return true;
}

void FreeNodesAfter(BufferNode* head) noexcept {
    BufferNode* node = head->next;
    // The next pointer is read before the record is released, because it cannot be read
    // afterwards.
    while (node != nullptr) {
        BufferNode* following = node->next;
        FreeBlock(node->base);
        node->base = nullptr;
        FreeBlock(node);
        node = following;
    }
    head->next = nullptr;
}

// Releases only the head's block; the head record itself stays, so the chain can be refilled
// through a new block.
void FreeChain(BufferNode* head) noexcept {
    FreeBlock(head->base);
    head->base = nullptr;
    FreeNodesAfter(head);
}

void AppendSegment(OutputDescriptor* output, const BufferNode* node) noexcept {
    SegmentList* list = output->list;
    // Producing calls refuse work that could need more segments than the
    // array holds (band/band.h, kMostSegmentsPerCall): a segment past the
    // last entry is a fault of the page flow. Release builds keep the
    // array's bound.
    OM_ASSERT(list->count >= 0 && list->count < OUTPUT_MAX_SEGMENTS);
    if (list->count < 0 || list->count >= OUTPUT_MAX_SEGMENTS) return;
    Segment& s = output->segments[list->count];
    s.data = node->base;
    // Only the low 16 bits of cur - base are kept; a 12-byte command node gives length 12.
    s.length = static_cast<std::uint32_t>(node->cur - node->base) & 0xFFFFu;
    ++list->count;
}

void PublishSegments(OutputDescriptor* output, const SegmentList** out) noexcept {
    // The array is attached only here, so segments added by AppendSegment reach the host once it
    // is published.
    output->list->segments = output->segments;
    *out = output->list;
}

}  // namespace om
