/*
 * Each host owns one job handle, opened in the constructor and closed once, by Close or by the
 * destructor. Producing calls hand &list_ to the module, and Collect reads the list the module
 * left there. Collect copies each segment into the call's CallOutput and appends it to stream_,
 * then acknowledges with Complete when asked. A call with a negative result yields only its result
 * word. Start, or InitTwo then InitPart, comes before the producing calls.
 */
#include "support/reference_host.h"

namespace om::test {

RasterLine MakeRasterLine(std::int32_t lineNumber, const std::vector<TestPlane>& planes) {
    RasterLine line{};
    line.lineNumber = lineNumber;
    // Planes past OUTPUT_MAX_PLANES are dropped, and slots without a test plane stay zeroed from
    // the value initialisation above.
    for (std::size_t i = 0; i < planes.size() && i < OUTPUT_MAX_PLANES; ++i) {
        const TestPlane& p = planes[i];
        // The line borrows p.bytes, so the planes vector must stay alive and unchanged while the
        // line is in use.
        line.planes[i].data = p.null ? nullptr : p.bytes.data();
        line.planes[i].width = p.width;
        line.planes[i].leftSkip = p.leftSkip;
        line.planes[i].rightSkip = p.rightSkip;
    }
    return line;
}

TestPlane Plane4(Bytes bytes) {
    TestPlane p;
    // Each byte packs two 4-bit pixels, so three bytes give a width of 6.
    p.width = static_cast<std::int16_t>(2 * bytes.size());
    p.bytes = std::move(bytes);
    return p;
}

ReferenceHost::ReferenceHost() { openResult_ = OutputOpen(&job_); }

ReferenceHost::~ReferenceHost() { Close(); }

void ReferenceHost::Close() {
    // The flag keeps the destructor from closing a second time after a test has already called
    // Close.
    if (closed_) return;
    closed_ = true;
    OutputClose(&job_);
}

std::int16_t ReferenceHost::InitTwo(const PrintSettings& settings, std::uint16_t size) {
    return OutputInitTwo(&job_, &settings, size);
}

std::int16_t ReferenceHost::InitPart(const PrintSettings& settings) {
    return OutputInitPart(&job_, &settings);
}

std::int16_t ReferenceHost::Start(const PrintSettings& settings) {
    const std::int16_t r = InitTwo(settings);
    // InitPart runs only when InitTwo did not fail, so the first negative result is the one
    // returned.
    return r < 0 ? r : InitPart(settings);
}

CallOutput ReferenceHost::Collect(std::int16_t result, bool complete) {
    CallOutput out;
    out.result = result;
    // On a negative result the list is not read, so neither the call's record nor the stream grows
    // and no acknowledgement is sent.
    if (result < 0) return out;
    for (int i = 0; i < list_->count; ++i) {
        const Segment& s = list_->segments[i];
        out.segments.emplace_back(s.data, s.data + s.length);
        stream_.insert(stream_.end(), s.data, s.data + s.length);
    }
    if (complete) out.completeResult = Complete();
    return out;
}

CallOutput ReferenceHost::Produce(const RasterLine& line, bool complete) {
    return Collect(OutputProduceThree(&job_, &line, &list_), complete);
}

CallOutput ReferenceHost::Produce(std::int32_t lineNumber, const std::vector<TestPlane>& planes,
                                  bool complete) {
    const RasterLine line = MakeRasterLine(lineNumber, planes);
    return Produce(line, complete);
}

CallOutput ReferenceHost::Flush(bool complete) {
    return Collect(OutputFlushThree(&job_, &list_), complete);
}

CallOutput ReferenceHost::FormFeed(std::int32_t pageLines, bool complete) {
    return Collect(OutputFormFeedThree(&job_, &list_, pageLines), complete);
}

std::int16_t ReferenceHost::Complete() { return OutputCompleteThree(&job_); }

}  // namespace om::test
