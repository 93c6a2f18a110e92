// tests/tools/tool_runner.h - running the built tools from tests
//
// The tools' paths come from CMake (OM_PRINT_BIN ...). Each test works in a
// scratch directory of its own, removed afterwards; commands run through
// /bin/sh so that pipes can be tested as a user types them
// (RunCommand, tests/support/process.h).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/process.h"

namespace om::test {

inline std::string ReadText(const std::filesystem::path& path) { return ReadFile(path); }

inline void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    WriteFile(path, bytes);
}

inline void WriteText(const std::filesystem::path& path, const std::string& text) { WriteFile(path, text); }

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeScratchDir("om-tools");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    // Runs a shell command line in the scratch directory.
    RunResult Run(const std::string& command) const { return RunCommand(command, dir_); }

    // Runs a shell command line like Run; maxResidentKb is the peak
    // resident memory of the command (the shell and what it runs).
    RunResult RunMeasured(const std::string& command) const { return RunCommand(command, dir_); }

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
