// What a user meets: the sub-commands, the web interface in a browser, and
// the server's security defaults (loopback only, private files, a login for
// the settings pages as soon as it serves the network).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/printer_app/app_fixture.h"
#include "tests/printer_app/raster_pages.h"
#include "tests/printer_app/server_fixture.h"

namespace om::test {
namespace {

TEST_F(PrinterApp, SubCommandsListDriversPrintersAndJobs) {
    ASSERT_TRUE(StartServer());
    const Ran drivers = App("drivers");
    EXPECT_EQ(drivers.exitCode, 0);
    for (const char* d : {"om_k ", "om_cmy ", "om_cmyk "}) EXPECT_NE(drivers.out.find(d), std::string::npos) << drivers.out;

    AddPrinter("office", "om_cmyk");
    EXPECT_NE(App("printers").out.find("office"), std::string::npos);
    const Ran options = App("options -d office");
    EXPECT_EQ(options.exitCode, 0) << options.err;
    for (const char* o : {"print-color-mode", "print-quality", "printer-resolution", "600dpi", "iso_a4_210x297mm",
                          "na_letter_8.5x11in", "na_index-4x6_4x6in", "main-roll"}) {
        EXPECT_NE(options.out.find(o), std::string::npos) << o << " in\n" << options.out;
    }
    ASSERT_TRUE(WritePwgRaster(Path("page.pwg"), {MakePage(300, 200, PageColors::kRgb, 0)}, 300));
    ASSERT_EQ(App("submit -d office page.pwg").exitCode, 0);
    EXPECT_EQ(WaitJob("office", 1).state, "completed");
    EXPECT_NE(App("jobs -d office").out.find("page.pwg"), std::string::npos);
    // (PAPPL's status sub-command leaves its connection to the server
    // open at exit: not a finding of ours for the leak checker.)
    EXPECT_EQ(Run("ASAN_OPTIONS=detect_leaks=0 ./" + name_ + " status").exitCode, 0);
    // (Not "delete": PAPPL 1.3.1 reports printer-id 0 for every printer it
    // created in this run, and its delete sub-command finds none by it.)
}

TEST_F(PrinterApp, WebInterfaceShowsThePrinterAndItsFinishedJob) {
    if (!HaveProgram("chromium")) GTEST_SKIP() << "chromium is not installed";
    ASSERT_TRUE(StartServer());
    AddPrinter("office", "om_cmyk");
    ASSERT_TRUE(WritePwgRaster(Path("letter.pwg"), {MakePage(300, 200, PageColors::kRgb, 0)}, 300));
    ASSERT_EQ(App("submit -d office letter.pwg").exitCode, 0);
    ASSERT_EQ(WaitJob("office", 1).state, "completed");

    const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/office";
    const std::string browser =
        "chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking "
        "--disable-component-update --disable-sync --disable-dev-shm-usage --user-data-dir=" +
        Path("chromium-profile") + " ";
    const Ran dom = Run(browser + "--dump-dom " + url, 90);
    ASSERT_EQ(dom.exitCode, 0) << dom.err.substr(0, 4000);
    EXPECT_NE(dom.out.find("office"), std::string::npos);
    EXPECT_NE(dom.out.find("Output module, four planes (CMYK)"), std::string::npos) << dom.out;
    EXPECT_NE(dom.out.find("letter.pwg"), std::string::npos) << dom.out;
    EXPECT_NE(dom.out.find("Completed"), std::string::npos) << dom.out;

    // The screenshot stays under the build for a person to look at.
    const std::filesystem::path shots = std::filesystem::path(OM_PRINTER_APP_WORK) / "screenshots";
    std::filesystem::create_directories(shots);
    const std::string shot = (shots / "printer-page.png").string();
    std::filesystem::remove(shot);
    const Ran png = Run(browser + "--window-size=1280,900 --screenshot=" + shot + " " + url, 90);
    EXPECT_EQ(png.exitCode, 0) << png.err.substr(0, 4000);
    EXPECT_TRUE(std::filesystem::exists(shot));
}

TEST_F(PrinterApp, ServesLoopbackOnlyAndKeepsItsFilesPrivate) {
    ASSERT_TRUE(StartServer());
    AddPrinter("office", "om_k");
    const std::vector<std::string> listening = ListeningAddresses(port_);
    ASSERT_FALSE(listening.empty());
    for (const std::string& a : listening) {
        // 127.0.0.1 and ::1 as /proc writes them.
        EXPECT_TRUE(a == "0100007F" || a == "00000000000000000000000001000000") << "listening on " << a;
    }
    struct stat st {};
    ASSERT_EQ(::stat(Path("spool").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(Path("log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
    StopServer();   // the state is written on the way out
    ASSERT_EQ(::stat(Path("state").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(PrinterApp, ServingTheNetworkNeedsALoginService) {
    // Refused before it listens anywhere.
    const Ran r = App("server -o network=yes -o auth-service=no-such-service -o server-port=" +
                          std::to_string(FreeLoopbackPort()) + " -o spool-directory=" + Path("spool") +
                          " -o log-file=" + Path("log"),
                      20);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE((r.out + r.err).find("/etc/pam.d/no-such-service"), std::string::npos) << r.out << r.err;
}

}  // namespace
}  // namespace om::test
