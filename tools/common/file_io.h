// tools/common/file_io.h - reading inputs and writing outputs safely
//
// Inputs are files or "-" for standard input.
//
// Outputs go where the name leads, and only a regular file is ever
// replaced:
//   - a regular file, or a name that does not exist yet, is written to a
//     temporary file beside it (".NAME.XXXXXX" in the same directory, so the
//     final rename never crosses file systems) and renamed over it only by
//     Commit(). An output destroyed without Commit() - the tool failed -
//     removes its temporary file, so a failed run never leaves a
//     half-written output behind and an existing file stays as it was;
//     SIGINT, SIGTERM and SIGHUP remove the temporary files too. A replaced
//     file keeps its permission bits.
//   - a symbolic link is followed (relative targets from the link's folder)
//     and its final target treated by these rules: the link stays a link.
//   - a character device, a FIFO or a socket is opened and written in place,
//     streamed, with no temporary file: a printer port, /dev/null, a pipe.
//   - "-", /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N are the
//     tool's own descriptors, written straight through (so "-o /dev/stdout
//     >> log" appends as the shell set it up).
//   - a directory or a block device is refused.
// Files a run must not replace:
//   - an input of the same run: the same file (device and inode), whatever
//     names lead to it (a link, a second name, "-" redirected from it), is
//     refused as an output, and as an input once it is an output;
//   - an existing file without write permission (for root too: a file
//     made read-only is one its owner means to keep).
// A file with other hard links is not replaced by a rename (which would
// leave the other names on the old content): the finished temporary file
// is copied into it at Commit(), so every name sees the new content.
// A write that fails on a streamed output (a full device, a reader that
// went away) is a failure of the tool like any other: exit status 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "tools/common/cli.h"

namespace om::tools {

// "standard input" / "standard output" for "-", else the path itself.
std::string DisplayName(const std::string& path);

// An open input stream; "-" is standard input. A directory is refused
// ("Is a directory"); a regular file is remembered so that no output of
// the run replaces it.
class InputFile {
public:
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    std::FILE* stream() const { return file_; }
    const std::string& name() const { return name_; }

private:
    void Register();

    std::FILE* file_ = nullptr;
    bool owned_ = false;
    std::string name_;
};

// What an output name leads to.
enum class OutputKind {
    kNewFile,      // nothing there yet: created through a temporary file
    kRegularFile,  // replaced through a temporary file
    kStream,       // character device or FIFO: written in place
    kSocket,       // a Unix socket: connected and written in place
    kDescriptor,   // one of the tool's own open descriptors
};

struct OutputTarget {
    OutputKind kind = OutputKind::kNewFile;
    std::string path;   // the name after following symbolic links
    int descriptor = -1;   // kDescriptor
};

// Follows the name's symbolic links to what it writes; a ToolError for a
// directory, a block device or a loop of links.
OutputTarget ResolveOutput(const std::string& path);

// True when the name leads to a regular file or to nothing yet: a file the
// tool creates or replaces (rather than a device, FIFO, socket or
// descriptor it writes in place).
bool IsFileOutput(const std::string& path);

// Fails when the tool would make further names from base (NAME-2.png for
// page 2, NAME-C.png for plane C) but base names a device, FIFO, socket or
// descriptor: those names would land beside /dev/null as new files.
void RefuseNamesDerivedFrom(const std::string& base, const std::string& option);

// Refuses (a usage error naming the formats) an output file name whose
// extension names none of the formats the tool writes there: "-o r.bmp"
// for PNG pictures. A name without extension is taken; so is every name that
// leads to a device, FIFO, socket or descriptor, where the name tells
// nothing about the bytes.
void RequireExtension(const std::string& option, const std::string& path, std::span<const FileFormat> formats);

class OutputFile {
public:
    explicit OutputFile(const std::string& path);
    ~OutputFile();  // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void Write(const void* data, std::size_t size);
    std::FILE* stream() const { return file_; }
    const std::string& name() const { return path_; }
    // Flushes and closes the data; renames a temporary file over the
    // destination. Every write error shows here at the latest.
    void Commit();

private:
    void OpenTemporary(const OutputTarget& target);
    void OpenInPlace(const OutputTarget& target);
    void Discard();
    void CopyIntoLinkedFile();

    std::string path_;       // as given, for messages
    std::string target_;     // the file a temporary file replaces
    std::string tempPath_;
    std::FILE* file_ = nullptr;
    bool toStdout_ = false;
    bool committed_ = false;
};

}  // namespace om::tools
