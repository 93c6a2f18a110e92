// band/completion.cpp - OutputCompleteThree: recycling after the host sent
#include <cstring>

#include "band/band.h"
#include "stream/line_encoding.h"

namespace om {
namespace {

// Phase::kNewBand: the old band went out; each plane's band block takes
// over what its staging block holds (header and the new band's first
// records), which also drops the sent records, and the staging block is
// emptied.
void MoveStagedBand(JobContext* job) noexcept {
    for (int i = 0; i < job->planeCount; ++i) {
        BufferNode& staging = job->nextBand[i];
        BufferNode& band = job->planes[i].band;
        const std::size_t n = static_cast<std::size_t>(staging.mark);
        OM_ASSERT(staging.cur == staging.base + staging.mark && n <= static_cast<std::size_t>(band.capacity));
        std::memcpy(band.base, staging.base, n);
        band.cur = band.base + n;
        ResetRasterBlock(&staging);
        staging.mark = kRasterHeaderSize;
    }
    job->prevLine = job->curLine;
}

}  // namespace

void CompleteCall(JobContext* job) noexcept {
    switch (job->phase) {
        case Phase::kInBand:
        case Phase::kFirstBand:
            job->prevLine = job->curLine;
            break;
        case Phase::kNewBand:
            MoveStagedBand(job);
            break;
        case Phase::kFlushed:
            FreePlaneBuffers(job);
            break;
        case Phase::kFormFed:
            if (FormFeedSendsBand(job)) {
                for (int i = 0; i < job->planeCount; ++i) ResetRasterBlock(&job->planes[i].band);
                ++job->prevLine.bandIndex;
            }
            break;
        case Phase::kPageSetUp:
            break;
    }
    // The command nodes of the previous call go; the head is rewound.
    FreeNodesAfter(&job->commands);
    job->commands.cur = job->commands.base;
    job->commands.mark = 0;
}

}  // namespace om
