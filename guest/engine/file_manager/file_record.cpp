// File-read recording and playback: the wrapper around the platform file manager that
// the engine uses as its file manager. In record mode every file opened for reading
// goes through a recording reader that appends what the game reads to one record file
// (per file: the byte 0xEC, its u32 size, then the data in the order and sizes read);
// in playback mode the files are served from that record in the same order, and the
// real file is opened only once playback is off. Other requests pass straight through.
// Two routines over the engine file manager's memory-unit devices live here too.
//
// FileRecordManager: +0 vtable, +4 the wrapped file manager, +8 the record archive,
// +12 the record file's name. RecordingReader (56 bytes): the archive base, +48 the real
// reader, +52 the record writer. PlaybackReader (1,092 bytes): the archive base, +48 the
// real reader (opened on demand), +52 the record reader, +56 position, +60 size from the
// record, +64 the file name (512 characters), +1,088 the read flags.
//
// The guarded routines' frame handlers have no address here: each runs under a host guard
// that adds its name when an exception passes, as its funclets below do. Calls push
// return addresses chosen inside the calling routine's range.
#include "guest/engine/file_manager/file_routines.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x4a780, wide_text_to_narrow_a);
GUEST_EXTERN(0x4a7b0, wide_text_to_narrow_b);
GUEST_EXTERN(0x18fb80, crt_chkstk);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x315a0, wide_to_ansi_temp);
GUEST_EXTERN(0x110b0, archive_construct);
GUEST_EXTERN(0x17fd83, sys_delete_named_folder);
GUEST_EXTERN(0x172700, recording_reader_construct);
GUEST_EXTERN(0x1728b0, playback_reader_construct);
GUEST_EXTERN(0x174240, recording_reader_destruct);
GUEST_EXTERN(0x1744d0, playback_reader_destruct);
GUEST_EXTERN(0x1729c0, playback_reader_close);
GUEST_EXTERN(0x174360, playback_reader_real);

namespace guest {
namespace {
constexpr uint32_t kFileManagerGlobal = 0x2961a4;
constexpr uint32_t kSlotDeviceRoot = 52, kSlotReleaseDevice = 56;
constexpr uint32_t kUnitFailedFormat = 0x260978, kLogEvent = 760;

constexpr uint32_t kPlaybackMode = 0x477d70, kRecordMode = 0x477d74;
constexpr uint32_t kBaseVtable = 0x2295c0, kRecordingVtable = 0x260788, kPlaybackVtable = 0x2608d0;
constexpr uint32_t kReaderTag = 0x2606ec, kOpenRealFormat = 0x2612e0;
constexpr uint32_t kRecordingBytes = 56, kPlaybackBytes = 1092;
constexpr uint32_t kEntryMarker = 0xEC;
constexpr uint32_t kNameChars = 512;
// FileRecordManager fields.
constexpr uint32_t kWrapped = 4, kRecord = 8, kRecordName = 12;
// Reader fields.
constexpr uint32_t kReal = 48, kRecordArchive = 52, kRecordWriter = 52, kPosition = 56, kSize = 60, kName = 64,
                   kFlags = 1088;
// Slots (byte offsets): file manager and archive.
constexpr uint32_t kSlotCreateReader = 0, kSlotCreateWriter = 4, kSlotFileSize = 8;
constexpr uint32_t kSlotDelete = 0, kSlotSerialize = 4, kSlotTell = 40, kSlotTotalSize = 44, kSlotSeek = 52,
                   kSlotClose = 72;
// Name texts of the guarded routines.
constexpr uint32_t kCreateReaderName = 0x2606a0, kRecordingConstructName = 0x260710, kRecordingSeekName = 0x2607d8,
                   kPlaybackConstructName = 0x260820, kPlaybackCloseName = 0x260920,
                   kRecordingDestructName = 0x261220, kPlaybackSeekName = 0x261298,
                   kPlaybackSerializeName = 0x261350, kPlaybackDestructName = 0x2613a0;

bool PlaybackOn() { return Read32(kPlaybackMode) != 0; }

// ecx = the object at `field` of ecx, then a jump to its slot.
void ForwardTo(GuestContext* ctx, uint32_t field, uint32_t offset) {
    ctx->ecx = Read32(ctx->ecx + field);
    TailCall(ctx, VirtualTarget(ctx->ecx, offset / 4));
}

}  // namespace
}  // namespace guest

// stdcall (a, device index, c, d), ret 16 -> 1: releases a memory unit (index above 0).
GUEST_FUNCTION(0x172b80, file_manager_unit_release) {
    const uint32_t index = Arg(ctx, 1);
    if (S32(index) > 0) CallSlot(ctx, 0x172b94, Read32(kFileManagerGlobal), kSlotReleaseDevice, index);
    ctx->eax = 1;
    return Ret(ctx, 16);
}

// stdcall (a, device index, text, d), ret 16 -> 1 when the system library's operation on
// the device's root succeeded, else 0; the device is released afterwards.
GUEST_FUNCTION(0x172ba0, file_manager_unit_operation) {
    const uint32_t index = Arg(ctx, 1), text = Arg(ctx, 2);
    const uint32_t manager = Read32(kFileManagerGlobal);
    ctx->esp -= 12;
    const uint32_t root = ctx->esp;
    uint32_t result = 0;
    if (CallSlot(ctx, 0x172bc0, manager, kSlotDeviceRoot, index, root) != 0) {
        CallCdecl(ctx, 0x172bcc, wide_to_ansi_temp, root);
        CallStdcall(ctx, 0x172bd8, sys_delete_named_folder, ctx->eax, text);
        const uint32_t code = ctx->eax;
        if (code != 0)
            CallCdecl(ctx, 0x172bf8, output_device_logf_event, Read32(kLogDeviceGlobal), kLogEvent, kUnitFailedFormat,
                      text, index, root, code);
        result = code == 0 ? 1 : 0;
        CallSlot(ctx, 0x172c10, Read32(kFileManagerGlobal), kSlotReleaseDevice, index);
    }
    ctx->esp += 12;
    ctx->eax = result;
    return Ret(ctx, 16);
}

// ---------------------------------------------------------------------------
// The wrapper's reader factory (its slot 0).

// this-call (wide name, read flags, error device), ret 12 -> a reader or 0.
GUEST_FUNCTION(0x172590, file_record_create_reader) {
    const uint32_t self = ctx->ecx, name = Arg(ctx, 0), flags = Arg(ctx, 1), error = Arg(ctx, 2);
    HostGuardEnter(ctx, kCreateReaderName);
    const uint32_t wrapped = Read32(self + kWrapped);
    Push(ctx, ctx->esi);
    ctx->esi = self;
    uint32_t reader = 0;
    if (!PlaybackOn()) {
        reader = CallSlot(ctx, 0x1725c0, wrapped, kSlotCreateReader, name, flags, error);
        if (Read32(kRecordMode) != 0 && (flags & 2) == 0) {
            if (Read32(self + kRecord) == 0)
                Write32(self + kRecord, CallSlot(ctx, 0x1725f0, wrapped, kSlotCreateWriter, self + kRecordName, 1u, error));
            if (reader != 0) {
                const uint32_t recording = AllocateBlock(ctx, 0x172610, kRecordingBytes, kReaderTag);
                if (recording != 0)
                    CallThiscall(ctx, 0x172628, recording_reader_construct, recording, reader, Read32(self + kRecord));
                reader = recording != 0 ? ctx->eax : 0;
            }
        }
    } else {
        if (Read32(self + kRecord) == 0) {
            if (S32(CallSlot(ctx, 0x172640, wrapped, kSlotFileSize, self + kRecordName)) < 0)
                Write32(kPlaybackMode, 0);
            else
                Write32(self + kRecord, CallSlot(ctx, 0x172658, wrapped, kSlotCreateReader, self + kRecordName, 1u, error));
        }
        if (Read32(self + kRecord) == 0 || (flags & 2) != 0) {
            reader = CallSlot(ctx, 0x172670, wrapped, kSlotCreateReader, name, flags, error);
        } else {
            const uint32_t playback = AllocateBlock(ctx, 0x172688, kPlaybackBytes, kReaderTag);
            if (playback != 0)
                CallThiscall(ctx, 0x1726a0, playback_reader_construct, playback, Read32(self + kRecord), name, flags);
            reader = playback != 0 ? ctx->eax : 0;
        }
    }
    ctx->eax = reader;
    ctx->esi = Pop(ctx);
    HostGuardLeave(ctx);
    return Ret(ctx, 12);
}
GUEST_RETHROW_FUNCLET(0x1726cb, file_record_create_reader_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x1726df, file_record_create_reader_unwind_funclet, 0x2606a0);

// The wrapper's other slots: ecx = the wrapped file manager, then its slot.
GUEST_FUNCTION(0x172a50, file_record_forward_4) { ForwardTo(ctx, kWrapped, 4); }
GUEST_FUNCTION(0x172a60, file_record_forward_8) { ForwardTo(ctx, kWrapped, 8); }
GUEST_FUNCTION(0x172a70, file_record_forward_16) { ForwardTo(ctx, kWrapped, 16); }
GUEST_FUNCTION(0x172a80, file_record_forward_12) { ForwardTo(ctx, kWrapped, 12); }
GUEST_FUNCTION(0x172a90, file_record_forward_20) { ForwardTo(ctx, kWrapped, 20); }
GUEST_FUNCTION(0x172aa0, file_record_forward_24) { ForwardTo(ctx, kWrapped, 24); }
GUEST_FUNCTION(0x172ab0, file_record_forward_28) { ForwardTo(ctx, kWrapped, 28); }
GUEST_FUNCTION(0x172ac0, file_record_forward_32) { ForwardTo(ctx, kWrapped, 32); }
GUEST_FUNCTION(0x172ad0, file_record_forward_36) { ForwardTo(ctx, kWrapped, 36); }
GUEST_FUNCTION(0x172ae0, file_record_forward_44) { ForwardTo(ctx, kWrapped, 44); }
GUEST_FUNCTION(0x172af0, file_record_forward_72) { ForwardTo(ctx, kWrapped, 72); }
GUEST_FUNCTION(0x172b00, file_record_forward_76) { ForwardTo(ctx, kWrapped, 76); }
GUEST_FUNCTION(0x172b10, file_record_forward_52) { ForwardTo(ctx, kWrapped, 52); }
GUEST_FUNCTION(0x172b20, file_record_forward_56) { ForwardTo(ctx, kWrapped, 56); }
GUEST_FUNCTION(0x172b30, file_record_forward_60) { ForwardTo(ctx, kWrapped, 60); }
GUEST_FUNCTION(0x172b40, file_record_forward_64) { ForwardTo(ctx, kWrapped, 64); }
GUEST_FUNCTION(0x172b50, file_record_forward_68) { ForwardTo(ctx, kWrapped, 68); }
GUEST_FUNCTION(0x172b60, file_record_forward_80) { ForwardTo(ctx, kWrapped, 80); }
GUEST_FUNCTION(0x172b70, file_record_forward_84) { ForwardTo(ctx, kWrapped, 84); }

// ---------------------------------------------------------------------------
// The recording reader.

// this-call (real reader, record writer), ret 8 -> this: writes the entry's marker and
// the file's size to the record.
GUEST_FUNCTION(0x172700, recording_reader_construct) {
    const uint32_t self = ctx->ecx, real = Arg(ctx, 0), writer = Arg(ctx, 1);
    HostGuardEnter(ctx, kRecordingConstructName);
    Push(ctx, ctx->esi);
    ctx->esi = self;
    ctx->ecx = self;
    Call(ctx, 0x172718, archive_construct);
    Write32(self, kRecordingVtable);
    Write32(self + kReal, real);
    Write32(self + kRecordWriter, writer);
    Write32(self + 28, 1);
    Write32(self + 16, 1);
    ctx->esp -= 8;
    const uint32_t marker = ctx->esp, size = marker + 4;
    Write32(marker, kEntryMarker);
    Write32(size, CallSlot(ctx, 0x172740, real, kSlotTotalSize));
    CallSlot(ctx, 0x172758, writer, kSlotSerialize, marker, 1u);
    CallSlot(ctx, 0x172768, writer, kSlotSerialize, size, 4u);
    ctx->esp += 8;
    ctx->eax = self;
    ctx->esi = Pop(ctx);
    HostGuardLeave(ctx);
    return Ret(ctx, 8);
}
GUEST_RETHROW_FUNCLET(0x172791, recording_reader_construct_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x1727a5, recording_reader_construct_unwind_funclet, 0x260710);

// this-call (position), ret 4.
GUEST_FUNCTION(0x1727d0, recording_reader_seek) {
    const uint32_t pos = Arg(ctx, 0);
    HostGuardEnter(ctx, kRecordingSeekName);
    CallSlot(ctx, 0x1727f0, Read32(ctx->ecx + kReal), kSlotSeek, pos);
    HostGuardLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x172817, recording_reader_seek_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x17282b, recording_reader_seek_unwind_funclet, 0x2607d8);

// The real reader's tell, total size and close, reached by a jump.
GUEST_FUNCTION(0x172850, recording_reader_forward_tell) { ForwardTo(ctx, kReal, kSlotTell); }
GUEST_FUNCTION(0x172860, recording_reader_forward_total_size) { ForwardTo(ctx, kReal, kSlotTotalSize); }
GUEST_FUNCTION(0x172870, recording_reader_forward_close) { ForwardTo(ctx, kReal, kSlotClose); }
GUEST_UNTRANSLATED_ENTRY(0x172876, recording_reader_forward_close_172876);

// this-call (data, length), ret 8: the real read, then its bytes onto the record.
GUEST_FUNCTION(0x172880, recording_reader_serialize) {
    const uint32_t self = ctx->ecx, data = Arg(ctx, 0), length = Arg(ctx, 1);
    Push(ctx, ctx->esi);
    ctx->esi = self;
    CallSlot(ctx, 0x172894, Read32(self + kReal), kSlotSerialize, data, length);
    if (Read32(kRecordMode) != 0) CallSlot(ctx, 0x1728a6, Read32(self + kRecordWriter), kSlotSerialize, data, length);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// this-call: closes the real reader (which it does not delete, as the game does).
GUEST_FUNCTION(0x174240, recording_reader_destruct) {
    const uint32_t self = ctx->ecx;
    HostGuardEnter(ctx, kRecordingDestructName);
    Push(ctx, ctx->esi);
    ctx->esi = self;
    Write32(self, kRecordingVtable);
    CallSlot(ctx, 0x174260, Read32(self + kReal), kSlotClose);
    Write32(self, kBaseVtable);
    ctx->esi = Pop(ctx);
    HostGuardLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x174296, recording_reader_destruct_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x1742aa, recording_reader_destruct_unwind_funclet, 0x261220);

// this-call (flags), ret 4 -> this.
GUEST_FUNCTION(0x174210, recording_reader_delete) { DeleteObject(ctx, 0x174218, recording_reader_destruct); }

// ---------------------------------------------------------------------------
// The playback reader.

// this-call (record reader, wide file name or 0, read flags), ret 12 -> this: takes the
// entry's marker and size from the record. The name is kept to its 512 characters.
GUEST_FUNCTION(0x1728b0, playback_reader_construct) {
    const uint32_t self = ctx->ecx, record = Arg(ctx, 0), name = Arg(ctx, 1), flags = Arg(ctx, 2);
    HostGuardEnter(ctx, kPlaybackConstructName);
    Push(ctx, ctx->esi);
    ctx->esi = self;
    Write32(self + 4, 83);
    Write32(self + 8, 400);
    Write32(self + 12, 25);
    std::memset(GuestPtr(self + 16), 0, 16);
    Write32(self + 16, 1);
    Write32(self + 28, 1);
    Write32(self + 32, 1);
    Write32(self + 36, 1);
    Write32(self + 40, 1);
    Write32(self + 44, 0);
    Write32(self, kPlaybackVtable);
    Write32(self + kRecordArchive, record);
    Write32(self + kReal, 0);
    Write32(self + kFlags, flags);
    std::memset(GuestPtr(self + kName), 0, 2 * kNameChars);
    if (name != 0) {
        const uint32_t n = WideLength(name, kNameChars - 1);
        MoveGuestBytes(self + kName, name, 2 * n);
    }
    ctx->esp -= 4;
    const uint32_t marker = ctx->esp;
    Write32(marker, 0);
    CallSlot(ctx, 0x172930, record, kSlotSerialize, marker, 1u);
    if (Read8(marker) != kEntryMarker) {  // the assertion may return; the size is read all the same
        CallCdecl(ctx, 0x17294c, guest_assert_fail, 0x260898u, 0x2608a8u, 126u);
    }
    ctx->esp += 4;
    CallSlot(ctx, 0x172960, record, kSlotSerialize, self + kSize, 4u);
    Write32(self + kPosition, 0);
    ctx->eax = self;
    ctx->esi = Pop(ctx);
    HostGuardLeave(ctx);
    return Ret(ctx, 12);
}
GUEST_RETHROW_FUNCLET(0x17298f, playback_reader_construct_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x1729a3, playback_reader_construct_unwind_funclet, 0x260820);

// this-call -> the real reader, opened (at the current position) on first use; 0 when
// the file cannot be opened.
GUEST_FUNCTION(0x174360, playback_reader_real) {
    const uint32_t self = ctx->ecx;
    Push(ctx, ctx->esi);
    ctx->esi = self;
    if (Read32(self + kReal) == 0) {
        LogLine(ctx, 0x174378, Read32(kLogDeviceGlobal), kOpenRealFormat, self + kName);
        const uint32_t manager = Read32(kFileManagerGlobal);
        Write32(self + kReal, CallSlot(ctx, 0x174390, manager, kSlotCreateReader, self + kName, Read32(self + kFlags),
                                       Read32(kThirdDeviceGlobal)));
        if (Read32(self + kReal) != 0) CallSlot(ctx, 0x1743a0, Read32(self + kReal), kSlotSeek, Read32(self + kPosition));
    }
    ctx->eax = Read32(self + kReal);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// The real reader of a playback reader, or 0 (ret inside the calling routine).
namespace guest {
namespace {
uint32_t RealReader(GuestContext* ctx, uint32_t ret, uint32_t self) {
    ctx->ecx = self;
    Call(ctx, ret, playback_reader_real);
    return ctx->eax;
}
// Tell and total size: from the record's numbers in playback, else the real reader's
// slot (reached by a jump; 0 when the file cannot be opened).
void PlaybackQuery(GuestContext* ctx, uint32_t ret, uint32_t field, uint32_t slot) {
    if (PlaybackOn()) {
        ctx->eax = Read32(ctx->ecx + field);
        return Ret(ctx);
    }
    const uint32_t real = RealReader(ctx, ret, ctx->ecx);
    if (real == 0) return Ret(ctx);
    ctx->ecx = real;
    TailCall(ctx, VirtualTarget(real, slot / 4));
}
}  // namespace
}  // namespace guest

// this-call (data, length), ret 8: from the record in playback, else from the real file.
// A real file that cannot be opened reads nothing (the position still moves on), where
// the game would call through a null reader.
GUEST_FUNCTION(0x1743f0, playback_reader_serialize) {
    const uint32_t self = ctx->ecx, data = Arg(ctx, 0), length = Arg(ctx, 1);
    HostGuardEnter(ctx, kPlaybackSerializeName);
    Push(ctx, ctx->esi);
    ctx->esi = self;
    if (PlaybackOn()) {
        CallSlot(ctx, 0x174418, Read32(self + kRecordArchive), kSlotSerialize, data, length);
    } else if (const uint32_t real = RealReader(ctx, 0x174428, self); real != 0) {
        CallSlot(ctx, 0x174434, real, kSlotSerialize, data, length);
    }
    Write32(self + kPosition, Read32(self + kPosition) + length);
    ctx->esi = Pop(ctx);
    HostGuardLeave(ctx);
    return Ret(ctx, 8);
}
GUEST_RETHROW_FUNCLET(0x174466, playback_reader_serialize_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x17447a, playback_reader_serialize_unwind_funclet, 0x261350);

// this-call (position), ret 4: in playback only the reported position changes.
GUEST_FUNCTION(0x1742d0, playback_reader_seek) {
    const uint32_t self = ctx->ecx, pos = Arg(ctx, 0);
    HostGuardEnter(ctx, kPlaybackSeekName);
    Push(ctx, ctx->esi);
    ctx->esi = self;
    if (!PlaybackOn()) {
        if (const uint32_t real = RealReader(ctx, 0x1742f0, self); real != 0)
            CallSlot(ctx, 0x174300, real, kSlotSeek, pos);
    }
    Write32(self + kPosition, pos);
    ctx->esi = Pop(ctx);
    HostGuardLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x17432c, playback_reader_seek_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x174340, playback_reader_seek_unwind_funclet, 0x261298);

GUEST_FUNCTION(0x1743b0, playback_reader_tell) { PlaybackQuery(ctx, 0x1743c4, kPosition, kSlotTell); }
GUEST_FUNCTION(0x1743d0, playback_reader_total_size) { PlaybackQuery(ctx, 0x1743e4, kSize, kSlotTotalSize); }

// this-call -> 1: closes and deletes the real reader if one was opened.
GUEST_FUNCTION(0x1729c0, playback_reader_close) {
    const uint32_t self = ctx->ecx;
    HostGuardEnter(ctx, kPlaybackCloseName);
    Push(ctx, ctx->esi);
    ctx->esi = self;
    if (const uint32_t real = Read32(self + kReal); real != 0) {
        CallSlot(ctx, 0x1729e0, real, kSlotClose);
        CallSlot(ctx, 0x1729ec, real, kSlotDelete, 1u);
        Write32(self + kReal, 0);
    }
    ctx->eax = 1;
    ctx->esi = Pop(ctx);
    HostGuardLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x172a20, playback_reader_close_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x172a34, playback_reader_close_unwind_funclet, 0x260920);

GUEST_FUNCTION(0x1744d0, playback_reader_destruct) {
    const uint32_t self = ctx->ecx;
    HostGuardEnter(ctx, kPlaybackDestructName);
    Push(ctx, ctx->esi);
    ctx->esi = self;
    Write32(self, kPlaybackVtable);
    ctx->ecx = self;
    Call(ctx, 0x1744e8, playback_reader_close);
    Write32(self, kBaseVtable);
    ctx->esi = Pop(ctx);
    HostGuardLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x174523, playback_reader_destruct_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x174537, playback_reader_destruct_unwind_funclet, 0x2613a0);

// this-call (flags), ret 4 -> this.
GUEST_FUNCTION(0x1744a0, playback_reader_delete) { DeleteObject(ctx, 0x1744a8, playback_reader_destruct); }
