// The decoder object's input window over the compressed file, the filling of one caller
// packet with 16-bit PCM, Process, the restart at the file start and the asynchronous
// worker. The parsers never copy bytes out of the window: a read request returns a
// pointer into it, and the window moves only between packets.
//
// Calls push return addresses chosen inside the calling routine's range.
#include "guest/console/audio_decoder/decoder_records.h"

GUEST_EXTERN(0x1ef690, adec_read_callback);
GUEST_EXTERN(0x17dafe, last_error_get);
GUEST_EXTERN(0x17dbd0, sys_read_file);
GUEST_EXTERN(0x17de17, sys_set_file_pointer);
GUEST_EXTERN(0x17d3a2, sys_sleep_ms);
GUEST_EXTERN(0x17d1c8, sys_call_kslot11);
GUEST_EXTERN(0x17d376, sys_wait_for_object);
GUEST_EXTERN(0x17db6b, sys_get_overlapped_result);
GUEST_EXTERN(0x17ef3d, sys_switch_to_thread);
GUEST_EXTERN(0x17ef50, sys_exit_thread);
GUEST_EXTERN(0x1eece0, adec_wait_idle);
GUEST_EXTERN(0x1efea4, adec_container_create);
GUEST_EXTERN(0x1f079f, adec_stream_setup);
GUEST_EXTERN(0x1efef0, adec_container_info);
GUEST_EXTERN(0x1f0229, adec_container_decode_next);
GUEST_EXTERN(0x1f03a6, adec_container_read_pcm);
GUEST_EXTERN(0x1ef280, adec_worker_loop);
GUEST_EXTERN(0x1ef530, adec_fill_packet);
GUEST_EXTERN(0x1ef6c0, adec_read_window);
GUEST_EXTERN(0x1ef770, adec_refill);

namespace guest {
namespace {

constexpr uint32_t kMaxRunFrames = 2048;
constexpr uint32_t kDecodeEnd = 6;

// The request lists: +0 forward, +4 backward link; the head is a node of the object.
void Unlink(uint32_t node) {
    const uint32_t next = Read32(node), prev = Read32(node + 4);
    Write32(prev, next);
    Write32(next + 4, prev);
}
void InsertAtHead(uint32_t head, uint32_t node) {
    Write32(node, Read32(head));
    Write32(node + 4, head);
    Write32(Read32(head) + 4, node);
    Write32(head, node);
}
void AppendAtTail(uint32_t head, uint32_t node) {
    Write32(node, head);
    Write32(node + 4, Read32(head + 4));
    Write32(Read32(head + 4), node);
    Write32(head + 4, node);
}

}  // namespace
}  // namespace guest

// Method slot 6: stdcall (object) -> HRESULT. Waits for the queue, re-reads the window
// from offset 0 and rebuilds the container state.
GUEST_FUNCTION(0x1ef030, adec_flush) {
    const uint32_t self = Arg(ctx, 0);
    CallThiscall(ctx, 0x1ef03e, adec_wait_idle, self);
    DecoderLock(ctx, 0x1ef04c, self);
    Write32(self + kDecWindowStart, 0);
    Write32(self + kDecPosition, 0);
    if (Read32(self + kDecReadRoutine) == 0) {
        CallStdcall(ctx, 0x1ef07a, sys_set_file_pointer, Read32(self + kDecFile), 0u, 0u, 0u);
        Write32(self + kDecOverlappedOffset, 0);
        Write32(self + kDecOverlappedHigh, 0);
        ctx->esp -= 4;
        const uint32_t bytes = ctx->esp;
        Write32(bytes, 0);
        const bool async = Read32(self + kDecAsync) != 0;
        CallStdcall(ctx, 0x1ef0b6, sys_read_file, Read32(self + kDecFile), Read32(self + kDecWindow),
                    Read32(self + kDecWindowSize), bytes, async ? self + kDecOverlapped : 0u);
        // A failed read stops the restart even where the converted last error is 0.
        uint32_t failure = 0;
        bool failed = false;
        if (!async) {
            if (ctx->eax == 0) {
                failure = LastErrorResult(ctx, 0x1ef0c8, 0x1ef0d4);
                failed = true;
            }
        } else {
            CallStdcall(ctx, 0x1ef0f8, sys_get_overlapped_result, Read32(self + kDecFile), self + kDecOverlapped,
                        bytes, 1u);
            if (ctx->eax == 0) {
                failure = LastErrorResult(ctx, 0x1ef108, 0x1ef114);
                failed = true;
            }
        }
        ctx->esp += 4;
        if (failed) {
            DecoderUnlock(ctx, 0x1ef128, self);
            return ReturnWith(ctx, failure, 4);
        }
    }
    CallStdcall(ctx, 0x1ef168, adec_container_create, self + kDecContainer, self);
    if (ctx->eax == 0) CallStdcall(ctx, 0x1ef19a, adec_stream_setup, Read32(self + kDecContainer));
    if (ctx->eax == 0) CallStdcall(ctx, 0x1ef1cc, adec_container_info, Read32(self + kDecContainer), self + 4);
    if (ctx->eax != 0) {
        DecoderUnlock(ctx, 0x1ef1e4, self);
        return ReturnWith(ctx, kEFail, 4);
    }
    Write32(self + kDecNextFrame, 1);
    DecoderUnlock(ctx, 0x1ef20c, self);
    return ReturnWith(ctx, 0, 4);
}

// The worker thread's start routine: stdcall (object); does not return.
GUEST_FUNCTION(0x1ef260, adec_worker_start) {
    CallThiscall(ctx, 0x1ef26b, adec_worker_loop, Arg(ctx, 0));
    Unreachable(ctx, 0x1ef26b);
}

// this-call (): serves the oldest pending request under the lock until the quit event
// is signalled or the object is released; then ends the thread.
GUEST_FUNCTION(0x1ef280, adec_worker_loop) {
    const uint32_t self = ctx->ecx;
    while (Read32(self + kDecRefCount) != 0) {
        CallStdcall(ctx, 0x1ef2a4, sys_wait_for_object, Read32(self + kDecQuitEvent), 0u);
        if (ctx->eax == 0) break;
        DecoderLock(ctx, 0x1ef2b8, self);
        const uint32_t head = self + kDecPendingList;
        if (Read32(head) != head)
            CallThiscall(ctx, 0x1ef2e4, adec_refill, self, Read32(self + kDecWindow), Read32(self + kDecWindowSize),
                         Read32(head));
        DecoderUnlock(ctx, 0x1ef2f8, self);
        YieldCheck(ctx);
    }
    Write32(self + kDecThreadId, 0);
    CallStdcall(ctx, 0x1ef31c, sys_exit_thread, 0u);
    Unreachable(ctx, 0x1ef31c);
}

// Method slot 4: stdcall (object, input packet (not used), output MediaPacket) -> HRESULT.
GUEST_FUNCTION(0x1ef350, adec_process) {
    const uint32_t self = Arg(ctx, 0), packet = Arg(ctx, 2);
    if (Read32(self + kDecAsync) == 0 && Read32(self + kDecFile) == 0) {
        CallStdcall(ctx, 0x1ef380, adec_fill_packet, self, packet);
        return ReturnWith(ctx, ctx->eax, 12);
    }
    if (Read32(self + kDecAsync) != 0) {
        DecoderLock(ctx, 0x1ef3a0, self);
        const uint32_t free_head = self + kDecFreeList;
        if (Read32(free_head) == free_head) {
            DecoderUnlock(ctx, 0x1ef3bc, self);
            return ReturnWith(ctx, kEOutOfMemory, 12);
        }
        const uint32_t request = Read32(free_head + 4);
        Unlink(request);
        Write32(self + kDecQueued, Read32(self + kDecQueued) + 1);
        Write32(request + 8, self);
        CopyGuestBytes(request + 12, packet, kPacketBytes);
        AppendAtTail(self + kDecPendingList, request);
        DecoderUnlock(ctx, 0x1ef45c, self);
        if (Read32(packet + 12) != 0) Write32(Read32(packet + 12), kPending);
        return ReturnWith(ctx, 0, 12);
    }
    CallThiscall(ctx, 0x1ef4a8, adec_refill, self, Read32(self + kDecWindow), Read32(self + kDecWindowSize), 0u);
    if (S32(ctx->eax) < 0) return ReturnWith(ctx, ctx->eax, 12);
    CallStdcall(ctx, 0x1ef4d0, adec_fill_packet, self, packet);
    return ReturnWith(ctx, ctx->eax, 12);
}

// stdcall (object, MediaPacket) -> 0. Fills whole frames until the packet is full or the
// data ends, then reports the bytes, signals the event and stores the status.
GUEST_FUNCTION(0x1ef530, adec_fill_packet) {
    const uint32_t self = Arg(ctx, 0), packet = Arg(ctx, 1);
    const uint32_t channels = Read32(self + kDecChannels), frame_bytes = channels * 2;
    uint32_t status = 0, decode_starts = 0, done = 0;
    ctx->edx = 0;
    ctx->eax = Read32(packet + 4);
    Div32(ctx, 0x1ef558, frame_bytes);  // never 0: the restart refuses a stream of no channels
    const uint32_t frames = ctx->eax;
    while (done < frames) {
        if (Read32(self + kDecNextFrame) != 0) {
            Write32(self + kDecNextFrame, 0);
            ++decode_starts;
            ctx->edx = 0;
            ctx->eax = decode_starts;
            Div32(ctx, 0x1ef57e, Read32(self + kDecYieldRate));
            if (ctx->edx == 0) Call(ctx, 0x1ef588, sys_switch_to_thread);
            CallStdcall(ctx, 0x1ef596, adec_container_decode_next, Read32(self + kDecContainer));
            if (ctx->eax != 0) {
                if (ctx->eax != kDecodeEnd) status = kEFail;
                break;
            }
        }
        const uint32_t want = frames - done < kMaxRunFrames ? frames - done : kMaxRunFrames;
        CallStdcall(ctx, 0x1ef5d4, adec_container_read_pcm, Read32(self + kDecContainer),
                    Read32(packet) + done * frame_bytes, 0u, want);
        const uint32_t got = ctx->eax;
        if (got < want) Write32(self + kDecNextFrame, 1);
        done += got;
        YieldCheck(ctx);
    }
    if (Read32(packet + 8) != 0) Write32(Read32(packet + 8), done * frame_bytes);
    if (Read32(packet + 16) != 0) CallStdcall(ctx, 0x1ef650, sys_call_kslot11, Read32(packet + 16));
    if (Read32(packet + 12) != 0) Write32(Read32(packet + 12), status);
    ctx->eax = 0;
    return Ret(ctx, 8);
}

// stdcall (container (not used), decoder, position, size, byte **data) -> bytes.
GUEST_FUNCTION(0x1ef690, adec_read_callback) {
    CallThiscall(ctx, 0x1ef6aa, adec_read_window, Arg(ctx, 1), Arg(ctx, 2), Arg(ctx, 3), Arg(ctx, 4));
    return Ret(ctx, 20);
}

// this-call (position, size, byte **data) -> size with *data in the window, or 0 when the
// range is not wholly inside it.
GUEST_FUNCTION(0x1ef6c0, adec_read_window) {
    const uint32_t self = ctx->ecx, position = Arg(ctx, 0), size = Arg(ctx, 1), data = Arg(ctx, 2);
    if (Read32(self + kDecReadRoutine) != 0) {
        CallStdcall(ctx, 0x1ef6e4, Read32(self + kDecReadRoutine), Read32(self + kDecReadContext), position, size,
                    data);
        return Ret(ctx, 12);
    }
    DecoderLock(ctx, 0x1ef6f8, self);
    const uint32_t start = Read32(self + kDecWindowStart), end = start + Read32(self + kDecWindowSize);
    uint32_t result = 0;
    if (start <= position && position < end && size <= end - position) {
        Write32(data, Read32(self + kDecWindow) + (position - start));
        Write32(self + kDecPosition, position);
        result = size;
    }
    DecoderUnlock(ctx, 0x1ef74c, self);
    ctx->eax = result;
    return Ret(ctx, 12);
}

// this-call (buffer, size, request or 0) -> HRESULT. Moves the window to the current
// position once half of it has been consumed; with a request, waits for the overlapped
// read and fills the request's packet.
GUEST_FUNCTION(0x1ef770, adec_refill) {
    const uint32_t self = ctx->ecx, buffer = Arg(ctx, 0), size = Arg(ctx, 1), request = Arg(ctx, 2);
    const uint32_t old = Read32(self + kDecWindowStart);
    if (Read32(self + kDecPosition) - old >= (Read32(self + kDecWindowSize) >> 1))
        Write32(self + kDecWindowStart, Read32(self + kDecPosition));
    ctx->esp -= 4;
    const uint32_t bytes = ctx->esp;
    Write32(bytes, 0);
    uint32_t failure = 0;
    bool failed = false;
    if (Read32(self + kDecWindowStart) != old) {
        CallStdcall(ctx, 0x1ef7c2, sys_set_file_pointer, Read32(self + kDecFile), Read32(self + kDecWindowStart), 0u,
                    0u);
        Write32(self + kDecOverlappedOffset, Read32(self + kDecWindowStart));
        CallStdcall(ctx, 0x1ef7ea, sys_read_file, Read32(self + kDecFile), buffer, size, bytes,
                    request != 0 ? self + kDecOverlapped : 0u);
        if (request == 0 && ctx->eax == 0) {
            failure = LastErrorResult(ctx, 0x1ef7fc, 0x1ef808);
            failed = true;
        }
    }
    if (!failed && request != 0) {
        CallStdcall(ctx, 0x1ef836, sys_get_overlapped_result, Read32(self + kDecFile), self + kDecOverlapped, bytes,
                    1u);
        if (ctx->eax == 0) {
            failure = LastErrorResult(ctx, 0x1ef846, 0x1ef852);
            failed = true;
        } else {
            CallStdcall(ctx, 0x1ef874, adec_fill_packet, self, request + 12);
            Unlink(request);
            InsertAtHead(self + kDecFreeList, request);
            Write32(self + kDecQueued, Read32(self + kDecQueued) - 1);
        }
    }
    ctx->esp += 4;
    return ReturnWith(ctx, failed ? failure : 0x10000000u, 12);
}
