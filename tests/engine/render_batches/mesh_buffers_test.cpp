// The mesh buffer build over fakes of the Direct3D library that record creations, locks and
// the bytes written: the totals and list starts, every buffer's contents against the
// concatenation the layout asks for, the page accounting, failures that print and go on,
// and the release of the sections' sources.
#include <map>
#include <set>
#include <vector>

#include "support/guest_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kBuild = 0x11d610, kIndexA = 0x11cf50, kKind1 = 0x11cbe0, kKind2 = 0x11ca70, kSet2 = 0x11c8f0, kRecords36 = 0x11d340;
constexpr uint32_t kEFail = 0x80004005;
constexpr uint32_t kTexts[9] = {0x255910, 0x25593c, 0x2559b0, 0x255970, 0x2558e4, 0x2558ac, 0x25587c, 0x255844, 0x255800};

struct Creation {
    uint32_t bytes, usage, format, pool, slot;
    bool operator==(const Creation&) const = default;
};

struct Batch {
    // Lists A, B of blocks 0-2 and C of block 0: their elements.
    std::vector<uint16_t> a[3], b[3], c;
    std::vector<Batch> chain;   // batches of this batch's +172 chain
    uint32_t address = 0;
};
struct Section {
    int32_t set1 = 0, set2 = 0, streams = 0;
    uint32_t keep = 0;
    std::vector<Batch> batches;   // the +168 list
    uint32_t address = 0;
};

uint32_t Word(uint32_t tag, uint32_t i) { return (tag << 24) ^ (i * 0x9E3779B1u) ^ 0x00A5A500u; }

struct MeshTest : GuestFixture {
    void SetUp() override {
        GuestFixture::SetUp();
        device = AllocData(512);
        for (uint32_t f : {468u, 472u, 504u, 508u}) WriteWords(device + f, {0x01000000u * (f % 7) + f});
        Fake(0x1aee10, Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 creations.push_back({a[0], a[1], a[2], a[3], a[4]});
                 if (creations.size() == fail_creation) return 0x8007000Eu;
                 const uint32_t header = AllocData(12), data = AllocData(a[0] + 16);
                 Garble(data, a[0] + 16);
                 WriteWords(header, {0x01000001, 0x0BAD0000, 0});
                 data_of[header] = data;
                 WriteWords(a[4], {header});
                 return 0u;
             }));
        Fake(0x1aeda0, Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 index_creations.push_back({a[0], a[1], a[2], a[3], a[4]});
                 if (fail_index) return 0x8007000Eu;
                 const uint32_t header = AllocData(a[0] + 12 + 16);
                 Garble(header + 12, a[0] + 16);
                 WriteWords(header, {0x01010001, header + 12, 0});
                 WriteWords(a[4], {header});
                 return 0u;
             }));
        Fake(0x1aee70, Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[1], 0u);
                 EXPECT_EQ(a[4], 0u);
                 locks.push_back({a[0], a[2]});
                 WriteWords(a[3], {data_of.at(a[0])});
                 return 0x7777u;
             }));
        Fake(0x11fc60, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, device);
                 lookups.push_back({a[0], a[1]});
                 return cached;
             }));
        Fake(0x17da94, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) { return texts.push_back(a[0]), 0u; }));
        Fake(0x11000, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 news.push_back(a[0]);
                 if (fail_new) return 0u;
                 const uint32_t b = AllocData(a[0] + 16);
                 Garble(b, a[0] + 16);
                 return b;
             }));
        Fake(0x11020, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 frees.push_back(a[0]);
                 if (a[0] != 0) EXPECT_EQ(sources.erase(a[0]), 1u) << std::hex << a[0];
                 return 0u;
             }));
        for (uint32_t t = 0; t < 9; ++t) WriteWideText(kTexts[t], u"step failed");
    }
    void Garble(uint32_t at, uint32_t bytes) {
        std::vector<uint8_t> g(bytes, 0xEE);
        WriteBytes(at, g.data(), bytes);
    }
    uint32_t Array(uint32_t tag, uint32_t words) {
        if (words == 0) return 0;
        const uint32_t a = AllocData(4 * words);
        for (uint32_t i = 0; i < words; ++i) WriteWords(a + 4 * i, {Word(tag, i)});
        sources.insert(a);
        return a;
    }
    uint32_t List(const std::vector<uint16_t>& elements) {
        const uint32_t a = AllocData(2 * elements.size() + 4);
        WriteBytes(a, elements.data(), 2 * elements.size());
        return a;
    }
    uint32_t MakeBatch(Batch& batch) {
        batch.address = AllocData(176);
        Garble(batch.address, 176);
        const uint32_t p = batch.address;
        auto put = [&](uint32_t count_at, uint32_t list_at, const std::vector<uint16_t>& l) {
            WriteBytes(p + count_at, std::vector<uint16_t>{static_cast<uint16_t>(l.size())}.data(), 2);
            WriteWords(p + list_at, {List(l)});
        };
        put(4, 8, batch.a[0]), put(12, 16, batch.b[0]), put(20, 24, batch.c);
        for (uint32_t k = 1; k < 3; ++k) put(36 + 40 * k + 4, 36 + 40 * k + 8, batch.a[k]), put(36 + 40 * k + 12, 36 + 40 * k + 16, batch.b[k]);
        uint32_t next = 0;
        for (auto it = batch.chain.rbegin(); it != batch.chain.rend(); ++it) {
            const uint32_t c = MakeBatch(*it);
            WriteWords(c + 172, {next});
            next = c;
        }
        WriteWords(p + 172, {next});
        WriteWords(p + 168, {0});
        return p;
    }
    // A source of `kind` with the sections given; the arrays hold Word(tag, i) values.
    uint32_t MakeSource(uint32_t kind, std::vector<Section>& ss) {
        source = AllocData(64);
        WriteWords(source, {kind, 0, 0, 0, 0x5EC10001, 0x5EC20002, static_cast<uint32_t>(ss.size())});
        for (size_t s = 0; s < ss.size(); ++s) {
            Section& sec = ss[s];
            const uint32_t a = sec.address = AllocData(128);
            Garble(a, 128);
            const uint32_t tag = 16 * static_cast<uint32_t>(s);
            uint32_t prev = 0;
            for (Batch& b : sec.batches) {
                const uint32_t p = MakeBatch(b);
                if (prev) WriteWords(prev + 168, {p});
                else WriteWords(a + 20, {p});
                prev = p;
            }
            if (sec.batches.empty()) WriteWords(a + 20, {0});
            auto colours = [&](uint32_t t, int32_t n) {
                if (n == 0) return 0u;
                const uint32_t table = Array(t, n);
                for (int32_t j = 0; j < n; ++j) WriteWords(table + 4 * j, {Array(t + j + 1, std::max(sec.streams, 1))});
                return table;
            };
            WriteWords(a + 8, {sec.keep, static_cast<uint32_t>(sec.streams)});
            WriteWords(a + 28, {static_cast<uint32_t>(sec.set1), Array(tag + 1, 5 * sec.set1), Array(tag + 2, 3 * sec.set1),
                                Array(tag + 3, 9 * sec.set1), Array(tag + 4, sec.set1), colours(tag * 1000 + 5, sec.set1),
                                static_cast<uint32_t>(sec.set2)});
            WriteWords(a + 64, {Array(tag + 6, 5 * sec.set2), Array(tag + 7, 3 * sec.set2), Array(tag + 8, 9 * sec.set2),
                                Array(tag + 9, sec.set2), colours(tag * 1000 + 500, sec.set2)});
            WriteWords(source + 28 + 4 * s, {a});
        }
        // A section pointer past the count, with vertices, streams and a batch: a walk that
        // went one section too far would count and fill it.
        if (ss.size() < 9) {
            const uint32_t decoy = AllocData(128), batch = AllocData(176);
            WriteGuestU16(batch + 4, 1);
            WriteWords(batch + 8, {List({0})});
            WriteWords(decoy + 12, {7, 0, batch, 0, 1});
            WriteWords(decoy + 52, {1});
            WriteWords(source + 28 + 4 * static_cast<uint32_t>(ss.size()), {decoy});
        }
        entry = AllocData(88);
        // As the entry's constructor leaves it: the byte at +4 and every word from +8 are 0
        // (no buffer made yet); bytes +5 .. +7 keep what they held.
        WriteGuestU8(entry + 4, 0);
        for (uint32_t at = 8; at < 88; at += 4) WriteWords(entry + at, {0});
        WriteWords(entry, {source});
        WriteWords(entry + 16, {0x0F0F0F0F});
        return source;
    }
    // What a buffer of a set must hold: each section's words of one array in order.
    std::vector<uint32_t> Concat(const std::vector<Section>& ss, uint32_t tag_offset, uint32_t words, bool set2) {
        std::vector<uint32_t> out;
        for (size_t s = 0; s < ss.size(); ++s)
            for (uint32_t i = 0; i < words * (set2 ? ss[s].set2 : ss[s].set1); ++i) out.push_back(Word(16 * s + tag_offset, i));
        return out;
    }
    std::vector<uint32_t> Colours(const std::vector<Section>& ss, int32_t stream, bool set2) {
        std::vector<uint32_t> out;
        for (size_t s = 0; s < ss.size(); ++s) {
            const uint32_t t = 16 * s * 1000 + (set2 ? 500 : 5);
            for (int32_t j = 0; j < (set2 ? ss[s].set2 : ss[s].set1); ++j)
                out.push_back(stream < ss[s].streams ? Word(t + j + 1, stream) : 0);
        }
        return out;
    }
    std::vector<uint32_t> Buffer(uint32_t header, uint32_t words) { return ReadWords(data_of.at(header), words); }
    std::vector<uint16_t> Indices(uint32_t header, uint32_t count) {
        std::vector<uint16_t> out;
        const uint32_t d = ReadWords(header + 4, 1)[0];
        for (uint32_t i = 0; i < count; ++i) out.push_back(ReadGuestU16(d + 2 * i));
        return out;
    }
    uint32_t Slot(uint32_t field) { return ReadWords(entry + field, 1)[0]; }
    uint32_t Counter(uint32_t f) { return ReadWords(device + f, 1)[0]; }

    uint32_t device = 0, source = 0, entry = 0, cached = 0;
    size_t fail_creation = 0;
    bool fail_index = false, fail_new = false;
    std::vector<Creation> creations, index_creations;
    std::vector<std::pair<uint32_t, uint32_t>> locks, lookups;
    std::vector<uint32_t> texts, news, frees;
    std::map<uint32_t, uint32_t> data_of;
    std::set<uint32_t> sources;
};

uint32_t R(uint32_t n) { return (n + 4095) & ~4095u; }

// Three sections: 3 streams, none and 2 (fewer than the widest); a section without vertices
// in the middle; batches with chains and lists in every block.
std::vector<Section> ThreeSections() {
    std::vector<Section> ss(3);
    ss[0].set1 = 3, ss[0].set2 = 2, ss[0].streams = 3, ss[0].keep = 1;
    ss[1].set1 = 0, ss[1].set2 = 0, ss[1].streams = 0;
    ss[2].set1 = 4, ss[2].set2 = 3, ss[2].streams = 2;
    Batch p;
    p.a[0] = {0, 1, 2}, p.b[0] = {2}, p.c = {1, 0}, p.a[1] = {2, 2}, p.b[2] = {1, 1, 0};
    Batch chained;
    chained.a[0] = {1}, chained.a[2] = {0, 2}, chained.c = {2}, chained.b[1] = {0};
    p.chain = {chained};
    Batch second;
    second.a[0] = {2, 1, 0, 1}, second.b[0] = {0, 0};
    ss[0].batches = {p, second};
    Batch empty;   // no elements at all: starts equal to the next batch's
    ss[1].batches = {empty};
    Batch q;
    q.a[0] = {3, 2, 1}, q.c = {0, 3}, q.a[1] = {1}, q.b[1] = {3, 2}, q.a[2] = {0};
    ss[2].batches = {q};
    return ss;
}

TEST_F(MeshTest, AKindThreeBuildFillsEveryBufferInTheLayoutOrder) {
    auto ss = ThreeSections();
    MakeSource(3, ss);
    cached = 0xCAC4E;
    const auto counters = std::vector<uint32_t>{Counter(468), Counter(472), Counter(504), Counter(508)};
    EXPECT_EQ(CallThiscall(kBuild, device, {entry}), 0u);
    EXPECT_TRUE(texts.empty());
    EXPECT_EQ(lookups, (std::vector<std::pair<uint32_t, uint32_t>>{{0x5EC10001, 0x5EC20002}}));
    // Totals: set 1 = 7, A = 3+2+1+4+3 + ... counted from the lists.
    EXPECT_EQ(ReadWords(entry + 4, 7), (std::vector<uint32_t>{ReadWords(entry + 4, 1)[0] & 0xFFFFFF00u | 1, 7, 17, 5, 5, 9, 3}));
    const uint32_t A = 7, C = 5, N = 3;
    EXPECT_EQ(creations,
              (std::vector<Creation>{{A * 20, 0, 0, 0, entry + 32}, {A * 12, 0, 0, 0, entry + 52}, {A * 4, 0, 0, 0, entry + 44},
                                     {A * 4, 0, 0, 0, ReadWords(entry + 48, 1)[0]}, {A * 4, 0, 0, 0, ReadWords(entry + 48, 1)[0] + 4},
                                     {A * 4, 0, 0, 0, ReadWords(entry + 48, 1)[0] + 8}, {C * 20, 0, 0, 0, entry + 60},
                                     {C * 12, 0, 0, 0, entry + 76}, {C * 12, 0, 0, 0, entry + 80}, {C * 4, 0, 0, 0, entry + 68},
                                     {C * 4, 0, 0, 0, ReadWords(entry + 72, 1)[0]}, {C * 4, 0, 0, 0, ReadWords(entry + 72, 1)[0] + 4},
                                     {C * 4, 0, 0, 0, ReadWords(entry + 72, 1)[0] + 8}, {A * 36, 8, 0, 1, entry + 56},
                                     {C * 36, 8, 0, 1, entry + 84}}));
    EXPECT_EQ(Counter(468), counters[0] + R(A * 36) + 3 * R(A * 4) + R(C * 48) + 3 * R(C * 4) + R(A * 36) + R(C * 36));
    EXPECT_EQ(Counter(472) - counters[1], Counter(468) - counters[0]);
    EXPECT_EQ(Counter(504), counters[2] + R(17 * 2) + R(5 * 2) + R(9 * 2));
    EXPECT_EQ(Counter(508) - counters[3], Counter(504) - counters[2]);
    // Vertex buffers: the sections' records one after the other, each locked once in full.
    EXPECT_EQ(Buffer(Slot(32), 5 * A), Concat(ss, 1, 5, false));
    EXPECT_EQ(Buffer(Slot(52), 3 * A), Concat(ss, 2, 3, false));
    EXPECT_EQ(Buffer(Slot(56), 9 * A), Concat(ss, 3, 9, false));
    EXPECT_EQ(Buffer(Slot(44), A), Concat(ss, 4, 1, false));
    EXPECT_EQ(Buffer(Slot(60), 5 * C), Concat(ss, 6, 5, true));
    EXPECT_EQ(Buffer(Slot(76), 3 * C), Concat(ss, 7, 3, true));
    EXPECT_EQ(Buffer(Slot(84), 9 * C), Concat(ss, 8, 9, true));
    EXPECT_EQ(Buffer(Slot(68), C), Concat(ss, 9, 1, true));
    EXPECT_EQ(Buffer(Slot(80), 1), (std::vector<uint32_t>{0xEEEEEEEE}));   // made, written by the device
    for (uint32_t i = 0; i < N; ++i) {
        EXPECT_EQ(Buffer(ReadWords(Slot(48) + 4 * i, 1)[0], A), Colours(ss, i, false)) << i;
        EXPECT_EQ(Buffer(ReadWords(Slot(72) + 4 * i, 1)[0], C), Colours(ss, i, true)) << i;
    }
    EXPECT_EQ(locks.size(), 15u - 1);   // all but the +80 buffer
    for (auto [buffer, length] : locks) {
        bool found = false;
        for (const Creation& k : creations)
            if (ReadWords(k.slot, 1)[0] == buffer) {
                found = true;
                EXPECT_EQ(length, k.bytes);
            }
        EXPECT_TRUE(found);
    }
    // Index buffers: the lists of block 0, then 1, then 2, each element plus its section's base.
    const std::vector<uint16_t> a = {0, 1, 2, 1, 2, 1, 0, 1, 6, 5, 4, 2, 2, 4, 0, 2, 3};
    const std::vector<uint16_t> b = {2, 0, 0, 0, 6, 5, 1, 1, 0};
    const std::vector<uint16_t> c = {1, 0, 2, 3, 6};
    EXPECT_EQ(Indices(Slot(36), 17), a);
    EXPECT_EQ(Indices(Slot(64), 9), b);
    EXPECT_EQ(Indices(Slot(40), 5), c);
    EXPECT_EQ(index_creations, (std::vector<Creation>{{34, 8, 101, 0, entry + 36}, {10, 8, 101, 0, entry + 40},
                                                      {18, 8, 101, 0, entry + 64}}));
    // Start fields: block 0 (+156 A, +158 C, +160 base 1, +162 B, +164 base 2), blocks' +32/+36.
    auto u16 = [&](uint32_t at) { return ReadGuestU16(at); };
    const uint32_t p = ss[0].batches[0].address, pc = ss[0].batches[0].chain[0].address, p2 = ss[0].batches[1].address,
                   e = ss[1].batches[0].address, q = ss[2].batches[0].address;
    EXPECT_EQ((std::vector<uint32_t>{u16(p + 156), u16(pc + 156), u16(p2 + 156), u16(e + 156), u16(q + 156)}),
              (std::vector<uint32_t>{0, 3, 4, 8, 8}));
    EXPECT_EQ((std::vector<uint32_t>{u16(p + 160), u16(pc + 160), u16(p2 + 160), u16(e + 160), u16(q + 160)}),
              (std::vector<uint32_t>{0, 0, 0, 3, 3}));
    EXPECT_EQ((std::vector<uint32_t>{u16(p + 164), u16(e + 164), u16(q + 164)}), (std::vector<uint32_t>{0, 2, 2}));
    EXPECT_EQ((std::vector<uint32_t>{u16(p + 158), u16(pc + 158), u16(p2 + 158), u16(q + 158)}),
              (std::vector<uint32_t>{0, 2, 3, 3}));
    EXPECT_EQ((std::vector<uint32_t>{u16(p + 162), u16(pc + 162), u16(p2 + 162), u16(q + 162)}),
              (std::vector<uint32_t>{0, 1, 1, 3}));
    EXPECT_EQ((std::vector<uint32_t>{u16(p + 76 + 32), u16(pc + 76 + 32), u16(q + 76 + 32), u16(p + 116 + 32),
                                     u16(pc + 116 + 32), u16(q + 116 + 32)}),
              (std::vector<uint32_t>{11, 13, 13, 14, 14, 16}));
    EXPECT_EQ((std::vector<uint32_t>{u16(p + 76 + 36), u16(pc + 76 + 36), u16(q + 76 + 36), u16(p + 116 + 36),
                                     u16(pc + 116 + 36), u16(q + 116 + 36)}),
              (std::vector<uint32_t>{3, 3, 4, 6, 9, 9}));
    // Sources freed: all but the kept 20-byte array of section 0; their fields are 0.
    EXPECT_EQ(sources, std::set<uint32_t>{ReadWords(ss[0].address + 32, 1)[0]});
    for (const Section& s : ss)
        for (uint32_t f : {36u, 40u, 44u, 48u, 64u, 68u, 72u, 76u, 80u}) EXPECT_EQ(ReadWords(s.address + f, 1)[0], 0u) << f;
    EXPECT_EQ(ReadWords(ss[2].address + 32, 1)[0], 0u);
    EXPECT_EQ(ReadWords(ss[2].address + 28, 1)[0], 4u);   // counts stay
    // A built entry is left at once.
    creations.clear(), texts.clear();
    EXPECT_EQ(CallThiscall(kBuild, device, {entry}), 0u);
    EXPECT_TRUE(creations.empty());
}

TEST_F(MeshTest, EachKindCreatesItsBuffers) {
    // Seven set-1 vertices and three streams: each fixed slot's bytes per vertex, and the
    // vertex pages accounted (the fixed buffers as one sum, then one per stream).
    constexpr uint32_t A = 7;
    struct Case {
        uint32_t kind;
        std::vector<uint32_t> fixed_slots;   // fixed slots created, in order (stream arrays aside)
        bool streams;
        std::vector<uint32_t> bytes_per_vertex;
        uint32_t accounted;
    };
    for (const Case& c : {Case{1, {32, 52}, false, {20, 12}, R(A * 32)},
                          Case{2, {32, 52, 44}, true, {20, 12, 4}, R(A * 36) + 3 * R(A * 4)}, Case{4, {}, false, {}, 0},
                          Case{0, {}, false, {}, 0}}) {
        SCOPED_TRACE(c.kind);
        creations.clear(), index_creations.clear(), sources.clear();
        auto ss = ThreeSections();
        MakeSource(c.kind, ss);
        const uint32_t counter = Counter(468);
        EXPECT_EQ(CallThiscall(kBuild, device, {entry}), 0u);
        std::vector<uint32_t> made, bytes;
        for (const Creation& k : creations)
            if (k.slot >= entry && k.slot < entry + 88) made.push_back(k.slot - entry), bytes.push_back(k.bytes);
        EXPECT_EQ(made, c.fixed_slots);
        std::vector<uint32_t> expected_bytes;
        for (uint32_t v : c.bytes_per_vertex) expected_bytes.push_back(A * v);
        EXPECT_EQ(bytes, expected_bytes);
        EXPECT_EQ(Counter(468) - counter, c.accounted);
        EXPECT_EQ(creations.size(), c.fixed_slots.size() + (c.streams ? 3 : 0));
        EXPECT_EQ(Slot(48) != 0, c.streams);
        for (uint32_t f : {60u, 64u, 68u, 72u, 76u, 80u, 84u, 56u}) EXPECT_EQ(Slot(f), 0u) << f;
        EXPECT_EQ(index_creations.size(), 2u);   // A and C, no B
        if (c.kind == 1) EXPECT_EQ(Buffer(Slot(52), 21), Concat(ss, 2, 3, false));
        EXPECT_TRUE(texts.empty());
    }
}

TEST_F(MeshTest, FailedStepsPrintTheirTextsAndTheBuildGoesOn) {
    auto ss = ThreeSections();
    MakeSource(3, ss);
    cached = 1;
    fail_creation = 5;   // the second colour stream of set 1
    fail_index = true;
    EXPECT_EQ(CallThiscall(kBuild, device, {entry}), 0u);
    // kind-3 set 1, index A, C, B; set 2 and the 36-byte buffers still made.
    EXPECT_EQ(texts, (std::vector<uint32_t>{0x2559b0, 0x2558e4, 0x2558ac, 0x25587c}));
    EXPECT_NE(Slot(32), 0u);
    EXPECT_NE(ReadWords(Slot(48), 1)[0], 0u);
    EXPECT_EQ(ReadWords(Slot(48) + 4, 2), (std::vector<uint32_t>{0, 0}));   // zeroed, not stale
    EXPECT_NE(Slot(60), 0u);
    EXPECT_NE(Slot(84), 0u);
    EXPECT_EQ(ReadGuestU8(entry + 4), 1u);
    EXPECT_EQ(sources.size(), 1u);   // the sources are freed all the same
}

// Each creator's failure prints its own step's text (the creation that fails is counted
// from the build's first); index B has nothing to build without list B elements.
TEST_F(MeshTest, EachFailingCreatorPrintsItsStepsText) {
    struct Case {
        uint32_t kind;
        size_t fail_creation;
        std::vector<uint32_t> texts;
    };
    for (const Case& c : {Case{1, 1, {0x255910}}, Case{1, 2, {0x255910}}, Case{2, 3, {0x25593c}},
                          Case{3, 1, {0x2559b0}}, Case{3, 7, {0x255970}}, Case{3, 11, {0x255970}}}) {
        SCOPED_TRACE(testing::Message() << c.kind << " " << c.fail_creation);
        creations.clear(), texts.clear(), sources.clear();
        auto ss = ThreeSections();
        MakeSource(c.kind, ss);
        fail_creation = c.fail_creation;
        EXPECT_EQ(CallThiscall(kBuild, device, {entry}), 0u);
        EXPECT_EQ(texts, c.texts);
    }
    auto ss = ThreeSections();
    for (auto& sec : ss)
        for (auto& b : sec.batches) {
            for (auto& l : b.b) l.clear();
            for (auto& chained : b.chain)
                for (auto& l : chained.b) l.clear();
        }
    fail_creation = 0, texts.clear(), index_creations.clear();
    MakeSource(3, ss);
    EXPECT_EQ(CallThiscall(kBuild, device, {entry}), 0u);
    EXPECT_EQ(ReadWords(entry + 24, 1)[0], 0u);
    EXPECT_EQ(index_creations.size(), 2u);   // A and C only
    EXPECT_EQ(Slot(64), 0u);
    EXPECT_TRUE(texts.empty());
}

TEST_F(MeshTest, ACreatorFailsAtItsFirstFailedCreationWithEarlierBuffersKept) {
    auto ss = ThreeSections();
    MakeSource(3, ss);
    WriteWords(entry + 8, {7, 17, 5, 5, 9, 3});
    const uint32_t before = Counter(468);
    fail_creation = 2;   // the 12-byte buffer
    EXPECT_EQ(CallThiscall(kKind2, device, {entry}), kEFail);
    EXPECT_NE(Slot(32), 0u);
    EXPECT_EQ(Slot(52), 0u);
    EXPECT_EQ(Slot(44), 0u);
    EXPECT_EQ(Counter(468), before);   // nothing accounted yet
    EXPECT_TRUE(locks.empty());
    // The set-2 creator with no pointer array: E_FAIL before anything is written through it.
    creations.clear();
    fail_creation = 0;
    fail_new = true;
    EXPECT_EQ(CallThiscall(kSet2, device, {entry}), kEFail);
    EXPECT_EQ(Slot(72), 0u);
    EXPECT_EQ(creations.size(), 4u);
    EXPECT_EQ(Counter(468), before + R(5 * 48));
    EXPECT_TRUE(locks.empty());
    // A failed 36-byte creation locks and writes nothing.
    fail_new = false;
    fail_creation = creations.size() + 1;
    EXPECT_EQ(CallThiscall(kRecords36, device, {entry}), 0u);
    EXPECT_EQ(Slot(56), 0u);
    EXPECT_TRUE(locks.empty());
}

// Each creator accounts its fixed buffers as one page-rounded sum of their bytes per vertex
// (32, 36, 48), then each colour stream's 4 bytes per vertex apart; index buffer A its 2
// bytes per element in the index counters (its lists here reach none of the total, so it
// fails the count check and keeps its pages). Totals on both sides of a page boundary tell
// each sum from its neighbours.
TEST_F(MeshTest, EachCreatorAccountsItsPagesOnBothSidesOfAPage) {
    struct Case {
        uint32_t creator, total_field, total, streams, counter, pages, result;
    } cases[] = {{kKind1, 8, 128, 0, 468, 4096, 0},        {kKind1, 8, 129, 0, 468, 8192, 0},
                 {kKind2, 8, 113, 0, 468, 4096, 0},        {kKind2, 8, 114, 0, 468, 8192, 0},
                 {kSet2, 20, 85, 0, 468, 4096, 0},         {kSet2, 20, 86, 0, 468, 8192, 0},
                 {kKind2, 8, 1024, 1, 468, 36864 + 4096, 0}, {kKind2, 8, 1025, 1, 468, 40960 + 8192, 0},
                 {kIndexA, 12, 2048, 0, 504, 4096, kEFail}, {kIndexA, 12, 2049, 0, 504, 8192, kEFail}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.creator << std::dec << " " << c.total);
        std::vector<Section> none;
        MakeSource(3, none);
        WriteWords(entry + c.total_field, {c.total});
        WriteWords(entry + 28, {c.streams});
        const uint32_t before = Counter(c.counter), before_b = Counter(c.counter + 4);
        EXPECT_EQ(CallThiscall(c.creator, device, {entry}), c.result);
        EXPECT_EQ(Counter(c.counter) - before, c.pages);
        EXPECT_EQ(Counter(c.counter + 4) - before_b, c.pages);
    }
}

TEST_F(MeshTest, TheThirtySixByteBuilderAccountsItsPages) {
    std::vector<Section> none;
    MakeSource(3, none);
    WriteWords(entry + 8, {113});   // 113 x 36 = 4,068 bytes: one page
    const uint32_t before = Counter(468), before_b = Counter(472);
    EXPECT_EQ(CallThiscall(kRecords36, device, {entry}), 0u);
    EXPECT_EQ(creations, (std::vector<Creation>{{4068, 8, 0, 1, entry + 56}}));
    EXPECT_EQ(Counter(468), before + 4096);
    EXPECT_EQ(Counter(472), before_b + 4096);
    EXPECT_EQ(locks, (std::vector<std::pair<uint32_t, uint32_t>>{{Slot(56), 4068}}));
}

TEST_F(MeshTest, NoStreamsAndNoSectionsAndCountMismatches) {
    auto ss = ThreeSections();
    for (auto& s : ss) s.streams = 0;
    MakeSource(2, ss);
    EXPECT_EQ(CallThiscall(kBuild, device, {entry}), 0u);
    EXPECT_EQ(ReadWords(entry + 28, 1)[0], 0u);
    EXPECT_EQ(news, std::vector<uint32_t>{0});      // the pointer array, of 0 bytes
    EXPECT_EQ(creations.size(), 3u);
    EXPECT_EQ(Buffer(Slot(44), 7), Concat(ss, 4, 1, false));

    std::vector<Section> none;
    creations.clear(), index_creations.clear();
    MakeSource(1, none);
    EXPECT_EQ(CallThiscall(kBuild, device, {entry}), 0u);
    EXPECT_TRUE(texts.empty());
    EXPECT_EQ(creations, (std::vector<Creation>{{0, 0, 0, 0, entry + 32}, {0, 0, 0, 0, entry + 52}}));
    EXPECT_EQ(index_creations, (std::vector<Creation>{{0, 8, 101, 0, entry + 36}, {0, 8, 101, 0, entry + 40}}));

    // Kind 3 without set-2 vertices: no set-2 buffers and nothing printed.
    auto flat = ThreeSections();
    for (auto& sec : flat) sec.set2 = 0;
    creations.clear();
    MakeSource(3, flat);
    cached = 1;
    EXPECT_EQ(CallThiscall(kBuild, device, {entry}), 0u);
    EXPECT_TRUE(texts.empty());
    for (uint32_t f : {60u, 68u, 72u, 76u, 80u, 84u}) EXPECT_EQ(Slot(f), 0u) << f;
    EXPECT_NE(Slot(56), 0u);
    cached = 0;

    // Index A with a total that the lists do not reach: E_FAIL, the buffer kept.
    auto again = ThreeSections();
    MakeSource(3, again);
    CallThiscall(kBuild, device, {entry});
    WriteWords(entry + 12, {18});
    EXPECT_EQ(CallThiscall(kIndexA, device, {entry}), kEFail);
    EXPECT_NE(Slot(36), 0u);
}

// The release order of one section, and a colour array of 0 (a vertex of a section without
// streams) handed to the free like the others: one free per vertex of the set.
TEST_F(MeshTest, TheSourcesAreFreedInOrderWithOneFreePerVertexColourArray) {
    std::vector<Section> ss(2);
    ss[0].set1 = 3, ss[0].set2 = 2, ss[0].streams = 1;
    ss[1].set1 = 1, ss[1].set2 = 0, ss[1].keep = 1;
    MakeSource(2, ss);
    const uint32_t s0 = ss[0].address, s1 = ss[1].address;
    auto field = [&](uint32_t s, uint32_t f) { return ReadWords(s + f, 1)[0]; };
    const uint32_t table = field(s0, 48), table2 = field(s0, 80);
    sources.erase(ReadWords(table + 4, 1)[0]);
    WriteWords(table + 4, {0});
    const std::vector<uint32_t> want = {field(s0, 32), field(s0, 44), ReadWords(table, 1)[0], 0, ReadWords(table + 8, 1)[0],
                                        table, field(s0, 36), field(s0, 40), field(s0, 64), field(s0, 76),
                                        ReadWords(table2, 1)[0], ReadWords(table2 + 4, 1)[0], table2, field(s0, 68),
                                        field(s0, 72),
                                        // the second section keeps its 20-byte array
                                        field(s1, 44), ReadWords(field(s1, 48), 1)[0], field(s1, 48), field(s1, 36),
                                        field(s1, 40)};
    const uint32_t kept = field(s1, 32);
    CallThiscall(0x11cca0, 0xDE71CE00, {entry});
    EXPECT_EQ(frees, want);
    EXPECT_EQ(sources, std::set<uint32_t>{kept});
    EXPECT_EQ(ReadWords(table, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(field(s1, 32), kept);
}

TEST_F(MeshTest, VertexBasesAndStartsWrapAtSixteenBits) {
    // No vertex arrays (kind 4): a first section of 70,000 vertices (its arrays never read)
    // puts the next base past 65,535, stored in 16 bits while the total keeps 32; a list
    // element plus that base wraps as well.
    std::vector<Section> ss(2);
    ss[0].set1 = 0, ss[1].set1 = 2;
    Batch big;
    for (int i = 0; i < 65534; ++i) big.c.push_back(0);
    ss[0].batches = {big};
    Batch p;
    p.a[0] = {0, 0xF123, 1}, p.c = {7};
    ss[1].batches = {p};
    MakeSource(4, ss);
    WriteWords(ss[0].address + 28, {70000});
    EXPECT_EQ(CallThiscall(kBuild, device, {entry}), 0u);
    EXPECT_EQ(ReadWords(entry + 8, 3), (std::vector<uint32_t>{70002, 3, 65535}));
    const uint32_t q = ss[1].batches[0].address;
    EXPECT_EQ(ReadGuestU16(q + 160), 70000u - 65536);
    EXPECT_EQ(ReadGuestU16(q + 158), 65534u);
    EXPECT_EQ(Indices(Slot(36), 3), (std::vector<uint16_t>{4464, (0xF123 + 4464) & 0xFFFF, 4465}));
    EXPECT_EQ(Indices(Slot(40), 65535)[65534], 4471u);
}

}  // namespace TW_TEST_FILE_ID
