// band/staging.cpp - putting each line into the right raster block
#include "band/band.h"
#include "stream/line_encoding.h"

namespace om {
namespace {

// Empty-line records for lines from .. to of a block (none when to < from).
void Fill(BufferNode* node, std::int32_t from, std::int32_t to) noexcept {
    for (std::int32_t line = from; line <= to; ++line) AppendEmptyLine(node);
}

}  // namespace

void StageInBand(JobContext* job) noexcept {
    // The lines between the last recorded one and this one get empty records.
    // Line intake admits only lines below the last one staged, so every
    // record lands in a line of its own and a band never holds more records
    // than lines.
    OM_ASSERT(job->curLine.lineInBand > job->prevLine.lineInBand);
    const std::int32_t from = job->prevLine.lineInBand + 1;
    const std::int32_t to = job->curLine.lineInBand - 1;
    for (int i = 0; i < job->planeCount; ++i) {
        PlaneSlot& plane = job->planes[i];
        Fill(&plane.band, from, to);
        AppendLineRecord(plane.curLine, &plane.band, job->lineViews[i].data, *job->kernels, &plane.hints);
    }
    if (to >= from) job->prevLine.lineInBand = static_cast<std::int16_t>(to);
}

void StageFirstBand(JobContext* job) noexcept {
    // The bands above the line go out as one skip before the first band
    // with ink.
    job->pendingSkip = job->curLine.bandIndex;
    job->prevLine = job->curLine;
    job->prevLine.lineInBand = -1;
    StageInBand(job);
}

void StageNewBand(JobContext* job) noexcept {
    const std::int32_t p = job->prevLine.bandIndex;
    const std::int32_t c = job->curLine.bandIndex;
    for (int i = 0; i < job->planeCount; ++i) {
        PlaneSlot& plane = job->planes[i];
        BufferNode& staging = job->nextBand[i];
        // Complete band P to linesPerBand records.
        Fill(&plane.band, job->prevLine.lineInBand + 1, job->linesPerBand - 1);
        // Open band C in the staging block: band P's block must stay
        // untouched until the host has consumed it.
        staging.cur = staging.base + staging.mark;
        Fill(&staging, 0, job->curLine.lineInBand - 1);
        AppendLineRecord(plane.curLine, &staging, job->lineViews[i].data, *job->kernels, &plane.hints);
        staging.mark = static_cast<std::int32_t>(staging.cur - staging.base);
    }
    job->prevLine.lineInBand = static_cast<std::int16_t>(job->linesPerBand - 1);
    // Lines come top to bottom (line intake refuses the others), so band C
    // lies below band P: send P, then skip the bands between, which no line
    // reached.
    OM_ASSERT(c > p);
    if (c > p) EmitBand(job);
    SendSkip(job, c - p - 1);
}

}  // namespace om
