// The base list's guard with the guest runtime's exception glue and the kernel's raise: a
// lookup that throws leaves the list through its frame at the check's state, whose unwind
// step (the image's, a fake here) clears the check's guard bit; the catch blocks append the
// routine's name once and pass the exception on, and the next call looks the name up again.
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

constexpr uint32_t kBaseList = 0x75620, kLookup = 0x69b10, kHistoryAppend = 0x302a0;
constexpr uint32_t kGuardLow = 0x448184, kGuardHigh = 0x448100;

class ChangedFieldsGuardTest : public GuestFixture {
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
        // The list's frame: states 0 to 64 (65 the catch blocks'), state n unwinding to 0 through the step that
        // clears check n's guard bit; the engine's two catch blocks over all of them.
        std::vector<std::pair<int32_t, uint32_t>> unwind{{-1, 0}};
        for (uint32_t n = 1; n <= 64; ++n) {
            const uint32_t guard = n <= 32 ? kGuardLow : kGuardHigh, bit = 1u << ((n - 1) % 32);
            unwind.push_back({0, FakeAt([this, guard, bit, n](GuestContext* c) {
                                  unwound.push_back(n);
                                  WriteGuestU32(guard, ReadGuestU32(guard) & ~bit);
                                  c->esp += 4;
                              })});
        }
        unwind.push_back({-1, 0});  // the catch blocks' state
        ExceptionTables::WriteStub(
            0x19e334, tables.FunctionInfo(66, unwind, 0, 64, 65,
                                          tables.Handlers({{1, text_type, static_cast<uint32_t>(-0x18), 0x7704f},
                                                           {0, 0, 0, 0x77063}})));
        WriteWords(kThrowAgainAfter, {1});
        for (uint32_t a = 0x448080; a <= kGuardLow; a += 4) WriteGuestU32(a, 0);  // the list's statics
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
        actor = AllocData(1200);
        saved = AllocData(1200);
        output = AllocData(64);
        WriteGuestU8(actor + 453, 4);
        WriteGuestU8(saved + 453, 4);
        WriteGuestU32(actor + 764, 0x0BEEF000);  // check 9 differs
        WriteGuestU32(kCatcherCallee, FakeAt([this](GuestContext* c) {
                          for (uint32_t word : {map, output, 0x5EC0DD00u, saved, 0x00008FF0u}) {
                              c->esp -= 4;
                              WriteGuestU32(c->esp, word);
                          }
                          c->ecx = actor;
                          CallGuestIndirect(c, kBaseList);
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
    bool throwing = true;
    std::vector<uint32_t> unwound;
    std::vector<std::vector<uint32_t>> history;
};

TEST_F(ChangedFieldsGuardTest, AThrowingLookupClearsItsBitNamesTheListOnceAndPassesOn) {
    EXPECT_EQ(RunCaught(int_info, 0x7E570011), 1u);
    EXPECT_EQ(unwound, std::vector<uint32_t>{9});
    EXPECT_EQ(ReadGuestU32(kGuardLow), 0u);
    EXPECT_EQ(history, (std::vector<std::vector<uint32_t>>{{0x229994, 0x2437a8}}));
    EXPECT_EQ(ReadGuestU32(output), 0u);
    // The next call looks the name up again.
    throwing = false;
    EXPECT_EQ(RunCaught(int_info, 0x7E570011), 0u);
    EXPECT_EQ(lookups, 2);
    EXPECT_EQ(result, output + 4);
    EXPECT_EQ(ReadGuestU32(output), 0x2468u);
    EXPECT_EQ(ReadGuestU32(kGuardLow), 1u << 8);
}

TEST_F(ChangedFieldsGuardTest, AThrownTextPassesUnchanged) {
    EXPECT_EQ(RunCaught(kTextInfo, 0x7E470000), 1u);
    EXPECT_EQ(lookups, 1);
    EXPECT_EQ(unwound, std::vector<uint32_t>{9});
    EXPECT_EQ(ReadGuestU32(kSeenCatchSlot), 0x7E470000u);
    EXPECT_TRUE(history.empty());
    EXPECT_EQ(ReadGuestU32(kGuardLow), 0u);
}

}  // namespace TW_TEST_FILE_ID
