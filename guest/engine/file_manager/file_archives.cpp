// The file manager's two archive factories and the archives they make: the buffered
// file reader (refills of at most 32,768 bytes that never cross a 32,768-byte boundary
// of the file, large reads straight into the caller's memory), the buffered writer (a
// 32,768-byte buffer written out when full) and the counting writer (no file; counts
// the bytes, including the 24-byte signed save header).
//
// FileReader (32,844 bytes): +48 opened from the 'Z' drive, +52 handle, +56 error
// device, +60 size, +64 position, +68 file position of the buffer, +72 bytes in the
// buffer, +76 the buffer. FileWriter (32,832 bytes): +48 handle, +52 error device,
// +56 position, +60 bytes waiting, +64 the buffer. CountingWriter (56 bytes): +48
// highest position, +52 position. The archive base's +44 is the error flag.
//
// The guarded routines' frame handlers are not known here: each runs under a host guard
// that adds its name when an exception passes, as its funclets below do. Calls push
// return addresses chosen inside the calling routine's range.
#include "guest/engine/file_manager/file_routines.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x4a780, wide_text_to_narrow_a);
GUEST_EXTERN(0x4a7b0, wide_text_to_narrow_b);
GUEST_EXTERN(0x18fb80, crt_chkstk);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x110b0, archive_construct);
GUEST_EXTERN(0x114a0, wide_string_construct_text);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x318d0, localize_in_section_a);
GUEST_EXTERN(0x4b030, platform_text_get);
GUEST_EXTERN(0x177eb0, file_manager_prefer_existing);
GUEST_EXTERN(0x17e017, sys_create_file);
GUEST_EXTERN(0x17dfdc, sys_get_file_size);
GUEST_EXTERN(0x17de17, sys_set_file_pointer);
GUEST_EXTERN(0x17dbd0, sys_read_file);
GUEST_EXTERN(0x17dcbd, sys_write_file);
GUEST_EXTERN(0x17f0b6, sys_set_file_attributes);
GUEST_EXTERN(0x17dae0, kernel_bool_call);
GUEST_EXTERN(0x17dafe, last_error_get);
GUEST_EXTERN(0x175c50, signed_writer_construct);
GUEST_EXTERN(0x1778d0, signed_reader_construct);
GUEST_EXTERN(0x175be0, file_writer_flush);
GUEST_EXTERN(0x175ab0, file_writer_close);
GUEST_EXTERN(0x177410, file_reader_construct);
GUEST_EXTERN(0x177880, file_reader_destruct);
GUEST_EXTERN(0x176000, file_writer_destruct);

namespace guest {
namespace {

constexpr uint32_t kBaseVtable = 0x2295c0, kReaderVtable = 0x262158, kWriterVtable = 0x261880,
                   kCountingVtable = 0x261908;
constexpr uint32_t kReaderTag = 0x2620b8, kWriterTag = 0x261958;
constexpr uint32_t kLocalizePackage = 0x229908, kWriteFailedKey = 0x261984, kSeekFailedKey = 0x261978;
constexpr uint32_t kBufferBytes = 32768;
constexpr uint32_t kReaderBytes = 32844, kWriterBytes = 32832, kCountingBytes = 56, kSignedReaderBytes = 100,
                   kSignedWriterBytes = 92;
constexpr uint32_t kSaveHeaderBytes = 24;
constexpr uint32_t kErrorFlag = 44;
// Reader fields.
constexpr uint32_t kRdCached = 48, kRdHandle = 52, kRdError = 56, kRdSize = 60, kRdPosition = 64, kRdStart = 68,
                   kRdCount = 72, kRdBuffer = 76;
// Writer fields.
constexpr uint32_t kWrHandle = 48, kWrError = 52, kWrPosition = 56, kWrCount = 60, kWrBuffer = 64;
// Counting writer fields.
constexpr uint32_t kCwHighest = 48, kCwPosition = 52;
// Archive slots (byte offsets).
constexpr uint32_t kSlotPrecache = 64, kSlotFlush = 68, kSlotConvertPath = 72;
constexpr uint32_t kReadAccess = 0x80000000u, kWriteAccess = 0x40000000u, kOpenExisting = 3, kNormal = 0x80;
constexpr uint32_t kInvalidHandle = 0xFFFFFFFFu;
// Names of the guarded routines.
constexpr uint32_t kCreateReaderName = 0x262070, kCreateWriterName = 0x261838, kWriterDestructName = 0x261a00,
                   kReaderSeekName = 0x2621a8;

bool ErrorSet(uint32_t archive) { return Read32(archive + kErrorFlag) != 0; }
void SetError(uint32_t archive) { Write32(archive + kErrorFlag, 1); }
int32_t Min3(int32_t a, int32_t b, int32_t c) {
    int32_t m = a < b ? a : b;
    return m < c ? m : c;
}

// A 4-byte local on the guest stack for a transfer count.
uint32_t ReserveWord(GuestContext* ctx) {
    ctx->esp -= 4;
    Write32(ctx->esp, 0);
    return ctx->esp;
}
void ReleaseWord(GuestContext* ctx) { ctx->esp += 4; }

uint32_t SystemErrorText(GuestContext* ctx, uint32_t ret) {
    CallCdecl(ctx, ret, platform_text_get, 0u);
    return ctx->eax;
}
// The localized transfer-failure line on the writer's error device.
void LogLocalized(GuestContext* ctx, uint32_t ret, uint32_t device, uint32_t key) {
    CallCdecl(ctx, ret, localize_in_section_a, key, kLocalizePackage, 0u);
    LogLine(ctx, ret + 0xc, device, ctx->eax);
}

// sys_create_file on the 8-bit copy of a wide path; ret .. ret + 0x10.
uint32_t CreateFile(GuestContext* ctx, uint32_t ret, uint32_t path, uint32_t access, uint32_t share,
                    uint32_t disposition) {
    return OnNarrowPath(ctx, ret, sys_create_file, path, access, share, 0u, disposition, kNormal, 0u);
}

void ReaderFields(uint32_t self, uint32_t handle, uint32_t error, uint32_t size) {
    Write32(self + 4, 83);
    Write32(self + 8, 0x0F000190);
    Write32(self + 12, 25);
    Write32(self + 16, 1);
    Write32(self + 20, 0);
    Write32(self + 24, 0);
    Write32(self + 28, 1);
    Write32(self + 32, 1);
    Write32(self + 36, 1);
    Write32(self + 40, 1);
    Write32(self + kErrorFlag, 0);
    Write32(self, kReaderVtable);
    Write32(self + kRdCached, 0);
    Write32(self + kRdHandle, handle);
    Write32(self + kRdError, error);
    Write32(self + kRdSize, size);
    Write32(self + kRdPosition, 0);
    Write32(self + kRdStart, 0);
    Write32(self + kRdCount, 0);
}

void CloseHandleOf(GuestContext* ctx, uint32_t ret, uint32_t field) {
    if (Read32(field) != 0) CallStdcall(ctx, ret, kernel_bool_call, Read32(field));
    Write32(field, 0);
}

void CountingRaise(uint32_t self) {
    if (S32(Read32(self + kCwPosition)) > S32(Read32(self + kCwHighest)))
        Write32(self + kCwHighest, Read32(self + kCwPosition));
}

}  // namespace
}  // namespace guest

// ---------------------------------------------------------------------------
// Factories (methods of the platform file manager).

// this-call (wide name, read flags, error device), ret 12 -> a reader or 0.
GUEST_FUNCTION(0x177200, file_manager_create_reader) {
    const uint32_t self = ctx->ecx, name = Arg(ctx, 0), flags = Arg(ctx, 1), error = Arg(ctx, 2);
    HostGuardEnter(ctx, kCreateReaderName);
    Push(ctx, ctx->esi);
    ctx->esi = self;
    ctx->esp -= 12;
    const uint32_t path = ctx->esp;
    CallThiscall(ctx, 0x17722a, file_manager_prefer_existing, self, name, 0u, 2u);
    CallThiscall(ctx, 0x177235, wide_string_construct_text, path, ctx->eax);
    const uint32_t text = StringText(path);
    const bool cached = Read16(text) == 'Z';
    LogLine(ctx, 0x177260, Read32(kLogDeviceGlobal), cached ? 0x26212cu : 0x262108u, text);
    const uint32_t handle = CreateFile(ctx, 0x177280, text, kReadAccess, 1, kOpenExisting);
    uint32_t reader = 0;
    if (handle == kInvalidHandle) {
        Call(ctx, 0x1772a8, last_error_get);
        if (flags & 1) LogLine(ctx, 0x1772c0, error, 0x2620d8u, name);
    } else if (flags & 0x40) {
        reader = AllocateBlock(ctx, 0x1772e0, kSignedReaderBytes, kReaderTag);
        if (reader != 0) {
            CallStdcall(ctx, 0x1772f0, sys_get_file_size, handle, 0u);
            CallThiscall(ctx, 0x177300, signed_reader_construct, reader, handle, error, ctx->eax);
            reader = ctx->eax;
        }
    } else {
        reader = AllocateBlock(ctx, 0x177320, kReaderBytes, kReaderTag);
        if (reader != 0) {
            CallStdcall(ctx, 0x177330, sys_get_file_size, handle, 0u);
            CallThiscall(ctx, 0x177340, file_reader_construct, reader, handle, error, ctx->eax);
            Write32(ctx->eax + kRdCached, cached ? 1 : 0);
            reader = ctx->eax;
        }
    }
    CallThiscall(ctx, 0x177380, wide_string_destroy, path);
    ctx->esp += 12;
    ctx->eax = reader;
    ctx->esi = Pop(ctx);
    HostGuardLeave(ctx);
    return Ret(ctx, 12);
}
GUEST_RETHROW_FUNCLET(0x1773df, file_manager_create_reader_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x1773f3, file_manager_create_reader_unwind_funclet, 0x262070);

// this-call (wide name, write flags, error device), ret 12 -> a writer or 0.
GUEST_FUNCTION(0x1757b0, file_manager_create_writer) {
    const uint32_t self = ctx->ecx, name = Arg(ctx, 0), flags = Arg(ctx, 1), error = Arg(ctx, 2);
    HostGuardEnter(ctx, kCreateWriterName);
    if (flags & 0x80) {
        uint32_t counting = AllocateBlock(ctx, 0x1757e0, kCountingBytes, kWriterTag);
        if (counting != 0) {
            ctx->ecx = counting;
            Call(ctx, 0x1757f0, archive_construct);
            Write32(counting, kCountingVtable);
            Write32(counting + kCwPosition, kSaveHeaderBytes);
            Write32(counting + kCwHighest, kSaveHeaderBytes);
        }
        ctx->eax = counting;
        HostGuardLeave(ctx);
        return Ret(ctx, 12);
    }
    Push(ctx, ctx->esi);
    ctx->esi = self;
    ctx->esp -= 12;
    const uint32_t path = ctx->esp;
    CallSlot(ctx, 0x175830, self, kSlotConvertPath, name, 0u);
    CallThiscall(ctx, 0x17583b, wide_string_construct_text, path, ctx->eax);
    const uint32_t text = StringText(path);
    if (flags & 4) OnNarrowPath(ctx, 0x175850, sys_set_file_attributes, text, 0u);
    const uint32_t share = (flags & 0x20) ? 1 : 0;
    const uint32_t disposition = (flags & 0x10) ? 4 : (flags & 2) ? 1 : 2;
    const uint32_t handle = CreateFile(ctx, 0x175880, text, kWriteAccess, share, disposition);
    uint32_t writer = 0;
    if (handle == kInvalidHandle) {
        if (flags & 1) LogLine(ctx, 0x1758c0, error, 0x2618d0u, name);
    } else {
        uint32_t start = 0;
        if (flags & 0x10) {
            CallStdcall(ctx, 0x1758e0, sys_set_file_pointer, handle, 0u, 0u, 2u);
            start = ctx->eax;
        }
        if (flags & 0x40) {
            writer = AllocateBlock(ctx, 0x175900, kSignedWriterBytes, kWriterTag);
            if (writer != 0) {
                CallThiscall(ctx, 0x175910, signed_writer_construct, writer, handle, error, start);
                writer = ctx->eax;
            }
        } else {
            writer = AllocateBlock(ctx, 0x175930, kWriterBytes, kWriterTag);
            if (writer != 0) {
                ctx->ecx = writer;
                Call(ctx, 0x175940, archive_construct);
                Write32(writer + kWrError, error);
                Write32(writer, kWriterVtable);
                Write32(writer + kWrHandle, handle);
                Write32(writer + kWrPosition, start);
                Write32(writer + kWrCount, 0);
                Write32(writer + 28, 1);
                Write32(writer + 20, 1);
            }
        }
    }
    CallThiscall(ctx, 0x175980, wide_string_destroy, path);
    ctx->esp += 12;
    ctx->eax = writer;
    ctx->esi = Pop(ctx);
    HostGuardLeave(ctx);
    return Ret(ctx, 12);
}
GUEST_RETHROW_FUNCLET(0x175a14, file_manager_create_writer_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x175a28, file_manager_create_writer_unwind_funclet, 0x261838);

// ---------------------------------------------------------------------------
// The buffered reader.

// this-call (handle, error device, file size), ret 12 -> this.
GUEST_FUNCTION(0x177410, file_reader_construct) {
    ReaderFields(ctx->ecx, Arg(ctx, 0), Arg(ctx, 1), Arg(ctx, 2));
    ctx->eax = ctx->ecx;
    return Ret(ctx, 12);
}

// this-call (position), ret 4.
GUEST_FUNCTION(0x1774a0, file_reader_seek) {
    const uint32_t self = ctx->ecx, pos = Arg(ctx, 0);
    HostGuardEnter(ctx, kReaderSeekName);
    const uint32_t log = Read32(kLogDeviceGlobal);
    if (S32(pos) < 0) {
        LogLine(ctx, 0x1774d0, log, 0x262288u, pos);
        SetError(self);
    }
    if (S32(pos) > S32(Read32(self + kRdSize))) {
        LogLine(ctx, 0x177500, log, 0x262228u, pos, Read32(self + kRdSize));
        SetError(self);
    }
    if (!ErrorSet(self)) {
        CallStdcall(ctx, 0x177520, sys_set_file_pointer, Read32(self + kRdHandle), pos, 0u, 0u);
        if (ctx->eax == 0xFFFFFFFFu) {
            SetError(self);
            uint32_t text = SystemErrorText(ctx, 0x177530);
            LogLine(ctx, 0x177550, Read32(self + kRdError), 0x2621e0u, pos, Read32(self + kRdSize),
                    Read32(self + kRdPosition), text);
        }
    }
    // The position moves even when the seek was refused or failed (the error flag then
    // keeps later reads from using it); only the system seek depends on the flag.
    Write32(self + kRdPosition, pos);
    Write32(self + kRdStart, pos);
    Write32(self + kRdCount, 0);
    HostGuardLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x177576, file_reader_seek_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x17758a, file_reader_seek_unwind_funclet, 0x2621a8);

GUEST_FUNCTION(0x1775b0, file_reader_tell) {
    ctx->eax = Read32(ctx->ecx + kRdPosition);
    return Ret(ctx);
}
GUEST_FUNCTION(0x1775c0, file_reader_total_size) {
    ctx->eax = Read32(ctx->ecx + kRdSize);
    return Ret(ctx);
}
// this-call -> 1 when no transfer failed.
GUEST_FUNCTION(0x1775d0, file_reader_close) {
    const uint32_t self = ctx->ecx;
    Push(ctx, ctx->esi);
    ctx->esi = self;
    CloseHandleOf(ctx, 0x1775e5, self + kRdHandle);
    ctx->eax = ErrorSet(self) ? 0 : 1;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (hint), ret 4: refills the buffer from the position.
GUEST_FUNCTION(0x177600, file_reader_precache) {
    const uint32_t self = ctx->ecx, hint = Arg(ctx, 0);
    const uint32_t pos = Read32(self + kRdPosition), end = Read32(self + kRdStart) + Read32(self + kRdCount);
    if (pos != end) {
        LogLine(ctx, 0x177630, Read32(kLogDeviceGlobal), 0x262348u, pos, end);
        SetError(self);
        return Ret(ctx, 4);
    }
    Write32(self + kRdStart, pos);
    const int32_t count = Min3(S32(hint), S32(kBufferBytes - (pos & (kBufferBytes - 1))),
                               S32(Read32(self + kRdSize) - pos));
    Write32(self + kRdCount, static_cast<uint32_t>(count));
    if (!ErrorSet(self)) {
        const uint32_t done = ReserveWord(ctx);
        CallStdcall(ctx, 0x177680, sys_read_file, Read32(self + kRdHandle), self + kRdBuffer,
                    static_cast<uint32_t>(count), done, 0u);
        const uint32_t read = Read32(done);
        ReleaseWord(ctx);
        if (ctx->eax == 0 || read != static_cast<uint32_t>(count)) {
            SetError(self);
            uint32_t text = SystemErrorText(ctx, 0x177690);
            LogLine(ctx, 0x1776a8, Read32(self + kRdError), 0x2622e0u, read, static_cast<uint32_t>(count), text);
        }
    }
    return Ret(ctx, 4);
}

// this-call (destination, length), ret 8.
GUEST_FUNCTION(0x1776c0, file_reader_serialize) {
    const uint32_t self = ctx->ecx;
    uint32_t dest = Arg(ctx, 0);
    int32_t length = S32(Arg(ctx, 1));
    if (ErrorSet(self) || length <= 0) return Ret(ctx, 8);
    Push(ctx, ctx->esi);
    ctx->esi = self;
    while (length > 0) {
        auto available = [&] {
            return S32(Read32(self + kRdStart) + Read32(self + kRdCount) - Read32(self + kRdPosition));
        };
        int32_t copy = length < available() ? length : available();
        if (copy <= 0) {  // an empty buffer (never negative in the guest's own use)
            if (length >= S32(kBufferBytes)) {
                const uint32_t done = ReserveWord(ctx);
                CallStdcall(ctx, 0x177720, sys_read_file, Read32(self + kRdHandle), dest,
                            static_cast<uint32_t>(length), done, 0u);
                const uint32_t read = Read32(done);
                ReleaseWord(ctx);
                if (ctx->eax == 0 || read != static_cast<uint32_t>(length)) {
                    SetError(self);
                    uint32_t text = SystemErrorText(ctx, 0x177738);
                    LogLine(ctx, 0x177750, Read32(self + kRdError), 0x2623d0u, read, static_cast<uint32_t>(length),
                            text);
                }
                Write32(self + kRdPosition, Read32(self + kRdPosition) + static_cast<uint32_t>(length));
                Write32(self + kRdStart, Read32(self + kRdStart) + static_cast<uint32_t>(length));
                break;
            }
            CallSlot(ctx, 0x177780, self, kSlotPrecache, 0x7FFFFFFFu);
            copy = length < available() ? length : available();
            if (copy < 1) {
                SetError(self);
                LogLine(ctx, 0x1777a8, Read32(self + kRdError), 0x26242cu, Read32(self + kRdPosition),
                        static_cast<uint32_t>(length), Read32(self + kRdSize));
            }
            if (ErrorSet(self)) break;
        }
        const uint32_t from = self + kRdBuffer + (Read32(self + kRdPosition) - Read32(self + kRdStart));
        MoveGuestBytes(dest, from, static_cast<uint32_t>(copy));
        Write32(self + kRdPosition, Read32(self + kRdPosition) + static_cast<uint32_t>(copy));
        dest += static_cast<uint32_t>(copy);
        // tree-check signed-arithmetic-overflow: copy lies in 1 .. length here (a smaller one stopped the loop)
        length -= copy;
        YieldCheck(ctx);
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// this-call: closes the file and gives the base vtable back.
GUEST_FUNCTION(0x177880, file_reader_destruct) {
    const uint32_t self = ctx->ecx;
    Push(ctx, ctx->esi);
    ctx->esi = self;
    Write32(self, kReaderVtable);
    CloseHandleOf(ctx, 0x17789a, self + kRdHandle);
    Write32(self, kBaseVtable);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (flags), ret 4 -> this; bit 0 frees the object.
GUEST_FUNCTION(0x177850, file_reader_delete) { DeleteObject(ctx, 0x177858, file_reader_destruct); }

// ---------------------------------------------------------------------------
// The buffered writer.

// this-call (source, length), ret 8.
GUEST_FUNCTION(0x175b10, file_writer_serialize) {
    const uint32_t self = ctx->ecx;
    uint32_t source = Arg(ctx, 0), length = Arg(ctx, 1);
    Push(ctx, ctx->esi);
    ctx->esi = self;
    Write32(self + kWrPosition, Read32(self + kWrPosition) + length);
    for (uint32_t room; S32(length) > S32(room = kBufferBytes - Read32(self + kWrCount));) {
        MoveGuestBytes(self + kWrBuffer + Read32(self + kWrCount), source, room);
        Write32(self + kWrCount, Read32(self + kWrCount) + room);
        source += room;
        length -= room;
        CallSlot(ctx, 0x175b80, self, kSlotFlush);
        YieldCheck(ctx);
    }
    // A negative length (never from the game's own callers) copies nothing.
    if (S32(length) > 0) {
        MoveGuestBytes(self + kWrBuffer + Read32(self + kWrCount), source, length);
        Write32(self + kWrCount, Read32(self + kWrCount) + length);
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// this-call (slot +68): writes the waiting bytes.
GUEST_FUNCTION(0x175be0, file_writer_flush) {
    const uint32_t self = ctx->ecx;
    Push(ctx, ctx->esi);
    ctx->esi = self;
    if (Read32(self + kWrCount) != 0 && !ErrorSet(self)) {
        const uint32_t done = ReserveWord(ctx);
        CallStdcall(ctx, 0x175c0a, sys_write_file, Read32(self + kWrHandle), self + kWrBuffer,
                    Read32(self + kWrCount), done, 0u);
        ReleaseWord(ctx);
        if (ctx->eax == 0) {
            SetError(self);
            LogLocalized(ctx, 0x175c20, Read32(self + kWrError), kWriteFailedKey);
        }
    }
    Write32(self + kWrCount, 0);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (position), ret 4.
GUEST_FUNCTION(0x175a50, file_writer_seek) {
    const uint32_t self = ctx->ecx, pos = Arg(ctx, 0);
    Push(ctx, ctx->esi);
    ctx->esi = self;
    CallSlot(ctx, 0x175a5c, self, kSlotFlush);
    if (!ErrorSet(self)) {
        CallStdcall(ctx, 0x175a70, sys_set_file_pointer, Read32(self + kWrHandle), pos, 0u, 0u);
        if (ctx->eax == 0xFFFFFFFFu) {
            SetError(self);
            LogLocalized(ctx, 0x175a80, Read32(self + kWrError), kSeekFailedKey);
        }
    }
    Write32(self + kWrPosition, pos);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call -> 1 when no transfer failed. The game keeps the closed handle, so that its
// destructor closes it a second time (a refused close that reports a write failure on
// the error device, or the close of a later file that reused the number). This close
// forgets it instead; the destructor then closes nothing.
GUEST_FUNCTION(0x175ab0, file_writer_close) {
    const uint32_t self = ctx->ecx;
    Push(ctx, ctx->esi);
    ctx->esi = self;
    CallSlot(ctx, 0x175abc, self, kSlotFlush);
    if (!ErrorSet(self) && Read32(self + kWrHandle) != 0) {
        CallStdcall(ctx, 0x175ad0, kernel_bool_call, Read32(self + kWrHandle));
        Write32(self + kWrHandle, 0);
        if (ctx->eax == 0) {
            SetError(self);
            LogLocalized(ctx, 0x175ae0, Read32(self + kWrError), kWriteFailedKey);
        }
    }
    ctx->eax = ErrorSet(self) ? 0 : 1;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call: closes through file_writer_close and forgets the handle.
GUEST_FUNCTION(0x176000, file_writer_destruct) {
    const uint32_t self = ctx->ecx;
    HostGuardEnter(ctx, kWriterDestructName);
    Push(ctx, ctx->esi);
    ctx->esi = self;
    Write32(self, kWriterVtable);
    if (Read32(self + kWrHandle) != 0) {
        ctx->ecx = self;
        Call(ctx, 0x176030, file_writer_close);
    }
    Write32(self + kWrHandle, 0);
    Write32(self, kBaseVtable);
    ctx->esi = Pop(ctx);
    HostGuardLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x176061, file_writer_destruct_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x176075, file_writer_destruct_unwind_funclet, 0x261a00);

// this-call (flags), ret 4 -> this.
GUEST_FUNCTION(0x175fd0, file_writer_delete) { DeleteObject(ctx, 0x175fd8, file_writer_destruct); }

// this-call -> 1 after the object's own flush (slot +68).
GUEST_FUNCTION(0x175fc0, archive_flush_and_succeed) {
    CallSlot(ctx, 0x175fc7, ctx->ecx, kSlotFlush);
    ctx->eax = 1;
    return Ret(ctx);
}

// ---------------------------------------------------------------------------
// The counting writer.

GUEST_FUNCTION(0x175fb0, counting_writer_tell) {
    ctx->eax = Read32(ctx->ecx + kCwPosition) - kSaveHeaderBytes;
    return Ret(ctx);
}
// this-call (position), ret 4.
GUEST_FUNCTION(0x176460, counting_writer_seek) {
    Write32(ctx->ecx + kCwPosition, Arg(ctx, 0) + kSaveHeaderBytes);
    CountingRaise(ctx->ecx);
    return Ret(ctx, 4);
}
// this-call (source, not read; length), ret 8.
GUEST_FUNCTION(0x176480, counting_writer_serialize) {
    Write32(ctx->ecx + kCwPosition, Read32(ctx->ecx + kCwPosition) + Arg(ctx, 1));
    CountingRaise(ctx->ecx);
    return Ret(ctx, 8);
}
