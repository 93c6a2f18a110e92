// The progress line: what a terminal shows after the carriage returns and
// overwrites (no leftovers of a longer line), redraws limited in time but
// never for a new page, and cleared away before messages. And the tools
// showing it on a terminal (a pseudo-terminal made by script(1)), and not
// when standard error is a file or with -q.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "tests/tools/tool_runner.h"
#include "tools/common/cli.h"
#include "tools/common/progress.h"

namespace om::test {
namespace {

using tools::Progress;

// The bytes written to a terminal as it shows them: '\r' returns to the
// start of the line, '\n' starts a new one, other characters overwrite;
// trailing spaces trimmed.
std::vector<std::string> ScreenLines(const std::string& bytes) {
    std::vector<std::string> lines(1);
    std::size_t at = 0;
    for (char c : bytes) {
        std::string& line = lines.back();
        if (c == '\r' || c == '\n') {
            at = 0;
            if (c == '\n') lines.emplace_back();
            continue;
        }
        if (at < line.size()) line[at] = c;
        else line.push_back(c);
        ++at;
    }
    for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
    return lines;
}

// The one line the progress draws on.
std::string Screen(const std::string& bytes) {
    const std::vector<std::string> lines = ScreenLines(bytes);
    EXPECT_EQ(lines.size(), 1u) << "the progress line never ends a line";
    return lines.back();
}

class ProgressLine : public ::testing::Test {
protected:
    void SetUp() override {
        file_ = std::tmpfile();
        ASSERT_NE(file_, nullptr);
    }
    void TearDown() override { std::fclose(file_); }

    std::string Written() const {
        std::fflush(file_);
        std::string bytes;
        std::rewind(file_);
        for (int c; (c = std::fgetc(file_)) != EOF;) bytes.push_back(static_cast<char>(c));
        return bytes;
    }
    std::string Shown() const { return Screen(Written()); }
    std::string Tool(const std::string& text) const { return std::string(tools::ToolName()) + ": " + text; }

    std::FILE* file_ = nullptr;
};

TEST_F(ProgressLine, ShowsThePageAndTheShareDoneWithoutLeftovers) {
    Progress progress(file_, std::chrono::seconds(0));
    progress.StartPage(2, 10, "");
    EXPECT_EQ(Shown(), Tool("page 2 of 10"));
    progress.Advance(450, 1000);
    EXPECT_EQ(Shown(), Tool("page 2 of 10, 45%"));
    const std::size_t bytes = Written().size();
    progress.Advance(459, 1000);   // still 45%: nothing to redraw
    EXPECT_EQ(Written().size(), bytes);
    // A shorter line covers the longer one's end; an unknown count is left out.
    progress.StartPage(3, 0, "");
    EXPECT_EQ(Shown(), Tool("page 3"));
    progress.StartPage(4, 0, "scan.pam");
    progress.Advance(1, 1);
    EXPECT_EQ(Shown(), Tool("page 4 (scan.pam), 100%"));
    progress.Clear();
    EXPECT_EQ(Shown(), "");
}

TEST_F(ProgressLine, RedrawsWithinAPageAreLimitedButANewPageShowsAtOnce) {
    Progress progress(file_, std::chrono::hours(1));
    progress.StartPage(1, 2, "");
    progress.Advance(1, 2);
    EXPECT_EQ(Shown(), Tool("page 1 of 2"));
    progress.StartPage(2, 2, "");
    EXPECT_EQ(Shown(), Tool("page 2 of 2"));
}

TEST_F(ProgressLine, AMessageClearsTheLineFirst) {
    Progress progress(file_, std::chrono::seconds(0));
    progress.StartPage(7, 9, "");
    tools::ClearProgressLine();
    EXPECT_EQ(Shown(), "");
    // Once cleared it stays away until the next drawing.
    const std::size_t bytes = Written().size();
    tools::ClearProgressLine();
    EXPECT_EQ(Written().size(), bytes);
}

TEST(ProgressOff, NothingWhenNotWanted) {
    const Progress progress(false);
    EXPECT_FALSE(progress.active());
}

class ProgressOnATerminal : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        if (Run("command -v script").exitCode != 0) GTEST_SKIP() << "script(1) is not installed";
        ASSERT_EQ(Run(kSample + " --width 300 --height 200 -o a.png").exitCode, 0);
        ASSERT_EQ(Run(kPrint + " --mode mono -q -o three.prn a.png a.png a.png").exitCode, 0);
    }
    // Runs a command with a terminal as standard output and error; returns
    // what the terminal received (its line ends are "\r\n").
    RunResult OnTerminal(const std::string& command) const {
        return Run("script -qec \"" + command + "\" /dev/null < /dev/null");
    }
};

TEST_F(ProgressOnATerminal, RenderShowsPageNOfMAndKeepsItsListingClean) {
    const RunResult r = OnTerminal(kRender + " --width 300 --height 200 -o p.png three.prn");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    for (const char* shown : {"om-render: page 1 of 3", "om-render: page 2 of 3", "om-render: page 3 of 3"}) {
        EXPECT_NE(r.out.find(shown), std::string::npos) << shown << " in " << r.out;
    }
    // The names of the pictures on the same terminal, each on a line of its
    // own with nothing of the progress left on it, and the line cleared at
    // the end.
    const std::vector<std::string> lines = ScreenLines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i + 1);
        EXPECT_EQ(lines[static_cast<std::size_t>(i)], "page " + n + ": p-" + n + ".png (300x200, planes K)");
    }
    EXPECT_EQ(lines[3], "");
}

TEST_F(ProgressOnATerminal, PrintShowsThePageAndItsInput) {
    const RunResult r = OnTerminal(kPrint + " --mode mono -o out.prn a.png a.png");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("om-print: page 1 (a.png, input 1 of 2)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("om-print: page 2 (a.png, input 2 of 2)"), std::string::npos) << r.out;
}

TEST_F(ProgressOnATerminal, SilentWithQuietOrWhenNotATerminal) {
    for (const std::string& command : {kRender + " -q -o p.png three.prn", kPrint + " -q -o out.prn a.png a.png"}) {
        SCOPED_TRACE(command);
        const RunResult r = OnTerminal(command);
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(r.out.find("page 1 ("), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("page 1 of"), std::string::npos) << r.out;
    }
    const RunResult render = Run(kRender + " -o p.png three.prn");
    EXPECT_EQ(render.exitCode, 0);
    EXPECT_EQ(render.err, "");
    const RunResult print = Run(kPrint + " -o out.prn a.png a.png");
    EXPECT_EQ(print.exitCode, 0);
    EXPECT_EQ(print.err, "");
}

}  // namespace
}  // namespace om::test
