// tools/common/stream_input.cpp - a command stream read one command at a time
#include "tools/common/stream_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/common/cli.h"
#include "tools/common/file_io.h"

namespace om::tools {
namespace {

constexpr std::size_t kPiece = 1 << 16;
// A whole raster block (5 + 65535 bytes) and a piece read behind it.
constexpr std::size_t kBufferBytes = 5 + 65535 + kPiece;

std::string ErrnoText() { return std::strerror(errno); }

bool IsRegularFile(std::FILE* file) {
    struct stat st {};
    return ::fstat(::fileno(file), &st) == 0 && S_ISREG(st.st_mode);
}

// Copies the rest of in to an unlinked temporary file, positioned at its
// start.
std::FILE* Spool(std::FILE* in, const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/om-stream-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) Fail("cannot keep " + name + " in a temporary file (" + pattern + "): " + ErrnoText());
    ::unlink(pattern.c_str());
    std::FILE* spool = ::fdopen(fd, "w+b");
    if (spool == nullptr) {
        ::close(fd);
        Fail("cannot keep " + name + " in a temporary file: " + ErrnoText());
    }
    std::vector<std::uint8_t> piece(kPiece);
    for (;;) {
        const std::size_t n = std::fread(piece.data(), 1, piece.size(), in);
        if (n > 0 && std::fwrite(piece.data(), 1, n, spool) != n) {
            std::fclose(spool);
            Fail("cannot keep " + name + " in a temporary file: " + ErrnoText());
        }
        if (n < piece.size()) break;
    }
    if (std::ferror(in)) {
        std::fclose(spool);
        Fail("cannot read " + name + ": " + ErrnoText());
    }
    if (std::fflush(spool) != 0 || std::fseek(spool, 0, SEEK_SET) != 0) {
        std::fclose(spool);
        Fail("cannot keep " + name + " in a temporary file: " + ErrnoText());
    }
    return spool;
}

}  // namespace

StreamInput::StreamInput(const std::string& path, bool rewindable)
    : input_(path), file_(input_.stream()), buffer_(kBufferBytes) {
    if (rewindable && !IsRegularFile(file_)) {
        spool_ = Spool(file_, name());
        file_ = spool_;
    }
}

StreamInput::~StreamInput() {
    if (spool_ != nullptr) std::fclose(spool_);
}

void StreamInput::Rewind() {
    if (std::fseek(file_, 0, SEEK_SET) != 0) Fail("cannot read " + name() + " again: " + ErrnoText());
    pos_ = end_ = 0;
    base_ = 0;
    atEnd_ = failed_ = false;
    error_ = {};
}

std::size_t StreamInput::Want(std::size_t n) {
    while (end_ - pos_ < n && !atEnd_) {
        if (end_ + kPiece > buffer_.size()) {   // move the unread bytes to the front
            std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
            base_ += pos_;
            end_ -= pos_;
            pos_ = 0;
        }
        const std::size_t got = std::fread(buffer_.data() + end_, 1, kPiece, file_);
        end_ += got;
        if (got < kPiece) {
            if (std::ferror(file_)) Fail("cannot read " + name() + ": " + ErrnoText());
            atEnd_ = true;
        }
    }
    return end_ - pos_;
}

bool StreamInput::Next(reader::Command* command) {
    if (failed_) return false;
    std::size_t have = Want(5);
    if (have == 0) return false;
    const std::uint8_t* at = buffer_.data() + pos_;
    if (have >= 5 && at[0] == 0x1B && at[1] == 0x28) have = Want(5 + (at[3] | std::size_t{at[4]} << 8));
    at = buffer_.data() + pos_;   // Want may have moved the bytes
    reader::CommandReader commands(at, have);
    const std::size_t offset = position();
    if (!commands.Next(command)) {
        failed_ = true;
        error_ = commands.error();
        error_.offset += offset;
        return false;
    }
    command->offset += offset;
    for (reader::LineRecord& r : command->records) r.offset += offset;
    pos_ += command->size;
    return true;
}

void MalformedStream(const std::string& name, const reader::ParseError& error) {
    Fail(name + ": malformed stream at offset " + HexOffset(error.offset) + " (" + std::to_string(error.offset) +
         "): " + error.message);
}

}  // namespace om::tools
