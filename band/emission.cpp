// band/emission.cpp - sending one band
#include "band/band.h"
#include "stream/line_encoding.h"

namespace om {
namespace {

// The plane that the one-letter selection K addresses, or -1.
int KPlaneOf(std::int16_t colorMode) noexcept {
    if (colorMode == 1) return 0;
    if (colorMode == 2) return 3;
    return -1;
}

}  // namespace

std::int32_t EmitBandCommandBound(const JobContext* job) noexcept {
    return SkipCommandCount(job->pendingSkip) + 1;
}

void SendSkip(JobContext* job, std::int32_t bands) noexcept {
    while (bands > 0) {
        const std::int32_t n = bands > kMaxSkipBands ? kMaxSkipBands : bands;
        SendCommand(job, [n](BufferNode* node) { WriteSkip(node, n); });
        bands -= n;
    }
}

void EmitBand(JobContext* job) noexcept {
    const int kPlane = KPlaneOf(job->colorMode);
    const std::int32_t blankLength = 2 * job->linesPerBand;

    // Which planes carry ink; planes without ink are emptied at once.
    std::int16_t selectCode = kSelectNone;
    for (int i = 0; i < job->planeCount; ++i) {
        BufferNode& band = job->planes[i].band;
        const std::uint16_t length = RasterBlockLength(&band);
        if (length == blankLength || length == 0) {
            ResetRasterBlock(&band);
        } else if (i == kPlane) {
            if (selectCode == kSelectNone) selectCode = kSelectK;
        } else {
            selectCode = kSelectColour;
        }
    }
    if (selectCode == kSelectNone) {
        ++job->pendingSkip;
        return;
    }

    SendSkip(job, job->pendingSkip);
    job->pendingSkip = 0;
    if (selectCode != job->lastPlaneSelect) {
        SendCommand(job, [&](BufferNode* node) { WritePlaneSelect(node, selectCode, job->colorMode); });
    }
    job->lastPlaneSelect = selectCode;

    // The band blocks go out in place; completion empties them.
    if (selectCode == kSelectK) {
        AppendSegment(job->output, &job->planes[kPlane].band);
    } else {
        for (int i = 0; i < job->planeCount; ++i) AppendSegment(job->output, &job->planes[i].band);
    }
}

}  // namespace om
