// The archive base record and its shared serialisers, over a vtable of fakes at the
// base vtable's address.
#include <gtest/gtest.h>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kAtEnd = 0x11060, kWord44IsZero = 0x11090, kWord44Get = 0x110a0, kConstruct = 0x110b0,
                   kDelete = 0x110f0, kSavingConstruct = 0x11220, kSavingDelete = 0x11260, kBits = 0x11290,
                   kPointed4 = 0x112e0;
constexpr uint32_t kBaseVtable = 0x2295c0, kSavingVtable = 0x229620, kBaseDestruct = 0x35e40;

struct ArchiveBaseTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        std::vector<uint32_t> slots(12);
        for (uint32_t i = 0; i < 12; ++i) slots[i] = 0x00AB0000 + i;  // distinctive, never called
        slots[1] = FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            serialized.push_back({c->ecx, {a[0], a[1]}});
            if (ReadGuestU32(c->ecx + 16))
                for (uint32_t i = 0; i < a[1]; ++i) WriteGuestU8(a[0] + i, 0xFF);
            return 0x5E5E5E5Eu;
        }));
        slots[10] = FakeAt(Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) {
            ++position_calls;
            return position;
        }));
        slots[11] = FakeAt(Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) {
            ++size_calls;
            return size;
        }));
        for (uint32_t i = 0; i < 12; ++i) WriteGuestU32(kBaseVtable + 4 * i, slots[i]);
        Fake(kBaseDestruct, [this](GuestContext* c) {
            destructs.push_back({ReadGuestU32(c->esp), {c->ecx}});
            WriteGuestU32(c->ecx, kBaseVtable);
            c->esp += 4;
        });
    }
    uint32_t MakeRecord(bool loading) {
        uint32_t a = AllocData(48);
        WriteWords(a, {kBaseVtable, 83, 400, 25, loading ? 1u : 0u, loading ? 0u : 1u});
        return a;
    }
    std::vector<RecordedCall> serialized, destructs;
    uint32_t position = 0, size = 0;
    int position_calls = 0, size_calls = 0;
};

TEST_F(ArchiveBaseTest, ConstructorsStoreTheBaseValues) {
    // Every word starts as junk: each store shows, a skipped one leaves 0xEEEEEEEE.
    auto junk = [this](uint32_t r) {
        for (uint32_t i = 0; i < 12; ++i) WriteGuestU32(r + 4 * i, 0xEEEEEEEE);
    };
    uint32_t a = AllocData(48);
    junk(a);
    EXPECT_EQ(CallThiscall(kConstruct, a), a);
    EXPECT_EQ(ReadWords(a, 12), (std::vector<uint32_t>{kBaseVtable, 83, 400, 25, 0, 0, 0, 0, 1, 1, 1, 0}));
    EXPECT_EQ(ctx.ecx, 0u);
    EXPECT_EQ(ctx.edx, 1u);
    EXPECT_TRUE(ctx.zf && ctx.pf && !ctx.cf && !ctx.sf && !ctx.of);

    // The store entry takes ecx and edx as they are and leaves the flags alone.
    PrepareCall({});
    ctx.eax = a;
    ctx.ecx = 7;
    ctx.edx = 9;
    ctx.zf = 0;
    ctx.cf = 1;
    LookupGuestFunction(0x110d4)(&ctx);
    EXPECT_EQ(ReadWords(a, 12), (std::vector<uint32_t>{kBaseVtable, 83, 400, 25, 7, 7, 7, 7, 9, 9, 9, 7}));
    EXPECT_TRUE(!ctx.zf && ctx.cf);
    EXPECT_EQ(ctx.esp, kStackTop);

    uint32_t s = AllocData(48);
    junk(s);
    EXPECT_EQ(CallThiscall(kSavingConstruct, s), s);
    EXPECT_EQ(ReadWords(s, 12), (std::vector<uint32_t>{kSavingVtable, 83, 400, 25, 0, 1, 0, 0, 1, 1, 1, 0}));
    EXPECT_EQ(ctx.ecx, 1u);
    EXPECT_EQ(ctx.edx, 0u);
    // Inside an instruction: add [eax], al, then the stores from +12 on from ecx and edx.
    junk(s);
    WriteWords(s, {0x00000010, 0xAAAA, 0xBBBB});
    PrepareCall({});
    ctx.eax = s;  // low byte 0x?0: the fixture aligns records to 16
    ctx.ecx = 1;
    ctx.edx = 0;
    LookupGuestFunction(0x11235)(&ctx);
    EXPECT_EQ(ReadWords(s, 12), (std::vector<uint32_t>{kSavingVtable, 0xAAAA, 0xBBBB, 25, 0, 1, 0, 0, 1, 1, 1, 0}));
}

TEST_F(ArchiveBaseTest, DeletingDestructors) {
    uint32_t a = AllocData(48);
    heap_blocks[a] = 48;
    WriteWords(a, {kSavingVtable});
    EXPECT_EQ(CallThiscall(kDelete, a, {0}), a);  // flags 0: memory stays, vtable reset
    EXPECT_EQ(ReadGuestU32(a), kBaseVtable);
    EXPECT_TRUE(allocator_calls.empty());
    WriteWords(a, {kSavingVtable});
    EXPECT_EQ(CallThiscall(kDelete, a, {3}), a);
    ASSERT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(allocator_calls[0].slot, 2);
    EXPECT_EQ(allocator_calls[0].block, a);

    uint32_t s = AllocData(48);
    heap_blocks[s] = 48;
    WriteWords(s, {kSavingVtable});
    EXPECT_EQ(CallThiscall(kSavingDelete, s, {0}), s);
    ASSERT_EQ(destructs.size(), 1u);
    EXPECT_EQ(destructs[0].return_address, 0x11268u);
    EXPECT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(CallThiscall(kSavingDelete, s, {1}), s);
    EXPECT_EQ(allocator_calls.back().block, s);

    // 0x11261: with esi already saved.
    uint32_t t = AllocData(48);
    PrepareCall({0});
    guest::Push(&ctx, ctx.esi);
    ctx.ecx = t;
    LookupGuestFunction(0x11261)(&ctx);
    EXPECT_EQ(ctx.eax, t);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.esp, kStackTop);
}

TEST_F(ArchiveBaseTest, DeleteEntriesDecodeTheFreePath) {
    // Each frees esi through the vtable read at ecx (the allocator object here).
    uint32_t allocator = ReadGuestU32(0x2961a0);
    // 0x11103: popad first; the registers come from the stack.
    uint32_t block = AllocData(16), word = AllocData(16);
    heap_blocks[block] = 16;
    WriteWords(word, {0x100});
    PrepareCall({1});
    guest::Push(&ctx, kSentinelEsi);
    guest::PushArgs(&ctx, kSentinelEdi, block, kSentinelEbp, 0xDEAD, kSentinelEbx, 0, allocator, word);
    LookupGuestFunction(0x11103)(&ctx);
    EXPECT_EQ(ReadGuestU32(word), 0x100u - word);
    ASSERT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(allocator_calls[0].block, block);
    EXPECT_EQ(ctx.eax, block);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.esp, kStackTop);
    // Straight cases without popad.
    for (uint32_t entry : {0x11101u, 0x11104u, 0x11108u}) {
        SCOPED_TRACE(entry);
        allocator_calls.clear();
        block = AllocData(16);
        heap_blocks[block] = 16;
        word = AllocData(16);
        WriteWords(word, {0x100});
        PrepareCall({1});
        guest::Push(&ctx, kSentinelEsi);
        ctx.esi = block;
        ctx.ecx = allocator;
        ctx.eax = entry == 0x11104 ? word : ReadGuestU32(allocator);
        LookupGuestFunction(entry)(&ctx);
        if (entry == 0x11104) EXPECT_EQ(ReadGuestU32(word), 0x100u - word);
        ASSERT_EQ(allocator_calls.size(), 1u);
        EXPECT_EQ(allocator_calls[0].block, block);
        EXPECT_EQ(ctx.eax, block);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.esp, kStackTop);
    }
}

TEST_F(ArchiveBaseTest, EntryAfterTheDeleteRunsIntoTheVectorConstructorLoop) {
    // 0x11111: add [eax+0x90909090], dl; the fill bytes then reach the constructor loop,
    // which takes (array, element size, count, constructor) from the stack as it is.
    std::vector<uint32_t> constructed;
    uint32_t constructor = FakeAt(Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
        constructed.push_back(c->ecx);
        return 0u;
    }));
    uint32_t byte = AllocData(4), array = AllocData(32);
    WriteWords(byte, {0x000000F0});
    PrepareCall({array, 12, 2, constructor});
    ctx.eax = byte - 0x90909090u;
    ctx.edx = 0xABCDEF25;
    LookupGuestFunction(0x11111)(&ctx);
    EXPECT_EQ(ReadGuestU32(byte), 0x00000015u);  // 0xF0 + 0x25, the carry dropped
    EXPECT_EQ(constructed, (std::vector<uint32_t>{array, array + 12}));
    EXPECT_EQ(ctx.esp, kStackTop);
}

TEST_F(ArchiveBaseTest, AtEndAndWord44) {
    uint32_t a = MakeRecord(true);
    struct Case {
        uint32_t position, size, result;
        int size_calls;
    };
    for (const Case& c : {Case{0xFFFFFFFF, 0, 0, 0}, Case{10, 10, 1, 1}, Case{9, 10, 0, 1}, Case{11, 10, 1, 1},
                          Case{0x80000000, 5, 0, 1}}) {
        SCOPED_TRACE(c.position);
        position = c.position;
        size = c.size;
        size_calls = 0;
        EXPECT_EQ(CallThiscall(kAtEnd, a), c.result);
        EXPECT_EQ(size_calls, c.size_calls);
    }
    WriteWords(a + 44, {0});
    EXPECT_EQ(CallThiscall(kWord44IsZero, a), 1u);
    EXPECT_TRUE(ctx.zf);
    WriteWords(a + 44, {0x80000001});
    EXPECT_EQ(CallThiscall(kWord44IsZero, a), 0u);
    EXPECT_TRUE(!ctx.zf && ctx.sf);
    EXPECT_EQ(CallThiscall(kWord44Get, a), 0x80000001u);
    EXPECT_EQ(CallThiscall(0x1109b, a), 0x80000001u);
}

TEST_F(ArchiveBaseTest, BitsTransferWholeBytesAndClearTheTailWhenLoading) {
    struct Case {
        uint32_t bits, bytes;
        uint8_t last;  // the last byte after loading 0xFF bytes
    };
    for (const Case& c : {Case{12, 2, 0x0F}, Case{16, 2, 0xFF}, Case{0, 0, 0}, Case{1, 1, 0x01}, Case{31, 4, 0x7F}}) {
        for (bool loading : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.bits << (loading ? " loading" : " saving"));
            serialized.clear();
            uint32_t a = MakeRecord(loading);
            uint32_t buffer = AllocData(8);
            WriteWords(buffer, {0x44332211, 0x88776655});
            CallThiscall(kBits, a, {buffer, c.bits});
            ASSERT_EQ(serialized.size(), 1u);
            EXPECT_EQ(serialized[0].args, (std::vector<uint32_t>{buffer, c.bytes}));
            if (!loading) {
                EXPECT_EQ(ReadWords(buffer, 2), (std::vector<uint32_t>{0x44332211, 0x88776655}));
            } else if (c.bytes) {
                EXPECT_EQ(ReadGuestU8(buffer + c.bytes - 1), c.last);
                EXPECT_EQ(ReadGuestU8(buffer + c.bytes), c.bytes == 4 ? 0x55u : ReadGuestU8(buffer + c.bytes));
            }
        }
    }
    // The mask step on its own: eax = edi = bits, edx = the sign adjustment, ebx = the buffer.
    auto mask_step = [&](uint32_t bits, uint32_t adjustment) {
        uint32_t buffer = AllocData(4);
        WriteWords(buffer, {0xFFFFFFFF});
        PrepareCall({buffer, bits});
        guest::PushArgs(&ctx, kSentinelEdi, kSentinelEsi, kSentinelEbp, kSentinelEbx);
        ctx.eax = ctx.edi = bits;
        ctx.edx = adjustment;
        ctx.ebx = buffer;
        LookupGuestFunction(0x112be)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        return ReadGuestU32(buffer);
    };
    EXPECT_EQ(mask_step(21, 0), 0xFF1FFFFFu);
    // The byte address adds the sign adjustment in edx to eax: (13 + 7) / 8 = byte 2, masked
    // by 13 mod 8 (edi).
    EXPECT_EQ(mask_step(13, 7), 0xFF1FFFFFu);
}

TEST_F(ArchiveBaseTest, PointedWordGoesToSlotOneAsFourBytes) {
    uint32_t a = MakeRecord(false);
    uint32_t target = AllocData(4), pointer = AllocData(4);
    WriteWords(pointer, {target});
    EXPECT_EQ(CallThiscall(kPointed4, a, {pointer, 0x12345}), 0x5E5E5E5Eu);
    ASSERT_EQ(serialized.size(), 1u);
    EXPECT_EQ(serialized[0].args, (std::vector<uint32_t>{target, 4}));
    // 0x112ea: and eax, 0xffffff08; add [eax], al; the jump through the vtable at eax.
    uint32_t vtable = ((AllocData(512) + 255) & ~255u) + 8;  // low byte 0x08 survives the and
    WriteWords(vtable, {0x00000001, ReadGuestU32(kBaseVtable + 4)});
    PrepareCall({0, 0});
    ctx.ecx = a;
    ctx.eax = vtable | 0xF7;
    ctx.edx = target;
    LookupGuestFunction(0x112ea)(&ctx);
    EXPECT_EQ(serialized.back().args, (std::vector<uint32_t>{target, 0}));
    EXPECT_EQ(ReadGuestU8(vtable), 0x09u);
    EXPECT_EQ(ctx.esp, kStackTop);
}

}  // namespace TW_TEST_FILE_ID
