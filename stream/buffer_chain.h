// stream/buffer_chain.h - chains of byte blocks and the segment list
//
// Output is never copied for the host. Commands and raster blocks are written
// into blocks that hang in chains of BufferNodes; a producing call appends
// (address, length) segments that point straight into those blocks and hands
// the host the job's one SegmentList. The blocks stay untouched until the
// host's next OutputCompleteThree.
//
// Chains of a job:
//   command chain   head `commands` (4096-byte block) plus nodes appended by
//                   FindEmptyNode during one call, released by completion
//   band chain      per plane, the head node `planes[i].band`
//   staging node    per plane, `nextBand[i]` (head only)
//
// A node is empty when cur == base. Writers never test capacity: command
// nodes hold one command (at most 12 bytes; the head holds setup command and
// page header together), raster blocks are sized by page setup for the
// worst case of the page's line width.
#pragma once

#include <cstdint>

#include "base/output_module.h"

namespace om {

struct BufferNode {
    std::uint8_t* base = nullptr;  // the block; null once released
    BufferNode* next = nullptr;    // following node; null at the end
    std::uint8_t* cur = nullptr;   // write position
    std::int32_t capacity = 0;     // block size in bytes
    std::int32_t mark = 0;         // saved write offset (staging nodes), else 0
};

struct OutputDescriptor {
    SegmentList* list;   // the job's SegmentList
    Segment* segments;   // the job's Segment array of OUTPUT_MAX_SEGMENTS entries
};

inline constexpr std::int32_t kCommandBlockSize = 4096;

// Appends a node with a block of size bytes directly after node (whatever
// node->next held). Returns the new node, or null; when only the block
// failed, the new record stays linked with a null block.
[[nodiscard]] BufferNode* AddNode(BufferNode* node, std::int32_t size) noexcept;

// First empty node of the chain, appending a 4096-byte node when none is
// left. Null when that append fails. Nodes with a null block are skipped.
[[nodiscard]] BufferNode* FindEmptyNode(BufferNode* head) noexcept;

// Number of empty nodes (with a block) in the chain.
[[nodiscard]] std::int32_t CountEmptyNodes(const BufferNode* head) noexcept;

// Makes sure the chain holds at least n empty nodes with blocks, appending
// as needed. On failure releases what it appended, leaves the chain as it
// was and returns false.
[[nodiscard]] bool ReserveEmptyNodes(BufferNode* head, std::int32_t n) noexcept;

// Releases every node after the head (block, then record); head->next null.
void FreeNodesAfter(BufferNode* head) noexcept;

// Releases the head's block (base null) and every further node.
void FreeChain(BufferNode* head) noexcept;

// Adds the node's written bytes (base .. cur) as the next segment.
void AppendSegment(OutputDescriptor* output, const BufferNode* node) noexcept;

// Points the SegmentList at the Segment array and stores its address in *out.
void PublishSegments(OutputDescriptor* output, const SegmentList** out) noexcept;

}  // namespace om
