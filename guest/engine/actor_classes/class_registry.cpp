// The actor package's class registry: the registration routines of its classes, the links
// this source file holds, and the lazy getters of five of them. Every routine is the class
// form over the class's row. The entries that begin inside them join the form where they
// rejoin the routine; an entry inside an instruction decodes a few stray bytes first, whose
// effect nothing states, and they are left out.
#include "guest/engine/actor_classes/package_classes.h"

namespace guest {
using namespace package_classes;
}  // namespace guest

// ---- registrations ----
// cdecl (package-name text), plain ret: eax = the new class record, or 0 after the assertion.
GUEST_FUNCTION(0x71430, class_register_object152) { ClassRegisterInline(ctx, kObject152Row); }
GUEST_FUNCTION(0x71940, class_register_actor_base) { ClassRegisterInline(ctx, kActorBaseRow); }
GUEST_FUNCTION(0x71a00, class_register_actor1080_b) { ClassRegisterInline(ctx, kActor1080BRow); }
// Inside the push of the frame handler: the stray bytes have no stated effect. It joins the
// frame set-up and runs the whole registration, taken from its first push (the state word
// and the handler pushed here too), which leaves the stack as a call of the routine does.
GUEST_ENTRY(0x71a05, class_register_actor1080_b_71a05) {
    ClassRegisterInline(ctx, kActor1080BRow, ClassRegisterFrom::kStart, 0x71a05);
}
// Inside the record constructor's pushes: joins at the push of the instance size.
GUEST_ENTRY(0x71a6b, class_register_actor1080_b_71a6b) {
    ClassRegisterInline(ctx, kActor1080BRow, ClassRegisterFrom::kInstanceSizePush, 0x71a6b);
}
GUEST_FUNCTION(0x71ac0, class_register_actor1080_c) { ClassRegisterInline(ctx, kActor1080CRow); }
GUEST_FUNCTION(0x71b80, class_register_actor1088_a) { ClassRegisterInline(ctx, kActor1088ARow); }
GUEST_FUNCTION(0x71c40, class_register_actor1572) { ClassRegisterInline(ctx, kActor1572Row); }
GUEST_FUNCTION(0x71d00, class_register_actor1848) { ClassRegisterInline(ctx, kActor1848Row); }
GUEST_FUNCTION(0x71dc0, class_register_actor1548) { ClassRegisterInline(ctx, kActor1548Row); }
GUEST_FUNCTION(0x71e80, class_register_actor3428_a) { ClassRegisterInline(ctx, kActor3428ARow); }
GUEST_FUNCTION(0x71f40, class_register_actor1484_a) { ClassRegisterInline(ctx, kActor1484ARow); }
GUEST_FUNCTION(0x72000, class_register_actor1484_b) { ClassRegisterInline(ctx, kActor1484BRow); }
GUEST_FUNCTION(0x720c0, class_register_actor1392_a) { ClassRegisterInline(ctx, kActor1392ARow); }
GUEST_FUNCTION(0x72180, class_register_actor1392_b) { ClassRegisterInline(ctx, kActor1392BRow); }
GUEST_FUNCTION(0x72240, class_register_actor1396_a) { ClassRegisterInline(ctx, kActor1396ARow); }
// Inside the instruction before the record constructor call: joins at the call, this
// taken from eax.
GUEST_ENTRY(0x722b4, class_register_actor1396_a_722b4) {
    ClassRegisterInline(ctx, kActor1396ARow, ClassRegisterFrom::kConstructCall, 0x722b4);
}
GUEST_FUNCTION(0x72300, class_register_actor2148_a) { ClassRegisterInline(ctx, kActor2148ARow); }
GUEST_FUNCTION(0x723c0, class_register_actor1128_a) { ClassRegisterInline(ctx, kActor1128ARow); }
// Inside the last instruction of the frame set-up (the link into the chain): joins at the
// allocation as 0x72495 does, from the push of the block local.
GUEST_ENTRY(0x723d4, class_register_actor1128_a_723d4) {
    ClassRegisterInline(ctx, kActor1128ARow, ClassRegisterFrom::kFrameLinked, 0x723d4);
}
GUEST_FUNCTION(0x72480, class_register_actor1116) { ClassRegisterInline(ctx, kActor1116Row); }
// After the frame set-up: the allocation.
GUEST_ENTRY(0x72495, class_register_actor1116_72495) {
    ClassRegisterInline(ctx, kActor1116Row, ClassRegisterFrom::kFrameLinked, 0x72495);
}
GUEST_FUNCTION(0x72540, class_register_actor1124_b) { ClassRegisterInline(ctx, kActor1124BRow); }
GUEST_FUNCTION(0x72600, class_register_actor1664) { ClassRegisterInline(ctx, kActor1664Row); }
GUEST_FUNCTION(0x726c0, class_register_actor1436) { ClassRegisterInline(ctx, kActor1436Row); }
GUEST_FUNCTION(0x72780, class_register_actor1400) { ClassRegisterInline(ctx, kActor1400Row); }
GUEST_FUNCTION(0x72840, class_register_actor1080_d) { ClassRegisterInline(ctx, kActor1080DRow); }
// The push of the assertion's expression text (line and file pushed), the call, the exit.
GUEST_ENTRY(0x728d2, class_register_actor1080_d_728d2) {
    ClassRegisterInline(ctx, kActor1080DRow, ClassRegisterFrom::kAssertionTextPush, 0x728d2);
}
GUEST_FUNCTION(0x72900, class_register_actor1304) { ClassRegisterInline(ctx, kActor1304Row); }
GUEST_FUNCTION(0x729c0, class_register_actor1396_b) { ClassRegisterInline(ctx, kActor1396BRow); }
GUEST_FUNCTION(0x72a80, class_register_actor1080_e) { ClassRegisterInline(ctx, kActor1080ERow); }
// Inside the record constructor's pushes: joins at the push of the instance size.
GUEST_ENTRY(0x72add, class_register_actor1080_e_72add) {
    ClassRegisterInline(ctx, kActor1080ERow, ClassRegisterFrom::kInstanceSizePush, 0x72add);
}
GUEST_FUNCTION(0x72b40, class_register_actor1144_a) { ClassRegisterInline(ctx, kActor1144ARow); }
GUEST_FUNCTION(0x72c00, class_register_actor1392_c) { ClassRegisterInline(ctx, kActor1392CRow); }
GUEST_FUNCTION(0x72cc0, class_register_actor1392_d) { ClassRegisterInline(ctx, kActor1392DRow); }
GUEST_FUNCTION(0x72d80, class_register_actor1404) { ClassRegisterInline(ctx, kActor1404Row); }
GUEST_FUNCTION(0x72e40, class_register_actor1120) { ClassRegisterInline(ctx, kActor1120Row); }
GUEST_FUNCTION(0x72f00, class_register_actor1772) { ClassRegisterInline(ctx, kActor1772Row); }
GUEST_FUNCTION(0x72fc0, class_register_actor1100_a) { ClassRegisterInline(ctx, kActor1100ARow); }
GUEST_FUNCTION(0x73080, class_register_actor1140) { ClassRegisterInline(ctx, kActor1140Row); }
GUEST_FUNCTION(0x73140, class_register_actor1432) { ClassRegisterInline(ctx, kActor1432Row); }
GUEST_FUNCTION(0x73200, class_register_actor1412) { ClassRegisterInline(ctx, kActor1412Row); }
// The exit: restores ebx, releases the frame and returns.
GUEST_ENTRY(0x732ae, class_register_actor1412_732ae) {
    ClassRegisterInline(ctx, kActor1412Row, ClassRegisterFrom::kExitEbx, 0x732ae);
}
GUEST_FUNCTION(0x732c0, class_register_actor1080_f) { ClassRegisterInline(ctx, kActor1080FRow); }
GUEST_FUNCTION(0x73380, class_register_actor1080_g) { ClassRegisterInline(ctx, kActor1080GRow); }
GUEST_FUNCTION(0x73440, class_register_actor1176_a) { ClassRegisterInline(ctx, kActor1176ARow); }
GUEST_FUNCTION(0x73500, class_register_actor1080_h) { ClassRegisterInline(ctx, kActor1080HRow); }
// After the allocation: try level 0, then the branch on the zero flag of the allocation's
// test as it arrives.
GUEST_ENTRY(0x73537, class_register_actor1080_h_73537) {
    ClassRegisterInline(ctx, kActor1080HRow, ClassRegisterFrom::kAllocated, 0x73537);
}
GUEST_FUNCTION(0x735c0, class_register_actor1288) { ClassRegisterInline(ctx, kActor1288Row); }
GUEST_FUNCTION(0x73680, class_register_actor1320) { ClassRegisterInline(ctx, kActor1320Row); }
GUEST_FUNCTION(0x73740, class_register_actor1376) { ClassRegisterInline(ctx, kActor1376Row); }
GUEST_FUNCTION(0x73800, class_register_actor1100_b) { ClassRegisterInline(ctx, kActor1100BRow); }
GUEST_FUNCTION(0x738c0, class_register_actor1124_c) { ClassRegisterInline(ctx, kActor1124CRow); }
GUEST_FUNCTION(0x73980, class_register_actor1172_a) { ClassRegisterInline(ctx, kActor1172ARow); }
GUEST_FUNCTION(0x73a40, class_register_actor1088_b) { ClassRegisterInline(ctx, kActor1088BRow); }
GUEST_FUNCTION(0x73b00, class_register_actor1360) { ClassRegisterInline(ctx, kActor1360Row); }
GUEST_FUNCTION(0x73bc0, class_register_actor1332) { ClassRegisterInline(ctx, kActor1332Row); }
GUEST_FUNCTION(0x73c80, class_register_actor1080_i) { ClassRegisterInline(ctx, kActor1080IRow); }
GUEST_FUNCTION(0x73d40, class_register_actor3992) { ClassRegisterInline(ctx, kActor3992Row); }
GUEST_FUNCTION(0x73e00, class_register_actor1080_j) { ClassRegisterInline(ctx, kActor1080JRow); }
GUEST_FUNCTION(0x73ec0, class_register_actor1192) { ClassRegisterInline(ctx, kActor1192Row); }
GUEST_FUNCTION(0x73f80, class_register_actor1080_k) { ClassRegisterInline(ctx, kActor1080KRow); }
// Inside the record constructor's pushes: joins at the push of the class-name text.
GUEST_ENTRY(0x73fc0, class_register_actor1080_k_73fc0) {
    ClassRegisterInline(ctx, kActor1080KRow, ClassRegisterFrom::kNameTextPush, 0x73fc0);
}
// After the record constructor call: try level -1, then the branch on the zero flag of the
// result's test as it arrives (esi = the result).
GUEST_ENTRY(0x74000, class_register_actor1080_k_74000) {
    ClassRegisterInline(ctx, kActor1080KRow, ClassRegisterFrom::kConstructed, 0x74000);
}
GUEST_FUNCTION(0x74040, class_register_actor1196) { ClassRegisterInline(ctx, kActor1196Row); }
GUEST_FUNCTION(0x74100, class_register_actor1312) { ClassRegisterInline(ctx, kActor1312Row); }
GUEST_FUNCTION(0x7c0e0, class_register_object52_d) { ClassRegisterInline(ctx, kObject52DRow); }

// ---- links ----
// cdecl (), plain ret, or the finishing virtual's return to the caller; the class global
// already holds the record.
GUEST_FUNCTION(0x74410, class_link_actor1080_b) { Link(ctx, kActor1080BRow); }
// The within step after the root class's registration: stores eax into the root class
// global and links it.
GUEST_ENTRY(0x74487, class_link_actor1080_b_74487) {
    Link(ctx, kActor1080BRow, ClassLinkFrom::kWithinRegistered, 0x74487);
}
GUEST_FUNCTION(0x74520, class_link_actor1392_b) { Link(ctx, kActor1392BRow); }
// Inside the parent step: joins at the store of a super class of 0.
GUEST_ENTRY(0x74574, class_link_actor1392_b_74574) {
    Link(ctx, kActor1392BRow, ClassLinkFrom::kSuperClassZero, 0x74574);
}
GUEST_FUNCTION(0x74630, class_link_actor1116) { Link(ctx, kActor1116Row); }
GUEST_FUNCTION(0x74740, class_link_actor1124_b) { Link(ctx, kActor1124BRow); }
GUEST_FUNCTION(0x74850, class_link_actor1080_d) { Link(ctx, kActor1080DRow); }
GUEST_FUNCTION(0x74960, class_link_actor1304) { Link(ctx, kActor1304Row); }
GUEST_FUNCTION(0x74a70, class_link_actor1080_e) { Link(ctx, kActor1080ERow); }
GUEST_FUNCTION(0x74b80, class_link_actor1120) { Link(ctx, kActor1120Row); }
GUEST_FUNCTION(0x74c90, class_link_actor1772) { Link(ctx, kActor1772Row); }
GUEST_FUNCTION(0x74da0, class_link_actor1080_f) { Link(ctx, kActor1080FRow); }
// The finish step, at the call of objects_initialised_get.
GUEST_ENTRY(0x74e60, class_link_actor1080_f_74e60) { Link(ctx, kActor1080FRow, ClassLinkFrom::kFinish, 0x74e60); }
GUEST_FUNCTION(0x74eb0, class_link_actor1124_c) { Link(ctx, kActor1124CRow); }
GUEST_FUNCTION(0x74fc0, class_link_actor1172_a) { Link(ctx, kActor1172ARow); }
// The class-of step, at the test of the metaclass global (eax as it arrives).
GUEST_ENTRY(0x75057, class_link_actor1172_a_75057) {
    Link(ctx, kActor1172ARow, ClassLinkFrom::kMetaclassTest, 0x75057);
}
GUEST_FUNCTION(0x750d0, class_link_actor1088_b) { Link(ctx, kActor1088BRow); }
// Inside the class-of step: joins at the store of the class-of field (eax as it arrives).
GUEST_ENTRY(0x75180, class_link_actor1088_b_75180) { Link(ctx, kActor1088BRow, ClassLinkFrom::kClassOfStore, 0x75180); }
GUEST_FUNCTION(0x751e0, class_link_actor3992) { Link(ctx, kActor3992Row); }
GUEST_FUNCTION(0x752f0, class_link_actor1080_j) { Link(ctx, kActor1080JRow); }
GUEST_FUNCTION(0x75400, class_link_actor1080_k) { Link(ctx, kActor1080KRow); }
GUEST_FUNCTION(0x75510, class_link_actor1312) { Link(ctx, kActor1312Row); }
GUEST_FUNCTION(0x79a40, class_link_actor1432) { Link(ctx, kActor1432Row); }
// Inside the class-of step: joins at the test of the metaclass global (eax as it arrives).
GUEST_ENTRY(0x79ad1, class_link_actor1432_79ad1) { Link(ctx, kActor1432Row, ClassLinkFrom::kMetaclassTest, 0x79ad1); }
GUEST_FUNCTION(0x79b50, class_link_actor1412) { Link(ctx, kActor1412Row); }
GUEST_FUNCTION(0x79c60, class_link_actor1080_g) { Link(ctx, kActor1080GRow); }
GUEST_FUNCTION(0x79d70, class_link_actor1080_h) { Link(ctx, kActor1080HRow); }
// The branch after the test of the parent's global, on the zero flag as it arrives.
GUEST_ENTRY(0x79d77, class_link_actor1080_h_79d77) { Link(ctx, kActor1080HRow, ClassLinkFrom::kParentBranch, 0x79d77); }
GUEST_FUNCTION(0x79e80, class_link_actor1288) { Link(ctx, kActor1288Row); }
GUEST_FUNCTION(0x79f90, class_link_actor1100_b) { Link(ctx, kActor1100BRow); }
GUEST_FUNCTION(0x7a0a0, class_link_actor1332) { Link(ctx, kActor1332Row); }
// Inside the parent step: joins at the store of a super class of 0.
GUEST_ENTRY(0x7a0f4, class_link_actor1332_7a0f4) { Link(ctx, kActor1332Row, ClassLinkFrom::kSuperClassZero, 0x7a0f4); }
GUEST_FUNCTION(0x7a1b0, class_link_actor1080_i) { Link(ctx, kActor1080IRow); }
GUEST_FUNCTION(0x7a2c0, class_link_actor1192) { Link(ctx, kActor1192Row); }
GUEST_FUNCTION(0x7b970, class_link_actor1848) { Link(ctx, kActor1848Row); }
// Inside the push of the second lookup's package-name text: joins at the parent's
// registration call (the text pushed).
GUEST_ENTRY(0x7b9a6, class_link_actor1848_7b9a6) { Link(ctx, kActor1848Row, ClassLinkFrom::kParent2Register, 0x7b9a6); }
// The return of the class-of step's metaclass link: reads the metaclass global, stores
// the class-of field, then the finish step.
GUEST_ENTRY(0x7ba22, class_link_actor1848_7ba22) { Link(ctx, kActor1848Row, ClassLinkFrom::kMetaclassLinked, 0x7ba22); }
GUEST_FUNCTION(0x7ba80, class_link_actor1484_b) { Link(ctx, kActor1484BRow); }
// Inside the finish step's comparison: joins at the finishing virtual call (ecx = the record).
GUEST_ENTRY(0x7bb77, class_link_actor1484_b_7bb77) {
    Link(ctx, kActor1484BRow, ClassLinkFrom::kFinishingCall, 0x7bb77);
}
GUEST_FUNCTION(0x7bb90, class_link_actor1664) { Link(ctx, kActor1664Row); }
GUEST_FUNCTION(0x7bca0, class_link_actor1176_a) { Link(ctx, kActor1176ARow); }
GUEST_FUNCTION(0x7bdb0, class_link_actor1320) { Link(ctx, kActor1320Row); }
GUEST_FUNCTION(0x7bec0, class_link_actor1376) { Link(ctx, kActor1376Row); }
GUEST_FUNCTION(0x7bfd0, class_link_actor1360) { Link(ctx, kActor1360Row); }
// The test of the parent's global (eax as it arrives), then the whole link.
GUEST_ENTRY(0x7bfd5, class_link_actor1360_7bfd5) { Link(ctx, kActor1360Row, ClassLinkFrom::kParentTest, 0x7bfd5); }
// The within step.
GUEST_ENTRY(0x7c031, class_link_actor1360_7c031) { Link(ctx, kActor1360Row, ClassLinkFrom::kWithin, 0x7c031); }

// ---- getters ----
// cdecl (), plain ret: eax = the class record, registered and linked on first use. A
// registration that failed has asserted already (the engine's allocator ends the run before
// giving 0); the getter still stores its 0 and links, as the game does.
GUEST_FUNCTION(0x7b900, class_get_actor1332) { Getter(ctx, kActor1332); }
GUEST_FUNCTION(0x7b930, class_get_actor1572) { Getter(ctx, kActor1572); }
GUEST_FUNCTION(0x7d420, class_get_actor1376) { Getter(ctx, kActor1376); }
GUEST_FUNCTION(0x7d450, class_get_actor1176_a) { Getter(ctx, kActor1176A); }
GUEST_FUNCTION(0x7d480, class_get_actor1360) { Getter(ctx, kActor1360); }
