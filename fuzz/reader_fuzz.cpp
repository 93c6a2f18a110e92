// fuzz/reader_fuzz.cpp - arbitrary bytes through the stream reader
//
// ParseStream must reject any input cleanly or parse it; a parsed stream
// must account for every input byte (commands back to back, raster block
// records back to back inside each block) and lay out, in both page modes,
// either cleanly or into pages whose planes are bands x bandHeight lines.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "reader/stream_reader.h"

namespace {

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "reader_fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace om::reader;
    const ParsedStream parsed = ParseStream(data, size);
    if (!parsed.ok) {
        Check(parsed.error.offset <= size, "parse error offset outside the input");
        Check(!parsed.error.message.empty(), "parse error without a message");
        return 0;
    }
    std::size_t pos = 0;
    for (const Command& c : parsed.commands) {
        Check(c.offset == pos && c.size > 0, "commands do not follow each other");
        if (c.kind == CommandKind::kRasterBlock) {
            std::size_t q = c.offset + 5;
            for (const LineRecord& r : c.records) {
                Check(r.offset == q && r.size >= 2, "records do not follow each other");
                Check(r.empty == (r.size == 2), "empty flag disagrees with the record size");
                q += r.size;
            }
            Check(q == c.offset + 5 + c.blockLength && c.size == 5u + c.blockLength, "records do not fill the block");
        }
        pos += c.size;
    }
    Check(pos == size, "commands do not cover the input");

    for (const bool continuous : {false, true}) {
        const PageLayout layout = LayOutPages(parsed, continuous);
        if (!layout.ok) {
            Check(layout.error.offset <= size && !layout.error.message.empty(), "layout error out of range");
            continue;
        }
        for (const Page& page : layout.pages) {
            for (const PagePlane& plane : page.planes) {
                Check(plane.lines.size() == static_cast<std::size_t>(page.bands) * static_cast<std::size_t>(page.bandHeight),
                      "plane lines disagree with the page's bands");
                Check(page.Plane(plane.letter) == &plane, "plane letter named twice on a page");
            }
        }
    }
    return 0;
}
