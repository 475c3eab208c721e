// World locations on an actor's mesh: the vertex routines against their formula on random
// meshes (bit for bit, over stand-ins of the frame maths that the test evaluates the same
// way; each stand-in is asymmetric, so swapped arguments or steps change the result), the
// slot lookups' bounds and hand-offs, the triangle-slot frames, the two slot natives, the
// triangle-normal native with its guard, and the placing on another actor's slot with a
// recording level.
#include <array>
#include <cmath>
#include <cstring>
#include <random>

#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

// Entry points under test, as guest addresses. The tests reach them through CallThiscall or
// CallCdecl, so the arguments and return value cross the guest stack and registers. Addresses
// inside these routines are entered separately, with the frame and registers prepared by hand.
constexpr uint32_t kVertex = 0x7aae0, kTriangle = 0x7b070, kTableA = 0x7ceb0, kTableB = 0x7cf00,
                   kFrameLookup = 0x7caf0, kCoordsLookup = 0x7cce0, kNativeA = 0x7eab0, kNativeB = 0x7eb90,
                   kNormal = 0x7b670, kObject52DInternal = 0x7b960, kSolve = 0x7cf70;
// Guest data the tests fill themselves. The fixtures write a frame of twelve floats to kIdentity,
// a class pointer to kMeshClassGlobal, a float to kXFactor and an eight-byte double to
// kNormalThreshold. An expected value that depends on one of these must use the same number that
// was written.
constexpr uint32_t kIdentity = 0x2c51a8, kMeshClassGlobal = 0x448bac, kActor1304Global = 0x447fbc;
constexpr uint32_t kXFactor = 0x23120c, kNormalThreshold = 0x2311d8;
constexpr uint32_t kNativeTable = 0x2f5b80, kOutParam = 0x2c2ee8;

using Vec = std::array<float, 3>;
using Frame = std::array<float, 12>;

// Copies the bit pattern, so comparisons made through it are exact: 0.0f and -0.0f count as
// different, and a result one rounding step away from the expected value fails.
uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
// Marks each place where an expected value is rounded to single precision. Intermediate terms stay
// in double and are rounded once here; moving or adding a call can change the last bit and break
// the exact comparisons.
float Flt(double d) { return static_cast<float>(d); }

// The stand-ins' arithmetic, shared by the fakes and the expected values. The rotation
// scales as well as shifts, so two rotations taken in the other order differ.
Frame RotatedBy(const Frame& f, const int32_t (&r)[3]) {
    Frame out;
    // Each word depends on its own input and on one rotation component. Order shows even from
    // zero: f = 0 with rotation 4096 then 0 gives 1 and then 1.125, while 0 then 4096 gives 0 and
    // then 1.
    for (int j = 0; j < 12; ++j) out[j] = Flt(double{f[j]} * 1.125 + r[j % 3] / 4096.0);
    return out;
}
// The origin in words 0 to 2 is left alone. From word 3 on, s is applied by component rather than
// by axis: words 3, 6 and 9 take s[0], words 4, 7 and 10 take s[1], and words 5, 8 and 11 take
// s[2].
Frame ScaledBy(const Frame& f, const Vec& s) {
    Frame out = f;
    for (int j = 3; j < 12; ++j) out[j] = Flt(double{f[j]} * s[j % 3]);
    return out;
}
// Moves the point relative to the frame's origin, then takes its dot product with each of the
// three axis rows. The differences stay in double, and the brackets fix the order of the sum,
// which affects rounding. With origin (1,0,0) and X axis (1,0,0), the point (3,0,0) gets X = 2.
Vec TransformPoint(const Frame& f, const Vec& p) {
    const double d[3] = {double{p[0]} - f[0], double{p[1]} - f[1], double{p[2]} - f[2]};
    Vec r;
    for (int i = 0; i < 3; ++i)
        r[i] = Flt((d[0] * f[3 + 3 * i] + d[1] * f[4 + 3 * i]) + d[2] * f[5 + 3 * i]);
    return r;
}
// Runs the other way from TransformPoint: the row products come first and the frame's origin is
// added last, so the result is not purely a direction. With f[0] = 1, f[3] = 1 and d = (2,0,0),
// the X result is 3.
Vec TransformVector(const Frame& f, const Vec& d) {
    Vec r;
    for (int i = 0; i < 3; ++i)
        r[i] = Flt(double{f[i]} + ((double{d[0]} * f[3 + 3 * i] + double{d[1]} * f[4 + 3 * i]) + double{d[2]} * f[5 + 3 * i]));
    return r;
}

// Builds one guest actor with a mesh of eight vertex records and six bone frames, fakes the frame
// routines, and computes the expected locations from the same guest memory. A test usually calls
// Randomise, sets the words that choose a path, runs the routine, and compares it with ExpectedF
// followed by ExpectedVertex. The later fixtures add their own fakes on top, so a change to the
// layout here reaches them too.
struct MeshTest : EngineFixture {
    // The fixed seed repeats the same draws on each run, so a failing iteration can be reproduced.
    // Adding or removing a draw shifts the values that follow it within that test.
    std::mt19937 rng{145};
    uint32_t mesh_sub_class = 0, actor = 0, mesh = 0, vertices = 0, bones = 0, bone_array = 0, mesh_vtable = 0;
    // These fakes put the callee's ecx in the first member of RecordedCall. A check on
    // return_address in these tests therefore usually names the object the call was made on, not a
    // code address.
    std::vector<RecordedCall> attaches, rotations, triangle_slots, alt_calls;
    // The fakes read these switches when they are called, so a test can change a path after SetUp
    // without installing a fake again.
    uint32_t lookup_flag = 0, is_actor1304 = 0, mesh_is_object2004 = 1;
    Frame identity{};

    void SetUp() override {
        EngineFixture::SetUp();
        // Despite its name this is no unit frame. The twelve values differ and none is zero, for
        // example 0.7625 at j = 0 and -0.175 at j = 1, so a routine that assumed a unit frame or
        // mixed up words would give other results.
        for (int j = 0; j < 12; ++j) identity[j] = Flt(0.0625 * (j + 1) - 0.3 + (j % 4 == 0 ? 1 : 0));
        for (int j = 0; j < 12; ++j) WriteFloat(kIdentity + 4 * j, identity[j]);
        // object2004's class record two steps up the mesh's class chain.
        const uint32_t mesh_class = AllocData(1280), sub_class = mesh_sub_class = AllocData(1280);
        WriteWords(kMeshClassGlobal, {mesh_class});
        WriteWords(mesh_class + 40, {0});   // the root: the class chain's walk ends at 0
        // The mesh names sub_class while the global names mesh_class, so comparing the two
        // directly would not match. The match is found by following the link at +40.
        WriteWords(sub_class + 40, {mesh_class});
        mesh = AllocData(2004);
        mesh_vtable = AllocData(256);
        WriteWords(mesh, {mesh_vtable});
        WriteWords(mesh + 36, {sub_class});
        // Fakes the mesh's virtual that turns a triangle slot into three vertex indices. It reads
        // slot_vertices at call time, so a test picks the corners by setting that array. The
        // return value is a marker: the coords lookup is expected to return 1, not this number.
        WriteWords(mesh_vtable + 136, {FakeAt(Stdcall(2, [this](GuestContext* c, const auto& a) {
                       triangle_slots.push_back({c->ecx, {a[0], a[1]}});
                       WriteWords(a[1], {slot_vertices[0], slot_vertices[1], slot_vertices[2]});
                       return 0x5107u;
                   }))});
        // Eight records of 176 bytes, so valid vertex indices run from 0 to 7. The count 8 is
        // written beside the pointer at mesh + 412, and VertexEdgeCases relies on index 8 being
        // refused.
        vertices = AllocData(176 * 8);
        WriteWords(mesh + 412, {vertices, 8, 8});
        bones = AllocData(64);
        // Six bone frames of twelve floats, 48 bytes each. Bone indices written by the tests must
        // stay between 0 and 5, or the expected value would read past this block.
        bone_array = AllocData(48 * 6);
        WriteWords(bones + 44, {bone_array});
        actor = AllocData(1500);
        WriteWords(actor + 772, {mesh});
        WriteWords(actor + 780, {0});   // no second geometry object
        WriteWords(actor + 784, {0});   // no animation object: the reference pose
        WriteWords(actor + 788, {bones});
        FakeFrameMaths();
    }

    void FakeFrameMaths() {
        Fake(0x13b430, Stdcall(0, [](GuestContext* c, const auto&) { return c->ecx; }));
        // Subtracts a vector from the frame's origin and copies the nine axis words unchanged. The
        // frame is read completely before the result is written, so the output may be the same
        // memory as the input.
        Fake(0x51f50, Stdcall(2, [this](GuestContext* c, const auto& a) {
                 Frame f = ReadFrame(c->ecx);
                 const Vec v = ReadVec(a[1]);
                 for (int i = 0; i < 3; ++i) f[i] = Flt(double{f[i]} - v[i]);
                 WriteFrame(a[0], f);
                 return a[0];
             }));
        // The rotation components are read as signed integers, as RotatedBy expects, and each call
        // is recorded before the frame is written.
        Fake(0x1c7b0, Stdcall(2, [this](GuestContext* c, const auto& a) {
                 rotations.push_back({c->ecx, {a[0], a[1]}});
                 int32_t r[3];
                 for (int i = 0; i < 3; ++i) r[i] = static_cast<int32_t>(ReadGuestU32(a[1] + 4 * i));
                 WriteFrame(a[0], RotatedBy(ReadFrame(c->ecx), r));
                 return a[0];
             }));
        Fake(0x520a0, Stdcall(2, [this](GuestContext* c, const auto& a) {
                 EXPECT_EQ(ReadWords(a[1] + 12, 3), (std::vector<uint32_t>{0, 0, 0}));  // zero, no axis step
                 WriteFrame(a[0], ScaledBy(ReadFrame(c->ecx), ReadVec(a[1])));
                 return a[0];
             }));
        // The same formula as the fake at 0x1c370 under another calling convention: here frame,
        // point and output are stack arguments, while there the point is in ecx and the output
        // comes first. Both return the output pointer.
        Fake(0x1c280, Cdecl(3, [this](GuestContext*, const auto& a) {
                 WriteVec(a[2], TransformPoint(ReadFrame(a[0]), ReadVec(a[1])));
                 return a[2];
             }));
        Fake(0x1c370, Stdcall(2, [this](GuestContext* c, const auto& a) {
                 WriteVec(a[0], TransformPoint(ReadFrame(a[1]), ReadVec(c->ecx)));
                 return a[0];
             }));
        Fake(0x694e0, Stdcall(2, [this](GuestContext* c, const auto& a) {
                 WriteVec(a[0], TransformVector(ReadFrame(a[1]), ReadVec(c->ecx)));
                 return a[0];
             }));
        // Follows the vertex pointer at mesh + 412 on each call and applies no bound check itself.
        // An index that is out of range has to be refused by the routine under test before it gets
        // here.
        Fake(0xb84d0, Stdcall(2, [this](GuestContext* c, const auto& a) {
                 WriteVec(a[0], ReadVec(ReadGuestU32(c->ecx + 412) + 176 * a[1]));
                 return a[0];
             }));
        // Written without the argument helper because the call carries sixteen words: two leading
        // words, the twelve-word frame by value, the actor and a pointer. The arguments start
        // above the return address, and the callee removes both, 4 + 64 bytes; another amount
        // would leave the guest stack out of balance.
        Fake(0xb87e0, [this](GuestContext* c) {
            RecordedCall call{c->ecx, ReadWords(c->esp + 4, 16)};
            attaches.push_back(call);
            c->esp += 4 + 64;
        });
        // The answer goes through the pointer in the second argument and the return value is 0, so
        // lookup_flag reaches the routine through memory, not through eax.
        Fake(0x536b0, Cdecl(2, [this](GuestContext*, const auto& a) {
                 EXPECT_EQ(a[0], actor);
                 WriteWords(a[1], {lookup_flag});
                 return 0u;
             }));
        Fake(0x69be0, Cdecl(0, [](GuestContext*, const auto&) { return ReadGuestU32(kMeshClassGlobal); }));
        Fake(0x78760, Cdecl(0, [](GuestContext*, const auto&) { return 0xAC71304u; }));
        // Answers for two kinds of object and also checks the question: the actor must be asked
        // about the marker class from 0x78760, and any other object about the class in
        // kMeshClassGlobal. A check made against the wrong class fails here even if its answer
        // would have been right.
        Fake(0x11c60, Stdcall(1, [this](GuestContext* c, const auto& a) {
                 EXPECT_EQ(a[0], c->ecx == actor ? 0xAC71304u : ReadGuestU32(kMeshClassGlobal));
                 return c->ecx == actor ? is_actor1304 : mesh_is_object2004;
             }));
    }

    Frame ReadFrame(uint32_t a) {
        Frame f;
        for (int j = 0; j < 12; ++j) f[j] = GuestF32(a + 4 * j);
        return f;
    }
    void WriteFrame(uint32_t a, const Frame& f) {
        for (int j = 0; j < 12; ++j) WriteFloat(a + 4 * j, f[j]);
    }
    Vec ReadVec(uint32_t a) { return {GuestF32(a), GuestF32(a + 4), GuestF32(a + 8)}; }
    void WriteVec(uint32_t a, const Vec& v) {
        for (int i = 0; i < 3; ++i) WriteFloat(a + 4 * i, v[i]);
    }
    float GuestF32(uint32_t a) {
        uint32_t b = ReadGuestU32(a);
        float f;
        std::memcpy(&f, &b, 4);
        return f;
    }
    float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    // The braces matter: a braced list evaluates its draws from left to right, so x, y and z get
    // the same draws under each compiler. Function arguments would not guarantee that order.
    Vec RandomVec(float r) { return {Uniform(-r, r), Uniform(-r, r), Uniform(-r, r)}; }

    // A random actor placement, mesh origin and rotation, vertex records and bone frames.
    void Randomise() {
        WriteVec(actor + 620, RandomVec(500));
        // Rotation components run from 0 to 65535, so the shift in RotatedBy stays below 16 and is
        // of a size with the frame values instead of drowning them.
        for (int i = 0; i < 3; ++i) WriteWords(actor + 632 + 4 * i, {static_cast<uint32_t>(rng() & 0xffff)});
        WriteFloat(actor + 824, Uniform(0.25f, 3));
        // The scales are kept positive and away from zero. The negated X of the mirrored variant
        // therefore always differs from the unmirrored one.
        WriteVec(actor + 828, {Uniform(0.5f, 2), Uniform(0.5f, 2), Uniform(0.5f, 2)});
        WriteVec(actor + 840, RandomVec(40));
        WriteVec(mesh + 308, RandomVec(20));
        for (int i = 0; i < 3; ++i) WriteWords(mesh + 320 + 4 * i, {static_cast<uint32_t>(rng() & 0xffff)});
        for (uint32_t v = 0; v < 8; ++v) {
            const uint32_t r = vertices + 176 * v;
            WriteVec(r, RandomVec(60));
            // The influence count runs 0, 1, 2, 3, 4, 5, 0, 1 over the eight records, so random
            // indices also meet vertices without an influence and vertices with the full five.
            WriteWords(r + 12, {v % 6});
            // Five influences of 32 bytes after a 16-byte head fill the 176-byte record exactly. A
            // sixth would start at the next record, which VertexEdgeCases makes use of.
            for (uint32_t k = 0; k < 5; ++k) {
                const uint32_t inf = r + 16 + 32 * k;
                // The bone index is the low byte alone; the upper three bytes are filler. A
                // routine that used the whole word as index would read far outside the bone
                // frames.
                WriteWords(inf, {0xC3B2A100u | (static_cast<uint32_t>(rng() % 6))});
                // The weights are drawn independently and need not add up to 1. The formula does
                // not normalise them, and neither may the routine.
                WriteFloat(inf + 4, Uniform(0, 1));
                WriteVec(inf + 8, RandomVec(30));
            }
        }
        for (uint32_t b = 0; b < 6 * 12; ++b) WriteFloat(bone_array + 4 * b, Uniform(-2, 2));
    }

    // The formula: F, then the reference or the skinned location of vertex i.
    Frame ExpectedF(int variant) {
        const Vec loc = ReadVec(actor + 620), off = ReadVec(actor + 840);
        Vec p;
        // The sum of location and offset is rounded to float before it is subtracted from the
        // identity frame's origin. Doing both in one double expression could change the last bit.
        for (int i = 0; i < 3; ++i) p[i] = Flt(double{loc[i]} + off[i]);
        Frame f = identity;
        for (int i = 0; i < 3; ++i) f[i] = Flt(double{f[i]} - p[i]);
        int32_t ar[3], mr[3];
        for (int i = 0; i < 3; ++i) {
            ar[i] = static_cast<int32_t>(ReadGuestU32(actor + 632 + 4 * i));
            mr[i] = static_cast<int32_t>(ReadGuestU32(mesh + 320 + 4 * i));
        }
        // The actor's rotation goes first and the mesh's second; with RotatedBy the other order
        // gives another frame. Variant 1 ends after this step and keeps the unscaled axes.
        f = RotatedBy(RotatedBy(f, ar), mr);
        if (variant == 1) return f;
        const double s = GuestF32(actor + 824);
        Vec sv;
        // The overall scale times the axis scale is rounded once per axis. A scale of 2 with (0.5,
        // 1, 1.5) gives (1, 2, 3), and variant 2 then uses (-1, 2, 3).
        for (int i = 0; i < 3; ++i) sv[i] = Flt(s * GuestF32(actor + 828 + 4 * i));
        if (variant == 2) sv[0] = -sv[0];
        return ScaledBy(f, sv);
    }
    // Without skinning, the stored position minus the mesh origin goes through f. With skinning,
    // each influence's offset goes through its bone frame and the weighted results are summed. The
    // mesh origin is subtracted twice on that path, from each offset before the bone step and
    // again from the sum.
    Vec ExpectedVertex(const Frame& f, bool skinned, uint32_t i) {
        const uint32_t r = vertices + 176 * i;
        const Vec origin = ReadVec(mesh + 308);
        Vec p;
        if (!skinned) {
            const Vec v = ReadVec(r);
            for (int c = 0; c < 3; ++c) p[c] = Flt(double{v[c]} - origin[c]);
            return TransformPoint(f, p);
        }
        Vec l{0, 0, 0};
        const int32_t count = static_cast<int32_t>(ReadGuestU32(r + 12));
        // The count is signed and capped at five: zero or a negative count runs no step and leaves
        // l at zero, and a count of 6 reads the same five influences as 5.
        for (int32_t k = 0; k < std::min(count, 5); ++k) {
            const uint32_t inf = r + 16 + 32 * k;
            const Vec off = ReadVec(inf + 8);
            Vec d;
            for (int c = 0; c < 3; ++c) d[c] = Flt(double{off[c]} - origin[c]);
            Frame bone;
            const uint32_t b = bone_array + 48 * (ReadGuestU32(inf) & 0xff);
            bone = ReadFrame(b);
            const Vec t = TransformVector(bone, d);
            const double w = GuestF32(inf + 4);
            // The running sum is rounded to float after each influence, so the influences must be
            // added in stored order. Summing in double and rounding at the end could give
            // different bits.
            for (int c = 0; c < 3; ++c) l[c] = Flt(l[c] + w * t[c]);
        }
        for (int c = 0; c < 3; ++c) p[c] = Flt(double{l[c]} - origin[c]);
        return TransformPoint(f, p);
    }
    void ExpectVec(uint32_t a, const Vec& want, const char* what) {
        for (int c = 0; c < 3; ++c) EXPECT_EQ(ReadGuestU32(a + 4 * c), Bits(want[c])) << what << " " << c;
    }

    // The vertex indices that the faked triangle-slot virtual hands out. Tests set them to choose
    // corners, or to an index out of range to make one corner fail.
    uint32_t slot_vertices[3] = {0, 1, 2};

    void PushWord(uint32_t w) {
        ctx.esp -= 4;
        WriteWords(ctx.esp, {w});
    }
    // push ebp; mov ebp, esp; sub esp, locals; push ebx, esi, edi.
    void EnterFrame(uint32_t locals) {
        // Once the old ebp is saved, the first stack argument is at ebp + 8 and the locals lie
        // below ebp, which is how the tests place values for an entry inside a routine. The
        // registers are pushed last because the routine's own ending takes them back off the
        // stack.
        PushWord(ctx.ebp);
        ctx.ebp = ctx.esp;
        ctx.esp -= locals;
        PushWord(ctx.ebx);
        PushWord(ctx.esi);
        PushWord(ctx.edi);
    }
};

// Variant: 0 reference (no animation object), 1 unscaled (fallback name on an actor1304),
// 2 mirrored (otherwise with an animation object).
TEST_F(MeshTest, VertexLocationsFollowTheFormulaInEachVariant) {
    // The first row leaves both switches on without an animation object and still expects variant
    // 0, so the switches must not matter there. The last two rows turn off one switch each, which
    // shows that the unscaled variant needs both.
    struct Row {
        uint32_t animation, flag, actor1304;
        int variant;
    } rows[] = {{0, 1, 1, 0}, {0xA0170, 1, 1, 1}, {0xA0170, 1, 0, 2}, {0xA0170, 0, 1, 2}};
    for (const Row& row : rows) {
        WriteWords(actor + 784, {row.animation});
        lookup_flag = row.flag;
        is_actor1304 = row.actor1304;
        for (int n = 0; n < 60; ++n) {
            Randomise();
            attaches.clear();
            const uint32_t i = rng() % 8, out = AllocData(12);
            ASSERT_EQ(CallThiscall(kVertex, actor, {i, out}), 1u);
            const Frame f = ExpectedF(row.variant);
            ExpectVec(out, ExpectedVertex(f, row.animation != 0, i), "vertex");
            // The reference pose needs no bone update, and a skinned vertex needs exactly one. The
            // log is cleared in each round so that the count belongs to this call.
            ASSERT_EQ(attaches.size(), row.animation != 0 ? 1u : 0u);
            if (!attaches.empty()) {
                const auto& a = attaches[0].args;
                EXPECT_EQ(attaches[0].return_address, mesh);
                EXPECT_EQ(a[0], 0u);
                EXPECT_EQ(a[1], 0u);
                // The frame handed to the bone update is the same one used afterwards to place the
                // vertex, with rotation and scale already applied, so its twelve words are
                // compared with f directly.
                for (int j = 0; j < 12; ++j) EXPECT_EQ(a[2 + j], Bits(f[j])) << "F by value " << j;
                EXPECT_EQ(a[14], actor);
                EXPECT_EQ(ReadGuestU32(a[15]), 0xfffffffeu);
            }
            // The triangle routine gives the same three locations with one update.
            attaches.clear();
            const uint32_t idx = AllocData(12), out3 = AllocData(36);
            // The three indices are drawn independently and may repeat; a repeated index must give
            // the same location in both output places.
            const uint32_t is[3] = {static_cast<uint32_t>(rng() % 8), static_cast<uint32_t>(rng() % 8), static_cast<uint32_t>(rng() % 8)};
            WriteWords(idx, {is[0], is[1], is[2]});
            ASSERT_EQ(CallThiscall(kTriangle, actor, {idx, out3}), 1u);
            for (int k = 0; k < 3; ++k) ExpectVec(out3 + 12 * k, ExpectedVertex(f, row.animation != 0, is[k]), "corner");
            EXPECT_EQ(attaches.size(), row.animation != 0 ? 1u : 0u);
        }
    }
}

TEST_F(MeshTest, VertexEdgeCases) {
    Randomise();
    WriteWords(actor + 784, {0xA0170});
    lookup_flag = 0;
    // Later steps in this test change vertex records but no actor or mesh placement, so the frame
    // computed here stays valid to the end.
    const Frame f = ExpectedF(2);
    // Index = count and -1: 0, output untouched; also for one bad corner of a triangle.
    const uint32_t out = AllocData(36);
    WriteWords(out, {0x0DDBA11, 0x0DDBA12, 0x0DDBA13});
    for (uint32_t i : {8u, 0xffffffffu}) {
        EXPECT_EQ(CallThiscall(kVertex, actor, {i, out}), 0u);
        const uint32_t idx = AllocData(12);
        // The bad index stands last, behind two valid ones. As the output must keep its marks, the
        // routine may not store the first corner before it knows that all three indices are good.
        WriteWords(idx, {1, 2, i});
        EXPECT_EQ(CallThiscall(kTriangle, actor, {idx, out}), 0u);
    }
    EXPECT_EQ(ReadWords(out, 3), (std::vector<uint32_t>{0x0DDBA11, 0x0DDBA12, 0x0DDBA13}));
    // Influence count 0: L = 0.
    WriteWords(vertices + 176 * 3 + 12, {0});
    ASSERT_EQ(CallThiscall(kVertex, actor, {3, out}), 1u);
    // With L = 0 the second subtraction still happens, so the point sent through the frame is the
    // negated mesh origin and not zero.
    const Vec origin = ReadVec(mesh + 308);
    ExpectVec(out, TransformPoint(f, {-origin[0], -origin[1], -origin[2]}), "no influence");
    // Count 6 stops at five: a sixth influence would lie in the next record.
    WriteWords(vertices + 176 * 4 + 12, {6});
    // These words would be read as the sixth influence of vertex 4: low byte 0 for the bone, then
    // 2.0 as the weight and 2.0 as the first offset component. Adding it would normally move the
    // result visibly. The fourth word keeps record 5's own influence count at 5.
    WriteWords(vertices + 176 * 5, {0x40000000, 0x40000000, 0x40000000, 5});
    ASSERT_EQ(CallThiscall(kVertex, actor, {4, out}), 1u);
    WriteWords(vertices + 176 * 4 + 12, {5});
    ExpectVec(out, ExpectedVertex(f, true, 4), "six influences");
}

TEST_F(MeshTest, MissingMeshAndBoneArrayAreAssertedAndGiveZero) {
    Randomise();
    const uint32_t out = AllocData(36), idx = AllocData(12), other_class = AllocData(1280);
    WriteWords(other_class + 40, {0});   // a root class of another chain
    WriteWords(idx, {0, 1, 2});
    // The mesh counts as absent when the pointer is 0 or when its class chain never reaches the
    // expected class. An assertion is expected only if the second geometry object exists; with
    // neither object, both routines return 0 quietly.
    struct Row {
        uint32_t mesh_word, alt;
        bool other_class;
        uint32_t vertex_line, triangle_line;  // 0: no report
    } rows[] = {{0, 0xA17, false, 2221, 2304}, {1, 0xA17, true, 2221, 2304}, {0, 0, false, 0, 0}, {1, 0, true, 0, 0}};
    for (const Row& row : rows) {
        WriteWords(actor + 772, {row.mesh_word ? mesh : 0});
        WriteWords(mesh + 36, {row.other_class ? other_class : mesh_sub_class});
        WriteWords(actor + 780, {row.alt});
        asserts.clear();
        EXPECT_EQ(CallThiscall(kVertex, actor, {0, out}), 0u);
        EXPECT_EQ(CallThiscall(kTriangle, actor, {idx, out}), 0u);
        if (row.vertex_line == 0) {
            EXPECT_TRUE(asserts.empty());
        } else {
            ASSERT_EQ(asserts.size(), 2u);
            // The vertex routine is called first, so its report comes first. The third word is the
            // reported source line, which tells the two routines' otherwise equal reports apart.
            EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x2401e8, 0x23ff18, row.vertex_line}));
            EXPECT_EQ(asserts[1].args, (std::vector<uint32_t>{0x2401e8, 0x23ff18, row.triangle_line}));
        }
    }
    // A missing bone-frame array after the update: reported, 0, nothing written.
    WriteWords(actor + 772, {mesh});
    WriteWords(mesh + 36, {mesh_sub_class});
    WriteWords(actor + 780, {0});
    asserts.clear();
    // A non-zero word here selects the skinned path, the one that reads the bone frames. Without
    // it the reference pose would be used and the empty array would not be noticed.
    WriteWords(actor + 784, {0xA0170});
    WriteWords(bones + 44, {0});
    WriteWords(out, {0x0DDBA11});
    EXPECT_EQ(CallThiscall(kVertex, actor, {0, out}), 0u);
    EXPECT_EQ(CallThiscall(kTriangle, actor, {idx, out}), 0u);
    ASSERT_EQ(asserts.size(), 2u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x2401ec, 0x23ff18, 2187}));
    EXPECT_EQ(asserts[1].args, (std::vector<uint32_t>{0x2401ec, 0x23ff18, 2262}));
    EXPECT_EQ(ReadGuestU32(out), 0x0DDBA11u);
}

TEST_F(MeshTest, TriangleEntriesRunTheClassCheckAndTheAssertion) {
    Randomise();
    // 0x7b096: the link after the registration, then the class check and the rest.
    std::vector<uint32_t> links;
    Fake(0xb8360, Cdecl(0, [&](GuestContext*, const auto&) {
             links.push_back(1);
             return 0u;
         }));
    const uint32_t idx = AllocData(12), out = AllocData(36);
    WriteWords(idx, {5, 6, 7});
    PrepareCall({idx, out});
    // A wrong ecx shows that code entered at this point takes the actor from esi and the mesh from
    // edi, which are set below, and not from the incoming ecx.
    ctx.ecx = 0xBAD0ECC;
    EnterFrame(0x128);
    ctx.esi = actor;
    ctx.edi = mesh;
    LookupGuestFunction(0x7b096)(&ctx);
    EXPECT_EQ(ctx.eax, 1u);
    EXPECT_EQ(links.size(), 1u);
    // The stack pointer must be back at the top. This proves that the entered code removed the
    // locals, the saved registers, the return address and both arguments.
    EXPECT_EQ(ctx.esp, kStackTop);
    const Frame f = ExpectedF(0);
    for (int k = 0; k < 3; ++k) ExpectVec(out + 12 * k, ExpectedVertex(f, false, 5 + k), "entry");
    // 0x7b649: the assertion of line 2304 and the return of 0.
    PrepareCall({idx, out});
    EnterFrame(0x128);
    // Filled with a mark, so the 0 expected afterwards has to be set by the assertion path itself.
    ctx.eax = 0xEEEE;
    LookupGuestFunction(0x7b649)(&ctx);
    EXPECT_EQ(ctx.eax, 0u);
    EXPECT_EQ(ctx.esp, kStackTop);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x2401e8, 0x23ff18, 2304}));
}


// The slot lookups over stand-ins of the second geometry object's routines.
struct SlotTest : MeshTest {
    // For rotator_frames the twelve words of the frame are copied at the time of the call, not
    // just its address, because the frame is the caller's temporary and may be overwritten before
    // the test looks at it.
    std::vector<RecordedCall> alt_a, alt_b, alt_triangles, rotator_frames;
    Vec corners[3];
    // Both the switch and the return value of the corner fake. It is 7 rather than 1 so that a
    // test can tell a value passed through from one replaced by 1; setting it to 0 makes the
    // corner lookup fail.
    uint32_t corners_ok = 0x7;
    void SetUp() override {
        MeshTest::SetUp();
        Fake(0x62530, Stdcall(3, [this](GuestContext* c, const auto& a) {
                 alt_a.push_back({c->ecx, {a[0], a[1], a[2]}});
                 return 0xA1A1u;
             }));
        Fake(0x625c0, Stdcall(2, [this](GuestContext* c, const auto& a) {
                 alt_b.push_back({c->ecx, {a[0], a[1]}});
                 return 0xB2B2u;
             }));
        Fake(0x62460, Stdcall(6, [this](GuestContext* c, const auto& a) {
                 // The third argument is left out of the record because it is the caller's output
                 // buffer, whose address is of no interest. The remaining five words can be
                 // compared with fixed values.
                 alt_triangles.push_back({c->ecx, {a[0], a[1], a[3], a[4], a[5]}});
                 for (int k = 0; k < 3; ++k) WriteVec(a[2] + 12 * k, corners[k]);
                 return corners_ok;
             }));
        // The same limit as in Normalised. The two have to change together, or a vector between
        // the old and the new limit would be handled differently by the routine and the
        // expectation.
        WriteDouble(kNormalThreshold, 3.0e-5);
        Fake(0x2e7e0, Stdcall(1, [this](GuestContext* c, const auto& a) {
                 WriteVec(a[0], Normalised(ReadVec(c->ecx)));
                 return a[0];
             }));
        Fake(0x2ef90, Stdcall(1, [this](GuestContext* c, const auto& a) {
                 rotator_frames.push_back({c->ecx, ReadWords(c->ecx, 12)});
                 WriteWords(a[0], {0x1111, 0x2222, 0x3333});
                 return a[0];
             }));
        Randomise();
    }
    // The limit applies to the squared length. A vector of length 0.005 has 2.5e-5 and becomes
    // zero, while one of length 0.006 has 3.6e-5 and is scaled to unit length. This is also what
    // keeps coincident corners from dividing by zero.
    Vec Normalised(const Vec& v) {
        const double len2 = double{v[0]} * v[0] + double{v[1]} * v[1] + double{v[2]} * v[2];
        if (len2 < 3.0e-5) return {0, 0, 0};
        const double len = std::sqrt(len2);
        return {Flt(v[0] / len), Flt(v[1] / len), Flt(v[2] / len)};
    }
    static Vec Sub(const Vec& a, const Vec& b) {
        return {Flt(double{a[0]} - b[0]), Flt(double{a[1]} - b[1]), Flt(double{a[2]} - b[2])};
    }
    // The frame lookup's axes: X from the second corner to the first, Y normalised.
    Frame ExpectedRotatorFrame() {
        // The first edge is normalised but the second is not; the cross product is normalised
        // afterwards instead. For corners (1,0,0), (0,0,0) and (1,1,0) the axes come out as X =
        // (1,0,0), Y = (0,0,1) and Z = (0,1,0).
        const Vec a = Normalised(Sub(corners[0], corners[1])), e = Sub(corners[2], corners[0]);
        const Vec x = {Flt(double{a[1]} * e[2] - double{a[2]} * e[1]), Flt(double{a[2]} * e[0] - double{a[0]} * e[2]),
                       Flt(double{a[0]} * e[1] - double{a[1]} * e[0])};
        const Vec b = Normalised(x);
        const Vec c = {Flt(double{a[2]} * b[1] - double{a[1]} * b[2]), Flt(double{a[0]} * b[2] - double{b[0]} * a[2]),
                       Flt(double{b[0]} * a[1] - double{a[0]} * b[1])};
        return {corners[0][0], corners[0][1], corners[0][2], a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]};
    }
    // The coords lookup's frame: X towards the second corner, Y = X x B unnormalised, Z = Y x X.
    Frame ExpectedCoordsFrame() {
        // Here both edges are normalised before the cross product, and the first runs opposite to
        // the one in ExpectedRotatorFrame. Y and Z then have the sine of the corner's angle as
        // length: with 45 degrees between the edges, both are about 0.707 long.
        const Vec a = Normalised(Sub(corners[1], corners[0])), b = Normalised(Sub(corners[2], corners[0]));
        const Vec y = {Flt(double{a[1]} * b[2] - double{b[1]} * a[2]), Flt(double{b[0]} * a[2] - double{a[0]} * b[2]),
                       Flt(double{a[0]} * b[1] - double{b[0]} * a[1])};
        // vector3_cross (the engine's) of Y with X.
        const Vec z = {Flt(double{y[1]} * a[2] - double{y[2]} * a[1]), Flt(double{y[2]} * a[0] - double{y[0]} * a[2]),
                       Flt(double{y[0]} * a[1] - double{y[1]} * a[0])};
        return {corners[0][0], corners[0][1], corners[0][2], a[0], a[1], a[2], y[0], y[1], y[2], z[0], z[1], z[2]};
    }
    void ExpectFrame(uint32_t at, const Frame& want, const char* what) {
        for (int j = 0; j < 12; ++j) EXPECT_EQ(ReadGuestU32(at + 4 * j), Bits(want[j])) << what << " " << j;
    }
};

TEST_F(SlotTest, VertexSlotTablesBoundsAndHandOff) {
    const uint32_t out = AllocData(12);
    // 254 is the last entry of the first table. Entry 255 would lie at 700 + 1020 = 1720, which is
    // where the second table starts, so a bound that is one too high would return the other
    // table's vertex instead of failing.
    WriteWords(mesh + 700 + 4 * 254, {6});
    WriteWords(mesh + 1720 + 4 * 31, {2});
    const Frame f = ExpectedF(0);
    // 'v': the vertex the table names, 'a'/'b': the second object's routine, '0': nothing.
    struct Row {
        uint32_t routine, slot, alt;
        char result;
    } rows[] = {{kTableA, 254, 0, 'v'},        {kTableA, 255, 0, '0'}, {kTableA, 256, 0, '0'},
                {kTableA, 254, 0xA17, 'a'},    {kTableA, 255, 0xA17, 'a'}, {kTableA, 256, 0xA17, '0'},
                {kTableB, 31, 0, 'v'},         {kTableB, 32, 0, '0'},  {kTableB, 256, 0, '0'},
                {kTableB, 0xffffffff, 0, '0'}, {kTableB, 31, 0xA17, 'b'}, {kTableB, 32, 0xA17, 'b'},
                {kTableB, 256, 0xA17, '0'},    {kTableB, 0xffffffff, 0xA17, '0'}};
    for (const Row& row : rows) {
        WriteWords(actor + 780, {row.alt});
        WriteWords(out, {0x5EED1, 0x5EED2, 0x5EED3});
        alt_a.clear();
        alt_b.clear();
        // The third argument exists only for the first table's routine. It has to reach the second
        // geometry object's routine unchanged, as the 'a' case checks.
        const uint32_t got = row.routine == kTableA ? CallThiscall(kTableA, actor, {row.slot, out, 0xF1A6})
                                                    : CallThiscall(kTableB, actor, {row.slot, out});
        const std::string what = std::to_string(row.routine) + " slot " + std::to_string(row.slot);
        switch (row.result) {
            case 'v':
                EXPECT_EQ(got, 1u) << what;
                ExpectVec(out, ExpectedVertex(f, false, row.routine == kTableA ? 6 : 2), what.c_str());
                break;
            case 'a':
                // The second object's return value must come back as it is, not reduced to 0 or 1.
                // The range of its slots is also wider than the mesh table's: 255 is handed on,
                // while 256 is refused before any call.
                EXPECT_EQ(got, 0xA1A1u) << what;
                ASSERT_EQ(alt_a.size(), 1u) << what;
                EXPECT_EQ(alt_a[0].return_address, actor);
                EXPECT_EQ(alt_a[0].args, (std::vector<uint32_t>{row.slot, out, 0xF1A6}));
                break;
            case 'b':
                EXPECT_EQ(got, 0xB2B2u) << what;
                ASSERT_EQ(alt_b.size(), 1u) << what;
                EXPECT_EQ(alt_b[0].args, (std::vector<uint32_t>{row.slot, out}));
                break;
            default:
                EXPECT_EQ(got, 0u) << what;
                EXPECT_TRUE(alt_a.empty() && alt_b.empty()) << what;
                EXPECT_EQ(ReadGuestU32(out), 0x5EED1u) << what;
        }
    }
    // Table B on a mesh object of another class.
    WriteWords(actor + 780, {0});
    // The mesh pointer and class chain are unchanged; only the faked class check now answers no.
    // The refusal must therefore follow from that answer, before the table is read.
    mesh_is_object2004 = 0;
    EXPECT_EQ(CallThiscall(kTableB, actor, {31, out}), 0u);
    EXPECT_EQ(ReadGuestU32(out), 0x5EED1u);
}

TEST_F(SlotTest, TriangleSlotFramesFollowTheirFormulas) {
    // The mesh at +772 is still in place, so the loop also shows that these two lookups prefer the
    // second geometry object. The triangle-normal native makes the opposite choice.
    WriteWords(actor + 780, {0xA17});
    const uint32_t loc = AllocData(12), rot = AllocData(12), frame = AllocData(48);
    for (int n = 0; n < 400; ++n) {
        for (auto& c : corners) c = RandomVec(50);
        if (n % 50 == 1) corners[2] = corners[0];  // coincident corners: a zero edge
        if (n % 50 == 2) {                          // collinear corners: a zero cross product
            // Puts the third corner as far beyond the second as the second is from the first:
            // coordinates 1 and 2 give 3. The result is rounded to float, so random corners may
            // end up slightly off the line; the integer corners after the loop are exact.
            for (int c = 0; c < 3; ++c) corners[2][c] = Flt(2.0 * corners[1][c] - corners[0][c]);
        }
        alt_triangles.clear();
        rotator_frames.clear();
        const uint32_t slot = n % 45;
        ASSERT_EQ(CallThiscall(kFrameLookup, actor, {slot, loc, rot}), corners_ok);
        ExpectVec(loc, corners[0], "location");
        ASSERT_EQ(rotator_frames.size(), 1u);
        EXPECT_EQ(ReadWords(rot, 3), (std::vector<uint32_t>{0x1111, 0x2222, 0x3333}));
        const Frame want = ExpectedRotatorFrame();
        for (int j = 0; j < 12; ++j) EXPECT_EQ(rotator_frames[0].args[j], Bits(want[j])) << "rotator frame " << j;
        ASSERT_EQ(CallThiscall(kCoordsLookup, actor, {slot, frame, 0xDEADu}), corners_ok);
        ExpectFrame(frame, ExpectedCoordsFrame(), "coords frame");
        ASSERT_EQ(alt_triangles.size(), 2u);
        EXPECT_EQ(alt_triangles[0].return_address, 0xA17u);
        EXPECT_EQ(alt_triangles[0].args, (std::vector<uint32_t>{actor, slot, 0, 1, 1}));
    }
    // Collinear corners give zero Y and Z axes.
    corners[0] = {1, 2, 3};
    corners[1] = {2, 4, 6};
    corners[2] = {3, 6, 9};
    ASSERT_EQ(CallThiscall(kCoordsLookup, actor, {3, frame, 0}), corners_ok);
    // The second edge is exactly twice the first, so both normalise to the same bits and the
    // products cancel exactly. The mask drops the sign, since the subtractions may leave either
    // zero.
    for (int j = 6; j < 12; ++j) EXPECT_EQ(ReadGuestU32(frame + 4 * j) & 0x7fffffff, 0u) << j;
    // Slots end at 44; a failed corner lookup gives 0.
    alt_triangles.clear();
    WriteWords(frame, {0x5EED});
    for (uint32_t slot : {45u, 0xffffffffu}) {
        EXPECT_EQ(CallThiscall(kFrameLookup, actor, {slot, loc, rot}), 0u);
        EXPECT_EQ(CallThiscall(kCoordsLookup, actor, {slot, frame, 0}), 0u);
    }
    EXPECT_TRUE(alt_triangles.empty());
    corners_ok = 0;
    // Slot 44 is within range, so this 0 has to come from the failed corner lookup. The mark in
    // the frame shows that nothing is stored in that case, although the fake did write corners.
    EXPECT_EQ(CallThiscall(kCoordsLookup, actor, {44, frame, 0}), 0u);
    EXPECT_EQ(ReadGuestU32(frame), 0x5EEDu);
    WriteWords(actor + 780, {0});
    WriteWords(actor + 772, {0});
    EXPECT_EQ(CallThiscall(kCoordsLookup, actor, {4, frame, 0}), 0u);
}

TEST_F(SlotTest, MeshCornersComeFromTheSlotVirtualAndTheVertexRoutine) {
    const uint32_t frame = AllocData(48);
    slot_vertices[0] = 7, slot_vertices[1] = 3, slot_vertices[2] = 5;
    ASSERT_EQ(CallThiscall(kCoordsLookup, actor, {12, frame, 0}), 1u);
    ASSERT_EQ(triangle_slots.size(), 1u);
    EXPECT_EQ(triangle_slots[0].return_address, mesh);
    EXPECT_EQ(triangle_slots[0].args[0], 12u);
    const Frame f = ExpectedF(0);
    // The corners are not set by hand but derived from the three vertex indices, so the expected
    // frame goes through the vertex formula and then the coords formula, like the routine.
    for (int k = 0; k < 3; ++k) corners[k] = ExpectedVertex(f, false, slot_vertices[k]);
    ExpectFrame(frame, ExpectedCoordsFrame(), "mesh corners");
}

TEST_F(SlotTest, CoordsLookupEntryNormalisesTheSecondEdge) {
    for (auto& c : corners) c = RandomVec(50);
    const uint32_t frame = AllocData(48);
    PrepareCall({9, frame, 0});
    EnterFrame(0xa8);
    const Vec a = Normalised(Sub(corners[1], corners[0]));
    // The code entered below expects its state in locals: the three corners from ebp - 0x24, the
    // finished X axis at ebp - 0x54, and the second edge, still at full length, at ebp - 0x48.
    for (int k = 0; k < 3; ++k) WriteVec(ctx.ebp - 0x24 + 12 * k, corners[k]);
    WriteVec(ctx.ebp - 0x54, a);
    WriteVec(ctx.ebp - 0x48, Sub(corners[2], corners[0]));
    ctx.esi = actor;
    // The corner lookup's result is held in ebx at this point and becomes the return value, so
    // this mark must appear in eax at the end.
    ctx.ebx = 0x0C0FFEE;
    ctx.eax = ctx.ecx = 0xBADBAD;
    LookupGuestFunction(0x7cdce)(&ctx);
    EXPECT_EQ(ctx.eax, 0x0C0FFEEu);
    EXPECT_EQ(ctx.esp, kStackTop);
    ExpectFrame(frame, ExpectedCoordsFrame(), "entry");
}

// The two slot natives: parameters through the native table, the out-parameter written
// straight into the script variable it names.
struct SlotNativeTest : SlotTest {
    uint32_t frame = 0, code = 0, variable = 0, names_variable = 0;
    uint32_t slot_value = 0;
    void SetUp() override {
        SlotTest::SetUp();
        code = AllocData(16);
        // The word is stored little-endian, so byte 0x21 comes first and 0x37 second. The fakes do
        // not move the code pointer; the native steps over both parameters and one further byte,
        // which gives the code + 3 checked later.
        WriteWords(code, {0x00003721});  // opcode 0x21: the slot, 0x37: the vector
        const uint32_t node = AllocData(80);
        frame = AllocData(16);
        WriteWords(frame, {0, node, actor, code});
        variable = AllocData(12);
        WriteWords(kNativeTable + 4 * 0x21, {FakeAt(Stdcall(2, [this](GuestContext* c, const auto& a) {
                       EXPECT_EQ(c->ecx, actor);
                       EXPECT_EQ(a[0], frame);
                       EXPECT_EQ(ReadGuestU32(a[1]), 0u);  // zeroed first
                       WriteWords(a[1], {slot_value});
                       return 0u;
                   }))});
        WriteWords(kNativeTable + 4 * 0x37, {FakeAt(Stdcall(2, [this](GuestContext*, const auto& a) {
                       // The native must clear this global before it evaluates the vector
                       // parameter; otherwise a stale pointer could be taken for a named variable.
                       // SetUp leaves 0xFFFF there so that a forgotten clear is noticed.
                       EXPECT_EQ(ReadGuestU32(kOutParam), 0u);
                       if (names_variable) WriteWords(kOutParam, {variable});
                       WriteWords(a[1], {0x11, 0x22, 0x33});
                       return 0u;
                   }))});
        WriteWords(kOutParam, {0xFFFF});
    }
};

TEST_F(SlotNativeTest, NativesWriteTheScriptVariableOrTheirLocal) {
    const uint32_t result = AllocData(4);
    WriteWords(mesh + 700 + 4 * 9, {4});
    WriteWords(mesh + 1720 + 4 * 9, {4});
    const Frame f = ExpectedF(0);
    for (uint32_t native : {kNativeA, kNativeB}) {
        // A script variable as parameter 2: the location lands in it.
        WriteWords(frame + 12, {code});
        names_variable = 1;
        slot_value = native == kNativeA ? 0xABCDEF09u : 9u;  // only the byte of the first
        CallThiscall(native, actor, {frame, result});
        EXPECT_EQ(ReadGuestU32(result), 1u);
        EXPECT_EQ(ReadGuestU32(frame + 12), code + 3);
        ExpectVec(variable, ExpectedVertex(f, false, 4), "variable");
        // A failed lookup stores 0 and leaves the variable as it was.
        WriteWords(frame + 12, {code});
        WriteWords(variable, {0x77, 0x78, 0x79});
        // The first slot past the end of each native's table: 255 for the first and 32 for the
        // second.
        slot_value = native == kNativeA ? 255 : 32;
        CallThiscall(native, actor, {frame, result});
        EXPECT_EQ(ReadGuestU32(result), 0u);
        EXPECT_EQ(ReadWords(variable, 3), (std::vector<uint32_t>{0x77, 0x78, 0x79}));
        // No variable named: the second geometry object gets the local vector.
        WriteWords(frame + 12, {code});
        WriteWords(actor + 780, {0xA17});
        names_variable = 0;
        slot_value = 0x1f;
        alt_a.clear();
        alt_b.clear();
        CallThiscall(native, actor, {frame, result});
        const auto& calls = native == kNativeA ? alt_a : alt_b;
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].args[0], 0x1fu);
        EXPECT_NE(calls[0].args[1], variable);
        // With no variable named, the vector passed on is the native's own local, already filled
        // from the script parameter. It is read from the guest stack after the call has returned,
        // so nothing may reuse that memory before this check.
        EXPECT_EQ(ReadWords(calls[0].args[1], 3), (std::vector<uint32_t>{0x11, 0x22, 0x33}));
        if (native == kNativeA) EXPECT_EQ(calls[0].args[2], 1u);
        EXPECT_EQ(ReadGuestU32(result), native == kNativeA ? 0xA1A1u : 0xB2B2u);
        // Clears the second geometry object again; otherwise the next native in the loop would use
        // it instead of the mesh table.
        WriteWords(actor + 780, {0});
    }
    // 0x7ebf4: the table-B call with the target in eax and the slot at [ebp-4].
    PrepareCall({frame, result});
    PushWord(ctx.ebp);
    ctx.ebp = ctx.esp;
    // This frame saves esi and edi but not ebx, so EnterFrame, which pushes three registers, would
    // leave the stack one word off.
    ctx.esp -= 0x10;
    PushWord(ctx.esi);
    PushWord(ctx.edi);
    WriteWords(ctx.ebp - 4, {9});
    ctx.eax = variable;
    ctx.esi = actor;
    ctx.ecx = ctx.edx = 0xBADBAD;
    LookupGuestFunction(0x7ebf4)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ReadGuestU32(result), 1u);
    ExpectVec(variable, ExpectedVertex(f, false, 4), "entry");
}


// The triangle-normal native over the vertex routine, stand-ins of the normalisation and
// the rotator conversion (which hands back the cross product's bits) and the engine's
// cross product.
struct NormalTest : MeshTest {
    uint32_t level_object = 0, frame = 0, node = 0, code = 0, result = 0;
    std::vector<uint32_t> vertex_reads;
    void SetUp() override {
        MeshTest::SetUp();
        WriteFloat(kXFactor, 1.3125f);
        // The fake normalisation and SafeNormalAbove compare against the same 2.5e-5, and
        // SafeNormal uses the 0.96875 written on the next line. These numbers must stay equal in
        // all of those places.
        WriteDouble(kNormalThreshold, 2.5e-5);
        WriteFloat(0x22f1d4, 0.96875f);
        // Works in place and reports whether it did anything. A vector under the limit keeps its
        // value and gives 0; it is not set to zero as in SlotTest's version.
        Fake(0x57c50, Stdcall(0, [this](GuestContext* c, const auto&) {
                 const Vec v = ReadVec(c->ecx);
                 const double len2 = double{v[0]} * v[0] + double{v[1]} * v[1] + double{v[2]} * v[2];
                 if (len2 < 2.5e-5) return 0u;
                 WriteVec(c->ecx, SafeNormal(v));
                 return 1u;
             }));
        Fake(0x2e1b0, Stdcall(1, [this](GuestContext* c, const auto& a) {
                 WriteWords(a[0], {ReadGuestU32(c->ecx), ReadGuestU32(c->ecx + 4), ReadGuestU32(c->ecx + 8)});
                 return a[0];
             }));
        // Fakes the same address as MeshTest but also records the vertex index, so a test can see
        // which corner lookups got as far as reading a vertex.
        Fake(0xb84d0, Stdcall(2, [this](GuestContext* c, const auto& a) {
                 vertex_reads.push_back(a[1]);
                 WriteVec(a[0], ReadVec(ReadGuestU32(c->ecx + 412) + 176 * a[1]));
                 return a[0];
             }));
        level_object = AllocData(96);
        WriteWords(level_object + 80, {0x0100});
        WriteWords(actor + 160, {level_object});
        node = AllocData(80);
        code = AllocData(16);
        // The script location is the code pointer minus this base. Placing the base 0x30 below the
        // code makes the reported location non-zero even at the first byte.
        WriteWords(node + 72, {code - 0x30});
        frame = AllocData(16);
        WriteWords(frame, {0, node, actor, code});
        result = AllocData(12);
        WriteWords(actor + 632, {0xAAA1, 0xAAA2, 0xAAA3});
    }
    static Vec SafeNormal(const Vec& v) {
        const double len = std::sqrt(double{v[0]} * v[0] + double{v[1]} * v[1] + double{v[2]} * v[2]);
        // The factor is formed first and then multiplied in, which can round differently from
        // dividing each component. For (3,0,4) the length is 5 and the factor 0.19375, giving
        // (0.58125, 0, 0.775), of length 0.96875 rather than 1.
        const double k = 0.96875 / len;
        return {Flt(v[0] * k), Flt(v[1] * k), Flt(v[2] * k)};
    }
    // Below the threshold the vector stays as it is.
    static Vec SafeNormalAbove(const Vec& v) {
        const double len2 = double{v[0]} * v[0] + double{v[1]} * v[1] + double{v[2]} * v[2];
        return len2 < 2.5e-5 ? v : SafeNormal(v);
    }
    static Vec Cross(const Vec& t, const Vec& o) {
        return {Flt(double{t[1]} * o[2] - double{t[2]} * o[1]), Flt(double{t[2]} * o[0] - double{t[0]} * o[2]),
                Flt(double{t[0]} * o[1] - double{t[1]} * o[0])};
    }
    Vec ExpectedNormal(Vec p0, Vec p1, Vec p2) {
        // X is scaled before the edges are formed, so the factor changes the direction of the
        // normal and not just its length. The points are taken by value, so the caller's copies
        // stay unscaled.
        for (Vec* p : {&p0, &p1, &p2}) (*p)[0] = Flt(double{(*p)[0]} * 1.3125f);
        Vec a, b;
        for (int c = 0; c < 3; ++c) {
            a[c] = Flt(double{p0[c]} - p1[c]);
            b[c] = Flt(double{p2[c]} - p0[c]);
        }
        // The second edge comes first in the product, which sets the side the normal points to.
        // With p0 = (0,0,0), p1 = (-1,0,0) and p2 = (0,1,0) the result is about (0, 0, -0.938).
        return Cross(SafeNormalAbove(b), SafeNormalAbove(a));
    }
    uint32_t Run() {
        // Puts the code pointer back on each run, because the native advances it, and refills the
        // result so that a value left from an earlier run cannot pass for a new one.
        WriteWords(frame + 12, {code});
        WriteWords(result, {0x5EED, 0x5EED, 0x5EED});
        return CallThiscall(kNormal, actor, {frame, result});
    }
};

TEST_F(NormalTest, NormalFollowsItsFormulaAndFallsBack) {
    for (int n = 0; n < 300; ++n) {
        Randomise();
        // Repeated indices are possible. They make an edge zero or nearly so, and then the
        // normalisation leaves the vector as it is, which ExpectedNormal follows through
        // SafeNormalAbove.
        for (uint32_t& v : slot_vertices) v = rng() % 8;
        WriteWords(actor + 780, {n % 2 ? 0xA17u : 0u});  // a mesh object wins over the second object
        triangle_slots.clear();
        Run();
        EXPECT_EQ(ReadGuestU32(frame + 12), code + 1);
        ASSERT_EQ(triangle_slots.size(), 1u);
        EXPECT_EQ(triangle_slots[0].args[0], 6u);
        const Frame f = ExpectedF(0);
        const Vec want = ExpectedNormal(ExpectedVertex(f, false, slot_vertices[0]),
                                        ExpectedVertex(f, false, slot_vertices[1]),
                                        ExpectedVertex(f, false, slot_vertices[2]));
        ExpectVec(result, want, "normal");
    }
    WriteWords(actor + 632, {0xAAA1, 0xAAA2, 0xAAA3});
    // One failed point lookup: all three run, the result is the actor's rotation.
    slot_vertices[0] = 8, slot_vertices[1] = 2, slot_vertices[2] = 3;
    vertex_reads.clear();
    Run();
    // Index 8 is refused before a vertex is read, so just the other two appear. Their presence
    // shows that the native does not stop at the first failure.
    EXPECT_EQ(vertex_reads, (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(ReadWords(result, 3), (std::vector<uint32_t>{0xAAA1, 0xAAA2, 0xAAA3}));
    // Admitted by the second geometry object alone: (16384, 0, 0) without a lookup.
    WriteWords(actor + 772, {0});
    WriteWords(actor + 780, {0xA17});
    triangle_slots.clear();
    Run();
    EXPECT_EQ(ReadWords(result, 3), (std::vector<uint32_t>{16384, 0, 0}));
    EXPECT_TRUE(triangle_slots.empty());
    // Each admission condition alone falls back to the rotation, the code pointer moved once.
    const std::vector<std::pair<uint32_t, uint32_t>> breaks = {
        {actor + 780, 0}, {actor + 160, 0}, {level_object + 80, 0xff00ff}, {actor + 788, 0}, {bones + 44, 0}};
    // Each pair names an address and the value that breaks one condition. The word 0xff00ff clears
    // just the second byte of the one set up as 0x0100, so the other bytes must not count. The old
    // word is restored at the end of the step, so the conditions are broken one at a time.
    for (auto [at, value] : breaks) {
        const uint32_t old = ReadGuestU32(at);
        WriteWords(at, {value});
        Run();
        EXPECT_EQ(ReadWords(result, 3), (std::vector<uint32_t>{0xAAA1, 0xAAA2, 0xAAA3})) << std::hex << at;
        EXPECT_EQ(ReadGuestU32(frame + 12), code + 1);
        WriteWords(at, {old});
    }
}

TEST_F(NormalTest, EntryAndGuardFunclets) {
    // 0x7b786: the normalisations of the edges at [ebp-0x54] and [ebp-0x60] on.
    const uint32_t chain = ReadGuestU32(kpcr);
    PrepareCall({frame, result});
    PushWord(ctx.ebp);
    ctx.ebp = ctx.esp;
    // The three pushes build an exception registration by hand: try level, handler and the
    // previous head of the chain. It is then linked in at kpcr, and the entered code has to unlink
    // it on its way out, as the later comparison with chain shows.
    PushWord(0xffffffff);
    PushWord(0x19e700);
    PushWord(chain);
    WriteWords(kpcr, {ctx.esp});
    ctx.esp -= 0x6c;
    PushWord(ctx.ebx);
    PushWord(ctx.esi);
    PushWord(ctx.edi);
    const Vec a = RandomVec(9), b = RandomVec(9);
    WriteVec(ctx.ebp - 0x54, a);
    WriteVec(ctx.ebp - 0x60, b);
    ctx.esi = actor;
    ctx.eax = ctx.ecx = ctx.edx = 0xBADBAD;
    LookupGuestFunction(0x7b786)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ReadGuestU32(kpcr), chain);
    ExpectVec(result, Cross(SafeNormal(b), SafeNormal(a)), "entry");

    // The unwind funclet: the native's name, then its script location, then the rethrow.
    Fake(kHistoryAppend, Recorder(4, &history));
    // Gives one name for the script node and another for any other object, so the expected history
    // line also fixes which of the two names comes first.
    Fake(0x36be0, Stdcall(1, [this](GuestContext* c, const auto&) { return c->ecx == node ? 0x4E0DEu : 0x0B1ECu; }));
    // The frame pointer is placed well inside the block, so the locals and the stack below it stay
    // in the allocated memory, as does the argument at fp + 8.
    const uint32_t fp = AllocData(0x400) + 0x300;
    WriteWords(fp + 8, {frame});
    WriteWords(frame + 12, {code + 0x11});
    history.clear();
    EnterUntilThrow(0x7b884, fp, fp - 0x90);
    // The last word is the script location: code + 0x11 minus the base code - 0x30 is 0x41.
    ExpectLines(history, {{0x229994, 0x244588}, {0x22f488, 0x0B1EC, 0x4E0DE, 0x41}});
    // The rethrow funclet throws the caught text pointer again.
    WriteWords(fp - 0x14, {0x7E47});
    const GuestThrowReachedHost t = EnterUntilThrow(0x7b870, fp, fp - 0x90);
    // The caught word is copied into a second local, and the address of that local is what gets
    // thrown. The throw's return address equals the start of the unwind funclet tested above.
    EXPECT_EQ(ReadGuestU32(fp - 0x18), 0x7E47u);
    EXPECT_EQ(t.object, fp - 0x18);
    EXPECT_EQ(t.throw_info, 0x26950cu);
    EXPECT_EQ(t.return_address, 0x7b884u);
}

TEST_F(NormalTest, Object52DInternalConstructJumpsToTheConstructor) {
    std::vector<uint32_t> built;
    Fake(0x78790, Stdcall(0, [&](GuestContext* c, const auto&) {
             built.push_back(c->ecx);
             return c->ecx;
         }));
    const uint32_t memory = AllocData(52);
    EXPECT_EQ(CallCdecl(kObject52DInternal, {memory}), memory);
    // A zero pointer must skip the constructor. The list below therefore holds the first address
    // alone.
    CallCdecl(kObject52DInternal, {0});
    EXPECT_EQ(built, std::vector<uint32_t>{memory});
}

// The placing on another actor's slot, with a recording level and stand-ins of the frame
// products; the other actor's slot frame comes from its second geometry object's corners.
struct SolveTest : SlotTest {
    uint32_t other = 0, level = 0, check_records = 0;
    std::vector<RecordedCall> places, moves, own_lookups, checks;
    Frame own_frame{};
    void SetUp() override {
        SlotTest::SetUp();
        other = AllocData(1500);
        WriteVec(other + 620, RandomVec(300));
        WriteVec(other + 840, RandomVec(30));
        WriteWords(other + 632, {0x0BB1, 0x0BB2, 0x0BB3});
        // The other actor gets a second geometry object, so its slot frame is built from the
        // corner fake and ExpectedCoordsFrame applies to it.
        WriteWords(other + 780, {0xA17});
        WriteWords(actor + 632, {0x0AA1, 0x0AA2, 0x0AA3});
        const uint32_t vtable = AllocData(256);
        level = AllocData(16);
        WriteWords(level, {vtable});
        WriteWords(actor + 508, {level});
        WriteWords(vtable + 144, {FakeAt(Stdcall(6, [this](GuestContext* c, const auto& a) {
                       places.push_back({c->ecx, {a[0], a[1], a[2], a[3], a[4], a[5]}});
                       return 0u;
                   }))});
        WriteWords(vtable + 140, {FakeAt(Stdcall(13, [this](GuestContext* c, const auto& a) {
                       moves.push_back({c->ecx, std::vector<uint32_t>(a.begin(), a.begin() + 13)});
                       return 0u;
                   }))});
        // Refuses slots above 44 and writes no frame for them, which is what sends the placing
        // routine to its fallback frame. The output address is left out of the record.
        Fake(0x6d4f0, Stdcall(4, [this](GuestContext* c, const auto& a) {
                 own_lookups.push_back({c->ecx, {a[0], a[2], a[3]}});
                 if (a[0] > 44) return 0u;
                 WriteFrame(a[1], own_frame);
                 return 1u;
             }));
        Fake(0x1c4a0, Stdcall(1, [this](GuestContext* c, const auto& a) {
                 int32_t r[3];
                 for (int i = 0; i < 3; ++i) r[i] = static_cast<int32_t>(ReadGuestU32(a[0] + 4 * i));
                 WriteFrame(c->ecx, RotatedBy(ReadFrame(c->ecx), r));
                 return c->ecx;
             }));
        Fake(0x2e250, Stdcall(1, [this](GuestContext* c, const auto& a) {
                 WriteFrame(a[0], Inverse(ReadFrame(c->ecx)));
                 return a[0];
             }));
        Fake(0x2db70, Cdecl(1, [this](GuestContext* c, const auto& a) {
                 Frame x, y;
                 // Both frames are passed by value behind the output pointer: the first begins at
                 // esp + 8, past the return address and that pointer, and the second 48 bytes
                 // later at esp + 56.
                 for (int j = 0; j < 12; ++j) {
                     x[j] = GuestF32(c->esp + 8 + 4 * j);
                     y[j] = GuestF32(c->esp + 56 + 4 * j);
                 }
                 WriteFrame(a[0], Compose(x, y));
                 return a[0];
             }));
        Fake(0x2ef00, Stdcall(1, [this](GuestContext* c, const auto& a) {
                 const auto r = Rotator(ReadFrame(c->ecx));
                 WriteWords(a[0], {r[0], r[1], r[2]});
                 return a[0];
             }));
        Fake(0x57150, Stdcall(2, [this](GuestContext* c, const auto& a) {
                 checks.push_back({c->ecx, {a[0], a[1]}});
                 return c->ecx;
             }));
    }
    // Stand-ins of the frame products, deterministic and sensitive to every word.
    static Frame Inverse(const Frame& f) {
        Frame r;
        // Reverses the word order and subtracts an amount that depends on the position, so neither
        // a skipped inversion nor one applied to the wrong frame goes unnoticed.
        for (int j = 0; j < 12; ++j) r[j] = Flt(f[11 - j] * 0.75 - 0.125 * j);
        return r;
    }
    static Frame Compose(const Frame& a, const Frame& b) {
        Frame r;
        // The two frames get different weights, and the second is rotated by five places, so word
        // 7 of the result uses word 0 of b. Swapping the arguments changes the result.
        for (int j = 0; j < 12; ++j) r[j] = Flt(double{a[j]} * 1.5 + double{b[(j + 5) % 12]} * 0.5);
        return r;
    }
    static std::array<uint32_t, 3> Rotator(const Frame& c) {
        // Takes the upper 20 bits of the X axis words, so 1.0f, 0x3f800000, becomes 0x3f800.
        // Differences in the lowest 12 bits do not show in the rotation; the placement point,
        // compared in full, covers the composed frame more tightly.
        return {Bits(c[3]) >> 12, Bits(c[4]) >> 12, Bits(c[5]) >> 12};
    }
    // The routine's formula for the slot path: the placement point N and the rotation.
    // `before`: this actor's rotation before the call.
    void Expected(const std::vector<uint32_t>& before, Vec* n, uint32_t (*rotation)[3]) {
        const uint8_t own = ReadGuestU32(actor + 408) & 0xff, theirs = ReadGuestU32(actor + 408) >> 8 & 0xff;
        const Vec oloc = ReadVec(other + 620), ooff = ReadVec(other + 840);
        Frame fa;
        if (theirs <= 44) {
            fa = ExpectedCoordsFrame();
        } else {
            int32_t r[3];
            for (int i = 0; i < 3; ++i) r[i] = static_cast<int32_t>(before[i]);
            // Without a usable slot on the other actor, the frame is the identity turned by this
            // actor's own earlier rotation, with its origin at the other actor's location plus
            // offset. The routine overwrites that rotation, so the caller must save it before the
            // call.
            fa = RotatedBy(identity, r);
            for (int i = 0; i < 3; ++i) fa[i] = Flt(double{oloc[i]} + ooff[i]);
        }
        Frame fb;
        if (own <= 44) {
            fb = own_frame;
        } else {
            fb = identity;
            // The fallback for this actor's side replaces the Z axis with (0, 0, -1) and keeps the
            // identity's X and Y. Its origin is taken from a bone frame only if the animation
            // object, the bone object and the frame array are all present; otherwise the
            // identity's origin stays.
            fb[9] = 0, fb[10] = 0, fb[11] = -1;
            const uint32_t anim = ReadGuestU32(actor + 784), bone_object = ReadGuestU32(actor + 788);
            if (anim && bone_object && ReadGuestU32(bone_object + 44)) {
                const Vec o = ReadVec(ReadGuestU32(bone_object + 44) + 48 * ReadGuestU32(anim + 96));
                fb[0] = o[0], fb[1] = o[1], fb[2] = o[2];
            }
        }
        const double s = GuestF32(actor + 824);
        Vec db, da;
        for (int i = 0; i < 3; ++i) {
            // Both origins are taken out as offsets, this actor's scaled and the other's relative
            // to its location, and then cleared. The composed frame is thus built from the axes
            // alone, and the offsets come back in once, in N.
            db[i] = Flt(s * fb[i]);
            da[i] = Flt(double{fa[i]} - oloc[i]);
            fb[i] = 0;
            fa[i] = 0;
        }
        const Frame c = Compose(fb, Inverse(fa));
        const auto rot = Rotator(c);
        std::copy(rot.begin(), rot.end(), *rotation);
        // Carries this actor's scaled offset through the composed frame. Subtracting the result
        // from the other side's offset brings the two slots together.
        const Vec t = TransformPoint(c, db);
        // N = other's location + (dA - T), the difference kept in double.
        for (int i = 0; i < 3; ++i) (*n)[i] = Flt(double{oloc[i]} + (double{da[i]} - t[i]));
    }
    void SetSlots(uint32_t own, uint32_t theirs) {
        // The two slots are the low two bytes of the word. The upper half is filler, so a routine
        // that read more than a byte per slot would go out of range.
        WriteWords(actor + 408, {own | theirs << 8 | 0x5A5A0000});
    }
};

TEST_F(SolveTest, NoOtherAndNoSlots) {
    SetSlots(255, 255);
    // An animation object is present although there are no slots. The expected location must still
    // be the plain sum of location and offset, without a bone frame.
    WriteWords(actor + 784, {AllocData(128)});
    CallThiscall(kSolve, actor, {0});
    EXPECT_TRUE(places.empty() && moves.empty());
    EXPECT_EQ(ReadWords(actor + 632, 3), (std::vector<uint32_t>{0x0AA1, 0x0AA2, 0x0AA3}));
    CallThiscall(kSolve, actor, {other});
    ASSERT_EQ(places.size(), 1u);
    const Vec oloc = ReadVec(other + 620), ooff = ReadVec(other + 840);
    EXPECT_EQ(places[0].return_address, level);
    EXPECT_EQ(places[0].args, (std::vector<uint32_t>{actor, Bits(Flt(double{oloc[0]} + ooff[0])),
                                                     Bits(Flt(double{oloc[1]} + ooff[1])),
                                                     Bits(Flt(double{oloc[2]} + ooff[2])), 0, 1}));
    EXPECT_EQ(ReadWords(actor + 632, 3), (std::vector<uint32_t>{0x0BB1, 0x0BB2, 0x0BB3}));
    EXPECT_TRUE(own_lookups.empty() && alt_triangles.empty());
    // 0x7d000: the destination's stores from the x87 stack on.
    places.clear();
    const uint32_t chain = ReadGuestU32(kpcr);
    PrepareCall({other});
    PushWord(ctx.ebp);
    ctx.ebp = ctx.esp;
    PushWord(0xffffffff);
    PushWord(0x19e840);
    PushWord(chain);
    WriteWords(kpcr, {ctx.esp});
    ctx.esp -= 0x140;
    PushWord(ctx.ebx);
    PushWord(ctx.esi);
    PushWord(ctx.edi);
    ctx.esi = actor;
    ctx.edi = other;
    WriteWords(actor + 632, {1, 2, 3});
    // Pushed in the order z, y, x so that x ends on top, where the entered code stores it first.
    // The three values are exact in single precision, so the stores cannot round them.
    guest::FpuPush(&ctx, 0.75);   // z
    guest::FpuPush(&ctx, -1.25);  // y
    guest::FpuPush(&ctx, 2.5);    // x
    ctx.eax = ctx.ecx = ctx.edx = 0xBADBAD;
    LookupGuestFunction(0x7d000)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ReadGuestU32(kpcr), chain);
    ASSERT_EQ(places.size(), 1u);
    EXPECT_EQ(places[0].args, (std::vector<uint32_t>{actor, Bits(2.5f), Bits(-1.25f), Bits(0.75f), 0, 1}));
    EXPECT_EQ(ReadWords(actor + 632, 3), (std::vector<uint32_t>{0x0BB1, 0x0BB2, 0x0BB3}));
}

TEST_F(SolveTest, SlotPathAndFallbacksFollowTheFormula) {
    const uint32_t animation = AllocData(128);
    WriteWords(animation + 96, {4});
    // missing: 0 none, 1 the bone-frame object, 2 its frame array.
    struct Row {
        uint32_t own, theirs;
        // Together with the slots this selects the fallbacks. The row with 255 and 254 has no
        // usable slot on either side, yet it follows the slot formula with both fallbacks; the
        // plain copy in NoOtherAndNoSlots is expected when both bytes are 255.
        bool animated;
        int missing;
    } rows[] = {{3, 40, false, 0}, {255, 44, false, 0}, {255, 44, true, 0}, {7, 255, false, 0},
                {255, 255 - 1, true, 0}, {255, 44, true, 1}, {255, 44, true, 2}};
    for (const Row& row : rows) {
        WriteWords(actor + 788, {row.missing == 1 ? 0 : bones});
        WriteWords(bones + 44, {row.missing == 2 ? 0 : bone_array});
        for (int n = 0; n < 40; ++n) {
            Randomise();
            WriteWords(actor + 632, {static_cast<uint32_t>(rng() & 0xffff), static_cast<uint32_t>(rng() & 0xffff), static_cast<uint32_t>(rng() & 0xffff)});
            WriteVec(other + 620, RandomVec(300));
            for (auto& c : corners) c = RandomVec(50);
            for (float& w : own_frame) w = Uniform(-3, 3);
            WriteWords(actor + 784, {row.animated ? animation : 0});
            SetSlots(row.own, row.theirs);
            places.clear();
            own_lookups.clear();
            alt_triangles.clear();
            // Saved before the call because the routine replaces the rotation, while the fallback
            // for the other side is computed from the old one.
            const std::vector<uint32_t> before = ReadWords(actor + 632, 3);
            CallThiscall(kSolve, actor, {other});
            Vec want;
            uint32_t rotation[3];
            Expected(before, &want, &rotation);
            ASSERT_EQ(places.size(), 1u);
            EXPECT_EQ(places[0].args, (std::vector<uint32_t>{actor, Bits(want[0]), Bits(want[1]), Bits(want[2]), 0, 1}))
                << row.own << " " << row.theirs;
            EXPECT_EQ(ReadWords(actor + 632, 3), (std::vector<uint32_t>{rotation[0], rotation[1], rotation[2]}));
            ASSERT_EQ(own_lookups.size(), 1u);
            EXPECT_EQ(own_lookups[0].return_address, actor);
            // The lookup of this actor's slot is made even for 255, with the slot unchanged. The
            // bound is thus applied in the lookup, whereas the other actor's corners are asked for
            // only up to slot 44.
            EXPECT_EQ(own_lookups[0].args, (std::vector<uint32_t>{row.own, 0, 1}));
            EXPECT_EQ(alt_triangles.size(), row.theirs <= 44 ? 1u : 0u);
        }
    }
}

TEST_F(SolveTest, DeltaMoveOnlyWhenAllThreeConditionsHold) {
    SetSlots(2, 9);
    for (auto& c : corners) c = RandomVec(50);
    for (float& w : own_frame) w = Uniform(-3, 3);
    // The first row meets the three conditions, and each later one breaks a single condition. 0xFE
    // has each bit set except bit 0 and 0xF7 each except bit 3, so those two rows fail if another
    // bit is tested.
    struct Row {
        uint32_t flags394, mode, flags1106;
        bool move;
    } rows[] = {{0x01, 13, 0x08, true}, {0xFE, 13, 0x08, false}, {0x01, 12, 0x08, false}, {0x01, 13, 0xF7, false}};
    for (const Row& row : rows) {
        // Shifting by 16 puts the value in the third byte of the little-endian word, so it lands
        // at actor + 394. The write to 1104 below reaches byte 1106 in the same way.
        WriteWords(actor + 392, {row.flags394 << 16});
        WriteWords(actor + 1392, {row.mode});
        WriteWords(actor + 1104, {row.flags1106 << 16});
        WriteWords(actor + 632, {0x0AA1, 0x0AA2, 0x0AA3});
        places.clear();
        moves.clear();
        checks.clear();
        CallThiscall(kSolve, actor, {other});
        Vec n;
        uint32_t rotation[3];
        Expected({0x0AA1, 0x0AA2, 0x0AA3}, &n, &rotation);
        ASSERT_EQ(moves.size(), row.move ? 1u : 0u);
        ASSERT_EQ(places.size(), row.move ? 0u : 1u);
        if (!row.move) continue;
        // The move takes a difference, not a destination: the expected point minus the current
        // location. The location is still the old one, because the recording level does not move
        // the actor.
        const Vec loc = ReadVec(actor + 620);
        ASSERT_EQ(checks.size(), 1u);
        EXPECT_EQ(checks[0].args, (std::vector<uint32_t>{Bits(1.0f), 0}));
        EXPECT_EQ(moves[0].args,
                  (std::vector<uint32_t>{actor, Bits(Flt(double{n[0]} - loc[0])), Bits(Flt(double{n[1]} - loc[1])),
                                         Bits(Flt(double{n[2]} - loc[2])), rotation[0], rotation[1], rotation[2],
                                         checks[0].return_address, 0, 0, 0, 0, 0}));
    }
}

// The rethrow funclet is 23 bytes long: only its load of the caught word is widened, so
// the caught word lies more than 128 bytes below ebp and the thrown word within 128.
TEST_F(SolveTest, GuardFunclets) {
    const uint32_t fp = AllocData(0x400) + 0x300;
    history.clear();
    const GuestThrowReachedHost unwind = EnterUntilThrow(0x7d3f5, fp, fp - 0x160);
    ExpectLines(history, {{0x229994, 0x244784}});
    // A null object means that the exception in flight is thrown on, as a plain rethrow does, so
    // the funclet adds its history line without replacing the exception.
    EXPECT_EQ(unwind.object, 0u);
    EXPECT_EQ(unwind.return_address, 0x7d410u);
    WriteWords(fp - 0x14c, {0x7E48});
    // The word to be thrown starts with another mark, so the last check proves that the caught
    // word was copied over it.
    WriteWords(fp - 0x14, {0x5EED14});
    const GuestThrowReachedHost rethrow = EnterUntilThrow(0x7d3de, fp, fp - 0x160);
    EXPECT_EQ(rethrow.object, fp - 0x14);
    EXPECT_EQ(rethrow.throw_info, 0x26950cu);
    EXPECT_EQ(rethrow.return_address, 0x7d3f5u);
    EXPECT_EQ(ReadGuestU32(fp - 0x14), 0x7E48u);
}

}  // namespace TW_TEST_FILE_ID
