// tests/mode/page_checks.h - checks shared by the page setup tests
//
// The bytes a page setup writes, the start value of a line state, and job
// snapshots. A snapshot lists the JobContext fields a page setup reads or writes, each
// under its own name, and the written bytes of the command head and of every
// plane block. Comparing two snapshots names each field that differs.
// With Addresses::kKeep block addresses are part of the snapshot (the same
// job before and after a call); with kDrop only whether a block is there
// (two jobs run the same way).
#pragma once

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "job/job_context.h"
#include "support/alloc_faults.h"
#include "support/page_flow.h"
#include "support/reference_host.h"
#include "support/stream_bytes.h"

namespace om::test {


// No line staged, at line 0 of band 0, every plane in use blank.
inline void ExpectStartLines(const JobContext* job) {
    for (const LinePosition& l : {job->prevLine, job->curLine}) {
        EXPECT_EQ(l.lineInBand, -1);
        EXPECT_EQ(l.lineNumber, 0);
        EXPECT_EQ(l.bandIndex, 0);
    }
    for (int i = 0; i < job->planeCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(job->planes[i].curLine.firstByte, 0);
        EXPECT_EQ(job->planes[i].curLine.lastByte, 0);
        EXPECT_EQ(job->planes[i].curLine.blank, 1);
    }
}

enum class Addresses { kKeep, kDrop };

struct JobSnapshot {
    std::map<std::string, std::int64_t> fields;
    std::map<std::string, Bytes> bytes;
};

namespace snapshot_detail {

inline std::int64_t Address(const void* p, Addresses a) {
    if (a == Addresses::kDrop) return p == nullptr ? 0 : 1;
    return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(p));
}

inline void AddNode(JobSnapshot& s, const std::string& name, const BufferNode& n, Addresses a) {
    s.fields[name + ".base"] = Address(n.base, a);
    s.fields[name + ".next"] = Address(n.next, a);
    s.fields[name + ".cur"] = n.base == nullptr ? Address(n.cur, a) : n.cur - n.base;
    s.fields[name + ".capacity"] = n.capacity;
    s.fields[name + ".mark"] = n.mark;
    if (n.base != nullptr) s.bytes[name] = Bytes(n.base, n.cur);
}

inline void AddSpan(JobSnapshot& s, const std::string& name, const LineState& l) {
    s.fields[name + ".firstByte"] = l.firstByte;
    s.fields[name + ".lastByte"] = l.lastByte;
    s.fields[name + ".blank"] = l.blank;
}

inline void AddPosition(JobSnapshot& s, const std::string& name, const LinePosition& l) {
    s.fields[name + ".lineInBand"] = l.lineInBand;
    s.fields[name + ".lineNumber"] = l.lineNumber;
    s.fields[name + ".bandIndex"] = l.bandIndex;
}

// The 16-bit fields of the job, by name.
inline constexpr std::pair<const char*, std::int16_t JobContext::*> kWordFields[] = {
    {"bandRingLength", &JobContext::bandRingLength},
    {"linesPerBand", &JobContext::linesPerBand},
    {"lastPlaneSelect", &JobContext::lastPlaneSelect},
    {"extendedMode", &JobContext::extendedMode},
    {"colorMode", &JobContext::colorMode},
    {"planeCount", &JobContext::planeCount},
    {"lineWidth", &JobContext::lineWidth},
    {"bufferWidth", &JobContext::bufferWidth},
};

}  // namespace snapshot_detail

inline JobSnapshot Snapshot(const JobContext* job, Addresses a) {
    using namespace snapshot_detail;
    JobSnapshot s;
    s.fields["state"] = job->state == nullptr ? -1 : job->state->state;
    s.fields["variant"] = job->state == nullptr ? -1 : job->state->variant;
    s.fields["segments.count"] = job->output->list->count;
    for (const auto& [name, field] : kWordFields) s.fields[name] = job->*field;
    s.fields["pageLines"] = job->pageLines;
    s.fields["pendingSkip"] = job->pendingSkip;
    s.fields["phase"] = static_cast<std::int16_t>(job->phase);
    s.fields["pageHeaderState"] = static_cast<std::int16_t>(job->pageHeaderState);
    AddPosition(s, "prevLine", job->prevLine);
    AddPosition(s, "curLine", job->curLine);
    AddNode(s, "commands", job->commands, a);
    for (int i = 0; i < kPlaneSlots; ++i) {
        std::string p = "[";
        p += std::to_string(i);
        p += ']';
        AddNode(s, "planes" + p + ".band", job->planes[i].band, a);
        AddSpan(s, "planes" + p + ".curLine", job->planes[i].curLine);
        s.fields["planes" + p + ".pixelShift"] = job->planes[i].pixelShift;
        AddNode(s, "nextBand" + p, job->nextBand[i], a);
        s.fields["lineBuffers" + p] = Address(job->lineBuffers[i], a);
        s.fields["lineViews" + p + ".data"] = Address(job->lineViews[i].data, a);
        s.fields["lineViews" + p + ".width"] = job->lineViews[i].width;
    }
    return s;
}

// "" when the snapshots agree, else one line per field or block that differs.
inline std::string Differences(const JobSnapshot& want, const JobSnapshot& got) {
    std::ostringstream out;
    for (const auto& [name, value] : want.fields) {
        const auto it = got.fields.find(name);
        if (it == got.fields.end() || it->second != value) {
            out << name << ": " << value << " -> " << (it == got.fields.end() ? "none" : std::to_string(it->second))
                << "\n";
        }
    }
    auto blocks = want.bytes;
    blocks.insert(got.bytes.begin(), got.bytes.end());  // names present in either
    for (const auto& entry : blocks) {
        const std::string& name = entry.first;
        const auto w = want.bytes.find(name);
        const auto g = got.bytes.find(name);
        const std::string before = w == want.bytes.end() ? "none" : ToHex(w->second);
        const std::string after = g == got.bytes.end() ? "none" : ToHex(g->second);
        if (before != after) out << name << " bytes: " << before << " -> " << after << "\n";
    }
    return out.str();
}

// OutputInitPart with record answers want, asks the heap for nothing and
// leaves the job as it was.
inline void ExpectRefusedWithoutChange(ReferenceHost& host, const PrintSettings& record, std::int16_t want) {
    const JobSnapshot before = Snapshot(host.job(), Addresses::kKeep);
    const HeapCounters heap = Heap();
    EXPECT_EQ(host.InitPart(record), want);
    EXPECT_EQ(Differences(before, Snapshot(host.job(), Addresses::kKeep)), "");
    EXPECT_EQ(Heap().attempts, heap.attempts);
}

}  // namespace om::test
