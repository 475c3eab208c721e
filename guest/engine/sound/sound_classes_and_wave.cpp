// The sound source file's five class registrations and links with the sound class's getter,
// its lazily loaded byte arrays (the serialiser that leaves the data
// on disk, and the reader that streams it from there) and its RIFF WAVE view: the WaveInfo record that points into a WAVE
// image held in a byte array, its parser, the three in-place sample conversions (to 8 bits,
// to half the rate, or both) and the write-back of the headers after a conversion.
#include <initializer_list>

#include "runtime/kit/class_boilerplate.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x11550, member_dword_4_get);
GUEST_EXTERN(0x118a0, mem_copy_bytes);
GUEST_EXTERN(0x11cb0, dyn_array_byte_address);
GUEST_EXTERN(0x11d40, dyn_array_remove_checked_elem1);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x37fc0, archive_compact_index);
GUEST_EXTERN(0x64030, archive_serialize_dyn_array_a);
GUEST_EXTERN(0x7f5b0, riff_pad_even);

namespace guest {
namespace {
// The classes, registered under the actor package's name text in the getter form.
constexpr uint32_t kActorPackageText = 0x230498;
constexpr uint32_t kSoundFileText = 0x244ea8, kSoundFileFrameHandler = 0x19ee9b;
constexpr ClassRef SoundFileClass(uint32_t global, uint32_t registration, uint32_t link, uint32_t getter = 0) {
    return {global, registration, link, getter, kActorPackageText};
}
constexpr ClassRef kObject104E = SoundFileClass(0x448394, 0x823b0, 0x7f5d0, 0x82650);
constexpr ClassRef kObject84A = SoundFileClass(0x448398, 0x81d30, 0x7fb20);
constexpr ClassRef kObject104F = SoundFileClass(0x44839c, 0x82490, 0x7fbb0);
constexpr ClassRef kObject196A = SoundFileClass(0x4483a0, 0x82570, 0x82680);
constexpr ClassRef kObject44C = SoundFileClass(0x4483a4, 0x7fca0, 0x7fd80);
constexpr ClassRef kObject44A{0x3850d4, 0x3aa10, 0x3c600, 0x3d200};  // the core's, with the core's package text

constexpr ClassRow SoundFileRow(const ClassRef& self, const ClassRef& parent, uint32_t size, uint32_t flags,
                                uint32_t name_text, uint32_t internal_constructor, uint32_t line) {
    return {self, parent, kRootClass, size, flags, name_text, internal_constructor, kNoStaticConstructor,
            kSoundFileFrameHandler, kSoundFileText, line};
}
constexpr ClassRow kObject104ERow = SoundFileRow(kObject104E, kRootClass, 104, 0x40, 0x24533a, 0x82260, 370);
constexpr ClassRow kObject84ARow = SoundFileRow(kObject84A, kRootClass, 84, 0x40, 0x24521e, 0x81bd0, 863);
constexpr ClassRow kObject104FRow = SoundFileRow(kObject104F, kRootClass, 104, 0x40, 0x24534a, 0x82270, 1158);
constexpr ClassRow kObject196ARow = SoundFileRow(kObject196A, kObject104E, 196, 0x40, 0x24535e, 0x82300, 1420);
constexpr ClassRow kObject44CRow = SoundFileRow(kObject44C, kObject44A, 44, 5, 0x244ed6, 0x119a0, 1426);

// LazyByteArray (32 bytes): vtable (+0 the load virtual), archive, file position of the
// count prefix (negated once loaded or read to the end), read position, prefix length,
// and the byte array of the loaded data.
constexpr uint32_t kLazyArchive = 4, kLazyFilePosition = 8, kLazyReadPosition = 12, kLazyPrefixLength = 16,
                   kLazyBytes = 20, kLazyCount = 24;
constexpr uint32_t kLazyLoadSwitch = 0x2c5158;  // nonzero: loading leaves the data on disk
// ArchiveObject: version, loading and saving words; virtual slots.
constexpr uint32_t kArchiveVersion = 4, kArchiveLoading = 16, kArchiveSaving = 20;
// tree-check slot kArchiveBytes: archive slot 1, this-call (data address, length in bytes), ret 8, no result
// tree-check slot kArchivePosition: archive slot 10, this-call, ret, eax = the current position (-1 when it has none)
constexpr uint32_t kArchiveBytes = 1, kArchivePosition = 10, kArchiveSeek = 13, kArchiveAttach = 14;
constexpr uint32_t kEndPositionVersion = 61;  // later versions store the end position in front
// The serialiser's locals below the guard frame's slots: the end position E, the saved
// position P and the read count.
constexpr uint32_t kSerializeLocals = 0x1c;
constexpr uint32_t kEndSlot = 0x20, kPlaceholderSlot = 0x24, kCountSlot = 0x28;

// WaveInfo (68 bytes): addresses into the image and the values parsed from it.
constexpr uint32_t kWaveRateAt = 0, kWaveBytesPerSecondAt = 4, kWaveBlockAlignAt = 8, kWaveBitsAt = 12,
                   kWaveChannelsAt = 16, kWaveSamplesPerBlock = 20, kWaveFormatTag = 22, kWaveParsedBits = 24,
                   kWaveDataSizeAt = 28, kWaveRiffSizeAt = 32, kWaveSamples = 36, kWaveSamplesEnd = 40,
                   kWaveDataSize = 44, kWaveImageEnd = 48, kWaveLoopCount = 52, kWaveLoops = 56,
                   kWaveNewDataSize = 60, kWaveConvertedTo8Bit = 64;
constexpr uint32_t kTagWave = 0x45564157, kTagFmt = 0x20746d66, kTagData = 0x61746164, kTagSmpl = 0x6c706d73;
constexpr uint32_t kXboxAdpcm = 0x69;
constexpr uint32_t kLoopRecordBytes = 24, kSamplerHeaderBytes = 36;

// The guard frames: [ebp-0x10] the saved esp, [ebp-0x14] this, the caught text at
// [ebp-0x18] and the thrown one at [ebp-0x1c]; the parser's copy of the sampler header
// lies below them.
constexpr uint32_t kGuardLocals = 0x10;
constexpr uint32_t kParseLocals = 0x34, kSamplerHeaderSlot = 0x40;  // [ebp-0x40], 36 bytes

uint32_t RecordField(GuestContext* ctx, uint32_t offset) { return Read32(ctx->esi + offset); }

// The chunk scan from the first chunk behind the 12-byte header: eax = the chunk whose tag
// stopped the scan (or the first place past the image). A chunk whose padded size would
// not move the scan forward (sizes 0xFFFFFFF7 and 0xFFFFFFF8, or any that wraps the place
// back over the chunks before it) ends it as if no chunk followed: the guest would scan
// those chunks for ever.
bool ScanForChunk(GuestContext* ctx, uint32_t first, uint32_t tag, uint32_t return_address) {
    const uint32_t end = RecordField(ctx, kWaveImageEnd);
    uint32_t place = first;
    // tree-check counted-loop-wrap: the routine's own test; a chunk that would wrap the place ends the scan below
    while (place + 8 < end && Read32(place) != tag) {
        CallThiscall(ctx, return_address, riff_pad_even, ctx->esi, Read32(place + 4));
        const uint32_t next = place + ctx->eax + 8;
        if (next <= place) return false;
        place = next;
        YieldCheck(ctx);
    }
    ctx->eax = place;
    return true;
}

// The first sample of a 16-bit stream, signed.
int32_t Sample16(uint32_t samples, uint32_t index) { return static_cast<int16_t>(Read16(samples + 2 * index)); }

void HalveRate(GuestContext* ctx) {
    const uint32_t rate_at = RecordField(ctx, kWaveRateAt);
    Write32(rate_at, Read32(rate_at) >> 1);
}

// Steps 3 on of the write-back, from the RIFF size update: esi = the record, ebx = the
// shrink D, the array at [ebp+8]; `from_block_align` enters at the block-align product.
void WriteBackTail(GuestContext* ctx, bool from_block_align) {
    if (!from_block_align) {
        const uint32_t riff_size_at = RecordField(ctx, kWaveRiffSizeAt);
        Write32(riff_size_at, Read32(riff_size_at) - ctx->ebx);
    }
    const uint32_t bits = Read16(RecordField(ctx, kWaveBitsAt));
    const uint32_t block_align = ((bits >> 3) * Read16(RecordField(ctx, kWaveChannelsAt))) & 0xffff;
    Write16(RecordField(ctx, kWaveBlockAlignAt), static_cast<uint16_t>(block_align));
    Write32(RecordField(ctx, kWaveBytesPerSecondAt), block_align * Read32(RecordField(ctx, kWaveRateAt)));
    const uint32_t loop_count = RecordField(ctx, kWaveLoopCount);
    if (loop_count != 0) {
        // G = bits * old size / new size; each position * parsed bits / G.
        ctx->eax = bits * RecordField(ctx, kWaveDataSize);
        ctx->edx = 0;
        Div32(ctx, 0x7f9f0, RecordField(ctx, kWaveNewDataSize));
        ctx->edi = ctx->eax;
        uint32_t loop = RecordField(ctx, kWaveLoops);
        for (uint32_t i = 0; i < loop_count; ++i, loop += kLoopRecordBytes) {
            for (uint32_t offset : {8u, 12u}) {
                ctx->eax = Read32(loop + offset) * RecordField(ctx, kWaveParsedBits);
                ctx->edx = 0;
                Div32(ctx, 0x7fa20, ctx->edi);
                Write32(loop + offset, ctx->eax);
            }
            YieldCheck(ctx);
        }
    }
    // The chunks behind the sample data move down by D, in ascending order.
    const uint32_t samples_end = RecordField(ctx, kWaveSamplesEnd);
    const uint32_t tail = RecordField(ctx, kWaveImageEnd) - samples_end;
    for (uint32_t k = 0; k < tail; ++k) Write8(samples_end - ctx->ebx + k, Read8(samples_end + k));
    const uint32_t array = Read32(ctx->ebp + 8);
    CallThiscall(ctx, 0x7fa90, member_dword_4_get, array);
    CallThiscall(ctx, 0x7faa0, dyn_array_remove_checked_elem1, array, ctx->eax - ctx->ebx, ctx->ebx);
    ctx->eax = 1;
    GuardFrameLeave(ctx);
}
}  // namespace
}  // namespace guest

// ---- class registry ----
// Registrations: cdecl (package-name text), plain ret: eax = the record, or 0 after the
// assertion. Links: no arguments; the finishing virtual is an ordinary call. The forms'
// calls push the routine's entry: no return addresses are given for them.
// The registrations keep the class form's frame (registers and the block local below the
// registration record, no ebp frame) where the game's routines push ebp first: they have
// no catch blocks or unwind actions of their own that would read the frame through ebp, so
// only a stack walk could tell the two apart.
GUEST_FUNCTION(0x823b0, class_register_object104_e) { ClassRegisterGetterForm(ctx, kObject104ERow); }
GUEST_FUNCTION(0x7f5d0, class_link_object104_e) { ClassLinkGetterForm(ctx, kObject104ERow); }
// eax = the sound class's record, registered and linked on first use.
GUEST_FUNCTION(0x82650, class_get_object104_e) { ClassGetter(ctx, kObject104E, 0x82650, 0x82650); }
GUEST_FUNCTION(0x81d30, class_register_object84_a) { ClassRegisterGetterForm(ctx, kObject84ARow); }
// At the first push of the four zeros for dword4_construct: the record's arguments from
// the static routine to the class-name text pushed, the allocation in the local.
GUEST_ENTRY(0x81d8c, class_register_object84_a_81d8c) {
    ClassRegisterGetterForm(ctx, kObject84ARow, ClassRegisterFrom::kGetterBlockZeros, 0x81d8c);
}
GUEST_FUNCTION(0x7fb20, class_link_object84_a) { ClassLinkGetterForm(ctx, kObject84ARow); }
GUEST_FUNCTION(0x82490, class_register_object104_f) { ClassRegisterGetterForm(ctx, kObject104FRow); }
GUEST_FUNCTION(0x7fbb0, class_link_object104_f) { ClassLinkGetterForm(ctx, kObject104FRow); }
GUEST_FUNCTION(0x82570, class_register_object196_a) { ClassRegisterGetterForm(ctx, kObject196ARow); }
GUEST_FUNCTION(0x82680, class_link_object196_a) { ClassLinkGetterForm(ctx, kObject196ARow); }
GUEST_FUNCTION(0x7fca0, class_register_object44_c) { ClassRegisterGetterForm(ctx, kObject44CRow); }
GUEST_FUNCTION(0x7fd80, class_link_object44_c) { ClassLinkGetterForm(ctx, kObject44CRow); }

// this-call: makes a loaded or finished record readable from disk again, from its start.
GUEST_FUNCTION(0x7f500, lazy_data_rewind) {
    GuardFrameEnter(ctx, 0x19ec50, kGuardLocals);
    Write32(ctx->ebp - 0x14, ctx->ecx);
    SetTryState(ctx, 0);
    const uint32_t position = Read32(ctx->ecx + kLazyFilePosition);
    if (S32(position) < 0) Write32(ctx->ecx + kLazyFilePosition, 0u - position);
    Write32(ctx->ecx + kLazyReadPosition, 0);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x7f550, lazy_data_rewind_rethrow_funclet, -0x18, -0x1c, eax, ecx);
GUEST_UNWIND_FUNCLET(0x7f564, lazy_data_rewind_unwind_funclet, 0x244e04);

// this-call (byte count, destination), ret 8: eax = the bytes read from the data on disk
// at the read position; the archive's position is put back. The read position advances
// by the count asked for; reaching the end negates the file position.
GUEST_FUNCTION(0x7fe10, lazy_data_read) {
    GuardFrameEnter(ctx, 0x19ec80, kGuardLocals);
    ctx->esi = ctx->ecx;
    Write32(ctx->ebp - 0x14, ctx->esi);
    SetTryState(ctx, 0);
    if (S32(Read32(ctx->esi + kLazyFilePosition)) <= 0) {
        ctx->eax = 0;
        GuardFrameLeave(ctx);
        return Ret(ctx, 8);
    }
    ctx->edi = Read32(ctx->esi + kLazyArchive);
    CallThiscall(ctx, 0x7fe40, VirtualTarget(ctx->edi, kArchivePosition), ctx->edi);
    ctx->ebx = ctx->eax;  // S
    if (Read32(ctx->esi + kLazyCount) == 0) {
        // The count prefix is read into the count word while the array is not loaded.
        CallThiscall(ctx, 0x7fe60, VirtualTarget(ctx->edi, kArchiveSeek), ctx->edi,
                     Read32(ctx->esi + kLazyFilePosition));
        CallCdecl(ctx, 0x7fe70, archive_compact_index, ctx->edi, ctx->esi + kLazyCount);
        CallThiscall(ctx, 0x7fe80, VirtualTarget(ctx->edi, kArchivePosition), ctx->edi);
        Write32(ctx->esi + kLazyPrefixLength, ctx->eax - Read32(ctx->esi + kLazyFilePosition));
    }
    CallThiscall(ctx, 0x7feb0, VirtualTarget(ctx->edi, kArchiveSeek), ctx->edi,
                 Read32(ctx->esi + kLazyFilePosition) + Read32(ctx->esi + kLazyPrefixLength) +
                     Read32(ctx->esi + kLazyReadPosition));
    const uint32_t wanted = Read32(ctx->ebp + 8);
    const uint32_t remaining = Read32(ctx->esi + kLazyCount) - Read32(ctx->esi + kLazyReadPosition);
    const uint32_t count = S32(wanted) <= S32(remaining) ? wanted : remaining;
    CallThiscall(ctx, 0x7fee0, VirtualTarget(ctx->edi, kArchiveBytes), ctx->edi, Read32(ctx->ebp + 12), count);
    Push(ctx, count);
    const uint32_t read_position = Read32(ctx->esi + kLazyReadPosition) + wanted;
    Write32(ctx->esi + kLazyReadPosition, read_position);
    if (S32(read_position) >= S32(Read32(ctx->esi + kLazyCount))) {
        const uint32_t negated = 0u - Read32(ctx->esi + kLazyFilePosition);
        Write32(ctx->esi + kLazyFilePosition, negated);
        Write32(ctx->esi + kLazyReadPosition, negated);
    }
    CallThiscall(ctx, 0x7ff40, VirtualTarget(ctx->edi, kArchiveSeek), ctx->edi, ctx->ebx);
    ctx->eax = Pop(ctx);
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
// Begins inside an instruction of the reader; no more is given.
GUEST_UNTRANSLATED_ENTRY(0x7ff02, lazy_data_read_7ff02);
GUEST_RETHROW_FUNCLET(0x7ff7e, lazy_data_read_rethrow_funclet, -0x18, -0x1c, eax, ecx);
GUEST_UNWIND_FUNCLET(0x7ff92, lazy_data_read_unwind_funclet, 0x244ef4);

namespace guest {
namespace {
enum SerializeEntry {
    kSerializeStart, kSerializeLoadingTest, kSerializeLoading, kSerializeLoadSeekPush, kSerializeLoadSeekThis,
    kSerializeLoadSeekCall, kSerializeLoadReturned, kSerializeLoadUnlinkHead, kSerializeLoadUnlink,
    kSerializePopEdi, kSerializePopEsi, kSerializePopEbx, kSerializeDropFrame, kSerializePopEbp, kSerializeReturn,
    kSerializeSaveSeekCall, kSerializeSaveReturned, kSerializeSaveUnlinkHead, kSerializeSaveUnlink,
    kSerializePlain, kSerializePlainPush, kSerializePlainCall,
};

// The serialiser's one body. Across its labels esi = the archive, edi = the record and the
// guard frame is linked with the locals at [ebp-0x20] (E), [ebp-0x24] (P), [ebp-0x28]
// (the count read at old versions). At the final seeks eax = E (the loading branch pushes
// it and loads ecx = esi, then calls through edx = the vtable; the saving branch calls
// with E pushed, ecx = esi and eax = the vtable). The plain serialisation's entries: at
// 0x800FA nothing pushed, at 0x800FC eax = the record's array pushed by the next step,
// at 0x800FE both arguments pushed.
void LazyByteArraySerializeBody(GuestContext* ctx, SerializeEntry entry) {
    switch (entry) {
    case kSerializeStart: break;
    case kSerializeLoadingTest: goto loading_test;
    case kSerializeLoading: goto loading;
    case kSerializeLoadSeekPush: goto load_seek_push;
    case kSerializeLoadSeekThis: goto load_seek_this;
    case kSerializeLoadSeekCall: goto load_seek_call;
    case kSerializeLoadReturned: goto load_returned;
    case kSerializeLoadUnlinkHead: goto unlink_head;
    case kSerializeLoadUnlink: goto unlink;
    case kSerializePopEdi: goto pop_edi;
    case kSerializePopEsi: goto pop_esi;
    case kSerializePopEbx: goto pop_ebx;
    case kSerializeDropFrame: goto drop_frame;
    case kSerializePopEbp: goto pop_ebp;
    case kSerializeReturn: goto return_archive;
    case kSerializeSaveSeekCall: goto save_seek_call;
    case kSerializeSaveReturned: goto load_returned;
    case kSerializeSaveUnlinkHead: goto unlink_head;
    case kSerializeSaveUnlink: goto unlink;
    case kSerializePlain: goto plain;
    case kSerializePlainPush: goto plain_push;
    case kSerializePlainCall: goto plain_call;
    }
    GuardFrameEnter(ctx, 0x19ec90, kSerializeLocals);
    ctx->esi = Read32(ctx->ebp + 8);
    ctx->edi = Read32(ctx->ebp + 12);
    SetTryState(ctx, 0);
    FlagsSub<uint32_t>(ctx, Read32(ctx->esi + kArchiveLoading), 0);
loading_test:  // 0x80000: the branch on the loading word's comparison
    if (CondE(ctx)) goto saving;
loading:  // 0x80002
    if (S32(Read32(ctx->esi + kArchiveVersion)) > S32(kEndPositionVersion)) {
        CallThiscall(ctx, 0x80020, VirtualTarget(ctx->esi, kArchiveBytes), ctx->esi, ctx->ebp - kEndSlot, 4u);
        CallThiscall(ctx, 0x8002a, VirtualTarget(ctx->esi, kArchiveAttach), ctx->esi, ctx->edi);
    } else {
        CallThiscall(ctx, 0x80030, VirtualTarget(ctx->esi, kArchiveAttach), ctx->esi, ctx->edi);
        CallCdecl(ctx, 0x8003c, archive_compact_index, ctx->esi, ctx->ebp - kCountSlot);
        CallThiscall(ctx, 0x80048, VirtualTarget(ctx->esi, kArchivePosition), ctx->esi);
        Write32(ctx->ebp - kEndSlot, Read32(ctx->ebp - kCountSlot) + ctx->eax);
    }
    if (Read32(kLazyLoadSwitch) == 0) CallThiscall(ctx, 0x80058, VirtualTarget(ctx->edi, 0), ctx->edi);
    ctx->eax = Read32(ctx->ebp - kEndSlot);
    ctx->edx = Read32(ctx->esi);
load_seek_push:  // 0x80062: push E
    Push(ctx, ctx->eax);
load_seek_this:  // 0x80063
    ctx->ecx = ctx->esi;
load_seek_call:  // 0x80065
    Call(ctx, 0x80068, Read32(ctx->edx + 4 * kArchiveSeek));
load_returned:  // 0x80068 and 0x800E4: the result is the archive
    ctx->eax = ctx->esi;
unlink_head:  // 0x8006A and 0x800E6
    ctx->ecx = Read32(ctx->ebp - 0xc);
unlink:  // 0x8006D and 0x800E9
    Write32(Fs(ctx, 0), ctx->ecx);
pop_edi:
    ctx->edi = Pop(ctx);
pop_esi:
    ctx->esi = Pop(ctx);
pop_ebx:
    ctx->ebx = Pop(ctx);
drop_frame:
    ctx->esp = ctx->ebp;
pop_ebp:
    ctx->ebp = Pop(ctx);
return_archive:
    return Ret(ctx);

saving:
    if (Read32(ctx->esi + kArchiveSaving) == 0 ||
        S32(Read32(ctx->esi + kArchiveVersion)) <= S32(kEndPositionVersion))
        goto plain;
    CallThiscall(ctx, 0x80090, VirtualTarget(ctx->esi, kArchivePosition), ctx->esi);
    Write32(ctx->ebp - kPlaceholderSlot, ctx->eax);
    CallThiscall(ctx, 0x800a0, VirtualTarget(ctx->esi, kArchiveBytes), ctx->esi, ctx->ebp - kPlaceholderSlot, 4u);
    CallCdecl(ctx, 0x800ac, archive_serialize_dyn_array_a, ctx->esi, ctx->edi + kLazyBytes);
    CallThiscall(ctx, 0x800b4, VirtualTarget(ctx->esi, kArchivePosition), ctx->esi);
    Write32(ctx->ebp - kEndSlot, ctx->eax);
    CallThiscall(ctx, 0x800c0, VirtualTarget(ctx->esi, kArchiveSeek), ctx->esi, Read32(ctx->ebp - kPlaceholderSlot));
    CallThiscall(ctx, 0x800d0, VirtualTarget(ctx->esi, kArchiveBytes), ctx->esi, ctx->ebp - kEndSlot, 4u);
    Push(ctx, Read32(ctx->ebp - kEndSlot));
    ctx->ecx = ctx->esi;
    ctx->eax = Read32(ctx->esi);
save_seek_call:  // 0x800E1
    Call(ctx, 0x800e4, Read32(ctx->eax + 4 * kArchiveSeek));
    goto load_returned;

plain:  // 0x800FA
    ctx->eax = ctx->edi + kLazyBytes;
plain_push:  // 0x800FC
    Push(ctx, ctx->eax);
    Push(ctx, ctx->esi);
plain_call:  // 0x800FE
    Call(ctx, 0x80103, archive_serialize_dyn_array_a);
    ctx->esp += 8;
    goto load_returned;
}
}  // namespace
}  // namespace guest

// cdecl (archive, record): eax = the archive. Loading records where the data lies and skips
// it (loading it too while the lazy-load switch is 0); saving at later versions puts the
// end position in front of the array.
GUEST_FUNCTION(0x7ffd0, lazy_byte_array_serialize) { LazyByteArraySerializeBody(ctx, kSerializeStart); }
GUEST_ENTRY(0x80000, lazy_byte_array_serialize_80000) { LazyByteArraySerializeBody(ctx, kSerializeLoadingTest); }
GUEST_ENTRY(0x80002, lazy_byte_array_serialize_80002) { LazyByteArraySerializeBody(ctx, kSerializeLoading); }
GUEST_ENTRY(0x80062, lazy_byte_array_serialize_80062) { LazyByteArraySerializeBody(ctx, kSerializeLoadSeekPush); }
GUEST_ENTRY(0x80063, lazy_byte_array_serialize_80063) { LazyByteArraySerializeBody(ctx, kSerializeLoadSeekThis); }
GUEST_ENTRY(0x80065, lazy_byte_array_serialize_80065) { LazyByteArraySerializeBody(ctx, kSerializeLoadSeekCall); }
GUEST_ENTRY(0x80068, lazy_byte_array_serialize_80068) { LazyByteArraySerializeBody(ctx, kSerializeLoadReturned); }
GUEST_ENTRY(0x8006a, lazy_byte_array_serialize_8006a) { LazyByteArraySerializeBody(ctx, kSerializeLoadUnlinkHead); }
GUEST_ENTRY(0x8006d, lazy_byte_array_serialize_8006d) { LazyByteArraySerializeBody(ctx, kSerializeLoadUnlink); }
GUEST_ENTRY(0x80074, lazy_byte_array_serialize_80074) { LazyByteArraySerializeBody(ctx, kSerializePopEdi); }
GUEST_ENTRY(0x80075, lazy_byte_array_serialize_80075) { LazyByteArraySerializeBody(ctx, kSerializePopEsi); }
GUEST_ENTRY(0x80076, lazy_byte_array_serialize_80076) { LazyByteArraySerializeBody(ctx, kSerializePopEbx); }
GUEST_ENTRY(0x80077, lazy_byte_array_serialize_80077) { LazyByteArraySerializeBody(ctx, kSerializeDropFrame); }
GUEST_ENTRY(0x80079, lazy_byte_array_serialize_80079) { LazyByteArraySerializeBody(ctx, kSerializePopEbp); }
GUEST_ENTRY(0x8007a, lazy_byte_array_serialize_8007a) { LazyByteArraySerializeBody(ctx, kSerializeReturn); }
GUEST_ENTRY(0x800e1, lazy_byte_array_serialize_800e1) { LazyByteArraySerializeBody(ctx, kSerializeSaveSeekCall); }
GUEST_ENTRY(0x800e4, lazy_byte_array_serialize_800e4) { LazyByteArraySerializeBody(ctx, kSerializeSaveReturned); }
GUEST_ENTRY(0x800e6, lazy_byte_array_serialize_800e6) { LazyByteArraySerializeBody(ctx, kSerializeSaveUnlinkHead); }
GUEST_ENTRY(0x800e9, lazy_byte_array_serialize_800e9) { LazyByteArraySerializeBody(ctx, kSerializeSaveUnlink); }
GUEST_ENTRY(0x800f0, lazy_byte_array_serialize_800f0) { LazyByteArraySerializeBody(ctx, kSerializePopEdi); }
GUEST_ENTRY(0x800f1, lazy_byte_array_serialize_800f1) { LazyByteArraySerializeBody(ctx, kSerializePopEsi); }
GUEST_ENTRY(0x800f2, lazy_byte_array_serialize_800f2) { LazyByteArraySerializeBody(ctx, kSerializePopEbx); }
GUEST_ENTRY(0x800f3, lazy_byte_array_serialize_800f3) { LazyByteArraySerializeBody(ctx, kSerializeDropFrame); }
GUEST_ENTRY(0x800f5, lazy_byte_array_serialize_800f5) { LazyByteArraySerializeBody(ctx, kSerializePopEbp); }
GUEST_ENTRY(0x800fa, lazy_byte_array_serialize_800fa) { LazyByteArraySerializeBody(ctx, kSerializePlain); }
GUEST_ENTRY(0x800fc, lazy_byte_array_serialize_800fc) { LazyByteArraySerializeBody(ctx, kSerializePlainPush); }
GUEST_ENTRY(0x800fe, lazy_byte_array_serialize_800fe) { LazyByteArraySerializeBody(ctx, kSerializePlainCall); }
// Decodes inside the serialiser's instructions: the loading word's comparison, the
// loading branch's first instructions, the two stores of the chain head and the plain
// serialisation's call; no more is given.
GUEST_UNTRANSLATED_ENTRY(0x7ffff, lazy_byte_array_serialize_7ffff);
GUEST_UNTRANSLATED_ENTRY(0x80003, lazy_byte_array_serialize_80003);
GUEST_UNTRANSLATED_ENTRY(0x80004, lazy_byte_array_serialize_80004);
GUEST_UNTRANSLATED_ENTRY(0x80007, lazy_byte_array_serialize_80007);
GUEST_UNTRANSLATED_ENTRY(0x80008, lazy_byte_array_serialize_80008);
GUEST_UNTRANSLATED_ENTRY(0x8006e, lazy_byte_array_serialize_8006e);
GUEST_UNTRANSLATED_ENTRY(0x8006f, lazy_byte_array_serialize_8006f);
GUEST_UNTRANSLATED_ENTRY(0x80070, lazy_byte_array_serialize_80070);
GUEST_UNTRANSLATED_ENTRY(0x80071, lazy_byte_array_serialize_80071);
GUEST_UNTRANSLATED_ENTRY(0x80072, lazy_byte_array_serialize_80072);
GUEST_UNTRANSLATED_ENTRY(0x80073, lazy_byte_array_serialize_80073);
GUEST_UNTRANSLATED_ENTRY(0x800ea, lazy_byte_array_serialize_800ea);
GUEST_UNTRANSLATED_ENTRY(0x800eb, lazy_byte_array_serialize_800eb);
GUEST_UNTRANSLATED_ENTRY(0x800ec, lazy_byte_array_serialize_800ec);
GUEST_UNTRANSLATED_ENTRY(0x800ed, lazy_byte_array_serialize_800ed);
GUEST_UNTRANSLATED_ENTRY(0x800ee, lazy_byte_array_serialize_800ee);
GUEST_UNTRANSLATED_ENTRY(0x800ef, lazy_byte_array_serialize_800ef);
GUEST_UNTRANSLATED_ENTRY(0x800ff, lazy_byte_array_serialize_800ff);
GUEST_RETHROW_FUNCLET(0x80122, lazy_byte_array_serialize_rethrow_funclet, -0x18, -0x1c, eax, ecx);
GUEST_UNWIND_FUNCLET(0x80136, lazy_byte_array_serialize_unwind_funclet, 0x244f48);

// this-call: eax = the record, with no loops and no 8-bit conversion recorded.
GUEST_FUNCTION(0x7f5a0, wave_info_construct) {
    Write32(ctx->ecx + kWaveConvertedTo8Bit, 0);
    Write32(ctx->ecx + kWaveLoopCount, 0);
    ctx->eax = ctx->ecx;
    return Ret(ctx);
}

// this-call (n), ret 4: n rounded up to an even count.
GUEST_FUNCTION(0x7f5b0, riff_pad_even) {
    ctx->eax = (Arg(ctx, 0) + 1) & ~1u;
    return Ret(ctx, 4);
}

// this-call (byte array), ret 4: eax = 1 when the image is a WAVE file with "fmt " and
// "data" chunks, else 0 with the fields set so far kept.
GUEST_FUNCTION(0x7f660, wave_info_parse) {
    GuardFrameEnter(ctx, 0x19ec60, kParseLocals);
    ctx->esi = ctx->ecx;
    Write32(ctx->ebp - 0x14, ctx->esi);
    SetTryState(ctx, 0);
    const uint32_t array = Read32(ctx->ebp + 8);
    CallThiscall(ctx, 0x7f682, dyn_array_byte_address, array, 0u);
    ctx->edi = ctx->eax;                                       // B
    CallThiscall(ctx, 0x7f68e, dyn_array_byte_address, array, 0u);
    ctx->ebx = ctx->eax;
    CallThiscall(ctx, 0x7f698, member_dword_4_get, array);
    Write32(ctx->esi + kWaveImageEnd, ctx->ebx + ctx->eax);
    ctx->eax = 0;
    if (Read32(ctx->edi + 8) != kTagWave) {
        GuardFrameLeave(ctx);
        return Ret(ctx, 4);
    }
    Write32(ctx->esi + kWaveRiffSizeAt, ctx->edi + 4);
    const uint32_t end = RecordField(ctx, kWaveImageEnd);
    const uint32_t first = ctx->edi + 12;

    bool scanned = ScanForChunk(ctx, first, kTagFmt, 0x7f6e0);
    if (!scanned || !(ctx->eax + 4 <= end && Read32(ctx->eax) == kTagFmt)) {
        ctx->eax = 0;
        GuardFrameLeave(ctx);
        return Ret(ctx, 4);
    }
    const uint32_t fmt = ctx->eax + 8;
    Write32(ctx->esi + kWaveBitsAt, fmt + 14);
    Write32(ctx->esi + kWaveRateAt, fmt + 4);
    Write32(ctx->esi + kWaveBytesPerSecondAt, fmt + 8);
    Write32(ctx->esi + kWaveBlockAlignAt, fmt + 12);
    Write32(ctx->esi + kWaveChannelsAt, fmt + 2);
    const uint16_t format_tag = Read16(fmt);
    Write16(ctx->esi + kWaveFormatTag, format_tag);
    Write16(ctx->esi + kWaveSamplesPerBlock, format_tag == kXboxAdpcm ? Read16(fmt + 18) : uint16_t{0});

    scanned = ScanForChunk(ctx, first, kTagData, 0x7f760);
    if (!scanned || !(ctx->eax + 4 <= end && Read32(ctx->eax) == kTagData)) {
        ctx->eax = 0;
        GuardFrameLeave(ctx);
        return Ret(ctx, 4);
    }
    const uint32_t data = ctx->eax;
    const uint32_t data_size = Read32(data + 4);
    Write32(ctx->esi + kWaveSamples, data + 8);
    Write32(ctx->esi + kWaveDataSizeAt, data + 4);
    Write32(ctx->esi + kWaveDataSize, data_size);
    Write32(ctx->esi + kWaveParsedBits, Read16(fmt + 14));
    Write32(ctx->esi + kWaveSamplesEnd, data + 8 + data_size);
    Write32(ctx->esi + kWaveNewDataSize, data_size);

    scanned = ScanForChunk(ctx, first, kTagSmpl, 0x7f800);
    if (scanned && ctx->eax + 4 < end && Read32(ctx->eax) == kTagSmpl) {
        ctx->edi = ctx->eax;
        const uint32_t header = ctx->ebp - kSamplerHeaderSlot;
        CallCdecl(ctx, 0x7f83a, mem_copy_bytes, header, ctx->edi + 8, kSamplerHeaderBytes);
        Write32(ctx->esi + kWaveLoopCount, Read32(header + 28));
        Write32(ctx->esi + kWaveLoops, ctx->edi + 44);
    }
    ctx->eax = 1;
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
// Begins inside an instruction of the parser; no more is given.
GUEST_UNTRANSLATED_ENTRY(0x7f6bc, wave_info_parse_7f6bc);
GUEST_RETHROW_FUNCLET(0x7f8ca, wave_info_parse_rethrow_funclet, -0x18, -0x1c, eax, ecx);
GUEST_UNWIND_FUNCLET(0x7f8de, wave_info_parse_unwind_funclet, 0x244e34);

// this-call: 16-bit samples to 8-bit ones at half the rate, with the 1-2-1 filter and
// error diffusion.
GUEST_FUNCTION(0x7ed30, wave_to_8bit_half_rate) {
    GuardFrameEnter(ctx, 0x19ebe0, kGuardLocals);
    ctx->esi = ctx->ecx;
    Write32(ctx->ebp - 0x14, ctx->esi);
    SetTryState(ctx, 0);
    const uint32_t samples = RecordField(ctx, kWaveSamples);
    const uint32_t count = (RecordField(ctx, kWaveDataSize) >> 1) >> 1;
    int32_t previous = Sample16(samples, 0);
    uint32_t remainder = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t even = Sample16(samples, 2 * i), odd = Sample16(samples, 2 * i + 1);
        const uint32_t sum = static_cast<uint32_t>(previous) + 2 * static_cast<uint32_t>(even) +
                             static_cast<uint32_t>(odd) + 0x20000;
        previous = odd;
        const uint32_t value = remainder + sum;
        uint32_t rounded = (value + 512) & 0xfffffc00;
        if (S32(rounded) > 0x3fc00) rounded = 0x3fc00;
        Write8(samples + i, static_cast<uint8_t>(Sar<uint32_t>(rounded, 10)));
        remainder = value - rounded;
        YieldCheck(ctx);
    }
    Write32(ctx->esi + kWaveNewDataSize, count);
    Write16(RecordField(ctx, kWaveBitsAt), 8);
    HalveRate(ctx);
    Write32(ctx->esi + kWaveConvertedTo8Bit, 1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
// Begins inside an instruction of the conversion; no more is given.
GUEST_UNTRANSLATED_ENTRY(0x7ed98, wave_to_8bit_half_rate_7ed98);
GUEST_RETHROW_FUNCLET(0x7ee5f, wave_to_8bit_half_rate_rethrow_funclet, -0x18, -0x1c, eax, ecx);
GUEST_UNWIND_FUNCLET(0x7ee73, wave_to_8bit_half_rate_unwind_funclet, 0x244cd0);

// this-call: 16-bit samples to 8-bit ones at the same rate, with error diffusion.
GUEST_FUNCTION(0x7eeb0, wave_to_8bit) {
    GuardFrameEnter(ctx, 0x19ebf0, kGuardLocals);
    ctx->esi = ctx->ecx;
    Write32(ctx->ebp - 0x14, ctx->esi);
    SetTryState(ctx, 0);
    const uint32_t samples = RecordField(ctx, kWaveSamples);
    const uint32_t count = RecordField(ctx, kWaveDataSize) >> 1;
    uint32_t remainder = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t value = static_cast<uint32_t>(Sample16(samples, i)) + 0x8000 + remainder;
        uint32_t rounded = (value + 127) & 0xffffff00;  // the guest rounds with 127
        if (S32(rounded) > 0xff00) rounded = 0xff00;
        Write8(samples + i, static_cast<uint8_t>(Sar<uint32_t>(rounded, 8)));
        remainder = value - rounded;
        YieldCheck(ctx);
    }
    Write32(ctx->esi + kWaveNewDataSize, count);
    Write16(RecordField(ctx, kWaveBitsAt), 8);
    Write32(ctx->esi + kWaveConvertedTo8Bit, 1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x7ef86, wave_to_8bit_rethrow_funclet, -0x18, -0x1c, eax, ecx);
GUEST_UNWIND_FUNCLET(0x7ef9a, wave_to_8bit_unwind_funclet, 0x244d10);

// this-call: 16- or 8-bit samples to half the rate at the same width; other widths stay.
GUEST_FUNCTION(0x7efd0, wave_half_rate) {
    GuardFrameEnter(ctx, 0x19ec00, kGuardLocals);
    ctx->esi = ctx->ecx;
    Write32(ctx->ebp - 0x14, ctx->esi);
    SetTryState(ctx, 0);
    const uint32_t samples = RecordField(ctx, kWaveSamples);
    const uint32_t bits = Read16(RecordField(ctx, kWaveBitsAt));
    uint32_t remainder = 0;
    if (bits == 16) {
        const uint32_t count = (RecordField(ctx, kWaveDataSize) >> 1) >> 1;
        int32_t previous = Sample16(samples, 0);
        for (uint32_t i = 0; i < count; ++i) {
            const int32_t even = Sample16(samples, 2 * i), odd = Sample16(samples, 2 * i + 1);
            const uint32_t sum = static_cast<uint32_t>(previous) + 2 * static_cast<uint32_t>(even) +
                                 static_cast<uint32_t>(odd) + 0x20000;
            previous = odd;
            const uint32_t value = remainder + sum;
            const uint32_t rounded = (value + 2) & 0x3fffc;
            Write16(samples + 2 * i, static_cast<uint16_t>(Sar<uint32_t>(rounded, 2) - 0x8000));
            remainder = value - rounded;
            YieldCheck(ctx);
        }
        Write32(ctx->esi + kWaveNewDataSize, 2 * count);
        HalveRate(ctx);
    } else if (bits == 8) {
        const uint32_t count = RecordField(ctx, kWaveDataSize) >> 1;
        uint32_t previous = Read8(samples);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t even = Read8(samples + 2 * i), odd = Read8(samples + 2 * i + 1);
            const uint32_t sum = previous + 2 * even + odd;
            previous = odd;
            const uint32_t value = remainder + sum;
            const uint32_t rounded = (value + 2) & 0x3fc;
            Write8(samples + i, static_cast<uint8_t>(Sar<uint32_t>(rounded, 2)));
            remainder = value - rounded;
            YieldCheck(ctx);
        }
        Write32(ctx->esi + kWaveNewDataSize, count);
        HalveRate(ctx);
    }
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x7f1e0, wave_half_rate_rethrow_funclet, -0x18, -0x1c, eax, ecx);
GUEST_UNWIND_FUNCLET(0x7f1f4, wave_half_rate_unwind_funclet, 0x244d44);

// this-call (byte array), ret 4: eax = 1. After a conversion, the new sizes, block align,
// bytes per second and loop positions go into the headers, the chunks behind the samples
// move down and the array loses its tail.
GUEST_FUNCTION(0x7f920, wave_info_write_back) {
    GuardFrameEnter(ctx, 0x19ec70, kGuardLocals);
    ctx->esi = ctx->ecx;
    Write32(ctx->ebp - 0x14, ctx->esi);
    SetTryState(ctx, 0);
    if (RecordField(ctx, kWaveNewDataSize) >= RecordField(ctx, kWaveDataSize)) {
        ctx->eax = 1;
        GuardFrameLeave(ctx);
        return Ret(ctx, 4);
    }
    CallThiscall(ctx, 0x7f960, riff_pad_even, ctx->esi, RecordField(ctx, kWaveDataSize));
    ctx->ebx = ctx->eax;
    CallThiscall(ctx, 0x7f970, riff_pad_even, ctx->esi, RecordField(ctx, kWaveNewDataSize));
    ctx->ebx -= ctx->eax;                                      // D
    Write32(RecordField(ctx, kWaveDataSizeAt), RecordField(ctx, kWaveNewDataSize));
    WriteBackTail(ctx, false);
    return Ret(ctx, 4);
}
// At the RIFF size update: esi = the record, ebx = the shrink, the frame as the routine's.
GUEST_ENTRY(0x7f997, wave_info_write_back_7f997) {
    WriteBackTail(ctx, false);
    return Ret(ctx, 4);
}
// At the block-align product: esi = the record, ebx = the shrink, the frame as the routine's.
GUEST_ENTRY(0x7f9b9, wave_info_write_back_7f9b9) {
    WriteBackTail(ctx, true);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x7facf, wave_info_write_back_rethrow_funclet, -0x18, -0x1c, eax, ecx);
GUEST_UNWIND_FUNCLET(0x7fae3, wave_info_write_back_unwind_funclet, 0x244e6c);
