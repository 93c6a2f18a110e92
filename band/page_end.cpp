// band/page_end.cpp - OutputFlushThree and OutputFormFeedThree
#include "band/band.h"
#include "job/job_context.h"
#include "stream/commands.h"
#include "stream/line_encoding.h"

namespace om {
namespace {

// Writes the page header into an empty command node of its own.
void SendPageHeader(JobContext* job) noexcept {
    BufferNode* node = FindEmptyNode(&job->commands);
    if (node == nullptr) return;  // not reached: the node is reserved
    WritePageHeader(job, node);
    AppendSegment(job->output, node);
}

// Sends the bands from prevLine.bandIndex up to limit - 1, advancing every
// plane's band counter after each.
void EmitBandsBelow(JobContext* job, std::int32_t limit) noexcept {
    while (job->planes[0].prevLine.bandIndex < limit) {
        EmitBand(job);
        for (int i = 0; i < job->planeCount; ++i) ++job->planes[i].prevLine.bandIndex;
    }
}

}  // namespace

void FillUpBand(JobContext* job) noexcept {
    for (int i = 0; i < job->planeCount; ++i) {
        PlaneSlot& plane = job->planes[i];
        for (std::int32_t line = plane.prevLine.lineInBand + 1; line < job->linesPerBand; ++line) {
            AppendEmptyLine(&plane.band);
        }
        plane.prevLine.lineInBand = static_cast<std::int16_t>(job->linesPerBand - 1);
    }
}

std::int16_t FlushPage(JobContext* job, const SegmentList** out) noexcept {
    const bool extendedWithBuffers = job->bandRingLength == 1 && job->extendedMode == 1;
    const bool sendsHeader =
        (job->bandRingLength != 1 && job->extendedMode == 1) || job->pageHeaderState != 2;
    const bool sendsFormFeed = job->bandRingLength != 1 && job->extendedMode == 1;
    // The last band is filled and sent only where the planes hold blocks.
    const bool emits = job->bandRingLength > 0 && HasPlaneBuffers(job);
    if (!extendedWithBuffers) {
        const std::int32_t nodes =
            (sendsHeader ? 1 : 0) + (emits ? EmitBandCommandBound(job) : 0) + (sendsFormFeed ? 1 : 0);
        if (!ReserveEmptyNodes(&job->commands, nodes)) return kOutputNoMemory;
    }

    job->output->list->count = 0;
    job->phase = 4;
    if (extendedWithBuffers) {
        PublishSegments(job->output, out);
        return kFlushNoCommit;
    }
    if (sendsHeader) {
        SendPageHeader(job);
        for (int i = 0; i < 4; ++i) {
            job->planes[i].prevLine = kStartLineState;
            job->planes[i].curLine = kStartLineState;
        }
    }
    if (emits) {
        FillUpBand(job);
        EmitBandsBelow(job, job->planes[0].prevLine.bandIndex + job->bandRingLength);
    }
    if (sendsFormFeed) {
        BufferNode* node = FindEmptyNode(&job->commands);
        if (node != nullptr) {  // reserved above
            WriteFormFeed(node);
            AppendSegment(job->output, node);
        }
    }
    return kFlushCommit;
}

std::int32_t FormFeedBandLimit(const JobContext* job) noexcept {
    const std::int32_t s = job->planes[0].prevLine.bandIndex;
    // Without a band height no band lies within the page.
    if (job->linesPerBand <= 0) return s;
    const std::int32_t pageBands = job->pageLines / job->linesPerBand;
    const std::int32_t ring = s + job->bandRingLength;
    return ring < pageBands ? ring : pageBands;
}

std::int16_t FormFeedPage(JobContext* job, std::int32_t pageLines) noexcept {
    const bool emits = job->bandRingLength > 0 && HasPlaneBuffers(job);
    if (!ReserveEmptyNodes(&job->commands, 1 + (emits ? EmitBandCommandBound(job) : 0))) {
        return kOutputNoMemory;
    }

    job->output->list->count = 0;
    SendPageHeader(job);
    job->phase = 5;
    job->pageLines = pageLines;
    if (emits) {
        FillUpBand(job);
        const std::int32_t s = job->planes[0].prevLine.bandIndex;
        EmitBandsBelow(job, FormFeedBandLimit(job));
        for (int i = 0; i < job->planeCount; ++i) job->planes[i].prevLine.bandIndex = s;
    }
    return kOutputOk;
}

}  // namespace om
