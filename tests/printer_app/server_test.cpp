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

    ASSERT_TRUE(StartServer());
    const Ran printers = App("printers");
    EXPECT_NE(printers.out.find("office"), std::string::npos) << printers.out;
    EXPECT_NE(printers.out.find("mono"), std::string::npos) << printers.out;
    EXPECT_NE(App("default").out.find("mono"), std::string::npos);
    const Ran options = App("options -d office");
    EXPECT_NE(options.out.find("print-quality=high (default)"), std::string::npos) << options.out;
    WriteFile(Path("ready.test"),
              "{\n OPERATION Get-Printer-Attributes\n GROUP operation-attributes-tag\n"
              " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
              " ATTR uri printer-uri $uri\n ATTR keyword requested-attributes media-ready\n"
              " STATUS successful-ok\n DISPLAY media-ready\n}\n");
    const Ran ready = Run("ipptool -T 10 -c " + PrinterUri("office") + " ready.test", 20);
    EXPECT_NE(ready.out.find("na_letter_8.5x11in"), std::string::npos) << ready.out << ready.err;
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
