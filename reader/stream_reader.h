// reader/stream_reader.h - parsing and decoding a printer command stream
//
// Not part of the shipped module: the tests and the tools use it to read
// back what the module wrote. ParseStream splits a stream into commands and
// decodes every line record of every raster block back to the line's bytes;
// it validates as it goes and stops at the first fault with its byte offset
// and a message. It never reads outside the given bytes.
//
// Commands (hex):
//   setup          1B 28 62 01 00 01
//   page header    1B 28 49 01 00 01           (kPageHeader)
//   band height    1B 28 4A 01 00 nn           (kBandHeight)
//   plane select   1B 28 4C nn 00 <nn letters out of C M Y K>
//   skip           1B 28 65 02 00 HI LO        (bands, high byte first)
//   raster block   1B 28 46 LL HH <records>    (LL HH: bytes of records)
//   form feed      0C
// Line record: 00, items, 80; item control c: 00..7F literal of c + 1 bytes,
// 81..FF repeat of the next byte 257 - c times, 80 ends the record.
//
// Faults ParseStream reports (offset: where it points):
//   * a byte other than 1B or 0C where a command starts (that byte); 1B not
//     followed by 28 (the second byte); an unknown command letter (the letter)
//   * a command cut off by the end of the stream (the command's first byte;
//     for a raster block whose length runs past the end, its length field)
//   * a parameter count other than 1 for setup, page header and band height,
//     other than 2 for skip, outside 1..4 for plane select (the count)
//   * setup or page header parameter other than 01, skip count outside
//     1..32767, a plane letter other than C M Y K or one named twice (the
//     parameter byte)
//   * a raster block whose length does not cover whole line records: a
//     record that does not start with 00 (e.g. the block is longer than its
//     records and the next command's 1B is read as a record), a literal or
//     repeat whose data bytes run past the block (the item's control byte),
//     a record without its closing 80 (the block's end). Since 80 ends a
//     record, a control byte 80 can never be read as an item; where an item
//     is missing its data, the fault is reported at that item.
//   * a record that decodes to more than kMaxLineBytes bytes, the widest
//     line the module sends (the item that goes past it)
//
// Memory: ParseStream and LayOutPages keep every command and every decoded
// line. Tools that read streams from outside use CommandReader and
// PageWalker instead, which hold one command (one raster block's records)
// at a time, so what they hold does not grow with the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/output_module.h"

namespace om::reader {

// The most bytes a line record may decode to: a line of
// OUTPUT_MAX_LINE_WIDTH pixels at 4 bits, the widest the module takes.
inline constexpr std::size_t kMaxLineBytes = (OUTPUT_MAX_LINE_WIDTH + 1) / 2;

enum class CommandKind {
    kSetup,
    kPageHeader,
    kBandHeight,
    kPlaneSelect,
    kSkip,
    kRasterBlock,
    kFormFeed,
};

// One line record of a raster block.
struct LineRecord {
    std::size_t offset = 0;            // byte offset of the record's leading 00 in the stream
    std::size_t size = 0;              // bytes of the record, 00 and 80 included
    bool empty = false;                // the record 00 80
    std::vector<std::uint8_t> bytes;   // decoded line bytes 0 .. lastByte (empty for 00 80)
};

struct Command {
    CommandKind kind = CommandKind::kSetup;
    std::size_t offset = 0;   // byte offset of the command's first byte
    std::size_t size = 0;     // bytes of the whole command
    int bandHeight = 0;       // kBandHeight: nn
    std::string planes;       // kPlaneSelect: the letters, e.g. "K", "CMY", "CMYK"
    std::int32_t skipBands = 0;                // kSkip
    std::uint16_t blockLength = 0;             // kRasterBlock: the length field
    std::vector<LineRecord> records;           // kRasterBlock
};

struct ParseError {
    std::size_t offset = 0;   // where the fault was found
    std::string message;      // what is wrong, e.g. "unknown command letter 0x51"
};

struct ParsedStream {
    bool ok = false;
    std::vector<Command> commands;   // the commands read before any fault
    ParseError error;                // when !ok
};

[[nodiscard]] ParsedStream ParseStream(const std::uint8_t* data, std::size_t size);

// Reads a stream one command at a time, with the checks of ParseStream.
class CommandReader {
public:
    CommandReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // Reads the next command into *command, replacing what it held. False
    // at the end of the stream and at a fault; failed() tells which.
    bool Next(Command* command);
    bool failed() const { return failed_; }
    const ParseError& error() const { return error_; }
    // Offset of the next command: the end of the stream once Next returned
    // false without a fault.
    std::size_t position() const { return pos_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    bool failed_ = false;
    ParseError error_;
};

// Decodes one line record starting at data (its leading 00). On success
// fills *record (offset relative to data) and returns true; on a fault
// fills *error (offset relative to data) and returns false.
[[nodiscard]] bool DecodeLineRecord(const std::uint8_t* data, std::size_t size, LineRecord* record,
                                    ParseError* error);

// ---- Page model -----------------------------------------------------------
// A parsed stream laid out as pages of planes. Rules:
//  * a page header opens a new page (normal variant); with
//    continuous = true (extended variant) only the first page header of the
//    stream opens a page and the stream is one continuous strip, cut only at
//    form feeds;
//  * a form feed ends the page (both variants). In continuous mode the next
//    page header, band height, skip or raster block opens the next page; in
//    normal mode only a page header does, and the others fault outside a page;
//  * a page takes the band height of the last band height command; a band
//    height that changes after a band has been placed on the page faults;
//  * the band position starts at 0 on a page; a skip advances it by its
//    band count; a plane select sets which planes the next raster blocks
//    belong to, in letter order, and holds until the next one (across
//    pages); once one block per selected plane has been read, the band
//    position advances by one. A skip, plane select, page header, band
//    height or form feed between the blocks of one band, or the end of the
//    stream there, faults;
//  * a raster block on a page whose band height is 0 (none given, or 0)
//    faults: a band of no lines cannot be placed;
//  * each raster block's records are the band's lines, top to bottom; a
//    block holds no record (a plane without ink in the band) or exactly
//    bandHeight records, else it faults; a raster block before any plane
//    select faults;
//  * every plane's lines are bands x bandHeight long when the page ends.
//    A layout holds at most 2^22 line slots (pages x planes x lines); a
//    stream whose skips announce more faults instead of allocating them.
// Layout faults point at the offending command (the end of the stream for
// an unfinished band); a stream that did not parse gives its parse error.
struct PagePlane {
    char letter = 'K';
    // lines[y] holds the decoded bytes of raster line y of the page (empty
    // when the line carried no ink or was never sent)
    std::vector<std::vector<std::uint8_t>> lines;
};

struct Page {
    int bandHeight = 0;
    std::int32_t bands = 0;               // band position after the last band sent
    std::vector<PagePlane> planes;        // in order of first appearance
    const PagePlane* Plane(char letter) const;
};

struct PageLayout {
    bool ok = false;
    std::vector<Page> pages;
    ParseError error;                      // e.g. a raster block without a plane select
};

[[nodiscard]] PageLayout LayOutPages(const ParsedStream& stream, bool continuous = false);

// ---- Walking pages --------------------------------------------------------
// The page model above, applied one command at a time without keeping any
// line: PageWalker tells where each raster block lands and what shape each
// page has. LayOutPages is built on it; it gives the same pages and the same
// faults, except the limit on line slots, which only LayOutPages has.
//
// Cutting a strip by its page length (continuous, pageLines > 0). The
// module ends each page of the extended variant with a page header of its
// own (without the setup command that precedes the header of a job's first
// page), then sends the page's last band if that band lies wholly within
// the page length; the next page's bands follow at once, without the blank
// bands that ended the page before. So a page header not preceded by a
// setup command ends its page at the next band when that band (after any
// skips) lies within pageLines of the page's top, else at the header
// itself; the next page starts where the previous one ended. A page header
// preceded by a setup command starts a new job and page; a form feed ends
// the page as usual. A blank page's header sends no band: a closing header
// that comes right after the previous page's last band ends a page of its
// own at once (a blank page), and the band after it starts the next page
// (unless the stream ends before that page's own closing header: then
// there was no next page, and the band was this page's; Finish puts it
// there, and a walker given SetPageCount does so from the start).
// The module's bytes are the same for a page whose only ink lies in the
// band it sends after its header, when that page follows a page ended by
// its last band (black, blank, black and black, top band, top band give
// one stream): such a page is drawn blank and its band on the next page.
// A page whose last band was cut away by the page length (om-print warns
// about this) gives its form-feed header no band either, and the next
// page's first band may then be taken for it when it lies within the page
// length.
struct PageShape {
    int bandHeight = 0;
    std::int32_t bands = 0;        // band position after the last band placed
    std::string planes;            // letters in order of first appearance
    std::size_t widestLine = 0;    // bytes of the longest decoded line
};

// Where the raster block of the last Apply landed.
struct Placement {
    std::size_t page = 0;          // page of the stream (0-based): pages()[page - firstHeldPage()]
    char letter = 'K';
    std::int64_t top = 0;          // page line of the block's first record
};

class PageWalker {
public:
    explicit PageWalker(bool continuous, std::int32_t pageLines = 0)
        : continuous_(continuous), pageLines_(continuous ? pageLines : 0) {}

    // The number of pages a first walk over the same stream found: with
    // it, the last page is never taken for blank (see below), so a second
    // walk places every band on the page the first walk's count has it on.
    void SetPageCount(std::size_t pages) { knownPages_ = pages; }

    // Applies one command of a stream read in order; false on a fault.
    bool Apply(const Command& command);
    // At the end of the stream (end: its size); closes the open page.
    bool Finish(std::size_t end);

    // Keeps only the last two pages opened (the open page and the one
    // before it), so that what the walker holds does not grow with the
    // number of pages: for tools that read streams from outside.
    void KeepRecentPagesOnly() { recentOnly_ = true; }

    // Every page opened so far (with KeepRecentPagesOnly, the last two:
    // pages()[0] is page firstHeldPage()); pages [0, closedPages()) are
    // complete.
    const std::vector<PageShape>& pages() const { return pages_; }
    std::size_t closedPages() const { return closed_; }
    std::size_t pageCount() const { return dropped_ + pages_.size(); }
    std::size_t firstHeldPage() const { return dropped_; }
    // Page i (0-based) of the stream, one of those held.
    const PageShape& page(std::size_t i) const { return pages_[i - dropped_]; }
    // The raster block of the last successful Apply, or null when that
    // command was no raster block.
    const Placement* placement() const { return placed_ ? &placement_ : nullptr; }
    const ParseError& error() const { return error_; }

private:
    bool Fail(std::size_t offset, std::string message);
    bool Fail(const Command& c, std::string message);
    bool NotInBand(const Command& c);
    bool NeedPage(const Command& c);
    void OpenPage(std::int64_t position = 0);
    void ClosePage();
    void ClosingPageHeader();
    bool PlaceBlock(const Command& c);

    bool continuous_;
    std::int32_t pageLines_;
    bool seenPageHeader_ = false;
    bool pageOpen_ = false;
    bool afterSetup_ = false;       // the last command was a setup command
    int bandHeight_ = 0;            // the last band height command's value
    std::string selection_;         // letters of the last plane select
    std::size_t planeInBand_ = 0;   // blocks of the current band read so far
    std::int64_t position_ = 0;     // band position on the open page
    bool formFed_ = false;          // page length cut: the page's closing header was read
    bool lastBand_ = false;         // page length cut: the band being read ends the page
    bool endedByLastBand_ = false;  // page length cut: the last page closed with its last band
    bool blankByRule_ = false;      // page length cut: the last page closed was taken for blank
    bool openedAfterBlank_ = false; // the open page began right after such a page
    std::size_t knownPages_ = 0;    // SetPageCount, 0: not known
    std::int64_t heldSkip_ = 0;     // page length cut: skips read after that header
    std::vector<PageShape> pages_;
    bool recentOnly_ = false;
    std::size_t dropped_ = 0;       // pages forgotten before pages_[0]
    std::size_t closed_ = 0;
    bool placed_ = false;
    Placement placement_;
    ParseError error_;
};

}  // namespace om::reader
