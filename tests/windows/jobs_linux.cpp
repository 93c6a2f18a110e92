// tests/windows/jobs_linux.cpp - digests of generated jobs, Linux library
//
// Runs the generated jobs with seeds 1 .. count through the Linux shared
// library and writes one digest line per job (see support/job_generator.h).
// The Windows host runs the same seeds through the DLL under Wine and must
// produce the same lines.
//
//   om_jobs_linux <count> [digest-file]      (stdout without a file)
//
// Exits non-zero when a job met an unexpected result word.
#include <cstdio>
#include <cstdlib>

#include "base/output_module.h"
#include "support/job_generator.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s <count> [digest-file]\n", argv[0]);
        return 2;
    }
    const long count = std::strtol(argv[1], nullptr, 10);
    std::FILE* out = argc == 3 ? std::fopen(argv[2], "w") : stdout;
    if (count <= 0 || out == nullptr) {
        std::fprintf(stderr, "%s: bad count or unwritable file\n", argv[0]);
        return 2;
    }
    const om::test::OutputApi api{
        OutputClose,   OutputComplete, OutputCompleteThree, OutputFlush,        OutputFlushThree,
        OutputFormFeed, OutputFormFeedThree, OutputInit,    OutputInitPart,     OutputInitTwo,
        OutputOpen,    OutputProduce,  OutputProduceThree,  OutputProduceTwo,
    };
    long failed = 0;
    for (long seed = 1; seed <= count; ++seed) {
        const om::test::JobOutcome o = om::test::RunGeneratedJob(api, static_cast<std::uint64_t>(seed));
        const std::string line = om::test::DigestLine(static_cast<std::uint64_t>(seed), o);
        std::fprintf(out, "%s\n", line.c_str());
        if (!o.failure.empty()) {
            ++failed;
            std::fprintf(stderr, "unexpected result: %s\n", line.c_str());
        }
    }
    if (out != stdout) std::fclose(out);
    std::fprintf(stderr, "%ld jobs, %ld with unexpected results\n", count, failed);
    return failed == 0 ? 0 : 1;
}
