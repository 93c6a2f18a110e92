// What a run never destroys: an input of the same run (by device and
// inode, whatever name leads to it), a read-only file, the other names of
// a hard-linked file, and a file under a name the user did not give
// (om-render's default picture name).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/tools/tool_runner.h"

namespace om::test {
namespace {

namespace fs = std::filesystem;

class OwnFiles : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        ASSERT_EQ(Run(kSample + " --width 64 --height 48 -o page.png").exitCode, 0);
        ASSERT_EQ(Run(kPrint + " --mode cmyk -o page.prn page.png").exitCode, 0);
        ASSERT_EQ(Run(kPrint + " --mode cmyk -o two.prn page.png page.png").exitCode, 0);
    }
};

// The output is one of the inputs: refused with exit 1 before anything is
// written; the input keeps every byte.
TEST_F(OwnFiles, AnOutputThatIsAnInputIsRefused) {
    fs::create_symlink("page.prn", Path("link.prn"));
    fs::copy_file(Path("page.png"), Path("img"));   // a name without extension
    fs::create_hard_link(Path("img"), Path("hard"));
    fs::copy_file(Path("page.prn"), Path("stream.png"));
    struct Case {
        std::string command;
        const char* input;   // the file that must stay as it was
        const char* message = "of this run";
    };
    const Case cases[] = {
        {kDump + " -o page.prn page.prn", "page.prn"},
        {kDump + " -o link.prn page.prn", "page.prn"},          // through a symbolic link
        {kDump + " -o page.prn link.prn", "page.prn"},
        {kDump + " -o page.prn - < page.prn", "page.prn"},      // standard input redirected from it
        {kPrint + " -o img img", "img"},
        {kPrint + " -o hard img", "img"},                       // a second name of the same file
        {kPrint + " --mode cmyk -o img page.png img", "img"},   // the second input
        {kRender + " -o stream.png stream.png", "stream.png"},
        {kRender + " stream.png", "stream.png", "is not a preview om-render wrote"},   // the default name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const std::string before = ReadText(Path(c.input));
        const RunResult r = Run(c.command);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(ReadText(Path(c.input)) == before);
    }
}

TEST_F(OwnFiles, AReadOnlyFileIsNotReplaced) {
    WriteText(Path("kept.prn"), "keep me");
    fs::permissions(Path("kept.prn"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    for (const std::string& command : {kPrint + " -o kept.prn page.png", kDump + " -o kept.prn page.prn"}) {
        SCOPED_TRACE(command);
        const RunResult r = Run(command);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("kept.prn is read-only"), std::string::npos) << r.err;
        EXPECT_EQ(ReadText(Path("kept.prn")), "keep me");
    }
}

// A file with a second name: both names see the new content afterwards,
// and a failed run leaves it as it was.
TEST_F(OwnFiles, AHardLinkedOutputKeepsItsLinks) {
    WriteText(Path("out.prn"), "old");
    fs::create_hard_link(Path("out.prn"), Path("other-name.prn"));
    EXPECT_EQ(Run(kPrint + " -o out.prn page.png nothere.png").exitCode, 1);
    EXPECT_EQ(ReadText(Path("other-name.prn")), "old");
    const RunResult r = Run(kPrint + " --mode cmyk -o out.prn page.png");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadText(Path("out.prn")), ReadText(Path("page.prn")));
    EXPECT_EQ(ReadText(Path("other-name.prn")), ReadText(Path("page.prn")));
    EXPECT_EQ(fs::hard_link_count(Path("out.prn")), 2u);
    EXPECT_EQ(Files(), (std::set<std::string>{"other-name.prn", "out.prn", "page.png", "page.prn", "two.prn"}));
}

// Without -o the pictures are named after the stream: the guide's own
// session (page.png printed to page.prn) must not lose page.png.
TEST_F(OwnFiles, TheDefaultPictureNameNeverReplacesTheUsersFile) {
    const std::string image = ReadText(Path("page.png"));
    const RunResult refused = Run(kRender + " page.prn");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("page.png exists and is not a preview om-render wrote"), std::string::npos)
        << refused.err;
    EXPECT_TRUE(ReadText(Path("page.png")) == image);

    // Numbered pictures and plane pictures too.
    WriteText(Path("two-2-K.png"), "mine");
    const RunResult planes = Run(kRender + " --planes two.prn");
    EXPECT_EQ(planes.exitCode, 1);
    EXPECT_EQ(ReadText(Path("two-2-K.png")), "mine");
    EXPECT_FALSE(fs::exists(Path("two-1.png")));   // nothing drawn

    // A preview om-render wrote is replaced; a new name is written.
    fs::rename(Path("page.prn"), Path("fresh.prn"));
    ASSERT_EQ(Run(kRender + " fresh.prn").exitCode, 0);
    const RunResult again = Run(kRender + " fresh.prn");
    EXPECT_EQ(again.exitCode, 0) << again.err;
    // Given with -o, a name is the user's choice.
    EXPECT_EQ(Run(kRender + " -o page.png fresh.prn").exitCode, 0);
}

}  // namespace
}  // namespace om::test
