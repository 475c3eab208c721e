// object84_c's point and line checks against an actor's collision cylinder and the line
// check whose top follows an attached frame record: each against a model of its steps
// evaluated here (f32 where the routine stores, double in between) on seeded random cases
// and the edge rows, over fakes of the float and vector helpers that compute what their
// descriptions say; with the guard frames, the funclets and the fallback through offset 92.
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <tuple>
#include <random>

#include "bases_fixture.h"

namespace TW_TEST_FILE_ID {

// The random tests run each check twice, as the routine at its guest address and as a C++ model,
// then compare the answer and the eleven result words bit for bit. SetUp plants the constants and
// the helper fakes; models and fakes share the same arithmetic, so a mismatch points at the
// routine's own steps, order or rounding. Fakes append to one call log, which a test must clear
// before a run whose calls it examines. The attached check reuses the line model with a cylinder
// whose top is worked out separately.
constexpr uint32_t kPointCheck = 0xe30d0, kLineCheck = 0xe3320, kAttachedCheck = 0xe3980;
constexpr uint32_t kK0 = 0x22a038, kK1 = 0x22f1d4, kK2 = 0x22f334, kK4 = 0x23e1a0, kK5 = 0x2456ec, kK6 = 0x2506e8,
                   kK7 = 0x2506e4, kK8 = 0x23d978, kN1 = 0x2506b0, kN2 = 0x2311c8, kEpsilon = 0x2311d8;
// The frame record the attached check starts its placement from. Its test writes the twelve words,
// and expects this address as the source of the first frame step.
constexpr uint32_t kStartFrame = 0x2c51a8;

// Marks each place where the routine stores an f32. Results are compared as bits, so adding or
// dropping one of these roundings in a model can change the last bit and fail a case.
float F(double v) { return static_cast<float>(v); }
// The float helpers' picks, as their fakes make them.
float Max(float a, float b) { return a >= b ? a : b; }
float Min(float a, float b) { return a <= b ? a : b; }
// Floats travel to the guest as words and are compared as words, so 0 and -0 count as different
// and a NaN keeps its payload.
uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
float AsFloat(uint32_t u) { return std::bit_cast<float>(u); }
struct V3 {
    float x, y, z;
};

// The fakes call the same Normalize and SafeNormal as the models, so the tests prove which helper
// is called, with what and when, but say nothing about the real helpers. Both depend on epsilon
// and unit, which SetUp must set first.
struct CylinderChecksTest : BasesFixture {
    // What the helpers' fakes compute, shared with the models below.
    double epsilon = 0, unit = 0;
    // Scales to the length held in unit, not to 1, and gives the zero vector when the squared
    // length is under epsilon. With unit at 1.0372314, (3, 4, 0) becomes about (0.6223, 0.8298,
    // 0), which keeps it distinguishable from SafeNormal's (0.6, 0.8, 0).
    V3 Normalize(V3 v) const {
        const double len2 = static_cast<double>(v.x) * v.x + static_cast<double>(v.y) * v.y + static_cast<double>(v.z) * v.z;
        if (len2 < epsilon) return {0, 0, 0};
        const double k = unit / std::sqrt(len2);
        return {F(v.x * k), F(v.y * k), F(v.z * k)};
    }
    // The safe normal: unchanged below the epsilon.
    V3 SafeNormal(V3 v) const {
        const double len2 = static_cast<double>(v.x) * v.x + static_cast<double>(v.y) * v.y + static_cast<double>(v.z) * v.z;
        if (len2 < epsilon) return v;
        const double k = 1.0 / std::sqrt(len2);
        return {F(v.x * k), F(v.y * k), F(v.z * k)};
    }
    V3 Read3(uint32_t a) { return {AsFloat(ReadGuestU32(a)), AsFloat(ReadGuestU32(a + 4)), AsFloat(ReadGuestU32(a + 8))}; }
    void Write3(uint32_t a, V3 v) { WriteWords(a, {Bits(v.x), Bits(v.y), Bits(v.z)}); }

    // One helper call as seen from inside its fake: who called, under which exception frame, and
    // the words passed. For thiscall helpers the fakes put ecx first in args, so args[0] is the
    // object and args[1] the first stack argument.
    struct Call {
        std::string what;
        uint32_t return_address, handler, try_level;
        std::vector<uint32_t> args;
    };
    std::vector<Call> calls;
    void Note(GuestContext* c, const std::string& what, const std::vector<uint32_t>& a) {
        // The first word at kpcr heads the chain of exception registrations, so the newest frame
        // is the one read here, with its handler at +4 and try level at +8. esp must still point
        // at the return address, so this has to run while the fake is being called.
        const uint32_t frame = ReadGuestU32(kpcr);
        calls.push_back({what, ReadGuestU32(c->esp), ReadGuestU32(frame + 4), ReadGuestU32(frame + 8), a});
    }
    std::vector<std::string> CallNames() const {
        std::vector<std::string> out;
        for (const Call& k : calls) out.push_back(k.what);
        return out;
    }

    void SetUp() override {
        BasesFixture::SetUp();
        // Image constants, each its own full-mantissa value.
        WriteFloat(kK0, -0.0013732910f);  // below 0, so a zero discriminant still passes
        // The same value as unit below. This word also serves the line check as the limit for a
        // start counted as inside, so changing it alone would part the models from the normalize
        // fake.
        WriteFloat(kK1, 1.0372314f);
        WriteFloat(kK2, 0.49871826f);
        WriteFloat(kK4, 4.0123457f);
        WriteFloat(kK5, 0.0010237885f);
        WriteFloat(kK6, -0.10235712f);
        WriteFloat(kK7, 0.00010173321f);
        WriteFloat(kK8, 10.173828f);
        // These two bound the band of normal z in which a point hit counts as being on the side.
        // Their magnitudes differ, so exchanging the two ends would move both borders. They are
        // doubles, unlike the words above, and are read back through ReadGuestF64.
        WriteDouble(kN1, -0.87133789062512346);
        WriteDouble(kN2, 0.89172363281254567);
        WriteDouble(kEpsilon, 1.3732910156250123e-8);
        epsilon = 1.3732910156250123e-8;
        unit = 1.0372314f;  // the normalisation's numerator is K1's word too
        // Wraps a pick as a cdecl helper that returns a float: the answer goes onto the FPU stack,
        // and the 0 returned is just the integer register. The pick yields a double that is not
        // rounded here, so a model rounds only where the routine stores it.
        const auto float_fake = [this](const std::string& what, int argc, auto pick) {
            return Cdecl(argc, [this, what, pick](GuestContext* c, const std::vector<uint32_t>& a) {
                Note(c, what, a);
                guest::FpuPush(c, pick(a));
                return 0u;
            });
        };
        Fake(0x21ec0, float_fake("max", 2, [](const std::vector<uint32_t>& a) {
                 const double x = AsFloat(a[0]), y = AsFloat(a[1]);
                 return x >= y ? x : y;
             }));
        Fake(0x21ea0, float_fake("min", 2, [](const std::vector<uint32_t>& a) {
                 const double x = AsFloat(a[0]), y = AsFloat(a[1]);
                 return x <= y ? x : y;
             }));
        // The tests go from the lower bound upwards: below lo gives lo, below hi gives x, and
        // everything else, NaN included, gives hi. LineModel's final time expression repeats this
        // order.
        Fake(0x21e60, float_fake("clamp", 3, [](const std::vector<uint32_t>& a) {
                 const double x = AsFloat(a[0]), lo = AsFloat(a[1]), hi = AsFloat(a[2]);
                 return x < lo ? lo : x < hi ? x : hi;
             }));
        // The root comes back as an unrounded double, which is why LineModel keeps q in double
        // rather than passing it through F.
        Fake(0x134a0, float_fake("sqrt", 1, [](const std::vector<uint32_t>& a) {
                 return std::sqrt(static_cast<double>(AsFloat(a[0])));
             }));
        // Source in ecx, destination in the argument. The source is logged and read in full before
        // the write, so the two may be the same vector.
        Fake(0x2e7e0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 Note(c, "normalize", {c->ecx, a[0], Bits(Read3(c->ecx).x), Bits(Read3(c->ecx).y), Bits(Read3(c->ecx).z)});
                 Write3(a[0], Normalize(Read3(c->ecx)));
                 return a[0];
             }));
        // Works in place on the vector in ecx, so unlike normalize there is no separate
        // destination to log.
        Fake(0x57c50, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 Note(c, "safe normal", {c->ecx});
                 Write3(c->ecx, SafeNormal(Read3(c->ecx)));
                 return 1u;
             }));
        // Destination, scalar, vector, in that order and all on the stack, whereas sub below takes
        // its left operand in ecx and its destination as the first argument.
        Fake(0x1bda0, Cdecl(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 Note(c, "scalar mul", a);
                 const V3 v = Read3(a[2]);
                 const double s = AsFloat(a[1]);
                 Write3(a[0], {F(s * v.x), F(s * v.y), F(s * v.z)});
                 return a[0];
             }));
        Fake(0x1be00, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 Note(c, "sub", {c->ecx, a[0], a[1]});
                 const V3 p = Read3(c->ecx), q = Read3(a[1]);
                 Write3(a[0], {F(static_cast<double>(p.x) - q.x), F(static_cast<double>(p.y) - q.y),
                               F(static_cast<double>(p.z) - q.z)});
                 return a[0];
             }));
    }

    // The actor the checks run on: made once, garbled, its fields set per case.
    uint32_t actor_ = 0, result_ = 0;
    // One block serves all cases of a test, and only the location, radius and height are set here.
    // Other fields keep the garbage fill or what an earlier case left, so a test that depends on
    // flags, attachments or scales must write them itself.
    uint32_t NewActor(V3 location, float radius, float height) {
        if (actor_ == 0) {
            actor_ = Garbled(2400);
            WriteWords(actor_, {Vtable()});
        }
        const uint32_t actor = actor_;
        Write3(actor + 620, location);
        WriteFloat(actor + 988, radius);
        WriteFloat(actor + 992, height);
        return actor;
    }
    // A result record of distinct words, and its words.
    uint32_t NewResult() {
        if (result_ == 0) result_ = AllocData(44);
        const uint32_t r = result_;
        // Refilled on every call so that an earlier hit cannot pass for this one. Each word names
        // its index, word 8 being 0x7E500008, so a store to the wrong slot shows. Take the
        // snapshot of the words after this call and before the check.
        for (uint32_t i = 0; i < 11; ++i) WriteWords(r + 4 * i, {0x7E500000 + i});
        return r;
    }
    std::vector<uint32_t> Words(uint32_t a, uint32_t n) {
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < n; ++i) out.push_back(ReadGuestU32(a + 4 * i));
        return out;
    }

    // ---- the models ----
    struct Hit {
        V3 location, normal;
        float time;
        bool normal_written;  // false: the result's normal keeps its words
        bool primitive_written;
    };
    // Reads the constant from guest memory rather than repeating SetUp's literal, so model and
    // routine see the same f32 word.
    float K(uint32_t a) { return AsFloat(ReadGuestU32(a)); }

    // Tests height first, then the circle, and returns nothing for a miss. The radius grows by the
    // extent's x and the height by its z; the extent's y takes no part.
    std::optional<Hit> PointModel(V3 l, float radius, float height, V3 p, V3 e) {
        const double dz = static_cast<double>(l.z) - p.z;
        const float hz = F(static_cast<double>(height) + e.z);
        // Strictly greater, so a point exactly on a cap misses, and the negated form makes a NaN
        // miss too. With height 29.875 and extent z 2.375, hz is 32.25: a point 32.25 above the
        // centre compares 1040.0625 with itself and is outside.
        if (!(static_cast<double>(hz) * hz > dz * dz)) return std::nullopt;
        const float dx = F(static_cast<double>(l.x) - p.x), dy = F(static_cast<double>(l.y) - p.y);
        const float r = F(static_cast<double>(radius) + e.x);
        if (!(static_cast<double>(r) * r > static_cast<double>(dx) * dx + static_cast<double>(dy) * dy))
            return std::nullopt;
        Hit h{};
        // Points from the actor's centre to the point. A point at the centre gives the zero
        // vector, whose z of 0 lies in the band tested next, so it takes the side branch with
        // nothing subtracted from the location.
        h.normal = Normalize({F(static_cast<double>(p.x) - l.x), F(static_cast<double>(p.y) - l.y),
                              F(static_cast<double>(p.z) - l.z)});
        h.normal_written = true;
        // Chooses cap or side by the normal already scaled to unit. Since that length is
        // 1.0372314, the upper limit of 0.8917 is reached at a true direction cosine of about
        // 0.8597. A value equal to either limit stays on the side.
        if (h.normal.z < ReadGuestF64(kN1) || h.normal.z > ReadGuestF64(kN2)) {
            h.location = {p.x, p.y, F(static_cast<double>(l.z) - e.z)};
        } else {
            // The side flattens the normal with K0 and normalises a second time, only to find the
            // offset for the location. The result's normal stays the first one. This is the reason
            // a side hit logs normalize twice.
            const V3 u = Normalize({h.normal.x, h.normal.y, F(static_cast<double>(h.normal.z) * K(kK0))});
            const V3 scaled{F(static_cast<double>(e.x) * u.x), F(static_cast<double>(e.x) * u.y),
                            F(static_cast<double>(e.x) * u.z)};
            const V3 v{F(static_cast<double>(l.x) - scaled.x), F(static_cast<double>(l.y) - scaled.y),
                       F(static_cast<double>(l.z) - scaled.z)};
            h.location = {v.x, v.y, F(static_cast<double>(p.z) + v.z)};
        }
        return h;
    }
    double ReadGuestF64(uint32_t a) {
        double d;
        std::memcpy(&d, GuestPtr(a), 8);
        return d;
    }

    // zc is a double because the attached check's centre is never rounded to f32. rx and ry can
    // differ: the box rejection uses both, while the circle and its roots use rx alone.
    struct Cyl {
        double cx, cy, zc;
        float rx, ry, top, bottom;
    };
    // Narrows the part of the segment from s to e that lies in the cylinder: box rejection, the
    // two end planes, a start already inside, then the side. The order matters, since each stage
    // relies on the limits and the normal left by the one before.
    std::optional<Hit> LineModel(const Cyl& c, V3 s, V3 e) {
        const double k0 = K(kK0);
        // Rejects only when both ends are strictly beyond the same face. A segment touching a
        // face, or passing a corner of the box outside the circle, goes on and is settled by the
        // later steps.
        if ((s.x > c.cx + c.rx && e.x > c.cx + c.rx) || (s.x < c.cx - c.rx && e.x < c.cx - c.rx)) return std::nullopt;
        if ((s.y > c.cy + c.ry && e.y > c.cy + c.ry) || (s.y < c.cy - c.ry && e.y < c.cy - c.ry)) return std::nullopt;
        if ((s.z > c.top && e.z > c.top) || (s.z < c.bottom && e.z < c.bottom)) return std::nullopt;
        // t0 is the latest entry and t1 the earliest exit, as fractions of the segment. t0 only
        // rises and t1 only falls, so once t0 reaches t1 nothing is left to hit.
        float t0 = 0, t1 = 1;
        Hit h{};
        // Enters through the top. The ends are strictly on opposite sides, so the divisor cannot
        // be zero. With the top at 10, a start at 15 and an end at 5, t is -5 / -10 = 0.5. Leaving
        // through the top, in the other branch, lowers t1 and sets no normal.
        if (s.z > c.top && e.z < c.top) {
            const float t = F((c.top - static_cast<double>(s.z)) / (static_cast<double>(e.z) - s.z));
            if (t > k0) {
                t0 = Max(t0, t);
                h.normal = {0, 0, 1};
                h.normal_written = true;
            }
        } else if (s.z < c.top && e.z > c.top) {
            t1 = Min(t1, F((c.top - static_cast<double>(s.z)) / (static_cast<double>(e.z) - s.z)));
        }
        // One variable with three uses in turn: the bottom plane's fraction, the discriminant, and
        // the near side root. The location at the end is computed from whichever was written last,
        // so splitting it or moving an assignment changes the result.
        float root = 0;
        if (s.z < c.bottom && e.z > c.bottom) {
            root = F((c.bottom - static_cast<double>(s.z)) / (static_cast<double>(e.z) - s.z));
            if (root > t0) {
                t0 = Max(t0, root);
                h.normal = {0, 0, -1};
                h.normal_written = true;
            }
        } else if (s.z > c.bottom && e.z < c.bottom) {
            t1 = Min(t1, F((c.bottom - static_cast<double>(s.z)) / (static_cast<double>(e.z) - s.z)));
        }
        if (!(t0 < t1)) return std::nullopt;
        const float dx = F(static_cast<double>(e.x) - s.x), dy = F(static_cast<double>(e.y) - s.y);
        // Start relative to the axis, kept in double, while dx and dy are rounded to f32 first.
        // The mixture decides the last bits of the products below.
        const double kx = s.x - c.cx, ky = s.y - c.cy;
        // a, b and cc are the coefficients of the squared distance from the axis, less the squared
        // radius, along the segment. cc is that value at the start, so it is negative when the
        // start lies within the circle.
        const float a = F(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
        const float b = F((dx * kx + dy * ky) * 2.0);
        const float cc = F(kx * kx + ky * ky - static_cast<double>(c.rx) * c.rx);
        root = F(static_cast<double>(b) * b - K(kK4) * static_cast<double>(a) * cc);
        // A start counts as inside when strictly between the end planes and within a small margin
        // of the circle, as cc is compared with K1 and not 0. With rx at 20 the limit is a squared
        // distance of about 401.037, a distance near 20.026.
        if (cc < K(kK1) && c.bottom < s.z && s.z < c.top) {
            // Positive when moving away from the centre, with height weighted by K0. In the edge
            // test a start about 0.3 from the axis moving to +10 gives about 0.3 * 9.7 = 2.9 and
            // misses; moving to -10 gives about -3.1, under K6, and hits at time 0.
            const double dot = dx * kx + dy * ky + k0 * (static_cast<double>(e.z) - s.z) * (s.z - c.zc);
            if (!(dot < K(kK6))) return std::nullopt;
            Hit in{};
            in.location = s;
            in.time = 0;
            in.normal = Normalize({F(kx), F(ky), F(k0 * (s.z - c.zc))});
            in.normal_written = in.primitive_written = true;
            return in;
        }
        if (root < k0) return std::nullopt;
        // Too little sideways movement to divide by a. The side cannot be crossed, so it is enough
        // that the start lies within the circle; the hit then rests on the end planes. A vertical
        // segment has a, b and the discriminant all 0.
        if (a < K(kK7)) {
            if (cc > k0) return std::nullopt;
        } else {
            // Far and near crossings of the side. Starting 5 before the axis of a cylinder of
            // radius 3 and moving 10 across it: a is 100, b is -100, cc is 16, the discriminant
            // about 3580.25 and q about 59.835. The near root is then about 0.2003 and the far one
            // about 0.7971.
            const double q = std::sqrt(static_cast<double>(root));
            const double hh = K(kK2) / static_cast<double>(a);
            t1 = Min(t1, F(hh * (q - b)));
            root = F(-hh * (b + q));
            // The side's normal replaces a cap's only if the side is entered later. Otherwise t0
            // and the cap's normal stand, although root now holds the side's fraction.
            if (root > t0) {
                t0 = root;
                h.normal = SafeNormal({F(s.x + root * static_cast<double>(dx) - c.cx),
                                       F(s.y + root * static_cast<double>(dy) - c.cy), 0});
                h.normal_written = true;
            }
            if (!(t0 < t1)) return std::nullopt;
        }
        // Backs the time off by K5 and clamps it to 0..1. An entry at 0.2 is reported as about
        // 0.19898, and an entry at 0 would fall below 0 and is reported as 0.
        const double x = F(static_cast<double>(t0) - K(kK5));
        h.time = F(x < 0 ? 0.0 : x < 1 ? x : 1.0);
        h.location = {F(s.x + root * (static_cast<double>(e.x) - s.x)), F(s.y + root * (static_cast<double>(e.y) - s.y)),
                      F(s.z + root * (static_cast<double>(e.z) - s.z))};
        h.primitive_written = true;
        return h;
    }

    // The result after a check: untouched on a miss, else the hit's fields.
    void ExpectResult(uint32_t result, const std::vector<uint32_t>& before, uint32_t actor, const std::optional<Hit>& h,
                      bool line) {
        // Starts from the snapshot, so words the check has no business writing, such as 0 and 10,
        // are verified as unchanged along with the expected ones.
        std::vector<uint32_t> want = before;
        if (h) {
            want[1] = actor;
            want[2] = Bits(h->location.x), want[3] = Bits(h->location.y), want[4] = Bits(h->location.z);
            // A line hit can come without a normal. A start exactly on a cap enters through no
            // plane, and its near side root may be negative, so the three words must keep their
            // earlier contents.
            if (h->normal_written) want[5] = Bits(h->normal.x), want[6] = Bits(h->normal.y), want[7] = Bits(h->normal.z);
            if (line) want[8] = 0, want[9] = Bits(h->time);
        }
        EXPECT_EQ(Words(result, 11), want);
    }

    // A line check's call: the twelve words, the stack garbled around them.
    uint32_t LineCall(uint32_t entry, uint32_t self, uint32_t result, uint32_t actor, V3 e, V3 s, V3 x,
                      uint32_t last = 0x1A57D0C5) {
        // The end goes before the start in the argument words, the reverse of LineModel's
        // parameters. The last word is a marker, which the fallback test expects to see passed
        // through.
        return CallThiscall(entry, self, {result, actor, Bits(e.x), Bits(e.y), Bits(e.z), Bits(s.x), Bits(s.y), Bits(s.z),
                                          Bits(x.x), Bits(x.y), Bits(x.z), last});
    }
    // The cylinder of the plain line check, centred on the actor. The half height is rounded
    // before it is added to or taken from the location, so top and bottom each go through two
    // roundings.
    Cyl PlainCylinder(V3 l, float radius, float height, V3 x) {
        const float hz = F(static_cast<double>(height) + x.z);
        return {l.x, l.y, l.z, F(static_cast<double>(radius) + x.x), F(static_cast<double>(radius) + x.y),
                F(static_cast<double>(l.z) + hz), F(static_cast<double>(l.z) - hz)};
    }
};

// A point near the cylinder, extent and all drawn at random: the model's answer, result and
// calls, under the routine's guard frame.
TEST_F(CylinderChecksTest, PointCheckFollowsItsStepsOnRandomPoints) {
    std::mt19937 rng(0x42104);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f), pos(0.2f, 1.0f);
    int hits = 0, caps = 0;
    for (int i = 0; i < 3000; ++i) {
        const V3 l{u(rng) * 300, u(rng) * 300, u(rng) * 300};
        const float radius = pos(rng) * 40, height = pos(rng) * 60;
        // The extent's y reaches a million in size, so a check that read it would stand out at
        // once against the radius and height sums.
        const V3 ext{pos(rng) * 10, u(rng) * 1e6f, pos(rng) * 10};
        const V3 p{l.x + u(rng) * 60, l.y + u(rng) * 60, l.z + u(rng) * 80};
        const uint32_t actor = NewActor(l, radius, height), result = NewResult();
        const std::vector<uint32_t> before = Words(result, 11);
        calls.clear();
        // Answers 0 for a hit and 1 for a miss. The object pointer is a made-up address, so the
        // check must do without its own fields.
        const uint32_t got = CallThiscall(kPointCheck, 0xDEAD84C0,
                                          {result, actor, Bits(p.x), Bits(p.y), Bits(p.z), Bits(ext.x), Bits(ext.y),
                                           Bits(ext.z), 0x5EC0DBAD});
        const std::optional<Hit> h = PointModel(l, radius, height, p, ext);
        ASSERT_EQ(got, h ? 0u : 1u) << i;
        ExpectResult(result, before, actor, h, false);
        // Each helper must be called from within the routine's own address range, with its handler
        // installed and its try level at 0. A frame set up too late or removed too early shows
        // here.
        for (const Call& k : calls) {
            EXPECT_EQ(k.handler, 0x1a2870u);
            EXPECT_EQ(k.try_level, 0u);
            EXPECT_GT(k.return_address, kPointCheck);
            EXPECT_LT(k.return_address, 0xe32d0u);
        }
        if (h) {
            ++hits;
            // The log tells the branch: a cap hit normalises once, a side hit makes four calls.
            const bool cap = calls.size() == 1;
            caps += cap;
            const std::vector<std::string> cap_calls{"normalize"},
                side_calls{"normalize", "normalize", "scalar mul", "sub"};
            EXPECT_EQ(CallNames(), cap ? cap_calls : side_calls);
            // normalize writes straight into the result's normal, and the side's subtraction reads
            // the location in place in the actor, so copies through temporaries would fail here.
            EXPECT_EQ(calls[0].args[1], result + 20);
            if (!cap) EXPECT_EQ(calls[3].args[0], actor + 620);
        } else {
            EXPECT_TRUE(calls.empty());
        }
    }
    // Guards against a vacuous pass: if the draws stopped producing hits, or one of the two
    // branches, the comparisons above would still succeed.
    EXPECT_GT(hits, 300);
    EXPECT_GT(caps, 30);
    EXPECT_GT(hits - caps, 30);
}

TEST_F(CylinderChecksTest, PointCheckEdges) {
    // Sums that are exact, so that the point can lie on the surface.
    const V3 l{12.5f, -23.25f, 34.75f};
    const float radius = 17.125f, height = 29.875f;
    const uint32_t actor = NewActor(l, radius, height);
    const V3 ext{1.25f, 0, 2.375f};
    const float r = F(static_cast<double>(radius) + ext.x), hz = F(static_cast<double>(height) + ext.z);
    struct Case {
        const char* what;
        uint32_t actor;
        V3 p;
        bool hit;
    };
    // A point on the side or on a cap is outside; a point just inside is a hit.
    const float side_x = F(static_cast<double>(l.x) + r), cap_z = F(static_cast<double>(l.z) + hz);
    // Checks the premise of the surface cases. 12.5 + 18.375 is 30.875 and 34.75 + 32.25 is 67,
    // both exact in f32. If new numbers rounded, the points would no longer lie on the surface.
    ASSERT_EQ(static_cast<double>(side_x) - l.x, static_cast<double>(r));
    ASSERT_EQ(static_cast<double>(cap_z) - l.z, static_cast<double>(hz));
    const Case cases[] = {
        {"no actor", 0, l, false},
        {"on the side", actor, {side_x, l.y, l.z}, false},
        {"inside the side", actor, {std::nextafter(side_x, 0.0f), l.y, l.z}, true},
        {"on the top", actor, {l.x, l.y, cap_z}, false},
        {"under the top", actor, {l.x, l.y, std::nextafter(cap_z, 0.0f)}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Zero, a NaN and the most negative finite float: the last two would upset either
        // comparison if they entered it.
        for (const uint32_t ey : {0x00000000u, 0x7FC00000u, 0xFF7FFFFFu}) {  // the extent's y is never read
            const uint32_t result = NewResult();
            EXPECT_EQ(CallThiscall(kPointCheck, 0, {result, k.actor, Bits(k.p.x), Bits(k.p.y), Bits(k.p.z),
                                                    Bits(ext.x), ey, Bits(ext.z), 0}),
                      k.hit ? 0u : 1u);
        }
    }
}

// Segments near the cylinder: the model's answer, result and calls; every branch is taken.
TEST_F(CylinderChecksTest, LineCheckFollowsItsStepsOnRandomSegments) {
    std::mt19937 rng(0x42105);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f), pos(0.2f, 1.0f);
    // Counts cases by the helpers called and the outcome, which tells the branches apart without
    // looking inside the routine.
    std::map<std::string, int> seen_paths;
    for (int i = 0; i < 4000; ++i) {
        const V3 l{u(rng) * 300, u(rng) * 300, u(rng) * 300};
        const float radius = pos(rng) * 40, height = pos(rng) * 60;
        const V3 x{pos(rng) * 8, pos(rng) * 8, pos(rng) * 8};
        V3 s{l.x + u(rng) * 90, l.y + u(rng) * 90, l.z + u(rng) * 120};
        V3 e{l.x + u(rng) * 90, l.y + u(rng) * 90, l.z + u(rng) * 120};
        if (i % 5 == 0) e.x = s.x, e.y = s.y;  // vertical
        // Starts inside the cylinder. At most 0.6 of the radius on each axis gives 0.72 of its
        // square, so the corner draws stay within the circle too. This runs after the vertical
        // case and replaces s, so an index divisible by 35 is no longer vertical.
        if (i % 7 == 0) s = {l.x + u(rng) * radius * 0.6f, l.y + u(rng) * radius * 0.6f, l.z + u(rng) * height * 0.5f};
        const uint32_t actor = NewActor(l, radius, height), result = NewResult();
        const std::vector<uint32_t> before = Words(result, 11);
        calls.clear();
        const uint32_t got = LineCall(kLineCheck, 0xDEAD84C0, result, actor, e, s, x);
        const std::optional<Hit> h = LineModel(PlainCylinder(l, radius, height, x), s, e);
        std::string path;
        for (const Call& k : calls) path += k.what + ",";
        ASSERT_EQ(got, h ? 0u : 1u) << i << " " << path;
        ExpectResult(result, before, actor, h, true);
        for (const Call& k : calls) {
            EXPECT_EQ(k.handler, 0x1a2880u);
            EXPECT_EQ(k.try_level, 0u);
            EXPECT_GT(k.return_address, 0xe3461u);
            EXPECT_LT(k.return_address, 0xe3942u);
            if (k.what == "normalize") EXPECT_EQ(k.args[1], result + 20);
        }
        ++seen_paths[path + (h ? "hit" : "miss")];
    }
    std::string all;
    for (const auto& [p, n] : seen_paths) all += p + " " + std::to_string(n) + "\n";
    // Paths that must each occur: no helper at all, a start inside, a vertical drop onto a cap, a
    // side entry, a cap entry that the side does not overtake, and a side entry with the exit
    // first bounded by an end plane. On failure the whole tally is printed.
    for (const char* p : {"miss", "normalize,hit", "max,clamp,hit", "sqrt,min,safe normal,clamp,hit",
                          "max,sqrt,min,clamp,hit", "min,sqrt,min,safe normal,clamp,hit"})
        EXPECT_GT(seen_paths[p], 0) << p << "\n" << all;
}

TEST_F(CylinderChecksTest, LineCheckEdges) {
    const V3 l{12.345678f, -23.456789f, 34.567891f};
    const float radius = 17.123457f, height = 29.876543f;
    const uint32_t actor = NewActor(l, radius, height);
    const V3 x{1.2345679f, 2.3456789f, 3.4567891f};
    const Cyl c = PlainCylinder(l, radius, height, x);
    // Rounding may land on either side of the exact double sum. If it is not strictly beyond the
    // face, the next float up is taken, since a point on the face would not be rejected.
    float face = F(l.x + static_cast<double>(c.rx));  // the f32 just outside the face
    if (!(face > l.x + static_cast<double>(c.rx))) face = std::nextafter(face, 1e9f);
    struct Case {
        const char* what;
        uint32_t actor;
        V3 s, e;
        uint32_t answer;
        size_t calls;
    };
    const float above = c.top + 5.0f, below = c.top - 3.0f;
    const Case cases[] = {
        {"no actor", 0, {l.x, l.y, above}, {l.x, l.y, below}, 1, 0},
        // Through the origin too: no cylinder is built from the words at address 0.
        {"no actor, through the origin", 0, {0, 0, 10}, {0, 0, -10}, 1, 0},
        {"beyond the +x face", actor, {face, l.y, l.z}, {face + 1, l.y + 1, l.z}, 1, 0},
        {"beyond the top", actor, {l.x, l.y, above}, {l.x + 1, l.y, c.top + 1}, 1, 0},
        {"straight down onto the top", actor, {l.x, l.y, above}, {l.x, l.y, below}, 0, 2},
        {"inside, moving out", actor, {l.x + 0.3f, l.y, l.z}, {l.x + 10, l.y, l.z}, 1, 0},
        {"inside, moving in", actor, {l.x + 0.3f, l.y, l.z}, {l.x - 10, l.y, l.z}, 0, 1},
        // An end exactly on a face is not beyond it, and a start on a cap is not inside: both
        // go on to the side roots, whose exit bounds the time.
        {"from the top face upwards", actor, {l.x + 0.3f, l.y, c.top}, {l.x + 10, l.y, c.top + 1}, 0, 3},
        {"along the bottom face, moving in", actor, {l.x + 0.3f, l.y, c.bottom}, {l.x - 10, l.y, c.bottom}, 0, 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const uint32_t result = NewResult();
        const std::vector<uint32_t> before = Words(result, 11);
        calls.clear();
        // Besides the answer, the number of helper calls is fixed, which shows how early a case
        // was decided: an outward move from inside misses before any helper runs.
        EXPECT_EQ(LineCall(kLineCheck, 0, result, k.actor, k.e, k.s, x), k.answer);
        EXPECT_EQ(calls.size(), k.calls);
        if (k.answer == 1) EXPECT_EQ(Words(result, 11), before);
        // The model has no notion of a missing actor, so those rows are checked only for the
        // answer, the call count and an untouched result.
        if (k.actor != 0) ExpectResult(result, before, actor, LineModel(c, k.s, k.e), true);
    }
    // Onto the top: normal up, the time backed off from the top's; the location follows the
    // discriminant (0 for a vertical segment), so it is the start, not the point at that time.
    const uint32_t result = NewResult();
    const V3 s{l.x, l.y, above}, e{l.x, l.y, below};
    ASSERT_EQ(LineCall(kLineCheck, 0, result, actor, e, s, x), 0u);
    // From 5 above the top to 3 below it the fraction is about 5 / 8 = 0.625, and the stored time
    // about 0.62398 after the back-off.
    const float t = F((c.top - static_cast<double>(s.z)) / (static_cast<double>(e.z) - s.z));
    EXPECT_EQ(Read3(result + 20).z, 1.0f);
    EXPECT_EQ(AsFloat(ReadGuestU32(result + 36)), F(static_cast<double>(F(t - static_cast<double>(K(kK5))))));
    EXPECT_EQ(Words(result + 8, 3), (std::vector<uint32_t>{Bits(s.x), Bits(s.y), Bits(s.z)}));
    EXPECT_EQ(ReadGuestU32(result + 32), 0u);
}

// Without both flag bits, or without either object, the query goes to offset 92 as it came.
TEST_F(CylinderChecksTest, AttachedCheckFallsBackToOffset92) {
    const uint32_t self = Garbled(84);
    WriteWords(self, {Vtable()});
    std::vector<uint32_t> fallback_args;
    uint32_t fallback_self = 0;
    // Slot 23 is at offset 92, four bytes a slot. The returned word is neither 0 nor 1, so it
    // proves that the fallback's own answer is passed on. The lambda refers to locals of this
    // test.
    SetSlot(self, 23, FakeAt(Stdcall(12, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                fallback_args = a;
                fallback_self = c->ecx;
                return 0x0FA11BAC;
            })));
    const uint32_t actor = NewActor({1, 2, 3}, 4, 5), holder = AllocData(96), owner = AllocData(64);
    const std::vector<uint32_t> args{0x7E500000, actor, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x1A57D0C5};
    struct Case {
        uint32_t flags, holder, owner;
    };
    // Either flag bit alone, neither with all other bits set, then both bits with one object
    // missing. 0xF5FFFFFF is the complement of 0x0A000000.
    const Case cases[] = {{0x8000000, holder, owner}, {0x2000000, holder, owner}, {0xF5FFFFFF, holder, owner},
                          {0xFFFFFFFF, 0, owner}, {0xFFFFFFFF, holder, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.flags);
        WriteWords(actor + 392, {k.flags});
        WriteWords(actor + 784, {k.holder, k.owner});
        fallback_args.clear();
        calls.clear();
        EXPECT_EQ(CallThiscall(kAttachedCheck, self, {args[0], args[1], args[2], args[3], args[4], args[5], args[6],
                                                       args[7], args[8], args[9], args[10], args[11]}),
                  0x0FA11BACu);
        EXPECT_EQ(fallback_args, args);
        EXPECT_EQ(fallback_self, self);
        EXPECT_TRUE(calls.empty());
    }
    // No actor: a miss, nothing asked.
    fallback_args.clear();
    // The missing actor is decided before the fallback. The result pointer is a made-up address,
    // so a miss must not write through it.
    EXPECT_EQ(CallThiscall(kAttachedCheck, self, {0x7E500000, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 1u);
    EXPECT_TRUE(fallback_args.empty());
}

// The top of the attached record's point carried through the placement; bottom and centre
// stay the actor's. Fakes of the frame routines apply distinct steps the model repeats.
TEST_F(CylinderChecksTest, AttachedCheckTakesTheTopFromTheFrameRecord) {
    // Four words and one byte of the record passed to the scale step, copied during the call since
    // the caller's memory may be reused afterwards.
    std::vector<uint32_t> scale_record;
    Fake(0x1bdd0, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
             Note(c, "add", {c->ecx, a[0], a[1]});
             const V3 p = Read3(c->ecx), q = Read3(a[1]);
             Write3(a[0], {F(static_cast<double>(p.x) + q.x), F(static_cast<double>(p.y) + q.y),
                           F(static_cast<double>(p.z) + q.z)});
             return a[0];
         }));
    // Subtract: the frame with its origin z less the vector's z (the other words kept).
    Fake(0x51f50, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
             Note(c, "subtract", {c->ecx, a[0], a[1]});
             for (uint32_t i = 0; i < 12; ++i) WriteWords(a[0] + 4 * i, {ReadGuestU32(c->ecx + 4 * i)});
             WriteFloat(a[0] + 8, F(static_cast<double>(Read3(c->ecx).z) - Read3(a[1]).z));
             return a[0];
         }));
    // Rotate: the origin z plus the third rotation word taken as a count of 1/64.
    Fake(0x1c7b0, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
             Note(c, "rotate", {c->ecx, a[0], a[1], ReadGuestU32(a[1]), ReadGuestU32(a[1] + 4), ReadGuestU32(a[1] + 8)});
             for (uint32_t i = 0; i < 12; ++i) WriteWords(a[0] + 4 * i, {ReadGuestU32(c->ecx + 4 * i)});
             // The word is taken as signed, so -640 moves the origin down by 10. Adding between a
             // subtraction and a multiplication makes the final z depend on the order of the three
             // steps.
             WriteFloat(a[0] + 8, F(Read3(c->ecx).z + static_cast<int32_t>(ReadGuestU32(a[1] + 8)) / 64.0));
             return a[0];
         }));
    // Scale: the origin z times the record's z.
    Fake(0x520a0, Stdcall(2, [this, &scale_record](GuestContext* c, const std::vector<uint32_t>& a) {
             Note(c, "scale", {c->ecx, a[0], a[1]});
             scale_record = Words(a[1], 4);
             scale_record.push_back(ReadGuestU8(a[1] + 16));
             for (uint32_t i = 0; i < 12; ++i) WriteWords(a[0] + 4 * i, {ReadGuestU32(c->ecx + 4 * i)});
             WriteFloat(a[0] + 8, F(static_cast<double>(Read3(c->ecx).z) * Read3(a[1]).z));
             return a[0];
         }));
    // Carry: the point's z plus the frame's origin z, into the result only.
    Fake(0x1c370, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
             Note(c, "carry", {c->ecx, a[0], a[1], ReadGuestU32(c->ecx), ReadGuestU32(c->ecx + 4),
                               ReadGuestU32(c->ecx + 8)});
             const V3 p = Read3(c->ecx);
             Write3(a[0], {p.x + 1000, p.y - 1000, F(static_cast<double>(p.z) + Read3(a[1]).z)});
             return a[0];
         }));
    Fake(0x1be80, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
             Note(c, "add assign", {c->ecx, a[0], a[1]});
             const V3 p = Read3(c->ecx), q = Read3(a[1]);
             const V3 sum{F(static_cast<double>(p.x) + q.x), F(static_cast<double>(p.y) + q.y),
                          F(static_cast<double>(p.z) + q.z)};
             Write3(c->ecx, sum);
             Write3(a[0], sum);
             return a[0];
         }));
    // The collision extent: radius, radius and height, each a little grown so that a check
    // reading the actor's own fields shows.
    Fake(0x67010, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
             Note(c, "extent", {c->ecx, a[0]});
             const float r = AsFloat(ReadGuestU32(c->ecx + 988)), h = AsFloat(ReadGuestU32(c->ecx + 992));
             Write3(a[0], {F(r * 1.0009765625), F(r * 1.001953125), F(h * 1.0029296875)});
             return a[0];
         }));
    const uint32_t frame_words[12] = {0x3F8CCCCD, 0x3E4CCCCD, 0x40133333, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (uint32_t i = 0; i < 12; ++i) WriteWords(kStartFrame + 4 * i, {frame_words[i]});
    WriteFloat(kStartFrame + 8, 7.3456783f);

    std::mt19937 rng(0x42205);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f), pos(0.2f, 1.0f);
    const uint32_t holder = Garbled(96), owner = Garbled(64), records = Garbled(48 * 4);
    int hits = 0;
    for (int i = 0; i < 2000; ++i) {
        const V3 l{u(rng) * 300, u(rng) * 300, u(rng) * 300};
        const float radius = pos(rng) * 40, height = pos(rng) * 60;
        const uint32_t actor = NewActor(l, radius, height);
        // Odd cases set the two required bits and one other, even cases set all 32, so the
        // remaining flags must make no difference to the path taken.
        WriteWords(actor + 392, {0x0A000000u | (i % 2 ? 0x10u : 0xF5FFFFFFu)});
        WriteWords(actor + 784, {holder, owner});
        const V3 offset{u(rng) * 20, u(rng) * 20, u(rng) * 20};
        Write3(actor + 840, offset);
        WriteWords(actor + 632, {0x11110000u + i, 0x22220000u + i, static_cast<uint32_t>(static_cast<int32_t>(u(rng) * 900))});
        const float s = pos(rng) * 2, sa = pos(rng), sb = pos(rng), sc = pos(rng) * 1.5f;
        WriteFloat(actor + 824, s);
        Write3(actor + 828, {sa, sb, sc});
        const float raise = u(rng) * 30;
        WriteFloat(actor + 2300, raise);
        // With one record array in two: the record at index 2 of garbage records.
        V3 p0;
        // Without a record array the point is (0, 0, height - K8): a height of 30 gives about
        // 19.826. With one, the index at holder + 80 selects a record of 48 bytes, so index 2 is
        // at byte 96; the neighbours stay garbage to expose a wrong index or stride.
        if (i % 2) {
            WriteWords(owner + 44, {0});
            p0 = {0, 0, F(static_cast<double>(height) - K(kK8))};
        } else {
            WriteWords(owner + 44, {records});
            WriteWords(holder + 80, {2});
            p0 = {u(rng) * 10, u(rng) * 10, u(rng) * 40 + height};
            Write3(records + 96, p0);
        }
        // The model of the placement fakes.
        const V3 o{F(static_cast<double>(l.x) + offset.x), F(static_cast<double>(l.y) + offset.y),
                   F(static_cast<double>(l.z) + offset.z)};
        // Repeats the fakes' steps on z alone. With o.z 10, a rotation word of 64, a scale of 0.5,
        // a point at 20 and a raise of 3: 7.3457 - 10 = -2.6543, then -1.6543, -0.8272, 19.1728
        // and finally a top of 22.1728.
        const float f1z = F(static_cast<double>(AsFloat(ReadGuestU32(kStartFrame + 8))) - o.z);
        const float f2z = F(f1z + static_cast<int32_t>(ReadGuestU32(actor + 640)) / 64.0);
        const float rec_z = F(static_cast<double>(s) * sc);
        const float f3z = F(static_cast<double>(f2z) * rec_z);
        const float carried_z = F(static_cast<double>(p0.z) + f3z);
        const float top = F(static_cast<double>(carried_z) + raise);
        const float ez = F(height * 1.0029296875);
        const V3 x{pos(rng) * 8, pos(rng) * 8, pos(rng) * 8};
        const float bottom = F(static_cast<double>(l.z) - F(static_cast<double>(ez) + x.z));
        // The centre's height is taken between the two ends with K2 and left unrounded, so it
        // moves with the top while x and y come from the actor.
        const Cyl c{l.x, l.y, bottom + K(kK2) * (static_cast<double>(top) - bottom),
                    F(F(radius * 1.0009765625) + static_cast<double>(x.x)),
                    F(F(radius * 1.001953125) + static_cast<double>(x.y)), top, bottom};
        // The random placement can put the top at or under the bottom. Such draws are dropped
        // before the check is called, so nothing is claimed about them.
        if (!(top > bottom)) continue;
        const double mid = (static_cast<double>(top) + bottom) / 2;
        // Heights reach half the cylinder's length past each end: with ends at 0 and 40 they run
        // from -20 to 60, so both caps are crossed as well as the side.
        V3 st{l.x + u(rng) * 90, l.y + u(rng) * 90, F(mid + u(rng) * (top - bottom))};
        V3 en{l.x + u(rng) * 90, l.y + u(rng) * 90, F(mid + u(rng) * (top - bottom))};
        if (i % 3 == 0) st = {l.x + u(rng) * radius * 0.5f, l.y + u(rng) * radius * 0.5f, F(mid + u(rng) * (top - bottom) * 0.4)};
        const uint32_t result = NewResult();
        const std::vector<uint32_t> before = Words(result, 11);
        calls.clear();
        const uint32_t got = LineCall(kAttachedCheck, 0xDEAD84C0, result, actor, en, st, x);
        const std::optional<Hit> h = LineModel(c, st, en);
        ASSERT_EQ(got, h ? 0u : 1u) << i;
        ExpectResult(result, before, actor, h, true);
        hits += h.has_value();
        const std::vector<std::string> names = CallNames();
        ASSERT_GE(names.size(), 7u);
        // The placement and the extent come first and in this order, whatever the segment does;
        // the line check's own helpers can only follow.
        EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 7),
                  (std::vector<std::string>{"add", "subtract", "rotate", "scale", "carry", "add assign", "extent"}));
        EXPECT_EQ(calls[0].args[0], actor + 620);
        EXPECT_EQ(calls[0].args[2], actor + 840);
        // From here each step's source must be the previous step's destination, which shows that
        // the frames are chained and no step works on a stale one.
        EXPECT_EQ(calls[1].args[0], kStartFrame);
        EXPECT_EQ(calls[1].args[2], calls[0].args[1]);
        EXPECT_EQ(calls[2].args[0], calls[1].args[1]);
        EXPECT_EQ(std::vector<uint32_t>(calls[2].args.begin() + 3, calls[2].args.end()), Words(actor + 632, 3));
        EXPECT_EQ(calls[3].args[0], calls[2].args[1]);
        // The record's first component is negated, the other two are not, and the fourth word and
        // the byte after it must be zero.
        EXPECT_EQ(scale_record, (std::vector<uint32_t>{Bits(F(-s * static_cast<double>(sa))),
                                                       Bits(F(s * static_cast<double>(sb))), Bits(rec_z), 0, 0}));
        EXPECT_EQ(calls[4].args[2], calls[3].args[1]);
        EXPECT_EQ(std::vector<uint32_t>(calls[4].args.begin() + 3, calls[4].args.end()),
                  (std::vector<uint32_t>{Bits(p0.x), Bits(p0.y), Bits(p0.z)}));
        EXPECT_EQ(calls[5].args[0], calls[4].args[0]);  // the carried point was copied back first
        EXPECT_EQ(calls[6].args[0], actor);
        for (const Call& k : calls) {
            EXPECT_EQ(k.handler, 0x1a2890u);
            EXPECT_GT(k.return_address, kAttachedCheck);
            EXPECT_LT(k.return_address, 0xe415au);
        }
    }
    EXPECT_GT(hits, 200);
}

TEST_F(CylinderChecksTest, FuncletsRethrowAndNameTheirRoutines) {
    // Each first address is also the upper bound on return addresses in that routine's test above,
    // so the two must be changed together. Only the first row names std::tuple; the others take
    // their type from it.
    for (auto [rethrow, unwind, name] : {std::tuple{0xe32d0u, 0xe32e4u, 0x25067cu}, {0xe3942u, 0xe3956u, 0x2506b8u},
                                         {0xe415au, 0xe416eu, 0x2506ecu}})
        ExpectPlainFunclets(rethrow, unwind, name);
}

}  // namespace TW_TEST_FILE_ID
