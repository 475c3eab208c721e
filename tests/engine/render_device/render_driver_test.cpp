// The render driver's methods: transforms, frame and state methods with the visibility
// tests, keeping the displayed image, compiled index push buffers and the release of a
// key's cached resources, against recording fakes of everything they call.
#include <bit>
#include <cmath>
#include <algorithm>
#include <cctype>
#include <random>
#include <set>
#include <tuple>

#include "engine/render_batches/render_device_fixture.h"
#include "runtime/instructions.h"
#include "runtime/kit/kit.h"

using namespace render_test;

namespace {

// Guest addresses of the routines under test. CallThiscall takes one together with the object that
// goes in ecx, while the fakes, hooks and results further down are keyed by the addresses of the
// callees, so an address written in both places has to be changed in both.
constexpr uint32_t kSetViewport = 0x1262f0, kSetView = 0x126380, kSetWorld = 0x126a90, kViewScale = 0x126660,
                   kTextureTransform = 0x126b90;
// kSetFogAfterColour lies between kSetFog and kClearFog: it is a second way into the fog routine,
// past its opening instructions. It needs registers and stack prepared by hand, so it can't go
// through CallThiscall as the others do.
constexpr uint32_t kEndFrame = 0x125cb0, kFlush = 0x125ce0, kResetState = 0x125d70, kResetCounters = 0x125da0,
                   kForward39 = 0x125dc0, kIgnore44 = 0x125e30, kClearColour = 0x125e40, kSetFog = 0x125e70,
                   kSetFogAfterColour = 0x125e99, kClearFog = 0x125ed0, kClearDepth = 0x125ef0,
                   kForward50 = 0x126120, kResident = 0x126360, kBeginDepth = 0x126800, kEndDepth = 0x126860,
                   kVisBegin = 0x1268c0, kVisEnd = 0x1268d0, kVisResult = 0x1268e0, kDrawBox = 0x126910,
                   kSetIndexSource = 0x126eb0, kClearIndexSource = 0x126ee0, kStatePair = 0x126ff0,
                   kCurrentDiffers = 0x1270c0, kAssert1 = 0x125f10;
constexpr uint32_t kPersist = 0x1270e0, kIndexPushBuffer = 0x128c20, kReleaseCached = 0x1299a0;
// Word into which the state setters OR their change bits. Tests seed it with unrelated bits first,
// so a setter that stored its bit instead of adding it would show: 0x11 must become 0x411 after a
// texture transform, and 1 must become 0x2001 after fog.
constexpr uint32_t kDirty = 0x1bd430;
constexpr uint32_t kFakeStreamEntry = 0xE3700;

// The bit pattern of a float, so that floats can be mixed with integers in WriteWords and compared
// exactly as argument words; B(1) is 0x3F800000.
uint32_t B(float v) { return std::bit_cast<uint32_t>(v); }

// Base of the fixtures in this file. It lays out a driver record in guest memory with a vtable of
// fakes, a render context at +416 and a graphics device with a small push buffer. A test fills the
// input records, runs a guest routine on the driver, then compares memory, the recorded calls, the
// log lines or the pushed words.
class DriverTest : public RenderDeviceTest {
protected:
    void SetUp() override {
        RenderDeviceTest::SetUp();
        // Each entry gives the callee's address, the name it gets in the call list, the number of
        // stack arguments and whether it takes an object in ecx. Where the last is false the
        // recorded ecx is 0, which is why expected library calls end in 0 and expected context
        // calls end in the context.
        for (const Callee& c : std::vector<Callee>{
                 {0x1afd30, "d3d_set_viewport", 1, false},
                 {0x1b1430, "d3d_set_fog_color", 1, false},
                 {0x1af150, "d3d_get_report_record", 1, false},
                 {0x1af1c0, "d3d_get_report_result", 3, false},
                 {0x1b4de0, "d3d_kick_off", 0, true},
                 {0x1c0998, "gfx_matrix_transpose", 2, false},
                 {0x1b0c60, "d3d_resource_register", 2, false},
                 {0x1b1020, "d3d_physical_alloc", 2, false},
                 {0x1b1040, "d3d_physical_free", 1, false},
                 {0x183aed, "gfx_build_indexed_draw", 5, false},
                 {0x1b79a0, "d3d_flip_pending", 0, true},
                 {0x1b0f90, "d3d_create_standalone_surface", 4, false},
                 {0x1afa30, "d3d_copy_rects", 5, false},
                 {0x1b5280, "d3d_block_until_idle", 0, false},
                 {0x1b6d60, "d3d_linear_format", 1, false},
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
        // The log routine takes a variable number of arguments, so the fake reads the stack
        // itself: output device, format address and the first value.
        Fake(0x2f910, [this](GuestContext* g) {
            AtStandIn(g, 0x2f910);
            // The third word is read whether or not the caller passed a value. For a line without
            // one it is just what the stack holds, so compare arg only for lines that have a
            // value.
            logs.push_back({ReadGuest<uint32_t>(g->esp + 4), ReadGuest<uint32_t>(g->esp + 8),
                            ReadGuest<uint32_t>(g->esp + 12)});
            // Pops the return address alone. The caller removes its own arguments, as it must when
            // their number varies.
            g->esp += 4;
        });
        // Gives the object back if the test listed it in objects60 and 0 otherwise. The release
        // test lists its owners this way so that their category byte is looked at; an owner such
        // as 0x99, which is no readable record, stays out of the set and gives 0.
        Fake(0x90f30, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 return objects60.count(a[0]) ? a[0] : 0u;
             }));
        // The output device the driver's own messages go to; tests expect 0xE770 as the device of
        // those log entries. Console answers use the word at 0x296190 or the device passed with
        // the command instead.
        WriteWords(0x296194, {0xE770});
        InstallAllocator();
        context = MakeContext();
        // 928 is the size of the whole driver record, the same figure the class registration and
        // the deleting destructor are checked against. The highest field used below ends exactly
        // there, at +924 plus 4.
        driver = AllocData(928);
        vtable = AllocData(512);
        WriteWords(driver, {vtable});
        WriteWords(driver + 416, {context});
        // Not initialised; no index source kept, compiled push buffers not allowed (the
        // console switch).
        WriteWords(driver + 44, {0});
        // Words +812 and +816 are the kept index source and its companion value, and +872 is the
        // switch that lets them be kept. Starting from zero makes a store by the index source
        // methods visible.
        WriteWords(driver + 812, {0, 0});
        WriteWords(driver + 872, {0});
        // The driver's own virtual slots that these methods call.
        for (uint32_t slot : {39u, 50u, 89u, 95u, 113u}) {
            const int args = slot == 39 ? 12 : slot == 50 ? 5 : slot == 113 ? 3 : 1;
            // The call is recorded before the hook is looked up, and the lookup happens on every
            // call, so a test may install or replace a slot hook after set-up. Without a hook the
            // result is 0x5107 plus the slot number, 0x512E for slot 39, which shows that a
            // forwarding method hands the result back.
            const uint32_t code = FakeAt(Stdcall(args, [this, slot](GuestContext* g, const std::vector<uint32_t>& a) {
                calls.push_back({"slot" + std::to_string(slot), a, g->ecx});
                auto hook = slot_hooks.find(slot);
                return hook == slot_hooks.end() ? 0x5107u + slot : hook->second(g, a);
            }));
            WriteWords(vtable + 4 * slot, {code});
        }
        // The graphics library's device record with its push buffer.
        device = AllocData(0x2C60);
        push = AllocData(256);
        WriteWords(0x1c04e0, {device});
        WriteWords(device, {push, push + 200});
    }

    // The words written since the start of the push buffer, up to the current put pointer. A test
    // that wants the words of one call alone sets the put pointer back to push beforehand.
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
    // Writes n random floats and returns the same values, so that the expected results are
    // computed from exactly what the guest reads. The values come from the generator in call
    // order: adding or moving a Fill changes the inputs of everything after it.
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
    // One entry per log line, in order. The list grows until a test clears it, so tests that index
    // from 0 after several steps clear it first.
    std::vector<Log> logs;
    std::set<uint32_t> objects60;
    // Keyed by the number of the virtual slot, unlike hooks and results, which are keyed by a
    // guest address.
    std::map<uint32_t, FakeBody> slot_hooks;
    uint32_t context = 0, driver = 0, vtable = 0, device = 0, push = 0;
};

// ---------------------------------------------------------------------------
// Transforms

TEST_F(DriverTest, ViewOfTheUnitAxesAtTheOriginFlipsY) {
    // The frame record points to a viewport, whose word +48 points to an actor with the angle in
    // degrees at +1400. The frame itself holds the origin at +52, three axes from +64 and the two
    // sizes at +184 and +188 that set the aspect.
    FakeMatrixInverse();
    // The tangent routine takes a float on the stack and returns its result on the x87 stack, so
    // this fake pushes a floating-point value and leaves eax alone. The caller removes the
    // argument.
    Fake(0x13470, [](GuestContext* g) {
        guest::FpuPush(g, std::tan(double{ReadGuest<float>(g->esp + 4)}));
        g->esp += 4;
    });
    // The guest reads its numeric constants from image memory, so the test has to supply them: the
    // degree-to-radian factor here and, on the next line, the numerator that is divided by the
    // tangent.
    WriteDouble(0x245818, 0.0174532925);
    WriteFloat(0x22f1d4, 1.25f);
    const uint32_t frame = AllocData(192), viewport = AllocData(64), actor = AllocData(1404);
    WriteWords(frame, {viewport});
    WriteWords(viewport + 48, {actor});
    WriteFloat(actor + 1400, 90.0f);
    WriteWords(frame + 52, {0, 0, 0});   // at the origin
    WriteWords(frame + 64, {B(1), 0, 0, 0, B(1), 0, 0, 0, B(1)});
    WriteFloat(frame + 184, 4.0f);
    WriteFloat(frame + 188, 3.0f);
    CallThiscall(kSetView, driver, {frame});
    // The second axis is negated, so unit axes at the origin give the diagonal 1, -1, 1, 1 with no
    // translation. Applying it twice gives the identity, which is why the inverse at +484 must
    // equal the view at +420.
    EXPECT_EQ(Floats(driver + 420, 16), (std::vector<float>{1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
    EXPECT_EQ(Floats(driver + 484, 16), Floats(driver + 420, 16));  // its own inverse
    const auto p = ReadWords(driver + 548, 16);
    // 0x3F800100 is 1 + 2^-15, slightly more than 1, and the translation word is its negative.
    // With 1 in element 11 and 0 in element 15 the resulting w is the input z, so the projection
    // divides by depth. Exact words are compared because a float close to 1 would hide a
    // difference this small.
    EXPECT_EQ(p[10], 0x3F800100u);
    EXPECT_EQ(p[14], 0xBF800100u);
    EXPECT_EQ(p[11], 0x3F800000u);
    EXPECT_EQ(p[15], 0u);
    EXPECT_EQ(CallsOf("render_set_view_projection")[0],
              (LibraryCall{"render_set_view_projection", {driver + 420, driver + 548}, context}));
}

// Every call of the view set-up returns inside it (the stack dump names the caller).
TEST_F(DriverTest, ViewCallsReturnInsideTheRoutine) {
    std::vector<uint32_t> returns;
    // At entry [esp] holds the return address, which is all this test is after. The fake still has
    // to behave as a routine of three arguments that cleans its own stack: 4 bytes of return
    // address and 12 of arguments make the 16 popped.
    Fake(0x1c0a05, [&returns](GuestContext* g) {
        returns.push_back(ReadGuest<uint32_t>(g->esp));
        g->eax = ReadGuest<uint32_t>(g->esp + 4);
        g->esp += 16;
    });
    Fake(0x13470, [&returns](GuestContext* g) {
        returns.push_back(ReadGuest<uint32_t>(g->esp));
        // A fixed 1.5 keeps the later division by the tangent finite; the angle in this test's
        // actor is not set.
        guest::FpuPush(g, 1.5);
        g->esp += 4;
    });
    hooks[0x11f0d0] = [&returns](GuestContext* g, const std::vector<uint32_t>&) {
        returns.push_back(ReadGuest<uint32_t>(g->esp));
        return 0u;
    };
    const uint32_t frame = AllocData(192), viewport = AllocData(64), actor = AllocData(1404);
    WriteWords(frame, {viewport});
    WriteWords(viewport + 48, {actor});
    // This size is a divisor in the projection, so it needs a value other than zero.
    WriteFloat(frame + 188, 2.0f);
    CallThiscall(kSetView, driver, {frame});
    ASSERT_EQ(returns.size(), 3u);
    // A return address must lie strictly between the start of the routine and the start of the
    // next one at 0x1265e0. The three recorded ones are those of the inverse, the tangent and the
    // context's view-projection setter.
    for (uint32_t r : returns) {
        EXPECT_GT(r, kSetView) << std::hex << r;
        EXPECT_LT(r, 0x1265e0u) << std::hex << r;  // the next routine
    }
}

TEST_F(DriverTest, ViewProjectionAndWorldFollowTheFormulasOnRandomFrames) {
    // The seed is fixed, so a failing trial number points to the same inputs on every run.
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
        // c[0..2] is the origin, and c[3..5], c[6..8] and c[9..11] are the three axes. The indices
        // passed to dot below are the starts of these groups.
        const auto c = Fill(frame + 52, 12, rng);
        const float fov = std::uniform_real_distribution<float>(10, 150)(rng);
        WriteFloat(actor + 1400, fov);
        const auto r = Fill(frame + 184, 2, rng);
        CallThiscall(kSetView, driver, {frame});
        // Sums in double and leaves rounding to the caller. The comparison with guest memory is
        // exact, so rounding the single products or sums to float here would make trials fail.
        auto dot = [&](int a, int b) {
            return double{c[a]} * c[b] + double{c[a + 1]} * c[b + 1] + double{c[a + 2]} * c[b + 2];
        };
        std::vector<float> v(16, 0.0f);
        // The axes become the columns of the upper 3x3 part, the second one negated.
        for (int i = 0; i < 3; ++i) {
            v[4 * i] = c[3 + i];
            v[4 * i + 1] = -c[6 + i];
            v[4 * i + 2] = c[9 + i];
        }
        // The last row is minus the origin's dot product with each axis. For the second axis the
        // two minus signs cancel, so that term is positive.
        v[12] = static_cast<float>(-dot(0, 3));
        v[13] = static_cast<float>(dot(0, 6));
        v[14] = static_cast<float>(-dot(0, 9));
        v[15] = 1;
        ASSERT_EQ(Floats(driver + 420, 16), v) << trial;
        // The angle is rounded to float before the tangent is taken, because it is passed as a
        // float. tan_args shows the value that really arrived, so an error in the angle is told
        // apart from one in the later division.
        const float angle = static_cast<float>(double{fov} * 0.0174532925199);
        ASSERT_EQ(tan_args.back(), angle);
        const double k = double{0.8125f} / std::tan(double{angle});
        ASSERT_EQ(ReadGuest<float>(driver + 548), static_cast<float>(k));
        // Element 5 of the projection is element 0 divided by the second size and then multiplied
        // by the first. Keep this order: multiplying first may round differently, and the test
        // compares exactly.
        ASSERT_EQ(ReadGuest<float>(driver + 568), static_cast<float>(k / r[1] * r[0])) << trial;
        Matrix inv, m;
        std::copy(v.begin(), v.end(), m.begin());
        // Random axes could give a matrix without an inverse. Such a trial skips this comparison
        // alone.
        if (Invert(m, inv)) {
            ASSERT_EQ(Floats(driver + 484, 16), std::vector<float>(inv.begin(), inv.end()));
        }

        const uint32_t coords = AllocData(48);
        const auto w = Fill(coords, 12, rng);
        // The first argument is an unusable value on purpose: the world matrix must come from the
        // second one alone.
        CallThiscall(kSetWorld, driver, {0xBAD, coords});
        auto wdot = [&](int b) {
            return double{w[0]} * w[b] + double{w[1]} * w[b + 1] + double{w[2]} * w[b + 2];
        };
        // Built like the view, axes as columns and minus the origin's dot products in the last
        // row, but without the flipped second axis. It is stored at driver +612 and set as
        // transform 6.
        const std::vector<float> world{w[3], w[6], w[9], 0, w[4], w[7], w[10], 0, w[5], w[8], w[11], 0,
                                       static_cast<float>(-wdot(3)), static_cast<float>(-wdot(6)),
                                       static_cast<float>(-wdot(9)), 1};
        ASSERT_EQ(Floats(driver + 612, 16), world);
        ASSERT_EQ(CallsOf("d3d_set_transform").back().args, (std::vector<uint32_t>{6, driver + 612}));
    }
}

TEST_F(DriverTest, ViewportCopiesTheFrameAndScalesDivideInDouble) {
    const uint32_t frame = AllocData(52 + 4 * 48);
    // Each word carries its own index, so the expected words tell where they were read: 0xC0DE1D
    // is word 29, frame offset 52 + 4 x 29 = 168. The viewport thus takes the four words from +168
    // to +180 and adds 0 and 1.0.
    for (uint32_t i = 0; i < 48; ++i) WriteWords(frame + 52 + 4 * i, {0xC0DE00 + i});
    uint32_t seen = 0;
    // The structure is checked while the call is running. Its address is handed over for that
    // call, and a local on the guest stack may be overwritten once the routine has returned.
    hooks[0x1afd30] = [&](GuestContext*, const std::vector<uint32_t>& a) {
        EXPECT_EQ(ReadWords(a[0], 6), (std::vector<uint32_t>{0xC0DE1D, 0xC0DE1E, 0xC0DE1F, 0xC0DE20, 0, B(1)}));
        ++seen;
        return 0u;
    };
    CallThiscall(kSetViewport, driver, {frame});
    EXPECT_EQ(seen, 1u);
    // The twelve words from frame +52, the origin and axes in the view tests, are kept in the
    // driver from +676.
    EXPECT_EQ(ReadWords(driver + 676, 12), ReadWords(frame + 52, 12));

    std::mt19937 rng(660);
    WriteFloat(0x22f1d4, 0.6875f);
    const uint32_t view = AllocData(64), out = AllocData(16);
    for (int trial = 0; trial < 200; ++trial) {
        // Sizes run from 1 to 2000, so the divisor doesn't become zero through them.
        const uint32_t w = rng() % 2000 + 1, h = rng() % 2000 + 1;
        WriteWords(view + 48, {w, h});
        const auto s = Fill(view + 40, 2, rng);
        CallThiscall(kViewScale, driver, {view, out, out + 4, out + 8, out + 12});
        EXPECT_EQ(ReadWords(out, 2), (std::vector<uint32_t>{w, h}));
        // The scale is the constant divided by size times factor, with the product and quotient in
        // double and one rounding at the end. A size of 100 and a factor of 2 would give 0.6875 /
        // 200 = 0.0034375.
        EXPECT_EQ(ReadGuest<float>(out + 8), static_cast<float>(0.6875 / (double{static_cast<double>(w)} * s[0])));
        EXPECT_EQ(ReadGuest<float>(out + 12), static_cast<float>(0.6875 / (double{static_cast<double>(h)} * s[1])));
    }
}

TEST_F(DriverTest, TextureTransformByModeAndStage) {
    // The jump table for stages 0 to 3 is read from guest memory at run time, so the test writes
    // it with the cases in stage order.
    WriteWords(0x126ea0, {0x126d00, 0x126d30, 0x126d60, 0x126d90});
    const uint32_t m = AllocData(64);
    for (int i = 0; i < 16; ++i) WriteFloat(m + 4 * i, 0.5f + i);
    WriteFloat(driver + 484, 2.0f);
    struct Row {
        // An index of 0xFFFFFFFF stands for the stage's own number: stage 1 then gets coordinate
        // set 1, while an explicit 7 on stage 2 gives set 7. In modes 1 and 2 the index is not
        // used; the value is the stage combined with 0x20000 or 0x30000.
        uint32_t stage, matrix, mode, index;
        std::vector<uint32_t> texcoord;  // empty: none
        // In these rows the flags are 2 with a matrix, 3 with a matrix in mode 2, and 0 without a
        // matrix, even though a transform is still set then.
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
        // The stage records are 128 bytes apart. The odd old value proves that the flags word is
        // stored and not merged, also in the rows where the result is 0.
        WriteWords(0x1bd48c + 128 * r.stage, {0xDEAD});
        CallThiscall(kTextureTransform, driver, {r.stage, r.matrix, r.mode, r.index});
        const auto tc = CallsOf("d3d_set_texcoord_index");
        EXPECT_EQ(tc.empty() ? std::vector<uint32_t>{} : tc[0].args, r.texcoord) << r.stage << r.mode;
        const auto t = CallsOf("d3d_set_transform");
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(t[0].args[0], 2 + r.stage);
        if (!r.product) {
            EXPECT_EQ(t[0].args[1], r.matrix);
        }
        if (r.mode == 2) {
            // The transpose works in place: source and destination are the same matrix, the one
            // that is then set as the transform.
            EXPECT_EQ(CallsOf("gfx_matrix_transpose")[0].args, (std::vector<uint32_t>{t[0].args[1], t[0].args[1]}));
        }
        // Modes 1 and 2 multiply by a driver matrix, the inverse view at +484 or the view at +420,
        // and set the product. A null matrix counts as the identity in that product. The other
        // modes pass the caller's matrix on as it is.
        if (r.product) {
            const auto mul = CallsOf("gfx_matrix_multiply");
            ASSERT_EQ(mul.size(), 1u);
            EXPECT_EQ(mul[0].args[0], t[0].args[1]);
            EXPECT_EQ(mul[0].args[1], driver + (r.mode == 1 ? 484u : 420u));
            if (r.matrix == 0) {
                EXPECT_EQ(Floats(mul[0].args[2], 16), (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
            }
        }
        EXPECT_EQ(ReadWords(kDirty, 1)[0], 0x411u);
        EXPECT_EQ(ReadWords(0x1bd48c + 128 * r.stage, 1)[0], r.flags);
    }
    calls.clear();
    // Stage 4 has no entry in the four-entry table: its coordinate index is still set, but no
    // transform follows.
    CallThiscall(kTextureTransform, driver, {4, m, 0, 0xFFFFFFFF});
    EXPECT_EQ(CallsOf("d3d_set_texcoord_index")[0].args, (std::vector<uint32_t>{4, 4}));
    EXPECT_TRUE(CallsOf("d3d_set_transform").empty());
}

TEST_F(DriverTest, TextureTransformCaseFollowsTheImageTable) {
    // The table sends stage 0 to the third case: the stage-2 transform.
    WriteWords(0x126ea0, {0x126d60, 0x126d30, 0x126d00, 0x126d90});
    // Going by the stage number alone would set transform 2 for stage 0. Transform 4 shows that
    // the case was chosen by the address found in guest memory.
    CallThiscall(kTextureTransform, driver, {0, 0, 0, 0});
    EXPECT_EQ(CallsOf("d3d_set_transform")[0].args[0], 4u);
}

// ---------------------------------------------------------------------------
// Frame, render-state and visibility-test methods

TEST_F(DriverTest, FogOnAndOffAndTheEntryAfterTheColour) {
    const uint32_t device_756 = ReadWords(device + 756, 1)[0];   // the graphics device's word is never written
    WriteWords(kDirty, {1});
    // Fog on sets the colour by a call, writes four words from 0x1bd780, adds 0x2000 to the change
    // word and stores 1 in driver +756. The graphics device has a word at the same offset, which
    // is why both records are watched.
    CallThiscall(kSetFog, driver, {0xFF102030, B(10.5f), B(99.25f)});
    EXPECT_EQ(CallsOf("d3d_set_fog_color")[0].args, (std::vector<uint32_t>{0xFF102030}));
    EXPECT_EQ(ReadWords(kDirty, 1)[0], 0x2001u);
    EXPECT_EQ(ReadWords(0x1bd780, 4), (std::vector<uint32_t>{1, 3, B(10.5f), B(99.25f)}));
    EXPECT_EQ(ReadWords(driver + 756, 1)[0], 1u);
    CallThiscall(kClearFog, driver);
    // Switching fog off clears the enable word and the driver's copy; the 3 behind the enable word
    // stays.
    EXPECT_EQ(ReadWords(0x1bd780, 2), (std::vector<uint32_t>{0, 3}));
    EXPECT_EQ(ReadWords(driver + 756, 1)[0], 0u);

    // The secondary entry: the caller's esi saved at [esp], the driver in esi, the
    // arguments where they are; no colour call, and ecx is not read.
    calls.clear();
    WriteWords(kDirty, {0});
    // 0x77 takes the colour's place on the stack. The routine doesn't use it from this entry, but
    // it still has to be there, since start and end are found relative to it.
    PrepareCall({0x77, B(1.5f), B(2.5f)});
    // Taken before esi is pushed by hand. The routine restores esi itself and then removes the
    // return address and three arguments, 4 + 12 bytes, so it ends at this value plus 16.
    const uint32_t esp = ctx.esp;
    ctx.esp -= 4;
    WriteGuest<uint32_t>(ctx.esp, 0x5A7E0E51);
    ctx.esi = driver;
    ctx.ecx = device;
    CallGuestIndirect(&ctx, kSetFogAfterColour);
    EXPECT_EQ(ctx.esp, esp + 16);
    EXPECT_EQ(ctx.esi, 0x5A7E0E51u);
    EXPECT_TRUE(CallsOf("d3d_set_fog_color").empty());
    EXPECT_EQ(ReadWords(0x1bd780, 4), (std::vector<uint32_t>{1, 3, B(1.5f), B(2.5f)}));
    EXPECT_EQ(ReadWords(kDirty, 1)[0], 0x2000u);
    EXPECT_EQ(ReadWords(driver + 756, 1)[0], 1u);
    EXPECT_EQ(ReadWords(device + 756, 1)[0], device_756);
}

// The fog colour's call may make room in the push buffer, and then returns with ecx = the
// graphics device: the fog-on word still goes to the driver.
TEST_F(DriverTest, FogOnReachesTheDriverWhenTheColourMadeRoom) {
    const uint32_t device_756 = ReadWords(device + 756, 1)[0];
    // ecx need not survive a call, so the routine has to keep the driver elsewhere. This hook
    // makes a routine that relies on ecx write its 1 into the graphics device, which the last
    // check would catch.
    hooks[0x1b1430] = [this](GuestContext* g, const std::vector<uint32_t>&) {
        g->ecx = device;
        return 0u;
    };
    CallThiscall(kSetFog, driver, {0xFF102030, B(10.5f), B(99.25f)});
    EXPECT_EQ(ReadWords(driver + 756, 1)[0], 1u);
    EXPECT_EQ(ReadWords(device + 756, 1)[0], device_756);
}

TEST_F(DriverTest, StatePairAndCurrentDiffers) {
    // The value goes out unchanged, and a second word tells whether it was zero. 0x80000000 is
    // among the values to show that a set sign bit counts as non-zero like any other.
    for (uint32_t v : {0u, 1u, 0x80000000u}) {
        WriteWords(kDirty, {0x4});
        CallThiscall(kStatePair, driver, {v});
        EXPECT_EQ(ReadWords(0x1bd7a8, 1)[0], v);
        EXPECT_EQ(ReadWords(0x1bd7cc, 1)[0], v == 0 ? 1u : 0u);
        EXPECT_EQ(ReadWords(kDirty, 1)[0], 0x1204u);
    }
    struct {
        uint32_t current, value, result;
    } rows[] = {{0, 0, 0}, {0, 5, 0}, {5, 5, 0}, {5, 6, 1}};
    // The answer is 1 only if the current word is non-zero and differs from the value: a current 0
    // with value 5 gives 0, a current 5 with value 6 gives 1.
    for (auto r : rows) {
        WriteWords(driver + 76, {r.current});
        EXPECT_EQ(CallThiscall(kCurrentDiffers, driver, {r.value}), r.result);
    }
}

TEST_F(DriverTest, VisibilityTestWordsAndResults) {
    CallThiscall(kVisBegin, driver);
    EXPECT_EQ(Pushed(), (std::vector<uint32_t>{0x817C8, 1, 1}));
    // Without a report record the end of the test returns its failure code before it writes or
    // kicks off anything, so the three words of the begin call are still the whole buffer.
    results[0x1af150] = 0;
    EXPECT_EQ(CallThiscall(kVisEnd, driver, {7}), 0x8007000Eu);
    EXPECT_EQ(Pushed().size(), 3u);
    EXPECT_TRUE(CallsOf("d3d_kick_off").empty());
    results[0x1af150] = 0xF6001230;
    EXPECT_EQ(CallThiscall(kVisEnd, driver, {7}), 0u);
    // The record's address 0xF6001230 goes into the push buffer as 0x03001230: the low 24 bits are
    // kept and the top byte differs.
    EXPECT_EQ(Pushed(), (std::vector<uint32_t>{0x817C8, 1, 1, 0x817CC, 0, 0x03001230}));
    // The kick-off takes the graphics device in ecx (it stores the put value at +44).
    EXPECT_EQ(CallsOf("d3d_kick_off"), (std::vector<LibraryCall>{{"d3d_kick_off", {}, device}}));

    // Writes a value for both numbers, with a failing code for number 1. The result 0xFFFFFFFF for
    // that one therefore shows that the code is looked at and the written value dropped.
    hooks[0x1af1c0] = [](GuestContext*, const std::vector<uint32_t>& a) {
        WriteGuest<uint32_t>(a[1], 0x1234);
        return a[0] == 1 ? 0x88760828u : 0u;
    };
    EXPECT_EQ(CallThiscall(kVisResult, driver, {1}), 0xFFFFFFFFu);
    EXPECT_EQ(CallThiscall(kVisResult, driver, {2}), 0x1234u);
    EXPECT_EQ(CallsOf("d3d_get_report_result").back().args[2], 0u);
}

TEST_F(DriverTest, PushWordsMakeRoomAtTheLimit) {
    // Limit and put pointer are equal, so there is no room for even one word. The hook raises the
    // limit and leaves the put pointer alone, which is why the three words still land at the start
    // of the buffer.
    WriteWords(device + 4, {push});
    hooks[0x1b5230] = [this](GuestContext*, const std::vector<uint32_t>&) {
        WriteGuest<uint32_t>(device + 4, push + 200);
        return 0u;
    };
    CallThiscall(kVisBegin, driver);
    EXPECT_EQ(CallsOf("d3d_push_buffer_make_space").size(), 1u);
    EXPECT_EQ(Pushed(), (std::vector<uint32_t>{0x817C8, 1, 1}));
}

// The guard frames of the transform, frame and cached-resource methods.
TEST_F(DriverTest, GuardFramesOfTheTransformFrameAndReleaseMethods) {
    // Each row names the routine, the address of its name text or 0 where it has none, the callee
    // inside which the frame is examined, and a call that is sure to get that far. The release row
    // asks for a key that isn't cached, since the lookup is all it has to reach.
    ExpectGuardFrames({
        {"render_set_texture_transform", 0x256ac8, 0x1b1910,
         [&] { CallThiscall(kTextureTransform, driver, {5, 0, 0, 0}); }},
        {"render_release_cached_resources", 0x257298, kCacheFind,
         [&] { EXPECT_EQ(CallThiscall(kReleaseCached, driver, {0x99, 0x61, 0x62}), 0u); }},
        {"render_driver_flush", 0, 0x121440, [&] { CallThiscall(kFlush, driver); }},
    });
}

TEST_F(DriverTest, DepthPassSetUpAndRestore) {
    CallThiscall(kBeginDepth, driver, {0});
    // With argument 0 both state words are pushed as 0 and slot 89 is left alone. With argument 1
    // just the second is pushed and slot 89 is called with 1.
    EXPECT_EQ(Pushed(), (std::vector<uint32_t>{0x40358, 0, 0x4035c, 0}));
    EXPECT_EQ(CallsOf("render_set_blend_flags")[0], (LibraryCall{"render_set_blend_flags", {0x40000100, 0}, context}));
    EXPECT_TRUE(CallsOf("slot89").empty());
    // Puts the put pointer back to the start, so that Pushed shows the next call's words alone.
    WriteWords(device, {push});
    // An arbitrary 9 shows that the pass with argument 1 doesn't touch this word; the end of the
    // pass then sets it to 0x01010101 whichever way the pass began.
    WriteWords(0x1bd744, {9});
    CallThiscall(kBeginDepth, driver, {1});
    EXPECT_EQ(Pushed(), (std::vector<uint32_t>{0x4035c, 0}));
    EXPECT_EQ(CallsOf("slot89")[0], (LibraryCall{"slot89", {1}, driver}));
    EXPECT_EQ(ReadWords(0x1bd738, 1)[0], 0u);
    EXPECT_EQ(ReadWords(0x1bd744, 1)[0], 9u);
    WriteWords(device, {push});
    CallThiscall(kEndDepth, driver);
    EXPECT_EQ(Pushed(), (std::vector<uint32_t>{0x40358, 0x01010101, 0x4035c, 1}));
    EXPECT_EQ(ReadWords(0x1bd738, 1)[0], 1u);
    EXPECT_EQ(ReadWords(0x1bd744, 1)[0], 0x01010101u);
    EXPECT_EQ(CallsOf("slot89")[1], (LibraryCall{"slot89", {0}, driver}));
    // Index 2, because the two begin calls each set the blend flags once before.
    EXPECT_EQ(CallsOf("render_set_blend_flags")[2].args, (std::vector<uint32_t>{0, 0}));
}

TEST_F(DriverTest, BoxStretchesTheCubeAndDrawsTwelveIndices) {
    const uint32_t box = AllocData(24);
    // Minimum corner, then maximum corner. The unit cube is scaled by their difference and moved
    // to the minimum: 4.0 - 1.5 = 2.5, 8.5 + 2.0 = 10.5 and 3.5 - 3.25 = 0.25 on the diagonal,
    // with the minimum in the last row.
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
    // The colour's top byte is forced to 0xFF: 0x00123456 is stored as 0xFF123456.
    EXPECT_EQ(ReadWords(0x1bd7dc, 1)[0], 0xFF123456u);
    EXPECT_EQ(ReadWords(kDirty, 1)[0], 0x1002u);
    EXPECT_EQ(CallsOf("d3d_draw_indexed_vertices")[0].args, (std::vector<uint32_t>{6, 12, driver + 780}));
}

TEST_F(DriverTest, FrameMethodsReachTheContext) {
    CallThiscall(kEndFrame, driver, {0x31});
    CallThiscall(kFlush, driver);
    // Both methods flush the batches first. Ending a frame then passes its argument on to the
    // context, while the plain flush clears the batch array's items, so the order within each pair
    // matters.
    EXPECT_EQ(calls, (std::vector<LibraryCall>{{"render_flush_batches", {}, context},
                                               {"render_frame_end", {0x31}, context},
                                               {"render_flush_batches", {}, context},
                                               {"render_batch_array_clear_items", {}, context}}));
    // Four counter words go back to 0, -1, 0, 0. The state reset below does the same and also
    // clears the blend flags, so both are started from the same non-zero values.
    WriteWords(driver + 392, {5, 6, 7, 8});
    CallThiscall(kResetCounters, driver);
    EXPECT_EQ(ReadWords(driver + 392, 4), (std::vector<uint32_t>{0, 0xFFFFFFFF, 0, 0}));
    calls.clear();
    WriteWords(driver + 392, {5, 6, 7, 8});
    CallThiscall(kResetState, driver);
    EXPECT_EQ(ReadWords(driver + 392, 4), (std::vector<uint32_t>{0, 0xFFFFFFFF, 0, 0}));
    EXPECT_EQ(calls, (std::vector<LibraryCall>{{"render_set_blend_flags", {0, 0}, context}}));

    // The clear colour sits at the end of a chain of pointers: frame, then +48, then +540, then
    // the word at +1264. The depth clear gets an unusable argument to show that it doesn't follow
    // such a chain.
    const uint32_t frame = AllocData(4), a = AllocData(52), b = AllocData(544), c = AllocData(1268);
    WriteWords(frame, {a});
    WriteWords(a + 48, {b});
    WriteWords(b + 540, {c});
    WriteWords(c + 1264, {0x00C0FFEE});
    calls.clear();
    CallThiscall(kClearColour, driver, {frame});
    CallThiscall(kClearDepth, driver, {0xBAD});
    EXPECT_EQ(calls, (std::vector<LibraryCall>{{"d3d_clear", {0, 0, 0xF0, 0x00C0FFEE, B(1), 0}, 0},
                                               {"d3d_clear", {0, 0, 3, 0, B(1), 0}, 0}}));

    const uint32_t desc = AllocData(12);
    WriteWords(desc + 4, {0x1D0, 0x1D1});
    results[0x120970] = 1;
    EXPECT_EQ(CallThiscall(kResident, driver, {desc}), 1u);
    EXPECT_EQ(CallsOf("render_has_texture_key")[0], (LibraryCall{"render_has_texture_key", {0x1D0, 0x1D1}, context}));

    EXPECT_EQ(CallThiscall(kForward39, driver, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), 0x5107u + 39);
    EXPECT_EQ(CallsOf("slot39")[0].args, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(CallThiscall(kForward50, driver, {0xA, 0xB}), 0x5107u + 50);
    // Two arguments arrive and five are passed on; the three added ones are zero.
    EXPECT_EQ(CallsOf("slot50")[0], (LibraryCall{"slot50", {0xA, 0xB, 0, 0, 0}, driver}));
    CallThiscall(kIgnore44, driver, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    CallThiscall(kAssert1, driver, {1, 2});
    CallThiscall(0x125f30, driver, {1, 2});
    ASSERT_EQ(asserts.size(), 2u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x2401e8, 0x256198, 1783}));
    EXPECT_EQ(asserts[1].args, (std::vector<uint32_t>{0x2401e8, 0x256198, 1787}));
}

TEST_F(DriverTest, IndexSourceIsKeptOnlyWhenCompiledBuffersAreAllowed) {
    // With the switch at +872 off the call goes to virtual slot 95 and nothing is kept. With it on
    // the source and value 1 are stored in the driver and slot 95 isn't called, which the count of
    // one at the end confirms.
    CallThiscall(kSetIndexSource, driver, {0x150});
    EXPECT_EQ(CallsOf("slot95")[0], (LibraryCall{"slot95", {0x150}, driver}));
    EXPECT_EQ(ReadWords(driver + 812, 2), (std::vector<uint32_t>{0, 0}));
    WriteWords(driver + 872, {1});
    CallThiscall(kSetIndexSource, driver, {0x151});
    EXPECT_EQ(ReadWords(driver + 812, 2), (std::vector<uint32_t>{0x151, 1}));
    CallThiscall(kClearIndexSource, driver, {0x152});
    // Clearing stores its argument too, but with 0 in the second word, so that second word is what
    // tells the two apart.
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
        // The driver fixture comes first: the code below writes into the device record it
        // allocates.
        DriverTest::SetUp();
        // Import slots: each slot holds its own fake's address.
        for (auto [slot, name, args] : std::vector<std::tuple<uint32_t, const char*, int>>{
                 {0x229574, "AvGetSavedDataAddress", 0},
                 {0x229464, "free_contiguous", 1},
                 {0x229580, "AvSetSavedDataAddress", 1},
                 {0x22957c, "AvSetDisplayMode", 6},
                 {0x22945c, "allocation_size", 1},
                 {0x2294a0, "persist_memory", 3}}) {
            // The lambda outlives the loop, so it needs its own copy of the name and of the slot.
            // Hooks for these calls are keyed by the address of the import slot, not by that of a
            // routine.
            const std::string n = name;
            const uint32_t code = FakeAt(Stdcall(args, [this, n, slot = slot](GuestContext*, const std::vector<uint32_t>& a) {
                calls.push_back({n, a, 0});
                auto hook = hooks.find(slot);
                // These hooks get a null guest context, so they may look at their arguments but
                // must not touch the first parameter. Without a hook the import returns 0.
                return hook == hooks.end() ? 0u : hook->second(nullptr, a);
            }));
            WriteWords(slot, {code});
        }
        front = AllocData(32);
        image = AllocData(32);
        WriteWords(device + 8704, {front});
        // The display block lies in the device record; its first word is the register base.
        WriteWords(device + 9192, {0xFD000000});
        WriteWords(device + 9200, {0xD15});
        hooks[0x1b0f90] = Stores(3, image);
    }
    // Makes a hook that stores a value through the output argument with the given index and
    // reports success. The surface creation uses index 3 to hand out the image record.
    static FakeBody Stores(size_t out, uint32_t value) {
        return [out, value](GuestContext*, const std::vector<uint32_t>& a) {
            WriteGuest<uint32_t>(a[out], value);
            return 0u;
        };
    }
    uint32_t front = 0, image = 0;
};

TEST_F(PersistTest, WithoutPersistableDisplayOnlyTheKeptAddressIsReleased) {
    WriteWords(device + 1460, {0});   // the display cannot persist
    // An address kept from an earlier image is released and the saved address then set to 0. That
    // and the release of the context's cached resources happen even though the method goes on to
    // fail.
    hooks[0x229574] = [](GuestContext*, const std::vector<uint32_t>&) { return 0x3A0000u; };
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
    // This byte is the top byte of the word written just before, so it has to be written second.
    // Its low half, 5, gives the height of 2^5 = 32 rows; the 3 in the high half must not count.
    WriteGuest<uint8_t>(front + 15, 0x35);
    // The new surface: size word 0, format 0x12 whose table byte gives 32 bits.
    WriteWords(image + 4, {0x7A000});
    WriteWords(image + 12, {0x00701200, 0x0, 0});
    WriteGuest<uint8_t>(0x1bc278 + 0x12, 0x80 | 0x20 | 0x3);
    int pending = 2, steps = 0;
    // Two pending answers mean three polls, the last of which ends the wait.
    hooks[0x1b79a0] = [&](GuestContext*, const std::vector<uint32_t>&) { return pending-- > 0 ? 1u : 0u; };
    // Returns 8, 9 and then 0. The method repeats the call until it gets 0 and passes each result
    // as the second argument of the next call, hence 0, 8 and 9 in the checks below.
    hooks[0x22957c] = [&](GuestContext*, const std::vector<uint32_t>&) { return ++steps < 3 ? 7u + steps : 0u; };
    hooks[0x22945c] = [](GuestContext*, const std::vector<uint32_t>&) { return 0x5000u; };
    results[0x1b6d60] = 0xC0DE;
    EXPECT_EQ(CallThiscall(kPersist, driver), 0u);
    EXPECT_EQ(CallsOf("d3d_flip_pending").size(), 3u);
    EXPECT_EQ(CallsOf("d3d_flip_pending")[0].ecx, device + 9192);
    // The fourth argument is the address of an output variable that the test can't know
    // beforehand, so it is compared with itself.
    EXPECT_EQ(CallsOf("d3d_create_standalone_surface")[0].args, (std::vector<uint32_t>{64, 32, 0x12, CallsOf("d3d_create_standalone_surface")[0].args[3]}));
    EXPECT_EQ(CallsOf("d3d_copy_rects")[0].args, (std::vector<uint32_t>{front, 0, 0, image, 0}));
    EXPECT_EQ(CallsOf("d3d_block_until_idle").size(), 1u);
    const auto modes = CallsOf("AvSetDisplayMode");
    ASSERT_EQ(modes.size(), 3u);
    // Pitch: ((0xA3 & 0x3C) << 7) >> 3 = 32 x 16.
    EXPECT_EQ(modes[0].args, (std::vector<uint32_t>{0xFD000000, 0, 0xD15, 0xC0DE, 512, 0x7A000}));
    EXPECT_EQ(modes[1].args[1], 8u);
    EXPECT_EQ(modes[2].args[1], 9u);
    EXPECT_EQ(CallsOf("d3d_linear_format")[0].args, (std::vector<uint32_t>{0x12}));
    EXPECT_EQ(CallsOf("persist_memory")[0].args, (std::vector<uint32_t>{image, 0x5000, 1}));
    EXPECT_EQ(CallsOf("AvSetSavedDataAddress").back().args, (std::vector<uint32_t>{image}));
}

TEST_F(PersistTest, SizeWordsAndFormatsGiveDimensionsAndPitch) {
    WriteWords(device + 1460, {1});
    struct Row {
        uint32_t front_size, front_format;
        uint8_t front_height;
        uint32_t width, height;
        // For a non-zero front size word the low 12 bits are the width less one and the next 12
        // the height less one: 0x27F gives 640 and 0x31F gives 800. The image's top byte is its
        // pitch in units of 64 less one, so 9 gives 640. With a zero size word the log2 fields
        // count instead.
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
        // After the format word, since the byte lies inside it.
        WriteGuest<uint8_t>(front + 15, r.front_height);
        WriteWords(image + 12, {r.image_format, r.image_size});
        EXPECT_EQ(CallThiscall(kPersist, driver), 0u);
        const auto c = CallsOf("d3d_create_standalone_surface")[0].args;
        EXPECT_EQ(c[0], r.width);
        EXPECT_EQ(c[1], r.height);
        EXPECT_EQ(CallsOf("AvSetDisplayMode")[0].args[4], r.pitch) << r.image_format;
    }
    results[0x1b0f90] = 0x8007000E;
    // The hook from set-up has to go as well, or it would still report success in place of the
    // result set above.
    hooks.erase(0x1b0f90);
    calls.clear();
    EXPECT_EQ(CallThiscall(kPersist, driver), 0x8007000Eu);
    EXPECT_TRUE(CallsOf("d3d_copy_rects").empty());
}

// ---------------------------------------------------------------------------
// Compiled index push buffers and cached resource release

class PushBufferTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        // An index source holds its revision at +40, the address of its indices at +44 and a count
        // at +48.
        source = AllocData(52);
        indices = AllocData(64);
        WriteWords(source + 40, {0x4E1, indices, 100});
        // The entry as the stream-entry getter makes it: current 0, count 1, no buffers,
        // every size and the revision -1.
        entry = AllocData(144);
        // Layout of a stream entry: owner, current buffer and buffer count, 16 buffers from +12,
        // the revision at +76 and 16 sizes from +80, which makes 144 bytes. A revision of -1
        // matches none of the sources here, so the first use compiles.
        WriteWords(entry, {source, 0, 1});
        for (uint32_t i = 0; i < 16; ++i) WriteWords(entry + 12 + 4 * i, {0});
        for (uint32_t i = 0; i < 16; ++i) WriteWords(entry + 80 + 4 * i, {0xFFFFFFFF});
        WriteWords(entry + 76, {0xFFFFFFFF});
        slot_hooks[113] = [this](GuestContext*, const std::vector<uint32_t>&) { return entry; };
        // Physical memory: fresh blocks from the fixture.
        hooks[0x1b1020] = [this](GuestContext*, const std::vector<uint32_t>& a) {
            // Switched by a test to make physical allocations fail; no block is recorded then.
            if (no_memory) return 0u;
            const uint32_t b = AllocData(a[0] + 4);
            blocks.push_back(b);
            return b;
        };
        // The builder wants `needed` bytes; it writes a pattern of that length.
        hooks[0x183aed] = [this](GuestContext*, const std::vector<uint32_t>& a) {
            // The second argument points to a size that works both ways: the space available on
            // entry, the space needed on return. Too little space is answered with a failure code
            // and no output, so the caller learns the size and can try again.
            const uint32_t have = ReadGuest<uint32_t>(a[1]);
            WriteGuest<uint32_t>(a[1], needed);
            if (have < needed) return 0x88760829u;
            for (uint32_t i = 0; i < needed; ++i) WriteGuest<uint8_t>(a[0] + i, static_cast<uint8_t>(0x40 + i));
            return 0u;
        };
    }
    // A block of the engine allocator, zeroed.
    uint32_t HeapBlock(uint32_t size) {
        // Calls slot 0 of the engine allocator's own vtable. The release method frees the entry
        // through the same allocator, so the block has to come from there for the free to be
        // recorded against it.
        const uint32_t allocator = ReadWords(0x2961a0, 1)[0];
        const uint32_t b = CallThiscall(ReadWords(ReadWords(allocator, 1)[0], 1)[0], allocator, {size, 0});
        for (uint32_t i = 0; i < size; i += 4) WriteWords(b + i, {0});
        return b;
    }
    // 0x47 is 71 bytes, more than the first trial of 50, so an ordinary compilation goes through
    // the growing step.
    uint32_t source = 0, indices = 0, entry = 0, needed = 0x47;
    bool no_memory = false;
    std::vector<uint32_t> blocks;
};

TEST_F(PushBufferTest, CompilesGrowsTheTrialAndCachesByRevision) {
    const uint32_t r = CallThiscall(kIndexPushBuffer, driver, {source, 1, 0x1234, 30});
    // The cache key's second word packs the first index and the kind: 0x1234 shifted left by 8,
    // plus 1, is 0x123401. Draws that differ in either therefore get separate entries.
    EXPECT_EQ(CallsOf("slot113")[0].args, (std::vector<uint32_t>{source, source, 0x123401}));
    const auto build = CallsOf("gfx_build_indexed_draw");
    ASSERT_EQ(build.size(), 2u);
    EXPECT_EQ(build[0].args[2], 6u);
    EXPECT_EQ(build[0].args[3], 30u);
    // Indices are 16 bits wide, so the first index is doubled to give a byte offset.
    EXPECT_EQ(build[0].args[4], indices + 2 * 0x1234);
    EXPECT_EQ(CallsOf("d3d_physical_alloc")[0].args, (std::vector<uint32_t>{50, 4}));
    EXPECT_EQ(CallsOf("d3d_physical_alloc")[1].args, (std::vector<uint32_t>{0x47, 4}));
    // The third block has the exact size and receives a copy of the finished commands; it is the
    // one the resource keeps. The trial blocks are both freed, and the leading free of 0 comes
    // from the growing step, which releases the previous trial before there is one.
    EXPECT_EQ(CallsOf("d3d_physical_alloc")[2].args, (std::vector<uint32_t>{0x47, 4}));
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(CallsOf("d3d_physical_free"),
              (std::vector<LibraryCall>{{"d3d_physical_free", {0}, 0}, {"d3d_physical_free", {blocks[0]}, 0},
                                        {"d3d_physical_free", {blocks[1]}, 0}}));
    for (uint32_t i = 0; i < 0x47; ++i) ASSERT_EQ(ReadGuest<uint8_t>(blocks[2] + i), 0x40 + i);
    EXPECT_EQ(ReadWords(r, 5), (std::vector<uint32_t>{0x00020001, 0, 0, 0x47, 0x47}));
    EXPECT_EQ(CallsOf("d3d_resource_register")[0].args, (std::vector<uint32_t>{r, blocks[2]}));
    EXPECT_EQ(ReadWords(entry + 12, 1)[0], r);
    EXPECT_EQ(ReadWords(entry + 76, 1)[0], 0x4E1u);

    // With the same revision the kept resource comes back, with neither an allocation nor a
    // release.
    calls.clear();
    EXPECT_EQ(CallThiscall(kIndexPushBuffer, driver, {source, 1, 0x1234, 30}), r);
    EXPECT_TRUE(CallsOf("d3d_physical_alloc").empty());
    EXPECT_TRUE(CallsOf("d3d_resource_release").empty());

    // A new revision releases the old resource before compiling; kind 0 is a list.
    WriteWords(source + 40, {0x4E2});
    WriteWords(entry + 4, {0});
    calls.clear();
    const uint32_t r2 = CallThiscall(kIndexPushBuffer, driver, {source, 0, 2, 30});
    // Position 0 is the entry lookup through slot 113, so the release comes right after it and
    // before any build.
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
    // The kind in the key stays 3 although the build falls back to a list, so this result isn't
    // shared with the entry of kind 0.
    EXPECT_EQ(CallsOf("slot113")[0].args[2], 3u);
}

TEST_F(PushBufferTest, WithoutPhysicalMemoryTheEntryKeepsItsRevision) {
    no_memory = true;
    EXPECT_EQ(CallThiscall(kIndexPushBuffer, driver, {source, 1, 0, 30}), 0u);
    EXPECT_TRUE(CallsOf("gfx_build_indexed_draw").empty());
    // The revision stays at -1, so the next request compiles again instead of taking an empty
    // entry for a finished one.
    EXPECT_EQ(ReadWords(entry + 76, 1)[0], 0xFFFFFFFFu);
}

TEST_F(PushBufferTest, WithoutARecordFromTheAllocatorTheStateFails) {
    const uint32_t allocator = ReadWords(0x2961a0, 1)[0];
    // Replaces the allocator's allocation slot by one that returns 0. The call must then stop the
    // program with a message, so it runs as a death test.
    WriteWords(ReadWords(allocator, 1)[0], {FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) {
                   return 0u;
               }))});
    EXPECT_DEATH(CallThiscall(kIndexPushBuffer, driver, {source, 1, 0, 30}),
                 "no memory for a compiled index push-buffer record");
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
        objects60.insert(owner);
        WriteGuest<uint8_t>(owner + 56, row.category);
        // From the engine allocator, because the method frees the entry. The check at the end of
        // the loop looks for exactly this block.
        const uint32_t e = HeapBlock(144);
        WriteWords(e, {owner});
        WriteWords(e + 12 + 4 * 2, {0xAB2});
        WriteWords(e + 12 + 4 * 9, {0xAB9});
        WriteWords(e + 80 + 4 * 2, {1});
        // Sizes count in whole pages of 4096: 1 byte counts as 4096 and 4097 bytes as 8192,
        // together the 0x3000 taken from each counter.
        WriteWords(e + 80 + 4 * 9, {4097});
        WriteWords(e + 80 + 4 * 5, {0x100000});  // a null resource: not counted
        CacheValue(cache_record, owner, 0, e);
        for (uint32_t c : {468u, 476u, 480u, 484u, 488u, 492u}) WriteWords(context + c, {0x100000});
        calls.clear();
        // A key of 0, 0 means the owner's own key, which is why the removal below names the owner.
        EXPECT_EQ(CallThiscall(kReleaseCached, driver, {owner, 0, 0}), 1u);
        EXPECT_EQ(ReadWords(context + 468, 1)[0], 0x100000u - 0x3000);
        EXPECT_EQ(ReadWords(context + 476, 1)[0], 0x100000u - 0x3000);
        for (uint32_t c : counters)
            EXPECT_EQ(ReadWords(context + c, 1)[0], c == row.counter ? 0x100000u - 0x3000 : 0x100000u)
                << int{row.category} << " " << c;
        EXPECT_EQ(CallsOf("d3d_resource_release"),
                  (std::vector<LibraryCall>{{"d3d_resource_release", {0xAB2}, 0}, {"d3d_resource_release", {0xAB9}, 0}}));
        EXPECT_EQ(ReadWords(e + 12 + 4 * 2, 1)[0], 0u);
        EXPECT_EQ(CallsOf("render_resource_cache_remove")[0],
                  (LibraryCall{"render_resource_cache_remove", {owner, 0}, cache_record}));
        EXPECT_EQ(allocator_calls.back().slot, 2);
        EXPECT_EQ(allocator_calls.back().block, e);
    }
    // An explicit key, one with a low word of 0 (not the owner's), and a key not cached.
    CacheValue(cache_record, 0x51, 0x52, HeapBlock(144));
    EXPECT_EQ(CallThiscall(kReleaseCached, driver, {0x99, 0x51, 0x52}), 1u);
    // Caches an entry under the owner as well, so that a method that took the zero low word for
    // "use the owner" would remove the wrong one. A key counts as given as soon as its second word
    // is non-zero.
    CacheValue(cache_record, 0x99, 0, HeapBlock(144));
    CacheValue(cache_record, 0, 0x53, HeapBlock(144));
    calls.clear();
    EXPECT_EQ(CallThiscall(kReleaseCached, driver, {0x99, 0, 0x53}), 1u);
    EXPECT_EQ(CallsOf("render_resource_cache_remove")[0].args, (std::vector<uint32_t>{0, 0x53}));
    // A key that isn't cached gives 0 and no failure.
    EXPECT_EQ(CallThiscall(kReleaseCached, driver, {0x99, 0x61, 0x62}), 0u);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Console commands, statistics text and the signal object

constexpr uint32_t kExec = 0x125990, kStatsText = 0x125f50, kSignal = 0x127030, kLogA = 0x1265e0,
                   kLogB = 0x126780, kLogC = 0x126a10;

// Lower-cases A to Z alone, which is enough for the command words used here and doesn't depend on
// a locale.
std::u16string Lower(std::u16string s) {
    for (auto& ch : s)
        if (ch >= u'A' && ch <= u'Z') ch = static_cast<char16_t>(ch - u'A' + u'a');
    return s;
}

class ConsoleTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        // The routine reads its command words from these image addresses, so the test may choose
        // the words. The commands typed below must match this list, not any text known from
        // elsewhere.
        const std::pair<uint32_t, std::u16string> words[] = {
            {0x256474, u"WIREFRAME"}, {0x256464, u"MEMSTAT"},  {0x256370, u"SWITCHA"}, {0x2562f4, u"SWITCHB"},
            {0x256268, u"DIRSCALE"},  {0x256250, u"PTSCALE"},  {0x25623c, u"EFFECTS"}, {0x256224, u"COMPILED"},
            {0x25620c, u"MODEHI"},    {0x2561f0, u"MODELO"},   {0x2561dc, u"MODE"},     {0x2561d0, u"N="}};
        for (const auto& [a, t] : words) WriteWideText(a, t);
        // Returns 0 for equal texts, as string comparisons do, and ignores case.
        Fake(0x13660, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 return Lower(ReadWideText(a[0])) == Lower(ReadWideText(a[1])) ? 0u : 1u;
             }));
        // The command word: blanks skipped, then the word without case, not followed by a
        // letter or digit; the pointer moves past it and the blanks after it.
        Fake(0x30eb0, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 uint32_t p = ReadGuest<uint32_t>(a[0]);
                 auto at = [](uint32_t q) { return ReadGuest<char16_t>(q); };
                 while (at(p) == u' ' || at(p) == u'\t') p += 2;
                 // The caller's pointer moves past leading blanks even if the word then fails to
                 // match. Later attempts in the same command therefore start at the first real
                 // character.
                 WriteGuest<uint32_t>(a[0], p);
                 const std::u16string w = Lower(ReadWideText(a[1]));
                 for (size_t i = 0; i < w.size(); ++i)
                     if (Lower(std::u16string(1, at(p + 2 * i))) != std::u16string(1, w[i])) return 0u;
                 const char16_t next = at(p + 2 * w.size());
                 // isalnum is defined only for values that fit a character, so anything from 128
                 // up is replaced by 0, which counts as the end of the word. This check keeps
                 // "mode" from matching "modehi" and "modex".
                 if (std::isalnum(next < 128 ? next : 0)) return 0u;
                 p += 2 * w.size();
                 while (at(p) == u' ' || at(p) == u'\t') p += 2;
                 WriteGuest<uint32_t>(a[0], p);
                 return 1u;
             }));
        // The number parser returns its result on the x87 stack, and its caller removes the
        // argument.
        Fake(0x136a0, [this](GuestContext* g) {
            const std::u16string t = ReadWideText(ReadGuest<uint32_t>(g->esp + 4));
            guest::FpuPush(g, std::stod(std::string(t.begin(), t.end())));
            g->esp += 4;
        });
        Fake(0x13690, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 const std::u16string t = ReadWideText(a[0]);
                 return static_cast<uint32_t>(std::stoi(std::string(t.begin(), t.end())));
             }));
        Fake(0x30d00, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 const std::string t = [&] { auto w = ReadWideText(a[0]); return std::string(w.begin(), w.end()); }();
                 const size_t at = t.find("N=");
                 // Without "N=" the output is left as it was. The plain "mode" command is expected
                 // to pass 0, so that 0 has to come from the routine's own starting value.
                 if (at == std::string::npos) return 0u;
                 WriteGuest<uint32_t>(a[2], static_cast<uint32_t>(std::stoi(t.substr(at + 2))));
                 return 1u;
             }));
        for (const Callee& c : std::vector<Callee>{{0x82710, "exec_switch_command", 2, true},
                                                  {0x1b17a0, "d3d_set_fill_mode", 1, false},
                                                  {0x11eea0, "render_set_display_mode", 4, true},
                                                  {0x17d376, "sys_wait_for_object", 2, false},
                                                  {0x17d240, "sys_call_kslot13", 1, false}})
            Record(c);
        // A result of its own for the base class, so a returned 0x0F1A proves that the command was
        // handed on and the answer passed back.
        results[0x82710] = 0x0F1A;
        // The second size has its top bit set. The memory command shows sizes divided by 1024
        // without sign: 0x80000C00 becomes 0x200003, where a signed shift would give a negative
        // number.
        hooks[0x17d118] = [](GuestContext*, const std::vector<uint32_t>& a) {
            WriteGuest<uint32_t>(a[0] + 4, 0xAB);
            WriteGuest<uint32_t>(a[0] + 8, 0x4000000);
            WriteGuest<uint32_t>(a[0] + 12, 0x80000C00);
            return 0u;
        };
        Record({0x17d118, "sys_memory_status", 1, false});
        WriteWords(0x296190, {0x106});
        WriteWords(0x449a50, {0, 0, 0});  // wireframe and the two switches off
    }
    uint32_t Exec(std::u16string_view text, uint32_t output = 0xDE7) {
        const uint32_t t = AllocData(2 * static_cast<uint32_t>(text.size()) + 2);
        WriteWideText(t, text);
        // The object passed is the part of the driver at +40, which has a vtable of its own; the
        // base class must receive that same address.
        return CallThiscall(kExec, driver + 40, {t, output});
    }
};

TEST_F(ConsoleTest, CommandTable) {
    WriteWords(context, {0});
    struct Row {
        // The rows depend on their order: wireframe is a toggle, so the first one switches to
        // 0x1B01 and the second back to 0x1B02.
        std::u16string text;
        std::vector<LibraryCall> expected;
    } rows[] = {
        {u"wireframe", {{"d3d_set_fill_mode", {0x1B01}, 0}}},
        {u"WireFrame", {{"d3d_set_fill_mode", {0x1B02}, 0}}},
        {u"modehi", {{"render_set_display_mode", {640, 480, 0, 1}, context}}},
        {u"  MODELO x", {{"render_set_display_mode", {640, 480, 0, 0}, context}}},
        {u"mode N=3", {{"render_set_display_mode", {640, 480, 0, 3}, context}}},
        {u"mode", {{"render_set_display_mode", {640, 480, 0, 0}, context}}},
    };
    for (const Row& r : rows) {
        calls.clear();
        EXPECT_EQ(Exec(r.text), 1u);
        EXPECT_EQ(calls, r.expected) << std::string(r.text.begin(), r.text.end());
    }
    // Whole-text commands do not match a leading word; unknown words go to the base class.
    for (std::u16string text : {u"wireframe 1", u"modex", u"dirscales 2"}) {
        calls.clear();
        EXPECT_EQ(Exec(text, 0xDE8), 0x0F1Au);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].name, "exec_switch_command");
        EXPECT_EQ(calls[0].ecx, driver + 40);
        EXPECT_EQ(calls[0].args[1], 0xDE8u);
    }
}

TEST_F(ConsoleTest, ScalesSwitchesAndMemory) {
    EXPECT_EQ(Exec(u"DirScale 2.5"), 1u);
    EXPECT_EQ(ReadGuest<float>(driver + 908), 2.5f);
    EXPECT_EQ(Exec(u"ptscale\t0.125"), 1u);
    EXPECT_EQ(ReadGuest<float>(driver + 912), 0.125f);
    EXPECT_EQ(Exec(u"effects -7"), 1u);
    // The number keeps its sign, since negative values are stored as they are.
    EXPECT_EQ(ReadWords(0x449a44, 1)[0], static_cast<uint32_t>(-7));
    // Toggles the same switch at +872 that decides whether an index source is kept.
    EXPECT_EQ(Exec(u"compiled"), 1u);
    EXPECT_EQ(ReadWords(driver + 872, 1)[0], 1u);
    EXPECT_EQ(Exec(u"compiled"), 1u);
    EXPECT_EQ(ReadWords(driver + 872, 1)[0], 0u);
    logs.clear();
    // On, off again, and then the other switch on. Each change logs a line, and the two states of
    // the first switch use different formats.
    EXPECT_EQ(Exec(u"switcha"), 1u);
    EXPECT_EQ(Exec(u"SWITCHA"), 1u);
    EXPECT_EQ(Exec(u"switchb"), 1u);
    EXPECT_EQ(ReadWords(0x449a54, 2), (std::vector<uint32_t>{0, 1}));
    ASSERT_EQ(logs.size(), 3u);
    EXPECT_EQ(logs[0].device, 0x106u);
    EXPECT_EQ(logs[0].format, 0x256348u);
    EXPECT_EQ(logs[1].format, 0x256318u);
    EXPECT_EQ(logs[2].format, 0x2562bcu);
    logs.clear();
    EXPECT_EQ(Exec(u"memstat"), 1u);
    ASSERT_EQ(logs.size(), 3u);
    EXPECT_EQ(logs[0].device, 0xDE7u);
    // 0x4000000 bytes are shown as 0x10000 and the third value, 0xAB, as it is. The lines go to
    // the device that came with the command.
    EXPECT_EQ((std::vector<uint32_t>{logs[0].format, logs[0].arg, logs[1].format, logs[1].arg, logs[2].format,
                                     logs[2].arg}),
              (std::vector<uint32_t>{0x256420, 0x10000, 0x2563d8, 0x200003, 0x256390, 0xAB}));
}

TEST_F(ConsoleTest, StatisticsTextArguments) {
    std::mt19937 rng(207);
    for (uint32_t o = 400; o < 512; o += 4) WriteWords(context + o, {static_cast<uint32_t>(rng())});
    // -5000 / 1024 is -4.88. Division toward zero gives the -4 expected at the end, where an
    // arithmetic shift would give -5.
    WriteWords(0x449a4c, {static_cast<uint32_t>(-5000)});
    WriteFloat(0x296428, 1.0f / 733.0e6f);
    WriteFloat(0x22a3ec, 1001.5f);  // the milliseconds factor, not the obvious 1000: read from the image
    WriteFloat(0x2353f8, 4294967296.0f);  // the unsigned conversion's correction
    std::vector<uint32_t> args;
    Fake(0x138d0, [&](GuestContext* g) {
        // The stack holds 34 words: the output and the format, 11 counts, three doubles of two
        // words each, and 15 sizes in units of 1024.
        for (int i = 0; i < 2 + 11 + 6 + 15; ++i) args.push_back(ReadGuest<uint32_t>(g->esp + 4 + 4 * i));
        g->esp += 4;
    });
    CallThiscall(kStatsText, driver, {0xB0F});
    ASSERT_EQ(args.size(), 34u);
    EXPECT_EQ(args[0], 0xB0Fu);
    EXPECT_EQ(args[1], 0x2564d8u);
    // Offsets in the order in which the text prints them, which isn't ascending: 404 comes before
    // 400, and 424 after 432.
    const uint32_t counts[] = {404, 400, 408, 412, 416, 420, 428, 432, 424, 436, 440};
    for (int i = 0; i < 11; ++i) EXPECT_EQ(args[2 + i], ReadWords(context + counts[i], 1)[0]) << i;
    const uint32_t times[] = {444, 448, 452};
    for (int i = 0; i < 3; ++i) {
        // The cycle counts are unsigned. The guest loads them as signed and adds 2^32 when the top
        // bit is set, using the constant supplied above; random words exercise both cases.
        const double expected = double{static_cast<double>(ReadWords(context + times[i], 1)[0])} *
                                double{1.0f / 733.0e6f} * double{ReadGuest<float>(0x22a3ec)};
        const uint64_t bits = uint64_t{args[13 + 2 * i]} | uint64_t{args[14 + 2 * i]} << 32;
        EXPECT_EQ(std::bit_cast<double>(bits), expected) << i;
    }
    const uint32_t bytes[] = {456, 460, 464, 468, 472, 500, 476, 480, 484, 488, 492, 496, 504, 508};
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ(args[19 + i], static_cast<uint32_t>(static_cast<int32_t>(ReadWords(context + bytes[i], 1)[0]) / 1024))
            << i;
    EXPECT_EQ(args[33], static_cast<uint32_t>(-4));  // toward zero
}

TEST_F(ConsoleTest, SignalOperations) {
    WriteWords(driver + 868, {0x4A});
    struct Row {
        // Operation 1 waits with a timeout of 0 and operation 2 with 1000; a status of 0x102 gives
        // 0 for both, and a log line for operation 2 alone. The other two rows, 3 and 0, go to the
        // set call, whose non-zero status gives 1.
        uint32_t operation, status;
        std::vector<uint32_t> wait;  // empty: the set call
        uint32_t result, log_format;
    } rows[] = {
        {1, 0, {0x4A, 0}, 1, 0},          {1, 0x102, {0x4A, 0}, 0, 0},
        {2, 0, {0x4A, 1000}, 1, 0},       {2, 0x102, {0x4A, 1000}, 0, 0x256bb0},
        {3, 1, {}, 1, 0},                 {0, 0, {}, 0, 0x256b68},
    };
    for (const Row& r : rows) {
        calls.clear();
        logs.clear();
        results[0x17d376] = r.status;
        results[0x17d240] = r.status;
        EXPECT_EQ(CallThiscall(kSignal, driver, {0x5A, r.operation}), r.result) << r.operation;
        // The row with operation 0 has no wait either, so it too must make the set call. Its log
        // line comes with a status of 0.
        if (r.wait.empty()) {
            EXPECT_EQ(calls, (std::vector<LibraryCall>{{"sys_call_kslot13", {0x4A}, 0}}));
        } else {
            EXPECT_EQ(calls, (std::vector<LibraryCall>{{"sys_wait_for_object", r.wait, 0}}));
        }
        if (r.log_format) {
            ASSERT_EQ(logs.size(), 1u);
            EXPECT_EQ((std::vector<uint32_t>{logs[0].device, logs[0].format, logs[0].arg}),
                      (std::vector<uint32_t>{0xE770, r.log_format, 0x5A}));
        } else {
            EXPECT_TRUE(logs.empty());
        }
    }
}

TEST_F(ConsoleTest, GuardFramesOfTheCommandAndLogMethods) {
    ExpectGuardFrames({
        {"render_driver_exec", 0x256488, 0x82710, [&] { EXPECT_EQ(Exec(u"XYZZY"), 0x0F1Au); }},
        {"render_driver_log_a", 0x2568c0, 0x2f910, [&] { CallThiscall(kLogA, driver, {1, 2, 3}); }},
        {"render_driver_log_b", 0x2569c0, 0x2f910, [&] { CallThiscall(kLogB, driver, {1, 2, 3}); }},
        {"render_driver_log_c", 0x256a78, 0x2f910, [&] { CallThiscall(kLogC, driver, {1, 2, 3}); }},
    });
}

TEST_F(ConsoleTest, FixedLogLines) {
    // Three arguments are passed since the methods remove that many. The messages are fixed, so
    // just the formats are compared.
    CallThiscall(kLogA, driver, {1, 2, 3});
    CallThiscall(kLogB, driver, {1, 2, 3});
    CallThiscall(kLogC, driver, {1, 2, 3});
    ASSERT_EQ(logs.size(), 3u);
    EXPECT_EQ((std::vector<uint32_t>{logs[0].format, logs[1].format, logs[2].format}),
              (std::vector<uint32_t>{0x256910, 0x256a10, 0x256a9c}));
    EXPECT_EQ(logs[2].device, 0xE770u);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Vertex stream upload and binding

constexpr uint32_t kEntryGet = 0x126f00, kUpload = 0x12b760, kSetStreams = 0x12b5a0, kResultText = 0x12bcf0,
                   kStreamConstruct = 0x12b4d0, kStreamInternal = 0x12b2c0;

class StreamPoolTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        // Puts the real entry getter into slot 113 in place of the fake, so the upload and binding
        // tests run with entries made by the guest code.
        WriteWords(vtable + 4 * 113, {kEntryGet});
        cache_record = AllocData(8);
        WriteWords(cache_record, {0, 0});   // no buckets
        WriteWords(driver + 864, {cache_record});
        // Records the insertion and also enters the value in the cache, so that the next lookup
        // with the same key finds it. Without that each upload would start from a new entry.
        Fake(0x11b020, Stdcall(3, [this](GuestContext* g, const std::vector<uint32_t>& a) {
                 calls.push_back({"render_resource_cache_insert", a, g->ecx});
                 CacheValue(g->ecx, a[0], a[1], a[2]);
                 return 1u;
             }));
        // The buffer-stream class under a parent of its own (no further parent), and a class
        // outside it with no parent.
        buffer_class = AllocData(48);
        other_class = AllocData(48);
        const uint32_t parent = AllocData(48);
        WriteWords(parent + 40, {0});
        WriteWords(other_class + 40, {0});
        // Word +40 of a class leads to its parent. The guest decides whether a stream is a buffer
        // stream by following this chain towards the class kept at 0x449a60; other_class ends at
        // once without meeting it.
        WriteWords(buffer_class + 40, {parent});
        WriteWords(0x449a60, {buffer_class});
        stream_vtable = AllocData(128);
        WriteWords(stream_vtable + 4 * 22, {FakeAt(Stdcall(0, [this](GuestContext* g, const std::vector<uint32_t>&) {
                                                return ReadGuest<uint32_t>(g->ecx + 100);  // its data
                                            }))});
        WriteWords(stream_vtable + 4 * 23, {FakeAt(Stdcall(0, [this](GuestContext* g, const std::vector<uint32_t>&) {
                                                return ReadGuest<uint32_t>(g->ecx + 104);  // its size
                                            }))});
        next_buffer = 0xB000;
        hooks[0x1aee10] = [this](GuestContext*, const std::vector<uint32_t>& a) {
            if (create_fails) return 0x8007000Eu;
            WriteGuest<uint32_t>(a[4], next_buffer);
            locks_target[next_buffer] = AllocData(a[0] + 4);
            // Reports success and moves on to the next handle in one expression: the product is 0,
            // but the increment is needed. Handles count up from 0xB000, so the handle tells which
            // creation it came from.
            return next_buffer++ * 0 + 0u;
        };
        hooks[0x1aee70] = [this](GuestContext*, const std::vector<uint32_t>& a) {
            // at() throws for a handle that was not created here, so a lock of a wrong buffer
            // doesn't pass unnoticed.
            WriteGuest<uint32_t>(a[3], locks_target.at(a[0]));
            return 0u;
        };
        hooks[0x1b0bd0] = [this](GuestContext*, const std::vector<uint32_t>& a) { return busy.count(a[0]) ? 1u : 0u; };
        Record({0x1aee70, "d3d_vertex_buffer_lock", 5, false});
        Record({0x1b0bd0, "d3d_resource_is_busy", 1, false});
        // Category 2 counts in +484 (the table's second case of four counters and none).
        WriteWords(0x12bcd4, {0x12bb00, 0x12bb10, 0x12bb20, 0x12bb30, 0x12bb40, 0x12bb40});
        WriteWords(0x12bcbc, {0x12bc00, 0x12bc10, 0x12bc20, 0x12bc30, 0x12bc40, 0x12bc40});
    }
    uint32_t MakeStream(uint32_t size, uint32_t revision, uint32_t kind = 4, uint8_t category = 2) {
        const uint32_t s = AllocData(112);
        WriteWords(s, {stream_vtable});
        // The words from +36 to +52 are the class, the revision, the stride of 44, a zero and the
        // kind. The category is a single byte at +56, and data and size at +100 and +104 are what
        // virtual slots 22 and 23 return.
        WriteWords(s + 36, {other_class, revision, 44, 0, kind});
        WriteGuest<uint8_t>(s + 56, category);
        const uint32_t data = AllocData(size + 4);
        // Neighbouring bytes differ and the pattern repeats after 256 bytes, so a copy that is
        // shifted or cut short shows up.
        for (uint32_t i = 0; i < size; ++i) WriteGuest<uint8_t>(data + i, static_cast<uint8_t>(i * 7 + 3));
        WriteWords(s + 100, {data, size});
        return s;
    }
    uint32_t cache_record = 0, buffer_class = 0, other_class = 0, stream_vtable = 0, next_buffer = 0;
    bool create_fails = false;
    std::set<uint32_t> busy;
    std::map<uint32_t, uint32_t> locks_target;
};

TEST_F(StreamPoolTest, EntryIsCreatedOnceUnderTheStreamKey) {
    // Only a number for the key. The getter stores it and passes it on, but there is no stream
    // record behind it.
    const uint32_t s = 0x80001000;
    const uint32_t e = CallThiscall(kEntryGet, driver, {s, 0, 0});
    // A key of 0, 0 is replaced by the stream's own, the stream address with 0xFFFFFFFF as second
    // word. Any other pair, such as 5, 0 below, makes a separate entry.
    EXPECT_EQ(CallsOf("render_resource_cache_insert")[0].args, (std::vector<uint32_t>{s, 0xFFFFFFFF, e}));
    EXPECT_EQ(ReadWords(e, 3), (std::vector<uint32_t>{s, 0, 1}));
    EXPECT_EQ(ReadWords(e + 12, 16), std::vector<uint32_t>(16, 0));
    // 17 words from +76: the revision and the 16 sizes. At -1 they fit neither a revision nor a
    // size used here, so the first upload makes a buffer.
    EXPECT_EQ(ReadWords(e + 76, 17), std::vector<uint32_t>(17, 0xFFFFFFFF));
    EXPECT_EQ(CallThiscall(kEntryGet, driver, {s, 0, 0}), e);
    EXPECT_NE(CallThiscall(kEntryGet, driver, {s, 5, 0}), e);
}

TEST_F(StreamPoolTest, WithoutMemoryForANewEntryTheStateFails) {
    const uint32_t allocator = ReadWords(0x2961a0, 1)[0];
    WriteWords(ReadWords(allocator, 1)[0], {FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) {
                   return 0u;
               }))});
    EXPECT_DEATH(CallThiscall(kEntryGet, driver, {0x80001000, 0x51, 0}), "no memory for a vertex stream entry");
}

TEST_F(StreamPoolTest, UploadCopiesOncePerRevisionAndCountsPages) {
    WriteWords(context + 480, {0});
    // 4099 bytes is just above a page, so the counters must rise by two pages, 8192, while the
    // buffer itself is created with the exact size. It is also no multiple of 4, which tests the
    // tail of the copy.
    const uint32_t s = MakeStream(4099, 7, 6);
    const uint32_t e = CallThiscall(kUpload, driver, {s});
    EXPECT_EQ(CallsOf("d3d_create_vertex_buffer")[0].args, (std::vector<uint32_t>{4099, 8, 0x342, 0, CallsOf("d3d_create_vertex_buffer")[0].args[4]}));
    const uint32_t b = ReadWords(e + 12, 1)[0];
    EXPECT_EQ(b, 0xB000u);
    EXPECT_EQ(ReadWords(e + 80, 1)[0], 4099u);
    EXPECT_EQ(ReadWords(e + 76, 1)[0], 7u);
    for (uint32_t i = 0; i < 4099; ++i) ASSERT_EQ(ReadGuest<uint8_t>(locks_target[b] + i), static_cast<uint8_t>(i * 7 + 3));
    EXPECT_EQ(ReadWords(context + 468, 1)[0], 8192u);
    EXPECT_EQ(ReadWords(context + 476, 1)[0], 8192u);
    EXPECT_EQ(ReadWords(context + 484, 1)[0], 8192u);
    EXPECT_EQ(ReadWords(context + 480, 1)[0], 0u);
    // The same revision is not copied again, even with another size.
    WriteWords(s + 104, {9000});
    calls.clear();
    EXPECT_EQ(CallThiscall(kUpload, driver, {s}), e);
    EXPECT_TRUE(CallsOf("d3d_vertex_buffer_lock").empty());
}

// With the timing flag set, choosing or creating the buffer, locking it and copying are
// each timed by its own pair of cycle-counter readings, less 34 cycles.
TEST_F(StreamPoolTest, UploadTimesItsStepsWithTheCycleCounter) {
    // Pairs of readings: 0x1000 to 0x3000 is 0x2000 for the buffer, 0x7000 to 0xF000 is 0x8000 for
    // the lock, and 0x1F000 to 0x3F000 is 0x20000 for the copy. They end up at +452, +444 and +448
    // in that order. The gaps between pairs belong to no counter.
    static constexpr uint64_t kStamps[] = {0x100001000, 0x100003000, 0x100007000, 0x10000F000, 0x10001F000, 0x10003F000};
    // Static because the override is a lambda without captures; for the same reason it has to be
    // set to 0 by hand before use.
    static size_t next_stamp;
    next_stamp = 0;
    GuestTimestampOverride = [] { return kStamps[next_stamp++ % 6]; };
    WriteWords(0x2c5180, {1});
    WriteWords(context + 444, {0x10, 0x20, 0x30});
    const uint32_t s = MakeStream(64, 1);
    CallThiscall(kUpload, driver, {s});
    // The override isn't part of the fixture, so it is taken away as soon as the measured call is
    // over.
    GuestTimestampOverride = nullptr;
    EXPECT_EQ(next_stamp, 6u);
    EXPECT_EQ(ReadWords(context + 444, 3),
              (std::vector<uint32_t>{0x10 + 0x8000 - 34, 0x20 + 0x20000 - 34, 0x30 + 0x2000 - 34}));
    // Without the flag every reading is 0: each interval counts -34.
    WriteWords(0x2c5180, {0});
    // A new revision, since the upload would otherwise skip the steps that are timed.
    WriteWords(s + 40, {2});
    CallThiscall(kUpload, driver, {s});
    EXPECT_EQ(ReadWords(context + 444, 3),
              (std::vector<uint32_t>{0x10 + 0x8000 - 68, 0x20 + 0x20000 - 68, 0x30 + 0x2000 - 68}));
}

TEST_F(StreamPoolTest, ReuseByExactSizeAndRecreateForOneByteMore) {
    const uint32_t s = MakeStream(1, 1, 0, 1);  // category 1: the first case, +480
    WriteWords(0x449a4c, {100});
    const uint32_t e = CallThiscall(kUpload, driver, {s});
    EXPECT_EQ(CallsOf("d3d_create_vertex_buffer")[0].args[2], 0u);
    EXPECT_EQ(ReadWords(context + 468, 1)[0], 4096u);  // a 1-byte buffer counts a page
    EXPECT_EQ(ReadWords(context + 480, 1)[0], 4096u);
    EXPECT_EQ(ReadWords(0x449a4c, 1)[0], 4096u);
    // New contents of the same size in a buffer that isn't busy: the buffer is locked and filled
    // again, and nothing is created.
    WriteWords(s + 40, {2});
    calls.clear();
    CallThiscall(kUpload, driver, {s});
    EXPECT_TRUE(CallsOf("d3d_create_vertex_buffer").empty());
    EXPECT_EQ(CallsOf("d3d_vertex_buffer_lock")[0].args[0], 0xB000u);
    WriteWords(s + 40, {3});
    // One byte more doesn't fit the recorded size of 1, so the buffer is released and a new one
    // created. Both sizes fill one page, so the counters fall and rise by 4096 and end where they
    // were.
    WriteWords(s + 104, {2});
    calls.clear();
    CallThiscall(kUpload, driver, {s});
    EXPECT_EQ(CallsOf("d3d_resource_release")[0].args, (std::vector<uint32_t>{0xB000}));
    EXPECT_EQ(CallsOf("d3d_create_vertex_buffer").size(), 1u);
    EXPECT_EQ(ReadWords(e + 12, 1)[0], 0xB001u);
    EXPECT_EQ(ReadWords(e + 80, 1)[0], 2u);
    EXPECT_EQ(ReadWords(context + 468, 1)[0], 4096u);
    EXPECT_EQ(ReadWords(context + 480, 1)[0], 4096u);
}

TEST_F(StreamPoolTest, BusyBuffersGrowThePoolUpToSixteenThenStall) {
    const uint32_t s = MakeStream(64, 1);
    const uint32_t e = CallThiscall(kUpload, driver, {s});
    for (uint32_t r = 2; r <= 16; ++r) {
        // Marks the buffer now in use as busy, which makes the next upload look for another one.
        // After revision r the pool has r buffers and the newest, number r - 1, is current.
        busy.insert(ReadWords(e + 12 + 4 * ReadWords(e + 4, 1)[0], 1)[0]);
        WriteWords(s + 40, {r});
        CallThiscall(kUpload, driver, {s});
        EXPECT_EQ(ReadWords(e + 4, 2), (std::vector<uint32_t>{r - 1, r})) << r;
    }
    busy.insert(ReadWords(e + 12 + 60, 1)[0]);
    // With 16 busy buffers and the current index 0, buffer 15 is used again.
    WriteWords(e + 4, {0});
    WriteWords(s + 40, {17});
    calls.clear();
    const uint32_t stalls = ReadWords(context + 440, 1)[0];
    CallThiscall(kUpload, driver, {s});
    EXPECT_EQ(ReadWords(e + 4, 2), (std::vector<uint32_t>{15, 16}));
    EXPECT_EQ(ReadWords(context + 440, 1)[0], stalls + 1);   // one stall counted
    EXPECT_EQ(CallsOf("d3d_vertex_buffer_lock")[0].args[0], 0xB00Fu);
    EXPECT_TRUE(CallsOf("d3d_create_vertex_buffer").empty());
    // A free buffer ends the walk.
    busy.erase(0xB003);
    WriteWords(s + 40, {18});
    calls.clear();
    CallThiscall(kUpload, driver, {s});
    EXPECT_EQ(ReadWords(e + 4, 1)[0], 3u);
    // From 15 the search wraps to 0 and asks about buffers 0, 1, 2 and 3; the last is free.
    // Exactly four questions show that it stops there and that the current buffer isn't asked
    // about.
    EXPECT_EQ(CallsOf("d3d_resource_is_busy").size(), 4u);
}

TEST_F(StreamPoolTest, FailedCreationIsLoggedAndRetried) {
    results[kResultText] = 0;
    // Stores the address of a text in the output string, so the log line can be recognised by
    // 0x7E47 as its value.
    Fake(0x31d70, Cdecl(3, [](GuestContext*, const std::vector<uint32_t>& a) {
             WriteGuest<uint32_t>(a[0], 0x7E47);
             return a[0];
         }));
    create_fails = true;
    const uint32_t s = MakeStream(64, 1);
    const uint32_t e = CallThiscall(kUpload, driver, {s});
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ((std::vector<uint32_t>{logs[0].format, logs[0].arg}), (std::vector<uint32_t>{0x257450, 0x7E47}));
    // The revision stays at -1 and no memory is counted, so the next upload of the same stream
    // tries again and succeeds once creation works.
    EXPECT_EQ(ReadWords(e + 76, 1)[0], 0xFFFFFFFFu);
    EXPECT_EQ(ReadWords(context + 468, 1)[0], 0u);
    EXPECT_TRUE(CallsOf("d3d_vertex_buffer_lock").empty());
    create_fails = false;
    CallThiscall(kUpload, driver, {s});
    EXPECT_EQ(ReadWords(e + 12, 1)[0], 0xB000u);
    EXPECT_EQ(ReadWords(e + 76, 1)[0], 1u);
}

TEST_F(StreamPoolTest, BindingAndShaderChoice) {
    WriteWords(driver + 876, {0x876, 0x880, 0x884, 0x888, 0x892, 0x896, 0x900});
    // Kinds 0-14 through the byte table to the six cases (format 0x342, +880, +884,
    // +896, +900, error), targets in address order.
    WriteWords(0x12b734, {0x12b6a0, 0x12b690, 0x12b680, 0x12b670, 0x12b660, 0x12b6b0});
    for (uint32_t k = 0; k < 15; ++k) WriteGuest<uint8_t>(0x12b74c + k, static_cast<uint8_t>(k % 6));
    struct Row {
        std::vector<uint32_t> kinds;
        bool buffer_stream;
        // For a single stream that is no buffer stream this field isn't compared. With two or
        // three streams the handle comes from +888 or +892, and an empty list or four streams use
        // the one at +876.
        uint32_t shader;  // several streams or a buffer stream; one other stream: from the tables
    } rows[] = {
        {{5, 4}, false, 0x888}, {{4, 5, 4}, false, 0x892}, {{4}, true, 0x242}, {{4}, false, 0x880},
        {{0}, false, 0x900},    {{1}, false, 0x896},       {{3}, false, 0x880}, {{2}, false, 0x884},
        {{5}, false, 0},        {{15}, false, 0},          {{}, false, 0x876},  {{4, 4, 4, 4}, false, 0x876},
    };
    for (const Row& r : rows) {
        calls.clear();
        logs.clear();
        std::vector<uint32_t> list;
        for (uint32_t k : r.kinds) {
            const uint32_t s = MakeStream(32, 1, k);
            if (r.buffer_stream) WriteWords(s + 36, {buffer_class});
            list.push_back(s);
        }
        // A zero ends the list, so an empty list is a single zero word.
        list.push_back(0);
        const uint32_t l = AllocData(4 * static_cast<uint32_t>(list.size()));
        for (size_t i = 0; i < list.size(); ++i) WriteWords(l + 4 * static_cast<uint32_t>(i), {list[i]});
        CallThiscall(kSetStreams, driver, {l});
        const auto bound = CallsOf("render_set_stream_source");
        ASSERT_EQ(bound.size(), r.kinds.size());
        for (size_t i = 0; i < bound.size(); ++i) {
            EXPECT_EQ(bound[i].args[0], i);
            EXPECT_EQ(bound[i].args[2], 44u);
        }
        const auto vs = CallsOf("render_set_vertex_shader");
        if (r.kinds.size() == 1 && !r.buffer_stream) {
            const uint32_t k = r.kinds[0];
            // Expected from the tables: the target's rank among the distinct targets.
            const uint32_t targets[] = {0x12b660, 0x12b670, 0x12b680, 0x12b690, 0x12b6a0, 0x12b6b0};
            // Kinds above 14 don't reach the byte table but go straight to the error case, which
            // logs the kind and sets no shader.
            const uint32_t t = k <= 14 ? ReadWords(0x12b734 + 4 * (k % 6), 1)[0] : 0x12b6b0;
            const uint32_t rank = static_cast<uint32_t>(std::find(std::begin(targets), std::end(targets), t) - targets);
            const uint32_t cases[] = {0x342, 0x880, 0x884, 0x896, 0x900, 0};
            const uint32_t expected = cases[rank];
            if (expected == 0) {
                EXPECT_TRUE(vs.empty()) << k;
                ASSERT_EQ(logs.size(), 1u);
                EXPECT_EQ((std::vector<uint32_t>{logs[0].format, logs[0].arg}), (std::vector<uint32_t>{0x257418, k}));
            } else {
                ASSERT_EQ(vs.size(), 1u) << k;
                EXPECT_EQ(vs[0].args[0], expected) << k;
            }
        } else {
            ASSERT_EQ(vs.size(), 1u);
            EXPECT_EQ(vs[0].args[0], r.shader);
        }
    }
}

// A kind byte past the six cases reads the word behind the jump table, as the guest's
// indexed jump does: a target inside the routine is that case, any other target stops.
TEST_F(StreamPoolTest, KindBytesPastTheTableReadTheWordBehindIt) {
    WriteWords(driver + 876, {0x876, 0x880, 0x884, 0x888, 0x892, 0x896, 0x900});
    WriteWords(0x12b734, {0x12b6a0, 0x12b690, 0x12b680, 0x12b670, 0x12b660, 0x12b6b0});
    // Kind 0's byte 7 reads the word at 0x12b750 (kind bytes 4-7): the +896 case. Kind 1's
    // byte 8 reads the word at 0x12b754 (kind bytes 8-11): outside the routine.
    WriteWords(0x12b74c, {0x00000807, 0x0012b690, 0x06060606});
    auto bind_one = [this](uint32_t kind) {
        const uint32_t l = AllocData(8);
        WriteWords(l, {MakeStream(32, 1, kind), 0});
        CallThiscall(kSetStreams, driver, {l});
    };
    bind_one(0);
    ASSERT_EQ(CallsOf("render_set_vertex_shader").size(), 1u);
    EXPECT_EQ(CallsOf("render_set_vertex_shader")[0].args[0], 0x896u);
    EXPECT_TRUE(logs.empty());
    // The address in the message is that of the jump, and the target is the word read from behind
    // the table. Stopping with both is what makes a wrong kind byte traceable.
    EXPECT_DEATH(bind_one(1), "jump table at 0012B65C went to unknown target 06060606");
}

TEST_F(StreamPoolTest, GuardFramesOfTheStreamMethods) {
    Fake(0x36b00, Stdcall(0, [](GuestContext* g, const std::vector<uint32_t>&) { return g->ecx; }));
    // Counted up on each call, so a repeated call asks for a key that isn't cached yet.
    uint32_t key = 0x40;
    ExpectGuardFrames({
        {"render_stream_entry_get", 0x256b18, kCacheFind,
         [&] { CallThiscall(kEntryGet, driver, {0x80001000, ++key, 0}); }},
        {"render_stream_upload", 0x2573d0, 0x1aee10, [&] { CallThiscall(kUpload, driver, {MakeStream(16, 7)}); }},
        {"render_buffer_stream_construct", 0, 0x1aee10,
         [&] { CallThiscall(kStreamConstruct, AllocData(84), {context, 2}); }},
    });
}

TEST_F(StreamPoolTest, BufferStreamsAreBoundDirectlyAndConstructed) {
    const uint32_t s = AllocData(112);
    Fake(0x36b00, Stdcall(0, [](GuestContext* g, const std::vector<uint32_t>&) {
             // The base constructor leaves its own vtable address behind. The later check for
             // 0x255eb0 shows that the derived one is stored after the base constructor has run.
             WriteGuest<uint32_t>(g->ecx, 0x233088);
             return g->ecx;
         }));
    WriteWords(context + 468, {0x10000});
    EXPECT_EQ(CallThiscall(kStreamConstruct, s, {context, 129}), s);
    EXPECT_EQ(ReadWords(s, 1)[0], 0x255eb0u);
    EXPECT_EQ(ReadWords(s + 44, 3), (std::vector<uint32_t>{44, 0, 4}));
    // The stream keeps its buffer, count and context at +72, +76 and +80. Its 129 elements raise
    // both the total at +468 and the counter at +500 by two pages.
    EXPECT_EQ(ReadWords(s + 72, 3), (std::vector<uint32_t>{0xB000, 129, context}));
    EXPECT_EQ(ReadWords(context + 468, 1)[0], 0x10000u + 8192);
    EXPECT_EQ(ReadWords(context + 500, 1)[0], 8192u);
    const uint32_t s0 = AllocData(84);
    calls.clear();
    CallThiscall(kStreamConstruct, s0, {context, 0});
    // With a count of 0 there is nothing to create, but the remaining fields are still set.
    EXPECT_TRUE(CallsOf("d3d_create_vertex_buffer").empty());
    EXPECT_EQ(ReadWords(s0 + 76, 1)[0], 0u);
    const uint32_t s1 = AllocData(84);
    WriteWords(s1 + 44, {1, 2, 3, 4, 5, 6, 7, 0x5A72, 0x5A76, 0x5A80});
    CallCdecl(kStreamInternal, {s1});
    EXPECT_EQ(ReadWords(s1, 1)[0], 0x255eb0u);
    // The base fields only: the stream's own buffer, count and device stay as they were.
    EXPECT_EQ(ReadWords(s1 + 44, 10),
              (std::vector<uint32_t>{44, 0, 4, 4 & 0xFFFFFF00, 0, 0, 0, 0x5A72, 0x5A76, 0x5A80}));
    // A null address is accepted and nothing is constructed.
    CallCdecl(kStreamInternal, {0});

    // Bound directly: buffer 0 of the entry, no copy.
    WriteWords(s, {stream_vtable});
    WriteWords(s + 104, {32});
    WriteWords(s + 36, {buffer_class});
    WriteWords(s + 40, {9});
    const uint32_t e = CallThiscall(kUpload, driver, {s});
    // The handle is the one the stream was constructed with, and it appears as the entry's first
    // buffer. The revision is taken over as for copied streams.
    EXPECT_EQ(ReadWords(e + 4, 3), (std::vector<uint32_t>{0, 1, 0xB000}));
    EXPECT_EQ(ReadWords(e + 76, 1)[0], 9u);
}

TEST_F(StreamPoolTest, ResultTexts) {
    std::vector<std::pair<uint32_t, uint32_t>> constructed;
    Fake(0x114a0, Stdcall(1, [&](GuestContext* g, const std::vector<uint32_t>& a) {
             constructed.push_back({g->ecx, a[0]});
             return g->ecx;
         }));
    std::vector<uint32_t> printed;
    Fake(0x31d70, Cdecl(3, [&](GuestContext*, const std::vector<uint32_t>& a) {
             printed = a;
             return a[0];
         }));
    const uint32_t out = AllocData(12);
    // Four codes have a fixed text, and the output string is constructed from it directly. The
    // returned pointer is the output itself.
    for (auto [code, text] : std::vector<std::pair<uint32_t, uint32_t>>{
             {0, 0x25748c}, {0x8876086C, 0x2574a8}, {0x8876017C, 0x2574d0}, {0x8876086A, 0x257500}}) {
        constructed.clear();
        EXPECT_EQ(CallCdecl(kResultText, {out, code}), out);
        EXPECT_EQ(constructed, (std::vector<std::pair<uint32_t, uint32_t>>{{out, text}}));
    }
    constructed.clear();
    // One above a known code: such a code is printed with a format in place of a fixed text, and
    // the string constructor isn't used.
    EXPECT_EQ(CallCdecl(kResultText, {out, 0x8876086B}), out);
    EXPECT_TRUE(constructed.empty());
    EXPECT_EQ(printed, (std::vector<uint32_t>{out, 0x25749c, 0x8876086B}));
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// The driver record, class and lifetime, and the vertex rings

constexpr uint32_t kInit = 0x1270f0, kExit = 0x127850, kRingCreate = 0x1277f0, kRingRelease = 0x1278c0,
                   kRingLock = 0x127b00, kCreateCube = 0x1275d0, kConstruct = 0x12b390, kDestruct = 0x12b230;

// Tests the driver's life from construction through initialisation to exit and destruction, plus
// its two vertex rings. The graphics library is faked in more detail here: creations give handles
// derived from their arguments, so the test can tell from a stored handle which call it came from.
class LifetimeTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        for (const Callee& c : std::vector<Callee>{{0x11eaf0, "render_context_init", 0, true},
                                                  {0x120c00, "render_device_init", 4, true},
                                                  {0x120e20, "render_device_shutdown", 0, true},
                                                  {0x17d1e8, "sys_create_named_kobject", 3, false},
                                                  {0x1b29b0, "d3d_get_device_caps", 3, false},
                                                  {0x1c16ed, "gfx_create_texture", 8, false},
                                                  {0x1b0d10, "d3d_texture_get_surface_level", 3, false},
                                                  {0x1c14c4, "gfx_load_surface_from_memory", 10, false},
                                                  {0x1aee70, "d3d_vertex_buffer_lock", 5, false},
                                                  {0x125430, "dyn_array_destroy_elem4_d_125430", 0, true},
                                                  {0x1254e0, "dyn_array_destroy_elem12_b_1254e0", 0, true},
                                                  {0x125590, "dyn_array_destroy_elem144_125590", 0, true},
                                                  {0x125300, "render_device_base_destruct", 0, true},
                                                  {0x36cb0, "object_conditional_destroy", 0, true},
                                                  {0x36b00, "object_base_construct", 0, true}})
            Record(c);
        Fake(0x4b040, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 calls.push_back({"sleep_seconds", a, 0});
                 return 0u;
             }));
        Fake(0x2f8b0, [this](GuestContext* g) {
            std::vector<uint32_t> a;
            // Five words, because the double at the end of the variable arguments takes two of
            // them.
            for (int i = 0; i < 5; ++i) a.push_back(ReadGuest<uint32_t>(g->esp + 4 + 4 * i));
            calls.push_back({"output_device_logf_event", a, 0});
            g->esp += 4;
        });
        Fake(0x11020, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 calls.push_back({"mem_operator_delete", a, 0});
                 return 0u;
             }));
        hooks[0x11eaf0] = [](GuestContext* g, const std::vector<uint32_t>&) {  // its counters zeroed
            for (uint32_t o = 0; o < 696; o += 4) WriteGuest<uint32_t>(g->ecx + o, 0);
            return g->ecx;
        };
        hooks[0x1aee10] = [this](GuestContext*, const std::vector<uint32_t>& a) {
            // The handle is 0xB0000 plus the size: a ring of 16384 bytes becomes 0xB4000. The two
            // rings thus share a handle, so a stored handle doesn't tell one ring from the other.
            WriteGuest<uint32_t>(a[4], 0xB0000 + a[0]);
            return 0u;
        };
        // The cube needs 8 corners of 32 bytes, 256 in total; the rest is margin.
        lock_target = AllocData(256 + 16);
        hooks[0x1aee70] = [this](GuestContext*, const std::vector<uint32_t>& a) {
            WriteGuest<uint32_t>(a[3], lock_target);
            return 0u;
        };
        hooks[0x1b3ee0] = [this](GuestContext*, const std::vector<uint32_t>& a) {
            // A shader's handle is the address of its declaration plus 1. It is written even if
            // shader_result reports a failure.
            WriteGuest<uint32_t>(a[2], a[0] + 1);
            return shader_result;
        };
        hooks[0x1b29b0] = [](GuestContext*, const std::vector<uint32_t>& a) {
            WriteGuest<float>(a[2] + 176, 2.75f);
            return 0u;
        };
        hooks[0x1b0d10] = [](GuestContext*, const std::vector<uint32_t>& a) {
            WriteGuest<uint32_t>(a[2], 0x5F0);
            return 0u;
        };
        hooks[0x1c14c4] = [this](GuestContext*, const std::vector<uint32_t>& a) {
            // The texels are copied while the call runs, because initialisation frees the block
            // afterwards. The rectangle is read now for the same reason: its address need not stay
            // valid.
            for (uint32_t i = 0; i < 64 * 64; ++i) texels.push_back(ReadGuest<uint32_t>(a[3] + 4 * i));
            rect = ReadWords(a[7], 4);
            return 0u;
        };
        int waits = 2;
        slot_hooks[100] = [this, waits](GuestContext*, const std::vector<uint32_t>& a) mutable {
            calls.push_back({"slot100", a, 0});
            // In the waiting form, with second argument 2, the first two answers are 0 and the
            // third is 1. The lambda is mutable because it keeps the count itself.
            return a[1] == 2 && waits-- > 0 ? 0u : 1u;
        };
        WriteWords(vtable + 4 * 100, {FakeAt(Stdcall(2, [this](GuestContext* g, const std::vector<uint32_t>& a) {
                                          return slot_hooks[100](g, a);
                                      }))});
        WriteWords(0x4753dc, {0x5E7});
        WriteWords(0x296190, {0x106});
        // Replaces the record from the base set-up, which already had a context. A test that needs
        // one puts it at +416 itself.
        driver = AllocData(928);
        WriteWords(driver, {vtable});
        WriteWords(driver + 44, {0});   // a fresh driver: not initialised
    }
    uint32_t lock_target = 0, shader_result = 0;
    std::vector<uint32_t> texels, rect;
};

TEST_F(LifetimeTest, RingLockAppendsUpToVertex512ThenRestarts) {
    const uint32_t ring = AllocData(16);
    WriteWords(ring, {0xB1});
    struct Row {
        // A request is appended while next + n is at most 512: 500 + 12 still fits, 500 + 13
        // doesn't and starts again at 0. The flags are 0x20 for an append and 0 for a restart, and
        // offsets are 32 bytes per vertex.
        uint32_t next, n, offset, bytes, flags, first, next_after;
    } rows[] = {{500, 12, 32 * 500, 32 * 12, 0x20, 500, 512},
                {500, 13, 0, 32 * 13, 0, 0, 13},
                {0, 512, 0, 32 * 512, 0x20, 0, 512},
                {512, 1, 0, 32, 0, 0, 1}};
    for (const Row& r : rows) {
        calls.clear();
        WriteWords(ring + 8, {r.next, 0});
        EXPECT_EQ(CallThiscall(kRingLock, ring, {r.n}), lock_target);
        EXPECT_EQ(CallsOf("d3d_vertex_buffer_lock")[0].args,
                  (std::vector<uint32_t>{0xB1, r.offset, r.bytes, CallsOf("d3d_vertex_buffer_lock")[0].args[3], r.flags}));
        // The ring remembers the first vertex of this lock, the place for the next one and the
        // fact that it is locked.
        EXPECT_EQ(ReadWords(ring + 4, 3), (std::vector<uint32_t>{r.first, r.next_after, 1})) << r.next << "+" << r.n;
    }
}

TEST_F(LifetimeTest, RingsCreateAndRelease) {
    const uint32_t ring = AllocData(16), device_record = MakeContext();
    WriteWords(driver + 416, {device_record});
    // Values other than zero, so that creation is seen to reset the positions and the lock word.
    WriteWords(ring + 4, {7, 8, 9});
    EXPECT_EQ(CallThiscall(kRingCreate, ring, {driver}), 1u);
    // 512 vertices of 32 bytes make 16384. The last argument is the ring record itself, so the
    // handle lands in its first word.
    EXPECT_EQ(CallsOf("d3d_create_vertex_buffer")[0].args, (std::vector<uint32_t>{16384, 0x208, 0x242, 0, ring}));
    EXPECT_EQ(ReadWords(ring, 4), (std::vector<uint32_t>{0xB4000, 0, 0, 0}));
    EXPECT_EQ(ReadWords(device_record + 468, 1)[0], 0x4000u);
    EXPECT_EQ(ReadWords(device_record + 496, 1)[0], 0x4000u);
    hooks[0x1aee10] = [](GuestContext*, const std::vector<uint32_t>&) { return 0x8007000Eu; };
    EXPECT_EQ(CallThiscall(kRingCreate, AllocData(16), {driver}), 0u);
    // A failed creation returns 0 and must leave the memory counters as they were.
    EXPECT_EQ(ReadWords(device_record + 468, 1)[0], 0x4000u);
    CallThiscall(kRingRelease, ring);
    // The first release zeroes the handle, so the second has nothing left to release.
    CallThiscall(kRingRelease, ring);
    EXPECT_EQ(CallsOf("d3d_resource_release"), (std::vector<LibraryCall>{{"d3d_resource_release", {0xB4000}, 0}}));
    EXPECT_EQ(ReadWords(ring, 1)[0], 0u);
}

TEST_F(LifetimeTest, InitialisationBuildsEverythingInOrder) {
    // A record whose words all hold values of their own: what initialisation sets shows.
    for (uint32_t o = 4; o < 928; o += 4) WriteWords(driver + o, {0x5A5A0000u + o});
    EXPECT_EQ(CallThiscall(kInit, driver, {0xC11E}), 1u);
    for (auto [offset, value] : std::vector<std::pair<uint32_t, uint32_t>>{
             {52, 0}, {112, 1}, {124, 1}, {200, 0}, {204, 0}, {208, 0}, {212, 0}, {400, 0}, {404, 0x5A5A0000u + 404},
             {408, 0}, {412, 0}, {756, 0}, {824, 0}, {872, 0}})
        EXPECT_EQ(ReadWords(driver + offset, 1)[0], value) << offset;
    const uint32_t c = ReadWords(driver + 416, 1)[0];
    ASSERT_NE(c, 0u);
    EXPECT_EQ(allocator_calls[0].size, 696u);
    EXPECT_EQ(allocator_calls[0].tag, 0x2295b8u);
    EXPECT_EQ(ReadWords(driver + 56, 1)[0], 0xC11Eu);
    EXPECT_EQ(CallsOf("slot100").size(), 4u);  // two waits, the ready call, the final call
    EXPECT_EQ(CallsOf("slot100").back().args, (std::vector<uint32_t>{0x1545, 0}));
    EXPECT_EQ(CallsOf("sleep_seconds").size(), 2u);
    EXPECT_EQ(CallsOf("sleep_seconds")[0].args[0], B(0.005f));
    EXPECT_EQ(CallsOf("render_device_init")[0], (LibraryCall{"render_device_init", {0x256cec, 0, 0, 0x5E7}, c}));
    const auto event = CallsOf("output_device_logf_event")[0].args;
    EXPECT_EQ((std::vector<uint32_t>{event[0], event[1], event[2]}), (std::vector<uint32_t>{0x106, 762, 0x256cbc}));
    // The float 2.75 from the capabilities is widened to a double, since that is how floats travel
    // in variable arguments.
    EXPECT_EQ(std::bit_cast<double>(uint64_t{event[3]} | uint64_t{event[4]} << 32), 2.75);
    EXPECT_EQ(CallsOf("gfx_create_texture")[0].args,
              (std::vector<uint32_t>{ReadWords(c + 36, 1)[0], 64, 64, 1, 0, 6, 1, driver + 820}));
    // Checker quadrants: red, blue / green, yellow.
    ASSERT_EQ(texels.size(), 4096u);
    for (auto [y, x, colour] : std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>{
             {0, 0, 0xFFFF0000}, {31, 31, 0xFFFF0000}, {0, 32, 0xFF0000FF}, {31, 63, 0xFF0000FF},
             {32, 0, 0xFF00FF00}, {63, 31, 0xFF00FF00}, {32, 32, 0xFFFFFF00}, {63, 63, 0xFFFFFF00}})
        EXPECT_EQ(texels[64 * y + x], colour) << y << "," << x;
    EXPECT_EQ(rect, (std::vector<uint32_t>{0, 0, 64, 64}));
    const auto load = CallsOf("gfx_load_surface_from_memory")[0].args;
    EXPECT_EQ((std::vector<uint32_t>{load[0], load[4], load[5], load[8]}), (std::vector<uint32_t>{0x5F0, 6, 256, 0xFFFFFFFF}));
    // Allocator calls 0 and 1 are the context and the texels, so call 2 is the texels' release. An
    // extra allocation before it would shift these positions.
    EXPECT_EQ(allocator_calls[2].slot, 2);  // the texels freed
    const auto shaders = CallsOf("d3d_create_vertex_shader");
    // Pairs of driver offset and declaration address, in the order of creation. Offsets aren't
    // ascending, and the order is part of what is checked.
    const uint32_t order[][2] = {{888, 0x29ad60}, {892, 0x29ad80}, {904, 0x29ad98}, {880, 0x29ad30},
                                 {884, 0x29ad4c}, {896, 0x29adcc}, {900, 0x29ade0}, {876, 0x29ad04}};
    ASSERT_EQ(shaders.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(shaders[i].args, (std::vector<uint32_t>{order[i][1], 0, driver + order[i][0], 0}));
        EXPECT_EQ(ReadWords(driver + order[i][0], 1)[0], order[i][1] + 1);
    }
    // Memory: texture, two rings, the cube.
    EXPECT_EQ(ReadWords(c + 456, 1)[0], 0x45000u);
    EXPECT_EQ(ReadWords(c + 464, 1)[0], 0x45000u);
    // Two rings of 0x4000 each and the cube, whose 256 bytes count as one page of 4096. The
    // texture is counted at +456 and +464 instead.
    EXPECT_EQ(ReadWords(c + 468, 1)[0], 0x8000u + 4096);
    EXPECT_EQ(ReadWords(c + 496, 1)[0], 0x8000u);
    EXPECT_EQ(ReadWords(c + 500, 1)[0], 4096u);
    EXPECT_EQ(ReadWords(driver + 724, 1)[0], 0xB4000u);
    EXPECT_EQ(ReadWords(driver + 740, 1)[0], 0xB4000u);
    EXPECT_NE(ReadWords(driver + 864, 1)[0], 0u);
    EXPECT_EQ(CallsOf("render_resource_cache_construct")[0].ecx, ReadWords(driver + 864, 1)[0]);
    EXPECT_EQ(ReadWords(driver + 44, 1)[0], 1u);
    EXPECT_EQ(ReadWords(0x449a10, 1)[0], c);
    EXPECT_EQ(ReadGuest<float>(driver + 908), 1.75f);
    EXPECT_EQ(ReadGuest<float>(driver + 912), 1.0f);
    EXPECT_EQ(ReadWords(driver + 392, 3), (std::vector<uint32_t>{0, 0xFFFFFFFF, 0}));
    // The cube: corners and indices.
    const uint8_t corners[8][3] = {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}, {0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(Floats(lock_target + 32 * i, 3),
                  (std::vector<float>{float(corners[i][0]), float(corners[i][1]), float(corners[i][2])}));
        EXPECT_EQ(ReadWords(lock_target + 32 * i + 12, 1)[0], 0xFFFFFFFFu);
    }
    // 14 indices of 16 bits, stored in the driver from +780, the address the box drawing hands to
    // the draw call.
    const uint16_t indices[14] = {1, 2, 5, 6, 7, 2, 3, 1, 0, 5, 4, 7, 0, 3};
    for (int i = 0; i < 14; ++i) EXPECT_EQ(ReadGuest<uint16_t>(driver + 780 + 2 * i), indices[i]);
}

TEST_F(LifetimeTest, InitialisationFailures) {
    // The render device fails, so nothing that depends on it may be created. Each further case
    // removes the previous failure first.
    results[0x120c00] = 0x80004005;
    EXPECT_EQ(CallThiscall(kInit, driver, {1}), 0u);
    EXPECT_TRUE(CallsOf("gfx_create_texture").empty());
    results.erase(0x120c00);
    calls.clear();
    results[0x1c16ed] = 0x8007000E;
    logs.clear();
    EXPECT_EQ(CallThiscall(kInit, driver, {1}), 0u);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].format, 0x256c88u);
    EXPECT_TRUE(CallsOf("d3d_texture_get_surface_level").empty());
    results.erase(0x1c16ed);
    // A failed surface level ends it before the texels are allocated; a failed texel load
    // ends it with the texels still allocated, and nothing further is created.
    const FakeBody level = hooks[0x1b0d10], load = hooks[0x1c14c4];
    auto texel_blocks = [this] {
        std::vector<uint32_t> out;
        for (const auto& c : allocator_calls)
            if (c.slot == 0 && c.size == 64 * 64 * 4) out.push_back(c.result);
        return out;
    };
    hooks[0x1b0d10] = [](GuestContext*, const std::vector<uint32_t>&) { return 0x8876086Cu; };
    allocator_calls.clear();
    calls.clear();
    EXPECT_EQ(CallThiscall(kInit, driver, {1}), 0u);
    EXPECT_TRUE(texel_blocks().empty());
    EXPECT_TRUE(CallsOf("gfx_load_surface_from_memory").empty());
    hooks[0x1b0d10] = level;
    hooks[0x1c14c4] = [](GuestContext*, const std::vector<uint32_t>&) { return 0x8876017Cu; };
    allocator_calls.clear();
    calls.clear();
    EXPECT_EQ(CallThiscall(kInit, driver, {1}), 0u);
    ASSERT_EQ(texel_blocks().size(), 1u);
    for (const auto& c : allocator_calls) EXPECT_FALSE(c.slot == 2 && c.block == texel_blocks()[0]);
    EXPECT_EQ(heap_blocks.count(texel_blocks()[0]), 1u);
    EXPECT_TRUE(CallsOf("d3d_create_vertex_buffer").empty());
    EXPECT_EQ(ReadWords(driver + 44, 1)[0], 0u);
    hooks[0x1c14c4] = load;
    // Shader failures are logged and initialisation goes on; a failed cube ends it.
    shader_result = 0x8876086A;
    // Fails the 256-byte cube alone and lets the rings succeed, so the nine log lines are eight
    // shaders and then the cube.
    hooks[0x1aee10] = [](GuestContext*, const std::vector<uint32_t>& a) { return a[0] == 256 ? 0x8007000Eu : 0u; };
    logs.clear();
    calls.clear();
    EXPECT_EQ(CallThiscall(kInit, driver, {1}), 0u);
    EXPECT_EQ(CallsOf("d3d_create_vertex_shader").size(), 8u);
    EXPECT_EQ(logs.size(), 9u);
    EXPECT_EQ(logs[0].format, 0x256c1cu);
    EXPECT_EQ(logs[0].arg, 0x8876086Au);
    EXPECT_EQ(logs[8].format, 0x256d00u);
    EXPECT_TRUE(CallsOf("d3d_vertex_buffer_lock").empty());
}

// A failed context allocation ends initialisation before anything is created; a failed
// texel block ends it before the load; a failed cache leaves +864 at 0 and still succeeds.
// A failed ring is logged and initialisation goes on, ring B only tried after ring A.
TEST_F(LifetimeTest, AllocationAndRingFailures) {
    results[0x17d1e8] = 0x4A6D;  // the signal object's handle
    const uint32_t allocator = ReadWords(0x2961a0, 1)[0];
    uint32_t failing = 0;
    // Fails the allocation of exactly one size: 696 is the context, 16384 the texels and 8 the
    // cache record. A value of 0 matches no request, so those rows fail through the rings instead.
    WriteWords(ReadWords(allocator, 1)[0], {FakeAt(Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
                   if (a[0] == failing) return 0u;
                   const uint32_t block = AllocData(a[0]);
                   // Successful blocks are entered in heap_blocks, since this slot replaces the
                   // one that would have done so.
                   heap_blocks[block] = a[0];
                   return block;
               }))});
    struct Row {
        uint32_t failing_size, ring_results[2];
        uint32_t result, rings_tried, ring_logs;
        bool device, loaded, cache;
    } rows[] = {
        {696, {0, 0}, 0, 0, 0, false, false, false},          {64 * 64 * 4, {0, 0}, 0, 0, 0, true, false, false},
        {8, {0, 0}, 1, 2, 0, true, true, false},              {0, {0x8007000E, 0}, 1, 1, 1, true, true, true},
        {0, {0, 0x8007000E}, 1, 2, 1, true, true, true},
    };
    for (const Row& r : rows) {
        failing = r.failing_size;
        uint32_t rings = 0;
        hooks[0x1aee10] = [&](GuestContext*, const std::vector<uint32_t>& a) {
            if (a[0] != 16384) return 0u;
            // Counts ring creations as it answers them. If the first fails, the count must stay at
            // 1, as the second isn't tried.
            return r.ring_results[rings++];
        };
        for (uint32_t o = 4; o < 928; o += 4) WriteWords(driver + o, {0x5A5A0000u + o});
        calls.clear();
        logs.clear();
        EXPECT_EQ(CallThiscall(kInit, driver, {1}), r.result) << r.failing_size;
        EXPECT_EQ(ReadGuest<float>(driver + 908), 1.75f);  // the fields are set before the test
        EXPECT_EQ(ReadWords(driver + 872, 1)[0], 0u);
        // The record was filled with a pattern, so a failed context allocation shows as a stored 0
        // and not as a field left alone.
        EXPECT_EQ(ReadWords(driver + 416, 1)[0] != 0, r.failing_size != 696) << r.failing_size;
        EXPECT_EQ(CallsOf("render_device_init").size(), r.device ? 1u : 0u) << r.failing_size;
        EXPECT_EQ(CallsOf("sys_create_named_kobject").size(), r.device ? 1u : 0u) << r.failing_size;
        if (r.device) EXPECT_EQ(ReadWords(driver + 868, 1)[0], 0x4A6Du);
        EXPECT_EQ(CallsOf("gfx_load_surface_from_memory").size(), r.loaded ? 1u : 0u) << r.failing_size;
        EXPECT_EQ(rings, r.rings_tried) << r.failing_size;
        EXPECT_EQ(std::count_if(logs.begin(), logs.end(), [](const Log& l) { return l.format == 0x256c4c; }),
                  static_cast<long>(r.ring_logs));
        EXPECT_EQ(CallsOf("render_resource_cache_construct").size(), r.cache ? 1u : 0u) << r.failing_size;
        if (r.result == 1) {
            EXPECT_EQ(ReadWords(driver + 864, 1)[0] != 0, r.cache);
            EXPECT_EQ(ReadWords(driver + 44, 1)[0], 1u);
        }
    }
}

TEST_F(LifetimeTest, ExitShutsDownAndStopsWithoutAContext) {
    const uint32_t c = MakeContext();
    WriteWords(driver + 416, {c});
    WriteWords(driver + 724, {0xA1});
    WriteWords(driver + 740, {0xA2});
    CallThiscall(kExit, driver);
    // The rings go first, while the device still exists; then the device is shut down, and last
    // the context's memory is freed.
    EXPECT_EQ(calls, (std::vector<LibraryCall>{{"d3d_resource_release", {0xA1}, 0},
                                               {"d3d_resource_release", {0xA2}, 0},
                                               {"render_device_shutdown", {}, c},
                                               {"mem_operator_delete", {c}, 0}}));
    EXPECT_EQ(ReadWords(driver + 416, 1)[0], 0u);
    EXPECT_TRUE(asserts.empty());
    // A second exit asserts, releases the rings again and stops before the shutdown would
    // clear the fields of a record at address 0.
    WriteWords(driver + 724, {0xA3});
    WriteWords(driver + 740, {0xA4});
    hooks[0x1b0b80] = [this](GuestContext*, const std::vector<uint32_t>& a) {
        // A death test runs the call in a child process, whose call list is lost with it. The
        // releases are printed to the error stream instead, where the expected pattern can find
        // them and the number of assertions before them.
        fprintf(stderr, "released %X after %zu assertion\n", a[0], asserts.size());
        return 0u;
    };
    EXPECT_DEATH(CallThiscall(kExit, driver),
                 "released A3 after 1 assertion.*released A4 after 1 assertion.*"
                 "render driver shut down without a render context");
}

TEST_F(LifetimeTest, GuardFramesOfInitialisationAndTheDestructor) {
    // Cuts initialisation short once the frame has been examined in the context's constructor, so
    // no later step is needed.
    results[0x120c00] = 0x80004005;  // initialisation ends after the device
    ExpectGuardFrames({
        {"render_driver_init", 0, 0x11eaf0, [&] { EXPECT_EQ(CallThiscall(kInit, driver, {1}), 0u); }},
        {"render_driver_destruct", 0, 0x36cb0, [&] { CallThiscall(kDestruct, AllocData(928)); }},
    });
}

TEST_F(LifetimeTest, ConstructAndDestruct) {
    const uint32_t d = AllocData(928);
    // A full pattern shows what construction leaves alone: the cache pointer at +864 keeps it,
    // while the two vtables and the groups of words at +60, +840 and +916 are set.
    for (uint32_t o = 0; o < 928; o += 4) WriteWords(d + o, {0xEEEEEEEE});
    EXPECT_EQ(CallCdecl(kConstruct, {d}), d);
    EXPECT_EQ(ReadWords(d, 1)[0], 0x255fd0u);
    EXPECT_EQ(ReadWords(d + 40, 1)[0], 0x255fccu);
    EXPECT_EQ(ReadWords(d + 60, 3), std::vector<uint32_t>(3, 0));
    EXPECT_EQ(ReadWords(d + 840, 6), std::vector<uint32_t>(6, 0));
    EXPECT_EQ(ReadWords(d + 916, 3), std::vector<uint32_t>(3, 0));
    EXPECT_EQ(ReadWords(d + 864, 1)[0], 0xEEEEEEEEu);
    EXPECT_EQ(CallCdecl(kConstruct, {0}), 0u);
    // The arrays are destroyed from the highest offset down and before the base class, whose
    // destructor comes last.
    const std::vector<LibraryCall> destroyed{{"object_conditional_destroy", {}, d},
                                             {"dyn_array_destroy_elem144_125590", {}, d + 916},
                                             {"dyn_array_destroy_elem12_b_1254e0", {}, d + 852},
                                             {"dyn_array_destroy_elem4_d_125430", {}, d + 840},
                                             {"render_device_base_destruct", {}, d}};
    calls.clear();
    // Wrong vtable addresses, so that the destructor is seen to put its own back, as a destructor
    // does before it runs its body.
    WriteWords(d, {0x1234});
    WriteWords(d + 40, {0x5678});
    CallThiscall(kDestruct, d);
    EXPECT_EQ(calls, destroyed);
    EXPECT_EQ(ReadWords(d, 1)[0], 0x255fd0u);
    EXPECT_EQ(ReadWords(d + 40, 1)[0], 0x255fccu);
    // The deleting destructor frees the 928 bytes only when bit 0 of its flags is set.
    Fake(0x11a40, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
             calls.push_back({"mem_free_guarded", a, 0});
             return 0u;
         }));
    // 0xFE has all low bits but bit 0 and must not free; 0x101 has bit 0 and must. Testing the
    // flags for non-zero would fail the first.
    for (uint32_t flags : {0xFEu, 0x101u}) {
        calls.clear();
        EXPECT_EQ(CallThiscall(0x12b200, d, {flags}), d);
        std::vector<LibraryCall> expected = destroyed;
        if (flags & 1) expected.push_back({"mem_free_guarded", {d, 928}, 0});
        EXPECT_EQ(calls, expected) << flags;
    }
}

}  // namespace

namespace {

TEST_F(DriverTest, ClassRegistrationsGiveSizesFlagsNamesAndConstructors) {
    Record({0x18980, "class_record_construct", 13, true});
    results[0x18980] = 0xC1A55;
    struct Row {
        uint32_t entry, size, flags, name, internal, static_constructor, line;
    } rows[] = {{0x12b3a0, 928, 4, 0x25739a, 0x12b390, 0x125170, 4836},
                {0x12b2d0, 84, 0, 0x25737a, 0x12b2c0, 0x4b140, 450}};
    for (const Row& r : rows) {
        calls.clear();
        EXPECT_EQ(CallCdecl(r.entry, {0x2573b8}), 0xC1A55u);
        // Arguments 0 and 3 to 6 are left out of the comparison; the others must carry the size,
        // flags, names and constructor addresses of the row.
        const auto a = CallsOf("class_record_construct")[0].args;
        EXPECT_EQ((std::vector<uint32_t>{a[1], a[2], a[7], a[8], a[9], a[10], a[11], a[12]}),
                  (std::vector<uint32_t>{r.size, r.flags, r.name, 0x2573b8, 0x229914, 0x4084004, r.internal,
                                         r.static_constructor}));
    }
    // When the class record can't be had, the registration asserts with its own source line and
    // returns 0.
    results[0x18980] = 0;
    asserts.clear();
    EXPECT_EQ(CallCdecl(0x12b3a0, {0x2573b8}), 0u);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, 0x256198, 4836}));
}

// ---------------------------------------------------------------------------
// Guard funclets: the name funclets append their routine's name text; the rethrow funclets
// throw their catch slot's value from the throw slot and return after themselves.

TEST_F(DriverTest, GuardFuncletsOfTheDriversMethods) {
    const std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> rows{
        // rethrow funclet, name funclet, name text
        {0x125d31, 0x125d45, 0x256488}, {0x12662e, 0x126642, 0x2568c0}, {0x1267ce, 0x1267e2, 0x2569c0},
        {0x126a5e, 0x126a72, 0x256a78}, {0x126e6f, 0x126e83, 0x256ac8}, {0x126fb8, 0x126fcc, 0x256b18},
        {0x12b703, 0x12b717, 0x2573d0}, {0x129b8b, 0x129b9f, 0x257298}};
    for (auto [rethrow, unwind, name] : rows) {
        // Each funclet is entered on its own with a frame made up here, so the history holds the
        // calls of this one alone.
        history.clear();
        uint32_t frame = AllocData(64) + 48;
        const auto passed = EnterUntilThrow(unwind, frame, frame - 0x40);
        ASSERT_EQ(history.size(), 1u) << std::hex << unwind;
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], name) << std::hex << unwind;
        EXPECT_EQ(history[0].return_address, unwind + 0xF);
        // An object address of 0 means the current exception is thrown on, so the name funclet
        // adds its text and passes the same exception along.
        EXPECT_EQ(passed.object, 0u);
        EXPECT_EQ(passed.return_address, unwind + 0x1B);
        frame = AllocData(64) + 48;
        // The caught value lies at frame - 24 and the slot to throw from at frame - 20. The second
        // starts at 0, so the copy from one to the other is visible, and the thrown object must be
        // the address of the second.
        WriteWords(frame - 24, {0xCA7C0 + rethrow});
        WriteWords(frame - 20, {0});
        const auto thrown = EnterUntilThrow(rethrow, frame, frame - 0x40);
        EXPECT_EQ(thrown.object, frame - 20) << std::hex << rethrow;
        EXPECT_EQ(ReadWords(frame - 20, 1)[0], 0xCA7C0 + rethrow);
        EXPECT_EQ(thrown.return_address, rethrow + 0x14);
    }
}

}  // namespace
