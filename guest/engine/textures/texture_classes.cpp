// Textures: the palette class (construction, serialisation, creation, the iterator and
// the search for an identical palette) and the texture class (construction, size,
// serialisation, post-load and the clear of its levels).
#include "guest/engine/object_system/object_destructors.h"
#include "guest/engine/platform/seconds_clock.h"
#include "guest/engine/textures/texture.h"

GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x11e10, object_iterator_next);
GUEST_EXTERN(0x2f780, ceil_log2);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x36fe0, object_serialize_base);
GUEST_EXTERN(0x38e70, object_post_load_base);
GUEST_EXTERN(0x39020, object_base_destruct);
GUEST_EXTERN(0x3e480, object_allocate);
GUEST_EXTERN(0x4b100, tick_seconds);
GUEST_EXTERN(0x966f0, dyn_array_destroy_elem4_c);
GUEST_EXTERN(0x97990, object72_f_array_serialize);
GUEST_EXTERN(0x109950, object84_d_construct);
GUEST_EXTERN(0x10a5c0, mip_level_clear);
GUEST_EXTERN(0x10a530, mip_level_array_append);
GUEST_EXTERN(0x10a7f0, mip_level_construct);
GUEST_EXTERN(0x10a850, mip_level_construct_sized);
GUEST_EXTERN(0x10aa20, object52_g_construct);
GUEST_EXTERN(0x10ab10, mip_level_array_empty);
GUEST_EXTERN(0x10ac00, object52_g_destroy);
GUEST_EXTERN(0x10ac60, mip_level_array_serialize);
GUEST_EXTERN(0x10b180, class_register_object52_g);
GUEST_EXTERN(0x10a0c0, class_link_object52_g);
GUEST_EXTERN(0x10b670, object52_g_new);
GUEST_EXTERN(0x10be40, object52_g_iterator_construct);
GUEST_EXTERN(0x10ba50, object204_construct);

namespace guest {
namespace {
constexpr uint32_t kPaletteVtable = 0x253db8, kTextureVtable = 0x23f168;
constexpr uint32_t kPaletteColours = 40;  // DynArray of 4-byte colour entries
// The format of the guards' second line, the object's full name: the one the stepping
// update's name entry uses, taken for the texture's and the palette's entries too.
constexpr uint32_t kFullNameFormat = 0x22a69c;
constexpr uint32_t kErrorDevice = 0x296194, kLogDevice = 0x296190;
constexpr uint32_t kObjectTable = 0x38511c, kObjectCount = 0x385120, kNameEntries = 0x381030;
constexpr uint32_t kDuplicateFormat = 0x254134, kDuplicateEvent = 760;
constexpr uint32_t kOuter = 24, kNameIndex = 32;
constexpr uint32_t kArchiveVersion = 4, kArchiveReading = 16, kArchiveWriting = 20;
constexpr uint32_t kPaletteSlotReplaced = 3;

constexpr ClassRow kObject52GRow{kObject52GClass, kRootClass, kRootClass, 52, 0x40, 0x253ece, 0x10abd0,
                                 kNoStaticConstructor, 0, kTextureFile, 843};
constexpr ClassRow kObject204Row{kObject204Class, kObject84DClass, kRootClass, 204, 0x40, 0x2540e6, 0x10bea0,
                                 kNoStaticConstructor, 0, kTextureFile, 489};
constexpr DeletingRow kObject52GDelete{0x10abef, 0x10abfb, 52, object52_g_destroy};

uint32_t GrownMax(uint32_t count) { return count + static_cast<uint32_t>(S32(3 * count) / 8) + 32; }

// Registers and links the palette class when its global is 0 (calls returning at
// `register_ret` and `register_ret` + 0x10); eax = the class.
void PaletteClassOnDemand(GuestContext* ctx, uint32_t register_ret) {
    if (Read32(kObject52GClass.global) == 0) {
        CallCdecl(ctx, register_ret, class_register_object52_g, kObject52GClass.package);
        Write32(kObject52GClass.global, ctx->eax);
        Call(ctx, register_ret + 0x10, class_link_object52_g);
    }
    ctx->eax = Read32(kObject52GClass.global);
}

// The text of an object's name: the name table's entry for its name index, +12.
uint32_t NameText(uint32_t object) { return Read32(Read32(kNameEntries) + 4 * Read32(object + kNameIndex)) + 12; }
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x10a0c0, class_link_object52_g) { ClassLinkInline(ctx, kObject52GRow); }

// this-call (flags), ret 4: zeroes every level's bytes when flag 2 of the low byte is set.
GUEST_FUNCTION(0x10a710, object204_clear_mips) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x253d80, kFullNameFormat, ctx->esi);
    if ((Lo8(Stack(ctx, 0xC + kHostGuardBytes)) & 2) != 0) {
        for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + kTextureLevels + 4)); ++ctx->edi) {
            ctx->ecx = Read32(ctx->esi + kTextureLevels) + kLevelBytes * ctx->edi;
            Call(ctx, 0x10a74e, mip_level_clear);
            YieldCheck(ctx);
        }
    }
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
// The guards run under the host guard: their frame handlers and catch slots are not
// known, and nothing reaches these funclets.
GUEST_UNTRANSLATED_ENTRY(0x10a763, object204_clear_mips_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x10a777, object204_clear_mips_unwind_funclet);

// this-call: eax = this, an empty palette.
GUEST_FUNCTION(0x10aa20, object52_g_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Call(ctx, 0x10aa2a, object_base_construct);
    Write32(ctx->esi, kPaletteVtable);
    for (uint32_t w = 0; w < 12; w += 4) Write32(ctx->esi + kPaletteColours + w, 0);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (archive), ret 4: the object part and the colours; packages before version
// 66 carry no alpha, so every entry's alpha becomes 255.
GUEST_FUNCTION(0x10aa70, object52_g_serialize) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x253e10);
    ctx->edi = Stack(ctx, 0xC + kHostGuardBytes);  // archive
    CallThiscall(ctx, 0x10aa9a, object_serialize_base, ctx->esi, ctx->edi);
    CallCdecl(ctx, 0x10aaa7, object72_f_array_serialize, ctx->edi, ctx->esi + kPaletteColours);
    if (S32(Read32(ctx->edi + kArchiveVersion)) < 66) {
        for (uint32_t i = 0; S32(i) < S32(Read32(ctx->esi + kPaletteColours + 4)); ++i) {
            Write8(Read32(ctx->esi + kPaletteColours) + 4 * i + 3, 0xFF);
            YieldCheck(ctx);
        }
    }
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x10aace, object52_g_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x10aae2, object52_g_serialize_unwind_funclet);

GUEST_FUNCTION(0x10abd0, object52_g_internal_construct) { ClassInternalConstruct(ctx, object52_g_construct); }
GUEST_FUNCTION(0x10abe0, object52_g_delete) { ObjectDeleteBody(ctx, kObject52GDelete); }

// this-call: the palette's destructor.
GUEST_FUNCTION(0x10ac00, object52_g_destroy) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kPaletteVtable);
    Call(ctx, 0x10ac0f, object_conditional_destroy);
    ctx->ecx = ctx->esi + kPaletteColours;
    Call(ctx, 0x10ac17, dyn_array_destroy_elem4_c);
    ctx->ecx = ctx->esi;
    Call(ctx, 0x10ac1e, object_base_destruct);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (archive), ret 4: the object part and the levels; a texture whose pixels are
// made at run time (flag 0x08) keeps no pixel bytes in the archive and has zeroed storage
// of its size afterwards.
GUEST_FUNCTION(0x10ade0, object204_serialize) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x253e54);
    ctx->ebx = Stack(ctx, 0x10 + kHostGuardBytes);  // archive
    CallThiscall(ctx, 0x10ae0d, object_serialize_base, ctx->esi, ctx->ebx);
    const auto run_time_pixels = [&] {
        return (Read32(ctx->ebx + kArchiveWriting) != 0 || Read32(ctx->ebx + kArchiveReading) != 0) &&
               (Read32(ctx->esi + kTextureFlags) & 8) != 0;
    };
    if (run_time_pixels()) {
        for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + kTextureLevels + 4)); ++ctx->edi) {
            const uint32_t bytes = Read32(ctx->esi + kTextureLevels) + kLevelBytes * ctx->edi + kLevelByteArray;
            Write32(bytes + 4, 0);
            Write32(bytes + 8, 0);
            Push(ctx, 1);
            ctx->ecx = bytes;
            Call(ctx, 0x10ae4c, dyn_array_realloc);
            YieldCheck(ctx);
        }
    }
    ctx->edi = ctx->esi + kTextureLevels;
    CallCdecl(ctx, 0x10ae66, mip_level_array_serialize, ctx->esi, ctx->ebx);
    if ((Read32(ctx->esi + kTextureFlags) & 0x20) != 0) {
        ctx->edi = ctx->esi + kTextureBlockLevels;
        CallCdecl(ctx, 0x10ae7d, mip_level_array_serialize, ctx->esi, ctx->ebx);
    }
    if (run_time_pixels()) {
        for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + kTextureLevels + 4)); ++ctx->edi) {
            const uint32_t level = Read32(ctx->esi + kTextureLevels) + kLevelBytes * ctx->edi;
            const uint32_t bytes = level + kLevelByteArray;
            const uint32_t n = Read32(level + kLevelWidth) * Read32(level + kLevelHeight);
            Write32(bytes + 4, 0);
            Write32(bytes + 8, n);
            Push(ctx, 1);
            ctx->ecx = bytes;
            Call(ctx, 0x10aed3, dyn_array_realloc);
            // Append n bytes (growth by the common rule) and zero them.
            const uint32_t first = Read32(bytes + 4);
            Write32(bytes + 4, first + n);
            if (S32(first + n) > S32(Read32(bytes + 8))) {
                Write32(bytes + 8, GrownMax(first + n));
                Push(ctx, 1);
                ctx->ecx = bytes;
                Call(ctx, 0x10af0a, dyn_array_realloc);
            }
            const uint32_t data = Read32(bytes) + first;
            for (uint32_t i = 0; i < n; ++i) Write8(data + i, 0);
            YieldCheck(ctx);
        }
    }
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x10af62, object204_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x10af76, object204_serialize_unwind_funclet);

namespace guest {
namespace {
// this-call (width, height), ret 8, in a frame: ebp, then ebx, esi, edi saved. The
// closing sequence (0x10b121) restores ebx, leaves the frame and pops the 8 bytes.
void object204_init_size_body(GuestContext* ctx, bool closing) {
    if (closing) goto closing_sequence;
    {
        Push(ctx, ctx->ebp);
        ctx->ebp = ctx->esp;
        Push(ctx, ctx->ebx);
        Push(ctx, ctx->esi);
        Push(ctx, ctx->edi);
        ctx->esi = ctx->ecx;
        HostGuardEnter(ctx, 0x253e7c, kFullNameFormat, ctx->esi);
        // The sizes held before the call must be powers of two (or 0); the new ones are
        // not tested.
        const uint32_t old_width = Read32(ctx->esi + kTextureWidth);
        if ((old_width & (old_width - 1)) != 0)
            CallCdecl(ctx, 0x10afea, guest_assert_fail, 0x253eb4u, kTextureFile, 501u);
        const uint32_t old_height = Read32(ctx->esi + kTextureHeight);
        if ((old_height & (old_height - 1)) != 0)
            CallCdecl(ctx, 0x10b00a, guest_assert_fail, 0x253e9cu, kTextureFile, 502u);
        const uint32_t w = Read32(ctx->ebp + 8), h = Read32(ctx->ebp + 12);
        Write32(ctx->esi + kTextureWidth, w);
        Write32(ctx->esi + kTextureWidthClamp, w);
        Write32(ctx->esi + kTextureHeight, h);
        Write32(ctx->esi + kTextureHeightClamp, h);
        CallCdecl(ctx, 0x10b02b, ceil_log2, w);
        Write8(ctx->esi + kTextureLog2Width, Lo8(ctx->eax));
        CallCdecl(ctx, 0x10b03a, ceil_log2, h);
        Write8(ctx->esi + kTextureLog2Height, Lo8(ctx->eax));
        ctx->edi = ctx->esi + kTextureLevels;
        CallThiscall(ctx, 0x10b04c, mip_level_array_empty, ctx->edi, 0u);
        const uint32_t format = Read8(ctx->esi + kTextureFormat);
        const uint32_t u = Read8(ctx->esi + kTextureLog2Width), v = Read8(ctx->esi + kTextureLog2Height);
        if (format == 4 || format == 5) {
            // One element appended in line.
            const uint32_t n = Read32(ctx->edi + 4);
            Write32(ctx->edi + 4, n + 1);
            if (S32(n + 1) > S32(Read32(ctx->edi + 8))) {
                Write32(ctx->edi + 8, GrownMax(n + 1));
                Push(ctx, kLevelBytes);
                ctx->ecx = ctx->edi;
                Call(ctx, 0x10b08a, dyn_array_realloc);
            }
            ctx->eax = Read32(ctx->edi) + kLevelBytes * n;
            if (ctx->eax != 0) CallThiscall(ctx, 0x10b0a6, mip_level_construct_sized, ctx->eax, u, v, w * h * 4);
        } else if (format == 2 || format == 10) {
            CallCdecl(ctx, 0x10b0bb, mip_level_array_append, kLevelBytes, ctx->edi);
            if (ctx->eax != 0) CallThiscall(ctx, 0x10b0d6, mip_level_construct_sized, ctx->eax, u, v, w * h * 2);
        } else {
            CallCdecl(ctx, 0x10b0e7, mip_level_array_append, kLevelBytes, ctx->edi);
            if (ctx->eax != 0) CallThiscall(ctx, 0x10b0fe, mip_level_construct, ctx->eax, u, v);
        }
        ctx->ecx = Read32(ctx->edi);
        Call(ctx, 0x10b10b, mip_level_clear);
        HostGuardLeave(ctx);
        ctx->edi = Pop(ctx);
        ctx->esi = Pop(ctx);
    }
closing_sequence:
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    Ret(ctx, 8);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x10afb0, object204_init_size) { object204_init_size_body(ctx, false); }
// The closing sequence: ebx saved on top of the stack, ebp the frame.
GUEST_ENTRY(0x10b121, object204_init_size_10b121) { object204_init_size_body(ctx, true); }
GUEST_UNTRANSLATED_ENTRY(0x10b12d, object204_init_size_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x10b141, object204_init_size_unwind_funclet);

GUEST_FUNCTION(0x10b180, class_register_object52_g) { ClassRegisterInline(ctx, kObject52GRow); }

// cdecl (size, outer, name index, object flags), the size unread: eax = a new palette
// object, not yet constructed.
GUEST_FUNCTION(0x10b670, object52_g_new) {
    PaletteClassOnDemand(ctx, 0x10b684);
    CallCdecl(ctx, 0x10b6b7, object_allocate, ctx->eax, Arg(ctx, 1), Arg(ctx, 2), Arg(ctx, 3), 0u,
              Read32(kErrorDevice), 0u);
    return Ret(ctx);
}

// this-call: eax = this, the texture base with empty level arrays and unit scales.
GUEST_FUNCTION(0x10ba50, object204_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Call(ctx, 0x10ba5a, object84_d_construct);
    Write32(ctx->esi, kTextureVtable);
    for (uint32_t w = 0; w < 24; w += 4) Write32(ctx->esi + kTextureLevels + w, 0);
    for (uint32_t at : {108u, 112u, 120u, 124u, 128u}) Write32(ctx->esi + at, 0x3F800000);
    Write32(ctx->esi + 116, 0);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call: the texture after loading: a grey palette for a paletted texture without
// one, no palette for one that is not paletted, the clamps within the size, the step
// accumulator 0 and the time of loading.
GUEST_FUNCTION(0x10bad0, object204_post_load) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x254018, kFullNameFormat, ctx->esi);
    ctx->ecx = ctx->esi;
    Call(ctx, 0x10baf5, object_post_load_base);
    if (Read32(ctx->esi + kTexturePalette) == 0 && Read8(ctx->esi + kTextureFormat) == 0) {
        CallCdecl(ctx, 0x10bb13, object52_g_new, 52u, Read32(ctx->esi + kOuter), 0u, 0u);
        if (ctx->eax != 0) {
            ctx->ecx = ctx->eax;
            Call(ctx, 0x10bb20, object52_g_construct);
        }
        Write32(ctx->esi + kTexturePalette, ctx->eax);
        // The guest appends to the palette even when none was made, through address 40:
        // stop there instead.
        if (ctx->eax == 0) FailGuestState(ctx, 0x10bad0, "object204_post_load: no palette object was made");
        // The ramp appended entry by entry: {i, i, i, 0}.
        const uint32_t colours = ctx->eax + kPaletteColours;
        for (ctx->edi = 0; ctx->edi < 256; ++ctx->edi) {
            const uint32_t n = Read32(colours + 4);
            Write32(colours + 4, n + 1);
            if (S32(n + 1) > S32(Read32(colours + 8))) {
                Write32(colours + 8, GrownMax(n + 1));
                Push(ctx, 4);
                ctx->ecx = colours;
                Call(ctx, 0x10bb5d, dyn_array_realloc);
            }
            Write32(Read32(colours) + 4 * n, ctx->edi * 0x010101);
            YieldCheck(ctx);
        }
    } else if (Read32(ctx->esi + kTexturePalette) != 0 && Read8(ctx->esi + kTextureFormat) != 0) {
        Write32(ctx->esi + kTexturePalette, 0);
    }
    for (auto [clamp, size] : {std::pair{kTextureWidthClamp, kTextureWidth}, {kTextureHeightClamp, kTextureHeight}}) {
        const int32_t limit = S32(Read32(ctx->esi + size));
        int32_t value = S32(Read32(ctx->esi + clamp));
        if (value < 0) value = 0;
        else if (value >= limit) value = limit;
        Write32(ctx->esi + clamp, static_cast<uint32_t>(value));
    }
    Write32(ctx->esi + kTextureAccumulator, 0);
    const double now = seconds_clock::NowSeconds(ctx, 0x10bc2c, tick_seconds);
    WriteF64(ctx->esi + kTextureTime, now);
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x10bc72, object204_post_load_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x10bc86, object204_post_load_unwind_funclet);

// this-call (iterator): eax = the iterator, at the first palette object.
GUEST_FUNCTION(0x10be40, object52_g_iterator_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    PaletteClassOnDemand(ctx, 0x10be54);
    Write32(ctx->esi, ctx->eax);
    Write32(ctx->esi + 4, 0xFFFFFFFF);
    if (ctx->eax == 0) CallCdecl(ctx, 0x10be86, guest_assert_fail, 0x229c98u, 0x229c6cu, 1067u);
    ctx->ecx = ctx->esi;
    Call(ctx, 0x10be8f, object_iterator_next);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

GUEST_FUNCTION(0x10bea0, object204_internal_construct) { ClassInternalConstruct(ctx, object204_construct); }

GUEST_FUNCTION(0x10bf70, class_register_object204) { ClassRegisterInline(ctx, kObject204Row); }
GUEST_FUNCTION(0x10a600, class_link_object204) { ClassLinkInline(ctx, kObject204Row); }

// this-call: eax = the palette to use: an older palette of the same outer with the same
// 256 entries (logged, and this one told through slot 3 with 1), else this.
GUEST_FUNCTION(0x10c030, object52_g_find_duplicate) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= 8;  // the iterator
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x2540f8, kFullNameFormat, ctx->esi);
    const uint32_t iterator = ctx->esp + kHostGuardBytes;
    CallThiscall(ctx, 0x10c05c, object52_g_iterator_construct, iterator);
    ctx->ebx = ctx->esi;  // the result
    while (S32(Read32(iterator + 4)) < S32(Read32(kObjectCount))) {
        ctx->edi = Read32(Read32(kObjectTable) + 4 * Read32(iterator + 4));
        if (ctx->edi != ctx->esi && Read32(ctx->edi + kOuter) == Read32(ctx->esi + kOuter)) {
            // 256 entries of both, whatever their counts (guest memory either way).
            const uint32_t mine = Read32(ctx->esi + kPaletteColours), theirs = Read32(ctx->edi + kPaletteColours);
            uint32_t i = 0;
            while (i < 256 && Read32(theirs + 4 * i) == Read32(mine + 4 * i)) ++i;
            if (i == 256) {
                CallCdecl(ctx, 0x10c0f9, output_device_logf_event, Read32(kLogDevice), kDuplicateEvent, kDuplicateFormat,
                          NameText(ctx->esi), NameText(ctx->edi));
                CallThiscall(ctx, 0x10c106, VirtualTarget(ctx->esi, kPaletteSlotReplaced), ctx->esi, 1u);
                ctx->ebx = ctx->edi;
                break;
            }
        }
        ctx->ecx = iterator;
        Call(ctx, 0x10c11b, object_iterator_next);
        YieldCheck(ctx);
    }
    HostGuardLeave(ctx);
    ctx->eax = ctx->ebx;
    ctx->esp += 8;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x10c144, object52_g_find_duplicate_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x10c158, object52_g_find_duplicate_unwind_funclet);
