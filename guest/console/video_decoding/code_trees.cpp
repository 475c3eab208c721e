// Code trees of the plane streams: a tree is one of sixteen fixed code shapes of the
// image plus an order of the sixteen symbols, given in the stream as the identity, an
// explicit list completed in ascending order, or pairwise swaps merged run by run.
//
// Calls push return addresses chosen inside the calling routine's own range.
#include "guest/console/video_decoding/plane_bits.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x20e170, video_bits_merge);
GUEST_EXTERN(0x20e210, video_read_tree);

namespace guest {
namespace {
using namespace video;

constexpr uint32_t kShapeTables = 0x4a2c58, kShapeLengths = 0x264480;

uint32_t ReadReaderBits(uint32_t reader, uint32_t n) {
    PlaneBits b = LoadPlaneBits(reader);
    const uint32_t v = ReadPlaneBits(b, n);
    StorePlaneBits(reader, b);
    return v;
}

}  // namespace
}  // namespace guest

// eax = reader, ecx = destination; cdecl (first run, second run, run length): one bit per
// step picks the run while both have symbols, then the rest of the other run follows.
GUEST_FUNCTION(0x20e170, video_bits_merge) {
    PlaneBits b = LoadPlaneBits(ctx->eax);
    uint32_t first = Arg(ctx, 0), second = Arg(ctx, 1), destination = ctx->ecx;
    const uint32_t first_end = first + Arg(ctx, 2), second_end = second + Arg(ctx, 2);
    while (first != first_end && second != second_end) {
        Write8(destination++, Read8(ReadPlaneBits(b, 1) ? second++ : first++));
        YieldCheck(ctx);
    }
    while (first != first_end) Write8(destination++, Read8(first++));
    while (second != second_end) Write8(destination++, Read8(second++));
    StorePlaneBits(ctx->eax, b);
    Ret(ctx, 0);
}

// cdecl (reader, table field, code-length field, symbol order); two 16-byte pass buffers
// in the frame.
GUEST_FUNCTION(0x20e210, video_read_tree) {
    const uint32_t reader = Arg(ctx, 0), order = Arg(ctx, 3);
    const uint32_t shape = ReadReaderBits(reader, 4);
    Write32(Arg(ctx, 1), Read32(kShapeTables + 4 * shape));
    Write32(Arg(ctx, 2), Read8(kShapeLengths + shape));
    if (shape == 0) {
        for (uint32_t i = 0; i < 16; ++i) Write8(order + i, static_cast<uint8_t>(i));
        return Ret(ctx, 0);
    }
    if (ReadReaderBits(reader, 1)) {
        // Explicit: k + 1 symbols, then the unread ones ascending. k has three bits, so at
        // most eight symbols are given and the append always follows. A repeated symbol
        // leaves more unread symbols than the order has room for: the append stops at the
        // sixteenth byte rather than run on into the record's code-length and table fields.
        const uint32_t last = ReadReaderBits(reader, 3);
        uint32_t unread = 0xFFFF, written = 0;
        for (; written <= last; ++written) {
            const uint32_t symbol = ReadReaderBits(reader, 4);
            Write8(order + written, static_cast<uint8_t>(symbol));
            unread &= ~Shl<uint32_t>(1, symbol);
        }
        for (uint32_t symbol = 0; symbol < 16 && written < 16; ++symbol) {
            if (unread & Shl<uint32_t>(1, symbol)) Write8(order + written++, static_cast<uint8_t>(symbol));
        }
        return Ret(ctx, 0);
    }
    // Merge order: a pair pass, then passes merging runs of 2, 4, 8 between two buffers.
    const uint32_t passes = ReadReaderBits(reader, 2);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= 32;
    ctx->esi = ctx->esp;       // the previous pass's result
    ctx->edi = ctx->esp + 16;  // the next pass's result
    for (uint32_t j = 0; j < 8; ++j) {
        const bool swap = ReadReaderBits(reader, 1) != 0;
        Write8(ctx->esi + 2 * j, static_cast<uint8_t>(swap ? 2 * j + 1 : 2 * j));
        Write8(ctx->esi + 2 * j + 1, static_cast<uint8_t>(swap ? 2 * j : 2 * j + 1));
    }
    for (uint32_t pass = 1; pass <= passes; ++pass) {
        const uint32_t run = Shl<uint32_t>(1, pass);
        for (uint32_t block = 0; block < 16; block += 2 * run) {
            ctx->eax = reader;
            ctx->ecx = ctx->edi + block;
            CallCdecl(ctx, 0x20e5b5, video_bits_merge, ctx->esi + block, ctx->esi + block + run, run);
        }
        const uint32_t done = ctx->edi;
        ctx->edi = ctx->esi;
        ctx->esi = done;
    }
    for (uint32_t i = 0; i < 16; ++i) Write8(order + i, Read8(ctx->esi + i));
    ctx->esp += 32;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    Ret(ctx, 0);
}

// cdecl (colour bundle, reader, high-nibble tree set): the sixteen high-nibble trees, the
// bundle's own tree at +16, then the last high nibble back to 0.
GUEST_FUNCTION(0x20e620, video_read_color_trees) {
    Push(ctx, ctx->esi);
    for (ctx->esi = 0; ctx->esi < 16; ++ctx->esi) {
        const uint32_t set = Stack(ctx, 16);
        CallCdecl(ctx, 0x20e650, video_read_tree, Stack(ctx, 12), set + 320 + 4 * ctx->esi, set + 256 + 4 * ctx->esi,
                  set + 16 * ctx->esi);
    }
    const uint32_t tree = Stack(ctx, 8) + 16;
    CallCdecl(ctx, 0x20e66a, video_read_tree, Stack(ctx, 12), tree + 20, tree + 16, tree);
    Write32(Stack(ctx, 16) + 384, 0);
    ctx->esi = Pop(ctx);
    Ret(ctx, 0);
}
