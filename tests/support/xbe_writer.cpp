/*
 * Turns a plain description of an XBE into the bytes of one, so that tests can hand a loader small
 * exact files. BuildTestXbe first walks a cursor over the headers to fix where each name and table
 * lies, then appends the section data, and last writes the fields, which need those positions.
 * PutU32 does the field writes, both here and when a test patches the result. With the values of
 * DefaultTestXbe the headers end at 0x394, the section data starts at 0x3A0 and the image size is
 * 0x1100.
 */
#include "support/xbe_writer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {
// The published XOR keys of the format, written down here on their own so that a
// wrong constant in the loader is caught.
constexpr uint32_t kEntryRetail = 0xA8FC57AB, kEntryDebug = 0x94859D4B;
constexpr uint32_t kThunkRetail = 0x5B6D40B6, kThunkDebug = 0xEFB1F152;
constexpr uint32_t kImageHeaderSize = 0x178;
constexpr uint32_t kCertificateSize = 0x1D0;
constexpr uint32_t kSectionHeaderSize = 56;

uint32_t Align(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }
}  // namespace

// Writing past the end grows the string with zeroes first. The value is copied in host byte order,
// so the little-endian fields of the format come out right on a little-endian host.
void PutU32(std::string& bytes, size_t offset, uint32_t value) {
    if (offset + 4 > bytes.size()) bytes.resize(offset + 4, '\0');
    std::memcpy(&bytes[offset], &value, 4);
}

// Unlike PutU32, a read that does not fit inside the string throws instead of growing it.
uint32_t GetU32(const std::string& bytes, size_t offset) {
    if (offset + 4 > bytes.size()) throw std::out_of_range("GetU32");
    uint32_t v;
    std::memcpy(&v, &bytes[offset], 4);
    return v;
}

TestXbe DefaultTestXbe(uint32_t entry) {
    TestXbe x;
    x.entry = entry;
    x.kernel_imports = {49, 156};  // two ordinals, so the table is not empty
    TestXbeSection text;
    text.name = ".text";
    // Rounds down to a 4 KB page: entry 0x11080 gives a section at 0x11000, and the entry still
    // falls inside its 0x100 bytes.
    text.virtual_address = entry & ~0xFFFu;
    text.data.assign(0x100, '\xC3');  // ret
    x.sections.push_back(text);
    return x;
}

BuiltXbe BuildTestXbe(const TestXbe& x) {
    BuiltXbe out;
    std::string& b = out.bytes;
    const uint32_t certificate = kImageHeaderSize;
    const uint32_t section_headers = certificate + kCertificateSize;
    uint32_t cursor = section_headers + kSectionHeaderSize * static_cast<uint32_t>(x.sections.size());
    std::vector<uint32_t> name_offsets;
    for (const auto& s : x.sections) {
        name_offsets.push_back(cursor);
        cursor += static_cast<uint32_t>(s.name.size()) + 1;
    }
    // Names can have any length, but the tables after them hold 32-bit words. One ".text" takes
    // the cursor from 0x380 to 0x386, and this moves it on to 0x388.
    cursor = Align(cursor, 4);
    uint32_t thunk_offset = 0;
    if (!x.kernel_imports.empty()) {
        thunk_offset = cursor;
        // The extra slot is the zero terminator. No later write touches it: the assign below
        // zeroes the whole header area.
        cursor += 4 * static_cast<uint32_t>(x.kernel_imports.size() + 1);
    }
    uint32_t tls_offset = 0;
    if (x.with_tls) {
        tls_offset = cursor;
        cursor += 24;
    }
    const uint32_t size_of_headers = Align(cursor, 4);
    b.assign(size_of_headers, '\0');

    // Section data after the headers, 16-byte aligned.
    std::vector<uint32_t> raw_offsets;
    // Starting at the end of the headers keeps the size right without sections, and the max below
    // lets sections come in any address order.
    uint32_t image_end = x.base + size_of_headers;
    for (const auto& s : x.sections) {
        uint32_t at = Align(static_cast<uint32_t>(b.size()), 16);
        b.resize(at, '\0');
        raw_offsets.push_back(at);
        b += s.data;
        uint32_t vsize = s.virtual_size ? s.virtual_size : static_cast<uint32_t>(s.data.size());
        image_end = std::max(image_end, s.virtual_address + vsize);
    }

    std::memcpy(&b[0], "XBEH", 4);
    PutU32(b, kXbeFieldBase, x.base);
    PutU32(b, kXbeFieldSizeOfHeaders, size_of_headers);
    PutU32(b, kXbeFieldSizeOfImage, image_end - x.base);
    PutU32(b, 0x110, kImageHeaderSize);
    PutU32(b, 0x118, x.base + certificate);
    PutU32(b, kXbeFieldSectionCount, static_cast<uint32_t>(x.sections.size()));
    PutU32(b, kXbeFieldSectionHeaders, x.base + section_headers);
    PutU32(b, kXbeFieldEntry, x.entry ^ (x.debug_keys ? kEntryDebug : kEntryRetail));
    PutU32(b, kXbeFieldTls, x.with_tls ? x.base + tls_offset : 0);
    const uint32_t thunk = thunk_offset ? x.base + thunk_offset : 0;
    // Without imports the field holds the bare key, which decodes to 0.
    PutU32(b, kXbeFieldKernelThunk, thunk ^ (x.debug_keys ? kThunkDebug : kThunkRetail));

    PutU32(b, certificate, kCertificateSize);
    PutU32(b, certificate + 8, x.title_id);

    for (size_t i = 0; i < x.sections.size(); ++i) {
        const auto& s = x.sections[i];
        const size_t h = section_headers + kSectionHeaderSize * i;
        PutU32(b, h + kSectionFieldFlags, s.flags);
        PutU32(b, h + kSectionFieldVirtualAddress, s.virtual_address);
        PutU32(b, h + kSectionFieldVirtualSize, s.virtual_size ? s.virtual_size : static_cast<uint32_t>(s.data.size()));
        // This is a file offset, while the name field below is a guest address.
        PutU32(b, h + kSectionFieldRawAddress, raw_offsets[i]);
        PutU32(b, h + kSectionFieldRawSize, static_cast<uint32_t>(s.data.size()));
        PutU32(b, h + 20, x.base + name_offsets[i]);
        PutU32(b, h + kSectionFieldReferenceCount, s.reference_count);
        std::memcpy(&b[name_offsets[i]], s.name.c_str(), s.name.size() + 1);
    }
    // Bit 31 marks an import by ordinal: 49 is stored as 0x80000031.
    for (size_t i = 0; i < x.kernel_imports.size(); ++i)
        PutU32(b, thunk_offset + 4 * i, 0x80000000u | x.kernel_imports[i]);
    if (x.with_tls) {
        const TestXbeTls& t = x.tls;
        // The order is that of the directory in the file; six words fill the 24 bytes reserved
        // above.
        const uint32_t fields[6] = {t.data_start, t.data_end, t.index_address, t.callbacks_address, t.zero_fill_size,
                                    t.characteristics};
        for (int i = 0; i < 6; ++i) PutU32(b, tls_offset + 4 * i, fields[i]);
    }

    out.size_of_headers = size_of_headers;
    out.section_headers_offset = section_headers;
    out.kernel_thunk_table = thunk;
    out.tls_directory = x.with_tls ? x.base + tls_offset : 0;
    out.size_of_image = image_end - x.base;
    return out;
}
