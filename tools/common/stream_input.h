// tools/common/stream_input.h - a command stream read one command at a time
//
// om-dump and om-render take streams of any size, from a file or a pipe,
// and hold one command of them at a time: the input is read in pieces of
// 64 KiB, and each command is parsed with reader::CommandReader as soon as
// its bytes are in (a command is 1 byte, or 5 plus the count in its fourth
// and fifth bytes: at most 65540 for a raster block). Offsets in commands,
// line records and faults are those of the whole stream. A pipe or device
// is read once, each command checked as it comes: a fault stops the reading
// at once, whatever follows it.
//
// A reader that needs the stream more than once (om-render: once to
// validate it, then to learn each page's shape and to draw it) asks for a
// rewindable input. A regular file is read again from where it lies, each
// reader with a position of its own (Another). Anything else (a pipe, a
// terminal, a device) keeps, during the first reading, the commands that
// were read and parsed whole, in an unlinked temporary file in $TMPDIR (or
// /tmp), and is read from there afterwards; unchecked bytes are never
// kept, and at most kMaxKeptBytes are: a longer stream has to be given as a
// file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "reader/stream_reader.h"
#include "tools/common/file_io.h"

namespace om::tools {

class StreamInput {
public:
    // The most bytes of a pipe kept for a second reading: 1 GiB.
    static constexpr std::uint64_t kMaxKeptBytes = std::uint64_t{1} << 30;

    // Opens path ("-": standard input); a ToolError when it cannot be
    // opened or read.
    StreamInput(const std::string& path, bool rewindable);
    ~StreamInput();
    StreamInput(const StreamInput&) = delete;
    StreamInput& operator=(const StreamInput&) = delete;

    // Reads the next command into *command. False at the end of the stream
    // and at a fault; failed() tells which. A read error is a ToolError.
    bool Next(reader::Command* command);
    bool failed() const { return failed_; }
    const reader::ParseError& error() const { return error_; }
    // Offset of the next command: the stream's size once Next returned
    // false without a fault.
    std::size_t position() const { return base_ + pos_; }

    // Back to the stream's first byte (a rewindable input, after a whole
    // first reading without a fault).
    void Rewind();
    // A second reader of the same bytes from the first one, with its own
    // position (a rewindable input, after Rewind); it must not outlive this
    // one.
    std::unique_ptr<StreamInput> Another() const;

    // "standard input", or the path.
    const std::string& name() const { return name_; }

private:
    StreamInput(const std::string& name, int fd);
    // Makes at least n bytes from pos_ available, fewer at the end of the
    // stream; returns how many are.
    std::size_t Want(std::size_t n);
    void Keep(const std::uint8_t* data, std::size_t size);

    std::unique_ptr<InputFile> input_;
    std::string name_;
    int fd_ = -1;                  // what is read: the input or the kept copy
    bool positional_ = false;      // read with pread from fileOffset_
    std::uint64_t fileOffset_ = 0;
    std::uint64_t startOffset_ = 0;  // where the stream begins in the file
    int keptFd_ = -1;              // the kept copy of a pipe, when there is one
    std::uint64_t keptBytes_ = 0;
    std::vector<std::uint8_t> buffer_;
    std::size_t pos_ = 0, end_ = 0;   // unread bytes: buffer_[pos_, end_)
    std::size_t base_ = 0;            // stream offset of buffer_[0]
    bool atEnd_ = false;
    bool failed_ = false;
    reader::ParseError error_;
};

// Fails with "NAME: malformed stream at offset 0x00000022 (34): ...".
[[noreturn]] void MalformedStream(const std::string& name, const reader::ParseError& error);

}  // namespace om::tools
