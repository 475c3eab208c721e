// Array insertion, the outer-chain test, object and state-frame construction and the
// memory-counting archive.
#include <cstring>

#include "engine/logging_and_errors/core_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kInsert = 0x35c50, kInsertStep1 = 0x35c5c, kIsIn = 0x35cc0, kStateFrame = 0x35cf0,
                   kConstructStatic = 0x35d40, kCountingConstruct = 0x35da0, kCountBytes = 0x35e20,
                   kBaseDestruct = 0x35e40, kSerialize = 0x31a60;

class ObjectUtilitiesTest : public CoreFixture {
protected:
    void SetUp() override {
        CoreFixture::SetUp();
        InstallAllocator();
        Fake(0x18ea40, [this](GuestContext* c) {  // the runtime's memcpy, overlapping as mem_copy asks
            uint32_t dst = Word(c->esp + 4), src = Word(c->esp + 8), n = Word(c->esp + 12);
            copies.push_back(n);
            std::memmove(GuestPtr(dst), GuestPtr(src), n);
            c->eax = dst;
            c->esp += 4;
        });
    }
    // An array of 4-byte elements in allocator storage.
    uint32_t MakeArray(std::vector<uint32_t> items, uint32_t max) {
        uint32_t allocator = Word(0x2961a0);
        uint32_t data = CallThiscall(Word(Word(allocator)), allocator, {4 * max, 0x2295b8});
        for (size_t i = 0; i < items.size(); ++i) WriteGuestU32(data + 4 * static_cast<uint32_t>(i), items[i]);
        uint32_t a = AllocData(12);
        WriteWords(a, {data, static_cast<uint32_t>(items.size()), max});
        return a;
    }
    std::vector<uint32_t> Items(uint32_t a, uint32_t from, uint32_t to) {
        std::vector<uint32_t> v;
        for (uint32_t i = from; i < to; ++i) v.push_back(Word(Word(a) + 4 * i));
        return v;
    }
    std::vector<uint32_t> copies;
};

TEST_F(ObjectUtilitiesTest, InsertionGrowsLikeAddAndMovesTheTailUp) {
    uint32_t a = MakeArray({0xA1, 0xB2, 0xC3}, 3);
    CallThiscall(kInsert, a, {0, 2, 4});
    EXPECT_EQ(Word(a + 4), 5u);
    EXPECT_EQ(Word(a + 8), 38u);  // 5 + 15 / 8 + 32
    EXPECT_EQ(Items(a, 2, 5), (std::vector<uint32_t>{0xA1, 0xB2, 0xC3}));

    // Within max, in the middle and at the end (which moves nothing).
    CallThiscall(kInsert, a, {3, 1, 4});
    EXPECT_EQ(Items(a, 2, 6), (std::vector<uint32_t>{0xA1, Word(Word(a) + 12), 0xB2, 0xC3}));
    EXPECT_EQ(Word(a + 8), 38u);
    CallThiscall(kInsert, a, {6, 4, 4});
    EXPECT_EQ(Word(a + 4), 10u);
    EXPECT_EQ(copies.back(), 0u);

    // The entry after the prologue: ebx, esi, edi saved, esi = array, edi = old count, ebx = size.
    uint32_t b = MakeArray({0x11, 0x22}, 2);
    PrepareCall({1, 1, 4});
    for (uint32_t r : {ctx.ebx, ctx.esi, ctx.edi}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, r);
    }
    ctx.esi = b;
    ctx.edi = 2;
    ctx.ebx = 4;
    LookupGuestFunction(kInsertStep1)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(Word(b + 4), 3u);
    EXPECT_EQ(Word(b + 8), 36u);
    EXPECT_EQ(Items(b, 0, 1), std::vector<uint32_t>{0x11});
    EXPECT_EQ(Items(b, 2, 3), std::vector<uint32_t>{0x22});
}

TEST_F(ObjectUtilitiesTest, AnObjectIsInEveryOuterOfItsChainAndInTheNullOuter) {
    uint32_t o[5];
    for (uint32_t& x : o) x = AllocData(40);
    // o0 -> o1 -> o2 -> 0; o3 -> o4 -> o3 (a loop).
    WriteGuestU32(o[0] + 24, o[1]);
    WriteGuestU32(o[1] + 24, o[2]);
    WriteGuestU32(o[2] + 24, 0);
    WriteGuestU32(o[3] + 24, o[4]);
    WriteGuestU32(o[4] + 24, o[3]);
    struct Case {
        uint32_t object, outer, in;
    };
    for (const Case& c : {Case{o[0], o[1], 1}, Case{o[0], o[2], 1}, Case{o[0], 0, 1}, Case{o[0], o[0], 0},
                          Case{o[2], o[0], 0}, Case{o[2], 0, 1}, Case{o[3], o[3], 1}, Case{o[3], o[4], 1},
                          Case{o[3], o[0], 0}, Case{o[3], 0, 1}}) {
        EXPECT_EQ(CallThiscall(kIsIn, c.object, {c.outer}), c.in) << std::hex << c.object << " in " << c.outer;
    }
}

TEST_F(ObjectUtilitiesTest, ConstructorsWriteTheirTables) {
    uint32_t object = AllocData(40), frame = AllocData(40);
    WriteGuestU32(object + 36, 0x01F0C1A5);
    std::memset(GuestPtr(frame), 0xEE, 40);
    EXPECT_EQ(CallThiscall(kStateFrame, frame, {object}), frame);
    EXPECT_EQ(ReadWords(frame, 10), (std::vector<uint32_t>{0x233084, 0x01F0C1A5, object, 0, 0, 0, 0x01F0C1A5,
                                                            0xFFFFFFFF, 0xFFFFFFFF, 0}));
    // No object: the script-frame node is 0 (the state node is read regardless).
    std::memset(GuestPtr(frame), 0xEE, 40);
    WriteGuestU32(36, 0x0C1A5524);  // what a class read through the null object would find
    CallThiscall(kStateFrame, frame, {0});
    EXPECT_EQ(ReadWords(frame + 4, 2), (std::vector<uint32_t>{0, 0}));

    // Before the object system runs, objects queue on the pending list; afterwards not.
    uint32_t first = AllocData(40), second = AllocData(40), late = AllocData(40);
    for (uint32_t x : {first, second, late}) std::memset(GuestPtr(x), 0xEE, 40);
    WriteGuestU32(0x385050, 0);
    WriteGuestU32(0x385064, 0);
    EXPECT_EQ(CallThiscall(kConstructStatic, first, {0x5EED, 412, 0x01F0A000, 0x24}), first);
    CallThiscall(kConstructStatic, second, {0, 413, 0, 0x4000000});
    EXPECT_EQ(ReadWords(first, 10), (std::vector<uint32_t>{0x233088, 0xFFFFFFFF, 0, 0, 0, 0, 0x01F0A000, 0x4000024,
                                                            412, 0xEEEEEEEE}));
    EXPECT_EQ(Word(0x385064), second);
    EXPECT_EQ(Word(second + 20), first);
    WriteGuestU32(0x385050, 1);
    CallThiscall(kConstructStatic, late, {0, 414, 0, 0});
    EXPECT_EQ(Word(late + 20), 0xFFFFFFFFu);
    EXPECT_EQ(Word(0x385064), second);
}

TEST_F(ObjectUtilitiesTest, TheCountingArchiveSumsWhatTheObjectsStringsReport) {
    FakeCompactIndex();
    WriteWideText(0x2298a8, u"");
    uint32_t vtable = 0x2330e0;
    // The base's serialise moves nothing; slot 5 is the routine under test.
    std::vector<uint32_t> moved;
    WriteGuestU32(vtable + 4, FakeAt(Stdcall(2, [&moved](GuestContext* c, const std::vector<uint32_t>& a) {
        moved.push_back(a[1]);
        return c->eax;
    })));
    WriteGuestU32(vtable + 20, 0x35e20);
    // An object whose serialise moves one string of count 4 and max 6.
    uint32_t string = AllocData(12), text = AllocData(16);
    WriteWideText(text, u"abc");
    WriteWords(string, {text, 4, 6});
    uint32_t object = AllocData(40), object_vtable = AllocData(64);
    WriteGuestU32(object, object_vtable);
    std::vector<uint32_t> registration;  // the innermost exception registration while the object serialises
    WriteGuestU32(object_vtable + 40, FakeAt([this, string, &registration](GuestContext* c) {
        const uint32_t innermost = Word(c->fs_base);
        if (innermost != 0xFFFFFFFF) registration = ReadWords(innermost, 4);
        uint32_t archive = Word(c->esp + 4);
        uint32_t esp = c->esp;
        Push(c, string);
        Push(c, archive);
        Push(c, kHostCallReturnMarker);
        LookupGuestFunction(kSerialize)(c);
        c->esp = esp + 8;
    }));
    uint32_t archive = AllocData(56);
    WriteGuestU32(archive + 48, 0xDEAD);
    const uint32_t head = Word(ctx.fs_base);
    EXPECT_EQ(CallThiscall(kCountingConstruct, archive, {object}), archive);
    // An exception passing the serialise destroys the archive as an archive base.
    EXPECT_EQ(registration, (std::vector<uint32_t>{head, 0x10fe0, kBaseDestruct, archive}));
    EXPECT_EQ(Word(ctx.fs_base), head);
    EXPECT_EQ(ReadWords(archive, 14), (std::vector<uint32_t>{0x2330e0, 83, 400, 25, 0, 0, 0, 0, 1, 1, 1, 0, 8, 12}));
    EXPECT_EQ(compact_passed, std::vector<uint32_t>{4});  // neither loading nor saving
    EXPECT_EQ(moved, (std::vector<uint32_t>{1, 1, 1, 1}));

    CallThiscall(kCountBytes, archive, {0xFFFFFFF8, 100});
    EXPECT_EQ(ReadWords(archive + 48, 2), (std::vector<uint32_t>{0, 112}));
    CallThiscall(kBaseDestruct, archive, {});
    EXPECT_EQ(Word(archive), 0x2295c0u);
}

}  // namespace TW_TEST_FILE_ID
