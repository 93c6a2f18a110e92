// filter/cups_raster.cpp - CUPS raster pages through the raster path
#include "filter/cups_raster.h"

#include <cups/raster.h>
#include <strings.h>

#include <cstddef>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include "host/icc_profile.h"
#include "host/ink_rules.h"
#include "host/raster_line.h"

namespace om::filter {
namespace {

// The filter reads headers at the offsets of libcups's own header record.
namespace field = host::page_header_field;
static_assert(offsetof(cups_page_header2_t, HWResolution) == field::kHWResolution);
static_assert(offsetof(cups_page_header2_t, cupsWidth) == field::kWidth);
static_assert(offsetof(cups_page_header2_t, cupsHeight) == field::kHeight);
static_assert(offsetof(cups_page_header2_t, cupsBitsPerColor) == field::kBitsPerColor);
static_assert(offsetof(cups_page_header2_t, cupsBitsPerPixel) == field::kBitsPerPixel);
static_assert(offsetof(cups_page_header2_t, cupsBytesPerLine) == field::kBytesPerLine);
static_assert(offsetof(cups_page_header2_t, cupsColorOrder) == field::kColorOrder);
static_assert(offsetof(cups_page_header2_t, cupsColorSpace) == field::kColorSpace);
static_assert(offsetof(cups_page_header2_t, cupsNumColors) == field::kNumColors);
static_assert(offsetof(cups_page_header2_t, cupsInteger) == field::kInteger);
static_assert(sizeof(cups_page_header_t) == host::kPageHeaderBytesV1);
static_assert(sizeof(cups_page_header2_t) == host::kPageHeaderBytes);

bool Same(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// ---- The option string -----------------------------------------------------
// The filter's fifth argument, read as libcups reads it, without libcups
// (whose start-up, loading its many libraries, costs more processor time
// than printing a 300 dpi page). Options are separated by white space:
//   NAME=VALUE   white space may come before the '=', not after it;
//   NAME         NAME is true; noNAME: NAME is false ("no" alone is nothing).
// A value is quoted ('...' or "...", the quotes dropped) and {braced} parts
// (braces kept) one after another, then plain text up to white space; a
// quote or brace is plain text once plain text has begun. A backslash takes
// the next character as it is (one at the very end stays). A name given
// twice takes its last value; names are matched without regard to case. An
// empty name ends the reading.

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

struct OptionText {
    std::string name;
    std::string value;
};

// Reads the option at text[*at]; false at the end of the options.
bool NextOption(std::string_view text, std::size_t* at, OptionText* option) {
    std::size_t i = *at;
    const std::size_t n = text.size();
    // The character at i, a backslash taking the next as it is.
    const auto take = [&](std::string* out) {
        if (text[i] == '\\' && i + 1 < n) ++i;
        *out += text[i++];
    };
    while (i < n && IsSpace(text[i])) ++i;
    option->name.clear();
    option->value.clear();
    while (i < n && text[i] != '=' && !IsSpace(text[i])) option->name += text[i++];
    if (option->name.empty()) return false;
    while (i < n && IsSpace(text[i])) ++i;
    if (i >= n || text[i] != '=') {
        const bool no = strncasecmp(option->name.c_str(), "no", 2) == 0;
        if (no) option->name.erase(0, 2);
        option->value = no ? "false" : "true";
        *at = i;
        return true;
    }
    ++i;   // '='
    for (;;) {
        if (i < n && (text[i] == '\'' || text[i] == '"')) {
            const char quote = text[i++];
            while (i < n && text[i] != quote) take(&option->value);
            if (i < n) ++i;
        } else if (i < n && text[i] == '{') {
            int depth = 0;
            while (i < n) {
                const char c = text[i];
                take(&option->value);
                if (c == '{') ++depth;
                else if (c == '}' && --depth == 0) break;
            }
        } else {
            break;
        }
    }
    while (i < n && !IsSpace(text[i])) take(&option->value);
    *at = i;
    return true;
}

// The value of the option called name (its last one), or "".
std::string OptionValue(std::string_view text, const char* name) {
    std::size_t at = 0;
    std::string value;
    OptionText option;
    while (NextOption(text, &at, &option)) {
        if (strcasecmp(option.name.c_str(), name) == 0) value = option.value;
    }
    return value;
}

const char* ColorModelOf(const char* mode) {
    return std::string_view(mode) == "mono" ? "Gray" : std::string_view(mode) == "cmy" ? "CMY" : "CMYK";
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The ink rules: filter options first, then the first page's header.
bool ChooseInkRules(const host::PageHeader& header, const char* mode, const FilterOptions& options,
                    host::InkRules* ink, std::string* why) {
    // PWG raster's integers are its own fields: no PPD choices there.
    host::PageHeader first = header;
    if (first.pwg) std::fill(std::begin(first.integer) + 2, std::end(first.integer), 0u);
    if (!options.inkLimit.empty()) {
        if (!host::ParseInkLimit(options.inkLimit, &ink->limitPercent, why)) {
            *why = "OMInkLimit: " + *why;
            return false;
        }
    } else if (first.integer[3] != 0) {
        if (first.integer[3] < host::kMinInkLimitPercent || first.integer[3] > host::kMaxInkLimitPercent) {
            *why = "cupsInteger3 " + std::to_string(first.integer[3]) + " is no ink limit (100..400 %)";
            return false;
        }
        ink->limitPercent = static_cast<int>(first.integer[3]);
    }
    if (!options.black.empty()) {
        if (Same(options.black, "Full")) ink->black = host::BlackGeneration::kFull;
        else if (Same(options.black, "None")) ink->black = host::BlackGeneration::kNone;
        else {
            *why = "OMBlack " + options.black + " is not one of Full, None";
            return false;
        }
    } else if (first.integer[4] > 1) {
        *why = "cupsInteger4 " + std::to_string(first.integer[4]) + " is no black generation (0 full, 1 none)";
        return false;
    } else {
        ink->black = first.integer[4] == 1 ? host::BlackGeneration::kNone : host::BlackGeneration::kFull;
    }
    if (!options.cmykInput.empty()) {
        if (Same(options.cmykInput, "InkRules")) ink->cmyk = host::CmykInput::kInkRules;
        else if (Same(options.cmykInput, "AsIs")) ink->cmyk = host::CmykInput::kAsIs;
        else {
            *why = "OMCmykInput " + options.cmykInput + " is not one of InkRules, AsIs";
            return false;
        }
    } else if (first.integer[5] > 1) {
        *why = "cupsInteger5 " + std::to_string(first.integer[5]) + " is no way to take CMYK (0 ink rules, 1 as is)";
        return false;
    } else {
        ink->cmyk = first.integer[5] == 1 ? host::CmykInput::kAsIs : host::CmykInput::kInkRules;
    }
    if (options.toneCurvesGiven) {
        ink->toneCurves = options.toneCurves;
        host::ToneCurves curves;
        if (!host::ParseToneCurves(ink->toneCurves, &curves, why)) {
            *why = "OMToneCurves: " + *why;
            return false;
        }
    } else if (first.integer[6] != 0) {
        const std::uint32_t g = first.integer[6];
        if (g < 10 || g > 1000) {
            *why = "cupsInteger6 " + std::to_string(g) + " is no tone gamma (10..1000 hundredths)";
            return false;
        }
        const std::string cents = std::to_string(g % 100);
        ink->toneCurves = "CMYK:gamma=" + std::to_string(g / 100) + "." + (cents.size() == 1 ? "0" : "") + cents;
    }
    // A profile named by the client is looked for in the fixed folders
    // only; the PPD's is the administrator's choice.
    if (!options.profile.empty()) {
        const char* dataDir = options.cupsDataDir.empty() ? nullptr : options.cupsDataDir.c_str();
        if (!host::FindNamedProfile(options.profile, dataDir, &ink->profile, why)) {
            *why = "OMProfile: " + *why;
            return false;
        }
    } else if (!options.ppdPath.empty()) {
        ink->profile = PpdProfile(ReadWholeFile(options.ppdPath), ColorModelOf(mode), options.cupsDataDir);
    }
    return true;
}

// The job's choices: filter options first, then the first page's header.
bool ChooseJob(const host::PageHeader& first, const host::PageLayout& layout, const FilterOptions& options,
               host::JobOptions* job, std::string* why) {
    const char* mode = layout.mode;
    if (first.integer[2] != 0 && !first.pwg) {
        switch (first.integer[2]) {
            case 1: mode = "mono"; break;
            case 3: mode = "cmy"; break;
            case 4: mode = "cmyk"; break;
            default:
                *why = "cupsInteger2 " + std::to_string(first.integer[2]) + " is no plane count (1, 3 or 4)";
                return false;
        }
    }
    if (!options.colorModel.empty()) {
        // The PPD's Gray, CMY, CMYK, and the tools' mono, cmy, cmyk, in any case.
        host::ModeKeys named {};
        if (!host::FindNamedMode(options.colorModel, &named)) {
            *why = "ColorModel " + options.colorModel + " is not one of Gray, CMY, CMYK (or mono, cmy, cmyk)";
            return false;
        }
        mode = options.colorModel.c_str();
    }
    host::FindNamedMode(mode, &job->keys);
    if (!ChooseInkRules(first, mode, options, &job->ink, why)) return false;
    bool ordered = first.integer[0] == 1;
    if (!options.dither.empty()) {
        if (Same(options.dither, "Ordered")) ordered = true;
        else if (Same(options.dither, "ErrorDiffusion")) ordered = false;
        else {
            *why = "OMDither " + options.dither + " is not one of ErrorDiffusion, Ordered";
            return false;
        }
    }
    job->halftone = ordered ? host::Halftone::kOrdered : host::Halftone::kErrorDiffusion;

    const std::int64_t pageSamples = std::int64_t{host::PlanesOfKeys(job->keys)} * layout.width * layout.height;
    job->pipelined = options.pipelining == FilterOptions::Pipelining::kOn ||
                     (options.pipelining == FilterOptions::Pipelining::kWherePays &&
                      host::PipelinePays(job->halftone, pageSamples));
    job->extended = first.integer[1] == 1;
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

// One print job: the pages of the reader through one RasterJob.
class Printer {
public:
    Printer(RasterReader* reader, const FilterOptions& options, host::Sink sink, const Log& log,
            const FlushPage& flushPage, const Cancelled& cancelled)
        : reader_(*reader), options_(options), sink_(sink), log_(log), flushPage_(flushPage),
          cancelled_(cancelled) {}

    FilterResult Run();

private:
    enum class PageOutcome { kPrinted, kStopped };
    PageOutcome PrintPage(int page, const host::PageHeader& header, const host::PageLayout& layout);
    bool StartJob(const host::PageHeader& first, const host::PageLayout& layout);
    bool EndPage(const std::string& where);
    void EndPageEarly(int page, const host::PageLayout& layout, int linesGiven);
    bool IsCancelled() const { return cancelled_ && cancelled_(); }
    FilterResult Fail(const std::string& text) {
        log_("ERROR: " + text);
        result_.ok = false;
        return result_;
    }

    RasterReader& reader_;
    const FilterOptions& options_;
    host::Sink sink_;
    const Log& log_;
    const FlushPage& flushPage_;
    const Cancelled& cancelled_;
    std::optional<host::RasterJob> job_;
    host::RasterLines lines_;
    FilterResult result_;
    std::string failure_;   // why a page stopped
};

bool Printer::StartJob(const host::PageHeader& first, const host::PageLayout& layout) {
    host::JobOptions choices;
    if (!ChooseJob(first, layout, options_, &choices, &failure_)) return false;
    job_.emplace(choices, sink_);
    if (!job_->Start()) {
        failure_ = job_->failure().message;
        return false;
    }
    log_(std::string("INFO: printing in mode ") + host::PlaneLetters(job_->planes()) + ", " +
         (choices.halftone == host::Halftone::kOrdered ? "ordered dither" : "error diffusion") +
         (choices.extended ? ", form feed page ends" : ""));
    const host::InkRules& ink = choices.ink;
    log_("INFO: ink limit " + std::to_string(ink.limitPercent) + " %, black generation " +
         host::BlackGenerationName(ink.black) + ", CMYK input " + host::CmykInputName(ink.cmyk) +
         (ink.profile.empty() ? std::string() : ", profile " + ink.profile) +
         (ink.toneCurves.empty() ? std::string() : ", tone curves " + ink.toneCurves));
    return true;
}

bool Printer::EndPage(const std::string& where) {
    if (!job_->EndPage()) {
        failure_ = where + job_->failure().message;
        return false;
    }
    if (flushPage_ && !flushPage_()) {
        failure_ = where + "the printer stream could not be written";
        return false;
    }
    return true;
}

// Ends a page after linesGiven of its lines: the rest is blank paper, which
// the raster path leaves out (no ink gives level 0 in both halftones), so
// the module ends the page as it ends every page (the staged band flushed,
// or the form feed after the page's full length) at once, however many
// lines were missing: a cancelled page ends well within CUPS's grace time.
void Printer::EndPageEarly(int page, const host::PageLayout& layout, int linesGiven) {
    if (job_->failed()) return;   // a sink or module failure: nothing more can be sent
    if (!job_->EndPageBlank() || (flushPage_ && !flushPage_())) return;
    log_("INFO: page " + std::to_string(page) + ": ended after " + std::to_string(linesGiven) + " of its " +
         std::to_string(layout.height) + " lines");
    log_("PAGE: " + std::to_string(page) + " 1");
}

Printer::PageOutcome Printer::PrintPage(int page, const host::PageHeader& header, const host::PageLayout& layout) {
    const std::string where = "page " + std::to_string(page) + ": ";
    log_("INFO: " + where + std::to_string(layout.width) + " x " + std::to_string(layout.height) + " pixels at " +
         std::to_string(header.resolution[0]) + " x " + std::to_string(header.resolution[1]) + " dpi, " +
         layout.spaceName + " " + std::to_string(header.bitsPerColor) + "-bit");
    // The page begins at its first line: a cancel that comes before it (the
    // header read, the line not yet rendered) leaves no blank sheet.
    bool begun = false;
    const auto begin = [&] {
        begun = job_->StartPage(layout.width, layout.height);
        if (!begun) failure_ = where + job_->failure().message;
        return begun;
    };
    reader_.BeginPage(layout);
    for (int y = 0; y < layout.height; ++y) {
        const std::uint8_t* line = IsCancelled() ? nullptr : reader_.ReadLine();
        if (line == nullptr) {
            if (IsCancelled()) {
                result_.cancelled = true;
                if (!begun) {
                    log_("INFO: " + where + "the job was cancelled before the page's first line; it was not begun");
                    return PageOutcome::kStopped;
                }
                log_("INFO: " + where + "the job was cancelled");
            } else {
                failure_ = where + reader_.error();
                if (!begun && !begin()) return PageOutcome::kStopped;
            }
            EndPageEarly(page, layout, y);
            return PageOutcome::kStopped;
        }
        if (!begun && !begin()) return PageOutcome::kStopped;
        if (!lines_.Put(&*job_, layout, line)) {
            failure_ = where + job_->failure().message;
            return PageOutcome::kStopped;
        }
    }
    if (!EndPage(where)) return PageOutcome::kStopped;
    ++result_.pages;
    log_("PAGE: " + std::to_string(page) + " 1");
    return PageOutcome::kPrinted;
}

FilterResult Printer::Run() {
    host::PageBound given;
    if (!options_.pageLimit.empty() && !host::ParsePageBound(options_.pageLimit, &given)) {
        return Fail("OMPageLimit " + options_.pageLimit + " is not WIDTHxHEIGHT in pixels (e.g. 7200x10200)");
    }
    for (int page = 1;; ++page) {
        if (IsCancelled()) {
            result_.cancelled = true;
            log_("INFO: the job was cancelled after " + std::to_string(result_.pages) + " pages");
            break;
        }
        host::PageHeader header;
        const RasterReader::Next next = reader_.NextPage(&header);
        if (next == RasterReader::Next::kEnd) {
            if (page == 1) return Fail("the raster holds no page");
            break;
        }
        if (next == RasterReader::Next::kTrailing) {
            const std::string bytes = std::to_string(reader_.trailingBytes());
            if (page == 1) return Fail("page 1: the page header is cut short after " + bytes + " bytes");
            const bool one = reader_.trailingBytes() == 1;
            log_("WARNING: " + bytes + (one ? " byte" : " bytes") + " after page " + std::to_string(page - 1) +
                 (one ? " is" : " are") + " not a whole page header; ignored");
            break;
        }
        if (next == RasterReader::Next::kFailed) {
            if (IsCancelled()) continue;
            return Fail(page == 1 ? reader_.error() : "page " + std::to_string(page) + ": " + reader_.error());
        }
        const std::string where = "page " + std::to_string(page) + ": ";
        host::PageLayout layout;
        std::string why;
        if (!host::CheckPageHeader(header, options_.bound, &layout, &why)) return Fail(where + why);
        if (!job_ && !StartJob(header, layout)) return Fail(failure_);
        if (PrintPage(page, header, layout) == PageOutcome::kStopped) {
            if (result_.cancelled) break;
            return Fail(failure_);
        }
    }
    if (job_) job_->Close();
    result_.ok = true;
    return result_;
}

}  // namespace

FilterOptions ParseFilterOptions(const char* text) {
    FilterOptions o;
    const std::string_view all = text != nullptr ? text : "";
    o.colorModel = OptionValue(all, "ColorModel");
    o.dither = OptionValue(all, "OMDither");
    o.pageEnd = OptionValue(all, "OMPageEnd");
    o.pageLimit = OptionValue(all, "OMPageLimit");
    if (!o.pageLimit.empty()) host::ParsePageBound(o.pageLimit, &o.bound);
    o.inkLimit = OptionValue(all, "OMInkLimit");
    o.black = OptionValue(all, "OMBlack");
    o.cmykInput = OptionValue(all, "OMCmykInput");
    o.profile = OptionValue(all, "OMProfile");
    // Given, even empty (no curves over the PPD's gamma).
    std::size_t at = 0;
    OptionText option;
    while (NextOption(all, &at, &option)) {
        if (strcasecmp(option.name.c_str(), "OMToneCurves") != 0) continue;
        o.toneCurves = option.value;
        o.toneCurvesGiven = true;
    }
    return o;
}

std::string PpdProfile(const std::string& ppdText, const std::string& colorModel, const std::string& cupsDataDir) {
    static constexpr std::string_view kKeyword = "*cupsICCProfile ";
    std::size_t at = 0;
    while (at < ppdText.size()) {
        std::size_t end = ppdText.find('\n', at);
        if (end == std::string::npos) end = ppdText.size();
        const std::string_view line(ppdText.data() + at, end - at);
        at = end + 1;
        if (line.substr(0, kKeyword.size()) != kKeyword) continue;
        const std::string_view rest = line.substr(kKeyword.size());
        const std::size_t colon = rest.find(':');
        const std::size_t open = rest.find('"'), close = rest.rfind('"');
        if (colon == std::string_view::npos || open == std::string_view::npos || close <= open) continue;
        std::string_view qualifier = rest.substr(0, std::min(rest.find('/'), colon));
        qualifier = qualifier.substr(0, qualifier.find('.'));
        if (!qualifier.empty() && strcasecmp(std::string(qualifier).c_str(), colorModel.c_str()) != 0) continue;
        const std::string file(rest.substr(open + 1, close - open - 1));
        if (file.empty()) continue;
        if (file.front() == '/') return file;
        const std::string dataDir = !cupsDataDir.empty() && cupsDataDir.front() == '/' ? cupsDataDir : "/usr/share/cups";
        return dataDir + "/profiles/" + file;
    }
    return "";
}

FilterResult PrintCupsRaster(RasterSource source, const FilterOptions& options, host::Sink sink, const Log& log,
                             const FlushPage& flushPage, const Cancelled& cancelled) {
    RasterReader reader(source);
    return Printer(&reader, options, sink, log, flushPage, cancelled).Run();
}

FilterResult PrintCupsRasterBytes(const std::uint8_t* data, std::size_t size, const FilterOptions& options,
                                  host::Sink sink, const Log& log, const FlushPage& flushPage) {
    MemorySource memory{data, size, 0};
    return PrintCupsRaster({ReadMemory, &memory}, options, sink, log, flushPage);
}

}  // namespace om::filter
