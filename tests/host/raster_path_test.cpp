// The raster path: rows of pixels in, the command stream out through the
// sink, over the test heap's module. The two-line one-plane page (lines 0
// and 9 inked) is the expected stream; rows are given in every layout that
// can express it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/raster_path.h"
#include "support/alloc_faults.h"
#include "support/page_flow.h"

namespace om::test {
namespace {

using host::ColorSpace;
using host::RowFormat;

constexpr int kWidth = 8;
constexpr int kHeight = 10;

// Ink levels of the small page: line 0 carries levels 1 and 2 at pixels 2
// and 3, line 9 level 3 at pixel 6. An ink amount of 17 * level halftones to
// that level exactly, with no error left to diffuse.
int LevelAt(int x, int y) {
    if (y == 0 && x == 2) return 1;
    if (y == 0 && x == 3) return 2;
    if (y == 9 && x == 6) return 3;
    return 0;
}

const Bytes kSmallPage = kSetupAndHeader + kSelectK + Hex("1B 28 46 14 00 00 00 00 00 12 80") + EmptyRecords(7) +
                         Hex("1B 28 46 14 00 00 80 00 FE 00 00 30 80") + EmptyRecords(6);

// One row of the small page in the given layout.
std::vector<std::uint8_t> SmallPageRow(int y, RowFormat format) {
    const int channels = host::ChannelCount(format.space);
    std::vector<std::uint8_t> row(host::RowBytes(format, kWidth), 0);
    for (int x = 0; x < kWidth; ++x) {
        const int ink = 17 * LevelAt(x, y);
        for (int c = 0; c < channels; ++c) {
            int v = 0;   // the sample, 0..255
            switch (format.space) {
                case ColorSpace::kBlack: v = ink; break;
                case ColorSpace::kCmyk: v = c == 3 ? ink : 0; break;
                case ColorSpace::kGrayAlpha:
                case ColorSpace::kRgbAlpha: v = c == channels - 1 ? 255 : 255 - ink; break;
                default: v = 255 - ink; break;
            }
            const std::size_t i = static_cast<std::size_t>(x * channels + c);
            if (format.bitsPerSample == 16) {
                const auto wide = static_cast<std::uint16_t>(v * 257);
                std::memcpy(&row[2 * i], &wide, 2);
            } else {
                row[i] = static_cast<std::uint8_t>(v);
            }
        }
    }
    return row;
}

struct Collected {
    Bytes bytes;
    int writes = 0;
    int failAfter = -1;   // the write that fails, counted from 0; -1: none
};

bool Collect(void* context, const std::uint8_t* data, std::size_t length) {
    auto* c = static_cast<Collected*>(context);
    if (c->writes++ == c->failAfter) return false;
    c->bytes.insert(c->bytes.end(), data, data + length);
    return true;
}

host::JobOptions Mono(host::Halftone halftone = host::Halftone::kErrorDiffusion) {
    host::JobOptions o;
    EXPECT_TRUE(host::FindNamedMode("mono", &o.keys));
    o.halftone = halftone;
    return o;
}

// Prints the small page; false (and the job's failure) when a step failed.
bool PrintSmallPage(host::RasterJob& job, RowFormat format) {
    if (!job.Start() || !job.StartPage(kWidth, kHeight)) return false;
    for (int y = 0; y < kHeight; ++y) {
        if (!job.PutRow(SmallPageRow(y, format).data(), format)) return false;
    }
    return job.EndPage();
}

TEST(RasterPath, SmallPageComesOutByteExactFromEveryRowLayout) {
    const RowFormat formats[] = {
        {ColorSpace::kBlack, 8}, {ColorSpace::kBlack, 16}, {ColorSpace::kGray, 8},
        {ColorSpace::kGray, 16}, {ColorSpace::kGrayAlpha, 8}, {ColorSpace::kRgb, 8},
        {ColorSpace::kRgb, 16},  {ColorSpace::kRgbAlpha, 8}, {ColorSpace::kCmyk, 8},
        {ColorSpace::kCmyk, 16},
    };
    for (const host::Halftone method : {host::Halftone::kErrorDiffusion, host::Halftone::kOrdered}) {
        for (const RowFormat format : formats) {
            SCOPED_TRACE(std::to_string(static_cast<int>(format.space)) + "/" + std::to_string(format.bitsPerSample) +
                         (method == host::Halftone::kOrdered ? " ordered" : " diffusion"));
            ResetHeapCounters();
            Collected out;
            {
                host::RasterJob job(Mono(method), {Collect, &out});
                ASSERT_TRUE(PrintSmallPage(job, format)) << job.failure().message;
                EXPECT_EQ(job.pagesDone(), 1);
            }
            EXPECT_EQ(ToHex(out.bytes), ToHex(kSmallPage));
            EXPECT_EQ(Heap().live, 0) << "the module job is closed with the RasterJob";
        }
    }
}

TEST(RasterPath, OneBitRowsAreFullInkOrNone) {
    // Black bits are ink, grey bits light: pixel 3 of line 0 and pixel 6 of
    // line 9 in both layouts, so both give the same stream, and it is the
    // stream of full ink (level 15) given at 8 bits.
    const auto print = [](RowFormat format, const std::function<std::vector<std::uint8_t>(int)>& rowOf) {
        Collected out;
        host::RasterJob job(Mono(), {Collect, &out});
        EXPECT_TRUE(job.Start() && job.StartPage(kWidth, kHeight));
        for (int y = 0; y < kHeight; ++y) EXPECT_TRUE(job.PutRow(rowOf(y).data(), format)) << job.failure().message;
        EXPECT_TRUE(job.EndPage());
        return out.bytes;
    };
    const auto inked = [](int x, int y) { return (y == 0 && x == 3) || (y == 9 && x == 6); };
    const Bytes black = print({ColorSpace::kBlack, 1}, [&](int y) {
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(inked(3, y) ? 0x10 : inked(6, y) ? 0x02 : 0)};
    });
    const Bytes grey = print({ColorSpace::kGray, 1}, [&](int y) {
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(inked(3, y) ? 0xEF : inked(6, y) ? 0xFD : 0xFF)};
    });
    const Bytes full = print({ColorSpace::kBlack, 8}, [&](int y) {
        std::vector<std::uint8_t> row(kWidth, 0);
        for (int x = 0; x < kWidth; ++x) row[static_cast<std::size_t>(x)] = inked(x, y) ? 255 : 0;
        return row;
    });
    const Bytes expected = kSetupAndHeader + kSelectK + Hex("1B 28 46 14 00 00 00 00 00 0F 80") + EmptyRecords(7) +
                           Hex("1B 28 46 14 00 00 80 00 FE 00 00 F0 80") + EmptyRecords(6);
    EXPECT_EQ(ToHex(black), ToHex(expected));
    EXPECT_EQ(ToHex(grey), ToHex(expected));
    EXPECT_EQ(ToHex(full), ToHex(expected));
}

// Starts the small page and gives its first row in a layout of its own.
bool FirstRowAs(host::RasterJob& job, RowFormat format) {
    const std::vector<std::uint8_t> row(64, 0);
    return job.Start() && job.StartPage(kWidth, kHeight) && job.PutRow(row.data(), format);
}

TEST(RasterPath, FailuresNameTheCallAndCloseTheJob) {
    struct Case {
        const char* name;
        std::function<bool(host::RasterJob&, Collected&)> run;
        host::JobOptions options;
        const char* call;
        std::int16_t result;
        const char* message;   // a part of the message
    };
    host::JobOptions unsupported = Mono();
    unsupported.keys.key[4] = 0;   // (2, 0): no such mode
    host::JobOptions narrow = Mono();
    narrow.lineWidth = 7;
    host::JobOptions skips = Mono();
    skips.leftSkip = 5;
    skips.rightSkip = 4;
    const RowFormat k8{ColorSpace::kBlack, 8};
    const Case cases[] = {
        {"unsupported mode keys", [&](host::RasterJob& j, Collected&) { return PrintSmallPage(j, k8); },
         unsupported, "OutputInitTwo", kOutputBadArgument, "mode keys 0,0,0,2,0,15 are not a supported mode"},
        {"page wider than the line width", [&](host::RasterJob& j, Collected&) { return PrintSmallPage(j, k8); },
         narrow, "", kOutputOk, "wider than the line width 7"},
        {"skips wider than the page", [&](host::RasterJob& j, Collected&) { return PrintSmallPage(j, k8); }, skips,
         "", kOutputOk, "exceed the width 8"},
        {"page wider than a module line",
         [&](host::RasterJob& j, Collected&) { return j.Start() && j.StartPage(OUTPUT_MAX_LINE_WIDTH + 1, 1); },
         Mono(), "", kOutputOk, "16245 pixels wide"},
        {"sink fails on the second segment",
         [&](host::RasterJob& j, Collected& out) {
             out.failAfter = 1;
             return PrintSmallPage(j, k8);
         },
         Mono(), "", kOutputOk, "could not be written"},
        {"page ended early",
         [&](host::RasterJob& j, Collected&) {
             return j.Start() && j.StartPage(kWidth, kHeight) && j.PutRow(SmallPageRow(0, k8).data(), k8) &&
                    j.EndPage();
         },
         Mono(), "", kOutputOk, "after 1 of its 10 rows"},
        {"row after the last",
         [&](host::RasterJob& j, Collected&) {
             return PrintSmallPage(j, k8) && j.PutRow(SmallPageRow(0, k8).data(), k8);
         },
         Mono(), "", kOutputOk, "outside a page"},
        {"two-bit rows", [&](host::RasterJob& j, Collected&) { return FirstRowAs(j, {ColorSpace::kGray, 2}); },
         Mono(), "", kOutputOk, "not taken"},
        {"one-bit RGB", [&](host::RasterJob& j, Collected&) { return FirstRowAs(j, {ColorSpace::kRgb, 1}); },
         Mono(), "", kOutputOk, "not taken"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetHeapCounters();
        Collected out;
        {
            host::RasterJob job(c.options, {Collect, &out});
            EXPECT_FALSE(c.run(job, out));
            EXPECT_TRUE(job.failed());
            EXPECT_EQ(job.failure().call, c.call);
            EXPECT_EQ(job.failure().result, c.result);
            EXPECT_NE(job.failure().message.find(c.message), std::string::npos) << job.failure().message;
            EXPECT_FALSE(job.StartPage(kWidth, kHeight)) << "nothing goes on after a failure";
        }
        EXPECT_EQ(Heap().live, 0);
    }
}

TEST(RasterPath, RefusedModuleCallCarriesItsResultWord) {
    // The first page buffer cannot be had: OutputInitPart refuses with
    // kOutputNoMemory, and nothing was written.
    Collected out;
    host::RasterJob job(Mono(), {Collect, &out});
    ASSERT_TRUE(job.Start());
    {
        FaultScope fault(1, true);
        EXPECT_FALSE(job.StartPage(kWidth, kHeight));
    }
    EXPECT_EQ(job.failure().call, "OutputInitPart");
    EXPECT_EQ(job.failure().result, kOutputNoMemory);
    EXPECT_EQ(job.failure().message, "OutputInitPart refused the call: 0xFF94 kOutputNoMemory");
    EXPECT_TRUE(out.bytes.empty());
}

TEST(RasterPath, ExtendedPageLengthCutsRowsAndReportsThem) {
    // A 24-row page, each row inked, of 20 lines: rows 20..23 lie below the
    // page length and are not handed over; rows 16..19 lie in the band the
    // length cuts, which the form feed does not send.
    host::JobOptions o = Mono();
    o.extended = true;
    Collected out;
    host::RasterJob job(o, {Collect, &out});
    ASSERT_TRUE(job.Start() && job.StartPage(kWidth, 24, 20));
    const RowFormat k8{ColorSpace::kBlack, 8};
    const std::vector<std::uint8_t> row(kWidth, 255);
    for (int y = 0; y < 24; ++y) {
        ASSERT_TRUE(job.PutRow(row.data(), k8));
        EXPECT_EQ(job.rowFed(), y < 20);
        EXPECT_EQ(job.rowLevels(0)[0], 15);
    }
    host::PageReport report;
    ASSERT_TRUE(job.EndPage(&report)) << job.failure().message;
    EXPECT_EQ(report.pageLines, 20);
    EXPECT_EQ(report.linesNotFed, 4);
    EXPECT_EQ(report.linesNotSent, 4);
}

TEST(RasterPath, ModeNamesAndKeys) {
    struct Case {
        const char* name;
        int planes;
    };
    for (const Case& c : {Case{"mono", 1}, Case{"cmy", 3}, Case{"cmyk", 4}}) {
        host::ModeKeys keys{};
        ASSERT_TRUE(host::FindNamedMode(c.name, &keys)) << c.name;
        EXPECT_EQ(host::PlanesOfKeys(keys), c.planes) << c.name;
        EXPECT_EQ(std::strlen(host::PlaneLetters(c.planes)), static_cast<std::size_t>(c.planes));
    }
    host::ModeKeys keys{};
    EXPECT_FALSE(host::FindNamedMode("rgb", &keys));
    EXPECT_EQ(host::KeysText({{16, 0, 0, 4, 0, 10}}), "16,0,0,4,0,10");
    EXPECT_EQ(host::PlanesOfKeys({{16, 0, 0, 4, 0, 15}}), 0) << "modeKey5 15 needs modeKey0 0";
    EXPECT_EQ(host::PlanesOfKeys({{72, 0, 0, 4, 0, 5}}), 4);
    EXPECT_EQ(host::RowBytes({ColorSpace::kGray, 1}, 9), 2u);
    EXPECT_EQ(host::RowBytes({ColorSpace::kCmyk, 16}, 3), 24u);
}

}  // namespace
}  // namespace om::test
