// What the tests of the two actor classes here (actor2044, actor1976) share: float bits,
// the check of a class link whose parent is registered on demand, and a script frame for
// running a native whose native-table handlers write the parameters.
#pragma once
#include <cstring>
#include <vector>

#include "engine/engine_object/class_fixture.h"
#include "runtime/guest_memory.h"

inline uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
inline float Float(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

struct ActorClassFixture : ClassFixture {
    static constexpr uint32_t kNativeTable = 0x2f5b80, kGamePackage = 0x230498;

    // The link: the parent registered (with the game package) and linked when its global
    // is 0; super = the parent, within = the root class, class-of = the metaclass, and the
    // finishing step once the object system has started. A parent global equal to the
    // class's own gives no super class.
    void ExpectLinkRegistersTheParentOnDemand(uint32_t link, uint32_t global, uint32_t parent_global,
                                              uint32_t parent_register, uint32_t parent_link) {
        FakeClass(parent_global, parent_register, parent_link);
        const uint32_t meta = Record(0, 0), root = Record(0, 0), own = Record(0, 0xD0D0D0D0);
        WriteWords(kMetaclassGlobal, {meta});
        WriteWords(kRootGlobal, {root});
        WriteWords(own + 36, {meta});
        for (uint32_t init : {0u, 1u}) {
            WriteWords(global, {own});
            WriteWords(parent_global, {0});
            calls.clear();
            registered.clear();
            initialised = init;
            CallCdecl(link, {});
            const uint32_t parent = ReadGuestU32(parent_global);
            ASSERT_NE(parent, 0u);
            EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{parent_register, kGamePackage},
                                                                         {parent_link, parent}}));
            EXPECT_EQ(ReadWords(own + 36, 2), (std::vector<uint32_t>{meta, parent}));
            EXPECT_EQ(ReadGuestU32(own + 1184), root);
            EXPECT_EQ(registered, init ? std::vector<uint32_t>{own} : std::vector<uint32_t>{});
        }
        WriteWords(parent_global, {own});
        calls.clear();
        CallCdecl(link, {});
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(ReadGuestU32(own + 40), 0u);
    }

    // Runs a native on `self` with a frame (node at +4 whose bytecode starts 0x30 before the
    // code, object `frame_object` at +8) whose code holds one byte per parameter and the end
    // byte. Step i records the word its local held and writes params[i] there (nothing: the
    // parameter is left out); an exception passes from it when guard_pass_at is 0x100 + i.
    // Returns the result address (three words of 0xFEEDFACE before the call).
    uint32_t RunNative(uint32_t entry, uint32_t self, std::vector<std::vector<uint32_t>> params) {
        const uint32_t code = AllocData(16), node = AllocData(80), result = AllocData(16);
        frame = AllocData(32);
        WriteWords(node + 72, {code - 0x30});
        WriteWords(frame + 4, {node, frame_object, code});
        WriteWords(result, {0xFEEDFACE, 0xFEEDFACE, 0xFEEDFACE});
        native_params = params;
        for (uint32_t i = 0; i < params.size(); ++i) {
            WriteBytes(code + i, &i, 1);
            if (param_handlers.size() <= i)
                param_handlers.push_back(FakeAt(Stdcall(2, [this, i](GuestContext* c, const std::vector<uint32_t>& a) {
                    EXPECT_EQ(c->ecx, frame_object);
                    EXPECT_EQ(a[0], frame);
                    locals_seen.push_back(ReadGuestU32(a[1]));
                    for (uint32_t w = 0; w < native_params[i].size(); ++w) WriteGuestU32(a[1] + 4 * w, native_params[i][w]);
                    PassHostGuardsAt(c, 0x100 + i);
                    return 0u;
                })));
            WriteWords(kNativeTable + 4 * i, {param_handlers[i]});
        }
        CallThiscall(entry, self, {frame, result});
        EXPECT_EQ(ReadGuestU32(frame + 12), code + params.size() + 1);
        return result;
    }

    uint32_t frame = 0, frame_object = 0x5C0B0000;
    std::vector<std::vector<uint32_t>> native_params;
    std::vector<uint32_t> param_handlers, locals_seen;
};
