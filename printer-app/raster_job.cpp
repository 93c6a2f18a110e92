// printer-app/raster_job.cpp - PAPPL's raster callbacks on the shared raster path
#include "printer-app/raster_job.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <string>

namespace om::app {
namespace {

// The state of one print job between StartJob and EndJob.
struct PrintJob {
    PrintJob(const host::JobOptions& options, std::unique_ptr<GateHold> hold)
        : gate(std::move(hold)), device(gate->device()), raster(options, host::Sink{WriteToDevice, this}) {}

    // The sink: every segment straight to the device, in order.
    static bool WriteToDevice(void* context, const std::uint8_t* data, std::size_t length) {
        auto* self = static_cast<PrintJob*>(context);
        return papplDeviceWrite(self->device, data, length) == static_cast<ssize_t>(length);
    }

    std::unique_ptr<GateHold> gate;   // released last
    pappl_device_t* device;
    host::RasterJob raster;
    host::RowFormat format;
    bool repeated = false;   // PAPPL's second run of the job: nothing is printed
    bool pageOpen = false;
    unsigned page = 0;   // pages started, so the page being printed from 1
};

PrintJob* Current(pappl_job_t* job) { return static_cast<PrintJob*>(papplJobGetData(job)); }

// Ends the job: the reason goes to the job's state message and the log.
bool Abort(pappl_job_t* job, const std::string& reason) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", reason.c_str());
    papplJobSetMessage(job, "%s", reason.c_str());
    return false;
}

bool AbortRaster(pappl_job_t* job, const PrintJob& state, unsigned page) {
    const host::Failure& f = state.raster.failure();
    std::string reason = f.message.empty() ? "the printer stream could not be made" : f.message;
    if (page > 0) reason = "Page " + std::to_string(page) + ": " + reason;
    else reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
    if (reason.back() != '.') reason += '.';
    return Abort(job, reason);
}

bool IsContinuous(const pappl_pr_options_t& options) {
    return options.media.tracking == PAPPL_MEDIA_TRACKING_CONTINUOUS ||
           std::strcmp(options.media.source, "main-roll") == 0;
}

bool IsMonochrome(pappl_color_mode_t mode) {
    return mode == PAPPL_COLOR_MODE_MONOCHROME || mode == PAPPL_COLOR_MODE_AUTO_MONOCHROME ||
           mode == PAPPL_COLOR_MODE_BI_LEVEL;
}

int DriverPlanes(pappl_job_t* job) {
    const char* name = papplPrinterGetDriverName(papplJobGetPrinter(job));
    if (name == nullptr) return 0;
    if (std::strcmp(name, "om_k") == 0) return 1;
    if (std::strcmp(name, "om_cmy") == 0) return 3;
    if (std::strcmp(name, "om_cmyk") == 0) return 4;
    return 0;
}

}  // namespace

JobChoice ChooseJob(int planes, bool monochrome, ipp_quality_t quality, bool continuous) {
    JobChoice c;
    if (planes == 1 || monochrome) c.modeName = "mono";
    else if (planes == 3) c.modeName = "cmy";
    else c.modeName = "cmyk";
    host::FindNamedMode(c.modeName, &c.options.keys);
    c.options.extended = continuous;
    c.options.lineWidth = 0;   // each page's width (extended: the first page's)
    c.options.halftone = quality == IPP_QUALITY_DRAFT ? host::Halftone::kOrdered : host::Halftone::kErrorDiffusion;
    return c;
}

bool RowFormatOfHeader(const cups_page_header2_t& header, host::RowFormat* format, const char** why) {
    switch (header.cupsColorSpace) {
        case CUPS_CSPACE_W:
        case CUPS_CSPACE_SW: format->space = host::ColorSpace::kGray; break;
        case CUPS_CSPACE_K: format->space = host::ColorSpace::kBlack; break;
        case CUPS_CSPACE_RGB:
        case CUPS_CSPACE_SRGB:
        case CUPS_CSPACE_ADOBERGB: format->space = host::ColorSpace::kRgb; break;
        case CUPS_CSPACE_CMYK: format->space = host::ColorSpace::kCmyk; break;
        default: *why = "the raster's colour space is not grey, black, RGB or CMYK"; return false;
    }
    if (header.cupsColorOrder != CUPS_ORDER_CHUNKED) {
        *why = "the raster's colour components are not interleaved";
        return false;
    }
    format->bitsPerSample = static_cast<int>(header.cupsBitsPerColor);
    const int channels = host::ChannelCount(format->space);
    if (!host::RowFormatValid(*format) ||
        header.cupsBitsPerPixel != header.cupsBitsPerColor * static_cast<unsigned>(channels)) {
        *why = "the raster's bits per colour are not 1, 8 or 16 as the colour space allows";
        return false;
    }
    if (header.cupsWidth == 0 || header.cupsWidth > OUTPUT_MAX_LINE_WIDTH) {
        *why = "the page is wider than the printer's 16244-pixel line (or has no width)";
        return false;
    }
    if (header.cupsBytesPerLine != host::RowBytes(*format, static_cast<int>(header.cupsWidth))) {
        *why = "the raster's bytes per line do not match its width";
        return false;
    }
    return true;
}

bool StartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device) {
    // The gate first (printer_gate.h): this job waits for any other of the
    // printer, and a second run of the same job prints nothing.
    auto gate = std::make_unique<GateHold>(job, device);
    if (gate->repeated()) {
        auto state = std::make_unique<PrintJob>(host::JobOptions{}, std::move(gate));
        state->repeated = true;
        papplJobSetData(job, state.release());
        return true;
    }
    const int planes = DriverPlanes(job);
    if (planes == 0) return Abort(job, "The printer's driver is not one of om_k, om_cmy, om_cmyk.");
    const JobChoice choice =
        ChooseJob(planes, IsMonochrome(options->print_color_mode), options->print_quality, IsContinuous(*options));
    if (gate->device() == nullptr) return Abort(job, "The printer's device could not be opened.");
    auto state = std::make_unique<PrintJob>(choice.options, std::move(gate));
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Printing in mode %s (%s variant, %s).", choice.modeName,
                choice.options.extended ? "extended" : "normal",
                choice.options.halftone == host::Halftone::kOrdered ? "ordered dither" : "error diffusion");
    const bool started = state->raster.Start();
    PrintJob* raw = state.release();
    papplJobSetData(job, raw);
    if (!started) {
        AbortRaster(job, *raw, 0);
        EndJob(job, options, device);
        return false;
    }
    return true;
}

bool StartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*, unsigned) {
    PrintJob* state = Current(job);
    if (state == nullptr) return Abort(job, "A page started outside a job.");
    if (state->repeated) return true;
    const unsigned page = ++state->page;   // (counted here: PAPPL's own count starts at 0 or 1 by format)
    const cups_page_header2_t& header = options->header;
    const char* why = nullptr;
    if (!RowFormatOfHeader(header, &state->format, &why)) {
        return Abort(job, "Page " + std::to_string(page) + ": " + why + ".");
    }
    if (!state->raster.StartPage(static_cast<int>(header.cupsWidth), static_cast<int>(header.cupsHeight))) {
        return AbortRaster(job, *state, page);
    }
    state->pageOpen = true;
    return true;
}

bool WriteLine(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned, const unsigned char* line) {
    PrintJob* state = Current(job);
    if (state != nullptr && state->repeated) return true;
    if (state == nullptr || !state->pageOpen) return Abort(job, "A raster line came outside a page.");
    if (!state->raster.PutRow(line, state->format)) return AbortRaster(job, *state, state->page);
    return true;
}

bool EndPage(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned) {
    PrintJob* state = Current(job);
    if (state != nullptr && state->repeated) return true;
    if (state == nullptr || !state->pageOpen) return Abort(job, "A page ended that had not started.");
    state->pageOpen = false;
    if (!state->raster.EndPage()) return AbortRaster(job, *state, state->page);
    papplDeviceFlush(state->device);
    return true;
}

bool EndJob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*) {
    PrintJob* state = Current(job);
    papplJobSetData(job, nullptr);
    if (state == nullptr) return true;
    if (state->repeated) {
        delete state;
        return true;
    }
    state->raster.Close();
    papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "The module job is closed.");
    const bool ok = !state->raster.failed();
    papplDeviceFlush(state->device);
    delete state;
    return ok;
}

}  // namespace om::app
