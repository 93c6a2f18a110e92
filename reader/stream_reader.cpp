// reader/stream_reader.cpp - parsing, record decoding and page layout
#include "reader/stream_reader.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string_view>
#include <utility>

namespace om::reader {
namespace {

using u8 = std::uint8_t;

// The byte values that open commands: an escape command is kEscape, kParen, a letter from
// kEscapeCommands and a little-endian parameter count; a lone kFormFeedByte is a one-byte command.
constexpr u8 kEscape = 0x1B;
constexpr u8 kParen = 0x28;
constexpr u8 kFormFeedByte = 0x0C;
constexpr std::size_t kEscapeHeader = 5;  // 1B 28 letter count-lo count-hi
// Upper bound of a skip command's band count; ReadParameters rejects 0 as well as anything above
// this.
constexpr std::int32_t kMaxSkip = 32767;

// One escape command's letter byte, kind, display name for messages, and the inclusive range of
// parameter bytes its header count may give.
struct EscapeCommand {
    u8 letter;
    CommandKind kind;
    const char* name;
    unsigned minCount;  // parameter bytes
    unsigned maxCount;
};

// ReadCommand looks letters up here and KindName looks names up by kind, so a new command needs a
// row here and a case in ReadParameters.
constexpr EscapeCommand kEscapeCommands[] = {
    {0x62, CommandKind::kSetup, "setup", 1, 1},
    {0x49, CommandKind::kPageHeader, "page header", 1, 1},
    {0x4A, CommandKind::kBandHeight, "band height", 1, 1},
    {0x4C, CommandKind::kPlaneSelect, "plane select", 1, 4},
    {0x65, CommandKind::kSkip, "skip", 2, 2},
    {0x46, CommandKind::kRasterBlock, "raster block", 0, 0xFFFF},
};

// Form feed has no row in the table, so it is named here; a kind found nowhere falls back to the
// generic word.
const char* KindName(CommandKind kind) {
    if (kind == CommandKind::kFormFeed) return "form feed";
    for (const EscapeCommand& e : kEscapeCommands) {
        if (e.kind == kind) return e.name;
    }
    return "command";
}

// Formats only the low 8 bits as two upper-case hex digits; for example 0x1B prints as "0x1B" and
// 0x12F as "0x2F".
std::string ByteText(unsigned b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", b & 0xFFu);
    return buf;
}

std::string N(std::size_t n) { return std::to_string(n); }

// Always returns false so callers can write `return Fail(...)` and stop parsing with the offset
// and message recorded.
bool Fail(ParseError* error, std::size_t offset, std::string message) {
    error->offset = offset;
    error->message = std::move(message);
    return false;
}

// Decodes the record at data[0]; `within` names what the size limits, for
// the messages. Offsets are relative to data.
bool DecodeRecord(const u8* data, std::size_t size, const std::string& within, LineRecord* record,
                  ParseError* error) {
    // A record is 0x00, then items, then 0x80: an item byte c below 0x80 is followed by c + 1
    // literal bytes, and c above 0x80 by one byte repeated 257 - c times.
    if (size == 0) return Fail(error, 0, "line record missing at the end of " + within);
    if (data[0] != 0x00) return Fail(error, 0, "line record starts with " + ByteText(data[0]) + ", expected 0x00");
    std::vector<u8> bytes;
    std::size_t q = 1;
    for (;;) {
        if (q >= size) return Fail(error, size, "line record has no closing 0x80 before the end of " + within);
        const u8 c = data[q];
        if (c == 0x80) break;
        const std::size_t left = size - q - 1;
        // Worked values: c = 0x02 gives 3 literal bytes, c = 0xFE gives 3 repeats, and c = 0x81
        // gives 128 repeats, the most one item can produce.
        const std::size_t n = c < 0x80 ? c + 1u : 257u - c;
        // Checked before inserting, so a hostile run of repeat items can never grow the buffer
        // past kMaxLineBytes.
        if (bytes.size() + n > kMaxLineBytes) {
            return Fail(error, q, "line record decodes to more than " + N(kMaxLineBytes) + " bytes (" +
                                      N(OUTPUT_MAX_LINE_WIDTH) + " pixels at 4 bits, the widest line)");
        }
        if (c < 0x80) {
            if (left < n) {
                return Fail(error, q, "literal item " + ByteText(c) + " needs " + N(n) + " data bytes, " + N(left) +
                                          " left in " + within);
            }
            bytes.insert(bytes.end(), data + q + 1, data + q + 1 + n);
            q += 1 + n;
        } else {
            if (left < 1) return Fail(error, q, "repeat item " + ByteText(c) + " has no data byte left in " + within);
            bytes.insert(bytes.end(), n, data[q + 1]);
            q += 2;
        }
    }
    // size counts the leading 0x00 through the closing 0x80, so the caller can step to the next
    // record; the two-byte record 00 80 is the empty one.
    record->offset = 0;
    record->size = q + 1;
    record->empty = (q == 1);
    record->bytes = std::move(bytes);
    return true;
}

// Reads the parameters of an escape command whose header and parameter
// bytes are all inside the stream.
bool ReadParameters(const u8* data, std::size_t pos, const EscapeCommand& e, Command* cmd, ParseError* error) {
    // The caller has already checked that all header and parameter bytes lie inside the stream, so
    // params may be read up to cmd->size - kEscapeHeader bytes.
    const u8* params = data + pos + kEscapeHeader;
    const std::size_t at = pos + kEscapeHeader;
    switch (e.kind) {
        case CommandKind::kSetup:
        case CommandKind::kPageHeader:
            if (params[0] != 0x01) {
                return Fail(error, at, std::string(e.name) + " parameter " + ByteText(params[0]) + ", expected 0x01");
            }
            return true;
        case CommandKind::kBandHeight:
            cmd->bandHeight = params[0];
            return true;
        case CommandKind::kSkip:
            // The two skip bytes are big-endian, unlike the header's little-endian count: 00 05
            // means 5 bands.
            cmd->skipBands = params[0] << 8 | params[1];
            if (cmd->skipBands < 1 || cmd->skipBands > kMaxSkip) {
                return Fail(error, at, "skip count " + N(static_cast<std::size_t>(cmd->skipBands)) + " outside 1..32767");
            }
            return true;
        case CommandKind::kPlaneSelect:
            // The table allows 1 to 4 letters, and with duplicates refused each of C, M, Y and K
            // appears at most once, in the order given.
            for (std::size_t i = 0; i < cmd->size - kEscapeHeader; ++i) {
                const char letter = static_cast<char>(params[i]);
                if (std::string_view("CMYK").find(letter) == std::string_view::npos) {
                    return Fail(error, at + i, "plane select letter " + ByteText(params[i]) + " is not C, M, Y or K");
                }
                if (cmd->planes.find(letter) != std::string::npos) {
                    return Fail(error, at + i, std::string("plane select names ") + letter + " twice");
                }
                cmd->planes += letter;
            }
            return true;
        case CommandKind::kRasterBlock: {
            // The table's maxCount of 0xFFFF keeps this cast exact.
            cmd->blockLength = static_cast<std::uint16_t>(cmd->size - kEscapeHeader);
            const std::string within = "the raster block at " + N(pos) + " (length " + N(cmd->blockLength) + ")";
            const std::size_t end = pos + cmd->size;
            // Records are packed back to back and must fill the block exactly; a record running
            // past the block end fails in DecodeRecord.
            for (std::size_t q = at; q < end;) {
                LineRecord record;
                if (!DecodeRecord(data + q, end - q, within, &record, error)) {
                    // DecodeRecord reports offsets relative to its own start, so they are shifted
                    // to stream offsets here, and the record's own offset is set the same way.
                    error->offset += q;
                    return false;
                }
                record.offset = q;
                q += record.size;
                cmd->records.push_back(std::move(record));
            }
            return true;
        }
        case CommandKind::kFormFeed:
            break;
    }
    return true;
}

bool ReadCommand(const u8* data, std::size_t size, std::size_t pos, Command* cmd, ParseError* error) {
    const u8* p = data + pos;
    // Next only calls this with pos below size, so left is at least 1 and p[0] is always readable.
    const std::size_t left = size - pos;
    cmd->offset = pos;
    if (p[0] == kFormFeedByte) {
        cmd->kind = CommandKind::kFormFeed;
        cmd->size = 1;
        return true;
    }
    if (p[0] != kEscape) {
        return Fail(error, pos, "unknown command byte " + ByteText(p[0]) + " (a command starts with 0x1B or 0x0C)");
    }
    // Each header byte is checked only when present, so a truncated header still gets the most
    // specific message the bytes allow.
    if (left >= 2 && p[1] != kParen) {
        return Fail(error, pos + 1, "escape 0x1B followed by " + ByteText(p[1]) + ", expected 0x28");
    }
    const EscapeCommand* found = nullptr;
    if (left >= 3) {
        for (const EscapeCommand& e : kEscapeCommands) {
            if (e.letter == p[2]) found = &e;
        }
        if (found == nullptr) return Fail(error, pos + 2, "unknown command letter " + ByteText(p[2]));
    }
    const std::string name = found != nullptr ? found->name : "escape";
    // Past this check left is at least 3, so the letter lookup above ran and found is not null for
    // the count check below.
    if (left < kEscapeHeader) {
        return Fail(error, pos, "truncated " + name + " command: its header needs 5 bytes, " + N(left) + " left");
    }
    // The count is little-endian: bytes 03 00 give 3 parameter bytes.
    const unsigned count = p[3] | p[4] << 8;
    if (count < found->minCount || count > found->maxCount) {
        const std::string expected = found->minCount == found->maxCount
                                         ? N(found->minCount)
                                         : N(found->minCount) + " to " + N(found->maxCount);
        return Fail(error, pos + 3, name + " command has " + N(count) + " parameter bytes, expected " + expected);
    }
    if (left - kEscapeHeader < count) {
        if (found->kind == CommandKind::kRasterBlock) {
            return Fail(error, pos + 3, "raster block length " + N(count) + " runs past the end of the stream (" +
                                            N(left - kEscapeHeader) + " bytes left)");
        }
        return Fail(error, pos, "truncated " + name + " command: needs " + N(kEscapeHeader + count) + " bytes, " +
                                    N(left) + " left");
    }
    // kind and size are set only once every check has passed; ReadParameters may still fail on the
    // parameter values themselves.
    cmd->kind = found->kind;
    cmd->size = kEscapeHeader + count;
    return ReadParameters(data, pos, *found, cmd, error);
}

}  // namespace

bool DecodeLineRecord(const std::uint8_t* data, std::size_t size, LineRecord* record, ParseError* error) {
    return DecodeRecord(data, size, "the data", record, error);
}

bool CommandReader::Next(Command* command) {
    if (failed_ || pos_ >= size_) return false;
    *command = Command{};
    if (!ReadCommand(data_, size_, pos_, command, &error_)) {
        // Once failed, Next keeps returning false, so error_ stays the first error and pos_ stays
        // at the failing command.
        failed_ = true;
        return false;
    }
    pos_ += command->size;
    return true;
}

ParsedStream ParseStream(const std::uint8_t* data, std::size_t size) {
    // Commands read before a failure are kept, and ok tells whether the whole stream parsed.
    ParsedStream out;
    CommandReader reader(data, size);
    Command cmd;
    while (reader.Next(&cmd)) out.commands.push_back(std::move(cmd));
    out.ok = !reader.failed();
    out.error = reader.error();
    return out;
}

// Linear search by plane letter; null when the page has no plane with that letter.
const PagePlane* Page::Plane(char letter) const {
    for (const PagePlane& plane : planes) {
        if (plane.letter == letter) return &plane;
    }
    return nullptr;
}

// ---- page walking -----------------------------------------------------------

bool PageWalker::Fail(std::size_t offset, std::string message) {
    return reader::Fail(&error_, offset, std::move(message));
}

bool PageWalker::Fail(const Command& c, std::string message) { return Fail(c.offset, std::move(message)); }

bool PageWalker::Apply(const Command& c) {
    // placed_ is cleared on every command, so a placement is reported only for the block that was
    // just applied.
    placed_ = false;
    // Whether the previous command was a setup decides how a page header is read when a page
    // length is known.
    const bool afterSetup = afterSetup_;
    afterSetup_ = c.kind == CommandKind::kSetup;
    switch (c.kind) {
        case CommandKind::kSetup:
            return true;
        case CommandKind::kPageHeader:
            if (!NotInBand(c)) return false;
            // With a known page length, a header that does not follow a setup is a closing page
            // header, not the start of a new page.
            if (pageLines_ > 0 && !afterSetup) {
                ClosingPageHeader();
                return true;
            }
            seenPageHeader_ = true;
            // In continuous mode an open page keeps collecting bands across opening headers,
            // unless this header follows a setup on a stream with a page length.
            if (continuous_ && pageOpen_ && !(pageLines_ > 0 && afterSetup)) return true;
            if (pageOpen_) ClosePage();
            OpenPage();
            return true;
        case CommandKind::kBandHeight: {
            if (!NotInBand(c) || !NeedPage(c)) return false;
            PageShape& page = pages_.back();
            // The band height may change only before the page's first band, because bands are
            // placed at position_ times the height.
            if (c.bandHeight != page.bandHeight && position_ > 0) {
                return Fail(c, "band height changes from " + N(static_cast<std::size_t>(page.bandHeight)) + " to " +
                                   N(static_cast<std::size_t>(c.bandHeight)) + " within a page");
            }
            bandHeight_ = c.bandHeight;
            page.bandHeight = c.bandHeight;
            return true;
        }
        case CommandKind::kPlaneSelect:
            if (!NotInBand(c)) return false;
            selection_ = c.planes;
            return true;
        case CommandKind::kSkip:
            if (!NotInBand(c) || !NeedPage(c)) return false;
            // After a closing header the skip is held, because the next band decides whether it
            // lies on this page or on the next.
            if (formFed_) heldSkip_ += c.skipBands;
            else position_ += c.skipBands;
            return true;
        case CommandKind::kRasterBlock:
            return PlaceBlock(c);
        case CommandKind::kFormFeed:
            if (!NotInBand(c)) return false;
            if (pageOpen_) ClosePage();
            return true;
    }
    return true;
}

bool PageWalker::Finish(std::size_t end) {
    // planeInBand_ counts the planes of the current band already placed; any value other than 0
    // means a band is incomplete.
    if (planeInBand_ != 0) {
        return Fail(end, "stream ends in the middle of a band: " + N(planeInBand_) + " of " + N(selection_.size()) +
                             " planes read");
    }
    if (pageOpen_ && openedAfterBlank_ && !formFed_ && pages_.size() >= 2) {
        // The page after a page taken for blank never got its closing
        // header: there was no next page, and the bands were the ones the
        // other page's header sent.
        pages_[pages_.size() - 2] = pages_.back();
        // The earlier page's entry is overwritten, so the page count drops by one before the final
        // close.
        pages_.pop_back();
    }
    if (pageOpen_) ClosePage();
    return true;
}

bool PageWalker::NotInBand(const Command& c) {
    // Between the planes of one band only raster blocks may come; any other command there fails.
    if (planeInBand_ == 0) return true;
    return Fail(c, std::string(KindName(c.kind)) + " in the middle of a band: " + N(planeInBand_) + " of " +
                       N(selection_.size()) + " planes read");
}

bool PageWalker::NeedPage(const Command& c) {
    if (pageOpen_) return true;
    if (continuous_ && seenPageHeader_) {  // the strip goes on after a form feed
        // Read before OpenPage, which clears blankByRule_.
        const bool afterBlank = blankByRule_;
        OpenPage();
        openedAfterBlank_ = afterBlank;
        return true;
    }
    return Fail(c, std::string(KindName(c.kind)) + " outside a page (no page header since the start" +
                       (seenPageHeader_ ? " or the last form feed)" : ")"));
}

void PageWalker::OpenPage(std::int64_t position) {
    // In recent-only mode at most two pages are kept: the oldest is dropped and counted before the
    // new one is added.
    if (recentOnly_ && pages_.size() >= 2) {
        pages_.erase(pages_.begin());
        ++dropped_;
    }
    pages_.emplace_back();
    pages_.back().bandHeight = bandHeight_;
    endedByLastBand_ = false;
    blankByRule_ = false;
    openedAfterBlank_ = false;
    pageOpen_ = true;
    // Bands of the new page start at the given band position, which is the held skip when a page
    // is split off after a closing header.
    position_ = position;
}

void PageWalker::ClosePage() {
    pageOpen_ = false;
    openedAfterBlank_ = false;
    formFed_ = false;
    lastBand_ = false;
    heldSkip_ = 0;
    // Records how many pages are closed; Layout compares it against its own count to pad the pages
    // closed since its last call.
    closed_ = pageCount();
}

// The page header that the module sends at the end of each page of the
// extended variant, when the strip is cut by its page length.
void PageWalker::ClosingPageHeader() {
    seenPageHeader_ = true;
    // knownPages_ of 0 means no page count is known; otherwise a blank page is taken only while it
    // is not the last known page.
    if (!pageOpen_ && endedByLastBand_ && (knownPages_ == 0 || pageCount() + 1 < knownPages_)) {
        // Right after the previous page's last band: nothing of this page
        // came before its closing header, and a blank page's header sends
        // no band. The page ends here; what follows is the next page's.
        OpenPage();
        ClosePage();
        blankByRule_ = true;
        return;
    }
    if (!pageOpen_) {
        OpenPage();
    } else if (formFed_) {
        // The previous page's closing header sent no band: that page ended
        // there, and this header closes the next one.
        const std::int64_t skipped = heldSkip_;
        ClosePage();
        OpenPage(skipped);
    }
    // From here on, skips are held and the next band is tested against the page length in
    // PlaceBlock.
    formFed_ = true;
}

bool PageWalker::PlaceBlock(const Command& c) {
    if (!NeedPage(c)) return false;
    // The selection gives one letter per plane of the band, so it must be set before any block.
    if (selection_.empty()) return Fail(c, "raster block without a plane select");
    const auto height = static_cast<std::size_t>(pages_.back().bandHeight);
    if (height == 0) return Fail(c, "raster block on a page whose band height is 0 (a band holds no line)");
    // A block with no records passes; it places an empty plane band that still advances the band
    // position.
    if (!c.records.empty() && c.records.size() != height) {
        return Fail(c, "raster block holds " + N(c.records.size()) + " line records, the band height is " + N(height));
    }
    if (planeInBand_ == 0 && formFed_) {
        // The first band after the page's closing header: the page's last
        // band when it lies within the page length, else the next page's.
        const std::int64_t at = position_ + heldSkip_;
        const std::int64_t skipped = heldSkip_;
        // Worked example with band height 8 and pageLines_ 64: position 6 with held skip 1 gives
        // band 7 and (7 + 1) * 8 = 64 fits, so it is this page's last band; held skip 2 gives 72 >
        // 64, so a new page starts at band 2.
        if (height > 0 && (at + 1) * static_cast<std::int64_t>(height) <= pageLines_) {
            position_ = at;
            lastBand_ = true;
            formFed_ = false;
            heldSkip_ = 0;
        } else {
            ClosePage();
            OpenPage(skipped);
        }
    }
    // The position is multiplied by the band height into a line number, so it is bounded before
    // use.
    if (position_ >= std::numeric_limits<std::int32_t>::max()) return Fail(c, "band position past 2^31");

    PageShape& page = pages_.back();
    // The blocks of a band come in selection order, one per plane, so the plane index picks the
    // letter.
    const char letter = selection_[planeInBand_];
    if (page.planes.find(letter) == std::string::npos) page.planes += letter;
    for (const LineRecord& r : c.records) page.widestLine = std::max(page.widestLine, r.bytes.size());
    placement_ = {pageCount() - 1, letter, position_ * static_cast<std::int64_t>(height)};
    placed_ = true;

    if (++planeInBand_ == selection_.size()) {
        planeInBand_ = 0;
        ++position_;
        page.bands = static_cast<std::int32_t>(position_);
        // The last band of a cut page closes the page at once; endedByLastBand_ lets the next
        // closing header tell that a blank page follows.
        if (lastBand_) {
            ClosePage();
            endedByLastBand_ = true;
        }
    }
    return true;
}

// ---- page layout --------------------------------------------------------------

namespace {

// Line slots (pages x planes x lines) one layout may hold: a few skip
// commands can announce pages of millions of lines.
constexpr std::size_t kMaxLines = std::size_t{1} << 22;

// Turns the walker's placements into per-page plane line arrays, charging every added line slot to
// one budget of kMaxLines.
class Layout {
public:
    explicit Layout(bool continuous) : walker_(continuous) {}

    bool Apply(const Command& c) {
        // The walker runs first; its placement, when there is one, describes the block just
        // applied.
        if (!walker_.Apply(c)) return Fail(walker_.error());
        if (const Placement* at = walker_.placement()) {
            SyncPages();
            Page& page = result.pages[at->page];
            auto it = std::find_if(page.planes.begin(), page.planes.end(),
                                   [&](const PagePlane& p) { return p.letter == at->letter; });
            if (it == page.planes.end()) {
                page.planes.emplace_back();
                it = page.planes.end() - 1;
                it->letter = at->letter;
            }
            // Lines are copied by index into the plane, which first grows to cover top plus the
            // record count; an empty block only grows it.
            const auto top = static_cast<std::size_t>(at->top);
            if (!Grow(*it, top + c.records.size(), c.offset)) return false;
            for (std::size_t i = 0; i < c.records.size(); ++i) it->lines[top + i] = c.records[i].bytes;
        }
        return CloseFinished(c.offset);
    }

    bool Finish(std::size_t end) {
        if (!walker_.Finish(end)) return Fail(walker_.error());
        return CloseFinished(end);
    }

    PageLayout result;

private:
    bool Fail(const ParseError& e) {
        result.error = e;
        return false;
    }

    // Pages the walker opened, with their current shape.
    void SyncPages() {
        // Pages below closed_ already have their final shape, so only open or newly closed pages
        // are copied again.
        const std::vector<PageShape>& shapes = walker_.pages();
        while (result.pages.size() < shapes.size()) result.pages.emplace_back();
        for (std::size_t i = closed_; i < shapes.size(); ++i) {
            result.pages[i].bandHeight = shapes[i].bandHeight;
            result.pages[i].bands = shapes[i].bands;
        }
    }

    // Every plane of a closed page is bands x bandHeight lines long.
    bool CloseFinished(std::size_t offset) {
        SyncPages();
        // Pads each plane of a newly closed page to its full band count times band height; slots
        // for skipped bands stay default-constructed.
        for (; closed_ < walker_.closedPages(); ++closed_) {
            Page& page = result.pages[closed_];
            const auto lines = static_cast<std::size_t>(page.bands) * static_cast<std::size_t>(page.bandHeight);
            for (PagePlane& plane : page.planes) {
                if (!Grow(plane, lines, offset)) return false;
            }
        }
        return true;
    }

    bool Grow(PagePlane& plane, std::size_t lines, std::size_t offset) {
        // Never shrinks, so a plane already longer than asked keeps its lines.
        if (lines <= plane.lines.size()) return true;
        const std::size_t extra = lines - plane.lines.size();
        // The budget is shared by all planes and pages, so the total of slots added can never
        // exceed kMaxLines.
        if (extra > budget_) return reader::Fail(&result.error, offset, "layout exceeds " + N(kMaxLines) + " lines");
        budget_ -= extra;
        plane.lines.resize(lines);
        return true;
    }

    PageWalker walker_;
    std::size_t closed_ = 0;
    std::size_t budget_ = kMaxLines;
};

}  // namespace

PageLayout LayOutPages(const ParsedStream& stream, bool continuous) {
    // A parse error is returned unchanged and no layout is attempted.
    if (!stream.ok) {
        PageLayout failed;
        failed.error = stream.error;
        return failed;
    }
    Layout layout(continuous);
    // The end of the last command is the offset Finish reports for a stream that stops mid-band.
    std::size_t end = 0;
    for (const Command& c : stream.commands) {
        // On failure the pages built so far are returned along with the error, and ok stays false.
        if (!layout.Apply(c)) return std::move(layout.result);
        end = c.offset + c.size;
    }
    if (!layout.Finish(end)) return std::move(layout.result);
    layout.result.ok = true;
    return std::move(layout.result);
}

}  // namespace om::reader
