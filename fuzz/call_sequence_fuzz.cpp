// fuzz/call_sequence_fuzz.cpp - any sequence of calls through the exports,
// checked against what a host can see
//
// The input chooses one or two jobs (calls alternating between them as the
// input says), the next entry point and its arguments, and which allocation
// fails (any one, once or from then on). Arguments range over what the C
// interface can carry: any settings size and extendedMode, any mode keys and
// line width, line numbers up to and beyond the band-index limit (so the
// gaps that need the most skip commands), page lengths of any 32-bit value,
// null handle addresses, settings, lines and out-pointers, a handle
// variable holding null, and the six stubs. Plane bytes lie flush against
// an unmapped page, so reading one byte outside the host's line faults.
//
// Checked on every call:
//   * the result is one of the module's result words;
//   * a refused call (negative result) leaves the job exactly as it was:
//     the JobContext record, the StateWord, the SegmentList with its
//     segments and their bytes, the bytes of every command, band and staging
//     block, the host's out-variable, and the heap (a failed allocation may
//     come and go, nothing else). The one change allowed is OutputInitTwo's
//     switch to the extended variant before it refuses;
//   * an accepted producing call hands back the job's one SegmentList with
//     readable segments, which the host "sends" onto the job's stream.
// Checked when a job ends (closed, or at the end of the input): the stream
// reader accepts its stream, and in the normal variant the decoded pages
// hold exactly the printable pixels of the lines the module accepted (see
// fuzz_host.h). Checked at the end: every block went back to the heap.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_host.h"
#include "base/output_module.h"
#include "job/job_context.h"
#include "support/alloc_faults.h"
#include "support/settings.h"

namespace {

using namespace om::fuzz;

bool KnownResult(std::int16_t r) {
    return r == kOutputOk || r == kOutputBadArgument || r == kOutputNoMemory || r == kOutputWrongState ||
           r == kOutputFailed;
}

std::int16_t ReadWord(const PrintSettings& s, int offset) {
    return static_cast<std::int16_t>(s.bytes[offset] | (s.bytes[offset + 1] << 8));
}

// Mode keys from the values the mode table knows (most combinations are
// supported modes), or any words at all; extendedMode mostly 0 or 1, but
// any value; line widths small, or any 16-bit value.
PrintSettings MakeSettings(Input& in) {
    static const std::int16_t key0[] = {0, 16, 27, 7, 8, 70, 72, 1};
    static const std::int16_t key3[] = {2, 4, 3, 1};
    static const std::int16_t key4[] = {2, 0, 1, 5};
    static const std::int16_t key5[] = {15, 10, 5, 0};
    PrintSettings s;
    std::memset(&s, 0, sizeof s);
    const std::uint8_t how = in.Byte();
    if (how & 1) {
        for (int offset : {OUTPUT_SETTINGS_MODE_KEY0, OUTPUT_SETTINGS_MODE_KEY1, OUTPUT_SETTINGS_MODE_KEY2,
                           OUTPUT_SETTINGS_MODE_KEY3, OUTPUT_SETTINGS_MODE_KEY4, OUTPUT_SETTINGS_MODE_KEY5}) {
            om::test::PutWord(&s, offset, in.Word());
        }
    } else {
        const std::uint8_t a = in.Byte(), b = in.Byte();
        om::test::PutWord(&s, OUTPUT_SETTINGS_MODE_KEY0, key0[a & 7]);
        om::test::PutWord(&s, OUTPUT_SETTINGS_MODE_KEY1, static_cast<std::int16_t>((a >> 3) & 3));
        om::test::PutWord(&s, OUTPUT_SETTINGS_MODE_KEY2, static_cast<std::int16_t>((a >> 5) & 1));
        om::test::PutWord(&s, OUTPUT_SETTINGS_MODE_KEY3, key3[b & 3]);
        om::test::PutWord(&s, OUTPUT_SETTINGS_MODE_KEY4, key4[(b >> 2) & 3]);
        om::test::PutWord(&s, OUTPUT_SETTINGS_MODE_KEY5, key5[(b >> 4) & 3]);
    }
    const std::int16_t extended = (how & 6) == 6 ? in.Word() : static_cast<std::int16_t>((how >> 1) & 1);
    om::test::PutWord(&s, OUTPUT_SETTINGS_EXTENDED_MODE, extended);
    const std::int16_t width = (how & 0x80) ? in.Word() : static_cast<std::int16_t>(in.Byte() * 4);
    om::test::PutWord(&s, OUTPUT_SETTINGS_LINE_WIDTH, width);
    return s;
}

std::uint16_t SettingsSize(Input& in) {
    const std::uint8_t how = in.Byte();
    return (how & 0x0F) == 0 ? static_cast<std::uint16_t>(in.Word()) : std::uint16_t{OUTPUT_SETTINGS_SIZE};
}

// A line's planes with their bytes placed against the guard pages.
struct LineInput {
    RasterLine line{};
};

LineInput MakeLine(Input& in, std::int32_t next) {
    LineInput out;
    const std::uint8_t how = in.Byte();
    std::int32_t number = next;
    switch (how & 7) {
        case 0:
        case 1:
        case 2:
        case 3: number = next + (how >> 3); break;                                  // the next few lines
        case 4: number = next + 8 * static_cast<std::uint16_t>(in.Word()); break;    // up to 65535 bands on
        case 5: number = OUTPUT_MAX_BAND_INDEX * 8 + static_cast<std::int8_t>(in.Byte()); break;  // the limit
        case 6: number = in.Long(); break;                                          // anything
        default: number = next + (in.Long() & 0x00FFFFFF); break;
    }
    out.line.lineNumber = number;
    for (int p = 0; p < OUTPUT_MAX_PLANES; ++p) {
        const std::uint8_t shape = in.Byte();
        PlaneLine& plane = out.line.planes[p];
        switch ((shape >> 1) & 3) {
            case 0: plane.width = static_cast<std::int16_t>(in.Byte() * 2); break;
            case 1: plane.width = in.Word(); break;
            case 2: plane.width = static_cast<std::int16_t>(in.Byte() & 15); break;
            default: plane.width = static_cast<std::int16_t>(in.Word() & 0x3FFF); break;
        }
        plane.leftSkip = (shape & 8) ? in.Word() : static_cast<std::int16_t>(in.Byte() & 7);
        plane.rightSkip = (shape & 16) ? in.Word() : static_cast<std::int16_t>(in.Byte() & 7);
        if (shape & 1) continue;  // null data
        Bytes bytes(LineBytes(plane.width));
        if (shape & 32) {
            for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = in.Byte();
        } else {
            const std::uint8_t seed = in.Byte();
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                const bool ink = (shape & 128) ? (i * 7 + seed) % 23 == 0 : true;
                bytes[i] = ink ? static_cast<std::uint8_t>(i * seed + seed) : 0;
            }
        }
        plane.data = Place(p, bytes, (shape & 64) != 0);
    }
    return out;
}

std::int32_t PageLines(Input& in) {
    const std::uint8_t how = in.Byte();
    switch (how & 3) {
        case 0: return in.Long();
        case 1: return 32767 + static_cast<std::uint16_t>(in.Word());
        default: return 8 * (how >> 2);
    }
}

// Everything of a job that a refused call must leave as it was.
struct Snapshot {
    Bytes context;
    om::StateWord word{};
    SegmentList list{};
    Bytes segments;   // entries and bytes of the published segments
    Bytes blocks;     // written bytes of every command, band and staging block
    om::test::HeapCounters heap;
};

void AppendBytes(Bytes* to, const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    to->insert(to->end(), b, b + n);
}

void AppendChain(Bytes* to, const om::BufferNode& head) {
    for (const om::BufferNode* n = &head; n != nullptr; n = n->next) {
        const std::size_t used = n->base == nullptr ? 0 : static_cast<std::size_t>(n->cur - n->base);
        AppendBytes(to, &used, sizeof used);
        if (used > 0) AppendBytes(to, n->base, used);
    }
}

// Segment bytes are read only while they are valid: from an accepted
// producing call to the next accepted OutputCompleteThree.
Snapshot Take(const JobContext* job, bool segmentsValid) {
    Snapshot s;
    s.heap = om::test::Heap();
    if (job == nullptr) return s;
    AppendBytes(&s.context, job, sizeof *job);
    if (job->state != nullptr) s.word = *job->state;
    if (job->output != nullptr && job->output->list != nullptr) {
        s.list = *job->output->list;
        for (int i = 0; i < s.list.count && i < OUTPUT_MAX_SEGMENTS; ++i) {
            const Segment& seg = s.list.segments[i];
            AppendBytes(&s.segments, &seg, sizeof seg);
            if (segmentsValid && seg.data != nullptr) AppendBytes(&s.segments, seg.data, seg.length);
        }
    }
    AppendChain(&s.blocks, job->commands);
    for (int i = 0; i < om::kPlaneSlots; ++i) {
        AppendChain(&s.blocks, job->planes[i].band);
        AppendChain(&s.blocks, job->nextBand[i]);
    }
    return s;
}

// A refused call: compare with the snapshot taken before it.
void CheckUnchanged(const Snapshot& before, const JobContext* job, std::int16_t result, bool mayEnterExtended,
                    bool segmentsValid) {
    Snapshot after = Take(job, segmentsValid);
    const bool sameWord = after.word.state == before.word.state && after.word.variant == before.word.variant;
    const bool entered = mayEnterExtended && before.word.state == 1 && before.word.variant == 0 &&
                         after.word.state == 9 && after.word.variant == 1;
    Check(sameWord || entered, "a refused call changed the state word");
    if (entered) {
        // The variant switch happens before the size and mode tests; the
        // flag follows it when the size was right. Only OutputClose is of
        // use from state 9, so either value of the flag is harmless.
        const std::size_t at = offsetof(JobContext, extendedMode);
        std::memcpy(after.context.data() + at, before.context.data() + at, sizeof job->extendedMode);
    }
    Check(after.context == before.context, "a refused call changed the JobContext");
    Check(std::memcmp(&after.list, &before.list, sizeof after.list) == 0, "a refused call changed the SegmentList");
    Check(after.segments == before.segments, "a refused call changed the segments handed back before");
    Check(after.blocks == before.blocks, "a refused call changed a block");
    if (result == kOutputNoMemory) {
        Check(after.heap.live == before.heap.live, "a call refused for memory kept blocks");
    } else {
        Check(after.heap.attempts == before.heap.attempts && after.heap.frees == before.heap.frees,
              "a refused call allocated or released blocks");
    }
}

struct Job {
    JobContext* handle = nullptr;
    bool open = false;
    JobRecord record;
    std::int32_t nextLine = 0;
    const SegmentList* list = nullptr;   // the one list of the job, once handed back
    bool outstanding = false;            // segments handed back and not yet acknowledged
};

void Open(Job& job) {
    job = Job{};
    const std::int16_t r = OutputOpen(&job.handle);
    Check(r == kOutputOpened || r == kOutputOpenFailed, "OutputOpen returned an unknown result");
    Check((r == kOutputOpened) == (job.handle != nullptr), "OutputOpen result and handle disagree");
    job.open = r == kOutputOpened;
}

void Close(Job& job) {
    if (job.open) CheckJob(job.record);
    OutputClose(&job.handle);
    job.open = false;
}

// Arguments that are null, a handle variable holding null, the stubs: each
// must be refused and leave the job alone.
std::int16_t NullCall(Input& in, Job& job, const PrintSettings& settings, const RasterLine& line) {
    const SegmentList* out = nullptr;
    JobContext* none = nullptr;
    switch (in.Byte() % 16) {
        case 0: return OutputOpen(nullptr) == kOutputOpenFailed ? kOutputBadArgument : kOutputOk;
        case 1: return OutputInitTwo(nullptr, &settings, OUTPUT_SETTINGS_SIZE);
        case 2: return OutputInitTwo(&job.handle, nullptr, OUTPUT_SETTINGS_SIZE);
        case 3: return OutputInitPart(nullptr, &settings);
        case 4: return OutputInitPart(&job.handle, nullptr);
        case 5: return OutputProduceThree(nullptr, &line, &out);
        case 6: return OutputProduceThree(&job.handle, nullptr, &out);
        case 7: return OutputProduceThree(&job.handle, &line, nullptr);
        case 8: return OutputCompleteThree(nullptr);
        case 9: return OutputFlushThree(nullptr, &out);
        case 10: return OutputFlushThree(&job.handle, nullptr);
        case 11: return OutputFormFeedThree(nullptr, &out, 64);
        case 12: return OutputFormFeedThree(&job.handle, nullptr, 64);
        case 13: {
            const std::int16_t results[] = {
                OutputInitTwo(&none, &settings, OUTPUT_SETTINGS_SIZE), OutputInitPart(&none, &settings),
                OutputProduceThree(&none, &line, &out), OutputCompleteThree(&none), OutputFlushThree(&none, &out),
                OutputFormFeedThree(&none, &out, 64)};
            for (std::int16_t r : results) Check(r == kOutputBadArgument, "a null handle variable was not refused");
            OutputClose(&none);
            OutputClose(nullptr);
            Check(out == nullptr, "a refused call wrote the out-variable");
            return kOutputBadArgument;
        }
        default: {
            const std::int16_t results[] = {OutputInit(), OutputProduce(), OutputProduceTwo(),
                                            OutputComplete(), OutputFlush(), OutputFormFeed()};
            for (std::int16_t r : results) Check(r == kOutputBadArgument, "a stub did not refuse");
            return kOutputBadArgument;
        }
    }
}

void RunCalls(Input& in) {
    const std::uint8_t jobsByte = in.Byte();
    const int jobCount = (jobsByte & 1) ? 2 : 1;
    Job jobs[2];
    for (int j = 0; j < jobCount; ++j) Open(jobs[j]);
    int steps = 0;
    while (!in.empty() && steps++ < 300) {
        const std::uint8_t op = in.Byte();
        Job& job = jobs[jobCount == 2 ? op >> 7 : 0];
        const int call = op & 0x0F;
        if (call == 12) {  // close the job and open another in its place
            Close(job);
            Open(job);
            continue;
        }
        if (!job.open) continue;
        JobContext* const ctx = job.handle;
        const Snapshot before = Take(ctx, job.outstanding);
        const SegmentList* const kUnwritten = reinterpret_cast<const SegmentList*>(&before);
        const SegmentList* out = kUnwritten;
        bool producing = false;
        bool mayEnterExtended = false;
        std::int16_t r = kOutputOk;
        switch (call) {
            case 0: {
                const PrintSettings s = MakeSettings(in);
                mayEnterExtended = ReadWord(s, OUTPUT_SETTINGS_EXTENDED_MODE) == 1;
                r = OutputInitTwo(&job.handle, &s, SettingsSize(in));
                if (r == kOutputOk) job.record.extended = ctx->extendedMode == 1;
                break;
            }
            case 1: {
                const PrintSettings s = MakeSettings(in);
                r = OutputInitPart(&job.handle, &s);
                if (r == kOutputOk) {
                    job.record.pages.emplace_back();
                    job.record.pages.back().planeCount = ctx->planeCount;
                    job.nextLine = 0;
                }
                break;
            }
            case 2:
            case 3:
            case 4:
            case 5:
            case 13:
            case 14:
            case 15: {
                const LineInput line = MakeLine(in, job.nextLine);
                r = OutputProduceThree(&job.handle, &line.line, &out);
                producing = true;
                if (r == kOutputOk && !job.record.extended) {
                    Check(!job.record.pages.empty(), "a line was accepted before any page was set up");
                    PageRecord& page = job.record.pages.back();
                    page.sent = true;
                    auto& planes = page.lines[line.line.lineNumber];
                    for (int p = 0; p < OUTPUT_MAX_PLANES; ++p) planes[p] = Expect(line.line.planes[p]);
                }
                if (r == kOutputOk) job.nextLine = line.line.lineNumber + 1;
                break;
            }
            case 6:
            case 7:
            case 8:
                r = OutputCompleteThree(&job.handle);
                break;
            case 9:
                r = OutputFlushThree(&job.handle, &out);
                producing = true;
                if (r == kOutputOk && !job.record.extended && !job.record.pages.empty()) {
                    job.record.pages.back().sent = true;
                    job.record.pages.back().flushed = true;
                }
                break;
            case 10:
                r = OutputFormFeedThree(&job.handle, &out, PageLines(in));
                producing = true;
                break;
            default: {
                const PrintSettings s = MakeSettings(in);
                const LineInput line = MakeLine(in, job.nextLine);
                r = NullCall(in, job, s, line.line);
                Check(r < 0, "a call with a null argument was accepted");
                break;
            }
        }
        Note("call %d on job %d (step %d, state %d) -> result %d", call, jobCount == 2 ? op >> 7 : 0, steps,
             before.word.state, r);
        Check(KnownResult(r), "unknown result word");
        Check(job.handle == ctx, "a call changed the handle variable");
        if (r < 0) {
            CheckUnchanged(before, ctx, r, mayEnterExtended, job.outstanding);
            Check(out == kUnwritten, "a refused call wrote the out-variable");
        } else if (producing) {
            Check(out != kUnwritten, "an accepted producing call did not write the out-variable");
            Check(job.list == nullptr || out == job.list, "the SegmentList moved within a job");
            job.list = out;
            job.record.Send(out);
            job.outstanding = true;
        } else if (call >= 6 && call <= 8) {
            job.outstanding = false;
        }
        if (r == kOutputOk && call >= 13 && call <= 15) {  // acknowledge at once
            Check(OutputCompleteThree(&job.handle) == kOutputOk, "the completion of a line was refused");
            job.outstanding = false;
        }
    }
    for (int j = 0; j < jobCount; ++j) Close(jobs[j]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    Note("%s", "the start of the input");
    const std::int64_t liveBefore = om::test::Heap().live;
    {
        // Which allocation fails: none, one of the first 32, one of the first
        // 256, or any up to 65536; once, or from then on.
        const std::uint8_t f = in.Byte();
        std::int64_t k = 0;
        switch ((f >> 1) & 3) {
            case 0: k = 0; break;
            case 1: k = (f >> 3) + 1; break;
            case 2: k = in.Byte() + 1; break;
            default: k = static_cast<std::uint16_t>(in.Word()) + 1; break;
        }
        om::test::FaultScope scope(k, (f & 1) != 0);
        RunCalls(in);
    }
    Check(om::test::Heap().live == liveBefore, "blocks left after every job was closed");
    return 0;
}
