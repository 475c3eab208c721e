// The element removal's bounds, over a fake of the array's own removal (so that a run
// that reaches it after the assertions return does so harmlessly).
#include <cstdio>
#include <string>

#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

using ElementArrayTest = EngineFixture;

// Each bound is asserted (signed); when the assertion returns, a run whose move is empty
// goes on to the removal (an empty run, a run that ends at the count, all of an array of a
// negative count from 0) and a run whose move would write outside the array stops the
// program instead.
TEST_F(ElementArrayTest, RemovalOutsideTheArrayIsAsserted) {
    std::vector<uint32_t> removed;
    Fake(0x303e0, Stdcall(3, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             removed = {c->ecx, a[0], a[1], a[2]};
             return 0u;
         }));
    // The assertions that ran before a stop show in its output.
    Fake(kAssertFail, Cdecl(3, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             asserts.push_back({ReadGuestU32(c->esp), a});
             std::fprintf(stderr, "assertion %u\n", a[2]);
             return 0u;
         }));
    const uint32_t six = AllocData(12), negative = AllocData(12);
    WriteWords(six, {0x0DA7A000, 6, 6});
    WriteWords(negative, {0x0DA7A000, 0xFFFFFFFE, 6});
    struct Row {
        uint32_t array, index, count;
        std::vector<uint32_t> lines;
        bool stops;
    };
    for (const Row& r : {Row{six, 0xFFFFFFFF, 1, {501}, true},
                         Row{six, 7, 0, {502, 503}, false},
                         Row{six, 4, 3, {503}, true},
                         Row{six, 0xFFFFFFFF, 0xFFFFFFFF, {501}, true},
                         Row{six, 3, 0xFFFFFFFF, {}, false},
                         Row{six, 6, 0, {}, false},
                         Row{six, 0xFFFFFFFF, 7, {501}, false},
                         Row{six, 8, 0xFFFFFFFE, {502}, false},
                         Row{negative, 0, 0xFFFFFFFE, {502}, false},
                         Row{negative, 0, 0xFFFFFFFF, {502, 503}, true}}) {
        const auto [array, index, count, lines, stops] = r;
        asserts.clear();
        removed.clear();
        if (stops) {
            std::string output;
            for (uint32_t line : lines) output += "assertion " + std::to_string(line) + "\n";
            EXPECT_DEATH(CallThiscall(0x117dc0, array, {index, count}), output + ".*the run lies outside the array")
                << index << " " << count;
            continue;
        }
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
