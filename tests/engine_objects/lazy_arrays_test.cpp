// The lazily loaded array containers through an archive that seeks over one byte stream:
// the saved form (end position, then the elements), deferred and immediate loads, the load
// operation, unload and reload, version 61's skip by count and size, refused counts, the
// element arrays' exact capacity and new-element state, and the destructors.
#include "record_serialisation/recording_archive.h"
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
    std::vector<uint32_t> destroyed, seek_guards;
    std::vector<std::vector<uint32_t>> destroy_guards;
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
// and skips by its own element size at version 61.
TEST_F(LazyArraysTest, Object360Containers) {
    struct Row {
        uint32_t entry, elements, size;
    } rows[] = {{0xaf050, 0x64930, 4}, {0xaf750, 0x66020, 12}, {0xaf8e0, 0x663d0, 36}, {0xafa70, 0x667d0, 8}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.entry);
        uint32_t got = 0;
        Fake(r.elements, Cdecl(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
                 got = a[1];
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

}  // namespace TW_TEST_FILE_ID
