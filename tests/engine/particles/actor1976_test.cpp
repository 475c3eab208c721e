// The particle actor class actor1976's routines of this source group: the tick against a
// recording base tick, counter stop and virtual slots; the spawning by rate, prediction and
// turning against their formulas evaluated here (the turning over the real frame
// rotations); the natives over a frame whose handlers write the parameters; the link and
// the small routines.
#include <cmath>
#include <cstring>
#include <random>

#include "actor_class_fixture.h"
#include "runtime/instructions.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {
using guest::FpuPop;
using guest::FpuPush;
using guest::St;

constexpr uint32_t kTick = 0xbb8c0, kEmit = 0xbb780, kPredict = 0xbbe80, kRotate = 0xbc0b0;
constexpr uint32_t kForwardVectors = 0xbc330, kSetLimit = 0xbc400, kSetEntry = 0xbc4e0, kSetVelocity = 0xbc620;
constexpr uint32_t kErrorStub = 0xbb470, kForward58 = 0xbb490, kSetBoundsBb4b4 = 0xbb4b4, kSetBounds = 0xbb4c0,
                   kVectorHelper = 0xbb4e0, kMirror = 0xbb540, kSpaceOrigin = 0xbb5a0, kLink = 0xbb5f0,
                   kSlot49Guarded = 0xbb700, kFromDirection = 0xbbd10;
// Callees faked here.
constexpr uint32_t kBaseTick = 0xabed0, kCounterStop = 0xa9900, kBox = 0x57cc0, kSqrt = 0x134a0, kAbs = 0x21e40,
                   kAttached = 0x695f0, kExp = 0x133f0, kFrand = 0x134f0, kSafeNormal = 0x57c50,
                   kLengthNormalize = 0x2e7e0, kInverse = 0x51e70, kLogf = 0x2f910, kFullName = 0x36be0;
constexpr uint32_t kRotateFrame = 0x1c4a0, kUnrotateFrame = 0x1c7f0;
constexpr uint32_t kTiming = 0x2c5180, kIdentityFrame = 0x2c51a8, kSineTable = 0x2c521c;
constexpr uint32_t kGlobal = 0x448bb0, kBaseGlobal = 0x447f68, kBaseRegister = 0x71940, kBaseLink = 0x69c80;

// The image's constants: distinctive values, one per address.
constexpr float kHalfSize = 2.75f;          // 0x23d298
constexpr double kDistanceZero = 0.01171875;  // 0x2311d0 (f64), a float value
constexpr float kFloatZero = 0.0078125f;    // 0x22a038
constexpr float kCountOffset = 0.4375f;     // 0x297a4c
constexpr float kUnit = 1.0625f;            // 0x22f1d4
constexpr double kNearAxisX = 0.3125;       // 0x23d610 (f64)

// Actor fields.
constexpr uint32_t kFlags392 = 392, kFlags448 = 448, kLevel = 508, kLocation = 620, kRotation = 632, kDistH = 976,
                   kDistV = 980, kMode = 1080, kRingSize = 1084, kSystemFlags = 1088, kDrag = 1340,
                   kFollow1 = 1400, kEntries = 1484, kAcceleration = 1544, kFollow2 = 1564, kLifeTime = 1700,
                   kFollowMode = 1712, kPoint1 = 1760, kPoint2 = 1764, kFollowed = 1768, kTimerFlags = 1836,
                   kElapsed = 1840, kParticles = 1844, kNextSlot = 1908, kInUse = 1912, kRestarted = 1916,
                   kBounds = 1920, kTickFlags = 1948;

double F(uint32_t a) { return Float(ReadGuestU32(a)); }

uint64_t stamps[8];
int next_stamp = 0;

struct Actor1976Test : ActorClassFixture {
    void SetUp() override {
        ActorClassFixture::SetUp();
        frame_object = 0x5C0B1976;
        WriteFloat(0x23d298, kHalfSize);
        WriteDouble(0x2311d0, kDistanceZero);
        WriteFloat(0x22a038, kFloatZero);
        WriteFloat(0x297a4c, kCountOffset);
        WriteFloat(0x22f1d4, kUnit);
        WriteDouble(0x23d610, kNearAxisX);
        Fake(kHistoryAppend, Recorder(4, &history));  // the location line takes three values
        WriteWords(kTiming, {0});
        WriteWords(0x296194, {0xE7707D94});
        WriteText(0x24e340, "actor1976 error stub");
        WriteText(0x22f488, "script location %s %s %d");
        for (uint32_t t : {0x24e3a4u, 0x24e3c8u, 0x24e3e8u, 0x24e428u, 0x24e478u}) WriteText(t, "name" + std::to_string(t));
        vtable = AllocData(64 * 4);
        for (uint32_t i = 0; i < 64; ++i) WriteWords(vtable + 4 * i, {0xDEAD0000 + i});
        for (uint32_t slot : {49u, 51u}) WriteWords(vtable + 4 * slot, {SlotFake(slot, 0)});
        for (uint32_t slot : {50u, 54u, 60u}) WriteWords(vtable + 4 * slot, {SlotFake(slot, 1)});
        WriteWords(vtable + 4 * 53, {SlotFake(53, 2)});
        WriteWords(vtable + 4 * 57, {SlotFake(57, 7)});
        WriteWords(vtable + 4 * 58, {SlotFake(58, 4)});
        // The level, its engine, client and first viewport.
        level = AllocData(4500);
        const uint32_t engine = AllocData(128), client = AllocData(64), viewports = AllocData(8);
        view = AllocData(300);
        WriteWords(level + 56, {engine});
        WriteWords(engine + 64, {client});
        WriteWords(client + 44, {viewports, 1});
        WriteWords(viewports, {view});
        WriteFloat(view + 248, 10.0f);
        WriteFloat(view + 252, 20.0f);
        WriteFloat(view + 256, 30.0f);
        WriteWords(level + 4424, {0x00500000});
        FakeMany({
            {kBaseTick, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 log.push_back({kBaseTick, c->ecx, a[0], a[1]});
                 return base_result;
             })},
            {kCounterStop, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 log.push_back({kCounterStop, ReadGuestU32(c->ecx)});
                 return 0u;
             })},
            {kSqrt, Cdecl(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 log.push_back({kSqrt, a[0]});
                 FpuPush(c, std::sqrt(double(Float(a[0]))));
                 return 0u;
             })},
            {kAbs, Cdecl(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 log.push_back({kAbs, a[0]});
                 FpuPush(c, std::fabs(double(Float(a[0]))));
                 return 0u;
             })},
            {kAttached, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 log.push_back({kAttached, c->ecx, a[0], a[1]});
                 return 1u;
             })},
            {kBox, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 log.push_back({kBox});
                 for (uint32_t i = 0; i < 12; i += 4) {
                     WriteGuestU32(c->ecx + i, ReadGuestU32(a[0] + i));
                     WriteGuestU32(c->ecx + 12 + i, ReadGuestU32(a[1] + i));
                 }
                 WriteBytes(c->ecx + 24, "\x01", 1);
                 return c->ecx;
             })},
            {kExp, Cdecl(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 log.push_back({kExp, a[0]});
                 FpuPush(c, std::exp(double(Float(a[0]))));
                 return 0u;
             })},
            {kLogf, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 log.push_back({kLogf, a[0], a[1]});
                 return 0u;
             })},
            {kFullName, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx ^ 0x0F000000; })},
        });
        actor = NewActor();
    }
    void TearDown() override {
        GuestTimestampOverride = nullptr;
        ActorClassFixture::TearDown();
    }
    // A virtual slot of the actor: records (slot, this, its arguments).
    uint32_t SlotFake(uint32_t slot, int args) {
        return FakeAt(Stdcall(args, [this, slot](GuestContext* c, const std::vector<uint32_t>& a) {
            std::vector<uint32_t> e = {slot, c->ecx};
            e.insert(e.end(), a.begin(), a.end());
            if (slot == 51) e.push_back(ReadGuestU32(c->ecx + kRingSize));  // what it sees
            log.push_back(e);
            PassHostGuardsAt(c, slot);
            if (pass_frames_at == slot) {
                pass_frames_at = 0;
                PassHostFrames(c);
            }
            return 0u;
        }));
    }
    uint32_t NewActor() {
        const uint32_t a = AllocData(2000);
        WriteWords(a, {vtable});
        // The fields a test does not set hold what the class's defaults give: zeroes.
        WriteWords(a + kFlags392, {0});
        WriteWords(a + kFlags448, {0});
        WriteWords(a + kMode, {0, 0, 0});  // mode, ring size, system flags
        WriteWords(a + kDrag, {0});
        WriteWords(a + kFollowMode, {0});
        WriteWords(a + kPoint2, {0, 0});  // the second point index, the followed actor
        WriteWords(a + kElapsed, {0});
        WriteWords(a + kParticles, {0, 0, 0});
        WriteWords(a + kEntries, {0, 0, 0});
        WriteWords(a + kNextSlot, {0});
        WriteWords(a + kRestarted, {0});
        WriteWords(a + kLevel, {level});
        WriteFloat(a + kLocation, 100.5f);
        WriteFloat(a + kLocation + 4, -40.25f);
        WriteFloat(a + kLocation + 8, 12.125f);
        WriteWords(a + kRotation, {0x1111, 0x2222, 0x3333});
        WriteFloat(a + kDistH, float(kDistanceZero));
        WriteFloat(a + kDistV, float(kDistanceZero));
        WriteWords(a + kPoint1, {0xFFFFFFFF});
        WriteWords(a + kInUse, {3});
        WriteWords(a + kTimerFlags, {kTimerRunning});
        WriteFloat(a + kLifeTime, 50.0f);
        WriteBytes(a + kTickFlags, "\xA5\x3C\x3C\x3C", 4);
        // The bytes after the mode and follow-mode bytes: a byte field read as a word shows.
        WriteBytes(a + kMode + 1, "\xEE\xEE\xEE", 3);
        WriteBytes(a + kFollowMode + 1, "\x77\x77\x77", 3);
        for (uint32_t i = 0; i < 7; ++i) WriteWords(a + kBounds + 4 * i, {0xB0B00000 + i});
        return a;
    }
    static constexpr uint32_t kTimerRunning = 2;
    std::vector<std::vector<uint32_t>> Log(uint32_t what) {
        std::vector<std::vector<uint32_t>> out;
        for (const auto& e : log)
            if (e[0] == what) out.push_back(e);
        return out;
    }
    std::vector<uint32_t> Slots() {
        std::vector<uint32_t> out;
        for (const auto& e : log)
            if (e[0] < 64) out.push_back(e[0]);
        return out;
    }
    uint32_t Tick(float delta = 0.5f, uint32_t kind = 2) { return CallThiscall(kTick, actor, {Bits(delta), kind}); }

    // From inside a fake: an exception other than a thrown text passes every host frame on
    // the chain (guards and unwind actions), innermost first.
    void PassHostFrames(GuestContext* c) {
        const uint32_t record = AllocData(32), info = AllocData(16);
        WriteWords(record, {0xE06D7363, 1, 0, 0, 3, 0x19930520, 0, info});
        for (uint32_t reg = ReadGuestU32(c->fs_base); reg != 0xFFFFFFFF; reg = ReadGuestU32(reg)) {
            const uint32_t handler = ReadGuestU32(reg + 4);
            if (handler != 0x10fe0 && handler != 0x10fe8) continue;
            const uint32_t esp = c->esp;
            c->esp -= 20;
            WriteWords(c->esp, {0xFE00FFF4, record, reg, 0, 0});
            LookupGuestFunction(handler)(c);
            c->esp = esp;
        }
    }

    // Fills the stack with a pattern before a call sets it up, so a local that a routine
    // leaves unwritten shows.
    void GarbleStack() {
        for (uint32_t a = kStackTop - 0x2000; a < kStackTop; a += 4) WriteGuestU32(a, 0xDB00DB00 ^ a);
    }

    uint32_t vtable = 0, level = 0, view = 0, actor = 0, base_result = 1, pass_frames_at = 0;
    std::vector<std::vector<uint32_t>> log;
};

// ---- tick ----

// Bit 0 of +392: 1 at once without the base tick; the counter is still stopped in line.
TEST_F(Actor1976Test, StoppedActorReturnsOneAndStillStopsTheCounter) {
    WriteWords(actor + kFlags392, {0x80000001});
    WriteWords(kTiming, {0x7E57});
    stamps[0] = 0x1234500000400ull;
    stamps[1] = 0x1234500000A77ull;
    next_stamp = 0;
    GuestTimestampOverride = [] { return stamps[next_stamp++]; };
    const std::vector<uint32_t> before = ReadWords(actor, 500);
    EXPECT_EQ(Tick(), 1u);
    EXPECT_EQ(ReadGuestU32(level + 4424), 0x00500000u - 0x400 + 0xA77 - 34);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(ReadWords(actor, 500), before);
    // Without the statistics switch the reading is 0.
    WriteWords(kTiming, {0});
    WriteWords(level + 4424, {0x00500000});
    EXPECT_EQ(Tick(), 1u);
    EXPECT_EQ(ReadGuestU32(level + 4424), 0x00500000u - 34);
}

// A base tick of 0, or tick kind 1: its result, the counter stopped once through the timer
// record, and nothing of the class touched.
TEST_F(Actor1976Test, BaseTickZeroOrKindOneReturnsAtOnce) {
    struct Row {
        uint32_t base, kind;
    };
    for (const Row& r : {Row{0, 2}, Row{0x77, 1}}) {
        log.clear();
        base_result = r.base;
        WriteWords(kTiming, {1});
        stamps[0] = 0x900;
        next_stamp = 0;
        GuestTimestampOverride = [] { return stamps[next_stamp++]; };
        WriteWords(level + 4424, {0x00500000});
        WriteWords(actor + kInUse, {0});
        const std::vector<uint32_t> before = ReadWords(actor, 500);
        EXPECT_EQ(Tick(0.25f, r.kind), r.base);
        EXPECT_EQ(log, (std::vector<std::vector<uint32_t>>{{kBaseTick, actor, Bits(0.25f), r.kind},
                                                           {kCounterStop, level + 4424}}));
        EXPECT_EQ(ReadGuestU32(level + 4424), 0x00500000u - 0x900);  // started; the fake stop adds nothing
        EXPECT_EQ(ReadWords(actor, 500), before);
    }
}

// No particle alive: the bounds become the cube of half size E about the location; with
// particles they stay.
TEST_F(Actor1976Test, EmptyPoolGetsTheBoxAboutTheLocation) {
    WriteWords(actor + kInUse, {0});
    // Corners whose low bytes are not zero, so a box built over them shows.
    WriteFloat(actor + kLocation, 100.3f);
    WriteFloat(actor + kLocation + 4, -40.7f);
    WriteFloat(actor + kLocation + 8, 12.9f);
    GarbleStack();
    Tick();
    // The box's locals leave the timer record alone: the counter is stopped through it.
    EXPECT_EQ(Log(kCounterStop), (std::vector<std::vector<uint32_t>>{{kCounterStop, level + 4424}}));
    std::vector<uint32_t> want;
    for (uint32_t c = 0; c < 12; c += 4) want.push_back(Bits(Float(ReadGuestU32(actor + kLocation + c)) - kHalfSize));
    for (uint32_t c = 0; c < 12; c += 4) want.push_back(Bits(Float(ReadGuestU32(actor + kLocation + c)) + kHalfSize));
    EXPECT_EQ(ReadWords(actor + kBounds, 6), want);
    EXPECT_EQ(ReadGuestU32(actor + kBounds + 24), 1u);  // valid, and no stack bytes behind it
    actor = NewActor();
    log.clear();
    Tick();
    EXPECT_EQ(ReadGuestU32(actor + kBounds), 0xB0B00000u);
    EXPECT_TRUE(Log(kBox).empty());
}

// Life time 2.0 at 0.5 a tick: the first tick starts the timer, the fourth after it
// reaches 2.0 and ends the work; from then on every tick only calls the end operation,
// with 1 for mode 5.
TEST_F(Actor1976Test, LifeTimeEndsTheWorkOnTheFourthTickAfterTheStart) {
    struct Row {
        uint32_t flags, mode;
        std::vector<uint32_t> end;  // the end operation's call, if any
    };
    const Row rows[] = {{1, 5, {50, 0, 1}}, {1, 4, {50, 0, 0}}, {0, 5, {}}};
    for (const Row& r : rows) {
        actor = NewActor();
        WriteWords(actor + kTimerFlags, {r.flags});
        WriteFloat(actor + kElapsed, 7.0f);
        WriteFloat(actor + kLifeTime, 2.0f);
        WriteBytes(actor + kMode, &r.mode, 1);
        const std::vector<uint32_t> work = r.flags & 1 ? std::vector<uint32_t>{51, 54} : std::vector<uint32_t>{49, 51, 54};
        for (int tick = 0; tick < 6; ++tick) {
            log.clear();
            Tick(0.5f);
            const float elapsed = Float(ReadGuestU32(actor + kElapsed));
            if (tick < 4) {
                EXPECT_EQ(elapsed, 0.5f * tick) << tick;
                EXPECT_EQ(Slots(), work) << tick;
            } else {
                EXPECT_EQ(elapsed, 0.5f * tick) << tick;
                std::vector<std::vector<uint32_t>> calls = Log(50);
                if (r.end.empty()) {
                    EXPECT_TRUE(calls.empty());
                } else {
                    ASSERT_EQ(calls.size(), 1u);
                    EXPECT_EQ(calls[0], (std::vector<uint32_t>{50, actor, r.end[2]}));
                }
                EXPECT_EQ(Slots(), r.end.empty() ? std::vector<uint32_t>{} : std::vector<uint32_t>{50}) << tick;
            }
            EXPECT_EQ(ReadGuestU32(actor + kTimerFlags) & 2, 2u);
            EXPECT_EQ(Log(kCounterStop).size(), 1u);
        }
    }
    // A life time of 0 restarts the timer every tick.
    actor = NewActor();
    WriteFloat(actor + kLifeTime, 0.0f);
    WriteFloat(actor + kElapsed, 7.0f);
    for (int tick = 0; tick < 3; ++tick) {
        log.clear();
        Tick(0.5f);
        EXPECT_EQ(ReadGuestU32(actor + kElapsed), 0u);
        EXPECT_EQ(Slots(), (std::vector<uint32_t>{49, 51, 54}));
    }
}

// Switched off, the live particles finish; once none is alive the end operation runs
// (when asked for) each tick and nothing else. Switched back on: the ring and count are
// cleared and +1916 = 1.0 on the next tick, and the work goes on.
TEST_F(Actor1976Test, SwitchingOffLetsParticlesFinishAndOnClearsTheRing) {
    WriteWords(actor + kTimerFlags, {kTimerRunning | 1});
    WriteWords(actor + kNextSlot, {6});
    WriteBytes(actor + kSystemFlags, "\x41", 1);
    Tick();
    EXPECT_EQ(Slots(), (std::vector<uint32_t>{51, 54}));
    EXPECT_EQ(ReadGuestU32(actor + kTimerFlags), kTimerRunning | 1 | 4);
    for (uint32_t asks : {1u, 0u}) {
        log.clear();
        WriteWords(actor + kInUse, {0});
        WriteWords(actor + kTimerFlags, {kTimerRunning | 4 | asks});
        Tick();
        EXPECT_EQ(Slots(), asks ? std::vector<uint32_t>{50} : std::vector<uint32_t>{});
        if (asks) EXPECT_EQ(Log(50)[0], (std::vector<uint32_t>{50, actor, 0}));
        EXPECT_EQ(Log(kCounterStop).size(), 1u);
    }
    log.clear();
    WriteWords(actor + kInUse, {5});
    WriteBytes(actor + kSystemFlags, "\x01", 1);
    WriteWords(actor + kTimerFlags, {kTimerRunning | 4 | 1});
    Tick();
    EXPECT_EQ(ReadGuestU32(actor + kRestarted), Bits(1.0f));
    EXPECT_EQ(ReadGuestU32(actor + kInUse), 0u);
    EXPECT_EQ(ReadGuestU32(actor + kNextSlot), 0u);
    EXPECT_EQ(ReadGuestU32(actor + kTimerFlags), kTimerRunning | 1);
    EXPECT_EQ(Slots(), (std::vector<uint32_t>{51, 54}));
    // Staying on touches none of them.
    WriteWords(actor + kInUse, {5});
    WriteWords(actor + kRestarted, {0x4242});
    Tick();
    EXPECT_EQ(ReadGuestU32(actor + kInUse), 5u);
    EXPECT_EQ(ReadGuestU32(actor + kRestarted), 0x4242u);
}

// The viewpoint limits of the base tick: too far in x and y, or too little height apart,
// skips the work. A distance equal to the image's zero is no limit.
TEST_F(Actor1976Test, ViewpointLimitsSkipTheWork) {
    struct Row {
        float horizontal, vertical, dx, dz;
        bool runs, height_tested;
        float dy = 0.75f;
    };
    const float none = float(kDistanceZero);
    const Row rows[] = {
        {1000, none, 1500, 0, false, false}, {1000, none, 500, 0, true, false}, {none, 100, 0, 50, false, true},
        {none, 100, 0, 150, true, true},     {none, 100, 0, -50, false, true},  {none, none, 1e6f, 0, true, false},
        {0, none, 1, 0, false, false},       {1000, 100, 500, 150, true, true}, {1000, 100, 1500, 150, false, false},
        // At the limits: a distance equal to +976 and a height equal to +980 are ticked.
        {1000, none, 1000, 0, true, false, 0.0f}, {none, 100, 0, 100, true, true},
    };
    for (const Row& r : rows) {
        actor = NewActor();
        log.clear();
        WriteFloat(actor + kDistH, r.horizontal);
        WriteFloat(actor + kDistV, r.vertical);
        WriteFloat(view + 248, 100.5f + r.dx);
        WriteFloat(view + 252, -40.25f + r.dy);
        WriteFloat(view + 256, 12.125f + r.dz);
        Tick();
        EXPECT_EQ(!Log(51).empty(), r.runs) << r.horizontal << " " << r.vertical << " " << r.dx << " " << r.dz;
        // The square root of the float sum of squares; the absolute value of the float difference.
        std::vector<std::vector<uint32_t>> roots, heights;
        if (r.horizontal != none) {
            const double dx = double(100.5f) - double(100.5f + r.dx), dy = double(-40.25f) - double(-40.25f + r.dy);
            roots.push_back({kSqrt, Bits(float(dx * dx + dy * dy))});
        }
        if (r.height_tested) heights.push_back({kAbs, Bits(float(double(12.125f) - double(12.125f + r.dz)))});
        EXPECT_EQ(Log(kSqrt), roots) << r.horizontal << " " << r.dx;
        EXPECT_EQ(Log(kAbs), heights) << r.vertical << " " << r.dz;
        EXPECT_EQ(Log(kCounterStop).size(), 1u);
    }
}

// The follow step: two points of the followed actor in mode 4 (with bit 12 of +448), slot
// 60 with the delta otherwise, nothing with a negative first index.
TEST_F(Actor1976Test, FollowPointsOrSlot60ByTheFollowMode) {
    const uint32_t followed = AllocData(900);
    struct Row {
        uint32_t point1, mode, flags448, followed;
        std::vector<std::vector<uint32_t>> want;
    };
    const std::vector<Row> rows = {
        {0xFFFFFFFF, 4, 0x1000, followed, {}},
        {0xFFFFFFFF, 2, 0x1000, followed, {}},
        {0x80000000, 2, 0x1000, followed, {}},
        {2, 4, 0x1000, followed, {{kAttached, followed, 2, 0}, {kAttached, followed, 5, 1}}},
        {0, 4, 0x1000, followed, {{kAttached, followed, 0, 0}, {kAttached, followed, 5, 1}}},
        {2, 4, 0x0FFF, followed, {}},
        {2, 4, 0x1000, 0, {}},
        {2, 3, 0x1000, followed, {{60, 0, Bits(0.375f)}}},
    };
    for (const Row& r : rows) {
        actor = NewActor();
        log.clear();
        WriteWords(actor + kPoint1, {r.point1, 5, r.followed});
        WriteBytes(actor + kFollowMode, &r.mode, 1);
        WriteWords(actor + kFlags448, {r.flags448});
        Tick(0.375f);
        std::vector<std::vector<uint32_t>> got;
        for (const auto& e : log)
            if (e[0] == kAttached || e[0] == 60) got.push_back(e);
        std::vector<std::vector<uint32_t>> want = r.want;
        for (auto& w : want) {
            if (w[0] == kAttached) w = {kAttached, w[1], w[2], actor + (w[3] == 0 ? kFollow1 : kFollow2)};
            if (w[0] == 60) w = {60, actor, w[2]};
        }
        EXPECT_EQ(got, want) << r.point1 << " " << r.mode;
    }
}

// The full tick: the base tick, slot 49 unless bit 0 of +1836, slot 51, slot 54 with the
// delta, bit 0 of +1948 cleared, the counter stopped; the base tick's result returned.
TEST_F(Actor1976Test, FullTickRunsTheWorkInOrder) {
    base_result = 0x5EED;
    EXPECT_EQ(Tick(0.125f), 0x5EEDu);
    EXPECT_EQ(log, (std::vector<std::vector<uint32_t>>{{kBaseTick, actor, Bits(0.125f), 2},
                                                       {49, actor},
                                                       {51, actor, 0},
                                                       {54, actor, Bits(0.125f)},
                                                       {kCounterStop, level + 4424}}));
    EXPECT_EQ(ReadGuestU32(actor + kTickFlags), 0x3C3C3CA4u);  // the byte's bit 0, nothing beside it
}

// An exception passing the tick from slot 54: the unwind action stops the counter through
// the timer record, and the guard names the tick.
TEST_F(Actor1976Test, ExceptionPassingTheTickStopsTheCounter) {
    pass_frames_at = 54;
    Tick();
    EXPECT_EQ(Log(kCounterStop), (std::vector<std::vector<uint32_t>>{{kCounterStop, level + 4424},
                                                                      {kCounterStop, level + 4424}}));
    ExpectLines(history, {{0x229994, 0x24e3c8}});
}

// ---- spawning ----

// Rate at or below the image's zero: 0.0, nothing spawned, the carry lost.
TEST_F(Actor1976Test, EmitWithoutRateReturnsZero) {
    for (float rate : {0.0f, kFloatZero, -3.0f}) {
        log.clear();
        WriteWords(actor + kNextSlot, {1, 2});
        const uint32_t top = ctx.top;
        CallThiscall(kEmit, actor, {Bits(0.75f), Bits(rate), Bits(0.5f), 0});
        EXPECT_EQ(ctx.top, (top - 1) & 7);
        EXPECT_EQ(St(&ctx, 0), 0.0);
        FpuPop(&ctx);
        EXPECT_TRUE(log.empty()) << rate;
        EXPECT_EQ(ReadWords(actor + kNextSlot, 2), (std::vector<uint32_t>{1, 2}));
    }
    // Just above it, particles are due.
    WriteWords(actor + kRingSize, {8});
    WriteWords(actor + kParticles, {AllocData(8 * 96), 8, 8});
    CallThiscall(kEmit, actor, {Bits(0.99f), Bits(2 * kFloatZero), Bits(0.5f), 0});
    FpuPop(&ctx);
    EXPECT_EQ(Log(53).size(), 1u);
}

// The example: c = 0.25, r = 10, t = 0.1 with H = 0.5 and U = 1: one particle at time
// 0.025, carry 0.25.
TEST_F(Actor1976Test, EmitExampleStartsOneParticle) {
    WriteFloat(0x297a4c, 0.5f);
    WriteFloat(0x22f1d4, 1.0f);
    WriteWords(actor + kRingSize, {8});
    WriteWords(actor + kParticles, {AllocData(8 * 96), 8, 8});
    WriteWords(actor + kNextSlot, {2, 5});
    CallThiscall(kEmit, actor, {Bits(0.25f), Bits(10.0f), Bits(0.1f), 0});
    EXPECT_NEAR(FpuPop(&ctx), 0.25, 1e-6);
    ASSERT_EQ(Log(53).size(), 1u);
    EXPECT_EQ(Log(53)[0][2], 2u);
    EXPECT_NEAR(Float(Log(53)[0][3]), 0.025f, 1e-6);
    EXPECT_EQ(ReadWords(actor + kNextSlot, 2), (std::vector<uint32_t>{3, 5}));
}

// The ring: size 4, next slot 3, three slots in use, two particles due. The first goes to
// slot 3 (not below the count in use, so never used: its flag bit 2 cleared); with no wrap
// the loop then stops, else the second reuses slot 0 (used: its flag kept).
TEST_F(Actor1976Test, EmitRingStopsOrWraps) {
    for (uint32_t no_wrap : {1u, 0u}) {
        log.clear();
        const uint32_t records = AllocData(4 * 96);
        for (uint32_t i = 0; i < 4; ++i) WriteBytes(records + 96 * i + 92, "\xFF", 1);
        WriteWords(actor + kParticles, {records, 4, 4});
        WriteWords(actor + kRingSize, {4});
        WriteWords(actor + kNextSlot, {3, 3});
        // X = 2, n = 2; the flag is a byte, the bytes above it the caller's.
        CallThiscall(kEmit, actor, {0, Bits(20.0f), Bits(0.1f), 0x5A5A5A00 | no_wrap});
        FpuPop(&ctx);
        std::vector<uint32_t> slots;
        for (const auto& e : Log(53)) slots.push_back(e[2]);
        EXPECT_EQ(slots, (no_wrap ? std::vector<uint32_t>{3} : std::vector<uint32_t>{3, 0}));
        EXPECT_EQ(ReadWords(actor + kNextSlot, 2), (std::vector<uint32_t>{no_wrap ? 4u : 1u, 4}));
        uint8_t f3 = 0, f0 = 0;
        std::memcpy(&f3, GuestPtr(records + 3 * 96 + 92), 1);
        std::memcpy(&f0, GuestPtr(records + 92), 1);
        EXPECT_EQ(f3, 0xFB);
        EXPECT_EQ(f0, 0xFF);
    }
}

// Random carries, rates and deltas in all four rounding modes against the formula: n = X -
// H by the mode, particle i's time t + c s - s - i s (s = U / r), the carry X - n.
TEST_F(Actor1976Test, EmitMatchesTheFormula) {
    std::mt19937 rng(1976);
    std::uniform_real_distribution<float> carry(0.0f, 1.0f), rate(0.05f, 60.0f), delta(0.001f, 0.25f);
    const uint32_t records = AllocData(64 * 96);
    WriteWords(actor + kParticles, {records, 64, 64});
    WriteWords(actor + kRingSize, {64});
    for (int n = 0; n < 3000; ++n) {
        const uint32_t mode = n % 4;
        ctx.fpu_control = 0x027F | (mode << 10);
        const float c = carry(rng), r = rate(rng), t = delta(rng);
        WriteWords(actor + kNextSlot, {0, 0});
        log.clear();
        CallThiscall(kEmit, actor, {Bits(c), Bits(r), Bits(t), 0});
        const double x = double(c) + double(r) * double(t), h = x - double(kCountOffset);
        const double rounded = mode == 0 ? std::nearbyint(h) : mode == 1 ? std::floor(h) : mode == 2 ? std::ceil(h) : std::trunc(h);
        const int32_t count = static_cast<int32_t>(rounded);
        const double s = double(kUnit) / double(r), t0 = double(t) + double(c) * s - s;
        ASSERT_EQ(FpuPop(&ctx), x - double(count)) << n;
        const auto calls = Log(53);
        ASSERT_EQ(calls.size(), static_cast<size_t>(std::max(count, 0))) << n;
        for (int32_t i = 0; i < count; ++i) {
            ASSERT_EQ(calls[i], (std::vector<uint32_t>{53, actor, uint32_t(i), Bits(float(t0 - double(i) * s))})) << n;
        }
    }
    ctx.fpu_control = 0x027F;
}

// ---- prediction and turning ----

// Random particles against the closed forms: without drag (D equal to the image's zero)
// p + v t + a t t, the full a t²; with drag p + w q + a q t - e w q, e = exp(-(t D)),
// q = U / D, w = v - a q. t = 0 with drag gives p. The particle stays as it was.
TEST_F(Actor1976Test, PredictionMatchesTheClosedForm) {
    std::mt19937 rng(1340);
    std::uniform_real_distribution<float> value(-300.0f, 300.0f), time(0.0f, 4.0f), drag(0.01f, 6.0f);
    const uint32_t records = AllocData(4 * 96), out = AllocData(12);
    WriteWords(actor + kParticles, {records, 4, 4});
    for (int n = 0; n < 3000; ++n) {
        const uint32_t k = rng() % 4, p = records + 96 * k;
        for (uint32_t i = 0; i < 12; i += 4) {
            WriteFloat(p + i, value(rng));
            WriteFloat(p + 24 + i, value(rng));
            WriteFloat(actor + kAcceleration + i, value(rng));
        }
        const bool with_drag = n % 3 != 0;
        const float d = with_drag ? drag(rng) : kFloatZero, t = n % 17 == 0 ? 0.0f : time(rng);
        WriteFloat(actor + kDrag, d);
        const std::vector<uint32_t> particle = ReadWords(p, 24);
        log.clear();
        EXPECT_EQ(CallThiscall(kPredict, actor, {out, Bits(t), k}), out);
        std::vector<uint32_t> want;
        if (!with_drag) {
            for (uint32_t i = 0; i < 12; i += 4)
                want.push_back(Bits(float(F(p + i) + F(p + 24 + i) * t + F(actor + kAcceleration + i) * t * t)));
            EXPECT_TRUE(Log(kExp).empty());
        } else {
            const float argument = float(-(double(t) * double(d)));
            ASSERT_EQ(Log(kExp), (std::vector<std::vector<uint32_t>>{{kExp, Bits(argument)}}));
            const double e = std::exp(double(argument)), q = double(kUnit) / double(d);
            for (uint32_t i = 0; i < 12; i += 4) {
                const double a = F(actor + kAcceleration + i), w = F(p + 24 + i) - a * q;
                want.push_back(Bits(float(F(p + i) + w * q + a * q * t - e * w * q)));
            }
        }
        ASSERT_EQ(ReadWords(out, 3), want) << n;
        ASSERT_EQ(ReadWords(p, 24), particle) << n;
    }
    // No drag: the full a t² (not half of it).
    const uint32_t p = records;
    WriteWords(p, {0, 0, 0});
    WriteWords(p + 24, {0, 0, 0});
    WriteFloat(actor + kAcceleration, 3.0f);
    WriteFloat(actor + kDrag, kFloatZero);
    CallThiscall(kPredict, actor, {out, Bits(2.0f), 0});
    EXPECT_EQ(F(out), 12.0);
    // With drag and t = 0: p.
    WriteFloat(p, 5.5f);
    WriteFloat(p + 24, 1.25f);
    WriteFloat(actor + kDrag, 0.5f);
    CallThiscall(kPredict, actor, {out, 0, 0});
    EXPECT_EQ(F(out), 5.5);
}

// The turning over the real frame rotations, with a distinctive frame standing at the
// identity frame's address: R = R1 + R2 (wrapping), F = that frame turned by R and back by
// R1, each particle C + ((P - C) · F.X, ...), its velocity (v · F.X, ...) when asked.
struct RotateTest : Actor1976Test {
    void SetUp() override {
        Actor1976Test::SetUp();
        for (uint32_t i = 0; i < 0x4000; ++i) WriteFloat(kSineTable + 4 * i, float(std::sin(2 * M_PI * i / 0x4000)));
    }
    void Identity(std::vector<float> axes = {1, 0, 0, 0, 1, 0, 0, 0, 1}) {
        WriteWords(kIdentityFrame, {Bits(7.0f), Bits(-8.0f), Bits(9.0f)});
        for (uint32_t i = 0; i < 9; ++i) WriteFloat(kIdentityFrame + 12 + 4 * i, axes[i]);
    }
};

TEST_F(RotateTest, ParticlesTurnByTheComposedFrame) {
    Identity({0.96f, 0.28f, 0.0f, -0.28f, 0.96f, 0.0f, 0.0f, 0.0f, 1.0f});
    std::mt19937 rng(632);
    std::uniform_real_distribution<float> value(-500.0f, 500.0f);
    const uint32_t records = AllocData(5 * 96), r1 = AllocData(12), r2 = AllocData(12), pivot = AllocData(12),
                   sum = AllocData(12), f = AllocData(48);
    for (int n = 0; n < 400; ++n) {
        const uint32_t count = n % 6, with_velocities = n % 2;
        WriteWords(actor + kParticles, {records, count, 5});
        for (uint32_t i = 0; i < 3; ++i) {
            WriteWords(r1 + 4 * i, {static_cast<uint32_t>(rng())});
            WriteWords(r2 + 4 * i, {static_cast<uint32_t>(rng())});
            WriteWords(sum + 4 * i, {ReadGuestU32(r1 + 4 * i) + ReadGuestU32(r2 + 4 * i)});
            WriteFloat(pivot + 4 * i, value(rng));
        }
        for (uint32_t w = 0; w < 5 * 24; ++w) WriteFloat(records + 4 * w, value(rng));
        // A particle at rest: its turned velocity is the sum of three signed zeros, -0.0
        // where the axis points into the negative octant.
        if (n % 3 == 0) WriteWords(records + 24, {0, 0, 0});
        for (uint32_t w = 0; w < 12; ++w) WriteWords(f + 4 * w, {ReadGuestU32(kIdentityFrame + 4 * w)});
        CallThiscall(kRotateFrame, f, {sum});
        CallThiscall(kUnrotateFrame, f, {r1});
        std::vector<uint32_t> want = ReadWords(records, 5 * 24);
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t p = records + 96 * k;
            float d[3], v[3];
            for (uint32_t i = 0; i < 3; ++i) {
                d[i] = Float(ReadGuestU32(p + 4 * i)) - Float(ReadGuestU32(pivot + 4 * i));
                v[i] = Float(ReadGuestU32(p + 24 + 4 * i));
            }
            for (uint32_t axis = 0; axis < 3; ++axis) {
                const uint32_t x = f + 12 + 12 * axis;
                const double dd = double(d[0]) * F(x) + double(d[1]) * F(x + 4) + double(d[2]) * F(x + 8);
                want[24 * k + axis] = Bits(float(F(pivot + 4 * axis) + dd));
                if (with_velocities) {
                    const double vv = double(v[0]) * F(x) + double(v[1]) * F(x + 4) + double(v[2]) * F(x + 8);
                    want[24 * k + 6 + axis] = Bits(float(vv));
                }
            }
        }
        CallThiscall(kRotate, actor, {r1, pivot, r2, 0xA5A5A500 | with_velocities});  // a byte
        ASSERT_EQ(ReadWords(records, 5 * 24), want) << n;
    }
}

// A zero rotation change leaves every particle where it is, up to rounding.
TEST_F(RotateTest, ZeroChangeLeavesTheParticles) {
    Identity();
    const uint32_t records = AllocData(3 * 96), r1 = AllocData(12), r2 = AllocData(12), pivot = AllocData(12);
    WriteWords(r1, {0x1234, 0x9876, 0x4321});
    WriteWords(r2, {0, 0, 0});  // the change
    WriteWords(pivot, {Bits(3.0f), Bits(-2.0f), Bits(1.0f)});
    for (uint32_t w = 0; w < 3 * 24; ++w) WriteFloat(records + 4 * w, 10.0f + w);
    WriteWords(actor + kParticles, {records, 3, 3});
    const std::vector<uint32_t> before = ReadWords(records, 3 * 24);
    CallThiscall(kRotate, actor, {r1, pivot, r2, 1});
    for (uint32_t w = 0; w < 3 * 24; ++w) EXPECT_NEAR(F(records + 4 * w), Float(before[w]), 1e-3) << w;
}

// ---- natives ----

// One vector: the second is the location when the particles are not kept relative to the
// actor, the zero vector when they are; both given: both passed; then 0.
TEST_F(Actor1976Test, ForwardVectorsPresetsTheSecondVectorOppositeToTheSpaceOrigin) {
    const std::vector<uint32_t> a = {0xA1, 0xA2, 0xA3}, b = {0xB1, 0xB2, 0xB3};
    const std::vector<uint32_t> location = ReadWords(actor + kLocation, 3);
    struct Row {
        uint8_t flags;
        std::vector<std::vector<uint32_t>> params;
        std::vector<uint32_t> second;
    };
    const std::vector<Row> rows = {{0x00, {a, {}}, location}, {0x20, {a, {}}, {0, 0, 0}}, {0xDF, {a, {}}, location},
                                   {0x20, {a, b}, b}};
    for (const Row& r : rows) {
        log.clear();
        WriteBytes(actor + kSystemFlags, &r.flags, 1);
        RunNative(kForwardVectors, actor, r.params);
        std::vector<uint32_t> want = {57, actor};
        want.insert(want.end(), a.begin(), a.end());
        want.insert(want.end(), r.second.begin(), r.second.end());
        want.push_back(0);
        EXPECT_EQ(Log(57), (std::vector<std::vector<uint32_t>>{want})) << int(r.flags);
    }
}

TEST_F(Actor1976Test, SetLimitStoresTheSizeBeforeSlot51) {
    RunNative(kSetLimit, actor, {{37}});
    EXPECT_EQ(ReadGuestU32(actor + kRingSize), 37u);
    EXPECT_EQ(Log(51), (std::vector<std::vector<uint32_t>>{{51, actor, 37}}));
    EXPECT_EQ(locals_seen, (std::vector<uint32_t>{0}));
}

// Entry i gets the word, and the value unless it is left out (preset -1.0) or below 0.0;
// an index at the count or below 0 changes nothing, neither in the table nor before it.
TEST_F(Actor1976Test, SetEntryWritesTheWordAndAValueNotBelowZero) {
    const uint32_t block = AllocData(5 * 8), entries = block + 8;
    struct Row {
        uint32_t index;
        std::vector<uint32_t> value;  // empty: left out
        std::vector<uint32_t> entry1, entry3;
    };
    const std::vector<Row> rows = {
        {1, {}, {0xE0, 0x5757}, {0xE6, 0xE7}},          {1, {Bits(0.0f)}, {0, 0x5757}, {0xE6, 0xE7}},
        {1, {Bits(2.5f)}, {Bits(2.5f), 0x5757}, {0xE6, 0xE7}},
        {1, {Bits(-0.5f)}, {0xE0, 0x5757}, {0xE6, 0xE7}}, {3, {Bits(2.5f)}, {0xE0, 0xE1}, {0xE6, 0xE7}},
        {0xFFFFFFFF, {Bits(2.5f)}, {0xE0, 0xE1}, {0xE6, 0xE7}},
        {2, {Bits(-0.0f)}, {0xE0, 0xE1}, {0xE6, 0xE7}},
    };
    for (const Row& r : rows) {
        WriteWords(block, {0xC8, 0xC9, 0xD0, 0xD1, 0xE0, 0xE1, 0xE4, 0xE5, 0xE6, 0xE7});
        WriteWords(actor + kEntries, {entries, 3, 4});
        locals_seen.clear();
        RunNative(kSetEntry, actor, {{r.index}, {0x5757}, r.value});
        EXPECT_EQ(ReadWords(block, 2), (std::vector<uint32_t>{0xC8, 0xC9})) << r.index;
        EXPECT_EQ(ReadWords(entries + 8, 2), r.entry1) << r.index;
        EXPECT_EQ(ReadWords(entries + 24, 2), r.entry3) << r.index;
        EXPECT_EQ(locals_seen[0], 0u);
        EXPECT_EQ(locals_seen[2], Bits(-1.0f));
    }
    // -0.0 is not below 0.0: entry 2 takes it.
    WriteWords(actor + kEntries, {entries, 3, 4});
    RunNative(kSetEntry, actor, {{2}, {0x5858}, {Bits(-0.0f)}});
    EXPECT_EQ(ReadWords(entries + 16, 2), (std::vector<uint32_t>{Bits(-0.0f), 0x5858}));
}

// Only a particle below the count takes the velocity: an index at the count or below 0
// changes nothing, neither in the array nor in the record before it.
TEST_F(Actor1976Test, SetParticleVelocityOnlyBelowTheCount) {
    const uint32_t block = AllocData(4 * 96), records = block + 96;
    for (uint32_t index : {1u, 2u, 0xFFFFFFFFu}) {
        for (uint32_t w = 0; w < 4 * 24; ++w) WriteWords(block + 4 * w, {0xC0000000 + w});
        WriteWords(actor + kParticles, {records, 2, 3});
        const std::vector<uint32_t> before = ReadWords(block, 4 * 24);
        RunNative(kSetVelocity, actor, {{index}, {0x11, 0x22, 0x33}});
        std::vector<uint32_t> want = before;
        if (index == 1) {
            want[24 + 24 + 6] = 0x11;
            want[24 + 24 + 7] = 0x22;
            want[24 + 24 + 8] = 0x33;
        }
        EXPECT_EQ(ReadWords(block, 4 * 24), want) << index;
    }
}

// The guarded natives name themselves and add their script location (object, node and
// code offset) when another exception passes; a thrown text passes unchanged.
TEST_F(Actor1976Test, GuardedNativesNameThemselvesWithTheirLocation) {
    struct Row {
        uint32_t entry, name_text, pass_at;
        std::vector<std::vector<uint32_t>> params;
    };
    const std::vector<Row> rows = {{kSetLimit, 0x24e3e8, 51, {{4}}},
                                   {kSetEntry, 0x24e428, 0x101, {{9}, {1}, {}}},
                                   {kSetVelocity, 0x24e478, 0x100, {{9}, {1, 2, 3}}}};
    for (bool text : {false, true}) {
        for (const Row& r : rows) {
            history.clear();
            guard_pass_at = r.pass_at;
            guard_pass_text = text;
            const uint32_t chain = ReadGuestU32(kpcr);
            RunNative(r.entry, actor, r.params);
            EXPECT_EQ(guard_pass_at, 0u);
            EXPECT_EQ(ReadGuestU32(kpcr), chain);
            if (text) {
                EXPECT_TRUE(history.empty());
                continue;
            }
            const uint32_t node = ReadGuestU32(frame + 4);
            // The step that passed had moved the code pointer past its own byte.
            const uint32_t offset = r.pass_at == 51 ? 0x30 + 2 : 0x30 + (r.pass_at - 0x100) + 1;
            ExpectLines(history, {{0x229994, r.name_text},
                                  {0x22f488, 0x5C0B1976u ^ 0x0F000000, node ^ 0x0F000000, offset}});
        }
    }
    // The forwarding native has no guard.
    history.clear();
    guard_pass_at = 0x100;
    guard_pass_text = false;
    RunNative(kForwardVectors, actor, {{1, 2, 3}, {}});
    EXPECT_TRUE(history.empty());
}

// ---- small routines ----

TEST_F(Actor1976Test, ErrorStubReportsTheFixedText) {
    CallThiscall(kErrorStub, actor, {0x12345678});
    EXPECT_EQ(Log(kLogf), (std::vector<std::vector<uint32_t>>{{kLogf, 0xE7707D94, 0x24e340}}));
}

TEST_F(Actor1976Test, ForwarderPassesTheRotationAndTheTwoVectorsAddresses) {
    std::vector<uint32_t> seen;
    WriteWords(vtable + 4 * 58, {FakeAt(Stdcall(4, [this, &seen](GuestContext* c, const std::vector<uint32_t>& a) {
                   seen = {c->ecx, a[0]};
                   for (uint32_t w : ReadWords(a[1], 3)) seen.push_back(w);
                   for (uint32_t w : ReadWords(a[2], 3)) seen.push_back(w);
                   seen.push_back(a[3]);
                   return 0u;
               }))});
    CallThiscall(kForward58, actor, {0xA1, 0xA2, 0xA3, 0xB1, 0xB2, 0xB3, 0x0C0C});
    EXPECT_EQ(seen, (std::vector<uint32_t>{actor, actor + kRotation, 0xB1, 0xB2, 0xB3, 0xA1, 0xA2, 0xA3, 0x0C0C}));
}

TEST_F(Actor1976Test, SetBoundsCopiesTheBox) {
    const uint32_t box = AllocData(28);
    for (uint32_t entry : {kSetBounds, kSetBoundsBb4b4}) {
        for (uint32_t i = 0; i < 7; ++i) WriteWords(box + 4 * i, {0x0B0C0000 + entry + i});
        CallThiscall(entry, actor, {box});
        EXPECT_EQ(ReadWords(actor + kBounds, 7), ReadWords(box, 7));
    }
}

// Three random numbers, y first: each axis b + (a - b) r; equal pairs give their values.
TEST_F(Actor1976Test, VectorHelperDrawsYThenXThenZ) {
    std::mt19937 rng(1484);
    std::uniform_real_distribution<float> value(-100.0f, 100.0f), unit(0.0f, 1.0f);
    static float draws[3];
    static int next_draw;
    Fake(kFrand, [](GuestContext* c) {
        FpuPush(c, draws[next_draw++]);
        c->esp += 4;
    });
    const uint32_t range = AllocData(24), out = AllocData(12);
    for (int n = 0; n < 2000; ++n) {
        for (uint32_t w = 0; w < 6; ++w) WriteFloat(range + 4 * w, value(rng));
        if (n == 0) WriteWords(range, {Bits(1.5f), Bits(1.5f), Bits(-2.5f), Bits(-2.5f), Bits(8.0f), Bits(8.0f)});
        for (float& d : draws) d = unit(rng);
        next_draw = 0;
        EXPECT_EQ(CallThiscall(kVectorHelper, range, {out}), out);
        ASSERT_EQ(next_draw, 3);
        const uint32_t pair_of[3] = {0, 8, 16};
        const float draw_of[3] = {draws[1], draws[0], draws[2]};
        std::vector<uint32_t> want;
        for (uint32_t axis = 0; axis < 3; ++axis) {
            const double a = F(range + pair_of[axis]), b = F(range + pair_of[axis] + 4);
            want.push_back(Bits(float(b + (a - b) * double(draw_of[axis]))));
        }
        ASSERT_EQ(ReadWords(out, 3), want) << n;
        if (n == 0) EXPECT_EQ(ReadWords(out, 3), (std::vector<uint32_t>{Bits(1.5f), Bits(-2.5f), Bits(8.0f)}));
    }
}

// out = V - 2 (V · N) N on random inputs, and the example (1, -1, 0) about (0, 1, 0).
TEST_F(Actor1976Test, MirrorByNormal) {
    const uint32_t v = AllocData(12), normal = AllocData(12), out = AllocData(12);
    WriteWords(v, {Bits(1.0f), Bits(-1.0f), 0});
    WriteWords(normal, {0, Bits(1.0f), 0});
    EXPECT_EQ(CallThiscall(kMirror, v, {out, normal}), out);
    EXPECT_EQ(ReadWords(out, 3), (std::vector<uint32_t>{Bits(1.0f), Bits(1.0f), 0}));
    std::mt19937 rng(1540);
    std::uniform_real_distribution<float> value(-50.0f, 50.0f);
    for (int n = 0; n < 3000; ++n) {
        for (uint32_t i = 0; i < 12; i += 4) {
            WriteFloat(v + i, value(rng));
            WriteFloat(normal + i, value(rng) / 50.0f);
        }
        const double d = F(v) * F(normal) + F(v + 4) * F(normal + 4) + F(v + 8) * F(normal + 8);
        std::vector<uint32_t> want;
        for (uint32_t i = 0; i < 12; i += 4) want.push_back(Bits(float(F(v + i) - 2 * d * F(normal + i))));
        CallThiscall(kMirror, v, {out, normal});
        ASSERT_EQ(ReadWords(out, 3), want) << n;
    }
}

TEST_F(Actor1976Test, ParticleSpaceOriginIsTheLocationOnlyWhenRelative) {
    const uint32_t out = AllocData(12);
    for (uint8_t flags : {0x20, 0xFF, 0x00, 0xDF}) {
        WriteWords(out, {0xAAAA, 0xBBBB, 0xCCCC});
        WriteBytes(actor + kSystemFlags, &flags, 1);
        EXPECT_EQ(CallThiscall(kSpaceOrigin, actor, {out}), out);
        EXPECT_EQ(ReadWords(out, 3), (flags & 0x20 ? ReadWords(actor + kLocation, 3) : std::vector<uint32_t>{0, 0, 0}));
    }
}

TEST_F(Actor1976Test, GuardedSlot49NamesItself) {
    CallThiscall(kSlot49Guarded, actor, {});
    EXPECT_EQ(Log(49), (std::vector<std::vector<uint32_t>>{{49, actor}}));
    ExpectGuardedRoutinesNameThemselves({{"slot49", 0x24e3a4, 49, [this] { CallThiscall(kSlot49Guarded, actor, {}); }}});
}

// The frame from a direction: the result address in esi, the direction by value (the
// caller removes it). The local frame before the inversion: origin 0, X = the normalised
// direction, Y = X × U normalised, Z = X × Y, U the y axis when |X.y| + |X.z| is not above
// the image's bound, else the x axis.
TEST_F(Actor1976Test, FrameFromDirection) {
    std::vector<uint32_t> normalised, local;
    Fake(kSafeNormal, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             normalised.push_back(c->ecx);
             return 0u;  // the direction given is already of unit length, or taken as it is
         }));
    Fake(kLengthNormalize, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             const double x = F(c->ecx), y = F(c->ecx + 4), z = F(c->ecx + 8), l = std::sqrt(x * x + y * y + z * z);
             WriteFloat(a[0], float(x / l));
             WriteFloat(a[0] + 4, float(y / l));
             WriteFloat(a[0] + 8, float(z / l));
             return a[0];
         }));
    Fake(kInverse, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             local = ReadWords(c->ecx, 12);
             WriteWords(a[0], {0x1F1F1F1F});
             return a[0];
         }));
    auto run = [&](std::vector<float> d) {
        const uint32_t result = AllocData(48);
        GarbleStack();  // the local frame's origin is set, not left to the stack
        PrepareCall({Bits(d[0]), Bits(d[1]), Bits(d[2])});
        ctx.esi = result;
        ctx.ecx = 0xBADC0DE1;
        normalised.clear();
        LookupGuestFunction(kFromDirection)(&ctx);
        EXPECT_EQ(ctx.eax, result);
        EXPECT_EQ(ctx.esi, result);
        EXPECT_EQ(ctx.esp, kStackTop - 12);
        EXPECT_EQ(ReadGuestU32(result), 0x1F1F1F1Fu);
        EXPECT_EQ(normalised, (std::vector<uint32_t>{kStackTop - 12}));
        return local;
    };
    const uint32_t one = Bits(1.0f), minus = Bits(-1.0f);
    EXPECT_EQ(run({1, 0, 0}), (std::vector<uint32_t>{0, 0, 0, one, 0, 0, 0, 0, one, 0, minus, 0}));
    EXPECT_EQ(run({0, 0, 1}), (std::vector<uint32_t>{0, 0, 0, 0, 0, one, 0, one, 0, minus, 0, 0}));
    // At the bound the y axis serves, just above it the x axis.
    auto cross = [](const std::vector<float>& a, const std::vector<float>& b) {
        return std::vector<float>{float(double(a[1]) * b[2] - double(a[2]) * b[1]),
                                  float(double(a[2]) * b[0] - double(a[0]) * b[2]),
                                  float(double(a[0]) * b[1] - double(a[1]) * b[0])};
    };
    for (float y : {0.125f, std::nextafter(0.125f, 1.0f)}) {
        const std::vector<float> n = {0.5f, y, -0.1875f};
        const std::vector<uint32_t> got = run(n);
        const std::vector<float> u = y == 0.125f ? std::vector<float>{0, 1, 0} : std::vector<float>{1, 0, 0};
        const std::vector<float> c = cross(n, u);
        const double l = std::sqrt(double(c[0]) * c[0] + double(c[1]) * c[1] + double(c[2]) * c[2]);
        const std::vector<float> yaxis = {float(c[0] / l), float(c[1] / l), float(c[2] / l)};
        const std::vector<float> z = cross(n, yaxis);
        std::vector<uint32_t> want = {0, 0, 0, Bits(n[0]), Bits(n[1]), Bits(n[2])};
        for (float w : yaxis) want.push_back(Bits(w));
        for (float w : z) want.push_back(Bits(w));
        EXPECT_EQ(got, want) << y;
    }
}

// ---- class link ----

// The actor base is registered and linked on first use.
TEST_F(Actor1976Test, LinkRegistersTheActorBaseOnDemandAndFillsTheRecord) {
    ExpectLinkRegistersTheParentOnDemand(kLink, kGlobal, kBaseGlobal, kBaseRegister, kBaseLink);
}

}  // namespace TW_TEST_FILE_ID
