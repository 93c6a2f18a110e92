// tests/support/page_flow.h - shorthand for page-flow tests
#pragma once

#include <initializer_list>
#include <string_view>
#include <vector>

#include "support/reference_host.h"
#include "support/stream_bytes.h"

namespace om::test {

// n empty-line records 00 80.
inline Bytes EmptyRecords(int n) {
    Bytes out(2 * static_cast<std::size_t>(n), 0x00);
    for (std::size_t i = 1; i < out.size(); i += 2) out[i] = 0x80;
    return out;
}

// A raster block: header with the records' length, then the records.
inline Bytes RasterBlock(const Bytes& records) {
    return Bytes{0x1B, 0x28, 0x46, static_cast<std::uint8_t>(records.size() & 0xFF),
                 static_cast<std::uint8_t>(records.size() >> 8)} +
           records;
}

// A skip command for n (1..32767) bands.
inline Bytes Skip(int n) {
    return Bytes{0x1B, 0x28, 0x65, 0x02, 0x00, static_cast<std::uint8_t>(n >> 8),
                 static_cast<std::uint8_t>(n & 0xFF)};
}

// The commands, as the module writes them (8 lines per band).
inline const Bytes kSetupCommand = Hex("1B 28 62 01 00 01");
inline const Bytes kPageHeader = Hex("1B 28 49 01 00 01 1B 28 4A 01 00 08");
// What the first line of a page sends first: setup command and page header.
inline const Bytes kSetupAndHeader = Hex("1B 28 62 01 00 01 1B 28 49 01 00 01 1B 28 4A 01 00 08");
inline const Bytes kSelectK = Hex("1B 28 4C 01 00 4B");
inline const Bytes kSelectCmy = Hex("1B 28 4C 03 00 43 4D 59");
inline const Bytes kSelectCmyk = Hex("1B 28 4C 04 00 43 4D 59 4B");
inline const Bytes kBareBlock = Hex("1B 28 46 00 00");  // a raster block without records

// The segments of one call, for comparing with CallOutput::segments.
inline std::vector<Bytes> Segs(std::initializer_list<Bytes> s) { return s; }

// One plane of 4-bit pixels given as hex bytes; "" for a null plane.
inline TestPlane P(std::string_view hex) {
    if (hex.empty()) {
        TestPlane p;
        p.null = true;
        return p;
    }
    return Plane4(Hex(hex));
}

}  // namespace om::test
