// The emitter's own quad against the model of its description, bit for bit, on random
// emitters and views (facing and flat, with and without spin, offset turned or not) and on
// the separating inputs (half sizes and offsets whose sums lie by an f32 boundary, axes
// near 2^53 beside small components), with every word of the emitter, its buffers, the
// quad's storage and the view checked; the calls it makes, their order and arguments; the
// blend settings read through the game's table, the stray entry that stops the program, and
// the missing buffer, texture and clock record; its guard.
#include "particles_fixture.h"
#include "particles_model.h"
#include "support/separating_inputs.h"

namespace TW_TEST_FILE_ID {
using namespace particles_fixture;

constexpr uint32_t kQuadEnd = 0x155cd6;   // the guard's handler entries follow the routine

struct EmitterQuadTest : ParticlesFixture {
    std::mt19937 rng{0x155790};
    float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }

    void SetUp() override {
        ParticlesFixture::SetUp();
        WriteWord(1112, quad_texture);
        WriteF(1116, 2.75f);
        WriteF(1120, 1.625f);
        Store3(actor + 1128, {0.5f, -0.25f, 1.75f});
        WriteByte(1144, 3);
        WriteWord(1344, 0);
        WriteF(1348, 0.37f);
        WriteGuestU32(clock_record + 1496, Bits(5.3125f));
    }
    void RunQuad() {
        seen.clear();
        FillStack();
        ctx.ecx = actor;
        CallCdecl(kQuadRoutine, {view});
    }
    struct Vertex {
        V3 position;
        uint32_t colour, u, v;
        bool operator==(const Vertex&) const = default;
    };
    std::array<Vertex, 4> ReadQuad() const {
        std::array<Vertex, 4> out;
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t at = quad_storage + 44 * k;
            out[k] = {Load3(at), RU(at + 24), RU(at + 28), RU(at + 32)};
        }
        return out;
    }
    // The callees as the model sees them: the texture fakes' fill word, the rotated copy's
    // frame; the draw's arguments kept.
    models::EmitterQuadCallees Callees() {
        models::EmitterQuadCallees c;
        c.virtual_call = [this](models::ModelMemory& m, uint32_t object, uint32_t slot,
                                const std::vector<uint32_t>& args) -> uint32_t {
            model_calls.push_back({object, slot, args});
            if (slot == 88 && object != render) m.W32(args[0], 0x1F0F0000 | (object & 0xFFFF));
            return 0;
        };
        c.coords48_rotated_copy = [](models::ModelMemory& m, uint32_t source, uint32_t result, uint32_t rotator) {
            for (uint32_t k = 0; k < 12; ++k) m.WF32(result + 4 * k, TurnedFrameWord(m.F32(source + 4 * k), k, rotator));
        };
        return c;
    }
    struct ModelVirtual {
        uint32_t object, slot;
        std::vector<uint32_t> args;
    };
    std::vector<ModelVirtual> model_calls;
    // One quad against the model: every word of the emitter, the buffers, the storage and
    // the view; the draw's arguments but the texture list's address.
    void RunAndCompare() {
        model_calls.clear();
        const uint32_t argument = kStackTop - 4;
        const GuestSnapshot before =
            SnapshotGuest({{actor, 2048}, {quad_storage, 44 * 4 + 16}, {quad_vertices, 64}, {quad_indices, 64},
                           {view, 256}, {viewport, 256}, {clock_record + 1492, 8}, {0x2c521c, 0x10000}});
        WriteGuestU32(argument, view);
        const ModelledCall want = models::ModelEmitterDrawQuad(actor, view, argument, Callees());
        RunQuad();
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.writes));
        const std::vector<Seen> draws = Calls("draw");
        std::vector<const ModelVirtual*> model_draws;
        for (const ModelVirtual& v : model_calls)
            if (v.slot == 392) model_draws.push_back(&v);
        ASSERT_EQ(draws.size(), model_draws.size());
        for (size_t i = 0; i < draws.size(); ++i) {
            std::vector<uint32_t> got = draws[i].args, modelled = model_draws[i]->args;
            got[1] = modelled[1] = 0;   // the list lies in the frame
            EXPECT_EQ(got, modelled);
        }
    }
    void RandomQuad() {
        WriteByte(1088, (rng() & 1) ? 0x10 | (rng() & 0xEF) : rng() & 0xEF);
        WriteWord(1344, rng() & 0xFF);
        WriteF(1116, (rng() % 8 == 0) ? 0.0f : Uniform(-4, 4));
        WriteF(1120, (rng() % 8 == 0) ? 0.0f : Uniform(-4, 4));
        WriteF(1348, Uniform(-3, 3));
        WriteGuestU32(clock_record + 1496, Bits(Uniform(-50, 50)));
        Store3(actor + 1128, {Uniform(-2, 2), Uniform(-2, 2), Uniform(-2, 2)});
        WriteWords(actor + 632, {static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng())});
        const V3 origin{Uniform(-9, 9), Uniform(-9, 9), Uniform(-9, 9)};
        const V3 x{Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)};
        const V3 y{Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)};
        const V3 z{Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)};
        SetViewFrame(origin, x, y, z);
    }
};

TEST_F(EmitterQuadTest, RandomQuadsMatchTheDescription) {
    for (int n = 0; n < 2000; ++n) {
        SCOPED_TRACE(testing::Message() << "quad " << n);
        RandomQuad();
        RunAndCompare();
        ASSERT_EQ(Calls("draw").size(), 1u);
        if (HasFailure()) break;
    }
}

// Half sizes whose products with the view's axes, and offsets whose sums with the location,
// lie within half an f32 unit of a boundary; axes with components near 2^53.
TEST_F(EmitterQuadTest, SeparatingInputsMatchTheModel) {
    SeparatingInputs in(0x155791);
    SCOPED_TRACE(testing::Message() << "seed " << in.seed);
    for (int n = 0; n < 1000; ++n) {
        SCOPED_TRACE(testing::Message() << "quad " << n);
        RandomQuad();
        const float boundary = in.Ordinary();
        const bool below = in.Coin();
        const auto [half, axis] = in.ProductNear(boundary, below);
        WriteF(1116, half);
        V3 x = Load3(view + 64);
        x[in.Index(3)] = axis;
        Store3(view + 64, x);
        const int k = in.Index(3);
        const float sum = in.Ordinary();
        const bool sum_below = in.Coin();
        const auto [offset, location] = in.SumNear(sum, sum_below);
        WriteF(1128 + 4 * k, offset);
        WriteF(620 + 4 * k, location);
        if (n % 4 == 0) {
            const std::array<float, 3> big = in.LargeBesideSmall();
            Store3(view + 76, {big[0], big[1], big[2]});
        }
        RunAndCompare();
        if (HasFailure()) break;
    }
}

// The calls of one quad, in order, with their arguments; the words of the quad's vertices it
// does not write keep their contents.
TEST_F(EmitterQuadTest, CallsInOrder) {
    WriteWord(1344, 0x09);   // spin and the turned offset
    const std::vector<uint32_t> before = ReadWords(quad_storage, 44);
    RunQuad();
    EXPECT_EQ(Order(), (std::vector<std::string>{"turn", "turn", "turned frame", "direction", "quad texture update",
                                                 "quad texture fill", "bind vertices", "bind indices", "draw",
                                                 "quad texture release"}));
    uint32_t previous = 0x155790;
    for (const Seen& s : seen) {
        EXPECT_GT(s.ret, previous) << s.what;
        EXPECT_LT(s.ret, kQuadEnd) << s.what;
        previous = s.ret;
    }
    const std::vector<Seen> turns = Calls("turn");
    EXPECT_NE(turns[0].self, turns[1].self);   // U first, then R, both about N
    EXPECT_EQ(turns[0].args[1], turns[1].args[1]);
    EXPECT_EQ(turns[0].args[2], turns[1].args[2]);
    const Seen frame = Calls("turned frame")[0], direction = Calls("direction")[0];
    EXPECT_EQ(frame.self, kIdentityFrame);
    EXPECT_EQ(frame.args[1], actor + 632);
    EXPECT_EQ(direction.self, actor + 1128);
    EXPECT_EQ(direction.args[1], frame.args[0]);
    const Seen update = Calls("quad texture update")[0], fill = Calls("quad texture fill")[0];
    EXPECT_EQ(update.self, quad_texture);
    EXPECT_EQ(update.args, (std::vector<uint32_t>{0x0C0FFEE1, 0x0C0FFEE2}));
    const uint32_t info = fill.args[0];
    EXPECT_EQ(fill.args, (std::vector<uint32_t>{info, 0x0C0FFEE1, 0x0C0FFEE2, 0xFFFFFFFF, render}));
    EXPECT_GT(info, kStackTop - 0x1000);   // the draw information lies in the routine's frame
    EXPECT_LT(info + 152, kStackTop - 8);
    EXPECT_EQ(Calls("bind vertices")[0].args, (std::vector<uint32_t>{quad_vertices}));
    EXPECT_EQ(Calls("bind indices")[0].args, (std::vector<uint32_t>{quad_indices}));
    const Seen draw = Calls("draw")[0];
    EXPECT_EQ(draw.self, render);
    EXPECT_EQ(draw.args, (std::vector<uint32_t>{0, draw.args[1], 64, 0, 3, 0, 2, 8, 2, 8}));
    EXPECT_EQ(draw.words, (std::vector<uint32_t>{info, 0, 0, 0}));
    EXPECT_EQ(Calls("quad texture release")[0].args, (std::vector<uint32_t>{info}));
    const std::vector<uint32_t> after = ReadWords(quad_storage, 44);
    for (uint32_t w = 0; w < 44; ++w) {
        const uint32_t in_vertex = (w % 11) * 4;
        if (in_vertex >= 12 && in_vertex < 24) EXPECT_EQ(after[w], before[w]) << w;
        if (in_vertex >= 36) EXPECT_EQ(after[w], before[w]) << w;
    }
}

// A quad of size zero is still drawn; a flat quad without spin lies along the world axes, one
// with spin turns about the world z axis.
TEST_F(EmitterQuadTest, ZeroSizeAndFlatQuads) {
    WriteF(1116, 0.0f);
    WriteF(1120, 0.0f);
    RunAndCompare();
    EXPECT_EQ(Calls("draw").size(), 1u);

    WriteF(1116, 2.75f);
    WriteF(1120, 1.625f);
    WriteByte(1088, 0x10);
    RunAndCompare();
    const V3 o = Load3(actor + 1128), location = Load3(actor + 620);
    const double c[3] = {double(o[0]) + location[0], double(o[1]) + location[1], double(o[2]) + location[2]};
    EXPECT_EQ(ReadQuad()[0].position, (V3{F32(c[0] - 1.625f), F32(c[1] - 2.75f), F32(c[2])}));

    WriteWord(1344, 0x08);
    RunAndCompare();
    const std::vector<Seen> turns = Calls("turn");
    ASSERT_EQ(turns.size(), 2u);
    for (const Seen& t : turns) EXPECT_EQ(std::vector<uint32_t>(t.words.begin() + 3, t.words.end()),
                                          (std::vector<uint32_t>{0, 0, Bits(1.0f)}));   // about the world z axis
}

// The spin angle: the fractional part of clock x rate, zero or negative for a negative
// product, scaled by the image's double and truncated.
TEST_F(EmitterQuadTest, SpinAngleFromTheFractionalPart) {
    WriteWord(1344, 0x08);
    struct Row {
        float clock, rate;
        uint32_t angle;
    };
    // The angles worked out by hand with the fixture's scale 65529.75 (each product exact).
    const Row rows[] = {
        {5.3125f, 0.5f, 43003},         // 0.65625 x D = 43003.898...
        {-5.5f, 0.5f, 0xFFFF4005},      // -0.75 x D = -49147.31...: -49147 as a 32-bit word
        {-4.0f, 0.5f, 0},               // a whole negative product: fraction 0
        {3.0f, -0.125f, 0xFFFFA003},    // -0.375 x D = -24573.65...: -24573
    };
    for (const Row& row : rows) {
        WriteGuestU32(clock_record + 1496, Bits(row.clock));
        WriteF(1348, row.rate);
        RunAndCompare();
        const std::vector<Seen> turns = Calls("turn");
        ASSERT_EQ(turns.size(), 2u);
        EXPECT_EQ(turns[0].args[1], row.angle) << row.clock;
        EXPECT_EQ(turns[1].args[1], row.angle) << row.clock;
    }
}

// Neither the phase P nor the centre C is stored: each is used at x87 precision. Rounded to
// f32, the first row's P (81.9999979...) would be 82 with the fraction 0, and each component of
// the second row's centre would move its corner by a bit.
TEST_F(EmitterQuadTest, PhaseAndCentreAtX87Precision) {
    struct Row {
        const char* name;
        uint32_t flat, spin, clock, rate;
        V3 offset, location;
        float second;
    };
    const V3 offset{0.5f, -0.25f, 1.75f}, location{12.5f, -7.25f, 3.125f};
    const Row rows[] = {
        {"a product just below a whole number", 0, 0x08, 0x423a346b, 0x3fe178e3, offset, location, 1.625f},
        {"a centre between two floats", 0x10, 0, Bits(5.3125f), Bits(0.37f),
         {-0.734497786f, 0.689114332f, 0.262469769f}, {-14.7717085f, 8.90158653f, 19.0939255f}, -2.52864933f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteByte(1088, row.flat);
        WriteWord(1344, row.spin);
        WriteGuestU32(clock_record + 1496, row.clock);
        WriteWord(1348, row.rate);
        Store3(actor + 1128, row.offset);
        Store3(actor + 620, row.location);
        WriteF(1120, row.second);
        RunAndCompare();
        if (row.spin != 0) {
            const double p = double(FromBits(row.clock)) * FromBits(row.rate);
            const uint32_t angle = static_cast<uint32_t>(TruncInt((p - TruncInt(p)) * kQuadSpinScale));
            EXPECT_EQ(angle, 65529u);
            ASSERT_EQ(Calls("turn").size(), 2u);
            EXPECT_EQ(Calls("turn")[0].args[1], angle);
        } else {
            double c[3];
            for (int k = 0; k < 3; ++k) c[k] = double(row.offset[k]) + row.location[k];
            EXPECT_EQ(ReadQuad()[0].position, (V3{F32(c[0] - row.second), F32(c[1] - 2.75f), F32(c[2])}));
        }
    }
}

// The blend setting through the game's table: each selector names the case body the table
// holds (here in another order than the bodies lie), 5 and above use (0, 1, 0).
TEST_F(EmitterQuadTest, BlendSettingsThroughTheTable) {
    const std::array<std::array<uint32_t, 3>, 5> bodies = {{{1, 0, 0}, {4, 5, 0}, {1, 5, 0}, {8, 2, 8}, {1, 3, 0}}};
    const uint32_t order[5] = {4, 2, 0, 3, 1};
    WriteWords(kQuadBlendTable, {kQuadCases[4], kQuadCases[2], kQuadCases[0], kQuadCases[3], kQuadCases[1]});
    for (uint32_t selector = 0; selector < 8; ++selector) {
        WriteByte(1144, selector == 7 ? 0xFF : selector);
        RunQuad();
        const Seen draw = Calls("draw")[0];
        const std::array<uint32_t, 3> got = {draw.args[7], draw.args[8], draw.args[9]};
        const std::array<uint32_t, 3> want = selector < 5 ? bodies[order[selector]] : std::array<uint32_t, 3>{0, 1, 0};
        EXPECT_EQ(got, want) << selector;
    }
}

TEST_F(EmitterQuadTest, AStrayTableEntryStopsTheProgram) {
    WriteWords(kQuadBlendTable + 8, {0x155c60});
    WriteByte(1144, 2);
    EXPECT_DEATH(RunQuad(), "jump table at 00155C53 went to unknown target 00155C60");
}

// With a stand-in texture at +156, slot 124 is still called on the texture itself and slots
// 88 and 92 on the stand-in.
TEST_F(EmitterQuadTest, AStandInTextureIsFilledAndReleased) {
    WriteGuestU32(quad_texture + 156, stand_in);
    RunQuad();
    EXPECT_EQ(Order(), (std::vector<std::string>{"quad texture update", "stand-in fill", "bind vertices",
                                                 "bind indices", "draw", "stand-in release"}));
    EXPECT_EQ(Calls("stand-in fill")[0].self, stand_in);
    EXPECT_EQ(Calls("stand-in release")[0].self, stand_in);
}

// Without a vertex buffer or a texture nothing happens; without an index buffer or (while
// spinning) a clock record the quad is drawn without writing through 0.
TEST_F(EmitterQuadTest, MissingObjects) {
    for (uint32_t field : {1892u, 1112u}) {
        SCOPED_TRACE(field);
        const uint32_t kept = RU(actor + field);
        WriteWord(field, 0);
        const std::vector<uint32_t> before = ReadWords(quad_storage, 44);
        const uint32_t count = RU(quad_vertices + 40), index_count = RU(quad_indices + 40);
        RunQuad();
        EXPECT_TRUE(seen.empty());
        EXPECT_EQ(ReadWords(quad_storage, 44), before);
        EXPECT_EQ(RU(quad_vertices + 40), count);
        EXPECT_EQ(RU(quad_indices + 40), index_count);
        WriteWord(field, kept);
    }
    WriteWord(1896, 0);
    WriteWord(1344, 0x08);
    WriteWord(504, 0);
    WriteWords(40, {0x0D0D0D40});   // where the index buffer's count would lie
    const uint32_t count = RU(quad_vertices + 40);
    RunQuad();   // the description leaves these zeroes to the implementer: no model speaks for them
    EXPECT_EQ(RU(40), 0x0D0D0D40u);
    EXPECT_TRUE(Calls("turn").empty());
    EXPECT_EQ(RU(quad_vertices + 40), count + 1);
    EXPECT_EQ(Calls("bind indices")[0].args, (std::vector<uint32_t>{0}));
    EXPECT_EQ(Calls("draw").size(), 1u);
}

// An exception passing the quad's draw gains the routine's name; a thrown text passes
// without one.
TEST_F(EmitterQuadTest, TheGuardNamesTheRoutine) {
    render_hook = [this](GuestContext* c, const char* what) {
        if (std::string(what) == "draw") PassHostGuardsAt(c, 392);
    };
    ExpectGuardedRoutinesNameThemselves({{"emitter_draw_quad", kQuadName, 392, [this] { RunQuad(); }}});
}

}  // namespace TW_TEST_FILE_ID
