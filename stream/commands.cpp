// stream/commands.cpp - command writers
#include "stream/commands.h"

#include <cstring>

namespace om {
namespace {

// Copies n bytes at cur and advances it without checking capacity; the caller picks a node with
// room.
void Put(BufferNode* node, const std::uint8_t* bytes, std::size_t n) noexcept {
    std::memcpy(node->cur, bytes, n);
    node->cur += n;
}

}  // namespace

void WriteSetupCommand(BufferNode* node) noexcept {
    static constexpr std::uint8_t kSetup[] = {0x1B, 0x28, 0x62, 0x01, 0x00, 0x01};
    Put(node, kSetup, sizeof kSetup);
}

// Writes page header and band height as one 12-byte run. Only the low byte of linesPerBand is
// sent, so 300 is sent as 2C.
void WritePageHeader(BufferNode* node, std::int16_t linesPerBand) noexcept {
    const std::uint8_t header[] = {0x1B, 0x28, 0x49, 0x01, 0x00, 0x01,
                                   0x1B, 0x28, 0x4A, 0x01, 0x00,
                                   static_cast<std::uint8_t>(linesPerBand & 0xFF)};
    Put(node, header, sizeof header);
}

// Any selectCode other than kSelectK, kSelectNone included, selects colour. colorMode 3 gives C M
// Y, and every other mode gives C M Y K. The count byte (01, 03, 04) matches the letters that
// follow.
void WritePlaneSelect(BufferNode* node, std::int16_t selectCode, std::int16_t colorMode) noexcept {
    static constexpr std::uint8_t kK[] = {0x1B, 0x28, 0x4C, 0x01, 0x00, 'K'};
    static constexpr std::uint8_t kCmy[] = {0x1B, 0x28, 0x4C, 0x03, 0x00, 'C', 'M', 'Y'};
    static constexpr std::uint8_t kCmyk[] = {0x1B, 0x28, 0x4C, 0x04, 0x00, 'C', 'M', 'Y', 'K'};
    if (selectCode == kSelectK) {
        Put(node, kK, sizeof kK);
    } else if (colorMode == 3) {
        Put(node, kCmy, sizeof kCmy);
    } else {
        Put(node, kCmyk, sizeof kCmyk);
    }
}

// The high byte is masked with 7F, so 300 gives 01 2C but 40000 would give 1C 40 (7232 bands). A
// larger skip has to be split into SkipCommandCount commands.
void WriteSkip(BufferNode* node, std::int32_t count) noexcept {
    const std::uint8_t skip[] = {0x1B, 0x28, 0x65, 0x02, 0x00,
                                 static_cast<std::uint8_t>((count >> 8) & 0x7F),
                                 static_cast<std::uint8_t>(count & 0xFF)};
    Put(node, skip, sizeof skip);
}

void WriteFormFeed(BufferNode* node) noexcept {
    *node->cur++ = 0x0C;
}

}  // namespace om
