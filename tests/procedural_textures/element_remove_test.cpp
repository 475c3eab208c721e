// The element removal's bounds, over a fake of the array's own removal (so that a run
// outside the array reaches it harmlessly after the assertions return).
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

using ElementArrayTest = EngineFixture;

// Each bound is asserted (signed); the assertion returns and the removal goes on.
TEST_F(ElementArrayTest, RemovalOutsideTheArrayIsAsserted) {
    std::vector<uint32_t> removed;
    Fake(0x303e0, Stdcall(3, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             removed = {c->ecx, a[0], a[1], a[2]};
             return 0u;
         }));
    const uint32_t array = AllocData(12);
    WriteWords(array, {0x0DA7A000, 6, 6});
    for (auto [index, count, lines] : {std::tuple<uint32_t, uint32_t, std::vector<uint32_t>>{0xFFFFFFFF, 1, {501}},
                                       {7, 0, {502, 503}},
                                       {4, 3, {503}},
                                       {0xFFFFFFFF, 0xFFFFFFFF, {501}},
                                       {3, 0xFFFFFFFF, {}}}) {
        asserts.clear();
        CallThiscall(0x117dc0, array, {index, count});
        EXPECT_EQ(removed, (std::vector<uint32_t>{array, index, count, 8}));
        std::vector<uint32_t> got;
        for (const RecordedCall& a : asserts) {
            EXPECT_EQ(a.args[1], 0x2298e0u);
            EXPECT_EQ(a.args[0], a.args[2] == 501 ? 0x2298d4u : a.args[2] == 502 ? 0x2298c4u : 0x2298acu);
            got.push_back(a.args[2]);
        }
        EXPECT_EQ(got, lines) << index << " " << count;
    }
}

}  // namespace TW_TEST_FILE_ID
