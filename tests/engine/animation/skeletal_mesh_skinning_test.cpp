// The skinning method against a model of its formulas on seeded random three-bone meshes
// (full-mantissa floats, one sequence, key tracks of one to four keys, a bone without a
// track), bit for bit: the pose record's creation and its cached pose, the animation pass's
// key search with the wrap, the held end and equal key times, the tween toward the first
// keys with the same and another sequence, the reference pose without an animation, the
// chaining to parents, the joint and influence-count arrays, the skinned output at strides
// 12 and 20 (the gap bytes kept), the count clamp and write-back and the attachment frame.
// The other subsystems' routines are fakes with formulas of their own, modelled alike; the
// animation object's lookups are the real ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "engine/meshes/geometry_fixture.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {
using namespace geometry_test;
using guest::S32;

// The second address lies inside the routine, not at its start. It is used both as an entry of its
// own and as the line that divides calls made before the output loop from those made after it.
constexpr uint32_t kSkin = 0xf9d30, kSkinOutputLoop = 0xfae4e;
constexpr uint32_t kCacheGet = 0x62c90, kCacheCreate = 0x14680, kRotate = 0x1c4a0, kApplyAxis = 0x51fa0,
                   kQuatToMatrix = 0x2e860, kFromMatrix = 0xf86b0, kFlip = 0xf8b10, kSlerp = 0xf8590,
                   kQuatNormalize = 0xf8500, kCompose = 0x2e400, kTransformBy = 0x1c3f0, kDestroy48 = 0xf9500,
                   kDestroy12 = 0x58f60, kDestroy4 = 0x1a5b0, kAssert = 0x31720;
// Both cache calls must be made on this object.
constexpr uint32_t kMemCache = 0x3855d0;

// The method's own constants, with full mantissas.
struct SkinConstants {
    // The lower limit of the sequence position and the threshold below which a tween starts; also
    // the lower limit of alpha, the weight that is not counted as an influence, and the small
    // offset in the attachment frame's points.
    float c0 = 0.000244140625f * 1.2345678806304931640625f;  // 0x22a038
    // Stands where one would be expected: the upper limit of position and alpha, the scale used
    // when the actor's flag is set, and the start of the tween's alpha. Being slightly above 1, it
    // lets a sequence time go past the sequence's length.
    float c1 = 1.00091731548309326171875f;                   // 0x22f1d4
    // Divided by the keyed record's rate to give the tween rate. It is negative, and so are the
    // positions of a tween in progress, so with a positive rate their quotient is positive.
    float c2 = -1.03179574012756347656250f;                  // 0x23120c
    // Two keys no further apart than this count as simultaneous, and no division by their distance
    // is made.
    float c3 = 0.00293013872578740119934082f;                // 0x252ca4
    // Scales a 16-bit weight to a float factor near the range 0 to 1.
    float c4 = 1.53183937072753906250e-05f;                  // 0x252c64
};

using V4 = std::array<float, 4>;
// An origin and three axes, laid out in guest memory as twelve consecutive floats (48 bytes).
struct Frame {
    V3 o, x, y, z;
};
// The products are summed in double in this fixed order. A different grouping can round
// differently, and the comparison is bit for bit.
double Dot4(const V4& a, const V4& b) { return ((double{a[0]} * b[0] + double{a[1]} * b[1]) + double{a[2]} * b[2]) + double{a[3]} * b[3]; }

// ---- the fakes' formulas ----
std::array<float, 16> QuatMatrix(const V4& q) {
    // Not a real rotation matrix, just a formula in which every entry depends on its row and
    // column, so mixed-up entries show. The fourth column is filled too: a pose that failed to
    // store its position there afterwards would keep these values.
    std::array<float, 16> m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) m[4 * r + c] = R(double{q[(r + c) & 3]} * (1.5 + r) - double{q[c]} * 0.25);
    m[15] = 1.0f;
    return m;
}
// The origin comes from the fourth column, entries 3, 7 and 11, and the axes from the rows.
Frame FromMatrix(const std::array<float, 16>& m) {
    return {{m[3], m[7], m[11]}, {m[0], m[1], m[2]}, {m[4], m[5], m[6]}, {m[8], m[9], m[10]}};
}
// The child's origin is projected on the parent's axes and moved by the parent's origin. The two
// arguments are not interchangeable, so calling it with child and parent swapped changes the
// result.
Frame Compose(const Frame& child, const Frame& p) {
    auto axis = [&](const V3& k) { return V3{R(Dot(k, child.x)), R(Dot(k, child.y)), R(Dot(k, child.z))}; };
    return {{R(p.o[0] + Dot(child.o, p.x)), R(p.o[1] + Dot(child.o, p.y)), R(p.o[2] + Dot(child.o, p.z))}, axis(p.x),
            axis(p.y), axis(p.z)};
}
// Goes into the space of `g`: its origin is subtracted first, then the point and the axes are
// projected on its axes.
Frame TransformBy(const Frame& f, const Frame& g) {
    const V3 d = {R(double{f.o[0]} - g.o[0]), R(double{f.o[1]} - g.o[1]), R(double{f.o[2]} - g.o[2])};
    auto along = [&](const V3& a) { return V3{R(Dot(a, g.x)), R(Dot(a, g.y)), R(Dot(a, g.z))}; };
    return {along(d), along(f.x), along(f.y), along(f.z)};
}
void Rotate(Frame& f, const std::array<int32_t, 3>& r) {
    for (int c = 0; c < 3; ++c) {
        f.o[c] = R(f.o[c] + r[c] / 4096.0);
        f.x[c] = R(f.x[c] + r[(c + 1) % 3] / 16384.0);
    }
}
// The axes are multiplied by the scale and the origin is divided by it, so no component of the
// scale may be 0.
void ApplyAxis(Frame& f, const V3& s) {
    for (V3* a : {&f.x, &f.y, &f.z})
        for (int c = 0; c < 3; ++c) (*a)[c] = R(double{(*a)[c]} * s[c]);
    for (int c = 0; c < 3; ++c) f.o[c] = R(double{f.o[c]} / s[c]);
}
// Linear, with no normalisation, so that the separate normalising call after it has a visible
// effect.
V4 Slerp(const V4& a, const V4& b, float t) {
    V4 o;
    for (int i = 0; i < 4; ++i) o[i] = R(a[i] + double{t} * (double{b[i]} - a[i]));
    return o;
}
V4 Normalized(const V4& q) {
    const double s = std::sqrt(Dot4(q, q));
    // A zero length, or one that is NaN, leaves the value as it is instead of dividing by it.
    if (!(s > 0)) return q;
    return {R(q[0] / s), R(q[1] / s), R(q[2] / s), R(q[3] / s)};
}
void FlipToNearest(V4& p, const V4& q) {
    // The sign changes just for a negative product; 0 and NaN leave `p` alone.
    if (Dot4(p, q) < 0)
        for (float& v : p) v = -v;
}

// ---- the scene ----
struct Bone {
    uint32_t name;
    V4 q;
    V3 p;
    int32_t parent;
};
// `rot` and `times` have one entry per key. `pos` may hold a single entry for the whole track, and
// the position then stays constant.
struct Track {
    std::vector<V4> rot;
    std::vector<V3> pos;
    std::vector<float> times;
};
struct Scene {
    std::vector<Bone> bones;
    // Entry j names the bone that track j moves. A bone whose name is not in the list has no
    // track.
    std::vector<uint32_t> pair_names;  // the animation object's name pairs
    uint32_t sequence = 0x5E0001;
    int32_t keyed_rate = -7;
    float length = 3.0f;
    std::vector<Track> tracks;
    bool has_anim = true, has_sequence = true;
    // `runs` has one (first, count) range per bone into `pairs`. A pair is (vertex, weight), and
    // `offsets` runs parallel to it: entry k is the vertex's position relative to that bone.
    std::vector<std::pair<uint16_t, uint16_t>> runs, pairs;
    std::vector<V3> offsets;
    // -1 in `attach` means that there is no attachment bone, and the frame at +668 then stays as
    // it was.
    int32_t vertices = 6, attach = -1;
    V3 scale{}, mo{};
    std::array<int32_t, 3> mesh_rot{}, actor_rot{};
    Frame attach_frame{}, argument{};
    V3 location{}, loc_offset{};
    // `p72` is the position in the sequence as a fraction of its length. A value below C0 asks for
    // a tween toward the sequence's first keys.
    float draw_scale = 1.0f, p72 = 0.5f;
    uint8_t scale_flag = 0;
    // `refresh` lets the joint and parent arrays be rewritten on a call; `build` lets the
    // influence counts be made while their array is still empty.
    uint32_t refresh = 1, build = 1;
};

class SkinTest : public GeometryFixture {
protected:
    SkinConstants kc;
    // Keyed by the id the method computes from the actor's index, so each actor keeps its own
    // record from call to call.
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> cache;  // id -> (record, item)
    std::vector<std::vector<uint32_t>> destroyed;
    // The array's count just before it was released, in step with `destroyed`. It has to be kept
    // here because the fake destructor empties the array.
    std::vector<uint32_t> destroyed_counts;
    // The size of each block handed out by the fake reallocation, needed to know how much of the
    // old content to copy and into which pool the block goes back.
    std::map<uint32_t, uint32_t> storage;  // block -> bytes
    std::map<uint32_t, std::vector<uint32_t>> free_blocks;  // bytes -> blocks given back
    std::vector<std::vector<uint32_t>> shears;
    uint32_t creates = 0;

    Frame GetFrame(uint32_t a) { return {GetV3(a), GetV3(a + 12), GetV3(a + 24), GetV3(a + 36)}; }
    void SetFrame(uint32_t a, const Frame& f) {
        SetV3(a, f.o), SetV3(a + 12, f.x), SetV3(a + 24, f.y), SetV3(a + 36, f.z);
    }
    V4 GetV4q(uint32_t a) { return {F(ReadGuestU32(a)), F(ReadGuestU32(a + 4)), F(ReadGuestU32(a + 8)), F(ReadGuestU32(a + 12))}; }
    void SetV4q(uint32_t a, const V4& v) { WriteBytes(a, v.data(), 16); }

    void SetUp() override {
        GeometryFixture::SetUp();
        // Keeps the fixture's unit equal to the value the method reads from guest memory. If they
        // differed, the normalised vectors of the model and the method would not match.
        k.unit = kc.c1;
        WriteFloat(0x22a038, kc.c0);
        WriteFloat(0x22f1d4, kc.c1);
        WriteFloat(0x23120c, kc.c2);
        WriteFloat(0x252ca4, kc.c3);
        WriteFloat(0x252c64, kc.c4);
        // The method reads this frame as its starting frame for the attachment. It is not an
        // identity matrix here, so a routine that assumed one instead of reading it would fail.
        WriteWords(0x2c51a8, {Bits(1.125f), Bits(-2.25f), Bits(0.375f), Bits(0.875f), Bits(0.0625f), Bits(-0.3125f),
                              Bits(0.1875f), Bits(1.0625f), Bits(0.4375f), Bits(-0.5625f), Bits(0.6875f), Bits(0.9375f)});
        using A = std::vector<uint32_t>;
        FakeMany({
            {kCacheGet, Thiscall(kCacheGet, 4, [this](GuestContext* c, const A& a) {
                 EXPECT_EQ(c->ecx, kMemCache);
                 PassHostGuardsAt(c, kCacheGet);
                 EXPECT_EQ(a[1], 0u);
                 EXPECT_EQ(a[3], 8u);
                 auto it = cache.find(a[0]);
                 // A miss returns 0 and leaves the out pointer alone, which is what sends the
                 // method on to create the record.
                 if (it == cache.end()) return 0u;
                 WriteGuestU32(a[2], it->second.second);
                 // A hit takes one lock, counted in the top byte of the word at +16. The method
                 // has to give it back before it returns, or the check of that word fails.
                 WriteGuestU32(it->second.second + 16, ReadGuestU32(it->second.second + 16) + 0x1000000);
                 return it->second.first;
             })},
            {kCacheCreate, Thiscall(kCacheCreate, 6, [this](GuestContext* c, const A& a) {
                 EXPECT_EQ(c->ecx, kMemCache);
                 EXPECT_EQ((std::vector<uint32_t>{a[1], a[4], a[5]}), (std::vector<uint32_t>{0, 8, 0}));
                 // The 36-byte header, then 4 bytes of track map, 12 of position and 16 of
                 // orientation per bone. Three bones need 36 + 96 = 132 bytes.
                 EXPECT_EQ(a[3], 36 + 32 * ReadGuestU32(mesh + 520));
                 ++creates;
                 const uint32_t record = AllocData(a[3] + 8), item = AllocData(20);
                 // A new record is full of garbage that shows its own offset. Fields the method
                 // does not initialise stay recognisable, such as 0xCA00000C at +12.
                 for (uint32_t i = 0; i < a[3]; i += 4) WriteGuestU32(record + i, 0xCA000000 + i);
                 // A new item arrives with one lock already taken, so creating and finding a
                 // record end with the same single unlock.
                 WriteWords(item, {0x17, 0x18, 0x19, 0x1A, 0x00000ABC + 0x1000000});
                 cache[a[0]] = {record, item};
                 WriteGuestU32(a[2], item);
                 return record;
             })},
            {kRotate, Thiscall(kRotate, 1, [this](GuestContext* c, const A& a) {
                 Frame f = GetFrame(c->ecx);
                 Rotate(f, {S32(ReadGuestU32(a[0])), S32(ReadGuestU32(a[0] + 4)), S32(ReadGuestU32(a[0] + 8))});
                 SetFrame(c->ecx, f);
                 return c->ecx;
             })},
            {kApplyAxis, Thiscall(kApplyAxis, 1, [this](GuestContext* c, const A& a) {
                 Frame f = GetFrame(c->ecx);
                 ApplyAxis(f, GetV3(a[0]));
                 SetFrame(c->ecx, f);
                 // The two fields behind the three scale factors. This fake does not use them in
                 // its formula, so they are recorded and checked separately.
                 shears.push_back({ReadGuestU32(a[0] + 12), ReadGuestU8(a[0] + 16)});
                 return c->ecx;
             })},
            {kQuatToMatrix, Thiscall(kQuatToMatrix, 1, [this](GuestContext* c, const A& a) {
                 const auto m = QuatMatrix(GetV4q(c->ecx));
                 WriteBytes(a[0], m.data(), 64);
                 return a[0];
             })},
            {kFromMatrix, CdeclCall(kFromMatrix, 2, [this](GuestContext*, const A& a) {
                 std::array<float, 16> m;
                 for (uint32_t i = 0; i < 16; ++i) m[i] = F(ReadGuestU32(a[1] + 4 * i));
                 SetFrame(a[0], FromMatrix(m));
                 return a[0];
             })},
            {kFlip, CdeclCall(kFlip, 2, [this](GuestContext*, const A& a) {
                 V4 p = GetV4q(a[0]);
                 FlipToNearest(p, GetV4q(a[1]));
                 SetV4q(a[0], p);
                 return 0u;
             })},
            // cdecl (out, &a, &b, t).
            {kSlerp, CdeclCall(kSlerp, 4, [this](GuestContext*, const A& a) {
                 SetV4q(a[0], Slerp(GetV4q(a[1]), GetV4q(a[2]), F(a[3])));
                 return a[0];
             })},
            {kQuatNormalize, Thiscall(kQuatNormalize, 0, [this](GuestContext* c, const A&) {
                 SetV4q(c->ecx, Normalized(GetV4q(c->ecx)));
                 return 1u;
             })},
            {kCompose, Thiscall(kCompose, 2, [this](GuestContext* c, const A& a) {
                 // ecx is the child, the second argument the parent and the first the output,
                 // which may not be the same frame as either. The inputs are read in full before
                 // the result is written.
                 SetFrame(a[0], Compose(GetFrame(c->ecx), GetFrame(a[1])));
                 return a[0];
             })},
            {kTransformBy, Thiscall(kTransformBy, 1, [this](GuestContext* c, const A& a) {
                 SetFrame(c->ecx, TransformBy(GetFrame(c->ecx), GetFrame(a[0])));
                 return c->ecx;
             })},
        });
        // Array storage: a fresh block full of garbage with the old content copied, so that an
        // element the method does not initialise shows.
        Fake(0x30330, Thiscall(0x30330, 1, [this](GuestContext* c, const A& a) {
                 // The wanted capacity at +8 is set by the caller before the call; the argument is
                 // the size of one element.
                 const uint32_t array = c->ecx, bytes = ReadGuestU32(array + 8) * a[0];
                 uint32_t block = 0;
                 if (bytes) {
                     auto& pool = free_blocks[bytes];
                     if (pool.empty()) {
                         block = AllocData(bytes + 4);
                     } else {
                         block = pool.back();
                         pool.pop_back();
                     }
                 }
                 for (uint32_t i = 0; i < bytes; ++i) WriteGuestU8(block + i, static_cast<uint8_t>(0xA5 ^ i));
                 const uint32_t old = ReadGuestU32(array);
                 if (old && block) {
                     // The smaller of the two sizes is copied, so growing keeps the old elements
                     // with garbage behind them and shrinking cuts them off.
                     const uint32_t keep = std::min(bytes, storage[old]);
                     for (uint32_t i = 0; i < keep; ++i) WriteGuestU8(block + i, ReadGuestU8(old + i));
                 }
                 // The old block goes to the pool after its content has been copied. Given back
                 // earlier, it could have been chosen as the new block and filled with garbage
                 // first.
                 if (old && storage.count(old)) free_blocks[storage[old]].push_back(old);
                 storage[block] = bytes;
                 WriteGuestU32(array, block);
                 return 0u;
             }));
        for (uint32_t d : {kDestroy48, kDestroy12, kDestroy4})
            Fake(d, Thiscall(d, 0, [this, d](GuestContext* c, const A&) {
                     destroyed.push_back({d, c->ecx});
                     destroyed_counts.push_back(ReadGuestU32(c->ecx + 4));
                     // The storage goes back to the pool and the array is left empty.
                     if (const uint32_t data = ReadGuestU32(c->ecx); data && storage.count(data))
                         free_blocks[storage[data]].push_back(data);
                     // Leaves an array that can be released or grown again without using the old
                     // pointer.
                     WriteWords(c->ecx, {0, 0, 0});
                     return 0u;
                 }));
    }

    // ---- guest objects from a scene ----
    uint32_t Array(uint32_t bytes, uint32_t count, uint32_t fill = 0xEE) {
        // An empty array gets a null data pointer, so reading its first element would go to
        // address 0 instead of finding plausible data.
        const uint32_t data = count ? AllocData(bytes * count + 4) : 0;
        for (uint32_t i = 0; i < bytes * count; ++i) WriteGuestU8(data + i, static_cast<uint8_t>(fill + i));
        return data;
    }
    void SetArray(uint32_t at, uint32_t data, uint32_t count) { WriteWords(at, {data, count, count}); }

    uint32_t anim = 0, mesh = 0, actor = 0;
    uint32_t BuildAnim(const Scene& s) {
        const uint32_t o = AllocData(124), vtable = AllocData(128);
        for (uint32_t i = 0; i < 120; i += 4) WriteGuestU32(o + i, 0xA0000000 + i);
        // Every slot first gets a value that is no routine; then the two lookups are put in slots
        // 22 and 24. A call through another slot cannot pass unnoticed.
        for (uint32_t i = 0; i < 32; ++i) WriteGuestU32(vtable + 4 * i, 0xDEAD0000 + i);
        WriteGuestU32(vtable + 4 * 22, 0xfc230);
        WriteGuestU32(vtable + 4 * 24, 0xfc270);
        WriteGuestU32(o, vtable);
        const uint32_t names = Array(12, static_cast<uint32_t>(s.pair_names.size()));
        for (size_t j = 0; j < s.pair_names.size(); ++j) WriteGuestU32(names + 12 * static_cast<uint32_t>(j), s.pair_names[j]);
        SetArray(o + 40, names, static_cast<uint32_t>(s.pair_names.size()));
        // Two keyed records and groups: a decoy first, then the sequence.
        const uint32_t keyed = Array(32, 2), groups = Array(88, 2);
        // The decoy in front keeps the sequence from being at index 0, so code that takes the
        // first record without comparing names reads the wrong rate and group.
        WriteGuestU32(keyed, s.sequence ^ 0x80);
        // Without the sequence both names miss, yet the record count stays 2: the lookup has to
        // search and fail, not find an empty array.
        WriteGuestU32(keyed + 32, s.has_sequence ? s.sequence : s.sequence ^ 0x40);
        WriteGuestU32(keyed + 32 + 12, static_cast<uint32_t>(s.keyed_rate));
        SetArray(o + 64, keyed, 2);
        SetArray(o + 52, groups, 2);
        // The group belonging to the keyed record at index 1. The decoy's group stays filled with
        // a byte pattern.
        const uint32_t g = groups + 88;
        WriteFloat(g + 12, s.length);
        const uint32_t tracks = Array(40, static_cast<uint32_t>(s.tracks.size()));
        for (size_t j = 0; j < s.tracks.size(); ++j) {
            const Track& t = s.tracks[j];
            const uint32_t tr = tracks + 40 * static_cast<uint32_t>(j);
            const uint32_t rot = Array(16, static_cast<uint32_t>(t.rot.size())), pos = Array(12, static_cast<uint32_t>(t.pos.size())),
                           times = Array(4, static_cast<uint32_t>(t.times.size()));
            for (size_t k = 0; k < t.rot.size(); ++k) SetV4q(rot + 16 * static_cast<uint32_t>(k), t.rot[k]);
            for (size_t k = 0; k < t.pos.size(); ++k) SetV3(pos + 12 * static_cast<uint32_t>(k), t.pos[k]);
            for (size_t k = 0; k < t.times.size(); ++k) WriteFloat(times + 4 * static_cast<uint32_t>(k), t.times[k]);
            SetArray(tr + 4, rot, static_cast<uint32_t>(t.rot.size()));
            SetArray(tr + 16, pos, static_cast<uint32_t>(t.pos.size()));
            SetArray(tr + 28, times, static_cast<uint32_t>(t.times.size()));
        }
        SetArray(g + 36, tracks, static_cast<uint32_t>(s.tracks.size()));
        return o;
    }
    uint32_t BuildMesh(const Scene& s) {
        const uint32_t m = AllocData(720);
        for (uint32_t i = 0; i < 716; i += 4) WriteGuestU32(m + i, 0x3E000000 + i);
        WriteGuestU32(m + 272, static_cast<uint32_t>(s.vertices));
        SetV3(m + 296, s.scale);
        SetV3(m + 308, s.mo);
        WriteWords(m + 320, {static_cast<uint32_t>(s.mesh_rot[0]), static_cast<uint32_t>(s.mesh_rot[1]),
                             static_cast<uint32_t>(s.mesh_rot[2])});
        const uint32_t bones = Array(64, static_cast<uint32_t>(s.bones.size()));
        for (size_t i = 0; i < s.bones.size(); ++i) {
            const uint32_t b = bones + 64 * static_cast<uint32_t>(i);
            WriteGuestU32(b, s.bones[i].name);
            SetV4q(b + 8, s.bones[i].q);
            SetV3(b + 24, s.bones[i].p);
            WriteGuestU32(b + 52, static_cast<uint32_t>(s.bones[i].parent));
        }
        SetArray(m + 516, bones, static_cast<uint32_t>(s.bones.size()));
        const uint32_t runs = Array(8, static_cast<uint32_t>(s.runs.size()));
        for (size_t b = 0; b < s.runs.size(); ++b) {
            WriteGuestU16(runs + 8 * static_cast<uint32_t>(b), s.runs[b].first);
            WriteGuestU16(runs + 8 * static_cast<uint32_t>(b) + 2, s.runs[b].second);
        }
        SetArray(m + 528, runs, static_cast<uint32_t>(s.runs.size()));
        const uint32_t pairs = Array(4, static_cast<uint32_t>(s.pairs.size())), offsets = Array(12, static_cast<uint32_t>(s.offsets.size()));
        for (size_t k = 0; k < s.pairs.size(); ++k) {
            WriteGuestU16(pairs + 4 * static_cast<uint32_t>(k), s.pairs[k].first);
            WriteGuestU16(pairs + 4 * static_cast<uint32_t>(k) + 2, s.pairs[k].second);
        }
        for (size_t k = 0; k < s.offsets.size(); ++k) SetV3(offsets + 12 * static_cast<uint32_t>(k), s.offsets[k]);
        SetArray(m + 540, pairs, static_cast<uint32_t>(s.pairs.size()));
        SetArray(m + 552, offsets, static_cast<uint32_t>(s.offsets.size()));
        WriteGuestU32(m + 564, static_cast<uint32_t>(s.attach));
        SetFrame(m + 568, s.attach_frame);
        // The mesh's default animation. It is taken over when the actor's own pointer at +296 is
        // 0, so the animation object must be built before the mesh.
        WriteGuestU32(m + 620, s.has_anim ? anim : 0);
        // The three arrays the method fills itself: joints at +624, parents at +636 and influence
        // counts at +648.
        for (uint32_t at : {624u, 636u, 648u}) WriteWords(m + at, {0, 0, 0});
        WriteWords(m + 660, {s.refresh, s.build});
        return m;
    }
    uint32_t BuildActor(const Scene& s, uint32_t index) {
        const uint32_t a = AllocData(1000);
        for (uint32_t i = 0; i < 1000; i += 4) WriteGuestU32(a + i, 0x0AC00000 + i);
        // The actor's index, from which the cache id is formed. Actors with different indexes do
        // not share a pose record.
        WriteGuestU32(a + 4, index);
        WriteGuestU8(a + 40, 0x3F);  // bit 0x40 clear: its own pose
        // An owner pointer that leads nowhere. While bit 0x40 at +40 is clear the method must not
        // follow it.
        WriteGuestU32(a + 460, 0x0BADBAD0);
        WriteFloat(a + 72, s.p72);
        WriteGuestU32(a + 132, s.sequence);
        WriteGuestU32(a + 296, 0);
        SetV3(a + 620, s.location);
        WriteWords(a + 632, {static_cast<uint32_t>(s.actor_rot[0]), static_cast<uint32_t>(s.actor_rot[1]),
                             static_cast<uint32_t>(s.actor_rot[2])});
        WriteFloat(a + 824, s.draw_scale);
        SetV3(a + 840, s.loc_offset);
        // The two values differ in bit 0x10 alone, so testing another bit of this byte gives the
        // same answer for both and fails in one of the cases.
        WriteGuestU8(a + 916, s.scale_flag ? 0xFF : 0xEF);
        return a;
    }

    // Calls the method; returns what it wrote (the count, the buffer).
    uint32_t count_word = 0, buffer = 0;
    void Run(const Scene& s, int32_t requested, uint32_t stride) {
        count_word = AllocData(8);
        WriteGuestU32(count_word, static_cast<uint32_t>(requested));
        // One vertex more than requested, so that a write past the last vertex lands in the buffer
        // and is found. A negative request counts as 0.
        const uint32_t n = std::max<int32_t>(requested, 0) + 1;
        buffer = AllocData(stride * n + 16);
        for (uint32_t i = 0; i < stride * n + 16; ++i) WriteGuestU8(buffer + i, static_cast<uint8_t>(0x5A + i));
        std::array<uint32_t, 12> f;
        std::memcpy(f.data(), &s.argument, 48);
        // Sixteen words: buffer, stride, the twelve of the frame passed by value, the actor and
        // the pointer to the count.
        CallThiscall(kSkin, mesh, {buffer, stride, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11],
                                   actor, count_word});
        // The arguments on the stack are the caller's: the method leaves them.
        const std::vector<uint32_t> args = ReadWords(ctx.esp - 64, 16);
        EXPECT_EQ(std::vector<uint32_t>(args.begin() + 2, args.begin() + 14), std::vector<uint32_t>(f.begin(), f.end()));
        EXPECT_EQ((std::vector<uint32_t>{args[0], args[1], args[14], args[15]}),
                  (std::vector<uint32_t>{buffer, stride, actor, count_word}));
    }
};

// ---- the model of the method ----
struct PoseRecord {
    bool exists = false;
    uint32_t anim = 0, tween_seq = 0;
    float rate = 0;
    int32_t valid = 0;
    std::vector<int32_t> map;
    std::vector<V3> pos;
    std::vector<V4> quat;
};
struct Expected {
    std::vector<V3> vertices, joints;
    std::vector<uint32_t> parents;
    std::vector<uint8_t> influences;
    bool attach = false;
    Frame attach_frame{};
    int32_t m = 0;
};

// How often each path of the model ran, so the random cases are known to reach them all.
struct Paths {
    int held_end = 0, wrap = 0, equal_times = 0, single_key = 0, interpolated = 0, tween_kept = 0, tween_reset = 0,
        untracked = 0, cached = 0, reference = 0;
};
// One set of counters for the whole process. The tests of single paths therefore compare with the
// value before the call and not with a fixed number.
Paths paths;

// Computes every result of one call and changes `rec` as the method should change its record. It
// follows the method's stages: frame, animation pose, chaining to parents, joints, influence
// counts, skinning and attachment frame. A value is rounded to float exactly where the method
// stores one.
Expected Model(const Scene& s, const SkinConstants& kc, const Frame& identity, PoseRecord& rec, uint32_t rec_garbage12,
               uint32_t anim_address, bool influences_empty, int32_t requested) {
    Expected e;
    const uint32_t n = static_cast<uint32_t>(s.bones.size());
    if (!rec.exists) {
        // Creation clears the animation pointer, the rate and the valid flag. The sequence of the
        // tween keeps the garbage of the fresh memory, which does no harm because the rate test
        // fails until a tween has set both.
        rec = PoseRecord{true, 0, rec_garbage12, 0, 0, std::vector<int32_t>(n, 0), std::vector<V3>(n), std::vector<V4>(n)};
    }
    // A request of 8 for 6 vertices gives 6, while -1 stays -1 and is written back as it is.
    e.m = std::min(requested, s.vertices);
    // F.
    const float sc = s.scale_flag ? kc.c1 : s.draw_scale;
    // The y factor is negated after it has been rounded.
    const V3 scale{R(double{sc} * s.scale[0]), -R(double{sc} * s.scale[1]), R(double{sc} * s.scale[2])};
    Frame f = s.argument;
    // Location and offset are added in double and subtracted in one step with a single rounding.
    for (int c = 0; c < 3; ++c) f.o[c] = R(double{f.o[c]} - (double{s.location[c]} + s.loc_offset[c]));
    // Actor rotation, then mesh rotation, then scale. The scale has to come last: it divides the
    // origin that the rotations have changed.
    Rotate(f, s.actor_rot);
    Rotate(f, s.mesh_rot);
    ApplyAxis(f, scale);
    // The animation.
    const uint32_t a = s.has_anim ? anim_address : 0;
    const bool keyed = a != 0 && s.has_sequence;
    float t = 0;
    if (keyed) {
        float v = s.p72;
        if (v < kc.c0) v = kc.c0;
        else if (v >= kc.c1) v = kc.c1;
        // The clamp allows up to C1, which is above 1, so a position at that limit gives a time
        // beyond the length and ends at the held last key.
        t = R(double{v} * s.length);
    }
    // The tween needs a pose to start from, so a record that is not valid yet goes through the
    // animation pass even when the position is below C0.
    const bool tween = s.p72 < kc.c0 && rec.valid != 0;
    // The map is rebuilt only when the animation object differs from the one in the record; the
    // search by name is skipped on all other calls.
    if (a != 0 && a != rec.anim) {
        for (uint32_t i = 0; i < n; ++i) {
            rec.map[i] = -1;
            // An entry j must exist both as a track and as a name. With fewer tracks than names
            // the surplus names are not matched, so the map cannot point past the tracks.
            for (size_t j = 0; j < s.tracks.size() && j < s.pair_names.size(); ++j)
                if (s.bones[i].name == s.pair_names[j]) {
                    rec.map[i] = static_cast<int32_t>(j);
                    break;
                }
        }
        rec.anim = a;
    }
    std::vector<Frame> bf(n);
    auto transform = [](const V4& q, const V3& p) {
        auto m = QuatMatrix(q);
        // The position goes into the fourth column after the conversion, over whatever the
        // conversion put there.
        m[3] = p[0], m[7] = p[1], m[11] = p[2];
        return FromMatrix(m);
    };
    auto lerp = [](const V3& x, const V3& y, float al) {
        V3 o;
        for (int c = 0; c < 3; ++c) o[c] = R(x[c] + double{al} * (double{y[c]} - x[c]));
        return o;
    };
    // The sequence is unknown but a tween is due: the pose in the record is shown again unchanged,
    // and the record is not written.
    if (a != 0 && !keyed && tween) {
        ++paths.cached;
        for (uint32_t i = 0; i < n; ++i) bf[i] = transform(rec.quat[i], rec.pos[i]);
    } else if (keyed && tween) {
        // With a rate of 4 the stored value is about -0.258. At position -0.1 alpha is about
        // 1.0009 - 0.388 = 0.613, and it grows toward C1 as the position approaches 0.
        float alpha = R(double{kc.c1} - double{s.p72} / rec.rate);
        const double r = double{kc.c2} / s.keyed_rate;
        // A new sequence or an alpha outside [C0, C1] starts the tween over: at rate 4 a position
        // of -0.3 gives about -0.16. The comparisons are written negated so that a NaN alpha
        // counts as inside.
        if (!(rec.tween_seq == s.sequence && !(alpha < kc.c0) && !(alpha > kc.c1))) {
            rec.rate = R(r);
            rec.tween_seq = s.sequence;
            alpha = 0;
            ++paths.tween_reset;
        } else {
            ++paths.tween_kept;
        }
        for (uint32_t i = 0; i < n; ++i) {
            const int32_t j = rec.map[i];
            if (j < 0) {
                // A bone without a track keeps the cached pose during a tween, whereas the
                // animation pass gives it the reference pose.
                bf[i] = transform(rec.quat[i], rec.pos[i]);
                continue;
            }
            const Track& tr = s.tracks[j];
            V4 q0 = tr.rot[0];
            // The key is flipped toward the cached orientation before blending, because q and -q
            // are the same rotation and the blend should take the shorter way.
            FlipToNearest(q0, rec.quat[i]);
            const V4 q = Normalized(Slerp(rec.quat[i], q0, alpha));
            const V3 p = lerp(rec.pos[i], tr.pos[0], alpha);
            // The blended pose replaces the cached one, so the next call blends on from here and
            // not from the pose where the tween began.
            rec.quat[i] = q;
            rec.pos[i] = p;
            bf[i] = transform(q, p);
        }
    } else if (keyed && !s.tracks.empty()) {
        for (uint32_t i = 0; i < n; ++i) {
            const int32_t j = rec.map[i];
            V4 q;
            V3 p;
            if (j < 0) {
                ++paths.untracked;
                // The mesh's own reference pose for a bone without a track. It is stored in the
                // record too, so a later tween finds every bone filled in.
                q = s.bones[i].q;
                p = s.bones[i].p;
            } else {
                const Track& tr = s.tracks[j];
                const int32_t c = static_cast<int32_t>(tr.times.size());
                int32_t k = -1;
                // Finds the first key after t, starting at key 1. With keys at 0.2, 0.8 and 1.4
                // and t = 1.0 it gives k = 1 and alpha 0.2 / 0.6, a third. With t = 0.1 it gives k
                // = 0 and a negative alpha, before the first key.
                for (int32_t v = 1; v < c; ++v)
                    if (t < tr.times[v]) {
                        k = v - 1;
                        break;
                    }
                // No later key, but the sequence is not over: the last key is blended toward the
                // first. With the last key at 1.4, a length of 2.5 and t = 2.0, alpha is 0.6 /
                // 1.1, about 0.55. From t = length on, k stays -1 and the last key is held.
                if (k == -1 && t < s.length) k = c - 1;
                int32_t next;
                bool wrap = false;
                float alpha = 0;
                if (k == -1) {
                    ++paths.held_end;
                    k = next = c - 1;
                } else {
                    if (k < c - 1) {
                        next = k + 1;
                    } else {
                        next = 0;
                        wrap = true;
                    }
                    // With a single key both ends are that key, so alpha has no visible effect
                    // beyond rounding.
                    if (c == 1) k = next = 0;
                    double span = wrap ? double{s.length} - tr.times[k] : double{tr.times[next]} - tr.times[k];
                    if (!wrap && span < kc.c0) span = -span;
                    // When the keys are too close together alpha stays 0 and the earlier key is
                    // used, which avoids a division by 0.
                    if (!(span <= kc.c3)) alpha = R((double{t} - tr.times[k]) / span);
                    if (c == 1) ++paths.single_key;
                    else if (wrap) ++paths.wrap;
                    else if (span <= kc.c3) ++paths.equal_times;
                    else ++paths.interpolated;
                }
                V4 qa = tr.rot[k], qb = tr.rot[next];
                // The flip is made on the wrap from the last key to the first alone; neighbouring
                // keys inside a track are blended as they are stored.
                if (wrap) FlipToNearest(qb, qa);
                q = Normalized(Slerp(qa, qb, alpha));
                // A track with one position must not be indexed with k, which counts the rotation
                // keys.
                p = tr.pos.size() > 1 ? lerp(tr.pos[k], tr.pos[next], alpha) : tr.pos[0];
            }
            rec.quat[i] = q;
            rec.pos[i] = p;
            bf[i] = transform(q, p);
        }
        // From now on a position below C0 starts a tween. The reference pose below does not set
        // this, so it is not blended from.
        rec.valid = 1;
    } else {
        ++paths.reference;
        for (uint32_t i = 0; i < n; ++i) bf[i] = transform(s.bones[i].q, s.bones[i].p);
    }
    // Goes upward in index and relies on a parent coming before its children, so that the parent's
    // frame is already complete. The first bone is not chained, and a parent index outside the
    // bones leaves the bone where it is. The unsigned comparison covers negative indexes as well.
    for (uint32_t i = 1; i < n; ++i)
        if (static_cast<uint32_t>(s.bones[i].parent) < n) bf[i] = Compose(bf[i], bf[s.bones[i].parent]);
    // The second half.
    // TP(p, G) in extended precision: rounded only where a result is stored.
    using X3 = std::array<double, 3>;
    auto minus = [](const X3& p, const V3& q) { return X3{p[0] - q[0], p[1] - q[1], p[2] - q[2]}; };
    auto wide = [](const V3& p) { return X3{p[0], p[1], p[2]}; };
    auto round3 = [](const X3& p) { return V3{R(p[0]), R(p[1]), R(p[2])}; };
    // Takes a point into the space of `g`, unrounded. The caller decides when to round.
    auto intox = [&](const X3& p, const Frame& g) {
        const X3 d = minus(p, g.o);
        auto dot = [&](const V3& a) { return d[0] * a[0] + d[1] * a[1] + d[2] * a[2]; };
        return X3{dot(g.x), dot(g.y), dot(g.z)};
    };
    for (uint32_t i = 0; i < n; ++i) {
        e.parents.push_back(static_cast<uint32_t>(s.bones[i].parent));
        // The mesh offset is subtracted from each joint before the transformation. The vertices
        // below use a shifted frame instead, which is the same mathematically but rounds
        // differently.
        e.joints.push_back(round3(intox(minus(wide(bf[i].o), s.mo), f)));
    }
    if (influences_empty) {
        std::vector<uint32_t> counter(s.vertices, 0);
        // Counts over every run, even one beyond the last bone, while the skinning below stops at
        // the bone count. The limit for vertices is the mesh's full number and not the clamped
        // request, because the array is made once and serves later calls.
        for (const auto& run : s.runs)
            for (uint32_t k = run.first; k < uint32_t{run.first} + run.second && k < s.pairs.size(); ++k)
                if (s.pairs[k].first < s.vertices && static_cast<float>(s.pairs[k].second) != kc.c0) ++counter[s.pairs[k].first];
        // The counts are kept in bytes, so 294 influences are stored as 255 and not as 38.
        for (uint32_t c : counter) e.influences.push_back(static_cast<uint8_t>(std::min<uint32_t>(c, 255)));
    }
    std::vector<V3> acc(std::max(e.m, 0), V3{0, 0, 0});
    for (size_t b = 0; b < s.runs.size() && b < n; ++b)
        for (uint32_t k = s.runs[b].first; k < uint32_t{s.runs[b].first} + s.runs[b].second && k < s.pairs.size(); ++k) {
            const uint32_t v = s.pairs[k].first;
            // Skips vertices beyond the clamped count. With a negative count this skips every
            // pair, and the accumulator is empty.
            if (static_cast<int32_t>(v) >= e.m) continue;
            const double w = double{kc.c4} * static_cast<float>(s.pairs[k].second);
            const Frame& bb = bf[b];
            const V3& q = s.offsets[k];
            const X3 p{bb.o[0] + Dot(q, bb.x), bb.o[1] + Dot(q, bb.y), bb.o[2] + Dot(q, bb.z)};
            // The sum is rounded to float after every influence, so the order of runs and pairs is
            // part of the result.
            for (int c = 0; c < 3; ++c) acc[v][c] = R(acc[v][c] + w * p[c]);
        }
    Frame f2 = f;
    // Shifts the origin once, so the loop over the vertices needs no subtraction of its own.
    for (int c = 0; c < 3; ++c) f2.o[c] = R(double{f2.o[c]} + s.mo[c]);
    for (const V3& v : acc) e.vertices.push_back(round3(intox(wide(v), f2)));
    if (s.attach >= 0 && static_cast<uint32_t>(s.attach) < n) {
        e.attach = true;
        const Frame t2 = Compose(s.attach_frame, bf[s.attach]);
        const double c = kc.c0;
        const X3 o = intox(minus(wide(t2.o), s.mo), f);
        const V3 &x = t2.x, &y = t2.y, &z = t2.z;
        // The point (1, C0, C0) of the attachment frame taken into the mesh's space; `p3` is the
        // point (C0, C0, 1). Their directions from the origin give the new axes.
        const X3 p1{t2.o[0] + (x[0] + c * (double{x[2]} + x[1])), t2.o[1] + (y[0] + c * (double{y[2]} + y[1])),
                    t2.o[2] + (z[0] + c * (double{z[2]} + z[1]))};
        const X3 p3{t2.o[0] + (x[2] + c * (double{x[1]} + x[0])), t2.o[1] + (y[2] + c * (double{y[1]} + y[0])),
                    t2.o[2] + (z[2] + c * (double{z[1]} + z[0]))};
        ImageConstants k;
        k.unit = kc.c1;
        auto less = [](const X3& a, const X3& b) { return X3{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; };
        // This difference is rounded before it is normalised, while `d3` stays wide until the
        // cross product.
        const V3 n1 = LengthNormalize(round3(less(intox(minus(p1, s.mo), f), o)), k);
        const X3 d3 = less(intox(minus(p3, s.mo), f), o);
        const V3 n1xd3{R(n1[1] * d3[2] - n1[2] * d3[1]), R(n1[2] * d3[0] - n1[0] * d3[2]), R(n1[0] * d3[1] - n1[1] * d3[0])};
        const V3 n2 = LengthNormalize(n1xd3, k);
        // The second vector is perpendicular to both directions, and the third axis comes from the
        // first two. The axes are therefore perpendicular even when the attachment frame's own
        // were not.
        const Frame g{round3(o), n1, {-n2[0], -n2[1], -n2[2]}, CrossOf(n1, n2)};
        e.attach_frame = TransformBy(identity, g);
    }
    return e;
}

// ---- random scenes ----
struct Random {
    std::mt19937 rng;
    explicit Random(uint32_t seed) : rng(seed) {}
    // A float with a full mantissa in about [-range, range].
    float Value(float range = 2.0f) {
        const float v = std::uniform_real_distribution<float>(-range, range)(rng);
        // Setting the lowest bit fills the mantissa, so products are inexact and a rounding in the
        // wrong place becomes visible. It also excludes 0.
        return std::bit_cast<float>(std::bit_cast<uint32_t>(v) | 0x00000001u);
    }
    V3 Vec(float range = 2.0f) { return {Value(range), Value(range), Value(range)}; }
    V4 Quat() { return {Value(1), Value(1), Value(1), Value(1)}; }
    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    Frame AFrame() { return {Vec(5), Vec(1), Vec(1), Vec(1)}; }
};

Scene RandomScene(Random& r) {
    Scene s;
    // The first bone's parent is no valid index: chaining must leave it alone, yet the parents
    // array has to contain it. Values in braces are evaluated from left to right, so the draws
    // come in a fixed order.
    s.bones = {{0x4201, r.Quat(), r.Vec(), 0x11111111}, {0x4202, r.Quat(), r.Vec(), 0}, {0x4203, r.Quat(), r.Vec(), r.Int(0, 1)}};
    // Pair 0 names bone 2, pair 1 bone 0, pair 2 nobody: bone 1 has no track.
    s.pair_names = {0x4203, 0x4201, 0x4299};
    s.length = 2.5f + r.Value(0.25f);
    for (int j = 0; j < 3; ++j) {
        Track t;
        const int keys = r.Int(1, 4);
        float at = 0;
        for (int k = 0; k < keys; ++k) {
            t.rot.push_back(r.Quat());
            at += std::abs(r.Value(0.6f));
            t.times.push_back(k == 0 ? std::abs(r.Value(0.2f)) : at);
        }
        // The first time is drawn separately and may be later than the second, but the key search
        // needs ascending times.
        std::sort(t.times.begin(), t.times.end());
        if (keys > 1 && r.Int(0, 2) == 0) t.times[0] = t.times[1];  // two keys at one time
        // Half of the tracks get a single position, the rest one per key.
        const int positions = r.Int(0, 1) ? 1 : keys;
        for (int k = 0; k < positions; ++k) t.pos.push_back(r.Vec());
        s.tracks.push_back(t);
    }
    s.keyed_rate = r.Int(1, 12);  // before its sign: the operands of * have no order
    s.keyed_rate *= r.Int(0, 3) ? 1 : -1;
    s.vertices = 6;
    s.runs = {{0, 3}, {3, 2}, {5, 4}};
    for (int k = 0; k < 9; ++k) {
        // Vertices 6 and 7 do not exist in a mesh of six, so some pairs have to be skipped both in
        // skinning and in counting.
        s.pairs.push_back({static_cast<uint16_t>(r.Int(0, 7)), static_cast<uint16_t>(r.Int(0, 0xFFFF))});
        s.offsets.push_back(r.Vec());
    }
    s.attach = r.Int(-1, 2);
    // Between 0.5 and 1.5 and therefore not 0, because the fake scaling divides by it.
    s.scale = {1 + r.Value(0.5f), 1 + r.Value(0.5f), 1 + r.Value(0.5f)};
    s.mo = r.Vec();
    s.mesh_rot = {r.Int(-900, 900), r.Int(-900, 900), r.Int(-900, 900)};
    s.actor_rot = {r.Int(-900, 900), r.Int(-900, 900), r.Int(-900, 900)};
    s.attach_frame = r.AFrame();
    s.argument = r.AFrame();
    s.location = r.Vec(3);
    s.loc_offset = r.Vec(1);
    s.draw_scale = 1 + r.Value(0.5f);
    // From about -0.15 to 1.25, so positions below C0 and above C1 both occur.
    s.p72 = r.Value(0.7f) + 0.55f;
    s.scale_flag = static_cast<uint8_t>(r.Int(0, 1));
    return s;
}

class SkinModelTest : public SkinTest {
protected:
    Frame Identity() { return GetFrame(0x2c51a8); }
    // A new index for each scene gives each actor a new cache id and thus a fresh pose record.
    uint32_t next_index = 0x100;
    // One call on the scene's actor against the model; the record carried between calls.
    void Check(const Scene& s, PoseRecord& rec, int32_t requested, uint32_t stride, const char* what) {
        SCOPED_TRACE(what);
        // Must be read before the call, which fills the array.
        const bool influences_empty = ReadGuestU32(mesh + 652) == 0 && s.build != 0;
        // The same computation as in the method: index 0x100 gives 0x10034.
        const uint32_t id = (ReadGuestU32(actor + 4) << 8) + 0x34;
        const bool existed = cache.count(id) != 0;
        const uint32_t garbage12 = 0xCA00000C;
        const Expected e = Model(s, kc, Identity(), rec, garbage12, anim, influences_empty, requested);
        const uint32_t creates_before = creates;
        const std::vector<uint8_t> attach_before = [&] {
            std::vector<uint8_t> b(48);
            std::memcpy(b.data(), GuestPtr(mesh + 668), 48);
            return b;
        }();
        destroyed.clear();
        destroyed_counts.clear();
        calls.clear();
        Run(s, requested, stride);
        EXPECT_EQ(creates - creates_before, existed ? 0u : 1u);
        const auto [record, item] = cache.at(id);
        EXPECT_EQ(ReadGuestU32(item + 16), 0x00000ABCu) << "the cost word as before the lock";
        EXPECT_EQ(S32(ReadGuestU32(count_word)), e.m);
        for (int32_t i = 0; i < std::max(e.m, 0); ++i) {
            const uint32_t at = buffer + stride * static_cast<uint32_t>(i);
            EXPECT_TRUE(SameBits(GetV3(at), e.vertices[i])) << "vertex " << i;
            // With stride 20 the eight bytes behind each position belong to the caller and must
            // keep their pattern.
            for (uint32_t g = 12; g < stride; ++g) EXPECT_EQ(ReadGuestU8(at + g), static_cast<uint8_t>(0x5A + (at + g - buffer)));
        }
        // Nothing written past the last vertex.
        const uint32_t end = buffer + stride * static_cast<uint32_t>(std::max(e.m, 0));
        EXPECT_EQ(ReadGuestU8(end), static_cast<uint8_t>(0x5A + (end - buffer)));
        // The record.
        EXPECT_EQ(ReadGuestU32(record + 4), rec.anim);
        EXPECT_EQ(ReadGuestU32(record + 8), Bits(rec.rate));
        EXPECT_EQ(ReadGuestU32(record + 12), rec.tween_seq);
        EXPECT_EQ(S32(ReadGuestU32(record + 20)), rec.valid);
        const uint32_t n = static_cast<uint32_t>(s.bones.size());
        // Addresses of the map, the positions and the orientations inside the record itself. For
        // three bones they are at +36, +48 and +84.
        EXPECT_EQ(ReadWords(record + 24, 3), (std::vector<uint32_t>{record + 36, record + 36 + 4 * n, record + 36 + 16 * n}));
        for (uint32_t i = 0; i < n; ++i) {
            // Without an animation the map has not been written and still holds the garbage of the
            // fresh record, so it is compared only once there is one.
            if (rec.anim) EXPECT_EQ(S32(ReadGuestU32(record + 36 + 4 * i)), rec.map[i]) << i;
            if (rec.valid) {
                EXPECT_TRUE(SameBits(GetV3(record + 36 + 4 * n + 12 * i), rec.pos[i])) << "cached position " << i;
                EXPECT_EQ(ReadWords(record + 36 + 16 * n + 16 * i, 4),
                          (std::vector<uint32_t>{Bits(rec.quat[i][0]), Bits(rec.quat[i][1]), Bits(rec.quat[i][2]), Bits(rec.quat[i][3])}))
                    << "cached orientation " << i;
            }
        }
        // Joints and parents.
        if (s.refresh) {
            ASSERT_EQ(ReadGuestU32(mesh + 628), n);
            ASSERT_EQ(ReadGuestU32(mesh + 640), n);
            for (uint32_t i = 0; i < n; ++i) {
                EXPECT_TRUE(SameBits(GetV3(ReadGuestU32(mesh + 624) + 12 * i), e.joints[i])) << "joint " << i;
                EXPECT_EQ(ReadGuestU32(ReadGuestU32(mesh + 636) + 4 * i), e.parents[i]);
            }
        }
        if (influences_empty) {
            ASSERT_EQ(ReadGuestU32(mesh + 652), static_cast<uint32_t>(s.vertices));
            for (int32_t v = 0; v < s.vertices; ++v)
                EXPECT_EQ(ReadGuestU8(ReadGuestU32(mesh + 648) + static_cast<uint32_t>(v)), e.influences[v]) << "count " << v;
        }
        if (e.attach) {
            const Frame got = GetFrame(mesh + 668);
            EXPECT_TRUE(SameBits(got.o, e.attach_frame.o) && SameBits(got.x, e.attach_frame.x) &&
                        SameBits(got.y, e.attach_frame.y) && SameBits(got.z, e.attach_frame.z))
                << "attachment frame";
        } else {
            EXPECT_EQ(std::memcmp(GuestPtr(mesh + 668), attach_before.data(), 48), 0) << "+668 untouched";
        }
        // The local arrays go at the end: the accumulator, then the bone frames.
        ASSERT_GE(destroyed.size(), 2u);
        // The two local arrays are released in the reverse order of their creation, as the last
        // two releases of the call.
        EXPECT_EQ(destroyed[destroyed.size() - 2][0], kDestroy12);
        // The accumulator holds the vertices produced (none for a negative count), the bone
        // frames one per bone.
        EXPECT_EQ(destroyed_counts[destroyed.size() - 2], static_cast<uint32_t>(std::max(e.m, 0)));
        EXPECT_EQ(destroyed_counts.back(), n);
        EXPECT_EQ(destroyed.back()[0], kDestroy48);
        EXPECT_EQ(shears.back(), (std::vector<uint32_t>{0, 0}));
        // Calls return inside the routine; those made after the output loop (the attachment
        // frame and the exit) return after its entry 0xfae4e, the others before it.
        size_t composes_after = 0;
        for (const Call& c : calls) {
            EXPECT_GT(c.return_address, kSkin);
            EXPECT_LT(c.return_address, 0xfb467u);
            const bool after = c.callee == kTransformBy || c.callee == kDestroy12 || c.callee == kDestroy48 ||
                               c.callee == kLengthNormalize;
            // Composing happens on both sides of the loop, for the chaining and once for the
            // attachment frame, so these calls are counted instead of being assigned to one side.
            if (c.callee == kCompose) composes_after += c.return_address > kSkinOutputLoop;
            else EXPECT_EQ(c.return_address > kSkinOutputLoop, after) << std::hex << c.callee << " " << c.return_address;
        }
        EXPECT_EQ(composes_after, e.attach ? 1u : 0u);
    }
    void Build(const Scene& s) {
        // The order matters: the mesh stores the animation object's address.
        anim = BuildAnim(s);
        mesh = BuildMesh(s);
        actor = BuildActor(s, next_index++);
    }
};

// Random scenes, each called three times on one actor: the record created (no tween), then
// a later animation pass, then a tween (sequence position below C0) toward the first keys.
TEST_F(SkinModelTest, RandomScenesAgainstTheModel) {
    Random r(0x5C1A);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        Scene s = RandomScene(r);
        Build(s);
        PoseRecord rec;
        const uint32_t stride = r.Int(0, 1) ? 12 : 20;
        Check(s, rec, r.Int(-1, 8), stride, "first call");
        // A fresh record is not valid, so the first call runs the animation pass even at a
        // position below C0, and the pass must leave a valid pose for the tween.
        EXPECT_EQ(rec.valid, 1);
        s.p72 = r.Value(0.7f) + 0.55f;
        WriteFloat(actor + 72, s.p72);
        Check(s, rec, r.Int(0, 8), stride, "second call");
        // Below 0 and thus below C0. The scene and the actor are changed together so that model
        // and method see the same position.
        s.p72 = -std::abs(r.Value(0.5f));
        WriteFloat(actor + 72, s.p72);
        Check(s, rec, 6, stride, "tween");
        // The same sequence again: the tween rate stays when alpha is within [C0, C1].
        Check(s, rec, 6, stride, "tween again");
        // Stops at the first round that fails, since its seed and number are enough to repeat it.
        if (testing::Test::HasFailure()) break;
    }
    // Proves that the draws reached these paths often enough. The cached and the reference pose do
    // not occur here and have a test of their own.
    for (int count : {paths.held_end, paths.wrap, paths.equal_times, paths.single_key, paths.interpolated,
                      paths.tween_kept, paths.tween_reset, paths.untracked})
        EXPECT_GT(count, 10) << paths.held_end << " " << paths.wrap << " " << paths.equal_times << " " << paths.single_key
                             << " " << paths.interpolated << " " << paths.tween_kept << " " << paths.tween_reset << " "
                             << paths.untracked;
}

// The rows the random scenes do not reach: a bone that is its own parent (the assertion of
// line 540 returns and the chaining goes on), no animation object (the reference pose), a
// sequence without a keyed record while a tween is due (the cached pose), a group without
// tracks (the reference pose, the record not made valid), the pose taken from the owner,
// and the actor's own when the owner's bit is set without an owner.
TEST_F(SkinModelTest, EdgeRows) {
    Random r(0xED6E);
    {
        SCOPED_TRACE("parent is itself");
        Scene s = RandomScene(r);
        // The bone is composed with its own unfinished frame, and the model does the same.
        s.bones[2].parent = 2;
        Build(s);
        PoseRecord rec;
        asserts.clear();
        Check(s, rec, 6, 12, "self parent");
        ASSERT_EQ(asserts.size(), 1u);
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x252c68, 0x252c74, 540}));
    }
    {
        Scene s = RandomScene(r);
        s.has_anim = false;
        Build(s);
        PoseRecord rec;
        const int before = paths.reference;
        Check(s, rec, 6, 20, "no animation");
        EXPECT_EQ(paths.reference, before + 1);
        // With no default animation in the mesh there is nothing to take over, so the actor's
        // pointer stays 0.
        EXPECT_EQ(ReadGuestU32(actor + 296), 0u);
        EXPECT_EQ(rec.valid, 0);
    }
    {
        Scene s = RandomScene(r);
        Build(s);
        PoseRecord rec;
        Check(s, rec, 6, 12, "valid first");
        EXPECT_EQ(ReadGuestU32(actor + 296), anim) << "the mesh's default animation";
        s.has_sequence = false;
        // Matches neither keyed record of the object already built, so the lookup fails although
        // the animation and a valid cached pose are there.
        WriteGuestU32(actor + 132, s.sequence ^ 0x77);
        s.p72 = -0.03125f * 1.1f;
        WriteFloat(actor + 72, s.p72);
        const int before = paths.cached;
        Check(s, rec, 6, 12, "cached pose");
        EXPECT_EQ(paths.cached, before + 1);
    }
    {
        Scene s = RandomScene(r);
        // Cleared before building, so the guest group has no tracks either. The sequence is still
        // found by name; it is the missing tracks that lead to the reference pose.
        s.tracks.clear();
        Build(s);
        PoseRecord rec;
        const int before = paths.reference;
        Check(s, rec, 6, 12, "no tracks");
        EXPECT_EQ(paths.reference, before + 1);
        EXPECT_EQ(rec.valid, 0);
    }
    {
        SCOPED_TRACE("the owner's pose");
        Scene s = RandomScene(r);
        Build(s);
        const uint32_t owner = BuildActor(s, 0x999);
        // Sets the owner's bit. The owner is built from the same scene, so the model's values are
        // the owner's, while the record is still looked up under the actor's own index.
        WriteGuestU8(actor + 40, 0x40);
        WriteGuestU32(actor + 460, owner);
        // The actor's own pose fields differ; the model reads the owner's.
        WriteFloat(actor + 72, 0.875f);
        WriteGuestU32(actor + 132, 0x5E0099);
        WriteGuestU8(actor + 916, s.scale_flag ? 0xEF : 0xFF);
        PoseRecord rec;
        Check(s, rec, 6, 12, "owner");
        // The default animation is stored in the object whose pose is used, and the actor's own
        // pointer stays 0.
        EXPECT_EQ(ReadGuestU32(owner + 296), anim);
        EXPECT_EQ(ReadGuestU32(actor + 296), 0u);
    }
    {
        SCOPED_TRACE("the owner's bit without an owner: its own pose");
        Scene s = RandomScene(r);
        Build(s);
        WriteGuestU8(actor + 40, 0x7F);
        WriteGuestU32(actor + 460, 0);
        PoseRecord rec;
        Check(s, rec, 6, 12, "no owner");
        EXPECT_EQ(ReadGuestU32(actor + 296), anim);
    }
}

// Influence counts: a weight equal to C0 (here an integer) is skinned but not counted; counts
// saturate at 255; vertex indices at or beyond +272 are not counted; the array is built once.
TEST_F(SkinModelTest, InfluenceCountsSaturateAndSkipWeightC0) {
    // Raising C0 also puts every position below it: the first call holds the last keys, and the
    // second becomes a tween. The model uses the same constant, so the comparison still holds.
    kc.c0 = 7.0f;
    WriteFloat(0x22a038, kc.c0);
    Random r(0x1F1F);
    Scene s = RandomScene(r);
    s.attach = -1;
    s.runs = {{0, 300}, {300, 4}, {304, 1}};
    s.pairs.clear();
    s.offsets.clear();
    for (int k = 0; k < 304; ++k) {
        const uint16_t v = k < 300 ? 1 : static_cast<uint16_t>(k - 298);  // 2, 3, 4, 5
        // Of the 300 pairs for vertex 1, six (k = 0, 50, ... 250) have weight 7 and are not
        // counted. The remaining 294 are still more than a byte can hold.
        s.pairs.push_back({v, static_cast<uint16_t>(k % 50 == 0 ? 7 : 100 + k)});
        s.offsets.push_back(r.Vec());
    }
    s.pairs[301].second = 7;
    s.pairs.push_back({6, 9}), s.offsets.push_back(r.Vec());  // beyond the vertices: not counted
    Build(s);
    PoseRecord rec;
    Check(s, rec, 6, 12, "counts");
    EXPECT_EQ(ReadGuestU8(ReadGuestU32(mesh + 648) + 1), 255);
    EXPECT_EQ(ReadGuestU8(ReadGuestU32(mesh + 648) + 3), 0);  // its one weight equals C0
    // Built once: a second call leaves it.
    WriteGuestU8(ReadGuestU32(mesh + 648) + 2, 0x42);
    Check(s, rec, 6, 12, "counts kept");
    EXPECT_EQ(ReadGuestU8(ReadGuestU32(mesh + 648) + 2), 0x42);
}

// Data outside the mesh's arrays is not read: a run past the pairs, a run past the bones
// (counted, not skinned), an attachment bone equal to the bone count (no frame).
TEST_F(SkinModelTest, DataOutsideTheArraysIsSkipped) {
    Random r(0x0B0B);
    Scene s = RandomScene(r);
    // Of the run {6, 20} just pairs 6 to 8 exist. The fourth run has no bone: it adds to the
    // influence counts but moves no vertex.
    s.runs = {{0, 3}, {6, 20}, {2, 4}, {0, 9}};
    s.attach = 3;
    s.bones[2].parent = 7;  // left unchained
    Build(s);
    PoseRecord rec;
    Check(s, rec, 8, 20, "outside");
}

// 0xfae4e: the byte at eax gains al, then the output loop runs from the index in ebx with
// the out pointer in edi, writes the count and leaves through the routine's exit.
TEST_F(SkinModelTest, OutputLoopEntry) {
    using namespace guest;
    const uint32_t out = AllocData(64), count = AllocData(4), item = AllocData(20), byte = AllocData(4);
    for (uint32_t i = 0; i < 64; ++i) WriteGuestU8(out + i, 0x33);
    // Two locks in the top byte. The exit gives back exactly one, leaving 0x1000ABC.
    WriteWords(item, {0, 0, 0, 0, 0x2000ABC});
    WriteGuestU32(byte, 0x000000F0);
    const uint32_t mesh_object = AllocData(720);
    // No attachment bone, so the part between the loop and the exit is skipped.
    WriteGuestU32(mesh_object + 564, 0xFFFFFFFF);
    const uint32_t accum = AllocData(40);
    const std::vector<V3> points = {{1.5f, -2.25f, 0.125f}, {0.3f, 0.7f, -0.9f}, {-4.1f, 2.2f, 1.3f}};
    for (uint32_t i = 0; i < 3; ++i) SetV3(accum + 12 * i, points[i]);
    const Frame f2{{0.1f, 0.2f, 0.3f}, {0.9f, 0.1f, -0.2f}, {0.05f, 0.8f, 0.3f}, {-0.3f, 0.2f, 0.7f}};
    std::array<uint32_t, 12> fw{};
    PrepareCall({out, 16, fw[0], fw[1], fw[2], fw[3], fw[4], fw[5], fw[6], fw[7], fw[8], fw[9], fw[10], fw[11], 0x0AC70000,
                 count});
    const uint32_t esp_at_entry = ctx.esp;
    const uint32_t saved[3] = {ctx.ebx, ctx.esi, ctx.edi};
    const uint32_t saved_ebp = ctx.ebp;
    const uint32_t chain = ReadGuestU32(kpcr);
    // Builds by hand the stack frame that the code at this entry expects from the start of the
    // method. The locals below are at fixed distances from ebp.
    GuardFrameEnter(&ctx, 0x1a3428, 0x1f4);
    SetTryState(&ctx, 0);
    // The bone frames are registered first and the accumulator second, so the accumulator is
    // innermost and is released first, as in a full call.
    HostUnwindActionEnter(&ctx, 0xf9500, ctx.ebp - 0x1c);
    HostUnwindActionEnter(&ctx, 0x58f60, ctx.ebp - 0x28);
    WriteWords(ctx.ebp - 0x28, {accum, 3, 3});
    SetFrame(ctx.ebp - 0x94, f2);
    WriteGuestU32(ctx.ebp - 0x1bc, 3);   // m
    WriteGuestU32(ctx.ebp - 0x128, item);
    WriteGuestU32(ctx.ebp - 0x1f0, 0xDEADBEEF);  // the record: not read here
    WriteGuestU32(ctx.ebp - 0x1f4, 3);   // bone count
    ctx.esi = mesh_object;
    // Index 1 together with out + 4: the first position goes to out + 4 and, with stride 16, the
    // next to out + 20. Vertex 0 is not produced again.
    ctx.edi = out + 4;
    ctx.ebx = 1;
    ctx.eax = byte;
    LookupGuestFunction(kSkinOutputLoop)(&ctx);
    EXPECT_EQ(ReadGuestU8(byte), static_cast<uint8_t>(0xF0 + (byte & 0xFF)));  // al is the address's low byte
    auto into = [](const V3& p, const Frame& g) {
        const double d[3] = {double{p[0]} - g.o[0], double{p[1]} - g.o[1], double{p[2]} - g.o[2]};
        auto dot = [&](const V3& a) { return R(d[0] * a[0] + d[1] * a[1] + d[2] * a[2]); };
        return V3{dot(g.x), dot(g.y), dot(g.z)};
    };
    EXPECT_TRUE(SameBits(GetV3(out + 4), into(points[1], f2)));
    EXPECT_TRUE(SameBits(GetV3(out + 20), into(points[2], f2)));
    EXPECT_EQ(ReadGuestU32(out), 0x33333333u);
    EXPECT_EQ(ReadGuestU32(out + 16), 0x33333333u);
    EXPECT_EQ(ReadGuestU32(count), 3u);
    EXPECT_EQ(ReadGuestU32(item + 16), 0x1000ABCu);
    // The exit removes the return address (4 bytes) and the sixteen argument words (64), although
    // the routine was entered in the middle.
    EXPECT_EQ(ctx.esp, esp_at_entry + 4 + 64);
    EXPECT_EQ((std::vector<uint32_t>{ctx.ebx, ctx.esi, ctx.edi, ctx.ebp}),
              (std::vector<uint32_t>{saved[0], saved[1], saved[2], saved_ebp}));
    // ebp was 4 below the stack pointer at entry because the old ebp was pushed there, which gives
    // the addresses of the two arrays.
    EXPECT_EQ(destroyed, (std::vector<std::vector<uint32_t>>{{kDestroy12, esp_at_entry - 4 - 0x28},
                                                             {kDestroy48, esp_at_entry - 4 - 0x1c}}));
    EXPECT_EQ(ReadGuestU32(kpcr), chain);  // the frame's registration and the unwind actions gone
}

// An exception passing the method meets its guard frame (handler 0x1a3428, try state 0,
// the mesh kept for the name funclet) and, inside it, the host unwind actions of the local
// arrays it holds at that point, which release them.
TEST_F(SkinModelTest, AnExceptionMeetsTheGuardFrameAndReleasesTheLocalArrays) {
    struct Row {
        const char* where;
        uint32_t at;
        std::vector<uint32_t> destroyers;  // innermost first
    };
    // The fakes that throw stay in place: the later rows throw earlier in the method.
    for (const Row& row : {Row{"attachment frame", kTransformBy, {kDestroy12, kDestroy48}},
                           Row{"chaining", kCompose, {kDestroy48}}, Row{"cache lookup", kCacheGet, {}}}) {
        SCOPED_TRACE(row.where);
        Random r(0x6A6A);
        Scene s = RandomScene(r);
        // Gives every row a valid attachment bone, so the first row really reaches the call that
        // throws.
        s.attach = 1;
        Build(s);
        destroyed.clear();
        uint32_t frame_ebp = 0, state = 0xFFFF, kept_mesh = 0;
        std::vector<uint32_t> actions;
        const uint32_t chain = ReadGuestU32(kpcr);
        Fake(row.at, [&](GuestContext* c) {
            // Follows the exception registrations from the innermost outward. Unwind actions found
            // before the guard frame lie inside it, and the walk stops there, so those of outer
            // frames are not collected.
            for (uint32_t reg = ReadGuestU32(kpcr); reg != 0xFFFFFFFF; reg = ReadGuestU32(reg)) {
                const uint32_t handler = ReadGuestU32(reg + 4);
                                if (handler == kHostUnwindActionHandler) actions.push_back(ReadGuestU32(reg + 8));
                if (handler == 0x1a3428) {
                    // The registration lies 12 bytes below the frame's ebp, which makes the locals
                    // readable by their offsets.
                    frame_ebp = reg + 0xc;
                    state = ReadGuestU32(reg + 8);
                    kept_mesh = ReadGuestU32(frame_ebp - 0x1f8);
                    break;
                }
            }
            destroyed.clear();  // the counters went on the normal path
            // Runs the registered actions as an exception passing through would, before the throw
            // leaves the guest code.
            PassHostUnwindActions(c);
            throw GuestThrowReachedHost{0, 0, 0};
        });
        count_word = AllocData(8);
        WriteGuestU32(count_word, 6);
        buffer = AllocData(256);
        EXPECT_THROW(CallThiscall(kSkin, mesh, {buffer, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, actor, count_word}),
                     GuestThrowReachedHost);
        // The C++ throw skips the method's exit, which would have removed its registration.
        // Without this the next row would start with a chain that points into a frame that is
        // gone.
        WriteGuestU32(kpcr, chain);
        EXPECT_NE(frame_ebp, 0u) << "no guard frame";
        EXPECT_EQ(state, 0u);
        EXPECT_EQ(kept_mesh, mesh);
        EXPECT_EQ(actions, row.destroyers);
        std::vector<std::vector<uint32_t>> want;
        // The accumulator is at ebp - 0x28 and the bone frames at ebp - 0x1c. A throw during the
        // chaining finds just the frames, because the accumulator is made later.
        for (uint32_t d : row.destroyers) want.push_back({d, frame_ebp - (d == kDestroy48 ? 0x1cu : 0x28u)});
        EXPECT_EQ(destroyed, want);
    }
}

// The catch funclets by hand: the rethrow throws the caught value at [ebp-0x200] again from
// [ebp-0x1fc] and returns to the name funclet; the name funclet appends the method's name
// and the full name of the mesh kept at [ebp-0x1f8] (a far slot), then rethrows.
TEST_F(SkinModelTest, CatchFuncletsRethrowAndNameTheMethodAndItsMesh) {
    constexpr uint32_t kFrame = 0x03E00400;
    // Three neighbouring slots: the caught value, a marker where the copy for the rethrow goes,
    // and the mesh. The marker must be gone afterwards.
    WriteWords(kFrame - 0x200, {0x7E47B9C6, 0x5107C0DE, 0x3E0AB5C0});
    history.clear();
    const GuestThrowReachedHost t = EnterUntilThrow(0xfb467, kFrame, kFrame - 0x260);
    EXPECT_TRUE(history.empty());
    // The thrown object is the copy and not the original slot. The return address is the entry of
    // the name funclet, so the second throw is caught there.
    EXPECT_EQ(t.object, kFrame - 0x1fc);
    EXPECT_EQ(ReadGuestU32(kFrame - 0x1fc), 0x7E47B9C6u);
    EXPECT_EQ(t.throw_info, 0x26950cu);
    EXPECT_EQ(t.return_address, 0xfb484u);
    ExpectObjectNameFunclet(0xfb484, kFrame, 0x252c34, 0x3E0AB5C0, 3);
}

// A sequence time exactly at the sequence length is held at the last key (no wrap); a tween
// whose alpha is NaN (position 0 over a rate still 0) passes the range test and keeps the
// stored rate and sequence.
TEST_F(SkinModelTest, TimeAtTheLengthAndANanAlpha) {
    Random r(0x7E7E);
    Scene s = RandomScene(r);
    // C1 is above 1, so the clamp leaves this value alone. The comparison with the length is
    // strict, and an equal time counts as the end.
    s.p72 = 1.0f;  // t = 1.0 x length, exactly the length
    for (Track& t : s.tracks) {
        t.rot = {r.Quat(), r.Quat(), r.Quat()};
        t.pos = {r.Vec(), r.Vec(), r.Vec()};
        // The last key is at about 1.79 and the length is at least 2.25, so no key lies after t
        // and the choice between wrap and hold depends on the length alone.
        t.times = {0.25f * 1.1f, 0.875f * 1.1f, 1.625f * 1.1f};
    }
    Build(s);
    PoseRecord rec;
    const int held = paths.held_end;
    Check(s, rec, 6, 12, "at the length");
    EXPECT_EQ(paths.held_end, held + 2);  // the two tracked bones
    // The record made valid with rate 0 (never tweened) and the running tween's sequence
    // set to the current one by hand.
    const uint32_t record = cache.at((ReadGuestU32(actor + 4) << 8) + 0x34).first;
    // Needed because the sequence is compared before alpha: with the garbage left there, the tween
    // would start over and the NaN would not matter.
    WriteGuestU32(record + 12, s.sequence);
    rec.tween_seq = s.sequence;
    s.p72 = 0.0f;
    WriteFloat(actor + 72, s.p72);
    const int kept = paths.tween_kept;
    Check(s, rec, 6, 12, "NaN alpha");
    EXPECT_EQ(paths.tween_kept, kept + 1);
    // A restart would have stored C2 divided by the keyed rate here, which is not 0.
    EXPECT_EQ(ReadGuestU32(record + 8), 0u);
}

// The track map follows the animation object: another object (its name pairs in another
// order) rebuilds it on the next call, here a tween that reads the cached pose just behind
// the map; the same object leaves the map in the record as it is.
TEST_F(SkinModelTest, TheTrackMapFollowsTheAnimationObject) {
    Random r(0x3A3A);
    Scene s = RandomScene(r);
    std::swap(s.bones[0].name, s.bones[2].name);
    Build(s);
    PoseRecord rec;
    Check(s, rec, 6, 12, "first");
    const std::vector<int32_t> first_map = rec.map;
    // The names become 0x4299, 0x4201, 0x4203. The first bone, now named 0x4203, moves from track
    // 0 to track 2, while the last stays on track 1.
    std::reverse(s.pair_names.begin(), s.pair_names.end());
    anim = BuildAnim(s);
    // Only the actor gets the new object and the mesh still points to the old one, so this also
    // shows that the actor's own pointer comes before the mesh's default.
    WriteGuestU32(actor + 296, anim);
    s.p72 = -0.21875f * 1.1f;
    WriteFloat(actor + 72, s.p72);
    Check(s, rec, 6, 12, "another animation object");
    EXPECT_NE(rec.map, first_map);
    // The same object again: a map left in the record (every bone untracked) is used as it is.
    const uint32_t record = cache.at((ReadGuestU32(actor + 4) << 8) + 0x34).first;
    // A rebuild would put the right tracks back and move the bones, so matching results prove that
    // the altered map was used.
    for (uint32_t i = 0; i < s.bones.size(); ++i) WriteGuestU32(record + 36 + 4 * i, 0xFFFFFFFF);
    std::fill(rec.map.begin(), rec.map.end(), -1);
    Check(s, rec, 6, 12, "same object");
}

}  // namespace TW_TEST_FILE_ID
