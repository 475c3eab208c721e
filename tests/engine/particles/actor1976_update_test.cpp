// The particle emitter's per-frame update: the script event, the emission, the damping
// factor, the case chosen through the image's table (free particles with collision,
// computed positions, strands, end points) and the closing bounds stage, with the entries
// inside the routine. The particles' fixture supplies the scripted draws and the models of
// the frame turns and the normalisation; exp and pow are the C library's, the box growth
// and the vector products the real translations. Expected values come from the formulas
// evaluated here in double, rounded to f32 where a value is kept, compared bit for bit.
#include <cmath>
#include <deque>
#include <optional>

#include "particle_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace particle_fixture;

// Addresses in the guest image. Run calls the first one as the routine under test; SetUp puts a
// fake at each of those on the next line. The fakes log their calls under the same number, so a
// test can ask for Calls(kEmit) and see the receiver and the arguments.
constexpr uint32_t kUpdate = 0xc0600;
constexpr uint32_t kExp = 0x133f0, kPow = 0x13420, kRotatorMul = 0x1c170, kBoxReset = 0x60ec0,
                   kLineClear = 0xaa350, kMirror = 0xbb540, kEmit = 0xbb780;
// The image's further constants, distinctive, one per address.
constexpr float kHitShare = 0.503172815f;     // 0x22f334
// SetUp writes each of these floats to the address noted beside it, and the models below use the
// same names. The values are unlike each other, so a read from a neighbouring address gives a
// different box or position and fails a bit comparison.
constexpr float kPushOff = 0.0121337371f;     // 0x240334
constexpr float kMarginFactor = 1.73211288f;  // 0x23d978
constexpr float kCornerHalf = 0.0937219411f;  // 0x23d298
constexpr uint32_t kFreeCase = 0xc0740, kComputedCase = 0xc154e, kStrandCase = 0xc16f9, kEndPointCase = 0xc1c37;
// Kinds 0 to 6, not in the cases' order.
constexpr uint32_t kCases[7] = {kComputedCase, kFreeCase, kStrandCase, kFreeCase, kComputedCase, kEndPointCase, kFreeCase};
// Each kind must stay in step with kCases, which it indexes: kCases[3] is the free case, [4] the
// computed one, [2] the strands and [5] the end points. Kinds 1 and 6 reach the free case too, and
// kind 0 the computed one. Kind 7, used in several tests, lies beyond the table and takes no case.
constexpr uint32_t kFreeKind = 3, kComputedKind = 4, kStrandKind = 2, kEndPointKind = 5;
// SetUp stores this word at 0x44881c, and the first test expects it back as the first argument of
// the function lookup. It shows that the name is read from the image at run time.
constexpr uint32_t kUpdateEventName = 0x4E0A0600;
// Fields the update reads beyond the fixture's.
constexpr uint32_t kFullFactorByte = 1002, kExtraPointOn = 1112, kExtraExtent = 1116, kExtraOffset = 1128,
                   kFullRateFactor = 1164, kRate = 1168, kRateOptions = 1172, kFullRate = 1176, kSpeedLimits = 1324,
                   kSpeedLimitsOn = 1336, kDrag = 1340, kBounceSpinOn = 1396, kBounceSpin = 1400,
                   kTurnVelocity = 1448, kStartAgeSpan = 1456, kAcceleration = 1544, kCollision = 1556,
                   kExtentScale = 1560, kBounceBase = 1564, kBounceSpread = 1576, kZeroOnHit = 1600,
                   kEndPointCount = 1616, kAccumulator = 1916;
// The update's frame: locals above the four saved registers.
constexpr uint32_t kLocals = 0x300, kProcessedLocal = 0x08, kIndexLocal = 0x10, kExtraLocal = 0x1c,
                   kBoundActorLocal = 0x20, kOriginLocal = 0x30, kPointLocal = 0x40, kMarginLocal = 0x0c;

// A box in guest memory is the lower corner at +0, the upper at +12 and a validity byte at +24.
// While valid is false the corners still hold numbers, but AddPoint ignores them; Grown does not.
struct Box {
    V3 lo{}, hi{};
    bool valid = false;
};
Box BoxAt(uint32_t a) { return {Vec(a), Vec(a + 12), ReadGuestU8(a + 24) != 0}; }
// Writes a single byte for the validity, so the three bytes after it keep what they held. BoxAt
// takes any nonzero byte as valid.
void PutBox(uint32_t a, const Box& b) {
    Put(a, b.lo);
    Put(a + 12, b.hi);
    WriteGuestU8(a + 24, b.valid ? 1 : 0);
}
// The first point of an invalid box becomes both corners, whatever the corners held before; later
// points widen it axis by axis. Adding (1, 5, 0) and then (3, 2, 0) to an empty box gives (1, 2,
// 0) to (3, 5, 0).
void AddPoint(Box& b, const V3& p) {
    if (!b.valid) {
        b = {p, p, true};
        return;
    }
    for (int i = 0; i < 3; ++i) b.lo[i] = std::min(b.lo[i], p[i]), b.hi[i] = std::max(b.hi[i], p[i]);
}
// Moves each face out by w, with the sum formed in double and rounded once. The result is valid
// even when the input was not, which matters for strands without records: their box survives the
// closing stage as a real box around the origin instead of being replaced by the first corner.
Box Grown(const Box& b, float w) {
    Box g;
    for (int i = 0; i < 3; ++i) g.lo[i] = R(double(b.lo[i]) - w), g.hi[i] = R(double(b.hi[i]) + w);
    g.valid = true;
    return g;
}
// Corners are compared by their bits, so a last-digit rounding difference or a zero of the other
// sign fails, where a float comparison with a tolerance would pass.
void ExpectBox(const Box& got, const Box& want) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Bits(got.lo[i]), Bits(want.lo[i])) << "min " << i;
        EXPECT_EQ(Bits(got.hi[i]), Bits(want.hi[i])) << "max " << i;
    }
    EXPECT_EQ(got.valid, want.valid);
}
// Compares y with z first and then the winner with x, by signed value: (0.318762, 0.72919,
// -0.11738) gives 0.72919, and a large negative component never wins. The result is one of the
// stored f32 values, so nothing is rounded here.
float Max3(uint32_t a) {
    const float y = Float(ReadGuestU32(a + 4)), z = Float(ReadGuestU32(a + 8)), x = Float(ReadGuestU32(a));
    const float yz = y > z ? y : z;
    return x > yz ? x : yz;
}

// Base of the tests below. It puts fakes in place of the routine's callees, gives the actor a
// quiet default state, and holds the models from which a test works out its expected values before
// or after the run.
struct UpdateTest : SpawningTest {
    // The base set-up has to run first, since the lines after it write through actor, actor_vtable
    // and level_vtable, which nothing here creates.
    void SetUp() override {
        SpawningTest::SetUp();
        WriteFloat(0x22f334, kHitShare);
        WriteFloat(0x240334, kPushOff);
        WriteFloat(0x23d978, kMarginFactor);
        WriteFloat(0x23d298, kCornerHalf);
        // Builds the jump table at 0xc1e58, one word for each kind, so kind 3 finds its case at
        // 0xc1e64. A test may overwrite one entry afterwards to see what the dispatch does with
        // it.
        for (uint32_t k = 0; k < 7; ++k) WriteWords(0xc1e58 + 4 * k, {kCases[k]});
        WriteWords(0x44881c, {kUpdateEventName});
        FakeMany({
            {kExp, MathFake(kExp, [](double x) { return std::exp(x); })},
            {kPow, [this](GuestContext* c) {
                 // On entry esp points at the return address, so the two f32 arguments lie at +4
                 // and +8. The double result goes onto the FPU stack unrounded, and adding 4 to
                 // esp drops the return address alone: the caller removes the arguments.
                 const uint32_t x = ReadGuestU32(c->esp + 4), y = ReadGuestU32(c->esp + 8);
                 log.push_back({kPow, 0, {x, y}, ReadGuestU32(c->esp)});
                 FpuPush(c, std::pow(double(Float(x)), double(Float(y))));
                 c->esp += 4;
             }},
            {kRotatorMul, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // The receiver is three signed integers, a[0] the place for the result and a[1]
                 // the f32 factor. Products round to the nearest integer, ties to even in the
                 // default mode, so 5 times 0.5 gives 2. The free model repeats this formula and
                 // has to stay identical to it.
                 for (uint32_t i = 0; i < 3; ++i)
                     WriteGuestU32(a[0] + 4 * i, uint32_t(int32_t(std::nearbyint(
                                                     double(int32_t(ReadGuestU32(c->ecx + 4 * i))) * Float(a[1])))));
                 log.push_back({kRotatorMul, c->ecx, a, 0});
                 return a[0];
             })},
            // One stack word, not read, popped by the routine; eax = the box.
            {kBoxReset, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 // The reset zeroes the corners as well as the validity. The computed case later
                 // adds the location to these corners even when no record was boxed, so their
                 // zeros are part of the expected result.
                 PutBox(c->ecx, Box{});
                 log.push_back({kBoxReset, c->ecx, {}, 0});
                 return c->ecx;
             })},
            {kMirror, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // The vector is the receiver and the normal the second argument. Both are read in
                 // full before the result is written, so a result address equal to either operand
                 // still gives the right reflection.
                 Put(a[0], Mirror(Vec(c->ecx), Vec(a[1])));
                 log.push_back({kMirror, c->ecx, a, 0});
                 return a[0];
             })},
            {kEmit, Stdcall(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // The call is only recorded. No record is added to the pool, so the number of
                 // live records stays as the test set it, and the number pushed here is what the
                 // routine is expected to keep as its new accumulator.
                 log.push_back({kEmit, c->ecx, a, 0});
                 FpuPush(c, emit_result);
                 return 0u;
             })},
            {kLineClear, Stdcall(6, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 log.push_back({kLineClear, c->ecx, a, 0});
                 EXPECT_FALSE(clear_script.empty());
                 // A nonzero answer means the segment is clear and 0 that it is blocked. When the
                 // script has run out, the expectation above fails the test and the answer is
                 // clear, so the routine can still finish.
                 const uint32_t r = clear_script.empty() ? 1 : clear_script.front();
                 if (!clear_script.empty()) clear_script.pop_front();
                 return r;
             })},
        });
        // The re-initialise (+212): a new life of age t, fresh; the position of a record
        // (+236): a point from its age and index; the level's trace (+192): the scripted hits.
        WriteWords(actor_vtable + 212, {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       log.push_back({212, c->ecx, a, 0});
                       const uint32_t rec = Rec(c->ecx, a[0]);
                       WriteGuestU32(rec + kRecAge, a[1]);
                       // Bit 1 marks the record as fresh. Setting it here makes the routine treat
                       // a restarted record like a newly spawned one: it takes the age as its step
                       // and draws a start-age offset. AgeModel imitates this by setting its own
                       // fresh flag after a restart.
                       WriteGuestU32(rec + kRecFlags, ReadGuestU32(rec + kRecFlags) | 2);
                       return 0u;
                   }))});
        WriteWords(actor_vtable + 236, {FakeAt(Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       log.push_back({236, c->ecx, a, 0});
                       // The point depends on the age passed in, so a test that boxes
                       // ComputedPoint of the final age also proves that the routine asks for the
                       // position after ageing, restart and offset.
                       Put(a[0], ComputedPoint(Float(a[1]), a[2]));
                       return a[0];
                   }))});
        WriteWords(level_vtable + 192, {FakeAt(Stdcall(9, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       log.push_back({192, c->ecx, a, 0});
                       EXPECT_FALSE(hits.empty());
                       // A missing script entry and a scripted miss both answer 1 and leave the
                       // result block alone; the former also fails the test. A hit answers 0 after
                       // filling in location at +8, normal at +20 and time at +36.
                       if (hits.empty() || !hits.front()) {
                           if (!hits.empty()) hits.pop_front();
                           return 1u;
                       }
                       const Hit h = *hits.front();
                       hits.pop_front();
                       Put(a[0] + 8, h.location);
                       Put(a[0] + 20, h.normal);
                       SetF(a[0] + 36, h.time);
                       return 0u;
                   }))});
        Put(actor + kLocation, {1.37109375f, -2.61328125f, 0.83984375f});
        WriteWords(actor + kEmitterFlags, {0xFE00FE00});  // garbage beside the flags byte
        WriteWords(actor + kKind, {0xFEFEFE00 | kFreeKind});
        WriteWords(actor + kExtraPointOn, {0});
        WriteWords(actor + kRateOptions, {0xFEFEFE00});
        SetF(actor + kRate, kZero);  // no emission unless a test asks
        WriteWords(actor + kMaxCount, {8});
        SetF(actor + kDrag, 0.0f);
        // For the switches decided by bit 0, the default is a word with that bit clear and garbage
        // in the higher bits. Code that tested the whole word or byte would find them on, and
        // tests that expect the feature to be off would fail.
        WriteWords(actor + kSpeedLimitsOn, {0xFEFEFE00});
        WriteWords(actor + kRadiusClamp, {0xFEFEFE00});
        WriteWords(actor + kCollision, {0});
        WriteWords(actor + kTurnVelocity, {0xFEFEFE00});
        WriteWords(actor + kBounceSpinOn, {0xFEFEFE00});
        WriteWords(actor + kZeroOnHit, {0xFEFEFE00});
        WriteWords(actor + kChild, {0});
        // The two ends are given with the larger first. Every fresh record gets an offset drawn
        // from this span, so the models must take one value for each such record, in the records'
        // order.
        SetF(actor + kStartAgeSpan, 0.0317f);
        SetF(actor + kStartAgeSpan + 4, -0.0129f);
        // The image's kZero, not 0.0f, is the value that counts as no drift: the model compares
        // each component with it for inequality, so a plain 0 here would turn the drift on.
        Put(actor + kAddedVelocity, {kZero, kZero, kZero});
        // A valid box of known size is there from the start. Cases that do not reset the box must
        // keep it, and the tests can tell that from a box rebuilt out of points.
        PutBox(actor + kBounds, {{-9.5f, -9.25f, -9.125f}, {9.5f, 9.25f, 9.125f}, true});
        Garble();
    }

    // ---- models ----
    static V3 Mirror(const V3& v, const V3& n) {
        // Reflects v about the plane with normal n, as v - 2(v·n)n: for v = (1, -2, 0) and n = (0,
        // 1, 0) the product is -2 and the result (1, 2, 0). The sum is formed as x plus y, then z,
        // because another order could change the last bit.
        const double d = (double(v[0]) * n[0] + double(v[1]) * n[1]) + double(v[2]) * n[2];
        return {R(v[0] - 2 * d * n[0]), R(v[1] - 2 * d * n[1]), R(v[2] - 2 * d * n[2])};
    }
    // Each component mixes age and index differently, so a wrong age, a wrong index or swapped
    // components give another point. Age 1 and index 2 give about (3.618, 0.38, -0.456).
    static V3 ComputedPoint(float age, uint32_t index) {
        return {R(age * 1.6180339887 + index), R(age - 0.31 * index), R(age * index * 0.2718281828 - 1.0)};
    }
    // One scripted answer of the level's trace; an empty optional in the queue stands for a miss.
    // The time is a share of the move, from which the model derives the age of a child particle
    // spawned at the hit.
    struct Hit {
        V3 location, normal;
        float time;
    };
    // Calls the routine with the actor as its receiver and dt passed as the bits of an f32, the
    // single stack argument.
    uint32_t Run(float dt) { return CallThiscall(kUpdate, actor, {Bits(dt)}); }
    // The closing stage on a box.
    Box Closing(Box b, uint32_t processed, bool* emptied = nullptr) {
        // The order is fixed: the extra point is added and the whole box grown by the largest
        // extra extent, and only then do the two corners around the location go in, so these are
        // not grown. A box that comes in invalid is therefore replaced by the first of those
        // points.
        const V3 loc = Vec(actor + kLocation);
        if (ReadGuestU32(actor + kExtraPointOn) != 0) {
            AddPoint(b, Add(Vec(actor + kExtraOffset), loc));
            b = Grown(b, Max3(actor + kExtraExtent));
        }
        AddPoint(b, {R(double(loc[0]) + kCornerHalf), R(double(loc[1]) + kCornerHalf), R(double(loc[2]) + kCornerHalf)});
        AddPoint(b, {R(double(loc[0]) - kCornerHalf), R(double(loc[1]) - kCornerHalf), R(double(loc[2]) - kCornerHalf)});
        // This is decided last and overrides everything above: with 0x40 set and nothing
        // processed, the box is the reset one even though the corners were just added. The tests
        // also expect the live count to become 0 in that situation.
        const bool empty = (ReadGuestU8(actor + kEmitterFlags) & 0x40) != 0 && processed == 0;
        if (emptied) *emptied = empty;
        if (empty) b = Box{};
        return b;
    }
    // The age step of one record as the fakes answer it: whether it was processed, the
    // step, and the +212 call's t when one is made.
    struct Aged {
        // When processed is false the other two members carry no meaning. The step is the time the
        // record moves for in this update, which differs from dt for a fresh or restarted record.
        bool processed;
        float step;
        std::optional<float> restart;
    };
    // Writes the new age into rec but leaves the flags alone, so tests pass a scratch copy to keep
    // the real record untouched for the routine. A draw is taken for fresh and restarted records
    // only; calling it in another order than the records' would hand the offsets to the wrong
    // ones.
    Aged AgeModel(uint32_t rec, float dt, Draws& d, bool with_offset = true) {
        const uint32_t flags = ReadGuestU32(rec + kRecFlags);
        // A record with bit 0 set is inactive, but it is passed over only when the emitter also
        // has 0x40. Without that flag it ages and moves like any other.
        if ((ReadGuestU8(actor + kEmitterFlags) & 0x40) && (flags & 1)) return {false, 0, {}};
        float age = Float(ReadGuestU32(rec + kRecAge));
        // A fresh record skips the addition of dt in this update, since its age already says how
        // long it has lived.
        bool fresh = flags & 2;
        if (!fresh) age = R(double(age) + dt);
        const float lifetime = Float(ReadGuestU32(actor + kLifetime));
        Aged out{true, dt, {}};
        // The comparison is strict, so a record exactly as old as the lifetime lives on. With age
        // and lifetime both 2.25 and the record fresh, nothing restarts.
        if (age > lifetime) {
            float t = R(double(age) - lifetime);
            // Repeats the subtraction until the rest fits in one lifetime: 6.75 with lifetime 2.25
            // gives 4.5, then 2.25, and stops there instead of at 0. The second condition ends the
            // loop when the subtraction no longer changes the f32, as with 3e12 and lifetime 1,
            // where neighbouring floats lie 262144 apart. A lifetime not above kZero gets the
            // first subtraction alone.
            if (lifetime > kZero)
                while (t > lifetime && R(double(t) - lifetime) != t) t = R(double(t) - lifetime);
            out.restart = t;
            age = t;
            fresh = true;
        }
        // The step is taken before the offset is added: a fresh record of age 1.125 moves for
        // 1.125 while its stored age becomes 1.125 plus the draw. A restarted record moves for its
        // new age t in the same way, not for dt.
        if (fresh && with_offset) {
            out.step = age;
            age = R(age + d.Span(actor + kStartAgeSpan));
        }
        SetF(rec + kRecAge, age);
        return out;
    }

    // Answers for the level's trace, taken from the front in the order the routine asks. Leftover
    // entries are harmless in themselves, but the random test compares their number with the
    // model's to catch a missing or an extra trace.
    std::deque<std::optional<Hit>> hits;
    std::deque<uint32_t> clear_script;
    // More digits than an f32 can hold, so the stored accumulator shows whether the returned value
    // was rounded on storing.
    double emit_result = 0.71828182845904512;
};

// ---- frame: event, emission, damping, dispatch ----

TEST_F(UpdateTest, TheEventGetsDtAndTheEmissionRateFollowsTheCountAndOptions) {
    // Each row gives the fill of the pool, the rate settings and the expected outcome. The stop
    // column is the last argument of the emission call, and the rows set it when the pool is below
    // its maximum and the full-rate factor equals kZero.
    struct Row {
        uint32_t count, max, options;
        float rate, full_factor;
        bool emits, stop;
        float lifetime = 3.31725407f;
    } rows[] = {
        {3, 8, 0xFEFEFE00, 2.71931362f, 0.5f, true, false},   // +1168
        {3, 8, 0xFEFEFE01, 0.0f, 0.5f, true, false},          // max / lifetime
        {3, 8, 0xFEFEFE00, 2.71931362f, kZero, true, true},   // stops at the end of the ring
        {8, 8, 0xFEFEFE00, 2.71931362f, 0.613102913f, true, false},  // the full ring's product
        {9, 8, 0xFEFEFE01, 2.71931362f, 0.0f, false, false},   // a full ring with a factor of 0: nothing
        {8, 8, 0xFEFEFE00, 2.71931362f, kZero, true, false},  // a full ring with a factor of z: no stop
        {3, 8, 0xFEFEFE00, kZero, 0.5f, false, false},          // a rate of z emits nothing
        // The rate is stored nowhere before its test: max / lifetime a hair above z emits,
        // though it rounds to z as the pushed argument.
        {3, 8, 0xFEFEFE01, 0.0f, 0.5f, true, false, 1093.3343505859375f},
    };
    for (const Row& row : rows) {
        log.clear();
        event_blocks.clear();
        Pool(actor, 8, row.count);
        WriteWords(actor + kLive, {row.count});
        WriteWords(actor + kMaxCount, {row.max});
        WriteWords(actor + kRateOptions, {row.options});
        SetF(actor + kRate, row.rate);
        SetF(actor + kLifetime, row.lifetime);
        SetF(actor + kFullRateFactor, row.full_factor);
        SetF(actor + kFullRate, 1.91273427f);
        WriteGuestU8(actor + kFullFactorByte, 0xB7);
        SetF(actor + kAccumulator, 0.412345678f);
        // A kind outside the table keeps the rest of the update away from the records, so the row
        // with 9 live records in a pool of 8 exercises the emission without a walk past the pool's
        // end.
        WriteWords(actor + kKind, {0xFEFEFE07});  // no case
        const float dt = 0.0337519646f;
        Run(dt);
        ASSERT_GE(Calls(4).size(), 1u);
        EXPECT_EQ(Calls(4)[0].args[0], kEventFunction ^ actor);
        EXPECT_EQ(event_blocks[0][0], Bits(dt));
        EXPECT_EQ(Calls(kFindFunction)[0].args, (std::vector<uint32_t>{kUpdateEventName, 0}));
        const auto emits = Calls(kEmit);
        ASSERT_EQ(emits.size(), row.emits ? 1u : 0u) << row.count;
        // Without an emission the accumulator must keep its bits: the fraction carried between
        // frames is not cleared and the unused emit_result does not reach it.
        if (!row.emits) {
            EXPECT_EQ(Fd(actor + kAccumulator), 0.412345678f);
            continue;
        }
        // Below the maximum the rate is either the field or, with option bit 0, the maximum over
        // the lifetime: 8 / 3.31725407, about 2.4116. At or above the maximum it is the byte
        // scaled by kByteScale, times the full rate, times its factor, formed in double and
        // rounded once.
        const float rate = row.count < row.max
                               ? ((row.options & 1) ? R(double(int32_t(row.max)) / row.lifetime) : row.rate)
                               : R(((double(0xB7) * kByteScale) * 1.91273427f) * row.full_factor);
        // The emission receives the accumulator from the previous frame first, then the rate, dt
        // and the stop flag. What it returns replaces the accumulator; it is not added to it.
        EXPECT_EQ(emits[0].args, (std::vector<uint32_t>{Bits(0.412345678f), Bits(rate), Bits(dt), row.stop ? 1u : 0u}));
        EXPECT_EQ(ReadGuestU32(actor + kAccumulator), Bits(R(emit_result)));
    }
}

TEST_F(UpdateTest, AKindAboveSixKeepsTheBoxAndTheClosingStageGrowsIt) {
    Pool(actor, 2, 2);
    WriteWords(actor + kKind, {0xFEFEFE07});
    for (uint32_t extra : {0u, 1u, 0x100u}) {  // the whole word counts
        WriteWords(actor + kExtraPointOn, {extra});
        Put(actor + kExtraOffset, {12.7109375f, -10.40625f, 13.2265625f});  // outside the box on every axis
        Put(actor + kExtraExtent, {0.318762f, 0.72919f, -0.11738f});
        // Read anew in each pass, because a kind without a case never resets the box and the
        // growth of one pass is the starting box of the next.
        const Box before = BoxAt(actor + kBounds);
        Run(0.0213f);
        ExpectBox(BoxAt(actor + kBounds), Closing(before, 0));
        EXPECT_TRUE(Calls(kBoxReset).empty());
        EXPECT_TRUE(Calls(212).empty());
        log.clear();
    }
    // With 0x40 the unprocessed update empties the set.
    WriteWords(actor + kEmitterFlags, {0xFE00FE40});
    // The kind processes no records, so the count stays 0 although two are live. With 0x40 set
    // that is enough to drop both records and leave the reset box.
    Run(0.0213f);
    ExpectBox(BoxAt(actor + kBounds), Box{});
    EXPECT_EQ(ReadGuestU32(actor + kLive), 0u);
}

TEST_F(UpdateTest, ACorruptedCaseEntryStopsNamingTheTableJump) {
    Pool(actor, 1, 1);
    // An entry one byte into the free case is no known target. The dispatch has to stop and report
    // both the jump's address and the bad target, instead of running on from the middle of an
    // instruction.
    WriteWords(0xc1e58 + 4 * kFreeKind, {kFreeCase + 1});
    EXPECT_DEATH(Run(0.01f), "jump table at 000C0739 went to unknown target 000C0741");
}

// ---- the age step, through the computed-position case ----

TEST_F(UpdateTest, TheComputedCaseAgesRestartsAndBoxesTheRecords) {
    // Each row is one path through the age step; the name appears in the failure message. The rows
    // are applied to three records at once, with the same flags and slightly rising ages.
    struct Row {
        const char* what;
        float age, lifetime;
        uint32_t flags;
        uint8_t emitter_flags;
    } rows[] = {
        {"below the lifetime", 0.5f, 2.25f, 0, 0},
        {"equal to the lifetime (fresh)", 2.25f, 2.25f, 2, 0},
        {"several lifetimes", 11.3719f, 2.25f, 0, 0},
        {"whole lifetimes over: restarts at the lifetime", 6.75f, 2.25f, 2, 0},
        {"just above", 2.2499f, 2.25f, 0, 0},
        {"fresh: not aged, an offset drawn", 1.125f, 2.25f, 2, 0},
        {"fresh and beyond the lifetime", 7.75f, 2.25f, 2, 0},
        {"inactive, 0x40 clear: aged", 0.75f, 2.25f, 1, 0},
        {"inactive, 0x40 set: skipped", 0.75f, 2.25f, 1, 0x40},
        {"a lifetime of 0 ends the reduction", 3.5f, 0.0f, 0, 0},
        {"a lifetime below z ends it", 3.5f, kZero * 0.5f, 0, 0},
        {"a huge age ends it", 3.0e12f, 1.0f, 0, 0},
        {"a negative lifetime", 0.25f, -1.5f, 0, 0},
    };
    const float dt = 0.0415f;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        log.clear();
        Pool(actor, 3, 3);
        WriteWords(actor + kKind, {0xFEFEFE00 | kComputedKind});
        WriteWords(actor + kEmitterFlags, {0xFE00FE20u | row.emitter_flags});
        SetF(actor + kLifetime, row.lifetime);
        for (uint32_t i = 0; i < 3; ++i) {
            const uint32_t rec = Rec(actor, i);
            // The ages rise by 0.0625 so that one row can straddle a limit. In the row equal to
            // the lifetime they are 2.25, 2.3125 and 2.375: the first record lives on, the other
            // two restart at 0.0625 and 0.125.
            SetF(rec + kRecAge, row.age + 0.0625f * i);
            WriteWords(rec + kRecFlags, {0xA0u | row.flags});
        }
        Draws d = Script(3);
        std::vector<Aged> aged;
        std::vector<float> want_ages;
        for (uint32_t i = 0; i < 3; ++i) {
            const uint32_t scratch = AllocData(96);
            // A record is 24 words. The model ages this copy before the run, so the routine still
            // finds the original age and flags.
            CopyWordsTo(scratch, Rec(actor, i), 24);
            aged.push_back(AgeModel(scratch, dt, d));
            want_ages.push_back(Fd(scratch + kRecAge));
        }
        script.assign(d.values.begin(), d.values.end());
        Run(dt);
        const V3 origin = Vec(actor + kLocation);
        Box want;
        std::vector<std::vector<uint32_t>> restarts;
        uint32_t processed = 0;
        for (uint32_t i = 0; i < 3; ++i) {
            if (!aged[i].processed) {
                // A skipped record keeps its age to the bit, and it is neither restarted nor asked
                // for a position, so it adds nothing to the expected box.
                EXPECT_EQ(ReadGuestU32(Rec(actor, i) + kRecAge), Bits(row.age + 0.0625f * i));
                continue;
            }
            ++processed;
            if (aged[i].restart) restarts.push_back({i, Bits(*aged[i].restart)});
            EXPECT_EQ(ReadGuestU32(Rec(actor, i) + kRecAge), Bits(want_ages[i])) << i;
            // The fresh bit has to be gone after every processed record, including restarted ones,
            // where the +212 fake has just set it. If it stayed, the record would not age in the
            // next update.
            EXPECT_EQ(ReadGuestU32(Rec(actor, i) + kRecFlags) & 2, 0u);
            AddPoint(want, ComputedPoint(want_ages[i], i));
        }
        std::vector<std::vector<uint32_t>> got;
        for (const Call& c : Calls(212)) got.push_back(c.args);
        EXPECT_EQ(got, restarts);
        for (const auto& r : restarts) {
            const float t = Float(r[1]);
            // The restart age lies above 0 and at most at the lifetime. The check is left out
            // where the reduction ends early: for lifetimes not above kZero and for the huge age.
            if (row.lifetime > kZero && row.age < 1e6f) EXPECT_TRUE(t > 0 && t <= row.lifetime) << t;
        }
        // The points are boxed first and the box is then moved by the location, each face with one
        // rounding. Adding the location to each point before boxing would be a different formula
        // from the one the routine is held to.
        for (int k = 0; k < 3; ++k) {
            want.lo[k] = R(double(want.lo[k]) + origin[k]);
            want.hi[k] = R(double(want.hi[k]) + origin[k]);
        }
        ExpectBox(BoxAt(actor + kBounds), Closing(want, processed));
    }
}

TEST_F(UpdateTest, TheComputedCaseWithNoRecordsBoxesTheMovedResetValue) {
    // The count is signed: with -3 the loop must not run at all. Read as unsigned, it would be a
    // walk through billions of records.
    for (int32_t count : {0, -3}) {
        Pool(actor, 2, 0);
        WriteWords(actor + kLive, {uint32_t(count)});
        WriteWords(actor + kKind, {0xFEFEFE00 | kComputedKind});
        WriteWords(actor + kEmitterFlags, {0xFE00FE20});
        log.clear();
        Run(0.02f);
        EXPECT_TRUE(Calls(236).empty());
        const V3 o = Vec(actor + kLocation);
        // The zero corners of the reset box plus the location, still invalid. The closing stage
        // then replaces it by the first corner, so the result is just the small cube around the
        // location.
        Box moved{o, o, false};
        ExpectBox(BoxAt(actor + kBounds), Closing(moved, 0));
    }
}

// ---- the free-particle case against its model ----

struct FreeTest : UpdateTest {
    // A copy of one 96-byte record, taken before the run as the model's input and compared
    // afterwards. The integers in rot are turn rates, and scaled is the extent a trace uses after
    // multiplication by the extent scale.
    struct Record {
        V3 pos, prev, vel, size;
        float age;
        std::array<uint32_t, 3> rot;
        V3 spin;
        uint32_t hits;
        V3 scaled;
        uint32_t flags;
    };
    static Record Read(uint32_t r) {
        Record x;
        x.pos = Vec(r);
        x.prev = Vec(r + 12);
        x.vel = Vec(r + 24);
        x.size = Vec(r + 36);
        x.age = Float(ReadGuestU32(r + 48));
        x.rot = {ReadGuestU32(r + 52), ReadGuestU32(r + 56), ReadGuestU32(r + 60)};
        x.spin = Vec(r + 64);
        x.hits = ReadGuestU32(r + 76);
        x.scaled = Vec(r + 80);
        x.flags = ReadGuestU32(r + 92);
        return x;
    }
    // Compares the fields the model computes, floats by their bits. The turn rates and the scaled
    // extent are inputs to the step, so they are not part of the comparison.
    void ExpectRecord(uint32_t r, const Record& w) {
        const Record g = Read(r);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(Bits(g.pos[i]), Bits(w.pos[i])) << "position " << i;
            EXPECT_EQ(Bits(g.prev[i]), Bits(w.prev[i])) << "previous " << i;
            EXPECT_EQ(Bits(g.vel[i]), Bits(w.vel[i])) << "velocity " << i;
            EXPECT_EQ(Bits(g.size[i]), Bits(w.size[i])) << "size " << i;
            EXPECT_EQ(Bits(g.spin[i]), Bits(w.spin[i])) << "spin " << i;
        }
        EXPECT_EQ(Bits(g.age), Bits(w.age));
        EXPECT_EQ(g.hits, w.hits);
        EXPECT_EQ(g.flags, w.flags);
    }
    // One record's free step as the routine takes it; hits and clear results taken from copies
    // of the scripts; child spawns counted.
    struct Settings {
        uint8_t flags;
        bool turn_velocity, bounce_spin, zero_on_hit, limits, distance, child_blocked;
        uint32_t collision, shape;
    };
    // Works through one record in the routine's order and returns its new state. The settings come
    // from guest memory, so it must run before the update. Draws, trace answers and clear answers
    // are consumed through the references, so records have to be passed in pool order; the box and
    // the child ages accumulate across the calls.
    Record Model(uint32_t i, Record r, float dt, float damping, Draws& d, std::deque<std::optional<Hit>>& hs,
                 std::deque<uint32_t>& clears, Box& box, std::vector<float>& child_ages, uint32_t child) {
        const uint32_t a = actor;
        const V3 loc = Vec(a + kLocation), acc = Vec(a + kAcceleration), drift = Vec(a + kAddedVelocity);
        const uint8_t flags = ReadGuestU8(a + kEmitterFlags);
        // One component other than kZero is enough, and then all three are applied, including
        // those that equal kZero.
        const bool drift_on = drift[0] != kZero || drift[1] != kZero || drift[2] != kZero;
        // Age step.
        const uint32_t scratch = AllocData(96);
        SetF(scratch + kRecAge, r.age);
        WriteGuestU32(scratch + kRecFlags, r.flags);
        const Aged aged = AgeModel(scratch, dt, d);
        // A skipped record returns exactly as it came: its previous position is not refreshed, no
        // draw or trace is consumed and no point reaches the box.
        if (!aged.processed) return r;
        r.age = Fd(scratch + kRecAge);
        r.flags &= ~2u;
        const float step = aged.step;
        // Without any turn rate the whole block is skipped, so the position avoids the subtraction
        // and addition of the location and the rounding these bring.
        if (r.rot[0] | r.rot[1] | r.rot[2]) {
            std::array<uint32_t, 3> scaled;
            // The turn for this step is the rate times the step, rounded to whole units: a rate of
            // 10000 over 0.25 gives 2500. A fresh record turns by its whole age's worth at once.
            for (int k = 0; k < 3; ++k) scaled[k] = uint32_t(int32_t(std::nearbyint(double(int32_t(r.rot[k])) * step)));
            const Frame g = Rotated(kIdentity, scaled);
            // With 0x20 positions are relative to the emitter, so turning about the origin is
            // turning about the emitter. Otherwise the location has to be taken off first and put
            // back after the turn.
            if (flags & 0x20)
                r.pos = Turn(g, r.pos);
            else
                r.pos = Add(loc, Turn(g, Sub(r.pos, loc)));
            if (ReadGuestU8(a + kTurnVelocity) & 1) r.vel = Turn(g, r.vel);
        }
        // The acceleration is added before the damping, so the damping weakens both: v = 2, a = 4,
        // step 0.25 and damping 0.5 give (2 + 1) * 0.5 = 1.5. The move below uses this new
        // velocity, not the one the record came with.
        for (int k = 0; k < 3; ++k) r.vel[k] = R((double(r.vel[k]) + double(acc[k]) * step) * damping);
        // Saved after the turn and before the move, so a trace from prev to pos covers the
        // straight move alone and not the arc of the turn.
        r.prev = r.pos;
        if (flags & 1) {
            const V3 origin = (flags & 0x20) ? loc : V3{0, 0, 0};
            // The offset from the emitter before any drift is applied. The location is added and
            // subtracted even for local positions, because each step rounds and the final bits
            // depend on it.
            V3 dd = Sub(Add(r.pos, origin), loc);
            if (drift_on) {
                // The drift shifts the position for this step, while the offset is reduced by the
                // drift over the whole age. The direction thus points from the emitter to where
                // the record would be without drift. z needs no such correction, as it is set to 0
                // next.
                for (int k = 0; k < 3; ++k) r.pos[k] = R(r.pos[k] + double(drift[k]) * step);
                dd[0] = R(dd[0] - double(drift[0]) * r.age);
                dd[1] = R(dd[1] - double(drift[1]) * r.age);
            }
            dd[2] = 0;
            // Normalised twice, as the result of the first pass need not have a length of exactly
            // 1 and the second can still change the last bits. A zero offset gives a zero
            // direction.
            const V3 n = Normalized(Normalized(dd));
            // Builds axes out of the horizontal direction: for a record on the positive x axis, n
            // = (1, 0, 0), they equal the identity's and the velocity is used as it is. The third
            // axis is left alone, so vertical motion does not depend on the direction.
            Frame kf = kIdentity;
            kf[3] = n[0], kf[4] = -n[1], kf[5] = n[2], kf[6] = n[1], kf[7] = n[0], kf[8] = 0;
            const V3 u = Turn(kf, r.vel);
            // Only the displacement is turned. The stored velocity keeps its unturned value, so it
            // can be turned afresh by the new direction in the next frame.
            for (int k = 0; k < 3; ++k) r.pos[k] = R(r.pos[k] + double(u[k]) * step);
        } else {
            for (int k = 0; k < 3; ++k) r.pos[k] = R(r.pos[k] + double(r.vel[k]) * step);
        }
        // The point enters the box here, before collision and the distance rule. A record that is
        // set back onto a surface or clamped to a radius below is still boxed at the place its
        // free move reached.
        AddPoint(box, (flags & 0x20) ? Add(r.pos, loc) : r.pos);
        const uint32_t collision = ReadGuestU32(a + kCollision);
        // A child emitter takes part if there is one and bit 0 of its byte at +392 is clear. With
        // the bit set the collision is handled as usual, but nothing is spawned and none of the
        // child's draws are consumed.
        const bool child_takes = child != 0 && (ReadGuestU8(child + 392) & 1) == 0;
        // Uses the frame's dt, not the record's step, even for a fresh record: the later in the
        // move the hit came, the younger the child starts.
        auto child_age = [&](float time) { return R(double(dt) * (double(kUnit) - time)); };
        // Bit 0 comes first, so a mode of 3 behaves like 1 and makes the swept trace. The segment
        // test below is reached only with bit 1 alone.
        if (collision & 1) {
            const std::optional<Hit> h = hs.front();
            hs.pop_front();
            if (h) {
                // Takes back a share of the velocity the acceleration added in this step, without
                // the damping, and does so before the reflection. After it the correction would
                // act on the mirrored direction.
                for (int k = 0; k < 3; ++k) r.vel[k] = R(r.vel[k] - double(kHitShare) * (double(acc[k]) * step));
                r.vel = Mirror(r.vel, h->normal);
                // The spread values are drawn at every hit, before any of the child's draws.
                // Swapping the two would shift each later value in the script.
                const V3 f = d.Span3(a + kBounceSpread);
                const V3 base = Vec(a + kBounceBase);
                // Each axis has its own bounce factor, the base plus the drawn spread, applied to
                // the velocity after the reflection.
                for (int k = 0; k < 3; ++k) r.vel[k] = R(r.vel[k] * (double(base[k]) + f[k]));
                if (ReadGuestU8(a + kBounceSpinOn) & 1) {
                    const V3 s = Vec(a + kBounceSpin);
                    for (int k = 0; k < 3; ++k) r.spin[k] = R(double(r.spin[k]) * s[k]);
                }
                // The record is placed a little off the surface along its normal: a hit at height
                // 1 with an upward normal gives about 1.01213. The previous position is set to the
                // same point, so the path into the surface is not kept.
                for (int k = 0; k < 3; ++k) r.pos[k] = R(h->location[k] + double(kPushOff) * h->normal[k]);
                r.prev = r.pos;
                ++r.hits;
                if (child_takes) {
                    child_ages.push_back(child_age(h->time));
                    for (int k = 0; k < 10; ++k) d.Take();  // the child's size, rotation and velocity draws
                }
                if (ReadGuestU8(a + kZeroOnHit) & 1) r.size = {0, 0, 0};
            }
        } else if ((collision & 2) && r.hits == 0) {
            // This test is made while the hit count is 0. An answer of 0 means blocked; it raises
            // the count but changes neither position nor velocity, so the record passes through
            // and is not tested again until its count is reset.
            const uint32_t clear = clears.front();
            clears.pop_front();
            if (clear == 0) {
                ++r.hits;
                if (child_takes) {
                    // The segment test gives no time of impact, so a full trace follows, and only
                    // if a child can take the particle. Should that trace miss, no child is
                    // spawned although the hit has been counted.
                    const std::optional<Hit> h = hs.front();
                    hs.pop_front();
                    if (h) {
                        child_ages.push_back(child_age(h->time));
                        for (int k = 0; k < 10; ++k) d.Take();
                    }
                }
                if (ReadGuestU8(a + kZeroOnHit) & 1) r.size = {0, 0, 0};
            }
        }
        if (ReadGuestU8(a + kSpeedLimitsOn) & 1) {
            const V3 lim = Vec(a + kSpeedLimits);
            for (int k = 0; k < 3; ++k) {
                // A limit equal to kZero leaves its axis free. This comes after the bounce, so the
                // limits also hold for velocities that a bounce factor above 1 has raised.
                if (lim[k] == kZero) continue;
                const float v = r.vel[k];
                // Clamps to the range from minus the limit to the limit and keeps the sign: -3
                // under a limit of 2 becomes -2.
                r.vel[k] = v < -lim[k] ? -lim[k] : (v < lim[k] ? v : lim[k]);
            }
        }
        if (ReadGuestU8(a + kRadiusClamp) & 1) {
            float lo = Float(ReadGuestU32(a + kRadiusMin)), hi = Float(ReadGuestU32(a + kRadiusMax));
            // The two radii may be given in either order; without the swap the comparison below
            // would pull every record to one of them.
            if (lo > hi) std::swap(lo, hi);
            // Shape 1 measures the distance in space. The others measure it in the horizontal
            // plane, which needs z cleared both here in the offset and again when the new position
            // is set.
            const bool planar = ReadGuestU8(a + kSpawnShape) != 1;
            const V3 c = (flags & 0x20) ? V3{0, 0, 0} : loc;
            V3 dd = Sub(r.pos, c);
            if (planar) dd[2] = 0;
            // The root is stored nowhere: x87 precision (its argument is pushed as f32).
            const double len = std::sqrt(double(R((double(dd[0]) * dd[0] + double(dd[1]) * dd[1]) + double(dd[2]) * dd[2])));
            const double q = len < lo ? lo : (len < hi ? len : hi);
            // A record within the radii keeps its position bit for bit. Recomputing it from
            // direction and length would already change the last digits.
            if (q != len) {
                const V3 n = Normalized(dd);
                V3 p;
                for (int k = 0; k < 3; ++k) p[k] = R(c[k] + double(n[k]) * q);
                // The direction has no z in planar mode, so the formula gave the centre's height;
                // the record's own height is put back.
                if (planar) p[2] = r.pos[2];
                r.pos = p;
            }
        }
        return r;
    }
};

TEST_F(FreeTest, RandomRecordsMoveAsTheModelSays) {
    // A second emitter that receives the particles spawned at hits. Its pool of 64 leaves ample
    // room, since it starts empty in each trial only as far as its own settings say, and at most
    // four records can spawn into it per trial.
    const uint32_t child = NewActor();
    WriteWords(child + kPool, {AllocData(96 * 64), 64, 64});
    WriteWords(child + kLive, {0});
    WriteWords(child + kMaxCount, {64});
    WriteWords(child + 1972, {0});
    WriteWords(child + kBounds + 24, {0});
    for (int trial = 0; trial < 400; ++trial) {
        SCOPED_TRACE(trial);
        // The settings below are chosen by different remainders and bits of the trial number, so
        // the features meet in many combinations while a failing trial can be repeated from its
        // number.
        log.clear();
        event_blocks.clear();
        RandomSettings(actor);
        RandomSettings(child);
        const uint32_t n = 1 + trial % 4;
        Pool(actor, n, n);
        WriteWords(actor + kKind, {0xFEFEFE00 | kFreeKind});
        // Bit 0 is the radial mode, 0x20 local positions and 0x40 the skipping of inactive
        // records. Trial 3 has all of them: 1 from its lowest bit, 0x20 from the next and 0x40
        // because 3 % 7 is 3, together 0x61.
        const uint8_t flags = uint8_t((trial & 1) | ((trial >> 1 & 1) << 5) | ((trial % 7 == 3) << 6));
        WriteWords(actor + kEmitterFlags, {0xFE00FE00u | flags});
        // Every fifth trial sets the drag to kZero exactly. That must give a damping factor of 1
        // without the exponential, as the expression for damping further down has it.
        SetF(actor + kDrag, trial % 5 == 0 ? kZero : RandomFloat(0.05f, 3.0f));
        Put(actor + kAcceleration, RandomV3(-4, 4));
        V3 drift = trial % 3 == 0 ? V3{kZero, kZero, kZero} : RandomV3(-1, 1);
        if (trial % 9 == 4 || trial % 9 == 5 || trial % 9 == 7) {  // one component alone turns the drift on
            const int alone = trial % 9 == 4 ? 0 : trial % 9 == 5 ? 1 : 2;
            for (int k = 0; k < 3; ++k)
                if (k != alone) drift[k] = kZero;
        }
        Put(actor + kAddedVelocity, drift);
        WriteWords(actor + kTurnVelocity, {0xFEFEFE00u | (trial >> 2 & 1)});
        WriteWords(actor + kBounceSpinOn, {0xFEFEFE00u | (trial >> 3 & 1)});
        WriteWords(actor + kZeroOnHit, {0xFEFEFE00u | (trial >> 4 & 1)});
        Put(actor + kBounceSpin, RandomV3(-1.5f, 1.5f));
        Put(actor + kBounceBase, RandomV3(0.2f, 1.2f));
        for (uint32_t k = 0; k < 3; ++k) {
            SetF(actor + kBounceSpread + 8 * k, RandomFloat(-0.3f, 0.3f));
            SetF(actor + kBounceSpread + 8 * k + 4, RandomFloat(-0.3f, 0.3f));
        }
        // Modes 0 to 3 in turn, with garbage in the bits above the two that count. Mode 3 checks
        // that the swept trace takes precedence over the segment test.
        const uint32_t collision = std::array<uint32_t, 4>{0, 1, 2, 3}[trial % 4];
        WriteWords(actor + kCollision, {collision | 0xF0});
        SetF(actor + kExtentScale, RandomFloat(0.2f, 2.0f));
        WriteWords(actor + kChild, {trial % 6 == 1 ? 0u : child});
        // Bit 0 blocks the child in every fifth trial; the set bits above it must not.
        WriteGuestU8(child + 392, uint8_t(0xF0 | (trial % 5 == 2)));
        WriteWords(actor + kSpeedLimitsOn, {0xFEFEFEFEu | (trial >> 5 & 1)});  // bit 0 alone decides
        V3 limits = RandomV3(0.1f, 2.0f);
        // In these trials the index is 1, so the y limit alone is switched off while x and z stay
        // limited.
        if (trial % 3 == 1) limits[trial % 3] = kZero;
        Put(actor + kSpeedLimits, limits);
        WriteWords(actor + kRadiusClamp, {0xFEFEFEFEu | (trial >> 6 & 1)});
        SetF(actor + kRadiusMin, RandomFloat(0.5f, 4.0f));
        SetF(actor + kRadiusMax, RandomFloat(0.5f, 4.0f));
        WriteGuestU8(actor + kSpawnShape, uint8_t(trial % 3));
        SetF(actor + kLifetime, RandomFloat(0.3f, 2.0f));
        const float dt = RandomFloat(0.01f, 0.4f);
        std::vector<Record> before;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t r = Rec(actor, i);
            Put(r, RandomV3(-5, 5));
            Put(r + 24, RandomV3(-3, 3));
            Put(r + 36, RandomV3(0.1f, 1));
            // Ages reach 2.5 while lifetimes lie between 0.3 and 2, so some records restart, a few
            // of them after several subtractions.
            SetF(r + 48, RandomFloat(0, 2.5f));
            for (uint32_t k = 0; k < 3; ++k)
                WriteGuestU32(r + 52 + 4 * k, (trial + i) % 4 == 0 ? 0u : uint32_t(std::uniform_int_distribution<int>(-40000, 40000)(rng)));
            // A rate in one word alone still turns the record.
            if ((trial + i) % 8 == 2)
                for (uint32_t k = 0; k < 3; ++k)
                    if (k != (trial / 8 + i) % 3) WriteGuestU32(r + 52 + 4 * k, 0);
            Put(r + 64, RandomV3(-2, 2));
            // A count of 2 marks a record that has been hit before. In mode 2 it must make no
            // segment test, and in mode 1 the count must rise to 3 at a hit.
            WriteGuestU32(r + 76, (trial + i) % 3 == 0 ? 0u : 2u);
            Put(r + 80, RandomV3(0.1f, 1));
            // About one record in five is fresh and one in four inactive, above garbage bits that
            // have to come through the update unchanged.
            WriteGuestU32(r + 92, 0xA0u | ((trial + i) % 5 == 0 ? 2u : 0u) | ((trial + i) % 4 == 1 ? 1u : 0u));
            before.push_back(Read(r));
        }
        // Scripted collisions: blocked or clear, one per possible trace.
        hits.clear();
        clear_script.clear();
        // A record makes at most one trace, either the swept one or the one after a blocked
        // segment, so two answers for each leave a reserve and the queues cannot run dry in the
        // model.
        for (uint32_t i = 0; i < 2 * n; ++i) {
            if (std::uniform_int_distribution<int>(0, 1)(rng))
                hits.push_back(Hit{RandomV3(-5, 5), Normalized(RandomV3(-1, 1)), RandomFloat(0, 1)});
            else
                hits.push_back(std::nullopt);
            clear_script.push_back(std::uniform_int_distribution<int>(0, 1)(rng));
        }
        // The most one record can use is 14 draws: one start-age offset, three bounce factors and
        // ten for a child.
        Draws d = Script(16 * n);
        // The exponent is rounded to f32 before the call, as it is passed in that form, and the
        // result is rounded again when kept. A drag not above kZero gives exactly 1.
        const float damping = Fd(actor + kDrag) > kZero ? R(std::exp(double(R(-double(dt) * Fd(actor + kDrag))))) : 1.0f;
        Box want;
        std::vector<float> child_ages;
        auto hs = hits;
        auto cs = clear_script;
        std::vector<Record> after;
        // The model consumes copies of the two queues and leaves the originals for the fakes. It
        // has to finish before the run, because it reads the child and the settings from the same
        // memory the routine works on.
        for (uint32_t i = 0; i < n; ++i)
            after.push_back(Model(i, before[i], dt, damping, d, hs, cs, want, child_ages,
                                  ReadGuestU32(actor + kChild)));
        // Counted from the flags before the run. With 0x40 and all records inactive the count is 0
        // and the closing stage empties the box.
        const uint32_t processed = uint32_t(std::count_if(before.begin(), before.end(), [&](const Record& r) {
            return !((flags & 0x40) && (r.flags & 1));
        }));
        script.assign(d.values.begin(), d.values.end());
        Run(dt);
        for (uint32_t i = 0; i < n; ++i) {
            SCOPED_TRACE(i);
            ExpectRecord(Rec(actor, i), after[i]);
        }
        // The child particles' event blocks carry their age at +48.
        std::vector<float> got_child;
        // Block 0 belongs to the emitter's own update event, which carries dt, so the children
        // start at 1. Word 12 of a block is the value at +48, the record's age.
        for (size_t k = 1; k < event_blocks.size(); ++k) got_child.push_back(Float(event_blocks[k][12]));
        EXPECT_EQ(got_child, child_ages);
        // The free case widens the box by the largest base size times the margin factor, the
        // product rounded first. Only then does the closing stage add its points.
        ExpectBox(BoxAt(actor + kBounds), Closing(Grown(want, R(double(Max3(actor + kBaseSize)) * kMarginFactor)), processed));
        // Equal numbers of remaining answers mean the routine made as many traces and segment
        // tests as the model, including those whose answer was a miss and left no other mark.
        EXPECT_EQ(hits.size(), hs.size()) << "the traces the model made";
        EXPECT_EQ(clear_script.size(), cs.size());
    }
}


// The distance rule's root is stored nowhere: the limits take it at x87 precision. Squared
// lengths (pushed as f32) whose roots lie a hair below lo, or above hi, and round onto the
// limit move the record to it (the normalised direction is a little longer than 1, so the
// move shows); in planar mode it keeps its height.
TEST_F(FreeTest, TheDistanceRuleComparesTheRootUnrounded) {
    struct Row {
        const char* what;
        float y, lo, hi;
        bool below;
    };
    for (const Row& r : {Row{"below lo", 4.000035285949707f, 5.0f, 7.5f, true},
                         Row{"above hi", 4.000035762786865f, 2.5f, 5.0f, false}}) {
        SCOPED_TRACE(r.what);
        log.clear();
        Pool(actor, 1, 1);
        WriteWords(actor + kKind, {0xFEFEFE00 | kFreeKind});
        WriteWords(actor + kEmitterFlags, {0xFE00FE20u});  // local positions: the centre is (0, 0, 0)
        WriteWords(actor + kRadiusClamp, {0xFEFEFE01u});
        SetF(actor + kRadiusMin, r.hi);  // given the other way round
        SetF(actor + kRadiusMax, r.lo);
        WriteGuestU8(actor + kSpawnShape, 0);
        SetF(actor + kLifetime, 2.0f);
        Put(actor + kAcceleration, {0, 0, 0});
        const uint32_t rec = Rec(actor, 0);
        Put(rec, {2.999952554702759f, r.y, 0.625f});
        // With no velocity, acceleration or turn rate the record reaches the distance rule with
        // the bits it was given. The squared length checked below is therefore the one the routine
        // computes.
        Put(rec + 24, {0, 0, 0});
        SetF(rec + 48, 0.5f);
        for (uint32_t k = 0; k < 3; ++k) WriteGuestU32(rec + 52 + 4 * k, 0);
        WriteGuestU32(rec + 92, 0xA0);
        const Record before = Read(rec);
        const float squared = R(double(before.pos[0]) * before.pos[0] + double(before.pos[1]) * before.pos[1]);
        // Guards the chosen numbers: the root must round to 5 exactly and yet lie on the intended
        // side of 5 in double. Otherwise both ways of comparing would agree and the test would
        // show nothing.
        ASSERT_EQ(R(std::sqrt(double(squared))), 5.0f);
        ASSERT_EQ(std::sqrt(double(squared)) < 5.0, r.below);
        Draws d = Script(16);
        Box want;
        std::vector<float> child_ages;
        std::deque<std::optional<Hit>> hs;
        std::deque<uint32_t> cs;
        const Record after = Model(0, before, 0.0625f, 1.0f, d, hs, cs, want, child_ages, 0);
        // The model has to move the record, or a routine that compares the rounded root would pass
        // as well.
        ASSERT_NE(Bits(after.pos[0]), Bits(before.pos[0]));
        EXPECT_EQ(Bits(after.pos[2]), Bits(0.625f));
        script.assign(d.values.begin(), d.values.end());
        Run(0.0625f);
        ExpectRecord(rec, after);
    }
}

// ---- strands, end points ----

struct StrandCaseTest : UpdateTest {
    // Takes three pairs of floats, x at +0, y at +8 and z at +16, and returns the largest distance
    // between the two ends of a pair, whichever is larger. The pairs (-1, 2), (4, 1) and (0, 0.5)
    // give 3. The result stays in double.
    double LargestSpan(uint32_t s) {
        auto span = [](uint32_t m) {
            const double a = Fd(m), b = Fd(m + 4);
            return a > b ? a - b : b - a;
        };
        const double y = span(s + 8), z = span(s + 16), x = span(s);
        const double yz = y > z ? y : z;
        return yz > x ? yz : x;
    }
    // Adds the largest spans of the fine points, the coarse points and the size to twice the
    // largest base size, rounding once at the end. The order of the additions is the routine's.
    float Margin() {
        const double base = Max3(actor + kBaseSize);
        return R(((LargestSpan(actor + kFineSpan) + LargestSpan(actor + kCoarseSpan)) + LargestSpan(actor + kSizeSpans)) +
                 2 * base);
    }
};

TEST_F(StrandCaseTest, RecordsBoxTheirEndFinePointsAndRestartAtAgeToTheLifetime) {
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE(trial);
        log.clear();
        RandomSettings(actor);
        // The number of records runs from 0 to 4 and that of fine points for each from 1 to 4, so
        // both the empty loop and a strand of a single point occur.
        const uint32_t n = trial % 5, m = 1 + trial % 4;
        Pool(actor, n, n);
        WriteWords(actor + kKind, {0xFEFEFE00 | kStrandKind});
        const uint8_t flags = uint8_t(((trial & 1) << 5) | ((trial % 3 == 0) << 6));
        WriteWords(actor + kEmitterFlags, {0xFE00FE00u | flags});
        WriteWords(actor + kFineCount, {m});
        // Record i owns the m points from i * m on, 16 bytes apart. The extra 16 bytes keep the
        // allocation from being empty when there are no records.
        const uint32_t fine = AllocData(16 * n * m + 16);
        WriteWords(actor + kFine, {fine, n * m, n * m});
        for (uint32_t k = 0; k < n * m; ++k) Put(fine + 16 * k, RandomV3(-6, 6));
        SetF(actor + kLifetime, RandomFloat(0.5f, 1.7f));
        const float dt = RandomFloat(0.01f, 0.6f);
        Box want;
        uint32_t processed = 0;
        std::vector<std::vector<uint32_t>> restarts, pow_args;
        std::vector<uint32_t> want_flags;
        std::vector<float> want_ages;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t rec = Rec(actor, i);
            SetF(rec + kRecAge, RandomFloat(0, 1.8f));
            // The three low bits are random under fixed garbage. The routine may clear bit 1 and
            // has to leave the others as they are.
            const uint32_t f = 0x5E5E5E00u | uint32_t(std::uniform_int_distribution<int>(0, 7)(rng));
            WriteGuestU32(rec + kRecFlags, f);
            float age = Fd(rec + kRecAge);
            uint32_t out_flags = f;
            if (!((flags & 0x40) && (f & 1))) {
                ++processed;
                // Only the first and the last fine point of a strand are boxed: with m = 3, record
                // 2 adds points 6 and 8 but not 7. For m = 1 both are the same point. They are
                // read before the record ages, and the ageing does not move them.
                AddPoint(want, Vec(fine + 16 * (i * m)));
                AddPoint(want, Vec(fine + 16 * ((i + 1) * m - 1)));
                if (!(f & 2)) age = R(double(age) + dt);
                if (age > Fd(actor + kLifetime)) {
                    pow_args.push_back({Bits(age), ReadGuestU32(actor + kLifetime)});
                    // Strands restart at the age raised to the power of the lifetime, not at a
                    // remainder as in AgeModel. Both arguments go in as f32, and the double result
                    // is rounded when it is stored and passed on.
                    age = R(std::pow(double(age), Fd(actor + kLifetime)));
                    restarts.push_back({i, Bits(age)});
                }
                // Cleared after the restart too, since the +212 fake sets the bit during it.
                out_flags &= ~2u;
            }
            want_ages.push_back(age);
            want_flags.push_back(out_flags);
        }
        Run(dt);
        std::vector<std::vector<uint32_t>> got_restarts, got_pow;
        for (const Call& c : Calls(212)) got_restarts.push_back(c.args);
        for (const Call& c : Calls(kPow)) got_pow.push_back(c.args);
        EXPECT_EQ(got_restarts, restarts);
        EXPECT_EQ(got_pow, pow_args);
        for (uint32_t i = 0; i < n; ++i) {
            EXPECT_EQ(ReadGuestU32(Rec(actor, i) + kRecAge), Bits(want_ages[i]));
            EXPECT_EQ(ReadGuestU32(Rec(actor, i) + kRecFlags), want_flags[i]);
        }
        // Strand records take no start-age offset, so the whole update must pass without a single
        // draw.
        EXPECT_TRUE(Calls(kFrand).empty() && script.empty());
        // The fine points are relative to the emitter only when 0x20 is set; without it the box is
        // not moved.
        const V3 o = (flags & 0x20) ? Vec(actor + kLocation) : V3{0, 0, 0};
        for (int k = 0; k < 3; ++k) want.lo[k] = R(double(want.lo[k]) + o[k]), want.hi[k] = R(double(want.hi[k]) + o[k]);
        // The move is rounded before the margin is applied. Grown also makes the box of zero
        // records valid, so it reaches the closing stage as the origin widened by the margin.
        ExpectBox(BoxAt(actor + kBounds), Closing(Grown(want, Margin()), processed));
        if (n == 0) {
            // The empty strand case: O - W to O + W before the closing stage.
            Box empty;
            empty.lo = o;
            empty.hi = o;
            ExpectBox(BoxAt(actor + kBounds), Closing(Grown(empty, Margin()), 0));
        }
    }
}

TEST_F(UpdateTest, TheEndPointCaseRefreshesBoundPointsAndBoxesThem) {
    WriteWords(actor + kKind, {0xFEFEFE00 | kEndPointKind});
    // No records: the box of the previous update stays before the closing stage.
    Pool(actor, 2, 0);
    Box before = BoxAt(actor + kBounds);
    Run(0.05f);
    ExpectBox(BoxAt(actor + kBounds), Closing(before, 0));
    EXPECT_TRUE(Calls(kBoxReset).empty());
    // Records but no end points: the reset box.
    log.clear();
    Pool(actor, 2, 2);
    // With live records but no end points the box is reset and nothing is added. It enters the
    // closing stage invalid, so the corners around the location are all that is left.
    WriteWords(actor + kEndPoints, {0, 0, 0});
    Run(0.05f);
    ASSERT_EQ(Calls(kBoxReset).size(), 1u);
    ExpectBox(BoxAt(actor + kBounds), Closing(Box{}, 0));
    // Four end points: actor, none, actor with an entry of 300, actor with a negative weight.
    log.clear();
    const uint32_t a0 = AllocData(64), a2 = AllocData(64), a3 = AllocData(64);
    const uint32_t ends = AllocData(20 * 4), fine = AllocData(16 * 4), bound = AllocData(16);
    // The entry number is the weight with its fraction cut off toward zero: 3.97 gives 3, 300.25
    // gives 300, which a byte could not hold, and -2.75 gives -2, where rounding down would give
    // -3.
    const float weights[4] = {3.97f, 1.5f, 300.25f, -2.75f};
    for (uint32_t j = 0; j < 4; ++j) {
        WriteWords(ends + 20 * j, {0xE0000000 + j});
        SetF(ends + 20 * j + 16, weights[j]);
        Put(fine + 16 * j, {float(j) - 3.25f, 1.125f * j, -0.5f * j});
    }
    // The second end point has no actor bound to it. It must be skipped without a lookup, and its
    // fine point must stay out of the box.
    WriteWords(bound, {a0, 0, a2, a3});
    WriteWords(actor + kEndPoints, {ends, 4, 4});
    WriteWords(actor + kFine, {fine, 4, 4});
    WriteWords(actor + kBound, {bound, 4, 4});
    // The positions the table lookup answers with, keyed by actor and entry. They differ from the
    // fine points' initial values, so a stale point is noticed.
    points[{a0, 3}] = {7.5f, -1.25f, 0.375f};
    points[{a3, uint32_t(-2)}] = {-4.5f, 2.75f, 9.125f};
    WriteWords(actor + kEmitterFlags, {0xFE00FE40});  // the end-point case counts nothing: 0x40 empties
    Run(0.05f);
    const auto lookups = Calls(kTableLookup);
    ASSERT_EQ(lookups.size(), 3u);
    EXPECT_EQ(lookups[0].self, a0);
    EXPECT_EQ(lookups[0].args, (std::vector<uint32_t>{3, fine, 1}));
    EXPECT_EQ(lookups[1].args, (std::vector<uint32_t>{300, fine + 32, 1}));
    EXPECT_EQ(lookups[2].args, (std::vector<uint32_t>{uint32_t(-2), fine + 48, 1}));
    std::vector<uint32_t> added;
    for (const Call& c : Calls(kBoxAddPoint)) added.push_back(c.args[0]);
    // The fine points go into the box in order with the unbound one left out. The calls after
    // these three are the closing corners.
    EXPECT_EQ(std::vector<uint32_t>(added.begin(), added.begin() + 3), (std::vector<uint32_t>{fine, fine + 32, fine + 48}));
    EXPECT_EQ(Vec(fine), (V3{7.5f, -1.25f, 0.375f}));
    EXPECT_EQ(ReadGuestU32(actor + kLive), 0u);
    ExpectBox(BoxAt(actor + kBounds), Box{});
    // Without 0x40 the box holds the three points and the corners.
    WriteWords(actor + kEmitterFlags, {0xFE00FE00});
    // The update before this one emptied the set, so the count has to be restored. With 0 live
    // records the case would leave the box as it was and refresh nothing.
    WriteWords(actor + kLive, {2});
    Run(0.05f);
    Box want;
    for (uint32_t j : {0u, 2u, 3u}) AddPoint(want, Vec(fine + 16 * j));
    ExpectBox(BoxAt(actor + kBounds), Closing(want, 0));
}

// ---- the entries inside the routine ----

struct EntryTest : StrandCaseTest {
    // The routine's frame laid out by hand: dt pushed, the locals, the four saved registers;
    // ebp = the actor, ebx = 0.
    uint32_t Enter(float dt) {
        // After this esp points at the return address with dt above it. That value is returned, so
        // a test can check where the routine leaves the stack.
        PrepareCall({Bits(dt)});
        const uint32_t esp = ctx.esp;
        ctx.esp -= kLocals;
        // Pushed in this order, edi ends up at the lowest address, ready for an epilogue that pops
        // edi, esi, ebp and ebx. The registers still hold the sentinels at this point, which is
        // why ebp and ebx get their working values only afterwards.
        for (uint32_t r : {ctx.ebx, ctx.ebp, ctx.esi, ctx.edi}) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, r);
        }
        base = ctx.esp;
        ctx.ebp = actor;
        ctx.ebx = 0;
        return esp;
    }
    // The locals begin above the four saved registers, hence the 16. The base is that of the
    // latest Enter, so this must not be used before one.
    uint32_t Local(uint32_t offset) const { return base + 16 + offset; }
    // A regular exit pops the return address and the one argument, 8 bytes in all, and gives the
    // four saved registers their sentinels back.
    void ExpectLeft(uint32_t esp) {
        EXPECT_EQ(ctx.esp, esp + 8);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
    }
    // Writes instruction bytes into the image at an entry. The entries read their operands and
    // lengths from there, so a test has to lay down the bytes it expects to be executed.
    void Code(uint32_t at, std::initializer_list<uint8_t> bytes) {
        std::vector<uint8_t> v(bytes);
        WriteBytes(at, v.data(), v.size());
    }
    // Two records of three fine points each and a strand kind, with the number of live records
    // left to the test. With none, the spans and the base size alone decide the margin.
    void Strand(uint32_t live) {
        RandomSettings(actor);
        Pool(actor, 2, live);
        WriteWords(actor + kKind, {0xFEFEFE00 | kStrandKind});
        WriteWords(actor + kFineCount, {3});
        const uint32_t fine = AllocData(16 * 6);
        WriteWords(actor + kFine, {fine, 6, 6});
        for (uint32_t k = 0; k < 6; ++k) Put(fine + 16 * k, RandomV3(-6, 6));
    }
    uint32_t base = 0;
};

TEST_F(EntryTest, TheStrandLoopEntryComparesTheAgeAndRunsOn) {
    Strand(2);
    SetF(actor + kLifetime, 1.25f);
    SetF(Rec(actor, 0) + kRecAge, 1.3791f);
    SetF(Rec(actor, 1) + kRecAge, 0.25f);
    WriteWords(Rec(actor, 0) + kRecFlags, {0x77});
    WriteWords(Rec(actor, 1) + kRecFlags, {0x70});
    PutBox(actor + kBounds, {});
    const uint32_t esp = Enter(0.125f);
    WriteWords(Local(kIndexLocal), {0});
    // Record 0 counts as processed already, since the entry lies after that step for it. Record 1
    // then goes through the loop from its beginning.
    WriteWords(Local(kProcessedLocal), {1});
    Put(Local(kOriginLocal), {0.5f, 0.25f, -0.125f});
    ctx.edi = 0;
    LookupGuestFunction(0xc17b0)(&ctx);
    ExpectLeft(esp);
    ASSERT_EQ(Calls(212).size(), 1u);
    // The age is compared as it stands in the record: 1.3791 is above 1.25 without dt being added,
    // and it is this value that is raised to the power.
    EXPECT_EQ(Calls(212)[0].args, (std::vector<uint32_t>{0, Bits(R(std::pow(double(1.3791f), 1.25)))}));
    EXPECT_EQ(ReadGuestU32(Rec(actor, 0) + kRecFlags), 0x75u);
    EXPECT_EQ(Calls(kBoxAddPoint).size(), 2u + 2u);  // record 1's two points, then the corners
    // The box reset lies before the entry, so the box put there by the test is the one the loop
    // adds to.
    EXPECT_TRUE(Calls(kBoxReset).empty());
}

TEST_F(EntryTest, TheMarginEntriesJoinWithTheirPartialResults) {
    struct Row {
        uint32_t entry;
        std::vector<uint8_t> code;
        std::function<void()> state;
        std::function<double()> margin;
        std::function<void()> check;
    };
    Strand(0);
    auto span = [](uint32_t m) { return Fd(m) > Fd(m + 4) ? Fd(m) - Fd(m + 4) : Fd(m + 4) - Fd(m); };
    auto largest = [&](uint32_t s) { return std::max(std::max(span(s + 8), span(s + 16)), span(s)); };
    // The part of the margin computed after the entries at the fine spans. Each of those rows
    // replaces a partial result for the fine points and adds this unchanged.
    auto rest = [&] { return largest(actor + kCoarseSpan) + largest(actor + kSizeSpans) + 2.0 * Max3(actor + kBaseSize); };
    // At 0xc1890 the zero flag alone picks the order of this subtraction: set gives first minus
    // second, clear the reverse. One of the two rows therefore has a negative difference, which
    // loses against the other axes.
    const double z_first = Fd(actor + kFineSpan + 16), z_second = Fd(actor + kFineSpan + 20);
    std::vector<Row> rows = {
        {0xc1890, {}, [&] { ctx.zf = 1; }, [&] { return std::max(std::max(span(actor + kFineSpan + 8), z_first - z_second), span(actor + kFineSpan)) + rest(); }, [] {}},
        {0xc1890, {}, [&] { ctx.zf = 0; }, [&] { return std::max(std::max(span(actor + kFineSpan + 8), z_second - z_first), span(actor + kFineSpan)) + rest(); }, [] {}},
        {0xc1940, {0x24, 0x5A}, [&] { ctx.eax = 0x1234F0F3; FpuPush(&ctx, 5.3125); },
         [&] { return std::max(std::max(span(actor + kFineSpan + 8), 5.3125), span(actor + kFineSpan)) + rest(); },
         [] {}},
        {0xc1c11, {}, [&] { FpuPush(&ctx, 0.8125); FpuPush(&ctx, -7.0); },
         [&] { return 0.8125 + 2.0 * std::max(double(Fd(actor + kBaseSize)), -7.0); }, [] {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.entry);
        log.clear();
        PutBox(actor + kBounds, {{-1, -2, -3}, {1, 2, 3}, true});
        if (!row.code.empty()) WriteBytes(row.entry, row.code.data(), row.code.size());
        const uint32_t esp = Enter(0.1f);
        // One processed record keeps the closing stage from emptying the box, whatever flags the
        // random settings gave the emitter.
        WriteWords(Local(kProcessedLocal), {1});
        row.state();
        LookupGuestFunction(row.entry)(&ctx);
        row.check();
        ExpectLeft(esp);
        ExpectBox(BoxAt(actor + kBounds), Closing(Grown({{-1, -2, -3}, {1, 2, 3}, true}, R(row.margin())), 1));
    }
}

TEST_F(EntryTest, TheEndPointEntriesPushAndAdvance) {
    RandomSettings(actor);
    Pool(actor, 2, 2);
    WriteWords(actor + kKind, {0xFEFEFE00 | kEndPointKind});
    const uint32_t a1 = AllocData(64), ends = AllocData(40), fine = AllocData(32), bound = AllocData(8);
    WriteWords(actor + kEndPoints, {ends, 2, 2});
    WriteWords(actor + kFine, {fine, 2, 2});
    WriteWords(actor + kBound, {bound, 2, 2});
    WriteWords(bound, {0, a1});
    // The second end point starts at 20 and has its weight at +16, hence 36. The weight 5.5 stands
    // for entry 5.
    SetF(ends + 36, 5.5f);
    points[{a1, 5}] = {0.75f, 0.5f, 0.25f};
    // Entry 9 is what the first part of the test passes in eax. Having its own point, it shows
    // whether the number in the register or the one from the weight was used.
    points[{a1, 9}] = {-0.75f, -0.5f, -0.25f};
    // 0xc1c85: the entry number in eax, the fine point in edi, the 1 pushed.
    PutBox(actor + kBounds, {});
    uint32_t esp = Enter(0.1f);
    WriteWords(Local(kBoundActorLocal), {a1});
    ctx.esi = 1;
    ctx.edi = fine + 16;
    ctx.eax = 9;
    // The last argument of the lookup is already on the stack, so esp is one word below the frame.
    // The call takes it off again, and the normal exit check holds.
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, 1);
    LookupGuestFunction(0xc1c85)(&ctx);
    ExpectLeft(esp);
    ASSERT_EQ(Calls(kTableLookup).size(), 1u);
    EXPECT_EQ(Calls(kTableLookup)[0].self, a1);
    EXPECT_EQ(Calls(kTableLookup)[0].args, (std::vector<uint32_t>{9, fine + 16, 1}));
    EXPECT_EQ(Vec(fine + 16), (V3{-0.75f, -0.5f, -0.25f}));
    Box want;
    AddPoint(want, Vec(fine + 16));
    ExpectBox(BoxAt(actor + kBounds), Closing(want, 0));
    // 0xc1ca1: add ah, al; cmp al, 5; idiv cl; then the next end point.
    log.clear();
    Code(0xc1ca1, {0x00, 0xC4, 0x3C, 0x05, 0xF6, 0xF9});
    PutBox(actor + kBounds, {});
    esp = Enter(0.1f);
    ctx.esi = 0;
    ctx.eax = 0xABCD0003;  // ah = 3 after the add: 0x303 / 7 fits a byte
    ctx.ecx = 0x7;
    LookupGuestFunction(0xc1ca1)(&ctx);
    ExpectLeft(esp);
    ASSERT_EQ(Calls(kTableLookup).size(), 1u);
    // esi started at 0, so the advance leads to end point 1, which goes through the ordinary path:
    // its weight 5.5 now gives entry 5.
    EXPECT_EQ(Calls(kTableLookup)[0].args, (std::vector<uint32_t>{5, fine + 16, 1}));
    // The division is the image's: 0x1413 / 7 overflows a byte.
    Enter(0.1f);
    ctx.esi = 0;
    // The addition makes ah 0x01 + 0x13 = 0x14, so ax is 0x1413, and 5139 / 7 = 734 exceeds the
    // 127 a signed byte can hold.
    ctx.eax = 0xABCD0113;
    ctx.ecx = 0x7;
    EXPECT_DEATH(LookupGuestFunction(0xc1ca1)(&ctx), "guest integer division overflow at 000C1CA5");
    // The bytes of the call of box_add_point that returns to the advance at 0xc1ca7: the
    // last byte of the box's load, then the call's E8 and displacement: add al, ch; the
    // dword compare cmp ecx, edx; idiv bh, which with ebx = 0 divides by zero.
    Code(0xc1ca1, {0x00, 0xE8, 0x39, 0xD1, 0xF6, 0xFF});
    Enter(0.1f);
    ctx.esi = 0;
    ctx.eax = 0xABCD0110;
    ctx.ecx = 0x2000;
    EXPECT_DEATH(LookupGuestFunction(0xc1ca1)(&ctx), "division by zero at 000C1CA5");
    // The loop's call of box_add_point returns there.
    log.clear();
    uint32_t add_return = 0;
    // Replaces the box's fake for the rest of the test and keeps the return address of the first
    // call alone, as the closing stage makes further calls from other places.
    Fake(kBoxAddPoint, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>&) {
        if (add_return == 0) add_return = ReadGuestU32(c->esp);
        return 0u;
    }));
    WriteWords(bound, {a1, a1});
    Run(0.1f);
    // The return address is the end of the six bytes at 0xc1ca1, which ties the entry's stray
    // bytes to the real call they belong to.
    EXPECT_EQ(add_return, 0xc1ca7u);
}

// The heads' compare and test in each of their forms: the flags the compare leaves (nothing
// after it sets any) and the bytes each form takes, which decide where the next instruction
// of the head is read.
TEST_F(EntryTest, StrayComparesAndTestsTakeTheirOperandsAndLengthsInEitherWidth) {
    RandomSettings(actor);
    Pool(actor, 1, 1);
    WriteWords(actor + kKind, {0xFEFEFE00 | kEndPointKind});
    // The array address of 0 is not followed: the entry advances from end point 0 to 1, which
    // already equals the count, and the loop ends.
    WriteWords(actor + kEndPoints, {0, 1, 1});
    WriteWords(actor + kBound, {AllocData(4), 1, 1});
    WriteWords(ReadGuestU32(actor + kBound), {0});
    struct Row {
        std::vector<uint8_t> compare;
        uint32_t cf, zf, sf;
    } rows[] = {
        {{0x39, 0xD1}, 0, 0, 0},                    // cmp ecx, edx
        {{0x38, 0xD1}, 1, 0, 1},                    // cmp cl, dl
        {{0x3B, 0xD1}, 1, 0, 1},                    // cmp edx, ecx
        {{0x3A, 0xD1}, 0, 0, 0},                    // cmp dl, cl
        {{0x3C, 0x40}, 0, 1, 0},                    // cmp al, 0x40
        {{0x3D, 0x44, 0x33, 0x22, 0x11}, 1, 0, 1},  // cmp eax, 0x11223344
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.compare[0]));
        // add al, ch; the compare; idiv bh.
        std::vector<uint8_t> code = {0x00, 0xE8};
        code.insert(code.end(), row.compare.begin(), row.compare.end());
        code.insert(code.end(), {0xF6, 0xFF});
        // The division comes straight after a compare of two or five bytes. If the length were
        // taken wrongly, the division would be read from the wrong place.
        WriteBytes(0xc1ca1, code.data(), code.size());
        const uint32_t esp = Enter(0.1f);
        ctx.esi = 0;
        ctx.eax = 0x00000140;  // al 0x40 after adding ch = 0; ax / bh = 64 fits a byte
        // The high bit separates the widths: as dwords 0x80000010 minus 0x20 gives no carry and no
        // sign, while the low bytes 0x10 minus 0x20 give both.
        ctx.ecx = 0x80000010;
        ctx.edx = 0x00000020;
        ctx.ebx = 0x0500;
        // The value 2 is neither set nor clear, so a flag the compare fails to write cannot match
        // an expected 0 or 1 by chance.
        ctx.cf = ctx.zf = ctx.sf = 2;
        LookupGuestFunction(0xc1ca1)(&ctx);
        ExpectLeft(esp);
        EXPECT_EQ(ctx.cf, row.cf);
        EXPECT_EQ(ctx.zf, row.zf);
        EXPECT_EQ(ctx.sf, row.sf);
    }
    // The corner's test, then its byte add to [ecx]: each form's length puts the add where it is.
    WriteWords(actor + kKind, {0xFEFEFE07});
    const uint32_t data = AllocData(16);
    for (const std::vector<uint8_t>& test : std::vector<std::vector<uint8_t>>{
             {0x85, 0x70, 0x02}, {0x84, 0x70, 0x02}, {0xA8, 0x7F}, {0xA9, 0x44, 0x33, 0x22, 0x11}}) {
        SCOPED_TRACE(int(test[0]));
        std::vector<uint8_t> code = test;
        code.insert(code.end(), {0x00, 0x01});
        WriteBytes(0xc1d91, code.data(), code.size());
        WriteWords(data, {0x40});
        const uint32_t esp = Enter(0.1f);
        // The entry stores a corner component from the top of the FPU stack, so a value has to be
        // there for it to pop.
        FpuPush(&ctx, 1.5);
        // The address serves twice: the memory forms of the test read through it, and its low byte
        // is the al that the following instruction adds.
        ctx.eax = data;
        ctx.ecx = data;
        LookupGuestFunction(0xc1d91)(&ctx);
        ExpectLeft(esp);
        // The addition is on a byte: it wraps at 256 and leaves the upper bytes 0, so the whole
        // word equals the wrapped sum.
        EXPECT_EQ(ReadGuestU32(data), uint32_t(uint8_t(0x40 + uint8_t(data))));
    }
}

TEST_F(EntryTest, TheClosingEntriesRunTheirHeadsThenTheStage) {
    RandomSettings(actor);
    Pool(actor, 1, 1);
    WriteWords(actor + kKind, {0xFEFEFE07});
    WriteWords(actor + kExtraPointOn, {1});
    Put(actor + kExtraExtent, {0.318762f, 0.72919f, -0.11738f});
    const uint32_t data = AllocData(16);
    // 0xc1d2e with the status of +1120 against +1124 in ah: above (0) picks +1120.
    for (uint32_t status : {0x00u, 0x41u}) {
        log.clear();
        PutBox(actor + kBounds, {{-1, -2, -3}, {1, 2, 3}, true});
        const uint32_t esp = Enter(0.1f);
        ctx.eax = 0xAB000012 | status << 8;  // ah the status, the rest garbage
        LookupGuestFunction(0xc1d2e)(&ctx);
        ExpectLeft(esp);
        // The status decides between y and z alone, and x still takes part afterwards. With 0x00
        // the margin is 0.72919; with 0x41 z is chosen, and -0.11738 loses to x at 0.318762.
        const float w = std::max(status == 0 ? 0.72919f : -0.11738f, 0.318762f);
        // Written out instead of calling Closing, because the entry lies after the extra point's
        // addition: the box is grown, but the offset point is not in it.
        Box want = Grown({{-1, -2, -3}, {1, 2, 3}, true}, w);
        const V3 loc = Vec(actor + kLocation);
        AddPoint(want, {R(double(loc[0]) + kCornerHalf), R(double(loc[1]) + kCornerHalf), R(double(loc[2]) + kCornerHalf)});
        AddPoint(want, {R(double(loc[0]) - kCornerHalf), R(double(loc[1]) - kCornerHalf), R(double(loc[2]) - kCornerHalf)});
        ExpectBox(BoxAt(actor + kBounds), want);
    }
    // 0xc1d20 (add [ecx], al, then the y store) and 0xc1d24 (and al, cl, then the x store).
    Code(0xc1d20, {0x00, 0x01});
    Code(0xc1d24, {0x20, 0xC8});
    for (uint32_t entry : {0xc1d20u, 0xc1d24u}) {
        log.clear();
        PutBox(actor + kBounds, {{-1, -2, -3}, {1, 2, 3}, true});
        WriteWords(data, {0x11223344});
        const uint32_t esp = Enter(0.1f);
        ctx.eax = 0x000000F6;
        ctx.ecx = data;
        LookupGuestFunction(entry)(&ctx);
        ExpectLeft(esp);
        if (entry == 0xc1d20) {
            EXPECT_EQ(ReadGuestU32(data), 0x1122333Au);  // 0x44 + 0xF6
        }
        const Box grown = Grown({{-1, -2, -3}, {1, 2, 3}, true}, entry == 0xc1d20 ? 0.72919f : 0.318762f);
        // The two entries have different y and x stores before them, so the margins differ. The
        // upper y face is enough to tell them apart; the corner near the location can lie further
        // out and then wins.
        EXPECT_EQ(Bits(BoxAt(actor + kBounds).hi[1]), Bits(std::max(grown.hi[1], R(double(Vec(actor + kLocation)[1]) + kCornerHalf))));
    }
    // 0xc1e01: dec ecx, then the emptying.
    Code(0xc1e01, {0x49});
    {
        const uint32_t esp = Enter(0.1f);
        ctx.ecx = 0x100;
        LookupGuestFunction(0xc1e01)(&ctx);
        ExpectLeft(esp);
        EXPECT_EQ(ReadGuestU32(actor + kLive), 0u);
        ExpectBox(BoxAt(actor + kBounds), Box{});
    }
    // 0xc1e46 (or al, cl; inc esi; sbb [ecx], eax) and 0xc1e48 (the carry as it comes).
    Code(0xc1e46, {0x08, 0xC8, 0x46, 0x19, 0x01});
    for (uint32_t entry : {0xc1e46u, 0xc1e48u}) {
        WriteWords(data, {0x1000});
        const uint32_t esp = Enter(0.1f);
        ctx.eax = 0x10;
        ctx.ecx = data;
        // The carry comes in set for both entries, so the results show whether the or was
        // executed: it clears the carry, and the subtraction then borrows nothing.
        ctx.cf = 1;
        LookupGuestFunction(entry)(&ctx);
        ExpectLeft(esp);
        // The or leaves al = 0x10 | cl and clears the carry; at 0xc1e48 the carry comes in set.
        EXPECT_EQ(ReadGuestU32(data), entry == 0xc1e46 ? 0x1000u - (0x10u | (data & 0xFF)) : 0x1000u - 0x10 - 1);
    }
    // The or in its al, imm8 form: two bytes, then inc esi and the sbb as before.
    Code(0xc1e46, {0x0C, 0x05, 0x46, 0x19, 0x01});
    {
        WriteWords(data, {0x1000});
        const uint32_t esp = Enter(0.1f);
        ctx.eax = 0x10;
        ctx.ecx = data;
        ctx.cf = 1;
        LookupGuestFunction(0xc1e46)(&ctx);
        ExpectLeft(esp);
        // 0x10 or 5 is 0x15, and nothing more is subtracted although the carry was set on entry.
        EXPECT_EQ(ReadGuestU32(data), 0x1000u - 0x15);
    }
    // 0xc1e4e: the last restore, the locals released, the return.
    {
        const uint32_t esp = Enter(0.1f);
        // Skips the words of edi, esi and ebp, as if they had been popped. The registers are given
        // their sentinels by hand below, and ebx is the one left for the routine to restore.
        ctx.esp += 12;
        ctx.ebp = kSentinelEbp;
        ctx.esi = kSentinelEsi;
        ctx.edi = kSentinelEdi;
        LookupGuestFunction(0xc1e4e)(&ctx);
        ExpectLeft(esp);
    }
}

TEST_F(EntryTest, TheOffsetPointEntriesPopEspAndCallWithTheStackTheyMade) {
    RandomSettings(actor);
    Pool(actor, 1, 1);
    WriteWords(actor + kKind, {0xFEFEFE07});
    WriteWords(actor + kExtraPointOn, {1});
    // From the first entry the bytes are add [eax], al, then add al, bl, then pop esp and an and
    // on al. Each later entry starts one instruction further on, and all three reach the pop esp.
    Code(0xc1d04, {0x00, 0x00, 0x00, 0xD8, 0x5C, 0x24, 0x77});
    const uint32_t q = AllocData(16), data = AllocData(16);
    Put(q, {4.5f, -3.25f, 2.125f});
    for (uint32_t entry : {0xc1d04u, 0xc1d06u, 0xc1d08u}) {
        SCOPED_TRACE(entry);
        log.clear();
        WriteWords(data, {0x000000F0});
        Enter(0.1f);
        // The offset point pushed, its x word the address the popped esp will hand on.
        WriteWords(Local(kPointLocal), {q, 0, 0});
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, Local(kPointLocal));
        ctx.ecx = actor + kBounds;
        ctx.eax = data;
        LookupGuestFunction(entry)(&ctx);
        // Only the first call is checked. The stack pointer has left the frame by then, so the
        // usual check of the exit does not apply here.
        const auto adds = Calls(kBoxAddPoint);
        ASSERT_FALSE(adds.empty());
        EXPECT_EQ(adds[0].self, actor + kBounds);
        EXPECT_EQ(adds[0].args[0], q);  // the word at the point's address, the stack top after pop esp
        // Of the three entries only the first executes the addition to memory.
        if (entry == 0xc1d04) EXPECT_EQ(ReadGuestU8(data), uint8_t(0xF0 + (data & 0xFF)));
    }
}

TEST_F(EntryTest, TheCornerEntriesStoreWhatTheyFindAndAddTheCorners) {
    RandomSettings(actor);
    Pool(actor, 1, 1);
    WriteWords(actor + kKind, {0xFEFEFE07});
    const V3 loc = Vec(actor + kLocation);
    const float c = kCornerHalf;
    const V3 lower = {R(double(loc[0]) - c), R(double(loc[1]) - c), R(double(loc[2]) - c)};
    const uint32_t data = AllocData(16);
    // The y component's load and its add of the half edge: fld [ebp+0x270]; fadd [0x23d298].
    Code(0xc1d90, {0xD9, 0x85, 0x70, 0x02, 0x00, 0x00, 0xD8, 0x05, 0x98, 0xD2, 0x23, 0x00});
    Code(0xc1dae, {0x24, 0x33});
    // eax holds the address of data, so the al that the stray instructions add is its low byte.
    const uint8_t al = uint8_t(data);
    struct Row {
        uint32_t entry;
        V3 upper;
        uint32_t data_after;
    } rows[] = {
        // st(0) = 100.5 stored as x; y and z computed.
        {0xc1d8c, {100.5f, R(double(loc[1]) + c), R(double(loc[2]) + c)}, 0x40},
        // test [eax+2], esi; add [eax], al; then the half edge added to st(0) = 100.5 and
        // stored as y; x as the local holds it, z computed.
        {0xc1d91, {55.25f, R(100.5 + c), R(double(loc[2]) + c)}, uint32_t(uint8_t(0x40 + al))},
        // add al, [eax]; add al, bl; add eax, 0x23d298; then st(0) = -77.5 stored as y.
        {0xc1d93, {55.25f, -77.5f, R(double(loc[2]) + c)}, 0x40},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.entry);
        log.clear();
        PutBox(actor + kBounds, {});
        WriteWords(data, {0x40});
        const uint32_t esp = Enter(0.1f);
        // The x component as an earlier store would have left it. The two later entries must use
        // it as it stands, while the first overwrites it with the value from the FPU stack.
        Put(Local(kPointLocal), {55.25f, 0, 0});
        FpuPush(&ctx, row.entry == 0xc1d93 ? -77.5 : 100.5);
        const uint32_t top = ctx.top;
        ctx.eax = data;
        ctx.ecx = 0x5A5A5A5A;
        LookupGuestFunction(row.entry)(&ctx);
        ExpectLeft(esp);
        EXPECT_EQ(ctx.top, (top + 1) % 8) << "the corner's value popped by its store";
        EXPECT_EQ(ReadGuestU32(data), row.data_after);
        Box want;
        // Named for its place in the routine, not its size: a value such as -77.5 may lie below
        // the other corner, and AddPoint sorts the components in any case.
        AddPoint(want, row.upper);
        AddPoint(want, lower);
        ExpectBox(BoxAt(actor + kBounds), want);
    }
    // 0xc1dae: and al, 0x33, then the call with the corner the stack holds.
    log.clear();
    PutBox(actor + kBounds, {});
    const uint32_t esp = Enter(0.1f);
    // Values unrelated to the location show that the entry passes the corner from the stack on
    // without computing it again. The second corner still comes from the location.
    Put(Local(kPointLocal), {-6.5f, 7.25f, 8.125f});
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, Local(kPointLocal));
    ctx.ecx = actor + kBounds;
    LookupGuestFunction(0xc1dae)(&ctx);
    ExpectLeft(esp);
    Box want;
    AddPoint(want, {-6.5f, 7.25f, 8.125f});
    AddPoint(want, lower);
    ExpectBox(BoxAt(actor + kBounds), want);
}

TEST_F(EntryTest, EntriesThatMoveEspLeaveTheEpiloguePoppingFromWhereItPoints) {
    Strand(0);
    // 0x40 is clear, so no entry below ends in the emptying of the box.
    WriteWords(actor + kEmitterFlags, {0xFE00FE00});
    const uint32_t data = AllocData(16);
    Code(0xc1ae6, {0x00, 0x01, 0x54, 0x24, 0x3C});
    Code(0xc1c08, {0xD8, 0xD9, 0x44, 0x24, 0x6B});
    // At 0xc1d36 the first byte is itself inc esp. Two bytes further on, 10 C1 reads as adc cl,
    // al, and the inc esp comes from the next byte. Either way esp moves by one.
    Code(0xc1d36, {0x44, 0x24, 0x10, 0xC1, 0x44, 0x24, 0x19});
    const uint32_t kEdiWord = kSentinelEdi, kEsiWord = kSentinelEsi, kEbpWord = kSentinelEbp, kEbxWord = kSentinelEbx;
    // 0xc1ae6: add [ecx], al; push esp; and al: the epilogue pops the pushed esp into edi.
    {
        WriteWords(data, {0x10});
        const uint32_t esp = Enter(0.1f);
        FpuPush(&ctx, 0.5);
        ctx.eax = 0x22;
        ctx.ecx = data;
        // push esp stores the value from before the push, so this is the word the epilogue finds
        // at the top.
        const uint32_t frame = ctx.esp;
        LookupGuestFunction(0xc1ae6)(&ctx);
        EXPECT_EQ(ReadGuestU32(data), 0x32u);
        EXPECT_EQ(ctx.edi, frame);
        EXPECT_EQ(ctx.esi, kEdiWord);
        EXPECT_EQ(ctx.ebp, kEsiWord);
        EXPECT_EQ(ctx.ebx, kEbpWord);
        // One extra word below the frame shifts every pop by four: the locals are released from a
        // word too low, and the return removes its 8 bytes from esp - 4.
        EXPECT_EQ(ctx.esp, esp + 4);
    }
    // 0xc1c08: fcomp st(1) pops the top, then inc esp: the pops come a byte on.
    {
        log.clear();
        PutBox(actor + kBounds, {{-1, -2, -3}, {1, 2, 3}, true});
        const uint32_t esp = Enter(0.1f);
        FpuPush(&ctx, 0.4375);   // the spans' sum
        FpuPush(&ctx, 1234.5);   // compared and popped
        LookupGuestFunction(0xc1c08)(&ctx);
        // One byte further on in little-endian order, each pop gets the upper three bytes of its
        // own word and the lowest byte of the next as its top byte.
        EXPECT_EQ(ctx.edi, (kEdiWord >> 8) | (kEsiWord << 24));
        EXPECT_EQ(ctx.esi, (kEsiWord >> 8) | (kEbpWord << 24));
        EXPECT_EQ(ctx.ebp, (kEbpWord >> 8) | (kEbxWord << 24));
        EXPECT_EQ(ctx.esp, esp + 9);
        // The compared value 1234.5 must be gone and the sum 0.4375 be on top; if it were left
        // there, the margin would be off by far more than rounding.
        const float w = R(0.4375 + 2.0 * Max3(actor + kBaseSize));
        EXPECT_EQ(Bits(BoxAt(actor + kBounds).lo[2]), Bits(std::min(R(-3.0 - w), R(double(Vec(actor + kLocation)[2]) - kCornerHalf))));
    }
    // 0xc1d36 (inc esp; and al) and 0xc1d38 (adc cl, al first).
    for (uint32_t entry : {0xc1d36u, 0xc1d38u}) {
        SCOPED_TRACE(entry);
        const uint32_t esp = Enter(0.1f);
        ctx.eax = 0x05;
        ctx.ecx = 0x1280;
        ctx.cf = 1;
        WriteWords(actor + kExtraPointOn, {0});
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.edi, (kEdiWord >> 8) | (kEsiWord << 24));
        EXPECT_EQ(ctx.esp, esp + 9);
    }
    // 0xc194b: leave: esp = the actor, ebp = its first word; the stage runs on that "object".
    {
        log.clear();
        // Read before the run, because esp ends up just above the actor's first word and the next
        // push overwrites it.
        const std::vector<uint32_t> words = ReadWords(actor, 5);
        Enter(0.1f);
        FpuPush(&ctx, 0.25);
        Code(0xc194b, {0xC9});
        LookupGuestFunction(0xc194b)(&ctx);
        ASSERT_FALSE(Calls(kBoxAddPoint).empty());
        EXPECT_EQ(Calls(kBoxAddPoint)[0].self, words[0] + 1920);
        EXPECT_EQ(ctx.edi, words[1]);
        EXPECT_EQ(ctx.esi, words[2]);
        EXPECT_EQ(ctx.ebp, words[3]);
        EXPECT_EQ(ctx.ebx, words[4]);
    }
    // An image byte of another form stops at the entry.
    Code(0xc1d24, {0x90});
    Enter(0.1f);
    EXPECT_DEATH(LookupGuestFunction(0xc1d24)(&ctx), "bytes are not the form described");
}

TEST_F(FreeTest, TracesTakeTheMoveAndTheScaledExtentAndABounceLeavesTheRecordOnTheHit) {
    RandomSettings(actor);
    Pool(actor, 1, 1);
    WriteWords(actor + kKind, {0xFEFEFE00 | kFreeKind});
    // Far above the ages used here, so no record restarts and each step is exactly the dt of its
    // run.
    SetF(actor + kLifetime, 50.0f);
    SetF(actor + kExtentScale, 1.37931037f);
    const uint32_t rec = Rec(actor, 0);
    Put(rec, {0.5f, 1.5f, -2.25f});
    Put(rec + 24, {0.75f, -0.375f, 0.125f});
    SetF(rec + 48, 1.0f);
    WriteWords(rec + 52, {0, 0, 0});
    WriteWords(rec + 76, {0});
    Put(rec + 80, {0.311f, 0.427f, 0.593f});
    WriteWords(rec + 92, {0});
    // The swept trace, blocked.
    WriteWords(actor + kCollision, {1});
    hits = {Hit{{3.25f, -1.5f, 0.75f}, {0.0f, 0.6f, 0.8f}, 0.375f}};
    Script(3);
    Run(0.0625f);
    const auto traces = Calls(192);
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0].self, level);
    // The trace's extent is the record's scaled size times the emitter's extent scale, each
    // component rounded to f32 as it is passed.
    const uint32_t extent[3] = {Bits(R(0.311f * double(1.37931037f))), Bits(R(0.427f * double(1.37931037f))),
                                Bits(R(0.593f * double(1.37931037f)))};
    EXPECT_EQ(std::vector<uint32_t>(traces[0].args.begin() + 1, traces[0].args.end()),
              (std::vector<uint32_t>{actor, rec, rec + 12, 6, extent[0], extent[1], extent[2], 0}));
    const V3 pushed = {R(3.25f + double(kPushOff) * 0.0f), R(-1.5f + double(kPushOff) * 0.6f), R(0.75f + double(kPushOff) * 0.8f)};
    EXPECT_EQ(Vec(rec), pushed);
    EXPECT_EQ(Vec(rec + 12), pushed);
    EXPECT_EQ(ReadGuestU32(rec + 76), 1u);
    // The segment test: the move's two ends by value; once hit, never again.
    log.clear();
    WriteWords(actor + kCollision, {2});
    // The bounce above left a count of 1, and the segment test is made only at 0.
    WriteWords(rec + 76, {0});
    clear_script = {0};
    Run(0.0625f);
    const auto lines = Calls(kLineClear);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].self, level);
    // The record can be read after the run, since a blocked segment leaves both positions where
    // the move put them.
    std::vector<uint32_t> ends = ReadWords(rec, 3);
    for (uint32_t w : ReadWords(rec + 12, 3)) ends.push_back(w);
    EXPECT_EQ(lines[0].args, ends);
    EXPECT_EQ(ReadGuestU32(rec + 76), 1u);
    log.clear();
    Run(0.0625f);
    EXPECT_TRUE(Calls(kLineClear).empty());
    // Radial mode exactly above the centre: n = 0, only z moves the record.
    log.clear();
    WriteWords(actor + kCollision, {0});
    WriteWords(actor + kEmitterFlags, {0xFE00FE01});
    Put(actor + kAddedVelocity, {kZero, kZero, kZero});
    SetF(actor + kDrag, 0.0f);
    Put(actor + kAcceleration, {0, 0, 0});
    const V3 loc = Vec(actor + kLocation);
    // The horizontal offset is exactly zero here, so the direction is zero as well and both
    // horizontal axes of the frame vanish.
    Put(rec, {loc[0], loc[1], R(loc[2] + 3.0)});
    Put(rec + 24, {5.0f, -4.0f, 0.5f});
    Run(0.25f);
    // The horizontal velocity of 5 and -4 has no effect: without a direction there is nowhere for
    // it to point, and the coordinates keep their bits.
    EXPECT_EQ(Vec(rec)[0], loc[0]);
    EXPECT_EQ(Vec(rec)[1], loc[1]);
    // The frame's z axis stays the identity's.
    EXPECT_EQ(Vec(rec)[2], R(double(R(loc[2] + 3.0)) + double(R(DotD(&kIdentity[9], {5.0f, -4.0f, 0.5f}))) * 0.25));
}
}  // namespace TW_TEST_FILE_ID
