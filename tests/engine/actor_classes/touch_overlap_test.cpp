// The touch overlap test: the plain and widened cylinders against the formula on random
// actors, their boundaries, the linked actor, actor1172_b actors and the primitive's point
// test, and the entry at the widened form's last comparison.
#include <cmath>
#include <cstring>
#include <random>

#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kTest = 0x78280, kClassGetter1172 = 0x69bb0, kHas1196 = 0x74330, kK = 0x23d298;

struct OverlapTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        WriteFloat(kK, 13.25f);
        class1172 = AllocData(64);
        WriteGuestU32(class1172 + 40, 0);  // the chains' roots
        sub_class = AllocData(64);
        WriteGuestU32(sub_class + 40, class1172);
        plain_class = AllocData(64);
        WriteGuestU32(plain_class + 40, 0);
        Fake(kClassGetter1172, Cdecl(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 getter_returns.push_back(ReadGuestU32(c->esp));
                 return class1172;
             }));
        Fake(kHas1196, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 return (ReadGuestU32(c->ecx + 820) != 0 && ReadGuestU32(c->ecx + 36) == sub_class) ? 1u : 0u;
             }));
        a = Actor();
        b = Actor();
    }
    uint32_t Actor() {
        const uint32_t actor = AllocData(1100);
        WriteGuestU32(actor + 36, plain_class);
        WriteGuestU32(actor + 392, 0);  // flags
        WriteGuestU32(actor + 504, 0);  // no linked actor
        WriteGuestU32(actor + 820, 0);  // no primitive
        return actor;
    }
    void Place(uint32_t actor, float x, float y, float z, float radius, float height) {
        WriteFloat(actor + 620, x);
        WriteFloat(actor + 624, y);
        WriteFloat(actor + 628, z);
        WriteFloat(actor + 988, radius);
        WriteFloat(actor + 992, height);
    }
    static float ReadGuestF32(uint32_t address) {
        const uint32_t bits = ReadGuestU32(address);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    float F(uint32_t actor, uint32_t offset) { return ReadGuestF32(actor + offset); }
    // The formula, from the single-precision fields in doubles.
    uint32_t Reference() {
        const double dx = double(F(a, 620)) - F(b, 620), dy = double(F(a, 624)) - F(b, 624);
        const double h = dx * dx + dy * dy;
        if ((ReadGuestU32(b + 392) & 0x20000000) == 0) {
            const double rs = double(F(b, 988)) + F(a, 988);
            if (!(h < rs * rs)) return 0;
            const double dz = double(F(a, 628)) - F(b, 628), hs = double(F(b, 992)) + F(a, 992);
            return dz * dz < hs * hs;
        }
        const double whole = int32_t(ReadGuestU32(b + 400)), sum = double(F(b, 988)) + ReadGuestF32(kK);
        const double r = (sum < whole || std::isnan(sum)) ? whole : double(float(sum));
        const double bound = r + F(a, 988);
        if (!(h <= bound * bound)) return 0;
        const double dz = float(double(F(a, 628)) - F(b, 628)), vb = r + F(a, 992);
        return dz * dz <= vb * vb;
    }
    uint32_t Run() { return CallThiscall(kTest, a, {b}); }
    uint32_t a = 0, b = 0, class1172 = 0, sub_class = 0, plain_class = 0;
    std::vector<uint32_t> getter_returns;
};

TEST_F(OverlapTest, CylindersMatchTheFormulaOnRandomActors) {
    std::mt19937 rng(149);
    std::uniform_real_distribution<float> pos(-60.0f, 60.0f), size(0.0f, 40.0f);
    // The place and size are drawn in order (as arguments of one call their order is open).
    const auto place = [&](uint32_t actor) {
        const float x = pos(rng), y = pos(rng), z = pos(rng), radius = size(rng), height = size(rng);
        Place(actor, x, y, z, radius, height);
    };
    int overlaps = 0;
    for (int i = 0; i < 4000; ++i) {
        place(a);
        place(b);
        WriteGuestU32(b + 392, (rng() & 1) ? 0x20000000 | (rng() & 0xDFFFFFFF) : (rng() & 0xDFFFFFFF));
        WriteGuestU32(b + 400, static_cast<uint32_t>(static_cast<int32_t>(rng() % 90) - 20));
        WriteGuestU32(a + 392, rng());  // A's flags do not choose the form
        const uint32_t want = Reference();
        overlaps += want;
        ASSERT_EQ(Run(), want) << i;
        ASSERT_EQ(ctx.top, 0u);
    }
    EXPECT_GT(overlaps, 400);
    EXPECT_LT(overlaps, 3600);
}

TEST_F(OverlapTest, Boundaries) {
    struct Case {
        const char* what;
        float ax, ar, ah, bx, br, bh, az;
        uint32_t flags, whole, want;
    } cases[] = {
        {"plain: distance exactly R1 + R2", 0, 3, 5, 7, 4, 5, 0, 0, 0, 0},
        {"plain: just inside", 0, 3, 5, 6.99f, 4, 5, 0, 0, 0, 1},
        {"plain: zero radii at one place", 0, 0, 5, 0, 0, 5, 0, 0, 0, 0},
        {"plain: heights exactly apart", 0, 3, 5, 1, 4, 5, 10, 0, 0, 0},
        {"wide: horizontal exactly R + A.radius", 0, 3, 5, 116.25f, 100, 5, 0, 0x20000000, 0, 1},  // 100 + 13.25 + 3
        {"wide: whole radius 100 over 40", 0, 3, 5, 103, 26.75f, 5, 0, 0x20000000, 100, 1},
        {"wide: whole radius 100, just beyond", 0, 3, 5, 103.01f, 26.75f, 5, 0, 0x20000000, 100, 0},
        {"wide: vertical bound is 100 + A.height", 0, 3, 5, 0, 26.75f, 1, 105, 0x20000000, 100, 1},
        {"wide: vertical just beyond", 0, 3, 5, 0, 26.75f, 1, 105.01f, 0x20000000, 100, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Place(a, k.ax, 0, k.az, k.ar, k.ah);
        Place(b, k.bx, 0, 0, k.br, k.bh);
        WriteGuestU32(b + 392, k.flags);
        WriteGuestU32(b + 400, k.whole);
        EXPECT_EQ(Reference(), k.want);
        EXPECT_EQ(Run(), k.want);
    }
}

TEST_F(OverlapTest, LinkedActorsAndActor1172BAndThePrimitive) {
    Place(a, 0, 0, 0, 10, 10);
    Place(b, 1, 0, 0, 10, 10);
    EXPECT_EQ(Run(), 1u);
    WriteGuestU32(a + 504, b);
    EXPECT_EQ(Run(), 0u);  // B is A's +504 actor
    WriteGuestU32(a + 504, 0);
    WriteGuestU32(a + 36, class1172);
    WriteGuestU32(b + 36, class1172);
    EXPECT_EQ(Run(), 0u);  // two actor1172_b
    WriteGuestU32(a + 36, plain_class);
    // B an actor1196 with a primitive: the negation of its point test for A's cylinder.
    const uint32_t primitive = AllocData(8), vtable = AllocData(4 * 24);
    WriteGuestU32(primitive, vtable);
    WriteGuestU32(b + 36, sub_class);
    WriteGuestU32(b + 820, primitive);
    Place(a, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f);
    std::vector<uint32_t> args;
    uint32_t answer = 0;
    WriteGuestU32(vtable + 4 * 22, FakeAt(Stdcall(9, [&](GuestContext* c, const std::vector<uint32_t>& v) {
                      EXPECT_EQ(c->ecx, primitive);
                      args = v;
                      return answer;
                  })));
    for (uint32_t reply : {0u, 1u, 0x80u}) {
        answer = reply;
        EXPECT_EQ(Run(), reply == 0 ? 1u : 0u);
        ASSERT_EQ(args.size(), 9u);
        EXPECT_EQ(args[1], b);
        EXPECT_EQ(std::vector<uint32_t>(args.begin() + 2, args.end()),
                  (std::vector<uint32_t>{ReadGuestU32(a + 620), ReadGuestU32(a + 624), ReadGuestU32(a + 628),
                                         ReadGuestU32(a + 988), ReadGuestU32(a + 988), ReadGuestU32(a + 992), 0}));
        EXPECT_LT(args[0], kStackTop);
        EXPECT_GE(args[0], kStackTop - 4 - 8 - 44 - 64);
    }
    // The other way round: A's primitive for B's cylinder when B is a plain actor.
    std::swap(a, b);
    args.clear();
    answer = 0;
    EXPECT_EQ(Run(), 1u);
    ASSERT_EQ(args.size(), 9u);
    EXPECT_EQ(args[1], a);
    EXPECT_EQ(args[2], ReadGuestU32(b + 620));
    // ... but not when B is an actor1172_b.
    WriteGuestU32(b + 36, class1172);
    args.clear();
    EXPECT_EQ(Run(), 0u);
    EXPECT_TRUE(args.empty());
}

// The widened form's single-precision points and its choice of R, each on a case where
// the other choice gives the other answer.
TEST_F(OverlapTest, TheWidenedFormsRoundingPointsAndItsChoiceOfR) {
    const float kNaNf = std::nanf("");
    struct Case {
        const char* what;
        float k, ax, az, ar, ah, bx, by, bz, br;
        uint32_t whole, want;
    } cases[] = {
        // B.radius + K = 14.25 + 2^-23 is 14.25 in single precision: 14.25^2 + 0.001^2 lies
        // beyond it.
        {"R is the sum rounded to single", 13.25f, 0, 0, 0, 5, 14.25f, 0.001f, 0, 1.00000012f, 0, 0},
        // A.z - B.z = 1 + 2^-30 is 1 in single precision, within R + A.height = 0 + 1.
        {"dz is rounded to single", 13.25f, 0, 1, 3, 1, 0, 0, -9.31322575e-10f, -20, 0, 1},
        {"an unordered sum takes the whole radius", 13.25f, 0, 0, 3, 5, 50, 0, 0, kNaNf, 100, 1},
        // The sum equal to the whole radius 2^24 + 1 is not less: R = the sum in single
        // precision, 2^24, and 2^24 squared plus 1000 squared lies beyond it.
        {"a sum equal to the whole radius is rounded", 13, 0, 0, 0, 5, 16777216, 1000, 0, 16777204, 16777217, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        WriteFloat(kK, k.k);
        Place(a, k.ax, 0, k.az, k.ar, k.ah);
        Place(b, k.bx, k.by, k.bz, k.br, 7);
        WriteGuestU32(b + 392, 0x20000000);
        WriteGuestU32(b + 400, k.whole);
        EXPECT_EQ(Reference(), k.want);
        EXPECT_EQ(Run(), k.want);
    }
}

// 0x78343: dz² in st(0), R + A.height in st(1), the frame of the routine below esp.
TEST_F(OverlapTest, TheWidenedFormsLastComparison) {
    for (auto [dz2, bound, want] : {std::tuple{25.0, 5.0, 1u}, {25.0000001, 5.0, 0u}, {24.0, -5.0, 1u},
                                    {NAN, 5.0, 0u}}) {
        PrepareCall({0x0BAD0B0B});
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, kSentinelEsi);
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, kSentinelEdi);
        ctx.esp -= 44;
        ctx.esi = a;
        ctx.edi = b;
        guest::FpuPush(&ctx, 7.0);  // below both
        guest::FpuPush(&ctx, bound);
        guest::FpuPush(&ctx, dz2);
        LookupGuestFunction(0x78343)(&ctx);
        EXPECT_EQ(ctx.eax, want);
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(guest::St(&ctx, 0), 7.0);
        guest::FpuPop(&ctx);
    }
}

}  // namespace TW_TEST_FILE_ID
