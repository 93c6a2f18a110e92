#include "band/band.h"
#include "job/job_context.h"
namespace om {
std::int16_t ProduceLine(JobContext*, const RasterLine&) noexcept { return 0; }
void TakeLine(JobContext*, const RasterLine&) noexcept {}
void StageInBand(JobContext*) noexcept {}
void StageFirstBand(JobContext*) noexcept {}
void StageNewBand(JobContext*) noexcept {}
void EmitBand(JobContext*) noexcept {}
std::int32_t EmitBandCommandBound(const JobContext*) noexcept { return 0; }
std::int32_t EmitBandSegmentBound(const JobContext*) noexcept { return 0; }
void FillUpBand(JobContext*) noexcept {}
std::int16_t FlushPage(JobContext*, const SegmentList**) noexcept { return 0; }
std::int16_t FormFeedPage(JobContext*, std::int32_t) noexcept { return 0; }
void CompleteCall(JobContext*) noexcept {}
}
