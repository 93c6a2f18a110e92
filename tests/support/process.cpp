// tests/support/process.cpp - running programs from tests, files, PATH
#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace om::test {
namespace {

// An unlinked scratch file for one captured stream: nothing is left behind
// and nothing shows in the test's directory.
int CaptureFile() {
    // mkostemp fills in the XXXXXX and opens the file with O_CLOEXEC, so other children do not
    // inherit it. The unlink leaves the file alive only as long as the descriptor, and the result
    // is -1 when the file cannot be made.
    std::string pattern = (std::filesystem::temp_directory_path() / "om-run-XXXXXX").string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(pattern.c_str());
    return fd;
}

std::string ReadAll(int fd) {
    std::string bytes;
    // The child wrote through the same open file, which leaves the offset at the end, so the
    // reader rewinds before reading.
    if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0) return bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        // Reading stops at end of file or at any read error, keeping what it read so far.
        if (n <= 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    return bytes;
}

// Waits for the child until the deadline; true when it ended (status and
// usage filled), false when the deadline passed first.
bool WaitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline, int& status, rusage& usage) {
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        const pid_t got = ::wait4(pid, &status, WNOHANG, &usage);
        // A wait4 failure other than EINTR also counts as ended, which stops the polling; status
        // and usage are then left as they were.
        if (got == pid || (got < 0 && errno != EINTR)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
        // The pauses run 1, 2, 4, 8 and 16 ms, then stay at 32 ms.
        if (pause < std::chrono::milliseconds(20)) pause *= 2;
    }
}

}  // namespace

RunResult RunCommand(const std::string& command, const std::filesystem::path& dir, int seconds) {
    RunResult result;
    const int out = CaptureFile(), err = CaptureFile();
    // Standard input is set to /dev/null rather than to the test's own input.
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const std::string where = dir.string();
    // The fork happens only when all three descriptors opened; otherwise pid -1 takes the error
    // path below.
    const pid_t pid = out < 0 || err < 0 || in < 0 ? -1 : ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on: the test may have threads.
        ::setpgid(0, 0);
        ::signal(SIGPIPE, SIG_DFL);
        // A forked child keeps the calling thread's signal mask, and exec keeps it too, so the
        // mask is cleared for the shell.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // The dup2 copies do not carry O_CLOEXEC, so the shell keeps descriptors 0, 1 and 2, while
        // the originals close at exec. Status 127 marks a child that could not be set up or
        // exec'd.
        if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(where.c_str()) != 0) ::_exit(127);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) {
        result.err = "cannot start /bin/sh";
    } else {
        ::setpgid(pid, pid);   // also here, so that a kill below finds the group at once
        int status = 0;
        rusage usage{};
        // With the default 300 seconds and kTimeScale 4, the limit becomes 1200 seconds.
        if (!WaitUntil(pid, std::chrono::steady_clock::now() + std::chrono::seconds(seconds * kTimeScale), status,
                       usage)) {
            result.timedOut = true;
            ::kill(-pid, SIGTERM);
            // A process group that outlives SIGTERM by 5 seconds gets SIGKILL, and the blocking
            // wait4 reaps the shell.
            if (!WaitUntil(pid, std::chrono::steady_clock::now() + std::chrono::seconds(5), status, usage)) {
                ::kill(-pid, SIGKILL);
                while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
                }
            }
        }
        result.maxResidentKb = usage.ru_maxrss;
        if (result.timedOut) {
            // A shell ended by signal 9 gives 137. When neither WIFEXITED nor WIFSIGNALED holds,
            // exitCode keeps -1.
            result.exitCode = 124;
        } else if (WIFEXITED(status)) {
            result.exitCode = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.exitCode = 128 + WTERMSIG(status);
        }
        result.out = ReadAll(out);
        result.err = ReadAll(err);
    }
    // The capture files were unlinked, so closing them here removes them.
    for (const int fd : {out, err, in}) {
        if (fd >= 0) ::close(fd);
    }
    return result;
}

std::filesystem::path MakeScratchDir(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the XXXXXX in place and creates the directory with mode 0700.
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened leaves the stream failed, and the result is an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    WriteFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool HaveProgram(const std::string& name) {
    const auto executable = [](const std::string& file) {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0;
    };
    if (name.empty()) return false;
    if (name.find('/') != std::string::npos) return executable(name);
    const char* path = std::getenv("PATH");
    // When PATH is unset, a default search list is used.
    std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    for (;;) {
        const std::size_t colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        // An empty PATH entry, as in a leading colon or "::", stands for the current directory.
        if (executable((dir.empty() ? std::string(".") : std::string(dir)) + "/" + name)) return true;
        if (colon == std::string_view::npos) return false;
        dirs.remove_prefix(colon + 1);
    }
}

bool MakeMemoryDevice(const std::filesystem::path& path, unsigned minor) {
    // Making a device node needs root. Opening the node for writing also fails on a file system
    // mounted nodev, which the caller learns as false.
    if (::geteuid() != 0) return false;
    if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0) return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace om::test
