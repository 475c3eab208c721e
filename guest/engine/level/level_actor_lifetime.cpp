// Level actor lifetime: spawning and destroying actors, packing the level's actor list,
// and keeping an actor's zones and volumes up to date with its location.
#include "runtime/kit/kit.h"
#include "runtime/kit/class_boilerplate.h"
#include "guest/engine/object_system/object_table.h"

GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x66fc0, mem_stack_operator_new);
GUEST_EXTERN(0xa2830, class_defaults_get_checked);
GUEST_EXTERN(0x67010, actor_get_collision_extent);
GUEST_EXTERN(0x5bb00, checked_member_cast);
GUEST_EXTERN(0x964b0, object_ref_array_add);
GUEST_EXTERN(0x3e960, object_construct);
GUEST_EXTERN(0x11c60, class_is_a);
GUEST_EXTERN(0x6aa10, actor_set_owner);
GUEST_EXTERN(0x6aae0, actor_set_base);
GUEST_EXTERN(0x6a840, actor_touch_list_remove);
GUEST_EXTERN(0x500b0, class_get_actor2148_b);
GUEST_EXTERN(0x78730, class_get_actor1116);
GUEST_EXTERN(0x78760, class_get_actor1304);
GUEST_EXTERN(0xd0b80, actor_radius_height_probe);
GUEST_EXTERN(0xa1c80, actor_event_4486f0_call);
GUEST_EXTERN(0xa1c30, actor_event_4486b0_call);
GUEST_EXTERN(0xa1dc0, actor_event_4486ec_call);
GUEST_EXTERN(0x947e0, actor_event_name92_call);
GUEST_EXTERN(0x94800, actor_event_name73_call);
GUEST_EXTERN(0x94820, actor_event_name81_call);
GUEST_EXTERN(0x94840, actor_event_name12_call);
GUEST_EXTERN(0xa1ca0, actor_event_448584_call);
GUEST_EXTERN(0xa1c50, actor_event_448740_call);
GUEST_EXTERN(0xa1cd0, actor_event_44857c_call);
GUEST_EXTERN(0xa1d60, actor_event_448600_call);
GUEST_EXTERN(0xa1d30, actor_event_44861c_call);
GUEST_EXTERN(0x38c50, object_is_valid);
GUEST_EXTERN(0x35e50, object_is_probing);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x1bcf0, object_event_name317_call);
GUEST_EXTERN(0x28c60, dyn_array_remove_4);
GUEST_EXTERN(0xa3ea0, level_find_actor_index);
GUEST_EXTERN(0x952d0, cast_to_actor1312);
GUEST_EXTERN(0xd2810, actor_attached820_notify);
GUEST_EXTERN(0x10cec0, bsp_find_leaf_for_point);

namespace guest {
namespace {
constexpr ClassRef kBaseActorClass{0x447f68, 0x71940, 0x69c80, 0, 0x230498};
constexpr uint32_t kLogDeviceGlobal = 0x296190, kErrorDeviceGlobal = 0x296194, kNameEntries = 0x381030;
constexpr uint32_t kLevelWideSwitch = 0x2c512c, kSpawnEventSwitch = 0x2c5128, kReplacementGuard = 0x448b80;
constexpr uint32_t kChangeRecorderGlobal = 0x2c2f04, kSpawnMemStack = 0x3855c0;
constexpr uint32_t kSourceFileText = 0x24bb5c;
constexpr uint32_t kElementSerialiser = 0x95080, kElementDestructor = 0x4b140;
constexpr uint32_t kSpawnMessageEvent = 767;

constexpr uint32_t kObjectFlags = 28;
constexpr uint32_t kClassNameIndex = 32, kClassSuper = 40, kClassFlags = 1160;
constexpr uint32_t kLevelOuter = 24, kLevelActors = 40, kLevelActorCount = 44, kLevelOwnerWord = 52,
                   kLevelEngine = 56, kLevelModel = 140, kLevelQuery = 236, kLevelDestroyed = 244,
                   kLevelSpawnList = 252, kLevelSpawnSwitch = 256, kLevelWord260 = 260, kLevelFirstPackable = 264;
constexpr uint32_t kActorFlags = 392, kActorMode = 452, kActorByte453 = 453, kActorByte454 = 454,
                   kActorOwner = 460, kActorWorld = 504, kActorLevel = 508, kActorClassName = 512,
                   kActorInstigator = 524, kActorBase = 536, kActorZone = 540, kActorByte556 = 556,
                   kActorTouching = 576, kActorNextDestroyed = 592, kActorVolume = 616, kActorLocation = 620,
                   kActorRotation = 632, kActorSavedLocation = 648, kActorByte756 = 756, kActorWord820 = 820,
                   kActorByte940 = 940, kActorCollisionHeight = 992, kActorCollisionBits = 996,
                   kActorWord1068 = 1068;
constexpr uint32_t kLowerZone = 1136, kUpperZone = 1148, kLowerVolume = 1160, kUpperVolume = 1164,
                   kUpperHeight = 1372;
constexpr uint32_t kWorldStateFlags = 1616, kWorldByte1680 = 1680, kWorldReplacements = 1804;
constexpr uint32_t kReplacementClass = 1080, kReplacementNext = 1084;
constexpr uint32_t kVolumePriority = 1240;

// Level virtual operations (slots), the actor's and the collision query's.
constexpr uint32_t kLevelPlace = 144 / 4, kLevelDestroy = 152 / 4, kLevelPurge = 156 / 4, kLevelFit = 176 / 4,
                   kLevelEncroach = 184 / 4;
constexpr uint32_t kQueryInsert = 8 / 4, kQueryRemove = 12 / 4, kQueryForget = 44 / 4;
constexpr uint32_t kObjectEventCall = 16 / 4;

// The text of a class's name: the name-table entry of its name index, text at entry +12.
uint32_t ClassNameText(uint32_t cls) {
    return Read32(Read32(kNameEntries) + 4 * Read32(cls + kClassNameIndex)) + 12;
}

// A fresh zone record {world actor, -1, 0} at `record`.
void ResetZoneRecord(uint32_t record, uint32_t world) {
    Write32(record, world);
    Write32(record + 4, 0xFFFFFFFF);
    Write32(record + 8, 0);
}

void CopyZoneRecord(uint32_t to, uint32_t from) {
    for (uint32_t i = 0; i < 12; i += 4) Write32(to + i, Read32(from + i));
}

// Pushes `words` guest words from `address` upward, the last first (a copy by value).
void PushCopy(GuestContext* ctx, uint32_t address, uint32_t words) {
    for (uint32_t i = words; i-- > 0;) Push(ctx, Read32(address + 4 * i));
}

// Runs the script event that the name global names on the receiver, with the block
// address (0 for none): the function looked up now, then the receiver's event call.
void SendEvent(GuestContext* ctx, uint32_t receiver, uint32_t name_global, uint32_t block, uint32_t ret) {
    CallThiscall(ctx, ret, object_find_function_checked, receiver, Read32(name_global), 0u);
    CallThiscall(ctx, ret + 0xC, VirtualTarget(receiver, kObjectEventCall), receiver, ctx->eax, block, 0u);
}

// The change recorder's record operation for the level's actor array, when one is active.
void RecordArrayChange(GuestContext* ctx, uint32_t level, uint32_t index, uint32_t count, uint32_t operation,
                       uint32_t ret) {
    uint32_t recorder = Read32(kChangeRecorderGlobal);
    if (recorder == 0) return;
    CallThiscall(ctx, ret, VirtualTarget(recorder, 4 / 4), recorder, Read32(level + kLevelOwnerWord),
                 level + kLevelActors, index, count, operation, 4u, kElementSerialiser, kElementDestructor);
}
}  // namespace
}  // namespace guest

// ---------------------------------------------------------------------------
// Spawn

namespace guest {
namespace {
// Arguments above ebp; below the guard's words the catch and throw slots (-0x18, -0x14:
// chosen, as the pair's slots are not given), the slot index and the template's
// collision extent.
constexpr uint32_t kSpawnClass = 8, kSpawnName = 12, kSpawnOwner = 16, kSpawnInstigator = 20,
                   kSpawnLocation = 24, kSpawnRotation = 36, kSpawnTemplate = 48, kSpawnNoOverlapTest = 52,
                   kSpawnExchange = 56;
constexpr uint32_t kSpawnSlot = 0x1C, kSpawnExtent = 0x28, kSpawnLocals = kSpawnExtent - 0xC;
constexpr uint32_t kSpawnName0 = 0x24c3e0, kSpawnNotSpawnable = 0x24c380, kSpawnNotActor = 0x24c318,
                   kSpawnDefaultsRefuse = 0x24c2a0, kSpawnNoTemplate = 0x24c290;

void SpawnMessage(GuestContext* ctx, uint32_t format, uint32_t cls, uint32_t ret) {
    if (cls == 0) {
        CallCdecl(ctx, ret, output_device_logf_event, Read32(kLogDeviceGlobal), kSpawnMessageEvent, format);
    } else {
        CallCdecl(ctx, ret, output_device_logf_event, Read32(kLogDeviceGlobal), kSpawnMessageEvent, format,
                  ClassNameText(cls));
    }
}

// Is the actor an instance of the class that the getter returns?
bool InstanceOf(GuestContext* ctx, uint32_t actor, GuestFunction getter, uint32_t ret) {
    Call(ctx, ret, getter);
    CallThiscall(ctx, ret + 8, class_is_a, actor, ctx->eax);
    return ctx->eax != 0;
}
}  // namespace
}  // namespace guest

// this-call (level, class, name, owner, instigator, location, rotation, template,
// no-overlap-test switch, exchange switch), ret 52 -> eax = the new actor, or 0.
GUEST_FUNCTION(0xa7820, level_spawn_actor) {
    GuardFrameEnter(ctx, 0x1a0880, kSpawnLocals);
    SetTryState(ctx, 0);
    const uint32_t b = ctx->ebp;
    ctx->ebx = ctx->ecx;  // the level
    const uint32_t cls = Read32(b + kSpawnClass);
    ctx->eax = 0;
    if (cls == 0) {
        SpawnMessage(ctx, kSpawnName0, 0, 0xa7851);
        ctx->eax = 0;
        GuardFrameLeave(ctx);
        return Ret(ctx, 52);
    }
    if (Read32(cls + kClassFlags) & 1) {
        SpawnMessage(ctx, kSpawnNotSpawnable, cls, 0xa7885);
        ctx->eax = 0;
        GuardFrameLeave(ctx);
        return Ret(ctx, 52);
    }
    ClassGetInline(ctx, kBaseActorClass, 0xa78a0, 0xa78ab);
    ctx->edx = ctx->eax;
    for (ctx->ecx = cls; ctx->ecx != 0 && ctx->ecx != ctx->edx; ctx->ecx = Read32(ctx->ecx + kClassSuper))
        YieldCheck(ctx);
    if (ctx->ecx == 0) {
        SpawnMessage(ctx, kSpawnNotActor, cls, 0xa78e0);
        ctx->eax = 0;
        GuardFrameLeave(ctx);
        return Ret(ctx, 52);
    }
    if (Read32(kLevelWideSwitch) == 0) {
        CallThiscall(ctx, 0xa78f9, class_defaults_get_checked, cls);
        if (Read8(ctx->eax + 40) & 5) {
            SpawnMessage(ctx, kSpawnDefaultsRefuse, cls, 0xa7925);
            ctx->eax = 0;
            GuardFrameLeave(ctx);
            return Ret(ctx, 52);
        }
    }
    ctx->edi = Read32(b + kSpawnTemplate);
    if (ctx->edi == 0) {
        CallThiscall(ctx, 0xa7940, class_defaults_get_checked, cls);
        ctx->edi = ctx->eax;
    }
    if (ctx->edi == 0) CallCdecl(ctx, 0xa797d, guest_assert_fail, kSpawnNoTemplate, kSourceFileText, 72u);

    // Room test: the fit may move the location in the argument words.
    bool needs_room = false;
    if (Read32(b + kSpawnNoOverlapTest) == 0) {
        needs_room = (Read8(ctx->edi + kActorCollisionBits) & 2) != 0;
        if (!needs_room && (Read8(ctx->edi + kActorByte940) & 0x80) != 0) {
            CallThiscall(ctx, 0xa79a8, checked_member_cast, ctx->ebx);
            needs_room = Read8(ctx->eax + kWorldByte1680) != 3;
        }
    }
    if (needs_room) {
        // tree-check null-after-assert: the extent only reads the radius and height through this; it writes the result
        CallThiscall(ctx, 0xa79c0, actor_get_collision_extent, ctx->edi, b - kSpawnExtent);
        PushArgs(ctx, b + kSpawnLocation, 0u, 1u);
        PushCopy(ctx, b - kSpawnExtent, 3);
        CallThiscall(ctx, 0xa79e0, VirtualTarget(ctx->ebx, kLevelFit), ctx->ebx);
        if (ctx->eax == 0) {
            GuardFrameLeave(ctx);
            return Ret(ctx, 52);
        }
    }

    CallThiscall(ctx, 0xa79f5, object_ref_array_add, ctx->ebx + kLevelActors, 1u);
    Write32(b - kSpawnSlot, ctx->eax);
    CallCdecl(ctx, 0xa7a1e, object_construct, cls, Read32(ctx->ebx + kLevelOuter), Read32(b + kSpawnName), 0u,
              ctx->edi, Read32(kErrorDeviceGlobal));
    ctx->esi = ctx->eax;  // the new actor; 0 only where the allocation refuses the class (not for game data)
    Write32(Read32(ctx->ebx + kLevelActors) + 4 * Read32(b - kSpawnSlot), ctx->esi);
    Write32(ctx->esi + kObjectFlags, Read32(ctx->esi + kObjectFlags) | 1);
    Write32(ctx->esi + kActorClassName, Read32(cls + kClassNameIndex));

    CallThiscall(ctx, 0xa7a40, checked_member_cast, ctx->ebx);
    ResetZoneRecord(ctx->esi + kActorZone, ctx->eax);
    CallThiscall(ctx, 0xa7a58, checked_member_cast, ctx->ebx);
    Write32(ctx->esi + kActorWorld, ctx->eax);
    Write32(ctx->esi + kActorLevel, ctx->ebx);
    Write32(ctx->esi + kActorFlags,
            (Read32(ctx->esi + kActorFlags) & ~4u) | (Read32(ctx->ebx + kLevelWord260) == 0 ? 4u : 0u));
    if (Read32(b + kSpawnExchange) != 0) {
        uint8_t a = Read8(ctx->esi + kActorByte453);
        Write8(ctx->esi + kActorByte453, Read8(ctx->esi + kActorByte454));
        Write8(ctx->esi + kActorByte454, a);
    }
    Write32(ctx->esi + kActorWord820, 0);
    for (uint32_t i = 0; i < 12; i += 4) {
        Write32(ctx->esi + kActorLocation + i, Read32(b + kSpawnLocation + i));
        Write32(ctx->esi + kActorSavedLocation + i, Read32(b + kSpawnLocation + i));
        Write32(ctx->esi + kActorRotation + i, Read32(b + kSpawnRotation + i));
    }
    if ((Read8(ctx->esi + kActorCollisionBits) & 1) != 0 && Read32(ctx->ebx + kLevelQuery) != 0) {
        uint32_t query = Read32(ctx->ebx + kLevelQuery);
        CallThiscall(ctx, 0xa7b10, VirtualTarget(query, kQueryInsert), query, ctx->esi);
    }
    CallThiscall(ctx, 0xa7b20, checked_member_cast, ctx->ebx);
    ResetZoneRecord(ctx->esi + kActorZone, ctx->eax);
    if (InstanceOf(ctx, ctx->esi, class_get_actor2148_b, 0xa7b38)) {
        CallThiscall(ctx, 0xa7b50, checked_member_cast, ctx->ebx);
        ResetZoneRecord(ctx->esi + kUpperZone, ctx->eax);
        CallThiscall(ctx, 0xa7b68, checked_member_cast, ctx->ebx);
        ResetZoneRecord(ctx->esi + kLowerZone, ctx->eax);
    }
    CallThiscall(ctx, 0xa7b80, checked_member_cast, ctx->ebx);
    Write32(ctx->esi + kActorVolume, Read32(ctx->eax + kActorVolume));
    CallThiscall(ctx, 0xa7b98, actor_set_owner, ctx->esi, Read32(b + kSpawnOwner));
    Write32(ctx->esi + kActorInstigator, Read32(b + kSpawnInstigator));

    // Start-up events.
    CallThiscall(ctx, 0xa7bb0, VirtualTarget(ctx->esi, 60 / 4), ctx->esi);
    CallThiscall(ctx, 0xa7bb8, actor_event_4486f0_call, ctx->esi);
    CallThiscall(ctx, 0xa7bc4, VirtualTarget(ctx->esi, 136 / 4), ctx->esi);
    CallThiscall(ctx, 0xa7bcc, actor_event_name81_call, ctx->esi);
    if (Read32(kLevelWideSwitch) != 0) {
        uint32_t saved_switch = Read32(kSpawnEventSwitch);
        CallThiscall(ctx, 0xa7be8, checked_member_cast, ctx->ebx);
        uint32_t saved_bit = Read32(ctx->eax + kWorldStateFlags) & 2;
        Write32(kSpawnEventSwitch, 1);
        Write32(ctx->eax + kWorldStateFlags, Read32(ctx->eax + kWorldStateFlags) | 2);
        Push(ctx, saved_switch);
        Push(ctx, saved_bit);
        CallThiscall(ctx, 0xa7c10, actor_event_4486b0_call, ctx->esi);
        CallThiscall(ctx, 0xa7c18, checked_member_cast, ctx->ebx);
        saved_bit = Pop(ctx);
        Write32(kSpawnEventSwitch, Pop(ctx));
        Write32(ctx->eax + kWorldStateFlags, (Read32(ctx->eax + kWorldStateFlags) & ~2u) | saved_bit);
    }
    CallThiscall(ctx, 0xa7c40, actor_event_name12_call, ctx->esi);
    if (Read32(ctx->esi + kActorFlags) & 1) {
        ctx->eax = 0;
        GuardFrameLeave(ctx);
        return Ret(ctx, 52);
    }
    CallThiscall(ctx, 0xa7c60, VirtualTarget(ctx->esi, 180 / 4), ctx->esi,
                 Read32(b - kSpawnSlot) == 0 ? 1u : 0u, 1u);
    CallThiscall(ctx, 0xa7c68, actor_event_name73_call, ctx->esi);

    if (Read32(b + kSpawnNoOverlapTest) == 0) {
        bool tracked = (Read8(ctx->esi + kActorCollisionBits) & 1) != 0;
        uint32_t query = Read32(ctx->ebx + kLevelQuery);
        if (tracked && query != 0) CallThiscall(ctx, 0xa7c90, VirtualTarget(query, kQueryRemove), query, ctx->esi);
        Push(ctx, 0);
        PushCopy(ctx, ctx->esi + kActorRotation, 3);
        PushCopy(ctx, ctx->esi + kActorLocation, 3);
        Push(ctx, ctx->esi);
        CallThiscall(ctx, 0xa7cc0, VirtualTarget(ctx->ebx, kLevelEncroach), ctx->ebx);
        if (ctx->eax != 0) {
            CallThiscall(ctx, 0xa7cd0, VirtualTarget(ctx->ebx, kLevelDestroy), ctx->ebx, ctx->esi, 0u);
            ctx->eax = 0;
            GuardFrameLeave(ctx);
            return Ret(ctx, 52);
        }
        query = Read32(ctx->ebx + kLevelQuery);
        if ((Read8(ctx->esi + kActorCollisionBits) & 1) != 0 && query != 0)
            CallThiscall(ctx, 0xa7cf0, VirtualTarget(query, kQueryInsert), query, ctx->esi);
    }
    Write32(ctx->esi + kActorWord1068, Read32(ctx->esi + kActorWord1068) | 1);
    if (Read8(ctx->esi + kActorByte453) == 4) CallThiscall(ctx, 0xa7d10, actor_event_name92_call, ctx->esi);

    if (Read32(ctx->esi + kActorBase) == 0 && (Read8(ctx->esi + kActorCollisionBits) & 2) != 0 &&
        (InstanceOf(ctx, ctx->esi, class_get_actor1116, 0xa7d30) ||
         InstanceOf(ctx, ctx->esi, class_get_actor1304, 0xa7d40) ||
         InstanceOf(ctx, ctx->esi, class_get_actor2148_b, 0xa7d50)) &&
        (Read8(ctx->esi + kActorMode) == 0 || Read8(ctx->esi + kActorMode) == 5))
        CallThiscall(ctx, 0xa7d68, actor_radius_height_probe, ctx->esi);

    if (Read32(ctx->ebx + kLevelSpawnSwitch) != 0) {
        CallCdecl(ctx, 0xa7d90, mem_stack_operator_new, 8u, kSpawnMemStack, 1u, 8u);  // (size, stack, count, alignment)
        Write32(ctx->eax, ctx->esi);
        Write32(ctx->eax + 4, Read32(ctx->ebx + kLevelSpawnList));
        Write32(ctx->ebx + kLevelSpawnList, ctx->eax);
    }

    // Replacement walk: a spawn made from a replacement handler skips it.
    if (Read32(kReplacementGuard) == 0) {
        Write32(kReplacementGuard, 1);
        CallThiscall(ctx, 0xa7dc0, checked_member_cast, ctx->ebx);
        for (ctx->edi = Read32(ctx->eax + kWorldReplacements); ctx->edi != 0;
             ctx->edi = Read32(ctx->edi + kReplacementNext)) {
            uint32_t replaced_class = Read32(ctx->edi + kReplacementClass);
            if (replaced_class != 0) {
                CallThiscall(ctx, 0xa7de0, class_is_a, ctx->esi, replaced_class);
                if (ctx->eax != 0) {
                    CallThiscall(ctx, 0xa7df0, actor_event_4486ec_call, ctx->edi, ctx->esi);
                    ctx->esi = ctx->eax;
                }
            }
            YieldCheck(ctx);
        }
        Write32(kReplacementGuard, 0);
    }
    if (Read8(ctx->esi + kActorCollisionBits) & 0x31) {
        PushArgs(ctx, 0u, 0u);
        PushCopy(ctx, ctx->esi + kActorLocation, 3);
        Push(ctx, ctx->esi);
        CallThiscall(ctx, 0xa7e20, VirtualTarget(ctx->ebx, kLevelPlace), ctx->ebx);
    }
    ctx->eax = ctx->esi;
    GuardFrameLeave(ctx);
    return Ret(ctx, 52);
}

// Lies inside the operand bytes of the push before the template assertion: a ret 36.
GUEST_ENTRY(0xa7974, level_spawn_actor_a7974) { return Ret(ctx, 36); }

GUEST_RETHROW_FUNCLET(0xa7e34, level_spawn_actor_rethrow_funclet, -24, -20, eax, ecx);
// The routine's name, then the class argument's full name.
GUEST_FUNCTION(0xa7e48, level_spawn_actor_unwind_funclet) {
    objects::GuardUnwindWithFullName(ctx, 0xa7e48, 0x24c268, 8, error_history_append_unwind, object_full_name,
                                     guest_cxx_throw);
}

// ---------------------------------------------------------------------------
// Destroy

namespace guest {
namespace {
// Arguments above ebp; below the guard's words (saved esp at -0x10) the throw and catch
// slots (-0x14, -0x18: chosen, as no pair's slots are given), the slot index of the
// search and the one-word event block.
constexpr uint32_t kDestroyActor = 8, kDestroyForce = 12;
constexpr uint32_t kDestroySlot = 0x1C, kDestroyBlock = 0x20, kDestroyLocals = kDestroyBlock - 0xC;
constexpr uint32_t kDestroyedEvent = 0x4485c4, kOwnedDestroyedEvent = 0x448654;
constexpr uint32_t kDestroyInvalid = 0x24c56c, kDestroyNotInSlot = 0x24c4f4;
constexpr uint32_t kEngineNotifier = 72;

bool ActorDestroyed(GuestContext* ctx) { return (Read32(ctx->esi + kActorFlags) & 1) != 0; }

// Detaches every actor of the level whose base is the destroyed actor (esi); ebx = level.
void DetachBasedActors(GuestContext* ctx) {
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->ebx + kLevelActorCount)); ++ctx->edi) {
        uint32_t a = Read32(Read32(ctx->ebx + kLevelActors) + 4 * ctx->edi);
        if (a != 0 && Read32(a + kActorBase) == ctx->esi) CallThiscall(ctx, 0xa7f10, actor_set_base, a, 0u, 1u);
        YieldCheck(ctx);
    }
}
}  // namespace
}  // namespace guest

// this-call (level, actor, force switch), ret 8 -> eax = 1 when the actor is destroyed
// (by this call or by a handler on the way), 0 when the destroy is refused.
// Try state: 0 throughout. Ten guarded blocks lie inside the routine (their pairs follow
// it), but which steps each block covers is not known, so an exception from any step
// meets the routine's own pair only (its name and the actor's full name).
GUEST_FUNCTION(0xa7e80, level_destroy_actor) {
    GuardFrameEnter(ctx, 0x1a0890, kDestroyLocals);
    SetTryState(ctx, 0);
    const uint32_t b = ctx->ebp;
    ctx->ebx = ctx->ecx;
    ctx->esi = Read32(b + kDestroyActor);
    auto finish = [ctx](uint32_t result) {
        ctx->eax = result;
        GuardFrameLeave(ctx);
        Ret(ctx, 8);
    };
    if (ctx->esi == 0) return finish(0);
    CallThiscall(ctx, 0xa7ea8, object_is_valid, ctx->esi);
    if (ctx->eax == 0) CallCdecl(ctx, 0xa7ebd, guest_assert_fail, kDestroyInvalid, kSourceFileText, 240u);
    if (Read32(kLevelWideSwitch) == 0) {
        if (Read8(ctx->esi + 40) & 5) return finish(0);
        if (ActorDestroyed(ctx)) return finish(1);
        if (Read8(ctx->esi + kActorByte453) != 4 && (Read32(ctx->esi + kActorFlags) & 0x20000) == 0 &&
            Read32(b + kDestroyForce) == 0)
            return finish(0);
    }
    CallThiscall(ctx, 0xa7ec8, level_find_actor_index, ctx->ebx, ctx->esi);
    Write32(b - kDestroySlot, ctx->eax);  // kept in the frame across the events
    RecordArrayChange(ctx, ctx->ebx, ctx->eax, 1, 0, 0xa7ed8);
    CallThiscall(ctx, 0xa7ee0, VirtualTarget(ctx->esi, 28 / 4), ctx->esi);

    // The probe event's and the base detach's destroyed checks are made only when those
    // calls run (the reading taken; it differs only for an actor already marked destroyed
    // while 0x2c512c is set, which then goes on to the destroy event's check).
    uint32_t state = Read32(ctx->esi + 12);
    if (state != 0 && Read32(state + 24) != 0) {
        CallThiscall(ctx, 0xa7ee8, object_is_probing, ctx->esi, 317u);
        if (ctx->eax != 0) {
            CallThiscall(ctx, 0xa7ef0, object_event_name317_call, ctx->esi);
            if (ActorDestroyed(ctx)) return finish(1);
        }
    }
    if (Read32(ctx->esi + kActorBase) != 0) {
        CallThiscall(ctx, 0xa7f00, actor_set_base, ctx->esi, 0u, 1u);
        if (ActorDestroyed(ctx)) return finish(1);
    }
    if (Read8(ctx->esi + kActorByte556) != 0) DetachBasedActors(ctx);
    SendEvent(ctx, ctx->esi, kDestroyedEvent, 0, 0xa7f20);
    if (ActorDestroyed(ctx)) return finish(1);

    uint32_t query = Read32(ctx->ebx + kLevelQuery);
    if (query != 0) {
        if (Read8(ctx->esi + kActorCollisionBits) & 1)
            CallThiscall(ctx, 0xa7f38, VirtualTarget(query, kQueryRemove), query, ctx->esi);
        query = Read32(ctx->ebx + kLevelQuery);
        CallThiscall(ctx, 0xa7f40, VirtualTarget(query, kQueryForget), query, ctx->esi);
    }

    // Owned actors lose their owner; the others end their touches with this one.
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->ebx + kLevelActorCount)); ++ctx->edi) {
        uint32_t a = Read32(Read32(ctx->ebx + kLevelActors) + 4 * ctx->edi);
        if (a != 0) {
            if (Read32(a + kActorOwner) == ctx->esi) {
                CallThiscall(ctx, 0xa7f58, actor_set_owner, a, 0u);
                if (ActorDestroyed(ctx)) return finish(1);
            } else {
                for (uint32_t j = 0; j < 4; ++j) {
                    if (Read32(a + kActorTouching + 4 * j) != ctx->esi) continue;
                    CallThiscall(ctx, 0xa7f68, actor_touch_list_remove, ctx->esi, a, 1u);
                    if (ActorDestroyed(ctx)) return finish(1);
                }
            }
        }
        YieldCheck(ctx);
    }
    uint32_t owner = Read32(ctx->esi + kActorOwner);
    if (owner != 0) {
        Write32(b - kDestroyBlock, ctx->esi);  // the one-word block {the actor}
        SendEvent(ctx, owner, kOwnedDestroyedEvent, b - kDestroyBlock, 0xa7f78);
        if (ActorDestroyed(ctx)) return finish(1);
    }

    ctx->edi = Read32(b - kDestroySlot);
    if (ctx->edi == 0xFFFFFFFF || Read32(Read32(ctx->ebx + kLevelActors) + 4 * ctx->edi) != ctx->esi) {
        CallCdecl(ctx, 0xa7f8c, guest_assert_fail, kDestroyNotInSlot, kSourceFileText, 394u);
    }
    // The slot of the search is cleared as it is, also past a count that a handler lowered
    // (the slot still holds the actor). A missing actor's -1, let through by a returning
    // assertion, would clear the word before the array's data: that write is left out.
    if (ctx->edi != 0xFFFFFFFF) Write32(Read32(ctx->ebx + kLevelActors) + 4 * ctx->edi, 0);
    Write32(ctx->esi + kActorFlags, Read32(ctx->esi + kActorFlags) | 1);
    uint32_t notifier = Read32(Read32(ctx->ebx + kLevelEngine) + kEngineNotifier);
    if (notifier != 0) CallThiscall(ctx, 0xa7f98, VirtualTarget(notifier, 128 / 4), notifier, ctx->esi);
    CallThiscall(ctx, 0xa7fa0, object_conditional_destroy, ctx->esi);
    if (Read32(kLevelWideSwitch) != 0) {
        CallThiscall(ctx, 0xa7fa8, VirtualTarget(ctx->ebx, kLevelPurge), ctx->ebx, 1u);
    } else {
        Write32(ctx->esi + kActorNextDestroyed, Read32(ctx->ebx + kLevelDestroyed));
        Write32(ctx->ebx + kLevelDestroyed, ctx->esi);
    }
    return finish(1);
}

namespace guest {
namespace {
// The name funclet at 0xa82cd holds the tail that the shortened name funclets before it
// share: its throw call returns at its end.
constexpr uint32_t kSharedNameTail = 0xa82cd, kSharedThrowReturn = kSharedNameTail + 0x1B;

// A name piece too short for its own calls runs the shared tail from its second push.
[[noreturn]] void NamePieceInSharedTail(GuestContext* ctx, uint32_t name_text) {
    GuardUnwindInSharedTail(ctx, kSharedNameTail, name_text, error_history_append_unwind, guest_cxx_throw);
}
}  // namespace
}  // namespace guest

// The pairs of the ten guarded blocks inside the destroy routine, then its own. Catch and
// throw slots are chosen (-0x18, -0x14): no pair's slots are given.
GUEST_RETHROW_FUNCLET(0xa7fb4, level_destroy_actor_rethrow_funclet_a7fb4, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0xa7fc8, level_destroy_actor_unwind_funclet_a7fc8, 0x24c558);
GUEST_RETHROW_FUNCLET(0xa8023, level_destroy_actor_rethrow_funclet_a8023, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0xa8037, level_destroy_actor_unwind_funclet_a8037, 0x24c548);
GUEST_RETHROW_FUNCLET(0xa80ed, level_destroy_actor_rethrow_funclet_a80ed, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0xa8101, level_destroy_actor_unwind_funclet_a8101, 0x24c538);
GUEST_RETHROW_FUNCLET(0xa8138, level_destroy_actor_rethrow_funclet_a8138, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0xa814c, level_destroy_actor_unwind_funclet_a814c, 0x24c510);
GUEST_RETHROW_FUNCLET(0xa8227, level_destroy_actor_rethrow_funclet_a8227, -24, -20, eax, ecx);
// 10 bytes up to the next rethrow: the push of its name and a jump into the shared tail.
GUEST_FUNCTION(0xa823b, level_destroy_actor_unwind_funclet_a823b) { NamePieceInSharedTail(ctx, 0x24c4e4); }
GUEST_RETHROW_FUNCLET(0xa8245, level_destroy_actor_rethrow_funclet_a8245, -24, -20, eax, ecx);
// 24 bytes up to the next rethrow: the plain name funclet up to its push of 0, then a
// short jump to the shared tail's throw call, which returns there.
GUEST_FUNCTION(0xa8259, level_destroy_actor_unwind_funclet_a8259) {
    GuardAppendName(ctx, 0xa8259, 0x24c4d4, error_history_append_unwind);
    GuardRethrowInFlight(ctx, kSharedThrowReturn, guest_cxx_throw);
}
// Three 17-byte rethrows, each followed by a 7-byte name piece that runs the shared tail.
// Their bytes end in a jump to a throw call elsewhere, which of the following ones is not
// given: each throw's return address is chosen at the rethrow's own end.
GUEST_RETHROW_FUNCLET(0xa8271, level_destroy_actor_rethrow_funclet_a8271, -24, -20, eax, ecx, 0xa8282);
GUEST_FUNCTION(0xa8282, level_destroy_actor_unwind_funclet_a8282) { NamePieceInSharedTail(ctx, 0x24c4c4); }
GUEST_RETHROW_FUNCLET(0xa8289, level_destroy_actor_rethrow_funclet_a8289, -24, -20, eax, ecx, 0xa829a);
GUEST_FUNCTION(0xa829a, level_destroy_actor_unwind_funclet_a829a) { NamePieceInSharedTail(ctx, 0x24c4ac); }
GUEST_RETHROW_FUNCLET(0xa82a1, level_destroy_actor_rethrow_funclet_a82a1, -24, -20, eax, ecx, 0xa82b2);
GUEST_FUNCTION(0xa82b2, level_destroy_actor_unwind_funclet_a82b2) { NamePieceInSharedTail(ctx, 0x24c488); }
GUEST_RETHROW_FUNCLET(0xa82b9, level_destroy_actor_rethrow_funclet_a82b9, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0xa82cd, level_destroy_actor_unwind_funclet_a82cd, 0x24c470);
GUEST_RETHROW_FUNCLET(0xa82e8, level_destroy_actor_rethrow_funclet, -24, -20, eax, ecx);
// The routine's name, then the full name of the actor being destroyed.
GUEST_FUNCTION(0xa82fc, level_destroy_actor_unwind_funclet) {
    objects::GuardUnwindWithFullName(ctx, 0xa82fc, 0x24c444, 8, error_history_append_unwind, object_full_name,
                                     guest_cxx_throw);
}

// ---------------------------------------------------------------------------
// Actor list compaction

// this-call (level): drops null and destroyed entries from the first packable index on,
// one log line per destroyed actor, and records the removal. Its frame handler and catch
// slots are not known: the host guard names it.
GUEST_FUNCTION(0xa8330, level_compact_actor_list) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24c584);
    ctx->edi = Read32(ctx->esi + kLevelFirstPackable);  // write index
    for (ctx->ebx = ctx->edi; S32(ctx->ebx) < S32(Read32(ctx->esi + kLevelActorCount)); ++ctx->ebx) {
        uint32_t a = Read32(Read32(ctx->esi + kLevelActors) + 4 * ctx->ebx);
        if (a != 0) {
            if (Read32(a + kActorFlags) & 1) {
                CallThiscall(ctx, 0xa8380, object_full_name, a, 0u);
                CallCdecl(ctx, 0xa8391, output_device_logf, Read32(kLogDeviceGlobal), 0x24c5b0u, ctx->eax);
            } else {
                Write32(Read32(ctx->esi + kLevelActors) + 4 * ctx->edi, a);
                ++ctx->edi;
            }
        }
        YieldCheck(ctx);
    }
    uint32_t count = Read32(ctx->esi + kLevelActorCount);
    if (ctx->edi != count) {
        RecordArrayChange(ctx, ctx->esi, ctx->edi, count - ctx->edi, 0xFFFFFFFF, 0xa83c8);
        CallThiscall(ctx, 0xa83d8, dyn_array_remove_4, ctx->esi + kLevelActors, ctx->edi,
                     Read32(ctx->esi + kLevelActorCount) - ctx->edi);
    }
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}

// The routine's catch pair: nothing reaches it while the host guard names the routine.
GUEST_UNTRANSLATED_ENTRY(0xa83eb, level_compact_actor_list_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xa83ff, level_compact_actor_list_unwind_funclet);

// ---------------------------------------------------------------------------
// Zones and volumes

namespace guest {
namespace {
// Both routines' frames: arguments above ebp; below the guard's words the catch and throw
// slots (-0x18, -0x14: chosen, as the pairs' slots are not given), the event block, the
// zone results, the corner search's box and point, and the class routine's two points.
constexpr uint32_t kZoneQuiet = 8, kZoneReset = 12;
constexpr uint32_t kZoneBlock = 0x1C, kZoneResult = 0x28, kZoneCorner = 0x34, kZoneBox = 0x50,
                   kZoneLocals = kZoneBox - 0xC;
constexpr uint32_t kLowerResult = 0x34, kUpperResult = 0x40, kLowerPoint = 0x4C, kUpperPoint = 0x58,
                   kClassZoneLocals = kUpperPoint - 0xC;
constexpr uint32_t kOldVolumeEvent = 0x448588, kActorVolumeEvent = 0x448674, kNewVolumeEvent = 0x448580;
constexpr uint32_t kClassOldVolumeEvent = 0x44866c, kClassNewVolumeEvent = 0x448668,
                   kUpperVolumeEvent = 0x448618, kLowerVolumeEvent = 0x4485fc;
constexpr uint32_t kSameHeightConstant = 0x22a038;

// The zone of a point (three words at `point`) into the record at `result`; esi = actor.
void FindZone(GuestContext* ctx, uint32_t result, uint32_t point, uint32_t ret) {
    uint32_t model = Read32(Read32(ctx->esi + kActorLevel) + kLevelModel);
    PushCopy(ctx, point, 3);
    PushArgs(ctx, result, Read32(ctx->esi + kActorWorld));
    CallThiscall(ctx, ret, bsp_find_leaf_for_point, model);
}

// The body zone record at +540 brought to the result R, with the three zone events when
// the zone actor changes and the quiet switch is 0; esi = actor, ebp = the frame.
void ApplyBodyZone(GuestContext* ctx, uint32_t ret) {
    const uint32_t b = ctx->ebp, r = b - kZoneResult;
    if (Read32(r) == Read32(ctx->esi + kActorZone)) {
        Write32(ctx->esi + kActorZone + 4, Read32(r + 4));
        Write32(ctx->esi + kActorZone + 8, Read32(r + 8));
        return;
    }
    const bool quiet = Read32(b + kZoneQuiet) != 0;
    if (!quiet) {
        CallThiscall(ctx, ret, actor_event_448584_call, Read32(ctx->esi + kActorZone), ctx->esi);
        CallThiscall(ctx, ret + 0x10, actor_event_448740_call, ctx->esi, Read32(r));
    }
    CopyZoneRecord(ctx->esi + kActorZone, r);
    if (!quiet) CallThiscall(ctx, ret + 0x20, actor_event_44857c_call, Read32(r), ctx->esi);
}

// Is the point inside the volume V, and is V's priority above the best's (signed)?
bool BetterVolume(GuestContext* ctx, uint32_t v, uint32_t best, uint32_t point, uint32_t ret) {
    PushCopy(ctx, point, 3);
    CallThiscall(ctx, ret, actor_attached820_notify, v);
    return ctx->eax != 0 && S32(Read32(v + kVolumePriority)) > S32(Read32(best + kVolumePriority));
}

// The corner c of the box (C1 at +0, C2 at +12) as three words at `to`: bits 0, 1, 2 of
// the mask choose C2's x, y, z.
void BoxCorner(uint32_t box, uint32_t mask, uint32_t to) {
    for (uint32_t i = 0; i < 3; ++i) Write32(to + 4 * i, Read32(box + ((mask >> i) & 1) * 12 + 4 * i));
}
// The search order of the eight corners.
constexpr uint32_t kCornerOrder[8] = {0, 7, 4, 5, 6, 3, 2, 1};

enum ZoneEntry { kZoneFromStart, kZoneFromSearch, kZoneFromCorners, kZoneFromOldVolumeEvent };

// The base class's zone and volume update. Secondary entries begin with the frame made,
// esi = the actor, and at the old-volume event ebx = the best volume.
void UpdateZoneAndVolumeBody(GuestContext* ctx, ZoneEntry entry) {
    uint32_t corner = 0;
    if (entry == kZoneFromSearch) goto search;
    if (entry == kZoneFromCorners) goto corners;
    if (entry == kZoneFromOldVolumeEvent) goto old_volume_event;
    GuardFrameEnter(ctx, 0x1a0840, kZoneLocals);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    if (Read32(ctx->esi + kActorFlags) & 1) goto done;
    if (Read32(ctx->ebp + kZoneReset) != 0)
        ResetZoneRecord(ctx->esi + kActorZone, Read32(ctx->esi + kActorWorld));
search:  // 0xa6e61
    FindZone(ctx, ctx->ebp - kZoneResult, ctx->esi + kActorLocation, 0xa6e70);
    if (Read8(ctx->ebp - kZoneResult + 8) == 0 && Read8(ctx->esi + kActorByte756) == 11) {
        CallThiscall(ctx, 0xa6ea0, VirtualTarget(ctx->esi, 172 / 4), ctx->esi);
        CallThiscall(ctx, 0xa6eb8, VirtualTarget(ctx->eax, 100 / 4), ctx->eax, ctx->ebp - kZoneBox, ctx->esi, 0u);
    corners:  // 0xa7061: the box filled; the search starts again from the first corner
        for (ctx->edi = 0; ctx->edi < 8; ++ctx->edi) {
            corner = kCornerOrder[ctx->edi & 7];
            BoxCorner(ctx->ebp - kZoneBox, corner, ctx->ebp - kZoneCorner);
            // The calls return after the entry at 0xa7061, which runs them again.
            FindZone(ctx, ctx->ebp - kZoneResult, ctx->ebp - kZoneCorner, 0xa7070 + 0x10 * ctx->edi);
            if (Read8(ctx->ebp - kZoneResult + 8) != 0) break;
            YieldCheck(ctx);
        }
    }
    ApplyBodyZone(ctx, 0xa7100);
    if (Read32(ctx->esi + kActorVolume) == 0) goto done;
    // A world actor (+504) whose +616 is 0 is not a volume, which the map load never
    // leaves: the choice would then read a priority through address 0 and the events go
    // to volume 0 (a quiet call with no touched volume holding the point changes nothing
    // either way), so the actor's volume is left as it is.
    ctx->ebx = Read32(Read32(ctx->esi + kActorWorld) + kActorVolume);
    if (ctx->ebx == 0) goto done;
    for (ctx->edi = 0; ctx->edi < 4; ++ctx->edi) {
        CallCdecl(ctx, 0xa7150, cast_to_actor1312, Read32(ctx->esi + kActorTouching + 4 * ctx->edi));
        uint32_t v = ctx->eax;
        if (v != 0 && BetterVolume(ctx, v, ctx->ebx, ctx->esi + kActorLocation, 0xa7180)) ctx->ebx = v;
        YieldCheck(ctx);
    }
    if (Read32(ctx->ebp + kZoneQuiet) != 0 || ctx->ebx == Read32(ctx->esi + kActorVolume)) goto done;
old_volume_event:  // 0xa7265
    Write32(ctx->ebp - kZoneBlock, ctx->esi);
    SendEvent(ctx, Read32(ctx->esi + kActorVolume), kOldVolumeEvent, ctx->ebp - kZoneBlock, 0xa7270);
    Write32(ctx->ebp - kZoneBlock, ctx->ebx);
    SendEvent(ctx, ctx->esi, kActorVolumeEvent, ctx->ebp - kZoneBlock, 0xa7290);
    Write32(ctx->esi + kActorVolume, ctx->ebx);
    Write32(ctx->ebp - kZoneBlock, ctx->esi);
    SendEvent(ctx, ctx->ebx, kNewVolumeEvent, ctx->ebp - kZoneBlock, 0xa72a8);
done:
    GuardFrameLeave(ctx);
    Ret(ctx, 8);
}
}  // namespace
}  // namespace guest

// this-call (actor, quiet switch, reset switch), ret 8.
GUEST_FUNCTION(0xa6df0, actor_update_zone_and_volume) { UpdateZoneAndVolumeBody(ctx, kZoneFromStart); }
GUEST_ENTRY(0xa6e61, actor_update_zone_and_volume_a6e61) { UpdateZoneAndVolumeBody(ctx, kZoneFromSearch); }
GUEST_ENTRY(0xa7061, actor_update_zone_and_volume_a7061) { UpdateZoneAndVolumeBody(ctx, kZoneFromCorners); }
GUEST_ENTRY(0xa7265, actor_update_zone_and_volume_a7265) { UpdateZoneAndVolumeBody(ctx, kZoneFromOldVolumeEvent); }

GUEST_RETHROW_FUNCLET(0xa72c9, actor_update_zone_and_volume_rethrow_funclet, -24, -20, eax, ecx);
// The rethrow funclet's throw call alone: ecx = the throw slot's address, both pushed.
GUEST_ENTRY(0xa72d8, actor_update_zone_and_volume_rethrow_funclet_a72d8) {
    Call(ctx, 0xa72dd, guest_cxx_throw);
    Unreachable(ctx, 0xa72dd);
}
GUEST_UNWIND_FUNCLET(0xa72dd, actor_update_zone_and_volume_unwind_funclet, 0x24c228);

namespace guest {
namespace {
enum ClassZoneEntry { kClassFromStart, kClassFromSearch, kClassFromBodyEvents, kClassFromLowerPoint };

// An extra zone record brought to the result at `result`, with the actor's event when its
// zone actor changes and the quiet switch is 0 (sent before the record is replaced).
void ApplyExtraZone(GuestContext* ctx, uint32_t record, uint32_t result, GuestFunction event, uint32_t ret) {
    if (Read32(result) != Read32(record) && Read32(ctx->ebp + kZoneQuiet) == 0)
        CallThiscall(ctx, ret, event, ctx->esi, Read32(result));
    CopyZoneRecord(record, result);
}

// A volume of the actor (at `field`) set to `best`, with the actor's event first unless quiet.
void ApplyExtraVolume(GuestContext* ctx, uint32_t field, uint32_t best, uint32_t name_global, uint32_t ret) {
    if (best == Read32(field)) return;
    if (Read32(ctx->ebp + kZoneQuiet) == 0) {
        Write32(ctx->ebp - kZoneBlock, best);
        SendEvent(ctx, ctx->esi, name_global, ctx->ebp - kZoneBlock, ret);
    }
    Write32(field, best);
}

// The 2,148-byte class's update of the body, lower and upper zones and volumes. Secondary
// entries begin with the frame made and esi = the actor; at the body events the body
// result lies in the frame with a zone actor other than +540's.
void UpdateZonesAndVolumesBody(GuestContext* ctx, ClassZoneEntry entry) {
    uint32_t body_best = 0, upper_best = 0, lower_best = 0, v = 0;
    if (entry == kClassFromSearch) goto search;
    if (entry == kClassFromBodyEvents) goto body_events;
    if (entry == kClassFromLowerPoint) goto lower_point;
    GuardFrameEnter(ctx, 0x1a0850, kClassZoneLocals);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    if (Read32(ctx->esi + kActorFlags) & 1) goto done;
    if (Read32(ctx->ebp + kZoneReset) != 0) {
        uint32_t world = Read32(ctx->esi + kActorWorld);
        ResetZoneRecord(ctx->esi + kActorZone, world);
        ResetZoneRecord(ctx->esi + kUpperZone, world);
        ResetZoneRecord(ctx->esi + kLowerZone, world);
    }
search:  // 0xa736e, 0xa7379
    FindZone(ctx, ctx->ebp - kZoneResult, ctx->esi + kActorLocation, 0xa7385);
body_events:  // 0xa73d7: the events' calls return after it
    ApplyBodyZone(ctx, 0xa73e0);
lower_point:  // 0xa7465
    {
        const uint32_t lower = ctx->ebp - kLowerPoint, upper = ctx->ebp - kUpperPoint;
        const uint32_t loc = ctx->esi + kActorLocation;
        const float height = ReadF32(ctx->esi + kActorCollisionHeight);
        for (uint32_t i = 0; i < 8; i += 4) {
            Write32(lower + i, Read32(loc + i));
            Write32(upper + i, Read32(loc + i));
        }
        WriteF32(lower + 8, static_cast<float>(static_cast<double>(ReadF32(loc + 8)) - height));
        WriteF32(upper + 8,
                 static_cast<float>(static_cast<double>(ReadF32(loc + 8)) + ReadF32(ctx->esi + kUpperHeight)));
        // Unordered counts as different: only an equal height copies the body record.
        if (!(height == ReadF32(kSameHeightConstant))) {
            FindZone(ctx, ctx->ebp - kLowerResult, lower, 0xa7490);
            ApplyExtraZone(ctx, ctx->esi + kLowerZone, ctx->ebp - kLowerResult, actor_event_448600_call, 0xa74b0);
            FindZone(ctx, ctx->ebp - kUpperResult, upper, 0xa7500);
            ApplyExtraZone(ctx, ctx->esi + kUpperZone, ctx->ebp - kUpperResult, actor_event_44861c_call, 0xa7520);
        } else {
            CopyZoneRecord(ctx->esi + kLowerZone, ctx->esi + kActorZone);
            CopyZoneRecord(ctx->esi + kUpperZone, ctx->esi + kActorZone);
        }
    }
    // The world actor's (+504) +616 starts every choice. Without it (the map load always
    // makes one) the volumes are left as they are. The guest would compare a touched
    // volume holding a point with a priority read through address 0, and send a body
    // volume change's last event to volume 0; otherwise it would set the volumes to 0.
    body_best = upper_best = lower_best = Read32(Read32(ctx->esi + kActorWorld) + kActorVolume);
    if (body_best == 0) goto done;
    for (ctx->edi = 0; ctx->edi < 4; ++ctx->edi) {
        CallCdecl(ctx, 0xa7590, cast_to_actor1312, Read32(ctx->esi + kActorTouching + 4 * ctx->edi));
        v = ctx->eax;
        if (v != 0) {
            if (BetterVolume(ctx, v, body_best, ctx->esi + kActorLocation, 0xa75c0)) body_best = v;
            if (BetterVolume(ctx, v, upper_best, ctx->ebp - kUpperPoint, 0xa75f0)) upper_best = v;
            if (BetterVolume(ctx, v, lower_best, ctx->ebp - kLowerPoint, 0xa7620)) lower_best = v;
        }
        YieldCheck(ctx);
    }
    ctx->ebx = body_best;
    if (ctx->ebx != Read32(ctx->esi + kActorVolume)) {
        const bool quiet = Read32(ctx->ebp + kZoneQuiet) != 0;
        if (!quiet) {
            uint32_t old = Read32(ctx->esi + kActorVolume);
            Write32(ctx->ebp - kZoneBlock, ctx->esi);
            if (old != 0) SendEvent(ctx, old, kClassOldVolumeEvent, ctx->ebp - kZoneBlock, 0xa7660);
            Write32(ctx->ebp - kZoneBlock, ctx->ebx);
            SendEvent(ctx, ctx->esi, kActorVolumeEvent, ctx->ebp - kZoneBlock, 0xa7690);
        }
        Write32(ctx->esi + kActorVolume, ctx->ebx);
        if (!quiet) {
            Write32(ctx->ebp - kZoneBlock, ctx->esi);
            SendEvent(ctx, ctx->ebx, kClassNewVolumeEvent, ctx->ebp - kZoneBlock, 0xa76c0);
        }
    }
    ApplyExtraVolume(ctx, ctx->esi + kUpperVolume, upper_best, kUpperVolumeEvent, 0xa7700);
    ApplyExtraVolume(ctx, ctx->esi + kLowerVolume, lower_best, kLowerVolumeEvent, 0xa7740);
done:
    GuardFrameLeave(ctx);
    Ret(ctx, 8);
}
}  // namespace
}  // namespace guest

// this-call (actor, quiet switch, reset switch), ret 8.
GUEST_FUNCTION(0xa7300, actor2148_update_zones_and_volumes) { UpdateZonesAndVolumesBody(ctx, kClassFromStart); }
GUEST_ENTRY(0xa736e, actor2148_update_zones_and_volumes_a736e) { UpdateZonesAndVolumesBody(ctx, kClassFromSearch); }
GUEST_ENTRY(0xa7379, actor2148_update_zones_and_volumes_a7379) { UpdateZonesAndVolumesBody(ctx, kClassFromSearch); }
GUEST_ENTRY(0xa73d7, actor2148_update_zones_and_volumes_a73d7) {
    UpdateZonesAndVolumesBody(ctx, kClassFromBodyEvents);
}
GUEST_ENTRY(0xa7465, actor2148_update_zones_and_volumes_a7465) {
    UpdateZonesAndVolumesBody(ctx, kClassFromLowerPoint);
}

GUEST_RETHROW_FUNCLET(0xa7789, actor2148_update_zones_and_volumes_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0xa779d, actor2148_update_zones_and_volumes_unwind_funclet, 0x24c248);
