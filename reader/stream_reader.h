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
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace om::reader {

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
//  * the band position starts at 0 on a page; a skip advances it by its
//    band count; a plane select sets which planes the next raster blocks
//    belong to, in letter order; once one block per selected plane has been
//    read, the band position advances by one;
//  * each raster block's records are the band's lines, top to bottom.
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

}  // namespace om::reader
