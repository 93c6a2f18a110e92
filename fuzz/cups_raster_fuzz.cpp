// fuzz/cups_raster_fuzz.cpp - arbitrary bytes through the CUPS raster filter
//
// The first input byte picks the filter options (colour model, dithering,
// page end); the rest is the raster stream. The filter must refuse what it
// cannot print, or print it, and either way end every page it started:
// every stream it writes, for a failed job too, must parse with the stream
// reader, and the pages it reports whole are at most those laid out.
// Reading outside the input, allocating more than -malloc_limit_mb, a
// module call the filter did not expect to be refused: all findings.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "filter/cups_raster.h"
#include "reader/stream_reader.h"

namespace {

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "cups raster fuzz: %s\n", what);
    std::abort();
}

bool Append(void* context, const std::uint8_t* data, std::size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    out->insert(out->end(), data, data + length);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const char* const kModels[] = {"", "Gray", "CMY", "CMYK"};
    static const char* const kDithers[] = {"", "ErrorDiffusion", "Ordered", ""};
    static const char* const kPageEnds[] = {"", "Flush", "FormFeed", ""};
    om::filter::FilterOptions options;
    options.colorModel = kModels[data[0] & 3];
    options.dither = kDithers[(data[0] >> 2) & 3];
    options.pageEnd = kPageEnds[(data[0] >> 4) & 3];
    // Compressed raster describes huge pages in a few bytes: time, not
    // memory, would grow with them.
    options.bound = {2048, 2048};

    std::vector<std::uint8_t> stream;
    const om::host::Sink sink{Append, &stream};
    const om::filter::FilterResult result =
        om::filter::PrintCupsRasterBytes(data + 1, size - 1, options, sink, [](const std::string&) {});
    // Whether the job failed or not, every page the filter started was
    // ended: the printer gets a complete stream.
    const om::reader::ParsedStream parsed = om::reader::ParseStream(stream.data(), stream.size());
    Check(parsed.ok, "the filter wrote a stream the reader rejects");
    const bool continuous = options.pageEnd == "FormFeed";
    const om::reader::PageLayout layout = om::reader::LayOutPages(parsed, continuous);
    Check(layout.ok || !layout.error.message.empty(), "a layout failure without a message");
    // (Pages of the extended variant lie on one strip there.)
    Check(continuous || !layout.ok || static_cast<std::size_t>(result.pages) <= layout.pages.size(),
          "more pages reported printed than the stream holds");
    return 0;
}
