// The sound source file's second share: the destroy-step and post-load overrides of its
// classes, the lip-sync key accessors, and the sound objects themselves: the duration of
// a sound's data, the load routine that converts WAVE data for the audio subsystem, the
// serialisers of the sound and of the 84-byte data object, and their lifetimes.
//
// The serialisers and the load routine have no frame handler of their own in the image,
// so they run under host guards that carry their name texts; their catch blocks are
// reached by nothing and stay untranslated.
#include <initializer_list>

#include "guest/engine/object_system/object_destructors.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x11550, member_dword_4_get);
GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x14a10, archive_get_third_version);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x31a60, wide_string_serialize);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x36fe0, object_serialize_base);
GUEST_EXTERN(0x38e70, object_post_load_base);
GUEST_EXTERN(0x39020, object_base_destruct);
GUEST_EXTERN(0x3b650, object_destroy_base);
GUEST_EXTERN(0x63ee0, lazy_byte_array_destroy);
GUEST_EXTERN(0x63f80, lazy_byte_array_load);
GUEST_EXTERN(0x7ed30, wave_to_8bit_half_rate);
GUEST_EXTERN(0x7eeb0, wave_to_8bit);
GUEST_EXTERN(0x7efd0, wave_half_rate);
GUEST_EXTERN(0x7f500, lazy_data_rewind);
GUEST_EXTERN(0x7f5a0, wave_info_construct);
GUEST_EXTERN(0x7f660, wave_info_parse);
GUEST_EXTERN(0x7f920, wave_info_write_back);
GUEST_EXTERN(0x7fe10, lazy_data_read);
GUEST_EXTERN(0x7ffd0, lazy_byte_array_serialize);

namespace guest {
namespace {
constexpr uint32_t kObjectFlags = 28;
// The audio subsystem objects (0 when there is none) and their slots used here.
constexpr uint32_t kAudioSubsystem = 0x448390, kAudioSubsystemB = 0x44838c;
constexpr uint32_t kAudioDestroyedSlot = 0x70 / 4, kAudioDestroyedSlotB = 0x74 / 4;
constexpr uint32_t kAudioRegisterSlot = 0x6c / 4, kAudioWantsConversionSlot = 0x84 / 4,
                   kAudioFileDurationSlot = 0x9c / 4;
constexpr uint32_t kEngineSwitch = 0x2c512c;    // nonzero: loaded sounds are neither converted nor registered
constexpr uint32_t kLazyLoadSwitch = 0x2c5158;  // nonzero: lazily loaded arrays stay on disk
constexpr uint32_t kEmptyWideText = 0x2298a8;

// The guard frames of the overrides: [ebp-0x14] this, caught text at [ebp-0x18], thrown
// one at [ebp-0x1c].
constexpr uint32_t kGuardLocals = 0x10;

// object196_a's playback fields and its key track (LipSyncKey records of 16 bytes).
constexpr uint32_t kKeyTrack = 124, kKeyIndex = 136, kTrackElapsed = 140, kKeyBlend = 144, kDefaultKey = 148,
                   kStartDelay = 180, kPlayback184 = 184, kPlayback188 = 188, kPlaybackFlags = 192;
constexpr uint32_t kPlaybackStateBits = 0xf;
constexpr uint32_t kKeyBytes = 16;

// LazyByteArray and SoundDataRecord.
constexpr uint32_t kLazyFilePosition = 8, kLazyReadPosition = 12, kLazyBytes = 20, kLazyCount = 24;
constexpr uint32_t kRecordOwner = 32;
// The sound (object104_e) and the data object (object84_a).
constexpr uint32_t kRecordAt = 40, kArrayAt = 60, kArrayCountAt = 64, kOwnerWordAt = 72;
constexpr uint32_t kSoundFormat = 76, kSoundDataSize = 80, kSoundDuration = 84, kSoundFileName = 92;
constexpr uint32_t kDataName = 72, kDataSize = 76;
constexpr uint32_t kSoundVtable = 0x245170, kDataVtable = 0x245030, kSoundRecordVtable = 0x245028,
                   kLazyRecordVtable = 0x23f0fc;
constexpr uint32_t kDurationNotComputed = 0xbf800000;  // -1.0f, an immediate
// Format-name texts.
constexpr uint32_t kFormatA = 0x244f8c, kFormatB = 0x244f6c, kFormatC = 0x244f64;
constexpr uint32_t kAddName = 1;
// Floats: the threshold below which a duration counts as not computed, and the factor K.
constexpr uint32_t kDurationThreshold = 0x22a038, kDurationFactor = 0x23fc60;
// Sample rates of 22,050 or more are halved; the limit is an immediate of the code.
constexpr uint32_t kHalvedRateLimit = 22050;
constexpr uint32_t kMinConvertedBytes = 5;
// WaveInfo fields read here.
constexpr uint32_t kWaveRateAt = 0, kWaveBitsAt = 12, kWaveChannelsAt = 16, kWaveDataSize = 44;
constexpr uint32_t kWaveInfoBytes = 68;
// ArchiveObject: loading and saving words; virtual slots.
constexpr uint32_t kArchiveLoading = 16, kArchiveSaving = 20;
constexpr uint32_t kArchiveCountSlot = 0x14 / 4, kArchiveNameSlot = 0x1c / 4;
constexpr uint32_t kFileNameVersion = 19;  // archives from this version on store the file name

// ---- destroy-step and post-load overrides ----

// this-call, plain ret: the audio subsystem at `audio` (when there is one) is told through
// `slot`, then the root destroy step.
void DestroyOverride(GuestContext* ctx, uint32_t handler, uint32_t audio, uint32_t slot, uint32_t notify_return,
                     uint32_t root_return) {
    GuardFrameEnter(ctx, handler, kGuardLocals);
    ctx->esi = ctx->ecx;
    Write32(ctx->ebp - 0x14, ctx->esi);
    SetTryState(ctx, 0);
    if (audio != 0) {
        ctx->eax = Read32(audio);
        if (ctx->eax != 0) CallThiscall(ctx, notify_return, VirtualTarget(ctx->eax, slot), ctx->eax, ctx->esi);
    }
    CallThiscall(ctx, root_return, object_destroy_base, ctx->esi);
    GuardFrameLeave(ctx);
    Ret(ctx);
}

// this-call, plain ret: the root post-load step.
void PostLoadOverride(GuestContext* ctx, uint32_t handler, uint32_t base_return) {
    GuardFrameEnter(ctx, handler, kGuardLocals);
    ctx->esi = ctx->ecx;
    Write32(ctx->ebp - 0x14, ctx->esi);
    SetTryState(ctx, 0);
    CallThiscall(ctx, base_return, object_post_load_base, ctx->esi);
    GuardFrameLeave(ctx);
    Ret(ctx);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x7ec10, destroy_override_a) {
    DestroyOverride(ctx, 0x19ebc0, kAudioSubsystem, kAudioDestroyedSlot, 0x7ec40, 0x7ec47);
}
GUEST_RETHROW_FUNCLET(0x7ec64, destroy_override_a_rethrow_funclet, -0x18, -0x1c, eax, ecx);
GUEST_UNWIND_FUNCLET(0x7ec78, destroy_override_a_unwind_funclet, 0x244c8c);
// The history block's return from the append: the rethrow of the exception in flight.
GUEST_ENTRY(0x7ec87, destroy_override_a_unwind_funclet_7ec87) {
    GuardRethrowInFlight(ctx, 0x7ec93, guest_cxx_throw);
}
GUEST_FUNCTION(0x7ecb0, post_load_override_a) { PostLoadOverride(ctx, 0x19ebd0, 0x7ecd6); }
GUEST_RETHROW_FUNCLET(0x7ece6, post_load_override_a_rethrow_funclet, -0x18, -0x1c, eax, ecx);
GUEST_UNWIND_FUNCLET(0x7ecfa, post_load_override_a_unwind_funclet, 0x244cac);
GUEST_FUNCTION(0x7f230, destroy_override_b) {
    DestroyOverride(ctx, 0x19ec10, kAudioSubsystemB, kAudioDestroyedSlotB, 0x7f260, 0x7f267);
}
GUEST_RETHROW_FUNCLET(0x7f284, destroy_override_b_rethrow_funclet, -0x18, -0x1c, eax, ecx);
GUEST_UNWIND_FUNCLET(0x7f298, destroy_override_b_unwind_funclet, 0x244d74);
GUEST_FUNCTION(0x7f2d0, post_load_override_b) { PostLoadOverride(ctx, 0x19ec20, 0x7f2f6); }
GUEST_RETHROW_FUNCLET(0x7f306, post_load_override_b_rethrow_funclet, -0x18, -0x1c, eax, ecx);
GUEST_UNWIND_FUNCLET(0x7f31a, post_load_override_b_unwind_funclet, 0x244d94);
// tree-check return-address: this override tells no audio subsystem (its address is 0), so the
// notification call whose return address is given as 0 is never made.
GUEST_FUNCTION(0x7f350, destroy_override_c) { DestroyOverride(ctx, 0x19ec30, 0, 0, 0, 0x7f376); }
GUEST_RETHROW_FUNCLET(0x7f386, destroy_override_c_rethrow_funclet, -0x18, -0x1c, eax, ecx);
GUEST_UNWIND_FUNCLET(0x7f39a, destroy_override_c_unwind_funclet, 0x244db8);
GUEST_FUNCTION(0x7f3d0, post_load_override_c) { PostLoadOverride(ctx, 0x19ec40, 0x7f3f6); }
GUEST_RETHROW_FUNCLET(0x7f406, post_load_override_c_rethrow_funclet, -0x18, -0x1c, eax, ecx);
GUEST_UNWIND_FUNCLET(0x7f41a, post_load_override_c_unwind_funclet, 0x244ddc);
// The history block's rethrow call itself, its two zero arguments pushed.
GUEST_ENTRY(0x7f430, post_load_override_c_unwind_funclet_7f430) {
    Call(ctx, 0x7f435, guest_cxx_throw);
    Unreachable(ctx, 0x7f435);
}

// ---- lip-sync keys ----

// this-call, plain ret: back to the first key with no elapsed time, blend or delay; the
// flags above bit 3 stay.
GUEST_FUNCTION(0x7f450, lipsync_playback_reset) {
    for (uint32_t field : {kKeyIndex, kTrackElapsed, kKeyBlend, kStartDelay, kPlayback184, kPlayback188})
        Write32(ctx->ecx + field, 0);
    Write32(ctx->ecx + kPlaybackFlags, Read32(ctx->ecx + kPlaybackFlags) & ~kPlaybackStateBits);
    return Ret(ctx);
}
// Begins inside an instruction of the reset; no more is given.
GUEST_UNTRANSLATED_ENTRY(0x7f46a, lipsync_playback_reset_7f46a);

// this-call (index), ret 4: eax = the key's address; the index is not checked.
GUEST_FUNCTION(0x7f5c0, key_array_element) {
    ctx->eax = Read32(ctx->ecx) + kKeyBytes * Arg(ctx, 0);
    return Ret(ctx, 4);
}

// this-call, plain ret: eax = the key at the current index, or the default key once the
// index is at or past the end of the track.
GUEST_FUNCTION(0x7fc40, lipsync_current_key) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x7fc4e, member_dword_4_get, ctx->esi + kKeyTrack);
    const uint32_t index = Read32(ctx->esi + kKeyIndex);
    if (S32(index) < S32(ctx->eax)) {
        CallThiscall(ctx, 0x7fc5c, key_array_element, ctx->esi + kKeyTrack, index);
    } else {
        ctx->eax = ctx->esi + kDefaultKey;
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (capacity), ret 4: count 0, max = capacity, then the reallocation entered by
// a jump with the argument slot rewritten to the key size, so that its return pops it.
GUEST_FUNCTION(0x80160, key_array_empty) {
    Write32(ctx->ecx + 4, 0);
    Write32(ctx->ecx + 8, Arg(ctx, 0));
    SetStack(ctx, 4, kKeyBytes);
    return TailCall(ctx, dyn_array_realloc);
}

// ---- sound data: duration, load ----

namespace guest {
namespace {
// Whether the sound's format name is the name of `text` (added to the name table when
// missing), looked up into the 4-byte slot at `slot`.
bool FormatIs(GuestContext* ctx, uint32_t sound, uint32_t text, uint32_t slot, uint32_t lookup_return) {
    CallThiscall(ctx, lookup_return, name_find_or_add, slot, text, kAddName);
    return Read32(slot) == Read32(sound + kSoundFormat);
}

// K × numerator / divisor in double precision (the numerator unsigned, the divisor
// signed, as the header formats load it; the WAVE product is loaded the same way), rounded
// to f32; a zero divisor gives an infinity or NaN as the x87 does.
float ScaledDuration(uint32_t numerator, uint32_t divisor) {
    return static_cast<float>(static_cast<double>(ReadF32(kDurationFactor)) * static_cast<double>(numerator) /
                              static_cast<double>(S32(divisor)));
}

// sound_data_duration's frame: [ebp-4] the result, [ebp-8] the name slot, [ebp-0xc] the
// kept read position, [ebp-0x2c] the file header (32 bytes), [ebp-0x70] a WaveInfo.
constexpr uint32_t kDurationLocals = 0x70;
constexpr uint32_t kResultSlot = 4, kNameSlot = 8, kKeptReadSlot = 0xc, kHeaderSlot = 0x2c, kWaveSlot = 0x70;
static_assert(kWaveSlot - kHeaderSlot >= kWaveInfoBytes);

// Reads `size` bytes of the on-disk header from the start, keeping only the read position.
void ReadFileHeader(GuestContext* ctx, uint32_t size, uint32_t rewind_return, uint32_t read_return) {
    Write32(ctx->ebp - kKeptReadSlot, Read32(ctx->esi + kLazyReadPosition));
    CallThiscall(ctx, rewind_return, lazy_data_rewind, ctx->esi);
    CallThiscall(ctx, read_return, lazy_data_read, ctx->esi, size, ctx->ebp - kHeaderSlot);
    Write32(ctx->esi + kLazyReadPosition, Read32(ctx->ebp - kKeptReadSlot));
}
uint32_t HeaderU32(GuestContext* ctx, uint32_t at) { return Read32(ctx->ebp - kHeaderSlot + at); }
uint32_t HeaderU16(GuestContext* ctx, uint32_t at) { return Read16(ctx->ebp - kHeaderSlot + at); }
}  // namespace
}  // namespace guest

// this-call on a SoundDataRecord, plain ret: the duration in seconds, an f32 pushed on the
// x87 stack; 0.0 when it cannot be told.
GUEST_FUNCTION(0x80180, sound_data_duration) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= kDurationLocals;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->esi + kRecordOwner);
    WriteF32(ctx->ebp - kResultSlot, 0.0f);
    const uint32_t name_slot = ctx->ebp - kNameSlot;
    if (FormatIs(ctx, ctx->edi, kFormatA, name_slot, 0x801a6)) {
        ReadFileHeader(ctx, 28, 0x801c5, 0x801d6);
        const uint32_t divisor = HeaderU32(ctx, 0) * HeaderU16(ctx, 10) * HeaderU16(ctx, 12);
        WriteF32(ctx->ebp - kResultSlot, ScaledDuration(HeaderU32(ctx, 16), divisor));
    } else if (FormatIs(ctx, ctx->edi, kFormatB, name_slot, 0x8024a)) {
        ReadFileHeader(ctx, 32, 0x80265, 0x80276);
        const uint32_t divisor = HeaderU16(ctx, 14) * HeaderU16(ctx, 26) * HeaderU32(ctx, 16);
        WriteF32(ctx->ebp - kResultSlot, ScaledDuration(HeaderU32(ctx, 0), divisor));
    } else if (!FormatIs(ctx, ctx->edi, kFormatC, name_slot, 0x802e3)) {
        CallThiscall(ctx, 0x802f6, lazy_byte_array_load, ctx->esi);
        if (S32(Read32(ctx->esi + kLazyCount)) >= 2) {
            const uint32_t wave = ctx->ebp - kWaveSlot;
            CallThiscall(ctx, 0x80316, wave_info_construct, wave);
            CallThiscall(ctx, 0x80325, wave_info_parse, wave, ctx->esi + kLazyBytes);
            if (ctx->eax != 0) {
                const uint32_t divisor = uint32_t{Read16(Read32(wave + kWaveChannelsAt))} *
                                         Read16(Read32(wave + kWaveBitsAt)) * Read32(Read32(wave + kWaveRateAt));
                if (divisor != 0)
                    WriteF32(ctx->ebp - kResultSlot, ScaledDuration(Read32(wave + kWaveDataSize), divisor));
            }
        }
    } else {
        CallThiscall(ctx, 0x803a1, lazy_byte_array_load, ctx->esi);
        // Data too short to hold the float at byte 4 keeps 0.0: nothing is read past the array.
        if (S32(Read32(ctx->esi + kLazyCount)) >= 8)
            Write32(ctx->ebp - kResultSlot, Read32(Read32(ctx->esi + kLazyBytes) + 4));
    }
    FldF32(ctx, ctx->ebp - kResultSlot);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx);
}

// this-call on the sound, plain ret: its duration on the x87 stack, computed first while
// it is below the threshold (from the data, or from the audio subsystem for a file).
GUEST_FUNCTION(0x80510, object104_e_get_duration) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    if (ReadF32(ctx->esi + kSoundDuration) < ReadF32(kDurationThreshold)) {
        const uint32_t name_count = Read32(ctx->esi + kSoundFileName + 4);
        if (S32(name_count - 1) < 1) {
            CallThiscall(ctx, 0x80545, sound_data_duration, ctx->esi + kRecordAt);
            FstpF32(ctx, ctx->esi + kSoundDuration);
        } else {
            ctx->ecx = Read32(kAudioSubsystem);
            if (ctx->ecx != 0) {
                const uint32_t data = Read32(ctx->esi + kSoundFileName);
                CallThiscall(ctx, 0x8056c, VirtualTarget(ctx->ecx, kAudioFileDurationSlot), ctx->ecx,
                             data != 0 ? data : kEmptyWideText);
                FstpF32(ctx, ctx->esi + kSoundDuration);
            }
        }
    }
    FldF32(ctx, ctx->esi + kSoundDuration);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

namespace guest {
namespace {
// sound_data_load's frame: esi = the record, edi = the owner; [ebp-4] the name slot,
// [ebp-8] whether the data was on disk, [ebp-0x4c] a WaveInfo. Its own host guard lies
// below the saved esi and edi; each inner block adds one of its own. The image does not
// record which steps each inner block covers: each here wraps one step, taken in the
// order in which the blocks' catch blocks lie.
constexpr uint32_t kLoadLocals = 0x4c;
constexpr uint32_t kLoadNameSlot = 4, kWasOnDiskSlot = 8, kLoadWaveSlot = 0x4c;
constexpr uint32_t kLoadName = 0x245120;
constexpr uint32_t kBlockFormatA = 0x2450fc, kBlockFormatB = 0x2450f8, kBlockLoad = 0x2450f4,
                   kBlockFormatC = 0x2450f0, kBlockDurationC = 0x2450ec, kBlockRegisterC = 0x2450e8,
                   kBlockDuration = 0x2450e4, kBlockWantsConversion = 0x2450e0, kBlockParse = 0x2450dc,
                   kBlockConvert = 0x2450c0, kBlockRegister = 0x24509c;

bool LoadFormatIs(GuestContext* ctx, uint32_t text, uint32_t block, uint32_t lookup_return) {
    HostGuardEnter(ctx, block);
    const bool same = FormatIs(ctx, ctx->edi, text, ctx->ebp - kLoadNameSlot, lookup_return);
    HostGuardLeave(ctx);
    return same;
}

// The owner's duration from its data.
void StoreOwnerDuration(GuestContext* ctx, uint32_t block, uint32_t duration_return) {
    HostGuardEnter(ctx, block);
    CallThiscall(ctx, duration_return, sound_data_duration, ctx->esi);
    FstpF32(ctx, ctx->edi + kSoundDuration);
    HostGuardLeave(ctx);
}

// The owner's data size, then its registration while there is an audio subsystem and
// the engine switch is off.
void RegisterOwner(GuestContext* ctx, uint32_t block, uint32_t register_return) {
    HostGuardEnter(ctx, block);
    Write32(ctx->edi + kSoundDataSize, Read32(ctx->esi + kLazyCount));
    ctx->ecx = Read32(kAudioSubsystem);
    if (ctx->ecx != 0 && Read32(kEngineSwitch) == 0)
        CallThiscall(ctx, register_return, VirtualTarget(ctx->ecx, kAudioRegisterSlot), ctx->ecx, ctx->edi);
    HostGuardLeave(ctx);
}

// Entry 1 (0x817bc): the epilogue, esp at the routine's host guard.
void sound_data_load_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto epilogue;
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= kLoadLocals;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->esi + kRecordOwner);
    HostGuardEnter(ctx, kLoadName);
    Write32(ctx->ebp - kWasOnDiskSlot, S32(Read32(ctx->esi + kLazyFilePosition)) > 0 ? 1 : 0);
    // Formats A and B stay on disk.
    if (LoadFormatIs(ctx, kFormatA, kBlockFormatA, 0x81290)) goto epilogue;
    if (LoadFormatIs(ctx, kFormatB, kBlockFormatB, 0x812d0)) goto epilogue;
    HostGuardEnter(ctx, kBlockLoad);
    CallThiscall(ctx, 0x81360, lazy_byte_array_load, ctx->esi);
    HostGuardLeave(ctx);
    if (Read32(ctx->ebp - kWasOnDiskSlot) == 0) goto epilogue;
    if (LoadFormatIs(ctx, kFormatC, kBlockFormatC, 0x81488)) {
        StoreOwnerDuration(ctx, kBlockDurationC, 0x814e8);
        RegisterOwner(ctx, kBlockRegisterC, 0x8153c);
        goto epilogue;
    }
    StoreOwnerDuration(ctx, kBlockDuration, 0x815b4);
    {
        HostGuardEnter(ctx, kBlockWantsConversion);
        bool wanted = false;
        ctx->ecx = Read32(kAudioSubsystem);
        if (ctx->ecx != 0) {
            CallThiscall(ctx, 0x815f6, VirtualTarget(ctx->ecx, kAudioWantsConversionSlot), ctx->ecx);
            wanted = ctx->eax != 0 && Read32(kEngineSwitch) == 0;
        }
        HostGuardLeave(ctx);
        if (wanted) {
            const uint32_t wave = ctx->ebp - kLoadWaveSlot;
            HostGuardEnter(ctx, kBlockParse);
            CallThiscall(ctx, 0x81660, wave_info_construct, wave);
            CallThiscall(ctx, 0x81670, wave_info_parse, wave, ctx->esi + kLazyBytes);
            HostGuardLeave(ctx);
            // The parsed data size compared unsigned, as the rate is: the sign is not told.
            if (ctx->eax != 0 && Read32(wave + kWaveDataSize) >= kMinConvertedBytes) {
                HostGuardEnter(ctx, kBlockConvert);
                const bool width = Read16(Read32(wave + kWaveBitsAt)) == 16;
                const bool rate = Read32(Read32(wave + kWaveRateAt)) >= kHalvedRateLimit;
                if (width && rate) {
                    CallThiscall(ctx, 0x81740, wave_to_8bit_half_rate, wave);
                } else if (width) {
                    CallThiscall(ctx, 0x81748, wave_to_8bit, wave);
                } else if (rate) {
                    CallThiscall(ctx, 0x81750, wave_half_rate, wave);
                }
                CallThiscall(ctx, 0x81770, wave_info_write_back, wave, ctx->esi + kLazyBytes);
                HostGuardLeave(ctx);
            }
        }
    }
    RegisterOwner(ctx, kBlockRegister, 0x817b0);
epilogue:
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    Ret(ctx);
}
}  // namespace
}  // namespace guest

// this-call on a SoundDataRecord (its load virtual), plain ret.
GUEST_FUNCTION(0x81130, sound_data_load) { sound_data_load_body(ctx, 0); }
GUEST_ENTRY(0x817bc, sound_data_load_817bc) { sound_data_load_body(ctx, 1); }
// Begin inside instructions of the load routine; no more is given.
GUEST_UNTRANSLATED_ENTRY(0x8143f, sound_data_load_8143f);
GUEST_UNTRANSLATED_ENTRY(0x8158b, sound_data_load_8158b);
// The catch blocks of the load routine and its inner blocks: their work is done by the
// host guards, and nothing reaches them.
GUEST_UNTRANSLATED_ENTRY(0x811f2, sound_data_load_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x8120c, sound_data_load_unwind_funclet);
GUEST_UNTRANSLATED_ENTRY(0x8129d, sound_data_load_rethrow_funclet_8129d);
GUEST_UNTRANSLATED_ENTRY(0x812b7, sound_data_load_unwind_funclet_812b7);
GUEST_UNTRANSLATED_ENTRY(0x812db, sound_data_load_rethrow_funclet_812db);
GUEST_UNTRANSLATED_ENTRY(0x812f5, sound_data_load_unwind_funclet_812f5);
GUEST_UNTRANSLATED_ENTRY(0x8136e, sound_data_load_rethrow_funclet_8136e);
GUEST_UNTRANSLATED_ENTRY(0x81388, sound_data_load_unwind_funclet_81388);
GUEST_UNTRANSLATED_ENTRY(0x81496, sound_data_load_rethrow_funclet_81496);
GUEST_UNTRANSLATED_ENTRY(0x814b3, sound_data_load_unwind_funclet_814b3);
GUEST_UNTRANSLATED_ENTRY(0x814f4, sound_data_load_rethrow_funclet_814f4);
GUEST_UNTRANSLATED_ENTRY(0x81511, sound_data_load_unwind_funclet_81511);
GUEST_UNTRANSLATED_ENTRY(0x81549, sound_data_load_rethrow_funclet_81549);
GUEST_UNTRANSLATED_ENTRY(0x81566, sound_data_load_unwind_funclet_81566);
GUEST_UNTRANSLATED_ENTRY(0x815c1, sound_data_load_rethrow_funclet_815c1);
GUEST_UNTRANSLATED_ENTRY(0x815de, sound_data_load_unwind_funclet_815de);
GUEST_UNTRANSLATED_ENTRY(0x81602, sound_data_load_rethrow_funclet_81602);
GUEST_UNTRANSLATED_ENTRY(0x8161f, sound_data_load_unwind_funclet_8161f);
GUEST_UNTRANSLATED_ENTRY(0x8168e, sound_data_load_rethrow_funclet_8168e);
GUEST_UNTRANSLATED_ENTRY(0x816ab, sound_data_load_unwind_funclet_816ab);
GUEST_UNTRANSLATED_ENTRY(0x81784, sound_data_load_rethrow_funclet_81784);
GUEST_UNTRANSLATED_ENTRY(0x817a1, sound_data_load_unwind_funclet_817a1);
GUEST_UNTRANSLATED_ENTRY(0x817c5, sound_data_load_rethrow_funclet_817c5);
GUEST_UNTRANSLATED_ENTRY(0x817e2, sound_data_load_unwind_funclet_817e2);

// ---- serialisers ----

// this-call (archive), ret 4: the root fields, the format name, then the data and (from
// version 19) the file name, or in counting mode the array's count and the data size.
// Lazily loaded arrays stay on disk while it runs.
GUEST_FUNCTION(0x803f0, object104_e_serialize) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x244fa4);
    ctx->ebx = Read32(kLazyLoadSwitch);
    Write32(kLazyLoadSwitch, 1);
    ctx->edi = Read32(ctx->ebp + 8);
    CallThiscall(ctx, 0x80431, object_serialize_base, ctx->esi, ctx->edi);
    CallThiscall(ctx, 0x8044a, VirtualTarget(ctx->edi, kArchiveNameSlot), ctx->edi, ctx->esi + kSoundFormat);
    if (Read32(ctx->edi + kArchiveLoading) != 0 || Read32(ctx->edi + kArchiveSaving) != 0) {
        CallCdecl(ctx, 0x80466, lazy_byte_array_serialize, ctx->edi, ctx->esi + kRecordAt);
        CallThiscall(ctx, 0x80472, archive_get_third_version, ctx->edi);
        if (S32(ctx->eax) >= S32(kFileNameVersion))
            CallCdecl(ctx, 0x8048a, wide_string_serialize, ctx->edi, ctx->esi + kSoundFileName);
    } else {
        CallThiscall(ctx, 0x804ae, VirtualTarget(ctx->edi, kArchiveCountSlot), ctx->edi,
                     Read32(ctx->esi + kArrayCountAt), Read32(ctx->esi + kSoundDataSize));
    }
    Write32(kLazyLoadSwitch, ctx->ebx);
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->ebp = Pop(ctx);
    return Ret(ctx, 4);
}
// Its catch blocks: the host guard does their work and nothing reaches them.
GUEST_UNTRANSLATED_ENTRY(0x804c1, object104_e_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x804d5, object104_e_serialize_unwind_funclet);

namespace guest {
namespace {
// Entry 1 (0x8066e): the epilogue, esp at the host guard, esi and ebp saved above it.
void object84_a_serialize_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto epilogue;
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x244fc8);
    ctx->ecx = Read32(ctx->ebp + 8);
    CallThiscall(ctx, 0x805d1, object_serialize_base, ctx->esi, ctx->ecx);
    ctx->ecx = Read32(ctx->ebp + 8);
    CallThiscall(ctx, 0x805ea, VirtualTarget(ctx->ecx, kArchiveNameSlot), ctx->ecx, ctx->esi + kDataName);
    ctx->ecx = Read32(ctx->ebp + 8);
    if (Read32(ctx->ecx + kArchiveLoading) != 0 || Read32(ctx->ecx + kArchiveSaving) != 0) {
        CallCdecl(ctx, 0x80606, lazy_byte_array_serialize, ctx->ecx, ctx->esi + kRecordAt);
        if (Read32(Read32(ctx->ebp + 8) + kArchiveLoading) != 0)
            Write32(ctx->esi + kDataSize, Read32(ctx->esi + kArrayCountAt));
    } else {
        CallThiscall(ctx, 0x8062a, VirtualTarget(ctx->ecx, kArchiveCountSlot), ctx->ecx,
                     Read32(ctx->esi + kDataSize), Read32(ctx->esi + kDataSize));
    }
epilogue:
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    Ret(ctx, 4);
}
}  // namespace
}  // namespace guest

// this-call (archive), ret 4: the root fields, the name, then the data (its size taken
// from the loaded array), or in counting mode the size twice.
GUEST_FUNCTION(0x80590, object84_a_serialize) { object84_a_serialize_body(ctx, 0); }
GUEST_UNTRANSLATED_ENTRY(0x8063f, object84_a_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x80653, object84_a_serialize_unwind_funclet);
GUEST_ENTRY(0x8066e, object84_a_serialize_8066e) { object84_a_serialize_body(ctx, 1); }

// ---- lifetimes ----

namespace guest {
namespace {
// The common steps of both constructor bodies on esi: the root construction, the class
// vtable, an empty data array, the record's other words and the record's vtable.
void ConstructData(GuestContext* ctx, uint32_t vtable, uint32_t record_vtable, uint32_t base_return,
                   uint32_t realloc_return) {
    CallThiscall(ctx, base_return, object_base_construct, ctx->esi);
    Write32(ctx->esi, vtable);
    Write32(ctx->esi + kArrayAt, 0);
    Write32(ctx->esi + kArrayAt + 4, 0);
    Write32(ctx->esi + kArrayAt + 8, 0);
    CallThiscall(ctx, realloc_return, dyn_array_realloc, ctx->esi + kArrayAt, 1u);
    for (uint32_t field : {44u, 48u, 52u, 56u}) Write32(ctx->esi + field, 0);
    Write32(ctx->esi + kRecordAt, record_vtable);
}

// A routine both called and, while its turn has not come, waiting as an unwind action.
struct Release {
    uint32_t address;
    GuestFunction function;
    uint32_t offset;
};

// this-call, plain ret: vtable, conditional destroy, the members in order, then the root
// destructor. The image gives these destructors' unwind records no address: the members
// still to be released and the root destructor wait as host unwind actions (the next to
// run innermost), each taken off just before its own call.
void DestroyBody(GuestContext* ctx, uint32_t vtable, std::initializer_list<Release> members,
                 std::initializer_list<uint32_t> returns) {
    const uint32_t* ret = returns.begin();
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, vtable);
    HostUnwindActionEnter(ctx, 0x39020, ctx->esi);
    for (auto m = members.end(); m-- != members.begin();) HostUnwindActionEnter(ctx, m->address, ctx->esi + m->offset);
    CallThiscall(ctx, *ret++, object_conditional_destroy, ctx->esi);
    for (const Release& m : members) {
        HostUnwindActionLeave(ctx);
        CallThiscall(ctx, *ret++, m.function, ctx->esi + m.offset);
    }
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, *ret, object_base_destruct, ctx->esi);
    ctx->esi = Pop(ctx);
    Ret(ctx);
}
}  // namespace
}  // namespace guest

// this-call, plain ret.
GUEST_FUNCTION(0x80e80, object84_a_destruct) {
    DestroyBody(ctx, kDataVtable, {{0x63ee0, lazy_byte_array_destroy, kRecordAt}}, {0x80ea0, 0x80eb0, 0x80ec0});
}
// this-call (flags), ret 4.
GUEST_FUNCTION(0x80e60, object84_a_delete) { ObjectDeleteBody(ctx, {0x80e68, 0x80e77, 84, object84_a_destruct}); }

// this-call, plain ret.
GUEST_FUNCTION(0x81ac0, object104_e_destruct) {
    DestroyBody(ctx, kSoundVtable,
                {{0x12000, wide_string_destroy, kSoundFileName}, {0x63ee0, lazy_byte_array_destroy, kRecordAt}},
                {0x81ae0, 0x81af0, 0x81b00, 0x81b10});
}

// this-call, plain ret: eax = the sound, its record owned by itself and its duration not
// yet computed.
GUEST_FUNCTION(0x81b30, object104_e_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ConstructData(ctx, kSoundVtable, kSoundRecordVtable, 0x81b3b, 0x81b5a);
    Write32(ctx->esi + kOwnerWordAt, ctx->esi);
    for (uint32_t field : {kSoundFileName, kSoundFileName + 4, kSoundFileName + 8}) Write32(ctx->esi + field, 0);
    Write32(ctx->esi + kSoundDuration, kDurationNotComputed);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
// this-call (flags), ret 4.
GUEST_FUNCTION(0x81bb0, object104_e_delete) { ObjectDeleteBody(ctx, {0x81bb8, 0x81bc7, 104, object104_e_destruct}); }

// cdecl (memory): the constructor body in line, run only on memory that is not 0. The
// body has no place of its own in the image and the stub ends at 0x81be0, where the key
// lazy array's destructor begins: the body's calls return inside the stub.
GUEST_FUNCTION(0x81bd0, object84_a_internal_construct) {
    ctx->ecx = Arg(ctx, 0);
    if (ctx->ecx == 0) return Ret(ctx);
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ConstructData(ctx, kDataVtable, kLazyRecordVtable, 0x81bd8, 0x81bdd);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
// cdecl (memory).
GUEST_FUNCTION(0x82260, object104_e_internal_construct) { ClassInternalConstruct(ctx, object104_e_construct); }
