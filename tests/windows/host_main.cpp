// tests/windows/host_main.cpp - a Windows host for output_module.dll
//
// Loads the DLL the way a printer driver does (LoadLibrary, GetProcAddress)
// and checks, with its own small checks (no test framework on the Windows
// side):
//   - every export resolves by name and by ordinal 1 .. 14 (alphabetical
//     order of the names) to the same address, and nothing else resolves;
//   - the two-line one-plane page (lines 0 and 9, flush), segment by segment;
//   - the six stubs, refused calls and null handles;
//   - the generated jobs of support/job_generator.h: their digest lines must
//     equal, line by line, those the Linux library wrote for the same seeds
//     (om_jobs_linux), sequentially and with jobs on several threads.
//
//   om_windows_host.exe <output_module.dll> [linux-digest-file]
//
// The last line printed is "N passed, M failed"; the exit code is 1 when a
// check failed.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/output_module.h"
#include "support/job_generator.h"
#include "support/settings.h"
#include "support/stream_bytes.h"

using om::test::Bytes;
using om::test::Hex;
using om::test::MakeSettings;
using om::test::kOnePlane;
using om::test::OutputApi;
using om::test::ToHex;

namespace {

// Tallied by Check; main prints both counts last and exits with 1 when g_failed is not zero.
int g_passed = 0;
int g_failed = 0;

// Counts one check; prints what failed.
bool Check(bool ok, const char* format, ...) {
    // Returns ok, so callers can stop early with if (!Check(...)) return; a passing check prints
    // nothing.
    if (ok) {
        ++g_passed;
        return true;
    }
    ++g_failed;
    std::va_list args;
    va_start(args, format);
    std::printf("FAIL: ");
    std::vprintf(format, args);
    std::printf("\n");
    va_end(args);
    return false;
}

// The call handed back exactly these segments, in this order.
void CheckSegments(const char* call, const SegmentList* list, const std::vector<Bytes>& want) {
    // Stops at the first count mismatch, so the loop below never indexes past list->count.
    if (!Check(list != nullptr, "%s: no segment list", call)) return;
    if (!Check(list->count == static_cast<int>(want.size()), "%s: %d segments, want %d", call,
               list->count, static_cast<int>(want.size()))) {
        return;
    }
    for (std::size_t i = 0; i < want.size(); ++i) {
        const Segment& s = list->segments[i];
        // The lengths are compared first, so memcmp reads only s.length bytes, and only when both
        // sides have that many.
        const bool same = s.length == want[i].size() && std::memcmp(s.data, want[i].data(), s.length) == 0;
        Check(same, "%s: segment %d is %s\n      want %s", call, static_cast<int>(i),
              ToHex(s.data, s.length).c_str(), ToHex(want[i].data(), want[i].size()).c_str());
    }
}

RasterLine OnePlaneLine(std::int32_t lineNumber, const std::uint8_t* bytes, std::int16_t width) {
    // Value-initialised so every plane but the first stays empty; width is in pixels, not bytes.
    RasterLine line{};
    line.lineNumber = lineNumber;
    line.planes[0].data = bytes;
    line.planes[0].width = width;
    return line;
}

// ---- exports ---------------------------------------------------------------

// Resolves every export by name and by ordinal; fills the table from them.
bool BindExports(HMODULE dll, OutputApi* api) {
    using Generic = void (*)();
    // Holds the addresses untyped until every export is checked. The casts below take slot i by
    // index, so they must follow the order of kExportNames.
    Generic slots[om::test::kExportCount] = {};
    bool all = true;
    for (int i = 0; i < om::test::kExportCount; ++i) {
        const char* name = om::test::kExportNames[i];
        const FARPROC byName = GetProcAddress(dll, name);
        const FARPROC byOrdinal = GetProcAddress(dll, MAKEINTRESOURCEA(i + 1));
        // &= keeps running the later checks after one fails, so every missing or mismatched export
        // is reported in one run.
        all &= Check(byName != nullptr, "%s is not exported by name", name);
        all &= Check(byOrdinal != nullptr, "ordinal %d (%s) is not exported", i + 1, name);
        all &= Check(byName == byOrdinal, "%s and ordinal %d differ", name, i + 1);
        slots[i] = reinterpret_cast<Generic>(byName);
    }
    // One past the 14 ordinals: nothing beyond them may resolve.
    Check(GetProcAddress(dll, MAKEINTRESOURCEA(15)) == nullptr, "ordinal 15 is exported");
    Check(GetProcAddress(dll, "DllMain") == nullptr, "DllMain is exported");
    // On any failure api stays unfilled, and main skips every check that would call through it.
    if (!all) return false;
    api->close = reinterpret_cast<decltype(api->close)>(slots[0]);
    api->complete = reinterpret_cast<decltype(api->complete)>(slots[1]);
    api->completeThree = reinterpret_cast<decltype(api->completeThree)>(slots[2]);
    api->flush = reinterpret_cast<decltype(api->flush)>(slots[3]);
    api->flushThree = reinterpret_cast<decltype(api->flushThree)>(slots[4]);
    api->formFeed = reinterpret_cast<decltype(api->formFeed)>(slots[5]);
    api->formFeedThree = reinterpret_cast<decltype(api->formFeedThree)>(slots[6]);
    api->init = reinterpret_cast<decltype(api->init)>(slots[7]);
    api->initPart = reinterpret_cast<decltype(api->initPart)>(slots[8]);
    api->initTwo = reinterpret_cast<decltype(api->initTwo)>(slots[9]);
    api->open = reinterpret_cast<decltype(api->open)>(slots[10]);
    api->produce = reinterpret_cast<decltype(api->produce)>(slots[11]);
    api->produceThree = reinterpret_cast<decltype(api->produceThree)>(slots[12]);
    api->produceTwo = reinterpret_cast<decltype(api->produceTwo)>(slots[13]);
    return true;
}

// ---- the two-line one-plane page ------------------------------------------

// One plane, 8 pixels in 4 bytes per line: line 0 is 00 12 00 00, line 9 is
// 00 00 00 30, then the flush.
void CheckTwoLinePage(const OutputApi& api) {
    using om::test::operator+;
    // n times the empty line record 00 80.
    const auto EmptyRecords = [](std::size_t n) { return om::test::Alternate(2 * n, 0x00, 0x80); };
    JobContext* job = nullptr;
    // The call order used throughout: open, initTwo, initPart, then each produceThree followed by
    // its completeThree, and finally flushThree and close.
    if (!Check(api.open(&job) == kOutputOpened, "two-line page: OutputOpen")) return;
    const PrintSettings settings = MakeSettings(kOnePlane, 8);
    Check(api.initTwo(&job, &settings, OUTPUT_SETTINGS_SIZE) == kOutputOk, "two-line page: OutputInitTwo");
    Check(api.initPart(&job, &settings) == kOutputOk, "two-line page: OutputInitPart");

    const std::uint8_t line0[4] = {0x00, 0x12, 0x00, 0x00};
    const std::uint8_t line9[4] = {0x00, 0x00, 0x00, 0x30};
    const SegmentList* list = nullptr;
    RasterLine line = OnePlaneLine(0, line0, 8);
    Check(api.produceThree(&job, &line, &list) == kOutputOk, "two-line page: OutputProduceThree line 0");
    CheckSegments("two-line page, line 0", list,
                  {Hex("1B 28 62 01 00 01 1B 28 49 01 00 01 1B 28 4A 01 00 08")});
    Check(api.completeThree(&job) == kOutputOk, "two-line page: OutputCompleteThree after line 0");

    // Reset before each producing call, so a segment list left from the call before cannot pass
    // for this one's.
    list = nullptr;
    line = OnePlaneLine(9, line9, 8);
    Check(api.produceThree(&job, &line, &list) == kOutputOk, "two-line page: OutputProduceThree line 9");
    CheckSegments("two-line page, line 9", list,
                  {Hex("1B 28 4C 01 00 4B"),
                   Hex("1B 28 46 14 00 00 00 00 00 12 80") + EmptyRecords(7)});
    Check(api.completeThree(&job) == kOutputOk, "two-line page: OutputCompleteThree after line 9");

    list = nullptr;
    Check(api.flushThree(&job, &list) == kOutputOk, "two-line page: OutputFlushThree");
    // The flush returns one segment, ending in six empty-line records.
    CheckSegments("two-line page, flush", list,
                  {Hex("1B 28 46 14 00 00 80 00 FE 00 00 30 80") + EmptyRecords(6)});
    Check(api.completeThree(&job) == kOutputOk, "two-line page: OutputCompleteThree after the flush");
    api.close(&job);
}

// ---- stubs, refusals, null handles ----------------------------------------

void CheckStubs(const OutputApi& api) {
    // The six exports that take no arguments; each must refuse with kOutputBadArgument whenever it
    // is called.
    OutputResult (*const stubs[])(void) = {api.init,     api.produce, api.produceTwo,
                                           api.complete, api.flush,   api.formFeed};
    const char* names[] = {"OutputInit",     "OutputProduce", "OutputProduceTwo",
                           "OutputComplete", "OutputFlush",   "OutputFormFeed"};
    for (int i = 0; i < 6; ++i) {
        const OutputResult r = stubs[i]();
        Check(r == kOutputBadArgument, "%s returned %d, want -128", names[i], r);
    }
}

// Walks the job through refused calls, each followed by the correct call, to show that a refusal
// leaves the job in the state it was in.
void CheckRefusals(const OutputApi& api) {
    const PrintSettings settings = MakeSettings(kOnePlane, 64);
    const std::uint8_t bytes[32] = {0x11, 0x22};
    const RasterLine line = OnePlaneLine(0, bytes, 64);
    JobContext* job = nullptr;
    if (!Check(api.open(&job) == kOutputOpened, "refusals: OutputOpen")) return;

    // A settings size other than OUTPUT_SETTINGS_SIZE is refused, yet the next call with the right
    // size still succeeds; a second successful init is then refused with kOutputFailed.
    OutputResult r = api.initTwo(&job, &settings, 559);
    Check(r == kOutputBadArgument, "OutputInitTwo with size 559 returned %d, want -128", r);
    r = api.initTwo(&job, &settings, OUTPUT_SETTINGS_SIZE);
    Check(r == kOutputOk, "OutputInitTwo after a refused size returned %d, want 0", r);
    r = api.initTwo(&job, &settings, OUTPUT_SETTINGS_SIZE);
    Check(r == kOutputFailed, "a second OutputInitTwo returned %d, want -1", r);

    // Any distinct non-null address serves; it is never dereferenced, only compared, to catch a
    // refused call that writes its out-variable.
    const SegmentList* sentinel = reinterpret_cast<const SegmentList*>(&settings);
    const SegmentList* list = sentinel;
    r = api.produceThree(&job, &line, &list);
    Check(r == kOutputWrongState, "OutputProduceThree right after OutputInitTwo returned %d, want -256", r);
    Check(list == sentinel, "a refused OutputProduceThree wrote its out-variable");
    r = api.initPart(&job, &settings);
    Check(r == kOutputOk, "OutputInitPart after a refused call returned %d, want 0", r);

    // Three refusals in a row: a form feed outside the extended variant, a complete with nothing
    // produced, and a second produce before complete.
    r = api.formFeedThree(&job, &list, 64);
    Check(r == kOutputFailed, "OutputFormFeedThree in the normal variant returned %d, want -1", r);
    r = api.completeThree(&job);
    Check(r == kOutputWrongState, "OutputCompleteThree without a producing call returned %d, want -256", r);
    r = api.produceThree(&job, &line, &list);
    Check(r == kOutputOk, "OutputProduceThree after the refusals returned %d, want 0", r);
    r = api.produceThree(&job, &line, &list);
    Check(r == kOutputWrongState, "a second OutputProduceThree returned %d, want -256", r);
    // Closing while a line is still uncompleted must be accepted.
    api.close(&job);  // in the middle of a page

    r = api.open(nullptr);
    // Compared as a 16-bit pattern, so the result matches whether or not it comes back
    // sign-extended.
    Check(static_cast<std::uint16_t>(r) == 0x8200, "OutputOpen(null) returned %d, want 0x8200", r);
    JobContext* none = nullptr;
    // Every entry point that takes a handle is called with a null handle variable and must give
    // the same result.
    const OutputResult nulls[] = {
        api.initTwo(&none, &settings, OUTPUT_SETTINGS_SIZE),
        api.initPart(&none, &settings),
        api.produceThree(&none, &line, &list),
        api.completeThree(&none),
        api.flushThree(&none, &list),
        api.formFeedThree(&none, &list, 8),
    };
    for (const OutputResult n : nulls) {
        Check(static_cast<std::uint16_t>(n) == 0xFF80, "a null handle gave %d, want 0xFF80", n);
    }
    api.close(&none);
    // Closing a null handle must leave the caller's variable null.
    Check(none == nullptr, "OutputClose wrote a null handle variable");
}

// ---- generated jobs against the Linux digests -----------------------------

std::vector<std::string> ReadLines(const char* path) {
    // Splits on '\n' and drops '\r', so a digest file with CRLF line ends still matches. A last
    // line without a newline is kept, and an unreadable file gives an empty list, which the caller
    // counts as a failure.
    std::vector<std::string> lines;
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return lines;
    std::string line;
    for (int c; (c = std::fgetc(f)) != EOF;) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += static_cast<char>(c);
        }
    }
    if (!line.empty()) lines.push_back(line);
    std::fclose(f);
    return lines;
}

// Reads the hexadecimal number after "job "; for example, "job 1f" gives 31. A line not in this
// form returns false.
bool SeedOf(const std::string& line, std::uint64_t* seed) {
    unsigned long long value = 0;
    if (std::sscanf(line.c_str(), "job %llx", &value) != 1) return false;
    *seed = value;
    return true;
}

std::string RunSeed(const OutputApi& api, std::uint64_t seed) {
    // The digest line is compared as text with the Linux line for the same seed.
    return om::test::DigestLine(seed, om::test::RunGeneratedJob(api, seed));
}

// Each thread owns one of these. lines is filled in seed order and read by main only after that
// thread has been waited on.
struct ThreadWork {
    const OutputApi* api;
    std::vector<std::uint64_t> seeds;
    std::vector<std::string> lines;
};

DWORD WINAPI RunSeeds(LPVOID param) {
    auto* work = static_cast<ThreadWork*>(param);
    for (const std::uint64_t seed : work->seeds) work->lines.push_back(RunSeed(*work->api, seed));
    return 0;
}

// Every line must parse before any job runs; the first malformed line ends this check.
void CheckGeneratedJobs(const OutputApi& api, const char* path) {
    const std::vector<std::string> want = ReadLines(path);
    if (!Check(!want.empty(), "no digest lines in %s", path)) return;
    std::vector<std::uint64_t> seeds;
    for (const std::string& line : want) {
        std::uint64_t seed = 0;
        if (!Check(SeedOf(line, &seed), "not a digest line: %s", line.c_str())) return;
        seeds.push_back(seed);
    }
    int jobsOk = 0;
    // Sequential pass: each job is compared with the Linux digest at the same index.
    for (std::size_t i = 0; i < want.size(); ++i) {
        const std::string got = RunSeed(api, seeds[i]);
        const bool same = got == want[i];
        jobsOk += same ? 1 : 0;
        Check(same, "job differs from the Linux library\n  linux:   %s\n  windows: %s", want[i].c_str(),
              got.c_str());
    }
    std::printf("%d of %d generated jobs identical to the Linux library\n", jobsOk,
                static_cast<int>(want.size()));

    // The same jobs, four at a time on their own threads: jobs share nothing.
    constexpr int kThreads = 4;
    // Only the first min(size, 64) jobs go to the threads, dealt round-robin: with 10 lines,
    // thread 1 gets indices 1, 5 and 9.
    const std::size_t perThread = want.size() < 64 ? want.size() : 64;
    ThreadWork work[kThreads];
    HANDLE threads[kThreads];
    for (int t = 0; t < kThreads; ++t) {
        work[t].api = &api;
        for (std::size_t i = static_cast<std::size_t>(t); i < perThread; i += kThreads) {
            work[t].seeds.push_back(seeds[i]);
        }
        // A thread that fails to start stays null, and the collecting loop skips it.
        threads[t] = CreateThread(nullptr, 0, RunSeeds, &work[t], 0, nullptr);
        Check(threads[t] != nullptr, "CreateThread failed");
    }
    for (int t = 0; t < kThreads; ++t) {
        if (threads[t] == nullptr) continue;
        // Waiting first ensures the thread has finished writing its lines before they are read.
        WaitForSingleObject(threads[t], INFINITE);
        CloseHandle(threads[t]);
        for (std::size_t k = 0; k < work[t].lines.size(); ++k) {
            // Inverts the dealing: the k-th result of thread t is job t + 4k.
            const std::size_t i = static_cast<std::size_t>(t) + k * kThreads;
            Check(work[t].lines[k] == want[i], "job on thread %d differs: %s", t, work[t].lines[k].c_str());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Binary mode keeps the C runtime from turning "\n" into "\r\n" in the output.
    _setmode(_fileno(stdout), _O_BINARY);
    // The DLL path is required and the digest file is optional; a wrong argument count exits with
    // 2, not 1.
    if (argc < 2 || argc > 3) {
        std::printf("usage: %s <output_module.dll> [linux-digest-file]\n", argv[0]);
        return 2;
    }
    HMODULE dll = LoadLibraryA(argv[1]);
    if (Check(dll != nullptr, "LoadLibrary(%s) failed, error %lu", argv[1], GetLastError())) {
        OutputApi api{};
        if (BindExports(dll, &api)) {
            CheckTwoLinePage(api);
            CheckStubs(api);
            CheckRefusals(api);
            // Generated jobs are compared only when a digest file is given.
            if (argc == 3) CheckGeneratedJobs(api, argv[2]);
        }
        // FreeLibrary returns non-zero on success.
        Check(FreeLibrary(dll) != 0, "FreeLibrary failed");
    }
    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    std::fflush(stdout);
    // Exits with 0 only when no check failed, including the loading and binding checks.
    return g_failed == 0 ? 0 : 1;
}
