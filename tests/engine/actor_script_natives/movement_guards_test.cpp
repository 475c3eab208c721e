// The guards of the movement steps and the path-node routines through the guest
// runtime's exception glue and the kernel's raise: an error raised inside each passes out
// through its guard, which adds the routine's name (through its catch-all funclet behind
// its frame handler, or through the host guard where the handler is not given), and a
// thrown text passes unchanged (the text catch stores it in the frame's slot and throws
// it again from the next one).
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/exception_tables.h"
#include "support/guest_fixture.h"

namespace TW_TEST_FILE_ID {

// The glue test's guest routines (tests/console/exception_handling/eh_test_guest.cpp) and their data.
constexpr uint32_t kData = 0x00500000;
constexpr uint32_t kThrowInfoWord = kData + 0x00, kAttempts = kData + 0x08, kSeenCatchSlot = kData + 0x20,
                   kThrowAgainAfter = kData + 0x30, kCatcherCallee = kData + 0x34;
constexpr uint32_t kTables = 0x00510000, kTemplate = 0x268874, kTextInfo = 0x26950c;
constexpr uint32_t kThrower = 0x40300, kCatcher = 0x41000;

class MovementGuardsTest : public GuestFixture {
protected:
    void SetUp() override {
        GuestFixture::SetUp();
        InstallAllocator();
        SetUpKernelForExceptions(AllocData(16));
        Fake(0x17eee7, RaiseThroughKernel());
        WriteWords(kTemplate, {0xE06D7363, 1, 0, 0, 3, 0x19930520, 0, 0});
        const uint32_t text_type = tables.TypeDescriptor(".PAG"), text_types = tables.Table(12),
                       number_types = tables.Table(8);
        WriteWords(text_types, {1, tables.Catchable(text_type)});
        WriteWords(kTextInfo, {0, 0, 0, text_types});
        WriteWords(number_types, {1, tables.Catchable(tables.TypeDescriptor(".H"))});
        number_info = tables.Table(16);
        WriteWords(number_info, {0, 0, 0, number_types});
        tables.WriteGuard(0x199ac0, text_type, -0x18, 0x41080, 0x41090);  // the catcher
        // The guarded routines' handlers with their funclets, the text caught at ebp-0x18.
        tables.WriteGuard(0x1a2ea0, text_type, -0x18, 0xec194, 0xec1a8);
        tables.WriteGuard(0x1a2d70, text_type, -0x18, 0xe9eb0, 0xe9ec4);
        tables.WriteGuard(0x1a2d80, text_type, -0x18, 0xea143, 0xea157);
        tables.WriteGuard(0x1a2d90, text_type, -0x18, 0xea2c3, 0xea2d7);
        WriteWords(kThrowAgainAfter, {1});
        Fake(0x302a0, [this](GuestContext* c) {
            history.push_back({ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8)});
            c->esp += 4;
        });
        raise = [](GuestContext* c) { CallGuestIndirect(c, kThrower); };
    }
    // The routine with ecx = `self` and `args` pushed (it pops them), run inside the
    // catcher; the number of catches.
    uint32_t RunCaught(uint32_t routine, uint32_t self, const std::vector<uint32_t>& args) {
        WriteWords(kCatcherCallee, {FakeAt([routine, self, args](GuestContext* c) {
                       for (size_t i = args.size(); i-- > 0;) {
                           c->esp -= 4;
                           WriteGuestU32(c->esp, args[i]);
                       }
                       c->esp -= 4;
                       WriteGuestU32(c->esp, 0x00008FF0u);
                       c->ecx = self;
                       CallGuestIndirect(c, routine);
                       c->esp += 4;
                   })});
        WriteWords(kAttempts, {0});
        history.clear();
        return CallCdecl(kCatcher);
    }
    // An error other than a thrown text adds the name; a thrown text passes unchanged.
    void ExpectGuard(uint32_t routine, uint32_t self, const std::vector<uint32_t>& args, uint32_t name) {
        SCOPED_TRACE(testing::Message() << std::hex << routine);
        WriteWords(kThrowInfoWord, {number_info, 0x7E57});
        EXPECT_EQ(RunCaught(routine, self, args), 1u);
        EXPECT_EQ(history, (std::vector<std::vector<uint32_t>>{{0x229994, name}}));
        WriteWords(kThrowInfoWord, {kTextInfo, 0x00C0FFEE});
        EXPECT_EQ(RunCaught(routine, self, args), 1u);
        EXPECT_TRUE(history.empty());
        EXPECT_EQ(ReadGuestU32(kSeenCatchSlot), 0x00C0FFEEu);
    }
    // An actor of its level, whose link 0 leads from `from` to `to`.
    uint32_t ActorOnLink(uint32_t from, uint32_t to) {
        const uint32_t actor = AllocData(2048), level = AllocData(256), links = AllocData(64);
        WriteWords(actor + 508, {level});
        WriteWords(level + 128, {links});
        WriteWords(links, {1, from, to, 100, 100, 0});
        WriteWords(actor + 988, {0x41200000, 0x41200000});  // 10.0 and 10.0
        return actor;
    }
    uint32_t NodeWithLink(uint32_t list) {
        const uint32_t node = AllocData(1400);
        for (uint32_t l : {1088u, 1152u, 1216u})
            for (uint32_t i = 0; i < 16; ++i) WriteWords(node + l + 4 * i, {l == list && i == 0 ? 0u : 0xFFFFFFFF});
        return node;
    }

    ExceptionTables tables{kTables};
    uint32_t number_info = 0;
    FakeFunction raise;
    std::vector<std::vector<uint32_t>> history;
};

TEST_F(MovementGuardsTest, GuardedFramesAddTheirNamesAndPassThrownTexts) {
    // The key-pose step: its class's registration raises.
    WriteWords(0x448ba4, {0});
    Fake(0xb6a50, raise);
    ExpectGuard(0xebe50, AllocData(2048), {0x3F000000}, 0x251b34);
    // The link check: the capability mask raises.
    const uint32_t start = NodeWithLink(1152), end = AllocData(1400);
    Fake(0x5ade0, raise);
    ExpectGuard(0xe9ba0, ActorOnLink(start, end), {start, end}, 0x2516f4);
    // The sight test: the square root raises.
    const uint32_t list = AllocData(260), node = AllocData(1400);
    WriteWords(list, {node, node});
    WriteWords(list + 256, {2});
    Fake(0x134a0, raise);
    const uint32_t out = AllocData(4);
    WriteWords(out, {node});
    ExpectGuard(0xe9f00, list, {AllocData(2048), out}, 0x251718);
    // The flood: the path-node class's registration raises.
    WriteWords(0x447f94, {0});
    Fake(0x72180, raise);
    ExpectGuard(0xea180, ActorOnLink(start, end), {start, 0x7F}, 0x251764);
}

TEST_F(MovementGuardsTest, HostGuardsAddTheirNamesAndPassThrownTexts) {
    // The track-point step: the track-point class's registration raises.
    const uint32_t actor = AllocData(4096);
    WriteWords(actor + 520, {AllocData(1128)});
    WriteWords(actor + 1056, {0x3F800000});
    WriteWords(actor + 1012, {0x80});
    WriteWords(0x447fa0, {0});
    Fake(0x723c0, raise);
    ExpectGuard(0xf0d20, actor, {0x3F000000}, 0x251fdc);
    // The scoring search: the node-with-object class's registration raises.
    WriteWords(0x447fc0, {0});
    Fake(0x729c0, raise);
    const uint32_t scorer = AllocData(2048);
    ExpectGuard(0xea310, scorer, {NodeWithLink(0), AllocData(4), 0x7F, 0, 0}, 0x25178c);
    // The reset of every node and the random pick: the world actor's cast raises.
    Fake(0x5bb00, raise);
    ExpectGuard(0xea6e0, AllocData(2048), {}, 0x2517c8);
    const uint32_t picker = AllocData(2048);
    ExpectGuard(0xea780, picker, {AllocData(4)}, 0x2517ec);
    // The backward search: the jitter's random number raises.
    const uint32_t to = NodeWithLink(1088), from = AllocData(1400), searcher = ActorOnLink(from, to);
    WriteDouble(0x237e68, 0.5);
    WriteWords(searcher + 1732, {0x3F800000});
    WriteWords(to + 1384, {0});
    Fake(0x134e0, raise);
    ExpectGuard(0xeaa20, searcher, {to, AllocData(4), 0, 0x7F}, 0x251818);
}

}  // namespace TW_TEST_FILE_ID
