// tools/common/stream_input.h - a command stream read one command at a time
//
// om-dump and om-render take streams of any size, from a file or a pipe,
// and hold one command of them at a time: the input is read in pieces of
// 64 KiB, and each command is parsed with reader::CommandReader as soon as
// its bytes are in (a command is 1 byte, or 5 plus the count in its fourth
// and fifth bytes: at most 65540 for a raster block). Offsets in commands,
// line records and faults are those of the whole stream.
//
// A reader that needs the stream twice (om-render: once for the pages'
// shapes, once to draw them) asks for a rewindable input: a regular file is
// read again from its start; anything else (a pipe, a terminal) is copied
// as it arrives to an unlinked temporary file in $TMPDIR (or /tmp), which
// is read instead. Disk holds the stream then, memory still one command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "reader/stream_reader.h"
#include "tools/common/file_io.h"

namespace om::tools {

class StreamInput {
public:
    // Opens path ("-": standard input); a ToolError when it cannot be
    // opened, read or (rewindable) kept.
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

    // Back to the stream's first byte (a rewindable input only).
    void Rewind();

    // "standard input", or the path.
    const std::string& name() const { return input_.name(); }

private:
    // Makes at least n bytes from pos_ available, fewer at the end of the
    // stream; returns how many are.
    std::size_t Want(std::size_t n);

    InputFile input_;
    std::FILE* spool_ = nullptr;   // the temporary copy, when there is one
    std::FILE* file_;              // what is read: the input or its copy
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
