// tests/support/reference_host.h - a host that drives a job as a driver would
//
// Goes through the C entry points only. Every producing call's segments are
// copied, in order, into the call's record and onto the job's stream before
// the host acknowledges them with OutputCompleteThree (unless told not to).
// The stream can then be handed to the stream reader.
#pragma once

#include <cstdint>
#include <vector>

#include "base/output_module.h"
#include "support/settings.h"

namespace om::test {

using Bytes = std::vector<std::uint8_t>;

struct CallOutput {
    std::int16_t result = 0;
    std::vector<Bytes> segments;   // copied before the acknowledgement
    std::int16_t completeResult = 0;  // of the OutputCompleteThree that followed, if any
};

// One plane of a test line: its packed bytes (empty with null = true for a
// plane that has nothing), width in pixels, skips.
struct TestPlane {
    Bytes bytes;
    bool null = false;
    std::int16_t width = 0;
    std::int16_t leftSkip = 0;
    std::int16_t rightSkip = 0;
};

// A RasterLine pointing into planes (which must outlive it).
RasterLine MakeRasterLine(std::int32_t lineNumber, const std::vector<TestPlane>& planes);

// A plane of 4-bit pixels: width = 2 * bytes.size(), no skips.
TestPlane Plane4(Bytes bytes);

class ReferenceHost {
public:
    ReferenceHost();
    ~ReferenceHost();
    ReferenceHost(const ReferenceHost&) = delete;
    ReferenceHost& operator=(const ReferenceHost&) = delete;

    JobContext* job() const { return job_; }
    JobContext** handle() { return &job_; }
    std::int16_t openResult() const { return openResult_; }

    std::int16_t InitTwo(const PrintSettings& settings, std::uint16_t size = OUTPUT_SETTINGS_SIZE);
    std::int16_t InitPart(const PrintSettings& settings);
    // Convenience: InitTwo + InitPart with the same settings.
    std::int16_t Start(const PrintSettings& settings);

    CallOutput Produce(const RasterLine& line, bool complete = true);
    CallOutput Produce(std::int32_t lineNumber, const std::vector<TestPlane>& planes, bool complete = true);
    CallOutput Flush(bool complete = true);
    CallOutput FormFeed(std::int32_t pageLines, bool complete = true);
    std::int16_t Complete();

    // Everything the host has sent so far.
    const Bytes& stream() const { return stream_; }
    // The list the last producing call handed back (as the module left it).
    const SegmentList* lastList() const { return list_; }

    void Close();

private:
    CallOutput Collect(std::int16_t result, bool complete);

    JobContext* job_ = nullptr;
    std::int16_t openResult_ = 0;
    const SegmentList* list_ = nullptr;
    Bytes stream_;
    bool closed_ = false;
};

}  // namespace om::test
