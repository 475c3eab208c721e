// The guards of the core services with the guest runtime's exception glue: a thrown text
// passes every guard unchanged; any other exception leaves each guarded routine's name in
// the error history, innermost first. The chain: wide_string_serialize -> (the archive's
// count-bytes slot) text_after_last_separators -> (the substring search) dyn_array_realloc
// -> (the allocator's reallocate) a throw.
#include "core_fixture.h"
#include "kernel/kernel_exports.h"
#include "runtime/xbe.h"

namespace {

constexpr uint32_t kData = 0x00500000, kTables = 0x00510000;
constexpr uint32_t kCatcher = 0x41000, kThrow = 0x18de1e, kTextInfo = 0x26950c;
constexpr uint32_t kHistory = 0x2c2f18, kHistoryCount = 0x2fce10, kThrowBuffer = 0x2fae10;

class GuardChainTest : public CoreFixture {
protected:
    void SetUp() override {
        CoreFixture::SetUp();
        static bool kernel_ready = false;
        if (!kernel_ready) {
            SetUpKernel(LoadedXbe{0x10000, 0x11000, AllocData(16), 0});  // the kernel's raise and unwind
            kernel_ready = true;
        }
        // raise_exception(code, flags, count, parameters): the record on its stack, then the kernel.
        Fake(0x17eee7, [](GuestContext* c) {
            uint32_t code = Word(c->esp + 4), flags = Word(c->esp + 8), count = Word(c->esp + 12),
                     params = Word(c->esp + 16);
            const uint32_t esp = c->esp;
            c->esp -= 80;
            uint32_t record = c->esp;
            WriteGuestU32(record, code);
            WriteGuestU32(record + 4, flags & 1);
            WriteGuestU32(record + 8, 0);
            WriteGuestU32(record + 12, 0x17eee7);
            if (params == 0 || count > 15) count = params ? 15 : 0;
            WriteGuestU32(record + 16, count);
            for (uint32_t i = 0; i < count; ++i) WriteGuestU32(record + 20 + 4 * i, Word(params + 4 * i));
            Push(c, record);
            Push(c, 0x17ef40);
            CallGuestIndirect(c, 0xFE00012E);
            c->esp = esp + 4 + 16;
        });
        WriteWords(0x268874, {0xE06D7363, 1, 0, 0, 3, 0x19930520, 0, 0});  // the throw record template
        WriteTypes();
        // Every guard: a text handler (catch slot ebp-0x18... per routine), then a catch-all.
        Guard(0x19a990, -24, 0x31bc8, 0x31bdc);  // wide_string_serialize
        Guard(0x19a8a0, -24, 0x30508, 0x3051c);  // text_after_last_separators
        Guard(0x19a890, -28, 0x3038d, 0x303a1);  // dyn_array_realloc
        Guard(0x199ac0, -24, 0x41080, 0x41090);  // the catcher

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
        uint32_t td_text = Table(16), td_void = Table(16), td_int = Table(16);
        WriteText(td_text + 8, ".PAG");
        WriteText(td_void + 8, ".PAX");
        WriteText(td_int + 8, ".H");
        uint32_t cta_text = Table(12), cta_int = Table(8);
        WriteWords(cta_text, {2, Catchable(td_text), Catchable(td_void)});
        WriteWords(cta_int, {1, Catchable(td_int)});
        WriteWords(kTextInfo, {0, 0, 0, cta_text});
        int_info = Table(16);
        WriteWords(int_info, {0, 0, 0, cta_int});
        text_type = td_text;
    }
    uint32_t Catchable(uint32_t td) {
        uint32_t ct = Table(28);
        WriteWords(ct, {1, td, 0, 0xFFFFFFFF, 0, 4, 0});
        return ct;
    }
    uint32_t Table(uint32_t bytes) {
        uint32_t a = table_cursor;
        table_cursor += (bytes + 15) & ~15u;
        return a;
    }
    // The function information of a guard (one try block, state 0, catch state 1) behind
    // its handler stub: mov eax, info; jmp.
    void Guard(uint32_t stub, int32_t catch_slot, uint32_t text_funclet, uint32_t any_funclet) {
        uint32_t handlers = Table(32);
        WriteWords(handlers, {1, text_type, static_cast<uint32_t>(catch_slot), text_funclet, 0, 0, 0, any_funclet});
        uint32_t map = Table(16);
        WriteWords(map, {0xFFFFFFFF, 0, 0xFFFFFFFF, 0});
        uint32_t tries = Table(20);
        WriteWords(tries, {0, 0, 1, 2, handlers});
        uint32_t info = Table(32);
        WriteWords(info, {0x19930520, 2, map, 1, tries, 0, 0, 0});
        uint8_t bytes[10] = {0xB8, 0, 0, 0, 0, 0xE9, 0, 0, 0, 0};
        std::memcpy(bytes + 1, &info, 4);
        WriteBytes(stub, bytes, sizeof bytes);
    }

    uint32_t table_cursor = kTables, text_type = 0, int_info = 0, device = 0;
    uint32_t thrown_object = 0, thrown_info = 0;
};

TEST_F(GuardChainTest, AnyOtherExceptionLeavesEveryGuardsNameInnermostFirst) {
    WriteGuestU32(kData + 0x40, 5);
    thrown_object = kData + 0x40;
    thrown_info = int_info;
    WriteWideText(kHistory, u"History:");
    EXPECT_EQ(CallCdecl(kCatcher), 1u);
    EXPECT_EQ(ReadWideText(kHistory), u"History:realloc < 9/6 < tail < serialize");
    EXPECT_EQ(Word(kHistoryCount), 4u);
    EXPECT_EQ(LinesOf(device),
              (Lines{{u"realloc", 761}, {u"9/6", 761}, {u"tail", 761}, {u"serialize", 761}}));
    EXPECT_EQ(Word(0x2c5138), 1u);
}

TEST_F(GuardChainTest, AThrownTextPassesEveryGuardUnchanged) {
    WriteWideText(kThrowBuffer, u"Bad package");
    WriteGuestU32(kData + 0x40, kThrowBuffer);
    thrown_object = kData + 0x40;
    thrown_info = kTextInfo;
    WriteWideText(kHistory, u"History:");
    EXPECT_EQ(CallCdecl(kCatcher), 1u);
    EXPECT_EQ(Word(kData + 8), kThrowBuffer);  // the catcher's slot holds the same pointer
    EXPECT_EQ(ReadWideText(kHistory), u"History:");
    EXPECT_EQ(Word(kHistoryCount), 0u);
    EXPECT_TRUE(LinesOf(device).empty());
}

}  // namespace
