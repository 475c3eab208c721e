// The keyed-placement actor class actor2044: its class registration and link, its
// constructor and internal constructor, the seven operations on its table of 16 keys (the
// class's virtual operations at vtable offsets 212 to 236), the placement routines that put
// the actor at a key plus its base placement (store the base, capture, select, move to the
// current, other or selected key), the post-load step with the two marker fields, and the
// seven script natives over the key table. The tail of its source file: a guarded
// forwarding of the actor vector query, the serialiser of object2004's vertex influence,
// and the guard funclets of object2004's blended points.
// Key indices come from script code and saved games and nothing checks them on their way:
// the key operations clamp theirs to the table's 0..15, and every other path reaches the
// keys through these operations, so nothing outside the table is read or written. The
// index fields themselves keep the values they are given.
// The key routines' frame handlers and catch slots are not known here: each runs under
// a host guard that appends its name text when an exception passes, and the funclet entries
// stay untranslated (nothing reaches them). Return addresses are chosen inside each routine.
#include "guest/engine/particles/actor_native_frame.h"
#include "guest/engine/maths/frame_words.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x69260, object_property_flag_update);
GUEST_EXTERN(0x69330, object_flag392_update);
GUEST_EXTERN(0xe3980, object84_c_attached_line_check);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x18fc82, crt_eh_vector_constructor_iterator);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

namespace guest {
namespace {
constexpr uint32_t kGamePackage = 0x230498;
constexpr ClassRef kActor2044{0x448ba4, 0xb6a50, 0xb68b0, 0, kGamePackage};
constexpr ClassRef kActor1172B{0x448554, 0x8fc20, 0x8fab0, 0, kGamePackage};
constexpr ClassRow kActor2044Row{kActor2044, kActor1172B, kRootClass, 2044, 0x800, 0x24dc62, 0xb6a40,
                                 kNoStaticConstructor, 0x1a144b, 0x24dc34, 279};

// The constructor: the actor base's array, the vtable, and eight counted wide strings built
// through the runtime's vector constructor (an element constructor that leaves the string as
// the object system's zeroed memory has it; the string destructor's forwarder on unwinding).
constexpr uint32_t kActorVtable = 0x2472f0, kConstructHandler = 0x1a1436;
constexpr uint32_t kBaseArray = 928, kStrings = 1916, kStringBytes = 12, kStringCount = 8;
constexpr uint32_t kStringElementConstruct = 0x13b430, kStringElementDestroy = 0x1af90;

// The guarded query's frame: the object at [ebp-24] (the name funclet's), the catch slot
// [ebp-28] and the throw slot [ebp-20].
constexpr uint32_t kQueryHandler = 0x1a1460, kQueryLocals = 16, kQueryObject = 24, kQueryWords = 12;

// The vertex influence's serialised fields (the three bytes after the frame index are not).
struct InfluenceField {
    uint32_t offset, size;
};
constexpr InfluenceField kInfluenceFields[] = {{0, 1}, {4, 4}, {8, 4}, {12, 4}, {16, 4}, {20, 4}, {24, 4}, {28, 4}};
constexpr uint32_t kArchiveTransfer = 1;
// The transfers' return addresses: after the first sequence (20 bytes from the entry), the
// second (13 bytes on, the entry 0xb6dbc two bytes before its call), each further one 13 on.
constexpr uint32_t InfluenceReturn(uint32_t k) { return k == 0 ? 0xb6db4 : 0xb6dc1 + 13 * (k - 1); }

// Actor fields.
constexpr uint32_t kFlags = 392, kLevel = 508, kLocation = 620, kRotation = 632, kKind = 756, kReferenceWord = 776,
                   kModel = 820, kCollisionBits = 996;
constexpr uint32_t kSelectedKey = 1192, kCurrentKey = 1204, kOtherKey = 1208;
constexpr uint32_t kKeyPositions = 1296, kKeyRotations = 1488, kKeyValues = 1680, kLastKey = 15;
constexpr uint32_t kBasePosition = 1744, kCachedPosition = 1756, kMarkerVector = 1780, kBaseRotation = 1792,
                   kCachedRotation = 1804, kMarkerTriple = 1816;
constexpr uint32_t kNoKey = 255, kKindDropsModel = 11, kDroppedModelFlag = 0x800000;
// The marker fields after loading: immediates of the stores.
constexpr uint32_t kMarkerFloat = 0xC640E400;  // -12345.0
constexpr uint32_t kMarkerWords[3] = {123, 456, 789};

// The level and its collision hash and owned object.
constexpr uint32_t kLevelCollisionHash = 236, kLevelOwnedObject = 240;
constexpr uint32_t kHashAddSlot = 2, kHashRemoveSlot = 3;        // vtable offsets 8 and 12
constexpr uint32_t kOwnedPlacedSlot = 1, kOwnedNoKeySlot = 2;    // vtable offsets 4 and 8
constexpr uint32_t kLevelWideSwitch = 0x2c512c;

// The model's polygon records, each numbered by the post-load step.
constexpr uint32_t kModelPolygons = 84, kPolygonData = 40, kPolygonCount = 44, kPolygonBytes = 912,
                   kPolygonNumber = 836;

// Virtual operations of the actor, by slot (vtable offset / 4).
constexpr uint32_t kKeyCountSlot = 53, kKeyPositionSlot = 54, kKeyRotationSlot = 55, kKeyValueSlot = 56,
                   kSetKeyPositionSlot = 57, kSetKeyRotationSlot = 58, kSetKeyValueSlot = 59, kAfterSelectSlot = 31;

// An index of the key table, clamped to its 16 entries.
uint32_t TableIndex(uint32_t index) {
    if (S32(index) < 0) return 0;
    return S32(index) > S32(kLastKey) ? kLastKey : index;
}
// this-call (index), ret 4: eax = the entry of that index in the table at `table`.
void KeyAddress(GuestContext* ctx, uint32_t table, uint32_t stride) {
    ctx->eax = ctx->ecx + table + stride * TableIndex(Arg(ctx, 0));
    return Ret(ctx, 4);
}
// this-call (index, source), ret 8: `words` words from the source into that entry.
void SetKey(GuestContext* ctx, uint32_t table, uint32_t words) {
    const uint32_t entry = ctx->ecx + table + 4 * words * TableIndex(Arg(ctx, 0)), source = Arg(ctx, 1);
    for (uint32_t i = 0; i < words; ++i) Write32(entry + 4 * i, Read32(source + 4 * i));
    return Ret(ctx, 8);
}

// Three f32 sums and differences, each rounded to its store.
void AddVectors(uint32_t to, uint32_t a, uint32_t b) {
    for (uint32_t i = 0; i < 12; i += 4) WriteF32(to + i, ReadF32(a + i) + ReadF32(b + i));
}
void SubtractVectors(uint32_t to, uint32_t a, uint32_t b) {
    for (uint32_t i = 0; i < 12; i += 4) WriteF32(to + i, ReadF32(a + i) - ReadF32(b + i));
}
// Three 32-bit integer sums and differences; they wrap.
void AddRotations(uint32_t to, uint32_t a, uint32_t b) {
    for (uint32_t i = 0; i < 12; i += 4) Write32(to + i, Read32(a + i) + Read32(b + i));
}
void SubtractRotations(uint32_t to, uint32_t a, uint32_t b) {
    for (uint32_t i = 0; i < 12; i += 4) Write32(to + i, Read32(a + i) - Read32(b + i));
}
void ClearMarkers(uint32_t actor) {
    for (uint32_t i = 0; i < 12; i += 4) {
        Write32(actor + kMarkerVector + i, 0);
        Write32(actor + kMarkerTriple + i, 0);
    }
}

// The actor's key operations on esi; eax = what they return.
void KeyOperation(GuestContext* ctx, uint32_t ret, uint32_t slot, uint32_t index) {
    CallThiscall(ctx, ret, VirtualTarget(ctx->esi, slot), ctx->esi, index);
}
// The index field clamped to 0..count - 1 of the count operation, and written back: a
// negative index becomes 0, one at or above count - 1 becomes count - 1 (so -1 for a
// count of 0).
void ClampKeyField(GuestContext* ctx, uint32_t field, uint32_t ret) {
    CallThiscall(ctx, ret, VirtualTarget(ctx->esi, kKeyCountSlot), ctx->esi);
    const uint32_t last = ctx->eax - 1, index = Read32(field);
    if (S32(index) < 0)
        Write32(field, 0);
    else if (S32(index) >= S32(last))
        Write32(field, last);
}

// The collision bracket around a placement of the actor in esi: out of the level's
// collision hash before, back in after, each when the actor's bit 0 of +996 says it is
// hashed and the level has a hash.
uint32_t HashOfHashedActor(uint32_t actor) {
    if ((Read32(actor + kCollisionBits) & 1) == 0) return 0;
    return Read32(Read32(actor + kLevel) + kLevelCollisionHash);
}
void HashCall(GuestContext* ctx, uint32_t slot, uint32_t ret) {
    if (const uint32_t hash = HashOfHashedActor(ctx->esi); hash != 0)
        CallThiscall(ctx, ret, VirtualTarget(hash, slot), hash, ctx->esi);
}
// The level's owned object (+240), when there is one, is handed the actor.
void TellOwnedObject(GuestContext* ctx, uint32_t slot, uint32_t ret) {
    if (const uint32_t owned = Read32(Read32(ctx->esi + kLevel) + kLevelOwnedObject); owned != 0)
        CallThiscall(ctx, ret, VirtualTarget(owned, slot), owned, ctx->esi);
}

// The three moves: to the current key (255 = no key: only the owned object is told),
// the other key (clamped like the current one), and the selected key (unclamped; the
// markers are cleared before the owned object is told).
struct MoveRow {
    uint32_t name_text, key_field;
    bool has_no_key, clamps, clears_markers;
    uint32_t ret_no_key, ret_count, ret_remove, ret_position, ret_rotation, ret_add, ret_placed;
};
constexpr MoveRow kToCurrentKey{0x24db98, kCurrentKey, true, true, false,
                                0xb61d0, 0xb61f0, 0xb621a, 0xb624b, 0xb6284, 0xb62c6, 0xb62e8};
constexpr MoveRow kToOtherKey{0x24dbd0, kOtherKey, false, true, false,
                              // tree-check return-address: there is no 255 case, so the zero's call is never made
                              0, 0xb6380, 0xb63aa, 0xb63db, 0xb6414, 0xb6440, 0xb6462};
constexpr MoveRow kToSelectedKey{0x24dc08, kSelectedKey, false, false, true,
                                 // tree-check return-address: no 255 case and no clamp, so the zeros' calls are never made
                                 0, 0, 0xb650a, 0xb653b, 0xb6574, 0xb65a0, 0xb65ee};

// this-call. esi = the actor, its host guard below the saved esi.
void MoveToKeyBody(GuestContext* ctx, const MoveRow& row, bool at_rotation_sum) {
    if (at_rotation_sum) goto rotation_sum;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, row.name_text);
    if (row.has_no_key && Read32(ctx->esi + row.key_field) == kNoKey) {
        TellOwnedObject(ctx, kOwnedNoKeySlot, row.ret_no_key);
        goto done;
    }
    if (row.clamps) ClampKeyField(ctx, ctx->esi + row.key_field, row.ret_count);
    HashCall(ctx, kHashRemoveSlot, row.ret_remove);
    KeyOperation(ctx, row.ret_position, kKeyPositionSlot, Read32(ctx->esi + row.key_field));
    AddVectors(ctx->esi + kLocation, ctx->eax, ctx->esi + kBasePosition);
    KeyOperation(ctx, row.ret_rotation, kKeyRotationSlot, Read32(ctx->esi + row.key_field));
rotation_sum:  // 0xb6284 (the current key): esi = the actor, eax = the key's rotation, guard as above
    AddRotations(ctx->esi + kRotation, ctx->eax, ctx->esi + kBaseRotation);
    HashCall(ctx, kHashAddSlot, row.ret_add);
    if (row.clears_markers) ClearMarkers(ctx->esi);
    TellOwnedObject(ctx, kOwnedPlacedSlot, row.ret_placed);
done:
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// The natives: a getter copies `words` words from what its operation returns.
constexpr ActorNative kNoParameters{0}, kIndexParameter{4}, kIndexAndWord{8}, kIndexAndVector{16};
constexpr uint32_t kIndexLocal = 0, kValueLocal = 4;

void KeyGetterNative(GuestContext* ctx, uint32_t slot, uint32_t words, uint32_t ret_fetch, uint32_t ret_call) {
    ActorNativeEnter(ctx, kIndexParameter);
    Write32(ctx->esp + kIndexLocal, 0);
    ActorNativeFetch(ctx, kIndexLocal, ret_fetch);
    ActorNativeParamsDone(ctx);
    CallThiscall(ctx, ret_call, VirtualTarget(ctx->edi, slot), ctx->edi, Read32(ctx->esp + kIndexLocal));
    CopyWords(ActorNativeResult(ctx, kIndexParameter), ctx->eax, words);
    return ActorNativeLeave(ctx, kIndexParameter);
}
// A setter hands its operation the index and the address of the value it fetched.
void KeySetterNative(GuestContext* ctx, const ActorNative& n, uint32_t slot, uint32_t ret_fetch_index,
                     uint32_t ret_fetch_value, uint32_t ret_call, bool from_value_fetch) {
    if (from_value_fetch) goto value_fetch;
    ActorNativeEnter(ctx, n);
    Write32(ctx->esp + kIndexLocal, 0);
    if (n.locals == kIndexAndWord.locals) Write32(ctx->esp + kValueLocal, 0);  // a 12-byte local is not preset
    ActorNativeFetch(ctx, kIndexLocal, ret_fetch_index);
value_fetch:  // 0xb6873 (the value setter): esi = the frame, edi = the actor, the index fetched, the value preset
    ActorNativeFetch(ctx, kValueLocal, ret_fetch_value);
    ActorNativeParamsDone(ctx);
    CallThiscall(ctx, ret_call, VirtualTarget(ctx->edi, slot), ctx->edi, Read32(ctx->esp + kIndexLocal),
                 ctx->esp + kValueLocal);
    return ActorNativeLeave(ctx, n);
}

// cdecl (archive, influence), eax = the archive: the eight transfers in field order.
// esi = the influence, edi = the archive. From the second transfer (0xb6dbc): its two
// arguments pushed over the saved edi and esi, esi and edi loaded.
void VertexInfluenceSerializeBody(GuestContext* ctx, bool from_second) {
    uint32_t k = 0;
    if (from_second) {
        k = 1;
        goto call;
    }
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, 0xc);
    ctx->esi = Stack(ctx, 0x10);
    for (; k < std::size(kInfluenceFields); ++k) {
        PushArgs(ctx, ctx->esi + kInfluenceFields[k].offset, kInfluenceFields[k].size);
    call:
        ctx->ecx = ctx->edi;
        Call(ctx, InfluenceReturn(k), VirtualTarget(ctx->edi, kArchiveTransfer));
    }
    ctx->eax = ctx->edi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0xb68b0, class_link_actor2044) { ClassLinkInline(ctx, kActor2044Row); }
GUEST_FUNCTION(0xb6a50, class_register_actor2044) { ClassRegisterInline(ctx, kActor2044Row); }

// ---- construction ----

// this-call on the new object's memory: eax = this. A guard frame without a frame pointer,
// its state 0 once the root object part stands.
GUEST_FUNCTION(0xb69c0, actor2044_construct) {
    GuardFrameEnterNoFp(ctx, kConstructHandler);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0xb69e2, object_base_construct, ctx->esi);
    SetStack(ctx, 0x14, 0);
    for (uint32_t i = 0; i < 12; i += 4) Write32(ctx->esi + kBaseArray + i, 0);
    Write32(ctx->esi, kActorVtable);
    CallStdcall(ctx, 0xb6a1b, crt_eh_vector_constructor_iterator, ctx->esi + kStrings, kStringBytes, kStringCount,
                kStringElementConstruct, kStringElementDestroy);
    ctx->eax = ctx->esi;
    GuardFrameLeaveNoFp(ctx);
    return Ret(ctx);
}
// cdecl (memory): the constructor on it; 0 does nothing.
GUEST_FUNCTION(0xb6a40, actor2044_internal_construct) { ClassInternalConstruct(ctx, actor2044_construct); }

// ---- key operations ----

// this-call: eax = 16, the size of the key table.
GUEST_FUNCTION(0xb5ab0, actor2044_key_count) {
    ctx->eax = kLastKey + 1;
    return Ret(ctx);
}
GUEST_FUNCTION(0xb5ac0, actor2044_key_position) { KeyAddress(ctx, kKeyPositions, 12); }
GUEST_FUNCTION(0xb5ae0, actor2044_key_rotation) { KeyAddress(ctx, kKeyRotations, 12); }
GUEST_FUNCTION(0xb5b00, actor2044_key_value) { KeyAddress(ctx, kKeyValues, 4); }
// In the padding before the value accessor: the same routine.
GUEST_ENTRY(0xb5afb, actor2044_key_value_b5afb) { return TailCall(ctx, actor2044_key_value); }
GUEST_FUNCTION(0xb5b10, actor2044_set_key_position) { SetKey(ctx, kKeyPositions, 3); }
GUEST_FUNCTION(0xb5b40, actor2044_set_key_rotation) { SetKey(ctx, kKeyRotations, 3); }
GUEST_FUNCTION(0xb5b70, actor2044_set_key_value) { SetKey(ctx, kKeyValues, 1); }

// ---- placement ----

// this-call: base position = location, base rotation = rotation.
GUEST_FUNCTION(0xb5bb0, actor2044_store_base_placement) {
    CopyWords(ctx->ecx + kBasePosition, ctx->ecx + kLocation, 3);
    CopyWords(ctx->ecx + kBaseRotation, ctx->ecx + kRotation, 3);
    return Ret(ctx);
}

// this-call: the actor base's post-load step; without the level-wide switch a set word
// +776 drops the model reference (kind 11 also takes flag 0x800000); the markers are set
// and the model's polygon records numbered. esi = the actor.
GUEST_FUNCTION(0xb5bf0, actor2044_post_load) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24db18);
    CallThiscall(ctx, 0xb5c1b, object_property_flag_update, ctx->esi);
    if (Read32(kLevelWideSwitch) == 0 && Read32(ctx->esi + kReferenceWord) != 0) {
        Write32(ctx->esi + kModel, 0);
        if (Read8(ctx->esi + kKind) == kKindDropsModel)
            Write32(ctx->esi + kFlags, Read32(ctx->esi + kFlags) | kDroppedModelFlag);
    }
    for (uint32_t i = 0; i < 3; ++i) {
        Write32(ctx->esi + kMarkerVector + 4 * i, kMarkerFloat);
        Write32(ctx->esi + kMarkerTriple + 4 * i, kMarkerWords[i]);
    }
    if (const uint32_t model = Read32(ctx->esi + kModel); model != 0) {
        if (const uint32_t polygons = Read32(model + kModelPolygons); polygons != 0) {
            for (uint32_t i = 0; S32(i) < S32(Read32(polygons + kPolygonCount)); ++i) {
                Write32(Read32(polygons + kPolygonData) + kPolygonBytes * i + kPolygonNumber, i);
                YieldCheck(ctx);
            }
        }
    }
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0xb5cd3, actor2044_post_load_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb5ce7, actor2044_post_load_unwind_funclet);

// this-call: with selected key 0 the base follows the present placement; with key k the
// key takes the placement relative to key 0 and the base, and its values are cached.
// Either way the location becomes key k's position plus the base. esi = the actor; the
// 12-byte local below the saved esi, the host guard below it. The differences of a key's
// placement are taken on the x87 stack and rounded at their stores.
GUEST_FUNCTION(0xb5d20, actor2044_capture_placement) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ctx->esp -= 12;
    const uint32_t local = ctx->esp;
    HostGuardEnter(ctx, 0x24db3c);
    const uint32_t a = ctx->esi, k = Read32(a + kSelectedKey);
    if (k == 0) {
        SubtractVectors(a + kBasePosition, a + kLocation, a + kCachedPosition);
        SubtractRotations(a + kBaseRotation, a + kRotation, a + kCachedRotation);
    } else {
        KeyOperation(ctx, 0xb5d6c, kKeyPositionSlot, 0);
        for (uint32_t i = 0; i < 12; i += 4) {
            const double placed = double(ReadF32(ctx->eax + i)) + double(ReadF32(a + kBasePosition + i));
            WriteF32(local + i, static_cast<float>(double(ReadF32(a + kLocation + i)) - placed));
        }
        CallThiscall(ctx, 0xb5dc8, VirtualTarget(a, kSetKeyPositionSlot), a, k, local);
        KeyOperation(ctx, 0xb5dd4, kKeyRotationSlot, 0);
        for (uint32_t i = 0; i < 12; i += 4)
            Write32(local + i, Read32(a + kRotation + i) - (Read32(ctx->eax + i) + Read32(a + kBaseRotation + i)));
        CallThiscall(ctx, 0xb5e22, VirtualTarget(a, kSetKeyRotationSlot), a, k, local);
        KeyOperation(ctx, 0xb5e2e, kKeyPositionSlot, k);
        CopyWords(a + kCachedPosition, ctx->eax, 3);
        KeyOperation(ctx, 0xb5e52, kKeyRotationSlot, k);
        CopyWords(a + kCachedRotation, ctx->eax, 3);
    }
    KeyOperation(ctx, 0xb5ee0, kKeyPositionSlot, k);
    AddVectors(a + kLocation, ctx->eax, a + kBasePosition);
    HostGuardLeave(ctx);
    ctx->esp += 12;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0xb5f38, actor2044_capture_placement_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb5f4c, actor2044_capture_placement_unwind_funclet);

// this-call: the actor base's form of the step; with the level-wide switch on, the
// selected key is clamped, the base rebuilt from the old cached key, the new key cached and
// the actor placed at it, then the actor's virtual operation at offset 124. esi = the actor.
GUEST_FUNCTION(0xb5f70, actor2044_select_key) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24db68);
    CallThiscall(ctx, 0xb5f9b, object_flag392_update, ctx->esi);
    if (Read32(kLevelWideSwitch) != 0) {
        const uint32_t a = ctx->esi;
        ClampKeyField(ctx, a + kSelectedKey, 0xb5fb8);
        SubtractVectors(a + kBasePosition, a + kLocation, a + kCachedPosition);
        SubtractRotations(a + kBaseRotation, a + kRotation, a + kCachedRotation);
        KeyOperation(ctx, 0xb603a, kKeyPositionSlot, Read32(a + kSelectedKey));
        CopyWords(a + kCachedPosition, ctx->eax, 3);
        KeyOperation(ctx, 0xb605e, kKeyRotationSlot, Read32(a + kSelectedKey));
        CopyWords(a + kCachedRotation, ctx->eax, 3);
        AddVectors(a + kLocation, a + kCachedPosition, a + kBasePosition);
        AddRotations(a + kRotation, a + kCachedRotation, a + kBaseRotation);
        CallThiscall(ctx, 0xb60e8, VirtualTarget(a, kAfterSelectSlot), a);
    }
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0xb611c, actor2044_select_key_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb6130, actor2044_select_key_unwind_funclet);

// this-call: marker vector and marker triple = 0.
GUEST_FUNCTION(0xb6150, actor2044_clear_markers) {
    ClearMarkers(ctx->ecx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0xb617f, actor2044_clear_markers_b617f);

GUEST_FUNCTION(0xb61a0, actor2044_move_to_current_key) { MoveToKeyBody(ctx, kToCurrentKey, false); }
GUEST_ENTRY(0xb6284, actor2044_move_to_current_key_b6284) { MoveToKeyBody(ctx, kToCurrentKey, true); }
GUEST_UNTRANSLATED_ENTRY(0xb6315, actor2044_move_to_current_key_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb6329, actor2044_move_to_current_key_unwind_funclet);

GUEST_FUNCTION(0xb6350, actor2044_move_to_other_key) { MoveToKeyBody(ctx, kToOtherKey, false); }
GUEST_UNTRANSLATED_ENTRY(0xb648e, actor2044_move_to_other_key_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb64a2, actor2044_move_to_other_key_unwind_funclet);

GUEST_FUNCTION(0xb64c0, actor2044_move_to_selected_key) { MoveToKeyBody(ctx, kToSelectedKey, false); }
GUEST_UNTRANSLATED_ENTRY(0xb661b, actor2044_move_to_selected_key_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb662f, actor2044_move_to_selected_key_unwind_funclet);

// ---- script natives ----
// Each calls its key operation on its own actor, so a subclass's operation serves it.

GUEST_FUNCTION(0xb5b90, actor2044_native_key_count) {
    ActorNativeEnter(ctx, kNoParameters);
    ActorNativeParamsDone(ctx);
    CallThiscall(ctx, 0xb5ba3, VirtualTarget(ctx->edi, kKeyCountSlot), ctx->edi);
    Write32(ActorNativeResult(ctx, kNoParameters), ctx->eax);
    return ActorNativeLeave(ctx, kNoParameters);
}
GUEST_FUNCTION(0xb6650, actor2044_native_get_key_position) {
    KeyGetterNative(ctx, kKeyPositionSlot, 3, 0xb6674, 0xb6688);
}
GUEST_FUNCTION(0xb66b0, actor2044_native_get_key_rotation) {
    KeyGetterNative(ctx, kKeyRotationSlot, 3, 0xb66d4, 0xb66e8);
}
GUEST_FUNCTION(0xb6710, actor2044_native_get_key_value) { KeyGetterNative(ctx, kKeyValueSlot, 1, 0xb6734, 0xb6748); }
GUEST_FUNCTION(0xb6760, actor2044_native_set_key_position) {
    KeySetterNative(ctx, kIndexAndVector, kSetKeyPositionSlot, 0xb6784, 0xb67a0, 0xb67b4, false);
}
GUEST_FUNCTION(0xb67d0, actor2044_native_set_key_rotation) {
    KeySetterNative(ctx, kIndexAndVector, kSetKeyRotationSlot, 0xb67f4, 0xb6810, 0xb6824, false);
}
GUEST_FUNCTION(0xb6840, actor2044_native_set_key_value) {
    KeySetterNative(ctx, kIndexAndWord, kSetKeyValueSlot, 0xb6868, 0xb6884, 0xb6898, false);
}
// In the padding before the value setter: the same routine.
GUEST_ENTRY(0xb683a, actor2044_native_set_key_value_b683a) { return TailCall(ctx, actor2044_native_set_key_value); }
GUEST_ENTRY(0xb6873, actor2044_native_set_key_value_b6873) {
    KeySetterNative(ctx, kIndexAndWord, kSetKeyValueSlot, 0xb6868, 0xb6884, 0xb6898, true);
}

// ---- the file's small routines ----

// this-call, twelve argument words, ret 48: eax = what object84_c_attached_line_check answers
// for the same object and words, which it is handed again in the same order.
GUEST_FUNCTION(0xb6b70, actor_vectors_query_guarded) {
    GuardFrameEnter(ctx, kQueryHandler, kQueryLocals);
    Write32(ctx->ebp - kQueryObject, ctx->ecx);
    SetTryState(ctx, 0);
    for (uint32_t i = kQueryWords; i-- > 0;) Push(ctx, Read32(ctx->ebp + 8 + 4 * i));
    ctx->ecx = Read32(ctx->ebp - kQueryObject);
    Call(ctx, 0xb6bc7, object84_c_attached_line_check);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4 * kQueryWords);
}
GUEST_RETHROW_FUNCLET(0xb6c01, actor_vectors_query_guarded_rethrow_funclet, -28, -20, eax, ecx);
GUEST_FUNCTION(0xb6c15, actor_vectors_query_guarded_unwind_funclet) {
    GuardUnwindObjectFunclet<0xb6c15, 0x24dc70, -24>(ctx, object_full_name, error_history_append_unwind,
                                                     guest_cxx_throw);
}

GUEST_FUNCTION(0xb6da0, vertex_influence_serialize) { VertexInfluenceSerializeBody(ctx, false); }
GUEST_ENTRY(0xb6dbc, vertex_influence_serialize_b6dbc) { VertexInfluenceSerializeBody(ctx, true); }

// The guard funclets of object2004_blend_points (its frame: the caught text at [ebp-360],
// the throw slot [ebp-244], the object at [ebp-248]). Both slots of the rethrow funclet lie
// more than 128 bytes from ebp, which makes it 29 bytes long: its throw returns to the name
// funclet behind it, 0xb7f62. Its second entry, 11 bytes in, follows the load of the caught
// text (6 bytes) and the push of the throw information (5): eax = the text.
GUEST_RETHROW_FUNCLET(0xb7f45, object2004_blend_points_rethrow_funclet, -360, -244, eax, ecx, 0xb7f62);
GUEST_ENTRY(0xb7f50, object2004_blend_points_b7f50) {
    GuardRethrowAfterInfo<-244, &GuestContext::eax, &GuestContext::ecx, 0xb7f62>(ctx, guest_cxx_throw);
}
GUEST_FUNCTION(0xb7f62, object2004_blend_points_unwind_funclet) {
    GuardUnwindObjectFunclet<0xb7f62, 0x24dca8, -248>(ctx, object_full_name, error_history_append_unwind,
                                                      guest_cxx_throw);
}
