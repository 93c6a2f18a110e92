// filter/cups_raster.cpp - CUPS raster pages through the raster path
#include "filter/cups_raster.h"

#include <cups/cups.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "base/om_assert.h"

namespace om::filter {
namespace {

// The last line number the module takes (OUTPUT_MAX_BAND_INDEX bands of 8).
constexpr long kMaxHeight = static_cast<long>(OUTPUT_MAX_BAND_INDEX) * 8 + 7;

bool Same(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

struct SpaceInfo {
    cups_cspace_t space;
    const char* name;
    int colors;
    host::ColorSpace rows;   // what the raster path is given
    bool inkToLight;
    const char* mode;        // the mode a job of such pages prints in by default
};

constexpr SpaceInfo kSpaces[] = {
    {CUPS_CSPACE_W, "W", 1, host::ColorSpace::kGray, false, "mono"},
    {CUPS_CSPACE_SW, "SW", 1, host::ColorSpace::kGray, false, "mono"},
    {CUPS_CSPACE_K, "K", 1, host::ColorSpace::kBlack, false, "mono"},
    {CUPS_CSPACE_RGB, "RGB", 3, host::ColorSpace::kRgb, false, "cmyk"},
    {CUPS_CSPACE_SRGB, "SRGB", 3, host::ColorSpace::kRgb, false, "cmyk"},
    {CUPS_CSPACE_ADOBERGB, "ADOBERGB", 3, host::ColorSpace::kRgb, false, "cmyk"},
    {CUPS_CSPACE_RGBA, "RGBA", 4, host::ColorSpace::kRgbAlpha, false, "cmyk"},
    {CUPS_CSPACE_CMY, "CMY", 3, host::ColorSpace::kRgb, true, "cmy"},
    {CUPS_CSPACE_CMYK, "CMYK", 4, host::ColorSpace::kCmyk, false, "cmyk"},
};

// An enumerated header field as the raw number the stream holds: a value
// outside the enumeration must not be loaded as the enumeration.
template <typename Enum>
unsigned RawField(const Enum& field) {
    static_assert(sizeof(Enum) == sizeof(unsigned));
    unsigned raw;
    std::memcpy(&raw, &field, sizeof raw);
    return raw;
}

const SpaceInfo* FindSpace(unsigned space) {
    for (const SpaceInfo& s : kSpaces) {
        if (static_cast<unsigned>(s.space) == space) return &s;
    }
    return nullptr;
}

// The job's choices: filter options first, then the first page's header.
bool ChooseJob(const cups_page_header2_t& first, const FilterOptions& options, host::JobOptions* job,
               std::string* why) {
    const SpaceInfo* space = FindSpace(RawField(first.cupsColorSpace));
    OM_ASSERT(space != nullptr);   // the header was checked
    const char* mode = space->mode;
    if (!options.colorModel.empty()) {
        if (Same(options.colorModel, "Gray")) mode = "mono";
        else if (Same(options.colorModel, "CMY")) mode = "cmy";
        else if (Same(options.colorModel, "CMYK")) mode = "cmyk";
        else {
            *why = "ColorModel " + options.colorModel + " is not one of Gray, CMY, CMYK";
            return false;
        }
    }
    host::FindNamedMode(mode, &job->keys);

    bool ordered = first.cupsInteger[0] == 1;
    if (!options.dither.empty()) {
        if (Same(options.dither, "Ordered")) ordered = true;
        else if (Same(options.dither, "ErrorDiffusion")) ordered = false;
        else {
            *why = "OMDither " + options.dither + " is not one of ErrorDiffusion, Ordered";
            return false;
        }
    }
    job->halftone = ordered ? host::Halftone::kOrdered : host::Halftone::kErrorDiffusion;

    job->extended = first.cupsInteger[1] == 1;
    if (!options.pageEnd.empty()) {
        if (Same(options.pageEnd, "FormFeed")) job->extended = true;
        else if (Same(options.pageEnd, "Flush")) job->extended = false;
        else {
            *why = "OMPageEnd " + options.pageEnd + " is not one of Flush, FormFeed";
            return false;
        }
    }
    return true;
}

// One raster line as the raster path takes it: banded lines interleaved,
// CMY ink turned into RGB light.
void ConvertLine(const PageLayout& layout, const std::uint8_t* in, std::vector<std::uint8_t>* out) {
    const std::size_t bytes = layout.bytesPerLine;
    out->assign(in, in + bytes);
    const int sampleBytes = layout.format.bitsPerSample / 8;
    if (layout.banded && layout.colors > 1) {
        OM_ASSERT(sampleBytes > 0 && bytes % static_cast<std::size_t>(layout.colors) == 0);
        const std::size_t bandBytes = bytes / static_cast<std::size_t>(layout.colors);
        const auto colors = static_cast<std::size_t>(layout.colors);
        const auto sb = static_cast<std::size_t>(sampleBytes);
        for (std::size_t c = 0; c < colors; ++c) {
            for (std::size_t x = 0; x < static_cast<std::size_t>(layout.width); ++x) {
                std::memcpy(out->data() + (x * colors + c) * sb, in + c * bandBytes + x * sb, sb);
            }
        }
    }
    if (layout.inkToLight) {
        for (std::uint8_t& b : *out) b = static_cast<std::uint8_t>(~b);   // 255 - v, 65535 - v
    }
}

// The input behind cupsRasterOpenIO: a file descriptor or bytes in memory.
// It counts what it hands to libcups and can look one byte ahead, so that a
// page header that fails can be told from the clean end of the input.
struct Input {
    int fd = -1;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t at = 0;
    bool eof = false;
    bool readFailed = false;
    std::uint64_t delivered = 0;
    int peeked = -1;   // a byte read ahead, or -1
    // The length of the first read libcups asked for since firstAsk was last
    // cleared (0: none yet). libcups reads compressed raster ahead; a header
    // read that starts with nothing buffered asks for a whole header.
    std::size_t firstAsk = 0;
};

ssize_t ReadSource(Input* in, unsigned char* buffer, size_t length) {
    if (in->fd < 0) {
        const std::size_t n = std::min(length, in->size - in->at);
        if (n > 0) std::memcpy(buffer, in->data + in->at, n);
        in->at += n;
        return static_cast<ssize_t>(n);
    }
    for (;;) {
        const ssize_t n = ::read(in->fd, buffer, length);
        if (n >= 0 || errno != EINTR) return n;
    }
}

ssize_t ReadInput(void* context, unsigned char* buffer, size_t length) {
    auto* in = static_cast<Input*>(context);
    if (length == 0) return 0;
    if (in->firstAsk == 0) in->firstAsk = length;
    std::size_t got = 0;
    if (in->peeked >= 0) {
        buffer[got++] = static_cast<unsigned char>(in->peeked);
        in->peeked = -1;
    }
    if (got < length && !in->eof) {
        const ssize_t n = ReadSource(in, buffer + got, length - got);
        if (n < 0) {
            in->readFailed = true;
            in->eof = true;
        } else if (n == 0) {
            in->eof = true;
        } else {
            got += static_cast<std::size_t>(n);
        }
    }
    in->delivered += got;
    return static_cast<ssize_t>(got);
}

// Whether the input holds bytes that libcups has not been given yet.
bool MoreInput(Input* in) {
    if (in->peeked >= 0) return true;
    if (in->eof) return false;
    unsigned char byte = 0;
    const ssize_t n = ReadSource(in, &byte, 1);
    if (n <= 0) {
        in->eof = true;
        in->readFailed = in->readFailed || n < 0;
        return false;
    }
    in->peeked = byte;
    return true;
}

FilterResult PrintInput(Input* in, const FilterOptions& options, host::Sink sink, const Log& log,
                        const FlushPage& flushPage);

}  // namespace

FilterOptions ParseFilterOptions(const char* text) {
    FilterOptions o;
    cups_option_t* options = nullptr;
    const int count = cupsParseOptions(text != nullptr ? text : "", 0, &options);
    const auto get = [&](const char* name) {
        const char* v = cupsGetOption(name, count, options);
        return std::string(v != nullptr ? v : "");
    };
    o.colorModel = get("ColorModel");
    o.dither = get("OMDither");
    o.pageEnd = get("OMPageEnd");
    cupsFreeOptions(count, options);
    return o;
}

bool CheckPageHeader(const cups_page_header2_t& h, PageLayout* layout, std::string* why) {
    const unsigned colorSpace = RawField(h.cupsColorSpace), colorOrder = RawField(h.cupsColorOrder);
    const SpaceInfo* space = FindSpace(colorSpace);
    if (space == nullptr) {
        *why = "cupsColorSpace " + std::to_string(colorSpace) +
               " is not printed (W, SW, K, RGB, SRGB, ADOBERGB, RGBA, CMY or CMYK)";
        return false;
    }
    const unsigned bpc = h.cupsBitsPerColor;
    if (bpc != 8 && bpc != 16 && !(bpc == 1 && space->colors == 1)) {
        *why = "cupsBitsPerColor " + std::to_string(bpc) + " is not printed for cupsColorSpace " + space->name +
               (space->colors == 1 ? " (1, 8 or 16)" : " (8 or 16)");
        return false;
    }
    if (h.cupsNumColors != 0 && h.cupsNumColors != static_cast<unsigned>(space->colors)) {
        *why = "cupsNumColors " + std::to_string(h.cupsNumColors) + " does not fit cupsColorSpace " + space->name;
        return false;
    }
    if (colorOrder > CUPS_ORDER_PLANAR) {
        *why = "cupsColorOrder " + std::to_string(colorOrder) + " is unknown";
        return false;
    }
    if (colorOrder == CUPS_ORDER_PLANAR && space->colors > 1) {
        *why = "planar colour order (cupsColorOrder 2) is not printed; use chunked or banded";
        return false;
    }
    if (h.cupsWidth < 1 || h.cupsWidth > OUTPUT_MAX_LINE_WIDTH) {
        *why = "cupsWidth " + std::to_string(h.cupsWidth) + " is outside 1.." + std::to_string(OUTPUT_MAX_LINE_WIDTH) +
               " pixels (at " + std::to_string(h.HWResolution[0]) + " dpi)";
        return false;
    }
    if (h.cupsHeight < 1 || h.cupsHeight > kMaxHeight) {
        *why = "cupsHeight " + std::to_string(h.cupsHeight) + " is outside 1.." + std::to_string(kMaxHeight) + " lines";
        return false;
    }
    const bool chunked = colorOrder == CUPS_ORDER_CHUNKED || space->colors == 1;
    const unsigned bitsPerPixel = chunked ? bpc * static_cast<unsigned>(space->colors) : bpc;
    if (h.cupsBitsPerPixel != bitsPerPixel) {
        *why = "cupsBitsPerPixel " + std::to_string(h.cupsBitsPerPixel) + " does not fit " + std::to_string(bpc) +
               "-bit " + space->name + " (" + std::to_string(bitsPerPixel) + ")";
        return false;
    }
    const std::size_t planeBytes = (static_cast<std::size_t>(h.cupsWidth) * bitsPerPixel + 7) / 8;
    const std::size_t bytesPerLine = chunked ? planeBytes : planeBytes * static_cast<std::size_t>(space->colors);
    if (h.cupsBytesPerLine != bytesPerLine) {
        *why = "cupsBytesPerLine " + std::to_string(h.cupsBytesPerLine) + " does not fit cupsWidth " +
               std::to_string(h.cupsWidth) + " at " + std::to_string(bitsPerPixel) + " bits a pixel (" +
               std::to_string(bytesPerLine) + ")";
        return false;
    }
    layout->width = static_cast<int>(h.cupsWidth);
    layout->height = static_cast<int>(h.cupsHeight);
    layout->colors = space->colors;
    layout->banded = !chunked;
    layout->inkToLight = space->inkToLight;
    layout->format = {space->rows, static_cast<int>(bpc)};
    layout->bytesPerLine = bytesPerLine;
    return true;
}

namespace {

FilterResult PrintRaster(cups_raster_t* raster, Input* in, const FilterOptions& options, host::Sink sink,
                         const Log& log, const FlushPage& flushPage) {
    FilterResult result;
    const auto fail = [&](const std::string& text) {
        log("ERROR: " + text);
        return result;
    };
    if (raster == nullptr) {
        return fail(in->readFailed ? std::string("the input cannot be read: ") + std::strerror(errno)
                                   : std::string("the input is not CUPS raster"));
    }

    std::optional<host::RasterJob> job;
    cups_page_header2_t header;
    std::vector<std::uint8_t> line, row;
    int page = 0;
    for (;;) {
        const std::uint64_t before = in->delivered;
        in->firstAsk = 0;
        if (cupsRasterReadHeader2(raster, &header) == 0) {
            // The clean end of the input: the header read found nothing
            // buffered (it asked for a whole header), got no byte, and no
            // byte is left. Anything else is a header cut short or garbage.
            if (in->readFailed) return fail("the input cannot be read");
            const bool wholeAsked =
                in->firstAsk == sizeof(cups_page_header2_t) || in->firstAsk == sizeof(cups_page_header_t);
            if (page > 0 && wholeAsked && in->delivered == before && !MoreInput(in)) break;
            return fail("page " + std::to_string(page + 1) + ": " +
                        (page == 0 ? "no page header in the input (empty, or not CUPS raster)"
                                   : "the page header is cut short or malformed"));
        }
        ++page;
        const std::string where = "page " + std::to_string(page) + ": ";
        PageLayout layout;
        std::string why;
        if (!CheckPageHeader(header, &layout, &why)) return fail(where + why);
        if (options.maxPagePixels > 0 &&
            std::int64_t{layout.width} * std::int64_t{layout.height} > options.maxPagePixels) {
            return fail(where + "the page has more than " + std::to_string(options.maxPagePixels) + " pixels");
        }
        if (!job) {
            host::JobOptions choices;
            if (!ChooseJob(header, options, &choices, &why)) return fail(why);
            job.emplace(choices, sink);
            if (!job->Start()) return fail(job->failure().message);
            log(std::string("INFO: printing in mode ") + host::PlaneLetters(job->planes()) + ", " +
                (choices.halftone == host::Halftone::kOrdered ? "ordered dither" : "error diffusion") +
                (choices.extended ? ", form feed page ends" : ""));
        }
        log("INFO: " + where + std::to_string(layout.width) + " x " + std::to_string(layout.height) + " pixels at " +
            std::to_string(header.HWResolution[0]) + " x " + std::to_string(header.HWResolution[1]) + " dpi, " +
            FindSpace(RawField(header.cupsColorSpace))->name + " " + std::to_string(header.cupsBitsPerColor) + "-bit");
        if (!job->StartPage(layout.width, layout.height)) return fail(where + job->failure().message);
        line.resize(layout.bytesPerLine);
        for (int y = 0; y < layout.height; ++y) {
            const auto want = static_cast<unsigned>(layout.bytesPerLine);
            if (cupsRasterReadPixels(raster, line.data(), want) != want) {
                return fail(where + "the raster data ends at line " + std::to_string(y) + " of " +
                            std::to_string(layout.height) + " (truncated input)");
            }
            ConvertLine(layout, line.data(), &row);
            if (!job->PutRow(row.data(), layout.format)) return fail(where + job->failure().message);
        }
        if (!job->EndPage()) return fail(where + job->failure().message);
        if (flushPage && !flushPage()) return fail(where + "the printer stream could not be written");
        ++result.pages;
        log("PAGE: " + std::to_string(page) + " 1");
    }
    job->Close();
    result.ok = true;
    return result;
}

FilterResult PrintInput(Input* in, const FilterOptions& options, host::Sink sink, const Log& log,
                        const FlushPage& flushPage) {
    cups_raster_t* raster = cupsRasterOpenIO(ReadInput, in, CUPS_RASTER_READ);
    const FilterResult result = PrintRaster(raster, in, options, sink, log, flushPage);
    if (raster != nullptr) cupsRasterClose(raster);
    return result;
}

}  // namespace

FilterResult PrintCupsRaster(int fd, const FilterOptions& options, host::Sink sink, const Log& log,
                             const FlushPage& flushPage) {
    Input in;
    in.fd = fd;
    return PrintInput(&in, options, sink, log, flushPage);
}

FilterResult PrintCupsRasterBytes(const std::uint8_t* data, std::size_t size, const FilterOptions& options,
                                  host::Sink sink, const Log& log, const FlushPage& flushPage) {
    Input in;
    in.data = data;
    in.size = size;
    return PrintInput(&in, options, sink, log, flushPage);
}

}  // namespace om::filter
