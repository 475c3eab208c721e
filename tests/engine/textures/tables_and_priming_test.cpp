// The shared tables against their formula evaluated here on the fixture's constants, the
// priming run in its three forms, the pixel setter's truncation and the three entries
// that only forward.
#include <cmath>
#include <cstring>

#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"
#include "support/runtime_ftol.h"

namespace TW_TEST_FILE_ID {

// Calls guest routines by address on memory laid out by hand, with the helpers those routines use
// replaced by fakes. TablesTest supplies the sine, the random source and four constants, and its
// tests recompute the table entries from a host copy of the same constants. PrimingTest adds a
// guest texture, its vtable and an engine object, so that the virtual calls of a run are recorded
// along with the state they see.
constexpr uint32_t kInitTables = 0x113fd0, kPrime = 0x116cb0, kSetPixel = 0x116da0, kClear = 0x113e80,
                   kRelease = 0x113f60, kCallSlot8 = 0x118f30;
constexpr uint32_t kSine = 0x4494a0, kBright = 0x449168, kSigned = 0x449058, kRandomBytes = 0x449278,
                   kIndex = 0x449478, kSecondIndex = 0x449488, kBuilt = 0x4495d8, kEngineObjectGlobal = 0x448fb8;

uint32_t FloatWord(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}
float WordFloat(uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

struct TablesTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        Fake(0x13430, [this](GuestContext* c) {  // math_sin: the sine of its f32 argument in st0
            sine_args.push_back(ReadGuestU32(c->esp + 4));
            guest::FpuPush(c, std::sin(static_cast<double>(WordFloat(ReadGuestU32(c->esp + 4)))));
            c->esp += 4;
        });
        // Call n returns 0x3A5C0000 + 37n, so the low byte tells which call filled a table entry:
        // call 7 gives 37 * 7 = 259, stored as 3.
        Fake(0x134e0, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) { return 0x3A5C0000u + 37 * ++rand_calls; }));
        Fake(0x18e9bc, RuntimeFtol);
        SetConstants(0.0245f, 1.0171f, 127.83f, 127.61f);
        WriteWords(kBuilt, {0});
    }
    // The guest words and the host copy k must change together, because the expected entries are
    // computed from k.
    void SetConstants(float k1, float k2, float k3, float k4) {
        k = {k1, k2, k3, k4};
        WriteFloat(0x23f7b8, k1);
        WriteFloat(0x254c5c, k2);
        WriteFloat(0x253c9c, k3);
        WriteFloat(0x254c58, k4);
    }
    // The name text of the guard registration at the chain head.
    uint32_t GuardName() { return ReadGuestU32(ReadGuestU32(kpcr) + 8); }
    std::array<float, 4> k{};
    std::vector<uint32_t> sine_args;
    uint32_t rand_calls = 0;
};

TEST_F(TablesTest, TheTablesFollowTheSineFormulaAndTheSeedTheRandomBytes) {
    WriteWords(kIndex, {0x44});
    WriteWords(kSecondIndex, {0x55});
    CallCdecl(kInitTables);
    ASSERT_EQ(sine_args.size(), 256u);
    for (uint32_t i = 0; i < 256; ++i) {
        const float angle = static_cast<float>(static_cast<double>(i) * k[0] * k[1]);
        EXPECT_EQ(sine_args[i], FloatWord(angle)) << i;
        const float scaled = static_cast<float>(std::sin(static_cast<double>(angle)) * k[2] + k[3]);
        // With these constants the scaled sine lies between about -0.22 and 255.44, so rounding
        // keeps it within 0 to 255 and the cast to a byte loses nothing.
        const uint8_t t = static_cast<uint8_t>(static_cast<int32_t>(std::nearbyint(scaled)));
        ASSERT_EQ(ReadGuestU8(kSine + i), t) << i;
        // 222 gives 254 and 223 gives 255; from 224 on the sum would wrap in a byte, 224 + 32
        // becoming 0, hence the cap.
        EXPECT_EQ(ReadGuestU8(kBright + i), t < 223 ? t + 32 : 255) << i;
        EXPECT_EQ(ReadGuestU8(kSigned + i), t ^ 0x80) << i;
    }
    ASSERT_EQ(rand_calls, 512u);
    for (uint32_t j = 0; j < 512; ++j) EXPECT_EQ(ReadGuestU8(kRandomBytes + j), static_cast<uint8_t>(37 * (j + 1))) << j;
    EXPECT_EQ(ReadWords(kIndex, 1)[0], 0u);
    EXPECT_EQ(ReadWords(kSecondIndex, 1)[0], 0u);
    EXPECT_EQ(ReadWords(kBuilt, 1)[0], 1u);

    // A second construction keeps the tables, the seed and the index.
    WriteWords(kIndex, {0x44});
    // The formula gives 156 for entry 9, so a rebuild would overwrite this 0xA9.
    WriteGuestU8(kSine + 9, 0xA9);
    CallCdecl(kInitTables);
    EXPECT_EQ(sine_args.size(), 256u);
    EXPECT_EQ(rand_calls, 512u);
    EXPECT_EQ(ReadWords(kIndex, 1)[0], 0x44u);
    EXPECT_EQ(ReadGuestU8(kSine + 9), 0xA9);
}

TEST_F(TablesTest, BrightEntriesSaturateFrom223) {
    for (auto [offset, bright] : {std::pair<float, uint8_t>{222.0f, 254}, {223.0f, 255}, {254.0f, 255}}) {
        // A sine factor of 0 leaves just the offset, so the whole table holds one value and entry
        // 17 can stand for it.
        SetConstants(0.0245f, 1.0171f, 0.0f, offset);
        // The flag is 1 after a build, and a call that finds it so leaves the tables alone.
        WriteWords(kBuilt, {0});
        CallCdecl(kInitTables);
        EXPECT_EQ(ReadGuestU8(kBright + 17), bright) << offset;
        EXPECT_EQ(ReadGuestU8(kSigned + 17), static_cast<uint8_t>(static_cast<int>(offset) ^ 0x80)) << offset;
    }
}

struct PrimingTest : TablesTest {
    uint32_t texture = 0, engine_object = 0;
    std::vector<uint32_t> steps_seen_suspend;
    std::vector<uint32_t> base_primes;
    void SetUp() override {
        TablesTest::SetUp();
        texture = AllocData(232);
        const uint32_t vtable = AllocData(160);
        for (uint32_t i = 0; i < 40; ++i) WriteWords(vtable + 4 * i, {0xDEAD0000 + i});
        WriteWords(texture, {vtable});
        // Byte 112 is slot 28, the step of a priming run. The lambda reads engine_object when the
        // step runs, so it may be allocated further down.
        WriteWords(vtable + 112, {FakeAt([this](GuestContext* c) {
                       EXPECT_EQ(c->ecx, texture);
                       EXPECT_EQ(GuardName(), 0x254cc8u);
                       steps_seen_suspend.push_back(ReadGuestU32(engine_object + 84));
                       c->esp += 4;
                   })});
        WriteWords(texture + 144, {0x0F0F0F0F});
        Fake(0x109840, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 EXPECT_EQ(ReadGuestU32(c->esp), 0x116d5bu);  // the entry at 0x116d5a lies one byte before it
                 base_primes.push_back(c->ecx);
                 return 0u;
             }));
        engine_object = AllocData(88);
    }
};

TEST_F(PrimingTest, PrimingRunsInItsThreeForms) {
    // A run needs a done byte of 0, an engine object and a non-zero suspend word. Target 10 is
    // then raised to 48, while 200 stays; both bytes end at the target, flag 4 is cleared and the
    // suspend word ends at 1 even if it was 0x777. Without the object or with suspend 0 the base
    // routine is called instead, and with done at 5 nothing happens.
    struct Case {
        uint8_t target, done;
        bool object_present;
        uint32_t suspend;
        size_t steps, base_primes;
        uint8_t final_target;
        uint32_t final_suspend, final_flags;
    } cases[] = {
        {10, 0, true, 1, 48, 0, 48, 1, 0x0F0F0F0B},
        {200, 0, true, 0x777, 200, 0, 200, 1, 0x0F0F0F0B},
        {10, 5, true, 1, 0, 0, 10, 1, 0x0F0F0F0F},
        {10, 0, false, 1, 0, 1, 10, 1, 0x0F0F0F0F},
        {10, 0, true, 0, 0, 1, 10, 0, 0x0F0F0F0F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.target) << " " << int(c.done) << " " << c.object_present << " " << c.suspend);
        steps_seen_suspend.clear();
        base_primes.clear();
        WriteWords(texture + 144, {0x0F0F0F0F});
        WriteGuestU8(texture + 160, c.target);
        WriteGuestU8(texture + 161, c.done);
        WriteWords(engine_object + 84, {c.suspend});
        WriteWords(kEngineObjectGlobal, {c.object_present ? engine_object : 0});
        CallThiscall(kPrime, texture);
        EXPECT_EQ(steps_seen_suspend, std::vector<uint32_t>(c.steps, 0));
        EXPECT_EQ(base_primes, std::vector<uint32_t>(c.base_primes, texture));
        EXPECT_EQ(ReadGuestU8(texture + 160), c.final_target);
        EXPECT_EQ(ReadGuestU8(texture + 161), c.steps > 0 ? c.final_target : c.done);
        EXPECT_EQ(ReadWords(engine_object + 84, 1)[0], c.final_suspend);
        EXPECT_EQ(ReadWords(texture + 144, 1)[0], c.final_flags);
    }
}

// The bounds are read afresh every round and the suspend word that ends at 1 is the one
// of the engine-wide object found after the run.
TEST_F(PrimingTest, PrimingRereadsItsBoundsAndTheEngineWideObject) {
    const uint32_t later_object = AllocData(88);
    WriteWords(later_object + 84, {0x2222});
    WriteWords(engine_object + 84, {3});
    WriteWords(kEngineObjectGlobal, {engine_object});
    WriteGuestU8(texture + 160, 50);
    WriteGuestU8(texture + 161, 0);
    uint32_t steps = 0;
    // The target starts at 50, step 9 moves the count to 11 and step 10 lowers the target to 12,
    // so the run ends after ten steps. A private copy of the count would stand at 10 and go on; a
    // copy of the target would run towards 50.
    WriteWords(ReadGuestU32(texture) + 112, {FakeAt([&, this](GuestContext* c) {
                   ++steps;
                   if (steps == 10) WriteGuestU8(texture + 160, 12);   // the target lowered: the run ends
                   if (steps == 9) WriteGuestU8(texture + 161, 11);    // and the count moved on
                   if (steps == 10) WriteWords(kEngineObjectGlobal, {later_object});
                   c->esp += 4;
               })});
    CallThiscall(kPrime, texture);
    EXPECT_EQ(steps, 10u);
    EXPECT_EQ(ReadGuestU8(texture + 161), 12);
    EXPECT_EQ(ReadWords(engine_object + 84, 1)[0], 0u);
    EXPECT_EQ(ReadWords(later_object + 84, 1)[0], 1u);
}

// The pixel lies at (y << 6) + x, here 2 * 64 + 3 = 131. 300.7 truncates to 300 and keeps its low
// byte, 300 - 256 = 44; -1.5 becomes -1, byte 255. Rounding to nearest would give 45, 254 and 3.
TEST_F(PrimingTest, SetPixelTruncatesTheValue) {
    const uint32_t mips = AllocData(48), pixels = AllocData(512);
    WriteWords(mips + 36, {pixels});
    WriteWords(texture + 176, {mips});
    WriteWords(texture + 48, {0x77E6});  // UBits 6 in the low five bits
    const uint8_t before_130 = ReadGuestU8(pixels + 130), before_132 = ReadGuestU8(pixels + 132);
    for (auto [value, want] : {std::pair<float, uint8_t>{300.7f, 44}, {-1.5f, 255}, {2.99f, 2}}) {
        CallThiscall(kSetPixel, texture, {3, 2, FloatWord(value)});
        EXPECT_EQ(ReadGuestU8(pixels + 131), want) << value;
    }
    EXPECT_EQ(ReadGuestU8(pixels + 130), before_130);  // the neighbours are left as they were
    EXPECT_EQ(ReadGuestU8(pixels + 132), before_132);
}

// The fakes log the object in ecx and the arguments; the two guarded entries add the guard name
// that is current inside the callee, and slot 8's return value must come back unchanged.
TEST_F(PrimingTest, ForwardingEntries) {
    std::vector<std::vector<uint32_t>> seen;
    Fake(0x10a710, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             seen.push_back({c->ecx, a[0], GuardName()});
             return 0u;
         }));
    Fake(0x1098a0, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             seen.push_back({c->ecx, GuardName()});
             return 0u;
         }));
    const uint32_t slot8 = FakeAt(Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        seen.push_back({c->ecx, a[0], a[1]});
        return 0x5107u;
    }));
    WriteWords(ReadGuestU32(texture) + 32, {slot8});
    CallThiscall(kClear, texture, {0x102});
    CallThiscall(kRelease, texture);
    EXPECT_EQ(CallThiscall(kCallSlot8, texture, {0xA1, 0xB2}), 0x5107u);
    EXPECT_EQ(seen, (std::vector<std::vector<uint32_t>>{{texture, 0x102, 0x254bf4}, {texture, 0x254c1c}, {texture, 0xA1, 0xB2}}));
}

}  // namespace TW_TEST_FILE_ID
