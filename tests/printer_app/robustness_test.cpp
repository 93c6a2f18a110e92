// Bad documents abort their own job, with the reason in the job's state
// message, and the next job prints; the job history stays bounded, and
// with it the server's memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/printer_app/app_fixture.h"
#include "tests/printer_app/job_fixture.h"
#include "tests/printer_app/raster_pages.h"

namespace om::test {
namespace {

// The children of a process (of all its threads).
std::string Children(int pid) {
    std::string all;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        all += ReadFile(task.path() / "children");
    }
    return all;
}

// The server: the child of the timeout wrapper.
int ServerPid(int wrapperPid) { return std::atoi(Children(wrapperPid).c_str()); }

// The resident memory of the server, in KiB.
long ServerRssKib(int wrapperPid) {
    const int server = ServerPid(wrapperPid);
    if (server <= 0) return -1;
    const std::string status = ReadFile("/proc/" + std::to_string(server) + "/status");
    const std::size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

struct BadCase {
    const char* name;
    const char* file;
    const char* format;
    const char* reason;   // part of the job's state message
};

TEST_F(PrinterApp, BadDocumentsAbortOnlyTheirOwnJob) {
    if (!HaveProgram("ipptool") || !HaveProgram("gs")) GTEST_SKIP() << "ipptool or Ghostscript missing";
    ASSERT_TRUE(StartServer("-o ghostscript-timeout=4"));
    AddPrinter("k", "om_k");

    // A PWG raster cut off in the middle of its page.
    const std::vector<TestPage> page = {MakePage(800, 600, PageColors::kGray, 0)};
    ASSERT_TRUE(WritePwgRaster(Path("whole.pwg"), page, 300));
    ASSERT_TRUE(WritePam(Path("whole.pam"), page));
    const std::string whole = ReadFile(Path("whole.pwg"));
    WriteFile(Path("truncated.pwg"), whole.substr(0, whole.size() / 2));
    // A PDF that is none, and PostScript that never ends.
    WriteFile(Path("corrupt.pdf"), "%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 2 0 R >>\nendobj\ngarbage\n%%EOF\n");
    WriteFile(Path("loop.ps"), "%!PS\n{ 1 pop } loop\nshowpage\n");

    const BadCase cases[] = {
        {"truncated", "truncated.pwg", "image/pwg-raster", "Page 1"},
        {"corrupt", "corrupt.pdf", "application/pdf", "Ghostscript could not render the document"},
        {"loop", "loop.ps", "application/postscript", "did not finish the document within 4 seconds"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        // PAPPL reads a PWG raster while it arrives: it waits 30 seconds for
        // the rest of a truncated one, then aborts the job and closes the
        // connection without an answer. The job is then the newest one.
        int bad = IppPrint("k", c.file, c.format, c.name, "", 40, true);
        if (bad == 0) bad = LastJobId("k");
        ASSERT_GT(bad, 0);
        const JobStatus status = WaitJob("k", bad, 60);
        EXPECT_EQ(status.state, "aborted");
        EXPECT_NE(status.message.find(c.reason), std::string::npos) << status.message;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));

        // The printer goes on: the next job prints in full.
        const std::string next = std::string("after-") + c.name;
        const int good = IppPrint("k", "whole.pwg", "image/pwg-raster", next);
        EXPECT_EQ(WaitJob("k", good).state, "completed");
        ASSERT_EQ(Run(kPrint + " --mode mono -q -o whole.expected whole.pam").exitCode, 0);
        EXPECT_TRUE(Output(next) == ReadFile(Path("whole.expected")));
    }
    // The reasons are in the log too, and no Ghostscript is left running.
    const std::string log = ReadFile(Path("log"));
    EXPECT_NE(log.find("did not finish the document"), std::string::npos);
    const int server = ServerPid(serverPid_);
    ASSERT_GT(server, 0);
    EXPECT_EQ(Children(server), "") << "processes of the server are still running";
}

// Ghostscript runs apart from the server: its own process group (which a
// cancel kills whole), standard input on /dev/null, its raster and its
// messages on two pipes and no other descriptor of the server, and a
// processor time limit a second over the rendering's. A stand-in for it
// (ghostscript=PROGRAM) shows what it was given, waits until it is let go,
// and then writes its raster, which prints as a PWG raster job does.
TEST_F(PrinterJobs, GhostscriptRunsApartFromTheServer) {
    if (!HaveProgram("ipptool")) GTEST_SKIP() << "ipptool (cups-ipp-utils) is not installed";
    const std::vector<TestPage> page = {MakePage(800, 600, PageColors::kGray, 0)};
    ASSERT_TRUE(WritePwgRaster(Path("page.pwg"), page, 300));
    ASSERT_TRUE(WritePam(Path("page.pam"), page));
    WriteFile(Path("doc.pdf"), "%PDF-1.4\n");
    // The stand-in's own process runs the commands (sh -c), so that no
    // descriptor of a script file is open in it; it waits a minute at most.
    WriteFile(Path("fake-gs"), "#!/bin/sh\nexec /bin/sh -c 'echo $$ >" + Path("fake.new") + " && mv " +
                                   Path("fake.new") + " " + Path("fake.pid") + "; i=0; while [ ! -e " + Path("go") +
                                   " ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done; exec cat " +
                                   Path("page.pwg") + "'\n");
    ASSERT_EQ(Run("chmod 755 fake-gs").exitCode, 0);
    ASSERT_TRUE(StartServer("-o ghostscript=" + Path("fake-gs") + " -o ghostscript-timeout=30"));
    AddPrinter("k", "om_k");

    const int held = IppPrint("k", "doc.pdf", "application/pdf", "held");
    ASSERT_GT(held, 0);
    for (int i = 0; i < 300 && ReadFile(Path("fake.pid")).empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const int pid = std::atoi(ReadFile(Path("fake.pid")).c_str());
    ASSERT_GT(pid, 0) << "the stand-in did not start";
    const std::string proc = "/proc/" + std::to_string(pid);
    std::vector<std::string> fds;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd", ec)) {
        fds.push_back(fd.path().filename().string() + " " + std::filesystem::read_symlink(fd.path(), ec).string());
    }
    std::sort(fds.begin(), fds.end());
    ASSERT_EQ(fds.size(), 3u) << "descriptors other than 0, 1 and 2";
    EXPECT_EQ(fds[0], "0 /dev/null");
    EXPECT_EQ(fds[1].compare(0, 7, "1 pipe:"), 0) << fds[1];
    EXPECT_EQ(fds[2].compare(0, 7, "2 pipe:"), 0) << fds[2];
    EXPECT_NE(fds[1].substr(2), fds[2].substr(2)) << "the raster and the messages share a pipe";
    // /proc/PID/stat: "PID (COMM) STATE PPID PGRP ..."
    const std::string stat = ReadFile(proc + "/stat");
    int parent = 0, group = 0;
    ASSERT_EQ(std::sscanf(stat.c_str() + stat.rfind(')') + 1, " %*c %d %d", &parent, &group), 2) << stat;
    EXPECT_EQ(group, pid) << "not a process group of its own";
    EXPECT_EQ(parent, ServerPid(serverPid_));
    const std::string limits = ReadFile(proc + "/limits");
    const std::size_t cpu = limits.find("Max cpu time");
    ASSERT_NE(cpu, std::string::npos);
    long soft = 0, hard = 0;
    ASSERT_EQ(std::sscanf(limits.c_str() + cpu + 12, " %ld %ld", &soft, &hard), 2) << limits.substr(cpu, 80);
    EXPECT_EQ(soft, 31);
    EXPECT_EQ(hard, 32);

    // A cancel ends the job at once, and the stand-in with everything it
    // started.
    const auto cancelled = std::chrono::steady_clock::now();
    ASSERT_TRUE(Cancel("k", held));
    EXPECT_EQ(WaitJob("k", held, 20).state, "canceled");
    for (int i = 0; i < 50 && std::filesystem::exists(proc); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(std::filesystem::exists(proc)) << "the stand-in was not ended and reaped";
    EXPECT_EQ(Children(ServerPid(serverPid_)), "") << "processes of the server are still running";
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(20));

    // Let go, it writes its raster, which is printed.
    WriteFile(Path("go"), "");
    const int printed = IppPrint("k", "doc.pdf", "application/pdf", "printed");
    EXPECT_EQ(WaitJob("k", printed).state, "completed");
    ASSERT_EQ(Run(kPrint + " --mode mono -q -o page.expected page.pam").exitCode, 0);
    EXPECT_TRUE(Output("printed") == ReadFile(Path("page.expected")));
}

// The printer keeps its last hundred finished jobs, and those that finished
// within the last minute; older ones go as later jobs finish, and with
// them their memory. Job threads that PAPPL starts twice for one job all
// end.
TEST_F(PrinterJobs, JobHistoryStaysBoundedAndMemoryFlat) {
    if (!HaveProgram("ipptool")) GTEST_SKIP() << "ipptool (cups-ipp-utils) is not installed";
    // One malloc arena: PAPPL may run several queued jobs' threads at once
    // (they wait at the printer's gate), and with an arena each the
    // resident memory follows how many happened to run together, by
    // megabytes, rather than what the server keeps.
    ::setenv("MALLOC_ARENA_MAX", "1", 1);
    ASSERT_TRUE(StartServer());
    ::unsetenv("MALLOC_ARENA_MAX");
    AddPrinter("cmyk", "om_cmyk");
    ASSERT_TRUE(WritePwgRaster(Path("page.pwg"), {MakePage(640, 480, PageColors::kRgb, 0)}, 300));

    // One ipptool run submits a batch of Print-Job requests.
    const auto submit = [&](int first, int count) {
        std::string test;
        for (int i = first; i < first + count; ++i) {
            test += "{\n OPERATION Print-Job\n GROUP operation-attributes-tag\n"
                    " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
                    " ATTR uri printer-uri $uri\n ATTR name requesting-user-name $user\n"
                    " ATTR mimeMediaType document-format image/pwg-raster\n"
                    " ATTR name job-name \"job" + std::to_string(i) + "\"\n FILE page.pwg\n STATUS successful-ok\n}\n";
        }
        WriteFile(Path("batch.test"), test);
        const Ran r = Run("ipptool -T 30 " + PrinterUri("cmyk") + " batch.test", 120);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    };
    const auto finished = [&] {
        const Ran r = Request("cmyk", " OPERATION Get-Jobs\n ATTR keyword which-jobs completed\n"
                                      " STATUS successful-ok\n DISPLAY job-id\n");
        int count = 0;
        for (std::size_t at = r.out.find('\n'); at != std::string::npos && at + 1 < r.out.size();
             at = r.out.find('\n', at + 1)) {
            if (std::atoi(r.out.c_str() + at + 1) > 0) ++count;
        }
        return count;
    };
    const int server = ServerPid(serverPid_);
    ASSERT_GT(server, 0);
    const auto threads = [&] {
        std::error_code ec;
        const auto tasks = std::filesystem::directory_iterator("/proc/" + std::to_string(server) + "/task", ec);
        return static_cast<int>(std::distance(tasks, std::filesystem::directory_iterator()));
    };
    // Threads end a moment after their job or connection.
    const auto settled = [&] {
        for (int i = 0; i < 50 && threads() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return threads();
    };

    // The first hundred jobs fill the history.
    submit(1, 100);
    EXPECT_TRUE(WaitIdle("cmyk", 180));   // the jobs queue, and may end in any order
    const auto firstDone = std::chrono::steady_clock::now();
    EXPECT_EQ(finished(), 100);
    EXPECT_EQ(settled(), 1) << "threads of the server are left waiting";
    const long after100 = ServerRssKib(serverPid_);

    // A minute later, a hundred more: the first hundred go as these finish.
    std::this_thread::sleep_until(firstDone + std::chrono::seconds(62));
    submit(101, 100);
    EXPECT_TRUE(WaitIdle("cmyk", 180));
    EXPECT_EQ(finished(), 100) << "the job history grows";
    EXPECT_EQ(settled(), 1) << "threads of the server are left waiting";
    const long after200 = ServerRssKib(serverPid_);
    ASSERT_GT(after100, 0);
    ASSERT_GT(after200, 0);
    std::printf("server resident memory: %ld KiB after 100 jobs, %ld KiB after 200 jobs (%+ld KiB)\n", after100,
                after200, after200 - after100);
    RecordProperty("rss_kib_after_100_jobs", static_cast<int>(after100));
    RecordProperty("rss_kib_after_200_jobs", static_cast<int>(after200));
    EXPECT_EQ(Status("cmyk", 1).state, "") << "the first job is still kept";
    for (int i = 101; i <= 200; i += 33) {
        EXPECT_EQ(Status("cmyk", i).state, "completed") << i;
        EXPECT_FALSE(Output("job" + std::to_string(i)).empty()) << i;
    }
    // The spool keeps the last finished job's document, no more.
    std::error_code ec;
    const auto spool = std::filesystem::directory_iterator(Path("spool"), ec);
    EXPECT_LE(std::distance(spool, std::filesystem::directory_iterator()), 1);
    // The sanitizers hold freed memory back in quarantine; their leak check
    // covers that build.
    if (!kSanitized) {
        EXPECT_LT(after200 - after100, 1024) << "the server grows by more than 1 MiB over 100 jobs";
    }
}

// Concurrent clients, round after round: the server's resident memory
// after the last round stays near the first round's (it grew by every
// round when each client thread kept a malloc arena's leftovers).
TEST_F(PrinterJobs, MemoryStaysBoundedUnderConcurrentClients) {
    if (!HaveProgram("ipptool")) GTEST_SKIP() << "ipptool (cups-ipp-utils) is not installed";
    ASSERT_TRUE(StartServer());
    AddPrinter("cmyk", "om_cmyk");
    ASSERT_TRUE(WritePwgRaster(Path("page.pwg"), {MakePage(640, 480, PageColors::kRgb, 0)}, 300));
    WriteFile(Path("job.test"),
              "{\n OPERATION Print-Job\n GROUP operation-attributes-tag\n"
              " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
              " ATTR uri printer-uri $uri\n ATTR name requesting-user-name $user\n"
              " ATTR mimeMediaType document-format image/pwg-raster\n ATTR name job-name load\n"
              " FILE page.pwg\n STATUS successful-ok\n}\n");
    WriteFile(Path("card.ps"), "%!PS\n<< /PageSize [288 432] >> setpagedevice\n0.3 0.6 0.1 0 setcmykcolor "
                               "36 36 216 360 rectfill showpage\n");
    ASSERT_EQ(Run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -o card.pdf card.ps").exitCode, 0);
    WriteFile(Path("pdf.test"),
              "{\n OPERATION Print-Job\n GROUP operation-attributes-tag\n"
              " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
              " ATTR uri printer-uri $uri\n ATTR name requesting-user-name $user\n"
              " ATTR mimeMediaType document-format application/pdf\n ATTR name job-name load\n"
              " FILE card.pdf\n STATUS successful-ok\n}\n");
    std::vector<long> rss;
    for (int round = 0; round < 4; ++round) {
        std::string script;
        for (int client = 0; client < 20; ++client) {
            script += "(for j in 1 2 3 4 5; do ipptool -T 60 " + PrinterUri("cmyk") + (client % 2 == 0 ? " job.test" : " pdf.test") +
                      "; done) >/dev/null 2>&1 & ";
        }
        Run(script + "wait", 300);
        ASSERT_TRUE(WaitIdle("cmyk", 300));
        std::this_thread::sleep_for(std::chrono::seconds(3));   // the threads end, the memory goes back
        rss.push_back(ServerRssKib(serverPid_));
    }
    std::printf("server resident memory after each round of 100 jobs from 20 clients: %ld, %ld, %ld, %ld KiB\n", rss[0],
                rss[1], rss[2], rss[3]);
    if (!kSanitized) {
        EXPECT_LT(rss[3] - rss[0], 4096) << "the server grows by more than 4 MiB over three rounds";
    }
}

}  // namespace
}  // namespace om::test
