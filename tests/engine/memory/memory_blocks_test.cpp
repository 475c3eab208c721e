// Memory block routines through the guest fixture.
#include <gtest/gtest.h>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

using MemoryBlocksTest = EngineFixture;

TEST_F(MemoryBlocksTest, CompareByUnsignedBytes) {
    uint32_t a = AllocData(16), b = AllocData(16);
    struct Case { const char* x; const char* y; uint32_t n; uint32_t result; };
    const Case cases[] = {
        {"abc", "abc", 3, 0}, {"abd", "abc", 3, 1}, {"abb", "abc", 3, 0xFFFFFFFF},
        {"\x80", "\x7f", 1, 1},                      // 0x80 is above 0x7f
        {"xyz", "xyq", 2, 0},                        // only n bytes
    };
    for (const Case& c : cases) {
        WriteText(a, c.x);
        WriteText(b, c.y);
        EXPECT_EQ(CallCdecl(0x13560, {a, b, c.n}), c.result) << c.x << " " << c.y;
    }
    // n = 0 reads nothing: the addresses are not even committed.
    EXPECT_EQ(CallCdecl(0x13560, {0x50000000, 0x60000000, 0}), 0u);
    // ecx keeps the count of bytes not compared.
    WriteText(a, "abXdef");
    WriteText(b, "abYdef");
    CallCdecl(0x13560, {a, b, 6});
    EXPECT_EQ(ctx.ecx, 3u);
}

TEST_F(MemoryBlocksTest, SetWritesDwordsThenBytes) {
    uint32_t d = AllocData(17);  // sixteen characters and the terminator
    WriteText(d, "________________");
    EXPECT_EQ(CallCdecl(0x13590, {d, 0xFFFFFF41, 7}), 0x41414141u);  // upper 24 bits ignored
    EXPECT_EQ(ReadText(d), "AAAAAAA_________");
    EXPECT_EQ(ctx.ecx, 0u);
    EXPECT_EQ(ctx.edx, 7u);
    // The entry at the shift of the count builds the pattern from bx as held there.
    WriteText(d, "________________");
    PrepareCall({});
    ctx.esp -= 8;  // ebx and edi as the routine pushed them
    WriteGuestU32(ctx.esp, kSentinelEdi);
    WriteGuestU32(ctx.esp + 4, kSentinelEbx);
    ctx.ebx = 0x4342;
    ctx.ecx = 5;
    ctx.edx = 5;
    ctx.edi = d;
    LookupGuestFunction(0x135a2)(&ctx);
    EXPECT_EQ(ReadText(d), "BCBCB___________");
    EXPECT_EQ(ctx.eax, 0x43424342u);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
}

TEST_F(MemoryBlocksTest, ZeroBelowFourWritesOnlyBytes) {
    uint32_t d = AllocData(16);
    for (uint32_t n : {0u, 3u, 9u}) {
        WriteText(d, "xxxxxxxxxxxx");
        EXPECT_EQ(CallCdecl(0x139e0, {d, n}), 0u);
        EXPECT_EQ(ReadText(d + n), std::string(12 - n, 'x'));
        for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(ReadGuestU8(d + i), 0);
    }
    // The entry at the split of the count fills with eax as held there.
    WriteText(d, "xxxxxxxx");
    PrepareCall({});
    ctx.esp -= 8;
    WriteGuestU32(ctx.esp, kSentinelEdi);
    WriteGuestU32(ctx.esp + 4, kSentinelEbx);
    ctx.eax = 0x2D2D2D2D;
    ctx.ecx = 6;
    ctx.edi = d;
    LookupGuestFunction(0x139ec)(&ctx);
    EXPECT_EQ(ReadText(d), "------xx");
}

TEST_F(MemoryBlocksTest, CopyAndSortJumpToTheRuntime) {
    uint32_t s = AllocData(16), d = AllocData(16);
    WriteText(s, "hello");
    EXPECT_EQ(CallCdecl(0x13580, {d, s, 6}), d);
    EXPECT_EQ(ReadText(d), "hello");
    ASSERT_EQ(memcpys.size(), 1u);
    EXPECT_EQ(memcpys[0].return_address, kHostCallReturnMarker);  // a jump: the caller's return address

    std::vector<RecordedCall> sorts;
    Fake(kQsort, Recorder(4, &sorts));
    CallCdecl(0x136f0, {s, 3, 4, 0x12345});
    ASSERT_EQ(sorts.size(), 1u);
    EXPECT_EQ(sorts[0].args, (std::vector<uint32_t>{s, 3, 4, 0x12345}));
}

TEST_F(MemoryBlocksTest, ByteArraySetUp) {
    uint32_t array = MakeArray(0x1111, 9, 9);
    EXPECT_EQ(CallThiscall(0x13a00, array, {20}), array);
    std::vector<uint32_t> a = Array(array);
    EXPECT_EQ(a[1], 20u);
    EXPECT_EQ(a[2], 20u);
    EXPECT_EQ(allocator_calls.back().block, 0u);
    EXPECT_EQ(allocator_calls.back().size, 20u);
    EXPECT_EQ(allocator_calls.back().tag, 0x231348u);

    uint32_t data = a[0];
    uint32_t r = CallThiscall(0x13a20, array, {7});  // empty, reserving 7 bytes
    EXPECT_EQ(allocator_calls.back().block, data);   // the data is left to the reallocation
    a = Array(array);
    EXPECT_EQ(a[1], 0u);
    EXPECT_EQ(a[2], 7u);
    EXPECT_EQ(allocator_calls.back().size, 7u);
    EXPECT_EQ(r, a[0]);

    // The reallocation returns into the construction, and straight to the caller of the
    // emptying, which jumps to it: seen from the allocator, the return address of its caller.
    uint32_t vtable = ReadGuestU32(ReadGuestU32(0x2961a0));
    std::vector<uint32_t> realloc_returns;
    WriteGuestU32(vtable + 4, FakeAt(Stdcall(3, [&](GuestContext* c, const std::vector<uint32_t>&) {
                      realloc_returns.push_back(ReadGuestU32(c->ebp + 4));
                      return 0x00ABC000u;
                  })));
    CallThiscall(0x13a00, array, {20});
    CallThiscall(0x13a20, array, {7});
    EXPECT_EQ(realloc_returns, (std::vector<uint32_t>{0x13a1a, kHostCallReturnMarker}));
}

TEST_F(MemoryBlocksTest, EntryWithUnknownStrayBytesStops) {
    EXPECT_EXIT(CallCdecl(0x1354b, {}), testing::ExitedWithCode(1),
                "entry 0001354B begins inside an instruction and has no translation");
}

}  // namespace TW_TEST_FILE_ID
