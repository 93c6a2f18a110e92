// job/lifecycle.cpp - creating and releasing a job
#include "base/alloc.h"
#include "job/job_context.h"

namespace om {
namespace {

template <typename T>
T* AllocRecord(std::int32_t count = 1) noexcept {
    return static_cast<T*>(AllocZeroed(static_cast<std::int32_t>(sizeof(T)) * count));
}

// Releases everything the job holds, in the reverse order of OutputOpen's
// allocations; null fields are skipped, so a partly opened job unwinds too.
void ReleaseJob(JobContext* job) noexcept {
    FreeBlock(job->state);
    job->state = nullptr;
    // Every one of the six slots, not only those below planeCount, so that
    // no block is stranded whatever the plane count says.
    FreePlaneBuffers(job);
    FreeChain(&job->commands);
    if (job->output != nullptr) {
        FreeBlock(job->output->segments);
        job->output->segments = nullptr;
        FreeBlock(job->output->list);
        job->output->list = nullptr;
        FreeBlock(job->output);
        job->output = nullptr;
    }
    FreeBlock(job);
}

}  // namespace

std::int16_t OpenJob(JobContext** handle) noexcept {
    if (handle == nullptr) return kOutputOpenFailed;
    *handle = nullptr;

    // Allocation order: context, descriptor, list, segment array, command
    // block, state word; the first failure releases the earlier ones.
    auto* job = AllocRecord<JobContext>();
    if (job == nullptr) return kOutputOpenFailed;
    auto fail = [job]() noexcept -> std::int16_t {
        ReleaseJob(job);
        return kOutputOpenFailed;
    };
    job->output = AllocRecord<OutputDescriptor>();
    if (job->output == nullptr) return fail();
    job->output->list = AllocRecord<SegmentList>();
    if (job->output->list == nullptr) return fail();
    job->output->segments = AllocRecord<Segment>(OUTPUT_MAX_SEGMENTS);
    if (job->output->segments == nullptr) return fail();
    job->commands.base = static_cast<std::uint8_t*>(AllocZeroed(kCommandBlockSize));
    if (job->commands.base == nullptr) return fail();
    job->commands.next = nullptr;
    job->commands.cur = job->commands.base;
    job->commands.capacity = kCommandBlockSize;
    job->commands.mark = 0;
    job->state = AllocRecord<StateWord>();
    if (job->state == nullptr) return fail();
    *job->state = kOpenedStateWord;
    job->kernels = &ChooseKernels();
    *handle = job;
    return kOutputOpened;
}

bool HasPlaneBuffers(const JobContext* job) noexcept {
    for (int i = 0; i < job->planeCount; ++i) {
        if (job->planes[i].band.base == nullptr || job->nextBand[i].base == nullptr ||
            job->lineBuffers[i] == nullptr) {
            return false;
        }
    }
    return true;
}

void FreePlaneBuffers(JobContext* job) noexcept {
    for (int i = 0; i < kPlaneSlots; ++i) {
        FreeChain(&job->planes[i].band);
        FreeBlock(job->nextBand[i].base);
        job->nextBand[i].base = nullptr;
        FreeBlock(job->lineBuffers[i]);
        job->lineBuffers[i] = nullptr;
    }
}

void ResetLineStates(JobContext* job) noexcept {
    job->prevLine = kStartPosition;
    job->curLine = kStartPosition;
    for (int i = 0; i < job->planeCount; ++i) job->planes[i].curLine = kBlankLine;
}

void CloseJob(JobContext** handle) noexcept {
    if (handle == nullptr || *handle == nullptr) return;
    ReleaseJob(*handle);  // the handle keeps its value: the host must not pass it again
}

}  // namespace om
