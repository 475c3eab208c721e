// The element-array classes object72_f and object72_o: construction, data sizes, the
// version rule and the element layouts through a recording archive both ways, the entry at
// the transfer of +52, the slot add, and the destructors with the file's array destructors.
#include <cstdio>

#include "engine/height_grid/recording_archive.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

// The last address lies 12 bytes inside the routine before it: 0x967a0 + 12 = 0x967ac, an entry at
// the frame set-up rather than a separate routine.
constexpr uint32_t kDestroy4C = 0x966f0, kDestroy20 = 0x967a0, kDestroy20Entry = 0x967ac;
constexpr uint32_t kConstructF = 0x9788f, kSizeF = 0x978d0, kSerializeF = 0x978e0, kArrayF = 0x97990,
                   kElementF = 0x97a80, kDeleteF = 0x97ac0;
constexpr uint32_t kSizeO = 0x97b80, kSerializeO = 0x97b90, kSerializeOAt52 = 0x97bea, kArrayO = 0x97c40,
                   kElementO = 0x97d30, kAddSlotO = 0x97d70, kDeleteO = 0x97db0;
constexpr uint32_t kObject44Serialize = 0xe59a0, kSerializeVector = 0x62a30, kArchiveSerialize = 0x149f0,
                   kObject60Destroy = 0x94730;
// Each tag is the first field of an entry pushed by the fakes below. Entries tagged 1, 5 and
// kCompact in the expectations do not come from these three fakes.
constexpr int kObject44 = 44, kVector = 62, kWords = 149;  // fake calls in `ops`

// The fakes replace the calls the serialisers and destructors make, so a test sees which call ran,
// in which order and on which address. Those standing in for serialisers also move real bytes
// through the stream, which lets a saved object be loaded again.
struct Object72Test : ArchiveFixture {
    void SetUp() override {
        ArchiveFixture::SetUp();
        Fake(kObject44Serialize, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 ops.push_back({kObject44, c->ecx, a[0]});
                 // On entry the stack top holds the return address, which shows where in the
                 // serialiser the call was made.
                 object44_returns.push_back(ReadGuestU32(c->esp));
                 // Only the word at +40 travels for this part of the object, so a round trip can
                 // prove the call happened on both sides by comparing that one word.
                 Move(c->ecx + 40, 4);
                 return a[0];
             }));
        Fake(kSerializeVector, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 ops.push_back({kVector, a[1]});
                 // These 12 bytes plus two 4-byte transfers through the next fake make up one
                 // 20-byte element of object72_o.
                 Move(a[1], 12);
                 return a[0];
             }));
        Fake(kArchiveSerialize, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 ops.push_back({kWords, a[0], a[1]});
                 Move(a[0], a[1]);
                 return c->ecx;
             }));
        // This fake and the next touch no guest memory. They only note their address in `order`,
        // so changes seen in the object come from the destructor under test.
        Fake(kObject60Destroy, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 order.push_back(kObject60Destroy);
                 return c->ecx;
             }));
        Fake(0x36cb0, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 order.push_back(0x36cb0);
                 return c->ecx;
             }));
        WriteText(0x249ba0, "object72_f serialise");
        WriteText(0x249c90, "object72_o array serialise");
    }
    // One routine serves both directions: a load copies from the stream at `cursor` and advances
    // it, a save appends at the end and leaves `cursor` alone. A load past the end fails the
    // assertion and returns from Move before anything is copied.
    void Move(uint32_t address, uint32_t size) {
        if (loading) {
            ASSERT_LE(cursor + size, stream.size());
            std::memcpy(GuestPtr(address), stream.data() + cursor, size);
            cursor += size;
        } else {
            const uint8_t* p = static_cast<const uint8_t*>(GuestPtr(address));
            stream.insert(stream.end(), p, p + size);
        }
    }
    // A 72-byte object: header word +40, the three words, and an array of n elements of
    // `element_size` bytes in real storage, filled with distinct bytes.
    uint32_t Object(uint32_t vtable, uint32_t element_size, uint32_t n) {
        const uint32_t o = AllocData(72);
        WriteWords(o, {vtable});
        // The five words cover +40 to +56. Those at +44, +48 and +52 are what version 75 adds to
        // the stream, and they differ from the constructor's defaults so that a skipped transfer
        // shows, except that +44 is 4 in both cases for four-byte elements.
        WriteWords(o + 40, {0x40404040, element_size, 0x48484848, 0x52525252, 0x56});
        // The array header is data pointer, count, max at +60, +64, +68. The pointer starts as 0
        // and is read only after the call to 0x30330; with n = 0 the fill loop never reads it.
        WriteWords(o + 60, {0, n, n});
        CallThiscall(0x30330, o + 60, {element_size});
        // The largest array built here is 5 elements of 20 bytes, so the last byte is 0x10 + 99 =
        // 0x73 and no value wraps or repeats.
        for (uint32_t i = 0; i < n * element_size; ++i) WriteGuestU8(ReadGuestU32(o + 60) + i, 0x10 + i);
        return o;
    }
    // `order` lists destructor calls by address; `object44_returns` gathers return addresses over
    // a whole test.
    std::vector<uint32_t> order, object44_returns;
};

TEST_F(Object72Test, ConstructionAndDataSizes) {
    const uint32_t o = AllocData(72);
    // Each word gets its own index as a marker, so any word the constructor leaves alone can be
    // recognised afterwards.
    for (uint32_t i = 0; i < 18; ++i) WriteWords(o + 4 * i, {0xEEEE0000 + i});
    EXPECT_EQ(CallThiscall(kConstructF, o), o);
    EXPECT_EQ(ReadGuestU32(o), 0x249b40u);
    // Word +40 keeps its marker 0xEEEE000A, so construction does not write it. Word +56 was
    // 0xEEEE000E and ends as 0xEEEE0000: only its low half is cleared. The defaults at +44, +48
    // and +52 are 4, 0 and 2.
    EXPECT_EQ(ReadWords(o + 40, 8), (std::vector<uint32_t>{0xEEEE000A, 4, 0, 2, 0xEEEE0000, 0, 0, 0}));

    // A large count shows the size is a plain 32-bit product. Times 4 it is 0x4000001C; times 20
    // it is 0x14000008C, which wraps to 0x4000008C.
    WriteWords(o + 64, {0x10000007});
    EXPECT_EQ(CallThiscall(kSizeF, o), 0x4000001Cu);
    EXPECT_EQ(CallThiscall(kSizeO, o), 0x10000007u * 20);
}

TEST_F(Object72Test, VersionRuleAndRoundTripOfObject72F) {
    // The two versions sit on either side of the rule: 75 transfers the words at +44, +48 and +52,
    // while 74 leaves them out.
    for (uint32_t version : {74u, 75u}) {
        SCOPED_TRACE(version);
        const uint32_t o = Object(0x249b40, 4, 2);
        uint32_t ar = Archive(false);
        WriteWords(ar + 4, {version});
        CallThiscall(kSerializeF, o, {ar});
        std::vector<ArchiveOp> want{{kObject44, o, ar}};
        if (version == 75)
            for (uint32_t off : {44u, 48u, 52u}) want.push_back({1, o + off, 4});
        // Two elements of 4 bytes give 8. This entry comes before the count, which follows as a
        // compact index.
        want.push_back({5, 8, 8});
        want.push_back({kCompact, o + 64, 2});
        ASSERT_GE(ops.size(), want.size());
        // Only the leading operations are compared here; those of the elements come after them.
        // The size check above keeps the end iterator inside `ops`.
        EXPECT_EQ(std::vector<ArchiveOp>(ops.begin(), ops.begin() + static_cast<long>(want.size())), want);

        // Loading into a constructed object: the words (from 75 on) and count = max = n.
        const uint32_t l = AllocData(72);
        // Construction matters for version 74: the stream then carries no +44 to +52, and the load
        // must leave the defaults 4, 0, 2 in place.
        CallThiscall(kConstructF, l);
        ar = Archive(true);
        WriteWords(ar + 4, {version});
        CallThiscall(kSerializeF, l, {ar});
        EXPECT_EQ(cursor, stream.size());
        EXPECT_EQ(ReadGuestU32(l + 40), 0x40404040u);
        if (version == 75)
            EXPECT_EQ(ReadWords(l + 44, 3), (std::vector<uint32_t>{4, 0x48484848, 0x52525252}));
        else
            EXPECT_EQ(ReadWords(l + 44, 3), (std::vector<uint32_t>{4, 0, 2}));
        EXPECT_EQ(ReadWords(l + 64, 2), (std::vector<uint32_t>{2, 2}));
        EXPECT_EQ(ReadWords(ReadGuestU32(l + 60), 2), ReadWords(ReadGuestU32(o + 60), 2));
    }
    // The object44 part's calls return inside the serialiser (up to its first funclet).
    for (uint32_t ret : object44_returns) {
        EXPECT_GT(ret, kSerializeF);
        EXPECT_LT(ret, 0x97960u);
    }
}

// Loading over an array that already holds elements: the old ones are passed over, the
// count starts again at 0 and the loaded elements fill the array from its first slot.
TEST_F(Object72Test, LoadingOverOldElementsStartsTheArrayAfresh) {
    struct Row {
        uint32_t routine, vtable, size;
    };
    for (const Row& r : {Row{kSerializeF, 0x249b40, 4}, Row{kSerializeO, 0x249bf0, 20}}) {
        SCOPED_TRACE(r.routine);
        const uint32_t saved = Object(r.vtable, r.size, 2);
        uint32_t ar = Archive(false);
        WriteWords(ar + 4, {74});
        CallThiscall(r.routine, saved, {ar});
        const uint32_t l = Object(r.vtable, r.size, 5);
        // The old bytes are 0xE0 to 0xFF and 0xC0 to 0xC7 over the first 40, the saved ones 0x10
        // to 0x37, so a slot still holding old data cannot pass for a loaded one.
        for (uint32_t i = 0; i < 5 * r.size; ++i) WriteGuestU8(ReadGuestU32(l + 60) + i, 0xE0 ^ i);
        ar = Archive(true);
        WriteWords(ar + 4, {74});
        CallThiscall(r.routine, l, {ar});
        EXPECT_EQ(cursor, stream.size());
        // Appending to the five old elements would give a count of 7; a fresh start gives 2, and
        // max follows it down from 5.
        EXPECT_EQ(ReadWords(l + 64, 2), (std::vector<uint32_t>{2, 2}));
        EXPECT_EQ(ReadWords(ReadGuestU32(l + 60), 2 * r.size / 4), ReadWords(ReadGuestU32(saved + 60), 2 * r.size / 4));
    }
}

TEST_F(Object72Test, FourByteElementsGoAsB2B1B0B3) {
    const uint32_t element = AllocData(4);
    // Little-endian storage puts B0 at +0 and B3 at +3. The stream takes offsets 2, 1, 0, 3, so
    // the first and third bytes change places and the fourth stays last.
    WriteWords(element, {0xB3B2B1B0});
    const uint32_t ar = Archive(false);
    EXPECT_EQ(CallCdecl(kElementF, {ar, element}), ar);
    EXPECT_EQ(stream, (std::vector<uint8_t>{0xB2, 0xB1, 0xB0, 0xB3}));
    EXPECT_EQ(ops, (std::vector<ArchiveOp>{{1, element + 2, 1, 0xB2},
                                           {1, element + 1, 1, 0xB1},
                                           {1, element, 1, 0xB0},
                                           {1, element + 3, 1, 0xB3}}));
}

TEST_F(Object72Test, Object72OElementsAndRoundTrip) {
    const uint32_t o = Object(0x249bf0, 20, 2);
    uint32_t ar = Archive(false);
    WriteWords(ar + 4, {75});
    CallThiscall(kSerializeO, o, {ar});
    const uint32_t data = ReadGuestU32(o + 60);
    // The last six operations are the two elements, three each: 12 bytes at +0, a word at +12 and
    // a word at +16, with the second element starting 20 bytes on.
    const std::vector<ArchiveOp> tail(ops.end() - 6, ops.end());
    EXPECT_EQ(tail, (std::vector<ArchiveOp>{{kVector, data},
                                            {kWords, data + 12, 4},
                                            {kWords, data + 16, 4},
                                            {kVector, data + 20},
                                            {kWords, data + 32, 4},
                                            {kWords, data + 36, 4}}));
    // Index 4 follows the object44 call and the three words of version 75; two elements of 20
    // bytes give 40.
    EXPECT_EQ(ops[4], (ArchiveOp{5, 40, 40}));

    const uint32_t l = Object(0x249bf0, 20, 0);
    ar = Archive(true);
    WriteWords(ar + 4, {75});
    CallThiscall(kSerializeO, l, {ar});
    EXPECT_EQ(ReadWords(l + 64, 2), (std::vector<uint32_t>{2, 2}));
    EXPECT_EQ(ReadWords(ReadGuestU32(l + 60), 10), ReadWords(data, 10));
}

TEST_F(Object72Test, EntryAtTheTransferOfWord52) {
    const uint32_t o = Object(0x249bf0, 20, 0);
    const uint32_t ar = Archive(false);
    WriteWords(ar + 4, {0x7777});
    PrepareCall({ar});
    // The order of these pushes matters: the routine's exit must restore edi from the top and then
    // esi, as the last two checks confirm.
    guest::Push(&ctx, 0x5E5E5E5E);  // the caller's esi and edi, as the routine saved them
    guest::Push(&ctx, 0xD1D1D1D1);
    guest::HostGuardEnter(&ctx, 0x249c50);
    // The exit must release the guard, then edi, esi and the return address (12 bytes), then the
    // one argument (4 bytes).
    const uint32_t esp = ctx.esp + guest::kHostGuardBytes + 12 + 4;
    // Entered midway, the routine expects the object in esi and the archive in edi, since the code
    // that would load them has been passed by.
    ctx.esi = o;
    ctx.edi = ar;
    ctx.ebx = 0xBBBB0001;
    LookupGuestFunction(kSerializeOAt52)(&ctx);
    // The first operation is already +52, so nothing before it is repeated; the empty array then
    // reports 0 bytes.
    EXPECT_EQ(ops.front(), (ArchiveOp{1, o + 52, 4}));
    EXPECT_EQ(ops[1], (ArchiveOp{5, 0, 0}));
    EXPECT_EQ(ctx.esp, esp);
    EXPECT_EQ(ctx.esi, 0x5E5E5E5Eu);
    EXPECT_EQ(ctx.edi, 0xD1D1D1D1u);
}

TEST_F(Object72Test, AddSlotGrowsByTheRule) {
    const uint32_t array = MakeArray(0, 0, 0);
    const uint32_t first = CallCdecl(kAddSlotO, {0x5150, array});
    EXPECT_EQ(Array(array)[1], 1u);
    // The new max is count + 3 * count / 8 + 32 in whole numbers: for a count of 1 that is 1 + 0 +
    // 32 = 33.
    EXPECT_EQ(Array(array)[2], 33u);
    EXPECT_EQ(first, Array(array)[0]);
    // Count is set equal to max so that the next add must grow: 34 + 102 / 8 + 32 = 78. The new
    // slot is index 33, at byte 660 of the data block as read after the call.
    WriteWords(array + 4, {33});
    const uint32_t next = CallCdecl(kAddSlotO, {0x5150, array});
    EXPECT_EQ(Array(array)[2], 34u + 102 / 8 + 32);
    EXPECT_EQ(next, Array(array)[0] + 33 * 20);
}

TEST_F(Object72Test, DeletesDestroyAndFreeOnBitZero) {
    for (uint32_t routine : {kDeleteF, kDeleteO})
        for (uint32_t flags : {0u, 1u}) {
            SCOPED_TRACE(routine + flags);
            const uint32_t vtable = routine == kDeleteF ? 0x249b40 : 0x249bf0;
            const uint32_t o = Object(vtable, routine == kDeleteF ? 4 : 20, 3);
            // A wrong vtable word is planted so that the later check proves the destructor stores
            // its own.
            WriteWords(o, {0x12345678});
            // Entering the object as a 72-byte heap block makes its release visible: the entry
            // must vanish with flag 1 and stay with flag 0. The element block goes in both cases.
            heap_blocks[o] = 72;
            // The address is kept now because the destructor zeroes the array header.
            const uint32_t block = ReadGuestU32(o + 60);
            order.clear();
            EXPECT_EQ(CallThiscall(routine, o, {flags}), o);
            EXPECT_EQ(ReadGuestU32(o), vtable);
            EXPECT_EQ(order, (std::vector<uint32_t>{0x36cb0, kObject60Destroy}));
            EXPECT_EQ(ReadWords(o + 60, 3), (std::vector<uint32_t>{0, 0, 0}));
            EXPECT_EQ(heap_blocks.count(block), 0u);
            EXPECT_EQ(heap_blocks.count(o), flags ? 0u : 1u);
        }
}

TEST_F(Object72Test, ArrayDestructorsAndTheEntryAtTheFrameSetUp) {
    for (uint32_t routine : {kDestroy4C, kDestroy20, kDestroy20Entry}) {
        const uint32_t size = routine == kDestroy4C ? 4 : 20;
        const uint32_t array = MakeArray(0, 0, 5);
        CallThiscall(0x30330, array, {size});
        // Storage is made while the count is 0, and the count is raised afterwards so the
        // destructor has five elements to remove.
        WriteWords(array + 4, {5});
        const uint32_t block = Array(array)[0];
        allocator_calls.clear();
        CallThiscall(routine, array);
        EXPECT_EQ(Array(array), (std::vector<uint32_t>{0, 0, 0}));
        EXPECT_EQ(heap_blocks.count(block), 0u);
    }
    const uint32_t bad = MakeArray(0, 0xFFFFFFFE, 0);
    CallThiscall(kDestroy20, bad);
    ASSERT_FALSE(asserts.empty());
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x2298c4, 0x2298e0, 502}));
    // Line 503 checks the removal's range against the count read again, not against max:
    // a count above max removes everything without a report.
    for (uint32_t routine : {kDestroy4C, kDestroy20}) {
        asserts.clear();
        const uint32_t size = routine == kDestroy4C ? 4 : 20;
        const uint32_t over = MakeArray(0, 0, 5);
        CallThiscall(0x30330, over, {size});
        WriteWords(over + 4, {5, 3});
        CallThiscall(routine, over);
        EXPECT_TRUE(asserts.empty());
        EXPECT_EQ(Array(over), (std::vector<uint32_t>{0, 0, 0}));
    }
}

// An exception passing a serialiser adds the array serialiser's name text, then the
// object serialiser's.
TEST_F(Object72Test, AnExceptionPassingTheSerialisersAddsTheirNames) {
    // The throw comes from the transfer of the count, while both the array serialiser and the
    // object serialiser are still active, so each has a name to add.
    Fake(kCompactIndex, [this](GuestContext* c) {
        PassHostGuards(c);
        throw 72;
    });
    struct Row {
        uint32_t routine, vtable, size, array_name, object_name;
    };
    for (const Row& r : {Row{kSerializeF, 0x249b40, 4, 0x249bdc, 0x249ba0},
                         Row{kSerializeO, 0x249bf0, 20, 0x249c90, 0x249c50}}) {
        SCOPED_TRACE(r.routine);
        history.clear();
        // The exception leaves the routines without their normal exit, so each row starts again
        // from an empty handler chain; 0xFFFFFFFF is its end mark.
        WriteGuestU32(kpcr, 0xFFFFFFFFu);
        const uint32_t o = Object(r.vtable, r.size, 1);
        const uint32_t ar = Archive(false);
        WriteWords(ar + 4, {74});
        EXPECT_THROW(CallThiscall(r.routine, o, {ar}), int);
        // The inner routine reports first, so entry 0 is the array serialiser and entry 1 the
        // object serialiser.
        ASSERT_EQ(history.size(), 2u);
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], r.array_name);
        EXPECT_EQ(history[1].args[0], 0x229994u);
        EXPECT_EQ(history[1].args[1], r.object_name);
    }
}

// A load into storage the allocator could not give stops before an element is written.
TEST_F(Object72Test, ArrayLoadWithoutStorageStops) {
    const uint32_t object = AllocData(8), vt = AllocData(12);
    WriteWords(vt, {FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; })),
                    FakeAt(Stdcall(3, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }))});
    WriteWords(object, {vt});
    for (uint32_t routine : {kArrayF, kArrayO}) {
        stream.clear();
        Put32(stream, 1);
        const uint32_t array = MakeArray(0, 0, 0);
        const uint32_t ar = Archive(true);
        // The global at 0x2961a0 is pointed at the failing object only after the array and archive
        // are made, so their own set-up is not affected in the first pass.
        WriteWords(0x2961a0, {object});
        char pattern[32];
        // The expected message starts with the routine's address as eight upper-case hex digits,
        // for instance 00097990 for kArrayF, which ties the stop to the routine called.
        std::snprintf(pattern, sizeof pattern, "%08X.*no storage", routine);
        // The death test runs the call in a child process, so the test itself survives and goes on
        // to the second routine.
        EXPECT_DEATH(CallCdecl(routine, {ar, array}), pattern);
    }
}

}  // namespace TW_TEST_FILE_ID
