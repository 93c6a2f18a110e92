// tests/printer_app/app_fixture.h - one om-printer-app server per test
//
// Every test starts its own server on a free loopback port, with spool,
// state, log and device files in a directory of its own under the build
// (OM_PRINTER_APP_WORK). The server runs under `timeout`, is asked to shut
// down at the end of the test and is killed when it does not go. Every
// other program (ipptool, Ghostscript, the tools, Chromium) runs with a
// time limit too (RunCommand, tests/support/process.h). The program is started through a symbolic link with a name
// of the test's own, because PAPPL names the domain socket of the
// sub-commands after the program: tests running side by side do not meet.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

namespace om::test {

inline const std::string kApp = OM_PRINTER_APP_BIN;
inline const std::string kPrint = OM_PRINT_BIN;
inline const std::string kDump = OM_DUMP_BIN;
inline const std::string kRender = OM_RENDER_BIN;

#ifdef OM_PRINTER_APP_SANITIZED
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

using Ran = RunResult;

// A port on 127.0.0.1 that nothing listens on just now.
inline int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
}

inline bool PortAnswers(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// The state of a job as ipptool reads it: "completed", "aborted" ...
struct JobStatus {
    std::string state;
    std::string message;
};

class PrinterApp : public ::testing::Test {
protected:
    void SetUp() override {
        // The sanitized build: PAPPL's own leaks at exit are not ours.
        if (kSanitized) {
            ::setenv("LSAN_OPTIONS", "suppressions=" OM_PRINTER_APP_LSAN_SUPPRESSIONS ":print_suppressions=0", 1);
        }
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        name_ = "omapp" + std::to_string(::getpid());
        dir_ = std::filesystem::path(OM_PRINTER_APP_WORK) /
               (std::string(info->test_suite_name()) + "." + info->name() + "-" + std::to_string(::getpid()));
        for (char& c : name_) c = static_cast<char>(c == '/' ? '_' : c);
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "out");
        std::filesystem::create_symlink(kApp, dir_ / name_);
    }

    void TearDown() override {
        StopServer();
        // PAPPL leaves its domain socket behind; it is named after this test.
        const std::string uid = std::to_string(::getuid());
        const char* const dirs[] = {"/run", std::getenv("XDG_RUNTIME_DIR"), std::getenv("TMPDIR"), "/tmp"};
        for (const char* dir : dirs) {
            if (dir == nullptr) continue;
            std::filesystem::remove(std::string(dir) + "/" + name_ + ".sock");
            std::filesystem::remove(std::string(dir) + "/" + name_ + uid + ".sock");
        }
        // What the sanitizers found in the server.
        const std::string server = ReadFile(Path("server.out"));
        for (const char* finding : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
            EXPECT_EQ(server.find(finding), std::string::npos) << server;
        }
        if (!HasFailure()) std::filesystem::remove_all(dir_);
    }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    // Runs a shell command line in the test's directory, bounded in time.
    Ran Run(const std::string& command, int seconds = 60) const { return RunCommand(command, dir_, seconds); }

    // The application's command line (a sub-command and its arguments).
    Ran App(const std::string& args, int seconds = 60) const { return Run("./" + name_ + " " + args, seconds); }

    // Starts the server; extra: more -o options. False when it does not
    // answer within 20 seconds (times kTimeScale: longer under an emulator).
    bool StartServer(const std::string& extra = "", int seconds = 240) {
        port_ = FreeLoopbackPort();
        const std::string command = "cd '" + dir_.string() + "' && (timeout -k 5 " + std::to_string(seconds) + " ./" +
                                    name_ + " server -o server-port=" + std::to_string(port_) +
                                    " -o spool-directory=" + Path("spool") + " -o state-file=" + Path("state") +
                                    " -o log-file=" + Path("log") + " -o log-level=debug " + extra +
                                    " >server.out 2>&1 & echo $! >server.pid)";
        if (std::system(command.c_str()) != 0) return false;
        serverPid_ = std::atoi(ReadFile(Path("server.pid")).c_str());
        for (int i = 0; i < 200 * kTimeScale; ++i) {
            if (PortAnswers(port_)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // SIGTERM (the timeout wrapper passes it on), which PAPPL acts on at
    // once. Not the shutdown sub-command: PAPPL 1.3 frees the system while
    // the thread of that sub-command's connection may still log its
    // closing, a use after free that the sanitized build sees whenever the
    // sub-command takes a moment to exit (LeakSanitizer's check at exit).
    void StopServer() {
        if (serverPid_ <= 0) return;
        if (::kill(serverPid_, 0) == 0) ::kill(serverPid_, SIGTERM);
        for (int i = 0; i < 300 && ::kill(serverPid_, 0) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        serverPid_ = -1;
    }

    // Adds a printer whose jobs go to files in out/ (named after the jobs).
    void AddPrinter(const std::string& printer, const std::string& driver) {
        const Ran r = App("add -d " + printer + " -m " + driver + " -v file://" + Path("out"));
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    }

    std::string PrinterUri(const std::string& printer) const {
        return "ipp://127.0.0.1:" + std::to_string(port_) + "/ipp/print/" + printer;
    }

    // Print-Job through ipptool with the given job attributes (ipptool
    // ATTR lines); the job's id, or 0.
    int IppPrint(const std::string& printer, const std::string& file, const std::string& format,
                 const std::string& jobName, const std::string& jobAttributes = "", int seconds = 30,
                 bool mayFail = false) {
        WriteFile(Path("print.test"),
                  "{\n OPERATION Print-Job\n GROUP operation-attributes-tag\n"
                  " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
                  " ATTR uri printer-uri $uri\n ATTR name requesting-user-name $user\n"
                  " ATTR mimeMediaType document-format " + format + "\n ATTR name job-name \"" + jobName + "\"\n"
                  " GROUP job-attributes-tag\n" + jobAttributes + "\n FILE " + file + "\n"
                  " STATUS successful-ok\n DISPLAY job-id\n}\n");
        const Ran r = Run("ipptool -T " + std::to_string(seconds) + " -c " + PrinterUri(printer) + " print.test",
                          seconds + 30);
        if (!mayFail) {
            EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        }
        const std::size_t nl = r.out.find('\n');
        return nl == std::string::npos ? 0 : std::atoi(r.out.c_str() + nl + 1);
    }

    // The newest job of a printer (0 when it has none).
    int LastJobId(const std::string& printer) {
        WriteFile(Path("jobs.test"),
                  "{\n OPERATION Get-Jobs\n GROUP operation-attributes-tag\n"
                  " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
                  " ATTR uri printer-uri $uri\n ATTR name requesting-user-name $user\n"
                  " ATTR keyword which-jobs all\n STATUS successful-ok\n DISPLAY job-id\n}\n");
        const Ran r = Run("ipptool -T 10 -c " + PrinterUri(printer) + " jobs.test", 20);
        int last = 0;
        std::size_t at = r.out.find('\n');
        while (at != std::string::npos && at + 1 < r.out.size()) {
            last = std::max(last, std::atoi(r.out.c_str() + at + 1));
            at = r.out.find('\n', at + 1);
        }
        return last;
    }

    JobStatus Status(const std::string& printer, int job) {
        WriteFile(Path("status.test"),
                  "{\n OPERATION Get-Job-Attributes\n GROUP operation-attributes-tag\n"
                  " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
                  " ATTR uri printer-uri $uri\n ATTR integer job-id " + std::to_string(job) + "\n"
                  " ATTR name requesting-user-name $user\n STATUS successful-ok\n"
                  " DISPLAY job-state\n DISPLAY job-state-message\n}\n");
        const Ran r = Run("ipptool -T 10 -c " + PrinterUri(printer) + " status.test", 20);
        JobStatus s;
        const std::size_t nl = r.out.find('\n');
        if (nl == std::string::npos) return s;
        std::string row = r.out.substr(nl + 1);
        while (!row.empty() && (row.back() == '\n' || row.back() == '\r')) row.pop_back();
        const std::size_t comma = row.find(',');
        s.state = row.substr(0, comma);
        if (comma != std::string::npos) s.message = row.substr(comma + 1);
        if (s.message.size() >= 2 && s.message.front() == '"' && s.message.back() == '"') {
            s.message = s.message.substr(1, s.message.size() - 2);
        }
        return s;
    }

    // Waits until the job has ended (completed, aborted, cancelled).
    JobStatus WaitJob(const std::string& printer, int job, int seconds = 120) {
        JobStatus s;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            s = Status(printer, job);
            if (s.state == "completed" || s.state == "aborted" || s.state == "canceled") return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "job " << job << " on " << printer << " did not end within " << seconds << " s (state '"
                      << s.state << "')";
        return s;
    }

    // The stream a job wrote to out/ (named NAME-ID.prn after the job; the
    // newest of that name).
    std::string Output(const std::string& jobName) const {
        std::filesystem::path newest;
        int newestId = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir_ / "out")) {
            const std::string file = entry.path().filename().string();
            if (file.size() <= jobName.size() + 5 || file.compare(0, jobName.size() + 1, jobName + "-") != 0 ||
                file.compare(file.size() - 4, 4, ".prn") != 0) {
                continue;
            }
            const std::string id = file.substr(jobName.size() + 1, file.size() - jobName.size() - 5);
            if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
            if (std::atoi(id.c_str()) > newestId) newestId = std::atoi(id.c_str()), newest = entry.path();
        }
        return newest.empty() ? std::string() : ReadFile(newest);
    }

    std::filesystem::path dir_;
    std::string name_;
    int port_ = 0;
    int serverPid_ = -1;
};

}  // namespace om::test
