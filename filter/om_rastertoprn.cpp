// filter/om_rastertoprn.cpp - om-rastertoprn: the CUPS raster filter
//
// A CUPS filter: om-rastertoprn job-id user title copies options [file].
// Reads CUPS raster from the file or standard input, writes the printer
// command stream to standard output and reports on standard error with
// INFO:, PAGE:, WARNING: and ERROR: lines. Exit status 0 when every page
// was printed or the job was cancelled, 1 otherwise. Copies are left to
// CUPS (the PPD says *cupsManualCopies: True), so the copies argument is
// not read.
//
// CUPS cancels a job with SIGTERM. The handler only sets a flag and writes
// a byte to a pipe (which wakes a read that waits for input); the filter
// then stops reading, ends the page it is printing as the module ends
// pages, closes the module job, and exits with status 0, so the printer
// gets a complete stream.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

private:
    static constexpr std::size_t kBufferBytes = 1 << 16;

    bool WriteAll(const std::uint8_t* data, std::size_t length) {
        while (length > 0) {
            const ssize_t n = ::write(STDOUT_FILENO, data, length);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failed_ = true;
                error_ = n < 0 ? errno : EIO;
                return false;
            }
            data += n;
            length -= static_cast<std::size_t>(n);
        }
        return true;
    }

    std::vector<std::uint8_t> buffer_;
    bool failed_ = false;
    int error_ = 0;
};

bool WriteOutput(void* output, const std::uint8_t* data, std::size_t length) {
    return static_cast<Output*>(output)->Write(data, length);
}

void LogLine(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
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
        input.fd = ::open(argv[6], O_RDONLY | O_CLOEXEC);
        if (input.fd < 0) {
            LogLine(std::string("ERROR: cannot open the raster file: ") + std::strerror(errno));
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
    om::filter::FilterResult result =
        om::filter::PrintCupsRaster({om::filter::ReadFd, &input}, options, {WriteOutput, &output}, LogLine,
                                    [&output] { return output.Flush(); }, CancelRequested);
    if (input.fd != STDIN_FILENO) ::close(input.fd);

    if (!output.Flush() && result.ok) {
        LogLine(std::string("ERROR: the printer stream could not be written: ") + std::strerror(output.error()));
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
