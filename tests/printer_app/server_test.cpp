// The server's side as users meet it: every web page and form without a
// DNS-SD daemon, the devices sub-command, what other local users may see,
// the state after kill -9, and where the files go.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "printer-app/printer_pages.h"
#include "tests/printer_app/app_fixture.h"
#include "tests/printer_app/raster_pages.h"
#include "tests/printer_app/server_fixture.h"

namespace om::test {
namespace {

class Server : public PrinterApp {
protected:
    HttpTarget Local() const { return {"127.0.0.1", port_, false, "", ""}; }

    bool Serving() { return HttpRequest(Local(), "GET", "/").status == 200; }

    // The server itself (serverPid_ is the timeout command around it).
    int ServerProcess() const {
        std::string children = ReadFile("/proc/" + std::to_string(serverPid_) + "/task/" +
                                        std::to_string(serverPid_) + "/children");
        return std::atoi(children.c_str());
    }

    // Waits (up to `seconds`) for the file to contain the text.
    bool FileSoonContains(const std::string& path, const std::string& text, int seconds) {
        for (int i = 0; i < seconds * 10; ++i) {
            if (ReadFile(path).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // A GET from a socket of another user (nobody): the status.
    int StatusAsNobody(const std::string& path) {
        int fds[2];
        if (::pipe(fds) != 0) return -1;
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            int status = 0;
            if (::setgid(65534) == 0 && ::setuid(65534) == 0) status = HttpRequest(Local(), "GET", path).status;
            [[maybe_unused]] const ssize_t n = ::write(fds[1], &status, sizeof status);
            ::_exit(0);
        }
        ::close(fds[1]);
        int status = -1;
        if (::read(fds[0], &status, sizeof status) != sizeof status) status = -1;
        ::close(fds[0]);
        ::waitpid(child, nullptr, 0);
        return status;
    }
};

// Every page reachable from "/" (the printers' pages and Add Printer
// included) and every form on them, submitted as a browser submits it
// untouched, with no DNS-SD daemon to be found: the server answers
// throughout and afterwards. The crawl runs in a network namespace of its
// own, since listing devices probes the network, with an empty /run/dbus.
TEST_F(Server, EveryPageAndFormLeavesTheServerServingWithoutADnssdDaemon) {
    std::filesystem::create_directories(Path("no-dbus"));
    NamespaceScope ns({}, {{Path("no-dbus"), "/run/dbus"}});
    if (!ns.Error().empty()) GTEST_SKIP() << ns.Error();
    ASSERT_TRUE(StartServer());
    AddPrinter("office", "om_cmyk");
    AddPrinter("mono", "om_k");
    ASSERT_TRUE(WritePwgRaster(Path("page.pwg"), {MakePage(300, 200, PageColors::kRgb, 0)}, 300));
    ASSERT_EQ(App("submit -d office page.pwg").exitCode, 0);

    // The links, breadth first (bounded).
    const std::vector<std::string> origins = {"http://127.0.0.1:" + std::to_string(port_),
                                              "http://localhost:" + std::to_string(port_)};
    std::deque<std::string> queue{"/"};
    std::set<std::string> seen{"/"};
    std::vector<std::pair<std::string, Form>> forms;
    std::set<std::string> formKeys;
    int pages = 0;
    while (!queue.empty() && pages < 400) {
        const std::string path = queue.front();
        queue.pop_front();
        const Page page = HttpRequest(Local(), "GET", path);
        ++pages;
        ASSERT_NE(page.status, 0) << "no answer to GET " << path;
        EXPECT_LT(page.status, 500) << "GET " << path;
        EXPECT_NE(page.status, 404) << "GET " << path << " (a link on the pages)";
        for (const std::string& link : PageLinks(page.body, origins)) {
            if (seen.insert(link).second) queue.push_back(link);
        }
        for (const Form& form : PageForms(page.body, path)) {
            std::string key = form.action;
            for (const auto& f : form.fields) key += "&" + f.first;
            if (formKeys.insert(key).second) forms.emplace_back(path, form);
        }
    }
    EXPECT_TRUE(seen.count("/addprinter")) << "no Add Printer link";
    EXPECT_TRUE(seen.count("/office/printing") && seen.count("/mono/media"));

    // The forms; the ones that delete come last.
    std::stable_partition(forms.begin(), forms.end(),
                          [](const auto& f) { return f.second.action.find("delete") == std::string::npos; });
    std::string cookie;
    for (const auto& [from, form] : forms) {
        const auto [body, type] = EncodeForm(form);
        HttpTarget to = Local();
        to.cookie = cookie;
        const Page answer = HttpRequest(to, "POST", form.action, type, body);
        if (!answer.cookie.empty()) cookie = answer.cookie;
        EXPECT_NE(answer.status, 0) << "no answer to the form of " << from << " (POST " << form.action << ")";
        EXPECT_LT(answer.status, 500) << "the form of " << from << " (POST " << form.action << ")";
        ASSERT_TRUE(Serving()) << "the server stopped after the form of " << from << " (POST " << form.action << ")";
    }
    std::cout << "[ crawl ] " << pages << " pages, " << forms.size() << " forms\n";

    // The devices sub-command lists and ends normally; the log says why no
    // network printers are listed.
    const Ran devices = App("devices", 60);
    EXPECT_EQ(devices.exitCode, 0) << devices.out << devices.err;
    EXPECT_TRUE(Serving());
    EXPECT_NE(ReadFile(Path("log")).find("network discovery is off"), std::string::npos);
}

// The log and the settings are the server's user's (and the admin
// group's); status pages and printing are everyone's. The sub-commands'
// socket is the server's user's alone.
TEST_F(Server, OtherLocalUsersSeeStatusButNotTheLogOrSettings) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    ASSERT_TRUE(StartServer());
    AddPrinter("office", "om_k");
    for (const char* page : {"/logs", "/logfile.txt", "/config", "/security", "/office/printing", "/office/media",
                             "/office/delete", "/addprinter"}) {
        EXPECT_EQ(StatusAsNobody(page), 403) << page;
        EXPECT_LT(HttpRequest(Local(), "GET", page).status, 300) << page << " for the server's user";
    }
    for (const char* page : {"/", "/office/", "/office/supplies"}) {
        EXPECT_EQ(StatusAsNobody(page), 200) << page;
    }
    ASSERT_TRUE(WritePwgRaster(Path("page.pwg"), {MakePage(300, 200, PageColors::kGray, 0)}, 300));
    ::chmod(dir_.c_str(), 0755);
    ::chmod(Path("page.pwg").c_str(), 0644);
    const Ran asNobody = Run("setpriv --reuid=65534 --regid=65534 --clear-groups ipptool -T 20 -t -f page.pwg " +
                             PrinterUri("office") + " print-job.test");
    EXPECT_EQ(asNobody.exitCode, 0) << asNobody.out << asNobody.err;

    struct stat st {};
    ASSERT_EQ(::stat(("/run/" + name_ + ".sock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << (st.st_mode & 0777);
}

// Jobs of local users: a user reaches his own jobs, as the kernel knows him
// (the loopback connection's owner), and whoever names himself a job's
// owner may send its document, close it and ask its state, as of a printer
// on the network (CUPS's ipp backend, user lp, sends a user's document so).
// Cancelling or holding another user's job, and pausing the printer, stay
// the server's user's and the admin group's; the job is untouched.
TEST_F(Server, LocalUsersReachTheirOwnJobsAndCannotTouchOthers) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    ASSERT_TRUE(StartServer());
    AddPrinter("office", "om_k");
    ASSERT_TRUE(WritePwgRaster(Path("page.pwg"), {MakePage(300, 200, PageColors::kGray, 0)}, 300));
    ::chmod(dir_.c_str(), 0755);
    ::chmod(Path("page.pwg").c_str(), 0644);

    // One IPP request, as root or as nobody: whether it succeeded, and the
    // value of the attribute `display` in the answer.
    int step = 0;
    const auto request = [&](bool asNobody, const std::string& operation, int job, const std::string& user,
                             const std::string& display = "job-state", std::string* shown = nullptr) {
        const std::string file = "request-" + std::to_string(++step) + ".test";
        WriteFile(Path(file), "{\n OPERATION " + operation + "\n GROUP operation-attributes-tag\n"
                              " ATTR charset attributes-charset utf-8\n"
                              " ATTR naturalLanguage attributes-natural-language en\n"
                              " ATTR uri printer-uri $uri\n" +
                                  (job > 0 ? " ATTR integer job-id " + std::to_string(job) + "\n" : "") +
                                  " ATTR name requesting-user-name " + user + "\n" +
                                  (operation == "Send-Document"
                                       ? " ATTR mimeMediaType document-format image/pwg-raster\n"
                                         " ATTR boolean last-document true\n FILE page.pwg\n"
                                       : "") +
                                  " STATUS successful-ok\n DISPLAY " + display + "\n}\n");
        ::chmod(Path(file).c_str(), 0644);
        const Ran r = Run(std::string(asNobody ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "") +
                              "ipptool -T 20 -c " + PrinterUri("office") + " " + file,
                          40);
        if (shown != nullptr) {
            const std::size_t nl = r.out.find('\n');
            *shown = nl == std::string::npos ? "" : r.out.substr(nl + 1, r.out.find('\n', nl + 1) - nl - 1);
        }
        return r.exitCode == 0;
    };
    const auto create = [&](bool asNobody, const std::string& user) {
        std::string id;
        EXPECT_TRUE(request(asNobody, "Create-Job", 0, user, "job-id", &id)) << user;
        return std::atoi(id.c_str());
    };
    const auto jobState = [&](int job) {
        std::string s;
        request(false, "Get-Job-Attributes", job, "root", "job-state", &s);
        return s;
    };

    // root's job, waiting for its document; nobody's jobs: two in its own
    // name, one in a name not its own.
    const int rootJob = create(false, "root");
    const int ownJob = create(true, "nobody");
    const int ownJobToCancel = create(true, "nobody");
    const int otherNameJob = create(true, "alice");
    for (const int job : {rootJob, ownJob, ownJobToCancel, otherNameJob}) ASSERT_GT(job, 0);
    const std::string waiting = jobState(rootJob);   // held until its document comes
    ASSERT_TRUE(waiting.rfind("pending", 0) == 0) << waiting;

    struct Case {
        const char* what;
        const char* operation;
        int job;
        const char* user;   // requesting-user-name, sent as nobody
        bool allowed;
    };
    const Case cases[] = {
        {"cancel root's job in root's name", "Cancel-Job", rootJob, "root", false},
        {"cancel root's job in its own name", "Cancel-Job", rootJob, "nobody", false},
        {"hold root's job", "Hold-Job", rootJob, "root", false},
        {"send root's document in its own name", "Send-Document", rootJob, "nobody", false},
        {"cancel a job created in another's name", "Cancel-Job", otherNameJob, "alice", false},
        {"pause the printer", "Pause-Printer", 0, "nobody", false},
        {"ask the state of root's job in root's name", "Get-Job-Attributes", rootJob, "root", true},
        {"ask its own job's state", "Get-Job-Attributes", ownJob, "nobody", true},
        {"send its own job's document", "Send-Document", ownJob, "nobody", true},
        {"cancel its own job", "Cancel-Job", ownJobToCancel, "nobody", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(request(true, c.operation, c.job, c.user), c.allowed) << c.what;
    }
    EXPECT_EQ(jobState(rootJob), waiting) << "root's job was touched";
    EXPECT_EQ(jobState(otherNameJob), waiting);
    EXPECT_EQ(jobState(ownJobToCancel), "canceled");
    EXPECT_EQ(WaitJob("office", ownJob).state, "completed");
    std::string printer;
    request(false, "Get-Printer-Attributes", 0, "root", "printer-state", &printer);
    EXPECT_EQ(printer, "idle");

    // root's document, sent in root's name by another user (as CUPS's
    // backend sends it), prints.
    EXPECT_TRUE(request(true, "Send-Document", rootJob, "root"));
    EXPECT_EQ(WaitJob("office", rootJob).state, "completed");
}

// Printers, the default printer, printer defaults and the ready media are
// on disk within seconds and come back after kill -9.
TEST_F(Server, EverythingComesBackAfterKillNine) {
    ASSERT_TRUE(StartServer());
    AddPrinter("office", "om_cmyk");
    AddPrinter("mono", "om_k");
    // The default printer by IPP (PAPPL 1.3.1's default sub-command cannot
    // find printers by name).
    WriteFile(Path("default.test"),
              "{\n OPERATION Set-System-Attributes\n GROUP operation-attributes-tag\n"
              " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
              " ATTR uri system-uri $uri\n GROUP system-attributes-tag\n"
              " ATTR integer system-default-printer-id 2\n STATUS successful-ok\n}\n");
    const Ran setDefault = Run("ipptool -T 10 -t ipp://127.0.0.1:" + std::to_string(port_) + "/ipp/system default.test");
    ASSERT_EQ(setDefault.exitCode, 0) << setDefault.out << setDefault.err;
    ASSERT_NE(App("default").out.find("mono"), std::string::npos);
    const Ran modify = App("modify -d office -o print-quality-default=high -o media-ready=na_letter_8.5x11in");
    ASSERT_EQ(modify.exitCode, 0) << modify.out << modify.err;

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(FileSoonContains(Path("state"), "na_letter_8.5x11in", 5)) << ReadFile(Path("state"));
    std::cout << "[ state ] on disk after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()
              << " ms\n";
    ASSERT_TRUE(FileSoonContains(Path("state"), "mono", 5));

    const int server = ServerProcess();
    ASSERT_GT(server, 0);
    ASSERT_EQ(::kill(server, SIGKILL), 0);
    for (int i = 0; i < 50 && ::kill(serverPid_, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    serverPid_ = -1;

    // Over IPP (TCP): a sub-command that misses the new server's socket
    // would start a server of its own.
    ASSERT_TRUE(StartServer());
    WriteFile(Path("restored.test"),
              "{\n OPERATION Get-System-Attributes\n GROUP operation-attributes-tag\n"
              " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
              " ATTR uri system-uri $uri\n STATUS successful-ok\n"
              " EXPECT system-default-printer-id WITH-VALUE 2\n}\n"
              "{\n OPERATION Get-Printers\n GROUP operation-attributes-tag\n"
              " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
              " ATTR uri system-uri $uri\n STATUS successful-ok\n"
              " DISPLAY printer-name\n}\n"
              "{\n OPERATION Get-Printer-Attributes\n GROUP operation-attributes-tag\n"
              " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
              " ATTR uri printer-uri " + PrinterUri("office") + "\n STATUS successful-ok\n"
              " EXPECT print-quality-default WITH-VALUE 5\n"
              " EXPECT media-ready WITH-VALUE na_letter_8.5x11in\n}\n");
    const Ran restored = Run("ipptool -T 10 -tv ipp://127.0.0.1:" + std::to_string(port_) + "/ipp/system restored.test", 40);
    EXPECT_EQ(restored.exitCode, 0) << restored.out << restored.err;
    EXPECT_NE(restored.out.find("printer-name (nameWithoutLanguage) = office"), std::string::npos) << restored.out;
    EXPECT_NE(restored.out.find("printer-name (nameWithoutLanguage) = mono"), std::string::npos) << restored.out;
}

// With only a spool directory given, the log and the state are kept in it;
// a state file's missing folder is made; a folder that cannot be made stops
// the server at once with the reason.
TEST_F(Server, FilesGoWhereTheOptionsSay) {
    port_ = FreeLoopbackPort();
    const std::string spool = Path("own/spool");
    const std::string command = "cd '" + dir_.string() + "' && (timeout -k 5 120 ./" + name_ +
                                " server -o server-port=" + std::to_string(port_) + " -o spool-directory=" + spool +
                                " >server.out 2>&1 & echo $! >server.pid)";
    ASSERT_EQ(std::system(command.c_str()), 0);
    serverPid_ = std::atoi(ReadFile(Path("server.pid")).c_str());
    for (int i = 0; i < 200 && !PortAnswers(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    AddPrinter("office", "om_k");
    EXPECT_TRUE(FileSoonContains(spool + "/om-printer-app.state", "office", 5));
    EXPECT_FALSE(ReadFile(spool + "/om-printer-app.log").empty());
    StopServer();

    ASSERT_TRUE(StartServer("-o state-file=" + Path("new/folder/state")));
    AddPrinter("office", "om_k");
    EXPECT_TRUE(FileSoonContains(Path("new/folder/state"), "office", 5));
    StopServer();

    WriteFile(Path("plain-file"), "");
    const Ran refused = App("server -o server-port=" + std::to_string(FreeLoopbackPort()) + " -o spool-directory=" +
                                Path("spool") + " -o state-file=" + Path("plain-file/state"),
                            20);
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE((refused.out + refused.err).find("cannot create the folder '" + Path("plain-file") + "'"),
              std::string::npos)
        << refused.out << refused.err;
}

// Ink levels the printers do not report are shown as unknown, not as empty
// bars; each printer has its own icon (its inks), on its pages and in its
// printer-icons attribute.
TEST_F(Server, PagesShowUnknownInkAndThePrintersOwnIcon) {
    ASSERT_TRUE(StartServer());
    AddPrinter("office", "om_cmyk");
    AddPrinter("mono", "om_k");
    const Page supplies = HttpRequest(Local(), "GET", "/office/supplies");
    ASSERT_EQ(supplies.status, 200);
    for (const char* ink : {"Cyan ink:", "Magenta ink:", "Yellow ink:", "Black ink:"}) {
        const std::size_t at = supplies.body.find(ink);
        ASSERT_NE(at, std::string::npos) << ink << " in\n" << supplies.body;
        EXPECT_EQ(supplies.body.find("Level unknown", at), supplies.body.find("<td>", at) + 4) << ink;
    }
    EXPECT_EQ(supplies.body.find("meter"), std::string::npos) << "level bars for unknown levels";

    const Page office = HttpRequest(Local(), "GET", "/office/icon-md.png");
    const Page mono = HttpRequest(Local(), "GET", "/mono/icon-md.png");
    EXPECT_TRUE(office.body == app::DrawPrinterIcon("cmyk", 128));
    EXPECT_TRUE(mono.body == app::DrawPrinterIcon("k", 128));
    EXPECT_NE(HttpRequest(Local(), "GET", "/office/").body.find("src=\"/office/icon-md.png\""), std::string::npos);

    WriteFile(Path("icons.test"),
              "{\n OPERATION Get-Printer-Attributes\n GROUP operation-attributes-tag\n"
              " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
              " ATTR uri printer-uri $uri\n STATUS successful-ok\n"
              " EXPECT printer-icons WITH-ALL-VALUES \"/\\\\/office\\\\/icon-(sm|md|lg)\\\\.png$/\"\n"
              " EXPECT printer-make-and-model WITH-VALUE \"Output module, four planes (CMYK)\"\n}\n");
    const Ran icons = Run("ipptool -T 10 -t " + PrinterUri("office") + " icons.test", 20);
    EXPECT_EQ(icons.exitCode, 0) << icons.out << icons.err;
}

}  // namespace
}  // namespace om::test
