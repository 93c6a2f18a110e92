// The test harness that runs programs (tests/support/process.h): what the
// tools', filter's and printer application's tests rely on.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

namespace om::test {
namespace {

class Process : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeScratchDir("om-process");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
};

TEST_F(Process, CapturesOutputErrorAndExitStatusInItsDirectory) {
    const RunResult r = RunCommand("pwd; echo to-err >&2; cat; exit 3", dir_);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, std::filesystem::canonical(dir_).string() + "\n");   // and standard input is empty
    EXPECT_EQ(r.err, "to-err\n");
    EXPECT_FALSE(r.timedOut);
    EXPECT_GT(r.maxResidentKb, 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir_)) << "nothing of the capture is left in the directory";

    const std::string big(1 << 20, 'x');   // more than a pipe holds
    WriteFile(dir_ / "big", big);
    EXPECT_EQ(RunCommand("cat big; cat big >&2", dir_).out, big);
}

TEST_F(Process, ASignalGivesTheShellsStatus) {
    EXPECT_EQ(RunCommand("kill -9 $$", dir_).exitCode, 128 + 9);
    EXPECT_EQ(RunCommand("true | false", dir_).exitCode, 1);
}

TEST_F(Process, TheTimeLimitEndsTheWholeCommandLine) {
    // A background sleep, a pipeline that never ends: all of the command
    // line's processes go when the limit is reached.
    const RunResult r = RunCommand("sleep 120 & echo $! > bg.pid; sleep 120 | cat", dir_, 1);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.exitCode, 124);
    const pid_t background = std::atoi(ReadFile(dir_ / "bg.pid").c_str());
    ASSERT_GT(background, 0);
    // Gone, or a zombie left to a parent that does not reap, once the
    // signal has been delivered (it may still be on its way).
    const auto ended = [&] {
        const std::string stat = ReadFile("/proc/" + std::to_string(background) + "/stat");
        const std::size_t close = stat.rfind(')');
        return stat.empty() || (close != std::string::npos && stat.compare(close, 4, ") Z ") == 0);
    };
    for (int i = 0; i < 500 && !ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(ended());
}

TEST_F(Process, FilesAndProgramsOnThePath) {
    const std::string bytes("a\0b\r\n\xff", 6);
    WriteFile(dir_ / "f", std::string(100, 'z'));
    WriteFile(dir_ / "f", bytes);   // replaces, not appends or keeps the longer tail
    EXPECT_EQ(ReadFile(dir_ / "f"), bytes);
    WriteFile(dir_ / "g", std::vector<std::uint8_t>{0, 1, 255});
    EXPECT_EQ(ReadFile(dir_ / "g"), std::string("\0\1\xff", 3));
    EXPECT_EQ(ReadFile(dir_ / "missing"), "");

    EXPECT_TRUE(HaveProgram("sh"));
    EXPECT_TRUE(HaveProgram("/bin/sh"));
    EXPECT_FALSE(HaveProgram("om-no-such-program"));
    EXPECT_FALSE(HaveProgram(""));
    std::filesystem::create_directory(dir_ / "sh");
    EXPECT_FALSE(HaveProgram((dir_ / "sh").string())) << "a folder is no program";
    WriteFile(dir_ / "plain", "#!/bin/sh\n");
    EXPECT_FALSE(HaveProgram((dir_ / "plain").string())) << "not executable";
}

}  // namespace
}  // namespace om::test
