// The warp texture: the five motion modes against their formulas evaluated here on random
// phases, pans and parameters (every f32 and every wave argument compared bit for bit),
// the secondary entry of the last step, the redraw's decision, both draws against their
// pixel formulas, the post-load's source checks, the two per-frame entries, the prepare
// override and dragging.
#include <cmath>

#include "plane_warp_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace proc_texture_test;

// Guest addresses of the routines under test. Most are called through CallThiscall with the
// texture as the object; kUpdateTail is entered directly by one test with a hand-built stack
// frame.
constexpr uint32_t kUpdate = 0x112810, kUpdateTail = 0x112b06, kDrawMovingMap = 0x1166a0,
                   kDrawMovingImage = 0x116830, kRedraw = 0x117b70, kPostLoad = 0x117950, kStep = 0x118990,
                   kTick = 0x118ab0, kPrepare = 0x119490, kDrag = 0x113f00;
// Guest addresses of data the update reads: five jump-table words, one per mode, and four f32
// factors. SetUp fills all of them, so the tests supply both the mode order and the factors.
constexpr uint32_t kModeTable = 0x112b60, kC1 = 0x251760, kC2 = 0x254a58, kC3 = 0x254a54, kC4 = 0x22f334;
// The index here is the case number in ModelUpdate, not the mode: entry 0 copies the pans, entries
// 1 and 2 use sine and cosine, 3 sine alone and 4 cosine alone. The addresses must stay in that
// order.
constexpr uint32_t kModeTargets[5] = {0x1128b4, 0x1128e2, 0x112988, 0x112a2e, 0x112aae};
// A fabricated order: mode m jumps to target (3m + 2) mod 5.
uint32_t TargetOfMode(uint32_t m) { return (3 * m + 2) % 5; }
// Inverse of TargetOfMode, for tests that need a certain motion whatever the order is. Target 0
// gives mode 1, since 3 * 1 + 2 = 5 and 5 mod 5 = 0; target 3 gives mode 2. The order is a
// permutation of 0 to 4, so 0xFF comes back just for a target above 4.
uint8_t ModeOfTarget(uint32_t target) {
    for (uint8_t m = 0; m < 5; ++m)
        if (TargetOfMode(m) == target) return m;
    return 0xFF;
}
// Four values with no simple relation, so a formula that picks up the wrong factor gives a
// different result. SetUp writes the same constants into guest memory; model and guest must share
// them for the bits to match.
constexpr float kPhaseRate = 0.7391837f, kWave = 1.3127853f, kSecondWave = 2.1773491f, kSingleAxis = 0.4172913f;

// Rounds as the x87 integer store does in the default mode: ties go to even, so 2.5 gives 2 and
// 3.5 gives 4. The range is checked after rounding, so 2147483647.6 counts as too large. The
// negated test also catches NaN, which fails both comparisons; such inputs give INT32_MIN.
int32_t RoundX87(double v) {
    const double r = std::nearbyint(v);
    if (!(r >= -2147483648.0 && r < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(r);
}

// Host copy of the texture's motion fields, in the order the aggregate initialisers below rely on.
// pu and pv are the pans, ou and ov the offsets the draws use; su and sv are speeds biased by 128;
// n + 1 scales the wave's argument and a + 1 its height.
struct WarpState {
    float phase, pu, pv, ou, ov;
    uint8_t mode, su, sv, n, a;
};
// One call of the sine or cosine, with its f32 argument kept as raw bits so that comparison is
// exact.
struct WaveCall {
    bool cosine;
    uint32_t argument;
};
// One update as the steps state it; the sine and cosine as the fakes compute them.
WarpState ModelUpdate(WarpState w, float dt, std::vector<WaveCall>& calls) {
    // The product and sum are taken in double and narrowed to f32 once at the end. Narrowing the
    // product first could change the last bit, which the tests compare.
    w.phase = static_cast<float>(static_cast<double>(dt) * kPhaseRate + w.phase);
    // The XOR turns the biased byte into a signed speed: 0 is -128, 128 is 0 and 255 is 127. With
    // dt 0.25 and byte 0, u changes by 128 * 0.25 * 2 = 64 upwards, because u subtracts where v
    // adds.
    w.pu = static_cast<float>(w.pu - static_cast<double>(static_cast<int8_t>(w.su ^ 0x80)) * dt * 2);
    w.pv = static_cast<float>(w.pv + static_cast<double>(static_cast<int8_t>(w.sv ^ 0x80)) * dt * 2);
    // A mode above 4 has no table entry. Phase and pans have already advanced by this point, while
    // the offsets keep their former values.
    if (w.mode > 4) return w;
    // Computes one wave displacement as a whole number and logs its call. The argument is narrowed
    // to f32 before the sine or cosine, because that word is what the guest passes and what the
    // fakes record.
    auto term = [&](bool cosine, float factor, bool single) {
        const float arg = static_cast<float>(static_cast<double>(w.n + 1) * w.phase * factor);
        calls.push_back({cosine, FloatBits(arg)});
        // The wave value is narrowed to f32 before it is scaled, and the product is narrowed again
        // before rounding. Both points can decide a tie; the last test of this file has numbers
        // for them.
        const float s = static_cast<float>(cosine ? std::cos(static_cast<double>(arg)) : std::sin(static_cast<double>(arg)));
        double product = static_cast<double>(s) * (w.a + 1);
        if (single) product *= kSingleAxis;
        return RoundX87(static_cast<float>(product));
    };
    auto add = [](float pan, int32_t r) { return static_cast<float>(static_cast<double>(pan) + r); };
    switch (TargetOfMode(w.mode)) {
        case 0: w.ou = w.pu, w.ov = w.pv; break;
        // The comma operator finishes the u assignment before v starts, so the sine is logged
        // ahead of the cosine. The random test compares the calls by position and depends on this
        // order.
        case 1: w.ou = add(w.pu, term(false, kWave, false)), w.ov = add(w.pv, term(true, kWave, false)); break;
        case 2: w.ou = add(w.pu, term(false, kWave, false)), w.ov = add(w.pv, term(true, kSecondWave, false)); break;
        case 3: w.ou = add(w.pu, term(false, kWave, true)), w.ov = w.pv; break;
        case 4: w.ou = w.pu, w.ov = add(w.pv, term(true, kWave, true)); break;
    }
    return w;
}

struct WarpTest : PlaneWarpFixture {
    void SetUp() override {
        PlaneWarpFixture::SetUp();
        // Entry m of the table lies at 4 * m and holds the code address for that mode, so guest
        // and model follow the same fabricated order.
        for (uint32_t m = 0; m < 5; ++m) WriteGuestU32(kModeTable + 4 * m, kModeTargets[TargetOfMode(m)]);
        WriteFloat(kC1, kPhaseRate);
        WriteFloat(kC2, kWave);
        WriteFloat(kC3, kSecondWave);
        WriteFloat(kC4, kSingleAxis);
        // Builds the fake sine or cosine. On entry esp points at the return address and the f32
        // argument lies above it. The result goes onto the FPU stack, and just the return address
        // is popped, leaving the argument for the caller to remove.
        auto wave = [this](bool cosine) {
            return [this, cosine](GuestContext* c) {
                const uint32_t word = ReadGuestU32(c->esp + 4);
                waves.push_back({cosine, word});
                const double x = BitsFloat(word);
                guest::FpuPush(c, cosine ? std::cos(x) : std::sin(x));
                c->esp += 4;
            };
        };
        Fake(0x13430, wave(false));
        Fake(0x13440, wave(true));
        // Records the object in ecx and the single argument word, so the tick test can see who was
        // scheduled and with what time.
        Fake(0x109ef0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 scheduled.push_back({c->ecx, a[0]});
                 return 0u;
             }));
        Fake(0x10bad0, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 post_loads.push_back(c->ecx);
                 return 0u;
             }));
        // Keeps the five stack arguments and appends ecx, so a recorded base prepare has six words
        // with the object last.
        Fake(0x10b6c0, Stdcall(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 base_prepares.push_back(a);
                 base_prepares.back().push_back(c->ecx);
                 return 0u;
             }));
    }
    // The record takes 296 bytes: the last field used here is the word at offset 292.
    TextureRecord MakeWarp(uint32_t usize, uint32_t vsize, uint32_t ushift, uint32_t vshift) {
        return MakeTexture(usize, vsize, ushift, vshift, 296);
    }
    // Writes the model's fields to their places in the guest record. The byte at 237 lies between
    // the mode and the speeds and is not set here; tests that use the tick set it themselves.
    void SetState(uint32_t self, const WarpState& w) {
        WriteFloat(self + 248, w.phase);
        WriteFloat(self + 252, w.pu);
        WriteFloat(self + 256, w.pv);
        WriteFloat(self + 260, w.ou);
        WriteFloat(self + 264, w.ov);
        WriteGuestU8(self + 236, w.mode);
        WriteGuestU8(self + 238, w.su);
        WriteGuestU8(self + 239, w.sv);
        WriteGuestU8(self + 240, w.n);
        WriteGuestU8(self + 241, w.a);
    }
    // Reads the five consecutive floats from offset 248 as bits, in the same order as Words lists
    // them, so the two vectors compare directly.
    std::vector<uint32_t> StateWords(uint32_t self) { return ReadWords(self + 248, 5); }
    static std::vector<uint32_t> Words(const WarpState& w) {
        return {FloatBits(w.phase), FloatBits(w.pu), FloatBits(w.pv), FloatBits(w.ou), FloatBits(w.ov)};
    }
    // A warp texture with both sources of its size, pixels filled with a marker.
    struct Scene {
        TextureRecord warp, map, image;
    };
    // The braced list is evaluated left to right, so the warp is allocated first, then map and
    // image. Bytes drawn from the caller's generator make the scene repeatable for a given seed.
    Scene MakeScene(uint32_t usize, uint32_t vsize, uint32_t ushift, uint32_t vshift, std::mt19937& rng) {
        Scene s{MakeWarp(usize, vsize, ushift, vshift), MakeWarp(usize, vsize, ushift, vshift),
                MakeWarp(usize, vsize, ushift, vshift)};
        // Offset 228 holds the map and 232 the image; a zero in either means that source is
        // absent.
        WriteGuestU32(s.warp.self + 228, s.map.self);
        WriteGuestU32(s.warp.self + 232, s.image.self);
        for (uint32_t i = 0; i < usize * vsize; ++i) {
            WriteGuestU8(s.map.pixels + i, static_cast<uint8_t>(rng()));
            // Setting bit 0 makes every image byte odd. The marker 0xEE is even, so a drawn pixel
            // cannot be mistaken for an untouched one.
            WriteGuestU8(s.image.pixels + i, static_cast<uint8_t>(rng() | 1));
            WriteGuestU8(s.warp.pixels + i, 0xEE);  // never an image byte
        }
        return s;
    }
    // Looks at the first pixel alone, which is enough because a draw fills the whole texture from
    // the image. It holds only for images with odd bytes, and the marker must be put back before
    // each check.
    bool Drawn(const Scene& s) { return ReadGuestU8(s.warp.pixels) != 0xEE; }
    std::vector<WaveCall> waves;
    std::vector<std::pair<uint32_t, uint32_t>> scheduled;
    std::vector<uint32_t> post_loads;
    std::vector<std::vector<uint32_t>> base_prepares;
};

TEST_F(WarpTest, TheModesFollowTheirFormulasOnRandomPhases) {
    std::mt19937 rng(0x112810);
    std::uniform_real_distribution<float> pan(-3000.0f, 3000.0f), phase(-50.0f, 400.0f), dt(0.0001f, 0.2f);
    const TextureRecord t = MakeWarp(64, 64, 6, 6);
    // Modes run from 0 to 7, so 5, 6 and 7 also exercise the path that leaves the offsets alone.
    for (int round = 0; round < 4000; ++round) {
        WarpState w{phase(rng), pan(rng), pan(rng), pan(rng), pan(rng), static_cast<uint8_t>(rng() % 8),
                    static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                    static_cast<uint8_t>(rng())};
        // The first eight rounds force the extreme speeds. Rounds 0 to 3 give the byte pairs (255,
        // 255), (0, 255), (255, 0) and (0, 0), that is speeds of 127 and -128 in each combination;
        // rounds 4 to 7 repeat them.
        if (round < 8) w.su = round % 2 ? 0 : 255, w.sv = round % 4 < 2 ? 255 : 0;
        SetState(t.self, w);
        const float step = dt(rng);
        // The fakes append to one shared list, so it is emptied before each update to keep
        // positions aligned with the model's calls.
        waves.clear();
        std::vector<WaveCall> want_waves;
        const WarpState want = ModelUpdate(w, step, want_waves);
        CallThiscall(kUpdate, t.self, {FloatBits(step)});
        // Comparing words instead of floats means a difference in the last bit, or in the sign of
        // zero, fails the test.
        ASSERT_EQ(StateWords(t.self), Words(want)) << round << " mode " << int(w.mode);
        ASSERT_EQ(waves.size(), want_waves.size()) << round;
        for (size_t k = 0; k < waves.size(); ++k) {
            ASSERT_EQ(waves[k].cosine, want_waves[k].cosine) << round;
            ASSERT_EQ(waves[k].argument, want_waves[k].argument) << round;
        }
    }
}

// A motion-mode target that is none of the five stops the program, naming the jump.
TEST_F(WarpTest, AnUnknownModeTargetIsFatal) {
    const TextureRecord t = MakeWarp(8, 8, 3, 3);
    SetState(t.self, {0, 0, 0, 0, 0, 4, 128, 128, 0, 0});
    // Offset 16 is the entry of mode 4, the mode just set. The new address is one byte past a
    // valid target, so a near match must be refused too.
    WriteGuestU32(kModeTable + 16, 0x1128b5);
    EXPECT_DEATH(CallThiscall(kUpdate, t.self, {FloatBits(0.25f)}), "jump table at 001128AD went to unknown target 001128B5");
}

TEST_F(WarpTest, SpeedBytesAreBiasedAndUMovesAgainstTheSign) {
    const TextureRecord t = MakeWarp(8, 8, 3, 3);
    SetState(t.self, {0, 100, 100, 7, 7, 7, 0, 0, 0, 0});  // speed -128, mode 7: offsets kept
    CallThiscall(kUpdate, t.self, {FloatBits(0.25f)});
    EXPECT_EQ(BitsFloat(ReadGuestU32(t.self + 252)), 164.0f);
    EXPECT_EQ(BitsFloat(ReadGuestU32(t.self + 256)), 36.0f);
    EXPECT_EQ(BitsFloat(ReadGuestU32(t.self + 260)), 7.0f);
    // Byte 255 is speed 127, and 127 * 0.25 * 2 = 63.5, so u goes from 100 to 36.5 and v to 163.5.
    SetState(t.self, {0, 100, 100, 7, 7, 7, 255, 255, 0, 0});  // speed 127
    CallThiscall(kUpdate, t.self, {FloatBits(0.25f)});
    EXPECT_EQ(BitsFloat(ReadGuestU32(t.self + 252)), 36.5f);
    EXPECT_EQ(BitsFloat(ReadGuestU32(t.self + 256)), 163.5f);
}

// Enters the update at its last step, with the rounded wave value on the FPU stack. The test has
// to build the frame the entry expects and then checks that the frame is fully taken down.
TEST_F(WarpTest, TheLastStepsEntryStoresTheVOffset) {
    const TextureRecord t = MakeWarp(8, 8, 3, 3);
    WriteFloat(t.self + 256, 10.25f);
    WriteFloat(t.self + 264, 99.0f);
    WriteFloat(t.self + 260, 98.0f);
    PrepareCall({FloatBits(0.5f)});
    const uint32_t entry_esp = ctx.esp, chain = ReadGuestU32(kpcr);
    // Rebuilds what the entry unwinds: the saved esi, the guard record and 8 bytes of locals. The
    // order matters, since the entry releases them in reverse; a wrong depth would restore esi
    // from the wrong word.
    guest::Push(&ctx, kSentinelEsi);
    guest::HostGuardEnter(&ctx, 0x254a18);
    ctx.esp -= 8;
    ctx.esi = t.self;
    // ecx gets a junk value while esi holds the texture, so the entry has to find the object
    // through esi.
    ctx.ecx = 0xC1C1C1C1;
    guest::FpuPush(&ctx, 2.5);  // rounds to 2 (even)
    LookupGuestFunction(kUpdateTail)(&ctx);
    // 10.25 from the v pan plus 2 gives 12.25; rounding 2.5 up would have given 13.25. The u
    // offset beside it must keep its 98.
    EXPECT_EQ(BitsFloat(ReadGuestU32(t.self + 264)), 12.25f);
    EXPECT_EQ(BitsFloat(ReadGuestU32(t.self + 260)), 98.0f);
    // The return address and the one argument are popped, 8 bytes in all.
    EXPECT_EQ(ctx.esp, entry_esp + 8);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ReadGuestU32(kpcr), chain);
    EXPECT_TRUE(waves.empty());
}

// Both draws against their pixel formulas on random offsets, maps and images.
TEST_F(WarpTest, TheDrawsFollowTheirFormulas) {
    std::mt19937 rng(0x1166a0);
    struct Shape {
        uint32_t usize, vsize, ushift, vshift;
    };
    // A square, a tall and a wide texture. Each shift is the base-2 logarithm of its size, and the
    // unequal shapes show up any mix of the two axes.
    const Shape shapes[] = {{8, 8, 3, 3}, {16, 32, 4, 5}, {32, 8, 5, 3}};
    Scene scenes[3];
    for (int k = 0; k < 3; ++k)
        scenes[k] = MakeScene(shapes[k].usize, shapes[k].vsize, shapes[k].ushift, shapes[k].vshift, rng);
    std::uniform_real_distribution<float> offset(-500.0f, 500.0f);
    for (int round = 0; round < 300; ++round) {
        const Shape sh = shapes[round % 3];
        const Scene& s = scenes[round % 3];
        // The draw alternates by 2 and the shape by 3, so each run of six rounds covers all pairs
        // of draw and shape. Rounds 0 to 5 use a map filled with 255, which gives each pair the
        // largest map value once.
        const bool map_moves = round % 2 == 0;
        const uint32_t n = sh.usize * sh.vsize;
        std::vector<uint8_t> map = Bytes(s.map.pixels, n), image = Bytes(s.image.pixels, n);
        for (auto& b : map) b = static_cast<uint8_t>(round < 6 ? 255 : rng());
        Put(s.map.pixels, map);
        const float u = offset(rng), v = offset(rng);
        WriteFloat(s.warp.self + 260, u);
        WriteFloat(s.warp.self + 264, v);
        // Sizes are powers of two, so masking wraps the offset, negative ones included: -3 & 7 is
        // 5.
        const uint32_t ru = static_cast<uint32_t>(RoundX87(u)) & (sh.usize - 1),
                       rv = static_cast<uint32_t>(RoundX87(v)) & (sh.vsize - 1);
        std::vector<uint8_t> want(n);
        for (uint32_t y = 0; y < sh.vsize; ++y)
            for (uint32_t x = 0; x < sh.usize; ++x) {
                // The moving map is sampled at the shifted position with both coordinates wrapped;
                // otherwise the map is read at the pixel itself.
                const uint32_t m = map_moves ? map[((y + rv) & (sh.vsize - 1)) * sh.usize + ((ru + x) & (sh.usize - 1))]
                                             : map[y * sh.usize + x];
                // The map byte shifts the column alone. For width 8, x = 6, m = 255 and ru = 5,
                // the moving image gives (255 + 6 + 5) & 7 = 2, while the moving map gives (255 +
                // 6) & 7 = 5, its ru having gone into the map lookup.
                const uint32_t column = map_moves ? (m + x) & (sh.usize - 1) : (m + x + ru) & (sh.usize - 1);
                const uint32_t row = map_moves ? y : (y + rv) & (sh.vsize - 1);
                want[y * sh.usize + x] = image[row * sh.usize + column];
            }
        CallThiscall(map_moves ? kDrawMovingMap : kDrawMovingImage, s.warp.self);
        ASSERT_EQ(Bytes(s.warp.pixels, n), want) << round;
    }
    // The static-copy marker stops both.
    WriteGuestU32(scenes[0].warp.self + 288, scenes[0].warp.pixels);
    // The rounds above left drawn pixels here, so the 8 x 8 texture is filled with the marker
    // again before the two calls that must not draw.
    Put(scenes[0].warp.pixels, std::vector<uint8_t>(64, 0xEE));
    CallThiscall(kDrawMovingMap, scenes[0].warp.self);
    CallThiscall(kDrawMovingImage, scenes[0].warp.self);
    EXPECT_FALSE(Drawn(scenes[0]));
}

TEST_F(WarpTest, TheRedrawDrawsOnlyWhenTheRoundedPairMovesOrIsAskedTo) {
    std::mt19937 rng(0x117b70);
    const Scene s = MakeScene(8, 8, 3, 3, rng);
    // With the mode of target 0 the offsets equal the pans, so the pans in the steps decide the
    // rounded pair directly.
    const uint8_t still = ModeOfTarget(0);
    // request goes to offset 292 and options to 244. The steps build on each other, since the pair
    // is compared with the one before: 3.0 and 3.4 both round to 3, 3.6 rounds to 4, and 4.4 to
    // 4.6 takes v from 4 to 5.
    struct Step {
        const char* what;
        float pu, pv;
        uint32_t request, options;
        bool drawn;
    };
    // Speeds 128: the offsets are the pans as set.
    const Step steps[] = {{"first (-1, -1 before)", 3.0f, 4.0f, 0, 1, true}, {"same pair", 3.4f, 4.4f, 0, 0, false},
                          {"u crosses .5", 3.6f, 4.4f, 0, 0, true},          {"v crosses .5", 3.6f, 4.6f, 0, 1, true},
                          {"asked", 3.6f, 4.6f, 1, 0, true},                 {"not asked", 3.6f, 4.6f, 0, 0, false}};
    // Sets the remembered pair at 272 and 276 to (-1, -1), which the first step's (3, 4) cannot
    // match.
    WriteGuestU32(s.warp.self + 272, 0xFFFFFFFF);
    WriteGuestU32(s.warp.self + 276, 0xFFFFFFFF);
    for (const Step& step : steps) {
        // The state is set afresh for every step, so the phase starts at 1.0 each time; the
        // remembered pair is left to carry over.
        SetState(s.warp.self, {1.0f, step.pu, step.pv, 0, 0, still, 128, 128, 0, 0});
        WriteGuestU32(s.warp.self + 292, step.request);
        WriteGuestU32(s.warp.self + 244, step.options);
        Put(s.warp.pixels, std::vector<uint8_t>(64, 0xEE));
        CallThiscall(kRedraw, s.warp.self, {FloatBits(0.125f)});
        EXPECT_EQ(Drawn(s), step.drawn) << step.what;
        if (step.drawn) {  // the draw that bit 0 of the options picks
            const std::vector<uint8_t> drawn = Bytes(s.warp.pixels, 64);
            const uint32_t other = step.options & 1 ? kDrawMovingImage : kDrawMovingMap;
            // Repeating the draw the options should have picked must reproduce the pixels, and the
            // other draw must not. Without the second check, two draws that happened to agree
            // would hide a wrong choice.
            CallThiscall(step.options & 1 ? kDrawMovingMap : kDrawMovingImage, s.warp.self);
            EXPECT_EQ(Bytes(s.warp.pixels, 64), drawn) << step.what;
            CallThiscall(other, s.warp.self);
            EXPECT_NE(Bytes(s.warp.pixels, 64), drawn) << step.what;
        }
        // The pair, the cleared request and the advanced phase are checked on steps without a draw
        // as well: the redraw runs the update first and decides afterwards.
        EXPECT_EQ(ReadGuestU32(s.warp.self + 272), static_cast<uint32_t>(RoundX87(step.pu))) << step.what;
        EXPECT_EQ(ReadGuestU32(s.warp.self + 276), static_cast<uint32_t>(RoundX87(step.pv))) << step.what;
        EXPECT_EQ(ReadGuestU32(s.warp.self + 292), 0u) << step.what;
        EXPECT_EQ(BitsFloat(ReadGuestU32(s.warp.self + 248)), static_cast<float>(0.125 * kPhaseRate + 1.0)) << step.what;
    }
    // Either source missing: nothing advances, nothing is drawn.
    for (uint32_t field : {228u, 232u}) {
        const uint32_t keep = ReadGuestU32(s.warp.self + field);
        WriteGuestU32(s.warp.self + field, 0);
        // Pans of 9 differ from the remembered (4, 5) and a redraw is requested, so the missing
        // source is the one reason left for doing nothing. The request must survive.
        SetState(s.warp.self, {1.0f, 9.0f, 9.0f, 0, 0, still, 0, 0, 0, 0});
        WriteGuestU32(s.warp.self + 292, 1);
        Put(s.warp.pixels, std::vector<uint8_t>(64, 0xEE));
        CallThiscall(kRedraw, s.warp.self, {FloatBits(0.125f)});
        EXPECT_FALSE(Drawn(s));
        EXPECT_EQ(BitsFloat(ReadGuestU32(s.warp.self + 248)), 1.0f);
        EXPECT_EQ(ReadGuestU32(s.warp.self + 292), 1u);
        WriteGuestU32(s.warp.self + field, keep);
    }
}

TEST_F(WarpTest, ThePostLoadChecksTheSources) {
    std::mt19937 rng(0x117950);
    // 4 x 4 with sources: both dropped; the redraw then does nothing.
    {
        const Scene s = MakeScene(4, 4, 2, 2, rng);
        CallThiscall(kPostLoad, s.warp.self);
        EXPECT_EQ(post_loads, (std::vector<uint32_t>{s.warp.self}));
        // The two source fields are adjacent, at 228 and 232, so one read of two words covers
        // both.
        EXPECT_EQ(ReadWords(s.warp.self + 228, 2), (std::vector<uint32_t>{0, 0}));
        EXPECT_EQ(ReadWords(s.warp.self + 204, 2), (std::vector<uint32_t>{3, 3}));
        ASSERT_EQ(prepares.size(), 2u);  // the image was prepared first, at time 0
        EXPECT_EQ(prepares[0].source, s.image.self);
        EXPECT_EQ(prepares[0].args, (std::vector<uint32_t>{0, 0, 0, 0}));
        // With both sources gone the redraw returns before the update, which the unchanged phase
        // of 5.0 shows.
        WriteFloat(s.warp.self + 248, 5.0f);
        CallThiscall(kRedraw, s.warp.self, {FloatBits(0.5f)});
        EXPECT_EQ(BitsFloat(ReadGuestU32(s.warp.self + 248)), 5.0f);
    }
    // Image 64 x 64 on 256 x 256: upscaled by 4, marker set.
    {
        const TextureRecord warp = MakeWarp(256, 256, 8, 8), image = MakeWarp(64, 64, 6, 6);
        // Offset 44 holds the palette word. A recognisable value lets the test see it move from
        // image to texture.
        WriteGuestU32(image.self + 44, 0x9A1E77E0);
        std::vector<uint8_t> src(4096);
        for (auto& b : src) b = static_cast<uint8_t>(rng());
        Put(image.pixels, src);
        WriteGuestU32(warp.self + 232, image.self);
        // Offset 284 remembers the last image. Zero makes this one count as new, which is what
        // brings the palette copy and the redraw request.
        WriteGuestU32(warp.self + 284, 0);
        WriteGuestU32(warp.self + 292, 0);
        CallThiscall(kPostLoad, warp.self);
        EXPECT_EQ(ReadGuestU32(warp.self + 288), warp.pixels);
        EXPECT_EQ(ReadGuestU32(warp.self + 232), image.self);
        EXPECT_EQ(ReadGuestU32(warp.self + 44), 0x9A1E77E0u);
        EXPECT_EQ(ReadGuestU32(warp.self + 292), 1u);
        EXPECT_EQ(ReadGuestU32(warp.self + 284), image.self);
        const std::vector<uint8_t> pixels = Bytes(warp.pixels, 65536);
        // Both shifts are 8 - 6 = 2, so each source byte fills a 4 x 4 block: pixel x = 5, y = 9
        // comes from row 2, column 1, that is src[129].
        for (uint32_t y = 0; y < 256; ++y)
            for (uint32_t x = 0; x < 256; ++x)
                ASSERT_EQ(pixels[y * 256 + x], src[(y >> 2) * 64 + (x >> 2)]) << x << "," << y;
        // Image 512 x 512 (a record only): dropped, the marker kept.
        const uint32_t big = AllocData(296);
        // Fills just the class pointer, the two shifts and the two sizes. The image has no pixels,
        // so it must be rejected by its size before any are read.
        WriteGuestU32(big, source_vtable);
        WriteGuestU8(big + 48, 9);
        WriteGuestU8(big + 49, 9);
        WriteGuestU32(big + 52, 512);
        WriteGuestU32(big + 56, 512);
        WriteGuestU32(warp.self + 232, big);
        WriteGuestU32(warp.self + 292, 0);
        // Offset 44 from a null image is guest address 44. The word is planted so that such a read
        // would change the texture's palette, and is cleared again right after the call.
        WriteGuestU32(44, 0x0BAD0044);   // what a palette read through the dropped image would find
        CallThiscall(kPostLoad, warp.self);
        WriteGuestU32(44, 0);
        EXPECT_EQ(ReadGuestU32(warp.self + 232), 0u);
        EXPECT_EQ(ReadGuestU32(warp.self + 288), warp.pixels);
        EXPECT_EQ(ReadGuestU32(warp.self + 284), 0u);
        // No image left: the palette stays and, with the map unchanged, no redraw is asked for.
        EXPECT_EQ(ReadGuestU32(warp.self + 44), 0x9A1E77E0u);
        EXPECT_EQ(ReadGuestU32(warp.self + 292), 0u);
    }
    // A map of another size is dropped; the equal image is then copied 1:1.
    {
        Scene s = MakeScene(16, 8, 4, 3, rng);
        const TextureRecord other = MakeWarp(8, 8, 3, 3);
        WriteGuestU32(s.warp.self + 228, other.self);
        // The remembered map is the one about to be dropped, so the post-load sees it change to
        // none and stores 0 here.
        WriteGuestU32(s.warp.self + 280, other.self);
        WriteGuestU32(s.warp.self + 292, 0);
        CallThiscall(kPostLoad, s.warp.self);
        EXPECT_EQ(ReadGuestU32(s.warp.self + 228), 0u);
        EXPECT_EQ(ReadGuestU32(s.warp.self + 288), s.warp.pixels);
        EXPECT_EQ(Bytes(s.warp.pixels, 128), Bytes(s.image.pixels, 128));
        EXPECT_EQ(ReadGuestU32(s.warp.self + 292), 1u);
        EXPECT_EQ(ReadGuestU32(s.warp.self + 280), 0u);
        // All sizes equal: the marker cleared; the same sources again ask for no redraw.
        WriteGuestU32(s.warp.self + 228, s.map.self);
        // The first call with the full set clears the marker and remembers both sources; the next
        // call then finds nothing changed.
        CallThiscall(kPostLoad, s.warp.self);
        EXPECT_EQ(ReadGuestU32(s.warp.self + 288), 0u);
        WriteGuestU32(s.warp.self + 292, 0);
        // A junk palette that must survive, since the palette is copied when the image changes and
        // not on every load.
        WriteGuestU32(s.warp.self + 44, 0x0BAD);
        CallThiscall(kPostLoad, s.warp.self);
        EXPECT_EQ(ReadGuestU32(s.warp.self + 292), 0u);
        EXPECT_EQ(ReadGuestU32(s.warp.self + 44), 0x0BADu);
        // The image replaced: its palette taken and a redraw asked for.
        const TextureRecord next = MakeWarp(16, 8, 4, 3);
        WriteGuestU32(next.self + 44, 0x9A1E77E1);
        WriteGuestU32(s.warp.self + 232, next.self);
        CallThiscall(kPostLoad, s.warp.self);
        EXPECT_EQ(ReadGuestU32(s.warp.self + 44), 0x9A1E77E1u);
        EXPECT_EQ(ReadGuestU32(s.warp.self + 292), 1u);
        EXPECT_EQ(ReadGuestU32(s.warp.self + 284), next.self);
    }
}

// Each axis is upscaled by its own shift, and an image larger on one axis alone is dropped.
TEST_F(WarpTest, ThePostLoadUpscalesEachAxisByItsOwnShift) {
    std::mt19937 rng(0x1179d3);
    // The shifts are 4 - 3 = 1 across and 3 - 1 = 2 down. Pixel x = 5, y = 6 therefore comes from
    // src[(1 << 3) + 2], index 10; swapping the shifts would read elsewhere.
    const TextureRecord warp = MakeWarp(16, 8, 4, 3), image = MakeWarp(8, 2, 3, 1);
    std::vector<uint8_t> src(16);
    for (auto& b : src) b = static_cast<uint8_t>(rng());
    Put(image.pixels, src);
    WriteGuestU32(warp.self + 232, image.self);
    CallThiscall(kPostLoad, warp.self);
    ASSERT_EQ(ReadGuestU32(warp.self + 288), warp.pixels);
    const std::vector<uint8_t> pixels = Bytes(warp.pixels, 128);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 16; ++x) ASSERT_EQ(pixels[y * 16 + x], src[((y >> 2) << 3) + (x >> 1)]) << x << "," << y;
    struct Row {
        uint32_t usize, vsize, ushift, vshift;
    };
    // An image that differs on one axis alone, beside a map of the texture's size, is
    // upscaled too.
    const TextureRecord map = MakeWarp(16, 8, 4, 3), half = MakeWarp(16, 4, 4, 2);
    std::vector<uint8_t> rows(64);
    for (auto& b : rows) b = static_cast<uint8_t>(rng());
    Put(half.pixels, rows);
    WriteGuestU32(warp.self + 228, map.self);
    WriteGuestU32(warp.self + 232, half.self);
    // Clears the marker left by the first upscale, so finding it set again proves that this call
    // did the work.
    WriteGuestU32(warp.self + 288, 0);
    CallThiscall(kPostLoad, warp.self);
    ASSERT_EQ(ReadGuestU32(warp.self + 288), warp.pixels);
    EXPECT_EQ(ReadGuestU32(warp.self + 228), map.self);
    const std::vector<uint8_t> stretched = Bytes(warp.pixels, 128);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 16; ++x) ASSERT_EQ(stretched[y * 16 + x], rows[((y >> 1) << 4) + x]) << x << "," << y;
    WriteGuestU32(warp.self + 228, 0);
    // One image is larger across but smaller down, the other the reverse, so a test of total size
    // would not catch either: 32 * 4 and 8 * 16 both equal the texture's 128 pixels.
    for (const Row& r : {Row{32, 4, 5, 2}, Row{8, 16, 3, 4}}) {
        const TextureRecord larger = MakeWarp(r.usize, r.vsize, r.ushift, r.vshift);
        WriteGuestU32(warp.self + 232, larger.self);
        // An arbitrary marker shows that dropping the image neither sets nor clears this field.
        WriteGuestU32(warp.self + 288, 0x5117C0DE);
        CallThiscall(kPostLoad, warp.self);
        EXPECT_EQ(ReadGuestU32(warp.self + 232), 0u) << r.usize << " x " << r.vsize;
        EXPECT_EQ(ReadGuestU32(warp.self + 288), 0x5117C0DEu);
    }
}

TEST_F(WarpTest, TheStepPreparesAtTheTimeStampAndRedrawsAFixedStep) {
    std::mt19937 rng(0x118990);
    const Scene s = MakeScene(8, 8, 3, 3, rng);
    WriteDouble(s.warp.self + 76, 7654.321);
    // Mode 7 and speeds of 128 hold the pans and offsets still, leaving the phase as the measure
    // of the time step.
    SetState(s.warp.self, {2.0f, 0, 0, 0, 0, 7, 128, 128, 0, 0});
    CallThiscall(kStep, s.warp.self);
    // Two sources leave four records here; entries 0 and 2 are the first ones for image and map,
    // so the image comes first. The time stamp is a double and travels as two words.
    ASSERT_EQ(prepares.size(), 4u);
    EXPECT_EQ(prepares[0].source, s.image.self);
    EXPECT_EQ(prepares[2].source, s.map.self);
    EXPECT_EQ(prepares[0].args, (std::vector<uint32_t>{ReadGuestU32(s.warp.self + 76), ReadGuestU32(s.warp.self + 80), 0, 0}));
    EXPECT_EQ(prepares[0].return_address, 0x118a05u);
    // The step takes no argument, so its time comes from a fixed f32, written here by its bits to
    // avoid a rounding difference.
    EXPECT_EQ(BitsFloat(ReadGuestU32(s.warp.self + 248)),
              static_cast<float>(static_cast<double>(BitsFloat(0x3C088889)) * kPhaseRate + 2.0));
    // Suspended, or no engine object: nothing.
    for (bool absent : {false, true}) {
        prepares.clear();
        WriteGuestU32(engine_object + 84, absent ? 0 : 1);
        WriteGuestU32(kEngineObjectGlobal, absent ? 0 : engine_object);
        CallThiscall(kStep, s.warp.self);
        CallThiscall(kTick, s.warp.self, {FloatBits(0.5f)});
        EXPECT_TRUE(prepares.empty());
        EXPECT_TRUE(scheduled.empty());
    }
}

TEST_F(WarpTest, TheTickSchedulesOrRedrawsWithTheFrameTime) {
    std::mt19937 rng(0x118ab0);
    const Scene s = MakeScene(8, 8, 3, 3, rng);
    SetState(s.warp.self, {2.0f, 0, 0, 0, 0, 7, 128, 128, 0, 0});
    // The byte at 237 chooses the path: zero hands the frame time to the scheduler and leaves the
    // phase alone; 0x40 makes the tick prepare and redraw itself.
    WriteGuestU8(s.warp.self + 237, 0);
    CallThiscall(kTick, s.warp.self, {FloatBits(0.375f)});
    EXPECT_EQ(scheduled, (std::vector<std::pair<uint32_t, uint32_t>>{{s.warp.self, FloatBits(0.375f)}}));
    EXPECT_TRUE(prepares.empty());
    EXPECT_EQ(BitsFloat(ReadGuestU32(s.warp.self + 248)), 2.0f);
    WriteGuestU8(s.warp.self + 237, 0x40);
    WriteGuestU32(s.warp.self + 228, s.warp.self);  // a source that is the texture itself is not prepared
    CallThiscall(kTick, s.warp.self, {FloatBits(0.375f)});
    EXPECT_EQ(scheduled.size(), 1u);
    ASSERT_EQ(prepares.size(), 2u);
    EXPECT_EQ(prepares[0].source, s.image.self);
    // Here the source is prepared at time 0, unlike the step, which passes the texture's time
    // stamp.
    EXPECT_EQ(prepares[0].args, (std::vector<uint32_t>{0, 0, 0, 0}));
    EXPECT_EQ(BitsFloat(ReadGuestU32(s.warp.self + 248)), static_cast<float>(0.375 * kPhaseRate + 2.0));
}

TEST_F(WarpTest, ThePrepareRunsTheMapThenTheImageThenTheBase) {
    std::mt19937 rng(0x119490);
    const Scene s = MakeScene(8, 8, 3, 3, rng);
    const uint32_t record = AllocData(160);
    // The two middle words are the halves of the time, and 0xA6 and 0xB7 are distinct so that each
    // can be followed to where it ends up.
    CallThiscall(kPrepare, s.warp.self, {record, 0x40A1B2C3, 0x3E5F6A7B, 0xA6, 0xB7});
    ASSERT_EQ(prepares.size(), 4u);
    EXPECT_EQ(prepares[0].source, s.map.self);
    EXPECT_EQ(prepares[2].source, s.image.self);
    EXPECT_EQ(prepares[2].args, (std::vector<uint32_t>{0x40A1B2C3, 0x3E5F6A7B, 0, 0}));
    // Both sources are prepared with one shared scratch record, which is not the caller's; the
    // caller's record goes to the base alone.
    EXPECT_EQ(prepares[3].scratch, prepares[0].scratch);
    EXPECT_NE(prepares[0].scratch, record);
    ASSERT_EQ(base_prepares.size(), 1u);
    // The base receives 0 where the caller passed 0xA6, while 0xB7 arrives unchanged. The sixth
    // word is the object.
    EXPECT_EQ(base_prepares[0], (std::vector<uint32_t>{record, 0x40A1B2C3, 0x3E5F6A7B, 0, 0xB7, s.warp.self}));
}

TEST_F(WarpTest, DraggingMovesThePanByThePointersMotion) {
    const TextureRecord t = MakeWarp(8, 8, 3, 3);
    SetState(t.self, {0, 10.5f, 20.25f, 13.0f, 27.0f, 0, 0, 0, 0, 0});
    // The last pointer position is kept in globals, x at 0x4495d4 and y at 0x4495d0, so the y word
    // comes first when both are read together.
    WriteFloat(0x4495d4, -77.0f);
    WriteFloat(0x4495d0, -66.0f);
    CallThiscall(kDrag, t.self, {0xFE, FloatBits(100.0f), FloatBits(50.0f)});  // bit 0 clear: only remembered
    EXPECT_EQ(BitsFloat(ReadGuestU32(t.self + 252)), 10.5f);
    EXPECT_EQ(ReadWords(0x4495d0, 2), (std::vector<uint32_t>{FloatBits(50.0f), FloatBits(100.0f)}));
    // 0x101 has bit 0 set, so the motion counts. x moved by 3 and gives 10.5 - 3 = 7.5; y moved by
    // -1.5 and gives 20.25 + 1.5 = 21.75. The offsets take the new pans, replacing 13 and 27.
    CallThiscall(kDrag, t.self, {0x101, FloatBits(103.0f), FloatBits(48.5f)});
    EXPECT_EQ(BitsFloat(ReadGuestU32(t.self + 252)), 7.5f);
    EXPECT_EQ(BitsFloat(ReadGuestU32(t.self + 256)), 21.75f);
    EXPECT_EQ(ReadGuestU32(t.self + 260), FloatBits(7.5f));
    EXPECT_EQ(ReadGuestU32(t.self + 264), FloatBits(21.75f));
    // Rounded to f32 after the sum.
    WriteFloat(t.self + 252, 16777216.0f);
    // x goes from 103 to 102, so the sum is 16777217. Above 2 to the 24th an f32 holds even
    // numbers alone, and the tie falls back to 16777216.
    CallThiscall(kDrag, t.self, {1, FloatBits(102.0f), FloatBits(48.5f)});
    EXPECT_EQ(BitsFloat(ReadGuestU32(t.self + 252)), 16777216.0f);
    // x goes from 102 to 100.5, so the sum is 16777217.5, which is nearer to 16777218.
    CallThiscall(kDrag, t.self, {1, FloatBits(100.5f), FloatBits(48.5f)});
    EXPECT_EQ(BitsFloat(ReadGuestU32(t.self + 252)), 16777218.0f);
}
}  // namespace TW_TEST_FILE_ID

namespace TW_TEST_FILE_ID {
// The warp routines run under host guards with their name records: an exception passing
// from a callee gains the names, innermost first.
TEST_F(WarpTest, TheGuardedRoutinesNameThemselves) {
    std::mt19937 rng(0x254a18);
    const Scene s = MakeScene(8, 8, 3, 3, rng);
    bool pass = false;
    // Makes a fake that lets one exception pass through the guards. The flag is dropped before the
    // pass, so later callees in the same run act normally. pop and pushes are captured by value
    // because they end with this call; pushes supplies the FPU result that a float routine's
    // caller will take.
    auto passing = [&](uint32_t address, uint32_t pop, bool pushes) {
        Fake(address, [&, pop, pushes](GuestContext* c) {
            if (pass) pass = false, PassHostGuards(c);
            if (pushes) guest::FpuPush(c, 0.25);
            c->esp += 4 + pop;
        });
    };
    passing(0x13430, 0, true);     // math_sin
    passing(0x10bad0, 0, false);   // the texture base's post-load
    passing(0x109910, 0, true);    // the time stamp
    passing(0x109ef0, 4, false);   // the scheduler
    struct Row {
        uint32_t routine;
        std::vector<uint32_t> args;
        std::vector<uint32_t> names;
    };
    // Target 3 calls the sine and not the cosine, so the update reaches the fake that passes the
    // exception.
    const uint8_t sine_mode = ModeOfTarget(3);
    // The redraw row expects two names because the exception starts below the update it calls: the
    // update's name first, then its own. The other rows reach their fake directly.
    const Row rows[] = {{kUpdate, {FloatBits(0.5f)}, {0x254a18}},
                        {kRedraw, {FloatBits(0.5f)}, {0x254a18, 0x254f30}},
                        {kPostLoad, {}, {0x254f04}},
                        {kStep, {}, {0x2550d0}},
                        {kTick, {FloatBits(0.5f)}, {0x25510c}}};
    for (const Row& row : rows) {
        WriteGuestU8(s.warp.self + 236, sine_mode);
        // Zero sends the tick to the scheduler, the callee that passes the exception for that row.
        WriteGuestU8(s.warp.self + 237, 0);
        history.clear();
        pass = true;
        if (row.args.empty()) {
            CallThiscall(row.routine, s.warp.self);
        } else {
            CallThiscall(row.routine, s.warp.self, {row.args[0]});
        }
        // Cleared in case no fake was reached, so the flag cannot carry over into the next row.
        pass = false;
        std::vector<std::vector<uint32_t>> want;
        for (uint32_t name : row.names) want.push_back({0x229994, name});
        ExpectLines(history, want);
    }
}
}  // namespace TW_TEST_FILE_ID

namespace TW_TEST_FILE_ID {
// The two f32 rounding points before R, on sines chosen next to a tie: s * 3 = 2.5 + 2^-23
// rounds to 2.5 as an f32 (R gives 2, not 3); a sine just below the f32 that gives it is
// rounded to that f32 when stored (unrounded, the product would round to 2.5 + 2^-22).
TEST_F(WarpTest, TheSineAndItsProductAreRoundedToF32BeforeRounding) {
    const TextureRecord t = MakeWarp(8, 8, 3, 3);
    // The second sine is stored as 13981014 / 2^24. Times 3, both then give 2.5 + 2^-23, halfway
    // between two f32 values, and the even one is 2.5.
    for (double sine : {13981014.0 / 16777216.0, 13981014.49 / 16777216.0}) {
        Fake(0x13430, [sine](GuestContext* c) { guest::FpuPush(c, sine), c->esp += 4; });
        Fake(0x13440, [sine](GuestContext* c) { guest::FpuPush(c, sine), c->esp += 4; });
        // With a = 2 the factor is 3, and the mode of target 1 sends both the sine and the cosine
        // through the same roundings.
        SetState(t.self, {1.0f, 0.0f, 0.0f, 9.0f, 9.0f, ModeOfTarget(1), 128, 128, 0, 2});
        // A zero time step and zero pans make each offset equal to the rounded product, so a
        // missed rounding would show as 3 instead of 2.
        CallThiscall(kUpdate, t.self, {FloatBits(0.0f)});
        EXPECT_EQ(BitsFloat(ReadGuestU32(t.self + 260)), 2.0f) << sine;
        EXPECT_EQ(BitsFloat(ReadGuestU32(t.self + 264)), 2.0f) << sine;
    }
}
}  // namespace TW_TEST_FILE_ID
