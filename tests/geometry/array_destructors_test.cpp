// The array destructors of element types without a destructor, over the shared destructor
// body, the real removal and a fake allocator.
#include <gtest/gtest.h>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

using ArrayDestructorsTest = EngineFixture;

TEST_F(ArrayDestructorsTest, DestructorsFreeTheStorageAndZeroTheRecord) {
    const std::pair<uint32_t, uint32_t> rows[] = {{0xf9500, 48}, {0xf9750, 64}, {0xf9800, 8}, {0xf98b0, 4},
                                                  {0xf9960, 12}, {0xf9a10, 44}, {0xf9ac0, 32}, {0xf9b70, 168},
                                                  {0xf9c20, 16}};
    const uint32_t allocator = ReadGuestU32(0x2961a0);
    for (auto [entry, size] : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << entry);
        // (count, max): a full array, and count 0 with storage.
        for (auto [count, max] : {std::pair{3u, 5u}, std::pair{0u, 4u}}) {
            const uint32_t block = CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {max * size, 0});
            const uint32_t array = MakeArray(block, count, max);
            asserts.clear();
            CallThiscall(entry, array);
            EXPECT_EQ(heap_blocks.count(block), 0u);
            EXPECT_EQ(Array(array), (std::vector<uint32_t>{0, 0, 0}));
            EXPECT_TRUE(asserts.empty());
        }
        // A negative count reports line 502 and goes on as the guest does.
        const uint32_t array = MakeArray(0, 0xFFFFFFFF, 0);
        asserts.clear();
        CallThiscall(entry, array);
        ASSERT_EQ(asserts.size(), 1u);
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x2298c4, 0x2298e0, 502}));
        EXPECT_EQ(Array(array), (std::vector<uint32_t>{0, 0, 0}));
    }
}

}  // namespace TW_TEST_FILE_ID
