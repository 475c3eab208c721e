// The render driver's methods: transforms, frame and state methods with the visibility
// tests, keeping the displayed image, compiled index push buffers and the release of a
// key's cached resources, against recording fakes of everything they call.
#include <bit>
#include <cmath>
#include <random>
#include <set>
#include <tuple>

#include "../render_device_fixture.h"
#include "runtime/kit/kit.h"

using namespace render_test;

namespace {

// Guest addresses of the methods under test; CallThiscall enters each with the driver in ecx. The
// test names say what the tests expect of them.
constexpr uint32_t kSetViewport = 0x1262f0, kSetView = 0x126380, kSetWorld = 0x126a90, kViewScale = 0x126660,
                   kTextureTransform = 0x126b90;
// kSetFogAfterColour is 0x29 bytes past kSetFog, so it is an entry inside that method, not a
// method of its own. Its test calls it with the stack laid out as the outer method would have it.
constexpr uint32_t kEndFrame = 0x125cb0, kFlush = 0x125ce0, kResetState = 0x125d70, kResetCounters = 0x125da0,
                   kForward39 = 0x125dc0, kIgnore44 = 0x125e30, kClearColour = 0x125e40, kSetFog = 0x125e70,
                   kSetFogAfterColour = 0x125e99, kClearFog = 0x125ed0, kClearDepth = 0x125ef0,
                   kForward50 = 0x126120, kResident = 0x126360, kBeginDepth = 0x126800, kEndDepth = 0x126860,
                   kVisBegin = 0x1268c0, kVisEnd = 0x1268d0, kVisResult = 0x1268e0, kDrawBox = 0x126910,
                   kSetIndexSource = 0x126eb0, kClearIndexSource = 0x126ee0, kStatePair = 0x126ff0,
                   kCurrentDiffers = 0x1270c0, kAssert1 = 0x125f10;
constexpr uint32_t kPersist = 0x1270e0, kIndexPushBuffer = 0x128c20, kReleaseCached = 0x1299a0;
// A word of flag bits that several state methods add to. Tests store a bit of their own here first
// and expect it back with the new one, so a plain store instead of an OR would fail.
constexpr uint32_t kDirty = 0x1bd430;
constexpr uint32_t kFakeStreamEntry = 0xE3700;

float F(uint32_t bits) { return std::bit_cast<float>(bits); }
// Gives the bit pattern of a float, so float arguments and fields can stand in word lists and be
// compared exactly: B(1) is 0x3F800000.
uint32_t B(float v) { return std::bit_cast<uint32_t>(v); }

// Fixture with a guest driver object, its context, its method table and a graphics device record.
// Methods run on the driver while their outgoing calls land in recording fakes, so a test checks
// the calls made and the memory written.
class DriverTest : public RenderDeviceTest {
protected:
    void SetUp() override {
        RenderDeviceTest::SetUp();
        // Each row gives guest address, recorded name, number of stack arguments and whether the
        // callee takes its object in ecx. Calls of rows marked true compare with that object, the
        // others with 0.
        for (const Callee& c : std::vector<Callee>{
                 {0x1afd30, "d3d_set_viewport", 1, false},
                 {0x1b1430, "d3d_set_fog_color", 1, false},
                 {0x1af150, "d3d_get_report_record", 1, false},
                 {0x1af1c0, "d3d_get_report_result", 3, false},
                 {0x1b4de0, "d3d_push_buffer_kick", 0, false},
                 {0x1c0998, "gfx_matrix_transpose", 2, false},
                 {0x1b0c60, "d3d_resource_register", 2, false},
                 {0x1b1020, "d3d_physical_alloc", 2, false},
                 {0x1b1040, "d3d_physical_free", 1, false},
                 {0x183aed, "gfx_build_indexed_draw", 5, false},
                 {0x1b79a0, "d3d_swap_pending", 0, true},
                 {0x1b0f90, "d3d_create_image_surface", 4, false},
                 {0x1afa30, "d3d_copy_rects", 5, false},
                 {0x1b5280, "d3d_block_until_idle", 0, false},
                 {0x1b6d60, "d3d_format_code", 1, false},
                 {0x121440, "render_flush_batches", 0, true},
                 {0x11f160, "render_frame_end", 1, true},
                 {0x11f080, "render_batch_array_clear_items", 0, true},
                 {0x1200f0, "render_set_blend_flags", 2, true},
                 {0x120970, "render_has_texture_key", 2, true},
                 {0x11f0d0, "render_set_view_projection", 2, true},
                 {0x11ee20, "render_context_release_cached", 0, true},
                 {0x120080, "render_set_stream_source", 3, true},
                 {0x120020, "render_set_vertex_shader", 1, true},
                 {0x11b270, "render_resource_cache_remove", 2, true},
                 {0x1b5230, "d3d_push_buffer_make_space", 0, false},
             })
            Record(c);
        // A caller-cleaned function: the arguments start at esp + 4, above the return address, and
        // only the return address is popped here. Popping the arguments too would unbalance the
        // caller's stack.
        Fake(0x2f910, [this](GuestContext* g) {
            logs.push_back({ReadGuest<uint32_t>(g->esp + 4), ReadGuest<uint32_t>(g->esp + 8),
                            ReadGuest<uint32_t>(g->esp + 12)});
            g->esp += 4;
        });
        // Answers with the object itself if a test has put it in objects60 and with 0 otherwise,
        // which lets the release test choose which owners are recognised.
        Fake(0x90f30, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 return objects60.count(a[0]) ? a[0] : 0u;
             }));
        // The logging test expects this word back as the first argument of the log call.
        WriteWords(0x296194, {0xE770});
        InstallAllocator();
        context = MakeContext();
        driver = AllocData(928);
        vtable = AllocData(512);
        WriteWords(driver, {vtable});
        // The context pointer sits at +416; the expected ecx of the render_ calls on the context
        // comes from here.
        WriteWords(driver + 416, {context});
        // The driver's own virtual slots that these methods call.
        for (uint32_t slot : {39u, 50u, 89u, 95u, 113u}) {
            // The counts must match the real methods, because a stdcall callee pops its own
            // arguments: a wrong count would leave esp off after the call.
            const int args = slot == 39 ? 12 : slot == 50 ? 5 : slot == 113 ? 3 : 1;
            const uint32_t code = FakeAt(Stdcall(args, [this, slot](GuestContext* g, const std::vector<uint32_t>& a) {
                // ecx is recorded as well, so a test can tell that the slot was called on the
                // driver itself.
                calls.push_back({"slot" + std::to_string(slot), a, g->ecx});
                auto hook = slot_hooks.find(slot);
                // Without a hook the result differs by slot, 0x5107 + 39 = 0x512E for slot 39, so
                // a method that passes the result on can be told from one that returns something
                // else.
                return hook == slot_hooks.end() ? 0x5107u + slot : hook->second(g, a);
            }));
            WriteWords(vtable + 4 * slot, {code});
        }
        // The graphics library's device record with its push buffer.
        device = AllocData(0x2C60);
        push = AllocData(256);
        WriteWords(0x1c04e0, {device});
        // Word 0 is the write position and word 1 the limit. The limit lies 56 bytes before the
        // end of the 256-byte block.
        WriteWords(device, {push, push + 200});
    }

    // Collects the words from the start of the buffer up to the device's current write position. A
    // test that sets word 0 back to `push` thereby drops what was pushed before.
    std::vector<uint32_t> Pushed() const {
        std::vector<uint32_t> out;
        for (uint32_t p = push; p < ReadGuest<uint32_t>(device); p += 4) out.push_back(ReadGuest<uint32_t>(p));
        return out;
    }
    std::vector<float> Floats(uint32_t address, int n) {
        std::vector<float> out;
        for (int i = 0; i < n; ++i) out.push_back(ReadGuest<float>(address + 4 * i));
        return out;
    }
    // Writes n random floats to guest memory and returns the same values, so the expected result
    // is computed from exactly what the guest code reads.
    std::vector<float> Fill(uint32_t address, int n, std::mt19937& rng) {
        std::uniform_real_distribution<float> d(-50.0f, 50.0f);
        std::vector<float> out;
        for (int i = 0; i < n; ++i) {
            out.push_back(d(rng));
            WriteFloat(address + 4 * i, out.back());
        }
        return out;
    }

    struct Log {
        uint32_t device, format, arg;
    };
    std::vector<Log> logs;
    std::set<uint32_t> objects60;
    // Keyed by slot number, unlike `hooks`, whose keys are guest addresses.
    std::map<uint32_t, FakeBody> slot_hooks;
    uint32_t context = 0, driver = 0, vtable = 0, device = 0, push = 0;
};

// ---------------------------------------------------------------------------
// Transforms

TEST_F(DriverTest, ViewOfTheUnitAxesAtTheOriginFlipsY) {
    FakeMatrixInverse();
    // The result goes back on the x87 stack in double precision, not in eax, as a guest function
    // returning a floating-point value does. Only the return address is popped.
    Fake(0x13470, [](GuestContext* g) {
        guest::FpuPush(g, std::tan(double{ReadGuest<float>(g->esp + 4)}));
        g->esp += 4;
    });
    // Radians per degree, the factor applied to the angle read from the actor.
    WriteDouble(0x245818, 0.0174532925);
    WriteFloat(0x22f1d4, 1.25f);
    const uint32_t frame = AllocData(192), viewport = AllocData(64), actor = AllocData(1404);
    // The angle is reached through a chain: frame + 0 is the viewport, viewport + 48 the actor,
    // actor + 1400 the angle in degrees.
    WriteWords(frame, {viewport});
    WriteWords(viewport + 48, {actor});
    WriteFloat(actor + 1400, 90.0f);
    // Three unit axes from +64 on. The origin at +52 is not written, and the zeros expected in the
    // last matrix row count on it being zero.
    WriteWords(frame + 64, {B(1), 0, 0, 0, B(1), 0, 0, 0, B(1)});
    WriteFloat(frame + 184, 4.0f);
    WriteFloat(frame + 188, 3.0f);
    CallThiscall(kSetView, driver, {frame});
    // Compared as floats, not as bits, so a -0 from negating a zero dot product still equals 0.
    EXPECT_EQ(Floats(driver + 420, 16), (std::vector<float>{1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
    EXPECT_EQ(Floats(driver + 484, 16), Floats(driver + 420, 16));  // its own inverse
    const auto p = ReadWords(driver + 548, 16);
    // 0x3F800100 is 1 + 2^-15 and element 14 is its negative, so a point at depth 1 gets z = 0.
    // Element 11 = 1 with element 15 = 0 copies the depth into w.
    EXPECT_EQ(p[10], 0x3F800100u);
    EXPECT_EQ(p[14], 0xBF800100u);
    EXPECT_EQ(p[11], 0x3F800000u);
    EXPECT_EQ(p[15], 0u);
    // The context receives the addresses of the two matrices inside the driver, view at +420 and
    // projection at +548.
    EXPECT_EQ(CallsOf("render_set_view_projection")[0],
              (LibraryCall{"render_set_view_projection", {driver + 420, driver + 548}, context}));
}

// The expected values are worked out in double and rounded to float once, at the store, then
// compared exactly. Rounding an intermediate sum to float could change the last bit and fail the
// test. The fixed seed makes a failing trial repeatable.
TEST_F(DriverTest, ViewProjectionAndWorldFollowTheFormulasOnRandomFrames) {
    std::mt19937 rng(204);
    FakeMatrixInverse();
    std::vector<float> tan_args;
    Fake(0x13470, [&tan_args](GuestContext* g) {
        tan_args.push_back(ReadGuest<float>(g->esp + 4));
        guest::FpuPush(g, std::tan(double{tan_args.back()}));
        g->esp += 4;
    });
    WriteDouble(0x245818, 0.0174532925199);
    WriteFloat(0x22f1d4, 0.8125f);
    const uint32_t frame = AllocData(192), viewport = AllocData(64), actor = AllocData(1404);
    WriteWords(frame, {viewport});
    WriteWords(viewport + 48, {actor});
    for (int trial = 0; trial < 300; ++trial) {
        // c[0..2] is the origin, and c[3..5], c[6..8] and c[9..11] are the three axes.
        const auto c = Fill(frame + 52, 12, rng);
        const float fov = std::uniform_real_distribution<float>(10, 150)(rng);
        WriteFloat(actor + 1400, fov);
        const auto r = Fill(frame + 184, 2, rng);
        CallThiscall(kSetView, driver, {frame});
        // a and b are the start indices of two triples in c, so dot(0, 3) is the origin with the
        // first axis.
        auto dot = [&](int a, int b) {
            return double{c[a]} * c[b] + double{c[a + 1]} * c[b + 1] + double{c[a + 2]} * c[b + 2];
        };
        std::vector<float> v(16, 0.0f);
        // Each axis becomes a column of the view matrix, the second one negated to flip y.
        for (int i = 0; i < 3; ++i) {
            v[4 * i] = c[3 + i];
            v[4 * i + 1] = -c[6 + i];
            v[4 * i + 2] = c[9 + i];
        }
        v[12] = static_cast<float>(-dot(0, 3));
        // No minus here: the negated second axis and the negated origin cancel out.
        v[13] = static_cast<float>(dot(0, 6));
        v[14] = static_cast<float>(-dot(0, 9));
        v[15] = 1;
        ASSERT_EQ(Floats(driver + 420, 16), v) << trial;
        // The angle is rounded to float before the tangent because it is passed as a float
        // argument. Taking the tangent of the double would give a slightly different k.
        const float angle = static_cast<float>(double{fov} * 0.0174532925199);
        ASSERT_EQ(tan_args.back(), angle);
        const double k = double{0.8125f} / std::tan(double{angle});
        ASSERT_EQ(ReadGuest<float>(driver + 548), static_cast<float>(k));
        // +568 is element 5 of the projection. Dividing by r[1] before multiplying by r[0]
        // matters, since the other order may round differently.
        ASSERT_EQ(ReadGuest<float>(driver + 568), static_cast<float>(k / r[1] * r[0])) << trial;
        Matrix inv, m;
        std::copy(v.begin(), v.end(), m.begin());
        // A random matrix that Invert turns down has no inverse to compare, so that trial checks
        // only the other values.
        if (Invert(m, inv)) ASSERT_EQ(Floats(driver + 484, 16), std::vector<float>(inv.begin(), inv.end()));

        const uint32_t coords = AllocData(48);
        const auto w = Fill(coords, 12, rng);
        // The first argument is filler: the result must come from the second one alone.
        CallThiscall(kSetWorld, driver, {0xBAD, coords});
        // Same layout as the frame: w[0..2] is the origin, followed by three axes.
        auto wdot = [&](int b) {
            return double{w[0]} * w[b] + double{w[1]} * w[b + 1] + double{w[2]} * w[b + 2];
        };
        // Axes become columns as in the view, but with no sign flip, so all three origin terms
        // carry a minus.
        const std::vector<float> world{w[3], w[6], w[9], 0, w[4], w[7], w[10], 0, w[5], w[8], w[11], 0,
                                       static_cast<float>(-wdot(3)), static_cast<float>(-wdot(6)),
                                       static_cast<float>(-wdot(9)), 1};
        ASSERT_EQ(Floats(driver + 612, 16), world);
        // Transform 6 gets the address of the matrix kept in the driver, so that memory is filled
        // before the call.
        ASSERT_EQ(CallsOf("d3d_set_transform").back().args, (std::vector<uint32_t>{6, driver + 612}));
    }
}

TEST_F(DriverTest, ViewportCopiesTheFrameAndScalesDivideInDouble) {
    const uint32_t frame = AllocData(192);
    // Every word gets its own value, so the source offset can be read from a result: 0xC0DE1D is
    // word 29, at frame + 52 + 116 = +168.
    for (uint32_t i = 0; i < 48; ++i) WriteWords(frame + 52 + 4 * i, {0xC0DE00 + i});
    uint32_t seen = 0;
    // The record is read during the call, because it need not exist after the method returns.
    hooks[0x1afd30] = [&](GuestContext*, const std::vector<uint32_t>& a) {
        // Four words from frame + 168 on, unconverted, followed by 0 and the bits of 1.0.
        EXPECT_EQ(ReadWords(a[0], 6), (std::vector<uint32_t>{0xC0DE1D, 0xC0DE1E, 0xC0DE1F, 0xC0DE20, 0, B(1)}));
        ++seen;
        return 0u;
    };
    CallThiscall(kSetViewport, driver, {frame});
    EXPECT_EQ(seen, 1u);
    EXPECT_EQ(ReadWords(driver + 676, 12), ReadWords(frame + 52, 12));

    std::mt19937 rng(660);
    WriteFloat(0x22f1d4, 0.6875f);
    const uint32_t view = AllocData(64), out = AllocData(16);
    for (int trial = 0; trial < 200; ++trial) {
        // Adding 1 keeps both sizes in 1 to 2000, so neither divisor is zero on account of the
        // size.
        const uint32_t w = rng() % 2000 + 1, h = rng() % 2000 + 1;
        WriteWords(view + 48, {w, h});
        const auto s = Fill(view + 40, 2, rng);
        CallThiscall(kViewScale, driver, {view, out, out + 4, out + 8, out + 12});
        EXPECT_EQ(ReadWords(out, 2), (std::vector<uint32_t>{w, h}));
        // Size times scale and the division stay in double, and only the store rounds. 0.6875 is
        // 11/16, exact in both float and double, so the literal equals the value stored at
        // 0x22f1d4. With w = 100 and s = 2 the result is 0.0034375.
        EXPECT_EQ(ReadGuest<float>(out + 8), static_cast<float>(0.6875 / (double{static_cast<double>(w)} * s[0])));
        EXPECT_EQ(ReadGuest<float>(out + 12), static_cast<float>(0.6875 / (double{static_cast<double>(h)} * s[1])));
    }
}

TEST_F(DriverTest, TextureTransformByModeAndStage) {
    // The jump table from stage to case. It lives in guest memory, so the test has to supply it
    // before the call.
    WriteWords(0x126ea0, {0x126d00, 0x126d30, 0x126d60, 0x126d90});
    const uint32_t m = AllocData(64);
    for (int i = 0; i < 16; ++i) WriteFloat(m + 4 * i, 0.5f + i);
    WriteFloat(driver + 484, 2.0f);
    // In mode 0 the index is used as given, or the stage number if it is 0xFFFFFFFF. Modes 1 and 2
    // ignore it and use 0x20000 or 0x30000 plus the stage, so stage 3 in mode 1 gives 0x20003.
    // Mode 5 sets no index. The flags word is 0 for a null matrix, otherwise 3 in mode 2 and 2 in
    // the other rows.
    struct Row {
        uint32_t stage, matrix, mode, index;
        std::vector<uint32_t> texcoord;  // empty: none
        uint32_t flags;                  // the stage's flags word
        bool product;
    } rows[] = {
        {1, m, 0, 0xFFFFFFFF, {1, 1}, 2, false},
        {2, m, 0, 7, {2, 7}, 2, false},
        {3, m, 1, 9, {3, 0x20003}, 2, true},
        {0, m, 2, 9, {0, 0x30000}, 3, true},
        {2, 0, 1, 9, {2, 0x20002}, 0, true},
        {1, 0, 2, 9, {1, 0x30001}, 0, true},
        {3, m, 5, 9, {}, 2, false},
    };
    for (const Row& r : rows) {
        calls.clear();
        WriteWords(kDirty, {0x11});
        // Stages are 128 bytes apart. The filler shows that the word is stored whole rather than
        // having bits added to it.
        WriteWords(0x1bd48c + 128 * r.stage, {0xDEAD});
        CallThiscall(kTextureTransform, driver, {r.stage, r.matrix, r.mode, r.index});
        const auto tc = CallsOf("d3d_set_texcoord_index");
        EXPECT_EQ(tc.empty() ? std::vector<uint32_t>{} : tc[0].args, r.texcoord) << r.stage << r.mode;
        const auto t = CallsOf("d3d_set_transform");
        ASSERT_EQ(t.size(), 1u);
        // Stages 0 to 3 use transforms 2 to 5, just below the world transform 6.
        EXPECT_EQ(t[0].args[0], 2 + r.stage);
        // Without a product the caller's matrix address goes straight through, even when it is the
        // only thing set, as in mode 5.
        if (!r.product) EXPECT_EQ(t[0].args[1], r.matrix);
        // The transpose works in place: source and target are both the matrix that is then set.
        if (r.mode == 2) EXPECT_EQ(CallsOf("gfx_matrix_transpose")[0].args, (std::vector<uint32_t>{t[0].args[1], t[0].args[1]}));
        if (r.product) {
            const auto mul = CallsOf("gfx_matrix_multiply");
            ASSERT_EQ(mul.size(), 1u);
            EXPECT_EQ(mul[0].args[0], t[0].args[1]);
            // Mode 1 multiplies by the inverse view at +484, mode 2 by the view itself at +420.
            EXPECT_EQ(mul[0].args[1], driver + (r.mode == 1 ? 484u : 420u));
            // A null matrix is replaced by the identity, so the product is still formed.
            if (r.matrix == 0) EXPECT_EQ(Floats(mul[0].args[2], 16), (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
        }
        // 0x11 was there before the call and 0x400 is added.
        EXPECT_EQ(ReadWords(kDirty, 1)[0], 0x411u);
        EXPECT_EQ(ReadWords(0x1bd48c + 128 * r.stage, 1)[0], r.flags);
    }
    calls.clear();
    // Stage 4 is past the four table cases: its coordinate index is still set, but no transform
    // is.
    CallThiscall(kTextureTransform, driver, {4, m, 0, 0xFFFFFFFF});
    EXPECT_EQ(CallsOf("d3d_set_texcoord_index")[0].args, (std::vector<uint32_t>{4, 4}));
    EXPECT_TRUE(CallsOf("d3d_set_transform").empty());
}

TEST_F(DriverTest, TextureTransformCaseFollowsTheImageTable) {
    // The table sends stage 0 to the third case: the stage-2 transform.
    WriteWords(0x126ea0, {0x126d60, 0x126d30, 0x126d00, 0x126d90});
    CallThiscall(kTextureTransform, driver, {0, 0, 0, 0});
    // 4 is the transform of stage 2. With the table in its usual order stage 0 would give 2.
    EXPECT_EQ(CallsOf("d3d_set_transform")[0].args[0], 4u);
}

// ---------------------------------------------------------------------------
// Frame, render-state and visibility-test methods

TEST_F(DriverTest, FogOnAndOffAndTheEntryAfterTheColour) {
    WriteWords(kDirty, {1});
    CallThiscall(kSetFog, driver, {0xFF102030, B(10.5f), B(99.25f)});
    EXPECT_EQ(CallsOf("d3d_set_fog_color")[0].args, (std::vector<uint32_t>{0xFF102030}));
    // Bit 0 was set beforehand and survives; the method adds 0x2000.
    EXPECT_EQ(ReadWords(kDirty, 1)[0], 0x2001u);
    EXPECT_EQ(ReadWords(0x1bd780, 4), (std::vector<uint32_t>{1, 3, B(10.5f), B(99.25f)}));
    EXPECT_EQ(ReadWords(driver + 756, 1)[0], 1u);
    CallThiscall(kClearFog, driver);
    // Switching off clears the first word and leaves the 3 in place. The word at driver + 756
    // follows the on/off state.
    EXPECT_EQ(ReadWords(0x1bd780, 2), (std::vector<uint32_t>{0, 3}));
    EXPECT_EQ(ReadWords(driver + 756, 1)[0], 0u);

    // The secondary entry: the arguments where they are, no colour call.
    calls.clear();
    WriteWords(kDirty, {0});
    // 0x77 fills the colour's place on the stack. The entry skips the colour but still finds the
    // two distances behind it.
    PrepareCall({0x77, B(1.5f), B(2.5f)});
    ctx.ecx = driver;
    const uint32_t esp = ctx.esp;
    CallGuestIndirect(&ctx, kSetFogAfterColour);
    // 16 bytes are popped: the return address and all three arguments, the unused colour included.
    EXPECT_EQ(ctx.esp, esp + 16);
    EXPECT_TRUE(CallsOf("d3d_set_fog_color").empty());
    EXPECT_EQ(ReadWords(0x1bd780, 4), (std::vector<uint32_t>{1, 3, B(1.5f), B(2.5f)}));
    EXPECT_EQ(ReadWords(kDirty, 1)[0], 0x2000u);
}

TEST_F(DriverTest, StatePairAndCurrentDiffers) {
    // 0x80000000 is in the list to show that the whole word is tested against zero, not just its
    // low bits.
    for (uint32_t v : {0u, 1u, 0x80000000u}) {
        WriteWords(kDirty, {0x4});
        CallThiscall(kStatePair, driver, {v});
        EXPECT_EQ(ReadWords(0x1bd7a8, 1)[0], v);
        // The second word is the opposite of the first: 1 when the value is 0, else 0.
        EXPECT_EQ(ReadWords(0x1bd7cc, 1)[0], v == 0 ? 1u : 0u);
        EXPECT_EQ(ReadWords(kDirty, 1)[0], 0x1204u);
    }
    struct {
        // The answer is 1 only if the current value is non-zero and differs from the argument. A
        // current value of 0 gives 0 whatever is asked.
        uint32_t current, value, result;
    } rows[] = {{0, 0, 0}, {0, 5, 0}, {5, 5, 0}, {5, 6, 1}};
    for (auto r : rows) {
        WriteWords(driver + 76, {r.current});
        EXPECT_EQ(CallThiscall(kCurrentDiffers, driver, {r.value}), r.result);
    }
}

TEST_F(DriverTest, VisibilityTestWordsAndResults) {
    CallThiscall(kVisBegin, driver);
    EXPECT_EQ(Pushed(), (std::vector<uint32_t>{0x817C8, 1, 1}));
    // With no report record the method returns the out-of-memory code before touching the buffer:
    // nothing is pushed and nothing kicked.
    results[0x1af150] = 0;
    EXPECT_EQ(CallThiscall(kVisEnd, driver, {7}), 0x8007000Eu);
    EXPECT_EQ(Pushed().size(), 3u);
    EXPECT_TRUE(CallsOf("d3d_push_buffer_kick").empty());
    results[0x1af150] = 0xF6001230;
    EXPECT_EQ(CallThiscall(kVisEnd, driver, {7}), 0u);
    // The first three words are still those of the begin call. The low 24 bits of the record
    // address pass unchanged, while the top byte goes from 0xF6 to 0x03.
    EXPECT_EQ(Pushed(), (std::vector<uint32_t>{0x817C8, 1, 1, 0x817CC, 0, 0x03001230}));
    EXPECT_EQ(CallsOf("d3d_push_buffer_kick").size(), 1u);

    hooks[0x1af1c0] = [](GuestContext*, const std::vector<uint32_t>& a) {
        // The value is written even when the query fails, so the method has to go by the return
        // code: a failure gives 0xFFFFFFFF and not 0x1234.
        WriteGuest<uint32_t>(a[1], 0x1234);
        return a[0] == 1 ? 0x88760828u : 0u;
    };
    EXPECT_EQ(CallThiscall(kVisResult, driver, {1}), 0xFFFFFFFFu);
    EXPECT_EQ(CallThiscall(kVisResult, driver, {2}), 0x1234u);
    EXPECT_EQ(CallsOf("d3d_get_report_result").back().args[2], 0u);
}

TEST_F(DriverTest, PushWordsMakeRoomAtTheLimit) {
    // The limit is set equal to the write position, so there is no room for even one word.
    WriteWords(device + 4, {push});
    hooks[0x1b5230] = [this](GuestContext*, const std::vector<uint32_t>&) {
        // Only the limit moves; the write position stays, so the words are still expected from the
        // start of the buffer.
        WriteGuest<uint32_t>(device + 4, push + 200);
        return 0u;
    };
    CallThiscall(kVisBegin, driver);
    EXPECT_EQ(CallsOf("d3d_push_buffer_make_space").size(), 1u);
    EXPECT_EQ(Pushed(), (std::vector<uint32_t>{0x817C8, 1, 1}));
}

TEST_F(DriverTest, DepthPassSetUpAndRestore) {
    CallThiscall(kBeginDepth, driver, {0});
    // With argument 0 both registers are written. With 1, further down, the first pair is missing
    // and slot 89 is called instead.
    EXPECT_EQ(Pushed(), (std::vector<uint32_t>{0x40358, 0, 0x4035c, 0}));
    EXPECT_EQ(CallsOf("render_set_blend_flags")[0], (LibraryCall{"render_set_blend_flags", {0x40000100, 0}, context}));
    EXPECT_TRUE(CallsOf("slot89").empty());
    WriteWords(device, {push});
    // A marker in the stored copy of the 0x40358 value: it must stay 9, since that register is not
    // written with argument 1.
    WriteWords(0x1bd744, {9});
    CallThiscall(kBeginDepth, driver, {1});
    EXPECT_EQ(Pushed(), (std::vector<uint32_t>{0x4035c, 0}));
    EXPECT_EQ(CallsOf("slot89")[0], (LibraryCall{"slot89", {1}, driver}));
    EXPECT_EQ(ReadWords(0x1bd738, 1)[0], 0u);
    EXPECT_EQ(ReadWords(0x1bd744, 1)[0], 9u);
    WriteWords(device, {push});
    CallThiscall(kEndDepth, driver);
    EXPECT_EQ(Pushed(), (std::vector<uint32_t>{0x40358, 0x01010101, 0x4035c, 1}));
    // The words at 0x1bd738 and 0x1bd744 mirror what was last pushed for 0x4035c and 0x40358, so
    // they have to change together with the pushes.
    EXPECT_EQ(ReadWords(0x1bd738, 1)[0], 1u);
    EXPECT_EQ(ReadWords(0x1bd744, 1)[0], 0x01010101u);
    EXPECT_EQ(CallsOf("slot89")[1], (LibraryCall{"slot89", {0}, driver}));
    // Index 2, because both begin calls above set the blend flags once each.
    EXPECT_EQ(CallsOf("render_set_blend_flags")[2].args, (std::vector<uint32_t>{0, 0}));
}

TEST_F(DriverTest, BoxStretchesTheCubeAndDrawsTwelveIndices) {
    const uint32_t box = AllocData(24);
    // Three minima, then three maxima. The expected matrix scales by the differences, 4 - 1.5 =
    // 2.5, 8.5 + 2 = 10.5 and 3.5 - 3.25 = 0.25, and moves to the minima.
    WriteWords(box, {B(1.5f), B(-2.0f), B(3.25f), B(4.0f), B(8.5f), B(3.5f)});
    WriteWords(driver + 776, {0xCB0});
    uint32_t transforms = 0;
    hooks[0x1aefd0] = [&](GuestContext*, const std::vector<uint32_t>& a) {
        EXPECT_EQ(a[0], 6u);
        EXPECT_EQ(Floats(a[1], 16), (std::vector<float>{2.5f, 0, 0, 0, 0, 10.5f, 0, 0, 0, 0, 0.25f, 0, 1.5f, -2.0f,
                                                        3.25f, 1}));
        ++transforms;
        return 0u;
    };
    WriteWords(kDirty, {2});
    CallThiscall(kDrawBox, driver, {0xBAD, box, 0x00123456});
    EXPECT_EQ(transforms, 1u);
    EXPECT_EQ(CallsOf("render_set_stream_source")[0], (LibraryCall{"render_set_stream_source", {0, 0xCB0, 32}, context}));
    EXPECT_EQ(CallsOf("render_set_vertex_shader")[0], (LibraryCall{"render_set_vertex_shader", {0x242}, context}));
    // The top byte is forced to 0xFF, so the alpha passed in, 0 here, has no effect.
    EXPECT_EQ(ReadWords(0x1bd7dc, 1)[0], 0xFF123456u);
    EXPECT_EQ(ReadWords(kDirty, 1)[0], 0x1002u);
    // The twelve indices are kept in the driver itself from +780 on.
    EXPECT_EQ(CallsOf("d3d_draw_indexed_vertices")[0].args, (std::vector<uint32_t>{6, 12, driver + 780}));
}

TEST_F(DriverTest, FrameMethodsReachTheContext) {
    CallThiscall(kEndFrame, driver, {0x31});
    CallThiscall(kFlush, driver);
    // Comparing the whole list also fixes the order: batches are flushed before the frame ends,
    // and before the batch items are cleared.
    EXPECT_EQ(calls, (std::vector<LibraryCall>{{"render_flush_batches", {}, context},
                                               {"render_frame_end", {0x31}, context},
                                               {"render_flush_batches", {}, context},
                                               {"render_batch_array_clear_items", {}, context}}));
    WriteWords(driver + 392, {5, 6, 7, 8});
    CallThiscall(kResetCounters, driver);
    EXPECT_EQ(ReadWords(driver + 392, 4), (std::vector<uint32_t>{0, 0xFFFFFFFF, 0, 0}));
    calls.clear();
    WriteWords(driver + 392, {5, 6, 7, 8});
    CallThiscall(kResetState, driver);
    // The same four words are reset as by the counter method, and the blend flags are cleared as
    // well. The second word rests at 0xFFFFFFFF, not 0.
    EXPECT_EQ(ReadWords(driver + 392, 4), (std::vector<uint32_t>{0, 0xFFFFFFFF, 0, 0}));
    EXPECT_EQ(calls, (std::vector<LibraryCall>{{"render_set_blend_flags", {0, 0}, context}}));

    const uint32_t frame = AllocData(4), a = AllocData(52), b = AllocData(544), c = AllocData(1268);
    // The clear colour is found by following frame + 0, then +48, then +540, and reading the word
    // at +1264.
    WriteWords(frame, {a});
    WriteWords(a + 48, {b});
    WriteWords(b + 540, {c});
    WriteWords(c + 1264, {0x00C0FFEE});
    calls.clear();
    CallThiscall(kClearColour, driver, {frame});
    CallThiscall(kClearDepth, driver, {0xBAD});
    // The two clears differ in their flags, 0xF0 for colour and 3 for depth. The depth clear never
    // uses its frame argument, which is why 0xBAD can be passed.
    EXPECT_EQ(calls, (std::vector<LibraryCall>{{"d3d_clear", {0, 0, 0xF0, 0x00C0FFEE, B(1), 0}, 0},
                                               {"d3d_clear", {0, 0, 3, 0, B(1), 0}, 0}}));

    const uint32_t desc = AllocData(12);
    // The key is the two words at +4 and +8; the first word of the descriptor is not part of it.
    WriteWords(desc + 4, {0x1D0, 0x1D1});
    results[0x120970] = 1;
    EXPECT_EQ(CallThiscall(kResident, driver, {desc}), 1u);
    EXPECT_EQ(CallsOf("render_has_texture_key")[0], (LibraryCall{"render_has_texture_key", {0x1D0, 0x1D1}, context}));

    EXPECT_EQ(CallThiscall(kForward39, driver, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), 0x5107u + 39);
    EXPECT_EQ(CallsOf("slot39")[0].args, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(CallThiscall(kForward50, driver, {0xA, 0xB}), 0x5107u + 50);
    // Two arguments come in and five go out: the last three are filled with 0.
    EXPECT_EQ(CallsOf("slot50")[0], (LibraryCall{"slot50", {0xA, 0xB, 0, 0, 0}, driver}));
    CallThiscall(kIgnore44, driver, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    CallThiscall(kAssert1, driver, {1, 2});
    // Checked after both calls, so the method with eleven arguments must not assert.
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x2401e8, 0x256198, 1783}));
}

TEST_F(DriverTest, IndexSourceIsKeptOnlyWhenCompiledBuffersAreAllowed) {
    // The word at +872 is still 0 here, so the source is handed to slot 95 and the pair at +812
    // stays empty.
    CallThiscall(kSetIndexSource, driver, {0x150});
    EXPECT_EQ(CallsOf("slot95")[0], (LibraryCall{"slot95", {0x150}, driver}));
    EXPECT_EQ(ReadWords(driver + 812, 2), (std::vector<uint32_t>{0, 0}));
    WriteWords(driver + 872, {1});
    CallThiscall(kSetIndexSource, driver, {0x151});
    EXPECT_EQ(ReadWords(driver + 812, 2), (std::vector<uint32_t>{0x151, 1}));
    CallThiscall(kClearIndexSource, driver, {0x152});
    // Clearing stores its argument too; only the second word of the pair goes back to 0.
    EXPECT_EQ(ReadWords(driver + 812, 2), (std::vector<uint32_t>{0x152, 0}));
    EXPECT_EQ(CallsOf("slot95").size(), 1u);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Keeping the displayed image

class PersistTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        // Import slots: each slot holds its own fake's address.
        for (auto [slot, name, args] : std::vector<std::tuple<uint32_t, const char*, int>>{
                 {0x229574, "AvGetSavedDataAddress", 0},
                 {0x229464, "free_contiguous", 1},
                 {0x229580, "AvSetSavedDataAddress", 1},
                 {0x22957c, "AvSetDisplayMode", 6},
                 {0x22945c, "allocation_size", 1},
                 {0x2294a0, "persist_memory", 3}}) {
            const std::string n = name;
            const uint32_t code = FakeAt(Stdcall(args, [this, n, slot](GuestContext*, const std::vector<uint32_t>& a) {
                calls.push_back({n, a, 0});
                // Hooks for imports are found by the slot's address and get a null guest context,
                // so they may use only their arguments.
                auto hook = hooks.find(slot);
                return hook == hooks.end() ? 0u : hook->second(nullptr, a);
            }));
            // Guest code calls imports through the slot, so it must hold a code address.
            WriteWords(slot, {code});
        }
        front = AllocData(32);
        image = AllocData(32);
        WriteWords(device + 8704, {front});
        display = AllocData(16);
        WriteWords(display, {0xFD000000});
        WriteWords(device + 9192, {display});
        WriteWords(device + 9200, {0xD15});
        // By default the surface creation succeeds and hands back `image` through its fourth
        // argument.
        hooks[0x1b0f90] = Stores(3, image);
    }
    // Builds a hook that stores `value` at the address given in argument number `out`, counted
    // from 0, and reports success.
    static FakeBody Stores(size_t out, uint32_t value) {
        return [out, value](GuestContext*, const std::vector<uint32_t>& a) {
            WriteGuest<uint32_t>(a[out], value);
            return 0u;
        };
    }
    uint32_t front = 0, image = 0, display = 0;
};

TEST_F(PersistTest, WithoutPersistableDisplayOnlyTheKeptAddressIsReleased) {
    hooks[0x229574] = [](GuestContext*, const std::vector<uint32_t>&) { return 0x3A0000u; };
    // The word at device + 1460 is not set, so the method fails, but only after it has released
    // the cached resources and freed the kept memory. The saved address is then set to 0 so that
    // it no longer points at freed memory.
    EXPECT_EQ(CallThiscall(kPersist, driver), 0x80004005u);
    EXPECT_EQ(calls, (std::vector<LibraryCall>{{"render_context_release_cached", {}, context},
                                               {"AvGetSavedDataAddress", {}, 0},
                                               {"free_contiguous", {0x3A0000}, 0},
                                               {"AvSetSavedDataAddress", {0}, 0}}));
}

TEST_F(PersistTest, CopiesTheFrontBufferAndProgramsTheDisplay) {
    WriteWords(device + 1460, {1});
    // Front: size word 0, so 2^6 x 2^5 from the log2 fields; format 0x12.
    WriteWords(front + 12, {0x00601200, 0});
    // This is the top byte of the word just written, so it has to come second. The low four bits,
    // 5, are the log2 of the height; the 3 above them must be ignored.
    WriteGuest<uint8_t>(front + 15, 0x35);
    // The new surface: size word 0, format 0x12 whose table byte gives 32 bits.
    WriteWords(image + 4, {0x7A000});
    // Width field 7 gives 2^7 = 128 pixels, which at 32 bits each makes the pitch of 512 bytes
    // expected below.
    WriteWords(image + 12, {0x00701200, 0x0, 0});
    // 0x20 is the bit count, inside the mask 0x3C. The bits 0x80 and 0x3 lie outside it and would
    // spoil the pitch if they were not masked off.
    WriteGuest<uint8_t>(0x1bc278 + 0x12, 0x80 | 0x20 | 0x3);
    int pending = 2, steps = 0;
    // Answers 1 twice and then 0, so the method has to ask three times before it goes on.
    hooks[0x1b79a0] = [&](GuestContext*, const std::vector<uint32_t>&) { return pending-- > 0 ? 1u : 0u; };
    // Returns 8, then 9, then 0. Each non-zero answer must come back as the second argument of the
    // next call, which gives 0, 8, 9; a 0 ends the loop.
    hooks[0x22957c] = [&](GuestContext*, const std::vector<uint32_t>&) { return ++steps < 3 ? 7u + steps : 0u; };
    hooks[0x22945c] = [](GuestContext*, const std::vector<uint32_t>&) { return 0x5000u; };
    results[0x1b6d60] = 0xC0DE;
    EXPECT_EQ(CallThiscall(kPersist, driver), 0u);
    EXPECT_EQ(CallsOf("d3d_swap_pending").size(), 3u);
    EXPECT_EQ(CallsOf("d3d_swap_pending")[0].ecx, device + 9192);
    // The fourth argument is the address for the result. It is compared with itself, so only the
    // size and the format are really checked.
    EXPECT_EQ(CallsOf("d3d_create_image_surface")[0].args, (std::vector<uint32_t>{64, 32, 0x12, CallsOf("d3d_create_image_surface")[0].args[3]}));
    EXPECT_EQ(CallsOf("d3d_copy_rects")[0].args, (std::vector<uint32_t>{front, 0, 0, image, 0}));
    EXPECT_EQ(CallsOf("d3d_block_until_idle").size(), 1u);
    const auto modes = CallsOf("AvSetDisplayMode");
    ASSERT_EQ(modes.size(), 3u);
    // Pitch: ((0xA3 & 0x3C) << 7) >> 3 = 32 x 16.
    EXPECT_EQ(modes[0].args, (std::vector<uint32_t>{0xFD000000, 0, 0xD15, 0xC0DE, 512, 0x7A000}));
    EXPECT_EQ(modes[1].args[1], 8u);
    EXPECT_EQ(modes[2].args[1], 9u);
    EXPECT_EQ(CallsOf("d3d_format_code")[0].args, (std::vector<uint32_t>{0x12}));
    // The length is whatever the allocation-size import reported for the new image, not one worked
    // out from its dimensions.
    EXPECT_EQ(CallsOf("persist_memory")[0].args, (std::vector<uint32_t>{image, 0x5000, 1}));
    EXPECT_EQ(CallsOf("AvSetSavedDataAddress").back().args, (std::vector<uint32_t>{image}));
}

TEST_F(PersistTest, SizeWordsAndFormatsGiveDimensionsAndPitch) {
    WriteWords(device + 1460, {1});
    struct Row {
        // A non-zero size word wins over the log2 fields: 0x0031F27F holds 0x27F = 639 in its low
        // twelve bits and 0x31F = 799 in the next twelve, each one less than the size, so 640 x
        // 800. Its top byte gives the pitch in steps of 64, also less one: (9 + 1) x 64 = 640.
        uint32_t front_size, front_format;
        uint8_t front_height;
        uint32_t width, height;
        uint32_t image_size, image_format, pitch;
    } rows[] = {
        {0x0031F27F, 0, 0, 640, 800, (9u << 24), 0, 640},          // size words
        {0, 0x00A00C00, 0x00, 1024, 1, 0, 0x00400C00, 32},          // height bits 0: 1; format 0xC: 2 << k
        {0, 0x00000E00, 0x04, 1, 16, 0, 0x00300E00, 32},            // format 0xE: 4 << k
        {0, 0x00000F00, 0x02, 1, 4, 0, 0x00200F00, 16},             // format 0xF
    };
    for (const Row& r : rows) {
        calls.clear();
        WriteWords(front + 12, {r.front_format, r.front_size});
        // Written after the format word, whose top byte it replaces.
        WriteGuest<uint8_t>(front + 15, r.front_height);
        WriteWords(image + 12, {r.image_format, r.image_size});
        EXPECT_EQ(CallThiscall(kPersist, driver), 0u);
        const auto c = CallsOf("d3d_create_image_surface")[0].args;
        EXPECT_EQ(c[0], r.width);
        EXPECT_EQ(c[1], r.height);
        EXPECT_EQ(CallsOf("AvSetDisplayMode")[0].args[4], r.pitch) << r.image_format;
    }
    results[0x1b0f90] = 0x8007000E;
    // The hook from SetUp would still report success, so it has to go before the error result can
    // take effect.
    hooks.erase(0x1b0f90);
    calls.clear();
    // The error code comes back unchanged and the method stops before the copy.
    EXPECT_EQ(CallThiscall(kPersist, driver), 0x8007000Eu);
    EXPECT_TRUE(CallsOf("d3d_copy_rects").empty());
}

// ---------------------------------------------------------------------------
// Compiled index push buffers and cached resource release

class PushBufferTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        source = AllocData(52);
        indices = AllocData(64);
        // The word at +40 is the revision of the indices, the next one their address.
        WriteWords(source + 40, {0x4E1, indices, 100});
        entry = AllocData(144);
        // A revision that matches no source, so the first request has to compile.
        WriteWords(entry + 76, {0xFFFFFFFF});
        slot_hooks[113] = [this](GuestContext*, const std::vector<uint32_t>&) { return entry; };
        // Physical memory: fresh blocks from the fixture.
        hooks[0x1b1020] = [this](GuestContext*, const std::vector<uint32_t>& a) {
            if (no_memory) return 0u;
            const uint32_t b = AllocData(a[0] + 4);
            blocks.push_back(b);
            return b;
        };
        // The builder wants `needed` bytes; it writes a pattern of that length.
        hooks[0x183aed] = [this](GuestContext*, const std::vector<uint32_t>& a) {
            // The size is both input and output: the room available is read before the needed
            // length overwrites it.
            const uint32_t have = ReadGuest<uint32_t>(a[1]);
            WriteGuest<uint32_t>(a[1], needed);
            // The needed length has already been stored at this point, so the caller can try again
            // with a block that is large enough.
            if (have < needed) return 0x88760829u;
            for (uint32_t i = 0; i < needed; ++i) WriteGuest<uint8_t>(a[0] + i, static_cast<uint8_t>(0x40 + i));
            return 0u;
        };
    }
    // A block of the engine allocator, zeroed.
    uint32_t HeapBlock(uint32_t size) {
        // Takes the block from the guest allocator through the first slot of its method table,
        // because the release method gives the entry back to that same allocator.
        const uint32_t allocator = ReadWords(0x2961a0, 1)[0];
        const uint32_t b = CallThiscall(ReadWords(ReadWords(allocator, 1)[0], 1)[0], allocator, {size, 0});
        for (uint32_t i = 0; i < size; i += 4) WriteWords(b + i, {0});
        return b;
    }
    uint32_t source = 0, indices = 0, entry = 0, needed = 0x47;
    bool no_memory = false;
    std::vector<uint32_t> blocks;
};

TEST_F(PushBufferTest, CompilesGrowsTheTrialAndCachesByRevision) {
    const uint32_t r = CallThiscall(kIndexPushBuffer, driver, {source, 1, 0x1234, 30});
    // The key packs the first index and the kind: 0x1234 << 8 | 1 = 0x123401.
    EXPECT_EQ(CallsOf("slot113")[0].args, (std::vector<uint32_t>{source, source, 0x123401}));
    const auto build = CallsOf("gfx_build_indexed_draw");
    ASSERT_EQ(build.size(), 2u);
    EXPECT_EQ(build[0].args[2], 6u);
    EXPECT_EQ(build[0].args[3], 30u);
    // Indices take two bytes each, hence twice the first index.
    EXPECT_EQ(build[0].args[4], indices + 2 * 0x1234);
    // The first trial block has 50 bytes, too few for the 71 (0x47) needed, so a second trial gets
    // exactly that many. A third block of the same size takes the finished copy.
    EXPECT_EQ(CallsOf("d3d_physical_alloc")[0].args, (std::vector<uint32_t>{50, 4}));
    EXPECT_EQ(CallsOf("d3d_physical_alloc")[1].args, (std::vector<uint32_t>{0x47, 4}));
    EXPECT_EQ(CallsOf("d3d_physical_alloc")[2].args, (std::vector<uint32_t>{0x47, 4}));
    ASSERT_EQ(blocks.size(), 3u);
    // The previous trial block is freed before each attempt, so the first free gets 0. The last
    // one frees the second trial block once its contents have been copied.
    EXPECT_EQ(CallsOf("d3d_physical_free"),
              (std::vector<LibraryCall>{{"d3d_physical_free", {0}, 0}, {"d3d_physical_free", {blocks[0]}, 0},
                                        {"d3d_physical_free", {blocks[1]}, 0}}));
    for (uint32_t i = 0; i < 0x47; ++i) ASSERT_EQ(ReadGuest<uint8_t>(blocks[2] + i), 0x40 + i);
    EXPECT_EQ(ReadWords(r, 5), (std::vector<uint32_t>{0x00020001, 0, 0, 0x47, 0x47}));
    EXPECT_EQ(CallsOf("d3d_resource_register")[0].args, (std::vector<uint32_t>{r, blocks[2]}));
    EXPECT_EQ(ReadWords(entry + 12, 1)[0], r);
    // The revision is stored with the resource; the next call compares it to decide whether to
    // compile again.
    EXPECT_EQ(ReadWords(entry + 76, 1)[0], 0x4E1u);

    calls.clear();
    // Same source, range and revision: the stored resource comes back with nothing allocated or
    // released.
    EXPECT_EQ(CallThiscall(kIndexPushBuffer, driver, {source, 1, 0x1234, 30}), r);
    EXPECT_TRUE(CallsOf("d3d_physical_alloc").empty());
    EXPECT_TRUE(CallsOf("d3d_resource_release").empty());

    // A new revision releases the old resource before compiling; kind 0 is a list.
    WriteWords(source + 40, {0x4E2});
    WriteWords(entry + 4, {0});
    calls.clear();
    const uint32_t r2 = CallThiscall(kIndexPushBuffer, driver, {source, 0, 2, 30});
    // calls[0] is the entry lookup, so the release comes straight after it.
    EXPECT_EQ(calls[1], (LibraryCall{"d3d_resource_release", {r}, 0}));
    EXPECT_EQ(CallsOf("gfx_build_indexed_draw")[0].args[2], 5u);
    EXPECT_NE(r2, r);
    EXPECT_EQ(ReadWords(entry + 12, 1)[0], r2);
}

TEST_F(PushBufferTest, OtherKindsAreLoggedAndCompiledAsLists) {
    CallThiscall(kIndexPushBuffer, driver, {source, 3, 0, 30});
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].device, 0xE770u);
    EXPECT_EQ(logs[0].format, 0x257238u);
    EXPECT_EQ(logs[0].arg, 3u);
    EXPECT_EQ(CallsOf("gfx_build_indexed_draw")[0].args[2], 5u);
    // The key keeps the kind as requested, 3, although the buffer is built with the list type 5.
    EXPECT_EQ(CallsOf("slot113")[0].args[2], 3u);
}

TEST_F(PushBufferTest, WithoutPhysicalMemoryTheEntryKeepsItsRevision) {
    no_memory = true;
    EXPECT_EQ(CallThiscall(kIndexPushBuffer, driver, {source, 1, 0, 30}), 0u);
    EXPECT_TRUE(CallsOf("gfx_build_indexed_draw").empty());
    // Were the new revision stored here, the next call would take the empty entry for a finished
    // one and never compile.
    EXPECT_EQ(ReadWords(entry + 76, 1)[0], 0xFFFFFFFFu);
}

TEST_F(PushBufferTest, ReleaseSubtractsTheCountersAndForgetsTheEntry) {
    const uint32_t cache_record = AllocData(8);
    WriteWords(driver + 864, {cache_record});
    // Categories 1-6 through the table: the distinct targets in address order are the
    // cases +480, +488, +484, +492, none.
    WriteWords(0x129bb8, {0x129a70, 0x129a60, 0x129a80, 0x129a90, 0x129aa0, 0x129a70});
    const uint32_t counters[] = {480, 484, 488, 492};
    struct Row {
        uint8_t category;
        uint32_t counter;  // 0: none
    } rows[] = {{1, 488}, {2, 480}, {3, 484}, {4, 492}, {5, 0}, {6, 488}, {0, 0}, {7, 0}};
    for (const Row& row : rows) {
        const uint32_t owner = AllocData(60);
        // Registers the owner with the fake at 0x90f30, so that it is recognised.
        objects60.insert(owner);
        WriteGuest<uint8_t>(owner + 56, row.category);
        const uint32_t e = HeapBlock(144);
        WriteWords(e, {owner});
        // Resource i is at +12 + 4i and its size at +80 + 4i, so slots 2 and 9 are filled here.
        WriteWords(e + 12 + 4 * 2, {0xAB2});
        WriteWords(e + 12 + 4 * 9, {0xAB9});
        WriteWords(e + 80 + 4 * 2, {1});
        // Sizes count in whole pages of 4096 bytes: 1 becomes 0x1000 and 4097 becomes 0x2000,
        // together the 0x3000 expected below.
        WriteWords(e + 80 + 4 * 9, {4097});
        WriteWords(e + 80 + 4 * 5, {0x100000});  // a null resource: not counted
        CacheValue(cache_record, owner, 0, e);
        // All counters start at the same value, so one that was changed by mistake stands out.
        for (uint32_t c : {468u, 476u, 480u, 484u, 488u, 492u}) WriteWords(context + c, {0x100000});
        calls.clear();
        EXPECT_EQ(CallThiscall(kReleaseCached, driver, {owner, 0, 0}), 1u);
        // The totals at +468 and +476 drop for every category, even for 0, 5 and 7, which have no
        // counter of their own.
        EXPECT_EQ(ReadWords(context + 468, 1)[0], 0x100000u - 0x3000);
        EXPECT_EQ(ReadWords(context + 476, 1)[0], 0x100000u - 0x3000);
        for (uint32_t c : counters)
            EXPECT_EQ(ReadWords(context + c, 1)[0], c == row.counter ? 0x100000u - 0x3000 : 0x100000u)
                << int{row.category} << " " << c;
        // Released in slot order, with the empty slot 5 passed over.
        EXPECT_EQ(CallsOf("d3d_resource_release"),
                  (std::vector<LibraryCall>{{"d3d_resource_release", {0xAB2}, 0}, {"d3d_resource_release", {0xAB9}, 0}}));
        EXPECT_EQ(ReadWords(e + 12 + 4 * 2, 1)[0], 0u);
        EXPECT_EQ(CallsOf("render_resource_cache_remove")[0],
                  (LibraryCall{"render_resource_cache_remove", {owner, 0}, cache_record}));
        // Slot 2 of the allocator gives a block back; it must be the last allocator call, made on
        // the entry itself.
        EXPECT_EQ(allocator_calls.back().slot, 2);
        EXPECT_EQ(allocator_calls.back().block, e);
    }
    // An explicit key, and a key not cached.
    CacheValue(cache_record, 0x51, 0x52, HeapBlock(144));
    // 0x99 is not a registered object, so the two words after it serve as the key. The entry is
    // all zero, and it is still found and released.
    EXPECT_EQ(CallThiscall(kReleaseCached, driver, {0x99, 0x51, 0x52}), 1u);
    EXPECT_EQ(CallThiscall(kReleaseCached, driver, {0x99, 0x61, 0x62}), 0u);
}

}  // namespace
