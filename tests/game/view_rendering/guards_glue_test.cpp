// The renderer's guards through the guest runtime's exception glue and the kernel's raise:
// an error raised inside a guarded routine passes out through its catch-all funclet, which
// adds the routine's name (the table construction's also its row band), and a thrown text
// passes unrecorded; three guards left by one error add three names, innermost first. The
// try states of the renderer's constructor and destructor unwind exactly the parts built,
// newest first, each unwind action finding the object in the frame (the frames' unwind
// actions are the glue's: recorders here). The view frames' and view services' guards do
// the same, and the timed object204 pass's two: an error while one object is handled adds
// the inner name and the object's path, then the outer name; so do the child frame's and the
// node polygon's.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "memory_stack_fixture.h"
#include "runtime/kit/kit.h"
#include "support/glue_catcher_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace glue_catcher;
using namespace view_render_test;

constexpr uint32_t kRelease = 0x162590, kConstruct = 0x162620, kMove = 0x162820, kCopy = 0x162b70,
                   kMerge = 0x162e00, kInternalConstruct = 0x161800, kDestroy = 0x161760;
constexpr uint32_t kLogEvent = 0x2f8b0, kBaseConstruct = 0x36b00, kRecord44Construct = 0x11830,
                   kConditionalDestroy = 0x36cb0, kArrayDestroy = 0x11780, kParentDestruct = 0x158a80;

class GuardsGlueTest : public MemoryStackFixtureOver<GlueCatcherFixture> {
protected:
    void SetUp() override {
        MemoryStackFixtureOver<GlueCatcherFixture>::SetUp();
        // The row span routines' handlers with their funclets and catch slots.
        tables.WriteGuard(0x1a5480, text_type, -24, 0x1625e4, 0x1625f8);
        tables.WriteGuard(0x1a5490, text_type, -24, 0x162698, 0x1626ac);
        tables.WriteGuard(0x1a54b0, text_type, -44, 0x162b32, 0x162b46);
        tables.WriteGuard(0x1a54c0, text_type, -36, 0x162d9e, 0x162db2);
        tables.WriteGuard(0x1a54d0, text_type, -52, 0x1630d4, 0x1630e8);
        // The constructor: states 0 .. 4 undo the base and the records, 5 is the guard's
        // try block, 6 its catch.
        std::vector<std::pair<int32_t, uint32_t>> construct_map;
        for (int32_t s = 0; s < 5; ++s) construct_map.push_back({s - 1, Undo(s, -24)});
        construct_map.push_back({4, 0});
        construct_map.push_back({4, 0});
        ExceptionTables::WriteStub(
            0x1a53d0, tables.FunctionInfo(7, construct_map, 5, 5, 6,
                                          tables.Handlers({{1, text_type, uint32_t(-28), 0x1616fd},
                                                           {0, 0, 0, 0x161711}})));
        // The destructor: states 0 .. 4, no try block; this is in its ecx slot.
        std::vector<std::pair<int32_t, uint32_t>> destroy_map;
        for (int32_t s = 0; s < 5; ++s) destroy_map.push_back({s - 1, Undo(s, -16)});
        ExceptionTables::WriteStub(0x1a5420, tables.FunctionInfo(5, destroy_map, 0, 0, 0, 0));
        // The view frames' and services' guards.
        tables.WriteGuard(0x1a5280, text_type, -24, 0x15a90a, 0x15a91e);
        tables.WriteGuard(0x1a52c0, text_type, -24, 0x15b795, 0x15b7a9);
        tables.WriteGuard(0x1a52e0, text_type, -24, 0x15be0f, 0x15be23);
        tables.WriteGuard(0x1a52f0, text_type, -112, 0x15bf74, 0x15bf88);
        tables.WriteGuard(0x1a5450, text_type, -32, 0x161c5c, 0x161c70);
        tables.WriteGuard(0x1a5460, text_type, -44, 0x161fc4, 0x161fd8);
        tables.WriteGuard(0x1a5470, text_type, -40, 0x1624e0, 0x1624f4);
        tables.WriteGuard(0x1a54a0, text_type, -24, 0x1627d4, 0x1627e8);
        // The view pass blocks' guards.
        tables.WriteGuard(0x1a5290, text_type, -24, 0x15ae09, 0x15ae1d);
        tables.WriteGuard(0x1a52d0, text_type, -40, 0x15bb64, 0x15bb78);
        // The timed pass: state 0 the outer block, 1 the inner one (its catch 2 inside the
        // outer block), 3 the outer catch; the inner block's row first.
        const uint32_t map = tables.Table(32), tries = tables.Table(40), info = tables.Table(32);
        WriteWords(map, {0xFFFFFFFF, 0, 0, 0, 0, 0, 0xFFFFFFFF, 0});
        WriteWords(tries, {1, 1, 2, 2,
                           tables.Handlers({{1, text_type, uint32_t(-20), 0x15f3d0}, {0, 0, 0, 0x15f3e4}}), 0, 2, 3, 2,
                           tables.Handlers({{1, text_type, uint32_t(-56), 0x15f4eb}, {0, 0, 0, 0x15f4ff}})});
        WriteWords(info, {0x19930520, 4, map, 2, tries, 0, 0, 0});
        ExceptionTables::WriteStub(0x1a5330, info);
    }
    // An unwind action of `state`: it finds the object in the frame at ebp + `this_slot`.
    uint32_t Undo(int32_t state, int32_t this_slot) {
        return FakeAt([this, state, this_slot](GuestContext* c) {
            unwound.push_back(state);
            frame_this.push_back(ReadGuestU32(c->ebp + static_cast<uint32_t>(this_slot)));
            c->esp += 4;
        });
    }
    // A this-call fake of `args` arguments that raises when `raise` is set, else returns `result`.
    FakeFunction RaiseOr(int args, const bool* raise, uint32_t result = 0) {
        return [args, raise, result](GuestContext* c) {
            if (*raise) return CallGuestIndirect(c, kThrower);
            c->eax = result;
            c->esp += 4 + 4 * static_cast<uint32_t>(args);
        };
    }
    // Calls a this-call guest routine from a fake (the arguments pushed, a return pushed).
    static void CallFromFake(GuestContext* c, uint32_t routine, uint32_t self, std::vector<uint32_t> args) {
        for (size_t i = args.size(); i-- > 0;) {
            c->esp -= 4;
            WriteGuestU32(c->esp, args[i]);
        }
        c->esp -= 4;
        WriteGuestU32(c->esp, 0x00008FF4u);
        c->ecx = self;
        CallGuestIndirect(c, routine);
    }
    uint32_t EmptyTable(int32_t lo, int32_t hi, uint32_t stack) {
        const uint32_t table = AllocData(32);
        const uint32_t rows = ArenaData(4 * static_cast<uint32_t>(hi - lo) + 4);
        WriteWords(table, {static_cast<uint32_t>(lo), static_cast<uint32_t>(hi), 0, rows, stack, stack,
                           ReadGuestU32(stack), ReadGuestU32(stack + 12)});
        return table;
    }
    uint32_t OneSpanTable(uint32_t stack) {
        const uint32_t table = EmptyTable(0, 1, stack), node = ArenaData(12);
        WriteWords(node, {2, 9, 0});
        WriteGuestU32(ReadGuestU32(table + 12), node);
        WriteGuestU32(table + 8, 1);
        return table;
    }
    // A view frame whose owner has a viewing actor (view mode `mode`), a render interface
    // and a tile interface with a camera, over a renderer whose slots are given.
    struct View {
        uint32_t frame, owner, viewer, render, render_vtable, renderer, renderer_vtable;
    };
    View MakeView(int32_t mode) {
        View v{AllocData(364), AllocData(256), AllocData(2600), AllocData(64), AllocData(512), AllocData(524),
               AllocData(512)};
        WriteWords(v.frame, {v.owner});
        WriteWords(v.owner + 48, {v.viewer});
        WriteWords(v.owner + 92, {v.render});
        WriteWords(v.render, {v.render_vtable});
        WriteWords(v.renderer, {v.renderer_vtable});
        WriteWords(v.viewer + 2524, {static_cast<uint32_t>(mode)});
        const uint32_t tiles = AllocData(128);
        WriteWords(v.owner + 84, {tiles});
        WriteWords(tiles + 124, {AllocData(256)});
        return v;
    }
    std::vector<int32_t> unwound;
    std::vector<uint32_t> frame_this;  // the object each unwind action found in the frame
};

TEST_F(GuardsGlueTest, EachGuardedTableRoutineAddsItsNameOnce) {
    // Every push needs a chunk, and the chunk routine raises; so does the band check's log.
    Fake(kAllocChunk, [](GuestContext* c) { CallGuestIndirect(c, kThrower); });
    Fake(kReleaseTo, [](GuestContext* c) { CallGuestIndirect(c, kThrower); });
    Fake(kLogEvent, [](GuestContext* c) { CallGuestIndirect(c, kThrower); });
    const uint32_t stack = MakeStack(64);
    ExpectEntries(kConstruct, AllocData(32), [&] { return std::vector<uint32_t>{0xFFFFFFFE, 6, stack}; },
                  {{0x229994, 0x25e0e4}, {0x25e0d4, 0xFFFFFFFE, 6}});
    ExpectEntries(kMerge, EmptyTable(4, 6, stack), [&] { return std::vector<uint32_t>{EmptyTable(0, 6, stack)}; },
                  {{0x229994, 0x25e228}});
    const uint32_t intervals = ArenaData(8);
    WriteWords(intervals, {0, 20});
    ExpectEntries(kCopy, EmptyTable(0, 1, stack),
                  [&] { return std::vector<uint32_t>{OneSpanTable(stack), 0, 1, intervals}; }, {{0x229994, 0x25e1f0}});
    ExpectEntries(kMove, EmptyTable(0, 1, stack),
                  [&] { return std::vector<uint32_t>{OneSpanTable(stack), 0, 1, intervals}; }, {{0x229994, 0x25e160}});
    ExpectEntries(kMove, EmptyTable(1, 2, stack),
                  [&] { return std::vector<uint32_t>{OneSpanTable(stack), 0, 1, intervals}; }, {{0x229994, 0x25e160}});
    // The release: a chunk taken since the mark must go back.
    const uint32_t released = EmptyTable(0, 1, stack);
    WriteGuestU32(released + 28, 0x0C4C0000);
    ExpectEntries(kRelease, released, [] { return std::vector<uint32_t>{}; }, {{0x229994, 0x25e0a8}});
}

// The renderer's constructor runs its size check under its guard; the class's slot 104 here
// merges two tables, the merge's new array needs a chunk, whose stand-in builds another
// table whose array needs one too, and that raises: three guards, three names, innermost
// first. The constructor's records and base are undone afterwards, newest first.
TEST_F(GuardsGlueTest, AnErrorLeavingThreeGuardsAddsThreeNamesInnermostFirst) {
    const uint32_t outer_stack = MakeStack(64), inner_stack = MakeStack(64);
    const uint32_t inner_table = AllocData(32);
    Fake(kAllocChunk, [=](GuestContext* c) {
        if (c->ecx == inner_stack) return CallGuestIndirect(c, kThrower);
        CallFromFake(c, kConstruct, inner_table, {7, 9, inner_stack});
    });
    bool never = false;
    Fake(kBaseConstruct, RaiseOr(0, &never));
    Fake(kRecord44Construct, RaiseOr(0, &never));
    uint32_t target = 0, other = 0;
    const uint32_t klass = AllocData(1280), vtable = AllocData(256);
    WriteWords(klass, {vtable});
    WriteWords(vtable + 104, {FakeAt([&](GuestContext* c) { CallFromFake(c, kMerge, target, {other}); })});
    auto args = [&] {
        target = EmptyTable(5, 6, outer_stack);
        other = EmptyTable(0, 6, outer_stack);
        const uint32_t object = AllocData(524);
        WriteWords(object + 36, {klass});
        unwound.clear();
        return std::vector<uint32_t>{object};
    };
    // The internal constructor is a cdecl of one argument: run through a thunk that pops it.
    const uint32_t cdecl_thunk = FakeAt([](GuestContext* c) {
        const uint32_t memory = ReadGuestU32(c->esp + 4);
        c->esp -= 4;
        WriteGuestU32(c->esp, memory);
        c->esp -= 4;
        WriteGuestU32(c->esp, 0x00008FF8u);
        CallGuestIndirect(c, kInternalConstruct);
        c->esp += 4 + 8;  // the copied argument, then the thunk's return and argument
    });
    ExpectEntries(cdecl_thunk, 0, args,
                  {{0x229994, 0x25e0e4}, {0x25e0d4, 7, 9}, {0x229994, 0x25e228}, {0x229994, 0x25df00}});
    EXPECT_EQ(unwound, (std::vector<int32_t>{4, 3, 2, 1, 0}));
}

TEST_F(GuardsGlueTest, TheConstructorUndoesThePartsBuiltNewestFirst) {
    bool raise_base = false;
    int raise_at_record = -1, records = 0;
    Fake(kBaseConstruct, RaiseOr(0, &raise_base));
    Fake(kRecord44Construct, [&](GuestContext* c) {
        if (records++ == raise_at_record) return CallGuestIndirect(c, kThrower);
        c->eax = c->ecx;
        c->esp += 4;
    });
    const uint32_t klass = AllocData(1280), vtable = AllocData(256);
    WriteWords(klass, {vtable});
    WriteWords(vtable + 104, {FakeAt([](GuestContext* c) {
                   c->eax = 524;
                   c->esp += 4;
               })});
    const uint32_t thunk = FakeAt([](GuestContext* c) {
        const uint32_t memory = c->ecx;
        c->esp -= 4;
        WriteGuestU32(c->esp, memory);
        c->esp -= 4;
        WriteGuestU32(c->esp, 0x00008FF8u);
        CallGuestIndirect(c, kInternalConstruct);
        c->esp += 4 + 4;
    });
    WriteWords(kThrowInfoWord, {int_info, 0x7E57});
    struct Case {
        bool base;
        int record;
        std::vector<int32_t> want;
    };
    const Case cases[] = {{true, -1, {}},           {false, 0, {0}},          {false, 1, {1, 0}},
                          {false, 2, {2, 1, 0}},    {false, 3, {3, 2, 1, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        raise_base = c.base;
        raise_at_record = c.record;
        records = 0;
        const uint32_t object = AllocData(524);
        WriteWords(object + 36, {klass});
        unwound.clear();
        frame_this.clear();
        EXPECT_EQ(RunCaught(thunk, object, {}), 1u);
        EXPECT_EQ(unwound, c.want);
        EXPECT_EQ(frame_this, std::vector<uint32_t>(c.want.size(), object));
        EXPECT_TRUE(history.empty());  // outside the guard
    }
}

TEST_F(GuardsGlueTest, TheDestructorUndoesTheRecordsNotYetDestroyed) {
    int raise_at = -1, calls = 0;
    auto counting = [&](GuestContext* c) {
        if (calls++ == raise_at) return CallGuestIndirect(c, kThrower);
        c->eax = 0;
        c->esp += 4;
    };
    Fake(kConditionalDestroy, counting);
    Fake(kArrayDestroy, counting);
    Fake(kParentDestruct, counting);
    WriteWords(kThrowInfoWord, {int_info, 0x7E57});
    // The calls in order: the conditional destroy (state 4), the four records (3 .. 0), the
    // parent (-1).
    const std::vector<std::vector<int32_t>> want = {{4, 3, 2, 1, 0}, {3, 2, 1, 0}, {2, 1, 0}, {1, 0}, {0}, {}};
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        raise_at = k;
        calls = 0;
        unwound.clear();
        frame_this.clear();
        const uint32_t object = AllocData(524);
        EXPECT_EQ(RunCaught(kDestroy, object, {}), 1u);
        EXPECT_EQ(unwound, want[static_cast<size_t>(k)]);
        EXPECT_EQ(frame_this, std::vector<uint32_t>(want[static_cast<size_t>(k)].size(), object));
    }
}

// Each raises from the first routine it calls (through a fake or an interface slot).
TEST_F(GuardsGlueTest, EachGuardedViewRoutineAddsItsNameOnce) {
    const View v = MakeView(13);
    Fake(kAllocChunk, [](GuestContext* c) { CallGuestIndirect(c, kThrower); });
    Fake(kReleaseTo, [](GuestContext* c) { CallGuestIndirect(c, kThrower); });
    const uint32_t raise = FakeAt([](GuestContext* c) { CallGuestIndirect(c, kThrower); });
    for (uint32_t address : {0x27420u, 0x1c280u, 0x2e7e0u})
        Fake(address, [](GuestContext* c) { CallGuestIndirect(c, kThrower); });
    WriteWords(v.renderer_vtable + 128, {raise});
    WriteWords(v.render_vtable + 148, {raise});
    // The finish of the last frame releases the stacks' newer chunks.
    const uint32_t stack = MakeStack(64);
    ExpectEntries(0x15a830, v.renderer, [&] {
        WriteWords(v.renderer + 128, {stack, 0, 0x0C4C0000, stack, 0, 0x0C4C0000, stack, 0, 0x0C4C0000, 1});
        WriteWords(stack + 12, {0x0C4C1000});
        return std::vector<uint32_t>{};
    }, {{0x229994, 0x25d930}});
    ExpectEntries(0x15b6d0, v.renderer, [&] { return std::vector<uint32_t>{v.frame}; }, {{0x229994, 0x25da38}});
    ExpectEntries(0x15bba0, v.renderer, [&] {
        WriteWords(0x44dc00, {0, 0, 64, 0});
        return std::vector<uint32_t>{v.owner, 0, 0, 0, 0, 0, 0, 0};
    }, {{0x229994, 0x25dadc}});
    ExpectEntries(0x162700, AllocData(32), [&] { return std::vector<uint32_t>{40, 3, MakeStack(64)}; },
                  {{0x229994, 0x25e118}});
    ExpectEntries(0x15be40, v.renderer, [&] { return std::vector<uint32_t>{v.frame, AllocData(28), 0, AllocData(20)}; },
                  {{0x229994, 0x25db14}});
    // The unprojection in a perspective mode (the camera transform raises), the outlines.
    const View p = MakeView(2);
    ExpectEntries(0x161a70, 0, [&] { return std::vector<uint32_t>{p.frame, 3, 4, AllocData(12)}; },
                  {{0x229994, 0x25e034}});
    auto outline = [&] { return std::vector<uint32_t>{v.frame, 1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0}; };
    ExpectEntries(0x161d10, 0, outline, {{0x229994, 0x25e05c}});
    ExpectEntries(0x162010, 0, outline, {{0x229994, 0x25e084}});
}

// The child frame and the node polygon raise from their first push's chunk request.
TEST_F(GuardsGlueTest, EachGuardedPassBlockAddsItsNameOnce) {
    Fake(kAllocChunk, [](GuestContext* c) { CallGuestIndirect(c, kThrower); });
    const View v = MakeView(2);
    WriteWords(v.frame + 16, {0});      // the parent has no child view yet
    WriteWords(v.renderer + 328, {0});  // the node's first arrays
    ExpectEntries(0x15a940, 0, [&] {
        WriteWords(0x44dc00, {0, 0, 64, 0});
        return std::vector<uint32_t>{v.frame, 0, 1, 2, 3, 4, AllocData(16), AllocData(48), 0};
    }, {{0x229994, 0x25d9a4}});
    // Node 0 of one vertex, point 0 not yet projected in this pass.
    const uint32_t node = AllocData(72), entries = AllocData(8), points = AllocData(12), cache = AllocData(8);
    WriteWords(node + 24, {0, 0xFFFFFFFF});
    WriteWords(entries, {0});  // the vertex's point 0
    GuestPtr(node + 58)[0] = 1;
    WriteWords(points, {AllocData(12), 1, 1});
    WriteWords(0x472370, {0, 0, points, 0, entries, 0, node, v.frame});
    WriteWords(0x4753a8, {cache});
    ExpectEntries(0x15b7d0, v.renderer, [&] {
        WriteWords(cache, {0, 0xFFFFFFFF});
        WriteWords(0x4753ac, {0, 0, 64, 0});
        return std::vector<uint32_t>{0, AllocData(4), 0};
    }, {{0x229994, 0x25da60}});
}

// The timed pass: an error in one object's fill passes the inner guard (its name, then the
// path of the object at the iterator's index) and then the outer one; an error of the
// start clock passes only the outer guard.
TEST_F(GuardsGlueTest, TheTimedPassNamesTheObjectItWasFeeding) {
    const View v = MakeView(2);
    const uint32_t table = AllocData(16), object = AllocData(160), object_vtable = AllocData(128);
    WriteWords(0x38511c, {table, 3});
    WriteWords(object, {object_vtable});
    WriteGuestU8(object + 144, 0);  // its flags: the skip bit (8) clear, so the pass feeds it
    WriteWords(table, {0, 0, object});
    WriteWords(object_vtable + 88, {thrower});
    WriteWords(v.render_vtable + 400, {FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) {
                   return 1u;
               }))});
    const auto advance = [](uint32_t iterator) {
        uint32_t index = ReadGuestU32(iterator + 4);
        do ++index;
        while (index < 3 && ReadGuestU32(ReadGuestU32(0x38511c) + 4 * index) == 0);
        WriteGuestU32(iterator + 4, index);
    };
    Fake(0x84b80, Stdcall(0, [advance](GuestContext* c, const std::vector<uint32_t>&) {
             WriteGuestU32(c->ecx, 0x0C1A5204);
             WriteGuestU32(c->ecx + 4, 0xFFFFFFFF);
             advance(c->ecx);
             return c->ecx;
         }));
    Fake(0x11e10, Stdcall(0, [advance](GuestContext* c, const std::vector<uint32_t>&) {
             advance(c->ecx);
             return 0u;
         }));
    uint32_t named = 0;
    Fake(0x36b10, Stdcall(2, [&named](GuestContext* c, const std::vector<uint32_t>& a) {
             named = c->ecx;
             EXPECT_EQ(a, (std::vector<uint32_t>{0, 0}));
             return 0x00FA0000u;
         }));
    bool clock_raises = false;
    Fake(0x27420, [&clock_raises](GuestContext* c) {
        if (clock_raises) return CallGuestIndirect(c, kThrower);
        guest::FpuPush(c, 5.0);
        c->esp += 4;
    });
    ExpectEntries(0x15f2a0, v.renderer, [&] { return std::vector<uint32_t>{v.owner}; },
                  {{0x229994, 0x25dde4}, {0x22a69c, 0x00FA0000}, {0x229994, 0x25dd8c}});
    EXPECT_EQ(named, object);
    clock_raises = true;
    ExpectEntries(0x15f2a0, v.renderer, [&] { return std::vector<uint32_t>{v.owner}; }, {{0x229994, 0x25dd8c}});
}

}  // namespace TW_TEST_FILE_ID
