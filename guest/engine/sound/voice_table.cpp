// The sound device's voice table (50 buckets by voice id, chained through the voices) and
// the device's creation and destruction of buffer, file-stream and callback-stream voices.
#include "guest/engine/sound/sound_voice.h"

GUEST_EXTERN(0x11000, mem_operator_new);
GUEST_EXTERN(0x11020, mem_operator_delete);
GUEST_EXTERN(0x12d5e0, sound_buffer_voice_construct);
GUEST_EXTERN(0x12d750, sound_buffer_voice_init);
GUEST_EXTERN(0x12dd80, sound_stream_voice_construct);
GUEST_EXTERN(0x12e770, sound_stream_voice_open);
GUEST_EXTERN(0x12ea20, sound_stream_voice_open_callback);
GUEST_EXTERN(0x12cb90, sound_voice_table_add);
GUEST_EXTERN(0x12d080, sound_device_next_voice_id);

namespace guest {
namespace {
uint32_t BucketOf(uint32_t id) { return id % kTableBucketCount; }
uint32_t BucketHead(uint32_t table, uint32_t bucket) { return table + kTableBuckets + 4 * bucket; }

// Head of the first non-empty bucket from `bucket` on, or 0.
uint32_t FirstFrom(GuestContext* ctx, uint32_t table, uint32_t bucket) {
    for (; bucket < kTableBucketCount; ++bucket) {
        const uint32_t head = Read32(BucketHead(table, bucket));
        if (head != 0) return head;
        YieldCheck(ctx);
    }
    return 0;
}

// The insertion at the head of the voice's bucket.
void Insert(uint32_t table, uint32_t voice) {
    const uint32_t head = BucketHead(table, BucketOf(Read32(voice + kVoiceId)));
    Write32(voice + kVoiceTableLink, Read32(head));
    Write32(head, voice);
    Write32(table + kTableCount, Read32(table + kTableCount) + 1);
}

// Return addresses of one creation method's calls.
struct CreationReturns {
    uint32_t allocate, next_id, construct, delete_voice, add;
};

// Steps 2 to 7 of the three creation methods, with this in ecx and the id and attachment
// given; `init` runs the kind's initialisation on the constructed voice and leaves al.
template <class Init>
uint32_t CreateVoice(GuestContext* ctx, const CreationReturns& r, uint32_t bytes, GuestFunction construct,
                     uint32_t id, uint32_t attachment, bool add_by_call, Init init) {
    const uint32_t device = ctx->ecx;
    CallCdecl(ctx, r.allocate, mem_operator_new, bytes);
    const uint32_t voice = ctx->eax;
    if (voice == 0) return 0;
    if (id == 0) {
        CallThiscall(ctx, r.next_id, sound_device_next_voice_id, device);
        id = ctx->eax;
    }
    CallThiscall(ctx, r.construct, construct, voice, device, id, attachment);
    init(voice);
    if (Lo8(ctx->eax) == 0) {
        CallThiscall(ctx, r.delete_voice, VirtualTarget(voice, kVoiceSlotDelete), voice, 1u);
        return 0;
    }
    if (add_by_call)
        CallThiscall(ctx, r.add, sound_voice_table_add, device + kDeviceVoiceTable, voice);
    else
        Insert(device + kDeviceVoiceTable, voice);
    return voice;
}
}  // namespace
}  // namespace guest

// table this-call (voice), ret 4 -> al: 0 for no voice.
GUEST_FUNCTION(0x12cb90, sound_voice_table_add) {
    const uint32_t table = ctx->ecx, voice = Arg(ctx, 0);
    ctx->eax = 0;
    if (voice != 0) {
        Insert(table, voice);
        ctx->eax = 1;
    }
    return Ret(ctx, 4);
}

// table this-call (voice, bool delete), ret 8 -> al: 0 when the voice is not in its bucket.
GUEST_FUNCTION(0x12cbd0, sound_voice_table_remove) {
    const uint32_t table = ctx->ecx, voice = Arg(ctx, 0), remove_and_delete = Lo8(Arg(ctx, 1));
    uint32_t link = BucketHead(table, BucketOf(Read32(voice + kVoiceId)));
    ctx->eax = 0;
    while (Read32(link) != 0) {
        if (Read32(link) == voice) {
            Write32(link, Read32(voice + kVoiceTableLink));
            Write32(voice + kVoiceTableLink, 0);
            if (remove_and_delete != 0)
                CallThiscall(ctx, 0x12cc1b, VirtualTarget(voice, kVoiceSlotDelete), voice, 1u);
            Write32(table + kTableCount, Read32(table + kTableCount) - 1);
            ctx->eax = 1;
            break;
        }
        link = Read32(link) + kVoiceTableLink;
        YieldCheck(ctx);
    }
    return Ret(ctx, 8);
}

// table this-call (id), ret 4 -> the first voice with that id, or 0.
GUEST_FUNCTION(0x12cc40, sound_voice_table_find) {
    const uint32_t table = ctx->ecx, id = Arg(ctx, 0);
    uint32_t voice = Read32(BucketHead(table, BucketOf(id)));
    while (voice != 0 && Read32(voice + kVoiceId) != id) {
        voice = Read32(voice + kVoiceTableLink);
        YieldCheck(ctx);
    }
    ctx->eax = voice;
    return Ret(ctx, 4);
}

// table this-call () -> the first voice in table order, or 0.
GUEST_FUNCTION(0x12c860, sound_voice_table_first) {
    ctx->eax = FirstFrom(ctx, ctx->ecx, 0);
    return Ret(ctx);
}

// table this-call (voice or 0), ret 4 -> the voice after it in table order, or 0.
GUEST_FUNCTION(0x12cc80, sound_voice_table_next) {
    const uint32_t table = ctx->ecx, voice = Arg(ctx, 0);
    if (voice == 0) {
        CallThiscall(ctx, 0x12cc8b, sound_voice_table_first, table);
    } else if (Read32(voice + kVoiceTableLink) != 0) {
        ctx->eax = Read32(voice + kVoiceTableLink);
    } else {
        ctx->eax = FirstFrom(ctx, table, BucketOf(Read32(voice + kVoiceId)) + 1);
    }
    return Ret(ctx, 4);
}

// table this-call (bool delete), ret 4: empties every bucket; the voices live on unless deleted.
GUEST_FUNCTION(0x12c810, sound_voice_table_clear) {
    const uint32_t table = ctx->ecx, delete_voices = Lo8(Arg(ctx, 0));
    for (uint32_t bucket = 0; bucket < kTableBucketCount; ++bucket) {
        const uint32_t head = BucketHead(table, bucket);
        uint32_t voice = Read32(head);
        Write32(head, 0);
        while (voice != 0) {
            const uint32_t next = Read32(voice + kVoiceTableLink);
            Write32(voice + kVoiceTableLink, 0);
            if (delete_voices != 0) CallThiscall(ctx, 0x12c83d, VirtualTarget(voice, kVoiceSlotDelete), voice, 1u);
            voice = next;
            YieldCheck(ctx);
        }
    }
    Write32(table + kTableCount, 0);
    return Ret(ctx, 4);
}

// table this-call (flags), ret 4 -> this: the scalar deleting destructor; deletes the voices.
GUEST_FUNCTION(0x12d0f0, sound_voice_table_delete) {
    const uint32_t table = ctx->ecx, flags = Arg(ctx, 0);
    Write32(table, kSoundVoiceTableVtable);
    CallThiscall(ctx, 0x12d0fe, sound_voice_table_clear, table, 1u);
    if (flags & 1) CallCdecl(ctx, 0x12d10c, mem_operator_delete, table);
    ctx->eax = table;
    return Ret(ctx, 4);
}

// device this-call () -> an id no voice has: count + 1 when free, else the lowest free one
// from 1 (0 when the count is 0xFFFFFFFF or the search wraps).
GUEST_FUNCTION(0x12d080, sound_device_next_voice_id) {
    const uint32_t table = ctx->ecx + kDeviceVoiceTable;
    const uint32_t count = Read32(table + kTableCount);
    if (count == 0xFFFFFFFFu) {
        ctx->eax = 0;
        return Ret(ctx);
    }
    CallThiscall(ctx, 0x12d094, sound_voice_table_find, table, count + 1);
    if (ctx->eax == 0) {
        ctx->eax = count + 1;
        return Ret(ctx);
    }
    uint32_t id = 1;
    for (;;) {
        CallThiscall(ctx, 0x12d0b9, sound_voice_table_find, table, id);
        if (ctx->eax == 0) break;
        if (++id == 0) break;
        YieldCheck(ctx);
    }
    ctx->eax = id;
    return Ret(ctx);
}

// device this-call (voice or 0), ret 4: stops it, takes it out of the table and deletes it.
GUEST_FUNCTION(0x12d050, sound_device_destroy_voice) {
    const uint32_t device = ctx->ecx, voice = Arg(ctx, 0);
    if (voice != 0) {
        CallThiscall(ctx, 0x12d061, VirtualTarget(voice, kVoiceSlotStop), voice);
        CallThiscall(ctx, 0x12d06e, sound_voice_table_remove, device + kDeviceVoiceTable, voice, 1u);
    }
    return Ret(ctx, 4);
}

// device this-call (sample, flags, id or 0, attachment), ret 16 -> the voice or 0.
GUEST_FUNCTION(0x12d140, sound_device_create_buffer_voice) {
    const uint32_t sample = Arg(ctx, 0), flags = Arg(ctx, 1), id = Arg(ctx, 2), attachment = Arg(ctx, 3);
    ctx->eax = 0;
    if (sample != 0) {
        ctx->eax = CreateVoice(ctx, {0x12d15a, 0x12d17a, 0x12d190, 0x12d1c2, 0x12d1e8}, kSoundBufferVoiceBytes,
                               sound_buffer_voice_construct, id, attachment, true, [&](uint32_t voice) {
                                   CallThiscall(ctx, 0x12d1a6, sound_buffer_voice_init, voice, sample, flags);
                               });
    }
    return Ret(ctx, 16);
}

// device this-call (file name, flags, id or 0, attachment), ret 16 -> the voice or 0.
GUEST_FUNCTION(0x12d210, sound_device_create_stream_voice) {
    const uint32_t name = Arg(ctx, 0), flags = Arg(ctx, 1), id = Arg(ctx, 2), attachment = Arg(ctx, 3);
    // tree-check return-address: the zero is the table's add call, which a stream voice never makes: it is inserted in place
    ctx->eax = CreateVoice(ctx, {0x12d223, 0x12d243, 0x12d259, 0x12d289, 0}, kSoundStreamVoiceBytes,
                           sound_stream_voice_construct, id, attachment, false, [&](uint32_t voice) {
                               CallThiscall(ctx, 0x12d26d, sound_stream_voice_open, voice, name, flags);
                           });
    return Ret(ctx, 16);
}

// device this-call (format, format bytes, user value, callback, flags, id or 0, attachment),
// ret 28 -> the voice or 0.
GUEST_FUNCTION(0x12d2e0, sound_device_create_callback_stream_voice) {
    const uint32_t format = Arg(ctx, 0), format_bytes = Arg(ctx, 1), user = Arg(ctx, 2), callback = Arg(ctx, 3),
                   flags = Arg(ctx, 4), id = Arg(ctx, 5), attachment = Arg(ctx, 6);
    // tree-check return-address: the zero is the table's add call, which a stream voice never makes: it is inserted in place
    ctx->eax = CreateVoice(ctx, {0x12d2f3, 0x12d313, 0x12d329, 0x12d365, 0}, kSoundStreamVoiceBytes,
                           sound_stream_voice_construct, id, attachment, false, [&](uint32_t voice) {
                               CallThiscall(ctx, 0x12d349, sound_stream_voice_open_callback, voice, format,
                                            format_bytes, user, callback, flags);
                           });
    return Ret(ctx, 28);
}
