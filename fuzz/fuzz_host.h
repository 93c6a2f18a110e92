// fuzz/fuzz_host.h - what the module fuzz targets share: reading the input,
// plane bytes flush against unmapped pages, a host that records what it
// sent and what it gave, and the checks of a finished job's stream.
//
// A job's record keeps every byte the host sent (the segments of every
// accepted producing call, in order) and, per page, the printable pixels of
// every line the module accepted. CheckJob parses the stream with the
// stream reader (a stream it rejects is a finding) and, for jobs of the
// normal variant, decodes the pages band by band: every decoded line must
// equal the printable pixels given at its number (lines never given, and
// lines without ink, decode blank), and every inked line given must have
// been decoded once its band went out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "base/output_module.h"
#include "reader/stream_reader.h"

namespace om::fuzz {

using Bytes = std::vector<std::uint8_t>;

// Prints what went wrong (after the last Note) and aborts, so libFuzzer
// keeps the input.
[[noreturn]] void Fail(const char* what);
// Remembers a line for the report of the next failure, e.g. the call under
// way (printf format).
void Note(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void Check(bool ok, const char* what) {
    if (!ok) Fail(what);
}

// The fuzz input as a source of values; past its end every value is 0.
struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;

    bool empty() const { return pos >= size; }
    std::uint8_t Byte() { return pos < size ? data[pos++] : 0; }
    std::int16_t Word() { return static_cast<std::int16_t>(Byte() | (Byte() << 8)); }
    std::int32_t Long() {
        const std::uint32_t lo = static_cast<std::uint16_t>(Word());
        const std::uint32_t hi = static_cast<std::uint16_t>(Word());
        return static_cast<std::int32_t>(lo | (hi << 16));
    }
};

// Bytes of a 4-bit packed line of width pixels: (width + 1) / 2, 0 for a
// width of 0 or less.
std::size_t LineBytes(std::int32_t width);

// Copies bytes into a per-plane buffer that ends (or, with atStart, begins)
// exactly at an unmapped page and returns where they start: a read one byte
// past the host's line (or before it) faults in every build. The buffers
// live as long as the process; the returned pointer is valid until the next
// Place for the same plane.
const std::uint8_t* Place(int plane, const Bytes& bytes, bool atStart);

// What the printer must get of one plane's line: the printable pixels
// leftSkip .. width - rightSkip - 1 exactly as given. Other pixels that
// share a byte with them may go out as given (a byte with printable pixels
// is sent whole unless it holds the first or last inked one) or as 0, but
// never as anything else.
struct PlaneExpect {
    Bytes given;            // the host's bytes of the line (empty: nothing on it)
    std::int32_t left = 0;  // first printable pixel
    std::int32_t end = 0;   // one past the last printable pixel
};

PlaneExpect Expect(const PlaneLine& plane);
// True when a printable pixel carries ink.
bool HasInk(const PlaneExpect& e);
// True when the decoded bytes of the line are what the printer may get.
bool Matches(const PlaneExpect& e, const Bytes& decoded);

// Drops trailing zero bytes.
Bytes Trimmed(Bytes bytes);

struct PageRecord {
    int planeCount = 0;     // planes of the mode the page was set up with
    bool sent = false;      // a producing call of the page was accepted: it has a page header
    bool flushed = false;   // OutputFlushThree ended it
    // lineNumber -> what each plane must print
    std::map<std::int32_t, std::array<PlaneExpect, OUTPUT_MAX_PLANES>> lines;
};

struct JobRecord {
    bool extended = false;
    Bytes stream;            // everything the host sent
    std::vector<PageRecord> pages;

    // Copies the segments of an accepted producing call onto the stream
    // (ASan checks that every byte is readable).
    void Send(const SegmentList* list);
};

// The planes' letters in the order the module names them.
const char* PlaneLetters(int planeCount);

// A decoded page: (plane letter, line) -> decoded bytes (trimmed), and the
// number of bands that went out.
struct DecodedPage {
    std::map<std::pair<char, std::int32_t>, Bytes> lines;
    std::int64_t bands = 0;
};

// Walks a parsed stream of the normal variant into pages (a page header
// opens one). Fails on anything the layout rules refuse.
std::vector<DecodedPage> DecodePages(const reader::ParsedStream& parsed);

// Every page of the record that was sent against its decoded page.
void ComparePage(const PageRecord& given, const DecodedPage& decoded);

// Parse check for every job; pixel comparison for the normal variant.
void CheckJob(const JobRecord& job);

}  // namespace om::fuzz
