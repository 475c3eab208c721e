// The path trail of object316: its record operations (load, reset, refresh, the open slot,
// the sight test with the collision switched off, store, the route fill) against the
// examples of its rules, the recursive detour search over a scripted level (its line
// checks answer from a list, its placements move the actor) with the detour point against
// its formula at its f32 rounding points on seeded random inputs, the update with its
// status texts, log line and cycle counter over the real wide strings, array storage,
// square root and float-to-integer conversion, and the native that loads, re-anchors,
// updates and stores the trail.
#include <bit>
#include <cmath>
#include <deque>
#include <random>
#include <string>

#include "attached_objects_fixture.h"
#include "runtime/instructions.h"

namespace TW_TEST_FILE_ID {

// kDetourPutBack lies inside the detour, not at its start: one test enters the routine there, with
// a frame built by hand. The other addresses are called as whole routines.
constexpr uint32_t kReset = 0x1397e0, kRefresh = 0x139840, kLoad = 0x139950, kInsert = 0x139b00,
                   kDetour = 0x139b80, kDetourPutBack = 0x139dc1, kVisible = 0x139e40, kStore = 0x13a560,
                   kRouteFill = 0x13a730, kUpdate = 0x13ac60, kNative = 0x13b1d0;
// SetUp puts a recording fake in place of each of these, so a test sees the arguments a trail
// routine passes and decides what it gets back.
constexpr uint32_t kSetCollision = 0x6a540, kSight = 0xca630, kRouteQuery = 0x5bd90, kLogf = 0x2f910,
                   kLogfEvent = 0x2f8b0;
constexpr uint32_t kFile = 0x25a1fc;
// Game data, each its own value: the no-hit time bound, the detour factor, the long
// segment, the minutes factor.
constexpr double kNoHit = 0.96875;
// 1.375 is exact in binary. With the fixture's radius of 6.75 and a unit normal along z, the
// detour point lies 1.375 x 6.75 = 9.28125 off the hit.
constexpr float kFactor = 1.375f;
constexpr float kLongSegment = 37.5f;
// 1/64 is deliberately different from the 1/60 that would match the 60 used for the seconds. For
// the level time 754.375 the minutes are trunc(11.787) = 11 and the seconds 754.375 - 660 =
// 94.375, so a routine that mixed up the two numbers would show.
constexpr double kMinutesFactor = 0.015625;
constexpr uint32_t kTrailDevice = 0x0DE71CE0, kLogDevice = 0x0D06DE70;
constexpr uint32_t kTimingSwitch = 0x2c5180;
// The tests tell these texts apart in two ways. The verdict and the empty status are compared as
// addresses, while appended status texts are compared as the joined string, so their contents must
// stay distinct.
constexpr uint32_t kNotVisible = 0x25a794, kRestart = 0x25a770, kRefreshText = 0x25a780, kRoute = 0x25a788,
                   kBlocked = 0x25a750, kDetourText = 0x25a738, kPassed = 0x25a720, kFailed = 0x25a710,
                   kEmpty = 0x2298a8;
constexpr uint32_t kActorName = 0x51, kBlockerName = 0x1c2;
// Tags the fakes hand to PassHostGuardsAt. The test of the guarded routines names the same tags to
// pick the call at which a routine is interrupted.
constexpr uint32_t kLineCheckTag = 48, kSightTag = 0xca630;

// Coordinates are kept and compared as words, so a difference in the last bit fails, -0.0 differs
// from 0.0, and a NaN equals itself when its bits match.
uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
float Float(uint32_t u) { return std::bit_cast<float>(u); }

// A trail point: its three words and its kind.
struct Pt {
    uint32_t x, y, z, kind;
    bool operator==(const Pt&) const = default;
};
Pt P(float x, float y, float z, uint32_t kind) { return {Bits(x), Bits(y), Bits(z), kind}; }
// gtest uses this to print a failed comparison as floats instead of raw words.
std::ostream& operator<<(std::ostream& os, const Pt& p) {
    return os << "(" << Float(p.x) << ", " << Float(p.y) << ", " << Float(p.z) << "; " << p.kind << ")";
}

// The scripted answer of one line check. Time runs from the start of the sweep (0) toward its end,
// and a time of 0.96875 or more lets the detour take the segment as clear. An actor of 0 is a hit
// on something that is not an actor.
struct Hit {
    float time;
    float normal[3];
    uint32_t actor;
};
// One recorded sweep, with the fields in the order of the arguments: the end comes before the
// start. The actor's location is kept as well, because the detour moves the actor between sweeps.
struct LineCheckCall {
    uint32_t actor;
    Pt end, start;  // the points' words (kind unused)
    uint32_t flags;
    std::vector<uint32_t> extent;
    uint32_t last;
    Pt actor_at;
    bool fresh;  // the record arrived as a fresh CheckResult
};
// One recorded sight test. The collision word is the one at +996 at the time of the call, which
// shows whether the actor had been taken out of the hash by then.
struct SightCall {
    uint32_t actor;
    Pt point;  // its words, the kind the flag
    Pt actor_at;
    uint32_t collision;
};

// Builds one level, one actor, one object and one trail record in guest memory. The trail routines
// run for real on them, while the fakes record calls in the vectors below and answer from hits,
// sees and route_result. Records pile up within a test, so a test that calls a routine repeatedly
// clears the ones it counts.
struct PathTrailTest : AttachedObjectsFixture {
    void SetUp() override {
        AttachedObjectsFixture::SetUp();
        // 0.96875 is exact both as f32 and as f64. The hit time is an f32 and the bound an f64,
        // and the update tests them for equality, so a bound that rounds as f32 could not be met
        // exactly.
        WriteDouble(0x22f438, kNoHit);
        WriteFloat(0x22f338, kFactor);
        WriteFloat(0x24b898, kLongSegment);
        WriteDouble(0x25a730, kMinutesFactor);
        WriteWords(0x2c2efc, {kTrailDevice});
        WriteWords(0x296190, {kLogDevice});
        WriteWords(kTimingSwitch, {0});
        WriteText(kFile, "Trail.cpp");
        // The wide texts as short as the room between their addresses.
        for (auto [at, text] : std::initializer_list<std::pair<uint32_t, const char16_t*>>{
                 {kNotVisible, u"-u-"}, {kRestart, u"-s-"}, {kRefreshText, u"rf"},
                 {kRoute, u"-r-"}, {kBlocked, u"<blocked by "}, {kDetourText, u"<detour>"},
                 {kPassed, u"ok"}, {kFailed, u"failed"}, {kEmpty, u""}})
            WriteWideText(at, text);
        // The name table: the actor's and the blocker's names, event 773 not suppressed.
        names = AllocData(4 * 1024);
        // The global holds a pointer to a table of entry pointers, so a name is reached in two
        // steps: the table at 0x381030, then the entry at 4 x index. Three indexes are filled in
        // here.
        WriteWords(0x381030, {names});
        for (auto [index, text] : std::initializer_list<std::pair<uint32_t, const char16_t*>>{
                 {kActorName, u"Grubnik"}, {kBlockerName, u"Stonewall"}, {773, u"PathTrail"}}) {
            // An entry has its flags at +4 and its wide text at +12. Bit 0x1000 of the flags
            // suppresses the event, and the cycle counter test sets it.
            const uint32_t entry = AllocData(64);
            WriteGuestU32(entry + 4, 0);  // its flags: not suppressed
            WriteWideText(entry + 12, text);
            WriteGuestU32(names + 4 * index, entry);
        }
        // The fake records the return address and the three arguments, then pops just the return
        // address, as the caller clears its own arguments. It returns normally, so a routine that
        // reports a bad count carries on and the tests can check how it corrects the count.
        Fake(kAssertFail, [this](GuestContext* c) {
            asserts.push_back({ReadGuestU32(c->esp), {ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8),
                                                      ReadGuestU32(c->esp + 12)}});
            PassHostGuardsAt(c, kAssertFail);
            c->esp += 4;
        });
        // Bits 0, 4 and 5 of +996 are replaced from the low bits of the arguments and the rest are
        // kept. For example 0x00010031 with (0, 1, 1) becomes 0x00010030, with bit 16 untouched.
        Fake(kSetCollision, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 setter.push_back({c->ecx, a[0], a[1], a[2]});
                 const uint32_t word = ReadGuestU32(c->ecx + 996) & ~0x31u;
                 WriteGuestU32(c->ecx + 996, word | (a[0] & 1) | (a[1] & 1) << 4 | (a[2] & 1) << 5);
                 return 0u;
             }));
        // The call is recorded before sees runs, because a test may let sees change the collision
        // word, and the recorded one must be what the routine left. The kind of the point handed
        // to sees is the flag argument, not the kind in the trail.
        Fake(kSight, Stdcall(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 const Pt point{a[0], a[1], a[2], a[3]};
                 sights.push_back({c->ecx, point, Location(c->ecx), ReadGuestU32(c->ecx + 996)});
                 PassHostGuardsAt(c, kSightTag);
                 return sees(point);
             }));
        // A record is the actor, the three words of the point, then the three remaining arguments,
        // so element 5 is the pointer to a local word. The fake does not touch the route array at
        // +1652; a test fills that before the call.
        Fake(kRouteQuery, Stdcall(6, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 routes.push_back({c->ecx, a[0], a[1], a[2], a[3], a[4], a[5], ReadGuestU32(c->esp)});
                 PassHostGuardsAt(c, kRouteQuery);
                 return route_result;
             }));
        Fake(kLogf, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 logs.push_back(a);
                 return 0u;
             }));
        // The status text is copied during the call, since the update gives the memory of its
        // string back before it returns. Argument 8 is the verdict text.
        Fake(kLogfEvent, Cdecl(9, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 event_logs.push_back(a);
                 status_texts.push_back(ReadWideText(a[7]));
                 return 0u;
             }));

        // The level: the line check answers from `hits` (a no-hit time once they run out),
        // the placement moves the actor.
        level_vtable = AllocData(64 * 4);
        // Slot 48, at byte 192 of the table. The arguments are the record, the actor, pointers to
        // the end and the start, the flags, the three words of the extent by value, and a last
        // word.
        WriteWords(level_vtable + 4 * 48, {FakeAt(Stdcall(9, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       const uint32_t r = a[0];
                       // Freshness has to be judged before the answer is written over the record.
                       // A fresh one has time 1.0 at +36, all ones at +40 and zeros in the 36
                       // bytes before.
                       bool fresh = ReadGuestU32(r + 36) == 0x3F800000 && ReadGuestU32(r + 40) == 0xFFFFFFFF;
                       for (uint32_t i = 0; i < 36; i += 4) fresh = fresh && ReadGuestU32(r + i) == 0;
                       checks.push_back({a[1], Words(a[2]), Words(a[3]), a[4], {a[5], a[6], a[7]}, a[8],
                                         Location(a[1]), fresh});
                       // With the script used up the answer is exactly the bound, which both
                       // callers take as clear: the detour asks for a time below it, the update
                       // for a time equal to it. A recursive search therefore ends by itself after
                       // the scripted hits.
                       const Hit h = hits.empty() ? Hit{static_cast<float>(kNoHit), {0, 0, 0}, 0} : hits.front();
                       if (!hits.empty()) hits.pop_front();
                       WriteFloat(r + 36, h.time);
                       for (uint32_t i = 0; i < 3; ++i) WriteFloat(r + 20 + 4 * i, h.normal[i]);
                       WriteGuestU32(r + 4, h.actor);
                       PassHostGuardsAt(c, kLineCheckTag);
                       return 0u;
                   }))});
        // Slot 36. The fake really moves the actor, so later sweeps and sight tests see it at its
        // new place. The level, passed in ecx, is recorded last.
        WriteWords(level_vtable + 4 * 36, {FakeAt(Stdcall(6, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       placements.push_back({a[0], a[1], a[2], a[3], a[4], a[5], c->ecx});
                       WriteWords(a[0] + 620, {a[1], a[2], a[3]});
                       return 0u;
                   }))});
        // The block must reach past +4388, where the update keeps its cycle counter. The level
        // time it logs is at +208.
        trail_level = AllocData(4400);
        WriteWords(trail_level, {level_vtable});
        WriteDouble(trail_level + 208, 754.375);

        actor = AllocData(2000);
        WriteWords(actor + 32, {kActorName});
        WriteWords(actor + 508, {trail_level});
        WriteWords(actor + 620, {Bits(101.5f), Bits(-202.25f), Bits(303.125f)});
        // The collision word has bits 0, 4 and 5 set, plus bit 16, which the setter must leave
        // alone.
        WriteWords(actor + 988, {Bits(6.75f), Bits(19.5f), 0x00010031});  // radius, height, collision
        WriteWords(actor + 1652, {0});  // an empty route array, its limit bit clear
        const uint8_t no_limit = 0;
        WriteBytes(actor + 1728, &no_limit, 1);
        object_block = AllocData(316 + 32);
        object = object_block;
        // The fill also covers the 32 bytes after the object, so a write past its end shows as a
        // changed byte.
        for (uint32_t i = 0; i < 316 + 32; ++i) WriteBytes(object + i, &kFill, 1);
        WriteWords(object, {vtable});
        WriteWords(object + 24, {actor});
        WriteBytes(object + 136, &kCheckOff, 1);
        trail_block = AllocData(176 + 64);
        // The record sits 32 bytes into its block, which leaves filled bytes on both sides for
        // TrailNeighboursKept to check.
        trail = trail_block + 32;
        for (uint32_t i = 0; i < 176 + 64; ++i) WriteBytes(trail_block + i, &kFill, 1);
        WriteWords(trail, {object, actor});
    }
    void TearDown() override {
        // The hook outlives the test. Left set, it would make a later test read from a list of
        // stamps that is already used up.
        GuestTimestampOverride = nullptr;
        AttachedObjectsFixture::TearDown();
    }
    // 0xFE has every bit set but bit 0 and 0x01 has just that one, so the two switch values also
    // prove that the update looks at bit 0 of +136 alone.
    static constexpr uint8_t kFill = 0xA5, kCheckOff = 0xFE, kCheckOn = 0x01;

    // The kind comes out as 0, so a point compared with this result needs its kind cleared first.
    Pt Words(uint32_t at) { return {ReadGuestU32(at), ReadGuestU32(at + 4), ReadGuestU32(at + 8), 0}; }
    Pt Location(uint32_t a) { return Words(a + 620); }
    // Reads the actor's location at the time of the call. Expected points taken from it must be
    // made after the actor is put in place and before a routine under test can move it.
    Pt ActorAt(uint32_t kind) {
        Pt p = Location(actor);
        p.kind = kind;
        return p;
    }
    // The record's points with their kinds, its count and its complete flag.
    void SetTrail(const std::vector<Pt>& points, uint8_t valid = 0x5A, uint32_t count = ~0u) {
        // Slots past the given points keep their old words. An explicit count may disagree with
        // the points, as in the store's rows of 12 and -3. The default flag 0x5A is neither 0 nor
        // 1, so a routine that leaves the flag alone can be told from one that sets it.
        for (uint32_t j = 0; j < points.size(); ++j) {
            WriteWords(trail + 8 + 12 * j, {points[j].x, points[j].y, points[j].z});
            WriteWords(trail + 128 + 4 * j, {points[j].kind});
        }
        WriteWords(trail + 168, {count != ~0u ? count : static_cast<uint32_t>(points.size())});
        WriteBytes(trail + 172, &valid, 1);
    }
    std::vector<Pt> Trail() {
        std::vector<Pt> out;
        // The count is limited as unsigned, so -3 reads as ten points instead of running outside
        // the record. A test that cares about the exact count checks it separately.
        const uint32_t n = std::min<uint32_t>(ReadGuestU32(trail + 168), 10);
        for (uint32_t j = 0; j < n; ++j) {
            Pt p = Words(trail + 8 + 12 * j);
            p.kind = ReadGuestU32(trail + 128 + 4 * j);
            out.push_back(p);
        }
        return out;
    }
    uint32_t Count() { return ReadGuestU32(trail + 168); }
    uint8_t Valid() { return ReadGuestU8(trail + 172); }
    // The object's stored trail (kinds as bytes).
    void SetStored(const std::vector<Pt>& points, uint32_t count, uint8_t flags) {
        // The stored form packs the kinds as bytes: points at +176, kinds at +296, two unused
        // bytes, the count at +308 and the flags at +312, where bit 0 means complete.
        for (uint32_t j = 0; j < points.size(); ++j) {
            WriteWords(object + 176 + 12 * j, {points[j].x, points[j].y, points[j].z});
            const uint8_t kind = static_cast<uint8_t>(points[j].kind);
            WriteBytes(object + 296 + j, &kind, 1);
        }
        WriteWords(object + 308, {count});
        WriteBytes(object + 312, &flags, 1);
    }
    std::vector<Pt> Stored() {
        std::vector<Pt> out;
        const uint32_t n = std::min<uint32_t>(ReadGuestU32(object + 308), 10);
        for (uint32_t j = 0; j < n; ++j) {
            Pt p = Words(object + 176 + 12 * j);
            p.kind = ReadGuestU8(object + 296 + j);
            out.push_back(p);
        }
        return out;
    }
    std::vector<uint8_t> Bytes(uint32_t from, uint32_t to) {
        std::vector<uint8_t> out;
        for (uint32_t a = from; a < to; ++a) out.push_back(ReadGuestU8(a));
        return out;
    }
    // The bytes of the record's block outside the 176 bytes of the record.
    bool TrailNeighboursKept() {
        for (uint32_t a = trail_block; a < trail_block + 176 + 64; ++a)
            if ((a < trail || a >= trail + 176) && ReadGuestU8(a) != kFill) return false;
        return true;
    }
    std::vector<std::vector<uint32_t>> Asserts() {
        std::vector<std::vector<uint32_t>> out;
        // Drops the return addresses, leaving the expression text, the file and the source line to
        // compare.
        for (const RecordedCall& a : asserts) out.push_back(a.args);
        return out;
    }
    // A route entry is an actor too, of which the route fill reads the location at +620. The
    // radius at +988 matters for a blocker.
    uint32_t NewActorAt(float x, float y, float z, float radius, uint32_t name) {
        const uint32_t a = AllocData(1000);
        WriteWords(a + 32, {name});
        WriteWords(a + 620, {Bits(x), Bits(y), Bits(z)});
        WriteWords(a + 988, {Bits(radius)});
        return a;
    }

    uint32_t names = 0, level_vtable = 0, trail_level = 0, actor = 0, object_block = 0, object = 0, trail_block = 0,
             trail = 0;
    // By default all points are seen. A test replaces this to hide points or to act as a sight
    // test with side effects.
    std::function<uint32_t(const Pt&)> sees = [](const Pt&) { return 1u; };
    // 0 is no route, 1 is a route in the array, and 2 is a point reached directly, which adds no
    // route points.
    uint32_t route_result = 1;
    std::deque<Hit> hits;
    std::vector<std::vector<uint32_t>> setter, routes, placements, logs, event_logs;
    std::vector<std::u16string> status_texts;
    std::vector<LineCheckCall> checks;
    std::vector<SightCall> sights;
};

// Kind 2 is the anchor, 0 a point from the route search and 1 a transient point such as a detour
// or the actor's own. kOld stands for an actor point left from an earlier place, which the
// routines must replace with the current location.
const Pt kA = P(1.5f, 2.5f, 3.5f, 2), kR1 = P(11.25f, 12.25f, 13.25f, 0), kR2 = P(21.75f, 22.75f, 23.75f, 0),
         kD = P(31.5f, 32.5f, 33.5f, 1), kOld = P(41.125f, 42.125f, 43.125f, 1);

// ---- the record ----

TEST_F(PathTrailTest, LoadTakesTheStoredTrailButItsLastPoint) {
    const std::vector<Pt> stored = {kA, kR1, kR2, kD, kOld, P(9, 9, 9, 0), P(8, 8, 8, 0), P(7, 7, 7, 0),
                                    P(6, 6, 6, 0), P(5, 5, 5, 0)};
    const Pt actor_anchor = {ActorAt(2)};
    // The last stored point is the actor's old place, so a stored count of 5 gives four points and
    // the actor's present location. Counts 0 and 1 leave nothing after that drop and start over at
    // the actor, valid whatever the flag says. A count of 12 is cut to 10, and -3 fails both range
    // checks.
    struct Row {
        uint32_t stored_count;
        uint8_t flags;
        std::vector<Pt> want;
        uint8_t valid;
        std::vector<std::vector<uint32_t>> asserts;
    } rows[] = {
        {0, 0x00, {actor_anchor, ActorAt(1)}, 1, {}},
        {1, 0x00, {actor_anchor, ActorAt(1)}, 1, {}},
        {5, 0x03, {kA, kR1, kR2, kD, ActorAt(1)}, 1, {}},
        {5, 0xFE, {kA, kR1, kR2, kD, ActorAt(1)}, 0, {}},
        // Counts outside the record are reported and brought into it.
        {12, 0x01, {kA, kR1, kR2, kD, kOld, P(9, 9, 9, 0), P(8, 8, 8, 0), P(7, 7, 7, 0), P(6, 6, 6, 0), ActorAt(1)},
         1, {{0x25a1d8, kFile, 539}}},
        {0xFFFFFFFD, 0x01, {actor_anchor, ActorAt(1)}, 1, {{0x25a1d8, kFile, 539}, {0x25a1c8, kFile, 540}}},
    };
    for (const Row& row : rows) {
        SetStored(stored, row.stored_count, row.flags);
        // Leftover points and an odd flag are put in first, so that anything the load fails to
        // write shows up.
        SetTrail({kOld, kOld, kOld}, 0x77);
        asserts.clear();
        const std::vector<uint8_t> object_before = Bytes(object, object + 316 + 32);
        CallThiscall(kLoad, trail);
        EXPECT_EQ(Trail(), row.want) << row.stored_count;
        EXPECT_EQ(Count(), row.want.size()) << row.stored_count;
        EXPECT_EQ(Valid(), row.valid) << row.stored_count;
        EXPECT_EQ(Asserts(), row.asserts) << row.stored_count;
        EXPECT_TRUE(TrailNeighboursKept()) << row.stored_count;
        EXPECT_EQ(Bytes(object, object + 316 + 32), object_before) << row.stored_count;
    }
}

TEST_F(PathTrailTest, ResetAndRefreshFollowTheirRules) {
    // A refresh keeps slot 0 and the points of kind 0, closes the gaps, and ends with the actor.
    // In the row on kinds, kR1 moves from slot 2 to slot 1 but shows kind 1, because its
    // coordinates are copied and the kind already in slot 1 stays.
    struct Row {
        const char* what;
        std::vector<Pt> before;
        uint32_t restart;
        std::vector<Pt> want;
    } rows[] = {
        {"drop the transient points", {kA, kR1, kR2, kD, kOld}, 0, {kA, kR1, kR2, ActorAt(1)}},
        // Only the low byte of the word is the flag.
        {"restart byte 0", {kA, kR1, kD, kOld}, 0xFFFFFF00, {kA, kR1, ActorAt(1)}},
        // The anchor's kind is rewritten, the kept slots' kinds are not.
        {"kinds of kept slots", {P(1, 1, 1, 1), kD, kR1, kOld}, 0, {P(1, 1, 1, 2), P(11.25f, 12.25f, 13.25f, 1),
                                                                    ActorAt(1)}},
        {"restart keeps the anchor", {kA, kR1, kOld}, 1, {kA, ActorAt(1)}},
        {"one point restarts", {P(4, 4, 4, 0)}, 0, {P(4, 4, 4, 2), ActorAt(1)}},
        {"empty restarts at the actor", {}, 0x100, {ActorAt(2), ActorAt(1)}},
    };
    for (const Row& row : rows) {
        SetTrail(row.before, 0);
        // A stale route point just past the count is not taken.
        WriteWords(trail + 8 + 12 * row.before.size(), {kR2.x, kR2.y, kR2.z});
        // The slot past the end gets kind 0, the kind a refresh keeps, so a loop running one too
        // far would take in kR2.
        if (row.before.size() < 10) WriteWords(trail + 128 + 4 * row.before.size(), {0});
        CallThiscall(kRefresh, trail, {row.restart});
        EXPECT_EQ(Trail(), row.want) << row.what;
        EXPECT_EQ(Valid(), 1) << row.what;
        EXPECT_TRUE(TrailNeighboursKept()) << row.what;
    }
    SetTrail({kR1, kR2, kD, kOld}, 0);
    const uint32_t point = AllocData(16);
    WriteWords(point, {0x7FA00001, Bits(-0.0f), Bits(5.5f)});  // copied as words, a signalling NaN kept
    // The reset returns the new count, 2, in eax.
    EXPECT_EQ(CallThiscall(kReset, trail, {point}), 2u);
    EXPECT_EQ(Trail(), (std::vector<Pt>{{0x7FA00001, Bits(-0.0f), Bits(5.5f), 2}, ActorAt(1)}));
    EXPECT_EQ(Valid(), 1);
}

TEST_F(PathTrailTest, InsertOpensASlotUnlessTheRecordIsFull) {
    const Pt a = P(1, 0, 0, 2), b = P(2, 0, 0, 0), c = P(3, 0, 0, 1), d = P(4, 0, 0, 1);
    std::vector<Pt> nine;
    for (int i = 0; i < 9; ++i) nine.push_back(P(static_cast<float>(i), 0.5f, 0, i));
    std::vector<Pt> nine_opened = nine;
    // Opening slot 0 moves all nine entries up and leaves the old first entry in place as well, so
    // the expected record has it twice. The opened slot is not cleared; filling it is the caller's
    // part.
    nine_opened.insert(nine_opened.begin(), nine[0]);
    std::vector<Pt> ten = nine_opened;
    struct Row {
        const char* what;
        std::vector<Pt> before;
        uint32_t index;
        std::vector<Pt> want;  // the slots up to the new count
        bool reported;
    } rows[] = {
        {"at 2", {a, b, c, d}, 2, {a, b, c, c, d}, false},
        {"at the last", {a, b, c, d}, 3, {a, b, c, d, d}, false},
        {"at 0 of nine", nine, 0, nine_opened, false},
        {"full", ten, 4, ten, true},
    };
    for (const Row& row : rows) {
        SetTrail(row.before);
        asserts.clear();
        CallThiscall(kInsert, trail, {row.index});
        EXPECT_EQ(Trail(), row.want) << row.what;
        const std::vector<std::vector<uint32_t>> reported = {{0x23d8d8, kFile, 592}};
        EXPECT_EQ(Asserts(), row.reported ? reported : std::vector<std::vector<uint32_t>>()) << row.what;
        EXPECT_TRUE(TrailNeighboursKept()) << row.what;
    }
    // Past the last entry only the count grows.
    SetTrail({a, b, c, d});
    // An index of 6 lies past the last entry, 3, so nothing moves. The marker words in slot 4 come
    // into view just because the count goes from 4 to 5.
    WriteWords(trail + 8 + 12 * 4, {0x11, 0x22, 0x33});
    WriteWords(trail + 128 + 16, {0x44});
    CallThiscall(kInsert, trail, {6});
    EXPECT_EQ(Trail(), (std::vector<Pt>{a, b, c, d, {0x11, 0x22, 0x33, 0x44}}));
}

TEST_F(PathTrailTest, RouteFillTakesTheRouteInReverseWithinItsBudget) {
    const uint32_t route = actor + 1652;
    std::vector<uint32_t> entries;
    std::vector<Pt> entry_points;
    for (uint32_t i = 0; i < 7; ++i) {
        entry_points.push_back(P(1000.0f + i, 2000.0f + i, 3000.0f + i, 0));
        entries.push_back(NewActorAt(1000.0f + i, 2000.0f + i, 3000.0f + i, 1, 0));
    }
    const Pt e0 = entry_points[0], e1 = entry_points[1], e2 = entry_points[2];
    // The budget is 8 - index, at most 5, and 1 when bit 0 of the limit is set. Entries are taken
    // from the front of the array and written backwards, so entry 0 ends up next to the actor:
    // seven entries give e4, e3, e2, e1, e0. Index 7 leaves a budget of 1 and fills the record to
    // exactly ten points.
    struct Row {
        const char* what;
        uint32_t index, entries, result;
        uint8_t limit;
        uint8_t al;
        std::vector<Pt> want;  // after the points before index + 1
        bool searched;
    } rows[] = {
        {"three entries, budget five", 0, 3, 1, 0, 1, {e2, e1, e0, ActorAt(1)}, true},
        {"seven entries, five taken", 0, 7, 1, 0, 1,
         {entry_points[4], entry_points[3], e2, e1, e0, ActorAt(1)}, true},
        {"at 7 one point", 7, 3, 1, 0, 1, {e0, ActorAt(1)}, true},
        {"limited to one", 1, 3, 1, 0x03, 1, {e0, ActorAt(1)}, true},
        {"reached directly", 2, 3, 2, 0, 1, {ActorAt(1)}, true},
        {"no route", 0, 3, 0, 0, 0, {}, true},
        {"at 8 nothing", 8, 3, 1, 0, 0, {}, false},
        // 8 - index wraps to a negative budget: nothing either.
        {"at 0x80000008 nothing", 0x80000008, 3, 1, 0, 0, {}, false},
    };
    for (const Row& row : rows) {
        std::vector<Pt> before;
        // Kinds of 0x70 and up occur nowhere else, so a slot the fill should not touch can be
        // recognised.
        for (uint32_t j = 0; j < 10; ++j) before.push_back(P(-1.0f - j, -2, -3, 0x70 + j));
        SetTrail(before, 0x33, 3);
        // All sixteen entries are rewritten, as a row with seven would otherwise lengthen the
        // route of the next one.
        for (uint32_t i = 0; i < 16; ++i) WriteGuestU32(route + 4 * i, i < row.entries ? entries[i] : 0);
        WriteBytes(actor + 1728, &row.limit, 1);
        route_result = row.result;
        routes.clear();
        // The result is the low byte of eax, so the register starts with junk in it and the other
        // bytes are masked off.
        ctx.eax = 0xABCDEF77;
        const uint32_t al = CallThiscall(kRouteFill, trail, {row.index}) & 0xFF;
        EXPECT_EQ(al, row.al) << row.what;
        ASSERT_EQ(routes.size(), row.searched ? 1u : 0u) << row.what;
        // On success the points up to and including the searched one are kept and the count
        // follows from what was added. On failure the record must still be the three points it
        // started with.
        std::vector<Pt> want_record(before.begin(), before.begin() + (row.al ? row.index + 1 : 3));
        want_record.insert(want_record.end(), row.want.begin(), row.want.end());
        EXPECT_EQ(Trail(), want_record) << row.what;
        EXPECT_EQ(Valid(), 0x33) << row.what;
        if (row.searched) {
            const Pt target = before[row.index];
            // (target by value, 0, a local word below the caller's stack, 1), on the actor.
            EXPECT_EQ(std::vector<uint32_t>(routes[0].begin(), routes[0].begin() + 5),
                      (std::vector<uint32_t>{actor, target.x, target.y, target.z, 0}))
                << row.what;
            // The pointer must fall in the called routine's own stack frame, so it is tested as a
            // range instead of an exact address.
            EXPECT_LT(routes[0][5], kStackTop - 8) << row.what;
            EXPECT_GT(routes[0][5], kStackTop - 0x100) << row.what;
            EXPECT_EQ(routes[0][6], 1u) << row.what;
        }
        EXPECT_TRUE(TrailNeighboursKept()) << row.what;
    }
}

TEST_F(PathTrailTest, SightTestTakesTheActorOutOfTheHashForFixedPoints) {
    // For a kind other than 1 the actor is taken out of the hash before the test, even if bit 0
    // was already clear, and bits 4 and 5 are passed on as they were. It goes back in when bit 0
    // was set at the start and is clear after the test.
    struct Row {
        const char* what;
        uint32_t kind, collision;
        std::vector<std::vector<uint32_t>> setter;
        uint32_t collision_at_test;
        uint32_t left_by_test = 0;  // the word the sight test leaves (0: as it found it)
        uint32_t after = 0;         // the word at the end (0: the one at the start)
    } rows[] = {
        {"transient point", 1, 0x00010031, {}, 0x00010031},
        {"route point", 0, 0x00010031, {{0, 0, 1, 1}, {0, 1, 1, 1}}, 0x00010030},
        {"anchor, bit 4 only", 2, 0x00010011, {{0, 0, 1, 0}, {0, 1, 1, 0}}, 0x00010010},
        {"route point out of the hash", 0, 0x00010020, {{0, 0, 0, 1}}, 0x00010020},
        // The actor is put back in after any test that took it out, with the switches the
        // test left, not those it had before.
        {"transient point taken out by the test", 1, 0x00010011, {{0, 1, 0, 1}}, 0x00010011, 0x00010020,
         0x00010021},
        {"route point put back by the test", 0, 0x00010031, {{0, 0, 1, 1}}, 0x00010030, 0x00010001, 0x00010001},
    };
    for (const Row& row : rows) {
        SetTrail({kA, P(-7.5f, 8.25f, -9.125f, row.kind), ActorAt(1)});
        WriteGuestU32(actor + 996, row.collision);
        setter.clear();
        sights.clear();
        // This stands in for a sight test that changes the collision word itself. The answer
        // 0x4400 has a zero low byte, so it also proves that the routine passes on the whole word
        // and does not cut it to a bool.
        sees = [this, &row](const Pt&) {
            if (row.left_by_test != 0) WriteGuestU32(actor + 996, row.left_by_test);
            return 0x4400u;
        };
        EXPECT_EQ(CallThiscall(kVisible, trail, {1}), 0x4400u) << row.what;
        std::vector<std::vector<uint32_t>> want = row.setter;
        // The rows hold 0 in place of the actor, whose address is filled in here.
        for (auto& call : want) call[0] = actor;
        EXPECT_EQ(setter, want) << row.what;
        ASSERT_EQ(sights.size(), 1u) << row.what;
        EXPECT_EQ(sights[0].actor, actor);
        EXPECT_EQ(sights[0].point, (Pt{Bits(-7.5f), Bits(8.25f), Bits(-9.125f), 1})) << row.what;
        EXPECT_EQ(sights[0].collision, row.collision_at_test) << row.what;
        EXPECT_EQ(ReadGuestU32(actor + 996), row.after != 0 ? row.after : row.collision) << row.what;
    }
    sees = [](const Pt&) { return 0u; };
    EXPECT_EQ(CallThiscall(kVisible, trail, {1}), 0u);
}

TEST_F(PathTrailTest, StoreWritesTheTrailBackEndingAtTheActor) {
    const Pt wide_kind = {kR1.x, kR1.y, kR1.z, 0x300};  // stored as its low byte
    // The last stored point is replaced by the actor's location. An incomplete trail is cut to its
    // first point and the actor, with a report if that first point is not of kind 2. Bit 0 of the
    // flags takes the valid flag and the others stay: 0xF0 becomes 0xF1 and 0xF3 becomes 0xF2.
    // Counts below 2 also log the actor's name.
    struct Row {
        const char* what;
        std::vector<Pt> trail;
        uint32_t count;
        uint8_t valid, flags_before;
        std::vector<Pt> want;
        uint8_t flags;
        std::vector<std::vector<uint32_t>> asserts;
        bool named;
    } rows[] = {
        {"complete", {kA, wide_kind, kD, kOld}, 4, 1, 0xF0, {kA, P(11.25f, 12.25f, 13.25f, 0), kD, ActorAt(1)}, 0xF1,
         {}, false},
        {"incomplete", {kA, kR1, kD, kOld}, 4, 0, 0xF3, {kA, ActorAt(1)}, 0xF2, {}, false},
        {"incomplete without an anchor", {kR1, kD, kOld}, 3, 0, 0x01, {kR1, ActorAt(1)}, 0x00,
         {{0x25a494, kFile, 523}}, false},
        {"one point", {kOld}, 1, 1, 0x00, {ActorAt(1)}, 0x01, {}, true},
        {"no point", {}, 0, 1, 0x00, {ActorAt(1)}, 0x01, {{0x25a4e8, kFile, 502}}, true},
        {"twelve", {kA, kR1, kR2, kD, kD, kD, kD, kD, kD, kD}, 12, 1, 0x00,
         {kA, kR1, kR2, kD, kD, kD, kD, kD, kD, ActorAt(1)}, 0x01, {{0x25a4f8, kFile, 501}}, false},
        {"minus three", {kA}, 0xFFFFFFFD, 1, 0x00, {ActorAt(1)}, 0x01,
         {{0x25a4f8, kFile, 501}, {0x25a4e8, kFile, 502}}, true},
    };
    for (const Row& row : rows) {
        // The object is filled again for each row, so slots written by a longer trail do not pass
        // for slots written by this one. The table and the actor pointer then have to be put back.
        for (uint32_t i = 0; i < 316 + 32; ++i) WriteBytes(object + i, &kFill, 1);
        WriteWords(object, {vtable});
        WriteWords(object + 24, {actor});
        WriteBytes(object + 312, &row.flags_before, 1);
        SetTrail(row.trail, row.valid, row.count);
        asserts.clear();
        logs.clear();
        // The gap is the two bytes between the kinds and the count, and the last range starts
        // right after the flag byte. Both must come through the store unchanged.
        const std::vector<uint8_t> before = Bytes(object, object + 176), gap = Bytes(object + 306, object + 308),
                                   after = Bytes(object + 313, object + 316 + 32);
        CallThiscall(kStore, trail);
        EXPECT_EQ(Stored(), row.want) << row.what;
        EXPECT_EQ(ReadGuestU32(object + 308), row.want.size()) << row.what;
        EXPECT_EQ(ReadGuestU8(object + 312), row.flags) << row.what;
        EXPECT_EQ(Asserts(), row.asserts) << row.what;
        const std::vector<std::vector<uint32_t>> named = {
            {kTrailDevice, 0x25a4b0, ReadGuestU32(names + 4 * kActorName) + 12}};
        EXPECT_EQ(logs, row.named ? named : std::vector<std::vector<uint32_t>>()) << row.what;
        // Only the stored slots in use are written.
        const size_t n = row.want.size();
        for (size_t j = n; j < 10; ++j)
            EXPECT_EQ(Bytes(object + 176 + 12 * j, object + 188 + 12 * j), std::vector<uint8_t>(12, kFill)) << row.what;
        EXPECT_EQ(Bytes(object + 296 + n, object + 306), std::vector<uint8_t>(10 - n, kFill)) << row.what;
        EXPECT_EQ(Bytes(object, object + 176), before) << row.what;
        EXPECT_EQ(Bytes(object + 306, object + 308), gap) << row.what;
        EXPECT_EQ(Bytes(object + 313, object + 316 + 32), after) << row.what;
    }
}

// ---- the detour search ----

// The detour point at the rounding points of its rule.
Pt DetourModel(const Pt& end, const Pt& start, float time, const float normal[3], float radius) {
    float h[3];
    const uint32_t e[3] = {end.x, end.y, end.z}, s[3] = {start.x, start.y, start.z};
    for (int i = 0; i < 3; ++i) {
        const double from = Float(s[i]);
        // The hit is measured from the start, which is the later point in the trail: time 0.25
        // lies a quarter of the way from there back toward the end. Each coordinate is rounded to
        // f32 here, before the offset is added.
        h[i] = static_cast<float>(from + static_cast<double>(time) * (static_cast<double>(Float(e[i])) - from));
    }
    // The x and y offsets are rounded to f32 after the radius and again after the factor, while z
    // stays in double up to the final sum. Doing all three alike can change the last bit, which
    // the comparison of words would report.
    const float rx = static_cast<float>(static_cast<double>(radius) * normal[0]);
    const float ry = static_cast<float>(static_cast<double>(radius) * normal[1]);
    const float kx = static_cast<float>(static_cast<double>(kFactor) * rx);
    const float ky = static_cast<float>(static_cast<double>(kFactor) * ry);
    const double kz = static_cast<double>(kFactor) * (static_cast<double>(radius) * normal[2]);
    return P(static_cast<float>(h[0] + static_cast<double>(kx)), static_cast<float>(h[1] + static_cast<double>(ky)),
             static_cast<float>(h[2] + kz), 1);
}

TEST_F(PathTrailTest, DetourSearchGivesUpOrKeepsTheTrail) {
    const Pt end = P(-50.5f, 60.25f, 7.75f, 2), mid = P(3, 4, 5, 0);
    const float up[3] = {0, 0, 1};
    // The sweep comes first, so a clear segment is valid whatever the depth and count. Once
    // blocked, a depth of 0 or less, or eight points, gives up before the actor is moved. A hidden
    // detour point costs two placements, out to the far end and back.
    struct Row {
        const char* what;
        std::vector<Pt> before;
        uint32_t depth;
        float time;
        uint32_t seen;
        uint8_t valid;
        size_t placements;
    } rows[] = {
        {"no hit at the bound", {end, ActorAt(1)}, 5, static_cast<float>(kNoHit), 1, 1, 0},
        {"no hit above the bound", {end, ActorAt(1)}, 5, 0.984375f, 1, 1, 0},
        {"depth 0", {end, ActorAt(1)}, 0, 0.25f, 1, 0, 0},
        {"depth below 0", {end, ActorAt(1)}, 0xFFFFFFFF, 0.25f, 1, 0, 0},
        {"eight points", {end, mid, mid, mid, mid, mid, mid, ActorAt(1)}, 5, 0.25f, 1, 0, 0},
        {"detour point hidden", {end, ActorAt(1)}, 5, 0.25f, 0, 0, 2},
    };
    for (const Row& row : rows) {
        SetTrail(row.before, 0x5A);
        // The hit in the first two rows is at or above 0.96875 and so counts as none; the
        // comparison is strict.
        hits = {{row.time, {up[0], up[1], up[2]}, 0}};
        checks.clear();
        placements.clear();
        sees = [&row](const Pt&) { return row.seen; };
        const Pt at = Location(actor);
        CallThiscall(kDetour, trail, {0, row.depth});
        EXPECT_EQ(Trail(), row.before) << row.what;
        EXPECT_EQ(Valid(), row.valid) << row.what;
        EXPECT_EQ(Location(actor), at) << row.what;
        ASSERT_EQ(checks.size(), 1u) << row.what;
        EXPECT_EQ(placements.size(), row.placements) << row.what;
    }
    // Seven points are one short of the limit: the detour point goes in before the last.
    const Pt actor_at = ActorAt(1);
    SetTrail({end, mid, mid, mid, mid, mid, actor_at}, 0x5A);
    hits = {{0.25f, {up[0], up[1], up[2]}, 0}};
    sees = [](const Pt&) { return 1u; };
    // Index 5 is the segment from the last mid to the actor. Depth 1 allows one detour, which
    // brings the count to 8. The next level would give up on a hit, but its sweep is clear and so
    // the trail is valid.
    CallThiscall(kDetour, trail, {5, 1});
    EXPECT_EQ(Trail(), (std::vector<Pt>{end, mid, mid, mid, mid, mid, DetourModel(mid, actor_at, 0.25f, up, 6.75f),
                                        actor_at}));
    EXPECT_EQ(Valid(), 1);
}

TEST_F(PathTrailTest, TwoNestedDetoursComeBeforeTheActor) {
    const Pt end = P(-50.5f, 60.25f, 7.75f, 2);
    SetTrail({end, ActorAt(1)}, 0);
    const Pt a = ActorAt(1);
    hits = {{0.5f, {0.0f, 1.0f, 0.0f}, 0}, {0.75f, {1.0f, 0.0f, 0.0f}, 0}};
    const float n1[3] = {0, 1, 0}, n2[3] = {1, 0, 0};
    const Pt d1 = DetourModel(end, a, 0.5f, n1, 6.75f);
    // The second level works on the same index, whose segment now runs from the end to d1. Its
    // detour point therefore goes in before d1, and the trail reads end, d2, d1, actor.
    const Pt d2 = DetourModel(end, d1, 0.75f, n2, 6.75f);
    CallThiscall(kDetour, trail, {0, 5});
    EXPECT_EQ(Trail(), (std::vector<Pt>{end, d2, d1, a}));
    EXPECT_EQ(Valid(), 1);
    EXPECT_EQ(Location(actor), (Pt{a.x, a.y, a.z, 0}));
    // Each sweep from the segment's far end back to the anchor, from where the actor stood.
    ASSERT_EQ(checks.size(), 3u);
    const std::vector<uint32_t> extent = {Bits(6.75f), Bits(6.75f), Bits(19.5f)};
    const Pt anchor_words = {end.x, end.y, end.z, 0};
    const Pt starts[3] = {{a.x, a.y, a.z, 0}, {d1.x, d1.y, d1.z, 0}, {d2.x, d2.y, d2.z, 0}};
    // The second sweep still finds the actor at its own place, as the first level put it at the
    // far end of its segment, which was that same place. The second level then moves it to d1,
    // where the third sweep finds it.
    const Pt stood[3] = {{a.x, a.y, a.z, 0}, {a.x, a.y, a.z, 0}, {d1.x, d1.y, d1.z, 0}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(checks[i].actor, actor);
        EXPECT_EQ(checks[i].end, anchor_words) << i;
        EXPECT_EQ(checks[i].start, starts[i]) << i;
        EXPECT_EQ(checks[i].flags, 1u);
        EXPECT_EQ(checks[i].extent, extent);
        EXPECT_EQ(checks[i].last, 0u);
        EXPECT_EQ(checks[i].actor_at, stood[i]) << i;
        EXPECT_TRUE(checks[i].fresh) << i;
    }
    // Each sight test from the far end, each placement put back in turn.
    ASSERT_EQ(sights.size(), 2u);
    EXPECT_EQ(sights[0].point, (Pt{d1.x, d1.y, d1.z, 1}));
    EXPECT_EQ(sights[0].actor_at, starts[0]);
    EXPECT_EQ(sights[1].point, (Pt{d2.x, d2.y, d2.z, 1}));
    EXPECT_EQ(sights[1].actor_at, starts[1]);
    // Two moves out, then two back in reverse order. Each level restores the location it found,
    // which was the actor's own place both times, so the last two entries are alike.
    EXPECT_EQ(placements, (std::vector<std::vector<uint32_t>>{{actor, a.x, a.y, a.z, 1, 0, trail_level},
                                                              {actor, d1.x, d1.y, d1.z, 1, 0, trail_level},
                                                              {actor, a.x, a.y, a.z, 1, 0, trail_level},
                                                              {actor, a.x, a.y, a.z, 1, 0, trail_level}}));
}

TEST_F(PathTrailTest, DetourPointFollowsItsFormulaOnRandomInputs) {
    std::mt19937 rng(257);
    std::uniform_real_distribution<float> coord(-3000.0f, 3000.0f), unit(-1.0f, 1.0f), t(0.0f, 0.95f),
        radius(0.5f, 90.0f);
    // The times stay under 0.95, below the bound, so the first sweep is a hit in every round. The
    // normals are not of unit length, which the formula must use as they come.
    for (int i = 0; i < 2000; ++i) {
        // Drawn in order: the arguments of one call have none.
        const float e[3] = {coord(rng), coord(rng), coord(rng)}, s[3] = {coord(rng), coord(rng), coord(rng)};
        const Pt end = P(e[0], e[1], e[2], 0);
        const Pt start = P(s[0], s[1], s[2], 1);
        const float normal[3] = {unit(rng), unit(rng), unit(rng)}, time = t(rng), r = radius(rng);
        WriteWords(actor + 988, {Bits(r)});
        WriteWords(actor + 620, {start.x, start.y, start.z});
        SetTrail({end, start}, 0);
        hits = {{time, {normal[0], normal[1], normal[2]}, 0}};
        CallThiscall(kDetour, trail, {0, 1});
        const Pt d = DetourModel(end, start, time, normal, r);
        ASSERT_EQ(Trail(), (std::vector<Pt>{end, d, start})) << i;
        ASSERT_EQ(Valid(), 1) << i;  // the second level's sweep passes
        ASSERT_EQ(Location(actor), (Pt{start.x, start.y, start.z, 0})) << i;
    }
}

TEST_F(PathTrailTest, EntryAtThePutBackPlacesTheActorAndLeaves) {
    // The routine is entered in the middle, so its frame has to be built as its own entry code
    // would leave it: the saved ebp, 0x44 bytes of locals, the saved ebx, esi and edi, and an
    // exception record on top.
    PrepareCall({0x0BAD0001, 0x0BAD0002});
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, kSentinelEbp);
    ctx.ebp = ctx.esp;
    ctx.esp -= 0x44;
    // The location to go back to is held in the three lowest local words, at ebp - 0x44.
    WriteWords(ctx.ebp - 0x44, {Bits(-1.25f), Bits(2.5f), Bits(-3.75f)});
    for (uint32_t saved : {kSentinelEbx, kSentinelEsi, kSentinelEdi}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, saved);
    }
    const uint32_t head = ReadGuestU32(kpcr);
    ctx.esp -= 20;
    // The first word links to the previous exception record. The routine must write it back to the
    // head of the chain when it leaves, which is checked below.
    WriteWords(ctx.esp, {head, 0x10fe8, 0x25a224, 0, 0});
    WriteGuestU32(kpcr, ctx.esp);
    ctx.esi = trail;
    // esi holds the trail and the other registers hold junk, so the code from this entry on may
    // rely on nothing but esi and the frame.
    ctx.eax = ctx.ebx = ctx.edi = 0x0BADBAD0;
    ctx.ecx = ctx.edx = 0x0BADBAD1;
    LookupGuestFunction(kDetourPutBack)(&ctx);
    EXPECT_EQ(placements, (std::vector<std::vector<uint32_t>>{
                              {actor, Bits(-1.25f), Bits(2.5f), Bits(-3.75f), 1, 0, trail_level}}));
    // Back at kStackTop, the frame, the return address and both arguments are gone.
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(std::vector<uint32_t>({ctx.ebx, ctx.esi, ctx.edi, ctx.ebp}),
              std::vector<uint32_t>({kSentinelEbx, kSentinelEsi, kSentinelEdi, kSentinelEbp}));
    EXPECT_EQ(ReadGuestU32(kpcr), head);
    EXPECT_TRUE(checks.empty());
}

// ---- the update ----

TEST_F(PathTrailTest, UpdateOfAVisibleTrailLogsTheEmptyStatusAndItsTime) {
    std::mt19937 rng(773);
    std::uniform_real_distribution<double> times(0.0, 40000.0);
    for (int i = 0; i < 300; ++i) {
        // 3839.999999 / 64 is just under 60, so the minutes must be cut to 59, not rounded to 60,
        // leaving about 299.999999 seconds. Time 0 is the other edge, and the rest are random.
        const double time = i == 0 ? 3839.999999 : i == 1 ? 0.0 : times(rng);
        WriteDouble(trail_level + 208, time);
        SetTrail({kA, kR1, ActorAt(1)}, 0);
        event_logs.clear();
        status_texts.clear();
        CallThiscall(kUpdate, trail);
        ASSERT_EQ(Trail(), (std::vector<Pt>{kA, kR1, ActorAt(1)}));
        ASSERT_EQ(Valid(), 1);
        ASSERT_EQ(event_logs.size(), 1u);
        const auto minutes = static_cast<int32_t>(std::trunc(time * kMinutesFactor));
        const double seconds = time - 60.0 * minutes;
        // The seconds are passed as a double, which takes two argument words, the low one first.
        const uint64_t s = std::bit_cast<uint64_t>(seconds);
        ASSERT_EQ(event_logs[0], (std::vector<uint32_t>{kLogDevice, 773, 0x25a6dc, ReadGuestU32(names + 4 * kActorName) + 12,
                                                        static_cast<uint32_t>(minutes), static_cast<uint32_t>(s),
                                                        static_cast<uint32_t>(s >> 32), kEmpty, kPassed}))
            << time;
    }
    EXPECT_TRUE(checks.empty());  // the final-segment check is off
    // A trail seen at once appends no status text, so the log gets the fixed empty text and no
    // block stays on the heap.
    EXPECT_TRUE(heap_blocks.empty());
}

TEST_F(PathTrailTest, UpdateWorksBackUntilThePointBeforeTheActorIsSeen) {
    const uint32_t entry = NewActorAt(555.5f, 666.5f, 777.5f, 1, 0);
    WriteGuestU32(actor + 1652, entry);
    WriteGuestU32(actor + 1656, 0);
    const Pt e = P(555.5f, 666.5f, 777.5f, 0);
    const Pt hidden_route = P(-8, -8, -8, 0), hidden_detour = P(-9, -9, -9, 1), kind7 = P(-7, -7, -7, 7);
    // The point tested is the one before the actor. A hidden point of kind 1 is dropped by a
    // refresh and the next one back is tested; one of kind 0, and here also of kind 7, cuts the
    // trail to its anchor. A hidden anchor leads to the route search, whose result is not
    // sight-tested again.
    struct Row {
        const char* what;
        std::vector<Pt> before;
        uint32_t route;
        std::vector<Pt> want;
        std::u16string status;
        uint32_t verdict;
    } rows[] = {
        {"a hidden transient point is dropped", {kA, kR1, hidden_detour, ActorAt(1)}, 1, {kA, kR1, ActorAt(1)},
         u"-u-rf", kPassed},
        {"a hidden route point restarts", {kA, hidden_route, ActorAt(1)}, 1, {kA, ActorAt(1)}, u"-u--s-",
         kPassed},
        {"a kind-7 point restarts", {kA, kind7, ActorAt(1)}, 1, {kA, ActorAt(1)}, u"-u--s-", kPassed},
        {"the anchor hidden, the route found", {P(-6, -6, -6, 2), ActorAt(1)}, 1, {P(-6, -6, -6, 2), e, ActorAt(1)},
         u"-u--r-", kPassed},
        {"the anchor hidden, no route", {P(-6, -6, -6, 2), ActorAt(1)}, 0, {P(-6, -6, -6, 2), ActorAt(1)},
         u"-u--r-", kFailed},
    };
    // Points with a negative x are hidden; the route entry is seen.
    sees = [](const Pt& p) { return Float(p.x) < 0 ? 0u : 1u; };
    for (const Row& row : rows) {
        SetTrail(row.before, 0);
        route_result = row.route;
        status_texts.clear();
        event_logs.clear();
        // With the switch on, the last segment is swept as well. No hits are scripted, so that
        // sweep is clear and the number of checks shows whether the update got that far.
        WriteBytes(object + 136, &kCheckOn, 1);
        checks.clear();
        allocator_calls.clear();
        CallThiscall(kUpdate, trail);
        EXPECT_EQ(Trail(), row.want) << row.what;
        // The status string goes back as a reallocation to no bytes, then the free of it.
        ASSERT_GE(allocator_calls.size(), 2u) << row.what;
        const AllocatorCall &shrink = allocator_calls[allocator_calls.size() - 2], &release = allocator_calls.back();
        EXPECT_EQ(std::vector<uint32_t>({static_cast<uint32_t>(shrink.slot), shrink.size, static_cast<uint32_t>(release.slot),
                                         release.block}),
                  std::vector<uint32_t>({1, 0, 2, shrink.result}))
            << row.what;
        ASSERT_EQ(event_logs.size(), 1u) << row.what;
        EXPECT_EQ(status_texts[0], row.status) << row.what;
        EXPECT_EQ(event_logs[0][8], row.verdict) << row.what;
        EXPECT_EQ(Valid(), row.verdict == kPassed ? 1 : 0) << row.what;
        // The last segment is checked unless the route search failed.
        EXPECT_EQ(checks.size(), row.verdict == kPassed ? 1u : 0u) << row.what;
    }
    EXPECT_TRUE(heap_blocks.empty());
}

TEST_F(PathTrailTest, UpdateSendsABlockedLastSegmentToTheDetourUnlessAnActorStandsAtItsEnd) {
    WriteBytes(object + 136, &kCheckOn, 1);
    const Pt end = P(10.0f, 20.0f, 30.0f, 2);
    // The actor's point 37.5 (the long-segment bound) from the end, or a little more.
    const Pt at_bound = P(47.5f, 20.0f, 30.0f, 1), beyond = P(47.5f, 20.0f, 30.015625f, 1);
    // A blocker 5 from the end in x and y, 1,000 above it.
    const uint32_t near = NewActorAt(13.0f, 24.0f, 1030.0f, 5.0f, kBlockerName);
    // The blocker is 3 away in x and 4 in y, so 5 in the plane; its height of 1,000 above the end
    // does not count. The distance must be less than the radius, so 5.0 is not enough and the next
    // float above it is.
    const uint32_t touching = NewActorAt(13.0f, 24.0f, 1030.0f, std::nextafter(5.0f, 6.0f), kBlockerName);
    struct Row {
        const char* what;
        // The segment's length is measured in all three axes and must exceed 37.5. at_bound is
        // exactly 37.5 long, while the extra 1/64 in z makes beyond about 37.500003, which still
        // shows after rounding to f32. At the bound the blocker is not looked at and the detour
        // runs.
        Pt actor_at;
        float time;
        uint32_t blocker;
        bool detour;
        uint8_t valid;
    } rows[] = {
        {"clear", beyond, static_cast<float>(kNoHit), touching, false, 1},
        {"blocked by an actor at the end", beyond, 0.5f, touching, false, 0x5A},
        {"the actor just outside its radius", beyond, 0.5f, near, true, 1},
        {"a segment not longer than the bound", at_bound, 0.5f, touching, true, 1},
        {"a hit without an actor", beyond, 0.5f, 0, true, 1},
        {"a hit at a time above the bound", beyond, 0.984375f, touching, false, 0x5A},
    };
    for (const Row& row : rows) {
        WriteWords(actor + 620, {row.actor_at.x, row.actor_at.y, row.actor_at.z});
        SetTrail({end, row.actor_at}, 0x5A);
        // The update takes just a time equal to the bound as clear, so 0.984375 counts as blocked
        // here although the detour would let it pass. When an actor blocks the end, the valid flag
        // is left as it was, hence the expected 0x5A.
        hits = {{row.time, {0, 0, 1}, row.blocker}};  // the detour's own sweep then passes
        checks.clear();
        status_texts.clear();
        CallThiscall(kUpdate, trail);
        // One sweep is the update's own. A second one appears when the detour runs, which sweeps
        // the same segment again before anything else.
        ASSERT_EQ(checks.size(), row.detour ? 2u : 1u) << row.what;
        EXPECT_EQ(checks[0].end, (Pt{end.x, end.y, end.z, 0})) << row.what;
        EXPECT_EQ(checks[0].start, (Pt{row.actor_at.x, row.actor_at.y, row.actor_at.z, 0})) << row.what;
        EXPECT_EQ(checks[0].flags, 1u);
        EXPECT_EQ(checks[0].extent, (std::vector<uint32_t>{Bits(6.75f), Bits(6.75f), Bits(19.5f)}));
        EXPECT_TRUE(checks[0].fresh);
        const bool clear = row.time == static_cast<float>(kNoHit);
        EXPECT_EQ(status_texts[0], clear ? u"" : row.detour ? u"<detour>" : u"<blocked by Stonewall") << row.what;
        EXPECT_EQ(Valid(), row.valid) << row.what;
    }
}

TEST_F(PathTrailTest, UpdateSearchesDetoursFiveLevelsDeep) {
    WriteBytes(object + 136, &kCheckOn, 1);
    const Pt end = P(10.0f, 20.0f, 30.0f, 2);
    SetTrail({end, ActorAt(1)}, 0);
    // The last segment blocked, then five levels of detours, the sixth sweep clear.
    for (int i = 0; i < 6; ++i) hits.push_back({0.5f, {0, 0, 1}, 0});
    CallThiscall(kUpdate, trail);
    // Seven sweeps are the update's own plus six of the search, at depths 5 down to 0. Five of the
    // levels add a point, so the two points become seven, still under the limit of eight.
    EXPECT_EQ(checks.size(), 7u);
    EXPECT_EQ(Count(), 7u);
    EXPECT_EQ(Valid(), 1);
    EXPECT_EQ(status_texts, (std::vector<std::u16string>{u"<detour>"}));
    // A sixth level still blocked has no depth left: it gives up, the five detours stay.
    SetTrail({end, ActorAt(1)}, 0);
    checks.clear();
    // Now the sweep at depth 0 is a hit too. It clears the valid flag, and the levels above it
    // just put the actor back, so neither the flag nor the five added points change on the way
    // out.
    for (int i = 0; i < 7; ++i) hits.push_back({0.5f, {0, 0, 1}, 0});
    CallThiscall(kUpdate, trail);
    EXPECT_EQ(checks.size(), 7u);
    EXPECT_EQ(Count(), 7u);
    EXPECT_EQ(Valid(), 0);
    EXPECT_EQ(event_logs.back()[8], kFailed);
}

TEST_F(PathTrailTest, UpdateCountsItsCyclesIntoTheLevel) {
    // The stamps are static because the hook is a lambda without captures and could not reach a
    // local variable.
    static std::deque<uint64_t> stamps;
    GuestTimestampOverride = [] {
        const uint64_t s = stamps.front();
        stamps.pop_front();
        return s;
    };
    SetTrail({kA, ActorAt(1)});
    WriteGuestU32(trail_level + 4388, 0x10);
    CallThiscall(kUpdate, trail);
    // With the switch off no stamp is read, but the fixed 34 still comes off: 16 - 34 wraps to
    // 0xFFFFFFEE.
    EXPECT_EQ(ReadGuestU32(trail_level + 4388), 0x10u - 34);
    // Counting on: the low words of the two readings, wrapping.
    WriteWords(kTimingSwitch, {1});
    // The high words 7 and 9 must not matter. The start is subtracted and the end added modulo
    // 2^32: 0x50 - 0x100 + 0xFFFFFFF0 - 34 gives 0xFFFFFF1E.
    stamps = {0x0000000700000100ull, 0x00000009FFFFFFF0ull};
    WriteGuestU32(trail_level + 4388, 0x50);
    CallThiscall(kUpdate, trail);
    EXPECT_EQ(ReadGuestU32(trail_level + 4388), 0x50u - 0x100u + 0xFFFFFFF0u - 34);
    EXPECT_TRUE(stamps.empty());
    EXPECT_EQ(event_logs.size(), 2u);
    // Event 773 suppressed: no line, the counter still kept.
    WriteGuestU32(ReadGuestU32(names + 4 * 773) + 4, 0x1000);
    // 0x400 - 0x100 = 0x300 cycles, less 34, gives 734. The count of log lines stays at the two
    // from the calls before.
    stamps = {0x100, 0x400};
    WriteGuestU32(trail_level + 4388, 0);
    CallThiscall(kUpdate, trail);
    EXPECT_EQ(event_logs.size(), 2u);
    EXPECT_EQ(ReadGuestU32(trail_level + 4388), 0x300u - 34);
    EXPECT_TRUE(heap_blocks.empty());
}

// ---- the native ----

TEST_F(PathTrailTest, NativeReanchorsUpdatesAndStoresTheTrail) {
    const Pt anchor = P(-0.5f, 880.25f, 12.0f, 2);
    const Param anchor_param{{anchor.x, anchor.y, anchor.z}};
    const std::vector<Pt> stored = {kA, kR1, kR2, kOld};
    // Keeping the route needs both a complete stored trail and a nonzero keep word. The value
    // 0x100 has a zero low byte, so the whole word is tested, unlike the restart flag of the
    // refresh. An empty parameter stands for an anchor that was not given.
    struct Row {
        const char* what;
        uint8_t flags;
        std::vector<Param> params;
        std::vector<Pt> want;
    } rows[] = {
        {"keep 0 restarts", 0x01, {anchor_param, {{0}}}, {anchor, ActorAt(1)}},
        {"keep replaces point 0", 0x01, {anchor_param, {{0x100}}}, {anchor, kR1, kR2, ActorAt(1)}},
        {"keep on an incomplete trail restarts", 0x00, {anchor_param, {{0x100}}}, {anchor, ActorAt(1)}},
        {"no anchor given: the stored point 0", 0x01, {{}, {{0}}}, {kA, ActorAt(1)}},
    };
    for (const Row& row : rows) {
        SetStored(stored, 4, row.flags);
        RunNative(kNative, object, row.params);
        EXPECT_EQ(Stored(), row.want) << row.what;
        EXPECT_EQ(ReadGuestU8(object + 312), 0x01) << row.what;
        // The anchor's preset is the stored point 0, keep's 0.
        EXPECT_EQ(presets, (std::vector<uint32_t>{kA.x, 0})) << row.what;
    }
    // The anchor hidden and no route: incomplete, stored as the anchor and the actor.
    sees = [](const Pt&) { return 0u; };
    // All points are hidden and there is no route, so the update ends with the trail invalid and
    // the store writes the short form with bit 0 clear.
    route_result = 0;
    SetStored(stored, 4, 0x01);
    event_logs.clear();
    RunNative(kNative, object, {anchor_param, {{0}}});
    EXPECT_EQ(Stored(), (std::vector<Pt>{anchor, ActorAt(1)}));
    EXPECT_EQ(ReadGuestU8(object + 312), 0x00);
    ASSERT_EQ(event_logs.size(), 1u);
    EXPECT_EQ(event_logs[0][8], kFailed);
    EXPECT_TRUE(heap_blocks.empty());
}

TEST_F(PathTrailTest, GuardedRoutinesNameThemselves) {
    WriteBytes(object + 136, &kCheckOn, 1);
    // Each call is set up to reach the fake whose tag stands beside it, as the interruption
    // happens there.
    ExpectGuardedRoutinesNameThemselves({
        {"load", 0x25a194, kAssertFail, [&] {
             // A stored count of 11 is above the limit of 10, and the report of it is what brings
             // the load to the assert fake.
             SetStored({kA, kR1}, 11, 1);  // reported
             CallThiscall(kLoad, trail);
         }},
        {"route fill", 0x25a528, kRouteQuery, [&] {
             SetTrail({kA, ActorAt(1)});
             // Index 0 leaves a positive budget, without which the fill would return before the
             // route search.
             CallThiscall(kRouteFill, trail, {0});
         }},
        {"detour", 0x25a224, kLineCheckTag, [&] {
             SetTrail({kA, ActorAt(1)});
             CallThiscall(kDetour, trail, {0, 5});
         }},
        {"update", 0x25a6b0, kSightTag, [&] {
             SetTrail({kA, ActorAt(1)});
             CallThiscall(kUpdate, trail);
         }},
        {"native", 0x25a7d0, 0x100, [&] { RunNative(kNative, object, {{}, {{0}}}); }},
    });
}

// The name funclets, entered as the runtime enters them in a frame of their routine:
// the routine's name appended, then the exception in flight thrown on.
TEST_F(PathTrailTest, NameFuncletsAppendTheirRoutinesNameAndRethrow) {
    // The frame of the routine and the stack the funclet runs on are kept 0x100 bytes apart, well
    // below the top of the stack.
    const uint32_t frame = kStackTop - 0x200;
    for (const auto& [entry, name] : std::initializer_list<std::pair<uint32_t, uint32_t>>{
             {0x139a4a, 0x25a194}, {0x139e19, 0x25a224}, {0x13a8a3, 0x25a528}, {0x13b035, 0x25a6b0},
             {0x13b303, 0x25a7d0}}) {
        SCOPED_TRACE(testing::Message() << std::hex << entry);
        history.clear();
        const GuestThrowReachedHost t = EnterUntilThrow(entry, frame, frame - 0x100);
        ExpectLines(history, {{0x229994, name}});
        // The funclets share one shape: the call that appends the name returns to offset 0xf and
        // the throw to 0x1b, whichever routine they belong to.
        EXPECT_EQ(history[0].return_address, entry + 0xf);
        EXPECT_EQ(t.return_address, entry + 0x1b);
        EXPECT_EQ(t.object, 0u);  // the exception in flight, not a new one
        EXPECT_EQ(t.throw_info, 0u);
    }
}

}  // namespace TW_TEST_FILE_ID
