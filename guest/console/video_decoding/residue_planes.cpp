// The residue of a block by bit planes: 64 signed bytes refined plane by plane, the values
// found by walking a list of pending groups that split as they turn out significant.
//
// Frame: 244 bytes of locals, then ebx, ebp, esi, edi saved below them; from esp:
// +16 the significant list (64 indices), +80 room for 64 entries inserted before the
// pending list's first entry, +144 its four initial entries, +148 room for 9 appended
// ones; +160 the update count, +164 the length of the significant list, +168 the address
// of the pending list's first entry, +172 the address past its last, +176 the planes
// left, +180 the magnitude byte, +184 the reader's +4 word. Arguments at +264 (output),
// +268 (reader), +272 (limit). The reader works in esi (word address), ebx (bit buffer)
// and ebp (unread count); edi is the pending walk's entry.
#include "runtime/kit/kit.h"

namespace guest {
namespace {

constexpr uint32_t kLocals = 244;
constexpr uint32_t kSignificant = 16, kPendingInitial = 144, kUpdates = 160, kSignificantCount = 164,
                   kPendingFirst = 168, kPendingEnd = 172, kPlanes = 176, kMagnitude = 180, kCarried = 184;
constexpr uint32_t kOutput = 264, kReader = 268, kLimit = 272;
constexpr uint32_t kKindTable = 0x21a608, kKindJump = 0x21a2a6;

uint32_t Local(GuestContext* ctx, uint32_t offset) { return Read32(ctx->esp + offset); }
void SetLocal(GuestContext* ctx, uint32_t offset, uint32_t v) { Write32(ctx->esp + offset, v); }

uint32_t ReadBit(GuestContext* ctx) {
    if (ctx->ebp == 0) {
        const uint32_t w = Read32(ctx->esi);
        ctx->esi += 4;
        ctx->ebx = w >> 1;
        ctx->ebp = 31;
        return w & 1;
    }
    const uint32_t bit = ctx->ebx & 1;
    ctx->ebx >>= 1;
    --ctx->ebp;
    return bit;
}

uint32_t ReadThreeBits(GuestContext* ctx) {
    if (ctx->ebp >= 3) {
        const uint32_t v = ctx->ebx & 7;
        ctx->ebx >>= 3;
        ctx->ebp -= 3;
        return v;
    }
    const uint32_t w = Read32(ctx->esi);
    ctx->esi += 4;
    const uint32_t v = (Shl<uint32_t>(w, ctx->ebp) | ctx->ebx) & 7;
    ctx->ebx = Shr<uint32_t>(w, 3 - ctx->ebp);
    ctx->ebp += 29;
    return v;
}

uint32_t Magnitude(GuestContext* ctx) { return Sx8(Read8(ctx->esp + kMagnitude)); }

// Counts an update; true when it was the one the limit allows last.
bool Update(GuestContext* ctx) {
    const uint32_t n = Local(ctx, kUpdates);
    SetLocal(ctx, kUpdates, n + 1);
    return n == Local(ctx, kLimit);
}

bool MakeSignificant(GuestContext* ctx, uint32_t j) {
    const uint32_t count = Local(ctx, kSignificantCount);
    Write8(ctx->esp + kSignificant + count, static_cast<uint8_t>(j));
    SetLocal(ctx, kSignificantCount, count + 1);
    const uint32_t m = Magnitude(ctx);
    Write8(Local(ctx, kOutput) + j, static_cast<uint8_t>(ReadBit(ctx) ? 0 - m : m));
    return Update(ctx);
}

// A 0 bit makes the value significant; a 1 bit leaves it pending alone, at the front.
bool SingleStep(GuestContext* ctx, uint32_t j) {
    if (ReadBit(ctx) == 0) return MakeSignificant(ctx, j);
    const uint32_t first = Local(ctx, kPendingFirst) - 1;
    Write8(first, static_cast<uint8_t>(((j & 0x3F) << 2) | 3));
    SetLocal(ctx, kPendingFirst, first);
    return false;
}

bool FourSteps(GuestContext* ctx, uint32_t f) {
    for (uint32_t j = f; j < f + 4; ++j) {
        if (SingleStep(ctx, j)) return true;
    }
    return false;
}

// The refinement walk: each significant value moves by the magnitude away from zero
// (toward it once the magnitude byte is negative).
bool Refine(GuestContext* ctx) {
    for (uint32_t i = 0; i < Local(ctx, kSignificantCount); ++i) {
        if (ReadBit(ctx) == 0) continue;
        const uint32_t j = Read8(ctx->esp + kSignificant + i), out = Local(ctx, kOutput) + j;
        const uint32_t v = Sx8(Read8(out));
        uint32_t m = Magnitude(ctx);
        if (S32(v) < 0) m = 0 - m;
        Write8(out, static_cast<uint8_t>(v + m));
        if (Update(ctx)) return true;
        YieldCheck(ctx);
    }
    return false;
}

// The pending walk; the list's end is read again before every visit.
bool WalkPending(GuestContext* ctx) {
    ctx->edi = Local(ctx, kPendingFirst);
    while (ctx->edi < Local(ctx, kPendingEnd)) {
        const uint32_t e = Read8(ctx->edi);
        if (e == 0 || ReadBit(ctx) == 0) {
            ++ctx->edi;
            continue;
        }
        const uint32_t f = e >> 2;
        switch (const uint32_t target = JumpTableTarget(kKindTable, e & 3)) {
        case 0x21a2ad:  // twenty values: the first four one by one, the rest as sixteen
            Write8(ctx->edi, static_cast<uint8_t>((e & 0xFC) + 0x11));
            if (FourSteps(ctx, f)) return true;
            break;
        case 0x21a2bc: {  // sixteen values: four groups of four, three of them appended
            Write8(ctx->edi, static_cast<uint8_t>((e & 0xFC) | 2));
            const uint32_t end = Local(ctx, kPendingEnd);
            for (uint32_t g = 0; g < 3; ++g) Write8(end + g, static_cast<uint8_t>((e & 0xFC) + 0x12 + 0x10 * g));
            SetLocal(ctx, kPendingEnd, end + 3);
            break;
        }
        case 0x21a2ef:  // four values, one by one
            Write8(ctx->edi, 0);
            ++ctx->edi;
            if (FourSteps(ctx, f)) return true;
            break;
        case 0x21a55e:  // one value
            if (MakeSignificant(ctx, f)) return true;
            Write8(ctx->edi, 0);
            ++ctx->edi;
            break;
        default:
            FailJumpTable(ctx, kKindJump, target);
        }
        YieldCheck(ctx);
    }
    return false;
}

}  // namespace
}  // namespace guest

// cdecl (output, reader, limit): eax = reader, ecx = its +4 word, edx = its bit buffer.
GUEST_FUNCTION(0x21a120, video_residue_decode) {
    ctx->esp -= kLocals;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->eax = Local(ctx, kReader);
    ctx->esi = Read32(ctx->eax);
    SetLocal(ctx, kCarried, Read32(ctx->eax + 4));
    ctx->ebx = Read32(ctx->eax + 8);
    ctx->ebp = Read32(ctx->eax + 12);
    for (uint32_t i = 0; i < 64; i += 4) Write32(Local(ctx, kOutput) + i, 0);
    SetLocal(ctx, kUpdates, 0);
    const uint32_t planes = ReadThreeBits(ctx) + 1;
    Write8(ctx->esp + kPlanes, static_cast<uint8_t>(planes));
    Write8(ctx->esp + kMagnitude, static_cast<uint8_t>(Shl<uint32_t>(1, planes - 1)));
    Write32(ctx->esp + kPendingInitial, 0x02B06010);  // 0x10, 0x60, 0xB0, 0x02
    SetLocal(ctx, kPendingFirst, ctx->esp + kPendingInitial);
    SetLocal(ctx, kPendingEnd, ctx->esp + kPendingInitial + 4);
    SetLocal(ctx, kSignificantCount, 0);
    for (;;) {
        if (Refine(ctx) || WalkPending(ctx)) break;
        Write8(ctx->esp + kMagnitude, static_cast<uint8_t>(Sar<uint32_t>(Magnitude(ctx), 1)));
        Write8(ctx->esp + kPlanes, static_cast<uint8_t>(Read8(ctx->esp + kPlanes) - 1));
        if (Read8(ctx->esp + kPlanes) == 0) break;
        YieldCheck(ctx);
    }
    ctx->eax = Local(ctx, kReader);
    ctx->ecx = Local(ctx, kCarried);
    ctx->edx = ctx->ebx;
    Write32(ctx->eax, ctx->esi);
    Write32(ctx->eax + 4, ctx->ecx);
    Write32(ctx->eax + 8, ctx->ebx);
    Write32(ctx->eax + 12, ctx->ebp);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp += kLocals;
    Ret(ctx);
}
// A byte inside the first in-line single step that decodes as a return.
GUEST_ENTRY(0x21a329, video_residue_decode_21a329) { Ret(ctx); }
// Inside instructions of the second and fourth single steps; nothing reaches them, and what
// their bytes do before they fall back into step with the routine is not known.
GUEST_UNTRANSLATED_ENTRY(0x21a400, video_residue_decode_21a400);
GUEST_UNTRANSLATED_ENTRY(0x21a500, video_residue_decode_21a500);
