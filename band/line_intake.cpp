// band/line_intake.cpp - OutputProduceThree's work: one raster line in
#include <cstring>
#include <limits>

#include "band/band.h"
#include "raster/inked_span.h"
#include "stream/line_encoding.h"

namespace om {
namespace {

bool HasPrintablePixels(const PlaneLine& view) noexcept {
    return view.data != nullptr && view.leftSkip != view.width;
}

// width - rightSkip - leftSkip as the 16-bit pixel count the scanners take;
// a count below the 16-bit range stays negative so that it is refused.
std::int16_t CandidateCount(const PlaneLine& view) noexcept {
    const std::int32_t count = view.width - view.rightSkip - view.leftSkip;
    return count < std::numeric_limits<std::int16_t>::min() ? std::numeric_limits<std::int16_t>::min()
                                                            : static_cast<std::int16_t>(count);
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
    for (int i = 0; i < job->planeCount; ++i) job->lineViews[i].data = job->lineBuffers[i];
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
    // First pass: the masked copy of each plane's printable bytes.
    for (int i = 0; i < job->planeCount; ++i) {
        const PlaneLine& given = line.planes[i];
        PlaneLine& view = job->lineViews[i];
        view.width = given.width;
        view.leftSkip = given.leftSkip;
        view.rightSkip = given.rightSkip;
        if (!HasPrintablePixels(given)) {
            view.data = given.data;
            continue;
        }
        std::uint8_t* buffer = job->lineBuffers[i];
        const std::int16_t shift = job->planes[i].pixelShift;
        const std::int32_t f = given.leftSkip >> shift;
        const std::int32_t l = (given.width - given.rightSkip - 1) >> shift;
        if (l >= f) std::memcpy(buffer + f, given.data + f, static_cast<std::size_t>(l - f + 1));
        std::int16_t start = given.leftSkip;
        std::int16_t count = CandidateCount(given);
        std::uint8_t edges[2];
        if (EdgeMasks(buffer, static_cast<std::int16_t>(8 >> shift), &start, &count, edges) == 0 &&
            edges[0] != 0) {
            buffer[start] = edges[0];
            if (edges[1] != 0) buffer[start + count + 1] = edges[1];
        }
    }
    // Second pass: each plane's inked span, then the line's place on the page.
    for (int i = 0; i < job->planeCount; ++i) {
        LineState& c = job->planes[i].curLine;
        const PlaneLine& view = job->lineViews[i];
        if (!HasPrintablePixels(view)) {
            c = kBlankLine;
        } else {
            c.blank = ScanLine(view, job->planes[i].pixelShift, &c.firstByte, &c.lastByte);
        }
    }
    job->curLine.lineInBand = static_cast<std::int16_t>(line.lineNumber % job->linesPerBand);
    job->curLine.lineNumber = line.lineNumber;
    job->curLine.bandIndex = line.lineNumber / job->linesPerBand;
}

}  // namespace om
