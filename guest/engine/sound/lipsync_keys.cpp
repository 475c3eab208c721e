// The sound source file's third share: lip-sync key tracks (appending keys, building a
// track from a sound's 16-bit samples or at random, advancing it each frame), the key
// arrays with their lazily loaded form and serialisers, the key-track object104_f and
// the lip-sync sound object196_a with their lifetimes; then the end of the translation
// unit: the on/off console command, the console-output routine that the host overrides,
// and the update forwarded to a member.
//
// These routines have no frame handler of their own in the image, so they run under host
// guards that carry their name texts; their catch blocks are reached by nothing and stay
// untranslated.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "guest/engine/containers/array_run_bounds.h"
#include "guest/engine/object_system/object_destructors.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x11560, dyn_array_add);
GUEST_EXTERN(0x11910, dyn_array_construct_count);
GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x11ff0, dyn_array_construct);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x134f0, math_frand);
GUEST_EXTERN(0x13a20, dyn_array_empty_elem1);
GUEST_EXTERN(0x14a20, archive_serialize_1);
GUEST_EXTERN(0x14a60, archive_serialize_4);
GUEST_EXTERN(0x21e60, float_clamp);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x303e0, dyn_array_remove);
GUEST_EXTERN(0x30eb0, parse_command_word);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x31a60, wide_string_serialize);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x36fe0, object_serialize_base);
GUEST_EXTERN(0x37fc0, archive_compact_index);
GUEST_EXTERN(0x39020, object_base_destruct);
GUEST_EXTERN(0x3f700, object_save_config);
GUEST_EXTERN(0x5f310, lazy_loader_construct);
GUEST_EXTERN(0x7f500, lazy_data_rewind);
GUEST_EXTERN(0x7f5a0, wave_info_construct);
GUEST_EXTERN(0x7f660, wave_info_parse);
GUEST_EXTERN(0x7fc40, lipsync_current_key);
GUEST_EXTERN(0x80160, key_array_empty);
GUEST_EXTERN(0x80180, sound_data_duration);
GUEST_EXTERN(0x803f0, object104_e_serialize);
GUEST_EXTERN(0x81ac0, object104_e_destruct);
GUEST_EXTERN(0x81b30, object104_e_construct);

namespace guest {
namespace {
// LipSyncKey: start, end (f32), shape code, 0.
constexpr uint32_t kKeyBytes = 16, kKeyStart = 0, kKeyEnd = 4, kKeyShape = 8, kKeyZero = 12;
// Shape codes.
constexpr uint32_t kShapeRest = 95, kShapeWide = 593, kShapeOpen = 652, kShapeMid = 111, kShapeRoundA = 240,
                   kShapeRoundB = 100, kShapeRoundC = 679;
// Sample magnitudes that choose a shape; immediates of the code.
constexpr uint32_t kLoudest = 1536, kLouder = 1024, kLoud = 768, kQuiet = 512;
// The least time between two samples that may change the shape: a single-precision
// immediate of the code, as are the 0.0 and 1.0 of the weights.
constexpr float kKeyScanStep = 0.1f;
constexpr float kWeightMin = 0.0f, kWeightMax = 1.0f;

// object196_a: the sound's fields used here, then its key track and playback state.
constexpr uint32_t kSoundRecord = 40, kSoundBytes = 60, kSoundFormat = 76, kSoundDataSize = 80,
                   kSoundDuration = 84, kSoundFileName = 92;
constexpr uint32_t kKeyLazyArray = 104, kKeys = 124, kKeyCount = 128, kKeyIndex = 136, kTrackElapsed = 140,
                   kKeyBlend = 144, kDefaultKey = 148, kLipSyncText = 164, kLipSyncFlag = 176, kStartDelay = 180;
// object104_f: its key array and the words behind it.
constexpr uint32_t kTrackLazyArray = 40, kTrackKeyCount = 64, kTrackCount = 72, kTrackWord76 = 76,
                   kTrackWord80 = 80, kTrackWord84 = 84, kTrackKey = 88;
// KeyLazyArray: vtable (+0 the load virtual), archive, file position, read position,
// prefix length, then the key array.
constexpr uint32_t kLazyArchive = 4, kLazyFilePosition = 8, kLazyReadPosition = 12, kLazyKeys = 20;
constexpr uint32_t kArrayData = 0, kArrayCount = 4, kArrayMax = 8;
// Vtables.
constexpr uint32_t kKeyLazyArrayVtable = 0x245124, kObject104FVtable = 0x245230, kObject196AVtable = 0x2452b0;
// Guest constants.
constexpr uint32_t kThresholdK0 = 0x22a038, kBlendD0 = 0x237e68, kKeyEndScaleK1 = 0x23d298;
constexpr uint32_t kRandomD20 = 0x245020, kRandomD18 = 0x245018, kRandomD10 = 0x245010, kRandomD08 = 0x245008,
                   kRandomHalfH = 0x2311c8, kRandomStepF = 0x245000;
constexpr uint32_t kLazyLoadSwitch = 0x2c5158;
// Format-name texts.
constexpr uint32_t kFormatA = 0x244f8c, kFormatB = 0x244f6c, kFormatD = 0x244fec;
constexpr uint32_t kAddName = 1;
// WaveInfo fields read here.
constexpr uint32_t kWaveRateAt = 0, kWaveDataStart = 36, kWaveDataSize = 44, kWaveImageEnd = 48;
// ArchiveObject: version, loading and saving words; virtual slots.
constexpr uint32_t kArchiveVersion = 4, kArchiveLoading = 16, kArchiveSaving = 20;
constexpr uint32_t kArchiveBytes = 0x04 / 4, kArchiveCount = 0x14 / 4, kArchivePosition = 0x28 / 4,
                   kArchiveSeek = 0x34 / 4, kArchiveAttach = 0x38 / 4, kArchiveDetach = 0x3c / 4;
constexpr uint32_t kEndPositionVersion = 61;  // later versions store the end position in front
// The allocator object and its free virtual.
constexpr uint32_t kAllocator = 0x2961a0, kAllocatorFree = 0x08 / 4;

double F32At(uint32_t address) { return static_cast<double>(ReadF32(address)); }

void WriteKey(uint32_t key, float start, float end, uint32_t shape) {
    WriteF32(key + kKeyStart, start);
    WriteF32(key + kKeyEnd, end);
    Write32(key + kKeyShape, shape);
    Write32(key + kKeyZero, 0);
}
}  // namespace
}  // namespace guest

// ---- key tracks ----

// this-call on the lip-sync sound (key), ret 4: the four words of the key added at the end
// of the track.
GUEST_FUNCTION(0x80690, lipsync_key_append) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x806a5, dyn_array_add, ctx->esi + kKeys, 1u, kKeyBytes, 0u);
    const uint32_t element = Read32(ctx->esi + kKeys + kArrayData) + kKeyBytes * ctx->eax;
    const uint32_t key = Stack(ctx, 8);
    for (uint32_t word = 0; word < kKeyBytes; word += 4) Write32(element + word, Read32(key + word));
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

namespace guest {
namespace {
// float_clamp(value, 0.0, 1.0) into the blend weight.
void StoreClampedWeight(GuestContext* ctx, float value, uint32_t clamp_return) {
    CallCdecl(ctx, clamp_return, float_clamp, F32Word(value), F32Word(kWeightMin), F32Word(kWeightMax));
    FstpF32(ctx, ctx->esi + kKeyBlend);
}
}  // namespace
}  // namespace guest

// this-call on the lip-sync sound (time step, blend time: f32), ret 8: al = 1 when the
// current key changed. The start delay runs out first; then the key moves on while the
// elapsed time plus the blend time has passed its end, and keys that end no later than
// they start are skipped.
GUEST_FUNCTION(0x80700, lipsync_track_advance) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    const float step = ReadF32(ctx->esp + 12), blend = ReadF32(ctx->esp + 16);
    ctx->edi = Read32(ctx->esi + kKeyIndex);  // the index before
    const double k0 = F32At(kThresholdK0);
    if (F32At(ctx->esi + kStartDelay) > k0)
        WriteF32(ctx->esi + kStartDelay, static_cast<float>(F32At(ctx->esi + kStartDelay) - step));
    if (Read32(ctx->esi + kKeyCount) == 0 || F32At(ctx->esi + kStartDelay) > k0) {
        SetLo8(ctx->eax, 0);
    } else {
        WriteF32(ctx->esi + kTrackElapsed, static_cast<float>(F32At(ctx->esi + kTrackElapsed) + step));
        // "≤ D0" taken as "not above", so that an unordered blend counts as no blend.
        const bool no_blend = !(static_cast<double>(blend) > ReadF64(kBlendD0));
        if (no_blend) {
            WriteF32(ctx->esi + kKeyBlend, kWeightMax);
        } else {
            StoreClampedWeight(ctx, static_cast<float>(F32At(ctx->esi + kKeyBlend) + static_cast<double>(step) / blend),
                               0x80790);
        }
        while (S32(Read32(ctx->esi + kKeyIndex)) < S32(Read32(ctx->esi + kKeyCount))) {
            CallThiscall(ctx, 0x807e0, lipsync_current_key, ctx->esi);
            const double start = F32At(ctx->eax + kKeyStart), end = F32At(ctx->eax + kKeyEnd);
            if (!(F32At(ctx->esi + kTrackElapsed) + blend > end / F32At(kKeyEndScaleK1)) && !(end <= start)) break;
            Write32(ctx->esi + kKeyIndex, Read32(ctx->esi + kKeyIndex) + 1);
        }
        const bool changed = Read32(ctx->esi + kKeyIndex) != ctx->edi;
        if (changed) {
            if (no_blend) {
                WriteF32(ctx->esi + kKeyBlend, kWeightMax);
            } else {
                StoreClampedWeight(ctx, static_cast<float>(static_cast<double>(step) / blend), 0x80890);
            }
        }
        SetLo8(ctx->eax, changed ? 1 : 0);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

namespace guest {
namespace {
// lipsync_keys_generate's frame: [ebp-4] the name slot, [ebp-8] whether the format is A,
// [ebp-0x18] the working key, [ebp-0x5c] a WaveInfo; esi = the sound.
constexpr uint32_t kGenerateLocals = 0x5c;
constexpr uint32_t kGenNameSlot = 4, kGenFormatASlot = 8, kGenKeySlot = 0x18, kGenWaveSlot = 0x5c;
// A random track stops once this many steps in a row have left its time where it was, a
// stop the guest does not have: there the loop runs for ever once the time has grown so
// large that a step is below half its last bit, or the step factor makes every step 0 or
// negative. While the time still moves, only a draw of exactly 0 leaves it unchanged, and
// 64 of those in a row do not happen; a stuck time repeats at every step.
constexpr uint32_t kStuckSteps = 64;

bool GenerateFormatIs(GuestContext* ctx, uint32_t text, uint32_t lookup_return) {
    const uint32_t slot = ctx->ebp - kGenNameSlot;
    CallThiscall(ctx, lookup_return, name_find_or_add, slot, text, kAddName);
    return Read32(slot) == Read32(ctx->esi + kSoundFormat);
}

// math_frand's value, popped.
double Frand(GuestContext* ctx, uint32_t frand_return) {
    Call(ctx, frand_return, math_frand);
    return FpuPop(ctx);
}

// The random choice between three round shapes.
uint32_t RandomRoundShape(GuestContext* ctx, uint32_t first_return, uint32_t second_return) {
    const double half = ReadF64(kRandomHalfH);
    if (Frand(ctx, first_return) > half) return kShapeRoundA;
    return Frand(ctx, second_return) <= half ? kShapeRoundB : kShapeRoundC;
}

// When the shape changes, the working key ends at `t`, is appended, and a key of the new
// shape starts there.
void ChangeShape(GuestContext* ctx, uint32_t shape, float t, uint32_t append_return) {
    const uint32_t key = ctx->ebp - kGenKeySlot;
    if (shape == Read32(key + kKeyShape)) return;
    WriteF32(key + kKeyEnd, t);
    CallThiscall(ctx, append_return, lipsync_key_append, ctx->esi, key);
    WriteF32(key + kKeyStart, t);
    Write32(key + kKeyShape, shape);
}

void CloseTrack(GuestContext* ctx, float t, uint32_t append_return) {
    const uint32_t key = ctx->ebp - kGenKeySlot;
    WriteF32(key + kKeyEnd, t);
    CallThiscall(ctx, append_return, lipsync_key_append, ctx->esi, key);
}

void RandomTrack(GuestContext* ctx, float length) {
    if (static_cast<double>(length) <= F32At(kThresholdK0)) return;
    float t = 0.0f;
    WriteKey(ctx->ebp - kGenKeySlot, 0.0f, 0.0f, kShapeRest);
    uint32_t stuck = 0;
    while (t < length && stuck < kStuckSteps) {
        // tree-check f32-rounding-unstored: r = f32(math_frand), as the description gives it
        const double r = static_cast<float>(Frand(ctx, 0x80ab0));
        if (r > ReadF64(kRandomD20)) {
            uint32_t shape;
            if (r > ReadF64(kRandomD18)) {
                shape = kShapeWide;
            } else if (r > ReadF64(kRandomD10)) {
                shape = kShapeOpen;
            } else if (r > ReadF64(kRandomD08)) {
                shape = kShapeMid;
            } else if (r <= ReadF64(kRandomHalfH)) {
                shape = kShapeRest;
            } else {
                shape = RandomRoundShape(ctx, 0x80b50, 0x80b70);
            }
            ChangeShape(ctx, shape, t, 0x80bb0);
        }
        const double draw = Frand(ctx, 0x80bd0);
        // tree-check f32-rounding-unstored: t = f32(t + math_frand / F), as the description gives it
        const float next = static_cast<float>(t + draw / F32At(kRandomStepF));
        stuck = next == t ? stuck + 1 : 0;
        t = next;
        YieldCheck(ctx);
    }
    if (t > length) t = length;
    CloseTrack(ctx, t, 0x80c10);
}

// The keys from the sound's 16-bit samples: a new key wherever, at least 0.1 s after the
// last look, the loudness chooses another shape.
void SampleTrack(GuestContext* ctx, uint32_t wave) {
    const uint32_t key = ctx->ebp - kGenKeySlot;
    const uint32_t start = Read32(wave + kWaveDataStart), image_end = Read32(wave + kWaveImageEnd);
    // The chunk's size is trusted only as far as the image holds bytes past the data's start.
    const uint32_t left = image_end > start ? image_end - start : 0;
    const uint32_t samples = std::min(Read32(wave + kWaveDataSize), left) / 2;
    const double rate = static_cast<double>(Read32(Read32(wave + kWaveRateAt)));
    float last = 0.0f, t = 0.0f;
    WriteKey(key, 0.0f, 0.0f, kShapeRest);
    for (uint32_t i = 0; i < samples; ++i) {
        const int16_t sample = static_cast<int16_t>(Read16(start + 2 * i));
        // The magnitude is kept in 16 bits: -32768 stays -32768 and compares above all.
        const uint32_t magnitude = static_cast<uint32_t>(static_cast<int16_t>(sample < 0 ? -sample : sample));
        // tree-check f32-rounding-unstored: t = f32(2 x i / rate), as the description gives it
        t = static_cast<float>(static_cast<double>(2 * i) / rate);
        if (static_cast<double>(t) - last >= static_cast<double>(kKeyScanStep)) {
            uint32_t shape;
            if (magnitude > kLoudest) {
                shape = kShapeWide;
            } else if (magnitude > kLouder) {
                shape = kShapeOpen;
            } else if (magnitude > kLoud) {
                shape = kShapeMid;
            } else if (magnitude <= kQuiet) {
                shape = kShapeRest;
            } else {
                shape = RandomRoundShape(ctx, 0x80cf0, 0x80d10);
            }
            ChangeShape(ctx, shape, t, 0x80d50);
            last = t;
        }
        YieldCheck(ctx);
    }
    CloseTrack(ctx, t, 0x80dc0);
}
}  // namespace
}  // namespace guest

// this-call on the lip-sync sound (track length for a random track: f32), ret 4: a new
// key track from the sound's samples, or a random one when the sound has a file name, is
// of format D or B, or its data does not parse as WAVE (then the track stays empty).
GUEST_FUNCTION(0x808d0, lipsync_keys_generate) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= kGenerateLocals;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t wave = ctx->ebp - kGenWaveSlot;
    CallThiscall(ctx, 0x80900, wave_info_construct, wave);
    CallThiscall(ctx, 0x80915, key_array_empty, ctx->esi + kKeys, 0u);
    if (S32(Read32(ctx->esi + kSoundFileName + 4) - 1) >= 1 || GenerateFormatIs(ctx, kFormatD, 0x80950) ||
        GenerateFormatIs(ctx, kFormatB, 0x80990)) {
        RandomTrack(ctx, ReadF32(ctx->ebp + 8));
    } else {
        Write32(ctx->ebp - kGenFormatASlot, GenerateFormatIs(ctx, kFormatA, 0x809d0) ? 1 : 0);
        const uint32_t record = ctx->esi + kSoundRecord;
        if (Read32(ctx->ebp - kGenFormatASlot) != 0) {
            CallThiscall(ctx, 0x809f0, VirtualTarget(record, 0), record);
        } else {
            CallThiscall(ctx, 0x80a10, sound_data_duration, record);
            FpuPop(ctx);
        }
        CallThiscall(ctx, 0x80a30, wave_info_parse, wave, ctx->esi + kSoundBytes);
        if (ctx->eax != 0) SampleTrack(ctx, wave);
        if (Read32(ctx->ebp - kGenFormatASlot) != 0) {
            CallThiscall(ctx, 0x80e50, lazy_data_rewind, record);
            // chosen inside the routine: 0x80e60 begins the next one
            CallThiscall(ctx, 0x80e58, dyn_array_empty_elem1, ctx->esi + kSoundBytes, 0u);
        }
    }
    ctx->esi = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx, 4);
}

// ---- key arrays ----

// this-call on a key array, plain ret: all keys removed, the storage freed. Where a report
// returns, the removal of the count read from 0 moves nothing and goes on, unless the count
// changed since it was read: then it would move bytes outside the array, and the state is
// failed instead.
GUEST_FUNCTION(0x80ee0, key_array_destruct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t count = Read32(ctx->esi + kArrayCount);
    bool reported = false;
    if (S32(count) < 0) {
        CallCdecl(ctx, 0x80f00, guest_assert_fail, 0x2298c4u, 0x2298e0u, 502u);
        reported = true;
    }
    if (S32(count) > S32(Read32(ctx->esi + kArrayCount))) {
        CallCdecl(ctx, 0x80f20, guest_assert_fail, 0x2298acu, 0x2298e0u, 503u);
        reported = true;
    }
    if (reported && RemovalMoveWritesOutside(Read32(ctx->esi + kArrayCount), 0, count, kKeyBytes))
        FailGuestState(ctx, 0x80ee0, "key_array_destruct: the removal lies outside the array");
    CallThiscall(ctx, 0x80f38, dyn_array_remove, ctx->esi, 0u, count, kKeyBytes);
    const uint32_t data = Read32(ctx->esi + kArrayData);
    if (data != 0) {
        ctx->ecx = Read32(kAllocator);
        CallThiscall(ctx, 0x80f58, VirtualTarget(ctx->ecx, kAllocatorFree), ctx->ecx, data);
    }
    Write32(ctx->esi + kArrayData, 0);
    Write32(ctx->esi + kArrayMax, 0);
    Write32(ctx->esi + kArrayCount, 0);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

namespace guest {
namespace {
// key_array_serialize's frame: ebp frame, [ebp-4] the count read, ebx, esi and edi saved
// at [ebp-8], [ebp-0xc] and [ebp-0x10], then the host guard; esi = the archive, edi = the
// key array, ebx = the element index.
constexpr uint32_t kSerializeKeysLocals = 4, kReadCountSlot = 4;

void SerializeKeyWords(GuestContext* ctx, uint32_t first_return) {
    const uint32_t element = Read32(ctx->edi + kArrayData) + kKeyBytes * ctx->ebx;
    for (uint32_t word = 0; word < 4; ++word)
        CallThiscall(ctx, first_return + 0xc * word, VirtualTarget(ctx->esi, kArchiveBytes), ctx->esi,
                     element + 4 * word, 4u);
}

// Entry 1 (0x810dd): the saving loop's back edge, ebx = the index of the next key.
void key_array_serialize_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto saving_back_edge;
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= kSerializeKeysLocals;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    HostGuardEnter(ctx, 0x245088);
    ctx->esi = Read32(ctx->ebp + 8);
    ctx->edi = Read32(ctx->ebp + 12);
    CallThiscall(ctx, 0x80fc0, VirtualTarget(ctx->esi, kArchiveCount), ctx->esi,
                 Read32(ctx->edi + kArrayCount) * kKeyBytes, Read32(ctx->edi + kArrayMax) * kKeyBytes);
    if (Read32(ctx->esi + kArchiveLoading) != 0) {
        CallCdecl(ctx, 0x80fd8, archive_compact_index, ctx->esi, ctx->ebp - kReadCountSlot);
        Write32(ctx->edi + kArrayMax, Read32(ctx->ebp - kReadCountSlot));
        Write32(ctx->edi + kArrayCount, 0);
        CallThiscall(ctx, 0x80ff0, dyn_array_realloc, ctx->edi, kKeyBytes);
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->ebp - kReadCountSlot)); ++ctx->ebx) {
            const uint32_t count = Read32(ctx->edi + kArrayCount) + 1;
            Write32(ctx->edi + kArrayCount, count);
            if (S32(count) > S32(Read32(ctx->edi + kArrayMax))) {
                Write32(ctx->edi + kArrayMax, count + static_cast<uint32_t>(S32(3 * count) / 8) + 32);
                CallThiscall(ctx, 0x81030, dyn_array_realloc, ctx->edi, kKeyBytes);
            }
            SerializeKeyWords(ctx, 0x81048);
            YieldCheck(ctx);
        }
    } else {
        CallCdecl(ctx, 0x810a0, archive_compact_index, ctx->esi, ctx->edi + kArrayCount);
        ctx->ebx = 0;
        goto saving_test;
    saving_next:
        SerializeKeyWords(ctx, 0x810b4);
        ++ctx->ebx;
    saving_back_edge:  // 0x810dd
        YieldCheck(ctx);
    saving_test:
        if (S32(ctx->ebx) < S32(Read32(ctx->edi + kArrayCount))) goto saving_next;
    }
    ctx->eax = ctx->esi;
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    Ret(ctx);
}
}  // namespace
}  // namespace guest

// cdecl (archive, key array): eax = the archive. The byte counts, then the compact count
// and each key's four words in order.
GUEST_FUNCTION(0x80f90, key_array_serialize) { key_array_serialize_body(ctx, 0); }
GUEST_ENTRY(0x810dd, key_array_serialize_810dd) { key_array_serialize_body(ctx, 1); }
// Begins inside an instruction of the serialiser; no more is given.
GUEST_UNTRANSLATED_ENTRY(0x8101d, key_array_serialize_8101d);
// Its catch blocks: the host guard does their work and nothing reaches them.
GUEST_UNTRANSLATED_ENTRY(0x810f2, key_array_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x81106, key_array_serialize_unwind_funclet);

// this-call on a KeyLazyArray, plain ret: a loaded array is emptied and marked on disk again.
GUEST_FUNCTION(0x81820, key_lazy_array_unload) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24512c);
    const uint32_t position = Read32(ctx->esi + kLazyFilePosition);
    if (S32(position) < 0) {
        Write32(ctx->esi + kLazyKeys + kArrayCount, 0);
        Write32(ctx->esi + kLazyKeys + kArrayMax, 0);
        CallThiscall(ctx, 0x81860, dyn_array_realloc, ctx->esi + kLazyKeys, kKeyBytes);
        Write32(ctx->esi + kLazyFilePosition, 0u - Read32(ctx->esi + kLazyFilePosition));
    }
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x81882, key_lazy_array_unload_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x81896, key_lazy_array_unload_unwind_funclet);

namespace guest {
namespace {
// key_lazy_array_serialize's frame: ebp frame, esi and edi saved, then the host guard;
// esi = the archive, edi = the record; [ebp-4] the skip or end position, [ebp-8] the
// placeholder's position, [ebp-0xc] the count read.
constexpr uint32_t kLazySerializeLocals = 0xc;
constexpr uint32_t kSkipSlot = 4, kPlaceholderSlot = 8, kLazyCountSlot = 0xc;

void SeekTo(GuestContext* ctx, uint32_t position, uint32_t seek_return) {
    CallThiscall(ctx, seek_return, VirtualTarget(ctx->esi, kArchiveSeek), ctx->esi, position);
}
uint32_t ArchivePosition(GuestContext* ctx, uint32_t position_return) {
    CallThiscall(ctx, position_return, VirtualTarget(ctx->esi, kArchivePosition), ctx->esi);
    return ctx->eax;
}
void LoadUnlessSwitched(GuestContext* ctx, uint32_t load_return) {
    if (Read32(kLazyLoadSwitch) == 0) CallThiscall(ctx, load_return, VirtualTarget(ctx->edi, 0), ctx->edi);
}
}  // namespace
}  // namespace guest

// cdecl (archive, KeyLazyArray): eax = the archive. Loading records where the keys lie and
// skips them (loading them too while the lazy-load switch is 0); saving at later versions
// puts the end position in front of the keys.
GUEST_FUNCTION(0x818c0, key_lazy_array_serialize) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= kLazySerializeLocals;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    HostGuardEnter(ctx, 0x245154);
    ctx->esi = Read32(ctx->ebp + 8);
    ctx->edi = Read32(ctx->ebp + 12);
    const bool later = S32(Read32(ctx->esi + kArchiveVersion)) > S32(kEndPositionVersion);
    if (Read32(ctx->esi + kArchiveLoading) != 0) {
        Write32(ctx->ebp - kSkipSlot, 0);
        if (later) {
            CallCdecl(ctx, 0x81920, archive_serialize_4, ctx->esi, ctx->ebp - kSkipSlot);
            CallThiscall(ctx, 0x8192c, VirtualTarget(ctx->esi, kArchiveAttach), ctx->esi, ctx->edi);
            LoadUnlessSwitched(ctx, 0x8193a);
        } else {
            CallThiscall(ctx, 0x81950, VirtualTarget(ctx->esi, kArchiveAttach), ctx->esi, ctx->edi);
            CallCdecl(ctx, 0x8195c, archive_compact_index, ctx->esi, ctx->ebp - kLazyCountSlot);
            const uint32_t position = ArchivePosition(ctx, 0x81968);
            Write32(ctx->ebp - kSkipSlot, position + kKeyBytes * Read32(ctx->ebp - kLazyCountSlot));
            LoadUnlessSwitched(ctx, 0x8197a);
        }
        SeekTo(ctx, Read32(ctx->ebp - kSkipSlot), 0x81990);
    } else if (Read32(ctx->esi + kArchiveSaving) != 0 && later) {
        Write32(ctx->ebp - kPlaceholderSlot, ArchivePosition(ctx, 0x819c0));
        CallCdecl(ctx, 0x819d0, archive_serialize_4, ctx->esi, ctx->ebp - kPlaceholderSlot);
        CallCdecl(ctx, 0x819e0, key_array_serialize, ctx->esi, ctx->edi + kLazyKeys);
        Write32(ctx->ebp - kSkipSlot, ArchivePosition(ctx, 0x819f0));
        SeekTo(ctx, Read32(ctx->ebp - kPlaceholderSlot), 0x81a00);
        CallCdecl(ctx, 0x81a10, archive_serialize_4, ctx->esi, ctx->ebp - kSkipSlot);
        SeekTo(ctx, Read32(ctx->ebp - kSkipSlot), 0x81a20);
    } else {
        CallCdecl(ctx, 0x81a50, key_array_serialize, ctx->esi, ctx->edi + kLazyKeys);
    }
    ctx->eax = ctx->esi;
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx);
}
// Begin inside instructions of the serialiser; no more is given.
GUEST_UNTRANSLATED_ENTRY(0x819b2, key_lazy_array_serialize_819b2);
GUEST_UNTRANSLATED_ENTRY(0x81a2f, key_lazy_array_serialize_81a2f);
GUEST_UNTRANSLATED_ENTRY(0x81a71, key_lazy_array_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x81a85, key_lazy_array_serialize_unwind_funclet);

// this-call on a KeyLazyArray, plain ret: detached from its archive, then its keys released.
GUEST_FUNCTION(0x81be0, key_lazy_array_destruct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x2451c8);
    Write32(ctx->esi, kKeyLazyArrayVtable);
    ctx->ecx = Read32(ctx->esi + kLazyArchive);
    if (ctx->ecx != 0) CallThiscall(ctx, 0x81c10, VirtualTarget(ctx->ecx, kArchiveDetach), ctx->ecx, ctx->esi);
    CallThiscall(ctx, 0x81c20, key_array_destruct, ctx->esi + kLazyKeys);
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x81c44, key_lazy_array_destruct_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x81c58, key_lazy_array_destruct_unwind_funclet);
// Inside the second catch block, after its first push; nothing reaches it either.
GUEST_UNTRANSLATED_ENTRY(0x81c5d, key_lazy_array_destruct_unwind_funclet_81c5d);

// this-call on a KeyLazyArray (its load virtual), plain ret: keys still on disk are read
// from their place, the archive's position put back.
GUEST_FUNCTION(0x81c80, key_lazy_array_load) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x2451f8);
    if (S32(Read32(ctx->esi + kLazyFilePosition)) > 0) {
        ctx->ecx = Read32(ctx->esi + kLazyArchive);
        CallThiscall(ctx, 0x81cb0, VirtualTarget(ctx->ecx, kArchivePosition), ctx->ecx);
        ctx->edi = ctx->eax;
        ctx->ecx = Read32(ctx->esi + kLazyArchive);
        CallThiscall(ctx, 0x81cc0, VirtualTarget(ctx->ecx, kArchiveSeek), ctx->ecx,
                     Read32(ctx->esi + kLazyFilePosition));
        CallCdecl(ctx, 0x81cd0, key_array_serialize, Read32(ctx->esi + kLazyArchive), ctx->esi + kLazyKeys);
        Write32(ctx->esi + kLazyFilePosition, 0u - Read32(ctx->esi + kLazyFilePosition));
        Write32(ctx->esi + kLazyReadPosition, 0);
        ctx->ecx = Read32(ctx->esi + kLazyArchive);
        CallThiscall(ctx, 0x81cf0, VirtualTarget(ctx->ecx, kArchiveSeek), ctx->ecx, ctx->edi);
    }
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x81d00, key_lazy_array_load_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x81d14, key_lazy_array_load_unwind_funclet);

// ---- object104_f and object196_a ----

namespace guest {
namespace {
// The key members of both classes: an empty key array, the lazy-array base on the record,
// then the record's own vtable.
void ConstructKeyLazyArray(GuestContext* ctx, uint32_t record, uint32_t keys_return, uint32_t base_return) {
    CallThiscall(ctx, keys_return, dyn_array_construct_count, record + kLazyKeys, 0u, kKeyBytes);
    CallThiscall(ctx, base_return, lazy_loader_construct, record);
    Write32(record, kKeyLazyArrayVtable);
}

// Entry 1 (0x81e20): after the first five instructions, the memory in esi (not 0) with
// the caller's esi pushed; it sets ecx itself.
void object104_f_construct_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto construct;
    ctx->ecx = Arg(ctx, 0);  // the stub's argument goes to ecx, as in the other internal constructors
    if (ctx->ecx == 0) return Ret(ctx);
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
construct:  // 0x81e20
    CallThiscall(ctx, 0x81e27, object_base_construct, ctx->esi);
    Write32(ctx->esi, kObject104FVtable);
    ConstructKeyLazyArray(ctx, ctx->esi + kTrackLazyArray, 0x81e3a, 0x81e46);
    for (uint32_t field : {kTrackCount, kTrackWord76, kTrackWord80, kTrackWord84}) Write32(ctx->esi + field, 0);
    WriteKey(ctx->esi + kTrackKey, 0.0f, 0.0f, kShapeRest);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    Ret(ctx);
}
}  // namespace
}  // namespace guest

// cdecl (memory): on memory that is not 0, the constructor body, entered after its first
// five instructions.
GUEST_FUNCTION(0x82270, object104_f_internal_construct) { object104_f_construct_body(ctx, 0); }
GUEST_ENTRY(0x81e20, object104_f_construct_81e20) { object104_f_construct_body(ctx, 1); }
// Begins inside an instruction of the constructor body; no more is given.
GUEST_UNTRANSLATED_ENTRY(0x81e74, object104_f_construct_81e74);

// this-call (archive), ret 4: the root fields, then the keys and three words, or in
// counting mode the key count twice.
GUEST_FUNCTION(0x81ee0, object104_f_serialize) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x245288);
    ctx->edi = Read32(ctx->ebp + 8);
    CallThiscall(ctx, 0x81f10, object_serialize_base, ctx->esi, ctx->edi);
    if (Read32(ctx->edi + kArchiveLoading) != 0 || Read32(ctx->edi + kArchiveSaving) != 0) {
        CallCdecl(ctx, 0x81f30, key_lazy_array_serialize, ctx->edi, ctx->esi + kTrackLazyArray);
        CallCdecl(ctx, 0x81f40, archive_serialize_4, ctx->edi, ctx->esi + kTrackWord76);
        CallCdecl(ctx, 0x81f50, archive_serialize_4, ctx->edi, ctx->esi + kTrackWord80);
        CallCdecl(ctx, 0x81f60, archive_serialize_4, ctx->edi, ctx->esi + kTrackWord84);
        if (Read32(ctx->edi + kArchiveLoading) != 0) Write32(ctx->esi + kTrackCount, Read32(ctx->esi + kTrackKeyCount));
    } else {
        CallThiscall(ctx, 0x81fa0, VirtualTarget(ctx->edi, kArchiveCount), ctx->edi, Read32(ctx->esi + kTrackCount),
                     Read32(ctx->esi + kTrackCount));
    }
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x81fb6, object104_f_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x81fca, object104_f_serialize_unwind_funclet);
// Begins inside an instruction after the serialiser; no more is given.
GUEST_UNTRANSLATED_ENTRY(0x82078, object104_f_serialize_82078);

// this-call (archive), ret 4: the sound's fields, then the keys, the playback state, the
// text, the flag and the duration, or in counting mode the data size twice.
GUEST_FUNCTION(0x82110, object196_a_serialize) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x245308);
    ctx->edi = Read32(ctx->ebp + 8);
    CallThiscall(ctx, 0x82140, object104_e_serialize, ctx->esi, ctx->edi);
    if (Read32(ctx->edi + kArchiveLoading) != 0 || Read32(ctx->edi + kArchiveSaving) != 0) {
        CallCdecl(ctx, 0x82160, key_lazy_array_serialize, ctx->edi, ctx->esi + kKeyLazyArray);
        CallCdecl(ctx, 0x82170, archive_serialize_4, ctx->edi, ctx->esi + kKeyIndex);
        CallCdecl(ctx, 0x82180, archive_serialize_4, ctx->edi, ctx->esi + kTrackElapsed);
        CallCdecl(ctx, 0x82190, archive_serialize_4, ctx->edi, ctx->esi + kKeyBlend);
        CallCdecl(ctx, 0x821a0, wide_string_serialize, ctx->edi, ctx->esi + kLipSyncText);
        CallCdecl(ctx, 0x821b0, archive_serialize_1, ctx->edi, ctx->esi + kLipSyncFlag);
        CallCdecl(ctx, 0x821c0, archive_serialize_4, ctx->edi, ctx->esi + kSoundDuration);
    } else {
        CallThiscall(ctx, 0x82200, VirtualTarget(ctx->edi, kArchiveCount), ctx->edi, Read32(ctx->esi + kSoundDataSize),
                     Read32(ctx->esi + kSoundDataSize));
    }
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x82213, object196_a_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x82227, object196_a_serialize_unwind_funclet);

namespace guest {
namespace {
// A routine both called and, while its turn has not come, waiting as an unwind action.
struct Release {
    uint32_t address;
    GuestFunction function;
    uint32_t offset;
};

// this-call, plain ret: vtable, conditional destroy, the members in order, then the parent
// destructor. The image gives these destructors' unwind records no address: the members
// still to be released and the parent destructor wait as host unwind actions (the next to
// run innermost), each taken off just before its own call.
void DestroyBody(GuestContext* ctx, uint32_t vtable, std::initializer_list<Release> members, Release parent,
                 std::initializer_list<uint32_t> returns) {
    const uint32_t* ret = returns.begin();
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, vtable);
    HostUnwindActionEnter(ctx, parent.address, ctx->esi);
    for (auto m = members.end(); m-- != members.begin();) HostUnwindActionEnter(ctx, m->address, ctx->esi + m->offset);
    CallThiscall(ctx, *ret++, object_conditional_destroy, ctx->esi);
    for (const Release& m : members) {
        HostUnwindActionLeave(ctx);
        CallThiscall(ctx, *ret++, m.function, ctx->esi + m.offset);
    }
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, *ret, parent.function, ctx->esi);
    ctx->esi = Pop(ctx);
    Ret(ctx);
}
}  // namespace
}  // namespace guest

// this-call, plain ret.
GUEST_FUNCTION(0x822a0, object104_f_destruct) {
    DestroyBody(ctx, kObject104FVtable, {{0x81be0, key_lazy_array_destruct, kTrackLazyArray}},
                {0x39020, object_base_destruct, 0}, {0x822c0, 0x822d0, 0x822e0});
}
// this-call (flags), ret 4.
GUEST_FUNCTION(0x82280, object104_f_delete) { ObjectDeleteBody(ctx, {0x82288, 0x82297, 104, object104_f_destruct}); }

// cdecl (memory): on memory that is not 0, the constructor body in line. The body's own
// address is not known and the stub ends at 0x82310: the body's calls return inside the
// stub.
GUEST_FUNCTION(0x82300, object196_a_internal_construct) {
    ctx->ecx = Arg(ctx, 0);
    if (ctx->ecx == 0) return Ret(ctx);
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x82306, object104_e_construct, ctx->esi);
    Write32(ctx->esi, kObject196AVtable);
    ConstructKeyLazyArray(ctx, ctx->esi + kKeyLazyArray, 0x82308, 0x8230a);
    CallThiscall(ctx, 0x8230c, dyn_array_construct, ctx->esi + kLipSyncText);
    for (uint32_t field : {kKeyIndex, kTrackElapsed, kKeyBlend}) Write32(ctx->esi + field, 0);
    WriteKey(ctx->esi + kDefaultKey, 0.0f, 0.0f, kShapeRest);
    Write8(ctx->esi + kLipSyncFlag, 0);
    WriteF32(ctx->esi + kSoundDuration, 0.0f);
    WriteF32(ctx->esi + kStartDelay, 0.0f);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call, plain ret.
GUEST_FUNCTION(0x82340, object196_a_destruct) {
    DestroyBody(ctx, kObject196AVtable,
                {{0x12000, wide_string_destroy, kLipSyncText}, {0x81be0, key_lazy_array_destruct, kKeyLazyArray}},
                {0x81ac0, object104_e_destruct, 0}, {0x82360, 0x82370, 0x82380, 0x82390});
}
// this-call (flags), ret 4.
GUEST_FUNCTION(0x82310, object196_a_delete) { ObjectDeleteBody(ctx, {0x82318, 0x82327, 196, object196_a_destruct}); }

// ---- console commands and output ----

namespace guest {
namespace {
constexpr uint32_t kCommandObjectOffset = 40, kSwitchSetting = 88;
constexpr uint32_t kShowWord = 0x2453cc, kToggleWord = 0x2453a0, kSettingFormat = 0x22f984;
constexpr uint32_t kSaveConfigFlags = 0x4000;
constexpr uint32_t kOutputTarget = 12, kOutputInterface = 40;
constexpr uint32_t kUpdateMember = 88, kUpdateUnchanged = 0x23120c, kLogDevice = 0x296190;
constexpr uint32_t kOwnUpdateSlot = 0x80 / 4, kMemberUpdateSlot = 0x6c / 4;
}  // namespace
}  // namespace guest

// this-call on the command interface (wide command text, reply device), ret 8: eax = 1 when
// the word shows or toggles the setting, else 0; a toggle saves the object's configuration.
GUEST_FUNCTION(0x82710, exec_switch_command) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x245374);
    CallCdecl(ctx, 0x82740, parse_command_word, ctx->ebp + 8, kShowWord);
    if (ctx->eax != 0) {
        CallCdecl(ctx, 0x82760, output_device_logf, Read32(ctx->ebp + 12), kSettingFormat,
                  Read32(ctx->esi + kSwitchSetting));
        ctx->eax = 1;
    } else {
        CallCdecl(ctx, 0x82780, parse_command_word, ctx->ebp + 8, kToggleWord);
        if (ctx->eax != 0) {
            Write32(ctx->esi + kSwitchSetting, Read32(ctx->esi + kSwitchSetting) ^ 1);
            CallThiscall(ctx, 0x827a0, object_save_config, ctx->esi - kCommandObjectOffset, kSaveConfigFlags, 0u);
            ctx->eax = 1;
        } else {
            ctx->eax = 0;
        }
    }
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    return Ret(ctx, 8);
}
// Begins inside an instruction of the command routine; no more is given.
GUEST_UNTRANSLATED_ENTRY(0x827aa, exec_switch_command_827aa);
GUEST_UNTRANSLATED_ENTRY(0x827c0, exec_switch_command_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x827d4, exec_switch_command_unwind_funclet);

// this-call (wide text, event name index), ret 8: passed on to the output device of the
// object at +12, or dropped when there is none. The host's console-output hook runs this
// behind the entry and relies on the two arguments being popped.
GUEST_REPLACED(0x827f0, console_output_forward) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x2453f0);
    const uint32_t target = Read32(ctx->esi + kOutputTarget);
    if (target != 0) {
        const uint32_t device = target + kOutputInterface;
        const uint32_t text = Stack(ctx, 8 + kHostGuardBytes), event = Stack(ctx, 12 + kHostGuardBytes);
        CallThiscall(ctx, 0x82830, VirtualTarget(device, 0), device, text, event);
    }
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}
GUEST_UNTRANSLATED_ENTRY(0x82841, console_output_forward_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x82855, console_output_forward_unwind_funclet);

// this-call (value: f32), ret 4: a value other than the resting one first goes to the
// object's own update; then the member's update gets it with the log device.
GUEST_FUNCTION(0x82880, forward_update_to_member) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24541c);
    const uint32_t value = Stack(ctx, 8 + kHostGuardBytes);
    if (Read32(ctx->esi + kUpdateMember) == 0) {
        CallCdecl(ctx, 0x828a8, guest_assert_fail, 0x245448u, 0x245450u, 1322u);
        // The member is read again below: should the report return without one, its update
        // would be called through a virtual table read from address 0, where no routine lies.
        if (Read32(ctx->esi + kUpdateMember) == 0)
            FailGuestState(ctx, 0x82880, "forward_update_to_member: the object has no member to forward the update to");
    }
    // Compared as floats: an unordered comparison counts as different.
    const float v = ReadF32(ctx->esp + 8 + kHostGuardBytes);
    if (!(static_cast<double>(v) == F32At(kUpdateUnchanged)))
        CallThiscall(ctx, 0x828c8, VirtualTarget(ctx->esi, kOwnUpdateSlot), ctx->esi, 0u);
    ctx->ecx = Read32(ctx->esi + kUpdateMember);
    CallThiscall(ctx, 0x828f0, VirtualTarget(ctx->ecx, kMemberUpdateSlot), ctx->ecx, value, Read32(kLogDevice));
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x82909, forward_update_to_member_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x8291d, forward_update_to_member_unwind_funclet);
