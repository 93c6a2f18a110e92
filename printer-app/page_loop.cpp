// printer-app/page_loop.cpp - raster pages from a document into the raster callbacks
//
// Why libcups decodes here and not the filter's reader (filter/
// raster_reader.h): PAPPL itself decodes the PWG and Apple raster it
// receives with libcups and calls the driver's rstartpage/rwriteline
// callbacks (drivers.cpp) with libcups's cups_page_header2_t and its lines.
// The pages this file reads (spooled raster documents, once per copy, and
// Ghostscript's output) go to the same callbacks, so they are
// decoded by the same library into the same record: every page of the
// application, whoever read it, meets one decoder. The filter has no
// PAPPL under it and reads raster itself, to check each header before
// reading the page and to hand lines out of its input buffer.
#include "printer-app/page_loop.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "printer-app/raster_job.h"

namespace om::app {
namespace {

// Rows printed between two looks at whether the job was cancelled (a
// tenth of a second or less on a large page).
constexpr unsigned kRowsBetweenCancelChecks = 32;

// A raster in a file, read for one pass; a cancel of the job stops it.
struct FileRaster {
    pappl_job_t* job;
    int fd;
    static ssize_t Read(void* context, unsigned char* buffer, size_t length) {
        auto* self = static_cast<FileRaster*>(context);
        if (papplJobIsCanceled(self->job)) return -1;
        ssize_t n;
        do n = ::read(self->fd, buffer, length);
        while (n < 0 && errno == EINTR);
        return n;
    }
    static Outcome Stopped(void* context) {
        return papplJobIsCanceled(static_cast<FileRaster*>(context)->job) ? Outcome::kCancelled : Outcome::kPrinted;
    }
};

bool Selected(const std::vector<PageRange>& pages, unsigned page) {
    return std::any_of(pages.begin(), pages.end(), [page](const PageRange& r) { return page >= r.first && page <= r.last; });
}

unsigned LastAsked(const std::vector<PageRange>& pages) { return pages.empty() ? 0 : pages.back().last; }

}  // namespace

void MergePageRanges(std::vector<PageRange>& ranges) {
    std::sort(ranges.begin(), ranges.end(), [](const PageRange& a, const PageRange& b) { return a.first < b.first; });
    std::vector<PageRange> merged;
    for (const PageRange& r : ranges) {
        if (!merged.empty() && r.first <= merged.back().last + 1u) merged.back().last = std::max(merged.back().last, r.last);
        else merged.push_back(r);
    }
    ranges = merged;
}

bool ParsePageRanges(const std::string& text, std::vector<PageRange>& ranges) {
    ranges.clear();
    auto number = [](const std::string& s, unsigned& value) {
        if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) return false;
        value = static_cast<unsigned>(std::strtoul(s.c_str(), nullptr, 10));
        return value >= 1 && value <= INT_MAX;
    };
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, comma - start);
        const std::size_t dash = item.find('-');
        PageRange r;
        if (dash == std::string::npos) {
            if (!number(item, r.first)) return false;
            r.last = r.first;
        } else {
            const std::string to = item.substr(dash + 1);
            if (!number(item.substr(0, dash), r.first)) return false;
            r.last = INT_MAX;
            if (!to.empty() && !number(to, r.last)) return false;
            if (r.last < r.first) return false;
        }
        ranges.push_back(r);
        start = comma + 1;
    }
    MergePageRanges(ranges);
    return !ranges.empty();
}

std::vector<PageRange> JobPageRanges(pappl_job_t* job, const pappl_pr_options_t& options) {
    if (ipp_attribute_t* attr = papplJobGetAttribute(job, kPageRangesAttribute);
        attr != nullptr && ippGetValueTag(attr) == IPP_TAG_RANGE) {
        std::vector<PageRange> ranges;
        for (int i = 0; i < ippGetCount(attr); ++i) {
            int upper = 0;
            const int lower = ippGetRange(attr, i, &upper);
            if (lower >= 1 && upper >= lower) ranges.push_back({static_cast<unsigned>(lower), static_cast<unsigned>(upper)});
        }
        if (!ranges.empty()) return ranges;
    }
    PageRange r;
    r.first = options.first_page > 0 ? options.first_page : 1;
    r.last = options.last_page >= r.first ? options.last_page : UINT_MAX;
    return {r};
}

Outcome PrintPass(PageRun& run, cups_raster_t* raster, Outcome (*stopped)(void* context), void* context) {
    cups_page_header2_t header;
    std::vector<unsigned char> line;
    unsigned page = 0;   // the document's page being read, from 1
    run.documentPages = 0;
    while (cupsRasterReadHeader2(raster, &header)) {
        ++page;
        run.documentPages = page;
        const bool selected = Selected(run.pages, page + run.pageOffset);
        // Every page is checked before anything is allocated for it, also
        // a page that is read past.
        host::PageLayout layout;
        std::string why;
        if (!CheckRasterPage(header, &layout, &why)) {
            run.why = "page " + std::to_string(page) + ": " + why;
            return Outcome::kBadPage;
        }
        line.assign(header.cupsBytesPerLine, 0);
        if (!selected) {   // read past
            for (unsigned y = 0; y < header.cupsHeight; ++y) {
                if (cupsRasterReadPixels(raster, line.data(), header.cupsBytesPerLine) != header.cupsBytesPerLine) {
                    const Outcome stop = stopped(context);
                    run.why = "page " + std::to_string(page) + ": the document ended in the middle of the page";
                    return stop != Outcome::kPrinted ? stop : Outcome::kSourceFailed;
                }
            }
            continue;
        }
        run.options->header = header;
        if (!run.jobStarted) {
            if (!StartJob(run.job, run.options, run.device)) return Outcome::kPrinterFailed;
            run.jobStarted = true;
        }
        // The page begins at its first row: a cancel that comes before it
        // (the header read, the rows not yet rendered) leaves no blank sheet.
        bool begun = false;
        for (unsigned y = 0; y < header.cupsHeight; ++y) {
            // A cancel is also looked for between reads: a raster of flat
            // pages is small, so its reads are far apart.
            const bool cancelled = y % kRowsBetweenCancelChecks == 0 && stopped(context) == Outcome::kCancelled;
            if (cancelled ||
                cupsRasterReadPixels(raster, line.data(), header.cupsBytesPerLine) != header.cupsBytesPerLine) {
                // The rows stopped: a begun page still ends (blank below).
                const Outcome stop = cancelled ? Outcome::kCancelled : stopped(context);
                if (!begun && stop == Outcome::kCancelled) return stop;
                if (!begun && !StartPage(run.job, run.options, run.device, run.printed)) return Outcome::kPrinterFailed;
                EndCutOffPage(run.job);
                run.why = "page " + std::to_string(page) + ": the document ended in the middle of the page";
                return stop != Outcome::kPrinted ? stop : Outcome::kSourceFailed;
            }
            if (!begun) {
                if (!StartPage(run.job, run.options, run.device, run.printed)) return Outcome::kPrinterFailed;
                begun = true;
            }
            if (!WriteLine(run.job, run.options, run.device, y, line.data())) return Outcome::kPrinterFailed;
        }
        if (!EndPage(run.job, run.options, run.device, run.printed)) return Outcome::kPrinterFailed;
        ++run.printed;
        papplJobSetImpressionsCompleted(run.job, 1);
        if (page + run.pageOffset >= LastAsked(run.pages)) break;   // the rest is not asked for
    }
    return stopped(context);
}

Outcome PrintFilePass(PageRun& run, const char* path) {
    FileRaster source{run.job, ::open(path, O_RDONLY | O_CLOEXEC)};
    if (source.fd < 0) {
        run.why = "the spooled document could not be read";
        return Outcome::kSourceFailed;
    }
    Outcome outcome = Outcome::kSourceFailed;
    run.why = "the document is not a PWG or Apple raster";
    if (cups_raster_t* raster = cupsRasterOpenIO(FileRaster::Read, &source, CUPS_RASTER_READ)) {
        outcome = PrintPass(run, raster, FileRaster::Stopped, &source);
        cupsRasterClose(raster);
    }
    ::close(source.fd);
    return outcome;
}

bool FinishRun(PageRun& run) {
    if (!run.jobStarted) return true;
    run.jobStarted = false;
    return EndJob(run.job, run.options, run.device);
}

}  // namespace om::app
