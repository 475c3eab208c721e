// The module of object52_c's payload: the registrations of object52_c and object72_c and
// the links of object52_c, object140 and object3224, each a row of the class form, with
// the entries that begin inside them.
#include "runtime/kit/class_boilerplate.h"

namespace guest {
namespace {
constexpr uint32_t kModuleFile = 0x23eaec;
constexpr uint32_t kGamePackage = 0x230498;
constexpr uint32_t kRegistrationHandler = 0x19c7fb;

constexpr ClassRef kObject84C{0x448c20, 0xe4280, 0xe2d70, 0, kGamePackage};
constexpr ClassRef kObject52C{0x417f10, 0x5f900, 0x5f9b0, 0, kGamePackage};
constexpr ClassRef kObject72C{0x417f0c, 0x5f850, 0x612d0, 0, kGamePackage};
constexpr ClassRef kObject140{0x417f14, 0x61c30, 0x5fac0, 0, kGamePackage};
constexpr ClassRef kObject3224{0x417f18, 0x61cf0, 0x5fbd0, 0, kGamePackage};

constexpr ClassRow kObject52CRow{kObject52C, kRootClass, kRootClass, 52,      0,  0x23eb3a, 0x5f790,
                                 kNoStaticConstructor, kRegistrationHandler, kModuleFile, 20};
constexpr ClassRow kObject72CRow{kObject72C, kObject52C, kRootClass, 72,      0,  0x23eb1a, 0x5f7c0,
                                 kNoStaticConstructor, kRegistrationHandler, kModuleFile, 19};
// The registrations of object140 and object3224 live with the classes' other members;
// their rows here serve the links.
constexpr ClassRow kObject140Row{kObject140, kObject84C, kRootClass, 140, 0, 0x23edf2, 0x61c10,
                                 kNoStaticConstructor, 0, kModuleFile, 21};
constexpr ClassRow kObject3224Row{kObject3224, kRootClass, kRootClass, 3224, 0x8008, 0x23ee02, 0x61c20,
                                  kNoStaticConstructor, 0, kModuleFile, 22};

// object140's link gives no return addresses of its own: every call pushes the link's entry.
constexpr uint32_t kLink140 = 0x5fac0;
constexpr ClassLinkReturns kObject140LinkReturns{kLink140, kLink140, kLink140, kLink140, kLink140, kLink140,
                                                 kLink140, kLink140, kLink140, kLink140, kLink140};
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x5f850, class_register_object72_c) { ClassRegisterInline(ctx, kObject72CRow); }
GUEST_FUNCTION(0x5f900, class_register_object52_c) { ClassRegisterInline(ctx, kObject52CRow); }
// The push of the previous exception-chain head while the frame is opened.
GUEST_ENTRY(0x5f90d, class_register_object52_c_5f90d) {
    ClassRegisterInline(ctx, kObject52CRow, ClassRegisterFrom::kChainHeadPush);
}
// A decode inside the push of the assertion's expression text; it rejoins at the
// assertion call and the return.
GUEST_ENTRY(0x5f991, class_register_object52_c_5f991) {
    ClassRegisterInline(ctx, kObject52CRow, ClassRegisterFrom::kAssertion);
}
GUEST_FUNCTION(0x5f9b0, class_link_object52_c) { ClassLinkInline(ctx, kObject52CRow); }
GUEST_FUNCTION(0x5fac0, class_link_object140) { ClassLinkInline(ctx, kObject140Row, kObject140LinkReturns); }
// A decode inside the push of the package-name text before object84_c's second
// registration; it rejoins at that call.
GUEST_ENTRY(0x5faf4, class_link_object140_5faf4) {
    ClassLinkInline(ctx, kObject140Row, kObject140LinkReturns, ClassLinkFrom::kParent2Register);
}
// A decode inside the call of the root class's registration, byte arithmetic not given.
GUEST_UNTRANSLATED_ENTRY(0x5fb31, class_link_object140_5fb31);
GUEST_FUNCTION(0x5fbd0, class_link_object3224) { ClassLinkInline(ctx, kObject3224Row); }
