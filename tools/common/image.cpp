// tools/common/image.cpp - PNG (libpng) and Netpbm reading and writing
#include "tools/common/image.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "tools/common/cli.h"

namespace om::tools {
namespace {

// A whole image read by ImageReader::Next may not exceed this (2 GiB).
constexpr std::size_t kMaxSamples = std::size_t{1} << 31;

// Serves both as a Fail message and as the libpng error text of ReadPngData, so PngFailure can
// recognise a short PNG by comparing strings and report it without "bad PNG".
constexpr char kTruncated[] = "image data ends early (truncated file?)";

// Header numbers arrive as long, so values far above kMaxImageSide, and negative ones, are caught
// here before any int cast.
void CheckSides(long width, long height, const std::string& name) {
    if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide) {
        Fail(name + ": image size " + std::to_string(width) + "x" + std::to_string(height) +
             " is not supported (1.." + std::to_string(kMaxImageSide) + " per side)");
    }
}

// ---- Netpbm ----------------------------------------------------------------

// Skips whitespace and '#' comments; returns the next byte without taking it.
int SkipSpace(std::FILE* f) {
    // A '#' comment runs to the end of its line and scanning goes on after it; the first other
    // byte is pushed back, and EOF returns EOF.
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
    // The guard runs before each multiply, so v stays at most 1000000009 (100000000 * 10 + 9),
    // which fits a 32-bit long.
    if (!std::isdigit(SkipSpace(f))) Fail(name + ": bad Netpbm header: expected the " + std::string(what));
    long v = 0;
    int c = std::getc(f);
    while (c != EOF && std::isdigit(c)) {
        if (v > 100000000) Fail(name + ": bad Netpbm header: " + std::string(what) + " is too large");
        v = v * 10 + (c - '0');
        c = std::getc(f);
    }
    // The single whitespace byte after the number is consumed here, which matters for the last
    // header number: the binary samples of P4, P5 and P6 start on the very next byte.
    if (c != EOF && !std::isspace(c)) Fail(name + ": bad Netpbm header: junk after the " + std::string(what));
    return v;   // the single whitespace byte after the number is taken
}

// Any short read, from end of file or an error, is reported as a truncated image.
void ReadExact(std::FILE* f, std::uint8_t* dst, std::size_t n, const std::string& name) {
    if (std::fread(dst, 1, n, f) != n) Fail(name + ": " + kTruncated);
}

struct PamHeader {
    long width = -1, height = -1, depth = -1, maxval = -1;
    ColorModel model = ColorModel::kGray;
};

// Reads PAM header lines until ENDHDR, taking each line as a key and a value. Missing numbers keep
// -1 and are refused after the loop; the tuple type then selects the colour model and must agree
// with DEPTH.
PamHeader ReadPamHeader(std::FILE* f, const std::string& name) {
    PamHeader h;
    std::string tupltype;
    // A header line is at most 1023 bytes, and the tuple type at most a
    // few words: a header of any length holds no more than that.
    constexpr std::size_t kMaxTupleType = 64;
    char line[1024];
    while (true) {
        if (std::fgets(line, sizeof line, f) == nullptr) Fail(name + ": PAM header ends before ENDHDR");
        std::string text = line;
        // A buffer filled without a newline means the line did not fit; the line fails rather than
        // being read in pieces.
        if (text.size() == sizeof line - 1 && text.back() != '\n') {
            Fail(name + ": a PAM header line is longer than " + std::to_string(sizeof line - 1) + " bytes ('" +
                 text.substr(0, 40) + "...')");
        }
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
        // The whole value must be a decimal number of at least 0; a key given twice keeps its
        // later value.
        auto number = [&](long* field) {
            char* end = nullptr;
            const long v = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || v < 0) Fail(name + ": bad PAM header line '" + text + "'");
            *field = v;
        };
        if (key == "WIDTH") number(&h.width);
        else if (key == "HEIGHT") number(&h.height);
        else if (key == "DEPTH") number(&h.depth);
        else if (key == "MAXVAL") number(&h.maxval);
        else if (key == "TUPLTYPE") {
            // Several TUPLTYPE lines are joined with single spaces; the 64-byte cap keeps a long
            // header from growing this string without bound.
            tupltype += (tupltype.empty() ? "" : " ") + value;
            if (tupltype.size() > kMaxTupleType) {
                Fail(name + ": PAM TUPLTYPE '" + tupltype.substr(0, 40) +
                     "...' is longer than any supported (GRAYSCALE, GRAYSCALE_ALPHA, BLACKANDWHITE, RGB, RGB_ALPHA, "
                     "CMYK)");
            }
        }
        else Fail(name + ": unknown PAM header line '" + text + "'");
    }
    if (h.width < 0 || h.height < 0 || h.depth < 0 || h.maxval < 0) {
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
        // Matching is exact and case-sensitive, so "rgb" or extra words are refused below.
        if (tupltype == k.tupltype) kind = &k;
    }
    if (kind == nullptr) {
        Fail(name + ": PAM TUPLTYPE '" + tupltype +
             "' is not supported (GRAYSCALE, GRAYSCALE_ALPHA, BLACKANDWHITE, RGB, RGB_ALPHA, CMYK)");
    }
    // Example: TUPLTYPE RGB with DEPTH 4 fails, needing DEPTH 3.
    if (h.depth != kind->depth) {
        Fail(name + ": PAM TUPLTYPE " + tupltype + " needs DEPTH " + std::to_string(kind->depth) + ", not " +
             std::to_string(h.depth));
    }
    h.model = kind->model;
    return h;
}

// ---- PNG ---------------------------------------------------------------------

struct PngErrorState {
    // Stays empty when libpng gave no message, as when creating its structs failed; PngFailure and
    // Failed then report "out of memory".
    char message[256] = "";
};

// Stores the text and jumps back to the setjmp in ReadPngHeader, ReadPngRow, StartPng or
// WritePngRow, which return false; libpng error handlers must not return.
extern "C" void OnPngError(png_structp png, png_const_charp text) {
    auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", text);
    png_longjmp(png, 1);
}

// Warnings are dropped; only errors stop a read or write.
extern "C" void OnPngWarning(png_structp, png_const_charp) {}

// A short read becomes a libpng error carrying kTruncated, so the failure is reported as an early
// end of data.
extern "C" void ReadPngData(png_structp png, png_bytep data, png_size_t length) {
    auto* f = static_cast<std::FILE*>(png_get_io_ptr(png));
    if (std::fread(data, 1, length, f) != length) png_error(png, kTruncated);
}

std::string PngFailure(const std::string& name, const PngErrorState& state) {
    if (std::strcmp(state.message, kTruncated) == 0) return name + ": " + kTruncated;
    return name + ": bad PNG: " + (state.message[0] != '\0' ? state.message : "out of memory");
}

}  // namespace

// How the rows of the image being read are read.
struct ImageReader::Format {
    // kNetpbm covers P5, P6 and P7; kBitmap is P4.
    enum Kind { kNetpbm, kBitmap, kPng };
    Kind kind = kNetpbm;
    // The input name, with the image number from the second image on, put in front of each
    // message.
    std::string where;
    int width = 0;
    int channels = 1;
    long maxval = 255;
    std::size_t bytesPerSample = 1;
    // Counts down in ReadRow; reaching 0 resets the whole Format.
    int rowsLeft = 0;
    // For P4, one bit per pixel rounded up to whole bytes; otherwise width times channels times
    // bytesPerSample.
    std::vector<std::uint8_t> raw;   // one row as the file holds it
    // PNG
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngErrorState error;
    // Holds an interlaced PNG decoded whole; empty for a non-interlaced one, which is read row by
    // row.
    std::vector<std::uint8_t> whole;   // an interlaced image
    std::vector<png_bytep> rows;
    std::size_t rowBytes = 0;
    std::size_t nextRow = 0;

    // info can be null when creating it failed, and libpng takes null for it.
    ~Format() {
        if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    }
};

namespace {

using Format = ImageReader::Format;

// The libpng calls of a header, with nothing in this frame that needs
// destroying (the state belongs to the Format). False with the error
// message set on failure.
bool ReadPngHeader(std::FILE* f, Format* fmt, Image* image) {
    // The error pointer is the Format's own state, so OnPngError writes the message where
    // PngFailure will look. The setjmp comes after both creations, so any later libpng error
    // returns false from here.
    fmt->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &fmt->error, OnPngError, OnPngWarning);
    if (fmt->png == nullptr) return false;
    fmt->info = png_create_info_struct(fmt->png);
    if (fmt->info == nullptr || setjmp(png_jmpbuf(fmt->png))) return false;
    png_structp png = fmt->png;
    png_infop info = fmt->info;
    png_set_read_fn(png, f, ReadPngData);
    // NextHeader has already read all eight signature bytes from the stream.
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    // The error text is built here by hand since this is not a libpng error; NextHeader reports it
    // through PngFailure.
    if (width > static_cast<png_uint_32>(kMaxImageSide) || height > static_cast<png_uint_32>(kMaxImageSide)) {
        std::snprintf(fmt->error.message, sizeof fmt->error.message, "image size %ux%u is not supported (1..%d per side)",
                      static_cast<unsigned>(width), static_cast<unsigned>(height), kMaxImageSide);
        return false;
    }
    const int colorType = png_get_color_type(png, info);
    // These transforms leave 8-bit samples in 1 to 4 channels: palettes become RGB, low-depth grey
    // becomes 8 bits, tRNS becomes alpha, 16-bit samples are scaled down. The channel count then
    // indexes kModels.
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    png_set_scale_16(png);
    const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    if (interlaced) png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    static const ColorModel kModels[] = {ColorModel::kGray, ColorModel::kGrayAlpha, ColorModel::kRgb,
                                         ColorModel::kRgbAlpha};
    image->width = static_cast<int>(width);
    image->height = static_cast<int>(height);
    image->model = kModels[channels - 1];
    // Example: a 100-pixel-wide RGBA row is 400 bytes.
    fmt->rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    if (!interlaced) return true;
    // libpng gives an interlaced image only whole.
    if (fmt->rowBytes * height > kMaxInterlacedBytes) {
        std::snprintf(fmt->error.message, sizeof fmt->error.message,
                      "interlaced image of %ux%u is above the limit of %zu bytes for interlaced images",
                      static_cast<unsigned>(width), static_cast<unsigned>(height), kMaxInterlacedBytes);
        return false;
    }
    fmt->whole.resize(fmt->rowBytes * height);
    fmt->rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) fmt->rows[y] = fmt->whole.data() + y * fmt->rowBytes;
    png_read_image(png, fmt->rows.data());
    // Reading the end chunks leaves the stream just after this PNG, where NextHeader can find a
    // following image.
    png_read_end(png, nullptr);
    return true;
}

bool ReadPngRow(Format* fmt, std::uint8_t* out, bool last) {
    // A libpng error on any row jumps back here, making the call return false.
    if (setjmp(png_jmpbuf(fmt->png))) return false;
    if (!fmt->whole.empty()) {
        std::memcpy(out, fmt->rows[fmt->nextRow++], fmt->rowBytes);
    } else {
        // The last row also reads the end chunks, for the same reason as the interlaced path.
        png_read_row(fmt->png, out, nullptr);
        if (last) png_read_end(fmt->png, nullptr);
    }
    return true;
}

}  // namespace

// CMYK and RGB with alpha both have 4 channels; only the model tells them apart.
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

ImageReader::~ImageReader() = default;

// Reads the header of the next image of the stream and prepares its rows. Rows left unread in the
// previous image are read and thrown away first, so the stream stands at the next image. Images
// may be separated by whitespace.
bool ImageReader::NextHeader(Image* image) {
    if (format_ != nullptr && format_->rowsLeft > 0) {   // skip what is left of the previous image
        std::vector<std::uint8_t> row(static_cast<std::size_t>(format_->width) * static_cast<std::size_t>(format_->channels));
        while (format_ != nullptr && format_->rowsLeft > 0) ReadRow(row.data());
    }
    format_.reset();
    std::FILE* f = input_.stream();
    const std::string& n = input_.name();
    int c = std::getc(f);
    while (c != EOF && std::isspace(c)) c = std::getc(f);
    // End of input is an error only on a read error, or when no image came at all; after at least
    // one image it means there are no more.
    if (c == EOF) {
        if (std::ferror(f)) Fail("cannot read " + n);
        if (count_ == 0) Fail(n + ": no image in the input (empty)");
        return false;
    }
    auto fmt = std::make_unique<Format>();
    // Example: the second image of in.pam is named "in.pam (image 2)".
    fmt->where = count_ == 0 ? n : n + " (image " + std::to_string(count_ + 1) + ")";
    const std::string& where = fmt->where;
    image->samples.clear();
    const int c2 = std::getc(f);
    if (c == 'P' && c2 >= '4' && c2 <= '7') {
        long width = 0, height = 0, maxval = 1;
        int channels = 1;
        if (c2 == '7') {
            // In PAM the magic number is followed directly by a newline, and the header lines are
            // read after it.
            if (std::getc(f) != '\n') Fail(where + ": bad PAM header: P7 must be followed by a newline");
            const PamHeader h = ReadPamHeader(f, where);
            width = h.width;
            height = h.height;
            maxval = h.maxval;
            channels = static_cast<int>(h.depth);
            image->model = h.model;
        } else {
            width = ReadHeaderNumber(f, where, "width");
            height = ReadHeaderNumber(f, where, "height");
            // P4 has no maxval line; maxval keeps 1 and is not used for bitmaps.
            if (c2 != '4') maxval = ReadHeaderNumber(f, where, "maxval");
            channels = c2 == '6' ? 3 : 1;
            image->model = c2 == '6' ? ColorModel::kRgb : ColorModel::kGray;
        }
        CheckSides(width, height, where);
        if (c2 == '4') {
            fmt->kind = Format::kBitmap;
            // Example: a width of 10 needs 2 bytes per row.
            fmt->raw.resize((static_cast<std::size_t>(width) + 7) / 8);
        } else {
            if (maxval < 1 || maxval > 65535) Fail(where + ": MAXVAL " + std::to_string(maxval) + " is outside 1..65535");
            fmt->maxval = maxval;
            // Above 255 each sample takes two bytes, most significant first, as ReadRow combines
            // them.
            fmt->bytesPerSample = maxval > 255 ? 2 : 1;
            fmt->raw.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(channels) * fmt->bytesPerSample);
        }
        image->width = static_cast<int>(width);
        image->height = static_cast<int>(height);
        fmt->channels = channels;
    } else if (c == 0x89 && c2 == 'P') {
        std::uint8_t rest[6];
        static const std::uint8_t kRest[6] = {'N', 'G', '\r', '\n', 0x1A, '\n'};
        if (std::fread(rest, 1, 6, f) != 6 || std::memcmp(rest, kRest, 6) != 0) Fail(where + ": bad PNG signature");
        fmt->kind = Format::kPng;
        if (!ReadPngHeader(f, fmt.get(), image)) Fail(PngFailure(where, fmt->error));
        fmt->channels = ChannelCount(image->model);
    } else if (c == 'P' && c2 >= '1' && c2 <= '3') {
        Fail(where + ": plain (ASCII) Netpbm P" + std::string(1, static_cast<char>(c2)) +
             " is not supported; convert it to P4, P5 or P6");
    } else {
        Fail(where + ": not a PNG or Netpbm (P4, P5, P6, P7) image");
    }
    // Every format's state is complete before format_ takes it, so a failed header leaves no
    // current image.
    fmt->width = image->width;
    fmt->rowsLeft = image->height;
    format_ = std::move(fmt);
    ++count_;
    return true;
}

// Reads one row of the current image into out as 8-bit samples, width times channels. rowsLeft is
// decremented before reading, and after the last row format_ is reset, so a further ReadRow fails
// and NextHeader finds nothing to skip.
void ImageReader::ReadRow(std::uint8_t* out) {
    if (format_ == nullptr || format_->rowsLeft <= 0) Fail(input_.name() + ": read past the last row of an image");
    Format& fmt = *format_;
    std::FILE* f = input_.stream();
    const bool last = --fmt.rowsLeft == 0;
    switch (fmt.kind) {
        // Bit x sits in byte x/8 with the first pixel in the top bit; for x = 9 that is byte 1
        // shifted right by 6. A set bit gives 0 (black), a clear one 255.
        case Format::kBitmap:   // one bit per pixel, 1 = black, rows padded to whole bytes
            ReadExact(f, fmt.raw.data(), fmt.raw.size(), fmt.where);
            for (int x = 0; x < fmt.width; ++x) {
                *out++ = (fmt.raw[static_cast<std::size_t>(x) >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255;
            }
            break;
        case Format::kNetpbm: {
            const std::size_t samples = fmt.raw.size() / fmt.bytesPerSample;
            // With maxval 255 the samples are already 0..255 in one byte each, so they are read
            // straight into out.
            if (fmt.maxval == 255) {
                ReadExact(f, out, samples, fmt.where);
                break;
            }
            ReadExact(f, fmt.raw.data(), fmt.raw.size(), fmt.where);
            for (std::size_t i = 0; i < samples; ++i) {
                // Values are scaled to 0..255 with rounding, after values above maxval are
                // clamped; with maxval 15 a sample of 8 gives (2040 + 7) / 15 = 136.
                long v = fmt.bytesPerSample == 2 ? (fmt.raw[2 * i] << 8) | fmt.raw[2 * i + 1] : fmt.raw[i];
                if (v > fmt.maxval) v = fmt.maxval;
                *out++ = static_cast<std::uint8_t>((v * 255 + fmt.maxval / 2) / fmt.maxval);
            }
            break;
        }
        case Format::kPng:
            if (!ReadPngRow(&fmt, out, last)) Fail(PngFailure(fmt.where, fmt.error));
            break;
    }
    if (last) format_.reset();
}

// Reads the next image whole into image->samples; false only when the input holds no further
// image.
bool ImageReader::Next(Image* image) {
    if (!NextHeader(image)) return false;
    const std::size_t rowSize = static_cast<std::size_t>(image->width) * static_cast<std::size_t>(ChannelCount(image->model));
    // The product is checked against kMaxSamples before resize, so an oversized image fails before
    // the allocation.
    if (rowSize * static_cast<std::size_t>(image->height) > kMaxSamples) {
        Fail(name() + ": image of " + std::to_string(image->width) + "x" + std::to_string(image->height) +
             " is too large to be read whole");
    }
    image->samples.resize(rowSize * static_cast<std::size_t>(image->height));
    for (int y = 0; y < image->height; ++y) ReadRow(image->samples.data() + static_cast<std::size_t>(y) * rowSize);
    return true;
}

// ---- writing -------------------------------------------------------------------

struct PngRowWriter::State {
    // The OutputFile is a member: when Finish never commits it, destroying the State also removes
    // the temporary file.
    explicit State(const std::string& path) : out(path) {}
    OutputFile out;
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngErrorState error;
    int rowsLeft = 0;

    // The destructor body runs before the members are destroyed, so the libpng structs are freed
    // before out discards its file.
    ~State() {
        if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    }
    [[noreturn]] void Failed() const {
        Fail("cannot write " + out.name() + ": " + (error.message[0] != '\0' ? error.message : "out of memory"));
    }
};

namespace {

// Channels of 3 write RGB and any other count writes grey; bitDepth is passed to libpng unchanged,
// 4 for level planes. The setjmp comes after both creations, so any later libpng error makes the
// function return false.
bool StartPng(PngRowWriter::State* s, int width, int height, int channels, int bitDepth) {
    s->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s->error, OnPngError, OnPngWarning);
    if (s->png == nullptr) return false;
    s->info = png_create_info_struct(s->png);
    if (s->info == nullptr || setjmp(png_jmpbuf(s->png))) return false;
    png_init_io(s->png, s->out.stream());
    png_set_IHDR(s->png, s->info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bitDepth,
                 channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Which tool wrote the picture: om-render replaces a picture under its
    // default name only when it wrote it (IsPictureOf).
    png_text software {};
    software.compression = PNG_TEXT_COMPRESSION_NONE;
    software.key = const_cast<png_charp>("Software");
    // This tEXt chunk, "Software" with the tool's name, is what IsPictureOf looks for.
    software.text = const_cast<png_charp>(ToolName());
    png_set_text(s->png, s->info, &software, 1);
    png_write_info(s->png, s->info);
    return true;
}

bool WritePngRow(PngRowWriter::State* s, const std::uint8_t* row, bool last) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    png_write_row(s->png, const_cast<png_bytep>(row));
    if (last) png_write_end(s->png, nullptr);
    return true;
}

}  // namespace

// The size is checked before the State opens its output, so a refused size leaves no temporary
// file.
PngRowWriter::PngRowWriter(const std::string& path, int width, int height, int channels, int bitDepth) {
    if (width < 1 || height < 1 || width > kMaxPngSide || height > kMaxPngSide) {
        Fail("cannot write " + path + ": a PNG picture is 1 to " + std::to_string(kMaxPngSide) +
             " pixels a side, not " + std::to_string(width) + "x" + std::to_string(height));
    }
    state_ = std::make_unique<State>(path);
    if (!StartPng(state_.get(), width, height, channels, bitDepth)) state_->Failed();
    state_->rowsLeft = height;
}

PngRowWriter::~PngRowWriter() = default;

void PngRowWriter::WriteRow(const std::uint8_t* row) {
    if (state_->rowsLeft <= 0) Fail("cannot write " + state_->out.name() + ": more rows than the picture has");
    // The row that brings rowsLeft to 0 also writes the end chunks.
    if (!WritePngRow(state_.get(), row, --state_->rowsLeft == 0)) state_->Failed();
}

void PngRowWriter::Finish() {
    if (state_->rowsLeft != 0) Fail("cannot write " + state_->out.name() + ": rows missing");
    // The libpng structs are freed before the commit; png is left null so ~State does not free
    // them again.
    png_destroy_write_struct(&state_->png, &state_->info);
    state_->png = nullptr;
    state_->out.Commit();
}

// Walks the PNG chunks in the first 4096 bytes. Each chunk is a 4-byte big-endian length, a 4-byte
// type, its data and a 4-byte CRC, so the next one starts 12 + length on. The result is true only
// for a tEXt chunk holding exactly "Software", a NUL byte and the tool name, as StartPng writes
// it.
bool IsPictureOf(const std::string& path, const std::string& tool) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    // The text chunk comes before the image data, within the first bytes.
    std::vector<std::uint8_t> head(4096);
    head.resize(std::fread(head.data(), 1, head.size(), f));
    std::fclose(f);
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (head.size() < 8 || std::memcmp(head.data(), kSignature, 8) != 0) return false;
    const std::string wanted = std::string("Software") + '\0' + tool;
    for (std::size_t at = 8; at + 8 <= head.size();) {
        const std::size_t length = std::size_t{head[at]} << 24 | std::size_t{head[at + 1]} << 16 |
                                   std::size_t{head[at + 2]} << 8 | head[at + 3];
        const std::string type(reinterpret_cast<const char*>(head.data() + at + 4), 4);
        // Scanning stops at image data, at the end chunk, or at a chunk that runs past the bytes
        // read. The loop keeps at + 8 within the buffer, so the subtraction cannot wrap.
        if (type == "IDAT" || type == "IEND" || length > head.size() - at - 8) return false;
        if (type == "tEXt" && length == wanted.size() &&
            std::memcmp(head.data() + at + 8, wanted.data(), wanted.size()) == 0) {
            return true;
        }
        at += 12 + length;
    }
    return false;
}

// Samples are rows of width times channels bytes, written as an 8-bit PNG.
void WritePng(const std::string& path, int width, int height, int channels,
              const std::vector<std::uint8_t>& samples) {
    PngRowWriter png(path, width, height, channels, 8);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    for (int y = 0; y < height; ++y) png.WriteRow(samples.data() + static_cast<std::size_t>(y) * rowBytes);
    png.Finish();
}

// Writes planes of ink levels 0..15 as light, 15 minus the level. A .png name gives a 4-bit grey
// PNG with two pixels a byte; .pgm gives P5 with maxval 15; any other name gives a P7 PAM.
LevelWriter::LevelWriter(const std::string& path, int width, int height) : width_(width) {
    const std::string ext = Extension(path);
    if (ext == ".png") {
        png_ = std::make_unique<PngRowWriter>(path, width, height, 1, 4);
        row_.resize((static_cast<std::size_t>(width) + 1) / 2);
        return;
    }
    file_ = std::make_unique<OutputFile>(path);
    const std::string header = ext == ".pgm"
        ? "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n15\n"
        : "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
              "\nDEPTH 1\nMAXVAL 15\nTUPLTYPE GRAYSCALE\nENDHDR\n";
    file_->Write(header.data(), header.size());
    row_.resize(static_cast<std::size_t>(width));
}

LevelWriter::~LevelWriter() = default;

void LevelWriter::WriteRow(const std::uint8_t* levels) {
    const auto w = static_cast<std::size_t>(width_);
    if (png_ != nullptr) {
        std::fill(row_.begin(), row_.end(), std::uint8_t{0});
        for (std::size_t x = 0; x < w; ++x) {
            // Only the low 4 bits of a level count. Levels 3 and 12 at x = 0 and 1 become lights
            // 12 and 3, packed high nibble first as byte 0xC3.
            const auto light = static_cast<std::uint8_t>(15 - (levels[x] & 15));
            row_[x / 2] |= static_cast<std::uint8_t>(x % 2 == 0 ? light << 4 : light);
        }
        png_->WriteRow(row_.data());
        return;
    }
    // With maxval 15 each Netpbm sample is a single byte.
    for (std::size_t x = 0; x < w; ++x) row_[x] = static_cast<std::uint8_t>(15 - (levels[x] & 15));
    file_->Write(row_.data(), row_.size());
}

void LevelWriter::Finish() {
    if (png_ != nullptr) png_->Finish();
    else file_->Commit();
}

void WriteLevels(const std::string& path, int width, int height, const std::vector<std::uint8_t>& levels) {
    LevelWriter out(path, width, height);
    for (int y = 0; y < height; ++y) out.WriteRow(levels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width));
    out.Finish();
}

// Reads the first image of the file as a grey plane and turns its 0..255 light back into ink
// levels. Example: level 7 is written as light 8, read back as 136, and (2040 + 127) / 255 = 8
// gives level 15 - 8 = 7.
std::vector<std::uint8_t> ReadLevels(const std::string& path, int* width, int* height) {
    ImageReader reader(path);
    Image image;
    // For the first image Next does not return false: an empty input already fails in NextHeader.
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
