// The vertex masks against their formulas evaluated here on seeded random vertices and
// items (frames placed, radius, facing and directional tests, the line test's calls), with
// their edge rows; the actor's frame and the rotation of the identity frame are faked.
#include <gtest/gtest.h>

#include "mesh_build_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace geometry_test;
using namespace mesh_build_test;

// object236_build_vertex_masks and its end; entry_byte_array_destroy.
constexpr uint32_t kMasks = 0x100490, kMasksEnd = 0x100936, kEntryBytesDestroy = 0x104cf0;

// ---- the vertex masks ----

class VertexMaskTest : public MeshBuildTest {
protected:
    struct Item {
        V3 location;
        float radius;
        uint8_t type;
        std::array<uint32_t, 3> rotation;
    };
    std::vector<Item> items;
    std::vector<V3> positions, normals;
    std::array<uint32_t, 12> frame{};
    std::array<uint32_t, 12> turned{};  // what the rotation fake writes
    uint32_t list = 0, actor = 0, mesh = 0;
    std::vector<std::vector<uint32_t>> line_tests;
    std::function<bool(uint32_t, uint32_t)> line_passes = [](uint32_t, uint32_t) { return true; };
    std::vector<uint32_t> item_objects;

    void SetUp() override {
        MeshBuildTest::SetUp();
        list = AllocData(16);
        const uint32_t vtable = AllocData(32);
        WriteGuestU32(list, vtable);
        WriteGuestU32(vtable + 4, FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                          EXPECT_EQ(c->ecx, list);
                          return static_cast<uint32_t>(items.size());
                      })));
        WriteGuestU32(vtable + 8, FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          return item_objects.at(a[0]);
                      })));
        WriteGuestU32(vtable + 12, FakeAt(Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          line_tests.push_back(a);
                          return line_passes(a[3], static_cast<uint32_t>(line_tests.size())) ? 0x100u : 0u;
                      })));
        actor = AllocData(1024);
        for (uint32_t i = 0; i < kItemPool; ++i) {
            const uint32_t a = AllocData(1024), vt = AllocData(128);
            WriteGuestU32(a, vt);
            WriteGuestU32(vt + 112, FakeAt([this, i](GuestContext* c) {
                guest::FpuPush(c, items.at(i).radius);
                c->esp += 4;
            }));
            item_objects.push_back(a);
        }
        FakeMany({
            {kFrameBuild, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[1], actor);
                 for (uint32_t i = 0; i < 12; ++i) WriteGuestU32(a[0] + 4 * i, frame[i]);
                 return a[0];
             })},
            {kUnrotate, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 for (uint32_t i = 0; i < 12; ++i)
                     EXPECT_EQ(ReadGuestU32(c->ecx + 4 * i), ReadGuestU32(0x2c51a8 + 4 * i)) << "the identity frame";
                 const uint32_t item = a[0] - 632;
                 for (uint32_t i = 0; i < 12; ++i) WriteGuestU32(c->ecx + 4 * i, turned[i] ^ (item & 0x7));
                 return c->ecx;
             })},
        });
    }
    static constexpr uint32_t kItemPool = 5;
    void Make(uint32_t gate) {
        ResetScratch();
        mesh = MakeMesh({});
        const uint32_t vb = Scratch(80), n = static_cast<uint32_t>(positions.size()), data = Scratch(44 * n + 4);
        for (uint32_t i = 0; i < n; ++i) {
            SetV3(data + 44 * i, positions[i]);
            SetV3(data + 44 * i + 12, normals[i]);
        }
        WriteWords(vb + 60, {data, n, n});
        WriteGuestU32(mesh + 84, vb);
        WriteGuestU32(actor + 916, gate);
        ASSERT_LE(items.size(), kItemPool);
        for (size_t i = 0; i < items.size(); ++i) {
            const Item& it = items[i];
            const uint32_t a = item_objects[i];
            SetV3(a + 620, it.location);
            WriteWords(a + 632, {it.rotation[0], it.rotation[1], it.rotation[2]});
            WriteGuestU8(a + 1001, it.type);
            WriteGuestU8(a + 1000, 19);
            WriteGuestU8(a + 1002, 19);
        }
    }
    void Run() {
        line_tests.clear();
        statuses.clear();
        calls.clear();
        CallThiscall(kMasks, mesh, {list, actor});
    }
    // The tests as stated: P and D placed in the frame, each component (x + y) + z in double
    // stored as f32; then radius, facing and line tests.
    static double Fd(uint32_t w) { return F(w); }
    V3 Place(const V3& v, bool point) const {
        double d[3];
        for (int i = 0; i < 3; ++i) d[i] = double{v[i]} - (point ? Fd(frame[i]) : 0.0);
        V3 out;
        for (int a = 0; a < 3; ++a)
            out[a] = R(d[0] * Fd(frame[3 + 3 * a]) + d[1] * Fd(frame[4 + 3 * a]) + d[2] * Fd(frame[5 + 3 * a]));
        return out;
    }
    bool Cheap(size_t k_item, const V3& p, const V3& dir) const {
        const Item& it = items[k_item];
        const double r2 = R(double{it.radius} * it.radius);
        if (it.type == 19) {
            const uint32_t x = item_objects[k_item] & 7;
            const double facing = Fd(turned[3] ^ x) * dir[0] + Fd(turned[4] ^ x) * dir[1] + Fd(turned[5] ^ x) * dir[2];
            if (facing <= k.sign) return true;
        }
        const double d[3] = {double{it.location[0]} - p[0], double{it.location[1]} - p[1], double{it.location[2]} - p[2]};
        if (!(d[0] * d[0] + d[1] * d[1] + d[2] * d[2] < r2)) return false;
        return double{dir[0]} * d[0] + double{dir[1]} * d[1] + double{dir[2]} * d[2] > kFacing;
    }
    std::vector<uint8_t> Bytes(uint32_t entry) {
        std::vector<uint8_t> out(ReadGuestU32(entry + 8));
        for (size_t i = 0; i < out.size(); ++i) out[i] = ReadGuestU8(ReadGuestU32(entry + 4) + static_cast<uint32_t>(i));
        return out;
    }
};

TEST_F(VertexMaskTest, BitsMatchTheTestsOnRandomVerticesAndItems) {
    std::mt19937 rng(2180);
    std::uniform_real_distribution<float> d(-6.0f, 6.0f), u(-1.0f, 1.0f);
    for (int round = 0; round < 150; ++round) {
        for (uint32_t& w : frame) w = Bits(u(rng) * 1.3f);
        for (uint32_t& w : turned) w = Bits(u(rng));
        positions.clear();
        normals.clear();
        items.clear();
        const int nv = static_cast<int>(rng() % 20), ni = static_cast<int>(rng() % 5);
        for (int i = 0; i < nv; ++i) {
            positions.push_back({d(rng), d(rng), d(rng)});
            normals.push_back({u(rng), u(rng), u(rng)});
        }
        for (int i = 0; i < ni; ++i)
            items.push_back({{d(rng), d(rng), d(rng)}, 2.0f + 8.0f * (u(rng) + 1.0f), static_cast<uint8_t>(rng() % 3 ? 18 : 19),
                             {static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng())}});
        const uint32_t seed = static_cast<uint32_t>(rng());
        line_passes = [seed](uint32_t, uint32_t n) { return ((seed * 2654435761u + n * 40503u) >> 13) & 1; };
        Make(0x400 | 0x8001);
        Run();
        // Expected bits and line tests.
        std::vector<std::vector<uint8_t>> want(ni, std::vector<uint8_t>((nv + 7) / 8));
        std::vector<std::vector<uint32_t>> want_tests;
        for (int j = 0; j < nv; ++j) {
            const V3 p = Place(positions[j], true), dir = Place(normals[j], false);
            for (int it = 0; it < ni; ++it) {
                if (!Cheap(it, p, dir)) continue;
                want_tests.push_back({Bits(p[0]), Bits(p[1]), Bits(p[2]), static_cast<uint32_t>(it), 0});
                if (line_passes(it, static_cast<uint32_t>(want_tests.size()))) want[it][j >> 3] |= 1 << (j & 7);
            }
        }
        ASSERT_EQ(line_tests, want_tests) << round;
        std::vector<uint32_t> kept;
        for (int it = 0; it < ni; ++it)
            if (std::any_of(want[it].begin(), want[it].end(), [](uint8_t b) { return b != 0; })) kept.push_back(it);
        ASSERT_EQ(ReadGuestU32(mesh + 108), kept.size()) << round;
        for (size_t e = 0; e < kept.size(); ++e) {
            const uint32_t entry = ReadGuestU32(mesh + 104) + 20 * static_cast<uint32_t>(e);
            EXPECT_EQ(ReadGuestU32(entry), item_objects[kept[e]]);
            EXPECT_EQ(Bytes(entry), want[kept[e]]) << round;
            EXPECT_EQ(ReadGuestU32(entry + 16), 0u);
        }
        EXPECT_EQ(ReadWords(mesh + 120, 12), std::vector<uint32_t>(frame.begin(), frame.end()));
        EXPECT_EQ(ReadGuestU32(mesh + 168), 1u);
        ASSERT_EQ(statuses.size(), static_cast<size_t>(nv));
        for (int j = 0; j < nv; ++j) {
            EXPECT_EQ(statuses[j].done, static_cast<uint32_t>(j));
            EXPECT_EQ(statuses[j].total, static_cast<uint32_t>(nv));
            EXPECT_EQ(statuses[j].text, 0x253238u);
        }
        ExpectReturnsInside(kMasks, kMasksEnd);
        if (HasFailure()) return;
    }
}

TEST_F(VertexMaskTest, EdgeRows) {
    for (uint32_t i = 0; i < 12; ++i) frame[i] = i % 4 == 3 ? Bits(1.0f) : 0;  // origin 0, identity axes
    frame[0] = frame[1] = frame[2] = 0;
    // Without bit 0x400: nothing built, the word set.
    positions = {{1, 1, 1}};
    normals = {{0, 0, 1}};
    items = {{{1, 1, 2}, 4.0f, 18, {}}};
    Make(0xFFFFFBFF);
    WriteWords(mesh + 104, {0, 0, 0});
    Run();
    EXPECT_EQ(ReadGuestU32(mesh + 108), 0u);
    EXPECT_EQ(ReadGuestU32(mesh + 168), 1u);
    EXPECT_EQ(ReadGuestU32(mesh + 120), 0x6E000078u) << "the frame is not written";
    EXPECT_TRUE(line_tests.empty());
    // No vertices: every entry pruned.
    positions.clear();
    normals.clear();
    items = {{{1, 1, 2}, 4.0f, 18, {}}, {{1, 2, 2}, 4.0f, 18, {}}};
    Make(0x400);
    Run();
    EXPECT_EQ(ReadGuestU32(mesh + 108), 0u);
    // Nine vertices: two bytes, vertex 8 is bit 0 of byte 1.
    for (int i = 0; i < 9; ++i) {
        positions.push_back({0.5f * i, 0, 0});
        normals.push_back({0, 0, 1});
    }
    items = {{{0, 0, 1}, 100.0f, 18, {}}};
    line_passes = [this](uint32_t, uint32_t) { return F(line_tests.back()[0]) == 4.0f; };
    Make(0x400);
    Run();
    ASSERT_EQ(ReadGuestU32(mesh + 108), 1u);
    EXPECT_EQ(Bytes(ReadGuestU32(mesh + 104)), (std::vector<uint8_t>{0, 1}));
    // Exactly at r: fails (strictly less needed); just inside passes.
    line_passes = [](uint32_t, uint32_t) { return true; };
    positions = {{0, 0, 0}};
    normals = {{0, 0, 1}};
    for (float z : {3.0f, std::nextafter(3.0f, 0.0f)}) {
        items = {{{0, 0, z}, 3.0f, 18, {}}};
        Make(0x400);
        Run();
        EXPECT_EQ(ReadGuestU32(mesh + 108), z == 3.0f ? 0u : 1u) << z;
    }
    // Type 19 facing away: straight to the line test, however far.
    for (uint32_t& w : turned) w = 0;
    turned[5] = Bits(-1.0f);
    items = {{{0, 0, 500.0f}, 3.0f, 19, {}}};
    Make(0x400);
    Run();
    EXPECT_EQ(line_tests.size(), 1u);
    EXPECT_EQ(ReadGuestU32(mesh + 108), 1u);
    // At the sign reference still counts as facing away; just above it, the far item fails
    // the radius test.
    for (float facing : {k.sign, std::nextafter(k.sign, 1.0f)}) {
        turned[5] = Bits(facing);
        Make(0x400);
        Run();
        EXPECT_EQ(line_tests.size(), facing == k.sign ? 1u : 0u) << facing;
    }
}

// The heap does not clear what it hands out: an entry whose bits are all clear is pruned
// although its byte array's storage holds garbage past the count (only the count's bytes are
// looked at), and the kept entry's bits are its own.
TEST_F(VertexMaskTest, PruningLooksOnlyAtTheCountsBytes) {
    for (uint32_t i = 0; i < 12; ++i) frame[i] = i % 4 == 3 ? Bits(1.0f) : 0;  // origin 0, identity axes
    for (int i = 0; i < 9; ++i) {
        positions.push_back({0.5f * i, 0, 0});
        normals.push_back({0, 0, 1});
    }
    items = {{{0, 0, 1}, 100.0f, 18, {}}, {{0, 0, 1}, 100.0f, 18, {}}};
    line_passes = [this](uint32_t item, uint32_t) { return item == 0 && F(line_tests.back()[0]) == 4.0f; };
    Make(0x400);
    // The next blocks of the bump heap lie after a probe block: fill them with garbage.
    const uint32_t allocator = ReadGuestU32(0x2961a0), slots = ReadGuestU32(allocator);
    const uint32_t probe = CallThiscall(ReadGuestU32(slots), allocator, {16, 0});
    CallThiscall(ReadGuestU32(slots + 8), allocator, {probe});
    for (uint32_t a = probe + 32; a < probe + 32 + 0x2000; ++a) WriteGuestU8(a, static_cast<uint8_t>(0x5B + a));
    Run();
    ASSERT_EQ(ReadGuestU32(mesh + 108), 1u);
    const uint32_t entry = ReadGuestU32(mesh + 104);
    EXPECT_EQ(ReadGuestU32(entry), item_objects[0]);
    EXPECT_EQ(Bytes(entry), (std::vector<uint8_t>{0, 1}));
}

// An exception passing the masks' vertex loop adds the routine's name.
TEST_F(VertexMaskTest, AnExceptionNamesTheRoutine) {
    positions = {{1, 1, 1}};
    normals = {{0, 0, 1}};
    items = {{{1, 1, 2}, 4.0f, 18, {}}};
    Make(0x400);
    on_status = [&](GuestContext* c, uint32_t) {
        PassHostGuards(c);
        throw GuestThrowReachedHost{0, 0, 0};
    };
    const uint32_t chain = ReadGuestU32(kpcr);
    history.clear();
    PrepareCall({list, actor});
    ctx.ecx = mesh;
    EXPECT_THROW(LookupGuestFunction(kMasks)(&ctx), GuestThrowReachedHost);
    WriteGuestU32(kpcr, chain);
    ExpectLines(history, {{0x229994, 0x25320c}});
}

// The entry's bit array (+4) destroyed: its storage released, data, count and max zeroed,
// the words around it kept.
TEST_F(VertexMaskTest, EntryByteArrayDestroyReleasesTheBitsAtPlusFour) {
    const uint32_t entry = AllocData(32);
    const uint32_t bits = ReadGuestU32(0x2961a0);
    ASSERT_NE(bits, 0u);
    // A heap block through the allocator's slot 0.
    PrepareCall({5, 0x2295b8});
    ctx.ecx = bits;
    LookupGuestFunction(ReadGuestU32(ReadGuestU32(bits)))(&ctx);
    const uint32_t block = ctx.eax;
    WriteWords(entry, {0xE0E0E0E0, block, 5, 5, 0x16161616, 0x20202020});
    EXPECT_EQ(heap_blocks.count(block), 1u);
    CallThiscall(kEntryBytesDestroy, entry);
    EXPECT_EQ(ReadWords(entry, 6), (std::vector<uint32_t>{0xE0E0E0E0, 0, 0, 0, 0x16161616, 0x20202020}));
    EXPECT_EQ(heap_blocks.count(block), 0u);
}

}  // namespace TW_TEST_FILE_ID
