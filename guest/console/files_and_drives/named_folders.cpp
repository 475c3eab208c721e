// Named folders (guest 0x17f6d1-0x17fe51 and 0x1836ab): a folder's name on disk is a
// 12-digit hexadecimal hash of its wide display name, and it holds a UTF-16 metadata file
// with a "key=display name" line. The hash, the metadata reader, creation (or opening)
// and deletion of a folder with its contents.
//
// Root paths come from callers that may pass host-made text: the folder path is built in
// the frame with bounded copies, and a root that leaves no room for the hash and the
// metadata name is refused with 206 (name too long). Calls push return addresses chosen
// inside each calling routine's own range, in the order of its calls.
#include "guest/console/system_library/kernel_calls.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x17dafe, last_error_get);
GUEST_EXTERN(0x17dbd0, sys_read_file);
GUEST_EXTERN(0x17dcbd, sys_write_file);
GUEST_EXTERN(0x17de17, sys_set_file_pointer);
GUEST_EXTERN(0x17e017, sys_create_file);
GUEST_EXTERN(0x17dae0, kernel_bool_call);
GUEST_EXTERN(0x17f5d7, sys_create_directory);
GUEST_EXTERN(0x17f643, sys_remove_directory);
GUEST_EXTERN(0x180473, sys_copy_narrow_bounded_guarded);
GUEST_EXTERN(0x18352e, sys_delete_directory_recursive);
GUEST_EXTERN(0x18fb90, crt_allmul);
GUEST_EXTERN(0x18ed75, crt_wcsncpy);
GUEST_EXTERN(0x18ee21, crt_wcslen);
GUEST_EXTERN(0x18ee37, crt_wcsstr);
GUEST_EXTERN(0x18eefd, crt_wcscmp);
GUEST_EXTERN(0x18edb2, crt_vsnwprintf);

namespace guest {
namespace {
using namespace kernel_calls;

constexpr uint32_t kSlotQuerySystemTime = 0, kSlotStatusToError = 1, kSlotInitAnsi = 10, kSlotClose = 24,
                   kSlotSetInformation = 25, kSlotCreate = 34, kSlotOpen = 36;
constexpr uint32_t kMetadataName = 0x2633ac, kKeyText = 0x2633fc, kLineEnd = 0x263424, kLineTail = 0x26342c,
                   kFormatPlain = 0x26344c, kFormatFlagged = 0x26346c, kDeletePrefix = 0x263494;
constexpr uint64_t kHashModulus = 0xFFFFFFFFFFC5;
constexpr uint32_t kReaderChars = 140, kInvalidHandle = 0xFFFFFFFF;
constexpr uint32_t kAlreadyExists = 183, kNotFolderOfName = 82, kNameMismatch = 1169, kNameTooLong = 206,
                   kWriteFault = 29;

uint32_t NarrowLength(uint32_t text) {
    uint32_t n = 0;
    while (Read8(text + n) != 0) ++n;
    return n;
}
// Appends text at path[at] within a buffer of `size` bytes; false when it does not fit.
bool Append(uint32_t path, uint32_t& at, uint32_t size, uint32_t text) {
    const uint32_t n = NarrowLength(text);
    if (at + n + 1 > size) return false;
    for (uint32_t i = 0; i <= n; ++i) Write8(path + at + i, Read8(text + i));
    at += n;
    return true;
}
template <class F, class... A>
uint32_t CdeclCall(GuestContext* ctx, uint32_t ret, F f, A... args) {
    CallCdecl(ctx, ret, f, static_cast<uint32_t>(args)...);
    return ctx->eax;
}
}  // namespace
}  // namespace guest

// stdcall (value 0-15) -> its hexadecimal digit.
GUEST_FUNCTION(0x17f6d1, sys_hex_digit) {
    const uint32_t v = Arg(ctx, 0);
    ctx->eax = v < 10 ? v + 48 : v + 55;
    return Ret(ctx, 4);
}

// stdcall (wide display name, output of 13 bytes, a word not read): the 12 digits of
// the name's 48-bit hash, most significant first, and a 0.
GUEST_FUNCTION(0x17f6e5, sys_named_folder_hash) {
    const uint32_t name = Arg(ctx, 0), out = Arg(ctx, 1);
    uint64_t h = 0;
    for (uint32_t p = name; Read16(p) != 0; p += 2) {
        CallStdcall(ctx, 0x17f710, crt_allmul, static_cast<uint32_t>(h), static_cast<uint32_t>(h >> 32), 65536u, 0u);
        const uint64_t shifted = uint64_t{ctx->edx} << 32 | ctx->eax;
        h = Urem64(ctx, 0x17f730, shifted + Read16(p), kHashModulus);
        YieldCheck(ctx);
    }
    for (uint32_t i = 0; i < 12; ++i) {
        CallStdcall(ctx, 0x17f760, sys_hex_digit, static_cast<uint32_t>(h >> (4 * (11 - i))) & 15);
        Write8(out + i, static_cast<uint8_t>(ctx->eax));
    }
    Write8(out + 12, 0);
    return Ret(ctx, 12);
}

// stdcall (handle) -> 1 when the file starts with the bytes FF FE, else 0.
GUEST_FUNCTION(0x17f777, sys_file_has_unicode_bom) {
    const uint32_t handle = Arg(ctx, 0);
    ctx->esp -= 8;
    const uint32_t frame = ctx->esp;  // +0 the two bytes, +4 the count
    Write32(frame, 0);
    CallStdcall(ctx, 0x17f790, sys_set_file_pointer, handle, 0u, 0u, 0u);
    CallStdcall(ctx, 0x17f7a8, sys_read_file, handle, frame, 2u, frame + 4, 0u);
    ctx->eax = ctx->eax != 0 && Read32(frame + 4) == 2 && Read16(frame) == 0xFEFF ? 1 : 0;
    ctx->esp += 8;
    return Ret(ctx, 4);
}

// stdcall (handle, wide key, wide output, capacity in wide characters) -> 1 with the
// value of the first "key=value" line, else 0. Reads through a 140-character window; a
// line that the window cuts is not found. The file position is left after the line. The
// window starts zeroed, so no stale stack text takes part in the first search; a
// capacity below 1 stores nothing.
GUEST_FUNCTION(0x17f7bb, sys_read_text_value) {
    const uint32_t handle = Arg(ctx, 0), key = Arg(ctx, 1), out = Arg(ctx, 2), capacity = Arg(ctx, 3);
    constexpr uint32_t kCount = 0, kBuffer = 4, kFrame = kBuffer + 2 * kReaderChars + 4;
    ctx->esp -= kFrame;
    const uint32_t frame = ctx->esp, buffer = frame + kBuffer;
    for (uint32_t i = 0; i < kFrame; i += 4) Write32(frame + i, 0);
    const uint32_t key_length = CdeclCall(ctx, 0x17f7d0, crt_wcslen, key);
    uint32_t position = buffer, free = kReaderChars, result = 0;
    bool skip = false, no_read = false;
    for (;;) {
        if (!no_read) {
            CallStdcall(ctx, 0x17f800, sys_read_file, handle, position, free * 2, frame + kCount, 0u);
            if (ctx->eax == 0 || Read32(frame + kCount) == 0) break;
        }
        no_read = false;
        const uint32_t valid = ((position - buffer) & ~1u) + Read32(frame + kCount);
        if (skip) {
            const uint32_t line_end = CdeclCall(ctx, 0x17f850, crt_wcsstr, buffer, kLineEnd);
            position = buffer;
            free = kReaderChars;
            if (line_end != 0) {
                const uint32_t end = line_end - buffer + 4;
                if (end < valid) {
                    const uint32_t rest = valid - end;
                    for (uint32_t i = 0; i < rest; ++i) Write8(buffer + i, Read8(buffer + end + i));
                    position = buffer + rest;
                    free = kReaderChars - rest / 2;
                }
                skip = false;
            }
            YieldCheck(ctx);
            continue;
        }
        const uint32_t found = CdeclCall(ctx, 0x17f8a0, crt_wcsstr, buffer, key);
        if (found == 0 || Read16(found + 2 * key_length) != '=') {
            skip = true;
            no_read = true;
            YieldCheck(ctx);
            continue;
        }
        const uint32_t value = found + 2 * key_length + 2;
        const uint32_t line_end = CdeclCall(ctx, 0x17f8c0, crt_wcsstr, value, kLineEnd);
        if (line_end == 0) {
            skip = true;
            position = buffer;
            free = kReaderChars;
            YieldCheck(ctx);
            continue;
        }
        const int32_t n = S32(line_end - value) / 2, limit = S32(capacity - 1);
        const int32_t m = n < limit ? n : limit;
        if (m >= 0) {
            CdeclCall(ctx, 0x17f8f0, crt_wcsncpy, out, value, static_cast<uint32_t>(m));
            Write16(out + 2 * static_cast<uint32_t>(m), 0);
        }
        const uint32_t consumed = line_end + 4 - buffer;
        if (consumed < valid) CallStdcall(ctx, 0x17f920, sys_set_file_pointer, handle, 0u - (valid - consumed), 0u, 1u);
        result = 1;
        break;
    }
    ctx->eax = result;
    ctx->esp += kFrame;
    return Ret(ctx, 16);
}

// stdcall (metadata file path, expected wide display name) -> 0 when the file names
// that display name; 1169 when it names another or none; the open's error.
GUEST_FUNCTION(0x17fa46, sys_check_folder_display_name) {
    const uint32_t path = Arg(ctx, 0), expected = Arg(ctx, 1);
    ctx->esp -= 256;
    const uint32_t value = ctx->esp;
    CallStdcall(ctx, 0x17fa60, sys_create_file, path, 0x80100000u, 0u, 0u, 4u, 4u, 0u);
    const uint32_t handle = ctx->eax;
    if (handle == kInvalidHandle) {
        CallStdcall(ctx, 0x17fa70, last_error_get);
        ctx->esp += 256;
        return Ret(ctx, 8);
    }
    uint32_t result = kNameMismatch;
    CallStdcall(ctx, 0x17fa80, sys_file_has_unicode_bom, handle);
    if (ctx->eax == 1) {
        CallStdcall(ctx, 0x17fa90, sys_read_text_value, handle, kKeyText, value, 128u);
        if (ctx->eax == 1 && CdeclCall(ctx, 0x17faa0, crt_wcscmp, value, expected) == 0) result = 0;
    }
    CallStdcall(ctx, 0x17fab0, kernel_bool_call, handle);
    ctx->eax = result;
    ctx->esp += 256;
    return Ret(ctx, 8);
}

// stdcall (folder path) -> the close result after setting the folder's last-write time
// to now; 0xFFFFFFFF when it cannot be opened.
GUEST_FUNCTION(0x17fac4, sys_touch_folder) {
    const uint32_t path = Arg(ctx, 0);
    ctx->esp -= 48;
    const uint32_t frame = ctx->esp;  // +0 the 40-byte basic record, +40 the status block
    CallStdcall(ctx, 0x17fae0, sys_create_file, path, 0xC0000000u, 3u, 0u, 3u, 0x2000000u, 0u);
    const uint32_t handle = ctx->eax;
    if (handle != kInvalidHandle) {
        for (uint32_t i = 0; i < 40; i += 4) Write32(frame + i, 0);
        Kernel(ctx, 0x17faf0, kSlotQuerySystemTime, frame + 16);
        Kernel(ctx, 0x17fb00, kSlotSetInformation, handle, frame + 40, frame, 40u, 4u);
        CallStdcall(ctx, 0x17fb10, kernel_bool_call, handle);
    }
    ctx->esp += 48;
    return Ret(ctx, 4);
}

namespace guest {
namespace {
// The folder path in the frame: an optional prefix, the root and the hash. Its length,
// or -1 when the root leaves no room for the hash and the metadata name with its 0 (the
// longest text the callers put in the buffer; the '\' the deletion stores lies within it).
int32_t BuildFolderPath(GuestContext* ctx, uint32_t ret, uint32_t path, uint32_t size, uint32_t prefix, uint32_t root,
                        uint32_t name) {
    uint32_t at = 0;
    Write8(path, 0);
    if (prefix != 0 && !Append(path, at, size, prefix)) return -1;
    if (!Append(path, at, size, root)) return -1;
    if (at + 12 + NarrowLength(kMetadataName) + 1 > size) return -1;
    CallStdcall(ctx, ret, sys_named_folder_hash, name, path + at, (prefix != 0 ? 311u : 247u) - at);
    return S32(at + 12);
}
void AppendMetadataName(uint32_t path, uint32_t length, uint32_t size) {
    uint32_t at = length;
    Append(path, at, size, kMetadataName);
}
}  // namespace
}  // namespace guest

// stdcall (root path, wide display name, disposition, flags, path output or 0, output
// capacity) -> error code, 0 on success. Disposition 3 opens an existing folder only,
// 1 creates a new one only (183 when it exists with this name), others open or create.
// A folder of the hash that names another display name gives 82. The output receives
// the folder path and a '\' when room allows.
GUEST_FUNCTION(0x17fb20, sys_create_named_folder) {
    const uint32_t root_word = ctx->esp + 4, name_word = ctx->esp + 8;
    const uint32_t root = Read32(root_word), name = Read32(name_word), disposition = Arg(ctx, 2),
                   flags = Arg(ctx, 3), out = Arg(ctx, 4), capacity = Arg(ctx, 5);
    constexpr uint32_t kPath = 0, kPathSize = 296, kText = kPath + kPathSize, kTextChars = 152,
                       kArguments = kText + 2 * kTextChars, kNameRecord = kArguments + 24, kAttributes = kNameRecord + 8,
                       kStatusBlock = kAttributes + 12, kAllocation = kStatusBlock + 8, kFrame = kAllocation + 8;
    ctx->esp -= kFrame;
    const uint32_t frame = ctx->esp, path = frame + kPath;
    uint32_t error = 0;
    const int32_t built = BuildFolderPath(ctx, 0x17fb40, path, kPathSize, 0, root, name);
    if (built < 0) {
        ctx->eax = kNameTooLong;
        ctx->esp += kFrame;
        return Ret(ctx, 24);
    }
    const uint32_t length = static_cast<uint32_t>(built);
    if (disposition == 3) {
        AppendMetadataName(path, length, kPathSize);
        CallStdcall(ctx, 0x17fb60, sys_check_folder_display_name, path, name);
        Write8(path + length, 0);
        if (ctx->eax != 0) {
            ctx->esp += kFrame;
            return Ret(ctx, 24);
        }
        goto done;
    }
    CallStdcall(ctx, 0x17fb80, sys_create_directory, path, 0u);
    if (ctx->eax != 0) {
        AppendMetadataName(path, length, kPathSize);
        Kernel(ctx, 0x17fba0, kSlotInitAnsi, frame + kNameRecord, path);
        Write32(frame + kAttributes, 0xFFFFFFFD);
        Write32(frame + kAttributes + 4, frame + kNameRecord);
        Write32(frame + kAttributes + 8, 0x40);
        Write64(frame + kAllocation, 1);
        const uint32_t status = Kernel(ctx, 0x17fbc0, kSlotCreate, root_word, 0xC0100000u, frame + kAttributes,
                                       frame + kStatusBlock, frame + kAllocation, 4u, 0u, 3u, 0x22u);
        Write8(path + length, 0);
        if (Failed(status)) {
            error = Kernel(ctx, 0x17fbd0, kSlotStatusToError, status);
            goto remove;
        }
        const uint32_t handle = Read32(root_word);
        Write32(frame + kArguments, 0xFEFF);
        Write32(frame + kArguments + 4, kKeyText);
        Write32(frame + kArguments + 8, '=');
        Write32(frame + kArguments + 12, name);
        Write32(frame + kArguments + 16, kLineEnd);
        Write32(frame + kArguments + 20, kLineTail);
        const uint32_t format = (flags & 1) != 0 ? kFormatFlagged : kFormatPlain;
        CdeclCall(ctx, 0x17fc00, crt_vsnwprintf, frame + kText, kTextChars, format, frame + kArguments);
        uint32_t bytes = 2 * CdeclCall(ctx, 0x17fc10, crt_wcslen, frame + kText);
        uint32_t written = 0;
        while (bytes != 0) {
            CallStdcall(ctx, 0x17fc40, sys_write_file, handle, frame + kText + written, bytes, name_word, 0u);
            const uint32_t count = Read32(name_word);
            if (ctx->eax == 0 || count == 0) {
                if (ctx->eax == 0) {
                    CallStdcall(ctx, 0x17fc50, last_error_get);
                    error = ctx->eax;
                } else {
                    error = kWriteFault;  // a write that moves nothing would never end
                }
                CallStdcall(ctx, 0x17fc60, kernel_bool_call, handle);
                goto remove;
            }
            bytes -= count < bytes ? count : bytes;  // a count beyond the request ends the text, not a wrap
            written += count;
            YieldCheck(ctx);
        }
        CallStdcall(ctx, 0x17fc80, kernel_bool_call, handle);
        goto done;
    }
    CallStdcall(ctx, 0x17fca0, last_error_get);
    error = ctx->eax;
    if (error != kAlreadyExists) {
        ctx->esp += kFrame;
        return Ret(ctx, 24);
    }
    AppendMetadataName(path, length, kPathSize);
    CallStdcall(ctx, 0x17fcc0, sys_check_folder_display_name, path, name);
    Write8(path + length, 0);
    if (ctx->eax != 0) {
        ctx->eax = kNotFolderOfName;
        ctx->esp += kFrame;
        return Ret(ctx, 24);
    }
    CallStdcall(ctx, 0x17fce0, sys_touch_folder, path);
    if (disposition == 1) {
        ctx->eax = kAlreadyExists;
        ctx->esp += kFrame;
        return Ret(ctx, 24);
    }
    goto done;
remove:
    CallStdcall(ctx, 0x17fd00, sys_remove_directory, path);
    ctx->eax = error;
    ctx->esp += kFrame;
    return Ret(ctx, 24);
done:
    if (out != 0) {
        CallStdcall(ctx, 0x17fd40, sys_copy_narrow_bounded_guarded, out, path, capacity);
        if (S32(length) < S32(capacity - 1)) {  // signed: a capacity of 0 gets no '\' either
            Write8(out + length, '\\');
            Write8(out + length + 1, 0);
        }
    }
    ctx->eax = 0;
    ctx->esp += kFrame;
    return Ret(ctx, 24);
}

// stdcall (folder path ending in '\') -> NTSTATUS: deletes the folder with its contents.
GUEST_FUNCTION(0x1836ab, sys_delete_tree) {
    const uint32_t path = Arg(ctx, 0);
    constexpr uint32_t kHandle = 0, kNameRecord = 4, kAttributes = 12, kStatusBlock = 24, kWork = 32,
                       kFrame = kWork + 336;
    ctx->esp -= kFrame;
    const uint32_t frame = ctx->esp;
    Kernel(ctx, 0x1836c0, kSlotInitAnsi, frame + kNameRecord, path);
    Write32(frame + kAttributes, 0);
    Write32(frame + kAttributes + 4, frame + kNameRecord);
    Write32(frame + kAttributes + 8, 0x40);
    uint32_t status = Kernel(ctx, 0x1836e0, kSlotOpen, frame + kHandle, 0x110101u, frame + kAttributes,
                             frame + kStatusBlock, 3u, 0x4021u);
    if (!Failed(status)) {
        CallStdcall(ctx, 0x183700, sys_delete_directory_recursive, Read32(frame + kHandle), frame + kWork);
        status = ctx->eax;
        Kernel(ctx, 0x183710, kSlotClose, Read32(frame + kHandle));
    }
    ctx->eax = status;
    ctx->esp += kFrame;
    return Ret(ctx, 4);
}

// stdcall (root path, wide display name) -> error code, 0 on success: deletes the named
// folder and everything in it when its metadata file names that display name.
GUEST_FUNCTION(0x17fd83, sys_delete_named_folder) {
    const uint32_t root = Arg(ctx, 0), name = Arg(ctx, 1);
    constexpr uint32_t kPathSize = 324;
    ctx->esp -= kPathSize;
    const uint32_t path = ctx->esp;
    const int32_t built = BuildFolderPath(ctx, 0x17fda0, path, kPathSize, kDeletePrefix, root, name);
    if (built < 0) {
        ctx->eax = kNameTooLong;
        ctx->esp += kPathSize;
        return Ret(ctx, 8);
    }
    const uint32_t length = static_cast<uint32_t>(built);
    AppendMetadataName(path, length, kPathSize);
    CallStdcall(ctx, 0x17fdc0, sys_check_folder_display_name, path, name);
    Write8(path + length, 0);
    if (ctx->eax == 0) {
        Write8(path + length, '\\');
        Write8(path + length + 1, 0);
        CallStdcall(ctx, 0x17fde0, sys_delete_tree, path);
        Kernel(ctx, 0x17fdf0, kSlotStatusToError, ctx->eax);
    }
    ctx->esp += kPathSize;
    return Ret(ctx, 8);
}
