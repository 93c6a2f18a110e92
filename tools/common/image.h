// tools/common/image.h - page images in and out: PNG and Netpbm
//
// Reading: ImageReader takes images one after another from a file or from
// standard input, whatever the format of each: PNG (any colour type and bit
// depth; palettes and transparency expanded, 16-bit reduced to 8), and
// Netpbm P4 (bitmap, 1 = black), P5 (greymap), P6 (pixmap) and P7 (PAM with
// TUPLTYPE GRAYSCALE, GRAYSCALE_ALPHA, BLACKANDWHITE, RGB, RGB_ALPHA or
// CMYK). Images may follow each other directly, as a multi-page PAM from
// Ghostscript's pamcmyk32 device does. Every sample is scaled to 8 bits
// (v * 255 / maxval, rounded); the Image keeps its colour model, with CMYK
// samples meaning ink (0 = none) and every other model light (0 = black).
//
// Writing: WritePng writes grey or RGB 8-bit images. Level images hold the
// 4-bit ink levels 0..15 of one plane, written as a grey picture of the ink
// on white paper (sample 15 - level): as a 4-bit grey PNG for ".png", a P5
// greymap with maxval 15 for ".pgm", and a P7 GRAYSCALE map with maxval 15
// otherwise. ReadLevels reads such a picture back to levels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/cli.h"
#include "tools/common/file_io.h"

namespace om::tools {

enum class ColorModel { kGray, kGrayAlpha, kRgb, kRgbAlpha, kCmyk };

int ChannelCount(ColorModel model);
const char* ColorModelName(ColorModel model);

struct Image {
    int width = 0;
    int height = 0;
    ColorModel model = ColorModel::kGray;
    std::vector<std::uint8_t> samples;   // rows top to bottom, channels interleaved

    const std::uint8_t* Row(int y) const {
        return samples.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) *
                                    static_cast<std::size_t>(ChannelCount(model));
    }
};

// The largest width or height an input image may have.
inline constexpr int kMaxImageSide = 1 << 20;

class ImageReader {
public:
    explicit ImageReader(const std::string& path);
    // The next image of the input. False at the end of the input (only
    // whitespace left); a ToolError for anything that is not an image.
    bool Next(Image* image);
    const std::string& name() const { return input_.name(); }
    int imagesRead() const { return count_; }

private:
    InputFile input_;
    int count_ = 0;
};

// 8-bit grey (1 channel) or RGB (3 channels) image as PNG, through an
// OutputFile (so nothing is left behind on failure).
void WritePng(const std::string& path, int width, int height, int channels,
              const std::vector<std::uint8_t>& samples);

// The formats of level pictures, chosen by the name's extension; a name
// without one gets PAM.
inline constexpr FileFormat kLevelFormats[] = {{".png", "PNG"}, {".pgm", "PGM"}, {".pam", "PAM"}};

// One plane's levels (0..15, width * height, rows top to bottom).
void WriteLevels(const std::string& path, int width, int height, const std::vector<std::uint8_t>& levels);
// Reads a level image written by WriteLevels (or any grey image: the level
// is 15 - the sample scaled to 0..15, rounded).
std::vector<std::uint8_t> ReadLevels(const std::string& path, int* width, int* height);

}  // namespace om::tools
