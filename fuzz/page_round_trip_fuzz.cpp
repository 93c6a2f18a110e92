// fuzz/page_round_trip_fuzz.cpp - whole pages in, the same pixels out
//
// The input chooses a mode (one, three or four planes), the variant, the
// page's line width, and per page the lines: their numbers (gaps of any
// size in the normal variant), and per plane the width, the skips and the
// bytes, with plane data flush against an unmapped page. Every call of such
// a job must be accepted. The stream the host sent must parse, and its
// decoded pages must hold exactly the printable pixels of every line given,
// nothing anywhere else (normal variant: every page of the job; extended
// variant: one page ended by a form feed that covers its last band).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_host.h"
#include "base/output_module.h"
#include "reader/stream_reader.h"
#include "support/alloc_faults.h"
#include "support/settings.h"

namespace {

using namespace om::fuzz;

// One plane of a valid line: width up to the page's, skips anywhere.
PlaneLine MakePlane(Input& in, int p, std::int16_t lineWidth) {
    PlaneLine plane{};
    const std::uint8_t shape = in.Byte();
    if ((shape & 7) == 7) return plane;  // nothing on this line
    plane.width = (shape & 8) ? lineWidth
                              : static_cast<std::int16_t>(static_cast<std::uint16_t>(in.Word()) % (lineWidth + 1));
    plane.leftSkip = (shape & 16) ? static_cast<std::int16_t>(in.Byte() % (plane.width + 1)) : std::int16_t{0};
    plane.rightSkip = (shape & 32) ? static_cast<std::int16_t>(in.Byte() % (plane.width + 1)) : std::int16_t{0};
    Bytes bytes(LineBytes(plane.width));
    if (shape & 64) {
        for (std::uint8_t& b : bytes) b = in.Byte();
    } else {
        // Runs of zeros, of one value and of changing values, as pages have.
        std::size_t i = 0;
        while (i < bytes.size()) {
            const std::uint8_t run = in.Byte();
            const std::uint8_t value = in.Byte();
            const std::size_t n = std::min<std::size_t>(bytes.size() - i, 1 + (run & 0x3F) * ((run >> 6) + 1));
            for (std::size_t j = 0; j < n; ++j, ++i) {
                bytes[i] = (run & 0x40) ? static_cast<std::uint8_t>(value + j) : value;
            }
            if (in.empty()) break;
        }
    }
    plane.data = Place(p, bytes, (shape & 128) != 0);
    return plane;
}

DecodedPage FromLayout(const om::reader::Page& page) {
    DecodedPage d;
    d.bands = page.bands;
    for (const om::reader::PagePlane& plane : page.planes) {
        for (std::size_t y = 0; y < plane.lines.size(); ++y) {
            Bytes bytes = Trimmed(plane.lines[y]);
            if (!bytes.empty()) d.lines[{plane.letter, static_cast<std::int32_t>(y)}] = std::move(bytes);
        }
    }
    return d;
}

void RunJob(Input& in) {
    const std::uint8_t how = in.Byte();
    const int mode = how % 3;
    const bool extended = (how & 4) != 0;
    const std::int16_t lineWidth =
        (how & 8) ? static_cast<std::int16_t>(static_cast<std::uint16_t>(in.Word()) % OUTPUT_MAX_LINE_WIDTH + 1)
                  : static_cast<std::int16_t>(in.Byte() + 1);
    const int pageCount = extended ? 1 : 1 + (how >> 4) % 3;
    static const om::test::ModeKeys kModes[] = {om::test::kOnePlane, om::test::kFourPlanes, om::test::kThreePlanes};
    const PrintSettings settings = om::test::MakeSettings(kModes[mode], lineWidth, extended ? 1 : 0);

    JobContext* job = nullptr;
    Check(OutputOpen(&job) == kOutputOpened, "OutputOpen failed");
    Check(OutputInitTwo(&job, &settings, OUTPUT_SETTINGS_SIZE) == kOutputOk, "OutputInitTwo refused a valid mode");
    JobRecord record;
    record.extended = extended;
    const SegmentList* out = nullptr;
    for (int pg = 0; pg < pageCount; ++pg) {
        Check(OutputInitPart(&job, &settings) == kOutputOk, "OutputInitPart refused a valid mode");
        PageRecord page;
        page.planeCount = mode == 0 ? 1 : mode == 1 ? 4 : 3;
        std::int32_t number = in.Byte() % 40;
        // Lines end at the band-index limit (further down they are refused).
        for (int count = 0; !in.empty() && count < 200 && number / 8 <= OUTPUT_MAX_BAND_INDEX; ++count) {
            RasterLine line{};
            line.lineNumber = number;
            for (int p = 0; p < page.planeCount; ++p) line.planes[p] = MakePlane(in, p, lineWidth);
            const std::int16_t r = OutputProduceThree(&job, &line, &out);
            Note("line %d of page %d (%s, line width %d) -> result %d", number, pg, PlaneLetters(page.planeCount),
                 lineWidth, r);
            Check(r == kOutputOk, "OutputProduceThree refused a valid line");
            record.Send(out);
            Check(OutputCompleteThree(&job) == kOutputOk, "the completion of a line was refused");
            auto& planes = page.lines[number];
            for (int p = 0; p < page.planeCount; ++p) planes[p] = Expect(line.planes[p]);

            const std::uint8_t next = in.Byte();
            if ((next & 0xE0) == 0xE0) break;  // end of the page
            std::int32_t gap = 1 + (next & 0x1F);
            if ((next & 0x80) && !extended) gap += 8 * static_cast<std::uint16_t>(in.Word()) * ((next >> 5) & 3);
            number += gap;
        }
        const std::int32_t last = page.lines.empty() ? 0 : page.lines.rbegin()->first;
        const std::int16_t end = extended ? OutputFormFeedThree(&job, &out, (last / 8 + 1) * 8)
                                          : OutputFlushThree(&job, &out);
        Check(end == kOutputOk, "the page end was refused");
        record.Send(out);
        Check(OutputCompleteThree(&job) == kOutputOk, "the completion of the page end was refused");
        page.sent = true;
        page.flushed = true;
        record.pages.push_back(std::move(page));
    }
    OutputClose(&job);

    CheckJob(record);  // parses; compares the pages of the normal variant
    if (extended) {
        const om::reader::ParsedStream parsed = om::reader::ParseStream(record.stream.data(), record.stream.size());
        const om::reader::PageLayout layout = om::reader::LayOutPages(parsed, true);
        Check(layout.ok && layout.pages.size() == 1, "the extended page does not lay out as one page");
        ComparePage(record.pages[0], FromLayout(layout.pages[0]));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    Note("%s", "the start of the input");
    const std::int64_t liveBefore = om::test::Heap().live;
    RunJob(in);
    Check(om::test::Heap().live == liveBefore, "blocks left after the job was closed");
    return 0;
}
