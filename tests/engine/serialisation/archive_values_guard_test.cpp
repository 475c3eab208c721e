// The four-word serialiser's guard with the guest runtime's exception glue and the kernel's
// raise: an exception thrown by the archive's byte serialiser leaves the routine through
// its catch funclets. A thrown text passes unchanged; anything else leaves the routine's
// name in the error history once, and is thrown on to the caller.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/dispatch.h"
#include "runtime/guest_memory.h"
#include "support/glue_catcher_fixture.h"

namespace {

constexpr uint32_t kFourWords = 0x14ab0;

class FourWordsGuardTest : public GlueCatcherFixture {
protected:
    void SetUp() override {
        GlueCatcherFixture::SetUp();
        tables.WriteGuard(0x1996b0, text_type, -0x18, 0x14b22, 0x14b36);  // the serialiser
        // The archive: its byte serialiser takes the first word, then throws on the second.
        archive = AllocData(16);
        const uint32_t vtable = AllocData(8);
        WriteWords(archive, {vtable});
        WriteGuestU32(vtable + 4, FakeAt([this](GuestContext* c) {
                          if (++byte_calls == 2) return CallGuestIndirect(c, glue_catcher::kThrower);
                          c->esp += 12;
                      }));
        data = AllocData(16);
    }
    // archive_serialize_four_words(archive, data) inside the catcher, with the archive
    // throwing `object`: the number of catches.
    uint32_t RunFourWordsCaught(uint32_t info, uint32_t object) {
        WriteWords(glue_catcher::kThrowInfoWord, {info, object});
        return RunCaught(kFourWords, 0, {archive, data}, /*caller_pops=*/true);
    }

    uint32_t archive = 0, data = 0;
    int byte_calls = 0;
};

TEST_F(FourWordsGuardTest, AnyOtherExceptionNamesTheSerialiserOnceAndPassesOn) {
    EXPECT_EQ(RunFourWordsCaught(int_info, 0x7E570011), 1u);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(std::vector<uint32_t>(history[0].begin(), history[0].begin() + 2),
              (std::vector<uint32_t>{0x229994, 0x22a58c}));
    EXPECT_EQ(byte_calls, 2);  // left at the word that threw
}

TEST_F(FourWordsGuardTest, AThrownTextPassesUnchanged) {
    EXPECT_EQ(RunFourWordsCaught(glue_catcher::kTextInfo, 0x7E470000), 1u);
    EXPECT_EQ(ReadGuestU32(glue_catcher::kSeenCatchSlot), 0x7E470000u);  // the catcher's slot holds the same pointer
    EXPECT_TRUE(history.empty());
}

}  // namespace
