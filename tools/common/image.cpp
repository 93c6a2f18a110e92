// tools/common/image.cpp - PNG (libpng) and Netpbm reading and writing
#include "tools/common/image.h"

#include <png.h>

#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "tools/common/cli.h"

namespace om::tools {
namespace {

// Samples of one image may not exceed this (2 GiB).
constexpr std::size_t kMaxSamples = std::size_t{1} << 31;

std::size_t SampleCount(long width, long height, int channels, const std::string& name) {
    if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide) {
        Fail(name + ": image size " + std::to_string(width) + "x" + std::to_string(height) +
             " is not supported (1.." + std::to_string(kMaxImageSide) + " per side)");
    }
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                          static_cast<std::size_t>(channels);
    if (n > kMaxSamples) Fail(name + ": image of " + std::to_string(n) + " samples is too large");
    return n;
}

// ---- Netpbm ----------------------------------------------------------------

// Skips whitespace and '#' comments; returns the next byte without taking it.
int SkipSpace(std::FILE* f) {
    while (true) {
        int c = std::getc(f);
        if (c == '#') {
            while (c != EOF && c != '\n') c = std::getc(f);
            continue;
        }
        if (c == EOF || !std::isspace(c)) {
            if (c != EOF) std::ungetc(c, f);
            return c;
        }
    }
}

long ReadHeaderNumber(std::FILE* f, const std::string& name, const char* what) {
    if (!std::isdigit(SkipSpace(f))) Fail(name + ": bad Netpbm header: expected the " + std::string(what));
    long v = 0;
    int c = std::getc(f);
    while (c != EOF && std::isdigit(c)) {
        if (v > 100000000) Fail(name + ": bad Netpbm header: " + std::string(what) + " is too large");
        v = v * 10 + (c - '0');
        c = std::getc(f);
    }
    if (c != EOF && !std::isspace(c)) Fail(name + ": bad Netpbm header: junk after the " + std::string(what));
    return v;   // the single whitespace byte after the number is taken
}

void ReadExact(std::FILE* f, std::uint8_t* dst, std::size_t n, const std::string& name) {
    if (std::fread(dst, 1, n, f) != n) Fail(name + ": image data ends early (truncated file?)");
}

// Reads rows of `channels` samples of maxval into 8-bit samples.
void ReadSamples(std::FILE* f, Image* image, int channels, long maxval, const std::string& name) {
    if (maxval < 1 || maxval > 65535) Fail(name + ": MAXVAL " + std::to_string(maxval) + " is outside 1..65535");
    const std::size_t n = SampleCount(image->width, image->height, channels, name);
    image->samples.resize(n);
    if (maxval == 255) {
        ReadExact(f, image->samples.data(), n, name);
        return;
    }
    const std::size_t bytesPerSample = maxval > 255 ? 2 : 1;
    const std::size_t rowSamples = n / static_cast<std::size_t>(image->height);
    std::vector<std::uint8_t> row(rowSamples * bytesPerSample);
    std::uint8_t* out = image->samples.data();
    for (int y = 0; y < image->height; ++y) {
        ReadExact(f, row.data(), row.size(), name);
        for (std::size_t i = 0; i < rowSamples; ++i) {
            long v = bytesPerSample == 2 ? (row[2 * i] << 8) | row[2 * i + 1] : row[i];
            if (v > maxval) v = maxval;
            *out++ = static_cast<std::uint8_t>((v * 255 + maxval / 2) / maxval);
        }
    }
}

// P4: one bit per pixel, 1 = black, rows padded to whole bytes.
void ReadBitmap(std::FILE* f, Image* image, const std::string& name) {
    image->model = ColorModel::kGray;
    image->samples.resize(SampleCount(image->width, image->height, 1, name));
    std::vector<std::uint8_t> row((static_cast<std::size_t>(image->width) + 7) / 8);
    std::uint8_t* out = image->samples.data();
    for (int y = 0; y < image->height; ++y) {
        ReadExact(f, row.data(), row.size(), name);
        for (int x = 0; x < image->width; ++x) {
            *out++ = (row[static_cast<std::size_t>(x) >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255;
        }
    }
}

void ReadPam(std::FILE* f, Image* image, const std::string& name) {
    long width = -1, height = -1, depth = -1, maxval = -1;
    std::string tupltype;
    char line[1024];
    while (true) {
        if (std::fgets(line, sizeof line, f) == nullptr) Fail(name + ": PAM header ends before ENDHDR");
        std::string text = line;
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
        std::size_t start = 0;
        while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
        text = text.substr(start);
        if (text.empty() || text[0] == '#') continue;
        const std::size_t space = text.find_first_of(" \t");
        const std::string key = text.substr(0, space);
        std::string value = space == std::string::npos ? "" : text.substr(space + 1);
        while (!value.empty() && std::isspace(static_cast<unsigned char>(value[0]))) value.erase(0, 1);
        if (key == "ENDHDR") break;
        auto number = [&](long* field) {
            char* end = nullptr;
            const long v = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || v < 0) Fail(name + ": bad PAM header line '" + text + "'");
            *field = v;
        };
        if (key == "WIDTH") number(&width);
        else if (key == "HEIGHT") number(&height);
        else if (key == "DEPTH") number(&depth);
        else if (key == "MAXVAL") number(&maxval);
        else if (key == "TUPLTYPE") tupltype += (tupltype.empty() ? "" : " ") + value;
        else Fail(name + ": unknown PAM header line '" + text + "'");
    }
    if (width < 0 || height < 0 || depth < 0 || maxval < 0) {
        Fail(name + ": PAM header lacks WIDTH, HEIGHT, DEPTH or MAXVAL");
    }
    struct Kind { const char* tupltype; long depth; ColorModel model; };
    static const Kind kKinds[] = {
        {"GRAYSCALE", 1, ColorModel::kGray},          {"BLACKANDWHITE", 1, ColorModel::kGray},
        {"GRAYSCALE_ALPHA", 2, ColorModel::kGrayAlpha}, {"RGB", 3, ColorModel::kRgb},
        {"RGB_ALPHA", 4, ColorModel::kRgbAlpha},       {"CMYK", 4, ColorModel::kCmyk},
    };
    const Kind* kind = nullptr;
    for (const Kind& k : kKinds) {
        if (tupltype == k.tupltype) kind = &k;
    }
    if (kind == nullptr) {
        Fail(name + ": PAM TUPLTYPE '" + tupltype +
             "' is not supported (GRAYSCALE, GRAYSCALE_ALPHA, BLACKANDWHITE, RGB, RGB_ALPHA, CMYK)");
    }
    if (depth != kind->depth) {
        Fail(name + ": PAM TUPLTYPE " + tupltype + " needs DEPTH " + std::to_string(kind->depth) + ", not " +
             std::to_string(depth));
    }
    image->width = static_cast<int>(width > kMaxImageSide ? kMaxImageSide + 1 : width);
    image->height = static_cast<int>(height > kMaxImageSide ? kMaxImageSide + 1 : height);
    image->model = kind->model;
    ReadSamples(f, image, static_cast<int>(depth), maxval, name);
}

void ReadPnm(std::FILE* f, char type, Image* image, const std::string& name) {
    if (type == '7') {
        int c = std::getc(f);
        if (c != '\n') Fail(name + ": bad PAM header: P7 must be followed by a newline");
        ReadPam(f, image, name);
        return;
    }
    const long width = ReadHeaderNumber(f, name, "width");
    const long height = ReadHeaderNumber(f, name, "height");
    image->width = static_cast<int>(width > kMaxImageSide ? kMaxImageSide + 1 : width);
    image->height = static_cast<int>(height > kMaxImageSide ? kMaxImageSide + 1 : height);
    if (type == '4') {
        ReadBitmap(f, image, name);
        return;
    }
    const long maxval = ReadHeaderNumber(f, name, "maxval");
    image->model = type == '5' ? ColorModel::kGray : ColorModel::kRgb;
    ReadSamples(f, image, type == '5' ? 1 : 3, maxval, name);
}

// ---- PNG ---------------------------------------------------------------------

struct PngErrorState {
    char message[256] = "";
};

extern "C" void OnPngError(png_structp png, png_const_charp text) {
    auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", text);
    png_longjmp(png, 1);
}

extern "C" void OnPngWarning(png_structp, png_const_charp) {}

// The libpng calls, with nothing in this frame that needs destroying: the
// image, the row table and the error text belong to the caller. Returns
// false with state->message set on failure.
bool ReadPngBody(std::FILE* f, Image* image, std::vector<png_bytep>* rows, PngErrorState* state) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state, OnPngError, OnPngWarning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
        return false;
    }
    png_init_io(png, f);
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (width > static_cast<png_uint_32>(kMaxImageSide) || height > static_cast<png_uint_32>(kMaxImageSide)) {
        std::snprintf(state->message, sizeof state->message, "image size %ux%u is not supported",
                      static_cast<unsigned>(width), static_cast<unsigned>(height));
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    const int colorType = png_get_color_type(png, info);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    png_set_scale_16(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    static const ColorModel kModels[] = {ColorModel::kGray, ColorModel::kGrayAlpha, ColorModel::kRgb,
                                         ColorModel::kRgbAlpha};
    image->width = static_cast<int>(width);
    image->height = static_cast<int>(height);
    image->model = kModels[channels - 1];
    const std::size_t rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    if (rowBytes * height > kMaxSamples) {
        std::snprintf(state->message, sizeof state->message, "image is too large");
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    image->samples.resize(rowBytes * height);
    rows->resize(height);
    for (png_uint_32 y = 0; y < height; ++y) (*rows)[y] = image->samples.data() + y * rowBytes;
    png_read_image(png, rows->data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

void ReadPng(std::FILE* f, Image* image, const std::string& name) {
    std::vector<png_bytep> rows;
    PngErrorState state;
    if (!ReadPngBody(f, image, &rows, &state)) {
        Fail(name + ": bad PNG: " + (state.message[0] != '\0' ? state.message : "out of memory"));
    }
}

// bitDepth 8 (grey or RGB rows of width * channels bytes) or 4 (grey, two
// pixels a byte, the first in the high nibble).
bool WritePngBody(std::FILE* f, int width, int height, int channels, int bitDepth,
                  const std::vector<png_bytep>* rows, PngErrorState* state) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state, OnPngError, OnPngWarning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bitDepth,
                 channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, const_cast<png_bytepp>(rows->data()));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

void WritePngRows(const std::string& path, int width, int height, int channels, int bitDepth,
                  std::vector<std::uint8_t>& packed, std::size_t rowBytes) {
    OutputFile out(path);
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) rows[static_cast<std::size_t>(y)] = packed.data() + static_cast<std::size_t>(y) * rowBytes;
    PngErrorState state;
    if (!WritePngBody(out.stream(), width, height, channels, bitDepth, &rows, &state)) {
        Fail("cannot write " + out.name() + ": " + (state.message[0] != '\0' ? state.message : "out of memory"));
    }
    out.Commit();
}

}  // namespace

int ChannelCount(ColorModel model) {
    switch (model) {
        case ColorModel::kGray: return 1;
        case ColorModel::kGrayAlpha: return 2;
        case ColorModel::kRgb: return 3;
        case ColorModel::kRgbAlpha: return 4;
        case ColorModel::kCmyk: return 4;
    }
    return 1;
}

const char* ColorModelName(ColorModel model) {
    switch (model) {
        case ColorModel::kGray: return "grey";
        case ColorModel::kGrayAlpha: return "grey+alpha";
        case ColorModel::kRgb: return "RGB";
        case ColorModel::kRgbAlpha: return "RGB+alpha";
        case ColorModel::kCmyk: return "CMYK";
    }
    return "?";
}

ImageReader::ImageReader(const std::string& path) : input_(path) {}

bool ImageReader::Next(Image* image) {
    std::FILE* f = input_.stream();
    const std::string& n = input_.name();
    int c = std::getc(f);
    while (c != EOF && std::isspace(c)) c = std::getc(f);
    if (c == EOF) {
        if (std::ferror(f)) Fail("cannot read " + n);
        if (count_ == 0) Fail(n + ": no image in the input (empty)");
        return false;
    }
    const std::string where = count_ == 0 ? n : n + " (image " + std::to_string(count_ + 1) + ")";
    const int c2 = std::getc(f);
    if (c == 'P' && c2 >= '4' && c2 <= '7') {
        ReadPnm(f, static_cast<char>(c2), image, where);
    } else if (c == 0x89 && c2 == 'P') {
        std::uint8_t rest[6];
        static const std::uint8_t kRest[6] = {'N', 'G', '\r', '\n', 0x1A, '\n'};
        if (std::fread(rest, 1, 6, f) != 6 || std::memcmp(rest, kRest, 6) != 0) Fail(where + ": bad PNG signature");
        ReadPng(f, image, where);
    } else if (c == 'P' && c2 >= '1' && c2 <= '3') {
        Fail(where + ": plain (ASCII) Netpbm P" + std::string(1, static_cast<char>(c2)) +
             " is not supported; convert it to P4, P5 or P6");
    } else {
        Fail(where + ": not a PNG or Netpbm (P4, P5, P6, P7) image");
    }
    ++count_;
    return true;
}

void WritePng(const std::string& path, int width, int height, int channels,
              const std::vector<std::uint8_t>& samples) {
    std::vector<std::uint8_t> copy = samples;
    WritePngRows(path, width, height, channels, 8, copy,
                 static_cast<std::size_t>(width) * static_cast<std::size_t>(channels));
}

void WriteLevels(const std::string& path, int width, int height, const std::vector<std::uint8_t>& levels) {
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    const std::string ext = Extension(path);
    if (ext == ".png") {
        const std::size_t rowBytes = (w + 1) / 2;
        std::vector<std::uint8_t> packed(rowBytes * h, 0);
        for (std::size_t y = 0; y < h; ++y) {
            for (std::size_t x = 0; x < w; ++x) {
                const auto light = static_cast<std::uint8_t>(15 - (levels[y * w + x] & 15));
                packed[y * rowBytes + x / 2] |= static_cast<std::uint8_t>(x % 2 == 0 ? light << 4 : light);
            }
        }
        WritePngRows(path, width, height, 1, 4, packed, rowBytes);
        return;
    }
    OutputFile out(path);
    const std::string header = ext == ".pgm"
        ? "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n15\n"
        : "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
              "\nDEPTH 1\nMAXVAL 15\nTUPLTYPE GRAYSCALE\nENDHDR\n";
    out.Write(header.data(), header.size());
    std::vector<std::uint8_t> light(levels.size());
    for (std::size_t i = 0; i < levels.size(); ++i) light[i] = static_cast<std::uint8_t>(15 - (levels[i] & 15));
    out.Write(light.data(), light.size());
    out.Commit();
}

std::vector<std::uint8_t> ReadLevels(const std::string& path, int* width, int* height) {
    ImageReader reader(path);
    Image image;
    reader.Next(&image);
    if (image.model != ColorModel::kGray) Fail(path + ": a plane image must be grey, not " +
                                                std::string(ColorModelName(image.model)));
    std::vector<std::uint8_t> levels(image.samples.size());
    for (std::size_t i = 0; i < levels.size(); ++i) {
        levels[i] = static_cast<std::uint8_t>(15 - (image.samples[i] * 15 + 127) / 255);
    }
    *width = image.width;
    *height = image.height;
    return levels;
}

}  // namespace om::tools
