// The mesh object's build: its buffer objects, sections, lists and strips (read back by a
// Python strip expander against the welded triangles), outline edges, box and triangle
// nodes, its secondary entry at the box and its unwind actions; and the box tree against a
// model of its rules on seeded random triangle sets with its edge rows and secondary
// entries.
#include <gtest/gtest.h>

#include <array>

#include "mesh_build_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace geometry_test;
using namespace mesh_build_test;

// object236_build, its entry at the box and its end; tree_node_subdivide and its two
// entries; object236_build_node_tree.
constexpr uint32_t kBuild = 0x101650, kBuildAtBox = 0x101d3f, kBuildEnd = 0x101fe1;
// The head and z-status addresses lie inside the subdivision routine, so a test that enters there
// must first lay out the routine's frame, locals and registers by hand, as
// SecondaryEntriesJoinTheCollection does.
constexpr uint32_t kSubdivide = 0x100970, kSubdivideHead = 0x1009d0, kSubdivideZStatus = 0x100a20,
                   kNodeTree = 0x100f10;

TEST_F(MeshBuildTest, NoTrianglesGiveEmptyBuffersAnInvalidBoxAndABareRoot) {
    const uint32_t mesh = MakeMesh({});
    Build(mesh);
    const uint32_t vb = ReadGuestU32(mesh + 84), ib = ReadGuestU32(mesh + 88), eb = ReadGuestU32(mesh + 116);
    ASSERT_NE(vb, 0u);
    EXPECT_EQ(ReadWords(vb, 1)[0], 0x24e7d8u);
    // The faked allocation fills each object with 0xA5 bytes, so the expected words show what the
    // build wrote. 0xA5A5A5A6 is the filler raised by exactly one, 44 is the vertex stride used by
    // the readers below, and 0xA5A5A500 means that one byte of the last word was cleared and the
    // other three left alone.
    EXPECT_EQ(ReadWords(vb + 40, 5), (std::vector<uint32_t>{0xA5A5A5A6, 44, 0, 4, 0xA5A5A500}));
    EXPECT_EQ(ReadWords(vb + 60, 3), (std::vector<uint32_t>{0, 0, 0}));
    for (uint32_t b : {ib, eb}) {
        EXPECT_EQ(ReadGuestU32(b), 0x24e728u);
        EXPECT_EQ(ReadGuestU32(b + 40), 0xA5A5A5A6u);
        EXPECT_EQ(ReadGuestU32(b + 48), 0u);
    }
    ASSERT_EQ(allocations.size(), 3u);
    EXPECT_EQ(allocations[0], (std::vector<uint32_t>{kVertexClassRecord, mesh, 0, 0, 0, kErrorDevice, 0}));
    EXPECT_EQ(allocations[1], (std::vector<uint32_t>{kIndexClassRecord, mesh, 0, 0, 0, kErrorDevice, 0}));
    // The edge buffer is a second object of the index buffer's class, so its allocation must match
    // the index buffer's argument for argument.
    EXPECT_EQ(allocations[2], allocations[1]);
    EXPECT_EQ(ReadGuestU32(mesh + 96), 0u);
    const Box box = GetBox(mesh + 40);
    EXPECT_EQ(box.valid, 0);
    EXPECT_TRUE(SameBits(box.min, V3{}) && SameBits(box.max, V3{}));
    ASSERT_EQ(ReadGuestU32(mesh + 176), 1u);
    EXPECT_EQ(ReadGuestU32(Node(mesh, 0) + 4), 0u);
    EXPECT_EQ(GetBox(Node(mesh, 0) + 12).valid, 0);
    // MakeMesh fills this word with a pattern, so the 3 can only have been written by the build,
    // even with no triangles to work on.
    EXPECT_EQ(ReadGuestU32(mesh + 196), 3u);
    // The passes that report once per item have no items here and stay silent. What remains is the
    // tree's single report, 0 of 1.
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].done, 0u);
    EXPECT_EQ(statuses[0].total, 1u);
    EXPECT_EQ(statuses[0].text, 0x253460u);
    ExpectOnlyTheMeshsBlocks(mesh);
    ExpectReturnsInside(kBuild, kBuildEnd);
}

// A strip of quads with key A, two list triangles (flags 0x1) with key B, a two-sided
// triangle with key A: sections A (strip), B (list), A (strip), and the flipped copy's A
// last, each strip drawing its section's triangles with their winding.
TEST_F(MeshBuildTest, SectionsListsStripsAndTheFlippedCopyFollowTheRuns) {
    // In the data below kA belongs to the two-sided triangle, which comes first, kB to the eight
    // quad triangles and kC to the list pair. The sections therefore come out as kA, kB, kC and
    // then kA again for the flipped copy.
    const uint32_t kA = Material(301, 157), kB = Material(64, 1023), kC = Material(97, 211);
    std::vector<Triangle> tris;
    // Bit 0x100 makes a triangle two-sided. The build appends its flipped copy after the source
    // triangles, so 11 source triangles become 12 mesh triangles, and the sections' flags are
    // expected without this bit.
    tris.push_back(Tri({-3.0f, -2.0f, 5.0f}, {-1.0f, -2.5f, 5.0f}, {-2.0f, -0.5f, 5.5f}, kA, 0x40000 | 0x100));
    for (int q = 0; q < 4; ++q) {
        // Neighbouring quads must share bit-identical corners to weld. These values are exact in
        // binary: quad 0 ends at x 1.8125 and quad 1 starts there.
        const float x0 = 1.5f * q + 0.3125f, x1 = x0 + 1.5f;
        tris.push_back(Tri({x0, 0.75f, 2.0f}, {x1, 0.75f, 2.0f}, {x1, 3.25f, 2.0f}, kB, 0x40000));
        tris.push_back(Tri({x0, 0.75f, 2.0f}, {x1, 3.25f, 2.0f}, {x0, 3.25f, 2.0f}, kB, 0x40000));
    }
    tris.push_back(Tri({9.5f, 1.0f, 4.0f}, {10.5f, 1.0f, 4.0f}, {10.5f, 2.0f, 4.0f}, kC, 0x1));
    tris.push_back(Tri({9.5f, 1.0f, 4.0f}, {10.5f, 2.0f, 4.0f}, {9.25f, 3.0f, 4.0f}, kC, 0x1));
    const uint32_t mesh = MakeMesh(tris);
    Build(mesh);
    const uint32_t sections = ReadGuestU32(mesh + 92), ib = ReadGuestU32(mesh + 88);
    ASSERT_EQ(ReadGuestU32(mesh + 96), 4u);
    const std::vector<uint16_t> indices = U16s(ib + 44);
    // Expected triangles per section, by the vertices the weld gave.
    std::vector<std::vector<std::array<uint32_t, 3>>> want(4);
    // Finds a triangle's welded indices by position and normal. The flipped copy has negated
    // normals, so it owns separate vertices, and its corners run backwards: a, b, c becomes c, b,
    // a, which reverses the winding to match the negated normals.
    auto corners_of = [&](const Triangle& t, bool flip) {
        std::array<uint32_t, 3> out;
        for (uint32_t c = 0; c < 3; ++c) {
            V3 n = t.corners[c].normal;
            if (flip) n = {-n[0], -n[1], -n[2]};
            out[flip ? 2 - c : c] = VertexIndex(mesh, t.corners[c].position, n);
        }
        return out;
    };
    want[0].push_back(corners_of(tris[0], false));
    for (size_t t = 1; t < 9; ++t) want[1].push_back(corners_of(tris[t], false));
    for (size_t t = 9; t < 11; ++t) want[2].push_back(corners_of(tris[t], false));
    want[3].push_back(corners_of(tris[0], true));
    const uint32_t keys[4] = {kA, kB, kC, kA}, flags[4] = {0x40000, 0x40000, 0x1, 0x40000};
    std::vector<std::vector<uint16_t>> strips;
    // Sections must lie end to end in the index buffer. This running total predicts where the next
    // one starts, and after the loop it must equal the buffer's length, which rules out gaps and a
    // stray tail.
    uint32_t next_first = 0;
    for (uint32_t s = 0; s < 4; ++s) {
        const uint32_t sec = sections + 20 * s;
        EXPECT_EQ(ReadGuestU32(sec + 4), keys[s]) << s;
        EXPECT_EQ(ReadGuestU32(sec + 8), flags[s]) << s;
        const uint32_t first = ReadGuestU16(sec + 12), count = ReadGuestU16(sec + 14);
        EXPECT_EQ(first, next_first) << s;
        uint32_t lo = 0xFFFF, hi = 0;
        for (const auto& t : want[s])
            for (uint32_t v : t) lo = std::min(lo, v), hi = std::max(hi, v);
        EXPECT_EQ(ReadGuestU16(sec + 16), lo) << s;
        EXPECT_EQ(ReadGuestU16(sec + 18), hi) << s;
        // Section 2 is the list: its first word is 0 and its count is in triangles, so 2 triangles
        // take 6 indices. The other sections are strips with first word 1, where a count of c
        // covers c + 2 indices. A strip's count is not compared with the number of wanted
        // triangles; the expanded triangles are compared instead.
        if (s == 2) {
            EXPECT_EQ(ReadGuestU32(sec), 0u);
            EXPECT_EQ(count, 2u);
            std::vector<uint16_t> list(indices.begin() + first, indices.begin() + first + 6);
            std::vector<uint16_t> expect;
            for (const auto& t : want[2])
                for (uint32_t v : t) expect.push_back(static_cast<uint16_t>(v));
            EXPECT_EQ(list, expect);
            next_first += 6;
        } else {
            EXPECT_EQ(ReadGuestU32(sec), 1u) << s;
            strips.emplace_back(indices.begin() + first, indices.begin() + first + count + 2);
            next_first += count + 2;
        }
    }
    EXPECT_EQ(next_first, indices.size());
    // The lists and strips were gathered as u16s; no local array outlives the build.
    EXPECT_EQ(assigned_storage.first, 2 * assigned_storage.second);
    ExpectOnlyTheMeshsBlocks(mesh);
    // The fixture declares ExpandStrips under STRIP_EXPANDER, so compiling this test needs that
    // macro to hold the script's path, and running it needs python3.
    const std::vector<std::string> drawn = ExpandStrips(strips);
    ASSERT_EQ(drawn.size(), 3u);
    // Canonical rotates each triangle to put its lowest index first and then sorts the triangles,
    // so 5,3,4 becomes 3,4,5. The strip may draw its triangles in any order, but a reversed
    // winding such as 3,5,4 still fails.
    EXPECT_EQ(drawn[0], Canonical(want[0]));
    EXPECT_EQ(drawn[1], Canonical(want[1]));
    EXPECT_EQ(drawn[2], Canonical(want[3]));
    EXPECT_EQ(ReadGuestU32(ib + 40), 0xA5A5A5A6u);
    // Node sections follow the front faces' runs: 0, then 1 eight times, then 2 twice.
    ASSERT_EQ(ReadGuestU32(mesh + 176), 12u);
    // The 12 nodes are the root and one leaf per source triangle; the flipped copy gets none.
    // Eleven triangles are too few to split the root, so leaf 1 + i belongs to source triangle i.
    for (uint32_t i = 0; i < 11; ++i) EXPECT_EQ(ReadGuestU8(Node(mesh, 1 + i) + 92), i == 0 ? 0 : i < 9 ? 1 : 2) << i;
    // Progress: 11 source triangles, 12 mesh triangles, 4 sections, 11 nodes, then the tree.
    std::vector<uint32_t> texts;
    for (const Status& st : statuses) texts.push_back(st.text);
    std::vector<uint32_t> expect;
    expect.insert(expect.end(), 11, 0x25355c);
    expect.insert(expect.end(), 12, 0x253530);
    expect.insert(expect.end(), 4, 0x2534f8);
    expect.insert(expect.end(), 11, 0x2534b8);
    expect.push_back(0x253460);
    EXPECT_EQ(texts, expect);
    // Reports 0 to 10 belong to the source triangles, so report 11 opens the pass over the mesh
    // triangles and report 12 is its second: 1 done of 12.
    EXPECT_EQ(statuses[12].done, 1u);
    EXPECT_EQ(statuses[12].total, 12u);
    for (const Status& st : statuses) EXPECT_TRUE(st.return_address > kBuild && st.return_address < kBuildEnd);
    // Each pass counts its items out of its own total.
    std::vector<std::array<uint32_t, 3>> progress, want_progress;
    for (const Status& st : statuses) progress.push_back({st.done, st.total, st.text});
    // The done value counts the items finished before the current one. It runs from 0 to n - 1 and
    // never reaches the total.
    for (auto [n, text] : {std::pair{11u, 0x25355cu}, {12u, 0x253530u}, {4u, 0x2534f8u}, {11u, 0x2534b8u}})
        for (uint32_t i = 0; i < n; ++i) want_progress.push_back({i, n, text});
    want_progress.push_back({0, 1, 0x253460});
    EXPECT_EQ(progress, want_progress);
}

TEST_F(MeshBuildTest, AlternatingKeysGiveOneSectionPerTriangle) {
    const uint32_t k10 = Material(128, 256), k20 = Material(32, 512);
    std::vector<Triangle> tris;
    for (int t = 0; t < 5; ++t) {
        const float x = 2.0f * t;
        // Triangle t spans x from 2t to 2t + 1, so neighbours share no corner and nothing welds
        // between them. The key changes at every triangle, which closes the section each time.
        tris.push_back(Tri({x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0.5f}, t % 2 ? k20 : k10, 0x4));
    }
    const uint32_t mesh = MakeMesh(tris);
    Build(mesh);
    ASSERT_EQ(ReadGuestU32(mesh + 96), 5u);
    EXPECT_EQ(assigned_storage.first, 2 * assigned_storage.second) << "the lists gathered as u16s";
    for (uint32_t s = 0; s < 5; ++s) {
        const uint32_t sec = ReadGuestU32(mesh + 92) + 20 * s;
        EXPECT_EQ(ReadGuestU32(sec + 4), s % 2 ? k20 : k10);
        EXPECT_EQ(ReadGuestU16(sec + 14), 1u);
        // Fifteen separate vertices are numbered in source order. Section 2, for example, starts
        // at index 6 and uses vertices 6 to 8.
        EXPECT_EQ(ReadGuestU16(sec + 12), 3 * s);
        EXPECT_EQ(ReadGuestU16(sec + 16), 3 * s);  // lowest: index 0 counts
        EXPECT_EQ(ReadGuestU16(sec + 18), 3 * s + 2);
    }
    // The node sections count the runs.
    const uint32_t root_children = ReadGuestU32(Node(mesh, 0) + 4);
    ASSERT_EQ(root_children, 5u);
    // A leaf stores the number of its run and not of its key, so the two alternating keys still
    // give 0, 1, 2, 3, 4.
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(ReadGuestU8(Node(mesh, 1 + i) + 92), i);
}

// A quad of two triangles: with equal face vectors the shared edge goes, with a crease it
// stays; boundary edges once each, as vertex pairs.
TEST_F(MeshBuildTest, EdgeBufferHoldsBoundaryAndCreaseEdges) {
    for (bool crease : {false, true}) {
        const V3 a{0.5f, 0.25f, 1}, b{2.5f, 0.25f, 1}, c{2.5f, 3.75f, 1}, d{0.5f, 3.75f, 1};
        // Only the second triangle's face vector changes between the rounds. The corner normals
        // stay equal, so the quad welds to the same four vertices both times and any difference in
        // the edges comes from the crease alone.
        const uint32_t mesh = MakeMesh({Tri(a, b, c, 0, 0x2), Tri(a, c, d, 0, 0x2, crease ? V3{0.6f, 0, 0.8f} : V3{0, 0, 1.0009765625f})});
        allocations.clear();
        Build(mesh);
        const uint32_t eb = ReadGuestU32(mesh + 116);
        // Vertices 0 to 3 are a to d. Without the crease the diagonal 2-0 is dropped and four
        // edges remain. With it the diagonal is kept once, in the first triangle's direction, and
        // the second triangle adds just 2-3 and 3-0.
        const std::vector<uint16_t> want =
            crease ? std::vector<uint16_t>{0, 1, 1, 2, 2, 0, 2, 3, 3, 0} : std::vector<uint16_t>{0, 1, 1, 2, 2, 3, 3, 0};
        EXPECT_EQ(U16s(eb + 44), want) << crease;
        EXPECT_EQ(ReadGuestU32(eb + 40), 0xA5A5A5A6u);
    }
}

// The box over the vertices; each node's box, plane (through corners 2, 1, 0), corners and
// section; the root's leaf children are copies of the nodes.
TEST_F(MeshBuildTest, NodesCarryTheTrianglesAndTheBoxCoversTheVertices) {
    const uint32_t mesh = MakeMesh({Tri({0.3f, -1.7f, 2.9f}, {4.1f, 0.6f, -3.3f}, {-2.2f, 5.3f, 1.1f}, 0, 0x8),
                                    Tri({1.3f, 2.7f, -0.9f}, {-4.6f, 0.2f, 3.8f}, {2.25f, -3.1f, 0.4f}, 0, 0x8)});
    Build(mesh);
    Box want{};
    const uint32_t vb = ReadGuestU32(mesh + 84);
    // The expected box is gathered from the vertex buffer the build produced and not from the
    // source triangles, because the box step reads that buffer too.
    for (uint32_t i = 0; i < ReadGuestU32(vb + 64); ++i) AddPoint(want, GetV3(ReadGuestU32(vb + 60) + 44 * i));
    const Box got = GetBox(mesh + 40);
    EXPECT_TRUE(SameBits(got.min, want.min) && SameBits(got.max, want.max));
    EXPECT_EQ(got.valid, 1);
    ASSERT_EQ(ReadGuestU32(mesh + 176), 3u);
    for (uint32_t t = 0; t < 2; ++t) {
        const uint32_t s = ReadGuestU32(mesh + 184) + 120 * t, node = Node(mesh, 1 + t);
        const V3 c0 = GetV3(s), c1 = GetV3(s + 32), c2 = GetV3(s + 64);
        const NodeSpec leaf = Leaf(c0, c1, c2);
        // Both edge vectors start at corner 2, and the plane's distance is the normal's dot
        // product with that same corner. The comparison is by bits, so another base corner or
        // another order of operations could give a nearly equal plane and still fail.
        const V3 u = Sub(c1, c2), w = Sub(c0, c2), n = LengthNormalize(CrossOf(u, w), k);
        EXPECT_TRUE(SameBits(Xyz(GetV4(node + 40)), n)) << t;
        EXPECT_EQ(ReadGuestU32(node + 52), Bits(R(Dot(n, c2)))) << t;
        for (uint32_t c = 0; c < 3; ++c) EXPECT_TRUE(SameBits(GetV3(node + 56 + 12 * c), leaf.corners[c]));
        const Box b = GetBox(node + 12);
        EXPECT_TRUE(SameBits(b.min, leaf.box.min) && SameBits(b.max, leaf.box.max));
        EXPECT_EQ(ReadGuestU8(node + 92), 0);
    }
}

// Without buffer objects the build writes nothing into them and goes on; without a vertex
// buffer the mesh triangles are zero, so a triangle with a key leaves the one section and
// the assertion of line 1491 reports it (and the build goes on as the guest's does).
TEST_F(MeshBuildTest, MissingBufferObjectsTakeNoWrites) {
    for (int failing = 0; failing < 3; ++failing) {
        fail_allocation = failing;
        // The fake picks the allocation to fail by its position in this list. Without clearing it,
        // the second round would start at position 3 and no allocation would fail.
        allocations.clear();
        asserts.clear();
        const uint32_t mesh = MakeMesh({Tri({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, Material(16, 16), 0x2)});
        // A write through a null object pointer would land at a small guest address. This pattern
        // covers 128 bytes from address 0, more than the 80 bytes of a buffer object, so a stray
        // field write changes it.
        for (uint32_t i = 0; i < 128; i += 4) WriteGuestU32(i, 0x0BAD0000 + i);
        Build(mesh);
        for (uint32_t i = 0; i < 128; i += 4) EXPECT_EQ(ReadGuestU32(i), 0x0BAD0000 + i) << "written through 0";
        // Failing allocation 0 leaves the vertex buffer pointer at +84 null, 1 the index buffer at
        // +88 and 2 the edge buffer at +116.
        EXPECT_EQ(ReadGuestU32(mesh + (failing == 0 ? 84 : failing == 1 ? 88 : 116)), 0u);
        EXPECT_EQ(ReadGuestU32(mesh + 196), 3u);
        if (failing == 0) {
            ASSERT_EQ(asserts.size(), 1u);
            EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x25349c, 0x25333c, 1491}));
            EXPECT_TRUE(asserts[0].return_address > kBuild && asserts[0].return_address < kBuildEnd);
            // The source key differs from the zeroed mesh triangle's key, so the node pass steps
            // on to section 1 although section 0 is the one that was built. The test pins this
            // result.
            EXPECT_EQ(ReadGuestU8(Node(mesh, 1) + 92), 1);
        } else {
            EXPECT_TRUE(asserts.empty());
        }
    }
}

// The buffer classes are registered and linked on first use, with the package name, and
// their records kept in the class globals for the allocations that follow.
TEST_F(MeshBuildTest, BufferClassesAreRegisteredOnFirstUse) {
    // SetUp fills both class globals, so other builds find the classes already registered. Zeroing
    // them puts the build back to its first use.
    WriteGuestU32(0x448c48, 0);
    WriteGuestU32(0x448c4c, 0);
    std::vector<std::vector<uint32_t>> registered;
    std::vector<uint32_t> linked;
    auto registration = [&](uint32_t record) {
        // The record is captured by value because the returned fake outlives this parameter. The
        // vector of results is a local of the test and can be captured by reference.
        return Cdecl(1, [&, record](GuestContext*, const std::vector<uint32_t>& a) {
            registered.push_back({record, a[0]});
            return record;
        });
    };
    auto link = [&](uint32_t global) {
        // The link fakes read the class global at the moment they are called, which proves that
        // the record was stored before linking. They are not wrapped by Cdecl, so they pop the
        // return address themselves.
        return [&, global](GuestContext* c) {
            linked.push_back(ReadGuestU32(global));
            c->esp += 4;
        };
    };
    FakeMany({{0xe91f0, registration(0x0C1A7200)},
              {0xe6740, link(0x448c48)},
              {0xe8da0, registration(0x0C1A5D00)},
              {0xe5dd0, link(0x448c4c)}});
    Build(MakeMesh({Tri({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0, 0x2)}));
    // Three buffers are allocated but two registrations are expected, because the edge buffer
    // reuses the index class that the index buffer has just registered.
    EXPECT_EQ(registered, (std::vector<std::vector<uint32_t>>{{0x0C1A7200, 0x230498}, {0x0C1A5D00, 0x230498}}));
    EXPECT_EQ(linked, (std::vector<uint32_t>{0x0C1A7200, 0x0C1A5D00}));
    ASSERT_EQ(allocations.size(), 3u);
    EXPECT_EQ(allocations[0][0], 0x0C1A7200u);
    EXPECT_EQ(allocations[1][0], 0x0C1A5D00u);
    EXPECT_EQ(allocations[2][0], 0x0C1A5D00u);
}

// Entered at the box step with the build's frame laid out by hand: the box over the
// vertices, the nodes and the tree, then the locals released and the frame left.
TEST_F(MeshBuildTest, EntryAtTheBoxRunsTheRestOfTheBuild) {
    const uint32_t mesh = MakeMesh({Tri({0.5f, 1.5f, 2.5f}, {3.5f, 1.25f, 2.0f}, {1.0f, 4.5f, 3.0f}, 0, 0x2)});
    Build(mesh);  // buffers and sections in place
    const uint32_t vb = ReadGuestU32(mesh + 84);
    // Vertex 0 gets an x of -7.25, lower than any x in the source triangle. Finding it in the
    // mesh's box afterwards shows that the entry walked the vertices and did not just keep the
    // first build's box.
    SetV3(ReadGuestU32(vb + 60), {-7.25f, 9.5f, 0.125f});
    // The node array is emptied and the word at +196 is spoiled, so the two nodes and the 3
    // checked below must come from this second, partial run.
    WriteWords(mesh + 172, {0, 0, 0});
    WriteGuestU32(mesh + 196, 0x44);
    const uint32_t chain = ReadGuestU32(kpcr);
    PrepareCall({});
    ctx.ecx = mesh;
    guest::FramePointerEnter(&ctx, 0x50);
    ctx.esi = mesh;
    guest::HostGuardEnter(&ctx, 0x253434);
    // The three arrays must be valid and empty before their unwind actions are entered, since
    // those actions and the normal exit both release them. The fourth local, at -0x40, which the
    // exception test below looks at, is not laid out here.
    for (uint32_t local : {0x10u, 0x20u, 0x30u}) WriteWords(ctx.ebp - local, {0, 0, 0});
    guest::HostUnwindActionEnter(&ctx, 0xffb40, ctx.ebp - 0x10);
    guest::HostUnwindActionEnter(&ctx, 0x11e90, ctx.ebp - 0x20);
    guest::HostUnwindActionEnter(&ctx, 0xffa90, ctx.ebp - 0x30);
    // Recognizable junk: a step that used edi or ebx before setting them would work on these
    // values.
    ctx.edi = 0xD0D0D0D0;
    ctx.ebx = 0xB1B1B1B1;
    LookupGuestFunction(kBuildAtBox)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    ExpectKept();
    EXPECT_EQ(ReadGuestU32(kpcr), chain);
    EXPECT_EQ(ReadGuestU32(mesh + 196), 3u);
    // The lowest source x is 0.5, so this minimum can come only from the altered vertex.
    EXPECT_EQ(ReadGuestU32(mesh + 40), Bits(-7.25f)) << "the box starts from its state at entry";
    EXPECT_EQ(ReadGuestU32(mesh + 176), 2u);
}

// An exception passing the build at its node step: the unwind actions release the
// local triangles, indices, edges and nodes, and the guard adds the build's name.
TEST_F(MeshBuildTest, AnExceptionReleasesTheLocalsAndNamesTheBuild) {
    const uint32_t mesh = MakeMesh({Tri({0.5f, 1.5f, 2.5f}, {3.5f, 1.25f, 2.0f}, {1.0f, 4.5f, 3.0f}, 0, 0x2),
                                    Tri({4.5f, 1.5f, 2.5f}, {6.5f, 1.25f, 2.0f}, {5.0f, 4.5f, 3.0f}, 0, 0x2)});
    std::vector<uint32_t> locals, blocks;
    on_status = [&](GuestContext* c, uint32_t text) {
        // Earlier reports pass through, and the first report of the node pass raises the
        // exception. By then all four local arrays hold storage, which the checks on blocks
        // confirm.
        if (text != 0x2534b8) return;
        for (uint32_t local : {0x10u, 0x20u, 0x30u, 0x40u}) {
            locals.push_back(c->ebp - local);
            // Addresses and storage pointers are noted before the guards run, because the unwind
            // actions release the blocks and zero the arrays.
            blocks.push_back(ReadGuestU32(c->ebp - local));
        }
        PassHostGuards(c, false, true);
        throw GuestThrowReachedHost{0, 0, 0};
    };
    const uint32_t chain = ReadGuestU32(kpcr);
    history.clear();
    PrepareCall({});
    ctx.ecx = mesh;
    EXPECT_THROW(LookupGuestFunction(kBuild)(&ctx), GuestThrowReachedHost);
    // The exception leaves the guest routine without its normal exit, so the handler chain must be
    // put back by hand before further guest code runs.
    WriteGuestU32(kpcr, chain);
    ExpectLines(history, {{0x229994, 0x253434}});
    ASSERT_EQ(locals.size(), 4u);
    for (size_t i = 0; i < locals.size(); ++i) {
        EXPECT_NE(blocks[i], 0u) << i;
        EXPECT_EQ(heap_blocks.count(blocks[i]), 0u) << "local " << i << " kept its storage";
        EXPECT_EQ(ReadWords(locals[i], 3), (std::vector<uint32_t>{0, 0, 0})) << i;
    }
}

// The mask entries' and tree nodes' array routines each destroy what their records own
// (an entry's bits at +4, a node's children at +0): a range removed, every record emptied
// to a slack, the whole array destroyed with its storage.
TEST_F(MeshBuildTest, ArrayRoutinesDestroyWhatEachRecordOwns) {
    // Allocates through the guest's own allocator, by the first entry of its method table, so that
    // heap_blocks tracks the block. The checks below tell a freed block from a live one by its
    // presence in that map.
    auto heap_block = [this](uint32_t size) {
        const uint32_t allocator = ReadGuestU32(0x2961a0);
        PrepareCall({size, 0x2295b8});
        ctx.ecx = allocator;
        LookupGuestFunction(ReadGuestU32(ReadGuestU32(allocator)))(&ctx);
        return ctx.eax;
    };
    const struct {
        const char* what;
        // The owned column is the offset of the owned array inside a record, and the last three
        // are routine addresses. A zero for the empty routine means the row has none, and its step
        // is skipped.
        uint32_t size, owned, remove, empty, destroy;
    } rows[] = {{"masks", 20, 4, 0x100350, 0x100250, 0x101310}, {"nodes", 96, 0, 0x1003f0, 0, 0x101380}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Step 0 removes a range, step 1 empties to a slack and step 2 destroys the array. Each
        // works on a fresh array of four records, because the routines free what the records own.
        for (int step = 0; step < 3; ++step) {
            if (step == 1 && row.empty == 0) continue;
            const uint32_t array = AllocData(12), data = heap_block(4 * row.size);
            std::vector<uint32_t> owned;
            for (uint32_t i = 0; i < 4; ++i) {
                const uint32_t record = data + row.size * i;
                for (uint32_t b = 0; b < row.size; b += 4) WriteGuestU32(record + b, 0x5E000000 + 0x100 * i + b);
                owned.push_back(heap_block(8 + i));
                WriteWords(record + row.owned, {owned.back(), 1, 1});
            }
            WriteWords(array, {data, 4, 4});
            if (step == 0) {
                // Starts at index 1 and removes two records, so blocks 1 and 2 are freed, blocks 0
                // and 3 survive, and record 3 moves down to index 1. The data pointer is read
                // again below in case the storage moved.
                CallThiscall(row.remove, array, {1, 2});
                EXPECT_EQ(ReadGuestU32(array + 4), 2u);
                for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(heap_blocks.count(owned[i]), i == 0 || i == 3 ? 1u : 0u) << i;
                const uint32_t kept = ReadGuestU32(array);
                EXPECT_EQ(ReadGuestU32(kept + row.owned), owned[0]);
                EXPECT_EQ(ReadGuestU32(kept + row.size + row.owned), owned[3]) << "the last moved down";
            } else if (step == 1) {
                CallThiscall(row.empty, array, {7});
                EXPECT_EQ(ReadWords(array + 4, 2), (std::vector<uint32_t>{0, 7}));
                for (uint32_t block : owned) EXPECT_EQ(heap_blocks.count(block), 0u);
            } else {
                CallThiscall(row.destroy, array);
                EXPECT_EQ(ReadWords(array, 3), (std::vector<uint32_t>{0, 0, 0}));
                for (uint32_t block : owned) EXPECT_EQ(heap_blocks.count(block), 0u);
                EXPECT_EQ(heap_blocks.count(data), 0u);
            }
        }
    }
}

// ---- the tree ----

struct ModelNode {
    // Children are indices into the tree's node array, as in the guest's records, and not
    // pointers.
    std::vector<uint32_t> children;
    Box box;
    // The plane is kept as raw bits, so random patterns that happen to be NaNs still compare
    // exactly.
    std::array<uint32_t, 4> plane{};
    std::array<V3, 3> corners{};
    uint8_t section = 0;
};

// Runs the tree routines and a host model on the same source list and compares the results node by
// node. Set source first, then call PutSource for the guest's copy, and leave source unchanged
// until Model has run, because the model reads it directly.
class BoxTreeTest : public MeshBuildTest {
protected:
    std::vector<ModelNode> source;

    // Writes source as 96-byte guest records and returns the address of their array header. The
    // pattern laid down first makes words that no field covers recognizable, and the spare 96
    // bytes give an empty list storage too.
    uint32_t PutSource() {
        const uint32_t n = static_cast<uint32_t>(source.size()), data = Scratch(96 * n + 96);
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t node = data + 96 * i;
            for (uint32_t b = 0; b < 96; b += 4) WriteGuestU32(node + b, 0xC0DE0000 + b);
            WriteWords(node, {0, 0, 0});
            SetBox(node + 12, source[i].box);
            for (uint32_t w = 0; w < 4; ++w) WriteGuestU32(node + 40 + 4 * w, source[i].plane[w]);
            for (uint32_t c = 0; c < 3; ++c) SetV3(node + 56 + 12 * c, source[i].corners[c]);
            WriteGuestU8(node + 92, source[i].section);
        }
        const uint32_t array = Scratch(16);
        WriteWords(array, {data, n, n});
        return array;
    }
    // Model of one subdivision. It collects the sources whose corner 0 lies in the node's box,
    // then either makes eight child cells or adds a copy of each collected source as a child. The
    // node's own box is rebuilt from its children, so it ends up tight around what it holds.
    void Subdivide(std::vector<ModelNode>& nodes, uint32_t n, int depth) {
        // The cell is copied first because the node's box is reset below, and because push_back
        // can move the vector. For the same reason nodes are addressed by index throughout and
        // never held by reference.
        const Box b = nodes[n].box;
        std::vector<uint32_t> in;
        for (uint32_t s = 0; s < source.size(); ++s) {
            const V3& c = source[s].corners[0];
            bool inside = true;
            // Both bounds are inclusive, so a corner lying exactly on a split plane is collected
            // by the cells on both sides. A NaN coordinate fails the comparison and drops the
            // source.
            for (int a = 0; a < 3; ++a) inside = inside && c[a] >= b.min[a] && c[a] <= b.max[a];
            if (inside) in.push_back(s);
        }
        nodes[n].box = Box{};
        bool split = false;
        if (in.size() > 49 && depth <= 15) {
            const double d[3] = {double{b.max[0]} - b.min[0], double{b.max[1]} - b.min[1], double{b.max[2]} - b.min[2]};
            // The negated form matters: a diagonal that is not below the threshold splits, and
            // that includes a NaN one.
            split = !(std::sqrt(double{R(d[0] * d[0] + d[1] * d[1] + d[2] * d[2])}) < k.unit);
        }
        if (split) {
            V3 c;
            // kHalf is slightly less than one half and is the number SetUp writes into the guest's
            // constants. A plain 0.5 would move the split planes and break the comparison by bits.
            for (int a = 0; a < 3; ++a) c[a] = R((double{b.min[a]} + b.max[a]) * kHalf);
            for (int i = 0; i < 2; ++i)
                for (int j = 0; j < 2; ++j)
                    for (int kk = 0; kk < 2; ++kk) {
                        // The three loops choose the low or high half of x, y and z, with z
                        // changing fastest. Child 1,0,1 takes the high x, low y and high z part.
                        // The order decides the node numbers, so it must stay as it is.
                        const int h[3] = {i, j, kk};
                        ModelNode m;
                        for (int a = 0; a < 3; ++a) {
                            m.box.min[a] = h[a] ? c[a] : b.min[a];
                            m.box.max[a] = h[a] ? b.max[a] : c[a];
                        }
                        const uint32_t index = static_cast<uint32_t>(nodes.size());
                        nodes.push_back(m);
                        Subdivide(nodes, index, depth + 1);
                        if (!nodes[index].children.empty()) {
                            AddPoint(nodes[n].box, nodes[index].box.min);
                            AddPoint(nodes[n].box, nodes[index].box.max);
                            nodes[n].children.push_back(index);
                        } else {
                            // An empty cell is dropped. Its own empty cells were popped before it,
                            // so it is still the last element, and popping one node is enough to
                            // undo it.
                            nodes.pop_back();
                        }
                    }
        } else {
            for (uint32_t s : in) {
                const uint32_t index = static_cast<uint32_t>(nodes.size());
                nodes.push_back(source[s]);
                nodes[n].children.push_back(index);
                AddPoint(nodes[n].box, nodes[index].box.min);
                AddPoint(nodes[n].box, nodes[index].box.max);
            }
        }
    }
    std::vector<ModelNode> Model(const Box& mesh_box) {
        ModelNode root;
        for (int a = 0; a < 3; ++a) {
            // The root reaches 1.0 beyond the mesh box on each side, so corners on the mesh's
            // surface lie well inside it.
            root.box.min[a] = R(double{mesh_box.min[a]} - 1.0);
            root.box.max[a] = R(double{mesh_box.max[a]} + 1.0);
        }
        root.box.valid = 1;
        std::vector<ModelNode> nodes{root};
        Subdivide(nodes, 0, 0);
        return nodes;
    }
    void ExpectTree(uint32_t mesh, const std::vector<ModelNode>& want, const std::string& what) {
        ASSERT_EQ(ReadGuestU32(mesh + 176), want.size()) << what;
        for (uint32_t i = 0; i < want.size(); ++i) {
            const uint32_t node = Node(mesh, i);
            std::vector<uint32_t> children(ReadGuestU32(node + 4));
            for (uint32_t c = 0; c < children.size(); ++c) children[c] = ReadGuestU32(ReadGuestU32(node) + 4 * c);
            ASSERT_EQ(children, want[i].children) << what << " node " << i;
            const Box b = GetBox(node + 12);
            ASSERT_TRUE(SameBits(b.min, want[i].box.min) && SameBits(b.max, want[i].box.max)) << what << " node " << i;
            ASSERT_EQ(b.valid, want[i].box.valid) << what << " node " << i;
            // Plane, corners and section are compared for the triangle copies alone, because the
            // model gives inner nodes no values for them. The root is left out since it may be
            // childless without being a triangle.
            if (children.empty() && i != 0) {
                ASSERT_EQ(ReadWords(node + 40, 4), std::vector<uint32_t>(want[i].plane.begin(), want[i].plane.end()));
                for (uint32_t c = 0; c < 3; ++c) ASSERT_TRUE(SameBits(GetV3(node + 56 + 12 * c), want[i].corners[c]));
                ASSERT_EQ(ReadGuestU8(node + 92), want[i].section);
            }
        }
    }
    // Builds a source whose corner 0 comes from the callback, since that corner alone decides
    // which cells collect it. The other two lie up to 3 away per axis and may stick out of the
    // cell, which makes the rebuilt boxes larger than the cells.
    ModelNode Random(std::mt19937& rng, const std::function<V3()>& corner0) {
        std::uniform_real_distribution<float> d(-3.0f, 3.0f);
        ModelNode s;
        s.corners[0] = corner0();
        for (int c = 1; c < 3; ++c)
            for (int a = 0; a < 3; ++a) s.corners[c][a] = s.corners[0][a] + d(rng);
        for (const V3& v : s.corners) AddPoint(s.box, v);
        for (uint32_t& w : s.plane) w = static_cast<uint32_t>(rng());
        s.section = static_cast<uint8_t>(rng());
        return s;
    }
    uint32_t TreeMesh(const Box& mesh_box) {
        const uint32_t mesh = MakeMesh({});
        SetBox(mesh + 40, mesh_box);
        return mesh;
    }
};

// Random clouds: sparse, clustered (deep trees), and corners on the grid of split planes.
TEST_F(BoxTreeTest, TreeMatchesTheModelOnRandomClouds) {
    std::mt19937 rng(218);
    for (int round = 0; round < 120; ++round) {
        ResetScratch();
        // The three spans vary what stops the splitting: large boxes can go deep, while in small
        // ones the diagonal limit is reached quickly. The fixed seed makes a failing round
        // repeatable.
        const float span = round % 3 == 0 ? 2.0e5f : round % 3 == 1 ? 400.0f : 1.5f;
        std::uniform_real_distribution<float> d(-span, span), cluster(-0.01f, 0.01f);
        const Box mesh_box{{-span, -span, -span}, {span, span, span}, 1};
        source.clear();
        const int n = static_cast<int>(rng() % 260);
        const V3 focus{d(rng), d(rng), d(rng)};
        for (int i = 0; i < n; ++i)
            source.push_back(Random(rng, [&]() -> V3 {
                switch (rng() % 4) {
                    case 0: return {focus[0] + cluster(rng), focus[1] + cluster(rng), focus[2] + cluster(rng)};
                    // With a span of 400 this x is 600, beyond the root's limit of 401, and the
                    // source is dropped. With a span of 1.5 it is 2.25, within the limit of 2.5,
                    // so there it is still collected.
                    case 1: return {R(span * 1.5), d(rng), d(rng)};  // outside the root box
                    default: return {d(rng), d(rng), d(rng)};
                }
            }));
        const uint32_t mesh = TreeMesh(mesh_box), array = PutSource();
        calls.clear();
        CallThiscall(kNodeTree, mesh, {array});
        ExpectTree(mesh, Model(mesh_box), "round " + std::to_string(round));
        ExpectReturnsInside(kSubdivide, kNodeTree + 0xcc);
        // The assertions in ExpectTree end just that helper, so the loop has to stop itself after
        // a failed round.
        if (HasFatalFailure()) return;
    }
}

TEST_F(BoxTreeTest, EdgeRows) {
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> d(-50.0f, 50.0f);
    const Box mesh_box{{-60.5f, -61.25f, -59.75f}, {60.125f, 62.5f, 58.0f}, 1};
    auto spread = [&]() -> V3 { return {d(rng), d(rng), d(rng)}; };
    auto depth_of = [](const std::vector<ModelNode>& nodes) {
        std::function<int(uint32_t)> deepest = [&](uint32_t n) {
            int best = 0;
            for (uint32_t c : nodes[n].children) best = std::max(best, 1 + deepest(c));
            return best;
        };
        return deepest(0);
    };
    // 49 triangles: the root is a leaf. 50: it splits.
    for (int n : {49, 50}) {
        source.clear();
        for (int i = 0; i < n; ++i) source.push_back(Random(rng, spread));
        const uint32_t mesh = TreeMesh(mesh_box);
        CallThiscall(kNodeTree, mesh, {PutSource()});
        const auto want = Model(mesh_box);
        ExpectTree(mesh, want, std::to_string(n));
        // At 49 the root's children are the triangles themselves. At 50 they are cells, at most
        // eight, so the counts can no longer be equal.
        EXPECT_EQ(want[0].children.size() == static_cast<size_t>(n), n == 49);
    }
    // 50 in a box whose diagonal is below the threshold: no split.
    {
        source.clear();
        for (int i = 0; i < 60; ++i) source.push_back(Random(rng, [&] { return V3{0.1f * (i % 5), 0.05f, -0.1f}; }));
        // Grown by 1.0, each side is 2.125 and the diagonal about 3.68, and one level down it is
        // still about 1.84. Both exceed the 1.7318 threshold, so this mesh does split, and the
        // limit is tested on a smaller node below.
        const Box tiny{{-0.25f, 0.5f, 0.125f}, {-0.125f, 0.625f, 0.25f}, 1};  // grown by 1.0: diagonal ~3.6 > unit
        const uint32_t mesh = TreeMesh(tiny);
        const uint32_t array = PutSource();
        // Subdivide a node whose box is small directly.
        WriteWords(mesh + 172, {0, 0, 0});
        CallThiscall(kNodeTree, mesh, {array});
        ExpectTree(mesh, Model(tiny), "tiny mesh");
        const uint32_t node = Node(mesh, 0);
        // Sides of 0.45, 0.8 and 0.5 give a diagonal of about 1.05, below the threshold. The box
        // still holds corner 0 of all sixty sources, so the count alone would have split it: the
        // result is the root plus 60 copies.
        SetBox(node + 12, {{0.0f, 0.0f, -0.2f}, {0.45f, 0.8f, 0.3f}, 1});  // diagonal below 1.7318
        WriteWords(mesh + 176, {1});
        WriteWords(node, {0, 0, 0});
        CallThiscall(kSubdivide, mesh, {array, 0, 0});
        EXPECT_EQ(ReadGuestU32(mesh + 176), 61u) << "a leaf of all sixty";
    }
    // Depth 15 still splits, depth 16 never does; a cluster reaches depth 16.
    for (uint32_t depth : {15u, 16u}) {
        source.clear();
        for (int i = 0; i < 60; ++i) source.push_back(Random(rng, spread));
        const uint32_t mesh = TreeMesh(mesh_box), array = PutSource();
        CallThiscall(kNodeTree, mesh, {array});
        // Cutting the count back to 1 and clearing the root's child count turns the finished tree
        // into a bare root that can be subdivided again at the chosen depth.
        WriteWords(mesh + 176, {1});
        const uint32_t node = Node(mesh, 0);
        WriteWords(node + 4, {0});
        SetBox(node + 12, {{-61, -62, -60}, {61, 63, 59}, 1});
        CallThiscall(kSubdivide, mesh, {array, 0, depth});
        const uint32_t first_child = ReadGuestU32(ReadGuestU32(node));
        // After a split the first child is a cell with children of its own. At depth 16 the first
        // child is already a triangle copy, which has none.
        EXPECT_EQ(ReadGuestU32(Node(mesh, first_child) + 4) != 0, depth == 15) << depth;
    }
    {
        source.clear();
        const V3 point{12.345678f, -23.456789f, 34.567891f};
        for (int i = 0; i < 55; ++i) source.push_back(Random(rng, [&] { return point; }));
        // The box is chosen so that depth and not size ends the splitting: the diagonal of about
        // 6.9 million, halved sixteen times, is still near 106. All 55 sources share one corner 0,
        // so the count never falls below 50 either.
        const Box huge{{-2.0e6f, -2.0e6f, -2.0e6f}, {2.0e6f, 2.0e6f, 2.0e6f}, 1};
        const uint32_t mesh = TreeMesh(huge);
        CallThiscall(kNodeTree, mesh, {PutSource()});
        const auto want = Model(huge);
        ExpectTree(mesh, want, "cluster");
        EXPECT_EQ(depth_of(want), 17) << "sixteen splits, then the leaf's triangles";
    }
    // A corner exactly on the first split plane ends in two leaves; one outside the root in none.
    {
        source.clear();
        for (int i = 0; i < 70; ++i) source.push_back(Random(rng, spread));
        // Repeats the model's own arithmetic for the root's centre, because the corner must equal
        // the split plane to the last bit. The grown limits -61.5 and 61.125 put it near -0.1875.
        const float cx = R((double{R(mesh_box.min[0] - 1.0)} + R(mesh_box.max[0] + 1.0)) * kHalf);
        source[7].corners[0] = {cx, -40.0f, 30.0f};
        // Only z excludes this source: it is 59.5 while the grown root ends at 59. Its x and y are
        // both in range.
        source[9].corners[0] = {cx, 55.0f, R(mesh_box.max[2] + 1.5)};
        const uint32_t mesh = TreeMesh(mesh_box);
        CallThiscall(kNodeTree, mesh, {PutSource()});
        const auto want = Model(mesh_box);
        ExpectTree(mesh, want, "planes");
        int copies7 = 0, copies9 = 0;
        for (uint32_t i = 1; i < ReadGuestU32(mesh + 176); ++i) {
            const uint32_t node = Node(mesh, i);
            if (ReadGuestU32(node + 4) != 0) continue;
            copies7 += SameBits(GetV3(node + 56), source[7].corners[0]);
            copies9 += SameBits(GetV3(node + 56), source[9].corners[0]);
        }
        EXPECT_EQ(copies7, 2);
        EXPECT_EQ(copies9, 0);
    }
    // A NaN coordinate of corner 0 fails its axis, on x as on z.
    {
        source.clear();
        for (int i = 0; i < 3; ++i) source.push_back(Random(rng, spread));
        source[0].corners[0][0] = std::numeric_limits<float>::quiet_NaN();
        source[2].corners[0][2] = std::numeric_limits<float>::quiet_NaN();
        const uint32_t mesh = TreeMesh(mesh_box);
        CallThiscall(kNodeTree, mesh, {PutSource()});
        ExpectTree(mesh, Model(mesh_box), "nan");
        // Sources 0 and 2 are dropped for their NaN coordinates, which leaves source 1 as the
        // root's one child.
        EXPECT_EQ(ReadGuestU32(Node(mesh, 0) + 4), 1u);
    }
    // An empty source list: the root keeps no child and its box is zero and invalid.
    {
        source.clear();
        const uint32_t mesh = TreeMesh(mesh_box);
        CallThiscall(kNodeTree, mesh, {PutSource()});
        ExpectTree(mesh, Model(mesh_box), "empty");
        EXPECT_EQ(GetBox(Node(mesh, 0) + 12).valid, 0);
    }
}

// An exception passing a subdivision under the tree's build: the collected indices are
// released, and both guards add their names, the inner first.
TEST_F(BoxTreeTest, AnExceptionReleasesTheCollectionAndNamesBothRoutines) {
    std::mt19937 rng(31);
    std::uniform_real_distribution<float> d(-5.0f, 5.0f);
    for (int i = 0; i < 4; ++i) source.push_back(Random(rng, [&] { return V3{d(rng), d(rng), d(rng)}; }));
    const uint32_t mesh = TreeMesh({{-6, -6, -6}, {6, 6, 6}, 1}), array = PutSource();
    uint32_t collected = 0, block = 0;
    Fake(kBoxAddPoint, [&](GuestContext* c) {
        // The fake runs in place of the callee, before any new frame exists, so ebp is still the
        // subdivision's and -0x28 finds its list of collected indices. Four sources make a leaf,
        // and the list is already filled when the first point is added to the box.
        collected = c->ebp - 0x28;
        block = ReadGuestU32(collected);
        PassHostGuards(c, false, true);
        throw GuestThrowReachedHost{0, 0, 0};
    });
    const uint32_t chain = ReadGuestU32(kpcr);
    history.clear();
    PrepareCall({array});
    ctx.ecx = mesh;
    EXPECT_THROW(LookupGuestFunction(kNodeTree)(&ctx), GuestThrowReachedHost);
    WriteGuestU32(kpcr, chain);
    // 0x253270 is the name the subdivision's guard is entered with in the next test, so it must
    // come first; the enclosing tree routine's name follows.
    ExpectLines(history, {{0x229994, 0x253270}, {0x229994, 0x2532c8}});
    ASSERT_NE(block, 0u);
    EXPECT_EQ(heap_blocks.count(block), 0u);
    EXPECT_EQ(ReadWords(collected, 3), (std::vector<uint32_t>{0, 0, 0}));
}

// The collection loop's head and its z-maximum step entered by hand in the routine's frame.
TEST_F(BoxTreeTest, SecondaryEntriesJoinTheCollection) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> d(-5.0f, 5.0f);
    for (int i = 0; i < 6; ++i) source.push_back(Random(rng, [&] { return V3{d(rng), d(rng), d(rng)}; }));
    const Box box{{-10, -10, -10}, {10, 10, 10}, 1};
    for (uint32_t entry : {kSubdivideHead, kSubdivideZStatus}) {
        for (bool below : {false, true}) {
            // The head reads no status word: it gets one that would drop source 3.
            if (entry == kSubdivideHead && !below) continue;
            const uint32_t mesh = TreeMesh(box), array = PutSource();
            const std::vector<ModelNode> kept = source;
            source.clear();
            // Building from an empty list creates node 0 without children. That also leaves its
            // box zero and invalid, which is why the box is set again before the entry. The array
            // of six sources was written earlier and is not affected.
            CallThiscall(kNodeTree, mesh, {PutSource()});  // node 0, childless
            source = kept;
            SetBox(Node(mesh, 0) + 12, box);
            const uint32_t chain = ReadGuestU32(kpcr);
            PrepareCall({array, 0, 0});
            ctx.ecx = mesh;
            guest::FramePointerEnter(&ctx, 0x44);
            guest::HostGuardEnter(&ctx, 0x253270);
            ctx.esi = mesh;
            // The routine tests corners against this copy of the box in its frame, so a hand-made
            // frame needs it as well as the node's own box.
            SetBox(ctx.ebp - 0x1c, box);
            WriteWords(ctx.ebp - 0x28, {0, 0, 0});
            guest::HostUnwindActionEnter(&ctx, 0x1a5b0, ctx.ebp - 0x28);
            // The loop resumes at source 3: edi holds its index and ebx the address of its record,
            // and the two must agree. Sources 0 to 2 count as already passed without being
            // collected.
            ctx.edi = 3;
            ctx.ebx = ReadGuestU32(array) + 96 * 3;
            ctx.eax = below ? 0x0100 : 0x4000;  // C0 (below the z minimum), or C3
            LookupGuestFunction(entry)(&ctx);
            EXPECT_EQ(ctx.esp, kStackTop);
            ExpectKept();
            EXPECT_EQ(ReadGuestU32(kpcr), chain);
            // From the head, sources 3, 4 and 5 are tested afresh and all three are kept. At the z
            // step C0 means source 3 is below the minimum, which leaves 4 and 5, while C3 means
            // equal, which the inclusive bound accepts.
            const uint32_t expected = entry == kSubdivideHead ? 3 : (below ? 2 : 3);
            EXPECT_EQ(ReadGuestU32(Node(mesh, 0) + 4), expected) << std::hex << entry << below;
            const uint32_t first = ReadGuestU32(Node(mesh, 0)) == 0 ? 0 : ReadGuestU32(ReadGuestU32(Node(mesh, 0)));
            EXPECT_TRUE(SameBits(GetV3(Node(mesh, first) + 56), source[entry == kSubdivideZStatus && below ? 4 : 3].corners[0]));
        }
    }
}

}  // namespace TW_TEST_FILE_ID
