// tools/common/image.h - page images in and out: PNG and Netpbm
//
// Reading: ImageReader takes images one after another from a file or from
// standard input, whatever the format of each, row by row: memory holds a
// row, not an image (interlaced PNG excepted, which libpng can only give
// whole: those are limited to kMaxInterlacedBytes). Formats: PNG (any
// colour type and bit depth; palettes and transparency expanded, 16-bit
// reduced to 8), and
// Netpbm P4 (bitmap, 1 = black), P5 (greymap), P6 (pixmap) and P7 (PAM with
// TUPLTYPE GRAYSCALE, GRAYSCALE_ALPHA, BLACKANDWHITE, RGB, RGB_ALPHA or
// CMYK). Images may follow each other directly, as a multi-page PAM from
// Ghostscript's pamcmyk32 device does. Every sample is scaled to 8 bits
// (v * 255 / maxval, rounded); the Image keeps its colour model, with CMYK
// samples meaning ink (0 = none) and every other model light (0 = black).
//
// Data that ends before the image does is reported the same way for every
// format: "image data ends early (truncated file?)".
//
// Writing: PngRowWriter writes a PNG row by row, WritePng a whole grey or
// RGB 8-bit image. Level images hold the
// 4-bit ink levels 0..15 of one plane, written as a grey picture of the ink
// on white paper (sample 15 - level): as a 4-bit grey PNG for ".png", a P5
// greymap with maxval 15 for ".pgm", and a P7 GRAYSCALE map with maxval 15
// otherwise. ReadLevels reads such a picture back to levels.
#pragma once

#include <cstdint>
#include <memory>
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
// The largest width or height libpng writes.
inline constexpr int kMaxPngSide = 1000000;
// Interlaced PNG images are read whole; their samples may not exceed this.
inline constexpr std::size_t kMaxInterlacedBytes = std::size_t{1} << 26;

class ImageReader {
public:
    explicit ImageReader(const std::string& path);
    ~ImageReader();
    ImageReader(const ImageReader&) = delete;
    ImageReader& operator=(const ImageReader&) = delete;

    // Reads the next image's header: *image gets its size and colour model
    // and no samples; ReadRow then gives its rows. False at the end of the
    // input (only whitespace left); a ToolError for anything that is not an
    // image. Rows of the previous image that were not read are skipped.
    bool NextHeader(Image* image);
    // The next row of the current image: width * channels 8-bit samples.
    void ReadRow(std::uint8_t* samples);
    // The next image whole (for small images: tests, plane pictures).
    bool Next(Image* image);

    const std::string& name() const { return input_.name(); }
    int imagesRead() const { return count_; }

    struct Format;   // how the current image's rows are read

private:
    InputFile input_;
    int count_ = 0;
    std::unique_ptr<Format> format_;
};

// A PNG written row by row through an OutputFile (nothing is left behind
// on failure): 8-bit grey (1 channel) or RGB (3 channels), or 4-bit grey
// (bitDepth 4, two pixels a byte, the first in the high nibble). Sides are
// checked against kMaxPngSide before anything is written.
class PngRowWriter {
public:
    PngRowWriter(const std::string& path, int width, int height, int channels, int bitDepth);
    ~PngRowWriter();
    PngRowWriter(const PngRowWriter&) = delete;
    PngRowWriter& operator=(const PngRowWriter&) = delete;

    // The next of the height rows, as stored in the file.
    void WriteRow(const std::uint8_t* row);
    // After the last row: completes the file and moves it into place.
    void Finish();

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Whether path is a PNG picture that `tool` wrote: every PNG the tools
// write names the tool in a "Software" text chunk before the image data.
bool IsPictureOf(const std::string& path, const std::string& tool);

// A whole 8-bit grey or RGB image as PNG.
void WritePng(const std::string& path, int width, int height, int channels,
              const std::vector<std::uint8_t>& samples);

// A plane picture written row by row: ".png" 4-bit grey, ".pgm" P5, else
// PAM; each row is width levels 0..15.
class LevelWriter {
public:
    LevelWriter(const std::string& path, int width, int height);
    ~LevelWriter();
    LevelWriter(const LevelWriter&) = delete;
    LevelWriter& operator=(const LevelWriter&) = delete;

    void WriteRow(const std::uint8_t* levels);
    void Finish();

private:
    int width_;
    std::vector<std::uint8_t> row_;
    std::unique_ptr<PngRowWriter> png_;
    std::unique_ptr<OutputFile> file_;
};

// The formats of level pictures, chosen by the name's extension; a name
// without one gets PAM.
inline constexpr FileFormat kLevelFormats[] = {{".png", "PNG"}, {".pgm", "PGM"}, {".pam", "PAM"}};

// One plane's levels (0..15, width * height, rows top to bottom).
void WriteLevels(const std::string& path, int width, int height, const std::vector<std::uint8_t>& levels);
// Reads a level image written by WriteLevels (or any grey image: the level
// is 15 - the sample scaled to 0..15, rounded).
std::vector<std::uint8_t> ReadLevels(const std::string& path, int* width, int* height);

}  // namespace om::tools
