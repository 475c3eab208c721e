// The glow post-effect's record (RenderGlowEffect, 352 bytes, no vtable) and what its
// units share: the field offsets, the library shadow words they write directly, the
// shader handle globals, the sparkle queue's append and the spawn rule the passes run.
#pragma once
#include <bit>

#include "guest/engine/render_device/render_context.h"

GUEST_EXTERN(0x1b11e0, d3d_push_buffer_put2);

namespace guest::glow {

// RenderGlowEffect fields.
constexpr uint32_t kStage3Texture = 4;  // bound to stage 3 by the bind routine's case 0
constexpr uint32_t kMeshVertices = 12, kMeshIndices = 16;
constexpr uint32_t kMatrix = 20;  // 16 f32: transposed, scaled view x projection
constexpr uint32_t kSparkleTexture = 88;
constexpr uint32_t kSavedState = 104;  // the shadow word at 0x1bd780 while the passes run
constexpr uint32_t kTexelWidth = 108, kTexelHeight = 112;
constexpr uint32_t kCompositeOn = 128;     // byte
constexpr uint32_t kSpawnThreshold = 132;  // f32
constexpr uint32_t kAddressing = 140;      // byte: the passes' stage words 0 and 1 are 3 when 0, else 1
constexpr uint32_t kFrameMode = 148;
constexpr uint32_t kMixWeight = 152, kAccumulateWeight = 156, kPull = 160, kPassWeight = 172, kBrightWeight = 176;
constexpr uint32_t kQueueFirst = 188, kQueueLast = 192, kQueueEnd = 196;
constexpr uint32_t kQuad = 200;  // 4 vertices of 20 bytes
constexpr uint32_t kSavedColour = 204, kSavedDepth = 208;
constexpr uint32_t kTextures = 212, kSurfaces = 236;  // T[0..5], S[0..5]
constexpr uint32_t kModeZeroTexture = 268, kSource = 284;
constexpr uint32_t kAccumulate = 308, kAccumulateOther = 312, kSelected = 316, kFinal = 320, kMixInput = 324,
                   kMixTarget = 328, kBrightTarget = 332, kBlurTarget = 336;
constexpr uint32_t kContext = 348;  // the RenderContext

constexpr uint32_t kSparkleBytes = 12;  // SparkleEntry {x, y, size}
constexpr uint32_t kMaxSparkles = 0x15555555;

// The Direct3D library's shadow words that the effect writes itself.
constexpr uint32_t kDirtyWord = 0x1BD430;
constexpr uint32_t kBlendEnableShadow = 0x1BD724, kSourceFactorShadow = 0x1BD730, kDestFactorShadow = 0x1BD734,
                   kColourMaskShadow = 0x1BD744, kSavedStateShadow = 0x1BD780;
inline uint32_t StageWord(uint32_t stage, uint32_t word) { return 0x1BD438 + 128 * stage + 4 * word; }

constexpr uint32_t kSparkleRequest = 0x29ACE0;

// Shader handles, shared by every effect record.
constexpr uint32_t kMeshListShader = 0x449A40, kMeshShader = 0x449A18, kQuadShader = 0x449A34;
constexpr uint32_t kAccumulateBShader = 0x449A1C, kMeshPixelShader = 0x449A38, kBrightShader = 0x449A3C,
                   kBlurShader = 0x449A24, kMixShader = 0x449A28, kAccumulateAShader = 0x449A20,
                   kCompositeShader = 0x449A2C;

constexpr uint32_t kOne = 0x3F800000, kTwo = 0x40000000, kHalf = 0x3F000000;  // immediates
constexpr uint32_t kTriangleFan = 7;

inline float F32(uint32_t v) { return std::bit_cast<float>(v); }

inline uint32_t IndexAt(uint32_t effect, uint32_t offset) { return Read32(effect + offset); }
inline uint32_t TextureAt(uint32_t effect, uint32_t index) { return Read32(effect + kTextures + 4 * index); }
inline uint32_t SurfaceAt(uint32_t effect, uint32_t index) { return Read32(effect + kSurfaces + 4 * index); }

// Writes a 4-float vector at `at` (guest stack room).
inline void WriteVector(uint32_t at, uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
    Write32(at, x);
    Write32(at + 4, y);
    Write32(at + 8, z);
    Write32(at + 12, w);
}

// A (method header, value) pair into the push buffer (fastcall: ecx, edx).
inline void Put2(GuestContext* ctx, uint32_t return_address, uint32_t header, uint32_t value) {
    ctx->ecx = header;
    ctx->edx = value;
    Call(ctx, return_address, d3d_push_buffer_put2);
}

// Appends {x, y, size} to the effect's sparkle queue, growing its storage by half when
// full: `new_return` and `delete_return` are the calling routine's return addresses,
// `routine` its entry (named when the growth would pass the length bound).
struct SparkleAppendReturns {
    uint32_t routine, new_return, delete_return;
};
void AppendSparkle(GuestContext* ctx, uint32_t effect, uint32_t x, uint32_t y, uint32_t size,
                   const SparkleAppendReturns& r);

// The spawn rule of the passes: maybe four new sparkles, then the sparkles drawn. Its
// calls return at `first_return` + 0x10 n (n < 8), inside the calling routine.
void SpawnAndDrawSparkles(GuestContext* ctx, uint32_t effect, uint32_t first_return);

}  // namespace guest::glow
