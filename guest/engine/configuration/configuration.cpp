// Configuration properties: reading an object's configuration values by section, key and
// element key (a dynamic array from every value of its key in the section map), resetting
// a class's configuration from its defaults file and reloading what it feeds, writing the
// values back, setting one property from a text for a class, and the two property casts
// and the find-all and removal by key of a section map that this code uses.
#include "guest/engine/configuration/configuration.h"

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
GUEST_EXTERN(0x35f10, dyn_array_import_element);
GUEST_EXTERN(0x38ae0, map_rehash_b);
GUEST_EXTERN(0x3dab0, string_map_pair28_array_remove);
GUEST_EXTERN(0x3f5f0, map_remove_string_key);
GUEST_EXTERN(0x3f700, object_save_config);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

using namespace guest::objects;
using namespace guest::config;

namespace guest {
namespace {
constexpr ClassRef kDynArrayProperty{0x38518c, 0x49450, 0x48670};
constexpr ClassRef kObject100CProperty{0x385190, 0x49510, 0x48860};
constexpr uint32_t kResetBufferChars = 0x7fff;
// The destroy routines of the dynamic-array load's locals, run by an exception passing.
constexpr uint32_t kWideStringDestroyAt = 0x12000, kWideStringArrayDestroyAt = 0x122a0;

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

// Every class whose chain holds `ancestor` reloads its default data (1, 0, 0), checked
// against its size first. The calls' return addresses are the caller's.
struct ReloadReturns {
    uint32_t meta_register, meta_link, assert_filter, first, size, assert_size, load, next;
};
constexpr ReloadReturns kResetReload{0x3e13a, 0x3e147, 0x3e165, 0x3e16f, 0x3e19e, 0x3e1b2, 0x3e1c2, 0x3e1cb};
constexpr ReloadReturns kSaveReload{0x3f9c2, 0x3f9cf, 0x3f9ed, 0x3f9f7, 0x3fa26, 0x3fa3a, 0x3fa4a, 0x3fa53};

void ReloadSubtreeDefaults(GuestContext* ctx, const ReloadReturns& r, uint32_t iterator, uint32_t ancestor) {
    ClassGetInline(ctx, kMetaclass, r.meta_register, r.meta_link);
    ObjectWalkStart(ctx, r.assert_filter, r.first, guest_assert_fail, object_iterator_next, iterator, ctx->eax);
    while ((ctx->esi = ObjectWalkCurrent(iterator)) != 0) {
        if (ClassChainHolds(ctx, ctx->esi, ancestor)) {
            const uint32_t defaults = CheckedDefaults(ctx, r.size, r.assert_size, guest_assert_fail, ctx->esi);
            CallThiscall(ctx, r.load, object_load_config, defaults, 1u, 0u, 0u);
        }
        CallThiscall(ctx, r.next, object_iterator_next, iterator);
        YieldCheck(ctx);
    }
}

// A dynamic-array property: every value of its key in the section map, oldest first.
void LoadDynamicArray(GuestContext* ctx, uint32_t frame, uint32_t object, uint32_t property, uint32_t section,
                      uint32_t key, uint32_t file) {
    const uint32_t cfg = ConfigObject();
    CallThiscall(ctx, 0x3de2a, VirtualTarget(cfg, kSlotSectionMap), cfg, section, 0u, 1u, file);
    const uint32_t map = ctx->eax;
    if (map == 0) return;
    const uint32_t key_string = frame + kLoadKeyString, found = frame + kLoadFound;
    // The key string and the array of found values are locals that an exception passing
    // through destroys, each while it lives.
    Write32(found, 0);
    Write32(found + 4, 0);
    Write32(found + 8, 0);
    HostUnwindActionEnter(ctx, kWideStringArrayDestroyAt, found);
    CallThiscall(ctx, 0x3de44, wide_string_construct_text, key_string, key);
    HostUnwindActionEnter(ctx, kWideStringDestroyAt, key_string);
    CallThiscall(ctx, 0x3de5a, map_find_all_string_key, map, key_string, found);
    HostUnwindActionLeave(ctx);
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
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0x3ded5, wide_string_array_destroy, found);
}

// Every element of a plain or fixed-array property from its key (or element keys).
void LoadElements(GuestContext* ctx, uint32_t frame, uint32_t object, uint32_t property, uint32_t section,
                  uint32_t file) {
    for (uint32_t i = 0; S32(i) < S32(Read32(property + kPropCount)); ++i) {
        const uint32_t key = ElementKeyText(ctx, 0x3df0d, wcs_format_1024, frame + kLoadKey, property, i);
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
    GuardedRoutineEnter(ctx, 0x2349f4, ctx->ecx, kLoadFrame);
    ctx->esi = ctx->ecx;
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
    GuardedRoutineLeave(ctx, kLoadFrame);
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
    GuardedRoutineEnter(ctx, 0x234a1c, 0, 0x10014);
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
        ReloadSubtreeDefaults(ctx, kResetReload, iterator, cls);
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
    GuardedRoutineLeave(ctx, 0x10014);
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

namespace guest {
namespace {
// object_save_config's frame: the value buffer, the key buffer and the field iterator.
constexpr uint32_t kSaveValue = 0, kSaveKey = kSaveValue + 2 * kValueChars, kSaveIterator = kSaveKey + 2 * kKeyChars,
                   kSaveFrame = kSaveIterator + 8;

void WriteValue(GuestContext* ctx, uint32_t ret, uint32_t section, uint32_t key, uint32_t value, uint32_t file) {
    const uint32_t cfg = ConfigObject();
    CallThiscall(ctx, ret, VirtualTarget(cfg, kSlotWrite), cfg, section, key, value, file);
}

// A dynamic-array property: element i under element key i. The text of element i is the
// array property's own export (slot 35) of index i, given the object as both addresses:
// the dynamic-array class's export takes the index as an element of the array.
void SaveDynamicArray(GuestContext* ctx, uint32_t frame, uint32_t object, uint32_t property, uint32_t section,
                      uint32_t file) {
    const uint32_t array = object + Read32(property + kPropOffset);
    if (array == 0) CallCdecl(ctx, 0x3f84e, guest_assert_fail, 0x234f18u, kSourceFile, 1142u);
    for (uint32_t i = 0; S32(i) < S32(Read32(array + 4)); ++i) {
        FormatElementKey(ctx, 0x3f873, wcs_format_1024, frame + kSaveKey, property, i);
        CallThiscall(ctx, 0x3f896, VirtualTarget(property, kSlotExport), property, i, frame + kSaveValue, object, object,
                     0u);
        WriteValue(ctx, 0x3f8b1, section, frame + kSaveKey, frame + kSaveValue, file);
        YieldCheck(ctx);
    }
}

// An object100_c property: its key leaves the section (created when missing).
void ClearKeptProperty(GuestContext* ctx, uint32_t property, uint32_t section, uint32_t file) {
    const uint32_t cfg = ConfigObject();
    CallThiscall(ctx, 0x3f8d6, VirtualTarget(cfg, kSlotSectionMap), cfg, section, 1u, 0u, file);
    const uint32_t map = ctx->eax;
    if (map == 0) {
        // Without a map the removal would read the pair array at address 0: skipped.
        CallCdecl(ctx, 0x3f8ef, guest_assert_fail, 0x234f14u, kSourceFile, 1154u);
        return;
    }
    CallThiscall(ctx, 0x3f904, map_remove_string_key, map, NameText(Read32(property + kPropName)));
}

void SaveElements(GuestContext* ctx, uint32_t frame, uint32_t object, uint32_t property, uint32_t section,
                  uint32_t file) {
    for (uint32_t i = 0; S32(i) < S32(Read32(property + kPropCount)); ++i) {
        const uint32_t key = ElementKeyText(ctx, 0x3f943, wcs_format_1024, frame + kSaveKey, property, i);
        CallThiscall(ctx, 0x3f962, VirtualTarget(property, kSlotExport), property, i, frame + kSaveValue, object,
                     object, 0u);
        WriteValue(ctx, 0x3f97d, section, key, frame + kSaveValue, file);
        YieldCheck(ctx);
    }
}

}  // namespace
}  // namespace guest

// this-call (selection mask, file text or 0), ret 8: writes every property of the object's
// class whose flags hold the whole mask, calls slot 13, then reloads the default data of
// every class below the topmost configurable ancestor. esi = the object, ebx = the property.
GUEST_FUNCTION(0x3f700, object_save_config) {
    const uint32_t mask = Arg(ctx, 0);
    uint32_t file = Arg(ctx, 1);
    GuardedRoutineEnter(ctx, 0x234eec, ctx->ecx, kSaveFrame);
    ctx->esi = ctx->ecx;
    ctx->ebp = ctx->esp;
    const uint32_t object = ctx->esi, frame = ctx->ebp;
    const uint32_t cls = Read32(object + kClass);
    const bool per_object = PerObject(object);
    if (file == 0) file = DefaultFile(object, per_object);
    ctx->ebx = FieldWalkStart(ctx, 0x3f79e, field_iterator_next, frame + kSaveIterator, cls);
    while (ctx->ebx != 0) {
        const uint32_t property = ctx->ebx;
        if ((Read32(property + kPropFlags) & mask) == mask) {
            ZeroBuffer(ctx, frame + kSaveValue, 2 * kValueChars);
            const uint32_t section = PropertySection(ctx, 0x3f7e4, 0x3f7f0, object, per_object, property, cls);
            CallCdecl(ctx, 0x3f7fd, cast_to_object96_c, property);
            const uint32_t dynamic = ctx->eax;
            CallCdecl(ctx, 0x3f809, cast_to_object100_c, property);
            if (dynamic != 0) {
                SaveDynamicArray(ctx, frame, object, property, section, file);
            } else if (ctx->eax != 0) {
                ClearKeptProperty(ctx, property, section, file);
            } else {
                SaveElements(ctx, frame, object, property, section, file);
            }
        }
        ctx->ebx = FieldWalkNext(ctx, 0x3f99a, field_iterator_next, frame + kSaveIterator);
        YieldCheck(ctx);
    }
    const uint32_t cfg = ConfigObject();
    CallThiscall(ctx, 0x3f9ab, VirtualTarget(cfg, kSlotFlush), cfg, 0u, 0u);
    uint32_t ancestor = cls;
    while (Read32(ancestor + kSuper) != 0 && ClassConfigurable(Read32(ancestor + kSuper))) {
        ancestor = Read32(ancestor + kSuper);
        YieldCheck(ctx);
    }
    ReloadSubtreeDefaults(ctx, kSaveReload, frame + kSaveIterator, ancestor);
    GuardedRoutineLeave(ctx, kSaveFrame);
    return Ret(ctx, 8);
}
GUEST_UNTRANSLATED_ENTRY(0x3f71d, object_save_config_3f71d);
GUEST_UNTRANSLATED_ENTRY(0x3f7a3, object_save_config_3f7a3);
GUEST_UNTRANSLATED_ENTRY(0x3f7f5, object_save_config_3f7f5);
GUEST_RETHROW_FUNCLET(0x3fa7b, object_save_config_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x3fa8f, object_save_config_unwind_funclet) {
    GuardUnwindWithFullName(ctx, 0x3fa8f, 0x234eec, -0x1c, error_history_append_unwind, object_full_name,
                            guest_cxx_throw);
}

// this-call on a section map (key text), ret 4: removes every pair of the key, last
// first; after a removal the buckets shrink toward twice the pairs left plus 8 and are
// rebuilt. eax = the number removed.
GUEST_FUNCTION(0x3f5f0, map_remove_string_key) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebp);
    ctx->esi = ctx->ecx;
    const uint32_t text = Stack(ctx, 0x14);
    ctx->ebp = 0;
    for (ctx->edi = Read32(ctx->esi + 4) - 1; S32(ctx->edi) >= 0; ctx->edi -= 1) {
        const uint32_t pair = Read32(ctx->esi) + 28 * ctx->edi;
        const uint32_t key = Read32(pair + 8) != 0 ? Read32(pair + 4) : kEmptyText;
        CallCdecl(ctx, 0x3f635, wcs_compare_nocase, key, text);
        if (ctx->eax == 0) {
            CallThiscall(ctx, 0x3f649, string_map_pair28_array_remove, ctx->esi, ctx->edi, 1u);
            ctx->ebp += 1;
        }
        YieldCheck(ctx);
    }
    if (ctx->ebp != 0) {
        while (S32(Read32(ctx->esi + 16)) > S32(2 * Read32(ctx->esi + 4) + 8)) {
            Write32(ctx->esi + 16, static_cast<uint32_t>(S32(Read32(ctx->esi + 16)) / 2));
            YieldCheck(ctx);
        }
        // The epilogue after it (mov eax, ebp; four pops; ret 4) is 9 bytes and ends at the
        // next routine, 0x3f680.
        CallThiscall(ctx, 0x3f677, map_rehash_b, ctx->esi);
    }
    ctx->eax = ctx->ebp;
    ctx->ebp = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x3f5fa, map_remove_string_key_3f5fa);

// cdecl (value text, class, property, offset, all-objects flag): imports the text into the
// property of every object of the class (when asked) and, unless the mode word is set,
// into the class's default data, which is then saved as configuration. For a dynamic
// array the offset past the property's own selects the element.
GUEST_FUNCTION(0x3fae0, class_property_set_text) {
    const uint32_t text = Arg(ctx, 0), cls = Arg(ctx, 1), property = Arg(ctx, 2), all = Arg(ctx, 4);
    uint32_t offset = Arg(ctx, 3);
    GuardedRoutineEnter(ctx, 0x234f24, 0, 8);
    const uint32_t iterator = ctx->esp;
    CallCdecl(ctx, 0x3fb0d, cast_to_object96_c, property);
    const bool dynamic = ctx->eax != 0;
    uint32_t index = 0;
    if (dynamic) {
        ctx->eax = offset - Read32(property + kPropOffset);
        ctx->edx = S32(ctx->eax) < 0 ? 0xFFFFFFFFu : 0;
        Idiv32(ctx, 0x3fb25, Read32(property + kPropSize));
        index = ctx->eax;
        offset = Read32(property + kPropOffset);
    }
    // The text into the value at `holder` + offset.
    auto import = [&](uint32_t holder, uint32_t element_ret, uint32_t import_ret) {
        if (dynamic) {
            const uint32_t saved = ctx->esi;
            ctx->esi = holder + offset;
            CallCdecl(ctx, element_ret, dyn_array_import_element, property, index, text, 1u);
            ctx->esi = saved;
        } else {
            CallThiscall(ctx, import_ret, VirtualTarget(property, kSlotImport), property, text, holder + offset, 1u);
        }
    };
    if (all != 0) {
        ClassGetInline(ctx, kRootClass, 0x3fb51, 0x3fb5e);
        ObjectWalkStart(ctx, 0x3fb7c, 0x3fb86, guest_assert_fail, object_iterator_next, iterator, ctx->eax);
        while ((ctx->esi = ObjectWalkCurrent(iterator)) != 0) {
            if (ClassChainHolds(ctx, Read32(ctx->esi + kClass), cls)) {
                import(ctx->esi, 0x3fbc0, 0x3fbd8);
                CallThiscall(ctx, 0x3fbe1, VirtualTarget(ctx->esi, kSlotReloaded), ctx->esi);
            }
            CallThiscall(ctx, 0x3fbea, object_iterator_next, iterator);
            YieldCheck(ctx);
        }
    }
    if (Read32(kModeWord) == 0) {
        import(Read32(cls + kDefaultData), 0x3fc2a, 0x3fc42);
        const uint32_t defaults = CheckedDefaults(ctx, 0x3fc5a, 0x3fc6e, guest_assert_fail, cls);
        CallThiscall(ctx, 0x3fc80, object_save_config, defaults, kPropConfig, 0u);
    }
    GuardedRoutineLeave(ctx, 8);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x3fb5e, class_property_set_text_3fb5e);
GUEST_UNTRANSLATED_ENTRY(0x3fccc, class_property_set_text_3fccc);
GUEST_RETHROW_FUNCLET(0x3fcce, class_property_set_text_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNTRANSLATED_ENTRY(0x3fcdd, class_property_set_text_rethrow_funclet_3fcdd);
GUEST_UNWIND_FUNCLET(0x3fce2, class_property_set_text_unwind_funclet, 0x234f24);
