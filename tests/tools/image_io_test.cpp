// Reading page images: the Netpbm variants, multi-image streams, PNG, and
// the plane pictures the tools write and read back. Expected samples are
// worked out from the formats (P4: 1 = black, rows padded to bytes; maxval
// scaling v * 255 / maxval).
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/tools/tool_runner.h"
#include "tools/common/cli.h"
#include "tools/common/image.h"

namespace om::test {
namespace {

using tools::ColorModel;
using tools::Image;
using tools::ImageReader;

class ImageIo : public ToolTest {
protected:
    // Reads the file's images in order until Next reports none left; each push_back copies the
    // reused Image, and any ToolError from the reader reaches the caller.
    std::vector<Image> ReadAllImages(const std::string& name) {
        ImageReader reader(Path(name));
        std::vector<Image> images;
        Image image;
        while (reader.Next(&image)) images.push_back(image);
        return images;
    }
};

// Every sample comes out as one byte: maxval 15 turns 5 into 5 * 255 / 15 = 85, and maxval 65535
// turns 0x8000 into 32768 * 255 / 65535 = 127.5, which the case expects as 128.
TEST_F(ImageIo, NetpbmVariantsScaleTo8Bits) {
    struct Case {
        const char* name;
        std::string file;
        ColorModel model;
        int width, height;
        // Row by row, with each pixel's channels next to one another.
        std::vector<std::uint8_t> samples;
    };
    const Case cases[] = {
        // 10 pixels: 1011 0000 01 -> bytes B0 40, padded to two bytes a row.
        {"P4 bitmap", std::string("P4\n# comment\n10 1\n") + "\xB0\x40", ColorModel::kGray, 10, 1,
         {0, 255, 0, 0, 255, 255, 255, 255, 255, 0}},
        {"P5 maxval 15", std::string("P5 2 1 15\n") + "\x0F\x05", ColorModel::kGray, 2, 1, {255, 85}},
        {"P5 maxval 65535", std::string("P5 1 2 65535\n") + std::string("\xFF\xFF\x80\x00", 4), ColorModel::kGray, 1, 2,
         {255, 128}},
        {"P6", std::string("P6\n1 1\n255\n") + "\x01\x02\x03", ColorModel::kRgb, 1, 1, {1, 2, 3}},
        {"P7 CMYK", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n" + std::string("\x10\x20\x30\x40"),
         ColorModel::kCmyk, 1, 1, {0x10, 0x20, 0x30, 0x40}},
        {"P7 RGB_ALPHA", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" + std::string("\x01\x02\x03\x04"),
         ColorModel::kRgbAlpha, 1, 1, {1, 2, 3, 4}},
        {"P7 BLACKANDWHITE", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n" + std::string("\x01\x00", 2),
         ColorModel::kGray, 2, 1, {255, 0}},
    };
    // All cases write the same file "in", so each read sees only that case's bytes, and it must
    // hold exactly one image.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteText(Path("in"), c.file);
        const std::vector<Image> images = ReadAllImages("in");
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0].model, c.model);
        EXPECT_EQ(images[0].width, c.width);
        EXPECT_EQ(images[0].height, c.height);
        EXPECT_EQ(images[0].samples, c.samples);
    }
}

TEST_F(ImageIo, ImagesOfAnyFormatFollowOneAnother) {
    // A PNG between two Netpbm images, as one stream.
    tools::WritePng(Path("one.png"), 2, 1, 3, {10, 20, 30, 40, 50, 60});
    // The PNG's bytes are read back so they can be spliced between the two Netpbm images.
    const std::string png = ReadText(Path("one.png"));
    // The blank lines after the PNG and the final newline must be skipped as space between images
    // and must not be read as a fourth image.
    WriteText(Path("mixed"), std::string("P5 1 1 255\n") + "\x07" + png + "\n\nP6 1 1 255\n" + "\x01\x02\x03" + "\n");
    const std::vector<Image> images = ReadAllImages("mixed");
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[0].samples, (std::vector<std::uint8_t>{7}));
    EXPECT_EQ(images[1].model, ColorModel::kRgb);
    EXPECT_EQ(images[1].samples, (std::vector<std::uint8_t>{10, 20, 30, 40, 50, 60}));
    EXPECT_EQ(images[2].samples, (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_F(ImageIo, BrokenInputsAreNamed) {
    std::vector<std::uint8_t> noise(64 * 64 * 3);
    // Multiplying the index by a large odd constant gives noise that compresses badly, so most of
    // the file is pixel data and cutting it in half lands inside that data.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    tools::WritePng(Path("noise.png"), 64, 64, 3, noise);
    const std::string png = ReadText(Path("noise.png"));
    // Each pair is the input and a piece of the error it must raise; the last input's first image
    // reads, so the error names image 2.
    const std::pair<std::string, std::string> cases[] = {
        {"", "no image in the input"},
        {"P5 2 2 255\n\x01", "image data ends early"},
        {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n", "needs DEPTH 4, not 3"},
        {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n", "PAM header ends before ENDHDR"},
        {"P2 1 1 255 0", "plain (ASCII) Netpbm P2 is not supported"},
        {"P5 0 1 255\n", "image size 0x1 is not supported"},
        {std::string("\x89PNG\r\n\x1A\n", 8) + "junk that is no chunk", "bad PNG"},
        // Cut inside its pixel data, a PNG says what a cut Netpbm image says.
        {png.substr(0, png.size() / 2), "bad: image data ends early (truncated file?)"},
        {"P5 1 1 255\n\x01" "GIF89a", "(image 2): not a PNG or Netpbm"},
    };
    for (const auto& [file, message] : cases) {
        SCOPED_TRACE(message);
        WriteText(Path("bad"), file);
        // A read that returns without throwing fails the case; one that throws must give ToolError
        // with the failure exit code.
        try {
            ReadAllImages("bad");
            ADD_FAILURE() << "no error";
        } catch (const tools::ToolError& e) {
            EXPECT_EQ(e.exitCode(), tools::kExitFailure);
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

// An interlaced RGB PNG of width x height: the given pixels, or (pixels
// empty) a few rows of noise, the file cut off after them.
void WriteInterlacedPng(const std::string& path, int width, int height, const std::vector<std::uint8_t>& pixels) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Without pixels, no png_write_end is called, so the file stops partway while its header still
    // gives the full size.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    // 8-bit RGB, Adam7 interlaced, three bytes a pixel, as the row pointers below assume.
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (!pixels.empty()) {
        // Each row pointer points into the caller's buffer at y * width * 3.
        std::vector<png_bytep> rows(static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y) {
            rows[static_cast<std::size_t>(y)] = const_cast<png_bytep>(pixels.data()) + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3;
        }
        // png_write_image writes every interlace pass from the whole set of rows.
        png_write_image(png, rows.data());
        png_write_end(png, nullptr);
    } else {
        // Needed for png_write_row on an interlaced image, so that libpng makes the passes from
        // whole rows.
        png_set_interlace_handling(png);
        std::vector<png_byte> noise(static_cast<std::size_t>(width) * 3);
        std::uint32_t n = 1;
        for (int y = 0; y < 200; ++y) {   // enough of the first pass to fill a chunk
            // A linear congruential step; its top byte is the sample.
            for (png_byte& b : noise) b = static_cast<png_byte>((n = n * 1103515245u + 12345u) >> 24);
            png_write_row(png, noise.data());
        }
        // Pushes what libpng holds in its buffers into the file, since no png_write_end follows.
        png_write_flush(png);
    }
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

TEST_F(ImageIo, InterlacedPngIsReadWholeWithinItsLimit) {
    // libpng gives an interlaced image only whole: it reads like any other,
    // up to kMaxInterlacedBytes of samples, checked from the header.
    std::vector<std::uint8_t> pixels(37 * 23 * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 111);
    WriteInterlacedPng(Path("adam7.png"), 37, 23, pixels);
    const std::vector<Image> images = ReadAllImages("adam7.png");
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].width, 37);
    EXPECT_EQ(images[0].height, 23);
    EXPECT_EQ(images[0].samples, pixels);

    // 5000 x 5000 x 3 = 75,000,000 bytes of samples, above 67,108,864 bytes (64 MiB), so the
    // header alone must refuse it before the cut pixel data is read.
    WriteInterlacedPng(Path("huge.png"), 5000, 5000, {});   // 75 MB of samples announced
    try {
        ReadAllImages("huge.png");
        ADD_FAILURE() << "no error";
    } catch (const tools::ToolError& e) {
        EXPECT_NE(std::string(e.what()).find("interlaced image of 5000x5000 is above the limit of 67108864 bytes"),
                  std::string::npos) << e.what();
    }
}

// Levels go from 0 to 15; since 7 and 16 share no factor, the first 16 values hold every level
// once.
TEST_F(ImageIo, PlanePicturesKeepEveryLevel) {
    std::vector<std::uint8_t> levels(16 * 3);
    for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = static_cast<std::uint8_t>((i * 7) % 16);
    // WriteLevels and ReadLevels must give back the same levels, width and height whether the
    // plane is written as PNG, PGM or PAM.
    for (const char* name : {"plane.png", "plane.pgm", "plane.pam"}) {
        SCOPED_TRACE(name);
        tools::WriteLevels(Path(name), 16, 3, levels);
        int w = 0, h = 0;
        EXPECT_EQ(tools::ReadLevels(Path(name), &w, &h), levels);
        EXPECT_EQ(w, 16);
        EXPECT_EQ(h, 3);
    }
    // Ink is dark: level 15 is written as black, level 0 as white.
    tools::WriteLevels(Path("two.pgm"), 2, 1, {15, 0});
    // A PGM with maxval 15 where level 15 is sample 0 (black) and level 0 is sample 15; the length
    // 12 is given because the data holds a NUL byte.
    EXPECT_EQ(ReadText(Path("two.pgm")), std::string("P5\n2 1\n15\n\x00\x0F", 12));
}

// The page number is added only when the third argument is true, then the plane letter, both
// before the last extension; a dot in a directory name or at the start of a file name does not
// start an extension.
TEST(ToolNames, PageAndPlaneFilesTakeTheirSuffixBeforeTheExtension) {
    EXPECT_EQ(tools::PageFileName("out.png", 1, false), "out.png");
    EXPECT_EQ(tools::PageFileName("out.png", 1, false, 'K'), "out-K.png");
    EXPECT_EQ(tools::PageFileName("dir.v2/out.png", 12, true, 'C'), "dir.v2/out-12-C.png");
    EXPECT_EQ(tools::PageFileName("dir.v2/out", 3, true), "dir.v2/out-3");
    EXPECT_EQ(tools::PageFileName(".hidden", 2, true), ".hidden-2");
}

}  // namespace
}  // namespace om::test
