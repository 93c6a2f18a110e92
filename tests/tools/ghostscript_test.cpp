// The Ghostscript pipeline a user types: a PostScript document rendered by
// the pamcmyk32 device straight into om-print on standard input, two pages
// in one multi-image PAM stream. The ink must land where the document put
// it, on the right planes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/tools/tool_runner.h"
#include "tools/common/image.h"

namespace om::test {
namespace {

// Two 144 x 144 pt pages (144 x 144 pixels at 72 dpi). Page 1: a cyan
// square at x 20..59, y 20..59 (from the bottom) and a black bar at
// x 80..119, y 100..109. Page 2: a magenta square at x 60..99, y 60..99.
const char kDocument[] = R"(%!PS
<< /PageSize [144 144] >> setpagedevice
1 0 0 0 setcmykcolor 20 20 40 40 rectfill
0 0 0 1 setcmykcolor 80 100 40 10 rectfill
showpage
0 1 0 0 setcmykcolor 60 60 40 40 rectfill
showpage
)";

class Ghostscript : public ToolTest {
protected:
    std::vector<std::uint8_t> Plane(const std::string& name) {
        int w = 0, h = 0;
        std::vector<std::uint8_t> levels = tools::ReadLevels(Path(name), &w, &h);
        EXPECT_EQ(w, 144);
        EXPECT_EQ(h, 144);
        return levels;
    }
    // Inked pixels of a plane picture (none when om-render wrote none: a
    // plane that no band of the page selected).
    std::size_t Inked(const std::string& path) {
        if (!std::filesystem::exists(path)) return 0;
        int w = 0, h = 0;
        const std::vector<std::uint8_t> levels = tools::ReadLevels(path, &w, &h);
        return static_cast<std::size_t>(std::count_if(levels.begin(), levels.end(), [](std::uint8_t l) { return l != 0; }));
    }
    // Level at (x, y) with y counted from the bottom, as PostScript does.
    static int At(const std::vector<std::uint8_t>& plane, int x, int yUp) {
        return plane[static_cast<std::size_t>(143 - yUp) * 144 + static_cast<std::size_t>(x)];
    }
};

TEST_F(Ghostscript, PamCmykPagesPipeIntoThePrintTool) {
    if (std::system("command -v gs >/dev/null 2>&1") != 0) GTEST_SKIP() << "Ghostscript (gs) is not installed";
    WriteText(Path("page.ps"), kDocument);
    const RunResult printed = Run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pamcmyk32 -r72 -o - page.ps | " + kPrint +
                                  " --mode cmyk --dump-planes fed.pgm -o out.prn -");
    ASSERT_EQ(printed.exitCode, 0) << printed.err;

    const RunResult summary = Run(kDump + " --summary out.prn");
    ASSERT_EQ(summary.exitCode, 0) << summary.err;
    EXPECT_NE(summary.out.find("total: 2 pages"), std::string::npos) << summary.out;

    const RunResult rendered = Run(kRender + " --planes --width 144 --height 144 -o back.png out.prn");
    ASSERT_EQ(rendered.exitCode, 0) << rendered.err;

    // Page 1: full cyan inside the square, nothing around it; the bar is
    // black ink alone.
    const std::vector<std::uint8_t> c1 = Plane("back-1-C.png"), k1 = Plane("back-1-K.png");
    EXPECT_EQ(At(c1, 21, 21), 15);
    EXPECT_EQ(At(c1, 58, 58), 15);
    EXPECT_EQ(At(c1, 70, 40), 0);
    EXPECT_EQ(At(k1, 100, 105), 15);
    EXPECT_EQ(At(k1, 40, 40), 0);
    EXPECT_EQ(At(c1, 100, 105), 0);
    EXPECT_EQ(Inked(Path("back-1-M.png")), 0u) << "page 1 has no magenta";
    EXPECT_EQ(Inked(Path("back-1-Y.png")), 0u) << "page 1 has no yellow";
    // Page 2: the magenta square alone.
    const std::vector<std::uint8_t> m2 = Plane("back-2-M.png");
    EXPECT_EQ(At(m2, 80, 80), 15);
    EXPECT_EQ(At(m2, 40, 40), 0);
    EXPECT_EQ(Inked(Path("back-2-C.png")), 0u) << "page 2 has no cyan";
    EXPECT_EQ(Inked(Path("back-2-K.png")), 0u) << "page 2 has no black";
    // And what came back is what was fed.
    EXPECT_EQ(Plane("fed-1-C.pgm"), c1);
    EXPECT_EQ(Plane("fed-1-K.pgm"), k1);
    EXPECT_EQ(Plane("fed-2-M.pgm"), m2);
}

}  // namespace
}  // namespace om::test
