// The extended variant cut into pages again by om-render --page-lines: a
// blank page between pages of ink stays blank, and the pages around it
// keep their own bands, through om-print and through the filter alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/tool_runner.h"
#include "tools/common/image.h"

namespace om::test {
namespace {

class ExtendedPages : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        WriteText(Path("black.pgm"), "P5\n16 16\n255\n" + std::string(256, '\0'));
        WriteText(Path("white.pgm"), "P5\n16 16\n255\n" + std::string(256, '\xFF'));
    }

    // Which rows of a page's K plane picture carry ink: "x" or "." a row.
    std::string InkedRows(const std::string& name) const {
        if (!std::filesystem::exists(Path(name))) return std::string(16, '.');   // no plane: blank
        int w = 0, h = 0;
        const std::vector<std::uint8_t> levels = tools::ReadLevels(Path(name), &w, &h);
        std::string rows;
        for (int y = 0; y < h; ++y) {
            bool ink = false;
            for (int x = 0; x < w; ++x) ink = ink || levels[static_cast<std::size_t>(y * w + x)] != 0;
            rows += ink ? 'x' : '.';
        }
        return rows;
    }
};

TEST_F(ExtendedPages, ABlankPageKeepsNoBandOfTheNextPage) {
    const RunResult printed =
        Run(kPrint + " --mode mono --extended --page-lines 16 -o bwb.prn black.pgm white.pgm black.pgm");
    ASSERT_EQ(printed.exitCode, 0) << printed.err;
    const RunResult r = Run(kRender + " -q --planes --extended --page-lines 16 -o page.png bwb.prn");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("page 3:"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("page 4:"), std::string::npos) << r.out;
    const std::string full(16, 'x');
    EXPECT_EQ(InkedRows("page-1-K.png"), full);
    EXPECT_EQ(InkedRows("page-2-K.png"), std::string(16, '.'));
    EXPECT_EQ(InkedRows("page-3-K.png"), full);
}

}  // namespace
}  // namespace om::test
