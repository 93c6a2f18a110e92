// Print, then render: the preview must give back the page's colours. The
// halftone is meant to average out, so both pictures are blurred over 16 x
// 16 pixels first; then, per RGB channel, the mean and the 99th percentile
// of the difference must stay below 2 and 12. Mono is compared with the
// page's luminance. The figures are printed for the record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/tools/tool_runner.h"
#include "tools/common/image.h"

namespace om::test {
namespace {

constexpr int kBlur = 16;

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

Picture ReadRgb(const std::string& path) {
    tools::ImageReader reader(path);
    tools::Image image;
    EXPECT_TRUE(reader.Next(&image));
    EXPECT_EQ(image.model, tools::ColorModel::kRgb) << path;
    return {image.width, image.height, std::move(image.samples)};
}

// Channel c of every pixel, averaged over the kBlur x kBlur window around
// it (cut at the picture's edges).
std::vector<double> Blurred(const Picture& p, int c) {
    const auto w = static_cast<std::size_t>(p.width), h = static_cast<std::size_t>(p.height);
    std::vector<double> sum((w + 1) * (h + 1), 0.0);   // summed-area table
    for (std::size_t y = 0; y < h; ++y) {
        double row = 0;
        for (std::size_t x = 0; x < w; ++x) {
            row += p.rgb[(y * w + x) * 3 + static_cast<std::size_t>(c)];
            sum[(y + 1) * (w + 1) + x + 1] = sum[y * (w + 1) + x + 1] + row;
        }
    }
    std::vector<double> out(w * h);
    for (std::size_t y = 0; y < h; ++y) {
        const std::size_t y0 = y >= kBlur / 2 ? y - kBlur / 2 : 0, y1 = std::min(h, y + kBlur / 2);
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t x0 = x >= kBlur / 2 ? x - kBlur / 2 : 0, x1 = std::min(w, x + kBlur / 2);
            const double total = sum[y1 * (w + 1) + x1] - sum[y0 * (w + 1) + x1] - sum[y1 * (w + 1) + x0] +
                                 sum[y0 * (w + 1) + x0];
            out[y * w + x] = total / static_cast<double>((y1 - y0) * (x1 - x0));
        }
    }
    return out;
}

struct Difference {
    double mean = 0;
    double p99 = 0;
};

Difference Compare(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> d(a.size());
    double total = 0;
    for (std::size_t i = 0; i < a.size(); ++i) total += d[i] = std::abs(a[i] - b[i]);
    const auto at = d.begin() + static_cast<std::ptrdiff_t>(d.size() * 99 / 100);
    std::nth_element(d.begin(), at, d.end());
    return {total / static_cast<double>(d.size()), *at};
}

class ColourRoundTrip : public ToolTest {};

TEST_F(ColourRoundTrip, PreviewGivesBackTheSamplePage) {
    // The sample page as make run prints it: A4 at 150 dpi.
    ASSERT_EQ(Run(kSample + " --width 1240 --height 1754 -o sample.png").exitCode, 0);
    Picture page = ReadRgb(Path("sample.png"));
    Picture luma = page;
    for (std::size_t i = 0; i < page.rgb.size(); i += 3) {
        const int y = (299 * page.rgb[i] + 587 * page.rgb[i + 1] + 114 * page.rgb[i + 2] + 500) / 1000;
        luma.rgb[i] = luma.rgb[i + 1] = luma.rgb[i + 2] = static_cast<std::uint8_t>(y);
    }
    std::vector<double> want[2][3];   // the page, its luminance
    for (int c = 0; c < 3; ++c) {
        want[0][c] = Blurred(page, c);
        want[1][c] = Blurred(luma, c);
    }
    for (const char* mode : {"cmyk", "cmy", "mono"}) {
        SCOPED_TRACE(mode);
        // Three inks hold black only at 300 %: the model's round trip needs
        // the limit there (the default 200 % prints dark colours lighter).
        const std::string limit = std::string(mode) == "cmy" ? " --ink-limit 300" : "";
        const RunResult printed = Run(kPrint + " --mode " + mode + limit + " -o page.prn sample.png");
        ASSERT_EQ(printed.exitCode, 0) << printed.err;
        const RunResult rendered = Run(kRender + " --paper a4 --dpi 150 -o back.png page.prn");
        ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
        const Picture back = ReadRgb(Path("back.png"));
        ASSERT_EQ(back.width, page.width);
        ASSERT_EQ(back.height, page.height);
        const bool mono = std::string(mode) == "mono";
        for (int c = 0; c < 3; ++c) {
            const Difference d = Compare(want[mono ? 1 : 0][c], Blurred(back, c));
            std::printf("%-4s %c: mean %.2f, 99th percentile %.2f\n", mode, "RGB"[c], d.mean, d.p99);
            EXPECT_LT(d.mean, 2.0) << "channel " << "RGB"[c];
            EXPECT_LT(d.p99, 12.0) << "channel " << "RGB"[c];
        }
    }
}

}  // namespace
}  // namespace om::test
