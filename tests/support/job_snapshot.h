// tests/support/job_snapshot.h - what a refused call must leave alone
//
// A snapshot holds the job record byte for byte, the segment list, the state
// word, the written bytes of every block the job holds (command chain, each
// plane's band and staging block) and the heap counters. Two snapshots of
// the same job before and after a call differ in nothing when the call
// changed nothing; Differences names the parts that changed.
//
// JobView reads, by what they mean, the fields of the record that the tests
// of page setup and of the job's life pin (the mode, the page fields, each
// plane's blocks); those tests read the record only through it, so that a
// change of the record's layout is followed here and nowhere else. The
// other tests go through the C entry points only.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "job/job_context.h"
#include "support/alloc_faults.h"
#include "support/stream_bytes.h"

namespace om::test {

struct JobSnapshot {
    Bytes record;
    Bytes list;
    StateWord word{-1, -1};
    std::map<std::string, Bytes> blocks;
    HeapCounters heap;
};

namespace snapshot_detail {

template <typename T>
Bytes BytesOf(const T* p) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(p);
    return Bytes(b, b + sizeof(T));
}

inline void AddChain(JobSnapshot& s, const std::string& name, const BufferNode& head) {
    int n = 0;
    for (const BufferNode* node = &head; node != nullptr; node = node->next, ++n) {
        if (node->base != nullptr) s.blocks[name + "#" + std::to_string(n)] = Bytes(node->base, node->cur);
    }
}

}  // namespace snapshot_detail

inline JobSnapshot Snapshot(const JobContext* job) {
    using namespace snapshot_detail;
    JobSnapshot s;
    s.record = BytesOf(job);
    s.list = BytesOf(job->output->list);
    if (job->state != nullptr) s.word = *job->state;
    AddChain(s, "commands", job->commands);
    for (int i = 0; i < kPlaneSlots; ++i) {
        AddChain(s, "planes[" + std::to_string(i) + "].band", job->planes[i].band);
        AddChain(s, "nextBand[" + std::to_string(i) + "]", job->nextBand[i]);
    }
    s.heap = Heap();
    return s;
}

// "" when the snapshots agree, else one line per part that differs.
inline std::string Differences(const JobSnapshot& before, const JobSnapshot& after) {
    std::ostringstream out;
    if (before.record != after.record) out << "job record changed\n";
    if (before.list != after.list) out << "segment list changed\n";
    if (before.word.state != after.word.state || before.word.variant != after.word.variant) {
        out << "state word " << before.word.state << "/" << before.word.variant << " -> " << after.word.state << "/"
            << after.word.variant << "\n";
    }
    auto names = before.blocks;
    names.insert(after.blocks.begin(), after.blocks.end());  // names present in either
    for (const auto& entry : names) {
        const auto b = before.blocks.find(entry.first);
        const auto a = after.blocks.find(entry.first);
        const std::string was = b == before.blocks.end() ? "none" : ToHex(b->second);
        const std::string is = a == after.blocks.end() ? "none" : ToHex(a->second);
        if (was != is) out << entry.first << ": " << was << " -> " << is << "\n";
    }
    if (before.heap.attempts != after.heap.attempts) out << "allocation attempted\n";
    if (before.heap.frees != after.heap.frees) out << "block released\n";
    return out.str();
}

// One buffer node as a test sees it.
struct BlockView {
    const std::uint8_t* base = nullptr;  // the block, for identity checks; null when none
    std::int32_t capacity = 0;
    std::int32_t mark = 0;
    bool chained = false;                // a further node follows
    Bytes written;                       // base .. cur
    bool zeroBehind = true;              // every byte from cur to capacity is 0

    bool held() const { return base != nullptr; }
};

inline BlockView ViewOf(const BufferNode& n) {
    BlockView v;
    v.base = n.base;
    v.capacity = n.capacity;
    v.mark = n.mark;
    v.chained = n.next != nullptr;
    // A node a test put together by hand may have no cur inside its block.
    if (n.base == nullptr || n.cur < n.base || n.cur > n.base + n.capacity) return v;
    v.written = Bytes(n.base, n.cur);
    for (const std::uint8_t* p = n.cur; p < n.base + n.capacity; ++p) v.zeroBehind = v.zeroBehind && *p == 0;
    return v;
}

struct PlaneView {
    BlockView band;                          // the band being assembled
    BlockView staging;                       // the next band's staging block
    const std::uint8_t* lineBuffer = nullptr;
    std::int16_t pixelShift = 0;
    LineState line{};                        // the plane's part of the current line
};

struct JobView {
    StateWord word{-1, -1};                  // {-1, -1} without a state word
    std::int16_t colorMode = 0;
    std::int16_t planeCount = 0;
    std::int16_t linesPerBand = 0;
    bool bandsSetUp = false;                 // page setup has set the band blocks up once
    std::int16_t extendedMode = 0;
    std::int16_t lineWidth = 0;              // widest line the page accepts
    std::int16_t bufferWidth = 0;            // width the plane buffers were sized for
    Phase phase = Phase::kPageSetUp;
    PageHeader pageHeader = PageHeader::kPending;
    std::int16_t lastPlaneSelect = 0;
    std::int32_t pendingSkip = 0;
    LinePosition prevLine{};
    LinePosition curLine{};
    BlockView commands;                      // the head of the command chain
    bool hasOutput = false;                  // descriptor, list and segment array all there
    std::int32_t segmentCount = 0;
    bool segmentsPublished = false;          // the list points at the segment array
    std::array<PlaneView, kPlaneSlots> planes{};
};

inline JobView ViewOf(const JobContext* job) {
    JobView v;
    if (job->state != nullptr) v.word = *job->state;
    v.colorMode = job->colorMode;
    v.planeCount = job->planeCount;
    v.linesPerBand = job->linesPerBand;
    v.bandsSetUp = job->bandRingLength == 1;
    v.extendedMode = job->extendedMode;
    v.lineWidth = job->lineWidth;
    v.bufferWidth = job->bufferWidth;
    v.phase = job->phase;
    v.pageHeader = job->pageHeaderState;
    v.lastPlaneSelect = job->lastPlaneSelect;
    v.pendingSkip = job->pendingSkip;
    v.prevLine = job->prevLine;
    v.curLine = job->curLine;
    v.commands = ViewOf(job->commands);
    v.hasOutput = job->output != nullptr && job->output->list != nullptr && job->output->segments != nullptr;
    if (job->output != nullptr && job->output->list != nullptr) {
        v.segmentCount = job->output->list->count;
        v.segmentsPublished = job->output->list->segments != nullptr;
    }
    for (int i = 0; i < kPlaneSlots; ++i) {
        PlaneView& p = v.planes[static_cast<std::size_t>(i)];
        p.band = ViewOf(job->planes[i].band);
        p.staging = ViewOf(job->nextBand[i]);
        p.lineBuffer = job->lineBuffers[i];
        p.pixelShift = job->planes[i].pixelShift;
        p.line = job->planes[i].curLine;
    }
    return v;
}

}  // namespace om::test
