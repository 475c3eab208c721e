// MD5 digest (RFC 1321): init, update, final and the block transform over a guest
// Md5Context {A, B, C, D, bit count low, bit count high, 64-byte buffer}.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x13590, mem_set);
GUEST_EXTERN(0x2f970, md5_transform);
GUEST_EXTERN(0x306d0, md5_update);

namespace guest {
namespace {
constexpr uint32_t kMd5Padding = 0x2970a8;

// Return addresses of calls that the routines' description leaves unstated; they lie
// inside the calling routine, after the entries that it is known to hold.
constexpr uint32_t kTransformMemSetReturn = 0x30254;  // after the last step (0x30158 + 6 steps)
constexpr uint32_t kUpdateFirstTransformReturn = 0x3074b;
constexpr uint32_t kUpdateLoopTransformReturn = 0x30768;
constexpr uint32_t kFinalPaddingReturn = 0x307fb;
constexpr uint32_t kFinalCountReturn = 0x30809;
constexpr uint32_t kFinalMemSetReturn = 0x30846;

inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }
}  // namespace

// md5_transform's frame: 0x40 bytes of message words under four saved registers, so
// x[k] is at [esp+0x10+4k], state at [esp+0x54] and block at [esp+0x58]. The working
// words live in eax (a), ebx (b), ecx (c) and edx (d); a secondary entry finds them
// there, with the word being updated holding its unrotated sum where the entry is at
// a rotation.
enum Md5Entry {
    kMd5Start, kStep22, kStep28, kRot38, kStep42, kStep48, kRot48, kStep50, kStep58, kRot58
};

static void md5_transform_body(GuestContext* ctx, Md5Entry entry) {
    uint32_t a, b, c, d, x = 0;
    if (entry != kMd5Start) {
        a = ctx->eax;
        b = ctx->ebx;
        c = ctx->ecx;
        d = ctx->edx;
        x = ctx->esp + 0x10;
        switch (entry) {
            case kStep22: goto step22;
            case kStep28: goto step28;
            case kRot38: goto rot38;
            case kStep42: goto step42;
            case kStep48: goto step48;
            case kRot48: goto rot48;
            case kStep50: goto step50;
            case kStep58: goto step58;
            case kRot58: goto rot58;
            default: break;
        }
    }
    ctx->esp -= 0x40;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebp);
    x = ctx->esp + 0x10;
    {
        uint32_t block = Stack(ctx, 0x58);
        for (uint32_t j = 0; j < 16; ++j) {
            uint32_t p = block + 4 * j;
            Write32(x + 4 * j, Read8(p) | Read8(p + 1) << 8 | Read8(p + 2) << 16 | uint32_t{Read8(p + 3)} << 24);
        }
        uint32_t state = Stack(ctx, 0x54);
        a = Read32(state);
        b = Read32(state + 4);
        c = Read32(state + 8);
        d = Read32(state + 12);
    }

// One step is a sum and a rotation; a few entries start between the two.
#define SUM(f, w, p, q, r, k, t) w += f(p, q, r) + Read32(x + 4 * (k)) + (t)
#define ROT(w, p, s) w = Rol32(w, s) + p
#define STEP(f, w, p, q, r, k, s, t) \
    SUM(f, w, p, q, r, k, t);        \
    ROT(w, p, s)

    STEP(F, a, b, c, d, 0, 7, 0xd76aa478);
    STEP(F, d, a, b, c, 1, 12, 0xe8c7b756);
    STEP(F, c, d, a, b, 2, 17, 0x242070db);
    STEP(F, b, c, d, a, 3, 22, 0xc1bdceee);
    STEP(F, a, b, c, d, 4, 7, 0xf57c0faf);
    STEP(F, d, a, b, c, 5, 12, 0x4787c62a);
    STEP(F, c, d, a, b, 6, 17, 0xa8304613);
    STEP(F, b, c, d, a, 7, 22, 0xfd469501);
    STEP(F, a, b, c, d, 8, 7, 0x698098d8);
    STEP(F, d, a, b, c, 9, 12, 0x8b44f7af);
    STEP(F, c, d, a, b, 10, 17, 0xffff5bb1);
    STEP(F, b, c, d, a, 11, 22, 0x895cd7be);
    STEP(F, a, b, c, d, 12, 7, 0x6b901122);
    STEP(F, d, a, b, c, 13, 12, 0xfd987193);
    STEP(F, c, d, a, b, 14, 17, 0xa679438e);
    STEP(F, b, c, d, a, 15, 22, 0x49b40821);

    STEP(G, a, b, c, d, 1, 5, 0xf61e2562);
    STEP(G, d, a, b, c, 6, 9, 0xc040b340);
    STEP(G, c, d, a, b, 11, 14, 0x265e5a51);
    STEP(G, b, c, d, a, 0, 20, 0xe9b6c7aa);
    STEP(G, a, b, c, d, 5, 5, 0xd62f105d);
step22:
    STEP(G, d, a, b, c, 10, 9, 0x02441453);
    STEP(G, c, d, a, b, 15, 14, 0xd8a1e681);
    STEP(G, b, c, d, a, 4, 20, 0xe7d3fbc8);
    STEP(G, a, b, c, d, 9, 5, 0x21e1cde6);
    STEP(G, d, a, b, c, 14, 9, 0xc33707d6);
    STEP(G, c, d, a, b, 3, 14, 0xf4d50d87);
step28:
    STEP(G, b, c, d, a, 8, 20, 0x455a14ed);
    STEP(G, a, b, c, d, 13, 5, 0xa9e3e905);
    STEP(G, d, a, b, c, 2, 9, 0xfcefa3f8);
    STEP(G, c, d, a, b, 7, 14, 0x676f02d9);
    STEP(G, b, c, d, a, 12, 20, 0x8d2a4c8a);

    STEP(H, a, b, c, d, 5, 4, 0xfffa3942);
    STEP(H, d, a, b, c, 8, 11, 0x8771f681);
    STEP(H, c, d, a, b, 11, 16, 0x6d9d6122);
    STEP(H, b, c, d, a, 14, 23, 0xfde5380c);
    STEP(H, a, b, c, d, 1, 4, 0xa4beea44);
    SUM(H, d, a, b, c, 4, 0x4bdecfa9);
rot38:
    ROT(d, a, 11);
    STEP(H, c, d, a, b, 7, 16, 0xf6bb4b60);
    STEP(H, b, c, d, a, 10, 23, 0xbebfbc70);
    STEP(H, a, b, c, d, 13, 4, 0x289b7ec6);
step42:
    STEP(H, d, a, b, c, 0, 11, 0xeaa127fa);
    STEP(H, c, d, a, b, 3, 16, 0xd4ef3085);
    STEP(H, b, c, d, a, 6, 23, 0x04881d05);
    STEP(H, a, b, c, d, 9, 4, 0xd9d4d039);
    STEP(H, d, a, b, c, 12, 11, 0xe6db99e5);
    STEP(H, c, d, a, b, 15, 16, 0x1fa27cf8);
step48:
    SUM(H, b, c, d, a, 2, 0xc4ac5665);
rot48:
    ROT(b, c, 23);

    STEP(I, a, b, c, d, 0, 6, 0xf4292244);
step50:
    STEP(I, d, a, b, c, 7, 10, 0x432aff97);
    STEP(I, c, d, a, b, 14, 15, 0xab9423a7);
    STEP(I, b, c, d, a, 5, 21, 0xfc93a039);
    STEP(I, a, b, c, d, 12, 6, 0x655b59c3);
    STEP(I, d, a, b, c, 3, 10, 0x8f0ccc92);
    STEP(I, c, d, a, b, 10, 15, 0xffeff47d);
    STEP(I, b, c, d, a, 1, 21, 0x85845dd1);
    STEP(I, a, b, c, d, 8, 6, 0x6fa87e4f);
step58:
    SUM(I, d, a, b, c, 15, 0xfe2ce6e0);
rot58:
    ROT(d, a, 10);
    STEP(I, c, d, a, b, 6, 15, 0xa3014314);
    STEP(I, b, c, d, a, 13, 21, 0x4e0811a1);
    STEP(I, a, b, c, d, 4, 6, 0xf7537e82);
    STEP(I, d, a, b, c, 11, 10, 0xbd3af235);
    STEP(I, c, d, a, b, 2, 15, 0x2ad7d2bb);
    STEP(I, b, c, d, a, 9, 21, 0xeb86d391);
#undef STEP
#undef ROT
#undef SUM

    {
        uint32_t state = Stack(ctx, 0x54);
        Write32(state, Read32(state) + a);
        Write32(state + 4, Read32(state + 4) + b);
        Write32(state + 8, Read32(state + 8) + c);
        Write32(state + 12, Read32(state + 12) + d);
    }
    ctx->eax = a;
    ctx->ecx = c;
    ctx->edx = d;
    CallCdecl(ctx, kTransformMemSetReturn, mem_set, x, 0, 64);  // the message words are not left behind
    ctx->ebp = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp += 0x40;
    return Ret(ctx);
}

// md5_update: ebx = the context, ebp = the bytes already buffered (index), edx = the
// room left in the buffer, esi = i (input consumed). The copies are rep movsd then
// rep movsb with ecx = the word count, then the byte remainder of edx.
static void md5_update_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto copy_words;
    if (entry == 2) goto copy_bytes;
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->ebx = Stack(ctx, 0x14);
    {
        uint32_t length = Stack(ctx, 0x1C);
        uint32_t low = Read32(ctx->ebx + 16);
        ctx->ebp = (low >> 3) & 63;
        uint32_t added = low + (length << 3);
        Write32(ctx->ebx + 16, added);
        if (added < low) Write32(ctx->ebx + 20, Read32(ctx->ebx + 20) + 1);
        Write32(ctx->ebx + 20, Read32(ctx->ebx + 20) + (length >> 29));
        ctx->edx = 64 - ctx->ebp;
        if (S32(length) < S32(ctx->edx)) {
            ctx->esi = 0;
            goto tail;
        }
    }
    ctx->esi = Stack(ctx, 0x18);
    ctx->edi = ctx->ebx + 24 + ctx->ebp;
    ctx->ecx = ctx->edx >> 2;
copy_words:  // 0x30728
    GuestRepMovs(ctx, 4);
copy_bytes:  // 0x30738
    ctx->ecx = ctx->edx & 3;
    GuestRepMovs(ctx, 1);
    ctx->esi = ctx->edx;
    CallCdecl(ctx, kUpdateFirstTransformReturn, md5_transform, ctx->ebx, ctx->ebx + 24);
    while (S32(ctx->esi + 63) < S32(Stack(ctx, 0x1C))) {
        CallCdecl(ctx, kUpdateLoopTransformReturn, md5_transform, ctx->ebx, Stack(ctx, 0x18) + ctx->esi);
        ctx->esi += 64;
        YieldCheck(ctx);
    }
    ctx->ebp = 0;
tail:
    ctx->edx = Stack(ctx, 0x1C) - ctx->esi;
    ctx->esi += Stack(ctx, 0x18);
    ctx->edi = ctx->ebx + 24 + ctx->ebp;
    ctx->ecx = ctx->edx >> 2;
    GuestRepMovs(ctx, 4);
    ctx->ecx = ctx->edx & 3;
    GuestRepMovs(ctx, 1);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->ebp = Pop(ctx);
    return Ret(ctx);
}
}  // namespace guest

GUEST_FUNCTION(0x2f970, md5_transform) { md5_transform_body(ctx, kMd5Start); }
GUEST_ENTRY(0x2fcc9, md5_transform_2fcc9) { md5_transform_body(ctx, kStep22); }
GUEST_ENTRY(0x2fd99, md5_transform_2fd99) { md5_transform_body(ctx, kStep28); }
GUEST_ENTRY(0x2feee, md5_transform_2feee) { md5_transform_body(ctx, kRot38); }
GUEST_ENTRY(0x2ff56, md5_transform_2ff56) { md5_transform_body(ctx, kStep42); }
GUEST_ENTRY(0x30000, md5_transform_30000) { md5_transform_body(ctx, kStep48); }
GUEST_ENTRY(0x30003, md5_transform_30003) { md5_transform_body(ctx, kStep48); }
GUEST_ENTRY(0x30014, md5_transform_30014) { md5_transform_body(ctx, kRot48); }
GUEST_ENTRY(0x30040, md5_transform_30040) { md5_transform_body(ctx, kStep50); }
GUEST_ENTRY(0x30150, md5_transform_30150) { md5_transform_body(ctx, kStep58); }
GUEST_ENTRY(0x30158, md5_transform_30158) { md5_transform_body(ctx, kRot58); }

// cdecl (context).
GUEST_FUNCTION(0x2f7d0, md5_init) {
    uint32_t context = Arg(ctx, 0);
    Write32(context + 16, 0);
    Write32(context + 20, 0);
    Write32(context, 0x67452301);
    Write32(context + 4, 0xefcdab89);
    Write32(context + 8, 0x98badcfe);
    Write32(context + 12, 0x10325476);
    return Ret(ctx);
}

// cdecl (context, input, length).
GUEST_FUNCTION(0x306d0, md5_update) { md5_update_body(ctx, 0); }
GUEST_ENTRY(0x30728, md5_update_30728) { md5_update_body(ctx, 1); }
GUEST_ENTRY(0x30738, md5_update_30738) { md5_update_body(ctx, 2); }

// cdecl (digest, context): the 8 count bytes are a local under the saved esi and edi.
GUEST_FUNCTION(0x307c0, md5_final) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= 8;
    ctx->esi = Stack(ctx, 0x18);  // context
    ctx->edi = ctx->esp;
    {
        uint32_t low = Read32(ctx->esi + 16);
        Write32(ctx->edi, low);
        Write32(ctx->edi + 4, Read32(ctx->esi + 20));
        uint32_t index = (low >> 3) & 63;
        uint32_t pad = index < 56 ? 56 - index : 120 - index;
        CallCdecl(ctx, kFinalPaddingReturn, md5_update, ctx->esi, kMd5Padding, pad);
    }
    CallCdecl(ctx, kFinalCountReturn, md5_update, ctx->esi, ctx->edi, 8);
    {
        uint32_t digest = Stack(ctx, 0x14);
        for (uint32_t i = 0; i < 16; i += 4) Write32(digest + i, Read32(ctx->esi + i));
    }
    CallCdecl(ctx, kFinalMemSetReturn, mem_set, ctx->esi, 0, 88);
    ctx->esp += 8;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
