// printer-app/ghostscript_filter.cpp - PDF and PostScript through Ghostscript
//
// Ghostscript renders the document to PWG raster (its pwgraster device) on
// a pipe; the pages are read one by one with libcups and go through the
// same raster callbacks as a PWG raster job (raster_job.h). Ghostscript is
// started directly with an argument vector (fork and execv, no shell), with
// -dSAFER, in a process group of its own, with its standard input on
// /dev/null and no other descriptor of the server. It gets the document
// file's path (a file of the spool) and nothing else from the job.
//
// Time limit: the whole rendering must end within the configured seconds
// (ghostscript-timeout); at the limit, or when the job is cancelled, the
// process group is killed, the job is aborted with the reason, and the
// module job is closed. Ghostscript's own messages are logged; the last of
// them is the reason when it fails.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "printer-app/app.h"
#include "printer-app/printer_gate.h"
#include "printer-app/raster_job.h"

namespace om::app {
namespace {

using Clock = std::chrono::steady_clock;

// Finds a program on PATH (or takes a path as it is); empty when not found.
std::string FindProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : "";
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        if (!dir.empty()) {
            const std::string candidate = dir + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        start = end + 1;
    }
    return "";
}

// One Ghostscript process and the pipes of its output and messages.
struct Renderer {
    pappl_job_t* job = nullptr;
    pid_t pid = -1;
    int out = -1;   // the raster
    int err = -1;   // messages
    Clock::time_point deadline;
    bool timedOut = false;
    bool cancelled = false;
    std::string messages;   // the unread tail of a message line
    std::string firstError;   // Ghostscript's first error message

    void Kill() {
        if (pid > 0) ::kill(-pid, SIGKILL);
    }

    // Logs Ghostscript's complete message lines.
    void TakeMessages(bool all) {
        std::size_t nl;
        while ((nl = messages.find('\n')) != std::string::npos || (all && !messages.empty())) {
            if (nl == std::string::npos) nl = messages.size();
            std::string line = messages.substr(0, nl);
            messages.erase(0, nl + 1 > messages.size() ? messages.size() : nl + 1);
            if (line.empty()) continue;
            papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "Ghostscript: %s", line.c_str());
            const std::size_t text = line.find_first_not_of(" *");
            if (text != std::string::npos && firstError.empty() &&
                (line.find("Error") != std::string::npos || line.find("error") != std::string::npos)) {
                firstError = line.substr(text);
            }
        }
    }

    void ReadMessages() {
        char buffer[4096];
        const ssize_t n = ::read(err, buffer, sizeof buffer);
        if (n <= 0) {
            ::close(err);
            err = -1;
            TakeMessages(true);
            return;
        }
        messages.append(buffer, static_cast<std::size_t>(n));
        if (messages.size() > 16384) messages.erase(0, messages.size() - 16384);
        TakeMessages(false);
    }

    // The raster pipe's reader for libcups: waits for data within the time
    // limit, reading messages meanwhile.
    static ssize_t Read(void* context, unsigned char* buffer, size_t length) {
        auto* self = static_cast<Renderer*>(context);
        for (;;) {
            if (papplJobIsCanceled(self->job)) {
                self->cancelled = true;
                self->Kill();
                return -1;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(self->deadline - Clock::now());
            if (left.count() <= 0) {
                self->timedOut = true;
                self->Kill();
                return -1;
            }
            pollfd fds[2] = {{self->out, POLLIN, 0}, {self->err, POLLIN, 0}};
            const int wait = static_cast<int>(left.count() < 500 ? left.count() : 500);
            const int ready = ::poll(fds, self->err >= 0 ? 2 : 1, wait);
            if (ready < 0 && errno != EINTR) return -1;
            if (ready <= 0) continue;
            if (self->err >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) self->ReadMessages();
            if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                const ssize_t n = ::read(self->out, buffer, length);
                if (n < 0 && errno == EINTR) continue;
                return n;
            }
        }
    }

    // Reaps the process within the time limit (killing it at the limit);
    // the rest of its messages are read meanwhile. The exit status, or -1
    // when it was killed.
    int Wait() {
        if (out >= 0) {
            ::close(out);
            out = -1;
        }
        int status = 0;
        for (;;) {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) break;
            if (done < 0 && errno != EINTR) return -1;
            if (Clock::now() >= deadline) {
                timedOut = true;
                Kill();
            }
            if (err >= 0) {
                pollfd fd = {err, POLLIN, 0};
                if (::poll(&fd, 1, 50) > 0) ReadMessages();
            } else {
                ::usleep(10000);
            }
        }
        while (err >= 0) ReadMessages();
        pid = -1;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return -1;
    }
};

// Starts Ghostscript; false with *why when it cannot.
bool Spawn(const std::string& program, const std::vector<std::string>& args, int seconds, Renderer* r,
           std::string* why) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        *why = "cannot create a pipe";
        return false;
    }
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        *why = "cannot create a pipe";
        return false;
    }
    const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const rlimit cpu = {static_cast<rlim_t>(seconds) + 1, static_cast<rlim_t>(seconds) + 2};
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child: only async-signal-safe calls until execv.
        ::setpgid(0, 0);
        if (devnull >= 0) ::dup2(devnull, 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        ::close_range(3, ~0U, 0);
        ::setrlimit(RLIMIT_CPU, &cpu);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    if (devnull >= 0) ::close(devnull);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (pid < 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        *why = "cannot start a process";
        return false;
    }
    ::setpgid(pid, pid);   // also here, so that a kill before the child ran reaches it
    r->pid = pid;
    r->out = outPipe[0];
    r->err = errPipe[0];
    return true;
}

bool Fail(pappl_job_t* job, const std::string& reason) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", reason.c_str());
    papplJobSetMessage(job, "%s", reason.c_str());
    return false;
}

// PWG raster colour space for the job: sgray for one plane, sRGB for three,
// CMYK for four (Ghostscript's own colour conversion, black generation
// included).
int RasterColorSpace(pappl_job_t* job, const pappl_pr_options_t& options) {
    const char* driver = papplPrinterGetDriverName(papplJobGetPrinter(job));
    const bool mono = options.print_color_mode == PAPPL_COLOR_MODE_MONOCHROME ||
                      options.print_color_mode == PAPPL_COLOR_MODE_AUTO_MONOCHROME ||
                      options.print_color_mode == PAPPL_COLOR_MODE_BI_LEVEL;
    if (driver == nullptr || std::strcmp(driver, "om_k") == 0 || mono) return CUPS_CSPACE_SW;
    if (std::strcmp(driver, "om_cmyk") == 0) return CUPS_CSPACE_CMYK;
    return CUPS_CSPACE_SRGB;
}

}  // namespace

bool GhostscriptFilter(pappl_job_t* job, pappl_device_t* device, void* cbdata) {
    // The printer's gate first, whatever becomes of the job: a job that
    // PAPPL started beside another one (see printer_gate.h) must not end,
    // and have PAPPL close the device, while the other one prints.
    GateHold gate(job, device);
    if (gate.repeated()) return true;
    if (papplJobIsCanceled(job)) return false;
    const auto* config = static_cast<const AppConfig*>(cbdata);
    const char* file = papplJobGetFilename(job);
    const std::string program = FindProgram(config->ghostscript);
    if (program.empty()) return Fail(job, "Ghostscript ('" + config->ghostscript + "') is not installed.");
    if (file == nullptr) return Fail(job, "The job has no document file.");

    // The raster callbacks below take the same gate again (in this thread)
    // and print through its device.
    if (gate.device() == nullptr) return Fail(job, "The printer's device could not be opened.");
    device = gate.device();

    pappl_pr_options_t* options = papplJobCreatePrintOptions(job, INT_MAX, true);
    if (options == nullptr) return Fail(job, "Out of memory.");
    const int xdpi = options->printer_resolution[0] > 0 ? options->printer_resolution[0] : 300;
    const int ydpi = options->printer_resolution[1] > 0 ? options->printer_resolution[1] : xdpi;
    // Media size in points (1/72 inch) from hundredths of a millimetre.
    const long widthPt = (static_cast<long>(options->media.size_width) * 72 + 1270) / 2540;
    const long lengthPt = (static_cast<long>(options->media.size_length) * 72 + 1270) / 2540;
    const std::vector<std::string> args = {
        "gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dNOINTERPOLATE", "-sDEVICE=pwgraster",
        "-r" + std::to_string(xdpi) + "x" + std::to_string(ydpi),
        "-dcupsColorSpace=" + std::to_string(RasterColorSpace(job, *options)), "-dcupsBitsPerColor=8",
        "-dDEVICEWIDTHPOINTS=" + std::to_string(widthPt), "-dDEVICEHEIGHTPOINTS=" + std::to_string(lengthPt),
        "-dFIXEDMEDIA", "-dPDFFitPage", "-sstdout=%stderr", "-sOutputFile=%stdout", "-f", file};

    Renderer r;
    r.job = job;
    r.deadline = Clock::now() + std::chrono::seconds(config->ghostscriptSeconds);
    std::string why;
    if (!Spawn(program, args, config->ghostscriptSeconds, &r, &why)) {
        papplJobDeletePrintOptions(options);
        return Fail(job, "Ghostscript could not be started: " + why + ".");
    }
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Rendering %s with Ghostscript at %dx%d dpi (time limit %d s).",
                papplJobGetFormat(job), xdpi, ydpi, config->ghostscriptSeconds);

    std::string failure;   // empty while all goes well
    bool jobStarted = false;
    unsigned pages = 0;
    cups_raster_t* raster = cupsRasterOpenIO(Renderer::Read, &r, CUPS_RASTER_READ);

    std::vector<unsigned char> line;
    cups_page_header2_t header;
    while (failure.empty() && raster != nullptr && cupsRasterReadHeader2(raster, &header)) {
        options->header = header;
        if (!jobStarted) {
            if (!StartJob(job, options, device)) {
                failure = "-";   // the callback has set the reason
                break;
            }
            jobStarted = true;
        }
        if (header.cupsHeight == 0 || header.cupsHeight > 1000000 || !StartPage(job, options, device, pages)) {
            failure = header.cupsHeight == 0 || header.cupsHeight > 1000000 ? "Ghostscript's page has a bad height" : "-";
            break;
        }
        line.assign(header.cupsBytesPerLine, 0);
        for (unsigned y = 0; y < header.cupsHeight && failure.empty(); ++y) {
            if (cupsRasterReadPixels(raster, line.data(), header.cupsBytesPerLine) != header.cupsBytesPerLine) {
                failure = "Ghostscript's page " + std::to_string(pages + 1) + " ended early";
            } else if (!WriteLine(job, options, device, y, line.data())) {
                failure = "-";
            }
        }
        if (failure.empty() && !EndPage(job, options, device, pages)) failure = "-";
        if (failure.empty()) {
            ++pages;
            papplJobSetImpressionsCompleted(job, 1);
        }
    }
    if (raster != nullptr) cupsRasterClose(raster);
    if (!failure.empty()) r.Kill();
    const int status = r.Wait();

    // Ghostscript's verdict comes before a short raster's.
    if (r.cancelled) failure = "The job was cancelled.";
    else if (r.timedOut) {
        failure = "Ghostscript did not finish the document within " + std::to_string(config->ghostscriptSeconds) +
                  " seconds; stopped.";
    } else if (failure != "-" && (status != 0 || pages == 0)) {
        failure = "Ghostscript could not render the document";
        if (status != 0) failure += " (exit status " + std::to_string(status) + ")";
        failure += r.firstError.empty() ? (pages == 0 ? ": no page came out." : ".") : ": " + r.firstError;
    } else if (failure != "-" && !failure.empty()) {
        failure += ".";
    }

    if (jobStarted && !EndJob(job, options, device) && failure.empty()) failure = "-";
    papplJobDeletePrintOptions(options);
    if (failure.empty()) return true;
    if (failure != "-") return Fail(job, failure);
    return false;
}

}  // namespace om::app
