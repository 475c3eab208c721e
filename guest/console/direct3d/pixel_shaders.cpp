// Graphics library: pixel shaders, complete register-combiner programs of 60 words whose
// first 57 mirror render states 0-56; setting 0 returns to the fixed-function combiners.
#include "guest/console/direct3d/device.h"

GUEST_EXTERN(0x182b8f, local_alloc);
GUEST_EXTERN(0x1b5230, d3d_push_buffer_make_space);
GUEST_EXTERN(0x1b1570, d3d_set_combiner_factor);
GUEST_EXTERN(0x1b1c10, d3d_write_bump_env_methods);

namespace guest {
namespace {
constexpr uint32_t kDirtyFlags = 0x1BD430, kRenderState = 0x1BD638;
constexpr uint32_t kStateTextureModes = 117, kStateCombinerFactor = 129;
constexpr uint32_t kDevPixelShader = 0x4E8, kDevFinalCombinerWords = 0x4EC, kDevFinalMappingBit = 0x4F0,
                   kDevTextureModes = 0x4F4;
constexpr uint32_t kNoCopies = 0x10;
constexpr uint32_t kObjectSize = 252, kDefinitionSize = 240, kObjectDefinition = 8, kObjectCopy = 12;
constexpr uint32_t kMirroredWords = 57, kWordTextureModes = 54, kWordFinalMapping = 59;
constexpr uint32_t kOutOfMemory = 0x8007000E;

// The definition's method runs: command word and its first definition word.
struct CombinerRun {
    uint32_t command, first_word;
};
constexpr CombinerRun kCombinerRuns[] = {{0x00200260, 0},  {0x00800A60, 10}, {0x000417F8, 42},
                                         {0x00081E20, 43}, {0x00241E40, 45}, {0x00081E74, 55}};
constexpr CombinerRun kFinalCombinerRun = {0x00080288, 8};

uint32_t AppendRun(uint32_t p, uint32_t definition, const CombinerRun& run) {
    uint32_t count = (run.command >> 18) & 0x7FF;
    Write32(p, run.command);
    for (uint32_t i = 0; i < count; ++i) Write32(p + 4 + 4 * i, Read32(definition + 4 * (run.first_word + i)));
    return p + 4 + 4 * count;
}
uint32_t AppendBumpEnv(GuestContext* ctx, uint32_t p, uint32_t return_address) {
    ctx->ecx = D3dDevicePointer();
    ctx->edx = p;
    Call(ctx, return_address, d3d_write_bump_env_methods);
    return ctx->eax;
}
}  // namespace
}  // namespace guest

// (definition, handle pointer), ret 8: eax = 0 with the new object's address stored as
// the handle, or E_OUTOFMEMORY with nothing written.
GUEST_FUNCTION(0x1b45e0, d3d_create_pixel_shader) {
    CallStdcall(ctx, 0x1b45ec, local_alloc, 0u, kObjectSize);
    uint32_t object = ctx->eax;
    if (object == 0) {
        ctx->eax = kOutOfMemory;
        return Ret(ctx, 8);
    }
    Write32(object + kObjectDefinition, object + kObjectCopy);
    Write32(object, 1);
    Write32(object + 4, 1);
    uint32_t definition = Arg(ctx, 0);
    for (uint32_t i = 0; i < kDefinitionSize; i += 4) Write32(object + kObjectCopy + i, Read32(definition + i));
    Write32(Arg(ctx, 1), object);
    ctx->eax = 0;
    return Ret(ctx, 8);
}

// (handle or 0), ret 4: writes the shader's combiner words in one burst and mirrors them
// into the render states, or returns to the fixed-function combiner set-up.
GUEST_FUNCTION(0x1b4630, d3d_set_pixel_shader) {
    uint32_t shader = Arg(ctx, 0);
    uint32_t device = D3dDevicePointer();
    uint32_t previous = Read32(device + kDevPixelShader);
    Write32(device + kDevPixelShader, shader);
    if (shader == 0) {
        uint32_t dirty = Read32(kDirtyFlags) | 0x4800;
        if (Read32(device + kDevFinalCombinerWords) != 0) dirty |= 0x2000;  // the word itself stays
        Write32(kDirtyFlags, dirty);
        CallStdcall(ctx, 0x1b4666, d3d_set_combiner_factor, Read32(kRenderState + 4 * kStateCombinerFactor));
        device = D3dDevicePointer();
        if (Read32(device + kDevWritePointer) >= Read32(device + kDevLimit)) Call(ctx, 0x1b4677, d3d_push_buffer_make_space);
        uint32_t p = AppendBumpEnv(ctx, Read32(D3dDevicePointer() + kDevWritePointer), 0x1b4686);
        Write32(p, 0x00041E78);
        Write32(p + 4, 0x00210000);
        Write32(D3dDevicePointer() + kDevWritePointer, p + 8);
        return Ret(ctx, 4);
    }
    uint32_t definition = Read32(shader + kObjectDefinition);
    auto word = [&](uint32_t i) { return Read32(definition + 4 * i); };
    Write32(device + kDevFinalCombinerWords, word(8) | word(9));
    Write32(device + kDevFinalMappingBit, word(kWordFinalMapping) & 0x100);
    Write32(device + kDevTextureModes, word(kWordTextureModes));
    Write32(kDirtyFlags, Read32(kDirtyFlags) | 0x4000);
    // One check for the whole burst of at most 63 words.
    if (Read32(device + kDevWritePointer) >= Read32(device + kDevLimit)) Call(ctx, 0x1b46e5, d3d_push_buffer_make_space);
    uint32_t p = Read32(D3dDevicePointer() + kDevWritePointer);
    if (previous == 0) p = AppendBumpEnv(ctx, p, 0x1b46fc);
    for (const CombinerRun& run : kCombinerRuns) p = AppendRun(p, definition, run);
    if ((word(8) | word(9)) != 0) p = AppendRun(p, definition, kFinalCombinerRun);
    device = D3dDevicePointer();
    Write32(device + kDevWritePointer, p);
    if ((Read32(device + kDevFlags) & kNoCopies) == 0) {
        for (uint32_t i = 0; i < kMirroredWords; ++i) Write32(kRenderState + 4 * i, word(i));
        Write32(kRenderState + 4 * kStateTextureModes, word(kWordTextureModes));
    }
    return Ret(ctx, 4);
}
