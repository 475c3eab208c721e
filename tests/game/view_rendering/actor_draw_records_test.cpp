// The actor draw record's preparation on its four paths against the routine's formulas on
// seeded random inputs (the rounding through math_round_to_int_runtime, the truncation
// through crt_ftol, both the real ones; the C library's ceil and trunc as the reference),
// its edge rows and the kinds that give 0; the queued, group and child records: the node
// list and registration, the zone limit, the depth-sorted list, the four world corners
// through the real frame transform against the formula, the rectangle's assertions and the
// row block with its node item, and the child's entry at its second corner transform.
// (actor_draw_record_prepare, actor_draw_record_queue, actor_draw_group_queue,
// actor_draw_child_init and its entry actor_draw_child_init_1653e3.)
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "actor_records_fixture.h"
#include "support/separating_inputs.h"

namespace TW_TEST_FILE_ID {
using namespace actor_records_test;

// The rounded integer: ceil of the f32, truncated.
int32_t R(double x) { return static_cast<int32_t>(static_cast<int64_t>(std::ceil(static_cast<float>(x)))); }
int32_t T(float x) { return static_cast<int32_t>(std::trunc(x)); }

class PrepareTest : public ActorRecordsFixture {
protected:
    void SetUp() override {
        ActorRecordsFixture::SetUp();
        WriteWords(frame + 168, {640, 480});
        for (int i = 0; i < 12; ++i) SetF(frame + 52 + 4 * i, 0.25f * static_cast<float>(i) - 1.0f);
        texture = AllocData(160);
        WriteWords(texture + 52, {64, 32});
        PrimeStacks();
    }
    // The preparation of record r against its model, with what the call leaves alone: the
    // record and its actor with their room, the sprite texture and `more`.
    uint32_t Prepare(uint32_t r, std::vector<GuestRange> more = {}) {
        const uint32_t actor = ReadGuestU32(r + 232);
        more.insert(more.end(), {{r - 4, 288}, {actor - 4, 2608}, {texture, 160}});
        const GuestSnapshot before = SnapshotWorld(more);
        const ModelledCall model = models::ModelActorDrawRecordPrepare(r, frame, PrepareInputs());
        const uint32_t got = CallThiscall(kPrepare, r, {frame});
        EXPECT_EQ(got, *model.eax);
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, model.writes));
        return got;
    }
    // The record in hand, its words sentinels again, for the actor.
    uint32_t Record(uint32_t actor) {
        if (record_ == 0) record_ = MakeRecord(280);
        for (uint32_t o = 0; o < 280; o += 4) WriteGuestU32(record_ + o, 0x5E000000 + o);
        WriteGuestU32(record_ + 232, actor);
        return record_;
    }
    uint32_t record_ = 0;
    // The Part's depth: v = location - origin (each f32), (v.z a.z + v.y a.y) + v.x a.x - bias.
    float Depth(uint32_t actor) {
        float v[3];
        for (int k = 0; k < 3; ++k) v[k] = F(actor + 620 + 4 * k) - F(frame + 52 + 4 * k);
        const double d = (static_cast<double>(v[2]) * F(frame + 96) + static_cast<double>(v[1]) * F(frame + 92)) +
                         static_cast<double>(v[0]) * F(frame + 88) - F(actor + 904);
        return static_cast<float>(d);
    }
    uint32_t texture = 0;
};

// The sprite path on random inputs against the model: the projected half sizes (products in
// their order), the rounded and ordered edges clamped into the screen, the two column tests
// and the row test; the centre's x and y within half an f32 step of an integer once the half
// size is taken off (the rounding's argument is the f32 the push makes), and scales whose
// product with the width lies near an f32.
TEST_F(PrepareTest, SpriteRectanglesFollowTheFormula) {
    std::mt19937 rng(2770163);
    SeparatingInputs in(0x163D10u);
    std::uniform_real_distribution<float> pos(-800.0f, 1400.0f), scale(-2.0f, 3.0f), loc(-50.0f, 50.0f);
    int ones = 0, zeros = 0;
    const uint8_t kinds[] = {1, 8, 9, 4};
    const uint32_t kind_actors[] = {MakeActor(1), MakeActor(8), MakeActor(9), MakeActor(4)};
    for (int n = 0; n < 3000; ++n) {
        SCOPED_TRACE(n);
        const uint8_t kind = kinds[n % 4];
        const uint32_t actor = kind_actors[n % 4];
        WriteWords(viewer + 2520, {kind == 4 ? 0x20u : 0u});
        WriteGuestU32(actor + 764, texture);
        for (int k = 0; k < 3; ++k) SetF(actor + 620 + 4 * k, loc(rng));
        SetF(actor + 904, loc(rng) * 0.125f);
        SetF(actor + 824, scale(rng));
        project[0] = pos(rng), project[1] = pos(rng) * 0.75f, project[2] = scale(rng);
        if (n % 3 == 1) {
            // +252 - hw and +256 + hh half an f32 step from an integer.
            const double hw = 64.0 * project[2] * F(actor + 824) * kSpriteFactor;
            const double hh = 32.0 * project[2] * F(actor + 824) * kSpriteFactor;
            project[0] = static_cast<float>(std::nearbyint(project[0] - hw) + hw);
            project[1] = static_cast<float>(std::nearbyint(project[1] + hh) - hh);
        } else if (n % 3 == 2) {
            const float target = in.Ordinary(-4, 2);
            const bool below = in.Coin();
            const auto [a, b] = in.ProductNear(target, below);
            project[2] = a;
            SetF(actor + 824, b);
        }
        const uint32_t r = Record(actor);
        const uint32_t got = Prepare(r);
        EXPECT_EQ(ReadGuestU32(r + 264), kind == 9 ? 1u : 0u);
        (got ? ones : zeros)++;
    }
    EXPECT_GT(ones, 300);
    EXPECT_GT(zeros, 300);
}

// A left edge on column W - 1 gives 0; a top on row H - 1 with a larger bottom counts; a
// negative scale is put right by the swap.
TEST_F(PrepareTest, SpriteEdgeRows) {
    const uint32_t actor = MakeActor(1);
    WriteGuestU32(actor + 764, texture);
    SetF(actor + 824, 1.0f);
    // hw = 64 * 0.0625 * 1 * 0.4375 = 1.75; hh = 0.875.
    struct Row {
        float x, y, scale;
        int32_t left, top, right, bottom;
        uint32_t result;
    };
    const Row rows[] = {
        {639.0f + 1.75f - 0.25f, 100.0f, 0.0625f, 639, 0x5E0000F0, 640, 0x5E0000F8, 0},
        {638.0f + 1.75f - 0.25f, 100.0f, 0.0625f, 638, 100, 640, 101, 1},
        {100.0f, 479.0f + 0.875f - 0.25f, 0.0625f, 99, 479, 102, 480, 1},
        {100.0f, 480.0f + 0.875f - 0.25f, 0.0625f, 99, 480, 102, 480, 0},
        {100.0f, 100.0f, -0.0625f, 99, 100, 102, 101, 1},
    };
    for (const Row& row : rows) {
        project[0] = row.x, project[1] = row.y, project[2] = row.scale;
        const uint32_t r = Record(actor);
        EXPECT_EQ(Prepare(r), row.result) << row.x << " " << row.y;
        EXPECT_EQ(ReadWords(r + 236, 4), (std::vector<uint32_t>{static_cast<uint32_t>(row.left),
                                                                 static_cast<uint32_t>(row.top),
                                                                 static_cast<uint32_t>(row.right),
                                                                 static_cast<uint32_t>(row.bottom)}));
    }
    // The point projection's arguments and return address.
    ASSERT_FALSE(slot_calls.empty());
    EXPECT_EQ(slot_calls[0].args[0], frame);
    EXPECT_EQ(slot_calls[0].args[1], actor + 620);
    EXPECT_EQ(slot_calls[0].return_address, 0x163e6bu);
}

// Kinds 0, 3 to 7, 12 and above 13 give 0 and write only the flag (style 3, 6 or 7).
TEST_F(PrepareTest, OtherKindsWriteOnlyTheFlag) {
    for (uint8_t kind : {0, 3, 4, 5, 6, 7, 12, 14, 200}) {
        for (uint8_t style : {0, 3, 4, 6, 7}) {
            const uint32_t actor = MakeActor(kind);
            SetB(actor + 757, style);
            const uint32_t r = Record(actor);
            EXPECT_EQ(Prepare(r), 0u);
            EXPECT_EQ(ReadWords(r + 8, 2), (std::vector<uint32_t>{0x5E000008, 0x5E00000C}));
            EXPECT_EQ(ReadWords(r + 236, 4), (std::vector<uint32_t>{0x5E0000EC, 0x5E0000F0, 0x5E0000F4, 0x5E0000F8}));
            EXPECT_EQ(ReadGuestU32(r + 264), style == 3 || style == 6 || style == 7 ? 1u : 0u);
        }
    }
    EXPECT_TRUE(slot_calls.empty());
}

// Without its own texture, a sprite drawn under view flag bit 5 takes the actor base class's
// default object's; the near cut holds outside the map views; the map views' scale floor.
TEST_F(PrepareTest, SpriteTextureNearCutAndMapScale) {
    const uint32_t cls = AllocData(1300), dflt = AllocData(800);
    WriteWords(0x447f68, {cls});
    WriteWords(cls + 1240, {dflt});
    WriteWords(dflt + 764, {texture});
    const uint32_t actor = MakeActor(3);
    WriteWords(viewer + 2520, {0x20});
    SetF(actor + 824, 1.0f);
    project[0] = 200.0f, project[1] = 200.0f, project[2] = 0.0625f;
    uint32_t r = Record(actor);
    EXPECT_EQ(Prepare(r), 1u);
    EXPECT_EQ(ReadGuestU32(r + 236), static_cast<uint32_t>(R(200.0 - 1.75)));
    WriteWords(dflt + 764, {0});
    r = Record(actor);
    EXPECT_EQ(Prepare(r), 0u);
    EXPECT_EQ(ReadGuestU32(r + 8), 0x5E000008u);

    // Near cut: bias * factor beyond the depth, with bit 0 of +760.
    WriteWords(dflt + 764, {texture});
    SetB(actor + 760, 1);
    SetF(actor + 904, 2.0f);  // the depth is then about -2.5 below the bias product 3.4375
    r = Record(actor);
    EXPECT_EQ(Prepare(r), 0u);
    EXPECT_EQ(F(r + 8), Depth(actor));
    EXPECT_EQ(ReadGuestU32(r + 12), 0x5E00000Cu);
    WriteWords(viewer + 2524, {14});
    r = Record(actor);
    EXPECT_EQ(Prepare(r), 1u);
    EXPECT_EQ(F(r + 260), 0.0625f);
    // With the switch on, the map views take at least 0.3125.
    WriteWords(kEditSwitch, {1});
    r = Record(actor);
    EXPECT_EQ(Prepare(r), 1u);
    EXPECT_EQ(F(r + 260), 0.3125f);
    EXPECT_EQ(ReadGuestU32(r + 236), static_cast<uint32_t>(R(200.0 - 64.0 * 0.3125 * 0.4375)));
    WriteWords(viewer + 2524, {12});
    r = Record(actor);
    Prepare(r);
    EXPECT_EQ(ReadGuestU32(r + 12), 0x5E00000Cu);  // cut again outside the map views
    // A point that does not project gives 0 with the depths written and no rectangle.
    SetB(actor + 760, 0);
    project_result = 0;
    r = Record(actor);
    EXPECT_EQ(Prepare(r), 0u);
    EXPECT_EQ(ReadGuestU32(r + 12), ReadGuestU32(r + 8));
    EXPECT_EQ(ReadWords(r + 236, 4), (std::vector<uint32_t>{0x5E0000EC, 0x5E0000F0, 0x5E0000F4, 0x5E0000F8}));
}

// The near cut compares the bias product with the depth as computed, not with its f32 at
// +8: a depth 2^-30 below the product is cut although its f32 equals the product, on the
// sprite path and on the model path (outside the map views); 2^-30 above it is not cut.
TEST_F(PrepareTest, NearCutComparesTheUnroundedDepth) {
    const uint32_t mdl = AllocData(16), vt = AllocData(128), box = AllocData(28);
    WriteWords(mdl, {vt});
    WriteGuestU32(vt + 100, RecordingSlot(100, 3, box, &slot_calls));
    object_box = [box](uint32_t, uint32_t) { return models::ReadModelBox(models::ModelMemory{}, box); };
    rect[0] = 1.0f, rect[1] = 2.0f, rect[2] = 3.0f, rect[3] = 4.0f;
    project[0] = 200.0f, project[1] = 200.0f, project[2] = 0.0625f;
    // Origin 0, depth axis (1, 2^-15, 0.5): depth = -2^-30 or +2^-30 + 1.69921875 - 0.625,
    // against the product 0.625 * 1.71875 = 1.07421875.
    for (int i = 0; i < 3; ++i) SetF(frame + 52 + 4 * i, 0.0f);
    SetF(frame + 88, 1.0f), SetF(frame + 92, std::ldexp(1.0f, -15)), SetF(frame + 96, 0.5f);
    struct Row {
        uint8_t kind;
        float y;
        bool cut;
    };
    const Row rows[] = {{1, -std::ldexp(1.0f, -15), true}, {1, std::ldexp(1.0f, -15), false},
                        {2, -std::ldexp(1.0f, -15), true}, {2, std::ldexp(1.0f, -15), false}};
    for (const Row& row : rows) {
        const uint32_t actor = MakeActor(row.kind);
        WriteGuestU32(actor + 764, texture);
        WriteGuestU32(actor + 772, mdl);
        SetF(actor + 824, 1.0f);
        SetB(actor + 760, 1);
        SetF(actor + 904, 0.625f);
        SetF(actor + 620, 1.69921875f), SetF(actor + 624, row.y), SetF(actor + 628, 0.0f);
        const uint32_t r = Record(actor);
        EXPECT_EQ(Prepare(r), row.cut ? 0u : 1u) << int(row.kind) << " " << row.y;
        EXPECT_EQ(F(r + 8), 1.07421875f);
        EXPECT_EQ(ReadGuestU32(r + 12), row.cut ? 0x5E00000Cu : W(1.07421875f)) << int(row.kind) << " " << row.y;
    }
}

// The model path: the slot-100 box copied, the box test, the truncated rectangle on random
// floats; the near cut asks the view-mode test on the owner.
TEST_F(PrepareTest, ModelRectanglesAreTruncated) {
    std::mt19937 rng(2770164);
    std::uniform_real_distribution<float> edge(-700.0f, 700.0f);
    std::vector<SlotCall> model_calls;
    const uint32_t box = AllocData(28);
    for (uint32_t k = 0; k < 7; ++k) WriteGuestU32(box + 4 * k, 0xB0C50000 + k);
    const uint32_t mdl = AllocData(16), vt = AllocData(128);
    WriteWords(mdl, {vt});
    WriteGuestU32(vt + 100, RecordingSlot(100, 3, box, &model_calls));
    object_box = [box](uint32_t, uint32_t) { return models::ReadModelBox(models::ModelMemory{}, box); };
    const uint32_t model_actors[] = {MakeActor(10), MakeActor(2), MakeActor(2)};
    WriteGuestU32(model_actors[0] + 780, mdl);
    WriteGuestU32(model_actors[1] + 772, mdl);
    WriteGuestU32(model_actors[2] + 772, mdl);
    WriteGuestU32(model_actors[2] + 780, 0x0BAD0780);
    for (int n = 0; n < 2000; ++n) {
        const uint32_t actor = model_actors[n % 3];
        for (float& f : rect) f = edge(rng);
        const uint32_t r = Record(actor);
        const uint32_t got = Prepare(r);
        const std::vector<uint32_t> want{static_cast<uint32_t>(T(rect[0])), static_cast<uint32_t>(T(rect[1])),
                                         static_cast<uint32_t>(T(rect[2])), static_cast<uint32_t>(T(rect[3]))};
        ASSERT_EQ(ReadWords(r + 236, 4), want) << n;
        ASSERT_EQ(got, T(rect[1]) < T(rect[3]) ? 1u : 0u);
    }
    EXPECT_EQ(box_seen, ReadWords(box, 7));
    EXPECT_EQ(model_calls.back().args[2], 0u);
    EXPECT_EQ(model_calls.back().return_address, 0x16417au);
    // Neither model: 0; the near cut outside the map views.
    const uint32_t actor = MakeActor(2);
    EXPECT_EQ(Prepare(Record(actor)), 0u);
    WriteGuestU32(actor + 772, mdl);
    SetB(actor + 760, 1);
    SetF(actor + 904, 2.0f);
    rect[1] = 1.0f, rect[3] = 5.0f;
    WriteWords(viewer + 2524, {12});
    uint32_t r = Record(actor);
    EXPECT_EQ(Prepare(r), 0u);
    EXPECT_EQ(ReadGuestU32(r + 12), 0x5E00000Cu);
    WriteWords(viewer + 2524, {14});
    r = Record(actor);
    EXPECT_EQ(Prepare(r), 1u);
    EXPECT_EQ(ReadGuestU32(r + 12), ReadGuestU32(r + 8));
    box_result = 0;
    EXPECT_EQ(Prepare(Record(actor)), 0u);
}

// The mesh and box paths against the model: the depth no lower than 0, the near depth by the
// box's diagonal point's distance from the minimum corner (the box path's also no lower than
// 0), the mesh sections' flags; a mesh whose box does not project keeps the flag of step 1.
TEST_F(PrepareTest, MeshAndBoxDepthsAndFlags) {
    const uint32_t mesh = AllocData(128), vt = AllocData(128), sections = AllocData(60), tex = AllocData(160);
    WriteWords(mesh, {vt});
    WriteWords(mesh + 92, {sections, 3});
    WriteWords(sections, {0, 0, 0x100});
    WriteWords(sections + 20, {0, tex, 0x8});
    WriteWords(sections + 40, {0, 0, 0});
    WriteWords(tex + 140, {0x20000});
    const float box[6] = {-3.0f, 1.5f, 2.0f, 5.0f, 4.0f, 9.5f};
    WriteGuestU32(vt + 100, FakeAt(Stdcall(3, [box](GuestContext*, const std::vector<uint32_t>& a) {
                      for (int k = 0; k < 6; ++k) SetF(a[0] + 4 * k, box[k]);
                      return 0x0BADB0C5u;
                  })));
    object_box = [box](uint32_t, uint32_t) {
        return models::ModelBox{{box[0], box[1], box[2]}, {box[3], box[4], box[5]}, 0};
    };
    rect[0] = 10.5f, rect[1] = 20.25f, rect[2] = 30.75f, rect[3] = 40.5f;
    for (float loc : {30.0f, -30.0f}) {
        const uint32_t actor = MakeActor(11);
        WriteGuestU32(actor + 776, mesh);
        SetF(actor + 620, loc);
        const uint32_t r = Record(actor);
        EXPECT_EQ(Prepare(r), 1u);
        const float depth = std::max(0.0f, Depth(actor));
        EXPECT_EQ(F(r + 8), depth);
        EXPECT_EQ(ReadWords(r + 236, 4), (std::vector<uint32_t>{10, 20, 30, 40}));
        EXPECT_EQ(ReadGuestU32(r + 264), 1u);  // the second section's texture flag
    }
    // Without a mesh: 0, the depth not written.
    {
        const uint32_t bare = MakeActor(11);
        const uint32_t r = Record(bare);
        EXPECT_EQ(Prepare(r), 0u);
        EXPECT_EQ(ReadWords(r + 8, 2), (std::vector<uint32_t>{0x5E000008, 0x5E00000C}));
    }
    // Without the texture flag no section has a draw-mode bit.
    WriteWords(tex + 140, {0x10});
    uint32_t actor = MakeActor(11);
    WriteGuestU32(actor + 776, mesh);
    uint32_t r = Record(actor);
    EXPECT_EQ(Prepare(r), 1u);
    EXPECT_EQ(ReadGuestU32(r + 264), 0u);
    WriteWords(tex + 140, {0x20000});
    box_result = 0;
    SetB(actor + 757, 6);
    r = Record(actor);
    EXPECT_EQ(Prepare(r), 0u);
    EXPECT_EQ(ReadGuestU32(r + 264), 1u);
    SetB(actor + 757, 0);
    r = Record(actor);
    EXPECT_EQ(Prepare(r), 0u);
    EXPECT_EQ(ReadGuestU32(r + 264), 0u);
    EXPECT_EQ(ReadGuestU32(r + 12), 0x5E00000Cu);

    // The box path: the actor's own box at +1920, the near depth no lower than 0.
    box_result = 1;
    for (float loc : {60.0f, 3.0f}) {
        actor = MakeActor(13);
        for (int k = 0; k < 6; ++k) SetF(actor + 1920 + 4 * k, box[k]);
        WriteGuestU32(actor + 1944, 0x1);
        SetF(actor + 628, loc);
        r = Record(actor);
        EXPECT_EQ(Prepare(r), 1u);
        EXPECT_EQ(box_seen, ReadWords(actor + 1920, 7));
        const float depth = std::max(0.0f, Depth(actor));
        EXPECT_EQ(F(r + 8), depth);
        EXPECT_GE(F(r + 12), 0.0f);
    }
    EXPECT_GT(F(r + 8), 0.0f);
    // A rectangle of no rows (top 40 = bottom 40 after the truncation) gives 0.
    rect[1] = 40.5f, rect[3] = 40.75f;
    r = Record(actor);
    EXPECT_EQ(Prepare(r), 0u);
    EXPECT_EQ(ReadWords(r + 236, 4), (std::vector<uint32_t>{10, 40, 30, 40}));
    // Kind 13 with the switch on is a sprite.
    WriteWords(kEditSwitch, {1});
    r = Record(actor);
    EXPECT_EQ(Prepare(r), 0u);  // no texture
    EXPECT_EQ(ReadGuestU32(r + 8), 0x5E000008u);
}

// ---- the records on the second memory stack ----

class QueueTest : public PrepareTest {
protected:
    void SetUp() override {
        PrepareTest::SetUp();
        for (int i = 0; i < 12; ++i) SetF(frame + 100 + 4 * i, 0.125f * static_cast<float>(i + 3) - 0.5f);
        SetF(frame + 200, 320.5f);
        SetF(frame + 204, 240.25f);
        SetF(frame + 232, 0.0078125f * 3.0f);
        sprite = MakeActor(1);
        WriteGuestU32(sprite + 764, texture);
        SetF(sprite + 824, 1.0f);
        SetF(sprite + 628, 40.0f);
        project[0] = 100.0f, project[1] = 50.0f, project[2] = 0.0625f;  // rectangle 99..102 x 50..51
        // The assertion report records and ends the guest path (it does not return).
        Fake(0x31720, [this](GuestContext* c) {
            asserts.push_back({ReadGuestU32(c->esp), ReadWords(c->esp + 4, 3)});
            throw GuestThrowReachedHost{0, 0, ReadGuestU32(c->esp)};
        });
    }
    // The Part's world corner k: ((X - cx) s, (Y - cy) s, depth) through the frame at +100;
    // s = F+232 x r+8 is stored nowhere, so it keeps the x87's value (`rounded_s` gives the
    // neighbour that rounds it to f32, to tell inputs that separate the two).
    std::vector<float> Corner(uint32_t r, int k, bool rounded_s = false) {
        const int32_t x = static_cast<int32_t>(ReadGuestU32(r + (k == 1 || k == 2 ? 244 : 236)));
        const int32_t y = static_cast<int32_t>(ReadGuestU32(r + (k >= 2 ? 248 : 240)));
        const double exact = static_cast<double>(F(frame + 232)) * F(r + 8);
        const double s = rounded_s ? static_cast<float>(exact) : exact;
        const float p[3] = {static_cast<float>((x - static_cast<double>(F(frame + 200))) * s),
                            static_cast<float>((y - static_cast<double>(F(frame + 204))) * s), F(r + 8)};
        const uint32_t f = frame + 100;
        const double d[3] = {static_cast<double>(p[0]) - F(f), static_cast<double>(p[1]) - F(f + 4),
                             static_cast<double>(p[2]) - F(f + 8)};
        return {static_cast<float>(F(f + 12) * d[0] + F(f + 16) * d[1] + F(f + 20) * d[2]),
                static_cast<float>(F(f + 24) * d[0] + F(f + 28) * d[1] + F(f + 32) * d[2]),
                static_cast<float>(F(f + 36) * d[0] + F(f + 40) * d[1] + F(f + 44) * d[2]),
                static_cast<float>(x), static_cast<float>(y)};
    }
    // A queued, group or child record's call against its model (the record and its actor
    // with their room, the actor's zone, the texture and the world; the pushes on the primed
    // second stack): eax the record.
    uint32_t Queued(uint32_t address, uint32_t r, uint32_t node, uint32_t actor, std::vector<GuestRange> more = {}) {
        const uint32_t bytes = address == kGroupQueue ? 292 : 280;
        more.insert(more.end(), {{r - 4, bytes + 8}, {actor - 4, 2608}, {texture, 160}});
        if (const uint32_t zone = ReadGuestU32(actor + 540); zone != 0) more.push_back({zone, 1300});
        const GuestSnapshot before = SnapshotWorld(more);
        const ModelledCall model = address == kQueue      ? models::ModelActorDrawRecordQueue(r, frame, node, actor, PrepareInputs())
                                   : address == kGroupQueue ? models::ModelActorDrawGroupQueue(r, frame, node, actor, PrepareInputs())
                                                            : models::ModelActorDrawChildInit(r, frame, actor, PrepareInputs());
        const uint32_t got = CallThiscall(address, r, {frame, node, actor});
        EXPECT_EQ(got, *model.eax);
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, model.writes));
        return got;
    }
    void ExpectCorners(uint32_t r) {
        for (int k = 0; k < 4; ++k) {
            const uint32_t c = r + 24 + 52 * static_cast<uint32_t>(k);
            const std::vector<float> want = Corner(r, k);
            EXPECT_EQ((std::vector<float>{F(c), F(c + 4), F(c + 8), F(c + 16), F(c + 20)}), want) << k;
            EXPECT_EQ(ReadGuestU32(c + 12), 0x5E000000u + 24 + 52 * static_cast<uint32_t>(k) + 12);
        }
    }
    uint32_t sprite = 0;
};

// s = F+232 x r+8 keeps the x87's value across the four transforms: with scales whose
// product with the depth is no f32, corners from the rounded s differ in their last bits.
TEST_F(QueueTest, CornersTakeTheScaleUnrounded) {
    SeparatingInputs in(0x5CA1Eu);
    SCOPED_TRACE(in.seed);
    int separated = 0;
    for (int n = 0; n < 200; ++n) {
        SetF(frame + 232, in.Ordinary(-9, -3));
        const uint32_t r = MakeRecord(280);
        Queued(kQueue, r, 3, sprite);
        ExpectCorners(r);
        for (int k = 0; k < 4; ++k)
            if (Corner(r, k) != Corner(r, k, true)) {
                ++separated;
                break;
            }
    }
    EXPECT_GT(separated, 20);
}

// A failed preparation leaves the record at the head of node n's first list (the entry
// registered) with its corners unwritten; a record beyond its zone's limit stays there too
// with no row item; one within it gets its corners, its row block and a node item.
TEST_F(QueueTest, NodeListZoneLimitAndRowItem) {
    const uint32_t failed = MakeRecord(280), plain = MakeActor(0);
    EXPECT_EQ(Queued(kQueue, failed, 3, plain), failed);
    EXPECT_EQ(ReadWords(failed, 6), (std::vector<uint32_t>{kQueuedType, 0, 0x5E000008, 0x5E00000C, 0, 0}));
    EXPECT_EQ(ReadWords(failed + 232, 1)[0], plain);
    EXPECT_EQ(ReadWords(failed + 268, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(ReadGuestU32(failed + 24), 0x5E000018u);
    EXPECT_EQ(ReadWords(Entry(3), 2), (std::vector<uint32_t>{failed, 0}));
    EXPECT_EQ(Touched(), (std::vector<uint32_t>{Entry(3)}));

    const uint32_t zone = AllocData(1300);
    WriteGuestU32(sprite + 540, zone);
    WriteWords(zone + 1200, {0x1000});
    const float depth = Depth(sprite);
    SetF(zone + 1272, depth);  // near depth equal to the limit: beyond
    const uint32_t beyond = MakeRecord(280);
    Queued(kQueue, beyond, 3, sprite);
    EXPECT_EQ(ReadWords(Entry(3), 1)[0], beyond);
    EXPECT_EQ(ReadGuestU32(beyond + 4), failed);
    EXPECT_EQ(ReadGuestU32(beyond + 24), 0x5E000018u);
    EXPECT_EQ(ReadGuestU32(frame + 164), 0u);
    EXPECT_TRUE(world_casts.empty());
    EXPECT_EQ(Touched().size(), 1u);

    SetF(zone + 1272, std::nextafter(depth, 1e9f));
    const uint32_t top_before = ReadGuestU32(kSecondStack);
    const uint32_t r = MakeRecord(280);
    Queued(kQueue, r, 3, sprite);
    EXPECT_EQ(world_casts, (std::vector<uint32_t>{0x1663ec}));
    ExpectCorners(r);
    // The node item heads node 3's first list now, over the record.
    const uint32_t item = ReadGuestU32(Entry(3));
    EXPECT_EQ(ReadWords(item, 2), (std::vector<uint32_t>{kNodeItemType, r}));
    EXPECT_EQ(ReadGuestU32(item + 20), r);
    EXPECT_GE(ReadGuestU32(item + 16), top_before);
    EXPECT_EQ(ReadGuestU32(frame + 164), 0u);
}

// The row block and its item: the block from mem_stack_push_aligned (top, bottom, the
// record's pair on every row) and a node item of node n carrying the record and the block.
TEST_F(QueueTest, RowBlockAndNodeItemOnTheSecondStack) {
    project[1] = 52.0f, project[2] = 0.25f;  // hh = 3.5: rows 49 .. 56
    const uint32_t r = MakeRecord(280);
    Queued(kQueue, r, 5, sprite);
    const int32_t top = static_cast<int32_t>(ReadGuestU32(r + 240)), bottom = static_cast<int32_t>(ReadGuestU32(r + 248));
    ASSERT_EQ(top, R(52.0 - 3.5));
    ASSERT_EQ(bottom, R(52.0 + 3.5));
    const uint32_t item = ReadGuestU32(Entry(5));
    ASSERT_NE(item, r);
    EXPECT_EQ(ReadWords(item, 2), (std::vector<uint32_t>{kNodeItemType, r}));
    EXPECT_EQ(ReadGuestU32(item + 20), r);
    const uint32_t block = ReadGuestU32(item + 16);
    EXPECT_EQ(block % 8, 0u);
    EXPECT_EQ(item, ((block + 8 * static_cast<uint32_t>(bottom - top) + 8) + 7) & ~7u);
    std::vector<uint32_t> want{static_cast<uint32_t>(top), static_cast<uint32_t>(bottom)};
    for (int32_t y = top; y < bottom; ++y) want.insert(want.end(), {ReadGuestU32(r + 236), ReadGuestU32(r + 244)});
    EXPECT_EQ(ReadWords(block, want.size()), want);
    ExpectCorners(r);
    EXPECT_TRUE(asserts.empty());
}

// With the world actor's +1800 bit 0 the records go into the view's list sorted by depth,
// deepest first, a newer record before an older one of equal depth; flag 0 goes to the head.
TEST_F(QueueTest, DepthSortedListNewestFirstAmongEquals) {
    SetB(world + 1800, 0x81);
    SetB(sprite + 757, 3);  // flag 1: sorted
    auto queue_at = [&](float z) {
        SetF(sprite + 628, z);
        const uint32_t r = MakeRecord(280);
        Queued(kQueue, r, 2, sprite);
        return r;
    };
    const uint32_t a = queue_at(40.0f), b = queue_at(60.0f), c = queue_at(40.0f), d = queue_at(20.0f);
    std::vector<uint32_t> order;
    for (uint32_t r = ReadGuestU32(frame + 164); r != 0 && order.size() < 10; r = ReadGuestU32(r + 20)) order.push_back(r);
    EXPECT_EQ(order, (std::vector<uint32_t>{b, c, a, d}));
    EXPECT_EQ(ReadGuestU32(a + 24), 0x5E000018u);  // no corners in this mode
    SetB(sprite + 757, 0);
    const uint32_t e = queue_at(10.0f);
    EXPECT_EQ(ReadGuestU32(frame + 164), e);
    EXPECT_EQ(ReadGuestU32(e + 20), b);
}

// A record whose rectangle breaks an invariant asserts at its own call (lines 604 and 605;
// 1290 and 1291 in the child): a model whose box test gives a rectangle above the screen's
// top or below its bottom (the third, top < bottom, is what a prepared record already has).
TEST_F(QueueTest, RectangleAssertionsNameTheirLines) {
    const uint32_t box = AllocData(28), mdl = AllocData(16), vt = AllocData(128);
    WriteWords(mdl, {vt});
    WriteGuestU32(vt + 100, FakeAt(Stdcall(3, [box](GuestContext*, const std::vector<uint32_t>&) { return box; })));
    object_box = [box](uint32_t, uint32_t) { return models::ReadModelBox(models::ModelMemory{}, box); };
    const uint32_t actor = MakeActor(2);
    WriteGuestU32(actor + 772, mdl);
    struct Row {
        float top, bottom;
        uint32_t expression, line;
    };
    const Row rows[] = {{-1.5f, 5.0f, 0x25e370, 604}, {0.0f, 481.5f, 0x25e360, 605}, {2.0f, 480.75f, 0, 0}};
    for (const Row& row : rows) {
        rect[0] = 1.0f, rect[1] = row.top, rect[2] = 3.0f, rect[3] = row.bottom;
        asserts.clear();
        if (row.line == 0) {
            Queued(kQueue, MakeRecord(280), 1, actor);
            Queued(kChildInit, MakeRecord(280), 0, actor);
            EXPECT_TRUE(asserts.empty());
            continue;
        }
        EXPECT_THROW(CallThiscall(kQueue, MakeRecord(280), {frame, 1, actor}), GuestThrowReachedHost);
        ASSERT_EQ(asserts.size(), 1u);
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{row.expression, kFileC, row.line}));
        EXPECT_EQ(asserts[0].return_address, 0x1665c0u + 0x1c * (row.line - 604));
        asserts.clear();
        EXPECT_THROW(CallThiscall(kChildInit, MakeRecord(280), {frame, 0, actor}), GuestThrowReachedHost);
        ASSERT_EQ(asserts.size(), 1u);
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{row.expression, kFileC, row.line + 686}));
        EXPECT_EQ(asserts[0].return_address, 0x1654c0u + 0x1c * (row.line - 604));
    }
}

// A group is queued like a record, then typed as a group with an empty child array; a child
// record is linked nowhere, and its row block follows it on the chunk (at +280).
TEST_F(QueueTest, GroupAndChildRecords) {
    const uint32_t g = MakeRecord(292);
    EXPECT_EQ(Queued(kGroupQueue, g, 4, sprite), g);
    EXPECT_EQ(ReadGuestU32(g), kGroupType);
    EXPECT_EQ(ReadWords(g + 280, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(Entry(4)) + 20), g);  // the group's row item
    ExpectCorners(g);

    // The child right after a 280-byte record reserved on the same chunk.
    const uint32_t chunk = ArenaData(0x1010);
    WriteWords(chunk, {0, 0x1000, 0});
    WriteWords(kSecondStack, {chunk + 16, chunk + 16 + 0x1000, 0x4000, chunk});
    const uint32_t c = ReadGuestU32(kSecondStack);
    WriteGuestU32(kSecondStack, c + 280);
    for (uint32_t o = 0; o < 280; o += 4) WriteGuestU32(c + o, 0x5E000000 + o);
    const uint32_t lists_before = ReadGuestU32(Entry(4)), touched_before = ReadGuestU32(renderer + 516);
    EXPECT_EQ(Queued(kChildInit, c, 0x3D0A0001, sprite), c);
    EXPECT_EQ(ReadWords(c, 6), (std::vector<uint32_t>{kChildType, 0x5E000004, ReadGuestU32(c + 8), ReadGuestU32(c + 12),
                                                      0, 0x5E000014}));
    EXPECT_EQ(ReadWords(c + 268, 3), (std::vector<uint32_t>{0, 0, 0x5E000114}));
    EXPECT_EQ(ReadGuestU32(Entry(4)), lists_before);
    EXPECT_EQ(ReadGuestU32(renderer + 516), touched_before);
    ExpectCorners(c);
    EXPECT_EQ(ReadWords(c + 280, 4), (std::vector<uint32_t>{50, 51, 99, 102}));

    // A child whose preparation fails keeps its corners unwritten.
    const uint32_t failed = MakeRecord(280);
    Queued(kChildInit, failed, 0, MakeActor(0));
    EXPECT_EQ(ReadGuestU32(failed), kChildType);
    EXPECT_EQ(ReadGuestU32(failed + 24), 0x5E000018u);
}

// The entry at the second corner transform: esi the record, edi the ViewFrame, corner 1's
// view-space point and s in the frame; corners 1 to 3, the checks and the block follow.
TEST_F(QueueTest, ChildEntryAtTheSecondCornerTransform) {
    const uint32_t c = MakeRecord(280);
    WriteWords(c + 236, {99, 50, 102, 51});
    SetF(c + 8, 12.5f);
    PrepareCall({frame, 0, sprite});
    guest::Push(&ctx, kSentinelEsi);
    guest::Push(&ctx, kSentinelEdi);
    ctx.esp -= 20;
    const double s = static_cast<double>(F(frame + 232)) * 12.5;
    SetF(ctx.esp, static_cast<float>((102 - static_cast<double>(F(frame + 200))) * s));
    SetF(ctx.esp + 4, static_cast<float>((50 - static_cast<double>(F(frame + 204))) * s));
    SetF(ctx.esp + 8, 12.5f);
    WriteDouble(ctx.esp + 12, s);
    ctx.esi = c, ctx.edi = frame, ctx.eax = 0x0BADEAEA, ctx.ecx = 0x0BADC0C0, ctx.edx = 0x0BADEDED;
    LookupGuestFunction(kChildSecondCorner)(&ctx);
    EXPECT_EQ(ctx.eax, c);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(ReadGuestU32(c + 24), 0x5E000018u);  // corner 0 not written
    for (int k = 1; k < 4; ++k) {
        const uint32_t e = c + 24 + 52 * static_cast<uint32_t>(k);
        const std::vector<float> want = Corner(c, k);
        EXPECT_EQ((std::vector<float>{F(e), F(e + 4), F(e + 8), F(e + 16), F(e + 20)}), want) << k;
    }
}
}  // namespace TW_TEST_FILE_ID
