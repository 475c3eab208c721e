// The actor package's classes: each class's global, registration, link and getter, the
// values its registration passes, and the parent its link takes; shared by the registry
// and the links of the package's other source file.
#pragma once
#include "runtime/kit/class_boilerplate.h"

namespace guest {
namespace package_classes {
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
constexpr ClassRef kActor1116 = PackageClass(0x447fa4, 0x72480, 0x74630, 0x78730);
constexpr ClassRef kActor1124B = PackageClass(0x447fa8, 0x72540, 0x74740);
constexpr ClassRef kActor1664 = PackageClass(0x447fac, 0x72600, 0x7bb90);
constexpr ClassRef kActor1436 = PackageClass(0x447fb0, 0x726c0, 0x790b0);
constexpr ClassRef kActor1400 = PackageClass(0x447fb4, 0x72780, 0x791c0);
constexpr ClassRef kActor1080D = PackageClass(0x447fb8, 0x72840, 0x74850);
constexpr ClassRef kActor1304 = PackageClass(0x447fbc, 0x72900, 0x74960, 0x78760);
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
// entry, or, after a secondary entry at `entry`, the kit's return address after it.
inline void Getter(GuestContext* ctx, const ClassRef& c) { ClassGetter(ctx, c, c.getter, c.getter); }
inline void Link(GuestContext* ctx, const ClassRow& r, ClassLinkFrom from, uint32_t entry) {
    const uint32_t at = r.self.link;
    ClassLinkInline(ctx, r, ClassLinkReturns{at, at, at, at, at, at, at, at, at, at, at}, from, entry);
}
inline void Link(GuestContext* ctx, const ClassRow& r) { Link(ctx, r, ClassLinkFrom::kStart, 0); }
}  // namespace package_classes
}  // namespace guest
