// filter/raster_reader.cpp - reading CUPS and PWG raster page by page
#include "filter/raster_reader.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/om_assert.h"

namespace om::filter {
namespace {

// One accepted sync word: its four bytes as they appear in the stream, the byte order of the
// header fields and 16-bit samples that follow, whether lines are compressed, and the size of each
// page header.
struct Sync {
    char bytes[4];
    bool bigEndian;
    bool compressed;
    std::size_t headerBytes;
};

// NextPage matches the stream's first four bytes against each entry here; input that matches none
// is refused as not raster.
constexpr Sync kSyncs[] = {
    {{'R', 'a', 'S', 't'}, true, false, host::kPageHeaderBytesV1},
    {{'t', 'S', 'a', 'R'}, false, false, host::kPageHeaderBytesV1},
    {{'R', 'a', 'S', '2'}, true, true, host::kPageHeaderBytes},
    {{'2', 'S', 'a', 'R'}, false, true, host::kPageHeaderBytes},
    {{'R', 'a', 'S', '3'}, true, false, host::kPageHeaderBytes},
    {{'3', 'S', 'a', 'R'}, false, false, host::kPageHeaderBytes},
};

// Compared with bigEndian_ to decide whether 16-bit samples need their byte pairs swapped before
// they are handed out.
constexpr bool kMachineBigEndian = std::endian::native == std::endian::big;

// Lowercase two-digit hex separated by spaces, e.g. bytes 0x25 0x21 give "25 21"; used to show how
// input that is not raster begins, so n is at most four.
std::string Hex(const std::uint8_t* bytes, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        char b[4];
        std::snprintf(b, sizeof b, i == 0 ? "%02x" : " %02x", bytes[i]);
        s += b;
    }
    return s;
}

// 16-bit samples from the other byte order.
void SwapBytePairs(std::uint8_t* p, std::size_t n) {
    // The i + 1 < n bound leaves an odd final byte untouched instead of reading past the line.
    for (std::size_t i = 0; i + 1 < n; i += 2) std::swap(p[i], p[i + 1]);
}

}  // namespace

// Copies up to length bytes starting at at and advances it; returns 0 once at reaches size, and
// never -1, so failure is never set for memory input.
long ReadMemory(void* context, std::uint8_t* buffer, std::size_t length) {
    auto* in = static_cast<MemorySource*>(context);
    const std::size_t n = std::min(length, in->size - in->at);
    if (n > 0) std::memcpy(buffer, in->data + in->at, n);
    in->at += n;
    return static_cast<long>(n);
}

// Once stopped is set, every later call returns -1 at once. The wait has no timeout, and an
// interrupted poll or read is retried.
long ReadFd(void* context, std::uint8_t* buffer, std::size_t length) {
    auto* in = static_cast<FdSource*>(context);
    for (;;) {
        if (in->stopped) return -1;
        if (in->wakeFd >= 0) {
            pollfd fds[2] = {{in->wakeFd, POLLIN, 0}, {in->fd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                in->error = errno;
                return -1;
            }
            // The wake pipe is checked before the input, so a cancel wins even when raster is
            // ready too. Any event on it stops reading, and its byte is left unread.
            if (fds[0].revents != 0) {
                in->stopped = true;
                return -1;
            }
        }
        const ssize_t n = ::read(in->fd, buffer, length);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) {
            in->error = errno;
            return -1;
        }
    }
}

// Empty when the read was stopped rather than failed, since error is then still 0.
std::string FdFailure(void* context) {
    const auto* in = static_cast<const FdSource*>(context);
    return in->error != 0 ? std::strerror(in->error) : "";
}

// Returns false for ever after the first read that gives 0 or -1, noting whether it failed. An
// empty buffer restarts at the front; a buffer filled to its end first moves its unread bytes to
// the front.
bool RasterReader::Fill() {
    if (inputEnded_) return false;
    if (begin_ == end_) begin_ = end_ = 0;
    if (end_ == buffer_.size()) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    const long n = source_.read(source_.context, buffer_.data() + end_, buffer_.size() - end_);
    if (n <= 0) {
        inputEnded_ = true;
        readFailed_ = n < 0;
        return false;
    }
    end_ += static_cast<std::size_t>(n);
    return true;
}

// Copies across as many refills as needed; offset_ grows only by the bytes actually taken, so it
// stays right at a short end.
std::size_t RasterReader::Take(std::uint8_t* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        if (begin_ == end_ && !Fill()) break;
        const std::size_t k = std::min(n - got, end_ - begin_);
        std::memcpy(out + got, buffer_.data() + begin_, k);
        begin_ += k;
        got += k;
    }
    offset_ += got;
    return got;
}

// Reads until n bytes lie together after begin_, moving them to the front only when the space
// behind begin_ is too small. Because a move can shift them, the pointer holds only until the next
// fill.
const std::uint8_t* RasterReader::TakeInPlace(std::size_t n) {
    OM_ASSERT(n <= buffer_.size());
    while (end_ - begin_ < n) {
        if (buffer_.size() - begin_ < n) {   // make room behind the bytes held
            std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        if (!Fill()) {
            // The partial bytes are counted as taken and dropped, so offset() reports where the
            // input ended.
            offset_ += end_ - begin_;
            begin_ = end_;
            return nullptr;
        }
    }
    const std::uint8_t* at = buffer_.data() + begin_;
    begin_ += n;
    offset_ += n;
    return at;
}

int RasterReader::TakeByte() {
    std::uint8_t b = 0;
    return Take(&b, 1) == 1 ? b : -1;
}

// A failed read replaces the given message with the source's reason. It returns null so callers
// can end with return Fail(...).
const std::uint8_t* RasterReader::Fail(std::string message) {
    if (readFailed_) {
        const std::string why = source_.failure != nullptr ? source_.failure(source_.context) : "";
        error_ = "the input could not be read" + (why.empty() ? std::string() : ": " + why);
    } else {
        error_ = std::move(message);
    }
    return nullptr;
}

// Example: a version 1 stream that ends 100 bytes into a 420-byte header gives kTrailing with
// trailing_ 100; ending before any header byte gives kEnd.
RasterReader::Next RasterReader::NextPage(host::PageHeader* header) {
    std::uint8_t bytes[host::kPageHeaderBytes];
    if (!started_) {
        const std::size_t got = Take(bytes, 4);
        if (readFailed_) return Fail(""), Next::kFailed;
        if (got == 0) return Fail("the input is empty, not CUPS raster"), Next::kFailed;
        const Sync* sync = nullptr;
        for (const Sync& s : kSyncs) {
            if (got == 4 && std::memcmp(bytes, s.bytes, 4) == 0) sync = &s;
        }
        if (sync == nullptr) {
            return Fail("the input is not CUPS raster (it starts with " + Hex(bytes, got) + ")"), Next::kFailed;
        }
        started_ = true;
        bigEndian_ = sync->bigEndian;
        compressed_ = sync->compressed;
        headerBytes_ = sync->headerBytes;
    }
    const std::size_t got = Take(bytes, headerBytes_);
    if (readFailed_) return Fail(""), Next::kFailed;
    if (got == 0) return Next::kEnd;
    if (got < headerBytes_) {
        trailing_ = got;
        return Next::kTrailing;
    }
    *header = host::ReadPageHeader(bytes, headerBytes_, bigEndian_);
    return Next::kPage;
}

// Resetting repeats_ drops repeats left over from the previous page's last line. line_ is sized
// only when lines are decoded or swapped, and the buffer only grows.
void RasterReader::BeginPage(const host::PageLayout& layout) {
    layout_ = layout;
    y_ = 0;
    repeats_ = 0;
    const bool swap = layout.format.bitsPerSample == 16 && bigEndian_ != kMachineBigEndian;
    if (compressed_ || swap) line_.assign(layout.bytesPerLine, 0);
    // Two lines at least, so that filling the buffer moves at most half of it.
    if (buffer_.size() < 2 * layout.bytesPerLine) buffer_.resize(2 * layout.bytesPerLine);
}

std::string RasterReader::CutMessage() const {
    return "the raster data ends in line " + std::to_string(y_) + " of " + std::to_string(layout_.height) +
           " (truncated input)";
}

// The first byte is the repeat count. With 3-byte pixels, control 3 reads one pixel and copies it
// three more times, giving 12 bytes; control 254 reads 3 pixels, 9 bytes, as they are.
bool RasterReader::DecodeLine() {
    const int first = TakeByte();
    if (first < 0) return Fail(CutMessage()), false;
    repeats_ = first;
    const std::size_t unit = layout_.pixelBytes;
    std::uint8_t* out = line_.data();
    const std::size_t size = line_.size();
    std::size_t at = 0;
    while (at < size) {
        const int control = TakeByte();
        if (control < 0) return Fail(CutMessage()), false;
        if (control == 128) {
            std::memset(out + at, layout_.whiteIsOnes ? 0xFF : 0x00, size - at);
            break;
        }
        const auto n = static_cast<std::size_t>(control);
        const std::size_t pixels = n < 128 ? n + 1 : 257 - n;
        const std::size_t bytes = pixels * unit;
        if (bytes > size - at) {
            Fail("line " + std::to_string(y_) + ": a run of " + std::to_string(pixels) + " pixels at byte " +
                 std::to_string(at) + " passes the end of the line (" + std::to_string(size) +
                 " bytes): malformed compressed raster");
            return false;
        }
        const std::size_t want = n < 128 ? unit : bytes;
        if (Take(out + at, want) != want) return Fail(CutMessage()), false;
        // Only repeated runs copy here; for literal runs want equals bytes, so the loop does not
        // run.
        for (std::size_t i = want; i < bytes; i += unit) std::memcpy(out + at + i, out + at, unit);
        at += bytes;
    }
    return true;
}

// While repeats_ is above 0, the decoded line is handed out again without reading input. It was
// swapped once when decoded, so repeats are not swapped a second time.
const std::uint8_t* RasterReader::ReadLine() {
    if (y_ >= layout_.height) return Fail("a line was read past the end of the page");
    const bool swap = layout_.format.bitsPerSample == 16 && bigEndian_ != kMachineBigEndian;
    if (!compressed_) {
        const std::uint8_t* line = TakeInPlace(layout_.bytesPerLine);
        if (line == nullptr) return Fail(CutMessage());
        ++y_;
        if (!swap) return line;
        std::memcpy(line_.data(), line, line_.size());
        SwapBytePairs(line_.data(), line_.size());
        return line_.data();
    }
    if (repeats_ > 0) {
        --repeats_;
    } else {
        if (!DecodeLine()) return nullptr;
        if (swap) SwapBytePairs(line_.data(), line_.size());
    }
    ++y_;
    return line_.data();
}

}  // namespace om::filter
