// The container decode driver and the PCM read beneath the packet-filling routine: one
// call decodes until a block of audio is ready (payload search, codec packet begin,
// block decode, recovery), the other pulls the block's 16-bit frames through the
// context's output routine and drops the start-skip frames. The handle wrappers guard
// the codec handle.
//
// Calls push return addresses chosen inside the calling routine's range.
#include "guest/console/audio_decoder/decoder_records.h"

GUEST_EXTERN(0x1ef690, adec_read_callback);
GUEST_EXTERN(0x17dafe, last_error_get);
GUEST_EXTERN(0x1efc00, adec_container_next_payload);
GUEST_EXTERN(0x1f23a8, adec_payload_decode);
GUEST_EXTERN(0x1f21ce, adec_payload_begin);
GUEST_EXTERN(0x1f219a, adec_stream_reset);
GUEST_EXTERN(0x1f1e92, adec_handle_decode);
GUEST_EXTERN(0x1f1e56, adec_handle_reset);
GUEST_EXTERN(0x1f1e74, adec_handle_begin);
GUEST_EXTERN(0x1f1eb7, adec_handle_read_pcm);
GUEST_EXTERN(0x1f2540, adec_pcm_read);
GUEST_EXTERN(0x1f473e, adec_pcm_pull);
GUEST_EXTERN(0x1f41a4, adec_start_skip_drop);

namespace guest {
namespace {

constexpr uint32_t kSequenceGap = 0x80040001u, kInconsistent = 0x80040002u, kInputExhausted = 0x80040004u;
constexpr uint32_t kHandle = 344;

// The codec stream of a handle, or 0 when the handle or its word is missing.
uint32_t HandleStream(uint32_t handle) { return handle == 0 ? 0 : Read32(handle); }

// The wrappers of one argument: the codec routine on the handle's stream.
void ForwardToStream(GuestContext* ctx, uint32_t ret, GuestFunction callee) {
    const uint32_t stream = HandleStream(Arg(ctx, 0));
    if (stream == 0)
        ctx->eax = kEInvalidArg;
    else
        CallStdcall(ctx, ret, callee, stream);
}

}  // namespace
}  // namespace guest

// stdcall (container) -> 0 progress, 6 no more data for now, 2 no container or handle,
// 1 a payload could not be begun, or the payload search's code.
GUEST_FUNCTION(0x1f0229, adec_container_decode_next) {
    const uint32_t c = Arg(ctx, 0);
    if (c == 0 || Read32(c + kHandle) == 0) return ReturnWith(ctx, 2, 4);
    for (;;) {
        const uint32_t state = Read32(c + 200);
        if (state == 6) {
            const uint32_t retry = Read8(c + 348);
            bool begin = true;
            if (retry == 1) {
                Write32(c + 200, 7);
                begin = false;
            } else if (Read8(c + 349) == 1) {
                if (retry == 2)
                    Write8(c + 348, 0);
                else
                    Write8(c + 349, 0);
            } else if (retry == 2) {
                Write8(c + 348, 0);
            } else if (Read8(c + 350) != 0) {
                Write32(c + 200, 7);
                begin = false;
            }
            if (begin) {
                Write8(c + 350, 1);
                CallStdcall(ctx, 0x1f02a0, adec_handle_begin, Read32(c + kHandle));
                uint32_t r = ctx->eax;
                if (r == kInputExhausted) {
                    if (Read32(c + 4) > Read32(c + 36)) return ReturnWith(ctx, 6, 4);
                    Write8(c + 348, 2);
                    return ReturnWith(ctx, 0, 4);
                }
                if (r == kSequenceGap) r = 0;
                if (S32(r) < 0) return ReturnWith(ctx, 1, 4);
                Write32(c + 200, 7);
            }
        } else if (state == 7) {
            if (Read8(c + 348) == 1) {
                Write8(c + 348, 0);
                Write32(c + 200, 6);
            }
            CallStdcall(ctx, 0x1f0300, adec_handle_decode, Read32(c + kHandle));
            const uint32_t r = ctx->eax;
            if (r == kSequenceGap) {
                Write8(c + 349, 1);
                Write32(c + 200, 6);
                return ReturnWith(ctx, 0, 4);
            }
            if (r == kInconsistent) {
                CallStdcall(ctx, 0x1f0330, adec_handle_reset, Read32(c + kHandle));
                Write8(c + 349, 1);
                Write32(c + 200, 8);
                YieldCheck(ctx);
                continue;
            }
            if (r == kInputExhausted) {
                if (Read32(c + 4) > Read32(c + 36)) return ReturnWith(ctx, 6, 4);
                Write8(c + 348, 1);
                return ReturnWith(ctx, 0, 4);
            }
            if (r == 0) return ReturnWith(ctx, 0, 4);
            if (r == 5) return ReturnWith(ctx, 6, 4);
            if (S32(r) < 0) {
                CallStdcall(ctx, 0x1f0370, adec_handle_reset, Read32(c + kHandle));
                Write32(c + 200, 6);
                return ReturnWith(ctx, 0, 4);
            }
            if (r == 4) Write8(c + 349, 1);
            Write32(c + 200, 6);
            return ReturnWith(ctx, 0, 4);
        } else {
            const uint32_t saved_esi = ctx->esi;
            ctx->esi = c;
            Call(ctx, 0x1f0390, adec_container_next_payload);
            ctx->esi = saved_esi;
            if (ctx->eax != 0) return ReturnWith(ctx, ctx->eax, 4);
        }
        YieldCheck(ctx);
    }
}

// stdcall (container, destination, second destination or 0, frame count) -> frames
// produced. With a distinct second destination and two or more channels, the frames are
// split into the two destinations in place.
GUEST_FUNCTION(0x1f03a6, adec_container_read_pcm) {
    const uint32_t c = Arg(ctx, 0), dest = Arg(ctx, 1), second = Arg(ctx, 2), count = Arg(ctx, 3);
    const uint32_t count_word = ctx->esp + 16;
    if (c == 0 || Read32(c + kHandle) == 0 || dest == 0) return ReturnWith(ctx, 0, 16);
    const uint32_t channels = Read16(c + 56), capacity = channels * count * 2;
    if (second == 0 || second == dest + 2 || channels < 2) {
        CallStdcall(ctx, 0x1f03f0, adec_handle_read_pcm, Read32(c + kHandle), count_word, dest, capacity);
    } else {
        Write16(count_word, (count >> 1) & 0x7FFF);
        CallStdcall(ctx, 0x1f0420, adec_handle_read_pcm, Read32(c + kHandle), count_word, dest, capacity);
        const uint32_t made = Read16(count_word);
        if (ctx->eax == 0 && made != 0) {
            for (uint32_t i = 0; i < made; ++i) {
                const uint32_t left = Read16(dest + 4 * i), right = Read16(dest + 4 * i + 2);
                Write16(dest + 2 * i, left);
                Write16(second + 2 * i, right);
            }
        }
    }
    const uint32_t produced = Read16(count_word);
    Write32(c + 340, Read32(c + 340) + produced);
    return ReturnWith(ctx, produced, 16);
}

// stdcall (handle) -> the codec's result, or E_INVALIDARG without a stream.
GUEST_FUNCTION(0x1f1e56, adec_handle_reset) {
    ForwardToStream(ctx, 0x1f1e6c, adec_stream_reset);
    return Ret(ctx, 4);
}

GUEST_FUNCTION(0x1f1e74, adec_handle_begin) {
    ForwardToStream(ctx, 0x1f1e8a, adec_payload_begin);
    return Ret(ctx, 4);
}

// stdcall (handle) -> the payload decoder's result; its 16-bit scratch word is on the stack.
GUEST_FUNCTION(0x1f1e92, adec_handle_decode) {
    const uint32_t stream = HandleStream(Arg(ctx, 0));
    if (stream == 0) {
        ctx->eax = kEInvalidArg;
        return Ret(ctx, 4);
    }
    ctx->esp -= 4;
    const uint32_t scratch = ctx->esp;
    Write32(scratch, 0);
    CallStdcall(ctx, 0x1f1eae, adec_payload_decode, stream, scratch);
    ctx->esp += 4;
    return Ret(ctx, 4);
}

// stdcall (handle, 16-bit count word, destination, capacity in bytes) -> 0 or E_INVALIDARG.
GUEST_FUNCTION(0x1f1eb7, adec_handle_read_pcm) {
    const uint32_t stream = HandleStream(Arg(ctx, 0));
    if (stream == 0)
        ctx->eax = kEInvalidArg;
    else
        CallStdcall(ctx, 0x1f1ed8, adec_pcm_read, stream, Arg(ctx, 1), Arg(ctx, 2), Arg(ctx, 3));
    return Ret(ctx, 16);
}

// stdcall (stream, 16-bit count word, destination, capacity) -> 0. Only between blocks
// (decode states 1 and 2) are there frames to read.
GUEST_FUNCTION(0x1f2540, adec_pcm_read) {
    const uint32_t stream = Arg(ctx, 0), count = Arg(ctx, 1);
    const uint32_t state = Read32(stream + 20);
    if (state == 1 || state == 2) {
        CallStdcall(ctx, 0x1f2568, adec_pcm_pull, Read32(stream), count, Arg(ctx, 2), Arg(ctx, 3));
    } else {
        Write16(count, 0);
        ctx->eax = 0;
    }
    return Ret(ctx, 16);
}

// stdcall (context, 16-bit count word, destination, capacity in bytes) -> 0. Pulls frames
// through the output routine at context +1016, dropping the start skip; a pull that was
// dropped whole is repeated into the same destination while frames are wanted.
GUEST_FUNCTION(0x1f473e, adec_pcm_pull) {
    const uint32_t context = Arg(ctx, 0), count = Arg(ctx, 1), dest = Arg(ctx, 2), capacity = Arg(ctx, 3);
    const uint32_t channels = Read16(context + 88);
    uint32_t left = Read16(count);
    const uint32_t room = capacity / 2;
    ctx->esp -= 4;
    const uint32_t frames = ctx->esp;
    uint32_t n = 0;
    for (;;) {
        ctx->edx = 0;
        ctx->eax = room;
        Div32(ctx, 0x1f4760, channels);
        n = left < ctx->eax ? left : ctx->eax;
        if (n > 32766) n = 32767;
        Write32(frames, n);
        CallStdcall(ctx, 0x1f4790, Read32(context + 1016), context, dest, frames, 0u);
        n = Read16(frames);
        left = (left - n) & 0xFFFF;
        if (n == 0) break;
        if (Read32(context + 952) != 0) {
            CallStdcall(ctx, 0x1f47c0, adec_start_skip_drop, context, frames, channels, dest);
            n = Read16(frames);
        }
        if (n != 0 || left == 0) break;
        YieldCheck(ctx);
    }
    ctx->esp += 4;
    if (Read32(context + 72) == 3) Write32(context + 72, 1);
    Write16(count, n);
    ctx->eax = 0;
    return Ret(ctx, 16);
}

// stdcall (context, 16-bit count word, channels, destination): drops up to context +952
// frames from the front of the pulled ones. A negative count left to drop (never made
// by the codec) drops nothing.
GUEST_FUNCTION(0x1f41a4, adec_start_skip_drop) {
    const uint32_t context = Arg(ctx, 0), count = Arg(ctx, 1), channels = Arg(ctx, 2), dest = Arg(ctx, 3);
    uint32_t skip = Read32(context + 952);
    const uint32_t n = Read16(count);
    if (S32(skip) >= S32(n)) {
        Write32(context + 952, skip - n);
        Write16(count, 0);
    } else {
        if (S32(skip) < 0) skip = 0;
        const uint32_t samples = (n - skip) * channels, from = dest + 2 * skip * channels;
        for (uint32_t i = 0; i < samples; ++i) Write16(dest + 2 * i, Read16(from + 2 * i));
        Write16(count, n - skip);
        Write32(context + 952, 0);
    }
    return Ret(ctx, 16);
}
