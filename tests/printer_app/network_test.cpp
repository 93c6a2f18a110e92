// network=yes as another computer meets it. The test runs in network and
// mount namespaces of its own: the loopback interface also carries
// 192.0.2.1 and 2001:db8::1 (documentation addresses, reachable only in
// that namespace), which the server does not count as local; a PAM service
// of the test's own (a password checked by a script) and a hosts file
// naming 2001:db8::1 after the server's host are bind-mounted over /etc/pam.d and /etc/hosts there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/printer_app/app_fixture.h"
#include "tests/printer_app/raster_pages.h"
#include "tests/printer_app/server_fixture.h"

namespace om::test {
namespace {

class Network : public PrinterApp {
protected:
    // Enters the namespaces and starts the server; false (with the test
    // skipped or failed) when it cannot.
    bool StartServing() {
        if (!HaveProgram("ipptool") || !HaveProgram("ip")) {
            skip_ = "needs ipptool and ip";
            return false;
        }
        std::filesystem::create_directories(Path("pam.d"));
        WriteFile(Path("check-password"), "#!/bin/sh\nread -r password\n"
                                          "[ \"$PAM_USER\" = nobody ] && [ \"$password\" = secret ]\n");
        ::chmod(Path("check-password").c_str(), 0755);
        WriteFile(Path("pam.d/omtest"), "auth required pam_exec.so expose_authtok quiet " + Path("check-password") +
                                            "\naccount required pam_permit.so\n");
        WriteFile(Path("hosts"), "127.0.0.1 localhost\n::1 localhost\n");
        ns_ = std::make_unique<NamespaceScope>(
            std::vector<std::string>{"192.0.2.1/32", "2001:db8::1/128"},
            std::vector<std::pair<std::string, std::string>>{{Path("pam.d"), "/etc/pam.d"},
                                                             {Path("hosts"), "/etc/hosts"}});
        if (!ns_->Error().empty()) {
            skip_ = ns_->Error();
            return false;
        }
        if (!StartServer("-o network=yes -o auth-service=omtest -o admin-group=nogroup")) return false;
        // The server's host name (the one its Host: check and TLS take)
        // names the IPv6 address here.
        const std::string log = ReadFile(Path("log"));
        const std::string mark = "listening for connections on '";
        const std::size_t at = log.find(mark);
        if (at == std::string::npos) return false;
        const std::size_t start = at + mark.size();
        v6Name_ = log.substr(start, log.find(':', start) - start);
        WriteFile(Path("hosts"), "127.0.0.1 localhost\n::1 localhost\n2001:db8::1 " + v6Name_ + "\n");
        return true;
    }

    void TearDown() override {
        StopServer();
        ns_.reset();
        PrinterApp::TearDown();
    }

    std::string Uri(const std::string& scheme, const std::string& host, const std::string& printer) const {
        return scheme + "://" + host + ":" + std::to_string(port_) + "/ipp/print/" + printer;
    }

    // Print-Job of a PWG raster file with ipptool; the job's id.
    int PrintTo(const std::string& uri, const std::string& file, const std::string& jobName) {
        WriteFile(Path(jobName + ".test"),
                  "{\n OPERATION Print-Job\n GROUP operation-attributes-tag\n"
                  " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
                  " ATTR uri printer-uri $uri\n ATTR name requesting-user-name $user\n"
                  " ATTR mimeMediaType document-format image/pwg-raster\n ATTR name job-name \"" + jobName + "\"\n"
                  " FILE " + file + "\n STATUS successful-ok\n DISPLAY job-id\n}\n");
        const Ran r = Run("ipptool -T 30 -c " + uri + " " + jobName + ".test", 60);
        EXPECT_EQ(r.exitCode, 0) << uri << "\n" << r.out << r.err;
        const std::size_t nl = r.out.find('\n');
        return nl == std::string::npos ? 0 : std::atoi(r.out.c_str() + nl + 1);
    }

    std::unique_ptr<NamespaceScope> ns_;
    std::string skip_;
    std::string v6Name_;   // names 2001:db8::1
};

// Printing and status are open to every address, IPv4 and IPv6, plain
// (upgraded to TLS, as PAPPL asks every client from elsewhere) or over
// ipps; the streams are om-print's. The printer advertises exactly that.
TEST_F(Network, PrintsFromAnotherAddressAndAdvertisesWhatItDoes) {
    if (!StartServing()) {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
        FAIL() << "the server did not start: " << ReadFile(Path("server.out"));
    }
    AddPrinter("office", "om_cmyk");

    const std::vector<std::string> listening = ListeningAddresses(port_);
    EXPECT_NE(std::find(listening.begin(), listening.end(), "00000000"), listening.end()) << "no IPv4 listener";
    EXPECT_NE(std::find(listening.begin(), listening.end(), std::string(32, '0')), listening.end())
        << "no IPv6 listener";

    ASSERT_TRUE(WritePwgRaster(Path("page.pwg"), {MakePage(640, 480, PageColors::kRgb, 0)}, 300));
    ASSERT_TRUE(WritePam(Path("page.pam"), {MakePage(640, 480, PageColors::kRgb, 0)}));
    ASSERT_EQ(Run(kPrint + " --mode cmyk -q -o expected.prn page.pam").exitCode, 0);
    const std::string expected = ReadFile(Path("expected.prn"));
    const struct {
        const char* job;
        std::string uri;
    } prints[] = {
        {"v4-plain", Uri("ipp", "192.0.2.1", "office")},
        {"v4-tls", Uri("ipps", "192.0.2.1", "office")},
        {"v6-plain", Uri("ipp", v6Name_, "office")},
        {"v6-tls", Uri("ipps", v6Name_, "office")},
    };
    for (const auto& p : prints) {
        const int job = PrintTo(p.uri, "page.pwg", p.job);
        ASSERT_GT(job, 0) << p.uri;
        EXPECT_EQ(WaitJob("office", job).state, "completed") << p.uri;
        EXPECT_TRUE(Output(p.job) == expected) << p.uri << ": the stream differs from om-print's";
    }

    WriteFile(Path("attributes.test"),
              "{\n OPERATION Get-Printer-Attributes\n GROUP operation-attributes-tag\n"
              " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
              " ATTR uri printer-uri $uri\n STATUS successful-ok\n"
              " EXPECT printer-uri-supported WITH-VALUE \"" + Uri("ipp", "192.0.2.1", "office") + "\"\n"
              " EXPECT printer-uri-supported WITH-VALUE \"" + Uri("ipps", "192.0.2.1", "office") + "\"\n"
              " EXPECT printer-uri-supported COUNT 2\n"
              " EXPECT uri-security-supported COUNT 2 SAME-COUNT-AS printer-uri-supported\n"
              " EXPECT uri-security-supported WITH-VALUE none\n EXPECT uri-security-supported WITH-VALUE tls\n"
              " EXPECT uri-authentication-supported SAME-COUNT-AS printer-uri-supported WITH-ALL-VALUES none\n"
              "}\n");
    const Ran attributes = Run("ipptool -T 20 -t " + Uri("ipp", "192.0.2.1", "office") + " attributes.test");
    EXPECT_EQ(attributes.exitCode, 0) << attributes.out << attributes.err;
}

// The settings pages from another address: TLS (PAPPL's self-signed
// certificate, kept in the application's folder), then a login checked by
// the PAM service: 401 without it or with a wrong password. Status pages
// need neither.
TEST_F(Network, SettingsPagesFromAnotherAddressTakeALoginOverTls) {
    if (!StartServing()) {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
        FAIL() << "the server did not start: " << ReadFile(Path("server.out"));
    }
    AddPrinter("office", "om_k");
    const HttpTarget plain{"192.0.2.1", port_, false, "", ""};
    EXPECT_EQ(HttpRequest(plain, "GET", "/office/").status, 200);
    const Page upgrade = HttpRequest(plain, "GET", "/office/printing");
    EXPECT_EQ(upgrade.status, 301);   // to https
    EXPECT_EQ(upgrade.location.rfind("https://", 0), 0u) << upgrade.location;

    const struct {
        std::string host;
        const char* page;
        const char* login;
        int status;
    } cases[] = {
        {"192.0.2.1", "/office/printing", "", 401},
        {"192.0.2.1", "/office/printing", "nobody:wrong", 401},
        {"192.0.2.1", "/office/printing", "nobody:secret", 200},
        {"192.0.2.1", "/config", "", 401},
        {"192.0.2.1", "/config", "nobody:secret", 200},
        {"192.0.2.1", "/office/", "", 200},
        {v6Name_, "/logs", "", 401},
        {v6Name_, "/logs", "nobody:secret", 200},
        {v6Name_, "/logfile.txt", "nobody:secret", 206},   // (PAPPL serves the log in parts)
    };
    for (const auto& c : cases) {
        const HttpTarget tls{c.host, port_, true, c.login, ""};
        EXPECT_EQ(HttpRequest(tls, "GET", c.page).status, c.status)
            << "https://" << c.host << c.page << " as '" << c.login << "'";
    }
    // The certificate is the application's, not CUPS's.
    EXPECT_FALSE(std::filesystem::is_empty(Path("tls")));
}

// Wrong passwords are answered a second apart.
TEST_F(Network, RefusedLoginsAreAnsweredSlowly) {
    if (!StartServing()) {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
        FAIL() << "the server did not start: " << ReadFile(Path("server.out"));
    }
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(HttpRequest({"192.0.2.1", port_, true, "nobody:wrong" + std::to_string(i), ""}, "GET", "/config").status,
                  401);
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3900));
    EXPECT_EQ(HttpRequest({"192.0.2.1", port_, true, "nobody:secret", ""}, "GET", "/config").status, 200);
}

}  // namespace
}  // namespace om::test
