// The render device's RenderContext (696 bytes, one per Direct3D device) and the batch
// records it draws through: the offsets that the render-device units share.
#pragma once
#include <initializer_list>

#include "runtime/kit/kit.h"

GUEST_EXTERN(0x11000, mem_operator_new);
GUEST_EXTERN(0x18fc82, crt_eh_vector_constructor_iterator);

namespace guest::render {

// RenderContext fields.
constexpr uint32_t kWindow = 0;            // device window
constexpr uint32_t kFrameOpen = 4;         // byte: 1 between frame begin and frame end
constexpr uint32_t kBindingLock = 5;       // byte: binding by key binds nothing while set
constexpr uint32_t kViewerPosition = 8;    // 3 f32: the view matrix's translation row
constexpr uint32_t kEntryCount = 20;       // batch entries in use
constexpr uint32_t kEntryCapacity = 24;
constexpr uint32_t kEntryArray = 28;       // RenderBatchEntry array, behind its element count
constexpr uint32_t kDirect3d = 32;
constexpr uint32_t kDevice = 36;
constexpr uint32_t kName = 44;             // 256 bytes of name text
constexpr uint32_t kSmallVertexBuffer = 300;
constexpr uint32_t kNormalisationCube = 304;
constexpr uint32_t kCache = 308;           // RenderResourceCache
constexpr uint32_t kStageKeys = 312;       // 4 x {lo, hi}: keys bound by render_set_texture_by_key
constexpr uint32_t kBoundKeys = 344;       // 4 x {lo, hi}: keys bound by render_bind_texture_by_key
constexpr uint32_t kModeWidth = 380, kModeHeight = 384, kModeSelector = 388;
constexpr uint32_t kVariantMode = 392;
constexpr uint32_t kPassOverride = 396;
constexpr uint32_t kStreamBindings = 412, kTextureBindings = 416;
constexpr uint32_t kMemoryStats = 456;     // 14 u32
constexpr uint32_t kMemoryStatsEnd = 512;
constexpr uint32_t kDynamicPoolStat1 = 468, kDynamicPoolStat2 = 496;
constexpr uint32_t kSharedResource = 512;
constexpr uint32_t kShaderSlots = 528;     // 13 layout shader handles, then the auxiliary one
constexpr uint32_t kAuxShader = 580;
constexpr uint32_t kPixelShader0 = 584, kPixelShader1 = 588;
constexpr uint32_t kStreams = 592;         // vertex buffer last bound to stream n at +592 + 4n
constexpr uint32_t kIndices = 612;         // also stream 5's word
constexpr uint32_t kVertexShader = 616, kPixelShader = 620;
constexpr uint32_t kBlendFlags = 624, kBlendFlags2 = 628;
constexpr uint32_t kViewProjection = 632;  // 16 f32, the transposed view x projection

// RenderBatchSet fields.
constexpr uint32_t kSetEntryIndex = 4;     // -1 none yet, -2 released for good
constexpr uint32_t kSetBucketCount = 24;
constexpr uint32_t kSetBuckets = 28;
constexpr int32_t kSetReleased = -2;

// RenderBucket fields.
constexpr uint32_t kBucketCapacity = 112, kBucketItemCount = 116, kBucketItems = 120;

// RenderBatchItem: 240 bytes; +12 its bucket, +16 its pass kind.
constexpr uint32_t kItemBytes = 240;
constexpr uint32_t kItemBucket = 12, kItemPassKind = 16;

// RenderBatchEntry: 88 bytes, +0 its batch set.
constexpr uint32_t kEntryBytes = 88;

constexpr uint32_t kEFail = 0x80004005u;

// The device in use, and the one dynamic vertex pool.
constexpr uint32_t kCurrentContext = 0x449A10;
constexpr uint32_t kDynamicPool = 0x449600;

// Both key sets (+312..+375) to -1/-1: no stage texture key recorded.
inline void ForgetStageKeys(uint32_t context) {
    for (uint32_t a = context + kStageKeys; a < context + kBoundKeys + 32; a += 4) Write32(a, 0xFFFFFFFFu);
}

inline uint32_t EntryAt(uint32_t context, uint32_t index) {
    return Read32(context + kEntryArray) + kEntryBytes * index;
}

// A new entry array: `count` entries built by render_batch_entry_construct behind their
// count word (the empty routine as their destructor). edi = the first entry, or 0 when
// the allocation failed; eax, ecx and edx are what the last call left.
inline void NewEntryArray(GuestContext* ctx, uint32_t count, uint32_t new_return, uint32_t construct_return) {
    constexpr uint32_t kEntryConstruct = 0x11E370, kEntryDestruct = 0x4B140;
    CallCdecl(ctx, new_return, mem_operator_new, count * kEntryBytes + 4);
    ctx->edi = 0;
    if (ctx->eax != 0) {
        Write32(ctx->eax, count);
        ctx->edi = ctx->eax + 4;
        CallStdcall(ctx, construct_return, crt_eh_vector_constructor_iterator, ctx->edi, kEntryBytes, count,
                    kEntryConstruct, kEntryDestruct);
    }
}

}  // namespace guest::render
