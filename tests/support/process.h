// tests/support/process.h - running programs from tests, files, PATH
//
// The one harness the tests that run programs share (the tools', the
// filter's, the printer application's): a /bin/sh command line run in a
// directory of the test's own with a time limit, its output and exit status
// captured, and the small file and PATH helpers around it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace om::test {

struct RunResult {
    int exitCode = -1;        // the shell's exit status; 128 + n when signal n ended it
    std::string out;          // standard output
    std::string err;          // standard error
    long maxResidentKb = 0;   // peak resident memory of the command line (the shell and what it waited for)
    bool timedOut = false;    // the time limit ended it (exitCode is then 124, as timeout(1) gives)
};

inline constexpr int kRunSeconds = 300;   // the default time limit of RunCommand

// A cross build's tests and the programs they start run under an emulator
// (qemu-user; OM_TEST_EMULATED), several times slower than natively: there
// RunCommand's time limits are this many times longer.
#ifdef OM_TEST_EMULATED
inline constexpr int kTimeScale = 4;
#else
inline constexpr int kTimeScale = 1;
#endif

// Runs a command line with /bin/sh in dir, standard input empty, standard
// output and error captured. The command line runs in a process group of
// its own: when it has not ended after `seconds` (times kTimeScale), the
// group gets SIGTERM, and SIGKILL 5 seconds later.
RunResult RunCommand(const std::string& command, const std::filesystem::path& dir, int seconds = kRunSeconds);

// A new, empty directory of the test's own under the temporary directory
// (TMPDIR), named prefix-XXXXXX; empty when it cannot be made.
std::filesystem::path MakeScratchDir(const std::string& prefix);

// A file's bytes; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// Writes the bytes to the file, replacing what was there.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);
void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// True when PATH (or the path itself, when the name holds a '/') leads to
// an executable file of that name.
bool HaveProgram(const std::string& name);

// The memory devices a test writes to, made as nodes of the test's own
// (never the system's /dev entries): kNullDevice takes every write,
// kFullDevice refuses every write with ENOSPC.
inline constexpr unsigned kNullDevice = 3;
inline constexpr unsigned kFullDevice = 7;

// Makes a character device node at path with the numbers of that memory
// device (major 1); false when that is not possible here (not root, or a
// file system mounted nodev).
bool MakeMemoryDevice(const std::filesystem::path& path, unsigned minor);

}  // namespace om::test
