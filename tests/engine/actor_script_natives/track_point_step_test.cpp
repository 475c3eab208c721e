// The natives file's engine routines: the word search and the casts by table, the event
// thunk's block; and the track-point step against a model of its passes evaluated here at
// its rounding points (the speed factor, the progress, the weights, the norm and each
// vector product and partial sum stored as f32, the expressions between in double) on
// seeded random chains, with the real quartic and event sender beside it; plus the
// edge rows: what moves nothing, straight and curved segments, several points in one call,
// the chain's ends, pass-through points, a non-track point and the class fields.
#include <array>
#include <deque>
#include <optional>
#include <random>

#include "movement_fixture.h"

namespace TW_TEST_FILE_ID {

// Guest code addresses. The checks on return addresses use kStep and kStepEnd as the bounds of the
// step's body, and kEventThunk and kStep as the bounds of the thunk, so the routines' order in the
// image matters here.
constexpr uint32_t kFindDword = 0xf0a90, kCast1128 = 0xf0ad0, kChecked204 = 0xf0b30, kChecked152 = 0xf0be0,
                   kEventThunk = 0xf0c90, kStep = 0xf0d20, kStepEnd = 0xf1544, kStepExit = 0xf1585;
constexpr uint32_t k1128Global = 0x447fa0, k3428Global = 0x448bc0, k2148Global = 0x448bb8;
// The moving actor and the track point.
constexpr uint32_t kTrackPoint = 520, kLocation = 620, kRotation = 632, kFlags = 1012, kProgress = 1052, kRate = 1056;
// Byte offsets, like those above. In kPointFlags only bit 1 (value 2) matters to the model, and in
// kSegmentFlags only bit 0, so the tests are free to fill the other bits with anything.
constexpr uint32_t kSpeedFactor = 1084, kSpeedScale = 1092, kPointFlags = 1096, kPointScale = 1100, kPointVector = 1104,
                   kSegmentFlags = 1116, kPrevious = 1120, kNext = 1124;

// Distinctive image data.
constexpr float kReference = 0.0001220703f, kOne = 1.0000001192f, kC4 = 0.0123456791f, kC2 = 0.3183098733f,
                kAfterOffset = 2.0000002384f;

using Vec3 = std::array<float, 3>;
using Rot3 = std::array<uint32_t, 3>;

// The square is taken in double, with no rounding to f32 until the caller stores the result. For x
// = 0 it gives kOne, for 1 about 0.694, and for 2 about -0.0757, so a far point can weigh
// negatively. Only even powers occur, so the sign of x has no effect.
double QuarticOf(float x) {
    const double s = static_cast<double>(x) * x;
    return ((s * s) * kC4 - kC2 * s) + kOne;
}

// A track point's fields.
struct Point {
    // RandomPoint fills these and MakeChain copies them to the guest. In flags, bit 1 marks a
    // pass-through point; in segment, bit 0 makes the segment that starts here straight.
    Vec3 location;
    Rot3 rotation;
    float speed_factor, speed_scale, scale;
    Vec3 vector;
    uint8_t flags, segment;
};

class TrackPointTest : public MovementFixture {
protected:
    // The class globals are filled before any routine runs, so the casts find a class and don't
    // register one; a test that wants the registration path must write 0 to the global first. The
    // base SetUp has to come first, since everything below uses its memory and fakes.
    void SetUp() override {
        MovementFixture::SetUp();
        WriteFloat(0x22a038, kReference);
        WriteFloat(0x22f1d4, kOne);
        WriteFloat(0x251b30, kC4);
        WriteFloat(0x22f334, kC2);
        WriteFloat(0x23d298, kAfterOffset);
        WriteWords(0x44862c, {0x0000862C});
        WriteWords(0x4485b4, {0x000085B4});
        WriteWords(0x296194, {0x00E22D00});
        FakeScriptEvents();
        FakeRotatorsAndVectors();
        Fake(0x2f910, RecordingCdecl("report", 4));
        // The low half of the object's address goes into the result, so a test can tell from a
        // reported text which object was asked for its name.
        Fake(0x36be0, Recording("full name", 1, [](GuestContext* c, const std::vector<uint32_t>&) {
                 return 0xF0110000u | (c->ecx & 0xFFFF);
             }));
        // The name table: the class names' texts.
        name_table = AllocData(4 * 16);
        WriteWords(0x381030, {name_table});
        class1128 = NewClass(0);
        WriteWords(k1128Global, {class1128});
        class3428 = NewClass(0);
        WriteWords(k3428Global, {class3428});
        class2148 = NewClass(0);
        WriteWords(k2148Global, {class2148});
        // Track points get a class below class1128 and not class1128 itself, so a cast has to walk
        // up the parents to accept them.
        point_class = NewClass(class1128);
        actor = NewObject(4096);
        level = NewObject(256);
        WriteWords(actor + 508, {level});
        SetClass(actor, NewClass(0));
        RecordEvents(actor);
        // The level's move places the actor where the displacement takes it.
        SetSlot(level, 35, FakeAt(Stdcall(13, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                    // Recorded before the location changes. The argument words are the actor,
                    // three displacement floats, then three rotation words.
                    calls.push_back({"move", c->ecx, ReadGuestU32(c->esp), a});
                    for (uint32_t i = 0; i < 3; ++i) {
                        const uint32_t at = actor + kLocation + 4 * i;
                        // The actor really has to move: within one call, the next pass takes its
                        // displacement from the location this one left. The sum is stored as f32,
                        // as the model does with its own copy of the location.
                        WriteFloat(at, Float(ReadGuestU32(at)) + Float(a[1 + i]));
                        WriteGuestU32(actor + kRotation + 4 * i, a[4 + i]);
                    }
                    return 0u;
                })));
        Fake(kAssertFail, RecordingCdecl("assert", 3));
    }
    // Returns the address of the text, which is the word a report is expected to carry. The table
    // has 16 slots, so the index must stay below 16, and the text must fit the 52 bytes left in
    // its entry.
    uint32_t NameIndex(uint32_t index, const std::string& text) {
        const uint32_t entry = AllocData(64);
        WriteText(entry + 12, text);
        WriteWords(name_table + 4 * index, {entry});
        return entry + 12;
    }
    // A chain of track points; links both ways.
    std::vector<uint32_t> MakeChain(const std::vector<Point>& points) {
        std::vector<uint32_t> out;
        for (const Point& p : points) {
            // Points come from a pool, so that many chains fit the fixture's data area.
            if (pool.size() <= out.size()) pool.push_back(NewObject(1128));
            const uint32_t a = pool[out.size()];
            SetClass(a, point_class);
            for (uint32_t c = 0; c < 3; ++c) {
                WriteFloat(a + kLocation + 4 * c, p.location[c]);
                WriteGuestU32(a + kRotation + 4 * c, p.rotation[c]);
                WriteFloat(a + kPointVector + 4 * c, p.vector[c]);
            }
            WriteFloat(a + kSpeedFactor, p.speed_factor);
            WriteFloat(a + kSpeedScale, p.speed_scale);
            WriteFloat(a + kPointScale, p.scale);
            WriteGuestU8(a + kPointFlags, p.flags);
            WriteGuestU8(a + kSegmentFlags, p.segment);
            WriteWords(a + kPrevious, {out.empty() ? 0u : out.back()});
            WriteWords(a + kNext, {0});
            // The forward link can be set only once the following point exists, so each point
            // first gets 0 and the next turn of the loop replaces it.
            if (!out.empty()) WriteWords(out.back() + kNext, {a});
            RecordEvents(a);
            out.push_back(a);
        }
        return out;
    }
    // An actor that is not a track point, its events recorded.
    uint32_t NonPoint() {
        if (non_point == 0) {
            non_point = NewObject(1128);
            // The class has a parent of its own, so a cast walks more than one level before it
            // runs out and fails.
            SetClass(non_point, NewClass(NewClass(0)));
            RecordEvents(non_point);
        }
        return non_point;
    }
    // Clears the record first, so Calls() and Events() afterwards speak of the latest run alone.
    // The time goes in as raw f32 bits in one argument word; it isn't a field of the actor.
    void Run(float remaining) {
        calls.clear();
        GarbleStack();
        CallThiscall(kStep, actor, {Bits(remaining)});
    }
    // The events as (receiver, block word), in order.
    std::vector<std::pair<uint32_t, uint32_t>> Events() {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const Seen& s : Calls("event")) {
            // The number SetUp stored at 0x44862c comes back from the faked name lookup with
            // 0xF0000000 added, which shows that the sender passed on the looked-up name and not
            // the raw one.
            EXPECT_EQ(s.args[0], 0xF000862Cu);
            out.push_back({s.self, s.args[1]});
        }
        return out;
    }

    // ---- the model ----
    struct State {
        // A guest address, 0 for none. It may name an object that isn't a track point: the model
        // then has no segment but still sends events to it.
        uint32_t point;
        float progress, rate, remaining;
        uint8_t flags;
        Vec3 location;
        Rot3 rotation;
    };
    struct Expected {
        std::vector<std::pair<Vec3, Rot3>> moves;
        std::vector<std::pair<uint32_t, uint32_t>> events;
        State end;
        // Left empty when no pass sets them; ExpectModel then expects filler in the actor's
        // fields. When several passes set them, the last one stands.
        std::optional<float> scale, speed;
        std::optional<Vec3> vector;
        std::optional<Rot3> rotation_copy;
    };
    // Compares the object's own class only and doesn't walk the parents. That suffices because
    // MakeChain gives its points point_class directly; a point of a derived class would be
    // misjudged here.
    bool IsPoint(uint32_t a) const { return a != 0 && ReadGuestU32(a + 36) == point_class; }
    float F(uint32_t a) const { return Float(ReadGuestU32(a)); }
    Vec3 V(uint32_t a) const { return {F(a), F(a + 4), F(a + 8)}; }
    Rot3 R(uint32_t a) const { return {ReadGuestU32(a), ReadGuestU32(a + 4), ReadGuestU32(a + 8)}; }
    // The words are signed, so 0xFFFFFFFF counts as -1. The product is made in double, stored as
    // f32 and only then turned into an integer, so large values lose low bits: 16777217 times 1.0
    // gives 16777216.
    static Rot3 Scaled(const Rot3& r, float s) {
        Rot3 out;
        for (int c = 0; c < 3; ++c)
            out[c] = RoundToInt(static_cast<float>(static_cast<double>(static_cast<int32_t>(r[c])) * s));
        return out;
    }
    // Works on its own copy of the state and reads only the points and their links from guest
    // memory, so it can run before the actor is set up. Each turn of the loop stands for one pass,
    // which either crosses a segment's end or uses up the time.
    Expected Model(State s, bool is3428, bool is2148, float default_speed) {
        Expected e{};
        const double one = kOne;
        // A NaN rate isn't equal to kReference and enters the loop, while a NaN time fails the
        // last test and doesn't. A rate of 0.0 enters as well: the progress stays put and that one
        // pass spends all the time.
        while (!(s.rate == kReference) && (s.flags & 0x80) && s.remaining > 0.0f) {
            // An object that isn't a track point leaves node at 0 while s.point keeps its address,
            // because the events below still need it.
            const uint32_t node = IsPoint(s.point) ? s.point : 0;
            const uint32_t next = node ? ReadGuestU32(node + kNext) : 0;
            // Kept apart from s.progress, which is overwritten below: the interpolated fields use
            // the progress from the start of the pass, the location and rotation the new one.
            const float t = s.progress;
            // Both products and their sum stay in double and are rounded to f32 once. As kOne is
            // slightly above 1, two equal values of 1.0 at progress 0.5 give kOne and not 1.0.
            const auto lerp = [&](uint32_t offset) {
                return static_cast<float>((one - t) * F(node + offset) + F(next + offset) * static_cast<double>(t));
            };
            // Without a segment the factor stays at exactly 1.0, so the progress still advances
            // and time still runs out past a chain's end.
            float f = 1.0f;
            if (node && next) f = lerp(kSpeedFactor);
            if (is3428 && node && next) {
                e.scale = lerp(kPointScale);
                e.vector = Vec3{lerp(kPointVector), lerp(kPointVector + 4), lerp(kPointVector + 8)};
                // The default speed multiplies the unrounded sum. Rounding the interpolated scale
                // to f32 first could change the last bit.
                e.speed = static_cast<float>(
                    ((one - t) * F(node + kSpeedScale) + F(next + kSpeedScale) * static_cast<double>(t)) *
                    default_speed);
            }
            // The new progress is stored only clamped: the end-of-segment step reads it unrounded.
            const double fresh = (static_cast<double>(f) * s.rate) * s.remaining + t;
            // A NaN fails both comparisons and ends at kOne. That is what a NaN rate gives: one
            // move to the segment's end, then neither end branch is taken and the time is set to
            // 0.
            s.progress = fresh < 0.0 ? 0.0f : fresh < kOne ? static_cast<float>(fresh) : kOne;
            if (node && next) {
                // The curve needs the points on either side of the segment, so the first and last
                // segments of a chain are straight whatever their flags say.
                const uint32_t prev = ReadGuestU32(node + kPrevious), after = ReadGuestU32(next + kNext);
                const float u = s.progress;
                Vec3 l;
                Rot3 r;
                if (prev == 0 || after == 0 || (ReadGuestU8(node + kSegmentFlags) & 1)) {
                    for (int c = 0; c < 3; ++c)
                        l[c] = static_cast<float>((one - u) * V(node + kLocation)[c] +
                                                  static_cast<double>(u) * V(next + kLocation)[c]);
                    // Each rotation is scaled and turned to integers on its own before the sum, so
                    // the result can differ by one from a single interpolation. The sum is
                    // unsigned and wraps.
                    const Rot3 a = Scaled(R(next + kRotation), u),
                               b = Scaled(R(node + kRotation), static_cast<float>(one - u));
                    for (int c = 0; c < 3; ++c) r[c] = a[c] + b[c];
                } else {
                    const uint32_t p[4] = {prev, node, next, after};
                    // Each weight is the quartic of the distance from u to that point, for points
                    // placed at about -1, 0, 1 and 2. At u = 0 the weights are about 0.694, 1,
                    // 0.694 and -0.076, so the curve is an average of four points and need not
                    // touch the segment's ends.
                    const float w[4] = {
                        static_cast<float>(QuarticOf(static_cast<float>(u + one))), static_cast<float>(QuarticOf(u)),
                        static_cast<float>(QuarticOf(static_cast<float>(u - one))),
                        static_cast<float>(QuarticOf(static_cast<float>(static_cast<double>(u) - kAfterOffset)))};
                    // Added from the last weight to the first in double and rounded once after the
                    // division; another order could change the last bit. With the weights for u =
                    // 0 the sum is about 2.312 and the norm about 0.4325.
                    const float norm = static_cast<float>(one / (((static_cast<double>(w[3]) + w[2]) + w[1]) + w[0]));
                    for (int c = 0; c < 3; ++c) {
                        // Unlike the weights, every product and partial sum here is f32, and the
                        // norm is applied to the finished sum. Widening any of them to double
                        // would break the bitwise comparison.
                        float sum = V(p[0] + kLocation)[c] * w[0];
                        for (int i = 1; i < 4; ++i) sum = sum + V(p[i] + kLocation)[c] * w[i];
                        l[c] = sum * norm;
                    }
                    // Rotations are summed as integers, each already rounded after its weight, and
                    // the total is then scaled and rounded once more by the norm.
                    Rot3 total{0, 0, 0};
                    for (int i = 0; i < 4; ++i) {
                        const Rot3 a = Scaled(R(p[i] + kRotation), w[i]);
                        for (int c = 0; c < 3; ++c) total[c] += a[c];
                    }
                    r = Scaled(total, norm);
                }
                Vec3 d;
                for (int c = 0; c < 3; ++c) {
                    // The rounded displacement is what gets passed on, so the actor may not land
                    // exactly on l. From -16777216 to a target of 1, d rounds to 16777216 and the
                    // location becomes 0; the next pass starts from there.
                    d[c] = static_cast<float>(static_cast<double>(l[c]) - s.location[c]);
                    s.location[c] = s.location[c] + d[c];
                }
                s.rotation = r;
                e.moves.push_back({d, r});
                if (is2148) e.rotation_copy = r;
            }
            // The events go out before the link is followed, so both name the point being left:
            // first the point receives the actor, then the actor receives the point.
            const auto step = [&](uint32_t link) {
                if (s.point != 0) {
                    e.events.push_back({s.point, actor});
                    e.events.push_back({actor, s.point});
                }
                // Without a track point there is no link to follow, so s.point stays and a later
                // crossing would send the same pair again.
                if (node == 0) return;
                uint32_t n = node;
                // At least one link is taken even if the starting point is itself pass-through,
                // since only the point arrived at is tested. The walk stops at 0, at an object
                // that isn't a track point or at a point with bit 1 clear. It has no limit, so a
                // ring of pass-through points would never end.
                do {
                    s.point = ReadGuestU32(n + link);
                    n = IsPoint(s.point) ? s.point : 0;
                } while (n != 0 && (ReadGuestU8(n + kPointFlags) & 2));
            };
            if (s.rate > 0.0f && fresh > kOne) {
                // Keeps the share of the time that lies past the end. From 0.75 with rate 1,
                // factor 1 and 0.5 left, fresh is 1.25, so 0.5 * 0.25 / 0.5 leaves about 0.25 for
                // the next segment.
                s.remaining = static_cast<float>(s.remaining * (fresh - one) / (fresh - t));
                s.progress = 0.0f;
                step(kNext);
            } else if (s.rate < 0.0f && fresh < 0.0f) {
                // The same share going backward: from 0.25 with rate -1 and 0.5 left, fresh is
                // -0.25 and about 0.25 of the time remains. The progress restarts at kOne because
                // the previous segment is entered from its far end.
                s.remaining =
                    static_cast<float>(s.remaining * -fresh / (static_cast<double>(t) - fresh));
                s.progress = kOne;
                step(kPrevious);
            } else {
                // No end was crossed, so the time is spent and the loop stops after this pass. A
                // progress of exactly kOne comes here too, leaving the crossing to a later call.
                s.remaining = 0.0f;
            }
            // Tested at the end of every pass and not only on a crossing, so an actor without a
            // point gets this event once per pass.
            if (s.point == 0) e.events.push_back({actor, 0});
        }
        e.end = s;
        return e;
    }
    // The time left isn't written here, as it is an argument; a caller must hand the same value to
    // Run.
    void SetState(const State& s) {
        WriteWords(actor + kTrackPoint, {s.point});
        WriteFloat(actor + kProgress, s.progress);
        WriteFloat(actor + kRate, s.rate);
        WriteGuestU8(actor + kFlags, s.flags);
        for (uint32_t c = 0; c < 3; ++c) {
            WriteFloat(actor + kLocation + 4 * c, s.location[c]);
            WriteGuestU32(actor + kRotation + 4 * c, s.rotation[c]);
        }
    }
    // Runs the step from `s` and compares every move, event and field with the model.
    void ExpectModel(const State& s, bool is3428 = false, bool is2148 = false) {
        const float default_speed = 7.0000005f;
        // Built once per test, on the first call. The count beside each default block equals what
        // the faked size call returns, so no assertion is expected; a test that needs size_fake
        // itself must call ExpectModel first.
        if (size_fake == 0) {
            size_fake = RecordingAt("size", 0, [](GuestContext*, const std::vector<uint32_t>&) { return 0x1234u; });
            const uint32_t defaults = AllocData(2048);
            WriteFloat(defaults + 1400, default_speed);
            const uint32_t parents[3] = {0, class3428, class2148};
            for (uint32_t k = 0; k < 3; ++k) {
                own_classes[k] = NewClass(parents[k]);
                WriteWords(own_classes[k] + 1240, {defaults, 0x00001234});
                WriteWords(own_classes[k], {NewVtable()});
                SetSlot(own_classes[k], 26, size_fake);
            }
        }
        SetClass(actor, own_classes[is3428 ? 1 : is2148 ? 2 : 0]);
        // Each field's filler contains its own offset, so a field the step must leave alone can be
        // checked for its exact old value.
        for (uint32_t o :
             {1400u, 2552u, 2556u, 2560u, 2564u, 2568u, 2572u, 2592u, 2604u, 2608u, 2612u, 1344u, 1348u, 1352u})
            WriteGuestU32(actor + o, 0xC1C10000 + o);
        // The model reads the points before the step runs, so the expected values can't be
        // affected by anything the step writes.
        const Expected e = Model(s, is3428, is2148, default_speed);
        SetState(s);
        Run(s.remaining);
        const std::vector<Seen> moves = Calls("move");
        ASSERT_EQ(moves.size(), e.moves.size());
        for (size_t i = 0; i < moves.size(); ++i) {
            EXPECT_EQ(moves[i].self, level);
            EXPECT_EQ(moves[i].args[0], actor);
            for (int c = 0; c < 3; ++c) {
                ASSERT_EQ(moves[i].args[1 + c], Bits(e.moves[i].first[c])) << "move " << i << " " << c;
                ASSERT_EQ(moves[i].args[4 + c], e.moves[i].second[c]) << "move " << i << " " << c;
            }
            for (int k = 8; k < 13; ++k) ASSERT_EQ(moves[i].args[k], 0u);
            EXPECT_GT(moves[i].return_address, kStep);
            EXPECT_LT(moves[i].return_address, kStepEnd);
        }
        ASSERT_EQ(Events(), e.events);
        // The named calls are left out because they may come from helpers; the others must return
        // into the step's own body.
        for (const Seen& c : calls) {
            if (c.what == "find" || c.what == "event" || c.what == "assert" || c.what == "size") continue;
            if (c.return_address > 0xebd20 && c.return_address < 0xebd50) continue;  // inside the event sender
            EXPECT_GT(c.return_address, kStep) << c.what;
            EXPECT_LT(c.return_address, kStepEnd) << c.what;
        }
        EXPECT_EQ(ReadGuestU32(actor + kTrackPoint), e.end.point);
        EXPECT_EQ(ReadGuestU32(actor + kProgress), Bits(e.end.progress));
        const auto word = [&](uint32_t o) { return ReadGuestU32(actor + o); };
        if (e.scale) {
            // One interpolated scale is expected in four fields, and below it the vector in two
            // places, all with the same bits.
            for (uint32_t o : {2592u, 2552u, 2556u, 2560u}) EXPECT_EQ(word(o), Bits(*e.scale)) << o;
            for (uint32_t c = 0; c < 3; ++c) {
                EXPECT_EQ(word(2604 + 4 * c), Bits((*e.vector)[c]));
                EXPECT_EQ(word(2564 + 4 * c), Bits((*e.vector)[c]));
            }
            EXPECT_EQ(word(1400), Bits(*e.speed));
        } else {
            EXPECT_EQ(word(2592), 0xC1C10000u + 2592);
            EXPECT_EQ(word(1400), 0xC1C10000u + 1400);
        }
        for (uint32_t c = 0; c < 3; ++c)
            EXPECT_EQ(word(1344 + 4 * c), e.rotation_copy ? (*e.rotation_copy)[c] : 0xC1C10000u + 1344 + 4 * c);
        EXPECT_TRUE(Calls("assert").empty());
    }

    uint32_t size_fake = 0, non_point = 0, own_classes[3] = {};
    std::vector<uint32_t> pool;
    uint32_t name_table = 0, class1128 = 0, class3428 = 0, class2148 = 0, point_class = 0, actor = 0, level = 0;
};

// Gives a magnitude between scale and twice scale, with a random sign. The mantissa is forced odd,
// so before scaling the value uses its full f32 precision and roundings show up in the results. It
// draws from the generator twice, the mantissa first.
float Full(std::mt19937& rng, float scale) {
    const uint32_t mantissa = (rng() & 0x7FFFFF) | 1;
    return scale * (1.0f + static_cast<float>(mantissa) / 8388608.0f) * ((rng() & 1) ? 1.0f : -1.0f);
}
Point RandomPoint(std::mt19937& rng, bool pass_through) {
    Point p;
    for (int c = 0; c < 3; ++c) {
        p.location[c] = Full(rng, 400.0f);
        p.rotation[c] = rng() & 0x1FFFFF;
        p.vector[c] = Full(rng, 3.0f);
    }
    // Made positive, so the sign of the actor's rate alone decides the direction along the chain.
    p.speed_factor = std::abs(Full(rng, 1.0f));
    p.speed_scale = Full(rng, 2.0f);
    p.scale = Full(rng, 1.5f);
    // Bit 1 is cleared and then set only on request; the rest stays random, which shows that the
    // step ignores it for stepping.
    p.flags = static_cast<uint8_t>((rng() & 0xFD) | (pass_through ? 2 : 0));
    const uint32_t segment = rng() & 0xFE;  // before its low bit
    p.segment = static_cast<uint8_t>(segment | ((rng() % 5) == 0 ? 1 : 0));
    return p;
}

// ---- the word search, the casts and the thunk ----

TEST_F(TrackPointTest, WordSearchFindsTheFirstMatchOrLeavesTheIndexAtTheCount) {
    const uint32_t array = AllocData(12), data = AllocData(32), value = AllocData(4), index = AllocData(4);
    WriteWords(data, {0x11, 0x22, 0x33, 0x22, 0x44});
    struct Case {
        uint32_t count, value, found, index;
    };
    // A count of 0xFFFFFFFF behaves as empty, so it must be read as signed. The value 0x22 occurs
    // at 1 and 3 and the first wins, while with a count of 4 the 0x44 at index 4 is out of reach.
    // The preset index shows that it is written on a miss too.
    for (const Case& k : {Case{0, 0x11, 0, 0}, Case{0xFFFFFFFF, 0x11, 0, 0}, Case{5, 0x44, 1, 4}, Case{5, 0x22, 1, 1},
                          Case{5, 0x55, 0, 5}, Case{4, 0x44, 0, 4}, Case{1, 0x11, 1, 0}}) {
        WriteWords(array, {data, k.count, 8});
        WriteWords(value, {k.value});
        WriteWords(index, {0xBADBAD});
        EXPECT_EQ(CallThiscall(kFindDword, array, {value, index}), k.found) << k.count << " " << k.value;
        EXPECT_EQ(ReadGuestU32(index), k.index) << k.count << " " << k.value;
    }
}

TEST_F(TrackPointTest, TrackPointCastTestsTheChainAndRegistersOnlyForAnObject) {
    const uint32_t point = NewObject(1128), other = NewObject(1128);
    // Two levels below class1128, so the cast succeeds only by following the parents.
    SetClass(point, NewClass(point_class));
    SetClass(other, NewClass(NewClass(0)));
    EXPECT_EQ(CallCdecl(kCast1128, {point}), point);
    EXPECT_EQ(CallCdecl(kCast1128, {other}), 0u);
    // With the global still 0: a null object registers nothing; an object registers it.
    WriteWords(k1128Global, {0});
    Fake(0x723c0,
         RecordingCdecl("register", 1, [this](GuestContext*, const std::vector<uint32_t>&) { return class1128; }));
    Fake(0x78fa0, RecordingCdecl("link", 0));
    // The null call must come first: it has to leave the record empty, and it leaves the global at
    // 0 for the next call to fill.
    EXPECT_EQ(CallCdecl(kCast1128, {0}), 0u);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(CallCdecl(kCast1128, {point}), point);
    ASSERT_EQ(Calls("register").size(), 1u);
    EXPECT_EQ(Calls("register")[0].args, (std::vector<uint32_t>{0x230498}));
    EXPECT_EQ(Calls("link").size(), 1u);
    EXPECT_TRUE(Calls("report").empty());
}

TEST_F(TrackPointTest, CheckedCastsReportANullOrWrongObjectAndReturnIt) {
    struct Cast {
        uint32_t entry, global, registration, link, name;
        const char* text;
    };
    for (const Cast& k : {Cast{kChecked204, 0x448fc0, 0x10bf70, 0x10a600, 5, "Object204"},
                          Cast{kChecked152, 0x44800c, 0x71430, 0x68ec0, 9, "Object152"}}) {
        SCOPED_TRACE(k.text);
        const uint32_t name_text = NameIndex(k.name, k.text);
        const uint32_t record = NewClass(0);
        // The class record holds an index and not a text; the report is expected to receive the
        // address that the name table gives for it.
        WriteWords(record + 32, {k.name});
        // With the global cleared, the first call registers the class. The later calls find it
        // set, which is why the last one can expect no calls at all.
        WriteWords(k.global, {0});
        Fake(k.registration,
             RecordingCdecl("register", 1, [record](GuestContext*, const std::vector<uint32_t>&) { return record; }));
        Fake(k.link, RecordingCdecl("link", 0));
        calls.clear();
        // A null object: the class registered all the same, the fixed text reported.
        EXPECT_EQ(CallCdecl(k.entry, {0}), 0u);
        ASSERT_EQ(Calls("register").size(), 1u);
        EXPECT_EQ(ReadGuestU32(k.global), record);
        ASSERT_EQ(Calls("report").size(), 1u);
        EXPECT_EQ(Calls("report")[0].args, (std::vector<uint32_t>{0x00E22D00, 0x22aa88, 0x22aab8, name_text}));
        // An object of another class: its full name reported.
        const uint32_t wrong = NewObject(256), right = NewObject(256);
        SetClass(wrong, NewClass(NewClass(0)));
        SetClass(right, NewClass(record));
        calls.clear();
        // A failed check still returns the object it was given: the report is the only sign of the
        // wrong class.
        EXPECT_EQ(CallCdecl(k.entry, {wrong}), wrong);
        ASSERT_EQ(Calls("report").size(), 1u);
        EXPECT_EQ(Calls("report")[0].args,
                  (std::vector<uint32_t>{0x00E22D00, 0x22aa88, 0xF0110000 | (wrong & 0xFFFF), name_text}));
        for (const Seen& s : calls) {
            EXPECT_GT(s.return_address, k.entry) << s.what;
            // Both routines are 0xb0 bytes apart from what follows them: 0xf0b30 + 0xb0 is
            // kChecked152, and 0xf0be0 + 0xb0 is kEventThunk.
            EXPECT_LT(s.return_address, k.entry + 0xb0) << s.what;
        }
        // One of the class: no report.
        calls.clear();
        EXPECT_EQ(CallCdecl(k.entry, {right}), right);
        EXPECT_TRUE(calls.empty());
    }
}

TEST_F(TrackPointTest, EventThunkPacksElevenWordsInOrder) {
    const uint32_t object = NewObject(64);
    std::vector<uint32_t> block;
    SetSlot(object, 4, FakeAt(Stdcall(3, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                calls.push_back({"event", c->ecx, ReadGuestU32(c->esp), {a[0], a[2]}});
                // Copied while the call is running, since the block's memory need not keep its
                // contents after the thunk returns.
                block = ReadWords(a[1], 11);
                return 0u;
            })));
    CallThiscall(kEventThunk, object, {0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA});
    EXPECT_EQ(block, (std::vector<uint32_t>{0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA}));
    ASSERT_EQ(Calls("find").size(), 1u);
    EXPECT_EQ(Calls("find")[0].self, object);
    EXPECT_EQ(Calls("find")[0].args, (std::vector<uint32_t>{0x85B4, 0}));
    ASSERT_EQ(Calls("event").size(), 1u);
    EXPECT_EQ(Calls("event")[0].args, (std::vector<uint32_t>{0xF00085B4, 0}));
    for (const Seen& s : calls) {
        EXPECT_GT(s.return_address, kEventThunk);
        EXPECT_LT(s.return_address, kStep);
    }
}

// ---- the track-point step ----

TEST_F(TrackPointTest, StepMatchesTheModelOnRandomChains) {
    // The seed is fixed and this generator's sequence is set by the C++ standard, so a failing
    // case number, shown by the trace, names the same case on every run.
    std::mt19937 rng(0x54726B50);
    for (int n = 0; n < 1500; ++n) {
        SCOPED_TRACE(n);
        std::vector<Point> points;
        const int length = 1 + static_cast<int>(rng() % 7);
        for (int i = 0; i < length; ++i) points.push_back(RandomPoint(rng, (rng() % 4) == 0));
        const std::vector<uint32_t> chain = MakeChain(points);
        State s{};
        const uint32_t pick = rng() % 10;
        // Eight in ten cases start on the chain, and one in ten each with no point and with an
        // object that isn't a track point.
        s.point = pick < 8 ? chain[rng() % chain.size()] : pick == 8 ? 0u : NonPoint();
        s.progress = static_cast<float>(rng() % 100000) / 100003.0f;
        s.rate = Full(rng, 0.8f);  // before its scale: the operands of * have no order
        // A third of the cases get a rate of 3.2 to 6.4 in size instead of 0.8 to 1.6, enough to
        // cross several segments in one call.
        s.rate *= (rng() % 3) == 0 ? 4.0f : 1.0f;
        if ((rng() % 40) == 0) s.rate = 0.0f;
        s.remaining = std::abs(Full(rng, 0.5f));
        // Bit 7 is forced on, as the step would do nothing without it; the other bits vary freely.
        s.flags = static_cast<uint8_t>(rng() | 0x80);
        for (int c = 0; c < 3; ++c) {
            s.location[c] = Full(rng, 300.0f);
            s.rotation[c] = rng();
        }
        const uint32_t kind = rng() % 3;
        ExpectModel(s, kind == 1, kind == 2);
    }
}

TEST_F(TrackPointTest, WhatMovesNothing) {
    std::mt19937 rng(1);
    const std::vector<uint32_t> chain = MakeChain({RandomPoint(rng, false), RandomPoint(rng, false)});
    const State base{chain[0], 0.25f, 0.5f, 0.5f, 0x80, {1, 2, 3}, {4, 5, 6}};
    for (int k = 0; k < 5; ++k) {
        State s = base;
        switch (k) {
            case 0:
                s.rate = kReference;
                break;  // the reference constant counts as no rate
            case 1:
                s.flags = 0x7F;
                break;  // bit 7 clear
            case 2:
                s.remaining = 0.0f;
                break;
            case 3:
                s.remaining = -0.25f;
                break;
            case 4:
                s.remaining = std::nanf("");
                break;
        }
        // The checks are made directly and not by the model: no call of any kind is recorded and
        // the progress keeps its old bits.
        SetState(s);
        Run(s.remaining);
        EXPECT_TRUE(calls.empty()) << k;
        EXPECT_EQ(ReadGuestU32(actor + kProgress), Bits(0.25f));
    }
    // An unordered rate is not the reference: the step runs.
    State s = base;
    s.rate = std::nanf("");
    ExpectModel(s);
    EXPECT_EQ(Calls("move").size(), 1u);
}

TEST_F(TrackPointTest, ShortChainsAndStraightPointsMoveStraight) {
    std::mt19937 rng(7);
    // Three points: every segment lacks a point before or after it.
    std::vector<Point> points{RandomPoint(rng, false), RandomPoint(rng, false), RandomPoint(rng, false)};
    std::vector<uint32_t> chain = MakeChain(points);
    // The first segment has no point before it and the second none after it. The factors lie
    // between 1 and 2, so the progress stays below 0.375 and the counts below are those of a
    // single pass.
    for (uint32_t start : {chain[0], chain[1]}) {
        ExpectModel({start, 0.125f, 0.25f, 0.5f, 0x80, {0, 0, 0}, {0, 0, 0}});
        EXPECT_TRUE(Calls("vector mul").empty());
        EXPECT_EQ(Calls("rotator scale").size(), 2u);
    }
    // Five points: the middle segment curves unless its first point says straight.
    for (int i = 0; i < 2; ++i) points.push_back(RandomPoint(rng, false));
    // RandomPoint sets the straight bit now and then, so it has to be cleared for the curve to be
    // certain.
    for (Point& p : points) p.segment = 0;
    chain = MakeChain(points);
    ExpectModel({chain[2], 0.125f, 0.25f, 0.5f, 0x80, {0, 0, 0}, {0, 0, 0}});
    // Four weighted locations plus the norm make five; the rotations take four scalings, three
    // additions between them and one final multiplication.
    EXPECT_EQ(Calls("vector mul").size(), 5u);
    EXPECT_EQ(Calls("rotator scale").size(), 4u);
    EXPECT_EQ(Calls("rotator add").size(), 3u);
    EXPECT_EQ(Calls("rotator mul").size(), 1u);
    WriteGuestU8(chain[2] + kSegmentFlags, 0xFF);
    ExpectModel({chain[2], 0.125f, 0.25f, 0.5f, 0x80, {0, 0, 0}, {0, 0, 0}});
    EXPECT_TRUE(Calls("vector mul").empty());
}

TEST_F(TrackPointTest, SeveralPointsInOneCallSendTheirEventsOncePerCrossing) {
    std::mt19937 rng(11);
    std::vector<Point> points;
    for (int i = 0; i < 6; ++i) points.push_back(RandomPoint(rng, false));
    for (Point& p : points) p.speed_factor = 1.0f;
    const std::vector<uint32_t> chain = MakeChain(points);
    // The first pass reaches 0.5 + 2.5 = 3, leaving 1 * 2 / 2.5 = 0.8 of the time. The second
    // reaches about 2 from 0 and leaves about 0.4, so at least two points are crossed and a third
    // pass moves again.
    ExpectModel({chain[0], 0.5f, 2.5f, 1.0f, 0x80, {0, 0, 0}, {0, 0, 0}});
    const auto events = Events();
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[0], (std::pair<uint32_t, uint32_t>{chain[0], actor}));
    EXPECT_EQ(events[1], (std::pair<uint32_t, uint32_t>{actor, chain[0]}));
    EXPECT_EQ(events[2], (std::pair<uint32_t, uint32_t>{chain[1], actor}));
    EXPECT_EQ(events[3], (std::pair<uint32_t, uint32_t>{actor, chain[1]}));
    EXPECT_GT(Calls("move").size(), 2u);
}

// A new progress past 1.0 by less than half a float's step there (1 + 2^-24, which rounds to
// 1.0) still ends the segment: the end test reads it unrounded.
TEST_F(TrackPointTest, AProgressJustPastTheEndEndsTheSegment) {
    std::mt19937 rng(13);
    std::vector<Point> points;
    for (int i = 0; i < 6; ++i) points.push_back(RandomPoint(rng, false));
    for (Point& p : points) p.speed_factor = 1.0f;
    const std::vector<uint32_t> chain = MakeChain(points);
    // With kOne = 1 + 2^-23, the factor interpolates to kOne and the rate is the same number, so
    // fresh is 1 + 2^-23 + 2^-47. That exceeds kOne, but as f32 it would round to kOne and the
    // segment would not end.
    ExpectModel({chain[1], 0.5f, 1.00000012f, 0.5f, 0x80, {0, 0, 0}, {0, 0, 0}});
    const auto events = Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], (std::pair<uint32_t, uint32_t>{chain[1], actor}));
    EXPECT_EQ(ReadGuestU32(actor + kTrackPoint), chain[2]);
}

TEST_F(TrackPointTest, ChainEndsPassThroughPointsAndANonTrackPoint) {
    std::mt19937 rng(13);
    std::vector<Point> points;
    for (int i = 0; i < 5; ++i) points.push_back(RandomPoint(rng, i == 1 || i == 2));
    for (Point& p : points) p.speed_factor = 1.0f;
    const std::vector<uint32_t> chain = MakeChain(points);
    // Forward from the first point: the two pass-through points are stepped over at once.
    ExpectModel({chain[0], 0.75f, 1.0f, 0.5f, 0x80, {0, 0, 0}, {0, 0, 0}});
    EXPECT_EQ(ReadGuestU32(actor + kTrackPoint), chain[3]);
    // Past the last point: +520 becomes 0, the progress 0.0, the actor's event with 0
    // (whose script here ends the move); with the move going on, the passes after it
    // spend the time left, each ending with that event.
    ExpectModel({chain[4], 0.75f, 1.0f, 0.5f, 0x80, {0, 0, 0}, {0, 0, 0}});
    EXPECT_EQ(ReadGuestU32(actor + kTrackPoint), 0u);
    EXPECT_EQ(Events().back(), (std::pair<uint32_t, uint32_t>{actor, 0}));
    // On entry the stack holds the return address, then the name, then the block's address, so esp
    // + 8 leads to the block. Only the event carrying 0 clears bit 7; the one naming the point
    // just left must not stop the move.
    during_event = [this](GuestContext* c) {
        if (c->ecx == actor && ReadGuestU32(ReadGuestU32(c->esp + 8)) == 0) WriteGuestU8(actor + kFlags, 0x7F);
    };
    // Checked by hand, since the model doesn't know that an event can change the flags in the
    // middle of a call.
    SetState({chain[4], 0.75f, 1.0f, 0.5f, 0x80, {0, 0, 0}, {0, 0, 0}});
    Run(0.5f);
    EXPECT_EQ(ReadGuestU32(actor + kTrackPoint), 0u);
    EXPECT_EQ(ReadGuestU32(actor + kProgress), 0u);
    EXPECT_EQ(Events(), (std::vector<std::pair<uint32_t, uint32_t>>{{chain[4], actor}, {actor, chain[4]}, {actor, 0}}));
    EXPECT_TRUE(Calls("move").empty());
    // The hook has to go before the next run, as it would go on clearing the flag whenever the
    // actor gets an event with 0.
    during_event = {};
    // Backward: through +1120 over the pass-through points, restarting at one.
    ExpectModel({chain[3], 0.25f, -1.0f, 0.5f, 0x80, {0, 0, 0}, {0, 0, 0}});
    EXPECT_EQ(ReadGuestU32(actor + kTrackPoint), chain[0]);
    // A non-track point: no move, the events pass, the chain stays.
    const uint32_t other = NonPoint();
    // The crossing leaves about 0.25 of the time, and a second pass spends it. As the point isn't
    // 0, no event with 0 follows.
    ExpectModel({other, 0.75f, 1.0f, 0.5f, 0x80, {0, 0, 0}, {0, 0, 0}});
    EXPECT_TRUE(Calls("move").empty());
    EXPECT_EQ(ReadGuestU32(actor + kTrackPoint), other);
    EXPECT_EQ(Events().front(), (std::pair<uint32_t, uint32_t>{other, actor}));
}

TEST_F(TrackPointTest, ACycleOfPassThroughPointsEndsTheStepping) {
    // X -> A <-> B, A and B both pass-through: stepping off X would go round for ever; it
    // stops after 65,536 links, on B (an even count), and the time left is spent there.
    std::mt19937 rng(19);
    std::vector<Point> points{RandomPoint(rng, false), RandomPoint(rng, true), RandomPoint(rng, true)};
    for (Point& p : points) {
        p.speed_factor = 1.0f;
        // Straight, because on the ring B has A both before and after it and the segment would
        // otherwise curve.
        p.segment = 1;
    }
    const std::vector<uint32_t> chain = MakeChain(points);
    // MakeChain ends the chain with 0; this link from the last point back to the middle one closes
    // the ring.
    WriteWords(chain[2] + kNext, {chain[1]});
    // ExpectModel can't be used here, as the model's own walk over pass-through points would never
    // end on this ring.
    SetState({chain[0], 0.75f, 1.0f, 0.5f, 0x80, {0, 0, 0}, {0, 0, 0}});
    Run(0.5f);
    EXPECT_EQ(ReadGuestU32(actor + kTrackPoint), chain[2]);
    EXPECT_EQ(Events(), (std::vector<std::pair<uint32_t, uint32_t>>{{chain[0], actor}, {actor, chain[0]}}));
    // One move takes the actor to the end of the first segment, and one spends the remaining 0.25
    // or so on the segment from B.
    EXPECT_EQ(Calls("move").size(), 2u);
    EXPECT_LT(Float(ReadGuestU32(actor + kProgress)), 0.5f);
}

TEST_F(TrackPointTest, ClassFieldsUseTheProgressAtTheStartOfThePass) {
    std::mt19937 rng(17);
    std::vector<Point> points;
    for (int i = 0; i < 4; ++i) points.push_back(RandomPoint(rng, false));
    const std::vector<uint32_t> chain = MakeChain(points);
    // At most 0.28 is added to the progress, so there is one pass. Fields worked out from the new
    // progress instead of 0.3 would differ from the model.
    ExpectModel({chain[1], 0.3f, 0.7f, 0.2f, 0x80, {0, 0, 0}, {0, 0, 0}}, true, false);
    EXPECT_EQ(Calls("size").size(), 1u);
    ExpectModel({chain[1], 0.3f, 0.7f, 0.2f, 0x80, {0, 0, 0}, {0, 0, 0}}, false, true);
    // At the last point there is no segment: no class fields, no move.
    ExpectModel({chain[3], 0.3f, 0.7f, 0.2f, 0x80, {0, 0, 0}, {0, 0, 0}}, true, false);
    EXPECT_TRUE(Calls("size").empty());
    // A default block whose count disagrees with the size asserts, and the step goes on.
    const uint32_t own = NewClass(class3428), defaults = AllocData(2048);
    WriteFloat(defaults + 1400, 3.0f);
    // The faked size call returns 0x1234, so this count can't match.
    WriteWords(own + 1240, {defaults, 0x00004321});
    WriteWords(own, {NewVtable()});
    SetSlot(own, 26, size_fake);
    SetClass(actor, own);
    SetState({chain[1], 0.3f, 0.7f, 0.2f, 0x80, {0, 0, 0}, {0, 0, 0}});
    Run(0.2f);
    ASSERT_EQ(Calls("assert").size(), 1u);
    EXPECT_EQ(Calls("assert")[0].args, (std::vector<uint32_t>{0x229bfc, 0x229c20, 491}));
    EXPECT_EQ(Calls("move").size(), 1u);
}

TEST_F(TrackPointTest, SharedExitRestoresTheFramePointerAndPopsTheTimeStep) {
    // The exit is entered in the middle of the routine, so the frame has to be laid out by hand:
    // the saved frame pointer goes on top of what PrepareCall set up.
    PrepareCall({0x7135E000});
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, 0xEB9F0000);  // the saved frame pointer
    ctx.ebp = 0x12345678;
    const uint32_t esp = ctx.esp;
    LookupGuestFunction(kStepExit)(&ctx);
    EXPECT_EQ(ctx.ebp, 0xEB9F0000u);
    // Three words are taken off: the saved frame pointer, the return address and the one argument.
    EXPECT_EQ(ctx.esp, esp + 4 + 4 + 4);
}

}  // namespace TW_TEST_FILE_ID
