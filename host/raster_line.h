// host/raster_line.h - the lines of a raster page into the raster path
//
// The front ends that read CUPS or PWG raster (the CUPS raster filter, the
// printer application) hand every line of a page that CheckPageHeader
// (host/page_header.h) took to their RasterJob here, as the raster holds
// it: chunked (CMYCMY...) or banded (CC..MM..YY..), ink (CMY, CMYK, K) or
// light (grey, RGB), 1, 8 or 16 bits a sample. So both accept the same
// pages and print them the same.
//
// A line is not copied where its layout allows: a chunked line of light, of
// CMYK ink or of one colour is a row PutRow takes as it is; a banded 8-bit
// line whose bands are the job's planes (CMY ink printed in three planes,
// CMYK ink in four) is the job's ink rows as they are (PutInk). CMY ink is
// never turned into light to be turned back into ink. The other layouts are
// rearranged into one row of interleaved light or CMYK ink first.
#pragma once

#include <cstdint>
#include <vector>

#include "host/page_header.h"
#include "host/raster_path.h"

namespace om::host {

class RasterLines {
public:
    // The page's next line: layout.bytesPerLine bytes, 16-bit samples in the
    // machine's byte order, read during the call only; the job's page was
    // started layout.width pixels wide. As PutRow: false once the job has
    // failed (job->failure() says why).
    bool Put(RasterJob* job, const PageLayout& layout, const std::uint8_t* line);

private:
    std::vector<std::uint8_t> row_;   // a line rearranged, or ink planes
};

}  // namespace om::host
