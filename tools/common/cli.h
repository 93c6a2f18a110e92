// tools/common/cli.h - what every tool shares: options, failures, --help
//
// A tool is a function from parsed arguments to an exit status, run by
// RunTool, which parses the command line against the tool's option table,
// prints the tool's manual page for -h/--help, and turns a ToolError thrown
// anywhere below into "name: message" on standard error and its exit
// status. Exit statuses are the same for every tool:
//   0  success
//   1  the work failed (unreadable or malformed input, a refused module call,
//      an output that could not be written)
//   2  the command line is wrong (unknown option, missing or bad value)
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace om::tools {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

class ToolError : public std::runtime_error {
public:
    ToolError(int exitCode, const std::string& message)
        : std::runtime_error(message), exitCode_(exitCode) {}
    int exitCode() const { return exitCode_; }

private:
    int exitCode_;
};

// Throw a failure of the work (exit 1) or of the command line (exit 2).
[[noreturn]] void Fail(const std::string& message);
[[noreturn]] void UsageError(const std::string& message);

// One option of a tool: --longName, optionally -s, with or without a value.
struct OptionDef {
    const char* longName;
    char shortName;    // 0 when the option has no short form
    bool takesValue;
};

// The command line after parsing: options by long name (a flag's value is
// empty; an option given several times keeps every value in order) and the
// operands in order.
struct ParsedArgs {
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> operands;

    bool Has(const std::string& name) const;
    // The last value given for the option, or fallback when it is absent.
    std::string Value(const std::string& name, const std::string& fallback = "") const;
    // The option's value as an integer in [min, max]; fallback when absent.
    long Int(const std::string& name, long fallback, long min, long max) const;
};

// Parses argv[1..] with getopt_long: --name value, --name=value, an
// unambiguous prefix of a long name, -s value, -svalue, bundled flags
// (-rs), options and operands in any order; "-" is an operand (standard
// input or output) and "--" ends the options. Unknown options, a value given
// to a flag and a missing value are usage errors; so is a value that is
// another option ("--mode -o x": --mode needs a value; "--mode=-o" passes it
// on purpose). Negative numbers are values. -h/--help and --version are
// always known (as "help" and "version").
ParsedArgs ParseArgs(int argc, char** argv, std::span<const OptionDef> options);

// A decimal integer in [min, max], or a usage error naming what it is for.
long ParseInt(const std::string& what, const std::string& text, long min, long max);

// Comma-separated decimal integers, each in [min, max].
std::vector<long> ParseIntList(const std::string& what, const std::string& text, long min, long max);

// Runs body with the parsed command line; prints help (the tool's manual
// page) for -h/--help, the version for --version, and "name: message" for a
// ToolError, returning its exit status. Also reports running out of memory
// and unexpected errors. moduleSymbol is the address of an output-module
// entry point for a tool that loads the module (--version names the file it
// was loaded from and its SONAME), null for one that does not.
int RunTool(const char* name, const char* manual, int argc, char** argv,
            std::span<const OptionDef> options, int (*body)(const ParsedArgs&),
            const void* moduleSymbol = nullptr);

// The lines --version prints: "om-print 1.0.0" and where the output module
// came from ("output module: /usr/lib/liboutput_module.so.1.0.0 (SONAME
// liboutput_module.so.1)", or that the tool does not load it).
std::string VersionText(const char* name, const void* moduleSymbol);

// The name given to RunTool, for messages ("om-print").
const char* ToolName();

// printf to out, named `name` in messages: a failed write is a failure of
// the run (exit 1) with the system's reason ("cannot write standard
// output: No space left on device"). Print writes to standard output.
void Printf(std::FILE* out, const std::string& name, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "name: warning: text" on standard error.
void Warn(const std::string& text);

// Hexadecimal offset as the tools print it: 0x00001a2c.
std::string HexOffset(std::uint64_t offset);

// Where a file of a page (and plane) goes, from the name the user gave:
// "out.png" -> "out-2.png" for page 2 when numberPages, "out-2-C.png" for
// its plane C; without numbering "out.png" and "out-C.png". The suffix goes
// before the last extension, or at the end when the name has none.
std::string PageFileName(const std::string& base, int page, bool numberPages, char plane = 0);

// The extension of a file name with its dot, in lower case (".png" for
// "Preview.PNG"), or "" when the last part of the name has none ("out",
// ".hidden", "dir.d/out").
std::string Extension(const std::string& path);

// A format a tool writes and the extension that names it.
struct FileFormat {
    const char* extension;   // ".png"
    const char* name;        // "PNG"
};

// "PNG (.png), PGM (.pgm) or PAM (.pam)".
std::string FormatList(std::span<const FileFormat> formats);

// A stream with no page is a failure of om-dump and om-render alike, in the
// same words: "NAME: the stream is empty: it holds no page" (0 bytes) or
// "NAME: the stream holds no page".
void RequirePages(const std::string& name, std::size_t streamBytes, std::size_t pages);

}  // namespace om::tools
