// filter/raster_reader.h - reading CUPS and PWG raster page by page
//
// The filter reads the raster itself, a piece at a time, so that every page
// header is checked (host/page_header.h) before anything of the page is
// read or allocated, a fault is named by the field or line it is in, and
// reading can stop at once when the job is cancelled. Memory holds the
// input buffer (256 KiB, or two lines of the page when that is more) and,
// for compressed or byte-swapped raster, one line of the page. Other lines
// are handed out where they lie in the input buffer, without a copy.
//
// The stream: a sync word, then per page a header and cupsHeight lines of
// cupsBytesPerLine bytes.
//   "RaSt" / "tSaR"   version 1: 420-byte headers, lines as they are
//   "RaS2" / "2SaR"   version 2 and PWG raster: 1796-byte headers,
//                     compressed lines
//   "RaS3" / "3SaR"   version 3: 1796-byte headers, lines as they are
// The first spelling is big-endian (PWG raster is "RaS2"), the second
// little-endian; 16-bit samples come out in the machine's byte order.
// A compressed line is one byte telling how many times the line repeats
// after its first time (0..255), then runs of whole pixels (chunked order)
// or samples (banded, planar) until the line is full:
//   0..127     the next pixel, repeated 1..128 times
//   128        blank paper to the end of the line (all bits set for the
//              spaces that hold light, all clear for ink)
//   129..255   257 - n pixels as they are (2..128)
// A run that passes the line's end is a fault; repeats of a page's last
// line are dropped at the page's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/page_header.h"

namespace om::filter {

// Where the raster comes from: read(context, buffer, length) returns the
// bytes read (1..length), 0 at the end of the input, or -1 when reading
// failed or was stopped (the source knows which).
struct RasterSource {
    long (*read)(void* context, std::uint8_t* buffer, std::size_t length) = nullptr;
    void* context = nullptr;
    // Why reading failed, after read returned -1 (the system's reason);
    // may be null.
    std::string (*failure)(void* context) = nullptr;
};

// A source over bytes in memory.
struct MemorySource {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t at = 0;
};
long ReadMemory(void* memorySource, std::uint8_t* buffer, std::size_t length);

// A source over a file descriptor. With wakeFd >= 0, each read first waits
// for the input or for wakeFd to become readable; the latter stops reading
// (the read returns -1 with stopped set), which is how a signal handler
// that writes to a pipe cancels a read that would block.
struct FdSource {
    int fd = -1;
    int wakeFd = -1;
    bool stopped = false;
    int error = 0;   // errno of a failed read
};
long ReadFd(void* fdSource, std::uint8_t* buffer, std::size_t length);
// The reason of FdSource's failed read ("Is a directory").
std::string FdFailure(void* fdSource);

class RasterReader {
public:
    explicit RasterReader(RasterSource source) : source_(source), buffer_(kBufferBytes) {}

    enum class Next {
        kPage,       // a whole header was read
        kEnd,        // the input ended where a header would start
        kTrailing,   // the input ended inside a header: trailingBytes() of them
        kFailed,     // not raster, or reading failed: error()
    };
    // Reads the sync word (before the first page) and the next page header.
    Next NextPage(host::PageHeader* header);

    // Starts reading the lines of the page whose header was checked into
    // layout.
    void BeginPage(const host::PageLayout& layout);

    // The page's next line, layout.bytesPerLine bytes valid until the next
    // call; null when the data ends or is malformed (error()).
    const std::uint8_t* ReadLine();

    const std::string& error() const { return error_; }
    std::size_t trailingBytes() const { return trailing_; }
    // Bytes taken from the input so far.
    std::uint64_t offset() const { return offset_; }

private:
    static constexpr std::size_t kBufferBytes = 1 << 18;

    // The next n bytes into out; the number taken (less at the end of the
    // input or when reading failed).
    std::size_t Take(std::uint8_t* out, std::size_t n);
    // The next n bytes (n <= the buffer's size) where they lie in the
    // buffer, valid until the buffer is next filled; null, with every byte
    // left taken, at the end of the input or when reading failed.
    const std::uint8_t* TakeInPlace(std::size_t n);
    int TakeByte();
    bool Fill();
    const std::uint8_t* Fail(std::string message);
    bool DecodeLine();
    std::string CutMessage() const;

    RasterSource source_;
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0, end_ = 0;   // unread bytes of buffer_
    bool inputEnded_ = false;
    bool readFailed_ = false;
    std::uint64_t offset_ = 0;

    bool started_ = false;   // the sync word was read
    bool bigEndian_ = false;
    bool compressed_ = false;
    std::size_t headerBytes_ = host::kPageHeaderBytes;

    host::PageLayout layout_;
    int y_ = 0;                          // lines of the page handed out
    int repeats_ = 0;                    // compressed: times the held line comes again
    std::vector<std::uint8_t> line_;    // compressed: the line decoded; byte-swapped: the line
    std::string error_;
    std::size_t trailing_ = 0;
};

}  // namespace om::filter
