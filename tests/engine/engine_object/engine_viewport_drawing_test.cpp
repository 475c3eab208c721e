// Engine viewport drawing over recording objects: the order of the drawing calls, the view
// event's results, the colour clamps, the last-viewport word, refused and empty frames and
// the cycle counting with timing off.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <array>
#include <limits>
#include <map>
#include <random>
#include <tuple>

#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

// Guest addresses of the three routines called by name here: the viewport drawing itself, called
// on the engine, and two small event routines called on the object that receives the event.
constexpr uint32_t kDraw = 0x95900, kViewEvent = 0x95440, kEvent77 = 0x948c0;

// Copies the bits with memcpy, since reading a uint32_t through a float pointer would break the
// aliasing rules. 0x3F800000 gives 1.0f.
float BitsFloat(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}
// The inverse of BitsFloat. Float arguments are compared as words, so a NaN can equal itself and
// -0.0 differs from 0.0, which a float comparison would not give. Bits(0.5f) is 0x3F000000.
uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

struct ViewportDrawingTest : EngineFixture {
    // One recorded call. For a recording object `what` is its tag plus the slot offset, so 0x6800
    // + 96 is the renderer's slot 96. For a faked routine it is the routine's address, and for an
    // actor's event 0xE000 with the low 12 bits of the event's name.
    struct Op {
        uint32_t what;
        std::vector<uint32_t> args;
    };
    void SetUp() override {
        EngineFixture::SetUp();
        // The running word. With 0 here the drawing routine makes no recorded call, as EdgeCases
        // shows.
        WriteWords(0x2c5144, {1});
        // Timing off: a counted call then changes the level's counter by a fixed -34 instead of by
        // measured cycles.
        WriteWords(0x2c5180, {0});
        // Each event name word repeats the low 12 bits of its own address (0x448680 holds
        // 0xA0000680), so a recorded event can be traced back to the word that named it.
        WriteWords(0x448680, {0xA0000680});
        WriteWords(0x4486c4, {0xA00006C4});
        WriteWords(0x4486a4, {0xA00006A4});
        // The colour scale, then the lower and upper bound. The routine reads them from guest
        // memory, so a test can change them before drawing.
        WriteFloat(0x22f334, 0.5f);
        WriteFloat(0x22a038, 0.0f);
        WriteFloat(0x22f1d4, 1.0f);
        // The name lookup keeps the low 12 bits and replaces the rest: 0xA0000680 comes back as
        // 0xFC000680. A name that skipped the lookup would still start with 0xA and be told apart.
        Fake(0x37290, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 ops.push_back({0x37290, {c->ecx, a[0], a[1]}});
                 return 0xFC000000u | (a[0] & 0xFFF);
             }));
        engine = NewObject(220);
        // Each pair is a slot offset and its number of stack argument words. The callee pops
        // these, so a wrong count would leave the guest stack unbalanced after the call.
        renderer = Recording(0x6800, {{96, 1}, {100, 1}, {104, 8}, {112, 0}, {116, 1}, {152, 1}});
        WriteWords(engine + 68, {renderer});
        client = NewObject(128);
        WriteWords(engine + 64, {client});
        // Nonzero takes the colours from the view actor; 0 selects the fixed ones.
        WriteWords(client + 68, {1});
        level = NewObject(4400);
        WriteWords(engine + 104, {level});
        // The level's model, whose slot 88 answers with model_answer.
        WriteWords(level + 140, {Recording(0x8C00, {{88, 9}})});
        view_frame = AllocData(364);
        // The view frame's width and height. A zero width makes the routine skip the renderer's
        // slot 116.
        WriteWords(view_frame + 168, {640, 480});
        // MakeViewport overwrites actor and world, so this viewport's actor can be reached
        // afterwards only through other + 48.
        other = MakeViewport();
        viewport = MakeViewport();  // actor and world are this one's
        // The client's viewport array: the data pointer at +44 and the count at +48. `other` is
        // the first viewport and `viewport` the last, and tests rely on both positions.
        const uint32_t list = AllocData(8);
        WriteWords(list, {other, viewport});
        WriteWords(client + 44, {list, 2});
    }
    // The engine, its client, level, renderer and viewports, the actors, the world and the
    // classes are engine objects: the object allocator hands each one out zero-filled under its
    // class's defaults, so the fields a test leaves unset are zero as in the game.
    uint32_t NewObject(uint32_t size, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
        // The builtin defaults are evaluated at the call site, so the allocation carries the file
        // and line of the caller and not of this helper.
        return AllocZeroedData(size, file, line);
    }
    uint32_t MakeViewport() {
        // 300 bytes, because the routine stores the view's location and rotation at +248 to +271,
        // past the default size of 256.
        const uint32_t v = Recording(0x7000, {{100, 15}, {108, 1}}, 300);
        actor = NewObject(3248);  // a view actor: its text lines and their end time reach +3244
        world = NewObject(1700);
        WriteWords(actor + 504, {world});
        // Location as three floats and rotation as three integers. They are the starting values of
        // the view event's block and, if the event leaves them alone, end up in the viewport at
        // +248.
        WriteWords(actor + 620, {Bits(1.0f), Bits(2.0f), Bits(3.0f), 10, 20, 30});
        WriteWords(actor + 540, {0x540, 0x544, 0x548});
        // Six colour components: the three from +2552 are multiplied by the scale, the three from
        // +2564 are used as they are. The values cover a result inside the bounds, one above, one
        // below and a NaN.
        WriteFloat(actor + 2552, 0.25f);
        WriteFloat(actor + 2556, 3.0f);
        WriteFloat(actor + 2560, -1.0f);
        WriteFloat(actor + 2564, 0.75f);
        WriteFloat(actor + 2568, std::nanf(""));
        WriteFloat(actor + 2572, 1.0f);
        // A marker other than the 4 written during a frame, so that a missing restore shows.
        WriteGuestU8(world + 1664, 9);
        const uint32_t actor_vt = AllocData(64);
        WriteWords(actor, {actor_vt});
        // Slot 16 receives the events. It records the receiver and the first word of the parameter
        // block, or 0 for an event sent without a block, which must not be read.
        WriteWords(actor_vt + 16, {FakeAt(Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       ops.push_back({0xE000 | (a[0] & 0xFFF), {c->ecx, a[1] ? ReadGuestU32(a[1]) : 0}});
                       return 0u;
                   }))});
        // The viewport's view actor at +48, its drawing context at +84 and its drawing interface
        // at +92.
        WriteWords(v + 48, {actor});
        WriteWords(v + 84, {Recording(0x8400, {{92, 1}})});
        WriteWords(v + 92, {Recording(0x9200, {{216, 0}})});
        return v;
    }
    // Makes an object whose listed slots record their calls under tag + offset. The table has 64
    // slots, so offsets go up to 252, and a slot that is not listed gets no fake. Tags must lie
    // far enough apart that two objects' sums cannot meet.
    uint32_t Recording(uint32_t tag, std::vector<std::pair<uint32_t, int>> slots, uint32_t size = 256) {
        const uint32_t o = NewObject(size), vt = AllocData(4 * 64);
        WriteWords(o, {vt});
        // The offset is copied into the lambda by an init capture, because the fake runs long
        // after this loop's binding is gone.
        for (auto [offset, words] : slots)
            WriteWords(vt + offset, {FakeAt(Stdcall(words, [this, tag, offset = offset](GuestContext* c, const std::vector<uint32_t>& a) {
                           ops.push_back({tag + offset, a});
                           // The answers are read from the fixture when the call happens, so a
                           // test can change view_frame, accepts or model_answer after SetUp and
                           // the next frame sees it.
                           if (tag + offset == 0x6800 + 104) return view_frame;
                           if (tag + offset == 0x7000 + 100) return accepts;
                           if (tag + offset == 0x8C00 + 88) return model_answer;
                           return 0u;
                       }))});
        return o;
    }
    // Draws one frame and leaves only that frame's calls in ops. Without an argument it draws the
    // last viewport. The three marker words let a test see where each argument ends up: the first
    // in the viewport's slot 108, the other two at the end of slot 100's arguments.
    void Draw(uint32_t v = 0) {
        ops.clear();
        CallThiscall(kDraw, engine, {v ? v : viewport, 0x3A000002, 0x3A000003, 0x3A000004});
    }
    // The calls in order without the name lookups, which would otherwise stand before the events
    // they serve.
    std::vector<uint32_t> Order() {
        std::vector<uint32_t> r;
        for (auto& o : ops)
            if (o.what != 0x37290) r.push_back(o.what);
        return r;
    }
    // The first call recorded under `what`, or null if there was none. The pointer goes into ops,
    // so it holds only until the next call is recorded or the list is cleared.
    const Op* Find(uint32_t what) {
        for (auto& o : ops)
            if (o.what == what) return &o;
        return nullptr;
    }
    // By default the viewport accepts the frame and the model gives a nonzero answer, which is the
    // path that draws.
    uint32_t engine = 0, renderer = 0, client = 0, level = 0, view_frame = 0, viewport = 0, other = 0, actor = 0,
             world = 0, accepts = 1, model_answer = 5;
    std::vector<Op> ops;
};

TEST_F(ViewportDrawingTest, OneFrameInOrder) {
    // Setting this word makes the frame end with the renderer's slot 152 and lets the test see the
    // word cleared.
    WriteWords(ReadGuestU32(viewport + 92) + 116, {1});
    // The drawing context names the rendering interface while the frame is drawn.
    const uint32_t context = ReadGuestU32(viewport + 84), dvt = ReadGuestU32(ReadGuestU32(viewport + 92));
    uint32_t named = 0;
    // This replaces the recording fake of slot 216, so it has to push the same entry itself or the
    // order below would lack it.
    WriteWords(dvt + 216, {FakeAt(Stdcall(0, [&](GuestContext*, const std::vector<uint32_t>&) {
                   ops.push_back({0x9200 + 216, {}});
                   named = ReadGuestU32(context + 128);
                   return 0u;
               }))});
    Draw();
    EXPECT_EQ(named, renderer);
    EXPECT_TRUE(asserts.empty());
    const uint32_t pre = 0xE000 | 0x6C4, post = 0xE000 | 0x6A4, view = 0xE000 | 0x680;
    // The view event and the model come first, then the viewport accepts in slot 100, and only
    // after that does the renderer make the view frame in slot 104. The pre-draw and post-draw
    // events enclose slots 116 and 216.
    EXPECT_EQ(Order(), (std::vector<uint32_t>{view, 0x8C00 + 88, 0x7000 + 100, 0x6800 + 104, 0x6800 + 96,
                                              0x8400 + 92, pre, 0x6800 + 116, 0x9200 + 216, post, 0x6800 + 100,
                                              0x7000 + 108, 0x6800 + 112, 0x6800 + 152}));
    // Colours: (0.125, 1.5 -> 1, -0.5 -> 0) and (0.75, NaN -> 1, 1 -> 1), each with a fourth 0.
    EXPECT_EQ(Find(0x7000 + 100)->args,
              (std::vector<uint32_t>{Bits(0.125f), Bits(1.0f), 0, 0, Bits(0.75f), Bits(1.0f), Bits(1.0f), 0, 0, 0, 0,
                                     0, 0, 0x3A000003, 0x3A000004}));
    EXPECT_EQ(Find(0x8C00 + 88)->args[2], Bits(1.0f));
    // The view frame is made from the location and rotation the view event left, here the actor's
    // own since the fake does not change the block.
    EXPECT_EQ(Find(0x6800 + 104)->args, (std::vector<uint32_t>{viewport, Bits(1.0f), Bits(2.0f), Bits(3.0f), 10, 20, 30, 0}));
    // The pre-draw event's block starts with the drawing context.
    EXPECT_EQ(Find(pre)->args[1], ReadGuestU32(viewport + 84));
    EXPECT_EQ(Find(0x7000 + 108)->args[0], 0x3A000002u);  // the last viewport gets W2
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(viewport + 92) + 116), 0u);
    // The context holds the renderer only while drawing; the word is 0 again afterwards.
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(viewport + 84) + 128), 0u);
    EXPECT_EQ(ReadGuestU8(world + 1664), 9);
    // The viewport keeps the location and rotation that the frame was drawn with.
    EXPECT_EQ(ReadWords(viewport + 248, 6), (std::vector<uint32_t>{Bits(1.0f), Bits(2.0f), Bits(3.0f), 10, 20, 30}));
}

TEST_F(ViewportDrawingTest, ViewEventResultsAreUsed) {
    // The viewer needs a world of its own, because the frame saves and restores byte +1664 through
    // the viewing actor's world.
    const uint32_t viewer = NewObject(2600), viewer_world = NewObject(1700);
    WriteWords(viewer + 504, {viewer_world});
    WriteWords(viewer + 540, {0xB540, 0xB544, 0xB548});
    const uint32_t vt = ReadGuestU32(actor);
    // Fills the seven-word block with another actor, location and rotation. The check on the name
    // matters, since the pre-draw and post-draw events pass much smaller blocks through the same
    // slot.
    WriteWords(vt + 16, {FakeAt(Stdcall(3, [&](GuestContext*, const std::vector<uint32_t>& a) {
                   if ((a[0] & 0xFFF) == 0x680)
                       WriteWords(a[1], {viewer, Bits(7.0f), Bits(8.0f), Bits(9.0f), 70, 80, 90});
                   return 0u;
               }))});
    // The optional object at engine +72; its slot 100 is the call whose cycles are counted in the
    // level at +4384.
    const uint32_t optional = Recording(0x4800, {{100, 4}, {144, 1}});
    WriteWords(engine + 72, {optional});
    WriteWords(level + 4384, {1000});
    Draw();
    EXPECT_EQ(ReadWords(viewport + 248, 6), (std::vector<uint32_t>{Bits(7.0f), Bits(8.0f), Bits(9.0f), 70, 80, 90}));
    // The three words come from the viewer's +540, not from the viewport's own actor, which holds
    // 0x540, 0x544 and 0x548 there.
    EXPECT_EQ(Find(0x4800 + 100)->args, (std::vector<uint32_t>{0xB540, 0xB544, 0xB548, view_frame + 52}));
    EXPECT_NE(Find(0x4800 + 144), nullptr);
    EXPECT_EQ(ReadGuestU32(level + 4384), 1000u - 34);  // timing off: the counted call takes 34
}

// The steps build on one another: the fixed colours, the model answer of 0 and the zero-size frame
// stay in force for the steps after them, so a new step has to fit that state.
TEST_F(ViewportDrawingTest, EdgeCases) {
    // Running word 0: nothing at all.
    WriteWords(0x2c5144, {0});
    Draw();
    // Even the name lookups are missing, as ops holds them too and Order is not used here.
    EXPECT_TRUE(ops.empty());
    WriteWords(0x2c5144, {1});
    // Client word +68 = 0: fixed colours.
    WriteWords(client + 68, {0});
    Draw();
    // The first eight words are the two colours: 0.5 in each component of the first, 0 throughout
    // the second, whatever the actor holds.
    EXPECT_EQ(std::vector<uint32_t>(Find(0x7000 + 100)->args.begin(), Find(0x7000 + 100)->args.begin() + 8),
              (std::vector<uint32_t>{Bits(0.5f), Bits(0.5f), Bits(0.5f), 0, 0, 0, 0, 0}));
    // No model answer: Q = 1.
    model_answer = 0;
    Draw();
    EXPECT_EQ(Find(0x7000 + 100)->args[12], 1u);
    // Not the last viewport: slot 108 gets 0.
    Draw(other);
    // Being last is decided by the client's array, where `other` stands first of two.
    EXPECT_EQ(Find(0x7000 + 108)->args[0], 0u);
    // A zero-size frame skips only slot 116.
    WriteWords(view_frame + 168, {0, 480});
    // The width is 0 and the height still 480, so one zero side is enough.
    Draw();
    EXPECT_EQ(Find(0x6800 + 116), nullptr);
    // The frame made by slot 104 still reaches slot 112.
    EXPECT_NE(Find(0x6800 + 112), nullptr);
    // (An engine without a rendering interface stops after its report: below.)
    // A refused frame: steps 21 and 22 only.
    accepts = 0;
    // Set again so that the refused frame has something to clear and reaches slot 152.
    WriteWords(ReadGuestU32(viewport + 92) + 116, {1});
    Draw();
    EXPECT_EQ(Order().back(), 0x6800u + 152);
    // A refused viewport gets no view frame at all.
    EXPECT_EQ(Find(0x6800 + 104), nullptr);
    EXPECT_EQ(ReadGuestU8(world + 1664), 9);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(viewport + 92) + 116), 0u);
}

// The world actor's byte +1664 is 4 while the frame is drawn only when the drawing
// interface's word +116 is set and bit 0x04 of the viewport's flags is clear; that word is
// then cleared, and slot 152 called unless bit 0 of the world actor's byte +1668 is set.
TEST_F(ViewportDrawingTest, DrawingInterfaceWordAndTheWorldByte) {
    uint32_t byte_during = 0;
    const uint32_t rvt = ReadGuestU32(renderer);
    // The renderer's slot 96 runs in the middle of the frame, so it can sample the byte between
    // the change and the restore. It no longer records itself, which this test does not need.
    WriteWords(rvt + 96, {FakeAt(Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>&) {
                   byte_during = ReadGuestU8(world + 1664);
                   return 0u;
               }))});
    const uint32_t drawer = ReadGuestU32(viewport + 92);
    // 0xFB is every bit but 0x04 and 0xFE every bit but 0x01, so the rows also show that the
    // neighbouring bits have no influence. In the third row bit 0x04 is set: the byte stays 9 and
    // the word keeps 0x116.
    struct Row {
        uint32_t word116, flags56, byte1668, during, word_after;
        bool slot152;
    } rows[] = {
        {0x116, 0xFB, 0xFE, 4, 0, true},        {0x116, 0xFB, 0x01, 4, 0, false},
        {0x116, 0x04, 0xFE, 9, 0x116, false}, {0, 0xFB, 0xFE, 9, 0, false},
    };
    for (const Row& r : rows) {
        WriteWords(drawer + 116, {r.word116});
        WriteGuestU8(viewport + 56, static_cast<uint8_t>(r.flags56));
        WriteGuestU8(world + 1668, static_cast<uint8_t>(r.byte1668));
        WriteGuestU8(world + 1664, 9);
        // 0 is neither 4 nor 9, so a frame that does not reach slot 96 fails the row instead of
        // passing on the previous row's value.
        byte_during = 0;
        Draw();
        EXPECT_EQ(byte_during, r.during) << std::hex << r.word116 << " " << r.flags56 << " " << r.byte1668;
        EXPECT_EQ(ReadGuestU8(world + 1664), 9);
        EXPECT_EQ(ReadGuestU32(drawer + 116), r.word_after);
        EXPECT_EQ(Find(0x6800 + 152) != nullptr, r.slot152);
        if (r.slot152) EXPECT_EQ(Find(0x6800 + 152)->args, (std::vector<uint32_t>{viewport}));
    }
}

// The assertion on the viewing actor may return (the error device decides); going on would
// write the saved byte through the missing actor's world actor, so the program stops right
// after the report.
TEST_F(ViewportDrawingTest, NoViewingActorStopsAfterTheAssertion) {
    // On entry to the fake the guest's esp points at the return address, so the printed address
    // tells which call site reported. The text goes to stderr because that is what a death test
    // matches.
    const auto reporting = [](GuestContext* c, const std::vector<uint32_t>& a) {
        std::fprintf(stderr, "assertion from 0x%x: 0x%x 0x%x %u\n", ReadGuestU32(c->esp), a[0], a[1], a[2]);
        return 0u;
    };
    // The statement runs in a child process, so the fakes set inside it do not affect this one.
    // The pattern needs both the report and the later message, which shows that the report
    // returned before the program stopped.
    EXPECT_DEATH(
        {
            Fake(0x31720, Cdecl(3, reporting));
            WriteWords(ReadGuestU32(actor) + 16, {FakeAt(Stdcall(3, [](GuestContext*, const std::vector<uint32_t>& a) {
                           // Clears the first word of the view event's block, which names the
                           // viewing actor; the other events are left alone.
                           if ((a[0] & 0xFFF) == 0x680) WriteGuestU32(a[1], 0);
                           return 0u;
                       }))});
            Draw();
        },
        "assertion from 0x95986: 0x24975c 0x2495c4 2114\n.*cannot go on");
}

// Without a rendering interface the next step would ask a view frame of an interface at
// address 0: the program stops right after the report, a refused frame too.
TEST_F(ViewportDrawingTest, NoRenderingInterfaceStopsAfterTheAssertion) {
    // A refused viewport skips the view frame, so this shows that the stop does not depend on the
    // frame going on to be drawn.
    accepts = 0;
    const auto reporting = [](GuestContext* c, const std::vector<uint32_t>& a) {
        std::fprintf(stderr, "assertion from 0x%x: 0x%x 0x%x %u\n", ReadGuestU32(c->esp), a[0], a[1], a[2]);
        return 0u;
    };
    EXPECT_DEATH(
        {
            Fake(0x31720, Cdecl(3, reporting));
            WriteWords(engine + 68, {0});
            Draw();
        },
        "assertion from 0x95a3a: 0x249754 0x2495c4 2154\n.*cannot go on: engine_draw_viewport: the engine has no rendering interface");
}

// The two event routines called on their own: the view event's 28-byte block from the
// three targets and back into them (ret 12); the post-draw event's block is the routine's
// own stack argument (ret 4).
TEST_F(ViewportDrawingTest, EventRoutinesOnTheirOwn) {
    const uint32_t receiver = NewObject(64), rvt = AllocData(4 * 32), word = AllocData(4), loc = AllocData(12),
                   rot = AllocData(12);
    WriteWords(receiver, {rvt});
    std::vector<std::vector<uint32_t>> seen;
    // Copies the block out before changing it. The view event's block has seven words and the
    // other event's one, and reading seven there would run into unrelated stack.
    WriteWords(rvt + 16, {FakeAt(Stdcall(3, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                   std::vector<uint32_t> got{c->ecx, a[0], a[2]};
                   const bool view = (a[0] & 0xFFF) == 0x680;
                   for (uint32_t w : ReadWords(a[1], view ? 7 : 1)) got.push_back(w);
                   // Seven new values, each different from what went in, so the reads of the
                   // targets below show that every word was copied back to its own place.
                   if (view) WriteWords(a[1], {0xAC708, 0x1F1, 0x1F2, 0x1F3, 0x2F1, 0x2F2, 0x2F3});
                   seen.push_back(got);
                   return 0u;
               }))});
    WriteWords(word, {0xAC700});
    WriteWords(loc, {0x1E1, 0x1E2, 0x1E3});
    WriteWords(rot, {0x2E1, 0x2E2, 0x2E3});
    CallThiscall(kViewEvent, receiver, {word, loc, rot});
    CallThiscall(kEvent77, receiver, {0xB10C77});
    // Receiver, looked-up name, the event's third argument of 0, then the block: the three targets
    // in order for the first event, the plain argument for the second.
    EXPECT_EQ(seen, (std::vector<std::vector<uint32_t>>{
                        {receiver, 0xFC000680, 0, 0xAC700, 0x1E1, 0x1E2, 0x1E3, 0x2E1, 0x2E2, 0x2E3},
                        {receiver, 0xFC0006A4, 0, 0xB10C77}}));
    EXPECT_EQ(ReadWords(word, 1), (std::vector<uint32_t>{0xAC708}));
    EXPECT_EQ(ReadWords(loc, 3), (std::vector<uint32_t>{0x1F1, 0x1F2, 0x1F3}));
    EXPECT_EQ(ReadWords(rot, 3), (std::vector<uint32_t>{0x2F1, 0x2F2, 0x2F3}));
}

// The companion object's share: slots 92 and 96 with the frame, its slot 100 deciding the
// rendering interface's slot 116, and the post-draw event through object_event_name77_call;
// the post-draw block holds the drawing context again whatever the pre-draw script left.
TEST_F(ViewportDrawingTest, CompanionTakesPartInTheFrame) {
    // Captured by reference, so the loop below can change the answer between frames without new
    // fakes.
    uint32_t companion_answer = 0;
    const uint32_t companion = NewObject(64), cvt = AllocData(4 * 64);
    WriteWords(companion, {cvt});
    // Slot offsets with their argument words: slots 92 and 96 take the view frame, slot 100 takes
    // nothing and answers.
    for (auto [offset, words] : {std::pair{92u, 1}, {96u, 1}, {100u, 0}})
        WriteWords(cvt + offset, {FakeAt(Stdcall(words, [&, offset = offset](GuestContext* c, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(c->ecx, companion);
                       ops.push_back({0xC000 + offset, a});
                       return offset == 100 ? companion_answer : 0u;
                   }))});
    // The companion's own event slot. Its tag 0xC016 is a label of its own and not 0xC000 + 16,
    // which would be 0xC010.
    WriteWords(cvt + 16, {FakeAt(Stdcall(3, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                   ops.push_back({0xC016, {c->ecx, a[0], ReadGuestU32(a[1]), a[2]}});
                   return 0u;
               }))});
    WriteWords(viewport + 52, {companion});
    // The pre-draw script overwrites its parameter block.
    WriteWords(ReadGuestU32(actor) + 16, {FakeAt(Stdcall(3, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                   ops.push_back({0xE000 | (a[0] & 0xFFF), {c->ecx, a[1] ? ReadGuestU32(a[1]) : 0}});
                   // The pre-draw block now holds 0xB10C0C4. If the post-draw event used the same
                   // block without filling it again, the check on `post` would see this value in
                   // place of the context.
                   if ((a[0] & 0xFFF) == 0x6C4) WriteGuestU32(a[1], 0xB10C0C4);
                   return 0u;
               }))});
    const uint32_t context = ReadGuestU32(viewport + 84), pre = 0xE000 | 0x6C4, post = 0xE000 | 0x6A4;
    // Both answers of slot 100: with 0 the renderer's slot 116 is left out, and everything after
    // it must still happen.
    for (uint32_t answer : {0u, 1u}) {
        companion_answer = answer;
        Draw();
        // The companion's slot 92 comes before the drawing context's, and its slot 100 is asked
        // after the pre-draw event, so the script has run before the decision.
        std::vector<uint32_t> want{0xE000 | 0x680, 0x8C00 + 88, 0x7000 + 100, 0x6800 + 104, 0x6800 + 96, 0xC000 + 92,
                                   0x8400 + 92, pre, 0xC000 + 100};
        if (answer) want.push_back(0x6800 + 116);
        // The u suffixes give the list one type, without which the loop would not compile. Slot
        // 152 is missing from the end because the drawing interface's word +116 is 0 here.
        for (uint32_t w : {0x9200u + 216, post, 0xC000u + 96, 0xC016u, 0x6800u + 100, 0x7000u + 108, 0x6800u + 112})
            want.push_back(w);
        EXPECT_EQ(Order(), want) << answer;
        EXPECT_EQ(Find(0xC000 + 92)->args, (std::vector<uint32_t>{view_frame}));
        EXPECT_EQ(Find(0xC000 + 96)->args, (std::vector<uint32_t>{view_frame}));
        EXPECT_EQ(Find(post)->args, (std::vector<uint32_t>{actor, context}));
        // The event named by 0x4486a4 to the companion, with the drawing context as its block.
        EXPECT_EQ(Find(0xC016)->args, (std::vector<uint32_t>{companion, 0xFC0006A4, context, 0}));
    }
}

// The colour scale and both bounds distinct: each component is the product rounded to f32
// (or the second triple as it is), below the lower bound 0.0, not below the upper 1.0.
TEST_F(ViewportDrawingTest, ColourClampsAgainstTheBoundsRead) {
    // The bounds differ from the values a clamped component gets. With these 0.05 becomes 0.0 and
    // 0.9 becomes 1.0, while 0.0625 itself stays; with bounds of 0 and 1 a routine that returned
    // the bound would look the same.
    const float scale = 0.3f, lower = 0.0625f, upper = 0.875f;
    WriteFloat(0x22f334, scale);
    WriteFloat(0x22a038, lower);
    WriteFloat(0x22f1d4, upper);
    // The second test is written as not below, so a NaN, which fails both comparisons, becomes 1.0
    // as in the routine.
    const auto clamp = [&](float v) { return v < lower ? 0.0f : !(v < upper) ? 1.0f : v; };
    const float inf = std::numeric_limits<float>::infinity();
    // The first three values of a row are scaled, the last three are not. These rows hit the
    // bounds, their nearest neighbours, both infinities, NaN and negative zero.
    std::vector<std::array<float, 6>> rows{
        {lower / scale, 0.2f, 0.9f, lower, std::nextafter(lower, 0.0f), upper},
        {upper / scale, std::nextafter(upper, 0.0f) / scale, -inf, std::nextafter(upper, 0.0f), std::nanf(""), inf},
        {-0.0f, std::nanf(""), inf, -0.0f, -inf, 0.5f}};
    // A fixed seed, so a failing row comes back on the next run.
    std::mt19937 rng(0x95900);
    std::uniform_real_distribution<float> spread(-0.5f, 4.0f);
    for (int i = 0; i < 400; ++i) {
        std::array<float, 6> r;
        // Odd rows spread over -0.5 to 4.0, mostly beyond the upper bound. Even rows are cut to
        // -0.125 to 1.0, where more values fall between the bounds.
        for (float& v : r) v = spread(rng) * (i % 2 ? 1.0f : 0.25f);
        rows.push_back(r);
    }
    for (const auto& r : rows) {
        for (uint32_t k = 0; k < 6; ++k) WriteFloat(actor + 2552 + 4 * k, r[k]);
        Draw();
        // Fifteen zeros; the loop and the line after it fill eight of them, so the fourth word of
        // each colour and words 8 to 12 are checked to stay 0.
        std::vector<uint32_t> want(15, 0);
        for (uint32_t k = 0; k < 3; ++k) {
            // The product of two floats fits a double exactly, so the cast rounds once. The clamp
            // then works on the rounded value, which matters right at the bounds.
            want[k] = Bits(clamp(static_cast<float>(double(r[k]) * double(scale))));
            want[4 + k] = Bits(clamp(r[3 + k]));
        }
        want[13] = 0x3A000003, want[14] = 0x3A000004;
        // Stops at the first wrong row, which is printed, instead of reporting hundreds of them.
        ASSERT_EQ(Find(0x7000 + 100)->args, want) << r[0] << " " << r[1] << " " << r[2] << " " << r[3] << " " << r[4]
                                                  << " " << r[5];
    }
}

// ---- services ----

struct ServicesTest : ViewportDrawingTest {
    void SetUp() override {
        ViewportDrawingTest::SetUp();
        world_actor = NewObject(1800);
        level_array = AllocData(8);
        WriteWords(level_array, {world_actor});
        // The world actor is read from the fixture at each call, so a test that replaces it needs
        // no new fake.
        Fake(0x5bb00, Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) { return world_actor; }));
        // Two logging routines, recorded with three and four arguments. The caller removes the
        // arguments of a cdecl call, so the count decides what is recorded and not what is popped.
        Fake(0x2f910, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 ops.push_back({0x2f910, a});
                 return 0u;
             }));
        Fake(0x2f8b0, Cdecl(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 ops.push_back({0x2f8b0, a});
                 return 0u;
             }));
    }
    uint32_t world_actor = 0, level_array = 0;
};

TEST_F(ServicesTest, WorldFloats) {
    // A value other than 0 shows that the routines read this constant from memory and do not use a
    // zero of their own.
    WriteFloat(0x22a038, 0.375f);
    WriteFloat(0x23e19c, 2.75f);
    WriteFloat(world_actor + 1488, 5.5f);
    WriteFloat(world_actor + 1492, 0.375f);
    // The result comes back on the floating-point stack and has to be popped after each call, or
    // the values would pile up there.
    auto run = [this](uint32_t routine) {
        CallThiscall(routine, engine);
        return float(guest::FpuPop(&ctx));
    };
    EXPECT_EQ(run(0x95ff0), 5.5f);
    EXPECT_EQ(run(0x960c0), 2.75f);  // the zero constant is replaced
    WriteFloat(world_actor + 1492, 1.25f);
    EXPECT_EQ(run(0x960c0), 1.25f);
    // Without a level both routines answer with the constant, and the second does not replace it
    // by 2.75.
    WriteWords(engine + 104, {0});
    EXPECT_EQ(run(0x95ff0), 0.375f);
    EXPECT_EQ(run(0x960c0), 0.375f);
}

TEST_F(ServicesTest, Slot140Conditions) {
    const uint32_t one = AllocData(4);
    // An array of one viewport, since a second one alone would rule out the (1, 1, 1) request.
    WriteWords(one, {viewport});
    WriteWords(client + 44, {one, 1});
    WriteWords(viewport, {ReadGuestU32(viewport)});
    const uint32_t vt = ReadGuestU32(viewport);
    uint32_t first_answer = 0, empty = 1;
    WriteWords(vt + 96, {FakeAt(Stdcall(0, [&](GuestContext*, const std::vector<uint32_t>&) { return first_answer; }))});
    WriteWords(vt + 140, {FakeAt(Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                   ops.push_back({140, a});
                   return 0u;
               }))});
    // The routine compares the world actor's string at +1600 with the empty text. The answer 1
    // permits the (1, 1, 1) request, 0 rules it out.
    Fake(0x36aa0, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             EXPECT_EQ(c->ecx, world_actor + 1600);
             EXPECT_EQ(a[0], 0x2298a8u);
             return empty;
         }));
    // Flag 0x08 asks for (1, 1, 1) and 0x10 for (0, 0, 0). With 0x18 a failed condition falls back
    // to the second, as in row two where slot 96 answers 1; with 0x08 alone the same answer leaves
    // no call. Words +204 and +60 both set suppress the second request too.
    struct Row {
        uint32_t flags, answer, empty, word204, word60;
        std::vector<std::vector<uint32_t>> calls;
    } rows[] = {
        {0x18, 0, 1, 0, 0, {{1, 1, 1}}},
        {0x18, 1, 1, 0, 0, {{0, 0, 0}}},
        {0x18, 0, 0, 0, 0, {{0, 0, 0}}},
        {0x18, 0, 1, 1, 0, {{0, 0, 0}}},
        {0x18, 0, 1, 1, 1, {}},
        {0x08, 1, 1, 0, 0, {}},
        {0x10, 0, 1, 0, 0, {{0, 0, 0}}},
        {0x118, 0, 1, 0, 0, {{1, 1, 1}}},  // the flag is the low byte
    };
    for (const Row& r : rows) {
        first_answer = r.answer, empty = r.empty;
        WriteWords(client + 204, {r.word204});
        WriteWords(client + 60, {r.word60});
        ops.clear();
        // The last two arguments are markers that no expected call contains.
        CallThiscall(0x96220, engine, {viewport, r.flags, 0xEEEE0001, 0xEEEE0002});
        std::vector<std::vector<uint32_t>> got;
        for (auto& o : ops)
            if (o.what == 140) got.push_back(o.args);
        EXPECT_EQ(got, r.calls) << std::hex << r.flags << " " << r.answer << r.empty << r.word204 << r.word60;
    }
    // The entry three bytes before runs the whole routine.
    first_answer = 0, empty = 1;
    WriteWords(client + 204, {0});
    ops.clear();
    CallThiscall(0x9621d, engine, {viewport, 0x18, 0xEEEE0001, 0xEEEE0002});
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].args, (std::vector<uint32_t>{1, 1, 1}));
}

// Each further condition of the (1, 1, 1) request alone turns it into the bit-0x10 one:
// a second viewport, no level, bit 0x20 of the view actor's byte +2706, bit 0x02 of the
// viewport's flag byte (the other bits of both bytes set throughout).
TEST_F(ServicesTest, Slot140EachConditionOfTheFirstRequest) {
    // The array holds two viewports throughout and each row sets the count. The new view actor is
    // large enough for byte +2706.
    const uint32_t list = AllocData(8), view_actor = NewObject(2720);
    WriteWords(list, {viewport, other});
    WriteWords(viewport + 48, {view_actor});
    const uint32_t vt = ReadGuestU32(viewport);
    uint32_t asked = 0;
    WriteWords(vt + 96, {FakeAt(Stdcall(0, [&](GuestContext*, const std::vector<uint32_t>&) {
                   ++asked;
                   return 0u;
               }))});
    WriteWords(vt + 140, {FakeAt(Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                   ops.push_back({140, a});
                   return 0u;
               }))});
    Fake(0x36aa0, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 1u; }));
    // `asked` counts the calls of slot 96 and so shows the order of the conditions: with a second
    // viewport or no level it is not asked, while the two flag bits spoil the request although it
    // was asked. 0xDF is every bit but 0x20 and 0xFD every bit but 0x02.
    struct Row {
        uint32_t count, level, byte2706, byte56;
        std::vector<uint32_t> call;
        uint32_t asked;
    } rows[] = {
        {1, 1, 0xDF, 0xFD, {1, 1, 1}, 1}, {2, 1, 0xDF, 0xFD, {0, 0, 0}, 0}, {1, 0, 0xDF, 0xFD, {0, 0, 0}, 0},
        {1, 1, 0x20, 0xFD, {0, 0, 0}, 1}, {1, 1, 0xDF, 0x02, {0, 0, 0}, 1},
    };
    // Kept because the third row clears the engine's level word and the rows after it need it
    // back.
    const uint32_t level_word = ReadGuestU32(engine + 104);
    for (const Row& r : rows) {
        WriteWords(client + 44, {list, r.count});
        WriteWords(engine + 104, {r.level ? level_word : 0});
        WriteGuestU8(view_actor + 2706, static_cast<uint8_t>(r.byte2706));
        WriteGuestU8(viewport + 56, static_cast<uint8_t>(r.byte56));
        WriteWords(client + 204, {0});
        WriteWords(client + 60, {0});
        ops.clear();
        asked = 0;
        CallThiscall(0x96220, engine, {viewport, 0x18, 0xEEEE0001, 0xEEEE0002});
        ASSERT_EQ(ops.size(), 1u) << r.count << r.level << std::hex << r.byte2706 << r.byte56;
        EXPECT_EQ(ops[0].args, r.call) << r.count << r.level << std::hex << r.byte2706 << r.byte56;
        EXPECT_EQ(asked, r.asked);
    }
}

TEST_F(ServicesTest, TextLinesEndTimeAndEvent) {
    WriteFloat(0x23120c, -1.5f);
    const uint32_t t1 = AllocData(16), t2 = AllocData(16);
    std::vector<std::vector<uint32_t>> assigned;
    // Stands for the string assignment: it records target and source and returns the target,
    // without copying text.
    Fake(0x15770, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             assigned.push_back({c->ecx, a[0]});
             return c->ecx;
         }));
    // The first viewport's view actor.
    const uint32_t actor = ReadGuestU32(other + 48), world = ReadGuestU32(actor + 504);
    // The world's time. The end time is this plus the duration passed: 100 + 2.5 = 102.5.
    WriteFloat(world + 1496, 100.0f);
    WriteWords(actor + 3212, {0x11223344, 0x55667788});  // each colour's fourth byte is kept
    WriteWords(0x4486e8, {0xA00006E8});
    ops.clear();
    CallThiscall(0x94e10, engine, {t1, t2, Bits(2.5f)});
    EXPECT_EQ(assigned, (std::vector<std::vector<uint32_t>>{{actor + 3116, t1}, {actor + 3128, t2}}));
    EXPECT_EQ(BitsFloat(ReadGuestU32(actor + 3244)), 102.5f);
    EXPECT_EQ(ReadWords(actor + 3212, 2), (std::vector<uint32_t>{0x11FFFFFF, 0x55FFFFFF}));
    EXPECT_EQ(Find(0xE000 | 0x6E8), nullptr);  // only the exact constant sends it
    // The duration now equals the constant at 0x23120c, so the event goes out.
    CallThiscall(0x94e10, engine, {t1, t2, Bits(-1.5f)});
    EXPECT_NE(Find(0xE000 | 0x6E8), nullptr);
    assigned.clear();
    // A count of 0 leaves no first viewport, though the array pointer is still set.
    WriteWords(client + 48, {0});
    CallThiscall(0x94e10, engine, {t1, t2, Bits(-1.5f)});
    EXPECT_TRUE(assigned.empty());
}

TEST_F(ServicesTest, ViewportSetUpFailuresAreLogged) {
    const uint32_t level_object = NewObject(200), lvt = AllocData(4 * 64), reason = AllocData(16);
    WriteWords(level_object, {lvt});
    WriteWideText(reason, u"no room");
    // Arguments 0 and 3 are the viewport and the address of a string for the reason. The first
    // viewport succeeds; the second fails and writes data, count and capacity. The count 8 is the
    // seven characters of "no room" plus the terminator.
    WriteWords(lvt + 172, {FakeAt(Stdcall(5, [&](GuestContext*, const std::vector<uint32_t>& a) {
                   ops.push_back({172, a});
                   if (a[0] == other) return 1u;
                   WriteWords(a[3], {reason, 8, 8});
                   return 0u;
               }))});
    Fake(0x12000, Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    ops.clear();
    CallCdecl(0x956c0, {client, level_object, 0x0E1A0001, 0xF1A9});
    std::vector<std::vector<uint32_t>> set_ups, errors;
    for (auto& o : ops) {
        if (o.what == 172) set_ups.push_back(o.args);
        if (o.what == 0x2f910) errors.push_back(o.args);
    }
    ASSERT_EQ(set_ups.size(), 2u);
    EXPECT_EQ(set_ups[1][0], viewport);
    // Argument 3 is left out, as it is an address inside the routine's own frame.
    EXPECT_EQ((std::vector<uint32_t>{set_ups[1][1], set_ups[1][2], set_ups[1][4]}),
              (std::vector<uint32_t>{2, 0x0E1A0001, 0xF1A9}));
    // One error for two set-ups: the viewport that succeeded is not logged.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], (std::vector<uint32_t>{ReadGuestU32(0x296194), 0x229994, reason}));
    // A failure that leaves the reason empty (untouched, or characters with a count of 0)
    // is logged with the empty text.
    for (std::vector<uint32_t> left : {std::vector<uint32_t>{}, {reason, 0, 8}}) {
        WriteWords(lvt + 172, {FakeAt(Stdcall(5, [&](GuestContext*, const std::vector<uint32_t>& a) {
                       // Writes as many words of the string as the case has: none at all, or a
                       // pointer whose count is 0. In the second case the pointer must not be
                       // taken for a text.
                       for (uint32_t i = 0; i < left.size(); ++i) WriteGuestU32(a[3] + 4 * i, left[i]);
                       return 0u;
                   }))});
        // One viewport, so one failure and one expected line.
        WriteWords(client + 48, {1});
        ops.clear();
        CallCdecl(0x956c0, {client, level_object, 0x0E1A0001, 0xF1A9});
        errors.clear();
        for (auto& o : ops)
            if (o.what == 0x2f910) errors.push_back(o.args);
        EXPECT_EQ(errors, (std::vector<std::vector<uint32_t>>{{ReadGuestU32(0x296194), 0x229994, 0x2298a8}}));
    }
}

// An exception passing a viewport's set-up names the routine and the level's text: its
// string +88, or the empty text while that holds nothing (stale data left or none).
TEST_F(ServicesTest, SetUpGuardShowsTheLevelsText) {
    const uint32_t level_object = NewObject(200), lvt = AllocData(4 * 64);
    WriteWords(level_object, {lvt});
    // Lets an exception pass the guards active at this call and then goes on normally, so the
    // lines land in history while the test continues.
    WriteWords(lvt + 172, {FakeAt(Stdcall(5, [&](GuestContext* c, const std::vector<uint32_t>&) {
                   PassHostGuards(c);
                   return 1u;
               }))});
    Fake(0x12000, Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    WriteWords(client + 48, {1});
    // String data, count, and the text that should be shown. The last row has data with a count of
    // 0 and must show the empty text, so the count decides and not the pointer.
    for (auto [data, count, shown] : {std::tuple{0x1E7E1u, 5u, 0x1E7E1u}, {0u, 0u, 0x2298a8u}, {0x1E7E1u, 0u, 0x2298a8u}}) {
        WriteWords(level_object + 88, {data, count, count});
        history.clear();
        CallCdecl(0x956c0, {client, level_object, 0x0E1A0001, 0});
        ExpectLines(history, {{0x229994, 0x2495ec}, {0x22a69c, shown}});
    }
}

}  // namespace TW_TEST_FILE_ID

namespace TW_TEST_FILE_ID {

// With timing on, the optional object's call adds its cycles less 34 (low 32 bits).
TEST_F(ViewportDrawingTest, CountedCallWithTimingOn) {
    // Static, because the timestamp lambda has no captures and can reach only objects of static
    // storage.
    static uint64_t stamps[2];
    static int next;
    // The stamps also differ above bit 31, which must not count. The low halves give 0x1A00 -
    // 0x1000 = 2560, so the counter goes from 1000 to 3526.
    stamps[0] = 0x700001000ull, stamps[1] = 0x800001A00ull, next = 0;
    GuestTimestampOverride = [] { return stamps[next++ % 2]; };
    WriteWords(0x2c5180, {0x5180});
    WriteWords(engine + 72, {Recording(0x4800, {{100, 4}, {144, 1}})});
    WriteWords(level + 4384, {1000});
    Draw();
    // The override outlives the test unless it is taken back, and later tests would then get these
    // stamps.
    GuestTimestampOverride = nullptr;
    // One reading before the call and one after it.
    EXPECT_EQ(next, 2);
    // 1000 - 0x1000 wraps below zero, and the unsigned additions bring it back.
    EXPECT_EQ(ReadGuestU32(level + 4384), 1000u - 0x1000 + 0x1A00 - 34);
}

// The entry inside the routine goes on from the rendering interface's slot 96 with the
// routine's frame as it stands there (esi the engine, edi the viewport, ebx the frame).
TEST_F(ViewportDrawingTest, EntryAtTheFramesSlot96Call) {
    // A copy of the registers as the optional object's slot 100 sees them, from which the frame at
    // the entry is rebuilt.
    GuestContext at{};
    const uint32_t optional = Recording(0x4800, {{144, 1}}), ovt = ReadGuestU32(optional);
    WriteWords(ovt + 100, {FakeAt(Stdcall(4, [&](GuestContext* c, const std::vector<uint32_t>&) {
                   at = *c;
                   return 0u;
               }))});
    WriteWords(engine + 72, {optional});
    Draw();
    const std::vector<uint32_t> whole = Order();
    // The frame has been left by now, but its words are still on the stack below esp. Nothing may
    // run on the guest stack between Draw and these reads.
    const uint32_t saved_ebp = ReadGuestU32(at.ebp), saved_ebx = ReadGuestU32(at.ebp - 0x64);
    // The call's own return address and arguments (four words) popped as the routine does.
    ctx.esp = at.esp + 4 + 16;
    ctx.ebp = at.ebp, ctx.esi = at.esi, ctx.edi = at.edi, ctx.ebx = at.ebx;
    // The head of the exception chain outside the routine. The routine unlinks its guard on
    // leaving, so this value has to be back at the end.
    const uint32_t chain = ReadGuestU32(kpcr);
    WriteGuestU32(kpcr, ctx.esp);  // the routine's guard is the head of the chain there
    ops.clear();
    // Started directly, without pushing a return address: the rebuilt frame still holds the one
    // from the first call.
    LookupGuestFunction(0x95d5d)(&ctx);
    EXPECT_EQ(ctx.esp, at.ebp + 4 + 4 + 16);  // its return address and four arguments popped
    EXPECT_EQ(ctx.ebp, saved_ebp);
    EXPECT_EQ(ctx.ebx, saved_ebx);
    EXPECT_EQ(ReadGuestU32(kpcr), chain);
    const std::vector<uint32_t> rest = Order();
    // Must hold before the next line, where a longer `rest` would put the iterator before the
    // start of `whole`.
    ASSERT_LE(rest.size(), whole.size());
    EXPECT_EQ(rest, std::vector<uint32_t>(whole.end() - rest.size(), whole.end()));
    EXPECT_EQ(rest.front(), 0x6800u + 96);
}

// Services reached through the engine's virtual table and the map loading.
struct MoreServicesTest : ServicesTest {
    void SetUp() override {
        ServicesTest::SetUp();
        // The two log category words. Fixed values let the tests spell out the first argument of a
        // log line.
        WriteWords(0x296190, {0x10C0D0});
        WriteWords(0x296194, {0xE20D0});
        // The name table: 32 pointers indexed by a name's number, reached through the word at
        // 0x381030.
        names = AllocData(4 * 32);
        WriteGuestU32(0x381030, names);
        // The full name of an object. Without an entry in full_names the answer is the object's
        // address under 0xF0000000, so a log line still shows which object was asked.
        Fake(0x36be0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], 0u);
                 return full_names.count(c->ecx) ? full_names[c->ecx] : 0xF0000000 | c->ecx;
             }));
        // Compares without regard to case and answers 0 for equal, 1 otherwise. It works on
        // copies, so the guest's texts are not changed.
        Fake(0x13660, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 std::u16string x = ReadWideText(a[0]), y = ReadWideText(a[1]);
                 for (auto* s : {&x, &y})
                     for (auto& ch : *s) ch = std::towlower(ch);
                 return x == y ? 0u : 1u;
             }));
    }
    // Adds a name entry whose text starts at +12 and returns the address of that text, which is
    // what log lines carry. The index must stay below 32, and the text with its terminator within
    // 64 characters.
    uint32_t Name(uint32_t index, std::u16string_view text) {
        const uint32_t e = AllocData(12 + 2 * 64);
        WriteWideText(e + 12, text);
        WriteGuestU32(names + 4 * index, e);
        return e + 12;
    }
    uint32_t names = 0;
    std::map<uint32_t, uint32_t> full_names;
};

TEST_F(MoreServicesTest, MarkedActorsOnTheOneLevel) {
    const uint32_t level_name = AllocData(64);
    WriteWideText(0x249700, u"Entry.Level");
    WriteWideText(0x2496b8, u"Keeper");
    WriteWideText(0x249698, u"Gate");
    uint32_t actors[3], texts[3];
    // Two names that match the constants only when case is ignored, and one that merely begins
    // like a match and must stay unmarked.
    const char16_t* actor_names[3] = {u"KEEPER", u"gate", u"Keeper2"};
    for (uint32_t i = 0; i < 3; ++i) {
        actors[i] = NewObject(1400);
        texts[i] = Name(5 + i, actor_names[i]);
        WriteWords(actors[i] + 32, {5 + i});
        // Marking adds bit 0x80 and keeps the rest: 0x41 becomes 0xC1.
        WriteWords(actors[i] + 1384, {0x41});
        // The actors form a list through +1356, headed by the world actor's +1728; the last link
        // is 0 from the zero-filled allocation.
        if (i > 0) WriteWords(actors[i - 1] + 1356, {actors[i]});
    }
    WriteWords(world_actor + 1728, {actors[0]});
    full_names[level] = level_name;
    for (auto [text, marked] : {std::pair{u"entry.LEVEL", true}, {u"Entry.Level2", false}}) {
        WriteWideText(level_name, text);
        // The first round marked two actors, so the words are set back before the second.
        for (uint32_t a : actors) WriteWords(a + 1384, {0x41});
        ops.clear();
        CallThiscall(0x95800, engine);
        std::vector<std::vector<uint32_t>> logs;
        for (auto& o : ops)
            if (o.what == 0x2f910 || o.what == 0x2f8b0) logs.push_back(o.args);
        // In the marked case the first line's third word is taken from the log itself and so left
        // open. The line with the level's name comes last in both cases.
        std::vector<std::vector<uint32_t>> want;
        if (marked)
            want = {{0x10C0D0, 0x2496d8, logs[0][2]}, {0x10C0D0, 760, 0x249680, texts[0]},
                    {0x10C0D0, 760, 0x249680, texts[1]}};
        want.push_back({0x10C0D0, 0x249668, level_name});
        EXPECT_EQ(logs, want);
        EXPECT_EQ(ReadGuestU32(actors[0] + 1384), marked ? 0xC1u : 0x41u);
        EXPECT_EQ(ReadGuestU32(actors[1] + 1384), marked ? 0xC1u : 0x41u);
        EXPECT_EQ(ReadGuestU32(actors[2] + 1384), 0x41u);
    }
}

// The engine's slot 128 sees the fixed colours on the first viewport's actor; they are
// restored bit for bit afterwards; without a viewport nothing is called.
TEST_F(MoreServicesTest, FixedViewColours) {
    // The colours are changed on the first viewport's actor, not on the one the fixture's member
    // names.
    const uint32_t evt = AllocData(4 * 64), first_actor = ReadGuestU32(other + 48);
    WriteWords(engine, {evt});
    // Kept as words: one of the six is a NaN, which would not equal itself as a float.
    const std::vector<uint32_t> before = ReadWords(first_actor + 2552, 6);
    std::vector<std::vector<uint32_t>> calls;
    std::vector<uint32_t> during;
    WriteWords(evt + 128, {FakeAt(Stdcall(4, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                   calls.push_back({c->ecx, a[0], a[1], a[2], a[3]});
                   // Sampled inside the call, the one moment when the fixed colours are in place.
                   during = ReadWords(first_actor + 2552, 6);
                   return 0u;
               }))});
    CallThiscall(0x94a90, engine);
    EXPECT_EQ(calls, (std::vector<std::vector<uint32_t>>{{engine, other, 1, 0, 0}}));
    EXPECT_EQ(during, (std::vector<uint32_t>{Bits(0.2f), Bits(0.2f), Bits(0.2f), Bits(0.0f), Bits(0.1f), Bits(0.25f)}));
    EXPECT_EQ(ReadWords(first_actor + 2552, 6), before);
    calls.clear();
    WriteWords(client + 48, {0});
    CallThiscall(0x94a90, engine);
    EXPECT_TRUE(calls.empty());
}

// A viewport's text and words (B at +180, A at +196); one outside object296_a is logged
// with its full name and the class's name, and still written.
TEST_F(MoreServicesTest, ViewportTextAndLoggedCast) {
    const uint32_t cls = NewObject(64), parent = NewObject(64), foreign = NewObject(64), text = AllocData(8);
    // The word holding the class that the cast checks for. Its name number 9 at +32 leads to the
    // name shown in the log.
    WriteGuestU32(0x4483ac, parent);
    WriteWords(parent + 32, {9});
    const uint32_t class_name = Name(9, u"object296_a");
    // A class links to its parent through +40, so an object of cls passes the cast. For `foreign`
    // this word is 0 and the chain ends without a match.
    WriteWords(cls + 40, {parent});
    std::vector<std::vector<uint32_t>> assigned;
    Fake(0x15770, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             assigned.push_back({c->ecx, a[0]});
             return c->ecx;
         }));
    // This message has four arguments, one more than the fixture's fake for the routine records.
    Fake(0x2f910, Cdecl(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
             ops.push_back({0x2f910, a});
             return 0u;
         }));
    for (auto [k, logged] : {std::pair{cls, false}, {foreign, true}}) {
        // The object's class word, which the cast starts from.
        WriteWords(viewport + 36, {k});
        ops.clear();
        assigned.clear();
        // The words are stored the other way round from the arguments: the third goes to +196 and
        // the fourth to +180.
        CallStdcall(0x95f30, {viewport, text, 0xA000A, 0xB000B});
        EXPECT_EQ(assigned, (std::vector<std::vector<uint32_t>>{{viewport + 184, text}}));
        EXPECT_EQ(ReadGuestU32(viewport + 180), 0xB000Bu);
        EXPECT_EQ(ReadGuestU32(viewport + 196), 0xA000Au);
        std::vector<std::vector<uint32_t>> logs;
        for (auto& o : ops)
            if (o.what == 0x2f910) logs.push_back(o.args);
        if (logged)
            EXPECT_EQ(logs, (std::vector<std::vector<uint32_t>>{{0xE20D0, 0x22aa88, 0xF0000000 | viewport, class_name}}));
        else
            EXPECT_TRUE(logs.empty());
    }
    // A failed cast is logged and not reported as an assertion.
    EXPECT_TRUE(asserts.empty());
    // On first use the class is registered (with the engine package) and linked.
    const uint32_t fresh = NewObject(64);
    WriteWords(fresh + 32, {9});
    std::vector<uint32_t> registered;
    Fake(0x838e0, Cdecl(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
             registered.push_back(a[0]);
             return fresh;
         }));
    // Records the class word as it is when linking starts. Finding `fresh` there shows that the
    // new class was stored before the linking call.
    Fake(0x839a0, Cdecl(0, [&](GuestContext*, const std::vector<uint32_t>&) {
             registered.push_back(ReadGuestU32(0x4483ac));
             return 0u;
         }));
    // An empty class word sends the cast down its first-use path.
    WriteGuestU32(0x4483ac, 0);
    WriteWords(cls + 40, {fresh});
    WriteWords(viewport + 36, {cls});
    ops.clear();
    EXPECT_EQ(CallCdecl(0x95330, {viewport}), viewport);
    EXPECT_EQ(registered, (std::vector<uint32_t>{0x230498, fresh}));
    EXPECT_TRUE(ops.empty());
    // A null object: logged with the null text, returned as it is.
    ops.clear();
    // The class is registered by now, so the null object adds just the one log line.
    EXPECT_EQ(CallCdecl(0x95330, {0}), 0u);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].args, (std::vector<uint32_t>{0xE20D0, 0x22aa88, 0x22aab8, class_name}));
}

// A null viewport: the report may return, and going on would write the text and the words
// through address 0, so the program stops right after it.
TEST_F(MoreServicesTest, NullViewportTextStopsAfterTheAssertion) {
    // The class word is set inside the statement so that the cast does not start by registering
    // the class.
    EXPECT_DEATH(
        {
            Fake(0x31720, Cdecl(3, [](GuestContext* c, const std::vector<uint32_t>& a) {
                     std::fprintf(stderr, "assertion from 0x%x: 0x%x 0x%x %u\n", ReadGuestU32(c->esp), a[0], a[1], a[2]);
                     return 0u;
                 }));
            WriteGuestU32(0x4483ac, NewObject(64));
            Fake(0x15770, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx; }));
            CallStdcall(0x95f30, {0, AllocData(8), 0xA000A, 0xB000B});
        },
        "assertion from 0x95f5c: 0x2497a4 0x2495c4 2304\n.*cannot go on");
}

// Event 833 reaches the first viewport's companion only.
TEST_F(MoreServicesTest, CompanionEvent833) {
    const uint32_t companion = NewObject(64), cvt = AllocData(4 * 32);
    WriteWords(companion, {cvt});
    WriteWords(cvt + 16, {FakeAt(Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                   ops.push_back({0x16, {c->ecx, a[0], a[1], a[2]}});
                   return 0u;
               }))});
    // The companion goes on the last viewport first, which must have no effect.
    WriteWords(viewport + 52, {companion});
    ops.clear();
    CallThiscall(0x94fd0, engine);
    EXPECT_TRUE(ops.empty());  // the second viewport's companion is not asked
    WriteWords(other + 52, {companion});
    CallThiscall(0x94fd0, engine);
    ASSERT_EQ(ops.size(), 2u);
    // The first entry is the name lookup, called on the companion with number 833. That is 0x341,
    // so the event itself carries 0xFC000341 and no parameter block.
    EXPECT_EQ(ops[0].args, (std::vector<uint32_t>{companion, 833, 0}));
    EXPECT_EQ(ops[1].args, (std::vector<uint32_t>{companion, 0xFC000341, 0, 0}));
    // A client without viewports: nothing, whatever its array holds.
    ops.clear();
    WriteWords(client + 48, {0});
    CallThiscall(0x94fd0, engine);
    EXPECT_TRUE(ops.empty());
}

}  // namespace TW_TEST_FILE_ID

namespace TW_TEST_FILE_ID {

// Each guarded routine names itself when an exception passes it from a call it makes.
TEST_F(MoreServicesTest, GuardedRoutinesNameThemselves) {
    // Builds a fake that lets an exception pass the guards at the given call and then returns
    // `result`, so the routine under test can finish normally.
    auto pass = [this](uint32_t at, uint32_t result = 0) {
        return [this, at, result](GuestContext* c, const std::vector<uint32_t>&) {
            PassHostGuardsAt(c, at);
            return result;
        };
    };
    const uint32_t renderer_vt = ReadGuestU32(renderer), evt = AllocData(4 * 64);
    WriteWords(renderer_vt + 96, {FakeAt(Stdcall(1, pass(0x6896)))});
    WriteWords(engine, {evt});
    WriteWords(evt + 128, {FakeAt(Stdcall(4, pass(128)))});
    Fake(0x15770, Stdcall(1, pass(0x15770)));
    Fake(0x5bb00, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuardsAt(c, 0x5bb00);
             return world_actor;
         }));
    const uint32_t companion = NewObject(64), cvt = AllocData(4 * 32);
    WriteWords(companion, {cvt});
    WriteWords(cvt + 16, {FakeAt(Stdcall(3, pass(0xC16)))});
    WriteWords(other + 52, {companion});
    // `both` keeps the client's array of two, which the last row replaces for the length of its
    // call.
    const uint32_t one = AllocData(4), vt = ReadGuestU32(viewport), both = ReadGuestU32(client + 44);
    WriteWords(one, {viewport});
    WriteWords(vt + 96, {FakeAt(Stdcall(0, pass(0x7096, 1)))});
    WriteGuestU32(0x4483ac, NewObject(64));
    const uint32_t text = AllocData(8);
    // Each row holds the routine's name, the guest address of its name text, the call the
    // exception comes from, and the action that reaches that call.
    ExpectGuardedRoutinesNameThemselves({
        {"engine_draw_viewport", 0x249730, 0x6896, [&] { Draw(); }},
        {"engine_call_with_fixed_view_colours", 0x249378, 128, [&] { CallThiscall(0x94a90, engine); }},
        {"engine_set_actor_text_lines", 0x249410, 0x15770, [&] { CallThiscall(0x94e10, engine, {text, text, 0}); }},
        {"engine_first_viewport_event_833", 0x249474, 0xC16, [&] { CallThiscall(0x94fd0, engine); }},
        {"engine_set_viewport_text", 0x249768, 0x15770, [&] { CallStdcall(0x95f30, {viewport, text, 1, 2}); }},
        {"engine_world_float_1488", 0x2497ac, 0x5bb00,
         [&] {
             CallThiscall(0x95ff0, engine);
             // Takes the routine's result off the floating-point stack, which would otherwise stay
             // filled for the rows after it.
             guest::FpuPop(&ctx);
         }},
        {"engine_viewport_slot140_request", 0x2497f4, 0x7096,
         [&] {
             // With a single viewport slot 96 is asked. Its answer 1 together with flag 0x08 alone
             // leads to no slot 140 call, which has no fake here.
             WriteWords(client + 44, {one, 1});
             CallThiscall(0x96220, engine, {viewport, 8, 0, 0});
             WriteWords(client + 44, {both, 2});
         }},
    });
}

}  // namespace TW_TEST_FILE_ID
