// om-dump and om-render on a stream twice the size of the memory they may
// use: a valid 128 MiB stream, read under an address-space limit of 64 MiB
// from a file and from a pipe, must give what the tools give without the
// limit. They hold one raster block (om-dump) and one band (om-render), and
// om-render keeps a stream from a pipe in a temporary file for its second
// reading.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/tools/tool_runner.h"

namespace om::test {
namespace {

// A stream of `pages` pages of one plane (K), `bands` bands of 8 lines
// each, every line 4000 bytes of ink sent as literals of 125 bytes: about
// 32 KiB a raster block.
void WriteLargeStream(const std::string& path, int pages, int bands) {
    std::ofstream out(path, std::ios::binary);
    const auto put = [&out](std::initializer_list<std::uint8_t> bytes) {
        for (std::uint8_t b : bytes) out.put(static_cast<char>(b));
    };
    std::uint32_t seed = 1;
    std::vector<char> block;
    for (int p = 0; p < pages; ++p) {
        if (p == 0) put({0x1B, 0x28, 0x62, 0x01, 0x00, 0x01});   // setup
        put({0x1B, 0x28, 0x49, 0x01, 0x00, 0x01});               // page header
        put({0x1B, 0x28, 0x4A, 0x01, 0x00, 0x08});               // band height 8
        put({0x1B, 0x28, 0x4C, 0x01, 0x00, 'K'});                // plane select K
        for (int band = 0; band < bands; ++band) {
            block.clear();
            for (int line = 0; line < 8; ++line) {
                block.push_back(0x00);
                for (int item = 0; item < 32; ++item) {
                    block.push_back(124);   // a literal of 125 bytes
                    for (int i = 0; i < 125; ++i) {
                        seed = seed * 1103515245u + 12345u;
                        block.push_back(static_cast<char>(seed >> 24 | 1));
                    }
                }
                block.push_back(static_cast<char>(0x80));
            }
            const auto length = static_cast<std::uint16_t>(block.size());
            put({0x1B, 0x28, 0x46, static_cast<std::uint8_t>(length & 0xFF), static_cast<std::uint8_t>(length >> 8)});
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
}

class LargeStream : public ToolTest {};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST_F(LargeStream, DumpAndRenderHoldOneBlockOrBandUnderAMemoryLimit) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
    WriteLargeStream(Path("large.prn"), 4, 1040);   // 4 x 1040 blocks of 32,277 bytes: 134 MB
    const auto size = std::filesystem::file_size(Path("large.prn"));
    ASSERT_GT(size, 128u << 20);

    const std::string limit = "ulimit -v 65536; ";   // KiB: 64 MiB
    const std::string render = kRender + " -q --width 64 --height 64 ";
    struct Case {
        const char* name;
        std::string command;   // {LIMIT} before the tool
        std::string output;    // a file the command writes, compared too
    };
    const Case cases[] = {
        {"om-dump, a file", kDump + " large.prn", ""},
        {"om-dump, a pipe", "cat large.prn | " + kDump + " --summary -", ""},
        {"om-render, a file", render + "-o file.png large.prn", "file-4.png"},
        {"om-render, a pipe", "cat large.prn | TMPDIR=. " + render + "-o pipe.png -", "pipe-4.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult free = Run(c.command);
        ASSERT_EQ(free.exitCode, 0) << free.err;
        const std::string freeOutput = c.output.empty() ? "" : ReadText(Path(c.output));
        const RunResult limited = RunMeasured(limit + c.command);
        EXPECT_EQ(limited.exitCode, 0) << limited.err;
        EXPECT_EQ(limited.err, free.err);
        EXPECT_TRUE(limited.out == free.out) << limited.out.size() << " vs " << free.out.size() << " bytes";
        EXPECT_LT(limited.maxResidentKb, 64 * 1024);
        if (!c.output.empty()) {
            EXPECT_FALSE(freeOutput.empty());
            EXPECT_TRUE(ReadText(Path(c.output)) == freeOutput);
        }
    }
    // The temporary copy of the pipe is gone.
    for (const std::string& name : Files()) EXPECT_EQ(name.rfind("om-stream-", 0), std::string::npos) << name;
}

}  // namespace
}  // namespace om::test
