// tests/tools/tool_runner.h - running the built tools from tests
//
// The tools' paths come from CMake (OM_PRINT_BIN ...). Each test works in a
// scratch directory of its own, removed afterwards; commands run through
// /bin/sh so that pipes can be tested as a user types them.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace om::test {

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
    long maxResidentKb = 0;   // peak resident memory of the command (RunMeasured)
};

inline std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "om-tools-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    // Runs a shell command line in the scratch directory.
    RunResult Run(const std::string& command) const {
        const std::string out = Path(".stdout"), err = Path(".stderr");
        const std::string line = "cd '" + dir_.string() + "' && { " + command + " ; } >'" + out + "' 2>'" + err + "'";
        const int status = std::system(line.c_str());
        RunResult r;
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = ReadText(out);
        r.err = ReadText(err);
        std::filesystem::remove(out);
        std::filesystem::remove(err);
        return r;
    }

    // Runs a shell command line like Run and measures the peak resident
    // memory of the command (the shell and what it runs).
    RunResult RunMeasured(const std::string& command) const {
        const std::string out = Path(".stdout"), err = Path(".stderr");
        const std::string line = "cd '" + dir_.string() + "' && { " + command + " ; } >'" + out + "' 2>'" + err + "'";
        RunResult r;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        struct rusage usage {};
        if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
            r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            r.maxResidentKb = usage.ru_maxrss;
        }
        r.out = ReadText(out);
        r.err = ReadText(err);
        std::filesystem::remove(out);
        std::filesystem::remove(err);
        return r;
    }

    // Names in the scratch directory.
    std::set<std::string> Files() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.insert(entry.path().filename().string());
        return names;
    }

    std::filesystem::path dir_;
};

inline const std::string kPrint = OM_PRINT_BIN;
inline const std::string kDump = OM_DUMP_BIN;
inline const std::string kRender = OM_RENDER_BIN;
inline const std::string kSample = OM_SAMPLE_BIN;

}  // namespace om::test
