// A package file's bytes as a test writes them, independent of the reader: raw words,
// compact indices and 8-bit texts.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

struct Bytes {
    std::vector<uint8_t> b;
    Bytes& u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    // The compact index: sign and continuation in the first byte's bits 7 and 6 with six
    // value bits, then seven value bits a byte with bit 7 as continuation.
    Bytes& compact(int32_t v) {
        uint32_t m = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
        uint8_t first = static_cast<uint8_t>((v < 0 ? 0x80 : 0) | (m & 0x3F) | (m >= 0x40 ? 0x40 : 0));
        b.push_back(first);
        for (m >>= 6; m != 0; m >>= 7) b.push_back(static_cast<uint8_t>((m & 0x7F) | (m >= 0x80 ? 0x80 : 0)));
        return *this;
    }
    Bytes& text8(std::string_view t) {
        for (char c : t) b.push_back(static_cast<uint8_t>(c));
        b.push_back(0);
        return *this;
    }
    Bytes& at(size_t offset) {
        b.resize(offset);
        return *this;
    }
};
