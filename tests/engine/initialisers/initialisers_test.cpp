// The start-up initialisers: the maths record with its sine and root tables against
// values computed here, the identity matrix, the member table and the exit routines.
#include "engine/maths/maths_fixture.h"

namespace TW_TEST_FILE_ID {

using InitialisersTest = MathsFixture;

// SetUp has run the maths initialiser once.
TEST_F(InitialisersTest, MathsRecordAndTables) {
    EXPECT_EQ(ReadWords(kRecord, 6), (std::vector<uint32_t>{0xC6FF7800, 0xC6FF7800, 0xC6FF7800, 0x46FF7800, 0x46FF7800,
                                                             0x46FF7800}));
    EXPECT_EQ(FloatsAt(kIdentityFrame, 12), (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(FloatsAt(kRecord + 72, 4), (std::vector<float>{1, 1, 1, 0}));
    EXPECT_EQ(ReadGuestU8(kRecord + 88), 5);
    EXPECT_EQ(FloatsAt(kRecord + 92, 12), (std::vector<float>{0, 0, 0, 0, 1, 0, 0, 0, -1, 1, 0, 0}));
    for (uint32_t i = 0; i < 16384; ++i) {
        double x = double(i);
        x = x + x;
        x = x * kSineStep;
        ASSERT_EQ(ReadGuestU32(kSineTable + 4 * i), Bits(Flt(std::sin(double(Flt(x)))))) << i;
        ASSERT_EQ(ReadGuestU32(kRecord + 65676 + 4 * i), Bits(Flt(std::sqrt(double(Flt(i * double(kRootStep))))))) << i;
    }
    EXPECT_EQ(ReadGuestU32(kSineTable), 0u);
    // The bytes after the 5 keep what the image holds.
    WriteWords(kRecord + 88, {0xAABBCC00});
    EXPECT_EQ(CallCdecl(kMathConstants), kRecord);
    EXPECT_EQ(ReadGuestU32(kRecord + 88), 0xAABBCC05u);
}

TEST_F(InitialisersTest, IdentityMatrixAndSmallInitialisers) {
    std::vector<RecordedCall> atexit_calls;
    Fake(0x18df37, Recorder(1, &atexit_calls));
    CallCdecl(0x1ac000);
    EXPECT_EQ(FloatsAt(0x2fa0c0, 16), (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
    ASSERT_EQ(atexit_calls.size(), 1u);
    EXPECT_EQ(atexit_calls[0].args[0], 0x1aeb30u);
    CallCdecl(0x1aeb30);
    CallCdecl(0x1ac0a0);
    EXPECT_EQ(ReadGuestU32(0x381040), 0x381030u);
    WriteWords(0x297a14, {1, 1, 0x11, 2, 2, 0x22, 3, 3, 0x33, 4, 4, 0x44, 5, 5, 0x55});
    CallCdecl(0x1ac210);
    EXPECT_EQ(ReadWords(0x297a14, 15), (std::vector<uint32_t>{0x8df00, 0, 0x11, 0x8d9f0, 0, 0x22, 0x8de00, 0, 0x33,
                                                              0x8dd30, 0, 0x44, 0, 0, 0x55}));
    WriteWords(0x2bc4d0, {7, 8, 9});
    CallCdecl(0x1aeaf0);
    EXPECT_EQ(ReadWords(0x2bc4d0, 3), (std::vector<uint32_t>{7, 0, 0}));
}

TEST_F(InitialisersTest, ExitLogDeviceWritesItsLineAndDestroysTheInnerObject) {
    std::vector<RecordedCall> lines, destroys;
    Fake(0x13700, [](GuestContext* c) {
        c->eax = 0x2f5260;
        c->esp += 4;
    });
    Fake(0x2f8b0, Recorder(4, &lines));
    uint32_t destroy = FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& args) {
        destroys.push_back({c->ecx, args});
        return 0u;
    }));
    // No inner object: only the vtable word.
    WriteWords(0x29b618, {0, 0});
    CallCdecl(0x1aed40);
    EXPECT_EQ(ReadWords(0x29b618, 2), (std::vector<uint32_t>{0x2605fc, 0}));
    EXPECT_TRUE(lines.empty());
    uint32_t inner = AllocData(8), vtable = Words({destroy});
    WriteWords(inner, {vtable});
    WriteWords(0x29b618, {0, inner});
    CallCdecl(0x1aed40);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].args, (std::vector<uint32_t>{0x29b618, 760, 0x260600, 0x2f5260}));
    ASSERT_EQ(destroys.size(), 1u);
    EXPECT_EQ(destroys[0].return_address, inner);
    EXPECT_EQ(destroys[0].args, (std::vector<uint32_t>{1}));
    EXPECT_EQ(ReadGuestU32(0x29b61c), 0u);
    // The inner pointer is read again after the line: one cleared meanwhile is not destroyed.
    Fake(0x2f8b0, Cdecl(4, [](GuestContext*, const std::vector<uint32_t>&) {
        WriteGuestU32(0x29b61c, 0);
        return 0u;
    }));
    WriteWords(0x29b618, {0, inner});
    CallCdecl(0x1aed40);
    EXPECT_EQ(destroys.size(), 1u);
}

using ArrayExitTest = MathsFixture;

TEST_F(ArrayExitTest, NameArrayIsEmptiedAndFreed) {
    std::vector<RecordedCall> removes;
    Fake(0x303e0, [&](GuestContext* c) {  // this-call (index, count, size), ret 12
        removes.push_back({c->ecx, {ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8), ReadGuestU32(c->esp + 12)}});
        c->esp += 16;
    });
    // Empty: nothing freed, {0, 0, 0} kept.
    WriteWords(0x381030, {0, 0, 0});
    CallCdecl(0x1aeb40);
    EXPECT_EQ(ReadWords(0x381030, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_TRUE(allocator_calls.empty());
    uint32_t data = AllocData(16);
    heap_blocks[data] = 16;  // a block of the fake allocator
    WriteWords(0x381030, {data, 3, 4});
    CallCdecl(0x1aeb40);
    ASSERT_EQ(removes.size(), 2u);
    EXPECT_EQ(removes[1].args, (std::vector<uint32_t>{0, 3, 4}));
    EXPECT_EQ(removes[1].return_address, 0x381030u);  // ecx, the array
    ASSERT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(allocator_calls[0].slot, 2);
    EXPECT_EQ(allocator_calls[0].block, data);
    EXPECT_EQ(ReadWords(0x381030, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_TRUE(asserts.empty());
    // A negative count is reported (line 502) and still removed.
    WriteWords(0x381030, {0, 0xFFFFFFFF, 0});
    CallCdecl(0x1aeb40);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x2298c4, 0x2298e0, 502}));
}

TEST_F(ArrayExitTest, Elem44ArrayRemovesItsRecordsThenFrees) {
    std::vector<RecordedCall> removes;
    std::vector<uint32_t> levels;  // the try level of the routine's guard record during the removal
    Fake(0x3d010, [&](GuestContext* c) {  // this-call (index, count), ret 8
        removes.push_back({c->ecx, {ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8)}});
        for (uint32_t r = ReadGuestU32(kpcr); r != 0xFFFFFFFF; r = ReadGuestU32(r))
            if (ReadGuestU32(r + 4) == 0x19b338) levels.push_back(ReadGuestU32(r + 8));
        c->esp += 12;
    });
    uint32_t data = AllocData(88);
    heap_blocks[data] = 88;
    WriteWords(0x385140, {data, 2, 2});
    CallCdecl(0x1aebc0);
    ASSERT_EQ(removes.size(), 1u);
    EXPECT_EQ(removes[0].return_address, 0x385140u);
    EXPECT_EQ(removes[0].args, (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(levels, (std::vector<uint32_t>{0}));
    ASSERT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(allocator_calls[0].block, data);
    EXPECT_EQ(ReadWords(0x385140, 3), (std::vector<uint32_t>{0, 0, 0}));
    // No storage: the records are still removed, nothing is freed, max is cleared.
    WriteWords(0x385140, {0, 0, 5});
    CallCdecl(0x1aebc0);
    EXPECT_EQ(removes.size(), 2u);
    EXPECT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(ReadWords(0x385140, 3), (std::vector<uint32_t>{0, 0, 0}));
}

}  // namespace TW_TEST_FILE_ID
