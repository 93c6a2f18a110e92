// filter/om_rastertoprn.cpp - om-rastertoprn: the CUPS raster filter
//
// A CUPS filter: om-rastertoprn job-id user title copies options [file].
// Reads CUPS raster from the file or standard input, writes the printer
// command stream to standard output and reports on standard error with
// INFO:, PAGE:, WARNING: and ERROR: lines. Exit status 0 when every page
// was printed or the job was cancelled, 1 otherwise. The filter makes the
// copies the copies argument asks for (the PPD says *cupsManualCopies:
// False, so CUPS's prefilters send one copy and leave the count to the
// filter; raster sent as it is reaches the filter alone): the job's stream
// is sent again whole for each further copy (CopyKeeper).
//
// CUPS cancels a job with SIGTERM. The handler only sets a flag and writes
// a byte to a pipe (which wakes a read that waits for input); the filter
// then stops reading, ends the page it is printing as the module ends
// pages, closes the module job, and exits with status 0, so the printer
// gets a complete stream.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <algorithm>
#include <string>
#include <vector>

#include "filter/cups_raster.h"

namespace {

// The pipe SIGTERM writes to (read end, write end); set once before the
// handler is installed. The flag it sets is asked before every line, which
// costs no system call.
int gCancelPipe[2] = {-1, -1};
volatile std::sig_atomic_t gCancelled = 0;

extern "C" void OnTerminate(int) {
    const int saved = errno;
    gCancelled = 1;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(gCancelPipe[1], &byte, 1);
    errno = saved;
}

bool CancelRequested() { return gCancelled != 0; }

void LogLine(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// Standard input, output and error that were closed are opened on
// /dev/null (input read-only), before anything else takes the lowest free
// descriptors: else the cancel pipe would become standard input (a read
// that waits for ever) or standard output (the printer stream written into
// the filter's own pipe).
bool OpenClosedStandardFds() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened != fd) {
            if (opened >= 0) ::close(opened);
            return false;
        }
    }
    return true;
}

// Standard output, buffered: every byte handed over is written in full,
// across short writes and interrupted calls; a failure is kept.
class Output {
public:
    bool Write(const std::uint8_t* data, std::size_t length) {
        if (failed_) return false;
        if (buffer_.size() + length > kBufferBytes && !Flush()) return false;
        if (length >= kBufferBytes) return WriteAll(data, length);
        buffer_.insert(buffer_.end(), data, data + length);
        return true;
    }
    bool Flush() {
        if (failed_) return false;
        const bool ok = WriteAll(buffer_.data(), buffer_.size());
        buffer_.clear();
        return ok;
    }
    bool failed() const { return failed_; }
    int error() const { return error_; }
    // Says once why the printer stream could not be written.
    void Report() {
        if (!failed_ || reported_) return;
        reported_ = true;
        LogLine(std::string("ERROR: cannot write the printer stream to standard output: ") + std::strerror(error_));
    }

private:
    static constexpr std::size_t kBufferBytes = 1 << 16;

    bool WriteAll(const std::uint8_t* data, std::size_t length) {
        while (length > 0) {
            const ssize_t n = ::write(STDOUT_FILENO, data, length);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failed_ = true;
                error_ = n < 0 ? errno : EIO;
                Report();
                return false;
            }
            data += n;
            length -= static_cast<std::size_t>(n);
        }
        return true;
    }

    std::vector<std::uint8_t> buffer_;
    bool failed_ = false;
    bool reported_ = false;
    int error_ = 0;
};

// Copies 2 and up: the job's stream, kept as it is written in an unlinked
// temporary file (in $TMPDIR, or /tmp), is sent again whole after the job,
// once per copy (collated copies, each a complete job), a page at a time
// so that a cancel ends a copy at a page's end. Memory holds a piece of
// 64 KiB and one offset per page.
class CopyKeeper {
public:
    bool Open() {
        const char* dir = std::getenv("TMPDIR");
        std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/om-copies-XXXXXX";
        fd_ = ::mkstemp(pattern.data());
        if (fd_ < 0) {
            LogLine("ERROR: cannot keep the printer stream for its copies (" + pattern + "): " + std::strerror(errno));
            return false;
        }
        ::unlink(pattern.c_str());
        return true;
    }
    ~CopyKeeper() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool active() const { return fd_ >= 0; }

    bool Keep(const std::uint8_t* data, std::size_t length) {
        while (length > 0) {
            const ssize_t n = ::write(fd_, data, length);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                LogLine(std::string("ERROR: cannot keep the printer stream for its copies: ") +
                        std::strerror(n < 0 ? errno : EIO));
                return false;
            }
            data += n;
            length -= static_cast<std::size_t>(n);
            size_ += static_cast<std::uint64_t>(n);
        }
        return true;
    }
    void PageEnded() { pageEnds_.push_back(size_); }

    // Sends copies 2 to `copies`; false when writing failed. Stops at a
    // page's end when the job is cancelled.
    bool Replay(int copies, bool (*write)(void*, const std::uint8_t*, std::size_t), void* output,
                const std::function<bool()>& flush) {
        if (!pageEnds_.empty()) pageEnds_.back() = size_;   // what came after the last page goes with it
        std::vector<std::uint8_t> piece(1 << 16);
        for (int copy = 2; copy <= copies; ++copy) {
            std::uint64_t at = 0;
            for (std::size_t page = 0; page < pageEnds_.size(); ++page) {
                if (CancelRequested()) {
                    LogLine("INFO: cancelled in copy " + std::to_string(copy) + " after " + std::to_string(page) +
                            (page == 1 ? " page" : " pages"));
                    return true;
                }
                for (const std::uint64_t end = pageEnds_[page]; at < end;) {
                    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), end - at));
                    const ssize_t n = ::pread(fd_, piece.data(), want, static_cast<off_t>(at));
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) {
                        LogLine(std::string("ERROR: cannot read back the printer stream for its copies: ") +
                                std::strerror(n < 0 ? errno : EIO));
                        return false;
                    }
                    if (!write(output, piece.data(), static_cast<std::size_t>(n))) return false;
                    at += static_cast<std::uint64_t>(n);
                }
                if (!flush()) return false;
                LogLine("PAGE: " + std::to_string(page + 1) + " 1");
            }
            LogLine("INFO: copy " + std::to_string(copy) + " of " + std::to_string(copies) + " printed");
        }
        return true;
    }

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::vector<std::uint64_t> pageEnds_;
};

struct Destination {
    Output* output;
    CopyKeeper* copies;
};

bool WriteOutput(void* output, const std::uint8_t* data, std::size_t length) {
    return static_cast<Output*>(output)->Write(data, length);
}

bool WriteAndKeep(void* destination, const std::uint8_t* data, std::size_t length) {
    auto* d = static_cast<Destination*>(destination);
    return d->output->Write(data, length) && (!d->copies->active() || d->copies->Keep(data, length));
}

// The copies argument: 1 to 9999; anything else is one copy, with a warning.
int Copies(const char* text) {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || n < 1 || n > 9999) {
        LogLine(std::string("WARNING: copies '") + text + "' is not a number from 1 to 9999; printing one copy");
        return 1;
    }
    return static_cast<int>(n);
}

}  // namespace

int main(int argc, char** argv) {
    if (!OpenClosedStandardFds()) return 1;   // nowhere to say why
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argc > 0 ? argv[0] : "om-rastertoprn");
        return 1;
    }
    // A closed reader gives an error from write, not a signal that kills
    // the filter without a word.
    std::signal(SIGPIPE, SIG_IGN);
    if (::pipe2(gCancelPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        LogLine(std::string("ERROR: cannot set up cancelling: ") + std::strerror(errno));
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);

    om::filter::FdSource input{STDIN_FILENO, gCancelPipe[0], false, 0};
    if (argc == 7) {
        // Opening a FIFO waits for its writer: SIGTERM meanwhile is a cancel.
        do {
            input.fd = ::open(argv[6], O_RDONLY | O_CLOEXEC);
        } while (input.fd < 0 && errno == EINTR && !CancelRequested());
        if (input.fd < 0 && CancelRequested()) {
            LogLine("INFO: cancelled before the raster file was opened; 0 pages printed");
            return 0;
        }
        const std::string cannot = std::string("ERROR: cannot open the raster file ") + argv[6] + ": ";
        if (input.fd < 0) {
            LogLine(cannot + std::strerror(errno));
            return 1;
        }
        struct stat st {};
        if (::fstat(input.fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            LogLine(cannot + std::strerror(EISDIR));
            return 1;
        }
    }

    om::filter::FilterOptions options = om::filter::ParseFilterOptions(argv[5]);
    // The PPD (for its *cupsICCProfile) and CUPS's data folder, as CUPS
    // sets them for its filters.
    const char* ppd = std::getenv("PPD");
    const char* dataDir = std::getenv("CUPS_DATADIR");
    options.ppdPath = ppd != nullptr ? ppd : "";
    options.cupsDataDir = dataDir != nullptr ? dataDir : "";
    // Error diffusion on a thread of its own where it pays
    // (om::host::PipelinePays); OM_PIPELINE=on or off in the environment
    // forces it either way, for benchmarks.
    using Pipelining = om::filter::FilterOptions::Pipelining;
    const char* pipeline = std::getenv("OM_PIPELINE");
    options.pipelining = pipeline == nullptr                  ? Pipelining::kWherePays
                         : std::strcmp(pipeline, "on") == 0  ? Pipelining::kOn
                         : std::strcmp(pipeline, "off") == 0 ? Pipelining::kOff
                                                             : Pipelining::kWherePays;
    Output output;
    const int copies = Copies(argv[4]);
    CopyKeeper keeper;
    if (copies > 1 && !keeper.Open()) return 1;
    Destination destination{&output, &keeper};
    const auto flushPage = [&output, &keeper] {
        if (!output.Flush()) return false;
        if (keeper.active()) keeper.PageEnded();
        return true;
    };
    om::filter::FilterResult result =
        om::filter::PrintCupsRaster({om::filter::ReadFd, &input, om::filter::FdFailure}, options,
                                    {WriteAndKeep, &destination}, LogLine, flushPage, CancelRequested);
    if (result.ok && !result.cancelled && copies > 1 && output.Flush() &&
        !keeper.Replay(copies, WriteOutput, &output, [&output] { return output.Flush(); })) {
        output.Report();
        result.ok = false;
    }
    if (input.fd != STDIN_FILENO) ::close(input.fd);

    if (!output.Flush() && result.ok) {
        output.Report();
        result.ok = false;
    }
    if (result.ok && result.cancelled) {
        LogLine("INFO: cancelled; " + std::to_string(result.pages) + (result.pages == 1 ? " page" : " pages") +
                " printed whole");
    } else if (result.ok) {
        LogLine("INFO: " + std::to_string(result.pages) + (result.pages == 1 ? " page" : " pages") + " printed");
    }
    return result.ok ? 0 : 1;
}
