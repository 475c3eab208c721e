// actor_poly_flags (0x163570, entry 0x1635bc), actor_draw_in_view (0x1655e0) and
// actor_draw_prepare_and_run (0x166220) over the recording world of actor_draw_fixture.h:
// the flag word against its output table, the ways of drawing by kind with every call's
// arguments, the sprite's tile bit for bit against its steps evaluated here (colour, frame
// choice, size), the frame chains, the model with its attached actors, the item sources, the
// mesh decision table, the value-stack notices and the temporary draw record.
#include <algorithm>
#include <cfenv>
#include <limits>
#include <optional>
#include <random>

#include "actor_draw_fixture.h"
#include "support/separating_inputs.h"

namespace TW_TEST_FILE_ID {
using namespace actor_draw_test;

float F32Of(uint32_t w) { return std::bit_cast<float>(w); }

// ---- the draw flag word ----

class ActorFlagsTest : public ActorDrawFixture {
protected:
    // The flag word of the actor in the fixture's view; ecx and edx come back as they were.
    uint32_t Flags(uint32_t actor) {
        ctx.eax = actor;
        ctx.ecx = 0x0BADC0C0;
        ctx.edx = 0x0BADEDED;
        const uint32_t flags = CallCdecl(kPolyFlags, {frame});
        EXPECT_EQ(ctx.ecx, 0x0BADC0C0u);
        EXPECT_EQ(ctx.edx, 0x0BADEDEDu);
        return flags;
    }
};

TEST_F(ActorFlagsTest, TheFlagWordHasTheBitsOfItsTable) {
    // A read through a null owner would find bit 2 at guest 916.
    WriteGuestU8(916, 0x04);
    const uint32_t owner_plain = MakeActor(0), owner_bit2 = MakeActor(0);
    SetB(owner_bit2 + 916, 0x04);
    struct Row {
        uint8_t style;
        uint32_t w;
        uint32_t owner;  // 0 none, 1 an owner without bit 2, 2 one with it
        int32_t mode;
        uint32_t lighting_off;
        uint32_t want;
    };
    const Row rows[] = {
        {2, 0x04, 0, 1, 0, 0x2 | 0x4000 | 0x400000},  // style 2 with bit 2 gives no 0x4
        {2, 0x00, 2, 1, 0, 0x2 | 0x4000 | 0x400000},
        {3, 0x00, 0, 1, 0, 0x4 | 0x4000 | 0x400000},
        {4, 0x00, 1, 1, 0, 0x40 | 0x4000 | 0x400000},
        {4, 0x04, 0, 1, 0, 0x4 | 0x4000 | 0x400000},
        {4, 0x00, 2, 1, 0, 0x4 | 0x4000 | 0x400000},
        {5, 0x04, 2, 1, 0, 0x20000 | 0x4000 | 0x400000},
        {0, 0x00, 0, 5, 0, 0x4000},                    // the lit view with lighting on
        {0, 0x00, 0, 1, 0, 0x4000 | 0x400000},         // any other view
        {0, 0x00, 0, 5, 0x10, 0x4000 | 0x400000},      // the lit view with lighting off
        {0, 0x01, 0, 5, 0, 0x4000 | 0x400000},         // bit 0
        {0, 0x80, 0, 5, 0, 0},                         // bit 7 set
        {0, 0xC8, 1, 5, 0, 0x800 | 0x10},              // bits 3 and 6
        {7, 0x00, 2, 5, 0, 0x4 | 0x4000},              // the owner's bit 2
        {6, 0x00, 0, 5, 0, 0x4000},                    // a null owner is not read
        {4, 0x00, 0, 5, 0, 0x40 | 0x4000},
    };
    const uint32_t actor = MakeActor(1);
    for (const Row& r : rows) {
        ResetActor(actor, 1);
        SetB(actor + 757, r.style);
        WriteGuestU32(actor + 916, r.w);
        WriteGuestU32(actor + 460, r.owner == 0 ? 0 : r.owner == 1 ? owner_plain : owner_bit2);
        WriteGuestU32(viewer + 2524, static_cast<uint32_t>(r.mode));
        WriteGuestU32(switches + 72, r.lighting_off);
        EXPECT_EQ(Flags(actor), r.want)
            << "style " << int{r.style} << " w " << std::hex << r.w << " owner " << r.owner;
    }
    // Seeded random inputs against the table.
    std::mt19937 rng(1435);
    for (int i = 0; i < 3000; ++i) {
        ResetActor(actor, 1);
        const uint8_t style = static_cast<uint8_t>(rng() % 3 == 0 ? rng() : rng() % 9);
        const uint32_t w = rng(), kind = rng() % 3;
        SetB(actor + 757, style);
        WriteGuestU32(actor + 916, w);
        WriteGuestU32(actor + 460, kind == 0 ? 0 : kind == 1 ? owner_plain : owner_bit2);
        const int32_t mode = rng() % 2 == 0 ? 5 : static_cast<int32_t>(rng() % 20) - 2;
        WriteGuestU32(viewer + 2524, static_cast<uint32_t>(mode));
        WriteGuestU32(switches + 72, rng() % 2 == 0 ? 0 : rng());
        const uint32_t want = FlagsOf(actor);
        ASSERT_EQ(Flags(actor), want) << i;
    }
    WriteGuestU8(916, 0);
}

// 0x1635bc joins at step 2: the bits so far in eax, the actor in esi, the caller's esi on the
// stack. The style is not looked at again.
TEST_F(ActorFlagsTest, TheEntryAtTheFlagWordAddsOnlyStepsTwoAndThree) {
    const uint32_t actor = MakeActor(1);
    SetB(actor + 757, 3);
    WriteGuestU32(viewer + 2524, 5);
    struct Row {
        uint32_t w, lighting_off, want;
    };
    for (const Row& r : {Row{0x48, 0, 0x800 | 0x10 | 0x4000}, Row{0x81, 0, 0x400000}, Row{0x80, 0x7, 0x400000}}) {
        WriteGuestU32(actor + 916, r.w);
        WriteGuestU32(switches + 72, r.lighting_off);
        PrepareCall({frame});
        guest::Push(&ctx, 0x5E5E5E5E);
        ctx.esi = actor, ctx.eax = 0x01000000, ctx.ecx = 0x0BADC0C0, ctx.edx = 0x0BADEDED;
        LookupGuestFunction(kPolyFlagsAtFlagWord)(&ctx);
        EXPECT_EQ(ctx.eax, 0x01000000u | r.want) << std::hex << r.w;
        EXPECT_EQ(ctx.esi, 0x5E5E5E5Eu);
        EXPECT_EQ(ctx.esp, kStackTop - 4);
        EXPECT_EQ(ctx.ecx, 0x0BADC0C0u);
        EXPECT_EQ(ctx.edx, 0x0BADEDEDu);
    }
}

// ---- the ways by kind ----

using ActorKindTest = ActorDrawFixture;

TEST_F(ActorKindTest, KindsWithoutAWayOrWithoutTheirObjectDrawNothing) {
    struct Row {
        uint8_t kind;
        bool texture, model, mesh;
    };
    const Row rows[] = {{0, true, true, true},   {3, true, true, true},   {4, true, true, true},
                        {5, true, true, true},   {6, true, true, true},   {7, true, true, true},
                        {12, true, true, true},  {14, true, true, true},  {255, true, true, true},
                        {1, false, true, true},  {8, false, true, true},  {9, false, true, true},
                        {10, true, false, true}, {11, true, true, false}};
    WriteWords(viewer + 2520, {0xFFFFFFFF});
    for (const Row& r : rows) {
        log.clear();
        const uint32_t actor = MakeActor(r.kind);
        WriteWords(actor + 764, {r.texture ? MakeTexture(8, 8) : 0, 0, r.model ? 0x00770077u : 0,
                                 r.mesh ? 0x00760076u : 0, 0x00780078});
        WriteWords(actor + 1076, {MakeItemSource({actor})});
        Draw(MakeRecord(actor));
        EXPECT_TRUE(Drawing().empty()) << "kind " << int{r.kind} << ": " << Drawing()[0].what;
        EXPECT_EQ(Names(log), (std::vector<std::string>{"render.184", "remove4", "render.188"})) << int{r.kind};
    }
}

TEST_F(ActorKindTest, KindTwoIsASpriteOnlyForTheSpriteViewWithATexture) {
    struct Row {
        uint32_t view_flags;
        bool texture;
        const char* way;
    };
    for (const Row& r : {Row{0x20, true, "tiles.100"}, Row{0x20, false, "model"}, Row{0xFFFFFFDF, true, "model"},
                         Row{0, false, "model"}}) {
        log.clear();
        WriteWords(viewer + 2520, {r.view_flags});
        const uint32_t actor = MakeActor(2);
        WriteWords(actor + 764, {r.texture ? MakeTexture(8, 8) : 0});
        WriteWords(actor + 772, {0x00770077});
        Draw(MakeRecord(actor));
        const std::vector<Event> drawn = Drawing();
        ASSERT_FALSE(drawn.empty());
        EXPECT_EQ(drawn.back().what, r.way) << std::hex << r.view_flags << " " << r.texture;
    }
}

// ---- the sprite ----

// The sprite's tile against the model of the sprite path, with what the call leaves alone:
// the actor, the record, the frames of the chain (their words changed only where the path
// detaches and restores them, or the update slot leaves another current frame), the view's
// records and the image's constants.
class SpriteTest : public ActorDrawFixture {
protected:
    std::vector<GuestRange> SpriteRecords(uint32_t actor, uint32_t record, const std::vector<uint32_t>& textures) {
        using namespace actor_draw_test;
        std::vector<GuestRange> r = {{actor - 4, kActorBytes + 8}, {record - 4, 288},    {frame - 4, 372},
                                     {owner - 4, 264},             {viewer - 4, 2608},   {switches - 4, 136},
                                     {kThresholdAt, 4},            {kReferenceAt, 8},    {kBiasAt, 4},
                                     {kHalfAt, 4},                 {kSwitchAt, 4},       {kLifeCeilingAt, 4}};
        for (uint32_t t : textures) r.push_back({t, 200});
        if (const uint32_t world = ReadGuestU32(actor + 504); world != 0) r.push_back({world + 1496, 4});
        return r;
    }
    // The model of the sprite path for the record, with the update slot's +156 as the fixture
    // answers it (`current_after_update`: another current frame; without an entry the slot
    // leaves +156 as it found it) and the call's rounding field.
    models::ActorSpriteModel SpriteModel(uint32_t record) {
        models::ActorSpriteInputs in;
        in.rounding = (ctx.fpu_control >> 10) & 3;
        const models::ActorSpriteModel plain = models::ModelActorDrawInViewSprite(frame, record, in);
        const auto it = current_after_update.find(plain.frame);
        if (it == current_after_update.end()) return plain;
        in.current_frame_after_update = [value = it->second](uint32_t) { return value; };
        models::ActorSpriteModel model = models::ModelActorDrawInViewSprite(frame, record, in);
        // The slot's own store: undone by the restore of a detached frame, kept on one that is not.
        if (!model.detached) model.call.writes.U32(model.frame + 156, it->second);
        return model;
    }
    static std::vector<uint32_t> TileWords(const models::ActorSpriteModel& m) {
        return {m.tile.texture, W(m.tile.x),         W(m.tile.y),         W(m.tile.w),         W(m.tile.h),
                m.tile.word,    m.tile.depth,        W(m.tile.colour[0]), W(m.tile.colour[1]), W(m.tile.colour[2]),
                W(m.tile.colour[3]), 0,              0,                   0,                   0,
                m.tile.flags};
    }
};

TEST_F(SpriteTest, TheTileIsTheSpriteStepsBitForBit) {
    std::mt19937 rng(1655);
    SeparatingInputs in(0x1655E0u);
    std::uniform_real_distribution<float> unit(-2.0f, 3.0f), place(-300.0f, 900.0f);
    const float rates[] = {0.0f, kThreshold, -1.0f, std::numeric_limits<float>::quiet_NaN()};
    const uint32_t actor = MakeActor(1), linked_actor = MakeActor(0), t = MakeTexture(1, 1), next = MakeTexture(3, 3),
                   other = MakeTexture(5, 5), record = MakeRecord(actor);
    for (int i = 0; i < 600; ++i) {
        SCOPED_TRACE(i);
        log.clear();
        const uint8_t kinds[] = {1, 2, 13};
        const uint8_t kind = kinds[rng() % 3];
        const bool edit = kind == 13 || rng() % 2 == 0;
        WriteWords(kSwitchAt, {edit ? 1u : 0u});
        WriteWords(viewer + 2520, {kind == 2 ? 0x20u : 0u, static_cast<uint32_t>(rng() % 7)});
        WriteGuestU32(switches + 72, rng() % 3 == 0 ? 1 : 0);
        ResetActor(actor, kind);
        ResetActor(linked_actor, 0);
        SetB(actor + 757, static_cast<uint8_t>(rng() % 7));
        WriteGuestU32(actor + 916, rng());
        // Marked through the linked actor (+752) or itself.
        const uint32_t linked = rng() % 2 == 0 ? linked_actor : 0;
        WriteGuestU32(actor + 752, linked);
        SetB((linked != 0 ? linked : actor) + 748, static_cast<uint8_t>(rng()));
        const int32_t width = static_cast<int32_t>(rng() % 700) - 50, height = static_cast<int32_t>(rng() % 700) - 50;
        SetTexture(t, width, height, rng());
        WriteWords(t + 152, {next, 0});
        WriteWords(next + 152, {t});
        uint32_t drawn = t;
        current_after_update.clear();
        if (rng() % 3 == 0) current_after_update[t] = drawn = other;
        WriteGuestU32(actor + 764, t);
        SetF(actor + 300, rates[rng() % 4]);
        const int pick = static_cast<int>(rng() % 6);
        // The brightness: the reference, a NaN, an ordinary value, or one or two f32 steps from
        // the reference.
        const float g = pick == 0   ? static_cast<float>(kReference)
                        : pick == 1 ? std::numeric_limits<float>::quiet_NaN()
                        : pick == 2 ? in.NearF32(static_cast<float>(kReference))
                                    : static_cast<float>(unit(rng) * 0.6f + 1.0f);
        SetF(actor + 852, g);
        ResetRecord(record, actor);
        SetF(record + 252, place(rng));
        SetF(record + 256, place(rng));
        // W = width x +260 x +824 within half an f32 step of an f32 (a product the x87 keeps
        // whole), or ordinary factors.
        if (i % 3 == 0) {
            const float target = in.Ordinary(-2, 4);
            const bool below = in.Coin();
            const auto [a, b] = in.ProductNear(target, below);
            WriteGuestU32(t + 52, 1);
            SetF(record + 260, a);
            SetF(actor + 824, b);
        } else {
            SetF(record + 260, unit(rng));
            SetF(actor + 824, unit(rng));
        }
        watched = t;
        const GuestSnapshot before = SnapshotGuest(SpriteRecords(actor, record, {t, next, other, linked_actor}));
        const models::ActorSpriteModel model = SpriteModel(record);
        Draw(record);
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, model.call.writes));

        const Event* tile = Find("tiles.100");
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(tile->self, tiles);
        EXPECT_EQ(tile->args, TileWords(model));
        EXPECT_EQ(model.tile.texture, drawn);
        EXPECT_EQ(tile->handler, kDrawStub);
        EXPECT_EQ(tile->state, 0u);
        // Not detached: the rate is not above the threshold.
        EXPECT_FALSE(model.detached);
        EXPECT_EQ(tile->seen, (std::vector<uint32_t>{next, drawn == t ? 0 : drawn}));
        const Event* update = Find("tex.124");
        ASSERT_NE(update, nullptr);
        EXPECT_EQ(update->self, t);
        EXPECT_EQ(update->args, (std::vector<uint32_t>{kTextureWordA, kTextureWordB}));
        EXPECT_EQ(Find("link752") != nullptr, edit);
        EXPECT_EQ(Find("life"), nullptr);
        ExpectReturnsInside(kDrawInView, kDrawInViewEnd);
    }
}

// The Part's colour rows: a brightness equal to the reference keeps the base colour and alpha
// 1.0; 2 with the reference 1.0 gives (1, 1, 1, 1).
TEST_F(SpriteTest, BrightnessRows) {
    struct Colour {
        float c[4];
    };
    struct Row {
        double reference;
        float g;
        bool marked;
        Colour want;
    };
    const Row rows[] = {
        {kReference, static_cast<float>(kReference), false, {{1.0f, 1.0f, 1.0f, 1.0f}}},
        {kReference, static_cast<float>(kReference), true, {{0.5f, 0.9f, 0.5f, 1.0f}}},
        {1.0, 2.0f, false, {{1.0f, 1.0f, 1.0f, 1.0f}}},
        {1.0, 2.0f, true, {{1.0f, 1.0f, 1.0f, 1.0f}}},
        {1.0, 1.5f, true, {{0.75f, 1.0f, 0.75f, 1.0f}}},
        {1.0, 0.5f, true, {{0.25f, 0.45f, 0.25f, 0.5f}}},
        {1.0, 1.0f, true, {{0.5f, 0.9f, 0.5f, 1.0f}}},
        // The comparisons are with the double: 1.5 is not a reference just above it.
        {1.5 + 0x1p-30, 1.5f, false, {{1.5f, 1.5f, 1.5f, 1.5f}}},
        {1.5 - 0x1p-30, 1.5f, false, {{1.0f, 1.0f, 1.0f, 1.0f}}},
    };
    WriteWords(kSwitchAt, {1});
    for (const Row& r : rows) {
        log.clear();
        WriteDouble(kReferenceAt, r.reference);
        const uint32_t actor = MakeActor(1);
        SetB(actor + 748, r.marked ? 0x08 : 0xF7);
        WriteGuestU32(actor + 764, MakeTexture(4, 4));
        SetF(actor + 852, r.g);
        const uint32_t record = MakeRecord(actor);
        const models::ActorSpriteModel model = SpriteModel(record);
        Draw(record);
        const Event* tile = Find("tiles.100");
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(tile->args, TileWords(model));
        for (int k = 0; k < 4; ++k) EXPECT_EQ(F32Of(tile->args[7 + k]), r.want.c[k]) << r.g << " " << k;
    }
}

// ---- the sprite's frame ----

struct FrameChain {
    std::vector<uint32_t> frames;
};

class SpriteFrameTest : public SpriteTest {
protected:
    // n frames, frame k of width 10 + k, linked in a ring back to the first (or ending at 0),
    // each with a current frame word that detaching must clear and restoring bring back.
    FrameChain Chain(int n, bool ring) {
        FrameChain c;
        for (int k = 0; k < n; ++k) c.frames.push_back(MakeTexture(10 + k, 20 + k));
        for (int k = 0; k < n; ++k) {
            const uint32_t next = k + 1 < n ? c.frames[static_cast<size_t>(k) + 1] : ring ? c.frames[0] : 0;
            WriteWords(c.frames[static_cast<size_t>(k)] + 152, {next, 0x0C000000u + static_cast<uint32_t>(k)});
        }
        return c;
    }
    // Draws the actor and checks that frame `want` was drawn, detached while drawn when
    // `detached`, and that every frame's words are as before; the frame, the tile and what the
    // call leaves alone against the model.
    // A chain that loops without coming back to its first frame is not modelled: its count
    // has no end there (the routine stops counting at 65,536; `modelled` false).
    void ExpectFrame(uint32_t actor, const FrameChain& c, size_t want, bool detached, const std::string& what,
                     bool modelled = true) {
        std::vector<std::vector<uint32_t>> before;
        for (uint32_t f : c.frames) before.push_back(ReadWords(f + 152, 2));
        log.clear();
        watched = c.frames[want];
        const uint32_t record = MakeRecord(actor);
        SetF(record + 260, 1.5f);
        SetF(actor + 824, 0.75f);
        const uint32_t top = ctx.top;
        const GuestSnapshot snapshot = SnapshotGuest(SpriteRecords(actor, record, c.frames));
        std::optional<models::ActorSpriteModel> model;
        if (modelled) {
            model = SpriteModel(record);
            EXPECT_EQ(model->frame, c.frames[want]) << what;
            EXPECT_EQ(model->detached, detached) << what;
        }
        Draw(record);
        if (modelled) {
            EXPECT_TRUE(CallChangedOnlyAsModelled(snapshot, model->call.writes)) << what;
            ASSERT_NE(Find("tiles.100"), nullptr) << what;
            EXPECT_EQ(Find("tiles.100")->args, TileWords(*model)) << what;
        }
        EXPECT_EQ(ctx.top, top) << what << ": the x87 stack is left as it was";
        const Event* tile = Find("tiles.100");
        ASSERT_NE(tile, nullptr) << what;
        const uint32_t current = before[want][1];
        EXPECT_EQ(tile->args[0], detached ? c.frames[want] : current) << what;
        EXPECT_EQ(tile->args[3], W(static_cast<float>((10.0 + static_cast<double>(want)) * 1.5 * 0.75))) << what;
        const Event* update = Find("tex.124");
        ASSERT_NE(update, nullptr);
        EXPECT_EQ(update->self, c.frames[want]) << what;
        const std::vector<uint32_t> while_drawn = detached ? std::vector<uint32_t>{0, 0} : before[want];
        EXPECT_EQ(update->seen, while_drawn) << what;
        EXPECT_EQ(tile->seen, while_drawn) << what;
        for (size_t k = 0; k < c.frames.size(); ++k) EXPECT_EQ(ReadWords(c.frames[k] + 152, 2), before[k]) << what;
    }
};

int32_t RoundAs(uint16_t control, double v) {
    double r = v;
    switch (control & 0x0C00) {
    case 0x0000: r = std::nearbyint(v); break;
    case 0x0400: r = std::floor(v); break;
    case 0x0800: r = std::ceil(v); break;
    default: r = std::trunc(v); break;
    }
    if (!(r >= -2147483648.0 && r < 2147483648.0)) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(r);
}

// The life fraction f of an actor as its routine's model gives it.
double LifeOf(uint32_t actor) {
    const models::ModelMemory m;
    return models::ModelObjectFloatUpdate480(m, actor);
}

// Kind 8: i = N f - bias under the control word's rounding; a negative i draws the first
// frame, and no f goes past the last (the fraction reaches the ceiling 1.0625, 5 f - bias
// rounds to 5). Fractions whose N f - bias lies a step either side of a half tell the
// rounding modes apart.
TEST_F(SpriteFrameTest, KindEightPicksTheFrameByTheLifeFractionAndNeverPassesTheLast) {
    const FrameChain c = Chain(5, true);
    const uint32_t actor = MakeActor(8);
    WriteGuestU32(actor + 764, c.frames[0]);
    std::vector<double> fractions = {0.0, 0.5, 1.0, 3.0, -1.0, 0.19, 0.198, 0.7, std::nan(""), 1e12};
    for (double half : {0.5, 1.5, 2.5, 3.5})
        for (float f : SeparatingInputs::AroundF32(static_cast<float>((half + kBias) / 5.0))) fractions.push_back(f);
    for (uint16_t control : {uint16_t{0x037F}, uint16_t{0x077F}, uint16_t{0x0B7F}, uint16_t{0x0F7F}}) {
        for (double target : fractions) {
            ResetActor(actor, 8);
            WriteGuestU32(actor + 764, c.frames[0]);
            SetLife(actor, target);
            ctx.fpu_control = control;
            const double f = LifeOf(actor);
            const int32_t i = RoundAs(control, 5.0 * f - static_cast<double>(kBias));
            const size_t want = i < 0 ? 0 : static_cast<size_t>(std::min(i, 4));
            ExpectFrame(actor, c, want, true, "f " + std::to_string(f) + " control " + std::to_string(control));
            ASSERT_NE(Find("life"), nullptr);
            EXPECT_EQ(Find("life")->self, actor);
        }
    }
    ctx.fpu_control = 0x037F;
}

// Other kinds above the rate threshold: t = the world's time x the rate, truncated; r = t mod
// N (signed); r steps when r > 0. At or below the threshold (or unordered) the first frame
// is drawn as it is, not detached.
TEST_F(SpriteFrameTest, AnimatedSpritesStepByTheTimeModuloTheFrameCount) {
    const FrameChain c = Chain(5, true);
    const uint32_t world = AllocData(1600);
    struct Row {
        float time, rate;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<Row> rows = {{10.0f, 0.75f},  {-10.0f, 0.75f},    {3.0f, kThreshold},
                             {3.0f, nan},     {1e10f, 1.0f},      {2.99f, 1.0f},
                             {-2.99f, 1.0f},  {7.0f, 0.0390626f}, {123456.0f, 3.5f}};
    std::mt19937 rng(5817);
    std::uniform_real_distribution<float> time(-5000.0f, 5000.0f), rate(-1.0f, 4.0f);
    for (int i = 0; i < 200; ++i) rows.push_back({time(rng), rate(rng)});
    const uint8_t kinds[] = {1, 2, 13};
    const uint32_t actor = MakeActor(1);
    for (size_t n = 0; n < rows.size(); ++n) {
        const Row& r = rows[n];
        const uint8_t kind = kinds[n % 3];
        WriteWords(kSwitchAt, {kind == 13 ? 1u : 0u});
        WriteWords(viewer + 2520, {kind == 2 ? 0x20u : 0u});
        ResetActor(actor, kind);
        WriteGuestU32(actor + 764, c.frames[0]);
        WriteGuestU32(actor + 504, world);
        SetF(world + 1496, r.time);
        SetF(actor + 300, r.rate);
        const bool animated = static_cast<double>(r.rate) > kThreshold;
        size_t want = 0;
        if (animated) {
            const double product = static_cast<double>(r.time) * static_cast<double>(r.rate);
            const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(std::trunc(product))));
            const int32_t rem = t % 5;
            want = rem > 0 ? static_cast<size_t>(rem) : 0;
        }
        ExpectFrame(actor, c, want, animated, "time " + std::to_string(r.time) + " rate " + std::to_string(r.rate));
        EXPECT_EQ(Find("life"), nullptr);
    }
}

// One frame: t mod 1 is 0 for every t, a t of 0 included (its sign word clear: 0 divided by
// the one frame), and the frame is detached and drawn.
TEST_F(SpriteFrameTest, ASingleFrameIsDrawnForEveryTime) {
    const FrameChain one = Chain(1, true);
    const uint32_t world = AllocData(1600), actor = MakeActor(1);
    for (float time : {0.5f, 0.0f, -0.75f, 3.0f, -7.0f}) {
        ResetActor(actor, 1);
        WriteGuestU32(actor + 764, one.frames[0]);
        WriteGuestU32(actor + 504, world);
        SetF(world + 1496, time);
        SetF(actor + 300, 1.0f);
        ExpectFrame(actor, one, 0, true, "time " + std::to_string(time));
    }
}

// A chain that ends at null counts the frames up to it; one that loops without coming back
// to the first frame stops being counted at 65,536 frames, with one line in the log.
TEST_F(SpriteFrameTest, ChainsEndingAtNullOrLoopingElsewhereAreCountedToTheirEnd) {
    const FrameChain open = Chain(3, false);
    const uint32_t actor = MakeActor(8);
    WriteGuestU32(actor + 764, open.frames[0]);
    SetLife(actor, 1.0);  // i = 3 - bias rounds to 3: the last of the three
    ExpectFrame(actor, open, 2, true, "kind 8, open chain");
    const uint32_t world = AllocData(1600);
    const uint32_t animated = MakeActor(1);
    WriteGuestU32(animated + 764, open.frames[0]);
    WriteGuestU32(animated + 504, world);
    SetF(world + 1496, 7.0f);
    SetF(animated + 300, 1.0f);  // 7 mod 3 = 1
    ExpectFrame(animated, open, 1, true, "rate, open chain");

    // T -> A -> B -> A -> ...: frame k (k >= 1) is A for odd k, B for even k.
    const FrameChain loop = Chain(3, false);
    WriteGuestU32(loop.frames[2] + 152, loop.frames[1]);
    WriteGuestU32(actor + 764, loop.frames[0]);
    for (const auto& [f, want] : {std::pair{1.0, size_t{1}}, std::pair{0.5, size_t{2}}}) {
        SetLife(actor, f);
        testing::internal::CaptureStderr();
        ExpectFrame(actor, loop, want, true, "looping chain, f " + std::to_string(f), false);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find("65536"), std::string::npos) << err;
    }
}

// S9 asks the actor's kind and rate again after the tile is drawn, not what S4 found: when
// they no longer call for a detach, the chosen frame stays detached.
TEST_F(SpriteFrameTest, TheRestoreAsksTheActorAgainAfterTheTile) {
    const FrameChain c = Chain(3, true);
    const uint32_t world = AllocData(1600), actor = MakeActor(1);
    WriteGuestU32(actor + 504, world);
    SetF(world + 1496, 7.0f);
    struct Row {
        uint8_t kind, kind_while_drawn;
        float rate, rate_while_drawn;
        size_t chosen;
    };
    // Rate 1.0 at time 7: 7 mod 3 = 1. Kind 8 with f = 0: i = -bias rounds to 0.
    for (const Row& r : {Row{1, 1, 1.0f, kThreshold, 1}, Row{8, 1, 0.0f, 0.0f, 0}, Row{1, 1, 1.0f, 1.0f, 1}}) {
        log.clear();
        ResetActor(actor, r.kind);
        WriteGuestU32(actor + 764, c.frames[0]);
        WriteGuestU32(actor + 504, world);
        SetF(actor + 300, r.rate);
        SetLife(actor, 0.0);
        for (size_t k = 0; k < 3; ++k)
            WriteWords(c.frames[k] + 152, {c.frames[(k + 1) % 3], 0x0C000000u + static_cast<uint32_t>(k)});
        on_call = [&](const Event& e) {
            if (e.what != "tiles.100") return;
            SetB(actor + 756, r.kind_while_drawn);
            SetF(actor + 300, r.rate_while_drawn);
        };
        Draw(MakeRecord(actor));
        const Event* tile = Find("tiles.100");
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(tile->args[0], c.frames[r.chosen]);
        const bool restored = r.kind_while_drawn == 8 || r.rate_while_drawn > kThreshold;
        const std::vector<uint32_t> words =
            restored ? std::vector<uint32_t>{c.frames[(r.chosen + 1) % 3], 0x0C000000u + static_cast<uint32_t>(r.chosen)}
                     : std::vector<uint32_t>{0, 0};
        EXPECT_EQ(ReadWords(c.frames[r.chosen] + 152, 2), words) << int{r.kind} << " " << r.rate;
    }
}

// ---- the model path ----

using ModelTest = ActorDrawFixture;

std::vector<uint32_t> ModelArgs(uint32_t frame, uint32_t drawn, uint32_t base, uint32_t record, uint32_t flags,
                                uint32_t last) {
    return {frame,
            drawn,
            base,
            ReadGuestU32(record + 16),
            ReadGuestU32(base + 540),
            frame + 52,
            ReadGuestU32(record + 272),
            ReadGuestU32(record + 268),
            flags,
            last};
}

TEST_F(ModelTest, TheFalseColourViewsMarkTheModelFlags) {
    for (int32_t mode : {0, 1, 2, 3, 4, 5, 13, -1}) {
        for (bool second : {false, true}) {
            log.clear();
            WriteGuestU32(viewer + 2524, static_cast<uint32_t>(mode));
            const uint32_t actor = MakeActor(2);
            WriteGuestU32(actor + (second ? 780 : 772), 0x00770077);
            SetB(actor + 757, 3);
            WriteGuestU32(actor + 916, 0x48);
            const uint32_t record = MakeRecord(actor);
            Draw(record, 0x4C4C4C4C);
            const uint32_t flags = FlagsOf(actor) | (mode >= 1 && mode <= 4 ? 0x40000000u : 0);
            ASSERT_EQ(Names(Drawing()), (std::vector<std::string>{"model"})) << mode;
            EXPECT_EQ(Drawing()[0].self, renderer);
            EXPECT_EQ(Drawing()[0].args, ModelArgs(frame, actor, actor, record, flags, 0x4C4C4C4C)) << mode;
        }
    }
    log.clear();
    Draw(MakeRecord(MakeActor(2)));
    EXPECT_TRUE(Drawing().empty());
}

// A2: each listed attached actor is looked up; only one whose lookup set the flag and that
// names both indices is placed (its solve bit clear meanwhile, then put back); an index of 46
// or more is logged instead.
TEST_F(ModelTest, TheFirstPassPlacesTheAttachedActorsThatAskForIt) {
    const uint32_t actor = MakeActor(2);
    WriteGuestU32(actor + 772, 0x00770077);
    SetB(actor + 394, 0x01);
    struct Attached {
        uint32_t render_flags, lookup, first, second, solve;
    };
    const Attached spec[] = {
        {0x80000000, 1, 3, 7, 0},  // not listed
        {0x7FFFFFFF, 1, 3, 7, 1},  // placed, solve bit 1 kept
        {0, 1, 5, 45, 0x22},       // placed, solve bit 0 kept clear
        {0, 1, 5, 46, 1},          // logged
        {0, 1, 0, 255, 1},         // no second index
        {0, 1, 255, 9, 1},         // no first index
        {0, 0, 3, 7, 1},           // the lookup left the flag at 0
        {0, 2, 3, 200, 1},         // logged
    };
    std::vector<uint32_t> list;
    for (const Attached& s : spec) {
        const uint32_t a = MakeActor(0);
        WriteGuestU32(a + 392, s.render_flags);
        SetB(a + 408, static_cast<uint8_t>(s.first));
        SetB(a + 409, static_cast<uint8_t>(s.second));
        WriteGuestU32(a + 1288, s.solve);
        lookup_flag[a] = s.lookup;
        if (!list.empty()) WriteGuestU32(list.back() + 532, a);
        list.push_back(a);
    }
    WriteGuestU32(actor + 532, list[0]);
    WriteGuestU32(list.back() + 532, 0);
    SetB(actor + 394, 0xFF);
    const uint32_t record = MakeRecord(actor);
    Draw(record);
    std::vector<std::string> want_names;
    for (size_t k = 1; k < list.size(); ++k) {
        want_names.push_back("lookup");
        if (k == 1 || k == 2) want_names.push_back("solve");
        if (k == 3 || k == 7) want_names.push_back("logf");
    }
    want_names.push_back("model");
    // Drawing() of the second pass: none of them is of kind 2 and none has a second drawable.
    const std::vector<Event> drawn = Drawing();
    EXPECT_EQ(Names(drawn), want_names);
    size_t k = 1;
    for (const Event& e : drawn) {
        if (e.what == "lookup") {
            EXPECT_EQ(e.args[0], list[k]);
            EXPECT_EQ(e.seen, std::vector<uint32_t>{0});  // preset to 0
            ++k;
        }
        if (e.what == "solve") {
            EXPECT_EQ(e.self, list[k - 1]);
            EXPECT_EQ(e.args, std::vector<uint32_t>{actor});
            EXPECT_EQ(e.seen[0] & 1, 0u);
        }
        if (e.what == "logf") {
            EXPECT_EQ(e.args, (std::vector<uint32_t>{kDevice, kFormatAt, spec[k - 1].second}));
        }
    }
    // The solve bit put back as it was; the rest as the solve left it.
    EXPECT_EQ(ReadGuestU32(list[1] + 1288), 0x0F01u);
    EXPECT_EQ(ReadGuestU32(list[2] + 1288), 0x0F22u);
    EXPECT_EQ(ReadGuestU32(list[3] + 1288), 1u);
    ExpectReturnsInside(kDrawInView, kDrawInViewEnd);
}

// A4, A5: an attached actor qualifies by its solve bit or its two indices; one of kind 2 is
// drawn with its own flag word; bit 4 of +1200 toggles under bit 0; the second drawable is
// placed and drawn when the bits say it changed and it and +784 are there; then bit 1 is
// cleared and +1204 copied into +1205.
TEST_F(ModelTest, TheSecondPassDrawsTheAttachedActorsAndTheirSecondDrawables) {
    const uint32_t actor = MakeActor(2), a = MakeActor(2), o = MakeActor(0), record = MakeRecord(actor);
    int row = 0;
    for (uint32_t bits : {0x00u, 0x01u, 0x02u, 0x03u, 0x08u, 0x09u, 0x10u, 0x11u, 0x18u, 0x19u, 0x1Bu, 0xF0Au}) {
        for (int same = 0; same < 2; ++same) {
            for (int present = 0; present < 4; ++present) {
                for (uint8_t kind : {uint8_t{2}, uint8_t{5}}) {
                    log.clear();
                    ResetActor(actor, 2);
                    WriteGuestU32(actor + 772, 0x00770077);
                    SetB(actor + 394, 0x01);
                    ResetActor(a, kind);
                    ResetActor(o, 0);
                    SetB(a + 757, 4);
                    SetB(o + 757, 5);
                    WriteGuestU32(o + 916, 0x49);
                    WriteGuestU32(actor + 532, a);
                    SetB(a + 408, 255);
                    SetB(a + 409, 255);
                    WriteGuestU32(a + 1288, 1);  // qualifies by the solve bit
                    WriteGuestU32(a + 1200, bits);
                    SetB(a + 1204, 0x21);
                    SetB(a + 1205, same ? 0x21 : 0x12);
                    WriteGuestU32(a + 1220, (present & 1) ? o : 0);
                    WriteGuestU32(a + 784, (present & 2) ? 0x00780078u : 0);
                    ResetRecord(record, actor);
                    Draw(record);

                    const uint32_t toggled = (bits & 1) ? bits ^ 0x10 : bits;
                    const bool changed = ((toggled & 1) && (toggled & 0x18) != 0x08) || (!(toggled & 2) && !same);
                    const bool second = changed && present == 3;
                    // The first pass looks it up (its flag stays 0: not placed).
                    std::vector<std::string> want = {"lookup", "model"};
                    if (kind == 2) want.push_back("model");
                    if (second) want.insert(want.end(), {"solve", "model"});
                    const std::vector<Event> drawn = Drawing();
                    ASSERT_EQ(Names(drawn), want) << row << " bits " << std::hex << bits;
                    EXPECT_EQ(drawn[1].args, ModelArgs(frame, actor, actor, record, FlagsOf(actor), 0x4C4C4C4C));
                    if (kind == 2) EXPECT_EQ(drawn[2].args, ModelArgs(frame, a, actor, record, FlagsOf(a), 0));
                    if (second) {
                        EXPECT_EQ(drawn[want.size() - 2].self, o);
                        EXPECT_EQ(drawn[want.size() - 2].args, std::vector<uint32_t>{a});
                        EXPECT_EQ(drawn.back().args, ModelArgs(frame, o, actor, record, FlagsOf(o), 0));
                    }
                    EXPECT_EQ(ReadGuestU32(a + 1200), toggled & ~2u) << row;
                    EXPECT_EQ(ReadGuestU8(a + 1205), 0x21) << row;
                    ++row;
                }
            }
        }
    }
    // Not listed (bit 31), or neither the solve bit nor both indices: passed over.
    for (const auto& [render_flags, solve, first] :
         {std::tuple{0x80000000u, 1u, 3u}, std::tuple{0u, 0u, 255u}, std::tuple{0u, 2u, 3u}}) {
        log.clear();
        ResetActor(actor, 2);
        ResetActor(a, 2);
        WriteGuestU32(actor + 772, 0x00770077);
        SetB(actor + 394, 0x01);
        WriteGuestU32(actor + 532, a);
        WriteGuestU32(a + 392, render_flags);
        WriteGuestU32(a + 1288, solve);
        SetB(a + 408, static_cast<uint8_t>(first));
        SetB(a + 409, 255);
        WriteGuestU32(a + 1200, 0x01);
        Draw(ResetRecord(record, actor));
        std::vector<std::string> want;
        if (render_flags == 0) want.push_back("lookup");
        want.push_back("model");
        EXPECT_EQ(Names(Drawing()), want);
        EXPECT_EQ(ReadGuestU32(a + 1200), 0x01u);
    }
}

// A6: the event named at 0x44872c found on the event object and sent through its slot 16
// with a zero parameter word, the function 0 when the lookup fails.
TEST_F(ModelTest, TheEventObjectGetsTheNamedEvent) {
    for (uint32_t function : {0x0F0F1234u, 0u}) {
        log.clear();
        found_function = function;
        const uint32_t actor = MakeActor(2), events = MakeObject("event", {{16, 3}});
        WriteGuestU32(actor + 772, 0x00770077);
        WriteGuestU32(actor + 1724, events);
        Draw(MakeRecord(actor));
        const std::vector<Event> drawn = Drawing();
        ASSERT_EQ(Names(drawn), (std::vector<std::string>{"model", "find_function", "event.16"}));
        EXPECT_EQ(drawn[1].self, events);
        EXPECT_EQ(drawn[1].args, (std::vector<uint32_t>{kEventName, 0}));
        EXPECT_EQ(drawn[2].self, events);
        EXPECT_EQ(drawn[2].args[0], function);
        EXPECT_EQ(drawn[2].args[2], 0u);
        EXPECT_EQ(drawn[2].seen, std::vector<uint32_t>{0});
    }
}

// ---- the item sources ----

using ItemsTest = ActorDrawFixture;

TEST_F(ItemsTest, ItemSpritesAreSizedByTheLargerSideOfTheirTexture) {
    const uint32_t actor = MakeActor(9);
    WriteGuestU32(actor + 764, MakeTexture(1, 1));
    SetB(actor + 757, 2);
    struct Item {
        int32_t width, height;
        float factor, scale;
    };
    std::vector<Item> spec = {{64, 32, 1.25f, 0.75f}, {16, 128, 0.3f, 1.7f}, {40, 40, 2.5f, 0.2f}, {-8, -20, 1.5f, 3.0f}};
    // Sizes whose product lies within half an f32 step of an f32 (the x87 keeps it whole
    // until the push): a rounding of the side times the factor shows.
    SeparatingInputs in(0x165E30u);
    for (int k = 0; k < 12; ++k) {
        const float target = in.Ordinary(-1, 6);
        const bool below = in.Coin();
        const auto [factor, scale] = in.ProductNear(target, below);
        const int32_t side = 1 + in.Index(3) * 7;
        spec.push_back({side, in.Coin() ? side : side - 1, factor, scale});
    }
    std::vector<uint32_t> list, textures;
    for (const Item& s : spec) {
        const uint32_t x = MakeActor(1), t = MakeTexture(s.width, s.height);
        WriteGuestU32(x + 764, t);
        SetF(x + 824, s.factor);
        WriteWords(x + 620, {0x62000000 | (x & 0xFFFF), 0x62400000 | (x & 0xFFFF), 0x62800000 | (x & 0xFFFF)});
        projection_scale[x] = s.scale;
        list.push_back(x);
        textures.push_back(t);
    }
    const uint32_t p = MakeItemSource(list);
    WriteGuestU32(actor + 1076, p);
    const uint32_t record = MakeRecord(actor);
    Draw(record);

    std::vector<std::string> want = {"items.88", "render.284", "render.328", "items.100"};
    for (size_t k = 0; k < list.size(); ++k)
        want.insert(want.end(), {"items.104", "items.108", "renderer.128", "render.332", "items.100"});
    want.insert(want.end(), {"items.104", "render.336", "items.92"});
    const std::vector<Event> drawn = Drawing();
    ASSERT_EQ(Names(drawn), want);
    EXPECT_EQ(drawn[0].args, std::vector<uint32_t>{frame});
    EXPECT_EQ(drawn[1].args, std::vector<uint32_t>{frame});
    EXPECT_EQ(drawn[2].args, std::vector<uint32_t>{0x40404040});
    EXPECT_EQ(drawn[3].seen, std::vector<uint32_t>{0});  // +44 cleared before the start
    for (size_t k = 0; k < list.size(); ++k) {
        const Event& projection = drawn[4 + 5 * k + 2];
        EXPECT_EQ(projection.self, renderer);
        EXPECT_EQ(projection.args[0], frame);
        EXPECT_EQ(projection.args[1], list[k] + 620);
        const float size = models::ModelActorDrawInViewItemSpriteSize(list[k], projection_scale[list[k]]);
        EXPECT_EQ(drawn[4 + 5 * k + 3].args, (std::vector<uint32_t>{ReadGuestU32(list[k] + 620),
                                                                     ReadGuestU32(list[k] + 624),
                                                                     ReadGuestU32(list[k] + 628), W(size),
                                                                     textures[k]}))
            << k;
    }
    EXPECT_EQ(drawn[drawn.size() - 2].args, (std::vector<uint32_t>{frame, FlagsOf(actor)}));
    for (const Event& e : drawn) {
        if (e.what.rfind("items", 0) == 0) EXPECT_EQ(e.self, p);
        if (e.what.rfind("render.", 0) == 0) EXPECT_EQ(e.self, render);
    }
    ExpectReturnsInside(kDrawInView, kDrawInViewEnd);
}

TEST_F(ItemsTest, ItemModelsAreDrawnAsTheirOwnModels) {
    const uint32_t actor = MakeActor(10);
    WriteGuestU32(actor + 772, 0x00770077);
    std::vector<uint32_t> list;
    for (uint8_t style : {uint8_t{2}, uint8_t{4}, uint8_t{5}}) {
        const uint32_t x = MakeActor(2);
        SetB(x + 757, style);
        list.push_back(x);
    }
    const uint32_t p = MakeItemSource(list);
    WriteGuestU32(actor + 1076, p);
    const uint32_t record = MakeRecord(actor);
    Draw(record);
    std::vector<std::string> want = {"items.88", "render.284", "render.328", "items.96"};
    for (size_t k = 0; k < list.size(); ++k) want.insert(want.end(), {"items.104", "items.108", "model", "items.100"});
    want.insert(want.end(), {"items.104", "items.92"});
    const std::vector<Event> drawn = Drawing();
    ASSERT_EQ(Names(drawn), want);
    EXPECT_EQ(drawn[2].args, std::vector<uint32_t>{0x40404040});
    for (size_t k = 0; k < list.size(); ++k) {
        std::vector<uint32_t> args = ModelArgs(frame, list[k], list[k], record, FlagsOf(list[k]), 0);
        args[4] = ReadGuestU32(actor + 540);  // the base actor's word
        EXPECT_EQ(drawn[4 + 4 * k + 2].args, args) << k;
    }
    EXPECT_EQ(ReadGuestU32(p + 44), 0x44444444u);
}

// The item source is expected at +1076; without one neither way draws anything.
TEST_F(ItemsTest, AMissingItemSourceDrawsNothing) {
    for (uint8_t kind : {uint8_t{9}, uint8_t{10}}) {
        log.clear();
        const uint32_t actor = MakeActor(kind);
        WriteWords(actor + 764, {MakeTexture(4, 4), 0, 0x00770077});
        testing::internal::CaptureStderr();
        Draw(MakeRecord(actor));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(Drawing().empty()) << int{kind};
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

// ---- the mesh and the particle emitter ----

using MeshKindTest = ActorDrawFixture;

TEST_F(MeshKindTest, TheMeshIsDrawnAsTheDecisionTableSays) {
    for (uint32_t edit : {0u, 1u})
        for (uint32_t v : {0u, 0x8000u, 0x10000u, 0x18000u, 0xFFFE7FFFu})
            for (uint32_t map : {0u, 1u})
                for (uint32_t cl : {0u, 1u}) {
                    log.clear();
                    WriteWords(kSwitchAt, {edit});
                    WriteGuestU32(viewer + 2520, v);
                    map_view = map;
                    of_class = cl;
                    const uint32_t actor = MakeActor(11);
                    WriteGuestU32(actor + 776, 0x00760076);
                    SetB(actor + 757, 5);
                    const uint32_t record = MakeRecord(actor);
                    Draw(record);
                    // The Part's steps 1 and 2 in their order.
                    bool draw;
                    if (edit == 0) draw = true;
                    else if ((v & 0x10000) && map && !cl) draw = true;
                    else if (map) draw = false;
                    else if (!(v & 0x10000)) draw = false;
                    else if ((v & 0x8000) && cl) draw = false;
                    else draw = true;
                    const Event* mesh = Find("mesh");
                    ASSERT_EQ(mesh != nullptr, draw) << edit << " " << std::hex << v << " " << map << cl;
                    const Event* is_a = Find("class_is_a");
                    ASSERT_NE(is_a, nullptr);
                    EXPECT_EQ(is_a->self, actor);
                    EXPECT_EQ(is_a->args, std::vector<uint32_t>{kClass1172});
                    EXPECT_EQ(Find("map_view")->self, owner);
                    if (mesh) {
                        EXPECT_EQ(mesh->self, renderer);
                        std::vector<uint32_t> args = ModelArgs(frame, actor, actor, record, FlagsOf(actor), 0);
                        args.pop_back();
                        EXPECT_EQ(mesh->args, args);
                    }
                }
}

TEST_F(MeshKindTest, KindThirteenIsASpriteUnderTheSwitchElseTheEmitterOutsideTheMapViews) {
    struct Row {
        uint32_t edit;
        bool texture;
        uint32_t map;
        const char* way;
    };
    for (const Row& r : {Row{1, true, 1, "tiles.100"}, Row{1, false, 0, "emitter"}, Row{0, true, 0, "emitter"},
                         Row{0, true, 1, nullptr}, Row{1, false, 1, nullptr}}) {
        log.clear();
        WriteWords(kSwitchAt, {r.edit});
        map_view = r.map;
        const uint32_t actor = MakeActor(13);
        WriteGuestU32(actor + 764, r.texture ? MakeTexture(4, 4) : 0);
        Draw(MakeRecord(actor));
        const std::vector<Event> drawn = Drawing();
        if (r.way == nullptr) {
            EXPECT_EQ(Names(drawn), std::vector<std::string>{"map_view"});
            continue;
        }
        ASSERT_FALSE(drawn.empty());
        EXPECT_EQ(drawn.back().what, r.way);
        if (std::string(r.way) == "emitter") {
            EXPECT_EQ(drawn.back().self, renderer);
            EXPECT_EQ(drawn.back().args, (std::vector<uint32_t>{frame, actor}));
        }
    }
}

// ---- the value-stack notices ----

using NoticesTest = ActorDrawFixture;

TEST_F(NoticesTest, TwelveIsPushedAndPoppedAroundTheDrawingWhenTheOwnerAsks) {
    const uint32_t actor = MakeActor(2);
    WriteGuestU32(actor + 772, 0x00770077);
    Draw(MakeRecord(actor));
    ASSERT_EQ(Names(log), (std::vector<std::string>{"render.184", "model", "remove4", "render.188"}));
    EXPECT_EQ(log[0].self, render);
    EXPECT_EQ(log[0].args[1], 12u);
    EXPECT_EQ(log[0].seen, (std::vector<uint32_t>{kValueTextAt, 12}));
    EXPECT_EQ(log[3].args, (std::vector<uint32_t>{12, 0}));  // the value and the item word 0
    EXPECT_EQ(ReadGuestU32(owner + 240), 0u);

    log.clear();
    WriteGuestU32(owner + 216, 0);
    Draw(MakeRecord(actor));
    EXPECT_EQ(Names(log), std::vector<std::string>{"model"});

    // The second test reads the word again.
    log.clear();
    WriteGuestU32(owner + 216, 1);
    on_call = [this](const Event& e) {
        if (e.what == "model") WriteGuestU32(owner + 216, 0);
    };
    Draw(MakeRecord(actor));
    EXPECT_EQ(Names(log), (std::vector<std::string>{"render.184", "model"}));
}

// ---- the single-actor draw ----

using DrawOneTest = ActorDrawFixture;

TEST_F(DrawOneTest, TheTemporaryRecordCarriesTheActorAndItsWords) {
    const uint32_t table = AllocData(64);
    for (uint32_t k = 0; k < 16; ++k) WriteGuestU32(table + 4 * k, 0x7AB00000 + k);
    // The model drawer's caller is the actor routine: its ebp + 12 is the record, its saved
    // ebp the single-actor routine's frame.
    std::vector<uint32_t> record;
    Fake(kModelDraw, [&](GuestContext* c) {
        record = ReadWords(ReadGuestU32(c->ebp + 12), 70);
        Event e = Take(c, "model", 10);
        e.seen = {ReadGuestU32(ReadGuestU32(c->ebp) - 4), ReadGuestU32(ReadGuestU32(c->ebp) - 8),
                  ReadGuestU32(c->ebp + 4)};
        log.push_back(e);
        c->esp += 44;
    });
    struct Row {
        uint32_t table, leaf, want272;
    };
    for (const Row& r : {Row{table, 5, 0x7AB00005}, Row{table, 0xFFFFFFFF, 0}, Row{0, 5, 0}, Row{table, 0, 0x7AB00000}}) {
        log.clear();
        WriteWords(kLeafTableAt, {r.table});
        const uint32_t actor = MakeActor(2);
        WriteGuestU32(actor + 772, 0x00770077);
        WriteGuestU32(actor + 544, r.leaf);
        CallThiscall(kDrawOne, renderer, {frame, actor, 0xA000000A, 0xB000000B});
        ASSERT_EQ(Names(Drawing()), std::vector<std::string>{"model"});
        const Event model = Drawing()[0];
        ASSERT_EQ(record.size(), 70u);
        EXPECT_EQ(record[0], kRecordType);
        EXPECT_EQ(record[4], 0u);
        EXPECT_EQ(record[58], actor);
        EXPECT_EQ(record[67], 0u);
        EXPECT_EQ(record[68], r.want272);
        EXPECT_EQ(record[69], 0xA000000Au);
        // The rest as the stack held it: the fill of the call's fresh frames.
        for (size_t k : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{6}, size_t{40}, size_t{63}, size_t{65}})
            EXPECT_EQ(record[k] & ~0x003F3F3Eu, 0x7D808081u) << std::hex << record[k] << " at " << std::dec << k;
        EXPECT_EQ(model.args, (std::vector<uint32_t>{frame, actor, actor, 0, ReadGuestU32(actor + 540), frame + 52,
                                                      r.want272, 0, FlagsOf(actor), 0xB000000B}));
        // The outer routine's guard while the drawing runs, and the drawing's return into it.
        ASSERT_EQ(model.seen.size(), 3u);
        EXPECT_EQ(model.seen[0], 0u);
        EXPECT_EQ(model.seen[1], kDrawOneStub);
        EXPECT_TRUE(model.seen[2] > kDrawOne && model.seen[2] < kDrawOneEnd) << std::hex << model.seen[2];
        EXPECT_TRUE(model.ret > kDrawInView && model.ret < kDrawInViewEnd);
    }
}

// Kind 1 is prepared first (the preparation's model: a sprite without a texture fails, one
// with a texture projected by the recording renderer at (11.5, 12.5) succeeds): a failed
// preparation returns 0 and draws nothing; other kinds are not prepared.
TEST_F(DrawOneTest, OnlyKindOneIsPreparedAndAFailedPreparationDrawsNothing) {
    const uint32_t texture = MakeTexture(6, 6);
    for (uint32_t result : {0u, 1u}) {
        log.clear();
        const uint32_t actor = MakeActor(1);
        WriteGuestU32(actor + 764, result != 0 ? texture : 0);
        SetF(actor + 824, 0.8125f);
        projection_scale[actor] = 1.625f;
        const uint32_t eax = CallThiscall(kDrawOne, renderer, {frame, actor, 0xA000000A, 0xB000000B});
        const std::vector<Event> drawn = Drawing();
        ASSERT_FALSE(drawn.empty());
        EXPECT_EQ(drawn[0].what, "prepare");
        EXPECT_EQ(drawn[0].args, std::vector<uint32_t>{frame});
        EXPECT_EQ(drawn[0].handler, kDrawOneStub);
        EXPECT_EQ(drawn[0].state, 0u);
        EXPECT_TRUE(drawn[0].ret > kDrawOne && drawn[0].ret < kDrawOneEnd);
        // The record as prepare found it.
        EXPECT_EQ(drawn[0].seen[0], kRecordType);
        EXPECT_EQ(drawn[0].seen[58], actor);
        EXPECT_EQ(drawn[0].seen[69], 0xA000000Au);
        if (result == 0) {
            EXPECT_EQ(eax, 0u);
            EXPECT_EQ(drawn.size(), 1u);
            EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](const Event& e) { return e.what == "render.184"; }));
            continue;
        }
        // Drawn from the prepared record: its position, size factor and depth (the location 0
        // less the origin (-1, -0.75, -0.5), along the axis (1.25, 1.5, 1.75): 3.25).
        const Event* tile = Find("tiles.100");
        ASSERT_NE(tile, nullptr);
        const double w = 6.0 * 1.625 * 0.8125;
        EXPECT_EQ(tile->args[3], W(static_cast<float>(w)));
        EXPECT_EQ(tile->args[1], W(static_cast<float>(11.5 - w * kHalf)));
        EXPECT_EQ(tile->args[2], W(static_cast<float>(12.5 - w * kHalf)));
        EXPECT_EQ(tile->args[5], 0u);
        EXPECT_EQ(tile->args[6], W(3.25f));
    }
    for (uint8_t kind : {uint8_t{0}, uint8_t{2}, uint8_t{8}, uint8_t{9}, uint8_t{13}}) {
        log.clear();
        const uint32_t actor = MakeActor(kind);
        CallThiscall(kDrawOne, renderer, {frame, actor, 0, 0});
        EXPECT_EQ(Find("prepare"), nullptr) << int{kind};
    }
}

}  // namespace TW_TEST_FILE_ID
