// The tools' command line: getopt_long's forms (values inline or separate,
// bundles, prefixes, "--"), the usage errors, and --version naming the
// output module the tool actually loaded.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/tools/tool_runner.h"
#include "tools/common/cli.h"

namespace om::test {
namespace {

using tools::OptionDef;
using tools::ParsedArgs;

// Each entry gives a long name, a short letter (0 for none) and whether the option takes a value.
// "mode" and "mode-keys" share a prefix, which is what makes --m ambiguous in the cases below.
const OptionDef kOptions[] = {
    {"output", 'o', true}, {"mode", 'm', true},    {"mode-keys", 0, true},
    {"records", 'r', false}, {"summary", 's', false}, {"extended", 0, false},
};

// Parses a command line given as words after the program name.
ParsedArgs Parse(std::vector<std::string> words) {
    // The program name goes in as argv[0]. The argv pointers point into the words copy, which
    // outlives the parse, and the list ends in nullptr the way main's argv does.
    words.insert(words.begin(), "om-test");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return tools::ParseArgs(static_cast<int>(words.size()), argv.data(), kOptions);
}

using Options = std::vector<std::pair<std::string, std::string>>;

// Options come back in the order given, each under its long name even when a short letter was
// used, with "" for a flag. For example "-rso x" gives records, summary, then output taking the
// next word x.
TEST(CommandLine, EveryFormOfOptionsAndOperands) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        Options options;
        std::vector<std::string> operands;
    };
    // The help and version options are recognised even though kOptions does not list them.
    const Case cases[] = {
        {"separate and inline values", {"--mode", "mono", "--output=a.prn", "-o", "b.prn", "-oc.prn"},
         {{"mode", "mono"}, {"output", "a.prn"}, {"output", "b.prn"}, {"output", "c.prn"}}, {}},
        {"bundled flags, then a short option with its value", {"-rs", "-rso", "x"},
         {{"records", ""}, {"summary", ""}, {"records", ""}, {"summary", ""}, {"output", "x"}}, {}},
        {"operands anywhere, - is one", {"in1", "-", "--extended", "in2"}, {{"extended", ""}}, {"in1", "-", "in2"}},
        {"-- ends the options", {"-r", "--", "-s", "--mode"}, {{"records", ""}}, {"-s", "--mode"}},
        {"an unambiguous prefix", {"--summ", "--ext"}, {{"summary", ""}, {"extended", ""}}, {}},
        {"negative numbers are values", {"--mode-keys", "-1,0,0,4,0,15"}, {{"mode-keys", "-1,0,0,4,0,15"}}, {}},
        {"a dash-word passed on purpose", {"--mode=-o", "-m-x"}, {{"mode", "-o"}, {"mode", "-x"}}, {}},
        {"help and version are always known", {"-h", "--version"}, {{"help", ""}, {"version", ""}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedArgs args = Parse(c.words);
        EXPECT_EQ(args.options, c.options);
        EXPECT_EQ(args.operands, c.operands);
    }
}

// Each case must throw a ToolError with the usage exit code, and its message must contain the
// expected text. A parse that returns is reported as a failure.
TEST(CommandLine, MistakesAreUsageErrorsThatSayWhatIsWrong) {
    struct Case {
        std::vector<std::string> words;
        const char* message;
    };
    const Case cases[] = {
        {{"--mode", "-o", "x"}, "option --mode needs a value, but the next word is the option -o"},
        {{"-m", "--summary"}, "option --mode needs a value, but the next word is the option --summary"},
        {{"--mode"}, "option --mode needs a value"},
        {{"-r", "-o"}, "option --output needs a value"},
        {{"--extended=yes"}, "option --extended takes no value"},
        {{"--colour=red"}, "unknown option --colour"},
        {{"-rZ"}, "unknown option -Z"},
        {{"--m"}, "option --m is ambiguous: --mode, --mode-keys"},
        {{"--mo=1"}, "option --mo is ambiguous: --mode, --mode-keys"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[0]);
        try {
            Parse(c.words);
            ADD_FAILURE() << "accepted";
        } catch (const tools::ToolError& e) {
            EXPECT_EQ(e.exitCode(), tools::kExitUsage);
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

class ToolCommandLine : public ToolTest {};

// The tool's usage error exits with 2, starts with the tool name at position 0 (rfind from 0
// checks the prefix), and leaves no file behind.
TEST_F(ToolCommandLine, AValueThatIsAnOptionIsReportedByTheTool) {
    const RunResult r = Run(kPrint + " --mode -o x.prn page.png");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err.rfind("om-print: option --mode needs a value", 0), 0u) << r.err;
    EXPECT_TRUE(Files().empty());
}

// Every tool's output starts with its name and version, and each tool other than om-print says it
// uses no output module.
TEST_F(ToolCommandLine, VersionNamesTheToolAndTheModuleItLoaded) {
    for (const std::string& tool : {kPrint, kDump, kRender, kSample}) {
        const std::string name = std::filesystem::path(tool).filename().string();
        const RunResult r = Run(tool + " --version");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out.rfind(name + " " + OM_VERSION + "\n", 0), 0u) << r.out;
        if (tool != kPrint) {
            EXPECT_NE(r.out.find("output module: not used by " + name), std::string::npos) << r.out;
        }
    }
    // om-print loads the library: a copy put first on the search path is the
    // one named, with its SONAME.
    std::filesystem::create_directory(Path("lib"));
    // The library is copied under its SONAME file name, so LD_LIBRARY_PATH makes om-print load
    // this copy and report its path.
    std::filesystem::copy_file(OM_LIBRARY_FILE, Path("lib/liboutput_module.so.1"));
    const RunResult r = Run("LD_LIBRARY_PATH=" + Path("lib") + " " + kPrint + " --version");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("output module: " + Path("lib/liboutput_module.so.1") + " (SONAME liboutput_module.so.1)\n"),
              std::string::npos)
        << r.out;
}

}  // namespace
}  // namespace om::test
