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

// Each read asks for this much, and Want grows the buffered bytes in these steps.
constexpr std::size_t kPiece = 1 << 16;
// A whole raster block (5 + 65535 bytes) and a piece read behind it.
constexpr std::size_t kBufferBytes = 5 + 65535 + kPiece;

std::string ErrnoText() { return std::strerror(errno); }

bool IsRegularFile(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// An unlinked temporary file for the kept commands of a pipe.
int KeptCopy(const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/om-stream-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) Fail("cannot keep " + name + " in a temporary file (" + pattern + "): " + ErrnoText());
    ::unlink(pattern.c_str());
    return fd;
}

}  // namespace

StreamInput::StreamInput(const std::string& path, bool rewindable)
    : input_(std::make_unique<InputFile>(path)), name_(input_->name()), buffer_(kBufferBytes) {
    fd_ = ::fileno(input_->stream());
    positional_ = IsRegularFile(fd_);
    if (positional_) {
        const off_t at = ::lseek(fd_, 0, SEEK_CUR);   // standard input may start inside a file
        // lseek gives -1 on failure, taken here as offset 0.
        fileOffset_ = at > 0 ? static_cast<std::uint64_t>(at) : 0;
        startOffset_ = fileOffset_;
    }
    // A regular file is read again with pread, so only other inputs need a copy.
    if (rewindable && !positional_) keptFd_ = KeptCopy(name_);
}

// Shares fd without owning it: input_ is null and keptFd_ stays -1, so this reader closes nothing
// and relies on its creator keeping fd open.
StreamInput::StreamInput(const std::string& name, int fd)
    : name_(name), fd_(fd), positional_(true), buffer_(kBufferBytes) {}

StreamInput::~StreamInput() {
    if (keptFd_ >= 0) ::close(keptFd_);
}

void StreamInput::Rewind() {
    // After this, fd_ equals keptFd_, so Next stops copying commands into the kept file.
    if (keptFd_ >= 0) {
        fd_ = keptFd_;
        positional_ = true;
        startOffset_ = 0;
        fileOffset_ = 0;
    } else if (positional_) {
        fileOffset_ = startOffset_;
    } else {
        Fail("cannot read " + name_ + " again");
    }
    pos_ = end_ = 0;
    base_ = 0;
    atEnd_ = failed_ = false;
    error_ = {};
}

std::unique_ptr<StreamInput> StreamInput::Another() const {
    // Starting from startOffset_ means a kept copy is reread from 0 and a file from where the
    // stream began in it.
    auto other = std::unique_ptr<StreamInput>(new StreamInput(name_, fd_));
    other->fileOffset_ = other->startOffset_ = startOffset_;
    return other;
}

std::size_t StreamInput::Want(std::size_t n) {
    while (end_ - pos_ < n && !atEnd_) {
        // For example, with pos_ 70000 and end_ 100000, 165536 exceeds the 131076-byte buffer, so
        // 30000 bytes move to the front and base_ grows by 70000.
        if (end_ + kPiece > buffer_.size()) {   // move the unread bytes to the front
            std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
            base_ += pos_;
            end_ -= pos_;
            pos_ = 0;
        }
        // pread leaves the descriptor's position alone, so readers sharing one fd each keep their
        // own fileOffset_.
        const ssize_t got = positional_
                                ? ::pread(fd_, buffer_.data() + end_, kPiece, static_cast<off_t>(fileOffset_))
                                : ::read(fd_, buffer_.data() + end_, kPiece);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) Fail("cannot read " + name_ + ": " + ErrnoText());
        if (got == 0) {
            atEnd_ = true;
            break;
        }
        end_ += static_cast<std::size_t>(got);
        fileOffset_ += static_cast<std::uint64_t>(got);
    }
    return end_ - pos_;
}

void StreamInput::Keep(const std::uint8_t* data, std::size_t size) {
    // Checked before writing, so the kept file never passes the limit.
    if (keptBytes_ + size > kMaxKeptBytes) {
        Fail(name_ + " holds more than " + std::to_string(kMaxKeptBytes >> 20) + " MiB, the most " + ToolName() +
             " keeps of a pipe to read it again; give the stream as a file");
    }
    while (size > 0) {
        const ssize_t n = ::write(keptFd_, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Fail("cannot keep " + name_ + " in a temporary file: " + (n < 0 ? ErrnoText() : "no space"));
        data += n;
        size -= static_cast<std::size_t>(n);
        keptBytes_ += static_cast<std::uint64_t>(n);
    }
}

bool StreamInput::Next(reader::Command* command) {
    if (failed_) return false;
    std::size_t have = Want(5);
    if (have == 0) return false;
    const std::uint8_t* at = buffer_.data() + pos_;
    // An ESC '(' command carries a little-endian count in bytes 3 and 4: 0x10, 0x02 asks for 5 +
    // 0x0210 = 533 bytes; other commands are parsed from what is there.
    if (have >= 5 && at[0] == 0x1B && at[1] == 0x28) have = Want(5 + (at[3] | std::size_t{at[4]} << 8));
    at = buffer_.data() + pos_;   // Want may have moved the bytes
    reader::CommandReader commands(at, have);
    // CommandReader reports offsets within the buffer; adding this turns them into stream offsets.
    const std::size_t offset = position();
    if (!commands.Next(command)) {
        failed_ = true;
        error_ = commands.error();
        error_.offset += offset;
        return false;
    }
    // Only commands already parsed whole are kept, and only during the first reading.
    if (keptFd_ >= 0 && fd_ != keptFd_) Keep(at, command->size);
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
