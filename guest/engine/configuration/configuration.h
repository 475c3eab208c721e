// What the configuration, localisation and property-text units share: the configuration
// object and its slots, the element key of an array property, the walk over a class's
// properties and the walks over the object table with a class filter.
#pragma once
#include "guest/engine/object_system/object_table.h"
#include "runtime/kit/class_boilerplate.h"

namespace guest {
namespace config {
constexpr uint32_t kConfigObject = 0x2c2f00;
// Configuration object slots (this-calls): 4 read a key, 6 read a section, 7 the section
// map, 12 write a key, 13 after a series of writes.
constexpr uint32_t kSlotRead = 4, kSlotReadSection = 6, kSlotSectionMap = 7, kSlotWrite = 12, kSlotFlush = 13;
constexpr uint32_t kEmptyText = 0x2298a8, kSeparator = 0x23485c, kElementKeyFormat = 0x234064;
constexpr uint32_t kModeWord = 0x2c512c;
constexpr uint32_t kValueChars = 1024, kKeyChars = 256;

// Class flags (low byte of +1160) and property flags (+60).
constexpr uint32_t kClassConfigurable = 0x4, kClassLocalised = 0x20, kClassPerObject = 0x400;
constexpr uint32_t kPropConfig = 0x4000, kPropLocalised = 0x8000, kPropSectionOfSlot25 = 0x40000;
// Property record words and slots.
constexpr uint32_t kPropName = 32, kPropNext = 44, kPropCount = 52, kPropSize = 56, kPropFlags = 60,
                   kPropOffset = 72, kPropElement = 92;
// tree-check slot kSlotSectionClass: property slot 25, this-call, ret, eax = a class record
// tree-check slot kSlotImport: property slot 34, this-call (text, value address, flags), ret 12, eax = the
// text after the value (0 when it holds none)
// tree-check slot kSlotExport: property slot 35, this-call (element index, text buffer, object, second
// object, flags), ret 20, result not given
// tree-check slot kSlotClear: property slot 38, this-call (value address), ret 4, result not given
constexpr uint32_t kSlotSectionClass = 25, kSlotImport = 34, kSlotExport = 35, kSlotClear = 38;
// ClassRecord: first child field, configuration name.
constexpr uint32_t kFirstField = 56, kConfigName = 1188;
// Object virtual slots: after a reload or a set from text; language change.
constexpr uint32_t kSlotReloaded = 17, kSlotLanguageChanged = 21;

inline uint32_t ConfigObject() { return Read32(kConfigObject); }
inline bool ClassConfigurable(uint32_t cls) { return (Read8(cls + objects::kClassFlags) & kClassConfigurable) != 0; }

// Per-object configuration: the object's own class has flag 0x400 and the object is in
// the table (a class's default data, index -1, never is).
inline bool PerObject(uint32_t object) {
    return (Read32(Read32(object + objects::kClass) + objects::kClassFlags) & kClassPerObject) != 0 &&
           Read32(object + objects::kIndex) != 0xFFFFFFFFu;
}
// The file when none is given: the outer's name (the class's configuration name inside
// the transient package) per object, else the object's class's configuration name.
inline uint32_t DefaultFile(uint32_t object, bool per_object) {
    const uint32_t cls = Read32(object + objects::kClass);
    const uint32_t outer = Read32(object + objects::kOuter);
    if (per_object && outer != Read32(objects::kTransientPackage)) return objects::NameText(Read32(outer + objects::kName));
    return objects::NameText(Read32(cls + kConfigName));
}

// The element key of element i of `property` into the key buffer (wcs_format_1024).
inline void FormatElementKey(GuestContext* ctx, uint32_t ret, GuestFunction format, uint32_t key_buffer,
                             uint32_t property, uint32_t i) {
    CallCdecl(ctx, ret, format, key_buffer, kElementKeyFormat, objects::NameText(Read32(property + kPropName)), i);
}

// The key of element i: the property's name text when it has one element, else its
// element key i in the key buffer.
inline uint32_t ElementKeyText(GuestContext* ctx, uint32_t ret, GuestFunction format, uint32_t key_buffer,
                               uint32_t property, uint32_t i) {
    if (Read32(property + kPropCount) == 1) return objects::NameText(Read32(property + kPropName));
    FormatElementKey(ctx, ret, format, key_buffer, property, i);
    return key_buffer;
}

// A field iterator {structure, current field} at `iterator`, started at the class's first
// child field and moved to the first property (field_iterator_next); eax = the property or 0.
inline uint32_t FieldWalkStart(GuestContext* ctx, uint32_t ret, GuestFunction next, uint32_t iterator, uint32_t cls) {
    Write32(iterator, cls);
    Write32(iterator + 4, cls != 0 ? Read32(cls + kFirstField) : 0);
    CallThiscall(ctx, ret, next, iterator);
    return Read32(iterator + 4);
}
// The step past the current property.
inline uint32_t FieldWalkNext(GuestContext* ctx, uint32_t ret, GuestFunction next, uint32_t iterator) {
    Write32(iterator + 4, Read32(Read32(iterator + 4) + kPropNext));
    CallThiscall(ctx, ret, next, iterator);
    return Read32(iterator + 4);
}

// An object iterator {filter, index} at `iterator` started with the filter class: a 0
// filter fails the assertion of the iterator's header; eax = the first object's index.
inline void ObjectWalkStart(GuestContext* ctx, uint32_t assert_ret, uint32_t next_ret, GuestFunction assert_fail,
                            GuestFunction next, uint32_t iterator, uint32_t filter) {
    Write32(iterator, filter);
    Write32(iterator + 4, 0xFFFFFFFFu);
    if (filter == 0) CallCdecl(ctx, assert_ret, assert_fail, 0x229c98u, 0x229c6cu, 1067u);
    CallThiscall(ctx, next_ret, next, iterator);
}
// The object the iterator stands on, or 0 once the walk is over.
inline uint32_t ObjectWalkCurrent(uint32_t iterator) {
    const uint32_t index = Read32(iterator + 4);
    if (S32(index) >= S32(Read32(objects::kTableCount))) return 0;
    return Read32(objects::TableSlot(index));
}

// The default data of a class checked against its size (slot 26): eax = the data.
inline uint32_t CheckedDefaults(GuestContext* ctx, uint32_t size_ret, uint32_t assert_ret, GuestFunction assert_fail,
                                uint32_t cls) {
    const uint32_t bytes = Read32(cls + objects::kDefaultData + 4);
    CallThiscall(ctx, size_ret, VirtualTarget(cls, 26), cls);
    if (ctx->eax != bytes) CallCdecl(ctx, assert_ret, assert_fail, 0x229bfcu, 0x229c20u, 491u);
    return Read32(cls + objects::kDefaultData);
}

// The frame of the guarded routines here: ebx, esi, edi and ebp saved, the host guard
// (the routine's name text, and the object's full name when `object` is given), then
// `locals` bytes at esp.
inline void GuardedRoutineEnter(GuestContext* ctx, uint32_t name_text, uint32_t object, uint32_t locals) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebp);
    if (object != 0) {
        HostGuardEnter(ctx, name_text, 0x22a69c, object);
    } else {
        HostGuardEnter(ctx, name_text);
    }
    ctx->esp -= locals;
}
inline void GuardedRoutineLeave(GuestContext* ctx, uint32_t locals) {
    ctx->esp += locals;
    HostGuardLeave(ctx);
    ctx->ebp = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
}

// Zeroes `bytes` bytes (a multiple of 4) of a guest buffer as the guest's rep stosd does;
// edi is kept.
inline void ZeroBuffer(GuestContext* ctx, uint32_t buffer, uint32_t bytes) {
    const uint32_t saved = ctx->edi;
    ctx->edi = buffer;
    ctx->eax = 0;
    ctx->ecx = bytes / 4;
    GuestRepStos(ctx, 4);
    ctx->edi = saved;
}
}  // namespace config
}  // namespace guest
