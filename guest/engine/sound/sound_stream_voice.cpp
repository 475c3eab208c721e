// Stream voices: sound that arrives in pieces from a file source (the library's wave-file
// source, or the compressed-audio decoder) or a game callback, pumped through four packets
// that cycle between the source (read list) and the host stream (submitted list).
#include "guest/engine/sound/sound_voice.h"

GUEST_EXTERN(0x11000, mem_operator_new);
GUEST_EXTERN(0x11020, mem_operator_delete);
GUEST_EXTERN(0x17da94, sys_kernel_call_pair);
GUEST_EXTERN(0x17cf54, guest_sprintf);
GUEST_EXTERN(0x17e4a3, sys_call_kslot38);
GUEST_EXTERN(0x17e4e6, sys_forward_kslot41);
GUEST_EXTERN(0x12c960, sound_voice_construct);
GUEST_EXTERN(0x12c430, sound_voice_destruct);
GUEST_EXTERN(0x12c600, sound_distort_pcm16);
GUEST_EXTERN(0x1e546a, DSoundCreateStream);
GUEST_EXTERN(0x1e3a08, DSoundVoiceSetFilter_1e3a08);
GUEST_EXTERN(0x1e5ada, dsound_wave_source_create);
GUEST_EXTERN(0x1ee8e0, audio_decoder_create);
GUEST_EXTERN(0x12de10, sound_stream_voice_close);
GUEST_EXTERN(0x12dea0, sound_stream_voice_fit_packet_size);
GUEST_EXTERN(0x12df20, sound_stream_voice_read_packet);
GUEST_EXTERN(0x12dfd0, sound_stream_voice_submit_packet);
GUEST_EXTERN(0x12e2d0, sound_stream_voice_destruct);
GUEST_EXTERN(0x12e320, sound_stream_voice_alloc_packets);
GUEST_EXTERN(0x12e410, sound_stream_voice_pump);
GUEST_EXTERN(0x12e220, sound_stream_name_is_compressed);

namespace guest {
namespace {
// SoundStreamVoice beyond the base.
constexpr uint32_t kName = kStreamVoiceName, kSource = 624, kPacketStream = 628, kStream = kStreamVoiceStream,
                   kUserValue = 636, kSourcePosition = 640, kLookahead = 644, kPacketSize = 648,
                   kPacketCount = 652, kShortReads = kStreamVoiceShortReads, kFormat = 660, kDecoderFormat = 664,
                   kFormatSize = 684, kFormatOwned = 688, kReadList = 692, kSubmittedList = 700,
                   kPacketMemory = 708, kPacketRecords = 712, kCallback = 716;
constexpr uint32_t kNameBytes = 512;
constexpr uint32_t kStartPacketSize = 0x6000, kPackets = 4, kPacketRecordBytes = 20;

// SoundStreamPacket: list links, status, byte count, data.
constexpr uint32_t kLinkNext = 0, kLinkPrevious = 4, kPacketStatus = 8, kPacketBytes = 12, kPacketData = 16;
constexpr uint32_t kPending = 0x8000000A;

// Source and stream slots.
constexpr uint32_t kSlotRelease = 1, kSlotInfo = 2, kSlotProcess = 4, kSlotDiscontinuity = 5, kSlotRestart = 6,
                   kSlotPosition = 7, kSlotUserValue = 8;

// Callback operations.
constexpr uint32_t kCallbackFill = 0, kCallbackPosition = 1, kCallbackRestart = 2;

// Image texts.
constexpr uint32_t kSubmixText = 0x2579c0, kDecoderFailedText = 0x257960, kWaveFailedText = 0x2578e8,
                   kStreamFailedText = 0x257888, kCallbackStreamFailedText = 0x257a58, kEmptyPacketText = 0x2577f8,
                   kCompressedMarker = 0x2577ec;

constexpr uint32_t kMessageBytes = 0x800;  // the wide message a failed open formats
constexpr uint32_t kDescriptionBytes = 24, kInfoBytes = 16, kMediaPacketBytes = 24;
constexpr uint32_t kStreamFlags3d = 0x90, kStreamFlagsPlain = 0xA0;

void MakeListEmpty(uint32_t head) {
    Write32(head + kLinkNext, head);
    Write32(head + kLinkPrevious, head);
}
uint32_t ListFirst(uint32_t head) {
    const uint32_t first = Read32(head + kLinkNext);
    return first == head ? 0 : first;
}
void ListAppend(uint32_t head, uint32_t entry) {
    const uint32_t last = Read32(head + kLinkPrevious);
    Write32(entry + kLinkNext, head);
    Write32(entry + kLinkPrevious, last);
    Write32(last + kLinkNext, entry);
    Write32(head + kLinkPrevious, entry);
}
void ListUnlink(uint32_t entry) {
    const uint32_t next = Read32(entry + kLinkNext), previous = Read32(entry + kLinkPrevious);
    Write32(next + kLinkPrevious, previous);
    Write32(previous + kLinkNext, next);
}

// The media packet handed to a source or stream: the packet's data and size, and where to
// report the count and the status.
uint32_t PushMediaPacket(GuestContext* ctx, uint32_t packet) {
    ctx->esp -= kMediaPacketBytes;
    const uint32_t media = ctx->esp;
    Write32(media + 0, Read32(packet + kPacketData));
    Write32(media + 4, Read32(packet + kPacketBytes));
    Write32(media + 8, packet + kPacketBytes);
    Write32(media + 12, packet + kPacketStatus);
    Write32(media + 16, 0);
    Write32(media + 20, 0);
    return media;
}

// Formats a failed open's result (and the name) into a wide message and writes it out.
void ReportFailure(GuestContext* ctx, uint32_t format_ret, uint32_t report_ret, uint32_t text, uint32_t result,
                   uint32_t name) {
    ctx->esp -= kMessageBytes;
    const uint32_t message = ctx->esp;
    if (name != 0)
        CallCdecl(ctx, format_ret, guest_sprintf, message, text, result, name);
    else
        CallCdecl(ctx, format_ret, guest_sprintf, message, text, result);
    CallStdcall(ctx, report_ret, sys_kernel_call_pair, message);
    ctx->esp += kMessageBytes;
}

struct OpenReturns {
    uint32_t close, report_submix, format, report, create_stream, stream_format, stream_report, source_info,
        source_fit, stream_info, stream_fit, alloc;
};

// The host stream for the format at +660, its lookahead and packet size, and the packets.
// eax = 1, or 0 after a reported failure.
void OpenStream(GuestContext* ctx, const OpenReturns& r, uint32_t self, uint32_t failed_text) {
    if (Read32(self + kFormat) != 0) Write32(self + kVoiceChannels, Read16(Read32(self + kFormat) + kFormatChannels));
    if (S32(Read32(self + kVoiceChannels)) > 1 || VoiceHas(self, kVoiceFlagFiltered))
        VoiceSetFlags(self, 0, kVoiceFlag3d);

    ctx->esp -= kDescriptionBytes;
    const uint32_t description = ctx->esp;
    for (uint32_t o = 0; o < kDescriptionBytes; o += 4) Write32(description + o, 0);
    Write32(description + 0,
            VoiceHas(self, kVoiceFlag3d) && VoiceDeviceEnabled(self) ? kStreamFlags3d : kStreamFlagsPlain);
    Write32(description + 4, kPackets);
    Write32(description + 8, Read32(self + kFormat));
    CallStdcall(ctx, r.create_stream, DSoundCreateStream, description, self + kStream);
    ctx->esp += kDescriptionBytes;
    Write32(self + kVoiceLastResult, ctx->eax);
    if (S32(ctx->eax) < 0) {
        ReportFailure(ctx, r.stream_format, r.stream_report, failed_text, Read32(self + kVoiceLastResult), 0);
        ctx->eax = 0;
        return;
    }

    Write32(self + kPacketStream, Read32(self + kStream));
    ctx->esp -= kInfoBytes;
    const uint32_t info = ctx->esp;
    const uint32_t source = Read32(self + kSource);
    if (source != 0) {
        CallStdcall(ctx, r.source_info, VirtualTarget(source, kSlotInfo), source, info);
        Write32(self + kLookahead, Read32(info + 8));
        CallThiscall(ctx, r.source_fit, sound_stream_voice_fit_packet_size, self, info);
    }
    const uint32_t stream = Read32(self + kPacketStream);
    CallStdcall(ctx, r.stream_info, VirtualTarget(stream, kSlotInfo), stream, info);
    if (Read32(info + 8) > Read32(self + kLookahead)) Write32(self + kLookahead, Read32(info + 8));
    CallThiscall(ctx, r.stream_fit, sound_stream_voice_fit_packet_size, self, info);
    ctx->esp += kInfoBytes;

    CallThiscall(ctx, r.alloc, sound_stream_voice_alloc_packets, self);
    ctx->eax = 1;
}

// What open and open-callback do first: close, the file name (the callback's is empty),
// empty lists, flags (a submix request is refused with a message), position 0 and the
// starting packet size. The name is copied as long as it is, before the fields behind its
// 512 bytes are set.
void BeginOpen(GuestContext* ctx, const OpenReturns& r, uint32_t self, bool has_name, uint32_t name, uint32_t flags) {
    CallThiscall(ctx, r.close, sound_stream_voice_close, self);
    if (!has_name) Write8(self + kName, 0);
    for (uint32_t i = 0; has_name; ++i) {
        const uint32_t c = Read8(name + i);
        Write8(self + kName + i, c);
        if (c == 0) break;
    }
    MakeListEmpty(self + kReadList);
    MakeListEmpty(self + kSubmittedList);
    Write32(self + kVoiceFlags, flags);
    if (VoiceHas(self, kVoiceFlagSubmix)) {
        CallStdcall(ctx, r.report_submix, sys_kernel_call_pair, kSubmixText);
        VoiceSetFlags(self, 0, kVoiceFlagSubmix);
    }
    Write32(self + kSourcePosition, 0);
    Write32(self + kPacketSize, kStartPacketSize);
    Write32(self + kPacketCount, kPackets);
}

uint32_t NarrowLength(uint32_t text) {
    uint32_t n = 0;
    while (Read8(text + n) != 0) ++n;
    return n;
}
}  // namespace
}  // namespace guest

// this-call (device, id, attachment), ret 12 -> this: no source, stream or packets.
GUEST_FUNCTION(0x12dd80, sound_stream_voice_construct) {
    const uint32_t self = ctx->ecx;
    CallThiscall(ctx, 0x12dd93, sound_voice_construct, self, Arg(ctx, 0), Arg(ctx, 1), Arg(ctx, 2));
    Write8(self + kName, 0);
    static constexpr uint32_t kZeroed[] = {kSource,     kPacketStream, kStream,     kUserValue,    kSourcePosition,
                                           kLookahead,  kPacketSize,   kPacketCount, kShortReads,  kFormat,
                                           kFormatSize, kPacketMemory, kPacketRecords, kCallback};
    for (uint32_t o : kZeroed) Write32(self + o, 0);
    Write8(self + kFormatOwned, 0);
    Write32(self, kSoundStreamVoiceVtable);
    ctx->eax = self;
    return Ret(ctx, 12);
}

// this-call (): releases the source and the stream, frees the packets and an owned format.
GUEST_FUNCTION(0x12de10, sound_stream_voice_close) {
    const uint32_t self = ctx->ecx;
    const uint32_t source = Read32(self + kSource);
    if (source != 0) {
        CallStdcall(ctx, 0x12de24, VirtualTarget(source, kSlotRelease), source);
        Write32(self + kSource, 0);
    }
    const uint32_t stream = Read32(self + kPacketStream);
    if (stream != 0) {
        CallStdcall(ctx, 0x12de38, VirtualTarget(stream, kSlotRelease), stream);
        Write32(self + kPacketStream, 0);
    }
    if (Read32(self + kPacketMemory) != 0) {
        CallStdcall(ctx, 0x12de50, sys_forward_kslot41, Read32(self + kPacketMemory));
        Write32(self + kPacketMemory, 0);
    }
    if (Read32(self + kPacketRecords) != 0) {
        CallCdecl(ctx, 0x12de66, mem_operator_delete, Read32(self + kPacketRecords));
        Write32(self + kPacketRecords, 0);
    }
    if (Read32(self + kFormat) != 0 && Read8(self + kFormatOwned) != 0) {
        CallCdecl(ctx, 0x12de86, mem_operator_delete, Read32(self + kFormat));
        Write32(self + kFormat, 0);
        Write32(self + kFormatSize, 0);
    }
    return Ret(ctx);
}

// this-call (info record {w0, w1, w2, w3}), ret 4 -> al = 1: the packet size grows to the
// largest of the words, then to whole multiples of w2 and of w1.
GUEST_FUNCTION(0x12dea0, sound_stream_voice_fit_packet_size) {
    const uint32_t self = ctx->ecx, info = Arg(ctx, 0);
    const uint32_t w1 = Read32(info + 4), w2 = Read32(info + 8), w3 = Read32(info + 12);
    uint32_t size = Read32(self + kPacketSize);
    const uint32_t largest[] = {w2, w1, w3}, multiples[] = {w2, w1};
    for (uint32_t w : largest)
        if (w > size) size = w;
    for (uint32_t w : multiples)
        if (w != 0 && size % w != 0) size += w - size % w;  // w is not 0: no division fault
    Write32(self + kPacketSize, size);
    ctx->eax = 1;
    return Ret(ctx, 4);
}

// this-call (packet), ret 4 -> al: hands the packet to the source (or fills it from the
// callback) and puts it at the end of the read list.
GUEST_FUNCTION(0x12df20, sound_stream_voice_read_packet) {
    const uint32_t self = ctx->ecx, packet = Arg(ctx, 0);
    Write32(packet + kPacketStatus, kPending);
    const uint32_t media = PushMediaPacket(ctx, packet);
    uint32_t ok = 1;
    const uint32_t source = Read32(self + kSource), callback = Read32(self + kCallback);
    if (source != 0) {
        CallStdcall(ctx, 0x12df6a, VirtualTarget(source, kSlotProcess), source, 0u, media);
        Write32(self + kVoiceLastResult, ctx->eax);
        if (S32(ctx->eax) < 0) ok = 0;
    } else if (callback != 0) {
        CallCdecl(ctx, 0x12df8e, callback, kCallbackFill, self, Read32(packet + kPacketData),
                  Read32(packet + kPacketBytes));
        Write32(packet + kPacketBytes, ctx->eax);
        if (ctx->eax != 0) Write32(packet + kPacketStatus, 0);
    }
    ctx->esp += kMediaPacketBytes;
    ListAppend(self + kReadList, packet);
    ctx->eax = ok;
    return Ret(ctx, 4);
}

// this-call (packet), ret 4 -> al: queues the packet on the host stream (distorted first
// while `pending` is set) and puts it at the end of the submitted list.
GUEST_FUNCTION(0x12dfd0, sound_stream_voice_submit_packet) {
    const uint32_t self = ctx->ecx, packet = Arg(ctx, 0);
    Write32(packet + kPacketStatus, kPending);
    const uint32_t media = PushMediaPacket(ctx, packet);
    uint32_t ok = 1;
    if (VoiceHas(self, kVoiceFlagPending))
        CallStdcall(ctx, 0x12e02a, sound_distort_pcm16, Read32(packet + kPacketData), Read32(packet + kPacketBytes),
                    Read32(self + kFormat), Read32(self + kFormatSize), Read32(self + kSourcePosition),
                    Read32(self + kUserValue));
    const uint32_t stream = Read32(self + kPacketStream);
    CallStdcall(ctx, 0x12e04a, VirtualTarget(stream, kSlotProcess), stream, media, 0u);
    Write32(self + kVoiceLastResult, ctx->eax);
    if (S32(ctx->eax) < 0) ok = 0;
    ctx->esp += kMediaPacketBytes;
    ListAppend(self + kSubmittedList, packet);
    ctx->eax = ok;
    return Ret(ctx, 4);
}

// this-call (): the voice's record is left to the base.
GUEST_FUNCTION(0x12e2d0, sound_stream_voice_destruct) {
    const uint32_t self = ctx->ecx;
    Write32(self, kSoundStreamVoiceVtable);
    CallThiscall(ctx, 0x12e2e8, sound_stream_voice_close, self);
    CallThiscall(ctx, 0x12e2f4, sound_voice_destruct, self);
    return Ret(ctx);
}

// this-call (flags), ret 4 -> this: the scalar deleting destructor (slot 0).
GUEST_FUNCTION(0x12e750, sound_stream_voice_delete) {
    const uint32_t self = ctx->ecx, flags = Arg(ctx, 0);
    CallThiscall(ctx, 0x12e757, sound_stream_voice_destruct, self);
    if (flags & 1) CallCdecl(ctx, 0x12e763, mem_operator_delete, self);
    ctx->eax = self;
    return Ret(ctx, 4);
}

// this-call (): four packets of the packet size in contiguous memory, each handed to the
// source. Short of memory or records it keeps neither and queues nothing.
GUEST_FUNCTION(0x12e320, sound_stream_voice_alloc_packets) {
    const uint32_t self = ctx->ecx;
    if (VoiceHas(self, kVoiceFlagFiltered) && Read32(self + kStream) != 0) {
        ctx->esp -= kSoundFilterRecordBytes;
        WriteSoundFilterRecord(ctx->esp);
        CallStdcall(ctx, 0x12e35e, DSoundVoiceSetFilter_1e3a08, Read32(self + kStream), ctx->esp);
        ctx->esp += kSoundFilterRecordBytes;
    }
    const uint32_t size = Read32(self + kPacketSize), total = kPackets * size;
    CallStdcall(ctx, 0x12e37b, sys_call_kslot38, total, 0xFFFFFFFFu, 0u, 0x204u);
    Write32(self + kPacketMemory, ctx->eax);
    CallCdecl(ctx, 0x12e39c, mem_operator_new, kPackets * kPacketRecordBytes);
    Write32(self + kPacketRecords, ctx->eax);
    const uint32_t memory = Read32(self + kPacketMemory), records = Read32(self + kPacketRecords);
    if (memory == 0 || records == 0) {
        if (memory != 0) CallStdcall(ctx, 0x12e3a4, sys_forward_kslot41, memory);
        if (records != 0) CallCdecl(ctx, 0x12e3ac, mem_operator_delete, records);
        Write32(self + kPacketMemory, 0);
        Write32(self + kPacketRecords, 0);
        return Ret(ctx);
    }
    for (uint32_t i = 0; i < total; ++i) Write8(memory + i, 0);
    for (uint32_t i = 0; i < kPackets * kPacketRecordBytes; ++i) Write8(records + i, 0);
    for (uint32_t i = 0; i < kPackets; ++i) {
        const uint32_t packet = records + kPacketRecordBytes * i;
        Write32(packet + kPacketBytes, size);
        Write32(packet + kPacketData, memory + i * size);
        CallThiscall(ctx, 0x12e3f6, sound_stream_voice_read_packet, self, packet);
    }
    return Ret(ctx);
}

// this-call () -> al = 1: passes a filled packet on to the stream (looping, or padding and
// ending the source on a short one), and a played packet back to the source.
GUEST_FUNCTION(0x12e410, sound_stream_voice_pump) {
    const uint32_t self = ctx->ecx;
    const uint32_t read = ListFirst(self + kReadList), played = ListFirst(self + kSubmittedList);
    const uint32_t size = Read32(self + kPacketSize);
    if (read != 0 && Read32(read + kPacketStatus) != kPending) {
        ListUnlink(read);
        uint32_t n = Read32(read + kPacketBytes);
        Write32(read + kPacketStatus, kPending);
        if (n < size) {
            Write32(self + kShortReads, Read32(self + kShortReads) + 1);
            if (VoiceHas(self, kVoiceFlagLooping)) {
                const uint32_t source = Read32(self + kSource);
                if (source != 0)
                    CallStdcall(ctx, 0x12e47e, VirtualTarget(source, kSlotRestart), source);
                else
                    CallCdecl(ctx, 0x12e491, Read32(self + kCallback), kCallbackRestart, self, 0u, 0u);
                if (n <= 3) n = 4;
            } else {
                VoiceSetFlags(self, kVoiceFlagSourceEnded, 0);
                const uint32_t fill = Read16(Read32(self + kFormat) + kFormatBits) == 8 ? 0x80 : 0;
                const uint32_t data = Read32(read + kPacketData);
                for (uint32_t i = n; i < size; ++i) Write8(data + i, fill);
                n = size;
            }
        }
        Write32(read + kPacketBytes, n);
        CallThiscall(ctx, 0x12e4f3, sound_stream_voice_submit_packet, self, read);
        if (VoiceHas(self, kVoiceFlagSourceEnded)) {
            const uint32_t stream = Read32(self + kPacketStream);
            CallStdcall(ctx, 0x12e50b, VirtualTarget(stream, kSlotDiscontinuity), stream);
        }
    }
    if (played != 0 && Read32(played + kPacketStatus) != kPending) {
        ListUnlink(played);
        if (Read32(played + kPacketBytes) == 0) CallStdcall(ctx, 0x12e541, sys_kernel_call_pair, kEmptyPacketText);
        if (!VoiceHas(self, kVoiceFlagSourceEnded)) {
            Write32(played + kPacketBytes, Read32(self + kPacketSize));
            CallThiscall(ctx, 0x12e56b, sound_stream_voice_read_packet, self, played);
        }
    }
    ctx->eax = 1;
    return Ret(ctx);
}

// this-call (f32 seconds, not read), ret 4 -> al: finishes a drained ended source, pumps a
// playing voice and keeps the source position.
GUEST_FUNCTION(0x12ec00, sound_stream_voice_update) {
    const uint32_t self = ctx->ecx;
    uint32_t result = 1;
    if (!VoiceHas(self, kVoiceFlagFinished) && VoiceHas(self, kVoiceFlagSourceEnded) &&
        ListFirst(self + kReadList) == 0 && ListFirst(self + kSubmittedList) == 0)
        VoiceSetFlags(self, kVoiceFlagFinished, kVoiceFlagStreaming);
    if (VoiceHas(self, kVoiceFlagStreaming) && !VoiceHas(self, kVoiceFlagPaused)) {
        CallThiscall(ctx, 0x12ec4d, sound_stream_voice_pump, self);
        result = Lo8(ctx->eax);
        const uint32_t source = Read32(self + kSource), callback = Read32(self + kCallback);
        if (source != 0) {
            CallStdcall(ctx, 0x12ec6f, VirtualTarget(source, kSlotPosition), source, 0u, 1u, self + kSourcePosition);
        } else if (callback != 0) {
            CallCdecl(ctx, 0x12ec87, callback, kCallbackPosition, self, 0u, 0u);
            Write32(self + kSourcePosition, ctx->eax);
        }
    }
    ctx->eax = result;
    return Ret(ctx, 4);
}

// this-call () -> al: 1 when the voice has both a host stream and a source.
GUEST_FUNCTION(0x12d400, sound_stream_voice_has_source) {
    ctx->eax = Read32(ctx->ecx + kStream) != 0 && Read32(ctx->ecx + kSource) != 0 ? 1 : 0;
    return Ret(ctx);
}

// stdcall (name), ret 4 -> al: whether the upper-cased name holds the compressed marker.
// Without memory for the copy the name counts as not compressed.
GUEST_FUNCTION(0x12e220, sound_stream_name_is_compressed) {
    const uint32_t name = Arg(ctx, 0), length = NarrowLength(name);
    CallCdecl(ctx, 0x12e23e, mem_operator_new, length + 1);
    const uint32_t copy = ctx->eax;
    if (copy == 0) return Ret(ctx, 4);
    for (uint32_t i = 0; i <= length; ++i) {
        const uint32_t c = Read8(name + i);
        Write8(copy + i, c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
    }
    const uint32_t marker_length = NarrowLength(kCompressedMarker);
    uint32_t found = 0;
    for (uint32_t at = 0; !found && at + marker_length <= length; ++at) {
        uint32_t i = 0;
        while (i < marker_length && Read8(copy + at + i) == Read8(kCompressedMarker + i)) ++i;
        found = i == marker_length ? 1 : 0;
    }
    CallCdecl(ctx, 0x12e27d, mem_operator_delete, copy);
    ctx->eax = found;
    return Ret(ctx, 4);
}

// this-call (file name, flags), ret 8 -> al: opens the file through the decoder (names with
// the compressed marker) or the wave-file source, then the host stream and the packets.
GUEST_FUNCTION(0x12e770, sound_stream_voice_open) {
    static constexpr OpenReturns kReturns{0x12e786, 0x12e7d6, 0x12e8b1, 0x12e8be, 0x12e95c, 0x12e977, 0x12e984,
                                          0x12e9b8, 0x12e9c5, 0x12e9dc, 0x12e9f3, 0x12ea04};
    const uint32_t self = ctx->ecx, name = Arg(ctx, 0), flags = Arg(ctx, 1);
    BeginOpen(ctx, kReturns, self, true, name, flags);
    CallStdcall(ctx, 0x12e82f, sound_stream_name_is_compressed, name);
    const bool compressed = Lo8(ctx->eax) != 0;
    if (compressed) {
        CallStdcall(ctx, 0x12e85a, audio_decoder_create, name, 0u, 0u, 0x10000u, 4u, 0u, self + kDecoderFormat,
                    self + kSource);
        Write32(self + kVoiceLastResult, ctx->eax);
        if (S32(ctx->eax) >= 0) {
            Write32(self + kFormat, self + kDecoderFormat);
            Write8(self + kFormatOwned, 0);
            Write32(self + kFormatSize, 18);
        }
    } else {
        CallStdcall(ctx, 0x12e880, dsound_wave_source_create, name, self + kFormat, self + kSource);
        Write32(self + kVoiceLastResult, ctx->eax);
        if (S32(ctx->eax) >= 0) {
            Write8(self + kFormatOwned, 0);
            Write32(self + kFormatSize, 18 + Read16(Read32(self + kFormat) + 16));
        }
    }
    if (S32(Read32(self + kVoiceLastResult)) < 0) {
        ReportFailure(ctx, kReturns.format, kReturns.report, compressed ? kDecoderFailedText : kWaveFailedText,
                      Read32(self + kVoiceLastResult), name);
        ctx->eax = 0;
        return Ret(ctx, 8);
    }
    const uint32_t source = Read32(self + kSource);
    CallStdcall(ctx, 0x12e8d6, VirtualTarget(source, kSlotUserValue), source, self + kUserValue);
    OpenStream(ctx, kReturns, self, kStreamFailedText);
    return Ret(ctx, 8);
}

// this-call (format, format bytes, user value, callback, flags), ret 20 -> al: a stream fed
// by the callback from a copy of the format. Without memory for the copy it returns 0.
GUEST_FUNCTION(0x12ea20, sound_stream_voice_open_callback) {
    // The zeros are calls this open never makes: it has no file whose failure it reports,
    // and no source to ask.
    static constexpr OpenReturns kReturns{0x12ea36, 0x12ea86, 0, 0, 0x12eb5c, 0x12eb77, 0x12eb84,
                                          // tree-check return-address: the source calls are never made: this open's source is 0
                                          0, 0, 0x12ebb8, 0x12ebcf, 0x12ebe0};
    const uint32_t self = ctx->ecx, format = Arg(ctx, 0), format_bytes = Arg(ctx, 1), user = Arg(ctx, 2),
                   callback = Arg(ctx, 3), flags = Arg(ctx, 4);
    BeginOpen(ctx, kReturns, self, false, 0, flags);
    Write32(self + kCallback, callback);
    Write32(self + kSource, 0);
    Write32(self + kUserValue, user);
    CallCdecl(ctx, 0x12eaf0, mem_operator_new, format_bytes);
    Write32(self + kFormat, ctx->eax);
    if (ctx->eax == 0) return Ret(ctx, 20);
    for (uint32_t i = 0; i < format_bytes; ++i) Write8(Read32(self + kFormat) + i, Read8(format + i));
    Write32(self + kFormatSize, format_bytes);
    Write8(self + kFormatOwned, 1);
    OpenStream(ctx, kReturns, self, kCallbackStreamFailedText);
    return Ret(ctx, 20);
}
