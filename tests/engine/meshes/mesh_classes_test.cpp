// The mesh object's post-load (sources dropped, rebuilt from strips and lists, the build
// redone below version 3), its serialiser through recording archives at versions 22, 23 and
// 25 in both directions against the package order, with each step on the archive the one
// before returned (none after a byte transfer) and the stored counts refused out of range,
// and the classes: construction, destruction with its unwind actions, deletion and
// registration.
#include <gtest/gtest.h>

#include "geometry_fixture.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {
using namespace geometry_test;

// The second entry lies 7 bytes before the first and is run through the same checks in the
// keep-word test. The end constant closes the range that ExpectReturnsInside is given together
// with the start.
constexpr uint32_t kPostLoad = 0x1021c0, kPostLoadEarly = 0x1021b9, kPostLoadEnd = 0x1025cb;
constexpr uint32_t kSerialize = 0x101510, kSerializeEnd = 0x101616;
constexpr uint32_t kPlaneFromPoints = 0xfc550, kBuild = 0x101650, kPostLoadBase = 0x38e70;
// Both globals are guest addresses. The post-load reads the keep word from the first, and the
// second holds the device that its one log line must name, so SetUp stores a recognisable value
// there.
constexpr uint32_t kKeepGlobal = 0x2c512c, kStatusGlobal = 0x2c2efc, kStatusDevice = 0x0D0E0F00;

// Runs the post-load with its callees faked, so that a test sees the arguments and the order of
// calls without the real plane, build and base code. Both later fixtures derive from it and call
// its SetUp first, then add fakes of their own.
class MeshClassesTest : public GeometryFixture {
protected:
    // One entry per plane call, holding its nine argument words: three points of three words each,
    // in the order they were passed.
    std::vector<std::vector<uint32_t>> planes;
    // The first two lists hold the `this` of each call. The third holds the source count (mesh
    // +188) as it stood when the build ran, which is the only way to see afterwards whether the
    // emptying came first.
    std::vector<uint32_t> builds, bases, sources_at_build;
    std::string throw_in;  // the stand-in from which an exception passes the routine

    // From the fake `what`: when the test asks, the host guards open are passed and the
    // exception leaves the routine.
    void PassFrom(GuestContext* c, const char* what) {
        // An empty throw_in matches no fake's name, so by default the fakes return normally and a
        // test opts in by naming one.
        if (throw_in != what) return;
        // The guards have to be passed before the C++ throw, because passing them is what adds the
        // routine names that the guard test later reads from the history.
        PassHostGuards(c);
        throw GuestThrowReachedHost{0, 0, 0};
    }

    void SetUp() override {
        GeometryFixture::SetUp();
        WriteGuestU32(kStatusGlobal, kStatusDevice);
        FakeMany({
            {kPlaneFromPoints, Thiscall(kPlaneFromPoints, 9, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 planes.push_back(a);
                 // A normal of its own per call.
                 WriteWords(c->ecx, {a[0] ^ 0x11, a[4] ^ 0x22, a[8] ^ 0x33, 0x7F7F7F7F});
                 return c->ecx;
             })},
            {kBuild, Thiscall(kBuild, 0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 builds.push_back(c->ecx);
                 // This must be read here and not after the call, since a list emptied after the
                 // build would look the same at the end.
                 sources_at_build.push_back(ReadGuestU32(c->ecx + 188));
                 return 0u;
             })},
            {kPostLoadBase, Thiscall(kPostLoadBase, 0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 bases.push_back(c->ecx);
                 PassFrom(c, "post-load base");
                 return 0u;
             })},
        });
    }
    // A mesh with a vertex buffer of `vertices` distinct vertices and the given sections
    // (strip word, triangle count, first index) over the given u16 indices.
    struct Section {
        // The order here is not the guest's order: in the 20-byte guest section the first index
        // (u16 at +12) comes before the triangle count (u16 at +14).
        uint32_t strip, triangles, first;
    };
    // Builds the guest object that the tests start from: vertex buffer at +84, index buffer at
    // +88, sections at +92, an empty source array at +184 and version 3 at +196. Arrays are three
    // words: data, count, max. A test overwrites what it wants different after this returns.
    uint32_t Mesh(uint32_t vertices, const std::vector<uint16_t>& indices, const std::vector<Section>& sections) {
        const uint32_t mesh = AllocData(240);
        // Every word gets a value that tells its own offset, so a field the routine should have
        // left alone or should have set can be recognised.
        for (uint32_t i = 0; i < 236; i += 4) WriteGuestU32(mesh + i, 0x6E000000 + i);
        const uint32_t vb = AllocData(80), vdata = AllocData(44 * vertices);
        // A vertex is 44 bytes, or 11 words, and each word in the buffer is unique. Vertex 7
        // starts at word 77, so its first word is 0x3F000000 + 0x4D00, from which Sources gets the
        // vertex number back.
        for (uint32_t i = 0; i < 11 * vertices; ++i) WriteGuestU32(vdata + 4 * i, 0x3F000000 + 0x100 * i);
        WriteWords(vb + 60, {vdata, vertices, vertices});
        // The spare two bytes keep the allocation from being empty when there are no indices.
        const uint32_t ib = AllocData(64), idata = AllocData(2 * static_cast<uint32_t>(indices.size()) + 2);
        for (size_t i = 0; i < indices.size(); ++i) WriteGuestU16(idata + 2 * static_cast<uint32_t>(i), indices[i]);
        WriteWords(ib + 44, {idata, static_cast<uint32_t>(indices.size()), static_cast<uint32_t>(indices.size())});
        const uint32_t sdata = AllocData(20 * static_cast<uint32_t>(sections.size()) + 4);
        for (size_t s = 0; s < sections.size(); ++s) {
            const uint32_t sec = sdata + 20 * static_cast<uint32_t>(s);
            // Key and flags carry the section number in their low bits, so a triangle can be
            // traced to its section. The word at +16 is filled with a marker and is not among the
            // values expected in the result.
            WriteWords(sec, {sections[s].strip, 0x4E70000u + static_cast<uint32_t>(s), 0xF1A60000u + static_cast<uint32_t>(s)});
            WriteGuestU16(sec + 12, static_cast<uint16_t>(sections[s].first));
            WriteGuestU16(sec + 14, static_cast<uint16_t>(sections[s].triangles));
            WriteWords(sec + 16, {0xEEEEEEEE});
        }
        WriteWords(mesh + 84, {vb, ib});
        WriteWords(mesh + 92, {sdata, static_cast<uint32_t>(sections.size()), static_cast<uint32_t>(sections.size())});
        WriteWords(mesh + 184, {0, 0, 0});
        // Version 3 is the lowest that does not call the build, so a mesh left as made here never
        // triggers it.
        WriteWords(mesh + 196, {3});
        return mesh;
    }
    // The source triangles as vertex triples (by the corner positions' first word) and
    // section numbers (by the key).
    std::vector<std::array<uint32_t, 4>> Sources(uint32_t mesh) {
        // Turns the 120-byte source triangles back into small numbers that can be compared at a
        // glance. It works only on triangles made from a mesh of Mesh(), because it undoes that
        // function's fill patterns.
        std::vector<std::array<uint32_t, 4>> out;
        const uint32_t data = ReadGuestU32(mesh + 184);
        for (uint32_t t = 0; t < ReadGuestU32(mesh + 188); ++t) {
            const uint32_t s = data + 120 * t;
            std::array<uint32_t, 4> row{};
            // Corners are 32 bytes apart and start with the vertex's first word. For vertex 7 the
            // difference is 0x4D00, and 0x4D00 / 0xB00 = 7.
            for (uint32_t c = 0; c < 3; ++c) row[c] = (ReadGuestU32(s + 32 * c) - 0x3F000000) / (0x100 * 11);
            row[3] = ReadGuestU32(s + 108) - 0x4E70000;
            out.push_back(row);
        }
        return out;
    }
};

// Covers winding, dropped degenerates, array growth and the field layout in a single run. The
// second triangle of a strip swaps its first two corners to keep the winding: (a, b, c, d) gives
// (a, b, c) and then (c, b, d). In (a, a, b, c) the first triangle is dropped, but the second
// still counts as odd and comes out as (b, a, c).
TEST_F(MeshClassesTest, StripsAndListsComeBackAsSourceTriangles) {
    constexpr uint16_t a = 7, b = 2, c = 9, d = 4;
    // Strip (a, b, c, d), strip (a, a, b, c), list (c, d, a) (b, c, d); the strips (a, b, b)
    // and (a, b, a) are degenerate in their last corner, a degenerate list triangle is kept.
    const uint32_t mesh = Mesh(10, {a, b, c, d, a, a, b, c, c, d, a, b, c, d, a, b, b, a, b, a, a, a, b},
                               {{1, 2, 0}, {1, 2, 4}, {0, 2, 8}, {1, 1, 14}, {1, 1, 17}, {0, 1, 20}});
    // Room for four triangles in storage full of garbage: the fifth grows the array.
    const uint32_t room = AllocData(120 * 4);
    // With the storage filled with 0xDB, a field that the routine forgets to write shows up as
    // 0xDBDBDBDB; with zeroed storage the check for a last word of 0 would prove nothing.
    std::memset(GuestPtr(room), 0xDB, 120 * 4);
    heap_blocks[room] = 120 * 4;  // the allocator moves it on growth
    // Count 0 is what makes the post-load rebuild the list; the max of 4 makes it reuse the given
    // room until the fifth triangle.
    WriteWords(mesh + 184, {room, 0, 4});
    // Any bits serve here, as the word is tested for being nonzero and not for being 1.
    WriteGuestU32(kKeepGlobal, 0x00C0FFEE);
    calls.clear();
    CallThiscall(kPostLoad, mesh);
    // The growth happens once, at the fifth triangle: 5 + 15 / 8 + 32 = 5 + 1 + 32 = 38 in integer
    // arithmetic. The sixth fits, so max stays 38.
    EXPECT_EQ(ReadWords(mesh + 188, 2), (std::vector<uint32_t>{6, 5 + 5 * 3 / 8 + 32}));
    EXPECT_EQ(bases, (std::vector<uint32_t>{mesh}));
    // Sections 3 and 4 are missing because their only strip triangle repeats a vertex. Section 5
    // has the same kind of repeat but is a list, so its (a, a, b) stays.
    EXPECT_EQ(Sources(mesh), (std::vector<std::array<uint32_t, 4>>{
                                 {a, b, c, 0}, {c, b, d, 0}, {b, a, c, 1}, {c, d, a, 2}, {b, c, d, 2}, {a, a, b, 5}}));
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].device, kStatusDevice);
    EXPECT_EQ(logs[0].text, 0x2535ccu);
    EXPECT_EQ(logs[0].argument, PathText(mesh));
    EXPECT_EQ(path_name_calls, (std::vector<std::vector<uint32_t>>{{mesh, 0, 0}}));
    // Each triangle: the section's key and flags, the last word 0, the corners' position,
    // normal, U (vertex +28) and V (+32), the face vector from the plane through corners
    // 2, 1 and 0.
    const uint32_t vdata = ReadGuestU32(ReadGuestU32(mesh + 84) + 60);
    ASSERT_EQ(planes.size(), 6u);
    // The second triangle is examined because it is the swapped one of a strip, so its corners
    // also show that the swap reached the copied vertex data. The data pointer is read again here
    // because growth moved the array.
    const uint32_t t1 = ReadGuestU32(mesh + 184) + 120;
    EXPECT_EQ(ReadWords(t1 + 108, 3), (std::vector<uint32_t>{0x4E70000, 0xF1A60000, 0}));
    const uint32_t corners[3] = {c, b, d};
    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t w = vdata + 44 * corners[k];
        // Six words cover position and normal. The vertex word at +24 is skipped, and the words at
        // +28 and +32 fill the corner's last two places, which makes the 8 words of a 32-byte
        // corner.
        std::vector<uint32_t> want = ReadWords(w, 6);
        want.push_back(ReadGuestU32(w + 28));
        want.push_back(ReadGuestU32(w + 32));
        EXPECT_EQ(ReadWords(t1 + 32 * k, 8), want) << k;
    }
    std::vector<uint32_t> plane_args;
    // The corners go to the plane routine last to first, so the arguments are read back from the
    // finished triangle in the order 2, 1, 0.
    for (uint32_t k : {2u, 1u, 0u})
        for (uint32_t i = 0; i < 3; ++i) plane_args.push_back(ReadGuestU32(t1 + 32 * k + 4 * i));
    EXPECT_EQ(planes[1], plane_args);
    // The vector at +96 must be what the fake returned: x from corner 2, y from corner 1, z from
    // corner 0, each with its own mask.
    EXPECT_EQ(ReadWords(t1 + 96, 3), (std::vector<uint32_t>{plane_args[0] ^ 0x11, plane_args[4] ^ 0x22, plane_args[8] ^ 0x33}));
    EXPECT_TRUE(builds.empty());
    ExpectReturnsInside(kPostLoad, kPostLoadEnd);
}

TEST_F(MeshClassesTest, TheKeepWordDecidesAndAnOldVersionBuilds) {
    // Word 0, sources kept: the list emptied, then the build below version 3.
    for (uint32_t entry : {kPostLoad, kPostLoadEarly}) {
        // The value -5 shows that the version is compared as signed: read as unsigned it would be
        // 0xFFFFFFFB, far above 3, and no build would run.
        for (int32_t version : {2, 3, -5}) {
            const uint32_t mesh = Mesh(3, {0, 1, 2}, {{0, 1, 0}});
            // The count of 2 with a null data pointer gives the post-load something to empty
            // without any storage to free.
            WriteWords(mesh + 184, {0, 2, 2});
            WriteWords(mesh + 196, {static_cast<uint32_t>(version)});
            WriteGuestU32(kKeepGlobal, 0);
            builds.clear();
            sources_at_build.clear();
            logs.clear();
            CallThiscall(entry, mesh);
            // Max goes to 0 along with the count, so the room is given up and not just marked as
            // unused.
            EXPECT_EQ(ReadWords(mesh + 188, 2), (std::vector<uint32_t>{0, 0}));
            EXPECT_EQ(builds.size(), version < 3 ? 1u : 0u) << version;
            // The list is emptied before the build runs on it.
            EXPECT_EQ(sources_at_build, (version < 3 ? std::vector<uint32_t>{0} : std::vector<uint32_t>{})) << version;
            EXPECT_TRUE(logs.empty());
        }
    }
    // Word set, sources present: nothing changes; word 0, none: nothing either.
    for (uint32_t keep : {1u, 0u}) {
        const uint32_t mesh = Mesh(3, {0, 1, 2}, {{0, 1, 0}});
        // The max of 9 is the telling word: emptying would set it to 0 as in the loop above, even
        // in the case where the count is 0 already.
        WriteWords(mesh + 184, {0x5000, keep, 9});
        WriteGuestU32(kKeepGlobal, keep);
        logs.clear();
        CallThiscall(kPostLoad, mesh);
        EXPECT_EQ(ReadWords(mesh + 184, 3), (std::vector<uint32_t>{0x5000, keep, 9}));
        EXPECT_TRUE(logs.empty());
    }
}

// ---- the serialiser ----

class MeshSerializeTest : public MeshClassesTest {
protected:
    // One recorded call. For archive steps, `address` is the field being transferred and `extra`
    // the second argument, if there is one. The emptiers use the fields differently: `archive`
    // holds the array and `address` the slack.
    struct Event {
        std::string what;
        uint32_t archive, address, extra;
        uint32_t returned = 0;  // the archive the call gave back (0: none)
    };
    std::vector<Event> events;
    std::vector<uint32_t> archives;
    uint32_t stray = 0;  // what the byte transfer leaves in eax
    // Position in the ring of archives; Archive() sets it back to 0 so that each run hands them
    // out in the same order.
    size_t next_archive = 0;
    // The counts that the faked index read delivers while loading. compact_reads tells them apart:
    // the first read in a run gets the mask count, later ones the node count, so it must be reset
    // before each run.
    int32_t stored_masks = 2, stored_nodes = 3;
    int compact_reads = 0;

    // Steps first and then reads, so the first call gives archives[1], archives[0] being the one
    // handed to the routine. A full run takes more than the 12 archives and wraps round, but two
    // calls in a row never give the same one.
    uint32_t Next() { return archives[++next_archive % archives.size()]; }
    void SetUp() override {
        MeshClassesTest::SetUp();
        const uint32_t vtable = AllocData(64);
        // The references hand on the next archive; the byte transfer returns none and
        // leaves eax at an archive of its own, which no step may go on with.
        auto slot = [&](uint32_t n, int args, const char* what) {
            // Called through the archive's vtable, so `ecx` is the archive that the step was made
            // on. Slot n sits at vtable + 4n, which puts the byte transfer at +4, the count at +20
            // and the reference at +24.
            WriteGuestU32(vtable + 4 * n, FakeAt(Stdcall(args, [this, n, what](GuestContext* c, const std::vector<uint32_t>& a) {
                              const uint32_t next = n == 1 ? 0 : Next();
                              events.push_back({what, c->ecx, a[0], a.size() > 1 ? a[1] : 0, next});
                              return n == 1 ? stray : next;
                          })));
        };
        slot(1, 2, "bytes");
        slot(5, 2, "count");
        slot(6, 1, "reference");
        for (int i = 0; i < 12; ++i) {
            const uint32_t a = AllocData(64);
            WriteGuestU32(a, vtable);
            archives.push_back(a);
        }
        stray = AllocData(64);
        // The stray archive has a working vtable, so a step that wrongly goes on with it is
        // recorded under its address and fails a comparison instead of crashing in the guest.
        WriteGuestU32(stray, vtable);
        auto cdecl2 = [this](const char* what) {
            return Cdecl(2, [this, what](GuestContext* c, const std::vector<uint32_t>& a) {
                const uint32_t next = Next();
                events.push_back({what, a[0], a[1], 0, next});
                PassFrom(c, what);
                return next;
            });
        };
        FakeMany({
            {0x36fe0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 const uint32_t next = Next();
                 // Here the object is `this` and the archive is the argument, the reverse of the
                 // vtable calls, so the two are swapped to keep the event's meaning.
                 events.push_back({"base", a[0], c->ecx, 0, next});
                 PassFrom(c, "base");
                 return next;
             })},
            {0xff7d0, cdecl2("sections")},
            {0x62a70, cdecl2("box")},
            {0xf8450, cdecl2("frame")},
            {0xff930, cdecl2("sources")},
            {0x64030, cdecl2("bits")},
            {0xffbf0, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 const uint32_t next = Next();
                 events.push_back({"node", a[0], a[1], 0, next});
                 PassFrom(c, "node");
                 // Written only when the archive's loading word (+16) is set, as a real read would
                 // do. The value lets the test tell a byte that came from the archive from one the
                 // serialiser set itself.
                 if (ReadGuestU32(a[0] + 16)) WriteGuestU8(a[1] + 92, 0x5A);
                 return next;
             })},
            {0x37fc0, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 // On saving, the word is left as the serialiser passed it, so the event below
                 // records the count being written; on loading it records the count just
                 // delivered.
                 if (ReadGuestU32(a[0] + 16)) WriteGuestU32(a[1], static_cast<uint32_t>(compact_reads++ == 0 ? stored_masks : stored_nodes));
                 const uint32_t next = Next();
                 events.push_back({"index", a[0], ReadGuestU32(a[1]), 0, next});
                 return next;
             })},
            // The emptiers: count 0, max = the slack, room for it.
            {0x100250, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 events.push_back({"empty masks", c->ecx, a[0], 0});
                 // Fresh storage is handed out on each call, so element addresses known before a
                 // load no longer hold after it. The extra 4 bytes keep a slack of 0 from asking
                 // for an empty block.
                 WriteWords(c->ecx, {AllocData(20 * a[0] + 4), 0, a[0]});
                 return 0u;
             })},
            {0x97790, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 events.push_back({"empty nodes", c->ecx, a[0], 0});
                 WriteWords(c->ecx, {AllocData(96 * a[0] + 4), 0, a[0]});
                 return 0u;
             })},
        });
    }
    // Sets version (+12), loading (+16) and saving (+20) on every archive, the stray included,
    // because the serialiser may consult whichever archive it currently holds. It returns the one
    // to start with.
    uint32_t Archive(bool loading, uint32_t version) {
        for (uint32_t a : archives) WriteWords(a + 12, {version, loading ? 1u : 0u, loading ? 0u : 1u});
        WriteWords(stray + 12, {version, loading ? 1u : 0u, loading ? 0u : 1u});
        next_archive = 0;
        return archives[0];
    }
};

TEST_F(MeshSerializeTest, FieldsGoInPackageOrderOnTheArchiveEachStepReturned) {
    for (bool loading : {true, false}) {
        for (uint32_t version : {22u, 23u, 25u}) {
            SCOPED_TRACE(std::to_string(loading) + " " + std::to_string(version));
            const uint32_t mesh = Mesh(3, {0, 1, 2}, {{0, 1, 0}});
            const uint32_t masks = AllocData(60), nodes = AllocData(96 * 3);
            for (uint32_t i = 0; i < 3; ++i) WriteWords(nodes + 96 * i, {0, 0, 0});
            // A marker in each node's byte at +92: it must survive saving, while loading replaces
            // the storage altogether.
            for (uint32_t i = 0; i < 3; ++i) WriteGuestU8(nodes + 96 * i + 92, 0x77);
            WriteWords(mesh + 104, {masks, 2, 3});
            WriteWords(mesh + 172, {nodes, 3, 3});
            events.clear();
            compact_reads = 0;
            const uint32_t a0 = Archive(loading, version);
            calls.clear();
            CallThiscall(kSerialize, mesh, {a0});
            // Read after the call, since loading has moved both arrays to the storage made by the
            // emptiers.
            const uint32_t m = ReadGuestU32(mesh + 104), n = ReadGuestU32(mesh + 172);
            // The archive column is left 0 in this table, as the chain of archives is checked on
            // its own further down. The count step gets the bytes in use and the bytes reserved: 2
            // masks of 20 with room for 3 give 40 and 60.
            std::vector<Event> want{{"base", 0, mesh, 0},           {"reference", 0, mesh + 84, 0},
                                    {"reference", 0, mesh + 88, 0}, {"sections", 0, mesh + 92, 0},
                                    {"box", 0, mesh + 40, 0},       {"count", 0, 2 * 20, 3 * 20},
                                    {"index", 0, 2, 0}};
            // The slack is the stored count, so the elements that follow are added without the
            // array having to grow.
            if (loading) want.push_back({"empty masks", 0, mesh + 104, 2});
            for (uint32_t e = 0; e < 2; ++e) {
                want.push_back({"reference", 0, m + 20 * e, 0});
                want.push_back({"bits", 0, m + 20 * e + 4, 0});
                want.push_back({"bytes", 0, m + 20 * e + 16, 4});
            }
            want.push_back({"frame", 0, mesh + 120, 0});
            want.push_back({"count", 0, 3 * 96, 3 * 96});
            want.push_back({"index", 0, 3, 0});
            if (loading) want.push_back({"empty nodes", 0, mesh + 172, 3});
            for (uint32_t e = 0; e < 3; ++e) want.push_back({"node", 0, n + 96 * e, 0});
            want.push_back({"bytes", 0, mesh + 168, 4});
            want.push_back({"reference", 0, mesh + 116, 0});
            want.push_back({"sources", 0, mesh + 184, 0});
            want.push_back({"bytes", 0, mesh + 196, 4});
            // This has to stop the test on a mismatch, because the loop below and the index ranges
            // after it go by position.
            ASSERT_EQ(events.size(), want.size());
            for (size_t i = 0; i < want.size(); ++i) {
                EXPECT_EQ(events[i].what, want[i].what) << i;
                if (want[i].what.starts_with("empty")) {
                    // The emptier's event is compared crosswise: its array is in `archive` and its
                    // slack in `address`, while the table keeps them in `address` and `extra`.
                    EXPECT_EQ(events[i].archive, want[i].address) << i;  // the array and its slack
                    EXPECT_EQ(events[i].address, want[i].extra) << i;
                    continue;
                }
                EXPECT_EQ(events[i].address, want[i].address) << i;
                EXPECT_EQ(events[i].extra, want[i].extra) << i;
            }
            // The archive of each step: the base's and the two array serialisers' results
            // are the archive they were given, the byte transfers return none; every other
            // step returns the next one.
            auto at = [&](const char* what, uint32_t address) {
                for (const Event& e : events)
                    if (e.what == what && e.address == address) return e;
                ADD_FAILURE() << what;
                return Event{};
            };
            // Event 5 is the masks' count step. After it come the index, the emptying if loading,
            // three steps for each of two masks and the frame, so the nodes begin at event 14 when
            // saving and at 15 when loading.
            const size_t masks_first = 5, nodes_first = masks_first + 2 + (loading ? 1 : 0) + 6 + 1;
            EXPECT_EQ(events[0].archive, a0);
            EXPECT_EQ(at("reference", mesh + 84).archive, a0);
            EXPECT_EQ(at("reference", mesh + 88).archive, at("reference", mesh + 84).returned);
            EXPECT_EQ(at("sections", mesh + 92).archive, at("reference", mesh + 88).returned);
            EXPECT_EQ(at("box", mesh + 40).archive, at("sections", mesh + 92).returned);
            // Everything inside the mask array runs on the archive the box step returned, although
            // the steps inside return others. The frame then continues on that same archive.
            for (size_t i = masks_first; i < nodes_first - 1; ++i)
                if (!events[i].what.starts_with("empty")) EXPECT_EQ(events[i].archive, at("box", mesh + 40).returned) << i;
            EXPECT_EQ(at("frame", mesh + 120).archive, at("box", mesh + 40).returned);
            for (size_t i = nodes_first; i < nodes_first + 2 + (loading ? 1 : 0) + 3; ++i)
                if (!events[i].what.starts_with("empty")) EXPECT_EQ(events[i].archive, at("frame", mesh + 120).returned) << i;
            EXPECT_EQ(at("bytes", mesh + 168).archive, at("frame", mesh + 120).returned);
            // The transfer before this returned nothing, so the reference must use the archive the
            // transfer was made on and not the stray left in eax.
            EXPECT_EQ(at("reference", mesh + 116).archive, at("bytes", mesh + 168).archive);
            EXPECT_EQ(at("sources", mesh + 184).archive, at("reference", mesh + 116).returned);
            EXPECT_EQ(at("bytes", mesh + 196).archive, at("sources", mesh + 184).returned);
            // The fake puts 0x5A into each loaded node whatever the version, so the 0 expected at
            // version 22 shows that the serialiser clears the byte after reading the node. From
            // version 23 on the value read is kept.
            for (uint32_t e = 0; e < 3; ++e)
                EXPECT_EQ(ReadGuestU8(ReadGuestU32(mesh + 172) + 96 * e + 92), loading ? (version <= 22 ? 0 : 0x5A) : 0x77)
                    << e;
            if (loading) EXPECT_EQ(ReadWords(mesh + 176, 2), (std::vector<uint32_t>{3, 3}));
            ExpectReturnsInside(kSerialize, kSerializeEnd);
        }
    }
}

TEST_F(MeshSerializeTest, StoredCountsOutOfRangeEndTheLoad) {
    const struct {
        int32_t masks, nodes;
        // The large counts are the first whose byte size no longer fits a signed 32-bit number:
        // 107374183 * 20 = 2147483660 and 22369622 * 96 = 2147483712, both above 2147483647. One
        // less would fit in either case.
        const char* routine;
    } rows[] = {{-1, 0, "vertex_mask_array_serialize"},
                {107374183, 0, "vertex_mask_array_serialize"},
                {0, -1, "tree_node_array_serialize"},
                {0, 22369622, "tree_node_array_serialize"}};
    for (const auto& row : rows) {
        stored_masks = row.masks;
        stored_nodes = row.nodes;
        compact_reads = 0;
        const uint32_t mesh = Mesh(3, {0, 1, 2}, {{0, 1, 0}});
        WriteWords(mesh + 104, {0, 0, 0});
        WriteWords(mesh + 172, {0, 0, 0});
        // The call runs in a child process, so its end does not stop the loop. A mask count of 0
        // in the last two rows lets the load get past the masks and reach the node count.
        EXPECT_DEATH(CallThiscall(kSerialize, mesh, {Archive(true, 25)}), std::string(row.routine) + ": stored count");
    }
}

// An exception passing each guarded routine adds its name; one passing an array
// serialiser adds the serialiser's name, then the object's.
TEST_F(MeshSerializeTest, GuardsNameTheirRoutines) {
    const struct {
        const char* stand_in;
        uint32_t entry;
        std::vector<uint32_t> names;
    } rows[] = {{"base", kSerialize, {0x253404}},
                {"bits", kSerialize, {0x253314, 0x253404}},
                {"node", kSerialize, {0x253328, 0x253404}},
                {"post-load base", kPostLoad, {0x2535a0}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stand_in);
        const uint32_t mesh = Mesh(3, {0, 1, 2}, {{0, 1, 0}});
        const uint32_t masks = AllocData(20), nodes = AllocData(96);
        // One element in each array is enough to bring the serialiser to the "bits" and "node"
        // fakes; with empty arrays those rows would never throw.
        WriteWords(nodes, {0, 0, 0});
        WriteWords(mesh + 104, {masks, 1, 1});
        WriteWords(mesh + 172, {nodes, 1, 1});
        // The exception leaves the guest routine without running its epilogue, so the word saved
        // here is put back after the throw; otherwise the next row would start on a chain with
        // dead entries.
        const uint32_t chain = ReadGuestU32(kpcr);
        history.clear();
        throw_in = row.stand_in;
        // A saving archive is used because loading would replace the one-element arrays with
        // stored counts. The call is set up by hand so that the throw reaches EXPECT_THROW
        // directly.
        PrepareCall({Archive(false, 25)});
        ctx.ecx = mesh;
        EXPECT_THROW(LookupGuestFunction(row.entry)(&ctx), GuestThrowReachedHost);
        WriteGuestU32(kpcr, chain);
        std::vector<std::vector<uint32_t>> lines;
        for (uint32_t name : row.names) lines.push_back({0x229994, name});
        ExpectLines(history, lines);
    }
}

// ---- the classes ----

class MeshObjectClassTest : public MeshClassesTest {
protected:
    std::vector<std::pair<uint32_t, uint32_t>> destroyed;  // routine, this
    std::vector<std::vector<uint32_t>> frees, chains;
    std::vector<uint32_t> based;  // the objects the object base was constructed on
    void SetUp() override {
        MeshClassesTest::SetUp();
        // Besides the routine and its `this`, each call takes a snapshot of the open
        // registrations, which can only be seen while the destructor is still running.
        auto record = [this](uint32_t routine) {
            return Stdcall(0, [this, routine](GuestContext* c, const std::vector<uint32_t>&) {
                destroyed.push_back({routine, c->ecx});
                chains.push_back(HostRegistrations(c));
                return c->ecx;
            });
        };
        FakeMany({{0x36cb0, record(0x36cb0)},
                  {0x1a5b0, record(0x1a5b0)},
                  {0xffdd0, record(0xffdd0)},
                  {0x101380, record(0x101380)},
                  {0x101310, record(0x101310)},
                  {0xffd20, record(0xffd20)},
                  {0x5f6c0, record(0x5f6c0)},
                  {0x6df40, record(0x6df40)},
                  {0x610a0, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
                       // Leaves the base's own vtable in word 0. The construction test expects a
                       // different one at the end, so the derived constructor has to store its
                       // vtable after this call.
                       WriteGuestU32(c->ecx, 0x23ea78);
                       return c->ecx;
                   })},
                  {0x36b00, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                       based.push_back(c->ecx);
                       WriteGuestU32(c->ecx, 0x233088);
                       return c->ecx;
                   })},
                  {0x11a40, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       frees.push_back(a);
                       return 0u;
                   })}});
    }
};

TEST_F(MeshObjectClassTest, ConstructionClearsTheArrays) {
    const uint32_t mesh = AllocData(240);
    for (uint32_t i = 0; i < 236; i += 4) WriteGuestU32(mesh + i, 0xCCCC0000 + i);
    EXPECT_EQ(CallCdecl(0x102020, {mesh}), mesh);
    EXPECT_EQ(ReadGuestU32(mesh), 0x253390u);
    for (uint32_t array : {92u, 104u, 172u, 184u, 200u}) EXPECT_EQ(ReadWords(mesh + array, 3), (std::vector<uint32_t>{0, 0, 0}));
    // The two words keep their fill (116 = 0x74, 196 = 0xC4): construction sets neither the
    // reference at +116 nor the version, so nothing may rely on them before a load.
    EXPECT_EQ(ReadGuestU32(mesh + 116), 0xCCCC0074u);
    EXPECT_EQ(ReadGuestU32(mesh + 196), 0xCCCC00C4u);
    // With a null place the constructor does nothing, not even set a result, so eax must come back
    // with the value put there.
    ctx.eax = 0x5EED;
    PrepareCall({0});
    LookupGuestFunction(0x102020)(&ctx);
    EXPECT_EQ(ctx.eax, 0x5EEDu);
    // actor1172_d: the array at +928 cleared, its vtable.
    const uint32_t actor = AllocData(1200);
    for (uint32_t i = 0; i < 1172; i += 4) WriteGuestU32(actor + i, 0xACAC0000 + i);
    EXPECT_EQ(CallCdecl(0x101300, {actor}), actor);
    EXPECT_EQ(based, (std::vector<uint32_t>{actor}));
    EXPECT_EQ(ReadGuestU32(actor), 0x253140u);
    // The words on both sides of the array are read too (924 = 0x39C, 940 = 0x3AC), which shows
    // that exactly three words were cleared.
    EXPECT_EQ(ReadWords(actor + 924, 5), (std::vector<uint32_t>{0xACAC039C, 0, 0, 0, 0xACAC03AC}));
    PrepareCall({0});
    ctx.eax = 0x5EED;
    LookupGuestFunction(0x101300)(&ctx);
    EXPECT_EQ(ctx.eax, 0x5EEDu);
    EXPECT_EQ(based.size(), 1u);
}

// The members go in reverse order, then the base; while each runs, the ones still to go
// (and the base) are open unwind actions.
TEST_F(MeshObjectClassTest, DestructionAndDeletion) {
    // Only bit 0 asks for the memory to be freed. 0xFFFFFFFE has every other bit set and must
    // still free nothing.
    for (uint32_t flags : {0u, 1u, 0xFFFFFFFEu}) {
        const uint32_t mesh = AllocData(240);
        destroyed.clear();
        chains.clear();
        frees.clear();
        EXPECT_EQ(CallThiscall(0x102030, mesh, {flags}), mesh);
        EXPECT_EQ(ReadGuestU32(mesh), 0x253390u);
        // The first call is on the object itself and comes before any member goes. The members
        // then follow from the highest offset down to +92, and the base is last.
        const std::vector<std::pair<uint32_t, uint32_t>> order{
            {0x36cb0, mesh},       {0x1a5b0, mesh + 200}, {0xffdd0, mesh + 184}, {0x101380, mesh + 172},
            {0x101310, mesh + 104}, {0xffd20, mesh + 92},  {0x5f6c0, mesh}};
        EXPECT_EQ(destroyed, order);
        for (size_t i = 0; i < order.size(); ++i) {
            std::vector<uint32_t> want;
            for (size_t j = order.size() - 1; j > i; --j) {
                want.push_back(order[j].first);
                want.push_back(order[j].second);
            }
            std::reverse(want.begin(), want.end());
            // Innermost first: the member destroyed next, ..., the base.
            std::vector<uint32_t> innermost_first;
            // While entry i runs, entries i + 1 and up are still open. For the first call that is
            // six pairs and the closing 0, 13 words; for the last only the 0 remains.
            for (size_t j = i + 1; j < order.size(); ++j) {
                innermost_first.push_back(order[j].first);
                innermost_first.push_back(order[j].second);
            }
            innermost_first.push_back(0);  // the guard, without a name
            // Guards opened further out may follow in the chain, so only its beginning is
            // compared, and this check keeps that range inside the vector.
            ASSERT_GE(chains[i].size(), innermost_first.size());
            EXPECT_EQ(std::vector<uint32_t>(chains[i].begin(), chains[i].begin() + innermost_first.size()), innermost_first)
                << i;
        }
        // The size passed on freeing is the class size of 236 bytes, the same number that the
        // registration test expects in the record.
        EXPECT_EQ(frees, (flags & 1 ? std::vector<std::vector<uint32_t>>{{mesh, 236}} : std::vector<std::vector<uint32_t>>{}));
        // actor1172_d.
        const uint32_t actor = AllocData(1200);
        destroyed.clear();
        frees.clear();
        EXPECT_EQ(CallThiscall(0x1002d0, actor, {flags}), actor);
        EXPECT_EQ(ReadGuestU32(actor), 0x253140u);
        EXPECT_EQ(destroyed, (std::vector<std::pair<uint32_t, uint32_t>>{{0x36cb0, actor}, {0x6df40, actor}}));
        EXPECT_EQ(frees, (flags & 1 ? std::vector<std::vector<uint32_t>>{{actor, 1172}} : std::vector<std::vector<uint32_t>>{}));
    }
}

TEST_F(MeshObjectClassTest, RegistrationsAndTheirAssertions) {
    std::vector<std::vector<uint32_t>> constructs;
    Fake(0x18980, Stdcall(13, [&](GuestContext*, const std::vector<uint32_t>& a) {
             constructs.push_back(a);
             return 0u;
         }));
    EXPECT_EQ(CallCdecl(0x102100, {0x2304A0}), 0u);
    EXPECT_EQ(CallCdecl(0x1013f0, {0x2304A4}), 0u);
    // The record: word 0, the size, class flags 0, a zeroed block, the class name, the
    // package name, the configuration name, the object flags, the loader's constructor, the
    // static constructor's place.
    ASSERT_EQ(constructs.size(), 2u);
    // The argument of the registration call comes back as the package name in word 8, and word 11
    // is the constructor that the construction test calls directly.
    EXPECT_EQ(constructs[0], (std::vector<uint32_t>{0, 236, 0, 0, 0, 0, 0, 0x25358a, 0x2304A0, 0x229914, 0x4084004,
                                                    0x102020, 0x4b140}));
    EXPECT_EQ(constructs[1], (std::vector<uint32_t>{0, 1172, 0, 0, 0, 0, 0, 0x25336e, 0x2304A4, 0x229914, 0x4084004,
                                                    0x101300, 0x4b140}));
    // Each registration raises one assertion and still makes its record, so the assertion does not
    // cut the registration short. The two differ only in their last argument.
    ASSERT_EQ(asserts.size(), 2u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, 0x25333c, 16}));
    EXPECT_EQ(asserts[1].args, (std::vector<uint32_t>{0x229bf0, 0x25333c, 17}));
}

}  // namespace TW_TEST_FILE_ID
