// The object system's own classes: registration and link of the root class and of the
// ten classes around packages, the lazy getter of object44_a, two casts, and the run
// that registers the objects that were made before the object system could.
#include "guest/engine/object_system/object_table.h"
#include "runtime/kit/class_boilerplate.h"

// Describes eleven classes as constant rows and hands each row to two shared inline routines, one
// that registers the class and one that links it, so a change to a row reaches both. The getter
// and the casts need only a ClassRef, whose addresses of the class global, the registration and
// the link let them reach a class without its row. Separately, the run over waiting objects first
// empties a linked list into an array and then registers from that array. A global depth keeps a
// nested call from starting a second run.
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x36da0, object_conditional_register);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

namespace guest {
namespace {
constexpr uint32_t kFile = objects::kSourceFile;

// The first three references and the last two have no row here: they serve only as super classes,
// as the third class of a row, or as cast targets.
constexpr ClassRef kObject52Base{0x2f5a60, 0x18c90, 0x19630};
constexpr ClassRef kObject112Base{0x2f5a64, 0x18d60, 0x19740};
constexpr ClassRef kObject104Base{0x2f525c, 0x127f0, 0x128b0};
constexpr ClassRef kObject64A{0x3850c0, 0x3c2f0, 0x3c3b0};
constexpr ClassRef kObject64C{0x3850c4, 0x3d6f0, 0x36710};
constexpr ClassRef kObject164{0x3850c8, 0x3f320, 0x3c4f0};
constexpr ClassRef kObject1260{0x3850cc, 0x3f3e0, 0x40110};
constexpr ClassRef kObject240A{0x3850d0, 0x3f4a0, 0x40220};
// The fourth address is the class's own getter, 0x3d200, defined below; no other reference in this
// list has one.
constexpr ClassRef kObject44A{0x3850d4, 0x3aa10, 0x3c600, 0x3d200};
constexpr ClassRef kObject476A{0x3850d8, 0x3c7c0, 0x3c880};
constexpr ClassRef kObject52B{0x3850dc, 0x3ca00, 0x3cac0};
constexpr ClassRef kObject104A{0x3850e0, 0x40410, 0x3cbd0};
constexpr ClassRef kObject44B{0x3850e4, 0x3aca0, 0x3ce90};
constexpr ClassRef kObject100A{0x385178, 0x49070, 0x47b00};
constexpr ClassRef kObject1160Base{0x2f5a68, 0x18e20, 0x15010};

// The image gives no frame handler for the registrations' frames (0 in the rows: the host
// frame handler, which passes every exception on).
constexpr uint32_t H = 0;
// A row starts with the class, its super class and a third class, then the object size in bytes;
// it ends with the source text and line that an assertion in the registration reports. The root
// names itself in all three class places.
constexpr ClassRow kRootRow{kRootClass, kRootClass, kRootClass, 40, 0x1, 0x234026, 0x119a0, 0x4b140, H, kFile, 997};
constexpr ClassRow k64ARow{kObject64A, kRootClass, kRootClass, 64, 0, 0x234862, 0x3b4e0, 0x4b140, H, kFile, 4397};
// The one row whose third class is not the root. Its super class is also defined elsewhere, so
// this class depends on two outside globals, 0x2f5a60 and 0x2f5a64.
constexpr ClassRow k64CRow{kObject64C, kObject52Base, kObject112Base, 64, 0, 0x23497a, 0x3d230, 0x4b140, H, kFile, 4413};
constexpr ClassRow k164Row{kObject164, kRootClass, kRootClass, 164, 0x8, 0x234e4a, 0x3dc40, 0x4b140, H, kFile, 4478};
// Derives from kObject164, as does the next row: the first 164 of these 1260 bytes are the super
// class's layout, so a change of size there must be carried into both rows.
constexpr ClassRow k1260Row{kObject1260, kObject164, kRootClass, 1260, 0x8, 0x234e5a, 0x3dc50, 0x4b140, H, kFile, 4479};
constexpr ClassRow k240ARow{kObject240A, kObject164, kRootClass, 240, 0x8, 0x234e72, 0x3dc60, 0x4b140, H, kFile, 4480};
constexpr ClassRow k44ARow{kObject44A, kRootClass, kRootClass, 44, 0x9, 0x234406, 0x119a0, 0x4b140, H, kFile, 4481};
constexpr ClassRow k476ARow{kObject476A, kRootClass, kRootClass, 476, 0x29, 0x23489e, 0x3b330, 0x4b140, H, kFile, 4508};
constexpr ClassRow k52BRow{kObject52B, kRootClass, kRootClass, 52, 0, 0x2348da, 0x3b2b0, 0x4b140, H, kFile, 4572};
// The super class is the converter class (global 0x2f525c). Both sizes are 104, so this class adds
// no fields, and the converter's priority word at +100 is the last one. The eighth value is the
// static constructor; this is the only row here with one other than 0x4b140.
constexpr ClassRow k104ARow{kObject104A, kObject104Base, kRootClass, 104, 0, 0x235046, 0x3f6f0, 0x3d7b0, H, kFile, 4613};
constexpr ClassRow k44BRow{kObject44B, kRootClass, kRootClass, 44, 0x9, 0x234502, 0x119a0, 0x4b140, H, kFile, 4641};
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x39c20, class_register_common_b) { ClassRegisterInline(ctx, kRootRow); }
// A label in its epilogue: drops 16 bytes of stack and returns through the word above them.
GUEST_ENTRY(0x39cd0, class_register_common_b_39cd0) {
    // This entry restores no registers and leaves the exception chain at fs:0 alone; both must
    // already be back in place. With esp = 0x1000 on entry, the return address is read from
    // 0x1010.
    ctx->esp += 16;
    return Ret(ctx);
}
GUEST_FUNCTION(0x37340, class_link_common_b) { ClassLinkInline(ctx, kRootRow); }
GUEST_FUNCTION(0x3c2f0, class_register_object64_a) { ClassRegisterInline(ctx, k64ARow); }
GUEST_FUNCTION(0x3c3b0, class_link_object64_a) { ClassLinkInline(ctx, k64ARow); }
GUEST_FUNCTION(0x3d6f0, class_register_object64_c) { ClassRegisterInline(ctx, k64CRow); }
GUEST_FUNCTION(0x36710, class_link_object64_c) { ClassLinkInline(ctx, k64CRow); }
GUEST_FUNCTION(0x3f320, class_register_object164) { ClassRegisterInline(ctx, k164Row); }
GUEST_FUNCTION(0x3c4f0, class_link_object164) { ClassLinkInline(ctx, k164Row); }
GUEST_FUNCTION(0x3f3e0, class_register_object1260) { ClassRegisterInline(ctx, k1260Row); }
GUEST_FUNCTION(0x40110, class_link_object1260) { ClassLinkInline(ctx, k1260Row); }
GUEST_FUNCTION(0x3f4a0, class_register_object240_a) { ClassRegisterInline(ctx, k240ARow); }
GUEST_FUNCTION(0x40220, class_link_object240_a) { ClassLinkInline(ctx, k240ARow); }
GUEST_FUNCTION(0x3aa10, class_register_object44_a) { ClassRegisterInline(ctx, k44ARow); }
GUEST_FUNCTION(0x3c600, class_link_object44_a) { ClassLinkInline(ctx, k44ARow); }
GUEST_FUNCTION(0x3c7c0, class_register_object476_a) { ClassRegisterInline(ctx, k476ARow); }
GUEST_FUNCTION(0x3c880, class_link_object476_a) { ClassLinkInline(ctx, k476ARow); }
GUEST_FUNCTION(0x3ca00, class_register_object52_b) { ClassRegisterInline(ctx, k52BRow); }
GUEST_FUNCTION(0x3cac0, class_link_object52_b) { ClassLinkInline(ctx, k52BRow); }
GUEST_FUNCTION(0x40410, class_register_object104_a) { ClassRegisterInline(ctx, k104ARow); }
GUEST_FUNCTION(0x3cbd0, class_link_object104_a) { ClassLinkInline(ctx, k104ARow); }
GUEST_FUNCTION(0x3aca0, class_register_object44_b) { ClassRegisterInline(ctx, k44BRow); }
GUEST_FUNCTION(0x3ce90, class_link_object44_b) { ClassLinkInline(ctx, k44BRow); }

// The two addresses are where the registration call and the link call return to, in that order:
// the class record must exist before it can be linked.
GUEST_FUNCTION(0x3d200, class_get_object44_a) { ClassGetter(ctx, kObject44A, 0x3d213, 0x3d220); }
// As in the getter, the address pair belongs to the registration and link calls, so a cast may be
// the first use of its class.
GUEST_FUNCTION(0x368d0, cast_to_object100_a) { ClassCast(ctx, kObject100A, 0x368e8, 0x368f5); }
GUEST_FUNCTION(0x36930, cast_to_class_object1160) { ClassCast(ctx, kObject1160Base, 0x36948, 0x36955); }

// Entries inside the registrations and links whose place alone is known (several of
// the link of object240_a fall on every fourth byte of one run of instructions).
GUEST_UNTRANSLATED_ENTRY(0x3acba, class_register_object44_b_3acba);
// Each address lies inside the routine it is named after: 0x3c399 is 0xa9 bytes into the
// registration that starts at 0x3c2f0 and comes before the link at 0x3c3b0.
GUEST_UNTRANSLATED_ENTRY(0x3c399, class_register_object64_a_3c399);
GUEST_UNTRANSLATED_ENTRY(0x3c499, class_link_object64_a_3c499);
GUEST_UNTRANSLATED_ENTRY(0x3c576, class_link_object164_3c576);
GUEST_UNTRANSLATED_ENTRY(0x3c689, class_link_object44_a_3c689);
GUEST_UNTRANSLATED_ENTRY(0x3c979, class_link_object476_a_3c979);
GUEST_UNTRANSLATED_ENTRY(0x3ca0d, class_register_object52_b_3ca0d);
GUEST_UNTRANSLATED_ENTRY(0x3cec4, class_link_object44_b_3cec4);
GUEST_UNTRANSLATED_ENTRY(0x3f353, class_register_object164_3f353);
GUEST_UNTRANSLATED_ENTRY(0x3f480, class_register_object1260_3f480);
GUEST_UNTRANSLATED_ENTRY(0x40130, class_link_object1260_40130);
GUEST_UNTRANSLATED_ENTRY(0x40150, class_link_object1260_40150);
GUEST_UNTRANSLATED_ENTRY(0x401cb, class_link_object1260_401cb);
GUEST_UNTRANSLATED_ENTRY(0x40210, class_link_object1260_40210);
GUEST_UNTRANSLATED_ENTRY(0x40214, class_link_object1260_40214);
GUEST_UNTRANSLATED_ENTRY(0x40260, class_link_object240_a_40260);
GUEST_UNTRANSLATED_ENTRY(0x4026c, class_link_object240_a_4026c);
GUEST_UNTRANSLATED_ENTRY(0x40270, class_link_object240_a_40270);
GUEST_UNTRANSLATED_ENTRY(0x40274, class_link_object240_a_40274);
GUEST_UNTRANSLATED_ENTRY(0x40278, class_link_object240_a_40278);
GUEST_UNTRANSLATED_ENTRY(0x4027c, class_link_object240_a_4027c);
GUEST_UNTRANSLATED_ENTRY(0x40288, class_link_object240_a_40288);
GUEST_UNTRANSLATED_ENTRY(0x4028c, class_link_object240_a_4028c);
GUEST_UNTRANSLATED_ENTRY(0x40294, class_link_object240_a_40294);
GUEST_UNTRANSLATED_ENTRY(0x4029c, class_link_object240_a_4029c);
GUEST_UNTRANSLATED_ENTRY(0x402e0, class_link_object240_a_402e0);
GUEST_UNTRANSLATED_ENTRY(0x40310, class_link_object240_a_40310);
GUEST_UNTRANSLATED_ENTRY(0x40326, class_link_object240_a_40326);
GUEST_UNTRANSLATED_ENTRY(0x40430, class_register_object104_a_40430);
GUEST_UNTRANSLATED_ENTRY(0x404a7, class_register_object104_a_404a7);

using namespace guest::objects;

// No arguments: registers every object waiting on the pending list, most recent first.
// A call during a run only raises and lowers the depth. The image gives its catch funclets
// (below) but no frame handler: the host frame handler, and a host guard with its name.
GUEST_FUNCTION(0x39f00, objects_register_pending) {
    // The text address is the one given to the unwind funclet at the end; the two must stay equal
    // for the routine to be named alike on both paths.
    HostNamedFrameEnter(ctx, 0x2340a4, 16);
    SetTryState(ctx, 0);
    // edi keeps the depth from before this call, and only a caller that found 0 does the work.
    ctx->edi = Read32(kDeferredDepth);
    Write32(kDeferredDepth, ctx->edi + 1);
    if (ctx->edi == 0) {
        while (Read32(kPendingHead) != 0) {
            // The list is threaded through the objects' own kLoaderIndex field. The append comes
            // before the head moves on, because afterwards the list no longer leads to this
            // object. A list C, B, A becomes array elements 0, 1, 2 in that order.
            AppendWord(ctx, kPendingArray, Read32(kPendingHead), 0x39f7a, dyn_array_realloc);
            Write32(kPendingHead, Read32(Read32(kPendingHead) + kLoaderIndex));
            YieldCheck(ctx);
        }
        // Starts only when the list is empty, so no registration runs while the links are still
        // being followed. Count and array base are read again on each turn; only the index in esi
        // is kept across the call.
        for (ctx->esi = 0; S32(ctx->esi) < S32(Read32(kPendingCount)); ctx->esi += 1) {
            CallThiscall(ctx, 0x39fc8, object_conditional_register, Read32(Read32(kPendingArray) + 4 * ctx->esi));
            YieldCheck(ctx);
        }
        // Count and third word are cleared before the reallocation, which therefore sees an empty
        // array of 4-byte elements. The next run then starts again at element 0.
        Write32(kPendingCount, 0);
        Write32(kPendingArray + 8, 0);
        CallThiscall(ctx, 0x39ff0, dyn_array_realloc, kPendingArray, 4u);
        // An object that joined the list while the array was being worked through is not picked up
        // by this run; it trips this assertion.
        if (Read32(kPendingHead) != 0) CallCdecl(ctx, 0x3a008, guest_assert_fail, 0x2340dcu, kSourceFile, 1631u);
    }
    // Reached by the outer and the nested call alike: a nested call takes the depth from 1 to 2
    // and back to 1, and the outer one then brings it to 0.
    Write32(kDeferredDepth, Read32(kDeferredDepth) - 1);
    SetTryState(ctx, -1);
    HostNamedFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x39fe0, objects_register_pending_39fe0);
GUEST_UNTRANSLATED_ENTRY(0x3a000, objects_register_pending_3a000);
// The second offset, -0x14 from ebp, is the throw slot: it takes the caught text from eax, and ecx
// carries its address to the throw.
GUEST_RETHROW_FUNCLET(0x3a00e, objects_register_pending_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x3a022, objects_register_pending_unwind_funclet, 0x2340a4);
