#include "mode/page_setup.h"
#include "job/job_context.h"
namespace om {
std::int16_t SetUpPage(JobContext*, const PrintSettings*) noexcept { return 0; }
std::int32_t RasterBlockSizeFor(std::int32_t, std::int16_t, std::int16_t) noexcept { return 0; }
}  // namespace om
