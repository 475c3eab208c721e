// The internal voice: its construction and destruction, the notifier entries a voice owns
// in the processor's notifier table, and the small conversions every voice routine shares.
#include "guest/console/sound_library/internal_voice.h"

GUEST_EXTERN(0x1e35d7, dsound_release_and_clear);
GUEST_EXTERN(0x1e3603, dsound_object_add_ref);
GUEST_EXTERN(0x1e5b88, dsound_pool_free_tracked);
GUEST_EXTERN(0x1e5db2, dsound_3d_calc_init);
GUEST_EXTERN(0x1e7d51, dsound_ivoice_detach_output);
GUEST_EXTERN(0x1eb6c8, dsound_voice_reverb_init);

namespace guest {
namespace {
constexpr uint32_t kSettings3dBlock = 212, kSettings3dExtra = 276, kProcContext = 84, kProcI3dl2 = 104;
}  // namespace
}  // namespace guest

// this-call (processor or 0, settings), ret 8 -> eax = this.
GUEST_FUNCTION(0x1e850f, dsound_ivoice_construct) {
    const uint32_t self = ctx->ecx, processor = Arg(ctx, 0), settings = Arg(ctx, 1);
    Write32(self + kRefTable, kDsoundRefBaseTable);
    Write32(self + kRefCount, 1);
    CallThiscall(ctx, 0x1e8539, dsound_3d_calc_init, self + kVoice3dCalc, processor != 0 ? processor + kProcContext : 0,
                 settings + kSettings3dBlock);
    CallThiscall(ctx, 0x1e8552, dsound_voice_reverb_init, self + kVoiceReverb,
                 processor != 0 ? processor + kProcI3dl2 : 0, settings + kSettings3dExtra);
    Write32(self + kRefTable, kVoiceTable);
    Write32(self + kVoiceNotifiers, 0);
    Write32(self + kVoiceNotifiers + 4, 0);
    CallStdcall(ctx, 0x1e856b, dsound_object_add_ref, processor);
    Write32(self + kVoiceProcessor, ctx->eax);
    CallStdcall(ctx, 0x1e8577, dsound_object_add_ref, settings);
    Write32(self + kVoiceSettings, ctx->eax);
    for (uint32_t k = 0; k < 3; ++k) Write32(self + kVoiceSlots + 4 * k, 0xFFFFFFFF);
    Write32(self + kVoiceLast3dMode, 0);
    Write32(self + kVoiceList, 0xFFFFFFFF);
    for (uint32_t entry : {kVoiceListEntry, kVoiceResendEntry, kVoiceMemberEntry, kVoiceMembers})
        DsoundListInit(self + entry);
    ctx->eax = self;
    return Ret(ctx, 8);
}

// this-call: leaves the output voice, then releases the processor and the settings.
GUEST_FUNCTION(0x1e7ef2, dsound_ivoice_destruct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi + kRefTable, kVoiceTable);
    CallThiscall(ctx, 0x1e7f01, dsound_ivoice_detach_output, ctx->esi);
    CallStdcall(ctx, 0x1e7f0c, dsound_release_and_clear, ctx->esi + kVoiceProcessor);
    CallStdcall(ctx, 0x1e7f17, dsound_release_and_clear, ctx->esi + kVoiceSettings);
    Write32(ctx->esi + kRefTable, kDsoundRefBaseTable);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (flags), ret 4 -> eax = this.
GUEST_FUNCTION(0x1e85e4, dsound_ivoice_delete) {
    DsoundDeleteObject(ctx, dsound_ivoice_destruct, 0x1e85ee, dsound_pool_free_tracked, 0x1e85ff);
}

// ecx = a notifier range {first entry, count}: arms every entry (status byte 0x80).
GUEST_FUNCTION(0x1e7242, dsound_entries_mark) {
    const uint32_t first = Read32(ctx->ecx), count = Read32(ctx->ecx + 4);
    for (uint32_t i = 0; i < count; ++i) Write8(first + 16 * i + 15, 0x80);
    return Ret(ctx);
}

// this-call on a notifier range (first index, count), ret 8: points it at the table's
// entries and arms them.
GUEST_FUNCTION(0x1e7ebe, dsound_notifier_range_set) {
    const uint32_t range = ctx->ecx;
    Write32(range, Read32(kNotifierTable) + 16 * Arg(ctx, 0));
    Write32(range + 4, Arg(ctx, 1));
    CallThiscall(ctx, 0x1e7ed7, dsound_entries_mark, range);
    return Ret(ctx, 8);
}

// this-call (first slot), ret 4: the voice's four entries start at 4 x slot + 2.
GUEST_FUNCTION(0x1e7edc, dsound_ivoice_claim_notifiers) {
    CallThiscall(ctx, 0x1e7eed, dsound_notifier_range_set, ctx->ecx + kVoiceNotifiers, 4 * Arg(ctx, 0) + 2, 4u);
    return Ret(ctx, 4);
}

// this-call on a notifier range (index), ret 4 -> eax = 1 when the processor reported it.
GUEST_FUNCTION(0x1e8918, dsound_notifier_is_signalled) {
    ctx->eax = Read8(Read32(ctx->ecx) + 16 * Arg(ctx, 0) + 15) == 1 ? 1 : 0;
    return Ret(ctx, 4);
}

// this-call (bytes), ret 4 -> eax = frames: whole blocks, 64 frames to an ADPCM block.
GUEST_FUNCTION(0x1e8936, dsound_ivoice_bytes_to_frames) {
    const uint32_t settings = Read32(ctx->ecx + kVoiceSettings);
    ctx->eax = Arg(ctx, 0);
    ctx->edx = 0;
    Div32(ctx, 0x1e8944, Read32(settings + kSettingsBlock));
    if (Read32(settings + kSettingsTag) == kTagAdpcm) ctx->eax <<= 6;
    return Ret(ctx, 4);
}

// this-call: a voice with slots waits until the processor has reported its stop.
GUEST_FUNCTION(0x1e7a34, dsound_ivoice_wait_stopped) {
    const uint32_t self = ctx->ecx;
    if ((Read32(self + kVoiceState) & kStateSlots) != 0)
        while ((PollRead32(self + kVoiceState) & kStateStopPending) != 0) YieldCheck(ctx);
    return Ret(ctx);
}
