// The particle loop's frame with a recording render interface: the gating (skip, disabled,
// drawn by the emitter itself, missing texture or buffers), the revision counts, the
// submission (texture, list, bindings, identity frame, draw arguments per style and blend
// mode, the trail pieces), the single quad before or after, the cycle counter with the
// statistics flag on and off, and the guard.
#include <algorithm>

#include "particles_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace particles_fixture;

constexpr uint32_t kDrawEnd = 0x1581c6;   // the guard's handler entries follow the routine

struct ParticleEmitterDrawTest : ParticlesFixture {
    std::mt19937 rng{0x155d20};

    void SetUp() override {
        ParticlesFixture::SetUp();
        WriteF(1452, 2.0f);
        WriteByte(1080, 0);
        SetCounts(3, 4, 6, 2);
        for (uint32_t i = 0; i < kMaxParticles; ++i) RandomParticle(rng, i, 2.0f);
        WriteGuestU32(quad_texture + 156, 0);
    }
    uint32_t Counter() const { return RU(level + 4468); }
    uint32_t Revisions() const { return RU(vertex_buffer + 40) << 16 | (RU(index_buffer + 40) & 0xFFFF); }
    // The draw calls' arguments.
    std::vector<std::vector<uint32_t>> Draws() const {
        std::vector<std::vector<uint32_t>> out;
        for (const Seen& s : Calls("draw")) out.push_back(s.args);
        return out;
    }
};

// The whole submission of quads, in order, with each argument.
TEST_F(ParticleEmitterDrawTest, Submission) {
    WriteByte(1092, 3);
    WriteByte(1108, 1);
    const uint32_t revisions = Revisions();
    RunAndCompare();
    EXPECT_EQ(Revisions(), revisions + 0x10001);
    std::vector<std::string> order;
    for (const Seen& s : seen)
        if (s.what != "normal") order.push_back(s.what);
    EXPECT_EQ(order, (std::vector<std::string>{"select", "particle texture fill", "stream", "bind indices", "frame",
                                               "draw", "particle texture release", "counter stop"}));
    const Seen select = Calls("select")[0], fill = Calls("particle texture fill")[0];
    EXPECT_EQ(select.self, particle_texture);
    EXPECT_EQ(select.args, (std::vector<uint32_t>{0x0C0FFEE1, 0x0C0FFEE2}));
    const uint32_t info = fill.args[0];
    EXPECT_EQ(fill.args, (std::vector<uint32_t>{info, 0x0C0FFEE1, 0x0C0FFEE2, 0xFFFFFFFF, render}));
    EXPECT_GT(info, kStackTop - 0x1000);
    EXPECT_LT(info + 152, kStackTop - 12);
    EXPECT_EQ(Calls("stream")[0].words, (std::vector<uint32_t>{vertex_buffer, 0}));
    EXPECT_EQ(Calls("bind indices")[0].args, (std::vector<uint32_t>{index_buffer}));
    const Seen frame = Calls("frame")[0];
    EXPECT_EQ(frame.args[0], view);
    EXPECT_NE(frame.args[1], kIdentityFrame);   // a copy in the frame
    EXPECT_EQ(frame.words, ReadWords(kIdentityFrame, 12));
    const Seen draw = Calls("draw")[0];
    EXPECT_EQ(draw.self, render);
    EXPECT_EQ(draw.args, (std::vector<uint32_t>{0, draw.args[1], 0x140, 0, 12, 0, 6, 8, 2, 8}));
    EXPECT_EQ(draw.words, (std::vector<uint32_t>{info, info, 0, 0}));
    EXPECT_EQ(Calls("particle texture release")[0].args, (std::vector<uint32_t>{info}));
    uint32_t previous = 0x155d20;
    for (const Seen& s : seen) {
        EXPECT_GT(s.ret, 0x155d20u) << s.what;
        EXPECT_LT(s.ret, kDrawEnd) << s.what;
        if (s.what != "normal") {
            EXPECT_GT(s.ret, previous) << s.what;
            previous = s.ret;
        }
    }
    // A stand-in texture is filled and released in the texture's place; without the second
    // sub-image the list's second entry is 0.
    WriteGuestU32(particle_texture + 156, stand_in);
    WriteByte(1108, 0);
    RunDraw();
    EXPECT_EQ(Calls("draw").at(0).words, (std::vector<uint32_t>{info, 0, 0, 0}));
    EXPECT_EQ(Calls("stand-in fill").size(), 1u);
    EXPECT_EQ(Calls("stand-in release").size(), 1u);
    EXPECT_TRUE(Calls("particle texture fill").empty());
}

// Primitive type and flags by style, the vertex count as a 16-bit product, the primitive count.
TEST_F(ParticleEmitterDrawTest, DrawArgumentsPerStyle) {
    struct Row {
        uint32_t style, primitive, flags;
    };
    const Row rows[] = {{0, 0, 0x140}, {1, 3, 0x140}, {2, 0, 0x140}, {3, 0, 0x140}, {4, 0, 0x140},
                        {5, 0, 0x140}, {6, 4, 0x8000140}, {7, 0, 0x140}, {0xC8, 0, 0x140}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.style);
        WriteByte(1080, row.style);
        WriteWord(1616, 0);
        WriteWord(1752, 0);
        WriteWord(1812, 0);
        SetCounts(5, 0x3001, 0, 0x20003);
        RunDraw();
        ASSERT_EQ(Draws().size(), 1u);
        EXPECT_EQ(Draws()[0], (std::vector<uint32_t>{row.primitive, Draws()[0][1], row.flags, 0, 0xF005, 0, 0xA000F, 1, 0,
                                                     0}));
    }
    SetCounts(5, 0x4001, 0, 1);
    WriteByte(1080, 3);
    RunDraw();
    EXPECT_EQ(Draws()[0][4], 0x4005u);   // 0x14005 kept to its low 16 bits
}

TEST_F(ParticleEmitterDrawTest, BlendModes) {
    const std::array<std::array<uint32_t, 3>, 8> want = {
        {{1, 0, 0}, {4, 5, 0}, {1, 5, 0}, {8, 2, 8}, {1, 3, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}}};
    for (uint32_t mode = 0; mode < 8; ++mode) {
        WriteByte(1092, mode == 7 ? 0x80 : mode);
        RunDraw();
        const std::vector<uint32_t> draw = Draws().at(0);
        EXPECT_EQ((std::array<uint32_t, 3>{draw[7], draw[8], draw[9]}), want[mode]) << mode;
    }
}

// Trails drawn as +1692 pieces of n x (+1804) / (+1812) indices each, or in one draw when
// +1692 is 0.
TEST_F(ParticleEmitterDrawTest, TrailPieces) {
    WriteByte(1080, 2);
    WriteWord(1688, 3);
    for (uint32_t k = 0; k < 9 * 3; ++k) Store3(trail + 16 * k, {F32(k * 0.5), F32(k % 3), F32(k * -0.25)});
    SetCounts(3, 12, 24, 8, 2);
    WriteByte(1692, 2);
    RunAndCompare();
    EXPECT_EQ(Draws(), (std::vector<std::vector<uint32_t>>{
                           {0, Draws()[0][1], 0x140, 0, 36, 0, 12, 1, 0, 0},
                           {0, Draws()[0][1], 0x140, 0, 36, 36, 12, 1, 0, 0},
                       }));
    WriteByte(1692, 3);
    SetCounts(3, 12, 25, 7, 2);   // 75 / 2 and 21 / 2, truncated
    RunAndCompare();
    ASSERT_EQ(Draws().size(), 3u);
    EXPECT_EQ(Draws()[2][5], 2u * 37);
    EXPECT_EQ(Draws()[2][6], 10u);
    WriteByte(1692, 0);
    SetCounts(3, 12, 24, 8, 1);
    RunAndCompare();
    EXPECT_EQ(Draws(), (std::vector<std::vector<uint32_t>>{{0, Draws()[0][1], 0x140, 0, 36, 0, 24, 1, 0, 0}}));
    // A sheet count of -1 divides INT_MIN to INT_MIN, not to the guest's overflow.
    SetCounts(1, 0, 0x80000000, 0x80000000, 0xFFFFFFFF);
    WriteByte(1692, 2);
    RunDraw();
    ASSERT_EQ(Draws().size(), 2u);
    EXPECT_EQ(Draws()[0][5], 0u);
    EXPECT_EQ(Draws()[1][5], 0x80000000u);
    EXPECT_EQ(Draws()[1][6], 0x80000000u);
}

// +1692 = 2 with no sheets has no divisor for the pieces: the trail draws are skipped with one
// log line; the texture is still prepared and released.
TEST_F(ParticleEmitterDrawTest, TrailPiecesWithoutSheetsAreNotDrawn) {
    WriteByte(1080, 2);
    SetCounts(3, 0, 0, 0, 0);
    WriteByte(1692, 2);
    testing::internal::CaptureStderr();
    RunDraw();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Calls("draw").empty());
    EXPECT_EQ(Calls("particle texture release").size(), 1u);
    EXPECT_NE(log.find("sheet count of 0"), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

// The gating: skip (counter charged, +1836 bit 1 cleared, nothing else), disabled, drawn by
// the emitter itself, a missing texture or buffer: no buffer touched, no revision count.
TEST_F(ParticleEmitterDrawTest, Gating) {
    WriteWord(1112, quad_texture);
    struct Row {
        const char* name;
        uint32_t offset, value;
        std::vector<std::string> calls;
    };
    const std::vector<Row> rows = {
        {"skip", 1948, 0x81, {}},
        {"disabled", 1836, 0xFE, {"counter stop"}},
        {"draws itself", 1820, 0x03, {"draws itself", "counter stop"}},
        {"no texture", 1096, 0, {"counter stop"}},
        {"no vertex buffer", 1900, 0, {"counter stop"}},
        {"no index buffer", 1904, 0, {"counter stop"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const uint32_t kept = RU(actor + row.offset);
        if (row.offset == 1948 || row.offset == 1820 || row.offset == 1836) {
            WriteByte(row.offset, row.value);
        } else {
            WriteWord(row.offset, row.value);
        }
        WriteByte(1836, row.offset == 1836 ? 0xFE : 0x03);
        const std::vector<uint32_t> vertices = VertexWords();
        const uint32_t revisions = Revisions(), drawn = RU(Particle(0) + 80);
        RunDraw();
        EXPECT_EQ(Order(), row.calls);
        EXPECT_EQ(RB(actor + 1836), row.offset == 1836 ? 0xFCu : 0x01u);
        EXPECT_EQ(VertexWords(), vertices);
        EXPECT_EQ(Revisions(), revisions);
        EXPECT_EQ(RU(Particle(0) + 80), drawn);
        if (row.offset == 1820) EXPECT_EQ(Calls("draws itself")[0].args, (std::vector<uint32_t>{view}));
        WriteGuestU32(actor + row.offset, kept);
    }
}

// No particles: the quad is drawn (before or after), the counts advance, nothing else.
TEST_F(ParticleEmitterDrawTest, ZeroParticlesAndTheQuadBeforeOrAfter) {
    WriteWord(1112, quad_texture);
    for (uint32_t count : {0u, 0xFFFFFFFFu}) {
        for (uint32_t first : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << count << " " << first);
            SetCounts(count, 4, 6, 2);
            WriteByte(1140, first | 0x10);
            const uint32_t revisions = Revisions();
            RunDraw();
            EXPECT_EQ(Revisions(), revisions + 0x10001);
            std::vector<std::string> order;
            for (const Seen& s : seen)
                if (s.what != "normal") order.push_back(s.what);
            EXPECT_EQ(order, (std::vector<std::string>{"quad texture update", "quad texture fill", "bind vertices",
                                                       "bind indices", "draw", "quad texture release", "counter stop"}));
            const std::vector<Seen> normals = Calls("normal");
            ASSERT_EQ(normals.size(), 3u);
            const bool quad_first = seen[0].what == "quad texture update";
            EXPECT_EQ(quad_first, first == 1);
        }
    }
    // With particles the quad's calls come before the texture selection or after the release.
    SetCounts(2, 4, 6, 2);
    for (uint32_t first : {0u, 1u}) {
        WriteByte(1140, first);
        RunDraw();
        const std::vector<std::string> order = Order();
        const auto quad = std::find(order.begin(), order.end(), "quad texture update") - order.begin();
        const auto select = std::find(order.begin(), order.end(), "select") - order.begin();
        const auto release = std::find(order.begin(), order.end(), "particle texture release") - order.begin();
        if (first) {
            EXPECT_LT(quad, select);
        } else {
            EXPECT_GT(quad, release);
        }
        EXPECT_EQ(order.back(), "counter stop");
    }
}

// The level's counter: the time-stamp counter's low word taken off at the start and the
// closing count added at the end when the statistics flag is set; 34 off every call when it
// is clear, on every path.
TEST_F(ParticleEmitterDrawTest, TheCycleCounter) {
    for (uint32_t flag : {0u, 0x100u}) {
        for (uint32_t path : {0u, 1u, 2u}) {
            SCOPED_TRACE(testing::Message() << flag << " " << path);
            WriteWords(kStatsFlag, {flag});
            WriteByte(1948, path == 1);
            WriteByte(1836, path == 2 ? 0 : 1);
            WriteWords(level + 4468, {0x40000000});
            stamps = {0x0000000712345678ull, 0x00000009FFFFFF00ull};
            next_stamp = 0;
            RunDraw();
            EXPECT_EQ(Counter(), flag ? 0x40000000u - 0x12345678u + 0xFFFFFF00u - 34 : 0x40000000u - 34);
            EXPECT_EQ(Calls("counter stop").size(), path == 1 ? 0u : 1u);
            if (path != 1) EXPECT_EQ(RU(Calls("counter stop")[0].self), level + 4468);
        }
    }
}

// An exception passing the draw gains the routine's name; a thrown text passes without one.
TEST_F(ParticleEmitterDrawTest, TheGuardNamesTheRoutine) {
    render_hook = [this](GuestContext* c, const char* what) {
        if (std::string(what) == "draw") PassHostGuardsAt(c, 392);
    };
    ExpectGuardedRoutinesNameThemselves({{"particle_emitter_draw", kDrawName, 392, [this] { RunDraw(); }}});
    // Inside the single quad both guards are open: the quad's name, then the loop's.
    WriteWord(1112, quad_texture);
    WriteByte(1140, 1);
    SetCounts(0, 4, 6, 2);
    guard_pass_at = 392;
    guard_pass_text = false;
    history.clear();
    RunDraw();
    ExpectLines(history, {{kGuardFormat, kQuadName}, {kGuardFormat, kDrawName}});
}

}  // namespace TW_TEST_FILE_ID
