// The renderer's view frames over the memory stacks' chunk fakes: a root frame's fields and
// span table, the marks of the first open frame and their return by the last finish,
// nested and across a new chunk, the finish of a frame too many; the per-view preparation
// over recording fakes; the timed pass over fake object204 objects and a scripted render
// interface, with its two clocks and its exit entry; and where the guarded routines keep
// their guards' words.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "frames_trees_calls.h"
#include "memory_stack_fixture.h"
#include "runtime/instructions.h"
#include "runtime/kit/kit.h"
#include "view_frames_model.h"

namespace TW_TEST_FILE_ID {
using namespace view_render_test;
using frames_trees_tests::CallsAsModelled;
using frames_trees_tests::SeenCall;
namespace fm = models::frames_trees;

constexpr uint32_t kFinish = 0x15a830, kPrepare = 0x15b6d0, kCreate = 0x15bba0, kFullTable = 0x162700,
                   kTimed = 0x15f2a0, kTimedExit = 0x15f4db;
constexpr uint32_t kGlobalStack = 0x2c2eec, kSecondStack = 0x44dbf0, kViewStack = 0x44dc00;
constexpr uint32_t kSetView = 0x84660, kWorldOf = 0x5bb00, kFindLeaf = 0x10cec0, kTimeSeconds = 0x27420,
                   kPrecision = 0x4b390, kIteratorBegin = 0x84b80, kIteratorNext = 0x11e10, kSleep = 0x4b040,
                   kTickSeconds = 0x4b100, kLogf = 0x2f910;
constexpr uint32_t kObjectTableData = 0x38511c, kObjectTableCount = 0x385120, kAlternateMode = 0x4753d0,
                   kTimingFlag = 0x2c5180, kSecondsPerCycle = 0x296428, kCycleScale = 0x22fdb8,
                   kLogDeviceGlobal = 0x296190, kTimeService = 0x29b068, kPrepareMark = 0x475414;
constexpr uint32_t kLogDevice = 0x10C0DE90, kWorld = 0x0A0A1848;

struct Event {
    std::string what;
    std::vector<uint32_t> words;
    bool operator==(const Event&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Event& e) {
    os << e.what;
    for (uint32_t w : e.words) os << ' ' << std::hex << w;
    return os;
}

class ViewFramesTest : public MemoryStackFixtureOver<EngineFixture> {
protected:
    void SetUp() override {
        MemoryStackFixtureOver<EngineFixture>::SetUp();
        for (uint32_t stack : {kGlobalStack, kSecondStack, kViewStack}) WriteWords(stack, {0, 0, 1024, 0});
        // Records with a word of room either side, for the checks of what a call leaves alone.
        renderer = AllocData(524 + 8) + 4;
        // No frame open yet (the renderer's constructor leaves the count to its zeroed memory).
        WriteWords(renderer + 164, {0});
        owner = AllocData(256 + 8) + 4;
        viewer = AllocData(2600 + 8) + 4;
        level = AllocData(256 + 8) + 4;
        model = AllocData(2048 + 8) + 4;
        WriteWords(owner + 48, {viewer});
        WriteWords(owner + 112, {0x0B0E0112, 0x0B0E0116, 37, 3});
        WriteWords(viewer + 508, {level});
        WriteWords(level + 140, {model});
        // The placement writes its own location into the frame, so that the leaf lookup shows
        // it reads the frame and not the arguments.
        Fake(kSetView, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 std::vector<uint32_t> w{c->ecx};
                 for (uint32_t i = 0; i < 3; ++i) w.push_back(ReadGuestU32(a[0] + 4 * i));
                 for (uint32_t i = 0; i < 3; ++i) w.push_back(ReadGuestU32(a[1] + 4 * i));
                 events.push_back({"place", w});
                 WriteWords(c->ecx + 52, {0x41100052, 0x41100056, 0x41100060});
                 return 0x7A7A7A7Au;
             }));
        Fake(kWorldOf, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 events.push_back({"world of", {c->ecx}});
                 return kWorld;
             }));
        Fake(kFindLeaf, Stdcall(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 events.push_back({"leaf", {c->ecx, a[1], a[2], a[3], a[4]}});
                 WriteWords(a[0], {0x20E0A000, 0x1EAF, leaf_zone_word});
                 return a[0];
             }));
    }
    uint32_t Create() {
        return CallThiscall(kCreate, renderer,
                            {owner, 0x3F000001, 0x3F000002, 0x3F000003, 0x00A0000A, 0x00B0000B, 0x00C0000C, 0xDEAD0020});
    }
    void Finish() { CallThiscall(kFinish, renderer); }
    uint32_t OpenFrames() { return ReadGuestU32(renderer + 164); }
    // A stack's top and top chunk.
    std::vector<uint32_t> State(uint32_t stack) { return {ReadGuestU32(stack), ReadGuestU32(stack + 12)}; }
    // Pushes `bytes` on a stack as the view passes do (a new chunk when it does not fit).
    void Fill(uint32_t stack, uint32_t bytes) {
        uint32_t top = (ReadGuestU32(stack) + 7) & ~7u;
        if (top + bytes > ReadGuestU32(stack + 4)) {
            CallThiscall(kAllocChunk, stack, {bytes + 8});
            top = (ReadGuestU32(stack) + 7) & ~7u;
        }
        WriteGuestU32(stack, top + bytes);
    }

    uint32_t renderer = 0, owner = 0, viewer = 0, level = 0, model = 0;
    uint32_t leaf_zone_word = 0xABCDEF17;
    std::vector<Event> events;
};

TEST_F(ViewFramesTest, ARootFrameHasItsFixedFieldsAndOneSpanPerRow) {
    const uint32_t frame = Create();
    EXPECT_EQ(frame % 8, 0u);
    EXPECT_EQ(ReadWords(frame, 9), (std::vector<uint32_t>{owner, level, 0, 0, 0, 0xFFFFFFFF, 0x17, 0, 0x3F800000}));
    EXPECT_EQ(ReadWords(frame + 36, 4), std::vector<uint32_t>(4, 0));
    EXPECT_EQ(ReadWords(frame + 152, 8),
              (std::vector<uint32_t>{0, 0, 0, 0, 37, 3, 0x0B0E0112, 0x0B0E0116}));
    EXPECT_EQ(ReadGuestU32(renderer + 164), 1u);
    // The calls: the placement with the arguments' location and rotation, then the leaf of
    // the placed location in the level's model with the world actor as the fallback.
    EXPECT_EQ(events, (std::vector<Event>{
                          {"place", {frame, 0x3F000001, 0x3F000002, 0x3F000003, 0x00A0000A, 0x00B0000B, 0x00C0000C}},
                          {"world of", {level}},
                          {"leaf", {model, kWorld, 0x41100052, 0x41100056, 0x41100060}}}));
    // The span table right after the frame on the view stack, its row heads and spans after it.
    const uint32_t table = ReadGuestU32(frame + 148);
    EXPECT_EQ(table, frame + 368);
    EXPECT_EQ(ReadWords(table, 5), (std::vector<uint32_t>{0, 3, 3, table + 32, kViewStack}));
    EXPECT_EQ(ReadWords(table + 20, 3), std::vector<uint32_t>(3, 0xCDCDCDCD));  // no mark
    for (int32_t y = 0; y < 3; ++y) EXPECT_EQ(ReadRow(table, y), (Row{{0, 37}})) << y;
    EXPECT_EQ(ReadGuestU32(table + 32), table + 48);  // the spans 8-aligned after the 12-byte heads
    EXPECT_EQ(chunk_calls, (std::vector<ChunkCall>{{kViewStack, 372, 0x15bc37}}));
}

TEST_F(ViewFramesTest, AViewOfHeightZeroHasATableWithoutRows) {
    WriteWords(owner + 124, {0});
    const uint32_t frame = Create();
    const uint32_t table = ReadGuestU32(frame + 148);
    EXPECT_EQ(table, frame + 368);
    EXPECT_EQ(ReadWords(table, 5), (std::vector<uint32_t>{0, 0, 0, table + 32, kViewStack}));
    EXPECT_EQ(ReadGuestU32(kViewStack), table + 32);
}

// A frame that fits the view stack's chunk but whose span table does not: the table asks
// for its 32 bytes and the alignment, and its rows follow it in the new chunk.
TEST_F(ViewFramesTest, TheFramesTableAsksForAChunkOfItsOwn) {
    Fill(kViewStack, 640);
    chunk_calls.clear();
    const uint32_t frame = Create();
    const uint32_t table = ReadGuestU32(frame + 148);
    EXPECT_EQ(chunk_calls, (std::vector<ChunkCall>{{kViewStack, 40, 0x15bd0c}}));
    EXPECT_EQ(table, ReadGuestU32(kViewStack + 12) + 12);
    for (int32_t y = 0; y < 3; ++y) EXPECT_EQ(ReadRow(table, y), (Row{{0, 37}})) << y;
}

// The span table on a stack of chunks too small for either block: each push asks for its
// size plus the alignment.
TEST_F(ViewFramesTest, TheFullTableAsksForChunksOfItsBlocksAndTheAlignment) {
    const uint32_t stack = MakeStack(16), table = AllocData(32);
    CallThiscall(kFullTable, table, {0x123, 5, stack});
    EXPECT_EQ(chunk_calls, (std::vector<ChunkCall>{{stack, 28, 0x162763}, {stack, 68, 0x1627a0}}));
    for (int32_t y = 0; y < 5; ++y) EXPECT_EQ(ReadRow(table, y), (Row{{0, 0x123}})) << y;
    EXPECT_EQ(ReadWords(table, 3), (std::vector<uint32_t>{0, 5, 5}));
}

// Two frames, the second across a new chunk of the view stack; the passes fill the global
// stack into a new chunk and the second stack within its chunk. Only the last finish returns
// the three stacks, global, second and view in that order, each to its mark.
TEST_F(ViewFramesTest, OnlyTheLastFinishReturnsTheStacksToTheFirstFramesMarks) {
    Fill(kGlobalStack, 40);
    Fill(kSecondStack, 24);
    Fill(kViewStack, 400);
    const std::vector<uint32_t> global = State(kGlobalStack), second = State(kSecondStack), view = State(kViewStack);
    chunk_calls.clear();
    Create();
    EXPECT_EQ(ReadWords(renderer + 128, 9),
              (std::vector<uint32_t>{kViewStack, view[0], view[1], kGlobalStack, global[0], global[1], kSecondStack,
                                     second[0], second[1]}));
    Fill(kGlobalStack, 2000);
    Fill(kSecondStack, 100);
    const std::vector<uint32_t> marks = ReadWords(renderer + 128, 9);
    Create();
    EXPECT_EQ(ReadWords(renderer + 128, 9), marks);  // a nested frame takes no marks
    EXPECT_EQ(OpenFrames(), 2u);
    EXPECT_EQ(chunk_calls.size(), 2u);  // the global stack's and the second frame's

    Finish();
    EXPECT_EQ(OpenFrames(), 1u);
    EXPECT_TRUE(release_calls.empty());
    EXPECT_NE(State(kGlobalStack), global);

    Finish();
    EXPECT_EQ(OpenFrames(), 0u);
    EXPECT_EQ(State(kGlobalStack), global);
    EXPECT_EQ(State(kSecondStack), second);
    EXPECT_EQ(State(kViewStack), view);
    EXPECT_EQ(release_calls, (std::vector<ChunkCall>{{kGlobalStack, global[1], 0x15a870},
                                                     {kViewStack, view[1], 0x15a8c4}}));
    EXPECT_TRUE(asserts.empty());
}

// All three stacks across new chunks: each release names its stack's marked chunk, with its
// own return address, global, second and view in that order.
TEST_F(ViewFramesTest, TheLastFinishReleasesEachStackThatLeftItsChunk) {
    Fill(kGlobalStack, 40);
    Fill(kSecondStack, 24);
    Fill(kViewStack, 400);
    const std::vector<uint32_t> global = State(kGlobalStack), second = State(kSecondStack), view = State(kViewStack);
    Create();
    Fill(kGlobalStack, 2000);
    Fill(kSecondStack, 3000);
    Fill(kViewStack, 4000);
    ASSERT_NE(State(kSecondStack)[1], second[1]);
    Finish();
    EXPECT_EQ(State(kGlobalStack), global);
    EXPECT_EQ(State(kSecondStack), second);
    EXPECT_EQ(State(kViewStack), view);
    EXPECT_EQ(release_calls, (std::vector<ChunkCall>{{kGlobalStack, global[1], 0x15a870},
                                                     {kSecondStack, second[1], 0x15a89a},
                                                     {kViewStack, view[1], 0x15a8c4}}));
}

TEST_F(ViewFramesTest, AFinishWithoutAnOpenFrameAssertsAndLeavesTheMarks) {
    Fill(kViewStack, 64);
    WriteWords(renderer + 128, {kViewStack, 0x51AC0000, 0x51AC0004});
    const std::vector<uint32_t> view = State(kViewStack);
    Finish();
    EXPECT_EQ(OpenFrames(), 0xFFFFFFFFu);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x25d968, 0x25d978, 2924}));
    EXPECT_EQ(State(kViewStack), view);
    EXPECT_TRUE(release_calls.empty());
}

// After a guarded routine of `args` stack words has returned, its frame below the return
// marker still holds the registration, the saved esp and the saved registers: the guard's
// words (and the frame's own locals) lie above those registers.
void ExpectGuardWordsAboveSavedRegisters(uint32_t args, uint32_t handler, int32_t deepest) {
    const uint32_t ebp = GuestFixture::kStackTop - 4 * args - 8, saved = ReadGuestU32(ebp - 16);
    EXPECT_EQ(ReadGuestU32(ebp - 8), handler);
    EXPECT_EQ(ReadGuestU32(saved), GuestFixture::kSentinelEdi);
    EXPECT_EQ(ReadGuestU32(saved + 4), GuestFixture::kSentinelEsi);
    EXPECT_EQ(ReadGuestU32(saved + 8), GuestFixture::kSentinelEbx);
    EXPECT_LE(saved + 12, ebp - static_cast<uint32_t>(-deepest)) << std::hex << handler;
}

TEST_F(ViewFramesTest, TheGuardsWordsLieAboveTheSavedRegisters) {
    Create();
    ExpectGuardWordsAboveSavedRegisters(8, 0x1a52e0, -36);  // the leaf lookup's result lowest
    Finish();
    ExpectGuardWordsAboveSavedRegisters(0, 0x1a5280, -24);
    const uint32_t table = AllocData(32), stack = MakeStack(64);
    CallThiscall(kFullTable, table, {1, 1, stack});
    ExpectGuardWordsAboveSavedRegisters(3, 0x1a54a0, -24);
}

// ---- preparation ----

// The preparation against its model: the calls in order (the time, the precision, the world
// actor, the time service, the frame shown), the words written (the time pair, the stamp, the
// counts, the global stack's mark) and nothing else. time_seconds is faked as its model gives
// it with the timing flag 0 (the tick clock's answer), checked_member_cast as its description
// gives it (element 0 of the level's actor array).
struct PrepareTest : ViewFramesTest {
    void SetUp() override {
        ViewFramesTest::SetUp();
        render = AllocData(64 + 8) + 4;
        service = AllocData(16 + 8) + 4;
        const uint32_t render_vtable = AllocData(512), service_vtable = AllocData(16);
        WriteWords(owner + 92, {render});
        WriteWords(render, {render_vtable});
        WriteWords(service, {service_vtable});
        WriteWords(kTimeService, {service});
        WriteWords(kTimingFlag, {0});
        frame = AllocData(364 + 8) + 4;
        WriteWords(frame, {owner});
        Fake(kTimeSeconds, [this](GuestContext* c) {
            calls.push_back({"time_seconds 0x27420", 0, {}});
            guest::FpuPush(c, fm::TimeSeconds(0, kTick));
            c->esp += 4;
        });
        Fake(kPrecision, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 calls.push_back({"platform_buffer_setup_30000 0x4b390", 0, a});
                 return 0u;
             }));
        Fake(kWorldOf, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 calls.push_back({"checked_member_cast 0x5bb00", c->ecx, {}});
                 return ReadGuestU32(ReadGuestU32(c->ecx + 40));
             }));
        WriteWords(service_vtable + 8, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       calls.push_back({"service slot 8", c->ecx, a});
                       return 0u;
                   }))});
        WriteWords(render_vtable + 284, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       calls.push_back({"render interface slot 284", c->ecx, a});
                       return 0u;
                   }))});
        world = AllocData(2048 + 8) + 4;
        actors = AllocData(8 + 8) + 4;
        WriteWords(actors, {world, 0xAC7020E1});
        WriteWords(level + 40, {actors});
        WriteWords(world + 1496, {0x42F60E15});
        WriteWords(renderer + 92, {0x92929292, 0x96969696, 0x01000100, 0x01040104, 0x108A108A, 0x112B112B,
                                   0x116F116F, 0x120C120C, 0x124D124D});
    }
    static constexpr double kTick = 1234.5678125;
    uint32_t render = 0, service = 0, frame = 0, world = 0, actors = 0;
    std::vector<SeenCall> calls;
};

TEST_F(PrepareTest, StampsTheTimeMarksTheGlobalStackAndShowsTheFrameWhileTheInterfaceAllows) {
    Fill(kGlobalStack, 48);
    const std::vector<uint32_t> global = State(kGlobalStack);
    for (uint32_t alternate : {0u, 0x00010000u}) {
        SCOPED_TRACE(alternate);
        calls.clear();
        WriteWords(render + 44, {alternate});
        WriteWords(kPrepareMark, {0x0A0B0C00, 0x0A0B0C04, 0x0A0B0C08});
        const fm::ModelledRun want = fm::ModelViewFramePrepare(renderer, frame, 0, kTick);
        const GuestSnapshot before = SnapshotGuest({{renderer - 4, 524 + 8},
                                                    {kPrepareMark - 4, 12 + 8},
                                                    {kGlobalStack, 16},
                                                    {frame - 4, 364 + 8},
                                                    {owner - 4, 256 + 8},
                                                    {viewer + 504, 12},
                                                    {level + 36, 12},
                                                    {actors - 4, 8 + 8},
                                                    {world + 1492, 12},
                                                    {render - 4, 64 + 8},
                                                    {kTimeService, 4},
                                                    {kTimingFlag, 4}});
        CallThiscall(kPrepare, renderer, {frame});
        EXPECT_TRUE(CallsAsModelled(calls, want.calls));
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.writes));
        EXPECT_EQ(ReadWords(renderer + 92, 2), (std::vector<uint32_t>{0x108A108A, 0x112B112B}));
        const uint64_t start = std::bit_cast<uint64_t>(kTick);
        EXPECT_EQ(ReadWords(renderer + 100, 2),
                  (std::vector<uint32_t>{static_cast<uint32_t>(start), static_cast<uint32_t>(start >> 32)}));
        EXPECT_EQ(ReadWords(kPrepareMark, 3), (std::vector<uint32_t>{kGlobalStack, global[0], global[1]}));
        WriteWords(renderer + 120, {0x120C120C, 0x124D124D});
    }
    ExpectGuardWordsAboveSavedRegisters(1, 0x1a52c0, -24);
}

// ---- the timed pass over the object204 objects ----

struct TimedPassTest : ViewFramesTest {
    void SetUp() override {
        ViewFramesTest::SetUp();
        render = AllocData(64);
        const uint32_t render_vtable = AllocData(512), renderer_vtable = AllocData(512);
        WriteWords(owner + 92, {render});
        WriteWords(owner + 104, {0x0F0E0104, 0x0F0E0108});
        WriteWords(render, {render_vtable});
        WriteWords(renderer, {renderer_vtable});
        WriteWords(kLogDeviceGlobal, {kLogDevice});
        WriteWords(kAlternateMode, {0});
        WriteWords(kTimingFlag, {0});
        table = AllocData(64);
        WriteWords(kObjectTableData, {table});
        WriteWords(kObjectTableCount, {0});
        object_vtable = AllocData(128);
        WriteWords(object_vtable + 88, {FakeAt(Stdcall(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       events.push_back({"fill", {c->ecx, a[0] - c->ebp, a[1], a[2], a[3], a[4]}});
                       return 0u;
                   }))});
        WriteWords(object_vtable + 92, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       events.push_back({"release", {c->ecx, a[0] - c->ebp}});
                       return 0u;
                   }))});
        WriteWords(render_vtable + 400, {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       events.push_back({"wait", {c->ecx, a[0], a[1]}});
                       if (a[1] != 2 || answers.empty()) return 1u;
                       const uint32_t answer = answers.front();
                       answers.pop_front();
                       return answer;
                   }))});
        WriteWords(render_vtable + 228, {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       events.push_back({"take", {c->ecx, a[0] - c->ebp, a[1]}});
                       return 0u;
                   }))});
        WriteWords(render_vtable + 248, {FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                       events.push_back({"query", {c->ecx}});
                       return query;
                   }))});
        WriteWords(renderer_vtable + 156, {FakeAt(Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       events.push_back({"prepare model", {c->ecx, a[0], a[1], a[2]}});
                       return 0u;
                   }))});
        Fake(kIteratorBegin, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 WriteWords(c->ecx, {0x0C1A5204, 0xFFFFFFFF});
                 Advance(c->ecx);
                 return c->ecx;
             }));
        Fake(kIteratorNext, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 Advance(c->ecx);
                 return 0x0BADu;
             }));
        Fake(kSleep, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 events.push_back({"sleep", {a[0]}});
                 return 0u;
             }));
        // time_seconds as its model gives it: the tick clock's `start`, or with the timing flag
        // the counter `start_counter` converted.
        Fake(kTimeSeconds, [this](GuestContext* c) {
            guest::FpuPush(c, fm::TimeSeconds(start_counter, start));
            c->esp += 4;
        });
        Fake(kTickSeconds, [this](GuestContext* c) {
            events.push_back({"tick", {}});
            guest::FpuPush(c, end);
            c->esp += 4;
        });
        Fake(kLogf, [this](GuestContext* c) {
            logged.push_back(ReadWords(c->esp + 4, 4));
            c->esp += 4;
        });
    }
    // The iterator on to the next non-null object.
    void Advance(uint32_t iterator) {
        uint32_t index = ReadGuestU32(iterator + 4);
        do ++index;
        while (static_cast<int32_t>(index) < static_cast<int32_t>(ReadGuestU32(kObjectTableCount)) &&
               ReadGuestU32(table + 4 * index) == 0);
        WriteGuestU32(iterator + 4, index);
    }
    uint32_t Object(uint32_t word140, uint8_t flags) {
        const uint32_t o = AllocData(160);
        WriteWords(o, {object_vtable});
        WriteWords(o + 140, {word140, flags});
        return o;
    }
    void Objects(std::initializer_list<uint32_t> objects) {
        WriteWords(table, objects);
        WriteWords(kObjectTableCount, {static_cast<uint32_t>(objects.size())});
    }
    void Run() { CallThiscall(kTimed, renderer, {owner}); }
    // The events of one object fed, its record at ebp-212.
    std::vector<Event> Fed(uint32_t object, uint32_t word140) {
        const uint32_t record = static_cast<uint32_t>(-212);
        return {{"wait", {render, 0x1545, 2}},
                {"fill", {object, record, 0x0F0E0104, 0x0F0E0108, 0xFFFFFFFF, render}},
                {"take", {render, record, word140}},
                {"release", {object, record}},
                {"wait", {render, 0x1545, 0}}};
    }
    static double Logged(const std::vector<uint32_t>& w) { return std::bit_cast<double>(uint64_t{w[3]} << 32 | w[2]); }
    // The log call as the model gives it, from the start time_seconds gave and the end clock.
    std::vector<uint32_t> ModelledLog(uint64_t end_counter) {
        return fm::ModelObject204FeedAllTimedLog(fm::TimeSeconds(start_counter, start), end_counter, end).args;
    }

    uint32_t render = 0, table = 0, object_vtable = 0;
    std::deque<uint32_t> answers;
    uint32_t query = 0;
    double start = 1000.0625, end = 1003.3125;
    uint64_t start_counter = 0;
    std::vector<std::vector<uint32_t>> logged;
};

TEST_F(TimedPassTest, WithNoObjectOrAllFlaggedNothingIsWaitedForAndTheTimeIsLogged) {
    for (bool any : {false, true}) {
        SCOPED_TRACE(any);
        events.clear();
        logged.clear();
        if (any) Objects({Object(1, 8), 0, Object(2, 0xFF)});
        Run();
        EXPECT_EQ(events, (std::vector<Event>{{"tick", {}}}));
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0], ModelledLog(0));
        EXPECT_EQ(logged[0][0], kLogDevice);
        EXPECT_EQ(Logged(logged[0]), end - start);
    }
}

TEST_F(TimedPassTest, AFlaggedObjectIsSkippedAndTheOthersAreFedInTurn) {
    const uint32_t a = Object(0x140A, 0xF7), b = Object(0x140B, 8), c = Object(0x140C, 0);
    Objects({a, b, 0, c});
    // The routine writes nothing outside its frame (its iterator and the record lie there).
    const GuestSnapshot before = SnapshotGuest({{renderer - 4, 524 + 8},
                                                {owner - 4, 256 + 8},
                                                {table, 16},
                                                {a, 160},
                                                {b, 160},
                                                {c, 160},
                                                {kObjectTableData, 8},
                                                {kAlternateMode, 4},
                                                {kTimingFlag, 4}});
    Run();
    EXPECT_TRUE(CallChangedOnlyAsModelled(before, ModelledWrites{}));
    std::vector<Event> want = Fed(a, 0x140A);
    for (const Event& e : Fed(c, 0x140C)) want.push_back(e);
    want.push_back({"tick", {}});
    EXPECT_EQ(events, want);
    ExpectGuardWordsAboveSavedRegisters(1, 0x1a5330, -212);  // the local record lowest
}

TEST_F(TimedPassTest, EachZeroAnswerOfTheWaitSleepsFiveMilliseconds) {
    const uint32_t a = Object(0x140A, 0), b = Object(0x140B, 0);
    Objects({a, b});
    answers = {0, 0, 0, 1, 0};
    Run();
    const Event poll{"wait", {render, 0x1545, 2}}, sleep{"sleep", {0x3BA3D70A}};
    std::vector<Event> want{poll, sleep, poll, sleep, poll, sleep};
    for (const Event& e : Fed(a, 0x140A)) want.push_back(e);
    want.push_back(poll);
    want.push_back(sleep);
    for (const Event& e : Fed(b, 0x140B)) want.push_back(e);
    want.push_back({"tick", {}});
    EXPECT_EQ(events, want);
}

// With the timing flag the end time is the cycle counter's (each half converted signed and
// corrected, as the clock does) times the seconds per cycle.
TEST_F(TimedPassTest, TheElapsedTimeComesFromTheCounterOrTheTickClock) {
    WriteWords(kTimingFlag, {1});
    WriteFloat(kSecondsPerCycle, 1.5e-9f);
    WriteDouble(kCycleScale, 4294967296.0 + 3.0);
    static uint64_t counter;
    counter = 0x80000003FFFFFFF0ull;
    start_counter = 0x80000002FFFFFF00ull;
    GuestTimestampOverride = [] { return counter; };
    Run();
    GuestTimestampOverride = nullptr;
    const double scale = 4294967296.0 + 3.0;
    const double high = static_cast<double>(static_cast<int32_t>(0x80000003u)) + scale,
                 low = static_cast<double>(static_cast<int32_t>(0xFFFFFFF0u)) + scale;
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], ModelledLog(counter));
    EXPECT_EQ(Logged(logged[0]), (high * scale + low) * static_cast<double>(1.5e-9f) - fm::CounterSeconds(start_counter));
    EXPECT_TRUE(events.empty());  // no tick clock
}

// The model is prepared only with the mode word set, the interface's query answering
// non-zero and the model's word 0; the query is not asked without the mode word.
TEST_F(TimedPassTest, TheModelIsPreparedOnlyUnderAllThreeConditions) {
    struct Case {
        uint32_t mode, query, prepared;
        bool asked, prepares;
    };
    const Case cases[] = {{0, 1, 0, false, false},
                          {0x00010000, 0, 0, true, false},
                          {0x00010000, 0x100, 0x100, true, false},
                          {0x00010000, 0x100, 0, true, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mode + k.query + k.prepared);
        events.clear();
        WriteWords(kAlternateMode, {k.mode});
        WriteWords(model + 1936, {k.prepared});
        query = k.query;
        Run();
        std::vector<Event> want{{"tick", {}}};
        if (k.asked) want.push_back({"query", {render}});
        if (k.prepares) want.push_back({"prepare model", {renderer, render, level, model}});
        EXPECT_EQ(events, want);
    }
}

// The exit entry: with the saved chain head in ecx, the chain, edi, esi, ebx and ebp are
// restored and the return removes the owner.
TEST_F(TimedPassTest, TheExitEntryRestoresTheChainAndTheRegisters) {
    PrepareCall({owner});
    const uint32_t top = ctx.esp + 8;
    guest::Push(&ctx, ctx.ebp);
    ctx.ebp = ctx.esp;
    ctx.esp -= 212;
    guest::Push(&ctx, ctx.ebx);
    guest::Push(&ctx, ctx.esi);
    guest::Push(&ctx, ctx.edi);
    ctx.ebx = ctx.esi = ctx.edi = 0x0DDD0DDD;
    ctx.ecx = 0x00C4A1E0;
    WriteGuestU32(kpcr, 0x12345678);
    LookupGuestFunction(kTimedExit)(&ctx);
    EXPECT_EQ(ctx.esp, top);
    EXPECT_EQ(ReadGuestU32(kpcr), 0x00C4A1E0u);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    WriteGuestU32(kpcr, 0xFFFFFFFF);
}

}  // namespace TW_TEST_FILE_ID
