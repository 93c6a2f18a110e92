// tools/common/file_io.h - reading inputs and writing outputs safely
//
// Inputs are files or "-" for standard input. Outputs are written to a
// temporary file beside the destination (".NAME.XXXXXX" in the same
// directory, so the final rename never crosses file systems) and renamed
// over the destination only by Commit(). An output that is destroyed
// without Commit() - the tool failed - removes its temporary file, so a
// failed run never leaves a half-written output behind; SIGINT, SIGTERM and
// SIGHUP remove the temporary files of the outputs still open as well.
// "-" as an output is standard output, written straight through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace om::tools {

// "standard input" / "standard output" for "-", else the path itself.
std::string DisplayName(const std::string& path);

// An open input stream; "-" is standard input.
class InputFile {
public:
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    std::FILE* stream() const { return file_; }
    const std::string& name() const { return name_; }

private:
    std::FILE* file_ = nullptr;
    bool owned_ = false;
    std::string name_;
};

// The whole content of a file or of standard input.
std::vector<std::uint8_t> ReadAll(const std::string& path);

class OutputFile {
public:
    explicit OutputFile(const std::string& path);
    ~OutputFile();  // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void Write(const void* data, std::size_t size);
    std::FILE* stream() const { return file_; }
    const std::string& name() const { return path_; }
    // Flushes and closes the data, then renames it over the destination.
    void Commit();

private:
    void Discard();

    std::string path_;
    std::string tempPath_;
    std::FILE* file_ = nullptr;
    bool toStdout_ = false;
    bool committed_ = false;
};

}  // namespace om::tools
