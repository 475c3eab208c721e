// Sound streams: voices fed with packets of sample data that the mixer decodes,
// plays and completes by writing the packets' status words in guest memory.
#include "audio/mixer.h"
#include "audio/sound_voices.h"
#include "platform/log.h"
#include "runtime/guest_memory.h"
#include "runtime/kit/markers.h"
#include "runtime/kit/override_contract.h"

namespace {

// A packet enters through DSoundStreamProcess, which marks it pending and appends it to
// queued_packets. PullStreamPacket later decodes the oldest one into stream_samples and moves it
// to playing_packets, stamped with the frame at which it ends. CompletePacket reports progress by
// writing to the addresses the guest supplied with the packet. Queues, samples and frame counters
// belong together and are guarded by SoundLock, which the guest entries take and the helpers other
// than CreateSoundStream expect to be held.
uint32_t Arg(GuestContext* ctx, uint32_t n) { return ReadGuestStackArg(ctx->esp, n); }

}  // namespace

// The size is written before the status, so a guest polling the status word finds the size already
// in place. Either address may be 0 and is then skipped.
void CompletePacket(const StreamPacket& packet, uint32_t status, uint32_t completed_size) {
    if (packet.completed_size_address) WriteGuestU32(packet.completed_size_address, completed_size);
    if (packet.status_address) WriteGuestU32(packet.status_address, status);
}

// A packet keeps its slot after it is pulled: with a maximum of 2, one queued and one playing
// packet make the stream full.
bool VoiceAcceptsPacket(const SoundVoice* voice) {
    return voice->queued_packets.size() + voice->playing_packets.size() < voice->maximum_packets;
}

uint32_t CreateSoundStream(uint32_t descriptor, uint32_t out_address) {
    std::lock_guard<std::mutex> lock(SoundLock);
    uint32_t flags = ReadGuestU32(descriptor);
    uint32_t maximum_packets = ReadGuestU32(descriptor + 4);
    uint32_t format_address = ReadGuestU32(descriptor + 8);
    uint32_t callback = ReadGuestU32(descriptor + 12);
    uint32_t mixbins_address = ReadGuestU32(descriptor + 20);
    if (callback != 0) LogLine("[dsound] stream completion callbacks are not supported");
    SoundVoice* voice = NewVoice();
    voice->is_stream = 1;
    ApplyWaveFormat(voice, ParseWaveFormat(format_address));
    ApplyCreationFlags(voice, flags);
    // A maximum of 0 would make VoiceAcceptsPacket refuse every packet.
    voice->maximum_packets = maximum_packets ? maximum_packets : 1;
    // The handle is the guest object's address, so its first word must hold the method table
    // before the guest receives the handle.
    WriteGuestU32(voice->handle, kStreamMethodTable);
    SetVoiceMixBins(voice, mixbins_address);
    if (SoundTraceEnabled)
        LogLine("[dsound] stream %08X flags %X packets %u format %04X %uch %u Hz %u bits block %u", voice->handle,
                flags, voice->maximum_packets, voice->format_tag, voice->channels, voice->sample_rate,
                voice->bits_per_sample, voice->block_align);
    WriteGuestU32(out_address, voice->handle);
    return kDsOk;
}

// Decodes one whole packet to interleaved floats; false means nothing was queued. For mono ADPCM
// at block_align 36, a packet of 360 bytes is 10 blocks and adds 640 frames.
bool PullStreamPacket(SoundVoice* voice) {
    if (voice->queued_packets.empty()) return false;
    StreamPacket packet = voice->queued_packets.front();
    voice->queued_packets.pop_front();
    uint32_t channels = voice->channels;
    uint32_t frames = BytesToSampleFrames(voice->format_tag, voice->block_align, packet.size);
    if (voice->format_tag == kFormatXboxAdpcm) {
        std::vector<float> block(kAdpcmFramesPerBlock * channels);
        uint32_t blocks = frames / kAdpcmFramesPerBlock;  // 0 for a format without a block size
        for (uint32_t i = 0; i < blocks; ++i) {
            DecodeXboxAdpcmBlock(packet.buffer + i * voice->block_align, channels, block.data());
            voice->stream_samples.insert(voice->stream_samples.end(), block.begin(), block.end());
        }
    } else {
        uint32_t bytes_per_sample = voice->bits_per_sample / 8;
        for (uint32_t i = 0; i < frames; ++i)
            for (uint32_t c = 0; c < channels; ++c)
                voice->stream_samples.push_back(
                    ReadPcmSample(packet.buffer + i * voice->block_align + bytes_per_sample * c, voice->bits_per_sample));
    }
    voice->stream_frames_total += frames;
    // Frames are counted over the whole stream: if 1000 came before and this packet has 512, it
    // ends at 1512.
    packet.end_frame = voice->stream_frames_total;
    voice->playing_packets.push_back(packet);
    return true;
}

GUEST_OVERRIDE(0x1E546A, DSoundCreateStream) {
    CreateSoundStream(Arg(ctx, 0), Arg(ctx, 1));
    ReturnFromSoundOverride(ctx, 0, 2);
}

GUEST_OVERRIDE(0x1E3422, DSoundStreamGetInfo) {
    {
        std::lock_guard<std::mutex> lock(SoundLock);
        SoundVoice* v = FindVoice(Arg(ctx, 0));
        uint32_t info = Arg(ctx, 1);
        WriteGuestU32(info, 0x15);
        // Without a voice, 4 stands in for the block size.
        WriteGuestU32(info + 4, v ? v->block_align : 4);
        WriteGuestU32(info + 8, 0);
        WriteGuestU32(info + 12, 4096);
    }
    ReturnFromSoundOverride(ctx, 0, 2);
}

GUEST_OVERRIDE(0x1E3520, DSoundStreamGetStatus) {
    {
        std::lock_guard<std::mutex> lock(SoundLock);
        SoundVoice* v = FindVoice(Arg(ctx, 0));
        WriteGuestU32(Arg(ctx, 1), (v && VoiceAcceptsPacket(v)) ? 1 : 0);
    }
    ReturnFromSoundOverride(ctx, 0, 2);
}

// A full stream, an unknown handle and a null packet record all give kDsErrorStreamFull.
GUEST_OVERRIDE(0x1E3574, DSoundStreamProcess) {
    uint32_t result = kDsErrorStreamFull;
    {
        std::lock_guard<std::mutex> lock(SoundLock);
        SoundVoice* v = FindVoice(Arg(ctx, 0));
        uint32_t input = Arg(ctx, 1);
        if (v && input != 0 && VoiceAcceptsPacket(v)) {
            StreamPacket packet;
            packet.buffer = ReadGuestU32(input);
            packet.size = ReadGuestU32(input + 4);
            packet.completed_size_address = ReadGuestU32(input + 8);
            packet.status_address = ReadGuestU32(input + 12);
            if (ReadGuestU32(input + 16) != 0) LogLine("[dsound] stream packet completion events are not supported");
            // Marked pending before it is queued, so this write cannot overwrite a later
            // completion status.
            CompletePacket(packet, kPacketPending, 0);
            // Only the sample address is kept; the data is read when the packet is pulled, so the
            // guest must leave it in place until then.
            v->queued_packets.push_back(packet);
            result = kDsOk;
        }
    }
    ReturnFromSoundOverride(ctx, result, 3);
}

GUEST_OVERRIDE(0x1E3488, DSoundStreamDiscontinuity) { ReturnFromSoundOverride(ctx, 0, 1); }

GUEST_OVERRIDE(0x1E34D4, DSoundStreamFlush) {
    {
        std::lock_guard<std::mutex> lock(SoundLock);
        if (SoundVoice* v = FindVoice(Arg(ctx, 0))) {
            // Playing packets were submitted before the queued ones, so aborts are reported in
            // submission order.
            for (const StreamPacket& p : v->playing_packets) CompletePacket(p, kPacketAborted, 0);
            for (const StreamPacket& p : v->queued_packets) CompletePacket(p, kPacketAborted, 0);
            v->playing_packets.clear();
            v->queued_packets.clear();
            v->stream_samples.clear();
            // The counters restart together with the emptied queues; no packet is left whose
            // end_frame refers to the old count.
            v->position = 0;
            v->first_stream_frame = 0;
            v->stream_frames_total = 0;
        }
    }
    ReturnFromSoundOverride(ctx, 0, 1);
}
