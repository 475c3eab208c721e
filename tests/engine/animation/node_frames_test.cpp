// The relative rotation frame, the node frame builders over a small tree, and the angle
// and rotator stepping, against the formulas evaluated here with the image's sine table.
#include <algorithm>
#include <array>
#include <string>

#include "coords_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kRelativeRotation = 0x526b0, kNodeFramesBuild = 0x52d00, kStepAngle = 0x52540,
                   kStepRotator = 0x52580, kRotatedCopy = 0x1c7b0;
constexpr uint32_t kFormat1024 = 0x138d0, kUpper = 0x13680, kFindSubstring = 0x13620;
constexpr uint32_t kNameEntries = 0x381030, kRelativeText = 0x23d2e8, kRelativeText2 = 0x23d2dc;
// The yaw factor's constants of the rotator step.
constexpr float kYawScale = 6.1237e-5f;  // 0x23d2a0
constexpr float kYawLow = 0.1537f;       // 0x23d29c
constexpr float kYawHigh = 0.9413f;      // 0x23d298

int32_t I(uint32_t v) { return static_cast<int32_t>(v); }

class NodeFramesTest : public CoordsFixture {
protected:
    void SetUp() override {
        CoordsFixture::SetUp();
        WriteFloat(0x23d2a0, kYawScale);
        WriteFloat(0x23d29c, kYawLow);
        WriteFloat(0x23d298, kYawHigh);
    }

    // coords_relative_rotation's chain: B negated through a float product, then Rx, Ry, Rz
    // of -B and Rz, Ry, Rx of A, on the image's identity frame.
    Frame RefRelative(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
        uint32_t nb[3];
        for (int i = 0; i < 3; ++i) nb[i] = RefToInt(Flt(double(I(b[i])) * -1.0));
        Frame f = IdentityFrame();
        RefTransformBy(f, Rotation('r', nb[2], false));
        RefTransformBy(f, Rotation('p', nb[0], false));
        RefTransformBy(f, Rotation('y', nb[1], false));
        RefTransformBy(f, Rotation('y', a[1], false));
        RefTransformBy(f, Rotation('p', a[0], false));
        RefTransformBy(f, Rotation('r', a[2], false));
        return f;
    }
    Frame CallRelative(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
        uint32_t r = AllocData(48);
        EXPECT_EQ(CallCdecl(kRelativeRotation, {r, a[0], a[1], a[2], b[0], b[1], b[2]}), r);
        return FloatsAt(r, 12);
    }

    // coords_compose(a, b) as its formulas give it.
    static Frame RefCompose(const Frame& a, const Frame& b) {
        auto v = [](const Frame& f, int vec, int c) { return double(f[3 * vec + c]); };
        Frame r(12);
        for (int c = 0; c < 2; ++c)
            r[c] = Flt(v(b, 0, c) + (v(b, 1 + c, 0) * v(a, 0, 0) + (v(b, 1 + c, 1) * v(a, 0, 1) + v(b, 1 + c, 2) * v(a, 0, 2))));
        r[2] = Flt(double(Flt(v(b, 3, 0) * v(a, 0, 0) + (v(b, 3, 1) * v(a, 0, 1) + v(b, 3, 2) * v(a, 0, 2)))) + v(b, 0, 2));
        for (int p = 1; p <= 3; ++p)
            for (int c = 0; c < 3; ++c)
                r[3 * p + c] = Flt(v(a, 1, c) * v(b, p, 0) + (v(a, 3, c) * v(b, p, 2) + v(a, 2, c) * v(b, p, 1)));
        return r;
    }
    static Frame Translation(const float* o, bool negated) {
        Frame t = {o[0], o[1], o[2], 1, 0, 0, 0, 1, 0, 0, 0, 1};
        if (negated)
            for (int c = 0; c < 3; ++c) t[c] = FromBits(Bits(o[c]) ^ 0x80000000u);
        return t;
    }
    // compose(compose(Tinv, R), T) for a node with frame origin o.
    static Frame Turned(const float* o, const Frame& r) {
        return RefCompose(RefCompose(Translation(o, true), r), Translation(o, false));
    }

    // A four-node tree: root 2 with children 0 and 3 (in that order), node 3 with child 1.
    struct Tree {
        uint32_t actor, node_set, records, frames, rotators, out;
    };
    Tree MakeTree(const uint8_t (&rotator_of)[4]) {
        // The rotator table zeroed: the entries a case does not set are no turn, which the
        // cases of a zero rotator rely on.
        Tree t{AllocData(1200), AllocData(100), AllocData(80), AllocData(48 * 4), AllocZeroedData(12 * 256), AllocData(48 * 4)};
        WriteWords(t.actor + 784, {t.node_set});
        WriteGuestU8(t.actor + 394, 0xFE);   // bit 0 clear: no node built by the relative builder by name
        WriteWords(t.node_set + 40, {t.records, 4});
        WriteWords(t.node_set + 96, {2});
        const uint32_t kids = AllocData(16);
        WriteBytes(kids, "\x00\x03\x01", 3);
        const uint8_t parent[4] = {2, 3, 0xEE, 2}, count[4] = {0, 0, 2, 1};
        const uint32_t list[4] = {0, 0, kids, kids + 2};
        for (uint32_t n = 0; n < 4; ++n) {
            const uint32_t rec = t.records + 20 * n;
            WriteWords(rec, {0xA5A50000u | (count[n] << 8) | 0x5Au, list[n], 0x5A5A5A00u | parent[n], 100 + n,
                             0xC3C3C300u | rotator_of[n]});
        }
        for (int i = 0; i < 48; ++i) WriteFloat(t.frames + 4 * i, Uniform(-50, 50));
        for (uint32_t i = 0; i < 48 * 4; i += 4) WriteFloat(t.out + i, 777.0f);
        return t;
    }
    void SetRotator(const Tree& t, uint32_t k, std::vector<uint32_t> r) { StoreWords(t.rotators + 12 * k, r); }
    std::vector<uint32_t> Q(const Tree& t, uint32_t k) { return ReadWords(t.rotators + 12 * k, 3); }
    const float* Origin(const Tree& t, uint32_t n) {
        origin = FloatsAt(t.frames + 48 * n, 3);
        return origin.data();
    }
    Frame Out(const Tree& t, uint32_t n) { return FloatsAt(t.out + 48 * n, 12); }
    void Build(const Tree& t) {
        CallCdecl(kNodeFramesBuild, {t.actor, 2, t.frames, t.rotators, t.out});
    }

    // The name test's wide-text routines: names by name index through the name table.
    void InstallNames(const std::vector<std::u16string>& names) {
        const uint32_t entries = AllocData(4 * 128);
        WriteWords(kNameEntries, {entries});
        for (size_t i = 0; i < names.size(); ++i) {
            const uint32_t e = AllocData(16 + 2 * static_cast<uint32_t>(names[i].size()) + 2);
            WriteWideText(e + 12, names[i]);
            WriteWords(entries + 4 * (100 + static_cast<uint32_t>(i)), {e});
        }
        WriteWideText(kRelativeText, u"SPINE");
        WriteWideText(kRelativeText2, u"NECK");
        WriteWideText(0x229994, u"%s");
        Fake(kFormat1024, [this](GuestContext* c) {
            formatted.push_back(ReadWideText(ReadGuestU32(c->esp + 12)));
            EXPECT_EQ(ReadGuestU32(c->esp + 8), 0x229994u);
            WriteWideText(ReadGuestU32(c->esp + 4), formatted.back());
            c->esp += 4;
        });
        Fake(kUpper, [this](GuestContext* c) {
            std::u16string s = ReadWideText(ReadGuestU32(c->esp + 4));
            for (char16_t& ch : s)
                if (ch >= u'a' && ch <= u'z') ch = static_cast<char16_t>(ch - 32);
            WriteWideText(ReadGuestU32(c->esp + 4), s);
            c->esp += 4;
        });
        Fake(kFindSubstring, [this](GuestContext* c) {
            const uint32_t h = ReadGuestU32(c->esp + 4);
            const size_t at = ReadWideText(h).find(ReadWideText(ReadGuestU32(c->esp + 8)));
            c->eax = at == std::u16string::npos ? 0 : h + 2 * static_cast<uint32_t>(at);
            c->esp += 4;
        });
    }

    // A call stopped inside a routine with a guard frame: the arguments laid by PrepareCall,
    // ebp pushed, the registration (-1, handler, old head) made the chain head, `locals`
    // bytes and the saved ebx, esi, edi; [ebp-0x10] holds esp. Returns the old head.
    uint32_t LayGuardFrame(std::initializer_list<uint32_t> args, uint32_t handler, uint32_t locals) {
        PrepareCall(args);
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, kSentinelEbp);
        ctx.ebp = ctx.esp;
        const uint32_t head = ReadGuestU32(kpcr);
        for (uint32_t w : {0xFFFFFFFFu, handler, head}) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, w);
        }
        WriteGuestU32(kpcr, ctx.esp);
        if (locals == 0) return head;
        ctx.esp -= locals;
        for (uint32_t w : {kSentinelEbx, kSentinelEsi, kSentinelEdi}) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, w);
        }
        WriteGuestU32(ctx.ebp - 0x10, ctx.esp);
        return head;
    }

    std::vector<float> origin;
    std::vector<std::u16string> formatted;
};

TEST_F(NodeFramesTest, RelativeRotationIsTheChainOfSixFrames) {
    for (int i = 0; i < 400; ++i) {
        // Small angles, whole-range angles (B's float negation rounds above 2^24), and zeros.
        auto angle = [&]() -> uint32_t {
            switch (i % 3) {
                case 0: return Word() % 200000 - 100000;
                case 1: return Word();
                default: return random() % 4 == 0 ? 0 : Word() & 0xFFFF;
            }
        };
        std::vector<uint32_t> a = {angle(), angle(), angle()}, b = {angle(), angle(), angle()};
        const Frame relative = CallRelative(a, b);
        ASSERT_EQ(FrameBits(relative), FrameBits(RefRelative(a, b))) << i;
        // B's words in the argument area come back negated.
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(ReadGuestU32(kStackTop - 12 + 4 * c), RefToInt(Flt(double(I(b[c])) * -1.0)));
    }
}

TEST_F(NodeFramesTest, RelativeRotationEdges) {
    // Both zero: the image's identity frame, word for word.
    const Frame both_zero = CallRelative({0, 0, 0}, {0, 0, 0});
    EXPECT_EQ(FrameBits(both_zero), FrameBits(IdentityFrame()));
    // B zero: the identity frame turned by A.
    for (int i = 0; i < 50; ++i) {
        std::vector<uint32_t> a = RandomRotator();
        const uint32_t rot = Words({a[0], a[1], a[2]}), copy = AllocData(48);
        CallThiscall(kRotatedCopy, kIdentityFrame, {copy, rot});
        const Frame relative = CallRelative(a, {0, 0, 0});
        ASSERT_EQ(FrameBits(relative), FrameBits(FloatsAt(copy, 12)));
    }
    // A = B, angles not multiples of 4: near the identity, not on it (the negated angle's
    // table index is one off).
    Frame r = CallRelative({1001, 2003, 3005}, {1001, 2003, 3005}), id = IdentityFrame();
    bool differs = false;
    for (int j = 0; j < 12; ++j) {
        EXPECT_NEAR(r[j], id[j], 2e-3f);
        differs |= Bits(r[j]) != Bits(id[j]);
    }
    EXPECT_TRUE(differs);
}

TEST_F(NodeFramesTest, RelativeRotationEntriesRunTheRest) {
    const std::vector<uint32_t> a = {0x1234, 0xFFFF8123, 0x7777}, b = {0x2345, 0x4567, 0xFFFFA001};
    const Frame expected = RefRelative(a, b);
    const uint32_t r = AllocData(48);
    auto lay = [&](bool negated) {
        PrepareCall({r, a[0], a[1], a[2], b[0], b[1], b[2]});
        if (negated)
            for (int c = 0; c < 3; ++c) WriteGuestU32(kStackTop - 12 + 4 * c, RefToInt(Flt(double(I(b[c])) * -1.0)));
        ctx.esp -= 144;
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, kSentinelEsi);
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, kSentinelEdi);
    };
    // 0x526c2: edi loaded with F, the copy from esi for ecx dwords.
    lay(false);
    ctx.esi = kIdentityFrame;
    ctx.ecx = 12;
    ctx.edi = 0xD00D;
    LookupGuestFunction(0x526c2)(&ctx);
    EXPECT_EQ(FrameBits(FloatsAt(r, 12)), FrameBits(expected));
    EXPECT_EQ(ctx.esp, kStackTop - 28);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    // 0x52911: F after the first two steps, B already negated.
    lay(true);
    Frame f = IdentityFrame();
    RefTransformBy(f, Rotation('r', ReadGuestU32(kStackTop - 4), false));
    RefTransformBy(f, Rotation('p', ReadGuestU32(kStackTop - 12), false));
    Store(ctx.esp + 8, f);
    ctx.ecx = 0xC0C0;
    LookupGuestFunction(0x52911)(&ctx);
    EXPECT_EQ(FrameBits(FloatsAt(r, 12)), FrameBits(expected));
    EXPECT_EQ(ctx.esp, kStackTop - 28);
}

TEST_F(NodeFramesTest, NodeFramesFollowTheTree) {
    // Root without a rotator (255), node 0 turned, node 3 with a zero rotator (a copy of the
    // root's), node 1 turned through node 3's frame.
    Tree t = MakeTree({4, 9, 255, 6});
    SetRotator(t, 4, {0x1111, 0x2345, 0xFFFFC001});
    SetRotator(t, 6, {0, 0, 0});
    SetRotator(t, 9, {0x0777, 0xFFFF1234, 0x3003});
    Build(t);
    const Frame root = IdentityFrame();
    EXPECT_EQ(FrameBits(Out(t, 2)), FrameBits(root));
    EXPECT_EQ(FrameBits(Out(t, 0)), FrameBits(RefCompose(Turned(Origin(t, 0), RefRotate(IdentityFrame(), Q(t, 4))), root)));
    EXPECT_EQ(FrameBits(Out(t, 3)), FrameBits(root));
    EXPECT_EQ(FrameBits(Out(t, 1)), FrameBits(RefCompose(Turned(Origin(t, 1), RefRotate(IdentityFrame(), Q(t, 9))), root)));

    // A root with a rotator: compose(compose(Tinv, R), T), its axes those of R.
    Tree u = MakeTree({4, 9, 5, 6});
    SetRotator(u, 5, {0x2222, 0x0101, 0x0303});
    SetRotator(u, 6, {0, 0, 7});
    Build(u);
    const Frame r = RefRotate(IdentityFrame(), Q(u, 5)), root2 = Turned(Origin(u, 2), r);
    EXPECT_EQ(FrameBits(Out(u, 2)), FrameBits(root2));
    const Frame n3 = RefCompose(Turned(Origin(u, 3), RefRotate(IdentityFrame(), Q(u, 6))), root2);
    EXPECT_EQ(FrameBits(Out(u, 3)), FrameBits(n3));
    // Node 0's rotator entry 4 is zero here: a copy of the root's frame.
    EXPECT_EQ(FrameBits(Out(u, 0)), FrameBits(root2));
    // With a zero rotator at the root: the identity, whatever the origin.
    Tree w = MakeTree({255, 255, 3, 255});
    Build(w);
    EXPECT_EQ(FrameBits(Out(w, 2)), FrameBits(IdentityFrame()));
    EXPECT_EQ(FrameBits(Out(w, 1)), FrameBits(IdentityFrame()));
}

TEST_F(NodeFramesTest, NameTestSendsMatchingNodesToTheRelativeBuilder) {
    InstallNames({u"Pelvis", u"tail", u"root", u"Upper_neck"});
    Tree t = MakeTree({4, 9, 5, 6});
    SetRotator(t, 5, {0x2222, 0x0101, 0x0303});
    SetRotator(t, 6, {0, 0, 0});
    SetRotator(t, 9, {0x0777, 0x1234, 0x3003});

    // Off unless both bits are set: no name is formatted.
    for (auto [f394, f1104] : {std::pair{1, 0}, std::pair{0, 1}}) {
        WriteGuestU8(t.actor + 394, static_cast<uint8_t>(0xFE | f394));
        WriteGuestU8(t.actor + 1104, static_cast<uint8_t>(0xFE | f1104));
        formatted.clear();
        Build(t);
        EXPECT_TRUE(formatted.empty());
    }
    WriteGuestU8(t.actor + 394, 1);
    WriteGuestU8(t.actor + 1104, 1);
    formatted.clear();
    Build(t);
    // Tree order, children in list order.
    EXPECT_EQ(formatted, (std::vector<std::u16string>{u"root", u"Pelvis", u"Upper_neck", u"tail"}));
    const Frame root = Turned(Origin(t, 2), RefRotate(IdentityFrame(), Q(t, 5)));
    EXPECT_EQ(FrameBits(Out(t, 2)), FrameBits(root));
    // Node 3 ("NECK") is turned by its zero rotator against its parent's: the inverse of
    // the parent's rotation.
    const Frame n3 = RefCompose(Turned(Origin(t, 3), RefRelative(Q(t, 6), Q(t, 5))), root);
    EXPECT_EQ(FrameBits(Out(t, 3)), FrameBits(n3));
    EXPECT_EQ(FrameBits(Out(t, 1)), FrameBits(RefCompose(Turned(Origin(t, 1), RefRotate(IdentityFrame(), Q(t, 9))), n3)));

    // The relative builder at the root gives what the plain one gives.
    InstallNames({u"Pelvis", u"tail", u"spine_root", u"x"});
    Build(t);
    EXPECT_EQ(FrameBits(Out(t, 2)), FrameBits(root));
}

// ---- stepping ----

uint32_t Limit(uint32_t d, uint32_t m) {
    if (I(d) < I(0u - m)) return 0u - m;
    return I(d) < I(m) ? d : m;
}
uint32_t Diff16(uint32_t a, uint32_t b) { return static_cast<uint32_t>(static_cast<int16_t>(a - b)); }

TEST_F(NodeFramesTest, AngleStepsTheShortWay) {
    struct Case {
        uint32_t target, current, step, expected;
    };
    const Case cases[] = {
        {40000, 0, 1000, static_cast<uint32_t>(-1000)}, {0, 70000, 0, 4464}, {100, 0, 1000, 100},
        {0xFFFF0000u + 500, 0, 1000, 500},               {30000, 1000, 5000, 6000}, {0, 0x8000, 0x7FFF, 1},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    for (int i = 0; i < 2000; ++i) {
        Case c{Word(), Word(), Word() % 40000, 0};
        c.expected = static_cast<uint32_t>(static_cast<int16_t>(c.current + Limit(Diff16(c.target, c.current), c.step)));
        all.push_back(c);
    }
    for (const Case& c : all) {
        PrepareCall({});
        ctx.eax = c.target;
        ctx.esi = c.current;
        ctx.edx = c.step;
        LookupGuestFunction(kStepAngle)(&ctx);
        ASSERT_EQ(ctx.eax, c.expected) << c.target << " " << c.current << " " << c.step;
        EXPECT_EQ(ctx.ecx, 0u - c.step);
        EXPECT_EQ(ctx.edx, c.step);
        EXPECT_EQ(ctx.esi, c.current);
        EXPECT_EQ(ctx.esp, kStackTop);
    }
}

TEST_F(NodeFramesTest, RotatorStepsPitchRollByRateAndYawByItsFactor) {
    auto reference = [](std::vector<uint32_t> c, uint32_t a, uint32_t b, uint32_t cc, uint32_t rate) {
        uint32_t dp = Diff16(0u - a, c[0]), dy = Diff16(0u - b, c[1]), dr = Diff16(cc, c[2]);
        double s = double(I(dy)) * kYawScale;
        if (s < kCentre) s = -s;
        if (s < kYawLow)
            s = kYawLow;
        else if (!(s < kYawHigh))
            s = kYawHigh;
        const uint32_t step = static_cast<uint32_t>(static_cast<int64_t>(std::trunc(double(I(rate)) * s)));
        return std::vector<uint32_t>{c[0] + Limit(dp, rate), c[1] + Limit(dy, step), c[2] + Limit(dr, rate)};
    };
    struct Case {
        std::vector<uint32_t> c;
        uint32_t a, b, cc, rate;
    };
    std::vector<Case> cases = {
        {{100000, 5, 7}, 0u - 200000, 0, 7, 10},          // pitch 100,010: not reduced to 16 bits
        {{0x1234, 0x4321, 0x777}, 0u - 0x1234, 0u - 0x4321, 0x777, 500},  // at the target: unchanged
        {{10, 20, 30}, 5000, 6000, 7000, 0},              // rate 0: nothing moves
        {{0, 0, 0}, 0, 0u - 3, 0, 3000},                  // tiny yaw difference: the low factor
        {{0, 0, 0}, 0, 0u - 30000, 0, 3000},              // large: the high factor
    };
    for (int i = 0; i < 2000; ++i)
        cases.push_back({RandomRotator(), Word(), Word(), Word(), Word() % 20000});
    for (const Case& k : cases) {
        const uint32_t c = Words({k.c[0], k.c[1], k.c[2]}), r = AllocData(12);
        ctx.edx = c;
        const uint32_t top = ctx.top;
        ASSERT_EQ(CallCdecl(kStepRotator, {r, k.a, k.b, k.cc, k.rate}), r);
        ASSERT_EQ(ReadWords(r, 3), reference(k.c, k.a, k.b, k.cc, k.rate)) << k.rate;
        EXPECT_EQ(ctx.top, top);  // the factor and the product both popped
    }
    // The result may be C itself.
    const uint32_t c = Words({1, 2, 3});
    ctx.edx = c;
    CallCdecl(kStepRotator, {c, 100, 200, 300, 50});
    EXPECT_EQ(ReadWords(c, 3), reference({1, 2, 3}, 100, 200, 300, 50));
}

// ---- object104_d's rotator step ----

class RotatorStepTest : public NodeFramesTest {
protected:
    static constexpr uint32_t kStep = 0x53dd0;
    void SetUp() override {
        NodeFramesTest::SetUp();
        owner = AllocData(1000);
        node_set = AllocData(100);
        pose = AllocData(52);
        records = AllocData(20 * 6);
        table = AllocData(12 * 256);
        WriteWords(owner + 784, {node_set, pose});
        WriteWords(node_set + 40, {records, 6});
        WriteWords(pose + 48, {table});
        for (uint32_t n = 0; n < 6; ++n) WriteWords(records + 20 * n + 12, {500 + n});
        object = AllocData(104);
        WriteWords(object + 52, {owner});
        WriteWords(object + 64, {503});  // node 3
    }
    void SetObject(std::vector<uint32_t> target, std::vector<float> rates, std::vector<uint32_t> current) {
        StoreWords(object + 68, target);
        Store(object + 80, rates);
        StoreWords(object + 92, current);
    }
    // The step as its formulas give it; the new rotator.
    std::vector<uint32_t> Ref(float time) {
        auto w = ReadWords(object + 68, 3);
        auto cur = ReadWords(object + 92, 3);
        uint32_t d[3] = {(0u - w[0]) - cur[0], (0u - w[1]) - cur[1], w[2] - cur[2]};
        for (uint32_t& v : d) v = static_cast<uint32_t>(static_cast<int16_t>(v));
        auto step = [&](uint32_t off) {
            return static_cast<uint32_t>(static_cast<int64_t>(std::trunc(double(time) * double(F(object + off)))));
        };
        const uint32_t m[3] = {step(80), step(84), step(88)};
        std::vector<uint32_t> r(3);
        for (int c = 0; c < 3; ++c) r[c] = cur[c] + Limit(d[c], m[c]);
        return r;
    }
    uint32_t Run(float time) { return CallThiscall(kStep, object, {Bits(time), node_set, 0xF00D0001, 0xF00D0002}); }
    uint32_t owner = 0, node_set = 0, pose = 0, records = 0, table = 0, object = 0;
};

TEST_F(RotatorStepTest, StepsTowardTheTargetAtMostTheRatesTimesTheTime) {
    for (int i = 0; i < 1500; ++i) {
        // Drawn in order: the arguments of one call have none.
        const std::vector<uint32_t> target{Word() % 140000 - 70000, Word(), Word() % 70000};
        const std::vector<float> rates{Uniform(0, 9000), Uniform(0, 9000), Uniform(0, 90000)};
        const std::vector<uint32_t> current{Word() % 70000, Word() % 200000 - 100000, Word()};
        SetObject(target, rates, current);
        const float time = i % 5 == 0 ? Uniform(0, 2e-5f) : Uniform(0, 3);
        const bool updates = time > kCentre;
        const std::vector<uint32_t> before = ReadWords(object + 92, 3);
        const std::vector<uint32_t> expected = updates ? Ref(time) : ReadWords(table + 36, 3);
        const uint32_t result = Run(time);
        ASSERT_EQ(ReadWords(table + 36, 3), expected) << i;
        EXPECT_EQ(ReadWords(object + 92, 3), updates ? expected : before);
        EXPECT_EQ(result, expected[0] || expected[1] || expected[2] ? 1u : 0u);
    }
}

TEST_F(RotatorStepTest, Edges) {
    // 40,000 units wrap to -25,536 and turn the short way.
    SetObject({0, 0u - 40000, 0}, {0, 100, 0}, {0, 0, 0});
    EXPECT_EQ(Run(10), 1u);
    EXPECT_EQ(ReadWords(table + 36, 3), (std::vector<uint32_t>{0, 0u - 1000, 0}));
    // The threshold itself: no update, only the result test.
    SetObject({5, 5, 5}, {1e6f, 1e6f, 1e6f}, {0, 0, 0});
    StoreWords(table + 36, {0, 0, 0});
    EXPECT_EQ(Run(kCentre), 0u);
    EXPECT_EQ(ReadWords(table + 36, 3), (std::vector<uint32_t>{0, 0, 0}));
    StoreWords(table + 36, {0, 9, 0});
    EXPECT_EQ(Run(kCentre), 1u);
    // Steps of 0 rewrite the entry and the copy with the current rotator.
    SetObject({5, 5, 5}, {0, 0, 0}, {7, 8, 9});
    EXPECT_EQ(Run(2), 1u);
    EXPECT_EQ(ReadWords(table + 36, 3), (std::vector<uint32_t>{7, 8, 9}));
    // No node of the name, or no owner: nothing moves and the result is 0, though entry
    // 255 and the table of address 788 hold non-zero words.
    StoreWords(table + 12 * 255, {1, 1, 1});
    WriteWords(object + 64, {999});
    EXPECT_EQ(Run(2), 0u);
    EXPECT_EQ(ReadWords(table + 12 * 255, 3), (std::vector<uint32_t>{1, 1, 1}));
    WriteWords(object + 64, {503});
    WriteWords(object + 52, {0});
    WriteWords(788, {table});
    EXPECT_EQ(Run(2), 0u);
    EXPECT_EQ(ReadWords(table + 36, 3), (std::vector<uint32_t>{7, 8, 9}));
}

TEST_F(RotatorStepTest, UnorderedTimeUpdatesWithStepsOfZero) {
    // A NaN time is not "not greater" than the threshold: the step runs, every product
    // converts to 0, and the entry and the copy are rewritten with the current rotator.
    SetObject({0u - 3000, 0u - 4000, 5000}, {700, 800, 900}, {10, 20, 30});
    StoreWords(table + 36, {0x51, 0x52, 0x53});
    EXPECT_EQ(Run(std::numeric_limits<float>::quiet_NaN()), 1u);
    EXPECT_EQ(ReadWords(table + 36, 3), (std::vector<uint32_t>{10, 20, 30}));
    EXPECT_EQ(ReadWords(object + 92, 3), (std::vector<uint32_t>{10, 20, 30}));
}

TEST_F(RotatorStepTest, EntriesJoinTheSteps) {
    SetObject({0u - 3000, 0u - 4000, 5000}, {700, 800, 900}, {10, 20, 30});
    const float time = 1.7f;
    const std::vector<uint32_t> expected = Ref(time);
    auto lay = [&]() {
        const uint32_t head = LayGuardFrame({Bits(time), node_set, 0, 0}, 0x19c200, 40);
        ctx.esi = object;
        ctx.edi = 3;
        ctx.ebx = owner;
        return head;
    };
    // 0x53e9f: D and the yaw step in place.
    uint32_t head = lay();
    StoreWords(ctx.ebp - 0x28, {static_cast<uint32_t>(3000 - 10), static_cast<uint32_t>(4000 - 20), 5000 - 30});
    WriteGuestU32(ctx.ebp - 0x2c, static_cast<uint32_t>(std::trunc(double(time) * 800.0)));
    LookupGuestFunction(0x53e9f)(&ctx);
    EXPECT_EQ(ctx.eax, 1u);
    EXPECT_EQ(ReadWords(table + 36, 3), expected);
    EXPECT_EQ(ReadWords(object + 92, 3), expected);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
    // 0x53f40: the table entry copied back into the object.
    StoreWords(table + 36, {0, 0, 0});
    lay();
    LookupGuestFunction(0x53f40)(&ctx);
    EXPECT_EQ(ctx.eax, 0u);
    EXPECT_EQ(ReadWords(object + 92, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(ctx.esp, kStackTop);
}

TEST_F(RotatorStepTest, WrapKeepsSixteenBitsSigned) {
    const uint32_t r = Words({0x12348000, 0xFFFF7FFF, 0x0001FFFF});
    EXPECT_EQ(CallCdecl(0x53fe0, {r}), r);
    EXPECT_EQ(ReadWords(r, 3), (std::vector<uint32_t>{0xFFFF8000, 0x7FFF, 0xFFFFFFFF}));
}

// ---- attachment frames ----

class AttachFramesTest : public NodeFramesTest {
protected:
    static constexpr uint32_t kAttach = 0x537a0, kAttachB = 0x53a40, kSlotFrame = 0x6d4f0;
    void SetUp() override {
        NodeFramesTest::SetUp();
        Fake(kSlotFrame, [this](GuestContext* c) {
            slot_calls.push_back({ReadGuestU32(c->esp), {c->ecx, ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 12),
                                                         ReadGuestU32(c->esp + 16)}});
            Store(ReadGuestU32(c->esp + 8), c->ecx == owner ? owner_slot : actor_slot);
            c->eax = 1;
            c->esp += 20;
        });
        actor = AllocData(1400);
        owner = AllocData(1400);
        WriteGuestU8(actor + 408, 4);
        WriteGuestU8(actor + 409, 7);
    }
    // A cdecl call with a word list of any length; checks esp and the saved registers.
    uint32_t CallWords(uint32_t address, const std::vector<uint32_t>& words) {
        PrepareCall({});
        const uint32_t marker = ReadGuestU32(ctx.esp);
        ctx.esp = kStackTop - 4 * static_cast<uint32_t>(words.size());
        StoreWords(ctx.esp, words);
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, marker);
        LookupGuestFunction(address)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop - 4 * static_cast<uint32_t>(words.size()));
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        return ctx.eax;
    }
    std::vector<uint32_t> Args(uint32_t result, const Frame& f, const float* scale, float rate, uint32_t axis,
                               uint32_t entry = 0) {
        std::vector<uint32_t> w = {result, actor, owner};
        for (float v : f) w.push_back(Bits(v));
        if (entry != 0) w.push_back(entry);
        for (int c = 0; c < 3; ++c) w.push_back(Bits(scale[c]));
        w.push_back(Bits(rate));
        w.push_back(0xA5A5A500 | axis);
        return w;
    }
    Frame RefAttach(const float* scale, float rate, uint32_t axis) {
        Frame a = owner_slot, b = actor_slot;
        const Frame t = Translation(&b[0], true);
        const float a0[3] = {a[0], a[1], a[2]};
        for (int c = 0; c < 3; ++c) a[c] = b[c] = 0;
        const uint32_t inv = AllocData(48);
        CallThiscall(0x2e250, MakeFrame(a), {inv});
        Frame c = RefCompose(b, FloatsAt(inv, 12));
        for (int k = 0; k < 3; ++k) c[k] = a0[k];
        return RefCompose(RefApplyAxis(IdentityFrame(), scale, rate, axis), RefCompose(t, c));
    }
    uint32_t actor = 0, owner = 0;
    Frame owner_slot, actor_slot;
    std::vector<RecordedCall> slot_calls;
};

TEST_F(AttachFramesTest, FrameFromTheTwoSlotFrames) {
    for (int i = 0; i < 300; ++i) {
        owner_slot = RandomFrame(100);
        actor_slot = RandomFrame(100);
        const float scale[3] = {RandomScale(), RandomScale(), RandomScale()};
        const float rate = Uniform(-1.2f, 1.2f);
        const uint32_t axis = random() % 7;
        // The owner's flag f: 0 only with bit 0 of +448 set and bit 0 of +1288 clear.
        const uint8_t f448 = random() & 1, f1288 = random() & 1;
        WriteGuestU8(owner + 448, static_cast<uint8_t>(0xFE | f448));
        WriteGuestU8(owner + 1288, static_cast<uint8_t>(0xFE | f1288));
        const uint32_t r = AllocData(48);
        slot_calls.clear();
        ASSERT_EQ(CallWords(kAttach, Args(r, RandomFrame(), scale, rate, axis)), r);
        const Frame attached = FloatsAt(r, 12);
        ASSERT_EQ(FrameBits(attached), FrameBits(RefAttach(scale, rate, axis))) << i;
        ASSERT_EQ(slot_calls.size(), 2u);
        EXPECT_EQ(slot_calls[0].args, (std::vector<uint32_t>{owner, 7, f448 && !f1288 ? 0u : 1u, 0}));
        EXPECT_EQ(slot_calls[1].args, (std::vector<uint32_t>{actor, 4, 1, 1}));
    }
}

TEST_F(AttachFramesTest, EitherSlotNoneGivesFBack) {
    const float scale[3] = {1.5f, 2, 3};
    for (uint32_t which : {408u, 409u}) {
        WriteGuestU8(actor + 408, 4);
        WriteGuestU8(actor + 409, 7);
        WriteGuestU8(actor + which, 255);
        const Frame f = RandomFrame();
        const uint32_t r = AllocData(48);
        slot_calls.clear();
        EXPECT_EQ(CallWords(kAttach, Args(r, f, scale, 0.3f, 2)), r);
        EXPECT_EQ(FrameBits(FloatsAt(r, 12)), FrameBits(f));
        EXPECT_TRUE(slot_calls.empty());
    }
    // 0x539ec copies the frame at eax to the result.
    const Frame g = RandomFrame();
    const uint32_t r = AllocData(48), src = MakeFrame(g);
    const uint32_t head = LayGuardFrame({r}, 0x19c1e0, 0x1e0 - 0xc);
    ctx.eax = src;
    LookupGuestFunction(0x539ec)(&ctx);
    EXPECT_EQ(ctx.eax, r);
    EXPECT_EQ(FrameBits(FloatsAt(r, 12)), FrameBits(g));
    EXPECT_EQ(ctx.esp, kStackTop - 4);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
}

TEST_F(AttachFramesTest, NodeOfTheEntrysNameIsCachedInTheActor) {
    const uint32_t node_set = AllocData(100), pose = AllocData(52), records = AllocData(20 * 4),
                   frames = AllocData(48 * 4), entry = AllocData(208);
    WriteWords(owner + 784, {node_set, pose});
    WriteWords(node_set + 40, {records, 4});
    for (uint32_t n = 0; n < 4; ++n) WriteWords(records + 20 * n + 12, {300 + n});
    for (int i = 0; i < 48; ++i) WriteFloat(frames + 4 * i, Uniform(-9, 9));
    const float scale[3] = {1.25f, -0.75f, 2.5f};
    const uint32_t r = AllocData(48);
    // No pose frames: the identity frame.
    WriteWords(pose + 44, {0});
    WriteWords(entry + 204, {302});
    EXPECT_EQ(CallWords(kAttachB, Args(r, RandomFrame(), scale, 0.1f, 1, entry)), r);
    EXPECT_EQ(FrameBits(FloatsAt(r, 12)), FrameBits(IdentityFrame()));
    WriteWords(pose + 44, {frames});
    // Found: node 2's pose frame, the name recorded with it.
    WriteGuestU8(actor + 1292, 255);
    WriteWords(actor + 1296, {0x7777});
    CallWords(kAttachB, Args(r, RandomFrame(), scale, 0.1f, 1, entry));
    EXPECT_EQ(FrameBits(FloatsAt(r, 12)), FrameBits(FloatsAt(frames + 96, 12)));
    EXPECT_EQ(ReadGuestU8(actor + 1292), 2);
    EXPECT_EQ(ReadGuestU32(actor + 1296), 302u);
    // Same name again: the cached index, though the records no longer hold the name.
    WriteWords(records + 20 * 2 + 12, {999});
    CallWords(kAttachB, Args(r, RandomFrame(), scale, 0.1f, 1, entry));
    EXPECT_EQ(FrameBits(FloatsAt(r, 12)), FrameBits(FloatsAt(frames + 96, 12)));
    // A name without a node: 255, the old name kept, the slot computation.
    WriteWords(entry + 204, {555});
    owner_slot = RandomFrame(100);
    actor_slot = RandomFrame(100);
    CallWords(kAttachB, Args(r, RandomFrame(), scale, 0.1f, 1, entry));
    EXPECT_EQ(ReadGuestU8(actor + 1292), 255);
    EXPECT_EQ(ReadGuestU32(actor + 1296), 302u);
    const Frame attached = FloatsAt(r, 12);
    EXPECT_EQ(FrameBits(attached), FrameBits(RefAttach(scale, 0.1f, 1)));
}

// ---- object92_f's turning update ----

class TurnUpdateTest : public NodeFramesTest {
protected:
    static constexpr uint32_t kTurn = 0x54a70;
    static constexpr float kK1Scale = 2113.7f, kK2Scale = 977.3f, kAbove = 0.3137f, kBelow = -0.2719f;
    void SetUp() override {
        NodeFramesTest::SetUp();
        WriteFloat(0x23d624, kK1Scale);
        WriteFloat(0x23d620, kK2Scale);
        WriteFloat(0x23d61c, kAbove);
        WriteFloat(0x23d618, kBelow);
        owner = AllocData(2000);
        node_set = AllocData(100);
        pose = AllocData(52);
        records = AllocData(20 * 8);
        table = AllocData(12 * 256);
        WriteWords(owner + 784, {node_set, pose});
        WriteWords(pose + 48, {table});
        WriteWords(node_set + 40, {records, 8});
        WriteWords(node_set + 80, {3});  // slot 1: node 3, rotator 2
        WriteWords(node_set + 92, {6});  // slot 4: node 6, rotator 5
        for (uint32_t n = 0; n < 8; ++n) WriteWords(records + 20 * n + 16, {0xC3C3C300u | (n == 3 ? 2 : n == 6 ? 5 : 255)});
        object = AllocData(92);
        WriteWords(object + 52, {owner});
        frame = MakeFrame(RandomFrame(10));
        WriteGuestU8(owner + 452, 1);
    }
    uint32_t Run(float time) { return CallThiscall(kTurn, object, {Bits(time), node_set, frame, 0xF00D0004}); }
    std::vector<float> Vec(uint32_t frame_at, uint32_t v) {
        const uint32_t out = AllocData(12);
        CallCdecl(0x1c300, {frame_at, v, out});
        return FloatsAt(out, 3);
    }
    uint32_t Yaw(std::vector<float> v) {
        const uint32_t a = AllocData(12), r = AllocData(12);
        Store(a, v);
        CallThiscall(0x2e1b0, a, {r});
        return ReadGuestU32(r + 4);
    }
    // The slot-4 rotator that the turn step gives, or nothing when D is zero in the middle.
    std::vector<uint32_t> RefStep(float time, bool& settled) {
        const std::vector<float> v = Vec(frame, owner + 708);
        settled = false;
        uint32_t b = 0;
        if (v[0] > kAbove) {
            const int32_t half = static_cast<int16_t>(static_cast<int32_t>(Yaw(Vec(frame, owner + 684))) >> 1);
            b = static_cast<uint32_t>(std::clamp(half, -6000, 6000));
        } else if (v[0] < kBelow) {
            std::vector<float> w = Vec(frame, owner + 684);
            for (float& x : w) x = -x;
            b = static_cast<uint32_t>(static_cast<int16_t>(Limit(Diff16(Yaw(w), 0), 6000)));
        } else if (F(owner + 684) == 0 && F(owner + 688) == 0 && F(owner + 692) == 0) {
            settled = true;
            return ReadWords(table + 60, 3);
        }
        const uint32_t k2 = static_cast<uint32_t>(static_cast<int32_t>(std::trunc(double(time) * kK2Scale)));
        const uint32_t r = AllocData(12);
        ctx.edx = object + 76;
        CallCdecl(kStepRotator, {r, 0, b, 0, k2});
        return ReadWords(r, 3);
    }
    uint32_t owner = 0, node_set = 0, pose = 0, records = 0, table = 0, object = 0, frame = 0;
};

TEST_F(TurnUpdateTest, ModeOneTurnsTheSlot4NodeByTheFacing) {
    for (int i = 0; i < 600; ++i) {
        // Goal vectors that put V.x above, below and between the thresholds; D sometimes 0.
        Store(owner + 708, {Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)});
        if (i % 7 == 0) Store(owner + 684, {0, 0, 0});
        else Store(owner + 684, {Uniform(-5, 5), Uniform(-5, 5), Uniform(-5, 5)});
        StoreWords(object + 76, {Word() % 20000, Word() % 70000, Word() % 9000});
        StoreWords(table + 60, ReadWords(object + 76, 3));
        StoreWords(table + 24, {0, static_cast<uint32_t>(i % 3), 0});
        WriteGuestU8(owner + 1940, 0);
        const float time = Uniform(0.001f, 2);
        bool settled = false;
        const std::vector<uint32_t> expected = RefStep(time, settled);
        const uint32_t result = Run(time);
        ASSERT_EQ(ReadWords(table + 60, 3), expected) << i;
        EXPECT_EQ(ReadWords(object + 76, 3), expected);
        EXPECT_EQ(ReadWords(object + 64, 3), ReadWords(table + 24, 3));
        const bool any = expected[0] || expected[1] || expected[2] || i % 3 != 0;
        EXPECT_EQ(result, any ? 1u : 0u);
    }
}

TEST_F(TurnUpdateTest, TurnValueRunsDownWhileSettled) {
    // D = 0 and V.x between the thresholds: settled, no turn step.
    Store(owner + 684, {0, 0, 0});
    Store(frame, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // V = (0, 0, 0)
    WriteGuestU8(owner + 1940, 1);
    const float time = 1.5f;
    const int32_t k1 = static_cast<int32_t>(std::trunc(double(time) * kK1Scale));
    struct Case {
        int32_t value;
        uint32_t flag88;
        uint8_t flags1092;
        int32_t after;
        uint32_t flag88_after;
        bool cleared;
    };
    const Case cases[] = {
        {12000, 0, 2, 12000, 0, false},          // at the limit, flag clear: only copied
        {-12000, 0, 2, -12000, 0, false},
        {12001, 0, 0, 12000 - k1, 0, false},     // limited, then stepped
        {-40000, 1, 0, -12000 + k1, 1, false},
        {700, 1, 2, 0, 0, true},                 // reaches 0: slot 4 cleared, +61 cleared
        {-700, 1, 0, 0, 0, false},               // reaches 0 without bit 1 of +1092
        {k1, 1, 0, 0, 0, false},
        {k1 + 1, 1, 0, 1, 1, false},
    };
    for (const Case& c : cases) {
        WriteWords(owner + 1948, {static_cast<uint32_t>(c.value)});
        WriteWords(object + 88, {0xABCD0000u | c.flag88});
        WriteGuestU8(owner + 1092, c.flags1092);
        WriteGuestU8(owner + 61, 0x77);
        WriteWords(owner + 152, {0x5151});  // slot 4's requested name
        StoreWords(table + 60, {11, 22, 33});
        Run(time);
        EXPECT_EQ(I(ReadGuestU32(owner + 1948)), c.after) << c.value;
        EXPECT_EQ(ReadGuestU32(object + 88), 0xABCD0000u | c.flag88_after) << c.value;
        EXPECT_EQ(ReadWords(table + 60, 3), (std::vector<uint32_t>{11, static_cast<uint32_t>(-c.after), 33}));
        EXPECT_EQ(ReadGuestU32(owner + 152), c.cleared ? 0u : 0x5151u) << c.value;
        EXPECT_EQ(ReadGuestU8(owner + 61), c.cleared ? 0 : 0x77);
    }
    // Not settled (b = 0 path) with the turn value in use: the value is dropped and slot 4
    // cleared.
    Store(owner + 684, {1, 0, 0});
    WriteWords(owner + 1948, {5000});
    WriteWords(object + 88, {3});
    WriteWords(owner + 152, {0x5151});
    Run(time);
    EXPECT_EQ(ReadGuestU32(owner + 1948), 0u);
    EXPECT_EQ(ReadGuestU32(object + 88), 2u);
    EXPECT_EQ(ReadGuestU32(owner + 152), 0u);
}

TEST_F(TurnUpdateTest, OtherModesZeroTheSlot4Rotator) {
    WriteGuestU8(owner + 452, 2);
    WriteWords(owner + 1948, {4321});
    WriteGuestU8(owner + 1940, 1);
    StoreWords(table + 60, {1, 2, 3});
    StoreWords(table + 24, {4, 5, 6});
    StoreWords(object + 64, {7, 8, 9, 10, 11, 12});
    EXPECT_EQ(Run(1), 0u);
    EXPECT_EQ(ReadWords(table + 60, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(ReadWords(object + 64, 6), (std::vector<uint32_t>{7, 8, 9, 0, 0, 0}));
    EXPECT_EQ(ReadGuestU32(owner + 1948), 4321u);
    EXPECT_TRUE(asserts.empty());
    // Missing rotators and pose: the assertions, then on (entry 255 of the table).
    WriteGuestU8(records + 20 * 6 + 16, 255);
    WriteGuestU8(records + 20 * 3 + 16, 255);
    StoreWords(table + 12 * 255, {1, 2, 3});
    EXPECT_EQ(Run(1), 0u);
    EXPECT_EQ(ReadWords(table + 12 * 255, 3), (std::vector<uint32_t>{0, 0, 0}));
    ASSERT_EQ(asserts.size(), 2u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x23d638, 0x23d254, 347}));
    EXPECT_EQ(asserts[1].args, (std::vector<uint32_t>{0x23d628, 0x23d254, 348}));
}

TEST_F(TurnUpdateTest, OtherModesWithoutANodePoseStopAfterTheLine352Assertion) {
    // The guest would read the rotator table at guest address 48 and clear an entry there.
    WriteGuestU8(owner + 452, 2);
    WriteWords(owner + 788, {0});
    EXPECT_DEATH(Run(1), "no node pose to clear");
}

TEST_F(TurnUpdateTest, TurningWithoutANodePoseStopsAfterTheLine366Assertion) {
    // The guest would store the turned entry into the rotator table at guest address 48.
    WriteWords(owner + 788, {0});
    EXPECT_DEATH(Run(1), "no node pose to turn");
}

TEST_F(TurnUpdateTest, EntriesJoinTheRoutine) {
    Store(owner + 684, {0, 0, 0});
    StoreWords(object + 76, {0, 0, 0});        // the slot-4 rotator kept from the last update: none
    WriteGuestU8(owner + 1940, 0xFE);          // bit 0 clear: no turn value to run down
    Store(frame, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    StoreWords(table + 60, {0, 0, 0});
    StoreWords(table + 24, {0, 0, 0});
    // 0x54a69: the whole routine.
    EXPECT_EQ(CallThiscall(0x54a69, object, {Bits(1.0f), node_set, frame, 0}), 0u);
    auto lay = [&]() {
        PrepareCall({Bits(1.0f), node_set, frame, 0});
        ctx.esp -= 44;
        for (uint32_t w : {kSentinelEbx, kSentinelEbp, kSentinelEsi, kSentinelEdi}) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, w);
        }
        ctx.edi = object;
        ctx.esi = owner;
        ctx.ebx = 5;
        WriteGuestU32(ctx.esp + 0x18, 2);
    };
    auto check = [&]() {
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
    };
    // 0x54a9c: the flags decide the line-347 assertion.
    for (bool equal : {true, false}) {
        lay();
        ctx.zf = equal;
        asserts.clear();
        LookupGuestFunction(0x54a9c)(&ctx);
        check();
        EXPECT_EQ(asserts.size(), equal ? 1u : 0u);
    }
    // 0x54d59: the pair compare with its argument pushed: D = 0 settles.
    WriteGuestU8(owner + 1940, 1);
    WriteWords(object + 88, {1});
    WriteWords(owner + 1948, {300});
    lay();
    ctx.ebp = 0;
    WriteWords(ctx.esp + 0x10, {1000, 1000});
    const uint32_t zero = Floats({0, 0, 0});
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, zero);
    ctx.ecx = owner + 684;
    LookupGuestFunction(0x54d59)(&ctx);
    check();
    EXPECT_EQ(ReadGuestU32(owner + 1948), 0u);
    EXPECT_EQ(ReadWords(table + 60, 3), (std::vector<uint32_t>{0, 0, 0}));
    // 0x54dae: step 7 with ebp = the settled flag (0: the value dropped).
    WriteWords(owner + 1948, {300});
    lay();
    ctx.ebp = 0;
    LookupGuestFunction(0x54dae)(&ctx);
    check();
    EXPECT_EQ(ReadGuestU32(owner + 1948), 0u);
}

// ---- object100_e's look-at update ----

class LookAtTest : public NodeFramesTest {
protected:
    static constexpr uint32_t kLook = 0x558f0, kTable = 0x54a50;
    static constexpr float kRateScale = 713.25f;      // 0x23d5bc
    static constexpr double kFacing = 0.4417;         // 0x23d610
    static constexpr float kSlot0Share = 0.6173f;     // 0x23d5b8
    static constexpr float kOuterShare = 0.3391f;     // 0x23d5b4
    static constexpr double kK2 = 0.7311;             // 0x22f438
    static constexpr uint32_t kRot[4] = {7, 3, 9, 11};  // the rotator entries of slots 0 to 3
    void SetUp() override {
        NodeFramesTest::SetUp();
        WriteFloat(0x23d5bc, kRateScale);
        WriteFloat(0x23d5b8, kSlot0Share);
        WriteFloat(0x23d5b4, kOuterShare);
        WriteDouble(0x23d610, kFacing);
        WriteDouble(0x22f438, kK2);
        WriteText(0x23d5c0, "no look target");
        // Modes 0 to 5 in an order of their own.
        WriteWords(kTable, {0x54426, 0x542b3, 0x5443e, 0x54283, 0x543b9, 0x542e8});
        owner = AllocData(2000);
        node_set = AllocData(100);
        pose = AllocData(52);
        records = AllocData(20 * 8);
        table = AllocData(12 * 16);
        WriteWords(owner + 784, {node_set, pose});
        WriteWords(owner + 1920, {0, 0, 0, 0});   // no look target, the look point at the origin
        // The owner unturned at the origin, with no offsets and no eye height, unless a test moves it.
        Store(owner + 620, {0.0f, 0.0f, 0.0f});
        StoreWords(owner + 632, {0, 0, 0});
        Store(owner + 840, {0.0f, 0.0f, 0.0f});
        Store(owner + 1908, {0.0f, 0.0f, 0.0f});
        Store(owner + 1368, {0.0f});
        WriteWords(pose + 48, {table});
        WriteWords(node_set + 40, {records, 8});
        WriteWords(node_set + 76, {1, 2, 4, 5});
        const uint32_t nodes[4] = {1, 2, 4, 5};
        for (int i = 0; i < 4; ++i) WriteGuestU8(records + 20 * nodes[i] + 16, static_cast<uint8_t>(kRot[i]));
        object = AllocData(100);
        WriteWords(object + 52, {owner});
        frame = MakeFrame(RandomFrame(10));
        Fake(0x53b90, [this](GuestContext* c) { c->eax = cast_a; c->esp += 4; });
        Fake(0x53bf0, [this](GuestContext* c) { c->eax = cast_b; c->esp += 4; });
        Fake(0x21e20, [this](GuestContext* c) {  // int_clamp (x, lo, hi)
            ++clamps;
            const int32_t x = I(ReadGuestU32(c->esp + 4)), lo = I(ReadGuestU32(c->esp + 8)), hi = I(ReadGuestU32(c->esp + 12));
            c->eax = static_cast<uint32_t>(x < lo ? lo : (x < hi ? x : hi));
            c->esp += 4;
        });
        Fake(0x2f880, [this](GuestContext* c) {
            logged.push_back({c->ecx, ReadGuestU32(c->esp + 4)});
            c->esp += 8;
        });
    }
    uint32_t Run(float dt) { return CallThiscall(kLook, object, {Bits(dt), 0xF00D0008, frame, 0xF00D0010}); }
    uint32_t Slot(int i) { return table + 12 * kRot[i]; }
    void SetSlots(std::vector<uint32_t> w) {
        for (int i = 0; i < 4; ++i) StoreWords(Slot(i), {w[3 * i], w[3 * i + 1], w[3 * i + 2]});
    }
    std::vector<uint32_t> Slots() {
        std::vector<uint32_t> w;
        for (int i = 0; i < 4; ++i)
            for (uint32_t v : ReadWords(Slot(i), 3)) w.push_back(v);
        return w;
    }
    // The aim rotator for the target point t, through the owner's offset and F.
    std::vector<uint32_t> Aim(std::vector<float> t) {
        const uint32_t r = AllocData(48), rot = owner + 632, e = AllocData(12), l = AllocData(12), a = AllocData(12);
        CallThiscall(kRotatedCopy, kIdentityFrame, {r, rot});
        CallCdecl(0x1c300, {r, owner + 1908, e});
        for (int c = 0; c < 3; ++c) t[c] = Flt(double(t[c]) + F(e + 4 * c));
        const uint32_t tp = Floats({t[0], t[1], t[2]});
        CallCdecl(0x1c280, {frame, tp, l});
        Store(a, {F(l), F(l + 4), Flt(double(F(l + 8)) - F(owner + 1368))});
        const uint32_t out = AllocData(12);
        CallThiscall(0x2e1b0, a, {out});
        return ReadWords(out, 3);
    }
    uint32_t Trunc(double v) { return static_cast<uint32_t>(static_cast<int64_t>(std::trunc(v))); }
    // The default rule's slot targets, then each slot stepped.
    std::vector<uint32_t> RefDefault(float dt, const std::vector<uint32_t>& aim) {
        const uint32_t a76 = ReadGuestU32(object + 76), a80 = ReadGuestU32(object + 80), a84 = ReadGuestU32(object + 84),
                       a88 = ReadGuestU32(object + 88), a92 = ReadGuestU32(object + 92), f96 = ReadGuestU32(object + 96);
        int32_t s = I(a80 + a84);
        if (s < 1) s = 1;
        std::vector<uint32_t> t(12, 0);
        const int32_t y0 = I(aim[1]);
        if ((f96 & 1) != 0 || std::llabs(int64_t{y0}) < int64_t{I(a76 + static_cast<uint32_t>(s))}) {
            t[3] = I(aim[0]) < I(a92) ? a92 : (I(aim[0]) < I(a88) ? aim[0] : a88);
            uint32_t y = y0 < 32768 ? aim[1] : aim[1] - 65536u;
            y = Limit(y, static_cast<uint32_t>(s));
            const double k = a84 == 0 ? kTraceThreshold : a80 == 0 ? kK2 : (f96 & 2) ? kTraceThreshold : kK2;
            const double q = (double(I(a84)) - k * s) / (double(s) * s), ay = std::fabs(double(I(y)));
            uint32_t t1 = Trunc((q * ay + k) * ay);
            if (I(y) < 0) t1 = 0u - t1;
            t[4] = t1;
            t[1] = y - t1;
        }
        const double rate = Flt(double(dt) * kRateScale);
        const uint32_t r[4] = {Trunc(rate), Trunc(rate + rate), Trunc(rate), Trunc(rate)};
        std::vector<uint32_t> out;
        for (int i = 0; i < 4; ++i) {
            const uint32_t res = AllocData(12);
            ctx.edx = Slot(i);
            CallCdecl(kStepRotator, {res, t[3 * i], t[3 * i + 1], t[3 * i + 2], r[i]});
            for (uint32_t v : ReadWords(res, 3)) out.push_back(v);
        }
        return out;
    }
    uint32_t owner = 0, node_set = 0, pose = 0, records = 0, table = 0, object = 0, frame = 0, cast_a = 0, cast_b = 0;
    int clamps = 0;
    std::vector<std::pair<uint32_t, uint32_t>> logged;
};

TEST_F(LookAtTest, AimIsSharedBetweenSlotsZeroAndOne) {
    for (int i = 0; i < 400; ++i) {
        WriteGuestU8(owner + 1906, 0);  // table entry 0: the stored point
        const std::vector<float> point = {Uniform(-500, 500), Uniform(-500, 500), Uniform(-100, 100)};
        Store(owner + 1924, point);
        Store(owner + 620, {Uniform(-50, 50), Uniform(-50, 50), Uniform(-50, 50)});
        StoreWords(owner + 632, {Word() % 65536, Word() % 65536, Word() % 65536});
        Store(owner + 1908, {Uniform(-9, 9), Uniform(-9, 9), Uniform(-9, 9)});
        WriteFloat(owner + 1368, Uniform(0, 30));
        StoreWords(object + 76, {Word() % 30000, i % 9 == 0 ? 0 : Word() % 9000 - 1000, i % 11 == 0 ? 0 : Word() % 9000,
                                 Word() % 8000, 0u - Word() % 8000, Word() % 4});
        std::vector<uint32_t> slots;
        for (int k = 0; k < 12; ++k) slots.push_back(Word() % 20000 - 10000);
        SetSlots(slots);
        const float dt = Uniform(0.0001f, 0.05f);
        const std::vector<uint32_t> expected = RefDefault(dt, Aim(point));
        const uint32_t result = Run(dt);
        ASSERT_EQ(Slots(), expected) << i;
        EXPECT_EQ(result, std::any_of(expected.begin(), expected.end(), [](uint32_t v) { return v != 0; }) ? 1u : 0u);
    }
}

TEST_F(LookAtTest, ModeBlocks) {
    const std::vector<uint32_t> some = {1, 2, 3, 0, 0, 5, 6, 0, 0, 0, 0, 7};
    // dt at the threshold: nothing changes; the result tells whether any slot is turned.
    SetSlots(some);
    WriteGuestU8(owner + 1906, 1);
    EXPECT_EQ(Run(kCentre), 1u);
    EXPECT_EQ(Slots(), some);
    EXPECT_EQ(ReadGuestU8(owner + 1906), 1);
    SetSlots(std::vector<uint32_t>(12, 0));
    EXPECT_EQ(Run(kCentre), 0u);
    // Table entry 1 (0x542b3): mode 0, slots 1 and 0 cleared only.
    SetSlots(some);
    EXPECT_EQ(Run(0.01f), 0u);
    EXPECT_EQ(Slots(), (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 7}));
    EXPECT_EQ(ReadGuestU8(owner + 1906), 0);
    // Table entry 3 (0x54283): only slots 1 and 0 are tested, nothing moves.
    WriteGuestU8(owner + 1906, 3);
    EXPECT_EQ(Run(0.01f), 0u);
    SetSlots({0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(Run(0.01f), 1u);
    EXPECT_EQ(ReadGuestU8(owner + 1906), 3);
    // Table entry 4 (0x543b9) without a target actor: logged, mode 0, result 0.
    WriteGuestU8(owner + 1906, 4);
    EXPECT_EQ(Run(0.01f), 0u);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], (std::pair<uint32_t, uint32_t>{kLogDevice, 0x23d5c0}));
    EXPECT_EQ(ReadGuestU8(owner + 1906), 0);
    // Mode 6: targets zero when the aim's yaw is beyond the margin; the slots reach zero in
    // this update, so the mode returns to 0 and the result is 0.
    WriteGuestU8(owner + 1906, 6);
    StoreWords(object + 76, {0, 10, 10, 100, 0u - 100, 0});
    Store(owner + 1924, {0, 0, 0});
    SetSlots({3, 0, 2, 0, 0, 1, 2, 0, 0, 0, 0, 1});
    StoreWords(owner + 632, {0, 0x4000, 0});  // the aim points far to the side
    Store(frame, IdentityFrame());
    Store(owner + 1908, {0, 50, 0});
    EXPECT_EQ(Run(0.05f), 0u);
    EXPECT_EQ(Slots(), std::vector<uint32_t>(12, 0));
    EXPECT_EQ(ReadGuestU8(owner + 1906), 0);
    // Mode 7: all slots step toward zero (slot 0 at the single rate).
    WriteGuestU8(owner + 1906, 7);
    SetSlots({5000, 0, 0, 5000, 0, 0, 0, 0, 5000, 0, 0, 0});
    const uint32_t r = static_cast<uint32_t>(Flt(0.01 * kRateScale));
    EXPECT_EQ(Run(0.01f), 1u);
    EXPECT_EQ(Slots(), (std::vector<uint32_t>{5000 - r, 0, 0, 5000 - 2 * r, 0, 0, 0, 0, 5000 - r, 0, 0, 0}));
    // Mode 5 without a target or an actor: zero targets, slot 0 at the double rate.
    WriteGuestU8(owner + 1906, 5);
    SetSlots({5000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    Run(0.01f);
    EXPECT_EQ(ReadGuestU32(Slot(0)), 5000 - 2 * r);
}

TEST_F(LookAtTest, BadTableEntryStops) {
    WriteWords(kTable + 8, {0x54300});
    WriteGuestU8(owner + 1906, 2);
    EXPECT_DEATH(Run(0.01f), "00054276.*00054300");
}

TEST_F(LookAtTest, ActorRuleAndTargetActor) {
    // Mode 4 (beyond the table): the actor rule shares the aim's pitch; E1 takes part, E2
    // (bit 0 of +1484 set) does not, nor does an actor in the word after them.
    const uint32_t a = AllocData(3500), e1 = AllocData(1500), e2 = AllocData(1500), e3 = AllocData(1500);
    cast_a = a;
    WriteWords(a + 1312, {e1, e2, e3});
    WriteGuestU8(e1 + 1484, 0xFE);   // bit 0 clear: E1 takes part
    WriteGuestU8(e2 + 1484, 1);
    WriteWords(e1 + 1340, {0x7FFF});
    StoreWords(object + 76, {100, 200, 300, 9000, 0u - 9000, 0});
    WriteWords(kTable + 4 * 4, {0x54426});
    WriteGuestU8(owner + 1906, 4);
    Store(owner + 1924, {100, 20, 80});
    SetSlots(std::vector<uint32_t>(12, 0));
    const std::vector<uint32_t> aim = Aim({100, 20, 80});
    const float dt = 40.0f;  // a rate that reaches every target, so that the shares show
    clamps = 0;
    Run(dt);
    EXPECT_EQ(clamps, 1);
    const double rate = Flt(double(dt) * kRateScale);
    auto clamp = [](uint32_t v) { return I(v) < -9000 ? 0u - 9000 : (I(v) < 9000 ? v : 9000u); };
    auto step = [&](uint32_t pitch, uint32_t r) {
        const uint32_t res = AllocData(12), zero = Words({0, 0, 0});
        ctx.edx = zero;
        CallCdecl(kStepRotator, {res, pitch, 0, 0, r});
        return ReadWords(res, 3);
    };
    const std::vector<uint32_t> slot0 = ReadWords(Slot(0), 3), slot1 = ReadWords(Slot(1), 3),
                                slot2 = ReadWords(Slot(2), 3);
    EXPECT_EQ(slot1, step(clamp(aim[0]), Trunc(rate + rate)));
    EXPECT_EQ(slot0, step(clamp(Trunc(double(I(aim[0])) * kSlot0Share)), Trunc(rate)));
    EXPECT_EQ(slot2, step(clamp(Trunc(double(I(aim[0])) * kOuterShare)), Trunc(rate)));
    EXPECT_EQ(ReadWords(Slot(3), 3), std::vector<uint32_t>(3, 0));

    // Table entry 5 (0x542e8): a target actor behind the owner's facing: the point in front
    // of the owner and mode 6; the target's height through the cast.
    const uint32_t tg = AllocData(1500), tg_cast = AllocData(1500);
    cast_b = tg_cast;
    WriteFloat(tg_cast + 1368, 12.5f);
    WriteGuestU8(tg + 394, 1);
    Store(tg + 620, {-300, 5, 0});
    WriteWords(owner + 1920, {tg});
    WriteGuestU8(owner + 1906, 5);
    SetSlots(std::vector<uint32_t>(12, 30000));  // far from zero, so mode 6 stays
    Run(0.5f);
    EXPECT_EQ(ReadGuestU8(owner + 1906), 6);
    // In front of the owner: the target's own point, the mode kept.
    Store(tg + 620, {300, 5, 0});
    WriteGuestU8(owner + 1906, 5);
    Run(0.5f);
    EXPECT_EQ(ReadGuestU8(owner + 1906), 5);
    // Facings just either side of the threshold: only its own value gives both.
    for (const double margin : {-0.03, 0.03}) {
        const double x = kFacing + margin;
        Store(tg + 620, {float(300 * x), float(300 * std::sqrt(1 - x * x)), 0.0f});
        WriteGuestU8(owner + 1906, 5);
        SetSlots(std::vector<uint32_t>(12, 30000));
        Run(0.5f);
        EXPECT_EQ(ReadGuestU8(owner + 1906), margin < 0 ? 6 : 5) << margin;
    }
}

TEST_F(LookAtTest, EntriesJoinSteps6And10) {
    StoreWords(object + 76, {30000, 100, 200, 9000, 0u - 9000, 0});
    SetSlots(std::vector<uint32_t>(12, 0));
    WriteGuestU8(owner + 1906, 0);
    Store(owner + 1924, {40, 30, 20});
    Run(0.5f);
    const std::vector<uint32_t> expected = Slots();
    auto lay = [&]() {
        LayGuardFrame({Bits(0.5f), 0, frame, 0}, 0x19c250, 240);
        ctx.ebx = object;
        ctx.esi = owner;
        ctx.edi = 0;
    };
    // 0x5446f: T in place.
    SetSlots(std::vector<uint32_t>(12, 0));
    lay();
    Store(ctx.ebp - 0x20, {40, 30, 20});
    LookupGuestFunction(0x5446f)(&ctx);
    EXPECT_EQ(Slots(), expected);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    // 0x545a3: aim, s and rate in place.
    const std::vector<uint32_t> aim = Aim({40, 30, 20});
    SetSlots(std::vector<uint32_t>(12, 0));
    lay();
    StoreWords(ctx.ebp - 0x2c, aim);
    WriteGuestU32(ctx.ebp - 0x30, 300);
    WriteFloat(ctx.ebp - 0x34, Flt(0.5 * kRateScale));
    LookupGuestFunction(0x545a3)(&ctx);
    EXPECT_EQ(Slots(), expected);
    EXPECT_EQ(ctx.esp, kStackTop);
}

// Table entry 2 (0x5443e): without bit 1 of +1092 the target stays (0, 0, 0); with it, the
// owner's location and frame offset, the actor's height on z and the direction of the
// actor's own rotator (+2536).
TEST_F(LookAtTest, PointAheadOfTheActor) {
    const uint32_t a = AllocData(3500);
    WriteWords(a + 1312, {0, 0});   // no further actors take part
    cast_a = a;
    WriteFloat(a + 1368, 6.75f);
    StoreWords(a + 2536, {0x0900, 0x3100, 0x0200});
    StoreWords(object + 76, {30000, 100, 200, 9000, 0u - 9000, 0});
    Store(owner + 620, {12.5f, -40.25f, 3.0f});
    Store(owner + 840, {0.5f, 1.25f, -2.0f});
    StoreWords(owner + 632, {0x0400, 0x1800, 0});
    Store(owner + 1908, {1.5f, -0.5f, 2.0f});
    const float dt = 40.0f;  // a rate that reaches every target
    const uint32_t dir = AllocData(12);
    CallThiscall(0x1cce0, a + 2536, {dir});
    std::vector<float> ahead(3);
    for (int c = 0; c < 3; ++c) ahead[c] = Flt(double(F(owner + 620 + 4 * c)) + F(owner + 840 + 4 * c));
    ahead[2] = Flt(double(ahead[2]) + 6.75f);
    for (int c = 0; c < 3; ++c) ahead[c] = Flt(double(ahead[c]) + F(dir + 4 * c));
    std::vector<std::vector<uint32_t>> results;
    for (const uint8_t flags : {uint8_t{0xFD}, uint8_t{0x02}}) {
        SCOPED_TRACE(int(flags));
        WriteGuestU8(owner + 1092, flags);
        WriteGuestU8(owner + 1906, 2);
        SetSlots(std::vector<uint32_t>(12, 0));
        const std::vector<uint32_t> expected = RefDefault(dt, Aim(flags & 2 ? ahead : std::vector<float>{0, 0, 0}));
        Run(dt);
        EXPECT_EQ(Slots(), expected);
        results.push_back(Slots());
    }
    EXPECT_NE(results[0], results[1]);
}

// Mode 5 without a target actor but with an actor3428_b: the aim is (0, +3376, 0) less the
// actor's rotation, slot 0 takes it whole (its pitch then by the actor rule), at the double
// rate.
TEST_F(LookAtTest, ModeFiveWithoutATargetTurnsTowardTheActorsYaw) {
    const uint32_t a = AllocData(3500);
    WriteWords(a + 1312, {0, 0});   // no further actors take part
    cast_a = a;
    StoreWords(a + 632, {0x120, 0x2345, 0x77});
    WriteWords(a + 3376, {0x1000});
    StoreWords(object + 76, {100, 200, 300, 9000, 0u - 9000, 0});
    WriteGuestU8(owner + 1906, 5);
    SetSlots(std::vector<uint32_t>(12, 0));
    const float dt = 0.5f;
    Run(dt);
    const uint32_t pitch = 0u - 0x120, yaw = 0x1000u - 0x2345u, roll = 0u - 0x77;
    const double rate = Flt(double(dt) * kRateScale);
    auto step = [&](std::vector<uint32_t> target, uint32_t r) {
        const uint32_t res = AllocData(12), zero = Words({0, 0, 0});
        ctx.edx = zero;
        CallCdecl(kStepRotator, {res, target[0], target[1], target[2], r});
        return ReadWords(res, 3);
    };
    const std::vector<uint32_t> slot0 = ReadWords(Slot(0), 3), slot1 = ReadWords(Slot(1), 3);
    const std::vector<uint32_t> want0 = step({Trunc(double(I(pitch)) * 0.6173f), yaw, roll}, Trunc(rate + rate));
    const std::vector<uint32_t> want1 = step({pitch, 0, 0}, Trunc(rate + rate));
    EXPECT_EQ(slot0, want0);
    EXPECT_EQ(slot1, want1);
    EXPECT_EQ(ReadWords(Slot(2), 3), std::vector<uint32_t>(3, 0));
    EXPECT_EQ(ReadGuestU8(owner + 1906), 5);
}

// Mode 7 keeps every target at zero where the other modes share the aim (here the aim is
// never given up, bit 0 of +96); mode 8 takes the aim like modes 0 to 3.
TEST_F(LookAtTest, ModeSevenAloneHoldsTheTargetsAtZero) {
    StoreWords(object + 76, {0, 100, 200, 9000, 0u - 9000, 1});
    Store(owner + 1924, {40, 30, 20});
    const float dt = 40.0f;
    for (const uint8_t mode : {uint8_t{7}, uint8_t{8}}) {
        SCOPED_TRACE(int(mode));
        WriteGuestU8(owner + 1906, mode);
        SetSlots(std::vector<uint32_t>(12, 0));
        const std::vector<uint32_t> expected =
            mode == 7 ? std::vector<uint32_t>(12, 0) : RefDefault(dt, Aim({0, 0, 0}));
        EXPECT_EQ(Run(dt), mode == 7 ? 0u : 1u);
        EXPECT_EQ(Slots(), expected);
    }
}

// ---- the pose node update ----

class PoseNodeTest : public NodeFramesTest {
protected:
    static constexpr uint32_t kPose = 0x54f00, kQuatToMatrix = 0x1cbc0, kTransformFrame = 0x51e70, kToQuat = 0x2e5e0;
    static constexpr double kWeightOne = 1.0137;  // 0x22f438
    void SetUp() override {
        NodeFramesTest::SetUp();
        WriteDouble(0x22f438, kWeightOne);
        // Keys: a quaternion and a translation per (entry, track, key), distinct values.
        Fake(0xb6f30, [this](GuestContext* c) {
            const uint32_t out = ReadGuestU32(c->esp + 4);
            Store(out, RotKey(c->ecx, ReadGuestU32(c->esp + 8), ReadGuestU32(c->esp + 12)));
            c->eax = out;
            c->esp += 16;
        });
        Fake(0xb6fa0, [this](GuestContext* c) {
            const uint32_t at = AllocData(12);
            Store(at, PosKey(c->ecx, ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8)));
            c->eax = at;
            c->esp += 12;
        });
        // Stand-ins for the interpolation and the normalisation: simple, but each its own.
        Fake(0x22040, [this](GuestContext* c) {
            const uint32_t r = ReadGuestU32(c->esp + 4);
            const std::vector<float> q = Slerp(FloatsAt(c->esp + 8, 4), FloatsAt(c->esp + 24, 4), F(c->esp + 40));
            Store(r, q);
            c->eax = r;
            c->esp += 4;
        });
        Fake(0xf8500, [this](GuestContext* c) {
            Store(c->ecx, Normalized(FloatsAt(c->ecx, 4)));
            c->eax = 1;
            c->esp += 4;
        });
        Fake(kSlotFrameGet, [](GuestContext* c) { c->eax = 0; c->esp += 20; });
        actor = AllocData(2100);
        node_set = AllocData(100);
        records = AllocData(20 * 3);
        kids = AllocData(8);
        WriteWords(actor + 784, {node_set});
        WriteWords(actor + 460, {0});   // no owner
        WriteWords(actor + 780, {0});   // no mesh instance
        WriteWords(node_set + 40, {records});
        WriteWords(node_set + 96, {0});
        WriteBytes(kids, "\x01\x02", 2);
        // Node 0 (slot 1) with children 1 (slot 1) and 2 (slot 4).
        WriteWords(records, {0x5A5A0201, kids, 0xEEEEEE00});
        WriteWords(records + 20, {0x5A5A0001, 0, 0xEEEEEE00});
        WriteWords(records + 40, {0x5A5A0004, 0, 0xEEEEEE00});
        anims = AllocData(24);
        WriteWords(anims, {0, 0, 0, 0, 0, 0});   // slots without an entry
        for (uint32_t slot : {1u, 4u}) {
            const uint32_t e = AllocData(208), present = AllocData(4);  // to the entry name at +204
            WriteBytes(present, "\x01\x01\x01", 3);
            WriteWords(e + 160, {present});
            WriteGuestU8(e + 96, slot == 1 ? 2 : 0);  // slot 1 animates translation
            WriteWords(anims + 4 * slot, {e});
        }
        keys_a = Words({0, 7, 0, 0, 3, 0});
        keys_b = Words({0, 8, 0, 0, 4, 0});
        alphas = Floats({0, 0.3125f, 0, 0, 0.71f, 0});
        modes = Words({0, 0, 0, 0, 0, 0});
        frames = AllocData(48 * 3);
        kept_attach = MakeFrame(RandomFrame(5));
        quats = AllocData(16 * 3);
        vecs = AllocData(12 * 3);
        kept_key = Words({77});
        // The reference pose through the record at +772.
        const uint32_t mesh = AllocData(2000), ref = AllocData(36);
        WriteWords(actor + 772, {mesh});
        WriteWords(mesh + 1992, {ref});
        Store(ref, {1.5f, -2.25f, 3.125f, 4.5f, 5.75f, -6.5f, 7.25f, 8.5f, -9.75f});
        reference = ref;
    }
    static constexpr uint32_t kSlotFrameGet = 0x6d4f0;
    std::vector<float> RotKey(uint32_t e, uint32_t track, uint32_t key) {
        const float b = float((e & 0xFFF) % 97) * 0.01f + float(track) * 0.1f + float(key) * 0.03f;
        return {0.2f + b, -0.4f + b * 0.5f, 0.6f - b, 0.7f + b * 0.25f};
    }
    std::vector<float> PosKey(uint32_t e, uint32_t track, uint32_t key) {
        const float b = float((e & 0xFFF) % 89) * 0.5f + float(track) * 3.0f + float(key) * 1.25f;
        return {b, -b * 0.5f, 2.0f + b};
    }
    static std::vector<float> Slerp(const std::vector<float>& a, const std::vector<float>& b, float t) {
        std::vector<float> r;
        for (int i = 0; i < 4; ++i) r.push_back(Flt(double(a[i]) * (1 - double(t)) + double(b[i]) * t));
        return r;
    }
    static std::vector<float> Normalized(std::vector<float> q) {
        const double l = std::sqrt(double(q[0]) * q[0] + double(q[1]) * q[1] + double(q[2]) * q[2] + double(q[3]) * q[3]);
        for (float& x : q) x = Flt(x / l);
        return q;
    }
    Frame Matrix(const std::vector<float>& q) {
        const uint32_t a = AllocData(16), r = AllocData(48);
        Store(a, q);
        CallThiscall(kQuatToMatrix, a, {r});
        return FloatsAt(r, 12);
    }
    std::vector<float> Mix(const std::vector<float>& v1, const std::vector<float>& v2, float a) {
        std::vector<float> v;
        for (int k = 0; k < 3; ++k) v.push_back(Flt(double(Flt(double(v1[k]) * (kWeightOne - a))) + double(Flt(double(v2[k]) * a))));
        return v;
    }
    static Frame ComposeAxes(const Frame& a, const Frame& b) {
        Frame r(12, 0);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                const double x = b[3 + 3 * i], y = b[4 + 3 * i], z = b[5 + 3 * i];
                r[3 + 3 * i + j] = Flt((y * a[6 + j] + z * a[9 + j]) + x * a[3 + j]);
            }
        return r;
    }
    void Run(uint32_t node, uint32_t attach_mode, uint32_t attach_slot = 0) {
        const float z = 0.625f;
        CallCdecl(kPose, {actor, node, anims, keys_a, keys_b, alphas, modes, frames, kept_attach, quats, vecs, kept_key,
                          Bits(z), attach_mode, Bits(1.0f), Bits(1.0f), Bits(1.0f), 0, 0, attach_slot});
    }
    uint32_t Anim(uint32_t slot) { return ReadGuestU32(anims + 4 * slot); }
    uint32_t actor = 0, node_set = 0, records = 0, kids = 0, anims = 0, keys_a = 0, keys_b = 0, alphas = 0, modes = 0,
             frames = 0, kept_attach = 0, quats = 0, vecs = 0, kept_key = 0, reference = 0;
};

TEST_F(PoseNodeTest, TreeFromKeysAndTheReferencePose) {
    Run(0, 1);  // attach mode set, but the actor is not attached
    const uint32_t e1 = Anim(1), e4 = Anim(4);
    // Node 0, the attach node: its local frame alone.
    const std::vector<float> q0 = Slerp(RotKey(e1, 0, 7), RotKey(e1, 0, 8), 0.3125f);
    Frame f0 = Matrix(q0);
    const std::vector<float> v0 = Mix(PosKey(e1, 0, 7), PosKey(e1, 0, 8), 0.3125f);
    std::copy(v0.begin(), v0.end(), f0.begin());
    EXPECT_EQ(FrameBits(FloatsAt(frames, 12)), FrameBits(f0));
    EXPECT_EQ(FloatsAt(quats, 4), q0);
    EXPECT_EQ(FloatsAt(vecs, 3), v0);
    // Node 1: animated translation, through node 0's frame.
    Frame l1 = Matrix(Slerp(RotKey(e1, 1, 7), RotKey(e1, 1, 8), 0.3125f));
    const std::vector<float> v1 = Mix(PosKey(e1, 1, 7), PosKey(e1, 1, 8), 0.3125f);
    std::copy(v1.begin(), v1.end(), l1.begin());
    EXPECT_EQ(FrameBits(FloatsAt(frames + 48, 12)), FrameBits(RefCompose(l1, f0)));
    // Node 2: the reference pose's translation carried by node 0's frame.
    const std::vector<float> q2 = Slerp(RotKey(e4, 2, 3), RotKey(e4, 2, 4), 0.71f);
    Frame f2 = ComposeAxes(Matrix(q2), f0);
    const std::vector<float> d = RefTransformDirection(f0, FloatsAt(reference + 24, 3).data());
    for (int k = 0; k < 3; ++k) f2[k] = Flt(double(d[k]) + f0[k]);
    EXPECT_EQ(FrameBits(FloatsAt(frames + 96, 12)), FrameBits(f2));
    EXPECT_EQ(FloatsAt(vecs + 24, 3), std::vector<float>(f2.begin(), f2.begin() + 3));
    EXPECT_EQ(ReadGuestU32(kept_key), 77u);  // not attached: the kept key untouched

    // The kept pose of slot 1 instead of its first keys, with the z offset.
    StoreWords(modes, {0, 2, 0, 0, 0, 0});
    Store(quats, {0.5f, 0.25f, -0.125f, 0.75f});
    Store(vecs, {10, 20, 30});
    Run(0, 1);
    const std::vector<float> kq = Slerp({0.5f, 0.25f, -0.125f, 0.75f}, RotKey(e1, 0, 8), 0.3125f);
    Frame k0 = Matrix(kq);
    const std::vector<float> kv = Mix({10, 20, Flt(30.0 + 0.625f)}, PosKey(e1, 0, 8), 0.3125f);
    std::copy(kv.begin(), kv.end(), k0.begin());
    EXPECT_EQ(FrameBits(FloatsAt(frames, 12)), FrameBits(k0));

    // A slot without an entry: the node and its subtree keep their frames.
    WriteWords(anims + 4, {0});
    StoreWords(frames, std::vector<uint32_t>(36, 0xABCDEF01));
    Run(0, 1);
    EXPECT_EQ(ReadWords(frames, 36), std::vector<uint32_t>(36, 0xABCDEF01));
    // A node not marked in the entry's byte array is asserted, then computed.
    WriteWords(anims + 4, {e1});
    WriteGuestU8(ReadGuestU32(e1 + 160) + 1, 0);
    Run(1, 1);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x23d68c, 0x23d254, 986}));
}

TEST_F(PoseNodeTest, AttachedNodeKeepsItsPoseInTheAttachFrame) {
    const uint32_t owner = AllocData(2000);
    WriteWords(owner + 788, {0});   // no pose frames: the identity frame
    WriteWords(actor + 460, {owner});
    WriteGuestU8(actor + 448, 1);
    WriteGuestU8(actor + 408, 255);  // attach_frame_from_owner gives F (the identity) back
    WriteGuestU8(actor + 409, 9);
    WriteGuestU8(actor + 1288, 0xFE);   // bit 0 clear until the case that sets it
    const uint32_t e1 = Anim(1);
    const Frame f1 = IdentityFrame();
    // attachSlot -1: not attached.
    Run(0, 1, 0xFFFFFFFF);
    EXPECT_EQ(ReadGuestU32(kept_key), 77u);
    // attach mode 0 without bit 0 of +1288: not attached either.
    Run(0, 0);
    EXPECT_EQ(ReadGuestU32(kept_key), 77u);
    // Attached, not kept: the key and frame kept, the frame carried through F1.
    Run(0, 1);
    EXPECT_EQ(ReadGuestU32(kept_key), 9u);
    EXPECT_EQ(FrameBits(FloatsAt(kept_attach, 12)), FrameBits(f1));
    Frame l0 = Matrix(Slerp(RotKey(e1, 0, 7), RotKey(e1, 0, 8), 0.3125f));
    const std::vector<float> v0 = Mix(PosKey(e1, 0, 7), PosKey(e1, 0, 8), 0.3125f);
    std::copy(v0.begin(), v0.end(), l0.begin());
    EXPECT_EQ(FrameBits(FloatsAt(frames, 12)), FrameBits(RefCompose(l0, f1)));
    // Kept, same key: the kept rotation as it is.
    StoreWords(modes, {0, 1, 0, 0, 0, 0});
    const std::vector<float> q = {0.5f, 0.25f, -0.125f, 0.75f};
    Store(quats, q);
    Store(vecs, {10, 20, 30});
    Run(0, 1);
    EXPECT_EQ(FloatsAt(quats, 4), Slerp(q, RotKey(e1, 0, 8), 0.3125f));
    // Kept, a new key: re-expressed from the old attach frame into the new one first.
    Store(quats, q);
    Store(vecs, {10, 20, 30});
    const Frame old_attach = RandomFrame(5);
    Store(kept_attach, old_attach);
    WriteWords(kept_key, {3});
    Frame lk = Matrix(q);
    lk[0] = 10, lk[1] = 20, lk[2] = 30;
    lk = RefCompose(lk, old_attach);
    Frame t = IdentityFrame();
    for (int k = 0; k < 3; ++k) t[k] = FromBits(Bits(f1[k]) ^ 0x80000000u);
    const uint32_t fa = MakeFrame(f1), ra = AllocData(48);
    CallThiscall(kTransformFrame, fa, {ra});
    Frame r = FloatsAt(ra, 12);
    r[0] = r[1] = r[2] = 0;
    lk = RefCompose(lk, RefCompose(t, r));
    const uint32_t la = MakeFrame(lk), qa = AllocData(16);
    CallThiscall(kToQuat, la, {qa});
    const std::vector<float> rq = Normalized(FloatsAt(qa, 4));
    Run(0, 1);
    EXPECT_EQ(FloatsAt(quats, 4), Slerp(rq, RotKey(e1, 0, 8), 0.3125f));
    EXPECT_EQ(ReadGuestU32(kept_key), 9u);
    const std::vector<float> kv = Mix({lk[0], lk[1], Flt(double(lk[2]) + 0.625f)}, PosKey(e1, 0, 8), 0.3125f);
    EXPECT_EQ(FloatsAt(vecs, 3), kv);
}

TEST_F(PoseNodeTest, EntriesJoinTheRoutine) {
    const uint32_t owner = AllocData(2000);
    WriteWords(actor + 460, {owner});
    WriteGuestU8(actor + 448, 1);
    WriteGuestU8(actor + 1288, 1);
    const uint32_t pose = AllocData(52), node_frames = AllocData(48 * 3), entry_name = 0x4455;
    WriteWords(owner + 788, {pose});
    WriteWords(pose + 44, {node_frames});
    WriteWords(owner + 784, {node_set});
    WriteWords(records + 12, {entry_name});
    WriteWords(node_set + 44, {3});
    WriteWords(Anim(1) + 204, {entry_name});
    Store(node_frames, RandomFrame(20));
    Store(owner + 840, {1.5f, 2.5f, 3.5f});
    Run(0, 0);  // through attach_frame_from_owner_b: the owner's node 0 frame
    const std::vector<uint32_t> full = ReadWords(frames, 36);
    EXPECT_EQ(ReadWords(kept_attach, 12), ReadWords(node_frames, 12));
    EXPECT_EQ(ReadWords(actor + 840, 3), ReadWords(owner + 840, 3));
    auto lay = [&]() {
        LayGuardFrame({actor, 0, anims, keys_a, keys_b, alphas, modes, frames, kept_attach, quats, vecs, kept_key,
                       Bits(0.625f), 0, Bits(1.0f), Bits(1.0f), Bits(1.0f), 0, 0, 0},
                      0x19c260, 292);
        WriteGuestU32(ctx.ebp - 0x18, 0);
    };
    auto check = [&]() {
        EXPECT_EQ(ctx.esp, kStackTop - 80);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ReadWords(frames, 36), full);
    };
    // 0x54ff3: the ss copy for attach_frame_from_owner_b, its room reserved.
    StoreWords(frames, std::vector<uint32_t>(36, 0));
    lay();
    ctx.esp -= 20;
    LookupGuestFunction(0x54ff3)(&ctx);
    check();
    // 0x55555: the final composition with F1 (identity here), then the children.
    lay();
    Store(ctx.ebp - 0x8c, FloatsAt(node_frames, 12));
    StoreWords(frames, full);
    Store(frames, FloatsAt(frames, 12));
    LookupGuestFunction(0x55555)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop - 80);
    // 0x55126: kept with a new key, from T on, Lk in place.
    StoreWords(modes, {0, 1, 0, 0, 0, 0});
    Store(quats, {0.5f, 0.25f, -0.125f, 0.75f});
    Store(vecs, {10, 20, 30});
    WriteWords(kept_key, {1234});
    const std::vector<uint32_t> quats_before = ReadWords(quats, 12), vecs_before = ReadWords(vecs, 9);
    Run(0, 0);
    const std::vector<uint32_t> reexpressed = ReadWords(frames, 36);
    StoreWords(quats, quats_before);
    StoreWords(vecs, vecs_before);
    WriteWords(kept_key, {1234});
    // Lk as the routine has it before T: the kept pose composed with the kept attach frame.
    Frame lk = Matrix({0.5f, 0.25f, -0.125f, 0.75f});
    lk[0] = 10, lk[1] = 20, lk[2] = 30;
    lk = RefCompose(lk, FloatsAt(kept_attach, 12));
    lay();
    Store(ctx.ebp - 0xd0, lk);
    Store(ctx.ebp - 0x8c, FloatsAt(node_frames, 12));
    WriteGuestU32(ctx.ebp - 0x14, 0);  // the key that attach_frame_from_owner_b's node gives
    LookupGuestFunction(0x55126)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop - 80);
    EXPECT_EQ(ReadWords(frames, 36), reexpressed);
}

// The reference translation through the record at +780 before the one at +772: the mesh
// object at +88 (its +52 object's first virtual called when its class is object72_c), the
// sequence object of index +84 in its array at +40 (+28 on), its node vectors at +104.
TEST_F(PoseNodeTest, ReferencePoseThroughTheMeshInstanceFirst) {
    Run(0, 1);
    const std::vector<uint32_t> through_772 = ReadWords(frames + 96, 12);
    const uint32_t object72_c = 0x0B7A0000, r = AllocData(100), m = AllocData(64), list = AllocData(64),
                   seq = AllocData(120), refs = AllocData(36), vtable = AllocData(4);
    WriteWords(0x417f0c, {object72_c});
    WriteWords(actor + 780, {r});
    WriteWords(r + 84, {2, m});
    WriteWords(m + 40, {list});
    WriteWords(list + 4 * 2 + 28, {seq});
    WriteWords(seq + 104, {refs});
    StoreWords(refs, ReadWords(reference, 9));
    std::vector<uint32_t> called;
    WriteWords(vtable, {FakeAt([&](GuestContext* c) {
                   called.push_back(c->ecx);
                   c->esp += 4;
               })});
    WriteWords(m + 52, {vtable});
    Store(reference + 24, {99.0f, 98.0f, 97.0f});  // the +772 record no longer agrees
    for (const uint32_t cls : {object72_c, object72_c + 4}) {
        WriteWords(m + 36, {cls});
        called.clear();
        StoreWords(frames + 96, std::vector<uint32_t>(12, 0));
        Run(0, 1);
        EXPECT_EQ(ReadWords(frames + 96, 12), through_772);
        EXPECT_EQ(called, cls == object72_c ? std::vector<uint32_t>{m + 52} : std::vector<uint32_t>{});
    }
}

// ---- the pose driver ----

class DriverTest : public PoseNodeTest {
protected:
    static constexpr uint32_t kDriver = 0x55e80;
    static constexpr float kLeast = 0.00173f;       // 0x22a038 for these tests
    static constexpr float kRounding = 0.4981f;     // 0x297a4c
    static constexpr double kK0 = kTraceThreshold;  // 0x2311d0
    static constexpr double kK3 = 1.0137;           // 0x22f438 (the weight one)
    static constexpr double kC5 = 0.49962;          // 0x2311c8, not the maths fixture's value there
    void SetUp() override {
        PoseNodeTest::SetUp();
        WriteDouble(0x2311c8, kC5);
        WriteFloat(0x22a038, kLeast);
        WriteFloat(0x297a4c, kRounding);
        WriteWideText(0x23d77c, u"Sync ");
        WriteText(0x23d728, "differing counts");
        WriteWideText(0x2298a8, u"");
        WriteWords(0x296190, {0x01E70080});
        // Key fetches, recorded: (entry, track, key).
        Fake(0xb6f30, [this](GuestContext* c) {
            const uint32_t out = ReadGuestU32(c->esp + 4);
            fetched.push_back({c->ecx, ReadGuestU32(c->esp + 8), ReadGuestU32(c->esp + 12)});
            Store(out, RotKey(c->ecx, ReadGuestU32(c->esp + 8), ReadGuestU32(c->esp + 12)));
            c->eax = out;
            c->esp += 16;
        });
        Fake(0x22040, [this](GuestContext* c) {
            weights.push_back(F(c->esp + 40));
            Store(ReadGuestU32(c->esp + 4), FloatsAt(c->esp + 24, 4));
            c->eax = ReadGuestU32(c->esp + 4);
            c->esp += 4;
        });
        Fake(0x63800, [this](GuestContext* c) { c->eax = previous_entry; c->esp += 8; });
        const uint32_t buffer = AllocData(256);
        Fake(0x30540, [buffer](GuestContext* c) { c->eax = buffer; c->esp += 4; });
        Fake(0x13670, [this](GuestContext* c) {
            WriteWideText(ReadGuestU32(c->esp + 4), ReadWideText(ReadGuestU32(c->esp + 8)));
            c->esp += 4;
        });
        Fake(0x13640, [this](GuestContext* c) {
            const uint32_t b = ReadGuestU32(c->esp + 4);
            WriteWideText(b, ReadWideText(b) + ReadWideText(ReadGuestU32(c->esp + 8)));
            c->esp += 4;
        });
        Fake(0x33280, [this](GuestContext* c) {  // name_find_or_add: a text set stands in
            const std::u16string t = ReadWideText(ReadGuestU32(c->esp + 4));
            const bool add = ReadGuestU32(c->esp + 8) != 0;
            const bool known = std::find(names.begin(), names.end(), t) != names.end();
            if (add && !known) names.push_back(t);
            WriteGuestU32(c->ecx, known || add ? 1000 + static_cast<uint32_t>(names.size()) : 0);
            c->eax = c->ecx;
            c->esp += 12;
        });
        Fake(0x2f8b0, [this](GuestContext* c) {
            warn_lines.push_back({ReadGuestU32(c->esp), {ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8),
                                                         ReadGuestU32(c->esp + 12), ReadGuestU32(c->esp + 20),
                                                         ReadGuestU32(c->esp + 28)}});
            c->esp += 4;
        });
        Fake(0x13660, [this](GuestContext* c) {
            c->eax = ReadWideText(ReadGuestU32(c->esp + 4)).empty() ? 0 : 1;
            c->esp += 4;
        });
        Fake(0x2f5b0, [this](GuestContext* c) {
            ++chunk_allocs;
            WriteWords(0x2c2eec, {0x02F00000});
            WriteWords(0x2c2ef0, {0x02F80000});
            WriteWords(0x2c2ef8, {0x02F00000 - 16});
            c->esp += 8;
        });
        // The name table for the warn-once texts.
        const uint32_t entries = AllocData(64);
        WriteWords(0x381030, {entries});
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t e = AllocData(64);
            WriteWideText(e + 12, std::u16string(u"Seq") + char16_t(u'A' + i));
            WriteWords(entries + 4 * i, {e});
        }
        // The actor O (also S): node set count 3, pose with frames, scale 1.
        WriteWords(node_set + 44, {3});
        pose = AllocData(52);
        WriteWords(actor + 788, {pose});
        WriteWords(pose + 44, {frames, 0});   // the frames, no rotator table yet
        Store(actor + 824, {2.0f, 1.0f, 1.0f, 1.0f});
        WriteWords(actor + 916, {0});   // bit 4 clear: the frame takes the actor's scale
        holder = AllocData(1700);
        WriteWords(holder + 1600, {0, 0});   // an empty text array
        WriteWords(actor + 504, {holder});
        // No slot requests (+136) and no entries of the actor's own (+168) unless a test sets them.
        WriteWords(actor + 136, {0, 0, 0, 0, 0, 0});
        WriteWords(actor + 168, {0, 0, 0, 0, 0, 0});
        WriteWords(actor + 1936, {0});   // no components
        WriteGuestU8(actor + 1104, 0xFE);   // bit 0 clear: no node is built by the relative builder by name
        Store(actor + 620, {0.0f, 0.0f, 0.0f});   // at the origin
        Store(actor + 840, {0.0f, 0.0f, 0.0f});   // with no offset
        cache = AllocData(28 * 3 + 141);  // the memory-cache item of three nodes holds it
        slot_entries = AllocData(24);
        main = MakeEntry(10, 0);
        // Node 0 slot 0, node 1 slot 1, node 2 slot 4 (the pose fixture's tree, node 0 moved).
        WriteGuestU8(records, 0);
        WriteWords(slot_entries, {MakeEntry(10, 2), 0, 0, 0, 0, 0});
        WriteWords(0x2c2eec, {0x02E00010, 0x02E10000});
        WriteWords(0x2c2ef8, {0x02E00000});
    }
    uint32_t MakeEntry(uint32_t steps, uint8_t flags, uint32_t name = 1) {
        const uint32_t e = AllocData(208), present = AllocData(4);
        WriteBytes(present, "\x01\x01\x01", 3);
        WriteWords(e + 160, {present});
        WriteWords(e + 32, {name});
        WriteWords(e + 52, {steps});
        WriteGuestU8(e + 96, flags);
        return e;
    }
    void Drive(uint32_t p1, uint32_t valid) {
        fetched.clear();
        weights.clear();
        CallCdecl(kDriver, {actor, p1, actor, cache - 4, 4, valid, 1, slot_entries, 0});
    }
    // The keys fetched for node n (first and second) and its weight.
    std::vector<uint32_t> KeysOf(uint32_t n) {
        std::vector<uint32_t> k;
        for (const auto& f : fetched)
            if (f[1] == n) k.push_back(f[2]);
        return k;
    }
    uint32_t pose = 0, holder = 0, cache = 0, slot_entries = 0, main = 0, previous_entry = 0;
    int chunk_allocs = 0;
    std::vector<std::array<uint32_t, 3>> fetched;
    std::vector<float> weights;
    std::vector<std::u16string> names;
    std::vector<RecordedCall> warn_lines;
};

TEST_F(DriverTest, SlotKeysFromTheMainAndOwnPositions) {
    struct Case {
        float main_position, slot_position;
        uint32_t request, steps, flags;
    };
    const Case cases[] = {
        {0.95f, 0.33f, 0, 10, 2},       // no request: the main keys (frame 9 wraps to 0)
        {0.31f, 0.57f, 0x51, 7, 0},     // own position, own count
        {0.0f, 0.0f, 0x51, 13, 0},      // below the least position
        {0.44f, 0.9f, 0x51, 10, 1},     // synchronised, same count: frame0 with its count
    };
    for (const Case& c : cases) {
        WriteFloat(actor + 72, c.main_position);
        WriteFloat(actor + 76 + 16, c.slot_position);
        WriteWords(actor + 136 + 16, {c.request});
        const uint32_t e = MakeEntry(c.steps, static_cast<uint8_t>(c.flags));
        WriteWords(actor + 168 + 16, {e});
        WriteWords(slot_entries + 16, {0});
        Drive(main, 0);
        // The slot entry is replaced only with a request.
        EXPECT_EQ(ReadGuestU32(slot_entries + 16), c.request ? e : 0u);
        const double pos0 = Flt(10.0 * std::max(c.main_position, kLeast));
        const int32_t frame0 = static_cast<int32_t>(std::nearbyint(pos0 - kRounding));
        const float frac0 = Flt(pos0 - frame0);
        // Node 0 (slot 0, no request): the main keys and weight.
        EXPECT_EQ(KeysOf(0), (std::vector<uint32_t>{static_cast<uint32_t>(frame0 % 10),
                                                   static_cast<uint32_t>((frame0 + 1) % 10)}));
        EXPECT_EQ(weights.front(), frac0);
        if (c.request == 0) {
            EXPECT_EQ(KeysOf(0), (std::vector<uint32_t>{9, 0}));  // the second key wraps
            EXPECT_TRUE(KeysOf(2).empty());  // no entry: node 2 not computed
            continue;
        }
        uint32_t ka, kb;
        float w;
        if (c.flags & 1) {
            ka = static_cast<uint32_t>(frame0 % int32_t(c.steps));
            kb = static_cast<uint32_t>((frame0 + 1) % int32_t(c.steps));
            w = frac0;
        } else {
            const float p = Flt(double(c.steps) * std::max(double(c.slot_position), double(kLeast)));
            const int32_t f = static_cast<int32_t>(std::nearbyint(double(p) - kRounding));
            ka = static_cast<uint32_t>(f % int32_t(c.steps));
            kb = static_cast<uint32_t>((f + 1) % int32_t(c.steps));
            w = Flt(double(p) - f);
        }
        EXPECT_EQ(KeysOf(2), (std::vector<uint32_t>{ka, kb})) << c.main_position;
        EXPECT_EQ(weights.back(), w);
        EXPECT_TRUE(warn_lines.empty());
    }
    // Without a main entry: keys 0 and 0, weight 0.
    Drive(0, 0);
    EXPECT_EQ(KeysOf(0), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(weights.front(), 0.0f);
    // A count of 0: keys 0, nothing divided.
    WriteWords(main + 52, {0});
    WriteWords(ReadGuestU32(slot_entries) + 52, {0});
    Drive(main, 0);
    EXPECT_EQ(KeysOf(0), (std::vector<uint32_t>{0, 0}));
}

TEST_F(DriverTest, SynchronisedSlotWithAnotherCountWarnsOnce) {
    WriteFloat(actor + 72, 0.44f);
    WriteWords(actor + 136 + 16, {0x51});
    const uint32_t e = MakeEntry(12, 1, 2);
    WriteWords(actor + 168 + 16, {e});
    Drive(main, 0);
    Drive(main, 0);
    ASSERT_EQ(warn_lines.size(), 1u);
    EXPECT_EQ(warn_lines[0].return_address, 0x56432u);
    EXPECT_EQ(warn_lines[0].args, (std::vector<uint32_t>{0x01E70080, 796, 0x23d728, 12, 10}));
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Sync SeqC"}));
    // frame0 = rounded(4.4 - C2) with the entry's own count.
    EXPECT_EQ(KeysOf(2), (std::vector<uint32_t>{4, 5}));
}

TEST_F(DriverTest, BlendAgainstTheCache) {
    WriteFloat(actor + 72, 0.5f);
    WriteFloat(actor + 128, 0.25f);
    const uint32_t e = MakeEntry(10, 0);
    WriteWords(actor + 168 + 16, {e});
    WriteWords(actor + 136 + 16, {0x51});
    WriteFloat(actor + 76 + 16, 0.01f);  // below K0: blends
    WriteFloat(cache + 32 + 16, 0.0256f);  // last time
    WriteWords(cache + 56 + 16, {0x51}); // same target as the current one
    Drive(main, 1);
    // Mode 1 (target, not synchronised): the kept pose toward key 0, alpha K3 - w / last.
    const float alpha = Flt(kK3 - double(0.01f) / double(0.0256f));
    EXPECT_EQ(KeysOf(2), (std::vector<uint32_t>{0}));
    EXPECT_EQ(weights.back(), alpha);
    EXPECT_EQ(F(cache + 32 + 16), 0.01f);
    EXPECT_GT(alpha, kK0);
    // A new target: alpha 0 and the cache takes the target.
    WriteWords(actor + 136 + 16, {0x52});
    WriteFloat(actor + 76 + 16, 0.005f);
    Drive(main, 1);
    EXPECT_EQ(weights.back(), 0.0f);
    EXPECT_EQ(ReadGuestU32(cache + 56 + 16), 0x52u);
    EXPECT_EQ(ReadGuestU32(cache + 8 + 16), 0x51u);  // the previous request
    // No target and no previous one: mode 2, keysB = k mod m with k = trunc(m * start + C5).
    WriteWords(actor + 136 + 16, {0});
    WriteWords(cache + 56 + 16, {0});
    WriteWords(cache + 8 + 16, {0});
    Drive(main, 1);
    EXPECT_EQ(KeysOf(2), (std::vector<uint32_t>{static_cast<uint32_t>(std::trunc(10 * 0.25 + kC5)) % 10}));
    // The same target with alpha in range: passed on.
    WriteWords(actor + 136 + 16, {0x52});
    WriteWords(cache + 56 + 16, {0x52});
    WriteFloat(cache + 32 + 16, 0.0256f);
    Drive(main, 1);
    EXPECT_EQ(weights.back(), Flt(kK3 - double(0.005f) / double(0.0256f)));
    // Cache valid 0: no blend whatever the positions; the own position's keys.
    Drive(main, 0);
    EXPECT_EQ(KeysOf(2).size(), 2u);
}

// The two blends that step on from the main frame: a synchronised slot with a target, and
// a slot whose target went away while the cache's previous request stays. Key B is
// (base + k) mod m with base = frame0 + 1 when frac0 lies above C5, else frame0 (frac0
// between the rounding constant and C5 takes frame0), and k = trunc(m x start + C5).
TEST_F(DriverTest, BlendsFromTheKeptPoseStepOnFromTheMainFrame) {
    WriteFloat(actor + 128, 0.25f);
    const uint32_t m = 7, k = static_cast<uint32_t>(std::trunc(m * 0.25 + kC5));
    const uint32_t e = MakeEntry(m, 1);
    for (const bool synchronised : {true, false}) {
        for (const float main_position : {0.43f, 0.48f, 0.44987f, 0.44995f, 0.44997f}) {
            SCOPED_TRACE(::testing::Message() << synchronised << " " << main_position);
            WriteFloat(actor + 72, main_position);
            WriteFloat(actor + 76 + 16, 0.01f);    // below K0: blends
            WriteFloat(cache + 32 + 16, 0.0256f);  // last time
            WriteWords(cache + 56 + 16, {0x51});   // the current request
            WriteWords(actor + 136 + 16, {synchronised ? 0x51u : 0u});
            WriteWords(actor + 168 + 16, {e});
            WriteWords(slot_entries + 16, {e});
            Drive(main, 1);
            const double pos0 = Flt(10.0 * main_position);
            const int32_t frame0 = static_cast<int32_t>(std::nearbyint(pos0 - kRounding));
            const float frac0 = Flt(pos0 - frame0);
            const uint32_t base = static_cast<uint32_t>(frame0) + (frac0 > kC5 ? 1 : 0);
            EXPECT_EQ(KeysOf(2), (std::vector<uint32_t>{(base + k) % m}));
            if (!synchronised) EXPECT_EQ(ReadGuestU32(cache + 8 + 16), 0x51u);  // the previous request
        }
    }
}

TEST_F(DriverTest, ComponentsTurnTheNodeFrames) {
    WriteFloat(actor + 72, 0.5f);
    // Two components, the first inactive; each records its arguments and returns `turned`.
    uint32_t turned = 0;
    std::vector<std::vector<uint32_t>> calls;
    const uint32_t vtable = AllocData(96);
    WriteWords(vtable + 88, {FakeAt([&](GuestContext* c) {
                   calls.push_back({c->ecx, ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8),
                                    ReadGuestU32(c->esp + 12), ReadGuestU32(c->esp + 16)});
                   c->eax = turned;
                   c->esp += 20;
               })});
    const uint32_t first = AllocData(64), second = AllocData(64);
    WriteWords(first, {vtable});
    WriteWords(second, {vtable});
    WriteWords(first + 48, {second});
    WriteWords(first + 60, {0});    // the first is off
    WriteWords(second + 48, {0});   // the list's end
    WriteWords(second + 60, {1});
    WriteWords(actor + 1936, {first});
    WriteFloat(actor + 1944, 0.0625f);
    // Bit 0 of +394 clear: the pose only.
    WriteGuestU8(actor + 394, 0xFE);
    Drive(main, 0);
    EXPECT_TRUE(calls.empty());
    const std::vector<uint32_t> pose_frames = ReadWords(frames, 36);
    // Set: the active component is called; nothing turned, so the frames stay.
    WriteGuestU8(actor + 394, 1);
    Drive(main, 0);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0][0], second);
    EXPECT_EQ(calls[0][1], Bits(0.0625f));  // an empty text keeps the component time
    EXPECT_EQ(calls[0][2], node_set);
    EXPECT_EQ(ReadWords(frames, 36), pose_frames);
    // Turned, with a rotator table of zeros: each frame composed with the identity frame;
    // the memory stack's top comes back.
    const uint32_t rotators = AllocZeroedData(12 * 256);   // zeroes: every node's rotator is no turn
    WriteWords(pose + 48, {rotators});
    turned = 1;
    WriteWideText(holder + 1608, u"x");
    WriteWords(holder + 1600, {holder + 1608, 2});
    Drive(main, 0);
    EXPECT_EQ(calls.back()[1], 0u);  // a text: the component time set to 0
    for (uint32_t n = 0; n < 3; ++n) {
        std::vector<float> f;
        for (int i = 0; i < 12; ++i) f.push_back(FromBits(pose_frames[12 * n + i]));
        EXPECT_EQ(FrameBits(FloatsAt(frames + 48 * n, 12)), FrameBits(RefCompose(f, IdentityFrame()))) << n;
    }
    EXPECT_EQ(ReadGuestU32(0x2c2eec), 0x02E00010u);
    EXPECT_TRUE(releases.empty());
    // A block past the stack's end: a new chunk, released to the marked one, top restored.
    WriteWords(0x2c2ef0, {0x02E00040});
    Drive(main, 0);
    EXPECT_EQ(chunk_allocs, 1);
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0].chunk, 0x02E00000u);
    EXPECT_EQ(ReadGuestU32(0x2c2eec), 0x02E00010u);
}

// G, handed to the components, is the actor frame through the scale-and-shear: the
// actor's scale times its three factors, or K3 on every axis when bit 4 of S+916 is set.
TEST_F(DriverTest, ActorFrameScaleUnlessBit4OfTheSlotActorFlags) {
    WriteFloat(actor + 72, 0.5f);
    WriteGuestU8(actor + 394, 1);
    Store(actor + 824, {2.0f, 1.5f, 0.75f, 3.25f});
    std::vector<float> g;
    const uint32_t vtable = AllocData(96), component = AllocData(64);
    WriteWords(vtable + 88, {FakeAt([&](GuestContext* c) {
                   g = FloatsAt(ReadGuestU32(c->esp + 16), 12);
                   c->eax = 0;
                   c->esp += 20;
               })});
    WriteWords(component, {vtable});
    WriteWords(component + 48, {0});   // the list's only one
    WriteWords(component + 60, {1});
    WriteWords(actor + 1936, {component});
    // F: the identity frame (the actor at the origin) turned by the actor's rotator.
    const uint32_t f = AllocData(48);
    Store(f, IdentityFrame());
    const Frame turned = FloatsAt(CallThiscall(0x1c4a0, f, {actor + 632}), 12);
    struct Case {
        uint32_t flags;
        float scale[3];
    };
    const Case cases[] = {
        {0x10, {Flt(kK3), Flt(kK3), Flt(kK3)}},
        {0xFFFFFFEF, {3.0f, 1.5f, 6.5f}},
        {0x04, {3.0f, 1.5f, 6.5f}},
    };
    for (const Case& c : cases) {
        WriteWords(actor + 916, {c.flags});
        g.clear();
        Drive(main, 0);
        EXPECT_EQ(FrameBits(g), FrameBits(RefApplyAxis(turned, c.scale, 0.0f, 0))) << std::hex << c.flags;
    }
}

TEST_F(DriverTest, EntriesRunTheRest) {
    WriteFloat(actor + 72, 0.5f);
    const std::vector<uint32_t> before = ReadWords(frames, 36);   // the frames without a slot keep these
    Drive(main, 0);
    const std::vector<uint32_t> expected = ReadWords(frames, 36);
    // 0x55e94: two byte additions at [eax], then the routine from its locals.
    const uint32_t cell = Words({0x11});
    StoreWords(frames, before);
    const uint32_t head = LayGuardFrame({actor, main, actor, cache - 4, 4, 0, 1, slot_entries, 0}, 0x19c270, 0);
    ctx.eax = cell;
    LookupGuestFunction(0x55e94)(&ctx);
    EXPECT_EQ(ReadGuestU8(cell), (0x11 + 2 * (cell & 0xFF)) & 0xFF);
    EXPECT_EQ(ReadWords(frames, 36), expected);
    EXPECT_EQ(ctx.esp, kStackTop - 36);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
}

TEST_F(DriverTest, EntriesInsideTheRoutine) {
    auto lay = [&]() {
        const uint32_t head = LayGuardFrame({actor, main, actor, cache - 4, 4, 0, 1, slot_entries, 0}, 0x19c270, 404);
        WriteGuestU32(ctx.ebp - 0x4c, cache);
        WriteGuestU32(ctx.ebp - 0x1c, actor);   // the time source, chosen before the slots
        return head;
    };
    // 0x563b2: the warn-once buffer stored from eax, slot 4's entry in esi; then its keys
    // from frame0 with the entry's own count, and the rest of the routine.
    const uint32_t e = MakeEntry(12, 1, 3);
    WriteWords(actor + 136 + 16, {0x51});
    WriteWords(slot_entries + 16, {e});
    uint32_t head = lay();
    WriteGuestU32(ctx.ebp - 0x14, 4);
    WriteGuestU32(ctx.ebp - 0x24, 17);  // frame0
    WriteGuestU32(ctx.ebp - 0x28, 0);   // its fraction: the position on the key
    WriteGuestU32(ctx.ebp - 0xb0 + 16, 0);   // slot 4's mode, cleared before the warning
    const uint32_t buffer = AllocData(128);
    ctx.esp -= 8;
    StoreWords(ctx.esp, {buffer, 0x23d77c});
    ctx.eax = buffer;
    ctx.esi = e;
    fetched.clear();
    LookupGuestFunction(0x563b2)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop - 36);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
    ASSERT_EQ(warn_lines.size(), 1u);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Sync SeqD"}));
    EXPECT_EQ(KeysOf(2), (std::vector<uint32_t>{5, 6}));
    // 0x566ca: the actor frame from its x origin on (z and y in place), then the
    // components; F's x is the identity's less location and offset.
    WriteGuestU8(actor + 394, 1);
    Store(actor + 620, {3.5f, 4.5f, 5.5f});
    Store(actor + 840, {0.25f, 0.5f, 0.75f});
    Drive(main, 0);
    const uint32_t fp = kStackTop - 44;  // the routine's ebp under CallCdecl
    const std::vector<uint32_t> g = ReadWords(fp - 0x198, 24);  // Ginv and G
    StoreWords(fp - 0x198, std::vector<uint32_t>(24, 0));
    head = lay();
    ASSERT_EQ(ctx.ebp, fp);
    const Frame id = IdentityFrame();
    Store(fp - 0x100, id);  // F: the identity copy, its z and y origin done
    WriteFloat(fp - 0x100 + 4, Flt(double(id[1]) - (4.5 + 0.5)));
    WriteFloat(fp - 0x100 + 8, Flt(double(id[2]) - (5.5 + 0.75)));
    StoreWords(fp - 0xc4, {Bits(2.0f), Bits(2.0f), Bits(2.0f), 0, 0});
    LookupGuestFunction(0x566ca)(&ctx);
    EXPECT_EQ(ReadWords(fp - 0x198, 24), g);
    EXPECT_EQ(ctx.esp, kStackTop - 36);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
}

// Step 11: the kept translation's z is raised by h / scale when the previous main entry
// (named by the cache's +4) has a vertical kind and differs from P1 or a slot restarted;
// h is +1956 - +1972 when P1 has a vertical kind, else +1972. Slot 0 blends from the kept
// pose toward key 0, so its node's translation shows the offset.
TEST_F(DriverTest, VerticalOffsetOnTheKeptTranslation) {
    uint32_t looked_up_in = 0, looked_up_key = 0;
    Fake(0x63800, [&](GuestContext* c) {
        looked_up_in = c->ecx;
        looked_up_key = ReadGuestU32(c->esp + 4);
        c->eax = previous_entry;
        c->esp += 8;
    });
    const uint32_t e0 = ReadGuestU32(slot_entries), other = MakeEntry(10, 0);
    WriteFloat(actor + 72, 0.5f);
    Store(actor + 1956, {7.5f});
    Store(actor + 1972, {2.25f});
    WriteWords(actor + 136, {0x51});
    WriteWords(actor + 132, {0x3131});
    const float h_own = Flt(2.25 / 2.0), h_both = Flt((7.5 - 2.25) / 2.0);
    struct Case {
        uint8_t flags394;
        uint32_t prev;  // 0 none, 1 another entry, 2 the main entry
        uint8_t prev81, main81;
        bool restart;
        float z;
    };
    const Case cases[] = {
        {1, 1, 1, 0, false, h_own},  {1, 1, 1, 4, false, h_both}, {0xFE, 1, 1, 4, false, 0},
        {1, 0, 1, 4, false, 0},      {1, 1, 0, 4, false, 0},      {1, 2, 3, 3, false, 0},
        {1, 2, 3, 3, true, h_both},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.flags394) << " " << c.prev << " " << c.restart);
        WriteGuestU8(actor + 394, c.flags394);
        WriteGuestU8(other + 81, c.prev81);
        WriteGuestU8(main + 81, c.main81);
        previous_entry = c.prev == 0 ? 0 : c.prev == 1 ? other : main;
        WriteWords(cache + 4, {0x3131});
        WriteFloat(actor + 76, 0.005f);                       // below K0: blends
        WriteFloat(cache + 32, 0.01f);                        // alpha K3 - 0.5, in range
        WriteWords(cache + 56, {c.restart ? 0x99u : 0x51u});  // a new target restarts
        Store(cache + 80, {1.0f, 2.0f, 3.0f});                // node 0's kept translation
        Drive(main, 1);
        EXPECT_EQ(looked_up_in, node_set);
        EXPECT_EQ(looked_up_key, 0x3131u);
        const float a = c.restart ? 0.0f : Flt(kK3 - double(0.005f) / double(0.01f));
        ASSERT_FALSE(weights.empty());
        EXPECT_EQ(weights.front(), a);
        EXPECT_EQ(FloatsAt(cache + 80, 3), Mix({1.0f, 2.0f, Flt(3.0 + c.z)}, PosKey(e0, 0, 0), a));
    }
}

// Step 3: with bits 6 or 7 of +40 and an owner the main time is the owner's: its +72 and
// P1's count without a slot-0 request, else its slot-0 position and the count of its slot-0
// sequence (the keys still taken modulo P1's count). Step 10: the cache's time is the time
// source's +72, or the owner's when the actor is attached and the attach mode is set or
// P1+204 is 0. Node 2's slot has no request, so it takes the main keys.
TEST_F(DriverTest, MainTimeFromTheOwnerAndTheCacheTime) {
    const uint32_t owner = AllocData(2000), owner_sequence = MakeEntry(6, 0);
    WriteWords(owner + 788, {0});   // no pose frames: the identity frame
    WriteWords(actor + 460, {owner});
    WriteGuestU8(actor + 408, 255);  // attached: attach_frame_from_owner gives F back
    WriteFloat(actor + 72, 0.21f);
    WriteFloat(owner + 72, 0.73f);
    WriteFloat(owner + 76, 0.95f);
    WriteWords(owner + 168, {owner_sequence});
    WriteWords(slot_entries + 16, {MakeEntry(10, 2)});
    struct Case {
        uint8_t flags40, flags448;
        uint32_t request0, attach_mode, main204;
        float t;
        uint32_t m, time_from;  // 0 the actor, 1 the owner
    };
    const Case cases[] = {
        {0x3F, 0, 0, 1, 0, 0.21f, 10, 0},    {0x40, 0, 0, 1, 0, 0.73f, 10, 1},
        {0x80, 0, 0x51, 1, 0, 0.95f, 6, 1},  {0x00, 1, 0, 1, 5, 0.21f, 10, 1},
        {0x00, 1, 0, 0, 0, 0.21f, 10, 1},    {0x00, 1, 0, 0, 5, 0.21f, 10, 0},
        {0x00, 0xFE, 0, 1, 0, 0.21f, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.flags40) << " " << int(c.flags448) << " " << c.attach_mode);
        WriteGuestU8(actor + 40, c.flags40);
        WriteGuestU8(actor + 448, c.flags448);
        WriteWords(actor + 136, {c.request0});
        WriteWords(main + 204, {c.main204});
        WriteWords(cache, {0});
        fetched.clear();
        weights.clear();
        CallCdecl(kDriver, {actor, main, actor, cache - 4, 4, 0, c.attach_mode, slot_entries, 0});
        const double pos0 = Flt(double(c.m) * c.t);
        const int32_t frame0 = static_cast<int32_t>(std::nearbyint(pos0 - kRounding));
        EXPECT_EQ(KeysOf(2), (std::vector<uint32_t>{static_cast<uint32_t>(frame0 % 10),
                                                   static_cast<uint32_t>((frame0 + 1) % 10)}));
        EXPECT_EQ(weights.back(), Flt(pos0 - frame0));
        EXPECT_EQ(ReadGuestU32(cache), ReadGuestU32((c.time_from ? owner : actor) + 72));
    }
}

// A turned component composes every node frame with the frame that node_frames_build gives
// from the pose's rotator table.
TEST_F(DriverTest, TurnedComponentsComposeWithTheRotatorFrames) {
    WriteFloat(actor + 72, 0.5f);
    const uint32_t vtable = AllocData(96), component = AllocData(64);
    WriteWords(vtable + 88, {FakeAt([](GuestContext* c) {
                   c->eax = 1;
                   c->esp += 20;
               })});
    WriteWords(component, {vtable});
    WriteWords(component + 48, {0});   // the list's only one
    WriteWords(component + 60, {1});
    WriteWords(actor + 1936, {component});
    WriteGuestU8(actor + 394, 1);
    Drive(main, 0);  // no rotator table yet: the pose's own frames
    const std::vector<uint32_t> pose_frames = ReadWords(frames, 36);
    const uint32_t rotators = AllocData(12 * 256);
    for (uint32_t i = 0; i < 3 * 256; ++i) WriteGuestU32(rotators + 4 * i, (i * 0x0731u) % 0x4000u);
    WriteWords(pose + 48, {rotators});
    const uint32_t copy = AllocData(48 * 3), built = AllocData(48 * 3);
    StoreWords(copy, pose_frames);
    CallCdecl(kNodeFramesBuild, {actor, 0, copy, rotators, built});
    Drive(main, 0);
    for (uint32_t n = 0; n < 3; ++n) {
        std::vector<float> f;
        for (int i = 0; i < 12; ++i) f.push_back(FromBits(pose_frames[12 * n + i]));
        EXPECT_EQ(FrameBits(FloatsAt(frames + 48 * n, 12)), FrameBits(RefCompose(f, FloatsAt(built + 48 * n, 12)))) << n;
    }
}

}  // namespace TW_TEST_FILE_ID
