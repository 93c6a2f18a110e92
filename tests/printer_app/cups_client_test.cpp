// A CUPS scheduler as the printer application's client: cupsd on a scratch
// configuration and a loopback port of its own, a driverless queue made
// with `lpadmin -m everywhere`, and PWG raster, JPEG and PDF printed with
// `lp -o raw` come out as the same streams as when submitted directly.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/printer_app/app_fixture.h"
#include "tests/printer_app/job_fixture.h"
#include "tests/printer_app/raster_pages.h"

namespace om::test {
namespace {

// Ends the scheduler the test started (its timeout wrapper passes the
// signal on), and waits for it: the application is stopped only after
// CUPS, since PAPPL 1.3 may crash on a request that comes in while it
// shuts down.
struct Scheduler {
    // The pid stays -1 until the launch below records it, and the destructor skips any pid at or
    // below 0, so a test that stops before cupsd starts sends no signal.
    int pid = -1;
    ~Scheduler() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        // The state letter sits two characters after the last ')' in /proc/<pid>/stat. rfind is
        // used because the command name inside the parentheses may itself hold ')'. A missing file
        // has no ')' and counts as not running, and 'Z' (zombie) counts as ended.
        const auto running = [this] {
            const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
            const std::size_t end = stat.rfind(')');
            return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
        };
        // Polls at most 100 times at 100 ms, so the destructor waits about 10 s at most.
        for (int i = 0; i < 100 && running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
};

// Each document is printed twice, once straight to the application and once through the CUPS
// queue, and the two output streams must match byte for byte.
TEST_F(PrinterJobs, CupsPrintsThroughADriverlessQueue) {
    for (const char* program : {"cupsd", "lpadmin", "lp", "ipptool", "gs"}) {
        // A program counts as present if it is on PATH or under /usr/sbin.
        if (!HaveProgram(program) && !HaveProgram(std::string("/usr/sbin/") + program)) {
            GTEST_SKIP() << program << " is not installed (cups-daemon, cups-client, cups-bsd, cups-ipp-utils)";
        }
    }
    ASSERT_TRUE(StartServer());
    // The CUPS queue made below points at this printer's URI.
    AddPrinter("cmyk", "om_cmyk");

    const std::string root = Path("cups");
    // The empty entry creates the root itself; the others are the directories that cups-files.conf
    // names.
    for (const char* dir : {"", "/spool", "/tmp", "/state", "/cache", "/log"}) {
        std::filesystem::create_directories(root + dir);
    }
    const int port = FreeLoopbackPort();
    const std::string server = "127.0.0.1:" + std::to_string(port);
    WriteFile(root + "/cupsd.conf", "Listen " + server +
                                        "\nLogLevel debug\nWebInterface No\nBrowsing No\nDefaultAuthType None\n"
                                        "<Location />\n  Order allow,deny\n  Allow from 127.0.0.1\n</Location>\n"
                                        "<Location /admin>\n  Order allow,deny\n  Allow from 127.0.0.1\n</Location>\n"
                                        "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
    WriteFile(root + "/cups-files.conf", "ServerRoot " + root + "\nRequestRoot " + root + "/spool\nTempDir " + root +
                                             "/tmp\nStateDir " + root + "/state\nCacheDir " + root +
                                             "/cache\nErrorLog " + root + "/log/error_log\nAccessLog " + root +
                                             "/log/access_log\nPageLog " + root +
                                             "/log/page_log\nFileDevice No\nSandboxing Relaxed\n");
    Scheduler scheduler;
    // The shell starts cupsd in the background under timeout, which sends SIGTERM after 240 s and
    // kills 5 s later, and writes $! (timeout's pid) to cupsd.pid. system returns once the job is
    // launched, so 0 says only that the shell ran.
    ASSERT_EQ(std::system(("cd '" + root + "' && (PATH=$PATH:/usr/sbin timeout -k 5 240 cupsd -f -c '" + root +
                           "/cupsd.conf' -s '" + root + "/cups-files.conf' >cupsd.out 2>&1 & echo $! >cupsd.pid)")
                              .c_str()),
              0);
    // atoi gives 0 for an empty or unreadable pid file, which the destructor treats as nothing to
    // end.
    scheduler.pid = std::atoi(ReadFile(root + "/cupsd.pid").c_str());
    bool answers = false;
    // Tries up to 100 times at 100 ms. The assignment inside the condition keeps the last result
    // for the assertion below.
    for (int i = 0; i < 100 && !(answers = PortAnswers(port)); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(answers) << ReadFile(root + "/cupsd.out") << ReadFile(root + "/log/error_log");
    // -E enables the queue, and -m everywhere has lpadmin build it from the printer's IPP
    // attributes.
    const Ran added =
        Run("PATH=$PATH:/usr/sbin lpadmin -h " + server + " -p omq -E -v " + PrinterUri("cmyk") + " -m everywhere", 60);
    ASSERT_EQ(added.exitCode, 0) << added.out << added.err;

    // The documents.
    ASSERT_TRUE(WritePwgRaster(Path("page.pwg"), {MakePage(640, 480, PageColors::kRgb, 0),
                                                  MakePage(640, 480, PageColors::kRgb, 1)},
                               300));
    WriteFile(Path("page.ps"), "%!PS\n<< /PageSize [288 432] >> setpagedevice\n0.2 0.6 0 0 setcmykcolor\n"
                               "36 36 200 300 rectfill showpage\n");
    ASSERT_EQ(Run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -o page.pdf page.ps").exitCode, 0);
    ASSERT_EQ(Run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=jpeg -r30 -o page.jpg page.ps").exitCode, 0);
    struct Document {
        const char* name;
        const char* file;
        const char* format;
    };
    const Document documents[] = {
        {"pwg", "page.pwg", "image/pwg-raster"}, {"jpeg", "page.jpg", "image/jpeg"}, {"pdf", "page.pdf", "application/pdf"}};
    for (const Document& d : documents) {
        // The direct job is named direct-<name>, which is the key Output uses for it later.
        ASSERT_GT(IppPrint("cmyk", d.file, d.format, std::string("direct-") + d.name), 0) << d.name;
        // -o raw keeps CUPS from filtering the file, and -t names the job cups-<name> so Output
        // can find it.
        const Ran printed = Run("lp -h " + server + " -d omq -o raw -t cups-" + d.name + " " + d.file, 30);
        ASSERT_EQ(printed.exitCode, 0) << printed.out << printed.err;
    }
    // CUPS hands the jobs on in its own time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    // The loop below ends when every cups- output is non-empty or after 90 s. A timeout does not
    // fail here; the comparisons at the end catch a missing job.
    const auto arrived = [&] {
        for (const Document& d : documents) {
            if (Output(std::string("cups-") + d.name).empty()) return false;
        }
        return true;
    };
    while (!arrived() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(WaitIdle("cmyk", 120));
    // CUPS's backends end once CUPS has seen its jobs completed.
    const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // lpstat -o lists the queue's jobs that are not completed, so empty output means CUPS holds
    // none. It waits at most 60 s.
    while (!Run("lpstat -h " + server + " -o omq", 20).out.empty() && std::chrono::steady_clock::now() < settled) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    for (const Document& d : documents) {
        SCOPED_TRACE(d.name);
        const std::string direct = Output(std::string("direct-") + d.name);
        ASSERT_FALSE(direct.empty());
        // The check uses == inside EXPECT_TRUE so that a mismatch prints CUPS's log rather than
        // the two streams.
        EXPECT_TRUE(Output(std::string("cups-") + d.name) == direct)
            << "the job through CUPS differs from the direct one; CUPS's log:\n"
            << ReadFile(root + "/log/error_log").substr(0, 4000);
    }
}

}  // namespace
}  // namespace om::test
