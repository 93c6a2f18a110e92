// band/staging.cpp - putting each line into the right raster block
#include "band/band.h"
#include "job/job_context.h"
#include "stream/commands.h"
#include "stream/line_encoding.h"

namespace om {
namespace {

// Empty-line records for lines from .. to of a block (none when to < from).
void Fill(BufferNode* node, std::int32_t from, std::int32_t to) noexcept {
    for (std::int32_t line = from; line <= to; ++line) AppendEmptyLine(node);
}

}  // namespace

void StageInBand(JobContext* job) noexcept {
    for (int i = 0; i < job->planeCount; ++i) {
        PlaneSlot& plane = job->planes[i];
        while (plane.prevLine.lineInBand < plane.curLine.lineInBand - 1) {
            AppendEmptyLine(&plane.band);
            ++plane.prevLine.lineInBand;
        }
        AppendLineRecord(plane.curLine, &plane.band, job->lineViews[i].data);
    }
}

void StageFirstBand(JobContext* job) noexcept {
    // The bands above the line go out as one skip before the first band
    // with ink.
    job->pendingSkip = job->planes[0].curLine.bandIndex;
    for (int i = 0; i < job->planeCount; ++i) {
        PlaneSlot& plane = job->planes[i];
        plane.prevLine = plane.curLine;
        plane.prevLine.lineInBand = -1;
    }
    StageInBand(job);
}

void StageNewBand(JobContext* job) noexcept {
    const std::int32_t p = job->planes[0].prevLine.bandIndex;
    const std::int32_t c = job->planes[0].curLine.bandIndex;
    for (int i = 0; i < job->planeCount; ++i) {
        job->nextBand[i].cur = job->nextBand[i].base + job->nextBand[i].mark;
    }
    for (int i = 0; i < job->planeCount; ++i) {
        PlaneSlot& plane = job->planes[i];
        BufferNode& staging = job->nextBand[i];
        // Complete band P to linesPerBand records.
        Fill(&plane.band, plane.prevLine.lineInBand + 1, job->linesPerBand - 1);
        plane.prevLine.lineInBand = static_cast<std::int16_t>(job->linesPerBand - 1);
        // Open band C in the staging block: its sent band block must stay
        // untouched until the host has consumed it.
        Fill(&staging, 0, plane.curLine.lineInBand - 1);
        AppendLineRecord(plane.curLine, &staging, job->lineViews[i].data);
    }
    for (int i = 0; i < job->planeCount; ++i) {
        job->nextBand[i].mark = static_cast<std::int32_t>(job->nextBand[i].cur - job->nextBand[i].base);
    }
    // Send band P.
    const std::int32_t limit = c < p + job->bandRingLength ? c : p + job->bandRingLength;
    while (job->planes[0].prevLine.bandIndex < limit) {
        EmitBand(job);
        for (int i = 0; i < job->planeCount; ++i) ++job->planes[i].prevLine.bandIndex;
    }
    for (int i = 0; i < job->planeCount; ++i) job->planes[i].prevLine.bandIndex = p;
    // Skip the bands between, which no line reached.
    SendSkip(job, c - limit);
}

}  // namespace om
