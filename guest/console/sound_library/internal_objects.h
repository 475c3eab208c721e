// What the internal buffers and streams share: the internal voice's fields they use, the
// notification request, the processor command channel and the voice routines they call.
#pragma once
#include "guest/console/audio_processor/irql_scope.h"

GUEST_EXTERN(0x1e2c60, list_unlink);
GUEST_EXTERN(0x1e35d7, dsound_release_and_clear);
GUEST_EXTERN(0x1e3603, dsound_object_add_ref);
GUEST_EXTERN(0x1e4b1b, dsound_buffer_settings_set_data);
GUEST_EXTERN(0x1e5b42, dsound_pool_alloc);
GUEST_EXTERN(0x1e5b88, dsound_pool_free_tracked);
GUEST_EXTERN(0x1e54bc, dsound_packet_begin);
GUEST_EXTERN(0x1e54da, dsound_packet_complete);
GUEST_EXTERN(0x1e68ca, dsound_processor_free_slots);
GUEST_EXTERN(0x1e6e9f, dsound_notify_cancel);
GUEST_EXTERN(0x1e7084, dsound_notify_schedule);
GUEST_EXTERN(0x1e725e, dsound_voice_frames_to_bytes);
GUEST_EXTERN(0x1e7281, dsound_voice_format_word);
GUEST_EXTERN(0x1e72ab, dsound_voice_image_init);
GUEST_EXTERN(0x1e7305, dsound_voice_apply_format);
GUEST_EXTERN(0x1e7546, dsound_voice_volume_image);
GUEST_EXTERN(0x1e79d5, dsound_ivoice_release_voices);
GUEST_EXTERN(0x1e7a34, dsound_ivoice_wait_stopped);
GUEST_EXTERN(0x1e7a48, dsound_ivoice_set_pause);
GUEST_EXTERN(0x1e7e45, dsound_ivoice_get_play_offset);
GUEST_EXTERN(0x1e7ef2, dsound_ivoice_destruct);
GUEST_EXTERN(0x1e7f20, dsound_ivoice_allocate);
GUEST_EXTERN(0x1e82b7, dsound_ivoice_stop);
GUEST_EXTERN(0x1e850f, dsound_ivoice_construct);
GUEST_EXTERN(0x1e8733, dsound_ivoice_start);
GUEST_EXTERN(0x1e8918, dsound_notifier_is_signalled);
GUEST_EXTERN(0x1e8936, dsound_ivoice_bytes_to_frames);

namespace guest {

// DsoundInternalVoice fields.
constexpr uint32_t kVoiceProcessor = 128, kVoiceSlots = 132, kVoiceState = 144, kVoiceFormat = 148,
                   kVoiceCount = 228, kVoiceNotifiers = 236, kVoiceSettings = 244;
// State bits.
constexpr uint32_t kStateAllocated = 0x1, kStateStarted = 0x2, kStateLooping = 0x10, kStateDiscontinuity = 0x20,
                   kStateMapped = 0x40, kStateStream = 0x80, kStateStopPending = 0x10000000;

// DsoundNotifyRequest (40 bytes) and its flags.
constexpr uint32_t kRequestSize = 40, kRequestFlags = 8, kRequestDueLow = 16, kRequestDueHigh = 20,
                   kRequestOwner = 24, kRequestSelector = 28, kRequestValue = 32;

// Settings flags shared by buffers and streams.
constexpr uint32_t kSettingsFlags = 8, kFlagSlotsWhilePlaying = 0x40000;

// The command channel.
constexpr uint32_t kRegFreeSpace = 0xFE820010, kRegSelectVoice = 0xFE8202F8, kRegGroup = 0xFE8202FC;

// Waits (no time limit, yielding) until the command channel has `words` free words for
// each processor voice of the voice.
inline void WaitCommandWords(GuestContext* ctx, uint32_t voice, uint32_t words) {
    while ((PollRead32(kRegFreeSpace) >> 2) < words * Read32(voice + kVoiceCount)) YieldCheck(ctx);
}

// Request n of a record whose requests start at `first`: linked to itself, owned by the
// record, selector n, with its flags.
inline void InitRequest(uint32_t record, uint32_t first, uint32_t n, uint32_t flags) {
    const uint32_t request = record + first + kRequestSize * n;
    Write32(request, request);
    Write32(request + 4, request);
    Write32(request + kRequestOwner, record);
    Write32(request + kRequestSelector, n);
    if (flags != 0) Write32(request + kRequestFlags, flags);
}

// this-call (n, a, b, c), ret 16 -> eax = filing result: request n due at {a, b} with value c.
inline void ScheduleRequest(GuestContext* ctx, uint32_t first, uint32_t ret) {
    const uint32_t request = ctx->ecx + first + kRequestSize * Arg(ctx, 0);
    Write32(request + kRequestDueLow, Arg(ctx, 1));
    Write32(request + kRequestDueHigh, Arg(ctx, 2));
    Write32(request + kRequestValue, Arg(ctx, 3));
    CallThiscall(ctx, ret, dsound_notify_schedule, Read32(ctx->ecx + kVoiceProcessor), request);
    Ret(ctx, 16);
}

// this-call (n), ret 4: withdraws request n.
inline void CancelRequest(GuestContext* ctx, uint32_t first, uint32_t ret) {
    const uint32_t request = ctx->ecx + first + kRequestSize * Arg(ctx, 0);
    CallThiscall(ctx, ret, dsound_notify_cancel, Read32(ctx->ecx + kVoiceProcessor), request);
    Ret(ctx, 4);
}

// The hardware release shared by buffers and streams, inside a scope: a voice with slots
// gives them back and keeps only its stream bit.
inline void FreeVoiceSlots(GuestContext* ctx, uint32_t voice, uint32_t raise_ret, uint32_t free_ret,
                           uint32_t restore_ret) {
    InIrqlScope(ctx, raise_ret, restore_ret, [&] {
        if ((Read32(voice + kVoiceState) & kStateAllocated) == 0) return;
        Write32(voice + kVoiceNotifiers, 0);
        Write32(voice + kVoiceNotifiers + 4, 0);
        CallThiscall(ctx, free_ret, dsound_processor_free_slots, Read32(voice + kVoiceProcessor), voice);
        Write32(voice + kVoiceState, Read32(voice + kVoiceState) & kStateStream);
    });
}

}  // namespace guest
