// The geometry class object360: construction, the class link, and the serialiser through
// an archive that reads and writes one byte stream at a cursor that tell and seek move
// (the lazily loaded containers store their end position), saved and loaded again at
// file versions 64, 65 and 66; the vertex-index test and the old second version's report.
#include <cstring>

#include "engine/height_grid/recording_archive.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kConstruct = 0xafe20, kInternalConstruct = 0xb02c0, kSerialize = 0xb0020,
                   kSerializeEpilogue = 0xb0258, kLink = 0xae330;
constexpr uint32_t kGlobal360 = 0x448b8c, kGlobal84 = 0x448c20, kRegister84 = 0xe4280, kLink84 = 0xe2d70;
constexpr uint32_t kObject84Construct = 0x610a0, kObject84Serialize = 0xe2e80, kLogf = 0x2f910,
                   kSerializeBox = 0x62a70;
constexpr uint32_t kDeferSwitch = 0x2c5158, kErrorDevice = 0x296194;
constexpr uint32_t kValueBlock[] = {272, 276, 280, 288, 292, 296, 300, 304,
                                    308, 312, 316, 320, 324, 328, 332, 336};

struct Object360Test : ArchiveFixture {
    void SetUp() override {
        ArchiveFixture::SetUp();
        WriteWords(kGlobal360, {0});
        WriteWords(kGlobal84, {0});
        WriteWords(kDeferSwitch, {1});  // containers stay unloaded: no load operation runs
        WriteWords(kErrorDevice, {0xE7707D01});
        // Slot 1 reads or writes at the cursor, which tell (10) gives and seek (13) sets.
        WriteWords(vtable + 4, {FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       ops.push_back({1, a[0], a[1]});
                       Move(a[0], a[1]);
                       return 0u;
                   }))});
        WriteWords(vtable + 40, {FakeAt(Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                       return uint32_t(cursor);
                   }))});
        WriteWords(vtable + 52, {FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       cursor = a[0];
                       return 0u;
                   }))});
        WriteWords(vtable + 56, {FakeAt(Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }))});
        Fake(kCompactIndex, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 Move(a[1], 4);
                 return a[0];
             }));
        // The containers' element serialisers (the arrays are empty) and the parent's.
        for (uint32_t r : {0x64930u, 0x66020u, 0x663d0u, 0x667d0u})
            Fake(r, Cdecl(2, [this, r](GuestContext*, const std::vector<uint32_t>& a) {
                     trace.push_back({r, a[1]});
                     return a[0];
                 }));
        Fake(kSerializeBox, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 trace.push_back({kSerializeBox, a[1]});
                 Move(a[1], 28);
                 return a[0];
             }));
        Fake(kObject84Serialize, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 trace.push_back({kObject84Serialize, c->ecx});
                 // The guard that names the routine and the object is in place.
                 const uint32_t head = ReadGuestU32(kpcr);
                 guard = {ReadGuestU32(head + 4), ReadGuestU32(head + 8), ReadGuestU32(head + 12),
                          ReadGuestU32(head + 16)};
                 Move(c->ecx + 40, 4);
                 return a[0];
             }));
        Fake(kObject84Construct, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 trace.push_back({kObject84Construct, c->ecx});
                 WriteWords(c->ecx, {0x84C00000});
                 return c->ecx;
             }));
        Fake(kLogf, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 logs.push_back(a);
                 return 0u;
             }));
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
    uint32_t Archive(bool load, uint32_t version, uint32_t second_version = 13) {
        const uint32_t a = ArchiveFixture::Archive(load);
        WriteWords(a + 4, {version});
        WriteWords(a + 12, {second_version});
        WriteWords(a + 20, {load ? 0u : 1u});
        return a;
    }
    // A constructed object in memory filled with distinct words first.
    uint32_t Constructed() {
        const uint32_t o = AllocData(368);
        for (uint32_t i = 0; i < 368; i += 4) WriteWords(o + i, {0xD1500000u + i});
        CallThiscall(kConstruct, o, {});
        return o;
    }
    struct Trace {
        uint32_t routine, object;
        bool operator==(const Trace&) const = default;
    };
    std::vector<Trace> trace;
    std::vector<std::vector<uint32_t>> logs;
    std::vector<uint32_t> guard;
};

TEST_F(Object360Test, ConstructionGivesTheFreshState) {
    const uint32_t o = AllocData(368);
    for (uint32_t i = 0; i < 368; i += 4) WriteWords(o + i, {0xD1500000u + i});
    EXPECT_EQ(CallThiscall(kConstruct, o, {}), o);
    EXPECT_EQ(trace, (std::vector<Trace>{{kObject84Construct, o}}));
    EXPECT_EQ(ReadGuestU32(o), 0x23f5c8u);
    // The lazily loaded containers: vtable, four zero words, an empty array (its data
    // whatever the reallocation to 0 elements leaves).
    for (auto [at, vt] : {std::pair{84u, 0x23f430u}, {116u, 0x23f4c8u}, {160u, 0x23f560u}, {216u, 0x23f310u}}) {
        EXPECT_EQ(ReadGuestU32(o + at), vt) << at;
        for (uint32_t k : {4u, 8u, 12u, 16u, 24u, 28u}) EXPECT_EQ(ReadGuestU32(o + at + k), 0u) << at + k;
    }
    for (uint32_t at : {148u, 192u, 204u, 248u, 260u, 344u})
        for (uint32_t k = 0; k < 12; k += 4) EXPECT_EQ(ReadGuestU32(o + at + k), 0u) << at + k;
    for (uint32_t at : {296u, 300u, 304u}) EXPECT_EQ(ReadGuestU32(o + at), 0x3F800000u);
    for (uint32_t at = 308; at < 332; at += 4) EXPECT_EQ(ReadGuestU32(o + at), 0u) << at;
    EXPECT_EQ(ReadGuestU32(o + 284), 0u);
    EXPECT_EQ(ReadGuestU32(o + 288), 0xFFFFFFFFu);
    EXPECT_EQ(ReadGuestU32(o + 292), 0u);
    // Not written: +272..+280, +332..+340, and the three bytes behind +356.
    for (uint32_t at : {272u, 276u, 280u, 332u, 336u, 340u}) EXPECT_EQ(ReadGuestU32(o + at), 0xD1500000u + at);
    EXPECT_EQ(ReadGuestU32(o + 356), (0xD1500000u + 356) & 0xFFFFFF00u);
    // The internal constructor: memory 0 touches nothing.
    trace.clear();
    CallCdecl(kInternalConstruct, {0});
    EXPECT_TRUE(trace.empty());
    CallCdecl(kInternalConstruct, {o});
    EXPECT_EQ(trace, (std::vector<Trace>{{kObject84Construct, o}}));
}

TEST_F(Object360Test, LinkingRegistersAndLinksObject84CFirst) {
    FakeClass(kGlobal84, kRegister84, kLink84);
    const uint32_t root = Record(0, 0), meta = Record(0, 0), own = Record(0, 0);
    WriteWords(kRootGlobal, {root});
    WriteWords(kMetaclassGlobal, {meta});
    WriteWords(kGlobal360, {own});
    CallCdecl(kLink, {});
    const uint32_t parent = ReadGuestU32(kGlobal84);
    ASSERT_NE(parent, 0u);
    EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{kRegister84, 0x230498}, {kLink84, parent}}));
    EXPECT_EQ(ReadGuestU32(own + 40), parent);
    EXPECT_EQ(ReadGuestU32(own + 1184), root);
    EXPECT_EQ(ReadGuestU32(own + 36), meta);
}

// The class record is built from the class's row and the package text given; no
// allocation, or no record, asserts at line 73.
TEST_F(Object360Test, TheRegistrationsRowAndItsAssertion) {
    std::vector<std::vector<uint32_t>> constructs;
    Fake(0x18980, Stdcall(13, [&](GuestContext*, const std::vector<uint32_t>& a) {
             constructs.push_back(a);
             return 0u;
         }));
    EXPECT_EQ(CallCdecl(0xb02d0, {0x2304A0}), 0u);
    EXPECT_EQ(constructs, (std::vector<std::vector<uint32_t>>{
                              {0, 360, 0, 0, 0, 0, 0, 0x24d416, 0x2304A0, 0x229914, 0x4084004, 0xb02c0, 0x4b140}}));
    InstallEmptyAllocator();
    EXPECT_EQ(CallCdecl(0xb02d0, {0x230498}), 0u);
    ASSERT_EQ(asserts.size(), 2u);
    for (const auto& a : asserts) EXPECT_EQ(a.args, (std::vector<uint32_t>{0x229bf0, 0x24d384, 73}));
}

// Saved and loaded at each version: the value block and +340 come back, version 65's
// extra word is read and dropped, 66 carries the +260 array, 64 leaves it empty; the box
// and sphere travel twice; +204, +284 and +356 keep their constructed values.
TEST_F(Object360Test, RoundTripsAtVersions64To66) {
    for (uint32_t version : {64u, 65u, 66u}) {
        SCOPED_TRACE(version);
        const uint32_t saved = Constructed();
        for (uint32_t at : kValueBlock) WriteWords(saved + at, {0x5A000000u + at});
        WriteWords(saved + 340, {0x5A000340u});
        const uint32_t items = AllocData(8);
        WriteWords(items, {0x260A0001, 0x260A0002});
        WriteWords(saved + 260, {items, 2, 2});
        for (uint32_t k = 0; k < 28; k += 4) WriteWords(saved + 40 + k, {0xB0C00000u + k});
        for (uint32_t k = 0; k < 16; k += 4) WriteWords(saved + 68 + k, {0x5F000000u + k});
        trace.clear();
        CallThiscall(kSerialize, saved, {Archive(false, version)});
        EXPECT_EQ(guard, (std::vector<uint32_t>{guest::kHostGuardHandler, 0x24d340, 0x22a69c, saved}));
        EXPECT_EQ(trace, (std::vector<Trace>{{kObject84Serialize, saved}, {0x66020, saved + 104},
                                             {0x663d0, saved + 136}, {0x667d0, saved + 180},
                                             {kSerializeBox, saved + 40}, {0x64930, saved + 236}}));
        std::vector<uint8_t> image = stream;
        if (version == 65) {
            // The extra word lies right before +340's: give it a value that must not land anywhere.
            const size_t end = image.size();
            std::memcpy(&image[end - 12], "\x65\x65\x65\x65", 4);
        }
        stream = image;
        const uint32_t loaded = Constructed();
        const uint32_t archive = Archive(true, version);
        CallThiscall(kSerialize, loaded, {archive});
        EXPECT_EQ(cursor, stream.size());
        for (uint32_t at : kValueBlock) EXPECT_EQ(ReadGuestU32(loaded + at), 0x5A000000u + at) << at;
        EXPECT_EQ(ReadGuestU32(loaded + 340), 0x5A000340u);
        for (uint32_t k = 0; k < 16; k += 4) EXPECT_EQ(ReadGuestU32(loaded + 68 + k), 0x5F000000u + k);
        if (version == 66) {
            ASSERT_EQ(ReadGuestU32(loaded + 264), 2u);
            EXPECT_EQ(ReadGuestU32(ReadGuestU32(loaded + 260)), 0x260A0001u);
            EXPECT_EQ(ReadGuestU32(ReadGuestU32(loaded + 260) + 4), 0x260A0002u);
        } else {
            EXPECT_EQ(ReadGuestU32(loaded + 264), 0u);
        }
        EXPECT_EQ(ReadGuestU32(loaded + 208), 0u);
        EXPECT_EQ(ReadGuestU32(loaded + 284), 0u);
        EXPECT_EQ(ReadGuestU8(loaded + 356), 0u);
        EXPECT_TRUE(logs.empty());
    }
}

// The first 36-byte record's first vertex index against the vertex count (signed).
TEST_F(Object360Test, TheVertexIndexTest) {
    const struct {
        uint32_t records, first_index, vertices;
        bool fails;
    } rows[] = {{0, 0x7777, 0, false}, {1, 4, 5, false}, {1, 5, 5, true}, {2, 0xFFFF, 0x10000, false},
                {1, 0, 0xFFFFFFFF, true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.first_index);
        asserts.clear();
        const uint32_t o = Constructed();
        const uint32_t records = AllocData(72);
        WriteWords(records, {r.first_index | 0x12340000u});
        WriteWords(o + 116 + 20, {records, r.records, r.records});
        WriteWords(o + 84 + 20, {0, r.vertices, r.vertices});
        const uint32_t archive = Archive(false, 66);
        WriteWords(archive + 20, {0});  // saving without end positions: the elements only
        CallThiscall(kSerialize, o, {archive});
        if (r.fails) {
            ASSERT_EQ(asserts.size(), 1u);
            EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x24d364, 0x24d384, 49}));
        } else {
            EXPECT_TRUE(asserts.empty());
        }
    }
}

// The stream's order, step by step, at versions 64, 65 and 66, saved without the
// containers' end positions: each archive operation and element serialiser named by the
// member its address lies in (the plain arrays hold one element each, named by its array;
// a value-block word by its own offset; -1 elsewhere: version 65's dropped word).
TEST_F(Object360Test, TheStreamOrderByVersion) {
    constexpr uint32_t kNamePairSerialize = 0xafc00;
    for (uint32_t version : {64u, 65u, 66u}) {
        SCOPED_TRACE(version);
        const uint32_t o = Constructed();
        struct Range {
            uint32_t start, size;
            int member;
        };
        std::vector<Range> ranges;
        for (auto [at, size] : {std::pair{40u, 28u}, {68u, 16u}, {84u, 32u}, {116u, 32u}, {160u, 32u}, {216u, 32u}})
            ranges.push_back({o + at, size, int(at)});
        for (uint32_t at : {148u, 192u, 248u, 260u, 344u}) {
            const uint32_t data = AllocData(32);
            WriteWords(o + at, {data, 1, 1});
            // The name-pair entry at 148 as its constructor leaves it: zeroes, the weight
            // 30.0f at +16 and an empty value array at +20.
            if (at == 148) WriteWords(data, {0, 0, 0, 0, 0x41f00000, 0, 0, 0});
            ranges.push_back({data, 32, int(at)});
        }
        std::vector<int> members;
        auto note = [&](uint32_t address) {
            int member = address >= o && address < o + 360 ? int(address - o) : -1;
            for (const Range& r : ranges)
                if (address - r.start < r.size) member = r.member;
            if (members.empty() || members.back() != member) members.push_back(member);
        };
        auto transfer = [&](GuestContext*, const std::vector<uint32_t>& a) {
            note(a[0]);
            Move(a[0], a.size() > 1 ? a[1] : 4);
            return 0u;
        };
        WriteWords(vtable + 4, {FakeAt(Stdcall(2, transfer))});
        WriteWords(vtable + 24, {FakeAt(Stdcall(1, transfer))});
        Fake(kCompactIndex, Cdecl(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
                 Move(a[1], 4);
                 return a[0];
             }));
        for (uint32_t r : {0x64930u, 0x66020u, 0x663d0u, 0x667d0u, kSerializeBox, kNamePairSerialize})
            Fake(r, Cdecl(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
                     note(a[1]);
                     return a[0];
                 }));
        Fake(kObject84Serialize, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                 note(c->ecx + 40);
                 return a[0];
             }));
        const uint32_t archive = Archive(false, version);
        WriteWords(archive + 20, {0});
        CallThiscall(kSerialize, o, {archive});
        std::vector<int> expected{40, 84, 116, 148, 160, 40, 68, 216, 248, 192};
        for (uint32_t at : kValueBlock) expected.push_back(int(at));
        if (version == 65) expected.push_back(-1);
        if (version == 66) expected.push_back(260);
        expected.push_back(340);
        expected.push_back(344);
        EXPECT_EQ(members, expected);
    }
}

TEST_F(Object360Test, SecondVersion12IsReported) {
    for (uint32_t second : {12u, 13u}) {
        logs.clear();
        const uint32_t o = Constructed();
        CallThiscall(kSerialize, o, {Archive(false, 66, second)});
        if (second == 12)
            EXPECT_EQ(logs, (std::vector<std::vector<uint32_t>>{{0xE7707D01, 0x24d3b0}}));
        else
            EXPECT_TRUE(logs.empty());
    }
}

// The entry at the epilogue: the host guard on top, then the scratch word, edi and esi.
TEST_F(Object360Test, TheEpilogueEntryLeavesTheGuard) {
    const uint32_t head = ReadGuestU32(kpcr);
    PrepareCall({0xA4C41E});
    const uint32_t expected_esp = ctx.esp + 8;
    auto push = [this](uint32_t v) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, v);
    };
    for (uint32_t v : {kSentinelEsi, kSentinelEdi, 0x5C5C5C5Cu, 0u, 0u, 0x24d340u, guest::kHostGuardHandler, head})
        push(v);
    WriteGuestU32(kpcr, ctx.esp);
    ctx.esi = 0xE51E51E5;
    ctx.edi = 0xED1ED1ED;
    LookupGuestFunction(kSerializeEpilogue)(&ctx);
    EXPECT_EQ(ctx.esp, expected_esp);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
}

}  // namespace TW_TEST_FILE_ID
