// The step-up move, the movement routine of mode 4 and the probe of the surface below an
// actor. The level is scripted: each move and line check answers with a prepared result,
// and a move carries the actor by the fraction of the way it reports. The class tests,
// vector helpers, velocity update, wall response, surface queries and object system are
// recording fakes that follow their descriptions; every image constant has a value of its
// own, with a full mantissa, so that a rounding point moved or a constant compiled in
// changes a result.
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

#include "float_words.h"
#include "movement_fixture.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

// These are guest addresses: the routines under test are called through them, by CallThiscall or
// through LookupGuestFunction with registers loaded by hand. Some also serve as seeds for the
// random tests, so changing a value there changes the inputs drawn as well.
constexpr uint32_t kStepUp = 0xd3c00, kMode4 = 0xd46a0, kLookup = 0xd4fa0, kObjectQuery = 0xd5200,
                   kProbeBelow = 0xd5280, kBelowUpdate = 0xd53b0;
// The routines that the fixture replaces. The same address is the tag under which a fake logs its
// calls, so Calls(kWallResponse) finds the calls of the fake installed at that address.
constexpr uint32_t kClassIsA = 0x11c60, kMulScalarAssign = 0x1bf00, kNormalize = 0x2e7e0, kCheckInit = 0x57150,
                   kGet2148 = 0x500b0, kGet2944 = 0x94890, kLinePlane = 0x93aa0, kNodeWalk = 0xf0290,
                   kGridLayer = 0x104910, kVectorsAdjust = 0xc1f50, kUpdateVelocity = 0xd1520, kEvent624 = 0xd2980,
                   kWallResponse = 0xd3170, kFindFunction = 0x37290, kLogf = 0x2f910, kAtexit = 0x18df37;
// The kGlobal words are guest variables that hold class pointers. A word of 0 means the class is
// not registered yet, which two tests use to reach the registration path; SetUp fills all four so
// that the other tests skip it.
constexpr uint32_t kGlobal3428 = 0x448bc0, kGlobal1116 = 0x447fa4, kGlobal1848 = 0x447f7c, kGlobal2944 = 0x448fb4,
                   kGiveUp = 0x297f14, kRecord = 0x448bd8, kRecordGuard = 0x448c18;

// The image's constants, each with a value of its own and a full mantissa.
constexpr float kOne = 1.0312345f, kZero = 0.0012345678f, kLift = -0.9876543f, kWallZ = 0.6543219f,
                kMinRest = 0.012345671f, kSlideZ = 0.48765431f, kSteepZ = 0.54321092f, kNudgeDiv = 3.7654321f,
                kRegionMin2 = 0.023456789f, kClimbMin = -0.34567891f;
// These three are doubles in the image, so a comparison with a stored f32 happens in double. That
// matters at a boundary: the f32 nearest to kFlatZ lies just below it, and no f32 equals it.
constexpr double kFlatZ = 0.70710678118654757, kPushDot = -0.34567890123456, kWallOff = 0.12345678901234;
// The floor applies to the squared length, so it corresponds to a length of 1/64. A vector of
// length exactly 1/64 has q = 1/4096, is not below the floor and is still normalized; anything
// shorter becomes zero.
constexpr double kNormalizeFloor = 1.0 / 4096;

using Vec = std::array<float, 3>;
// Results are compared as bit patterns, not as floats. A NaN then equals itself, -0.0 differs from
// 0.0, and a difference in the last bit fails the test.
std::vector<uint32_t> Words(const Vec& v) { return {W(v[0]), W(v[1]), W(v[2])}; }
Vec Floats(const std::vector<uint32_t>& w, size_t at = 0) { return {F(w[at]), F(w[at + 1]), F(w[at + 2])}; }
// There is no range check: from + n must not exceed the vector's size. Call sites that index into
// recorded calls therefore assert the number of calls first.
std::vector<uint32_t> Slice(const std::vector<uint32_t>& w, size_t from, size_t n) {
    return std::vector<uint32_t>(w.begin() + from, w.begin() + from + n);
}
// Sums in x, y, z order. Several expectations below write the sum out in another order instead of
// calling this, because the order of double additions can change the last bit, and the expected
// order belongs to the routine being modelled.
double DotXyz(const Vec& a, const Vec& b) {
    return static_cast<double>(a[0]) * b[0] + static_cast<double>(a[1]) * b[1] + static_cast<double>(a[2]) * b[2];
}
// vector3_length_normalize as its description gives it.
Vec NormalizeModel(const Vec& in) {
    // The rounding points are uneven on purpose. The squared length is rounded to f32, x and y are
    // scaled by the f32 reciprocal, and z by the unrounded double one. The numerator is kOne, so a
    // unit comes out about 1.031 long: {0, 3, 4} gives q = 25, a factor of 0.20625 and {0, 0.6187,
    // 0.8250}.
    const double x = in[0], y = in[1], z = in[2];
    const double q = static_cast<float>(z * z + (y * y + x * x));
    if (q < kNormalizeFloor) return {0.0f, 0.0f, 0.0f};
    const double r = kOne / std::sqrt(q);
    const double rf = static_cast<float>(r);
    return {static_cast<float>(x * rf), static_cast<float>(y * rf), static_cast<float>(z * r)};
}
// The first slide of the step-up: the move's rest along the wall, rounded at the store.
Vec StepSlide(const Vec& m, const Vec& n, float t) {
    // The dot product is summed z, y, x here. Subtracting n * d removes the part of the move that
    // runs into the surface, and this is exact removal only for a unit normal; with a longer one
    // the slide can point backwards, which the tests use. The rest is kOne - t, so t = 0.625
    // leaves 0.4062345 of the move.
    const double d = static_cast<double>(m[2]) * n[2] + static_cast<double>(m[1]) * n[1] +
                     static_cast<double>(m[0]) * n[0];
    const double rest = static_cast<double>(kOne) - t;
    Vec s;
    for (int i = 0; i < 3; ++i) s[i] = static_cast<float>((m[i] - n[i] * d) * rest);
    return s;
}
// The final slide of the descent along the landing surface.
Vec FinalSlide(const Vec& down, const Vec& n, float t) {
    // The same formula as StepSlide with the sum grouped as x + (y + z). The two are kept apart
    // because their results can differ in the last bit.
    const double d = static_cast<double>(n[0]) * down[0] +
                     (static_cast<double>(n[1]) * down[1] + static_cast<double>(n[2]) * down[2]);
    const double rest = static_cast<double>(kOne) - t;
    Vec s;
    for (int i = 0; i < 3; ++i) s[i] = static_cast<float>((down[i] - n[i] * d) * rest);
    return s;
}
// The product is formed in double and rounded once per component. Passing a factor that was
// already cast to float gives a second rounding point, which is how the callers model a factor
// stored as f32.
Vec Scaled(const Vec& v, double s) {
    return {static_cast<float>(v[0] * s), static_cast<float>(v[1] * s), static_cast<float>(v[2] * s)};
}

// The common ground of the step-up, mode 4 and surface tests. A test queues answers in outcomes or
// answers, runs a routine, then reads what the fakes logged in moves, places, seen and
// line_checks. The queues are consumed from the front as the routine asks, so their order is the
// order of the routine's calls.
class StepUpTest : public MovementFixture {
protected:
    // What a level move reports: the fraction travelled, the surface and the actor hit.
    struct Outcome {
        // Any value not below kOne counts as an unblocked move, and so does NaN, since the
        // comparison with it is false. The actor is then carried the whole way even if a normal
        // and an actor are reported.
        float time;
        Vec normal;
        uint32_t actor;
    };
    struct Move {
        // The layout of args: word 0 the actor, 1 to 3 the displacement, 4 to 6 the rotation, 7
        // the address of the result record, 8 to 12 further words that the step-up tests expect to
        // be 0. The vector written holds the eleven words of that record right after the move.
        std::vector<uint32_t> args, written;
        Vec location, after;   // the actor's location when the move began and ended
        // Taken while the move is running, so it shows the guard frame of the activation that made
        // the move. The recursion test tells nested calls apart by it.
        Registration guard;
    };
    struct Place {
        std::vector<uint32_t> args;
    };
    // One call of a recording fake: its tag, this, stack arguments and what it saw.
    struct Seen {
        // The tag is the address of the faked routine, or one of the small constants below for
        // calls that go through a vtable. The field self is ecx at the call.
        uint32_t tag, self;
        std::vector<uint32_t> args;
        uint8_t mode;
    };
    // A level line check's answer.
    struct CheckAnswer {
        // An item of 0xFFFFFFFF stands for no item; it is also the default answer when the queue
        // is empty.
        uint32_t actor, item;
    };

    void SetUp() override {
        MovementFixture::SetUp();
        // The routines read their constants from image memory, so writing other values here
        // reaches them. Tests overwrite single constants to move a threshold onto a computed
        // value; Reset does not put them back, so a test with rows has to write the constant it
        // varies in each row.
        WriteFloat(0x22f1d4, kOne);
        WriteFloat(0x22a038, kZero);
        WriteFloat(0x23120c, kLift);
        WriteFloat(0x247548, kWallZ);
        WriteFloat(0x24fff8, kMinRest);
        WriteFloat(0x22f334, kSlideZ);
        WriteFloat(0x297f0c, kSteepZ);
        WriteFloat(0x297f10, kNudgeDiv);
        WriteFloat(0x250030, kRegionMin2);
        WriteFloat(0x25002c, kClimbMin);
        WriteDouble(0x245010, kFlatZ);
        WriteDouble(0x250000, kPushDot);
        WriteDouble(0x23d610, kWallOff);
        WriteWords(kGiveUp, {0xA5A5A500});   // giveUp 0; the bytes beside it are not
        for (uint32_t text : {0x229994u, 0x24ffdcu, 0x250008u, 0x250034u}) WriteText(text, "t");

        actor = AllocData(3600);
        other = AllocData(1200);
        zone = AllocData(1216);
        region = AllocData(1216);
        // Class chains: actor3428 below a derived class, actor1116 below a pushable one,
        // the level's actor1848, actor2944, actor2148 and an unrelated one.
        for (uint32_t* k : {&klass3428, &derived3428, &klass1116, &derived1116, &klass1848, &klass2944, &klass2148,
                            &unrelated})
        {
            *k = AllocData(64);
            // The class test follows the parent link at +40 until it meets 0, so each root has to
            // end in a 0.
            WriteWords(*k + 40, {0});   // the root's parent link, where the chain's walk ends
        }
        WriteWords(derived3428 + 40, {klass3428});
        WriteWords(derived1116 + 40, {klass1116});
        WriteGuestU8(actor + 2304, 0xFE);   // bit 0 clear: the height gained may go into +848
        // The unrelated class gets a parent too, so that a class test on it takes a step up the
        // chain before it fails instead of ending at the first class.
        const uint32_t unrelated_parent = AllocData(64);
        WriteWords(unrelated_parent + 40, {0});
        WriteWords(unrelated + 40, {unrelated_parent});
        // With these words filled the classes count as registered. The registration tests clear
        // one of them and expect the register and link calls in turn.
        WriteWords(kGlobal3428, {klass3428});
        WriteWords(kGlobal1116, {klass1116});
        WriteWords(kGlobal1848, {klass1848});
        WriteWords(kGlobal2944, {klass2944});
        // Both actors start outside every tested class, so pushing, grid and level geometry
        // handling stay off until a test gives an actor another class at +36.
        WriteWords(actor + 36, {unrelated});
        WriteWords(other + 36, {unrelated});
        WriteWords(actor + 540, {zone});
        WriteWords(actor + 616, {region});
        // A collision object read through a null actor would be found.
        WriteGuestU32(776, AllocData(16));

        level = AllocData(256);
        const uint32_t level_vtable = AllocData(256);
        WriteWords(level, {level_vtable});
        model = AllocData(164);  // up to its surface array {data, count, max} at +152
        WriteWords(level + 140, {model});
        WriteWords(actor + 508, {level});
        // The two fakes in this list go into consecutive words: the move into slot +140 and the
        // placement into +144. The move takes thirteen argument words; the placement takes six.
        WriteWords(level_vtable + 140, {FakeAt(Stdcall(13, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(c->ecx, level);
                       Move m{a, {}, Location(), {}, Guard(c)};
                       const uint32_t n = static_cast<uint32_t>(moves.size());
                       // With the queue empty a move is unblocked and hits nothing. Tests can
                       // therefore leave out the trailing free moves, but a routine that makes
                       // more moves than expected is noticed only through the number of moves.
                       Outcome o{kOne, {0, 0, 0}, 0};
                       if (!outcomes.empty()) {
                           o = outcomes.front();
                           outcomes.erase(outcomes.begin());
                       }
                       // For a blocked move the fraction scales the displacement directly: time
                       // 0.25 and a displacement of 4 carry the actor by 1. The whole way is 1.0,
                       // not kOne, although kOne is the time that reports it.
                       const double f = o.time < kOne ? o.time : 1.0;
                       for (uint32_t i = 0; i < 3; ++i) {
                           const double moved = static_cast<double>(m.location[i]) + F(a[1 + i]) * f;
                           // An infinite or NaN displacement leaves that coordinate where it was.
                           // Without the check the test with the infinite move would turn the
                           // actor's location into infinity and then NaN.
                           if (std::isfinite(moved)) WriteGuestU32(actor + 620 + 4 * i, W(static_cast<float>(moved)));
                       }
                       const Vec at = Location();
                       m.after = at;
                       // What a move reports: the actor hit, where the actor stands, the
                       // surface's normal and the fraction of the way.
                       WriteWords(a[7] + 4, {o.actor, W(at[0]), W(at[1]), W(at[2]), W(o.normal[0]), W(o.normal[1]),
                                             W(o.normal[2])});
                       // Together with the write above this fills the actor at +4, the location at
                       // +8, the normal at +20 and the time at +36. The words at +0, +32 and +40
                       // stay as they were, which lets a test tell a record that was copied whole
                       // from one that a move merely updated.
                       WriteWords(a[7] + 36, {W(o.time)});
                       m.written = ReadWords(a[7], 11);
                       moves.push_back(m);
                       order.push_back(kMoveTag);
                       return 0xA000u + n;
                   })),
                                        FakeAt(Stdcall(6, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                            // A placement sets the location outright, without a
                                            // fraction or a result record. The step-up uses it to
                                            // go back to an earlier position.
                                            EXPECT_EQ(c->ecx, level);
                                            places.push_back({a});
                                            order.push_back(kPlaceTag);
                                            WriteWords(actor + 620, {a[1], a[2], a[3]});
                                            return 0u;
                                        }))});
        // This call is logged in seen but not in order, so a check of order after a refusal sees
        // just the recorded routines.
        WriteWords(level_vtable + 152, {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(c->ecx, level);
                       seen.push_back({kRefusedTag, c->ecx, a, 0});
                       return 0u;
                   }))});
        WriteWords(level_vtable + 192, {FakeAt(Stdcall(9, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(c->ecx, level);
                       // The nine arguments are followed by what three of them point to: words 9
                       // to 11 are the end point, 12 to 14 the start point and 15 to 25 the result
                       // record as it was on entry. They have to be copied now, because the points
                       // and the record may be locals on the guest stack that are gone once the
                       // routine returns.
                       std::vector<uint32_t> s = a;
                       for (uint32_t w : ReadWords(a[2], 3)) s.push_back(w);   // the end point
                       for (uint32_t w : ReadWords(a[3], 3)) s.push_back(w);   // the start point
                       for (uint32_t w : ReadWords(a[0], 11)) s.push_back(w);  // the result on entry
                       line_checks.push_back(s);
                       CheckAnswer answer{0, 0xFFFFFFFF};
                       if (!answers.empty()) {
                           answer = answers.front();
                           answers.erase(answers.begin());
                       }
                       // The time is written just for a hit. The actor and the item are written on
                       // each check, so a miss also clears what an earlier check left there.
                       if (answer.actor != 0) WriteWords(a[0] + 36, {W(0.375f)});
                       WriteWords(a[0] + 4, {answer.actor});
                       WriteWords(a[0] + 40, {answer.item});
                       return 0u;
                   }))});
        // The actor's event slot 4.
        const uint32_t actor_vtable = AllocData(64);
        WriteWords(actor, {actor_vtable});
        // Slot 4 lies at 4 * 4 = 16. Its fake logs the three arguments under kEventSlotTag, where
        // the flagged surface test looks for them.
        WriteWords(actor_vtable + 16, {FakeAt(Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       seen.push_back({kEventSlotTag, c->ecx, a, 0});
                       return 0x5107u;
                   }))});

        FakeMany({
            {kClassIsA, Stdcall(1,
                                [](GuestContext* c, const std::vector<uint32_t>& a) {
                                    // Walks from the class at +36 through the parent links at +40.
                                    // An object counts as its own class and as each ancestor; a
                                    // null class argument is answered with 1, after the walk.
                                    for (uint32_t k = ReadGuestU32(c->ecx + 36); k != 0; k = ReadGuestU32(k + 40))
                                        if (k == a[0]) return 1u;
                                    return a[0] == 0 ? 1u : 0u;
                                })},
            {kMulScalarAssign, Stdcall(2,
                                       [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                           // The call is recorded before the vector is scaled. The
                                           // fake then scales in place and also copies the result
                                           // to the address in a[0], so both the velocity and the
                                           // destination slot change.
                                           Record(kMulScalarAssign, c, a);
                                           for (uint32_t i = 0; i < 3; ++i)
                                               WriteGuestU32(c->ecx + 4 * i,
                                                             W(static_cast<float>(
                                                                 static_cast<double>(F(ReadGuestU32(c->ecx + 4 * i))) *
                                                                 F(a[1]))));
                                           WriteWords(a[0], {ReadGuestU32(c->ecx), ReadGuestU32(c->ecx + 4),
                                                             ReadGuestU32(c->ecx + 8)});
                                           return a[0];
                                       })},
            {kNormalize, Stdcall(1,
                                 [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                     const std::vector<uint32_t> in = ReadWords(c->ecx, 3);
                                     // Records the input words after the destination address, so
                                     // words 1 to 3 of the logged arguments are the vector that
                                     // was normalized. The input is read before the output is
                                     // written, which keeps the log right when both are the same
                                     // address.
                                     Record(kNormalize, c, {a[0], in[0], in[1], in[2]});
                                     const Vec out = NormalizeModel(Floats(in));
                                     WriteWords(a[0], {W(out[0]), W(out[1]), W(out[2])});
                                     return a[0];
                                 })},
            {kCheckInit, Stdcall(2,
                                 [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                     Record(kCheckInit, c, a);
                                     // The record starts with the second argument, has the first
                                     // at +36 as the time and 0xFFFFFFFF at +40 for no item, and
                                     // zeros between. A call with {0x3f800000, 0} thus gives a
                                     // time of 1.0f, the real one and not kOne.
                                     WriteWords(c->ecx, {a[1], 0, 0, 0, 0, 0, 0, 0, 0, a[0], 0xFFFFFFFF});
                                     return c->ecx;
                                 })},
            {kGet2148, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) { return klass2148; })},
            {kGet2944, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return ReadGuestU32(kGlobal2944); })},
            {kVectorsAdjust, Stdcall(5,
                                     [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                         // Five arguments, then the three words behind each of the
                                         // first four: 5 to 7 the reference direction, 8 to 10 the
                                         // vector to bend, 11 to 13 the current normal, 14 to 16
                                         // the earlier normal. They are copied before the bend
                                         // below overwrites the second one.
                                         std::vector<uint32_t> s = a;
                                         for (uint32_t p = 0; p < 4; ++p)
                                             for (uint32_t w : ReadWords(a[p], 3)) s.push_back(w);
                                         Record(kVectorsAdjust, c, s);
                                         // Bends the vector in place, recognisably.
                                         for (uint32_t i = 0; i < 3; ++i)
                                             WriteGuestU32(a[1] + 4 * i, W(F(ReadGuestU32(a[1] + 4 * i)) * 0.5f + 0.25f));
                                         return 0u;
                                     })},
            {kUpdateVelocity, Stdcall(9,
                                      [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                          Record(kUpdateVelocity, c, a);
                                          // Stands in for the whole velocity computation: whatever
                                          // the routine passes, +684 holds new_velocity
                                          // afterwards. The tests choose the velocity through that
                                          // member and check the arguments separately.
                                          PutVec(actor + 684, new_velocity);
                                          return 0u;
                                      })},
            {kEvent624, Stdcall(4,
                                [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                    Record(kEvent624, c, a);
                                    return 0u;
                                })},
            {kWallResponse, Stdcall(4,
                                    [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                        Record(kWallResponse, c, a);
                                        // The counter is raised before the comparison, so
                                        // mode2_at_response = 1 switches the actor to mode 2 in
                                        // the first response, and 0 matches none. It models a
                                        // response that changes the actor's mode behind the
                                        // routine's back.
                                        if (++wall_responses == mode2_at_response) WriteGuestU8(actor + 452, 2);
                                        return 0u;
                                    })},
            {kFindFunction, Stdcall(2,
                                    [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                        Record(kFindFunction, c, a);
                                        // A marker value; the event test expects to see it again
                                        // as the first argument of the actor's event slot.
                                        return 0xF0F0F001u;
                                    })},
            {kLogf, Cdecl(3,
                          [this](GuestContext* c, const std::vector<uint32_t>& a) {
                              Record(kLogf, c, a);
                              return 0u;
                          })},
            {kAtexit, Cdecl(1,
                            [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                Record(kAtexit, c, a);
                                return 0u;
                            })},
        });
    }

    void PutVec(uint32_t address, const Vec& v) {
        for (uint32_t i = 0; i < 3; ++i) WriteGuestU32(address + 4 * i, W(v[i]));
    }
    // The log entry is made on entry of a fake, before its side effects. A response that sets mode
    // 2 is therefore logged with the mode that was in force when it was called.
    void Record(uint32_t tag, GuestContext* c, const std::vector<uint32_t>& a) {
        seen.push_back({tag, c->ecx, a, ReadGuestU8(actor + 452)});
        order.push_back(tag);
    }
    // Keeps the order in which the calls were made, so index 0 is the first call of that routine
    // in the run.
    std::vector<Seen> Calls(uint32_t tag) const {
        std::vector<Seen> out;
        for (const Seen& s : seen)
            if (s.tag == tag) out.push_back(s);
        return out;
    }
    Vec Location() { return Floats(ReadWords(actor + 620, 3)); }
    static Vec Displacement(const Move& m) { return Floats(m.args, 1); }
    // Clears the logs and the response settings but leaves the queues outcomes and answers, guest
    // memory and the image constants alone. A test with rows must set the location, mode, flags
    // and queues itself in each row, and must set mode2_at_response after this call.
    void Reset() {
        moves.clear();
        places.clear();
        seen.clear();
        order.clear();
        line_checks.clear();
        wall_responses = 0;
        mode2_at_response = 0;
    }

    uint32_t actor = 0, other = 0, zone = 0, region = 0, level = 0, model = 0;
    uint32_t klass3428 = 0, derived3428 = 0, klass1116 = 0, derived1116 = 0, klass1848 = 0, klass2944 = 0,
             klass2148 = 0, unrelated = 0;
    // Tags for calls that have no routine address of their own because they go through a vtable.
    // They are far smaller than the faked routines' addresses and so cannot be mistaken for one.
    static constexpr uint32_t kMoveTag = 0x35, kPlaceTag = 0x36, kRefusedTag = 0x38, kEventSlotTag = 0x504;
    // Answers for the level's move, first one first. In a run of the step-up the entries stand for
    // the rise, the advance, any slides or nested moves, and the descent, in the order in which
    // the routine makes them.
    std::vector<Outcome> outcomes;
    std::vector<CheckAnswer> answers;
    std::vector<Move> moves;
    std::vector<Place> places;
    std::vector<Seen> seen;
    std::vector<uint32_t> order;
    std::vector<std::vector<uint32_t>> line_checks;
    // The velocity that the faked update stores at +684. It is a member and not a constant because
    // the random tests draw a new one for each run.
    Vec new_velocity{0, 0, 0};
    int wall_responses = 0, mode2_at_response = 0;
};

// ---------------------------------------------------------------------------
// Step-up move

class StepUp : public StepUpTest {
protected:
    void SetUp() override {
        StepUpTest::SetUp();
        PutVec(actor + 620, kStart);
        WriteWords(actor + 632, {0x1111, 0x2222, 0x3333});
        // +1236 is the height of the step: it scales the step direction into the descent, and the
        // retry's nudge is derived from it too.
        WriteWords(actor + 1236, {W(kHeight)});
        PutVec(actor + 684, {7.6543211f, -1.2345679f, 0.3456789f});
        // +1020 holds the weights for a push. The actor keeps own / (own + other) of its velocity:
        // 2.3456789 / (2.3456789 + 1.7654321), about 0.5706.
        WriteWords(actor + 1020, {W(2.3456789f)});
        WriteWords(other + 1020, {W(1.7654321f)});
        hit = AllocData(44);
        PutVec(hit + 20, {0.8f, 0.0f, 0.6f});
    }
    // One call with the fixture's step direction and reference direction over a stack of
    // junk; the routine writes nothing above its arguments.
    void Run(const Vec& move) {
        // The entry hit's time is written anew for each run because the moves write their results
        // into the same record.
        WriteWords(hit + 36, {W(0.25f)});
        // Junk below the stack top shows up in a result if the routine reads a local before
        // setting it. The pattern above the top is checked after the call, so that a write past
        // the argument area is found.
        for (uint32_t a = kStackTop - 0x1000; a < kStackTop; a += 4) WriteGuestU32(a, 0x3E5A0000u | (a & 0xFFFF));
        for (uint32_t a = kStackTop; a < kStackTop + 0x100; a += 4) WriteGuestU32(a, 0xCA110000u | (a & 0xFFFF));
        // The ten argument words take 40 bytes and end at kStackTop. The step direction starts at
        // kStackTop - 40, the reference direction 12 bytes further, the move 24 bytes further, and
        // the hit record's address is the last word. Tests use these offsets to recognise the
        // slots.
        CallThiscall(kStepUp, actor,
                     {W(kDir[0]), W(kDir[1]), W(kDir[2]), W(kRef[0]), W(kRef[1]), W(kRef[2]), W(move[0]), W(move[1]),
                      W(move[2]), hit});
        for (uint32_t a = kStackTop; a < kStackTop + 0x100; a += 4)
            ASSERT_EQ(ReadGuestU32(a), 0xCA110000u | (a & 0xFFFF)) << std::hex << a;
    }
    // The step direction points down, so this is the descent: about {0.290, -0.550, -23.449}.
    Vec Down() const { return Scaled(kDir, kHeight); }
    // The rise is derived from the rounded descent and not from the direction, which gives it a
    // second rounding. kLift is negative and a little under 1 in size, so the rise in z is about
    // 23.159 against a descent of 23.449.
    Vec Up() const {
        const Vec d = Down();
        return Scaled(d, kLift);
    }
    // The moves' displacements, in order.
    std::vector<Vec> Displacements() const {
        std::vector<Vec> out;
        for (const Move& m : moves) out.push_back(Displacement(m));
        return out;
    }
    // Compares the whole sequence of moves, so a missing, extra or reordered move fails as well as
    // a wrong displacement. It also checks that each move keeps the actor's rotation words. The
    // count assertion leaves just this helper; the calling test carries on.
    void ExpectMoves(const std::vector<Vec>& want) {
        ASSERT_EQ(moves.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(Words(Displacement(moves[i])), Words(want[i]));
            EXPECT_EQ(moves[i].args[0], actor);
            EXPECT_EQ(Slice(moves[i].args, 4, 3), (std::vector<uint32_t>{0x1111, 0x2222, 0x3333}));
            EXPECT_EQ(Slice(moves[i].args, 8, 5), (std::vector<uint32_t>(5, 0)));
        }
    }

    // The directions are deliberately not axis-aligned and not exactly of unit length, so each
    // component contributes to the dot products and a swapped or dropped term changes a result.
    static constexpr Vec kStart{100.12345f, -200.45678f, 50.789012f};
    static constexpr Vec kDir{0.012345679f, -0.023456789f, -0.99965432f};
    static constexpr Vec kRef{0.60123456f, -0.79876543f, 0.012345678f};
    static constexpr Vec kMove{3.4567891f, -4.5678912f, 0.12345678f};
    static constexpr float kHeight = 23.456789f;
    static constexpr Vec kWall{-0.6f, 0.0f, 0.28f};     // |z| below wallZ
    static constexpr Vec kFloor{0.0f, 0.28f, 0.96f};    // |z| at least wallZ
    uint32_t hit = 0;
};

// An advance that is not blocked takes three moves. The second outcome reports a wall and an actor
// on purpose: with a time of exactly kOne or NaN neither may be looked at, so there is no
// response, no slide and no placement.
TEST_F(StepUp, AnUnblockedAdvanceRisesAdvancesAndDescends) {
    struct Row {
        const char* name;
        float time;
    };
    for (const Row& row : {Row{"time one exactly", kOne}, Row{"time NaN", std::nanf("")}}) {
        SCOPED_TRACE(row.name);
        Reset();
        PutVec(actor + 620, kStart);
        outcomes = {{kOne, {0, 0, 0}, 0}, {row.time, kWall, other}, {kOne, {0, 0, 0}, 0}};
        Run(kMove);
        ExpectMoves({Up(), kMove, Down()});
        for (const Move& m : moves) EXPECT_EQ(m.args[7], hit);
        EXPECT_TRUE(seen.empty());
        EXPECT_TRUE(places.empty());
        // The hit record holds the last move's result.
        EXPECT_EQ(ReadWords(hit, 11), moves.back().written);
    }
}

// An actor3428 driving into a pushable actor1116 against its normal keeps its share of
// the two weights and skips the wall handling.
TEST_F(StepUp, PushingAnActor1116) {
    // A normal for which x + (z + y) differs from (x + y) + z in double.
    const Vec n{0.468361735f, 0.970838487f, 0.43062824f};
    // The value works out to about -0.4886, below kPushDot (-0.3457), so the actor drives against
    // the normal far enough to push. The grouping x + (z + y) is part of what the boundary rows
    // test.
    const double p = static_cast<double>(n[0]) * kRef[0] +
                     (static_cast<double>(n[2]) * kRef[2] + static_cast<double>(n[1]) * kRef[1]);
    struct Row {
        const char* name;
        uint32_t actor_class, other_class;
        uint8_t pushable;
        double push_dot;
        int mode2_at;
        bool pushes, descends;
    };
    // The threshold is strict. With pushDot set to p itself there is no push; with the next double
    // above p there is. Each remaining row switches off one condition: the class of either actor,
    // or bit 0 of the byte at +1084.
    const std::vector<Row> rows = {
        {"pushes", derived3428, derived1116, 0xA1, kPushDot, 0, true, true},
        {"p at pushDot", derived3428, derived1116, 0xA1, p, 0, false, true},
        {"p just below pushDot", derived3428, derived1116, 0xA1, std::nextafter(p, 1.0), 0, true, true},
        {"not an actor3428", unrelated, derived1116, 0xA1, kPushDot, 0, false, true},
        {"not an actor1116", derived3428, unrelated, 0xA1, kPushDot, 0, false, true},
        {"not pushable", derived3428, derived1116, 0xA0, kPushDot, 0, false, true},
        {"mode 2 after the push", derived3428, derived1116, 0xA1, kPushDot, 1, true, false},
    };
    ASSERT_LT(p, kPushDot);
    // Makes sure that this input tells the two orders of summation apart. If both gave the same
    // double, the boundary rows could not notice a changed order.
    ASSERT_NE(p, DotXyz(n, kRef));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reset();
        WriteGuestU8(actor + 452, 3);
        PutVec(actor + 620, kStart);
        WriteWords(actor + 36, {row.actor_class});
        WriteWords(other + 36, {row.other_class});
        WriteGuestU8(other + 1084, row.pushable);
        WriteDouble(0x250000, row.push_dot);
        WriteWords(actor + 1012, {0x00C0FE01});
        const Vec velocity{7.6543211f, -1.2345679f, 0.3456789f};
        PutVec(actor + 684, velocity);
        mode2_at_response = row.mode2_at;
        // The advance is blocked at time 0, which also rules out a recursion: rows that do not
        // push go on to the slide, and the difference between the two paths is visible in the
        // number of moves.
        outcomes = {{kOne, {0, 0, 0}, 0}, {0.0f, n, other}, {kOne, {0, 0, 0}, 0}, {kOne, {0, 0, 0}, 0}};
        Run(kMove);
        const std::vector<Seen> scaled = Calls(kMulScalarAssign);
        const std::vector<Seen> walls = Calls(kWallResponse);
        ASSERT_FALSE(walls.empty());
        EXPECT_EQ(walls[0].self, actor);
        EXPECT_EQ(walls[0].args, (std::vector<uint32_t>{W(n[0]), W(n[1]), W(n[2]), other}));
        if (row.pushes) {
            // The push sets bit 0x100 of +1012 and leaves the other bits. Mode 4 clears the same
            // bit at the start of its step, and after a step-up that pushed it keeps the scaled
            // velocity instead of deriving one from the displacement.
            EXPECT_EQ(ReadGuestU32(actor + 1012), 0x00C0FF01u);
            ASSERT_EQ(scaled.size(), 1u);
            const double own = 2.3456789f;
            // The quotient is formed in double and rounded to f32 once, since it is passed as an
            // argument word; the velocity is then scaled by that rounded value.
            const float share = static_cast<float>(own / (own + static_cast<double>(1.7654321f)));
            EXPECT_EQ(scaled[0].self, actor + 684);
            // The scaled copy that the routine returns by address lands in the slot of the
            // reference direction, which is overwritten as scratch space.
            EXPECT_EQ(scaled[0].args[0], kStackTop - 40 + 12);   // the refDir slot
            EXPECT_EQ(scaled[0].args[1], W(share));
            EXPECT_EQ(ReadWords(actor + 684, 3), Words(Scaled(velocity, share)));
            EXPECT_EQ(walls.size(), 1u);
            if (row.descends)
                ExpectMoves({Up(), kMove, Down()});
            else
                ExpectMoves({Up(), kMove});
        } else {
            EXPECT_EQ(ReadGuestU32(actor + 1012), 0x00C0FE01u);
            EXPECT_TRUE(scaled.empty());
            // The wall handling: at time 0 the slide, then the descent.
            ExpectMoves({Up(), kMove, StepSlide(kMove, n, 0.0f), Down()});
        }
    }
}

// The class of the actor pushed is registered and linked on first use.
TEST_F(StepUp, PushedClassRegistersOnFirstUse) {
    std::vector<uint32_t> calls;
    // The two fakes log different things: the first its argument, the second the global's value at
    // the time of the call. The log thus proves that the class was stored in the global before it
    // was linked.
    Fake(0x72480, Cdecl(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
             calls.push_back(a[0]);
             return klass1116;
         }));
    Fake(0x74630, Cdecl(0, [&](GuestContext*, const std::vector<uint32_t>&) {
             calls.push_back(ReadGuestU32(kGlobal1116));
             return 0u;
         }));
    WriteWords(kGlobal1116, {0});
    WriteWords(actor + 36, {derived3428});
    WriteWords(other + 36, {derived1116});
    WriteGuestU8(other + 1084, 1);
    // This normal gives a dot product of about -0.4571 with the reference direction, below
    // pushDot, so the routine reaches the class test and then the push.
    outcomes = {{kOne, {0, 0, 0}, 0}, {0.0f, {-0.6f, 0.125f, 0.28f}, other}};
    Run(kMove);
    EXPECT_EQ(calls, (std::vector<uint32_t>{0x230498, klass1116}));   // registered, stored, linked
    EXPECT_EQ(Calls(kMulScalarAssign).size(), 1u);
}

// A wall met at time 0 leaves nothing to recurse with: the rest slides along it. A slide
// that would lead backwards is not made.
TEST_F(StepUp, WallsSlide) {
    // With d = 4 * 1.5 + 0.1 * 0.1 = 6.01 the slide's x is (4 - 1.5 * 6.01) * 1.0312345, about
    // -5.17. It points against the move, so the slide must be refused.
    const Vec fat{1.5f, 0.0f, 0.1f}, along{4.0f, 0.5f, 0.1f};   // a normal longer than 1
    // Completes a normal of length 1 whose z is exactly the wall threshold, so the row tests the
    // boundary alone.
    const float wall_y = -std::sqrt(1.0f - kWallZ * kWallZ);
    struct Row {
        const char* name;
        Vec move, normal;
        float time, zero;
        bool slides;
    };
    // A surface counts as a wall when |z| is below wallZ, so the rows exactly at the threshold
    // slide. The last two rows have a slide of zero length: its dot product 0 is at least a zero
    // point of 0 and the empty move is made, but it is below kZero and is then left out.
    const std::vector<Row> rows = {
        {"a wall at time 0", kMove, kWall, 0.0f, kZero, true},
        {"a floor", kMove, kFloor, 0.625f, kZero, true},
        {"a ceiling", kMove, {0.0f, -0.28f, -0.96f}, 0.625f, kZero, true},
        {"|z| at wallZ", kMove, {0.0f, wall_y, kWallZ}, 0.625f, kZero, true},
        {"z at -wallZ", kMove, {0.0f, wall_y, -kWallZ}, 0.625f, kZero, true},
        {"a backwards slide", along, fat, 0.0f, kZero, false},
        {"a slide square to the move, zero point 0", {0.0f, 0.0f, 5.0f}, {0.0f, 0.0f, 1.0f}, 0.5f, 0.0f, true},
        {"a slide square to the move", {0.0f, 0.0f, 5.0f}, {0.0f, 0.0f, 1.0f}, 0.5f, kZero, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reset();
        WriteFloat(0x22a038, row.zero);
        PutVec(actor + 620, kStart);
        outcomes = {{kOne, {0, 0, 0}, 0}, {row.time, row.normal, other}};
        Run(row.move);
        const Vec slide = StepSlide(row.move, row.normal, row.time);
        // Checks the row against the model first, so a mistake in the table is not taken for a
        // mistake in the routine.
        EXPECT_EQ(DotXyz(row.move, slide) >= row.zero, row.slides);
        if (row.slides)
            ExpectMoves({Up(), row.move, slide, Down()});
        else
            ExpectMoves({Up(), row.move, Down()});
        const std::vector<Seen> walls = Calls(kWallResponse);
        // The response is called for each blocked advance here, also when the slide after it is
        // refused.
        ASSERT_EQ(walls.size(), 1u);
        EXPECT_EQ(walls[0].args, (std::vector<uint32_t>{W(row.normal[0]), W(row.normal[1]), W(row.normal[2]), other}));
    }
}

// Compares the slide with its model bit by bit for many normals, including ones shorter or longer
// than 1. The two counters at the end make sure that both outcomes, a slide made and a slide
// refused, occurred often enough to mean something.
TEST_F(StepUp, FirstSlideOnRandomSurfaces) {
    std::mt19937 rng(0xd3c00);
    std::uniform_real_distribution<float> part(-6.0f, 6.0f), time(0.0f, 1.0f), scale(0.5f, 1.7f);
    int slid = 0, refused = 0;
    for (int k = 0; k < 1500; ++k) {
        const Vec move{part(rng), part(rng), part(rng)};
        // The direction is drawn before the length: a function's arguments have no order.
        const Vec dir = NormalizeModel({part(rng), part(rng), part(rng)});
        Vec n = Scaled(dir, scale(rng));
        // Normals that would count as walls are lifted to |z| = 0.75, above kWallZ, with their
        // sign kept. Otherwise the routine would recurse and the third move would be a nested rise
        // instead of the slide.
        if (std::fabs(n[2]) < kWallZ) n[2] = std::copysign(0.75f, n[2]);   // floors and ceilings: no recursion
        const float t = time(rng);
        Reset();
        PutVec(actor + 620, kStart);
        outcomes = {{kOne, {0, 0, 0}, 0}, {t, n, other}};
        Run(move);
        const Vec slide = StepSlide(move, n, t);
        const bool forward = DotXyz(move, slide) >= kZero;
        ASSERT_EQ(moves.size(), forward ? 4u : 3u) << k;
        if (forward) {
            ++slid;
            ASSERT_EQ(Words(Displacement(moves[2])), Words(slide)) << k;
        } else {
            ++refused;
        }
    }
    EXPECT_GT(slid, 300);
    EXPECT_GT(refused, 100);
}

// A slide blocked once more: the second response, the bend for the crease and one more
// move; a response that sets mode 2 there, or after a recursion, ends the routine at the
// raised height. The response right after the wall is not followed by that test.
TEST_F(StepUp, SecondSlideAndModeTwo) {
    const Vec second{0.0f, 0.96f, -0.28f};
    constexpr uint32_t kSecondActor = 0x5EC0;
    struct Row {
        const char* name;
        int mode2_at;
        float slide_time;
        size_t moves;
    };
    // The counts tell how far each run gets. Five moves: rise, advance, slide, bent slide,
    // descent. Four: the slide was free, so the mode is not looked at and the descent follows.
    // Three: the second response set mode 2, and the actor stays at the raised height.
    for (const Row& row : {Row{"bent and moved", 0, 0.5f, 5}, Row{"mode 2 after the first response", 1, kOne, 4},
                           Row{"mode 2 after the second response", 2, 0.5f, 3}}) {
        SCOPED_TRACE(row.name);
        Reset();
        WriteGuestU8(actor + 452, 3);
        PutVec(actor + 620, kStart);
        mode2_at_response = row.mode2_at;
        outcomes = {{kOne, {0, 0, 0}, 0}, {0.625f, kFloor, other}, {row.slide_time, second, kSecondActor}};
        Run(kMove);
        const Vec slide = StepSlide(kMove, kFloor, 0.625f);
        const std::vector<Seen> walls = Calls(kWallResponse), adjusts = Calls(kVectorsAdjust);
        if (row.moves == 4) {
            // The slide was free: the descent follows although the mode is now 2.
            ExpectMoves({Up(), kMove, slide, Down()});
            EXPECT_EQ(walls.size(), 1u);
            continue;
        }
        ASSERT_EQ(walls.size(), 2u);
        EXPECT_EQ(walls[1].args, (std::vector<uint32_t>{W(second[0]), W(second[1]), W(second[2]), kSecondActor}));
        if (row.moves == 3) {
            ExpectMoves({Up(), kMove, slide});
            EXPECT_TRUE(adjusts.empty());
            continue;
        }
        ASSERT_EQ(adjusts.size(), 1u);
        const std::vector<uint32_t>& a = adjusts[0].args;
        EXPECT_EQ(a[0], kStackTop - 40 + 12);   // refDir
        // The slide has been stored in the move's own argument slot: the vector read through this
        // address below is the slide and no longer the move that was passed in.
        EXPECT_EQ(a[1], kStackTop - 40 + 24);   // move
        EXPECT_EQ(a[2], hit + 20);
        EXPECT_EQ(a[4], W(0.5f));
        EXPECT_EQ(Slice(a, 5, 3), Words(kRef));
        EXPECT_EQ(Slice(a, 8, 3), Words(slide));
        EXPECT_EQ(Slice(a, 11, 3), Words(second));
        EXPECT_EQ(Slice(a, 14, 3), Words(kFloor));   // the first wall's normal, kept
        // Repeats the arithmetic of the faked adjustment in f32, so the bits match those that the
        // fake stored.
        const Vec bent{slide[0] * 0.5f + 0.25f, slide[1] * 0.5f + 0.25f, slide[2] * 0.5f + 0.25f};
        ExpectMoves({Up(), kMove, slide, bent, Down()});
    }
}

// A wall met late enough recurses with the rest of the move; the nested call makes the
// whole step from where the outer one stands, and the outer one then descends.
TEST_F(StepUp, TwoNestedRecursions) {
    const float t0 = 0.51234567f, t1 = 0.23456789f;   // one - t is not an f32
    // Each level passes on what is left of its own move: kMove times 1.0312345 - 0.51234567 =
    // 0.51888883, rounded to f32, then that times 0.79666661. The rounding between the levels is
    // why the second rest is derived from m1 and not from kMove.
    const Vec m1 = Scaled(kMove, static_cast<double>(kOne) - t0);
    const Vec m2 = Scaled(m1, static_cast<double>(kOne) - t1);
    // In pairs: a rise and a blocked advance for the outer call, the same for the first nested
    // one, then a free rise and advance for the innermost. The last three are the descents, which
    // come in reverse order as the calls return.
    outcomes = {{kOne, {0, 0, 0}, 0}, {t0, kWall, other}, {kOne, {0, 0, 0}, 0}, {t1, kWall, other},
                {kOne, {0, 0, 0}, 0}, {kOne, {0, 0, 0}, 0}, {kOne, {0, 0, 0}, 0}, {kOne, {0, 0, 0}, 0}, {kOne, {0, 0, 0}, 0}};
    Run(kMove);
    ExpectMoves({Up(), kMove, Up(), m1, Up(), m2, Down(), Down(), Down()});
    EXPECT_TRUE(seen.empty());
    // Each activation has its own guard frame below its caller's.
    const uint32_t frames[3] = {moves[0].guard.frame, moves[2].guard.frame, moves[4].guard.frame};
    // A frame starts with the caller's saved ebp. For the outermost activation that is the
    // sentinel set by the test; the nested ones must lie at lower addresses, since the stack grows
    // down.
    EXPECT_EQ(ReadGuestU32(frames[0]), kSentinelEbp);
    EXPECT_GT(frames[0], frames[1]);
    EXPECT_GT(frames[1], frames[2]);
    EXPECT_EQ(moves[6].guard.frame, frames[2]);
    EXPECT_EQ(moves[7].guard.frame, frames[1]);
    EXPECT_EQ(moves[8].guard.frame, frames[0]);
    for (const Move& m : moves) {
        EXPECT_EQ(m.guard.handler, 0x1a26a0u);
        EXPECT_EQ(m.guard.try_state, 0u);
        EXPECT_EQ(m.args[7], hit);
    }
    // The nested calls' return address lies inside the routine.
    EXPECT_EQ(moves[4].guard.return_address, moves[2].guard.return_address);
    EXPECT_GT(moves[2].guard.return_address, 0xd3c00u);
    EXPECT_LT(moves[2].guard.return_address, 0xd4662u);
}

// A nested call takes the outer step and reference directions: its rise, and the bend of
// its second slide.
TEST_F(StepUp, NestedCallsTakeTheOuterDirections) {
    const float t0 = 0.51234567f;
    const Vec m1 = Scaled(kMove, static_cast<double>(kOne) - t0);
    const Vec second{0.0f, 0.96f, -0.28f};
    // The outer advance meets a wall and recurses. The nested advance meets a floor, slides, and
    // the slide is blocked by a second surface, which brings the nested call to the adjustment
    // that reads the reference direction.
    outcomes = {{kOne, {0, 0, 0}, 0}, {t0, kWall, other}, {kOne, {0, 0, 0}, 0}, {0.625f, kFloor, other},
                {0.5f, second, other}};
    Run(kMove);
    const Vec slide = StepSlide(m1, kFloor, 0.625f);
    const Vec bent{slide[0] * 0.5f + 0.25f, slide[1] * 0.5f + 0.25f, slide[2] * 0.5f + 0.25f};
    ExpectMoves({Up(), kMove, Up(), m1, slide, bent, Down(), Down()});
    const std::vector<Seen> adjusts = Calls(kVectorsAdjust);
    ASSERT_EQ(adjusts.size(), 1u);
    EXPECT_EQ(Slice(adjusts[0].args, 5, 3), Words(kRef));
    // Above the saved ebp and the return address, 8 bytes, come the arguments: the step direction
    // takes 12 more, so the reference direction starts at frame + 20.
    EXPECT_EQ(adjusts[0].args[0], moves[2].guard.frame + 20);   // the nested call's own refDir slot
    EXPECT_EQ(Slice(adjusts[0].args, 8, 3), Words(slide));
}

// A rest just too short, and mode 2 after the nested call.
TEST_F(StepUp, RecursionBoundaryAndModeTwo) {
    const Vec m{2.0f, 3.0f, 6.0f};   // |m|^2 = 49
    const float t = 1.0f / 1024;
    // The quantity compared is the squared length of the move times the time reached: 49 / 1024 =
    // 0.0478515625, which f32 holds exactly. That lets the threshold be set to the value itself,
    // and the assertion in the loop guards this.
    const double r = 49.0 * t;
    struct Row {
        const char* name;
        float min_rest;
        int mode2_at;
        bool recurses;
    };
    // The comparison is strict: a rest equal to minRest slides, one above it recurses. Moving the
    // threshold one float down instead of changing the move keeps all displacements the same
    // between the rows.
    for (const Row& row : {Row{"rest above minRest", std::nextafter(static_cast<float>(r), 0.0f), 0, true},
                           Row{"rest at minRest", static_cast<float>(r), 0, false},
                           Row{"mode 2 in the nested call", std::nextafter(static_cast<float>(r), 0.0f), 1, true}}) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(static_cast<double>(static_cast<float>(r)), r);
        Reset();
        WriteGuestU8(actor + 452, 3);
        PutVec(actor + 620, kStart);
        WriteFloat(0x24fff8, row.min_rest);
        // The outer call recurses without a response of its own, so response 1 happens inside the
        // nested call. That call still descends because its slide was free; the outer one then
        // finds mode 2 and makes no descent.
        mode2_at_response = row.mode2_at;
        // The nested advance meets a floor: response, slide, descent.
        outcomes = {{kOne, {0, 0, 0}, 0}, {t, kWall, other}, {kOne, {0, 0, 0}, 0}, {0.5f, kFloor, other}};
        Run(m);
        const Vec rest = Scaled(m, static_cast<double>(kOne) - t);
        if (!row.recurses) {
            ExpectMoves({Up(), m, StepSlide(m, kWall, t), Down()});
        } else if (row.mode2_at == 0) {
            ExpectMoves({Up(), m, Up(), rest, StepSlide(rest, kFloor, 0.5f), Down(), Down()});
        } else {
            // The nested call descends after its response; the outer one stays raised.
            ExpectMoves({Up(), m, Up(), rest, StepSlide(rest, kFloor, 0.5f), Down()});
        }
    }
}

// The wall test negates a normal z only below the zero point: with a negative zero point,
// a z equal to it stays negative (a wall, stepped over) and one just below it is turned
// into a steep |z| (no wall, slid along).
TEST_F(StepUp, TheWallTestNegatesOnlyBelowTheZeroPoint) {
    // With this zero point z = -0.875 is not below it, stays negative and is less than wallZ,
    // hence a wall. One float lower it is negated to just over 0.875, which is not below wallZ,
    // hence no wall.
    const float zero = -0.875f;
    const Vec m{2.0f, 3.0f, 6.0f};
    for (const auto& [name, z, wall] : {std::tuple{"z at the zero point", zero, true},
                                        std::tuple{"z below it", std::nextafter(zero, -1.0f), false}}) {
        SCOPED_TRACE(name);
        Reset();
        WriteGuestU8(actor + 452, 3);
        WriteFloat(0x22a038, zero);
        WriteFloat(0x24fff8, 0.5f);
        PutVec(actor + 620, kStart);
        const Vec n{0.0f, 0.48f, z};
        outcomes = {{kOne, {0, 0, 0}, 0}, {0.5f, n, other}};
        Run(m);
        ASSERT_GE(moves.size(), 3u);
        // The third move tells the two cases apart: a nested call starts with its rise, while a
        // slide follows the advance directly.
        EXPECT_EQ(Words(Displacement(moves[2])), Words(wall ? Up() : StepSlide(m, n, 0.5f)));
    }
}

// An infinite move never gets shorter: after 256 nested calls the wall is slid along.
TEST_F(StepUp, NestingStopsForAnInfiniteMove) {
    const float inf = std::numeric_limits<float>::infinity();
    // Every advance meets the wall; the rises and descents are free.
    for (int i = 0; i < 257; ++i) {
        outcomes.push_back({kOne, {0, 0, 0}, 0});
        outcomes.push_back({0.5f, kWall, other});
    }
    Run({inf, 0.0f, 0.0f});
    size_t ups = 0, downs = 0;
    for (const Move& m : moves) {
        ups += Words(Displacement(m)) == Words(Up());
        downs += Words(Displacement(m)) == Words(Down());
    }
    EXPECT_EQ(ups, 257u);
    EXPECT_EQ(downs, 257u);
    // A rise, an advance and a descent per activation, 771 in all. The slide of the innermost call
    // would be one more, but its dot product is NaN, which is not at least the zero point.
    EXPECT_EQ(moves.size(), 3u * 257u);
    // The innermost call's response before its slide, which leads nowhere (NaN).
    EXPECT_EQ(Calls(kWallResponse).size(), 1u);
}

// ---------------------------------------------------------------------------
// Descent

TEST_F(StepUp, SteepLandingsRetryOnlyOnActorsWithACollisionObject) {
    const uint32_t collision = AllocData(16);
    struct Row {
        const char* name;
        uint32_t landed, collision;
        float z;
        bool retries;
    };
    // A retry needs three things: an actor that was landed on, a collision object at its +776, and
    // |z| strictly below steepZ. The first row has a steep normal but no actor; the object planted
    // at address 776 by SetUp would trigger a retry if +776 were read through null.
    const std::vector<Row> rows = {
        {"level geometry", 0, 0, 0.0f, false},
        {"an actor without a collision object", 1, 0, 0.0f, false},
        {"|z| at steepZ", 1, collision, kSteepZ, false},
        {"z at -steepZ", 1, collision, -kSteepZ, false},
        {"|z| just below steepZ", 1, collision, std::nextafter(kSteepZ, 0.0f), true},
        {"z just above -steepZ", 1, collision, -std::nextafter(kSteepZ, 0.0f), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reset();
        PutVec(actor + 620, kStart);
        WriteWords(other + 776, {row.collision});
        const Vec n{0.0f, -std::sqrt(1.0f - row.z * row.z), row.z};
        // Unblocked advance; a landing; the retry's moves land flat.
        outcomes = {{kOne, {0, 0, 0}, 0}, {kOne, {0, 0, 0}, 0}, {0.5f, n, row.landed ? other : 0},
                    {kOne, {0, 0, 0}, 0}, {0.5f, {0.0f, 0.0f, 0.96f}, 0x77}};
        Run(kMove);
        // The second result record is set up just for a retry, so this call marks that one took
        // place.
        EXPECT_EQ(Calls(kCheckInit).size(), row.retries ? 1u : 0u);
        EXPECT_EQ(places.size(), row.retries ? 1u : 0u);
        if (!row.retries) {
            // The final slide along the landing, where its z is below slideZ.
            const Vec s = FinalSlide(Down(), n, 0.5f);
            std::vector<Vec> want = {Up(), kMove, Down()};
            // Without a retry the landing may still be slid along, and this has its own threshold:
            // the row at steepZ (0.5432) is above slideZ (0.4877) and does not slide, the row at
            // -steepZ is below it and may.
            if (n[2] < kSlideZ && DotXyz(Down(), s) >= kZero) want.push_back(s);
            ExpectMoves(want);
        }
    }
}

// The retry: back to where the descent began, a nudge along the move, down again. Ground
// to stand on keeps the retry; steep ground again keeps the first landing (giveUp 0) or
// gives the step up (giveUp not 0).
TEST_F(StepUp, SteepLandingRetry) {
    const uint32_t collision = AllocData(16);
    WriteWords(other + 776, {collision});
    // The landing's z of 0.48 is below steepZ, which starts the retry, and also below slideZ, so
    // that a kept first landing is followed by a final slide.
    const Vec steep{0.0f, -0.96f, 0.28f}, wall{0.6f, -0.64f, 0.48f};
    struct Row {
        const char* name;
        float retry_z;
        uint32_t give_up;
    };
    // The f32 nearest flatD lies below it.
    const float below_flat = static_cast<float>(kFlatZ), above_flat = std::nextafter(below_flat, 1.0f);
    ASSERT_LT(below_flat, kFlatZ);
    ASSERT_GT(above_flat, kFlatZ);
    for (const Row& row : {Row{"ground to stand on", above_flat, 0xA5A5A500},
                           Row{"steep again, giveUp 0", below_flat, 0xA5A5A500},
                           Row{"steep again, giveUp set", 0.25f, 0x0000005A}}) {
        SCOPED_TRACE(row.name);
        Reset();
        PutVec(actor + 620, kStart);
        // The flag is the low byte alone: 0xA5A5A500 means not set although the word is nonzero.
        WriteWords(kGiveUp, {row.give_up});
        // Mode 1, kind 11 and +395 bit 3 are the conditions under which the height gained is added
        // to +848. They are met in each row, so the given-up step shows that it leaves +848 and
        // +1092 alone in spite of them.
        WriteGuestU8(actor + 452, 1);
        WriteWords(actor + 1392, {11});
        WriteGuestU8(actor + 395, 0x08);
        WriteWords(actor + 848, {W(12.345678f)});
        WriteWords(actor + 1092, {0x1000});
        const Vec retry_n{0.0f, 0.6f, row.retry_z};
        // The rise, the free advance, the steep landing, then the retry's nudge and second
        // descent. The last two entries are used just by the runs that go on: one move for the
        // final slide, two for a step that is given up.
        outcomes = {{kOne, {0, 0, 0}, 0}, {kOne, {0, 0, 0}, 0}, {0.5f, wall, other},
                    {kOne, {0, 0, 0}, 0}, {0.75f, retry_n, 0x77}, {0.375f, steep, 0}, {kOne, {0, 0, 0}, 0}};
        PutVec(hit + 20, {0.0f, 0.0f, 0.25f});   // raised: the entry hit is steep
        // Marks the words that a move does not write. If the retry's record replaces this one as a
        // whole, the markers are gone; if just the normal and time were copied, they would remain.
        WriteWords(hit, {0x4E4E4E4E});
        WriteWords(hit + 32, {0x9A9A9A9A, 0, 0x17E17E17});
        // The actor is carried by the moves: the descent begins after the rise and the advance.
        Run(kMove);
        ASSERT_GE(moves.size(), 5u);
        const std::vector<Seen> inits = Calls(kCheckInit);
        ASSERT_EQ(inits.size(), 1u);
        EXPECT_EQ(inits[0].args, (std::vector<uint32_t>{0x3f800000, 0}));
        const uint32_t probe = inits[0].self;
        const std::vector<Seen> units = Calls(kNormalize);
        ASSERT_EQ(units.size(), 1u);
        EXPECT_EQ(units[0].self, kStackTop - 40 + 24);   // the move
        EXPECT_EQ(Slice(units[0].args, 1, 3), Words(kMove));
        const Vec dir = NormalizeModel(kMove);
        // The step height divided by nudgeDiv, 23.456789 / 3.7654321, about 6.2295, rounded to f32
        // before it scales the unit of the move.
        const float nudge = static_cast<float>(static_cast<double>(kHeight) / kNudgeDiv);
        ASSERT_GE(places.size(), 1u);
        // The actor is put back to where the first descent began, at the raised height after the
        // advance, and not to the start of the step.
        EXPECT_EQ(places[0].args, (std::vector<uint32_t>{actor, W(moves[2].location[0]), W(moves[2].location[1]),
                                                         W(moves[2].location[2]), 0, 1}));
        EXPECT_EQ(Words(Displacement(moves[3])), Words(Scaled(dir, nudge)));
        EXPECT_EQ(Words(Displacement(moves[4])), Words(Down()));
        // The retry reports into a record of its own. The first landing must survive in hit, since
        // a failed retry goes back to it or uses its normal.
        EXPECT_EQ(moves[3].args[7], probe);
        EXPECT_EQ(moves[4].args[7], probe);
        EXPECT_EQ(moves[2].args[7], hit);
        // The height gained is the start's z minus the final z, formed in double and rounded after
        // it is added to the old +848. It is computed after the run, because it depends on where
        // the moves left the actor.
        const float off = static_cast<float>(12.345678f + (static_cast<double>(kStart[2]) - Location()[2]));
        if (row.retry_z >= kFlatZ) {
            // The retry's result replaces the landing; its z is above slideZ: no slide.
            ASSERT_EQ(moves.size(), 5u);
            EXPECT_EQ(places.size(), 1u);
            const Vec at = moves[4].after;
            EXPECT_EQ(ReadWords(hit, 11), (std::vector<uint32_t>{0, 0x77, W(at[0]), W(at[1]), W(at[2]), W(retry_n[0]),
                                                                 W(retry_n[1]), W(retry_n[2]), 0, W(0.75f),
                                                                 0xFFFFFFFF}));
            EXPECT_EQ(ReadGuestU32(actor + 848), W(off));
            // Bit 0x200 of +1092 is set together with the change of +848.
            EXPECT_EQ(ReadGuestU32(actor + 1092), 0x1200u);
        } else if (row.give_up == 0xA5A5A500) {
            // Back to the first landing, then the final slide along its surface.
            ASSERT_EQ(places.size(), 2u);
            // The position after the first landing, so the actor ends as if the retry had not been
            // made.
            EXPECT_EQ(Slice(places[1].args, 1, 3), Words(moves[2].after));
            const Vec s = FinalSlide(Down(), wall, 0.5f);
            ASSERT_GE(DotXyz(Down(), s), kZero);
            ASSERT_EQ(moves.size(), 6u);
            EXPECT_EQ(Words(Displacement(moves[5])), Words(s));
            EXPECT_EQ(moves[5].args[7], hit);
            EXPECT_EQ(ReadGuestU32(actor + 848), W(off));
        } else {
            // Back to the start, down, and the move pushed off the first landing's surface.
            ASSERT_EQ(places.size(), 2u);
            EXPECT_EQ(Slice(places[1].args, 1, 3), Words(kStart));
            ASSERT_EQ(moves.size(), 7u);
            EXPECT_EQ(Words(Displacement(moves[5])), Words(Down()));
            EXPECT_EQ(moves[5].args[7], hit);
            // The normal's z does not take part: the zero constant stands in its place, here and
            // in the correction below, so the push is nearly horizontal. With these numbers w is
            // 4.99767 - 0.12346 = 4.87422 and the move becomes about {0.532, -1.448, 0.117}.
            const double w = (static_cast<double>(kMove[0]) * wall[0] + static_cast<double>(kMove[1]) * wall[1]) +
                             static_cast<double>(kZero) * kMove[2] - kWallOff;
            const Vec corrected{static_cast<float>(kMove[0] - wall[0] * w), static_cast<float>(kMove[1] - wall[1] * w),
                                static_cast<float>(kMove[2] - kZero * w)};
            EXPECT_EQ(Words(Displacement(moves[6])), Words(corrected));
            // The corrected move reports into the retry's record, so hit keeps the result of the
            // plain descent before it.
            EXPECT_EQ(moves[6].args[7], probe);
            // No bookkeeping.
            EXPECT_EQ(ReadGuestU32(actor + 848), W(12.345678f));
            EXPECT_EQ(ReadGuestU32(actor + 1092), 0x1000u);
        }
    }
}

// The retry's nudge, f32(+1236) / nudgeDiv rounded before it scales the move's unit, and
// a given-up step's move pushed off the first landing, on random moves, step heights and
// landings.
TEST_F(StepUp, RetryNudgeAndGivenUpMoveOnRandomInputs) {
    std::mt19937 rng(0xd4280);
    std::uniform_real_distribution<float> part(-6.0f, 6.0f), height(0.5f, 60.0f), unit(-1.0f, 1.0f);
    WriteWords(other + 776, {AllocData(16)});
    WriteWords(kGiveUp, {0x0000005A});
    for (int k = 0; k < 1500; ++k) {
        const Vec move{part(rng), part(rng), part(rng)};
        const float h = height(rng);
        Vec wall = NormalizeModel({unit(rng), unit(rng), unit(rng)});
        // A unit is at most about 1.0312 long here, so half its z is at most 0.5156 and stays
        // below steepZ (0.5432). Each run therefore retries, and with giveUp set and a retry
        // landing at z = 0.25 each one makes exactly seven moves.
        if (std::fabs(wall[2]) >= kSteepZ) wall[2] *= 0.5f;   // steep enough to retry
        Reset();
        PutVec(actor + 620, kStart);
        WriteWords(actor + 1236, {W(h)});
        outcomes = {{kOne, {0, 0, 0}, 0}, {kOne, {0, 0, 0}, 0}, {0.5f, wall, other}, {kOne, {0, 0, 0}, 0},
                    {0.75f, {0.0f, 0.6f, 0.25f}, 0x77}};
        Run(move);
        ASSERT_EQ(moves.size(), 7u) << k;
        const float nudge = static_cast<float>(static_cast<double>(h) / kNudgeDiv);
        ASSERT_EQ(Words(Displacement(moves[3])), Words(Scaled(NormalizeModel(move), nudge))) << k;
        const double w = (static_cast<double>(move[0]) * wall[0] + static_cast<double>(move[1]) * wall[1]) +
                         static_cast<double>(kZero) * move[2] - kWallOff;
        const Vec corrected{static_cast<float>(move[0] - wall[0] * w), static_cast<float>(move[1] - wall[1] * w),
                            static_cast<float>(move[2] - kZero * w)};
        ASSERT_EQ(Words(Displacement(moves[6])), Words(corrected)) << k;
    }
}

TEST_F(StepUp, FinalSlide) {
    // The descent's z of -23.449 gives d = 35.17, and the slide's z becomes (-23.449 + 1.5 *
    // 35.17) * 0.531, about 15.6, which is upwards. The z test lets this normal through, so it is
    // the direction test that refuses it.
    const Vec rising_n{0.0f, 0.0f, -1.5f};   // longer than 1: the slide turns against the descent
    struct Row {
        const char* name;
        Outcome landing;
        bool slides;
    };
    // The first row has a z far below slideZ but a free descent, so the normal in the record must
    // be ignored. The next two sit on either side of the strict comparison with slideZ.
    const std::vector<Row> rows = {
        {"an unblocked descent", {kOne, {0.0f, 0.6f, 0.0f}, 0}, false},
        {"z at slideZ", {0.5f, {0.0f, 0.8f, kSlideZ}, 0}, false},
        {"z just below slideZ", {0.5f, {0.0f, 0.8f, std::nextafter(kSlideZ, 0.0f)}, 0}, true},
        {"a rising slide", {0.5f, rising_n, 0}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reset();
        PutVec(actor + 620, kStart);
        outcomes = {{kOne, {0, 0, 0}, 0}, {kOne, {0, 0, 0}, 0}, row.landing};
        Run(kMove);
        if (row.slides)
            ExpectMoves({Up(), kMove, Down(), FinalSlide(Down(), row.landing.normal, row.landing.time)});
        else
            ExpectMoves({Up(), kMove, Down()});
    }
    EXPECT_LT(DotXyz(Down(), FinalSlide(Down(), rising_n, 0.5f)), kZero);
}

// The landing reports no actor, so no retry can interfere and the fourth move can be nothing but
// the final slide.
TEST_F(StepUp, FinalSlideOnRandomSurfaces) {
    std::mt19937 rng(0xd4560);
    std::uniform_real_distribution<float> part(-1.0f, 1.0f), time(0.0f, 1.0f), scale(0.5f, 1.7f);
    int slid = 0, refused = 0;
    for (int k = 0; k < 1500; ++k) {
        // The direction is drawn before the length: a function's arguments have no order.
        const Vec dir = NormalizeModel({part(rng), part(rng), part(rng)});
        const Vec n = Scaled(dir, scale(rng));
        const float t = time(rng);
        Reset();
        PutVec(actor + 620, kStart);
        outcomes = {{kOne, {0, 0, 0}, 0}, {kOne, {0, 0, 0}, 0}, {t, n, 0}};
        Run(kMove);
        const Vec s = FinalSlide(Down(), n, t);
        const bool made = n[2] < kSlideZ && DotXyz(Down(), s) >= kZero;
        ASSERT_EQ(moves.size(), made ? 4u : 3u) << k;
        if (made) {
            ++slid;
            ASSERT_EQ(Words(Displacement(moves[3])), Words(s)) << k;
        } else {
            // Counts just the slides refused for their direction. Landings with z at or above
            // slideZ are left out, so the check at the end really covers the direction test.
            refused += n[2] < kSlideZ;
        }
    }
    EXPECT_GT(slid, 300);
    EXPECT_GT(refused, 100);
}

// The height gained goes into +848 for kinds 1 and 11 in modes 1 and 11 that started on
// steep ground, with +395 bit 3 set and +2304 bit 0 clear.
TEST_F(StepUp, HeightBookkeeping) {
    const float flat = 0.70710677f;
    // A start near 0 and an end below it: startZ minus the end is no f32.
    const Vec start{kStart[0], kStart[1], 0.012345678f};
    struct Row {
        const char* name;
        uint32_t kind;
        uint8_t mode, flags395, no_adjust;
        float entry_z;
        bool books;
    };
    // Each row that does not book breaks one condition. The flag bytes are chosen with the
    // neighbouring bits the other way round: 0xF7 has all bits but bit 3, and 0xFE all but bit 0,
    // so a test of the wrong bit fails.
    const std::vector<Row> rows = {
        {"kind 1, mode 1", 1, 1, 0x08, 0xFE, 0.25f, true},
        {"kind 11, mode 11", 11, 11, 0xF8, 0x00, 0.25f, true},
        {"kind 11, mode 1, z just below flatD", 11, 1, 0x08, 0x00, std::nextafter(flat, 0.0f), true},
        {"z at flatD", 1, 1, 0x08, 0x00, flat, false},
        {"z NaN", 1, 1, 0x08, 0x00, std::nanf(""), false},
        {"kind 2", 2, 1, 0x08, 0x00, 0.25f, false},
        {"mode 2", 1, 2, 0x08, 0x00, 0.25f, false},
        {"mode 3", 11, 3, 0x08, 0x00, 0.25f, false},
        {"+395 bit 3 clear", 1, 1, 0xF7, 0x00, 0.25f, false},
        {"+2304 bit 0 set", 1, 1, 0x08, 0x01, 0.25f, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reset();
        // The threshold is replaced by a value that f32 can hold, so that an entry normal can
        // equal it exactly. Equal is not steep, and neither is NaN.
        WriteDouble(0x245010, flat);
        PutVec(actor + 620, start);
        WriteWords(actor + 1392, {row.kind});
        WriteGuestU8(actor + 452, row.mode);
        WriteGuestU8(actor + 395, row.flags395);
        WriteGuestU8(actor + 2304, row.no_adjust);
        WriteWords(actor + 848, {W(-3.4567891f)});
        WriteWords(actor + 1092, {0x00010001});
        outcomes = {{kOne, {0, 0, 0}, 0}, {kOne, {0, 0, 0}, 0}, {kOne, {0, 0, 0}, 0}};
        WriteWords(hit + 36, {W(0.25f)});
        PutVec(hit + 20, {0.0f, 0.6f, row.entry_z});
        // Called directly because this move leads down. In z the actor goes up by 23.159, then by
        // -2.346, then by -23.449, and ends about 2.635 below its start; that amount is added, so
        // +848 goes from -3.457 to about -0.822.
        CallThiscall(kStepUp, actor,
                     {W(kDir[0]), W(kDir[1]), W(kDir[2]), W(kRef[0]), W(kRef[1]), W(kRef[2]), W(kMove[0]),
                      W(kMove[1]), W(-2.3456789f), hit});
        const float end_z = Location()[2];
        ASSERT_LT(end_z, 0.0f);   // the actor ended lower
        if (row.books) {
            EXPECT_EQ(ReadGuestU32(actor + 848),
                      W(static_cast<float>(-3.4567891f + (static_cast<double>(start[2]) - end_z))));
            EXPECT_EQ(ReadGuestU32(actor + 1092), 0x00010201u);
        } else {
            EXPECT_EQ(ReadGuestU32(actor + 848), W(-3.4567891f));
            EXPECT_EQ(ReadGuestU32(actor + 1092), 0x00010001u);
        }
    }
}

// ---------------------------------------------------------------------------
// Mode 4

class Mode4 : public StepUpTest {
protected:
    void SetUp() override {
        StepUpTest::SetUp();
        PutVec(actor + 620, kStart);
        WriteWords(actor + 632, {0x4444, 0x5555, 0x6666});
        // +708 is the acceleration whose direction is passed to the velocity update. The f32 at
        // +1224 and the one at +1112 of the zone are passed on to it unchanged, which is why each
        // has an easily recognised value.
        PutVec(actor + 708, {1.2345678f, -2.3456789f, 0.45678912f});
        WriteWords(actor + 1224, {W(345.67891f)});
        WriteWords(actor + 1236, {W(kHeight)});
        WriteWords(zone + 1092, {W(-9.8765432f)});
        WriteWords(zone + 1112, {W(0.56789012f)});
        PutVec(region + 1200, {0.0f, 0.0f, 0.0f});
        // Nonzero lets the routine run also when bit 1 of +996 is set; the refusal test clears it.
        WriteGuestU8(actor + 548, 1);
        new_velocity = {123.45678f, -234.56789f, 34.567891f};
    }
    // One frame over a stack of junk; the routine writes nothing above its arguments.
    void Run(float dt, uint32_t iterations = 0x3C) {
        for (uint32_t a = kStackTop - 0x1000; a < kStackTop; a += 4) WriteGuestU32(a, 0x3E5A0000u | (a & 0xFFFF));
        for (uint32_t a = kStackTop; a < kStackTop + 0x100; a += 4) WriteGuestU32(a, 0xCA110000u | (a & 0xFFFF));
        // Just two argument words, so the count lies at kStackTop - 4. The routine raises it
        // there, and a test reads it back from that address after the call.
        CallThiscall(kMode4, actor, {W(dt), iterations});
        for (uint32_t a = kStackTop; a < kStackTop + 0x100; a += 4)
            ASSERT_EQ(ReadGuestU32(a), 0xCA110000u | (a & 0xFFFF)) << std::hex << a;
    }
    Vec Delta(float dt, const Vec& region_velocity = {0, 0, 0}) const {
        Vec d;
        for (int i = 0; i < 3; ++i)
            d[i] = static_cast<float>((static_cast<double>(new_velocity[i]) + region_velocity[i]) * dt);
        return d;
    }
    Vec VelocityFromDisplacement(const Vec& from, float dt) {
        // The numerator is kOne, so the velocity comes out about 3 percent larger than the
        // distance divided by the time. The actor's current location is used, so this must be
        // called after the run.
        const double per_time = kOne / static_cast<double>(dt);
        const Vec at = Location();
        Vec v;
        for (int i = 0; i < 3; ++i) v[i] = static_cast<float>((static_cast<double>(at[i]) - from[i]) * per_time);
        return v;
    }
    // climb from the velocity's direction and the step direction's z.
    static float Climb(const Vec& velocity, float step_z) {
        // The horizontal part is weighted with the zero constant and so barely counts; the result
        // is close to the unit's z times the step direction. For the fixture's velocity it is
        // about 0.1328 with step_z = 1 and -0.1339 with -1.
        const Vec u = NormalizeModel(velocity);
        return static_cast<float>((static_cast<double>(u[0]) + u[1]) * kZero + static_cast<double>(u[2]) * step_z);
    }
    static constexpr Vec kStart{-300.12345f, 400.98765f, 12.345678f};
    static constexpr Vec kFloor4{0.0f, 0.28f, 0.96f};
    static constexpr float kHeight = 17.654321f, kDt = 0.016723456f;
    static constexpr float kBlockTime = 0.38765432f;   // one - t is not an f32
};

// An actor with bit 1 of +996 set and +548 clear is refused: no velocity update and no move. Bit 1
// of +1092 decides whether this is reported, through a log line and a call to the level.
TEST_F(Mode4, RefusedActor) {
    const uint32_t names = AllocData(64), entry = AllocData(64);
    WriteWords(0x381030, {names});
    WriteWords(actor + 32, {5});
    // The name is found by index: actor +32 holds 5, so the table's word at 5 * 4 = 20 is the
    // entry, and the log receives the address 12 bytes into it.
    WriteWords(names + 20, {entry});
    WriteWords(0x296190, {0xDE71CE});
    struct Row {
        const char* name;
        uint8_t bits996, moves548, bits1092;
        bool refused, logged;
    };
    for (const Row& row : {Row{"refused and logged", 0xF2, 0, 0xFD, true, true},
                           Row{"refused quietly", 0x02, 0, 0x02, true, false},
                           Row{"+548 set", 0x02, 1, 0x00, false, false},
                           Row{"+996 bit 1 clear", 0xFD, 0, 0x00, false, false}}) {
        SCOPED_TRACE(row.name);
        Reset();
        WriteWords(actor + 448, {0x12345678});
        WriteGuestU8(actor + 996, row.bits996);
        WriteGuestU8(actor + 548, row.moves548);
        WriteGuestU8(actor + 1092, row.bits1092);
        Run(kDt);
        // Bit 0x40 of +448 is cleared in each row, the refused ones included, so this happens
        // before the decision: 0x78 becomes 0x38.
        EXPECT_EQ(ReadGuestU32(actor + 448), 0x12345638u);
        const std::vector<Seen> logs = Calls(kLogf), refusals = Calls(kRefusedTag);
        EXPECT_EQ(Calls(kUpdateVelocity).empty(), row.refused);
        EXPECT_EQ(moves.empty(), row.refused);
        ASSERT_EQ(logs.size(), row.logged ? 1u : 0u);
        ASSERT_EQ(refusals.size(), row.logged ? 1u : 0u);
        if (row.logged) {
            EXPECT_EQ(logs[0].args, (std::vector<uint32_t>{0xDE71CE, 0x250034, entry + 12}));
            EXPECT_EQ(refusals[0].args, (std::vector<uint32_t>{actor, 0}));
            EXPECT_EQ(order, (std::vector<uint32_t>{kLogf}));   // the level call is not a recorded tag
        }
    }
}

// The velocity update's arguments, the count in its slot, the start of the step and an
// unblocked move, with the acceleration's direction (passed as it is when every component
// equals the zero point).
TEST_F(Mode4, VelocityUpdateAndAnUnblockedMove) {
    struct Row {
        const char* name;
        Vec accel;
        bool normalized;
    };
    // The direction is left as it is just when all three components equal the zero constant. A
    // component of 0.0 is off the zero point here because kZero is not 0, and NaN equals nothing,
    // so both lead to a normalization.
    for (const Row& row : {Row{"acceleration at the zero point", {kZero, kZero, kZero}, false},
                           Row{"y off it", {kZero, 0.0f, kZero}, true},
                           Row{"z off it", {kZero, kZero, 0.0f}, true},
                           Row{"x NaN", {std::nanf(""), kZero, kZero}, true},
                           Row{"a steering acceleration", {1.2345678f, -2.3456789f, 0.45678912f}, true}}) {
        SCOPED_TRACE(row.name);
        Reset();
        PutVec(actor + 620, kStart);
        PutVec(actor + 648, {1, 2, 3});
        PutVec(actor + 708, row.accel);
        WriteWords(actor + 1012, {0xFFFFFFFF});
        // These words follow the velocity at +684. They are checked after the run, so a write that
        // is longer than three words is found.
        WriteWords(actor + 696, {0x69600001, 0x70000002, 0x70400003});
        WriteGuestU8(actor + 996, 0x02);
        WriteGuestU8(actor + 1092, 0x02);
        Run(kDt, 0x3C);
        EXPECT_EQ(ReadGuestU32(kStackTop - 4), 0x3Du);   // the count, in its own slot
        const std::vector<Seen> updates = Calls(kUpdateVelocity), units = Calls(kNormalize);
        ASSERT_EQ(updates.size(), 1u);
        const Vec dir = row.normalized ? NormalizeModel(row.accel) : row.accel;
        EXPECT_EQ(updates[0].self, actor);
        EXPECT_EQ(updates[0].args, (std::vector<uint32_t>{W(dir[0]), W(dir[1]), W(dir[2]), W(kDt), W(345.67891f),
                                                          W(0.56789012f), 1, 0, 0}));
        ASSERT_EQ(units.size(), row.normalized ? 1u : 0u);
        if (row.normalized) EXPECT_EQ(units[0].self, actor + 708);
        // Bit 0x100 is cleared at the start of the step. A push in the step-up sets it again, so
        // afterwards it tells whether a push happened in this step.
        EXPECT_EQ(ReadGuestU32(actor + 1012), 0xFFFFFEFFu);
        ASSERT_EQ(moves.size(), 1u);
        EXPECT_EQ(Words(Displacement(moves[0])), Words(Delta(kDt)));
        EXPECT_EQ(Slice(moves[0].args, 4, 3), (std::vector<uint32_t>{0x4444, 0x5555, 0x6666}));
        // The start of the step, the velocity from the displacement, +696 beside it untouched.
        EXPECT_EQ(ReadWords(actor + 648, 3), Words(kStart));
        EXPECT_EQ(ReadWords(actor + 684, 3), Words(VelocityFromDisplacement(kStart, kDt)));
        EXPECT_EQ(ReadWords(actor + 696, 3), (std::vector<uint32_t>{0x69600001, 0x70000002, 0x70400003}));
        EXPECT_TRUE(Calls(kEvent624).empty());
        EXPECT_TRUE(Calls(kWallResponse).empty());
    }
}

// Puts a wrapper in front of the faked move to see the result record before anything is written to
// it. The record has to be initialised in full, as it lies on a stack that was filled with junk.
TEST_F(Mode4, ResultRecordIsSetUpBeforeTheMove) {
    std::vector<uint32_t> on_entry;
    const uint32_t vtable = ReadGuestU32(level);
    const uint32_t original = ReadGuestU32(vtable + 140);
    WriteWords(vtable + 140, {FakeAt([&, original](GuestContext* c) {
                   // On entry esp points at the return address and the arguments begin at esp + 4,
                   // so argument 7, the record's address, is at 4 + 7 * 4 = 32.
                   on_entry = ReadWords(ReadGuestU32(c->esp + 32), 11);
                   LookupGuestFunction(original)(c);
               })});
    for (uint32_t a = kStackTop - 0x400; a < kStackTop; a += 4) WriteGuestU32(a, 0x5A5A5A5A);
    Run(kDt);
    EXPECT_EQ(on_entry, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3f800000, 0xFFFFFFFF}));
}

// Covers the sum of the velocities, the displacement and the velocity derived from it on many
// inputs. The drift is drawn so small that its squared length falls on both sides of the
// threshold, and the bounds on with_region make sure of it.
TEST_F(Mode4, RandomUnblockedMoves) {
    std::mt19937 rng(0xd46a0);
    std::uniform_real_distribution<float> speed(-400.0f, 400.0f), drift(-0.15f, 0.15f), step(0.001f, 0.05f),
        where(-1000.0f, 1000.0f);
    int with_region = 0;
    for (int k = 0; k < 2000; ++k) {
        Reset();
        new_velocity = {speed(rng), speed(rng), speed(rng)};
        const Vec drift_v{drift(rng), drift(rng), drift(rng)};
        const Vec start{where(rng), where(rng), where(rng)};
        const float dt = step(rng);
        PutVec(region + 1200, drift_v);
        PutVec(actor + 620, start);
        // Summed z, y, x in double and compared without rounding, as the threshold test needs the
        // same last bit as the routine.
        const double sq = static_cast<double>(drift_v[2]) * drift_v[2] + static_cast<double>(drift_v[1]) * drift_v[1] +
                          static_cast<double>(drift_v[0]) * drift_v[0];
        const bool used = sq > kRegionMin2;
        with_region += used;
        // A move that travels part of the way without a block report leaves time one.
        outcomes = {{kOne, {0, 0, 0}, 0}};
        Run(dt);
        ASSERT_EQ(moves.size(), 1u) << k;
        ASSERT_EQ(Words(Displacement(moves[0])), Words(Delta(dt, used ? drift_v : Vec{0, 0, 0}))) << k;
        ASSERT_EQ(ReadWords(actor + 684, 3), Words(VelocityFromDisplacement(start, dt))) << k;
    }
    EXPECT_GT(with_region, 400);
    EXPECT_LT(with_region, 1600);
}

// The region's velocity counts just when its squared length is strictly above regionMin2. A NaN
// threshold makes the comparison false, so the velocity is then left out.
TEST_F(Mode4, RegionVelocityThreshold) {
    const Vec drift_v{0.25f, 0.5f, 0.125f};   // squares sum exactly: 0.328125
    struct Row {
        const char* name;
        float min2;
        bool used;
    };
    for (const Row& row : {Row{"at regionMin2", 0.328125f, false},
                           Row{"just above it", std::nextafter(0.328125f, 0.0f), true},
                           Row{"NaN", std::nanf(""), false}}) {
        SCOPED_TRACE(row.name);
        Reset();
        WriteFloat(0x250030, row.min2);
        PutVec(region + 1200, drift_v);
        PutVec(actor + 620, kStart);
        Run(kDt);
        ASSERT_EQ(moves.size(), 1u);
        EXPECT_EQ(Words(Displacement(moves[0])), Words(Delta(kDt, row.used ? drift_v : Vec{0, 0, 0})));
    }
    // An unused drift adds exactly nothing: a still actor over a whole second makes a zero move.
    Reset();
    WriteFloat(0x250030, 0.328125f);
    new_velocity = {0.0f, 0.0f, 0.0f};
    PutVec(region + 1200, drift_v);
    PutVec(actor + 620, kStart);
    Run(1.0f);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(Words(Displacement(moves[0])), (std::vector<uint32_t>{0, 0, 0}));
}

// A blocked move steps over a wall when the velocity's climb lies inside (climbMin,
// slideZ); floors, ceilings and climbs at the bounds slide.
TEST_F(Mode4, StepUpOrSlide) {
    // The climb bounds are set around these computed values, row by row, instead of looking for a
    // velocity that hits fixed bounds. Both ends are exclusive, which the four rows at and beside
    // the bounds show.
    const float climb_up = Climb(new_velocity, 1.0f), climb_down = Climb(new_velocity, -1.0f);
    struct Row {
        const char* name;
        float force_z, normal_z, climb_min, slide_z;
        bool steps;
    };
    const float wall_z = std::nextafter(kWallZ, 0.0f);
    // The sign of the zone's force picks the step direction: above the zero point up, otherwise
    // down. A force equal to the zero point is not above it and steps down.
    const std::vector<Row> rows = {
        {"a low wall", -9.8765432f, wall_z, climb_down - 0.25f, climb_down + 0.25f, true},
        {"a low wall under a rising force", 9.8765432f, -wall_z, climb_up - 0.25f, climb_up + 0.25f, true},
        {"a force at the zero point steps down", kZero, wall_z, climb_down - 0.25f, climb_down + 0.25f, true},
        {"a floor", -9.8765432f, kWallZ, climb_down - 0.25f, climb_down + 0.25f, false},
        {"a ceiling", -9.8765432f, -kWallZ, climb_down - 0.25f, climb_down + 0.25f, false},
        {"climb at climbMin", -9.8765432f, wall_z, climb_down, climb_down + 0.25f, false},
        {"climb just above climbMin", -9.8765432f, wall_z, std::nextafter(climb_down, -1.0f), climb_down + 0.25f, true},
        {"climb at slideZ", -9.8765432f, wall_z, climb_down - 0.25f, climb_down, false},
        {"climb just below slideZ", -9.8765432f, wall_z, climb_down - 0.25f, std::nextafter(climb_down, 1.0f), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reset();
        PutVec(actor + 620, kStart);
        WriteWords(zone + 1092, {W(row.force_z)});
        WriteFloat(0x25002c, row.climb_min);
        WriteFloat(0x22f334, row.slide_z);
        const Vec n{0.0f, -std::sqrt(1.0f - row.normal_z * row.normal_z), row.normal_z};
        outcomes = {{kBlockTime, n, other}};
        Run(kDt);
        const Vec delta = Delta(kDt);
        ASSERT_FALSE(moves.empty());
        const std::vector<Seen> units = Calls(kNormalize);
        // In this order: the acceleration for the velocity update, the displacement for the
        // direction handed to the step-up, and the velocity for the climb test.
        ASSERT_GE(units.size(), 3u);   // the acceleration's, delta's and the velocity's
        EXPECT_EQ(Slice(units[1].args, 1, 3), Words(delta));
        EXPECT_EQ(units[2].self, actor + 684);
        const float step_z = row.force_z > kZero ? 1.0f : -1.0f;
        if (row.steps) {
            // The step-up's rise by the step direction (0, 0, +-1) times the height and lift.
            ASSERT_GE(moves.size(), 4u);
            // For a downward step z is -17.654321 and the rise after scaling with kLift is about
            // 17.436. The rest of the displacement handed on is 1.0312345 - 0.38765432 =
            // 0.64358018 of it.
            const Vec down{0.0f, 0.0f, static_cast<float>(step_z * static_cast<double>(kHeight))};
            EXPECT_EQ(Words(Displacement(moves[1])), Words(Scaled(down, kLift)));
            EXPECT_EQ(Words(Displacement(moves[2])), Words(Scaled(delta, static_cast<double>(kOne) - kBlockTime)));
            // The step-up gets the same record that the first move reported into. It finds the
            // wall's normal there on entry, and its own moves then overwrite it.
            EXPECT_EQ(moves[1].args[7], moves[0].args[7]);
            EXPECT_TRUE(Calls(kWallResponse).empty());
        } else {
            const std::vector<Seen> walls = Calls(kWallResponse);
            ASSERT_EQ(walls.size(), 1u);
            EXPECT_EQ(walls[0].args, (std::vector<uint32_t>{W(n[0]), W(n[1]), W(n[2]), other}));
        }
    }
}

// After a step-up the start of the step follows the height gained, so that the step is no
// vertical speed; a push inside it keeps the velocity it gave.
TEST_F(Mode4, AfterTheStepUp) {
    const float wall_z = std::nextafter(kWallZ, 0.0f);
    const Vec n{0.0f, -std::sqrt(1.0f - wall_z * wall_z), wall_z};
    // Bounds of -2 and 2 let any climb of this velocity through, so the step-up is certain to be
    // called and the test is about what follows it.
    WriteFloat(0x25002c, -2.0f);
    WriteFloat(0x22f334, 2.0f);
    // A start near 0 lies far from where the step-up begins: their difference is no f32.
    const Vec start{kStart[0], kStart[1], 0.012345678f};
    for (bool push : {false, true}) {
        SCOPED_TRACE(push ? "a push" : "a step");
        Reset();
        PutVec(actor + 620, start);
        WriteWords(actor + 36, {push ? derived3428 : unrelated});
        WriteWords(other + 36, {derived1116});
        WriteGuestU8(other + 1084, 1);
        WriteWords(actor + 1020, {W(2.5f)});
        WriteWords(other + 1020, {W(1.25f)});
        // The first move; in the step-up the rise, the advance (pushed: 0 against the
        // normal), then the descent.
        const Vec pushing{-0.70710677f, 0.70710677f, 0.0f};
        const float advance_time = push ? 0.25f : kOne;
        outcomes = {{kBlockTime, n, other}, {kOne, {0, 0, 0}, 0}, {advance_time, pushing, other}, {kOne, {0, 0, 0}, 0}};
        Run(kDt);
        ASSERT_EQ(moves.size(), 4u);
        const float z0 = moves[1].location[2];   // where the step-up began
        // The z of the step's start, at +656, is moved by what the step-up gained, counted from
        // where the step-up began and not from the start of the frame. A derived vertical speed
        // then covers just the first, blocked move.
        const float shifted = static_cast<float>((static_cast<double>(start[2]) - z0) + Location()[2]);
        EXPECT_EQ(ReadGuestU32(actor + 656), W(shifted));
        if (push) {
            ASSERT_EQ(Calls(kMulScalarAssign).size(), 1u);
            // The weights 2.5 and 1.25 leave 2.5 / 3.75, two thirds, of the velocity. It has to
            // stay that way: a velocity derived from the displacement would undo the push.
            EXPECT_EQ(ReadWords(actor + 684, 3), Words(Scaled(new_velocity, static_cast<float>(2.5 / 3.75))));
        } else {
            EXPECT_TRUE(Calls(kMulScalarAssign).empty());
            EXPECT_EQ(ReadWords(actor + 684, 3),
                      Words(VelocityFromDisplacement({start[0], start[1], shifted}, kDt)));
        }
    }
}

// The step-up gets the direction of the move: the bend of its second slide takes it.
TEST_F(Mode4, StepUpTakesTheMoveDirection) {
    const float wall_z = std::nextafter(kWallZ, 0.0f);
    const Vec n{0.0f, -std::sqrt(1.0f - wall_z * wall_z), wall_z}, second{0.0f, 0.96f, -0.28f};
    WriteFloat(0x25002c, -2.0f);
    WriteFloat(0x22f334, 2.0f);
    // The first move meets the wall and starts the step-up; there the rise is free, the advance
    // meets a floor and the slide a second surface. That is the path on which the reference
    // direction becomes visible, through the adjustment's first vector.
    outcomes = {{0.375f, n, other}, {kOne, {0, 0, 0}, 0}, {0.25f, kFloor4, other}, {0.5f, second, other}};
    Run(kDt);
    const std::vector<Seen> adjusts = Calls(kVectorsAdjust);
    ASSERT_EQ(adjusts.size(), 1u);
    EXPECT_EQ(Slice(adjusts[0].args, 5, 3), Words(NormalizeModel(Delta(kDt))));
    EXPECT_EQ(adjusts[0].args[0], moves[1].guard.frame + 20);   // the step-up's refDir slot
}

// With +1092 bit 1 and +996 bit 1 the first blocking surface is reported to the script
// (unless an actor2148 blocks); each surface of the slides goes through the wall response;
// three moves at most.
TEST_F(Mode4, ReportsAndSlides) {
    const Vec second{0.0f, 0.96f, -0.28f};
    constexpr uint32_t kSecondActor = 0x5EC0;
    struct Row {
        const char* name;
        uint8_t bits1092, bits996;
        uint32_t other_class;
        bool reports;
    };
    for (const Row& row : {Row{"reported", 0x02, 0x02, unrelated, true},
                           Row{"an actor2148 is not", 0x02, 0x02, klass2148, false},
                           Row{"+1092 bit 1 clear", 0xFD, 0x02, unrelated, false},
                           Row{"+996 bit 1 clear", 0x02, 0xFD, unrelated, false}}) {
        SCOPED_TRACE(row.name);
        Reset();
        PutVec(actor + 620, kStart);
        WriteGuestU8(actor + 1092, row.bits1092);
        WriteGuestU8(actor + 996, row.bits996);
        WriteWords(other + 36, {row.other_class});
        // The third move is blocked too, but it has no response and no further slide after it,
        // which shows the limit of three moves: two responses are expected for three blocked
        // moves.
        outcomes = {{0.375f, kFloor4, other}, {0.5f, second, kSecondActor}, {0.75f, kFloor4, 0x7D}};
        Run(kDt);
        const Vec delta = Delta(kDt);
        const std::vector<Seen> events = Calls(kEvent624), walls = Calls(kWallResponse), adjusts = Calls(kVectorsAdjust);
        // Just the first surface is reported, although a second one blocks the slide.
        ASSERT_EQ(events.size(), row.reports ? 1u : 0u);
        if (row.reports) {
            EXPECT_EQ(events[0].self, actor);
            EXPECT_EQ(events[0].args, (std::vector<uint32_t>{W(kFloor4[0]), W(kFloor4[1]), W(kFloor4[2]), other}));
        }
        ASSERT_EQ(walls.size(), 2u);
        EXPECT_EQ(walls[0].args, (std::vector<uint32_t>{W(kFloor4[0]), W(kFloor4[1]), W(kFloor4[2]), other}));
        EXPECT_EQ(walls[1].args, (std::vector<uint32_t>{W(second[0]), W(second[1]), W(second[2]), kSecondActor}));
        // The slide: the rest of delta along the floor.
        const double d = static_cast<double>(kFloor4[0]) * delta[0] + static_cast<double>(kFloor4[2]) * delta[2] +
                         static_cast<double>(kFloor4[1]) * delta[1];
        Vec slide;
        for (int i = 0; i < 3; ++i)
            slide[i] = static_cast<float>((delta[i] - kFloor4[i] * d) * (static_cast<double>(kOne) - 0.375f));
        ASSERT_EQ(moves.size(), 3u);
        EXPECT_EQ(Words(Displacement(moves[1])), Words(slide));
        ASSERT_EQ(adjusts.size(), 1u);
        const std::vector<uint32_t>& a = adjusts[0].args;
        const uint32_t hit = moves[0].args[7];
        EXPECT_EQ(a[2], hit + 20);
        EXPECT_EQ(a[4], W(0.5f));
        EXPECT_EQ(Slice(a, 5, 3), Words(NormalizeModel(delta)));   // dir
        EXPECT_EQ(Slice(a, 8, 3), Words(slide));
        EXPECT_EQ(Slice(a, 14, 3), Words(kFloor4));                // the first normal, kept
        const Vec bent{slide[0] * 0.5f + 0.25f, slide[1] * 0.5f + 0.25f, slide[2] * 0.5f + 0.25f};
        EXPECT_EQ(Words(Displacement(moves[2])), Words(bent));
        // All three moves share one record, so the first normal has to be copied before the second
        // move overwrites it; the check of the adjustment's fourth vector above depends on that
        // copy.
        for (const Move& m : moves) EXPECT_EQ(m.args[7], hit);
        // The mode byte is not read: the velocity still follows the displacement.
        EXPECT_EQ(ReadWords(actor + 684, 3), Words(VelocityFromDisplacement(kStart, kDt)));
    }
}

// The bit-by-bit check of mode 4's slide. It uses two orders of summation, x, z, y for the part
// along the normal and z, y, x for the forward test, and both matter for slides close to the zero
// point.
TEST_F(Mode4, SlideOnRandomSurfaces) {
    std::mt19937 rng(0xd4b10);
    std::uniform_real_distribution<float> speed(-400.0f, 400.0f), part(-1.0f, 1.0f), time(0.0f, 1.0f),
        scale(0.5f, 1.7f);
    int slid = 0, refused = 0;
    for (int k = 0; k < 1500; ++k) {
        Reset();
        PutVec(actor + 620, kStart);
        new_velocity = {speed(rng), speed(rng), speed(rng)};
        // The direction is drawn before the length: a function's arguments have no order.
        const Vec dir = NormalizeModel({part(rng), part(rng), part(rng)});
        Vec n = Scaled(dir, scale(rng));
        // Floors and ceilings are never stepped over, so the second move is the slide and its
        // presence depends on the forward test alone.
        if (std::fabs(n[2]) < kWallZ) n[2] = std::copysign(0.75f, n[2]);   // floors and ceilings: no step-up
        const float t = time(rng);
        outcomes = {{t, n, other}};
        Run(kDt);
        const Vec delta = Delta(kDt);
        const double d = static_cast<double>(n[0]) * delta[0] + static_cast<double>(n[2]) * delta[2] +
                         static_cast<double>(n[1]) * delta[1];
        Vec slide;
        for (int i = 0; i < 3; ++i) slide[i] = static_cast<float>((delta[i] - n[i] * d) * (static_cast<double>(kOne) - t));
        const double forward = static_cast<double>(delta[2]) * slide[2] + static_cast<double>(delta[1]) * slide[1] +
                               static_cast<double>(delta[0]) * slide[0];
        ASSERT_EQ(moves.size(), forward >= kZero ? 2u : 1u) << k;
        if (forward >= kZero) {
            ++slid;
            ASSERT_EQ(Words(Displacement(moves[1])), Words(slide)) << k;
        } else {
            ++refused;
        }
    }
    EXPECT_GT(slid, 300);
    EXPECT_GT(refused, 100);
}

// ---------------------------------------------------------------------------
// Surface below

class SurfaceBelow : public StepUpTest {
protected:
    void SetUp() override {
        StepUpTest::SetUp();
        PutVec(actor + 620, kAt);
        // +988 is the radius and +992 the half-extent in z that the second check uses; +1236 is
        // the distance probed below the actor.
        WriteWords(actor + 988, {W(kRadius), W(kHeight)});
        WriteWords(actor + 1236, {W(kStep)});
        WriteWords(zone + 1092, {W(-9.8765432f)});
        WriteGuestU8(actor + 452, 1);
        // A marker for the surface that the actor stood on before. The tests tell from it whether
        // the routine stored a new one, cleared it or left it alone.
        WriteWords(actor + 2024, {0x5005E1});
        out = AllocData(4);
        WriteWords(out, {W(0.123456789f)});
        // The level's model: node 6's surface is 5, whose base point is point 3 and whose
        // normal is vector 4; the walk answers with surface 7.
        nodes = AllocData(72 * 8);
        surfaces = AllocData(64 * 8);
        vectors = AllocData(12 * 8);
        points = AllocData(12 * 8);
        WriteWords(model + 88, {nodes});
        WriteWords(model + 120, {vectors});
        WriteWords(model + 136, {points});
        WriteWords(model + 152, {surfaces});
        // The level is a set of arrays with fixed strides: 72 bytes for a node, 64 for a surface,
        // 12 for a point or a vector. Node 6 names its surface at +28, and the surface names its
        // point and its normal by index at +8 and +12.
        WriteWords(nodes + 72 * 6 + 28, {5});
        WriteWords(surfaces + 64 * 5 + 8, {3, 4});
        // The record's image words, and its guard.
        for (uint32_t i = 0; i < 64; i += 4) WriteGuestU32(kRecord + i, 0xDEA00000 + i);   // flags without 0x40000
        // Bit 0 of the guard is clear, so the static record counts as not set up. The other bits
        // are set, to show that just bit 0 is tested and changed.
        WriteGuestU8(kRecordGuard, 0x7E);
        Fake(kLinePlane, Cdecl(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 Record(kLinePlane, c, a);
                 PutVec(a[0], kCrossing);
                 return a[0];
             }));
        Fake(kNodeWalk, Cdecl(6, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 Record(kNodeWalk, c, a);
                 return walk_answer;
             }));
        Fake(kGridLayer, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 Record(kGridLayer, c, a);
                 return 0x6A7E40u;
             }));
        WriteWords(other + 36, {unrelated});
    }
    // The surface step with eax = the factor's address and two unread words.
    uint32_t RunBelow(uint32_t factor_address) {
        // This routine takes its actor in esi and the factor's address in eax, so the registers
        // are loaded by hand. Junk in ecx and edx shows that neither is read as an argument.
        for (uint32_t a = kStackTop - 0x1000; a < kStackTop; a += 4) WriteGuestU32(a, 0x3E5A0000u | (a & 0xFFFF));
        PrepareCall({0xC0FFEE01, 0xC0FFEE02});
        const uint32_t ret_esp = ctx.esp;
        ctx.esi = actor;
        ctx.eax = factor_address;
        ctx.ecx = ctx.edx = 0xCCCCCCCC;
        LookupGuestFunction(kBelowUpdate)(&ctx);
        // Just the return address is popped: the two argument words are left for the caller to
        // remove.
        EXPECT_EQ(ctx.esp, ret_esp + 4);
        EXPECT_EQ(ctx.esi, actor);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        // The result is a byte in al; the upper part of eax is not defined by the call and is
        // masked off.
        return ctx.eax & 0xFF;
    }
    // A mesh hit: the collision object's item 9 names surface entry 2, whose object is
    // `object`.
    uint32_t MeshHit(uint32_t object) {
        const uint32_t collision = AllocData(256), entries = AllocData(20 * 4), items = AllocData(96 * 10);
        WriteWords(collision + 92, {entries});
        WriteWords(collision + 172, {items});
        // From item to object in two steps: the byte at +92 of item 9 (stride 96) holds 2, and the
        // word at +4 of entry 2 (stride 20) holds the object. An index into the wrong array or
        // with the wrong stride finds another word.
        WriteGuestU8(items + 96 * 9 + 92, 2);
        WriteWords(entries + 20 * 2 + 4, {object});
        WriteWords(other + 776, {collision});
        // The first line check answers with the hit, so no second one follows.
        answers = {{other, 9}};
        return collision;
    }
    uint32_t MakeSurface(uint32_t factor) {
        const uint32_t s = AllocData(128);
        // The factor lies at +124 of a surface object. It is given as a word so that tests can use
        // bit patterns such as -0.0 or a NaN.
        WriteWords(s + 124, {factor});
        return s;
    }
    // The segment the probe builds.
    std::vector<uint32_t> End(float force_z) const {
        // The end is the location minus the height along z, then the distance towards the force:
        // kOne * dist upwards, kLift * dist downwards. For a falling force z is 345.67891 -
        // 43.210987 - 15.241589, about 287.226. The zero constant enters x and y as well and
        // shifts them slightly.
        const double zero = kZero, h = kHeight, dist = kStep;
        const double sign = force_z > kZero ? kOne : kLift;
        return {W(static_cast<float>(kAt[0] - zero * h + zero * dist)),
                W(static_cast<float>(kAt[1] - zero * h + zero * dist)),
                W(static_cast<float>(kAt[2] - h + sign * dist))};
    }
    static constexpr Vec kAt{12.345678f, -23.456789f, 345.67891f}, kCrossing{1.1111111f, 2.2222222f, 3.3333333f};
    static constexpr float kRadius = 21.987654f, kHeight = 43.210987f, kStep = 15.432109f;
    uint32_t out = 0, nodes = 0, surfaces = 0, vectors = 0, points = 0;
    uint32_t walk_answer = 7;
};

// When nothing is found the routine checks twice, first a bare line and then a box of the actor's
// size, both along the same segment and into the same record. The old surface is cleared, and the
// caller's factor stays as it was.
TEST_F(SurfaceBelow, NothingBelowChecksTheLineThenTheExtent) {
    struct Row {
        const char* name;
        float force_z;
    };
    for (const Row& row : {Row{"a force above the zero point", std::nextafter(kZero, 1.0f)},
                           Row{"a force at the zero point", kZero}, Row{"a NaN force", std::nanf("")},
                           Row{"a falling force", -9.8765432f}}) {
        SCOPED_TRACE(row.name);
        Reset();
        WriteWords(zone + 1092, {W(row.force_z)});
        WriteWords(actor + 2024, {0x5005E1});
        answers = {};
        EXPECT_EQ(RunBelow(out), 0u);
        EXPECT_EQ(ReadGuestU32(actor + 2024), 0u);
        EXPECT_EQ(ReadGuestU32(out), W(0.123456789f));
        ASSERT_EQ(line_checks.size(), 2u);
        for (size_t k = 0; k < 2; ++k) {
            const std::vector<uint32_t>& c = line_checks[k];
            EXPECT_EQ(c[1], actor);
            EXPECT_EQ(c[4], 0x86u);
            EXPECT_EQ(c[8], 0u);
            EXPECT_EQ(Slice(c, 9, 3), End(row.force_z));
            EXPECT_EQ(Slice(c, 12, 3), Words(kAt));
            EXPECT_EQ(c[0], line_checks[0][0]);
            EXPECT_LT(c[0], kStackTop);
        }
        EXPECT_EQ(Slice(line_checks[0], 5, 3), (std::vector<uint32_t>{0, 0, 0}));
        EXPECT_EQ(Slice(line_checks[1], 5, 3), (std::vector<uint32_t>{W(kRadius), W(kRadius), W(kHeight)}));
        // The probe's result is set up before the first check.
        EXPECT_EQ(Slice(line_checks[0], 15, 11),
                  (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3f800000, 0xFFFFFFFF}));
    }
}

// Checks the arithmetic of the segment's end on many inputs. Each seventh run uses a force exactly
// at the zero point, which random numbers would practically never hit and which must take the
// downward sign.
TEST_F(SurfaceBelow, EndPointOnRandomInputs) {
    std::mt19937 rng(0xd5280);
    std::uniform_real_distribution<float> where(-5000.0f, 5000.0f), size(0.5f, 120.0f), force(-20.0f, 20.0f);
    for (int k = 0; k < 2000; ++k) {
        Reset();
        const Vec at{where(rng), where(rng), where(rng)};
        const float h = size(rng), dist = size(rng), fz = k % 7 == 0 ? kZero : force(rng);
        PutVec(actor + 620, at);
        WriteWords(actor + 992, {W(h)});
        WriteWords(actor + 1236, {W(dist)});
        WriteWords(zone + 1092, {W(fz)});
        RunBelow(out);
        ASSERT_EQ(line_checks.size(), 2u);
        const double sign = fz > kZero ? kOne : kLift;
        const std::vector<uint32_t> end = {W(static_cast<float>(at[0] - static_cast<double>(kZero) * h +
                                                                static_cast<double>(kZero) * dist)),
                                           W(static_cast<float>(at[1] - static_cast<double>(kZero) * h +
                                                                static_cast<double>(kZero) * dist)),
                                           W(static_cast<float>(at[2] - static_cast<double>(h) + sign * dist))};
        ASSERT_EQ(Slice(line_checks[0], 9, 3), end) << k;
    }
}

// The factor goes to the caller in mode 1 unless it is exactly 1.0.
TEST_F(SurfaceBelow, SurfaceFactor) {
    struct Row {
        const char* name;
        uint32_t factor;
        uint8_t mode;
        bool to_out, written;
    };
    // The comparison with 1.0 is exact: the next float above it is written, and so are -0.0 and a
    // NaN, unchanged to the bit. Outside mode 1, or without an address, nothing is written, but
    // the surface itself is stored in each row.
    for (const Row& row : {Row{"1.0 exactly", 0x3f800000, 1, true, false}, Row{"-0.0", 0x80000000, 1, true, true},
                           Row{"a NaN", 0x7fc01234, 1, true, true}, Row{"just above 1.0", 0x3f800001, 1, true, true},
                           Row{"mode 11", 0x3f123456, 11, true, false},
                           Row{"no address", 0x3f123456, 1, false, false}}) {
        SCOPED_TRACE(row.name);
        Reset();
        WriteGuestU8(actor + 452, row.mode);
        WriteWords(out, {W(0.123456789f)});
        const uint32_t surface = MakeSurface(row.factor);
        MeshHit(surface);
        // With a null address a write that was not held back would land at guest address 0, so
        // that word is compared before and after.
        const uint32_t at_zero = ReadGuestU32(0);
        EXPECT_EQ(RunBelow(row.to_out ? out : 0), 0u);
        EXPECT_EQ(ReadGuestU32(actor + 2024), surface);
        EXPECT_EQ(ReadGuestU32(out), row.written ? row.factor : W(0.123456789f));
        EXPECT_EQ(ReadGuestU32(0), at_zero);
        ASSERT_EQ(line_checks.size(), 1u);   // an actor on the line: no second check
    }
}

TEST_F(SurfaceBelow, AFlaggedSurfaceSendsTheEvent) {
    WriteWords(0x44873c, {0x4E3A});
    // Flag 0x40000 in the surface record turns the lookup into an event: the routine returns 1,
    // and both the stored surface and the caller's factor stay as they were, although the surface
    // has an object and a factor of 0.5.
    WriteWords(surfaces + 64 * 7, {MakeSurface(0x3f000000), 0x00040000});
    WriteWords(other + 36, {klass1848});
    answers = {{other, 6}};
    EXPECT_EQ(RunBelow(out), 1u);
    EXPECT_EQ(ReadGuestU32(actor + 2024), 0x5005E1u);
    EXPECT_EQ(ReadGuestU32(out), W(0.123456789f));
    const std::vector<Seen> finds = Calls(kFindFunction), events = Calls(kEventSlotTag);
    ASSERT_EQ(finds.size(), 1u);
    EXPECT_EQ(finds[0].self, actor);
    EXPECT_EQ(finds[0].args, (std::vector<uint32_t>{0x4E3A, 0}));
    // The event goes to the actor's own slot 4 with the function that the search returned, so the
    // search must come first.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].self, actor);
    EXPECT_EQ(events[0].args, (std::vector<uint32_t>{0xF0F0F001, 0, 0}));
}

// The level's own geometry: the crossing of the node's surface plane, then the surface of
// the node chain that holds it.
TEST_F(SurfaceBelow, LevelGeometry) {
    WriteWords(other + 36, {klass1848});
    const uint32_t object = MakeSurface(0x3e654321);
    // All bits set except 0x40000, so a test of any other bit would send the event here.
    WriteWords(surfaces + 64 * 7, {object, 0xFFFBFFFF});
    for (int32_t walk : {7, -1}) {
        SCOPED_TRACE(walk);
        Reset();
        walk_answer = static_cast<uint32_t>(walk);
        WriteWords(actor + 2024, {0x5005E1});
        WriteWords(out, {W(0.123456789f)});
        answers = {{0, 0xFFFFFFFF}, {other, 6}};   // found by the extent's sweep
        EXPECT_EQ(RunBelow(out), 0u);
        ASSERT_EQ(line_checks.size(), 2u);
        const std::vector<Seen> planes = Calls(kLinePlane), walks = Calls(kNodeWalk);
        ASSERT_EQ(planes.size(), 1u);
        // The addresses of the segment's points are taken from the check that found the hit; the
        // plane routine must be given the same two, start first.
        const uint32_t end = line_checks[1][2], start = line_checks[1][3];
        // Point 3 lies at 3 * 12 = 36 and vector 4 at 4 * 12 = 48, as the node's surface names
        // them.
        EXPECT_EQ(Slice(planes[0].args, 1, 4), (std::vector<uint32_t>{start, end, points + 36, vectors + 48}));
        ASSERT_EQ(walks.size(), 1u);
        EXPECT_EQ(walks[0].args, (std::vector<uint32_t>{model, 6, W(kCrossing[0]), W(kCrossing[1]),
                                                        W(kCrossing[2]), 0}));
        // The walk's answer is an index, with -1 for no surface. In that case the actor's surface
        // becomes 0 and the factor is not written, though there was a hit.
        EXPECT_EQ(ReadGuestU32(actor + 2024), walk == 7 ? object : 0u);
        EXPECT_EQ(ReadGuestU32(out), walk == 7 ? 0x3e654321u : W(0.123456789f));
    }
    EXPECT_EQ(ReadGuestU32(kRecord), 0xDEA00000u);   // not the static record
}

TEST_F(SurfaceBelow, GridAndOtherHits) {
    const uint32_t grid_class = AllocData(64);
    // The grid actor's class is derived from klass2944, so an exact comparison of classes would
    // miss it.
    WriteWords(grid_class + 40, {klass2944});
    struct Row {
        const char* name;
        uint32_t klass, item;
        bool no_actor, grid;
    };
    // The item 0x00A53C7E is split into bits 16 to 23 (0xA5) and the low byte (0x7E); the byte
    // 0x3C between them is not used. An item of 0xFFFFFFFF or a missing actor keeps the grid from
    // being asked at all.
    for (const Row& row : {Row{"an actor2944", grid_class, 0x00A53C7E, false, true},
                           Row{"neither", unrelated, 0x00A53C7E, false, false},
                           Row{"no item", grid_class, 0xFFFFFFFF, false, false},
                           Row{"an item but no actor", grid_class, 5, true, false}}) {
        SCOPED_TRACE(row.name);
        Reset();
        WriteGuestU32(kRecord, 0xDEA00000);
        WriteWords(actor + 2024, {0x5005E1});
        WriteWords(other + 36, {row.klass});
        WriteWords(other + 776, {0});
        answers = {{row.no_actor ? 0 : other, row.item}, {0, row.item}};
        RunBelow(out);
        const std::vector<Seen> layers = Calls(kGridLayer);
        ASSERT_EQ(layers.size(), row.grid ? 1u : 0u);
        if (row.grid) {
            EXPECT_EQ(layers[0].self, other);
            EXPECT_EQ(layers[0].args, (std::vector<uint32_t>{0xA5, 0x7E}));
            // The layer's result goes into the first word of the static record, and from there to
            // the actor.
            EXPECT_EQ(ReadGuestU32(kRecord), 0x6A7E40u);
            EXPECT_EQ(ReadGuestU32(actor + 2024), 0x6A7E40u);
        } else {
            EXPECT_EQ(ReadGuestU32(kRecord), 0xDEA00000u);
            EXPECT_EQ(ReadGuestU32(actor + 2024), 0u);
        }
    }
}

// The level geometry's class is registered and linked on first use.
TEST_F(SurfaceBelow, GeometryClassRegistersOnFirstUse) {
    std::vector<uint32_t> calls;
    // As in the push test, the second fake logs the global's value when it is called, which proves
    // that the class is stored before it is linked.
    Fake(0x71d00, Cdecl(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
             calls.push_back(a[0]);
             return klass1848;
         }));
    Fake(0x7b970, Cdecl(0, [&](GuestContext*, const std::vector<uint32_t>&) {
             calls.push_back(ReadGuestU32(kGlobal1848));
             return 0u;
         }));
    WriteWords(kGlobal1848, {0});
    WriteWords(other + 36, {klass1848});
    const uint32_t object = MakeSurface(0x3e654321);
    WriteWords(surfaces + 64 * 7, {object, 0});
    answers = {{other, 6}};
    RunBelow(out);
    EXPECT_EQ(calls, (std::vector<uint32_t>{0x230498, klass1848}));
    EXPECT_EQ(ReadGuestU32(actor + 2024), object);
}

// The lookup itself: ecx = actor, eax = the result; a mesh hit answers with the static
// record, set up on first use only.
TEST_F(SurfaceBelow, LookupAndTheStaticRecord) {
    const uint32_t result = AllocData(44);
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        Reset();
        // A different object on each pass: the record's first word must be renewed by each call,
        // while its setup happens once.
        MeshHit(0x0B1EC7 + call);
        // Junk is written before both calls. The first call must clear these words and the second
        // must leave them, so the test sees whether the setup ran and not just its result.
        for (uint32_t i = 40; i < 64; i += 4) WriteGuestU32(kRecord + i, 0xBEEF0000 + i);
        // Nine words by value: the end point, the start point and the extent of the second check.
        // The caller removes them, as the check of esp shows.
        PrepareCall({W(1.5f), W(2.5f), W(3.5f), W(4.5f), W(5.5f), W(6.5f), W(7.5f), W(8.5f), W(9.5f)});
        const uint32_t ret_esp = ctx.esp;
        ctx.ecx = actor;
        ctx.eax = result;
        LookupGuestFunction(kLookup)(&ctx);
        EXPECT_EQ(ctx.esp, ret_esp + 4);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ctx.eax, kRecord);
        ASSERT_EQ(line_checks.size(), 1u);
        EXPECT_EQ(line_checks[0][0], result);
        EXPECT_EQ(Slice(line_checks[0], 9, 6),
                  (std::vector<uint32_t>{W(1.5f), W(2.5f), W(3.5f), W(4.5f), W(5.5f), W(6.5f)}));
        EXPECT_EQ(ReadGuestU32(kRecord), 0x0B1EC7u + call);
        // The setup clears +40 to +60 alone. The words from +4 to +36 keep the image's contents in
        // both calls.
        for (uint32_t i = 4; i < 40; i += 4) EXPECT_EQ(ReadGuestU32(kRecord + i), 0xDEA00000 + i);
        const std::vector<Seen> exits = Calls(kAtexit);
        if (call == 0) {
            for (uint32_t i = 40; i < 64; i += 4) EXPECT_EQ(ReadGuestU32(kRecord + i), 0u);
            ASSERT_EQ(exits.size(), 1u);
            EXPECT_EQ(exits[0].args, (std::vector<uint32_t>{0x1aec30}));
        } else {
            for (uint32_t i = 40; i < 64; i += 4) EXPECT_EQ(ReadGuestU32(kRecord + i), 0xBEEF0000 + i);
            EXPECT_TRUE(exits.empty());
        }
        // Bit 0 has been set and the other bits kept: 0x7E becomes 0x7F, and the second call
        // changes nothing.
        EXPECT_EQ(ReadGuestU8(kRecordGuard), 0x7Fu);
    }
    // The second extent check takes the extent words.
    Reset();
    answers = {{0, 0xFFFFFFFF}, {0, 0xFFFFFFFF}};
    PrepareCall({W(1.5f), W(2.5f), W(3.5f), W(4.5f), W(5.5f), W(6.5f), W(7.5f), W(8.5f), W(9.5f)});
    ctx.ecx = actor;
    ctx.eax = result;
    LookupGuestFunction(kLookup)(&ctx);
    EXPECT_EQ(ctx.eax, 0u);
    ASSERT_EQ(line_checks.size(), 2u);
    EXPECT_EQ(Slice(line_checks[1], 5, 3), (std::vector<uint32_t>{W(7.5f), W(8.5f), W(9.5f)}));
}

// The query: cdecl with esi = the flag word; the record's flag 0x40000 sets it.
TEST_F(SurfaceBelow, ObjectQuery) {
    const uint32_t result = AllocData(44), flag = AllocData(4);
    WriteWords(other + 36, {klass1848});
    struct Row {
        const char* name;
        uint32_t flags, walk;
        uint32_t want_flag, want;
    };
    const uint32_t object = MakeSurface(0);
    // The first row has all bits but the top one set, so flag 0x40000 is among them, and the
    // second has that bit alone clear. Without a surface the flag is 0 whatever the record says.
    for (const Row& row : {Row{"flagged", 0x7FFFFFFF, 7, 1, object}, Row{"not flagged", 0xFFFBFFFF, 7, 0, object},
                           Row{"no surface", 0x7FFFFFFF, 0xFFFFFFFF, 0, 0}}) {
        SCOPED_TRACE(row.name);
        Reset();
        walk_answer = row.walk;
        WriteWords(surfaces + 64 * 7, {object, row.flags});
        // The flag word starts with junk, because the query has to write it in both directions: 0
        // as well as 1.
        WriteWords(flag, {0x12345678});
        answers = {{other, 6}};
        PrepareCall({actor, result, W(1.5f), W(2.5f), W(3.5f), W(4.5f), W(5.5f), W(6.5f), W(7.5f), W(8.5f), W(9.5f)});
        const uint32_t ret_esp = ctx.esp;
        ctx.esi = flag;
        LookupGuestFunction(kObjectQuery)(&ctx);
        EXPECT_EQ(ctx.esp, ret_esp + 4);
        EXPECT_EQ(ctx.esi, flag);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.eax, row.want);
        EXPECT_EQ(ReadGuestU32(flag), row.want_flag);
        ASSERT_EQ(line_checks.size(), 1u);
        EXPECT_EQ(line_checks[0][0], result);
        EXPECT_EQ(Slice(line_checks[0], 9, 6),
                  (std::vector<uint32_t>{W(1.5f), W(2.5f), W(3.5f), W(4.5f), W(5.5f), W(6.5f)}));
    }
}

// The probe: ecx = actor; the caller removes its three words.
TEST_F(SurfaceBelow, ProbeBelow) {
    const uint32_t result = AllocData(44), flag = AllocData(4);
    const uint32_t surface = MakeSurface(0x3f000001);
    MeshHit(surface);
    // The distance is an argument here and not the actor's +1236. The test passes 9.8765432, so a
    // probe that took the fixture's 15.432109 from the actor would end elsewhere.
    PrepareCall({W(9.8765432f), flag, result});
    const uint32_t ret_esp = ctx.esp;
    ctx.ecx = actor;
    LookupGuestFunction(kProbeBelow)(&ctx);
    EXPECT_EQ(ctx.esp, ret_esp + 4);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ctx.eax, surface);
    EXPECT_EQ(ReadGuestU32(flag), 0u);
    ASSERT_EQ(line_checks.size(), 1u);
    EXPECT_EQ(line_checks[0][0], result);
    // The zone's force is falling, so kLift scales the distance: 345.67891 - 43.210987 - 9.754610,
    // about 292.713.
    EXPECT_EQ(ReadGuestU32(line_checks[0][2] + 8),
              W(static_cast<float>(kAt[2] - static_cast<double>(kHeight) + static_cast<double>(kLift) * 9.8765432f)));
}

// ---------------------------------------------------------------------------
// Guards

TEST_F(StepUpTest, GuardFuncletsNameTheirRoutines) {
    ExpectGuardFunclets({{0xd4662, 0xd4676, 0x24ffdc}, {0xd4d40, 0xd4d54, 0x250008}});
}

// Each guarded routine registers its handler with try state 0 around its calls, its
// locals below the catch and throw slots.
TEST_F(StepUpTest, GuardFramesRegisterTheirHandlers) {
    const uint32_t hit = AllocData(44);
    // A plain run with hardly any input: three free moves, each made while the guard is
    // registered. It is the frame that matters here, not the displacements.
    CallThiscall(kStepUp, actor, {0, 0, W(-1.0f), 0, 0, 0, W(1.0f), 0, 0, hit});
    ASSERT_EQ(moves.size(), 3u);
    for (const Move& m : moves) {
        EXPECT_EQ(m.guard.handler, 0x1a26a0u);
        EXPECT_EQ(m.guard.try_state, 0u);
        EXPECT_EQ(ReadGuestU32(m.guard.frame), kSentinelEbp);
    }
    Reset();
    WriteGuestU8(actor + 548, 1);
    CallThiscall(kMode4, actor, {W(0.015625f), 0});
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].guard.handler, 0x1a26b0u);
    EXPECT_EQ(moves[0].guard.try_state, 0u);
    EXPECT_EQ(ReadGuestU32(moves[0].guard.frame), kSentinelEbp);
    // The record is a local of 44 bytes. Its end must not reach into the 0x18 bytes below the
    // frame pointer, where the guard's own slots are.
    EXPECT_LE(moves[0].args[7] + 44, moves[0].guard.frame - 0x18);
}

}  // namespace TW_TEST_FILE_ID
