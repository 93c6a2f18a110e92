// printer-app/ghostscript_filter.cpp - PDF and PostScript through Ghostscript
//
// Ghostscript renders the document to PWG raster (its pwgraster device) on
// a pipe; the pages are read one by one with libcups and go through the
// same raster callbacks as a PWG raster job (raster_job.h). Ghostscript is
// started directly with an argument vector (posix_spawn, no shell), with
// -dSAFER, in a process group of its own, with its standard input on
// /dev/null and no other descriptor of the server. It gets the document
// file's path (a file of the spool) and nothing else from the job.
//
// Speed: posix_spawn starts Ghostscript without copying the server's
// address space (a fork would also make every thread of the server fault
// on its next write to each page, other printers' jobs too). The raster
// pipe is made larger (kRasterPipeBytes, within the system's
// fs/pipe-max-size), so Ghostscript goes on rendering the next band while
// this side encodes the last one instead of waiting for room in the pipe.
// The end of the process is awaited on a process descriptor, so the job
// ends as soon as Ghostscript has.
//
// The filter in three steps: the arguments (the job's resolution, media
// size, colour space and page range become Ghostscript's options), the page
// loop (page_loop.h: Ghostscript's pages go to the raster callbacks as they
// come, so Ghostscript renders the next page while this one is encoded; a
// page cut off is still ended), and the verdict (how the run ended becomes
// the job's state message). Copies: the first pass keeps Ghostscript's
// raster in a spool file as it reads it, and the other copies are passes
// over that file, collated.
//
// Time limit: the whole rendering must end within the configured seconds
// (ghostscript-timeout); at the limit, or when the job is cancelled, the
// process group is killed, the job is aborted with the reason, and the
// module job is closed. Ghostscript's own messages are logged; the first
// error among them is the reason when it fails.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "printer-app/app.h"
#include "printer-app/drivers.h"
#include "printer-app/ghostscript_filter.h"
#include "printer-app/page_loop.h"
#include "printer-app/printer_gate.h"

namespace om::app {
namespace {

using Clock = std::chrono::steady_clock;

// The raster pipe's size asked for: room for a band or more of a 600 dpi
// page (a row of A4 in RGB is 15 KB before compression), so that
// Ghostscript seldom waits for this side.
constexpr long kRasterPipeBytes = 1L << 20;

// The largest pipe the system lets a process ask for (fs/pipe-max-size),
// at most kRasterPipeBytes; 0 when it cannot be read.
long RasterPipeBytes() {
    std::ifstream in("/proc/sys/fs/pipe-max-size");
    long most = 0;
    if (!(in >> most) || most <= 0) return 0;
    return most < kRasterPipeBytes ? most : kRasterPipeBytes;
}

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
    int keep = -1;            // a file that keeps a copy of the raster read (copies), or -1
    bool keepFailed = false;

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
                if (n > 0 && self->keep >= 0) self->Keep(buffer, static_cast<std::size_t>(n));
                return n;
            }
        }
    }

    void Keep(const unsigned char* data, std::size_t length) {
        while (length > 0 && !keepFailed) {
            const ssize_t n = ::write(keep, data, length);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) keepFailed = true;
            else data += n, length -= static_cast<std::size_t>(n);
        }
    }

    // Why the raster stopped: cancelled, at the time limit, or it ended.
    static Outcome Stopped(void* context) {
        auto* self = static_cast<Renderer*>(context);
        if (self->cancelled || papplJobIsCanceled(self->job)) return Outcome::kCancelled;
        if (self->timedOut) return Outcome::kTimedOut;
        return Outcome::kPrinted;
    }

    // Reaps the process within the time limit (killing it at the limit);
    // the rest of its messages are read meanwhile. The exit status, or -1
    // when it was killed.
    int Wait() {
        if (out >= 0) {
            ::close(out);
            out = -1;
        }
        // The process's descriptor turns readable when it has ended (where
        // the kernel has none, the wait falls back to short naps). The
        // system call itself: glibc 2.36 declares pidfd_open for C only.
        const int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        int status = 0;
        bool reaped = false;
        for (;;) {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                reaped = true;
                break;
            }
            if (done < 0 && errno != EINTR) break;
            if (Clock::now() >= deadline) {
                timedOut = true;
                Kill();
            }
            pollfd fds[2] = {{ended, POLLIN, 0}, {err, POLLIN, 0}};
            if (::poll(fds, 2, ended >= 0 ? 50 : err >= 0 ? 5 : 0) > 0 &&
                (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                ReadMessages();
            }
            if (ended < 0 && err < 0) ::usleep(1000);
        }
        if (ended >= 0) ::close(ended);
        if (!reaped) return -1;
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
    // A pipe that stays at its first size only makes the rendering wait.
    if (const long bytes = RasterPipeBytes(); bytes > 0) ::fcntl(outPipe[0], F_SETPIPE_SZ, static_cast<int>(bytes));

    // The child: its own process group, standard input on /dev/null, the
    // pipes as standard output and error, no other descriptor.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (failed != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        *why = std::string("cannot start a process (") + std::strerror(failed) + ")";
        return false;
    }
    // The processor time limit counts from the process's start, so it may
    // be set a moment after.
    const rlimit cpu = {static_cast<rlim_t>(seconds) + 1, static_cast<rlim_t>(seconds) + 2};
    ::prlimit(pid, RLIMIT_CPU, &cpu, nullptr);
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

}  // namespace

GhostscriptJob GhostscriptJobOf(const pappl_pr_options_t& options, const DriverInfo* driver, const char* file,
                                const char* format, bool orientationAsked) {
    GhostscriptJob j;
    j.file = file;
    j.postscript = format != nullptr && std::strcmp(format, "application/postscript") == 0;
    j.fitPage = options.print_scaling != PAPPL_SCALING_NONE;
    if (options.print_scaling == PAPPL_SCALING_FILL) j.note = "print-scaling fill is printed as fit.";
    if (orientationAsked && options.orientation_requested != IPP_ORIENT_PORTRAIT &&
        options.orientation_requested != IPP_ORIENT_NONE) {
        if (!j.note.empty()) j.note += ' ';
        j.note += "orientation-requested is not applied: each page is turned to fit the medium best.";
    }
    j.xdpi = options.printer_resolution[0] > 0 ? options.printer_resolution[0] : 300;
    j.ydpi = options.printer_resolution[1] > 0 ? options.printer_resolution[1] : j.xdpi;
    j.widthPt = (static_cast<long>(options.media.size_width) * 72 + 1270) / 2540;
    j.lengthPt = (static_cast<long>(options.media.size_length) * 72 + 1270) / 2540;
    const bool mono = options.print_color_mode == PAPPL_COLOR_MODE_MONOCHROME ||
                      options.print_color_mode == PAPPL_COLOR_MODE_AUTO_MONOCHROME ||
                      options.print_color_mode == PAPPL_COLOR_MODE_BI_LEVEL;
    j.space = driver == nullptr || mono ? CUPS_CSPACE_SW : driver->ghostscriptSpace;
    j.firstPage = options.first_page > 0 ? options.first_page : 1;
    j.lastPage = options.last_page >= j.firstPage ? options.last_page : UINT_MAX;
    return j;
}

std::vector<std::string> GhostscriptArguments(const GhostscriptJob& j) {
    std::vector<std::string> args = {
        "gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dNOINTERPOLATE", "-sDEVICE=pwgraster",
        "-r" + std::to_string(j.xdpi) + "x" + std::to_string(j.ydpi),
        "-dcupsColorSpace=" + std::to_string(j.space), "-dcupsBitsPerColor=8",
        "-dDEVICEWIDTHPOINTS=" + std::to_string(j.widthPt), "-dDEVICEHEIGHTPOINTS=" + std::to_string(j.lengthPt),
        "-dFIXEDMEDIA"};
    if (j.fitPage) args.emplace_back(j.postscript ? "-dPSFitPage" : "-dPDFFitPage");
    if (j.firstPage > 1 || j.lastPage < UINT_MAX) {
        args.push_back("-dFirstPage=" + std::to_string(j.firstPage));
        if (j.lastPage < UINT_MAX) args.push_back("-dLastPage=" + std::to_string(j.lastPage));
    }
    for (const char* a : {"-sstdout=%stderr", "-sOutputFile=%stdout", "-f"}) args.emplace_back(a);
    args.push_back(j.file);
    return args;
}

namespace {

// The verdict: how the run ended, as the job's state message; empty when
// the job printed (or a callback has already set the message).
std::string Verdict(Outcome outcome, const Renderer& r, int status, const PageRun& run, int seconds) {
    switch (outcome) {
        case Outcome::kCancelled: return "The job was cancelled.";
        case Outcome::kTimedOut:
            return "Ghostscript did not finish the document within " + std::to_string(seconds) + " seconds; stopped.";
        case Outcome::kPrinterFailed: return "";
        case Outcome::kBadPage: return "Ghostscript's " + run.why + ".";
        case Outcome::kSourceFailed:
        case Outcome::kPrinted: break;
    }
    if (r.keepFailed) return "The copies could not be kept in the spool directory.";
    if (status == 0 && run.printed > 0 && outcome == Outcome::kPrinted) return "";
    if (status == 0 && run.printed == 0 && run.documentPages > 0 && outcome == Outcome::kPrinted) {
        return "";   // page-ranges beyond the document: nothing to print
    }
    std::string failure = "Ghostscript could not render the document";
    if (status != 0) failure += " (exit status " + std::to_string(status) + ")";
    if (!r.firstError.empty()) return failure + ": " + r.firstError;
    if (run.printed == 0 && outcome == Outcome::kPrinted) return failure + ": no page came out.";
    if (outcome == Outcome::kSourceFailed) return failure + ": " + run.why + ".";
    return failure + ".";
}

}  // namespace

bool GhostscriptFilter(pappl_job_t* job, pappl_device_t* device, void* cbdata) {
    // The printer's gate first, whatever becomes of the job: a job that
    // PAPPL started beside another one (see printer_gate.h) must not end,
    // and have PAPPL close the device, while the other one prints.
    GateHold gate(job, device);
    if (gate.cancelled()) return false;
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

    pappl_pr_options_t* options = papplJobCreatePrintOptions(job, INT_MAX, true);
    if (options == nullptr) return Fail(job, "Out of memory.");
    const GhostscriptJob what = GhostscriptJobOf(*options, DriverOfJob(job), file, papplJobGetFormat(job),
                                                 papplJobGetAttribute(job, "orientation-requested") != nullptr);
    const int copies = options->copies > 1 ? options->copies : 1;

    Renderer r;
    r.job = job;
    r.deadline = Clock::now() + std::chrono::seconds(config->ghostscriptSeconds);
    char keptName[1024] = "";
    if (copies > 1) {
        r.keep = papplJobOpenFile(job, keptName, sizeof keptName, nullptr, "pwg", "w");
        if (r.keep < 0) r.keepFailed = true;
    }
    std::string why;
    if (r.keepFailed || !Spawn(program, GhostscriptArguments(what), config->ghostscriptSeconds, &r, &why)) {
        papplJobDeletePrintOptions(options);
        if (r.keepFailed) return Fail(job, "The copies could not be kept in the spool directory.");
        if (r.keep >= 0) ::close(r.keep), ::unlink(keptName);
        return Fail(job, "Ghostscript could not be started: " + why + ".");
    }
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Rendering %s with Ghostscript at %dx%d dpi (time limit %d s)%s.",
                papplJobGetFormat(job), what.xdpi, what.ydpi, config->ghostscriptSeconds,
                copies > 1 ? (", " + std::to_string(copies) + " copies").c_str() : "");

    // Ghostscript renders the span of the pages asked, from its first page;
    // of those the pages asked are printed (all of them for one range).
    PageRun run;
    run.job = job;
    run.options = options;
    run.device = gate.device();
    run.pages = JobPageRanges(job, *options);
    run.pageOffset = what.firstPage - 1;
    Outcome outcome = Outcome::kSourceFailed;
    if (cups_raster_t* raster = cupsRasterOpenIO(Renderer::Read, &r, CUPS_RASTER_READ)) {
        outcome = PrintPass(run, raster, Renderer::Stopped, &r);
        cupsRasterClose(raster);
    }
    if (outcome != Outcome::kPrinted) r.Kill();
    const int status = r.Wait();
    if (r.cancelled) outcome = Outcome::kCancelled;
    else if (r.timedOut) outcome = Outcome::kTimedOut;
    const unsigned firstCopyPages = run.printed;

    // The other copies, collated, from the kept raster.
    if (r.keep >= 0) {
        for (int copy = 2; copy <= copies && outcome == Outcome::kPrinted && status == 0 && !r.keepFailed &&
                           firstCopyPages > 0;
             ++copy) {
            outcome = PrintFilePass(run, keptName);
        }
        ::close(r.keep);
        ::unlink(keptName);
    }

    const bool closed = FinishRun(run);
    papplJobDeletePrintOptions(options);
    const std::string failure = Verdict(outcome, r, status, run, config->ghostscriptSeconds);
    if (!failure.empty()) return Fail(job, failure);
    if (!what.note.empty()) {
        papplLogJob(job, PAPPL_LOGLEVEL_INFO, "%s", what.note.c_str());
        papplJobSetMessage(job, "%s", what.note.c_str());
    }
    return outcome != Outcome::kPrinterFailed && closed;
}

}  // namespace om::app
