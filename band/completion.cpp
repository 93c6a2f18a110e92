// band/completion.cpp - OutputCompleteThree: recycling after the host sent
#include <cstring>

#include "band/band.h"
#include "job/job_context.h"
#include "stream/line_encoding.h"

namespace om {
namespace {

// Empties the band blocks of the bands s .. limit - 1 that the previous
// call sent, advancing every plane's band counter.
void EmptySentBands(JobContext* job, std::int32_t s, std::int32_t limit) noexcept {
    for (std::int32_t band = s; band < limit; ++band) {
        for (int i = 0; i < job->planeCount; ++i) {
            ResetRasterBlock(&job->planes[i].band);
            ++job->planes[i].prevLine.bandIndex;
        }
    }
}

void TakeLineStates(JobContext* job) noexcept {
    for (int i = 0; i < job->planeCount; ++i) job->planes[i].prevLine = job->planes[i].curLine;
}

// Phase 3: the old band went out; the new band's first records move from
// the staging blocks into the band blocks.
void MoveStagedBand(JobContext* job) noexcept {
    const std::int32_t s = job->planes[0].prevLine.bandIndex;
    const std::int32_t c = job->planes[0].curLine.bandIndex;
    const std::int32_t ring = s + job->bandRingLength;
    EmptySentBands(job, s, c < ring ? c : ring);
    for (int i = 0; i < job->planeCount; ++i) {
        BufferNode& staging = job->nextBand[i];
        BufferNode& band = job->planes[i].band;
        staging.cur = staging.base + staging.mark;
        const std::size_t n = static_cast<std::size_t>(staging.cur - staging.base);
        std::memcpy(band.base, staging.base, n);
        band.cur = band.base + n;
        ResetRasterBlock(&staging);
        staging.mark = static_cast<std::int32_t>(staging.cur - staging.base);
    }
    TakeLineStates(job);
}

}  // namespace

void CompleteCall(JobContext* job) noexcept {
    switch (job->phase) {
        case 1:
        case 2:
            TakeLineStates(job);
            break;
        case 3:
            MoveStagedBand(job);
            break;
        case 4:
            FreePlaneBuffers(job);
            break;
        case 5:
            if (HasPlaneBuffers(job)) {
                EmptySentBands(job, job->planes[0].prevLine.bandIndex, FormFeedBandLimit(job));
            }
            break;
        default:
            break;
    }
    // The command nodes of the previous call go; the head is rewound.
    FreeNodesAfter(&job->commands);
    job->commands.cur = job->commands.base;
    job->commands.mark = 0;
}

}  // namespace om
