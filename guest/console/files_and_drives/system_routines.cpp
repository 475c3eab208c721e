// The game's Win32-style system routines for files, memory, debug output, launch data
// and save signatures (guest 0x17d118-0x180422). Each builds the kernel's argument
// records (string records, object attributes, I/O status blocks) in its own frame on
// the guest stack and calls the kernel through the image's import slot; a negative
// status becomes the thread's last error and the routine fails the Win32 way
// (0, or 0xFFFFFFFF for a handle, size, position or attributes).
//
// Calls push return addresses chosen inside the calling routine's own range, in the
// order of its calls.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x17db26, last_error_set);
GUEST_EXTERN(0x17db54, last_error_from_status);
GUEST_EXTERN(0x17d324, sys_sleep_ex);
GUEST_EXTERN(0x17df9e, sys_get_file_size_ex);
GUEST_EXTERN(0x17e1a2, sys_copy_file_ex);
GUEST_EXTERN(0x17e62a, sys_launch_image);
GUEST_EXTERN(0x180473, sys_copy_narrow_bounded_guarded);
GUEST_EXTERN(0x1801a3, sys_signature_context_create);
GUEST_EXTERN(0x187e48, sys_jump_kslot79);
GUEST_EXTERN(0x1800f6, sys_hmac_sha1_finish);
GUEST_EXTERN(0x180168, sys_resign_digest);
GUEST_EXTERN(0x1802a9, sys_find_data_from_directory_entry);
GUEST_EXTERN(0x182bac, local_free);
GUEST_EXTERN(0x18eee1, crt_wcscpy);
GUEST_EXTERN(0x18ee21, crt_wcslen);

namespace guest {
namespace {

// Kernel import slots of the game image.
constexpr uint32_t kSlotUnicodeToAnsi = 0x2293cc, kSlotQueryStatistics = 0x2293dc, kSlotInitAnsi = 0x2293e8,
                   kSlotFreeAnsi = 0x229418, kSlotInitUnicode = 0x22941c, kSlotClose = 0x229420,
                   kSlotSetInformation = 0x229424, kSlotWaitSingle = 0x229428, kSlotReadFile = 0x22942c,
                   kSlotWriteFile = 0x229430, kSlotQueryInformation = 0x229434, kSlotCreateFile = 0x229448,
                   kSlotOpenFile = 0x229450, kSlotFreeContiguous = 0x229464, kSlotLaunchDataPage = 0x2294a8,
                   kSlotQueryLink = 0x2294b0, kSlotOpenLink = 0x2294b4, kSlotQueryFullAttributes = 0x2294e8,
                   kSlotQueryDirectory = 0x2294ec;

constexpr uint32_t kTlsIndex = 0x47c9b0;
constexpr uint32_t kCertificateField = 0x10118;
constexpr uint32_t kDriveLinkName = 0x26325c, kDefaultDevicePath = 0x263264, kUnconvertibleText = 0x263258;

constexpr uint32_t kRootOfDrives = 0xFFFFFFFD, kCaseInsensitive = 0x40;
constexpr uint32_t kStatusPending = 259, kStatusEndOfFile = 0xC0000011, kStatusInvalidParameter = 0xC000000D,
                   kStatusFileIsDirectory = 0xC00000BA, kStatusNameCollision = 0xC0000035;
constexpr uint32_t kNoLaunchInfo = 1168;
constexpr uint32_t kLaunchDataBytes = 3072;

bool Failed(uint32_t status) { return S32(status) < 0; }
uint32_t Slot(uint32_t slot) { return Read32(slot); }
uint32_t RunningTitle() { return Read32(Read32(kCertificateField) + 8); }

// Kernel calls through an import slot (stdcall: the kernel removes the arguments).
template <class... A>
uint32_t Kernel(GuestContext* ctx, uint32_t ret, uint32_t slot, A... args) {
    CallStdcall(ctx, ret, Slot(slot), static_cast<uint32_t>(args)...);
    return ctx->eax;
}
// Calls of the system library's own stdcall routines.
template <class... A>
uint32_t Library(GuestContext* ctx, uint32_t ret, GuestFunction f, A... args) {
    CallStdcall(ctx, ret, f, static_cast<uint32_t>(args)...);
    return ctx->eax;
}
void SetLastErrorFromStatus(GuestContext* ctx, uint32_t ret, uint32_t status) {
    Library(ctx, ret, last_error_from_status, status);
}
void SetLastError(GuestContext* ctx, uint32_t ret, uint32_t code) { Library(ctx, ret, last_error_set, code); }

// Room in the routine's frame; released in reverse order with Release.
uint32_t Reserve(GuestContext* ctx, uint32_t bytes) {
    ctx->esp -= bytes;
    return ctx->esp;
}
void Release(GuestContext* ctx, uint32_t bytes) { ctx->esp += bytes; }

void WriteStringRecord(uint32_t record, uint32_t length, uint32_t maximum, uint32_t text) {
    Write16(record, length);
    Write16(record + 2, maximum);
    Write32(record + 4, text);
}
void WriteObjectAttributes(uint32_t record, uint32_t root, uint32_t name) {
    Write32(record, root);
    Write32(record + 4, name);
    Write32(record + 8, kCaseInsensitive);
}

// The frame every path routine shares: handle, narrow string record, object attributes
// and I/O status block.
struct PathFrame {
    uint32_t handle, name, attributes, io;
    static constexpr uint32_t kBytes = 32;
};
PathFrame EnterPathFrame(GuestContext* ctx, uint32_t ret, uint32_t path) {
    uint32_t base = Reserve(ctx, PathFrame::kBytes);
    PathFrame f{base, base + 4, base + 12, base + 24};
    Kernel(ctx, ret, kSlotInitAnsi, f.name, path);
    WriteObjectAttributes(f.attributes, kRootOfDrives, f.name);
    return f;
}

// ---------------------------------------------------------------------------
// Reads and writes (the two differ in the end-of-file case and in which overlapped
// statuses count as done).
void TransferFile(GuestContext* ctx, bool write, uint32_t entry) {
    const uint32_t handle = Arg(ctx, 0), buffer = Arg(ctx, 1), count = Arg(ctx, 2), done_address = Arg(ctx, 3),
                   overlapped = Arg(ctx, 4);
    const uint32_t transfer_slot = write ? kSlotWriteFile : kSlotReadFile;
    if (done_address != 0) Write32(done_address, 0);
    uint32_t io = Reserve(ctx, 16);
    uint32_t result;
    if (overlapped == 0) {
        uint32_t status = Kernel(ctx, entry + 0x2c, transfer_slot, handle, 0u, 0u, 0u, io, buffer, count, 0u);
        if (status == kStatusPending) {
            uint32_t wait = Kernel(ctx, entry + 0x3a, kSlotWaitSingle, handle, 0u, 0u);
            status = Failed(wait) ? wait : Read32(io);
        }
        // The guest stores through the count address here without testing it; a missing
        // address is skipped rather than written at guest address 0.
        if (!Failed(status)) {
            if (done_address != 0) Write32(done_address, Read32(io + 4));
            result = 1;
        } else if (!write && status == kStatusEndOfFile) {
            if (done_address != 0) Write32(done_address, 0);
            result = 1;
        } else {
            if (status < 0xC0000000u && done_address != 0) Write32(done_address, Read32(io + 4));
            SetLastErrorFromStatus(ctx, entry + 0x60, status);
            result = 0;
        }
    } else {
        Write64(io + 8, Read64(overlapped + 8));
        Write32(overlapped, kStatusPending);
        uint32_t event = Read32(overlapped + 16);
        uint32_t completion_context = (event & 1) ? 0 : overlapped;
        uint32_t status = Kernel(ctx, entry + 0x80, transfer_slot, handle, event, 0u, completion_context, overlapped,
                                 buffer, count, io + 8);
        bool finished = write ? (status < 0xC0000000u && status != kStatusPending)
                              : (!Failed(status) && status != kStatusPending);
        if (finished) {
            if (done_address != 0) Write32(done_address, Read32(overlapped + 4));
            result = 1;
        } else {
            if (!write && status == kStatusEndOfFile && done_address != 0) Write32(done_address, 0);
            SetLastErrorFromStatus(ctx, entry + 0xa0, status);
            result = 0;
        }
    }
    Release(ctx, 16);
    ctx->eax = result;
}

// Deletes a file or removes a directory: open for delete, mark for deletion, close.
void DeletePath(GuestContext* ctx, uint32_t entry, uint32_t access, uint32_t options) {
    const uint32_t path = Arg(ctx, 0);
    PathFrame f = EnterPathFrame(ctx, entry + 0x18, path);
    uint32_t status = Kernel(ctx, entry + 0x38, kSlotOpenFile, f.handle, access, f.attributes, f.io, 7u, options);
    uint32_t result = 0;
    if (Failed(status)) {
        SetLastErrorFromStatus(ctx, entry + 0x45, status);
    } else {
        uint32_t record = Reserve(ctx, 4);
        Write8(record, 1);
        uint32_t set = Kernel(ctx, entry + 0x62, kSlotSetInformation, Read32(f.handle), f.io, record, 1u, 13u);
        Kernel(ctx, entry + 0x6b, kSlotClose, Read32(f.handle));
        Release(ctx, 4);
        if (Failed(set))
            SetLastErrorFromStatus(ctx, entry + 0x78, set);
        else
            result = 1;
    }
    Release(ctx, PathFrame::kBytes);
    ctx->eax = result;
}

// The guarded text routines' body: the runtime's routine on the first `args` stack
// arguments, in try level 0. Its result stays in eax.
void GuardedTextCall(GuestContext* ctx, uint32_t scope_table, uint32_t ret, GuestFunction routine, uint32_t args) {
    SehFrameEnter(ctx, scope_table, 8);
    SetTryState(ctx, 0);
    for (uint32_t i = args; i-- > 0;) Push(ctx, Read32(ctx->ebp + 8 + 4 * i));
    Call(ctx, ret, routine);
    ctx->esp += 4 * args;
    SetTryState(ctx, -1);
    SehFrameLeave(ctx);
}
// Their filter (ebp = the frame): every exception is handled.
void AcceptEveryException(GuestContext* ctx) {
    ctx->eax = 1;
    Ret(ctx);
}
// Their handler: back to the frame's stack, out of the try level, result 0.
void ReturnZeroFromGuard(GuestContext* ctx, uint32_t argument_bytes) {
    ctx->esp = Read32(ctx->ebp - 0x18);
    SetTryState(ctx, -1);
    ctx->eax = 0;
    SehFrameLeave(ctx);
    Ret(ctx, argument_bytes);
}

// The find routines' directory-entry buffer size.
constexpr uint32_t kEntryBuffer = 328;

}  // namespace
}  // namespace guest

// stdcall (status record).
GUEST_FUNCTION(0x17d118, sys_memory_status) {
    const uint32_t out = Arg(ctx, 0);
    uint32_t stats = Reserve(ctx, 36);
    Write32(stats, 36);
    Kernel(ctx, 0x17d12e, kSlotQueryStatistics, stats);
    Write32(out + 4, 0);
    Write32(out + 16, 0);
    Write32(out + 20, 0);
    Write32(out + 8, Read32(stats + 4) * 4096u);
    Write32(out + 12, Read32(stats + 8) * 4096u);
    Write32(out + 24, 0x7FFE0000u);
    Write32(out, 32);
    Write32(out + 28, 0x7FFE0000u - Read32(stats + 16));
    Release(ctx, 36);
    return Ret(ctx, 4);
}

// stdcall (milliseconds).
GUEST_FUNCTION(0x17d3a2, sys_sleep_ms) {
    Library(ctx, 0x17d3ad, sys_sleep_ex, Arg(ctx, 0), 0u);
    return Ret(ctx, 4);
}

// stdcall (narrow text): the debug-print trap with a string record of the text.
GUEST_FUNCTION(0x17da62, sys_debug_print) {
    const uint32_t text = Arg(ctx, 0);
    uint32_t length = 0;
    while (Read8(text + length) != 0) {
        ++length;
        YieldCheck(ctx);
    }
    uint32_t record = Reserve(ctx, 8);
    WriteStringRecord(record, length, length + 1, text);
    ctx->eax = 1;
    ctx->ecx = record;
    GuestSoftwareInterrupt(ctx, 0x17da8b, 0x2D);
    Release(ctx, 8);
    return Ret(ctx, 4);
}

// stdcall (wide text): debug output of a wide text through its narrow conversion.
GUEST_FUNCTION(0x17da94, sys_kernel_call_pair) {
    const uint32_t text = Arg(ctx, 0);
    uint32_t wide = Reserve(ctx, 16), narrow = wide + 8;
    Kernel(ctx, 0x17daa6, kSlotInitUnicode, wide, text);
    uint32_t status = Kernel(ctx, 0x17dab4, kSlotUnicodeToAnsi, narrow, wide, 1u);
    if (Failed(status)) Write32(narrow + 4, kUnconvertibleText);
    CallStdcall(ctx, 0x17dacb, sys_debug_print, Read32(narrow + 4));
    if (!Failed(status)) Kernel(ctx, 0x17dad6, kSlotFreeAnsi, narrow);
    Release(ctx, 16);
    return Ret(ctx, 4);
}

// stdcall (handle) -> 1 closed, 0 failed.
GUEST_FUNCTION(0x17dae0, kernel_bool_call) {
    uint32_t status = Kernel(ctx, 0x17daeb, kSlotClose, Arg(ctx, 0));
    if (Failed(status)) {
        SetLastErrorFromStatus(ctx, 0x17daf4, status);
        ctx->eax = 0;
    } else {
        ctx->eax = 1;
    }
    return Ret(ctx, 4);
}

// () -> the thread's last error: its block is the TLS entry of the image's index.
GUEST_FUNCTION(0x17dafe, last_error_get) {
    uint32_t tls = Read32(Fs(ctx, 4));
    uint32_t block = Read32(tls + 4 * Read32(kTlsIndex));
    ctx->eax = Read32(block + 4);
    return Ret(ctx);
}

// stdcall (handle, buffer, count, address for the count read, overlapped or 0) -> 1 or 0.
GUEST_FUNCTION(0x17dbd0, sys_read_file) {
    TransferFile(ctx, false, 0x17dbd0);
    return Ret(ctx, 20);
}

// stdcall (handle, buffer, count, address for the count written, overlapped or 0) -> 1 or 0.
GUEST_FUNCTION(0x17dcbd, sys_write_file) {
    TransferFile(ctx, true, 0x17dcbd);
    return Ret(ctx, 20);
}

// stdcall (handle, distance low, address of the high word or 0, method) -> new low word or -1.
GUEST_FUNCTION(0x17de17, sys_set_file_pointer) {
    const uint32_t handle = Arg(ctx, 0), distance = Arg(ctx, 1), high_address = Arg(ctx, 2), method = Arg(ctx, 3);
    uint64_t delta = high_address != 0 ? (uint64_t{Read32(high_address)} << 32 | distance)
                                       : static_cast<uint64_t>(static_cast<int64_t>(S32(distance)));
    uint32_t io = Reserve(ctx, 72), record = io + 8, position = io + 64;
    uint64_t target = delta;
    uint32_t result = 0xFFFFFFFFu;
    if (method != 0) {
        uint32_t status = method == 2 ? Kernel(ctx, 0x17de74, kSlotQueryInformation, handle, io, record, 56u, 34u)
                                      : Kernel(ctx, 0x17de98, kSlotQueryInformation, handle, io, position, 8u, 14u);
        if (Failed(status)) {
            SetLastErrorFromStatus(ctx, 0x17dea6, status);
            goto done;
        }
        target = (method == 2 ? Read64(record + 40) : Read64(position)) + delta;
    }
    if (static_cast<int64_t>(target) < 0) {
        SetLastError(ctx, 0x17dec4, 131);
        goto done;
    }
    if (high_address == 0 && (target >> 32) != 0) {
        SetLastError(ctx, 0x17ded6, 87);
        goto done;
    }
    Write64(position, target);
    {
        uint32_t status = Kernel(ctx, 0x17def4, kSlotSetInformation, handle, io, position, 8u, 14u);
        if (Failed(status)) {
            SetLastErrorFromStatus(ctx, 0x17df02, status);
            if (high_address != 0) Write32(high_address, 0xFFFFFFFFu);
            goto done;
        }
    }
    if (high_address != 0) Write32(high_address, static_cast<uint32_t>(target >> 32));
    result = static_cast<uint32_t>(target);
    if (result == 0xFFFFFFFFu) SetLastError(ctx, 0x17df0a, 0);
done:
    Release(ctx, 72);
    ctx->eax = result;
    return Ret(ctx, 16);
}

// stdcall (handle, address for the high word or 0) -> size's low word or -1.
GUEST_FUNCTION(0x17dfdc, sys_get_file_size) {
    const uint32_t handle = Arg(ctx, 0), high_address = Arg(ctx, 1);
    uint32_t size = Reserve(ctx, 8);
    uint32_t result = 0xFFFFFFFFu;
    if (Library(ctx, 0x17dfeb, sys_get_file_size_ex, handle, size) != 0) {
        if (high_address != 0) Write32(high_address, Read32(size + 4));
        result = Read32(size);
        if (result == 0xFFFFFFFFu) SetLastError(ctx, 0x17e00a, 0);
    }
    Release(ctx, 8);
    ctx->eax = result;
    return Ret(ctx, 8);
}

// stdcall (path, access, share, security (ignored), disposition 1-5, flags and attributes,
// template (ignored)) -> handle or -1.
GUEST_FUNCTION(0x17e017, sys_create_file) {
    const uint32_t path = Arg(ctx, 0), share = Arg(ctx, 2), disposition = Arg(ctx, 4), flags = Arg(ctx, 5);
    uint32_t access = Arg(ctx, 1);
    uint32_t kernel_disposition = 0;
    switch (disposition) {
        case 1: kernel_disposition = 2; break;
        case 2: kernel_disposition = 5; break;
        case 3: kernel_disposition = 1; break;
        case 4: kernel_disposition = 3; break;
        case 5: kernel_disposition = (access & 0x40000000u) ? 4 : 0; break;
        default: break;
    }
    if (kernel_disposition == 0) {
        SetLastErrorFromStatus(ctx, 0x17e05b, kStatusInvalidParameter);
        ctx->eax = 0xFFFFFFFFu;
        return Ret(ctx, 28);
    }
    PathFrame f = EnterPathFrame(ctx, 0x17e075, path);
    uint32_t length = Read16(f.name);
    bool ends_in_backslash = length >= 2 && Read8(path + length - 1) == '\\';
    uint32_t options = 0;
    if (!(flags & 0x40000000u)) options |= 0x20;
    if (flags & 0x80000000u) options |= 0x2;
    if (flags & 0x20000000u) options |= 0x8;
    if (flags & 0x10000000u) options |= 0x800;
    if (flags & 0x08000000u) options |= 0x4;
    options |= (flags & 0x02000000u) ? 0x4000 : 0x40;
    if (flags & 0x04000000u) {
        options |= 0x1000;
        access |= 0x10000;
    }
    access |= 0x100080;
    uint32_t status = Kernel(ctx, 0x17e15a, kSlotCreateFile, f.handle, access, f.attributes, f.io, 0u, flags & 0x7FA7,
                             share, kernel_disposition, options);
    uint32_t result;
    if (Failed(status)) {
        SetLastErrorFromStatus(ctx, 0x17e168, status);
        if (status == kStatusFileIsDirectory)
            SetLastError(ctx, 0x17e17b, ends_in_backslash ? 3 : 5);
        else if (status == kStatusNameCollision)
            SetLastError(ctx, 0x17e189, 80);
        result = 0xFFFFFFFFu;
    } else {
        uint32_t information = Read32(f.io + 4);
        bool existed = (disposition == 4 && information == 1) || (disposition == 2 && information == 3);
        SetLastError(ctx, 0x17e19a, existed ? 183 : 0);
        result = Read32(f.handle);
    }
    Release(ctx, PathFrame::kBytes);
    ctx->eax = result;
    return Ret(ctx, 28);
}

// stdcall (source path, target path, fail if the target exists) -> 1 or 0.
GUEST_FUNCTION(0x17e484, sys_copy_file) {
    Library(ctx, 0x17e49e, sys_copy_file_ex, Arg(ctx, 0), Arg(ctx, 1), 0u, 0u, 0u, Arg(ctx, 2) != 0 ? 1u : 0u);
    return Ret(ctx, 12);
}

// stdcall (address for the launch type, 3,072-byte data buffer) -> 0, or 1168.
GUEST_FUNCTION(0x17e5c6, sys_get_launch_info) {
    const uint32_t type_address = Arg(ctx, 0), data = Arg(ctx, 1);
    const uint32_t page_word = Slot(kSlotLaunchDataPage);
    const uint32_t page = Read32(page_word);
    ctx->eax = kNoLaunchInfo;
    if (page == 0) return Ret(ctx, 8);
    uint32_t type = Read32(page);
    if (type != 2 && type != 3 && Read32(page + 4) != RunningTitle()) return Ret(ctx, 8);
    Write32(type_address, type);
    for (uint32_t i = 0; i < kLaunchDataBytes; i += 4) Write32(data + i, Read32(page + 1024 + i));
    Write32(page_word, 0);
    Kernel(ctx, 0x17e61f, kSlotFreeContiguous, page);
    ctx->eax = 0;
    return Ret(ctx, 8);
}

// stdcall (image path or 0, launch data or 0) -> an error code; returns only when the
// relaunch did not happen.
GUEST_FUNCTION(0x17e66f, sys_open_drive_path) {
    const uint32_t image = Arg(ctx, 0), data = Arg(ctx, 1);
    if (image == 0) {
        Library(ctx, 0x17e693, sys_launch_image, 0u, 0u, data != 0 ? 1u : 0xFFFFFFFFu, RunningTitle(), data);
        return Ret(ctx, 8);
    }
    uint32_t drive = Read8(image);
    if ((drive != 'D' && drive != 'd') || Read8(image + 1) != ':' || Read8(image + 2) != '\\') {
        ctx->eax = 87;
        return Ret(ctx, 8);
    }
    // Frame: device path (360), link target (520), its string record, object attributes,
    // link handle.
    constexpr uint32_t kFrame = 360 + 520 + 8 + 12 + 4;
    uint32_t device = Reserve(ctx, kFrame), target = device + 360, target_record = target + 520,
             attributes = target_record + 8, link = attributes + 12;
    Write8(device, 0);
    Write32(attributes, 0);
    Write32(attributes + 4, kDriveLinkName);
    Write32(attributes + 8, kCaseInsensitive);
    bool found = false;
    uint32_t status = Kernel(ctx, 0x17e6f0, kSlotOpenLink, link, attributes);
    if (!Failed(status)) {
        WriteStringRecord(target_record, 0, 520, target);
        uint32_t query = Kernel(ctx, 0x17e716, kSlotQueryLink, Read32(link), target_record, 0u);
        Kernel(ctx, 0x17e720, kSlotClose, Read32(link));
        if (!Failed(query)) {
            uint32_t count = Read16(target_record) + 1;
            Library(ctx, 0x17e73e, sys_copy_narrow_bounded_guarded, device, target, count < 360 ? count : 360u);
            found = true;
        }
    }
    if (!found) {
        // The default device path of the image, kept within the buffer.
        uint32_t i = 0;
        for (; i < 359 && Read8(kDefaultDevicePath + i) != 0; ++i) Write8(device + i, Read8(kDefaultDevicePath + i));
        Write8(device + i, 0);
    }
    Library(ctx, 0x17e76e, sys_launch_image, image + 3, device, data != 0 ? 0u : 0xFFFFFFFFu, RunningTitle(), data);
    Release(ctx, kFrame);
    return Ret(ctx, 8);
}

// The guarded wide-text routines: the body runs in try level 0 of the runtime's
// structured-exception frame; a fault there runs the handler, which makes the result 0.
GUEST_TRY_FUNCTION(0x17ed3c, sys_copy_wide_guarded) {
    GuardedTextCall(ctx, 0x263370, 0x17ed55, crt_wcscpy, 2);
    return Ret(ctx, 8);
}
GUEST_ENTRY(0x17ed5f, sys_copy_wide_guarded_17ed5f) { AcceptEveryException(ctx); }
GUEST_ENTRY(0x17ed63, sys_copy_wide_guarded_17ed63) { ReturnZeroFromGuard(ctx, 8); }

GUEST_TRY_FUNCTION(0x17ede0, sys_length_wide_guarded) {
    if (Arg(ctx, 0) == 0) {
        ctx->eax = 0;
        return Ret(ctx, 4);
    }
    GuardedTextCall(ctx, 0x263390, 0x17edfb, crt_wcslen, 1);
    return Ret(ctx, 4);
}
GUEST_ENTRY(0x17ee05, sys_length_wide_guarded_17ee05) { AcceptEveryException(ctx); }
GUEST_ENTRY(0x17ee09, sys_length_wide_guarded_17ee09) { ReturnZeroFromGuard(ctx, 4); }

// stdcall (path, attributes) -> 1 or 0.
GUEST_FUNCTION(0x17f0b6, sys_set_file_attributes) {
    const uint32_t path = Arg(ctx, 0), attributes = Arg(ctx, 1);
    PathFrame f = EnterPathFrame(ctx, 0x17f0cc, path);
    uint32_t result = 0;
    uint32_t status = Kernel(ctx, 0x17f0ee, kSlotOpenFile, f.handle, 0x100100u, f.attributes, f.io, 7u, 0x4020u);
    if (Failed(status)) {
        SetLastErrorFromStatus(ctx, 0x17f0fb, status);
    } else {
        uint32_t basic = Reserve(ctx, 40);
        for (uint32_t i = 0; i < 40; i += 4) Write32(basic + i, 0);
        Write32(basic + 32, (attributes & 0x3127) | 0x80);
        uint32_t set = Kernel(ctx, 0x17f12a, kSlotSetInformation, Read32(f.handle), f.io, basic, 40u, 4u);
        Kernel(ctx, 0x17f133, kSlotClose, Read32(f.handle));
        Release(ctx, 40);
        if (Failed(set))
            SetLastErrorFromStatus(ctx, 0x17f140, set);
        else
            result = 1;
    }
    Release(ctx, PathFrame::kBytes);
    ctx->eax = result;
    return Ret(ctx, 8);
}

// stdcall (path) -> attributes or -1.
GUEST_FUNCTION(0x17f15c, sys_get_file_attributes) {
    PathFrame f = EnterPathFrame(ctx, 0x17f172, Arg(ctx, 0));
    uint32_t record = Reserve(ctx, 56);
    uint32_t status = Kernel(ctx, 0x17f18a, kSlotQueryFullAttributes, f.attributes, record);
    uint32_t result;
    if (Failed(status)) {
        SetLastErrorFromStatus(ctx, 0x17f197, status);
        result = 0xFFFFFFFFu;
    } else {
        result = Read32(record + 48);
    }
    Release(ctx, 56 + PathFrame::kBytes);
    ctx->eax = result;
    return Ret(ctx, 4);
}

// stdcall (path of a file) -> 1 or 0.
GUEST_FUNCTION(0x17f23d, sys_delete_path) {
    DeletePath(ctx, 0x17f23d, 0x10000, 0x4040);
    return Ret(ctx, 4);
}

// stdcall (path of a directory) -> 1 or 0.
GUEST_FUNCTION(0x17f643, sys_remove_directory) {
    DeletePath(ctx, 0x17f643, 0x110000, 0x4021);
    return Ret(ctx, 4);
}

// (context, data, count) -> 0; the caller removes the arguments.
GUEST_FUNCTION(0x18021e, sys_signature_update) {
    const uint32_t context = Arg(ctx, 0);
    Library(ctx, 0x180231, sys_jump_kslot79, context + 8, Arg(ctx, 1), Arg(ctx, 2));
    ctx->eax = 0;
    return Ret(ctx);
}

// stdcall (context, 20-byte signature buffer or 0) -> 0, or the last error.
GUEST_FUNCTION(0x180238, sys_signature_end) {
    const uint32_t context = Arg(ctx, 0), signature = Arg(ctx, 1);
    uint32_t local = Reserve(ctx, 20);
    uint32_t success = 1;
    if (signature != 0) {
        bool console_bound = Read32(context) & 1;
        Library(ctx, 0x180263, sys_hmac_sha1_finish, context + 8, Read32(context + 4), 16u,
                console_bound ? local : signature);
        if (console_bound) success = Library(ctx, 0x180275, sys_resign_digest, context, local, signature);
    }
    Library(ctx, 0x18027d, local_free, context);
    if (success != 0)
        ctx->eax = 0;
    else
        Call(ctx, 0x18028a, last_error_get);
    Release(ctx, 20);
    return Ret(ctx, 8);
}

// stdcall (flags) -> a signature context, or -1.
GUEST_FUNCTION(0x180295, sys_signature_begin) {
    Library(ctx, 0x1802a3, sys_signature_context_create, Arg(ctx, 0), RunningTitle());
    return Ret(ctx, 4);
}

// stdcall (path with a name pattern, find data) -> search handle, or -1.
GUEST_FUNCTION(0x180315, sys_find_first_file) {
    const uint32_t path = Arg(ctx, 0), find_data = Arg(ctx, 1);
    PathFrame f = EnterPathFrame(ctx, 0x18032b, path);
    uint32_t records = Reserve(ctx, 16 + kEntryBuffer), directory = records, pattern = records + 8,
             buffer = records + 16;
    uint32_t length = Read16(f.name);
    uint32_t result = 0xFFFFFFFFu;
    uint32_t split = length;
    while (split > 0 && Read8(path + split - 1) != '\\') {
        --split;
        YieldCheck(ctx);
    }
    if (split == 0 || split == length) {
        SetLastError(ctx, 0x180369, 87);
    } else {
        uint32_t pattern_length = length - split;
        WriteStringRecord(directory, split, split, path);
        WriteStringRecord(pattern, pattern_length, pattern_length, path + split);
        if (pattern_length == 3 && Read8(path + split) == '*' && Read8(path + split + 1) == '.' &&
            Read8(path + split + 2) == '*')
            Write16(pattern, 0);  // every entry
        WriteObjectAttributes(f.attributes, kRootOfDrives, directory);
        uint32_t status =
            Kernel(ctx, 0x1803b6, kSlotOpenFile, f.handle, 0x100001u, f.attributes, f.io, 3u, 0x4021u);
        if (Failed(status)) {
            SetLastErrorFromStatus(ctx, 0x1803c3, status);
        } else {
            uint32_t handle = Read32(f.handle);
            uint32_t query = Kernel(ctx, 0x1803ea, kSlotQueryDirectory, handle, 0u, 0u, 0u, f.io, buffer, kEntryBuffer,
                                    1u, pattern, 0u);
            if (Failed(query)) {
                Kernel(ctx, 0x1803f5, kSlotClose, handle);
                SetLastErrorFromStatus(ctx, 0x1803fc, query);
            } else {
                Library(ctx, 0x18040c, sys_find_data_from_directory_entry, buffer, find_data);
                result = handle;
            }
        }
    }
    Release(ctx, 16 + kEntryBuffer + PathFrame::kBytes);
    ctx->eax = result;
    return Ret(ctx, 8);
}

// stdcall (search handle, find data) -> 1 or 0.
GUEST_FUNCTION(0x180422, sys_find_next_file) {
    const uint32_t handle = Arg(ctx, 0), find_data = Arg(ctx, 1);
    uint32_t io = Reserve(ctx, 8 + kEntryBuffer), buffer = io + 8;
    uint32_t status =
        Kernel(ctx, 0x18044c, kSlotQueryDirectory, handle, 0u, 0u, 0u, io, buffer, kEntryBuffer, 1u, 0u, 0u);
    if (Failed(status)) {
        SetLastErrorFromStatus(ctx, 0x180457, status);
        ctx->eax = 0;
    } else {
        Library(ctx, 0x180466, sys_find_data_from_directory_entry, buffer, find_data);
        ctx->eax = 1;
    }
    Release(ctx, 8 + kEntryBuffer);
    return Ret(ctx, 8);
}
