/*
 * Runs the guest's creation calls for vertex buffers, index buffers and palettes, and the lock
 * calls for vertex buffers and palettes, then checks the headers, the command words and the order
 * of outside calls. The fixture answers heap and contiguous requests with the values a test
 * queues, and logs allocations, frees and waits in events. That log grows from call to call, so a
 * test clears it before a step it wants to check alone. Created headers come back through the
 * guest word at out, and so do locked addresses.
 */
#include "resource_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kCreateVertexBuffer = 0x1AEE10, kCreateIndexBuffer = 0x1AEDA0, kCreatePalette = 0x1AEED0,
                   kVertexBufferLock = 0x1AEE70, kPaletteLock = 0x1AEDE0;
constexpr uint32_t kOutOfMemory = 0x8007000E;

class BuffersTest : public ResourceFixture {
protected:
    uint32_t out = 0, buffer = 0;
    void SetUp() override {
        ResourceFixture::SetUp();
        out = AllocData(4);
        // A marker value: a creation that fails must not write to out, so this word has to survive
        // it.
        WriteWords(out, {0x0DDBA11});
        buffer = AllocData(0x100);
        // Four byte counts of the image's own choosing.
        WriteWords(0x1BC250, {0x80, 0x1C0, 0x340, 0x5A0});
    }
};
using Events = std::vector<ResourceEvent>;

TEST_F(BuffersTest, VertexBufferTakesAZeroedHeaderAndContiguousData) {
    contiguous_answers = {0x0345600};
    EXPECT_EQ(CallStdcall(kCreateVertexBuffer, {0x1234, 0x8, 0x152, 1, out}), 0u);
    uint32_t header = ReadGuestU32(out);
    EXPECT_EQ(ReadWords(header, 3), (std::vector<uint32_t>{0x01000001, 0x0345600, 0}));
    EXPECT_EQ(events, (Events{{"alloc", 0x40, 12}, {"contiguous", 0x1234, 0}}));
    // 0x80000000 view from the kernel: the data word keeps 26 bits.
    contiguous_answers = {0x0FFFFF00};
    CallStdcall(kCreateVertexBuffer, {0x10, 0, 0, 0, out});
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(out) + 4), 0x3FFFF00u);
}

TEST_F(BuffersTest, CreationFailuresFreeWhatWasMadeAndLeaveOutAlone) {
    // With no header the call ends before it asks for data, so the log holds the heap request
    // alone.
    heap_answers = {0};
    EXPECT_EQ(CallStdcall(kCreateVertexBuffer, {0x1234, 0, 0, 0, out}), kOutOfMemory);
    EXPECT_EQ(events, (Events{{"alloc", 0x40, 12}}));
    uint32_t header = AllocData(12);
    heap_answers = {header};
    contiguous_answers = {0};
    events.clear();
    EXPECT_EQ(CallStdcall(kCreateVertexBuffer, {0x1234, 0, 0, 0, out}), kOutOfMemory);
    // The header already exists when the data request fails, so it has to be given back or it
    // would leak.
    EXPECT_EQ(events, (Events{{"alloc", 0x40, 12}, {"contiguous", 0x1234, 0}, {"free", header, 0}}));
    heap_answers = {header};
    contiguous_answers = {0};
    events.clear();
    EXPECT_EQ(CallStdcall(kCreatePalette, {3, out}), kOutOfMemory);
    // 0x5A0 is entry 3 of the size table that SetUp writes, picked by the palette code 3.
    EXPECT_EQ(events, (Events{{"alloc", 0x40, 12}, {"contiguous", 0x5A0, 0}, {"free", header, 0}}));
    heap_answers = {0};
    EXPECT_EQ(CallStdcall(kCreateIndexBuffer, {0x40, 0, 0x65, 0, out}), kOutOfMemory);
    EXPECT_EQ(ReadGuestU32(out), 0x0DDBA11u);
}

TEST_F(BuffersTest, IndexBufferSharesOneUnclearedHeapBlockWithItsHeader) {
    // The block starts 4 bytes into the allocation, which leaves room for a guard word in front of
    // it. The 0xFFFFFFFF fill shows that creation writes all three header words itself, the zero
    // included.
    uint32_t block = AllocData(0x64) + 4;
    WriteWords(block - 4, {0xB10C4EAD, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF});
    heap_answers = {block};
    EXPECT_EQ(CallStdcall(kCreateIndexBuffer, {0x50, 0, 0x65, 0, out}), 0u);
    // One request covers both parts: 0x50 bytes of indices plus the 12-byte header make 0x5C, and
    // the data word then points at block + 12.
    EXPECT_EQ(events, (Events{{"alloc", 0, 0x5C}}));
    EXPECT_EQ(ReadGuestU32(out), block);
    EXPECT_EQ(ReadWords(block, 3), (std::vector<uint32_t>{0x01010001, block + 12, 0}));
    EXPECT_EQ(ReadGuestU32(block - 4), 0xB10C4EADu);  // nothing before the block
}

TEST_F(BuffersTest, PaletteSizeFromTheImageTableAndCodeInTheTopBits) {
    for (uint32_t code = 0; code < 4; ++code) {
        SCOPED_TRACE(code);
        events.clear();
        contiguous_answers = {0x0456000 + code};
        EXPECT_EQ(CallStdcall(kCreatePalette, {code, out}), 0u);
        uint32_t header = ReadGuestU32(out);
        // The code moves up by 30 bits, so code 2 gives 0x80000000 | 0x01030001 = 0x81030001.
        EXPECT_EQ(ReadWords(header, 3), (std::vector<uint32_t>{(code << 30) | 0x01030001, 0x0456000 + code, 0}));
        // Entry 0 is the heap request for the header; the data request follows it.
        EXPECT_EQ(events[1], (ResourceEvent{"contiguous", ReadGuestU32(0x1BC250 + 4 * code), 0}));
    }
}

TEST_F(BuffersTest, VertexBufferLockInvalidatesWaitsAndOffsetsAsFlagsSay) {
    struct Case {
        uint32_t flags;
        bool invalidates, waits;
    };
    // Bit 0x10 drops the invalidation, while either 0x20 or 0x80 drops the wait. 0xB0 has all
    // three bits and so drops both.
    const Case cases[] = {
        {0, true, true}, {0x10, false, true}, {0x20, true, false}, {0x80, true, false},
        {0xB0, false, false}, {0xFFFFFF00, true, true},  // only the low byte is read
        {0x4F, true, true},                               // nor do the other low bits skip a step
    };
    uint32_t vb = Header(0x01000001, 0x0345600, 0x3C5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        events.clear();
        // Clears the command an earlier case may have left, which would otherwise look like one
        // written by this case.
        WriteWords(buffer, {0, 0});
        SetPointers(buffer, buffer + 0x40);
        CallStdcall(kVertexBufferLock, {vb, 0x40, 0x7777, out, c.flags});
        // The offset is added to the data word and the top bit set: 0x0345600 + 0x40 gives
        // 0x80345640. The 0x7777 argument has no effect on the address.
        EXPECT_EQ(ReadGuestU32(out), 0x80345640u);
        EXPECT_EQ(ReadGuestU32(kDevice), c.invalidates ? buffer + 8 : buffer);
        EXPECT_EQ(ReadWords(buffer, 2), c.invalidates ? (std::vector<uint32_t>{0x00041710, 0})
                                                      : (std::vector<uint32_t>{0, 0}));
        EXPECT_EQ(events, c.waits ? (Events{{"wait", 0x3C5, 0}}) : Events{});
    }
    EXPECT_TRUE(service_sizes.empty());
}

TEST_F(BuffersTest, VertexBufferLockAtTheLimitMakesSpaceFirst) {
    uint32_t vb = Header(0x01080001, 0x0345600);
    // The write position equals the limit, so the lock must ask for space. The callback moves the
    // position to buffer + 0x80, and the command has to go there; a position read before the
    // request would be stale.
    SetPointers(buffer + 0x40, buffer + 0x40);
    on_service = [this] { SetPointers(buffer + 0x80, buffer + 0xC0); };
    CallStdcall(kVertexBufferLock, {vb, 0, 0, out, 0});
    EXPECT_EQ(service_sizes, std::vector<uint32_t>{0x6A40});
    EXPECT_EQ(ReadWords(buffer + 0x80, 2), (std::vector<uint32_t>{0x00041710, 0}));
    EXPECT_EQ(ReadGuestU32(kDevice), buffer + 0x88);
    EXPECT_EQ(events, (Events{{"wait", 0x3D5, 0}}));  // bound: everything written so far
}

TEST_F(BuffersTest, PaletteLockNeverWritesCommands) {
    uint32_t palette = Header(0x81030001, 0x0456000, 0x3C7);
    // Position and limit are equal here too, so an attempt to reserve command space would show up
    // in service_sizes.
    SetPointers(buffer, buffer);
    CallStdcall(kPaletteLock, {palette, out, 0});
    EXPECT_EQ(ReadGuestU32(out), 0x80456000u);
    EXPECT_EQ(events, (Events{{"wait", 0x3C7, 0}}));
    events.clear();
    CallStdcall(kPaletteLock, {palette, out, 0x20});
    CallStdcall(kPaletteLock, {palette, out, 0x80});
    EXPECT_TRUE(events.empty());
    for (const uint32_t flags : {0xFFFFFF00u, 0x5Fu}) {  // bits outside 0x20 and 0x80 do not skip the wait
        events.clear();
        CallStdcall(kPaletteLock, {palette, out, flags});
        EXPECT_EQ(events, (Events{{"wait", 0x3C7, 0}})) << flags;
    }
    EXPECT_EQ(ReadGuestU32(kDevice), buffer);
    EXPECT_TRUE(service_sizes.empty());
}

}  // namespace TW_TEST_FILE_ID
