// band/page_end.cpp - OutputFlushThree and OutputFormFeedThree
#include "band/band.h"
#include "stream/line_encoding.h"

namespace om {
namespace {

void SendPageHeader(JobContext* job) noexcept {
    SendCommand(job, [job](BufferNode* node) { WritePageHeader(node, job->linesPerBand); });
}

}  // namespace

PageEnd PageEndOf(const JobContext* job) noexcept {
    if (job->extendedMode != 1) return PageEnd::kLastBand;
    return job->bandRingLength == 1 ? PageEnd::kNothing : PageEnd::kHeaderAndFormFeed;
}

void FillUpBand(JobContext* job) noexcept {
    for (int i = 0; i < job->planeCount; ++i) {
        for (std::int32_t line = job->prevLine.lineInBand + 1; line < job->linesPerBand; ++line) {
            AppendEmptyLine(&job->planes[i].band);
        }
    }
    job->prevLine.lineInBand = static_cast<std::int16_t>(job->linesPerBand - 1);
}

std::int16_t FlushPage(JobContext* job, PageEnd end) noexcept {
    // Only a normal page has a last band; its planes hold blocks whenever the
    // state machine admits the flush.
    const bool sendsBand = end == PageEnd::kLastBand && BandsSetUp(job);
    OM_ASSERT(end != PageEnd::kLastBand || sendsBand);
    const bool sendsHeader = end == PageEnd::kHeaderAndFormFeed ||
                             (end == PageEnd::kLastBand && job->pageHeaderState != PageHeader::kSent);
    const bool sendsFormFeed = end == PageEnd::kHeaderAndFormFeed;
    const std::int32_t nodes =
        (sendsHeader ? 1 : 0) + (sendsBand ? EmitBandCommandBound(job) : 0) + (sendsFormFeed ? 1 : 0);
    if (!ReserveEmptyNodes(&job->commands, nodes)) return kOutputNoMemory;

    job->output->list->count = 0;
    job->phase = Phase::kFlushed;
    if (sendsHeader) {
        // No line of this page sent the header: it goes out alone, without
        // the setup command left in the head node.
        SendPageHeader(job);
        ResetLineStates(job);
    }
    if (sendsBand) {
        FillUpBand(job);
        EmitBand(job);
        ++job->prevLine.bandIndex;
    }
    if (sendsFormFeed) SendCommand(job, [](BufferNode* node) { WriteFormFeed(node); });
    return kOutputOk;
}

bool FormFeedSendsBand(const JobContext* job) noexcept {
    // Without a band height no band lies within the page.
    return BandsSetUp(job) && job->linesPerBand > 0 &&
           job->prevLine.bandIndex < job->pageLines / job->linesPerBand;
}

std::int16_t FormFeedPage(JobContext* job, std::int32_t pageLines) noexcept {
    const bool fillsBand = BandsSetUp(job);
    if (!ReserveEmptyNodes(&job->commands, 1 + (fillsBand ? EmitBandCommandBound(job) : 0))) {
        return kOutputNoMemory;
    }

    job->output->list->count = 0;
    SendPageHeader(job);
    job->phase = Phase::kFormFed;
    job->pageLines = pageLines;
    if (fillsBand) {
        FillUpBand(job);
        // The band counter stays: completion empties the sent band and
        // moves on then.
        if (FormFeedSendsBand(job)) EmitBand(job);
    }
    return kOutputOk;
}

}  // namespace om
