// The colour of one light at a point (a record of the list, a light actor) and the shading of
// a point by the whole list, against the formulas evaluated here at the routines' rounding
// points on seeded random lights, points and normals, with their edge cases; the shading's
// three secondary entries on the frame the routine builds.
#include "light_records_fixture.h"
#include "light_records_model.h"
#include "support/separating_inputs.h"

namespace TW_TEST_FILE_ID {

class PointLightTest : public LightRecordsFixture {
protected:
    struct Point {
        float p[3], n[3];
    };
    // The packed colour: `falloff` is the record's reciprocal radius or the actor's byte.
    static uint32_t Model(const float* position, const Point& pt, double falloff, const float* colour, bool record) {
        const float dx = float(double(position[0]) - pt.p[0]), dy = float(double(position[1]) - pt.p[1]),
                    dz = float(double(position[2]) - pt.p[2]);
        const float dist = TableSqrt(float(double(dx) * dx + (double(dy) * dy + double(dz) * dz)));
        const double c = (double(dx) * pt.n[0] + (double(dy) * pt.n[1] + double(dz) * pt.n[2])) / dist;
        const double d1 = guest::ReadF64(kBlend64);
        const double q = (c + d1) * (c + d1) - guest::ReadF64(kAngleFloor64);
        double b;
        if (q < guest::ReadF64(kColourFloor64))
            b = record ? D(kK0) : 0.0;
        else
            b = ((d1 - (record ? falloff * dist : dist * falloff)) * q) * D(kRatioScale);
        if (!(b > guest::ReadF64(kColourFloor64))) return 0;
        uint32_t out = 0xFF000000u;
        for (uint32_t k = 0; k < 3; ++k) {
            const double t = std::trunc(b * colour[k]);
            uint32_t v = t >= -9223372036854775808.0 && t < 9223372036854775808.0 ? uint32_t(int64_t(t)) : 0;
            if (int32_t(v) > 255) v = 255;
            out |= (v & 0xFF) << (8 * k);
        }
        return out;
    }
    Point RandomPoint(const float* near) {
        Point pt;
        for (uint32_t k = 0; k < 3; ++k) {
            pt.p[k] = near[k] + Uniform(-40.0f, 40.0f);
            pt.n[k] = Uniform(-1.0f, 1.0f);
        }
        return pt;
    }
    // A call against the model written from the description alone: eax, the output word and
    // every word of the output's block with a word either side, and of the record (or the light
    // actor) with a word either side, bit for bit. Returns the output word.
    uint32_t ExpectAsModelled(uint32_t routine, uint32_t last, const Point& pt, const ModelledCall& model,
                              uint32_t out, std::vector<GuestRange> ranges) {
        ranges.push_back({out - 4, 12});
        const GuestSnapshot before = SnapshotGuest(ranges);
        ftol_returns.clear();
        EXPECT_EQ(CallStdcall(routine, {out, Bits(pt.p[0]), Bits(pt.p[1]), Bits(pt.p[2]), Bits(pt.n[0]),
                                        Bits(pt.n[1]), Bits(pt.n[2]), last}),
                  *model.eax);
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, model.writes));
        return ReadGuestU32(out);
    }
    uint32_t ExpectRecordAsModelled(uint32_t index, const Point& pt) {
        const uint32_t out = AllocData(4 + 8) + 4, record = kRecords + 180 * index;
        const ModelledCall model = models::ModelLightRecordColourAtPoint(
            out, pt.p[0], pt.p[1], pt.p[2], pt.n[0], pt.n[1], pt.n[2], static_cast<int32_t>(index));
        return ExpectAsModelled(kRecordAtPoint, index, pt, model, out, {{record - 4, 188}});
    }
    uint32_t ExpectActorAsModelled(uint32_t actor, const Point& pt) {
        const uint32_t out = AllocData(4 + 8) + 4;
        const ModelledCall model = models::ModelLightActorColourAtPoint(
            out, pt.p[0], pt.p[1], pt.p[2], pt.n[0], pt.n[1], pt.n[2], actor, [](uint32_t h, uint32_t s, uint32_t v) {
                return std::array<float, 4>{SwitchR(h, s, v), SwitchG(h, s, v), SwitchB(h, s, v), 0.0f};
            });
        switch_calls.clear();
        return ExpectAsModelled(kActorAtPoint, actor, pt, model, out, {{actor, 1100}});
    }
    uint32_t RunRecord(uint32_t index, const Point& pt) {
        const uint32_t out = AllocData(16);
        WriteGuestU32(out, 0xA5A5A5A5);
        ftol_returns.clear();
        EXPECT_EQ(CallStdcall(kRecordAtPoint, {out, Bits(pt.p[0]), Bits(pt.p[1]), Bits(pt.p[2]), Bits(pt.n[0]),
                                               Bits(pt.n[1]), Bits(pt.n[2]), index}),
                  out);
        for (uint32_t r : ftol_returns) {
            EXPECT_GT(r, kRecordAtPoint);
            EXPECT_LT(r, kActorAtPoint);
        }
        return ReadGuestU32(out);
    }
    uint32_t RunActor(uint32_t actor, const Point& pt) {
        const uint32_t out = AllocData(16);
        WriteGuestU32(out, 0xA5A5A5A5);
        ftol_returns.clear();
        switch_calls.clear();
        EXPECT_EQ(CallStdcall(kActorAtPoint, {out, Bits(pt.p[0]), Bits(pt.p[1]), Bits(pt.p[2]), Bits(pt.n[0]),
                                              Bits(pt.n[1]), Bits(pt.n[2]), actor}),
                  out);
        for (uint32_t r : ftol_returns) {
            EXPECT_GT(r, kActorAtPoint);
            EXPECT_LT(r, 0x14aca0u);
        }
        return ReadGuestU32(out);
    }
};

TEST_F(PointLightTest, RecordColourAtAPoint) {
    for (int i = 0; i < 3000; ++i) {
        const uint32_t index = Byte();
        const uint32_t record = kRecords + 180 * index;
        float position[3], colour[3];
        for (uint32_t k = 0; k < 3; ++k) {
            position[k] = Uniform(-100.0f, 100.0f);
            colour[k] = Uniform(-0.5f, 1.5f);
            WriteFloat(record + 8 + 4 * k, position[k]);
            WriteFloat(record + 140 + 4 * k, colour[k]);
        }
        const float reciprocal = i % 50 == 0 ? kNan : Uniform(0.0f, 0.05f);
        WriteFloat(record + 24, reciprocal);
        Point pt = RandomPoint(position);
        // Every other point a unit in the last place from the light along one axis, so that
        // D's components cancel to a few bits of the point and the distance is the table's
        // root of a tiny square.
        if (i % 7 == 3) pt.p[i % 3] = SeparatingInputs::StepF32(position[i % 3], i % 2 ? 1 : -1);
        const uint32_t got = ExpectRecordAsModelled(index, pt);
        ASSERT_EQ(ftol_returns.size(), got == 0 ? 0u : 3u) << i;
    }
}

TEST_F(PointLightTest, RecordColourEdges) {
    const uint32_t record = kRecords + 180 * 17;
    const float position[3] = {10.0f, 20.0f, 30.0f};
    float colour[3] = {200.0f, 1.0f, -3.0f};
    for (uint32_t k = 0; k < 3; ++k) {
        WriteFloat(record + 8 + 4 * k, position[k]);
        WriteFloat(record + 140 + 4 * k, colour[k]);
    }
    WriteFloat(record + 24, 0.01f);
    // Facing away: Q is below D0 and b = K0, which is above D0: 0.0234375 x 200 = 4, x 1 = 0,
    // x -3 = -0.07 truncated to 0.
    const Point away{{10.0f, 20.0f, 0.0f}, {0.0f, 0.0f, -1.0f}};
    EXPECT_EQ(RunRecord(17, away), 0xFF000004u);
    EXPECT_EQ(Model(position, away, 0.01f, colour, true), 0xFF000004u);
    // Facing the light: a product above 255 gives 255, a negative one its low byte.
    const Point facing{{10.0f, 20.0f, 29.0f}, {0.0f, 0.0f, 1.0f}};
    const uint32_t facing_light = RunRecord(17, facing);
    EXPECT_EQ(facing_light, Model(position, facing, 0.01f, colour, true));
    EXPECT_EQ(RunRecord(17, facing) & 0xFF, 0xFFu);
    EXPECT_NE(RunRecord(17, facing) >> 16 & 0xFF, 0u);
    // A point at the light: the distance is the table's root of 0, the cosine 0.
    const Point at{{10.0f, 20.0f, 30.0f}, {0.0f, 0.0f, 1.0f}};
    const uint32_t at_light = RunRecord(17, at);
    EXPECT_EQ(at_light, Model(position, at, 0.01f, colour, true));
    EXPECT_NE(RunRecord(17, at), 0u);
    // A NaN b: four zero bytes.
    WriteFloat(record + 24, kNan);
    EXPECT_EQ(RunRecord(17, facing), 0u);
}

TEST_F(PointLightTest, ActorColourAtAPoint) {
    const Light l = MakeLight();
    float position[3];
    for (int i = 0; i < 3000; ++i) {
        for (uint32_t k = 0; k < 3; ++k) {
            position[k] = Uniform(-100.0f, 100.0f);
            WriteFloat(l.actor + 620 + 4 * k, position[k]);
        }
        const uint32_t value = Byte(), hue = Byte(), saturation = Byte(), falloff = Byte() % 8;
        WriteGuestU8(l.actor + 1002, value);
        WriteGuestU8(l.actor + 1003, hue);
        WriteGuestU8(l.actor + 1004, saturation);
        WriteGuestU8(l.actor + 1005, falloff);
        const Point pt = RandomPoint(position);
        ExpectActorAsModelled(l.actor, pt);
        ASSERT_EQ(switch_calls.size(), 1u);
        ASSERT_EQ(std::vector<uint32_t>(switch_calls[0].args.begin() + 1, switch_calls[0].args.end()),
                  (std::vector<uint32_t>{hue, saturation, value}));
    }
    // Facing away: b = 0, four zero bytes.
    const Point away{{position[0], position[1], position[2] - 30.0f}, {0.0f, 0.0f, -1.0f}};
    EXPECT_EQ(RunActor(l.actor, away), 0u);
}

// ---------------------------------------------------------------------------
// light_list_shade_point

class ShadePointTest : public PointLightTest {
protected:
    static constexpr uint32_t kOneBits = 0x3f800000u;
    struct Source {
        float position[3], colour[4], reciprocal;
        uint32_t actor, kind, directional;
    };
    // The list's records and the sample.
    void WriteList(const std::vector<Source>& list) {
        for (size_t i = 0; i < list.size(); ++i) {
            const uint32_t r = kRecords + 180 * static_cast<uint32_t>(i);
            const Source& s = list[i];
            WriteWords(r, {s.actor, s.kind});
            for (uint32_t k = 0; k < 3; ++k) WriteFloat(r + 8 + 4 * k, s.position[k]);
            WriteFloat(r + 24, s.reciprocal);
            WriteGuestU32(r + 56, s.directional);
            for (uint32_t k = 0; k < 4; ++k) WriteFloat(r + 140 + 4 * k, s.colour[k]);
        }
        WriteGuestU32(kCursor, kRecords + 180 * static_cast<uint32_t>(list.size()));
    }
    void WriteSample(const Point& pt) {
        for (uint32_t k = 0; k < 3; ++k) {
            WriteFloat(sample + 4 * k, pt.p[k]);
            WriteFloat(sample + 52 + 4 * k, pt.n[k]);
        }
    }
    // The sums of the sources from `first` on (the first one's cosine and distance given
    // when `entered`), then the brightness, the ambient colour, the clamp and the remap.
    struct Start {
        float sum[4] = {0, 0, 0, 0};
        size_t first = 0;
        bool entered = false;
        double c = 0;
        float d = 0;
    };
    std::vector<uint32_t> Model(const std::vector<Source>& list, const Point& pt, uint32_t flags, Start st,
                                bool remap_only = false) {
        float* sum = st.sum;
        const double k0 = D(kK0);
        if (!remap_only && (flags & 0x400000) != 0) {
            sum[0] = sum[1] = sum[2] = 0.5f;
            sum[3] = 0;
        } else if (!remap_only) {
            for (size_t i = st.first; i < list.size(); ++i) {
                const Source& s = list[i];
                double c;
                float d;
                if (st.entered && i == st.first) {
                    c = st.c;
                    d = st.d;
                } else {
                    if (s.kind == 3 || s.actor == 0) continue;
                    const float dx = float(double(s.position[0]) - pt.p[0]), dy = float(double(s.position[1]) - pt.p[1]),
                                dz = float(double(s.position[2]) - pt.p[2]);
                    d = TableSqrt(float((double(dy) * dy + double(dz) * dz) + double(dx) * dx));
                    c = ((double(dy) * pt.n[1] + double(dz) * pt.n[2]) + double(dx) * pt.n[0]) / d;
                }
                if (c < k0) c = k0;
                if (s.directional == 0) c = c * (guest::ReadF64(kBlend64) - d * double(s.reciprocal));
                if (c > k0) {
                    for (uint32_t k = 0; k < 3; ++k) sum[k] = float(double(sum[k]) + float(c * s.colour[k]));
                    sum[3] = float(double(sum[3]) + c * s.colour[3]);
                }
            }
        }
        if (!remap_only) {
            const double s = D(kShadeBrightness) * D(kShadeScale);
            for (uint32_t k = 0; k < 3; ++k) {
                const double v = sum[k] * s + D(kAmbient + 4 * k);
                sum[k] = !(v <= D(kK1)) ? 1.0f : float(v);
            }
        }
        if (remap_only || ((flags & 0x02000000) != 0 && ReadGuestU32(kSwitch) != 0)) {
            const double kd = D(kHalfWeight);
            for (uint32_t k = 0; k < 3; ++k) sum[k] = float(sum[k] * kd + kd);
            sum[3] = float(sum[3] * kd);
        }
        return {Bits(sum[0]), Bits(sum[1]), Bits(sum[2]), Bits(sum[3])};
    }
    // The call against the model written from the description alone: the output (with a
    // word either side), the list's records and the statics it reads, bit for bit.
    void ExpectShadeAsModelled(uint32_t flags, size_t records) {
        WriteWords(out, {0xA1, 0xA2, 0xA3, 0xA4});
        const ModelledCall model = models::ModelLightListShadePoint(out, sample, flags);
        const GuestSnapshot before = SnapshotGuest({{out - 4, 16 + 8},
                                                    {sample, 64},
                                                    {kRecords - 4, 180 * static_cast<uint32_t>(records) + 184},
                                                    {kCursor, 4},
                                                    {kShadeBrightness, 4},
                                                    {kAmbient, 16}});
        EXPECT_EQ(CallStdcall(kShadePoint, {out, sample, flags}), *model.eax);
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, model.writes));
    }
    std::vector<uint32_t> Run(uint32_t flags) {
        WriteWords(out, {0xA1, 0xA2, 0xA3, 0xA4});
        EXPECT_EQ(CallStdcall(kShadePoint, {out, sample, flags}), out);
        return ReadWords(out, 4);
    }
    Source RandomSource(const Point& pt) {
        Source s;
        for (uint32_t k = 0; k < 3; ++k) s.position[k] = pt.p[k] + Uniform(-60.0f, 60.0f);
        for (float& c : s.colour) c = Uniform(-0.25f, 1.0f);
        s.reciprocal = Uniform(0.0f, 0.03f);
        const uint32_t pick = Byte();
        s.actor = pick < 20 ? 0 : 0x0AC70000 + pick;
        s.kind = pick >= 20 && pick < 40 ? 3 : pick % 3;
        s.directional = Byte() < 60 ? 1 : 0;
        return s;
    }
    Point RandomSamplePoint() {
        const float origin[3] = {0, 0, 0};
        Point pt = RandomPoint(origin);
        return pt;
    }
    void RandomStatics() {
        WriteFloat(kShadeBrightness, Uniform(0.0f, 1.0f));
        for (uint32_t k = 0; k < 3; ++k) WriteFloat(kAmbient + 4 * k, Uniform(0.0f, 0.5f));
        WriteGuestU32(kSwitch, Byte() < 128 ? 0x512C : 0);
    }
    void SetUp() override {
        PointLightTest::SetUp();
        sample = AllocData(64);
        out = AllocData(16 + 8) + 4;
    }
    uint32_t sample = 0, out = 0;
};

TEST_F(ShadePointTest, TheListFollowsTheFormulas) {
    SeparatingInputs inputs(0x1475c0);
    SCOPED_TRACE(inputs.seed);
    const uint32_t flag_rows[] = {0, 0x02000000, 0x400000, 0x02400000, 0xFDBFFFFF, 0x01BFFFFF};
    for (int i = 0; i < 2000; ++i) {
        SCOPED_TRACE(i);
        const Point pt = RandomSamplePoint();
        std::vector<Source> list(Byte() % 13);
        for (Source& s : list) s = RandomSource(pt);
        WriteList(list);
        WriteSample(pt);
        RandomStatics();
        const uint32_t flags = flag_rows[Byte() % 6];
        // Every third case an ambient channel at the clamp's threshold or a unit either side.
        if (i % 3 == 0) WriteFloat(kAmbient + 4 * (i % 9 / 3), inputs.NearF32(F32At(kK1)));
        ExpectShadeAsModelled(flags, list.size());
    }
}

TEST_F(ShadePointTest, Edges) {
    const Point pt{{1.0f, 2.0f, 3.0f}, {0.0f, 0.0f, 1.0f}};
    WriteSample(pt);
    // The flat half light with no brightness: the ambient colour, whatever the list holds.
    WriteList({{{1, 2, 9}, {1, 1, 1, 1}, 0.01f, 1, 0, 0}});
    WriteFloat(kShadeBrightness, 0.0f);
    for (uint32_t k = 0; k < 3; ++k) WriteFloat(kAmbient + 4 * k, 0.25f);
    WriteGuestU32(kSwitch, 0);
    EXPECT_EQ(Run(0x400000), (std::vector<uint32_t>{Bits(0.25f), Bits(0.25f), Bits(0.25f), 0}));
    // An empty list: the ambient colour.
    WriteList({});
    WriteFloat(kShadeBrightness, 0.75f);
    EXPECT_EQ(Run(0), (std::vector<uint32_t>{Bits(0.25f), Bits(0.25f), Bits(0.25f), 0}));
    // A cursor below the first record: no record is read.
    WriteList({{{1, 2, 9}, {1, 1, 1, 1}, 0.01f, 1, 0, 0}});
    WriteGuestU32(kCursor, kRecords - 180);
    EXPECT_EQ(Run(0), (std::vector<uint32_t>{Bits(0.25f), Bits(0.25f), Bits(0.25f), 0}));
    // A light straight above with a strong colour: its channels clamp to exactly 1.0 (K1 is
    // not 1.0 here), the fourth is neither clamped nor offset; a source behind the surface
    // adds nothing.
    const std::vector<Source> list = {{{1, 2, 9}, {40, 0.001f, 40, 5}, 0.01f, 1, 0, 0},
                                      {{1, 2, -9}, {40, 40, 40, 40}, 0.01f, 1, 0, 1}};
    WriteList(list);
    const std::vector<uint32_t> got = Run(0);
    EXPECT_EQ(got[0], kOneBits);
    EXPECT_NE(got[1], kOneBits);
    EXPECT_EQ(got[2], kOneBits);
    EXPECT_GT(FromBits(got[3]), 1.0f);
    EXPECT_EQ(got, Model(list, pt, 0, {}));
    WriteList({list[1]});
    EXPECT_EQ(Run(0), (std::vector<uint32_t>{Bits(0.25f), Bits(0.25f), Bits(0.25f), 0}));
    // The remap needs the switch too.
    WriteList(list);
    WriteGuestU32(kSwitch, 0);
    const std::vector<uint32_t> switch_off = Run(0x02000000);
    EXPECT_EQ(switch_off, Model(list, pt, 0, {}));
    WriteGuestU32(kSwitch, 1);
    const std::vector<uint32_t> remapped = Run(0x02000000);
    EXPECT_EQ(remapped, Model(list, pt, 0x02000000, {}));
    EXPECT_NE(remapped, Run(0));
}

// The secondary entries on the routine's frame: esi and ebx saved at [esp] and [esp+4], the
// sums at [esp+8], the current record's distance at [esp+0x18], the arguments from [esp+0x20].
class ShadeEntryTest : public ShadePointTest {
protected:
    uint32_t Enter(uint32_t, uint32_t flags, const float* sums) {
        WriteWords(out, {0xA1, 0xA2, 0xA3, 0xA4});
        PrepareCall({out, sample, flags});
        ctx.esp -= 0x14;
        for (uint32_t v : {ctx.ebx, ctx.esi}) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, v);
        }
        for (uint32_t k = 0; k < 4; ++k) WriteFloat(ctx.esp + 8 + 4 * k, sums[k]);
        ctx.esi = sample;
        ctx.ebx = 0xB0B0B0B1;
        ctx.ecx = 0x0ECC0ECC;
        ctx.edx = 0x0EDD0EDD;
        return ctx.esp;
    }
    void Leave(uint32_t entry) {
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.eax, out);
    }
};

// 0x147600: al is added to the byte at [eax], then the loop runs from the first record on the
// sums as the frame holds them (the flat-light flag was tested before this point).
TEST_F(ShadeEntryTest, BeforeTheSourceLoop) {
    const Point pt = RandomSamplePoint();
    std::vector<Source> list(6);
    for (Source& s : list) s = RandomSource(pt);
    list[0].actor = 0x0AC70001;
    list[0].kind = 0;
    WriteList(list);
    WriteSample(pt);
    RandomStatics();
    WriteGuestU32(kSwitch, 1);
    Start st{{0.125f, 0.0625f, 0.25f, 0.5f}};
    Enter(0x147600, 0x02400000, st.sum);
    const uint32_t scratch = AllocData(16) + 5;
    WriteGuestU8(scratch, 0x30);
    ctx.eax = scratch;
    Leave(0x147600);
    EXPECT_EQ(ReadGuestU8(scratch), (0x30 + (scratch & 0xFF)) & 0xFF);
    EXPECT_EQ(ReadWords(out, 4), Model(list, pt, 0x02000000, st));
}

// 0x1476a6: the cosine in st(0), ebx = the record and its distance in the frame; the record's
// skip test is behind, the clamp, the fall-off and the sums follow, then the next records.
TEST_F(ShadeEntryTest, AtTheCosineClamp) {
    const Point pt = RandomSamplePoint();
    std::vector<Source> list(5);
    for (Source& s : list) s = RandomSource(pt);
    list[2].actor = 0;  // not tested again
    list[2].kind = 3;
    WriteList(list);
    WriteSample(pt);
    RandomStatics();
    for (uint32_t directional : {0u, 1u})
        for (double c : {0.75, -0.5, double(kNan)}) {
            SCOPED_TRACE(c);
            list[2].directional = directional;
            WriteGuestU32(kRecords + 180 * 2 + 56, directional);
            Start st{{0.0625f, 0.125f, 0.03125f, 0.25f}, 2, true, c, 3.5f};
            Enter(0x1476a6, 0x400000, st.sum);
            ctx.ebx = kRecords + 180 * 2;
            WriteFloat(ctx.esp + 0x18, st.d);
            const uint32_t top = ctx.top;
            guest::FpuPush(&ctx, c);
            Leave(0x1476a6);
            EXPECT_EQ(ctx.top, top);
            EXPECT_EQ(ReadWords(out, 4), Model(list, pt, 0, st));
        }
}

// 0x147865: al & 8 taken first, then the remap of the four sums and the output, whatever the
// flags and the switch.
TEST_F(ShadeEntryTest, InsideTheRemap) {
    WriteGuestU32(kSwitch, 0);
    Start st{{0.375f, 1.0f, -0.25f, 2.5f}};
    Enter(0x147865, 0, st.sum);
    ctx.eax = 0x12345678;
    Leave(0x147865);
    EXPECT_EQ(ReadWords(out, 4), Model({}, Point{}, 0, st, true));
}

}  // namespace TW_TEST_FILE_ID
