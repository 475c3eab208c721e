// The ribbon mesh: the build of the grid's object236 with its vertex and index containers
// (the two grids of the examples, the arrays grown by their rule through the real array
// storage, the classes registered once), its ensure, a null allocation that stops the
// program, and the actor's clean-up with its calls in their order.
#include "ribbon_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kCleanup = 0x13b440, kBuild = 0x13c360;  // ribbon_actor_cleanup, ribbon_mesh_build

using RibbonMeshTest = RibbonFixture;

uint32_t GrownMax(uint32_t count) { return count + 3 * count / 8 + 32; }

TEST_F(RibbonMeshTest, BuildsTheGridsOfTheExamples) {
    struct Case {
        uint32_t columns, rows;
        std::vector<uint16_t> indices;
        uint16_t primitives;
    };
    const Case cases[] = {
        {2, 3, {0, 1, 2, 3, 4, 5}, 4},
        {3, 4, {0, 1, 3, 4, 6, 7, 9, 10, 1, 2, 4, 5, 7, 8, 10, 11}, 14},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.columns);
        for (const MeshClass& m : kMeshClasses) WriteGuestU32(m.global, 0);
        steps.clear();
        names.clear();
        allocator_calls.clear();
        const uint32_t actor = NewActor(99, 98);  // the build takes its sizes from its arguments
        ctx.eax = 0xEAEAEAEA;
        const uint32_t mesh = CallThiscall(kBuild, actor, {k.rows, k.columns});
        ASSERT_NE(mesh, 0u);
        const uint32_t vc = ReadGuestU32(mesh + 84), ic = ReadGuestU32(mesh + 88);

        // The names, and the classes registered with the engine's package text and linked.
        ASSERT_EQ(names.size(), 3u);
        for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(names[i].args, (std::vector<uint32_t>{kMeshClasses[i].name_text, 1}));
        const uint32_t objects[3] = {mesh, vc, ic}, outers[3] = {actor, mesh, mesh};
        std::vector<Step> want;
        for (uint32_t i = 0; i < 3; ++i) {
            want.push_back({kMeshClasses[i].registration, 0, {kPackage}});
            want.push_back({kMeshClasses[i].link, 0, {class_records[i]}});
            want.push_back({kAllocate, 0, {class_records[i], outers[i], NameOf(kMeshClasses[i].name_text),
                                           kAllocateFlags, 0, kErrorDevice, 0}});
            want.push_back({kMeshClasses[i].construct, objects[i], {}});
        }
        EXPECT_EQ(steps, want);
        for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(ReadGuestU32(kMeshClasses[i].global), class_records[i]);
        EXPECT_EQ(ReadGuestU8(vc + 56), 6u);
        EXPECT_EQ(ReadGuestU32(vc + 40), 1u);
        EXPECT_EQ(ReadGuestU32(ic + 40), 1u);

        // The arrays, grown by the rule: vertices, then indices, then the section.
        const uint32_t n = k.columns * k.rows, ni = static_cast<uint32_t>(k.indices.size());
        EXPECT_EQ(ReadWords(vc + 64, 2), (std::vector<uint32_t>{n, GrownMax(n)}));
        EXPECT_EQ(ReadWords(ic + 48, 2), (std::vector<uint32_t>{ni, GrownMax(ni)}));
        EXPECT_EQ(ReadWords(mesh + 96, 2), (std::vector<uint32_t>{1, 33}));
        ASSERT_EQ(allocator_calls.size(), 3u);
        EXPECT_EQ(allocator_calls[0].size, 44 * GrownMax(n));
        EXPECT_EQ(allocator_calls[1].size, 2 * GrownMax(ni));
        EXPECT_EQ(allocator_calls[2].size, 20 * 33u);

        const uint32_t section = ReadGuestU32(mesh + 92);
        EXPECT_EQ(ReadWords(section, 3), (std::vector<uint32_t>{1, kSectionWord, 0x420100}));
        EXPECT_EQ(ReadGuestU16(section + 12), 0u);
        EXPECT_EQ(ReadGuestU16(section + 14), k.primitives);
        EXPECT_EQ(ReadGuestU16(section + 16), 0u);
        EXPECT_EQ(ReadGuestU16(section + 18), n - 1);

        const uint32_t vertices = ReadGuestU32(vc + 60);
        for (uint32_t r = 0; r < k.rows; ++r)
            for (uint32_t c = 0; c < k.columns; ++c) {
                const uint32_t v = vertices + 44 * (r * k.columns + c);
                EXPECT_EQ(ReadWords(v, 3), (std::vector<uint32_t>{0, 0, 0}));
                EXPECT_EQ(ReadGuestU32(v + 24), 0xFFFFFFFFu);
                EXPECT_EQ(F32At(v + 28), static_cast<float>(static_cast<double>(r) / (k.rows - 1)));
                EXPECT_EQ(F32At(v + 32), static_cast<float>(static_cast<double>(c) / (k.columns - 1)));
            }
        std::vector<uint16_t> indices;
        for (uint32_t i = 0; i < ni; ++i) indices.push_back(ReadGuestU16(ReadGuestU32(ic + 44) + 2 * i));
        EXPECT_EQ(indices, k.indices);
    }
}

// A grid of one column, or none, is built as the guest builds it: its coordinates divide
// by zero, its index count is 0 or below, and nothing is written past the arrays it grew.
TEST_F(RibbonMeshTest, GridsNarrowerThanTwoColumnsStayInsideTheirArrays) {
    struct Case {
        uint32_t columns, rows;
        uint32_t vertices, indices;
        uint16_t primitives, highest;
    };
    const Case cases[] = {{1, 3, 3, 0, 0xFFFE, 2}, {0, 3, 0, 0xFFFFFFFA, 0xFFF8, 0xFFFF}, {2, 0, 0, 0, 0xFFFE, 0xFFFF}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.columns * 10 + k.rows);
        allocator_calls.clear();
        const uint32_t mesh = CallThiscall(kBuild, NewActor(7, 7), {k.rows, k.columns});
        const uint32_t vc = ReadGuestU32(mesh + 84), ic = ReadGuestU32(mesh + 88);
        EXPECT_EQ(ReadGuestU32(vc + 64), k.vertices);
        EXPECT_EQ(ReadGuestU32(ic + 48), k.indices);
        const uint32_t section = ReadGuestU32(mesh + 92);
        EXPECT_EQ(ReadGuestU16(section + 14), k.primitives);
        EXPECT_EQ(ReadGuestU16(section + 18), k.highest);
        // Only arrays that grew were reallocated; the one column's across-coordinate is 0 / 0.
        for (const AllocatorCall& call : allocator_calls) EXPECT_NE(call.size, 0u);
        if (k.vertices == 3) {
            EXPECT_TRUE(std::isnan(F32At(ReadGuestU32(vc + 60) + 32)));
            EXPECT_EQ(F32At(ReadGuestU32(vc + 60) + 44 + 28), 0.5f);
        }
        EXPECT_EQ(ReadGuestU32(ic + 44), 0u);  // no index storage at all
    }
}

TEST_F(RibbonMeshTest, EnsureBuildsOnceAndAgainWhenTheBuiltBitIsCleared) {
    const uint32_t actor = NewActor(3, 5);
    CallThiscall(kEnsure, actor);
    const uint32_t first = Mesh(actor);
    ASSERT_NE(first, 0u);
    // The actor's H rows and W columns, each in its place: 3 columns of 5 rows.
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(first + 84) + 64), 15u);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(first + 88) + 48), 2 * 5 * (3 - 1u));
    const uint32_t grid = ReadGuestU32(ReadGuestU32(first + 84) + 60);
    EXPECT_EQ(F32At(grid + 44 * 1 + 32), 0.5f);   // row 0, column 1 of 3
    EXPECT_EQ(F32At(grid + 44 * 3 + 28), 0.25f);  // row 1 of 5, column 0
    EXPECT_EQ(ReadGuestU32(actor + 100), 0u);
    EXPECT_EQ(ReadWords(actor + 632, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(ReadGuestU32(actor + 772), 0u);
    EXPECT_EQ(ReadGuestU32(actor + 916), 0x00F0040Fu);
    EXPECT_EQ(ReadGuestU8(actor + 1944), 0xF1u);
    EXPECT_EQ(ReadGuestU32(actor + 40), 0x00F000F6u);  // only the update clears its bit 1

    // Built: nothing more. The words it clears are not cleared again either.
    const size_t allocations = steps.size();
    WriteGuestU32(actor + 100, 0x1234);
    CallThiscall(kEnsure, actor);
    EXPECT_EQ(steps.size(), allocations);
    EXPECT_EQ(Mesh(actor), first);
    EXPECT_EQ(ReadGuestU32(actor + 100), 0x1234u);

    // The bit cleared: a second mesh, the first left as it is (no destroy call), and the
    // classes not registered again.
    WriteGuestU8(actor + 1944, 0x40);
    WriteGuestU32(actor + 1080, 2);
    steps.clear();
    CallThiscall(kEnsure, actor);
    EXPECT_NE(Mesh(actor), first);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(Mesh(actor) + 84) + 64), 10u);
    EXPECT_EQ(ReadGuestU8(actor + 1944), 0x41u);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(first + 84) + 64), 15u);
    for (const Step& s : steps) {
        EXPECT_NE(s.routine, kMeshClasses[0].registration);
        EXPECT_NE(s.routine, kMeshClasses[0].link);
    }

    // No mesh with the bit set: one is built.
    WriteGuestU32(actor + 776, 0);
    CallThiscall(kEnsure, actor);
    EXPECT_NE(Mesh(actor), 0u);
}

TEST_F(RibbonMeshTest, ANullAllocationStops) {
    const char* const what[3] = {"ribbon mesh \\(object236\\)", "vertex container \\(object72_i\\)",
                                 "index container \\(object56_d\\)"};
    for (int k = 0; k < 3; ++k) {
        failing_class = k;
        const uint32_t actor = NewActor(2, 3);
        EXPECT_DEATH(CallThiscall(kBuild, actor, {3, 2}),
                     std::string("0013C360 cannot go on: object_allocate gave no ") + what[k]);
    }
}

struct CleanupTest : RibbonFixture {
    static constexpr uint32_t kReleaseSlot = 388, kDestroySlot = 12;
    // A mesh of the actor (outer `outer`, 0: the actor) with a vertex and an index container
    // (0 leaves a field empty), each object over a vtable whose slot 3 records the destroy.
    struct Objects {
        uint32_t actor, render, mesh, vc, ic;
    };
    Objects Make(bool render, bool outer_is_actor, bool vc, bool ic) {
        Objects o{};
        if (render) {
            const uint32_t vtable = AllocData(4 * 128);
            WriteGuestU32(vtable + kReleaseSlot, FakeAt(Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                              steps.push_back({kReleaseSlot, c->ecx, a});
                              if (on_release) on_release();
                              return 0u;
                          })));
            o.render = AllocData(16);
            WriteGuestU32(o.render, vtable);
        }
        o.actor = NewActor(3, 5, o.render);
        o.mesh = NewObject(outer_is_actor ? o.actor : 0x0BADBAD0);
        o.vc = vc ? NewObject(o.mesh) : 0;
        o.ic = ic ? NewObject(o.mesh) : 0;
        WriteGuestU32(o.mesh + 84, o.vc);
        WriteGuestU32(o.mesh + 88, o.ic);
        WriteGuestU32(o.actor + 776, o.mesh);
        mesh_seen = o.mesh;
        return o;
    }
    uint32_t NewObject(uint32_t outer) {
        if (object_vtable == 0) {
            object_vtable = AllocData(64);
            WriteGuestU32(object_vtable + kDestroySlot,
                          FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                              steps.push_back({kDestroySlot, c->ecx,
                                               {a[0], ReadGuestU32(mesh_seen + 84), ReadGuestU32(mesh_seen + 88)}});
                              return 0u;
                          })));
        }
        const uint32_t object = AllocData(240);
        WriteWords(object, {object_vtable});
        WriteGuestU32(object + 24, outer);
        return object;
    }
    uint32_t object_vtable = 0, mesh_seen = 0;
    std::function<void()> on_release;
};

TEST_F(CleanupTest, ReleasesTheContainersThenTheMeshThenTheActorBase) {
    struct Case {
        const char* what;
        bool render, outer_is_actor, vc, ic;
    };
    const Case cases[] = {{"both containers", true, true, true, true},
                          {"no render object", false, true, true, true},
                          {"another outer", true, false, true, true},
                          {"no vertex container", true, true, false, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        steps.clear();
        asserts.clear();
        const Objects o = Make(k.render, k.outer_is_actor, k.vc, k.ic);
        CallThiscall(kCleanup, o.actor);
        std::vector<Step> want;
        for (uint32_t container : {o.vc, o.ic}) {
            if (container == 0) continue;
            // The fields are still set while the containers go; the mesh's are cleared before it goes.
            if (k.render) want.push_back({kReleaseSlot, o.render, {container, 0, 0}});
            want.push_back({kDestroySlot, container, {1, o.vc, o.ic}});
        }
        want.push_back({kDestroySlot, o.mesh, {1, 0, 0}});
        want.push_back({kReleaseOwned, o.actor, {0}});
        EXPECT_EQ(steps, want);
        EXPECT_EQ(ReadGuestU32(o.actor + 776), 0u);
        if (k.outer_is_actor) {
            EXPECT_TRUE(asserts.empty());
        } else {
            ASSERT_EQ(asserts.size(), 1u);
            EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{kOuterExpression, kFile, 94}));
        }
    }
}

TEST_F(CleanupTest, TheContainerFieldIsReadAgainAfterTheRenderObjectsRelease) {
    const Objects o = Make(true, true, true, false);
    const uint32_t other = NewObject(o.mesh);
    on_release = [&] { WriteGuestU32(o.mesh + 84, other); };
    CallThiscall(kCleanup, o.actor);
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(steps[0], (Step{kReleaseSlot, o.render, {o.vc, 0, 0}}));
    EXPECT_EQ(steps[1].routine, kDestroySlot);
    EXPECT_EQ(steps[1].self, other);
}

// The render object is looked up again for each container: one that the first release
// takes away gets no second call.
TEST_F(CleanupTest, TheRenderObjectIsLookedUpForEachContainer) {
    const Objects o = Make(true, true, true, true);
    const uint32_t engine = ReadGuestU32(ReadGuestU32(o.actor + 508) + 56);
    on_release = [&] { WriteGuestU32(engine + 76, 0); };
    CallThiscall(kCleanup, o.actor);
    EXPECT_EQ(steps, (std::vector<Step>{{kReleaseSlot, o.render, {o.vc, 0, 0}},
                                        {kDestroySlot, o.vc, {1, o.vc, o.ic}},
                                        {kDestroySlot, o.ic, {1, o.vc, o.ic}},
                                        {kDestroySlot, o.mesh, {1, 0, 0}},
                                        {kReleaseOwned, o.actor, {0}}}));
}

TEST_F(CleanupTest, WithoutAMeshOnlyTheActorBaseCleanUpRuns) {
    const uint32_t actor = NewActor(3, 5);
    CallThiscall(kCleanup, actor);
    EXPECT_EQ(steps, (std::vector<Step>{{kReleaseOwned, actor, {0}}}));
    EXPECT_TRUE(asserts.empty());
}

TEST_F(CleanupTest, NamesItselfWhenAnExceptionPasses) {
    const uint32_t actor = NewActor(3, 5);
    ExpectGuardedRoutinesNameThemselves({{"clean-up", kCleanupName, kReleaseOwned, [&] { CallThiscall(kCleanup, actor); }}});
}

}  // namespace TW_TEST_FILE_ID
