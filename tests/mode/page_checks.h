// tests/mode/page_checks.h - checks shared by the page setup tests
//
// The start value of the line states and the check of a refused setup; the
// command bytes come from support/page_flow.h.
#pragma once

#include <gtest/gtest.h>

#include "job/job_context.h"
#include "support/alloc_faults.h"
#include "support/job_snapshot.h"
#include "support/page_flow.h"
#include "support/reference_host.h"
#include "support/stream_bytes.h"

namespace om::test {

// No line staged, at line 0 of band 0, every plane in use blank.
inline void ExpectStartLines(const JobView& v) {
    for (const LinePosition& l : {v.prevLine, v.curLine}) {
        EXPECT_EQ(l.lineInBand, -1);
        EXPECT_EQ(l.lineNumber, 0);
        EXPECT_EQ(l.bandIndex, 0);
    }
    for (int i = 0; i < v.planeCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(v.planes[i].line.firstByte, 0);
        EXPECT_EQ(v.planes[i].line.lastByte, 0);
        EXPECT_EQ(v.planes[i].line.blank, 1);
    }
}

// OutputInitPart with record answers want, asks the heap for nothing and
// leaves the job as it was.
inline void ExpectRefusedWithoutChange(ReferenceHost& host, const PrintSettings& record, std::int16_t want) {
    const JobSnapshot before = Snapshot(host.job());
    EXPECT_EQ(host.InitPart(record), want);
    EXPECT_EQ(Differences(before, Snapshot(host.job())), "");
}

}  // namespace om::test
