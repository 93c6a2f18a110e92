// band/line_intake.cpp - OutputProduceThree's work: one raster line in
#include <cstring>

#include "band/band.h"
#include "raster/inked_span.h"
#include "stream/line_encoding.h"

namespace om {
namespace {

bool HasPrintablePixels(const PlaneLine& view) noexcept {
    return view.data != nullptr && view.leftSkip != view.width;
}

// The prefetch plan for the host's next line. Hosts mostly step through
// their raster by a fixed stride, so each plane's next line is guessed one
// step on from this one. Packing a plane's line hints the same span of its
// next line as it passes it; the next lines of planes blank now (likely
// blank again, and read by a scan that does no work to hide the wait
// behind) are shared out among the planes that pack, round and round, so
// that they stream in during the packing too. With no plane to pack, the
// processor's own prefetching is left to it: it serves blank lines best, and
// the bytes outside a packed span too. Nothing is read at the guessed
// addresses.
void PlanHints(JobContext* job, const RasterLine& line) noexcept {
    std::uintptr_t next[kPlaneSlots];
    int packing[kPlaneSlots];
    int packers = 0;
    for (int i = 0; i < job->planeCount; ++i) {
        PlaneSlot& plane = job->planes[i];
        const std::uint8_t* last = plane.hostLine;
        const PlaneLine& p = line.planes[i];
        plane.hostLine = HasPrintablePixels(p) ? p.data : nullptr;
        plane.hints.count = 0;
        next[i] = last != nullptr && plane.hostLine != nullptr
                      ? 2 * reinterpret_cast<std::uintptr_t>(p.data) - reinterpret_cast<std::uintptr_t>(last)
                      : 0;
        if (plane.hostLine != nullptr && plane.curLine.blank != 1) packing[packers++] = i;
    }
    if (packers == 0) return;
    int turn = 0;
    for (int i = 0; i < job->planeCount; ++i) {
        if (next[i] == 0) continue;
        const LineState& c = job->planes[i].curLine;
        if (c.blank != 1) {  // its own next line, at the same place as the span
            PlaneSlot& plane = job->planes[i];
            plane.hints.at[plane.hints.count++] = next[i] + static_cast<std::uintptr_t>(c.firstByte);
        } else {  // from byte f on, while the next packer in turn passes its span
            PlaneSlot& packer = job->planes[packing[turn]];
            turn = (turn + 1) % packers;
            const std::int32_t f = line.planes[i].leftSkip >> job->planes[i].pixelShift;
            packer.hints.at[packer.hints.count++] = next[i] + static_cast<std::uintptr_t>(f);
        }
    }
}

// Refusals, tested before anything changes.
std::int16_t CheckLine(const JobContext* job, const RasterLine& line) noexcept {
    if (job->linesPerBand <= 0 || !HasPlaneBuffers(job)) return kOutputBadArgument;
    if (line.lineNumber < 0) return kOutputBadArgument;
    if (line.lineNumber / job->linesPerBand > OUTPUT_MAX_BAND_INDEX) return kOutputBadArgument;
    // Lines come top to bottom: a line at or above the last one staged on
    // the page would leave a band with more records than lines, or drop a
    // band that was never sent.
    if (job->prevLine.lineInBand != -1 && line.lineNumber <= job->prevLine.lineNumber) {
        return kOutputBadArgument;
    }
    for (int i = 0; i < job->planeCount; ++i) {
        const PlaneLine& p = line.planes[i];
        if (p.data == nullptr) continue;
        if (p.width < 0 || p.leftSkip < 0 || p.rightSkip < 0) return kOutputBadArgument;
        if (p.width > job->lineWidth) return kOutputBadArgument;
    }
    return kOutputOk;
}

Phase PhaseOf(const JobContext* job, std::int32_t lineNumber) noexcept {
    if (lineNumber / job->linesPerBand == job->prevLine.bandIndex) return Phase::kInBand;
    return job->prevLine.lineInBand == -1 ? Phase::kFirstBand : Phase::kNewBand;
}

// Command nodes a line of this phase can need: the skips and the plane
// selection of the band it sends, and the skips over the bands between.
std::int32_t CommandNodesFor(const JobContext* job, Phase phase, std::int32_t lineNumber) noexcept {
    if (phase != Phase::kNewBand) return 0;
    const std::int32_t gap = lineNumber / job->linesPerBand - job->prevLine.bandIndex - 1;
    return EmitBandCommandBound(job) + SkipCommandCount(gap);
}

}  // namespace

std::int16_t ProduceLine(JobContext* job, const RasterLine& line) noexcept {
    if (std::int16_t r = CheckLine(job, line); r < 0) return r;
    const Phase phase = PhaseOf(job, line.lineNumber);
    if (!ReserveEmptyNodes(&job->commands, CommandNodesFor(job, phase, line.lineNumber))) {
        return kOutputNoMemory;
    }

    job->output->list->count = 0;
    if (job->pageHeaderState != PageHeader::kSent) {
        // Behind the setup command that page setup left in the head: the
        // two go out together as the page's first segment.
        WritePageHeader(&job->commands, job->linesPerBand);
        AppendSegment(job->output, &job->commands);
        job->pageHeaderState = PageHeader::kSent;
    }
    TakeLine(job, line);
    job->phase = phase;
    switch (phase) {
        case Phase::kInBand: StageInBand(job); break;
        case Phase::kFirstBand: StageFirstBand(job); break;
        default: StageNewBand(job); break;
    }
    return kOutputOk;
}

void TakeLine(JobContext* job, const RasterLine& line) noexcept {
    // Each plane's inked span in one scan of the host's bytes. The record is
    // encoded from the host's bytes as they are; only when masking to the
    // printable pixels changes an edge byte (ink under a skip or in the
    // padding pixels sharing a byte with the span) are the span's bytes
    // copied into the plane's line buffer and the edge bytes masked there.
    // The host's bytes are never written.
    for (int i = 0; i < job->planeCount; ++i) {
        const PlaneLine& given = line.planes[i];
        PlaneLine& view = job->lineViews[i];
        LineState& c = job->planes[i].curLine;
        view = given;
        if (!HasPrintablePixels(given)) {
            c = kBlankLine;
            continue;
        }
        IntakeScan scan;
        ScanForIntake(given, job->planes[i].pixelShift, *job->kernels, &scan);
        c.blank = scan.blank;
        c.firstByte = scan.firstByte;
        c.lastByte = scan.lastByte;
        OM_ASSERT(scan.headByte < 0 || (scan.headByte >= scan.firstByte && scan.headByte <= scan.lastByte));
        OM_ASSERT(scan.tailByte < 0 || (scan.tailByte > scan.firstByte && scan.tailByte <= scan.lastByte));
        if (scan.headByte >= 0 || scan.tailByte >= 0) {
            std::uint8_t* buffer = job->lineBuffers[i];
            std::memcpy(buffer + scan.firstByte, given.data + scan.firstByte,
                        static_cast<std::size_t>(scan.lastByte - scan.firstByte + 1));
            if (scan.headByte >= 0) buffer[scan.headByte] = scan.head;
            if (scan.tailByte >= 0) buffer[scan.tailByte] = scan.tail;
            view.data = buffer;
        }
    }
    PlanHints(job, line);
    job->curLine.lineInBand = static_cast<std::int16_t>(line.lineNumber % job->linesPerBand);
    job->curLine.lineNumber = line.lineNumber;
    job->curLine.bandIndex = line.lineNumber / job->linesPerBand;
}

}  // namespace om
