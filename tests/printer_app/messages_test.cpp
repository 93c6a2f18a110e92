// tests/printer_app/messages_test.cpp - what goes wrong is said with what to do
#include <gtest/gtest.h>

#include <string>

#include "tests/printer_app/app_fixture.h"
#include "tests/printer_app/job_fixture.h"
#include "tests/printer_app/raster_pages.h"

namespace om::test {
namespace {

// The sub-commands' own mistakes, answered at once (no server is asked).
TEST_F(PrinterApp, CommandLineMistakesSayWhatToDo) {
    // A file: device whose folder is missing, or a file that is not there.
    Ran r = App("add -d p -m om_k -v file://" + Path("missing/out"));
    EXPECT_NE(r.exitCode, 0);
    std::string said = Path("missing");
    said += "', which does not exist: create it (mkdir -p";
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    r = App("add -d p -m om_k -v file://" + Path("printer.prn"));
    EXPECT_NE(r.exitCode, 0);
    said = std::string("or create the file (touch '") + Path("printer.prn");
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;

    // No sub-command on a terminal: PAPPL would wait for standard input.
    if (!HaveProgram("script")) GTEST_SKIP() << "script (a terminal for the program) missing";
    r = Run("script -qec 'timeout 20 ./" + name_ + "' /dev/null </dev/null", 30);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;   // not 124: it did not wait
    EXPECT_NE((r.out + r.err).find("see 'om-printer-app --help'"), std::string::npos) << r.out << r.err;
}

// A device that takes no more bytes says why in the job's state: the
// kernel's full device (a node made in the test's folder) is a full disk.
TEST_F(PrinterJobs, AFailedDeviceWriteSaysWhy) {
    if (!HaveProgram("ipptool")) GTEST_SKIP() << "ipptool (cups-ipp-utils) is not installed";
    if (Run("mknod full c 1 7").exitCode != 0) GTEST_SKIP() << "cannot make a device node here";
    ASSERT_TRUE(StartServer());
    ASSERT_EQ(App("add -d full -m om_k -v file://" + Path("full")).exitCode, 0);
    ASSERT_TRUE(WritePwgRaster(Path("page.pwg"), {MakePage(1200, 1600, PageColors::kGray, 0)}, 300));
    const int job = IppPrint("full", "page.pwg", "image/pwg-raster", "full");
    const JobStatus status = WaitJob("full", job);
    EXPECT_EQ(status.state, "aborted");
    EXPECT_NE(status.message.find("could not be written (No space left on device)"), std::string::npos)
        << status.message;
}

}  // namespace
}  // namespace om::test
