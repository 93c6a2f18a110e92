// tools/common/file_io.cpp - inputs, outputs through a temporary file
#include "tools/common/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "tools/common/cli.h"

namespace om::tools {
namespace {

// Temporary files of the outputs that are open, for the signal handler.
// A slot is filled completely before it is marked in use.
constexpr int kTempSlots = 16;
constexpr std::size_t kTempPathMax = 4096;
char g_tempPaths[kTempSlots][kTempPathMax];
volatile std::sig_atomic_t g_tempInUse[kTempSlots];
bool g_handlersInstalled = false;

extern "C" void RemoveTempFilesAndDie(int sig) {
    for (int i = 0; i < kTempSlots; ++i) {
        if (g_tempInUse[i]) ::unlink(g_tempPaths[i]);
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void InstallHandlers() {
    if (g_handlersInstalled) return;
    g_handlersInstalled = true;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, RemoveTempFilesAndDie);
}

void RegisterTemp(const std::string& path) {
    if (path.size() >= kTempPathMax) return;
    for (int i = 0; i < kTempSlots; ++i) {
        if (!g_tempInUse[i]) {
            std::memcpy(g_tempPaths[i], path.c_str(), path.size() + 1);
            g_tempInUse[i] = 1;
            return;
        }
    }
}

void UnregisterTemp(const std::string& path) {
    for (int i = 0; i < kTempSlots; ++i) {
        if (g_tempInUse[i] && path == g_tempPaths[i]) g_tempInUse[i] = 0;
    }
}

std::string ErrnoText() { return std::strerror(errno); }

}  // namespace

std::string DisplayName(const std::string& path) {
    return path == "-" ? std::string("standard input") : path;
}

InputFile::InputFile(const std::string& path) : name_(DisplayName(path)) {
    if (path == "-") {
        file_ = stdin;
        return;
    }
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) Fail("cannot open " + path + ": " + ErrnoText());
    owned_ = true;
}

InputFile::~InputFile() {
    if (owned_) std::fclose(file_);
}

std::vector<std::uint8_t> ReadAll(const std::string& path) {
    InputFile in(path);
    std::vector<std::uint8_t> data;
    std::uint8_t buf[65536];
    while (true) {
        const std::size_t n = std::fread(buf, 1, sizeof buf, in.stream());
        data.insert(data.end(), buf, buf + n);
        if (n < sizeof buf) break;
    }
    if (std::ferror(in.stream())) Fail("cannot read " + in.name() + ": " + ErrnoText());
    return data;
}

OutputFile::OutputFile(const std::string& path) : path_(path) {
    if (path == "-") {
        file_ = stdout;
        toStdout_ = true;
        path_ = "standard output";
        return;
    }
    const std::size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) Fail("output " + path + " names a directory, not a file");
    std::string pattern = dir + "." + base + ".XXXXXX";
    InstallHandlers();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) Fail("cannot create a file in " + (dir.empty() ? std::string(".") : dir) + ": " + ErrnoText());
    tempPath_ = pattern;
    RegisterTemp(tempPath_);
    // mkstemp creates the file 0600; give it the permissions a new file gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    file_ = ::fdopen(fd, "wb");
    if (file_ == nullptr) {
        ::close(fd);
        Discard();
        Fail("cannot write " + path + ": " + ErrnoText());
    }
}

OutputFile::~OutputFile() {
    if (!committed_) Discard();
}

void OutputFile::Write(const void* data, std::size_t size) {
    if (size == 0) return;
    if (std::fwrite(data, 1, size, file_) != size) Fail("cannot write " + path_ + ": " + ErrnoText());
}

void OutputFile::Commit() {
    if (toStdout_) {
        if (std::fflush(stdout) != 0) Fail("cannot write standard output: " + ErrnoText());
        committed_ = true;
        return;
    }
    const bool written = std::fflush(file_) == 0 && !std::ferror(file_);
    const int closed = std::fclose(file_);
    file_ = nullptr;
    if (!written || closed != 0) Fail("cannot write " + path_ + ": " + ErrnoText());
    if (std::rename(tempPath_.c_str(), path_.c_str()) != 0) {
        Fail("cannot rename " + tempPath_ + " to " + path_ + ": " + ErrnoText());
    }
    UnregisterTemp(tempPath_);
    committed_ = true;
}

void OutputFile::Discard() {
    if (toStdout_) return;
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!tempPath_.empty()) {
        ::unlink(tempPath_.c_str());
        UnregisterTemp(tempPath_);
    }
}

}  // namespace om::tools
