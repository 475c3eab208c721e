// The map load's catch of a thrown text, driven through the whole routine with the guest
// runtime's throw and the kernel's raise: the level load's loader throws, the catch block
// runs in the routine's frame and the routine returns nothing through its early return.
#include "map_load_fixture.h"
#include "support/exception_tables.h"

namespace guest {
void guest_cxx_throw(GuestContext* ctx);
}

namespace TW_TEST_FILE_ID {
using namespace map_load;

struct MapLoadThrowTest : MapLoadFixture {
    void SetUp() override {
        MapLoadFixture::SetUp();
        SetUpKernelForExceptions(AllocData(16));
        Fake(0x17eee7, RaiseThroughKernel());
        Fake(0x18de1e, guest::guest_cxx_throw);  // the real throw, not the fixture's stand-in
        WriteWords(0x268874, {0xE06D7363, 1, 0, 0, 3, 0x19930520, 0, 0});
        thrown = NewText(u"no such map");
        thrown_slot = AllocData(4);
        WriteGuestU32(thrown_slot, thrown);
    }
    // A stand-in that throws the text pointer from inside the load.
    void Throw(GuestContext* c) {
        guest::PushArgs(c, thrown_slot, 0x26950cu);
        guest::Call(c, 0x00007FF0, 0x18de1eu);
        ADD_FAILURE() << "the throw returned";
    }
    uint32_t thrown = 0, thrown_slot = 0;
};

// Thrown by the level's loader, inside the package list's guard (a text passes it
// unnamed) or by the load's end: the error text is the thrown text, the engine shows it
// under the localised title for 6 seconds, the catch block ends the load, the option text
// is freed, and 0 returned with the stack and registers as the caller left them (checked by
// the call).
TEST_F(MapLoadThrowTest, AThrownTextEndsTheLoadWithNothing) {
    enum Where { kLevelObject, kPackageList, kLoadEnd };
    for (Where where : {kLevelObject, kPackageList, kLoadEnd}) {
        SCOPED_TRACE(where == kLevelObject ? "level object" : where == kPackageList ? "package list" : "load end");
        const bool in_list = where == kPackageList;
        uint32_t list = 0;
        int ends_seen = 0;
        Rec(0x3a3b0, 0, false, [this, where, &ends_seen](GuestContext* c, const Seen&) {
            if (where == kLoadEnd && ends_seen++ == 0) Throw(c);
            return 0u;
        });
        if (where == kLoadEnd) {
            static_load = [this](GuestContext*, const Seen&) { return level; };
        } else if (in_list) {
            const uint32_t records = AllocData(68);
            WriteWords(0x28, {records, 1});
            list = 0x00715700;
            Rec(0x43990, 5, false, [this](GuestContext* c, const Seen&) {
                Throw(c);
                return 0u;
            });
        } else {
            static_load = [this](GuestContext* c, const Seen& s) {
                if (s.args[4] == 0x1a) Throw(c);
                return level;
            };
        }
        SetOptions({u"map=1"});
        history.clear();
        WriteGuestU32(world + 1724, 0x0BAD1724);
        EXPECT_EQ(Load(list), 0u);
        EXPECT_EQ(StringOf(error_text), u"no such map");
        std::vector<uint32_t> ends;
        for (const Seen& s : CallsTo(0x3a3b0)) ends.push_back(s.ret);
        const std::vector<uint32_t> want_ends =
            where == kLoadEnd ? std::vector<uint32_t>{0x9cee0, 0x9f522} : std::vector<uint32_t>{0x9f522};
        EXPECT_EQ(ends, want_ends);
        ASSERT_EQ(CallsTo(0x314b0).size(), 1u);
        EXPECT_EQ(CallsTo(0x314b0)[0].args, (std::vector<uint32_t>{0x24ade8, 0x229908, 0}));
        const std::vector<Seen> shown = CallsTo(EngineSlot(160));
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].self, engine);
        EXPECT_EQ(shown[0].args, (std::vector<uint32_t>{0x00D0A000, thrown, 0x40C00000}));
        ASSERT_FALSE(CallsTo(0x12000).empty());
        EXPECT_EQ(CallsTo(0x12000).back().ret, 0x9cc0au);
        EXPECT_EQ(CallsTo(0x12000).back().self, kStackTop - 4 - 16 - 4 - 76);  // ebp-76
        EXPECT_TRUE(CallsTo(EngineSlot(216)).empty());  // nothing after the load ran
        EXPECT_TRUE(history.empty());
        EXPECT_EQ(ReadGuestU32(world + 1724), 0x0BAD1724u);
    }
}

}  // namespace TW_TEST_FILE_ID
