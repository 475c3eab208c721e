// The text output object: its life cycle, its output entry and the event each line raises.
#include <functional>
#include <string>

#include "engine/client_and_viewports/scene_fixture.h"

namespace TW_TEST_FILE_ID {

// Addresses of the guest routines under test, entered with CallThiscall or CallCdecl. kEvent is
// not called from here: it marks the end of the constructor's code when return addresses are
// checked.
constexpr uint32_t kConstruct = 0x8e0b0, kDestroy = 0x8dbc0, kDelete = 0x8db90, kInit = 0x8e2e0,
                   kOutputText = 0x8e220, kEvent = 0x8e0c0, kFlagBit2Clear = 0x8d650, kElementDestroy = 0x8daf0;

// Replaces the routines the object calls with fakes that log into one shared list. Since that list
// runs across routines, a test can check the order of calls as well as their arguments.
struct Object2068Test : SceneFixture {
    // For a this-call, args starts with the receiver (ecx) and the stack arguments follow. The two
    // fake virtual slots log under their byte offsets, 16 and 60, instead of an address.
    struct Op {
        uint32_t routine;
        std::vector<uint32_t> args;
    };
    void SetUp() override {
        SceneFixture::SetUp();
        // n is the number of stack words the fake takes, which must match the real routine or the
        // caller's stack is left unbalanced. The inner lambda captures routine and self by value
        // because it runs long after this scope has ended.
        auto record = [this](uint32_t routine, int n, bool self) {
            return Stdcall(n, [this, routine, self](GuestContext* c, const std::vector<uint32_t>& a) {
                std::vector<uint32_t> args = a;
                if (self) args.insert(args.begin(), c->ecx);
                ops.push_back({routine, args});
                return self ? c->ecx : 0u;
            });
        };
        FakeMany({
            {0x18fc82, record(0x18fc82, 5, false)},
            {0x18fc22, record(0x18fc22, 4, false)},
            {0x12000, record(0x12000, 0, true)},
            {0x36cb0, record(0x36cb0, 0, true)},
            {0x39020, record(0x39020, 0, true)},
            {0x30330, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 ops.push_back({0x30330, {c->ecx, a[0]}});
                 // Count and max are read during the call, because the string is a local of the
                 // caller and its words mean nothing once that routine has returned.
                 emptied_at_realloc = {ReadGuestU32(c->ecx + 4), ReadGuestU32(c->ecx + 8)};
                 return c->ecx;
             })},
            {0x11e90, record(0x11e90, 0, true)},
            {0x114a0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // Fills a string's three words: data, count and max. The data word is the
                 // caller's own pointer, so a test can follow the text by address, and the
                 // non-zero 0xC0C0 values make a later count and max of 0 prove that the routine
                 // emptied the string itself.
                 WriteWords(c->ecx, {a[0], 0xC0C0, 0xC0C0});
                 return c->ecx;
             })},
            {0x948f0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // Logs the destination, the source's data pointer, then the destination's three
                 // words as they stood before the copy. The log must come before the write below,
                 // which would hide what the string was built with.
                 ops.push_back({0x948f0, {c->ecx, ReadGuestU32(a[0]), ReadGuestU32(c->ecx), ReadGuestU32(c->ecx + 4),
                                          ReadGuestU32(c->ecx + 8)}});
                 // The copy shares the source's data pointer and leaves count and max alone, so
                 // the event block can be matched against the original text address.
                 WriteWords(c->ecx, {ReadGuestU32(a[0])});
                 return c->ecx;
             })},
            // object_find_function_checked: this-call (name, flag), ret 8.
            {0x37290, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 ops.push_back({0x37290, {c->ecx, a[0], a[1]}});
                 // An arbitrary marker for the function found; the test expects the same value
                 // back as the first argument of the event call.
                 return 0xF0F0F0F0u;
             })},
            {0x31960, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 ops.push_back({0x31960, a});
                 // Flipping one bit makes the result differ from the argument, so a text that went
                 // through this routine can be told from one passed on directly.
                 return a[0] ^ 0x10000000u;
             })},
            {0x2f910, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 ops.push_back({0x2f910, a});
                 return 0u;
             })},
        });
        // 2068 bytes is also the class size that kInit accepts without an assert.
        object = AllocData(2068);
        const uint32_t vt = AllocData(4 * 32);
        WriteWords(object, {vt});
        // The middle argument points to a parameter block. Its words at +0, +4, +16 and +20 are
        // copied now, and they are logged after the two plain arguments, so args reads object,
        // a[0], a[2], then the block.
        WriteWords(vt + 16, {FakeAt(Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       ops.push_back({16, {c->ecx, a[0], a[2], ReadGuestU32(a[1]), ReadGuestU32(a[1] + 4),
                                           ReadGuestU32(a[1] + 16), ReadGuestU32(a[1] + 20)}});
                       return 0u;
                   }))});
        WriteWords(vt + 60, {FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                       ops.push_back({60, {c->ecx}});
                       return 0u;
                   }))});
    }
    // Returns copies in call order, so a result stays valid after ops is cleared or grows.
    std::vector<Op> Of(uint32_t routine) {
        std::vector<Op> r;
        for (auto& o : ops)
            if (o.routine == routine) r.push_back(o);
        return r;
    }
    uint32_t object = 0;
    std::vector<Op> ops;
    std::vector<uint32_t> emptied_at_realloc;
};

// Each name piece adds its own routine's name text; the natives' pieces then add the
// script location.
TEST_F(Object2068Test, EachNamePieceAddsItsOwnName) {
    // Stands in for the frame of the routine a piece belongs to. The piece finds the script record
    // through the word at +8 of this frame, so no routine has to run and fail first.
    constexpr uint32_t kGuardFrame = 0x03E00100;
    const uint32_t record = AllocData(16), node = AllocData(128);
    // The record holds the node at +4, an object at +8 and the current code address at +12. With
    // the node's code starting at 0x00C0DE00, the location reported is 0x00C0DE40 - 0x00C0DE00 =
    // 0x40.
    WriteWords(record + 4, {node, 0x0B1EC700, 0x00C0DE40});
    WriteWords(node + 72, {0x00C0DE00});
    WriteGuestU32(kGuardFrame + 8, record);
    // The name returned is derived from the receiver, so the expected arguments show which of the
    // two names belongs to the object and which to the node, and in what order they are passed.
    Fake(0x36be0, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx ^ 0x5A000000u; }));
    Fake(kHistoryAppend, Recorder(4, &history));
    // The location flag decides how many history entries are expected: one for the name alone, two
    // when the script location follows.
    const struct {
        uint32_t entry, name;
        bool location;
    } pieces[] = {{0x8e2b7, 0x2476ac, false}, {0x8e3f4, 0x2476d4, false}, {0x8d9c6, 0x24751c, false},
                  {0x8da99, 0x24754c, true},  {0x8deb1, 0x2475f0, true},  {0x8e05c, 0x247638, true}};
    for (const auto& p : pieces) {
        history.clear();
        const GuestThrowReachedHost t = EnterUntilThrow(p.entry, kGuardFrame, kGuardFrame - 0x60);
        // In the Microsoft C++ runtime a throw with a null object is a rethrow, so this checks
        // that the piece passes the current exception on instead of raising a new one.
        EXPECT_EQ(t.object, 0u) << std::hex << p.entry;
        ASSERT_EQ(history.size(), p.location ? 2u : 1u) << std::hex << p.entry;
        EXPECT_EQ(history[0].args[0], 0x229994u) << std::hex << p.entry;
        EXPECT_EQ(history[0].args[1], p.name) << std::hex << p.entry;
        if (p.location)
            EXPECT_EQ(history[1].args, (std::vector<uint32_t>{0x22f488, 0x0B1EC700 ^ 0x5A000000u, node ^ 0x5A000000u,
                                                              0x40}))
                << std::hex << p.entry;
    }
}

TEST_F(Object2068Test, ALineReachesEvent823) {
    const uint32_t text = AllocData(16);
    WriteWideText(text, u"hello");
    // Fills the stack below the call with junk. Without it a local that was never set could happen
    // to be zero and pass the checks for an empty string and for zero words in the block.
    for (uint32_t at = kStackTop - 0x400; at < kStackTop; at += 4) WriteGuestU32(at, 0xEEEEEEEE);
    // The receiver is the output entry at object + 40, not the object itself. The event is
    // expected on object, so the routine has to step back by 40 bytes.
    CallThiscall(kOutputText, object + 40, {text, 760});
    // The copy is made into a string built empty.
    const auto copies = Of(0x948f0);
    ASSERT_EQ(copies.size(), 1u);
    // Skips the destination and source words; the three left are the destination's data, count and
    // max before the copy.
    EXPECT_EQ(std::vector<uint32_t>(copies[0].args.begin() + 2, copies[0].args.end()), (std::vector<uint32_t>{0, 0, 0}));
    auto event = Of(16);
    ASSERT_EQ(event.size(), 1u);
    // (object, function, 0) and the block (0, the line's text, 0, 760).
    EXPECT_EQ(event[0].args, (std::vector<uint32_t>{object, 0xF0F0F0F0, 0, 0, text, 0, 760}));
    EXPECT_EQ(Of(0x37290)[0].args, (std::vector<uint32_t>{object, 823, 0}));
    // The copy is destroyed; the line is emptied and released.
    EXPECT_EQ(Of(0x12000).size(), 1u);
    ASSERT_EQ(Of(0x30330).size(), 1u);
    EXPECT_EQ(Of(0x30330)[0].args[1], 2u);
    EXPECT_EQ(emptied_at_realloc, (std::vector<uint32_t>{0, 0}));  // count and max
    EXPECT_EQ(Of(0x11e90).size(), 1u);
    // The same string is resized first and then released; two different addresses here would mean
    // that one of them was left unreleased.
    EXPECT_EQ(Of(0x30330)[0].args[0], Of(0x11e90)[0].args[0]);
}

TEST_F(Object2068Test, InitKeepsTheOwnerAndWritesFourLines) {
    // kInit reaches this record through the global at 0x4483d0 and asks the virtual at +104 for
    // the class size, which it compares with 2068.
    const uint32_t record = AllocData(64), rvt = AllocData(4 * 32);
    WriteWords(record, {rvt});
    WriteWords(rvt + 104, {FakeAt(Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 2068u; }))});
    WriteWords(0x4483d0, {record});
    CallThiscall(kInit, object, {0x0A0E0001});
    EXPECT_EQ(ReadGuestU32(object + 44), 0x0A0E0001u);
    EXPECT_EQ(ReadGuestU32(object + 272), 63u);
    EXPECT_EQ(ReadGuestU32(object + 1824), 1u);
    EXPECT_EQ(Of(60).size(), 1u);
    auto lines = Of(0x2f910);
    ASSERT_EQ(lines.size(), 4u);
    // The first two lines pass through 0x31960 and so carry the flipped bit. The last two are one
    // constant handed over as it is. Each goes to the output entry at object + 40.
    EXPECT_EQ(lines[0].args, (std::vector<uint32_t>{object + 40, 0x247700 ^ 0x10000000u}));
    EXPECT_EQ(lines[1].args, (std::vector<uint32_t>{object + 40, 0x2476f4 ^ 0x10000000u}));
    EXPECT_EQ(lines[2].args, (std::vector<uint32_t>{object + 40, 0x229fe4}));
    EXPECT_EQ(lines[3].args, (std::vector<uint32_t>{object + 40, 0x229fe4}));
    EXPECT_EQ(Of(0x31960)[0].args, (std::vector<uint32_t>{0x247700, 0x229908, 0}));
    EXPECT_TRUE(asserts.empty());
    // A class of another size asserts and goes on.
    WriteWords(rvt + 104, {FakeAt(Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 2064u; }))});
    // The table was changed in place, so the same record now reports 2064. Getting exactly one
    // assert also shows that the rest of the routine ran without raising another.
    CallThiscall(kInit, object, {1});
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x247708, 0x247670, 31}));
}

TEST_F(Object2068Test, FlagAccessorAndElementString) {
    // The result is 1 when bit 2 is clear. 4 has just that bit set and gives 0; 0xFFFFFFFB has
    // every other bit set and still gives 1, so the neighbouring bits have no influence.
    for (auto [flags, want] : {std::pair<uint32_t, uint32_t>{0, 1}, {4, 0}, {0xFFFFFFFB, 1}}) {
        WriteWords(object + 1864, {flags});
        EXPECT_EQ(CallThiscall(kFlagBit2Clear, object), want) << flags;
    }
    // Any writable memory will do as the element here. What matters is that the one string
    // destroyed lies 4 bytes into it.
    CallThiscall(kElementDestroy, object);
    ASSERT_EQ(Of(0x12000).size(), 1u);
    EXPECT_EQ(Of(0x12000)[0].args[0], object + 4);
}

TEST_F(Object2068Test, ConstructionCallsReturnInsideTheConstructor) {
    std::vector<uint32_t> returns;
    auto note = [&](int words) {
        return Stdcall(words, [&](GuestContext* c, const std::vector<uint32_t>&) {
            // On entry the word at esp is the return address pushed by the call, so it tells where
            // the calling code lies. It must be read inside the fake, before the call's words are
            // popped.
            returns.push_back(ReadGuestU32(c->esp));
            return c->ecx;
        });
    };
    Fake(0x36b00, note(0));
    Fake(0x18fc82, note(5));
    EXPECT_EQ(CallCdecl(kConstruct, {object}), object);
    // Two of the three come from the array constructions; the third is the single call of 0x36b00.
    ASSERT_EQ(returns.size(), 3u);
    for (uint32_t r : returns) {
        EXPECT_GT(r, kConstruct);
        EXPECT_LT(r, kEvent) << std::hex << r;  // the event call's code follows the constructor
    }
}

TEST_F(Object2068Test, ConstructionAndDestruction) {
    // A null address is passed through: the result is null and none of the logged routines is
    // called.
    EXPECT_EQ(CallCdecl(kConstruct, {0}), 0u);
    EXPECT_TRUE(ops.empty());
    EXPECT_EQ(CallCdecl(kConstruct, {object}), object);
    EXPECT_EQ(ReadWords(object, 1)[0], 0x247588u);
    EXPECT_EQ(ReadGuestU32(object + 40), 0x247580u);
    auto arrays = Of(0x18fc82);
    ASSERT_EQ(arrays.size(), 2u);
    // Array address, element size, element count, then the two element routines. The arrays cover
    // 72 to 264 and 288 to 1056, and the second routine, 0x1af90, is the one handed over again at
    // destruction.
    EXPECT_EQ(arrays[0].args, (std::vector<uint32_t>{object + 72, 12, 16, 0x13b430, 0x1af90}));
    EXPECT_EQ(arrays[1].args, (std::vector<uint32_t>{object + 288, 12, 64, 0x13b430, 0x1af90}));
    ops.clear();
    // Clears the table pointer left by the constructor, so that finding 0x247588 there afterwards
    // proves the destructor wrote it.
    WriteWords(object, {0});
    CallThiscall(kDestroy, object);
    std::vector<uint32_t> order;
    // A string destruction is shown as the string's offset in the object and any other call as its
    // routine address, which puts both in one comparable sequence.
    for (auto& o : ops) order.push_back(o.routine == 0x12000 ? o.args[0] - object : o.routine);
    std::vector<uint32_t> want{0x36cb0};
    // Thirteen elements of 12 bytes starting at 1908 are destroyed from last to first: 2052, 2040,
    // down to 1908.
    for (uint32_t i = 13; i-- > 0;) want.push_back(1908 + 12 * i);
    // The 60 here is the string at object + 60, not the virtual slot of that offset: the
    // constructor has replaced the fake table. The arrays go in the reverse of their construction
    // order, 288 before 72.
    want.insert(want.end(), {0x18fc22, 0x18fc22, 60, 0x39020});
    EXPECT_EQ(order, want);
    EXPECT_EQ(Of(0x18fc22)[0].args, (std::vector<uint32_t>{object + 288, 12, 64, 0x1af90}));
    EXPECT_EQ(Of(0x18fc22)[1].args, (std::vector<uint32_t>{object + 72, 12, 16, 0x1af90}));
    EXPECT_EQ(ReadGuestU32(object), 0x247588u);
    // The deleting destructor frees only with bit 0.
    allocator_calls.clear();
    // 2 is non-zero but has bit 0 clear, so a routine that tested the whole word would free the
    // object here.
    EXPECT_EQ(CallThiscall(kDelete, object, {2}), object);
    EXPECT_TRUE(allocator_calls.empty());
}

// ---- the view frame's border ----

constexpr uint32_t kPrepare = 0x8d7b0, kRestore = 0x8d660, kSaved = 0x4483d8;

// Adds the owner, the factors and a view frame for the routines that shrink the frame by its
// margins and give it back. The factors are written into guest memory, so the expected numbers
// depend on the values set here.
struct BorderTest : Object2068Test {
    void SetUp() override {
        Object2068Test::SetUp();
        owner = AllocData(256);
        // The event carries the difference of these two doubles as a float. 13.5 - 10.25 = 3.25 is
        // exact in both formats, so its bits can be compared.
        WriteDouble(owner + 104, 10.25);
        WriteDouble(owner + 200, 13.5);
        WriteWords(object + 44, {owner});
        WriteWords(0x448708, {0x4E4D0708});
        WriteFloat(0x22a038, 0.125f);
        WriteFloat(0x247544, 0.5f);
        WriteFloat(0x247548, 0.25f);
        // The border grows with the count less one, so a count of 1 gives none.
        WriteWords(object + 1824, {1});
        WriteFloat(object + 1840, 0.0f);  // no margin fraction
        frame = AllocData(364);
        // 91 words make up the 364 bytes. Each gets its own value, so a word that is skipped or
        // copied to the wrong place shows up.
        for (uint32_t i = 0; i < 91; ++i) WriteWords(frame + 4 * i, {0xF0000000 + i});
        // From +168 on: width, height, left edge and top edge.
        WriteWords(frame + 168, {148, 100, 7, 9});
        Fake(0x83b70, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 ops.push_back({0x83b70, {c->ecx}});
                 // Changes a word that the save must already hold: comparing the saved copy with
                 // the untouched frame fails if the save is made after this call.
                 WriteWords(c->ecx + 200, {0xFF});  // the projection fills later fields
                 return 0u;
             }));
    }
    // The three words are, in order, the margin from the fraction, the vertical margin and the
    // horizontal one.
    std::vector<uint32_t> Margins() { return ReadWords(object + 1828, 3); }
    uint32_t owner = 0, frame = 0;
};

TEST_F(BorderTest, NoBorderKeepsTheFrameAndSavesIt) {
    const std::vector<uint32_t> before = ReadWords(frame, 91);
    CallThiscall(kPrepare, object, {frame});
    EXPECT_EQ(ReadWords(kSaved, 91), before);
    EXPECT_EQ(Margins(), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(ReadWords(frame + 168, 4), (std::vector<uint32_t>{148, 100, 7, 9}));
    auto event = Of(16);
    ASSERT_EQ(event.size(), 1u);
    EXPECT_EQ(Of(0x37290)[0].args, (std::vector<uint32_t>{object, 0x4E4D0708, 0}));
    EXPECT_EQ(event[0].args[3], FloatBits(float(13.5 - 10.25)));
    EXPECT_EQ(Of(0x83b70)[0].args[0], frame);
    // Given back: the size before the margins, kept as floats too.
    WriteWords(object + 1824, {3});
    // The second call saves again, and the frame now holds the 0xFF written by the first
    // projection. That is why the restored frame is compared with kSaved and not with before.
    CallThiscall(kPrepare, object, {frame});
    EXPECT_NE(ReadGuestU32(frame + 168), 148u);
    CallThiscall(kRestore, object, {frame});
    EXPECT_EQ(ReadWords(frame, 91), ReadWords(kSaved, 91));
    EXPECT_EQ(ReadGuestU32(frame + 168), 148u);
    // These floats keep the size from before the margins; with a count of 3 the frame itself had
    // been reduced from 148 by 100 to 76 by 50.
    EXPECT_EQ(BitsFloat(ReadGuestU32(object + 1848)), 148.0f);
    EXPECT_EQ(BitsFloat(ReadGuestU32(object + 1852)), 100.0f);
}

TEST_F(BorderTest, MarginsByCountAndFraction) {
    // size_edges follows from the margins: width and height lose twice the margin and the edges
    // move in by one. With a vertical 25 and a horizontal 36 this gives 76, 50, 43 and 34.
    // Negative values are written as wrapped unsigned words.
    struct Row {
        int32_t count;
        float fraction, count_factor;
        std::vector<uint32_t> margins, size_edges;
        float border = 0.5f;  // the border factor at 0x247544
    } rows[] = {
        // f = 2 * 0.25: vertical 0.5 * 100 * 0.5 = 25, horizontal 148 / 4 = 37 -> 36.
        {3, 0, 0.25f, {0, 25, 36}, {148 - 72, 100 - 50, 7 + 36, 9 + 25}},
        // A negative factor: vertical 0; horizontal -37 rounds down to -40.
        {3, 0, -0.25f, {0, 0, uint32_t(-40)}, {148 + 80, 100, uint32_t(7 - 40), 9}},
        // Another border factor: vertical 0.5 * 100 * 0.625 = 31.25 -> 31, horizontal
        // 0.5 * 148 * 0.625 = 46.25 -> 46 -> 44.
        {3, 0, 0.25f, {0, 31, 44}, {148 - 88, 100 - 62, 7 + 44, 9 + 31}, 0.625f},
        // The fraction alone: int(0.3 * 100) into +1828, the frame unchanged.
        {1, 0.3f, 0.25f, {30, 0, 0}, {148, 100, 7, 9}},
        // A fraction beyond 1 is limited by the height.
        {1, 2.5f, 0.25f, {100, 0, 0}, {148, 100, 7, 9}},
        // At the threshold exactly: nothing.
        {1, 0.125f, 0.25f, {0, 0, 0}, {148, 100, 7, 9}},
        // Just above it: 0.15625 * 100 = 15.625, to the nearest 16.
        {1, 0.15625f, 0.25f, {16, 0, 0}, {148, 100, 7, 9}},
    };
    for (const Row& r : rows) {
        // The size and edges are changed in place, so each row has to start from fresh ones or it
        // would shrink the result of the row before.
        WriteWords(frame + 168, {148, 100, 7, 9});
        WriteWords(object + 1824, {uint32_t(r.count)});
        WriteFloat(object + 1840, r.fraction);
        WriteFloat(0x247548, r.count_factor);
        WriteFloat(0x247544, r.border);
        CallThiscall(kPrepare, object, {frame});
        EXPECT_EQ(Margins(), r.margins) << r.count << " " << r.fraction << " " << r.count_factor;
        EXPECT_EQ(ReadWords(frame + 168, 4), r.size_edges) << r.count << " " << r.fraction;
    }
}

// ---- the script natives ----

constexpr uint32_t kKeyDown = 0x8d9f0, kSubmit = 0x8dd30, kSave = 0x8de00, kKeyByName = 0x8df00;

// Runs the script natives without a script: each parameter is a small function that a fake step
// routine calls to write the value the native asked for.
struct NativeTest : BorderTest {
    using Parameter = std::function<void(uint32_t)>;
    void SetUp() override {
        BorderTest::SetUp();
        // Name entries take 12 bytes from +684 and state bytes start at +3760. Entry 300 lies at
        // 684 + 3600 = 4284 and ends at 4296, inside the 4400 bytes but beyond the part zeroed
        // below.
        input = AllocData(4400);  // room past the key names for the unclamped index of key 300
        // The key names (empty strings) and the key states (every key up), as the input
        // device starts them.
        const std::vector<uint8_t> none(3760 + 256 - 684, 0);
        WriteBytes(input + 684, none.data(), none.size());
        WriteWords(owner + 88, {input});
        const uint32_t ivt = AllocData(4 * 64);
        WriteWords(input, {ivt});
        // Turns "keyN" into N and reports 1. Any other text gives 0 and leaves the output word
        // untouched. "key-3" is accepted too and yields -3 as an unsigned word.
        WriteWords(ivt + 120, {FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       const std::u16string t = ReadWideText(a[0]);
                       if (t.rfind(u"key", 0) != 0) return 0u;
                       WriteWords(a[1], {uint32_t(std::stoi(std::string(t.begin() + 3, t.end())))});
                       return 1u;
                   }))});
        script_object = AllocData(16);
        frame_record = AllocData(32);
        code = AllocData(16);
        result = AllocData(4);
        // Installed in the step table at index 0x33, the code byte that Run writes. Each step
        // takes the next parameter off the list; with none left it writes nothing.
        WriteWords(0x2f5b80 + 4 * 0x33, {FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       if (parameters.empty()) return 0u;
                       auto p = parameters.front();
                       parameters.erase(parameters.begin());
                       p(a[1]);
                       return 0u;
                   }))});
        WriteWideText(0x2298a8, u"");
        // Name look-ups in mode 0 (find only).
        Fake(0x33280, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // A mode other than 0 would fail here, on whichever native made the look-up.
                 EXPECT_EQ(a[1], 0u);
                 WriteGuestU32(c->ecx, NameOf(a[0]));
                 names.push_back({c->ecx, a[0]});
                 return c->ecx;
             }));
    }
    Parameter Text(std::u16string t) {
        return [this, t](uint32_t s) {
            const uint32_t data = AllocData(2 * uint32_t(t.size()) + 2);
            WriteWideText(data, t);
            // The count includes the terminator, so "say hi" has 7. For an empty text nothing is
            // written and the string stays as the native built it.
            if (!t.empty()) WriteWords(s, {data, uint32_t(t.size()) + 1, uint32_t(t.size()) + 1});
        };
    }
    Parameter Byte(uint32_t v) {
        // Writes a single byte, so the native may rely on no more than that byte of its local.
        return [v](uint32_t local) { WriteGuestU8(local, uint8_t(v)); };
    }
    Parameter Out(uint32_t variable) {
        // An output parameter is not written to the local: the step leaves the variable's address
        // in the global at 0x2c2ee8, and the native takes it from there.
        return [variable](uint32_t) { WriteGuestU32(0x2c2ee8, variable); };
    }
    uint32_t Run(uint32_t native, std::vector<Parameter> ps) {
        parameters = std::move(ps);
        // One code byte for each parameter and one more after them. The native has to move the
        // code pointer past them all, which is checked after the call.
        std::vector<uint8_t> bytes(parameters.size() + 1, 0x33);
        WriteBytes(code, bytes.data(), bytes.size());
        WriteWords(frame_record + 8, {script_object, code});
        // A marker that survives if the native writes no result; tests compare with it to tell "no
        // result" from a result of 0.
        WriteWords(result, {0x5E5E5E5E});
        CallThiscall(native, object, {frame_record, result});
        EXPECT_EQ(ReadGuestU32(frame_record + 12), code + uint32_t(bytes.size()));
        return ReadGuestU32(result);
    }
    uint32_t input = 0, script_object = 0, frame_record = 0, code = 0, result = 0;
    std::vector<Parameter> parameters;
};

TEST_F(NativeTest, KeyDownReadsTheStateByte) {
    WriteGuestU8(input + 3760 + 254, 1);
    WriteGuestU8(input + 3760 + 7, 9);
    // Keys above 253 read the byte of key 254, so 255 gives 1 although its own byte is 0. Key 7
    // holds 9 and gives 1: any non-zero state counts as down.
    for (auto [key, want] : {std::pair<uint32_t, uint32_t>{255, 1}, {254, 1}, {253, 0}, {7, 1}, {6, 0}})
        EXPECT_EQ(Run(kKeyDown, {Byte(key)}), want) << key;
    // A step that writes nothing: the key local starts at 0, whatever the stack held.
    WriteGuestU8(input + 3760, 1);
    for (uint32_t at = kStackTop - 0x400; at < kStackTop; at += 4) WriteGuestU32(at, 0x06060606);  // key 6 is up
    EXPECT_EQ(Run(kKeyDown, {[](uint32_t) {}}), 1u);
}

TEST_F(NativeTest, KeyByNameGivesTheNameAndTheState) {
    const uint32_t out = AllocData(4), key_names = input + 684;
    const uint32_t key_text = AllocData(16);
    WriteWideText(key_text, u"Tab");
    WriteWords(key_names + 12 * 9, {key_text, 4, 4});
    WriteGuestU8(input + 3760 + 9, 1);
    WriteWords(out, {0x0C0C0C0C});
    // An unknown key name leaves both the result and the output variable as they were.
    EXPECT_EQ(Run(kKeyByName, {Text(u"nothing"), Out(out)}), 0x5E5E5E5Eu);
    EXPECT_EQ(ReadGuestU32(out), 0x0C0C0C0Cu);
    EXPECT_EQ(Run(kKeyByName, {Text(u"key9"), Out(out)}), 1u);
    EXPECT_EQ(ReadGuestU32(out), NameOf(key_text));
    EXPECT_EQ(names.back().second, key_text);
    // A key without a name looks up the empty text; beyond 253 its state is key 254's. The
    // name index is not clamped: key 300's entry lies past the table, here one with no text.
    WriteWords(key_names + 12 * 300, {0x7E7E7E7E, 0, 0});
    WriteGuestU8(input + 3760 + 254, 1);
    EXPECT_EQ(Run(kKeyByName, {Text(u"key300"), Out(out)}), 1u);
    EXPECT_EQ(names.back().second, 0x2298a8u);
    // The result is key -3's, not the 1 stored for key 254, so the limit is compared as a signed
    // number: -3 does not count as a large one.
    EXPECT_EQ(Run(kKeyByName, {Text(u"key-3"), Out(0)}), 0u);
    // Key 253 reads its own state byte; only keys above it read key 254's.
    EXPECT_EQ(Run(kKeyByName, {Text(u"key253"), Out(out)}), 0u);
    // The two states are swapped, so 253 is checked against 254 both ways round.
    WriteGuestU8(input + 3760 + 253, 1);
    WriteGuestU8(input + 3760 + 254, 0);
    EXPECT_EQ(Run(kKeyByName, {Text(u"key253"), Out(out)}), 1u);
}

TEST_F(NativeTest, SubmitAndSaveText) {
    // The command receiver is part of the owner, at +44, not a pointer stored there. Its first
    // virtual gets the text and the output entry, and what it returns becomes the native's result.
    const uint32_t commands = owner + 44, cvt = AllocData(16);
    WriteWords(commands, {cvt});
    std::vector<uint32_t> got;
    WriteWords(cvt, {FakeAt(Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                   got = {c->ecx, a[0], a[1]};
                   return 0xA5A5u;
               }))});
    EXPECT_EQ(Run(kSubmit, {Text(u"")}), 0xA5A5u);
    EXPECT_EQ(got, (std::vector<uint32_t>{commands, 0x2298a8, object + 40}));
    Run(kSubmit, {Text(u"say hi")});
    EXPECT_EQ(ReadWideText(got[1]), u"say hi");
    // Emptied with its storage kept (count 0): still the empty text.
    const uint32_t stale = AllocData(16);
    WriteWideText(stale, u"old");
    // The count alone decides: with a count of 0 the data pointer is ignored although it still
    // points at "old".
    Run(kSubmit, {[this, stale](uint32_t s) { WriteWords(s, {stale, 0, 8}); }});
    EXPECT_EQ(got[1], 0x2298a8u);
    // A step that writes nothing leaves the string as the native cleared it: empty, over a
    // stack that held other words.
    for (uint32_t at = kStackTop - 0x400; at < kStackTop; at += 4) WriteGuestU32(at, 0xEEEEEEEE);
    Run(kSubmit, {[](uint32_t) {}});
    EXPECT_EQ(got[1], 0x2298a8u);
    std::vector<uint32_t> saved;
    Fake(0x31ff0, Cdecl(4, [&](GuestContext*, const std::vector<uint32_t>& a) {
             // The first argument is the address of the string, so its data pointer is read during
             // the call, while the native's local still exists.
             saved = {ReadGuestU32(a[0]), a[1], a[2], a[3]};
             return 0u;
         }));
    WriteWords(0x2961a4, {0xF11E0001});
    // Saving gives the script no result, so the marker stays in place.
    EXPECT_EQ(Run(kSave, {Text(u"note")}), 0x5E5E5E5Eu);
    ASSERT_EQ(saved.size(), 4u);
    EXPECT_EQ(ReadWideText(saved[0]), u"note");
    EXPECT_EQ((std::vector<uint32_t>{saved[1], saved[2], saved[3]}), (std::vector<uint32_t>{0x247628, 0xF11E0001, 0}));
}

}  // namespace TW_TEST_FILE_ID
