// actor2148_b's list guard with the guest runtime's exception glue and the kernel's raise:
// a lookup that throws leaves the list through its frame at the field's state, whose unwind
// step (the image's, a fake here) clears the field's guard bit; the catch blocks append the
// list's name once and pass the exception on, and the next call looks the name up again.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/dispatch.h"
#include "runtime/guest_memory.h"
#include "support/exception_tables.h"
#include "support/guest_fixture.h"

namespace TW_TEST_FILE_ID {

// The glue test's guest routines (tests/eh_glue/eh_test_guest.cpp) and their data.
constexpr uint32_t kData = 0x00500000;
constexpr uint32_t kThrowInfoWord = kData + 0x00, kAttempts = kData + 0x08, kSeenCatchSlot = kData + 0x20,
                   kThrowAgainAfter = kData + 0x30, kCatcherCallee = kData + 0x34;
constexpr uint32_t kTables = 0x00510000;
constexpr uint32_t kTemplate = 0x268874, kTextInfo = 0x26950c;
constexpr uint32_t kThrower = 0x40300, kCatcher = 0x41000;

constexpr uint32_t kList = 0x770a0, kLookup = 0x69b10, kHistoryAppend = 0x302a0;
constexpr uint32_t kGuardLow = 0x4481d4;

class Actor2148BGuardTest : public GuestFixture {
protected:
    void SetUp() override {
        GuestFixture::SetUp();
        InstallAllocator();
        SetUpKernelForExceptions(AllocData(16));
        Fake(0x17eee7, RaiseThroughKernel());
        WriteWords(kTemplate, {0xE06D7363, 1, 0, 0, 3, 0x19930520, 0, 0});
        const uint32_t text_type = tables.TypeDescriptor(".PAG");
        const uint32_t cta_text = tables.Table(12), cta_int = tables.Table(8);
        WriteWords(cta_text, {2, tables.Catchable(text_type), tables.Catchable(tables.TypeDescriptor(".PAX"))});
        WriteWords(cta_int, {1, tables.Catchable(tables.TypeDescriptor(".H"))});
        WriteWords(kTextInfo, {0, 0, 0, cta_text});
        int_info = tables.Table(16);
        WriteWords(int_info, {0, 0, 0, cta_int});
        tables.WriteGuard(0x199ac0, text_type, -0x18, 0x41080, 0x41090);  // the catcher
        // The list's frame: states 0 to 19 (20 the catch blocks'), state n unwinding to 0 through the step that
        // clears field n's guard bit; the engine's two catch blocks over all of them.
        std::vector<std::pair<int32_t, uint32_t>> unwind{{-1, 0}};
        for (uint32_t n = 1; n <= 19; ++n) {
            const uint32_t guard = kGuardLow, bit = 1u << (n - 1);
            unwind.push_back({0, FakeAt([this, guard, bit, n](GuestContext* c) {
                                  unwound.push_back(n);
                                  WriteGuestU32(guard, ReadGuestU32(guard) & ~bit);
                                  c->esp += 4;
                              })});
        }
        unwind.push_back({-1, 0});  // the catch blocks' state
        ExceptionTables::WriteStub(
            0x19e462, tables.FunctionInfo(21, unwind, 0, 19, 20,
                                          tables.Handlers({{1, text_type, static_cast<uint32_t>(-0x18), 0x77893},
                                                           {0, 0, 0, 0x778a7}})));
        WriteWords(kThrowAgainAfter, {1});
        for (uint32_t a = 0x448080; a <= kGuardLow; a += 4) WriteGuestU32(a, 0);  // the lists' statics
        Fake(kHistoryAppend, [this](GuestContext* c) {
            history.push_back({ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8)});
            c->esp += 4;
        });
        // actor_base's class record, lists fields; its getter.
        const uint32_t record = AllocData(1300);
        WriteGuestU32(record + 1160, 0x800);
        WriteGuestU32(0x447f68, record);
        Fake(0x4ff90, [record](GuestContext* c) {
            c->eax = record;
            c->esp += 4;
        });
        // actor2044's (under the host guard), and its getter.
        const uint32_t record2044 = AllocData(1300);
        WriteGuestU32(record2044 + 1160, 0x800);
        WriteGuestU32(0x448ba4, record2044);
        Fake(0x4ffc0, [record2044](GuestContext* c) {
            c->eax = record2044;
            c->esp += 4;
        });
        // actor2148_b's, and its getter.
        const uint32_t own = AllocData(1300);
        WriteGuestU32(own + 1160, 0x800);
        WriteGuestU32(0x448bb8, own);
        Fake(0x500b0, [own](GuestContext* c) {
            c->eax = own;
            c->esp += 4;
        });
        field = AllocData(96);
        WriteGuestU32(field + 70, 0x2468);
        Fake(kLookup, [this](GuestContext* c) {
            ++lookups;
            if (throwing) return CallGuestIndirect(c, kThrower);
            c->eax = field;
            c->esp += 4;
        });
        map = AllocData(16);
        const uint32_t vtable = AllocData(4 * 24);
        WriteGuestU32(map, vtable);
        WriteGuestU32(vtable + 4 * 22, FakeAt([](GuestContext* c) {
                          c->eax = 1;
                          c->esp += 8;
                      }));
        actor = AllocData(2200);
        saved = AllocData(2200);
        output = AllocData(64);
        WriteGuestU8(actor + 453, 4);
        WriteGuestU8(saved + 453, 4);
        WriteGuestU32(actor + 1404, 0x0BEEF000);  // field 4 differs, the base list's fields do not
        WriteGuestU32(kCatcherCallee, FakeAt([this](GuestContext* c) {
                          for (uint32_t word : {map, output, 0x5EC0DD00u, saved, 0x00008FF0u}) {
                              c->esp -= 4;
                              WriteGuestU32(c->esp, word);
                          }
                          c->ecx = actor;
                          CallGuestIndirect(c, list);
                          result = c->eax;
                          c->esp += 4;
                      }));
    }
    uint32_t RunCaught(uint32_t info, uint32_t object) {
        WriteWords(kThrowInfoWord, {info, object});
        WriteWords(kAttempts, {0});
        return CallCdecl(kCatcher);
    }

    ExceptionTables tables{kTables};
    uint32_t int_info = 0, actor = 0, saved = 0, output = 0, map = 0, field = 0, result = 0;
    int lookups = 0;
    uint32_t list = kList;
    bool throwing = true;
    std::vector<uint32_t> unwound;
    std::vector<std::vector<uint32_t>> history;
};

TEST_F(Actor2148BGuardTest, AThrowingLookupClearsItsBitNamesTheListOnceAndPassesOn) {
    EXPECT_EQ(RunCaught(int_info, 0x7E570011), 1u);
    EXPECT_EQ(unwound, std::vector<uint32_t>{4});
    EXPECT_EQ(ReadGuestU32(kGuardLow), 0u);
    EXPECT_EQ(history, (std::vector<std::vector<uint32_t>>{{0x229994, 0x243de0}}));
    EXPECT_EQ(ReadGuestU32(output), 0u);
    // The next call looks the name up again.
    throwing = false;
    EXPECT_EQ(RunCaught(int_info, 0x7E570011), 0u);
    EXPECT_EQ(lookups, 2);
    EXPECT_EQ(result, output + 4);
    EXPECT_EQ(ReadGuestU32(output), 0x2468u);
    EXPECT_EQ(ReadGuestU32(kGuardLow), 1u << 3);
}

TEST_F(Actor2148BGuardTest, AThrownTextPassesUnchanged) {
    EXPECT_EQ(RunCaught(kTextInfo, 0x7E470000), 1u);
    EXPECT_EQ(lookups, 1);
    EXPECT_EQ(unwound, std::vector<uint32_t>{4});
    EXPECT_EQ(ReadGuestU32(kSeenCatchSlot), 0x7E470000u);
    EXPECT_TRUE(history.empty());
    EXPECT_EQ(ReadGuestU32(kGuardLow), 0u);
}

// actor2044's list under the host guard: the row's bit cleared by the host unwind step, the
// list named once by the host guard, and the next call looking the name up again.
TEST_F(Actor2148BGuardTest, Actor2044sThrowingLookupClearsItsBitUnderTheHostGuard) {
    list = 0x77f00;
    for (uint32_t a = 0x448210; a <= 0x44822c; a += 4) WriteGuestU32(a, 0);
    WriteGuestU32(actor + 1864, 0x1864);  // row 2
    EXPECT_EQ(RunCaught(int_info, 0x7E570011), 1u);
    EXPECT_EQ(ReadGuestU32(0x44822c), 0u);
    EXPECT_EQ(history, (std::vector<std::vector<uint32_t>>{{0x229994, 0x2441ac}}));
    EXPECT_TRUE(unwound.empty());
    throwing = false;
    EXPECT_EQ(RunCaught(int_info, 0x7E570011), 0u);
    EXPECT_EQ(lookups, 2);
    EXPECT_EQ(result, output + 4);
    EXPECT_EQ(ReadGuestU32(output), 0x2468u);
    EXPECT_EQ(ReadGuestU32(0x44822c), 0x2u);
    // A thrown text passes unchanged, the bit cleared all the same.
    WriteGuestU32(0x44822c, 0);
    WriteGuestU32(0x448224, 0);
    throwing = true;
    history.clear();
    EXPECT_EQ(RunCaught(kTextInfo, 0x7E470000), 1u);
    EXPECT_TRUE(history.empty());
    EXPECT_EQ(ReadGuestU32(0x44822c), 0u);
}


// actor3428_b's row 12 under the host guard: an exception while the actor's string is
// copied destroys the saved copy's string copy, made just before, once, and clears the row's
// bit; the list is named once.
TEST_F(Actor2148BGuardTest, Actor3428BsSecondStringCopyThrowingDestroysTheFirst) {
    list = 0x778d0;
    for (uint32_t a = 0x4481d8; a <= 0x44820c; a += 4) WriteGuestU32(a, 0);
    const uint32_t own = AllocData(1300);
    WriteGuestU32(own + 1160, 0x800);
    WriteGuestU32(0x448bc0, own);
    Fake(0x500e0, [own](GuestContext* c) {
        c->eax = own;
        c->esp += 4;
    });
    actor = AllocData(3500);
    saved = AllocData(3500);
    WriteGuestU8(actor + 453, 5);  // rows 12 and 13
    std::vector<uint32_t> copies, destroyed;
    Fake(0x1a7a0, [&](GuestContext* c) {  // wide_string_copy_construct: the second one throws
        copies.push_back(c->ecx);
        if (copies.size() == 2) return CallGuestIndirect(c, kThrower);
        WriteGuestU32(c->ecx, 0x5A7E0000);
        c->eax = c->ecx;
        c->esp += 8;
    });
    Fake(0x12000, [&](GuestContext* c) {  // wide_string_destroy
        destroyed.push_back(c->ecx);
        c->esp += 4;
    });
    throwing = false;
    EXPECT_EQ(RunCaught(int_info, 0x7E570011), 1u);
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[1] + 12, copies[0]);  // the second copy lies just below the first
    EXPECT_EQ(destroyed, std::vector<uint32_t>{copies[0]});
    EXPECT_EQ(history, (std::vector<std::vector<uint32_t>>{{0x229994, 0x243fe8}}));
    EXPECT_EQ(lookups, 0);
    EXPECT_EQ(ReadGuestU32(0x44820c), 0u);
}

}  // namespace TW_TEST_FILE_ID
