// The geometry source file's array serialisers and four-word records through a recording
// archive, against streams laid out by hand: save, load and walk with 0, 1 and 3 elements,
// the exact capacity of a load, new elements constructed before they are read, the
// name-pair entry's order, the calls' return addresses, refused stored counts, and the
// sphere's radius by file version.
#include <bit>

#include "engine/height_grid/recording_archive.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kFourWords = 0xae280, kSphere = 0xae2c0, kClear = 0xae440;
constexpr uint32_t kBoxArray = 0xaef00, kRefArray = 0xaf1e0, kArray16 = 0xaf310, kArray4 = 0xaf4b0,
                   kValueNameArray = 0xaf5e0, kEntry = 0xafc00, kEntryEmpty = 0xafc60, kEntryArray = 0xafcb0;
constexpr uint32_t kBoxSerialize = 0x62a70, kEntryDestroy = 0x65e20;

struct RecordArraysTest : ArchiveFixture {
    void SetUp() override {
        ArchiveFixture::SetUp();
        auto move = [this](uint32_t address, uint32_t size) { MoveBytes(address, size); };
        // Slot 5 also notes the name text of the innermost guard.
        WriteWords(vtable + 20, {FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       ops.push_back({5, a[0], a[1]});
                       guard_names.push_back(ReadGuestU32(ReadGuestU32(kpcr) + 8));
                       return 0u;
                   }))});
        WriteWords(vtable + 24, {FakeAt(Stdcall(1, [this, move](GuestContext* c, const std::vector<uint32_t>& a) {
                       ops.push_back({6, a[0]});
                       move(a[0], 4);
                       return c->ecx;
                   }))});
        Fake(kBoxSerialize, Cdecl(2, [this, move](GuestContext*, const std::vector<uint32_t>& a) {
                 ops.push_back({50, a[1]});
                 move(a[1], 28);
                 return a[0];
             }));
        Fake(kEntryDestroy, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 destroyed.push_back(c->ecx);
                 return 0u;
             }));
        for (uint32_t t : {0x24d258u, 0x24d288u, 0x24d29cu, 0x24d2b0u, 0x24d2c4u, 0x24d32cu, 0x229994u})
            WriteText(t, "name text");
    }
    // Storage the allocator knows, as if it had handed it out.
    uint32_t Block(uint32_t size) {
        const uint32_t b = AllocData(size);
        heap_blocks[b] = size;
        return b;
    }
    // An array whose storage holds `n` elements of `size` bytes, each byte distinct.
    uint32_t Filled(uint32_t n, uint32_t size, uint8_t seed) {
        const uint32_t data = n == 0 ? 0 : Block(n * size);
        for (uint32_t i = 0; i < n * size; ++i) WriteGuestU8(data + i, static_cast<uint8_t>(seed + 7 * i));
        return MakeArray(data, n, n + 2);
    }
    std::vector<uint8_t> Data(uint32_t array, uint32_t size) {
        const uint8_t* p = static_cast<const uint8_t*>(GuestPtr(ReadGuestU32(array)));
        return {p, p + ReadGuestU32(array + 4) * size};
    }
    std::vector<uint32_t> guard_names, destroyed;
};

struct Member {
    uint32_t entry, size, name_text;
    std::vector<std::pair<int, uint32_t>> step;  // (slot, offset or length) per element: the calls it makes
};

// Each member saved, loaded back and walked with 0, 1 and 3 elements: the stream is the
// compact count and each element's bytes in order, a load reserves exactly N.
TEST_F(RecordArraysTest, MembersSaveLoadAndWalk) {
    const Member members[] = {
        {kBoxArray, 28, 0x24d258, {{50, 0}}},
        {kRefArray, 4, 0x24d288, {{6, 0}}},
        {kArray16, 16, 0x24d29c, {{1, 0}, {1, 4}, {1, 8}, {1, 12}}},
        {kArray4, 4, 0x24d2b0, {{1, 0}}},
        {kValueNameArray, 8, 0x24d2c4, {{1, 0}, {7, 4}}},
    };
    for (const Member& m : members) {
        for (uint32_t n : {0u, 1u, 3u}) {
            SCOPED_TRACE(testing::Message() << std::hex << m.entry << " n=" << n);
            const uint32_t source = Filled(n, m.size, static_cast<uint8_t>(m.entry));
            uint32_t ar = Archive(false);
            guard_names.clear();
            EXPECT_EQ(CallCdecl(m.entry, {ar, source}), ar);
            // Expected calls and stream, from the layout.
            std::vector<ArchiveOp> want = {{5, n * m.size, (n + 2) * m.size}, {kCompact, source + 4, n}};
            std::vector<uint8_t> bytes;
            Put32(bytes, n);
            const uint32_t data = ReadGuestU32(source);
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t e = data + i * m.size;
                for (auto [slot, off] : m.step) {
                    if (slot == 1) want.push_back({1, e + off, 4});
                    else want.push_back({slot, e + off});
                }
                const uint8_t* p = static_cast<const uint8_t*>(GuestPtr(e));
                bytes.insert(bytes.end(), p, p + m.size);
            }
            EXPECT_EQ(ops, want);
            EXPECT_EQ(stream, bytes);
            EXPECT_EQ(guard_names, std::vector<uint32_t>{m.name_text});

            // Loaded into an array that held 2 other elements with room for 4.
            const uint32_t target = Filled(2, m.size, 0x90);
            ar = Archive(true);
            EXPECT_EQ(CallCdecl(m.entry, {ar, target}), ar);
            EXPECT_EQ(ReadGuestU32(target + 4), n);
            EXPECT_EQ(ReadGuestU32(target + 8), n);  // exactly N, never grown
            EXPECT_EQ(Data(target, m.size), Data(source, m.size));
            EXPECT_EQ(ops.front(), (ArchiveOp{5, 2 * m.size, 4 * m.size}));
            EXPECT_EQ(cursor, stream.size());
            if (HasFailure()) return;
        }
    }
}

// An entry: name, name, two words, its value-name array, then the f32 at +16.
TEST_F(RecordArraysTest, NamePairEntryWritesItsWeightAfterItsArray) {
    const uint32_t values = Filled(2, 8, 0x31);
    const uint32_t entry = AllocData(32);
    WriteWords(entry, {0x4E41, 0x4E42, 0x5701, 0x5702, std::bit_cast<uint32_t>(2.75f)});
    std::memcpy(GuestPtr(entry + 20), GuestPtr(values), 12);
    const uint32_t ar = Archive(false);
    EXPECT_EQ(CallCdecl(kEntry, {ar, entry}), ar);
    std::vector<uint8_t> bytes;
    for (uint32_t w : {0x4E41u, 0x4E42u, 0x5701u, 0x5702u, 2u}) Put32(bytes, w);
    const std::vector<uint8_t> items = Data(values, 8);
    bytes.insert(bytes.end(), items.begin(), items.end());
    Put32(bytes, std::bit_cast<uint32_t>(2.75f));
    EXPECT_EQ(stream, bytes);
}

// The entry array: a load destroys the old entries through the entry destructor, reserves
// exactly N, and each new entry's value array starts empty (its byte report is 0, 0).
TEST_F(RecordArraysTest, NamePairEntryArrayRoundTrip) {
    for (uint32_t n : {0u, 1u, 3u}) {
        SCOPED_TRACE(n);
        const uint32_t source = MakeArray(n ? Block(32 * n) : 0, n, n);
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t e = ReadGuestU32(source) + 32 * i;
            WriteWords(e, {0x100 + i, 0x200 + i, 0x300 + i, 0x400 + i, std::bit_cast<uint32_t>(1.5f + i)});
            const uint32_t values = Filled(i, 8, static_cast<uint8_t>(0x40 + i));
            std::memcpy(GuestPtr(e + 20), GuestPtr(values), 12);
        }
        uint32_t ar = Archive(false);
        CallCdecl(kEntryArray, {ar, source});
        EXPECT_EQ(guard_names.front(), 0x24d32cu);

        // The old entries hold garbage: their value arrays must not be read by the load.
        const uint32_t target = Filled(2, 32, 0xE0);
        const uint32_t old_data = ReadGuestU32(target);
        destroyed.clear();
        ar = Archive(true);
        CallCdecl(kEntryArray, {ar, target});
        EXPECT_EQ(destroyed, (std::vector<uint32_t>{old_data, old_data + 32}));
        EXPECT_EQ(ReadGuestU32(target + 4), n);
        EXPECT_EQ(ReadGuestU32(target + 8), n);
        EXPECT_EQ(cursor, stream.size());
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t e = ReadGuestU32(target) + 32 * i;
            EXPECT_EQ(ReadGuestU32(e + 12), 0x400 + i);
            EXPECT_EQ(ReadGuestU32(e + 16), std::bit_cast<uint32_t>(1.5f + i));
            EXPECT_EQ(ReadGuestU32(e + 24), i);
        }
        // Each entry's value array reported empty bytes before it was read.
        uint32_t reports = 0;
        for (const ArchiveOp& op : ops) {
            if (op.slot == 5 && reports++ > 0) {
                EXPECT_EQ(op, (ArchiveOp{5, 0, 0}));
            }
        }
        EXPECT_EQ(reports, n + 1);
    }
}

// A loaded element is constructed before it is read, though the storage it lands in held
// old elements: a value-name pair's name word is 0, and an entry is zero but for +16 = 30.0,
// when the archive's name slot first reaches them.
TEST_F(RecordArraysTest, LoadedElementsAreConstructedBeforeTheyAreRead) {
    uint32_t target = 0;
    std::vector<std::vector<uint32_t>> seen;  // at each name transfer into the target's storage
    uint32_t element_size = 0, name_offset = 0;
    WriteWords(vtable + 28, {FakeAt(Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
                   const uint32_t at = loading ? a[0] - ReadGuestU32(target) : ~0u;
                   if (at < element_size * ReadGuestU32(target + 8) && at % element_size == name_offset)
                       seen.push_back(ReadWords(a[0] - name_offset, element_size / 4));
                   MoveBytes(a[0], 4);
                   return 0u;
               }))});
    // Value-name pairs: the name at +4, the pair's second word.
    element_size = 8, name_offset = 4;
    const uint32_t pairs = Filled(3, 8, 0x31);
    CallCdecl(kValueNameArray, {Archive(false), pairs});
    target = Filled(2, 8, 0x90);
    CallCdecl(kValueNameArray, {Archive(true), target});
    ASSERT_EQ(seen.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(seen[i][1], 0u) << i;  // +0 is read before the name
    EXPECT_EQ(Data(target, 8), Data(pairs, 8));

    // Entries: the first name at +0, each seen whole.
    element_size = 32, name_offset = 0;
    const uint32_t entries = MakeArray(Block(3 * 32), 3, 3);
    for (uint32_t i = 0; i < 3; ++i)
        WriteWords(ReadGuestU32(entries) + 32 * i, {0x100 + i, 0x200 + i, 0x300 + i, 0x400 + i, 0x4B00 + i, 0, 0, 0});
    CallCdecl(kEntryArray, {Archive(false), entries});
    target = Filled(2, 32, 0xE0);
    seen.clear();
    CallCdecl(kEntryArray, {Archive(true), target});
    EXPECT_EQ(seen, std::vector<std::vector<uint32_t>>(3, {0, 0, 0, 0, 0x41f00000, 0, 0, 0}));
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(target) + 32 * 2 + 16), 0x4B02u);
}

// The empty routine: every entry destroyed, count 0, max = the capacity.
TEST_F(RecordArraysTest, NamePairEntryEmptyKeepsTheCapacity) {
    const uint32_t array = Filled(3, 32, 0x11);
    const uint32_t data = ReadGuestU32(array);
    allocator_calls.clear();
    CallThiscall(kEntryEmpty, array, {7});
    EXPECT_EQ(destroyed, (std::vector<uint32_t>{data, data + 32, data + 64}));
    EXPECT_EQ(ReadGuestU32(array + 4), 0u);
    EXPECT_EQ(ReadGuestU32(array + 8), 7u);
    // The storage reallocated for seven 32-byte entries.
    ASSERT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(allocator_calls[0].slot, 1);
    EXPECT_EQ(allocator_calls[0].block, data);
    EXPECT_EQ(allocator_calls[0].size, 7u * 32);
    EXPECT_EQ(ReadGuestU32(array), allocator_calls[0].result);
}

// Every call a serialiser makes returns inside the routine that makes it, saving and
// loading: a member's own calls inside the member; the name-pair entry array's also inside
// the entry serialiser, the value-name array and the emptying, which it calls.
TEST_F(RecordArraysTest, CallsReturnInsideTheirRoutines) {
    std::vector<uint32_t> returns;
    const auto note = [&](GuestContext* c) { returns.push_back(ReadGuestU32(c->esp)); };
    using Args = std::vector<uint32_t>;
    WriteWords(vtable + 4, {FakeAt(Stdcall(2, [&](GuestContext* c, const Args& a) {
                   note(c);
                   MoveBytes(a[0], a[1]);
                   return 0u;
               }))});
    WriteWords(vtable + 20, {FakeAt(Stdcall(2, [&](GuestContext* c, const Args&) {
                   note(c);
                   return 0u;
               }))});
    for (uint32_t slot : {24u, 28u})
        WriteWords(vtable + slot, {FakeAt(Stdcall(1, [&](GuestContext* c, const Args& a) {
                       note(c);
                       MoveBytes(a[0], 4);
                       return c->ecx;
                   }))});
    Fake(kCompactIndex, Cdecl(2, [&](GuestContext* c, const Args& a) {
             note(c);
             MoveBytes(a[1], 4);
             return a[0];
         }));
    Fake(kBoxSerialize, Cdecl(2, [&](GuestContext* c, const Args& a) {
             note(c);
             MoveBytes(a[1], 28);
             return a[0];
         }));
    Fake(kEntryDestroy, Stdcall(0, [&](GuestContext* c, const Args&) {
             note(c);
             return 0u;
         }));
    using Range = std::pair<uint32_t, uint32_t>;  // entry, the first funclet or routine after it
    const Range value_names{kValueNameArray, 0xaf711}, entry{kEntry, kEntryEmpty}, empty{kEntryEmpty, kEntryArray};
    const struct {
        Range own;
        uint32_t size;
        std::vector<Range> called;
    } rows[] = {{{kBoxArray, 0xaf014}, 28, {}},   {{kRefArray, 0xaf2da}, 4, {}},
                {{kArray16, 0xaf472}, 16, {}},    {{kArray4, 0xaf5ae}, 4, {}},
                {value_names, 8, {}},             {{kEntryArray, 0xafde4}, 32, {entry, value_names, empty}}};
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.own.first);
        const uint32_t source = MakeArray(Block(2 * r.size), 2, 2);
        for (uint32_t k = 0; k < 2 * r.size; k += 4) WriteWords(ReadGuestU32(source) + k, {0});
        returns.clear();
        CallCdecl(r.own.first, {Archive(false), source});
        CallCdecl(r.own.first, {Archive(true), Filled(2, r.size, 0)});
        ASSERT_GT(returns.size(), 6u);
        for (uint32_t at : returns) {
            bool inside = at > r.own.first && at < r.own.second;
            for (const Range& c : r.called) inside |= at > c.first && at < c.second;
            EXPECT_TRUE(inside) << std::hex << at;
        }
    }
}

// Stored counts that are negative or reach 2^31 bytes end the load naming the routine.
TEST_F(RecordArraysTest, RefusesOutOfRangeCounts) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    struct Row {
        uint32_t entry, size;
        int32_t count;
        const char* pattern;
    } rows[] = {
        {kArray4, 4, -1, "000AF4B0.*dyn_array_serialize_4_b.*-1"},
        {kEntryArray, 32, int32_t((1u << 31) / 32), "000AFCB0.*dyn_array_name_pair_entry_serialize"},
        {kBoxArray, 28, int32_t((1u << 31) / 28 + 1), "000AEF00.*dyn_array_box_serialize"},
    };
    for (const Row& r : rows) {
        stream.clear();
        Put32(stream, uint32_t(r.count));
        const uint32_t ar = Archive(true), target = Filled(0, r.size, 0);
        EXPECT_DEATH(CallCdecl(r.entry, {ar, target}), r.pattern);
    }
}

// Four words in order; the sphere's radius only from version 62; the clear.
TEST_F(RecordArraysTest, FourWordRecords) {
    const uint32_t record = AllocData(16);
    WriteWords(record, {0xA1, 0xA2, 0xA3, 0xA4});
    uint32_t ar = Archive(false);
    EXPECT_EQ(CallCdecl(kFourWords, {ar, record}), ar);
    EXPECT_EQ(ops, (std::vector<ArchiveOp>{{1, record, 4}, {1, record + 4, 4}, {1, record + 8, 4},
                                           {1, record + 12, 4}}));

    for (uint32_t version : {61u, 62u}) {
        SCOPED_TRACE(version);
        stream.clear();
        for (uint32_t w : {0xB1u, 0xB2u, 0xB3u, 0xB4u}) Put32(stream, w);
        WriteWords(record, {1, 2, 3, 0x5EED});
        ar = Archive(true);
        WriteWords(ar + 4, {version});
        EXPECT_EQ(CallCdecl(kSphere, {ar, record}), ar);
        EXPECT_EQ(ReadGuestU32(record + 8), 0xB3u);
        EXPECT_EQ(ReadGuestU32(record + 12), version == 62 ? 0xB4u : 0x5EEDu);
        EXPECT_EQ(cursor, version == 62 ? 16u : 12u);
    }
    // Version 0x80000000 is negative: no radius.
    ar = Archive(false);
    WriteWords(ar + 4, {0x80000000u});
    CallCdecl(kSphere, {ar, record});
    EXPECT_EQ(ops.size(), 3u);

    WriteWords(record, {0xC1, 0xC2, 0xC3, 0xC4});
    EXPECT_EQ(CallStdcall(kClear, {record, 0xD1, 0xD2}), record);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(ReadGuestU32(record + 4 * i), 0u);
}

}  // namespace TW_TEST_FILE_ID
