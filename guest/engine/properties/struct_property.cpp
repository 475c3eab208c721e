// The structure property: a member whose value is a block laid out by the member
// properties of a structure object (+92). Most operations walk those members.
#include "guest/engine/properties/property_guard.h"

GUEST_EXTERN(0x44650, property_serialize);
GUEST_EXTERN(0x16770, field_iterator_begin);
GUEST_EXTERN(0x154d0, field_iterator_next);
GUEST_EXTERN(0x2f780, ceil_log2);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x138d0, wcs_format_1024);
GUEST_EXTERN(0x13690, wcs_to_int);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);

namespace guest {
namespace {
constexpr uint32_t kArchiveSlotBytes = 1, kArchiveSlotBits = 2, kArchiveSlotBelow = 3, kArchiveSlotDepends = 4,
                   kArchiveSlotObject = 6;
constexpr uint32_t kSlotIdentical = 28, kSlotNetItem = 32, kSlotImport = 34, kSlotExportText = 35, kSlotCopyAll = 37,
                   kSlotDestroy = 38, kSlotExportable = 39;
constexpr uint32_t kStructSlotSerialize = 29, kStructSlotTypeName = 33, kMapSlotIndex = 25;
constexpr uint32_t kDimension = 52, kElementSize = 56, kOffset = 72, kNextDestroy = 84, kDestroyList = 108;
constexpr uint32_t kVectorName = 87, kRotationName = 88, kPlaneName = 91;
constexpr uint32_t kDelimited = 2, kLoadErrorEvent = 767, kTextFormat = 0x229994;
constexpr uint32_t kNameFormat = 0x2377a8, kIndexedNameFormat = 0x237798;
constexpr uint32_t kLogDevice = 0x296190, kWarningDevice = 0x2c2efc;
constexpr uint32_t kElementBufferBytes = 2048, kNameChars = 64;

uint32_t Structure(uint32_t self) { return Read32(self + 92); }
uint32_t ElementAt(uint32_t base, uint32_t member, uint32_t j) {
    return base + Read32(member + kOffset) + j * Read32(member + kElementSize);
}

// Runs `visit(member)` for each property member of a structure, its own before those it
// inherits, over a field iterator {structure, field} on the guest stack; `visit` returns
// false to stop.
template <class F>
void EachMember(GuestContext* ctx, uint32_t structure, uint32_t ret_begin, uint32_t ret_next, F visit) {
    ctx->esp -= 8;
    const uint32_t iterator = ctx->esp;
    CallThiscall(ctx, ret_begin, field_iterator_begin, iterator, structure);
    while (Read32(iterator + 4) != 0) {
        if (!visit(Read32(iterator + 4))) break;
        Write32(iterator + 4, Read32(Read32(iterator + 4) + 44));
        CallThiscall(ctx, ret_next, field_iterator_next, iterator);
        YieldCheck(ctx);
    }
    ctx->esp += 8;
}

void Warn(GuestContext* ctx, uint32_t ret, uint32_t device_global, uint32_t text) {
    CallCdecl(ctx, ret, output_device_logf_event, Read32(device_global), kLoadErrorEvent, text);
}

// The packed vector: the rounded components as offsets from a bias sized by the largest
// magnitude. Locals: [esp] bits, [esp+4..+12] the three values.
void NetVector(GuestContext* ctx, uint32_t archive, uint32_t item) {
    ctx->esp -= 16;
    const uint32_t bits_at = ctx->esp, values = ctx->esp + 4;
    int32_t largest = 0;
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t v = FpuToInt32(ctx, ReadF32(item + 4 * i));
        Write32(values + 4 * i, v);
        const uint32_t magnitude = S32(v) < 0 ? 0u - v : v;
        if (i == 0 || S32(magnitude) > largest) largest = S32(magnitude);
    }
    CallCdecl(ctx, 0x49c5d, ceil_log2, static_cast<uint32_t>(largest) + 1);
    uint32_t b = Lo8(ctx->eax);
    if (b == 0) b = 1;
    if (b > 16) b = 16;
    Write32(bits_at, b - 1);
    CallThiscall(ctx, 0x49cb6, VirtualTarget(archive, kArchiveSlotBelow), archive, bits_at, 16u);
    const uint32_t bits = Read32(bits_at);
    const uint32_t bias = Shl<uint32_t>(1, bits + 1), max = Shl<uint32_t>(1, bits + 2);
    for (uint32_t i = 0; i < 3; ++i) {
        Write32(values + 4 * i, Read32(values + 4 * i) + bias);
        CallThiscall(ctx, 0x49cf0 + 0x14 * i, VirtualTarget(archive, kArchiveSlotBelow), archive, values + 4 * i, max);
    }
    if (Read32(archive + 16) != 0)
        for (uint32_t i = 0; i < 3; ++i)
            WriteF32(item + 4 * i, static_cast<float>(S32(Read32(values + 4 * i) - bias)));
    ctx->esp += 16;
}

// The packed plane: the low 16 bits of each rounded component.
void NetPlane(GuestContext* ctx, uint32_t archive, uint32_t item) {
    ctx->esp -= 16;
    const uint32_t values = ctx->esp;
    for (uint32_t i = 0; i < 4; ++i) Write32(values + 4 * i, FpuToInt32(ctx, ReadF32(item + 4 * i)));
    for (uint32_t i = 0; i < 4; ++i)
        CallThiscall(ctx, 0x49e40 + 0x12 * i, VirtualTarget(archive, kArchiveSlotBytes), archive, values + 4 * i, 2u);
    if (Read32(archive + 16) != 0)
        for (uint32_t i = 0; i < 4; ++i) WriteF32(item + 4 * i, static_cast<float>(S32(Sx16(Read16(values + 4 * i)))));
    ctx->esp += 16;
}

// The packed rotation: per component a one-bit flag and, when set, the high byte of the
// low 16 bits. Locals: [esp] the flag, [esp+4..+12] the three bytes.
void NetRotation(GuestContext* ctx, uint32_t archive, uint32_t item) {
    ctx->esp -= 16;
    const uint32_t flag = ctx->esp, bytes = ctx->esp + 4;
    for (uint32_t i = 0; i < 3; ++i) Write32(bytes + 4 * i, Sar<uint32_t>(Read32(item + 4 * i), 8) & 0xFF);
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t byte = bytes + 4 * i;
        Write32(flag, Read8(byte) != 0 ? 1 : 0);
        CallThiscall(ctx, 0x49ed0 + 0x28 * i, VirtualTarget(archive, kArchiveSlotBits), archive, flag, 1u);
        if (Read32(flag) != 0)
            CallThiscall(ctx, 0x49ee5 + 0x28 * i, VirtualTarget(archive, kArchiveSlotBytes), archive, byte, 1u);
        else
            Write8(byte, 0);
    }
    if (Read32(archive + 16) != 0)
        for (uint32_t i = 0; i < 3; ++i) Write32(item + 4 * i, static_cast<uint32_t>(Read8(bytes + 4 * i)) << 8);
    ctx->esp += 16;
}

// Passes the value text at `at` for a member nobody takes: stops at the end of the line
// or, outside parentheses, at ')' or ','; quoted texts are passed whole. 0 on failure.
uint32_t SkipValue(GuestContext* ctx, uint32_t at) {
    int32_t depth = 0;
    for (;; at += 2) {
        const uint16_t c = Read16(at);
        if (c == 0 || c == 10 || c == 13) break;
        if (depth == 0 && (c == 0x29 || c == 0x2C)) break;
        if (c == 0x28) {
            ++depth;
        } else if (c == 0x29) {
            --depth;
        } else if (c == 0x22) {
            for (at += 2; Read16(at) != 0x22; at += 2) {
                const uint16_t q = Read16(at);
                if (q == 0 || q == 10 || q == 13) {
                    Warn(ctx, 0x4a3f5, kWarningDevice, 0x237904);
                    return 0;
                }
                YieldCheck(ctx);
            }
        }
        YieldCheck(ctx);
    }
    if (depth > 0) {
        Warn(ctx, 0x4a41c, kLogDevice, 0x237860);
        return 0;
    }
    return at;
}

// The member part of the import: "(Name=value,Name[2]=value)"; eax = the position after
// ')' or 0. Locals: [esp] the name word, [esp+4] the name buffer.
uint32_t ImportMembers(GuestContext* ctx, uint32_t self, uint32_t at, uint32_t item, uint32_t port) {
    if (Read16(at) != 0x28) {
        Warn(ctx, 0x4a1f0, kLogDevice, 0x2377e8);
        return 0;
    }
    at += 2;
    ctx->esp -= 4 + 2 * kNameChars;
    const uint32_t name_word = ctx->esp, name = ctx->esp + 4;
    uint32_t result = 0;
    for (;;) {
        if (Read16(at) == 0x29) {
            result = at + 2;
            break;
        }
        uint32_t n = 0;
        for (; n < kNameChars - 1; ++n, at += 2) {
            const uint16_t c = Read16(at);
            if (c == 0 || c == 0x3D || c == 0x5B) break;
            Write16(name + 2 * n, c);
        }
        Write16(name + 2 * n, 0);
        uint32_t index = 0;
        if (Read16(at) == 0x5B) {
            at += 2;
            uint32_t end = at;
            while (Read16(end) >= 0x30 && Read16(end) <= 0x39) end += 2;
            if (Read16(end) != 0x5D) {
                Warn(ctx, 0x4a27e, kLogDevice, 0x237990);
                break;
            }
            CallCdecl(ctx, 0x4a28c, wcs_to_int, at);
            index = ctx->eax;
            at = end + 2;
        }
        if (Read16(at) != 0x3D) {
            Warn(ctx, 0x4a2b4, kLogDevice, 0x237940);
            break;
        }
        at += 2;
        CallThiscall(ctx, 0x4a2d0, name_find_or_add, name_word, name, 0u);
        bool imported = false, failed = false;
        const uint32_t wanted = Read32(name_word);
        if (wanted != 0) {
            EachMember(ctx, Structure(self), 0x4a2e6, 0x4a38f, [&](uint32_t m) {
                if (Read32(m + 32) != wanted || S32(index) < 0 || S32(index) >= S32(Read32(m + kDimension)) ||
                    Read32(m + kDimension) * Read32(m + kElementSize) == 0)
                    return true;
                CallThiscall(ctx, 0x4a330, VirtualTarget(m, kSlotExportable), m);
                if (ctx->eax == 0) return true;
                CallThiscall(ctx, 0x4a360, VirtualTarget(m, kSlotImport), m, at, ElementAt(item, m, index), port | kDelimited);
                if (ctx->eax == 0) {
                    failed = true;
                    return false;
                }
                at = ctx->eax;
                imported = true;
                return true;
            });
        }
        if (failed) break;
        if (!imported && (at = SkipValue(ctx, at)) == 0) break;
        if (Read16(at) == 0x2C) {
            at += 2;
        } else if (Read16(at) != 0x29) {
            Warn(ctx, 0x4a44c, kLogDevice, 0x237828);
            break;
        }
        YieldCheck(ctx);
    }
    ctx->esp += 4 + 2 * kNameChars;
    return result;
}
}  // namespace
}  // namespace guest

// Slot 31 (archive, item), ret 8: the structure announced, then its own layout serialises it.
GUEST_FUNCTION(0x469f0, struct_property_serialize_item) {
    const uint32_t self = ctx->ecx, archive = Arg(ctx, 0), item = Arg(ctx, 1);
    CallThiscall(ctx, 0x46a02, VirtualTarget(archive, kArchiveSlotDepends), archive, Structure(self));
    const uint32_t structure = Structure(self);
    CallThiscall(ctx, 0x46a13, VirtualTarget(structure, kStructSlotSerialize), structure, archive, item);
    return Ret(ctx, 8);
}
// The fill bytes before the routine run into it.
GUEST_ENTRY(0x469ee, struct_property_serialize_item_469ee) { return TailCall(ctx, struct_property_serialize_item); }

// this-call (archive), ret 4: the base fields, then the structure as an object reference.
GUEST_FUNCTION(0x46a20, struct_property_serialize) {
    PropertyGuarded(ctx, 0x236b14, 4, [&] {
        const uint32_t archive = PropertyGuardedArg(ctx, 0);
        CallThiscall(ctx, 0x46a48, property_serialize, ctx->esi, archive);
        CallThiscall(ctx, 0x46a58, VirtualTarget(archive, kArchiveSlotObject), archive, ctx->esi + 92);
    });
}
// The bytes before the routine decode into a run into it.
GUEST_ENTRY(0x46a15, struct_property_serialize_46a15) { return TailCall(ctx, struct_property_serialize); }

// Slot 30 (device), ret 4: the structure's type name.
GUEST_FUNCTION(0x46ac0, struct_property_export_type) {
    PropertyGuarded(ctx, 0x236b4c, 4, [&] {
        const uint32_t device = PropertyGuardedArg(ctx, 0), structure = Structure(ctx->esi);
        CallThiscall(ctx, 0x46ae8, VirtualTarget(structure, kStructSlotTypeName), structure);
        CallCdecl(ctx, 0x46af6, output_device_logf, device, kTextFormat, ctx->eax);
    });
}

// Slot 38 (item), ret 4: each member that needs destroying, for each element of this
// property; the others are left as they are.
GUEST_FUNCTION(0x46b70, struct_property_destroy_value) {
    const uint32_t self = ctx->ecx, item = Arg(ctx, 0);
    Push(ctx, self);
    for (uint32_t m = Read32(Structure(self) + kDestroyList); m != 0; m = Read32(m + kNextDestroy)) {
        for (uint32_t j = 0; S32(j) < S32(Read32(self + kDimension)); ++j) {
            CallThiscall(ctx, 0x46ba0, VirtualTarget(m, kSlotDestroy), m,
                         item + j * Read32(self + kElementSize) + Read32(m + kOffset));
            YieldCheck(ctx);
        }
        YieldCheck(ctx);
    }
    ctx->ecx = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_ENTRY(0x46b67, struct_property_destroy_value_46b67) { return TailCall(ctx, struct_property_destroy_value); }

// Slot 28 (A, B or 0), ret 8: 1 when every element of every member compares equal.
GUEST_FUNCTION(0x49b50, struct_property_identical) {
    const uint32_t self = ctx->ecx, a = Arg(ctx, 0), b = Arg(ctx, 1);
    Push(ctx, self);
    uint32_t result = 1;
    EachMember(ctx, Structure(self), 0x49b7a, 0x49bf4, [&](uint32_t m) {
        for (uint32_t j = 0; S32(j) < S32(Read32(m + kDimension)); ++j) {
            CallThiscall(ctx, 0x49be6, VirtualTarget(m, kSlotIdentical), m, ElementAt(a, m, j),
                         b != 0 ? ElementAt(b, m, j) : 0u);
            if (ctx->eax == 0) {
                result = 0;
                return false;
            }
            YieldCheck(ctx);
        }
        return true;
    });
    ctx->ecx = Pop(ctx);
    ctx->eax = result;
    return Ret(ctx, 8);
}

// Slot 32 (archive, package map, item), ret 12: eax = 1. Vectors, planes and rotations
// are packed; other structures go member by member, skipping members the map leaves out.
GUEST_FUNCTION(0x49c00, struct_property_net_serialize_item) {
    const uint32_t self = ctx->ecx, archive = Arg(ctx, 0), map = Arg(ctx, 1), item = Arg(ctx, 2);
    Push(ctx, self);
    const uint32_t structure = Structure(self), name = Read32(structure + 32);
    if (name == kVectorName) {
        NetVector(ctx, archive, item);
    } else if (name == kPlaneName) {
        NetPlane(ctx, archive, item);
    } else if (name == kRotationName) {
        NetRotation(ctx, archive, item);
    } else {
        EachMember(ctx, structure, 0x49fb8, 0x4a00e, [&](uint32_t m) {
            CallThiscall(ctx, 0x49fd0, VirtualTarget(map, kMapSlotIndex), map, m);
            if (ctx->eax == 0xFFFFFFFF) return true;
            for (uint32_t j = 0; S32(j) < S32(Read32(m + kDimension)); ++j) {
                CallThiscall(ctx, 0x49ff4, VirtualTarget(m, kSlotNetItem), m, archive, map, ElementAt(item, m, j));
                YieldCheck(ctx);
            }
            return true;
        });
    }
    ctx->ecx = Pop(ctx);
    ctx->eax = 1;
    return Ret(ctx, 12);
}

// Slot 33 (buffer, item, default or 0, port flags (not read)), ret 16: "(Name=value,...)"
// of the exportable elements that differ from their default; nothing at all when none does.
GUEST_FUNCTION(0x4a030, struct_property_export_text_item) {
    PropertyGuarded(ctx, 0x237758, 16, [&] {
        const uint32_t self = ctx->esi, item = PropertyGuardedArg(ctx, 1), def = PropertyGuardedArg(ctx, 2);
        uint32_t out = PropertyGuardedArg(ctx, 0), count = 0;
        ctx->esp -= kElementBufferBytes;
        const uint32_t element = ctx->esp;
        EachMember(ctx, Structure(self), 0x4a06e, 0x4a15a, [&](uint32_t m) {
            CallThiscall(ctx, 0x4a08a, VirtualTarget(m, kSlotExportable), m);
            if (ctx->eax == 0) return true;
            for (uint32_t j = 0; S32(j) < S32(Read32(m + kDimension)); ++j) {
                CallThiscall(ctx, 0x4a0b0, VirtualTarget(m, kSlotExportText), m, j, element, item, def, kDelimited);
                if (ctx->eax == 0) continue;
                Write16(out, count == 0 ? 0x28 : 0x2C);
                ++count;
                out += 2;
                const uint32_t name = objects::NameText(Read32(m + 32));
                if (Read32(m + kDimension) == 1)
                    CallCdecl(ctx, 0x4a0f4, wcs_format_1024, out, kNameFormat, name);
                else
                    CallCdecl(ctx, 0x4a10c, wcs_format_1024, out, kIndexedNameFormat, name, j);
                out += 2 * ctx->eax;
                CallCdecl(ctx, 0x4a128, wcs_format_1024, out, kTextFormat, element);
                out += 2 * ctx->eax;
                YieldCheck(ctx);
            }
            return true;
        });
        if (count > 0) {
            Write16(out, 0x29);
            Write16(out + 2, 0);
        }
        ctx->esp += kElementBufferBytes;
    });
}

// Slot 34 (text, item, port flags), ret 12: eax = the position after ')', or 0 after a
// warning (event 767). Members imported before a failure keep their new values.
GUEST_FUNCTION(0x4a1c0, struct_property_import_text) {
    PropertyGuarded(ctx, 0x2377b0, 12, [&] {
        const uint32_t text = PropertyGuardedArg(ctx, 0), item = PropertyGuardedArg(ctx, 1),
                       port = PropertyGuardedArg(ctx, 2);
        ctx->eax = ImportMembers(ctx, ctx->esi, text, item, port);
    });
}

// Slot 36 (destination, source), ret 8: each member copies all its elements.
GUEST_FUNCTION(0x4a4c0, struct_property_copy_single) {
    const uint32_t self = ctx->ecx, dst = Arg(ctx, 0), src = Arg(ctx, 1);
    Push(ctx, self);
    EachMember(ctx, Structure(self), 0x4a4e2, 0x4a51a, [&](uint32_t m) {
        CallThiscall(ctx, 0x4a508, VirtualTarget(m, kSlotCopyAll), m, dst + Read32(m + kOffset), src + Read32(m + kOffset));
        return true;
    });
    ctx->ecx = Pop(ctx);
    return Ret(ctx, 8);
}

GUEST_RETHROW_FUNCLET(0x46a74, struct_property_serialize_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x46a88, struct_property_serialize_unwind_funclet) { PropertyUnwindFunclet<0x46a88, 0x236b14>(ctx); }
GUEST_RETHROW_FUNCLET(0x46b1b, struct_property_export_type_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x46b2f, struct_property_export_type_unwind_funclet) { PropertyUnwindFunclet<0x46b2f, 0x236b4c>(ctx); }
GUEST_RETHROW_FUNCLET(0x4a175, struct_property_export_text_item_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x4a189, struct_property_export_text_item_unwind_funclet) { PropertyUnwindFunclet<0x4a189, 0x237758>(ctx); }
GUEST_RETHROW_FUNCLET(0x4a474, struct_property_import_text_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x4a488, struct_property_import_text_unwind_funclet) { PropertyUnwindFunclet<0x4a488, 0x2377b0>(ctx); }

// Entries inside the loops whose register state is not known.
GUEST_UNTRANSLATED_ENTRY(0x49bdd, struct_property_identical_49bdd);
GUEST_UNTRANSLATED_ENTRY(0x49c88, struct_property_net_serialize_item_49c88);
GUEST_UNTRANSLATED_ENTRY(0x49f98, struct_property_net_serialize_item_49f98);
GUEST_UNTRANSLATED_ENTRY(0x49f9b, struct_property_net_serialize_item_49f9b);
GUEST_UNTRANSLATED_ENTRY(0x4a000, struct_property_net_serialize_item_4a000);
GUEST_UNTRANSLATED_ENTRY(0x4a3ae, struct_property_import_text_4a3ae);
