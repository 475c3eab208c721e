// The animation root offset: the keys and fraction of the main frame, the interpolated
// key height, root vector and root height against the formula on random key data, the
// frame chain (offset sum, the identity frame moved, the two rotations, the scale) over
// stand-ins of the frame routines, the mirror bit, the saved copy, and the guards: no
// root keys, an empty table, an index past a table.
#include <array>
#include <random>

#include "actor_tick_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace actor_tick;

constexpr uint32_t kIdentity = 0x2c51a8;
constexpr uint32_t kAdd = 0x1bdd0, kSubtract = 0x51f50, kRotated = 0x1c7b0, kScaled = 0x520a0, kTransform = 0x1c370;

// The stand-ins' frame work, also used by the test to build the expected point.
using Frame = std::array<float, 12>;
Frame ReadFrame(uint32_t at) {
    Frame f;
    for (uint32_t i = 0; i < 12; ++i) f[i] = Float(ReadGuestU32(at + 4 * i));
    return f;
}
void WriteFrame(uint32_t at, const Frame& f) {
    for (uint32_t i = 0; i < 12; ++i) WriteGuestU32(at + 4 * i, Bits(f[i]));
}
// A rotation stand-in: every axis word turned by the three i32 (a deterministic mix).
Frame Rotated(Frame f, int32_t yaw, int32_t pitch, int32_t roll) {
    // The angles must be signed here: 0xFFFFF123 is -3805 and adds -0.3805 to words 4, 7 and 10.
    // Three zero angles leave the frame's values as they are.
    for (uint32_t i = 3; i < 12; ++i) f[i] = R(f[i] + (i % 3 == 0 ? yaw : i % 3 == 1 ? pitch : roll) * 1e-4);
    return f;
}
// Scales by component, not by axis: sx multiplies words 3, 6 and 9. The origin stays unscaled.
// Since Rotated adds and this multiplies, swapping the two steps changes the result.
Frame Scaled(Frame f, float sx, float sy, float sz) {
    for (uint32_t axis = 1; axis < 4; ++axis) {
        f[3 * axis] = R(double(f[3 * axis]) * sx);
        f[3 * axis + 1] = R(double(f[3 * axis + 1]) * sy);
        f[3 * axis + 2] = R(double(f[3 * axis + 2]) * sz);
    }
    return f;
}
// Takes v relative to the origin, then its dot product with each axis. The sum stays in double and
// is rounded to float once per component.
std::array<float, 3> Transform(const Frame& f, const std::array<float, 3>& v) {
    std::array<float, 3> out;
    for (uint32_t k = 0; k < 3; ++k) {
        double s = 0;
        for (uint32_t i = 0; i < 3; ++i) s += (double(v[i]) - f[i]) * f[3 + 3 * k + i];
        out[k] = R(s);
    }
    return out;
}

class RootOffsetTest : public ActorTickFixture {
protected:
    void SetUp() override {
        ActorTickFixture::SetUp();
        // All twelve words differ and none is 0 or 1, so a swapped or skipped word can show up in
        // the point.
        WriteFrame(kIdentity, {0.0625f, -0.125f, 0.25f, 1.0078125f, 0.0039063f, -0.0019531f, 0.0117188f, 0.9921875f,
                               0.0029297f, -0.0078125f, 0.0058594f, 1.0039063f});
        // In these lambdas a is the argument list and hides the fixture's member a. a[0] is the
        // destination, which is also the return value; ecx holds the first operand and a[1] the
        // second.
        Fake(kAdd, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 log.push_back({"add", c->ecx, a});
                 for (uint32_t i = 0; i < 12; i += 4)
                     WriteGuestU32(a[0] + i, Bits(R(double(F(c->ecx + i)) + F(a[1] + i))));
                 return a[0];
             }));
        Fake(kSubtract, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 log.push_back({"subtract", c->ecx, a});
                 Frame f = ReadFrame(c->ecx);
                 // Only the origin is moved, but the whole frame is written to the destination,
                 // because the next step reads its axes from there.
                 for (uint32_t i = 0; i < 3; ++i) f[i] = R(double(f[i]) - F(a[1] + 4 * i));
                 WriteFrame(a[0], f);
                 return a[0];
             }));
        Fake(kRotated, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // Logs the three angle words instead of their address, so a test can check them
                 // after the call without reading the guest stack again.
                 log.push_back({"rotated", c->ecx, {a[0], ReadGuestU32(a[1]), ReadGuestU32(a[1] + 4), ReadGuestU32(a[1] + 8)}});
                 WriteFrame(a[0], Rotated(ReadFrame(c->ecx), guest::S32(ReadGuestU32(a[1])),
                                          guest::S32(ReadGuestU32(a[1] + 4)), guest::S32(ReadGuestU32(a[1] + 8))));
                 return a[0];
             }));
        Fake(kScaled, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 log.push_back({"scaled", c->ecx, {a[0], ReadGuestU32(a[1]), ReadGuestU32(a[1] + 4), ReadGuestU32(a[1] + 8)}});
                 WriteFrame(a[0], Scaled(ReadFrame(c->ecx), F(a[1]), F(a[1] + 4), F(a[1] + 8)));
                 return a[0];
             }));
        Fake(kTransform, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 log.push_back({"transform", c->ecx, a});
                 // The vector is read from guest memory at the moment of the call. The routine
                 // therefore has to store the root vector at a + 276 before this step, or the
                 // point comes out of stale words.
                 const auto out = Transform(ReadFrame(a[1]), {F(c->ecx), F(c->ecx + 4), F(c->ecx + 8)});
                 for (uint32_t i = 0; i < 3; ++i) WriteGuestU32(a[0] + 4 * i, Bits(out[i]));
                 // The frame handed over is a copy of the scaled frame, not the frame itself.
                 frame_arg = a[1];
                 return a[0];
             }));
    }
    // An actor with key data of `keys` and `roots` records, `frames` frames.
    uint32_t Keyed(uint32_t keys, uint32_t roots, int32_t frames) {
        // One actor and one key data record, rewritten for each case.
        if (a == 0) {
            a = NewActor(other_class);
            data = AllocData(208);
            // Both tables have room for 64 records; the largest count used is 40. A larger count
            // would write past the end.
            key_table = AllocData(28 * 64);
            root_table = AllocData(12 * 64);
        }
        // This word, the ones at a + 132 and a + 160 and the byte at data + 81 must all be nonzero
        // for the routine to do its work; NothingWithoutRootKeys clears them one at a time.
        WriteWords(a + 784, {0x78400001});
        WriteWords(a + 132, {0x700});
        WriteWords(a + 160, {data});
        WriteWords(data + 52, {static_cast<uint32_t>(frames)});
        // The neighbours of byte 81 are nonzero, so a read of the wrong byte would miss the
        // cleared flag in rule 3 of NothingWithoutRootKeys.
        WriteGuestU8(data + 80, 0xEE);
        WriteGuestU8(data + 81, 0x01);
        WriteGuestU8(data + 82, 0xEE);
        // Each table is an address, its count and a larger third word. Clamping with the third
        // word would be caught: with 3 keys it holds 6, which would allow index 5 instead of 2.
        WriteWords(data + 168, {key_table, keys, keys + 3, root_table, roots, roots + 5});
        WriteWords(data + 192, {Bits(0.3183099f), Bits(-1.7320508f), Bits(2.2360680f)});
        // The seed depends on the counts alone, so the same pair gives the same tables again; 2
        // keys and 1 root give 263.
        std::mt19937 rng(keys * 131 + roots);
        auto uni = [&](double lo, double hi) { return R(std::uniform_real_distribution<double>(lo, hi)(rng)); };
        // Only words 2 and 5, at offsets 8 and 20, enter the formula. The others are filler marked
        // with the record number.
        for (uint32_t k = 0; k < keys; ++k)
            WriteWords(key_table + 28 * k, {0xAAAA0000 + k, 0xBBBB0000 + k, Bits(uni(-50, 50)), 0xCCCC0000 + k,
                                            0xDDDD0000 + k, Bits(uni(-50, 50)), 0xEEEE0000 + k});
        for (uint32_t k = 0; k < roots; ++k)
            WriteWords(root_table + 12 * k, {Bits(uni(-90, 90)), Bits(uni(-90, 90)), Bits(uni(-90, 90))});
        WriteWords(a + 632, {0x1234, 0xFFFFF123, 0x0456});
        // These two vectors are added to give the offset that is taken from the identity frame's
        // origin.
        WriteWords(a + 724, {Bits(3.1415927f), Bits(-2.7182817f), Bits(1.6180340f)});
        WriteWords(a + 840, {Bits(0.5772157f), Bits(1.2020569f), Bits(-0.9159656f)});
        WriteWords(a + 824, {Bits(1.3247180f), Bits(0.8660254f), Bits(1.1892071f), Bits(0.7071068f)});
        return a;
    }
    // The values Check looks for: key_height at a + 388, root at a + 276, root_height at a + 288
    // and point at a + 436.
    struct Expected {
        float key_height, root[3], root_height;
        std::array<float, 3> point;
    };
    // Only bit 0x20 of the argument matters, and it is not read from a + 448, so the caller must
    // pass what it stored there. Both tables need at least one record.
    Expected Expect(uint32_t flags448) {
        const uint32_t keys = ReadGuestU32(data + 172), roots = ReadGuestU32(data + 184);
        int32_t k0 = 0, k1 = 0;
        double f = kZero;  // p, f and w: the description stores none of them
        const float frame = F(a + 72);
        // A frame equal to the zero constant still takes the key path. A negative one keeps both
        // indices at 0 and f at the constant.
        if (!(frame < kZero)) {
            // p is rounded only where it is pushed for the rounding routine.
            const double p = double(frame) * guest::S32(ReadGuestU32(data + 52));
            k0 = static_cast<int32_t>(std::nearbyint(p - kKeyOffset));
            k1 = static_cast<int32_t>(std::ceil(R(p)));
            // f is measured from the index before clamping, so it stays a fraction even past the
            // table's end: p = 39.506 with k0 = 39 gives 0.506, whatever record is read.
            f = p - k0;
        }
        const double w = double(kUnit) - f;
        // The negative test comes first because the unsigned cast would turn -1 into a huge index
        // and select the last record. With n = 3, index 40 becomes 2 and -1 becomes 0.
        auto clamp = [](int32_t k, uint32_t n) { return k < 0 ? 0u : uint32_t(k) >= n ? n - 1 : uint32_t(k); };
        const uint32_t key0 = key_table + 28 * clamp(k0, keys), key1 = key_table + 28 * clamp(k1, keys);
        const uint32_t root0 = root_table + 12 * clamp(k0, roots), root1 = root_table + 12 * clamp(k1, roots);
        Expected e;
        // Each key contributes the difference of its words 5 and 2. The blend is done in double
        // and rounded once at the end; rounding in between could change the last bit and fail the
        // exact comparison.
        e.key_height = R(double(w) * (double(F(key0 + 20)) - F(key0 + 8)) + double(f) * (double(F(key1 + 20)) - F(key1 + 8)));
        for (uint32_t i = 0; i < 3; ++i)
            e.root[i] = R(double(F(data + 192 + 4 * i)) + double(w) * F(root0 + 4 * i) + double(f) * F(root1 + 4 * i));
        // Starts from the already rounded root[2] and subtracts word 2 of record 0, not of key0.
        // If both indices are 0 and the weights add up to one, the key terms cancel and root[2]
        // remains, up to rounding.
        e.root_height = R(double(e.root[2]) + double(w) * F(key0 + 8) + double(f) * F(key1 + 8) - F(key_table + 8));
        float offset[3];
        for (uint32_t i = 0; i < 3; ++i) offset[i] = R(double(F(a + 724 + 4 * i)) + F(a + 840 + 4 * i));
        Frame frame_now = ReadFrame(kIdentity);
        for (uint32_t i = 0; i < 3; ++i) frame_now[i] = R(double(frame_now[i]) - offset[i]);
        // These angles repeat the words Keyed writes at a + 632; change both together.
        frame_now = Rotated(frame_now, 0x1234, guest::S32(0xFFFFF123), 0x0456);
        frame_now = Rotated(frame_now, 0, 0, 0);
        const double s = F(a + 824);
        // The mirror bit replaces the actor's scale instead of combining with it. Without the bit
        // the factors are about -1.147, 1.575 and 0.937, so x is negated either way.
        if (flags448 & 0x20)
            frame_now = Scaled(frame_now, -1.0f, 1.0f, 1.0f);
        else
            frame_now = Scaled(frame_now, R(-s * F(a + 828)), R(s * F(a + 832)), R(s * F(a + 836)));
        e.point = Transform(frame_now, {e.root[0], e.root[1], e.root[2]});
        return e;
    }
    // The vectors are compared as raw bits, so even 0 and -0 count as different; the two heights
    // are compared as floats.
    void Check(const Expected& e) {
        EXPECT_EQ(F(a + 388), e.key_height);
        EXPECT_EQ(ReadWords(a + 276, 3), (std::vector<uint32_t>{Bits(e.root[0]), Bits(e.root[1]), Bits(e.root[2])}));
        EXPECT_EQ(F(a + 288), e.root_height);
        EXPECT_EQ(ReadWords(a + 436, 3),
                  (std::vector<uint32_t>{Bits(e.point[0]), Bits(e.point[1]), Bits(e.point[2])}));
    }
    // A zero a makes Keyed allocate. frame_arg holds the frame address from the latest transform
    // call.
    uint32_t a = 0, data = 0, key_table = 0, root_table = 0, frame_arg = 0;
};

TEST_F(RootOffsetTest, RandomFramesFollowTheFormula) {
    std::mt19937 rng(0x40017);
    int clamped = 0;
    for (int round = 0; round < 2000; ++round) {
        const uint32_t keys = 1 + rng() % 40, roots = 1 + rng() % 40;
        // The frame count, 0 to 47, is drawn apart from the table sizes, 1 to 40, so indices often
        // run past one table or both.
        Keyed(keys, roots, static_cast<int32_t>(rng() % 48));
        const float frame = round % 10 == 0 ? -R(std::uniform_real_distribution<double>(0.001, 1)(rng))
                                            : R(std::uniform_real_distribution<double>(0, 1.05)(rng));
        SetF(a + 72, frame);
        // Bit 0x20 varies while bit 7 stays clear, so these rounds leave the saved copy out.
        const uint32_t flags = (rng() & 0x20) | 0x40000001;
        WriteWords(a + 448, {flags});
        const Expected e = Expect(flags);
        log.clear();
        CallThiscall(kRootOffset, a);
        Check(e);
        const double p = double(R(double(frame) * guest::S32(ReadGuestU32(data + 52))));
        clamped += frame >= 0 && (std::ceil(p) >= int32_t(std::min(keys, roots))) ? 1 : 0;
        // Stops at the first bad round, so one fault does not report up to 2000 times.
        if (HasFailure()) {
            ADD_FAILURE() << "round " << round;
            break;
        }
    }
    // Makes sure the random data really reached the end of a table; otherwise the clamping could
    // go untested while the test passes.
    EXPECT_GT(clamped, 100);
}

TEST_F(RootOffsetTest, TheFrameChainAndItsArguments) {
    Keyed(12, 12, 10);
    SetF(a + 72, 0.4567891f);
    WriteWords(a + 448, {0x40000000});
    const Expected e = Expect(0);
    CallThiscall(kRootOffset, a);
    Check(e);
    ASSERT_EQ(Calls(), (std::vector<std::string>{"round", "add", "subtract", "rotated", "rotated", "scaled", "transform"}));
    EXPECT_EQ(log[0].args[0], Bits(R(double(0.4567891f) * 10)));
    EXPECT_EQ(log[1].self, a + 724);
    EXPECT_EQ(log[1].args[1], a + 840);
    EXPECT_EQ(log[2].self, kIdentity);
    // Comparing one call's destination with the next call's source proves that the results are
    // chained, which the order of names alone does not.
    EXPECT_EQ(log[2].args[1], log[1].args[0]);
    EXPECT_EQ(log[3].self, log[2].args[0]);
    EXPECT_EQ((std::vector<uint32_t>(log[3].args.begin() + 1, log[3].args.end())),
              (std::vector<uint32_t>{0x1234, 0xFFFFF123, 0x0456}));
    EXPECT_EQ(log[4].self, log[3].args[0]);
    EXPECT_EQ((std::vector<uint32_t>(log[4].args.begin() + 1, log[4].args.end())), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(log[5].self, log[4].args[0]);
    // The transform reads the root vector from the actor itself, and its destination is the actor
    // too, so the stack check below stops before this entry.
    EXPECT_EQ(log[6].self, a + 276);
    EXPECT_EQ(log[6].args[0], a + 436);
    // Every frame and vector lies in the routine's own frame, below the return address.
    for (size_t i = 1; i < 6; ++i) {
        EXPECT_LT(log[i].args[0], kStackTop - 4) << log[i].what;
        EXPECT_GT(log[i].args[0], kStackTop - 0x200) << log[i].what;
    }
    EXPECT_LT(frame_arg, kStackTop - 4);
    EXPECT_NE(frame_arg, log[5].args[0]) << "the transform is given the local copy";
    // Both frames are read after the return, which works because the words below the stack pointer
    // are still in guest memory.
    EXPECT_EQ(ReadWords(frame_arg, 12), ReadWords(log[5].args[0], 12));
    // Without bit 7 the saved copy keeps its value.
    EXPECT_EQ(ReadWords(a + 660, 3), (std::vector<uint32_t>{0, 0, 0}));
}

TEST_F(RootOffsetTest, TheMirrorBitAndTheSavedCopy) {
    Keyed(8, 8, 6);
    SetF(a + 72, 0.3333333f);
    // 0xA4 is 0x80 + 0x20 + 0x04: the copy bit, the mirror bit and a bystander that must survive,
    // which leaves 0x24.
    WriteWords(a + 448, {0xA4});
    const Expected e = Expect(0x20);
    CallThiscall(kRootOffset, a);
    Check(e);
    const std::vector<uint32_t> scale = Logged("scaled")[0].args;
    EXPECT_EQ((std::vector<uint32_t>(scale.begin() + 1, scale.end())),
              (std::vector<uint32_t>{0xBF800000, 0x3F800000, 0x3F800000}));
    EXPECT_EQ(ReadGuestU32(a + 448), 0x24u) << "only bit 7 is cleared";
    EXPECT_EQ(ReadWords(a + 660, 3), ReadWords(a + 436, 3));
}

TEST_F(RootOffsetTest, ANegativeFrameUsesKeyZero) {
    Keyed(5, 5, 30);
    SetF(a + 72, -0.25f);
    const Expected e = Expect(0);
    CallThiscall(kRootOffset, a);
    Check(e);
    // The rounding routine is not called at all, so the product -0.25 * 30 = -7.5 never becomes an
    // index.
    EXPECT_EQ(Logged("round").size(), 0u);
    // w = U - the zero constant, f = the zero constant.
    const float w = R(double(kUnit) - kZero);
    EXPECT_EQ(F(a + 276), R(double(0.3183099f) + double(w) * F(root_table) + double(kZero) * F(root_table)));
}

TEST_F(RootOffsetTest, NothingWithoutRootKeys) {
    for (int rule = 0; rule < 6; ++rule) {
        SCOPED_TRACE(rule);
        // Keyed restores what the previous rule cleared, so each pass breaks one condition only.
        // In rules 4 and 5 the other table keeps its 6 records.
        Keyed(rule == 4 ? 0 : 6, rule == 5 ? 0 : 6, 10);
        SetF(a + 72, 0.5f);
        if (rule == 0) WriteWords(a + 784, {0});
        if (rule == 1) WriteWords(a + 132, {0});
        if (rule == 2) WriteWords(a + 160, {0});
        if (rule == 3) WriteGuestU8(data + 81, 0);
        // Marker values in the output words: an early return must leave them untouched, not set
        // them to zero.
        WriteWords(a + 276, {0x276276, 0x280280, 0x284284, 0x288288});
        WriteWords(a + 388, {0x388388});
        log.clear();
        CallThiscall(kRootOffset, a);
        EXPECT_TRUE(log.empty());
        EXPECT_EQ(ReadWords(a + 276, 4), (std::vector<uint32_t>{0x276276, 0x280280, 0x284284, 0x288288}));
        EXPECT_EQ(ReadGuestU32(a + 388), 0x388388u);
    }
}

TEST_F(RootOffsetTest, AnIndexPastATableTakesItsLastRecord) {
    Keyed(3, 7, 40);
    SetF(a + 72, 0.9876543f);  // p = 39.5: k0 = 39, k1 = 40
    const Expected e = Expect(0);
    CallThiscall(kRootOffset, a);
    Check(e);
    // Worked out with the index 39 written in, independently of Expect. Both indices end at record
    // 6, the last of 7, yet the two weights still come from the unclamped 39.
    const float w = R(double(kUnit) - R(double(R(double(0.9876543f) * 40)) - 39));
    EXPECT_EQ(F(a + 276), R(double(0.3183099f) + double(w) * F(root_table + 12 * 6) +
                            double(R(double(R(double(0.9876543f) * 40)) - 39)) * F(root_table + 12 * 6)));
}

}  // namespace TW_TEST_FILE_ID
