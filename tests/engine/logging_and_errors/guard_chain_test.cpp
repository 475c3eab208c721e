// The guards of the core services with the guest runtime's exception glue: a thrown text
// passes every guard unchanged; any other exception leaves each guarded routine's name in
// the error history, innermost first. The chain: wide_string_serialize -> (the archive's
// count-bytes slot) text_after_last_separators -> (the substring search) dyn_array_realloc
// -> (the allocator's reallocate) a throw.
#include "core_fixture.h"
#include "support/exception_tables.h"

namespace {

constexpr uint32_t kData = 0x00500000, kTables = 0x00510000;
constexpr uint32_t kCatcher = 0x41000, kThrow = 0x18de1e, kTextInfo = 0x26950c;
constexpr uint32_t kThrowBuffer = 0x2fae10;

class GuardChainTest : public CoreFixture {
protected:
    void SetUp() override {
        CoreFixture::SetUp();
        SetUpKernelForExceptions(AllocData(16));
        Fake(0x17eee7, RaiseThroughKernel());
        WriteWords(0x268874, {0xE06D7363, 1, 0, 0, 3, 0x19930520, 0, 0});  // the throw record template
        WriteTypes();
        // Every guard: a text handler with the routine's catch slot, then a catch-all.
        tables.WriteGuard(0x19a990, text_type, -24, 0x31bc8, 0x31bdc);  // wide_string_serialize
        tables.WriteGuard(0x19a8a0, text_type, -24, 0x30508, 0x3051c);  // text_after_last_separators
        tables.WriteGuard(0x19a890, text_type, -28, 0x3038d, 0x303a1);  // dyn_array_realloc
        tables.WriteGuard(0x199ac0, text_type, -24, 0x41080, 0x41090);  // the catcher

        InstallAllocator();
        FakeCompactIndex();
        device = InstallOutputDevice(0x296190);
        WriteWideText(0x229994, u"%s");
        WriteWideText(0x23131c, u"%i/%i");
        WriteWideText(0x231310, u" < ");
        WriteWideText(0x231630, u"serialize");
        WriteWideText(0x231358, u"tail");
        WriteWideText(0x231328, u"realloc");
        WriteWideText(0x231368, u"::");
        WriteWideText(0x2298a8, u"");

        // The chain of calls, each on the running guest stack.
        uint32_t archive = MakeArchive(false, true), string = AllocData(12), text = AllocData(16);
        WriteWideText(text, u"a::b");
        WriteWords(string, {text, 5, 5});
        uint32_t inner_array = AllocData(12);
        WriteWords(inner_array, {0, 7, 9});
        WriteWords(kData, {archive, string});
        WriteGuestU32(Word(archive) + 20, FakeAt([text](GuestContext* c) {  // count bytes
            CallOnStack(c, 0x30460, 0, {text});
            c->esp += 12;
        }));
        Fake(kFindSubstring, [inner_array](GuestContext* c) {
            CallOnStack(c, 0x30330, inner_array, {6});
            c->esp += 4;
        });
        uint32_t allocator = Word(0x2961a0);
        WriteGuestU32(Word(allocator) + 4, FakeAt([this](GuestContext* c) {  // reallocate: throws
            CallOnStack(c, kThrow, 0, {thrown_object, thrown_info});
        }));
    }

    void WriteTypes() {
        text_type = tables.TypeDescriptor(".PAG");
        uint32_t cta_text = tables.Table(12), cta_int = tables.Table(8);
        WriteWords(cta_text, {2, tables.Catchable(text_type), tables.Catchable(tables.TypeDescriptor(".PAX"))});
        WriteWords(cta_int, {1, tables.Catchable(tables.TypeDescriptor(".H"))});
        WriteWords(kTextInfo, {0, 0, 0, cta_text});
        int_info = tables.Table(16);
        WriteWords(int_info, {0, 0, 0, cta_int});
    }

    ExceptionTables tables{kTables};
    uint32_t text_type = 0, int_info = 0, device = 0;
    uint32_t thrown_object = 0, thrown_info = 0;
};

TEST_F(GuardChainTest, AnyOtherExceptionLeavesEveryGuardsNameInnermostFirst) {
    WriteGuestU32(kData + 0x40, 5);
    thrown_object = kData + 0x40;
    thrown_info = int_info;
    WriteWideText(kErrorHistory, u"History:");
    EXPECT_EQ(CallCdecl(kCatcher), 1u);
    EXPECT_EQ(ReadWideText(kErrorHistory), u"History:realloc < 9/6 < tail < serialize");
    EXPECT_EQ(Word(kErrorHistoryCount), 4u);
    EXPECT_EQ(LinesOf(device),
              (Lines{{u"realloc", 761}, {u"9/6", 761}, {u"tail", 761}, {u"serialize", 761}}));
    EXPECT_EQ(Word(kErrorInProgress), 1u);
}

TEST_F(GuardChainTest, AThrownTextPassesEveryGuardUnchanged) {
    WriteWideText(kThrowBuffer, u"Bad package");
    WriteGuestU32(kData + 0x40, kThrowBuffer);
    thrown_object = kData + 0x40;
    thrown_info = kTextInfo;
    WriteWideText(kErrorHistory, u"History:");
    EXPECT_EQ(CallCdecl(kCatcher), 1u);
    EXPECT_EQ(Word(kData + 8), kThrowBuffer);  // the catcher's slot holds the same pointer
    EXPECT_EQ(ReadWideText(kErrorHistory), u"History:");
    EXPECT_EQ(Word(kErrorHistoryCount), 0u);
    EXPECT_TRUE(LinesOf(device).empty());
}

}  // namespace
