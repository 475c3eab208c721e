// Title folders: the two drive letters that point at folders named after the title
// identifier, the metadata and image files written into the user-data folder from named
// XBE sections, the XBE section helpers, the recursive deletion of an open directory's
// contents, and the find-data record made from a kernel directory entry
// (guest 0x1802a9-0x180315, 0x182c2d-0x18309d, 0x18352e-0x183718, 0x1837a4-0x183850).
//
// Each routine keeps its kernel records in one frame on the guest stack. Calls push return
// addresses chosen inside each calling routine's own range, in the order of its calls.
#include "guest/console/system_library/kernel_calls.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x17db26, last_error_set);
GUEST_EXTERN(0x17db54, last_error_from_status);
GUEST_EXTERN(0x180473, sys_copy_narrow_bounded_guarded);
GUEST_EXTERN(0x190276, crt_sprintf);
GUEST_EXTERN(0x18edb2, crt_vsnwprintf);
GUEST_EXTERN(0x182d14, sys_map_drive_to_folder);
GUEST_EXTERN(0x1837a4, sys_find_xbe_section);
GUEST_EXTERN(0x18380b, sys_load_xbe_section);
GUEST_EXTERN(0x18384a, sys_xbe_section_size);
GUEST_EXTERN(0x18382c, sys_free_xbe_section);
GUEST_EXTERN(0x182c2d, sys_write_section_file);
GUEST_EXTERN(0x18352e, sys_delete_directory_recursive);

namespace guest {
namespace {
using namespace kernel_calls;

constexpr uint32_t kSlotQueryTime = 0, kSlotInitAnsi = 10, kSlotClose = 24, kSlotSetInformation = 25,
                   kSlotWrite = 28, kSlotQueryInformation = 29, kSlotCreate = 34, kSlotOpen = 36,
                   kSlotCreateLink = 63, kSlotQueryDirectory = 75, kSlotEqualString = 102, kSlotLoadSection = 103,
                   kSlotUnloadSection = 104;
constexpr uint32_t kTitleFormat = 0x263360, kUserLink = 0x2be534, kUserBase = 0x2be53c, kTitleLink = 0x2be544,
                   kTitleBase = 0x2be54c;
constexpr uint32_t kMetadataSection = 0x263684, kImageSection = 0x263678, kSecondImageSection = 0x26366c;
constexpr uint32_t kMetadataFile = 0x2635e0, kImageFile = 0x2635f4, kSecondImageFile = 0x263608;
constexpr uint32_t kMetadataFormat = 0x26344c, kMetadataHead = 0x263628, kMetadataTail = 0x263644;
constexpr uint32_t kSectionCount = 0x1011c, kSectionHeaders = 0x10120, kSectionHeaderBytes = 56;
constexpr uint32_t kNoSection = 0xFFFFFFFF, kSectionNotFound = 1168;
constexpr uint32_t kFolderExists = 0xC0000103, kFileExists = 0xC0000035, kNameInvalid = 0xC0000033,
                   kNoMoreFiles = 0x80000006, kNoSuchFile = 0xC000000F;
constexpr uint32_t kClassBasic = 4, kClassDisposition = 13, kClassNetworkOpen = 0x22;
constexpr uint32_t kPathBytes = 260, kMetadataChars = 142, kEntryBytes = 326, kNameField = 260;

// Frame, from esp after it is opened.
constexpr uint32_t kHandle = 0, kFileHandle = 4, kStatusBlock = 8, kName = 16, kFileName = 24, kAttributes = 32,
                   kBasic = 44, kNetworkOpen = 84, kPath = 140, kText = kPath + kPathBytes,
                   kMetadata = kText + 12, kArguments = kMetadata + 2 * kMetadataChars + 4, kFrame = kArguments + 28;

uint32_t Attributes(uint32_t frame, uint32_t root, uint32_t name) {
    Write32(frame + kAttributes, root);
    Write32(frame + kAttributes + 4, name);
    Write32(frame + kAttributes + 8, 0x40);
    return frame + kAttributes;
}
uint32_t TextLength(uint32_t text) {
    uint32_t n = 0;
    while (Read8(text + n) != 0) ++n;
    return n;
}
// Zero times but the last write (time or 0), attributes (0 keeps them).
void BasicRecord(uint32_t record, uint64_t last_write, uint32_t attributes) {
    for (uint32_t i = 0; i < 40; i += 4) Write32(record + i, 0);
    Write64(record + 16, last_write);
    Write32(record + 32, attributes);
}
uint32_t SetInformation(GuestContext* ctx, uint32_t ret, uint32_t frame, uint32_t handle, uint32_t record,
                        uint32_t length, uint32_t info_class) {
    return Kernel(ctx, ret, kSlotSetInformation, handle, frame + kStatusBlock, record, length, info_class);
}
// Creates or opens a file of the folder for writing (system attribute, shared for reading).
uint32_t CreateTitleFile(GuestContext* ctx, uint32_t ret, uint32_t frame, uint32_t name) {
    return Kernel(ctx, ret, kSlotCreate, frame + kFileHandle, 0x40100000u, Attributes(frame, 0, name),
                  frame + kStatusBlock, 0u, 4u, 1u, 3u, 0x22u);
}
// Appends `file` to the path with the bounded copy and makes the counted string of the
// whole path into `name`; CutPath takes the file off again once it is open (before that
// the counted string still reads the path's bytes). A name that would not fit the buffer
// is refused rather than cut to another name.
bool NamePathFile(GuestContext* ctx, uint32_t ret, uint32_t path, uint32_t size, uint32_t file, uint32_t name,
                  uint32_t* length) {
    *length = TextLength(path);
    if (uint64_t(*length) + TextLength(file) >= size) return false;
    CallStdcall(ctx, ret, sys_copy_narrow_bounded_guarded, path + *length, file, size - *length);
    Kernel(ctx, ret + 8, kSlotInitAnsi, name, path);
    return true;
}
void CutPath(uint32_t path, uint32_t length) { Write8(path + length, 0); }
// The 64-bit end of file of the open file handle, or the failed query's status.
uint32_t QueryEndOfFile(GuestContext* ctx, uint32_t ret, uint32_t frame, uint64_t* end) {
    const uint32_t status = Kernel(ctx, ret, kSlotQueryInformation, Read32(frame + kFileHandle), frame + kStatusBlock,
                                   frame + kNetworkOpen, 56u, kClassNetworkOpen);
    *end = Read64(frame + kNetworkOpen + 0x28);
    return status;
}
// Writes the section's bytes into the open file when the section loads; the write's
// status, or `status` when nothing was written.
uint32_t WriteSection(GuestContext* ctx, uint32_t ret, uint32_t frame, uint32_t section, uint32_t status) {
    CallStdcall(ctx, ret, sys_load_xbe_section, section);
    const uint32_t data = ctx->eax;
    if (data == 0) return status;
    CallStdcall(ctx, ret + 8, sys_xbe_section_size, section);
    status = Kernel(ctx, ret + 0x10, kSlotWrite, Read32(frame + kFileHandle), 0u, 0u, 0u, frame + kStatusBlock, data,
                    ctx->eax, 0u);
    CallStdcall(ctx, ret + 0x18, sys_free_xbe_section, section);
    return status;
}

uint32_t MapDriveToFolder(GuestContext* ctx, uint32_t frame, uint32_t link, uint32_t base, uint32_t sub,
                          uint32_t create, uint32_t title_name, uint32_t touch) {
    uint32_t status = Kernel(ctx, 0x182d4a, kSlotCreate, frame + kHandle, 0x100001u, Attributes(frame, 0, base),
                             frame + kStatusBlock, 0u, 0x80u, 3u, 3u, 0x4021u);
    if (!Failed(status))
        Kernel(ctx, 0x182d55, kSlotClose, Read32(frame + kHandle));
    else if (status != kFolderExists)
        return status;

    // The folder's path: base, one backslash, sub-folder.
    const uint32_t path = frame + kPath, base_text = Read32(base + 4), base_length = Read16(base);
    const uint32_t base_text_length = TextLength(base_text), sub_length = TextLength(sub);
    if (base_text_length + 1 + sub_length >= kPathBytes) return kNameInvalid;  // kept inside the buffer
    for (uint32_t i = 0; i <= base_text_length; ++i) Write8(path + i, Read8(base_text + i));
    // An empty base record has no character before its length to look at.
    if (base_length != 0 && Read8(base_text + base_length - 1) == '\\') {
        Write16(base, base_length - 1);
    } else {
        Write8(path + base_text_length, '\\');
        Write8(path + base_text_length + 1, 0);
    }
    const uint32_t end = TextLength(path);
    for (uint32_t i = 0; i <= sub_length; ++i) Write8(path + end + i, Read8(sub + i));
    Kernel(ctx, 0x182dc8, kSlotInitAnsi, frame + kName, path);

    status = Kernel(ctx, 0x182df0, kSlotCreate, frame + kHandle, 0x120117u, Attributes(frame, 0, frame + kName),
                    frame + kStatusBlock, 0u, 0x80u, 3u, create != 0 ? 3u : 1u, 0x4021u);
    if (Failed(status)) return status;
    const uint32_t folder = Read32(frame + kHandle);
    if (touch != 0) {
        Kernel(ctx, 0x182e0a, kSlotQueryTime, frame + kNetworkOpen);
        BasicRecord(frame + kBasic, Read64(frame + kNetworkOpen), 0);
        SetInformation(ctx, 0x182e24, frame, folder, frame + kBasic, 40, kClassBasic);
    }
    if (title_name != 0) {
        CallStdcall(ctx, 0x182e3a, sys_find_xbe_section, kMetadataSection);
        const uint32_t metadata = ctx->eax;
        CallStdcall(ctx, 0x182e46, sys_find_xbe_section, kImageSection);
        const uint32_t image = ctx->eax;
        CallStdcall(ctx, 0x182e52, sys_find_xbe_section, kSecondImageSection);
        const uint32_t second_image = ctx->eax;
        if (metadata != kNoSection || Read16(title_name) != 0) {
            uint32_t length = 0;
            status = NamePathFile(ctx, 0x182e70, path, kPathBytes, kMetadataFile, frame + kFileName, &length)
                         ? CreateTitleFile(ctx, 0x182ea0, frame, frame + kFileName)
                         : kNameInvalid;
            CutPath(path, length);
            if (status == kFileExists) {
                status = 0;
            } else if (Failed(status)) {
                Kernel(ctx, 0x182eb0, kSlotClose, folder);
                return status;
            } else {
                uint64_t end_of_file = 0;
                status = QueryEndOfFile(ctx, 0x182ed0, frame, &end_of_file);
                if (!Failed(status) && end_of_file == 0) {
                    // The text is written only when the image has no metadata section: a
                    // section that does not load leaves the file empty.
                    if (metadata != kNoSection) {
                        status = WriteSection(ctx, 0x182ef0, frame, metadata, status);
                    } else {
                        // The metadata text: byte-order mark, head, "=", title name, tail.
                        const uint32_t text = frame + kMetadata, arguments = frame + kArguments;
                        Write32(arguments, 0xFEFF);
                        Write32(arguments + 4, kMetadataHead);
                        Write32(arguments + 8, '=');
                        Write32(arguments + 12, title_name);
                        Write32(arguments + 16, kMetadataTail);
                        // The named folders pass this format one text more: should it take
                        // a sixth, it gets an empty text rather than a stray stack word.
                        Write32(arguments + 20, arguments + 24);
                        Write32(arguments + 24, 0);
                        CallCdecl(ctx, 0x182f30, crt_vsnwprintf, text, kMetadataChars, kMetadataFormat, arguments);
                        // A text that does not fit leaves the buffer full and the result -1.
                        const uint32_t chars = S32(ctx->eax) < 0 ? kMetadataChars : ctx->eax;
                        status = Kernel(ctx, 0x182f50, kSlotWrite, Read32(frame + kFileHandle), 0u, 0u, 0u,
                                        frame + kStatusBlock, text, 2 * chars, 0u);
                    }
                }
                Kernel(ctx, 0x182f60, kSlotClose, Read32(frame + kFileHandle));
            }
        }
        if (!Failed(status) && image != kNoSection) {
            CallStdcall(ctx, 0x182f80, sys_write_section_file, image, path, kPathBytes, kImageFile);
            status = ctx->eax;
        }
        if (!Failed(status) && second_image != kNoSection) {
            CallStdcall(ctx, 0x182f9c, sys_write_section_file, second_image, path, kPathBytes, kSecondImageFile);
            status = ctx->eax;
        }
    }
    Kernel(ctx, 0x182fa8, kSlotClose, folder);
    if (Failed(status)) return status;
    return Kernel(ctx, 0x182fbc, kSlotCreateLink, link, frame + kName);
}
}  // namespace
}  // namespace guest

// stdcall (title identifier, wide title name) -> NTSTATUS: the user-data and the title
// drive letters.
GUEST_FUNCTION(0x183048, sys_mount_title_drives) {
    const uint32_t title = Arg(ctx, 0), name = Arg(ctx, 1);
    ctx->esp -= 12;
    const uint32_t text = ctx->esp;
    CallCdecl(ctx, 0x183063, crt_sprintf, text, kTitleFormat, title);
    CallStdcall(ctx, 0x183077, sys_map_drive_to_folder, kUserLink, kUserBase, text, 1u, 0u, 0u);
    if (!Failed(ctx->eax)) CallStdcall(ctx, 0x183092, sys_map_drive_to_folder, kTitleLink, kTitleBase, text, 1u, name, 0u);
    ctx->esp += 12;
    return Ret(ctx, 8);
}

// stdcall (link name, base folder, sub-folder text, create, wide title name or 0, touch)
// -> NTSTATUS.
GUEST_FUNCTION(0x182d14, sys_map_drive_to_folder) {
    const uint32_t link = Arg(ctx, 0), base = Arg(ctx, 1), sub = Arg(ctx, 2), create = Arg(ctx, 3),
                   name = Arg(ctx, 4), touch = Arg(ctx, 5);
    ctx->esp -= kFrame;
    const uint32_t status = MapDriveToFolder(ctx, ctx->esp, link, base, sub, create, name, touch);
    ctx->esp += kFrame;
    ctx->eax = status;
    return Ret(ctx, 24);
}

// stdcall (section, folder path in a buffer, buffer size, file name) -> NTSTATUS: the
// section's bytes into the file unless it has content already.
GUEST_FUNCTION(0x182c2d, sys_write_section_file) {
    const uint32_t section = Arg(ctx, 0), path = Arg(ctx, 1), size = Arg(ctx, 2), file = Arg(ctx, 3);
    ctx->esp -= kFrame;
    const uint32_t frame = ctx->esp;
    uint32_t length = 0;
    uint32_t status = NamePathFile(ctx, 0x182c50, path, size, file, frame + kFileName, &length)
                          ? CreateTitleFile(ctx, 0x182c80, frame, frame + kFileName)
                          : kNameInvalid;
    CutPath(path, length);
    if (Failed(status)) {
        if (status == kFileExists) status = 0;
    } else {
        uint64_t end_of_file = 0;
        status = QueryEndOfFile(ctx, 0x182ca0, frame, &end_of_file);
        if (!Failed(status) && end_of_file == 0) status = WriteSection(ctx, 0x182cc0, frame, section, status);
        Kernel(ctx, 0x182cf8, kSlotClose, Read32(frame + kFileHandle));
    }
    ctx->esp += kFrame;
    ctx->eax = status;
    return Ret(ctx, 16);
}

// stdcall (section name) -> the first header of that name (case-insensitive), or
// 0xFFFFFFFF with last error 1168.
GUEST_FUNCTION(0x1837a4, sys_find_xbe_section) {
    const uint32_t name = Arg(ctx, 0);
    ctx->esp -= 16;
    const uint32_t wanted = ctx->esp, candidate = wanted + 8;
    Kernel(ctx, 0x1837b5, kSlotInitAnsi, wanted, name);
    const uint32_t count = Read32(kSectionCount), first = Read32(kSectionHeaders);
    uint32_t result = kNoSection;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t header = first + kSectionHeaderBytes * i;
        Kernel(ctx, 0x1837cc, kSlotInitAnsi, candidate, Read32(header + 0x14));
        if (Lo8(Kernel(ctx, 0x1837da, kSlotEqualString, wanted, candidate, 1u)) != 0) {
            result = header;
            break;
        }
        YieldCheck(ctx);
    }
    if (result == kNoSection) CallStdcall(ctx, 0x1837f8, last_error_set, kSectionNotFound);
    ctx->esp += 16;
    ctx->eax = result;
    return Ret(ctx, 4);
}

// stdcall (section header) -> its virtual address once loaded, or 0 with the last error.
GUEST_FUNCTION(0x18380b, sys_load_xbe_section) {
    const uint32_t header = Arg(ctx, 0);
    const uint32_t status = Kernel(ctx, 0x183815, kSlotLoadSection, header);
    if (Failed(status)) {
        CallStdcall(ctx, 0x183820, last_error_from_status, status);
        ctx->eax = 0;
    } else {
        ctx->eax = Read32(header + 4);
    }
    return Ret(ctx, 4);
}

// stdcall (section header) -> 1, or 0 with the last error.
GUEST_FUNCTION(0x18382c, sys_free_xbe_section) {
    const uint32_t status = Kernel(ctx, 0x183836, kSlotUnloadSection, Arg(ctx, 0));
    if (Failed(status)) {
        CallStdcall(ctx, 0x183841, last_error_from_status, status);
        ctx->eax = 0;
    } else {
        ctx->eax = 1;
    }
    return Ret(ctx, 4);
}

// stdcall (section header) -> its virtual size.
GUEST_FUNCTION(0x18384a, sys_xbe_section_size) {
    ctx->eax = Read32(Arg(ctx, 0) + 8);
    return Ret(ctx, 4);
}

// stdcall (open directory, entry buffer of at least 327 bytes) -> NTSTATUS: deletes the
// directory's contents, read-only files made writable first, then the directory.
GUEST_FUNCTION(0x18352e, sys_delete_directory_recursive) {
    const uint32_t directory = Arg(ctx, 0), buffer = Arg(ctx, 1);
    constexpr uint32_t kChild = 0, kIo = 4, kChildName = 12, kChildAttributes = 20, kRecord = 32, kLocals = 72;
    ctx->esp -= kLocals;
    const uint32_t frame = ctx->esp;
    uint32_t status = 0;
    for (uint32_t restart = 1;; restart = 0) {
        status = Kernel(ctx, 0x183565, kSlotQueryDirectory, directory, 0u, 0u, 0u, frame + kIo, buffer, kEntryBytes, 1u,
                        0u, restart);
        if (Failed(status)) break;
        const uint32_t length = Read32(buffer + 0x3C);
        if (length > kEntryBytes - 0x40) {  // a name the kernel could not have fitted
            status = kNameInvalid;
            break;
        }
        Write8(buffer + 0x40 + length, 0);
        Kernel(ctx, 0x183585, kSlotInitAnsi, frame + kChildName, buffer + 0x40);
        const uint32_t attributes = Read32(buffer + 0x38);
        const bool is_directory = (attributes & 0x10) != 0;
        Write32(frame + kChildAttributes, directory);
        Write32(frame + kChildAttributes + 4, frame + kChildName);
        Write32(frame + kChildAttributes + 8, 0x40);
        status = Kernel(ctx, 0x1835b8, kSlotOpen, frame + kChild, 0x110100u | (is_directory ? 1u : 0u),
                        frame + kChildAttributes, frame + kIo, 7u, is_directory ? 0x4001u : 0x4040u);
        if (Failed(status)) break;
        const uint32_t child = Read32(frame + kChild);
        if (is_directory) {
            CallStdcall(ctx, 0x1835cc, sys_delete_directory_recursive, child, buffer);
        } else {
            if (attributes & 0x01) {
                BasicRecord(frame + kRecord, 0, (attributes & 0x3126) | 0x80);
                status = SetInformation(ctx, 0x1835f0, frame, child, frame + kRecord, 40, kClassBasic);
            }
            if (!Failed(status)) {
                Write8(frame + kRecord, 1);
                status = SetInformation(ctx, 0x183610, frame, child, frame + kRecord, 1, kClassDisposition);
            }
        }
        Kernel(ctx, 0x18361c, kSlotClose, child);
        if (Failed(status)) break;
        YieldCheck(ctx);
    }
    if (status == kNoMoreFiles || status == kNoSuchFile) {
        BasicRecord(frame + kRecord, 0, (Read32(buffer + 0x38) & 0x3126) | 0x80);
        SetInformation(ctx, 0x183660, frame, directory, frame + kRecord, 40, kClassBasic);
        Write8(frame + kRecord, 1);
        status = SetInformation(ctx, 0x183680, frame, directory, frame + kRecord, 1, kClassDisposition);
    }
    ctx->esp += kLocals;
    ctx->eax = status;
    return Ret(ctx, 8);
}

// stdcall (kernel directory entry, find-data record).
GUEST_FUNCTION(0x1802a9, sys_find_data_from_directory_entry) {
    const uint32_t entry = Arg(ctx, 0), record = Arg(ctx, 1);
    Write32(record, Read32(entry + 0x38));
    Write64(record + 4, Read64(entry + 8));
    Write64(record + 0x0C, Read64(entry + 0x10));
    Write64(record + 0x14, Read64(entry + 0x18));
    Write32(record + 0x1C, Read32(entry + 0x2C));
    Write32(record + 0x20, Read32(entry + 0x28));
    // The name field holds 259 characters and the terminator; a longer name is cut there.
    uint32_t length = Read32(entry + 0x3C);
    if (length > kNameField - 1) length = kNameField - 1;
    for (uint32_t i = 0; i < length; ++i) Write8(record + 0x2C + i, Read8(entry + 0x40 + i));
    Write8(record + 0x2C + length, 0);
    Write8(record + 0x130, 0);
    return Ret(ctx, 8);
}
