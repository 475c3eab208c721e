// The controlled actor's script natives and polls: the countdown, attached-object, route
// and level-record natives, the slope pitch, the timed route searches, the move and turn
// commands with the move-toward step, the move to an actor, the awaits, the text and
// vector natives and the event report. Natives run through a script frame whose table
// handlers write scripted values. The vector helpers, the class test, the casts, the
// float minimum, the runtime's truncation, the counted strings and the host guard are
// the real ones; the other subsystems' routines are recording fakes. The references
// below follow the routines' descriptions at their rounding points (vectors f32 per
// step, scalar terms double until stored or pushed).
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>

#include "engine/engine_object/class_fixture.h"
#include "runtime/instructions.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

using Args = std::vector<uint32_t>;

// The copy through memcpy keeps the exact bits, so a NaN's payload and the sign of a zero survive.
// The tests compare these words instead of floats: a float comparison would take -0 for 0 and
// could not match a NaN with itself. Example: Bits(2.5f) is 0x40200000.
uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
// The inverse of Bits. Float(0x3F800000) is 1.0f, which the move tests use as the speed a native
// falls back on when the script leaves that parameter out.
float Float(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
// Marks one rounding from double to float. The references keep scalar terms in double and call
// this just where the routine stores or pushes a float, so adding, dropping or moving a call
// changes the last bit of a result, and the tests compare whole words.
float F32(double v) { return static_cast<float>(v); }
// The time-stamp counter of a test with the timing switch on: each reading moves on.
uint64_t stamp = 0;

// The routines.
constexpr uint32_t kCancel = 0xc21f0, kStart = 0xc2230, kDestinationPoll = 0xc2260, kFlag2148Poll = 0xc2330,
                   kClear = 0xc2350, kTrigger = 0xc2370, kFlag176 = 0xc2450, kValue180 = 0xc2500, kSetup = 0xc2530,
                   kReset = 0xc2700, kScored = 0xc2980, kSlot52Flagged = 0xc2af0, kRecord28 = 0xc2cc0,
                   kCountdownPoll = 0xc2e10, kSlot51 = 0xc2ea0;
// kSlopeRising lies inside the routine that starts at kSlope: it is a second entry, which a test
// calls with a frame laid out by hand. The same holds for kToPointStep, kMoveFacingTimer,
// kTurnTowardBranch, kZoneTest, kAwait3992Exit, kAwaitFloatOwn and kAwaitFlagCasts below.
constexpr uint32_t kSlope = 0xc2f20, kSlopeRising = 0xc32c8;
// kToPointStep is 0x19 bytes into kToPoint, at the call that reads the first parameter. Entering
// there needs the registers, the locals and the two arguments of that call already in place.
constexpr uint32_t kToPoint = 0xc3560, kToPointStep = 0xc3579, kToActor = 0xc36b0, kNearNode = 0xc3800,
                   kNodesReset = 0xc38c0;
constexpr uint32_t kSlot52Query = 0xc3940, kMovePoint = 0xc3990, kMoveFacing = 0xc3ae0, kMoveFacingTimer = 0xc3b94,
                   kMoveToward = 0xc3c10, kMoveTowardPoll = 0xc3d50, kTurnToward = 0xc3e20,
                   kTurnTowardBranch = 0xc3e85, kTurnTowardPoll = 0xc3f20, kTurnPoint = 0xc3ff0,
                   kTurnPointPoll = 0xc40d0, kMoveStepNative = 0xc4170, kTurnStepNative = 0xc41f0;
constexpr uint32_t kStep = 0xc4240;
constexpr uint32_t kMoveToActor = 0xcb660, kMoveToActorPoll = 0xcb840, kZoneTest = 0xcba43;
constexpr uint32_t kStoreFlagged = 0xc73c0, kCast3992 = 0xc7820, kAdjusted = 0xc8220, kAwait3992 = 0xc8a20,
                   kAwait3992Exit = 0xc8ae2, kAwait3992Poll = 0xc8b20, kTextSet = 0xc8b50, kTextGet = 0xc8c40;
constexpr uint32_t kAwaitFloat = 0xccbe0, kAwaitFloatOwn = 0xccc80, kAwaitFloatPoll = 0xcccf0, kAwaitFlag = 0xccd30,
                   kAwaitFlagCasts = 0xccd80, kAwaitFlagPoll = 0xcce30;
constexpr uint32_t kReport = 0xcd100, kReportNative = 0xcd7a0;
// Stand-ins.
constexpr uint32_t kFindFunction = 0x37290, kIsProbing = 0x35e50, kMemberCast = 0x5bb00, kSqrt = 0x134a0,
                   kFromRotator = 0x1cce0, kNormalize = 0x2e7e0, kSendEvent = 0x69b80, kToPointQuery = 0x5bd90,
                   kToActorQuery = 0x5c200, kBestRated = 0x5c6e0, kNodesResetAt = 0xea6e0, kNearFind = 0xea780,
                   kKeysGenerate = 0x808d0, kPlaybackReset = 0x7f450, kLogEvent = 0x2f8b0, kMoveTimer = 0xc22a0,
                   kReaches = 0xc4900, kNotify = 0xc27d0, kVectorAdjust = 0xc5120, kConstructText = 0x114a0;
// kNativeTable holds one 4-byte handler address per script byte, so the handler of byte 0x41 is at
// kNativeTable + 0x104. kOutParam is where a handler leaves the address of the variable its
// parameter names. kTiming is the switch for the time-stamp counters, and kLogGlobal holds the
// pointer to the log device.
constexpr uint32_t kNativeTable = 0x2f5b80, kOutParam = 0x2c2ee8, kTiming = 0x2c5180, kLogGlobal = 0x296190;
// Guest words that hold pointers to class records, not the records themselves. A test that stores
// 0 in one makes the next class test go through registering and linking the class first.
constexpr uint32_t kG2148 = 0x448bb8, kG3428 = 0x448bc0, kG1304 = 0x447fbc, kG3992 = 0x44802c;
constexpr uint32_t kHostGuard = 0x10fe8, kLocationFormat = 0x22f488;

// The image's constants: full mantissas, one value per address.
constexpr float kTol = 0.0031415926f, kOne = 1.0173913f, kHalf = 0.4871795f, kDrop = 1.8461539f,
                kRise = 2.3913043f, kVert = 7.3170733f, kClimb = 1.2658228f, kReachMargin = 13.714286f,
                kRate = 3.1707318f, kBand = 4.4444447f, kBend = 0.7368421f, kMid = 0.61904764f, kClose = 93.33333f,
                kCap = 2.8571429f, kForward = 0.3529412f, kStepLimit = 0.8235294f, kStale = 5.882353f;
// These four are doubles in the image and are written with WriteDouble. The ones above are floats,
// widened when a reference uses them, so changing the type of either kind changes the arithmetic
// and the number of image bytes written.
constexpr double kNear = 0.4615384615384616, kFactor = 1.0869565217391304, kSlow = 0.0645161290322581,
                 kEndThreshold = 0.0909090909090909;
// Three different indexes, so a logged lookup shows which event was meant. The lookup fake answers
// 0xF0000000 plus the index, and the event call must then carry that answer: 911 gives 0xF000038F.
constexpr uint32_t kMoveEventIndex = 911, kNotifyEventIndex = 912, kCountdownEventIndex = 913;

// The direction the rotator fake gives: a distinct function of the three words.
std::array<float, 3> DirectionOf(uint32_t pitch, uint32_t yaw, uint32_t roll) {
    // The low 16 bits of each word count as signed, and the upper half of yaw adds a term of its
    // own to z, so a caller that truncates yaw is caught. Example: yaw 0x0001A000 has the low half
    // -24576, so x is 0.61 - 0.270336 = 0.339664, and its upper half 1 adds 0.001 to z.
    return {F32(0.61 + static_cast<int16_t>(yaw) * 1.1e-5), F32(-0.33 + static_cast<int16_t>(pitch) * 1.3e-5),
            F32(0.27 + static_cast<int16_t>(roll) * 0.7e-5 + (yaw >> 16) * 1e-3)};
}

// Holds a small guest world: the image constants, a class tree, one vtable shared by the actors, a
// world actor and a level. A test makes actors with NewActor, scripts the answers through the
// fields at the end, runs a routine with RunNative, RunPoll, CallThiscall or EntryFrame, and
// compares guest memory and the call log with a reference.
struct ActorCommandNativesTest : ClassFixture {
    void SetUp() override {
        ClassFixture::SetUp();
        // The class globals get their records further down, while the timing switch stays 0. With
        // the switch off the counters drop by exactly 34 per timed call, which is what most tests
        // expect; a test that turns it on must set it back to 0.
        for (uint32_t g : {kG2148, kG3428, kG1304, kG3992, kTiming}) WriteWords(g, {0});
        const std::pair<uint32_t, float> floats[] = {
            {0x22a038, kTol},  {0x22f1d4, kOne},  {0x22f334, kHalf},  {0x22f338, kDrop},       {0x23d978, kRise},
            {0x23dfc0, kVert}, {0x23e390, kClimb}, {0x23e8a4, kReachMargin}, {0x23fc60, kRate}, {0x2455a4, kBand},
            {0x247548, kBend}, {0x24cfe8, kMid},  {0x24ea74, kClose}, {0x24eaf0, kCap},        {0x24ed08, kForward},
            {0x24ed0c, kStepLimit}, {0x24f6b4, kStale}};
        for (const auto& [a, v] : floats) WriteFloat(a, v);
        WriteDouble(0x245018, kNear);
        WriteDouble(0x24ea78, kFactor);
        WriteDouble(0x24ed38, kSlow);
        WriteDouble(0x237e68, kEndThreshold);
        // The event indexes are read from guest memory, so the routines must load them from these
        // addresses for the logged lookups to match.
        WriteWords(0x44858c, {kMoveEventIndex});
        WriteWords(0x448620, {kNotifyEventIndex});
        WriteWords(0x448650, {kCountdownEventIndex});
        for (uint32_t t : {0x24eb48u, 0x22f488u, 0x24ed10u, 0x24ef28u, 0x24eaf8u, 0x24ebb0u, 0x24ec00u, 0x24ec4cu,
                           0x24ec88u, 0x24f1a0u, 0x24f1d4u, 0x24f214u, 0x24f5a8u, 0x24f5e0u, 0x24f680u, 0x229bfcu,
                           0x229c20u, 0x229994u})
            WriteText(t, "text" + std::to_string(t));
        WriteWideText(0x2298a8, u"");
        // Classes: base <- 2148 <- 2480 <- 3428; actor1304, actor3992 and a stranger on the base.
        base_class = Record(0, 0);
        // The second argument of Record is the parent. A class test follows these links, so an
        // actor of class2480 or class3428 also passes as class2148, whereas stranger_class and
        // class1304 hang directly on the base and fail that test.
        class2148 = Record(0, base_class);
        class2480 = Record(0, class2148);
        class3428 = Record(0, class2480);
        class1304 = Record(0, base_class);
        class3992 = Record(0, class2148);
        stranger_class = Record(0, base_class);
        WriteWords(kG2148, {class2148});
        WriteWords(kG3428, {class3428});
        WriteWords(kG1304, {class1304});
        WriteWords(kG3992, {class3992});
        InstallFakes();
        actor_vtable = AllocData(256);
        // Each slot first gets a recognisable bad address, for example 0xDEAD0007 for slot 7, so a
        // call through a slot that has no fake is easy to identify. InstallActorSlots then
        // overwrites the slots in use and must therefore run after this loop.
        for (uint32_t i = 0; i < 64; ++i) WriteWords(actor_vtable + 4 * i, {0xDEAD0000 + i});
        InstallActorSlots();
        world = AllocData(1848);
        WriteWords(world + 1680, {0x7E7E7E00});  // the world state 0 in a garbled word
        WriteWords(world + 1732, {0});           // no controlled actors listed
        // The level has to exist before the first NewActor, because each actor stores the level's
        // address at +508. It takes the world actor as element 0 of its actor array, so the world
        // is allocated first.
        level = NewLevel(world);
        log_device = AllocData(16);
        WriteWords(kLogGlobal, {log_device});
    }

    // ---- the fakes ----
    void InstallFakes() {
        // The answer encodes the index that was asked for. A test can then check that the event
        // call in slot 4 receives the function just looked up and not some other value.
        Fake(kFindFunction, Stdcall(2, [this](GuestContext* c, const Args& a) {
                 log.push_back({kFindFunction, c->ecx, a[0], a[1]});
                 return 0xF0000000u + a[0];
             }));
        // The positive answer 0x700 has a zero low byte. A caller that tests only the low byte
        // instead of the whole word would take it for no. The kReaches fake answers 0x300 for the
        // same effect.
        Fake(kIsProbing, Stdcall(1, [this](GuestContext* c, const Args& a) {
                 log.push_back({kIsProbing, c->ecx, a[0]});
                 return probes.count({c->ecx, a[0]}) ? 0x700u : 0u;
             }));
        // Follows +40 of the receiver to an array and returns its first element. With the level
        // from NewLevel as receiver that element is the world actor.
        Fake(kMemberCast, Stdcall(0, [](GuestContext* c, const Args&) {
                 return ReadGuestU32(ReadGuestU32(c->ecx + 40));
             }));
        // Written by hand because the result goes back on the FPU stack, not in eax. The argument
        // is one float on the stack, and only the return address is popped here, so the caller
        // removes the argument.
        Fake(kSqrt, [this](GuestContext* c) {
            sqrt_args.push_back(ReadGuestU32(c->esp + 4));
            guest::FpuPush(c, std::sqrt(static_cast<double>(Float(ReadGuestU32(c->esp + 4)))));
            c->esp += 4;
        });
        // Logs the three rotator words as read at the call and writes a direction computed from
        // them. The 12-byte result must lie wholly at or above esp + 8 or wholly at or below esp -
        // 0x70, otherwise the real callee's own frame would overlap it.
        Fake(kFromRotator, Stdcall(1, [this](GuestContext* c, const Args& a) {
                 const Args r = ReadWords(c->ecx, 3);
                 log.push_back({kFromRotator, c->ecx, r[0], r[1], r[2]});
                 // The result lies in the caller's frame: not over this call's return and
                 // argument, nor in the frame the real routine builds below them.
                 EXPECT_FALSE(a[0] < c->esp + 8 && a[0] + 12 > c->esp - 0x70) << std::hex << a[0];
                 const auto d = DirectionOf(r[0], r[1], r[2]);
                 WriteWords(a[0], {Bits(d[0]), Bits(d[1]), Bits(d[2])});
                 return a[0];
             }));
        // The normalisation: a distinct scaling of the vector (it records what it got).
        Fake(kNormalize, Stdcall(1, [this](GuestContext* c, const Args& a) {
                 // The factor 0.5625 is 9/16, exact in binary, and does not give unit length. A
                 // routine that normalised the vector by itself would therefore end with different
                 // figures. Example: 10.5 becomes 5.90625.
                 const Args v = ReadWords(c->ecx, 3);
                 log.push_back({kNormalize, c->ecx, v[0], v[1], v[2]});
                 for (uint32_t i = 0; i < 3; ++i) WriteGuestU32(a[0] + 4 * i, Bits(Float(v[i]) * 0.5625f));
                 return a[0];
             }));
        Fake(kSendEvent, Stdcall(1, [this](GuestContext* c, const Args& a) {
                 log.push_back({kSendEvent, c->ecx, a[0]});
                 return 0u;
             }));
        // Builds a route fake. `kind` tags the log row, `count` is the number of stack arguments
        // to pop, and `out_at` is the index of the argument that points at the caller's node
        // local. For kToPointQuery that is the fifth of six. With route_writes_out false the local
        // stays untouched, which shows whether the caller had cleared it.
        auto route = [this](uint32_t kind, int count, int out_at) {
            return Stdcall(count, [this, kind, out_at](GuestContext* c, const Args& a) {
                Args e{kind, c->ecx};
                e.insert(e.end(), a.begin(), a.end());
                log.push_back(e);
                NoteGuard(c);
                if (route_writes_out) WriteGuestU32(a[out_at], route_out);
                return route_answer;
            });
        };
        Fake(kToPointQuery, route(kToPointQuery, 6, 4));
        Fake(kToActorQuery, route(kToActorQuery, 4, 2));
        Fake(kNearFind, route(kNearFind, 1, 0));
        Fake(kNodesResetAt, Stdcall(0, [this](GuestContext* c, const Args&) {
                 log.push_back({kNodesResetAt, c->ecx});
                 return 0u;
             }));
        // Written by hand because the score returns as a double on the FPU stack. The callee
        // removes its four arguments as well, so esp rises by 4 for the return address and 16 for
        // the arguments.
        Fake(kBestRated, [this](GuestContext* c) {
            const Args a = ReadWords(c->esp + 4, 4);
            log.push_back({kBestRated, c->ecx, a[0], a[1], a[2], a[3]});
            NoteGuard(c);
            if (route_writes_out) WriteGuestU32(a[0], route_out);
            guest::FpuPush(c, best_score);
            c->esp += 4 + 16;
        });
        Fake(kKeysGenerate, Stdcall(1, [this](GuestContext* c, const Args& a) {
                 log.push_back({kKeysGenerate, c->ecx, a[0]});
                 NoteGuard(c);
                 return 0u;
             }));
        Fake(kPlaybackReset, Stdcall(0, [this](GuestContext* c, const Args&) {
                 log.push_back({kPlaybackReset, c->ecx});
                 NoteGuard(c);
                 return c->ecx;
             }));
        Fake(kLogEvent, Cdecl(3, [this](GuestContext*, const Args& a) {
                 log.push_back({kLogEvent, a[0], a[1], a[2]});
                 return 0u;
             }));
        // The fourth logged value is the word at esp, the return address. It tells where the call
        // came from, which the entry test for kMoveFacingTimer uses.
        Fake(kMoveTimer, Stdcall(1, [this](GuestContext* c, const Args& a) {
                 log.push_back({kMoveTimer, c->ecx, a[0], ReadGuestU32(c->esp)});
                 return 0u;
             }));
        Fake(kReaches, Stdcall(5, [this](GuestContext* c, const Args& a) {
                 log.push_back({kReaches, c->ecx, a[0], a[1], a[2], a[3], a[4]});
                 NoteGuard(c);
                 return reached.count(c->ecx) ? 0x300u : 0u;
             }));
        Fake(kNotify, Stdcall(2, [this](GuestContext* c, const Args& a) {
                 log.push_back({kNotify, c->ecx, a[0], a[1]});
                 return 0u;
             }));
        // The launch velocity: V's x and y from the point and V's z (recorded as it came).
        Fake(kVectorAdjust, Stdcall(4, [this](GuestContext* c, const Args& a) {
                 // V is copied before it is written, so the new y uses the old x. Both results
                 // depend on the point and on the incoming velocity. Example: the point (101, 202)
                 // with V = (1.5, -2.5, 40.25) gives x = 75.75 + 40.25 = 116 and y = 252.5 - 1.5 =
                 // 251, while z stays.
                 const Args v = ReadWords(a[3], 3);
                 log.push_back({kVectorAdjust, c->ecx, a[0], a[1], a[2], a[3], v[0], v[1], v[2]});
                 WriteGuestU32(a[3], Bits(Float(a[0]) * 0.75f + Float(v[2])));
                 WriteGuestU32(a[3] + 4, Bits(Float(a[1]) * 1.25f - Float(v[0])));
                 return 0u;
             }));
    }
    // Slots of every actor: 4 the event call, 49 the move, 50 the turn, 51 and 52 queries.
    // The move and turn record the point they are given as it is at the call.
    void InstallActorSlots() {
        // A slot number times 4 is its offset in the vtable: slot 4 is at +16, 49 at +196, 50 at
        // +200, 51 at +204 and 52 at +208.
        WriteWords(actor_vtable + 16, {FakeAt(Stdcall(3, [this](GuestContext* c, const Args& a) {
                       log.push_back({4, c->ecx, a[0], a[1], a[2]});
                       return 0xE7E70000u;
                   }))});
        // The stack below esp is overwritten before the point is read, so a point kept in freed
        // stack would show up as garbage in the log. The row is pushed before move_hook runs; it
        // therefore holds the values the move was given, not those the hook leaves behind.
        WriteWords(actor_vtable + 196, {FakeAt(Stdcall(3, [this](GuestContext* c, const Args& a) {
                       UseCalleeFrame(c);
                       const Args p = ReadWords(a[0], 3);
                       log.push_back({49, c->ecx, a[0], a[1], a[2], p[0], p[1], p[2]});
                       if (move_hook) move_hook(c);
                       return move_answer;
                   }))});
        WriteWords(actor_vtable + 200, {FakeAt(Stdcall(2, [this](GuestContext* c, const Args& a) {
                       UseCalleeFrame(c);
                       const Args p = ReadWords(a[0], 3);
                       log.push_back({50, c->ecx, a[0], a[1], p[0], p[1], p[2]});
                       return turn_answer;
                   }))});
        // Logs the level's counter at +4388 as it stands during the call. That shows the first
        // half of the timing, the subtraction made before the query, separately from the second
        // half made after it.
        WriteWords(actor_vtable + 204, {FakeAt(Stdcall(0, [this](GuestContext* c, const Args&) {
                       log.push_back({51, c->ecx, ReadGuestU32(level + 4388)});
                       return 0x51510051u;
                   }))});
        WriteWords(actor_vtable + 208, {FakeAt(Stdcall(2, [this](GuestContext* c, const Args& a) {
                       log.push_back({52, c->ecx, a[0], a[1]});
                       return 0x52520000u ^ a[0];
                   }))});
    }
    // The innermost guard registration while a fake runs: {handler, name, format, object}.
    void NoteGuard(GuestContext* c) {
        // The first word at fs_base is the head of the exception registration chain, and
        // 0xFFFFFFFF marks its end. A registration starts with the link to the previous one, so
        // the four words wanted begin at r + 4. With no registration the result is an empty list,
        // which the guard test expects from routines that run without a guard.
        const uint32_t r = ReadGuestU32(c->fs_base);
        last_guard = r == 0xFFFFFFFF ? Args{} : ReadWords(r + 4, 4);
    }

    // ---- guest records ----
    uint32_t NewActor(uint32_t cls, uint32_t size = 3428) {
        // The pending code is kept not in the actor but in a separate frame that the actor points
        // to from +12; the code is at +36 of that frame. The words on both sides of it are
        // garbage, so a test can see a write that misses. An actor of class3992 needs the larger
        // size passed in.
        const uint32_t a = AllocData(size), frame = AllocData(48);
        WriteWords(frame + 32, {0x5A5A5A5A, 0x0BADC0DE, 0x5A5A5A5A});  // the pending word between garbage
        WriteWords(a, {actor_vtable});
        WriteWords(a + 12, {frame});
        WriteWords(a + 36, {cls});
        WriteWords(a + 508, {level});
        // Garbage beside the byte fields: the movement mode, the flag bytes +1880, +2148, +2484.
        for (uint32_t at : {452u, 1880u, 2148u, 2484u}) WriteWords(a + at, {0xA5C3E100});
        WriteWords(a + 524, {0});    // no report owner
        WriteWords(a + 1172, {0});   // no move target
        WriteWords(a + 1524, {0});   // the last of the world's controlled list, when linked
        return a;
    }
    // Goes through the actor's frame pointer at +12, as the natives and polls do, so it stays
    // right if a test gives the actor another frame.
    uint32_t Pending(uint32_t actor) { return ReadGuestU32(ReadGuestU32(actor + 12) + 36); }
    void SetPending(uint32_t actor, uint32_t code) { WriteGuestU32(ReadGuestU32(actor + 12) + 36, code); }
    // A level whose actor array's element 0 is the world actor; slot 48 is a line check
    // that takes its times from `check_times` (1.0625 when none is left). It logs {48,
    // level, its nine arguments, the start, the end, the record's eleven words}.
    uint32_t NewLevel(uint32_t world_actor) {
        // Puts the world actor behind two pointers, level + 40 to the array and array[0] to the
        // actor, and installs the line check as slot 48 at +192 of the level's own vtable. Actors
        // made later point to this level from +508.
        const uint32_t l = AllocData(4424), array = AllocData(16), vtable = AllocData(256);
        WriteWords(array, {world_actor});
        WriteWords(l, {vtable});
        WriteWords(l + 40, {array});
        WriteWords(vtable + 192, {FakeAt(Stdcall(9, [this](GuestContext* c, const Args& a) {
                       UseCalleeFrame(c);
                       Args e{48, c->ecx};
                       e.insert(e.end(), a.begin(), a.end());
                       // The end point is argument 2 and the start is argument 3, but the start is
                       // logged first. In a row the nine arguments are entries 2 to 10, the start
                       // 11 to 13, the end 14 to 16 and the record 17 to 27.
                       // SlopePitchTest::Expect depends on these positions.
                       for (uint32_t p : {a[3], a[2]})
                           for (uint32_t w : ReadWords(p, 3)) e.push_back(w);
                       for (uint32_t w : ReadWords(a[0], 11)) e.push_back(w);  // the record as it found it
                       log.push_back(e);
                       // The default 1.0625 is above kOne, 1.0173913, so a check that runs past
                       // the scripted times reads neither as a hit below kOne nor as a time equal
                       // to it.
                       float t = 1.0625f;
                       if (!check_times.empty()) {
                           t = check_times.front();
                           check_times.erase(check_times.begin());
                       }
                       WriteGuestU32(a[0] + 36, Bits(t));
                       return 0u;
                   }))});
        return l;
    }
    // A real callee builds its frame below its return address: a local the caller kept
    // below its own esp is lost before the callee reads it.
    static void UseCalleeFrame(GuestContext* c) {
        // Overwrites the 0x200 bytes directly below esp with a pattern that carries the low byte
        // of each address. Memory from esp upward, with the return address and the arguments, is
        // left alone.
        for (uint32_t a = c->esp - 0x200; a < c->esp; a += 4) WriteGuestU32(a, 0xCA11EE00u | (a & 0xFF));
    }
    void SetVector(uint32_t at, std::array<float, 3> v) { WriteWords(at, {Bits(v[0]), Bits(v[1]), Bits(v[2])}); }
    std::array<float, 3> VectorAt(uint32_t at) {
        return {Float(ReadGuestU32(at)), Float(ReadGuestU32(at + 4)), Float(ReadGuestU32(at + 8))};
    }
    Args Words3(uint32_t at) { return ReadWords(at, 3); }
    // Keeps the order of the log, so the rows of one kind can be compared in sequence. Fakes of
    // routines are logged under their address and vtable fakes under their slot number, which
    // keeps the kinds apart.
    std::vector<Args> Calls(uint32_t kind) const {
        std::vector<Args> out;
        for (const auto& e : log)
            if (e[0] == kind) out.push_back(e);
        return out;
    }

    // The frame of a native or poll at a secondary entry: its two arguments, the return,
    // the saved ebx, esi and edi (the sentinels), the host guard when `guard` is set (with
    // the script location of the frame argument), and `locals` bytes of garbage. Returns
    // the locals' address (esp).
    uint32_t EntryFrame(uint32_t frame_arg, uint32_t result_arg, uint32_t locals, bool guard = false) {
        // Works downward from the arguments and the return address: the saved registers, then the
        // guard if wanted, then the locals. The order must match what the routine's exit code
        // pops. The caller fills in the locals it needs afterwards; whatever it leaves alone holds
        // 0xEEEE0000 plus its offset.
        PrepareCall({frame_arg, result_arg});
        ctx.esp -= 12;
        WriteWords(ctx.esp, {kSentinelEdi, kSentinelEsi, kSentinelEbx});
        // Remembers the chain before the guard is linked in, because the routine's exit must
        // restore this value. ExpectEntryReturned compares against it.
        entry_chain = ReadGuestU32(kpcr);
        if (guard) {
            ctx.esp -= 20;
            // The five words of a registration: the previous link, the handler, the name, the
            // format and the object. Storing its address in the chain head makes it the innermost
            // one, and the routine under test unlinks it on exit.
            WriteWords(ctx.esp, {entry_chain, kHostGuard, 0x24f000, kLocationFormat, frame_arg});
            WriteGuestU32(kpcr, ctx.esp);
        }
        ctx.esp -= locals;
        for (uint32_t i = 0; i < locals; i += 4) WriteGuestU32(ctx.esp + i, 0xEEEE0000 + i);
        return ctx.esp;
    }
    // After the entry returned: the stack, the chain and the saved registers as they were.
    void ExpectEntryReturned(uint32_t entry) {
        // Shows that the hand-built frame was taken down completely. If the locals or the guard
        // had the wrong size, the pops would read shifted words and the registers would not match
        // their sentinels.
        EXPECT_EQ(ctx.esp, kStackTop) << std::hex << entry;
        EXPECT_EQ(ReadGuestU32(kpcr), entry_chain) << std::hex << entry;
        EXPECT_EQ(ctx.edi, kSentinelEdi) << std::hex << entry;
        EXPECT_EQ(ctx.esi, kSentinelEsi) << std::hex << entry;
        EXPECT_EQ(ctx.ebx, kSentinelEbx) << std::hex << entry;
    }
    uint32_t entry_chain = 0;

    // ---- natives ----
    // A parameter: the words its step writes into the native's storage (none when the
    // script leaves it out), and the variable it names through 0x2c2ee8 (0: none).
    struct Param {
        // An empty list means the script left the parameter out: the step writes nothing and the
        // native's preset stays. That differs from Word(0), which writes a zero over the preset.
        Args words;
        uint32_t variable = 0;
        std::function<void()> effect;  // run by the step before it writes
        Param() = default;
        Param(Args w, uint32_t v = 0, std::function<void()> e = nullptr)
            : words(std::move(w)), variable(v), effect(std::move(e)) {}
    };
    // Runs a native through a frame whose code holds the bytes 0x40, 0x41, ... (one per
    // parameter) and the end byte; the handler of byte 0x40 + i writes parameter i. The
    // storage each step was given lands in `step_storage`. Returns the result word.
    uint32_t RunNative(uint32_t entry, uint32_t object, const std::vector<Param>& params,
                       uint32_t result_word = 0xFEEDFACE) {
        // Builds the script for one call. With two parameters the code is 0x40, 0x41, 0x16, and
        // the native must leave the frame's code pointer at code + 3. The new frame and result
        // remain in the fields `frame` and `result`, so a test that needs its own frame has to set
        // it again after this call.
        const uint32_t code = AllocData(16);
        frame = AllocData(32);
        result = AllocData(16);
        WriteWords(frame + 4, {0x40DE0000});
        WriteWords(frame + 8, {script_object});
        WriteWords(frame + 12, {code});
        // The result starts with known non-zero words. A native that writes no result therefore
        // returns 0xFEEDFACE here, and the tests check for that value.
        WriteWords(result, {result_word, 0xFEEDFAC1, 0xFEEDFAC2});
        // Some natives assign a string to the result, and that needs a valid string there
        // beforehand. A test supplies its three words through result_words and clears the list
        // afterwards, or the next call would start from them too.
        if (!result_words.empty()) WriteWords(result, {result_words[0], result_words[1], result_words[2]});
        native_params = params;
        step_storage.clear();
        for (uint32_t i = 0; i < params.size(); ++i) {
            const uint8_t byte = static_cast<uint8_t>(0x40 + i);
            WriteBytes(code + i, &byte, 1);
            // Handlers are created on first need and reused by later calls in the same test. Each
            // one captures its index k by value but looks up native_params[k] when it runs, so an
            // old handler serves the parameters of the current call.
            while (param_handlers.size() <= i) {
                const uint32_t k = static_cast<uint32_t>(param_handlers.size());
                param_handlers.push_back(FakeAt(Stdcall(2, [this, k](GuestContext* c, const Args& a) {
                    EXPECT_EQ(c->ecx, script_object);
                    EXPECT_EQ(a[0], frame);
                    NoteGuard(c);
                    step_storage.push_back(a[1]);
                    const Param& p = native_params[k];
                    // The effect runs before the write. It can change guest memory between two
                    // parameters and so show whether the next preset is taken before or after this
                    // step.
                    if (p.effect) p.effect();
                    for (uint32_t w = 0; w < p.words.size(); ++w) WriteGuestU32(a[1] + 4 * w, p.words[w]);
                    // Written only for a parameter that names a variable. Otherwise the word keeps
                    // what the native put there before the step.
                    if (p.variable) WriteGuestU32(kOutParam, p.variable);
                    return 0u;
                })));
            }
            WriteWords(kNativeTable + 4 * (0x40 + i), {param_handlers[i]});
        }
        WriteBytes(code + params.size(), "\x16", 1);
        // A garbage address is left here before the call. A native that used the word without
        // clearing it first would write to 0x0BAD0BAD instead of its own local.
        WriteWords(kOutParam, {0x0BAD0BAD});
        CallThiscall(entry, object, {frame, result});
        // The code pointer must have passed every parameter byte and the end byte. This also holds
        // when the native does nothing, for example for a null object: it still has to read its
        // parameters, or the script would go on in the middle of them.
        EXPECT_EQ(ReadGuestU32(frame + 12), code + params.size() + 1) << std::hex << entry;
        return ReadGuestU32(result);
    }
    // A poll: (frame, result) with no code to read; the result points at the tick time.
    void RunPoll(uint32_t entry, uint32_t object, float tick = 0.0f) {
        // A poll takes the same two arguments as a native, but the second points at the tick time.
        // The code pointer holds a bad address and must come back unchanged, which shows that a
        // poll consumes no script code.
        const uint32_t time = AllocData(16), poll_frame = AllocData(16);
        WriteWords(time, {Bits(tick)});
        WriteWords(poll_frame + 12, {0xC0DEC0DE});
        CallThiscall(entry, object, {poll_frame, time});
        EXPECT_EQ(ReadGuestU32(poll_frame + 12), 0xC0DEC0DEu);
    }
    static Param Word(uint32_t w) { return Param{{w}}; }
    static Param Vec(std::array<float, 3> v) { return Param{{Bits(v[0]), Bits(v[1]), Bits(v[2])}}; }
    static Param Omitted() { return Param{}; }

    uint32_t base_class = 0, class2148 = 0, class2480 = 0, class3428 = 0, class1304 = 0, class3992 = 0,
             stranger_class = 0;
    uint32_t actor_vtable = 0, world = 0, level = 0, log_device = 0, frame = 0, result = 0;
    // Only a mark. The handlers compare it with ecx to see that the native passes the frame's
    // object, and they do not read memory through it.
    uint32_t script_object = 0x5C0B0000;
    uint32_t move_answer = 0, turn_answer = 0, route_out = 0, route_answer = 0;
    bool route_writes_out = true;
    double best_score = 0;
    std::function<void(GuestContext*)> move_hook;
    std::vector<float> check_times;
    std::vector<Param> native_params;
    Args result_words;  // when set, the result's three words before the call
    std::vector<uint32_t> param_handlers, step_storage, sqrt_args;
    // Pairs of an actor and an event index. The probing fake answers yes only for a pair in this
    // set, so asking with the wrong index counts as no.
    std::set<std::pair<uint32_t, uint32_t>> probes;
    std::set<uint32_t> reached;
    std::vector<Args> log;
    Args last_guard;
};

// ---- countdown, attached object, routes and level records ----

TEST_F(ActorCommandNativesTest, CountdownCancelAndStartByCode) {
    const uint32_t t = NewActor(class2148);
    struct Case {
        uint32_t code, want_code, want_countdown;
    };
    // Codes 528 and 384 both end at 384 with the countdown at 0xBF800000, which is -1.0f. With
    // another code, such as 529, both values must stay as they were.
    for (const Case& c : {Case{528, 384, 0xBF800000}, Case{384, 384, 0xBF800000}, Case{529, 529, 0x12345678},
                          Case{0, 0, 0x12345678}}) {
        SetPending(t, c.code);
        WriteWords(t + 564, {0x12345678});
        RunNative(kCancel, t, {});
        EXPECT_EQ(Pending(t), c.want_code) << c.code;
        EXPECT_EQ(ReadGuestU32(t + 564), c.want_countdown) << c.code;
        EXPECT_EQ(ReadGuestU32(ReadGuestU32(t + 12) + 32), 0x5A5A5A5Au);
        EXPECT_EQ(ReadGuestU32(ReadGuestU32(t + 12) + 40), 0x5A5A5A5Au);
    }
    // Start: the countdown at 2.5, bit 0x8 of +1092 cleared; the wait only in mode 2.
    for (uint8_t mode : {2, 3, 0x82}) {
        // Mode 0x82 shares its low bits with mode 2 but must not start the wait, so the routine
        // has to compare the whole byte. The countdown and the cleared flag bit are the same in
        // all three modes.
        SetPending(t, 77);
        WriteBytes(t + 452, &mode, 1);
        WriteWords(t + 1092, {0xFFFFFFFF});
        RunNative(kStart, t, {});
        EXPECT_EQ(ReadGuestU32(t + 564), Bits(2.5f));
        EXPECT_EQ(ReadGuestU32(t + 1092), 0xFFFFFFF7u);
        EXPECT_EQ(Pending(t), mode == 2 ? 528u : 77u) << int(mode);
    }
}

TEST_F(ActorCommandNativesTest, CountdownPollRunsDownByTheTick) {
    std::mt19937 rng(564);
    std::uniform_real_distribution<float> value(-0.01f, 0.02f);
    const uint32_t t = NewActor(class2148);
    int events = 0, cuts = 0;
    // The countdown and the tick are drawn close to the tolerance so that the branches meet often.
    // Every 11th round sets the countdown exactly to the tolerance and every 13th to NaN; NaN wins
    // when both apply, since it is assigned last.
    for (int n = 0; n < 3000; ++n) {
        const uint8_t mode = n % 7 == 0 ? static_cast<uint8_t>(rng() % 5) : 2;
        WriteBytes(t + 452, &mode, 1);
        float countdown = value(rng), tick = value(rng) * 0.5f;
        if (n % 11 == 0) countdown = kTol;
        if (n % 13 == 0) countdown = std::nanf("");
        const uint8_t flags = static_cast<uint8_t>(rng());
        WriteBytes(t + 1092, &flags, 1);
        WriteWords(t + 564, {Bits(countdown)});
        SetPending(t, 528);
        log.clear();
        RunPoll(kCountdownPoll, t, tick);
        uint32_t want_code = 528, want_countdown = Bits(countdown);
        bool event = false;
        // Any mode but 2 ends the wait and leaves the countdown alone. In mode 2 a countdown below
        // the tolerance, or a NaN, fails the next test and nothing changes at all, not even the
        // pending code.
        if (mode != 2) {
            want_code = 0;
        } else if (double(countdown) >= kTol) {
            // Kept in double for the compare and rounded only for the store. Example: 0.005 less a
            // tick of 0.001 leaves 0.004, which is not below 0.00314, so flag 0x8 cuts it to 0 and
            // without the flag 0.004 stays. A tick of 0.003 leaves 0.002, which sends the event
            // and is stored as it is.
            const double left = double(countdown) - double(tick);
            want_countdown = Bits(F32(left));
            if (left < kTol) event = true;
            else if (flags & 8) want_countdown = 0;
        }
        ASSERT_EQ(Pending(t), want_code) << n;
        ASSERT_EQ(ReadGuestU32(t + 564), want_countdown) << n;
        if (event) {
            ASSERT_EQ(log.size(), 2u) << n;
            EXPECT_EQ(log[0], (Args{kFindFunction, t, kCountdownEventIndex, 0}));
            EXPECT_EQ(log[1], (Args{4, t, 0xF0000000u + kCountdownEventIndex, 0, 0}));
        } else {
            ASSERT_TRUE(log.empty()) << n;
        }
        events += event;
        cuts += mode == 2 && want_countdown == 0;
    }
    // The minimum counts make the test fail if a change to the seed or the ranges no longer
    // reaches a branch often enough, instead of passing without having checked it.
    EXPECT_GT(events, 300);
    EXPECT_GT(cuts, 300);
    // The new value is compared before its store rounds it: the constant less a tick far
    // below its last bit is stored as the constant, yet it lies below and runs the event.
    const uint8_t mode2 = 2, cut = 8;
    WriteBytes(t + 452, &mode2, 1);
    WriteBytes(t + 1092, &cut, 1);
    WriteWords(t + 564, {Bits(kTol)});
    log.clear();
    // The spacing of floats near 0.00314 is 2^-32, so taking 2^-40 away is lost when the result is
    // stored. The cut flag is set as well: a compare made after the rounding would find the value
    // not below the tolerance and store 0 without an event.
    RunPoll(kCountdownPoll, t, std::ldexp(1.0f, -40));
    EXPECT_EQ(ReadGuestU32(t + 564), Bits(kTol));
    EXPECT_EQ(log.size(), 2u);
}

TEST_F(ActorCommandNativesTest, MoveToDestinationAndFlag2148Polls) {
    const uint32_t t = NewActor(class2480);
    SetVector(t + 1180, {1.5f, 2.5f, 3.5f});
    SetVector(t + 1192, {4.5f, 5.5f, 6.5f});
    // Only the move's answer ends the wait. A turn answer of 1 leaves code 600 in place, and the
    // move answer 0x100, whose low byte is zero, must still count as finished.
    for (auto [turn, move] : {std::pair{0u, 0u}, {1u, 0u}, {0u, 0x100u}}) {
        turn_answer = turn;
        move_answer = move;
        SetPending(t, 600);
        log.clear();
        RunPoll(kDestinationPoll, t);
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0], (Args{50, t, t + 1192, 2000, Bits(4.5f), Bits(5.5f), Bits(6.5f)}));
        EXPECT_EQ(log[1], (Args{49, t, t + 1180, 0, 0, Bits(1.5f), Bits(2.5f), Bits(3.5f)}));
        EXPECT_EQ(Pending(t), move ? 0u : 600u);
    }
    // The awaited object's bit 0x2 of +2148 keeps the wait; the object is not tested (0
    // reads guest address 2148).
    const uint32_t awaited = NewActor(class2480);
    // 0x02 has only the tested bit set and 0xFD has each bit but that one, so a test of the whole
    // byte or of another bit would fail on one of them.
    for (auto [object, byte, keeps] : {std::tuple{awaited, 0x02, true}, {awaited, 0xFD, false}, {0u, 0x02, true},
                                       {0u, 0x05, false}}) {
        const uint8_t b = static_cast<uint8_t>(byte);
        WriteBytes((object ? object : 0) + 2148, &b, 1);
        WriteWords(t + 568, {object});
        SetPending(t, 565);
        RunPoll(kFlag2148Poll, t);
        EXPECT_EQ(Pending(t), keeps ? 565u : 0u) << object << " " << byte;
    }
}

TEST_F(ActorCommandNativesTest, AttachedObjectNatives) {
    const uint32_t t = NewActor(class2480), attached = AllocData(200);
    WriteWords(t + 2296, {0x11223344});
    WriteWords(t + 2288, {attached});
    RunNative(kClear, t, {});
    EXPECT_EQ(ReadGuestU32(t + 2288), 0u);
    // Only the second byte, at +2297, changes, from 0x33 to 0xFF. The other three bytes of the
    // word must survive, so the clear has to be a byte write.
    EXPECT_EQ(ReadGuestU32(t + 2296), 0x1122FF44u);
    // The trigger: the attached object with P, else the log line.
    WriteWords(t + 2288, {attached});
    RunNative(kTrigger, t, {Word(Bits(0.6875f))});
    EXPECT_EQ(Calls(kKeysGenerate), (std::vector<Args>{{kKeysGenerate, attached, Bits(0.6875f)}}));
    EXPECT_TRUE(Calls(kLogEvent).empty());
    WriteWords(t + 2288, {0});
    RunNative(kTrigger, t, {Word(Bits(0.6875f))});
    EXPECT_EQ(Calls(kLogEvent), (std::vector<Args>{{kLogEvent, log_device, 760, 0x24eb48}}));
    EXPECT_EQ(Calls(kKeysGenerate).size(), 1u);
    // Byte +176 zero-extended; 0 for no object.
    WriteWords(attached + 176, {0xC3C2C1A7});
    EXPECT_EQ(RunNative(kFlag176, t, {Word(attached)}), 0xA7u);
    EXPECT_EQ(RunNative(kFlag176, t, {Word(0)}), 0u);
    // +180 of the attached object, or the zero constant's word.
    WriteWords(attached + 180, {0x41C80001});
    WriteWords(t + 2288, {attached});
    EXPECT_EQ(RunNative(kValue180, t, {}), 0x41C80001u);
    WriteWords(t + 2288, {0});
    // The image constant at that address is set to the small tolerance value and not to 0 in this
    // fixture. The expected word therefore shows that the native loads the constant instead of
    // returning a literal zero.
    EXPECT_EQ(RunNative(kValue180, t, {}), Bits(kTol));
    // The setup: three words and three flag bits from bit 0 of d, e and f.
    struct Case {
        uint32_t d, e, f, want_low;
    };
    // Bit 0 of d, e and f becomes 1, 2 and 4. In the first row d ends in 0, e = 3 and f = 0x10001
    // both end in 1, so the low bits are 2 + 4 = 6. The old low bits are 5 beforehand, so the
    // native must clear as well as set them, while the upper bits stay.
    for (const Case& c : {Case{0xFFFFFFFE, 3, 0x10001, 6}, Case{1, 0x80, 0xFFFFFFFF, 5}, Case{0x7, 2, 0, 1}}) {
        WriteWords(attached + 180, {0, 0, 0, 0xA5A5A5A0 | 0x5});
        RunNative(kSetup, t, {Word(attached), Word(0x0000A11A), Word(Bits(1.375f)), Word(Bits(-2.625f)), Word(c.d),
                              Word(c.e), Word(c.f)});
        EXPECT_EQ(ReadWords(attached + 180, 4), (Args{0xA11A, Bits(1.375f), Bits(-2.625f), 0xA5A5A5A0 | c.want_low}));
    }
    // A null object: all seven read (the code pointer checks it), nothing written.
    const Args before = ReadWords(attached + 176, 6);
    RunNative(kSetup, t, {Word(0), Word(1), Word(2), Word(3), Word(1), Word(1), Word(1)});
    EXPECT_EQ(step_storage.size(), 7u);
    EXPECT_EQ(ReadWords(attached + 176, 6), before);
    // The reset, only for an object.
    RunNative(kReset, t, {Word(0)});
    EXPECT_TRUE(Calls(kPlaybackReset).empty());
    RunNative(kReset, t, {Word(attached)});
    EXPECT_EQ(Calls(kPlaybackReset), (std::vector<Args>{{kPlaybackReset, attached}}));
}

TEST_F(ActorCommandNativesTest, ScoredRouteBeatsTheReferenceOrReturnsZero) {
    const uint32_t t = NewActor(class2148), variable = AllocData(4);
    struct Case {
        const char* what;
        float current;
        double score;
        bool by_variable, writes_out;
        uint32_t node, field1464;
        bool beaten;
    };
    const uint32_t node = 0x00BEEF00;
    // The score must be strictly greater than the current value, so an equal score and a NaN both
    // lose. In the row where the search leaves its output alone, the expected node is 0, so the
    // native must have cleared its local before the search.
    for (const Case& c : {Case{"beaten", 0.25f, 0.3000000001, true, true, node, node, true},
                          Case{"beaten, other 1464", -1.5f, -1.25, false, true, node, 0x1234, true},
                          Case{"out not written", 0.25f, 0.5, true, false, node, 0, true},
                          Case{"equal", 0.25f, 0.25, true, true, node, node, false},
                          Case{"below", 0.25f, 0.2499999, true, true, node, node, false},
                          Case{"nan score", 0.25f, std::nan(""), true, true, node, node, false}}) {
        // The variable holds the same value that the parameter step writes. When the parameter
        // names the variable, the better score is stored back there, rounded to float; without a
        // variable there is nothing outside the native to check.
        WriteWords(variable, {Bits(c.current)});
        WriteWords(t + 1464, {c.field1464, 0x77777777});
        WriteWords(t + 1104, {0xFFFFFFFF});
        WriteWords(level + 4388, {1000});
        route_out = c.node;
        route_writes_out = c.writes_out;
        best_score = c.score;
        log.clear();
        const uint32_t got = RunNative(kScored, t, {Param{{Bits(c.current)}, c.by_variable ? variable : 0}, Word(0x0F0F)});
        const auto calls = Calls(kBestRated);
        ASSERT_EQ(calls.size(), 1u) << c.what;
        EXPECT_EQ(calls[0][1], t);
        // The address handed to the search is compared with the first parameter's storage plus 8.
        // This ties the test to the layout of the native's locals.
        EXPECT_EQ(calls[0][2], step_storage[0] + 8) << c.what;  // the node local
        EXPECT_EQ((Args(calls[0].begin() + 3, calls[0].end())), (Args{1, Bits(c.current), 0x0F0F})) << c.what;
        EXPECT_EQ(ReadGuestU32(level + 4388), 1000u - 34) << c.what;
        const uint32_t found = c.writes_out ? c.node : 0;
        if (c.beaten) {
            EXPECT_EQ(got, found) << c.what;
            if (c.by_variable) EXPECT_EQ(ReadGuestU32(variable), Bits(F32(c.score))) << c.what;
            EXPECT_EQ(ReadGuestU32(t + 1468), 0u);
            EXPECT_EQ(ReadGuestU32(t + 1104), 0xFFFDFFFFu);
            // The field at +1464 is cleared only when it equals the node found, and +1468 is
            // cleared on each success. When the score loses, both fields and the flag bit 0x20000
            // of +1104 must stay untouched.
            EXPECT_EQ(ReadGuestU32(t + 1464), c.field1464 == found ? 0u : c.field1464) << c.what;
        } else {
            EXPECT_EQ(got, 0u) << c.what;
            EXPECT_EQ(ReadGuestU32(variable), Bits(c.current));
            EXPECT_EQ(ReadWords(t + 1464, 2), (Args{c.field1464, 0x77777777}));
            EXPECT_EQ(ReadGuestU32(t + 1104), 0xFFFFFFFFu);
        }
    }
}

TEST_F(ActorCommandNativesTest, SlotQueriesAndTheirCounters) {
    const uint32_t t = NewActor(class2148);
    EXPECT_EQ(RunNative(kSlot52Flagged, t, {Word(0xA0A0)}), 0x52520000u ^ 0xA0A0);
    EXPECT_EQ(Calls(52).back(), (Args{52, t, 0xA0A0, 1}));
    EXPECT_EQ(RunNative(kSlot52Query, t, {Word(0xB0B0)}), 0x52520000u ^ 0xB0B0);
    EXPECT_EQ(Calls(52).back(), (Args{52, t, 0xB0B0, 0}));
    EXPECT_EQ(RunNative(kSlot52Query, t, {Omitted()}), 0x52520000u);
    EXPECT_EQ(Calls(52).back(), (Args{52, t, 0, 0}));
    // Slot 51 inside the route counter: off, each call lowers it by 34; on, by the
    // difference of the two readings and 34.
    WriteWords(level + 4388, {5000});
    EXPECT_EQ(RunNative(kSlot51, t, {}), 0x51510051u);
    EXPECT_EQ(ReadGuestU32(level + 4388), 5000u - 34);
    EXPECT_EQ(Calls(51).back()[2], 5000u);
    stamp = 0x1234500000100ull;
    // Each reading advances the upper half too, but only the low 32 bits enter the counter. The
    // readings end in 0x140 and 0x180. The counter goes from 4966 to 4646 before the query, and
    // then by +384 - 34 to 4996 after it.
    GuestTimestampOverride = [] { return stamp += 0x1000000000ull + 0x40; };
    WriteWords(kTiming, {1});
    RunNative(kSlot51, t, {});
    GuestTimestampOverride = nullptr;
    WriteWords(kTiming, {0});
    EXPECT_EQ(Calls(51).back()[2], 5000u - 34 - 0x00000140u);
    EXPECT_EQ(ReadGuestU32(level + 4388), 5000u - 34 - 0x140 + 0x180 - 34);
}

TEST_F(ActorCommandNativesTest, LevelRecordByIndexAndOutOfRangeZeros) {
    const uint32_t t = NewActor(class2148), records = AllocData(28 * 4);
    for (uint32_t i = 0; i < 28 * 4; i += 4) WriteWords(records + i, {0xC0000000u + i});
    // The array header says 3 records although the memory holds 4. Index 3 could therefore be read
    // without trouble, and the zeros expected for it below show that the count is what limits the
    // index.
    WriteWords(level + 128, {records, 3, 4});
    const uint32_t vars = AllocData(16);
    // The record is 28 bytes long, and the four outputs are its words at +4, +8, +20 and +0 in
    // that order. For index 2, r is 0xC0000038 and the variables become r + 4, r + 8, r + 20 and
    // r.
    for (uint32_t i : {0u, 2u}) {
        WriteWords(vars, {1, 2, 3, 4});
        RunNative(kRecord28, t,
                  {Word(i), Param{{0}, vars}, Param{{0}, vars + 4}, Param{{0}, vars + 8}, Param{{0}, vars + 12}});
        const uint32_t r = 0xC0000000u + 28 * i;
        EXPECT_EQ(ReadWords(vars, 4), (Args{r + 4, r + 8, r + 20, r})) << i;
    }
    // Without variables the locals take them; one variable for all four ends with D's.
    RunNative(kRecord28, t, {Word(1), Word(0), Word(0), Word(0), Word(0)});
    EXPECT_EQ(ReadGuestU32(step_storage[1]), 0xC0000000u + 28 + 4);
    EXPECT_EQ(ReadGuestU32(step_storage[4]), 0xC0000000u + 28);
    // With one variable behind all four outputs, what is left in it is the last value written. It
    // must be the record's first word, which fixes the order of the stores.
    RunNative(kRecord28, t, {Word(1), Param{{0}, vars}, Param{{0}, vars}, Param{{0}, vars}, Param{{0}, vars}});
    EXPECT_EQ(ReadGuestU32(vars), 0xC0000000u + 28);
    // Index -1 and index = count: zeros, no record read.
    for (uint32_t i : {0xFFFFFFFFu, 3u, 0x80000000u}) {
        WriteWords(vars, {1, 2, 3, 4});
        RunNative(kRecord28, t,
                  {Word(i), Param{{0}, vars}, Param{{0}, vars + 4}, Param{{0}, vars + 8}, Param{{0}, vars + 12}});
        EXPECT_EQ(ReadWords(vars, 4), (Args{0, 0, 0, 0})) << i;
    }
}

TEST_F(ActorCommandNativesTest, RouteSearchNatives) {
    const uint32_t t = NewActor(class2148), goal = NewActor(class2148);
    struct Case {
        uint32_t answer, out, field1464;
        uint32_t want;
    };
    const uint32_t node = 0x00AD0DE0;
    // An answer of 0 gives 0 even though the search wrote a node, and the answer 0x100 counts as
    // found although its low byte is zero. +1464 is cleared when it equals the value returned: in
    // the last row it holds the node while the result is 0, so it stays.
    for (const Case& c : {Case{1, node, node, node}, Case{0x100, node, 0x999, node}, Case{0, node, 0, 0},
                          Case{0, node, node, 0}}) {
        for (uint32_t which : {kToPoint, kToActor}) {
            route_answer = c.answer;
            route_out = c.out;
            WriteWords(t + 1464, {c.field1464, 0x77777777});
            WriteWords(t + 1104, {0x00020002});
            WriteWords(level + 4388, {3000});
            log.clear();
            const uint32_t got =
                which == kToPoint
                    ? RunNative(kToPoint, t, {Vec({1.25f, -2.5f, 3.75f}), Word(0x5E5E), Omitted()})
                    : RunNative(kToActor, t, {Word(goal), Word(0x5E5E), Word(0)});
            EXPECT_EQ(got, c.want);
            // The node local sits 20 bytes above the first parameter in both natives. The point
            // takes 12 of these bytes and the two words after it 8; the actor version keeps its
            // three words elsewhere but ends at the same offset.
            const uint32_t out = step_storage[0] + 20;
            if (which == kToPoint)
                EXPECT_EQ(Calls(kToPointQuery),
                          (std::vector<Args>{{kToPointQuery, t, Bits(1.25f), Bits(-2.5f), Bits(3.75f), 0x5E5E, out, 1}}));
            else
                EXPECT_EQ(Calls(kToActorQuery), (std::vector<Args>{{kToActorQuery, t, goal, 0x5E5E, out, 0}}));
            // The word after +1464 is cleared after a search whether or not it found something,
            // unlike in the scored search, where a losing score leaves it alone.
            EXPECT_EQ(ReadWords(t + 1464, 2), (Args{c.field1464 == c.want ? 0u : c.field1464, 0}));
            EXPECT_EQ(ReadGuestU32(t + 1104), 0x00000002u);
            EXPECT_EQ(ReadGuestU32(level + 4388), 3000u - 34);
        }
    }
    // A null goal: 0 at once, no search, counter and fields as they were.
    WriteWords(t + 1464, {0, 0x77777777});
    WriteWords(t + 1104, {0x00020002});
    log.clear();
    EXPECT_EQ(RunNative(kToActor, t, {Word(0), Omitted(), Omitted()}), 0u);
    EXPECT_TRUE(Calls(kToActorQuery).empty());
    // The counter still holds the value the last round of the loop left, so a null goal must
    // return before the timing starts as well as before the search.
    EXPECT_EQ(ReadGuestU32(level + 4388), 3000u - 34);
    EXPECT_EQ(ReadWords(t + 1464, 2), (Args{0, 0x77777777}));
    EXPECT_EQ(ReadGuestU32(t + 1104), 0x00020002u);
    // The near node: the reset first unless f is 0; the route fields untouched.
    for (auto [f, resets] : {std::pair{Omitted(), true}, {Word(0), false}, {Word(0x100), true}}) {
        // An omitted parameter counts as 1, so the reset is the default and only an explicit zero
        // skips it. Comparing the whole log also checks that the reset comes before the search,
        // because a reset after it would clear what was found.
        log.clear();
        route_answer = 1;
        route_out = node;
        WriteWords(level + 4388, {3000});
        EXPECT_EQ(RunNative(kNearNode, t, {f}), node);
        std::vector<Args> want;
        if (resets) want.push_back({kNodesResetAt, t});
        want.push_back({kNearFind, t, step_storage[0] + 4});
        EXPECT_EQ(log, want);
        EXPECT_EQ(ReadGuestU32(level + 4388), 3000u - 34);
    }
    route_answer = 0;
    WriteWords(level + 4388, {3000});
    EXPECT_EQ(RunNative(kNearNode, t, {Omitted()}), 0u);
    EXPECT_EQ(ReadWords(t + 1464, 2), (Args{0, 0x77777777}));
    // The reset native: no result written.
    log.clear();
    EXPECT_EQ(RunNative(kNodesReset, t, {}), 0xFEEDFACEu);
    EXPECT_EQ(log, (std::vector<Args>{{kNodesResetAt, t}}));
    EXPECT_EQ(ReadGuestU32(level + 4388), 3000u - 68);
    // With the timing switch on, each search is charged the two readings' difference.
    WriteWords(kTiming, {1});
    stamp = 0x77700000000ull;
    // Both readings differ by 0x25 in their low words, so the counter ends at 3000 + 37 - 34 =
    // 3003 for each of the four natives.
    GuestTimestampOverride = [] { return stamp += 0x100000000ull + 0x25; };
    route_answer = 1;
    for (const auto& run : std::vector<std::function<void()>>{
             [&] { RunNative(kToPoint, t, {Vec({1, 2, 3}), Omitted(), Omitted()}); },
             [&] { RunNative(kToActor, t, {Word(goal), Omitted(), Omitted()}); },
             [&] { RunNative(kNearNode, t, {Omitted()}); }, [&] { RunNative(kNodesReset, t, {}); }}) {
        WriteWords(level + 4388, {3000});
        run();
        EXPECT_EQ(ReadGuestU32(level + 4388), 3000u + 0x25 - 34);
    }
    GuestTimestampOverride = nullptr;
    WriteWords(kTiming, {0});
}

TEST_F(ActorCommandNativesTest, RouteToPointEntersAtTheFirstParametersCall) {
    // The frame at the step's call: the step's arguments, the locals (garbage), edi, esi,
    // ebx, the return, the frame and the result.
    const uint32_t t = NewActor(class2148), code = AllocData(8), step_frame = AllocData(32), out = AllocData(16);
    WriteWords(step_frame + 8, {script_object});
    WriteWords(step_frame + 12, {code + 1});
    WriteBytes(code, "\x40\x41\x42\x16", 4);
    native_params = {Vec({0.5f, 1.5f, 2.5f}), Word(9), Omitted()};
    frame = step_frame;
    // This run is made only to install the three parameter handlers in the table. RunNative
    // replaces native_params and frame on the way, which is why both are set again below and the
    // storage list and the log are emptied.
    RunNative(kToPoint, t, {Omitted(), Omitted(), Omitted()});  // installs the handlers
    native_params = {Vec({0.5f, 1.5f, 2.5f}), Word(9), Omitted()};
    frame = step_frame;
    step_storage.clear();
    log.clear();
    route_answer = 1;
    route_out = 0x0DD0;
    // The first byte is already consumed, so the code pointer in the frame starts at code + 1. The
    // 24 bytes of locals are the point at +0, the two words at +12 and +16 and the node at +20, as
    // the storage check below confirms.
    const uint32_t locals = EntryFrame(step_frame, out, 24);
    ctx.esp -= 8;
    WriteWords(ctx.esp, {step_frame, locals});
    ctx.ecx = script_object;
    ctx.edx = 0x40;
    // At this point the routine already keeps the actor in edi, while ecx holds the script object
    // for the handler call that comes next. Setting them the other way round would send the search
    // to the wrong receiver.
    ctx.edi = t;
    WriteWords(level + 4388, {100});
    LookupGuestFunction(kToPointStep)(&ctx);
    ExpectEntryReturned(kToPointStep);
    EXPECT_EQ(ReadGuestU32(step_frame + 12), code + 4);
    EXPECT_EQ(step_storage, (Args{locals, locals + 12, locals + 16}));
    EXPECT_EQ(Calls(kToPointQuery),
              (std::vector<Args>{{kToPointQuery, t, Bits(0.5f), Bits(1.5f), Bits(2.5f), 9, locals + 20, 1}}));
    EXPECT_EQ(ReadGuestU32(out), 0x0DD0u);
    EXPECT_EQ(ReadGuestU32(level + 4388), 100u - 34);
}

// ---- move and turn commands ----

// The speed factor rule: the smaller of +1208 and s (+1208 on a tie, s unordered), at
// least the zero constant (it when unordered).
float SpeedFactor(float largest, float s) {
    // Both compares are written so that an unordered one ends on the tolerance. With s = NaN,
    // `largest <= s` is false and m becomes NaN, then `kTol < m` is false too and the result is
    // kTol. With largest 0.5 and s 2 the result is 0.5. Swapping the operands would change the NaN
    // cases.
    const float m = largest <= s ? largest : s;
    return kTol < m ? m : kTol;
}
// The move timer's distance: sqrt of the f32 sum of the squared f32 differences.
uint32_t DistanceWord(std::array<float, 3> to, std::array<float, 3> from) {
    double sum = 0;
    for (int i = 0; i < 3; ++i) {
        // The differences and their squares stay in double; only the sum and then the root are
        // rounded to float. Example: from (10.5, -20.25, 3) to (1, 2, 3) the sum is 90.25 +
        // 495.0625 + 0 = 585.3125 and the distance is about 24.193.
        const double d = double(to[i]) - from[i];   // the differences stored nowhere
        sum += d * d;
    }
    return Bits(F32(std::sqrt(double(F32(sum)))));
}

TEST_F(ActorCommandNativesTest, MoveToPointSetsSpeedTimerAndPendingCode) {
    std::mt19937 rng(501);
    std::uniform_real_distribution<float> coord(-300.0f, 300.0f), speed(-0.01f, 2.0f);
    const uint32_t t = NewActor(class2148);
    for (int n = 0; n < 1500; ++n) {
        const std::array<float, 3> loc{coord(rng), coord(rng), coord(rng)}, p{coord(rng), coord(rng), coord(rng)};
        float largest = speed(rng), s = speed(rng);
        // These rounds force the cases random values would hardly meet: both speeds equal, a NaN
        // speed, and a largest speed below the tolerance, which the native must raise to the
        // tolerance.
        if (n % 9 == 0) s = largest;
        if (n % 17 == 0) s = std::nanf("");
        if (n % 19 == 0) largest = kTol * 0.5f;
        SetVector(t + 620, loc);
        WriteWords(t + 1208, {Bits(largest)});
        WriteWords(t + 1104, {0xFFFFFFFF});
        WriteWords(t + 1172, {0x1172});
        log.clear();
        const bool omitted = n % 5 == 0;
        RunNative(kMovePoint, t, {Vec(p), omitted ? Omitted() : Word(Bits(s))});
        // The reference switches to 1.0 only after the call, because s was just a random number
        // that the script did not pass. The native's own preset must supply that value.
        if (omitted) s = Float(0x3F800000);
        ASSERT_EQ(ReadGuestU32(t + 1204), Bits(SpeedFactor(largest, s))) << n;
        EXPECT_EQ(ReadGuestU32(t + 1104), 0xFFFFFFF7u);
        EXPECT_EQ(ReadGuestU32(t + 1172), 0u);
        EXPECT_EQ(Pending(t), 501u);
        const Args pw{Bits(p[0]), Bits(p[1]), Bits(p[2])};
        EXPECT_EQ(Words3(t + 1180), pw);
        EXPECT_EQ(Words3(t + 1192), pw);
        // The order is part of the contract: the timer first, then the turn and then the move. The
        // turn and the move read the point from the actor's fields, so those must be filled before
        // either call.
        ASSERT_EQ(log.size(), 3u);
        EXPECT_EQ(log[0][0], kMoveTimer);
        EXPECT_EQ(log[0][1], t);
        ASSERT_EQ(log[0][2], DistanceWord(p, loc)) << n;
        EXPECT_EQ(log[1], (Args{50, t, t + 1192, 2000, pw[0], pw[1], pw[2]}));
        EXPECT_EQ(log[2], (Args{49, t, t + 1180, 0, 0, pw[0], pw[1], pw[2]}));
    }
}

TEST_F(ActorCommandNativesTest, MoveToPointFacingAndItsTimerEntry) {
    const uint32_t t = NewActor(class2148);
    SetVector(t + 620, {10.5f, -20.25f, 3.0f});
    WriteWords(t + 1208, {Bits(0.8125f)});
    WriteWords(t + 1104, {0x0000000F});
    WriteWords(t + 1172, {0x1172});
    RunNative(kMoveFacing, t, {Vec({1.0f, 2.0f, 3.0f}), Vec({-4.0f, -5.0f, -6.0f})});
    // This native takes no speed parameter, so the factor at +1204 is the actor's own limit at
    // +1208 as it stands.
    EXPECT_EQ(ReadGuestU32(t + 1204), Bits(0.8125f));
    EXPECT_EQ(ReadGuestU32(t + 1104), 0x7u);
    EXPECT_EQ(ReadGuestU32(t + 1172), 0u);
    EXPECT_EQ(Pending(t), 505u);
    EXPECT_EQ(Words3(t + 1180), (Args{Bits(1.0f), Bits(2.0f), Bits(3.0f)}));
    EXPECT_EQ(Words3(t + 1192), (Args{Bits(-4.0f), Bits(-5.0f), Bits(-6.0f)}));
    EXPECT_EQ(Calls(kMoveTimer)[0][2], DistanceWord({1, 2, 3}, {10.5f, -20.25f, 3.0f}));
    EXPECT_EQ(Calls(50).size(), 1u);
    EXPECT_EQ(Calls(49).size(), 1u);
    // At the timer's call: the distance pushed above the locals P and F.
    log.clear();
    const uint32_t out = AllocData(4);
    // The entry is the call of the timer itself. The locals hold the destination and then the
    // focus, and the distance is already pushed below them, so the code that follows must read
    // both points after that argument has been popped.
    WriteWords(EntryFrame(AllocData(16), out, 24),
               {Bits(7.0f), Bits(8.0f), Bits(9.0f), Bits(-1.0f), Bits(-2.0f), Bits(-3.0f)});
    ctx.esp -= 4;
    WriteWords(ctx.esp, {0x3E3E3E3E});
    ctx.ecx = ctx.edi = t;
    SetPending(t, 0);
    LookupGuestFunction(kMoveFacingTimer)(&ctx);
    ExpectEntryReturned(kMoveFacingTimer);
    // The logged return address is the entry plus 5, the length of the call instruction. This
    // shows that the call at the entry was the one that ran.
    EXPECT_EQ(Calls(kMoveTimer), (std::vector<Args>{{kMoveTimer, t, 0x3E3E3E3E, 0xc3b99}}));
    EXPECT_EQ(Pending(t), 505u);
    EXPECT_EQ(Words3(t + 1180), (Args{Bits(7.0f), Bits(8.0f), Bits(9.0f)}));
    EXPECT_EQ(Words3(t + 1192), (Args{Bits(-1.0f), Bits(-2.0f), Bits(-3.0f)}));
    EXPECT_EQ(log.size(), 3u);
}

TEST_F(ActorCommandNativesTest, MoveTowardActorNativeAndPoll) {
    const uint32_t t = NewActor(class2148), g = NewActor(class2148);
    SetVector(g + 620, {100.5f, 200.5f, 300.5f});
    SetVector(t + 620, {1.0f, 1.0f, 1.0f});
    WriteWords(t + 1208, {Bits(0.6875f)});
    // A null object: nothing at all.
    SetPending(t, 12);
    WriteWords(t + 1104, {0xFF});
    // The speed field is compared with its old value, since the null case must leave the actor
    // completely unchanged even though both parameters are read.
    const uint32_t speed_before = ReadGuestU32(t + 1204);
    RunNative(kMoveToward, t, {Vec({5, 6, 7}), Word(0)});
    EXPECT_EQ(Pending(t), 12u);
    EXPECT_EQ(ReadGuestU32(t + 1104), 0xFFu);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(ReadGuestU32(t + 1204), speed_before);
    WriteWords(t + 1172, {0x1172});
    RunNative(kMoveToward, t, {Vec({5, 6, 7}), Word(g)});
    EXPECT_EQ(Pending(t), 507u);
    EXPECT_EQ(ReadGuestU32(t + 1104), 0xF7u);
    EXPECT_EQ(ReadGuestU32(t + 1204), Bits(0.6875f));
    // Unlike the move to a point, this move leaves +1172 alone and keeps its target in +1176. The
    // focus at +1192 is the target's location, while the destination at +1180 is the point given.
    EXPECT_EQ(ReadGuestU32(t + 1172), 0x1172u);
    EXPECT_EQ(ReadGuestU32(t + 1176), g);
    EXPECT_EQ(Words3(t + 1180), (Args{Bits(5.0f), Bits(6.0f), Bits(7.0f)}));
    EXPECT_EQ(Words3(t + 1192), Words3(g + 620));
    EXPECT_EQ(Calls(kMoveTimer)[0][2], DistanceWord({5, 6, 7}, {1, 1, 1}));
    // The poll: the event only in mode 1 with +1106 bit 0x80, between the turn and the
    // move; the destination comes back as it was even when the move changes it.
    move_hook = [&](GuestContext*) { WriteGuestU32(t + 1184, 0x0DDBA11); };
    struct Case {
        uint8_t mode;
        uint32_t flags;
        uint32_t move;
        bool event;
    };
    // Bit 0x80 of the byte at +1106 is bit 0x800000 of the word at +1104. 0x7FFFFF sets the bits
    // below it but not the bit itself, so that row must send no event. The answers 0x20 and
    // 0x80000000 check that any non-zero word ends the wait.
    for (const Case& c : {Case{1, 0x800000, 0, true}, Case{1, 0x7FFFFF, 1, false}, Case{4, 0x800000, 0x20, false},
                          Case{1, 0xFF800000, 0x80000000, true}}) {
        WriteBytes(t + 452, &c.mode, 1);
        WriteWords(t + 1104, {c.flags});
        SetVector(t + 1180, {5, 6, 7});
        SetVector(t + 1192, {0, 0, 0});
        SetPending(t, 507);
        move_answer = c.move;
        log.clear();
        RunPoll(kMoveTowardPoll, t);
        std::vector<uint32_t> kinds;
        for (const auto& e : log) kinds.push_back(e[0]);
        EXPECT_EQ(kinds, c.event ? (Args{50, kFindFunction, 4, 49}) : (Args{50, 49})) << int(c.mode);
        if (c.event) {
            EXPECT_EQ(log[1], (Args{kFindFunction, t, kMoveEventIndex, 0}));
            EXPECT_EQ(log[2], (Args{4, t, 0xF0000000u + kMoveEventIndex, 0, 0}));
        }
        EXPECT_EQ(Words3(t + 1192), Words3(g + 620));
        EXPECT_EQ(log.back()[2], t + 1180);
        EXPECT_EQ(Words3(t + 1180), (Args{Bits(5.0f), Bits(6.0f), Bits(7.0f)}));
        EXPECT_EQ(Pending(t), c.move ? 0u : 507u);
    }
    move_hook = nullptr;
    // The target gone: the code ends at once.
    WriteWords(t + 1176, {0});
    log.clear();
    RunPoll(kMoveTowardPoll, t);
    EXPECT_EQ(Pending(t), 0u);
    EXPECT_TRUE(log.empty());
}

TEST_F(ActorCommandNativesTest, TurnNativesAndPollsWithTheFacingVelocity) {
    const uint32_t t = NewActor(class2148), g = NewActor(class2148);
    SetVector(g + 620, {-7.5f, 8.5f, -9.5f});
    WriteWords(t + 632, {0x00001234, 0x0001A000, 0xFFFF8123});
    WriteWords(t + 1228, {Bits(3.3333333f)});
    const auto dir = DirectionOf(0x00001234, 0x0001A000, 0xFFFF8123);
    const Args moved{Bits(F32(dir[0] * double(3.3333333f))), Bits(F32(dir[1] * double(3.3333333f))),
                     Bits(F32(dir[2] * double(3.3333333f)))};
    const Args still{0x11111111, 0x22222222, 0x33333333};
    struct Case {
        uint8_t mode;
        uint32_t flags;
        bool sets;
    };
    // The velocity is set only in mode 3 or 4 with bit 0x2 of +1104 clear. 0xFFFFFFFD has each
    // other bit set and still allows it, and 0x83 is not mode 3 although its low bits match. In
    // the remaining rows the marker words at +708 must stay.
    const std::vector<Case> cases{{3, 0xFFFFFFFD, true}, {4, 0, true}, {3, 2, false}, {4, 0xFF, false},
                                  {1, 0, false},         {0, 0, false}, {0x83, 0, false}};
    using Run = std::function<void()>;
    const std::vector<std::pair<const char*, Run>> routines{
        {"turn toward", [&] { RunNative(kTurnToward, t, {Word(g)}); }},
        {"turn toward poll", [&] { RunPoll(kTurnTowardPoll, t); }},
        {"turn to point", [&] { RunNative(kTurnPoint, t, {Vec({1.5f, 2.5f, 3.5f})}); }},
        {"turn to point poll", [&] { RunPoll(kTurnPointPoll, t); }}};
    for (const auto& [what, run] : routines) {
        for (const Case& c : cases) {
            WriteBytes(t + 452, &c.mode, 1);
            WriteWords(t + 1104, {c.flags});
            WriteWords(t + 708, {still[0], still[1], still[2]});
            WriteWords(t + 1176, {g});
            WriteWords(t + 1172, {0x1172});
            SetPending(t, 99);
            // Mode 4 rows answer 1 and the others 0, so the polls see both outcomes while the
            // natives, which ignore the answer, must keep their own codes.
            turn_answer = c.mode == 4 ? 1 : 0;
            log.clear();
            run();
            EXPECT_EQ(Words3(t + 708), c.sets ? moved : still) << what << " " << int(c.mode);
            EXPECT_EQ(Calls(kFromRotator).size(), c.sets ? 1u : 0u) << what;
            const auto turns = Calls(50);
            ASSERT_EQ(turns.size(), 1u) << what;
            EXPECT_EQ(turns[0][2], t + 1192);
            EXPECT_EQ(turns[0][3], 2000u);
            // The expectations are picked from the words "point" and "poll" in the row's name.
            // Renaming a row changes what is checked for it.
            const bool to_point = std::string(what).find("point") != std::string::npos;
            const bool native = std::string(what).find("poll") == std::string::npos;
            if (!to_point) EXPECT_EQ(Words3(t + 1192), Words3(g + 620)) << what;
            if (to_point && native) EXPECT_EQ(Words3(t + 1192), (Args{Bits(1.5f), Bits(2.5f), Bits(3.5f)}));
            EXPECT_EQ(ReadGuestU32(t + 1172), to_point && native ? 0u : 0x1172u) << what;
            // A native stores 511 or 509 whatever the turn answers. A poll only clears the code
            // when the turn reports that it is done and otherwise leaves the old one, here 99.
            const uint32_t want = native ? (to_point ? 509u : 511u) : (turn_answer ? 0u : 99u);
            EXPECT_EQ(Pending(t), want) << what << " " << int(c.mode);
            EXPECT_TRUE(Calls(49).empty());
        }
    }
    // A null object, and a target gone.
    SetPending(t, 99);
    WriteWords(t + 1176, {0x5151});
    log.clear();
    RunNative(kTurnToward, t, {Word(0)});
    EXPECT_EQ(Pending(t), 99u);
    EXPECT_EQ(ReadGuestU32(t + 1176), 0x5151u);
    EXPECT_TRUE(log.empty());
    WriteWords(t + 1176, {0});
    RunPoll(kTurnTowardPoll, t);
    EXPECT_EQ(Pending(t), 0u);
    EXPECT_TRUE(log.empty());
    // The branch entry: the zero flag decides the velocity, then the focus on G and the turn.
    for (bool zf : {true, false}) {
        const uint8_t mode = 3;
        WriteBytes(t + 452, &mode, 1);
        WriteWords(t + 1104, {0x2});  // the entry does not test the bit again
        WriteWords(t + 708, {still[0], still[1], still[2]});
        SetVector(t + 1192, {0, 0, 0});
        log.clear();
        const uint32_t frame = AllocData(16);
        const uint32_t result = AllocData(4);
        WriteWords(EntryFrame(frame, result, 16), {g});
        ctx.edi = t;
        ctx.zf = zf;
        LookupGuestFunction(kTurnTowardBranch)(&ctx);
        ExpectEntryReturned(kTurnTowardBranch);
        EXPECT_EQ(Words3(t + 708), zf ? moved : still) << zf;
        EXPECT_EQ(Words3(t + 1192), Words3(g + 620));
        EXPECT_EQ(Calls(50).size(), 1u);
    }
}

TEST_F(ActorCommandNativesTest, StepNativesPassTheirOwnCopyOfThePoint) {
    const uint32_t t = NewActor(class2148);
    SetVector(t + 1180, {9, 9, 9});
    SetVector(t + 1192, {8, 8, 8});
    WriteWords(t + 1104, {0x10});
    move_answer = 0x4949;
    EXPECT_EQ(RunNative(kMoveStepNative, t, {Vec({1.5f, 2.5f, 3.5f}), Word(0x77)}), 0x4949u);
    // The step sets bit 0x8 of +1104, where the move commands clear it: 0x10 becomes 0x18.
    EXPECT_EQ(ReadGuestU32(t + 1104), 0x18u);
    const auto moves = Calls(49);
    ASSERT_EQ(moves.size(), 1u);
    // The point must be the native's own parameter storage and not the actor's destination at
    // +1180. The slots may then change their copy without touching the actor's fields, which the
    // last two checks confirm.
    EXPECT_EQ(moves[0], (Args{49, t, step_storage[0], 0x77, 0, Bits(1.5f), Bits(2.5f), Bits(3.5f)}));
    EXPECT_EQ(RunNative(kMoveStepNative, t, {Vec({1.5f, 2.5f, 3.5f}), Omitted()}), 0x4949u);
    EXPECT_EQ(Calls(49).back()[3], 0u);
    turn_answer = 0x5050;
    EXPECT_EQ(RunNative(kTurnStepNative, t, {Vec({4.5f, 5.5f, 6.5f})}), 0x5050u);
    EXPECT_EQ(Calls(50).back(), (Args{50, t, step_storage[0], 2000, Bits(4.5f), Bits(5.5f), Bits(6.5f)}));
    EXPECT_EQ(Words3(t + 1180), (Args{Bits(9.0f), Bits(9.0f), Bits(9.0f)}));
    EXPECT_EQ(Words3(t + 1192), (Args{Bits(8.0f), Bits(8.0f), Bits(8.0f)}));
}

// ---- the move to an actor ----

TEST_F(ActorCommandNativesTest, MoveToActorNativeClampsSpeedAndTimesByClass) {
    std::mt19937 rng(503);
    std::uniform_real_distribution<float> coord(-200.0f, 200.0f), speed(-0.01f, 1.5f);
    const uint32_t a = NewActor(class3428), controlled = NewActor(class2480), other = NewActor(stranger_class);
    for (int n = 0; n < 1200; ++n) {
        // The two targets differ in class only. The class2480 actor passes as an Actor2148, so the
        // native stores 0x3F99999A, about 1.2, at +1168 and calls no timer; the stranger gets the
        // timer with the distance and +1168 is left to it.
        const uint32_t target = n % 2 ? controlled : other;
        const std::array<float, 3> loc{coord(rng), coord(rng), coord(rng)}, tl{coord(rng), coord(rng), coord(rng)};
        SetVector(a + 620, loc);
        SetVector(target + 620, tl);
        float largest = speed(rng), s = speed(rng);
        if (n % 7 == 0) s = std::nanf("");
        WriteWords(a + 1208, {Bits(largest)});
        WriteWords(a + 1168, {0x1168});
        WriteWords(a + 1104, {0x80000008});
        log.clear();
        const bool omitted = n % 5 == 0;
        RunNative(kMoveToActor, a, {Word(target), omitted ? Omitted() : Word(Bits(s))});
        if (omitted) s = Float(0x3F800000);
        ASSERT_EQ(ReadGuestU32(a + 1204), Bits(SpeedFactor(largest, s))) << n;
        EXPECT_EQ(ReadGuestU32(a + 1104), 0x80000000u);
        EXPECT_EQ(ReadGuestU32(a + 1172), target);
        EXPECT_EQ(Words3(a + 1180), Words3(target + 620));
        EXPECT_EQ(Words3(a + 1192), Words3(target + 620));
        EXPECT_EQ(Pending(a), 503u);
        const auto timers = Calls(kMoveTimer);
        if (target == controlled) {
            EXPECT_EQ(ReadGuestU32(a + 1168), 0x3F99999Au);
            EXPECT_TRUE(timers.empty());
        } else {
            ASSERT_EQ(timers.size(), 1u);
            ASSERT_EQ(timers[0][2], DistanceWord(tl, loc)) << n;
            EXPECT_EQ(ReadGuestU32(a + 1168), 0x1168u);
        }
        // The timer row appears only for the stranger, so the turn and the move are looked up from
        // the end of the log, where they must be the last two rows in that order.
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log[log.size() - 2][0], 50u);
        EXPECT_EQ(log[log.size() - 2][2], a + 1192);
        EXPECT_EQ(log.back()[0], 49u);
        EXPECT_EQ(log.back()[2], a + 1180);
    }
    // A null target: nothing.
    SetPending(a, 3);
    WriteWords(a + 1104, {0xFF});
    log.clear();
    RunNative(kMoveToActor, a, {Word(0), Word(Bits(0.5f))});
    EXPECT_EQ(Pending(a), 3u);
    EXPECT_EQ(ReadGuestU32(a + 1104), 0xFFu);
    EXPECT_TRUE(log.empty());
    // The Actor2148 class is registered and linked on first need.
    WriteWords(kG2148, {0});
    // FakeClass supplies the registering and linking routines for a global that holds 0. The
    // native must call both, in that order, before it tests the target's class, and the global
    // must be filled afterwards.
    FakeClass(kG2148, 0xc9d90, 0xc2870, base_class);
    RunNative(kMoveToActor, a, {Word(other), Omitted()});
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (std::pair<uint32_t, uint32_t>{0xc9d90, 0x230498}));
    EXPECT_EQ(calls[1].first, 0xc2870u);
    EXPECT_NE(ReadGuestU32(kG2148), 0u);
}

TEST_F(ActorCommandNativesTest, MoveToActorPollFollowsTheTarget) {
    const uint32_t a = NewActor(class3428), controlled = NewActor(class2148), other = NewActor(stranger_class);
    const uint32_t zone_flags_record = AllocData(1300);
    for (uint32_t target : {controlled, other}) {
        SetVector(target + 620, {10.25f, -20.75f, 30.125f});
        WriteWords(target + 988, {Bits(2.7182817f), Bits(1.4142135f)});
        WriteWords(target + 616, {zone_flags_record});
    }
    // Offsets whose products with T's radius round differently on their own and in the sum.
    SetVector(a + 1376, {0.3333348f, -0.6666696f, 0.14285915f});
    struct Case {
        const char* what;
        uint32_t target;
        uint8_t mode;
        uint32_t flags, zone_flags, move;
        bool event;
        bool minus_one;
    };
    // The rows that expect -1 at +1168 have a controlled target, zone bit 0x10 clear and a move
    // answer of 0. Each of the other rows breaks at least one of these. 0xFFFFFFEF is all bits but
    // 0x10, so only that bit may matter.
    const std::vector<Case> cases{
        {"mode 4 controlled", controlled, 4, 0, 0x20, 0, false, true},
        {"mode 4 other", other, 4, 0, 0x20, 0, false, false},
        {"mode 10 controlled", controlled, 10, 0x40, 0x20, 1, false, false},
        {"mode 10 other", other, 10, 0, 0x60, 1, false, false},
        {"mode 1 event", controlled, 1, 0x800000, 0x30, 1, true, false},
        {"mode 1 event other", other, 1, 0x800000, 0x20, 0, true, false},
        {"mode 2 flag only", controlled, 2, 0x800000, 0xFFFFFFEF, 0, false, true},
        {"zone 0x10", controlled, 3, 0, 0x10, 0, false, false}};
    for (const Case& c : cases) {
        WriteBytes(a + 452, &c.mode, 1);
        WriteWords(a + 1104, {c.flags});
        WriteWords(a + 1172, {c.target});
        WriteWords(zone_flags_record + 1288, {c.zone_flags});
        WriteWords(a + 1168, {0x1168});
        WriteWords(a + 1204, {Bits(0.9375f)});
        SetPending(a, 503);
        move_answer = c.move;
        // The move changes the speed factor and the destination.
        move_hook = [&](GuestContext*) {
            WriteGuestU32(a + 1204, Bits(0.0625f));
            WriteGuestU32(a + 1180, 0xD0D0D0D0);
        };
        log.clear();
        RunPoll(kMoveToActorPoll, a);
        // The destination the turn and the move saw.
        Args want{Bits(10.25f), Bits(-20.75f), Bits(30.125f)};
        // In mode 4 only a controlled target shifts the destination, up by kMid times its height:
        // 30.125 + 0.619 x 1.414 is about 31.0005. In mode 10 the stored offset times the target's
        // radius is taken away on each axis, so x is 10.25 - 0.3333 x 2.7183, about 9.3439. Each
        // sum is rounded once, at the store.
        if (c.mode == 4 && c.target == controlled) {
            want[2] = Bits(F32(30.125 + double(kMid) * double(1.4142135f)));
        } else if (c.mode == 10) {
            const float off[3] = {0.3333348f, -0.6666696f, 0.14285915f}, loc[3] = {10.25f, -20.75f, 30.125f};
            for (int i = 0; i < 3; ++i) want[i] = Bits(F32(double(loc[i]) - double(off[i]) * 2.7182817f));
        }
        std::vector<uint32_t> kinds;
        for (const auto& e : log) kinds.push_back(e[0]);
        EXPECT_EQ(kinds, c.event ? (Args{50, kFindFunction, 4, 49}) : (Args{50, 49})) << c.what;
        // The point begins at entry 4 of a turn row but at entry 5 of a move row, because the move
        // takes one argument more.
        EXPECT_EQ((Args(log.front().begin() + 4, log.front().end())), want) << c.what;
        EXPECT_EQ((Args(log.back().begin() + 5, log.back().end())), want) << c.what;
        EXPECT_EQ(Words3(a + 1192), want) << c.what;
        // After the move: the destination back on T in mode 1 with the flag.
        const Args after = c.event ? Args{Bits(10.25f), Bits(-20.75f), Bits(30.125f)}
                                   : Args{0xD0D0D0D0, want[1], want[2]};
        // With the event flag in mode 1 the destination is set to the target's location after the
        // move, which wipes out the hook's change. Otherwise the changed word remains, so the poll
        // must not restore the field in the other modes.
        EXPECT_EQ(Words3(a + 1180), after) << c.what;
        EXPECT_EQ(Pending(a), c.move ? 0u : 503u) << c.what;
        // The speed factor is put back after the move only for a controlled target. For the other
        // target the value the hook wrote during the move stays.
        EXPECT_EQ(ReadGuestU32(a + 1204), c.target == controlled ? Bits(0.9375f) : Bits(0.0625f)) << c.what;
        EXPECT_EQ(ReadGuestU32(a + 1168), c.minus_one ? 0xBF800000u : 0x1168u) << c.what;
    }
    move_hook = nullptr;
    // The target gone ends the poll.
    WriteWords(a + 1172, {0});
    log.clear();
    RunPoll(kMoveToActorPoll, a);
    EXPECT_EQ(Pending(a), 0u);
    EXPECT_TRUE(log.empty());
    // The zone-flag entry: eax holds T's flags.
    for (auto [flags, minus_one] : {std::pair{0xFFFFFFEFu, true}, {0x30u, false}, {0x00000020u, true}, {0xDFu, false}}) {
        WriteWords(a + 1168, {0x1168});
        const uint32_t frame = AllocData(16);
        const uint32_t result = AllocData(4);
        EntryFrame(frame, result, 0);
        // This entry expects the actor in esi and no locals on the stack, so the frame is built
        // with a size of 0.
        ctx.esi = a;
        ctx.eax = flags;
        LookupGuestFunction(kZoneTest)(&ctx);
        ExpectEntryReturned(kZoneTest);
        EXPECT_EQ(ReadGuestU32(a + 1168), minus_one ? 0xBF800000u : 0x1168u) << flags;
    }
}

// ---- the move-toward step ----

TEST_F(ActorCommandNativesTest, MoveTowardStepFollowsItsFormulas) {
    std::mt19937 rng(4240);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f), big(-400.0f, 400.0f), pos(0.01f, 3.0f);
    const uint32_t t = NewActor(class2148), touchable = NewActor(class1304), stranger = NewActor(stranger_class);
    const uint32_t destination = AllocData(16);
    int arrivals = 0, stops = 0, bends = 0, slows = 0, touches = 0, facing_slows = 0;
    for (int n = 0; n < 4000; ++n) {
        const uint8_t modes[] = {1, 3, 4, 0, 5, 10};
        const uint8_t mode = modes[rng() % 6];
        const std::array<float, 3> loc{big(rng), big(rng), big(rng) * 0.1f};
        // A third of the rounds puts the destination within 4 units on each axis, so that arrivals
        // are common enough to be counted. Every 23rd round puts it exactly on the actor, where
        // the distance is 0 and dividing by it must be avoided.
        const float near = rng() % 3 == 0 ? 4.0f : 150.0f;
        std::array<float, 3> dest{loc[0] + unit(rng) * near, loc[1] + unit(rng) * near, loc[2] + unit(rng) * near};
        if (n % 23 == 0) dest = loc;
        // Besides small reaches the list has two whose square does not fit in 32 bits: 0x10001
        // squared wraps to 131073, and 0xFFFFFFF6, which is -10, wraps to 100.
        const uint32_t reaches[] = {0, 0, 3, 1 + static_cast<uint32_t>(rng() % 40), 0x10001, 0xFFFFFFF6};
        const uint32_t reach = reaches[rng() % 6];
        const uint32_t along = rng() % 4 == 0 ? 0x100 : 0;
        // Only bits 0x2 and 0x8 vary, since these two steer the step. The bits 0xF0F00 are always
        // set and must come through unchanged.
        const uint32_t caps = (rng() & 0xA) | 0xF0F00;
        const float timer = rng() % 8 == 0 ? kTol * 0.5f : pos(rng);
        const float push_scale = rng() % 3 == 0 ? 0.5f : 40.0f;
        const std::array<float, 3> push{unit(rng) * push_scale, unit(rng) * push_scale, unit(rng) * push_scale};
        const float slow_factor = pos(rng) * 20.0f, radius = pos(rng) * 8.0f, height = pos(rng) * 10.0f;
        const float speed = pos(rng), facing_speed = pos(rng) * 100.0f;
        const int32_t limits[] = {-1, 0, 2, 3, 100};
        const int32_t limit = limits[rng() % 5];
        const uint32_t rotator[3] = {static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng()),
                                     static_cast<uint32_t>(rng())};
        const uint32_t targets[] = {0, touchable, stranger};
        const uint32_t target = targets[rng() % 3];
        const std::array<float, 3> target_loc{loc[0] + unit(rng) * 6, loc[1] + unit(rng) * 6,
                                              loc[2] + unit(rng) * 12};
        WriteBytes(t + 452, &mode, 1);
        SetVector(t + 620, loc);
        SetVector(destination, dest);
        WriteWords(t + 632, {rotator[0], rotator[1], rotator[2]});
        SetVector(t + 684, push);
        WriteWords(t + 708, {0xAAAAAAAA, 0xBBBBBBBB, 0xCCCCCCCC});
        WriteWords(t + 988, {Bits(radius), Bits(height)});
        WriteWords(t + 1104, {caps});
        WriteWords(t + 1132, {Bits(slow_factor)});
        WriteWords(t + 1168, {Bits(timer)});
        WriteWords(t + 1172, {target});
        WriteWords(t + 1204, {Bits(speed)});
        WriteWords(t + 1228, {Bits(facing_speed)});
        WriteWords(t + 1868, {static_cast<uint32_t>(limit)});
        SetVector(touchable + 620, target_loc);
        SetVector(stranger + 620, target_loc);
        log.clear();
        const uint32_t got = CallThiscall(kStep, t, {destination, reach, along});

        // The reference.
        float d[3];
        for (int i = 0; i < 3; ++i) d[i] = F32(double(dest[i]) - loc[i]);
        // Mode 1 drops the height before the distance, the arrival test and the direction are
        // worked out, so a destination far above or below counts as level with the actor.
        if (mode == 1) d[2] = 0;
        bool touch = false;
        if (target == touchable) {
            double dz = double(loc[2]) - target_loc[2];
            // The sign is turned for anything below the tolerance and not just below zero. A
            // difference from 0 up to the tolerance therefore becomes zero or slightly negative,
            // which still counts as near. A NaN fails the compare and stays NaN.
            if (dz < kTol) dz = -dz;
            const double dx = double(loc[0]) - target_loc[0], dy = double(loc[1]) - target_loc[1];
            touch = dz < height && dx * dx + dy * dy < double(radius) * radius;
        }
        const float dist = F32(std::sqrt(double(F32(double(d[0]) * d[0] + double(d[1]) * d[1] + double(d[2]) * d[2]))));
        // Facing means the step moves along the actor's rotation and not toward the destination.
        // The caller can ask for it; otherwise it applies in modes 3 and 4 while bit 0x2 is clear.
        const bool facing = along != 0 || ((caps & 2) == 0 && (mode == 3 || mode == 4));
        // The product is unsigned 32-bit on purpose, so that it wraps as the routine's does. It is
        // compared as a signed number below, so a wrapped value with the top bit set can never
        // arrive.
        uint32_t reach2 = reach * reach;
        if (reach == 0)
            reach2 = static_cast<uint32_t>(static_cast<int64_t>(std::trunc(double(radius) * radius + kReachMargin)));
        uint32_t want = 0;
        float v[3];
        uint32_t want_caps = caps, want_speed = Bits(speed);
        bool arrived = false, stopped = false;
        // Arrival uses the plane distance only, strictly below the squared reach, and then a
        // separate height limit of kVert plus the actor's own height. The three-dimensional
        // distance serves for the direction and the slow-down instead.
        if (double(static_cast<int32_t>(reach2)) > double(d[0]) * d[0] + double(d[1]) * d[1]) {
            double dz = d[2];
            if (dz < kTol) dz = -dz;
            if (dz < double(kVert) + height) arrived = true;
        }
        if (arrived) {
            v[0] = v[1] = v[2] = 0;
            want = 1;
        } else {
            if (facing) {
                const auto f = DirectionOf(rotator[0], rotator[1], rotator[2]);
                for (int i = 0; i < 3; ++i) d[i] = f[i];
            } else if (dist > kTol) {
                // The inverse length starts from kOne, 1.0173913, so the direction is slightly
                // longer than 1. With a distance at or below the tolerance the raw differences are
                // used as they are, which avoids a division by zero.
                const double k = double(kOne) / dist;
                for (int i = 0; i < 3; ++i) d[i] = F32(d[i] * k);
            }
            for (int i = 0; i < 3; ++i) v[i] = F32(double(d[i]) * facing_speed);
            // The timer is tested after the velocity has been worked out and takes it back to
            // zero. The result is 1 as on arrival, but the bend and the slow-down are skipped and
            // the speed and flags remain.
            if (timer < kTol) {
                v[0] = v[1] = v[2] = 0;
                want = 1;
                stopped = true;
            } else {
                const float a = F32(std::sqrt(double(
                    F32(double(push[0]) * push[0] + double(push[1]) * push[1] + double(push[2]) * push[2]))));
                // The bend turns the velocity away from a strong push and is skipped when moving
                // along the facing. Only a length above kClimb counts.
                if (!facing && a > kClimb) {
                    const double k = double(kOne) / a;
                    float u[3], w[3];
                    for (int i = 0; i < 3; ++i) u[i] = F32(push[i] * k);
                    const double dot = double(d[0]) * u[0] + double(d[1]) * u[1] + double(d[2]) * u[2];
                    // The further the push points from the direction of travel, the smaller the
                    // dot product and the larger the correction. When both point the same way, u
                    // equals D, the difference is 0 and nothing bends, whatever the factor is.
                    const double s = double(kBend) * a * (double(kOne) - dot);
                    // (u - D) x (K_bend x a x (K_one - dot)): the difference is stored nowhere.
                    for (int i = 0; i < 3; ++i) w[i] = F32((double(u[i]) - d[i]) * s);
                    for (int i = 0; i < 3; ++i) v[i] = F32(double(v[i]) - w[i]);
                    ++bends;
                }
                // The slow-down begins when the push length times the slow factor times kSlow
                // exceeds the distance left. Example: 30 x 100 x 0.0645 is about 193.5, well above
                // a distance of 50. A value above 2 at +1868 switches it off.
                if (double(a) * slow_factor * kSlow > dist && limit <= 2) {
                    float sp = speed;
                    // Bit 0x8 remembers that the speed has been halved, so repeated steps do not
                    // halve it again. The move commands clear the bit when a new move starts.
                    if ((caps & 8) == 0) {
                        want_caps |= 8;
                        sp = F32(double(sp) * kHalf);
                    }
                    if (a > kTol) {
                        // The cap is kCap over the push length: for a length of 30 it is about
                        // 0.0952. It is skipped for a length within the tolerance, where the
                        // quotient would grow without a useful limit.
                        const float cap = F32(double(kCap) / a);
                        sp = double(sp) <= double(cap) ? sp : cap;
                    }
                    want_speed = Bits(sp);
                    // Slowing down answers 1 only along the facing. Toward a destination the
                    // answer stays 0, so the move goes on at the lower speed.
                    want = facing ? 1 : 0;
                    ++slows;
                    facing_slows += facing;
                }
            }
        }
        ASSERT_EQ(got, want) << n;
        ASSERT_EQ(Words3(t + 708), (Args{Bits(v[0]), Bits(v[1]), Bits(v[2])})) << n;
        ASSERT_EQ(ReadGuestU32(t + 1204), want_speed) << n;
        ASSERT_EQ(ReadGuestU32(t + 1104), want_caps) << n;
        const auto events = Calls(kSendEvent);
        ASSERT_EQ(events.size(), touch ? 1u : 0u) << n;
        // The event goes to the touched actor with the moving actor as its argument. It does not
        // depend on arrival or on the timer, so it can come together with any result.
        if (touch) EXPECT_EQ(events[0], (Args{kSendEvent, touchable, t}));
        arrivals += arrived;
        stops += stopped;
        touches += touch;
    }
    EXPECT_GT(arrivals, 200);
    EXPECT_GT(stops, 200);
    EXPECT_GT(bends, 200);
    EXPECT_GT(slows, 100);
    EXPECT_GT(facing_slows, 20);
    EXPECT_GT(touches, 100);
}

TEST_F(ActorCommandNativesTest, MoveTowardStepEdgeRows) {
    const uint32_t t = NewActor(class2148), destination = AllocData(16);
    WriteWords(t + 988, {Bits(2.0f), Bits(5.0f)});
    WriteWords(t + 1168, {Bits(1.0f)});
    WriteWords(t + 1228, {Bits(10.0f)});
    SetVector(t + 620, {0, 0, 0});
    // Mode 1: a destination high above but within the reach arrives.
    uint8_t mode = 1;
    WriteBytes(t + 452, &mode, 1);
    // In mode 1 the height 500 is dropped and the plane distance squared is 2, below the 17 that
    // the radius 2 gives. The same point in mode 3 fails, since 500 is far above 7.317 + 5.
    SetVector(destination, {1.0f, 1.0f, 500.0f});
    EXPECT_EQ(CallThiscall(kStep, t, {destination, 0, 0}), 1u);
    EXPECT_EQ(Words3(t + 708), (Args{0, 0, 0}));
    mode = 3;
    WriteBytes(t + 452, &mode, 1);
    // Bit 0x2 keeps mode 3 from moving along the facing, so that the answers below depend on the
    // destination alone.
    WriteWords(t + 1104, {2});
    EXPECT_EQ(CallThiscall(kStep, t, {destination, 0, 0}), 0u);
    // R = 3 reaches 9 squared units; R whose square wraps (0x10001^2 = 0x20001 mod 2^32).
    SetVector(destination, {2.9f, 0, 0});
    EXPECT_EQ(CallThiscall(kStep, t, {destination, 3, 0}), 1u);
    // Exactly at the reach is not an arrival: 9 is not below 9, while 2.9 squared, 8.41, is.
    SetVector(destination, {3.0f, 0, 0});
    EXPECT_EQ(CallThiscall(kStep, t, {destination, 3, 0}), 0u);
    SetVector(destination, {362.0f, 0, 0});  // 362^2 = 131044 < 131073
    EXPECT_EQ(CallThiscall(kStep, t, {destination, 0x10001, 0}), 1u);
    SetVector(destination, {363.0f, 0, 0});
    EXPECT_EQ(CallThiscall(kStep, t, {destination, 0x10001, 0}), 0u);
    // R = 0: radius squared plus the margin, truncated: 4 + 13.71 -> 17.
    float beyond = F32(std::sqrt(17.0));
    while (double(beyond) * beyond <= 17.0) beyond = std::nextafter(beyond, 100.0f);
    // The loop above finds the smallest float whose square exceeds 17. That point must not arrive,
    // and the float next below it must, which fixes the truncated bound to exactly 17.
    SetVector(destination, {beyond, 0, 0});
    EXPECT_EQ(CallThiscall(kStep, t, {destination, 0, 0}), 0u);
    SetVector(destination, {std::nextafter(beyond, 0.0f), 0, 0});
    EXPECT_EQ(CallThiscall(kStep, t, {destination, 0, 0}), 1u);
    // +1868 = 3: no slow-down; 2 slows down (and returns the facing flag, 0 here).
    SetVector(destination, {50.0f, 0, 0});
    SetVector(t + 684, {30.0f, 0, 0});
    WriteWords(t + 1132, {Bits(100.0f)});
    for (auto [limit, slowed] : {std::pair{3u, false}, {2u, true}}) {
        WriteWords(t + 1868, {limit});
        WriteWords(t + 1104, {2});
        WriteWords(t + 1204, {Bits(0.0625f)});  // halved, still below the cap over a
        EXPECT_EQ(CallThiscall(kStep, t, {destination, 0, 0}), 0u);
        EXPECT_EQ(ReadGuestU32(t + 1104), slowed ? 0xAu : 2u);
        EXPECT_EQ(ReadGuestU32(t + 1204), slowed ? Bits(F32(0.0625 * double(kHalf))) : Bits(0.0625f));
        // Along the facing the slow-down answers 1.
        WriteWords(t + 1104, {2});
        EXPECT_EQ(CallThiscall(kStep, t, {destination, 0, 1}), slowed ? 1u : 0u);
    }
    // A push vector no longer than the tolerance slows down (by a large +1132) but sets
    // no cap: the cap over a would lie below the halved factor here.
    WriteWords(t + 1868, {0});
    // The push length is about 0.002356. Times 4e6 and kSlow it gives about 608, which is above
    // the distance of 50 and so slows down. A cap would be about 1213, below the halved speed of
    // about 1949, so the expected value shows that no cap was applied.
    SetVector(t + 684, {0, F32(kTol * 0.75), 0});
    WriteWords(t + 1132, {Bits(4.0e6f)});
    for (auto [along, want] : {std::pair{0u, 0u}, {1u, 1u}}) {
        WriteWords(t + 1104, {2});
        WriteWords(t + 1204, {Bits(4000.0f)});
        EXPECT_EQ(CallThiscall(kStep, t, {destination, 0, along}), want);
        EXPECT_EQ(ReadGuestU32(t + 1104), 0xAu);
        EXPECT_EQ(ReadGuestU32(t + 1204), Bits(F32(4000.0 * double(kHalf))));
    }
    // A touch target that is no actor1304 gets no event.
    const uint32_t stranger = NewActor(stranger_class);
    WriteWords(t + 1172, {stranger});
    SetVector(stranger + 620, {0.5f, 0, 0});
    CallThiscall(kStep, t, {destination, 0, 0});
    EXPECT_TRUE(Calls(kSendEvent).empty());
    // The touch bounds are strict: a height difference of exactly the tolerance is not
    // turned round (so not below a height under it), a plane distance of exactly the
    // radius is out.
    const uint32_t touchable = NewActor(class1304);
    WriteWords(t + 1172, {touchable});
    for (auto [target, height, touches] :
         {std::tuple{std::array<float, 3>{0, 0, 0}, 0.002f, false}, {{0, 0, -kTol * 2}, 0.002f, false},
          {{0, 0, kTol * 2}, kTol * 2.5f, true}, {{3.0f, 4.0f, 0}, 9.0f, false}, {{3.0f, 3.9f, 0}, 9.0f, true}}) {
        // The actor stands at the height of one tolerance. In the first row the difference is
        // exactly the tolerance, stays positive and is above 0.002. In the third it is minus the
        // tolerance, is turned round and lies below 2.5 tolerances. In the last two the squared
        // plane distances are 25 and 24.21 against a radius squared of 25.
        SetVector(t + 620, {0, 0, kTol});
        SetVector(touchable + 620, target);
        WriteWords(t + 988, {Bits(5.0f), Bits(height)});
        log.clear();
        CallThiscall(kStep, t, {destination, 0, 0});
        EXPECT_EQ(Calls(kSendEvent).size(), touches ? 1u : 0u) << target[0] << " " << target[2];
    }
    SetVector(t + 620, {0, 0, 0});
    WriteWords(t + 1172, {stranger});
    // The actor1304 class is registered and linked on first need.
    WriteWords(kG1304, {0});
    FakeClass(kG1304, 0x72900, 0x74960, base_class);
    WriteWords(stranger + 36, {0});
    // With the class global at 0, the class test on the touch target is what triggers the
    // registration. This step therefore needs a target at +1172, although no event is sent.
    CallThiscall(kStep, t, {destination, 0, 0});
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (std::pair<uint32_t, uint32_t>{0x72900, 0x230498}));
    EXPECT_EQ(calls[1].first, 0x74960u);
}

// A NaN in any term leaves its compare unordered, and every such compare takes the branch
// that does not act: no arrival, no stop, no correction, no slow-down, no touch event.
TEST_F(ActorCommandNativesTest, MoveTowardStepUnorderedComparesDoNotAct) {
    const uint32_t t = NewActor(class2148), destination = AllocData(16), touchable = NewActor(class1304);
    const float nan = std::nanf("");
    struct Row {
        const char* what;
        std::array<float, 3> destination, push, touch_at;
        float timer, slow_factor;
        uint32_t reach;
    };
    // Without the NaN each row would act: arrive (reach 3 around (1, 1, z)), stop (timer
    // below the tolerance), bend and slow down (push (30, 0, 0) with a slow factor of 100),
    // or touch (the target at the actor's place).
    const std::array<float, 3> far{50.0f, 0, 0}, none{0, 0, 0}, strong{30.0f, 0, 0}, away{500.0f, 0, 0};
    const std::vector<Row> rows{
        {"destination x", {nan, 1.0f, 0}, none, away, 1.0f, 100.0f, 3},
        {"destination z within the plane reach", {1.0f, 1.0f, nan}, none, away, 1.0f, 100.0f, 3},
        {"timer", far, none, away, nan, 100.0f, 0},
        {"push vector", far, {nan, 0, 0}, away, 1.0f, 100.0f, 0},
        {"slow factor", far, strong, away, 1.0f, nan, 0},
        {"touch height", far, none, {0, 0, nan}, 1.0f, 100.0f, 0},
        {"touch plane", far, none, {nan, 0, 0}, 1.0f, 100.0f, 0}};
    for (const Row& r : rows) {
        const uint8_t mode = 0;
        WriteBytes(t + 452, &mode, 1);
        SetVector(t + 620, {0, 0, 0});
        SetVector(destination, r.destination);
        SetVector(t + 684, r.push);
        // Marker words that must be overwritten: the step always ends by storing a velocity in
        // this mode, so leftover markers would show that it returned too early.
        WriteWords(t + 708, {0xAAAAAAAA, 0xBBBBBBBB, 0xCCCCCCCC});
        WriteWords(t + 988, {Bits(2.0f), Bits(5.0f)});
        WriteWords(t + 1104, {0});
        WriteWords(t + 1132, {Bits(r.slow_factor)});
        WriteWords(t + 1168, {Bits(r.timer)});
        WriteWords(t + 1172, {touchable});
        WriteWords(t + 1204, {Bits(0.8125f)});
        WriteWords(t + 1228, {Bits(10.0f)});
        WriteWords(t + 1868, {0});
        SetVector(touchable + 620, r.touch_at);
        log.clear();
        EXPECT_EQ(CallThiscall(kStep, t, {destination, r.reach, 0}), 0u) << r.what;
        const auto v = VectorAt(t + 708);
        // Arriving and stopping both leave three zeros. A NaN component passes this check too,
        // since NaN is not equal to 0, so rows whose velocity becomes NaN are covered as well.
        EXPECT_FALSE(v[0] == 0 && v[1] == 0 && v[2] == 0) << r.what;  // neither arrived nor stopped
        EXPECT_EQ(ReadGuestU32(t + 1104), 0u) << r.what;
        EXPECT_EQ(ReadGuestU32(t + 1204), Bits(0.8125f)) << r.what;
        EXPECT_TRUE(Calls(kSendEvent).empty()) << r.what;
        // The push vector along the velocity bends nothing: what is left is D's direction
        // times the speed (the correction of a NaN push would make it NaN).
        if (std::string(r.what) == "push vector" || std::string(r.what) == "timer")
            EXPECT_EQ(Words3(t + 708), (Args{Bits(F32(double(F32(50.0 * (double(kOne) / 50.0))) * 10.0)), 0, 0}))
                << r.what;
    }
}

TEST_F(ActorCommandNativesTest, MoveTowardStepMode2) {
    const uint32_t t = NewActor(class2148), destination = AllocData(16), zone = AllocData(1100);
    const uint32_t zone_class = AllocData(1280), zone_vtable = AllocData(128), defaults = AllocData(1100);
    WriteWords(zone + 36, {zone_class});
    WriteWords(zone_class, {zone_vtable});
    // The class record points to its default object at +1240, followed by the object's size. The
    // fake in slot 26 reports a size of its own, and a mismatch with 0x4A4 must raise an assertion
    // without changing the result.
    WriteWords(zone_class + 1240, {defaults, 0x4A4});
    uint32_t slot26 = 0x4A4;
    WriteWords(zone_vtable + 104, {FakeAt(Stdcall(0, [&](GuestContext* c, const Args&) {
                   log.push_back({26, c->ecx});
                   return slot26;
               }))});
    WriteWords(t + 540, {zone});
    const uint8_t mode = 2;
    WriteBytes(t + 452, &mode, 1);
    SetVector(t + 620, {1.0f, 2.0f, 3.0f});
    WriteWords(t + 1228, {Bits(6.5f)});
    SetVector(destination, {11.5f, -7.25f, 3.0f + kClimb * 1.5f});
    struct Case {
        float defaults_gravity, zone_gravity, push_z;
        uint32_t slot26;
        bool moves;
        uint32_t want;
    };
    // The threshold is the default gravity times kFactor, here about -434.78. The zone's value
    // must lie strictly above it: 0.999 of the limit moves, the limit itself does not, and neither
    // does a NaN.
    const float limit = F32(-400.0 * kFactor);
    for (const Case& c : {Case{-400.0f, limit * 0.999f, -0.5f, 0x4A4, true, 1},
                          Case{-400.0f, limit, -0.5f, 0x4A4, false, 0},
                          Case{-400.0f, std::nanf(""), -0.5f, 0x4A4, false, 0},
                          Case{-400.0f, 0.0f, kTol, 0x4A4, true, 0},
                          Case{-400.0f, 0.0f, std::nanf(""), 0x4A4, true, 0},
                          Case{-400.0f, 0.0f, -0.5f, 0x4A5, true, 1}}) {
        WriteWords(defaults + 1092, {Bits(c.defaults_gravity)});
        WriteWords(zone + 1092, {Bits(c.zone_gravity)});
        WriteWords(t + 692, {Bits(c.push_z)});
        WriteWords(t + 708, {0xAAAAAAAA, 0xBBBBBBBB, 0xCCCCCCCC});
        slot26 = c.slot26;
        asserts.clear();
        log.clear();
        // The answer 1 needs both a destination above the climb margin and a push z below the
        // tolerance. The rows with z at the tolerance and with a NaN still move but answer 0.
        EXPECT_EQ(CallThiscall(kStep, t, {destination, 0, 0}), c.want) << c.zone_gravity;
        EXPECT_EQ(Calls(26), (std::vector<Args>{{26, zone_class}}));
        if (c.slot26 != 0x4A4) {
            ASSERT_EQ(asserts.size(), 1u);
            EXPECT_EQ(asserts[0].args, (Args{0x229bfc, 0x229c20, 491}));
        } else {
            EXPECT_TRUE(asserts.empty());
        }
        if (c.moves) {
            // The normalisation gets D with its z cleared; the velocity is its result times +1228.
            EXPECT_EQ(Calls(kNormalize)[0], (Args{kNormalize, Calls(kNormalize)[0][1], Bits(10.5f), Bits(-9.25f), 0}));
            // Only x and y survive, scaled by the fake's 0.5625 and then by the speed of 6.5: 10.5
            // gives 38.390625 and -9.25 gives -33.8203125. The z component is cleared before the
            // normalisation, so it is exactly 0.
            EXPECT_EQ(Words3(t + 708), (Args{Bits(F32(10.5 * 0.5625 * 6.5)), Bits(F32(-9.25 * 0.5625 * 6.5)), 0}));
        } else {
            EXPECT_TRUE(Calls(kNormalize).empty());
            EXPECT_EQ(Words3(t + 708), (Args{0xAAAAAAAA, 0xBBBBBBBB, 0xCCCCCCCC}));
        }
    }
    // The climb margin: the destination more than it above the actor.
    WriteWords(zone + 1092, {0});
    WriteWords(t + 692, {Bits(-1.0f)});
    // Finds the largest float that is not above the margin when compared in double. That value
    // must answer 0 and the next float up 1, which shows that the compare is strict and made
    // without rounding the sum.
    float at = F32(3.0 + kClimb);
    if (double(at) > 3.0 + kClimb) at = std::nextafter(at, 0.0f);
    for (auto [z, want] : {std::pair{at, 0u}, {std::nextafter(at, 100.0f), 1u}}) {
        WriteWords(destination + 8, {Bits(z)});
        EXPECT_EQ(CallThiscall(kStep, t, {destination, 0, 0}), want) << z;
    }
}

// ---- slope-following pitch ----

struct SlopeCase {
    std::array<float, 3> location;
    // On the actor these are the eye height at +1368, the height at +992 and the radius at +988,
    // while t is the native's parameter. Run writes them there.
    float eye, height, radius, t;
    uint32_t pitch, yaw, roll;
    // The answers of the line checks in the order they are made. When the list runs out, both the
    // fake and the reference go on with 1.0625.
    std::vector<float> times;
};
struct SlopeWant {
    // Two different pitches: the native returns the blended one, but in the actor it changes only
    // the old pitch, by bringing it into the signed range.
    uint32_t result, stored_pitch;
    std::vector<Args> checks;  // start, end and extent of each check
};
// The native's steps at their rounding points.
SlopeWant SlopeReference(const SlopeCase& c) {
    SlopeWant w{};
    uint32_t p = c.pitch;
    w.stored_pitch = p;
    // A large time step returns the pitch exactly as stored, before it is brought into range, and
    // makes no line check.
    if (double(c.t) > kStepLimit) {
        w.result = p;
        return w;
    }
    // Sets the upper half, which turns a 16-bit angle above the half turn into a negative number:
    // 40000 is 0x9C40 and becomes -25536. The compare is signed and strict, so 32768 stays and a
    // number already negative is left alone.
    if (static_cast<int32_t>(p) > 32768) w.stored_pitch = p |= 0xFFFF0000u;
    // The probes go level: the pitch passed to the rotator is 0, and only yaw and roll come from
    // the actor.
    const auto dir = DirectionOf(0, c.yaw, c.roll);
    const float eye[3] = {c.location[0], c.location[1], F32(double(c.location[2]) + c.eye)};
    const float h = F32(double(c.eye) + c.height);
    const uint32_t r = Bits(c.radius), one = 0x3F800000;
    size_t next = 0;
    // Records what the native is expected to pass to the line check and hands out the next
    // scripted time. The branches below therefore take the same course as the native's, as long as
    // both make their checks in the same order.
    auto check = [&](const float* start, const float* end, Args extent) {
        Args e{Bits(start[0]), Bits(start[1]), Bits(start[2]), Bits(end[0]), Bits(end[1]), Bits(end[2])};
        e.insert(e.end(), extent.begin(), extent.end());
        w.checks.push_back(e);
        return next < c.times.size() ? c.times[next++] : 1.0625f;
    };
    auto ahead = [&](float* to, double k) {
        // One rounding per component, at the sum. The falling branch below rounds the scaled
        // direction first and then the sum, so it must not use this helper for its last probe.
        for (int i = 0; i < 3; ++i) to[i] = F32(double(eye[i]) + dir[i] * k);   // S + Dir x k, only the sum stored
    };
    auto drop = [&](const float* start) {
        const float end[3] = {start[0], start[1], F32(double(start[2]) - double(kDrop) * h)};
        const float time = check(start, end, {r, r, one});
        // The distance to the ground is the check's time times the length of the probe. It is
        // rounded before it is compared with the first depth.
        return F32(double(time) * kDrop * h);
    };
    int32_t target = 0;
    float end[3], start[3];
    // With eye 20 and height 30, h is 50 and the first probe reaches 100 ahead. A time of 0.5
    // gives d1 = 50. That must exceed 0.4615 x 50 = 23.1, otherwise the way ahead is too short, no
    // more checks follow and the target pitch is 0.
    ahead(end, 2.0 * h);
    const float d1 = F32(2.0 * h * check(eye, end, {r, r, one}));
    if (double(h) * kNear < d1) {
        ahead(start, double(kHalf) * d1);
        const float end2[3] = {start[0], start[1], F32(double(start[2]) - double(kDrop) * h)};
        const float time2 = check(start, end2, {r, r, one});
        // A time at or above kOne means no ground was met, and the target stays 0. A NaN is not
        // below kOne either and ends the same way.
        if (time2 < kOne) {
            const float d2 = F32(double(time2) * kDrop * h);
            const double mid = double(kMid) * h;
            // For h = 50, mid is about 30.95, so a depth below about 26.51 counts as rising ground
            // and one above about 35.40 as falling. Between the two the target stays 0 and no
            // further check is made.
            if (d2 < mid - kBand) {
                ahead(start, d1);
                const float d3 = drop(start);
                // If the second probe does not confirm the slope, an upward pitch is kept as the
                // target and a downward one goes to 0. Only a depth smaller by more than kRise
                // sets the target to 5400.
                target = static_cast<int32_t>(p) > 0 ? static_cast<int32_t>(p) : 0;
                if (double(d2) - kRise > d3) target = 5400;
            } else if (d2 > mid + kBand) {
                const float s = F32(double(kForward) * d1);
                float fwd[3], scaled[3];
                // This check starts from the actor's location and not from the eye, has no extent,
                // and rounds the scaled direction before adding it. It must come back with exactly
                // kOne, a clear way, before a downward pitch is considered.
                for (int i = 0; i < 3; ++i) fwd[i] = F32(double(c.location[i]) + F32(double(dir[i]) * s));
                const float time3 = check(c.location.data(), fwd, {0, 0, 0});
                if (time3 == kOne) {
                    for (int i = 0; i < 3; ++i) scaled[i] = F32(double(dir[i]) * d1);
                    for (int i = 0; i < 3; ++i) start[i] = F32(double(eye[i]) + scaled[i]);
                    const float d3 = drop(start);
                    target = static_cast<int32_t>(p) < 0 ? static_cast<int32_t>(p) : 0;
                    if (double(kRise) + d2 < d3) target = -5000;
                }
            }
        }
    }
    // The subtraction is done unsigned so that it may wrap, then the sign is read from the top
    // bit. A gap of 0x80000000 stays the same when negated, so it is still negative below and the
    // target is returned at once.
    uint32_t gap = p - static_cast<uint32_t>(target);
    if (static_cast<int32_t>(gap) < 0) gap = 0u - gap;
    w.result = static_cast<uint32_t>(target);
    if (static_cast<int32_t>(gap) > 0) {
        // Small gaps use a whole-number division, so the rate goes up in steps: a gap of 999 gives
        // 8 and one of 300 gives 26. The division is reached only when the gap is above 0.
        const double rate = gap > 999 ? double(kRate) : double(8000 / (gap & 0xFFFF));
        double a = rate * c.t;
        if (a >= kOne) a = kOne;
        // The two weights add up to kOne, 1.0173913, and not to 1. Example: p = 1000, target 0 and
        // t = 0.0001 give a = 0.000317 and a value of about 1017.07, rounded to 1017.
        const float v = F32(double(target) * a + double(static_cast<int32_t>(p)) * (double(kOne) - a));
        w.result = guest::SseRoundToInt32(v);  // to nearest, as the guest's FIST; out of range: 0x80000000
    }
    return w;
}

struct SlopePitchTest : ActorCommandNativesTest {
    uint32_t actor = 0;
    void SetUp() override {
        ActorCommandNativesTest::SetUp();
        actor = NewActor(class2148);
    }
    // Writes the case into a single actor that is reused for all cases, so each field the native
    // reads has to be set here. The log is emptied last so that it holds the calls of this run
    // only.
    uint32_t Run(const SlopeCase& c) {
        SetVector(actor + 620, c.location);
        WriteWords(actor + 988, {Bits(c.radius), Bits(c.height)});
        WriteWords(actor + 1344, {c.pitch, c.yaw, c.roll});
        WriteWords(actor + 1368, {Bits(c.eye)});
        check_times = c.times;
        log.clear();
        return RunNative(kSlope, actor, {Word(Bits(c.t))});
    }
    // Takes the expected values from the reference before the run, then compares the result, the
    // stored pitch and each line check, including the number of checks.
    void Expect(const SlopeCase& c, const std::string& what) {
        const SlopeWant w = SlopeReference(c);
        ASSERT_EQ(Run(c), w.result) << what;
        ASSERT_EQ(ReadGuestU32(actor + 1344), w.stored_pitch) << what;
        const auto checks = Calls(48);
        ASSERT_EQ(checks.size(), w.checks.size()) << what;
        for (size_t i = 0; i < checks.size(); ++i) {
            const Args& e = checks[i];
            EXPECT_EQ(e[1], level);
            EXPECT_EQ(e[3], actor);
            EXPECT_EQ(e[6], 6u);
            EXPECT_EQ(e[10], 0u);
            // Puts start and end first and then the extent, the order in which the reference
            // stores them. The indexes follow the log row built in NewLevel.
            Args got(e.begin() + 11, e.begin() + 17);
            got.insert(got.end(), e.begin() + 7, e.begin() + 10);
            ASSERT_EQ(got, w.checks[i]) << what << " check " << i;
            if (i == 0) {
                // Only the first check finds a fresh record: nine zero words, then 1.0 and -1.
                // Later checks may find what the fake left, so they are not compared.
                EXPECT_EQ((Args(e.begin() + 17, e.end())), (Args{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3F800000, 0xFFFFFFFF}));
            }
        }
        if (!checks.empty()) {
            const auto rotators = Calls(kFromRotator);
            ASSERT_EQ(rotators.size(), 1u);
            EXPECT_EQ((Args(rotators[0].begin() + 2, rotators[0].end())), (Args{0, c.yaw, c.roll}));
        }
    }
};

TEST_F(SlopePitchTest, FollowsTheGroundOnRandomInputs) {
    std::mt19937 rng(0x2f20);
    std::uniform_real_distribution<float> coord(-500.0f, 500.0f), size(5.0f, 40.0f), frac(0.0f, 1.0f);
    int rising = 0, falling = 0, level_ground = 0;
    for (int n = 0; n < 4000; ++n) {
        SlopeCase c;
        c.location = {coord(rng), coord(rng), coord(rng)};
        c.eye = size(rng);
        c.height = size(rng);
        c.radius = size(rng) * 0.5f;
        // Nine rounds in ten use a small time step, so that the blend stops partway to the target.
        // The tenth lies within ten percent of the step limit and falls on either side of it.
        c.t = n % 10 == 0 ? kStepLimit * (0.9f + frac(rng) * 0.2f) : frac(rng) * 0.02f;
        const int32_t pitches[] = {static_cast<int32_t>(rng() % 12000) - 6000, 40000, 32768, 32769, 65535,
                                   static_cast<int32_t>(rng())};
        c.pitch = static_cast<uint32_t>(pitches[rng() % 6]);
        c.yaw = static_cast<uint32_t>(rng());
        c.roll = static_cast<uint32_t>(rng());
        // Some checks give a NaN time: each compare it reaches is unordered.
        for (int i = 0; i < 4; ++i) {
            const uint32_t pick = rng() % 20;
            c.times.push_back(pick < 4 ? kOne : pick == 4 ? std::nanf("") : frac(rng));
        }
        // The falling branch goes on only if its third time equals kOne exactly, which a random
        // fraction would not give. This raises the share of rounds that reach the fourth check.
        if (rng() % 6 == 0) c.times[2] = kOne;
        Expect(c, std::to_string(n));
        const size_t checks = Calls(48).size();
        // Three checks mean rising ground, or falling ground whose forward check was not clear.
        // Four are made only by the falling branch, and two mean that the depth was within the
        // band or no ground was found.
        rising += checks == 3;
        falling += checks == 4;
        level_ground += checks == 2;
    }
    EXPECT_GT(rising, 300);
    EXPECT_GT(falling, 300);
    EXPECT_GT(level_ground, 300);
}

TEST_F(SlopePitchTest, EdgeRows) {
    SlopeCase base{{10.0f, 20.0f, 30.0f}, 20.0f, 30.0f, 8.0f, 0.001f, 0, 0x1000, 0x2000, {}};
    // t above the step: +1344 as it is, not normalised, no check.
    SlopeCase c = base;
    c.t = std::nextafter(kStepLimit, 2.0f);
    c.pitch = 40000;
    EXPECT_EQ(Run(c), 40000u);
    EXPECT_EQ(ReadGuestU32(actor + 1344), 40000u);
    EXPECT_TRUE(Calls(48).empty());
    c.t = kStepLimit;  // not above: on
    Expect(c, "t at the step");
    EXPECT_EQ(ReadGuestU32(actor + 1344), static_cast<uint32_t>(-25536));
    c.pitch = 32768;
    Expect(c, "32768 kept");
    EXPECT_EQ(ReadGuestU32(actor + 1344), 32768u);
    // No hit ahead and no ground below: toward 0.
    c = base;
    c.pitch = 300;
    // The first probe gets a full clear way and the second finds no ground, because kOne is not
    // below kOne. The target is 0, so the pitch of 300 is drawn toward it.
    c.times = {kOne, kOne};
    Expect(c, "no ground");
    EXPECT_EQ(Calls(48).size(), 2u);
    // p equal to the target: the target, no division.
    c.pitch = 0;
    Expect(c, "p on the target");
    EXPECT_EQ(Run(c), 0u);
    // The rate at a gap of 1000 and 999 (the target is 0 here); a large t ends on the target.
    auto round = [](double v) { return static_cast<uint32_t>(static_cast<int32_t>(std::nearbyint(F32(v)))); };
    c.t = 0.0001f;
    c.pitch = 1000;
    EXPECT_EQ(Run(c), round(1000.0 * (double(kOne) - double(kRate) * double(c.t))));
    c.pitch = 999;
    // The gap of 999 uses the whole-number rate 8000 / 999 = 8. With t = 0.0001 the value is 999 x
    // 1.0165913, about 1015.57, which rounds to 1016.
    EXPECT_EQ(Run(c), round(999.0 * (double(kOne) - 8.0 * double(c.t))));
    c.pitch = 0xFFFFF000;
    c.t = 0.5f;
    // The pitch is -4096 and the rate times t is about 1.585, so the weight is cut to kOne. The
    // weight of the old pitch is then 0 and the result is the target exactly.
    EXPECT_EQ(Run(c), 0u);
    // A gap that is the most negative value stays negative: the target at once.
    c.pitch = 0x80000000;
    EXPECT_EQ(Run(c), 0u);
}

TEST_F(SlopePitchTest, RisingTargetEntry) {
    // The frame after step 8's probe: the locals with t, D2 and D3, edi = the actor.
    for (auto [d2, d3, pitch] : {std::tuple{50.0f, 47.5f, 1200u}, {50.0f, 47.7f, 1200u}, {50.0f, 10.0f, 0xFFFFFF00u},
                                 {std::nanf(""), 1.0f, 700u}}) {
        const uint32_t out = AllocData(4);
        WriteWords(actor + 1344, {pitch});
        const uint32_t locals = EntryFrame(AllocData(32), out, 140);
        WriteWords(locals, {Bits(0.002f), 0xBAD7A26E, 0});
        // The entry reads t from the first local and the two depths from +16 and +20. These
        // offsets belong to the native's frame of 140 bytes and must match it.
        WriteWords(locals + 16, {Bits(d2), Bits(d3)});
        ctx.edi = actor;
        LookupGuestFunction(kSlopeRising)(&ctx);
        ExpectEntryReturned(kSlopeRising);
        int32_t target = static_cast<int32_t>(pitch) > 0 ? static_cast<int32_t>(pitch) : 0;
        // In the first row 50 - 2.391 = 47.609 is above 47.5, so the target is 5400. The gap is
        // 4200, a is about 0.00634, and the blend of 34.24 and 1213.26 gives about 1247.504,
        // rounded to 1248. In the second row 47.7 is not beaten and the pitch stays its own
        // target.
        if (double(d2) - kRise > d3) target = 5400;
        uint32_t gap = pitch - static_cast<uint32_t>(target);
        if (static_cast<int32_t>(gap) < 0) gap = 0u - gap;
        uint32_t want = static_cast<uint32_t>(target);
        if (static_cast<int32_t>(gap) > 0) {
            double a = (gap > 999 ? double(kRate) : double(8000 / gap)) * double(0.002f);
            if (a >= kOne) a = kOne;
            want = static_cast<uint32_t>(static_cast<int32_t>(
                std::nearbyint(F32(target * a + static_cast<int32_t>(pitch) * (double(kOne) - a)))));
        }
        EXPECT_EQ(ReadGuestU32(out), want) << d3;
    }
}

// ---- the flagged actor, actor3992 awaits, text and vector natives ----

TEST_F(ActorCommandNativesTest, FlaggedActorIsStoredOnlyWithItsBit) {
    const uint32_t t = NewActor(class2480), p = NewActor(class2480);
    for (auto [param, byte, stored] : {std::tuple{p, 0xFD, false}, {p, 0x02, true}, {0u, 0x02, false}}) {
        const uint8_t b = static_cast<uint8_t>(byte);
        WriteBytes(p + 2148, &b, 1);
        WriteWords(t + 568, {0x568});
        SetPending(t, 9);
        // The native writes no result word, so the preset 0xFEEDFACE comes back whether the actor
        // was stored or not.
        EXPECT_EQ(RunNative(kStoreFlagged, t, {Word(param)}), 0xFEEDFACEu);
        EXPECT_EQ(ReadGuestU32(t + 568), stored ? p : 0x568u);
        EXPECT_EQ(Pending(t), stored ? 565u : 9u);
    }
}

TEST_F(ActorCommandNativesTest, Actor3992AwaitFallsBackToTheActorItself) {
    const uint32_t t = NewActor(class3992, 3992), own = NewActor(class3992, 3992), x = NewActor(class3992, 3992),
                   stranger = NewActor(stranger_class), plain = NewActor(class2148);
    struct Case {
        const char* what;
        uint32_t caller, param;
        uint8_t caller_byte, param_byte;
        uint32_t want;  // +568 after, 0 for unchanged
    };
    // The actor itself is used only when the parameter is missing or of another class. A parameter
    // of the right class with a clear bit ends the matter: in the second row the caller's own bit
    // is set and still nothing is stored.
    for (const Case& c : {Case{"param with bit", t, x, 0xFE, 0x01, x}, Case{"param without bit", t, x, 0xFF, 0xFE, 0},
                          Case{"no param", t, 0, 0x01, 0xFF, t}, Case{"foreign param", t, stranger, 0x03, 0x01, t},
                          Case{"own bit clear", t, 0, 0xFE, 0x01, 0}, Case{"caller no 3992", plain, 0, 0xFF, 0xFF, 0}}) {
        WriteBytes(c.caller + 2484, &c.caller_byte, 1);
        WriteBytes(x + 2484, &c.param_byte, 1);
        WriteBytes(stranger + 2484, &c.param_byte, 1);
        WriteWords(c.caller + 568, {0x568});
        SetPending(c.caller, 7);
        RunNative(kAwait3992, c.caller, {Word(c.param)});
        EXPECT_EQ(ReadGuestU32(c.caller + 568), c.want ? c.want : 0x568u) << c.what;
        EXPECT_EQ(Pending(c.caller), c.want ? 567u : 7u) << c.what;
    }
    // The poll ends the wait on 0, a foreign object or a clear bit.
    for (auto [awaited, byte, keeps] : {std::tuple{own, 0x01, true}, {own, 0xFE, false}, {0u, 0x01, false},
                                        {stranger, 0x01, false}}) {
        const uint8_t b = static_cast<uint8_t>(byte);
        WriteBytes(own + 2484, &b, 1);
        WriteBytes(stranger + 2484, &b, 1);
        WriteWords(t + 568, {awaited});
        SetPending(t, 567);
        RunPoll(kAwait3992Poll, t);
        EXPECT_EQ(Pending(t), keeps ? 567u : 0u) << awaited;
        // The poll ends a wait by clearing the pending code alone; the awaited object stays in
        // +568, even when it is foreign.
        EXPECT_EQ(ReadGuestU32(t + 568), awaited);
    }
    // The cast: 0 without asking for the class; the class registered on first need.
    WriteWords(kG3992, {0});
    FakeClass(kG3992, 0x73d40, 0x751e0, base_class);
    // A null object must return 0 before the class is looked up, so no registration call may be
    // logged even though the class global is 0.
    EXPECT_EQ(CallCdecl(kCast3992, {0}), 0u);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(CallCdecl(kCast3992, {stranger}), 0u);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (std::pair<uint32_t, uint32_t>{0x73d40, 0x230498}));
    EXPECT_EQ(call_returns, (Args{0xc7841, 0xc784e}));
    WriteWords(kG3992, {class3992});
    EXPECT_EQ(CallCdecl(kCast3992, {own}), own);
}

TEST_F(ActorCommandNativesTest, TargetAwaitsByValueAndFlag) {
    const uint32_t t = NewActor(class2148), x = NewActor(class3428), stranger = NewActor(stranger_class),
                   other_caller = NewActor(stranger_class);
    const float above = std::nextafter(kTol, 1.0f);
    struct Case {
        const char* what;
        uint32_t caller, param;
        float caller_value, param_value;
        uint8_t caller_flag, param_flag;
        uint32_t want_float, want_flag;  // +568 after each native, 0 for unchanged
    };
    // The value must be strictly above the tolerance, while any non-zero flag byte will do. The
    // second row has a caller whose value of 1.0 would qualify, yet nothing is stored, because a
    // parameter of the right class rules out the fall-back. The two natives read different fields
    // and so can disagree within one row.
    for (const Case& c :
         {Case{"param above", t, x, 0.0f, above, 0, 0, x, x}, Case{"param at threshold", t, x, 1.0f, kTol, 1, 1, 0, x},
          Case{"param nan", t, x, 1.0f, std::nanf(""), 1, 0, 0, x}, Case{"no param", t, 0, above, 0, 2, 0, t, t},
          Case{"foreign param", t, stranger, 0.5f, 9.0f, 1, 1, t, t},
          Case{"own below, flag clear", t, 0, kTol, 0, 0, 1, 0, 0},
          Case{"caller no 2148", other_caller, 0, 5.0f, 0, 1, 0, 0, 0}}) {
        WriteWords(c.caller + 1128, {Bits(c.caller_value)});
        WriteWords(x + 1128, {Bits(c.param_value)});
        WriteWords(stranger + 1128, {Bits(c.param_value)});
        WriteBytes(c.caller + 1880, &c.caller_flag, 1);
        WriteBytes(x + 1880, &c.param_flag, 1);
        for (auto [native, code, want] :
             {std::tuple{kAwaitFloat, 561u, c.want_float}, {kAwaitFlag, 563u, c.want_flag}}) {
            WriteWords(c.caller + 568, {0x568});
            SetPending(c.caller, 7);
            RunNative(native, c.caller, {Word(c.param)});
            EXPECT_EQ(ReadGuestU32(c.caller + 568), want ? want : 0x568u) << c.what << " " << code;
            EXPECT_EQ(Pending(c.caller), want ? code : 7u) << c.what << " " << code;
        }
    }
    // The polls.
    const float end = F32(kEndThreshold);
    // The largest float below the double threshold. The poll compares without rounding the
    // threshold, so this value ends the wait and the next float up keeps it.
    const float below = double(end) < kEndThreshold ? end : std::nextafter(end, 0.0f);
    struct Poll {
        uint32_t awaited;
        float value;
        uint8_t flag;
        bool float_keeps, flag_keeps;
    };
    // The poll ends only when the value is below the threshold, so a NaN keeps waiting. That is
    // the opposite of the native, where a NaN does not start the wait.
    for (const Poll& p : {Poll{x, 0.5f, 1, true, true}, Poll{x, below, 0, false, false},
                          Poll{x, std::nextafter(below, 1.0f), 0x80, true, true}, Poll{x, std::nanf(""), 0, true, false},
                          Poll{0, 0.5f, 1, false, false}, Poll{stranger, 0.5f, 1, false, false}}) {
        WriteWords(x + 1128, {Bits(p.value)});
        WriteWords(stranger + 1128, {Bits(p.value)});
        WriteBytes(x + 1880, &p.flag, 1);
        WriteBytes(stranger + 1880, &p.flag, 1);
        WriteWords(t + 568, {p.awaited});
        SetPending(t, 561);
        RunPoll(kAwaitFloatPoll, t);
        EXPECT_EQ(Pending(t), p.float_keeps ? 561u : 0u) << p.awaited << " " << p.value;
        SetPending(t, 563);
        RunPoll(kAwaitFlagPoll, t);
        EXPECT_EQ(Pending(t), p.flag_keeps ? 563u : 0u) << p.awaited << " " << int(p.flag);
    }
}

TEST_F(ActorCommandNativesTest, AwaitEntriesJoinTheirNatives) {
    const uint32_t t = NewActor(class2148), x = NewActor(class2148);
    auto enter = [&](uint32_t entry, uint32_t local, std::function<void()> set) {
        const uint32_t frame = AllocData(16);
        const uint32_t result = AllocData(4);
        // These natives run with a guard in place, so the frame needs one between the saved
        // registers and the locals. Without it the exit code would restore the chain from the
        // wrong words.
        WriteWords(EntryFrame(frame, result, 4, true), {local});
        ctx.edi = t;
        set();
        LookupGuestFunction(entry)(&ctx);
        ExpectEntryReturned(entry);
    };
    // The exit of the actor3992 await: nothing changes.
    WriteWords(t + 568, {0x568});
    SetPending(t, 7);
    enter(kAwait3992Exit, x, [] {});
    EXPECT_EQ(ReadGuestU32(t + 568), 0x568u);
    EXPECT_EQ(Pending(t), 7u);
    // The threshold test of the float await's fall-back: eax = the actor as an Actor2148.
    for (auto [value, stores] : {std::pair{2.0f, true}, {kTol, false}}) {
        WriteWords(x + 1128, {Bits(value)});
        // The actor in edi gets the opposite sign, so that the entry can only pass by reading the
        // value through eax. What it stores in +568 is nevertheless edi.
        WriteWords(t + 1128, {Bits(-value)});
        WriteWords(t + 568, {0x568});
        SetPending(t, 7);
        enter(kAwaitFloatOwn, 0, [&] { ctx.eax = x; });
        EXPECT_EQ(ReadGuestU32(t + 568), stores ? t : 0x568u);
        EXPECT_EQ(Pending(t), stores ? 561u : 7u);
    }
    // The flag await after its parameter: the casts and stores.
    WriteWords(t + 568, {0x568});
    enter(kAwaitFlagCasts, x, [] {});
    EXPECT_EQ(ReadGuestU32(t + 568), x);
    EXPECT_EQ(Pending(t), 563u);
}

TEST_F(ActorCommandNativesTest, TextFieldNativesOverRealStrings) {
    const uint32_t o = AllocData(200);
    auto heap_string = [&](const std::u16string& text) {
        // The real constructor copies the characters to a block of its own. The three words
        // returned can then stand for a string that the native owns and must release.
        const uint32_t chars = AllocData(2 * static_cast<uint32_t>(text.size()) + 2), s = AllocData(12);
        WriteWideText(chars, text);
        CallThiscall(kConstructText, s, {chars});
        return ReadWords(s, 3);
    };
    auto text_of = [&](uint32_t s) { return ReadGuestU32(s + 4) == 0 ? std::u16string() : ReadWideText(ReadGuestU32(s)); };
    const Args old = heap_string(u"Old text");
    WriteWords(o + 164, {old[0], old[1], old[2]});
    Args value = heap_string(u"Brand-new value");
    // The receiver is an invalid address because these natives work on the object parameter only.
    // Reading a field of the receiver would fail.
    RunNative(kTextSet, 0xDEAD0001, {Word(o), Param{value}});
    EXPECT_EQ(text_of(o + 164), u"Brand-new value");
    EXPECT_EQ(ReadWords(step_storage[1], 3), (Args{0, 0, 0}));  // the local destroyed
    // The local string took over the words of the parameter, so its block must be gone from the
    // heap after the call, with the text living on in a block of the object.
    EXPECT_EQ(heap_blocks.count(value[0]), 0u);
    // A null object: the string destroyed, nothing assigned.
    value = heap_string(u"Lost");
    RunNative(kTextSet, 0xDEAD0001, {Word(0), Param{value}});
    EXPECT_EQ(heap_blocks.count(value[0]), 0u);
    EXPECT_EQ(text_of(o + 164), u"Brand-new value");
    // Get: a copy of +164, or the empty text for no object.
    result_words = {0, 0, 0};
    // The result is assigned to as a string, so it starts as a valid empty one. The two pointers
    // must differ afterwards: a shared block would be released twice.
    RunNative(kTextGet, 0xDEAD0001, {Word(o)});
    EXPECT_EQ(text_of(result), u"Brand-new value");
    EXPECT_NE(ReadGuestU32(result), ReadGuestU32(o + 164));
    // (A string at guest 164, +164 of a null object, is not read.)
    const Args low = ReadWords(164, 3), stray = heap_string(u"Stray");
    // A string is placed where +164 of a null object would be, so a native that skipped the null
    // test would return it. The three words of low memory are saved before and written back after.
    WriteWords(164, {stray[0], stray[1], stray[2]});
    const Args full = heap_string(u"Leftover");
    // The result already holds a text here, which shows that the empty string really is assigned
    // and the old value does not just stay.
    result_words = full;
    RunNative(kTextGet, 0xDEAD0001, {Word(0)});
    EXPECT_EQ(text_of(result), u"");
    WriteWords(164, {low[0], low[1], low[2]});
    result_words.clear();
}

TEST_F(ActorCommandNativesTest, AdjustedVectorWorksOnCopies) {
    const uint32_t t = NewActor(class2148);
    SetVector(t + 684, {1.5f, -2.5f, 40.25f});
    SetVector(t + 1180, {100.0f, 200.0f, -8.0f});
    const Args velocity = Words3(t + 684);
    // Omitted: the actor's fields; the point's preset is taken after the velocity's step.
    RunNative(kAdjusted, t, {Param{{}, 0, [&] { SetVector(t + 1180, {101.0f, 202.0f, -9.0f}); }}, Omitted()});
    const auto adjust = Calls(kVectorAdjust);
    ASSERT_EQ(adjust.size(), 1u);
    EXPECT_EQ(adjust[0], (Args{kVectorAdjust, t, Bits(101.0f), Bits(202.0f), Bits(-9.0f), step_storage[0],
                               velocity[0], velocity[1], velocity[2]}));
    EXPECT_EQ(ReadWords(result, 3), (Args{Bits(101.0f * 0.75f + 40.25f), Bits(202.0f * 1.25f - 1.5f), velocity[2]}));
    // The helper changes the velocity in place, so it must be given the native's copy. The actor's
    // own velocity and destination are compared to show that they were not written.
    EXPECT_EQ(Words3(t + 684), velocity);
    EXPECT_EQ(Words3(t + 1180), (Args{Bits(101.0f), Bits(202.0f), Bits(-9.0f)}));
    // Given: the parameters.
    RunNative(kAdjusted, t, {Vec({3.0f, 4.0f, 5.0f}), Vec({6.0f, 7.0f, 8.0f})});
    EXPECT_EQ(ReadWords(result, 3), (Args{Bits(6.0f * 0.75f + 5.0f), Bits(7.0f * 1.25f - 3.0f), Bits(5.0f)}));
    EXPECT_EQ(Words3(t + 684), velocity);
}

// ---- event report to listening actors ----

TEST_F(ActorCommandNativesTest, ReportKeepsRecordsAndNotifiesListeners) {
    std::mt19937 rng(342);
    std::uniform_real_distribution<float> coord(-12.0f, 12.0f), strength(0.0f, 10.0f), age(0.0f, 8.0f);
    const uint32_t owner = NewActor(class3428), reporter = NewActor(class2148);
    // The list: the owner, listeners of the class, an Actor2148 and a stranger.
    std::vector<uint32_t> members{NewActor(class3428), owner, NewActor(class3428), NewActor(class2148),
                                  NewActor(stranger_class), NewActor(class3428)};
    WriteWords(world + 1732, {members[0]});
    for (size_t i = 0; i < members.size(); ++i)
        WriteWords(members[i] + 1524, {i + 1 < members.size() ? members[i + 1] : 0});
    WriteWords(reporter + 524, {owner});
    int writes_a = 0, writes_b = 0, covered = 0, notified = 0;
    for (int n = 0; n < 3000; ++n) {
        const double now = 100.0 + age(rng);
        WriteDouble(level + 208, now);
        const std::array<float, 3> loc{coord(rng), coord(rng), coord(rng)};
        SetVector(reporter + 620, loc);
        float rec[2][5];
        for (auto& r : rec) {
            // Each value before its scale: the operands of * have no order.
            for (int i = 0; i < 3; ++i) {
                const float offset = coord(rng);
                // The smaller scale puts the position close to the reporter and the larger one
                // mostly outside the squared limit of kClose, about 9.66 units, so both outcomes
                // are common.
                r[i] = loc[i] + offset * (rng() % 2 ? 0.3f : 1.5f);
            }
            const auto old = age(rng);
            // The scale 0.15 gives ages up to 1.2, on both sides of the 0.737 for a recent record.
            // The scale 1.2 gives ages up to 9.6, on both sides of the 5.88 after which a record
            // is stale.
            r[3] = F32(now - old * (rng() % 2 ? 0.15 : 1.2));
            r[4] = strength(rng);
        }
        const float v = strength(rng);
        for (int k = 0; k < 2; ++k) {
            // Each record takes 24 bytes: the position at +0, the time at +12, a word that the
            // report must not touch at +16, and the strength at +20.
            const uint32_t base = owner + 1472 + 24 * k;
            WriteWords(base, {Bits(rec[k][0]), Bits(rec[k][1]), Bits(rec[k][2]), Bits(rec[k][3]), 0x1488u + static_cast<uint32_t>(k),
                              Bits(rec[k][4])});
        }
        probes.clear();
        reached.clear();
        for (uint32_t m : members) {
            if (rng() % 4) probes.insert({m, 342});
            if (rng() % 4) reached.insert(m);
        }
        WriteWords(level + 4416, {0x4416});
        log.clear();
        CallThiscall(kReport, reporter, {Bits(v)});
        // The reference.
        auto d2 = [&](const float* r) {
            double s = 0;
            for (int i = 0; i < 3; ++i) s += (double(r[i]) - loc[i]) * (double(r[i]) - loc[i]);
            return s;
        };
        // A record covers a new report when it is recent, near and clearly stronger: for a
        // strength of 5 it needs at least about 5.43. A covered report changes no record and
        // notifies nobody.
        auto covers = [&](const float* r) {
            return now - kBend < r[3] && d2(r) < kClose && double(v) * kFactor <= r[4];
        };
        const bool is_covered = covers(rec[0]) || covers(rec[1]);
        // The order of these tests decides which record gives way: a stale first record, then a
        // stale second, then the first if it is near and not stronger. The last rule tests the
        // second record's strength but still replaces the first. If none applies, both records
        // stay and the listeners are told all the same.
        int keep = -1;
        if (!is_covered) {
            const double stale = now - kStale;
            if (stale > rec[0][3]) keep = 0;
            else if (stale > rec[1][3]) keep = 1;
            else if (d2(rec[0]) < kClose && rec[0][4] <= v) keep = 0;
            else if (rec[1][4] <= v) keep = 0;
        }
        for (int k = 0; k < 2; ++k) {
            const Args want = keep == k ? Args{Bits(loc[0]), Bits(loc[1]), Bits(loc[2]), Bits(F32(now)), 0x1488u + static_cast<uint32_t>(k),
                                               Bits(v)}
                                        : Args{Bits(rec[k][0]), Bits(rec[k][1]), Bits(rec[k][2]), Bits(rec[k][3]),
                                               0x1488u + static_cast<uint32_t>(k), Bits(rec[k][4])};
            ASSERT_EQ(ReadWords(owner + 1472 + 24 * k, 6), want) << n << " record " << k;
        }
        std::vector<Args> want_notes;
        if (!is_covered)
            for (uint32_t m : members) {
                // A listener must be of the class itself, not the owner, probing the event, and
                // within reach. The notes are expected in list order.
                const uint32_t cls = ReadGuestU32(m + 36);
                if (cls != class3428 || m == owner || !probes.count({m, 342}) || !reached.count(m)) continue;
                want_notes.push_back({kNotify, m, Bits(v), reporter});
            }
        ASSERT_EQ(Calls(kNotify), want_notes) << n;
        for (const auto& e : Calls(kReaches)) {
            // The reach test gets the reporter's position, the strength and the owner. The owner
            // is excluded before this call, so it must not show up as a receiver.
            EXPECT_EQ((Args(e.begin() + 2, e.end())), (Args{Bits(loc[0]), Bits(loc[1]), Bits(loc[2]), Bits(v), owner}));
            EXPECT_NE(e[1], owner);
        }
        for (const auto& e : Calls(kIsProbing)) EXPECT_EQ(ReadGuestU32(e[1] + 36), class3428);
        // One report charges this counter once, however many listeners there are and also when the
        // report is covered. Its counter at +4416 is separate from the route counter at +4388.
        ASSERT_EQ(ReadGuestU32(level + 4416), 0x4416u - 34);
        writes_a += keep == 0;
        writes_b += keep == 1;
        covered += is_covered;
        notified += !want_notes.empty();
    }
    EXPECT_GT(writes_a, 300);
    EXPECT_GT(writes_b, 300);
    EXPECT_GT(covered, 300);
    EXPECT_GT(notified, 300);
}

TEST_F(ActorCommandNativesTest, ReportEdgeRows) {
    const uint32_t owner = NewActor(class3428), reporter = NewActor(class2148), listener = NewActor(class3428);
    WriteWords(world + 1732, {listener});
    WriteWords(listener + 1524, {0});
    probes = {{listener, 342}};
    reached = {listener};
    WriteDouble(level + 208, 50.0);
    // No owner: nothing, the counter as it was.
    WriteWords(level + 4416, {0x4416});
    CallThiscall(kReport, reporter, {Bits(1.0f)});
    EXPECT_EQ(ReadGuestU32(level + 4416), 0x4416u);
    EXPECT_TRUE(log.empty());
    // The native: world state 3 stops it, any other goes on.
    WriteWords(reporter + 524, {owner});
    // Only the exact byte 3 stops the native. 0x83 shares the low bits and must go on.
    for (uint8_t state : {3, 2, 0x83}) {
        WriteBytes(world + 1680, &state, 1);
        log.clear();
        RunNative(kReportNative, reporter, {Word(Bits(2.5f))});
        EXPECT_EQ(Calls(kNotify).size(), state == 3 ? 0u : 1u) << int(state);
        if (state != 3) EXPECT_EQ(Calls(kNotify)[0], (Args{kNotify, listener, Bits(2.5f), reporter}));
    }
    // Both records stale: A; only A recent: B.
    SetVector(reporter + 620, {1.0f, 2.0f, 3.0f});
    // The time is 50, so a record from 1 is stale and one from 49 is recent. Both lie 500 units
    // away, so neither covers the report. With both stale the first is replaced, otherwise the
    // second, and the other must keep its position.
    for (auto [a_time, b_time, kept] : {std::tuple{1.0f, 1.0f, 0}, {49.0f, 1.0f, 1}}) {
        for (int k = 0; k < 2; ++k)
            WriteWords(owner + 1472 + 24 * k, {Bits(500.0f), 0, 0, Bits(k ? b_time : a_time), 0, Bits(9.0f)});
        CallThiscall(kReport, reporter, {Bits(0.5f)});
        EXPECT_EQ(ReadGuestU32(owner + 1472 + 24 * kept), Bits(1.0f)) << kept;
        EXPECT_EQ(ReadGuestU32(owner + 1472 + 24 * kept + 12), Bits(50.0f));
        EXPECT_EQ(ReadGuestU32(owner + 1472 + 24 * (1 - kept)), Bits(500.0f));
    }
    // The Actor3428 class is registered and linked on first need.
    WriteWords(kG3428, {0});
    FakeClass(kG3428, 0xc9f10, 0xcbff0, class2480);
    WriteWords(owner + 1484, {Bits(1.0f)});
    CallThiscall(kReport, reporter, {Bits(0.5f)});
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (std::pair<uint32_t, uint32_t>{0xc9f10, 0x230498}));
    EXPECT_EQ(calls[1].first, 0xcbff0u);
}

// With the timing switch on, the scored search and the report are charged the
// difference of their two readings less 34, on their own counters.
TEST_F(ActorCommandNativesTest, CountersWithTheTimingSwitchOn) {
    const uint32_t t = NewActor(class3428);
    // The actor is made its own owner, since without an owner the report would return before it
    // touches its counter.
    WriteWords(t + 524, {t});
    WriteDouble(level + 208, 10.0);
    WriteWords(kTiming, {1});
    stamp = 0x12300000000ull;
    GuestTimestampOverride = [] { return stamp += 0x100000000ull + 0x31; };
    WriteWords(level + 4388, {7000, 0});
    WriteWords(level + 4416, {9000});
    RunNative(kScored, t, {Word(0), Word(0)});
    EXPECT_EQ(ReadGuestU32(level + 4388), 7000u + 0x31 - 34);
    CallThiscall(kReport, t, {Bits(1.0f)});
    // The two readings differ by 0x31 in the low word, so each counter gains 49 - 34 = 15. The
    // route counter is checked again to show that the report did not charge it.
    EXPECT_EQ(ReadGuestU32(level + 4416), 9000u + 0x31 - 34);
    EXPECT_EQ(ReadGuestU32(level + 4388), 7000u + 0x31 - 34);
    GuestTimestampOverride = nullptr;
    WriteWords(kTiming, {0});
}

// ---- guards ----

TEST_F(ActorCommandNativesTest, GuardedRoutinesRunUnderTheHostGuardWithTheirNames) {
    const uint32_t t = NewActor(class3428), attached = AllocData(200), destination = AllocData(16);
    WriteWords(t + 2288, {attached});
    WriteWords(t + 524, {t});
    const uint32_t listener = NewActor(class3428);
    WriteWords(world + 1732, {listener});
    probes = {{listener, 342}};
    WriteWords(kOutParam, {0});
    // Replaces the usual square root by one that also notes the guard. The move step calls it on
    // its way, and otherwise no fake would record the guard there.
    Fake(kSqrt, [this](GuestContext* c) {
        NoteGuard(c);
        guest::FpuPush(c, std::sqrt(static_cast<double>(Float(ReadGuestU32(c->esp + 4)))));
        c->esp += 4;
    });
    struct Row {
        const char* what;
        std::function<void()> run;
        Args want;  // handler, name, format, object (the frame), or nothing
    };
    const Args none{};
    // The object word is the script frame, which is not known until the run allocates it. It is
    // left 0 here and filled in by the loop below.
    auto native = [&](uint32_t name) { return Args{kHostGuard, name, kLocationFormat, 0}; };
    const std::vector<Row> rows{
        {"trigger", [&] { RunNative(kTrigger, t, {Word(0)}); }, native(0x24eaf8)},
        {"flag176", [&] { RunNative(kFlag176, t, {Word(0)}); }, native(0x24ebb0)},
        {"setup", [&] { RunNative(kSetup, t, {Word(0), Word(0), Word(0), Word(0), Word(0), Word(0), Word(0)}); },
         native(0x24ec00)},
        {"reset", [&] { RunNative(kReset, t, {Word(0)}); }, native(0x24ec4c)},
        {"scored", [&] { RunNative(kScored, t, {Word(0), Word(0)}); }, native(0x24ec88)},
        {"store flagged", [&] { RunNative(kStoreFlagged, t, {Word(0)}); }, native(0x24ef28)},
        {"await3992", [&] { RunNative(kAwait3992, t, {Word(0)}); }, native(0x24f1a0)},
        {"text set", [&] { RunNative(kTextSet, t, {Word(0), Word(0)}); }, native(0x24f1d4)},
        {"text get",
         [&] {
             result_words = {0, 0, 0};
             RunNative(kTextGet, t, {Word(0)});
             result_words.clear();
         },
         native(0x24f214)},
        {"await float", [&] { RunNative(kAwaitFloat, t, {Word(0)}); }, native(0x24f5a8)},
        {"await flag", [&] { RunNative(kAwaitFlag, t, {Word(0)}); }, native(0x24f5e0)},
        {"move step", [&] { CallThiscall(kStep, t, {destination, 0, 0}); }, Args{kHostGuard, 0x24ed10, 0, 0}},
        {"report", [&] { CallThiscall(kReport, t, {Bits(1.0f)}); }, Args{kHostGuard, 0x24f680, 0, 0}},
        {"move to point", [&] { RunNative(kMovePoint, t, {Word(0), Word(0)}); }, none},
        {"slope", [&] { RunNative(kSlope, t, {Word(0)}); }, none},
        {"route to point", [&] { RunNative(kToPoint, t, {Vec({0, 0, 0}), Word(0), Word(0)}); }, none},
        {"move to actor", [&] { RunNative(kMoveToActor, t, {Word(0), Word(0)}); }, none},
        {"report native", [&] { RunNative(kReportNative, t, {Word(0)}); }, none}};
    for (const Row& r : rows) {
        // Starts from a value that fits no row, so a run in which no fake noted the guard fails,
        // including rows that expect no guard.
        last_guard = {0xBAD};
        frame = 0;
        reached = {listener};
        r.run();
        Args want = r.want;
        // Only the natives have a format, and with it a frame to report. The step and the report
        // have neither, so their object word must stay 0.
        if (want.size() == 4 && want[2] != 0) want[3] = frame;
        EXPECT_EQ(last_guard, want) << r.what;
    }
}

}  // namespace TW_TEST_FILE_ID
