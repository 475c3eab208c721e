/*
 * Converts between the guest's single-byte text and UTF-8 through one table, read forwards by
 * GuestTextToHost and searched backwards by GuestByteOf. The table's entries are all different and
 * include the undefined bytes as themselves, so each guest byte survives a trip to the host and
 * back.
 */
#include "platform/host_text.h"

#include <cstdint>

namespace {
// Code points of the bytes 0x80-0x9F; the other bytes are their own code points.
const uint16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Three bytes are enough, as the callers pass nothing above 0xFFFF. Byte 0x80 becomes 0x20AC and
// is written as E2 82 AC.
void AppendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Codes 0x80-0x9F are not passed straight through: only those the table itself holds, such as
// 0x81, have a byte.
char GuestByteOf(uint32_t code) {
    if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) return static_cast<char>(code);
    for (int i = 0; i < 32; ++i)
        if (kHighControls[i] == code) return static_cast<char>(0x80 + i);
    return '?';
}
}  // namespace

std::string GuestTextToHost(const std::string& guest) {
    std::string out;
    for (unsigned char c : guest) AppendUtf8(out, c >= 0x80 && c < 0xA0 ? kHighControls[c - 0x80] : c);
    return out;
}

std::string HostTextToGuest(const std::string& host) {
    std::string out;
    size_t i = 0;
    while (i < host.size()) {
        unsigned char c = static_cast<unsigned char>(host[i]);
        int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        // A stray continuation byte or a sequence cut off by the end costs one '?', and reading
        // resumes at the next byte.
        if (extra < 0 || i + static_cast<size_t>(extra) + 1 > host.size()) {
            out += '?';
            ++i;
            continue;
        }
        // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for one, two or three further
        // bytes.
        uint32_t code = extra == 0 ? c : c & (0x3F >> extra);
        bool valid = true;
        for (int k = 1; k <= extra; ++k) {
            unsigned char next = static_cast<unsigned char>(host[i + k]);
            if ((next & 0xC0) != 0x80) valid = false;
            code = (code << 6) | (next & 0x3F);
        }
        if (!valid) {
            out += '?';
            // Only the lead byte is skipped, so E2 41 42 becomes "?AB" and the good characters
            // after it are kept.
            ++i;
            continue;
        }
        out += GuestByteOf(code);
        i += extra + 1;
    }
    return out;
}
