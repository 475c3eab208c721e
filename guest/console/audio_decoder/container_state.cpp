// The container state of one decoding run: its creation and freeing (with the codec
// stream, its context and every buffer they own), the stream set-up after the header
// walk, and the copy of the header facts into the decoder's content information.
//
// Calls push return addresses chosen inside the calling routine's range.
#include "guest/console/audio_decoder/decoder_records.h"

GUEST_EXTERN(0x1ef690, adec_read_callback);
GUEST_EXTERN(0x17dafe, last_error_get);

GUEST_EXTERN(0x1906d0, crt_malloc);
GUEST_EXTERN(0x18fffc, crt_free);
GUEST_EXTERN(0x1f1545, adec_header_parse);
GUEST_EXTERN(0x1f1db0, adec_stream_open);
GUEST_EXTERN(0x1efdbd, adec_container_free);
GUEST_EXTERN(0x1f1e2a, adec_stream_holder_free);
GUEST_EXTERN(0x1f1ee1, adec_stream_release);
GUEST_EXTERN(0x1f3123, adec_stream_free_context);
GUEST_EXTERN(0x1f2e4b, adec_aligned_free);
GUEST_EXTERN(0x1f2e66, adec_trace_stub);
GUEST_EXTERN(0x1f2e76, adec_mem_free);

namespace guest {
namespace {

constexpr uint32_t kContainerBytes = 352;
constexpr uint32_t kContainerInput = 0x1f046d;  // adec_container_input, the codec's input routine
constexpr uint32_t kUnsupportedFormat = 0x80040000u;

// Frees the block in `field` (when set) with `free_routine` and clears the field.
template <class F>
void FreeField(GuestContext* ctx, uint32_t ret, F free_routine, uint32_t field, bool cdecl_form) {
    const uint32_t block = Read32(field);
    if (block == 0) return;
    if (cdecl_form)
        CallCdecl(ctx, ret, free_routine, block);
    else
        CallStdcall(ctx, ret, free_routine, block);
    Write32(field, 0);
}

}  // namespace
}  // namespace guest

// stdcall (AdecContainer **holder) -> 0. Frees the codec stream, the data block, the
// extended descriptors and the record. A table whose entry array could not be allocated
// has no entries to free (the guest would walk its count of entries from address 0).
GUEST_FUNCTION(0x1efdbd, adec_container_free) {
    const uint32_t holder = Arg(ctx, 0), record = Read32(holder);
    if (record != 0) {
        CallStdcall(ctx, 0x1efdd2, adec_stream_holder_free, record + 344);
        FreeField(ctx, 0x1efdea, crt_free, record + 184, true);
        const uint32_t table = Read32(record + 168);
        if (table != 0) {
            const int32_t count = Read32(table + 2) != 0 ? static_cast<int16_t>(Read16(table)) : 0;
            for (int32_t i = 0; i < count; ++i) {
                const uint32_t entry = Read32(table + 2) + 14 * static_cast<uint32_t>(i);
                FreeField(ctx, 0x1efe2e, crt_free, entry + 10, true);
                FreeField(ctx, 0x1efe48, crt_free, entry + 2, true);
                YieldCheck(ctx);
            }
            FreeField(ctx, 0x1efe6a, crt_free, table + 2, true);
            FreeField(ctx, 0x1efe80, crt_free, record + 168, true);
        }
        CallCdecl(ctx, 0x1efe92, crt_free, record);
        Write32(holder, 0);
    }
    ctx->eax = 0;
    return Ret(ctx, 4);
}

// stdcall (AdecContainer **holder, decoder) -> 0, or 1 when no record can be allocated.
GUEST_FUNCTION(0x1efea4, adec_container_create) {
    const uint32_t holder = Arg(ctx, 0), decoder = Arg(ctx, 1);
    CallStdcall(ctx, 0x1efeae, adec_container_free, holder);
    CallCdecl(ctx, 0x1efeb8, crt_malloc, kContainerBytes);
    const uint32_t record = ctx->eax;
    if (record == 0) {
        ctx->eax = 1;
        return Ret(ctx, 8);
    }
    for (uint32_t at = 0; at < kContainerBytes; at += 4) Write32(record + at, 0);
    Write32(record + 196, decoder);
    Write32(record + 192, decoder);
    Write32(record + 200, 1);
    Write32(holder, record);
    ctx->eax = 0;
    return Ret(ctx, 8);
}

// stdcall (AdecContainer, AdecContentInfo) -> 0, 2 without either, 7 for a rate the
// decoder does not list.
GUEST_FUNCTION(0x1efef0, adec_container_info) {
    static constexpr uint32_t kRates[] = {48000, 44100, 32000, 22050, 16000, 11025, 8000};
    const uint32_t c = Arg(ctx, 0), info = Arg(ctx, 1);
    if (c == 0 || info == 0) return ReturnWith(ctx, 2, 8);
    Write32(info, Read16(c + 40));
    Write32(info + 8, Read16(c + 56));
    const uint32_t rate = Read32(c + 44);
    uint32_t index = 0;
    while (index < 7 && kRates[index] != rate) ++index;
    if (index == 7) return ReturnWith(ctx, 7, 8);
    Write32(info + 4, index);
    Write32(info + 12, Read32(c + 24));
    Write32(info + 16, Read32(c + 12));
    Write32(info + 20, Read32(c + 32));
    Write32(info + 24, Read32(c + 36));
    Write32(info + 28, 0);
    Write32(info + 32, Read32(c + 180));
    Write32(info + 36, Read32(c + 48) << 3);
    return ReturnWith(ctx, 0, 8);
}

// stdcall (AdecContainer) -> 0; 3 when the header walk fails, 7 for parameters the codec
// refuses (and for a stream of no channels, which every later step divides by), 1 for
// any other failure of the stream open.
GUEST_FUNCTION(0x1f079f, adec_stream_setup) {
    const uint32_t c = Arg(ctx, 0);
    CallStdcall(ctx, 0x1f07ae, adec_header_parse, c, 1u);
    if (ctx->eax != 0) return ReturnWith(ctx, 3, 4);
    if (Read16(c + 56) == 0) return ReturnWith(ctx, 7, 4);
    CallStdcall(ctx, 0x1f0808, adec_stream_open, c + 344, c, kContainerInput, uint32_t{Read16(c + 40)},
                uint32_t{Read16(c + 60)}, uint32_t{Read16(c + 44)}, uint32_t{Read16(c + 56)},
                uint32_t{Read16(c + 48)}, uint32_t{Read16(c + 52)}, uint32_t{Read16(c + 64)}, 0u);
    if (ctx->eax == kUnsupportedFormat) return ReturnWith(ctx, 7, 4);
    if (ctx->eax != 0) return ReturnWith(ctx, 1, 4);
    Write32(c + 36, Read32(c + 32));
    if (Read32(c + 20) != 0) Write32(c + 36, (Read32(c + 20) - 1) * Read32(c + 12) + Read32(c + 32));
    Write32(c + 0, Read32(c + 8));
    Write32(c + 4, Read32(c + 8));
    Write32(c + 200, 3);
    return ReturnWith(ctx, 0, 4);
}

// stdcall (address of the codec handle field) -> 0.
GUEST_FUNCTION(0x1f1e2a, adec_stream_holder_free) {
    const uint32_t field = Arg(ctx, 0), holder = Read32(field);
    if (holder != 0) {
        if (Read32(holder) != 0) {
            CallStdcall(ctx, 0x1f1e3e, adec_stream_release, Read32(holder));
            Write32(holder, 0);
        }
        CallStdcall(ctx, 0x1f1e48, adec_mem_free, holder);
        Write32(field, 0);
    }
    ctx->eax = 0;
    return Ret(ctx, 4);
}

// stdcall (AdecStream).
GUEST_FUNCTION(0x1f1ee1, adec_stream_release) {
    const uint32_t stream = Arg(ctx, 0);
    CallStdcall(ctx, 0x1f1ef0, adec_trace_stub, 2u, 0u, 0u);
    CallStdcall(ctx, 0x1f1ef8, adec_stream_free_context, Read32(stream));
    Write32(stream, 0);
    CallStdcall(ctx, 0x1f1f04, adec_mem_free, stream);
    return Ret(ctx, 4);
}

// stdcall (block or 0): frees a block of the codec's aligned allocation, whose byte before
// the address holds the distance from the real block start.
GUEST_FUNCTION(0x1f2e4b, adec_aligned_free) {
    const uint32_t block = Arg(ctx, 0);
    if (block != 0) CallStdcall(ctx, 0x1f2e5e, adec_mem_free, block - Read8(block - 1));
    return Ret(ctx, 4);
}

// stdcall (three words): does nothing.
GUEST_FUNCTION(0x1f2e66, adec_trace_stub) { return Ret(ctx, 12); }

// stdcall (block or 0): the guest runtime's free.
GUEST_FUNCTION(0x1f2e76, adec_mem_free) {
    CallCdecl(ctx, 0x1f2e80, crt_free, Arg(ctx, 0));
    return Ret(ctx, 4);
}

// stdcall (AdecContext): frees its buffers in the guest's order, then the context. A
// missing context is left alone.
GUEST_FUNCTION(0x1f3123, adec_stream_free_context) {
    const uint32_t context = Arg(ctx, 0);
    if (context != 0) {
        FreeField(ctx, 0x1f3138, adec_mem_free, context + 928, false);
        FreeField(ctx, 0x1f314c, adec_mem_free, context + 948, false);
        CallStdcall(ctx, 0x1f315a, adec_aligned_free, Read32(context + 932));
        FreeField(ctx, 0x1f316e, adec_mem_free, context + 996, false);
        Write32(context + 992, 0);
        FreeField(ctx, 0x1f318c, adec_mem_free, context + 940, false);
        static constexpr uint32_t kRest[] = {944, 936, 972, 976, 980, 984, 988, 924};
        for (uint32_t i = 0; i < 8; ++i) FreeField(ctx, 0x1f31a0 + 0x10 * i, adec_mem_free, context + kRest[i], false);
        CallStdcall(ctx, 0x1f3230, adec_mem_free, context);
    }
    return Ret(ctx, 4);
}
