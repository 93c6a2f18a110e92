// fuzz/fuzz_host.cpp - input, guarded plane bytes and the job checks of the
// module fuzz targets
#include "fuzz_host.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "support/guarded_buffer.h"

namespace om::fuzz {

namespace {
// Holds the text of the last Note, which Fail prints as context; it is empty until the first Note,
// so Fail then prints only the message.
char note[256];
}  // namespace

// Each call overwrites the previous note, and vsnprintf cuts the text to 255 characters plus the
// terminator.
void Note(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(note, sizeof note, format, args);
    va_end(args);
}

namespace {

// Renders at most the first 64 bytes as two-digit hex, then the total length when longer; b holds
// "FF " plus its terminator.
std::string Hex(const Bytes& bytes) {
    std::string out;
    char b[4];
    for (std::size_t i = 0; i < bytes.size() && i < 64; ++i) {
        std::snprintf(b, sizeof b, "%02X ", bytes[i]);
        out += b;
    }
    if (bytes.size() > 64) out += "... (" + std::to_string(bytes.size()) + " bytes)";
    return out;
}

}  // namespace

void Fail(const char* what) {
    if (note[0] != '\0') std::fprintf(stderr, "fuzz: during %s\n", note);
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

// Two 4-bit pixels per byte, rounded up: width 5 gives 3 bytes; a zero or negative width gives
// none.
std::size_t LineBytes(std::int32_t width) {
    return width > 0 ? (static_cast<std::size_t>(width) + 1) / 2 : 0;
}

// Keeps one guarded buffer per plane and side, reused by later calls, so a pointer returned here
// stays valid only until the next Place for the same plane and side.
const std::uint8_t* Place(int plane, const Bytes& bytes, bool atStart) {
    // Room for the widest line a 16-bit width can describe.
    constexpr std::size_t kRoom = 16384;
    using test::GuardAt;
    using test::GuardedBuffer;
    static std::unique_ptr<GuardedBuffer> buffers[2][OUTPUT_MAX_PLANES];
    Check(plane >= 0 && plane < OUTPUT_MAX_PLANES && bytes.size() <= kRoom, "plane bytes out of range");
    std::unique_ptr<GuardedBuffer>& b = buffers[atStart ? 1 : 0][plane];
    if (!b) b = std::make_unique<GuardedBuffer>(kRoom, atStart ? GuardAt::kStart : GuardAt::kEnd);
    // At the end side the last byte sits against the guard; empty bytes yield the end of the room
    // itself, where no byte is readable. The room of 16384 bytes fits width 32767.
    std::uint8_t* at = atStart ? b->data() : b->data() + kRoom - bytes.size();
    if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
    return at;
}

// Dropping trailing zero bytes lets decoded lines compare regardless of blank tails; an all-zero
// line becomes empty.
Bytes Trimmed(Bytes bytes) {
    while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
    return bytes;
}

// Printable pixels are [left, end): width 10, leftSkip 2, rightSkip 3 gives pixels 2 to 6. A
// missing, empty or fully skipped plane gives an expectation with no given bytes.
PlaneExpect Expect(const PlaneLine& plane) {
    PlaneExpect e;
    if (plane.data == nullptr || plane.width <= 0 || plane.leftSkip == plane.width) return e;
    e.given.assign(plane.data, plane.data + LineBytes(plane.width));
    e.left = std::max<std::int32_t>(plane.leftSkip, 0);
    // Negative skips are refused by the module; such lines never get here.
    e.end = std::min<std::int32_t>(plane.width - plane.rightSkip, plane.width);
    return e;
}

namespace {

// 4-bit pixel q of bytes (0 past their end).
int Pixel(const Bytes& bytes, std::int64_t q) {
    // The high nibble comes first: pixel 3 is the low nibble of byte 1.
    const auto i = static_cast<std::size_t>(q / 2);
    if (i >= bytes.size()) return 0;
    return q % 2 == 0 ? bytes[i] >> 4 : bytes[i] & 0x0F;
}

}  // namespace

bool HasInk(const PlaneExpect& e) {
    for (std::int32_t q = e.left; q < e.end; ++q) {
        if (Pixel(e.given, q) != 0) return true;
    }
    return false;
}

// Both lines are scanned to the longer length. Inside the printable range the decoded pixel must
// equal the given one; outside it, it may be zero or the given pixel, nothing else.
bool Matches(const PlaneExpect& e, const Bytes& decoded) {
    const std::int64_t pixels = 2 * static_cast<std::int64_t>(std::max(decoded.size(), e.given.size()));
    for (std::int64_t q = 0; q < pixels; ++q) {
        const int got = Pixel(decoded, q);
        const int given = Pixel(e.given, q);
        const bool printable = q >= e.left && q < e.end;
        if (printable ? got != given : got != 0 && got != given) return false;
    }
    return true;
}

// Appends each segment's bytes to the job's stream in list order, after checking the count and
// each segment's data and length.
void JobRecord::Send(const SegmentList* list) {
    Check(list != nullptr, "accepted producing call left the out-variable null");
    Check(list->count >= 0 && list->count <= OUTPUT_MAX_SEGMENTS, "segment count out of range");
    Check(list->count == 0 || list->segments != nullptr, "segments without a segment array");
    for (int i = 0; i < list->count; ++i) {
        const Segment& s = list->segments[i];
        Check(s.data != nullptr && s.length > 0 && s.length <= 65535, "segment without data or too long");
        stream.insert(stream.end(), s.data, s.data + s.length);
    }
}

// The position of a letter in this string is the plane index ComparePage uses; any other count
// gives an empty string, which ComparePage refuses.
const char* PlaneLetters(int planeCount) {
    switch (planeCount) {
        case 1: return "K";
        case 3: return "CMY";
        case 4: return "CMYK";
        default: return "";
    }
}

std::vector<DecodedPage> DecodePages(const reader::ParsedStream& parsed) {
    using reader::CommandKind;
    std::vector<DecodedPage> pages;
    std::string selected;
    std::int64_t bandHeight = 0;
    std::size_t blockInBand = 0;
    for (const reader::Command& c : parsed.commands) {
        Check(blockInBand == 0 || c.kind == CommandKind::kRasterBlock, "a command inside a band's blocks");
        switch (c.kind) {
            case CommandKind::kSetup:
            case CommandKind::kFormFeed:
                break;
            case CommandKind::kPageHeader:
                pages.emplace_back();
                break;
            case CommandKind::kBandHeight:
                bandHeight = c.bandHeight;
                break;
            case CommandKind::kPlaneSelect:
                selected = c.planes;
                break;
            case CommandKind::kSkip:
                Check(!pages.empty(), "a skip before the first page header");
                pages.back().bands += c.skipBands;
                break;
            case CommandKind::kRasterBlock: {
                Check(!pages.empty() && !selected.empty() && bandHeight > 0,
                      "a raster block without page header, plane selection or band height");
                DecodedPage& page = pages.back();
                const char letter = selected[blockInBand];
                if (!c.records.empty()) {
                    Check(c.records.size() == static_cast<std::size_t>(bandHeight),
                          "a raster block whose records are not one band");
                    for (std::size_t r = 0; r < c.records.size(); ++r) {
                        const std::int64_t y = page.bands * bandHeight + static_cast<std::int64_t>(r);
                        Check(y <= INT32_MAX, "a line below the last line number");
                        Bytes bytes = Trimmed(c.records[r].bytes);
                        // All-zero lines are not stored, so a missing key means a blank line.
                        if (!bytes.empty()) page.lines[{letter, static_cast<std::int32_t>(y)}] = std::move(bytes);
                    }
                }
                if (++blockInBand == selected.size()) {
                    blockInBand = 0;
                    ++page.bands;
                }
                break;
            }
        }
    }
    Check(blockInBand == 0, "the stream ends inside a band");
    return pages;
}

// Checks both ways: each decoded inked line must match a given line, and each given inked line
// must be decoded unless its band is still held.
void ComparePage(const PageRecord& given, const DecodedPage& decoded) {
    const std::string letters = PlaneLetters(given.planeCount);
    Check(!letters.empty(), "a page with lines but no plane count");
    for (const auto& [key, bytes] : decoded.lines) {
        const std::size_t p = letters.find(key.first);
        Check(p != std::string::npos, "ink on a plane the page does not have");
        const auto line = given.lines.find(key.second);
        Check(line != given.lines.end(), "ink on a line that was never given");
        const PlaneExpect& e = line->second[p];
        if (!Matches(e, bytes)) {
            std::fprintf(stderr, "fuzz: plane %c line %d, printable pixels %d..%d\n  given   %s\n  decoded %s\n",
                         key.first, key.second, e.left, e.end - 1, Hex(e.given).c_str(), Hex(bytes).c_str());
            Fail("a decoded line differs from the printable pixels given");
        }
    }
    constexpr std::int32_t kLinesPerBand = 8;
    for (const auto& [number, planes] : given.lines) {
        if (!given.flushed && number / kLinesPerBand >= decoded.bands) continue;  // its band is still held
        for (std::size_t p = 0; p < letters.size(); ++p) {
            if (!HasInk(planes[p])) continue;
            Check(decoded.lines.count({letters[p], number}) == 1, "an inked line given is missing");
        }
    }
}

// For the extended variant only the parse is checked. Pages never sent are skipped; the others
// pair with decoded pages in order, and both counts must agree.
void CheckJob(const JobRecord& job) {
    const reader::ParsedStream parsed = reader::ParseStream(job.stream.data(), job.stream.size());
    if (!parsed.ok) {
        std::fprintf(stderr, "fuzz: at stream offset %zu: %s\n", parsed.error.offset, parsed.error.message.c_str());
        Fail("the stream reader rejects the job's stream");
    }
    if (job.extended) return;
    const std::vector<DecodedPage> decoded = DecodePages(parsed);
    std::size_t d = 0;
    for (const PageRecord& page : job.pages) {
        if (!page.sent) continue;
        Check(d < decoded.size(), "a page that was sent has no page header");
        ComparePage(page, decoded[d++]);
    }
    Check(d == decoded.size(), "more page headers than pages");
}

}  // namespace om::fuzz
