// Coefficient and residue blocks of the plane decoder: the 63 AC coefficients of an 8x8
// block read by bit planes over a list of pending positions, and the small additive
// residue laid over a motion-compensated prediction.
//
// Calls push return addresses chosen inside the calling routine's own range.
#include "guest/console/video_decoding/plane_bits.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x21a120, video_residue_decode);

namespace guest {
namespace {

constexpr uint32_t kModeCases = 0x21a100, kLastPlaneCases = 0x21a110;
constexpr uint32_t kModeJump = 0x21993b, kLastPlaneJump = 0x219d7d;

// Scan position to natural index of an 8x8 block (this routine's own order).
constexpr uint8_t kScan[64] = {0,  1,  8,  9,  2,  3,  10, 11, 4,  5,  12, 13, 6,  7,  14, 15,
                               20, 21, 28, 29, 22, 23, 30, 31, 16, 17, 24, 25, 32, 33, 40, 41,
                               34, 35, 42, 43, 48, 49, 56, 57, 50, 51, 58, 59, 18, 19, 26, 27,
                               36, 37, 44, 45, 38, 39, 46, 47, 52, 53, 60, 61, 54, 55, 62, 63};

// Frame: ebx, ebp, esi, edi saved, then 288 bytes of locals: +0 the values by scan
// position (64 s16), +128 the list (64 entries of room in front of the six it starts with
// at +192, 64 behind them), +264 the address of its first entry, +268 the address past its
// last, +272 the plane b (the planes still to come after this one), +276 the position
// being resolved, +280 the position after the group. Arguments at +308 (block) and +312
// (reader). The reader works in esi (next word), ebx (bit buffer) and ebp (bit count);
// edi is the list entry under the walk. The image's case tables create at most 60 entries
// in front and 9 behind, and no position past 63; only other tables, which could send an
// entry round again, reach the room's ends or position 64, and there the insert, the
// append or the value is dropped instead of written past the frame's arrays.
constexpr uint32_t kLocals = 288, kList = 128, kListRoom = 134, kListFirst = 264, kListEnd = 268, kPlane = 272,
                   kPosition = 276, kGroupEnd = 280, kBlock = kLocals + 20, kReader = kLocals + 24;

uint32_t Local(GuestContext* ctx, uint32_t offset) { return Read32(ctx->esp + offset); }
void SetLocal(GuestContext* ctx, uint32_t offset, uint32_t v) { Write32(ctx->esp + offset, v); }

// n = 1..16 bits from the reader in registers; eax, ecx and edx are left alone.
uint32_t ReadBits(GuestContext* ctx, uint32_t n) {
    video::PlaneBits b{ctx->esi, ctx->ebx, ctx->ebp};
    const uint32_t v = video::ReadPlaneBits(b, n);
    ctx->esi = b.next, ctx->ebx = b.buffer, ctx->ebp = b.count;
    return v;
}

// Where a value's b-bit read is joined: from its start, at the subtraction after the load
// of 32 into ecx (a short buffer completed from the next word: eax the value bits, ebx that
// word, ebp the old count), or at the copy of the count into ecx before the buffer shift
// (eax the value bits, ebx the buffer). edx = b in both.
enum class ValueFrom { start, short_subtract, count_copy };

// A coefficient of plane b: one sign bit in the last plane, else b bits, the plane's own
// bit, then a sign.
uint32_t PlaneValue(GuestContext* ctx, ValueFrom from) {
    if (from == ValueFrom::short_subtract) goto short_subtract;
    if (from == ValueFrom::count_copy) goto count_copy;
    ctx->edx = Local(ctx, kPlane);
    if (ctx->edx == 0) return ReadBits(ctx, 1) ? 0xFFFF : 1;
    if (ctx->ebp >= ctx->edx) {
        ctx->eax = ctx->ebx & (Shl<uint32_t>(1, ctx->edx) - 1);
    count_copy:
        ctx->ecx = ctx->edx;
        ctx->ebx = Shr<uint32_t>(ctx->ebx, ctx->ecx);
        ctx->ebp -= ctx->ecx;
    } else {
        ctx->ecx = Read32(ctx->esi);
        ctx->esi += 4;
        ctx->eax = (ctx->ebx | Shl<uint32_t>(ctx->ecx, ctx->ebp)) & (Shl<uint32_t>(1, ctx->edx) - 1);
        ctx->ebx = ctx->ecx;
        ctx->ecx = 32;
    short_subtract:
        ctx->ecx -= ctx->edx;
        ctx->ebp += ctx->ecx;  // the old count + 32 - b
        ctx->ecx = 32 - ctx->ebp;
        ctx->ebx = Shr<uint32_t>(ctx->ebx, ctx->ecx);
    }
    ctx->eax += Shl<uint32_t>(1, ctx->edx);
    return ReadBits(ctx, 1) ? 0u - ctx->eax : ctx->eax;
}

void SetValue(GuestContext* ctx, uint32_t position, uint32_t v) {
    if (position < 64) Write16(ctx->esp + 2 * position, static_cast<uint16_t>(v));
}

void video_read_coefficients_body(GuestContext* ctx, int entry) {
    ValueFrom from = ValueFrom::start;
    if (entry == 1) {
        from = ValueFrom::short_subtract;
        goto resolve_value;
    }
    if (entry == 2) {
        from = ValueFrom::count_copy;
        goto resolve_value;
    }
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= kLocals;
    ctx->eax = Local(ctx, kReader);
    ctx->esi = Read32(ctx->eax);
    ctx->ebx = Read32(ctx->eax + 8);
    ctx->ebp = Read32(ctx->eax + 12);
    for (uint32_t k = 0; k < 128; k += 4) SetLocal(ctx, k, 0);
    SetLocal(ctx, kList + 64, 0x07B06010);  // 16, 96, 176, 7
    Write16(ctx->esp + kList + 68, 0x0F0B);   // 11, 15
    SetLocal(ctx, kListFirst, ctx->esp + kList + 64);
    SetLocal(ctx, kListEnd, ctx->esp + kList + 70);
    SetLocal(ctx, kPlane, ReadBits(ctx, 4));
plane:
    if (Local(ctx, kPlane) == 0) goto finish;
    SetLocal(ctx, kPlane, Local(ctx, kPlane) - 1);
    ctx->edi = Local(ctx, kListFirst);
walk:
    while (ctx->edi < Local(ctx, kListEnd)) {
        const uint32_t e = Read8(ctx->edi);
        if (e == 0 || ReadBits(ctx, 1) == 0) {
            ++ctx->edi;
            continue;
        }
        const uint32_t i = e >> 2;
        const bool last = Local(ctx, kPlane) == 0;
        switch (const uint32_t target = JumpTableTarget(last ? kLastPlaneCases : kModeCases, e & 3)) {
        case 0x219942:
        case 0x219d84:  // mode 0: four positions, then looked at again as mode 1
            Write8(ctx->edi, static_cast<uint8_t>(4 * (i + 4) + 1));
            SetLocal(ctx, kPosition, i);
            SetLocal(ctx, kGroupEnd, i + 4);
            goto resolve;
        case 0x219951:
        case 0x219d93: {  // mode 1: three more groups of four at the back
            Write8(ctx->edi, static_cast<uint8_t>(4 * i + 2));
            for (uint32_t g = 4; g <= 12; g += 4) {
                const uint32_t end = Local(ctx, kListEnd);
                if (end >= ctx->esp + kList + kListRoom) break;
                Write8(end, static_cast<uint8_t>(4 * (i + g) + 2));
                SetLocal(ctx, kListEnd, end + 1);
            }
            break;
        }
        case 0x219983:
        case 0x219dc2:  // mode 2: spent, its four positions resolved
            Write8(ctx->edi, 0);
            ++ctx->edi;
            SetLocal(ctx, kPosition, i);
            SetLocal(ctx, kGroupEnd, i + 4);
            goto resolve;
        case 0x219c6b:
        case 0x219f82:  // mode 3: one value
            SetValue(ctx, i, PlaneValue(ctx, ValueFrom::start));
            Write8(ctx->edi, 0);
            ++ctx->edi;
            break;
        default:
            return FailJumpTable(ctx, last ? kLastPlaneJump : kModeJump, target);
        }
        YieldCheck(ctx);
    }
    YieldCheck(ctx);
    goto plane;
resolve:
    // Each of the group's positions: a 1 bit leaves it pending alone at the front.
    while (Local(ctx, kPosition) < Local(ctx, kGroupEnd) && Local(ctx, kPosition) < 64) {
        if (ReadBits(ctx, 1)) {
            const uint32_t first = Local(ctx, kListFirst);
            if (first > ctx->esp + kList) {
                Write8(first - 1, static_cast<uint8_t>(4 * Local(ctx, kPosition) + 3));
                SetLocal(ctx, kListFirst, first - 1);
            }
        } else {
        resolve_value:
            SetValue(ctx, Local(ctx, kPosition), PlaneValue(ctx, from));
            from = ValueFrom::start;
        }
        SetLocal(ctx, kPosition, Local(ctx, kPosition) + 1);
    }
    YieldCheck(ctx);
    goto walk;
finish:
    ctx->eax = Local(ctx, kBlock);
    for (uint32_t p = 1; p < 64; ++p) Write16(ctx->eax + 2 * kScan[p], Read16(ctx->esp + 2 * p));
    ctx->eax = Local(ctx, kReader);
    video::StorePlaneBits(ctx->eax, {ctx->esi, ctx->ebx, ctx->ebp});
    ctx->esp += kLocals;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    Ret(ctx, 0);
}

}  // namespace
}  // namespace guest

// cdecl (coefficient block, plane bit reader): writes elements 1..63, the DC stays.
GUEST_FUNCTION(0x219800, video_read_coefficients) { video_read_coefficients_body(ctx, 0); }
// A group's value read at the subtraction after the load of 32 into ecx, and at the copy
// of the count into ecx before the buffer shift: eax the value bits, edx = b, ebx the new
// word (old count in ebp) or the unshifted buffer, esi the next word; the frame as above
// with the position at [esp+276] and the group's end at [esp+280], edi past the entry.
GUEST_ENTRY(0x219a00, video_read_coefficients_219a00) { video_read_coefficients_body(ctx, 1); }
GUEST_ENTRY(0x219c00, video_read_coefficients_219c00) { video_read_coefficients_body(ctx, 2); }
// Inside instructions; nothing reaches them.
GUEST_UNTRANSLATED_ENTRY(0x219845, video_read_coefficients_219845);
GUEST_UNTRANSLATED_ENTRY(0x219940, video_read_coefficients_219940);
GUEST_UNTRANSLATED_ENTRY(0x219e00, video_read_coefficients_219e00);

// stdcall (destination, pitch, plane bit reader, count, prediction), ret 20.
GUEST_FUNCTION(0x21a620, video_residue_add) {
    ctx->esp -= 64;  // the residue, in scan-position order
    const uint32_t residue = ctx->esp;
    CallCdecl(ctx, 0x21a636, video_residue_decode, residue, Stack(ctx, 64 + 12), Stack(ctx, 64 + 16));
    const uint32_t destination = Stack(ctx, 64 + 4), pitch = Stack(ctx, 64 + 8), prediction = Stack(ctx, 64 + 20);
    for (uint32_t p = 0; p < 64; ++p) {
        const uint32_t k = kScan[p], row = k >> 3, column = k & 7;
        Write8(destination + row * pitch + column, static_cast<uint8_t>(Read8(prediction + k) + Read8(residue + p)));
    }
    ctx->esp += 64;
    Ret(ctx, 20);
}
