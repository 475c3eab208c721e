/*
 * Turns an XBE file into a running image in guest memory, in three stages: the file is read whole,
 * its header and section table are checked into a layout, and only a layout without problems is
 * copied into guest RAM. The file's bytes then stay in kept_image, because a section can be loaded
 * again later from its guest header. That makes LoadXbe a precondition of LoadXbeSection. Sizes
 * and addresses from the file are summed in 64 bits before they are compared with a limit, so a
 * sum cannot wrap past it.
 */
#include "runtime/xbe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/log.h"
#include "runtime/guest_memory.h"

namespace {
// The bytes of the loaded XBE, kept for reloading sections on the game's request.
std::vector<uint8_t> kept_image;

// Copies the bytes instead of casting the pointer, since an offset need not be aligned. The caller
// checks the range first.
uint32_t FileU32(const uint8_t* data, size_t offset) {
    uint32_t v;
    std::memcpy(&v, data + offset, sizeof v);
    return v;
}

std::string Text(const char* format, ...) TW_PRINTF(1, 2);
// Longer texts are cut to 255 characters, which vsnprintf still terminates.
std::string Text(const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// True when [address, address + size) lies inside the committed guest RAM.
bool FitsGuestRam(uint32_t address, uint32_t size) { return uint64_t{address} + size <= kGuestRamSize; }

enum class ReadResult { Ok, CannotOpen, CannotRead, TooLarge };

// The length is stored before the buffer is allocated, so that the caller can name it when the
// result is TooLarge.
ReadResult ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, uint64_t& length) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO must not block the open
    if (fd < 0) return ReadResult::CannotOpen;
    struct stat st;
    // Checking the open descriptor, not the path, means the file examined is the one that is read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return ReadResult::CannotRead;
    }
    length = static_cast<uint64_t>(st.st_size);
    try {
        bytes.assign(static_cast<size_t>(st.st_size), 0);
    } catch (const std::bad_alloc&) {
        close(fd);
        return ReadResult::TooLarge;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Zero here means the file ended before the size fstat gave, for example because it was
        // shortened meanwhile; the final comparison turns that into CannotRead.
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    return done == bytes.size() ? ReadResult::Ok : ReadResult::CannotRead;
}
}  // namespace

std::string ParseXbe(const uint8_t* data, size_t size, XbeLayout& layout) {
    // The size test comes first and covers every fixed header field read below: the last one ends
    // at 0x158 + 4 = 348, under the minimum of 384.
    if (size < kXbeMinimumFileSize || std::memcmp(data, "XBEH", 4) != 0) return kXbeNotAnXbe;
    const uint32_t base = FileU32(data, 0x104);
    const uint32_t size_of_headers = FileU32(data, 0x108);
    const uint32_t size_of_image = FileU32(data, 0x10C);
    const uint32_t section_count = FileU32(data, 0x11C);
    const uint32_t section_headers = FileU32(data, 0x120);
    const uint32_t encoded_entry = FileU32(data, 0x128);
    const uint32_t tls_directory = FileU32(data, 0x12C);
    const uint32_t encoded_thunk = FileU32(data, 0x158);

    // A retail entry point decodes into the image; anything else is taken as a debug image.
    LoadedXbe loaded{base, encoded_entry ^ kXbeEntryKeyRetail, encoded_thunk ^ kXbeThunkKeyRetail, tls_directory};
    // The unsigned subtraction tests both ends at once. With base 0x10000, a decoded entry of
    // 0xF000 gives 0xFFFFF000, which is beyond any image size that fits in guest RAM. The entry
    // alone decides, and both keys change together.
    if (loaded.entry_point - base >= size_of_image) {
        loaded.entry_point = encoded_entry ^ kXbeEntryKeyDebug;
        loaded.kernel_thunk_table = encoded_thunk ^ kXbeThunkKeyDebug;
    }

    // The image must lie in committed guest RAM; the sum is taken without wrapping,
    // so a base near 4 GB cannot pass.
    if (!FitsGuestRam(base, size_of_image))
        return Text("its image (%u bytes at %08X) does not fit in guest RAM", size_of_image, base);
    if (size_of_headers > size)
        return Text("its headers (%u bytes) extend past the end of the file (%zu bytes)", size_of_headers, size);
    if (!FitsGuestRam(base, size_of_headers))
        return Text("its headers (%u bytes at %08X) do not fit in guest RAM", size_of_headers, base);
    // The section table must lie inside the copied headers: the loader marks
    // preloaded sections in that guest copy.
    const uint64_t table_offset = uint32_t(section_headers - base);
    // A table address below the base wraps to a huge offset and fails here too. For example, 10
    // sections at offset 376 end at 376 + 560 = 936, so the headers must be at least 936 bytes
    // long.
    if (table_offset + uint64_t{section_count} * kXbeSectionHeaderSize > size_of_headers)
        return Text("its section table (%u sections at %08X) lies outside its headers", section_count,
                    section_headers);

    // A bad section still returns after this point with the layout partly filled, so the layout
    // may be used only when the returned text is empty.
    layout.loaded = loaded;
    layout.size_of_headers = size_of_headers;
    layout.size_of_image = size_of_image;
    layout.sections.clear();
    layout.sections.reserve(section_count);
    for (uint32_t i = 0; i < section_count; ++i) {
        const size_t at = static_cast<size_t>(table_offset) + size_t{i} * kXbeSectionHeaderSize;
        XbeSectionPlacement s{section_headers + i * kXbeSectionHeaderSize, FileU32(data, at), FileU32(data, at + 4),
                              FileU32(data, at + 8), FileU32(data, at + 12), FileU32(data, at + 16)};
        if (!FitsGuestRam(s.virtual_address, s.virtual_size))
            return Text("section %u (%08X+%X) does not fit in guest RAM", i, s.virtual_address, s.virtual_size);
        // Raw data longer than the section's memory is cut: raw size 0x300 with virtual size 0x200
        // copies 0x200 bytes, and only those must exist in the file.
        const uint32_t copied = std::min(s.raw_size, s.virtual_size);
        if (uint64_t{s.raw_address} + copied > size)
            return Text("section %u's data (%u bytes at file offset %X) extends past the end of the file", i, copied,
                        s.raw_address);
        layout.sections.push_back(s);
    }
    return {};
}

void PlaceXbe(const uint8_t* data, const XbeLayout& layout) {
    // The headers go first, because the reference counts below are written into this guest copy
    // and a later copy would overwrite them.
    std::memcpy(GuestPtr(layout.loaded.image_base), data, layout.size_of_headers);
    for (const XbeSectionPlacement& s : layout.sections) {
        // Clearing the whole section first leaves zeros behind the file data: with virtual size
        // 0x1000 and raw size 0x400, the last 0xC00 bytes stay zero.
        std::memset(GuestPtr(s.virtual_address), 0, s.virtual_size);
        std::memcpy(GuestPtr(s.virtual_address), data + s.raw_address, std::min(s.raw_size, s.virtual_size));
        // The reference count of a preloaded section says it is in memory.
        if (s.flags & kXbeSectionPreload) WriteGuestU32(s.header_address + 24, 1);
    }
}

LoadedXbe LoadXbe(const std::string& path) {
    std::vector<uint8_t> bytes;
    uint64_t length = 0;
    switch (ReadWholeFile(path, bytes, length)) {
        case ReadResult::Ok: break;
        case ReadResult::CannotOpen: FatalFileError("cannot open %s", path.c_str());
        case ReadResult::CannotRead: FatalFileError("cannot read %s", path.c_str());
        case ReadResult::TooLarge:
            FatalFileError("cannot read %s: not enough memory for its %llu bytes", path.c_str(),
                       static_cast<unsigned long long>(length));
    }
    XbeLayout layout;
    std::string problem = ParseXbe(bytes.data(), bytes.size(), layout);
    // This text completes the sentence after the path by itself, so it must not get the "is
    // damaged" wording.
    if (problem == kXbeNotAnXbe) FatalFileError("%s %s", path.c_str(), problem.c_str());
    if (!problem.empty()) FatalFileError("%s is damaged: %s", path.c_str(), problem.c_str());
    PlaceXbe(bytes.data(), layout);
    // The move hands over the buffer without a second copy of the file; bytes must not be used
    // after it.
    kept_image = std::move(bytes);
    const LoadedXbe& x = layout.loaded;
    LogLine("loaded %s: base %08X entry %08X kernel thunk %08X, %u sections", path.c_str(), x.image_base,
            x.entry_point, x.kernel_thunk_table, static_cast<unsigned>(layout.sections.size()));
    return x;
}

// Reads the same header fields as ParseXbe, but from guest memory, where the game may have changed
// them, so the ranges are checked again. The reference count is left alone.
void LoadXbeSection(uint32_t header_address) {
    const uint32_t raw_address = ReadGuestU32(header_address + 12);
    const uint32_t raw_size = ReadGuestU32(header_address + 16);
    if (uint64_t{raw_address} + raw_size > kept_image.size())
        FatalError("section header %08X points outside the XBE", header_address);
    const uint32_t virtual_address = ReadGuestU32(header_address + 4);
    const uint32_t virtual_size = ReadGuestU32(header_address + 8);
    // The header is guest data: never let it place bytes outside guest RAM.
    if (!FitsGuestRam(virtual_address, virtual_size))
        FatalError("section header %08X places its data outside guest RAM (%08X+%X)", header_address,
                   virtual_address, virtual_size);
    // Whatever the game wrote into the section since it was last loaded is lost here.
    std::memset(GuestPtr(virtual_address), 0, virtual_size);
    const uint32_t copied = std::min(raw_size, virtual_size);
    // An empty image may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (copied != 0) std::memcpy(GuestPtr(virtual_address), kept_image.data() + raw_address, copied);
}
