// The checks the page flow relies on before it touches a plane's blocks:
// HasPlaneBuffers wants the band block, the staging block and the line
// buffer of every plane in use; BandsSetUp also wants a full page setup and
// at least one plane. Each block missing on its own makes them false.
#include <gtest/gtest.h>

#include "job/job_context.h"
#include "support/reference_host.h"
#include "support/settings.h"

namespace om::test {
namespace {

TEST(PlaneBuffers, EveryBlockOfEveryPlaneInUseCounts) {
    ReferenceHost host;
    ASSERT_EQ(host.Start(MakeSettings(kFourPlanes, 16)), kOutputOk);
    JobContext* job = host.job();
    ASSERT_EQ(job->planeCount, 4);
    ASSERT_TRUE(HasPlaneBuffers(job));
    ASSERT_TRUE(BandsSetUp(job));

    for (int i = 0; i < job->planeCount; ++i) {
        std::uint8_t** blocks[] = {&job->planes[i].band.base, &job->nextBand[i].base, &job->lineBuffers[i]};
        for (std::uint8_t** block : blocks) {
            std::uint8_t* const kept = *block;
            *block = nullptr;
            EXPECT_FALSE(HasPlaneBuffers(job)) << "plane " << i;
            EXPECT_FALSE(BandsSetUp(job)) << "plane " << i;
            *block = kept;
        }
    }
    ASSERT_TRUE(BandsSetUp(job));

    // Slots beyond the planes in use are not looked at.
    std::uint8_t* const spare = job->lineBuffers[4];
    job->lineBuffers[4] = nullptr;
    EXPECT_TRUE(HasPlaneBuffers(job));
    job->lineBuffers[4] = spare;

    // No plane in use: no bands, though nothing is missing.
    const std::int16_t planes = job->planeCount;
    job->planeCount = 0;
    EXPECT_TRUE(HasPlaneBuffers(job));
    EXPECT_FALSE(BandsSetUp(job));
    job->planeCount = planes;
}

}  // namespace
}  // namespace om::test
