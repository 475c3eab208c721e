// The decal native: its early exits and clamp, the actor2944 branch's square against a
// model of the square construction on seeded random inputs, the holder list's order and a
// failed holder allocation, the BSP branch with a two-surface model, and the collision-mesh
// branch with a small node tree, over host models of the vector, array and class routines.
#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <tuple>

#include "record_natives_fixture.h"

namespace TW_TEST_FILE_ID {

// Runs the native at 0xf47a0 over host models of its callees and compares the records it leaves,
// bit for bit, with the same geometry computed here. The models read fixture fields such as
// facing, hit_actor and hit_item when they are called, so a test sets those first and then calls
// Attach. The class of hit_actor picks the branch; SurfaceQuadTest and MeshQuadTest extend the
// shared set-up with the data for theirs. Results are read back through Record and Words,
// arguments through the logs the models fill. Lists and logs grow over repeated Attach calls, so
// tests empty what must start fresh.
constexpr uint32_t kNative = 0xf47a0;
using V3 = std::array<float, 3>;

// The numeric helpers compute in double and round to float at fixed points, because the tests
// compare bits: one rounding more or less, or a sum taken in another order, can change the last
// bit of a corner. Keep those casts and orders when changing a helper.
class TextureQuadTest : public RecordNativesFixture {
protected:
    // Image constants, one distinctive value each.
    static constexpr float kFacingFactor = 1.31770813f, kZero = 0.171875f, kRadiusFactor = 0.70710671f,
                           kBaseTolerance = 0.0413017273f, kOne = 1.00001228f;
    // kCosineFloor is what the cosine between two normals must exceed, and kCellOffset places a
    // sample within its grid cell. The two small values limit different quantities: kNearlyZero a
    // component's magnitude, kSafeEpsilon a squared length.
    static constexpr double kCosineFloor = 0.90630778703665, kCellOffset = 0.49871826171875,
                            kNearlyZero = 1.2207031e-4, kSafeEpsilon = 1.0728836e-8;

    void SetUp() override {
        // The base set-up has to run first. It writes 1.15625 at 0x22f438, which the write of
        // kCellOffset below replaces; in the other order the sample positions would be computed
        // from the wrong constant.
        RecordNativesFixture::SetUp();
        WriteFloat(0x23120c, kFacingFactor);
        // The constant that plays zero is 0.171875 and the one that plays one is 1.00001228, so
        // code that used a literal 0 or 1 in place of the image value would give different bits or
        // take a different branch.
        WriteFloat(0x22a038, kZero);
        WriteFloat(0x22f334, kRadiusFactor);
        WriteFloat(0x2456ec, kBaseTolerance);
        WriteFloat(0x22f1d4, kOne);
        WriteDouble(0x245010, kCosineFloor);
        WriteDouble(0x22f438, kCellOffset);
        WriteDouble(0x22f760, kNearlyZero);
        WriteDouble(0x2311d8, kSafeEpsilon);
        WriteWords(0x296190, {0x10C0DE00});
        // The class records serve as identities: the getter models return these addresses, and the
        // class test compares them with the word at +36 of an object.
        class2944 = AllocData(16);
        class1848 = AllocData(16);
        class2044 = AllocData(16);
        InstallModels();
        actor = NewActor();
        level = NewLevel(actor);
        // The native reaches its switch word through a chain: level +56, then +64 of that holder,
        // then +76 of the switch object. It is set to 1 here so that Attach gets as far as the
        // trace; the early-exit test breaks the chain link by link.
        const uint32_t holder56 = AllocData(80), switch_object = AllocData(96);
        WriteWords(level + 56, {holder56});
        WriteWords(holder56 + 64, {switch_object});
        WriteWords(switch_object + 76, {1});
        zone = AllocData(1216);
        WriteWords(zone + 1200, {0xFDFDFD00});   // garbage beside the flag byte
        WriteWords(actor + 540, {zone});
        // The actor names itself at +504, so the level that the trace is called on is found
        // through the actor's own +508. Tests that put another actor here change which level is
        // used.
        WriteWords(actor + 504, {actor});
        texture = AllocData(64);
        // The width of 37 sits at +52, with a marker word behind it. With the scale 1.73205078 at
        // +824 it gives a corner radius of about 53.89: 37 * 37 * 3 * 0.7071 is about 2904, and
        // its square root is 53.89.
        WriteWords(texture + 52, {37, 0x0BADBEEF});
        WriteWords(actor + 764, {texture});
        WriteFloat(actor + 824, 1.73205078f);
        WriteWords(actor + 1080, {0});
        // The level's trace. Argument 0 is the hit record to fill: actor at +4, location at +8,
        // normal at +20, item at +40. The record is filled even when level_hits is false, so the
        // return value alone tells a miss (1) from a hit (0).
        SetSlot(level, 48, FakeAt(Stdcall(10, [this](GuestContext*, const std::vector<uint32_t>& a) {
                    level_checks.push_back(a);
                    WriteWords(a[0] + 4, {hit_actor});
                    WriteBytes(a[0] + 8, hit_location.data(), 12);
                    WriteBytes(a[0] + 20, hit_normal.data(), 12);
                    WriteWords(a[0] + 40, {hit_item});
                    return level_hits ? 0u : 1u;
                })));
    }

    static V3 Read(uint32_t a) {
        V3 v;
        for (int i = 0; i < 3; ++i) v[i] = Float(ReadGuestU32(a + 4 * i));
        return v;
    }
    static void Put(uint32_t a, const V3& v) {
        for (int i = 0; i < 3; ++i) WriteGuestU32(a + 4 * i, Bits(v[i]));
    }
    uint32_t NewVector(const V3& v) {
        const uint32_t a = AllocData(16);
        Put(a, v);
        return a;
    }
    // A host stack value left in ST(0).
    static void Return(GuestContext* c, double v) { guest::FpuPush(c, v); }
    static double Arg(uint32_t word) { return Float(word); }

    // Host models of the callees, as their descriptions give them.
    static V3 SafeNormal(V3 v, bool* done = nullptr) {
        // The squared length is tested before the root is taken. A vector below kSafeEpsilon comes
        // back unchanged and not zeroed, and the negated comparison sends a NaN the same way. A
        // normalised vector has length 1.00001228, since the dividend is kOne.
        const double s = double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2];
        if (done) *done = s >= kSafeEpsilon;
        if (!(s >= kSafeEpsilon)) return v;
        const double k = double(kOne) / std::sqrt(s);
        return {float(v[0] * k), float(v[1] * k), float(v[2] * k)};
    }
    static V3 Cross(const V3& a, const V3& b) {
        return {float(double(a[1]) * b[2] - double(a[2]) * b[1]), float(double(a[2]) * b[0] - double(a[0]) * b[2]),
                float(double(a[0]) * b[1] - double(a[1]) * b[0])};
    }
    // Each component is widened to double, combined and rounded once to float. Chained calls thus
    // round after each step, which differs from a single extended sum; SampleStart relies on that
    // difference.
    static V3 Scale(const V3& v, float s) { return {float(double(v[0]) * s), float(double(v[1]) * s), float(double(v[2]) * s)}; }
    static V3 Sub(const V3& a, const V3& b) { return {float(double(a[0]) - b[0]), float(double(a[1]) - b[1]), float(double(a[2]) - b[2])}; }
    static V3 Add(const V3& a, const V3& b) { return {float(double(a[0]) + b[0]), float(double(a[1]) + b[1]), float(double(a[2]) + b[2])}; }
    static double Dot(const V3& a, const V3& b) { return double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2]; }
    static double Length(const V3& v) { return std::sqrt(Dot(v, v)); }
    // Where the line through p1 and p2 meets the plane through o with normal n. The parameter t is
    // not limited to the segment, so NeighbourCorners can pass two points one normal apart and
    // still reach a distant plane. A line parallel to the plane divides by zero and yields
    // infinities or NaN.
    static V3 PlanePoint(const V3& p1, const V3& p2, const V3& o, const V3& n) {
        const double t = Dot(Sub(o, p1), n) / Dot(Sub(p2, p1), n);
        const V3 d = Sub(p2, p1);
        return {float(p1[0] + d[0] * t), float(p1[1] + d[1] * t), float(p1[2] + d[2] * t)};
    }

    // Off = -50 · the unit normal.
    static V3 SampleOffset(const V3& normal) {
        // The length is rounded to float before kOne is divided by it, as the fakes at 0x1bf80 and
        // 0x17c8b0 do together when the length passes through a float argument.
        const double k = double(kOne) / float(Length(normal));
        return Scale({float(normal[0] * k), float(normal[1] * k), float(normal[2] * k)}, -50.0f);
    }
    // The start of sample (i, j) of n x n over the square's world corners: the BSP branch sums
    // in extended precision, the mesh branch through the vector routines with f32 fractions.
    static V3 SampleStart(const std::array<V3, 4>& c, const V3& off, int i, int j, int n, bool mesh) {
        // The edges run from corner 0 to corners 1 and 3, its two neighbours in the square. Sample
        // centres lie at (i + 0.49871826) / n along them: for n = 2 the fractions are 0.24935913
        // and 0.74935913, for n = 1 the one fraction is 0.49871826.
        const V3 e1 = Sub(c[1], c[0]), e2 = Sub(c[3], c[0]);
        const double v = (i + kCellOffset) / n, u = (j + kCellOffset) / n;
        V3 p;
        if (mesh) {
            p = Add(Add(c[0], Scale(e1, float(v))), Scale(e2, float(u)));
        } else {
            for (int k = 0; k < 3; ++k) p[k] = float(double(c[0][k]) + e1[k] * v + e2[k] * u);
        }
        // The offset points against the normal, so subtracting it moves the start 50 units out in
        // front of the surface; the matching end adds it and lies 50 units behind.
        return Sub(p, off);
    }
    // The start point is passed by value, as words 5 to 7 of the sample call, and not by address
    // as in the level's trace. Comparing the words directly therefore compares the exact floats.
    void ExpectStart(const std::vector<uint32_t>& args, const V3& start, const char* what) {
        for (int k = 0; k < 3; ++k) EXPECT_EQ(args[5 + k], Bits(start[k])) << what << " " << k;
    }

    uint32_t NewArray(uint32_t capacity_bytes = 0) {
        const uint32_t array = AllocData(16);
        WriteWords(array, {0, 0, 0});   // empty: no storage, count and maximum 0
        return array;
    }
    // Arrays grow into fresh storage, so a record address kept across a growth shows.
    void Grow(uint32_t array, uint32_t index, uint32_t size) {
        // Elements before index keep their place and those from index on move up by one, leaving a
        // gap that the insert and append models then fill. Inserting at 1 into three 88-byte
        // records leaves bytes 0 to 87 and moves 88 to 263 up to 176 to 351. Copying goes word by
        // word, so size must be a multiple of 4.
        const uint32_t count = ReadGuestU32(array + 4), data = ReadGuestU32(array), fresh = AllocData((count + 1) * size + 16);
        for (uint32_t b = 0; b < index * size; b += 4) WriteGuestU32(fresh + b, ReadGuestU32(data + b));
        for (uint32_t b = index * size; b < count * size; b += 4) WriteGuestU32(fresh + b + size, ReadGuestU32(data + b));
        WriteWords(array, {fresh, count + 1, count + 1});
    }

    void InstallModels() {
        // The table pairs a callee's address with its fake. The number given to Stdcall or Cdecl
        // must match the stack arguments of the real routine, because it settles who removes them
        // and how many; a wrong count would shift the native's stack for the rest of the run.
        std::vector<std::pair<uint32_t, FakeFunction>> models({
            {0x1cce0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // The check reads the member actor at call time, so it follows a test that
                 // replaces actor between two Attach calls.
                 EXPECT_EQ(c->ecx, actor + 632);
                 Put(a[0], facing);
                 return a[0];
             })},
            {0x57c50, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
                 bool done = false;
                 // Normalises in place and reports whether it did. A vector that is too short
                 // stays as it was and gives 0.
                 Put(c->ecx, SafeNormal(Read(c->ecx), &done));
                 return done ? 1u : 0u;
             })},
            {0x1bf00, Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 // Scales the vector it is called on and also writes a copy to argument 0. The
                 // scaling routine at 0x1bda0 differs: it leaves its input alone and takes the
                 // factor before the vector.
                 Put(c->ecx, Scale(Read(c->ecx), Float(a[1])));
                 Put(a[0], Read(c->ecx));
                 return a[0];
             })},
            {0x1bfd0, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
                 // An exact comparison with 0.171875 in all three components. A vector of true
                 // zeros gives 0 here, and that decides whether a Direction is replaced by a
                 // random one.
                 const V3 v = Read(c->ecx);
                 return v[0] == kZero && v[1] == kZero && v[2] == kZero ? 1u : 0u;
             })},
            {0x1cb40, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 ++random_draws;
                 Put(a[0], random_vector);
                 return a[0];
             })},
            {0x6a0c0, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
                 // Measured from true zero and not from kZero: a component of 0.0001 counts as
                 // nearly zero, one of 0.171875 does not. All three have to be below the limit.
                 const V3 v = Read(c->ecx);
                 return std::fabs(v[0]) < kNearlyZero && std::fabs(v[1]) < kNearlyZero && std::fabs(v[2]) < kNearlyZero
                            ? 1u : 0u;
             })},
            {0x1bd60, Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 Put(a[0], Cross(Read(c->ecx), Read(a[1])));
                 return a[0];
             })},
            {0x57150, Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 // The hit record's constructor. Its 44 bytes are cleared, so the actor at +4
                 // starts as 0, while the item at +40 starts as -1, the value that stands for no
                 // node in the tests below.
                 for (uint32_t o = 0; o < 44; o += 4) WriteGuestU32(c->ecx + o, 0);
                 WriteGuestU32(c->ecx, a[1]);
                 WriteGuestU32(c->ecx + 36, a[0]);
                 WriteGuestU32(c->ecx + 40, 0xFFFFFFFF);
                 return c->ecx;
             })},
            {0x94890, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) { return class2944; })},
            {0x50050, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) { return class1848; })},
            {0x4ffc0, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) { return class2044; })},
            {0x11c60, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 // Matches the class word exactly, with no walk up a chain of parents, so an
                 // object belongs to the one class NewTarget gave it.
                 return ReadGuestU32(c->ecx + 36) == a[0] ? 1u : 0u;
             })},
            {0xebd70, Cdecl(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 // The arguments are logged before the result is chosen, so a refused allocation
                 // is counted too. Returning 0 is how allocation_fails drives the branch that has
                 // no holder.
                 holder_allocations.push_back(a);
                 return allocation_fails ? 0u : AllocData(64);
             })},
            {0x78790, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
                 // The first word is the mark by which a test sees that the holder was
                 // constructed. Clearing +40 to +51 matters as well: Grow reads the old data
                 // address and count from there.
                 WriteGuestU32(c->ecx, 0x244368);
                 for (uint32_t o = 40; o < 52; o += 4) WriteGuestU32(c->ecx + o, 0);   // its list, constructed empty
                 return c->ecx;
             })},
            {0xebdc0, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // Inserts one element of a[2] bytes before index a[0]. The gap is zeroed after
                 // Grow, at an address read again from the array, because Grow has just moved the
                 // storage.
                 EXPECT_EQ(a[1], 1u);
                 Grow(c->ecx, a[0], a[2]);
                 const uint32_t at = ReadGuestU32(c->ecx) + a[0] * a[2];
                 for (uint32_t b = 0; b < a[2]; b += 4) WriteGuestU32(at + b, 0);
                 return 0u;
             })},
            {0x1bc60, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[1], 1u);
                 EXPECT_EQ(a[2], 0u);
                 const uint32_t old = ReadGuestU32(c->ecx + 4);
                 Grow(c->ecx, old, a[0]);
                 // The added element is zero-filled, as the routine's name says.
                 for (uint32_t b = 0; b < a[0]; b += 4) WriteGuestU32(ReadGuestU32(c->ecx) + old * a[0] + b, 0);
                 return old;
             })},
            {0x28c10, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // Appends one word and returns its index. The word itself is passed by address,
                 // so the value is fetched through a[0].
                 const uint32_t old = ReadGuestU32(c->ecx + 4);
                 Grow(c->ecx, old, 4);
                 WriteGuestU32(ReadGuestU32(c->ecx) + 4 * old, ReadGuestU32(a[0]));
                 return old;
             })},
            {0xf0a90, Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 // The index is set to 0 before the search, so a failed search and a match on the
                 // first element both leave 0 there. The return value is what tells them apart.
                 WriteGuestU32(a[1], 0);
                 for (uint32_t i = 0; i < ReadGuestU32(c->ecx + 4); ++i)
                     if (ReadGuestU32(ReadGuestU32(c->ecx) + 4 * i) == ReadGuestU32(a[0])) {
                         WriteGuestU32(a[1], i);
                         return 1u;
                     }
                 return 0u;
             })},
            {0x134a0, [](GuestContext* c) {
                 // The float argument is read above the return address and the root is left in
                 // ST(0). Moving esp by 4 drops the return address alone, so the caller removes
                 // the argument.
                 Return(c, std::sqrt(double(Float(ReadGuestU32(c->esp + 4)))));
                 c->esp += 4;
             }},
            {0x1bf80, [](GuestContext* c) {
                 Return(c, Length(Read(c->ecx)));
                 c->esp += 4;
             }},
            {0x21e40, [](GuestContext* c) {
                 // The sign test uses kZero and not true zero. So -0.0414 gives 0.0414, but 0.1,
                 // being below 0.171875, gives -0.1. The tolerance test further down computes its
                 // expected magnitude by the same rule.
                 const double x = Float(ReadGuestU32(c->esp + 4));
                 Return(c, x < kZero ? -x : x);
                 c->esp += 4;
             }},
            {0x2f910, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 logs.push_back(a);
                 return 0u;
             })},
            {0x93aa0, Cdecl(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 V3 p = PlanePoint(Read(a[1]), Read(a[2]), Read(a[3]), Read(a[4]));
                 p[2] += plane_bias;   // a point off the plane, as rounding far out would give
                 Put(a[0], p);
                 return a[0];
             })},
            {0xf0290, Cdecl(6, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 // Logs the model, the starting node, the three words of the point and a last
                 // word, then answers from node_surface by the starting node alone. A node missing
                 // from the map gives -1, meaning no surface.
                 walks.push_back(a);
                 return node_surface.count(a[1]) ? node_surface[a[1]] : 0xFFFFFFFFu;
             })},
            {0x6aae0, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 bases.push_back({c->ecx, a[0], a[1]});
                 return 0u;
             })},
            {0xf30a0, Cdecl(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 // The fourth logged value is the first word of the corners as they stand at this
                 // moment. The record's corners are rewritten later in the run, so reading them
                 // afterwards could not show what the collector was given.
                 collects.push_back({a[1], a[2], a[3], ReadGuestU32(a[2])});
                 return 0u;
             })},
            {0x17c8b0, Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 const double k = double(kOne) / Float(a[1]);
                 const V3 v = Read(c->ecx);
                 Put(a[0], {float(v[0] * k), float(v[1] * k), float(v[2] * k)});
                 return a[0];
             })},
            {0x1bda0, Cdecl(3, [](GuestContext*, const std::vector<uint32_t>& a) {
                 Put(a[0], Scale(Read(a[2]), Float(a[1])));
                 return a[0];
             })},
            {0x1be00, Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 Put(a[0], Sub(Read(c->ecx), Read(a[1])));
                 return a[0];
             })},
            {0x1bdd0, Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 Put(a[0], Add(Read(c->ecx), Read(a[1])));
                 return a[0];
             })},
            {0x1bec0, Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 // Subtracts in place first and copies the new value out second, unlike 0x1be00,
                 // which leaves its left operand as it was.
                 Put(c->ecx, Sub(Read(c->ecx), Read(a[1])));
                 Put(a[0], Read(c->ecx));
                 return a[0];
             })},
            {0xebcc0, Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 // A row vector times the matrix: rows are 16 bytes apart and the translation is
                 // at +48. The products are summed in double and rounded once, after the
                 // translation is added. The point (1, 2, -1) under the mesh tests' matrix has x =
                 // 0.8125 - 0.625 - 0.125 - 17.5 = -17.4375.
                 const V3 p = Read(a[1]);
                 V3 out;
                 for (uint32_t j = 0; j < 3; ++j) {
                     double s = 0;
                     for (uint32_t r = 0; r < 3; ++r) s += double(p[r]) * Float(ReadGuestU32(c->ecx + 16 * r + 4 * j));
                     out[j] = float(s + Float(ReadGuestU32(c->ecx + 48 + 4 * j)));
                 }
                 Put(a[0], out);
                 return a[0];
             })},
        });
        // Every call site returns to its own address inside the native.
        for (auto& [address, f] : models)
            f = [this, address = address, f = f](GuestContext* c) {
                // The return address is read before the fake runs, because the fake takes it off
                // the stack. The wrapper also holds its own copy of f; with a reference it would
                // call itself once the assignment is done.
                call_sites.push_back({ReadGuestU32(c->esp), address});
                f(c);
            };
        FakeMany(models);
    }
    // Checks the return addresses collected since call_sites was last cleared: each lies strictly
    // between the given start and 0xf62d8, and one address belongs to one callee. Two callees
    // returning to the same place would mean that a call was given the wrong return address.
    void ExpectCallSitesInside(uint32_t from) {
        std::map<uint32_t, uint32_t> callee_of;
        for (auto [ret, callee] : call_sites) {
            EXPECT_GT(ret, from) << std::hex << callee;
            EXPECT_LT(ret, 0xf62d8u) << std::hex << callee;
            auto [it, fresh] = callee_of.emplace(ret, callee);
            EXPECT_EQ(it->second, callee) << std::hex << ret << " returns from two callees";
        }
    }

    // An actor of the class record given.
    uint32_t NewTarget(uint32_t cls) {
        // An actor that the trace can report as hit. The class word is what routes the native, so
        // a value equal to none of the three class records leads to the collision-mesh branch.
        const uint32_t t = NewActor();
        WriteWords(t + 36, {cls});
        return t;
    }
    // Runs the native with its two parameters, distance and direction. An empty direction stands
    // for one the script left out: its step runs but writes nothing, so the native uses what it
    // put into the local beforehand. The result word starts as 0xFEEDFACE, so a result of 0 was
    // really written.
    Run Attach(float distance, std::vector<uint32_t> direction = {}) {
        return RunNative(kNative, actor, {{{Bits(distance)}}, {direction}});
    }
    std::vector<uint32_t> Words(uint32_t array) {
        return ReadWords(ReadGuestU32(array), ReadGuestU32(array + 4));
    }
    // Records are 88 bytes: four corners of 12 bytes, the actor that owns the quad at +48, its
    // node list at +52 and three rotation words at +64. The address is valid until the list next
    // grows, since growth moves the storage.
    uint32_t Record(uint32_t list, uint32_t i) { return ReadGuestU32(list) + 88 * i; }

    // The square construction as described: corners 0 and 1 (before the negation and the
    // centre), then all four with the centre added.
    std::array<V3, 4> ModelSquare(V3 direction, bool random, V3 m, V3 c, V3 f, float r, bool upward) {
        // Removes the part of d along the normal m, leaving a vector in the surface. The upward
        // form has the normal (kZero, kZero, 1) worked into its arithmetic and rounds t and its
        // products separately; the general form sums z, y, x in that order. Both orders matter to
        // the last bit.
        auto project = [&](const V3& d) -> V3 {
            if (upward) {
                const double t = (double(d[0]) + d[1]) * kZero + d[2];
                return {float(d[0] - double(float(t * kZero))), float(d[1] - double(float(t * kZero))),
                        float(d[2] - double(float(t)))};
            }
            const double t = double(d[2]) * m[2] + double(d[1]) * m[1] + double(d[0]) * m[0];
            return Sub(d, Scale(m, float(t)));
        };
        // A given direction ends up halfway between corners 0 and 1, pointing at the middle of an
        // edge. For m = (0, 0, 1) and direction (0.5, 0.25, 0), w is (0.894, 0.447, 0) and s is
        // (0.447, -0.894, 0); their sum and difference, brought to unit length, are about (0.949,
        // -0.316, 0) and (0.316, 0.949, 0).
        V3 c0, c1;
        bool sides = false;
        if (!random) {
            V3 w = project(direction);
            if (!(std::fabs(w[0]) < kNearlyZero && std::fabs(w[1]) < kNearlyZero && std::fabs(w[2]) < kNearlyZero)) {
                // The cross product is taken before w is normalised, so s comes from the raw
                // projection. Normalising first would round differently.
                V3 s = Cross(w, m);
                w = SafeNormal(w);
                s = SafeNormal(s);
                c0 = Add(w, s);
                c1 = Sub(w, s);
                sides = true;
            } else {
                // A direction with next to nothing left in the surface cannot orient the square.
                // The fallback replaces it and goes through the branch below, where corner 0 lies
                // along the direction itself, an eighth of a turn from the case above.
                direction = f;
            }
        }
        if (!sides) {
            c0 = project(direction);
            c1 = Cross(c0, m);
        }
        // Corners 2 and 3 are the negatives of 0 and 1, which makes the four a square about the
        // origin, in order around it. The centre is added last; negating after that would mirror
        // the corners through the world origin.
        c0 = Scale(SafeNormal(c0), r);
        c1 = Scale(SafeNormal(c1), r);
        const V3 c2 = {-c0[0], -c0[1], -c0[2]}, c3 = {-c1[0], -c1[1], -c1[2]};
        return {Add(c0, c), Add(c1, c), Add(c2, c), Add(c3, c)};
    }
    float ModelRadius(int32_t width, float scale) {
        // The product is formed in double, rounded to float, rooted and rounded again. Scale
        // enters squared, so a negative scale gives the same radius as its magnitude, and a width
        // or scale of 0 gives radius 0.
        return float(std::sqrt(double(float(double(width) * width * scale * scale * kRadiusFactor))));
    }
    // Compares the stored bits, so 0.0 and -0.0 count as different. ASSERT_EQ leaves this helper
    // at the first mismatch, but the test that called it goes on.
    void ExpectCorners(uint32_t record, const std::array<V3, 4>& expected, const char* what) {
        for (int k = 0; k < 4; ++k)
            for (int i = 0; i < 3; ++i)
                ASSERT_EQ(ReadGuestU32(record + 12 * k + 4 * i), Bits(expected[k][i])) << what << " corner " << k << "." << i;
    }

    uint32_t class2944 = 0, class1848 = 0, class2044 = 0, actor = 0, level = 0, zone = 0, texture = 0;
    // Inputs for the facing and random-vector models. Both are of unit length within rounding, and
    // tests overwrite facing when they need a special angle.
    V3 facing{0.61237244f, -0.35355339f, 0.70710678f}, random_vector{0.26726124f, 0.53452247f, -0.80178374f};
    V3 hit_location{103.125f, -47.3125f, 12.5625f}, hit_normal{0.0f, 0.0f, 1.0f};
    uint32_t hit_actor = 0, hit_item = 0xFFFFFFFF;
    bool level_hits = true, allocation_fails = false;
    int random_draws = 0;
    float plane_bias = 0.0f;
    std::vector<std::pair<uint32_t, uint32_t>> call_sites;   // return address, callee
    std::vector<std::vector<uint32_t>> level_checks, holder_allocations, logs, walks, bases, collects;
    std::map<uint32_t, uint32_t> node_surface;
};

// ---- set-up, early exits and the trace ----

TEST_F(TextureQuadTest, EarlyExitsLeaveResultZeroAndTraceNothing) {
    const uint32_t switch_holder = ReadGuestU32(level + 56), switch_object = ReadGuestU32(switch_holder + 64);
    // Each case undoes its own change, so the next one starts from a set-up in which nothing
    // refuses and a failure points at one cause.
    struct Case {
        const char* what;
        std::function<void()> set, undo;
    } cases[] = {
        {"switch object null", [&] { WriteWords(switch_holder + 64, {0}); }, [&] { WriteWords(switch_holder + 64, {switch_object}); }},
        {"switch word 0", [&] { WriteWords(switch_object + 76, {0}); }, [&] { WriteWords(switch_object + 76, {1}); }},
        {"zone refuses", [&] { WriteWords(zone + 1200, {0xFDFDFD02}); }, [&] { WriteWords(zone + 1200, {0xFDFDFD00}); }},
        {"no level", [&] { WriteWords(actor + 508, {0}); }, [&] { WriteWords(actor + 508, {level}); }},
        {"no switch holder", [&] { WriteWords(level + 56, {0}); }, [&] { WriteWords(level + 56, {switch_holder}); }},
        {"no zone", [&] { WriteWords(actor + 540, {0}); }, [&] { WriteWords(actor + 540, {zone}); }},
        {"no texture", [&] { WriteWords(actor + 764, {0}); }, [&] { WriteWords(actor + 764, {texture}); }},
    };
    for (const Case& c : cases) {
        c.set();
        // A count of 7 would be clamped to 4 further on. Finding 7 afterwards shows that the
        // native left before the clamp.
        WriteWords(actor + 1080, {7});
        level_checks.clear();
        logs.clear();
        const Run r = Attach(250.0f);
        EXPECT_EQ(Result(r), 0u) << c.what;
        EXPECT_TRUE(level_checks.empty()) << c.what;
        EXPECT_EQ(ReadGuestU32(actor + 1080), 7u) << c.what;
        EXPECT_EQ(logs.size(), std::string(c.what) == "no texture" ? 1u : 0u) << c.what;
        c.undo();
    }
    // The logs are cleared at the start of each case, so this entry is from the last one, the
    // missing texture. Adding a case behind it would break the check. The first word is the one
    // SetUp stored at 0x296190.
    EXPECT_EQ(logs[0], (std::vector<uint32_t>{0x10C0DE00, 0x2526b8}));
    // The zone's other bits do not refuse.
    WriteWords(zone + 1200, {0xFDFDFDFD});
    // The low byte 0xFD has each bit set except 0x02, the bit that refuses. One trace call is
    // enough to show that the native got past the zone check, so the trace may miss.
    level_hits = false;
    Attach(250.0f);
    EXPECT_EQ(level_checks.size(), 1u);
}

TEST_F(TextureQuadTest, SpreadCountIsClampedAndTheTraceRunsAlongTheScaledFacing) {
    level_hits = false;
    // The limit works upwards and on signed values: 7 becomes 4, while 4, 3 and -3 stay. Read as
    // unsigned, -3 would be a huge count and would be clamped as well.
    for (auto [before, after] : {std::pair{7, 4}, {4, 4}, {-3, -3}, {3, 3}}) {
        WriteWords(actor + 1080, {uint32_t(before)});
        level_checks.clear();
        const Run r = Attach(250.0f, {Bits(0.5f), 0, 0});
        EXPECT_EQ(int32_t(ReadGuestU32(actor + 1080)), after);
        EXPECT_EQ(Result(r), 0u);
        ASSERT_EQ(level_checks.size(), 1u);
    }
    // Both parameters' locals are zeroed before their steps, so an omitted Direction is zero.
    for (uint32_t o = 4; o <= 0x1000; o += 4) WriteGuestU32(kStackTop - o, 0x5A5A0000 | o);
    Attach(250.0f);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].preset[0], 0u);
    EXPECT_EQ(steps[1].preset, (std::vector<uint32_t>{0, 0, 0}));
    const std::vector<uint32_t>& a = level_checks[0];
    EXPECT_EQ(a[1], 0u);
    EXPECT_EQ(a[3], actor + 620);
    EXPECT_EQ(a[4], 6u);
    EXPECT_EQ((std::vector<uint32_t>{a[5], a[6], a[7], a[8]}), (std::vector<uint32_t>{0, 0, 0, 0}));
    const V3 location{-812.40625f, 3301.0781f, 77.015625f};
    Put(actor + 620, location);
    level_checks.clear();
    Attach(250.0f, {Bits(0.5f), 0, 0});
    // The order is factor, normalise, distance. Because normalising divides kOne by the length,
    // the trace is about 250.003 long for a distance of 250, and the expected end has to include
    // that excess.
    V3 dir = Scale(facing, kFacingFactor);
    dir = Scale(SafeNormal(dir), 250.0f);
    const V3 end = Add(location, dir), got = Read(level_checks[0][2]);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Bits(got[i]), Bits(end[i])) << i;
    // A facing too short to normalise alone: the factor lifts it over the epsilon.
    facing = {9.5367432e-5f, 3.0517578e-5f, 0.0f};
    level_checks.clear();
    Attach(250.0f, {Bits(0.5f), 0, 0});
    // The raw facing has a squared length of about 1.0026e-8, under the epsilon of 1.0729e-8, and
    // would stay unnormalised. Multiplied by 1.3177 its squared length is about 1.7409e-8, which
    // passes, so the trace gets its full length.
    const V3 lifted = Add(location, Scale(SafeNormal(Scale(facing, kFacingFactor)), 250.0f)), got2 = Read(level_checks[0][2]);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Bits(got2[i]), Bits(lifted[i])) << i;
    // A missing world actor or level: the assertions, with their lines.
    WriteWords(actor + 504, {0});
    // The assertion fake records and returns, so the native goes on with a null world actor. That
    // is why a level is planted at address 508 before the call.
    asserts.clear();
    WriteWords(508, {level});   // what the guest reads at 0 + 508 when the assertion returns
    Attach(250.0f, {Bits(0.5f), 0, 0});
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x252680, 0x251c0c, 2706}));
    // A world actor without a level: line 2707 returns, and the trace has nothing to call.
    const uint32_t levelless = NewActor();
    WriteWords(levelless + 508, {0});
    WriteWords(actor + 504, {levelless});
    // EXPECT_DEATH runs the call in a separate process, whose asserts vector this one cannot see.
    // The replacement fake prints its arguments to stderr, the one output the death test matches,
    // and the pattern allows further lines between the assertion and the final message.
    Fake(0x31720, Cdecl(3, [](GuestContext*, const std::vector<uint32_t>& a) {
             std::fprintf(stderr, "assert %x %x %u\n", a[0], a[1], a[2]);
             return 0u;
         }));
    EXPECT_DEATH(Attach(250.0f, {Bits(0.5f), 0, 0}),
                 "assert 252670 251c0c 2707(.|\n)*000F47A0 cannot go on: the decal's trace has no level");
}

// ---- the actor2944 branch ----

TEST_F(TextureQuadTest, Actor2944SquareMatchesTheConstructionOnRandomInputs) {
    // The fixed seed repeats the same inputs on each run, so a failing case can be reached again.
    // The z component is drawn three times as wide as x and y, which brings in steep directions
    // that lose much of their length in the projection.
    std::mt19937 rng(211);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f), width(1.0f, 300.0f);
    const uint32_t target = NewTarget(class2944);
    hit_actor = target;
    for (int n = 0; n < 1500; ++n) {
        const V3 direction{unit(rng), unit(rng), unit(rng) * 3.0f};
        hit_location = {unit(rng) * 900.0f, unit(rng) * 900.0f, unit(rng) * 90.0f};
        const int32_t w = int32_t(width(rng));
        const float scale = unit(rng) * 2.5f;
        WriteWords(texture + 52, {uint32_t(w)});
        WriteFloat(actor + 824, scale);
        if (n > 0) {   // the one holder, emptied again, and A's list emptied
            // Emptying both lists keeps the new record at index 0, where the check looks, and
            // keeps Grow from copying an ever longer list. At n = 0 there is no holder yet, so
            // this address would be wrong.
            WriteWords(ReadGuestU32(target + 924) + 44, {0});
            WriteWords(actor + 1104, {0});
        }
        const Run r = Attach(250.0f, {Bits(direction[0]), Bits(direction[1]), Bits(direction[2])});
        ASSERT_EQ(Result(r), texture);
        const uint32_t holder = ReadGuestU32(target + 924);
        ASSERT_EQ(ReadGuestU32(holder + 44), 1u);
        // The flat parts of the up vector and of the fallback are kZero, because they are image
        // constants to the native. With literal zeros the model would miss the small tilt this
        // gives.
        const V3 up{kZero, kZero, 1.0f}, fallback{1.0f, kZero, kZero};
        ExpectCorners(Record(holder + 40, 0),
                      ModelSquare(direction, false, up, hit_location, fallback, ModelRadius(w, scale), true), "random");
    }
    EXPECT_EQ(random_draws, 0);
    ExpectCallSitesInside(0xf47a0);
}

TEST_F(TextureQuadTest, Actor2944DirectionEdgeCases) {
    const uint32_t target = NewTarget(class2944);
    hit_actor = target;
    const V3 up{kZero, kZero, 1.0f}, fallback{1.0f, kZero, kZero};
    const float r = ModelRadius(37, 1.73205078f);
    struct Case {
        const char* what;
        V3 direction;
        bool random;
    } cases[] = {
        // All components equal to the zero constant: a random unit vector, turned 45 degrees.
        {"zero", {kZero, kZero, kZero}, true},
        // Straight up: the projected part is nearly zero, so (1, 0, 0) orients the square.
        {"up", {kZero, kZero, 5.0f}, false},
        {"true zero is not the zero constant", {0.0f, 0.0f, 0.0f}, false},
    };
    // Two tests decide in turn. Equality with kZero draws the random vector; failing that, a
    // projection below kNearlyZero takes the fallback. The direction (0, 0, 0) is of the second
    // kind: 0 differs from 0.171875, and its projection is 0.
    for (const Case& c : cases) {
        // Clearing the holder makes the native build a new one, so record 0 belongs to this case.
        WriteWords(target + 924, {0});
        random_draws = 0;
        Attach(250.0f, {Bits(c.direction[0]), Bits(c.direction[1]), Bits(c.direction[2])});
        EXPECT_EQ(random_draws, c.random ? 1 : 0) << c.what;
        const V3 d = c.random ? random_vector : c.direction;
        ExpectCorners(Record(ReadGuestU32(target + 924) + 40, 0), ModelSquare(d, c.random, up, hit_location, fallback, r, true),
                      c.what);
    }
    // Width 0 or scale 0: all corners at the hit location.
    for (auto [w, s] : {std::pair{0u, 1.73205078f}, {37u, 0.0f}}) {
        WriteWords(target + 924, {0});
        WriteWords(texture + 52, {w});
        WriteFloat(actor + 824, s);
        Attach(250.0f, {Bits(0.5f), Bits(0.25f), 0});
        ExpectCorners(Record(ReadGuestU32(target + 924) + 40, 0), {hit_location, hit_location, hit_location, hit_location},
                      "collapsed");
    }
}

TEST_F(TextureQuadTest, HolderKeepsTexturesTogetherNewestFirst) {
    const uint32_t target = NewTarget(class2944);
    hit_actor = target;
    Attach(250.0f, {Bits(0.5f), 0, 0});
    ASSERT_EQ(holder_allocations.size(), 1u);
    // The size of 52 covers the holder up to the end of its list, which starts at +40 and has
    // three words. The target is passed as the second argument.
    EXPECT_EQ(holder_allocations[0], (std::vector<uint32_t>{52, target, 0, 0}));
    const uint32_t holder = ReadGuestU32(target + 924);
    EXPECT_EQ(ReadGuestU32(holder), 0x244368u);
    // A second actor with another texture goes to the end; a third with the first texture
    // goes before the first record.
    const uint32_t first = actor, other_texture = AllocData(64);
    WriteWords(other_texture + 52, {11});
    actor = NewActor();
    // The new actor takes over the level, zone and scale of the first. Its +504 is then pointed at
    // itself, as in SetUp. The member actor is replaced because Attach and the facing model both
    // work on it.
    for (uint32_t w : {508u, 540u, 504u, 824u}) WriteWords(actor + w, {ReadGuestU32(first + w)});
    WriteWords(actor + 504, {actor});
    WriteWords(actor + 764, {other_texture});
    Attach(250.0f, {Bits(0.5f), 0, 0});
    const uint32_t second = actor;
    actor = NewActor();
    for (uint32_t w : {508u, 540u, 764u, 824u}) WriteWords(actor + w, {ReadGuestU32(first + w)});
    WriteWords(actor + 504, {actor});
    Attach(250.0f, {Bits(0.5f), 0, 0});
    const uint32_t third = actor;
    ASSERT_EQ(ReadGuestU32(holder + 44), 3u);
    // By texture the list now reads first, first, other. The third actor's record went in before
    // its twin, while the second, whose texture was new, stayed at the end.
    EXPECT_EQ(ReadGuestU32(Record(holder + 40, 0) + 48), third);
    EXPECT_EQ(ReadGuestU32(Record(holder + 40, 1) + 48), first);
    EXPECT_EQ(ReadGuestU32(Record(holder + 40, 2) + 48), second);
    // A fourth with the other texture goes before the last record, the second's.
    actor = NewActor();
    for (uint32_t w : {508u, 540u, 824u}) WriteWords(actor + w, {ReadGuestU32(first + w)});
    WriteWords(actor + 504, {actor});
    WriteWords(actor + 764, {other_texture});
    Attach(250.0f, {Bits(0.5f), 0, 0});
    ASSERT_EQ(ReadGuestU32(holder + 44), 4u);
    // The fourth actor goes in at index 2, before the second's record, giving third, first,
    // fourth, second. The two texture groups stay unbroken and the newest record leads its group.
    EXPECT_EQ(ReadGuestU32(Record(holder + 40, 2) + 48), actor);
    EXPECT_EQ(ReadGuestU32(Record(holder + 40, 3) + 48), second);
    EXPECT_EQ(holder_allocations.size(), 1u);
    // The same actor twice lists the target twice.
    actor = first;
    Attach(250.0f, {Bits(0.5f), 0, 0});
    EXPECT_EQ(Words(first + 1100), (std::vector<uint32_t>{target, target}));
    EXPECT_EQ(ReadGuestU32(holder + 44), 5u);
}

TEST_F(TextureQuadTest, FailedHolderAllocationTouchesNoList) {
    // The two classes cover both branches that allocate a holder. The second needs the mesh at
    // +776 and the collision bit at +996, or the native would return 0 without trying to allocate
    // and the test would prove nothing.
    for (uint32_t cls : {class2944, 0x4E4E0000u}) {
        const uint32_t target = NewTarget(cls);
        const uint32_t mesh = AllocData(256);
        WriteWords(target + 776, {mesh});
        WriteWords(target + 996, {1});
        WriteWords(target + 924, {0});
        hit_actor = target;
        allocation_fails = true;
        const Run r = Attach(250.0f, {Bits(0.5f), 0, 0});
        EXPECT_EQ(Result(r), 0u);
        EXPECT_EQ(ReadGuestU32(target + 924), 0u);
        // The counts of the two target lists, one per branch. They must stay 0, or the actor would
        // list a target that has no record of it.
        EXPECT_EQ(ReadGuestU32(actor + 1104), 0u);
        EXPECT_EQ(ReadGuestU32(actor + 1116), 0u);
    }
}

// ---- the BSP-surface branch ----

class SurfaceQuadTest : public TextureQuadTest {
protected:
    // The model holds four arrays linked by index. A node is 72 bytes with its surface index at
    // +28. A surface is 64 bytes: texture, flags, base point index and normal index, then an owner
    // at +36 and its quad list at +40. Points and vectors take 12 bytes each.
    void SetUp() override {
        TextureQuadTest::SetUp();
        model = AllocData(256);
        WriteWords(model, {NewVtable()});
        WriteWords(level + 140, {model});
        nodes = AllocData(72 * 4);
        vectors = AllocData(12 * 6);
        points = AllocData(12 * 6);
        surfaces = AllocData(64 * 3);
        WriteWords(model + 88, {nodes});
        WriteWords(model + 120, {vectors});
        WriteWords(model + 136, {points});
        WriteWords(model + 152, {surfaces});
        // Node 0 and node 2 lie on surface 0, node 1 on surface 1; the walk finds the
        // surface of the node it starts at.
        WriteWords(nodes + 28, {0});
        WriteWords(nodes + 72 + 28, {1});
        WriteWords(nodes + 144 + 28, {0});
        node_surface = {{0, 0}, {1, 1}, {2, 0}};
        for (uint32_t i = 0; i < 3; ++i) WriteWords(surfaces + 64 * i + 36, {0, 0, 0, 0});   // no owner, no quads
        // The base and normal indices are 3 and 1 for surface 0, and 4 and 5 for surface 1. They
        // differ from each other and from the surface numbers, so a mixed-up index lands on an
        // entry that was not filled in here.
        SetSurface(0, 0x7E070000, 0, 3, 1);
        SetSurface(1, 0x7E071111, 0, 4, 5);
        Put(vectors + 12 * 1, normal0);
        Put(points + 12 * 3, base0);
        Put(vectors + 12 * 5, normal1);
        Put(points + 12 * 4, base1);
        // This class selects the BSP branch, and the item of the hit is then a node index. Node 2
        // shares surface 0 with node 0, so a node number taken for a surface number would show.
        hit_actor = NewTarget(class1848);
        hit_item = 2;
        Put(actor + 620, {-3.375f, 7.8125f, 140.5f});
        facing = {0.1118034f, 0.2236068f, -0.96824584f};
        // The sample trace, with twelve arguments: the hit record, an actor, then end, start and a
        // third vector by value, and the flags. The item is stored on a miss too, so the native
        // has to go by the return value.
        SetSlot(model, 23, FakeAt(Stdcall(12, [this](GuestContext*, const std::vector<uint32_t>& a) {
                    samples.push_back(a);
                    EXPECT_EQ(a[11], 6u);
                    WriteWords(a[0] + 40, {sample_item});
                    return sample_hits ? 0u : 1u;
                })));
    }
    void SetSurface(uint32_t i, uint32_t texture_word, uint32_t flags, uint32_t base, uint32_t normal) {
        WriteWords(surfaces + 64 * i, {texture_word, flags, base, normal});
    }
    // The first surface's square as described, in world coordinates.
    std::array<V3, 4> FirstSquare(const V3& direction) {
        // The centre is where the trace meets the plane: from z = 140.5 down to 12.5625 it covers
        // about 0.5285 of its length. The fallback direction runs from there to the surface's base
        // point. plane_bias is not modelled, so this holds for a bias of 0.
        const V3 start = Read(actor + 620);
        V3 dir = Scale(SafeNormal(Scale(facing, kFacingFactor)), 250.0f);
        const V3 centre = PlanePoint(start, Add(start, dir), base0, normal0);
        return ModelSquare(direction, false, normal0, centre, Sub(base0, centre), ModelRadius(37, 1.73205078f), false);
    }
    uint32_t Quads(uint32_t i) { return surfaces + 64 * i + 40; }
    // A neighbour's corners as described, from the first square's world corners, relative to
    // the neighbour's base point; g divides by the signed cosine.
    std::array<V3, 4> NeighbourCorners(const std::array<V3, 4>& world, const V3& n2, const V3& b2) {
        // A corner reaches the other plane in two ways: q along the first normal, rk along the
        // neighbour's own. The result lies on the line between them. For a cosine of 0.9563 and a
        // corner 10 units from q, la is 10.457 and lb is 10, so it sits 0.457 from rk towards q. A
        // negative cosine makes the shift negative, away from q.
        const double cosine = Dot(n2, normal0) / (Length(n2) * Length(normal0));
        const double g = double(kOne) / cosine;
        std::array<V3, 4> expected;
        for (int k = 0; k < 4; ++k) {
            const V3 ck = world[k];
            const V3 q = PlanePoint(Sub(ck, normal0), ck, b2, n2), rk = PlanePoint(Sub(ck, n2), ck, b2, n2);
            const float la = float(Length(Sub(ck, q)) * g), lb = float(Length(Sub(ck, rk)) * g);
            const V3 d = SafeNormal(Sub(rk, q));
            const double shift = double(la) - lb;
            const V3 corner{float(rk[0] - d[0] * shift), float(rk[1] - d[1] * shift), float(rk[2] - d[2] * shift)};
            expected[k] = Sub(corner, b2);
        }
        return expected;
    }

    V3 normal0{0.0f, 0.0f, 1.0f}, base0{10.5f, -4.25f, 12.5625f};
    V3 normal1{0.0f, 0.29237169f, 0.95630476f}, base1{-6.125f, 20.75f, 12.9375f};
    uint32_t model = 0, nodes = 0, vectors = 0, points = 0, surfaces = 0, sample_item = 1;
    bool sample_hits = true;
    std::vector<std::vector<uint32_t>> samples;
};

TEST_F(SurfaceQuadTest, FirstSurfaceTakesOneRecordRelativeToItsBasePoint) {
    // The hit node lies on surface 1, while the walk from it finds surface 0.
    WriteWords(nodes + 144 + 28, {1});
    const V3 direction{0.5f, 0.25f, 0.0f};
    const Run r = Attach(250.0f, {Bits(direction[0]), Bits(direction[1]), Bits(direction[2])});
    // This branch returns the texture word of the surface that was hit, where the actor2944 and
    // mesh branches return the actor's own texture.
    EXPECT_EQ(Result(r), 0x7E070000u);
    EXPECT_TRUE(samples.empty());   // N = 0
    ASSERT_EQ(ReadGuestU32(Quads(0) + 4), 1u);
    const uint32_t record = Record(Quads(0), 0);
    EXPECT_EQ(ReadGuestU32(record + 48), actor);
    // For surfaces the actor's list at +1088 holds surface indices and not addresses, so the 0
    // here means surface 0.
    EXPECT_EQ(Words(actor + 1088), (std::vector<uint32_t>{0}));
    const std::array<V3, 4> world = FirstSquare(direction);
    std::array<V3, 4> relative;
    for (int k = 0; k < 4; ++k) relative[k] = Sub(world[k], base0);
    ExpectCorners(record, relative, "first");
    // The nodes were collected with the corners still in world coordinates.
    ASSERT_EQ(collects.size(), 1u);
    EXPECT_EQ(collects[0][0], surfaces);
    EXPECT_EQ(collects[0][1], record);
    EXPECT_EQ(collects[0][2], record + 52);
    EXPECT_EQ(collects[0][3], Bits(world[0][0]));
    EXPECT_TRUE(bases.empty());
    // The walk started at the hit node with the point on the node's surface.
    ASSERT_GE(walks.size(), 1u);
    EXPECT_EQ(walks[0][0], model);
    EXPECT_EQ(walks[0][1], 2u);
    const V3 start = Read(actor + 620), end = Add(start, Scale(SafeNormal(Scale(facing, kFacingFactor)), 250.0f));
    const V3 on_node = PlanePoint(start, end, base1, normal1);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(walks[0][2 + k], Bits(on_node[k])) << k;
    EXPECT_EQ(walks[0][5], 0u);
}

TEST_F(SurfaceQuadTest, RefusalsOfTheFirstSurface) {
    const V3 kept_facing = facing;
    struct Case {
        const char* what;
        std::function<void()> set, undo;
    } cases[] = {
        {"flag 0x80", [&] { SetSurface(0, 0x7E070000, 0x80, 3, 1); }, [&] { SetSurface(0, 0x7E070000, 0, 3, 1); }},
        {"flag 0x200", [&] { SetSurface(0, 0x7E070000, 0x200, 3, 1); }, [&] { SetSurface(0, 0x7E070000, 0, 3, 1); }},
        {"no surface under the point", [&] { node_surface.erase(2); }, [&] { node_surface[2] = 0; }},
        {"facing parallel", [&] { facing = {0.6f, 0.8f, kZero}; }, [&] { facing = kept_facing; }},
        {"base off the plane", [&] { plane_bias = 0.0414f; }, [&] { plane_bias = 0.0f; }},
    };
    // For the parallel case, facing's z is kZero itself, so its dot product with the normal (0, 0,
    // 1) equals the zero constant exactly. The bias of 0.0414 is just over the tolerance of
    // 0.0413017, and 0.0412 after the loop is just under it.
    for (const Case& c : cases) {
        c.set();
        const Run r = Attach(250.0f, {Bits(0.5f), Bits(0.25f), 0});
        EXPECT_EQ(Result(r), 0u) << c.what;
        EXPECT_EQ(ReadGuestU32(Quads(0) + 4), 0u) << c.what;
        EXPECT_EQ(ReadGuestU32(actor + 1092), 0u) << c.what;
        c.undo();
    }
    // Within the tolerance the quad is laid.
    plane_bias = 0.0412f;
    EXPECT_EQ(Result(Attach(250.0f, {Bits(0.5f), Bits(0.25f), 0})), 0x7E070000u);
    // A distance equal to the tolerance is laid, one step beyond it refused.
    plane_bias = 0.0413f;
    const V3 start = Read(actor + 620);
    const V3 on_plane = PlanePoint(start, Add(start, Scale(SafeNormal(Scale(facing, kFacingFactor)), 250.0f)), base0, normal0);
    // The bias is added in float, as the plane model adds it, so this distance has the bits the
    // native sees. The tolerance is then moved to exactly that value and to the next float below,
    // which pins the comparison at its edge.
    const float distance = float(double(base0[2]) - (on_plane[2] + plane_bias));
    const float magnitude = distance < kZero ? -distance : distance;
    for (auto [tolerance, laid] : {std::pair{magnitude, true}, {std::nextafter(magnitude, 0.0f), false}}) {
        WriteFloat(0x2456ec, tolerance);
        WriteWords(Quads(0) + 4, {0});
        EXPECT_EQ(Result(Attach(250.0f, {Bits(0.5f), Bits(0.25f), 0})), laid ? 0x7E070000u : 0u) << tolerance;
    }
}

TEST_F(SurfaceQuadTest, OwnerOfClass2044GivesTheRotationAndTheBase) {
    const uint32_t owner = NewTarget(class2044), a_owner = 0x0A0A0011;
    WriteWords(owner + 632, {0x11110001, 0x22220002, 0x33330003});
    WriteWords(surfaces + 36, {owner});
    WriteWords(actor + 460, {a_owner});
    Attach(250.0f, {Bits(0.5f), Bits(0.25f), 0});
    const uint32_t record = Record(Quads(0), 0);
    // The three words at +632 of the owner are copied unchanged into the record at +64. The marker
    // values would not survive being treated as numbers and converted.
    EXPECT_EQ(ReadWords(record + 64, 3), (std::vector<uint32_t>{0x11110001, 0x22220002, 0x33330003}));
    EXPECT_EQ(bases, (std::vector<std::vector<uint32_t>>{{actor, a_owner, 1}}));
    // An owner of another class gives neither.
    WriteWords(owner + 36, {class2944});
    // With the other class the new record keeps zeros at +64. Emptying the quad list first makes
    // that record index 0 again.
    WriteWords(Quads(0) + 4, {0});
    bases.clear();
    Attach(250.0f, {Bits(0.5f), Bits(0.25f), 0});
    EXPECT_EQ(ReadWords(Record(Quads(0), 0) + 64, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_TRUE(bases.empty());
}

TEST_F(SurfaceQuadTest, SpreadToASimilarNeighbour) {
    // A tilted first surface, so that the rounding of each step shows.
    normal0 = {0.0348995f, -0.0610485f, 0.99752522f};
    Put(vectors + 12 * 1, normal0);
    WriteWords(actor + 1080, {1});
    SetSurface(1, 0x7E071111, 0x80, 4, 5);   // 0x80 does not refuse a neighbour
    const V3 direction{0.5f, 0.25f, 0.0f};
    Attach(250.0f, {Bits(direction[0]), Bits(direction[1]), Bits(direction[2])});
    // A count of 1 gives a grid of one by one, hence one sample. The sample reports node 1, and
    // the walk from that node leads to surface 1, the neighbour.
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(Words(actor + 1088), (std::vector<uint32_t>{0, 1}));
    ASSERT_EQ(ReadGuestU32(Quads(1) + 4), 1u);
    const uint32_t copy = Record(Quads(1), 0);
    EXPECT_EQ(ReadGuestU32(copy + 48), actor);
    const std::array<V3, 4> world = FirstSquare(direction);
    // The sample segment: from 50 in front of the surface to 50 behind, at the cell's centre.
    const V3 edge1 = Sub(world[1], world[0]), edge2 = Sub(world[3], world[0]);
    const V3 off = SampleOffset(normal0);
    // The midpoint p is built here a second time because SampleStart returns only the start. The
    // end has to be rounded from the same p, not from the start, or its last bit could differ.
    const double h = kCellOffset / 1.0;
    V3 p;
    for (int i = 0; i < 3; ++i) p[i] = float(double(world[0][i]) + edge1[i] * h + edge2[i] * h);
    const V3 start = SampleStart(world, off, 0, 0, 1, false);
    const V3 end = {float(double(p[0]) + off[0]), float(double(p[1]) + off[1]), float(double(p[2]) + off[2])};
    const std::vector<uint32_t>& a = samples[0];
    EXPECT_EQ(a[1], 0u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(a[2 + i], Bits(end[i])) << i;
        EXPECT_EQ(a[5 + i], Bits(start[i])) << i;
        EXPECT_EQ(a[8 + i], 0u);
    }
    ExpectCorners(copy, NeighbourCorners(world, normal1, base1), "neighbour");
    ASSERT_EQ(collects.size(), 2u);
    EXPECT_EQ(collects[1][0], surfaces + 64);
    // The excluded callees are used before the branch as well, and their early return addresses
    // lie below 0xf5230. Dropping them lets the stricter lower bound hold for the calls that
    // remain.
    std::vector<std::pair<uint32_t, uint32_t>> branch;
    for (auto site : call_sites)
        if (site.second != 0x57150 && site.second != 0x1cce0 && site.second != 0x57c50 && site.second != 0x1bf00 &&
            site.second != 0x1bfd0 && site.second != 0x94890 && site.second != 0x50050 && site.second != 0x11c60)
            branch.push_back(site);
    call_sites = branch;   // the calls the set-up also makes may return before the branch
    ExpectCallSitesInside(0xf5230);
    // A second call covers the first surface again but not the neighbour it already has.
    samples.clear();
    Attach(250.0f, {Bits(direction[0]), Bits(direction[1]), Bits(direction[2])});
    EXPECT_EQ(ReadGuestU32(Quads(0) + 4), 2u);
    EXPECT_EQ(ReadGuestU32(Quads(1) + 4), 1u);
}

TEST_F(SurfaceQuadTest, NeighbourFacingTheOtherWayDividesByTheSignedCosine) {
    // Its cosine is negative: the magnitude passes the floor, and the lengths along the first
    // normal are scaled by 1 / cos with its sign.
    normal0 = {0.0348995f, -0.0610485f, 0.99752522f};
    // Tilting the first normal leaves none of its components 0 or 1, so products do not come out
    // exact by luck. The neighbour's normal is the usual one negated, which makes the cosine
    // negative.
    Put(vectors + 12 * 1, normal0);
    normal1 = {0.0f, -0.29237169f, -0.95630476f};
    Put(vectors + 12 * 5, normal1);
    WriteWords(actor + 1080, {1});
    const V3 direction{0.5f, 0.25f, 0.0f};
    Attach(250.0f, {Bits(direction[0]), Bits(direction[1]), Bits(direction[2])});
    EXPECT_EQ(Words(actor + 1088), (std::vector<uint32_t>{0, 1}));
    ASSERT_EQ(ReadGuestU32(Quads(1) + 4), 1u);
    ExpectCorners(Record(Quads(1), 0), NeighbourCorners(FirstSquare(direction), normal1, base1), "turned over");
}

TEST_F(SurfaceQuadTest, NeighboursThatAreSkipped) {
    struct Case {
        const char* what;
        V3 normal;
        uint32_t flags;
        bool hits;
        uint32_t item;
    } cases[] = {
        {"perpendicular", {1.0f, 0.0f, 0.0f}, 0, true, 1},
        {"turned too far", {0.0f, 0.5f, 0.8660254f}, 0, true, 1},
        {"flag 0x400", {0.0f, 0.29237169f, 0.95630476f}, 0x400, true, 1},
        {"nothing hit", {0.0f, 0.29237169f, 0.95630476f}, 0, false, 1},
        {"item -1", {0.0f, 0.29237169f, 0.95630476f}, 0, true, 0xFFFFFFFF},
        {"the first surface again", {0.0f, 0.29237169f, 0.95630476f}, 0, true, 0},
    };
    // The untouched neighbour normal has a cosine of 0.9563 and passes the floor of 0.9063; the
    // first two cases give 0 and 0.866 and fail. The other four keep the good normal, so that the
    // flag, the miss, the item or the repeated surface is the one reason to skip.
    for (const Case& c : cases) {
        samples.clear();
        WriteWords(actor + 1092, {0});
        WriteWords(Quads(0) + 4, {0});
        WriteWords(actor + 1080, {2});
        normal1 = c.normal;
        Put(vectors + 60, normal1);
        SetSurface(1, 0x7E071111, c.flags, 4, 5);
        sample_hits = c.hits;
        sample_item = c.item;
        walks.clear();
        Attach(250.0f, {Bits(0.5f), Bits(0.25f), 0});
        // A count of 2 gives four samples. With the walk for the first hit that makes five walks
        // when each sample finds a node, and one when none does.
        ASSERT_EQ(samples.size(), 4u) << c.what;
        // A sample that hits nothing, or no node, looks for no surface.
        EXPECT_EQ(walks.size(), c.hits && c.item != 0xFFFFFFFF ? 5u : 1u) << c.what;
        // Rows of the grid along corner 1 - corner 0, columns along corner 3 - corner 0.
        const std::array<V3, 4> world = FirstSquare({0.5f, 0.25f, 0.0f});
        const V3 off = SampleOffset(normal0);
        // Samples run with j fastest: (0, 0), (0, 1), (1, 0), (1, 1). Checking the two middle ones
        // is enough to catch swapped edges, since those exchange exactly these two points.
        ExpectStart(samples[1], SampleStart(world, off, 0, 1, 2, false), "(0, 1)");
        ExpectStart(samples[2], SampleStart(world, off, 1, 0, 2, false), "(1, 0)");
        EXPECT_EQ(ReadGuestU32(Quads(1) + 4), 0u) << c.what;
        EXPECT_EQ(Words(actor + 1088), (std::vector<uint32_t>{0})) << c.what;
    }
}

// The cosine's magnitude must be greater than the floor: equal is refused, a NaN passes.
TEST_F(SurfaceQuadTest, NeighbourCosineAgainstTheFloor) {
    // The cosine is rounded to float and then widened, so the floor can be set to the very value
    // compared. Setting it one float lower lets the same neighbour through.
    const float cosine = float(Dot(normal1, normal0) / (Length(normal1) * Length(normal0)));
    struct Case {
        const char* what;
        V3 normal;
        double floor;
        bool taken;
    } cases[] = {
        {"equal", normal1, double(cosine), false},
        {"just above", normal1, double(std::nextafter(cosine, 0.0f)), true},
        {"NaN from a zero normal", {0.0f, 0.0f, 0.0f}, kCosineFloor, true},
    };
    for (const Case& c : cases) {
        // A neighbour that already has this actor's quad is not taken again, so the actor's list
        // and both quad lists are emptied. Otherwise a later case would see the outcome of an
        // earlier one.
        WriteWords(actor + 1092, {0});
        WriteWords(Quads(0) + 4, {0});
        WriteWords(Quads(1) + 4, {0});
        WriteWords(actor + 1080, {1});
        Put(vectors + 60, c.normal);
        WriteDouble(0x245010, c.floor);
        Attach(250.0f, {Bits(0.5f), Bits(0.25f), 0});
        EXPECT_EQ(ReadGuestU32(Quads(1) + 4), c.taken ? 1u : 0u) << c.what;
        EXPECT_EQ(Words(actor + 1088), (c.taken ? std::vector<uint32_t>{0, 1} : std::vector<uint32_t>{0})) << c.what;
    }
}

// ---- the collision-mesh branch ----

class MeshQuadTest : public TextureQuadTest {
protected:
    // The target matches none of the three classes, so its mesh at +776 and its bits at +996
    // decide. Tree nodes are 96 bytes with their first corner at +56; node 3, the one hit, is the
    // one filled in.
    void SetUp() override {
        TextureQuadTest::SetUp();
        target = NewTarget(0x4E4E0000);
        mesh = AllocData(256);
        WriteWords(mesh, {NewVtable()});
        tree = AllocData(96 * 8);
        WriteWords(mesh + 172, {tree, 8, 8});
        Put(tree + 96 * 3 + 56, {95.25f, -41.5f, 12.5625f});
        WriteWords(target + 776, {mesh});
        WriteWords(target + 996, {0xFFFFFF01});
        hit_actor = target;
        hit_item = 3;
        hit_normal = {0.0f, 0.6f, 0.8f};
        // The mesh's sample trace reports a hit each time. An actor is stored only when
        // sample_actor is set; otherwise the hit record keeps the one it had, which the native
        // passes as the owner of the next sample.
        SetSlot(mesh, 23, FakeAt(Stdcall(12, [this](GuestContext*, const std::vector<uint32_t>& a) {
                    samples.push_back(a);
                    WriteWords(a[0] + 40, {sample_item});
                    Put(a[0] + 20, sample_normal);
                    if (sample_actor != 0) WriteWords(a[0] + 4, {sample_actor});
                    return 0u;
                })));
        // The target's matrix routine writes sixteen floats to the address it is given. Reading
        // the member at call time lets the expected corners and the native use the same values.
        SetSlot(target, 42, FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                    EXPECT_EQ(c->ecx, target);
                    for (uint32_t i = 0; i < 16; ++i) WriteGuestU32(a[0] + 4 * i, Bits(matrix[i]));
                    return a[0];
                })));
    }
    std::array<V3, 4> Expected(const V3& direction) { return Expected(direction, matrix); }
    std::array<V3, 4> Expected(const V3& direction, const std::array<float, 16>& matrix) {
        // The fallback runs from the hit location to the first corner of node 3: (95.25 - 103.125,
        // -41.5 + 47.3125, 12.5625 - 12.5625) = (-7.875, 5.8125, 0). The square is built in world
        // space and then passed through the matrix, in that order.
        const V3 fallback = Sub(Read(tree + 96 * 3 + 56), hit_location);
        std::array<V3, 4> c = ModelSquare(direction, false, hit_normal, hit_location, fallback, ModelRadius(37, 1.73205078f), false);
        for (V3& v : c) {
            V3 out;
            for (int j = 0; j < 3; ++j)
                out[j] = float(double(v[0]) * matrix[j] + double(v[1]) * matrix[4 + j] + double(v[2]) * matrix[8 + j] + matrix[12 + j]);
            v = out;
        }
        return c;
    }
    uint32_t target = 0, mesh = 0, tree = 0, sample_item = 3, sample_actor = 0;
    V3 sample_normal{0.0f, 0.6f, 0.8f};
    // Three rows for the axes and a fourth for the translation. The off-diagonal entries are
    // non-zero and unequal, so a transposed matrix would give other corners.
    std::array<float, 16> matrix{0.8125f, 0.1875f, -0.25f, 0.0f, -0.3125f, 0.9375f, 0.0625f, 0.0f,
                                 0.125f, -0.0625f, 1.0625f, 0.0f, -17.5f, 3.25f, 9.75f, 1.0f};
    std::vector<std::vector<uint32_t>> samples;
};

TEST_F(MeshQuadTest, CollisionBitsDecide) {
    for (auto [bits, takes] : {std::pair{0xFFFFFF01u, true}, {0x00000101u, true}, {0x00000000u, false},
                               {0x00000081u, false}, {0xFFFFFF00u, false}}) {
        // Bit 0x01 must be set and 0x80 clear. So 0xFFFFFF01 and 0x101 are taken, 0x81 fails on
        // the second bit and 0xFFFFFF00 on the first, and the upper bytes make no difference.
        WriteWords(target + 996, {bits});
        WriteWords(target + 924, {0});
        WriteWords(actor + 1116, {0});
        const Run r = Attach(250.0f, {Bits(0.5f), Bits(0.25f), 0});
        EXPECT_EQ(Result(r), takes ? texture : 0u) << std::hex << bits;
        EXPECT_EQ(ReadGuestU32(actor + 1116), takes ? 1u : 0u) << std::hex << bits;
        EXPECT_EQ(ReadGuestU32(target + 924) != 0, takes) << std::hex << bits;
    }
    WriteWords(target + 776, {0});
    WriteWords(target + 996, {0xFFFFFF01});
    WriteWords(actor + 1116, {0});
    EXPECT_EQ(Result(Attach(250.0f, {Bits(0.5f), Bits(0.25f), 0})), 0u);
    EXPECT_EQ(ReadGuestU32(actor + 1116), 0u);
}

TEST_F(MeshQuadTest, CornersGoThroughTheTargetsMatrixAndTwoCallsGiveTwoRecords) {
    const V3 direction{0.5f, 0.25f, 0.0f};
    Attach(250.0f, {Bits(direction[0]), Bits(direction[1]), Bits(direction[2])});
    Attach(250.0f, {Bits(direction[0]), Bits(direction[1]), Bits(direction[2])});
    EXPECT_TRUE(samples.empty());
    const uint32_t holder = ReadGuestU32(target + 924);
    ASSERT_EQ(ReadGuestU32(holder + 44), 2u);
    // The list at +1112 takes the target once per call without looking for an earlier entry, so
    // its length matches the number of records this actor has on the target.
    EXPECT_EQ(Words(actor + 1112), (std::vector<uint32_t>{target, target}));
    for (uint32_t i = 0; i < 2; ++i) {
        const uint32_t record = Record(holder + 40, i);
        EXPECT_EQ(ReadGuestU32(record + 48), actor);
        EXPECT_EQ(Words(record + 52), (std::vector<uint32_t>{3}));
        ExpectCorners(record, Expected(direction), "mesh");
    }
    // Direction along the hit normal: the node's first corner orients the square.
    WriteWords(target + 924, {0});
    // Projecting the hit normal onto its own surface leaves almost nothing, which is what sends
    // the construction to the fallback.
    const V3 along = hit_normal;
    Attach(250.0f, {Bits(along[0]), Bits(along[1]), Bits(along[2])});
    ExpectCorners(Record(ReadGuestU32(target + 924) + 40, 0), Expected(along), "fallback");
    ExpectCallSitesInside(0xf47a0);
}

TEST_F(MeshQuadTest, SampleNodesAreListedAgainstOlderRecords) {
    const V3 direction{0.5f, 0.25f, 0.0f};
    WriteWords(actor + 1080, {1});
    // The sample hits the first node again: the new record lists it already.
    Attach(250.0f, {Bits(direction[0]), Bits(direction[1]), Bits(direction[2])});
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0][1], target);
    const uint32_t holder = ReadGuestU32(target + 924);
    EXPECT_EQ(Words(Record(holder + 40, 0) + 52), (std::vector<uint32_t>{3}));
    // A node the older record lacks goes into the new record, even a second time; that
    // append returns to where the inner loop continues.
    sample_item = 6;
    call_sites.clear();
    Attach(250.0f, {Bits(direction[0]), Bits(direction[1]), Bits(direction[2])});
    // The second record is at index 1: in this branch new records go to the end of the holder,
    // unlike the actor2944 branch, where they go before those with the same texture.
    EXPECT_EQ(Words(Record(holder + 40, 1) + 52), (std::vector<uint32_t>{3, 6}));
    std::vector<uint32_t> appends;
    for (auto [ret, callee] : call_sites)
        if (callee == 0x28c10) appends.push_back(ret);
    ASSERT_EQ(appends.size(), 3u);   // the target into A's list, the first node, the sample's node
    EXPECT_EQ(appends[2], 0xf6174u);
    EXPECT_NE(appends[0], 0xf6174u);
    EXPECT_NE(appends[1], 0xf6174u);
    WriteWords(actor + 1080, {2});
    Attach(250.0f, {Bits(direction[0]), Bits(direction[1]), Bits(direction[2])});
    // Four samples add node 6 four times. Record 0 still lists just node 3, so each sample finds
    // an older record that lacks the node, and the new record is not checked for a copy it already
    // has.
    EXPECT_EQ(Words(Record(holder + 40, 2) + 52), (std::vector<uint32_t>{3, 6, 6, 6, 6}));
    // A normal turned too far adds nothing.
    sample_normal = {0.0f, 0.0f, 1.0f};
    Attach(250.0f, {Bits(direction[0]), Bits(direction[1]), Bits(direction[2])});
    EXPECT_EQ(Words(Record(holder + 40, 3) + 52), (std::vector<uint32_t>{3}));
    // A cosine equal to the floor is refused; the NaN of a zero normal passes.
    WriteWords(actor + 1080, {1});
    // The two unit normals give a cosine of about 0.8, already refused under the usual floor.
    // Moving the floor to that value and then one float below it tests the boundary with the same
    // inputs.
    const float cosine = float(Dot(sample_normal, hit_normal) / (Length(hit_normal) * Length(sample_normal)));
    WriteDouble(0x245010, double(cosine));
    Attach(250.0f, {Bits(direction[0]), Bits(direction[1]), Bits(direction[2])});
    EXPECT_EQ(Words(Record(holder + 40, 4) + 52), (std::vector<uint32_t>{3}));
    WriteDouble(0x245010, double(std::nextafter(cosine, 0.0f)));
    Attach(250.0f, {Bits(direction[0]), Bits(direction[1]), Bits(direction[2])});
    EXPECT_EQ(Words(Record(holder + 40, 5) + 52), (std::vector<uint32_t>{3, 6}));
    WriteDouble(0x245010, kCosineFloor);
    sample_normal = {0.0f, 0.0f, 0.0f};
    Attach(250.0f, {Bits(direction[0]), Bits(direction[1]), Bits(direction[2])});
    EXPECT_EQ(Words(Record(holder + 40, 6) + 52), (std::vector<uint32_t>{3, 6}));
    ExpectCallSitesInside(0xf47a0);
}

TEST_F(MeshQuadTest, SamplesOnAnotherListedActorScanThatActorsRecordsAndTakeItsMatrix) {
    const V3 direction{0.5f, 0.25f, 0.0f};
    const std::array<float, 16> other_matrix{1.0625f, -0.125f, 0.375f, 0.0f, 0.25f, 0.8125f, -0.0625f, 0.0f,
                                             -0.1875f, 0.3125f, 0.9375f, 0.0f, 41.25f, -8.5f, 2.75f, 1.0f};
    // Node 6 in the other actor's record of A: the samples add nothing; without it, each adds 6.
    for (auto [other_nodes, expected] : {std::pair{6u, std::vector<uint32_t>{3}}, {5u, {3, 6, 6, 6, 6}}}) {
        SCOPED_TRACE(other_nodes);
        // The other actor's holder: a record of another actor without the node, then A's,
        // then, past the count, a stale record of A without it.
        const uint32_t other = NewTarget(0x4E4E0000), holder = AllocData(64), nodes = AllocData(16),
                       records = AllocData(3 * 88);
        WriteWords(other + 924, {holder});
        // Two records count and a third lies in the spare capacity. Records 0 and 2 do not list
        // node 6, so scanning either one, by ignoring the owner or the count, would add the node
        // in the case where nothing may be added.
        WriteWords(holder + 40, {records, 2, 3});
        const uint32_t another = NewActor();
        WriteWords(Record(holder + 40, 0) + 48, {another});
        WriteWords(Record(holder + 40, 1) + 48, {actor});
        WriteWords(Record(holder + 40, 2) + 48, {actor});
        WriteWords(nodes, {other_nodes});
        WriteWords(Record(holder + 40, 1) + 52, {nodes, 1, 1});
        SetSlot(other, 42, FakeAt(Stdcall(1, [&other_matrix](GuestContext*, const std::vector<uint32_t>& a) {
                    for (uint32_t i = 0; i < 16; ++i) WriteGuestU32(a[0] + 4 * i, Bits(other_matrix[i]));
                    return a[0];
                })));
        // The other actor is listed second in A's list; the target goes in third.
        const uint32_t listed = AllocData(16);
        // The other actor is second in the list, so the native has to look past the first entry to
        // find it. The capacity equals the count, and appending the target therefore moves the
        // list to new storage.
        WriteWords(listed, {target, other});
        WriteWords(actor + 1112, {listed, 2, 2});
        WriteWords(target + 924, {0});
        WriteWords(actor + 1080, {2});
        sample_actor = other;
        sample_item = 6;
        samples.clear();
        Attach(250.0f, {Bits(direction[0]), Bits(direction[1]), Bits(direction[2])});
        ASSERT_EQ(samples.size(), 4u);
        const std::array<V3, 4> world =
            ModelSquare(direction, false, hit_normal, hit_location, Sub(Read(tree + 96 * 3 + 56), hit_location),
                        ModelRadius(37, 1.73205078f), false);
        const V3 off = SampleOffset(hit_normal);
        ExpectStart(samples[1], SampleStart(world, off, 0, 1, 2, true), "(0, 1)");
        ExpectStart(samples[2], SampleStart(world, off, 1, 0, 2, true), "(1, 0)");
        EXPECT_EQ(samples[0][1], target);   // the owner is the hit actor of the time
        EXPECT_EQ(samples[1][1], other);
        const uint32_t record = Record(ReadGuestU32(target + 924) + 40, 0);
        EXPECT_EQ(Words(record + 52), expected);
        EXPECT_EQ(Words(Record(holder + 40, 1) + 52), (std::vector<uint32_t>{other_nodes}));
        // The matrix is the one of the actor the last sample hit.
        ExpectCorners(record, Expected(direction, other_matrix), "other's matrix");
    }
    // Samples on an actor A has no quads on, or on no node, add nothing.
    for (auto [actor_hit, item] : {std::pair{NewTarget(0x4E4E0000), 6u}, {target, 0xFFFFFFFFu}}) {
        // Emptying the list is what makes the newly made actor one on which this actor has no
        // quads. The second case uses the target itself, which is listed by then, so there the
        // item of -1 has to be the reason.
        WriteWords(actor + 1112, {0, 0, 0});
        WriteWords(target + 924, {0});
        sample_actor = actor_hit;
        sample_item = item;
        // The native takes the matrix of the actor the last sample hit, so a new actor needs slot
        // 42 filled; its other slots hold marker words. The target already has its own from SetUp.
        if (actor_hit != target)
            SetSlot(actor_hit, 42, FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                        for (uint32_t i = 0; i < 16; ++i) WriteGuestU32(a[0] + 4 * i, Bits(matrix[i]));
                        return a[0];
                    })));
        Attach(250.0f, {Bits(direction[0]), Bits(direction[1]), Bits(direction[2])});
        EXPECT_EQ(Words(Record(ReadGuestU32(target + 924) + 40, 0) + 52), (std::vector<uint32_t>{3})) << std::hex << item;
    }
}

// The secondary entries, with esp = the native's locals below its host guard and the mesh
// branch's state in its slots; the registers they do not read hold garbage.
TEST_F(MeshQuadTest, SecondaryEntriesResumeTheScanAndTheInnerLoop) {
    // The slots: A, the frame, the result, the record, the mesh, i, j at 324..348, the scanned
    // list and its index at 352 and 356.
    constexpr uint32_t kLocals = 360, kHit = 40, kNormal0 = 240, kEdge1 = 168, kEdge2 = 180, kOff = 156, kSelf = 324,
                       kScanList = 352;
    // The first entry scans for the current sample: with a count of 1 no further sample follows
    // and node 6 is added once. The second goes on after sample (0, 0) of a two by two grid, so
    // three samples remain and each adds one 6.
    for (auto [entry, count, expected_samples, expected_nodes] :
         {std::tuple{0xf612cu, 1u, 0u, std::vector<uint32_t>{3, 6}}, {0xf6174u, 2u, 3u, std::vector<uint32_t>{3, 6, 6, 6}}}) {
        SCOPED_TRACE(entry);
        const uint32_t holder = AllocData(64), older_nodes = AllocData(16);
        WriteWords(target + 924, {holder});
        WriteWords(holder + 40, {0, 0, 0});
        Grow(holder + 40, 0, 88);
        Grow(holder + 40, 1, 88);
        // Both record addresses are taken after the second Grow. The second call moves the
        // storage, so an address taken between the two would point at the abandoned copy.
        const uint32_t older = Record(holder + 40, 0);
        const uint32_t fresh = Record(holder + 40, 1);
        WriteWords(older + 48, {actor});
        WriteWords(older_nodes, {3});
        WriteWords(older + 52, {older_nodes, 1, 1});
        const uint32_t fresh_nodes = AllocData(16);
        WriteWords(fresh_nodes, {3});
        WriteWords(fresh + 48, {actor});
        WriteWords(fresh + 52, {fresh_nodes, 1, 1});
        const uint32_t listed = AllocData(16);
        WriteWords(listed, {target});
        WriteWords(actor + 1112, {listed, 1, 1});
        WriteWords(actor + 1080, {count});
        sample_item = 6;
        samples.clear();
        const uint32_t result = AllocData(16);
        WriteWords(result, {0xFEEDFACE});
        PrepareCall({0x0F0F0F0F, result});
        // The stack pointer is kept before the guard and the locals go below it. The check at the
        // end measures from here.
        const uint32_t top = ctx.esp;
        guest::HostGuardEnter(&ctx, 0x252688);
        ctx.esp -= kLocals;
        const uint32_t l = ctx.esp;
        // Each slot gets a marker first, so one the entry reads without its being set below shows
        // up as a wrong value and not as a harmless 0.
        for (uint32_t o = 0; o < kLocals; o += 4) WriteGuestU32(l + o, 0x5A1E0000 | o);
        WriteWords(l + kHit + 4, {target});
        Put(l + kHit + 20, hit_normal);
        WriteWords(l + kHit + 40, {6});
        Put(l + kNormal0, hit_normal);
        Put(l + kEdge1, {4.0f, 0.0f, 0.0f});
        Put(l + kEdge2, {0.0f, 4.0f, 0.0f});
        // This is -50 times the hit normal (0, 0.6, 0.8), the same offset SampleOffset would give,
        // written out in round numbers.
        Put(l + kOff, {0.0f, -30.0f, -40.0f});
        for (uint32_t c = 0; c < 4; ++c) Put(fresh + 12 * c, {float(c), 2.0f * c, -1.0f});
        WriteWords(l + kSelf, {actor, 0x0F0F0F0F, result, fresh, mesh, 0, 0, 0, 0});
        // The scan position overlaps the last two zeros written just above, so this write has to
        // come second. Index 0 makes the scan start at the older record.
        WriteWords(l + kScanList, {holder + 40, 0});
        ctx.eax = 0xE0E0E0E0;
        ctx.ecx = 0xC0C0C0C0;
        ctx.edx = 0xD0D0D0D0;
        LookupGuestFunction(entry)(&ctx);
        // The entry finishes the whole native call: 4 bytes for the return address and 8 for the
        // two arguments are removed, and the four registers a callee must preserve are back to
        // their sentinels.
        EXPECT_EQ(ctx.esp, top + 4 + 8);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ReadGuestU32(result), texture);
        EXPECT_EQ(samples.size(), expected_samples);
        EXPECT_EQ(Words(fresh + 52), expected_nodes);
        EXPECT_EQ(Words(older + 52), (std::vector<uint32_t>{3}));
        // The corners went through the matrix once.
        const V3 c1 = Read(fresh + 12);
        // Corner 1 was set to (1, 2, -1), whose x becomes 0.8125 - 0.625 - 0.125 - 17.5 =
        // -17.4375. A second pass through the matrix would give another value.
        EXPECT_EQ(Bits(c1[0]), Bits(float(1.0 * matrix[0] + 2.0 * matrix[4] + -1.0 * matrix[8] + matrix[12])));
    }
}

}  // namespace TW_TEST_FILE_ID
