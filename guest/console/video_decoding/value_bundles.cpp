// Value bundles of the plane streams: each of the nine bundles (block types, sub-block
// types, colours, patterns, x and y offsets, intra and inter DC values, runs) is refilled
// in chunks when the plane decoder has consumed everything decoded so far. A chunk starts
// with its element count; the readers fill the bundle's buffer from the plane stream.
//
// Frame of every reader: ebp, ebx, esi, edi saved, then 24 bytes of locals: the local
// copy of the plane bit reader (+0, the record's own layout), the write limit of the
// chunk (+16) and the colours' fill count (+20); the stack arguments start at +44.
#include "guest/console/video_decoding/plane_bits.h"
#include "guest/console/video_decoding/value_bundles.h"
#include "runtime/kit/kit.h"

namespace guest {
namespace video {
namespace {

// Rooms of the plane being decoded on this thread, set by the plane decoder.
struct BundleRoomRow {
    uint32_t buffer, bytes;
};
thread_local BundleRoomRow bundle_rooms[kBundleCount];

}  // namespace

void SetBundleRooms(const uint32_t buffers[kBundleCount], const uint32_t bytes[kBundleCount]) {
    for (uint32_t i = 0; i < kBundleCount; ++i) bundle_rooms[i] = {buffers[i], bytes[i]};
}

uint32_t BundleRoom(uint32_t buffer, uint32_t unset) {
    for (const BundleRoomRow& row : bundle_rooms) {
        if (row.buffer == buffer && row.buffer != 0) return row.bytes;
    }
    return unset;
}

}  // namespace video

namespace {
using namespace video;

constexpr uint32_t kRunLengths = 0x264484;
constexpr uint32_t kLocals = 24, kCopy = 0, kLimit = 16, kFillCount = 20, kArgs = kLocals + 16 + 4;

void Enter(GuestContext* ctx) {
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= kLocals;
}
void Leave(GuestContext* ctx) {
    ctx->esp += kLocals;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->ebp = Pop(ctx);
    Ret(ctx, 0);
}

PlaneBits LocalBits(GuestContext* ctx) { return LoadPlaneBits(ctx->esp + kCopy); }
void SetLocalBits(GuestContext* ctx, const PlaneBits& b) { StorePlaneBits(ctx->esp + kCopy, b); }
uint32_t ReadLocal(GuestContext* ctx, uint32_t n) {
    PlaneBits b = LocalBits(ctx);
    const uint32_t v = ReadPlaneBits(b, n);
    SetLocalBits(ctx, b);
    return v;
}
uint32_t DecodeLocal(GuestContext* ctx, uint32_t tree) {
    PlaneBits b = LocalBits(ctx);
    const uint32_t v = DecodeTreeSymbol(b, tree);
    SetLocalBits(ctx, b);
    return v;
}
// A value of the bundle's tree; a nonzero one is followed by its sign bit.
uint32_t DecodeSigned(GuestContext* ctx, uint32_t tree) {
    const uint32_t v = DecodeLocal(ctx, tree);
    return v != 0 && ReadLocal(ctx, 1) ? 0u - v : v;
}

// Copies the reader in, and when the bundle is used up reads the next count: then the
// pointers are set and the count is the result (0: nothing to decode). A count of 0 leaves
// the read pointer past the end for good.
uint32_t BeginChunk(GuestContext* ctx, uint32_t bundle, uint32_t reader, uint32_t element_bytes) {
    for (uint32_t i = 0; i < 16; i += 4) Write32(ctx->esp + kCopy + i, Read32(reader + i));
    if (Read32(bundle + kBundleRead) != Read32(bundle + kBundleEnd)) return 0;
    const uint32_t n = ReadLocal(ctx, Read32(bundle + kBundleCountBits));
    const uint32_t buffer = Read32(bundle + kBundleBuffer);
    if (n == 0) {
        Write32(bundle + kBundleRead, buffer + 4);
        Write32(bundle + kBundleEnd, buffer);
        return 0;
    }
    Write32(bundle + kBundleRead, buffer);
    Write32(bundle + kBundleEnd, buffer + n * element_bytes);
    SetStack(ctx, kLimit, buffer + BundleRoom(buffer, n * element_bytes));
    return n;
}
void FinishChunk(GuestContext* ctx, uint32_t reader) { StorePlaneBits(reader, LocalBits(ctx)); }

// Stores that stay inside the chunk's room.
void PutByte(GuestContext* ctx, uint32_t address, uint32_t v) {
    if (address < Stack(ctx, kLimit)) Write8(address, static_cast<uint8_t>(v));
}
void PutWord(GuestContext* ctx, uint32_t address, uint32_t v) {
    if (address < Stack(ctx, kLimit) && Stack(ctx, kLimit) - address >= 2) Write16(address, static_cast<uint16_t>(v));
}
void FillBytes(GuestContext* ctx, uint32_t from, uint32_t count, uint32_t v) {
    for (uint32_t i = 0; i < count; ++i) PutByte(ctx, from + i, v);
}

// cdecl (bundle, reader): block types and sub-block types. A fill, or symbols where 12..15
// repeat the last value by the image's run length (in four-byte groups).
void ReadBlockTypesBody(GuestContext* ctx, int entry) {
    uint32_t n = 0;
    if (entry == 1) goto symbol;
    Enter(ctx);
    n = BeginChunk(ctx, Stack(ctx, kArgs), Stack(ctx, kArgs + 4), 1);
    if (n == 0) goto finish;
    if (ReadLocal(ctx, 1)) {
        const uint32_t value = ReadLocal(ctx, 4);
        FillBytes(ctx, Read32(Stack(ctx, kArgs) + kBundleBuffer), n, value);
        goto finish;
    }
    ctx->esi = Read32(Stack(ctx, kArgs) + kBundleBuffer);  // write pointer
    ctx->edi = n;                                          // elements left
    ctx->ebx = 0;                                          // last value
next_symbol:
    ctx->eax = DecodeLocal(ctx, Stack(ctx, kArgs) + kBundleTree);
symbol:  // 0x20e800: eax = the symbol
    if (ctx->eax <= 11) {
        PutByte(ctx, ctx->esi++, ctx->eax);
        ctx->ebx = ctx->eax;
        ctx->edi -= 1;
    } else {
        const uint32_t run = Read8(kRunLengths + ctx->eax);
        FillBytes(ctx, ctx->esi, 4 * (run >> 2), ctx->ebx);
        ctx->esi += 4 * (run >> 2);
        ctx->edi -= run;
    }
    if (S32(ctx->edi) > 0) {  // a run past the count ends the chunk
        YieldCheck(ctx);
        goto next_symbol;
    }
finish:
    FinishChunk(ctx, Stack(ctx, kArgs + 4));
    Leave(ctx);
}

// cdecl (bundle, reader, high-nibble tree set): colours of a high nibble (tree chosen by
// the previous high nibble) and a low nibble; one colour replicated when the flag is set.
enum class ColorForm { sign_magnitude, plain };

void ReadColorsBody(GuestContext* ctx, ColorForm form, int entry) {
    uint32_t n = 0;
    if (entry == 1) goto colour;
    if (entry == 2) goto count_test;
    if (entry == 3) goto epilogue;
    Enter(ctx);
    n = BeginChunk(ctx, Stack(ctx, kArgs), Stack(ctx, kArgs + 4), 1);
    if (n == 0) {
        FinishChunk(ctx, Stack(ctx, kArgs + 4));
        goto epilogue;
    }
    SetStack(ctx, kFillCount, ReadLocal(ctx, 1) ? n : 0);
    ctx->esi = Read32(Stack(ctx, kArgs) + kBundleBuffer);      // write pointer
    ctx->edi = Stack(ctx, kFillCount) != 0 ? 1 : n;            // colours left
    ctx->ebx = Read32(Stack(ctx, kArgs + 8) + kLastNibble);    // last high nibble
colour: {  // 0x20ecab
        const uint32_t set = Stack(ctx, kArgs + 8), t = ctx->ebx & 15;
        PlaneBits b = LocalBits(ctx);
        ctx->ebx = DecodePlaneSymbol(b, set + kNibbleOrders + 16 * t, Read32(set + kNibbleLengths + 4 * t),
                                     Read32(set + kNibbleTables + 4 * t));
        ctx->eax = ctx->ebx * 16 + DecodeTreeSymbol(b, Stack(ctx, kArgs) + kBundleTree);
        SetLocalBits(ctx, b);
        if (form == ColorForm::sign_magnitude) ctx->eax = ctx->eax < 128 ? 128 + ctx->eax : 256 - ctx->eax;
        PutByte(ctx, ctx->esi++, ctx->eax);
        ctx->edi -= 1;
    }
count_test:  // 0x20ee00
    if (ctx->edi != 0) {
        YieldCheck(ctx);
        goto colour;
    }
    if (Stack(ctx, kFillCount) != 0) {
        const uint32_t buffer = Read32(Stack(ctx, kArgs) + kBundleBuffer);
        FillBytes(ctx, buffer + 1, Stack(ctx, kFillCount) - 1, Read8(buffer));
    }
    Write32(Stack(ctx, kArgs + 8) + kLastNibble, ctx->ebx);
    FinishChunk(ctx, Stack(ctx, kArgs + 4));
epilogue:  // 0x20ee6d
    Leave(ctx);
}

// The three byte readers without entries: each byte from the bundle's tree, or a fill.
enum class ByteForm { runs, motion, patterns };

void ReadBytes(GuestContext* ctx, ByteForm form, uint32_t bundle, uint32_t reader) {
    const uint32_t n = BeginChunk(ctx, bundle, reader, 1);
    const uint32_t buffer = Read32(bundle + kBundleBuffer), tree = bundle + kBundleTree;
    if (n != 0) {
        if (form != ByteForm::patterns && ReadLocal(ctx, 1)) {
            uint32_t v = ReadLocal(ctx, 4);
            if (form == ByteForm::motion && v != 0 && ReadLocal(ctx, 1)) v = 0u - v;
            FillBytes(ctx, buffer, n, v);
        } else {
            for (uint32_t i = 0; i < n; ++i) {
                uint32_t v = 0;
                if (form == ByteForm::runs) v = DecodeLocal(ctx, tree);
                if (form == ByteForm::motion) v = DecodeSigned(ctx, tree);
                if (form == ByteForm::patterns) {
                    v = DecodeLocal(ctx, tree);
                    v += 16 * DecodeLocal(ctx, tree);
                }
                PutByte(ctx, buffer + i, v);
                YieldCheck(ctx);
            }
        }
    }
    FinishChunk(ctx, reader);
}

// cdecl (bundle, reader): 16-bit DC values, the first of the start width (sign bit after
// a nonzero magnitude when signed), then deltas in groups of up to eight of one width.
// Delta loop: esi write pointer, edi values left in the group, ebx values left after it,
// ebp the running value, ecx the group's width, eax the delta.
void ReadDcBody(GuestContext* ctx, int entry) {
    uint32_t n = 0;
    if (entry == 1) goto delta;
    Enter(ctx);
    n = BeginChunk(ctx, Stack(ctx, kArgs), Stack(ctx, kArgs + 4), 2);
    if (n == 0) goto finish;
    {
        const uint32_t bundle = Stack(ctx, kArgs), width = Read32(bundle + kBundleFirst);
        if (Read32(bundle + kBundleSecond) != 0) {
            ctx->ebp = ReadLocal(ctx, width - 1);
            if (ctx->ebp != 0 && ReadLocal(ctx, 1)) ctx->ebp = 0u - ctx->ebp;
        } else {
            ctx->ebp = ReadLocal(ctx, width);
        }
        ctx->esi = Read32(bundle + kBundleBuffer);
        PutWord(ctx, ctx->esi, ctx->ebp);
        ctx->esi += 2;
        ctx->ebx = n - 1;
    }
next_group:
    if (ctx->ebx == 0) goto finish;
    ctx->edi = ctx->ebx < 8 ? ctx->ebx : 8;
    ctx->ebx -= ctx->edi;
    ctx->ecx = ReadLocal(ctx, 4);
    if (ctx->ecx == 0) {
        for (; ctx->edi != 0; --ctx->edi, ctx->esi += 2) PutWord(ctx, ctx->esi, ctx->ebp);
        YieldCheck(ctx);
        goto next_group;
    }
next_value:
    ctx->eax = ReadLocal(ctx, ctx->ecx);
    if (ctx->eax != 0 && ReadLocal(ctx, 1)) ctx->eax = 0u - ctx->eax;
delta:  // 0x20f756: eax = the signed delta
    ctx->ebp += ctx->eax;
    PutWord(ctx, ctx->esi, ctx->ebp);
    ctx->esi += 2;
    ctx->edi -= 1;
    if (ctx->edi != 0) {
        YieldCheck(ctx);
        goto next_value;
    }
    YieldCheck(ctx);
    goto next_group;
finish:
    FinishChunk(ctx, Stack(ctx, kArgs + 4));
    Leave(ctx);
}

}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x20e690, video_read_block_types) { ReadBlockTypesBody(ctx, 0); }
GUEST_ENTRY(0x20e800, video_read_block_types_20e800) { ReadBlockTypesBody(ctx, 1); }

GUEST_FUNCTION(0x20e8f0, video_read_colors_signed) { ReadColorsBody(ctx, ColorForm::sign_magnitude, 0); }
GUEST_FUNCTION(0x20ebd0, video_read_colors) { ReadColorsBody(ctx, ColorForm::plain, 0); }
GUEST_ENTRY(0x20ecab, video_read_colors_20ecab) { ReadColorsBody(ctx, ColorForm::plain, 1); }
GUEST_ENTRY(0x20ee00, video_read_colors_20ee00) { ReadColorsBody(ctx, ColorForm::plain, 2); }
GUEST_ENTRY(0x20ee6d, video_read_colors_20ee6d) { ReadColorsBody(ctx, ColorForm::plain, 3); }

// cdecl (bundle, reader): run lengths.
GUEST_FUNCTION(0x20ee80, video_read_runs) {
    Enter(ctx);
    ReadBytes(ctx, ByteForm::runs, Stack(ctx, kArgs), Stack(ctx, kArgs + 4));
    Leave(ctx);
}

// edi = bundle; cdecl (reader): pattern bytes, low nibble first.
GUEST_FUNCTION(0x20f070, video_read_patterns) {
    const uint32_t bundle = ctx->edi;
    Enter(ctx);
    ReadBytes(ctx, ByteForm::patterns, bundle, Stack(ctx, kArgs));
    Leave(ctx);
}

// cdecl (bundle, reader): signed x or y offsets.
GUEST_FUNCTION(0x20f270, video_read_motion) {
    Enter(ctx);
    ReadBytes(ctx, ByteForm::motion, Stack(ctx, kArgs), Stack(ctx, kArgs + 4));
    Leave(ctx);
}

GUEST_FUNCTION(0x20f4e0, video_read_dc) { ReadDcBody(ctx, 0); }
GUEST_ENTRY(0x20f756, video_read_dc_20f756) { ReadDcBody(ctx, 1); }
