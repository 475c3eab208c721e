// object156's aim controller: the rotator wrap, the rate-limited turning step, the sphere
// solution of the computed-point mode, the aim (its mode table read from guest memory, the
// target points, the frame step) and the update (dt gate, window, turning, arrival and
// element record), over fakes of the frame transform and of the direction-to-rotator
// routine (which gives angles outside 16 bits, so the wrap shows) and the engine's own
// vector subtraction and length and float-to-integer conversion. Values are compared bit
// for bit with the steps evaluated here on seeded random inputs (f32 stores of the named
// vectors, double in between), with the description's own edge rows beside them.
#include <optional>
#include <tuple>

#include "elements_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace elements;

constexpr uint32_t kWrap = 0x132cf0, kSphere = 0x132e50, kAim = 0x1331f0, kTurn = 0x133600, kUpdate = 0x133ea0;
constexpr uint32_t kTransform = 0x1c280, kToRotator = 0x2e1b0, kModeTable = 0x1335dc, kArrivalEvent = 0x449ac4;
constexpr double kLeadFactor = 0.8125;  // [[0x2311c8]]
constexpr float kSpeedMax = 2.375f;     // [0x22f1d4]
// The seven cases, in the order of the table the fixture writes (mode m takes kCases[m]).
constexpr uint32_t kFixed = 0x1334c5, kCopy = 0x13327f, kNoTurn = 0x1332dc, kTargetA = 0x133302, kTargetB = 0x133497,
                   kLead = 0x13331a, kClear = 0x1332b6;
constexpr std::array<uint32_t, 7> kCases = {kFixed, kCopy, kNoTurn, kTargetA, kTargetB, kLead, kClear};
constexpr uint32_t kOwnDescriptor = 3, kOwnSlot = 5;

// The frame transform's fake: the dot products of (p - origin) with the three axes.
Vec Transformed(uint32_t frame, const Vec& p) {
    const Vec o = ReadVec(frame);
    const double dx = double(p[0]) - o[0], dy = double(p[1]) - o[1], dz = double(p[2]) - o[2];
    Vec r{};
    for (int i = 0; i < 3; ++i) {
        const Vec axis = ReadVec(frame + 12 + 12 * i);
        r[i] = float((axis[0] * dx + axis[1] * dy) + axis[2] * dz);
    }
    return r;
}
// The rotator fake: the direction's angles, with whole turns added that the wrap removes.
Rot RotatorOf(const Vec& d) {
    const double k = 32768.0 / 3.14159265358979323846;
    return {Truncated(std::atan2(double(d[2]), std::hypot(double(d[0]), double(d[1]))) * k) + 3 * 0x10000,
            Truncated(std::atan2(double(d[1]), double(d[0])) * k) - 5 * 0x10000, 0x12345};
}
Rot Wrapped(const Rot& r) { return {Wrap16(r[0]), Wrap16(r[1]), Wrap16(r[2])}; }

struct AimFields {
    int32_t window_extra = 200, yaw_limit = 9000, pitch_high = 6000, pitch_low = -3000;
    float pitch_rate = 20000.0f, yaw_rate = 30000.0f, speed = 1.5f, gain = 0.75f, slow = 2500.0f, min = 0.375f;
    int32_t pitch_tolerance = 30, yaw_tolerance = 40;
    float lead_radius = 600.0f, lead_divisor = 90.0f;
};

// The turning step, as described: both differences in 16 bits, the speed factor, the two
// steps truncated, the pitch step following the yaw past 300, the clamps, NEW in 16 bits.
struct TurnResult {
    Rot to;
    float speed;
};
TurnResult TurnModel(const AimFields& f, const Rot& cur, const Rot& des, float dt) {
    int32_t dp = Wrap16(int64_t(des[0]) - cur[0]), dy = Wrap16(int64_t(des[1]) - cur[1]);
    const double ady = std::abs(dy);
    float speed = ady < f.slow ? float(ady / f.slow) : float(f.speed + double(f.gain) * dt);
    if (speed < f.min)
        speed = f.min;
    else if (!(speed <= kSpeedMax))
        speed = kSpeedMax;
    const int32_t yaw_step = Truncated(double(f.yaw_rate) * speed * dt);
    int32_t pitch_step = Truncated(double(f.pitch_rate) * dt);
    if (std::abs(dy) > 300) {
        int32_t s = Truncated(double(yaw_step) * dp / dy);
        s = s < 0 ? int32_t(0u - uint32_t(s)) : s;
        if (s < pitch_step) pitch_step = s;
    }
    const auto clamp = [](int32_t d, int32_t step) {
        if (d > step) return step;
        if (d < int32_t(0u - uint32_t(step))) return int32_t(0u - uint32_t(step));
        return d;
    };
    if (!(std::abs(dp) < double(f.pitch_rate) * dt)) dp = clamp(dp, pitch_step);
    if (!(ady < double(f.yaw_rate) * dt)) dy = clamp(dy, yaw_step);
    const Rot to{Wrap16(int64_t(cur[0]) + dp), Wrap16(int64_t(cur[1]) + dy), Wrap16(cur[2])};
    if (to == des) speed = f.min;
    return {to, speed};
}

// The sphere solution, as described.
struct SphereResult {
    bool met;
    Vec p;
    float r;
};
SphereResult SphereModel(const Vec& a, const Vec& b, float c) {
    const Vec n = Normalized(a), d{-b[0], -b[1], -b[2]};
    const double dot = (double(d[0]) * n[0] + double(d[1]) * n[1]) + double(d[2]) * n[2];
    const double squared = (double(d[0]) * d[0] + double(d[1]) * d[1]) + double(d[2]) * d[2];
    const double disc = double(c) * c - (squared - dot * dot);
    if (disc < kZero) return {false, {}, 0};
    const double t = dot + std::sqrt(double(float(disc)));
    if (t < kZero) return {false, {}, 0};
    const double length = std::sqrt(double(float((double(a[0]) * a[0] + double(a[1]) * a[1]) + double(a[2]) * a[2])));
    const float r = float(length / t);
    const Vec p{float(t * n[0] - d[0]), float(t * n[1] - d[1]), float(t * n[2] - d[2])};
    const Vec u = Normalized(p);
    return {true, {float(double(c) * u[0] * r), float(double(c) * u[1] * r), float(double(c) * u[2] * r)}, r};
}

struct AimTest : ElementsFixture {
    void SetUp() override {
        ElementsFixture::SetUp();
        WriteDouble(0x2311c8, kLeadFactor);
        WriteFloat(0x22f1d4, kSpeedMax);
        for (uint32_t t : {0x23d628u, 0x2590c8u, 0x259114u, 0x25922cu}) WriteText(t, "text " + std::to_string(t));
        SetModeTable(kCases);
        Fake(kTransform, Cdecl(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 transformed.push_back(ReadVec(a[1]));
                 WriteVec(a[2], Transformed(a[0], ReadVec(a[1])));
                 PassHostGuardsAt(c, kTransform);
                 return 0u;
             }));
        Fake(kToRotator, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 directions.push_back(ReadVec(c->ecx));
                 Rot r = RotatorOf(ReadVec(c->ecx));
                 if (!scripted.empty()) {
                     r = scripted.front();
                     scripted.erase(scripted.begin());
                 }
                 WriteRot(a[0], r);
                 return a[0];
             }));
        outer = NewOuter();
        layout = NewLayout({2, 7, 4, kOwnSlot, 1, 0});
        WriteWords(layout + 80, {kOwnDescriptor});
        frame = AllocData(48);
        for (uint32_t k = 0; k < 12; ++k) WriteGuestU32(frame + 4 * k, Bits(0.125f * float(k * k) - 0.5f));
        self = AllocData(160);
        WriteWords(self + 24, {outer});
        SetFields(AimFields{});
        WriteVec(outer + 620, {100.5f, -40.25f, 12.0f});
        WriteVec(outer + 1908, {3.5f, -2.25f, 9.0f});
        WriteVec(outer + 1924, {-700.0f, 250.0f, 33.0f});
    }
    void SetModeTable(const std::array<uint32_t, 7>& cases) {
        for (uint32_t m = 0; m < 7; ++m) WriteWords(kModeTable + 4 * m, {cases[m]});
        table = cases;
    }
    uint8_t ModeOf(uint32_t c) const {
        for (uint8_t m = 0; m < 7; ++m)
            if (table[m] == c) return m;
        return 0xEE;
    }
    void SetMode(uint8_t m) { WriteBytes(self + 148, &m, 1); }
    uint8_t Mode() { return uint8_t(ReadGuestU32(self + 148)); }
    void SetFields(const AimFields& f) {
        fields = f;
        WriteWords(self + 76, {uint32_t(f.window_extra), uint32_t(f.yaw_limit), uint32_t(f.pitch_high),
                               uint32_t(f.pitch_low), Bits(f.pitch_rate), Bits(f.yaw_rate), Bits(f.speed),
                               Bits(f.gain), Bits(f.slow), Bits(f.min), uint32_t(f.pitch_tolerance),
                               uint32_t(f.yaw_tolerance)});
        WriteWords(self + 128, {Bits(f.lead_radius), Bits(f.lead_divisor)});
    }
    // A target actor at `location`, moving by `velocity`, of movement mode `mode`.
    uint32_t Target(const Vec& location, const Vec& velocity, uint8_t mode = 1, float height = 44.0f) {
        const uint32_t a = AllocData(1000);
        WriteVec(a + 620, location);
        WriteVec(a + 684, velocity);
        WriteBytes(a + 452, &mode, 1);
        WriteWords(a + 992, {Bits(height)});
        return a;
    }
    // The aim with OUT preset to a marker: al and OUT.
    std::pair<uint32_t, Rot> Aim() {
        const uint32_t out = AllocData(16);
        WriteRot(out, {0x0DD0, 0x0DD1, 0x0DD2});
        transformed.clear();
        directions.clear();
        const uint32_t al = CallThiscall(kAim, self, {out, frame, layout}) & 0xFF;
        return {al, ReadRot(out)};
    }
    // The frame step's direction D for the target T: Q is no stored vector, so it stays
    // double; D is handed on through a pointer, so it is stored.
    Vec FrameStepDirection(const Vec& t) {
        const Vec g = ReadVec(Frame(outer, kOwnSlot)), o = ReadVec(outer + 1908);
        const double q[3] = {double(o[0]) - g[0], double(o[1]) + g[1], double(o[2]) + g[2]};
        const Vec t2 = Transformed(frame, t);
        return {float(t2[0] - q[0]), float(t2[1] - q[1]), float(t2[2] - q[2])};
    }
    // The frame step's rotator for the target T.
    Rot FrameStepModel(const Vec& t) { return Wrapped(RotatorOf(FrameStepDirection(t))); }
    uint32_t Update(float dt) {
        return CallThiscall(kUpdate, self, {Bits(dt), layout, frame, 0x0BADF00D});
    }

    uint32_t outer = 0, layout = 0, frame = 0, self = 0;
    AimFields fields;
    std::array<uint32_t, 7> table{};
    std::vector<Vec> transformed, directions;
    std::vector<Rot> scripted;
};

TEST_F(AimTest, RotatorWrapKeepsTheLow16BitsSigned) {
    const std::pair<uint32_t, int32_t> rows[] = {{0x18000, -32768}, {0x7fff, 32767},  {0x8000, -32768},
                                                 {0xFFFF8000, -32768}, {0x12345678, 0x5678}, {0xFFFFFFFF, -1},
                                                 {0x10000, 0},        {0x2ABCD, -0x5433}};
    const uint32_t r = AllocData(16);
    for (const auto& [in, want] : rows) {
        WriteWords(r, {in, 0x0000FFFF, 0x00017FFF});
        WriteWords(r + 12, {0x5EA1});
        ctx.eax = r;
        CallCdecl(kWrap);
        EXPECT_EQ(ReadRot(r), (Rot{want, -1, 32767})) << std::hex << in;
        EXPECT_EQ(ReadGuestU32(r + 12), 0x5EA1u);
    }
}

// ---- the turning step ----

TEST_F(AimTest, TurnStepMatchesItsStepsOnRandomInputs) {
    std::mt19937 rng(103);
    std::uniform_int_distribution<int32_t> angle(-200000, 200000), small(-900, 900);
    std::uniform_real_distribution<float> rate(0.0f, 40000.0f), speed(0.0f, 3.0f), time(0.0f, 0.2f);
    const uint32_t to = AllocData(16), cur = AllocData(16), des = AllocData(16);
    for (int n = 0; n < 3000; ++n) {
        AimFields f;
        f.pitch_rate = rate(rng);
        f.yaw_rate = rate(rng);
        f.speed = speed(rng);
        f.gain = speed(rng);
        f.slow = rate(rng) * 0.1f;
        f.min = speed(rng) * 0.5f;
        SetFields(f);
        const Rot c{angle(rng), angle(rng), angle(rng)};
        Rot d{angle(rng), angle(rng), angle(rng)};
        if (n % 3 == 0) d = {c[0] + small(rng), c[1] + small(rng), c[2]};  // near: the clamps and the exact reach
        const float dt = time(rng);
        WriteRot(cur, c);
        WriteRot(des, d);
        ctx.ecx = self;
        CallCdecl(kTurn, {to, cur, des, Bits(dt)});
        const TurnResult want = TurnModel(f, c, d, dt);
        ASSERT_EQ(ReadRot(to), want.to) << n;
        ASSERT_EQ(ReadGuestU32(self + 100), Bits(want.speed)) << n;
    }
}

// The description's rows: a 16-bit difference of 32767 turns forward and one of 32768
// backward, for pitch and yaw; a yaw difference of exactly 300 leaves the pitch step alone
// and one of 301 makes it follow; reaching the goal exactly resets the speed factor.
TEST_F(AimTest, TurnStepEdgeRows) {
    AimFields f;
    f.pitch_rate = 400.0f;
    f.yaw_rate = 400.0f;
    f.speed = 1.0f;
    f.gain = 0.0f;
    f.slow = 1.0f;
    f.min = 0.25f;
    struct Row {
        const char* what;
        Rot cur, des;
        Rot to;
    };
    // dt 0.5: the pitch step 200; the yaw step 200 (50 when the yaw is already there and
    // the factor drops to its minimum).
    const Row rows[] = {
        {"pitch +32767", {0, 0, 7}, {32767, 0, 7}, {200, 0, 7}},
        {"pitch 32768 back", {0, 0, 7}, {32768, 0, 7}, {-200, 0, 7}},
        {"yaw +32767", {0, 0, 7}, {0, 32767, 7}, {0, 200, 7}},
        {"yaw 32768 back", {0, 0, 7}, {0, 32768, 7}, {0, -200, 7}},
        // |dY| 300 is not past 300: the pitch step stays 200.
        {"yaw 300", {0, 0, 7}, {1000, 300, 7}, {200, 200, 7}},
        // |dY| 301: the pitch step follows, 200 x 250 / 301 = 166.
        {"yaw 301", {0, 0, 7}, {250, 301, 7}, {166, 200, 7}},
        {"yaw -3010", {0, 0, 7}, {1000, -3010, 7}, {66, -200, 7}},
        {"roll in 16 bits", {0, 0, 0x18000}, {0, 0, 0x18000}, {0, 0, -32768}},
    };
    const uint32_t to = AllocData(16), cur = AllocData(16), des = AllocData(16);
    for (const Row& r : rows) {
        SetFields(f);
        WriteRot(cur, r.cur);
        WriteRot(des, r.des);
        ctx.ecx = self;
        CallCdecl(kTurn, {to, cur, des, Bits(0.5f)});
        EXPECT_EQ(ReadRot(to), r.to) << r.what;
        EXPECT_EQ(ReadRot(to), TurnModel(f, r.cur, r.des, 0.5f).to) << r.what;
    }
    // Reaching the goal exactly: the factor drops to its minimum.
    SetFields(f);
    WriteRot(cur, {10, 20, 30});
    WriteRot(des, {110, 220, 30});
    ctx.ecx = self;
    CallCdecl(kTurn, {to, cur, des, Bits(0.5f)});
    EXPECT_EQ(ReadRot(to), (Rot{110, 220, 30}));
    EXPECT_EQ(ReadGuestU32(self + 100), Bits(0.25f));
}

// ---- the sphere solution ----

TEST_F(AimTest, SphereSolutionMatchesItsStepsAndWritesNothingWithoutOne) {
    std::mt19937 rng(1031);
    std::uniform_real_distribution<float> coord(-500.0f, 500.0f), radius(0.0f, 900.0f);
    const uint32_t p = AllocData(16), r = AllocData(16);
    int met = 0;
    for (int n = 0; n < 3000; ++n) {
        const Vec a{coord(rng), coord(rng), coord(rng)}, b{coord(rng), coord(rng), coord(rng) * 0.1f};
        const float c = n % 5 == 0 ? radius(rng) * 0.01f : radius(rng);
        WriteVec(p, {1e9f, 2e9f, 3e9f});
        WriteGuestU32(r, 0x5EA15EA1);
        PrepareCall({Bits(a[0]), Bits(a[1]), Bits(a[2]), Bits(b[0]), Bits(b[1]), Bits(b[2]), Bits(c)});
        ctx.esi = p;
        ctx.edi = r;
        LookupGuestFunction(kSphere)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop - 28);
        ASSERT_EQ(ctx.esi, p);
        ASSERT_EQ(ctx.edi, r);
        const SphereResult want = SphereModel(a, b, c);
        ASSERT_EQ(ctx.eax, want.met ? 1u : 0u) << n;
        if (want.met) {
            ++met;
            ASSERT_EQ(ReadVec(p), want.p) << n;
            ASSERT_EQ(ReadGuestU32(r), Bits(want.r)) << n;
        } else {
            ASSERT_EQ(ReadVec(p), (Vec{1e9f, 2e9f, 3e9f})) << n;
            ASSERT_EQ(ReadGuestU32(r), 0x5EA15EA1u) << n;
        }
    }
    EXPECT_GT(met, 100);
    EXPECT_LT(met, 2950);
    // A radius that is not a number: neither the root's argument nor t is below the zero
    // constant, so the solution is written (not a number) and the result is 1.
    WriteGuestU32(r, 0x5EA15EA1);
    PrepareCall({Bits(3.0f), Bits(4.0f), 0, Bits(1.0f), 0, 0, Bits(std::nanf(""))});
    ctx.esi = p;
    ctx.edi = r;
    LookupGuestFunction(kSphere)(&ctx);
    EXPECT_EQ(ctx.eax, 1u);
    EXPECT_TRUE(std::isnan(Float(ReadGuestU32(r))));
    EXPECT_TRUE(std::isnan(ReadVec(p)[0]));
}

// ---- the aim ----

// Every mode reaches the case the table names for it (two orders of the table), and a
// mode above 6 aims at (0, 0, 0).
TEST_F(AimTest, AimTakesEachModesCaseFromTheTable) {
    const uint32_t a = Target({50.0f, 60.0f, 70.0f}, {0, 0, 0}), b = Target({-15.0f, 25.0f, -35.0f}, {0, 0, 0});
    const std::array<uint32_t, 7> reversed = {kClear, kLead, kTargetB, kTargetA, kNoTurn, kCopy, kFixed};
    for (const auto& order : {kCases, reversed}) {
        SetModeTable(order);
        WriteWords(outer + 1308, {a});
        WriteWords(outer + 1920, {b});
        const Rot record = ReadRot(Record(outer, kOwnSlot));
        struct Row {
            uint32_t c;
            uint32_t al;
            std::optional<Vec> target;  // what the frame step was given
        };
        const Row rows[] = {{kFixed, 1, Vec{-700.0f, 250.0f, 33.0f}}, {kTargetA, 1, Vec{50.0f, 60.0f, 70.0f}},
                            {kTargetB, 1, Vec{-15.0f, 25.0f, -35.0f}}};
        for (const Row& r : rows) {
            SetMode(ModeOf(r.c));
            const auto [al, out] = Aim();
            EXPECT_EQ(al, r.al) << std::hex << r.c;
            ASSERT_EQ(transformed.size(), 1u) << std::hex << r.c;
            EXPECT_EQ(transformed[0], *r.target) << std::hex << r.c;
            EXPECT_EQ(out, FrameStepModel(*r.target)) << std::hex << r.c;
            EXPECT_EQ(Mode(), ModeOf(r.c));
        }
        // The copy: OUT = the element's record, al 0, no frame step.
        SetMode(ModeOf(kCopy));
        auto [al, out] = Aim();
        EXPECT_EQ(al, 0u);
        EXPECT_EQ(out, record);
        EXPECT_TRUE(transformed.empty());
        // No turn: OUT = 0, al 1.
        SetMode(ModeOf(kNoTurn));
        std::tie(al, out) = Aim();
        EXPECT_EQ(al, 1u);
        EXPECT_EQ(out, (Rot{0, 0, 0}));
        EXPECT_TRUE(transformed.empty());
        // The clear: +1906 cleared, the record zeroed, OUT untouched, al 0.
        WriteWords(outer + 1904, {0xA5A5A5A5});
        SetMode(ModeOf(kClear));
        std::tie(al, out) = Aim();
        EXPECT_EQ(al, 0u);
        EXPECT_EQ(out, (Rot{0x0DD0, 0x0DD1, 0x0DD2}));
        EXPECT_EQ(ReadGuestU32(outer + 1904), 0xA500A5A5u);
        EXPECT_EQ(ReadRot(Record(outer, kOwnSlot)), (Rot{0, 0, 0}));
        WriteRot(Record(outer, kOwnSlot), record);
        // Lost targets: the mode becomes 2, al 0, OUT untouched.
        for (const uint32_t c : {kTargetA, kTargetB, kLead}) {
            WriteWords(outer + 1308, {0});
            WriteWords(outer + 1920, {0});
            SetMode(ModeOf(c));
            std::tie(al, out) = Aim();
            EXPECT_EQ(al, 0u) << std::hex << c;
            EXPECT_EQ(Mode(), 2u) << std::hex << c;
            EXPECT_EQ(out, (Rot{0x0DD0, 0x0DD1, 0x0DD2})) << std::hex << c;
        }
    }
    // Above 6: the frame step with T = (0, 0, 0).
    for (const uint8_t m : {7, 200}) {
        SetMode(m);
        const auto [al, out] = Aim();
        EXPECT_EQ(al, 1u);
        ASSERT_EQ(transformed.size(), 1u);
        EXPECT_EQ(transformed[0], (Vec{0, 0, 0}));
        EXPECT_EQ(out, FrameStepModel({0, 0, 0}));
    }
}

// The frame step on random targets and frames: T in F's coordinates less the offset Q
// (x the difference, y and z the sums), then the rotator wrapped.
TEST_F(AimTest, AimDirectionMatchesItsStepsOnRandomInputs) {
    std::mt19937 rng(1032);
    std::uniform_real_distribution<float> coord(-2000.0f, 2000.0f), unit(-1.0f, 1.0f);
    SetMode(ModeOf(kFixed));
    for (int n = 0; n < 1500; ++n) {
        const Vec t{coord(rng), coord(rng), coord(rng)};
        WriteVec(outer + 1924, t);
        WriteVec(outer + 1908, {coord(rng) * 0.01f, coord(rng) * 0.01f, coord(rng) * 0.01f});
        WriteVec(Frame(outer, kOwnSlot), {unit(rng) * 30, unit(rng) * 30, unit(rng) * 30});
        for (uint32_t k = 0; k < 12; ++k) WriteGuestU32(frame + 4 * k, Bits(k < 3 ? coord(rng) : unit(rng)));
        const auto [al, out] = Aim();
        ASSERT_EQ(al, 1u);
        ASSERT_EQ(directions, std::vector<Vec>{FrameStepDirection(t)}) << n;
        ASSERT_EQ(out, FrameStepModel(t)) << n;
    }
}

// Without an element table the frame step gives no rotation and the mode stays; the copy
// and clear cases touch no record.
TEST_F(AimTest, AimWithoutAnElementTableGivesNothing) {
    WriteWords(outer + 788, {0});
    // What +44 and +48 of guest address 0 would lead to.
    const uint32_t stray = AllocData(12 * 8);
    WriteWords(44, {stray, stray});
    const std::vector<uint32_t> before = ReadWords(stray, 24);
    for (const uint32_t c : {kFixed, kCopy, kClear}) {
        SetMode(ModeOf(c));
        const auto [al, out] = Aim();
        EXPECT_EQ(al, 0u) << std::hex << c;
        EXPECT_EQ(out, (Rot{0x0DD0, 0x0DD1, 0x0DD2})) << std::hex << c;
        EXPECT_EQ(Mode(), ModeOf(c));
        EXPECT_TRUE(transformed.empty());
    }
    EXPECT_EQ(ReadWords(stray, 24), before);
}

// A descriptor without a slot is asserted (line 164) and the aim gives no rotation; the
// update then writes nothing.
TEST_F(AimTest, ADescriptorWithoutASlotIsReportedAndNothingIsWritten) {
    const uint8_t none = 0xff;
    WriteBytes(Descriptor(layout, kOwnDescriptor) + 16, &none, 1);
    SetMode(ModeOf(kFixed));
    asserts.clear();
    const auto [al, out] = Aim();
    EXPECT_EQ(al, 0u);
    EXPECT_EQ(out, (Rot{0x0DD0, 0x0DD1, 0x0DD2}));
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x23d628, 0x2590c8, 164}));
    EXPECT_GT(asserts[0].return_address, kAim);
    EXPECT_LT(asserts[0].return_address, 0x1335aau);
    // Through the update: no turn, no record of any slot changed, the current rotation kept.
    const std::vector<uint32_t> records = ReadWords(Record(outer, 0), 3 * kSlots);
    WriteRot(self + 64, {1, 2, 3});
    EXPECT_EQ(Update(0.5f), 0u);
    EXPECT_EQ(ReadWords(Record(outer, 0), 3 * kSlots), records);
    EXPECT_EQ(ReadRot(self + 64), (Rot{1, 2, 3}));
}

// The computed point on random targets: the lead of target A toward the outer, the
// sphere's radius grown with the distance past the divisor's ratio, T = the outer's
// location plus the solution when there is one; kept at +136.
TEST_F(AimTest, ComputedPointMatchesItsStepsOnRandomInputs) {
    std::mt19937 rng(1033);
    std::uniform_real_distribution<float> coord(-3000.0f, 3000.0f), speed(-400.0f, 400.0f), len(100.0f, 2000.0f);
    SetMode(ModeOf(kLead));
    const uint32_t a = Target({0, 0, 0}, {0, 0, 0});
    WriteWords(outer + 1308, {a});
    int sphere_met = 0;
    for (int n = 0; n < 1500; ++n) {
        const Vec location{coord(rng), coord(rng), coord(rng) * 0.2f}, velocity{speed(rng), speed(rng), speed(rng)};
        const uint8_t mode = n % 4 == 0 ? 2 : 1;
        const float height = len(rng) * 0.05f;
        WriteVec(a + 620, location);
        WriteVec(a + 684, velocity);
        WriteBytes(a + 452, &mode, 1);
        WriteWords(a + 992, {Bits(height)});
        AimFields f;
        f.lead_radius = len(rng);
        f.lead_divisor = n % 7 == 0 ? kZero : len(rng) * 0.1f;
        SetFields(f);
        // The model: D0 = A - O (z less the height unless A walks), W = A's vector (z cleared
        // when it walks), the radius L, the sphere, then T.
        const Vec o = ReadVec(outer + 620);
        Vec d0{float(double(location[0]) - o[0]), float(double(location[1]) - o[1]), float(double(location[2]) - o[2])};
        Vec w = velocity;
        if (mode == 2)
            w[2] = 0;
        else
            d0[2] = float(double(d0[2]) - height);
        float l = f.lead_radius;
        if (f.lead_divisor != kZero) {
            const double length = std::sqrt(double(float((double(d0[0]) * d0[0] + double(d0[1]) * d0[1]) + double(d0[2]) * d0[2])));
            const double q = length / f.lead_divisor;
            if (f.lead_radius * kLeadFactor < q) l = float(length / (f.lead_divisor + q / f.lead_radius));
        }
        const SphereResult s = SphereModel(d0, w, l);
        Vec t = location;
        if (s.met) {
            ++sphere_met;
            t = {float(double(o[0]) + s.p[0]), float(double(o[1]) + s.p[1]), float(double(o[2]) + s.p[2])};
        }
        const auto [al, out] = Aim();
        ASSERT_EQ(al, 1u) << n;
        ASSERT_EQ(transformed.size(), 1u) << n;
        ASSERT_EQ(transformed[0], t) << n;
        ASSERT_EQ(ReadVec(self + 136), t) << n;
        ASSERT_EQ(out, FrameStepModel(t)) << n;
    }
    EXPECT_GT(sphere_met, 50);
    EXPECT_LT(sphere_met, 1450);
    // A radius equal to the zero constant: the target counts as lost.
    WriteWords(self + 128, {Bits(kZero)});
    const auto [al, out] = Aim();
    EXPECT_EQ(al, 0u);
    EXPECT_EQ(Mode(), 2u);
}

// The sphere's radius L: +128 unless the divisor +132 is set and the distance over it
// exceeds (+128) x K1; then it grows to len / ((+132) + q / (+128)). A target at rest
// makes the sphere's root argument L x L.
TEST_F(AimTest, ComputedPointRadiusGrowsPastTheDivisorsRatio) {
    SetMode(ModeOf(kLead));
    // D0 = (3000, 4000, 0): a walking target, |D0| = 5000.
    const uint32_t a = Target({3100.5f, 3959.75f, 12.0f}, {0, 0, 0}, 2);
    WriteWords(outer + 1308, {a});
    struct Row {
        const char* what;
        float divisor, radius;
    };
    // Divisors that put q 3% either side of 400 x K1, so that only K1's own value passes.
    const float near_below = float(5000.0 / (400.0 * kLeadFactor * 0.97));
    const float near_past = float(5000.0 / (400.0 * kLeadFactor * 1.03));
    const double q_past = 5000.0 / near_past;
    const Row rows[] = {
        {"no divisor", kZero, 400.0f},
        {"q = 250 below 400 x K1", 20.0f, 400.0f},
        {"q = 500 past 400 x K1", 10.0f, float(5000.0 / (10.0 + 500.0 / 400.0))},
        {"q just below 400 x K1", near_below, 400.0f},
        {"q just past 400 x K1", near_past, float(5000.0 / (near_past + q_past / 400.0))},
    };
    for (const Row& r : rows) {
        AimFields f;
        f.lead_radius = 400.0f;
        f.lead_divisor = r.divisor;
        SetFields(f);
        maths.clear();
        const auto [al, out] = Aim();
        EXPECT_EQ(al, 1u) << r.what;
        std::vector<uint32_t> roots;
        for (const MathCall& m : maths)
            if (m.return_address == 0x132f0b) roots.push_back(m.argument);
        EXPECT_EQ(roots, std::vector<uint32_t>{Bits(float(double(r.radius) * r.radius))}) << r.what;
    }
}

// ---- the update ----

TEST_F(AimTest, UpdateDoesNothingUntilDtIsAboveTheZeroConstant) {
    SetMode(ModeOf(kFixed));
    const std::vector<uint32_t> records = ReadWords(Record(outer, 0), 3 * kSlots);
    WriteRot(self + 64, {1, 2, 3});
    for (const float dt : {kZero, 0.0f, -1.0f}) {
        EXPECT_EQ(Update(dt), 0u);
        EXPECT_TRUE(transformed.empty());
    }
    EXPECT_EQ(ReadWords(Record(outer, 0), 3 * kSlots), records);
    EXPECT_EQ(ReadRot(self + 64), (Rot{1, 2, 3}));
    scripted = {{10, 20, 0}};
    EXPECT_EQ(Update(std::nextafter(kZero, 1.0f)), 1u);
    EXPECT_EQ(transformed.size(), 1u);
    EXPECT_NE(ReadRot(self + 64), (Rot{1, 2, 3}));
}

// The copy case: the update answers whether the record is non-zero and changes nothing.
TEST_F(AimTest, UpdateOfTheCopyCaseOnlyAnswers) {
    SetMode(ModeOf(kCopy));
    WriteRot(self + 64, {1, 2, 3});
    for (const Rot& record : {Rot{0, 0, 5}, Rot{0, 0, 0}}) {
        WriteRot(Record(outer, kOwnSlot), record);
        EXPECT_EQ(Update(0.5f), (record == Rot{0, 0, 0} ? 0u : 1u));
        EXPECT_EQ(ReadRot(Record(outer, kOwnSlot)), record);
        EXPECT_EQ(ReadRot(self + 64), (Rot{1, 2, 3}));
    }
}

// The window: with rates that reach any goal in one step, the record shows the limited
// rotation (pitch and yaw negated).
TEST_F(AimTest, UpdateLimitsTheRotationToItsWindow) {
    AimFields f;
    f.pitch_rate = f.yaw_rate = 4.0e6f;
    f.window_extra = 200;
    f.yaw_limit = 9000;
    struct Row {
        const char* what;
        int32_t pitch_high, pitch_low;
        Rot aimed, limited;
        uint32_t result;
    };
    const Row rows[] = {
        {"inside", 6000, -3000, {100, 200, 0}, {100, 200, 0}, 1},
        {"yaw just inside the window", 6000, -3000, {100, 9199, 0}, {100, 9000, 0}, 1},
        {"yaw at the window", 6000, -3000, {100, 9200, 0}, {0, 0, 0}, 0},
        {"yaw at minus the window", 6000, -3000, {100, -9200, 0}, {0, 0, 0}, 0},
        {"yaw below minus the limit", 6000, -3000, {100, -9100, 0}, {100, -9000, 0}, 1},
        {"pitch at the upper limit", 6000, -3000, {6000, 0, 0}, {6000, 0, 0}, 1},
        {"pitch above", 6000, -3000, {6001, 0, 0}, {6000, 0, 0}, 1},
        {"pitch at the lower limit", 6000, -3000, {-3000, 0, 0}, {-3000, 0, 0}, 1},
        {"pitch below", 6000, -3000, {-3001, 0, 0}, {-3000, 0, 0}, 1},
        {"the lower limit above the upper, pitch below both", 300, 500, {100, 0, 0}, {500, 0, 0}, 1},
        {"the lower limit above the upper, pitch between", 300, 500, {400, 0, 0}, {500, 0, 0}, 1},
        {"the lower limit above the upper, pitch above both", 300, 500, {600, 0, 0}, {300, 0, 0}, 1},
    };
    SetMode(ModeOf(kFixed));
    for (const Row& r : rows) {
        f.pitch_high = r.pitch_high;
        f.pitch_low = r.pitch_low;
        SetFields(f);
        WriteRot(self + 64, {0, 0, 0});
        scripted = {r.aimed};
        EXPECT_EQ(Update(0.5f), r.result) << r.what;
        EXPECT_EQ(ReadRot(self + 64), r.limited) << r.what;
        EXPECT_EQ(ReadRot(Record(outer, kOwnSlot)), (Rot{-r.limited[0], -r.limited[1], r.limited[2]})) << r.what;
    }
}

// Arrival: within the tolerances (the yaw exactly at its own) a lost-target mode ends and
// the arrival event goes to the outer once, with this object as its parameter. Mode 2 (the
// lost target) takes the no-turn case: the goal is (0, 0, 0).
TEST_F(AimTest, ArrivalEndsALostTargetAndSendsTheEventOnce) {
    ASSERT_EQ(ModeOf(kNoTurn), 2u);
    AimFields f;
    f.pitch_rate = 100.0f;
    f.yaw_rate = 100.0f;
    f.speed = 1.5f;
    f.gain = 0.0f;
    f.slow = 1.0f;
    f.min = 0.5f;
    struct Row {
        const char* what;
        int32_t yaw_short, pitch_short;  // what the step leaves of the turn
        bool arrived;
    };
    const Row rows[] = {{"yaw at the tolerance", 40, 0, true},
                        {"yaw past it", 41, 0, false},
                        {"pitch at its tolerance", 0, 30, true},
                        {"pitch past it", 0, 31, false},
                        {"yaw behind at the tolerance", -40, 0, true}};
    for (const Row& r : rows) {
        SetFields(f);  // dt 0.5: yaw step 75, pitch step 50
        // The current rotation one step plus what is left away from the goal.
        const int32_t yaw_step = r.yaw_short >= 0 ? 75 : -75, pitch_step = r.pitch_short > 0 ? 50 : 0;
        WriteRot(self + 64, {-pitch_step - r.pitch_short, -yaw_step - r.yaw_short, 0});
        WriteWords(self + 148, {2});
        WriteWords(self + 152, {0xF0F0F0F1});
        events.clear();
        lookups.clear();
        EXPECT_EQ(Update(0.5f), 1u) << r.what;
        EXPECT_EQ(ReadRot(self + 64), (Rot{-r.pitch_short, -r.yaw_short, 0})) << r.what;
        EXPECT_EQ(ReadGuestU32(self + 148), r.arrived ? 0u : 2u) << r.what;
        EXPECT_EQ(ReadGuestU32(self + 152), r.arrived ? 0xF0F0F0F0u : 0xF0F0F0F1u) << r.what;
        if (!r.arrived) {
            EXPECT_TRUE(events.empty()) << r.what;
            continue;
        }
        ASSERT_EQ(events.size(), 1u) << r.what;
        EXPECT_EQ(lookups, (std::vector<std::vector<uint32_t>>{{outer, NameIndexOf(kArrivalEvent), 0}}));
        EXPECT_EQ(events[0].object, outer);
        EXPECT_EQ(events[0].function, FunctionFor(NameIndexOf(kArrivalEvent)));
        EXPECT_EQ(events[0].block_word, self);
        // Arrived again: the flag is spent, no second event.
        WriteWords(self + 148, {2});
        Update(0.5f);
        EXPECT_EQ(ReadRot(self + 64), (Rot{0, 0, 0})) << r.what;
        EXPECT_EQ(events.size(), 1u) << r.what;
    }
}

// Arrival ends only the lost-target mode, whether or not an event is due; the event goes
// out only while bit 0 of +152 is set, in any mode. Each row arrives at once: the goal is
// the current rotation.
TEST_F(AimTest, ArrivalEndsOnlyALostTargetAndSendsOnlyWhenAsked) {
    const uint32_t a = Target({50.0f, 60.0f, 70.0f}, {0, 0, 0});
    WriteWords(outer + 1308, {a});
    struct Row {
        const char* what;
        uint8_t mode;
        uint32_t flags;
        uint8_t mode_after;
        bool event;
    };
    const Row rows[] = {
        {"lost target, no event asked", ModeOf(kNoTurn), 0xF0F0F0F0, 0, false},
        {"target A, event asked", ModeOf(kTargetA), 0xF0F0F0F1, ModeOf(kTargetA), true},
        {"above 6, event asked", 7, 0x00000001, 7, true},
        {"target A, no event asked", ModeOf(kTargetA), 0x00000000, ModeOf(kTargetA), false},
    };
    for (const Row& r : rows) {
        const Rot goal = r.mode == ModeOf(kNoTurn) ? Rot{0, 0, 0} : Rot{1200, -2500, 0};
        WriteRot(self + 64, goal);
        scripted = {goal};
        SetMode(r.mode);
        WriteWords(self + 152, {r.flags});
        events.clear();
        EXPECT_EQ(Update(0.5f), 1u) << r.what;
        EXPECT_EQ(ReadRot(self + 64), goal) << r.what;
        EXPECT_EQ(Mode(), r.mode_after) << r.what;
        EXPECT_EQ(ReadGuestU32(self + 152), r.flags & ~1u) << r.what;
        EXPECT_EQ(events.size(), r.event ? 1u : 0u) << r.what;
    }
}

// The update reads the slot again after the arrival event: an event that takes the slot
// away gets the update's own report (line 89); the current rotation is still stored, but
// no record is written (record 255 would lie past the table).
TEST_F(AimTest, ASlotTakenAwayByTheArrivalEventIsReportedByTheUpdate) {
    const Rot goal{1200, -2500, 0};
    WriteRot(self + 64, goal);
    scripted = {goal};
    SetMode(ModeOf(kFixed));
    WriteWords(self + 152, {1});
    const uint32_t slot_byte = Descriptor(layout, kOwnDescriptor) + 16;
    WriteWords(vtable + 4 * 4, {FakeAt(Stdcall(3, [this, slot_byte](GuestContext*, const std::vector<uint32_t>&) {
                                    const uint8_t none = 0xff;
                                    WriteBytes(slot_byte, &none, 1);
                                    return 0u;
                                }))});
    const std::vector<uint32_t> records = ReadWords(Record(outer, 0), 3 * kSlots),
                                past = ReadWords(Record(outer, 255), 3);
    asserts.clear();
    EXPECT_EQ(Update(0.5f), 1u);
    EXPECT_EQ(ReadWords(Record(outer, 255), 3), past);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x23d628, 0x2590c8, 89}));
    EXPECT_GT(asserts[0].return_address, kUpdate);
    EXPECT_LT(asserts[0].return_address, 0x1340d8u);
    EXPECT_EQ(ReadRot(self + 64), goal);
    EXPECT_EQ(ReadWords(Record(outer, 0), 3 * kSlots), records);
}

// The aim and the update run under host guards with their names: an exception passing from
// the frame transform gains the aim's line, and the update's after it; a thrown text gains
// none; the guards are gone afterwards.
TEST_F(AimTest, GuardsNameTheAimAndTheUpdate) {
    SetMode(ModeOf(kFixed));
    const uint32_t chain = ReadGuestU32(kpcr);
    for (bool text : {false, true}) {
        guard_pass_text = text;
        history.clear();
        guard_pass_at = kTransform;
        Aim();
        EXPECT_EQ(guard_pass_at, 0u);
        if (text)
            EXPECT_TRUE(history.empty());
        else
            ExpectLines(history, {{0x229994, 0x259114}});
        history.clear();
        guard_pass_at = kTransform;
        Update(0.5f);
        EXPECT_EQ(guard_pass_at, 0u);
        if (text)
            EXPECT_TRUE(history.empty());
        else
            ExpectLines(history, {{0x229994, 0x259114}, {0x229994, 0x25922c}});
        EXPECT_EQ(ReadGuestU32(kpcr), chain);
    }
}

}  // namespace TW_TEST_FILE_ID
