// interface/exports.cpp - the fourteen entry points
//
// Every working export follows one skeleton: read the job from the handle
// variable (null: kOutputBadArgument), check its arguments, ask the state
// machine, do the work, publish the segment list (producing exports) and
// commit the transition. A call refused anywhere before the commit leaves
// the job as it was.
#include "base/output_module.h"

#include "band/band.h"
#include "base/om_assert.h"
#include "interface/state_machine.h"
#include "job/job_context.h"
#include "mode/page_setup.h"
#include "mode/print_settings.h"

using namespace om;

namespace {

// The job behind a handle address, or null.
JobContext* JobOf(JobContext** handle) noexcept {
    return handle == nullptr ? nullptr : *handle;
}

std::int16_t Check(const JobContext* job, Operation operation) noexcept {
    return StateCheck(job->state, operation);
}

// The commit after a passing check of the same operation: it cannot fail.
void Commit(JobContext* job, Operation operation) noexcept {
    const std::int16_t committed = StateCommit(job->state, operation);
    OM_ASSERT(committed == 0);
    static_cast<void>(committed);
}

}  // namespace

extern "C" {

OUTPUT_API OutputResult OutputOpen(JobContext** handle) {
    return OpenJob(handle);
}

OUTPUT_API void OutputClose(JobContext** handle) {
    CloseJob(handle);
}

OUTPUT_API OutputResult OutputInitTwo(JobContext** handle, const PrintSettings* settings,
                                      uint16_t settingsSize) {
    JobContext* job = JobOf(handle);
    if (job == nullptr || settings == nullptr) return kOutputBadArgument;
    if (EnterExtendedVariant(job->state, settings) < 0) return kOutputFailed;
    if (std::int16_t r = Check(job, kOpInitTwo); r < 0) return r;
    if (std::int16_t r = ValidateSettings(job, settings, settingsSize); r < 0) return r;
    Commit(job, kOpInitTwo);
    return kOutputOk;
}

OUTPUT_API OutputResult OutputInitPart(JobContext** handle, const PrintSettings* settings) {
    JobContext* job = JobOf(handle);
    if (job == nullptr || settings == nullptr) return kOutputBadArgument;
    if (std::int16_t r = Check(job, kOpInitPart); r < 0) return r;
    if (std::int16_t r = SetUpPage(job, settings); r < 0) return r;
    Commit(job, kOpInitPart);
    return kOutputOk;
}

OUTPUT_API OutputResult OutputProduceThree(JobContext** handle, const RasterLine* line,
                                           const SegmentList** out) {
    JobContext* job = JobOf(handle);
    if (job == nullptr || line == nullptr || out == nullptr) return kOutputBadArgument;
    if (std::int16_t r = Check(job, kOpProduce); r < 0) return r;
    if (std::int16_t r = ProduceLine(job, *line); r < 0) return r;
    PublishSegments(job->output, out);
    Commit(job, kOpProduce);
    return kOutputOk;
}

OUTPUT_API OutputResult OutputCompleteThree(JobContext** handle) {
    JobContext* job = JobOf(handle);
    if (job == nullptr) return kOutputBadArgument;
    if (std::int16_t r = Check(job, kOpComplete); r < 0) return r;
    CompleteCall(job);
    Commit(job, kOpComplete);
    return kOutputOk;
}

OUTPUT_API OutputResult OutputFlushThree(JobContext** handle, const SegmentList** out) {
    JobContext* job = JobOf(handle);
    if (job == nullptr || out == nullptr) return kOutputBadArgument;
    if (std::int16_t r = Check(job, kOpFlush); r < 0) return r;
    const PageEnd end = PageEndOf(job);
    if (std::int16_t r = FlushPage(job, end); r < 0) return r;
    PublishSegments(job->output, out);
    // Once the extended variant's pages have buffers, a flush sends nothing
    // and the job stays where it is.
    if (end != PageEnd::kNothing) Commit(job, kOpFlush);
    return kOutputOk;
}

OUTPUT_API OutputResult OutputFormFeedThree(JobContext** handle, const SegmentList** out,
                                            int32_t pageLines) {
    JobContext* job = JobOf(handle);
    if (job == nullptr || out == nullptr) return kOutputBadArgument;
    if (std::int16_t r = Check(job, kOpFormFeed); r < 0) return r;
    if (job->extendedMode != 1) return kOutputBadArgument;
    if (std::int16_t r = FormFeedPage(job, pageLines); r < 0) return r;
    PublishSegments(job->output, out);
    Commit(job, kOpFormFeed);
    return kOutputOk;
}

// The six stubs refuse every call.
OUTPUT_API OutputResult OutputInit(void) { return kOutputBadArgument; }
OUTPUT_API OutputResult OutputProduce(void) { return kOutputBadArgument; }
OUTPUT_API OutputResult OutputProduceTwo(void) { return kOutputBadArgument; }
OUTPUT_API OutputResult OutputComplete(void) { return kOutputBadArgument; }
OUTPUT_API OutputResult OutputFlush(void) { return kOutputBadArgument; }
OUTPUT_API OutputResult OutputFormFeed(void) { return kOutputBadArgument; }

}  // extern "C"
