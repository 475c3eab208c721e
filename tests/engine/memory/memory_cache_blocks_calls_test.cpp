// Freeing a locked memory cache item with the runtime's 64-bit shift left to a fake at
// its address: the shift's operands and return address as the report builds its words.
#include "memory_cache_fixture.h"

namespace TW_TEST_FILE_ID {

using MemCacheBlocksCallsTest = MemCacheFixture;

TEST_F(MemCacheBlocksCallsTest, ALockedItemsHighWordComesFromTheRuntimesShift) {
    constexpr uint64_t id = 0x89ABCDEF01234567;
    // The guard's registration as the shift sees it: innermost, with its handler and state 0.
    struct Shift { uint32_t return_address, low, high, count, registration, handler, state; };
    std::vector<Shift> shifts;
    Fake(0x18fb40, [&](GuestContext* c) {  // edx:eax >> cl, into edx:eax
        const uint32_t reg = ReadGuestU32(c->fs_base);
        shifts.push_back({ReadGuestU32(c->esp), c->eax, c->edx, c->ecx & 0xFF, reg - (c->ebp - 12),
                          ReadGuestU32(reg + 4), ReadGuestU32(reg + 8)});
        uint64_t v = (uint64_t{c->edx} << 32 | c->eax) >> (c->ecx & 63);
        c->eax = static_cast<uint32_t>(v);
        c->edx = static_cast<uint32_t>(v >> 32);
        c->esp += 4;
    });
    Layout({{0x20}, {0x40, id, static_cast<int32_t>(kLock), 0, 0x1234}, {0x60}}, 1, 1);
    EXPECT_EQ(CallThiscall(kFreeItem, kCache, {records[1], 0}), records[2]);
    ASSERT_EQ(shifts.size(), 1u);
    EXPECT_EQ(shifts[0].return_address, 0x13b78u);
    EXPECT_EQ(shifts[0].low, 0x01234567u);
    EXPECT_EQ(shifts[0].high, 0x89ABCDEFu);
    EXPECT_EQ(shifts[0].count, 32u);
    EXPECT_EQ(shifts[0].registration, 0u);  // at ebp - 12
    EXPECT_EQ(shifts[0].handler, 0x199630u);
    EXPECT_EQ(shifts[0].state, 0u);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(std::vector<uint32_t>(logs[0].args.begin(), logs[0].args.begin() + 4),
              (std::vector<uint32_t>{kErrorDevice, 0x22a088, 0x89ABCDEF, 0x01234567}));
}

}  // namespace TW_TEST_FILE_ID
