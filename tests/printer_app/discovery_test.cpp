// DNS-SD with a daemon: the test starts D-Bus and Avahi itself, inside
// network and mount namespaces of its own (a scratch /run, a veth pair with
// multicast on, addresses 192.0.2.10 and .11 that exist only there; no
// IPv6 link-local addresses turning up later while Avahi settles), runs
// the server with network=yes, finds the printers with ippfind, checks
// their TXT keys and prints to the URI it found. The found host name is
// resolved through a hosts file bind-mounted over /etc/hosts there, as an
// mDNS resolver would.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/printer_app/app_fixture.h"
#include "tests/printer_app/raster_pages.h"
#include "tests/printer_app/server_fixture.h"

namespace om::test {
namespace {

class Discovery : public PrinterApp {
protected:
    void TearDown() override {
        StopServer();
        // The daemons this test started, by their pid files.
        for (const char* pidFile : {"/run/avahi-daemon/pid", "/run/dbus/pid"}) {
            const int pid = std::atoi(ReadFile(pidFile).c_str());
            if (ownRun_ && pid > 0) ::kill(pid, SIGTERM);
        }
        ns_.reset();
        PrinterApp::TearDown();
    }

    // The services ippfind finds: one map of IPPFIND_* variables each.
    std::vector<std::map<std::string, std::string>> Find(const std::string& type) {
        const Ran r = Run("ippfind -T 5 " + type + " -x sh ./describe.sh \\;", 30);
        lastFind_ = r.err;
        std::vector<std::map<std::string, std::string>> found;
        std::istringstream lines(r.out);
        std::string line;
        std::map<std::string, std::string> service;
        while (std::getline(lines, line)) {
            if (line == "---") {
                found.push_back(service);
                service.clear();
            } else if (const std::size_t eq = line.find('='); eq != std::string::npos) {
                service[line.substr(0, eq)] = line.substr(eq + 1);
            }
        }
        return found;
    }

    // The services of a type by their rp key, browsed in rounds until
    // exactly the printers wanted are there (Avahi may take a while to
    // announce or withdraw them on a loaded machine), at most 12 rounds.
    std::map<std::string, std::map<std::string, std::string>> FindPrinters(const std::string& type,
                                                                           const std::set<std::string>& wanted) {
        std::map<std::string, std::map<std::string, std::string>> byRp;
        for (int round = 0; round < 12; ++round) {
            byRp.clear();
            for (auto& s : Find(type)) byRp[s["IPPFIND_TXT_RP"]] = s;
            if (Rps(byRp) == wanted) break;
        }
        return byRp;
    }

    // The rp keys of a browse result.
    static std::set<std::string> Rps(const std::map<std::string, std::map<std::string, std::string>>& byRp) {
        std::set<std::string> rps;
        for (const auto& [rp, s] : byRp) rps.insert(rp);
        return rps;
    }

    // Waits for the sub-commands' socket: the server adds it after the
    // port it serves IPP on, and a sub-command that misses it starts a
    // server of its own.
    bool WaitControlSocket() const {
        for (int i = 0; i < 200; ++i) {
            if (std::filesystem::exists("/run/" + name_ + ".sock")) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    std::unique_ptr<NamespaceScope> ns_;
    bool ownRun_ = false;   // /run is the namespace's scratch one
    std::string lastFind_;  // what ippfind said last
};

// Printers created while the server runs (PAPPL 1.3 leaves their
// announcement to the application), printers loaded from the state at a
// restart, and a printer deleted while it runs.
TEST_F(Discovery, IppfindFindsThePrintersWithTrueTxtKeysAndPrintsToThem) {
    for (const char* program : {"ippfind", "ipptool", "avahi-daemon", "dbus-daemon", "ip"}) {
        if (!HaveProgram(program) && !std::filesystem::exists(std::string("/usr/sbin/") + program)) {
            GTEST_SKIP() << program << " is not installed";
        }
    }
    WriteFile(Path("hosts"), "127.0.0.1 localhost\n");
    WriteFile(Path("describe.sh"), "env | grep '^IPPFIND_' | sort\necho ---\n");
    std::filesystem::create_directories(Path("pam.d"));
    WriteFile(Path("pam.d/omtest"), "auth required pam_deny.so\naccount required pam_deny.so\n");
    ns_ = std::make_unique<NamespaceScope>(std::vector<std::string>{}, std::vector<std::pair<std::string, std::string>>{});
    if (!ns_->Error().empty()) GTEST_SKIP() << ns_->Error();
    ASSERT_TRUE(ns_->MountTmpfs("/run"));
    ownRun_ = true;
    std::filesystem::create_directories("/run/dbus");
    std::filesystem::create_directories("/run/avahi-daemon");
    for (const std::pair<std::string, std::string>& m :
         std::vector<std::pair<std::string, std::string>>{{Path("hosts"), "/etc/hosts"}, {Path("pam.d"), "/etc/pam.d"}}) {
        ASSERT_EQ(Run("mount --bind " + m.first + " " + m.second).exitCode, 0) << m.second;
    }
    const Ran net = Run("ip link add omv0 type veth peer name omv1 && ip addr add 192.0.2.10/24 dev omv0 && "
                        "ip addr add 192.0.2.11/24 dev omv1 && ip link set omv0 addrgenmode none && ip link set omv1 addrgenmode none && ip link set omv0 multicast on up && "
                        "ip link set omv1 multicast on up");
    ASSERT_EQ(net.exitCode, 0) << net.err;
    const Ran daemons = Run("dbus-daemon --system --fork && avahi-daemon --no-chroot --no-rlimits -D");
    ASSERT_EQ(daemons.exitCode, 0) << daemons.out << daemons.err;

    const std::string options = "-o network=yes -o auth-service=omtest";
    ASSERT_TRUE(StartServer(options));
    ASSERT_TRUE(WaitControlSocket());
    // Created while the server runs.
    AddPrinter("office", "om_cmyk");
    AddPrinter("mono", "om_k");
    // The host name in the found URIs resolves to the server's address.
    const std::string log = ReadFile(Path("log"));
    const std::string mark = "listening for connections on '";
    ASSERT_NE(log.find(mark), std::string::npos);
    const std::size_t start = log.find(mark) + mark.size();
    const std::string host = log.substr(start, log.find(':', start) - start);
    WriteFile(Path("hosts"), "127.0.0.1 localhost\n192.0.2.10 " + host + "\n");

    const std::set<std::string> both = {"ipp/print/mono", "ipp/print/office"};
    const auto byRp = FindPrinters("_ipp._tcp", both);
    ASSERT_EQ(Rps(byRp), both) << lastFind_ << ReadFile(Path("server.out"));
    std::vector<std::map<std::string, std::string>> ipp;
    for (auto& [rp, s] : byRp) ipp.push_back(s);
    for (auto& s : ipp) {
        const std::string rp = s["IPPFIND_TXT_RP"];
        SCOPED_TRACE(rp);
        const bool colour = rp == "ipp/print/office";
        ASSERT_TRUE(colour || rp == "ipp/print/mono");
        EXPECT_EQ(s["IPPFIND_SERVICE_URI"], "ipp://" + host + ":" + std::to_string(port_) + "/" + rp);
        EXPECT_EQ(s["IPPFIND_TXT_TY"], colour ? "Output module, four planes (CMYK)" : "Output module, one plane (K)");
        EXPECT_NE(s["IPPFIND_TXT_PDL"].find("image/pwg-raster"), std::string::npos) << s["IPPFIND_TXT_PDL"];
        EXPECT_NE(s["IPPFIND_TXT_PDL"].find("image/urf"), std::string::npos) << s["IPPFIND_TXT_PDL"];
        EXPECT_EQ(s["IPPFIND_TXT_URF"].rfind("V1.", 0), 0u) << s["IPPFIND_TXT_URF"];
        EXPECT_EQ(s["IPPFIND_TXT_COLOR"], colour ? "T" : "F");
        EXPECT_FALSE(s["IPPFIND_TXT_KIND"].empty());
        EXPECT_EQ(s["IPPFIND_TXT_UUID"].size(), 36u) << s["IPPFIND_TXT_UUID"];
        EXPECT_EQ(s["IPPFIND_TXT_TLS"], "1.2");   // TLS is on with network=yes
        EXPECT_EQ(s.count("IPPFIND_TXT_MOPRIA-CERTIFIED") + s.count("IPPFIND_TXT_MOPRIA_CERTIFIED"), 0u);
        for (const auto& [key, value] : s) EXPECT_EQ(key.find("MOPRIA"), std::string::npos) << key;

        // The printer's own UUID.
        WriteFile(Path("uuid.test"), "{\n OPERATION Get-Printer-Attributes\n GROUP operation-attributes-tag\n"
                                     " ATTR charset attributes-charset utf-8\n"
                                     " ATTR naturalLanguage attributes-natural-language en\n"
                                     " ATTR uri printer-uri $uri\n STATUS successful-ok\n"
                                     " EXPECT printer-uuid WITH-VALUE \"urn:uuid:" + s["IPPFIND_TXT_UUID"] + "\"\n}\n");
        const Ran uuid = Run("ipptool -T 10 -t " + s["IPPFIND_SERVICE_URI"] + " uuid.test", 30);
        EXPECT_EQ(uuid.exitCode, 0) << uuid.out << uuid.err;
    }
    EXPECT_EQ(Rps(FindPrinters("_ipps._tcp", both)), both) << lastFind_;

    // Printing to the URI found: om-print's stream.
    ASSERT_TRUE(WritePwgRaster(Path("found.pwg"), {MakePage(400, 300, PageColors::kRgb, 0)}, 300));
    ASSERT_TRUE(WritePam(Path("found.pam"), {MakePage(400, 300, PageColors::kRgb, 0)}));
    const Ran printed = Run("ippfind -T 5 _ipp._tcp --txt-rp '^ipp/print/office$' -x ipptool -T 30 -t "
                            "-d filetype=image/pwg-raster -f found.pwg {} print-job.test \\;", 60);
    EXPECT_EQ(printed.exitCode, 0) << printed.out << printed.err;
    const int job = LastJobId("office");
    ASSERT_GT(job, 0);
    EXPECT_EQ(WaitJob("office", job).state, "completed");
    ASSERT_EQ(Run(kPrint + " --mode cmyk -q -o found.expected found.pam").exitCode, 0);
    EXPECT_TRUE(Output("Untitled") == ReadFile(Path("found.expected")) ||
                Output("found.pwg") == ReadFile(Path("found.expected")))
        << "the stream differs from om-print's";

    // With the daemon running, Add Printer browses and the server goes on.
    EXPECT_EQ(HttpRequest({"127.0.0.1", port_, false, "", ""}, "GET", "/addprinter").status, 200);
    EXPECT_EQ(HttpRequest({"127.0.0.1", port_, false, "", ""}, "GET", "/").status, 200);

    // Restarted: the printers loaded from the state are found again, on
    // the new port.
    StopServer();
    std::filesystem::remove("/run/" + name_ + ".sock");   // the new server's, not one left behind
    ASSERT_TRUE(StartServer(options));
    ASSERT_TRUE(WaitControlSocket());
    const auto again = FindPrinters("_ipp._tcp", both);
    ASSERT_EQ(Rps(again), both) << lastFind_ << ReadFile(Path("server.out"));
    for (const auto& [rp, s] : again) {
        EXPECT_EQ(s.at("IPPFIND_SERVICE_URI"), "ipp://" + host + ":" + std::to_string(port_) + "/" + rp);
    }

    // A printer deleted while the server runs is no longer found; the
    // other one still is.
    const Ran deleted = App("delete -d mono");
    ASSERT_EQ(deleted.exitCode, 0) << deleted.out << deleted.err;
    EXPECT_EQ(Rps(FindPrinters("_ipp._tcp", {"ipp/print/office"})), std::set<std::string>{"ipp/print/office"})
        << lastFind_;
    EXPECT_EQ(Rps(FindPrinters("_ipps._tcp", {"ipp/print/office"})), std::set<std::string>{"ipp/print/office"})
        << lastFind_;
}

}  // namespace
}  // namespace om::test
