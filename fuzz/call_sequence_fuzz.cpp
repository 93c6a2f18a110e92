// fuzz/call_sequence_fuzz.cpp - any sequence of calls through the exports
//
// The input's bytes choose the next entry point and its arguments (settings
// from supported and unsupported keys, lines with any counts, page lengths),
// and one allocation to fail. Every result must be one of the module's
// result words, every segment list must stay within its bounds and be
// readable to its last byte, and closing the job must give every block back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "interface/output_module.h"
#include "support/alloc_faults.h"

namespace {

struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;

    bool empty() const { return pos >= size; }
    std::uint8_t Byte() { return pos < size ? data[pos++] : 0; }
    std::int16_t Word() { return static_cast<std::int16_t>(Byte() | (Byte() << 8)); }
};

void Check(bool ok) {
    if (!ok) std::abort();
}

bool KnownResult(std::int16_t r) {
    return r == kOutputOk || r == kOutputBadArgument || r == kOutputNoMemory || r == kOutputWrongState ||
           r == kOutputFailed;
}

void PutWord(PrintSettings* s, int offset, std::int16_t v) {
    s->bytes[offset] = static_cast<std::uint8_t>(v & 0xFF);
    s->bytes[offset + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

PrintSettings Settings(Input& in) {
    static const std::int16_t key0[] = {0, 16, 27, 7, 8, 70, 72, 1};
    static const std::int16_t key3[] = {2, 4, 3};
    static const std::int16_t key4[] = {2, 0, 1, 5};
    static const std::int16_t key5[] = {15, 10, 5, 0};
    PrintSettings s;
    std::memset(&s, 0, sizeof s);
    const std::uint8_t a = in.Byte(), b = in.Byte();
    PutWord(&s, OUTPUT_SETTINGS_MODE_KEY0, key0[a & 7]);
    PutWord(&s, OUTPUT_SETTINGS_MODE_KEY1, static_cast<std::int16_t>((a >> 3) & 3));
    PutWord(&s, OUTPUT_SETTINGS_MODE_KEY2, static_cast<std::int16_t>((a >> 5) & 1));
    PutWord(&s, OUTPUT_SETTINGS_MODE_KEY3, key3[(b & 3) % 3]);
    PutWord(&s, OUTPUT_SETTINGS_MODE_KEY4, key4[(b >> 2) & 3]);
    PutWord(&s, OUTPUT_SETTINGS_MODE_KEY5, key5[(b >> 4) & 3]);
    PutWord(&s, OUTPUT_SETTINGS_EXTENDED_MODE, static_cast<std::int16_t>((b >> 6) & 1));
    PutWord(&s, OUTPUT_SETTINGS_LINE_WIDTH, (b & 0x80) ? in.Word() : static_cast<std::int16_t>(in.Byte() * 4));
    return s;
}

void ReadSegments(const SegmentList* list) {
    Check(list != nullptr && list->count >= 0 && list->count <= OUTPUT_MAX_SEGMENTS);
    std::uint32_t sum = 0;
    for (int i = 0; i < list->count; ++i) {
        const Segment& s = list->segments[i];
        Check(s.data != nullptr && s.length <= 65535);
        for (std::uint32_t j = 0; j < s.length; ++j) sum += s.data[j];  // ASan checks every byte
    }
    volatile std::uint32_t sink = sum;
    (void)sink;
}

void RunSequence(Input& in) {
    JobContext* job = nullptr;
    const std::int16_t opened = OutputOpen(&job);
    Check(opened == kOutputOpened || (opened == kOutputOpenFailed && job == nullptr));
    std::vector<std::vector<std::uint8_t>> planeBytes(OUTPUT_MAX_PLANES);
    std::int32_t lineNumber = 0;
    int steps = 0;
    while (!in.empty() && steps++ < 400) {
        const SegmentList* list = nullptr;
        std::int16_t r = 0;
        switch (in.Byte() % 8) {
            case 0: {
                const PrintSettings s = Settings(in);
                r = OutputInitTwo(&job, &s, (in.Byte() & 0x0F) == 0 ? 559 : OUTPUT_SETTINGS_SIZE);
                break;
            }
            case 1: {
                const PrintSettings s = Settings(in);
                r = OutputInitPart(&job, &s);
                break;
            }
            case 2:
            case 3: {
                RasterLine line{};
                const std::uint8_t step = in.Byte();
                lineNumber = (step & 0x80) ? in.Word() * (in.Byte() & 0x3F) : lineNumber + (step & 0x7F);
                line.lineNumber = lineNumber;
                for (int p = 0; p < OUTPUT_MAX_PLANES; ++p) {
                    const std::uint8_t shape = in.Byte();
                    if (shape & 1) continue;  // null plane
                    const std::int16_t width = (shape & 2) ? in.Word() : static_cast<std::int16_t>(in.Byte() * 2);
                    planeBytes[p].assign(static_cast<std::size_t>(width > 0 ? (width + 1) / 2 : 0) + 1, 0);
                    for (std::size_t i = 0; i < planeBytes[p].size(); ++i) {
                        planeBytes[p][i] = (shape & 4) ? in.Byte() : static_cast<std::uint8_t>((i * shape) & 0xFF);
                    }
                    line.planes[p].data = planeBytes[p].data();
                    line.planes[p].width = width;
                    line.planes[p].leftSkip = (shape & 8) ? in.Word() : static_cast<std::int16_t>(in.Byte() & 7);
                    line.planes[p].rightSkip = (shape & 16) ? in.Word() : static_cast<std::int16_t>(in.Byte() & 7);
                }
                r = OutputProduceThree(&job, &line, &list);
                break;
            }
            case 4:
                r = OutputCompleteThree(&job);
                break;
            case 5:
                r = OutputFlushThree(&job, &list);
                break;
            case 6:
                r = OutputFormFeedThree(&job, &list, in.Word());
                break;
            default:
                r = OutputCompleteThree(&job);
                break;
        }
        Check(KnownResult(r));
        if (r == kOutputOk && list != nullptr) ReadSegments(list);
    }
    OutputClose(&job);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    const std::int64_t liveBefore = om::test::Heap().live;
    {
        const std::uint8_t fault = in.Byte();
        om::test::FaultScope scope(fault == 0 ? 0 : fault % 64 + 1, (fault & 0x40) != 0);
        RunSequence(in);
    }
    Check(om::test::Heap().live == liveBefore);
    return 0;
}
