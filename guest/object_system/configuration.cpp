// Configuration properties: reading an object's configuration values by section, key and
// element key (a dynamic array from every value of its key in the section map), resetting
// a class's configuration from its defaults file and reloading what it feeds, and the two
// property casts and the find-all of a section map that this code uses.
#include "guest/object_system/configuration.h"

GUEST_EXTERN(0x114a0, wide_string_construct_text);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x122a0, wide_string_array_destroy);
GUEST_EXTERN(0x13610, wcs_length);
GUEST_EXTERN(0x13620, wcs_find_substring);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x138d0, wcs_format_1024);
GUEST_EXTERN(0x154d0, field_iterator_next);
GUEST_EXTERN(0x11e10, object_iterator_next);
GUEST_EXTERN(0x1a7a0, wide_string_copy_construct);
GUEST_EXTERN(0x1bc60, dyn_array_add_zeroed);
GUEST_EXTERN(0x2f6a0, wide_string_hash_nocase);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x36b10, object_path_name);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x36870, cast_to_object96_c);
GUEST_EXTERN(0x36990, cast_to_object100_c);
GUEST_EXTERN(0x3ad60, map_find_all_string_key);
GUEST_EXTERN(0x3dc70, object_load_config);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

using namespace guest::objects;
using namespace guest::config;

namespace guest {
namespace {
constexpr ClassRef kDynArrayProperty{0x38518c, 0x49450, 0x48670};
constexpr ClassRef kObject100CProperty{0x385190, 0x49510, 0x48860};
constexpr uint32_t kResetBufferChars = 0x7fff;

// object_load_config's frame below the registers and the guard: the value buffer, the key
// buffer, the field iterator, the key string and the array of found values.
constexpr uint32_t kLoadValue = 0, kLoadKey = kLoadValue + 2 * kValueChars, kLoadIterator = kLoadKey + 2 * kKeyChars,
                   kLoadKeyString = kLoadIterator + 8, kLoadFound = kLoadKeyString + 12, kLoadFrame = kLoadFound + 12;

// The section of a configuration property: the object's own name per object, else the
// path name of the property's slot-25 class (flag 0x40000) or of `cls`.
uint32_t PropertySection(GuestContext* ctx, uint32_t slot25_ret, uint32_t path_ret, uint32_t object, bool per_object,
                         uint32_t property, uint32_t cls) {
    if (per_object) return NameText(Read32(object + kName));
    if (Read32(property + kPropFlags) & kPropSectionOfSlot25) {
        CallThiscall(ctx, slot25_ret, VirtualTarget(property, kSlotSectionClass), property);
        cls = ctx->eax;
    }
    CallThiscall(ctx, path_ret, object_path_name, cls, 0u, 0u);
    return ctx->eax;
}

// A dynamic-array property: every value of its key in the section map, oldest first.
void LoadDynamicArray(GuestContext* ctx, uint32_t frame, uint32_t object, uint32_t property, uint32_t section,
                      uint32_t key, uint32_t file) {
    const uint32_t cfg = ConfigObject();
    CallThiscall(ctx, 0x3de2a, VirtualTarget(cfg, kSlotSectionMap), cfg, section, 0u, 1u, file);
    const uint32_t map = ctx->eax;
    if (map == 0) return;
    const uint32_t key_string = frame + kLoadKeyString, found = frame + kLoadFound;
    CallThiscall(ctx, 0x3de44, wide_string_construct_text, key_string, key);
    Write32(found, 0);
    Write32(found + 4, 0);
    Write32(found + 8, 0);
    CallThiscall(ctx, 0x3de5a, map_find_all_string_key, map, key_string, found);
    CallThiscall(ctx, 0x3de63, wide_string_destroy, key_string);
    const uint32_t value = object + Read32(property + kPropOffset);
    CallThiscall(ctx, 0x3de75, VirtualTarget(property, kSlotClear), property, value);
    const uint32_t element = Read32(property + kPropElement);
    const uint32_t count = Read32(found + 4);
    CallThiscall(ctx, 0x3de8c, dyn_array_add_zeroed, value, Read32(element + kPropSize), count, 0u);
    for (uint32_t k = 0; S32(k) < S32(count); ++k) {
        const uint32_t string = Read32(found) + 12 * (count - 1 - k);
        const uint32_t text = Read32(string + 4) != 0 ? Read32(string) : kEmptyText;
        const uint32_t size = Read32(element + kPropSize);
        CallThiscall(ctx, 0x3dec1, VirtualTarget(element, kSlotImport), element, text, Read32(value) + k * size, 0u);
        YieldCheck(ctx);
    }
    CallThiscall(ctx, 0x3ded5, wide_string_array_destroy, found);
}

// Every element of a plain or fixed-array property from its key (or element keys).
void LoadElements(GuestContext* ctx, uint32_t frame, uint32_t object, uint32_t property, uint32_t section,
                  uint32_t file) {
    for (uint32_t i = 0; S32(i) < S32(Read32(property + kPropCount)); ++i) {
        uint32_t key = NameText(Read32(property + kPropName));
        if (Read32(property + kPropCount) != 1) {
            FormatElementKey(ctx, 0x3df0d, wcs_format_1024, frame + kLoadKey, property, i);
            key = frame + kLoadKey;
        }
        const uint32_t cfg = ConfigObject();
        CallThiscall(ctx, 0x3df2e, VirtualTarget(cfg, kSlotRead), cfg, section, key, frame + kLoadValue, kValueChars,
                     file);
        if (ctx->eax != 0) {
            const uint32_t at = object + Read32(property + kPropOffset) + i * Read32(property + kPropSize);
            CallThiscall(ctx, 0x3df56, VirtualTarget(property, kSlotImport), property, frame + kLoadValue, at, 0u);
        }
        YieldCheck(ctx);
    }
}
}  // namespace
}  // namespace guest

// this-call (propagate flag, class or 0, file text or 0), ret 12: reads the configuration
// properties of the class (and, propagating, of its configurable super classes first)
// into the object. Registers: esi = the object, edi = the class of this level, ebx = the
// property, ebp = the frame.
GUEST_FUNCTION(0x3dc70, object_load_config) {
    const uint32_t propagate = Arg(ctx, 0), class_arg = Arg(ctx, 1);
    uint32_t file = Arg(ctx, 2);
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebp);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x2349f4, 0x22a69c, ctx->esi);
    ctx->esp -= kLoadFrame;
    ctx->ebp = ctx->esp;
    const uint32_t object = ctx->esi, frame = ctx->ebp;
    ctx->edi = class_arg != 0 ? class_arg : Read32(object + kClass);
    const uint32_t cls = ctx->edi;
    if (ClassConfigurable(cls)) {
        if (propagate != 0 && Read32(cls + kSuper) != 0)
            CallThiscall(ctx, 0x3dcc9, object_load_config, object, propagate, Read32(cls + kSuper), file);
        const bool per_object = PerObject(object);
        if (file == 0) file = DefaultFile(object, per_object);
        ctx->ebx = FieldWalkStart(ctx, 0x3dd0c, field_iterator_next, frame + kLoadIterator, cls);
        while (ctx->ebx != 0) {
            const uint32_t property = ctx->ebx;
            if (Read32(property + kPropFlags) & kPropConfig) {
                ZeroBuffer(ctx, frame + kLoadValue, 2 * kValueChars);
                const uint32_t section =
                    PropertySection(ctx, 0x3dd7b, 0x3dd8a, object, per_object, property, cls);
                const uint32_t key =
                    Read32(property + kPropCount) == 1 ? NameText(Read32(property + kPropName)) : frame + kLoadKey;
                CallCdecl(ctx, 0x3ddc3, cast_to_object96_c, property);
                const uint32_t dynamic = ctx->eax;
                CallCdecl(ctx, 0x3ddcf, cast_to_object100_c, property);
                const uint32_t kept = ctx->eax;
                if (dynamic != 0) {
                    LoadDynamicArray(ctx, frame, object, property, section, key, file);
                } else if (kept == 0) {
                    LoadElements(ctx, frame, object, property, section, file);
                }
            }
            ctx->ebx = FieldWalkNext(ctx, 0x3dfa2, field_iterator_next, frame + kLoadIterator);
            YieldCheck(ctx);
        }
    }
    ctx->esp += kLoadFrame;
    HostGuardLeave(ctx);
    ctx->ebp = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 12);
}
// Entries whose place alone is known; the catch routines of the guest's own guard frame
// ([ebp-0x1c] the object).
GUEST_UNTRANSLATED_ENTRY(0x3dd11, object_load_config_3dd11);
GUEST_UNTRANSLATED_ENTRY(0x3ddbc, object_load_config_3ddbc);
GUEST_RETHROW_FUNCLET(0x3dfd1, object_load_config_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x3dfe5, object_load_config_unwind_funclet) {
    GuardUnwindWithFullName(ctx, 0x3dfe5, 0x2349f4, -0x1c, error_history_append_unwind, object_full_name,
                            guest_cxx_throw);
}
GUEST_UNTRANSLATED_ENTRY(0x3dfea, object_load_config_unwind_funclet_3dfea);

// cdecl (class): for the configuration names 744 and 745, copies the class's section of
// the defaults file into its configuration file, then reloads the default data of every
// class derived from it and every object of those classes (then their slot 17).
GUEST_FUNCTION(0x3e030, object_reset_config) {
    const uint32_t cls = Arg(ctx, 0);
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebp);
    HostGuardEnter(ctx, 0x234a1c);
    ctx->esp -= 0x10014;
    const uint32_t buffer = ctx->esp + 8, iterator = ctx->esp;
    const uint32_t name = Read32(cls + kConfigName);
    uint32_t defaults_file = 0;
    if (name == 744) defaults_file = 0x2317d0;
    if (name == 745) defaults_file = 0x231778;
    if (defaults_file != 0) {
        CallThiscall(ctx, 0x3e08e, object_path_name, cls, 0u, 0u);
        const uint32_t cfg = ConfigObject();
        CallThiscall(ctx, 0x3e0a6, VirtualTarget(cfg, kSlotReadSection), cfg, ctx->eax, buffer, kResetBufferChars,
                     defaults_file);
        if (ctx->eax != 0) {
            // The walk stays inside the buffer even when the section fills it without its
            // closing empty line.
            const uint32_t end = buffer + 2 * kResetBufferChars;
            for (ctx->esi = buffer; ctx->esi < end && Read16(ctx->esi) != 0;) {
                CallCdecl(ctx, 0x3e0c4, wcs_length, ctx->esi);
                ctx->edi = ctx->eax;
                CallCdecl(ctx, 0x3e0d2, wcs_find_substring, ctx->esi, kSeparator);
                if (ctx->eax != 0) {
                    ctx->ebx = ctx->eax;
                    Write16(ctx->ebx, 0);
                    CallThiscall(ctx, 0x3e0ec, object_path_name, cls, 0u, 0u);
                    const uint32_t c = ConfigObject();
                    CallThiscall(ctx, 0x3e10a, VirtualTarget(c, kSlotWrite), c, ctx->eax, ctx->esi, ctx->ebx + 2,
                                 NameText(Read32(cls + kConfigName)));
                }
                ctx->esi += 2 * (ctx->edi + 1);
                YieldCheck(ctx);
            }
        }
        ClassGetInline(ctx, kMetaclass, 0x3e13a, 0x3e147);
        ObjectWalkStart(ctx, 0x3e165, 0x3e16f, guest_assert_fail, object_iterator_next, iterator, ctx->eax);
        while ((ctx->esi = ObjectWalkCurrent(iterator)) != 0) {
            if (ClassChainHolds(ctx, ctx->esi, cls)) {
                const uint32_t defaults = CheckedDefaults(ctx, 0x3e19e, 0x3e1b2, guest_assert_fail, ctx->esi);
                CallThiscall(ctx, 0x3e1c2, object_load_config, defaults, 1u, 0u, 0u);
            }
            CallThiscall(ctx, 0x3e1cb, object_iterator_next, iterator);
            YieldCheck(ctx);
        }
        ClassGetInline(ctx, kRootClass, 0x3e1e2, 0x3e1ef);
        ObjectWalkStart(ctx, 0x3e20a, 0x3e214, guest_assert_fail, object_iterator_next, iterator, ctx->eax);
        while ((ctx->esi = ObjectWalkCurrent(iterator)) != 0) {
            if (ClassChainHolds(ctx, Read32(ctx->esi + kClass), cls)) {
                CallThiscall(ctx, 0x3e239, object_load_config, ctx->esi, 1u, 0u, 0u);
                CallThiscall(ctx, 0x3e242, VirtualTarget(ctx->esi, kSlotReloaded), ctx->esi);
            }
            CallThiscall(ctx, 0x3e24b, object_iterator_next, iterator);
            YieldCheck(ctx);
        }
    }
    ctx->esp += 0x10014;
    HostGuardLeave(ctx);
    ctx->ebp = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x3e280, object_reset_config_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x3e294, object_reset_config_unwind_funclet, 0x234a1c);

// cdecl (object or 0): the object when its class is or derives from the property class.
GUEST_FUNCTION(0x36870, cast_to_object96_c) { ClassCast(ctx, kDynArrayProperty, 0x36888, 0x36895); }
GUEST_FUNCTION(0x36990, cast_to_object100_c) { ClassCast(ctx, kObject100CProperty, 0x369a8, 0x369b5); }
GUEST_UNTRANSLATED_ENTRY(0x369be, cast_to_object100_c_369be);

// this-call on a section map (address of a key string, address of a DynArray of counted
// wide strings), ret 8: a copy of every value of the key appended, newest first.
GUEST_FUNCTION(0x3ad60, map_find_all_string_key) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    const uint32_t key = Stack(ctx, 0x10), out = Stack(ctx, 0x14);
    ctx->edi = Read32(key + 4) != 0 ? Read32(key) : kEmptyText;
    CallCdecl(ctx, 0x3ad7d, wide_string_hash_nocase, ctx->edi);
    const uint32_t mask = Read32(ctx->esi + 16) - 1;
    for (ctx->ebx = Read32(Read32(ctx->esi + 12) + 4 * (ctx->eax & mask)); ctx->ebx != 0xFFFFFFFFu;) {
        const uint32_t pair = Read32(ctx->esi) + 28 * ctx->ebx;
        const uint32_t pair_key = Read32(pair + 8) != 0 ? Read32(pair + 4) : kEmptyText;
        CallCdecl(ctx, 0x3adb5, wcs_compare_nocase, pair_key, ctx->edi);
        if (ctx->eax == 0) {
            DynArrayAppendIndex(ctx, out, 12, 0x3ade6, dyn_array_realloc);
            CallThiscall(ctx, 0x3adfc, wide_string_copy_construct, Read32(out) + 12 * ctx->eax, pair + 16);
        }
        ctx->ebx = Read32(Read32(ctx->esi) + 28 * ctx->ebx);
        YieldCheck(ctx);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 8);
}
