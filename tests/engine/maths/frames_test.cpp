// Coordinate frames, rotators and the sine table of the engine foundation, bit for bit
// against the transforms evaluated here from their formulas.
#include <limits>

#include "maths_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kTransformPoint = 0x1c280, kTransformDirection = 0x1c300, kTransformBy = 0x1c3f0,
                   kRotate = 0x1c4a0, kRotatedCopy = 0x1c7b0, kUnrotate = 0x1c7f0, kUnrotatedCopy = 0x1cb00,
                   kFromRotator = 0x1cce0, kQuatToMatrix = 0x1cbc0;

using FrameTest = MathsFixture;

TEST_F(FrameTest, PointAndDirectionTransforms) {
    uint32_t f = AllocData(48), p = AllocData(12), r = AllocData(12), v = AllocData(12);
    for (int i = 0; i < 3000; ++i) {
        Frame frame = MixedFrame(i);
        std::vector<float> input = i % 2 ? CancellingValues(3) : std::vector<float>{Uniform(-1000, 1000),
                                                                                    Uniform(-1000, 1000), Uniform(-1000, 1000)};
        float pv[3] = {input[0], input[1], input[2]};
        Store(f, frame);
        Store(p, {pv[0], pv[1], pv[2]});
        std::vector<uint32_t> point = FrameBits(RefTransformPoint(frame, pv)),
                              direction = FrameBits(RefTransformDirection(frame, pv));
        CallCdecl(kTransformPoint, {f, p, r});
        ASSERT_EQ(ReadWords(r, 3), point) << i;
        CallCdecl(kTransformDirection, {f, p, r});
        ASSERT_EQ(ReadWords(r, 3), direction) << i;
        // The assign forms leave this alone and return through result.
        Store(v, {pv[0], pv[1], pv[2]});
        ASSERT_EQ(CallThiscall(0x1c370, v, {r, f}), r);
        ASSERT_EQ(ReadWords(r, 3), point);
        ASSERT_EQ(CallThiscall(0x1c3b0, v, {r, f}), r);
        ASSERT_EQ(ReadWords(r, 3), direction);
        ASSERT_EQ(FloatsAt(v, 3), (std::vector<float>{pv[0], pv[1], pv[2]}));
        // The result may be the point: every input is read before the stores.
        CallCdecl(kTransformPoint, {f, p, p});
        ASSERT_EQ(ReadWords(p, 3), point);
        Store(p, {pv[0], pv[1], pv[2]});
        CallCdecl(kTransformDirection, {f, p, p});
        ASSERT_EQ(ReadWords(p, 3), direction);
    }
}

TEST_F(FrameTest, TransformByItselfSeesItsUpdatedAxes) {
    for (int i = 0; i < 1000; ++i) {
        Frame t = MixedFrame(i), g = i % 2 ? CancellingValues(12) : RandomFrame(10.0f, 2.0f);
        uint32_t f = MakeFrame(t);
        ASSERT_EQ(CallThiscall(kTransformBy, f, {f}), f);
        Frame ref = t;
        RefTransformBy(ref, ref);
        ASSERT_EQ(ReadWords(f, 12), FrameBits(ref));
        f = MakeFrame(t);
        uint32_t other = MakeFrame(g);
        CallThiscall(kTransformBy, f, {other});
        ref = t;
        RefTransformBy(ref, g);
        ASSERT_EQ(ReadWords(f, 12), FrameBits(ref));
    }
}

// Random frames and angles over the whole 32-bit range, plus angles with wrap-around
// and the low bits the table ignores; a frame with NaN and infinity spreads them
// through the zero products.
TEST_F(FrameTest, RotateAndUnrotateFollowTheTable) {
    std::vector<std::pair<Frame, std::vector<uint32_t>>> cases;
    const Frame inf_frame{std::numeric_limits<float>::infinity(), 0, 1, 1, 0, 0, 0, std::numeric_limits<float>::quiet_NaN(),
                          0, 0, 0, 1};
    for (const auto& rot : std::vector<std::vector<uint32_t>>{
             {0, 0, 0}, {0x1234, 0x4000, 0xC000}, {3, 0xFFFF8000, 0x12345}, {0x7FFFFFFF, 0x80000000, 0xFFFFFFFF}})
        cases.push_back({inf_frame, rot});
    for (int i = 0; i < 600; ++i) cases.push_back({MixedFrame(i), RandomRotator()});
    uint32_t q = AllocData(12), f = AllocData(48), r = AllocData(48);
    for (const auto& [start, rot] : cases) {
        StoreWords(q, rot);
        Store(f, start);
        ASSERT_EQ(CallThiscall(kRotate, f, {q}), f);
        ASSERT_EQ(ReadWords(f, 12), FrameBits(RefRotate(start, rot))) << std::hex << rot[0] << " " << rot[1];
        Store(f, start);
        ASSERT_EQ(CallThiscall(kUnrotate, f, {q}), f);
        Frame unrotated = RefUnrotate(start, rot);
        ASSERT_EQ(ReadWords(f, 12), FrameBits(unrotated));
        ASSERT_EQ(CallThiscall(kRotatedCopy, f, {r, q}), r);
        ASSERT_EQ(ReadWords(r, 12), FrameBits(RefRotate(unrotated, rot)));
        ASSERT_EQ(ReadWords(f, 12), FrameBits(unrotated));  // this unchanged
        ASSERT_EQ(CallThiscall(kUnrotatedCopy, f, {r, q}), r);
        ASSERT_EQ(ReadWords(r, 12), FrameBits(RefUnrotate(unrotated, rot)));
    }
    // Angles 0x10000 apart, and 3 against 0, give identical frames.
    auto rotated = [&](std::vector<uint32_t> rot) {
        uint32_t frame = MakeFrame(cases.back().first);
        CallThiscall(kRotate, frame, {Words({rot[0], rot[1], rot[2]})});
        return ReadWords(frame, 12);
    };
    const std::vector<uint32_t> turned = rotated({0x1000, 0x2000, 0x3000});
    EXPECT_EQ(rotated({0x11000, 0xFFFF2000, 0x13003}), turned);
    const std::vector<uint32_t> unturned = rotated({0, 0, 0});
    EXPECT_EQ(rotated({3, 3, 3}), unturned);
    // The cosine of yaw 0xC004 wraps to entry 1: a unit frame turned by that yaw alone
    // has the entry as its X axis' x.
    const uint32_t unit = MakeFrame({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1});
    CallThiscall(kRotate, unit, {Words({0, 0xC004, 0})});
    EXPECT_EQ(ReadGuestU32(unit + 12), ReadGuestU32(kSineTable + 4));
}

TEST_F(FrameTest, RotatorDirectionIsTheUnrotatedIdentitysXAxis) {
    uint32_t q = AllocData(12), r = AllocData(12);
    for (int i = 0; i < 1000; ++i) {
        std::vector<uint32_t> rot = i == 0 ? std::vector<uint32_t>{0, 0, 0} : RandomRotator();
        StoreWords(q, rot);
        ASSERT_EQ(CallThiscall(kFromRotator, q, {r}), r);
        Frame ref = RefUnrotate(IdentityFrame(), rot);
        ASSERT_EQ(ReadWords(r, 3), FrameBits(Frame(ref.begin() + 3, ref.begin() + 6)));
    }
}

TEST_F(FrameTest, RotatorArithmeticWrapsAndScalesByTheControlWord) {
    uint32_t a = Words({0x7FFFFFFF, 5, 0}), b = Words({1, 7, 0x80000000}), r = AllocData(12);
    EXPECT_EQ(CallThiscall(0x1c110, a, {r, b}), r);
    EXPECT_EQ(ReadWords(r, 3), (std::vector<uint32_t>{0x80000000, 12, 0x80000000}));
    CallThiscall(0x1c140, a, {r, b});
    EXPECT_EQ(ReadWords(r, 3), (std::vector<uint32_t>{0x7FFFFFFE, 0xFFFFFFFE, 0x80000000}));
    struct Case { uint16_t control; float s; std::vector<uint32_t> in, out; };
    const Case cases[] = {
        {0x37F, 0.5f, {3, 5, 0xFFFFFFFD}, {2, 2, 0xFFFFFFFE}},          // nearest, ties to even
        {0xF7F, 0.5f, {3, 5, 0xFFFFFFFD}, {1, 2, 0xFFFFFFFF}},          // toward zero
        {0x77F, 0.5f, {3, 5, 0xFFFFFFFD}, {1, 2, 0xFFFFFFFE}},          // down
        {0x37F, 3e9f, {1, 0, 0}, {0x80000000, 0, 0}},                   // beyond the range
        {0x37F, std::numeric_limits<float>::quiet_NaN(), {1, 0, 0}, {0x80000000, 0x80000000, 0x80000000}},
        {0x37F, 1.0f, {16777217, 0, 0}, {16777216, 0, 0}},              // rounded through a float
    };
    for (const Case& c : cases) {
        ctx.fpu_control = c.control;
        uint32_t t = Words({c.in[0], c.in[1], c.in[2]});
        EXPECT_EQ(CallThiscall(0x1c170, t, {r, Bits(c.s)}), r);
        EXPECT_EQ(ReadWords(r, 3), c.out) << std::hex << c.control << " " << c.s;
        ctx.fpu_control = c.control;
        EXPECT_EQ(CallThiscall(0x1c1f0, t, {r, Bits(c.s)}), r);
        EXPECT_EQ(ReadWords(t, 3), c.out);
        EXPECT_EQ(ReadWords(r, 3), c.out);
    }
    // Random angles and scales: each field on its own, rounded through a float.
    ctx.fpu_control = 0x37F;
    uint32_t t = AllocData(12);
    for (int i = 0; i < 2000; ++i) {
        std::vector<uint32_t> in{Word(), Word() >> (Word() % 32), Word() >> 8};
        float s = Uniform(-3, 3);
        std::vector<uint32_t> out;
        for (uint32_t v : in) out.push_back(RefToInt(double(Flt(double(static_cast<int32_t>(v)) * s))));
        StoreWords(t, in);
        CallThiscall(0x1c170, t, {r, Bits(s)});
        ASSERT_EQ(ReadWords(r, 3), out) << i;
        // The filler entries before the assign form run exactly that routine.
        for (uint32_t entry : {0x1c1f0u, 0x1c1e1u, 0x1c1e2u}) {
            StoreWords(t, in);
            ASSERT_EQ(CallThiscall(entry, t, {r, Bits(s)}), r);
            ASSERT_EQ(ReadWords(t, 3), out);
            ASSERT_EQ(ReadWords(r, 3), out);
        }
    }
}

// Random quaternions, and rows where yy equals the unit constant while zz is tiny (the
// order of the two subtractions shows) or where z + z overflows a float.
TEST_F(FrameTest, QuaternionFrame) {
    uint32_t a = AllocData(16), r = AllocData(48);
    const float half_root = 0.70713f;
    const float special_one = Flt(double(half_root) * (double(half_root) + half_root));
    for (int i = 0; i < 3003; ++i) {
        std::vector<float> q{Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)};
        float unit = kOne;
        if (i == 0) q = {0, 0, 0, 1};
        if (i == 1) q = {0, half_root, 1e-20f, 0.25f}, unit = special_one;
        if (i == 2) q = {1e-10f, -2e-10f, 3e38f, 0.5f};
        WriteFloat(0x22f1d4, unit);
        Store(a, q);
        ASSERT_EQ(CallThiscall(kQuatToMatrix, a, {r}), r);
        double x = q[0], y = q[1], z = q[2], w = q[3], one = unit;
        double z2 = Flt(z + z), xx = Flt(x * (x + x)), yy = Flt(y * (y + y)), zz = Flt(z * z2), xy = Flt(x * (y + y)),
               xz = Flt(x * z2), yz = Flt(y * z2), wx = Flt(w * (x + x)), wy = w * (y + y), wz = w * z2;
        Frame ref{0, 0, 0, Flt((one - yy) - zz), Flt(xy + wz), Flt(xz - wy), Flt(xy - wz), Flt((one - xx) - zz),
                  Flt(yz + wx), Flt(xz + wy), Flt(yz - wx), Flt((one - xx) - yy)};
        ASSERT_EQ(ReadWords(r, 12), FrameBits(ref)) << i;
    }
}

TEST_F(FrameTest, ConstructFromVectors) {
    uint32_t f = AllocData(48);
    uint32_t o = Words({1, 2, 3}), x = Words({4, 5, 6}), y = Words({7, 8, 9}), z = Words({10, 11, 12});
    EXPECT_EQ(CallThiscall(0x1c0a0, f, {o, x, y, z}), f);
    EXPECT_EQ(ReadWords(f, 12), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

// Secondary entries that continue a routine, each entered with the registers, stack
// and x87 stack of its place.
TEST_F(FrameTest, SecondaryEntriesContinueTheRoutine) {
    // 0x1c2e3: the point transform's last two additions, from its x87 stack:
    // st4..st0 = Z.x dx + Z.y dy, r.x, Y partial, Y.z dz, Z.z dz.
    uint32_t r = AllocData(12);
    PrepareCall({0, 0, r});
    uint32_t esp = ctx.esp, top = ctx.top;
    for (double v : {8.0, 2.0, 4.0, 1.0, 16.0}) PushSt(v);
    LookupGuestFunction(0x1c2e3)(&ctx);
    EXPECT_EQ(FloatsAt(r, 3), (std::vector<float>{2, 5, 24}));
    EXPECT_EQ(ctx.esp, esp + 4);
    EXPECT_EQ(ctx.top, top);
    // 0x1c2e9: the three stores, st0..st2 = r.x, r.y, r.z.
    PrepareCall({0, 0, r});
    for (double v : {0.3, 0.2, 0.1}) PushSt(v);
    LookupGuestFunction(0x1c2e9)(&ctx);
    EXPECT_EQ(ReadWords(r, 3), BitsOf({0.1f, 0.2f, 0.3f}));
    EXPECT_EQ(ctx.top, top);

    // 0x1c209: the converted pitch in eax is stored into this; yaw and roll follow.
    uint32_t t = Words({0x1111, 0x30, 0xFFFFFF00}), result = AllocData(12);
    PrepareCall({result, Bits(0.375f)});
    ctx.ecx = t;
    ctx.eax = 0x12345;
    LookupGuestFunction(0x1c209)(&ctx);
    std::vector<uint32_t> expected{0x12345, RefToInt(0x30 * 0.375), RefToInt(-256 * 0.375)};
    EXPECT_EQ(ReadWords(t, 3), expected);
    EXPECT_EQ(ReadWords(result, 3), expected);
    EXPECT_EQ(ctx.eax, result);
    EXPECT_EQ(ctx.esp, kStackTop);

    // 0x1c389: inside the point-assign's copy: the 12-byte local at esp goes to result.
    PrepareCall({result, 0});
    ctx.esp -= 12;
    StoreWords(ctx.esp, {7, 8, 9});
    LookupGuestFunction(0x1c389)(&ctx);
    EXPECT_EQ(ReadWords(result, 3), (std::vector<uint32_t>{7, 8, 9}));
    EXPECT_EQ(ctx.eax, result);
    EXPECT_EQ(ctx.esp, kStackTop);

    // 0x1c48f: the frame transform's release of its local and ret 4.
    PrepareCall({0});
    ctx.esp -= 12;
    LookupGuestFunction(0x1c48f)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);

    // 0x1c409: push esp, then the origin copied from [esp+8] four bytes too low (the
    // saved esi and the local's first two words), the axes transformed through the
    // shifted local, and the pushed esp popped into edi.
    Frame g = RandomFrame(10.0f, 2.0f), start = RandomFrame();
    uint32_t other = MakeFrame(g), frame = MakeFrame(start);
    PrepareCall({other});
    ctx.esp -= 12;
    StoreWords(ctx.esp, {Bits(1.5f), Bits(2.5f), Bits(3.5f)});
    ctx.esp -= 8;
    StoreWords(ctx.esp, {0x11111111, Bits(0.5f)});  // saved edi, saved esi
    uint32_t entry_esp = ctx.esp;
    ctx.esi = frame;
    ctx.edi = other;
    LookupGuestFunction(0x1c409)(&ctx);
    Frame ref = start;
    ref[0] = 0.5f;
    ref[1] = 1.5f;
    ref[2] = 2.5f;
    for (int v = 1; v < 4; ++v) {
        Frame axis = RefTransformDirection(g, &ref[3 * v]);
        std::copy(axis.begin(), axis.end(), ref.begin() + 3 * v);
    }
    EXPECT_EQ(ReadWords(frame, 12), FrameBits(ref));
    EXPECT_EQ(ctx.eax, frame);
    EXPECT_EQ(ctx.edi, entry_esp);
    EXPECT_EQ(ctx.esi, 0x11111111u);
    EXPECT_EQ(ctx.esp, entry_esp + 24);

    // 0x1ccee: push ecx, then the first copy with ecx, esi and edi as found; entered
    // four bytes above the routine's frame, the pushed ecx takes the saved edi's slot.
    std::vector<uint32_t> rot = RandomRotator();
    uint32_t q = Words({rot[0], rot[1], rot[2]}), source = MakeFrame(start);
    PrepareCall({r});
    ctx.esp -= 0x64;
    WriteGuestU32(ctx.esp, kSentinelEsi);
    ctx.ecx = 12;
    ctx.esi = source;
    ctx.edi = ctx.esp + 0x34;
    ctx.edx = q;
    LookupGuestFunction(0x1ccee)(&ctx);
    ref = RefUnrotate(start, rot);
    EXPECT_EQ(ReadWords(r, 3), FrameBits(Frame(ref.begin() + 3, ref.begin() + 6)));
    EXPECT_EQ(ctx.eax, r);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, 12u);
    EXPECT_EQ(ctx.esp, kStackTop);

    // 0x1cd0a: add [eax], al, then the second copy with ecx, esi and edi as found.
    uint32_t byte = Words({0x40});
    PrepareCall({r});
    ctx.esp -= 0x68;
    StoreWords(ctx.esp, {kSentinelEdi, kSentinelEsi});
    ctx.eax = byte;
    ctx.ecx = 12;
    ctx.esi = source;
    ctx.edi = ctx.esp + 8;
    LookupGuestFunction(0x1cd0a)(&ctx);
    EXPECT_EQ(ReadWords(r, 3), FrameBits(Frame(start.begin() + 3, start.begin() + 6)));
    EXPECT_EQ(ReadGuestU8(byte), static_cast<uint8_t>(0x40 + (byte & 0xFF)));
    EXPECT_EQ(ctx.eax, r);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(ctx.esp, kStackTop);
}

}  // namespace TW_TEST_FILE_ID
