// The natives file's listener broadcasts with scripted BSP line results and recording
// fakes of the listener event and the engine hand-off, and the script-call filter with its
// parameter evaluation over a condition and parameter bytecode of recording handlers.
#include <cmath>

#include "record_natives_fixture.h"

namespace TW_TEST_FILE_ID {

// Guest addresses under test. kNotify and kFilter are called as thiscalls, kEvaluate with its
// inputs in registers, and the rest through RunNative, which feeds them script parameters.
constexpr uint32_t kNotify = 0xf1a80, kToViewports = 0xf1c40, kToListeners = 0xf1e10, kToOthers = 0xf20e0,
                   kNamed = 0xf2420, kFilter = 0xf2b70, kEvaluate = 0xf2ac0;
// SetUp writes these into guest memory, so the expected values follow from them. The first two are
// exact binary fractions (25/32 and 9/16), which lets a test put a listener exactly on a threshold
// instead of near it.
constexpr float kRangeFactor = 0.78125f, kOccludedFactor = 0.5625f, kOcclusionX = 0.87654322f,
                kValueFactor = 0.0123456789f, kFallback = 777.77777f, kCodeFactor = 6.2745099f;
// The source's place. The three values are exact in binary, so adding 5 or 3.75 to kSx and
// subtracting it again loses nothing, and the squared distance comes out exact.
constexpr float kSx = 1.5f, kSy = 2.25f, kSz = -3.125f;

class BroadcastTest : public RecordNativesFixture {
protected:
    void SetUp() override {
        RecordNativesFixture::SetUp();
        step_return_span = 0xA0;
        WriteFloat(0x2520a4, kRangeFactor);
        WriteFloat(0x2520a0, kOccludedFactor);
        WriteFloat(0x240328, kOcclusionX);
        WriteFloat(0x23e390, kValueFactor);
        WriteFloat(0x24032c, kFallback);
        WriteFloat(0x238d9c, kCodeFactor);
        source = NewActor();
        level = NewLevel(source);
        world = NewActor();
        WriteWords(source + 504, {world});
        WriteFloat(source + 620, kSx), WriteFloat(source + 624, kSy), WriteFloat(source + 628, kSz);
        // The object on which the line test is called; the recorded "bsp" calls are checked to
        // have it as their self.
        model = AllocData(16);
        WriteWords(level + 140, {model});
        actor3428 = AllocData(64);
        WriteWords(actor3428 + 40, {0});   // a root class
        WriteWords(0x448bc0, {actor3428});
        // The event fake takes 11 stack words and the line fake 6. The line fake reads bsp_answer
        // when it is called, so a test can change the answer after SetUp.
        FakeMany({
            {0xf0c90, Recording("event", 11)},
            {0x10c740, Recording("bsp", 6, [this](GuestContext*, const std::vector<uint32_t>&) { return bsp_answer; })},
        });
        // The way to the viewports: level + 56 gives the engine, engine + 64 the client, and
        // client + 44 the array that SetViewports fills.
        engine = AllocData(128);
        client = AllocData(64);
        WriteWords(level + 56, {engine});
        WriteWords(engine + 64, {client});
    }
    // A listener at the source plus (dx, 0, 0).
    uint32_t Listener(float x, uint32_t flags = 0x2) {
        const uint32_t l = NewActor();
        WriteWords(l + 508, {level});
        // x is the absolute coordinate, so callers add kSx themselves. With y and z equal to the
        // source's, the squared distance is just (x - kSx) squared.
        WriteFloat(l + 620, x), WriteFloat(l + 624, kSy), WriteFloat(l + 628, kSz);
        // Bit 0x2 is the one the list broadcast picks listeners by; the default sets it.
        WriteWords(l + 1092, {flags});
        const uint32_t cls = AllocData(64);
        WriteWords(cls + 40, {0});   // a class of its own, under none
        WriteWords(l + 36, {cls});
        return l;
    }
    // Links the listeners in the given order: the head at world + 1732, each next pointer at +
    // 1524, and 0 at the end. Calling it again replaces the list, and a listener used before is
    // relinked, so the old list must not be relied on afterwards.
    void SetList(const std::vector<uint32_t>& listeners) {
        WriteWords(world + 1732, {listeners.empty() ? 0u : listeners[0]});
        for (size_t i = 0; i < listeners.size(); ++i)
            WriteWords(listeners[i] + 1524, {i + 1 < listeners.size() ? listeners[i + 1] : 0u});
    }
    // Builds one viewport per entry with its actor at + 48. An entry of 0 makes a viewport without
    // an actor. The extra 4 bytes keep the array allocation above zero size for an empty list.
    void SetViewports(const std::vector<uint32_t>& actors) {
        const uint32_t data = AllocData(4 * static_cast<uint32_t>(actors.size()) + 4);
        for (uint32_t i = 0; i < actors.size(); ++i) {
            const uint32_t viewport = AllocData(64);
            WriteWords(viewport + 48, {actors[i]});
            WriteWords(data + 4 * i, {viewport});
        }
        WriteWords(client + 44, {data, static_cast<uint32_t>(actors.size())});
    }
    // The selves of the recorded events in call order, so comparing with a vector checks the order
    // and any repeats as well as who was notified.
    std::vector<uint32_t> EventTargets() {
        std::vector<uint32_t> out;
        for (const Seen& s : Calls("event")) out.push_back(s.self);
        return out;
    }
    uint32_t source = 0, level = 0, world = 0, model = 0, actor3428 = 0, engine = 0, client = 0;
    uint32_t bsp_answer = 1;
};

// ---- the shared per-listener test ----

TEST_F(BroadcastTest, ListenerTestAtTheThresholdsAndAfterOcclusion) {
    // H = 32 x 0.78125 = 25 = 5 x 5; H2 = 25 x 0.5625 = 3.75 x 3.75.
    const float rsq = 32.0f, just_past = std::nextafter(kSx + 3.75f, 10.0f);
    const uint32_t vx = Bits(0.3f), vy = Bits(-0.7f), vz = Bits(1.9f);
    // reference puts the listener into the source's + 524, which spares it the reduced range.
    // bsp_asked says whether the line test runs at all, and scaled whether the event's first value
    // is multiplied by kOcclusionX.
    struct Case {
        float x;
        uint32_t a3, force, bsp;
        bool reference, notified, bsp_asked, scaled;
    };
    // Squared distances against H = 25 and H2 = 14.0625: 5.0 gives exactly 25, 3.75 exactly
    // 14.0625, 4.9 gives 24.01 (below H) and 5.1 gives 26.01 (past H, so even the + 524 listener
    // is dropped once blocked).
    const Case cases[] = {
        {kSx + 5.0f, 0, 0, 1, false, true, true, false},           // D = H is not below it: the line decides
        {kSx + 5.0f, 0, 0, 0, false, false, true, false},          // blocked, beyond H2
        {kSx + 5.0f, 1, 0, 1, false, false, false, false},         // not below H with a3: nothing
        {kSx + 5.0f, 1, 1, 0, false, true, false, false},          // forced
        {kSx + 3.75f, 0, 0, 0xFFFFFF00, false, true, true, true},  // blocked, D = H2 (al is 0)
        {just_past, 0, 0, 0, false, false, true, true},            // blocked, past H2
        {kSx + 4.9f, 1, 0, 0, true, true, true, true},             // below H, a3 not looked at; the +524 keeps H
        {kSx + 5.1f, 0, 0, 0, true, false, true, true},
    };
    for (const Case& c : cases) {
        calls.clear();
        const uint32_t listener = Listener(c.x);
        // A value that matches no listener stands in + 524 when the case is not about the
        // reference, so the reduced range applies.
        WriteWords(source + 524, {c.reference ? listener : 0x524524u});
        bsp_answer = c.bsp;
        // The range goes in already squared, as 32. It is used for the test only and does not turn
        // up among the event's arguments.
        CallThiscall(kNotify, source, {listener, 0xA2, c.a3, vx, vy, vz, Bits(rsq), c.force, 0xA9});
        const auto events = Calls("event");
        // An assertion rather than an expectation, because events[0] is read below and must exist.
        ASSERT_EQ(events.size(), c.notified ? 1u : 0u) << c.x << " " << c.a3 << " " << c.force;
        EXPECT_EQ(Calls("bsp").size(), c.bsp_asked ? 1u : 0u) << c.x;
        if (c.bsp_asked) {
            // The line runs from the listener's place to the source's, in that order of arguments.
            EXPECT_EQ(Calls("bsp")[0].self, model);
            EXPECT_EQ(Calls("bsp")[0].args,
                      (std::vector<uint32_t>{Bits(c.x), Bits(kSy), Bits(kSz), Bits(kSx), Bits(kSy), Bits(kSz)}));
        }
        if (c.notified) {
            EXPECT_EQ(events[0].self, listener);
            // Compared bit by bit. Only the first of the three values is scaled by a blocked line;
            // the other two pass through unchanged.
            EXPECT_EQ(events[0].args,
                      (std::vector<uint32_t>{source, 0xA2, c.a3, Bits(kSx), Bits(kSy), Bits(kSz),
                                             c.scaled ? Bits(0.3f * kOcclusionX) : vx, vy, vz, c.force, 0xA9}));
        }
    }
}

TEST_F(BroadcastTest, AnActor3428ListenerIsJudgedAtItsStandIn) {
    const uint32_t listener = Listener(kSx + 100.0f), stand_in = Listener(kSx + 1.0f);
    WriteWords(listener + 36, {actor3428});
    WriteWords(listener + 2548, {stand_in});
    CallThiscall(kNotify, source, {listener, 0, 1, 0, 0, 0, Bits(32.0f), 0, 0});
    EXPECT_EQ(EventTargets(), (std::vector<uint32_t>{listener}));
    EXPECT_EQ(Calls("bsp")[0].args[0], Bits(kSx + 1.0f));
    // Without a stand-in the listener's own place counts: far, with a3, nothing.
    calls.clear();
    WriteWords(listener + 2548, {0});
    CallThiscall(kNotify, source, {listener, 0, 1, 0, 0, 0, Bits(32.0f), 0, 0});
    EXPECT_TRUE(EventTargets().empty());
}

// ---- the natives ----

TEST_F(BroadcastTest, ViewportBroadcastUsesTheRangeOrItsFallback) {
    // 700 x 700 lies within 1600 x 1600 x 0.78125 but beyond the fallback's.
    const uint32_t near = Listener(kSx + 700.0f), elsewhere = Listener(kSx), other_level = NewLevel(elsewhere);
    (void)other_level;
    // The second viewport has no actor and the third's actor got a level of its own. That actor
    // stands exactly at the source, so distance cannot be what keeps it out.
    SetViewports({near, 0, elsewhere});
    // Clears the record first, so the Calls("event") checks after a run see that run alone.
    const auto run = [&](std::vector<Param> params) {
        calls.clear();
        RunNative(kToViewports, source, params);
        return EventTargets();
    };
    EXPECT_TRUE(run({{}, {{0x12}}, {}, {}, {}, {}}).empty());  // no reference: nothing
    // 0x7712 arrives as 0x12: only the low byte of the second parameter is used. The fourth
    // parameter, 0xDEAD, appears nowhere in the event. The omitted third and sixth count as 1,
    // giving the bare factor, and the omitted range as 1600.
    EXPECT_EQ(run({{{0x5EF}}, {{0x7712}}, {}, {{0xDEAD}}, {}, {}}), (std::vector<uint32_t>{near}));
    const auto event = Calls("event")[0].args;
    EXPECT_EQ(event, (std::vector<uint32_t>{source, 0x12, 0x5EF, Bits(kSx), Bits(kSy), Bits(kSz), Bits(kValueFactor),
                                            Bits(1600.0f), Bits(kValueFactor), 0, 0}));
    // A range of 0 takes the fallback: 777.78 squared x 0.78125 is about 472600, less than the
    // 490000 of the listener at 700, and the nonzero reference rules out a rescue by a clear line.
    EXPECT_TRUE(run({{{0x5EF}}, {}, {}, {}, {{Bits(0.0f)}}, {}}).empty());
    // 900 x 900 x 0.78125 is 632812.5, above 490000, so the listener is reached again.
    EXPECT_EQ(run({{{0x5EF}}, {}, {{Bits(2.5f)}}, {}, {{Bits(900.0f)}}, {{Bits(-3.5f)}}}),
              (std::vector<uint32_t>{near}));
    EXPECT_EQ(Calls("event")[0].args[6], Bits(2.5f * kValueFactor));
    EXPECT_EQ(Calls("event")[0].args[7], Bits(900.0f));
    EXPECT_EQ(Calls("event")[0].args[8], Bits(-3.5f * kValueFactor));
}

TEST_F(BroadcastTest, ListenerBroadcastPicksViewportsOrTheFlaggedList) {
    // Every step goes through the frame step routine, on the frame's object.
    Fake(0x1bd20, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
             calls.push_back({"frame step", c->ecx, 0, a});
             // The frame keeps its code pointer at + 12, and the byte there selects the handler
             // from the native table.
             const uint32_t frame = c->ecx, code = ReadGuestU32(frame + 12), op = ReadGuestU8(code);
             // The pointer moves past the opcode before the handler runs, since a handler that
             // reads operands or steps further starts from it.
             WriteGuestU32(frame + 12, code + 1);
             // The handler gets the frame and the result address. After these two pushes, esp + 8
             // holds the word that was on top at entry, the step routine's return address, which
             // is handed on to the call below.
             guest::PushArgs(c, frame, a[1]);
             c->ecx = a[0];
             guest::Call(c, ReadGuestU32(c->esp + 8), ReadGuestU32(kNativeTable + 4 * op));
             return 0u;
         }));
    Fake(0x21e90, Cdecl(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
             calls.push_back({"square", 0, 0, a});
             // The square goes back on the FPU stack in double precision, not in eax; the 0
             // returned after it only fills the register.
             guest::FpuPush(c, static_cast<double>(Float(a[0])) * Float(a[0]));
             return 0u;
         }));
    uint32_t function = 0, casts = 0;
    // function is captured by reference, so setting it later in the test changes the answer; 0
    // means that no function is running. casts counts how often the question is asked.
    Fake(0x19ba0, Cdecl(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
             EXPECT_EQ(a[0], 0x40DE0000u);  // the frame's node
             ++casts;
             return function;
         }));
    // The unflagged listener has all bits except 0x2, so no other bit can get a listener picked.
    // The viewer is in no list, so the targets tell which of the two ways was taken.
    const uint32_t flagged = Listener(kSx + 1.0f), unflagged = Listener(kSx + 2.0f, 0xFFFFFFFD),
                   viewer = Listener(kSx + 3.0f);
    SetList({flagged, unflagged});
    SetViewports({viewer});
    // The seventh parameter forces the event, so range and line do not matter here and only the
    // choice of listeners is tested.
    const std::vector<Param> params{{{0x5EF}}, {}, {}, {}, {}, {}, {{1}}, {{0xA9}}};
    RunNative(kToListeners, source, params);
    EXPECT_EQ(EventTargets(), (std::vector<uint32_t>{flagged}));
    // One step per parameter, eight in all, including the omitted ones. Skipping one would leave
    // the code pointer short of the parameters' end.
    EXPECT_EQ(Calls("frame step").size(), 8u);
    EXPECT_EQ(Calls("frame step")[0].args[0], frame_object);
    // E = (255 + 1) x the factor; its square through the square routine.
    const float e = static_cast<float>((255.0 + 1.0) * kCodeFactor);
    // The omitted range code counts as 255, so E is 256 x 6.2745099, about 1606.3. The event
    // carries E itself; its square is only for the distance test.
    EXPECT_EQ(Calls("square")[0].args, (std::vector<uint32_t>{Bits(e)}));
    EXPECT_EQ(Calls("event")[0].args[7], Bits(e));
    EXPECT_EQ(Calls("event")[0].args[9], 1u);
    EXPECT_EQ(Calls("event")[0].args[10], 0xA9u);
    // A code giving 0: 1600.
    calls.clear();
    // (-1 + 1) x the factor is 0, which is replaced by 1600 before squaring.
    RunNative(kToListeners, source, {{{0x5EF}}, {}, {}, {}, {{Bits(-1.0f)}}, {}, {}, {}});
    EXPECT_EQ(Calls("square")[0].args, (std::vector<uint32_t>{Bits(1600.0f)}));
    // The world's mode 3 (the running function is not asked then), or a running function
    // with flag 0x100: the viewports.
    WriteBytes(world + 1680, "\x03", 1);
    calls.clear();
    casts = 0;
    RunNative(kToListeners, source, params);
    EXPECT_EQ(EventTargets(), (std::vector<uint32_t>{viewer}));
    EXPECT_EQ(casts, 0u);
    // Any mode other than 3 leaves the choice to the running function's flags, which are tested
    // next.
    WriteBytes(world + 1680, "\x02", 1);
    function = AllocData(128);
    WriteWords(function + 112, {0x100});
    calls.clear();
    RunNative(kToListeners, source, params);
    EXPECT_EQ(EventTargets(), (std::vector<uint32_t>{viewer}));
    // All bits but 0x100 are set, so the return to the list shows that this bit alone sends the
    // broadcast to the viewports.
    WriteWords(function + 112, {~0x100u});
    calls.clear();
    RunNative(kToListeners, source, params);
    EXPECT_EQ(EventTargets(), (std::vector<uint32_t>{flagged}));
}

TEST_F(BroadcastTest, OtherListenersLeaveOutThePlayerTheSourceStandsFor) {
    const uint32_t object296 = AllocData(64);
    Fake(0x500e0, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) { return actor3428; }));
    Fake(0x94860, Cdecl(0, [&](GuestContext*, const std::vector<uint32_t>&) { return object296; }));
    // Read by reference at each "is a" call, so a case can turn the owner's + 2480 object into an
    // object296 just before the native runs.
    uint32_t is_object296 = 0;
    Fake(0x11c60, Recording("is a", 1, [&](GuestContext*, const std::vector<uint32_t>&) { return is_object296; }));
    const uint32_t other = Listener(kSx + 1.0f), owner = Listener(kSx + 2.0f);
    // The source carries the listener flag and is put into the list, so it can be notified itself
    // and its exclusion becomes visible.
    WriteWords(source + 1092, {0x2});
    WriteWords(owner + 36, {actor3428});
    WriteWords(owner + 2480, {0x2480});
    SetList({other, source, owner});
    const std::vector<Param> params{{{0x5EF}}, {}, {}, {}, {}, {}, {{1}}, {{0xA9}}};
    // mode goes into world + 1680, and set changes the source or the owner after the common reset.
    // want is in list order.
    struct Case {
        const char* what;
        uint8_t mode;
        std::function<void()> set;
        std::vector<uint32_t> want;
    };
    // Mode 1 looks at the source's owner and mode 2 at the source itself. Either is left out if it
    // is of class actor3428 and has something other than an object296 at + 2480.
    const Case cases[] = {
        {"mode 0 excludes nobody", 0, [] {}, {other, source, owner}},
        {"the owner, a player", 1, [&] { WriteWords(source + 460, {owner}); }, {other, source}},
        {"the owner's +2480 is an object296_a", 1, [&] { is_object296 = 1; }, {other, source, owner}},
        {"the source itself, a player",
         2,
         [&] {
             WriteWords(source + 36, {actor3428});
             WriteWords(source + 2480, {0x3480});
         },
         {other, owner}},
        {"the source without +2480: its owner is not looked at",
         2,
         [&] { WriteWords(source + 2480, {0}); },
         {other, source, owner}},
    };
    for (const Case& c : cases) {
        // Class, owner, + 2480 and the "is a" answer are reset before set runs; otherwise one
        // case's player would still be excluded in the next.
        const uint32_t own_class = AllocData(64);
        WriteWords(own_class + 40, {0});   // under none
        WriteWords(source + 36, {own_class}), WriteWords(source + 460, {0}), WriteWords(source + 2480, {0});
        is_object296 = 0;
        c.set();
        WriteBytes(world + 1680, &c.mode, 1);
        calls.clear();
        RunNative(kToOthers, source, params);
        EXPECT_EQ(EventTargets(), c.want) << c.what;
        for (const Seen& s : Calls("event")) EXPECT_EQ(s.args[10], 0u) << c.what;  // a9 is 0 on this path
    }
    // Mode 3: the viewports, with a9.
    SetViewports({other});
    WriteBytes(world + 1680, "\x03", 1);
    calls.clear();
    RunNative(kToOthers, source, params);
    // The three-listener list is still in place, so a single target shows that mode 3 goes by the
    // viewports and leaves the list alone.
    EXPECT_EQ(EventTargets(), (std::vector<uint32_t>{other}));
    EXPECT_EQ(Calls("event")[0].args[9], 1u);      // force is p7
    EXPECT_EQ(Calls("event")[0].args[10], 0xA9u);  // a9 is p8
    // Range code 0 from -1: the fallback (700 x 700 lies beyond its reach, within 1600's).
    const uint32_t far = Listener(kSx + 700.0f);
    WriteBytes(world + 1680, "\x00", 1);
    SetList({far});
    calls.clear();
    // With the fallback the reach is 777.78 x sqrt(0.78125), about 687. With the default code it
    // is about 1420, which explains why 700 is heard below and 600 is heard either way.
    RunNative(kToOthers, source, {{{0x5EF}}, {}, {}, {}, {{Bits(-1.0f)}}, {}, {}, {}});
    EXPECT_TRUE(EventTargets().empty());
    // The default code reaches 700; a code giving 0 takes the fallback, which reaches 600.
    const uint32_t mid = Listener(kSx + 600.0f);
    SetList({far, mid});
    calls.clear();
    RunNative(kToOthers, source, {{{0x5EF}}, {}, {}, {}, {}, {}, {}, {}});
    EXPECT_EQ(EventTargets(), (std::vector<uint32_t>{far, mid}));
    calls.clear();
    RunNative(kToOthers, source, {{{0x5EF}}, {}, {}, {}, {{Bits(-1.0f)}}, {}, {}, {}});
    EXPECT_EQ(EventTargets(), (std::vector<uint32_t>{mid}));
}

TEST_F(BroadcastTest, NamedBroadcastHandsOffAndEndsAtAnOccludedListener) {
    const uint32_t hand_object = AllocData(16);
    WriteWords(hand_object, {NewVtable()});
    WriteWords(engine + 72, {hand_object});
    // Slot 31 of the object at engine + 72 receives the text, with 11 stack words.
    SetSlot(hand_object, 31, RecordingAt("hand off", 11));
    std::vector<std::vector<uint32_t>> released_text;
    Fake(0x12000, Recording("release", 0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             // The text's three words are copied at the moment of release, because its stack place
             // may hold something else by the time the test looks.
             released_text.push_back(ReadWords(c->ecx, 3));
             return 0u;
         }));
    const uint32_t text = AllocData(16);
    WriteWideText(text, u"Boo");
    // H = R x R x 0.78125 with R = (p5 + 1) x the factor: p5 = 0.59375 gives E = 10.0000...
    const float e = static_cast<float>((0.59375 + 1.0) * kCodeFactor);
    // About 78.1, a reach of 8.84; behind a blocked line it shrinks to 6.63.
    const double h = static_cast<double>(e) * e * kRangeFactor;
    // The occluded listener stands about 6.88 away: inside the full reach, outside the reduced
    // one. The one after it is near and clear, so its missing event can only mean that the walk
    // stopped.
    const uint32_t clear = Listener(kSx + 1.0f), unflagged = Listener(kSx + 1.5f, 0),
                   occluded = Listener(kSx + static_cast<float>(std::sqrt(h * kOccludedFactor)) + 0.25f),
                   after = Listener(kSx + 1.25f);
    WriteWords(source + 524, {0x524524});
    SetList({clear, unflagged, occluded, after});
    // Replaces the fixture's line fake: only a line starting at the occluded listener's x is
    // blocked. The x is read on each call, so moving the listener keeps it blocked.
    Fake(0x10c740, Recording("bsp", 6, [&](GuestContext*, const std::vector<uint32_t>& a) {
             return a[0] == ReadGuestU32(occluded + 620) ? 0u : 1u;
         }));
    RunNative(
        kNamed, source,
        {{{text, 4, 4}}, {{0x12}}, {{Bits(2.5f)}}, {{0xDEAD}}, {{Bits(0.59375f)}}, {{Bits(-3.5f)}}, {}, {{0xA9}}});
    EXPECT_EQ(EventTargets(), (std::vector<uint32_t>{clear, unflagged}));
    const auto hand = Calls("hand off");
    // Two events but one hand-off: a listener without flag 0x2 gets the event and not the text. In
    // the forced run below, three of four listeners are flagged, hence three hand-offs.
    ASSERT_EQ(hand.size(), 1u);
    EXPECT_EQ(hand[0].self, hand_object);
    // The hand-off gets the text and the raw 2.5 and -3.5, while the event gets 0 in the text's
    // place and both values multiplied by kValueFactor. E is the same in both.
    EXPECT_EQ(hand[0].args, (std::vector<uint32_t>{source, 0x12, text, Bits(kSx), Bits(kSy), Bits(kSz), Bits(2.5f),
                                                   Bits(e), Bits(-3.5f), 0, 0xA9}));
    EXPECT_EQ(Calls("event")[1].args,
              (std::vector<uint32_t>{source, 0x12, 0, Bits(kSx), Bits(kSy), Bits(kSz), Bits(2.5f * kValueFactor),
                                     Bits(e), Bits(-3.5f * kValueFactor), 0, 0xA9}));
    ASSERT_EQ(Calls("release").size(), 1u);
    // The text is released at the address where the first parameter step wrote it, and once, even
    // though the walk ended early.
    EXPECT_EQ(Calls("release")[0].self, steps[0].destination);
    EXPECT_LE(steps[0].destination + 12, kStackTop - 12);  // the text lies below the return address
    // Forced (p7), an empty text, a source with +392 bit 0 and E of 0: everyone, the empty
    // text, no source, 1600 handed on.
    calls.clear();
    WriteWords(source + 392, {1});
    RunNative(kNamed, source, {{}, {}, {}, {}, {{Bits(-1.0f)}}, {}, {{1}}, {}});
    EXPECT_EQ(EventTargets(), (std::vector<uint32_t>{clear, unflagged, occluded, after}));
    const auto forced = Calls("hand off");
    ASSERT_EQ(forced.size(), 3u);
    // Bit 0 at source + 392 makes the hand-off carry 0 instead of the source.
    EXPECT_EQ(forced[0].args[0], 0u);
    EXPECT_EQ(forced[0].args[2], 0x2298a8u);
    EXPECT_EQ(forced[0].args[7], Bits(1600.0f));
    // Forcing skips the line test altogether, so the occluded listener neither drops out nor ends
    // the walk.
    EXPECT_TRUE(Calls("bsp").empty());
    EXPECT_EQ(Calls("release").size(), 1u);
    EXPECT_EQ(released_text.back(), (std::vector<uint32_t>{0, 0, 0}));  // an omitted text is the empty string
    // Occluded exactly at the reduced range (R = the fallback 8 here: H = 50, H2 = 25): handed
    // on, not the end.
    WriteFloat(0x24032c, 8.0f);
    // With E of 0 the hand-off reports 1600, but the distance test uses the fallback: 8 x 8 x
    // 0.78125 = 50, halved to 25 when blocked, which is exactly 5 squared.
    WriteFloat(0x2520a0, 0.5f);
    WriteWords(source + 392, {0});
    const uint32_t at_edge = Listener(kSx + 5.0f);
    // The edge listener comes first, so if it ended the walk the clear one would be missing too.
    SetList({at_edge, clear});
    Fake(0x10c740, Recording("bsp", 6, [&](GuestContext*, const std::vector<uint32_t>& a) {
             return a[0] == ReadGuestU32(at_edge + 620) ? 0u : 1u;
         }));
    calls.clear();
    RunNative(kNamed, source, {{}, {}, {}, {}, {{Bits(-1.0f)}}, {}, {}, {}});
    EXPECT_EQ(EventTargets(), (std::vector<uint32_t>{at_edge, clear}));
    EXPECT_EQ(Calls("hand off").size(), 2u);
    // One float step further makes the squared distance exceed 25. The blocked edge listener then
    // ends the walk before the clear one is reached, and nobody is notified.
    WriteFloat(at_edge + 620, std::nextafter(kSx + 5.0f, 10.0f));
    calls.clear();
    RunNative(kNamed, source, {{}, {}, {}, {}, {{Bits(-1.0f)}}, {}, {}, {}});
    EXPECT_TRUE(EventTargets().empty());
    // The source's +524 keeps the whole range: just past H2 it is still handed on.
    WriteWords(source + 524, {at_edge});
    calls.clear();
    RunNative(kNamed, source, {{}, {}, {}, {}, {{Bits(-1.0f)}}, {}, {}, {}});
    EXPECT_EQ(EventTargets(), (std::vector<uint32_t>{at_edge, clear}));
}

// ---- the script-call filter ----

class ScriptCallFilterTest : public RecordNativesFixture {
protected:
    void SetUp() override {
        RecordNativesFixture::SetUp();
        actor = NewActor();
        level = NewLevel(actor);
        world = NewActor();
        WriteWords(actor + 504, {world});
        // A nonzero mode, because mode 0 makes the filter answer 0 before it gets to the
        // condition.
        WriteBytes(world + 1680, "\x05", 1);
        // A recognisable start value for the counter that a parameter evaluation raises by one; an
        // unchanged 0x4412 means that none took place.
        WriteWords(level + 4412, {0x4412});
        holder = AllocData(128);
        code = AllocData(64);
        WriteWords(holder + 72, {code});
        // The top function must exist first, since the tested one links to it through + 40. The
        // filter climbs that link and takes condition and fields from the top.
        top = Function(0x40, 0);
        function = Function(0x40, top);
        // The condition: a handler that records its frame and writes the scripted value.
        const uint8_t op = 0x61;
        WriteBytes(code + 0x2A, &op, 1);
        WriteWords(kNativeTable + 4 * 0x61, {FakeAt([this](GuestContext* c) {
                       const uint32_t frame = ReadGuestU32(c->esp + 4);
                       // The frame is copied while the handler runs; it is the filter's temporary
                       // and cannot be read reliably after the call.
                       condition_frame = ReadWords(frame, 5);
                       condition_self = c->ecx;
                       // The result word must already be 0 when the condition starts, so a handler
                       // that writes nothing, or only part of it, reads as false in the rest.
                       EXPECT_EQ(ReadGuestU32(ReadGuestU32(c->esp + 8)), 0u);
                       WriteGuestU32(ReadGuestU32(c->esp + 8), condition);
                       // The handler removes its return address and its two arguments itself; a
                       // different amount would unbalance the filter's stack.
                       c->esp += 12;
                   })});
        Fake(0x154d0, Recording("next field", 0));  // every field here is a property
        Fake(0xebd50,
             Recording("top owner", 0, [](GuestContext*, const std::vector<uint32_t>&) { return 0x70707070u; }));
        Fake(0x53b90, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>&) { return owner_is_player; }));
    }
    // Makes a function with its flags at + 112 and its super at + 40, and a vtable of its own
    // whose entry at + 100 returns the shared holder. The recorded self tells which function was
    // asked.
    uint32_t Function(uint32_t flags, uint32_t super) {
        const uint32_t f = AllocData(128), vtable = NewVtable();
        WriteWords(f, {vtable});
        WriteWords(f + 112, {flags});
        WriteWords(f + 40, {super});
        WriteWords(vtable + 100,
                   {RecordingAt("holder", 0, [this](GuestContext*, const std::vector<uint32_t>&) { return holder; })});
        return f;
    }
    uint32_t Filter(uint32_t block, uint32_t caller) { return CallThiscall(kFilter, actor, {function, block, caller}); }
    uint32_t actor = 0, level = 0, world = 0, holder = 0, code = 0, top = 0, function = 0;
    // By default the condition is true and the owner is a player, the combination that lets role 4
    // with flag 0x40 reach the condition.
    uint32_t condition = 1, condition_self = 0, owner_is_player = 1;
    std::vector<uint32_t> condition_frame;
};

TEST_F(ScriptCallFilterTest, EarlyAnswersFromFlagsRolesAndMode) {
    // role is the byte at actor + 453 and mode the one at world + 1680. flags belong to the
    // function, flags392 to the actor.
    struct Case {
        uint32_t flags, flags392;
        uint8_t role, mode;
        uint32_t want;
    };
    const Case cases[] = {
        {0x2000, 0, 0, 5, 0}, {0, 1, 0, 5, 0},  // 0x2000; +392 bit 0
        {0, 0, 0, 0, 0},                        // mode 0
        {0, 0, 0, 5, 1},      {0, 0, 2, 5, 1},     {0, 0, 3, 5, 0},
        {0, 0, 4, 5, 0},      {0x100, 0, 1, 5, 0},  // the local flag
        {0x40, 0, 4, 5, 0},   {0x140, 0, 4, 5, 0},  // role 4, owner not a player: the local flag
    };
    // Without a player as owner, even flag 0x40 with role 4 falls back to the local answer, so no
    // case here may run the condition.
    owner_is_player = 0;
    for (const Case& c : cases) {
        calls.clear();
        condition_frame.clear();
        WriteWords(function + 112, {c.flags});
        WriteWords(actor + 392, {c.flags392});
        WriteBytes(actor + 453, &c.role, 1);
        WriteBytes(world + 1680, &c.mode, 1);
        EXPECT_EQ(Filter(AllocData(16), 0), c.want) << std::hex << c.flags << " " << int(c.role);
        // An empty copy proves that the condition handler did not run, and the counter check after
        // it that no parameters were evaluated.
        EXPECT_TRUE(condition_frame.empty()) << std::hex << c.flags;
        EXPECT_EQ(ReadGuestU32(level + 4412), 0x4412u);
    }
    EXPECT_EQ(Calls("top owner")[0].self, actor);
}

TEST_F(ScriptCallFilterTest, ATrueConditionOfTheTopFunctionFillsTheBlockInFieldOrder) {
    WriteWords(top + 118, {0x2A});  // the top's condition offset (+118) and block size (+122)
    // 0x16 is 22 bytes: five whole words and two single bytes, so the clearing has to finish
    // inside a word.
    WriteBytes(top + 122, "\x16\x00", 2);
    // A different offset in the overriding function, to show that the top's 0x2A is the one used.
    WriteWords(function + 118, {0x3B});
    WriteBytes(actor + 453, "\x04", 1);
    // Fields: two parameters, the return value, one more parameter.
    const uint32_t f1 = AllocData(80), f2 = AllocData(80), f3 = AllocData(80), f4 = AllocData(80);
    WriteWords(top + 56, {f1});
    // Flags and block offset of each field. 0x80 marks a parameter and 0x400 the return value,
    // which ends the walk, so the fourth field is not evaluated although it is a parameter.
    // Offsets 4 and 12 show that values go by offset, not packed together.
    const std::pair<uint32_t, uint32_t> fields[] = {{0x80 | 0x1, 4}, {0x80 | 0x100, 12}, {0x480, 0}, {0x80, 8}};
    const uint32_t list[] = {f1, f2, f3, f4};
    for (uint32_t i = 0; i < 4; ++i) {
        WriteWords(list[i] + 44, {i < 3 ? list[i + 1] : 0u});
        WriteWords(list[i] + 60, {fields[i].first});
        WriteWords(list[i] + 72, {fields[i].second});
    }
    // The caller's frame: one opcode per parameter, each handler writing its own value.
    const uint32_t caller = AllocData(32), caller_code = AllocData(16), caller_object = AllocData(16);
    const uint8_t ops[3] = {0x62, 0x63, 0x64};
    WriteBytes(caller_code, ops, 3);
    // The evaluation reads the object from + 8 and the code pointer from + 12 of the caller's
    // frame.
    WriteWords(caller, {0, 0, caller_object, caller_code});
    std::vector<uint32_t> destinations;
    for (uint32_t i = 0; i < 3; ++i)
        WriteWords(kNativeTable + 4 * (0x62 + i), {FakeAt([&, i](GuestContext* c) {
                       EXPECT_EQ(c->ecx, caller_object);
                       destinations.push_back(ReadGuestU32(c->esp + 8));
                       WriteGuestU32(ReadGuestU32(c->esp + 8), 0xBEEF0000 + i);
                       c->esp += 12;
                   })});
    const uint32_t block = AllocData(32);
    for (uint32_t i = 0; i < 32; i += 4) WriteWords(block + i, {0x5B5B5B5B});
    // Any nonzero result counts as true, and the filter still answers 1, not 7.
    condition = 7;
    EXPECT_EQ(Filter(block, caller), 1u);
    EXPECT_EQ(condition_self, actor);
    // The handler sees the code pointer already one past its opcode at 0x2A, together with the
    // top's holder and the actor as the object.
    EXPECT_EQ(condition_frame, (std::vector<uint32_t>{0x22f434, holder, actor, code + 0x2A + 1, 0}));
    EXPECT_EQ(Calls("holder")[0].self, top);
    EXPECT_EQ(destinations, (std::vector<uint32_t>{block + 4, block + 12}));
    // Words 1 and 3 hold the two parameters; 0, 2 and 4 were only cleared. Word 5 keeps its upper
    // half, since bytes 20 and 21 are the last of the 22, and the rest is untouched.
    EXPECT_EQ(ReadWords(block, 8),
              (std::vector<uint32_t>{0, 0xBEEF0000, 0, 0xBEEF0001, 0, 0x5B5B0000, 0x5B5B5B5B, 0x5B5B5B5B}));
    // Two opcodes consumed. The third stays for whoever continues the caller's code.
    EXPECT_EQ(ReadGuestU32(caller + 12), caller_code + 2);
    EXPECT_EQ(ReadGuestU32(level + 4412), 0x4413u);
    // A false condition: the local flag (role 4: 0), the block left alone.
    condition = 0;
    destinations.clear();
    EXPECT_EQ(Filter(block, caller), 0u);
    EXPECT_TRUE(destinations.empty());
    EXPECT_EQ(ReadGuestU32(level + 4412), 0x4413u);
}

TEST_F(ScriptCallFilterTest, EvaluationWithoutAFrameOnlyCounts) {
    const uint32_t block = AllocData(16);
    WriteWords(block, {0xB10CB10C});
    PrepareCall({0, block, 1});
    // The actor, the function and the caller's frame go in eax, edx and esi; the block goes on the
    // stack.
    ctx.eax = actor;
    ctx.edx = function;
    ctx.esi = 0;
    const uint32_t esp = ctx.esp;
    LookupGuestFunction(kEvaluate)(&ctx);
    EXPECT_EQ(ctx.esp, esp + 4);  // plain ret: the caller pops
    EXPECT_EQ(ReadGuestU32(level + 4412), 0x4413u);
    EXPECT_EQ(ReadGuestU32(block), 0xB10CB10Cu);
}

// With a frame the block is cleared over exactly the function's parameter size (+122),
// word by word and then byte by byte, before any field is evaluated.
TEST_F(ScriptCallFilterTest, EvaluationClearsTheParameterSizeWordsThenBytes) {
    const uint32_t caller = AllocData(32), block = AllocData(48);
    WriteWords(caller, {0, 0, AllocData(16), AllocData(16)});
    // With no fields to evaluate, any changed byte comes from the clearing alone.
    WriteWords(function + 56, {0});  // no fields
    // Nothing, less than a word, whole words, and words with a tail: 13 is three words and one
    // byte, 31 seven words and three bytes.
    for (uint32_t size : {0u, 3u, 4u, 13u, 24u, 31u}) {
        SCOPED_TRACE(size);
        // Refilled for each size, or zeros from the previous size would hide a clearing that stops
        // short.
        for (uint32_t i = 0; i < 48; ++i) WriteBytes(block + i, "\xA5", 1);
        WriteBytes(function + 122, &size, 2);
        PrepareCall({0, block, 1});
        ctx.eax = actor;
        ctx.edx = function;
        ctx.esi = caller;
        LookupGuestFunction(kEvaluate)(&ctx);
        // Checks both sides of the boundary: the bytes below size are 0, and those from size on
        // keep 0xA5.
        for (uint32_t i = 0; i < 48; ++i) EXPECT_EQ(ReadGuestU8(block + i), i < size ? 0 : 0xA5) << i;
    }
}

}  // namespace TW_TEST_FILE_ID
