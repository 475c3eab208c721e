// Procedural textures: initialisation with a size (the script-field offset checks, the
// new palettes and the gradient), post-load and clear, the three 1024-byte tables, and the
// element array's serialisation and bounds-tested removal.
// The guarded routines open the engine guard frame with their frame handler; their catch
// slot is [ebp-0x18] and their throw slot [ebp-0x14] (chosen next to the saved esp: the
// image's catch tables are not known here). Return addresses are chosen inside each
// routine, at fixed offsets from its entry.
#include <cstdio>

#include "guest/engine/containers/array_run_bounds.h"
#include "guest/engine/containers/common_sequences.h"
#include "guest/engine/textures/procedural_texture.h"
#include "platform/log.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x303e0, dyn_array_remove);
GUEST_EXTERN(0x3b950, object_find_checked);
GUEST_EXTERN(0x3e480, object_allocate);
GUEST_EXTERN(0x154d0, field_iterator_next);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x14080, mem_cache_flush);
GUEST_EXTERN(0x13440, math_cos);
GUEST_EXTERN(0x18e9bc, crt_ftol);
GUEST_EXTERN(0x37fc0, archive_compact_index);
GUEST_EXTERN(0x10afb0, object204_init_size);
GUEST_EXTERN(0x10bad0, object204_post_load);
GUEST_EXTERN(0x10a710, object204_clear_mips);
GUEST_EXTERN(0x10ade0, object204_serialize);
GUEST_EXTERN(0x10b670, object52_g_new);
GUEST_EXTERN(0x10c030, object52_g_find_duplicate);
GUEST_EXTERN(0x10aa20, object52_g_construct);
GUEST_EXTERN(0x117e40, object228_b_init);
GUEST_EXTERN(0x117fe0, object4868_init);
GUEST_EXTERN(0x113980, object4868_post_load);
GUEST_EXTERN(0x116a40, proc_texture_fill_palette_gradient);
GUEST_EXTERN(0x117610, object4872_build_shade_table);
GUEST_EXTERN(0x1178e0, object4880_build_offset_table);
GUEST_EXTERN(0x112210, texture_element_serialize);
GUEST_EXTERN(0x118c80, texture_element_array_serialize);
GUEST_EXTERN(0x117dc0, texture_element_array_remove);

namespace guest {
namespace {
constexpr uint32_t kNameArray = 0x381030, kErrorDevice = 0x296194, kFieldMismatchFormat = 0x24b318;
constexpr uint32_t kAllocTag = 0x2295b8, kMemoryCache = 0x3855d0;
constexpr uint32_t kAllocSlot = 0, kFreeSlot = 2;

// Fields (the texture base's, then the family's).
constexpr uint32_t kOuter = 24, kName = 32, kPalette = 44, kVBits = 49, kWidth = 52, kHeight = 56, kColour = 68,
                   kDrawFlags = 140;
constexpr uint32_t kParameterC = 229;
// object4868 and its subclasses.
constexpr uint32_t kPlaneCount = 240, kPlaneBuffer = 2292, kTable = 2296, kOffsetTableBuiltFor = 4864;
constexpr uint32_t kShadeA = 4868, kShadeB = 4869, kShadeD = 4870, kShadeE = 4871;
constexpr uint32_t kSource = 4868, kSourceSeen = 4872, kScaledSource = 4876;
// object1304.
constexpr uint32_t kLimit = 248, kLive = 252, kElements = 256, kSlots = 260, kTableBuiltFor = 268,
                   kOwnTable = 272, kProbeFlag = 1300;
// The palette's colour array.
constexpr uint32_t kColours = 40;

constexpr uint32_t kElementBytes = 8, kTransientAbove = 30;
constexpr int32_t kMinLimit = 4, kMaxLimit = 8192;

// The guard frame of every guarded routine here: 12 bytes of locals for the saved esp
// [ebp-0x10] and the throw and catch slots, more below them for a routine's own locals.
constexpr uint32_t kGuardLocals = 12;
void GuardOpen(GuestContext* ctx, uint32_t handler, uint32_t more_locals = 0) {
    GuardFrameEnter(ctx, handler, kGuardLocals + more_locals);
    SetTryState(ctx, 0);
}
void GuardClose(GuestContext* ctx) {
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
}
// The first local below the catch and throw slots.
uint32_t FrameLocal(GuestContext* ctx, uint32_t offset) { return ctx->ebp - 0x18 - offset; }

uint32_t NameText(uint32_t name_index) { return Read32(Read32(kNameArray) + 4 * name_index) + 12; }

// ---- the field offset check ----

// A script class's field (found by name in the package of the class in `package_class`)
// must lie at the offset the native code uses; each mismatch is logged. The calls return
// at base + 0x05 .. base + 0x70.
struct FieldCheck {
    ClassRef package_class;
    uint32_t class_name, field_name, native_offset;
};
void CheckFieldOffset(GuestContext* ctx, const FieldCheck& check, uint32_t base) {
    ClassGetInline(ctx, check.package_class, base + 0x05, base + 0x0a);
    ClassGetInline(ctx, kMetaclass, base + 0x14, base + 0x19);
    const uint32_t outer = Read32(Read32(check.package_class.global) + kOuter);
    CallCdecl(ctx, base + 0x28, object_find_checked, Read32(kMetaclass.global), outer, check.class_name, 0u);
    // The iterator {structure, current field} lives in the frame below the caller's locals.
    ctx->esp -= 8;
    const uint32_t iterator = ctx->esp;
    Write32(iterator, ctx->eax);
    Write32(iterator + 4, ctx->eax != 0 ? Read32(ctx->eax + 56) : 0);
    for (;;) {
        ctx->ecx = iterator;
        Call(ctx, base + 0x35, field_iterator_next);
        const uint32_t field = Read32(iterator + 4);
        if (field == 0) break;
        CallCdecl(ctx, base + 0x50, wcs_compare_nocase, NameText(Read32(field + 32)), check.field_name);
        if (ctx->eax == 0 && Read32(field + 72) != check.native_offset)
            CallCdecl(ctx, base + 0x70, output_device_logf, Read32(kErrorDevice), kFieldMismatchFormat,
                      check.class_name, check.field_name, Read32(field + 72), check.native_offset);
        Write32(iterator + 4, Read32(field + 44));
        YieldCheck(ctx);
    }
    ctx->esp += 8;
}

// ---- palettes ----

// A palette whose allocation gave 0 would take its colours at guest address 0 + 40: the
// appends (and the gradient drawn into them) are skipped and the fault is logged; the
// rest runs as the guest's.
void LogNoPalette(const char* routine) {
    LogLine("%s: the palette could not be allocated; its colours are not appended", routine);
}

// The appends of 256 colours to the palette's array (the growth rule, 4-byte colours);
// eax = each new colour's index. `write` stores bytes of colour i at its address.
template <typename Write>
void AppendColours(GuestContext* ctx, uint32_t palette, uint32_t realloc_return, Write write) {
    for (uint32_t i = 0; i < 256; ++i) {
        DynArrayAppendIndex(ctx, palette + kColours, 4, realloc_return, dyn_array_realloc);
        write(i, Read32(palette + kColours) + 4 * ctx->eax);
        YieldCheck(ctx);
    }
}

// A new palette of the texture's package at +44, with 256 appended colours (bytes 0 .. 2
// written only by the grey ramp). Calls return at base + 0x05 .. base + 0x50.
void NewPalette(GuestContext* ctx, uint32_t base, bool grey, const char* routine) {
    const uint32_t texture = ctx->esi;
    ClassGetInline(ctx, kObject52GClass, base + 0x05, base + 0x0a);
    CallCdecl(ctx, base + 0x20, object_allocate, Read32(kObject52GClass.global), Read32(texture + kOuter), 0u, 0u, 0u,
              Read32(kErrorDevice), 0u);
    if (ctx->eax != 0) {
        ctx->ecx = ctx->eax;
        Call(ctx, base + 0x30, object52_g_construct);
    }
    const uint32_t palette = ctx->eax;
    Write32(texture + kPalette, palette);
    if (palette == 0) return LogNoPalette(routine);
    AppendColours(ctx, palette, base + 0x50, [grey](uint32_t i, uint32_t colour) {
        if (!grey) return;
        Write8(colour, static_cast<uint8_t>(i));
        Write8(colour + 1, static_cast<uint8_t>(i));
        Write8(colour + 2, static_cast<uint8_t>(i));
    });
}

// +68 = colour 128 of the palette at +44.
void TakeColour128(uint32_t texture) {
    Write32(texture + kColour, Read32(Read32(Read32(texture + kPalette) + kColours) + 512));
}

// A new gradient palette, then +68. Calls return at base + 0x05 .. base + 0x60. The
// gradient writes the colours just appended, so a palette that could not be allocated
// gets none: the guest would write them through the word at guest address 0 + 40.
void NewGradientPalette(GuestContext* ctx, uint32_t base, const char* routine) {
    NewPalette(ctx, base, false, routine);
    if (const uint32_t palette = Read32(ctx->esi + kPalette); palette != 0)
        CallCdecl(ctx, base + 0x60, proc_texture_fill_palette_gradient, palette);
    TakeColour128(ctx->esi);
}

// A palette of another package is replaced by a copy in the texture's own package (or by
// an identical palette that already lives there), and the memory cache forgets what was
// built from the old one. Calls return at base + 0x10 .. base + 0x80.
void TakePrivatePalette(GuestContext* ctx, uint32_t base, const char* routine) {
    const uint32_t texture = ctx->esi;
    const uint32_t palette = Read32(texture + kPalette);
    if (palette == 0 || Read32(palette + kOuter) == Read32(texture + kOuter)) return;
    const uint32_t name_slot = FrameLocal(ctx, 4);
    PushArgs(ctx, NameText(Read32(texture + kName)), 1u);
    ctx->ecx = name_slot;
    Call(ctx, base + 0x10, name_find_or_add);
    CallCdecl(ctx, base + 0x28, object52_g_new, 52u, Read32(texture + kOuter), Read32(name_slot), 0u);
    if (ctx->eax != 0) {
        ctx->ecx = ctx->eax;
        Call(ctx, base + 0x38, object52_g_construct);
    }
    const uint32_t copy = ctx->eax;
    if (copy == 0) {
        LogNoPalette(routine);
    } else {
        AppendColours(ctx, copy, base + 0x50, [texture](uint32_t i, uint32_t colour) {
            Write32(colour, Read32(Read32(Read32(texture + kPalette) + kColours) + 4 * i));
        });
    }
    ctx->ecx = copy;
    Call(ctx, base + 0x60, object52_g_find_duplicate);
    Write32(texture + kPalette, ctx->eax);
    TakeColour128(texture);
    CallThiscall(ctx, base + 0x80, mem_cache_flush, kMemoryCache, 0u, 0u, 0xFFFFFFFFu, 0u);
}

// ---- guest allocator ----

uint32_t Allocate(GuestContext* ctx, uint32_t ret, uint32_t bytes) {
    const uint32_t allocator = Read32(kAllocatorObjectGlobal);
    CallThiscall(ctx, ret, VirtualTarget(allocator, kAllocSlot), allocator, bytes, kAllocTag);
    return ctx->eax;
}
void Free(GuestContext* ctx, uint32_t ret, uint32_t block) {
    const uint32_t allocator = Read32(kAllocatorObjectGlobal);
    CallThiscall(ctx, ret, VirtualTarget(allocator, kFreeSlot), allocator, block);
}

// The plane buffers this unit allocated, with their sizes: the guest keeps only the
// address, and a texture grown after its first post-load would fill and draw past its
// buffer. An entry is written only for a fresh allocation, with the size asked for, so it
// never names more than its block holds while that block lives. The release elsewhere
// frees a buffer without telling this table: its entry stays until the address comes back
// from another allocation here, which rewrites it. Only a texture still holding the freed
// address could look the stale entry up, and a size larger than the block there only
// keeps the buffer, as the guest does. When the table is full its oldest entry is reused.
// A buffer not found here is kept as the guest keeps it.
struct PlaneBufferSize {
    uint32_t buffer = 0, bytes = 0;
};
PlaneBufferSize plane_buffer_sizes[1024];
uint32_t plane_buffer_next = 0;
PlaneBufferSize* FindPlaneBuffer(uint32_t buffer) {
    for (PlaneBufferSize& entry : plane_buffer_sizes)
        if (entry.buffer == buffer) return &entry;
    return nullptr;
}
void RecordPlaneBuffer(uint32_t buffer, uint32_t bytes) {
    PlaneBufferSize* entry = FindPlaneBuffer(buffer);
    if (entry == nullptr) {
        entry = &plane_buffer_sizes[plane_buffer_next];
        plane_buffer_next = (plane_buffer_next + 1) % std::size(plane_buffer_sizes);
    }
    *entry = {buffer, bytes};
}

// ---- element storage ----

uint32_t Element(uint32_t texture, uint32_t i) { return Read32(texture + kElements) + kElementBytes * i; }
bool Transient(uint32_t texture, uint32_t i) { return Read8(Element(texture, i)) > kTransientAbove; }
// The live element `i` is dropped: the last live one takes its place.
void DropElement(uint32_t texture, uint32_t i) {
    const uint32_t live = Read32(texture + kLive) - 1;
    Write32(texture + kLive, live);
    CopyWords(Element(texture, i), Element(texture, live), 2);
}
// Appends `added` element slots (not written) by the growth rule.
void AddSlots(GuestContext* ctx, uint32_t texture, uint32_t added, uint32_t ret) {
    DynArrayGrowIndex(ctx, texture + kElements, added, kElementBytes, ret, dyn_array_realloc);
}

}  // namespace
}  // namespace guest

// ---- initialisation with a size ----

namespace guest {
namespace {
constexpr FieldCheck kObject228BCheck{kObject228BClass, 0x254fd0, 0x254fc4, 204};
constexpr FieldCheck kObject4868Check{kObject4868Class, 0x232278, 0x255018, 228};
constexpr FieldCheck kObject1304Checks[] = {{kObject84DClass, 0x2555b8, 0x2555a4, 72},
                                            {kObject204Class, 0x2322d0, 0x255594, 84},
                                            {kObject1304Class, 0x2322ac, 0x255580, 228}};
constexpr FieldCheck kObject4872Check{kObject4872Class, 0x232260, 0x2557d0, 4869};

// this-call (width, height), ret 8: the inits all run in the guard frame with esi = the
// texture; the arguments are at [ebp+8] and [ebp+12].
void InitOpen(GuestContext* ctx, uint32_t handler) {
    GuardOpen(ctx, handler);
    ctx->esi = ctx->ecx;
}
// The parent's init with the same size.
void ParentInit(GuestContext* ctx, GuestFunction parent, uint32_t ret) {
    CallThiscall(ctx, ret, parent, ctx->esi, Read32(ctx->ebp + 8), Read32(ctx->ebp + 12));
}
}  // namespace
}  // namespace guest

// Both sizes must be powers of two (0 passes).
GUEST_FUNCTION(0x117e40, object228_b_init) {
    InitOpen(ctx, 0x1a42a0);
    CheckFieldOffset(ctx, kObject228BCheck, 0x117e60);
    const uint32_t width = Read32(ctx->ebp + 8), height = Read32(ctx->ebp + 12);
    if ((width & (width - 1)) != 0) CallCdecl(ctx, 0x117ef0, guest_assert_fail, 0x254fa8u, kProcTextureFile, 4005u);
    if ((height & (height - 1)) != 0)
        CallCdecl(ctx, 0x117f05, guest_assert_fail, 0x254f8cu, kProcTextureFile, 4006u);
    CallThiscall(ctx, 0x117f15, object204_init_size, ctx->esi, Read32(ctx->ebp + 8), Read32(ctx->ebp + 12));
    GuardClose(ctx);
    return Ret(ctx, 8);
}
GUEST_RETHROW_FUNCLET(0x117fa2, object228_b_init_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x117fb6, object228_b_init_unwind_funclet, 0x254f60);

// The plane textures' parameters; the plane elements placed before are forgotten.
GUEST_FUNCTION(0x117fe0, object4868_init) {
    InitOpen(ctx, 0x1a42b0);
    CheckFieldOffset(ctx, kObject4868Check, 0x118000);
    ParentInit(ctx, object228_b_init, 0x118090);
    const uint32_t t = ctx->esi;
    Write8(t + 229, 128);
    Write8(t + 234, 128);
    Write8(t + 230, 8);
    Write8(t + 231, 8);
    Write32(t + kPlaneCount, 0);
    Write8(t + 235, 30);
    Write8(t + 237, 30);
    Write8(t + 228, 1);
    Write8(t + 232, 255);
    Write8(t + 233, 255);
    Write8(t + 236, 255);
    GuardClose(ctx);
    return Ret(ctx, 8);
}
GUEST_RETHROW_FUNCLET(0x118149, object4868_init_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x11815d, object4868_init_unwind_funclet, 0x254ff0);

// A gradient palette, the element parameters and another 1024 element slots.
GUEST_FUNCTION(0x1198f0, object1304_init) {
    InitOpen(ctx, 0x1a4480);
    for (uint32_t i = 0; i < 3; ++i) CheckFieldOffset(ctx, kObject1304Checks[i], 0x119910 + 0x80 * i);
    ParentInit(ctx, object228_b_init, 0x119aa0);
    NewGradientPalette(ctx, 0x119ab0, "object1304_init");
    const uint32_t t = ctx->esi;
    Write8(t + kParameterC, 220);
    Write32(t + kLive, 0);
    Write8(t + 228, 4);
    Write32(t + kLimit, 1024);
    AddSlots(ctx, t, 1024, 0x119b40);
    Write8(t + 240, 16);
    Write8(t + 241, 16);
    Write8(t + 236, 255);
    Write8(t + 237, 96);
    Write8(t + 239, 24);
    Write8(t + 242, 130);
    Write8(t + 243, 142);
    GuardClose(ctx);
    return Ret(ctx, 8);
}
GUEST_RETHROW_FUNCLET(0x119cfa, object1304_init_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x119d0e, object1304_init_unwind_funclet, 0x255558);

// The shade table's parameters and a gradient palette.
GUEST_FUNCTION(0x11a1f0, object4872_init) {
    InitOpen(ctx, 0x1a44a0);
    CheckFieldOffset(ctx, kObject4872Check, 0x11a210);
    ParentInit(ctx, object4868_init, 0x11a2a0);
    const uint32_t t = ctx->esi;
    Write8(t + kShadeB, 170);
    Write8(t + kShadeA, 50);
    Write8(t + kShadeD, 180);
    Write8(t + kShadeE, 32);
    NewGradientPalette(ctx, 0x11a2b0, "object4872_init");
    GuardClose(ctx);
    return Ret(ctx, 8);
}
GUEST_RETHROW_FUNCLET(0x11a3f6, object4872_init_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x11a40a, object4872_init_unwind_funclet, 0x2557a8);

GUEST_FUNCTION(0x1183e0, object4880_init) {
    InitOpen(ctx, 0x1a42d0);
    ParentInit(ctx, object4868_init, 0x118400);
    NewGradientPalette(ctx, 0x118410, "object4880_init");
    GuardClose(ctx);
    return Ret(ctx, 8);
}
GUEST_RETHROW_FUNCLET(0x1184ef, object4880_init_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x118503, object4880_init_unwind_funclet, 0x25505c);

// The warp texture: position and drift defaults, a grey palette.
GUEST_FUNCTION(0x118820, object296_b_init) {
    InitOpen(ctx, 0x1a42f0);
    ParentInit(ctx, object228_b_init, 0x118840);
    const uint32_t t = ctx->esi;
    Write32(t + 252, 0);
    Write32(t + 256, 0);
    Write8(t + 238, 128);
    Write8(t + 239, 128);
    Write8(t + 236, 0);
    Write8(t + 240, 11);
    Write8(t + 241, 44);
    Write32(t + 244, Read32(t + 244) | 1);
    NewPalette(ctx, 0x118860, true, "object296_b_init");
    TakeColour128(t);
    GuardClose(ctx);
    return Ret(ctx, 8);
}
GUEST_RETHROW_FUNCLET(0x11895f, object296_b_init_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x118973, object296_b_init_unwind_funclet, 0x2550ac);

// cdecl (palette), plain ret: bytes 0 .. 2 of colours 0 .. 255, four bands of 64 that each
// ramp from a base by a step (the instructions' own values), clamped to 255. The colour
// array is read from the palette at every write; byte 3 is left as it is.
GUEST_FUNCTION(0x116a40, proc_texture_fill_palette_gradient) {
    struct Band {
        uint32_t base[3], step[3];
    };
    static constexpr Band kBands[4] = {{{0, 0, 0}, {100, 67, 59}},
                                       {{100, 67, 59}, {97, 60, 55}},
                                       {{197, 127, 114}, {33, 60, 64}},
                                       {{230, 187, 178}, {26, 69, 78}}};
    const uint32_t palette = Arg(ctx, 0);
    uint32_t sums[4][3] = {};
    for (uint32_t k = 0; k < 64; ++k) {
        for (uint32_t band = 0; band < 4; ++band) {
            for (uint32_t j = 0; j < 3; ++j) {
                const uint32_t value = kBands[band].base[j] + sums[band][j] / 64;
                Write8(Read32(palette + kColours) + 4 * (64 * band + k) + j, static_cast<uint8_t>(value < 255 ? value : 255));
                sums[band][j] += kBands[band].step[j];
            }
        }
        YieldCheck(ctx);
    }
    return Ret(ctx);
}

// ---- post-load and clear ----

// this-call, plain ret: the width and height masks.
GUEST_FUNCTION(0x113700, object228_b_post_load) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Call(ctx, 0x113708, object204_post_load);
    Write32(ctx->esi + kTexUMask, Read32(ctx->esi + kWidth) - 1);
    Write32(ctx->esi + kTexVMask, Read32(ctx->esi + kHeight) - 1);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (flags), ret 4: the base's clear; bit 0 also drops every element and clears
// the probe flag.
GUEST_FUNCTION(0x1138f0, object1304_clear) {
    GuardOpen(ctx, 0x1a4130);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x113920, object204_clear_mips, ctx->esi, Read32(ctx->ebp + 8));
    if ((Read32(ctx->ebp + 8) & 1) != 0) {
        Write32(ctx->esi + kLive, 0);
        Write8(ctx->esi + kProbeFlag, 0);
    }
    GuardClose(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x113946, object1304_clear_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x11395a, object1304_clear_unwind_funclet, 0x254aa8);

// this-call, plain ret: the masks and the plane buffer (width x height / 2 bytes at rest
// level 128), allocated by the first post-load. The guest keeps that first buffer for
// good; one too small for the current size is freed and allocated anew here.
GUEST_FUNCTION(0x113980, object4868_post_load) {
    GuardOpen(ctx, 0x1a4140);
    ctx->esi = ctx->ecx;
    Call(ctx, 0x1139a0, object204_post_load);
    const uint32_t t = ctx->esi;
    Write32(t + kTexUMask, Read32(t + kWidth) - 1);
    Write32(t + kTexVMask, Read32(t + kHeight) - 1);
    const auto half_area = [t] { return static_cast<uint32_t>(S32(Read32(t + kWidth) * Read32(t + kHeight)) / 2); };
    if (const uint32_t buffer = Read32(t + kPlaneBuffer); buffer != 0) {
        const PlaneBufferSize* known = FindPlaneBuffer(buffer);
        if (known != nullptr && S32(half_area()) > S32(known->bytes)) {
            Free(ctx, 0x1139b0, buffer);
            Write32(t + kPlaneBuffer, 0);
        }
    }
    if (Read32(t + kPlaneBuffer) == 0) {
        const uint32_t bytes = half_area();
        Write32(t + kPlaneBuffer, Allocate(ctx, 0x1139c8, bytes));
        RecordPlaneBuffer(Read32(t + kPlaneBuffer), bytes);
        for (uint32_t i = 0; S32(i) < S32(half_area()); ++i) {
            Write8(Read32(t + kPlaneBuffer) + i, 128);
            YieldCheck(ctx);
        }
    }
    GuardClose(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x113a0e, object4868_post_load_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x113a22, object4868_post_load_unwind_funclet, 0x254ad0);

// this-call, plain ret: a private palette, and the shade table rebuilt every time.
GUEST_FUNCTION(0x118180, object4872_post_load) {
    GuardOpen(ctx, 0x1a42c0, 4);
    ctx->esi = ctx->ecx;
    Call(ctx, 0x1181a0, object4868_post_load);
    TakePrivatePalette(ctx, 0x1181a0, "object4872_post_load");
    ctx->ecx = ctx->esi;
    Call(ctx, 0x118240, object4872_build_shade_table);
    GuardClose(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x11829b, object4872_post_load_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x1182af, object4872_post_load_unwind_funclet, 0x25502c);

// this-call, plain ret: the source texture prepared (unless it is this one) and its pixels
// scaled up to this texture's size by whole powers of two, or the source dropped when it
// is larger; its palette taken when the source changed; the offset table rebuilt when
// parameter c changed. The prepare record (196 bytes) lies below the catch slots.
GUEST_FUNCTION(0x118520, object4880_post_load) {
    constexpr uint32_t kRecordBytes = 196;
    GuardOpen(ctx, 0x1a42e0, kRecordBytes);
    ctx->esi = ctx->ecx;
    Call(ctx, 0x118540, object4868_post_load);
    const uint32_t t = ctx->esi;
    ctx->edi = Read32(t + kSource);
    if (ctx->edi == 0) {
        GuardClose(ctx);
        return Ret(ctx);
    }
    const uint32_t record = FrameLocal(ctx, kRecordBytes);
    if (ctx->edi != t) {
        CallThiscall(ctx, 0x118570, VirtualTarget(ctx->edi, 22), ctx->edi, record, 0u, 0u, 0u, 0u);
        CallThiscall(ctx, 0x118580, VirtualTarget(ctx->edi, 23), ctx->edi, record);
    }
    const uint32_t s = ctx->edi;
    if (Read8(s + kTexRowShift) == Read8(t + kTexRowShift) && Read8(s + kVBits) == Read8(t + kVBits)) {
        if (Read32(t + kScaledSource) != 0) {
            Free(ctx, 0x1185a0, Read32(t + kScaledSource));
            Write32(t + kScaledSource, 0);
        }
    } else {
        const uint32_t du = Read8(t + kTexRowShift) - Read8(s + kTexRowShift);
        const uint32_t dv = Read8(t + kVBits) - Read8(s + kVBits);
        if (S32(du) < 0 || S32(dv) < 0) {
            Write32(t + kSource, 0);
        } else {
            if (Read32(t + kScaledSource) != 0) Free(ctx, 0x1185d0, Read32(t + kScaledSource));
            Write32(t + kScaledSource, Allocate(ctx, 0x1185f0, Read32(t + kWidth) * Read32(t + kHeight)));
            const uint32_t source_pixels = ProcTexturePixels(s);
            for (uint32_t y = 0; S32(y) < S32(Read32(t + kHeight)); ++y) {
                for (uint32_t x = 0; S32(x) < S32(Read32(t + kWidth)); ++x) {
                    const uint32_t row = Shl<uint32_t>(Sar<uint32_t>(y, dv), Read8(Read32(t + kSource) + kTexRowShift));
                    const uint8_t pixel = Read8(source_pixels + row + Sar<uint32_t>(x, du));
                    Write8(Read32(t + kScaledSource) + y * Read32(t + kWidth) + x, pixel);
                    YieldCheck(ctx);
                }
                YieldCheck(ctx);
            }
        }
    }
    const uint32_t source = Read32(t + kSource);
    if (source != 0 && source != Read32(t + kSourceSeen)) Write32(t + kPalette, Read32(source + kPalette));
    Write32(t + kSourceSeen, source);
    if (Read32(t + kOffsetTableBuiltFor) != Read8(t + kParameterC)) {
        ctx->ecx = t;
        Call(ctx, 0x118680, object4880_build_offset_table);
        Write32(t + kOffsetTableBuiltFor, Read8(t + kParameterC));
    }
    GuardClose(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x1186d9, object4880_post_load_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x1186ed, object4880_post_load_unwind_funclet, 0x255080);

namespace guest {
namespace {
// The native sizes the element texture's code was built against.
struct SizeCheck {
    ClassRef c;
    uint32_t size, line, expression;
};
constexpr SizeCheck kSizeChecks[] = {{kObject84DClass, 84, 4140, 0x255768},    {kObject204Class, 204, 4141, 0x255728},
                                     {kObject1304Class, 1304, 4142, 0x2556e0}, {kObject4880Class, 4880, 4143, 0x255698},
                                     {kObject4872Class, 4872, 4144, 0x255650}, {kObject228BClass, 228, 4145, 0x255600}};

// The +272 table: a clamped ramp over the entry index, lowered by (255 - c).
void BuildOwnTable(GuestContext* ctx, uint32_t texture) {
    for (uint32_t i = 0; i < 1024; ++i) {
        const uint32_t c = Read8(texture + kParameterC);
        double v = static_cast<double>(S32(i)) * ReadF64(0x24d550) + ReadF64(0x22f438) -
                   static_cast<double>(S32(255 - c)) * ReadF64(0x2555f8);
        if (v < ReadF64(0x2311d0))
            v = ReadF64(0x2311d0);
        else if (!(v < ReadF64(0x24cfe0)))
            v = ReadF64(0x24cfe0);
        Write8(texture + kOwnTable + i, static_cast<uint8_t>(CallFtol(ctx, 0x119f80, crt_ftol, v)));
        YieldCheck(ctx);
    }
}
}  // namespace
}  // namespace guest

// this-call, plain ret: the size checks, the masks, a private palette, the +272 table when
// c changed, and the element storage sized to the limit (clamped to 4 .. 8192), dropping
// transient elements first when it shrinks below the live count.
GUEST_FUNCTION(0x119d30, object1304_post_load) {
    GuardOpen(ctx, 0x1a4490, 4);
    ctx->esi = ctx->ecx;
    for (uint32_t i = 0; i < std::size(kSizeChecks); ++i) {
        const SizeCheck& check = kSizeChecks[i];
        const uint32_t base = 0x119d50 + 0x30 * i;
        ClassGetInline(ctx, check.c, base + 0x05, base + 0x0a);
        ctx->ecx = ctx->eax;
        Call(ctx, base + 0x15, VirtualTarget(ctx->ecx, 26));
        if (ctx->eax != check.size)
            CallCdecl(ctx, base + 0x2a, guest_assert_fail, check.expression, kProcTextureFile, check.line);
    }
    ctx->ecx = ctx->esi;
    Call(ctx, 0x119e70, object204_post_load);
    const uint32_t t = ctx->esi;
    Write32(t + kTexUMask, Read32(t + kWidth) - 1);
    Write32(t + kTexVMask, Read32(t + kHeight) - 1);
    Write32(t + kDrawFlags, Read32(t + kDrawFlags) & ~2u);
    TakePrivatePalette(ctx, 0x119e80, "object1304_post_load");
    if (Read8(t + kParameterC) != Read32(t + kTableBuiltFor)) {
        BuildOwnTable(ctx, t);
        Write32(t + kTableBuiltFor, Read8(t + kParameterC));
    }
    if (Read32(t + kSlots) != Read32(t + kLimit)) {
        if (S32(Read32(t + kLimit)) > kMaxLimit)
            Write32(t + kLimit, kMaxLimit);
        else if (S32(Read32(t + kLimit)) < kMinLimit)
            Write32(t + kLimit, kMinLimit);
        const uint32_t limit = Read32(t + kLimit), slots = Read32(t + kSlots);
        if (S32(slots) <= S32(limit)) {
            AddSlots(ctx, t, limit - slots, 0x11a0a0);
        } else {
            if (S32(Read32(t + kLive)) > S32(limit)) {
                for (uint32_t i = Read32(t + kLive) - 1; S32(i) >= 0; --i) {
                    if (Transient(t, i)) DropElement(t, i);
                    YieldCheck(ctx);
                    if (S32(Read32(t + kLive)) <= S32(limit)) break;
                }
            }
            if (S32(Read32(t + kLive)) > S32(limit)) Write32(t + kLive, limit);
            CallThiscall(ctx, 0x11a150, texture_element_array_remove, t + kElements, limit, slots - limit);
        }
    }
    GuardClose(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x11a1bf, object1304_post_load_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x11a1d3, object1304_post_load_unwind_funclet, 0x2555c8);

// ---- the 1024-byte tables ----

// this-call, plain ret: the plane shade table from a, b, c, d, e: a cosine shade of a
// curve through the entry index, with a highlight term where e's half-width exceeds the
// curve's distance. The steps round to f32 where the values are stored as floats.
GUEST_FUNCTION(0x117610, object4872_build_shade_table) {
    GuardOpen(ctx, 0x1a4260);
    ctx->esi = ctx->ecx;
    const uint32_t t = ctx->esi;
    // tree-check f32-rounding-unstored: A = (float)(a · D0), kept as a float
    const float a = static_cast<float>(Read8(t + kShadeA) * ReadF64(0x254ec0));
    // tree-check f32-rounding-unstored: B = (float)(b · D0), kept as a float
    const float b = static_cast<float>(Read8(t + kShadeB) * ReadF64(0x254ec0));
    for (uint32_t k = 0; k < 1024; ++k) {
        const double c = Read8(t + kParameterC);
        const double x = ((ReadF32(0x254ebc) - static_cast<double>(S32(k))) * (c * ReadF32(0x246a80))) * ReadF32(0x254eb8);
        const double y = x < ReadF32(0x22a038) ? -x : x;
        const double v = x * ReadF32(0x254c54) / (y + ReadF32(0x22f1d4)) + ReadF64(0x254eb0);
        // tree-check f32-rounding-unstored: Vf = (float)V, kept as a float
        const float vf = static_cast<float>(v);
        ctx->esp -= 4;
        Write32(ctx->esp, F32Word(v - a));
        Call(ctx, 0x1176a0, math_cos);
        ctx->esp += 4;
        // tree-check f32-rounding-unstored: s = (float)cos((float)(V - A))
        const float s = static_cast<float>(FpuPop(ctx));
        const uint32_t d = Read8(t + kShadeD);
        uint32_t value = CallFtol(ctx, 0x1176c0, crt_ftol, static_cast<double>(S32(256 - Shr<uint32_t>(d, 1))) * s);
        const double h = Read8(t + kShadeE) * static_cast<double>(ReadF32(0x23e8a8));
        const double w = 2.0 * vf - a - b;
        if (h * h > w * w) {
            const double wa = w < ReadF32(0x22a038) ? -w : w;
            // tree-check f32-rounding-unstored: P = (float)((h - Wa) · (2d / h)), kept as a float
            const float p = static_cast<float>((h - wa) * (2.0 * d / h));
            value += FpuToInt32(ctx, p - static_cast<double>(ReadF32(0x297a4c)));
        }
        Write8(t + kTable + k, static_cast<uint8_t>(S32(value) < 0 ? 0 : S32(value) >= 255 ? 255 : value));
        YieldCheck(ctx);
    }
    GuardClose(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x1177a4, object4872_build_shade_table_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x1177b8, object4872_build_shade_table_unwind_funclet, 0x254e74);

// this-call, plain ret: signed offsets (k - 511) scaled by c, clamped to a byte.
GUEST_FUNCTION(0x1178e0, object4880_build_offset_table) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    for (uint32_t k = 0; k < 1024; ++k) {
        const double scale = Read8(ctx->esi + kParameterC) * static_cast<double>(ReadF32(0x23e8a8));
        const int32_t n = S32(CallFtol(ctx, 0x117910, crt_ftol, static_cast<double>(S32(k - 511)) * scale));
        Write8(ctx->esi + kTable + k, static_cast<uint8_t>(n < -128 ? -128 : n > 127 ? 127 : n));
        YieldCheck(ctx);
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// ---- serialisation and removal of the elements ----

// this-call (archive), ret 4: the texture base, then the elements. A saving archive drops
// the transient elements first (each replaced by the last live one) and the slots behind
// the live ones; afterwards the storage grows back to the limit.
GUEST_FUNCTION(0x118dc0, object1304_serialize) {
    GuardOpen(ctx, 0x1a4350);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    const uint32_t t = ctx->esi;
    CallThiscall(ctx, 0x118de0, object204_serialize, t, ctx->edi);
    if (Read32(ctx->edi + 20) != 0) {
        for (uint32_t i = Read32(t + kLive) - 1; S32(i) >= 0; --i) {
            if (Transient(t, i)) DropElement(t, i);
            YieldCheck(ctx);
        }
        if (S32(Read32(t + kLive)) < S32(Read32(t + kSlots)))
            CallThiscall(ctx, 0x118e30, texture_element_array_remove, t + kElements, Read32(t + kLive),
                         Read32(t + kSlots) - Read32(t + kLive));
    }
    CallCdecl(ctx, 0x118e40, texture_element_array_serialize, ctx->edi, t + kElements);
    if (S32(Read32(t + kSlots)) < S32(Read32(t + kLimit))) AddSlots(ctx, t, Read32(t + kLimit) - Read32(t + kSlots), 0x118e70);
    GuardClose(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x118ead, object1304_serialize_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x118ec1, object1304_serialize_unwind_funclet, 0x255144);

// cdecl (archive, array of 8-byte elements), eax = the archive: the count as a compact
// index, then each element. A loaded count comes from a package or a saved game: one that
// is negative or whose storage would reach 2 GB ends the load here.
GUEST_FUNCTION(0x118c80, texture_element_array_serialize) {
    GuardOpen(ctx, 0x1a4340, 4);
    ctx->edi = Read32(ctx->ebp + 8);
    ctx->esi = Read32(ctx->ebp + 12);
    const uint32_t array = ctx->esi;
    CallThiscall(ctx, 0x118ca8, VirtualTarget(ctx->edi, 5), ctx->edi, Read32(array + 4) * kElementBytes,
                 Read32(array + 8) * kElementBytes);
    if (Read32(ctx->edi + 16) != 0) {
        const uint32_t n_slot = FrameLocal(ctx, 4);
        CallCdecl(ctx, 0x118cc0, archive_compact_index, ctx->edi, n_slot);
        const uint32_t n = Read32(n_slot);
        if (S32(n) < 0 || n >= 0x80000000u / kElementBytes) {
            char what[96];
            std::snprintf(what, sizeof what, "texture_element_array_serialize: stored element count %d is out of range",
                          S32(n));
            FailGuestState(ctx, 0x118c80, what);
        }
        Write32(array + 4, 0);
        Write32(array + 8, n);
        PushArgs(ctx, kElementBytes);
        ctx->ecx = array;
        Call(ctx, 0x118ce0, dyn_array_realloc);
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(n_slot)); ++ctx->ebx) {
            DynArrayAppendIndex(ctx, array, kElementBytes, 0x118d00, dyn_array_realloc);
            CallCdecl(ctx, 0x118d20, texture_element_serialize, ctx->edi, Read32(array) + kElementBytes * ctx->eax);
            YieldCheck(ctx);
        }
    } else {
        CallCdecl(ctx, 0x118d40, archive_compact_index, ctx->edi, array + 4);
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(array + 4)); ++ctx->ebx) {
            CallCdecl(ctx, 0x118d60, texture_element_serialize, ctx->edi, Read32(array) + kElementBytes * ctx->ebx);
            YieldCheck(ctx);
        }
    }
    ctx->eax = ctx->edi;
    GuardClose(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x118d8f, texture_element_array_serialize_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x118da3, texture_element_array_serialize_unwind_funclet, 0x255130);

// cdecl (archive, element), eax = the archive: the eight bytes one at a time.
GUEST_FUNCTION(0x112210, texture_element_serialize) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, 0xC);
    ctx->esi = Stack(ctx, 0x10);
    for (uint32_t j = 0; j < kElementBytes; ++j) {
        CallThiscall(ctx, 0x112232, VirtualTarget(ctx->edi, 1), ctx->edi, ctx->esi + j, 1u);
        YieldCheck(ctx);
    }
    ctx->eax = ctx->edi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call on an array of 8-byte elements (index, count), ret 8: the run must lie inside
// the array (signed tests). The assertion does not return in the game; where it does here,
// a run whose removal would move bytes before or after the array (a run past the end gives
// a wrapped length of almost 4 GB) fails the state instead. A run whose move is empty (an
// empty run, or all of an array of a negative count from 0) goes on.
GUEST_FUNCTION(0x117dc0, texture_element_array_remove) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t index = Stack(ctx, 8), count = Stack(ctx, 12);
    bool reported = false;
    if (S32(index) < 0) {
        CallCdecl(ctx, 0x117de0, guest_assert_fail, 0x2298d4u, 0x2298e0u, 501u);
        reported = true;
    }
    if (S32(index) > S32(Read32(ctx->esi + 4))) {
        CallCdecl(ctx, 0x117e00, guest_assert_fail, 0x2298c4u, 0x2298e0u, 502u);
        reported = true;
    }
    if (S32(index + count) > S32(Read32(ctx->esi + 4))) {
        CallCdecl(ctx, 0x117e20, guest_assert_fail, 0x2298acu, 0x2298e0u, 503u);
        reported = true;
    }
    if (reported && RemovalMoveWritesOutside(Read32(ctx->esi + 4), index, count, kElementBytes))
        FailGuestState(ctx, 0x117dc0, "texture_element_array_remove: the run lies outside the array");
    CallThiscall(ctx, 0x117e38, dyn_array_remove, ctx->esi, Stack(ctx, 8), Stack(ctx, 12), kElementBytes);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}
