// Page setup in the normal variant: the blocks it obtains, what it writes,
// the second page, and the calls it refuses without changing the job.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "base/output_module.h"
#include "job/job_context.h"
#include "page_checks.h"
#include "support/alloc_faults.h"
#include "support/reference_host.h"
#include "support/stream_bytes.h"

namespace om::test {
namespace {

constexpr std::int32_t kSmallBlock = 45056;  // band and staging blocks of ordinary widths

// Index of the first non-zero byte of p[from, n), or -1.
long FirstNonZero(const std::uint8_t* p, long from, long n) {
    for (long i = from; i < n; ++i) {
        if (p[i] != 0) return i;
    }
    return -1;
}

// A freshly set-up raster block: capacity bytes, the empty header, zeros
// behind it, no further node.
void ExpectEmptyBlock(const BlockView& b, std::int32_t capacity, std::int32_t mark) {
    ASSERT_TRUE(b.held());
    EXPECT_EQ(b.capacity, capacity);
    EXPECT_FALSE(b.chained);
    EXPECT_EQ(b.mark, mark);
    EXPECT_EQ(b.written, kBareBlock);
    EXPECT_TRUE(b.zeroBehind);
}

std::vector<std::int32_t> Sorted(std::vector<std::int32_t> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST(PageSetup, FourPlanesAtWidth1001) {
    ReferenceHost host;
    const PrintSettings s = MakeSettings(kFourPlanes, 1001);
    ASSERT_EQ(host.InitTwo(s), kOutputOk);
    ASSERT_EQ(ViewOf(host.job()).word.state, 2);

    const HeapCounters before = Heap();
    AllocationLog log;
    ASSERT_EQ(host.InitPart(s), kOutputOk);
    const JobView v = ViewOf(host.job());
    EXPECT_EQ(v.word.state, 3);

    // Per plane a line buffer of ceil(1001 * 4 / 8) + 1 = 502 bytes and two
    // raster blocks of 45056 bytes; nothing else.
    std::vector<std::int32_t> want(4, 502);
    want.insert(want.end(), 8, kSmallBlock);
    EXPECT_EQ(Sorted(log.sizes()), want);
    EXPECT_EQ(Heap().live - before.live, 12);

    EXPECT_EQ(v.colorMode, 2);
    EXPECT_EQ(v.planeCount, 4);
    EXPECT_EQ(v.linesPerBand, 8);
    EXPECT_TRUE(v.bandsSetUp);
    EXPECT_EQ(v.extendedMode, 0);
    EXPECT_EQ(v.lineWidth, 1001);
    ExpectStartLines(v);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const PlaneView& plane = v.planes[i];
        EXPECT_EQ(plane.pixelShift, 1);
        ExpectEmptyBlock(plane.band, kSmallBlock, 0);
        ExpectEmptyBlock(plane.staging, kSmallBlock, 5);
        EXPECT_NE(plane.band.base, plane.staging.base);
        ASSERT_NE(plane.lineBuffer, nullptr);
        EXPECT_EQ(FirstNonZero(plane.lineBuffer, 0, 502), -1);
    }
    for (int i = 4; i < kPlaneSlots; ++i) {
        EXPECT_FALSE(v.planes[i].band.held());
        EXPECT_FALSE(v.planes[i].staging.held());
        EXPECT_EQ(v.planes[i].lineBuffer, nullptr);
    }
    EXPECT_EQ(v.commands.written, kSetupCommand);
    EXPECT_FALSE(v.commands.chained);

    // The setup command goes out in front of the page header with the first line.
    const Bytes ink = Hex("00 12 00 00");
    const CallOutput first = host.Produce(0, {Plane4(ink), Plane4(ink), Plane4(ink), Plane4(ink)});
    ASSERT_EQ(first.result, kOutputOk);
    ASSERT_FALSE(first.segments.empty());
    EXPECT_EQ(first.segments[0], kSetupAndHeader);
}

TEST(PageSetup, PlaneCountFollowsTheMode) {
    struct Case {
        const char* name;
        ModeKeys keys;
        std::int16_t colorMode, planes;
    };
    const Case cases[] = {
        {"one plane, row 1", kOnePlane, 1, 1},
        {"four planes, row 1", kFourPlanes, 2, 4},
        {"three planes, row 2", kThreePlanes, 3, 3},
        {"four planes, row 3", {70, 0, 0, 4, 0, 5}, 2, 4},
        {"one plane, (4, 1), row 2", {27, 0, 0, 4, 1, 10}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReferenceHost host;
        const PrintSettings s = MakeSettings(c.keys, 40);
        ASSERT_EQ(host.InitTwo(s), kOutputOk);
        AllocationLog log;
        ASSERT_EQ(host.InitPart(s), kOutputOk);
        const JobView v = ViewOf(host.job());
        EXPECT_EQ(v.colorMode, c.colorMode);
        EXPECT_EQ(v.planeCount, c.planes);
        EXPECT_EQ(log.sizes().size(), 3u * static_cast<unsigned>(c.planes));
        for (int i = 0; i < kPlaneSlots; ++i) {
            const PlaneView& plane = v.planes[i];
            EXPECT_EQ(plane.band.held(), i < c.planes) << "plane " << i;
            EXPECT_EQ(plane.staging.held(), i < c.planes) << "plane " << i;
            EXPECT_EQ(plane.lineBuffer != nullptr, i < c.planes) << "plane " << i;
            if (i < c.planes) {
                EXPECT_EQ(plane.pixelShift, 1);
            }
        }
    }
}

// Band and staging blocks hold the worst band of the page's width: 8
// records of lineBytes + lineBytes / 126 + 5 bytes behind the 5-byte
// header, never less than 45056 bytes, never more than 65535.
TEST(PageSetup, BlocksAreSizedForTheWorstBand) {
    struct Case {
        std::int16_t lineWidth;
        std::int32_t lineBuffer;  // ceil(lineWidth * 4 / 8) + 1
        std::int32_t block;
    };
    const Case cases[] = {
        {0, 1, kSmallBlock},
        {1, 2, kSmallBlock},
        {1001, 502, kSmallBlock},
        {11164, 5583, kSmallBlock},  // 5582 bytes: 5 + 8 * 5631 = 45053
        {11165, 5584, 45061},        // 5583 bytes: 5 + 8 * 5632
        {16244, 8123, 65533},        // 8122 bytes: 5 + 8 * 8191, the widest accepted
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lineWidth);
        ReferenceHost host;
        const PrintSettings s = MakeSettings(kThreePlanes, c.lineWidth);
        ASSERT_EQ(host.InitTwo(s), kOutputOk);
        AllocationLog log;
        ASSERT_EQ(host.InitPart(s), kOutputOk);
        std::vector<std::int32_t> want(3, c.lineBuffer);
        want.insert(want.end(), 6, c.block);
        EXPECT_EQ(Sorted(log.sizes()), Sorted(want));
        const JobView v = ViewOf(host.job());
        for (int i = 0; i < 3; ++i) {
            ExpectEmptyBlock(v.planes[i].band, c.block, 0);
            ExpectEmptyBlock(v.planes[i].staging, c.block, 5);
        }
    }
    EXPECT_EQ(OUTPUT_MAX_LINE_WIDTH, 16244);
}

TEST(PageSetup, WidestPageHoldsABandOfIncompressibleLines) {
    // 8122 bytes without a repeated neighbour on each of the 8 lines of a
    // band: the band block of 65533 bytes holds them all and goes out as one
    // segment whose length is exact.
    ReferenceHost host;
    const PrintSettings s = MakeSettings(kOnePlane, OUTPUT_MAX_LINE_WIDTH);
    ASSERT_EQ(host.Start(s), kOutputOk);
    Bytes line(8122);
    for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<std::uint8_t>(1 + i % 250);
    for (int n = 0; n < 8; ++n) ASSERT_EQ(host.Produce(n, {Plane4(line)}).result, kOutputOk);
    const CallOutput flush = host.Flush(false);
    ASSERT_EQ(flush.result, kOutputOk);
    ASSERT_FALSE(flush.segments.empty());
    const Bytes& band = flush.segments.back();
    ASSERT_GE(band.size(), 5u);
    EXPECT_EQ(band.size(), 5u + (band[3] | (band[4] << 8)));
    EXPECT_GT(band.size(), 8u * 8122u);
    EXPECT_LE(band.size(), 65533u);
    EXPECT_EQ(host.Complete(), kOutputOk);
}

TEST(PageSetup, SecondPageStartsAfresh) {
    ReferenceHost host;
    const PrintSettings s = MakeSettings(kOnePlane, 8);
    ASSERT_EQ(host.Start(s), kOutputOk);
    // Page 1: ink in band 0, blank bands 1 and 2 that are still owed as a
    // skip when the page ends.
    TestPlane none;
    none.null = true;
    ASSERT_EQ(host.Produce(0, {Plane4(Hex("00 12 00 00"))}).result, kOutputOk);
    ASSERT_EQ(host.Produce(9, {none}).result, kOutputOk);
    ASSERT_EQ(host.Produce(17, {none}).result, kOutputOk);
    ASSERT_EQ(host.Flush().result, kOutputOk);
    const JobView ended = ViewOf(host.job());
    ASSERT_EQ(ended.word.state, 2);
    ASSERT_NE(ended.phase, Phase::kPageSetUp);
    ASSERT_NE(ended.pageHeader, PageHeader::kPending);
    ASSERT_NE(ended.lastPlaneSelect, 0);
    ASSERT_NE(ended.pendingSkip, 0);
    ASSERT_EQ(ended.planes[0].lineBuffer, nullptr);  // the flush's completion released the page
    ASSERT_TRUE(ended.commands.written.empty());

    const HeapCounters before = Heap();
    ASSERT_EQ(host.InitPart(s), kOutputOk);
    const JobView v = ViewOf(host.job());
    EXPECT_EQ(v.word.state, 3);
    EXPECT_EQ(Heap().allocations - before.allocations, 3);
    EXPECT_EQ(Heap().frees, before.frees);
    EXPECT_EQ(v.commands.written, kSetupCommand);
    EXPECT_EQ(v.phase, Phase::kPageSetUp);
    EXPECT_EQ(v.pageHeader, PageHeader::kPending);
    EXPECT_EQ(v.lastPlaneSelect, 0);
    EXPECT_EQ(v.pendingSkip, 0);
    ExpectEmptyBlock(v.planes[0].band, kSmallBlock, 0);
    ExpectEmptyBlock(v.planes[0].staging, kSmallBlock, 5);
    ExpectStartLines(v);

    // Page 2 opens exactly as page 1 did.
    const CallOutput first = host.Produce(0, {Plane4(Hex("00 12 00 00"))});
    ASSERT_EQ(first.result, kOutputOk);
    ASSERT_EQ(first.segments.size(), 1u);
    EXPECT_EQ(first.segments[0], kSetupAndHeader);
}

// Points of a job where page setup does not fit, each reached from a fresh
// job by prep.
struct Point {
    const char* name;
    std::function<void(ReferenceHost&)> prep;
};

TEST(PageSetup, RefusedOutsideItsStateWithoutAChange) {
    const PrintSettings normal = MakeSettings(kOnePlane, 8);
    const PrintSettings extended = MakeSettings(kOnePlane, 8, 1);
    const Bytes ink = Hex("00 12 00 00");
    const std::vector<Point> points = {
        {"right after OutputOpen", [](ReferenceHost&) {}},
        {"after a refused OutputInitTwo", [&](ReferenceHost& h) { (void)h.InitTwo(normal, 559); }},
        {"extended variant chosen, OutputInitTwo refused", [&](ReferenceHost& h) { (void)h.InitTwo(extended, 559); }},
        {"page just set up", [&](ReferenceHost& h) { (void)h.Start(normal); }},
        {"line outstanding", [&](ReferenceHost& h) { (void)h.Start(normal); (void)h.Produce(0, {Plane4(ink)}, false); }},
        {"line acknowledged", [&](ReferenceHost& h) { (void)h.Start(normal); (void)h.Produce(0, {Plane4(ink)}); }},
        {"flush outstanding", [&](ReferenceHost& h) { (void)h.Start(normal); (void)h.Flush(false); }},
        {"extended page set up", [&](ReferenceHost& h) { (void)h.Start(extended); }},
        {"extended line outstanding",
         [&](ReferenceHost& h) { (void)h.Start(extended); (void)h.Produce(0, {Plane4(ink)}, false); }},
        {"extended form feed outstanding", [&](ReferenceHost& h) { (void)h.Start(extended); (void)h.FormFeed(8, false); }},
    };
    for (const Point& p : points) {
        SCOPED_TRACE(p.name);
        ReferenceHost host;
        p.prep(host);
        ExpectRefusedWithoutChange(host, ViewOf(host.job()).extendedMode == 1 ? extended : normal, kOutputWrongState);
    }
}

// Records that page setup refuses with kOutputBadArgument, on the first page
// and on the second: the job, its command head included, stays as it was,
// and a proper record is then accepted.
TEST(PageSetup, RefusedRecordsLeaveTheJobUnchanged) {
    const ModeKeys unsupportedPair{0, 0, 0, 2, 0, 15};
    const ModeKeys modeKey0One{1, 0, 0, 2, 2, 15};
    const ModeKeys modeKey2One{0, 0, 1, 2, 2, 15};
    const ModeKeys fifteenWithSeven{7, 0, 0, 2, 2, 15};
    struct Case {
        const char* name;
        PrintSettings record;
    };
    const Case cases[] = {
        {"extendedMode 1 in a normal job", MakeSettings(kOnePlane, 8, 1)},
        {"lineWidth -1", MakeSettings(kOnePlane, -1)},
        {"lineWidth -32768", MakeSettings(kOnePlane, -32768)},
        {"lineWidth 16245", MakeSettings(kOnePlane, 16245)},
        {"lineWidth 16245, four planes", MakeSettings(kFourPlanes, 16245)},
        {"lineWidth 32767", MakeSettings(kOnePlane, 32767)},
        {"colorMode 0: (modeKey3, modeKey4) = (2, 0)", MakeSettings(unsupportedPair, 8)},
        {"colorMode 0: modeKey5 15 with modeKey0 7", MakeSettings(fifteenWithSeven, 8)},
        {"no entry: modeKey0 1", MakeSettings(modeKey0One, 8)},
        {"no entry: modeKey2 1", MakeSettings(modeKey2One, 8)},
    };
    const PrintSettings good = MakeSettings(kOnePlane, 8);
    const std::vector<Point> points = {
        {"first page", [&](ReferenceHost& h) { ASSERT_EQ(h.InitTwo(good), kOutputOk); }},
        {"second page",
         [&](ReferenceHost& h) {
             ASSERT_EQ(h.Start(good), kOutputOk);
             ASSERT_EQ(h.Produce(0, {Plane4(Hex("00 12 00 00"))}).result, kOutputOk);
             ASSERT_EQ(h.Flush().result, kOutputOk);
         }},
    };
    for (const Point& p : points) {
        SCOPED_TRACE(p.name);
        ReferenceHost host;
        p.prep(host);
        ASSERT_EQ(ViewOf(host.job()).word.state, 2);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ExpectRefusedWithoutChange(host, c.record, kOutputBadArgument);
        }
        EXPECT_EQ(host.InitPart(good), kOutputOk);
        EXPECT_EQ(ViewOf(host.job()).commands.written, kSetupCommand);
    }
}

}  // namespace
}  // namespace om::test
