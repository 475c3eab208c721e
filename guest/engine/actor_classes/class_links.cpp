// The links of seventeen package classes, the lazy getters of actor1116 and actor1304, and
// the 52-byte object that holds an array of 88-byte entries. The links and getters are the
// class form over the class's row.
#include "guest/engine/actor_classes/package_classes.h"

GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x39020, object_base_destruct);
GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x743a0, elem88_array_destroy);
GUEST_EXTERN(0x787d0, object52_d_destruct);

namespace guest {
using namespace package_classes;
namespace {
constexpr uint32_t kObject52DVtable = 0x244368;
constexpr uint32_t kObject52DArray = 40, kObject52DSize = 52;
}  // namespace
}  // namespace guest

// ---- links ----
// cdecl (), plain ret, or the finishing virtual's return to the caller; the class global
// already holds the record.
GUEST_FUNCTION(0x78830, class_link_actor1080_c) { Link(ctx, kActor1080CRow); }
GUEST_FUNCTION(0x78940, class_link_actor1088_a) { Link(ctx, kActor1088ARow); }
GUEST_FUNCTION(0x78a50, class_link_actor1572) { Link(ctx, kActor1572Row); }
GUEST_FUNCTION(0x78b60, class_link_actor1548) { Link(ctx, kActor1548Row); }
GUEST_FUNCTION(0x78c70, class_link_actor1484_a) { Link(ctx, kActor1484ARow); }
GUEST_FUNCTION(0x78d80, class_link_actor1392_a) { Link(ctx, kActor1392ARow); }
GUEST_FUNCTION(0x78e90, class_link_actor1396_a) { Link(ctx, kActor1396ARow); }
GUEST_FUNCTION(0x78fa0, class_link_actor1128_a) { Link(ctx, kActor1128ARow); }
// The finish step after its test of the metaclass global: esi pushed and loaded with the
// class-of field, the metaclass registered when the zero flag says so, the comparison.
GUEST_ENTRY(0x7906f, class_link_actor1128_a_7906f) {
    Link(ctx, kActor1128ARow, ClassLinkFrom::kFinishMetaclassBranch, 0x7906f);
}
GUEST_FUNCTION(0x790b0, class_link_actor1436) { Link(ctx, kActor1436Row); }
GUEST_FUNCTION(0x791c0, class_link_actor1400) { Link(ctx, kActor1400Row); }
GUEST_FUNCTION(0x792d0, class_link_actor1396_b) { Link(ctx, kActor1396BRow); }
GUEST_FUNCTION(0x793e0, class_link_actor1144_a) { Link(ctx, kActor1144ARow); }
GUEST_FUNCTION(0x794f0, class_link_actor1392_c) { Link(ctx, kActor1392CRow); }
GUEST_FUNCTION(0x79600, class_link_actor1392_d) { Link(ctx, kActor1392DRow); }
GUEST_FUNCTION(0x79710, class_link_actor1404) { Link(ctx, kActor1404Row); }
GUEST_FUNCTION(0x79820, class_link_actor1100_a) { Link(ctx, kActor1100ARow); }
GUEST_FUNCTION(0x79930, class_link_actor1140) { Link(ctx, kActor1140Row); }
// The within step's store (eax = the record): the root class read and stored at +1184,
// then the class-of and finish steps.
GUEST_ENTRY(0x799b6, class_link_actor1140_799b6) { Link(ctx, kActor1140Row, ClassLinkFrom::kWithinStore, 0x799b6); }

// ---- getters ----
// cdecl (), plain ret: eax = the class record, registered and linked on first use.
GUEST_FUNCTION(0x78730, class_get_actor1116) { Getter(ctx, kActor1116); }
GUEST_FUNCTION(0x78760, class_get_actor1304) { Getter(ctx, kActor1304); }

// ---- object52_d ----
// this-call: the root part, the vtable, an empty array at +40; eax = this.
GUEST_FUNCTION(0x78790, object52_d_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x78798, object_base_construct, ctx->esi);
    Write32(ctx->esi, kObject52DVtable);
    Write32(ctx->esi + kObject52DArray, 0);
    Write32(ctx->esi + kObject52DArray + 4, 0);
    Write32(ctx->esi + kObject52DArray + 8, 0);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
// this-call (flags), ret 4: destroys, frees the 52 bytes when bit 0 is set; eax = this.
GUEST_FUNCTION(0x787b0, object52_d_delete) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x787b8, object52_d_destruct, ctx->esi);
    if ((Stack(ctx, 8) & 1) != 0) CallCdecl(ctx, 0x787c7, mem_free_guarded, ctx->esi, kObject52DSize);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
// this-call: the vtable, the conditional destroy, the array, the root part. A step that
// raises still has the steps after it run as the exception passes: each is an unwind
// action while the steps before it run (the frame's own unwind table has no address).
GUEST_FUNCTION(0x787d0, object52_d_destruct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kObject52DVtable);
    HostUnwindActionEnter(ctx, 0x39020, ctx->esi);
    HostUnwindActionEnter(ctx, 0x743a0, ctx->esi + kObject52DArray);
    CallThiscall(ctx, 0x787fe, object_conditional_destroy, ctx->esi);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0x7880c, elem88_array_destroy, ctx->esi + kObject52DArray);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0x7881a, object_base_destruct, ctx->esi);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
