// The first source file of the serialisable bases: the abstract class object84_b (its
// class boilerplate, constructor, serialisation, the release of its actor and the offer of
// a request along the handlers around that actor), the link of object84_c, and object84_c's
// serialisation and box queries.
// No return addresses are given here: each call pushes one chosen inside its routine, after
// the instructions that would come before it. The guarded routines' frames and funclet
// slots are chosen too (object84_classes.h); their frame handlers are the file's own.
#include "guest/serialisable_bases/object84_classes.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36fe0, object_serialize_base);
GUEST_EXTERN(0x3b650, object_destroy_base);  // the root version of the release method
GUEST_EXTERN(0x62a70, archive_serialize_box);
GUEST_EXTERN(0xae2c0, archive_serialize_sphere);

using namespace guest::serialisable_bases;

namespace guest {
namespace {
constexpr ClassRef kObject84BClass{0x448c1c, 0xe2ba0, 0xe2c60, 0, kGamePackageText};
constexpr ClassRow kObject84BRow{kObject84BClass, kRootClass, kRootClass, 84, 13, 0x250642, 0x119a0,
                                 kNoStaticConstructor, 0x1a284b, 0x250614, 68};

// object84_b: its two interface parts (each vtable first the interface's own, then
// object84_b's) and the actor it serves.
constexpr uint32_t kVtable = 0x245488;
constexpr uint32_t kFirstPart = 40, kFirstPartOwnVtable = 0x229610, kFirstPartVtable = 0x245480;
constexpr uint32_t kSecondPart = 44, kSecondPartOwnVtable = 0x237ad4, kSecondPartVtable = 0x24547c;
constexpr uint32_t kActor = 48;
constexpr uint32_t kPartActor = kActor - kSecondPart;  // the actor as the second part sees it

// The engine loop's running flag.
constexpr uint32_t kEngineLoopRunning = 0x2c5144;

// Actor fields the release and the route use, and the handlers' virtual slots.
constexpr uint32_t kActorWorld = 504, kActorLevel = 508, kActorChain = 532, kActorField2480 = 2480,
                   kActorHandler2576 = 2576;
constexpr uint32_t kWorldHandler = 1724;
constexpr uint32_t kLevelEngine = 56, kEngineFirstPart = 40;
constexpr uint32_t kLevelReleaseSlot = 152 / 4, kLevelOfferSlot = 120 / 4, kHandlerOfferSlot = 76 / 4,
                   kPartOfferSlot = 0;

// The float constant of the box queries, 1.0 in the image.
constexpr uint32_t kBoxMargin = 0x22f1d4;

// this-call (result box, actor[, a word not read]): with an actor, the box around its
// collision cylinder grown by the margin; without one, the object's own box, copied as
// seven words. eax = the result. Where the sums round is not given: the extent (radius
// and height plus the margin) is kept as floats, as a stored extent vector would be, before
// the corners are taken from it.
void GetBox(GuestContext* ctx, uint32_t pop_bytes) {
    const uint32_t result = Arg(ctx, 0), actor = Arg(ctx, 1);
    if (actor != 0) {
        const float margin = ReadF32(kBoxMargin);
        const float r = ReadF32(actor + kActorRadius) + margin, h = ReadF32(actor + kActorHeight) + margin;
        const float x = ReadF32(actor + kActorLocation), y = ReadF32(actor + kActorLocation + 4),
                    z = ReadF32(actor + kActorLocation + 8);
        WriteF32(result, x - r);
        WriteF32(result + 4, y - r);
        WriteF32(result + 8, z - h);
        WriteF32(result + 12, x + r);
        WriteF32(result + 16, y + r);
        WriteF32(result + 20, z + h);
        Write8(result + kBoxValid, 1);
    } else {
        Push(ctx, ctx->esi);
        Push(ctx, ctx->edi);
        ctx->esi = ctx->ecx + kBox;
        ctx->edi = result;
        ctx->ecx = kBoxBytes / 4;
        GuestRepMovs(ctx, 4);
        ctx->edi = Pop(ctx);
        ctx->esi = Pop(ctx);
    }
    ctx->eax = result;
    Ret(ctx, pop_bytes);
}
}  // namespace
}  // namespace guest

// this-call (archive), ret 4: the root object's part and nothing more; eax as that leaves it.
GUEST_FUNCTION(0xe2900, object84_b_serialize) {
    GuardFrameEnter(ctx, 0x1a2810, kGuardLocals);
    SetTryState(ctx, 0);
    Push(ctx, Read32(ctx->ebp + 8));
    Call(ctx, 0xe292e, object_serialize_base);  // ecx = this still
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0xe2944, object84_b_serialize_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0xe2958, object84_b_serialize_unwind_funclet, 0x2505ac);

// this-call: the root object, then the interface parts' own vtables and object84_b's;
// eax = this.
GUEST_FUNCTION(0xe2980, object84_b_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Call(ctx, 0xe2988, object_base_construct);
    Write32(ctx->esi + kFirstPart, kFirstPartOwnVtable);
    Write32(ctx->esi + kSecondPart, kSecondPartOwnVtable);
    Write32(ctx->esi, kVtable);
    Write32(ctx->esi + kFirstPart, kFirstPartVtable);
    Write32(ctx->esi + kSecondPart, kSecondPartVtable);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call: while the engine loop runs, the actor is let go (its +2480 cleared, its
// level's release with (actor, 1), the field cleared); then the root version, whose eax
// is the result.
GUEST_FUNCTION(0xe29b0, object84_b_release_actor) {
    GuardFrameEnter(ctx, 0x1a2820, kGuardLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    if (Read32(kEngineLoopRunning) != 0) {
        const uint32_t actor = Read32(ctx->esi + kActor);
        if (actor != 0) {
            Write32(actor + kActorField2480, 0);
            const uint32_t level = Read32(actor + kActorLevel);
            CallThiscall(ctx, 0xe29fe, VirtualTarget(level, kLevelReleaseSlot), level, actor, 1u);
            Write32(ctx->esi + kActor, 0);
        }
    }
    CallThiscall(ctx, 0xe2a08, object_destroy_base, ctx->esi);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0xe2a1d, object84_b_release_actor_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0xe2a31, object84_b_release_actor_unwind_funclet, 0x2505d4);

// this-call on the second interface part (+44) with (R, Y), ret 8: the two words are
// offered in turn to the actor's level, the handler of its world actor, its +2576 handler,
// the actor itself, the chain of handlers from +532 and the first interface part of the
// level's engine object; eax = 1 at the first that accepts (non-zero), else 0. Without an
// actor nothing is asked.
GUEST_FUNCTION(0xe2a50, object84_b_route_to_actor_chain) {
    GuardFrameEnter(ctx, 0x1a2830, kGuardLocals);
    SetTryState(ctx, 0);
    const uint32_t actor = Read32(ctx->ecx + kPartActor), request = Read32(ctx->ebp + 8),
                   reply = Read32(ctx->ebp + 12);
    // A handler's offer slot with (R, Y, actor), nonzero when it accepts.
    const auto handler_accepts = [&](uint32_t handler, uint32_t return_address) {
        CallThiscall(ctx, return_address, VirtualTarget(handler, kHandlerOfferSlot), handler, request, reply, actor);
        return ctx->eax != 0;
    };
    bool accepted = false;
    if (actor != 0) {
        const uint32_t level = Read32(actor + kActorLevel);
        CallThiscall(ctx, 0xe2a8e, VirtualTarget(level, kLevelOfferSlot), level, request, reply);
        accepted = ctx->eax != 0;
        if (!accepted) {
            const uint32_t world = Read32(actor + kActorWorld);
            if (world != 0 && Read32(world + kWorldHandler) != 0)
                accepted = handler_accepts(Read32(world + kWorldHandler), 0xe2ab6);
        }
        if (!accepted && Read32(actor + kActorHandler2576) != 0)
            accepted = handler_accepts(Read32(actor + kActorHandler2576), 0xe2ad2);
        if (!accepted) accepted = handler_accepts(actor, 0xe2ae6);
        for (uint32_t member = Read32(actor + kActorChain); !accepted && member != 0;
             member = Read32(member + kActorChain)) {
            accepted = handler_accepts(member, 0xe2b06);
            YieldCheck(ctx);
        }
        if (!accepted) {
            const uint32_t part = Read32(Read32(actor + kActorLevel) + kLevelEngine) + kEngineFirstPart;
            CallThiscall(ctx, 0xe2b2a, VirtualTarget(part, kPartOfferSlot), part, request, reply);
            accepted = ctx->eax != 0;
        }
    }
    ctx->eax = accepted ? 1 : 0;
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
// Decodes inside the routine; the bytes from there are not described.
GUEST_UNTRANSLATED_ENTRY(0xe2a94, object84_b_route_to_actor_chain_e2a94);
GUEST_RETHROW_FUNCLET(0xe2b5c, object84_b_route_to_actor_chain_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0xe2b70, object84_b_route_to_actor_chain_unwind_funclet, 0x2505f8);

// ---- class boilerplate ----

GUEST_FUNCTION(0xe2ba0, class_register_object84_b) { ClassRegisterInline(ctx, kObject84BRow); }
GUEST_FUNCTION(0xe2c60, class_link_object84_b) { ClassLinkInline(ctx, kObject84BRow); }
GUEST_FUNCTION(0xe2d70, class_link_object84_c) { ClassLinkInline(ctx, kObject84CRow); }

// ---- object84_c: serialisation and box queries ----

// this-call (archive), ret 4: the root object's part, the box (six floats and the valid
// byte) and the sphere (its radius only from archive version 62 on).
GUEST_FUNCTION(0xe2e80, object84_c_serialize) {
    GuardFrameEnter(ctx, 0x1a2860, kGuardLocals);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0xe2eb3, object_serialize_base, ctx->esi, ctx->edi);
    CallCdecl(ctx, 0xe2ebd, archive_serialize_box, ctx->edi, ctx->esi + kBox);
    CallCdecl(ctx, 0xe2eca, archive_serialize_sphere, ctx->eax, ctx->esi + kSphere);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0xe2ee0, object84_c_serialize_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0xe2ef4, object84_c_serialize_unwind_funclet, 0x250650);

GUEST_FUNCTION(0xe2f10, object84_c_get_box) { GetBox(ctx, 8); }
// The same query with a third argument it does not read.
GUEST_FUNCTION(0xe2ff0, object84_c_get_box_ex) { GetBox(ctx, 12); }
