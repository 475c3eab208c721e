// The render context's shader set: the thirteen vertex-shader slots of the vertex layouts
// and the auxiliary one, created from declarations built on the guest stack and programs
// of the game image, their deletion, and the two pixel shaders.
// Declaration tokens: 0x20000000 | n starts stream n; 0x40000000 | type << 16 | r loads
// register r (0x22 two floats, 0x32 three floats, 0x40 a 4-byte colour); -1 ends.
// Calls push return addresses chosen inside the calling routine's range.
#include <initializer_list>
#include <utility>

#include "guest/engine/render_device/render_context.h"

GUEST_EXTERN(0x1b3ee0, d3d_create_vertex_shader);
GUEST_EXTERN(0x1b42d0, d3d_delete_vertex_shader);
GUEST_EXTERN(0x1b45e0, d3d_create_pixel_shader);
GUEST_EXTERN(0x121780, render_create_shaders_3_9);
GUEST_EXTERN(0x1218d0, render_create_shaders_0_2);
GUEST_EXTERN(0x1219e0, render_create_shaders_10_11);
GUEST_EXTERN(0x121b30, render_create_shader_aux);

using namespace guest::render;

namespace guest {
namespace {
constexpr uint32_t kEnd = 0xFFFFFFFFu;
using Tokens = std::initializer_list<uint32_t>;
// Stream 0: position and coordinate; stream 1: a three-float vector (D1, D4 begin so).
constexpr Tokens kStream0 = {0x20000000, 0x40320000, 0x40220001};
constexpr Tokens kStream1 = {0x20000001, 0x40320004};
constexpr Tokens kStreams23 = {0x20000002, 0x40400003, 0x20000003, 0x40400002};
constexpr Tokens kStream4 = {0x20000004, 0x40320006, 0x40320007, 0x40320008};
constexpr Tokens kStream5 = {0x20000005, 0x40320005};
constexpr Tokens kAux = {0x20000000, 0x40320000, 0x40320002, 0x40400003, 0x40220009, 0x4022000A};

enum Declaration { kD1, kD2, kD3, kD4, kD5, kD6, kD7, kD8 };
constexpr uint32_t kDeclarationBytes = 0x40;  // room for the longest, D7 (16 tokens)

// Writes the declaration's tokens at the frame.
void BuildDeclaration(uint32_t frame, Declaration d) {
    uint32_t at = frame;
    auto put = [&at](Tokens tokens) {
        for (uint32_t t : tokens) {
            Write32(at, t);
            at += 4;
        }
    };
    switch (d) {
    case kD1: put(kStream0), put(kStream1); break;
    case kD2: put(kStream0), put(kStream1), put(kStream4); break;
    case kD3: put(kStream0); break;
    case kD4: put(kStream0), put(kStream1), put(kStreams23); break;
    case kD5: put(kStream0), put(kStream1), put(kStreams23), put(kStream4); break;
    case kD6: put(kStream0), put(kStream1), put(kStreams23), put(kStream5); break;
    case kD7: put(kStream0), put(kStream1), put(kStreams23), put(kStream4), put(kStream5); break;
    case kD8: put(kAux); break;
    }
    Write32(at, kEnd);
}

struct ShaderStep {
    uint32_t slot;
    Declaration declaration;
    uint32_t program;
    uint32_t return_address;
};

// A creator's frame: esi = the context, the declaration at [esp].
void EnterCreator(GuestContext* ctx) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ctx->esp -= kDeclarationBytes;
}
void LeaveCreator(GuestContext* ctx) {
    ctx->esp += kDeclarationBytes;
    ctx->esi = Pop(ctx);
    Ret(ctx);
}

// One shader into its slot; false (eax negative) when the library fails, which ends the
// creator with that result.
bool CreateShader(GuestContext* ctx, const ShaderStep& s) {
    BuildDeclaration(ctx->esp, s.declaration);
    CallStdcall(ctx, s.return_address, d3d_create_vertex_shader, ctx->esp, s.program, ctx->esi + s.slot, 0u);
    return S32(ctx->eax) >= 0;
}
}  // namespace
}  // namespace guest

// this-call: layouts 3-9, one shader per program with its handle copied into the
// neighbouring layouts' slots.
GUEST_FUNCTION(0x121780, render_create_shaders_3_9) {
    EnterCreator(ctx);
    if (CreateShader(ctx, {540, kD4, 0x298968, 0x1217d9})) {
        Write32(ctx->esi + 548, Read32(ctx->esi + 540));
        Write32(ctx->esi + 544, Read32(ctx->esi + 540));
        if (CreateShader(ctx, {552, kD5, 0x298DC0, 0x12184a})) {
            Write32(ctx->esi + 556, Read32(ctx->esi + 552));
            if (CreateShader(ctx, {560, kD5, 0x299238, 0x1218a6})) {
                Write32(ctx->esi + 564, Read32(ctx->esi + 560));
                ctx->eax = 0;
            }
        }
    }
    return LeaveCreator(ctx);
}

// this-call: layouts 0-2, and the fixed-function format 0x102 as layout 12's handle.
GUEST_FUNCTION(0x1218d0, render_create_shaders_0_2) {
    EnterCreator(ctx);
    if (CreateShader(ctx, {528, kD1, 0x298128, 0x12191d}) && CreateShader(ctx, {532, kD2, 0x2983E0, 0x121975}) &&
        CreateShader(ctx, {536, kD3, 0x298598, 0x1219b1})) {
        Write32(ctx->esi + 576, 0x102);
        ctx->eax = 0;
    }
    return LeaveCreator(ctx);
}

// this-call: layouts 10 and 11; layout 10's shader is created twice into its slot, and
// the second handle is the one kept.
GUEST_FUNCTION(0x1219e0, render_create_shaders_10_11) {
    EnterCreator(ctx);
    if (CreateShader(ctx, {568, kD6, 0x299678, 0x121a3a}) && CreateShader(ctx, {568, kD6, 0x299678, 0x121a6c}) &&
        CreateShader(ctx, {572, kD7, 0x299AC0, 0x121aea}))
        ctx->eax = 0;
    return LeaveCreator(ctx);
}

// this-call: the auxiliary shader at +580.
GUEST_FUNCTION(0x121b30, render_create_shader_aux) {
    EnterCreator(ctx);
    if (CreateShader(ctx, {kAuxShader, kD8, 0x299F48, 0x121b86})) ctx->eax = 0;
    return LeaveCreator(ctx);
}

// this-call: deletes each created shader once (copied slots, the format code at +576 and
// the auxiliary shader are left); no word is cleared.
GUEST_FUNCTION(0x121ba0, render_release_vertex_shaders) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    uint32_t ret = 0x121bb0;
    for (uint32_t slot : {528u, 532u, 536u, 540u, 552u, 560u, 568u, 572u}) {
        if (const uint32_t handle = Read32(ctx->esi + slot); handle != 0)
            CallStdcall(ctx, ret, d3d_delete_vertex_shader, handle);
        ret += 0xC;
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call: eax = 0, or E_FAIL when a vertex-shader creator fails (the later creators and
// both pixel shaders are skipped). The pixel shaders' results are not examined.
GUEST_FUNCTION(0x122b20, render_device_create_shader_set) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    for (uint32_t offset = kShaderSlots; offset < kPixelShader0; offset += 4) Write32(ctx->esi + offset, 0);
    const std::pair<GuestFunction, uint32_t> creators[] = {{render_create_shaders_3_9, 0x122b3a},
                                                           {render_create_shaders_0_2, 0x122b44},
                                                           {render_create_shaders_10_11, 0x122b4e},
                                                           {render_create_shader_aux, 0x122b58}};
    for (const auto& [creator, ret] : creators) {
        CallThiscall(ctx, ret, creator, ctx->esi);
        if (S32(ctx->eax) < 0) {
            ctx->eax = kEFail;
            ctx->esi = Pop(ctx);
            return Ret(ctx);
        }
    }
    CallStdcall(ctx, 0x122b6f, d3d_create_pixel_shader, 0x29AB00u, ctx->esi + kPixelShader0);
    CallStdcall(ctx, 0x122b80, d3d_create_pixel_shader, 0x29ABF0u, ctx->esi + kPixelShader1);
    ctx->eax = 0;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
