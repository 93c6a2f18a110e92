// tools/dump/om_dump.cpp - om-dump: a readable listing of a command stream
//
// Reads and validates the stream one command at a time with the stream
// reader (memory holds one raster block, whatever the stream's size) and
// lists every command with its byte offset and what it means on the page (band and
// plane of each raster block, bands a skip passes over), and sums each page
// up. Band positions follow the reader's page model: a page starts at band
// 0, a skip advances by its count, a plane select names the planes of the
// following raster blocks, and one block per selected plane makes a band.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "reader/stream_reader.h"
#include "tools/common/cli.h"
#include "tools/common/file_io.h"
#include "tools/common/stream_input.h"

namespace om::tools {
namespace {

using reader::Command;
using reader::CommandKind;

const char kManual[] = R"(NAME
    om-dump - list the commands of a printer command stream

SYNOPSIS
    om-dump [OPTIONS] [STREAM]

DESCRIPTION
    Reads a command stream (a file, or standard input when STREAM is - or
    absent), validates it and prints one line per command: its byte offset
    in hex, the command and its parameters, with the page and band it
    belongs to:

      setup            the setup command
      page-header      the page header; opens a new page
      band-height      raster lines per band
      plane-select     the planes (C M Y K letters) of the next raster blocks
      skip             bands passed over, in bands and in raster lines
      raster-block     one plane of one band: its line records, how many of
                       them carry ink, and the line bytes they decode to
                       (each line up to its last inked byte) against the
                       bytes they take in the stream
      form-feed        the form feed byte

    After each page's commands comes the page's summary (bands and raster
    lines, planes, commands by kind, inked lines, compression), set off by
    blank lines, and after the last page a total. Memory holds one raster
    block and one page's figures, whatever the number or size of pages.

    A malformed stream is listed up to the fault; then the fault's byte
    offset and what is wrong go to standard error and om-dump exits with
    status 1.

OPTIONS
    -s, --summary
        Print only the page summaries and the total.

    -r, --records
        Also list every line record of every raster block: its offset, its
        size and the line bytes it decodes to.

    --extended
        Read the stream as one of the extended variant: the module sends a
        page header at every form feed, before the page's last band, so page
        headers do not open pages; the stream is one continuous strip, cut
        into sections only by form-feed bytes. Sections are numbered as pages.

    -o, --output FILE
        Write the listing to FILE instead of standard output.

    -h, --help
        Show this manual.

    --version
        Print the version of om-dump.

EXIT STATUS
    0   the stream is well formed
    1   the stream is malformed (offset and problem on standard error), is
        empty or holds no page (in the same words as om-render), or it
        could not be read or the listing not written (a full disk, a reader
        that went away: the system's reason on standard error)
    2   wrong command line

EXAMPLES
    om-dump page.prn
    om-dump --summary page.prn
    om-print --mode mono -o - page.png | om-dump -r - | less
)";

const OptionDef kOptions[] = {
    {"summary", 's', false}, {"records", 'r', false}, {"extended", 0, false}, {"output", 'o', true},
};

struct PageStats {
    int number = 0;
    int bandHeight = 0;
    std::int64_t bands = 0;            // band position after the last band
    std::string planes;                // letters of the raster blocks, in C M Y K order
    std::size_t begin = 0, end = 0;    // byte range of the page's commands
    int commands = 0;
    int setups = 0, pageHeaders = 0, bandHeights = 0, planeSelects = 0, skips = 0, blocks = 0, formFeeds = 0;
    std::int64_t skippedBands = 0;
    std::int64_t records = 0, inked = 0, lineBytes = 0, encodedBytes = 0;
};

std::string Plural(std::int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Percent(std::int64_t part, std::int64_t whole) {
    if (whole == 0) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f%%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return buf;
}

void AddPlane(std::string* planes, char letter) {
    if (planes->find(letter) != std::string::npos) return;
    planes->push_back(letter);
    static const std::string kOrder = "CMYK";
    std::sort(planes->begin(), planes->end(),
              [](char a, char b) { return kOrder.find(a) < kOrder.find(b); });
}

// Where pages begin, as the reader's page model has it: at a page header
// (or at the setup command right before it); a form feed ends the page. In
// the extended variant a page header opens a page only when none is open,
// and after a form feed the next band height, skip or raster block goes on
// with a new section of the strip. Takes the commands in order.
class PageStarts {
public:
    explicit PageStarts(bool continuous) : continuous_(continuous) {}

    // Whether the command opens a page.
    bool Opens(const Command& c) {
        switch (c.kind) {
            case CommandKind::kPageHeader:
                headerSeen_ = true;
                if (continuous_ && open_) return false;
                open_ = true;
                return true;
            case CommandKind::kBandHeight:
            case CommandKind::kSkip:
            case CommandKind::kRasterBlock:
                if (open_ || !continuous_ || !headerSeen_) return false;
                open_ = true;
                return true;
            case CommandKind::kFormFeed:
                open_ = false;
                return false;
            default:
                return false;
        }
    }

private:
    bool continuous_;
    bool open_ = false;
    bool headerSeen_ = false;
};

// Walks the commands, keeping the page model's positions, and writes the
// listing as it goes.
// Each page's summary is written as soon as the page ends (after its
// commands in the listing), so that what is held does not grow with the
// number of pages: one page's figures and the totals.
class Lister {
public:
    Lister(std::FILE* out, const std::string& outName, bool listing, bool records, const char* unit)
        : out_(out), outName_(outName), listing_(listing), records_(records), unit_(unit) {}

    void Take(const Command& c, bool startsPage);
    // After the last command: the last page's summary.
    void Finish() {
        if (pageCount_ == 0 && pending_.commands > 0) OpenPage();   // commands without a page header
        if (pageCount_ > 0) Summarise(false);
    }
    std::int64_t pageCount() const { return pageCount_; }
    std::int64_t inked() const { return inked_; }
    std::int64_t blocks() const { return blocks_; }

private:
    void OpenPage() {
        if (pageCount_ > 0) Summarise(true);
        PageStats page = pending_;   // commands before the first page belong to it
        page.number = static_cast<int>(++pageCount_);
        page.bandHeight = bandHeight_;
        page_ = page;
        pending_ = PageStats{};
        bandPosition_ = 0;
        blocksInBand_ = 0;
    }
    // The summary of the page that ended; in the listing, set off by blank
    // lines from the commands around it.
    void Summarise(bool more);
    void Line(const Command& c, const char* name, const std::string& text) {
        if (!listing_) return;
        if (text.empty()) Printf(out_, outName_, "%s  %s\n", HexOffset(c.offset).c_str(), name);
        else Printf(out_, outName_, "%s  %-13s %s\n", HexOffset(c.offset).c_str(), name, text.c_str());
    }
    std::string Lines(std::int64_t band) const {
        if (bandHeight_ <= 0) return "";
        const std::int64_t first = band * bandHeight_;
        return " (lines " + std::to_string(first) + "-" + std::to_string(first + bandHeight_ - 1) + ")";
    }
    void TakeRasterBlock(const Command& c, PageStats& page);

    std::FILE* out_;
    std::string outName_;
    bool listing_, records_;
    const char* unit_;
    PageStats page_;                // the page being listed
    std::int64_t pageCount_ = 0;
    std::int64_t inked_ = 0, blocks_ = 0;   // of the pages summed up
    PageStats pending_;             // commands before the first page
    bool pageJustOpened_ = false;
    int bandHeight_ = 0;
    std::int64_t bandPosition_ = 0;
    std::string selected_;
    std::size_t blocksInBand_ = 0;
};

void Lister::Take(const Command& c, bool startsPage) {
    const bool headerOfNewPage = startsPage || pageJustOpened_;
    pageJustOpened_ = startsPage && c.kind == CommandKind::kSetup;
    if (startsPage) OpenPage();
    PageStats& page = pageCount_ == 0 ? pending_ : page_;
    if (page.commands++ == 0) page.begin = c.offset;
    page.end = c.offset + c.size;
    switch (c.kind) {
        case CommandKind::kSetup:
            ++page.setups;
            Line(c, "setup", "");
            break;
        case CommandKind::kPageHeader:
            ++page.pageHeaders;
            Line(c, "page-header", headerOfNewPage ? "page " + std::to_string(page.number)
                                                   : "(extended variant: sent at the form feed; no new page)");
            break;
        case CommandKind::kBandHeight:
            ++page.bandHeights;
            bandHeight_ = c.bandHeight;
            page.bandHeight = c.bandHeight;
            Line(c, "band-height", Plural(c.bandHeight, "line", "lines") + " per band");
            break;
        case CommandKind::kPlaneSelect:
            ++page.planeSelects;
            selected_ = c.planes;
            blocksInBand_ = 0;
            Line(c, "plane-select", c.planes);
            break;
        case CommandKind::kSkip: {
            ++page.skips;
            page.skippedBands += c.skipBands;
            std::string text = Plural(c.skipBands, "band", "bands");
            if (bandHeight_ > 0) text += " (" + Plural(std::int64_t{c.skipBands} * bandHeight_, "line", "lines") + ")";
            text += c.skipBands == 1 ? ": band " + std::to_string(bandPosition_)
                                     : ": bands " + std::to_string(bandPosition_) + "-" +
                                           std::to_string(bandPosition_ + c.skipBands - 1);
            Line(c, "skip", text);
            bandPosition_ += c.skipBands;
            blocksInBand_ = 0;
            break;
        }
        case CommandKind::kRasterBlock:
            TakeRasterBlock(c, page);
            break;
        case CommandKind::kFormFeed:
            ++page.formFeeds;
            Line(c, "form-feed", "");
            break;
    }
}

void Lister::TakeRasterBlock(const Command& c, PageStats& page) {
    ++page.blocks;
    const char plane = blocksInBand_ < selected_.size() ? selected_[blocksInBand_] : '?';
    std::int64_t inked = 0, lineBytes = 0;
    for (const auto& r : c.records) {
        inked += r.empty ? 0 : 1;
        lineBytes += static_cast<std::int64_t>(r.bytes.size());
    }
    const auto records = static_cast<std::int64_t>(c.records.size());
    page.records += records;
    page.inked += inked;
    page.lineBytes += lineBytes;
    page.encodedBytes += c.blockLength;
    if (plane != '?') AddPlane(&page.planes, plane);
    std::string text = "band " + std::to_string(bandPosition_) + Lines(bandPosition_) + " plane " + std::string(1, plane) + ": ";
    if (records == 0) {
        text += "bare block, no ink";
    } else {
        text += Plural(records, "record", "records") + ", " + std::to_string(inked) + " inked; " +
                Plural(lineBytes, "line byte", "line bytes") + " in " + Plural(c.blockLength, "byte", "bytes");
    }
    Line(c, "raster-block", text);
    if (listing_ && records_) {
        for (std::size_t i = 0; i < c.records.size(); ++i) {
            const auto& r = c.records[i];
            const std::string what = r.empty ? "empty (00 80)"
                                             : Plural(static_cast<std::int64_t>(r.size), "byte", "bytes") + " -> " +
                                                   Plural(static_cast<std::int64_t>(r.bytes.size()), "line byte", "line bytes");
            std::string line = "record " + std::to_string(i);
            if (bandHeight_ > 0) line += " (line " + std::to_string(bandPosition_ * bandHeight_ + static_cast<std::int64_t>(i)) + ")";
            Printf(out_, outName_, "%s    %s: %s\n", HexOffset(r.offset).c_str(), line.c_str(), what.c_str());
        }
    }
    if (++blocksInBand_ >= selected_.size()) {
        ++bandPosition_;
        blocksInBand_ = 0;
        page.bands = bandPosition_;
    }
}

void PrintSummary(std::FILE* out, const std::string& outName, const PageStats& p, const char* unit) {
    Printf(out, outName, "%s %d: %s of %s (%s), planes %s; bytes %s-%s (%zu)\n", unit, p.number,
                 Plural(p.bands, "band", "bands").c_str(), Plural(p.bandHeight, "line", "lines").c_str(),
                 Plural(p.bands * p.bandHeight, "raster line", "raster lines").c_str(),
                 p.planes.empty() ? "none" : p.planes.c_str(), HexOffset(p.begin).c_str(),
                 HexOffset(p.end == 0 ? 0 : p.end - 1).c_str(), p.end - p.begin);
    std::string skips = Plural(p.skips, "skip", "skips");
    if (p.skips > 0) {
        skips += " over " + Plural(p.skippedBands, "band", "bands") + " (" +
                 Plural(p.skippedBands * p.bandHeight, "line", "lines") + ")";
    }
    Printf(out, outName, "  commands: %s, %s, %s, %s, %s, %s, %s\n", Plural(p.setups, "setup", "setups").c_str(),
                 Plural(p.pageHeaders, "page header", "page headers").c_str(),
                 Plural(p.bandHeights, "band height", "band heights").c_str(),
                 Plural(p.planeSelects, "plane select", "plane selects").c_str(), skips.c_str(),
                 Plural(p.blocks, "raster block", "raster blocks").c_str(),
                 Plural(p.formFeeds, "form feed", "form feeds").c_str());
    Printf(out, outName, "  lines: %s, %lld with ink; %s encoded in %s (%s)\n",
                 Plural(p.records, "line record", "line records").c_str(), static_cast<long long>(p.inked),
                 Plural(p.lineBytes, "line byte", "line bytes").c_str(), Plural(p.encodedBytes, "byte", "bytes").c_str(),
                 Percent(p.encodedBytes, p.lineBytes).c_str());
}

void Lister::Summarise(bool more) {
    if (listing_) Printf(out_, outName_, "\n");
    PrintSummary(out_, outName_, page_, unit_);
    if (listing_ && more) Printf(out_, outName_, "\n");
    inked_ += page_.inked;
    blocks_ += page_.blocks;
}

// The listing of one stream: reads it one command at a time, lists each
// command as it comes, keeps the reader's page model alongside, and sums
// the pages up at the end.
class StreamListing {
public:
    StreamListing(StreamInput* input, OutputFile* out, bool continuous, bool listing, bool records)
        : input_(*input), out_(out->stream()), outName_(out->name()), continuous_(continuous), walker_(continuous),
          lister_(out_, outName_, listing, records, continuous ? "section" : "page"), starts_(continuous) {
        walker_.KeepRecentPagesOnly();
    }

    // Lists every command. Fails, after the listing of the commands before,
    // at the first fault of the commands or of the page layout, and on a
    // stream without pages.
    void ListCommands() {
        reader::Command c;
        while (input_.Next(&c)) Take(&c);
        if (holdingSetup_) lister_.Take(setup_, false);
        if (input_.failed()) Malformed(input_.error());
        if (!walker_.Finish(input_.position())) Malformed(walker_.error());
        std::fflush(out_);
        RequirePages(input_.name(), input_.position(), walker_.pageCount());
    }

    // The last page's summary and the total.
    void Summarise() {
        const char* unit = continuous_ ? "section" : "page";
        lister_.Finish();
        const std::int64_t inked = lister_.inked(), blocks = lister_.blocks();
        const std::int64_t pageCount = lister_.pageCount();
        Printf(out_, outName_, "total: %s, %s, %s, %s, %lld inked lines\n",
                     Plural(pageCount, unit, continuous_ ? "sections" : "pages").c_str(),
                     Plural(static_cast<std::int64_t>(input_.position()), "byte", "bytes").c_str(),
                     Plural(static_cast<std::int64_t>(commands_), "command", "commands").c_str(),
                     Plural(blocks, "raster block", "raster blocks").c_str(), static_cast<long long>(inked));
        if (pageCount != static_cast<std::int64_t>(walker_.pageCount())) {
            Warn("the listing counts " + std::to_string(pageCount) + " " + unit + "s, the reader's page model " +
                 std::to_string(walker_.pageCount()));
        }
    }

private:
    // One command: a setup command is held back until the next command
    // tells whether it opens a page (it does when a page header that opens
    // one follows it).
    void Take(reader::Command* c) {
        ++commands_;
        bool opens = starts_.Opens(*c);
        if (holdingSetup_) {
            lister_.Take(setup_, opens && c->kind == CommandKind::kPageHeader);
            if (c->kind == CommandKind::kPageHeader) opens = false;
            holdingSetup_ = false;
        }
        if (!walker_.Apply(*c)) Malformed(walker_.error());
        if (c->kind == CommandKind::kSetup) {
            setup_ = std::move(*c);
            holdingSetup_ = true;
            return;
        }
        lister_.Take(*c, opens);
    }

    [[noreturn]] void Malformed(const reader::ParseError& e) {
        std::fflush(out_);
        MalformedStream(input_.name(), e);
    }

    StreamInput& input_;
    std::FILE* out_;
    std::string outName_;
    bool continuous_;
    reader::PageWalker walker_;
    Lister lister_;
    PageStarts starts_;
    std::size_t commands_ = 0;
    reader::Command setup_;
    bool holdingSetup_ = false;
};

int DumpMain(const ParsedArgs& args) {
    if (args.operands.size() > 1) UsageError("one stream at a time");
    StreamInput input(args.operands.empty() ? "-" : args.operands[0], false);
    OutputFile file(args.Has("output") ? args.Value("output") : "-");
    const bool summaryOnly = args.Has("summary");
    StreamListing listing(&input, &file, args.Has("extended"), !summaryOnly, args.Has("records"));
    listing.ListCommands();
    listing.Summarise();
    file.Commit();
    return kExitOk;
}

}  // namespace
}  // namespace om::tools

int main(int argc, char** argv) {
    return om::tools::RunTool("om-dump", om::tools::kManual, argc, argv, om::tools::kOptions, om::tools::DumpMain);
}
