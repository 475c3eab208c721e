// The model's element record serialisers through a recording archive: each record's call
// order and codings against its layout, the chaining through the archive that a reference,
// name or compact call returns, the version-dependent node fields, the bits cleared on load
// only, and refused point counts.
#include "engine/height_grid/recording_archive.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kZone = 0xb0730, kElem20 = 0xb07d0, kElem40 = 0xb0880, kElem88 = 0xb0970, kElem32 = 0xb0a00,
                   kPolygon = 0xb0a90, kNode = 0xb0c80, kElem16 = 0xb0e40, kPolygonForward = 0x93ff0;

struct Call {
    int slot;
    uint32_t archive, address, length;
    bool operator==(const Call&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Call& c) {
    return o << "{" << c.slot << " " << std::hex << c.archive << " +" << c.address << " " << c.length << "}";
}

struct ModelRecordsTest : ArchiveFixture {
    void SetUp() override {
        ArchiveFixture::SetUp();
        // Reference, name and compact calls return the next archive of the chain, so a call
        // made on the wrong archive shows.
        WriteWords(vtable + 4, {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       calls.push_back({1, c->ecx, a[0] - record, a[1]});
                       guards.push_back(GuardName());
                       Move(a[0], a[1]);
                       return 0xBADu;
                   }))});
        WriteWords(vtable + 24, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       calls.push_back({6, c->ecx, a[0] - record, 0});
                       guards.push_back(GuardName());
                       Move(a[0], 4);
                       return Chain(c->ecx);
                   }))});
        WriteWords(vtable + 28, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       calls.push_back({7, c->ecx, a[0] - record, 0});
                       Move(a[0], 4);
                       return Chain(c->ecx);
                   }))});
        Fake(kCompactIndex, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 calls.push_back({kCompact, a[0], a[1] - record, 0});
                 guards.push_back(GuardName());
                 Move(a[1], 4);
                 return Chain(a[0]);
             }));
        record = AllocData(912);
        for (uint32_t i = 0; i < 912; i += 4) WriteWords(record + i, {0x51000000 + i});
        for (uint32_t t = 0x24d474; t <= 0x24d508; t += 4) WriteWords(t, {0x7E000000 + t});
    }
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
    // Archives a0, a1, a2, ...: each one's chain call returns the next.
    uint32_t Chain(uint32_t archive) {
        for (size_t i = 0; i + 1 < chain.size(); ++i)
            if (chain[i] == archive) return chain[i + 1];
        ADD_FAILURE() << "call on an archive outside the chain";
        return archive;
    }
    void Archives(bool load, uint32_t flags_saving = 0, uint32_t second_version = 0) {
        chain.clear();
        const uint32_t first = Archive(load);
        chain.push_back(first);
        for (int i = 0; i < 6; ++i) {
            const uint32_t a = AllocData(64);
            std::memcpy(GuestPtr(a), GuestPtr(first), 64);
            chain.push_back(a);
        }
        for (uint32_t a : chain) WriteWords(a + 12, {second_version, load ? 0x10u : 0u, flags_saving});
        calls.clear();
        guards.clear();
    }
    // The name text of the innermost frame when it is a host guard, else 0.
    uint32_t GuardName() {
        const uint32_t head = ReadGuestU32(kpcr);
        return ReadGuestU32(head + 4) == guest::kHostGuardHandler ? ReadGuestU32(head + 8) : 0;
    }
    uint32_t record = 0;
    std::vector<uint32_t> guards;
    std::vector<uint32_t> chain;
    std::vector<Call> calls;
};

// Each record's calls in order, with the archive each goes to (index in the chain).
TEST_F(ModelRecordsTest, StreamOrders) {
    struct Row {
        uint32_t entry;
        std::vector<std::tuple<int, int, uint32_t, uint32_t>> want;  // slot, archive index, offset, length
        int result;                                                 // archive index returned
        uint32_t guard_name;                                        // 0: no guard frame
    } rows[] = {
        {kZone, {{6, 0, 0, 0}, {1, 1, 8, 8}, {1, 1, 16, 8}}, 1, 0x24d474},
        {kElem20, {{kCompact, 0, 0, 0}, {kCompact, 1, 4, 0}, {kCompact, 2, 8, 0}, {1, 3, 12, 8}}, 1, 0x24d498},
        {kElem40,
         {{1, 0, 0, 4}, {1, 0, 8, 4}, {1, 0, 12, 4}, {1, 0, 16, 4}, {kCompact, 0, 28, 0}, {kCompact, 0, 32, 0},
          {1, 0, 20, 4}, {1, 0, 24, 4}, {1, 0, 4, 4}},
         0, 0x24d4a8},
        {kElem32,
         {{6, 0, 0, 0}, {1, 1, 4, 4}, {1, 1, 8, 4}, {1, 1, 12, 4}, {1, 1, 16, 4}, {1, 1, 20, 2}, {1, 1, 22, 2},
          {1, 1, 24, 2}, {1, 1, 26, 2}, {6, 1, 28, 0}},
         1, 0},
        {kElem16, {{1, 0, 0, 4}, {1, 0, 4, 4}, {1, 0, 8, 4}, {1, 0, 12, 4}}, 0, 0x24d508},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.entry);
        Archives(false);
        EXPECT_EQ(CallCdecl(r.entry, {chain[0], record}), chain[r.result]);
        std::vector<Call> want;
        for (auto [slot, index, offset, length] : r.want) want.push_back({slot, chain[index], offset, length});
        EXPECT_EQ(calls, want);
        EXPECT_EQ(guards, std::vector<uint32_t>(want.size(), r.guard_name));
    }
}

// The 88-byte record moves nothing for loading or saving archives; a walking one sees +48.
TEST_F(ModelRecordsTest, Elem88OnlyWalks) {
    for (auto [load, saving] : {std::pair{true, 0u}, std::pair{false, 1u}}) {
        Archives(load, saving);
        EXPECT_EQ(CallCdecl(kElem88, {chain[0], record}), chain[0]);
        EXPECT_TRUE(calls.empty());
    }
    Archives(false, 0);
    CallCdecl(kElem88, {chain[0], record});
    EXPECT_EQ(calls, (std::vector<Call>{{6, chain[0], 48, 0}}));
    EXPECT_EQ(guards, std::vector<uint32_t>{0x24d4ccu});
}

// The polygon: count first, the points loop by the count just read, the chained references
// and name, and bit 0x10000000 of the flags cleared on load only.
TEST_F(ModelRecordsTest, Polygon) {
    WriteWords(record + 832, {2});
    WriteWords(record + 816, {0xF0000001});
    Archives(false);
    EXPECT_EQ(CallCdecl(kPolygon, {chain[0], record}), chain[1]);
    std::vector<Call> want = {{kCompact, chain[0], 832, 0}};
    for (uint32_t o = 0; o < 48; o += 4) want.push_back({1, chain[0], o, 4});
    for (uint32_t o = 48; o < 48 + 24; o += 4) want.push_back({1, chain[0], o, 4});
    for (Call c : std::vector<Call>{{1, chain[0], 816, 4}, {6, chain[0], 820, 0}, {6, chain[1], 824, 0},
                                    {7, chain[2], 828, 0}, {kCompact, chain[0], 836, 0},
                                    {kCompact, chain[0], 840, 0}, {1, chain[0], 844, 2}, {1, chain[0], 846, 2}})
        want.push_back(c);
    EXPECT_EQ(calls, want);
    EXPECT_EQ(guards.back(), 0x24d4e0u);
    EXPECT_EQ(ReadGuestU32(record + 816), 0xF0000001u);  // saving leaves the flags

    // Loaded into a record that held 0 points: 3 points come from the stream's count.
    std::vector<uint8_t> saved = stream;
    stream.clear();
    Put32(stream, 3);
    stream.insert(stream.end(), saved.begin() + 4, saved.begin() + 4 + 48 + 24);
    for (uint32_t w : {0x0A0B0C0Du, 0x0E0F1011u, 0x12131415u}) Put32(stream, w);  // the third point
    stream.insert(stream.end(), saved.begin() + 4 + 48 + 24, saved.end());
    WriteWords(record + 832, {0});
    Archives(true);
    CallCdecl(kPolygon, {chain[0], record});
    EXPECT_EQ(cursor, stream.size());
    EXPECT_EQ(ReadGuestU32(record + 48 + 24 + 8), 0x12131415u);
    EXPECT_EQ(ReadGuestU32(record + 816), 0xE0000001u);

    // The subsystem's forwarding entry runs the same routine.
    Archives(false);
    EXPECT_EQ(CallCdecl(kPolygonForward, {chain[0], record}), chain[1]);
    EXPECT_EQ(calls.front(), (Call{kCompact, chain[0], 832, 0}));
}

TEST_F(ModelRecordsTest, RefusesPointCounts) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    for (uint32_t count : {65u, 0xFFFFFFFFu}) {
        stream.clear();
        Put32(stream, count);
        Archives(true);
        EXPECT_DEATH(CallCdecl(kPolygon, {chain[0], record}), "000B0A90.*polygon_record_serialize.*point count");
    }
    // 0 and 64, the record's room, load.
    for (uint8_t count : {0, 64}) {
        SCOPED_TRACE(int(count));
        stream.assign(4 + 48 + count * 12 + 4 + 12 + 8 + 4, 0);
        stream[0] = count;
        Archives(true);
        CallCdecl(kPolygon, {chain[0], record});
        EXPECT_EQ(cursor, stream.size());
    }
}

// The node: its word +32 from second version 7, its byte +68 as a word from 15 and as a byte
// from 25, zeroed on older loads; +59 keeps its low five bits on load only.
TEST_F(ModelRecordsTest, BspNodeVersions) {
    struct Row {
        uint32_t version;
        bool has32;
        uint32_t byte68_length;  // 0: not in the stream
    } rows[] = {{6, false, 0}, {7, true, 0}, {14, true, 0}, {15, true, 4}, {24, true, 4}, {25, true, 1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.version);
        WriteWords(record + 56, {0xE5A1B2C3, 0x11, 0x22, 0xF4F4F4F4});  // +59 = 0xE5, +68 = 0xF4
        Archives(false, 1, r.version);
        EXPECT_EQ(CallCdecl(kNode, {chain[0], record}), chain[0]);
        std::vector<Call> want;
        for (uint32_t o = 0; o <= 12; o += 4) want.push_back({1, chain[0], o, 4});
        want.push_back({1, chain[0], 16, 8});
        want.push_back({1, chain[0], 59, 1});
        for (uint32_t o : {24u, 28u, 36u, 40u, 44u, 48u, 52u}) want.push_back({kCompact, chain[0], o, 0});
        for (uint32_t o : {56u, 57u, 58u}) want.push_back({1, chain[0], o, 1});
        want.push_back({1, chain[0], 60, 4});
        want.push_back({1, chain[0], 64, 4});
        if (r.has32) want.push_back({1, chain[0], 32, 4});
        ASSERT_EQ(std::vector<Call>(calls.begin(), calls.begin() + want.size()), want);
        ASSERT_EQ(calls.size(), want.size() + (r.byte68_length ? 1 : 0));
        EXPECT_EQ(guards.back(), 0x24d4f0u);
        if (r.byte68_length == 1) {
            EXPECT_EQ(calls.back(), (Call{1, chain[0], 68, 1}));
        }
        if (r.byte68_length == 4) {
            EXPECT_EQ(calls.back().length, 4u);
            // The word saved is the byte widened with zeros.
            EXPECT_EQ(std::vector<uint8_t>(stream.end() - 4, stream.end()), (std::vector<uint8_t>{0xF4, 0, 0, 0}));
        }
        EXPECT_EQ(ReadGuestU8(record + 59), 0xE5u);
        EXPECT_EQ(ReadGuestU8(record + 68), 0xF4u);

        // Loaded from that stream with +68's word holding 0x...C7 where it is a word.
        if (r.byte68_length == 4) std::memcpy(stream.data() + stream.size() - 4, "\xC7\x99\x88\x77", 4);
        WriteWords(record + 56, {0, 0, 0, 0xABABABAB});
        Archives(true, 0, r.version);
        CallCdecl(kNode, {chain[0], record});
        EXPECT_EQ(cursor, stream.size());
        EXPECT_EQ(ReadGuestU8(record + 59), 0x05u);
        EXPECT_EQ(ReadGuestU8(record + 68), r.byte68_length == 4 ? 0xC7u : r.byte68_length == 1 ? 0xF4u : 0u);
        EXPECT_EQ(ReadGuestU8(record + 69), 0xABu);
    }
}

}  // namespace TW_TEST_FILE_ID
