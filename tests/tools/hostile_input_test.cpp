// Hostile and mistaken sizes: images and streams that declare far more than
// they hold, or lay out to pictures no one can store. Each tool must stop
// with a clear message and exit status 1, holding memory in proportion to
// the bytes present, never to the sizes declared. The files are made here.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/tools/tool_runner.h"

namespace om::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Peak resident memory a tool may reach on any of these inputs.
constexpr long kMemoryBoundKb = 100 * 1024;

// The first rows of a grey PNG of width x height, cut off there (libpng
// writes the header and the rows it has compressed, never the end).
void WriteTruncatedPng(const std::string& path, int width, int height, int rows) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<std::size_t>(width), 0x40);
    std::uint32_t noise = 1;   // rows that do not compress, so that their data is written out
    for (int y = 0; y < rows; ++y) {
        for (png_byte& b : row) b = static_cast<png_byte>((noise = noise * 1103515245u + 12345u) >> 24);
        png_write_row(png, row.data());
    }
    png_write_flush(png);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

std::string NetpbmHeader(const char* type, int width, int height) {
    if (std::string(type) == "P7") {
        return "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
               "\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n";
    }
    return std::string(type) + "\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
}

// Stream pieces (hex): setup, page header with band height 8, plane K.
const Bytes kStart = {0x1B, 0x28, 0x62, 0x01, 0x00, 0x01, 0x1B, 0x28, 0x49, 0x01, 0x00,
                      0x01, 0x1B, 0x28, 0x4A, 0x01, 0x00, 0x08, 0x1B, 0x28, 0x4C, 0x01, 0x00, 0x4B};
const Bytes kSkipMost = {0x1B, 0x28, 0x65, 0x02, 0x00, 0x7F, 0xFF};   // 32767 bands

// A line record of `repeats` repeat items of 128 bytes 0x11.
Bytes LongRecord(int repeats) {
    Bytes r = {0x00};
    for (int i = 0; i < repeats; ++i) r.insert(r.end(), {0x81, 0x11});
    r.push_back(0x80);
    return r;
}

// A band of eight copies of `record`.
Bytes BandOf(const Bytes& record) {
    const std::size_t length = record.size() * 8;
    Bytes b = {0x1B, 0x28, 0x46, static_cast<std::uint8_t>(length & 0xFF), static_cast<std::uint8_t>(length >> 8)};
    for (int i = 0; i < 8; ++i) b.insert(b.end(), record.begin(), record.end());
    return b;
}

struct Case {
    const char* name;
    const char* command;   // run in the scratch folder; tools named by $P $D $R
    const char* message;   // part of standard error
    int exitCode;
};

class HostileInput : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        // Images declaring 46340 x 46340 pixels (2 GiB of grey) with 64 KB of data.
        const std::string data(65536, '\x40');
        WriteText(Path("square.pgm"), NetpbmHeader("P5", 46340, 46340) + data);
        WriteText(Path("square.pam"), NetpbmHeader("P7", 46340, 46340) + data);
        WriteTruncatedPng(Path("square.png"), 46340, 46340, 2);
        // Images the module could print, 16000 x 100000 (1.6 GB), cut after a few rows.
        WriteText(Path("tall.pgm"), NetpbmHeader("P5", 16000, 100000) + data);
        WriteText(Path("tall.pam"), NetpbmHeader("P7", 16000, 100000) + data);
        WriteTruncatedPng(Path("tall.png"), 16000, 100000, 4);

        // 1 MB of stream: 2048 records of 255 repeats, each decoding to
        // 32640 bytes, four times the widest line.
        Bytes repeats = kStart;
        const Bytes band = BandOf(LongRecord(255));
        for (int i = 0; i < 256; ++i) repeats.insert(repeats.end(), band.begin(), band.end());
        WriteBytes(Path("repeats.prn"), repeats);

        // Sixteen skips of 32767 bands, then a band of lines of half a
        // megabyte each: a picture of a million pixels wide and 4 million high.
        Bytes terabyte = kStart;
        for (int i = 0; i < 16; ++i) terabyte.insert(terabyte.end(), kSkipMost.begin(), kSkipMost.end());
        const Bytes huge = BandOf(LongRecord(4094));
        terabyte.insert(terabyte.end(), huge.begin(), huge.end());
        WriteBytes(Path("terabyte.prn"), terabyte);

        // The same with lines of the widest width (63 repeats of 128 and one
        // of 58: 8122 bytes, 16244 pixels): a page of 16244 x 4194184.
        Bytes tall = kStart;
        for (int i = 0; i < 16; ++i) tall.insert(tall.end(), kSkipMost.begin(), kSkipMost.end());
        Bytes widest = LongRecord(63);
        widest.insert(widest.end() - 1, {0xC7, 0x11});
        const Bytes wide = BandOf(widest);
        tall.insert(tall.end(), wide.begin(), wide.end());
        WriteBytes(Path("tall.prn"), tall);
    }

    void Check(const Case& c) {
        SCOPED_TRACE(c.name);
        std::string command = c.command;
        for (const auto& [var, tool] : {std::pair{"$P", kPrint}, std::pair{"$D", kDump}, std::pair{"$R", kRender}}) {
            for (std::size_t at = command.find(var); at != std::string::npos; at = command.find(var)) {
                command.replace(at, 2, tool);
            }
        }
        const std::set<std::string> before = Files();
        const RunResult r = RunMeasured(command);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_LT(r.maxResidentKb, kMemoryBoundKb) << "peak resident memory in KB";
        EXPECT_EQ(Files(), before) << "no output is left behind";
    }
};

TEST_F(HostileInput, ImagesDeclaringMoreThanTheyHold) {
    const Case cases[] = {
        {"PGM of 46340 x 46340", "$P -o out.prn square.pgm", "46340 pixels wide; the module takes lines of at most 16244", 1},
        {"PAM of 46340 x 46340", "$P -o out.prn square.pam", "46340 pixels wide", 1},
        {"PNG of 46340 x 46340", "$P -o out.prn square.png", "46340 pixels wide", 1},
        {"PGM of 16000 x 100000", "$P -o out.prn tall.pgm", "tall.pgm: image data ends early (truncated file?)", 1},
        {"PAM of 16000 x 100000", "$P -o out.prn tall.pam", "tall.pam: image data ends early (truncated file?)", 1},
        {"PNG of 16000 x 100000", "$P -o out.prn tall.png", "tall.png: image data ends early (truncated file?)", 1},
        {"PNG on standard input", "$P -o out.prn - < tall.png", "standard input: image data ends early", 1},
    };
    for (const Case& c : cases) Check(c);
}

TEST_F(HostileInput, StreamsDecodingOrLayingOutToHugeSizes) {
    const Case cases[] = {
        {"long repeats, listed", "$D repeats.prn > /dev/null",
         "offset 0x0000009c (156): line record decodes to more than 8122 bytes", 1},
        {"long repeats, drawn", "$R -o out.png repeats.prn", "line record decodes to more than 8122 bytes", 1},
        {"terabyte picture", "$R -o out.png terabyte.prn", "line record decodes to more than 8122 bytes", 1},
        {"page taller than a picture may be", "$R -o out.png tall.prn",
         "page 1 would be a picture of 16244x4194184 pixels, above the limit", 1},
        {"wider than PNG allows", "$R --width 1000001 -o out.png tall.prn", "--width", 2},
        {"100000 x 100000", "$R --width 100000 --height 100000 -o out.png tall.prn",
         "a picture of 100000x100000 pixels is above the limit of 268435456 pixels", 1},
    };
    for (const Case& c : cases) Check(c);
}

TEST_F(HostileInput, TallPageIsDrawnWhenCut) {
    // The same page drawn at a size of its own: the skipped bands cost
    // nothing, the ink below the picture is counted and warned about.
    const RunResult r = RunMeasured(kRender + " --width 16244 --height 1000 -o out.png tall.prn");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("warning: page 1: 129952 inked pixels lie outside the 16244x1000 picture"), std::string::npos)
        << r.err;
    EXPECT_LT(r.maxResidentKb, kMemoryBoundKb);
}

}  // namespace
}  // namespace om::test
