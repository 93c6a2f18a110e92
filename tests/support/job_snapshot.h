// tests/support/job_snapshot.h - what a refused call must leave alone
//
// A snapshot holds the job record byte for byte, the segment list, the state
// word, the written bytes of every block the job holds (command chain, each
// plane's band and staging block) and the heap counters. Two snapshots of
// the same job before and after a call differ in nothing when the call
// changed nothing; Differences names the parts that changed.
#pragma once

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

}  // namespace om::test
