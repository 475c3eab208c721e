// The log hook device: lines are dropped; the destructor withdraws the published hook.
#include "runtime/guest_memory.h"
#include "support/guest_fixture.h"

namespace {

// Checks a log device that ignores its lines, and how its destructor and deleting destructor treat
// the global hook word and the object's memory. SetUp takes a 56-byte block from the guest
// allocator and fills it with recognisable words; fakes record which members get destroyed.
constexpr uint32_t kSerialize = 0x178480, kDestroy = 0x178590, kDelete = 0x178600;
constexpr uint32_t kHookWord = 0x2c2f08;

class LogHookTest : public GuestFixture {
protected:
    void SetUp() override {
        GuestFixture::SetUp();
        uint32_t allocator = InstallAllocator();
        hook = CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {56, 0});
        // Drops the allocation made here, so that the delete case counts the routine's own calls.
        allocator_calls.clear();
        // Fourteen words fill the 56 bytes. Word 0 is a dummy vtable that the destructor must
        // replace, and word 7, at offset 28, is the registered flag.
        WriteWords(hook, {0x0BADBAD0, 0, 0xD1, 2, 2, 0xE0, 0xF0, 1, 5001, 0xFFFFFFFF, 0xFFFFFFFF, 0xA1, 3, 3});
        Fake(0x122a0, [this](GuestContext* c) {
            destroyed.push_back(c->ecx);
            c->esp += 4;
        });
        Fake(0x12000, [this](GuestContext* c) {
            destroyed.push_back(c->ecx);
            c->esp += 4;
        });
    }
    uint32_t hook = 0;
    std::vector<uint32_t> destroyed;
};

TEST_F(LogHookTest, LinesOfAnyEventLeaveTheHookAsItIs) {
    std::vector<uint32_t> before = ReadWords(hook, 14);
    uint32_t text = AllocData(8);
    WriteWideText(text, u"abc");
    for (uint32_t event : {760u, 788u, 0u})
        CallThiscall(kSerialize, hook, {text, event});
    EXPECT_EQ(ReadWords(hook, 14), before);
}

TEST_F(LogHookTest, DestroyWithdrawsThePublishedHookOnlyWhenRegistered) {
    for (uint32_t registered : {1u, 0u}) {
        WriteGuestU8(hook + 28, registered);
        WriteWords(kHookWord, {hook});
        destroyed.clear();
        CallThiscall(kDestroy, hook);
        EXPECT_EQ(ReadGuestU32(hook), 0x262928u);
        EXPECT_EQ(ReadGuestU32(kHookWord), registered ? 0u : hook);
        EXPECT_EQ(ReadGuestU8(hook + 28), 0u);
        // The member at offset 44 goes before the one at 8, the reverse of their layout.
        EXPECT_EQ(destroyed, (std::vector<uint32_t>{hook + 44, hook + 8}));
    }
    // Registered, but another hook is published: that one stays.
    WriteGuestU8(hook + 28, 1);
    // The routine must compare the published pointer with its own object, not trust the flag
    // alone.
    WriteWords(kHookWord, {0x1234560});
    CallThiscall(kDestroy, hook);
    EXPECT_EQ(ReadGuestU32(kHookWord), 0x1234560u);
}

TEST_F(LogHookTest, DeleteFreesOnlyWithBitZero) {
    // The argument 2 has bit 0 clear: the object is destroyed but its block is kept, and the
    // pointer is still returned.
    EXPECT_EQ(CallThiscall(kDelete, hook, {2}), hook);
    EXPECT_TRUE(allocator_calls.empty());
    EXPECT_EQ(destroyed, (std::vector<uint32_t>{hook + 44, hook + 8}));  // destroyed either way
    EXPECT_EQ(ReadGuestU32(hook), 0x262928u);
    EXPECT_EQ(CallThiscall(kDelete, hook, {1}), hook);
    ASSERT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(allocator_calls[0].slot, 2);
    EXPECT_EQ(allocator_calls[0].block, hook);
}

}  // namespace
