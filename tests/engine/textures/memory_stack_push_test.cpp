// The aligned push against its formula on seeded random stacks, and its edges: alignment 1,
// a block ending exactly at the chunk's end, and one byte more taking a new chunk.
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kPush = 0x10a570, kAllocChunk = 0x2f5b0;

struct MemoryStackPushTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        stack = AllocData(16);
        Fake(kAllocChunk, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 chunk_calls.push_back({ReadGuestU32(c->esp), {c->ecx, a[0]}});
                 WriteGuestU32(c->ecx, next_top);
                 WriteGuestU32(c->ecx + 4, next_top + a[0] + 0x40);
                 return next_top;
             }));
    }
    uint32_t Push(uint32_t top, uint32_t end, uint32_t n, uint32_t a) {
        WriteWords(stack, {top, end});
        chunk_calls.clear();
        return CallCdecl(kPush, {stack, n, a});
    }
    uint32_t Top() { return ReadGuestU32(stack); }
    uint32_t stack = 0, next_top = 0x00A40013;
    std::vector<RecordedCall> chunk_calls;
};

TEST_F(MemoryStackPushTest, EdgesOfTheCurrentChunk) {
    // Alignment 1: the block starts at the old top.
    EXPECT_EQ(Push(0x00901235, 0x00902000, 0x10, 1), 0x00901235u);
    EXPECT_EQ(Top(), 0x00901245u);
    EXPECT_TRUE(chunk_calls.empty());

    // Aligned up to 16 and ending exactly at the end: it stays.
    EXPECT_EQ(Push(0x00901231, 0x00901260, 0x20, 16), 0x00901240u);
    EXPECT_EQ(Top(), 0x00901260u);
    EXPECT_TRUE(chunk_calls.empty());

    // One byte more: a chunk of n + a bytes, the block aligned inside it.
    EXPECT_EQ(Push(0x00901231, 0x00901260, 0x21, 16), 0x00A40020u);
    EXPECT_EQ(Top(), 0x00A40041u);
    ASSERT_EQ(chunk_calls.size(), 1u);
    EXPECT_EQ(chunk_calls[0].args, (std::vector<uint32_t>{stack, 0x31}));
    EXPECT_GT(chunk_calls[0].return_address, kPush);
    EXPECT_LT(chunk_calls[0].return_address, kPush + 0x50);
}

// The comparison is unsigned: a block whose rounded start wraps past 4 GB counts as low.
TEST_F(MemoryStackPushTest, MatchesTheFormulaOnRandomStacks) {
    std::mt19937 rng(0x10a570);
    for (int i = 0; i < 4000; ++i) {
        const uint32_t a = 1u << (rng() % 13);
        const uint32_t top = i % 10 == 0 ? 0xFFFFFF00u + rng() % 0x100 : rng();
        const uint32_t n = rng() % 0x3000;
        const uint32_t end = i % 3 == 0 ? rng() : top + rng() % 0x4000;
        next_top = rng() | 1;
        SCOPED_TRACE(testing::Message() << std::hex << "top " << top << " end " << end << " n " << n << " a " << a);
        uint32_t p = (top + a - 1) & (0u - a);
        uint64_t want_chunk = 0;
        if (p + n > end) {
            want_chunk = n + a;
            p = (next_top + a - 1) & (0u - a);
        }
        EXPECT_EQ(Push(top, end, n, a), p);
        EXPECT_EQ(Top(), p + n);
        ASSERT_EQ(chunk_calls.size(), want_chunk ? 1u : 0u);
        if (want_chunk) EXPECT_EQ(chunk_calls[0].args[1], want_chunk);
    }
}

}  // namespace TW_TEST_FILE_ID
