// What a client, another local user or the machine's own troubles cannot do
// to the server: names from clients never become the state's directives or
// the log's lines, the domain sockets are the server's user's alone from
// their first moment and cannot be taken over beforehand, the program
// typed by name starts its server, an idle server leaves its state and log
// alone, a log on standard error past a mebibyte does not hang it, and
// libpappl's calls reach the functions the application takes the place of.
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "printer-app/intake_guard.h"
#include "printer-app/interposed.h"
#include "support/process.h"
#include "tests/printer_app/app_fixture.h"
#include "tests/printer_app/server_fixture.h"

namespace om::test {
namespace {

using app::CheckFormFields;
using app::CheckInterposed;
using app::Interposed;
using app::InterposedCheck;
using app::kInterposed;
using app::PlainText;

class Safety : public PrinterApp {
protected:
    // A sub-command whose exit status counts. (In the sanitized build
    // PAPPL's sub-commands end with their connection to the server still
    // open, which LeakSanitizer would make exit status 1.)
    Ran SubCommand(const std::string& args, int seconds = 60) const {
        return Run(std::string(kSanitized ? "ASAN_OPTIONS=detect_leaks=0 " : "") + "./" + name_ + " " + args, seconds);
    }

    http_t* Connect() const {
        return httpConnect2("127.0.0.1", port_, nullptr, AF_INET, HTTP_ENCRYPTION_IF_REQUESTED, 1, 10000, nullptr);
    }

    // Print-Job of a PNG with this job name and user name: the status.
    ipp_status_t PrintNamed(const std::string& printer, const std::string& jobName, const std::string& user) {
        http_t* http = Connect();
        ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, PrinterUri(printer).c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, user.c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, jobName.c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "image/png");
        ipp_t* response = cupsDoFileRequest(http, request, ("/ipp/print/" + printer).c_str(), Path("a.png").c_str());
        const ipp_status_t status = response != nullptr ? ippGetStatusCode(response) : cupsLastError();
        ippDelete(response);
        httpClose(http);
        return status;
    }

    // Set-Printer-Attributes of one text attribute: the status.
    ipp_status_t SetPrinterText(const std::string& printer, const char* name, const std::string& value) {
        http_t* http = Connect();
        ipp_t* request = ippNewRequest(IPP_OP_SET_PRINTER_ATTRIBUTES);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, PrinterUri(printer).c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "root");
        ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_TEXT, name, nullptr, value.c_str());
        ipp_t* response = cupsDoRequest(http, request, ("/ipp/print/" + printer).c_str());
        const ipp_status_t status = response != nullptr ? ippGetStatusCode(response) : cupsLastError();
        ippDelete(response);
        httpClose(http);
        return status;
    }

    // Every job of the printer: (job-name, job-originating-user-name).
    std::vector<std::pair<std::string, std::string>> JobNames(const std::string& printer) {
        std::vector<std::pair<std::string, std::string>> jobs;
        http_t* http = Connect();
        ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, PrinterUri(printer).c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
        const char* const wanted[] = {"job-id", "job-name", "job-originating-user-name"};
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, wanted);
        ipp_t* response = cupsDoRequest(http, request, ("/ipp/print/" + printer).c_str());
        std::string name, user;
        for (ipp_attribute_t* a = ippFirstAttribute(response); a != nullptr; a = ippNextAttribute(response)) {
            const char* n = ippGetName(a);
            if (n == nullptr) {
                if (!name.empty() || !user.empty()) jobs.emplace_back(name, user);
                name.clear();
                user.clear();
            } else if (std::string(n) == "job-name") {
                name = ippGetString(a, 0, nullptr);
            } else if (std::string(n) == "job-originating-user-name") {
                user = ippGetString(a, 0, nullptr);
            }
        }
        if (!name.empty() || !user.empty()) jobs.emplace_back(name, user);
        ippDelete(response);
        httpClose(http);
        return jobs;
    }

    // The state file's directives other than the jobs' and counters'.
    std::string StateSettings() {
        std::string kept;
        std::istringstream in(ReadFile(Path("state")));
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("Job ", 0) == 0 || line.rfind("NextJobId", 0) == 0 || line.rfind("ImpressionsCompleted", 0) == 0) continue;
            kept += line + "\n";
        }
        return kept;
    }

    void WritePng() {
        // A 1x1 white PNG.
        static const unsigned char kPng[] = {
            0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
            0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xde, 0x00,
            0x00, 0x00, 0x0c, 0x49, 0x44, 0x41, 0x54, 0x08, 0xd7, 0x63, 0xf8, 0xff, 0xff, 0x3f, 0x00, 0x05, 0xfe,
            0x02, 0xfe, 0xdc, 0xcc, 0x59, 0xe7, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60,
            0x82};
        WriteFile(Path("a.png"), std::string(reinterpret_cast<const char*>(kPng), sizeof kPng));
    }

    // Waits until no job of the printer is pending or processing.
    void WaitIdle(const std::string& printer) {
        for (int i = 0; i < 600; ++i) {
            const Ran r = App("jobs -d " + printer);
            if (r.out.find("pending") == std::string::npos && r.out.find("processing") == std::string::npos) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
};

// A connection to a domain socket from another user (uid, gid): whether it
// was accepted.
bool ConnectsAs(uid_t uid, const std::string& path) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
        const int fd = ::socket(AF_LOCAL, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_LOCAL;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        ::_exit(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(Safety, ClientNamesReadBackAsThemselvesAndNeverBecomeDirectives) {
    WritePng();
    ASSERT_TRUE(StartServer());
    AddPrinter("p1", "om_k");
    // Kept as they are.
    const std::vector<std::pair<std::string, std::string>> kept = {
        {"quote \" and \\ backslash \\\\ and # hash", "user \"q\" \\"},
        // (Not 255 octets: the printer's file device names its output after
        // the job, and the file system takes names of 255 octets at most.)
        {std::string(240, '"'), std::string(255, '\\')},
        {"<Printer id=\"9\" name=\"injected\" uri=\"file:///tmp\">", "</Printer> AdminGroup nogroup"},
        {"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x96\xa8", "\xc3\xa9mile"},
    };
    for (const auto& [name, user] : kept) EXPECT_EQ(PrintNamed("p1", name, user), IPP_STATUS_OK) << name;
    // Refused, naming the attribute: what could end a line or move a terminal.
    const std::string inject = "x\n</Printer>\nAdminGroup nogroup\n<Printer id=\"9\" name=\"injected\" uri=\"file://" +
                               Path("stolen") + "\" driver=\"om_k\">\n";
    const std::vector<std::pair<std::string, std::string>> refused = {
        {inject, "u"},           {"a\rb", "u"},          {"bell\a", "u"},     {"esc \x1b[2J", "u"},
        {"del \x7f", "u"},       {"tab\there", "u"},     {"c1 \xc2\x9b", "u"}, {"bad \xff utf-8", "u"},
        {"ok", "user\nAdminGroup nogroup"},              {std::string(256, 'n'), "u"},
    };
    for (const auto& [name, user] : refused) {
        const ipp_status_t status = PrintNamed("p1", name, user);
        EXPECT_TRUE(status == IPP_STATUS_ERROR_BAD_REQUEST || status == IPP_STATUS_ERROR_REQUEST_VALUE)
            << ippErrorString(status) << " for " << name;
    }
    EXPECT_EQ(SetPrinterText("p1", "printer-location", "lab\nAdminGroup nogroup"), IPP_STATUS_ERROR_BAD_REQUEST);
    EXPECT_EQ(SetPrinterText("p1", "printer-organization", "org\r\n</Printer>"), IPP_STATUS_ERROR_BAD_REQUEST);
    WaitIdle("p1");
    const auto before = JobNames("p1");
    ASSERT_EQ(before.size(), kept.size());
    StopServer();
    const std::string settings = StateSettings();

    ASSERT_TRUE(StartServer());
    auto after = JobNames("p1");
    std::sort(after.begin(), after.end());
    auto wanted = kept;
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(after, wanted);
    const std::string log = ReadFile(Path("log"));
    EXPECT_EQ(log.find("Bad Job definition"), std::string::npos);
    EXPECT_EQ(log.find("Unknown directive"), std::string::npos);
    EXPECT_EQ(log.find("\nAdminGroup"), std::string::npos);
    EXPECT_EQ(log.find("\x1b"), std::string::npos);
    const Ran printers = App("printers");
    EXPECT_EQ(printers.out, "p1\n") << printers.err;
    StopServer();
    EXPECT_EQ(StateSettings(), settings);
    EXPECT_EQ(settings.find("nogroup"), std::string::npos) << settings;
    EXPECT_FALSE(std::filesystem::exists(Path("stolen")));
}

TEST(IntakeGuard, PlainTextIsUtf8WithoutControlCharacters) {
    const std::pair<std::string, bool> cases[] = {
        {"", true}, {"plain \"quoted\" \\ # <Printer>", true}, {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true},
        {"a\nb", false}, {"a\rb", false}, {"\t", false}, {"\x1b", false}, {"\x7f", false},
        {"\xc2\x85", false},   // NEL, a C1 control
        {"\xc3", false}, {"\xc0\xaf", false}, {"\xed\xa0\x80", false}, {"\xf4\x90\x80\x80", false}, {"\xff", false},
    };
    for (const auto& [text, plain] : cases) EXPECT_EQ(PlainText(text.data(), text.size()), plain) << text;
    cups_option_t* form = nullptr;
    int count = cupsAddOption("location", "lab 2", 0, &form);
    EXPECT_EQ(CheckFormFields(count, form), "");
    count = cupsAddOption("organization", "x\nAdminGroup nogroup", count, &form);
    EXPECT_EQ(CheckFormFields(count, form), "organization");
    cupsFreeOptions(count, form);
}

TEST_F(Safety, DomainSocketsArePrivateFromTheirFirstMoment) {
    // The sub-commands' socket (root's, in /run) and a listen-socket in a
    // folder every user may enter: the first time each is seen it is the
    // server's user's alone, and another user cannot connect.
    const std::string sub = "/run/" + name_ + ".sock";
    const std::filesystem::path open = MakeScratchDir("om-open");   // short: socket paths are
    ASSERT_FALSE(open.empty());
    ::chmod(open.c_str(), 0755);
    const std::string extra = (open / "extra.sock").string();
    std::filesystem::remove(sub);
    port_ = FreeLoopbackPort();
    const std::string command = "cd '" + dir_.string() + "' && (timeout -k 5 240 ./" + name_ +
                                " server -o server-port=" + std::to_string(port_) + " -o spool-directory=" +
                                Path("spool") + " -o log-file=" + Path("log") + " -o listen-socket=" + extra +
                                " >server.out 2>&1 & echo $! >server.pid)";
    ASSERT_EQ(std::system(command.c_str()), 0);
    serverPid_ = std::atoi(ReadFile(Path("server.pid")).c_str());
    for (const std::string& path : {sub, extra}) {
        struct stat st {};
        bool seen = false;
        for (int i = 0; i < 40000 && !seen; ++i) {
            seen = ::lstat(path.c_str(), &st) == 0;
            if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        ASSERT_TRUE(seen) << path;
        EXPECT_TRUE(S_ISSOCK(st.st_mode)) << path;
        EXPECT_EQ(st.st_mode & 077, 0u) << path << " mode " << std::oct << (st.st_mode & 0777);
        EXPECT_FALSE(ConnectsAs(65534, path)) << path;
    }
    for (int i = 0; i < 200 && !PortAnswers(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(ConnectsAs(65534, sub));
    EXPECT_EQ(SubCommand("status").exitCode, 0);
    StopServer();
    std::filesystem::remove_all(open);
}

TEST_F(Safety, AnotherUsersSocketOrFolderIsNeverTakenForTheServer) {
    // The program run by an ordinary user (nobody) with a shared temporary
    // folder; another user (65533) listens first where the sub-commands
    // look for their server: at PAPPL's own place and in the application's
    // folder, made by him. The sub-command refuses, names the folder, and
    // sends him nothing.
    const std::filesystem::path scratch = MakeScratchDir("om-sq");   // short: socket paths are
    ASSERT_FALSE(scratch.empty());
    ::chmod(scratch.c_str(), 0755);
    const std::string tmp = (scratch / "tmp").string();
    std::filesystem::create_directories(tmp);
    ::chmod(tmp.c_str(), 01777);
    ::chmod(dir_.c_str(), 0755);
    const std::string home = Path("home");
    std::filesystem::create_directories(home);
    ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
    WriteFile(Path("secret.txt"), "secret\n");
    ::chmod(Path("secret.txt").c_str(), 0644);
    const std::string folder = tmp + "/om-printer-app-65534";
    const std::vector<std::string> squatted = {tmp + "/" + name_ + "65534.sock", folder + "/" + name_ + "65534.sock"};

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t squatter = ::fork();
    if (squatter == 0) {
        ::close(ready[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(65533) != 0 || ::setuid(65533) != 0) ::_exit(2);
        ::umask(0);
        ::mkdir(folder.c_str(), 0777);
        std::vector<pollfd> fds;
        for (const std::string& path : squatted) {
            const int fd = ::socket(AF_LOCAL, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_LOCAL;
            std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
            if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) ::_exit(3);
            fds.push_back({fd, POLLIN, 0});
        }
        [[maybe_unused]] const ssize_t n = ::write(ready[1], "r", 1);
        // Exit 1: someone connected.
        ::_exit(::poll(fds.data(), fds.size(), 15000) > 0 ? 1 : 0);
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);

    const Ran r = Run("env HOME=" + home + " TMPDIR=" + tmp + " setpriv --reuid=65534 --regid=65534 --clear-groups ./" +
                          name_ + " submit -d p1 secret.txt",
                      30);
    EXPECT_NE(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.err.find(folder), std::string::npos) << r.err;
    ::kill(squatter, SIGTERM);
    int status = 0;
    ::waitpid(squatter, &status, 0);
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "the other user's socket was connected to";
    std::filesystem::remove_all(scratch);
}

TEST_F(Safety, TheProgramTypedByNameStartsItsServer) {
    // No server runs: a sub-command typed by name (found on PATH, from
    // another folder) starts one in the background, and talks to it.
    const std::string home = Path("home");
    std::filesystem::create_directories(home);
    const std::string env = std::string(kSanitized ? "ASAN_OPTIONS=detect_leaks=0 " : "") + "HOME=" + home +
                            " XDG_STATE_HOME= PATH=" + dir_.string() + ":$PATH ";
    const Ran r = RunCommand("env " + env + name_ + " printers && env " + env + name_ + " shutdown", "/", 60);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("Unable to start server"), std::string::npos) << r.err;
}

TEST_F(Safety, AnIdleServerNeitherWritesItsStateNorLogs) {
    WritePng();
    ASSERT_TRUE(StartServer());
    AddPrinter("p1", "om_k");
    EXPECT_EQ(PrintNamed("p1", "one", "u"), IPP_STATUS_OK);
    WaitIdle("p1");
    // The last change saved, and the printer's DNS-SD attempt made.
    std::this_thread::sleep_for(std::chrono::seconds(6));
    struct stat before {};
    ASSERT_EQ(::stat(Path("state").c_str(), &before), 0);
    const std::string log = ReadFile(Path("log"));
    std::this_thread::sleep_for(std::chrono::seconds(7));
    struct stat after {};
    ASSERT_EQ(::stat(Path("state").c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    const std::string idle = ReadFile(Path("log")).substr(log.size());
    EXPECT_EQ(idle, "");
    // A change is saved once.
    EXPECT_EQ(PrintNamed("p1", "two", "u"), IPP_STATUS_OK);
    WaitIdle("p1");
    std::this_thread::sleep_for(std::chrono::seconds(5));
    EXPECT_NE(ReadFile(Path("state")).find("name=\"two\""), std::string::npos);
    const std::string more = ReadFile(Path("log")).substr(log.size());
    std::size_t saves = 0;
    for (std::size_t at = more.find("Saving system state"); at != std::string::npos; at = more.find("Saving system state", at + 1)) ++saves;
    EXPECT_GE(saves, 1u);
    EXPECT_LE(saves, 3u) << more;   // the job's arrival, start and end at most
}

TEST_F(Safety, ALogOnStandardErrorPastAMebibyteDoesNotHang) {
    // Just under 1 MiB: the requests' log lines take it past.
    WriteFile(Path("err"), std::string(1020 * 1024, 'x') + "\n");
    port_ = FreeLoopbackPort();
    const std::string command = "cd '" + dir_.string() + "' && (timeout -k 5 120 ./" + name_ +
                                " server -o server-port=" + std::to_string(port_) + " -o spool-directory=" +
                                Path("spool") + " -o state-file=" + Path("state") +
                                " -o log-file=- -o log-level=debug >server.out 2>>err & echo $! >server.pid)";
    ASSERT_EQ(std::system(command.c_str()), 0);
    serverPid_ = std::atoi(ReadFile(Path("server.pid")).c_str());
    bool up = false;
    for (int i = 0; i < 200 && !up; ++i) {
        up = PortAnswers(port_);
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(up);
    for (int i = 0; i < 60; ++i) {
        const Ran r = SubCommand("status", 20);
        ASSERT_EQ(r.exitCode, 0) << "request " << i << ": " << r.out << r.err;
    }
    ::kill(serverPid_, SIGTERM);
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = ::kill(serverPid_, 0) != 0;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(gone) << "the server did not end on SIGTERM";
    serverPid_ = -1;
    EXPECT_GT(std::filesystem::file_size(Path("err")), 1024u * 1024u);
}

TEST_F(Safety, TenJobsQueuedBehindALongOnePrintInTheOrderOfTheirIds) {
    WritePng();
    WriteFile(Path("slow.ps"), "%!PS\n<< /PageSize [288 432] >> setpagedevice\n"
                               "usertime 4000 add { dup usertime lt { exit } if } loop pop\n"
                               "36 36 100 100 rectfill showpage\n");
    ASSERT_TRUE(StartServer());
    AddPrinter("p1", "om_k");
    ASSERT_EQ(App("submit -d p1 slow.ps").exitCode, 0);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(App("submit -d p1 a.png").exitCode, 0);
    WaitIdle("p1");
    // The order the jobs started in, from the log.
    std::vector<int> started;
    const std::string log = ReadFile(Path("log"));
    for (std::size_t at = log.find("] Starting print job."); at != std::string::npos;
         at = log.find("] Starting print job.", at + 1)) {
        const std::size_t open = log.rfind("[Job ", at);
        started.push_back(std::atoi(log.c_str() + open + 5));
    }
    const std::vector<int> wanted = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    EXPECT_EQ(started, wanted);
    for (int job = 1; job <= 11; ++job) EXPECT_EQ(Status("p1", job).state, "completed") << job;
}

TEST_F(Safety, JobsCancelledWhileWaitingEndCancelledListedOnceWithoutOutput) {
    WritePng();
    WriteFile(Path("slow.ps"), "%!PS\n<< /PageSize [288 432] >> setpagedevice\n"
                               "usertime 8000 add { dup usertime lt { exit } if } loop pop\n"
                               "36 36 100 100 rectfill showpage\n");
    ASSERT_TRUE(StartServer());
    AddPrinter("p1", "om_k");
    ASSERT_EQ(App("submit -d p1 slow.ps").exitCode, 0);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(App("submit -d p1 a.png").exitCode, 0);
    // Job 5 is the one PAPPL itself would start next; job 3 one in the middle.
    for (const int job : {5, 3}) {
        const Ran r = SubCommand("cancel -d p1 -j " + std::to_string(job));
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    }
    WaitIdle("p1");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::vector<std::pair<int, const char*>> wanted = {
        {1, "completed"}, {2, "completed"}, {3, "canceled"}, {4, "completed"}, {5, "canceled"}};
    for (const auto& [job, state] : wanted) EXPECT_EQ(Status("p1", job).state, state) << job;
    // Get-Jobs which-jobs=completed: each job once.
    WriteFile(Path("done.test"),
              "{\n OPERATION Get-Jobs\n GROUP operation-attributes-tag\n"
              " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
              " ATTR uri printer-uri $uri\n ATTR name requesting-user-name $user\n"
              " ATTR keyword which-jobs completed\n STATUS successful-ok\n DISPLAY job-id\n}\n");
    const Ran listed = Run("ipptool -T 10 -c " + PrinterUri("p1") + " done.test", 20);
    std::vector<int> ids;
    for (std::size_t at = listed.out.find('\n'); at != std::string::npos && at + 1 < listed.out.size();
         at = listed.out.find('\n', at + 1)) {
        ids.push_back(std::atoi(listed.out.c_str() + at + 1));
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4, 5})) << listed.out;
    // Outputs of the printed jobs only, none empty.
    std::vector<std::string> outputs;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "out")) {
        outputs.push_back(entry.path().filename().string());
        EXPECT_GT(entry.file_size(), 0u) << entry.path();
    }
    std::sort(outputs.begin(), outputs.end());
    EXPECT_EQ(outputs, (std::vector<std::string>{"a.png-2.prn", "a.png-4.prn", "slow.ps-1.prn"}));
}

TEST_F(Safety, AJobInterruptedByKillNineIsQueuedAgainAndPrints) {
    WritePng();
    WriteFile(Path("slow.ps"), "%!PS\n<< /PageSize [288 432] >> setpagedevice\n"
                               "usertime 3000 add { dup usertime lt { exit } if } loop pop\n"
                               "36 36 100 100 rectfill showpage\n");
    ASSERT_TRUE(StartServer());
    AddPrinter("p1", "om_k");
    ASSERT_EQ(App("submit -d p1 slow.ps").exitCode, 0);
    ASSERT_EQ(App("submit -d p1 a.png").exitCode, 0);
    ASSERT_EQ(Status("p1", 1).state, "processing");
    // The state on disk says so (written within the timer's two seconds).
    for (int i = 0; i < 50 && ReadFile(Path("state")).find("state=\"5\"") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_NE(ReadFile(Path("state")).find("state=\"5\""), std::string::npos);
    const int server = std::atoi(
        ReadFile("/proc/" + std::to_string(serverPid_) + "/task/" + std::to_string(serverPid_) + "/children").c_str());
    ASSERT_GT(server, 0);
    ASSERT_EQ(::kill(server, SIGKILL), 0);
    for (int i = 0; i < 100 && ::kill(serverPid_, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    serverPid_ = -1;

    ASSERT_TRUE(StartServer());
    EXPECT_EQ(WaitJob("p1", 1, 60).state, "completed");
    EXPECT_EQ(WaitJob("p1", 2, 60).state, "completed");
    EXPECT_NE(ReadFile(Path("log")).find("Job 1 was printing when the server last stopped"), std::string::npos);
}

TEST_F(Safety, AJobWhoseLastWritesFailIsNotCompleted) {
    // The job's stream, once on a disk with room.
    WriteFile(Path("page.ps"), "%!PS\n<< /PageSize [288 432] >> setpagedevice\n"
                               "0.5 setgray 36 36 216 360 rectfill 0 setgray 72 72 moveto 216 360 lineto stroke showpage\n");
    ASSERT_TRUE(StartServer());
    AddPrinter("roomy", "om_k");
    const int reference = IppPrint("roomy", "page.ps", "application/postscript", "page");
    ASSERT_EQ(WaitJob("roomy", reference).state, "completed");
    const std::size_t size = Output("page").size();
    ASSERT_GT(size, 8192u);
    StopServer();

    // Then on a disk a page too small for it: only its last bytes fail.
    NamespaceScope scope({}, {});
    ASSERT_EQ(scope.Error(), "");
    const std::string disk = Path("disk");
    std::filesystem::create_directories(disk);
    const std::string options = "size=" + std::to_string(size / 4096 * 4096) + ",mode=0755";
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, options.c_str()), 0);
    ASSERT_TRUE(StartServer());
    const Ran add = App("add -d small -m om_k -v file://" + disk);
    ASSERT_EQ(add.exitCode, 0) << add.err;
    const int job = IppPrint("small", "page.ps", "application/postscript", "page");
    const JobStatus status = WaitJob("small", job);
    EXPECT_EQ(status.state, "aborted") << status.message;
    StopServer();
    ::umount(disk.c_str());
}

TEST_F(Safety, TheAdminGroupGivenIsTheOneOnEveryStart) {
    for (const char* group : {"daemon", "bin"}) {
        ASSERT_TRUE(StartServer(std::string("-o admin-group=") + group));
        if (std::string(group) == "daemon") AddPrinter("p1", "om_k");
        std::this_thread::sleep_for(std::chrono::seconds(3));   // the state saved
        StopServer();
        EXPECT_NE(ReadFile(Path("state")).find(std::string("AdminGroup ") + group + "\n"), std::string::npos)
            << ReadFile(Path("state"));
    }
}

TEST_F(Safety, AShutdownDoesNotWaitAMinuteForAnUnreachablePrinter) {
    WritePng();
    ASSERT_TRUE(StartServer());
    // A port nothing listens on: every connection is refused, and PAPPL
    // tries again every five seconds.
    const Ran add = App("add -d away -m om_k -v socket://127.0.0.1:" + std::to_string(FreeLoopbackPort()));
    ASSERT_EQ(add.exitCode, 0) << add.err;
    ASSERT_EQ(App("submit -d away a.png").exitCode, 0);
    // The state on disk shows the job printing (waiting for its device).
    for (int i = 0; i < 100 && ReadFile(Path("state")).find("state=\"5\"") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_NE(ReadFile(Path("state")).find("state=\"5\""), std::string::npos);
    const auto asked = std::chrono::steady_clock::now();
    ::kill(serverPid_, SIGTERM);
    bool gone = false;
    for (int i = 0; i < 600 && !gone; ++i) {
        gone = ::kill(serverPid_, 0) != 0;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const auto took = std::chrono::steady_clock::now() - asked;
    serverPid_ = -1;
    EXPECT_TRUE(gone);
    EXPECT_LT(took, std::chrono::seconds(20)) << "PAPPL alone waits up to 60 s";

    // The job does not come back stuck: queued again (when the server
    // ended while it waited) or ended by PAPPL's own shutdown, a cancel
    // leaves it ended.
    ASSERT_TRUE(StartServer());
    Run(std::string(kSanitized ? "ASAN_OPTIONS=detect_leaks=0 " : "") + "./" + name_ + " cancel -d away -j 1");
    const std::string state = WaitJob("away", 1, 30).state;
    EXPECT_TRUE(state == "canceled" || state == "aborted") << state;
}

TEST_F(Safety, LibpapplsCallsReachEveryFunctionTakenThePlaceOf) {
    ASSERT_TRUE(StartServer());
    const std::string log = ReadFile(Path("log"));
    EXPECT_NE(log.find("Running on PAPPL " + CheckInterposed().version), std::string::npos) << log;
    const std::size_t line = log.find("reached from libpappl: ");
    ASSERT_NE(line, std::string::npos) << log;
    const std::string reached = log.substr(line, log.find('\n', line) - line);
    for (const Interposed& f : kInterposed) EXPECT_NE(reached.find(f.name), std::string::npos) << f.name;
    EXPECT_EQ(log.find("does not call this application's"), std::string::npos) << log;
}

TEST(Interposition, ACallBoundInsideLibpapplIsFound) {
    // This test program has not the executable's own definitions of
    // these: libpappl's calls stay its own (or libcups' and Avahi's), and
    // the check says so for each.
    const InterposedCheck check = CheckInterposed();
    EXPECT_NE(check.pappl.find("libpappl.so"), std::string::npos);
    EXPECT_FALSE(check.version.empty());
    for (const char* name : {"_papplClientProcessIPP", "papplClientGetForm", "httpAddrListen",
                             "avahi_service_browser_new", "avahi_entry_group_add_service_strlst"}) {
        EXPECT_NE(std::find(check.missed.begin(), check.missed.end(), name), check.missed.end()) << name;
    }
    EXPECT_EQ(check.reached.size() + check.missed.size(), std::size(kInterposed));
}

}  // namespace
}  // namespace om::test
