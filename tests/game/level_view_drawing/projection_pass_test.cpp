// The projection list pass over a recording render device and recording materials: the
// list's sort (against std::stable_sort on seeded random lists), the gate, the shared
// buffer's creation, growth and emptying, the batches and their draws, the record cycle
// (owner, colour refresh, one build, the empty marker, the fan append) on model-node
// receivers through the node clip, the grid receivers (cells, triangles and normals
// against the triangle clip's model, the log lines) and the mesh receivers (the matrix per
// triangle, the reversed points, the normal as a direction, flag 0x200), the second entry
// before a grid cell's second triangle, and the guard scopes.
#include <algorithm>
#include <random>

#include "projection_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace projection;

constexpr Texture kTextureA{1.3125f, 64, 48, 0xC0104AB1}, kTextureB{0.6875f, 32, 128, 0xC0108B22};

struct PassTest : ProjectionFixture {
    static constexpr uint32_t kListHead = 0x4776d4, kBuffer = 0x44d1c0, kStack = 0x44dbf0;
    static constexpr uint32_t kLogDevice = 0x0D06DE70, kErrorDevice = 0x0E770DE7, kCaller = 0x0DA1B0B0;
    static constexpr uint32_t kNameFind = 0x33280, kAllocate = 0x13d670, kConstruct = 0xe7c40, kRelease = 0x2f560,
                              kPitch = 0x102630;
    static constexpr uint32_t kBufferName = 0x0B0FF3E5, kMarkTop = 0x01E00100, kMarkChunk = 0x01E000F8;
    struct Call {
        uint32_t object, slot, ret;
        std::vector<uint32_t> args;
        std::vector<Vertex> drawn;    // slot 99: the buffer's first vertices, three a primitive
        std::vector<uint32_t> guards;  // the host guards open, innermost first
    };
    uint32_t frame = 0, viewport = 0, gate = 0, device = 0, level = 0, model = 0;
    uint32_t nodes = 0, vertex_records = 0, points = 0, vectors = 0, surfaces = 0;
    bool allocation_fails = false;
    std::vector<Call> calls;  // device and material slots, in order
    std::vector<RecordedCall> logs, releases, pitches, creations;
    std::vector<uint32_t> frame_at_85;
    std::function<void(GuestContext*)> at_set_frame;

    void SetUp() override {
        ProjectionFixture::SetUp();
        WriteWords(0x296190, {kLogDevice});
        WriteWords(0x296194, {kErrorDevice});
        WriteWords(kListHead, {0});
        WriteWords(kBuffer, {0});
        WriteWords(kStack, {kMarkTop, 0x01E00800, 0x1000, kMarkChunk});
        frame = AllocData(300);
        viewport = AllocData(256);
        gate = AllocData(128);
        device = AllocData(128);
        level = AllocData(200);
        model = AllocData(400);
        WriteWords(frame, {viewport, level});
        Store(frame + 52, V3{3, 2, 20});
        WriteWords(viewport + 24, {gate});
        WriteWords(gate + 76, {1});
        WriteWords(viewport + 92, {device});
        WriteWords(device + 80, {0});  // projections not suppressed
        WriteWords(viewport + 200, {0x0A0000C8, 0x0B0000CC});
        WriteWords(level + 140, {model});
        nodes = AllocData(72 * 16);
        vertex_records = AllocData(8 * 64);
        points = AllocData(12 * 64);
        vectors = AllocData(12 * 8);
        surfaces = AllocData(64 * 8);
        WriteWords(model + 88, {nodes});
        WriteWords(model + 104, {vertex_records});
        WriteWords(model + 120, {vectors});
        WriteWords(model + 136, {points});
        WriteWords(model + 152, {surfaces});
        const uint32_t device_vtable = AllocData(4 * 100);
        WriteWords(device, {device_vtable});
        WriteWords(device_vtable + 4 * 85, {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       Record(c, 85, a);
                       frame_at_85 = ReadWords(a[1], 12);
                       if (at_set_frame) at_set_frame(c);
                       return 0u;
                   }))});
        WriteWords(device_vtable + 4 * 94, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       Record(c, 94, {a[0], ReadGuestU32(a[0]), ReadGuestU32(a[0] + 4),
                                      ReadGuestU32(ReadGuestU32(a[0]) + 40)});
                       return 0u;
                   }))});
        WriteWords(device_vtable + 4 * 99, {FakeAt(Stdcall(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       Record(c, 99, a);
                       const uint32_t buffer = ReadGuestU32(kBuffer);
                       calls.back().drawn = Vertices(ReadGuestU32(buffer + 60), 3 * a[4]);
                       return 0u;
                   }))});
        material_vtable = AllocData(4 * 30);
        WriteWords(material_vtable + 4 * 22, {FakeAt(Stdcall(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       Record(c, 22, a);
                       return 0u;
                   }))});
        WriteWords(material_vtable + 4 * 23, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       Record(c, 23, a);
                       return 0u;
                   }))});
        Fake(kLogf, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 logs.push_back({ReadGuestU32(c->esp), {a[0], a[1]}});
                 calls.push_back({0, 0, ReadGuestU32(c->esp), a, {}, HostRegistrations(c)});
                 return 0u;
             }));
        Fake(kNameFind, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 creations.push_back({ReadGuestU32(c->esp), {c->ecx, a[0], a[1]}});
                 WriteGuestU32(c->ecx, kBufferName);
                 return c->ecx;
             }));
        Fake(kAllocate, Cdecl(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 creations.push_back({ReadGuestU32(c->esp), a});
                 return allocation_fails ? 0u : AllocData(72);
             }));
        Fake(kConstruct, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 creations.push_back({ReadGuestU32(c->esp), {c->ecx}});
                 WriteWords(c->ecx + 40, {0x40, 24, 0, 8, 0, 0, 0, 0});
                 return c->ecx;
             }));
        Fake(kRelease, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 releases.push_back({ReadGuestU32(c->esp), {c->ecx, a[0]}});
                 calls.push_back({c->ecx, 0, ReadGuestU32(c->esp), a, {}, HostRegistrations(c)});
                 WriteGuestU32(c->ecx + 12, a[0]);
                 return 0u;
             }));
        Fake(kPitch, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 pitches.push_back({ReadGuestU32(c->esp), {a[0], a[1], static_cast<uint32_t>(HostRegistrations(c).size())}});
                 PassHostGuardsAt(c, kPitch);
                 return a[0] + a[1] * ReadGuestU32(c->ecx + 2144);
             }));
    }
    void Record(GuestContext* c, uint32_t slot, std::vector<uint32_t> args) {
        calls.push_back({c->ecx, slot, ReadGuestU32(c->esp), std::move(args), {}, HostRegistrations(c)});
    }
    std::vector<Call> Slots(uint32_t slot) const {
        std::vector<Call> out;
        for (const Call& c : calls)
            if (c.slot == slot && c.object != 0) out.push_back(c);
        return out;
    }

    // The list of projecting actors, in this order.
    void List(const std::vector<uint32_t>& actors) {
        uint32_t next = 0;
        for (auto it = actors.rbegin(); it != actors.rend(); ++it) {
            const uint32_t node = AllocData(8);
            WriteWords(node, {*it, next});
            next = node;
        }
        WriteWords(kListHead, {next});
    }
    std::vector<uint32_t> ListOrder() {
        std::vector<uint32_t> out;
        for (uint32_t n = ReadGuestU32(kListHead); n != 0; n = ReadGuestU32(n + 4)) out.push_back(ReadGuestU32(n));
        return out;
    }
    void Run() { CallThiscall(kPass, kCaller, {frame}); }

    // n projection records in one array, owned by `owner`, with the quad's corners.
    uint32_t Records(uint32_t n) { return AllocData(88 * n); }
    void SetRecord(uint32_t r, uint32_t owner, const std::array<V3, 4>& corners, const std::vector<uint32_t>& indices) {
        for (int i = 0; i < 4; ++i) Store(r + 12 * i, corners[i]);
        WriteWords(r + 48, {owner});
        const uint32_t list = AllocData(4 * static_cast<uint32_t>(indices.size()) + 4);
        for (size_t i = 0; i < indices.size(); ++i) WriteWords(list + 4 * static_cast<uint32_t>(i), {indices[i]});
        WriteWords(r + 52, {list, static_cast<uint32_t>(indices.size()), static_cast<uint32_t>(indices.size())});
        WriteWords(r + 76, {0, 0, 0});  // nothing cached yet
    }
    // Vertices already cached in a record, each word its own.
    std::vector<Vertex> Cache(uint32_t r, uint32_t count, uint32_t seed) {
        const uint32_t data = AllocData(24 * count);
        std::vector<Vertex> out;
        for (uint32_t i = 0; i < count; ++i) {
            Vertex v;
            for (uint32_t w = 0; w < 6; ++w) v[w] = seed + 0x100 * i + w;
            for (uint32_t w = 0; w < 6; ++w) WriteGuestU32(data + 24 * i + 4 * w, v[w]);
            out.push_back(v);
        }
        WriteWords(r + 76, {data, count, count});
        return out;
    }
    static std::vector<Vertex> Coloured(std::vector<Vertex> v, uint32_t colour) {
        for (Vertex& x : v) x[3] = colour;
        return v;
    }
    std::vector<Vertex> Cached(uint32_t r) { return Vertices(ReadGuestU32(r + 76), ReadGuestU32(r + 80)); }
    // A model surface holding `count` records at `records`.
    uint32_t Surface(uint32_t index, uint32_t records, uint32_t count) {
        const uint32_t s = surfaces + 64 * index;
        WriteWords(s + 8, {0, 0});  // the base point and the offset vector: the model's first
        WriteWords(s + 36, {0});    // no surface actor
        WriteWords(s + 40, {records, count});
        return s;
    }
    // The projector's model-node receivers: surface indices.
    void NodeReceivers(uint32_t projector, const std::vector<uint32_t>& surface_indices) {
        const uint32_t list = AllocData(4 * static_cast<uint32_t>(surface_indices.size()) + 4);
        for (size_t i = 0; i < surface_indices.size(); ++i)
            WriteWords(list + 4 * static_cast<uint32_t>(i), {surface_indices[i]});
        WriteWords(projector + 1088, {list, static_cast<uint32_t>(surface_indices.size())});
    }
    void Receivers(uint32_t projector, uint32_t offset, const std::vector<uint32_t>& actors) {
        const uint32_t list = AllocData(4 * static_cast<uint32_t>(actors.size()) + 4);
        for (size_t i = 0; i < actors.size(); ++i) WriteWords(list + 4 * static_cast<uint32_t>(i), {actors[i]});
        WriteWords(projector + offset, {list, static_cast<uint32_t>(actors.size())});
    }
    uint32_t Holder(uint32_t records, uint32_t count) {
        const uint32_t h = AllocData(64);
        WriteWords(h + 40, {records, count});
        return h;
    }
};

// ---- the list, the gate, the buffer ----

// Ascending (material, style byte), materials unsigned, equal keys in their order; a
// frame whose device suppresses projections or whose gate word is 0 only sorts.
TEST_F(PassTest, SortsTheListAndOnlySortsWhenSuppressed) {
    std::mt19937 rng(252138);
    const uint32_t materials[] = {0x80000010, 0x00000020, 0x00000020, 0, 0x00000021};
    const uint8_t styles[] = {0, 5, 5, 1, 0xFF};
    std::vector<uint32_t> pool;
    for (int i = 0; i < 10; ++i) pool.push_back(AllocData(768));
    for (int n = 0; n < 300; ++n) {
        const bool by_device = n % 2 == 0;  // else by the gate word
        WriteWords(device + 80, {by_device ? 1u : 0u});
        WriteWords(gate + 76, {by_device ? 1u : 0u});
        std::vector<uint32_t> actors;
        std::shuffle(pool.begin(), pool.end(), rng);
        for (uint32_t i = 0, count = 1 + rng() % 10; i < count; ++i) {
            const uint32_t a = pool[i];
            WriteWords(a + 764, {materials[rng() % 5]});
            WriteBytes(a + 757, &styles[rng() % 5], 1);
            actors.push_back(a);
        }
        List(actors);
        std::vector<uint32_t> expected = actors;
        std::stable_sort(expected.begin(), expected.end(), [](uint32_t a, uint32_t b) {
            const uint32_t ma = ReadGuestU32(a + 764), mb = ReadGuestU32(b + 764);
            return ma != mb ? ma < mb : ReadGuestU8(a + 757) < ReadGuestU8(b + 757);
        });
        Run();
        ASSERT_EQ(ListOrder(), expected) << n;
    }
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(creations.empty());
    EXPECT_TRUE(releases.empty());
    EXPECT_EQ(ReadWords(kStack, 4), (std::vector<uint32_t>{kMarkTop, 0x01E00800, 0x1000, kMarkChunk}));
}

// What the pass pushed onto the second memory stack goes: back to the saved chunk when
// the chunk moved, and the top restored in every case.
TEST_F(PassTest, ReleasesTheMemoryMark) {
    for (bool chunk_moved : {true, false}) {
        releases.clear();
        at_set_frame = [&](GuestContext*) {
            WriteWords(kStack, {0x01E70020});
            if (chunk_moved) WriteWords(kStack + 12, {0x01E70000});
        };
        Run();
        EXPECT_EQ(ReadGuestU32(kStack), kMarkTop);
        EXPECT_EQ(ReadGuestU32(kStack + 12), kMarkChunk);
        if (chunk_moved) {
            ASSERT_EQ(releases.size(), 1u);
            EXPECT_EQ(releases[0].args, (std::vector<uint32_t>{kStack, kMarkChunk}));
            EXPECT_EQ(releases[0].return_address, 0x142177u);
        } else {
            EXPECT_TRUE(releases.empty());
        }
    }
}

// The first pass that draws makes the buffer; an empty list draws nothing and asks for
// storage of 0 vertices; later passes reuse the buffer.
TEST_F(PassTest, AnEmptyListMakesTheBufferAndEmptiesIt) {
    Run();
    const uint32_t buffer = ReadGuestU32(kBuffer);
    ASSERT_NE(buffer, 0u);
    ASSERT_EQ(creations.size(), 3u);
    EXPECT_EQ(creations[0].return_address, 0x140ae4u);
    EXPECT_EQ(creations[0].args[1], 0x25afe4u);
    EXPECT_EQ(creations[0].args[2], 1u);
    EXPECT_EQ(creations[1].return_address, 0x140afbu);
    EXPECT_EQ(creations[1].args, (std::vector<uint32_t>{72, kCaller, kBufferName, 0x4000000}));
    EXPECT_EQ(creations[2].return_address, 0x140b0cu);
    EXPECT_EQ(creations[2].args, (std::vector<uint32_t>{buffer}));
    const std::vector<Call> set = Slots(85);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].object, device);
    EXPECT_EQ(set[0].ret, 0x140ab2u);
    EXPECT_EQ(set[0].args[0], frame);
    EXPECT_EQ(frame_at_85, ReadWords(kIdentity, 12));
    EXPECT_TRUE(Slots(99).empty());
    ASSERT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(allocator_calls[0].size, 0u);
    EXPECT_EQ(ReadWords(buffer + 64, 2), (std::vector<uint32_t>{0, 0}));

    WriteWords(buffer + 64, {9, 40});
    Run();
    EXPECT_EQ(creations.size(), 3u);
    EXPECT_EQ(ReadGuestU32(kBuffer), buffer);
    EXPECT_EQ(ReadWords(buffer + 64, 2), (std::vector<uint32_t>{0, 0}));
}

// Without a buffer the pass gathers nothing: no record is built, nothing drawn, the
// list still sorted and the mark released.
TEST_F(PassTest, WithoutABufferThePassOnlySortsAndReleases) {
    allocation_fails = true;
    at_set_frame = [&](GuestContext*) { WriteWords(kStack + 12, {0x01E70000}); };
    const uint32_t b = Projector(kTextureA), a = Projector(kTextureA, 0, 0);
    WriteWords(b + 764, {0x7F000000});
    const uint32_t r = Records(1);
    SetRecord(r, a, {V3{0, 0, 0}, V3{1, 0, 0}, V3{1, 1, 0}, V3{0, 1, 0}}, {0});
    Surface(0, r, 1);
    NodeReceivers(a, {0});
    List({b, a});
    Run();
    EXPECT_EQ(creations.size(), 2u);  // no construction
    EXPECT_EQ(ReadGuestU32(kBuffer), 0u);
    EXPECT_EQ(ReadGuestU32(r + 80), 0u);
    EXPECT_TRUE(normals.empty());
    EXPECT_TRUE(Slots(22).empty());
    EXPECT_EQ(ListOrder(), (std::vector<uint32_t>{a, b}));
    EXPECT_EQ(releases.size(), 1u);
}

// ---- batches ----

// Runs of equal (material, style) draw once each, material 0's run is dropped and the
// next overwrites its vertices; a run without vertices is not drawn; style 5 draws
// blended; the buffer is emptied after each draw to the peak count.
TEST_F(PassTest, DrawsOneBatchForEachRunOfEqualKeys) {
    const uint32_t material_a = Material(kTextureA), material_m = Material(kTextureB),
                   material_b = Material(kTextureB), material_n = Material(kTextureA);
    ASSERT_LT(material_a, material_m);
    ASSERT_LT(material_m, material_b);
    ASSERT_LT(material_b, material_n);
    const uint32_t z = Projector(kTextureA, 0, 3), a1 = Projector(kTextureA, material_a, 0),
                   a2 = Projector(kTextureB, material_a, 0), a5 = Projector(kTextureA, material_a, 5),
                   b = Projector(kTextureB, material_b, 2);
    // Runs without vertices: m between a and b, n at the end.
    const uint32_t m = Projector(kTextureB, material_m, 2), n = Projector(kTextureA, material_n, 0);
    WriteWords(z + 764, {0});
    const std::array<V3, 4> quad{V3{0, 0, 0}, V3{1, 0, 0}, V3{1, 1, 0}, V3{0, 1, 0}};
    const uint32_t r = Records(6);
    const uint32_t owners[] = {z, a1, a2, a5, b, a1};
    const uint32_t counts[] = {12, 6, 3, 3, 3, 1};  // the last: a1's empty marker, never appended
    std::vector<std::vector<Vertex>> cached;
    for (uint32_t i = 0; i < 6; ++i) {
        SetRecord(r + 88 * i, owners[i], quad, {});
        const uint32_t colour = ReadGuestU32(owners[i] + 908);
        cached.push_back(Coloured(Cache(r + 88 * i, counts[i], 0x5E000000 + 0x10000 * i), colour));
    }
    Surface(0, r, 6);
    for (uint32_t p : {z, a1, a2, a5, b}) NodeReceivers(p, {0});
    List({n, b, a5, m, z, a2, a1});  // sorted: z, a2, a1 (equal keys keep order), a5, m, b, n
    Run();
    EXPECT_EQ(ListOrder(), (std::vector<uint32_t>{z, a2, a1, a5, m, b, n}));
    const uint32_t buffer = ReadGuestU32(kBuffer);
    auto concat = [](std::initializer_list<std::vector<Vertex>> parts) {
        std::vector<Vertex> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    struct Draw {
        uint32_t material, flags, primitives;
        std::vector<Vertex> vertices;
        bool last;
    };
    const std::vector<Draw> draws{{material_a, 0x2140, 3, concat({cached[2], cached[1]}), false},
                                  {material_a, 0x22100, 1, cached[3], false},
                                  {material_b, 0x2140, 1, cached[4], false}};
    const std::vector<Call> opens = Slots(22), streams = Slots(94), drawn = Slots(99), closes = Slots(23);
    ASSERT_EQ(drawn.size(), draws.size());
    ASSERT_EQ(opens.size(), draws.size());
    for (size_t i = 0; i < draws.size(); ++i) {
        const Draw& d = draws[i];
        const uint32_t info = opens[i].args[0];
        EXPECT_EQ(opens[i].object, d.material) << i;
        EXPECT_EQ(opens[i].args, (std::vector<uint32_t>{info, 0x0A0000C8, 0x0B0000CC, 0xFFFFFFFF, device})) << i;
        EXPECT_EQ(opens[i].ret, d.last ? 0x142066u : 0x140bd6u) << i;
        EXPECT_EQ(streams[i].object, device);
        EXPECT_EQ(std::vector<uint32_t>(streams[i].args.begin() + 1, streams[i].args.end()),
                  (std::vector<uint32_t>{buffer, 0, 0x41 + static_cast<uint32_t>(i)}))
            << i;  // {the buffer, 0}, its change counter already raised
        EXPECT_EQ(streams[i].ret, d.last ? 0x142084u : 0x140bf4u) << i;
        EXPECT_EQ(drawn[i].args, (std::vector<uint32_t>{0, info, d.flags, 0, d.primitives})) << i;
        EXPECT_EQ(drawn[i].ret, d.last ? 0x1420a4u : 0x140c14u) << i;
        EXPECT_EQ(drawn[i].drawn, d.vertices) << i;
        EXPECT_EQ(closes[i].object, d.material) << i;
        EXPECT_EQ(closes[i].args, (std::vector<uint32_t>{info})) << i;
        EXPECT_EQ(closes[i].ret, d.last ? 0x1420b3u : 0x140c23u) << i;
    }
    // The buffer: grown for z's 12 (12 + 4 + 32 = 48), its count 12 when the first batch of
    // 9 draws; then emptied to that peak after each of the three draws, at the end too.
    std::vector<uint32_t> sizes;
    for (const AllocatorCall& c : allocator_calls) sizes.push_back(c.size / 24);
    EXPECT_EQ(sizes, (std::vector<uint32_t>{48, 12, 12, 12, 12}));
    EXPECT_EQ(ReadWords(buffer + 64, 2), (std::vector<uint32_t>{0, 12}));
    EXPECT_EQ(ReadGuestU32(buffer + 40), 0x43u);
}

// The list's last run draws at the end of the list, from the final draw's own calls and
// inside its scope, and the buffer is then emptied to that draw's peak.
TEST_F(PassTest, TheLastRunDrawsAtTheEndOfTheList) {
    const uint32_t p = Projector(kTextureB, 0, 5);
    const uint32_t r = Records(1);
    SetRecord(r, p, {V3{0, 0, 0}, V3{1, 0, 0}, V3{1, 1, 0}, V3{0, 1, 0}}, {});
    const std::vector<Vertex> cached = Coloured(Cache(r, 6, 0x5C000000), kTextureB.colour);
    Surface(0, r, 1);
    NodeReceivers(p, {0});
    List({p});
    Run();
    const std::vector<Call> opens = Slots(22), streams = Slots(94), drawn = Slots(99), closes = Slots(23);
    ASSERT_EQ(drawn.size(), 1u);
    ASSERT_EQ(opens.size(), 1u);
    ASSERT_EQ(streams.size(), 1u);
    ASSERT_EQ(closes.size(), 1u);
    const uint32_t material = ReadGuestU32(p + 764), info = opens[0].args[0];
    EXPECT_EQ(opens[0].object, material);
    EXPECT_EQ(opens[0].ret, 0x142066u);
    EXPECT_EQ(streams[0].ret, 0x142084u);
    EXPECT_EQ(drawn[0].ret, 0x1420a4u);
    EXPECT_EQ(drawn[0].args, (std::vector<uint32_t>{0, info, 0x22100, 0, 2}));
    EXPECT_EQ(drawn[0].drawn, cached);
    EXPECT_EQ(drawn[0].guards, (std::vector<uint32_t>{0x25ade8, 0x25adbc}));
    EXPECT_EQ(closes[0].object, material);
    EXPECT_EQ(closes[0].ret, 0x1420b3u);
    EXPECT_EQ(closes[0].args, (std::vector<uint32_t>{info}));
    EXPECT_EQ(ReadWords(ReadGuestU32(kBuffer) + 64, 2), (std::vector<uint32_t>{0, 6}));
}

// A list of material 0 alone gathers its vertices and never draws them.
TEST_F(PassTest, AMaterialZeroBatchIsNeverDrawn) {
    const uint32_t z = Projector(kTextureA, 0, 1);
    WriteWords(z + 764, {0});
    const uint32_t r = Records(1);
    SetRecord(r, z, {V3{0, 0, 0}, V3{1, 0, 0}, V3{1, 1, 0}, V3{0, 1, 0}}, {});
    Cache(r, 6, 0x5D000000);
    Surface(0, r, 1);
    NodeReceivers(z, {0});
    List({z});
    Run();
    EXPECT_TRUE(Slots(22).empty());
    EXPECT_TRUE(Slots(99).empty());
    const uint32_t buffer = ReadGuestU32(kBuffer);
    EXPECT_EQ(ReadWords(buffer + 64, 2), (std::vector<uint32_t>{0, 0}));  // the peak of a pass that drew nothing
}

// The buffer's storage grows only when the batch passes its max, and then by the rule.
TEST_F(PassTest, TheBufferGrowsOnlyPastItsMax) {
    const uint32_t p = Projector(kTextureA);
    const uint32_t r = Records(2);
    for (uint32_t i = 0; i < 2; ++i) {
        SetRecord(r + 88 * i, p, {V3{0, 0, 0}, V3{1, 0, 0}, V3{1, 1, 0}, V3{0, 1, 0}}, {});
        Cache(r + 88 * i, 21, 0x5F000000 + 0x10000 * i);
    }
    Surface(0, r, 2);
    NodeReceivers(p, {0});
    List({p});
    struct Row {
        uint32_t count, max;
        std::vector<uint32_t> sizes;
    };
    // 42 vertices: into a buffer of max 42 without growing; into max 41 grown to 42 + 15 + 32
    // at the second record (21 fits).
    for (const Row& row : {Row{0, 42, {42}}, Row{0, 41, {89, 42}}}) {
        Run();  // the buffer made
        allocator_calls.clear();
        const uint32_t buffer = ReadGuestU32(kBuffer);
        WriteWords(buffer + 64, {row.count, row.max});
        Run();
        std::vector<uint32_t> sizes;
        for (const AllocatorCall& c : allocator_calls) sizes.push_back(c.size / 24);
        EXPECT_EQ(sizes, row.sizes) << row.max;
        EXPECT_EQ(Slots(99).back().args[4], 14u);
    }
}

// ---- records on model nodes ----

struct NodeRecordTest : PassTest {
    // The quad, its surface's base point and offset vector, and four nodes: none at all,
    // a triangle cutting off one corner, a triangle inside, a triangle elsewhere.
    const std::array<V3, 4> quad{V3{0, 0, 0}, V3{4, 0, 0}, V3{4, 4, 0}, V3{0, 4, 0}};
    const V3 base{0.25f, 0.5f, 0}, raw_offset{0, 0.5f, 0.5f};
    const std::vector<std::vector<V3>> polygons{
        {}, {V3{-10, -10, 0}, V3{17.5f, -10, 0}, V3{-10, 17.5f, 0}}, {V3{1, 1, 0}, V3{3, 1, 0}, V3{1, 3, 0}},
        {V3{50, 50, 0}, V3{52, 50, 0}, V3{50, 52, 0}}};
    static constexpr uint32_t kSourceWord = 0x50C4CE00;
    void SetUp() override {
        PassTest::SetUp();
        Store(points, base);
        Store(vectors, raw_offset);
        uint32_t point = 10, record = 0;
        for (uint32_t n = 0; n < polygons.size(); ++n) {
            WriteWords(nodes + 72 * n + 24, {record});
            const uint8_t sides = static_cast<uint8_t>(polygons[n].size());
            WriteBytes(nodes + 72 * n + 58, &sides, 1);
            for (const V3& v : polygons[n]) {
                Store(points + 12 * point, v);
                WriteWords(vertex_records + 8 * record++, {point++, 0xBAD0BAD0});
            }
        }
    }
    // A projector whose +504 object gives the word its node clips store at +1084.
    uint32_t NodeProjector(const Texture& t) {
        const uint32_t p = Projector(t), source = AllocData(1500);
        WriteWords(source + 1496, {kSourceWord});
        WriteWords(p + 504, {source});
        WriteWords(p + 1084, {0x1084});
        return p;
    }
    std::vector<Vertex> Polygon(uint32_t node, const Texture& t) {
        NodeClipInput in{V3{3, 2, 20}, {}, raw_offset, base, polygons[node], t, tolerance, kUnitValue};
        for (int i = 0; i < 4; ++i) in.corners[i] = quad[i];
        return NodeClipModel(in).vertices;
    }
};

TEST_F(NodeRecordTest, BuildsEachRecordOnceAndRefreshesItsColour) {
    const uint32_t o = NodeProjector(kTextureA), other = NodeProjector(kTextureA), e = NodeProjector(kTextureB);
    WriteWords(e + 764, {ReadGuestU32(o + 764) + 0x1000});  // a later batch
    const uint32_t r = Records(3), s = Records(2);
    SetRecord(r, o, quad, {0});           // the quad: two triangles
    SetRecord(r + 88, other, quad, {0});  // another owner's
    SetRecord(r + 176, o, quad, {1, 2});  // a five-gon, then a triangle
    SetRecord(s, e, quad, {3, 3});        // nothing visible
    SetRecord(s + 88, o, quad, {3});      // nothing either, but o's
    Surface(0, r, 3);
    Surface(1, s, 2);
    NodeReceivers(o, {0, 1});
    NodeReceivers(e, {1});
    List({o, e});
    ASSERT_EQ(Polygon(1, kTextureA).size(), 5u);
    ASSERT_EQ(Polygon(2, kTextureA).size(), 3u);
    ASSERT_TRUE(Polygon(3, kTextureA).empty());

    Run();
    const std::vector<Vertex> quad_fan = Fan(Polygon(0, kTextureA));
    std::vector<Vertex> mixed = Fan(Polygon(1, kTextureA));
    const std::vector<Vertex> triangle = Fan(Polygon(2, kTextureA));
    mixed.insert(mixed.end(), triangle.begin(), triangle.end());
    EXPECT_EQ(Cached(r), quad_fan);
    ASSERT_EQ(Cached(r + 176).size(), 12u);
    EXPECT_EQ(Cached(r + 176), mixed);  // the triangle at 9 .. 11
    EXPECT_EQ(ReadWords(r + 88 + 76, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(ReadWords(s + 80, 2), (std::vector<uint32_t>{1, 33}));  // the empty marker
    EXPECT_EQ(ReadWords(s + 88 + 80, 2), (std::vector<uint32_t>{1, 33}));
    EXPECT_EQ(ReadGuestU32(o + 1084), kSourceWord);
    EXPECT_EQ(ReadGuestU32(e + 1084), 0x1084u);  // its clips gave nothing
    EXPECT_EQ(normals.size(), 6u);             // one node clip for each index
    std::vector<Vertex> drawn = quad_fan;
    drawn.insert(drawn.end(), mixed.begin(), mixed.end());
    ASSERT_EQ(Slots(99).size(), 1u);  // e's batch holds nothing
    EXPECT_EQ(Slots(99)[0].drawn, drawn);

    // Later passes only refresh the colour words: no clip, the marker kept.
    WriteWords(o + 908, {0xC0FFEE01});
    calls.clear();
    Run();
    EXPECT_EQ(normals.size(), 6u);
    EXPECT_EQ(Cached(r), Coloured(quad_fan, 0xC0FFEE01));
    EXPECT_EQ(Cached(r + 176), Coloured(mixed, 0xC0FFEE01));
    EXPECT_EQ(ReadGuestU32(s + 80), 1u);
    EXPECT_EQ(Slots(99)[0].drawn, Coloured(drawn, 0xC0FFEE01));
}

// ---- grid actors ----

struct GridTest : PassTest {
    // A W x H grid, columns 2 apart from x = 1, rows 2 apart from y = -1, its heights no
    // plane; its frame takes world points to (column, row).
    uint32_t Grid(uint32_t w, uint32_t h, float spacing = 2, float slope = 0.0625f) {
        const uint32_t g = ObjectOfClass(ClassRecord(ReadGuestU32(kActor2944)), 3000), data = AllocData(12 * w * h);
        for (uint32_t b = 0; b < h; ++b)
            for (uint32_t a = 0; a < w; ++a)
                Store(data + 12 * (a + b * w),
                      V3{spacing * a + 1, spacing * b - 1, slope * (float(a) + 0.5f * float(b) + 0.25f * float(a * b))});
        WriteWords(g + 2132, {data});
        WriteWords(g + 2144, {w, h});
        Store(g + 2220, V3{1, -1, 0});
        Store(g + 2232, V3{1 / spacing, 0, 0});
        Store(g + 2244, V3{0, 1 / spacing, 0});
        Store(g + 2256, V3{0, 0, 1});
        return g;
    }
    V3 GridPoint(uint32_t g, uint32_t a, uint32_t b) {
        return Load(ReadGuestU32(g + 2132) + 12 * (a + b * ReadGuestU32(g + 2144)));
    }
    // The cell triangle's normal as the description's model gives it.
    V3 CellNormalModel(V3 t0, V3 t1, V3 t2) {
        const models::ModelView m;
        const models::Vec3 n = models::ModelGridTriangleNormal(m, {t0.x, t0.y, t0.z}, {t1.x, t1.y, t1.z}, {t2.x, t2.y, t2.z});
        return {n.x, n.y, n.z};
    }
    // The fans of a record's cells, x outer and y inner, triangle A before B.
    std::vector<Vertex> CellFans(uint32_t g, const std::array<V3, 4>& quad, const Texture& t,
                                 const std::vector<std::pair<uint32_t, uint32_t>>& cells) {
        std::vector<Vertex> out;
        for (auto [x, y] : cells) {
            const std::array<V3, 3> tris[2] = {
                {GridPoint(g, x + 1, y + 1), GridPoint(g, x, y + 1), GridPoint(g, x, y)},
                {GridPoint(g, x + 1, y), GridPoint(g, x + 1, y + 1), GridPoint(g, x, y)}};
            for (const auto& tri : tris) {
                TriangleClipInput in{V3{3, 2, 20}, {quad[0], quad[1], quad[2], quad[3]}, {tri[0], tri[1], tri[2]},
                                     CellNormalModel(tri[0], tri[1], tri[2]), 1, t, tolerance, kUnitValue};
                const std::vector<Vertex> fan = Fan(TriangleClipModel(in));
                out.insert(out.end(), fan.begin(), fan.end());
            }
        }
        return out;
    }
    static std::vector<std::vector<uint32_t>> CellCalls(const std::vector<std::pair<uint32_t, uint32_t>>& cells) {
        std::vector<std::vector<uint32_t>> out;
        for (auto [x, y] : cells)
            for (auto [dx, dy] : {std::pair{1u, 1u}, {0u, 1u}, {0u, 0u}, {1u, 0u}, {1u, 1u}, {0u, 0u}})
                out.push_back({x + dx, y + dy});
        return out;
    }
    std::vector<std::vector<uint32_t>> PitchCalls() {
        std::vector<std::vector<uint32_t>> out;
        for (const RecordedCall& c : pitches) out.push_back({c.args[0], c.args[1]});
        return out;
    }
    uint32_t GridRecord(uint32_t owner, uint32_t g, const std::array<V3, 4>& quad) {
        const uint32_t r = Records(1);
        SetRecord(r, owner, quad, {});
        WriteWords(g + 924, {Holder(r, 1)});
        return r;
    }
};

// Cells under the quad, x outer and y inner; the last column and row are never used.
TEST_F(GridTest, ClipsTheCellsUnderTheQuadInOrder) {
    const uint32_t p = Projector(kTextureA), g = Grid(4, 3);
    const std::array<V3, 4> quad{V3{0.5f, -0.5f, 0.25f}, V3{8.5f, -0.5f, 0.25f}, V3{8.5f, 3.5f, 0.25f},
                                 V3{0.5f, 3.5f, 0.25f}};
    const uint32_t r = GridRecord(p, g, quad);
    Receivers(p, 1100, {g});
    List({p});
    Run();
    const std::vector<std::pair<uint32_t, uint32_t>> cells{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}};
    EXPECT_EQ(PitchCalls(), CellCalls(cells));
    const uint32_t returns[6] = {0x1412f0, 0x141310, 0x14132d, 0x14157a, 0x14159a, 0x1415b7};
    for (size_t i = 0; i < pitches.size(); ++i) EXPECT_EQ(pitches[i].return_address, returns[i % 6]) << i;
    const std::vector<Vertex> expected = CellFans(g, quad, kTextureA, cells);
    ASSERT_GT(expected.size(), 0u);
    EXPECT_EQ(Cached(r), expected);
    // The bounds: the corners' grid x and y through the rounding routine, as f32.
    ASSERT_EQ(rounds.size(), 8u);
    EXPECT_EQ(rounds[0].args[0], Bits(-0.25f));
    EXPECT_EQ(rounds[0].return_address, 0x141240u);
    EXPECT_EQ(rounds[1].args[0], Bits(0.25f));
    EXPECT_EQ(rounds[1].return_address, 0x14126au);
    EXPECT_EQ(Slots(99)[0].drawn, expected);
}

// The lower bounds are x87 stores under the guest's rounding; they start at (W, H), so a
// quad in the middle starts at its own column.
TEST_F(GridTest, TheCellRangeFollowsTheGuestRounding) {
    struct Row {
        uint16_t control;
        uint32_t first_column;
    };
    for (const Row& row : {Row{0x37F, 2}, Row{0x77F, 1}}) {
        pitches.clear();
        const uint32_t p = Projector(kTextureA), g = Grid(5, 3);
        // Grid x 1.6875 .. 2.75: less the margin 1.5, which rounds to 2 (nearest even) or 1 (down).
        const std::array<V3, 4> quad{V3{4.375f, 0.5f, 0}, V3{6.5f, 0.5f, 0}, V3{6.5f, 1.5f, 0}, V3{4.375f, 1.5f, 0}};
        GridRecord(p, g, quad);
        Receivers(p, 1100, {g});
        List({p});
        ctx.fpu_control = row.control;
        Run();
        ctx.fpu_control = 0x37F;
        ASSERT_FALSE(pitches.empty());
        EXPECT_EQ(pitches[0].args[0], row.first_column + 1) << row.control;  // triangle A starts at x + 1
        EXPECT_EQ(PitchCalls().back()[0], 2u);                                // the last cell is column 2's
    }
}

// The cells of random quads under a frame whose every component counts: each corner's
// (q - origin) . X and . Y; the lower bounds rounded to nearest after the margin, the
// upper through the rounding routine; then the cells inside the grid, x outer, y inner.
TEST_F(GridTest, TheCellRangeMatchesItsFormulaOnRandomQuads) {
    std::mt19937 rng(2520140);
    std::uniform_real_distribution<float> u(-1, 1);
    const uint32_t p = Projector(kTextureA), g = Grid(6, 5);
    const uint32_t r = GridRecord(p, g, {V3{0, 0, 0}, V3{1, 0, 0}, V3{1, 1, 0}, V3{0, 1, 0}});
    Receivers(p, 1100, {g});
    List({p});
    size_t visited = 0, none = 0;
    for (int n = 0; n < 300; ++n) {
        const float frame_words[12] = {4 * u(rng),          4 * u(rng),          u(rng),
                                       0.5f + 0.1f * u(rng), 0.1f * u(rng),       0.1f * u(rng),
                                       0.1f * u(rng),       0.5f + 0.1f * u(rng), 0.1f * u(rng),
                                       u(rng),              u(rng),              u(rng)};
        for (uint32_t i = 0; i < 12; ++i) WriteGuestU32(g + 2220 + 4 * i, Bits(frame_words[i]));
        const V3 c{8 * u(rng), 7 * u(rng), u(rng)};
        const float sx = 1 + 3 * std::abs(u(rng)), sy = 1 + 3 * std::abs(u(rng));
        const std::array<V3, 4> quad{V3{c.x - sx, c.y - sy, c.z}, V3{c.x + sx, c.y - sy, c.z + 0.25f},
                                     V3{c.x + sx, c.y + sy, c.z}, V3{c.x - sx, c.y + sy, c.z - 0.25f}};
        for (int i = 0; i < 4; ++i) Store(r + 12 * i, quad[i]);
        // The range as the description's model gives it, then the cells inside the grid.
        const models::GridCellRange range = models::ModelGridCellRange(r, g);
        std::vector<std::pair<uint32_t, uint32_t>> cells;
        for (int32_t x = range.min_x; x < range.max_x; ++x)
            for (int32_t y = range.min_y; x >= 0 && x + 1 < 6 && y < range.max_y; ++y)
                if (y >= 0 && y + 1 < 5) cells.push_back({uint32_t(x), uint32_t(y)});
        pitches.clear();
        WriteWords(r + 80, {0});
        Run();
        ASSERT_EQ(PitchCalls(), CellCalls(cells)) << n;
        visited += !cells.empty();
        none += cells.empty();
    }
    EXPECT_GT(visited, 100u);
    EXPECT_GT(none, 20u);
}

// The lower bounds start at W and H: a quad past the last row of a narrow grid, or past
// the last column of a flat one, visits no cell.
TEST_F(GridTest, TheBoundsStartAtTheGridsSize) {
    struct Row {
        uint32_t w, h;
        std::array<V3, 4> quad;
    };
    const std::vector<Row> rows{
        {3, 6, {V3{1.5f, 13, 0}, V3{3.5f, 13, 0}, V3{3.5f, 16, 0}, V3{1.5f, 16, 0}}},    // grid y 7 .. 8.5
        {6, 3, {V3{15, -0.5f, 0}, V3{18, -0.5f, 0}, V3{18, 1.5f, 0}, V3{15, 1.5f, 0}}}};  // grid x 7 .. 8.5
    for (const Row& row : rows) {
        pitches.clear();
        const uint32_t p = Projector(kTextureA), g = Grid(row.w, row.h);
        const uint32_t r = GridRecord(p, g, row.quad);
        Receivers(p, 1100, {g});
        List({p});
        Run();
        EXPECT_TRUE(pitches.empty()) << row.w;
        EXPECT_EQ(ReadGuestU32(r + 80), 1u) << row.w;
    }
}

// A quad at negative grid x visits no cell; its record gets the empty marker.
TEST_F(GridTest, AQuadLeftOfTheGridDrawsNothing) {
    const uint32_t p = Projector(kTextureA), g = Grid(4, 3);
    const uint32_t r = GridRecord(p, g, {V3{-5, 0, 0}, V3{-1, 0, 0}, V3{-1, 2, 0}, V3{-5, 2, 0}});
    Receivers(p, 1100, {g});
    List({p});
    Run();
    EXPECT_TRUE(pitches.empty());
    EXPECT_EQ(ReadWords(r + 80, 2), (std::vector<uint32_t>{1, 33}));
    EXPECT_TRUE(Slots(99).empty());
}

// The normal is made of unit length from its squared length at the threshold up; below
// it the clip gets it as it is.
TEST_F(GridTest, NormalsBelowTheThresholdStayAsTheyAre) {
    struct Row {
        float spacing;
        bool normalised;
    };
    for (const Row& row : {Row{2, true}, Row{0.5f, true}, Row{0.25f, false}}) {
        sqrts.clear();
        const uint32_t p = Projector(kTextureA), g = Grid(2, 2, row.spacing, 0);
        // The quad over the middle of the one cell.
        const float s = row.spacing;
        const std::array<V3, 4> quad{V3{1 + 0.25f * s, -1 + 0.25f * s, 0.5f}, V3{1 + 0.75f * s, -1 + 0.25f * s, 0.5f},
                                     V3{1 + 0.75f * s, -1 + 0.75f * s, 0.5f}, V3{1 + 0.25f * s, -1 + 0.75f * s, 0.5f}};
        const uint32_t r = GridRecord(p, g, quad);
        Receivers(p, 1100, {g});
        List({p});
        Run();
        const std::vector<Vertex> fans = CellFans(g, quad, kTextureA, {{0, 0}});
        EXPECT_EQ(Cached(r), fans) << s;
        size_t cell_roots = 0;
        for (const RecordedCall& c : sqrts) {
            if (c.return_address != 0x1413f4 && c.return_address != 0x14167e) continue;
            ++cell_roots;
            EXPECT_EQ(c.args[0], Bits(s * s * s * s)) << s;
        }
        EXPECT_EQ(cell_roots, row.normalised ? 2u : 0u) << s;
    }
}

// Entries that are not grid actors go to the log device; records at 0 or without an owner
// to the error device; another owner's record is left alone.
TEST_F(GridTest, LogsWhatItCannotUse) {
    WriteWords(kActor2944, {0});
    const uint32_t grid_class = AllocData(64);
    std::vector<uint32_t> class_calls;
    Fake(0x109130, Cdecl(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             class_calls.insert(class_calls.end(), {ReadGuestU32(c->esp), a[0]});
             return grid_class;
         }));
    Fake(0x104b60, Cdecl(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             class_calls.push_back(ReadGuestU32(c->esp));
             return 0u;
         }));
    const uint32_t p = Projector(kTextureA), other = Projector(kTextureA);
    const uint32_t not_grid = ObjectOfClass(ClassRecord(class_root), 3000);
    const uint32_t empty = ObjectOfClass(grid_class, 3000), g = ObjectOfClass(grid_class, 3000);
    WriteWords(empty + 924, {Holder(0, 1)});
    const uint32_t r = Records(3);
    const std::array<V3, 4> quad{V3{0, 0, 0}, V3{1, 0, 0}, V3{1, 1, 0}, V3{0, 1, 0}};
    SetRecord(r, 0, quad, {});
    SetRecord(r + 88, other, quad, {});
    SetRecord(r + 176, p, quad, {});
    const std::vector<Vertex> cached = Coloured(Cache(r + 176, 3, 0x6E000000), kTextureA.colour);
    WriteWords(g + 924, {Holder(r, 3)});
    Receivers(p, 1100, {0, not_grid, empty, g});
    List({p});
    Run();
    EXPECT_EQ(class_calls, (std::vector<uint32_t>{0x1410b4, 0x230498, 0x1410c0}));
    ASSERT_EQ(logs.size(), 4u);
    const std::vector<std::vector<uint32_t>> expected{{kLogDevice, 0x25af0c, 0x1410e5},
                                                      {kLogDevice, 0x25af0c, 0x1410e5},
                                                      {kErrorDevice, 0x25aed4, 0x141131},
                                                      {kErrorDevice, 0x25aea0, 0x141150}};
    for (size_t i = 0; i < logs.size(); ++i)
        EXPECT_EQ((std::vector<uint32_t>{logs[i].args[0], logs[i].args[1], logs[i].return_address}), expected[i]) << i;
    EXPECT_EQ(ReadWords(r + 88 + 76, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(Slots(99)[0].drawn, cached);
}

// ---- mesh actors ----

struct MeshTest : PassTest {
    using Matrix = std::array<float, 16>;
    std::vector<Matrix> matrices;  // slot 41 gives the next one each call (the last repeated)
    std::vector<RecordedCall> matrix_calls;
    uint32_t actor_vtable = 0;
    void SetUp() override {
        PassTest::SetUp();
        actor_vtable = AllocData(4 * 50);
        WriteWords(actor_vtable + 4 * 41, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       matrix_calls.push_back({ReadGuestU32(c->esp), {c->ecx, a[0]}});
                       const Matrix& m = matrices[std::min(matrix_calls.size(), matrices.size()) - 1];
                       for (uint32_t i = 0; i < 16; ++i) WriteGuestU32(a[0] + 4 * i, Bits(m[i]));
                       return a[0];  // slot 41 returns the matrix it filled
                   }))});
    }
    // Triangles: a normal and three points each.
    uint32_t Mesh(const std::vector<std::array<V3, 4>>& triangles) {
        const uint32_t mesh = AllocData(200), data = AllocData(96 * static_cast<uint32_t>(triangles.size()));
        for (size_t i = 0; i < triangles.size(); ++i) {
            const uint32_t t = data + 96 * static_cast<uint32_t>(i);
            Store(t + 40, triangles[i][0]);
            for (uint32_t k = 0; k < 3; ++k) Store(t + 56 + 12 * k, triangles[i][1 + k]);
        }
        WriteWords(mesh + 172, {data});
        return mesh;
    }
    uint32_t MeshActor(uint32_t mesh, uint32_t flags) {
        const uint32_t a = ObjectOfClass(ClassRecord(ReadGuestU32(kActorBase)), 1000);
        WriteWords(a, {actor_vtable});
        WriteWords(a + 392, {flags});
        WriteWords(a + 776, {mesh});
        return a;
    }
    // The transform as matrix4x4_transform_vec4's description gives it (its model).
    static V3 Transform(V3 v, float w, const Matrix& m) {
        const models::Vec4 out = models::ModelMatrix4x4TransformVec4(m, {v.x, v.y, v.z, w});
        return {out[0], out[1], out[2]};
    }
    std::vector<Vertex> TriangleFan(const std::array<V3, 4>& tri, const std::array<V3, 4>& quad, const Matrix& m,
                                    const Texture& t) {
        TriangleClipInput in{V3{3, 2, 20}, {}, {Transform(tri[3], 1, m), Transform(tri[2], 1, m), Transform(tri[1], 1, m)},
                             Transform(tri[0], 0, m), 0, t, tolerance, kUnitValue};
        for (int i = 0; i < 4; ++i) in.quad[i] = Transform(quad[i], 1, m);
        return Fan(TriangleClipModel(in));
    }
};

const MeshTest::Matrix kScaled{1.25f, 0, 0, 0, 0, 1.25f, 0, 0, 0, 0, 1.25f, 0, 0.5f, -0.25f, 0.75f, 1};
const MeshTest::Matrix kTurned{0, 1, 0, 0, -1, 0, 0.125f, 0, 0, 0, 1, 0, 6, 1.5f, -0.5f, 1};
// A normal, then points 1, 2, 3: reversed, they run counter-clockwise seen from above.
const std::array<V3, 4> kMeshTriangle0{V3{0, 0, 1}, V3{0, 0, 0}, V3{0, 8, 0}, V3{8, 0, 0}};
const std::array<V3, 4> kMeshTriangle1{V3{0.125f, 0, 1}, V3{1, 1, 0.5f}, V3{1, 7, 0.5f}, V3{6, 2, 0.5f}};
const std::array<V3, 4> kMeshQuad{V3{1, 1, 1}, V3{3, 1, 1}, V3{3, 3.5f, 1}, V3{1, 3.5f, 1}};

// Each triangle under the matrix fetched for it; its points reversed, its normal as a
// direction; entries that are 0 or not actors skipped without a line (a 0 entry is not
// read: guest address 0 holds an actor's class and holder here while the pass runs).
TEST_F(MeshTest, ClipsEachTriangleUnderItsOwnMatrix) {
    matrices = {kScaled, kTurned};
    const uint32_t p = Projector(kTextureA), a = MeshActor(Mesh({kMeshTriangle0, kMeshTriangle1}), 0);
    const uint32_t r = Records(2);
    SetRecord(r, p, kMeshQuad, {1, 0});
    SetRecord(r + 88, Projector(kTextureA), kMeshQuad, {0});  // another owner's
    WriteWords(a + 924, {Holder(r, 2)});
    Receivers(p, 1112, {0, ObjectOfClass(ClassRecord(class_root), 1000), a});
    List({p});
    const std::vector<uint32_t> low = ReadWords(0, 240);
    const uint32_t decoy = Records(1);
    SetRecord(decoy, p, {V3{2, 2, 1}, V3{3, 2, 1}, V3{3, 3, 1}, V3{2, 3, 1}}, {0});
    Cache(decoy, 3, 0x4D000000);
    WriteWords(36, {ReadGuestU32(a + 36)});
    WriteWords(924, {Holder(decoy, 1)});
    Run();
    for (uint32_t i = 0; i < low.size(); ++i) WriteGuestU32(4 * i, low[i]);
    EXPECT_EQ(ReadWords(decoy + 76 + 4, 1), (std::vector<uint32_t>{3}));
    EXPECT_EQ(Vertices(ReadGuestU32(decoy + 76), 1)[0][3], 0x4D000003u);  // its colour not refreshed
    std::vector<Vertex> expected = TriangleFan(kMeshTriangle1, kMeshQuad, kScaled, kTextureA);
    const std::vector<Vertex> second = TriangleFan(kMeshTriangle0, kMeshQuad, kTurned, kTextureA);
    ASSERT_FALSE(expected.empty());
    ASSERT_FALSE(second.empty());
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(Cached(r), expected);
    EXPECT_EQ(ReadWords(r + 88 + 76, 3), (std::vector<uint32_t>{0, 0, 0}));
    ASSERT_EQ(matrix_calls.size(), 2u);
    EXPECT_EQ(matrix_calls[0].return_address, 0x141a2cu);
    EXPECT_EQ(matrix_calls[0].args[0], a);
    EXPECT_TRUE(logs.empty());
    EXPECT_EQ(Slots(99)[0].drawn, expected);
    // Built once: the next pass only refreshes its colour words.
    WriteWords(p + 908, {0xC0FFEE02});
    Run();
    EXPECT_EQ(matrix_calls.size(), 2u);
    EXPECT_EQ(Cached(r), Coloured(expected, 0xC0FFEE02));
}

// An actor flagged 0x200 has its records emptied after each draw, their storage kept, and
// built again on the next pass; a record that found nothing keeps its marker.
TEST_F(MeshTest, Flag0x200EmptiesTheRecordsAfterUse) {
    matrices = {kScaled};
    const uint32_t p = Projector(kTextureA), a = MeshActor(Mesh({kMeshTriangle0, kMeshTriangle1}), 0x10200);
    const uint32_t r = Records(2);
    SetRecord(r, p, kMeshQuad, {0});
    SetRecord(r + 88, p, {V3{50, 50, 1}, V3{51, 50, 1}, V3{51, 51, 1}, V3{50, 51, 1}}, {0});
    WriteWords(a + 924, {Holder(r, 2)});
    Receivers(p, 1112, {a});
    List({p});
    const std::vector<Vertex> expected = TriangleFan(kMeshTriangle0, kMeshQuad, kScaled, kTextureA);
    const uint32_t n = static_cast<uint32_t>(expected.size());
    for (int pass = 0; pass < 2; ++pass) {
        allocator_calls.clear();
        Run();
        EXPECT_EQ(ReadWords(r + 80, 2), (std::vector<uint32_t>{0, n})) << pass;
        EXPECT_EQ(ReadWords(r + 88 + 80, 2), (std::vector<uint32_t>{1, 33})) << pass;
        EXPECT_EQ(Slots(99).back().drawn, expected) << pass;
        // The record's storage moved by the emptying, at its own size.
        bool emptied = false;
        for (const AllocatorCall& c : allocator_calls)
            emptied |= c.result == ReadGuestU32(r + 76) && c.size == 24 * n && c.block != 0;
        EXPECT_TRUE(emptied) << pass;
    }
    EXPECT_EQ(matrix_calls.size(), 3u);  // rebuilt on the second pass; the marker's not
}

// ---- the second entry ----

// Entered before triangle B's clip of cell (0, 0) of a 3 x 3 grid: the rest of the cells,
// the record's append, the mesh step, the rest of the list, the final draw and the exit.
TEST_F(GridTest, TheSecondEntryClipsTriangleBAndFinishesThePass) {
    const uint32_t o = Projector(kTextureA), next = Projector(kTextureB), g = Grid(3, 3);
    ASSERT_LT(ReadGuestU32(o + 764), ReadGuestU32(next + 764));
    const std::array<V3, 4> quad{V3{0.5f, -1.5f, 0.25f}, V3{5.5f, -1.5f, 0.25f}, V3{5.5f, 3.5f, 0.25f},
                                 V3{0.5f, 3.5f, 0.25f}};
    const uint32_t r = GridRecord(o, g, quad);
    Receivers(o, 1100, {g});
    const uint32_t s = Records(1);
    SetRecord(s, next, quad, {});
    const std::vector<Vertex> next_cached = Coloured(Cache(s, 3, 0x7E000000), kTextureB.colour);
    Surface(0, s, 1);
    NodeReceivers(next, {0});
    List({o, next});
    Run();  // the buffer made
    // The record as the whole pass caches it, less cell (0, 0)'s triangle A.
    std::vector<Vertex> expected = Cached(r);
    {
        const V3 a0 = GridPoint(g, 1, 1), a1 = GridPoint(g, 0, 1), a2 = GridPoint(g, 0, 0);
        TriangleClipInput in{V3{3, 2, 20}, {quad[0], quad[1], quad[2], quad[3]}, {a0, a1, a2},
                             CellNormalModel(a0, a1, a2), 1, kTextureA, tolerance, kUnitValue};
        const size_t first = Fan(TriangleClipModel(in)).size();
        ASSERT_GT(first, 0u);
        expected.erase(expected.begin(), expected.begin() + static_cast<long>(first));
    }
    ASSERT_GT(expected.size(), 0u);
    const uint32_t buffer = ReadGuestU32(kBuffer);
    WriteWords(r + 76, {0, 0, 0});
    calls.clear();
    pitches.clear();

    // The frame as the pass lays it out: from ebp - 748 up, the ViewFrame at ebp + 8.
    PrepareCall({frame});
    const uint32_t head = ReadGuestU32(kpcr);
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, kSentinelEbp);
    ctx.ebp = ctx.esp;
    ctx.esp -= 748;
    auto slot = [&](uint32_t offset) { return ctx.ebp - 748 + offset; };
    const V3 b0 = GridPoint(g, 1, 0), b1 = GridPoint(g, 1, 1), b2 = GridPoint(g, 0, 0);
    Store(slot(584), b0);
    Store(slot(596), b1);
    Store(slot(608), b2);
    Store(slot(620), CellNormalModel(b0, b1, b2));
    WriteWords(slot(656), {0, 0, 2, 2, 0, 0});  // y, x, maxY, maxX, minY, minX
    WriteWords(slot(684), {r, 0, ReadGuestU32(g + 924), g, 0, o, ReadGuestU32(kListHead)});
    WriteWords(slot(712), {0, 0, 0, 0, ReadGuestU32(o + 764)});  // entry, peak, count, style, material
    WriteWords(slot(732), {kMarkChunk, kMarkTop, kStack, kCaller});
    for (uint32_t name : {0x25adbc, 0x25ae58, 0x25ae7c}) {
        ctx.esp -= 20;
        WriteWords(ctx.esp, {ReadGuestU32(kpcr), 0x10fe8, name, 0, 0});
        WriteGuestU32(kpcr, ctx.esp);
    }
    ctx.eax = 0xEA000001;
    ctx.ecx = 0xEC000001;
    ctx.edx = 0xED000001;
    LookupGuestFunction(0x141767)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(ReadGuestU32(kpcr), head);

    // Triangle B of (0, 0), then cells (0, 1), (1, 0), (1, 1): what the whole pass cached.
    EXPECT_EQ(Cached(r), expected);
    const std::vector<std::vector<uint32_t>> rest = CellCalls({{0, 1}, {1, 0}, {1, 1}});
    EXPECT_EQ(PitchCalls(), rest);
    const std::vector<Call> drawn = Slots(99);
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0].drawn, expected);
    EXPECT_EQ(drawn[0].ret, 0x140c14u);  // at next's material
    EXPECT_EQ(drawn[1].drawn, next_cached);
    EXPECT_EQ(ReadGuestU32(kBuffer), buffer);
}

// ---- guards ----

// Each step's scopes lie inside the pass's own: the model-node step with its build and its
// append, the grid step with its record, the mesh step's append and emptying, the final
// draw, the emptying and release.
TEST_F(GridTest, TheStepsRunInsideTheirScopes) {
    const uint32_t o = Projector(kTextureA);
    // A model node with no vertices for the node step.
    WriteWords(nodes + 24, {0});
    const uint32_t s = Records(1);
    SetRecord(s, o, {V3{0, 0, 0}, V3{1, 0, 0}, V3{1, 1, 0}, V3{0, 1, 0}}, {0});
    Surface(0, s, 1);
    NodeReceivers(o, {0});
    const uint32_t g = Grid(3, 3);
    const uint32_t gr = GridRecord(o, g, {V3{1.5f, -0.5f, 0.25f}, V3{2.5f, -0.5f, 0.25f}, V3{2.5f, 0.5f, 0.25f}, V3{1.5f, 0.5f, 0.25f}});
    Receivers(o, 1100, {0, g});
    List({0, o});
    std::vector<uint32_t> at_node_clip;
    Fake(kSafeNormal, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             at_node_clip = HostRegistrations(c);
             return 1u;
         }));
    at_set_frame = [&](GuestContext*) { WriteWords(kStack + 12, {0x01E70000}); };
    Run();
    EXPECT_EQ(at_node_clip, (std::vector<uint32_t>{0x25ad94, 0x25af80, 0x25af48, 0x25adbc}));
    ASSERT_FALSE(pitches.empty());
    EXPECT_EQ(pitches[0].args[2], 3u);
    EXPECT_EQ(Slots(85)[0].guards, (std::vector<uint32_t>{0x25adbc}));
    EXPECT_EQ(Slots(99).back().guards, (std::vector<uint32_t>{0x25ade8, 0x25adbc}));
    ASSERT_EQ(logs.size(), 2u);
    // The node without an actor on the error device, the 0 grid entry on the log device.
    EXPECT_EQ(logs[0].args, (std::vector<uint32_t>{kErrorDevice, 0x25afa8}));
    EXPECT_EQ(logs[0].return_address, 0x140b55u);
    EXPECT_EQ(logs[1].args, (std::vector<uint32_t>{kLogDevice, 0x25af0c}));
    for (const Call& c : calls) {
        if (c.slot != 0) continue;
        if (c.ret == 0x140b55) EXPECT_EQ(c.guards, (std::vector<uint32_t>{0x25adbc}));        // the node of no actor
        if (c.ret == 0x1410e5) EXPECT_EQ(c.guards, (std::vector<uint32_t>{0x25ae58, 0x25adbc}));  // a 0 grid entry
        if (c.ret == 0x142177) EXPECT_EQ(c.guards, (std::vector<uint32_t>{0x25add8, 0x25adbc}));
    }
    EXPECT_EQ(releases.size(), 1u);

    // An exception passing the grid build names the scopes it leaves, innermost first.
    history.clear();
    guard_pass_at = kPitch;
    WriteWords(gr + 80, {0});  // built again
    Run();
    ExpectLines(history, {{0x229994, 0x25ae7c}, {0x229994, 0x25ae58}, {0x229994, 0x25adbc}});
}

// The mesh step's append and emptying have their own scopes; its build has none.
TEST_F(MeshTest, TheMeshStepsScopes) {
    matrices = {kScaled};
    const uint32_t p = Projector(kTextureA), a = MeshActor(Mesh({kMeshTriangle0}), 0x200);
    const uint32_t r = Records(1);
    SetRecord(r, p, kMeshQuad, {0});
    WriteWords(a + 924, {Holder(r, 1)});
    Receivers(p, 1112, {a});
    List({p});
    Run();  // the buffer made and grown, the record's storage made
    std::vector<uint32_t> at_matrix;
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> reallocations;  // old block, guards
    const uint32_t allocator = ReadGuestU32(0x2961a0), vtable = ReadGuestU32(allocator), resize = ReadGuestU32(vtable + 4);
    const uint32_t wrapper = FakeAt([&, resize](GuestContext* c) {
        reallocations.push_back({ReadGuestU32(c->esp + 4), HostRegistrations(c)});
        LookupGuestFunction(resize)(c);
    });
    const uint32_t new_vtable = AllocData(16);
    WriteWords(new_vtable, {ReadGuestU32(vtable), wrapper, ReadGuestU32(vtable + 8)});
    WriteWords(allocator, {new_vtable});
    WriteWords(actor_vtable + 4 * 41, {FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& args) {
                   at_matrix = HostRegistrations(c);
                   for (uint32_t i = 0; i < 16; ++i) WriteGuestU32(args[0] + 4 * i, Bits(kScaled[i]));
                   return args[0];
               }))});
    WriteWords(ReadGuestU32(kBuffer) + 64, {0, 0});  // the buffer must grow at the append
    const uint32_t record_data = ReadGuestU32(r + 76);  // the build fits it: the emptying moves it
    Run();
    EXPECT_EQ(at_matrix, (std::vector<uint32_t>{0x25adbc}));
    bool saw_append = false, saw_emptying = false;
    for (const auto& [block, guards] : reallocations) {
        if (block == record_data) {
            EXPECT_EQ(guards, (std::vector<uint32_t>{0x25ae00, 0x25adbc}));
            saw_emptying = true;
        } else if (!saw_append) {
            EXPECT_EQ(guards, (std::vector<uint32_t>{0x25ae2c, 0x25adbc}));
            saw_append = true;
        }
    }
    EXPECT_TRUE(saw_append);
    EXPECT_TRUE(saw_emptying);
}

// The name funclets of the three routines, entered as the runtime enters them with ebp at
// a frame of the routine: each appends its scope's name text and rethrows.
TEST_F(PassTest, NameFuncletsAppendTheirScopesNameAndRethrow) {
    const std::pair<uint32_t, uint32_t> funclets[] = {
        {0x13df49, 0x25ac08}, {0x1409cf, 0x25ad94}, {0x140f19, 0x25af80}, {0x141033, 0x25af64},
        {0x14107c, 0x25af48}, {0x14194a, 0x25ae7c}, {0x141992, 0x25ae58}, {0x141f95, 0x25ae2c},
        {0x141ff8, 0x25ae00}, {0x142125, 0x25ade8}, {0x1421bc, 0x25adbc}};
    const uint32_t ebp = kStackTop - 0x400;
    for (const auto& [entry, name] : funclets) {
        SCOPED_TRACE(testing::Message() << std::hex << entry);
        history.clear();
        const GuestThrowReachedHost t = EnterUntilThrow(entry, ebp, ebp - 0x300);
        ExpectLines(history, {{0x229994, name}});
        EXPECT_EQ(history[0].return_address, entry + 0xf);
        EXPECT_EQ(t.return_address, entry + 0x1b);
        EXPECT_EQ(t.object, 0u);
        EXPECT_EQ(t.throw_info, 0u);
    }
}

}  // namespace TW_TEST_FILE_ID
