// The progress line: what a terminal shows after the carriage returns and
// overwrites (no leftovers of a longer line), redraws limited in time but
// never for a new page, and cleared away before messages.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "tools/common/cli.h"
#include "tools/common/progress.h"

namespace om::test {
namespace {

using tools::Progress;

// The written bytes as a terminal shows the line: '\r' returns to the
// start, other characters overwrite; trailing spaces trimmed.
std::string Screen(const std::string& bytes) {
    std::string line;
    std::size_t at = 0;
    for (char c : bytes) {
        if (c == '\r') {
            at = 0;
            continue;
        }
        EXPECT_NE(c, '\n') << "the progress line never ends a line";
        if (at < line.size()) line[at] = c;
        else line.push_back(c);
        ++at;
    }
    return line.substr(0, line.find_last_not_of(' ') + 1);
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

}  // namespace
}  // namespace om::test
