// The level-of-detail vertex count against the model of its description (the linear count
// with its flat step, the mode ratios, the depth ranges, mode 3's clamp, the fixed modes, the
// f32 round trip, the statistic and the final scale), with the runtime's real truncating
// conversion: the description's own rows, seeded random inputs in every mode, and depths
// and scales at the f32 neighbours of each compare's threshold. Each call checks the words
// of both records it may not change.
#include <random>

#include "mesh_drawers_fixture.h"
#include "object2004_mesh_model.h"
#include "support/separating_inputs.h"

namespace TW_TEST_FILE_ID {
using namespace mesh_drawers_fixture;

// Guest address of the routine under test, called with the drawing object as this and two stack
// words: the mesh and the bits of the depth.
constexpr uint32_t kLodCount = 0x15b220;

// One input set. The default thresholds are in order (200, 300, 1200, 2000) and the default depth
// of 100 lies before all of them, so a test changes only the fields its case is about.
struct LodCase {
    uint32_t mask = 0;
    int32_t mode = 0;
    float z = 100.0f;
    // The drawing object's fields.
    float target = 0.05f, divisor = 20.0f, scale = F32(kLimit), depth_factor = 1.25f;
    // The word granted is the statistic at +208, which the routine can update, so it is an input
    // as well as a result.
    int32_t lower = 100, upper = 1500, masked = 517, numerator = 3, denominator = 7, granted = 1000;
    // The mesh's fields.
    int32_t cap = 900, base = 800, minimum = 60;
    float slope = 0.5f, flat_start = 200.0f, flat_end = 300.0f, near_end = 1200.0f, middle_end = 2000.0f,
          far_count = 40.75f;
};

// Holds the two guest records; Run rewrites every field that a case names before each call, so no
// case depends on the one before it.
struct LodCountTest : MeshDrawersFixture {
    uint32_t self = 0, mesh = 0;
    void SetUp() override {
        MeshDrawersFixture::SetUp();
        // Each record has 4 spare bytes on either side. The snapshot in Run includes them, so a
        // write just outside a record is caught too.
        self = AllocData(524 + 8) + 4;
        mesh = AllocData(2004 + 8) + 4;
    }
    // Writes the case, runs the model and the guest routine on the same memory, and compares the
    // returned count and all changes to the snapshot. Returns the count and the statistic left at
    // +208.
    std::pair<uint32_t, int32_t> Run(const LodCase& c) {
        WriteWords(kMask, {c.mask});
        WriteFloat(self + 116, c.target);
        WriteWords(self + 168, {uint32_t(c.mode), uint32_t(c.lower), uint32_t(c.upper), uint32_t(c.masked)});
        WriteFloat(self + 188, c.divisor);
        WriteFloat(self + 192, c.scale);
        WriteFloat(self + 196, c.depth_factor);
        WriteWords(self + 200, {uint32_t(c.numerator), uint32_t(c.denominator), uint32_t(c.granted)});
        // The word at +476 belongs to no field of the case; it gets a pattern unlike the counts
        // around it.
        WriteWords(mesh + 472, {uint32_t(c.cap), 0x5A5A5A5A, uint32_t(c.base), uint32_t(c.minimum)});
        WriteFloat(mesh + 488, c.slope);
        WriteFloat(mesh + 492, c.flat_start);
        WriteFloat(mesh + 496, c.flat_end);
        WriteFloat(mesh + 500, c.near_end);
        WriteFloat(mesh + 504, c.middle_end);
        WriteFloat(mesh + 508, c.far_count);
        // The constants and the mask are watched along with the records, since the routine may
        // only read them.
        const GuestSnapshot before = SnapshotGuest({{self - 4, 524 + 8}, {mesh - 4, 2004 + 8}, {kMask, 4},
                                                    {0x22f1d4, 4}, {0x22f438, 8}});
        // The model must run before the call: it takes its inputs from guest memory, and the call
        // may already have changed the statistic at +208.
        const ModelledCall want = models::ModelMeshLodVertexCount(self, mesh, c.z);
        // The depth goes over as raw bits, so a NaN arrives as the same word that the model was
        // given.
        const uint32_t n = CallThiscall(kLodCount, self, {mesh, Bits(c.z)});
        EXPECT_EQ(n, *want.eax);
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.writes));
        return {n, int32_t(ReadGuestU32(self + 208))};
    }
};

TEST_F(LodCountTest, TheDescriptionsRows) {
    // Static, so that the lambdas below can use it without a capture.
    static const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        const char* what;
        LodCase c;
    };
    auto with = [](auto f) {
        LodCase c;
        f(c);
        return c;
    };
    // Each row starts from the defaults and moves one case over its border. In the last row
    // 0x7FFFFFC1 is 63 below 2^31, where f32 values are 128 apart, so it rounds up to 2^31, which
    // no longer fits a signed 32-bit count.
    const std::vector<Row> rows = {
        {"mask: the masked count", with([](LodCase& c) { c.mask = 1; c.mode = 4; })},
        {"near, slope", with([](LodCase& c) { c.z = 150.0f; })},
        {"flat start", with([](LodCase& c) { c.z = 200.0f; })},
        {"flat end", with([](LodCase& c) { c.z = 299.9f; })},
        {"beyond the flat step", with([](LodCase& c) { c.z = 300.0f; })},
        {"below the minimum", with([](LodCase& c) { c.z = 1150.0f; c.slope = 3.0f; })},
        {"above the base", with([](LodCase& c) { c.z = -900.0f; })},
        {"middle range", with([](LodCase& c) { c.z = 1200.0f; c.minimum = -61; })},
        {"far, min / 4", with([](LodCase& c) { c.z = 2000.0f; c.minimum = -7; })},
        {"far, the far count", with([](LodCase& c) { c.z = 2500.0f; c.far_count = 12.9f; })},
        {"far, a far count equal to min", with([](LodCase& c) { c.z = 2500.0f; c.minimum = 40; c.far_count = 40.0f; })},
        {"NaN depth: the far range", with([](LodCase& c) { c.z = nan; c.far_count = 9.99f; })},
        {"mode 1, ratio applied", with([](LodCase& c) { c.mode = 1; c.divisor = 40.0f; c.target = 0.5f; })},
        {"mode 1, r not below the target", with([](LodCase& c) { c.mode = 1; c.divisor = 1.0f; })},
        {"mode 1, ratio at the limit", with([](LodCase& c) {
             // 1.0000001f is the first f32 above 1, so the product lies one or two f32 steps above
             // the rounded quotient of the unit and the limit.
             c.mode = 1; c.divisor = 1.0f; c.target = F32(kUnit / kLimit) * 1.0000001f; })},
        {"mode 2", with([](LodCase& c) { c.mode = 2; c.z = 20.0f; })},
        {"mode 2, a denominator of 1", with([](LodCase& c) { c.mode = 2; c.numerator = 0; c.denominator = 1; })},
        {"mode 2, zero denominator", with([](LodCase& c) { c.mode = 2; c.denominator = 0; })},
        {"mode 2, negative denominator", with([](LodCase& c) { c.mode = 2; c.denominator = -3; })},
        {"mode 2, ratio above the limit", with([](LodCase& c) { c.mode = 2; c.numerator = 9; })},
        {"mode 2, ratio exactly the limit", with([](LodCase& c) {
             // 65539 / 65536 is 1.0000457763671875, exactly kLimit. With a base of 30000 the ratio
             // is worth about 1.4 vertices, so wrongly applying or skipping it can show in the
             // truncated count.
             c.mode = 2; c.numerator = 65539; c.denominator = 65536; c.base = 30000; })},
        {"mode 3, lower", with([](LodCase& c) { c.mode = 3; c.lower = 850; c.upper = 860; })},
        {"mode 3, upper", with([](LodCase& c) { c.mode = 3; c.lower = 1; c.upper = 77; })},
        {"mode 4", with([](LodCase& c) { c.mode = 4; c.cap = 333; })},
        {"mode 5", with([](LodCase& c) { c.mode = 5; })},
        {"mode 6", with([](LodCase& c) { c.mode = 6; c.upper = 4321; })},
        {"mode 7", with([](LodCase& c) { c.mode = 7; c.minimum = 55; })},
        {"mode 8", with([](LodCase& c) { c.mode = 8; c.lower = 222; })},
        {"mode 9 takes no step", with([](LodCase& c) { c.mode = 9; })},
        {"final scale", with([](LodCase& c) { c.scale = 0.37f; })},
        {"statistic capped by +472, before the scale", with([](LodCase& c) { c.cap = 50; c.scale = 3.5f; })},
        {"NaN scale", with([](LodCase& c) { c.scale = nan; })},
        {"a count beyond f32's 24 bits", with([](LodCase& c) { c.mode = 6; c.upper = 0x7FFFFFC1; c.cap = 0x7FFFFFFF; })},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Run(r.c);
    }

    // The flat step and the far range, as properties.
    LodCase flat;
    flat.z = 201.0f;
    const uint32_t at_201 = Run(flat).first;
    flat.z = 299.0f;
    // Depths 201 and 299 both lie in the flat step from 200 to 300. On the slope of 0.5 they would
    // differ by 49 even before the depth factor.
    EXPECT_EQ(Run(flat).first, at_201);
    // Depth 2100 is past middle_end, where the count is 60 / 4 = 15 and not the larger far count
    // of 500. Mode 2 carries the ratio 3 / 7 and still gives 15.
    for (int32_t mode : {0, 1, 2}) {
        LodCase far;
        far.mode = mode;
        far.z = 2100.0f;
        far.divisor = 80.0f;
        far.target = 0.9f;
        far.far_count = 500.0f;
        const uint32_t n = Run(far).first;
        // A steeper slope must change nothing here, because the far range does not use the linear
        // count.
        far.slope = 7.0f;
        EXPECT_EQ(Run(far).first, n) << mode;
        EXPECT_EQ(n, uint32_t(far.minimum / 4)) << mode;
    }
    LodCase masked;
    masked.mask = 1;
    masked.granted = 77;
    // With the mask set, the masked count 517 comes back and the statistic keeps its 77.
    EXPECT_EQ(Run(masked), (std::pair<uint32_t, int32_t>{517, 77}));
}

TEST_F(LodCountTest, RandomInputsInEveryModeMatchTheModel) {
    std::mt19937 rng(0x15b220);
    auto uni = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    auto num = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
    for (int round = 0; round < 4000; ++round) {
        LodCase c;
        c.mask = round % 37 == 0;
        c.mode = num(0, 9);
        std::array<float, 4> marks = {uni(-50, 3000), uni(-50, 3000), uni(-50, 3000), uni(-50, 3000)};
        std::sort(marks.begin(), marks.end());
        // Every fifth round leaves the thresholds out of order, so ranges can be empty or overlap
        // and the order of the compares decides the result.
        if (round % 5 == 0) std::shuffle(marks.begin(), marks.end(), rng);
        c.flat_start = marks[0];
        c.flat_end = marks[1];
        c.near_end = marks[2];
        c.middle_end = marks[3];
        // A NaN depth makes every ordered compare false, which random numbers alone would not
        // produce.
        c.z = round % 97 == 0 ? std::numeric_limits<float>::quiet_NaN() : uni(-200, 3500);
        c.slope = uni(-1, 4);
        c.depth_factor = uni(0, 2);
        c.base = num(-100, 5000);
        c.minimum = num(-200, 800);
        c.cap = num(-10, 4000);
        c.far_count = uni(-100, 900);
        c.target = uni(0, 0.2f);
        c.divisor = uni(-5, 60);
        c.numerator = num(-5, 20);
        // Zero and negative denominators are drawn on purpose, as are negative counts above.
        c.denominator = num(-5, 20);
        c.lower = num(-50, 600);
        c.upper = num(-50, 3000);
        // A third of the rounds put the scale exactly on the limit, which a random draw would
        // hardly ever hit.
        c.scale = round % 3 == 0 ? F32(kLimit) : uni(-2, 4);
        c.granted = num(-100000, 100000);
        SCOPED_TRACE(testing::Message() << "round " << round);
        Run(c);
        // The checks in Run do not end the test, so the loop stops itself at the first failing
        // round.
        if (HasFailure()) break;
    }
}

// Depths at the f32 neighbours of every range's threshold, scales and ratios by the limit,
// counts whose product with the ratio lies by an integer.
TEST_F(LodCountTest, SeparatingInputsMatchTheModel) {
    SeparatingInputs in(0x15b221);
    SCOPED_TRACE(testing::Message() << "seed " << in.seed);
    for (int round = 0; round < 2000; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        LodCase c;
        c.mode = in.Index(10);
        const float marks[5] = {c.flat_start, c.flat_end, c.near_end, c.middle_end, c.far_count};
        c.z = in.NearF32(marks[in.Index(4)]);
        if (in.Coin()) c.far_count = in.NearF32(static_cast<float>(c.minimum));
        if (in.Coin()) c.scale = in.NearF32(F32(kLimit));
        // Mode 1 compares the unit divided by the divisor with the target, so the target is placed
        // beside that quotient.
        if (in.Coin()) c.target = in.NearF32(F32(kUnit / c.divisor));
        if (in.Coin()) {   // (base - z a) by an integer: the truncation decides
            // A factor of 1 leaves the product of depth and slope as chosen below; this depth
            // replaces the one set near a threshold.
            c.depth_factor = 1.0f;
            const float whole = static_cast<float>(in.Index(150) + 1);
            const bool below = in.Coin();
            // From the base of 800, a product just above 150 truncates to 649, and one just below
            // it to 650.
            const auto [za, slope] = in.ProductNear(whole, below);
            c.z = std::fabs(za);
            // The depth is made non-negative and its sign moves to the slope, so the product stays
            // the same.
            c.slope = c.z == za ? slope : -slope;
        }
        Run(c);
        if (HasFailure()) break;
    }
}
}  // namespace TW_TEST_FILE_ID
