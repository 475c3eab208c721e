// The small routines behind object56_b: object216 creation, the hash mix, the owned
// objects' release, the shutdown step, the guarded property dump and the pair setter.
#include <random>

#include "class_fixture.h"

namespace TW_TEST_FILE_ID {

using Args = std::vector<uint32_t>;
constexpr uint32_t kCreate216 = 0x943f0, kHashMix = 0x94440, kRelease76 = 0x94460, kShutdownClear = 0x944f0,
                   kWriteProperties = 0x945c0, kSetPair = 0x94640;
// SetUp zeroes this word so each test starts with the class unregistered. Without that, an earlier
// registration would hide the two class calls the creation test expects.
constexpr uint32_t kObject216Global = 0x2fa0b8;

struct SmallRoutinesTest : ClassFixture {
    void SetUp() override {
        ClassFixture::SetUp();
        WriteWords(kObject216Global, {0});
        WriteWords(0x296190, {0x10600D03});
        WriteWords(0x296194, {0xE4404D03});
    }
    // The stub puts ecx in front of the stack arguments, so a logged entry reads object first. It
    // also stores the word at +8 of the innermost guard record, found through the first word at
    // kpcr, in a parallel list.
    void Track(uint32_t address, int count) {
        Fake(address, Stdcall(count, [this, address](GuestContext* c, const Args& a) {
                 Args all = a;
                 all.insert(all.begin(), c->ecx);
                 log.push_back({address, all});
                 guards.push_back(ReadGuestU32(ReadGuestU32(kpcr) + 8));
                 return 0u;
             }));
    }
    std::vector<std::pair<uint32_t, Args>> log;
    std::vector<uint32_t> guards;
};

TEST_F(SmallRoutinesTest, Object216RegistersOnceThenAllocates) {
    FakeClass(kObject216Global, 0x2d210, 0x27a10);
    std::vector<Args> allocations;
    Fake(0x3e480, Cdecl(7, [&](GuestContext*, const Args& a) {
             allocations.push_back(a);
             return 0x0B216000u + static_cast<uint32_t>(allocations.size());
         }));
    // The two calls pass different first arguments, 0xDEAD0216 and 216, yet the expected
    // allocations agree in size and class, so that argument has no effect. Two calls in `calls`
    // for two creations show that the second one reuses the class.
    EXPECT_EQ(CallCdecl(kCreate216, {0xDEAD0216, 0x0E7E1, 0x4A41, 0xF1A1}), 0x0B216001u);
    EXPECT_EQ(CallCdecl(kCreate216, {216, 0x0E7E2, 0x4A42, 0xF1A2}), 0x0B216002u);
    const uint32_t cls = ReadGuestU32(kObject216Global);
    EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{0x2d210, 0x229908}, {0x27a10, cls}}));
    EXPECT_EQ(allocations, (std::vector<Args>{{cls, 0x0E7E1, 0x4A41, 0xF1A1, 0, 0xE4404D03, 0},
                                              {cls, 0x0E7E2, 0x4A42, 0xF1A2, 0, 0xE4404D03, 0}}));
}

TEST_F(SmallRoutinesTest, HashMixMatchesItsFormula) {
    const auto reference = [](uint32_t x) {
        // The signed shift copies the top bit downwards. For 0xFFFFFFFF it gives 0xFFFFFFFF, where
        // an unsigned shift would give 0x0000FFFF and a different upper half.
        const uint32_t sar = static_cast<uint32_t>(static_cast<int32_t>(x) >> 16);
        return (x << 16) ^ sar ^ static_cast<uint32_t>(static_cast<uint64_t>(x) * 237u) ^ 0x93FE92CEu;
    };
    EXPECT_EQ(CallStdcall(kHashMix, {0}), 0x93FE92CEu);
    // Worked by hand: 1 << 16 is 0x10000, the signed shift gives 0, and 1 * 237 is 0xED. Mixed
    // into 0x93FE92CE they give 0x93FF9223.
    EXPECT_EQ(CallStdcall(kHashMix, {1}), 0x93FF9223u);
    EXPECT_EQ(CallStdcall(kHashMix, {0xFFFFFFFF}), 0x6C019222u);
    std::mt19937 rng(0x94440);
    for (int i = 0; i < 3000; ++i) {
        const uint32_t x = rng();
        // A random ecx for each round shows that the result depends on the stack argument alone.
        ctx.ecx = rng();
        ASSERT_EQ(CallStdcall(kHashMix, {x}), reference(x)) << std::hex << x;
    }
}

// The object at +72 goes first (the engine's own release), then the one at +76.
TEST_F(SmallRoutinesTest, Release76RunsTheRelease72First) {
    const uint32_t engine = NewObject(108);
    const auto owned = [&](uint32_t tag) {
        const uint32_t object = NewObject(8), vtable = AllocData(16);
        WriteWords(object, {vtable});
        // The stub sits at vtable +12 and takes one stack argument. The tag tells the two objects
        // apart in the shared log, and the log's order is the release order.
        WriteWords(vtable + 12, {FakeAt(Stdcall(1, [this, tag](GuestContext* c, const Args& a) {
                       log.push_back({tag, {c->ecx, a[0]}});
                       guards.push_back(ReadGuestU32(ReadGuestU32(kpcr) + 8));
                       return 0u;
                   }))});
        return object;
    };
    // Run before +72 and +76 are filled, this call must find nothing to release.
    CallThiscall(kRelease76, engine);
    EXPECT_TRUE(log.empty());
    const uint32_t o72 = owned(72), o76 = owned(76);
    WriteWords(engine + 72, {o72, o76});
    CallThiscall(kRelease76, engine);
    // The second call finds both fields cleared by the first. If either kept its pointer, the log
    // would hold a second entry for an object already released.
    CallThiscall(kRelease76, engine);
    EXPECT_EQ(log, (std::vector<std::pair<uint32_t, Args>>{{72, {o72, 1}}, {76, {o76, 1}}}));
    EXPECT_EQ(ReadWords(engine + 72, 2), (Args{0, 0}));
    // +72's deletion runs under the release's own guard frame, +76's under the host guard.
    EXPECT_NE(guards[0], 0x249224u);
    EXPECT_EQ(guards[1], 0x249224u);
}

// +104 = 0 and event 763 before the base shutdown, whose first step takes the engine out
// of the root list.
TEST_F(SmallRoutinesTest, ShutdownClearsTheLevelWordLogsAndShutsDown) {
    std::vector<RecordedCall> logs;
    Fake(0x2f8b0, Recorder(3, &logs));
    // The level starts at 1, so the later check for 0 can't pass unless the stub really ran and
    // read the field.
    uint32_t level_at_shutdown = 1, outer_guard_name = 0;
    size_t logs_at_shutdown = 0;
    const uint32_t engine = AllocData(108);
    Fake(0x3a660, Stdcall(0, [&](GuestContext* c, const Args&) {
             log.push_back({0x3a660, {c->ecx}});
             level_at_shutdown = ReadGuestU32(c->ecx + 104);
             logs_at_shutdown = logs.size();
             // Inside the base shutdown's guard frame; behind it the host guard naming this step.
             outer_guard_name = ReadGuestU32(ReadGuestU32(ReadGuestU32(kpcr)) + 8);
             return 0u;
         }));
    for (uint32_t a : {0x2f4d0u, 0x3b650u}) Fake(a, Stdcall(0, [](GuestContext*, const Args&) { return 0u; }));
    Fake(0x145d0, Stdcall(1, [](GuestContext*, const Args&) { return 0u; }));
    Fake(0x10fb10, Cdecl(0, [](GuestContext*, const Args&) { return 0u; }));
    // Both words are non-zero, so the clearing of +104 shows, and +100 reveals a write that
    // reaches too far down.
    WriteWords(engine + 100, {0x100, 0x104});
    CallThiscall(kShutdownClear, engine);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args, (Args{0x10600D03, 763, 0x249274}));
    EXPECT_EQ(log, (std::vector<std::pair<uint32_t, Args>>{{0x3a660, {engine}}}));
    EXPECT_EQ(level_at_shutdown, 0u);
    EXPECT_EQ(logs_at_shutdown, 1u);
    EXPECT_EQ(outer_guard_name, 0x249248u);
    EXPECT_EQ(ReadGuestU32(engine + 100), 0x100u);
}

TEST_F(SmallRoutinesTest, WritePropertiesOnlyForAnObject) {
    Track(0x78500, 1);
    CallCdecl(kWriteProperties, {0xDE71CE01, 0});
    EXPECT_TRUE(log.empty());
    // The second argument becomes ecx of the tracked routine and the first becomes its stack
    // argument, so the expected entry lists them in reverse.
    CallCdecl(kWriteProperties, {0xDE71CE02, 0x0B1EC7});
    EXPECT_EQ(log, (std::vector<std::pair<uint32_t, Args>>{{0x78500, {0x0B1EC7, 0xDE71CE02}}}));
    EXPECT_EQ(guards, (Args{0x2492a0}));
}

TEST_F(SmallRoutinesTest, SetPairWritesOnlyANonNullTarget) {
    const uint32_t target = AllocData(72);
    // The words at 56 and 68 border the pair at 60 and 64 and must survive the call.
    WriteWords(target + 56, {0x56, 0x60, 0x64, 0x68});
    EXPECT_EQ(CallStdcall(kSetPair, {target, 0x16, 0xAAAA0060, 0xBBBB0064}), target);
    EXPECT_EQ(ReadWords(target + 56, 4), (Args{0x56, 0xAAAA0060, 0xBBBB0064, 0x68}));
    // A null target: nothing is written at 60 and 64.
    WriteWords(56, {0x56, 0x60, 0x64, 0x68});
    // With a null target the fields would fall at guest addresses 60 and 64, so known words are
    // put there first. The result is the target itself, here 0.
    EXPECT_EQ(CallStdcall(kSetPair, {0, 0x16, 0xAAAA0060, 0xBBBB0064}), 0u);
    EXPECT_EQ(ReadWords(56, 4), (Args{0x56, 0x60, 0x64, 0x68}));
}

}  // namespace TW_TEST_FILE_ID
