// The actor package's class registry: the registration routines of its classes, the links
// this source file holds, and the lazy getters of five of them. Every routine is the class
// form over the class's row. The entries that begin inside them join the form where they
// rejoin the routine; an entry inside an instruction decodes a few stray bytes first, whose
// effect nothing states, and they are left out.
#include "runtime/kit/class_boilerplate.h"

namespace guest {
namespace {
constexpr uint32_t kActorPackageText = 0x230498;  // what every caller of this package passes
constexpr uint32_t kActorPackageFile = 0x23ff18, kActorPackageFrameHandler = 0x19d39b;

constexpr ClassRef PackageClass(uint32_t global, uint32_t registration, uint32_t link, uint32_t getter = 0) {
    return {global, registration, link, getter, kActorPackageText};
}
constexpr ClassRow PackageRow(const ClassRef& self, const ClassRef& parent, uint32_t size, uint32_t flags,
                              uint32_t name_text, uint32_t internal_constructor, uint32_t line) {
    return {self, parent, kRootClass, size, flags, name_text, internal_constructor, kNoStaticConstructor,
            kActorPackageFrameHandler, kActorPackageFile, line};
}

// The classes, in the order of their globals.
constexpr ClassRef kActorBase = PackageClass(0x447f68, 0x71940, 0x69c80);
constexpr ClassRef kActor1080B = PackageClass(0x447f6c, 0x71a00, 0x74410);
constexpr ClassRef kActor1080C = PackageClass(0x447f70, 0x71ac0, 0x78830);
constexpr ClassRef kActor1088A = PackageClass(0x447f74, 0x71b80, 0x78940);
constexpr ClassRef kActor1572 = PackageClass(0x447f78, 0x71c40, 0x78a50, 0x7b930);
constexpr ClassRef kActor1848 = PackageClass(0x447f7c, 0x71d00, 0x7b970);
constexpr ClassRef kActor1548 = PackageClass(0x447f80, 0x71dc0, 0x78b60);
constexpr ClassRef kActor3428A = PackageClass(0x447f84, 0x71e80, 0x69d90);
constexpr ClassRef kActor1484A = PackageClass(0x447f88, 0x71f40, 0x78c70);
constexpr ClassRef kActor1484B = PackageClass(0x447f8c, 0x72000, 0x7ba80);
constexpr ClassRef kActor1392A = PackageClass(0x447f90, 0x720c0, 0x78d80);
constexpr ClassRef kActor1392B = PackageClass(0x447f94, 0x72180, 0x74520);
constexpr ClassRef kActor1396A = PackageClass(0x447f98, 0x72240, 0x78e90);
constexpr ClassRef kActor2148A = PackageClass(0x447f9c, 0x72300, 0x69ea0);
constexpr ClassRef kActor1128A = PackageClass(0x447fa0, 0x723c0, 0x78fa0);
constexpr ClassRef kActor1116 = PackageClass(0x447fa4, 0x72480, 0x74630);
constexpr ClassRef kActor1124B = PackageClass(0x447fa8, 0x72540, 0x74740);
constexpr ClassRef kActor1664 = PackageClass(0x447fac, 0x72600, 0x7bb90);
constexpr ClassRef kActor1436 = PackageClass(0x447fb0, 0x726c0, 0x790b0);
constexpr ClassRef kActor1400 = PackageClass(0x447fb4, 0x72780, 0x791c0);
constexpr ClassRef kActor1080D = PackageClass(0x447fb8, 0x72840, 0x74850);
constexpr ClassRef kActor1304 = PackageClass(0x447fbc, 0x72900, 0x74960);
constexpr ClassRef kActor1396B = PackageClass(0x447fc0, 0x729c0, 0x792d0);
constexpr ClassRef kActor1080E = PackageClass(0x447fc4, 0x72a80, 0x74a70);
constexpr ClassRef kActor1144A = PackageClass(0x447fc8, 0x72b40, 0x793e0);
constexpr ClassRef kActor1392C = PackageClass(0x447fcc, 0x72c00, 0x794f0);
constexpr ClassRef kActor1392D = PackageClass(0x447fd0, 0x72cc0, 0x79600);
constexpr ClassRef kActor1404 = PackageClass(0x447fd4, 0x72d80, 0x79710);
constexpr ClassRef kActor1120 = PackageClass(0x447fd8, 0x72e40, 0x74b80);
constexpr ClassRef kActor1772 = PackageClass(0x447fdc, 0x72f00, 0x74c90);
constexpr ClassRef kActor1100A = PackageClass(0x447fe0, 0x72fc0, 0x79820);
constexpr ClassRef kActor1140 = PackageClass(0x447fe4, 0x73080, 0x79930);
constexpr ClassRef kActor1432 = PackageClass(0x447fe8, 0x73140, 0x79a40);
constexpr ClassRef kActor1412 = PackageClass(0x447fec, 0x73200, 0x79b50);
constexpr ClassRef kActor1080F = PackageClass(0x447ff0, 0x732c0, 0x74da0);
constexpr ClassRef kActor1080G = PackageClass(0x447ff4, 0x73380, 0x79c60);
constexpr ClassRef kActor1176A = PackageClass(0x447ff8, 0x73440, 0x7bca0, 0x7d450);
constexpr ClassRef kActor1080H = PackageClass(0x447ffc, 0x73500, 0x79d70);
constexpr ClassRef kActor1288 = PackageClass(0x448000, 0x735c0, 0x79e80);
constexpr ClassRef kActor1320 = PackageClass(0x448004, 0x73680, 0x7bdb0);
constexpr ClassRef kActor1376 = PackageClass(0x448008, 0x73740, 0x7bec0, 0x7d420);
constexpr ClassRef kObject152 = PackageClass(0x44800c, 0x71430, 0x68ec0);
constexpr ClassRef kActor1100B = PackageClass(0x448010, 0x73800, 0x79f90);
constexpr ClassRef kActor1124C = PackageClass(0x448014, 0x738c0, 0x74eb0);
constexpr ClassRef kActor1172A = PackageClass(0x448018, 0x73980, 0x74fc0);
constexpr ClassRef kActor1088B = PackageClass(0x44801c, 0x73a40, 0x750d0);
constexpr ClassRef kActor1360 = PackageClass(0x448020, 0x73b00, 0x7bfd0, 0x7d480);
constexpr ClassRef kActor1332 = PackageClass(0x448024, 0x73bc0, 0x7a0a0, 0x7b900);
constexpr ClassRef kActor1080I = PackageClass(0x448028, 0x73c80, 0x7a1b0);
constexpr ClassRef kActor3992 = PackageClass(0x44802c, 0x73d40, 0x751e0);
constexpr ClassRef kActor1080J = PackageClass(0x448030, 0x73e00, 0x752f0);
constexpr ClassRef kActor1192 = PackageClass(0x448034, 0x73ec0, 0x7a2c0);
constexpr ClassRef kObject52D = PackageClass(0x448038, 0x7c0e0, 0x68fd0);
constexpr ClassRef kActor1080K = PackageClass(0x44803c, 0x73f80, 0x75400);
constexpr ClassRef kActor1196 = PackageClass(0x448040, 0x74040, 0x69fb0);
constexpr ClassRef kActor1312 = PackageClass(0x448044, 0x74100, 0x75510);
// Parents registered by other source files: only the links there name them.
constexpr ClassRef kParentOfOtherLink{};

// Registration values, and the parent that the link takes.
constexpr ClassRow kActorBaseRow = PackageRow(kActorBase, kRootClass, 1080, 0x800, 0x243262, 0x71540, 27);
constexpr ClassRow kActor1080BRow = PackageRow(kActor1080B, kActorBase, 1080, 0, 0x243272, 0x71720, 28);
constexpr ClassRow kActor1080CRow = PackageRow(kActor1080C, kActor1080D, 1080, 0, 0x243282, 0x716f0, 30);
constexpr ClassRow kActor1088ARow = PackageRow(kActor1088A, kActor1080B, 1088, 0, 0x24329a, 0x71730, 32);
constexpr ClassRow kActor1572Row = PackageRow(kActor1572, kActor1304, 1572, 0x800, 0x2432ae, 0x716d0, 33);
constexpr ClassRow kActor1848Row = PackageRow(kActor1848, kActor1484A, 1848, 0x804, 0x2432be, 0x71670, 34);
constexpr ClassRow kActor1548Row = PackageRow(kActor1548, kActor1080F, 1548, 0x4, 0x2432d6, 0x715e0, 35);
constexpr ClassRow kActor3428ARow = PackageRow(kActor3428A, kParentOfOtherLink, 3428, 0x4, 0x2432ea, 0x71820, 36);
constexpr ClassRow kActor1484ARow = PackageRow(kActor1484A, kActor1080F, 1484, 0x800, 0x2432fa, 0x71660, 37);
constexpr ClassRow kActor1484BRow = PackageRow(kActor1484B, kActor1484A, 1484, 0, 0x24330e, 0x71680, 38);
constexpr ClassRow kActor1392ARow = PackageRow(kActor1392A, kActor1392B, 1392, 0, 0x24332a, 0x717b0, 39);
constexpr ClassRow kActor1392BRow = PackageRow(kActor1392B, kActorBase, 1392, 0, 0x24333e, 0x71750, 40);
constexpr ClassRow kActor1396ARow = PackageRow(kActor1396A, kActor1392B, 1396, 0, 0x243362, 0x71770, 41);
constexpr ClassRow kActor2148ARow = PackageRow(kActor2148A, kParentOfOtherLink, 2148, 0x4, 0x24337e, 0x71810, 42);
constexpr ClassRow kActor1128ARow = PackageRow(kActor1128A, kActor1080D, 1128, 0, 0x24338e, 0x71700, 43);
constexpr ClassRow kActor1116Row = PackageRow(kActor1116, kActorBase, 1116, 0, 0x2433b6, 0x71590, 44);
constexpr ClassRow kActor1124BRow = PackageRow(kActor1124B, kActorBase, 1124, 0, 0x2433ce, 0x71830, 45);
constexpr ClassRow kActor1664Row = PackageRow(kActor1664, kActor1484A, 1664, 0, 0x2433e6, 0x71690, 46);
constexpr ClassRow kActor1436Row = PackageRow(kActor1436, kActor1392B, 1436, 0, 0x243402, 0x717d0, 47);
constexpr ClassRow kActor1400Row = PackageRow(kActor1400, kActor1392B, 1400, 0, 0x24341a, 0x717c0, 48);
constexpr ClassRow kActor1080DRow = PackageRow(kActor1080D, kActorBase, 1080, 0, 0x243436, 0x716e0, 49);
constexpr ClassRow kActor1304Row = PackageRow(kActor1304, kActorBase, 1304, 0x800, 0x24344a, 0x716a0, 50);
constexpr ClassRow kActor1396BRow = PackageRow(kActor1396B, kActor1392B, 1396, 0, 0x243462, 0x71780, 51);
constexpr ClassRow kActor1080ERow = PackageRow(kActor1080E, kActorBase, 1080, 0, 0x243482, 0x71880, 52);
constexpr ClassRow kActor1144ARow = PackageRow(kActor1144A, kActor1080E, 1144, 0, 0x243496, 0x71890, 53);
constexpr ClassRow kActor1392CRow = PackageRow(kActor1392C, kActor1392B, 1392, 0, 0x2434aa, 0x717e0, 54);
constexpr ClassRow kActor1392DRow = PackageRow(kActor1392D, kActor1392B, 1392, 0, 0x2434ca, 0x71760, 55);
constexpr ClassRow kActor1404Row = PackageRow(kActor1404, kActor1392B, 1404, 0, 0x2434e6, 0x717f0, 56);
constexpr ClassRow kActor1120Row = PackageRow(kActor1120, kActorBase, 1120, 0x4, 0x243506, 0x715b0, 57);
constexpr ClassRow kActor1772Row = PackageRow(kActor1772, kActorBase, 1772, 0, 0x243512, 0x71740, 58);
constexpr ClassRow kActor1100ARow = PackageRow(kActor1100A, kActor1080F, 1100, 0, 0x24351e, 0x71630, 59);
constexpr ClassRow kActor1140Row = PackageRow(kActor1140, kActor1116, 1140, 0, 0x243536, 0x715a0, 60);
constexpr ClassRow kActor1432Row = PackageRow(kActor1432, kActor1392B, 1432, 0, 0x24354a, 0x71790, 61);
constexpr ClassRow kActor1412Row = PackageRow(kActor1412, kActor1392B, 1412, 0, 0x243562, 0x717a0, 62);
constexpr ClassRow kActor1080FRow = PackageRow(kActor1080F, kActorBase, 1080, 0, 0x243576, 0x715c0, 63);
constexpr ClassRow kActor1080GRow = PackageRow(kActor1080G, kActor1080F, 1080, 0, 0x243582, 0x71600, 64);
constexpr ClassRow kActor1176ARow = PackageRow(kActor1176A, kActor1080G, 1176, 0x800, 0x2435a6, 0x71620, 65);
constexpr ClassRow kActor1080HRow = PackageRow(kActor1080H, kActor1080F, 1080, 0x8, 0x2435d6, 0x715f0, 66);
constexpr ClassRow kActor1288Row = PackageRow(kActor1288, kActor1080F, 1288, 0x4, 0x2435f2, 0x71640, 67);
constexpr ClassRow kActor1320Row = PackageRow(kActor1320, kActor1288, 1320, 0x4, 0x243606, 0x71650, 68);
constexpr ClassRow kActor1376Row = PackageRow(kActor1376, kActor1080G, 1376, 0x804, 0x243622, 0x71610, 69);
constexpr ClassRow kObject152Row = PackageRow(kObject152, kRootClass, 152, 0, 0x243246, 0x71420, 70);
constexpr ClassRow kActor1100BRow = PackageRow(kActor1100B, kActor1080D, 1100, 0, 0x24364e, 0x71710, 71);
constexpr ClassRow kActor1124CRow = PackageRow(kActor1124C, kActorBase, 1124, 0, 0x243666, 0x71580, 72);
constexpr ClassRow kActor1172ARow = PackageRow(kActor1172A, kActorBase, 1172, 0, 0x243676, 0x71860, 73);
constexpr ClassRow kActor1088BRow = PackageRow(kActor1088B, kActorBase, 1088, 0, 0x243696, 0x71870, 74);
constexpr ClassRow kActor1360Row = PackageRow(kActor1360, kActor1332, 1360, 0x800, 0x2436b2, 0x716c0, 75);
constexpr ClassRow kActor1332Row = PackageRow(kActor1332, kActor1304, 1332, 0x800, 0x2436be, 0x716b0, 76);
constexpr ClassRow kActor1080IRow = PackageRow(kActor1080I, kActor1080F, 1080, 0, 0x2436ce, 0x715d0, 77);
constexpr ClassRow kActor3992Row = PackageRow(kActor3992, kActorBase, 3992, 0, 0x2436e6, 0x71570, 78);
constexpr ClassRow kActor1080JRow = PackageRow(kActor1080J, kActorBase, 1080, 0, 0x243702, 0x71840, 79);
constexpr ClassRow kActor1192Row = PackageRow(kActor1192, kActor1080J, 1192, 0, 0x243722, 0x71850, 80);
constexpr ClassRow kObject52DRow = PackageRow(kObject52D, kRootClass, 52, 0, 0x2445ca, 0x7b960, 81);
constexpr ClassRow kActor1080KRow = PackageRow(kActor1080K, kActorBase, 1080, 0, 0x243742, 0x71800, 82);
constexpr ClassRow kActor1196Row = PackageRow(kActor1196, kParentOfOtherLink, 1196, 0, 0x24375a, 0x71550, 84);
constexpr ClassRow kActor1312Row = PackageRow(kActor1312, kActor1196, 1312, 0x800, 0x24376a, 0x71560, 85);

// Getters and links give no return addresses of their own: every call pushes the routine's
// entry.
void Getter(GuestContext* ctx, const ClassRef& c) { ClassGetter(ctx, c, c.getter, c.getter); }
void Link(GuestContext* ctx, const ClassRow& r, ClassLinkFrom from = ClassLinkFrom::kStart) {
    const uint32_t at = r.self.link;
    ClassLinkInline(ctx, r, ClassLinkReturns{at, at, at, at, at, at, at, at, at, at, at}, from);
}
}  // namespace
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
    ClassRegisterInline(ctx, kActor1080BRow, ClassRegisterFrom::kStart);
}
// Inside the record constructor's pushes: joins at the push of the instance size.
GUEST_ENTRY(0x71a6b, class_register_actor1080_b_71a6b) {
    ClassRegisterInline(ctx, kActor1080BRow, ClassRegisterFrom::kInstanceSizePush);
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
    ClassRegisterInline(ctx, kActor1396ARow, ClassRegisterFrom::kConstructCall);
}
GUEST_FUNCTION(0x72300, class_register_actor2148_a) { ClassRegisterInline(ctx, kActor2148ARow); }
GUEST_FUNCTION(0x723c0, class_register_actor1128_a) { ClassRegisterInline(ctx, kActor1128ARow); }
// Inside the last instruction of the frame set-up (the link into the chain): joins at the
// allocation as 0x72495 does, from the push of the block local.
GUEST_ENTRY(0x723d4, class_register_actor1128_a_723d4) {
    ClassRegisterInline(ctx, kActor1128ARow, ClassRegisterFrom::kFrameLinked);
}
GUEST_FUNCTION(0x72480, class_register_actor1116) { ClassRegisterInline(ctx, kActor1116Row); }
// After the frame set-up: the allocation.
GUEST_ENTRY(0x72495, class_register_actor1116_72495) {
    ClassRegisterInline(ctx, kActor1116Row, ClassRegisterFrom::kFrameLinked);
}
GUEST_FUNCTION(0x72540, class_register_actor1124_b) { ClassRegisterInline(ctx, kActor1124BRow); }
GUEST_FUNCTION(0x72600, class_register_actor1664) { ClassRegisterInline(ctx, kActor1664Row); }
GUEST_FUNCTION(0x726c0, class_register_actor1436) { ClassRegisterInline(ctx, kActor1436Row); }
GUEST_FUNCTION(0x72780, class_register_actor1400) { ClassRegisterInline(ctx, kActor1400Row); }
GUEST_FUNCTION(0x72840, class_register_actor1080_d) { ClassRegisterInline(ctx, kActor1080DRow); }
// The push of the assertion's expression text (line and file pushed), the call, the exit.
GUEST_ENTRY(0x728d2, class_register_actor1080_d_728d2) {
    ClassRegisterInline(ctx, kActor1080DRow, ClassRegisterFrom::kAssertionTextPush);
}
GUEST_FUNCTION(0x72900, class_register_actor1304) { ClassRegisterInline(ctx, kActor1304Row); }
GUEST_FUNCTION(0x729c0, class_register_actor1396_b) { ClassRegisterInline(ctx, kActor1396BRow); }
GUEST_FUNCTION(0x72a80, class_register_actor1080_e) { ClassRegisterInline(ctx, kActor1080ERow); }
// Inside the record constructor's pushes: joins at the push of the instance size.
GUEST_ENTRY(0x72add, class_register_actor1080_e_72add) {
    ClassRegisterInline(ctx, kActor1080ERow, ClassRegisterFrom::kInstanceSizePush);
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
    ClassRegisterInline(ctx, kActor1412Row, ClassRegisterFrom::kExitEbx);
}
GUEST_FUNCTION(0x732c0, class_register_actor1080_f) { ClassRegisterInline(ctx, kActor1080FRow); }
GUEST_FUNCTION(0x73380, class_register_actor1080_g) { ClassRegisterInline(ctx, kActor1080GRow); }
GUEST_FUNCTION(0x73440, class_register_actor1176_a) { ClassRegisterInline(ctx, kActor1176ARow); }
GUEST_FUNCTION(0x73500, class_register_actor1080_h) { ClassRegisterInline(ctx, kActor1080HRow); }
// After the allocation: try level 0, then the branch on the zero flag of the allocation's
// test as it arrives.
GUEST_ENTRY(0x73537, class_register_actor1080_h_73537) {
    ClassRegisterInline(ctx, kActor1080HRow, ClassRegisterFrom::kAllocated);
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
    ClassRegisterInline(ctx, kActor1080KRow, ClassRegisterFrom::kNameTextPush);
}
// After the record constructor call: try level -1, then the branch on the zero flag of the
// result's test as it arrives (esi = the result).
GUEST_ENTRY(0x74000, class_register_actor1080_k_74000) {
    ClassRegisterInline(ctx, kActor1080KRow, ClassRegisterFrom::kConstructed);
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
GUEST_ENTRY(0x74487, class_link_actor1080_b_74487) { Link(ctx, kActor1080BRow, ClassLinkFrom::kWithinRegistered); }
GUEST_FUNCTION(0x74520, class_link_actor1392_b) { Link(ctx, kActor1392BRow); }
// Inside the parent step: joins at the store of a super class of 0.
GUEST_ENTRY(0x74574, class_link_actor1392_b_74574) { Link(ctx, kActor1392BRow, ClassLinkFrom::kSuperClassZero); }
GUEST_FUNCTION(0x74630, class_link_actor1116) { Link(ctx, kActor1116Row); }
GUEST_FUNCTION(0x74740, class_link_actor1124_b) { Link(ctx, kActor1124BRow); }
GUEST_FUNCTION(0x74850, class_link_actor1080_d) { Link(ctx, kActor1080DRow); }
GUEST_FUNCTION(0x74960, class_link_actor1304) { Link(ctx, kActor1304Row); }
GUEST_FUNCTION(0x74a70, class_link_actor1080_e) { Link(ctx, kActor1080ERow); }
GUEST_FUNCTION(0x74b80, class_link_actor1120) { Link(ctx, kActor1120Row); }
GUEST_FUNCTION(0x74c90, class_link_actor1772) { Link(ctx, kActor1772Row); }
GUEST_FUNCTION(0x74da0, class_link_actor1080_f) { Link(ctx, kActor1080FRow); }
// The finish step, at the call of objects_initialised_get.
GUEST_ENTRY(0x74e60, class_link_actor1080_f_74e60) { Link(ctx, kActor1080FRow, ClassLinkFrom::kFinish); }
GUEST_FUNCTION(0x74eb0, class_link_actor1124_c) { Link(ctx, kActor1124CRow); }
GUEST_FUNCTION(0x74fc0, class_link_actor1172_a) { Link(ctx, kActor1172ARow); }
// The class-of step, at the test of the metaclass global (eax as it arrives).
GUEST_ENTRY(0x75057, class_link_actor1172_a_75057) { Link(ctx, kActor1172ARow, ClassLinkFrom::kMetaclassTest); }
GUEST_FUNCTION(0x750d0, class_link_actor1088_b) { Link(ctx, kActor1088BRow); }
// Inside the class-of step: joins at the store of the class-of field (eax as it arrives).
GUEST_ENTRY(0x75180, class_link_actor1088_b_75180) { Link(ctx, kActor1088BRow, ClassLinkFrom::kClassOfStore); }
GUEST_FUNCTION(0x751e0, class_link_actor3992) { Link(ctx, kActor3992Row); }
GUEST_FUNCTION(0x752f0, class_link_actor1080_j) { Link(ctx, kActor1080JRow); }
GUEST_FUNCTION(0x75400, class_link_actor1080_k) { Link(ctx, kActor1080KRow); }
GUEST_FUNCTION(0x75510, class_link_actor1312) { Link(ctx, kActor1312Row); }
GUEST_FUNCTION(0x79a40, class_link_actor1432) { Link(ctx, kActor1432Row); }
// Inside the class-of step: joins at the test of the metaclass global (eax as it arrives).
GUEST_ENTRY(0x79ad1, class_link_actor1432_79ad1) { Link(ctx, kActor1432Row, ClassLinkFrom::kMetaclassTest); }
GUEST_FUNCTION(0x79b50, class_link_actor1412) { Link(ctx, kActor1412Row); }
GUEST_FUNCTION(0x79c60, class_link_actor1080_g) { Link(ctx, kActor1080GRow); }
GUEST_FUNCTION(0x79d70, class_link_actor1080_h) { Link(ctx, kActor1080HRow); }
// The branch after the test of the parent's global, on the zero flag as it arrives.
GUEST_ENTRY(0x79d77, class_link_actor1080_h_79d77) { Link(ctx, kActor1080HRow, ClassLinkFrom::kParentBranch); }
GUEST_FUNCTION(0x79e80, class_link_actor1288) { Link(ctx, kActor1288Row); }
GUEST_FUNCTION(0x79f90, class_link_actor1100_b) { Link(ctx, kActor1100BRow); }
GUEST_FUNCTION(0x7a0a0, class_link_actor1332) { Link(ctx, kActor1332Row); }
// Inside the parent step: joins at the store of a super class of 0.
GUEST_ENTRY(0x7a0f4, class_link_actor1332_7a0f4) { Link(ctx, kActor1332Row, ClassLinkFrom::kSuperClassZero); }
GUEST_FUNCTION(0x7a1b0, class_link_actor1080_i) { Link(ctx, kActor1080IRow); }
GUEST_FUNCTION(0x7a2c0, class_link_actor1192) { Link(ctx, kActor1192Row); }
GUEST_FUNCTION(0x7b970, class_link_actor1848) { Link(ctx, kActor1848Row); }
// Inside the push of the second lookup's package-name text: joins at the parent's
// registration call (the text pushed).
GUEST_ENTRY(0x7b9a6, class_link_actor1848_7b9a6) { Link(ctx, kActor1848Row, ClassLinkFrom::kParent2Register); }
// The return of the class-of step's metaclass link: reads the metaclass global, stores
// the class-of field, then the finish step.
GUEST_ENTRY(0x7ba22, class_link_actor1848_7ba22) { Link(ctx, kActor1848Row, ClassLinkFrom::kMetaclassLinked); }
GUEST_FUNCTION(0x7ba80, class_link_actor1484_b) { Link(ctx, kActor1484BRow); }
// Inside the finish step's comparison: joins at the finishing virtual call (ecx = the record).
GUEST_ENTRY(0x7bb77, class_link_actor1484_b_7bb77) { Link(ctx, kActor1484BRow, ClassLinkFrom::kFinishingCall); }
GUEST_FUNCTION(0x7bb90, class_link_actor1664) { Link(ctx, kActor1664Row); }
GUEST_FUNCTION(0x7bca0, class_link_actor1176_a) { Link(ctx, kActor1176ARow); }
GUEST_FUNCTION(0x7bdb0, class_link_actor1320) { Link(ctx, kActor1320Row); }
GUEST_FUNCTION(0x7bec0, class_link_actor1376) { Link(ctx, kActor1376Row); }
GUEST_FUNCTION(0x7bfd0, class_link_actor1360) { Link(ctx, kActor1360Row); }
// The test of the parent's global (eax as it arrives), then the whole link.
GUEST_ENTRY(0x7bfd5, class_link_actor1360_7bfd5) { Link(ctx, kActor1360Row, ClassLinkFrom::kParentTest); }
// The within step.
GUEST_ENTRY(0x7c031, class_link_actor1360_7c031) { Link(ctx, kActor1360Row, ClassLinkFrom::kWithin); }

// ---- getters ----
// cdecl (), plain ret: eax = the class record, registered and linked on first use. A
// registration that failed has asserted already (the engine's allocator ends the run before
// giving 0); the getter still stores its 0 and links, as the game does.
GUEST_FUNCTION(0x7b900, class_get_actor1332) { Getter(ctx, kActor1332); }
GUEST_FUNCTION(0x7b930, class_get_actor1572) { Getter(ctx, kActor1572); }
GUEST_FUNCTION(0x7d420, class_get_actor1376) { Getter(ctx, kActor1376); }
GUEST_FUNCTION(0x7d450, class_get_actor1176_a) { Getter(ctx, kActor1176A); }
GUEST_FUNCTION(0x7d480, class_get_actor1360) { Getter(ctx, kActor1360); }
