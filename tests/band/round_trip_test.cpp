// Random pages printed through the exports and read back with the stream
// reader give back every plane's printable pixels at the right line.
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "reader/stream_reader.h"
#include "support/page_flow.h"

namespace om::test {
namespace {

// keys feed the settings; letters give the plane names in the order the host receives the planes
// and the reader looks them up.
struct Layout {
    const char* name;
    ModeKeys keys;
    const char* letters;
};

const Layout kLayouts[] = {
    {"K", kOnePlane, "K"},
    {"CMYK", kFourPlanes, "CMYK"},
    {"CMY", kThreePlanes, "CMY"},
};

// One generated line: its planes, which must stay alive while it is printed.
struct GeneratedLine {
    std::int32_t number = 0;
    std::vector<TestPlane> planes;
};

// Bytes of a 4-bit line with runs of every kind; zero outside the printable
// pixels left .. width - right - 1.
Bytes MakePlaneBytes(std::mt19937& rng, int width, int left, int right) {
    // Two four-bit pixels per byte, so an odd width leaves a padding pixel: width 7 gives four
    // bytes and eight pixels.
    const int nbytes = (width + 1) / 2;
    Bytes bytes(static_cast<std::size_t>(nbytes), 0);
    std::uniform_int_distribution<int> kind(0, 3), len(1, 140), byte(0, 255);
    for (int i = 0; i < nbytes;) {
        const int n = std::min(len(rng), nbytes - i);
        const int k = kind(rng);
        const std::uint8_t v = static_cast<std::uint8_t>(byte(rng));
        for (int j = 0; j < n; ++j, ++i) {
            // Each run is one of four kinds: all zero, one repeated value, a fresh random byte
            // each time, or 0x11 and the value taken in turn.
            bytes[static_cast<std::size_t>(i)] =
                k == 0 ? 0 : k == 1 ? v : k == 2 ? static_cast<std::uint8_t>(byte(rng)) : (j % 2 ? v : 0x11);
        }
    }
    // Pixel p sits in byte p / 2, with an even p in the high nibble; for width 7, left 2 and right
    // 1, pixels 0, 1, 6 and 7 are cleared, so bytes 0 and 3 end up zero.
    for (int p = 0; p < 2 * nbytes; ++p) {  // the padding pixel of an odd width too
        if (p >= left && p < width - right) continue;
        bytes[static_cast<std::size_t>(p / 2)] &= static_cast<std::uint8_t>(p % 2 ? 0xF0 : 0x0F);
    }
    return bytes;
}

std::vector<GeneratedLine> MakePage(std::mt19937& rng, int planeCount, int lineWidth) {
    std::vector<GeneratedLine> lines;
    std::uniform_int_distribution<int> gap(1, 40), pct(0, 99);
    std::int32_t number = std::uniform_int_distribution<int>(0, 30)(rng);
    const int count = std::uniform_int_distribution<int>(0, 60)(rng);
    for (int l = 0; l < count; ++l) {
        GeneratedLine line;
        line.number = number;
        for (int p = 0; p < planeCount; ++p) {
            const int width = std::uniform_int_distribution<int>(0, lineWidth)(rng);
            const int left = pct(rng) < 30 ? std::uniform_int_distribution<int>(0, width)(rng) : 0;
            // right is drawn from 0 to width - left, so the two skips never add up to more than
            // the width, though the printable range can be empty.
            const int right = pct(rng) < 30 ? std::uniform_int_distribution<int>(0, width - left)(rng) : 0;
            // A quarter of the planes are null; width and skips have already been drawn for them
            // and are then dropped.
            if (pct(rng) < 25) {
                line.planes.push_back(P(""));
                continue;
            }
            TestPlane plane = Plane4(MakePlaneBytes(rng, width, left, right));
            plane.width = static_cast<std::int16_t>(width);
            plane.leftSkip = static_cast<std::int16_t>(left);
            plane.rightSkip = static_cast<std::int16_t>(right);
            line.planes.push_back(std::move(plane));
        }
        lines.push_back(std::move(line));
        // Line numbers only go up: 70% step by one, the rest jump 1 to 40 lines, and a tenth of
        // those jumps are multiplied by 50 (up to 2000 lines), which passes over many blank bands.
        number += pct(rng) < 70 ? 1 : gap(rng) * (pct(rng) < 10 ? 50 : 1);
    }
    return lines;
}

// The decoded line against the bytes given: equal up to the given length,
// with zeros where either side stops early.
void ExpectSameLine(const Bytes& given, const Bytes* decoded, const std::string& where) {
    // Compares over the longer of the two, with zero standing in past either end: given 3 bytes
    // and 5 decoded, decoded bytes 3 and 4 must be zero. A missing decoded line must match
    // all-zero given bytes.
    const std::size_t n = std::max(given.size(), decoded ? decoded->size() : 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t want = i < given.size() ? given[i] : 0;
        const std::uint8_t got = decoded && i < decoded->size() ? (*decoded)[i] : 0;
        ASSERT_EQ(got, want) << where << " byte " << i;
    }
}

void CheckPage(const reader::Page& page, const Layout& layout, const std::vector<GeneratedLine>& lines,
               const std::string& where) {
    EXPECT_EQ(page.bandHeight, 8) << where;
    std::map<std::int32_t, const GeneratedLine*> byNumber;
    // Numbers are unique within a page, since they only go up, so each key maps to one line.
    for (const GeneratedLine& l : lines) byNumber[l.number] = &l;
    const std::string letters = layout.letters;
    for (std::size_t p = 0; p < letters.size(); ++p) {
        const reader::PagePlane* plane = page.Plane(letters[p]);
        // Every decoded line with ink was given, at that number.
        if (plane != nullptr) {
            for (std::size_t y = 0; y < plane->lines.size(); ++y) {
                const Bytes& got = plane->lines[y];
                bool ink = false;
                for (std::uint8_t b : got) ink |= b != 0;
                if (ink) {
                    // Decoded ink only on a line the page was given, so blank lines and skipped
                    // bands must decode without ink.
                    ASSERT_TRUE(byNumber.count(static_cast<std::int32_t>(y))) << where << " line " << y;
                }
            }
        }
        // Each given line against the decoded line at its number; where the plane or that line is
        // missing, only a line without printable ink passes.
        for (const GeneratedLine& l : lines) {
            const TestPlane& tp = l.planes[p];
            const Bytes given = tp.null ? Bytes{} : tp.bytes;
            const Bytes* decoded = plane != nullptr && static_cast<std::size_t>(l.number) < plane->lines.size()
                                       ? &plane->lines[static_cast<std::size_t>(l.number)]
                                       : nullptr;
            ExpectSameLine(given, decoded, where + " plane " + letters[p] + " line " + std::to_string(l.number));
        }
    }
}

void CheckRecordsPerBlock(const reader::ParsedStream& parsed) {
    for (const reader::Command& c : parsed.commands) {
        // Each raster block that has data holds eight records, one per line of the band, blank
        // lines included; bare blocks have length zero and are skipped.
        if (c.kind == reader::CommandKind::kRasterBlock && c.blockLength != 0) {
            ASSERT_EQ(c.records.size(), 8u) << "raster block at " << c.offset;
        }
    }
}

TEST(RoundTrip, RandomPagesComeBackLineForLine) {
    // A fixed seed draws the same 60 jobs on every run; layouts cycle with job % 3 and the variant
    // with job % 2, so all six pairings occur, job 1 being CMYK extended.
    std::mt19937 rng(20261214);
    for (int job = 0; job < 60; ++job) {
        const Layout& layout = kLayouts[job % 3];
        const bool extended = job % 2 == 1;
        const int planeCount = static_cast<int>(std::string(layout.letters).size());
        // Widths from 1 to 700 pixels, odd ones included, to test the padding pixel.
        const std::int16_t lineWidth = static_cast<std::int16_t>(std::uniform_int_distribution<int>(1, 700)(rng));
        const std::string where = std::string(layout.name) + (extended ? " extended" : " normal") +
                                  " job " + std::to_string(job);
        SCOPED_TRACE(where);
        const PrintSettings settings = MakeSettings(layout.keys, lineWidth, extended ? 1 : 0);
        ReferenceHost host;
        ASSERT_EQ(host.InitTwo(settings), kOutputOk);
        // The extended variant is checked one page per job: its stream runs
        // on from page to page without a page boundary the reader could see.
        const int pageCount = extended ? 1 : std::uniform_int_distribution<int>(1, 3)(rng);
        std::vector<std::vector<GeneratedLine>> pages;
        for (int pg = 0; pg < pageCount; ++pg) {
            pages.push_back(MakePage(rng, planeCount, lineWidth));
            ASSERT_EQ(host.InitPart(settings), kOutputOk);
            for (const GeneratedLine& l : pages.back()) {
                const CallOutput out = host.Produce(l.number, l.planes);
                ASSERT_EQ(out.result, kOutputOk) << "line " << l.number;
                ASSERT_EQ(out.completeResult, kOutputOk);
            }
            const std::int32_t last = pages.back().empty() ? 0 : pages.back().back().number;
            const CallOutput end = extended ? host.FormFeed((last / 8 + 1) * 8) : host.Flush();
            ASSERT_EQ(end.result, kOutputOk);
            ASSERT_EQ(end.completeResult, kOutputOk);
        }
        const reader::ParsedStream parsed = reader::ParseStream(host.stream().data(), host.stream().size());
        ASSERT_TRUE(parsed.ok) << parsed.error.offset << ": " << parsed.error.message;
        CheckRecordsPerBlock(parsed);
        // Pages are split with the variant's own rules, and their number must match the pages
        // printed.
        const reader::PageLayout laid = reader::LayOutPages(parsed, extended);
        ASSERT_TRUE(laid.ok) << laid.error.message;
        ASSERT_EQ(laid.pages.size(), pages.size());
        for (int pg = 0; pg < pageCount; ++pg) {
            CheckPage(laid.pages[static_cast<std::size_t>(pg)], layout, pages[static_cast<std::size_t>(pg)],
                      where + " page " + std::to_string(pg));
        }
    }
}

}  // namespace
}  // namespace om::test
