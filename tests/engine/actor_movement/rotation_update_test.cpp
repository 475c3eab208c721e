// The rotation at the rotation rates and the post-move rotation update against a model of
// their steps on seeded random actors (turn flags, rates, desired rotations, velocities,
// movement modes, the class test), with the turn step, the truncating conversion, the
// frame turn and the direction transform faked by address; the update's secondary entries
// entered from its own frame; the class actor1456 (registration, link, constructor,
// destructor, deleting destructor) and the finishing-move native.
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "rotation_paths_fixture.h"
#include "support/runtime_ftol.h"

namespace TW_TEST_FILE_ID {
using namespace rotation_paths_test;

constexpr uint32_t kRotateAtRate = 0xd12e0, kRotationUpdate = 0xd0db0;
constexpr uint32_t kMulScalar = 0x1c170, kTurn = 0xd0ca0, kProbing = 0x35e50, kEvent4485e4 = 0xd0a00,
                   kFtol = 0x18e9bc, kUnrotate = 0x1c7f0, kTransform = 0x1c300;
// The update's constants beyond the shared ones, each with a value of its own.
constexpr uint32_t kSlow2A = 0x245728, kAcc2A = 0x240330, kRelA = 0x23fc60, kWrapA = 0x24fdc4, kIdentityA = 0x2c51a8;
constexpr float kSlow2 = 317.834717f, kAcc2 = 2503.74561f, kRel = 3.71828175f, kWrap = 65321.4531f;
constexpr uint32_t kClass3428Global = 0x448bc0;

// The turn step's fake: a value that depends on all three arguments, in 0..0xFFFF.
uint32_t TurnModel(uint32_t current, uint32_t desired, uint32_t step) {
    return (current * 3 + desired * 5 + step * 7 + 0x1234) & 0xFFFF;
}
int32_t Nearest(float v) { return int32_t(std::lrint(v)); }

class RotationTest : public RotationPathsFixture {
protected:
    void SetUp() override {
        RotationPathsFixture::SetUp();
        for (auto [a, v] : std::vector<std::pair<uint32_t, float>>{
                 {kSlow2A, kSlow2}, {kAcc2A, kAcc2}, {kRelA, kRel}, {kWrapA, kWrap}})
            WriteFloat(a, v);
        for (uint32_t i = 0; i < 12; ++i) WriteFloat(kIdentityA + 4 * i, R(0.0625 * (i + 1) - 0.40625 + 1e-3 * i * i));
        klass = AllocData(64);
        rec3428 = AllocData(64);
        WriteWords(kClass3428Global, {rec3428});
        WriteWords(actor + 36, {klass});
        Logged(kTurn, 3, false, [](GuestContext*, Call& k) { return TurnModel(k.args[0], k.args[1], k.args[2]); });
        // The conversion towards zero: st(0) popped, edx:eax the integer.
        Logged(kFtol, 0, true, [](GuestContext* c, Call&) {
            const uint64_t v = RuntimeFtolResult(guest::FpuPop(c));
            c->edx = uint32_t(v >> 32);
            return uint32_t(v);
        });
        // The frame turned by the rotator in a way that shows each of its words.
        Logged(kUnrotate, 1, false, [this](GuestContext* c, Call& k) {
            turned_by = ReadWords(k.args[0], 3);
            TurnFrame(c->ecx, turned_by);
            return c->ecx;
        });
        Logged(kTransform, 3, true, [](GuestContext*, Call& k) {
            WriteVec(k.args[2], Transform(k.args[0], Vec(k.args[1])));
            return k.args[2];
        });
    }
    void TurnFrame(uint32_t frame, const std::vector<uint32_t>& r) {
        const double scale = 1 + (r[1] & 0xFF) / 256.0, shift = (r[0] & 0xFF) / 512.0 + double(int32_t(r[2]));
        for (uint32_t i = 0; i < 12; ++i) WriteFloat(frame + 4 * i, R(F(ReadGuestU32(frame + 4 * i)) * scale + shift));
    }
    static V3 Transform(uint32_t frame, V3 a) {
        auto axis = [&](uint32_t k) { return Dot(a, Vec(frame + 12 + 12 * k)); };
        return {R(axis(0)), R(axis(1)), R(axis(2))};
    }
    static void Put(uint32_t a, const std::vector<uint32_t>& words) {
        for (size_t i = 0; i < words.size(); ++i) WriteGuestU32(a + 4 * uint32_t(i), words[i]);
    }
    uint32_t klass = 0, rec3428 = 0;
    std::vector<uint32_t> turned_by;   // the rotator the frame was last turned by
};

// ---------------------------------------------------------------------------
// Rotation at the rates

struct RateCase {
    uint32_t flags;
    std::vector<uint32_t> rotation, desired, step;
};

class RateTest : public RotationTest {
protected:
    void SetUp() override {
        RotationTest::SetUp();
        Logged(kMulScalar, 2, false, [this](GuestContext*, Call& k) {
            Put(k.args[0], step);
            return k.args[0];
        });
        Logged(kProbing, 1, false, [this](GuestContext*, Call&) { return probing; });
        Logged(kEvent4485e4, 0);
        moves_turn = true;
    }
    // The routine as its description gives it: the calls' return addresses and the
    // rotation passed to the move (empty: no move).
    std::vector<uint32_t> Model(const RateCase& k, std::vector<uint32_t>* moved) {
        std::vector<uint32_t> rets;
        if ((k.flags & 0x60) == 0) return rets;
        if ((k.flags & 0x40) != 0 && k.rotation == k.desired) return rets;
        rets.push_back(0xd1346);
        std::vector<uint32_t> w = k.rotation;
        const struct {
            int i;
            uint32_t ret;
        } order[] = {{1, 0xd138a}, {0, 0xd13c6}, {2, 0xd1402}};
        for (auto [i, ret] : order) {
            if (k.step[i] == 0 || ((k.flags & 0x40) != 0 && k.desired[i] == w[i])) continue;
            w[i] = TurnModel(w[i], k.desired[i], k.step[i]);
            rets.push_back(ret);
        }
        std::vector<uint32_t> now = k.rotation;
        if (w != k.rotation) {
            rets.push_back(0xd148e);
            *moved = w;
            now = w;
        }
        if ((k.flags & 0x40) != 0 && now == k.desired) {
            rets.push_back(0xd14bd);
            if (probing != 0) rets.push_back(0xd14cc);
        }
        return rets;
    }
    void Run(const RateCase& k) {
        WriteWords(actor + 1012, {k.flags});
        Put(actor + 632, k.rotation);
        Put(actor + 1040, k.desired);
        WriteWords(actor + 1028, {0x51, 0x52, 0x53});
        step = k.step;
        log.clear();
        GarbleStack();
        CallThiscall(kRotateAtRate, actor, {W(0.0171875f)});
    }
    std::vector<uint32_t> step;
    uint32_t probing = 1;
};

TEST_F(RateTest, RandomActorsAgainstTheModel) {
    std::mt19937 rng(129);
    auto angle = [&] { return rng() % 4 == 0 ? uint32_t(rng() % 0x20000) : uint32_t(rng() % 8); };
    int moves = 0;
    for (int n = 0; n < 3000; ++n) {
        auto by = [&] { return rng() % 3 == 0 ? 0u : uint32_t(int32_t(rng() % 0x600) - 0x300); };
        RateCase k{uint32_t(rng()), {angle(), angle(), angle()}, {angle(), angle(), angle()}, {by(), by(), by()}};
        if (n % 7 == 0) k.desired = k.rotation;
        probing = rng() % 2;
        std::vector<uint32_t> moved;
        const std::vector<uint32_t> want = Model(k, &moved);
        Run(k);
        ASSERT_EQ(Rets(), want) << n;
        if (!moved.empty()) {
            ++moves;
            const Call& m = Site(0xd148e);
            EXPECT_EQ(m.ecx, level);
            std::vector<uint32_t> args{actor, 0, 0, 0};
            args.insert(args.end(), moved.begin(), moved.end());
            EXPECT_EQ(std::vector<uint32_t>(m.args.begin(), m.args.begin() + 7), args);
            EXPECT_EQ(std::vector<uint32_t>(m.args.begin() + 8, m.args.end()), std::vector<uint32_t>(5, 0));
            EXPECT_EQ(m.record, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3f800000, 0xFFFFFFFF}));
            EXPECT_EQ(m.handler, 0x1a25f0u);
        }
        if (Count(0xd1346) != 0) {
            EXPECT_EQ(Site(0xd1346).ecx, actor + 1028);
            EXPECT_EQ(Site(0xd1346).args[1], W(0.0171875f));
        }
        if (Count(0xd14bd) != 0) EXPECT_EQ(Site(0xd14bd).args[0], 325u);
    }
    EXPECT_GT(moves, 300);
}

// The event depends on the rotation after the move: the pitch turn lands on the desired
// pitch (0x3b60 is where the turn fake's value meets its target), and the event goes only
// when the move takes that rotation and the script listens; with only bit 0x20 every
// non-zero step turns freely and nothing asks.
TEST_F(RateTest, TheEventFollowsTheMove) {
    ASSERT_EQ(TurnModel(0x10, 0x3b60, 4), 0x3b60u);
    const RateCase towards{0xFFFFFF5F, {0x10, 0x20, 0x30}, {0x3b60, 0x20, 0x30}, {4, 0, 9}};
    moves_turn = false;
    Run(towards);
    EXPECT_EQ(Rets(), (std::vector<uint32_t>{0xd1346, 0xd13c6, 0xd148e}));
    moves_turn = true;
    probing = 0;
    Run(towards);
    EXPECT_EQ(Rets(), (std::vector<uint32_t>{0xd1346, 0xd13c6, 0xd148e, 0xd14bd}));
    probing = 0x100;
    Run(towards);
    EXPECT_EQ(Rets(), (std::vector<uint32_t>{0xd1346, 0xd13c6, 0xd148e, 0xd14bd, 0xd14cc}));
    EXPECT_EQ(Site(0xd14cc).ecx, actor);
    Run({0x20, {0x10, 0x20, 0x30}, {0x10, 0x20, 0x30}, {4, 5, 6}});
    EXPECT_EQ(Rets(), (std::vector<uint32_t>{0xd1346, 0xd138a, 0xd13c6, 0xd1402, 0xd148e}));
    EXPECT_EQ(Site(0xd138a).args, (std::vector<uint32_t>{0x20, 0x20, 5}));
}

// ---------------------------------------------------------------------------
// Post-move rotation update

struct UpdateCase {
    uint32_t rotation[3], desired[2], rates[3], flags1012;
    uint8_t byte395, mode;
    V3 velocity, before;
    float max_acc, dt;
    bool is3428;
};
struct UpdateWant {
    bool moved;
    uint32_t pitch, yaw, roll, stored_roll, flags1012;
};

class UpdateTest : public RotationTest {
protected:
    UpdateWant Model(const UpdateCase& k) {
        const double k1 = kUnit;
        uint32_t pitch = k.rotation[0], yaw = k.rotation[1], flags = k.flags1012, stored = k.rotation[2];
        if (!k.is3428) {
            const int32_t ys = Nearest(R(double(int32_t(k.rates[1])) * k.dt));
            flags = (flags | 0x40) & ~0x20u;
            if (k.desired[1] != yaw) yaw = TurnModel(yaw, k.desired[1], uint32_t(ys));
            if (k.desired[0] != pitch) {
                uint32_t p;
                if ((k.byte395 & 0x10) != 0)
                    p = TurnModel(pitch, k.desired[0], uint32_t(int64_t(std::trunc(double(int32_t(k.rates[0])) * k.dt))));
                else
                    p = k.desired[0] & 0xFFFF;
                const uint32_t m = k.rates[0];
                if (int32_t(p) < 0x8000) {
                    if (int32_t(p) > int32_t(m)) p = m;
                } else if (int32_t(p) < int32_t(0x10000 - m)) {
                    p = 0x10000 - m;
                }
                pitch = p;
            }
        }
        uint32_t roll;
        const int32_t rr = int32_t(k.rates[2]);
        if (rr <= 0) {
            roll = 0;
        } else {
            bool relax = false;
            const double per = k1 / k.dt;
            const V3 a{R((double(k.velocity.x) - k.before.x) * per), R((double(k.velocity.y) - k.before.y) * per),
                       R((double(k.velocity.z) - k.before.z) * per)};
            if (k.mode == 1 && Dot(k.velocity, k.velocity) < kSlow2)
                relax = true;
            else
                relax = !(Dot(a, a) > kAcc2);
            if (relax) {
                const double f = k1 <= k.dt * double(kRel) ? k1 : k.dt * double(kRel);
                const int32_t r = int32_t(k.rotation[2]);
                const double v = r < 0x8000 ? r * (k1 - f) : r + double(int32_t(0x10000u - uint32_t(r))) * f;
                roll = uint32_t(Nearest(R(v)));
            } else {
                const double s = k.mode == 1 ? 3096.0 : 28000.0;
                const uint32_t frame = AllocData(48);
                for (uint32_t i = 0; i < 12; ++i) WriteGuestU32(frame + 4 * i, ReadGuestU32(kIdentityA + 4 * i));
                TurnFrame(frame, {pitch, yaw, 0});
                const double side = Transform(frame, a).y;
                const double scaled = R(s) * (side / k.max_acc);
                int32_t t;
                if (side > kZero) {
                    t = Nearest(R(scaled));
                    if (t > rr) t = rr;
                } else {
                    t = Nearest(R(kWrap + scaled));
                    if (t < int32_t(0x10000 - uint32_t(rr))) t = int32_t(0x10000 - uint32_t(rr));
                }
                uint32_t c = k.rotation[2] & 0xFFFF;
                if (t <= 0x8000 && int32_t(c) > 0x8000)
                    c -= 0x10000;
                else if (t > 0x8000 && int32_t(c) < 0x8000)
                    c += 0x10000;
                stored = c;
                const double g = k1 <= k.dt * double(kK3) ? k1 : k.dt * double(kK3);
                roll = uint32_t(Nearest(R(t * g + (k1 - g) * int32_t(c))));
            }
        }
        const bool moved = pitch != k.rotation[0] || yaw != k.rotation[1] || roll != stored;
        return {moved, pitch, yaw, roll, stored, flags};
    }
    void Run(const UpdateCase& k) {
        WriteWords(actor + 632, {k.rotation[0], k.rotation[1], k.rotation[2]});
        WriteWords(actor + 1040, {k.desired[0], k.desired[1], 0xDE5D});
        WriteWords(actor + 1028, {k.rates[0], k.rates[1], k.rates[2]});
        WriteWords(actor + 1012, {k.flags1012});
        WriteWords(actor + 392, {0xC3C3C3C3});
        WriteGuestU8(actor + 395, k.byte395);
        WriteWords(actor + 452, {0xA5A5A500u | k.mode});
        WriteVec(actor + 684, k.velocity);
        WriteFloat(actor + 1228, k.max_acc);
        WriteWords(klass + 40, {k.is3428 ? rec3428 : 0u});
        log.clear();
        GarbleStack();
        CallWords(kRotationUpdate, actor, {W(k.dt), W(k.before.x), W(k.before.y), W(k.before.z)}, 16);
    }
    void Expect(const UpdateWant& w, int n) {
        EXPECT_EQ(ReadGuestU32(actor + 1012), w.flags1012) << n;
        EXPECT_EQ(ReadGuestU32(actor + 640), w.stored_roll) << n;
        ASSERT_EQ(Count(0xd1268), w.moved ? 1u : 0u) << n;
        if (!w.moved) return;
        const Call& m = Site(0xd1268);
        EXPECT_EQ(m.ecx, level);
        EXPECT_EQ(std::vector<uint32_t>(m.args.begin(), m.args.begin() + 7),
                  (std::vector<uint32_t>{actor, 0, 0, 0, w.pitch, w.yaw, w.roll}))
            << n;
        EXPECT_EQ(std::vector<uint32_t>(m.args.begin() + 8, m.args.end()), std::vector<uint32_t>(5, 0));
        EXPECT_EQ(m.record, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3f800000, 0xFFFFFFFF}));
        EXPECT_EQ(m.handler, 0x1a25e0u);
    }
    UpdateCase Random(std::mt19937& rng) {
        auto uni = [&](double lo, double hi) { return R(std::uniform_real_distribution<double>(lo, hi)(rng)); };
        auto angle = [&] {
            switch (rng() % 4) {
                case 0: return uint32_t(rng() % 0x10000);
                case 1: return uint32_t(0x10000 - rng() % 0x3000);
                case 2: return uint32_t(int32_t(rng() % 0x3000) - 0x1800);
                default: return uint32_t(rng() % 0x3000);
            }
        };
        UpdateCase k{};
        for (uint32_t& r : k.rotation) r = angle();
        if (rng() % 5 == 0) {
            k.desired[0] = k.rotation[0];
        } else {
            const uint32_t desired = angle();  // drawn before the high bits
            k.desired[0] = desired | (rng() % 3 == 0 ? 0x30000u : 0u);
        }
        k.desired[1] = rng() % 5 == 0 ? k.rotation[1] : angle();
        k.rates[0] = rng() % 0x3000;
        k.rates[1] = uint32_t(int32_t(rng() % 0x8000) - 0x1000);
        k.rates[2] = rng() % 6 == 0 ? uint32_t(-int32_t(rng() % 3)) : 1 + rng() % 0x3000;
        k.flags1012 = rng();
        k.byte395 = uint8_t(rng());
        k.mode = rng() % 3 == 0 ? 1 : uint8_t(rng());
        const double speed = rng() % 3 == 0 ? 15 : 60;
        k.velocity = {uni(-speed, speed), uni(-speed, speed), uni(-speed, speed)};
        const double dv = rng() % 3 == 0 ? 3 : 40;
        k.before = {R(k.velocity.x + uni(-dv, dv)), R(k.velocity.y + uni(-dv, dv)), R(k.velocity.z + uni(-dv, dv))};
        k.max_acc = uni(300, 1800);
        k.dt = rng() % 8 == 0 ? uni(0.4, 0.9) : uni(0.004, 0.3);
        k.is3428 = rng() % 4 == 0;
        return k;
    }
};

TEST_F(UpdateTest, RandomActorsAgainstTheModel) {
    std::mt19937 rng(130);
    int moved = 0, banked = 0;
    for (int n = 0; n < 4000; ++n) {
        const UpdateCase k = Random(rng);
        const UpdateWant w = Model(k);
        Run(k);
        Expect(w, n);
        moved += w.moved;
        banked += Count(0xd1060) != 0;
        if (k.is3428) EXPECT_EQ(Count(0xd0e6a) + Count(0xd0eb3) + Count(0xd0e9c), 0u);
        if (HasFailure()) break;
    }
    EXPECT_GT(moved, 2000);
    EXPECT_GT(banked, 800);
}

// The description's own rows: a roll rate of 0 levels at once; a pitch beyond the limit is
// left when the desired pitch equals it; factors capped at k1 (a lower-half roll relaxes to
// 0); the class registered and linked on first use.
TEST_F(UpdateTest, EdgeRows) {
    UpdateCase k{{0x7000, 0x100, 0x2345}, {0x7000, 0x100}, {0x10, 0x20, 0}, 0x20, 0x10, 2,
                 {1, 2, 3}, {1, 2, 3}, 500, 0.125f, false};
    Run(k);
    Expect({true, 0x7000, 0x100, 0, 0x2345, 0x40}, 0);
    k.rates[2] = 0x100;
    k.dt = 0.5f;   // dt x rel > k1: the lower half relaxes to exactly 0
    Run(k);
    Expect({true, 0x7000, 0x100, 0, 0x2345, 0x40}, 1);
    k.rotation[2] = 0xC000;   // the upper half towards 0x10000
    Run(k);
    Expect({true, 0x7000, 0x100, uint32_t(Nearest(R(0xC000 + 0x4000 * double(kUnit)))), 0xC000, 0x40}, 2);
    k.rotation[2] = 0x8000;   // the half turn counts as the upper half
    Run(k);
    Expect({true, 0x7000, 0x100, uint32_t(Nearest(R(0x8000 + 0x8000 * double(kUnit)))), 0x8000, 0x40}, 3);
    k.rotation[2] = 0x7FFF;
    Run(k);
    Expect({true, 0x7000, 0x100, 0, 0x7FFF, 0x40}, 4);
    // An unordered |A|^2 (a velocity that is not a number) relaxes; it does not bank.
    k.velocity = {std::numeric_limits<float>::quiet_NaN(), 2, 3};
    k.rotation[2] = 0x2345;
    k.dt = 0.125f;
    Run(k);
    Expect(Model(k), 5);
    EXPECT_EQ(ReadGuestU32(actor + 640), 0x2345u);
    EXPECT_EQ(Count(0xd1060), 0u);
    k.velocity = {1, 2, 3};
    // The class global still 0: registered and linked first; an actor3428 does not turn.
    WriteWords(kClass3428Global, {0});
    k.is3428 = true;
    Logged(0xc9f10, 1, true, [this](GuestContext*, Call&) { return rec3428; });
    Logged(0xcbff0, 0, true);
    Run(k);
    EXPECT_EQ(Site(0xd0e0b).args[0], 0x230498u);
    EXPECT_EQ(Count(0xd0e18), 1u);
    EXPECT_EQ(ReadGuestU32(actor + 1012), 0x20u);   // turn flags left alone
}

// The pitch limit's boundaries, with the pitch jumping to the desired pitch masked to 16
// bits: 0x7fff is in the lower half (capped at the rate), 0x8000 in the upper (raised to
// 0x10000 - rate).
TEST_F(UpdateTest, PitchLimitAtTheHalfTurn) {
    for (auto [desired, pitch] : {std::pair{0x37FFFu, 0x10u}, std::pair{0x38000u, 0xFFF0u}, std::pair{0xFFEFu, 0xFFF0u},
                                  std::pair{0xFFF0u, 0xFFF0u}, std::pair{0x10u, 0x10u}}) {
        UpdateCase k{{0x1234, 0x100, 0x2345}, {desired, 0x100}, {0x10, 0x20, 0}, 0, 0xEF, 2,
                     {1, 2, 3}, {1, 2, 3}, 500, 0.125f, false};
        const UpdateWant w = Model(k);
        ASSERT_EQ(w.pitch, pitch);
        Run(k);
        Expect(w, int(desired));
    }
}

// A bank target of exactly 0x8000 (the roll rate's cap, in either direction with a roll
// rate of 0x8000) counts as the lower half: a roll above 0x8000 (0x8001 too) is stored one
// turn down before the interpolation, one below it (0x7fff) is not moved up. A roll of
// exactly 0x8000 is stored as it is, under a target of 0x8000 or of 0xa000 (the negative
// direction's floor with a roll rate of 0x6000).
TEST_F(UpdateTest, BankTargetAtTheHalfTurn) {
    int capped = 0;
    for (uint32_t roll : {0x9000u, 0x8001u, 0x8000u, 0x7FFFu}) {
        for (uint32_t rate : {0x8000u, 0x6000u}) {
            for (float dv : {-400.0f, 400.0f}) {
                for (int axis = 0; axis < 3; ++axis) {
                    SCOPED_TRACE(testing::Message() << std::hex << roll << " " << rate << " " << dv << " " << axis);
                    UpdateCase k{{0x7000, 0x100, roll}, {0x7000, 0x100}, {0x10, 0x20, rate}, 0, 0, 2,
                                 {1.5f, 2.5f, 3.5f}, {1.5f, 2.5f, 3.5f}, 1.0f, 0.25f, true};
                    (axis == 0 ? k.before.x : axis == 1 ? k.before.y : k.before.z) += dv;
                    const UpdateWant w = Model(k);
                    Run(k);
                    Expect(w, axis);
                    capped += w.stored_roll == 0x9000u - 0x10000u;
                    if (roll == 0x8000) EXPECT_EQ(w.stored_roll, 0x8000u);
                    if (rate == 0x8000) EXPECT_EQ(w.stored_roll, roll > 0x8000 ? roll - 0x10000u : roll);
                }
            }
        }
    }
    EXPECT_GT(capped, 0);
}

// Each secondary entry run from the routine's frame as the call before it left it. The
// clamped pitch and the yaw have low bytes that the frame fake's turn shows, so a frame
// turned twice (an entry that skips the copy of the identity frame) differs.
TEST_F(UpdateTest, SecondaryEntries) {
    UpdateCase k{{0x7000, 0x137, 0x2345}, {0x7100, 0x137}, {0x913, 0x20, 0x2000}, 0, 0x10, 2,
                 {40, -30, 5}, {1, 2, 3}, 500, 0.125f, false};
    Snapshot turned, unrotated;
    SnapshotAt(0xd0eb3, 12, &turned);
    SnapshotAt(0xd1060, 4, &unrotated);
    Run(k);
    ASSERT_FALSE(turned.stack.empty());
    ASSERT_FALSE(unrotated.stack.empty());
    at.clear();
    const std::vector<Call> whole = CallsFrom(turned.calls_before);

    // 0xd0edc: the clamped pitch from eax.
    log.clear();
    WriteWords(actor + 640, {0x2345});
    EnterFrom(turned, 0xd0edc, [&] { ctx.eax = 0x0BEE; });
    ASSERT_EQ(Count(0xd1268), 1u);
    EXPECT_EQ(Site(0xd1268).args[4], 0x0BEEu);
    EXPECT_EQ(Site(0xd1060).args[0], turned.ebp - 0x28);

    // 0xd100a: the sum of squares from st(0): above acc2 banks, at it relaxes.
    for (float sum : {std::nextafter(kAcc2, 1e9f), kAcc2}) {
        log.clear();
        WriteWords(actor + 640, {0x2345});
        EnterFrom(turned, 0xd100a, [&] { guest::FpuPush(&ctx, sum); });
        EXPECT_EQ(Count(0xd1060), sum > kAcc2 ? 1u : 0u);
    }

    // 0xd1042: the identity frame copied with the count in ecx as found; 0xd104a from the
    // roll's clearing (the frame as it lies); both turn the frame and bank as the routine.
    for (uint32_t entry : {0xd1042u, 0xd104au}) {
        log.clear();
        WriteWords(actor + 640, {0x2345});
        EnterFrom(unrotated, entry, [&] {
            ctx.ecx = 12;
            WriteGuestU32(unrotated.ebp - 0x28 + 8, 0x7777);   // R.roll, cleared by the entry
            if (entry == 0xd104a)
                for (uint32_t i = 0; i < 12; ++i)
                    WriteGuestU32(unrotated.ebp - 0x78 + 4 * i, ReadGuestU32(kIdentityA + 4 * i));
        });
        ASSERT_EQ(Count(0xd1060), 1u);
        EXPECT_EQ(turned_by[2], 0u);   // R.roll cleared
        EXPECT_EQ(Site(0xd1268).args, whole.back().args) << std::hex << entry;
    }

    // 0xd1080: the transform's last push (eax = the frame copy); 0xd10c0: the rounding of
    // the positive target from st(0).
    log.clear();
    WriteWords(actor + 640, {0x2345});
    EnterFrom(unrotated, 0xd1080, [&] {
        for (uint32_t i = 0; i < 12; ++i)
            WriteGuestU32(unrotated.ebp - 0xa8 + 4 * i, ReadGuestU32(unrotated.ebp - 0x78 + 4 * i));
        ctx.esp -= 8;
        WriteWords(ctx.esp, {unrotated.ebp - 0x3c, unrotated.ebp - 0x48});
        ctx.eax = unrotated.ebp - 0xa8;
    });
    EXPECT_EQ(Rets(), (std::vector<uint32_t>{0xd1086, 0xd1268}));
    EXPECT_EQ(Site(0xd1268).args, whole.back().args);
    log.clear();
    WriteWords(actor + 640, {0x2345});
    EnterFrom(unrotated, 0xd10c0, [&] { guest::FpuPush(&ctx, 1234.375); });
    ASSERT_EQ(Rets(), (std::vector<uint32_t>{0xd1268}));
    const double g = 0.125 * double(kK3);
    EXPECT_EQ(Site(0xd1268).args[6], uint32_t(Nearest(R(1234 * g + (kUnit - g) * 0x2345))));
}

// The entry decoded from inside an instruction runs into the failure of unreachable code.
TEST_F(UpdateTest, EntryInsideAnInstructionStops) {
    PrepareCall({W(0.125f), 0, 0, 0});
    EXPECT_DEATH(LookupGuestFunction(0xd1002)(&ctx), "reached code at 000D1002 that analysis marked unreachable");
}

TEST_F(UpdateTest, GuardFunclets) {
    ExpectGuardFunclets({{0xd12a1, 0xd12b5, 0x24fd94}, {0xd14ef, 0xd1503, 0x24fdc8}});
}

// ---------------------------------------------------------------------------
// Class actor1456 and the finishing-move native

class Actor1456Test : public RotationPathsFixture {};

TEST_F(Actor1456Test, ConstructorWritesTheFieldsOrNothing) {
    Logged(0x36b00, 0);
    const uint32_t o = AllocData(1456);
    for (uint32_t i = 0; i < 1456; i += 4) WriteGuestU32(o + i, 0xEEEEEEEE);
    ctx.eax = 0x1456EA0A;  // with no memory it returns at once, eax as it was
    EXPECT_EQ(CallCdecl(0xd4ed0, {0}), 0x1456EA0Au);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(CallCdecl(0xd4ed0, {o}), o);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].ecx, o);
    EXPECT_EQ(ReadGuestU32(o), 0x250068u);
    for (uint32_t f : {928u, 932u, 936u, 1424u, 1428u, 1432u, 1436u, 1440u, 1448u}) EXPECT_EQ(ReadGuestU32(o + f), 0u) << f;
    EXPECT_EQ(ReadGuestU32(o + 1444), 0x43960000u);
    EXPECT_EQ(ReadGuestU32(o + 940), 0xEEEEEEEEu);
    EXPECT_EQ(ReadGuestU32(o + 1452), 0xEEEEEEEEu);
}

// The destructor's three steps under try levels 1, 0 and -1; the deleting destructor frees
// the 1,456 bytes only with bit 0 of its flags.
TEST_F(Actor1456Test, DestructAndDelete) {
    for (uint32_t a : {0x36cb0u, 0x12000u, 0x701f0u}) Logged(a, 0);
    Logged(0x11a40, 2, true);
    const uint32_t o = AllocData(1456);
    for (uint32_t flags : {0xFFFFFFFEu, 1u}) {
        log.clear();
        WriteGuestU32(o, 0x1111);
        EXPECT_EQ(CallThiscall(0xd4dd0, o, {flags}), o);
        EXPECT_EQ(ReadGuestU32(o), 0x250068u);
        ASSERT_GE(log.size(), 3u);
        const uint32_t want_this[] = {o, o + 1412, o};
        const uint32_t want_try[] = {1, 0, 0xFFFFFFFF};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(log[size_t(i)].ecx, want_this[i]);
            EXPECT_EQ(log[size_t(i)].handler, 0x1a26d6u);
            EXPECT_EQ(log[size_t(i)].try_state, want_try[i]);
        }
        EXPECT_EQ(Rets().size(), flags & 1 ? 4u : 3u);
        if (flags & 1) EXPECT_EQ(log[3].args, (std::vector<uint32_t>{o, 1456}));
    }
}

TEST_F(Actor1456Test, RegistrationAndLink) {
    const uint32_t record = AllocData(1280), parent = AllocData(64), root = AllocData(64), meta = AllocData(64);
    Logged(0x18980, 13, false, [record](GuestContext*, Call&) { return record; });
    EXPECT_EQ(CallCdecl(0xd4ee0, {0x2a0001}), record);
    const Call& made = log.back();
    EXPECT_EQ(made.handler, 0x1a26ebu);
    EXPECT_EQ(made.args, (std::vector<uint32_t>{0, 1456, 0, 0, 0, 0, 0, 0x25015a, 0x2a0001, 0x229914, 0x4084004, 0xd4ed0,
                                     0x4b140}));

    WriteWords(0x448bd0, {record});
    WriteWords(0x447f94, {parent});
    WriteWords(0x3850bc, {root});
    WriteWords(0x2f5a6c, {meta});
    uint32_t initialised = 0;
    int finished = 0;
    Logged(0x365e0, 0, true, [&](GuestContext*, Call&) { return initialised; });
    const uint32_t vtable = AllocData(128);
    WriteWords(record, {vtable});
    WriteWords(vtable + 80, {FakeAt([&](GuestContext* c) {
                   ++finished;
                   c->esp += 4;
               })});
    for (uint32_t init : {0u, 7u, 7u}) {
        initialised = init;
        CallCdecl(0xd2700);
        EXPECT_EQ(ReadGuestU32(record + 40), parent);
        EXPECT_EQ(ReadGuestU32(record + 1184), root);
        EXPECT_EQ(ReadGuestU32(record + 36), meta);
    }
    EXPECT_EQ(finished, 2);
}

// A record that is not made (the construction returns 0) is reported by the assertion of
// line 4254 with the source-file and expression texts, and 0 comes back.
TEST_F(Actor1456Test, AFailedRegistrationAsserts) {
    Logged(0x18980, 13, false, [](GuestContext*, Call&) { return 0u; });
    EXPECT_EQ(CallCdecl(0xd4ee0, {0x2a0001}), 0u);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, 0x25012c, 4254}));
}

// The native evaluates its vector, passes the end-of-parameters code, clears +1012 bit 0x100
// and stores what the finishing move returns.
TEST_F(Actor1456Test, FinishStepNative) {
    const uint32_t frame = AllocData(32), code = AllocData(8), object = AllocData(16), result = AllocData(8);
    WriteGuestU8(code, 0x47);
    WriteWords(frame + 8, {object, code});
    WriteWords(result, {0xAAAAAAAA, 0xBBBBBBBB});
    uint32_t flags_at_step = 0, flags_at_move = 0;
    WriteWords(0x2f5b80 + 4 * 0x47, {FakeAt([&](GuestContext* c) {
                   Call k = Record(c, 0x2f5b80, ReadWords(c->esp + 4, 2));
                   flags_at_step = ReadGuestU32(actor + 1012);
                   WriteVec(k.args[1], {1.5f, -2.25f, 3.125f});
                   FinishLogging(c, k, 2);
               })});
    Logged(0xd3920, 3, false, [&](GuestContext*, Call&) {
        flags_at_move = ReadGuestU32(actor + 1012);
        return 0x5EEDu;
    });
    WriteWords(actor + 1012, {0xFFFFFFFF});
    CallThiscall(0xd4e60, actor, {frame, result});
    EXPECT_EQ(Rets(), (std::vector<uint32_t>{0xd4e86, 0xd4eb2}));
    EXPECT_EQ(Site(0xd4e86).ecx, object);
    EXPECT_EQ(Site(0xd4e86).args[0], frame);
    EXPECT_EQ(flags_at_step, 0xFFFFFFFFu);
    EXPECT_EQ(flags_at_move, ~0x100u);
    EXPECT_EQ(Site(0xd4eb2).ecx, actor);
    EXPECT_EQ(Site(0xd4eb2).args, (std::vector<uint32_t>{W(1.5f), W(-2.25f), W(3.125f)}));
    EXPECT_EQ(ReadWords(result, 2), (std::vector<uint32_t>{0x5EED, 0xBBBBBBBB}));
    EXPECT_EQ(ReadGuestU32(frame + 12), code + 2);
}

}  // namespace TW_TEST_FILE_ID
