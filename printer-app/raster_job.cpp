// printer-app/raster_job.cpp - PAPPL's raster callbacks on the shared raster path
#include "printer-app/raster_job.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "printer-app/drivers.h"
#include "printer-app/ink_settings.h"

namespace om::app {
namespace {

// The state of one print job between StartJob and EndJob.
struct PrintJob {
    PrintJob(const host::JobOptions& options, std::unique_ptr<GateHold> hold)
        : gate(std::move(hold)), device(gate->device()), raster(options, host::Sink{WriteToDevice, this}) {
        pappl_devmetrics_t metrics{};
        if (device != nullptr && papplDeviceGetMetrics(device, &metrics) != nullptr) deviceBytesBefore = metrics.write_bytes;
    }

    // The sink: every segment straight to the device, in order.
    ~PrintJob() {
        if (fifo >= 0) ::close(fifo);
    }

    static bool WriteToDevice(void* context, const std::uint8_t* data, std::size_t length) {
        auto* self = static_cast<PrintJob*>(context);
        if (self->fifo >= 0) {
            // A reader that goes away fails the write (EPIPE) instead of
            // ending the server with SIGPIPE, which PAPPL leaves as it is.
            sigset_t pipe, before;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, &before);
            bool ok = true;
            while (length > 0) {
                const ssize_t n = ::write(self->fifo, data, length);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    self->writeError = n < 0 ? errno : EIO;
                    ok = false;
                    break;
                }
                data += n;
                length -= static_cast<std::size_t>(n);
            }
            if (!ok && self->writeError == EPIPE) {
                const timespec now{};
                sigtimedwait(&pipe, nullptr, &now);
            }
            pthread_sigmask(SIG_SETMASK, &before, nullptr);
            return ok;
        }
        self->handed += length;
        errno = 0;
        if (papplDeviceWrite(self->device, data, length) == static_cast<ssize_t>(length)) return true;
        self->writeError = errno;
        return false;
    }

    // PAPPL 1.3's device keeps the last writes in a buffer that its flush
    // writes without telling of a failure (a full disk): the device's own
    // count of the bytes it wrote tells. The bytes handed over and not
    // written; 0 when all were.
    std::size_t Unwritten() const {
        pappl_devmetrics_t metrics{};
        if (device == nullptr || papplDeviceGetMetrics(device, &metrics) == nullptr) return 0;
        const std::size_t written = metrics.write_bytes - deviceBytesBefore;
        return written < handed ? handed - written : 0;
    }

    std::unique_ptr<GateHold> gate;   // released last
    pappl_device_t* device;
    host::RasterJob raster;
    host::PageLayout layout;   // the open page's lines
    host::RasterLines lines;
    bool repeated = false;   // PAPPL's second run of the job: nothing is printed
    bool pageOpen = false;
    bool reported = false;   // the job's failure is logged (once per job)
    int writeError = 0;      // errno of the device's failed write, 0 when unknown
    int fifo = -1;           // a file: device naming a FIFO: written here, not through PAPPL
    std::size_t handed = 0;              // bytes handed to the device
    std::size_t deviceBytesBefore = 0;   // the device's count of bytes written before the job
    unsigned page = 0;   // pages started, so the page being printed from 1
    int width = 0;       // the open page's
    int height = 0;
    int rows = 0;        // rows of the open page handed over so far
};

PrintJob* Current(pappl_job_t* job) { return static_cast<PrintJob*>(papplJobGetData(job)); }

// Ends the job: the reason goes to the job's state message and the log.
bool Abort(pappl_job_t* job, const std::string& reason) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", reason.c_str());
    papplJobSetMessage(job, "%s", reason.c_str());
    return false;
}

// A failed job is reported once: PAPPL may go on calling WriteLine after
// one refused, and a device that failed fails every later write.
bool AbortRaster(pappl_job_t* job, PrintJob& state, unsigned page) {
    if (state.reported) return false;
    state.reported = true;
    const host::Failure& f = state.raster.failure();
    std::string reason = f.message.empty() ? "the printer stream could not be made" : f.message;
    // Why the device took no more: a full disk, a printer gone.
    if (state.writeError != 0 && f.call.empty()) reason += std::string(" (") + std::strerror(state.writeError) + ")";
    if (page > 0) reason = "Page " + std::to_string(page) + ": " + reason;
    else reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
    if (reason.back() != '.') reason += '.';
    return Abort(job, reason);
}

// Continuous paper or cut sheets: what the job asks in its media-col's
// media-tracking (continuous, or gap or mark for separate pieces);
// else what the job's source holds (its ready medium's tracking, set on
// the media page); for a source without a ready medium, the roll source is
// continuous.
bool IsContinuous(pappl_job_t* job, const pappl_pr_options_t& options) {
    if (ipp_attribute_t* col = papplJobGetAttribute(job, "media-col"); col != nullptr) {
        if (ipp_attribute_t* tracking = ippFindAttribute(ippGetCollection(col, 0), "media-tracking", IPP_TAG_ZERO);
            tracking != nullptr) {
            const char* value = ippGetString(tracking, 0, nullptr);
            return value != nullptr && std::strcmp(value, "continuous") == 0;
        }
    }
    pappl_pr_driver_data_t data;
    if (papplPrinterGetDriverData(papplJobGetPrinter(job), &data) != nullptr) {
        for (int i = 0; i < data.num_source && i < PAPPL_MAX_SOURCE; ++i) {
            if (std::strcmp(data.media_ready[i].source, options.media.source) == 0 && data.media_ready[i].tracking != 0) {
                return data.media_ready[i].tracking == PAPPL_MEDIA_TRACKING_CONTINUOUS;
            }
        }
    }
    return std::strcmp(options.media.source, "main-roll") == 0;
}

// The path a file: device names, or "" for another device.
std::string FileDevicePath(pappl_job_t* job) {
    const char* uri = papplPrinterGetDeviceURI(papplJobGetPrinter(job));
    if (uri == nullptr || std::strncmp(uri, "file:", 5) != 0) return "";
    char scheme[32], userpass[256], host[256], resource[1024];
    int port = 0;
    if (httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof scheme, userpass, sizeof userpass, host, sizeof host,
                        &port, resource, sizeof resource) < HTTP_URI_STATUS_OK) {
        return "";
    }
    return resource;
}

// A file: device naming a file (not a folder, a FIFO, /dev/null) is
// written anew by every job: PAPPL 1.3 opens it to append, so it is
// emptied here, before the job's first byte.
void StartFileAnew(pappl_job_t* job, const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return;
    if (::truncate(path.c_str(), 0) != 0) {
        papplLogJob(job, PAPPL_LOGLEVEL_WARN, "The output file '%s' could not be emptied (%s); the job is added to it.",
                    path.c_str(), std::strerror(errno));
    }
}

// A file: device naming a FIFO, which PAPPL 1.3 never opens: opened here
// for the job, when a program reads it. -1 for any other device; -2 (with
// the reason logged and in the job's message) when no program reads it.
int OpenFifo(pappl_job_t* job, const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return -1;
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const std::string why = "The printer's FIFO '" + path + "' cannot be written (" + std::strerror(errno) +
                                (errno == ENXIO ? ": no program reads it" : "") + ").";
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", why.c_str());
        papplJobSetMessage(job, "%s", why.c_str());
        return -2;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);   // the reader sets the pace
    return fd;
}

bool IsMonochrome(pappl_color_mode_t mode) {
    return mode == PAPPL_COLOR_MODE_MONOCHROME || mode == PAPPL_COLOR_MODE_AUTO_MONOCHROME ||
           mode == PAPPL_COLOR_MODE_BI_LEVEL;
}

// Ends a page that was cut off (the job cancelled, timed out, or its
// document ended early): its remaining rows are blank paper, then the page
// ends as every page does (flush, or form feed on continuous media), so the
// printer is not left in the middle of a page.
void EndOpenPage(pappl_job_t* job, PrintJob& state) {
    if (!state.pageOpen || state.raster.failed()) return;
    // Rows without ink, whatever the page's layout: the raster path leaves
    // them out as blank paper.
    const host::RowFormat noInk{host::ColorSpace::kBlack, 1};
    const std::vector<std::uint8_t> blank(host::RowBytes(noInk, state.width), 0x00);
    papplLogJob(job, PAPPL_LOGLEVEL_WARN, "Page %u ends after %d of its %d rows; the rest is left blank.",
                state.page, state.rows, state.height);
    for (int y = state.rows; y < state.height && !state.raster.failed(); ++y) state.raster.PutRow(blank.data(), noInk);
    state.pageOpen = false;
    if (!state.raster.EndPage()) AbortRaster(job, state, state.page);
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

bool CheckRasterPage(const cups_page_header2_t& header, host::PageLayout* layout, std::string* why) {
    const host::PageHeader fields = host::ReadPageHeader(reinterpret_cast<const std::uint8_t*>(&header), sizeof header,
                                                         std::endian::native == std::endian::big);
    return host::CheckPageHeader(fields, host::PageBound{}, layout, why);
}

bool StartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device) {
    // The gate first (printer_gate.h): this job waits for any other of the
    // printer, and a second run of the same job prints nothing.
    auto gate = std::make_unique<GateHold>(job, device);
    if (gate->cancelled()) return false;
    if (gate->repeated()) {
        auto state = std::make_unique<PrintJob>(host::JobOptions{}, std::move(gate));
        state->repeated = true;
        papplJobSetData(job, state.release());
        return true;
    }
    const DriverInfo* driver = DriverOfJob(job);
    if (driver == nullptr) return Abort(job, "The printer's driver is not one of om_k, om_cmy, om_cmyk.");
    JobChoice choice =
        ChooseJob(driver->planes, IsMonochrome(options->print_color_mode), options->print_quality, IsContinuous(job, *options));
    // The ink rules: the job's own, else the printer's defaults.
    std::string why;
    if (!JobInkRules(job, driver->planes, &choice.options.ink, &why)) return Abort(job, why);
    const std::string devicePath = FileDevicePath(job);
    StartFileAnew(job, devicePath);
    const int fifo = OpenFifo(job, devicePath);
    if (fifo == -2) return false;
    // One plane prints black alone: a profile of the printer's colour inks
    // does not describe it.
    if (host::PlanesOfKeys(choice.options.keys) == 1 && driver->planes > 1) choice.options.ink.profile.clear();
    // Pipelined or not by the first page, whose header is read by now.
    const cups_page_header2_t& first = options->header;
    choice.options.pipelined = host::PipelinePays(
        choice.options.halftone, std::int64_t{host::PlanesOfKeys(choice.options.keys)} * first.cupsWidth * first.cupsHeight);
    if (gate->device() == nullptr) {
        if (fifo >= 0) ::close(fifo);
        return Abort(job, "The printer's device could not be opened.");
    }
    auto state = std::make_unique<PrintJob>(choice.options, std::move(gate));
    state->fifo = fifo;
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Printing in mode %s (%s variant, %s; ink limit %d %%, black generation %s, CMYK input %s, %s%s).",
                choice.modeName, choice.options.extended ? "extended" : "normal",
                choice.options.halftone == host::Halftone::kOrdered ? "ordered dither" : "error diffusion",
                choice.options.ink.limitPercent, host::BlackGenerationName(choice.options.ink.black),
                host::CmykInputName(choice.options.ink.cmyk),
                choice.options.ink.profile.empty() ? "no profile" : choice.options.ink.profile.c_str(),
                choice.options.ink.toneCurves.empty() ? "" : ", tone curves");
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
    host::PageLayout layout;
    std::string why;
    if (!CheckRasterPage(header, &layout, &why)) return Abort(job, "Page " + std::to_string(page) + ": " + why + ".");
    state->layout = layout;
    if (!state->raster.StartPage(static_cast<int>(header.cupsWidth), static_cast<int>(header.cupsHeight))) {
        return AbortRaster(job, *state, page);
    }
    state->pageOpen = true;
    state->width = static_cast<int>(header.cupsWidth);
    state->height = static_cast<int>(header.cupsHeight);
    state->rows = 0;
    return true;
}

bool WriteLine(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned, const unsigned char* line) {
    PrintJob* state = Current(job);
    if (state != nullptr && state->repeated) return true;
    if (state == nullptr || !state->pageOpen) return Abort(job, "A raster line came outside a page.");
    if (!state->lines.Put(&state->raster, state->layout, line)) return AbortRaster(job, *state, state->page);
    ++state->rows;
    return true;
}

bool EndPage(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned) {
    PrintJob* state = Current(job);
    if (state != nullptr && state->repeated) return true;
    if (state == nullptr || !state->pageOpen) return Abort(job, "A page ended that had not started.");
    if (state->rows < state->height && !state->raster.failed()) {
        // Cut off: the page still ends, and the job fails.
        const int rows = state->rows;
        EndOpenPage(job, *state);
        if (state->raster.failed()) return false;
        state->reported = true;
        return Abort(job, "Page " + std::to_string(state->page) + ": the page ended after " + std::to_string(rows) +
                              " of its " + std::to_string(state->height) + " rows.");
    }
    state->pageOpen = false;
    if (!state->raster.EndPage()) return AbortRaster(job, *state, state->page);
    papplDeviceFlush(state->device);
    papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "Page %u printed.", state->page);
    return true;
}

void EndCutOffPage(pappl_job_t* job) {
    PrintJob* state = Current(job);
    if (state != nullptr && !state->repeated) EndOpenPage(job, *state);
}

bool EndJob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*) {
    PrintJob* state = Current(job);
    papplJobSetData(job, nullptr);
    if (state == nullptr) return true;
    if (state->repeated) {
        delete state;
        return true;
    }
    EndOpenPage(job, *state);
    state->raster.Close();
    papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "The module job is closed.");
    bool ok = !state->raster.failed();
    papplDeviceFlush(state->device);
    if (const std::size_t unwritten = state->Unwritten(); ok && unwritten > 0) {
        ok = Abort(job, "The printer's device did not take the last " + std::to_string(unwritten) + " of the job's " +
                            std::to_string(state->handed) + " bytes (a full disk, or a failing device).");
    }
    delete state;
    return ok;
}

}  // namespace om::app
