// object84_b (constructor, serialisation, the release of its actor and the offer along the
// handlers around it) and object84_c (serialisation through the engine's box and sphere
// serialisers, the box and sphere queries, the internal constructor), with the guarded
// routines' frames and funclets.
#include <cmath>
#include <cstring>
#include <random>

#include "bases_fixture.h"

namespace TW_TEST_FILE_ID {

// Guest addresses of the object84_b routines under test. The tests call them by address on objects
// laid out by hand in garbled guest memory, and watch their calls out through fakes put at callee
// addresses or in vtable slots, which append to seen. The same addresses serve as lower bounds
// when a recorded return address must lie inside the calling routine.
constexpr uint32_t kObject84BSerialize = 0xe2900, kObject84BConstruct = 0xe2980, kReleaseActor = 0xe29b0,
                   kRoute = 0xe2a50;
// The object84_c routines. kGetBoxEx takes one argument more than kGetBox, yet the tests expect
// the same result from both, so the box checks run over the two entries.
constexpr uint32_t kObject84CSerialize = 0xe2e80, kGetBox = 0xe2f10, kGetBoxEx = 0xe2ff0, kGetSphere = 0xe4190,
                   kInternalConstruct = 0xe4270;
// kRootRelease and kSqrt are callees that SetUp replaces with fakes. kBoxMargin is not a routine
// but the address of a float that the box queries read, so a test can change the margin by writing
// there.
constexpr uint32_t kRootRelease = 0x3b650, kBoxMargin = 0x22f1d4, kSqrt = 0x134a0;

// Adds to the shared fixture what the tests here have in common: a recording root release, a known
// box margin and a square root done by the host. A test that needs another margin or another fake
// overwrites these after SetUp has run.
struct Object84Test : BasesFixture {
    void SetUp() override {
        BasesFixture::SetUp();
        // The fake's odd return word lets the release test see that kReleaseActor hands back the
        // root release's eax unchanged.
        Fake(kRootRelease, Recording("root release", 0, [](GuestContext*, const std::vector<uint32_t>&) {
                 return 0x0D0E0F10u;
             }));
        WriteFloat(kBoxMargin, std::bit_cast<float>(0x3F8CCCCDu));  // 1.1, full mantissa
        // math_sqrt: the host library's root of its float argument, in st0.
        Fake(kSqrt, Cdecl(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // This entry is filled in by hand: self is 0 because a cdecl call has no object,
                 // and the return address is the word at esp. The last two fields come from the
                 // newest exception registration, which the first word at kpcr points to: its
                 // handler at +4 and its try level at +8.
                 seen.push_back({"sqrt", 0, ReadGuestU32(c->esp), a, ReadGuestU32(ReadGuestU32(kpcr) + 4),
                                 ReadGuestU32(ReadGuestU32(kpcr) + 8)});
                 // The result goes back on the x87 stack, so the 0 returned in eax means nothing.
                 // The root is taken in double; rounding it to float is left to the caller, as the
                 // sphere test's model does it.
                 guest::FpuPush(c, std::sqrt(static_cast<double>(std::bit_cast<float>(a[0]))));
                 return 0u;
             }));
    }
    // An actor at +508 of which lies a level, with the fields the queries read.
    uint32_t NewActor() {
        // The highest actor field used here is the word at +2576, ending at 2580, so 2600 bytes
        // hold it; 64 bytes hold the level's word at +56. The actor stays garbled apart from its
        // vtable and its level, so a test must write each other field it depends on.
        const uint32_t actor = Garbled(2600), level = AllocData(64);
        // Actor and level each get a Vtable() of their own. The route test puts different
        // recorders in slot 19 of several objects, which one shared table could not hold.
        WriteWords(actor, {Vtable()});
        WriteWords(level, {Vtable()});
        WriteWords(actor + 508, {level});
        return actor;
    }
    static float Float(uint32_t u) { return std::bit_cast<float>(u); }
};

// ---- object84_b ----

TEST_F(Object84Test, ConstructWritesTheRootThenTheThreeVtablesAndNothingElse) {
    // The object in the middle of a garbled block: nothing before or after it changes either.
    const uint32_t block = Garbled(192), o = block + 48;
    // The snapshot has to be taken before the call, since the expected block is this copy with
    // three words patched.
    std::vector<uint8_t> before(192);
    std::memcpy(before.data(), GuestPtr(block), 192);
    // The fake root constructor leaves its own vtable in the first word and returns junk. The
    // checks pass only if the constructor writes its vtable after the root has run and returns the
    // object instead of the root's eax.
    Fake(0x36b00, Recording("root construct", 0, [](GuestContext* c, const std::vector<uint32_t>&) {
             WriteGuestU32(c->ecx, 0x233088);
             return 0xBADu;
         }));
    EXPECT_EQ(CallThiscall(kObject84BConstruct, o), o);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].self, o);
    // The return address shows who made the call: it must lie after the constructor's start at
    // 0xe2980 and before kReleaseActor at 0xe29b0.
    EXPECT_GT(seen[0].return_address, kObject84BConstruct);
    EXPECT_LT(seen[0].return_address, kReleaseActor);
    // The object starts 48 bytes into the block, so the words at +0, +40 and +44 are patched at
    // block offsets 48, 88 and 92. Comparing the whole 192 bytes catches a stray write in front of
    // the object, inside it or behind it.
    std::vector<uint8_t> want = before;
    for (auto [offset, value] : {std::pair{0u, 0x245488u}, {40u, 0x245480u}, {44u, 0x24547cu}})
        std::memcpy(want.data() + 48 + offset, &value, 4);
    std::vector<uint8_t> got(192);
    std::memcpy(got.data(), GuestPtr(block), 192);
    EXPECT_EQ(got, want);
}

// The actor is let go only when the engine loop flag is non-zero and the object holds an actor at
// +48; the root release runs in each case. Every turn builds a new object, actor and level, so
// nothing carries over from the case before.
TEST_F(Object84Test, ReleaseLetsTheActorGoOnlyWhileTheEngineLoopRuns) {
    struct Case {
        uint32_t flag;
        bool with_actor;
        bool released;
    };
    // A flag set only in its top byte counts: the word is tested whole.
    const Case cases[] = {{0, true, false}, {0x01000000, true, true}, {0x00000100, false, false}, {1, true, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << k.flag << " actor " << k.with_actor);
        seen.clear();
        WriteWords(kEngineLoopFlag, {k.flag});
        const uint32_t o = Garbled(84), actor = NewActor(), level = ReadGuestU32(actor + 508);
        // The fake checks the state in the middle of the release: the actor's word at +2480 is
        // already 0 while the object still points at the actor. The order is therefore clear
        // +2480, call the level's slot 38, clear +48.
        SetSlot(level, 38, RecordingAt("level release", 2, [o, actor](GuestContext*, const std::vector<uint32_t>&) {
                    EXPECT_EQ(ReadGuestU32(actor + 2480), 0u);
                    EXPECT_EQ(ReadGuestU32(o + 48), actor);  // cleared only after the call
                    return 0u;
                }));
        // The garbled word at +2480 is kept so that the branch without a release can show that the
        // actor was not touched.
        const uint32_t field = k.with_actor ? actor : 0, stale2480 = ReadGuestU32(actor + 2480);
        WriteWords(o + 48, {field});
        EXPECT_EQ(CallThiscall(kReleaseActor, o), 0x0D0E0F10u);
        if (k.released) {
            EXPECT_EQ(Names(), (std::vector<std::string>{"level release", "root release"}));
            EXPECT_EQ(seen[0].self, level);
            EXPECT_EQ(seen[0].args, (std::vector<uint32_t>{actor, 1}));
            EXPECT_EQ(ReadGuestU32(o + 48), 0u);
            EXPECT_EQ(ReadGuestU32(actor + 2480), 0u);
        } else {
            EXPECT_EQ(Names(), std::vector<std::string>{"root release"});
            EXPECT_EQ(ReadGuestU32(o + 48), field);
            EXPECT_EQ(ReadGuestU32(actor + 2480), stale2480);
        }
        // The root release comes last in both branches, so back() finds it whether or not the
        // level was called first.
        EXPECT_EQ(seen.back().self, o);
        for (const Seen& s : seen) {
            EXPECT_GT(s.return_address, kReleaseActor);
            // 0xe2a1d is where this routine's rethrow funclet starts (see kFunclets), so the call
            // must come from the routine's main body.
            EXPECT_LT(s.return_address, 0xe2a1du);
        }
    }
}

// The offer: the level (R, Y), the world actor's handler, the +2576 handler, the actor, the
// +532 chain (each with (R, Y, actor)), the engine object's first part (R, Y); the first that
// returns non-zero ends it with 1.
TEST_F(Object84Test, RouteOffersTheRequestInOrderUntilOneAccepts) {
    // Two different non-zero words, so a swapped, dropped or zeroed argument shows in the recorded
    // calls.
    constexpr uint32_t kRequest = 0x5EC0E571, kReply = 0x0EE1E0E1;
    const uint32_t o = Garbled(84), actor = NewActor(), level = ReadGuestU32(actor + 508);
    const uint32_t world = Garbled(1800), world_handler = Garbled(64), handler2576 = Garbled(64),
                   engine = Garbled(64);
    uint32_t chain[3];
    std::string accepting;
    // Makes the reply for one recorder. It holds accepting by reference, so recorders planted once
    // follow the name each case sets, but keeps its own copy of what, which would otherwise dangle
    // after the factory returns.
    const auto answer = [&accepting](const std::string& what) {
        // A handler that accepts answers with a word whose low byte is 0.
        return [&accepting, what](GuestContext*, const std::vector<uint32_t>&) {
            return what == accepting ? 0x00000100u : 0u;
        };
    };
    // The engine object is asked through the part at +40, which has a vtable of its own; the
    // recorded self is therefore engine + 40 and not engine.
    for (uint32_t h : {world_handler, handler2576, engine + 40}) WriteWords(h, {Vtable()});
    SetSlot(level, 30, RecordingAt("level", 2, answer("level")));
    SetSlot(world_handler, 19, RecordingAt("world", 3, answer("world")));
    SetSlot(handler2576, 19, RecordingAt("2576", 3, answer("2576")));
    SetSlot(actor, 19, RecordingAt("actor", 3, answer("actor")));
    for (int i = 0; i < 3; ++i) {
        chain[i] = Garbled(600);
        WriteWords(chain[i], {Vtable()});
        SetSlot(chain[i], 19, RecordingAt("chain" + std::to_string(i), 3, answer("chain" + std::to_string(i))));
    }
    // Links chain0 to chain1 to chain2 and ends with 0. Without that last 0 the walk would go on
    // into the garbled word at +532 of chain2.
    for (int i = 0; i < 3; ++i) WriteWords(chain[i] + 532, {i < 2 ? chain[i + 1] : 0u});
    SetSlot(engine + 40, 0, RecordingAt("engine part", 2, answer("engine part")));
    WriteWords(level + 56, {engine});
    WriteWords(o + 48, {actor});
    // The cases share these objects and some of them zero a pointer, so the four links that a case
    // may cut are written again before each one.
    const auto reset = [&] {
        WriteWords(actor + 504, {world});
        WriteWords(world + 1724, {world_handler});
        WriteWords(actor + 2576, {handler2576});
        WriteWords(actor + 532, {chain[0]});
    };
    const std::vector<std::string> all{"level", "world", "2576", "actor", "chain0", "chain1", "chain2", "engine part"};
    struct Case {
        std::string accepting;
        std::function<void()> change;
        std::vector<std::string> asked;
    };
    // An accepting name cuts the list after itself: with chain1 accepting, six are asked and
    // chain2 and the engine part are not. The last four cases zero one pointer each and show that
    // a missing handler is passed over without ending the offer; a missing world and a world
    // without a handler drop the same one call.
    const Case cases[] = {
        {"", {}, all},
        {"engine part", {}, all},
        {"level", {}, {"level"}},
        {"chain1", {}, {"level", "world", "2576", "actor", "chain0", "chain1"}},
        {"world", {}, {"level", "world"}},
        {"", [&] { WriteWords(actor + 504, {0}); }, {"level", "2576", "actor", "chain0", "chain1", "chain2", "engine part"}},
        {"", [&] { WriteWords(world + 1724, {0}); }, {"level", "2576", "actor", "chain0", "chain1", "chain2", "engine part"}},
        {"", [&] { WriteWords(actor + 2576, {0}); }, {"level", "world", "actor", "chain0", "chain1", "chain2", "engine part"}},
        {"", [&] { WriteWords(actor + 532, {0}); }, {"level", "world", "2576", "actor", "engine part"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.accepting + " accepts; asked " + std::to_string(k.asked.size()));
        reset();
        if (k.change) k.change();
        accepting = k.accepting;
        seen.clear();
        // The routine is entered with o + 44, the place of the third vtable the constructor
        // writes, so the actor at o + 48 lies 4 bytes into what it receives. It answers exactly 1
        // although the accepting handler returned 0x100.
        EXPECT_EQ(CallThiscall(kRoute, o + 44, {kRequest, kReply}), k.accepting.empty() ? 0u : 1u);
        EXPECT_EQ(Names(), k.asked);
        for (const Seen& s : seen) {
            const bool two = s.what == "level" || s.what == "engine part";
            const std::vector<uint32_t> args =
                two ? std::vector<uint32_t>{kRequest, kReply} : std::vector<uint32_t>{kRequest, kReply, actor};
            EXPECT_EQ(s.args, args) << s.what;
            // The expected object follows from the recorder's name; for the chain the last
            // character is the index, so chain2 gives 2.
            const uint32_t self = s.what == "level" ? level : s.what == "world" ? world_handler
                                  : s.what == "2576"  ? handler2576
                                  : s.what == "actor" ? actor
                                  : s.what == "engine part" ? engine + 40
                                                            : chain[s.what.back() - '0'];
            EXPECT_EQ(s.self, self) << s.what;
            EXPECT_GT(s.return_address, kRoute);
            // 0xe2b5c is the start of this routine's rethrow funclet, the end of its main body.
            EXPECT_LT(s.return_address, 0xe2b5cu);
        }
    }
    // No actor: 0 and nobody asked.
    WriteWords(o + 48, {0});
    seen.clear();
    EXPECT_EQ(CallThiscall(kRoute, o + 44, {kRequest, kReply}), 0u);
    EXPECT_TRUE(seen.empty());
}

TEST_F(Object84Test, Object84BSerializeIsTheRootsPartAlone) {
    const uint32_t o = Garbled(84), archive = Archive(false);
    EXPECT_EQ(CallThiscall(kObject84BSerialize, o, {archive}), 0x5E0A11E5u);
    EXPECT_EQ(ops, (std::vector<ArchiveOp>{{kBaseOp, o, archive}}));
    EXPECT_TRUE(stream.empty());
}

// ---- object84_c ----

// The stream after the root's part: six box floats, the valid byte, the centre, and the
// radius only from version 62 on; loading a version-61 stream keeps the radius.
TEST_F(Object84Test, Object84CSerializeMovesTheBoxAndTheSphereByVersion) {
    // Ten different values that a float holds exactly, so a field moved to the wrong place in the
    // stream cannot pass for another.
    const std::vector<uint32_t> box{Bits(-1.5f), Bits(2.25f), Bits(-3.125f), Bits(4.0625f), Bits(5.03125f),
                                    Bits(6.015625f)};
    const std::vector<uint32_t> sphere{Bits(7.5f), Bits(-8.25f), Bits(9.125f), Bits(10.0625f)};
    for (int32_t version : {60, 61, 62, 63}) {
        SCOPED_TRACE(version);
        const bool radius = version >= 62;
        const uint32_t o = Garbled(96), archive = Archive(false);
        WriteWords(archive + 4, {static_cast<uint32_t>(version)});
        for (uint32_t i = 0; i < 6; ++i) WriteWords(o + 40 + 4 * i, {box[i]});
        // Just the low byte of the word at +64 is set. The three bytes beside it stay garbled and
        // must not reach the stream.
        WriteGuestU8(o + 64, 1);
        for (uint32_t i = 0; i < 4; ++i) WriteWords(o + 68 + 4 * i, {sphere[i]});
        CallThiscall(kObject84CSerialize, o, {archive});
        // The expected stream is 24 bytes of box, 1 valid byte and 12 bytes of centre, 37 in all;
        // from version 62 on the radius makes it 41.
        std::vector<uint8_t> want;
        for (uint32_t w : box) Put32(want, w);
        want.push_back(1);
        for (uint32_t i = 0; i < (radius ? 4u : 3u); ++i) Put32(want, sphere[i]);
        EXPECT_EQ(stream, want);
        ASSERT_FALSE(ops.empty());
        EXPECT_EQ(ops[0], (ArchiveOp{kBaseOp, o, archive}));
        // One operation for the root, seven for the box with its valid byte, then three or four
        // for the sphere: 11 in all below version 62 and 12 from there on.
        EXPECT_EQ(ops.size(), 1u + 7u + (radius ? 4u : 3u));

        // Load the same stream into a fresh object: the radius keeps its value below 62.
        const uint32_t into = Garbled(96), load = Archive(true);
        WriteWords(load + 4, {static_cast<uint32_t>(version)});
        // Both are read before the load. The valid byte is loaded as a single byte, so the upper
        // three bytes of its word must come through unchanged.
        const uint32_t old_radius = ReadGuestU32(into + 80), padding = ReadGuestU32(into + 64) & 0xFFFFFF00u;
        CallThiscall(kObject84CSerialize, into, {load});
        // The load must use up the stream exactly; reading a radius from a version 61 stream would
        // run past its end.
        EXPECT_EQ(cursor, want.size());
        EXPECT_EQ(ReadWords(into + 40, 6), box);
        EXPECT_EQ(ReadGuestU32(into + 64), padding | 1u);
        EXPECT_EQ(ReadWords(into + 68, 3), (std::vector<uint32_t>{sphere[0], sphere[1], sphere[2]}));
        EXPECT_EQ(ReadGuestU32(into + 80), radius ? sphere[3] : old_radius);
    }
}

// Without an actor the object's own 28 bytes, valid byte and padding included; nothing past them.
TEST_F(Object84Test, BoxWithoutAnActorIsTheObjectsOwnBox) {
    for (uint32_t entry : {kGetBox, kGetBoxEx}) {
        SCOPED_TRACE(testing::Message() << std::hex << entry);
        const uint32_t o = Garbled(96), result = AllocData(32);
        // The box takes seven words. The eighth holds a marker, so a copy that runs on past 28
        // bytes is seen.
        WriteWords(result, {0xCAFE0000, 0xCAFE0001, 0xCAFE0002, 0xCAFE0003, 0xCAFE0004, 0xCAFE0005, 0xCAFE0006,
                            0xCAFE0007});
        const uint32_t got = entry == kGetBox ? CallThiscall(entry, o, {result, 0})
                                              : CallThiscall(entry, o, {result, 0, 0x77777777});
        EXPECT_EQ(got, result);
        EXPECT_EQ(ReadWords(result, 7), ReadWords(o + 40, 7));
        EXPECT_EQ(ReadGuestU32(result + 28), 0xCAFE0007u);
    }
}

// With an actor: the extent r = radius + margin and h = height + margin rounded to float,
// then the corners location -/+ extent, valid 1, the padding beside the valid byte kept.
TEST_F(Object84Test, BoxAroundAnActorsCylinder) {
    const uint32_t o = Garbled(96), actor = NewActor(), result = AllocData(32);
    // Fills the result with markers, sets the cylinder in the actor (location at +620, radius at
    // +988, height at +992), calls one of the two entries and returns the six corner words after
    // checking the valid byte and the end marker.
    const auto run = [&](uint32_t entry, const float loc[3], float radius, float height) {
        WriteWords(result, {0xCAFE0000, 0xCAFE0001, 0xCAFE0002, 0xCAFE0003, 0xCAFE0004, 0xCAFE0005, 0xCAFE0006,
                            0xCAFE0007});
        for (int i = 0; i < 3; ++i) WriteFloat(actor + 620 + 4 * i, loc[i]);
        WriteFloat(actor + 988, radius);
        WriteFloat(actor + 992, height);
        const uint32_t got = entry == kGetBox ? CallThiscall(entry, o, {result, actor})
                                              : CallThiscall(entry, o, {result, actor, 0x77777777});
        EXPECT_EQ(got, result);
        // The word began as 0xCAFE0006; storing the single byte 1 over its low byte gives
        // 0xCAFE0001.
        EXPECT_EQ(ReadGuestU32(result + 24), 0xCAFE0001u);  // valid 1, the padding bytes kept
        EXPECT_EQ(ReadGuestU32(result + 28), 0xCAFE0007u);
        return ReadWords(result, 6);
    };
    // The image's 1.0: radius 10 and height 20 at the origin.
    WriteFloat(kBoxMargin, 1.0f);
    // With margin 1, radius 10 becomes 11 and height 20 becomes 21, so the corners are (-11, -11,
    // -21) and (11, 11, 21).
    const float origin[3] = {0, 0, 0};
    for (uint32_t entry : {kGetBox, kGetBoxEx})
        EXPECT_EQ(run(entry, origin, 10, 20), (std::vector<uint32_t>{Bits(-11), Bits(-11), Bits(-21), Bits(11),
                                                                     Bits(11), Bits(21)}));
    // Random full-mantissa inputs against the model, bit for bit.
    std::mt19937 rng(4221);
    // The seed is fixed, so a failing n can be run again with the same inputs.
    std::uniform_real_distribution<float> wide(-4096.0f, 4096.0f), small(0.0f, 300.0f);
    for (int n = 0; n < 3000; ++n) {
        const float margin = small(rng) / 64.0f + 0.5f;
        WriteFloat(kBoxMargin, margin);
        const float loc[3] = {wide(rng), wide(rng), wide(rng)};
        const float radius = small(rng), height = small(rng);
        // The model rounds each extent to float before using it. Adding location, radius and
        // margin in one wider sum could differ in the last bit, and the comparison is on bits.
        const float r = radius + margin, h = height + margin;
        const std::vector<uint32_t> want{Bits(loc[0] - r), Bits(loc[1] - r), Bits(loc[2] - h),
                                         Bits(loc[0] + r), Bits(loc[1] + r), Bits(loc[2] + h)};
        // Odd turns use kGetBoxEx and even ones kGetBox, so both entries meet random inputs.
        ASSERT_EQ(run(n % 2 ? kGetBoxEx : kGetBox, loc, radius, height), want) << n;
    }
}

// With an actor: its location as three words and the root of radius² + height², the sum
// taken in double and passed to the square root as a float; without one the object's sphere.
TEST_F(Object84Test, SphereAroundAnActorOrTheObjectsOwn) {
    const uint32_t o = Garbled(96), actor = NewActor(), result = AllocData(32);
    // The sphere is four words; the fifth marker must survive the call. A with of 0 asks for the
    // object's own sphere.
    const auto run = [&](uint32_t with) {
        WriteWords(result, {0xCAFE0000, 0xCAFE0001, 0xCAFE0002, 0xCAFE0003, 0xCAFE0004});
        EXPECT_EQ(CallThiscall(kGetSphere, o, {result, with, 0x77777777}), result);
        EXPECT_EQ(ReadGuestU32(result + 16), 0xCAFE0004u);
        return ReadWords(result, 4);
    };
    const std::vector<uint32_t> sphere = run(0);
    EXPECT_EQ(sphere, ReadWords(o + 68, 4));
    WriteWords(actor + 620, {0x7F800123, 0xFF800000, 0x00000001});  // copied as words, not as floats
    WriteFloat(actor + 988, 3);
    WriteFloat(actor + 992, 4);
    seen.clear();
    // 0x7F800123 is the pattern of a signalling NaN. Passing it through a floating-point load and
    // store could set its quiet bit and give 0x7FC00123, so equal bits show a copy by words.
    EXPECT_EQ(run(actor), (std::vector<uint32_t>{0x7F800123, 0xFF800000, 0x00000001, Bits(5)}));
    ASSERT_EQ(seen.size(), 1u);
    // 3² + 4² = 25 is what reaches the root, and its result 5 is the radius.
    EXPECT_EQ(seen[0].args, std::vector<uint32_t>{Bits(25)});
    EXPECT_GT(seen[0].return_address, kGetSphere);
    EXPECT_LT(seen[0].return_address, 0xe4208u);
    std::mt19937 rng(4222);
    std::uniform_real_distribution<float> value(-600.0f, 600.0f);
    for (int n = 0; n < 3000; ++n) {
        const float radius = value(rng), height = value(rng);
        WriteFloat(actor + 988, radius);
        WriteFloat(actor + 992, height);
        const double r = radius, h = height;
        // The rounding steps must match the routine's: squares and sum in double, the sum rounded
        // to float for the call, the root in double, and that rounded to float when stored.
        const float argument = static_cast<float>(r * r + h * h);
        const float want = static_cast<float>(std::sqrt(static_cast<double>(argument)));
        ASSERT_EQ(run(actor)[3], Bits(want)) << n;
    }
}

TEST_F(Object84Test, InternalConstructorBuildsAnObject84COnlyOnAPlace) {
    const uint32_t place = Garbled(96);
    EXPECT_EQ(CallCdecl(kInternalConstruct, {place}), place);
    EXPECT_EQ(ReadGuestU32(place), 0x23ea78u);
    EXPECT_EQ(ReadWords(place + 40, 6), std::vector<uint32_t>(6, 0));
    EXPECT_EQ(ReadGuestU8(place + 64), 0u);
    EXPECT_EQ(ReadWords(place + 68, 4), std::vector<uint32_t>(4, 0));
    // A null place: nothing constructed, eax as it was.
    seen.clear();
    // Records the root constructor, so the empty seen below proves that a null place never gets as
    // far as construction.
    Fake(0x36b00, Recording("root construct", 0));
    PrepareCall({0});
    // The call is made by hand because eax has to be set before entry, to show that the routine
    // leaves it alone.
    ctx.eax = 0x0EA0EA0E;
    LookupGuestFunction(kInternalConstruct)(&ctx);
    EXPECT_EQ(ctx.eax, 0x0EA0EA0Eu);
    // The return address has been popped but the one argument has not: in a cdecl call the caller
    // removes it.
    EXPECT_EQ(ctx.esp, kStackTop - 4);
    EXPECT_TRUE(seen.empty());
}

// ---- guards ----

// Each guarded routine runs its callee under its own handler at try level 0.
TEST_F(Object84Test, GuardedRoutinesRunUnderTheirHandlers) {
    const uint32_t o = Garbled(96), actor = NewActor(), result = AllocData(32);
    // The level accepts at once, so the route stops there and does not follow the actor's garbled
    // pointers at +504, +532 and +2576.
    SetSlot(ReadGuestU32(actor + 508), 30, RecordingAt("level", 2, [](GuestContext*, const std::vector<uint32_t>&) {
                return 1u;
            }));
    struct Row {
        const char* what;
        uint32_t handler;
        std::function<void()> run;
    };
    // Each row names a callee, the handler that must be in force while it runs, and the call that
    // reaches it. The root release row runs while o + 48 is still garbled, so it needs the engine
    // loop flag to be 0; with the flag set the routine would take that word for an actor.
    const Row rows[] = {
        {"serialize base", 0x1a2810, [&] { CallThiscall(kObject84BSerialize, o, {Archive(false)}); }},
        {"root release", 0x1a2820, [&] { CallThiscall(kReleaseActor, o); }},
        {"level", 0x1a2830, [&] {
             WriteWords(o + 48, {actor});
             CallThiscall(kRoute, o + 44, {1, 2});
         }},
        {"serialize base", 0x1a2860, [&] { CallThiscall(kObject84CSerialize, o, {Archive(false)}); }},
        {"sqrt", 0x1a28a0, [&] { CallThiscall(kGetSphere, o, {result, actor, 0}); }},
    };
    for (const Row& row : rows) {
        seen.clear();
        row.run();
        ASSERT_FALSE(seen.empty()) << row.what;
        // A run may record more than the wanted call, so the row's callee is looked for at the
        // front and otherwise taken from the back.
        const Seen& s = seen.front().what == row.what ? seen.front() : seen.back();
        EXPECT_EQ(s.what, row.what);
        EXPECT_EQ(s.handler, row.handler) << row.what;
        EXPECT_EQ(s.try_level, 0u) << row.what;
    }
}

// Addresses of one guarded routine's two exception funclets and of the text that names the
// routine.
struct Funclets {
    uint32_t rethrow, unwind, name;
};
// Five rows for the five guarded routines, in the order of the handler table above. The first
// address of a row is also the end of that routine's main body, which the return address checks
// use as their upper bound.
constexpr Funclets kFunclets[] = {{0xe2944, 0xe2958, 0x2505ac}, {0xe2a1d, 0xe2a31, 0x2505d4},
                                  {0xe2b5c, 0xe2b70, 0x2505f8}, {0xe2ee0, 0xe2ef4, 0x250650},
                                  {0xe4208, 0xe421c, 0x250728}};

TEST_F(Object84Test, FuncletsRethrowTheTextOrAddTheName) {
    for (const Funclets& f : kFunclets) ExpectPlainFunclets(f.rethrow, f.unwind, f.name);
}

}  // namespace TW_TEST_FILE_ID
