// The pipelined raster path (halftoning on a worker thread, a block of rows
// at a time) against the unpipelined one, the reference: the same command
// stream byte for byte, the same reports and failures, and the worker
// stopped on every way a job can end.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/raster_path.h"
#include "support/alloc_faults.h"
#include "support/stream_bytes.h"

namespace om::test {
namespace {

using host::ColorSpace;
using host::Halftone;
using host::RowFormat;

struct Collected {
    Bytes bytes;
    int writes = 0;
    int failAfter = -1;    // the write that fails, counted from 0; -1: none
    bool throws = false;   // the failing write throws instead
};

bool Collect(void* context, const std::uint8_t* data, std::size_t length) {
    auto* c = static_cast<Collected*>(context);
    if (c->writes++ == c->failAfter) {
        if (c->throws) throw std::runtime_error("the sink broke");
        return false;
    }
    c->bytes.insert(c->bytes.end(), data, data + length);
    return true;
}

struct Page {
    int width;
    int height;
    std::int32_t pageLines = 0;   // extended: the page length; 0 for the height
};

// Row y of a page: stretches of paper, of full ink, of one value and of
// noise, placed by the row, so that both short paths of the halftoners and
// error carried across stretches are met.
std::vector<std::uint8_t> RowOf(RowFormat format, int width, int y, std::mt19937& rng) {
    std::vector<std::uint8_t> row(host::RowBytes(format, width));
    std::uniform_int_distribution<int> byte(0, 255);
    const std::size_t n = row.size();
    const int kind = y % 5;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t stretch = (i * 5 / (n == 0 ? 1 : n) + static_cast<std::size_t>(y)) % 4;
        if (kind == 4) row[i] = 0;   // a whole row of paper (or black light)
        else if (stretch == 0) row[i] = 0;
        else if (stretch == 1) row[i] = 255;
        else if (stretch == 2) row[i] = static_cast<std::uint8_t>(40 + 9 * kind);
        else row[i] = static_cast<std::uint8_t>(byte(rng));
    }
    return row;
}

struct Printed {
    Bytes bytes;
    bool ok = false;
    std::string failure;
    std::vector<host::PageReport> reports;
};

// One job of the pages, each row given as a row of format or, with ink,
// as the job's planes of ink (PutInk).
Printed PrintJob(host::JobOptions options, const std::vector<Page>& pages, RowFormat format, bool ink,
                 Collected* sink, std::uint32_t seed) {
    Printed out;
    {
        host::RasterJob job(options, {Collect, sink});
        std::mt19937 rng(seed);
        out.ok = job.Start();
        for (const Page& page : pages) {
            out.ok = out.ok && job.StartPage(page.width, page.height, page.pageLines);
            for (int y = 0; out.ok && y < page.height; ++y) {
                if (ink) {
                    const RowFormat inkRows{ColorSpace::kBlack, 8};
                    const std::vector<std::uint8_t> planes = RowOf(inkRows, page.width * job.planes(), y, rng);
                    out.ok = job.PutInk(planes.data());
                } else {
                    out.ok = job.PutRow(RowOf(format, page.width, y, rng).data(), format);
                }
            }
            host::PageReport report;
            out.ok = out.ok && job.EndPage(&report);
            if (out.ok) out.reports.push_back(report);
        }
        out.failure = job.failure().message;
    }
    out.bytes = sink->bytes;
    return out;
}

void ExpectSame(const Printed& pipelined, const Printed& reference) {
    EXPECT_EQ(pipelined.ok, reference.ok);
    EXPECT_EQ(pipelined.failure, reference.failure);
    ASSERT_EQ(pipelined.bytes.size(), reference.bytes.size());
    EXPECT_TRUE(pipelined.bytes == reference.bytes) << "the streams differ";
    ASSERT_EQ(pipelined.reports.size(), reference.reports.size());
    for (std::size_t i = 0; i < reference.reports.size(); ++i) {
        EXPECT_EQ(pipelined.reports[i].pageLines, reference.reports[i].pageLines);
        EXPECT_EQ(pipelined.reports[i].linesNotFed, reference.reports[i].linesNotFed);
        EXPECT_EQ(pipelined.reports[i].linesNotSent, reference.reports[i].linesNotSent);
    }
}

TEST(RasterPipeline, GivesTheStreamOfTheUnpipelinedJob) {
    struct Case {
        const char* name;
        const char* mode;
        RowFormat format;
        bool ink;   // rows as planes of ink (PutInk)
        std::vector<Page> pages;
        bool extended = false;
        int leftSkip = 0, rightSkip = 0;
    };
    const Case cases[] = {
        {"one pixel wide, one row", "mono", {ColorSpace::kGray, 8}, false, {{1, 1}}},
        {"one pixel wide, rows past a block", "cmyk", {ColorSpace::kRgb, 8}, false, {{1, 70}}},
        {"odd width, grey alpha", "mono", {ColorSpace::kGrayAlpha, 8}, false, {{77, 45}}},
        {"RGB into CMY", "cmy", {ColorSpace::kRgb, 8}, false, {{64, 33}}},
        {"CMYK ink rows, 16 bits", "cmyk", {ColorSpace::kCmyk, 16}, false, {{31, 29}}},
        {"RGBA into CMYK, skips", "cmyk", {ColorSpace::kRgbAlpha, 8}, false, {{75, 40}}, false, 3, 6},
        {"one-bit black", "mono", {ColorSpace::kBlack, 1}, false, {{19, 21}}},
        {"ink planes", "cmyk", {ColorSpace::kBlack, 8}, true, {{50, 37}}},
        {"several pages of other sizes", "cmy", {ColorSpace::kRgb, 8}, false, {{40, 9}, {13, 66}, {57, 1}, {40, 17}}},
        {"extended, the length cuts a band", "cmyk", {ColorSpace::kCmyk, 8}, false, {{33, 40, 29}, {33, 20, 20}},
         true},
        {"extended, rows below the length", "mono", {ColorSpace::kGray, 16}, false, {{24, 50, 12}, {10, 7}}, true},
    };
    for (const Case& c : cases) {
        for (const Halftone halftone : {Halftone::kErrorDiffusion, Halftone::kOrdered}) {
            // 0: the rows a block chosen by size (here all of a small page's
            // rows, up to 64); 1 and 3: many hand-overs and a short last block.
            for (const int blockRows : {0, 1, 3, 16}) {
                SCOPED_TRACE(std::string(c.name) + (halftone == Halftone::kOrdered ? ", ordered" : ", diffusion") +
                             ", blocks of " + std::to_string(blockRows));
                host::JobOptions options;
                ASSERT_TRUE(host::FindNamedMode(c.mode, &options.keys));
                options.halftone = halftone;
                options.extended = c.extended;
                options.leftSkip = c.leftSkip;
                options.rightSkip = c.rightSkip;
                Collected a, b;
                const Printed reference = PrintJob(options, c.pages, c.format, c.ink, &a, 21);
                ASSERT_TRUE(reference.ok) << reference.failure;
                options.pipelined = true;
                options.pipelineRows = blockRows;
                ExpectSame(PrintJob(options, c.pages, c.format, c.ink, &b, 21), reference);
            }
        }
    }
}

// A job that fails or is left half done: the pipelined job has written the
// same bytes and says the same, its worker is stopped, its module job
// closed.
TEST(RasterPipeline, FailuresAndEarlyEndsMatchTheUnpipelinedJob) {
    host::JobOptions options;
    ASSERT_TRUE(host::FindNamedMode("cmyk", &options.keys));
    const RowFormat rgb{ColorSpace::kRgb, 8};
    const std::vector<Page> twoPages = {{40, 30}, {40, 30}};
    for (const Halftone halftone : {Halftone::kErrorDiffusion, Halftone::kOrdered}) {
        options.halftone = halftone;
        // The sink fails at one write after another: the first, in the
        // first page, at its end, in the second page.
        for (const int failAt : {0, 1, 3, 8, 20, 31}) {
            for (const bool throws : {false, true}) {
                SCOPED_TRACE("write " + std::to_string(failAt) + (throws ? " throws" : " fails") +
                             (halftone == Halftone::kOrdered ? ", ordered" : ", diffusion"));
                Collected a{{}, 0, failAt, throws}, b{{}, 0, failAt, throws};
                host::JobOptions pipelined = options;
                pipelined.pipelined = true;
                pipelined.pipelineRows = 4;
                if (throws) {
                    // The job is left where the exception came through and destroyed.
                    ResetHeapCounters();
                    EXPECT_THROW(PrintJob(pipelined, twoPages, rgb, false, &b, 5), std::runtime_error);
                    EXPECT_EQ(Heap().live, 0) << "the module job is closed";
                    EXPECT_THROW(PrintJob(options, twoPages, rgb, false, &a, 5), std::runtime_error);
                    EXPECT_TRUE(a.bytes == b.bytes);
                    continue;
                }
                const Printed reference = PrintJob(options, twoPages, rgb, false, &a, 5);
                ASSERT_FALSE(reference.ok) << "the job has fewer writes than " << failAt;
                ResetHeapCounters();
                ExpectSame(PrintJob(pipelined, twoPages, rgb, false, &b, 5), reference);
                EXPECT_EQ(Heap().live, 0);
            }
        }
    }

    // Rows given, then the page ended short (every row given reaches the
    // module first, as unpipelined), closed, or the job destroyed mid-page
    // with blocks at the worker.
    options.halftone = Halftone::kErrorDiffusion;
    enum class End { kShortPage, kClose, kDestroy };
    for (const End end : {End::kShortPage, End::kClose, End::kDestroy}) {
        Bytes written[2];
        for (const bool pipelined : {false, true}) {
            host::JobOptions o = options;
            o.pipelined = pipelined;
            o.pipelineRows = 2;
            Collected sink;
            ResetHeapCounters();
            {
                host::RasterJob job(o, {Collect, &sink});
                ASSERT_TRUE(job.Start() && job.StartPage(40, 30));
                std::mt19937 rng(3);
                for (int y = 0; y < 23; ++y) ASSERT_TRUE(job.PutRow(RowOf(rgb, 40, y, rng).data(), rgb));
                if (end == End::kShortPage) {
                    EXPECT_FALSE(job.EndPage());
                    EXPECT_EQ(job.failure().message, "the page ended after 23 of its 30 rows");
                }
                if (end == End::kClose) job.Close();
            }
            EXPECT_EQ(Heap().live, 0);
            written[pipelined ? 1 : 0] = sink.bytes;
        }
        if (end == End::kShortPage) {
            EXPECT_TRUE(written[0] == written[1]);
        }
    }
}

// rowLevels() holds for unpipelined jobs, where each row reaches the module
// during PutRow; a pipelined job has none to show.
TEST(RasterPipeline, RowLevelsAreThoseOfUnpipelinedJobs) {
    host::JobOptions o;
    ASSERT_TRUE(host::FindNamedMode("mono", &o.keys));
    o.pipelined = true;
    const auto discard = [](void*, const std::uint8_t*, std::size_t) { return true; };
    host::RasterJob job(o, {discard, nullptr});
    ASSERT_TRUE(job.Start() && job.StartPage(8, 2));
    const std::vector<std::uint8_t> row(8, 255);
    ASSERT_TRUE(job.PutRow(row.data(), {ColorSpace::kBlack, 8}));
    EXPECT_EQ(job.rowLevels(0), nullptr);
}

// Whether to pipeline: never for ordered dither or for pages that take
// less time on one thread; for large pages it depends on the machine's
// processors and load, so only the refusals are certain.
TEST(RasterPipeline, PaysOnlyForErrorDiffusionOfLargePages) {
    const std::int64_t a4At300 = std::int64_t{2479} * 3508;
    const std::int64_t a4At600 = std::int64_t{4958} * 7017;
    EXPECT_FALSE(host::PipelinePays(Halftone::kOrdered, 4 * a4At600));
    EXPECT_FALSE(host::PipelinePays(Halftone::kOrdered, 0));
    EXPECT_FALSE(host::PipelinePays(Halftone::kErrorDiffusion, 4 * a4At300));
    EXPECT_FALSE(host::PipelinePays(Halftone::kErrorDiffusion, a4At600));
    EXPECT_FALSE(host::PipelinePays(Halftone::kErrorDiffusion, host::kPipelinedPageSamples - 1));
    EXPECT_GT(3 * a4At600, host::kPipelinedPageSamples);   // a 600 dpi CMY page may be pipelined
}

}  // namespace
}  // namespace om::test
