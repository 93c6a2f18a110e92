// Line records over many generated lines: every record decodes to the line,
// packs exactly as the byte-by-byte reference does, stays within its bounds,
// and keeps the block's length field equal to cur - base - 5.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>

#include "reader/stream_reader.h"
#include "stream/line_encoding.h"
#include "support/stream_bytes.h"

namespace om {
namespace {

using test::Alternate;
using test::Bytes;
using test::operator+;
using test::Repeat;
using test::ToHex;

// PackRun step by step, one byte at a time, as the coder is defined.
Bytes ReferencePack(const Bytes& src) {
    Bytes out;
    std::ptrdiff_t open = -1;  // index of the open literal's control byte
    std::size_t i = 0;
    while (i < src.size()) {
        const std::uint8_t ch = src[i];
        std::size_t b = 0;
        while (i + b < src.size() && src[i + b] == ch) ++b;
        i += b;
        if (open >= 0) {
            std::uint8_t& control = out[static_cast<std::size_t>(open)];  // valid until out grows
            if (b == 1) {
                ++control;
                if (control == 0x7F) open = -1;
                out.push_back(ch);
                continue;
            }
            if (b == 2) {
                if (control + 1 + 2 < 128) {
                    control = static_cast<std::uint8_t>(control + 2);
                } else {
                    open = static_cast<std::ptrdiff_t>(out.size());
                    out.push_back(0x01);
                }
                out.push_back(ch);
                out.push_back(ch);
                continue;
            }
            open = -1;
        }
        if (b > 128) {
            const std::size_t k = ((b - 129) >> 7) + 1;
            for (std::size_t j = 0; j < k; ++j) out.insert(out.end(), {0x81, ch});
            b -= 128 * k;
        }
        if (b == 1) open = static_cast<std::ptrdiff_t>(out.size());
        out.insert(out.end(), {static_cast<std::uint8_t>(257 - b), ch});
    }
    return out;
}

struct GeneratedLine {
    Bytes bytes;  // the whole line; its span is firstByte .. lastByte
    std::int32_t firstByte;
    std::int32_t lastByte;
};

std::vector<GeneratedLine> GenerateLines() {
    std::vector<GeneratedLine> lines;
    auto whole = [&](Bytes b) {
        const auto last = static_cast<std::int32_t>(b.size()) - 1;
        lines.push_back({std::move(b), 0, last});
    };
    // Runs of every length, alone, between single bytes, and behind literals
    // of every size up to 130.
    for (std::size_t len = 1; len <= 300; ++len) {
        for (const std::uint8_t ch : {std::uint8_t{0x00}, std::uint8_t{0xC3}}) {
            whole(Repeat(len, ch));
            whole(Bytes{0x5A} + Repeat(len, ch) + Bytes{0xA5});
            whole(Alternate(len % 131, 0x11, 0x22) + Repeat(len, ch) + Repeat(len % 3, 0x44));
        }
        whole(Alternate(len, 0x10, 0x20));
    }
    // The longest packed form: 126-byte literals each cut off by a run of 2.
    Bytes worst;
    while (worst.size() < 5000) worst = worst + Alternate(124, 0x01, 0x02) + Repeat(2, 0x03);
    whole(worst);
    lines.push_back({Bytes{0x00} + worst, 1, static_cast<std::int32_t>(worst.size())});

    std::mt19937 rng(20240611);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // Random bytes over small and full alphabets, and lines of random runs.
    for (int i = 0; i < 300; ++i) {
        const int alphabet = std::array{2, 3, 4, 256}[static_cast<std::size_t>(i % 4)];
        Bytes b(static_cast<std::size_t>(uniform(1, 6000)));
        for (auto& x : b) x = static_cast<std::uint8_t>(uniform(0, alphabet - 1));
        whole(std::move(b));
        Bytes runs;
        const int target = uniform(1, 3000);
        while (static_cast<int>(runs.size()) < target) {
            runs = runs + Repeat(static_cast<std::size_t>(uniform(1, i % 2 ? 4 : 300)),
                                 static_cast<std::uint8_t>(uniform(0, 3)));
        }
        whole(std::move(runs));
    }
    // Spans at every firstByte from 0 to 300, in a line whose bytes before
    // the span are not zero (they are never read).
    Bytes base(700);
    for (auto& x : base) x = static_cast<std::uint8_t>(uniform(0, 2) == 0 ? uniform(0, 255) : 0x77);
    for (std::int32_t f = 0; f <= 300; ++f) {
        for (std::int32_t last : {f, f + 1, f + 130, 699}) lines.push_back({base, f, last});
    }
    return lines;
}

TEST(LineEncoding, EveryRecordDecodesToItsLineWithinBounds) {
    constexpr std::size_t kCapacity = kRasterHeaderSize + 65535;
    test::TestNode block(kCapacity);
    WriteRasterHeader(&block.node);
    BufferNode* node = &block.node;

    int appended = 0;
    for (const GeneratedLine& g : GenerateLines()) {
        const auto lineBytes = static_cast<std::int32_t>(g.bytes.size());
        if (node->cur - node->base + RecordBound(lineBytes) + 2 > static_cast<std::ptrdiff_t>(kCapacity)) {
            ResetRasterBlock(node);
        }
        if (++appended % 7 == 0) {  // empty records between inked ones
            AppendEmptyLine(node);
            ASSERT_EQ(RasterBlockLength(node), node->cur - node->base - kRasterHeaderSize);
        }

        // The line ends exactly at the end of its own allocation.
        const Bytes line = g.bytes;
        LineState state{};
        state.firstByte = g.firstByte;
        state.lastByte = g.lastByte;
        state.blank = 0;
        std::uint8_t* const record = node->cur;
        AppendLineRecord(state, node, line.data());
        const auto size = static_cast<std::size_t>(node->cur - record);
        SCOPED_TRACE(testing::Message() << "line of " << lineBytes << " bytes, span " << g.firstByte << ".."
                                        << g.lastByte << ", record " << ToHex(record, std::min<std::size_t>(size, 40)));

        ASSERT_EQ(RasterBlockLength(node), node->cur - node->base - kRasterHeaderSize);
        ASSERT_LE(static_cast<std::int32_t>(size), RecordBound(lineBytes));

        // The decoder stops at the first control byte 80, so a record that
        // decodes over its full size has none among its items.
        reader::LineRecord decoded;
        reader::ParseError error;
        ASSERT_TRUE(reader::DecodeLineRecord(record, size, &decoded, &error)) << error.message;
        ASSERT_EQ(decoded.size, size);
        Bytes want(static_cast<std::size_t>(g.firstByte), 0x00);
        want.insert(want.end(), line.begin() + g.firstByte, line.begin() + g.lastByte + 1);
        ASSERT_EQ(decoded.bytes, want);

        const std::size_t zeroRun = 2 * static_cast<std::size_t>((g.firstByte + 127) / 128);
        const Bytes packed(record + 1 + zeroRun, node->cur - 1);
        const auto n = static_cast<std::size_t>(g.lastByte - g.firstByte + 1);
        ASSERT_LE(packed.size(), n + n / 126 + 1);
        ASSERT_EQ(ToHex(packed), ToHex(ReferencePack(Bytes(want.begin() + g.firstByte, want.end()))));
    }
}

}  // namespace
}  // namespace om
