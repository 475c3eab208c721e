// The lazily loaded array containers through an archive that seeks over one byte stream:
// the saved form (end position, then the elements), deferred and immediate loads, the load
// operation, unload and reload, version 61's skip by count and size, refused counts, the
// element arrays' exact capacity and new-element state, and the destructors.
#include "engine/height_grid/recording_archive.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kSerialize176 = 0xba950, kSerialize16 = 0xbaae0, kLoad176 = 0xbac70, kLoad16 = 0xbad20,
                   kLoad12 = 0xb9ca0, kUnload16 = 0xba500, kDestruct176 = 0xba330, kDestruct16 = 0xba460,
                   kDestruct12 = 0xb9c00, kElem176Array = 0xba590, kElem16Empty = 0xb9e80,
                   kElem176Destruct = 0xb9d50;
constexpr uint32_t kDeferSwitch = 0x2c5158, kVtable16 = 0x24e0f0, kVtable176 = 0x24e0e8, kVtable12 = 0x24dfc8;
constexpr uint32_t kDynArrayC = 0x64930, kDestroy4B = 0x1a5b0, kInfluenceSerialize = 0xb6da0;

struct LazyArraysTest : ArchiveFixture {
    void SetUp() override {
        ArchiveFixture::SetUp();
        // Slot 1 reads or writes at the cursor, which tell (10) gives and seek (13) sets.
        WriteWords(vtable + 4, {FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       ops.push_back({1, a[0], a[1]});
                       Move(a[0], a[1]);
                       return 0u;
                   }))});
        WriteWords(vtable + 40, {FakeAt(Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                       ops.push_back({10});
                       return uint32_t(cursor);
                   }))});
        WriteWords(vtable + 52, {FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       ops.push_back({13, a[0]});
                       const uint32_t head = ReadGuestU32(kpcr);
                       seek_guards.push_back(ReadGuestU32(head + 4) == guest::kHostGuardHandler ? ReadGuestU32(head + 8) : 0);
                       cursor = a[0];
                       return 0u;
                   }))});
        // Register: the archive and the current position into the container.
        WriteWords(vtable + 56, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       ops.push_back({14, a[0]});
                       WriteGuestU32(a[0] + 4, c->ecx);
                       WriteGuestU32(a[0] + 8, uint32_t(cursor));
                       return 0u;
                   }))});
        WriteWords(vtable + 60, {FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       ops.push_back({15, a[0]});
                       return 0u;
                   }))});
        Fake(kCompactIndex, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 Move(a[1], 4);
                 ops.push_back({kCompact, a[1], ReadGuestU32(a[1])});
                 return a[0];
             }));
        // The 4-byte item array of a 16-byte record: its count and items.
        Fake(kDynArrayC, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 Move(a[1] + 4, 4);
                 if (loading) {
                     const uint32_t n = ReadGuestU32(a[1] + 4);
                     const uint32_t data = n ? Block(4 * n) : 0;
                     WriteWords(a[1], {data, n, n});
                 }
                 for (uint32_t i = 0; i < ReadGuestU32(a[1] + 4); ++i) Move(ReadGuestU32(a[1]) + 4 * i, 4);
                 return a[0];
             }));
        // The u32 arrays of the elements (+4 of a 16-byte one, +164 and +152 of a vertex).
        Fake(kDestroy4B, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 destroyed.push_back(c->ecx);
                 destroy_guards.push_back(HostRegistrations(c));
                 destroy_frames.push_back(Innermost());
                 return 0u;
             }));
        Fake(kInfluenceSerialize, Cdecl(2, [](GuestContext*, const std::vector<uint32_t>& a) { return a[0]; }));
        for (uint32_t t = 0x24e014; t <= 0x24e240; t += 4) WriteWords(t, {0x5A5A0000 + t});
        for (uint32_t t = 0x24d258; t <= 0x24d32c; t += 4) WriteWords(t, {0x5A5A0000 + t});
        // Each container type's load operation in its vtable's slot 0, read from guest memory.
        WriteWords(kVtable16, {kLoad16});
        WriteWords(kVtable176, {kLoad176});
    }
    void Move(uint32_t address, uint32_t size) {
        if (loading) {
            ASSERT_LE(cursor + size, stream.size());
            std::memcpy(GuestPtr(address), stream.data() + cursor, size);
        } else {
            if (stream.size() < cursor + size) stream.resize(cursor + size);
            std::memcpy(stream.data() + cursor, GuestPtr(address), size);
        }
        cursor += size;
    }
    uint32_t Block(uint32_t size) {
        const uint32_t b = AllocData(size);
        heap_blocks[b] = size;
        return b;
    }
    uint32_t Archive(bool load, uint32_t version, bool saving) {
        const uint32_t a = ArchiveFixture::Archive(load);
        WriteWords(a + 4, {version});
        WriteWords(a + 20, {saving ? 1u : 0u});
        return a;
    }
    // A container of 16-byte records {u16, u16, array of i words}, i = 1..n.
    uint32_t Container16(uint32_t vtable_address, uint32_t n) {
        const uint32_t c = AllocData(32), data = n ? Block(16 * n) : 0;
        WriteWords(c, {vtable_address, 0, 0, 0x77, 0});
        WriteWords(c + 20, {data, n, n});
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t items = Block(4 * (i + 1));
            for (uint32_t k = 0; k <= i; ++k) WriteWords(items + 4 * k, {0xE1E10000 + 16 * i + k});
            WriteWords(data + 16 * i, {0xB0A00000u + i, items, i + 1, i + 1});
        }
        return c;
    }
    // The records as words: the two u16s, then each item.
    std::vector<uint32_t> Records(uint32_t c) {
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < ReadGuestU32(c + 24); ++i) {
            const uint32_t e = ReadGuestU32(c + 20) + 16 * i;
            out.push_back(ReadGuestU32(e));
            for (uint32_t k = 0; k < ReadGuestU32(e + 8); ++k) out.push_back(ReadGuestU32(ReadGuestU32(e + 4) + 4 * k));
        }
        return out;
    }
    // A stream of vertices as the real vertex serialiser reads them with the fakes here:
    // six words, then the two u32 arrays' counts (0).
    void PutVertex(uint32_t first) {
        for (uint32_t w = 0; w < 6; ++w) Put32(stream, first + w);
        Put32(stream, 0);
        Put32(stream, 0);
    }
    // The innermost registration on the guest's chain: its handler and its state word.
    std::pair<uint32_t, uint32_t> Innermost() {
        const uint32_t head = ReadGuestU32(kpcr);
        return {ReadGuestU32(head + 4), ReadGuestU32(head + 8)};
    }
    std::vector<uint32_t> destroyed, seek_guards;
    std::vector<std::vector<uint32_t>> destroy_guards;
    std::vector<std::pair<uint32_t, uint32_t>> destroy_frames;
};

// Saved at version 62: the end position, then the elements; loaded deferred, then through
// the load operation, unloaded and loaded again.
TEST_F(LazyArraysTest, DeferredLoadUnloadAndReload) {
    const uint32_t source = Container16(kVtable16, 3);
    const std::vector<uint32_t> records = Records(source);
    uint32_t ar = Archive(false, 62, true);
    EXPECT_EQ(CallCdecl(kSerialize16, {ar, source}), ar);
    // 4 (end) + 4 (count) + records of 4 + 4 + 4i bytes.
    const uint32_t end = 4 + 4 + (8 + 4) + (8 + 8) + (8 + 12);
    ASSERT_EQ(stream.size(), end);
    uint32_t stored_end;
    std::memcpy(&stored_end, stream.data(), 4);
    EXPECT_EQ(stored_end, end);
    EXPECT_EQ(cursor, end);
    EXPECT_EQ(seek_guards, (std::vector<uint32_t>{0x24e200, 0x24e200}));

    WriteWords(kDeferSwitch, {1});
    const uint32_t c = Container16(kVtable16, 0);
    ar = Archive(true, 62, false);
    CallCdecl(kSerialize16, {ar, c});
    EXPECT_EQ(ReadGuestU32(c + 24), 0u);
    EXPECT_EQ(ReadGuestU32(c + 8), 4u);
    EXPECT_EQ(ReadGuestU32(c + 4), ar);
    EXPECT_EQ(cursor, end);

    cursor = 2;  // wherever the archive is, it returns there
    seek_guards.clear();
    CallThiscall(kLoad16, c);
    EXPECT_EQ(seek_guards, (std::vector<uint32_t>{0x24e240, 0x24e240}));
    EXPECT_EQ(Records(c), records);
    EXPECT_EQ(ReadGuestU32(c + 8), uint32_t(-4));
    EXPECT_EQ(ReadGuestU32(c + 12), 0u);
    EXPECT_EQ(cursor, 2u);
    ops.clear();
    CallThiscall(kLoad16, c);
    EXPECT_TRUE(ops.empty());

    const uint32_t data = ReadGuestU32(c + 20);
    CallThiscall(kUnload16, c);
    EXPECT_EQ(destroyed, (std::vector<uint32_t>{data + 4, data + 20, data + 36}));
    EXPECT_EQ(destroy_guards, std::vector<std::vector<uint32_t>>(3, {0x24e180}));
    EXPECT_EQ(ReadGuestU32(c + 24), 0u);
    EXPECT_EQ(ReadGuestU32(c + 28), 0u);
    EXPECT_EQ(ReadGuestU32(c + 8), 4u);
    CallThiscall(kLoad16, c);
    EXPECT_EQ(Records(c), records);
    EXPECT_EQ(ReadGuestU32(c + 28), 3u);  // exactly the count: no growth step ran
}

// With the switch 0 the load runs at once; version 61 has no end position and skips N x S;
// an archive that does not save a file writes the elements alone.
TEST_F(LazyArraysTest, ImmediateLoadVersion61AndWalk) {
    WriteWords(kDeferSwitch, {0});
    const uint32_t source = Container16(kVtable16, 2);
    uint32_t ar = Archive(false, 62, true);
    CallCdecl(kSerialize16, {ar, source});
    const uint32_t c = Container16(kVtable16, 0);
    ar = Archive(true, 62, false);
    CallCdecl(kSerialize16, {ar, c});
    EXPECT_EQ(Records(c), Records(source));
    EXPECT_EQ(ReadGuestU32(c + 8), uint32_t(-4));
    EXPECT_EQ(cursor, stream.size());

    for (auto [version, saving] : {std::pair{61u, true}, std::pair{62u, false}}) {
        SCOPED_TRACE(version);
        ar = Archive(false, version, saving);
        CallCdecl(kSerialize16, {ar, source});
        EXPECT_EQ(stream.size(), 4u + (8 + 4) + (8 + 8));  // no end position
        uint32_t count;
        std::memcpy(&count, stream.data(), 4);
        EXPECT_EQ(count, 2u);
    }
    // Version 61, deferred: the count is read and N x 16 bytes are skipped.
    WriteWords(kDeferSwitch, {0x51});
    const uint32_t d = Container16(kVtable16, 0);
    ar = Archive(true, 61, false);
    CallCdecl(kSerialize16, {ar, d});
    EXPECT_EQ(cursor, 4u + 2 * 16);
    EXPECT_EQ(ReadGuestU32(d + 8), 0u);  // registered before the count
    EXPECT_EQ(ReadGuestU32(d + 24), 0u);
    EXPECT_EQ(ops.front(), (ArchiveOp{14, d}));
}

// A stored count that is negative or reaches 2^31 bytes ends the load naming the routine.
TEST_F(LazyArraysTest, RefusesOutOfRangeCounts) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    for (uint32_t count : {0xFFFFFFFFu, (1u << 31) / 16}) {
        stream.clear();
        Put32(stream, count);
        const uint32_t c = Container16(kVtable16, 0);
        const uint32_t ar = Archive(true, 61, false);
        EXPECT_DEATH(CallCdecl(kSerialize16, {ar, c}), "000BAAE0.*lazy_array16_serialize");
    }
}

// 176-byte elements: a load empties to exactly N, each new element's two arrays are zeroed
// before it is read (seen when the first of them is read).
TEST_F(LazyArraysTest, Elem176ArrayLoadsIntoZeroedRecords) {
    std::vector<std::vector<uint32_t>> seen;
    std::vector<uint32_t> guards;
    Fake(kDynArrayC, Cdecl(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
             const uint32_t head = ReadGuestU32(kpcr);
             guards.push_back(ReadGuestU32(head + 4) == guest::kHostGuardHandler ? ReadGuestU32(head + 8) : 0);
             seen.push_back(ReadWords(a[1], 3));
             Move(a[1] + 4, 4);
             return a[0];
         }));
    stream.clear();
    Put32(stream, 3);
    for (uint32_t v : {0xD100u, 0xD200u, 0xD300u}) PutVertex(v);
    const uint32_t old = Block(176 * 5);
    for (uint32_t i = 0; i < 176 * 5; i += 4) WriteWords(old + i, {0xEEEE0000 + i});
    const uint32_t array = MakeArray(old, 0, 5);  // no old elements, garbage storage
    const uint32_t ar = Archive(true, 62, false);
    EXPECT_EQ(CallCdecl(kElem176Array, {ar, array}), ar);
    EXPECT_EQ(ReadGuestU32(array + 4), 3u);
    EXPECT_EQ(ReadGuestU32(array + 8), 3u);
    // Each vertex's +152 array, then its +164 array, as the serialiser found them: zero.
    EXPECT_EQ(seen, std::vector<std::vector<uint32_t>>(6, std::vector<uint32_t>(3, 0)));
    EXPECT_EQ(guards, std::vector<uint32_t>(6, 0x24e1a8));
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(array) + 176 * 2), 0xD300u);
    EXPECT_EQ(cursor, stream.size());
}

// Destructors: the container's own vtable, detaching only with an archive, the element
// array's range removal (each vertex's two arrays destroyed, +164 first), free and zeroed
// record, all under the container's guard; the empty routine keeps the slack.
TEST_F(LazyArraysTest, DestructorsAndEmpty) {
    const uint32_t ar = Archive(false, 62, false);
    for (auto [entry, vt, archive, name] :
         {std::tuple{kDestruct176, kVtable176, ar, 0x24e0f8u}, std::tuple{kDestruct12, kVtable12, 0u, 0x24e014u}}) {
        SCOPED_TRACE(testing::Message() << std::hex << entry);
        destroyed.clear();
        destroy_guards.clear();
        ops.clear();
        const uint32_t c = AllocData(32);
        WriteWords(c, {0x1234, archive, 8, 0, 0, Block(176), 1, 1});
        const uint32_t data = ReadGuestU32(c + 20);
        CallThiscall(entry, c);
        EXPECT_EQ(ReadGuestU32(c), vt);
        EXPECT_EQ(ops, (archive ? std::vector<ArchiveOp>{{15, c}} : std::vector<ArchiveOp>{}));
        EXPECT_EQ(destroyed, (entry == kDestruct176 ? std::vector<uint32_t>{data + 164, data + 152}
                                                    : std::vector<uint32_t>{}));
        for (const auto& g : destroy_guards) EXPECT_EQ(g, std::vector<uint32_t>{name});
        EXPECT_FALSE(heap_blocks.count(data));
        EXPECT_EQ(ReadWords(c + 20, 3), (std::vector<uint32_t>{0, 0, 0}));
    }
    destroyed.clear();
    const uint32_t elements = Block(32), array = MakeArray(elements, 2, 2);
    CallThiscall(kElem16Empty, array, {9});
    EXPECT_EQ(destroyed, (std::vector<uint32_t>{elements + 4, elements + 20}));
    EXPECT_EQ(ReadGuestU32(array + 4), 0u);
    EXPECT_EQ(ReadGuestU32(array + 8), 9u);
}

// The 176-byte container's load and unload and the 16-byte container's destructor reach
// their own element routines under their own name texts.
TEST_F(LazyArraysTest, Load176Unload176AndDestruct16) {
    constexpr uint32_t kUnload176 = 0xba3d0;
    // Deferred data at position 4: two records.
    stream.clear();
    Put32(stream, 0);
    Put32(stream, 2);
    PutVertex(0xA100);
    PutVertex(0xA200);
    const uint32_t ar = Archive(true, 62, false);
    const uint32_t c = AllocData(32);
    WriteWords(c, {kVtable176, ar, 4, 0x77, 0, 0, 0, 0});
    cursor = 1;
    seek_guards.clear();
    CallThiscall(kLoad176, c);
    EXPECT_EQ(seek_guards, (std::vector<uint32_t>{0x24e21c, 0x24e21c}));
    EXPECT_EQ(ReadGuestU32(c + 24), 2u);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(c + 20) + 176), 0xA200u);
    EXPECT_EQ(ReadGuestU32(c + 8), uint32_t(-4));
    EXPECT_EQ(ReadGuestU32(c + 12), 0u);
    EXPECT_EQ(cursor, 1u);

    const uint32_t data = ReadGuestU32(c + 20);
    CallThiscall(kUnload176, c);
    EXPECT_EQ(destroyed, (std::vector<uint32_t>{data + 164, data + 152, data + 176 + 164, data + 176 + 152}));
    EXPECT_EQ(destroy_guards, std::vector<std::vector<uint32_t>>(4, {0x24e128}));
    EXPECT_EQ(ReadGuestU32(c + 24), 0u);
    EXPECT_EQ(ReadGuestU32(c + 28), 0u);
    EXPECT_EQ(ReadGuestU32(c + 8), 4u);

    destroyed.clear();
    destroy_guards.clear();
    ops.clear();
    const uint32_t d = AllocData(32), block = Block(32);
    WriteWords(d, {0x1234, ar, 8, 0, 0, block, 2, 2});
    CallThiscall(kDestruct16, d);
    EXPECT_EQ(ReadGuestU32(d), kVtable16);
    EXPECT_EQ(ops, (std::vector<ArchiveOp>{{15, d}}));
    EXPECT_EQ(destroyed, (std::vector<uint32_t>{block + 4, block + 20}));
    EXPECT_EQ(destroy_guards, std::vector<std::vector<uint32_t>>(2, {0x24e150}));
    EXPECT_FALSE(heap_blocks.count(block));
    EXPECT_EQ(ReadGuestU32(d + 20), 0u);
    EXPECT_EQ(ReadGuestU32(d + 28), 0u);
}

// The 12-byte container's load reads through its own element serialiser (three words an
// element) under its name.
TEST_F(LazyArraysTest, Load12UsesItsElementSerializer) {
    const uint32_t ar = Archive(true, 62, false);
    stream.assign(12, 0);
    for (uint32_t w : {1u, 0xC1u, 0xC2u, 0xC3u}) Put32(stream, w);
    const uint32_t c = AllocData(32);
    WriteWords(c, {kVtable12, ar, 12, 5, 0, 0, 0, 0});
    CallThiscall(kLoad12, c);
    EXPECT_EQ(ReadGuestU32(c + 24), 1u);
    EXPECT_EQ(ReadWords(ReadGuestU32(c + 20), 3), (std::vector<uint32_t>{0xC1, 0xC2, 0xC3}));
    EXPECT_EQ(seek_guards, (std::vector<uint32_t>{0x24e044, 0x24e044}));
    EXPECT_EQ(ReadGuestU32(c + 8), uint32_t(-12));
    EXPECT_EQ(ReadGuestU32(c + 12), 0u);
}

// Object360's four container serialisers: each saves through its own element serialiser
// under the guard that names it, and skips by its own element size at version 61.
TEST_F(LazyArraysTest, Object360Containers) {
    struct Row {
        uint32_t entry, elements, size, name_text;
    } rows[] = {{0xaf050, 0x64930, 4, 0x24d26c},
                {0xaf750, 0x66020, 12, 0x24d2d8},
                {0xaf8e0, 0x663d0, 36, 0x24d2f4},
                {0xafa70, 0x667d0, 8, 0x24d310}};
    // The fakes stay after the loop (the last one runs again below): what they write lives
    // as long as the test.
    uint32_t got = 0, guard_name = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.entry);
        got = 0;
        guard_name = 0;
        Fake(r.elements, Cdecl(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
                 got = a[1];
                 const uint32_t head = ReadGuestU32(kpcr);
                 if (ReadGuestU32(head + 4) == guest::kHostGuardHandler) guard_name = ReadGuestU32(head + 8);
                 const uint32_t w = 0xF00D;
                 const uint32_t t = AllocData(4);
                 WriteWords(t, {w});
                 Move(t, 4);
                 return a[0];
             }));
        const uint32_t c = AllocData(32);
        uint32_t ar = Archive(false, 62, true);
        CallCdecl(r.entry, {ar, c});
        EXPECT_EQ(got, c + 20);
        EXPECT_EQ(guard_name, r.name_text);
        EXPECT_EQ(stream.size(), 8u);
        WriteWords(kDeferSwitch, {1});
        stream.clear();
        Put32(stream, 5);
        ar = Archive(true, 61, false);
        CallCdecl(r.entry, {ar, c});
        EXPECT_EQ(cursor, 4 + 5 * r.size);
    }
    // The five-byte entry in front of the 8-byte serialiser runs into it.
    const uint32_t c = AllocData(32);
    const uint32_t ar = Archive(false, 62, true);
    EXPECT_EQ(CallCdecl(0xafa6d, {ar, c}), ar);
    EXPECT_EQ(stream.size(), 8u);
}

// ---- the holders of 12-byte elements, the arrays of three words, the element records ----

constexpr uint32_t kHolder12Serialize = 0xb9840, kHolder12SerializeB = 0xb9a70, kHolder12Load = 0xb9400,
                   kHolder12Unload = 0xb9360, kHolder12UnloadB = 0xb99d0, kHolder12Destroy = 0xb92c0,
                   kU16x3 = 0xb9080, kU32x3 = 0xb9560, kVertexSerialize = 0xb9220, kVertexRemove = 0xb9700,
                   kElement16Remove = 0xb97a0, kElem12Destroy = 0xb94b0;
constexpr uint32_t kHolder12Vtable = 0x24df44, kDynArray12 = 0xb2190, kDestroy12 = 0x58f60;
using Frame = std::pair<uint32_t, uint32_t>;
constexpr uint32_t kNoTry = 0xFFFFFFFF;

struct HoldersTest : LazyArraysTest {
    void SetUp() override {
        LazyArraysTest::SetUp();
        WriteWords(kHolder12Vtable, {kHolder12Load});
        WriteWords(kVtable12, {kLoad12});
        // The 12-byte array serialiser of the +1848 holder: the count, then 12 bytes an
        // element; a load sizes the storage to the count.
        Fake(kDynArray12, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 frames.push_back(Innermost());
                 Move(a[1] + 4, 4);
                 const uint32_t n = ReadGuestU32(a[1] + 4);
                 if (loading) WriteWords(a[1], {n ? Block(12 * n) : 0, n, n});
                 for (uint32_t i = 0; i < n; ++i) Move(ReadGuestU32(a[1]) + 12 * i, 12);
                 return a[0];
             }));
        // The position query notes the frame it is asked from.
        WriteWords(vtable + 40, {FakeAt(Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                       ops.push_back({10});
                       frames.push_back(Innermost());
                       return uint32_t(cursor);
                   }))});
    }
    // A holder of n 12-byte elements, each word telling its place.
    uint32_t Holder(uint32_t vtable_address, uint32_t n) {
        const uint32_t h = AllocData(32), data = n ? Block(12 * n) : 0;
        WriteWords(h, {vtable_address, 0, 0, 0x77, 0x16, data, n, n});
        for (uint32_t i = 0; i < 3 * n; ++i) WriteWords(data + 4 * i, {0xE1E20000 + i});
        return h;
    }
    std::vector<uint32_t> Elements(uint32_t h) { return ReadWords(ReadGuestU32(h + 20), 3 * ReadGuestU32(h + 24)); }
    std::vector<uint32_t> Slots() {
        std::vector<uint32_t> v;
        for (const ArchiveOp& op : ops) v.push_back(op.slot);
        return v;
    }
    // Enters `entry` of a guarded routine with its frame laid out as its body keeps it: the
    // caller's two arguments (the archive and `second`), the saved ebp, the registration
    // (`handler`, try level 0), the locals from [ebp-16] down, then the saved ebx, esi and
    // edi; edi = the archive, esi = `second`, ebx = `index`. The routine must come back to
    // the caller as the fixture's calls check.
    void EnterFramed(uint32_t entry, uint32_t handler, std::vector<uint32_t> locals, uint32_t archive,
                     uint32_t second, uint32_t index) {
        PrepareCall({archive, second});
        const uint32_t head = ReadGuestU32(kpcr);
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, kSentinelEbp);
        ctx.ebp = ctx.esp;
        ctx.esp -= 12;
        WriteWords(ctx.esp, {head, handler, 0});
        WriteGuestU32(kpcr, ctx.esp);
        for (uint32_t word : locals) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, word);
        }
        WriteGuestU32(ctx.ebp - 16, ctx.esp - 12);
        ctx.esp -= 12;
        WriteWords(ctx.esp, {kSentinelEdi, kSentinelEsi, kSentinelEbx});
        ctx.edi = archive;
        ctx.esi = second;
        ctx.ebx = index;
        ctx.eax = 0xBADC0DE1;
        ctx.ecx = 0xBADC0DE2;
        ctx.edx = 0xBADC0DE3;
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop - 8);
        EXPECT_EQ(ctx.eax, archive);
        EXPECT_EQ(std::vector<uint32_t>({ctx.ebx, ctx.esi, ctx.edi, ctx.ebp}),
                  std::vector<uint32_t>({kSentinelEbx, kSentinelEsi, kSentinelEdi, kSentinelEbp}));
        EXPECT_EQ(ReadGuestU32(kpcr), head);
    }
    // The three-word serialiser's frame: the stored count n at [ebp-28].
    void EnterU32x3(uint32_t entry, uint32_t archive, uint32_t array, uint32_t n, uint32_t index) {
        EnterFramed(entry, 0x1a1560, {0, 0xBAD00014, 0xBAD00018, n}, archive, array, index);
    }
    std::vector<Frame> frames;
};

// Saved at version 62 with its end position, under its guard frame; loaded deferred (left
// on the archive, which goes on after the data), then through its vtable's slot 0, which
// puts the archive back; unloaded (storage released) and loaded again.
TEST_F(HoldersTest, Holder12SavedWithItsEndPositionThenLoadedDeferredAndBySlot0) {
    const uint32_t source = Holder(kHolder12Vtable, 3);
    const std::vector<uint32_t> words = Elements(source);
    uint32_t ar = Archive(false, 62, true);
    EXPECT_EQ(CallCdecl(kHolder12Serialize, {ar, source}), ar);
    const uint32_t end = 4 + 4 + 36;
    ASSERT_EQ(stream.size(), end);
    uint32_t stored_end;
    std::memcpy(&stored_end, stream.data(), 4);
    EXPECT_EQ(stored_end, end);
    EXPECT_EQ(cursor, end);
    EXPECT_EQ(Slots(), (std::vector<uint32_t>{10, 1, 10, 13, 1, 13}));
    EXPECT_EQ(ops[3].a, 0u);
    EXPECT_EQ(ops[5].a, end);
    EXPECT_EQ(frames, std::vector<Frame>(3, Frame{0x1a1570, 0}));

    WriteWords(kDeferSwitch, {1});
    const uint32_t h = Holder(kHolder12Vtable, 0);
    ar = Archive(true, 62, false);
    EXPECT_EQ(CallCdecl(kHolder12Serialize, {ar, h}), ar);
    EXPECT_EQ(Slots(), (std::vector<uint32_t>{1, 14, 13}));
    EXPECT_EQ(ReadGuestU32(h + 24), 0u);
    EXPECT_EQ(ReadGuestU32(h + 8), 4u);
    EXPECT_EQ(ReadGuestU32(h + 4), ar);
    EXPECT_EQ(cursor, end);

    cursor = 2;  // wherever the archive is, it returns there
    frames.clear();
    CallThiscall(ReadGuestU32(ReadGuestU32(h)), h);  // slot 0, read from the holder's vtable
    EXPECT_EQ(Elements(h), words);
    EXPECT_EQ(ReadGuestU32(h + 8), uint32_t(-4));
    EXPECT_EQ(ReadGuestU32(h + 12), 0u);
    EXPECT_EQ(ReadGuestU32(h + 16), 0x16u);
    EXPECT_EQ(cursor, 2u);
    EXPECT_EQ(frames, std::vector<Frame>(2, Frame{0x1a1530, 0}));
    ops.clear();
    CallThiscall(kHolder12Load, h);
    EXPECT_TRUE(ops.empty());

    // Each unload, then a reload: the second through the decode in the bytes before the
    // load, which runs all of it.
    for (auto [unload, load] : {std::pair{kHolder12Unload, kHolder12Load}, std::pair{kHolder12UnloadB, 0xb93eeu}}) {
        SCOPED_TRACE(testing::Message() << std::hex << unload);
        const uint32_t data = ReadGuestU32(h + 20);
        CallThiscall(unload, h);
        EXPECT_EQ(ReadWords(h + 24, 2), (std::vector<uint32_t>{0, 0}));
        EXPECT_FALSE(heap_blocks.count(data));
        EXPECT_EQ(ReadGuestU32(h + 8), 4u);
        CallThiscall(unload, h);
        EXPECT_EQ(ReadGuestU32(h + 8), 4u);
        cursor = 3;
        CallThiscall(load, h);
        EXPECT_EQ(Elements(h), words);
        EXPECT_EQ(ReadGuestU32(h + 8), uint32_t(-4));
        EXPECT_EQ(cursor, 3u);
    }

    // An empty holder (+8 = 0, never read from an archive) is neither loaded nor unloaded.
    const uint32_t empty = Holder(kHolder12Vtable, 1);
    const std::vector<uint32_t> kept = Elements(empty);
    WriteWords(empty + 4, {ar});
    ops.clear();
    for (uint32_t routine : {kHolder12Load, kHolder12Unload, kHolder12UnloadB}) CallThiscall(routine, empty);
    EXPECT_TRUE(ops.empty());
    EXPECT_EQ(Elements(empty), kept);
    EXPECT_EQ(ReadWords(empty + 8, 2), (std::vector<uint32_t>{0, 0x77}));
}

// With the deferral switch 0 the holder loads at once; version 61 and a save without the
// end-position switch write no end position; version 61 deferred attaches before the count
// and skips count x 12 bytes.
TEST_F(HoldersTest, Holder12ImmediateLoadVersion61AndNoEndWord) {
    WriteWords(kDeferSwitch, {0});
    const uint32_t source = Holder(kHolder12Vtable, 2);
    uint32_t ar = Archive(false, 62, true);
    CallCdecl(kHolder12Serialize, {ar, source});
    const uint32_t h = Holder(kHolder12Vtable, 0);
    ar = Archive(true, 62, false);
    CallCdecl(kHolder12Serialize, {ar, h});
    EXPECT_EQ(Elements(h), Elements(source));
    EXPECT_EQ(ReadGuestU32(h + 8), uint32_t(-4));
    EXPECT_EQ(cursor, stream.size());

    for (auto [version, saving] : {std::pair{61u, true}, std::pair{62u, false}}) {
        SCOPED_TRACE(version);
        ar = Archive(false, version, saving);
        CallCdecl(kHolder12Serialize, {ar, source});
        EXPECT_EQ(stream.size(), 4u + 24);
        uint32_t count;
        std::memcpy(&count, stream.data(), 4);
        EXPECT_EQ(count, 2u);
        EXPECT_EQ(Slots(), std::vector<uint32_t>{});  // the element serialiser alone
    }
    WriteWords(kDeferSwitch, {0x51});
    const uint32_t d = Holder(kHolder12Vtable, 0);
    ar = Archive(true, 61, false);
    CallCdecl(kHolder12Serialize, {ar, d});
    EXPECT_EQ(cursor, 4u + 2 * 12);
    EXPECT_EQ(Slots(), (std::vector<uint32_t>{14, kCompact, 10, 13}));
    EXPECT_EQ(ReadGuestU32(d + 8), 0u);
    EXPECT_EQ(ReadGuestU32(d + 24), 0u);

    // Version 61 read at once, the array 8 bytes into the archive: attached at its count,
    // loaded from there by slot 0 (which puts the archive back after the count), then the
    // seek past count x 12 bytes.
    WriteWords(kDeferSwitch, {0});
    std::vector<uint8_t> v61(8, 0x3C);
    v61.insert(v61.end(), stream.begin(), stream.end());
    stream = v61;
    const uint32_t e = Holder(kHolder12Vtable, 0);
    ar = Archive(true, 61, false);
    cursor = 8;
    CallCdecl(kHolder12Serialize, {ar, e});
    EXPECT_EQ(Elements(e), Elements(source));
    EXPECT_EQ(ReadGuestU32(e + 8), uint32_t(-8));
    EXPECT_EQ(Slots(), (std::vector<uint32_t>{14, kCompact, 10, 10, 13, 13, 13}));
    EXPECT_EQ(ops[4].a, 8u);
    EXPECT_EQ(ops[5].a, 12u);
    EXPECT_EQ(ops[6].a, 8u + 4 + 2 * 12);
    EXPECT_EQ(cursor, stream.size());
}

// The +1972 holder's serialiser writes its elements through the three-word serialiser under
// its own frame, and its holder loads them back.
TEST_F(HoldersTest, Holder12BThroughTheThreeWordSerialiser) {
    WriteWords(kDeferSwitch, {0});
    const uint32_t source = Holder(kVtable12, 2);
    uint32_t ar = Archive(false, 62, true);
    EXPECT_EQ(CallCdecl(kHolder12SerializeB, {ar, source}), ar);
    EXPECT_EQ(stream.size(), 4u + 4 + 24);
    EXPECT_EQ(frames, std::vector<Frame>(2, Frame{0x1a1590, 0}));
    const uint32_t h = Holder(kVtable12, 0);
    ar = Archive(true, 62, false);
    CallCdecl(kHolder12SerializeB, {ar, h});
    EXPECT_EQ(Elements(h), Elements(source));
    EXPECT_EQ(cursor, stream.size());
}

// Entered at the seek back of a save with the end position (both positions in the frame's
// locals): the seek back, the end position written over the placeholder, the seek past.
TEST_F(HoldersTest, Holder12JoinedAtTheSeekBack) {
    const uint32_t ar = Archive(false, 62, true);
    stream.assign(16, 0xAB);
    cursor = 16;
    // The end position 0x0C at [ebp-20], the placeholder's position 4 at [ebp-32].
    EnterFramed(0xb9933, 0x1a1570, {0, 0x0C, 0xBAD00018, 0xBAD0001C, 4}, ar, 0xBAD0C0DE, 0xBAD0BAD0);
    EXPECT_EQ(Slots(), (std::vector<uint32_t>{13, 1, 13}));
    EXPECT_EQ(ops[0].a, 4u);
    EXPECT_EQ(ops[2].a, 0x0Cu);
    EXPECT_EQ(std::vector<uint8_t>(stream.begin() + 4, stream.begin() + 8), (std::vector<uint8_t>{0x0C, 0, 0, 0}));
}

// Both forms write the placeholder's own position (the tell before it) and read the end
// position into a word set to 0 first: saved at position 8, then loaded deferred over a
// stack whose words are not 0.
TEST_F(HoldersTest, ThePlaceholderHoldsItsPositionAndTheEndWordStartsAt0) {
    std::vector<uint32_t> before;  // the word at each 4-byte transfer's address as it is called
    WriteWords(vtable + 4, {FakeAt(Stdcall(2, [this, &before](GuestContext*, const std::vector<uint32_t>& a) {
                   ops.push_back({1, a[0], a[1]});
                   if (a[1] == 4) before.push_back(ReadGuestU32(a[0]));
                   Move(a[0], a[1]);
                   return 0u;
               }))});
    WriteWords(kDeferSwitch, {1});
    struct Form {
        uint32_t serialize, source, loaded;
    };
    const Form forms[] = {{kHolder12Serialize, Holder(kHolder12Vtable, 2), Holder(kHolder12Vtable, 0)},
                          {kSerialize16, Container16(kVtable16, 2), Container16(kVtable16, 0)}};
    for (const Form& f : forms) {
        SCOPED_TRACE(testing::Message() << std::hex << f.serialize);
        const uint32_t saver = Archive(false, 62, true), loader = Archive(true, 62, false);
        loading = false;
        stream.assign(8, 0x3C);
        cursor = 8;
        before.clear();
        CallCdecl(f.serialize, {saver, f.source});
        ASSERT_FALSE(before.empty());
        EXPECT_EQ(before.front(), 8u) << "the placeholder is the position it is written at";
        const uint32_t end = uint32_t(stream.size());
        for (uint32_t a = kStackTop - 0x400; a < kStackTop; a += 4) WriteGuestU32(a, 0xD1E0D1E0);
        loading = true;
        cursor = 8;
        before.clear();
        CallCdecl(f.serialize, {loader, f.loaded});
        EXPECT_EQ(before, std::vector<uint32_t>{0}) << "the end position is read into a word set to 0";
        EXPECT_EQ(cursor, end);
    }
}

// The arrays of three u16 or u32 words: a load empties to exactly the count, zeroes each
// new element before its words are read (each word seen 0 just before its read), under
// try level 0, the stored count read into the frame's [ebp-28]; a save moves each
// element's three words in order, its count straight from the array.
TEST_F(HoldersTest, ThreeWordArraysZeroNewElementsAndSizeExactly) {
    std::vector<uint32_t> before, count_words;
    std::vector<Frame> transfer_frames;
    Fake(kCompactIndex, Cdecl(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             count_words.push_back(a[1] - c->ebp);
             Move(a[1], 4);
             ops.push_back({kCompact, a[1], ReadGuestU32(a[1])});
             return a[0];
         }));
    WriteWords(vtable + 4, {FakeAt(Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
                   ops.push_back({1, a[0], a[1]});
                   before.push_back(a[1] == 2 ? ReadGuestU16(a[0]) : ReadGuestU32(a[0]));
                   transfer_frames.push_back(Innermost());
                   Move(a[0], a[1]);
                   return 0u;
               }))});
    struct Row {
        uint32_t entry, word, handler;
    } rows[] = {{kU16x3, 2, 0x1a14d0}, {kU32x3, 4, 0x1a1560}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.entry);
        stream.clear();
        Put32(stream, 3);
        for (uint32_t i = 0; i < 9; ++i) {
            const uint32_t w = 0xC0C10000 + 0x101 * i;
            stream.insert(stream.end(), reinterpret_cast<const uint8_t*>(&w), reinterpret_cast<const uint8_t*>(&w) + r.word);
        }
        const uint32_t old = Block(12 * 5);
        for (uint32_t i = 0; i < 60; i += 4) WriteWords(old + i, {0xEEEE0000 + i});
        const uint32_t array = MakeArray(old, 2, 5);
        uint32_t ar = Archive(true, 62, false);
        before.clear();
        transfer_frames.clear();
        count_words.clear();
        EXPECT_EQ(CallCdecl(r.entry, {ar, array}), ar);
        EXPECT_EQ(count_words, std::vector<uint32_t>{0u - 28});
        EXPECT_EQ(handlers, std::vector<uint32_t>{r.handler});  // at the byte-count report
        EXPECT_EQ(ReadWords(array + 4, 2), (std::vector<uint32_t>{3, 3}));
        EXPECT_EQ(before, std::vector<uint32_t>(9, 0));
        EXPECT_EQ(transfer_frames, std::vector<Frame>(9, Frame{r.handler, 0}));
        EXPECT_EQ(cursor, stream.size());
        const std::vector<uint8_t> loaded = stream;

        ar = Archive(false, 62, false);
        transfer_frames.clear();
        EXPECT_EQ(CallCdecl(r.entry, {ar, array}), ar);
        EXPECT_EQ(ops[1], (ArchiveOp{kCompact, array + 4, 3}));
        EXPECT_EQ(stream, loaded);
        EXPECT_EQ(transfer_frames, std::vector<Frame>(9, Frame{r.handler, kNoTry}));
        // Element i's word k at i x (3 words) + k words: the offsets run on word by word.
        std::vector<uint32_t> offsets, want;
        for (const ArchiveOp& op : ops)
            if (op.slot == 1) offsets.push_back(op.a - ReadGuestU32(array));
        for (uint32_t k = 0; k < 9; ++k) want.push_back(k * r.word);
        EXPECT_EQ(offsets, want);
    }
}

// Stored counts that are negative or whose array reaches 2^31 bytes end the load, naming the
// routine: the three-word arrays' and the holder's at version 61.
TEST_F(HoldersTest, StoredCountsOutOfRangeEndTheLoad) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    struct Row {
        uint32_t entry, version, count;
        const char* report;
    } rows[] = {{kU32x3, 62, 0xFFFFFFFF, "000B9560.*dyn_array_u32x3_serialize.*-1 of 12-byte"},
                {kU32x3, 62, 178956971, "000B9560.*dyn_array_u32x3_serialize"},
                {kU16x3, 62, 357913942, "000B9080.*dyn_array_u16x3_serialize"},
                {kHolder12Serialize, 61, 0xFFFFFFFF, "000B9840.*array_holder12_serialize"},
                {kHolder12Serialize, 61, 178956971, "000B9840.*array_holder12_serialize"}};
    for (const Row& r : rows) {
        stream.clear();
        Put32(stream, r.count);
        const uint32_t target = r.entry == kHolder12Serialize ? Holder(kHolder12Vtable, 0) : MakeArray(0, 0, 0);
        const uint32_t ar = Archive(true, r.version, false);
        EXPECT_DEATH(CallCdecl(r.entry, {ar, target}), r.report);
    }
}

// The three-word serialiser entered at the heads of its loops: the loading loop appends
// from the index on (growing by the common rule when the count passes the capacity), the
// pass over the old elements goes on to size the array exactly, the saving loop saves from
// the index on.
TEST_F(HoldersTest, ThreeWordSerialiserEntriesAtItsLoopHeads) {
    stream.clear();
    for (uint32_t i = 0; i < 6; ++i) Put32(stream, 0xF00D0000 + i);
    uint32_t data = Block(24);
    for (uint32_t i = 0; i < 6; ++i) WriteWords(data + 4 * i, {0xE0E00000 + i});
    uint32_t array = MakeArray(data, 2, 2);
    EnterU32x3(0xb95ff, Archive(true, 62, false), array, 3, 1);
    EXPECT_EQ(ReadWords(array + 4, 2), (std::vector<uint32_t>{4, 36}));
    std::vector<uint32_t> want;
    for (uint32_t i = 0; i < 6; ++i) want.push_back(0xE0E00000 + i);
    for (uint32_t i = 0; i < 6; ++i) want.push_back(0xF00D0000 + i);
    EXPECT_EQ(ReadWords(ReadGuestU32(array), 12), want);

    array = MakeArray(Block(60), 5, 5);
    EnterU32x3(0xb95d5, Archive(true, 62, false), array, 2, 0);
    EXPECT_EQ(ReadWords(array + 4, 2), (std::vector<uint32_t>{2, 2}));
    EXPECT_EQ(ReadWords(ReadGuestU32(array), 6), (std::vector<uint32_t>(want.begin() + 6, want.end())));

    data = Block(36);
    for (uint32_t i = 0; i < 9; ++i) WriteWords(data + 4 * i, {0xE5E50000 + i});
    array = MakeArray(data, 3, 3);
    EnterU32x3(0xb9678, Archive(false, 62, false), array, 0xBAD0BAD0, 1);
    ASSERT_EQ(stream.size(), 24u);
    for (uint32_t i = 0; i < 6; ++i) {
        uint32_t w;
        std::memcpy(&w, &stream[4 * i], 4);
        EXPECT_EQ(w, 0xE5E50003 + i);
    }
}

// The vertex serialiser's order: the position, the influence count, +144, +148, the two u32
// arrays (the second through the archive the first returns), then four influences for a
// count of 1.
TEST_F(HoldersTest, WeightedVertexSerialiserOrder) {
    std::vector<std::vector<uint32_t>> seen;
    WriteWords(vtable + 4, {FakeAt(Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                   seen.push_back({1, c->ecx, a[0], a[1]});
                   return 0u;
               }))});
    Fake(kDynArrayC, Cdecl(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
             seen.push_back({kDynArrayC, a[0], a[1]});
             return 0x0A2C0A2Cu;
         }));
    Fake(kInfluenceSerialize, Cdecl(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
             seen.push_back({kInfluenceSerialize, a[0], a[1]});
             return 0x0B2C0B2Cu;
         }));
    const uint32_t v = AllocData(176), ar = Archive(false, 62, false);
    WriteWords(v + 12, {1});
    EXPECT_EQ(CallCdecl(kVertexSerialize, {ar, v}), ar);
    std::vector<std::vector<uint32_t>> want;
    for (uint32_t at : {0u, 4u, 8u, 12u, 144u, 148u}) want.push_back({1, ar, v + at, 4});
    want.push_back({kDynArrayC, ar, v + 152});
    want.push_back({kDynArrayC, 0x0A2C0A2C, v + 164});
    for (uint32_t j = 0; j < 4; ++j) want.push_back({kInfluenceSerialize, ar, v + 16 + 32 * j});
    EXPECT_EQ(seen, want);
}

// The removers: each element of the range destroyed from the first (a vertex's +164 array
// under state 0 of its frame, then +152), then the range removed; an empty range destroys
// nothing. A bad index or range stops at its line.
TEST_F(HoldersTest, RemoversDestroyTheRangeAscending) {
    const uint32_t vertices = Block(176 * 4);
    for (uint32_t i = 0; i < 176 * 4; i += 4) WriteWords(vertices + i, {0x76760000 + i});
    const uint32_t array = MakeArray(vertices, 4, 4);
    CallThiscall(kVertexRemove, array, {1, 2});
    const uint32_t v1 = vertices + 176, v2 = vertices + 352;
    EXPECT_EQ(destroyed, (std::vector<uint32_t>{v1 + 164, v1 + 152, v2 + 164, v2 + 152}));
    EXPECT_EQ(destroy_frames, (std::vector<Frame>{{0x1a149e, 0}, {0x1a149e, kNoTry}, {0x1a149e, 0}, {0x1a149e, kNoTry}}));
    EXPECT_EQ(ReadGuestU32(array + 4), 2u);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(array)), 0x76760000u);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(array) + 176), 0x76760000u + 3 * 176);
    destroyed.clear();
    CallThiscall(kVertexRemove, array, {2, 0});
    EXPECT_TRUE(destroyed.empty());
    EXPECT_EQ(ReadGuestU32(array + 4), 2u);

    const uint32_t elements = Block(48), list = MakeArray(elements, 3, 3);
    CallThiscall(kElement16Remove, list, {0, 3});
    EXPECT_EQ(destroyed, (std::vector<uint32_t>{elements + 4, elements + 20, elements + 36}));
    EXPECT_EQ(ReadGuestU32(list + 4), 0u);
    EXPECT_TRUE(asserts.empty());

    Fake(0x31720, Cdecl(3, [](GuestContext*, const std::vector<uint32_t>& a) {
             std::fprintf(stderr, "assert %x %x %u\n", a[0], a[1], a[2]);
             std::_Exit(3);
             return 0u;
         }));
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    const struct {
        int32_t index, number;
        const char* report;
    } checks[] = {{-1, 1, "assert 2298d4 2298e0 501"}, {3, 0, "assert 2298c4 2298e0 502"},
                  {1, 2, "assert 2298ac 2298e0 503"}};
    for (uint32_t remover : {kVertexRemove, kElement16Remove}) {
        const uint32_t a = MakeArray(Block(176 * 2), 2, 2);
        for (const auto& c : checks)
            EXPECT_DEATH(CallThiscall(remover, a, {uint32_t(c.index), uint32_t(c.number)}), c.report) << c.index;
    }
    // The +1972 holder's array destructor stops at line 502 on a negative count.
    EXPECT_DEATH(CallThiscall(kElem12Destroy, MakeArray(Block(12), 0xFFFFFFFF, 1)), "assert 2298c4 2298e0 502");
}

// The +1848 holder's destructor: its vtable, detached from its archive under state 1 when it
// has one, then its array destroyed; the +1972 holder's array destructor empties and frees.
TEST_F(HoldersTest, Holder12DestroyAndTheElementArrayDestructor) {
    std::vector<std::pair<uint32_t, Frame>> seen;
    WriteWords(vtable + 60, {FakeAt(Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
                   seen.push_back({a[0], Innermost()});
                   return 0u;
               }))});
    Fake(kDestroy12, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             seen.push_back({c->ecx, Innermost()});
             return 0u;
         }));
    for (bool attached : {true, false}) {
        SCOPED_TRACE(attached);
        seen.clear();
        const uint32_t h = Holder(0x1234, 1);
        WriteWords(h + 4, {attached ? Archive(false, 62, false) : 0u});
        CallThiscall(kHolder12Destroy, h);
        EXPECT_EQ(ReadGuestU32(h), kHolder12Vtable);
        std::vector<std::pair<uint32_t, Frame>> want;
        if (attached) want.push_back({h, {0x1a1507, 1}});
        want.push_back({h + 20, {0x1a1507, kNoTry}});
        EXPECT_EQ(seen, want);
    }
    const uint32_t data = Block(24), array = MakeArray(data, 2, 2);
    CallThiscall(kElem12Destroy, array);
    EXPECT_EQ(Array(array), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_FALSE(heap_blocks.count(data));
    EXPECT_TRUE(asserts.empty());
}

// The funclet pairs of the guarded routines, as the runtime enters them (ebp = the guarded
// frame): the caught text thrown again from its throw slot, returning to the name funclet
// behind; the name funclet appends the routine's name and rethrows.
TEST_F(HoldersTest, GuardFunclets) {
    const struct {
        uint32_t rethrow, catch_slot, throw_slot, name_text;
    } rows[] = {{0xb91ed, 24, 20, 0x24df00}, {0xb9324, 28, 20, 0x24df14}, {0xb93c2, 24, 20, 0x24df4c},
                {0xb9480, 24, 20, 0x24df74}, {0xb96c5, 24, 20, 0x24df98}, {0xb9996, 28, 24, 0x24dfac},
                {0xb9a32, 24, 20, 0x24dfd0}};
    const uint32_t ebp = kStackTop - 0x40;
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.rethrow);
        for (uint32_t slot = 16; slot <= 32; slot += 4) WriteWords(ebp - slot, {0x51070000 + slot});
        WriteWords(ebp - r.catch_slot, {0x7E470000 + r.catch_slot});
        history.clear();
        GuestThrowReachedHost t = EnterUntilThrow(r.rethrow, ebp, ebp - 0x80);
        EXPECT_TRUE(history.empty());
        EXPECT_EQ(t.object, ebp - r.throw_slot);
        EXPECT_EQ(ReadGuestU32(ebp - r.throw_slot), 0x7E470000 + r.catch_slot);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        const uint32_t name = r.rethrow + 0x14;
        EXPECT_EQ(t.return_address, name);
        t = EnterUntilThrow(name, ebp, ebp - 0x80);
        ExpectLines(history, {{0x229994, r.name_text}});
        EXPECT_EQ(t.object, 0u);
        EXPECT_EQ(t.return_address, name + 0x1b);
    }
}

}  // namespace TW_TEST_FILE_ID

