// The four-word serialiser's guard with the guest runtime's exception glue and the kernel's
// raise: an exception thrown by the archive's byte serialiser leaves the routine through
// its catch funclets. A thrown text passes unchanged; anything else leaves the routine's
// name in the error history once, and is thrown on to the caller.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/dispatch.h"
#include "runtime/guest_memory.h"
#include "support/exception_tables.h"
#include "support/guest_fixture.h"

namespace {

// The glue test's guest routines (tests/eh_glue/eh_test_guest.cpp) and their data.
constexpr uint32_t kData = 0x00500000;
constexpr uint32_t kThrowInfoWord = kData + 0x00, kAttempts = kData + 0x08, kSeenCatchSlot = kData + 0x20,
                   kThrowAgainAfter = kData + 0x30, kCatcherCallee = kData + 0x34;
constexpr uint32_t kTables = 0x00510000;
constexpr uint32_t kTemplate = 0x268874, kTextInfo = 0x26950c;
constexpr uint32_t kThrower = 0x40300, kCatcher = 0x41000;
constexpr uint32_t kFourWords = 0x14ab0, kHistoryAppend = 0x302a0;

class FourWordsGuardTest : public GuestFixture {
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
        WriteWords(kTextInfo, {0, 0, 0, cta_text});  // the engine's throw information of a text
        int_info = tables.Table(16);
        WriteWords(int_info, {0, 0, 0, cta_int});
        tables.WriteGuard(0x199ac0, text_type, -0x18, 0x41080, 0x41090);  // the catcher
        tables.WriteGuard(0x1996b0, text_type, -0x18, 0x14b22, 0x14b36);  // the serialiser
        WriteWords(kThrowAgainAfter, {1});

        Fake(kHistoryAppend, [this](GuestContext* c) {
            history.push_back({ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8)});
            c->esp += 4;
        });
        // The archive: its byte serialiser takes the first word, then throws on the second.
        archive = AllocData(16);
        const uint32_t vtable = AllocData(8);
        WriteWords(archive, {vtable});
        WriteGuestU32(vtable + 4, FakeAt([this](GuestContext* c) {
                          if (++byte_calls == 2) return CallGuestIndirect(c, kThrower);
                          c->esp += 12;
                      }));
        data = AllocData(16);
        // The catcher's callee: archive_serialize_four_words(archive, data).
        WriteGuestU32(kCatcherCallee, FakeAt([this](GuestContext* c) {
                          guest::PushArgs(c, archive, data);
                          guest::Push(c, 0x00008FF0u);
                          CallGuestIndirect(c, kFourWords);
                          c->esp += 12;
                      }));
    }
    // The serialiser inside the catcher, with the archive throwing `object`: the number of
    // catches.
    uint32_t RunCaught(uint32_t info, uint32_t object) {
        WriteWords(kThrowInfoWord, {info, object});
        WriteWords(kAttempts, {0});
        return CallCdecl(kCatcher);
    }

    ExceptionTables tables{kTables};
    uint32_t int_info = 0, archive = 0, data = 0;
    int byte_calls = 0;
    std::vector<std::vector<uint32_t>> history;
};

TEST_F(FourWordsGuardTest, AnyOtherExceptionNamesTheSerialiserOnceAndPassesOn) {
    EXPECT_EQ(RunCaught(int_info, 0x7E570011), 1u);
    EXPECT_EQ(history, (std::vector<std::vector<uint32_t>>{{0x229994, 0x22a58c}}));
    EXPECT_EQ(byte_calls, 2);  // left at the word that threw
}

TEST_F(FourWordsGuardTest, AThrownTextPassesUnchanged) {
    EXPECT_EQ(RunCaught(kTextInfo, 0x7E470000), 1u);
    EXPECT_EQ(ReadGuestU32(kSeenCatchSlot), 0x7E470000u);  // the catcher's slot holds the same pointer
    EXPECT_TRUE(history.empty());
}

}  // namespace
