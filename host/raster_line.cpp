// host/raster_line.cpp - the lines of a raster page into the raster path
#include "host/raster_line.h"

#include <cstring>

#include "base/om_assert.h"

namespace om::host {
namespace {

// A banded or CMY line as one row of interleaved samples, CMY ink turned
// into RGB light, for PutRow.
void InterleaveLine(const PageLayout& layout, const std::uint8_t* in, std::vector<std::uint8_t>* out) {
    const std::size_t bytes = layout.bytesPerLine;
    out->resize(bytes);
    const auto colors = static_cast<std::size_t>(layout.colors);
    const auto sampleBytes = static_cast<std::size_t>(layout.format.bitsPerSample / 8);
    if (layout.banded && colors > 1) {
        OM_ASSERT(sampleBytes > 0 && bytes % colors == 0);
        const std::size_t bandBytes = bytes / colors;
        for (std::size_t c = 0; c < colors; ++c) {
            for (std::size_t x = 0; x < static_cast<std::size_t>(layout.width); ++x) {
                std::memcpy(out->data() + (x * colors + c) * sampleBytes, in + c * bandBytes + x * sampleBytes,
                            sampleBytes);
            }
        }
    } else {
        std::memcpy(out->data(), in, bytes);
    }
    if (layout.inkToLight) {
        for (std::uint8_t& b : *out) b = static_cast<std::uint8_t>(~b);   // 255 - v, 65535 - v
    }
}

}  // namespace

bool RasterLines::Put(RasterJob* job, const PageLayout& layout, const std::uint8_t* line) {
    const bool chunked = !layout.banded || layout.colors == 1;
    if (chunked && !layout.inkToLight) return job->PutRow(line, layout.format);

    const auto w = static_cast<std::size_t>(layout.width);
    if (layout.format.bitsPerSample == 8 && job->planes() == layout.colors) {
        const bool ink = layout.inkToLight || layout.format.space == ColorSpace::kCmyk;
        if (!chunked && ink) return job->PutInk(line);   // the bands are the planes
        if (!chunked && layout.format.space == ColorSpace::kRgb) {
            // Bands of light: each plane's ink is 255 - its band.
            row_.resize(3 * w);
            for (std::size_t i = 0; i < 3 * w; ++i) row_[i] = static_cast<std::uint8_t>(~line[i]);
            return job->PutInk(row_.data());
        }
        if (chunked && layout.inkToLight) return job->PutInkPixels(line);   // CMYCMY... ink, one plane a sample
    }
    InterleaveLine(layout, line, &row_);
    return job->PutRow(row_.data(), layout.format);
}

}  // namespace om::host
