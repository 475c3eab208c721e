// The render device's default state: cull mode, depth and stencil tests, alpha test,
// the first two texture stages, coordinate indices, a white material and lighting words.
// Some states go through the library's setters; the others are written into the
// library's shadow words, with a push-buffer pair where the GPU needs the value at once.
// Calls push return addresses chosen inside the routine's range.
#include <initializer_list>

#include "runtime/kit/kit.h"

GUEST_EXTERN(0x1b1480, d3d_set_cull_mode);
GUEST_EXTERN(0x1b1f70, d3d_set_z_enable);
GUEST_EXTERN(0x1b2010, d3d_set_stencil_enable);
GUEST_EXTERN(0x1b11e0, d3d_push_buffer_put2);
GUEST_EXTERN(0x1b1910, d3d_set_texcoord_index);
GUEST_EXTERN(0x1af0e0, d3d_set_material);

namespace guest {
namespace {
constexpr uint32_t kDirtyWord = 0x1BD430;
constexpr uint32_t kMaterialWords = 17;
constexpr uint32_t kOne = 0x3F800000, kThirtyTwo = 0x42000000;

// A (method header, value) pair into the push buffer.
void PushMethod(GuestContext* ctx, uint32_t return_address, uint32_t method, uint32_t value) {
    ctx->ecx = (1u << 18) | method;
    ctx->edx = value;
    Call(ctx, return_address, d3d_push_buffer_put2);
}
}  // namespace
}  // namespace guest

// No arguments, plain return (the caller's ecx is not read).
// Frame: the 17-float material at [esp].
GUEST_FUNCTION(0x11eb60, render_state_reset) {
    CallStdcall(ctx, 0x11eb6a, d3d_set_cull_mode, 0x900u);
    Write32(kDirtyWord, Read32(kDirtyWord) | 0x1200);
    Write32(0x1BD7A8, 0);
    CallStdcall(ctx, 0x11eb86, d3d_set_z_enable, 1u);
    PushMethod(ctx, 0x11eb94, 0x35C, 0);                  // depth write mask off
    Write32(0x1BD738, 0);
    CallStdcall(ctx, 0x11eba4, d3d_set_stencil_enable, 1u);
    PushMethod(ctx, 0x11ebb3, 0x364, 0x207);              // stencil function
    Write32(0x1BD750, 0x207);
    PushMethod(ctx, 0x11ebc7, 0x360, 0xFF);               // stencil write mask
    Write32(0x1BD75C, 0xFF);
    PushMethod(ctx, 0x11ebdb, 0x378, 0);                  // stencil depth-pass operation
    Write32(0x1BD74C, 0);
    PushMethod(ctx, 0x11ebef, 0x340, 0x7F);               // alpha reference
    Write32(0x1BD72C, 0x7F);
    PushMethod(ctx, 0x11ec03, 0x33C, 0x204);              // alpha function
    Write32(0x1BD720, 0x204);

    Write32(0x1BD4F8, 1);                                 // stage 1 alpha operation
    for (uint32_t a : {0x1BD444u, 0x1BD448u, 0x1BD44Cu, 0x1BD4C4u, 0x1BD4C8u, 0x1BD4CCu}) Write32(a, 2);
    Write32(0x1BD468, 4);                                 // stage 0 colour operation and arguments
    Write32(0x1BD470, 2);
    Write32(0x1BD474, 0);
    Write32(0x1BD480, 2);                                 // stage 0 alpha arguments
    Write32(0x1BD484, 0);
    Write32(kDirtyWord, Read32(kDirtyWord) | 0x803);
    Write32(0x1BD478, 4);                                 // stage 0 alpha operation

    CallStdcall(ctx, 0x11ecc0, d3d_set_texcoord_index, 0u, 0u);
    CallStdcall(ctx, 0x11ecc9, d3d_set_texcoord_index, 1u, 1u);

    ctx->esp -= 4 * kMaterialWords;
    const uint32_t material = ctx->esp;
    const uint32_t words[kMaterialWords] = {kOne, kOne, kOne, kOne,  // diffuse
                                            kOne, kOne, kOne, kOne,  // ambient
                                            0,    0,    0,    kOne,  // specular
                                            0,    0,    0,    kOne,  // emissive
                                            0};                      // power
    for (uint32_t i = 0; i < kMaterialWords; ++i) Write32(material + 4 * i, words[i]);
    CallStdcall(ctx, 0x11ed18, d3d_set_material, material);
    ctx->esp += 4 * kMaterialWords;

    Write32(0x1BD7EC, 1);
    Write32(0x1BD7E0, kThirtyTwo);
    Write32(0x1BD7F4, 0);
    Write32(0x1BD7F8, kOne);
    Write32(kDirtyWord, Read32(kDirtyWord) | 0x100);
    Write32(0x1BD7F0, 0);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x11ecb4, render_state_reset_11ecb4);
