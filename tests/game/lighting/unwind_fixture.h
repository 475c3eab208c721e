// What the tests that run the guest runtime's throw through the lighting guards share: the
// thrown types with the throw record's template and the catcher's guard, written into the
// test's exception tables, and the throw of an object from the running guest stack.
#pragma once
#include "support/exception_tables.h"

namespace unwind_fixture {

// The runtime's throw and the throw information of a text.
constexpr uint32_t kRuntimeThrow = 0x18de1e, kTextThrowInfo = 0x26950c;

// A thrown text's type (".PAG") and the throw information of an int (".H").
struct ThrowTypes {
    uint32_t text_type, int_info;
};

// The throw record's template at 0x268874, the two types with their catchable types, the
// text's throw information, and the guard of the catcher (catcher_guest.h): its
// handler stub 0x199ac0, the caught text's slot at ebp-24 and its funclets 0x41080, 0x41090.
inline ThrowTypes WriteThrowTypesAndCatcher(ExceptionTables& tables) {
    const auto words = [](uint32_t a, std::initializer_list<uint32_t> list) {
        for (uint32_t w : list) {
            WriteGuestU32(a, w);
            a += 4;
        }
    };
    words(0x268874, {0xE06D7363, 1, 0, 0, 3, 0x19930520, 0, 0});
    ThrowTypes types{};
    types.text_type = tables.TypeDescriptor(".PAG");
    const uint32_t text_types = tables.Table(8), int_types = tables.Table(8);
    words(text_types, {1, tables.Catchable(types.text_type)});
    words(int_types, {1, tables.Catchable(tables.TypeDescriptor(".H"))});
    words(kTextThrowInfo, {0, 0, 0, text_types});
    types.int_info = tables.Table(16);
    words(types.int_info, {0, 0, 0, int_types});
    tables.WriteGuard(0x199ac0, types.text_type, -24, 0x41080, 0x41090);
    return types;
}

// The runtime's throw of (information, object), called from where the guest
// stack is: the two words and a return to the host pushed there.
inline void ThrowFromGuestStack(GuestContext* c, uint32_t info, uint32_t object) {
    for (uint32_t w : {info, object}) {
        c->esp -= 4;
        WriteGuestU32(c->esp, w);
    }
    c->esp -= 4;
    WriteGuestU32(c->esp, kHostCallReturnMarker);
    LookupGuestFunction(kRuntimeThrow)(c);
}

}  // namespace unwind_fixture
