// filter/om_rastertoprn.cpp - om-rastertoprn: the CUPS raster filter
//
// A CUPS filter: om-rastertoprn job-id user title copies options [file].
// Reads CUPS raster from the file or standard input, writes the printer
// command stream to standard output and reports on standard error with
// INFO:, PAGE: and ERROR: lines. Exit status 0 when every page was printed,
// 1 otherwise. Copies are left to CUPS (the PPD says *cupsManualCopies: True),
// so the copies argument is not read.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "filter/cups_raster.h"

namespace {

bool WriteStdout(void*, const std::uint8_t* data, std::size_t length) {
    return std::fwrite(data, 1, length, stdout) == length;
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

    int fd = STDIN_FILENO;
    if (argc == 7) {
        fd = ::open(argv[6], O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            LogLine(std::string("ERROR: cannot open the raster file: ") + std::strerror(errno));
            return 1;
        }
    }
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);

    const om::filter::FilterOptions options = om::filter::ParseFilterOptions(argv[5]);
    const auto flush = [] { return std::fflush(stdout) == 0; };
    om::filter::FilterResult result =
        om::filter::PrintCupsRaster(fd, options, {WriteStdout, nullptr}, LogLine, flush);
    if (fd != STDIN_FILENO) ::close(fd);

    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        if (result.ok) LogLine(std::string("ERROR: the printer stream could not be written: ") + std::strerror(errno));
        result.ok = false;
    }
    if (result.ok) LogLine("INFO: " + std::to_string(result.pages) + (result.pages == 1 ? " page" : " pages") + " printed");
    return result.ok ? 0 : 1;
}
