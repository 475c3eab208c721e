// The level's housekeeping: its owned objects released, itself recorded with the change
// recorder, its arrays trimmed, the actor collision hash switched on and off, the world
// flag with its event, the clock fields, the post-load step with the zones' volume lists;
// the viewport actors detached and attached again; and the clear-segment test.
// No handler or catch slot is known for these routines' guards: each runs under host
// guards that append its name texts when an exception passes, and the guard funclet
// entries stay untranslated (nothing reaches them). Where a routine has several guard
// levels, the section each name belongs to is read from the order of its funclets.
// Return addresses are chosen inside each routine.
#include "runtime/instructions.h"
#include "runtime/kit/class_boilerplate.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x2f560, mem_stack_release_to);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x11e10, object_iterator_next);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x36f40, object_notify_change_tracker);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x38e70, object_post_load_base);
GUEST_EXTERN(0x3b650, object_destroy_base);
GUEST_EXTERN(0x4b060, local_time_get);
GUEST_EXTERN(0x5bb00, checked_member_cast);
GUEST_EXTERN(0x68df0, object_alloc_and_init_guarded);
GUEST_EXTERN(0x96570, actor_iterator_construct);
GUEST_EXTERN(0x103b70, height_grid_line_check);
GUEST_EXTERN(0x10c740, bsp_line_check);
GUEST_EXTERN(0x10cec0, bsp_find_leaf_for_point);
GUEST_EXTERN(0xb0390, object1968_notify_polygon_list);
GUEST_EXTERN(0xb1440, object1968_trim_arrays);
GUEST_EXTERN(0xa93a0, object128_a_release_owned_objects);
GUEST_EXTERN(0xaaa70, level_rebuild_zone_volumes);

namespace guest {
namespace {
constexpr uint32_t kGamePackage = 0x230498;
constexpr ClassRef kActor2944{0x448fb4, 0x109130, 0x104b60, 0, kGamePackage};
constexpr ClassRef kActor3428{0x448bc0, 0xc9f10, 0xcbff0, 0, kGamePackage};
constexpr ClassRef kActor3428A{0x447f84, 0x71e80, 0x69d90, 0, kGamePackage};
constexpr ClassRef kViewportBase{0x4483ac, 0x838e0, 0x839a0, 0, kGamePackage};

constexpr uint32_t kObjectOuter = 24, kObjectFlags = 28, kObjectName = 32, kObjectClass = 36;
constexpr uint32_t kLevelActors = 40, kLevelActorCount = 44, kLevelEngine = 56, kLevelLinkRecords = 128,
                   kLevelModel = 140, kLevelHash = 236, kLevelOwned = 240, kLevelSegmentCycles = 4452;
constexpr uint32_t kEngineClient = 64, kClientViewports = 44, kClientViewportCount = 48;
constexpr uint32_t kActorLevel = 508, kActorName = 512, kActorZone = 540, kActorCollisionBits = 996,
                   kActorViewport = 2480;
constexpr uint32_t kZoneFlags = 1200, kVolumes = 1204, kVolumeCount = 1208, kVolumeMax = 1212;
constexpr uint32_t kWorldFlags = 1616, kWorldEventTarget = 1724;
constexpr uint32_t kViewportActor = 48;
constexpr uint32_t kModelZones = 332, kZoneRecordBytes = 24, kZoneCount = 64;
constexpr uint32_t kLinkRecordBytes = 28;
// The six words an actor leaves in its viewport while detached, and where they go.
constexpr uint32_t kActorSavedWords[6] = {1396, 1400, 2520, 2524, 2528, 2532};
constexpr uint32_t kViewportSavedWords = 272;

// Virtual slots.
constexpr uint32_t kDestroySlot = 0, kHashAdd = 8 / 4, kHashRemove = 12 / 4, kHashSegmentQuery = 16 / 4;
constexpr uint32_t kEventCall = 16 / 4, kVolumeRefresh = 180 / 4;
constexpr uint32_t kLevelRemoveActor = 152 / 4, kLevelUnmatchedViewport = 168 / 4;

constexpr uint32_t kStatsSwitch = 0x2c5180, kGlobalMemStack = 0x2c2eec, kLevelWideSwitch = 0x2c512c;
constexpr uint32_t kLogDevice = 0x296190, kNameEntries = 0x381030, kObjectTableCount = 0x385120,
                   kObjectTableData = 0x38511c;
constexpr uint32_t kWorldFlagEvent = 0x4485cc;
constexpr uint32_t kLevelSourceText = 0x24c9e0, kViewportLogEvent = 760;

uint32_t CycleReading(GuestContext* ctx) {
    return Read32(kStatsSwitch) != 0 ? static_cast<uint32_t>(ReadGuestTimestamp(ctx)) : 0;
}

uint32_t NameText(uint32_t name_index) { return Read32(Read32(kNameEntries) + 4 * name_index) + 12; }

uint32_t ActorAt(uint32_t level, uint32_t index) { return Read32(Read32(level + kLevelActors) + 4 * index); }
bool BelowActorCount(uint32_t level, uint32_t index) { return S32(index) < S32(Read32(level + kLevelActorCount)); }

uint32_t ClientOf(uint32_t level) { return Read32(Read32(level + kLevelEngine) + kEngineClient); }

// Is the object (not 0) of the class, its getter inlined (registration and link on demand)?
bool IsOf(GuestContext* ctx, uint32_t object, const ClassRef& cls, uint32_t reg_return, uint32_t link_return) {
    ClassGetInline(ctx, cls, reg_return, link_return);
    return ClassChainHolds(ctx, Read32(object + kObjectClass), ctx->eax);
}

// An empty volume list: count and max 0, the storage given back.
void EmptyVolumes(GuestContext* ctx, uint32_t zone, uint32_t ret) {
    Write32(zone + kVolumeCount, 0);
    Write32(zone + kVolumeMax, 0);
    CallThiscall(ctx, ret, dyn_array_realloc, zone + kVolumes, 4u);
}
}  // namespace
}  // namespace guest

// ---------------------------------------------------------------------------
// Owned objects and recording

// this-call: the root class's form of the operation.
GUEST_FUNCTION(0xa93a0, object128_a_release_owned_objects) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24c868);
    CallThiscall(ctx, 0xa93c4, object_destroy_base, ctx->esi);
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0xa93de, object128_a_release_owned_objects_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xa93f2, object128_a_release_owned_objects_unwind_funclet);

// this-call (not read), ret 4: the level recorded, then the model's polygon list told.
// The model is not tested: the level has one whenever this runs.
GUEST_FUNCTION(0xa9410, level_modify) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24c890);
    CallThiscall(ctx, 0xa9434, object_notify_change_tracker, ctx->esi);
    CallThiscall(ctx, 0xa9444, object1968_notify_polygon_list, Read32(ctx->esi + kLevelModel), 0u);
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0xa945f, level_modify_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xa9473, level_modify_unwind_funclet);

// this-call: the collision hash and the owned object destroyed (and freed), then the base's step.
GUEST_FUNCTION(0xa9490, level_release_owned_objects) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24c8b0);
    for (uint32_t field : {kLevelHash, kLevelOwned}) {
        if (const uint32_t owned = Read32(ctx->esi + field); owned != 0) {
            CallThiscall(ctx, field == kLevelHash ? 0xa94be : 0xa94d8, VirtualTarget(owned, kDestroySlot), owned, 1u);
            Write32(ctx->esi + field, 0);
        }
    }
    CallThiscall(ctx, 0xa94e6, object128_a_release_owned_objects, ctx->esi);
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0xa94fc, level_release_owned_objects_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xa9510, level_release_owned_objects_unwind_funclet);

// stdcall (object), ret 4: the local date and time into its eight clock fields. The day
// of week goes to +1512 and the day to +1508, in the date routine's order of arguments.
GUEST_FUNCTION(0xa97e0, clock_fields_update) {
    const uint32_t object = Stack(ctx, 4);
    CallCdecl(ctx, 0xa981c, local_time_get, object + 1500, object + 1504, object + 1512, object + 1508, object + 1516,
              object + 1520, object + 1524, object + 1528);
    return Ret(ctx, 4);
}

// ---------------------------------------------------------------------------
// Trimming and the collision hash

namespace guest {
// this-call, esi = the level. Entry 1 (0xa9b5d): the link records' trim, esi = the level,
// the host guard open above the saved esi.
static void level_trim_arrays_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto trim_link_records;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24ca24);
    CallThiscall(ctx, 0xa9b38, object1968_trim_arrays, Read32(ctx->esi + kLevelModel));
trim_link_records:
    if (Read32(ctx->esi + kLevelLinkRecords + 4) != Read32(ctx->esi + kLevelLinkRecords + 8)) {
        Write32(ctx->esi + kLevelLinkRecords + 8, Read32(ctx->esi + kLevelLinkRecords + 4));
        CallThiscall(ctx, 0xa9b6c, dyn_array_realloc, ctx->esi + kLevelLinkRecords, kLinkRecordBytes);
    }
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    Ret(ctx);
}

// this-call (on), ret 4; esi = the level, ebx = the actor index, edi = the new hash. The
// routine's guard (0x24ca44, funclets last) holds the one of switching on (0x24ca94,
// funclets behind that branch) and the one of switching off (0x24ca78). Entry 1
// (0xa9c8a): the hash's deletion, esi = the level, ebx, esi and edi saved, both the
// routine's guard and the switching-off guard open.
static void level_set_collision_hash_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto delete_hash;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->eax = Stack(ctx, 0x10);  // on
    HostGuardEnter(ctx, 0x24ca44);
    if ((ctx->eax == 0) == (Read32(ctx->esi + kLevelHash) == 0)) goto done;
    if (ctx->eax != 0) {
        HostGuardEnter(ctx, 0x24ca94);
        Call(ctx, 0xa9bf4, object_alloc_and_init_guarded);
        ctx->edi = ctx->eax;
        Write32(ctx->esi + kLevelHash, ctx->edi);
        for (ctx->ebx = 0; BelowActorCount(ctx->esi, ctx->ebx); ++ctx->ebx) {
            const uint32_t actor = ActorAt(ctx->esi, ctx->ebx);
            if (actor != 0 && (Read8(actor + kActorCollisionBits) & 1) != 0)
                CallThiscall(ctx, 0xa9c1c, VirtualTarget(ctx->edi, kHashAdd), ctx->edi, actor);
            YieldCheck(ctx);
        }
        HostGuardLeave(ctx);
        goto done;
    }
    HostGuardEnter(ctx, 0x24ca78);
    for (ctx->ebx = 0; BelowActorCount(ctx->esi, ctx->ebx); ++ctx->ebx) {
        const uint32_t actor = ActorAt(ctx->esi, ctx->ebx);
        if (actor != 0 && (Read8(actor + kActorCollisionBits) & 1) != 0) {
            const uint32_t hash = Read32(ctx->esi + kLevelHash);
            CallThiscall(ctx, 0xa9c7c, VirtualTarget(hash, kHashRemove), hash, actor);
        }
        YieldCheck(ctx);
    }
delete_hash:
    if (const uint32_t hash = Read32(ctx->esi + kLevelHash); hash != 0)
        CallThiscall(ctx, 0xa9c9c, VirtualTarget(hash, kDestroySlot), hash, 1u);
    Write32(ctx->esi + kLevelHash, 0);
    HostGuardLeave(ctx);
done:
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    Ret(ctx, 4);
}
}  // namespace guest

GUEST_FUNCTION(0xa9b10, level_trim_arrays) { level_trim_arrays_body(ctx, 0); }
GUEST_ENTRY(0xa9b5d, level_trim_arrays_a9b5d) { level_trim_arrays_body(ctx, 1); }
GUEST_UNTRANSLATED_ENTRY(0xa9b76, level_trim_arrays_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xa9b8a, level_trim_arrays_unwind_funclet);

GUEST_FUNCTION(0xa9bb0, level_set_collision_hash) { level_set_collision_hash_body(ctx, 0); }
GUEST_ENTRY(0xa9c8a, level_set_collision_hash_a9c8a) { level_set_collision_hash_body(ctx, 1); }
GUEST_UNTRANSLATED_ENTRY(0xa9c2a, level_set_collision_hash_rethrow_funclet_a9c2a);
GUEST_UNTRANSLATED_ENTRY(0xa9c3e, level_set_collision_hash_unwind_funclet_a9c3e);
GUEST_UNTRANSLATED_ENTRY(0xa9cb2, level_set_collision_hash_rethrow_funclet_a9cb2);
GUEST_UNTRANSLATED_ENTRY(0xa9cc3, level_set_collision_hash_unwind_funclet_a9cc3);
GUEST_UNTRANSLATED_ENTRY(0xa9cca, level_set_collision_hash_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xa9cde, level_set_collision_hash_unwind_funclet);

// ---------------------------------------------------------------------------
// World flag, post-load and the zones' volume lists

// this-call (flag), ret 4: bit 0x10 of the world's flags = bit 0 of flag; then the
// world's event target, when there is one, gets its event without parameters.
GUEST_FUNCTION(0xa9d80, level_set_world_flag_and_notify) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24cab4);
    CallThiscall(ctx, 0xa9da4, checked_member_cast, ctx->esi);
    const uint32_t flag = Stack(ctx, kHostGuardBytes + 8);
    Write32(ctx->eax + kWorldFlags, (Read32(ctx->eax + kWorldFlags) & ~0x10u) | Shl<uint32_t>(flag & 1, 4));
    CallThiscall(ctx, 0xa9dc0, checked_member_cast, ctx->esi);
    if (const uint32_t target = Read32(ctx->eax + kWorldEventTarget); target != 0) {
        CallThiscall(ctx, 0xa9ddc, object_find_function_checked, target, Read32(kWorldFlagEvent), 0u);
        CallThiscall(ctx, 0xa9df4, VirtualTarget(target, kEventCall), target, ctx->eax, 0u, 0u);
    }
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0xa9e17, level_set_world_flag_and_notify_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xa9e2b, level_set_world_flag_and_notify_unwind_funclet);

// this-call: the world's and the 64 zones' volume lists emptied, then every volume actor
// (class actor2944) refreshed and appended to the list of its zone (+540), which every
// volume actor has (one without stops the program). esi = the level, ebx = the actor
// index, edi = the actor.
GUEST_FUNCTION(0xaaa70, level_rebuild_zone_volumes) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24cbe8);
    CallThiscall(ctx, 0xaaa94, checked_member_cast, ctx->esi);
    if (ctx->eax != 0) EmptyVolumes(ctx, ctx->eax, 0xaaab4);
    for (uint32_t k = 0; k < kZoneCount; ++k) {
        const uint32_t zone = Read32(Read32(ctx->esi + kLevelModel) + kModelZones + kZoneRecordBytes * k);
        if (zone != 0) EmptyVolumes(ctx, zone, 0xaaaf0);
        YieldCheck(ctx);
    }
    for (ctx->ebx = 0; BelowActorCount(ctx->esi, ctx->ebx); ++ctx->ebx) {
        ctx->edi = ActorAt(ctx->esi, ctx->ebx);
        if (ctx->edi != 0 && IsOf(ctx, ctx->edi, kActor2944, 0xaab3c, 0xaab48)) {
            CallThiscall(ctx, 0xaab8a, VirtualTarget(ctx->edi, kVolumeRefresh), ctx->edi, 0u, 0u);
            const uint32_t zone = Read32(ctx->edi + kActorZone);
            // Every volume actor has its zone; one without would have its list written at
            // guest address 1204, so the program stops there instead.
            if (zone == 0) FailGuestState(ctx, 0xaaa70, "a volume actor has no zone");
            const uint32_t count = Read32(zone + kVolumeCount) + 1;
            Write32(zone + kVolumeCount, count);
            if (S32(count) > S32(Read32(zone + kVolumeMax))) {
                Write32(zone + kVolumeMax, count + static_cast<uint32_t>(S32(3 * count) / 8) + 32);
                CallThiscall(ctx, 0xaabd8, dyn_array_realloc, zone + kVolumes, 4u);
            }
            Write32(Read32(zone + kVolumes) + 4 * (count - 1), ctx->edi);
        }
        YieldCheck(ctx);
    }
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0xaac2e, level_rebuild_zone_volumes_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xaac42, level_rebuild_zone_volumes_unwind_funclet);

// this-call: the root post-load step, every actor of this level's outer given this level,
// then the zones' volume lists. esi = the level; the actor iterator lies in the 8 bytes
// below the saved esi.
GUEST_FUNCTION(0xaae40, level_post_load) {
    constexpr uint32_t kIteratorBytes = 8;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ctx->esp -= kIteratorBytes;
    HostGuardEnter(ctx, 0x24cc68);
    const uint32_t iterator = ctx->esp + kHostGuardBytes;
    CallThiscall(ctx, 0xaae64, object_post_load_base, ctx->esi);
    CallThiscall(ctx, 0xaae70, actor_iterator_construct, iterator);
    while (S32(Read32(iterator + 4)) < S32(Read32(kObjectTableCount))) {
        const uint32_t actor = Read32(Read32(kObjectTableData) + 4 * Read32(iterator + 4));
        if (Read32(actor + kObjectOuter) == Read32(ctx->esi + kObjectOuter)) Write32(actor + kActorLevel, ctx->esi);
        CallThiscall(ctx, 0xaae9c, object_iterator_next, iterator);
        YieldCheck(ctx);
    }
    CallThiscall(ctx, 0xaaeae, level_rebuild_zone_volumes, ctx->esi);
    HostGuardLeave(ctx);
    ctx->esp += kIteratorBytes;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0xaaec4, level_post_load_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xaaed8, level_post_load_unwind_funclet);

// ---------------------------------------------------------------------------
// Viewport actors

// this-call: each viewport keeps six words of its actor and lets it go. Every viewport
// has an actor when this runs: it is not tested.
GUEST_FUNCTION(0xa9d00, level_detach_viewport_actors) {
    const uint32_t client = ClientOf(ctx->ecx);
    if (client == 0) return Ret(ctx);
    for (uint32_t i = 0; S32(i) < S32(Read32(client + kClientViewportCount)); ++i) {
        const uint32_t viewport = Read32(Read32(client + kClientViewports) + 4 * i);
        const uint32_t actor = Read32(viewport + kViewportActor);
        for (uint32_t w = 0; w < 6; ++w)
            Write32(viewport + kViewportSavedWords + 4 * w, Read32(actor + kActorSavedWords[w]));
        Write32(viewport + kViewportActor, 0);
        YieldCheck(ctx);
    }
    return Ret(ctx);
}

// this-call: the viewports and this level's actor3428_a actors paired by name (ignoring
// case, the first actor in array order taking a viewport), the saved words given back;
// a viewport left alone goes to the level's slot 168, an actor left alone to its slot 152.
// The routine's guard (0x24cae0) holds one for the pairing (0x24cb48), one for the
// viewports left alone (0x24cb24) and one for the actors (0x24cb10). esi = the level,
// ebx = the viewport or actor index, edi = the viewport or actor.
GUEST_FUNCTION(0xa9f60, level_attach_viewport_actors) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24cae0);
    if (Read32(kLevelWideSwitch) == 0) CallCdecl(ctx, 0xa9f8e, guest_assert_fail, 0x24cb90u, kLevelSourceText, 289u);
    // Every Actor3428 loses its viewport.
    for (ctx->ebx = 0; BelowActorCount(ctx->esi, ctx->ebx); ++ctx->ebx) {
        ctx->edi = ActorAt(ctx->esi, ctx->ebx);
        if (ctx->edi != 0 && IsOf(ctx, ctx->edi, kActor3428, 0xa9fc2, 0xa9fce) && Read32(ctx->edi + kActorViewport) != 0)
            Write32(ctx->edi + kActorViewport, 0);
        YieldCheck(ctx);
    }
    HostGuardEnter(ctx, 0x24cb48);
    for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ClientOf(ctx->esi) + kClientViewportCount)); ++ctx->ebx) {
        ctx->edi = Read32(Read32(ClientOf(ctx->esi) + kClientViewports) + 4 * ctx->ebx);
        if (Read32(ctx->edi + kViewportActor) != 0)
            CallCdecl(ctx, 0xaa03a, guest_assert_fail, 0x24c044u, kLevelSourceText, 302u);
        for (uint32_t j = 0; BelowActorCount(ctx->esi, j); ++j) {
            const uint32_t actor = ActorAt(ctx->esi, j);
            if (actor != 0 && IsOf(ctx, actor, kActor3428A, 0xaa06c, 0xaa078)) {
                CallCdecl(ctx, 0xaa0b4, wcs_compare_nocase, NameText(Read32(ctx->edi + kObjectName)),
                          NameText(Read32(actor + kActorName)));
                if (ctx->eax == 0) {
                    CallCdecl(ctx, 0xaa0ee, output_device_logf_event, Read32(kLogDevice), kViewportLogEvent, 0x24cb68u,
                              NameText(Read32(ctx->edi + kObjectName)));
                    Write32(ctx->edi + kViewportActor, actor);
                    Write32(actor + kActorViewport, ctx->edi);
                    break;
                }
            }
            YieldCheck(ctx);
        }
        YieldCheck(ctx);
    }
    HostGuardLeave(ctx);
    HostGuardEnter(ctx, 0x24cb24);
    for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ClientOf(ctx->esi) + kClientViewportCount)); ++ctx->ebx) {
        ctx->edi = Read32(Read32(ClientOf(ctx->esi) + kClientViewports) + 4 * ctx->ebx);
        if (Read32(ctx->edi + kViewportActor) == 0)
            CallThiscall(ctx, 0xaa17e, VirtualTarget(ctx->esi, kLevelUnmatchedViewport), ctx->esi, ctx->edi);
        YieldCheck(ctx);
    }
    HostGuardLeave(ctx);
    HostGuardEnter(ctx, 0x24cb10);
    for (ctx->ebx = 0; BelowActorCount(ctx->esi, ctx->ebx); ++ctx->ebx) {
        ctx->edi = ActorAt(ctx->esi, ctx->ebx);
        if (ctx->edi == 0 || !IsOf(ctx, ctx->edi, kActor3428A, 0xaa1e8, 0xaa1f4)) goto next_actor;
        if (const uint32_t viewport = Read32(ctx->edi + kActorViewport);
            viewport != 0 && IsOf(ctx, viewport, kViewportBase, 0xaa22c, 0xaa238)) {
            Write32(ctx->edi + kObjectFlags, Read32(ctx->edi + kObjectFlags) & ~1u);
            for (uint32_t w = 0; w < 6; ++w)
                Write32(ctx->edi + kActorSavedWords[w], Read32(viewport + kViewportSavedWords + 4 * w));
        } else {
            CallThiscall(ctx, 0xaa2d2, VirtualTarget(ctx->esi, kLevelRemoveActor), ctx->esi, ctx->edi, 0u);
        }
    next_actor:
        YieldCheck(ctx);
    }
    HostGuardLeave(ctx);
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}
// Said to repeat the rest of the body, but not from which step or with which registers:
// it stops the program naming its address.
GUEST_UNTRANSLATED_ENTRY(0xa9fe7, level_attach_viewport_actors_a9fe7);
GUEST_UNTRANSLATED_ENTRY(0xaa13c, level_attach_viewport_actors_rethrow_funclet_aa13c);
GUEST_UNTRANSLATED_ENTRY(0xaa150, level_attach_viewport_actors_unwind_funclet_aa150);
GUEST_UNTRANSLATED_ENTRY(0xaa195, level_attach_viewport_actors_rethrow_funclet_aa195);
GUEST_UNTRANSLATED_ENTRY(0xaa1a9, level_attach_viewport_actors_unwind_funclet_aa1a9);
GUEST_UNTRANSLATED_ENTRY(0xaa2ef, level_attach_viewport_actors_rethrow_funclet_aa2ef);
GUEST_UNTRANSLATED_ENTRY(0xaa300, level_attach_viewport_actors_unwind_funclet_aa300);
GUEST_UNTRANSLATED_ENTRY(0xaa307, level_attach_viewport_actors_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xaa31b, level_attach_viewport_actors_unwind_funclet);

// ---------------------------------------------------------------------------
// Clear-segment test

namespace guest {
namespace {
// The frame (ebp form): start and end above ebp; below it the check result, the regions
// of the end and the start, and the memory stack's mark.
constexpr uint32_t kLineStart = 8, kLineEnd = 20;
constexpr uint32_t kLineResult = 44, kLineEndRegion = kLineResult + 12, kLineStartRegion = kLineEndRegion + 12,
                   kLineMarkTop = kLineStartRegion + 4, kLineMarkChunk = kLineMarkTop + 4, kLineLocals = kLineMarkChunk;

// Pushes the three f32 of a point (by value), z first.
void PushPoint(GuestContext* ctx, uint32_t point) {
    for (uint32_t i = 3; i-- > 0;) Push(ctx, Read32(point + 4 * i));
}

// The segment against every volume of the zone: eax = 1 at the first that it meets, else 0.
void ZoneVolumesMet(GuestContext* ctx, uint32_t zone, uint32_t ret) {
    const uint32_t b = ctx->ebp;
    for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(zone + kVolumeCount)); ++ctx->ebx) {
        const uint32_t volume = Read32(Read32(zone + kVolumes) + 4 * ctx->ebx);
        PushArgs(ctx, 0u, 0u, 0u);  // the extent
        PushPoint(ctx, b + kLineEnd);
        PushPoint(ctx, b + kLineStart);
        Push(ctx, b - kLineResult);
        CallThiscall(ctx, ret, height_grid_line_check, volume);
        if (ctx->eax != 0) {
            ctx->eax = 1;
            return;
        }
        YieldCheck(ctx);
    }
    ctx->eax = 0;
}

bool HoldsBlockingVolumes(uint32_t zone) { return zone != 0 && (Read32(zone + kZoneFlags) & 0x800) != 0; }
}  // namespace
}  // namespace guest

// this-call (start, end: three f32 each, by value), ret 24 -> eax = 1 when nothing lies
// between them: the level geometry, then the blocking volumes of the end's and the
// start's zones, then the actors in the collision hash (which exists whenever this runs).
// Timed on +4452 from behind the geometry test. esi = the level, edi = a zone, ebx = a volume index.
GUEST_FUNCTION(0xaa350, level_line_is_clear) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= kLineLocals;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24cb9c);
    const uint32_t b = ctx->ebp, result = b - kLineResult;
    const uint32_t model = Read32(ctx->esi + kLevelModel);
    PushPoint(ctx, b + kLineEnd);
    PushPoint(ctx, b + kLineStart);
    CallThiscall(ctx, 0xaa38c, bsp_line_check, model);
    if (Lo8(ctx->eax) == 0) {
        ctx->eax = 0;
        goto leave;
    }
    Write32(ctx->esi + kLevelSegmentCycles, Read32(ctx->esi + kLevelSegmentCycles) - CycleReading(ctx));
    for (uint32_t offset = 0; offset < 36; offset += 4) Write32(result + offset, 0);
    Write32(result + 36, 0x3f800000);  // time 1.0
    Write32(result + 40, 0xFFFFFFFF);  // no item
    CallThiscall(ctx, 0xaa3f0, checked_member_cast, ctx->esi);
    PushPoint(ctx, b + kLineEnd);
    CallThiscall(ctx, 0xaa41a, bsp_find_leaf_for_point, Read32(ctx->esi + kLevelModel), b - kLineEndRegion, ctx->eax);
    CallThiscall(ctx, 0xaa424, checked_member_cast, ctx->esi);
    PushPoint(ctx, b + kLineStart);
    CallThiscall(ctx, 0xaa44e, bsp_find_leaf_for_point, Read32(ctx->esi + kLevelModel), b - kLineStartRegion,
                 ctx->eax);
    ctx->edi = Read32(b - kLineEndRegion);
    if (HoldsBlockingVolumes(ctx->edi)) {
        ZoneVolumesMet(ctx, ctx->edi, 0xaa4c8);
        if (ctx->eax != 0) goto blocked;
    }
    ctx->edi = Read32(b - kLineStartRegion);
    if (ctx->edi != Read32(b - kLineEndRegion) && HoldsBlockingVolumes(ctx->edi)) {
        ZoneVolumesMet(ctx, ctx->edi, 0xaa55c);
        if (ctx->eax != 0) goto blocked;
    }
    {
        Write32(b - kLineMarkTop, Read32(kGlobalMemStack));
        Write32(b - kLineMarkChunk, Read32(kGlobalMemStack + 12));
        const uint32_t hash = Read32(ctx->esi + kLevelHash);
        PushArgs(ctx, 0u, 1u, 0u, 0u);
        PushArgs(ctx, 0u, 0u, 0u);  // the extent
        PushPoint(ctx, b + kLineEnd);
        PushPoint(ctx, b + kLineStart);
        Push(ctx, kGlobalMemStack);
        CallThiscall(ctx, 0xaa61a, VirtualTarget(hash, kHashSegmentQuery), hash);
        ctx->edi = ctx->eax;
        if (Read32(kGlobalMemStack + 12) != Read32(b - kLineMarkChunk))
            CallThiscall(ctx, 0xaa634, mem_stack_release_to, kGlobalMemStack, Read32(b - kLineMarkChunk));
        Write32(kGlobalMemStack, Read32(b - kLineMarkTop));
        Write32(ctx->esi + kLevelSegmentCycles, Read32(ctx->esi + kLevelSegmentCycles) + CycleReading(ctx) - 34);
        ctx->eax = ctx->edi == 0 ? 1 : 0;
        goto leave;
    }
blocked:
    Write32(ctx->esi + kLevelSegmentCycles, Read32(ctx->esi + kLevelSegmentCycles) + CycleReading(ctx) - 34);
    ctx->eax = 0;
leave:
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx, 24);
}
GUEST_UNTRANSLATED_ENTRY(0xaa707, level_line_is_clear_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xaa71b, level_line_is_clear_unwind_funclet);
