// Per-vertex tangent frames of an indexed triangle list: per-triangle texture gradients
// accumulated into S and T, merged over vertices that share a position, normalised, and
// S x T turned to the normal's side. Also the out-of-line three-float cross product.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x11000, mem_operator_new);
GUEST_EXTERN(0x11020, mem_operator_delete);
GUEST_EXTERN(0x18fffc, crt_free);
GUEST_EXTERN(0x190054, crt_calloc);
GUEST_EXTERN(0x1aee70, d3d_vertex_buffer_lock);
GUEST_EXTERN(0x1c0ec9, gfx_vec3_normalize);

namespace guest {
namespace {
// TangentVertex (80 bytes): position +0, normal +12, texture u +36 and v +40, S +44, T +56,
// S x T +68.
constexpr uint32_t kVertexBytes = 80;
constexpr uint32_t kPosition = 0, kNormal = 12, kU = 36, kV = 40, kS = 44, kT = 56, kST = 68;
constexpr uint32_t kGradientBound = 0x2557f0;     // f64: |cx| must exceed it
constexpr uint32_t kGradientScale = 0x22f1d4;     // f32: the numerator of the reciprocal of cx
constexpr uint32_t kOrientation = 0x22a038;       // f32: (S x T) . normal below it turns S x T over
constexpr uint32_t kShareDistance = 0x2311c4;     // f32: squared distance of a shared position
constexpr uint32_t kMaxPartners = 50, kPartnerListBytes = 100;
constexpr int kMaxMergedPartners = 9;

double F(uint32_t address) { return ReadF32(address); }

void Normalise(GuestContext* ctx, uint32_t vector, uint32_t return_address) {
    CallStdcall(ctx, return_address, gfx_vec3_normalize, vector, vector);
}

// The three components of a cross product, each rounded to f32 where the guest stores it.
void CrossInto(uint32_t out, uint32_t a, uint32_t b) {
    WriteF32(out, static_cast<float>(F(a + 4) * F(b + 8) - F(a + 8) * F(b + 4)));
    WriteF32(out + 4, static_cast<float>(F(a + 8) * F(b) - F(a) * F(b + 8)));
    WriteF32(out + 8, static_cast<float>(F(a) * F(b + 4) - F(a + 4) * F(b)));
}

// One component k of a triangle's gradient: subtracted from S[k] and T[k] of its three
// vertices when |cx| exceeds the bound.
void AddTriangleComponent(uint32_t p0, uint32_t p1, uint32_t p2, uint32_t k) {
    const double e1 = F(p1 + kPosition + 4 * k) - F(p0 + kPosition + 4 * k);
    const double du1 = F(p1 + kU) - F(p0 + kU);
    const double dv1 = F(p1 + kV) - F(p0 + kV);
    // tree-check f32-rounding-unstored: e2 and du2, both rounded to f32
    const double e2 = static_cast<float>(F(p2 + kPosition + 4 * k) - F(p0 + kPosition + 4 * k));
    // tree-check f32-rounding-unstored: e2 and du2, both rounded to f32
    const double du2 = static_cast<float>(F(p2 + kU) - F(p0 + kU));
    const double dv2 = F(p2 + kV) - F(p0 + kV);
    // tree-check f32-rounding-unstored: cx and cy, both rounded to f32
    const double cx = static_cast<float>(dv2 * du1 - du2 * dv1);
    // tree-check f32-rounding-unstored: cx and cy, both rounded to f32
    const double cy = static_cast<float>(dv1 * e2 - dv2 * e1);
    const double cz = du2 * e1 - du1 * e2;
    if (!((cx < 0 ? -cx : cx) > ReadF64(kGradientBound))) return;   // not when equal or unordered
    const double r = F(kGradientScale) / cx;
    const double s = cy * r;
    // tree-check f32-rounding-unstored: tz = cz x r, rounded to f32
    const double tz = static_cast<float>(cz * r);
    const uint32_t corners[3] = {p0, p1, p2};
    for (uint32_t p : corners) {
        WriteF32(p + kS + 4 * k, static_cast<float>(F(p + kS + 4 * k) - s));
        WriteF32(p + kT + 4 * k, static_cast<float>(F(p + kT + 4 * k) - tz));
    }
}
}  // namespace
}  // namespace guest

// cdecl (out, a, b): eax = out = a x b, each component rounded to f32; computed into a
// temporary first, so out may be a or b.
GUEST_FUNCTION(0x11a430, vector3_cross_out) {
    ctx->esp -= 12;
    CrossInto(ctx->esp, Stack(ctx, 0x14), Stack(ctx, 0x18));
    ctx->eax = Stack(ctx, 0x10);
    CopyWords(ctx->eax, ctx->esp, 3);
    ctx->esp += 12;
    return Ret(ctx);
}

// cdecl (vertices, vertex count, index data, index count, normal flag), eax = 0: vertices
// within the sharing distance of a vertex become its partners (up to 50); a vertex with 1 to
// 9 partners and its partners all take the normalised sums of their S, T and S x T (and of
// the normals when the flag's low byte is set). The index arguments are not read.
GUEST_FUNCTION(0x11a490, render_weld_tangent_space) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= 48;   // the sums of S, T, S x T and the normal
    const uint32_t sums = ctx->esp;
    const uint32_t vertices = Stack(ctx, 0x44), n = Stack(ctx, 0x48);
    const bool with_normal = Lo8(Stack(ctx, 0x54)) != 0;
    // The game goes on without testing its blocks and would clear or fill them at address 0.
    CallCdecl(ctx, 0x11a4b2, mem_operator_new, n);
    ctx->ebx = ctx->eax;   // the partner counts, one signed byte per vertex
    if (ctx->ebx == 0) FailGuestState(ctx, 0x11a490, "the partner counts could not be allocated");
    CallCdecl(ctx, 0x11a4c0, crt_calloc, n, 4u);
    ctx->ebp = ctx->eax;   // the partner lists, one address per vertex
    if (ctx->ebp == 0) FailGuestState(ctx, 0x11a490, "the partner list array could not be allocated");
    ctx->eax = 0, ctx->edi = ctx->ebx, ctx->ecx = n;
    GuestRepStos(ctx, 1);
    ctx->eax = 0, ctx->edi = ctx->ebp, ctx->ecx = n;
    GuestRepStos(ctx, 4);

    const double share = F(kShareDistance);
    for (uint32_t i = 0; S32(i) < S32(n); ++i) {
        const uint32_t a = vertices + i * kVertexBytes;
        for (uint32_t j = i + 1; S32(j) < S32(n); ++j) {
            const uint32_t b = vertices + j * kVertexBytes;
            const double dx = F(a) - F(b), dy = F(a + 4) - F(b + 4), dz = F(a + 8) - F(b + 8);
            if (dx * dx + (dz * dz + dy * dy) < share) {
                if (Read8(ctx->ebx + i) == 0) {
                    CallCdecl(ctx, 0x11a5a3, mem_operator_new, kPartnerListBytes);
                    if (ctx->eax == 0) FailGuestState(ctx, 0x11a490, "a partner list could not be allocated");
                    Write32(ctx->ebp + 4 * i, ctx->eax);
                }
                const int count = Sx8(Read8(ctx->ebx + i));
                if (count < S32(kMaxPartners)) {
                    Write16(Read32(ctx->ebp + 4 * i) + 2 * count, j);
                    Write8(ctx->ebx + i, count + 1);
                }
            }
            YieldCheck(ctx);
        }
        YieldCheck(ctx);
    }

    for (uint32_t i = 0; S32(i) < S32(n); ++i) {
        const int count = Sx8(Read8(ctx->ebx + i));
        const uint32_t list = Read32(ctx->ebp + 4 * i);
        if (count >= 1 && count <= kMaxMergedPartners) {
            const uint32_t own = vertices + i * kVertexBytes;
            const uint32_t fields[4] = {kS, kT, kST, kNormal};
            for (uint32_t f = 0; f < 4; ++f) CopyWords(sums + 12 * f, own + fields[f], 3);
            for (int p = 0; p < count; ++p) {
                const uint32_t partner = vertices + Read16(list + 2 * p) * kVertexBytes;
                for (uint32_t f = 0; f < 4; ++f)
                    for (uint32_t c = 0; c < 3; ++c)
                        WriteF32(sums + 12 * f + 4 * c,
                                 static_cast<float>(F(sums + 12 * f + 4 * c) + F(partner + fields[f] + 4 * c)));
                YieldCheck(ctx);
            }
            Normalise(ctx, sums, 0x11a7a1);
            Normalise(ctx, sums + 12, 0x11a7ab);
            Normalise(ctx, sums + 24, 0x11a7b5);
            Normalise(ctx, sums + 36, 0x11a7bf);
            const uint32_t stored = with_normal ? 4 : 3;
            for (uint32_t f = 0; f < stored; ++f) CopyWords(own + fields[f], sums + 12 * f, 3);
            for (int p = 0; p < count; ++p) {
                const uint32_t j = Read16(list + 2 * p);
                for (uint32_t f = 0; f < stored; ++f) CopyWords(vertices + j * kVertexBytes + fields[f], sums + 12 * f, 3);
                Write8(ctx->ebx + j, 0);   // not merged again as a group of its own
                YieldCheck(ctx);
            }
        }
        if (list != 0) {
            CallCdecl(ctx, 0x11a8e9, mem_operator_delete, list);
            Write32(ctx->ebp + 4 * i, 0);
            Write8(ctx->ebx + i, 0);
        }
        YieldCheck(ctx);
    }
    CallCdecl(ctx, 0x11a91b, mem_operator_delete, ctx->ebx);
    CallCdecl(ctx, 0x11a925, crt_free, ctx->ebp);
    ctx->eax = 0;
    ctx->esp += 48;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}

// Entered at the second byte of the compare of the y component's cx; nothing calls it.
GUEST_UNTRANSLATED_ENTRY(0x11ab63, render_build_tangent_space_11ab63);

// cdecl (vertex buffer, vertex count, index buffer, index count), eax = 0: S, T and S x T
// of every TangentVertex of the triangle list, and every normal normalised. The buffer is
// locked and not unlocked, as the guest leaves it.
GUEST_FUNCTION(0x11a950, render_build_tangent_space) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, 0);   // the locked vertex address
    const uint32_t n = Stack(ctx, 0x1C), m = Stack(ctx, 0x24);
    CallStdcall(ctx, 0x11a96f, d3d_vertex_buffer_lock, Stack(ctx, 0x18), 0u, 0u, ctx->esp, 0u);
    ctx->ebp = Read32(ctx->esp);                  // V
    ctx->ebx = Read32(Stack(ctx, 0x20) + 4);      // I: the index buffer's data word
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t w = 0; w < 6; ++w) Write32(ctx->ebp + i * kVertexBytes + kS + 4 * w, 0);
        YieldCheck(ctx);
    }
    if (m != 0) {
        const uint32_t triangles = (m - 1) / 3 + 1;
        for (uint32_t t = 0; t < triangles; ++t) {
            const uint32_t at = ctx->ebx + 6 * t;
            const uint32_t p0 = ctx->ebp + Read16(at) * kVertexBytes, p1 = ctx->ebp + Read16(at + 2) * kVertexBytes,
                           p2 = ctx->ebp + Read16(at + 4) * kVertexBytes;
            for (uint32_t k = 0; k < 3; ++k) AddTriangleComponent(p0, p1, p2, k);
            YieldCheck(ctx);
        }
    }
    CallCdecl(ctx, 0x11ac76, render_weld_tangent_space, ctx->ebp, n, ctx->ebx, m, 0u);
    for (uint32_t i = 0; i < n; ++i) {
        ctx->esi = ctx->ebp + i * kVertexBytes;
        Normalise(ctx, ctx->esi + kS, 0x11ac9a);
        Normalise(ctx, ctx->esi + kT, 0x11aca5);
        CrossInto(ctx->esi + kST, ctx->esi + kS, ctx->esi + kT);
        Normalise(ctx, ctx->esi + kNormal, 0x11ad0c);
        const uint32_t b = ctx->esi + kST, normal = ctx->esi + kNormal;
        const double d = F(b) * F(normal) + (F(b + 4) * F(normal + 4) + F(b + 8) * F(normal + 8));
        if (d < F(kOrientation)) {
            for (uint32_t c = 0; c < 3; ++c) WriteF32(b + 4 * c, -ReadF32(b + 4 * c));
        }
        YieldCheck(ctx);
    }
    ctx->eax = 0;
    ctx->esp += 4;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}
