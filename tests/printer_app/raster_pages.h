// tests/printer_app/raster_pages.h - test pages as PWG raster and as PAM
//
// The same pixels go to the printer application as PWG raster (written with
// libcups's raster writer) and to om-print as PAM images, so that the two
// streams can be compared byte for byte.
#pragma once

#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace om::test {

enum class PageColors { kGray, kRgb, kCmyk };

struct TestPage {
    int width = 0;
    int height = 0;
    PageColors colors = PageColors::kRgb;
    std::vector<std::uint8_t> pixels;   // channels interleaved, 8 bits

    int Channels() const { return colors == PageColors::kGray ? 1 : colors == PageColors::kRgb ? 3 : 4; }
};

// A page with blank bands at the top and in the middle (they become skips),
// ramps, flat patches and a diagonal, different for every page number. Grey
// and RGB hold light (255 = paper), CMYK holds ink (0 = paper).
inline TestPage MakePage(int width, int height, PageColors colors, int page) {
    TestPage p;
    p.width = width;
    p.height = height;
    p.colors = colors;
    const int n = p.Channels();
    p.pixels.assign(static_cast<std::size_t>(width) * height * n, colors == PageColors::kCmyk ? 0 : 255);
    for (int y = 0; y < height; ++y) {
        if (y < height / 8 || (y >= height / 2 && y < height / 2 + height / 10)) continue;   // blank bands
        for (int x = 0; x < width; ++x) {
            std::uint8_t* px = &p.pixels[(static_cast<std::size_t>(y) * width + x) * n];
            for (int c = 0; c < n; ++c) {
                int ink = 0;
                if (x < width / 3) ink = (x * 255) / (width / 3 > 0 ? width / 3 : 1);              // ramp
                else if (x < 2 * width / 3) ink = ((y / 16 + c + page) % 4) * 80;                   // patches
                else ink = (std::abs(x - y - page * 7) < 3 + c) ? 255 : 0;                          // diagonal
                if (c == n - 1 && n == 4) ink = (y % 64 < 8) ? 255 : ink / 3;                       // K stripes
                px[c] = static_cast<std::uint8_t>(colors == PageColors::kCmyk ? ink : 255 - ink);
            }
        }
    }
    return p;
}

// The header of a page as the test pages hold it: 8-bit samples, chunked,
// grey or RGB light or CMYK ink.
inline cups_page_header2_t PageHeaderOf(const TestPage& p, int dpi) {
    cups_page_header2_t h;
    std::memset(&h, 0, sizeof h);
    const int n = p.Channels();
    h.HWResolution[0] = h.HWResolution[1] = static_cast<unsigned>(dpi);
    h.PageSize[0] = static_cast<unsigned>(p.width * 72 / dpi);
    h.PageSize[1] = static_cast<unsigned>(p.height * 72 / dpi);
    h.cupsWidth = static_cast<unsigned>(p.width);
    h.cupsHeight = static_cast<unsigned>(p.height);
    h.cupsBitsPerColor = 8;
    h.cupsBitsPerPixel = static_cast<unsigned>(8 * n);
    h.cupsBytesPerLine = static_cast<unsigned>(p.width * n);
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsColorSpace = p.colors == PageColors::kGray  ? CUPS_CSPACE_SW
                       : p.colors == PageColors::kRgb ? CUPS_CSPACE_SRGB
                                                      : CUPS_CSPACE_CMYK;
    h.cupsNumColors = static_cast<unsigned>(n);
    h.NumCopies = 1;
    return h;
}

// Writes the pages as one PWG raster document at dpi (or, with
// CUPS_RASTER_WRITE_APPLE, as Apple raster); false on failure.
inline bool WritePwgRaster(const std::string& path, const std::vector<TestPage>& pages, int dpi,
                           cups_mode_t mode = CUPS_RASTER_WRITE_PWG) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    cups_raster_t* ras = cupsRasterOpen(fd, mode);
    bool ok = ras != nullptr;
    for (const TestPage& p : pages) {
        if (!ok) break;
        cups_page_header2_t h = PageHeaderOf(p, dpi);
        std::strncpy(h.MediaClass, "PwgRaster", sizeof h.MediaClass - 1);
        h.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = static_cast<unsigned>(pages.size());
        std::strncpy(h.cupsPageSizeName, "custom", sizeof h.cupsPageSizeName - 1);
        ok = cupsRasterWriteHeader2(ras, &h) != 0;
        for (int y = 0; ok && y < p.height; ++y) {
            auto* row = const_cast<unsigned char*>(&p.pixels[static_cast<std::size_t>(y) * h.cupsBytesPerLine]);
            ok = cupsRasterWritePixels(ras, row, h.cupsBytesPerLine) == h.cupsBytesPerLine;
        }
    }
    if (ras != nullptr) cupsRasterClose(ras);
    ::close(fd);
    return ok;
}

// Writes the pages as PAM images one after the other (om-print reads them
// as pages).
inline bool WritePam(const std::string& path, const std::vector<TestPage>& pages) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    for (const TestPage& p : pages) {
        const char* type = p.colors == PageColors::kGray ? "GRAYSCALE" : p.colors == PageColors::kRgb ? "RGB" : "CMYK";
        std::fprintf(f, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n", p.width, p.height,
                     p.Channels(), type);
        std::fwrite(p.pixels.data(), 1, p.pixels.size(), f);
    }
    return std::fclose(f) == 0;
}

}  // namespace om::test
