// Where -o leads: only a regular file is ever replaced (through a temporary
// file and a rename). A FIFO, a character device or the tool's own standard
// output is written in place, a symbolic link is followed and stays a link,
// and a write that fails on a device is a failure with exit status 1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/tools/tool_runner.h"

namespace om::test {
namespace {

namespace fs = std::filesystem;

class OutputTargets : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        ASSERT_EQ(Run(kSample + " --width 64 --height 48 -o page.png").exitCode, 0);
        ASSERT_EQ(Run(kPrint + " --mode cmyk -o page.prn page.png").exitCode, 0);
        ASSERT_EQ(Run(kPrint + " --mode cmyk -o two.prn page.png page.png").exitCode, 0);
    }

    fs::file_type TypeOf(const std::string& name) const { return fs::symlink_status(Path(name)).type(); }

    bool MakeDevice(const std::string& name, unsigned minor) const { return MakeMemoryDevice(Path(name), minor); }
};

// Each tool's output to a FIFO with a reader on the other end: the reader
// gets exactly the bytes the tool writes to a regular file, and the FIFO is
// still a FIFO afterwards.
TEST_F(OutputTargets, AFifoIsWrittenInPlaceAndItsReaderGetsEverything) {
    struct Case {
        const char* name;
        std::string command;   // OUT stands for the output
    };
    const Case cases[] = {
        {"om-print -o", kPrint + " --mode cmyk -o OUT page.png page.png"},
        {"om-dump -o", kDump + " -r -o OUT page.prn"},
        {"om-render -o", kRender + " -o OUT page.prn"},
        {"om-sample -o (PAM)", kSample + " --width 40 --height 30 -o OUT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto with = [&](const std::string& out) {
            std::string line = c.command;
            line.replace(line.find("OUT"), 3, out);
            return line;
        };
        ASSERT_EQ(Run(with("expected")).exitCode, 0);
        ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0644), 0) << std::strerror(errno);
        // timeout: a tool that replaces the FIFO leaves its reader waiting.
        const RunResult r = Run("timeout 20 cat fifo > received & timeout 20 " + with("fifo") + "; st=$?; wait; exit $st");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(TypeOf("fifo"), fs::file_type::fifo);
        EXPECT_FALSE(ReadText(Path("expected")).empty());
        EXPECT_EQ(ReadText(Path("received")), ReadText(Path("expected")));
        fs::remove(Path("fifo"));
        fs::remove(Path("received"));
        fs::remove(Path("expected"));
    }
}

TEST_F(OutputTargets, ASymlinkIsFollowedAndStaysALink) {
    fs::create_directory(Path("streams"));
    WriteText(Path("streams/old.prn"), "an earlier stream");
    fs::create_symlink("streams/old.prn", Path("current.prn"));   // relative to the link's folder
    fs::create_symlink("old.prn", Path("streams/link.prn"));        // relative, inside a folder
    fs::create_symlink("streams/none.prn", Path("dangling.prn"));

    // A failure leaves the target as it was.
    const RunResult failed = Run(kPrint + " -o current.prn page.png nothere.png");
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(ReadText(Path("streams/old.prn")), "an earlier stream");

    for (const char* link : {"current.prn", "streams/link.prn"}) {
        SCOPED_TRACE(link);
        WriteText(Path("streams/old.prn"), "an earlier stream");
        const RunResult r = Run(kPrint + " --mode cmyk -o " + link + " page.png");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(TypeOf(link), fs::file_type::symlink);
        EXPECT_EQ(TypeOf("streams/old.prn"), fs::file_type::regular);
        EXPECT_EQ(ReadText(Path("streams/old.prn")), ReadText(Path("page.prn")));
    }
    // A link to nothing yet: the target is created, the link then leads to it.
    const RunResult r = Run(kDump + " -o dangling.prn page.prn");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(TypeOf("dangling.prn"), fs::file_type::symlink);
    EXPECT_NE(ReadText(Path("streams/none.prn")).find("total: 1 page"), std::string::npos);
    EXPECT_EQ(Files(), (std::set<std::string>{"current.prn", "dangling.prn", "page.png", "page.prn", "streams",
                                              "two.prn"}));
}

TEST_F(OutputTargets, AReplacedFileKeepsItsPermissions) {
    WriteText(Path("out.prn"), "old");
    fs::permissions(Path("out.prn"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_EQ(Run(kPrint + " -o out.prn page.png").exitCode, 0);
    EXPECT_EQ(fs::status(Path("out.prn")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(OutputTargets, ACharacterDeviceStaysADevice) {
    if (!MakeDevice("null", kNullDevice) || !MakeDevice("full", kFullDevice)) {
        GTEST_SKIP() << "cannot make and open device nodes here (needs root and a file system without nodev)";
    }
    const std::string tools[] = {
        kPrint + " -o null page.png",
        kDump + " -o null page.prn",
        kRender + " -o null page.prn",
        kSample + " -o null",
    };
    for (const std::string& command : tools) {
        SCOPED_TRACE(command);
        const RunResult r = Run(command);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(TypeOf("null"), fs::file_type::character);
    }
    // A device that fails mid-way: reported, exit 1, still the device.
    const RunResult full = Run(kPrint + " -o full page.png");
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_NE(full.err.find("om-print: cannot write full: No space left on device"), std::string::npos) << full.err;
    EXPECT_EQ(TypeOf("full"), fs::file_type::character);
}

// A device of the test's own that refuses every write (the numbers of the
// full memory device): each streamed output reports the error, and the node
// is still the node afterwards, not replaced by a file.
TEST_F(OutputTargets, AWriteErrorOnAStreamedOutputFailsTheRun) {
    if (!MakeDevice("full", kFullDevice)) GTEST_SKIP() << "cannot make a device node here (not root, or nodev)";
    for (const std::string& command : {kPrint + " -o full page.png", kRender + " -o full page.prn",
                                       kDump + " -o full page.prn"}) {
        SCOPED_TRACE(command);
        const RunResult r = Run(command);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("cannot write full: No space left on device"), std::string::npos) << r.err;
        EXPECT_EQ(TypeOf("full"), fs::file_type::character);
    }
}

TEST_F(OutputTargets, AReaderThatGoesAwayFailsTheRun) {
    // 3 MB of picture into a FIFO whose reader stops after 100 bytes.
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0644), 0);
    const RunResult r = Run("timeout 20 head -c 100 fifo > /dev/null & timeout 20 " + kSample +
                            " --width 1000 --height 1000 -o fifo; st=$?; wait; exit $st");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("om-sample: cannot write fifo: Broken pipe"), std::string::npos) << r.err;
    EXPECT_EQ(TypeOf("fifo"), fs::file_type::fifo);
}

// /dev/stdout is reached only through a link in the scratch folder: a tool
// that replaced what it is given would replace the link, never the system's
// entry.
TEST_F(OutputTargets, DevStdoutIsTheToolsOwnStandardOutput) {
    fs::create_symlink("/dev/stdout", Path("stdout"));
    // Appending as the shell set it up, not replacing the file it points at.
    WriteText(Path("log"), "before\n");
    const RunResult r = Run(kDump + " --summary -o stdout page.prn >> log");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string log = ReadText(Path("log"));
    EXPECT_EQ(log.rfind("before\npage 1:", 0), 0u) << log;
    EXPECT_EQ(TypeOf("stdout"), fs::file_type::symlink);
    // Through a pipe.
    const RunResult piped = Run(kPrint + " -o /dev/fd/1 page.png | cat > piped.prn");
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(ReadText(Path("piped.prn")), ReadText(Path("page.prn")));
}

TEST_F(OutputTargets, NamesThatCannotTakeAFileAreRefused) {
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0644), 0);
    fs::create_directory(Path("folder"));
    struct Case {
        std::string command;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {kPrint + " -o folder page.png", 1, "output folder is a directory"},
        {kPrint + " --dump-planes fifo -o a.prn page.png", 2, "--dump-planes fifo: the files of pages and planes"},
        {kPrint + " --dump-planes - -o a.prn page.png", 2, "need a name, not standard output"},
        {kRender + " --planes -o fifo page.prn", 2, "-o fifo: the files of pages and planes are named after it"},
        {kRender + " -o fifo two.prn", 2, "-o fifo: the files of pages and planes are named after it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const RunResult r = Run(c.command);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(TypeOf("fifo"), fs::file_type::fifo);
        EXPECT_EQ(TypeOf("folder"), fs::file_type::directory);
    }
    EXPECT_EQ(Files(), (std::set<std::string>{"fifo", "folder", "page.png", "page.prn", "two.prn"}));
}

}  // namespace
}  // namespace om::test
