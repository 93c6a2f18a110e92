// tests/support/stream_bytes.h - byte strings and raster-block nodes for tests
//
// Expected bytes are written as hex text ("1B 28 46 00 00"), long patterns
// are built from runs and concatenation, and failures print as hex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "stream/buffer_chain.h"

namespace om::test {

using Bytes = std::vector<std::uint8_t>;

// "1B 28 4c" -> {0x1B, 0x28, 0x4C}; spaces are ignored.
inline Bytes Hex(std::string_view text) {
    auto nibble = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return c - 'A' + 10;
    };
    Bytes out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ') continue;
        out.push_back(static_cast<std::uint8_t>(nibble(text[i]) * 16 + nibble(text[i + 1])));
        ++i;
    }
    return out;
}

// n bytes ch.
inline Bytes Repeat(std::size_t n, std::uint8_t ch) { return Bytes(n, ch); }

// n bytes a b a b ...
inline Bytes Alternate(std::size_t n, std::uint8_t a, std::uint8_t b) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = (i % 2 == 0) ? a : b;
    return out;
}

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline std::string ToHex(const std::uint8_t* p, std::size_t n) {
    std::string s;
    char buf[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, i == 0 ? "%02X" : " %02X", p[i]);
        s += buf;
    }
    return s;
}
inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

// A BufferNode over a block owned by the test.
struct TestNode {
    explicit TestNode(std::size_t capacity) : block(capacity) {
        node.base = block.data();
        node.cur = node.base;
        node.capacity = static_cast<std::int32_t>(capacity);
    }
    TestNode(const TestNode&) = delete;
    TestNode& operator=(const TestNode&) = delete;

    // The bytes written so far (base .. cur).
    Bytes Written() const { return Bytes(node.base, node.cur); }

    Bytes block;
    BufferNode node;
};

}  // namespace om::test
