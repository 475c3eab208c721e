// The event routine's guard with the guest runtime's exception glue: an error raised by
// the function an event runs passes outward through the guard's funclets.
#include <gtest/gtest.h>

#include <map>

#include "runtime/dispatch.h"
#include "runtime/guest_memory.h"
#include "support/exception_tables.h"
#include "support/guest_fixture.h"

namespace {

constexpr uint32_t kData = 0x00500000, kTables = 0x00510000;
constexpr uint32_t kCatcher = 0x41000, kThrow = 0x18de1e, kTextInfo = 0x26950c;
constexpr uint32_t kTraceEnabled = 0x3850b0, kTraceStack = 0x385134, kEventDepth = 0x2c5154;

class EventGuardTest : public GuestFixture {
protected:
    void SetUp() override {
        GuestFixture::SetUp();
        InstallAllocator();
        SetUpKernelForExceptions(AllocData(16));
        Fake(0x17eee7, RaiseThroughKernel());
        WriteWords(0x268874, {0xE06D7363, 1, 0, 0, 3, 0x19930520, 0, 0});  // the throw record template
        text_type = tables.TypeDescriptor(".PAG");
        uint32_t cta_text = tables.Table(12), cta_int = tables.Table(8);
        WriteWords(cta_text, {2, tables.Catchable(text_type), tables.Catchable(tables.TypeDescriptor(".PAX"))});
        WriteWords(cta_int, {1, tables.Catchable(tables.TypeDescriptor(".H"))});
        WriteWords(kTextInfo, {0, 0, 0, cta_text});
        int_info = tables.Table(16);
        WriteWords(int_info, {0, 0, 0, cta_int});
        tables.WriteGuard(0x19a030, text_type, -0x24, 0x273c3, 0x273d7);   // the event routine
        tables.WriteGuard(0x199ac0, text_type, -24, 0x41080, 0x41090);     // the catcher

        WriteWideText(0x2298a8, u"");
        WriteWideText(0x22fb3c, u".");
        WriteGuestU32(0x2c5128, 1);
        WriteGuestU32(kTraceEnabled, 1);
        // As the game starts: no call text on the list, no event running (an earlier test
        // of the program leaves both raised).
        WriteWords(kTraceStack, {0, 0, 0});
        WriteGuestU32(kEventDepth, 0);
        Fake(0x35e50, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 1u; }));
        Fake(0x13a40, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
        Fake(0x36be0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) { return names.at(c->ecx); }));
        Fake(0x302a0, [this](GuestContext* c) {
            history.push_back({ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8), ReadGuestU32(c->esp + 12)});
            c->esp += 4;
        });
        uint32_t vtable = AllocData(16 * 4);
        WriteGuestU32(vtable + 12 * 4, FakeAt(Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; })));
        object = AllocData(64);
        WriteGuestU32(object, vtable);
        function = AllocData(132);
        WriteGuestU32(function + 60, 8);
        WriteGuestU32(function + 108, 0);   // no locals to destroy
        WriteGuestU32(function + 112, 0);   // flags: a script function
        WriteGuestU16(function + 116, 0);   // no native number
        WriteGuestU16(function + 122, 4);
        WriteGuestU16(function + 124, 4);
        // The function's code raises the error.
        WriteGuestU32(function + 128, FakeAt([this](GuestContext* c) {
            const uint32_t esp = c->esp;
            for (uint32_t w : {thrown_info, thrown_object, kHostCallReturnMarker}) {
                c->esp -= 4;
                WriteGuestU32(c->esp, w);
            }
            LookupGuestFunction(kThrow)(c);
            c->esp = esp;
        }));
        names[object] = Text(u"Level.Lift");
        names[function] = Text(u"Lift.Bump");
        WriteWords(kData, {object, function, AllocData(8)});
    }
    uint32_t Text(std::u16string_view s) {
        uint32_t a = AllocData(64);
        WriteWideText(a, s);
        return a;
    }

    ExceptionTables tables{kTables};
    uint32_t text_type = 0, int_info = 0, thrown_object = 0, thrown_info = 0, object = 0, function = 0;
    std::map<uint32_t, uint32_t> names;
    std::vector<std::vector<uint32_t>> history;
};

TEST_F(EventGuardTest, AnErrorLeavesTheNameEntryThenObjectAndFunction) {
    WriteGuestU32(kData + 0x40, 5);
    thrown_object = kData + 0x40;
    thrown_info = int_info;
    EXPECT_EQ(CallCdecl(kCatcher), 1u);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0][0], 0x229994u);
    EXPECT_EQ(history[0][1], 0x22fb58u);
    EXPECT_EQ(history[1], (std::vector<uint32_t>{0x22fb44, names[object], names[function]}));
    // Nothing is undone: the call text stays on the list and the nesting stays raised.
    ASSERT_EQ(ReadGuestU32(kTraceStack + 4), 1u);
    EXPECT_EQ(ReadWideText(ReadGuestU32(ReadGuestU32(kTraceStack))), u"Level.Lift.Lift.Bump");
    EXPECT_EQ(ReadGuestU32(kEventDepth), 1u);
}

TEST_F(EventGuardTest, AThrownTextPassesUnchanged) {
    WriteGuestU32(kData + 0x40, 0x00C0FFEE);
    thrown_object = kData + 0x40;
    thrown_info = kTextInfo;
    EXPECT_EQ(CallCdecl(kCatcher), 1u);
    EXPECT_EQ(ReadGuestU32(kData + 12), 0x00C0FFEEu);
    EXPECT_TRUE(history.empty());
}

}  // namespace
