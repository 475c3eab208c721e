// The mesh class's scale, index-pair swap and world box: the scaled radius against its
// formula on seeded random scales, the swap with its log line and its guard's two lines, and
// the world box through fakes of the frame and box routines that compute what their
// descriptions say, with both secondary entries entered by hand.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

// Runs three guest routines by address on mesh and actor blocks laid out in guest memory, and
// checks them bit for bit. The routines' callees are replaced by fakes that save their inputs and
// then do the real arithmetic, so a test can check both what passed between two steps and the
// final box. Data for the world box runs from scaling through growing, two rotations and an
// inverse to the placed box. Tests clear the recorded calls before they run a routine again,
// because the expected counts are per run.
constexpr uint32_t kSetScale = 0xf8a70, kSwap = 0xf8bc0, kWorldBox = 0xf8ca0, kWorldBoxScaled = 0xf8d30,
                   kWorldBoxPlaced = 0xf8e3c;
constexpr uint32_t kUnrotate = 0x1c7f0, kInverse = 0x51e70, kExpandBy = 0x57d00, kToFrame = 0x60f10, kLogf = 0x2f910,
                   kFullName = 0x36be0;
// Distinctive image values.
constexpr float kSignValue = 0.0009765625f, kRadiusFactorValue = 1.0625f, kFixedScaleValue = 1.375f;

using F3 = std::array<float, 3>;
float F(uint32_t u) { return std::bit_cast<float>(u); }
// Expected values are compared as bit patterns, so -0.0 differs from 0.0 and a NaN can equal
// itself.
uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
// The narrowing to float is the single rounding step. Expected values are computed in double and
// passed through here at the points where the routine is expected to store a float.
float R(double v) { return static_cast<float>(v); }

struct MeshTest : EngineFixture {
    // The fixed seed gives the same random rows on each run, so a row number printed by a failure
    // can be reproduced.
    std::mt19937 rng{43220};
    // An entry holds the words found at ecx when the call began, then the stack arguments. Frames
    // take 12 words, so index 12 is the argument (rotator or output address). Boxes take 7, so
    // index 7 is the output address and index 8 the amount or frame address.
    std::vector<std::vector<uint32_t>> logs, unrotations, expansions, inversions, to_frames;

    void SetUp() override {
        EngineFixture::SetUp();
        // These must be in memory before a routine runs, since the expected results are computed
        // from the same three constants.
        WriteFloat(0x22a038, kSignValue);
        WriteFloat(0x252b54, kRadiusFactorValue);
        WriteFloat(0x24d234, kFixedScaleValue);
        Fake(kLogf, [this](GuestContext* c) {
            PassHostGuardsAt(c, kLogf);
            logs.push_back({ReadGuestU32(c->esp), ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8), ReadGuestU32(c->esp + 12)});
            // Drops the return address alone and leaves the arguments for the caller to remove,
            // unlike the Stdcall fakes, which are given an argument count.
            c->esp += 4;
        });
        // The result carries the low byte of ecx, so the guard test can tell which object was
        // asked for its name.
        Fake(kFullName, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return 0x00F011A0u + (c->ecx & 0xFF); }));
        // The frame and box routines as their descriptions compute them. The unrotation turns
        // the frame half a turn about its X axis when the rotator's first word is not 0.
        Fake(kUnrotate, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // Saved before the sign flips below, so the record shows the frame as it was
                 // passed in.
                 unrotations.push_back(ReadWords(c->ecx, 12));
                 unrotations.back().push_back(a[0]);
                 // The flip toggles sign bits, so a zero in the second or third axis becomes -0.0.
                 // Expectations have to toggle the same bit instead of negating a number they
                 // compare by value.
                 if (ReadGuestU32(a[0]) != 0)
                     for (uint32_t w = 6; w < 12; ++w) WriteGuestU32(c->ecx + 4 * w, ReadGuestU32(c->ecx + 4 * w) ^ 0x80000000u);
                 return c->ecx;
             }));
        Fake(kExpandBy, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 expansions.push_back(ReadWords(c->ecx, 7));
                 expansions.back().push_back(a[0]);
                 expansions.back().push_back(a[1]);
                 // The amount arrives as the raw bits of a float in a stack word, not as an
                 // integer.
                 const float w = F(a[1]);
                 for (uint32_t i = 0; i < 3; ++i) {
                     WriteGuestU32(a[0] + 4 * i, Bits(R(double{F(ReadGuestU32(c->ecx + 4 * i))} - w)));
                     WriteGuestU32(a[0] + 12 + 4 * i, Bits(R(double{F(ReadGuestU32(c->ecx + 12 + 4 * i))} + w)));
                 }
                 // One byte is written here. The other three bytes of that word keep what they
                 // held, so checks of the word need a mask.
                 WriteGuestU8(a[0] + 24, 1);
                 return a[0];
             }));
        Fake(kInverse, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 inversions.push_back(ReadWords(c->ecx, 12));
                 inversions.back().push_back(a[0]);
                 std::array<float, 12> h;
                 // The whole frame is read before anything is written, so the result stays right
                 // even if the output address is the input frame.
                 for (uint32_t i = 0; i < 12; ++i) h[i] = F(ReadGuestU32(c->ecx + 4 * i));
                 std::array<float, 12> out;
                 // Transposing the axes inverts a rotation, and the new origin is minus the old
                 // origin measured along each old axis. With plain unit axes the origin (10.25,
                 // -19.5, 30.375) becomes (-10.25, 19.5, -30.375). For axes that are not unit
                 // length this is just the formula, not a true inverse.
                 for (int axis = 0; axis < 3; ++axis)
                     for (int j = 0; j < 3; ++j) out[3 + 3 * axis + j] = h[3 + 3 * j + axis];
                 for (int axis = 0; axis < 3; ++axis)
                     out[axis] = R(-(double{h[0]} * h[3 + 3 * axis] + double{h[1]} * h[4 + 3 * axis] + double{h[2]} * h[5 + 3 * axis]));
                 WriteBytes(a[0], out.data(), 48);
                 return a[0];
             }));
        Fake(kToFrame, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 to_frames.push_back(ReadWords(c->ecx, 7));
                 to_frames.back().push_back(a[0]);
                 to_frames.back().push_back(a[1]);
                 const uint32_t f = a[1];
                 F3 lo{}, hi{};
                 // The first corner seeds both bounds. Starting from the zeros in lo and hi would
                 // stretch a box that does not contain the origin until it did.
                 bool first = true;
                 // Bit i of the corner number picks the minimum or the maximum, 12 bytes further
                 // on, for coordinate i. Corner 5 (binary 101) takes the maximum X, minimum Y and
                 // maximum Z.
                 for (uint32_t corner = 0; corner < 8; ++corner) {
                     F3 p, q;
                     for (uint32_t i = 0; i < 3; ++i)
                         p[i] = R(double{F(ReadGuestU32(c->ecx + 4 * i + ((corner >> i) & 1) * 12))} - F(ReadGuestU32(f + 4 * i)));
                     for (uint32_t axis = 0; axis < 3; ++axis) {
                         double d = 0;
                         for (uint32_t i = 0; i < 3; ++i) d += double{p[i]} * F(ReadGuestU32(f + 12 + 12 * axis + 4 * i));
                         q[axis] = R(d);
                     }
                     for (int i = 0; i < 3; ++i) {
                         lo[i] = first ? q[i] : std::min(lo[i], q[i]);
                         hi[i] = first ? q[i] : std::max(hi[i], q[i]);
                     }
                     first = false;
                 }
                 WriteBytes(a[0], lo.data(), 12);
                 WriteBytes(a[0] + 12, hi.data(), 12);
                 WriteGuestU8(a[0] + 24, 1);
                 return a[0];
             }));
    }
    uint32_t Mesh() {
        const uint32_t mesh = AllocData(460);
        // Each word holds its own byte offset over a marker, so an unwanted write shows and an
        // untouched word is predictable: offset 84 holds 0x0E000054.
        for (uint32_t i = 0; i < 460; i += 4) WriteGuestU32(mesh + i, 0x0E000000u + i);
        return mesh;
    }
    static void SetF3(uint32_t a, const F3& v) {
        for (uint32_t i = 0; i < 3; ++i) WriteGuestU32(a + 4 * i, Bits(v[i]));
    }
    F3 GetF3(uint32_t a) { return {F(ReadGuestU32(a)), F(ReadGuestU32(a + 4)), F(ReadGuestU32(a + 8))}; }
};

// The sign test is against kSignValue, not zero. A small positive value such as kSignValue / 2
// therefore comes out negative, and a NaN fails the comparison and takes the negated branch.
double Magnitude(float v) { return v >= kSignValue ? double{v} : -double{v}; }

TEST_F(MeshTest, ScaleStoresTheVectorAndScalesTheRadiusByItsLargestMagnitude) {
    const uint32_t mesh = Mesh();
    WriteGuestU32(mesh + 80, Bits(2.5f));
    CallThiscall(kSetScale, mesh, {Bits(1), Bits(-3), Bits(2)});  // ret 12
    EXPECT_EQ(ReadWords(mesh + 296, 3), (std::vector<uint32_t>{Bits(1), Bits(-3), Bits(2)}));
    // The largest magnitude is 3, from the negative component: 2.5 * 3 = 7.5, times 1.0625 gives
    // 7.96875.
    EXPECT_EQ(F(ReadGuestU32(mesh + 452)), R(double{kRadiusFactorValue} * (2.5 * 3)));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<F3> rows{{0.5f, 0.25f, 0.125f}, {0.25f, 0.5f, 0.125f}, {0.125f, 0.25f, -0.5f},
                         {kSignValue / 2, kSignValue / 4, kSignValue / 8},  // below the reference: negated
                         {kSignValue, kSignValue / 2, kSignValue / 4},      // at it: kept, and the largest
                         {nan, 1, 2}, {1, nan, 2}, {1, 2, nan}};
    std::uniform_real_distribution<float> any(-8, 8);
    for (int n = 0; n < 2000; ++n) rows.push_back({any(rng), any(rng), any(rng)});
    for (size_t n = 0; n < rows.size(); ++n) {
        const F3& s = rows[n];
        const float radius = 0.75f + static_cast<float>(n % 7);
        WriteGuestU32(mesh + 80, Bits(radius));
        CallThiscall(kSetScale, mesh, {Bits(s[0]), Bits(s[1]), Bits(s[2])});
        // The order matters for NaN. The search starts from the third component and replaces it on
        // a strict greater-than, so {nan, 1, 2} and {1, nan, 2} both give 2, while {1, 2, nan}
        // stays NaN because no comparison with it succeeds.
        double m = Magnitude(s[2]);
        if (Magnitude(s[1]) > m) m = Magnitude(s[1]);
        if (Magnitude(s[0]) > m) m = Magnitude(s[0]);
        ASSERT_EQ(ReadGuestU32(mesh + 452), Bits(R(kRadiusFactorValue * (double{radius} * m)))) << n;
        ASSERT_EQ(ReadGuestU32(mesh + 84), 0x0E000054u);  // the neighbours stay
        ASSERT_EQ(ReadGuestU32(mesh + 308), 0x0E000134u);
        ASSERT_EQ(ReadGuestU32(mesh + 456), 0x0E0001C8u);
    }
}

TEST_F(MeshTest, SwapExchangesEachPairAndLogsTheNameOnceEvenWhenEmpty) {
    // The name table's entry array and the mesh's name index 3.
    const uint32_t entries = AllocData(32), entry = AllocData(64);
    // Entries are 4-byte pointers, so name index 3 is found at byte 12 of the table. The text
    // itself starts 12 bytes into the entry, which is the address the log call should receive.
    WriteWords(0x381030, {entries});
    WriteWords(entries + 12, {entry});
    WriteWideText(entry + 12, u"Rockface");
    WriteGuestU32(0x296190, 0x00D0D0D0);
    // 0xFFFFFFFF is -1 when signed, so no record may change; read as unsigned it would run far
    // past the four records. The largest real count is 3, which leaves the fourth record to show
    // that the loop stops.
    for (uint32_t count : {0u, 1u, 3u, 0xFFFFFFFFu}) {  // the count compares signed
        const uint32_t mesh = Mesh(), records = AllocData(32);
        WriteGuestU32(mesh + 32, 3);
        // The two halves differ from each other and between records: record 1 holds 0xA001B001 and
        // must become 0xB001A001. The second word of a record is a marker that has to survive.
        for (uint32_t i = 0; i < 4; ++i) WriteWords(records + 8 * i, {0xA000B000u + 0x10001u * i, 0xC0C0C0C0u + i});
        WriteWords(mesh + 384, {records, count});
        logs.clear();
        CallThiscall(kSwap, mesh, {});
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t was = 0xA000B000u + 0x10001u * i;
            const bool swapped = static_cast<int32_t>(i) < static_cast<int32_t>(count);
            EXPECT_EQ(ReadGuestU32(records + 8 * i), swapped ? (was >> 16 | was << 16) : was) << count << " " << i;
            EXPECT_EQ(ReadGuestU32(records + 8 * i + 4), 0xC0C0C0C0u + i);
        }
        ASSERT_EQ(logs.size(), 1u);
        // The return address must lie within the swap routine, which shows that the log call was
        // made from there.
        EXPECT_EQ(logs[0][0] > kSwap && logs[0][0] < 0xf8c4f, true);
        EXPECT_EQ(logs[0][1], 0x00D0D0D0u);
        EXPECT_EQ(logs[0][2], 0x252b90u);
        EXPECT_EQ(logs[0][3], entry + 12);
    }
}

TEST_F(MeshTest, SwapsGuardAppendsItsNameAndTheMeshsFullName) {
    WriteWords(0x381030, {AllocData(16)});
    const uint32_t mesh = Mesh();
    // With no records the loop has nothing to do, yet the log call is still reached, and the guard
    // is made to act there.
    WriteWords(mesh + 384, {0, 0});
    WriteGuestU32(mesh + 32, 0);
    for (bool text : {false, true}) {
        history.clear();
        guard_pass_text = text;
        guard_pass_at = kLogf;
        CallThiscall(kSwap, mesh, {});
        // The marker set above must be back at 0, otherwise the log call was not reached and the
        // history checks would prove nothing.
        EXPECT_EQ(guard_pass_at, 0u);
        if (text) {
            EXPECT_TRUE(history.empty());
        } else {
            // The order of the two lines is part of the check, and the low byte in the second
            // shows that the name was asked of this mesh.
            ExpectLines(history, {{0x229994, 0x252b58}, {0x22a69c, 0x00F011A0u + (mesh & 0xFF)}});
        }
    }
}

struct WorldBoxTest : MeshTest {
    uint32_t mesh = 0, actor = 0;
    // Not a real identity: the origin is nonzero and the diagonal uneven, so the checks can tell
    // that the frame was read from this memory and that its origin was later replaced.
    std::array<float, 12> identity{0.5f, -0.25f, 0.125f, 1.0625f, 0, 0, 0, 0.9375f, 0, 0, 0, 1.125f};
    void SetUp() override {
        MeshTest::SetUp();
        WriteBytes(0x2c51a8, identity.data(), 48);
        mesh = Mesh();
        SetF3(mesh + 40, {-1, -2, -3});
        SetF3(mesh + 52, {4, 5, 6});
        // The flag byte of the local box starts at 0, so the 1 expected when the scaled box is
        // grown must come from the routine.
        WriteGuestU8(mesh + 64, 0);
        SetF3(mesh + 296, {2, 1, 0.5f});
        SetF3(mesh + 308, {0.5f, 0.25f, -0.75f});
        // A first word of 0 makes the rotation fake leave the frame alone, while the actor's 7
        // below makes it flip the Y and Z axes. The two rotations can thus be told apart.
        WriteWords(mesh + 320, {0, 0x1111, 0x2222});
        actor = AllocData(1080);
        SetF3(actor + 620, {10, -20, 30.5f});
        WriteWords(actor + 632, {7, 0x3333, 0x4444});
        WriteGuestU32(actor + 824, Bits(1.5f));
        // Added to the location above, this gives the placement (10.25, -19.5, 30.375), exact in
        // float.
        SetF3(actor + 840, {0.25f, 0.5f, -0.125f});
    }
    // The stack and frame of an entry inside the routine: (out, actor) and the return marker,
    // the caller's ebp, 204 bytes of locals below ebp, esi and edi saved; esi = the mesh, edi =
    // the actor. Returns the entry's esp.
    uint32_t EnterFrame(uint32_t out) {
        PrepareCall({out, actor});
        const uint32_t entry_esp = ctx.esp;
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, kSentinelEbp);
        ctx.ebp = ctx.esp;
        ctx.esp -= 204;
        // esi is pushed first, so edi lies at the lower address. The routine's exit restores from
        // these slots, and the tests look for the sentinels afterwards.
        for (uint32_t r : {kSentinelEsi, kSentinelEdi}) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, r);
        }
        ctx.esi = mesh;
        ctx.edi = actor;
        return entry_esp;
    }
    // The box C of step 3 for scale factor s.
    std::vector<uint32_t> ScaledBox(float s) {
        std::vector<uint32_t> c(7);
        const F3 lo{-1, -2, -3}, hi{4, 5, 6}, origin{0.5f, 0.25f, -0.75f}, scale{2, 1, 0.5f};
        for (int i = 0; i < 3; ++i) {
            // For s = 1.5 the X bounds are (-1 - 0.5) * 3 = -4.5 and (4 - 0.5) * 3 = 10.5. The
            // origin is subtracted before scaling, and the result is rounded once.
            c[i] = Bits(R((double{lo[i]} - origin[i]) * (double{scale[i]} * s)));
            c[3 + i] = Bits(R((double{hi[i]} - origin[i]) * (double{scale[i]} * s)));
        }
        c[6] = 1;
        return c;
    }
    void ExpectPlacedFlow(uint32_t out) {
        // G: the mesh-rotated F, then the actor's rotation; H: G with the actor's location plus
        // offset; F: the inverse of H; out: the grown box in F.
        ASSERT_EQ(unrotations.size(), 2u);
        EXPECT_EQ(unrotations[1][12], actor + 632);
        ASSERT_EQ(inversions.size(), 1u);
        const auto& h = inversions[0];
        EXPECT_EQ(h[0], Bits(10.25f));
        EXPECT_EQ(h[1], Bits(-19.5f));
        EXPECT_EQ(h[2], Bits(30.375f));
        for (int i = 3; i < 12; ++i) {
            // The sign bit is toggled even on zeros, because the rotation fake turns them into
            // -0.0 and the comparison is of bits.
            const uint32_t rotated = i >= 6 ? Bits(identity[i]) ^ 0x80000000u : Bits(identity[i]);
            EXPECT_EQ(h[i], rotated) << i;  // the mesh's rotator is 0, the actor's turns Y and Z
        }
        ASSERT_EQ(to_frames.size(), 1u);
        EXPECT_EQ(to_frames[0][7], out);
        EXPECT_EQ(to_frames[0][8], h[12]);  // F, the inverse's output
    }
};

TEST_F(WorldBoxTest, ScalesGrowsAndPlacesTheLocalBox) {
    for (bool fixed : {false, true}) {
        unrotations.clear();
        expansions.clear();
        inversions.clear();
        to_frames.clear();
        // 0xEF sets all bits except 0x10, so the pair shows that this one bit selects the fixed
        // scale and that the others have no say.
        WriteGuestU8(actor + 916, fixed ? 0x10 : 0xEF);
        const uint32_t out = AllocData(32);
        EXPECT_EQ(CallThiscall(kWorldBox, mesh, {out, actor}), out);
        ASSERT_EQ(expansions.size(), 1u);
        const auto scaled = ScaledBox(fixed ? kFixedScaleValue : 1.5f);
        EXPECT_EQ(std::vector<uint32_t>(expansions[0].begin(), expansions[0].begin() + 6),
                  std::vector<uint32_t>(scaled.begin(), scaled.begin() + 6));
        // Just the low byte is compared, as the flag is a single byte and the rest of the word is
        // not defined by the routine.
        EXPECT_EQ(expansions[0][6] & 0xFF, 1u);
        EXPECT_EQ(expansions[0][8], Bits(1.0f));
        // The first unrotation: the identity frame with the mesh's rotator.
        ASSERT_EQ(unrotations.size(), 2u);
        for (int i = 0; i < 12; ++i) EXPECT_EQ(unrotations[0][i], Bits(identity[i]));
        EXPECT_EQ(unrotations[0][12], mesh + 320);
        ExpectPlacedFlow(out);
        // The box placed is the grown one.
        const auto c = ScaledBox(fixed ? kFixedScaleValue : 1.5f);
        for (int i = 0; i < 3; ++i) {
            // For s = 1.5 the X range -4.5 to 10.5 must arrive here as -5.5 to 11.5.
            EXPECT_EQ(to_frames[0][i], Bits(R(double{F(c[i])} - 1.0)));
            EXPECT_EQ(to_frames[0][3 + i], Bits(R(double{F(c[3 + i])} + 1.0)));
        }
    }
}

// Full-mantissa boxes, origins, scales and placements: each C bound is (B - origin) times
// (scale times s) in double, rounded once, and H's origin each sum rounded once.
TEST_F(WorldBoxTest, ScaledBoxAndPlacementRoundOnlyWhereStored) {
    std::uniform_real_distribution<float> any(-9, 9), factor(0.1f, 3);
    for (int n = 0; n < 2000; ++n) {
        F3 lo, hi, origin, scale, location, offset;
        for (F3* v : {&lo, &hi, &origin, &location, &offset})
            for (float& f : *v) f = any(rng);
        // One row in four has negative scales, which can leave a lower bound above its upper one:
        // bounds -1 and 4 about origin 0 with factor -2 give 2 and -8. The expected values keep
        // that order; nothing is sorted before the growing step.
        for (float& f : scale) f = n % 4 == 0 ? -factor(rng) : factor(rng);
        const float s = factor(rng);
        SetF3(mesh + 40, lo);
        SetF3(mesh + 52, hi);
        SetF3(mesh + 296, scale);
        SetF3(mesh + 308, origin);
        SetF3(actor + 620, location);
        SetF3(actor + 840, offset);
        WriteGuestU32(actor + 824, Bits(s));
        WriteGuestU8(actor + 916, 0);
        expansions.clear();
        inversions.clear();
        CallThiscall(kWorldBox, mesh, {AllocData(32), actor});
        ASSERT_EQ(expansions.size(), 1u);
        ASSERT_EQ(inversions.size(), 1u);
        for (int i = 0; i < 3; ++i) {
            // The product of two floats is exact in double, so a routine that rounded it to float
            // before multiplying could differ in the last bit.
            const double factor_i = double{scale[i]} * s;
            ASSERT_EQ(expansions[0][i], Bits(R((double{lo[i]} - origin[i]) * factor_i))) << n;
            ASSERT_EQ(expansions[0][3 + i], Bits(R((double{hi[i]} - origin[i]) * factor_i))) << n;
            ASSERT_EQ(inversions[0][i], Bits(R(double{location[i]} + offset[i]))) << n;
        }
    }
}

TEST_F(WorldBoxTest, ThroughARealIdentityTheBoxIsMovedByThePlacement) {
    // With a real identity and no rotation the frame's inverse has the origin -(location +
    // offset): the grown box lands at the placement.
    const std::array<float, 12> real{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Replaces the uneven frame from SetUp; with its diagonal the axes would stretch the box as
    // well as move it.
    WriteBytes(0x2c51a8, real.data(), 48);
    WriteWords(actor + 632, {0, 0, 0});
    WriteGuestU8(actor + 916, 0x10);  // the fixed scale, not the actor's 1.5
    const uint32_t out = AllocData(32);
    CallThiscall(kWorldBox, mesh, {out, actor});
    const auto c = ScaledBox(kFixedScaleValue);
    const F3 place{10.25f, -19.5f, 30.375f};
    for (uint32_t i = 0; i < 3; ++i) {
        // With the fixed scale 1.375 the lower X bound is -1.5 * 2.75 = -4.125, grown to -5.125,
        // and placed at 10.25 it becomes 5.125.
        EXPECT_EQ(F(ReadGuestU32(out + 4 * i)), R(double{R(F(c[i]) - 1.0)} + place[i])) << i;
        EXPECT_EQ(F(ReadGuestU32(out + 12 + 4 * i)), R(double{R(F(c[3 + i]) + 1.0)} + place[i])) << i;
    }
    EXPECT_EQ(ReadGuestU8(out + 24), 1u);
}

TEST_F(WorldBoxTest, BothEntriesRunTheRestOfTheRoutine) {
    WriteGuestU8(actor + 916, 0);
    // 0xf8d30: the frame built, B and s in their locals (s taken from a local, not the actor).
    {
        const uint32_t out = AllocData(32);
        const uint32_t entry_esp = EnterFrame(out);
        for (uint32_t i = 0; i < 7; ++i) WriteGuestU32(ctx.ebp - 28 + 4 * i, ReadGuestU32(mesh + 40 + 4 * i));
        // 0.75 differs from the actor's own 1.5, so a routine that read the actor again would
        // produce another box.
        WriteGuestU32(ctx.ebp - 204, Bits(0.75f));
        ctx.esi = mesh;
        ctx.edi = actor;
        // Junk in the scratch registers shows that this entry depends on esi, edi and the frame,
        // not on what earlier code left in these.
        ctx.ecx = ctx.eax = ctx.edx = ctx.ebx = 0xBADBAD00;
        LookupGuestFunction(kWorldBoxScaled)(&ctx);
        // The routine removes its return address and both arguments: 4 + 8 = 12 bytes.
        EXPECT_EQ(ctx.esp, entry_esp + 12);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ctx.eax, out);
        ASSERT_EQ(expansions.size(), 1u);
        const auto scaled = ScaledBox(0.75f);
        EXPECT_EQ(std::vector<uint32_t>(expansions[0].begin(), expansions[0].begin() + 6),
                  std::vector<uint32_t>(scaled.begin(), scaled.begin() + 6));
        ExpectPlacedFlow(out);
    }
    // 0xf8e3c: the grown box B and the frames F and G in their locals; the rest places G.
    unrotations.clear();
    inversions.clear();
    to_frames.clear();
    const uint32_t out = AllocData(32);
    const uint32_t entry_esp = EnterFrame(out);
    const std::array<float, 7> grown{-9, -8, -7, 6, 5, 4, 0};
    WriteBytes(ctx.ebp - 28, grown.data(), 28);
    // A distinct bit pattern per word shows if any axis word is moved or changed on its way to the
    // inverse.
    for (uint32_t i = 0; i < 12; ++i) WriteGuestU32(ctx.ebp - 152 + 4 * i, 0x3F000000u + i);  // G
    ctx.esi = mesh;
    ctx.edi = actor;
    LookupGuestFunction(kWorldBoxPlaced)(&ctx);
    EXPECT_EQ(ctx.esp, entry_esp + 12);
    EXPECT_EQ(ctx.eax, out);
    // Both rotations come before this entry, so none may run again; the frame planted above is
    // used as it is.
    EXPECT_TRUE(unrotations.empty());
    ASSERT_EQ(inversions.size(), 1u);
    EXPECT_EQ(inversions[0][0], Bits(10.25f));
    // Starts at 3 because words 0 to 2 are the origin, which the routine overwrites with the
    // actor's location plus offset.
    for (uint32_t i = 3; i < 12; ++i) EXPECT_EQ(inversions[0][i], 0x3F000000u + i);
    ASSERT_EQ(to_frames.size(), 1u);
    EXPECT_EQ(std::vector<uint32_t>(to_frames[0].begin(), to_frames[0].begin() + 6),
              std::vector<uint32_t>({Bits(-9), Bits(-8), Bits(-7), Bits(6), Bits(5), Bits(4)}));
    EXPECT_EQ(to_frames[0][8], inversions[0][12]);
}
}  // namespace TW_TEST_FILE_ID
