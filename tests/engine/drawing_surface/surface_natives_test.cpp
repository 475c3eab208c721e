// The drawing surface's further natives over a script frame whose bytecode runs handler
// fakes, recording fakes of the surface's draw-tile virtual, the SceneRenderer and the
// FrameDrawers, and fakes of the frame's view set-up and projection that record the
// frame's rectangle. The gauge and the clipped tile against their steps evaluated here,
// with image constants of distinctive values.
#include <cmath>
#include <optional>
#include <random>

#include "engine/client_and_viewports/scene_fixture.h"

namespace TW_TEST_FILE_ID {

// Addresses in the guest image that the tests read, write or replace. kTable holds one handler
// address per script byte, the next four are float constants that SetUp overwrites, and kProperty
// is a global word that a parameter step may fill with the address of a script variable.
constexpr uint32_t kTable = 0x2f5b80, kZero = 0x22a038, kOne = 0x22f1d4, kEdgeK = 0x22f334, kScale = 0x246a80,
                   kProperty = 0x2c2ee8;
// Addresses of the natives under test. The names ending in Entry are addresses inside a native's
// body: a test that jumps to one must first lay out by hand the stack frame, locals and registers
// the native would have at that point.
constexpr uint32_t kGauge = 0x89d20, kGaugeEntry = 0x8a000, kRenderObject = 0x8a360, kRenderInRect = 0x8a4c0,
                   kClipped = 0x8a740, kClippedEntry = 0x8a950, kRenderView = 0x8aa70, kRenderViewEntry = 0x8ab44,
                   kAtLocation = 0x8acf0, kRenderLine = 0x8ae40, kRenderLineEntry = 0x8aef3, kLine3d = 0x8af90,
                   kProject = 0x8b0e0, kLine2d = 0x8b200, kLine2dEntry = 0x8b2e6, kLine2dRaw = 0x8b3d0;
constexpr uint32_t kSetView = 0x84660, kProjection = 0x83b70, kLogf = 0x2f910;

float F(uint32_t bits) { return BitsFloat(bits); }
uint32_t B(float f) { return FloatBits(f); }
// The models compute in double and round to float through this at the places where the result must
// be a float. Rounding elsewhere, or more often, could change the last bit, and the comparisons
// are made on bits.
float F32(double d) { return static_cast<float>(d); }

// One recorded virtual call: the slot's byte offset in the vtable, the object in ecx and the
// argument words. The last four fields are a snapshot taken during the call, so a test can see a
// value that the native changes before the call and puts back after it.
struct Op {
    uint32_t offset, self;
    std::vector<uint32_t> a;
    uint32_t mode, fov, try_state, handler;
};

// Builds a surface, viewport, actor, view, FrameDrawer and renderer in guest memory, with just the
// fields these natives use, plus a script frame to read parameters from. A test fills values,
// calls Run and then checks the logs and the guest memory. The call logs build up over several
// runs, so a test that runs more than once clears those it checks.
struct NativesTest : SceneFixture {
    void SetUp() override {
        SceneFixture::SetUp();
        // Negative zero compares equal to 0 but has other bits, so a word loaded from this
        // constant can be told from a plain 0. One is likewise slightly above 1.0, which shows
        // where a native uses the image's constant and where a literal 1.0.
        WriteFloat(kZero, -0.0f);
        WriteFloat(kOne, 1.0009765625f);
        WriteFloat(kEdgeK, 0.53125f);
        // The product is 0.00830078125, which floats hold exactly, as they do its products with a
        // colour byte: 0x80 gives 1.0625 and 0x40 gives 0.53125.
        WriteFloat(kScale, 0.0078125f * 1.0625f);
        surface = AllocData(132);
        WriteWords(surface, {Vtable(surface_ops, {{96, 20}})});
        viewport = AllocData(296);
        actor = AllocData(2528);
        WriteWords(viewport + 48, {actor});
        // The view mode word and, below it, the field of view. Both are recognisable values that
        // the render natives change for the length of a call, so the tests can tell whether they
        // were put back.
        WriteWords(actor + 2524, {0x3D0E});
        WriteFloat(actor + 1400, 77.25f);
        drawer = AllocData(16);
        WriteWords(drawer, {Vtable(drawer_ops, {{180, 1}, {148, 12}, {152, 12}, {156, 12}})});
        WriteWords(viewport + 92, {drawer});
        view = AllocData(364);
        WriteWords(view, {viewport});
        WriteWords(view + 168, {640, 480, 11, 22});
        renderer = AllocData(16);
        WriteWords(renderer, {Vtable(renderer_ops, {{104, 8}, {112, 0}, {116, 1}, {124, 4}, {128, 5}, {160, 12},
                                                    {164, 12}})});
        WriteWords(surface + 120, {viewport});
        WriteWords(surface + 124, {view});
        WriteWords(surface + 128, {renderer});
        // From here on the surface's drawing state: 44 is added to the pen after a tile, 52 and 56
        // are the origin, 60 and 64 the clip size, 68 and 72 the pen, 80 the style, 84 the line
        // height and 88 the colour bytes.
        WriteFloat(surface + 44, 2.25f);
        WriteFloat(surface + 52, 10.5f);
        WriteFloat(surface + 56, 20.25f);
        WriteFloat(surface + 60, 300.5f);
        WriteFloat(surface + 64, 200.75f);
        WriteFloat(surface + 68, 33.5f);
        WriteFloat(surface + 72, 44.75f);
        WriteFloat(surface + 76, 0.6875f);
        WriteFloat(surface + 84, 5.0f);
        WriteWords(surface + 88, {0x80402010});
        WriteGuestU8(surface + 80, 1);
        WriteWords(surface + 92, {2});

        script_object = AllocData(64);
        node = AllocData(80);
        code = AllocData(64);
        // The script's base lies 7 bytes before the code, so a code pointer at code + 5 is script
        // offset 12. GuardFunclets expects that number, which differs from the plain index 5.
        WriteWords(node + 72, {code - 7});
        frame = AllocData(16);
        WriteWords(frame, {0, node, script_object, code});
        // Byte i of the code is 0x40 + i, so each parameter position selects its own handler in
        // the table and a handler can tell from its byte which parameter it serves.
        for (uint32_t b = 0; b < 64; ++b) WriteGuestU8(code + b, uint8_t(0x40 + b));
        // Handler of byte 0x40 + i: the i-th parameter's words (none: the slot keeps its value).
        for (uint32_t b = 0x40; b < 0x80; ++b)
            WriteWords(kTable + 4 * b, {FakeAt(Stdcall(2, [this, b](GuestContext* c, const std::vector<uint32_t>& a) {
                           // A parameter step gets the script object in ecx and, as arguments, the
                           // frame and the address of the slot to fill.
                           EXPECT_EQ(c->ecx, script_object);
                           EXPECT_EQ(a[0], frame);
                           // The native must move the code pointer past the byte before it calls
                           // the handler, since a handler may go on reading from there.
                           EXPECT_EQ(ReadGuestU32(frame + 12), code + (b - 0x40) + 1);
                           // The slot is read before it is written, so seen holds the default the
                           // native put there.
                           seen.push_back(ReadGuestU32(a[1]));
                           // The fake runs with the native's ebp still in place, so ebp - 8 and
                           // ebp - 4 are the native's own frame handler and try state, and the
                           // word at esp is the address the step returns to.
                           steps.push_back({ReadGuestU32(c->ebp - 8), ReadGuestU32(c->ebp - 4), ReadGuestU32(c->esp)});
                           // at() throws if a native reads more parameters than the test supplied.
                           // An empty list writes nothing, which is how a test leaves a parameter
                           // out.
                           const auto& v = values.at(b - 0x40);
                           for (size_t i = 0; i < v.size(); ++i) WriteGuestU32(a[1] + 4 * uint32_t(i), v[i]);
                           // With the default ~0u no parameter matches. Otherwise this step acts
                           // like a script variable and publishes its address in kProperty, where
                           // the native looks for a place to store an out value.
                           if (b - 0x40 == variable_parameter) WriteGuestU32(kProperty, variable);
                           return 0u;
                       }))});
        Fake(kLogf, Recorder(2, &logged));
        // Both arguments are addresses of three-word vectors. The words are copied during the call
        // because the vectors may lie on the native's stack and be gone afterwards.
        Fake(kSetView, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 std::vector<uint32_t> w{c->ecx};
                 for (uint32_t at : a)
                     for (uint32_t i = 0; i < 3; ++i) w.push_back(ReadGuestU32(at + 4 * i));
                 set_views.push_back(w);
                 return 0u;
             }));
        // Takes the rectangle from the view at the moment of the call. A native that stored the
        // rectangle after asking for the projection would be recorded with the old one.
        Fake(kProjection, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 projections.push_back({c->ecx, ReadGuestU32(c->ecx + 168), ReadGuestU32(c->ecx + 172),
                                        ReadGuestU32(c->ecx + 176), ReadGuestU32(c->ecx + 180)});
                 return 0u;
             }));
    }
    // A vtable whose listed slots (byte offset, argument words) record each call.
    uint32_t Vtable(std::vector<Op>& log, std::vector<std::pair<uint32_t, int>> slots) {
        const uint32_t table = AllocData(4 * 64);
        for (auto [offset, words] : slots)
            WriteWords(table + offset, {FakeAt(Stdcall(words, [this, &log, offset = offset](GuestContext* c,
                                                                                const std::vector<uint32_t>& a) {
                           // The record is made before answer runs, so a call whose answer throws
                           // is logged too. The log is held by reference, so the vector passed to
                           // Vtable must outlive the calls made through the table.
                           log.push_back({offset, c->ecx, a, ReadGuestU32(actor + 2524), ReadGuestU32(actor + 1400),
                                          ReadGuestU32(c->ebp - 4), ReadGuestU32(c->ebp - 8)});
                           if (answer) return answer(offset, a);
                           return 0u;
                       }))});
        return table;
    }
    // Starts the native again at the first script byte, with fresh seen and steps. The result slot
    // gets a marker, so a native that returns nothing to the script can be recognised by the
    // marker still being there.
    void Run(uint32_t native) {
        WriteGuestU32(frame + 12, code);
        seen.clear();
        steps.clear();
        result = AllocData(4);
        WriteGuestU32(result, 0xAAAA5555);
        CallThiscall(native, surface, {frame, result});
    }
    // Stale words in the frame area, so a slot left uncleared shows.
    void StaleStack() {
        for (uint32_t at = kStackTop - 0x400; at < kStackTop - 8; at += 4) WriteGuestU32(at, 0x5EA15EA1);
    }
    // Unpacks the colour word into the four floats a draw call takes: bits 16 to 23 first, then 8
    // to 15, 0 to 7 and last the top byte. For 0x80402010 the bytes come out as 0x40, 0x20, 0x10,
    // 0x80, that is 0.53125, 0.265625, 0.1328125 and 1.0625.
    std::vector<uint32_t> Colour(uint32_t bytes) {
        const double k = F(ReadGuestU32(kScale));
        return {B(F32(((bytes >> 16) & 0xFF) * k)), B(F32(((bytes >> 8) & 0xFF) * k)), B(F32((bytes & 0xFF) * k)),
                B(F32((bytes >> 24) * k))};
    }

    std::vector<Op> surface_ops, drawer_ops, renderer_ops;
    std::function<uint32_t(uint32_t, const std::vector<uint32_t>&)> answer;
    std::vector<std::vector<uint32_t>> values, set_views, projections;
    std::vector<uint32_t> seen;
    struct Step {
        uint32_t handler, try_state, return_address;   // the native's frame handler and try state
    };
    std::vector<Step> steps;
    std::vector<RecordedCall> logged;
    uint32_t variable_parameter = ~0u, variable = 0;
    uint32_t surface = 0, viewport = 0, actor = 0, drawer = 0, view = 0, renderer = 0, result = 0;
    uint32_t script_object = 0, node = 0, code = 0, frame = 0;
};

// ---- parameters and guards ----

// Every parameter left empty: each 4-byte slot holds its default, the code pointer passes
// every parameter and the end token. Each step runs inside the native's own guard frame
// (its frame handler, try state 0) and returns inside the native.
TEST_F(NativesTest, EmptyParametersKeepTheirDefaults) {
    // One native with the number of parameters it reads and the value each slot must hold when its
    // step begins. A default that isn't 0 is what a script gets by leaving the parameter out, such
    // as edge 6 and steps 3 for the gauge.
    struct Row {
        uint32_t native;
        size_t parameters;
        std::vector<std::optional<uint32_t>> defaults;   // nullopt: a vector, left as it was
        uint32_t handler, funclet;                       // its frame handler and rethrow funclet
    } rows[] = {
        {kGauge, 11, {0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 3}, 0x19f2f0, 0x8a32c},
        {kRenderObject, 3, {0, 0, 0}, 0x19f300, 0x8a456},
        {kRenderInRect, 7, {0, 0, 0, 0, 0, 0, 0}, 0x19f310, 0x8a6e1},
        {kClipped, 7, {0, 0, 0, 0, 0, 0, 0}, 0x19f320, 0x8aa0b},
        {kRenderView, 9, {0, 0, 0, 0, 0, std::nullopt, std::nullopt, 90, 1}, 0x19f330, 0x8ac8c},
        {kAtLocation, 3, {std::nullopt, 0, 0}, 0x19f340, 0x8addb},
        {kRenderLine, 3, {std::nullopt, std::nullopt, 0}, 0x19f350, 0x8af2e},
        {kLine3d, 3, {std::nullopt, std::nullopt, 0}, 0x19f360, 0x8b07e},
        {kProject, 2, {std::nullopt, 0}, 0x19f370, 0x8b1a1},
        {kLine2d, 5, {0, 0, 0, 0, 0}, 0x19f380, 0x8b366},
        {kLine2dRaw, 5, {0, 0, 0, 0, 0}, 0x19f390, 0x8b536},
    };
    // Slot 104 has to return a new view, because kRenderView stops the program when it gets 0. The
    // other slots can return 0 here.
    answer = [this](uint32_t offset, const std::vector<uint32_t>&) { return offset == 104 ? AllocData(364) : 0u; };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.native);
        values.assign(r.parameters, {});
        Run(r.native);
        // One byte for each parameter and one for the end token: the gauge reads 11 parameters and
        // ends at code + 12.
        EXPECT_EQ(ReadGuestU32(frame + 12), code + r.parameters + 1);
        ASSERT_EQ(seen.size(), r.parameters);
        for (size_t i = 0; i < r.parameters; ++i) {
            if (r.defaults[i]) {
                EXPECT_EQ(seen[i], *r.defaults[i]) << i;
            } else {  // still the fill the call form left on the stack
                // The bits in 0x003F3F3E may differ from slot to slot, so they are masked out and
                // the rest is compared with the fill. A vector that the native had cleared would
                // read 0 and fail.
                EXPECT_EQ(seen[i] & ~0x003F3F3Eu, 0x7D808081u) << i << " " << std::hex << seen[i];
            }
            EXPECT_EQ(steps[i].handler, r.handler) << i;
            EXPECT_EQ(steps[i].try_state, 0u) << i;
            // The return address must lie after the native's start and before its rethrow funclet,
            // which shows that the step was called from the native's own body and not from a
            // shared helper.
            EXPECT_GT(steps[i].return_address, r.native) << i;
            EXPECT_LT(steps[i].return_address, r.funclet) << i;
        }
    }
}

// A thrown text passes each guard unchanged; anything else adds the name (the gauge) or
// the name and the script location (the others).
TEST_F(NativesTest, GuardFunclets) {
    // The name lookup answers with the object's address plus 0x100, so the history arguments below
    // show which object was asked for its name.
    Fake(0x36be0, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx + 0x100; }));
    Fake(kHistoryAppend, Recorder(4, &history));
    WriteGuestU32(frame + 12, code + 5);
    // rethrow and unwind are the two funclets of one guard, and name is the address of the text it
    // adds. The two slots are offsets from ebp: where the caught text is stored, and where it is
    // copied to be thrown again.
    struct Guard {
        uint32_t rethrow, unwind, name;
        int32_t catch_slot, throw_slot;
        size_t lines;
    } guards[] = {{0x8a32c, 0x8a340, 0x246cd8, -104, -100, 1}, {0x8a456, 0x8a46a, 0x246d1c, -36, -32, 2},
                  {0x8a6e1, 0x8a6f5, 0x246d4c, -68, -64, 2},   {0x8aa0b, 0x8aa1f, 0x246d88, -56, -48, 2},
                  {0x8ac8c, 0x8aca0, 0x246e0c, -56, -52, 2},   {0x8addb, 0x8adef, 0x246e70, -36, -28, 2},
                  {0x8af2e, 0x8af42, 0x246ea4, -32, -24, 2},   {0x8b07e, 0x8b092, 0x246ed0, -32, -24, 2},
                  {0x8b1a1, 0x8b1b5, 0x246f00, -40, -36, 2},   {0x8b366, 0x8b37a, 0x246f2c, -48, -40, 2},
                  {0x8b536, 0x8b54a, 0x246f68, -48, -40, 2}};
    for (const Guard& g : guards) {
        SCOPED_TRACE(testing::Message() << std::hex << g.unwind);
        // A funclet runs on the frame of the native it belongs to, so an ebp inside the stack is
        // enough. It finds the script frame at ebp + 8, the native's first argument.
        const uint32_t ebp = kStackTop - 0x200;
        WriteGuestU32(ebp + 8, frame);
        // The value differs for each guard, and the throw slot starts at 0, so finding the value
        // there afterwards proves that this funclet copied it from the catch slot.
        WriteGuestU32(ebp + uint32_t(g.catch_slot), 0x7E470000 + g.rethrow);
        WriteGuestU32(ebp + uint32_t(g.throw_slot), 0);
        GuestThrowReachedHost t = EnterUntilThrow(g.rethrow, ebp, ebp - 0x100);
        EXPECT_EQ(t.object, ebp + uint32_t(g.throw_slot));
        EXPECT_EQ(ReadGuestU32(ebp + uint32_t(g.throw_slot)), 0x7E470000 + g.rethrow);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        history.clear();
        t = EnterUntilThrow(g.unwind, ebp, ebp - 0x100);
        // The second funclet throws no object of its own. Its work is the history lines checked
        // below.
        EXPECT_EQ(t.object, 0u);
        ASSERT_EQ(history.size(), g.lines);
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], g.name);
        // The location line names the script object and the node, each through the lookup above,
        // and the script offset 12: code + 5 less the base at code - 7.
        if (g.lines == 2)
            EXPECT_EQ(history[1].args, (std::vector<uint32_t>{0x22f488, script_object + 0x100, node + 0x100, 12}));
    }
}

// ---- the gauge ----

struct Gauge {
    // The fields stand in the order of the native's parameters after the two textures: box size,
    // source origin, source size, level, edge, steps.
    float w, h, u, v, sw, sh, level;
    int32_t edge, steps;
};

struct GaugeTest : NativesTest {
    // Two texture words that differ, so the first word of a draw tells the background from the
    // fill.
    static constexpr uint32_t kBackground = 0xB0C6, kFill = 0xF111;
    // Builds the 20 words of one draw-tile call: texture, eight box and source floats, the image's
    // zero, the surface's word at 76, four colour floats, four more zeros and the flags. The tests
    // index by this layout: word 4 is the height, 11 to 14 the colour and 19 the flags.
    std::vector<uint32_t> Tile(uint32_t texture, std::vector<float> box, const std::vector<uint32_t>& colour,
                               uint32_t flags) {
        std::vector<uint32_t> w{texture};
        for (float f : box) w.push_back(B(f));
        w.push_back(ReadGuestU32(kZero));
        w.push_back(ReadGuestU32(surface + 76));
        w.insert(w.end(), colour.begin(), colour.end());
        for (int i = 0; i < 4; ++i) w.push_back(ReadGuestU32(kZero));
        w.push_back(flags);
        return w;
    }
    // The gauge's steps, evaluated here.
    std::vector<std::vector<uint32_t>> Model(Gauge g) {
        // Takes the gauge by value because the clamps below change it. The constants are read from
        // guest memory each time, so a test that writes another zero gets a model to match.
        const float one = F(ReadGuestU32(kOne)), zero = F(ReadGuestU32(kZero)), k = F(ReadGuestU32(kEdgeK));
        if (g.w < one || g.h < one || g.sw < one || g.sh < one) return {};
        // Clamping comes before the steps are used as a divisor, so 0 or a negative count becomes
        // 1 and 1000 becomes 255.
        g.steps = std::clamp(g.steps, 1, 255);
        if (g.edge < 0)
            g.edge = 0;
        else if (g.edge >= int32_t(std::trunc(g.h)))
            g.edge = int32_t(std::trunc(g.h));
        // The level is clamped to the image's zero and one, not to 0.0 and 1.0. A level of exactly
        // 1.0 therefore still counts as partly filled here, because one is 1.0009765625.
        g.level = g.level < zero ? zero : g.level < one ? g.level : one;
        const float ox = F(ReadGuestU32(surface + 52)), oy = F(ReadGuestU32(surface + 56));
        const float px = F(ReadGuestU32(surface + 68)), py = F(ReadGuestU32(surface + 72));
        // X and Y are origin plus pen, 44 and 65 with the fixture's values. r is the number of
        // source rows for each row of the box, used to turn edge heights into texture heights.
        const float X = F32(double(ox) + px), Y = F32(double(oy) + py), r = F32(double(g.sh) / g.h);
        // Integer halving, so an odd edge loses a half: 5 gives 2. The bands begin this far above
        // the level line and the solid fill begins this far below it.
        const int32_t h = g.edge / 2;
        const uint32_t colour_bytes = ReadGuestU32(surface + 88);
        const auto colour = Colour(colour_bytes);
        const uint32_t flags = 0x900;   // style 1 with the flags word's bit
        const std::vector<float> box{X, Y, g.w, g.h, g.u, g.v, g.sw, g.sh};
        // At or below the lower bound the background is drawn alone, and at the upper bound the
        // fill alone. In between, the whole background comes first and the fill is drawn over it,
        // so the order of the draws matters.
        if (!(g.level > zero)) return {Tile(kBackground, box, colour, flags)};
        if (!(g.level < one)) return {Tile(kFill, box, colour, flags)};
        std::vector<std::vector<uint32_t>> out{Tile(kBackground, box, colour, flags)};
        // For the gauge 40 by 20 at level 0.5 with edge 6, the fill starts 0.5009765625 * 20 + 3 =
        // 13.01953125 below Y and is 10 - 6 * 0.53125 = 6.8125 high. The additions keep a fixed
        // order, since in floating point another order can round differently.
        const double L = g.level, e = g.edge;
        out.push_back(Tile(kFill,
                           {X, F32(((one - L) * g.h + h) + oy + py), g.w, F32(L * g.h - e * k), g.u,
                            F32(((one - L) * g.sh + e * r * k) + g.v), g.sw, F32(L * g.sh - e * r * k)},
                           colour, flags));
        if (g.edge > 0) {
            // Dividing by one more than the number of steps keeps the last band short of the full
            // colour. With 3 steps the divisor is 4, and 0xFF gives 0x3F, 0x80 gives 0x20. The top
            // byte is 255 / n whatever the colour's own top byte holds.
            const uint32_t n = uint32_t(g.steps) + 1;
            uint32_t step = 0;
            for (uint32_t i = 0; i < 3; ++i) step |= (((colour_bytes >> (8 * i)) & 0xFF) / n) << (8 * i);
            step |= (255 / n) << 24;
            uint32_t band = step;
            // Edge 6 in 3 steps gives bands 2.0 high. They start 3 above the level line and so end
            // 3 below it, where the solid fill begins.
            const float bh = F32(e / g.steps), bv = F32(double(bh) * r);
            float y = F32((((one - L) * g.h + oy) + py) - h), t = F32(((one - L) * g.sh + g.v) - e * r * k);
            for (int32_t i = 0; i < g.steps; ++i) {
                out.push_back(Tile(kFill, {X, y, g.w, bh, g.u, t, g.sw, bv}, Colour(band), 0x104));
                // The position is summed in float and rounded after each band. Computing it as
                // start plus i times the height could differ in the last bit.
                y = F32(double(bh) + y);
                t = F32(double(bv) + t);
                uint32_t next = 0;
                // The four bytes are added separately, so nothing carries from one channel into
                // the next. No byte wraps either: steps + 1 times the rounded-down quotient is at
                // most 255.
                for (uint32_t b = 0; b < 4; ++b)
                    next |= ((((band >> (8 * b)) & 0xFF) + ((step >> (8 * b)) & 0xFF)) & 0xFF) << (8 * b);
                band = next;
            }
        }
        return out;
    }
    // Runs the native and returns the argument words of its draws in order. The log is cleared
    // first so draws of an earlier gauge don't count.
    std::vector<std::vector<uint32_t>> Draw(const Gauge& g) {
        values = {{kBackground}, {kFill}, {B(g.w)}, {B(g.h)}, {B(g.u)}, {B(g.v)}, {B(g.sw)}, {B(g.sh)},
                  {B(g.level)},  {uint32_t(g.edge)}, {uint32_t(g.steps)}};
        surface_ops.clear();
        Run(kGauge);
        std::vector<std::vector<uint32_t>> drawn;
        for (const auto& op : surface_ops) {
            EXPECT_EQ(op.offset, 96u);
            EXPECT_EQ(op.self, surface);
            drawn.push_back(op.a);
        }
        return drawn;
    }
};

TEST_F(GaugeTest, RandomGaugesMatchTheStepsBitForBit) {
    std::mt19937 rng(154);
    // The ranges reach past each limit: sizes below one, levels below zero and above one, negative
    // edges and edges taller than the box, and step counts below 1. Seeding the generator with a
    // constant makes a failing index repeatable.
    std::uniform_real_distribution<float> size(0.5f, 90.0f), source(-20.0f, 60.0f), level(-0.25f, 1.25f);
    std::uniform_int_distribution<int32_t> edge(-4, 100), steps(-2, 12);
    for (int i = 0; i < 1500; ++i) {
        // A braced list evaluates its items from left to right, so the random numbers go to the
        // same fields on each compiler.
        const Gauge g{size(rng), size(rng), source(rng), source(rng), size(rng), size(rng), level(rng), edge(rng),
                      steps(rng)};
        WriteGuestU32(surface + 88, rng());
        const std::vector<std::vector<uint32_t>> drawn = Draw(g);
        ASSERT_EQ(drawn, Model(g)) << i;
    }
}

TEST_F(GaugeTest, DescribedCases) {
    // The number of draws follows from the clamps: edge 0 leaves background and fill, 2 draws;
    // steps 0 count as 1 and give 3; steps 1000 count as 255 and give 257; a box or source size
    // below one gives none.
    struct Row {
        Gauge g;
        size_t draws;
        uint32_t first_texture;
    } rows[] = {   // the image's one is 1.0009765625 here
        {{40, 20, 1, 2, 30, 16, 0.0f, 6, 3}, 1, kBackground},   {{40, 20, 1, 2, 30, 16, 1.0009765625f, 6, 3}, 1, kFill},
        {{40, 20, 1, 2, 30, 16, 7.5f, 6, 3}, 1, kFill},         {{40, 20, 1, 2, 30, 16, 0.5f, 0, 3}, 2, kBackground},
        {{40, 20, 1, 2, 30, 16, 0.5f, 6, 0}, 3, kBackground},   {{40, 20, 1, 2, 30, 16, 0.5f, 6, 1000}, 257, kBackground},
        {{0.5f, 20, 1, 2, 30, 16, 0.5f, 6, 3}, 0, 0},            {{40, 20, 1, 2, 30, 0.75f, 0.5f, 6, 3}, 0, 0},
    };
    for (const auto& r : rows) {
        const auto drawn = Draw(r.g);
        EXPECT_EQ(drawn, Model(r.g));
        ASSERT_EQ(drawn.size(), r.draws);
        if (r.draws) EXPECT_EQ(drawn[0][0], r.first_texture);
    }
    // Level 0.5, edge 6, steps 3, colour (255, 128, 0): three bands 2.0 high, flags 0x104.
    WriteGuestU32(surface + 88, 0x990080FF);
    const auto drawn = Draw({40, 20, 1, 2, 30, 16, 0.5f, 6, 3});
    ASSERT_EQ(drawn.size(), 5u);
    // The step is 0x3F00203F and each band adds it once more, byte by byte: 0x3F, 0x7E, 0xBD in
    // the lowest byte and 0x20, 0x40, 0x60 in the next.
    const uint32_t bands[] = {0x3F00203F, 0x7E00407E, 0xBD0060BD};
    for (uint32_t i = 0; i < 3; ++i) {
        const auto& w = drawn[2 + i];
        EXPECT_EQ(w[4], B(2.0f));
        EXPECT_EQ(std::vector<uint32_t>(w.begin() + 11, w.begin() + 15), Colour(bands[i])) << i;
        EXPECT_EQ(w[19], 0x104u);
    }
    // An edge taller than the box is cut to its truncated height: 20 pixels in 4 bands of 5.
    const auto tall = Draw({40, 20.75f, 1, 2, 30, 16, 0.5f, 500, 4});
    ASSERT_EQ(tall.size(), 6u);
    EXPECT_EQ(tall[2][4], B(5.0f));
}

TEST_F(GaugeTest, TheLowerBoundIsTheImagesZero) {
    // Another zero in the image: a level clamped up to it, or at it, draws the background
    // alone; one above it draws the fill and its bands.
    WriteFloat(kZero, 0.1875f);
    // Below, at and above the new zero of 0.1875. For 0.25 the count is background, fill and three
    // bands, 5 draws.
    for (const float level : {0.125f, 0.1875f, 0.25f}) {
        const Gauge g{40, 20, 1, 2, 30, 16, level, 6, 3};
        const auto drawn = Draw(g);
        EXPECT_EQ(drawn, Model(g)) << level;
        ASSERT_EQ(drawn.size(), level > F(ReadGuestU32(kZero)) ? 5u : 1u) << level;
        EXPECT_EQ(drawn[0][0], kBackground);
    }
}

// The entry in the branch of a level above 0: from the working values in the frame.
TEST_F(GaugeTest, EntryAtTheLevelTest) {
    // Builds by hand what the native's prologue would have made: the saved ebp, the link to the
    // previous exception frame at ebp - 0xc, 0x98 bytes of locals and the three saved registers.
    // The epilogue restores from these places, so a wrong offset would break the return.
    PrepareCall({frame, AllocData(4)});
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, kSentinelEbp);
    const uint32_t ebp = ctx.esp;
    WriteGuestU32(ebp - 0xc, ReadGuestU32(kpcr));
    const uint32_t esp = ebp - 0x98 - 12;
    WriteWords(esp, {kSentinelEdi, kSentinelEsi, kSentinelEbx});
    const uint32_t params[] = {kBackground, kFill, B(40), B(20), B(1), B(2), B(30), B(16), B(1.5f), 4, 3};
    for (uint32_t i = 0; i < 11; ++i) WriteGuestU32(ebp - 0x40 + 4 * i, params[i]);
    // Flags and position are values the native would not compute from this surface, so finding
    // them in the draw shows that the code after the entry takes them from the frame.
    WriteWords(ebp - 0x54, {0xF1A6});                          // the draw flags
    WriteFloat(ebp - 0x44, 123.5f), WriteFloat(ebp - 0x48, -9.25f);   // X, Y
    ctx.ebp = ebp;
    ctx.esp = esp;
    ctx.esi = surface;
    ctx.edi = frame;
    // These registers hold rubbish to show that the code from this entry on doesn't depend on
    // them. esi and edi do matter and carry the surface and the script frame.
    ctx.ebx = ctx.eax = ctx.ecx = ctx.edx = 0x0BADBAD0;
    LookupGuestFunction(kGaugeEntry)(&ctx);
    // The stack is back at its top when the native has removed its locals, the return address and
    // its two arguments.
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    ASSERT_EQ(surface_ops.size(), 1u);   // a level not below 1.0: the fill alone
    const auto& w = surface_ops[0].a;
    EXPECT_EQ(w[0], kFill);
    EXPECT_EQ(w[1], B(123.5f));
    EXPECT_EQ(w[2], B(-9.25f));
    EXPECT_EQ(w[19], 0xF1A6u);
    for (uint32_t i = 15; i < 19; ++i) EXPECT_EQ(w[i], ReadGuestU32(kZero));
}

// ---- the clipped tile ----

struct ClippedTest : NativesTest {
    struct Tile {
        float w, h, u, v, sw, sh;
    };
    // Runs the clipped tile from a known pen, style and line height and returns the words of its
    // single draw, or an empty list when nothing was drawn. The native moves the pen and may raise
    // the line height, so both are set again for each run.
    std::vector<uint32_t> Draw(float pen_x, float pen_y, Tile t, uint8_t style = 1, uint32_t texture = 0x7E47) {
        WriteFloat(surface + 68, pen_x);
        WriteFloat(surface + 72, pen_y);
        WriteFloat(surface + 84, 5.0f);
        WriteGuestU8(surface + 80, style);
        values = {{texture}, {B(t.w)}, {B(t.h)}, {B(t.u)}, {B(t.v)}, {B(t.sw)}, {B(t.sh)}};
        surface_ops.clear();
        Run(kClipped);
        if (surface_ops.empty()) return {};
        EXPECT_EQ(surface_ops.size(), 1u);
        return surface_ops[0].a;
    }
    // The cuts evaluated here: (x, y, w, h, u, v, sw, sh), the pen x and the line height after.
    struct Cut {
        float x, y, w, h, u, v, sw, sh, pen_x, pen_y, line;
    };
    // Cuts the left and top first and the right and bottom after, because the room on the right
    // depends on the pen already moved to 0. Source size is cut in proportion to the box, so the
    // texture isn't squeezed. A tile wholly outside isn't dropped and can end up with a negative
    // size.
    Cut Model(float px, float py, Tile t) {
        const float zero = F(ReadGuestU32(kZero)), one = F(ReadGuestU32(kOne));
        // d is negative here: pen -10, width 40 and source width 80 give -20. Subtracting it moves
        // u to the right, adding it shortens the source.
        if (px < zero) {
            const float d = F32(double(px) / t.w * t.sw);
            t.u = F32(double(t.u) - d), t.sw = F32(double(t.sw) + d), t.w = F32(double(px) + t.w), px = 0;
        }
        if (py < zero) {
            const float d = F32(double(py) / t.h * t.sh);
            t.v = F32(double(t.v) - d), t.sh = F32(double(t.sh) + d), t.h = F32(double(py) + t.h), py = 0;
        }
        const float rx = F32(double(F(ReadGuestU32(surface + 60))) - px);
        // The source is scaled before the width is replaced, because the formula needs the uncut
        // width. With 10 of 40 left and the image's one, the factor is -0.75 + 1.0009765625, so a
        // source of 40 becomes 10.0390625 and not 10.
        if (t.w > rx) t.sw = F32(t.sw * ((double(rx) - t.w) / t.w + one)), t.w = rx;
        const float ry = F32(double(F(ReadGuestU32(surface + 64))) - py);
        if (t.h > ry) t.sh = F32(t.sh * ((double(ry) - t.h) / t.h + one)), t.h = ry;
        // The origin shifts the drawn position but not the pen. The pen moves on by the cut width
        // plus the surface's value at 44, and the line height grows to the cut height if that is
        // larger than the 5.0 Draw sets.
        return {F32(double(F(ReadGuestU32(surface + 52))) + px), F32(double(F(ReadGuestU32(surface + 56))) + py),
                t.w, t.h, t.u, t.v, t.sw, t.sh,
                F32(double(F(ReadGuestU32(surface + 44))) + px + t.w), py, std::max(5.0f, t.h)};
    }
    void Check(float px, float py, Tile t) {
        const Cut c = Model(px, py, t);
        const auto w = Draw(px, py, t);
        ASSERT_EQ(w.size(), 20u);
        const std::vector<uint32_t> box{B(c.x), B(c.y), B(c.w), B(c.h), B(c.u), B(c.v), B(c.sw), B(c.sh)};
        EXPECT_EQ(std::vector<uint32_t>(w.begin() + 1, w.begin() + 9), box);
        EXPECT_EQ(ReadGuestU32(surface + 68), B(c.pen_x));
        EXPECT_EQ(ReadGuestU32(surface + 72), B(c.pen_y));   // 0 after a top cut, else kept
        EXPECT_EQ(ReadGuestU32(surface + 84), B(c.line));
    }
};

TEST_F(ClippedTest, DescribedCuts) {
    // Pen x -10, width 40, source 80: width 30, source 60, u moved right by 20.
    auto w = Draw(-10, 0, {40, 8, 4, 0, 80, 8});
    ASSERT_EQ(w.size(), 20u);
    EXPECT_EQ(w[1], B(10.5f));   // the origin
    EXPECT_EQ(w[3], B(30.0f));
    EXPECT_EQ(w[7], B(60.0f));
    EXPECT_EQ(w[5], B(24.0f));
    // 0 after the left cut, plus the cut width 30, plus 2.25.
    EXPECT_EQ(ReadGuestU32(surface + 68), B(32.25f));
    const std::vector<uint32_t> colour = Colour(0x80402010);
    EXPECT_EQ(std::vector<uint32_t>(w.begin() + 9, w.end()),
              (std::vector<uint32_t>{B(-0.0f), B(0.6875f), colour[0], colour[1], colour[2], colour[3], B(-0.0f),
                                     B(-0.0f), B(-0.0f), B(-0.0f), 0x900}));
    // Clip 100 at pen x 90: width 10, source 10 (the image's one is not exactly 1.0).
    WriteFloat(surface + 60, 100.0f);
    Check(90, 0, {40, 8, 0, 0, 40, 8});
    // The pen beyond the clip: a negative width is drawn and the pen moves left.
    Check(130, 0, {40, 8, 0, 0, 40, 8});
    EXPECT_LT(F(ReadGuestU32(surface + 68)), 130.0f);
    // Style 0: no draw, the cuts, advance and line height all the same.
    WriteFloat(surface + 64, 20.0f);
    // The left cut leaves width 12 and the clip at 20 leaves height 8, so the pen goes to 14.25
    // and the line height to 8.
    const Cut c = Model(-4, 12, {16, 30, 1, 2, 32, 60});
    EXPECT_TRUE(Draw(-4, 12, {16, 30, 1, 2, 32, 60}, 0).empty());
    EXPECT_EQ(ReadGuestU32(surface + 68), B(c.pen_x));
    EXPECT_EQ(ReadGuestU32(surface + 84), B(c.line));
    // No texture: one warning, the pen kept; width 0: nothing at all.
    EXPECT_TRUE(Draw(-4, 12, {16, 30, 1, 2, 32, 60}, 1, 0).empty());
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].args, (std::vector<uint32_t>{frame, 0x246dc8}));
    // The negative pen is still -4, so the native leaves before the cuts: a run that got as far as
    // the left cut would have set it to 0.
    EXPECT_EQ(ReadGuestU32(surface + 68), B(-4.0f));
    EXPECT_TRUE(Draw(7, 12, {0, 30, 1, 2, 32, 60}).empty());
    EXPECT_EQ(ReadGuestU32(surface + 68), B(7.0f));
}

TEST_F(ClippedTest, RandomTilesMatchTheStepsBitForBit) {
    std::mt19937 rng(1540);
    // Pens run from below 0 to beyond the clip of 300.5 by 200.75, so the four cuts occur alone
    // and together. Sizes start at 0.25, which keeps out the zero width that draws nothing.
    std::uniform_real_distribution<float> pen(-60.0f, 330.0f), size(0.25f, 120.0f), src(-30.0f, 90.0f);
    for (int i = 0; i < 1500; ++i) {
        SCOPED_TRACE(i);
        const float x = pen(rng), y = pen(rng);  // before the rectangle: the arguments have no order
        Check(x, y, {size(rng), size(rng), src(rng), src(rng), size(rng), size(rng)});
        // A failed ASSERT inside Check leaves only Check, so the loop has to ask for it in order
        // to stop at the first bad tile.
        if (HasFatalFailure()) return;
    }
}

// The entry at the choice of the flags: the cut values from the frame.
TEST_F(ClippedTest, EntryDrawsTheFrameValues) {
    PrepareCall({frame, AllocData(4)});
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, kSentinelEbp);
    const uint32_t ebp = ctx.esp;
    WriteGuestU32(ebp - 0xc, ReadGuestU32(kpcr));
    const uint32_t esp = ebp - 0x48 - 12;
    WriteWords(esp, {kSentinelEdi, kSentinelEsi, kSentinelEbx});
    // Texture, size and source rectangle as they stand after the cuts, in the native's parameter
    // slots. From this entry on they must reach the draw unchanged.
    const uint32_t params[] = {0x7E47, B(12), B(6), B(1), B(2), B(3), B(4)};
    for (uint32_t i = 0; i < 7; ++i) WriteGuestU32(ebp - 0x2c + 4 * i, params[i]);
    WriteGuestU8(surface + 80, 5);
    ctx.ebp = ebp;
    ctx.esp = esp;
    ctx.esi = surface;
    ctx.edi = frame;
    ctx.ebx = ctx.eax = ctx.ecx = ctx.edx = 0x0BADBAD0;
    LookupGuestFunction(kClippedEntry)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    ASSERT_EQ(surface_ops.size(), 1u);
    EXPECT_EQ(std::vector<uint32_t>(surface_ops[0].a.begin() + 3, surface_ops[0].a.begin() + 9),
              (std::vector<uint32_t>{B(12), B(6), B(1), B(2), B(3), B(4)}));
    // Style 5 gives other flags than style 1, whose draws carry 0x900, so the flags are chosen
    // after the entry.
    EXPECT_EQ(surface_ops[0].a[19], 0x20100u);
    // The pen is read from the surface, 33.5, and moves on by the width in the frame: 2.25 + 33.5
    // + 12 = 47.75.
    EXPECT_EQ(ReadGuestU32(surface + 68), B(F32(2.25 + 33.5 + 12)));
}

// ---- the renders ----

TEST_F(NativesTest, RenderObjectModeWordBitAndPreRender) {
    const uint32_t object = AllocData(48);
    // The frame belongs to another viewport: the viewed actor and the pre-render's
    // FrameDrawer are still those of the surface's viewport.
    const uint32_t other = AllocData(296), other_actor = AllocData(2528), other_drawer = AllocData(16);
    std::vector<Op> other_ops;
    WriteWords(other_drawer, {Vtable(other_ops, {{180, 1}})});
    WriteWords(other + 48, {other_actor});
    WriteWords(other + 92, {other_drawer});
    WriteWords(other_actor + 2524, {0x0E7E});
    // The view now points to the other viewport while the surface keeps its own. A native that
    // went through the view to find the actor or the FrameDrawer would touch the other set, which
    // is checked to be unchanged.
    WriteWords(view, {other});
    struct Row {
        uint32_t native;
        uint32_t mode_flag, pre_render;
    } rows[] = {{kRenderObject, 0, 0}, {kRenderObject, 7, 1}, {kRenderInRect, 0, 1}, {kRenderInRect, 9, 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.native << " " << r.mode_flag);
        // Bit 1 is set beforehand, so the word must read 0xF0F0F0F0 during the render and
        // 0xF0F0F0F2 after it. The other bits show that nothing else in the word is touched.
        WriteWords(object + 40, {0xF0F0F0F2});
        renderer_ops.clear(), drawer_ops.clear(), projections.clear(), set_views.clear();
        // An object whose bit is cleared by the render sees it clear during the call.
        answer = [&](uint32_t offset, const std::vector<uint32_t>&) {
            if (offset == 124) EXPECT_EQ(ReadGuestU32(object + 40), 0xF0F0F0F0u);
            return 0u;
        };
        if (r.native == kRenderObject)
            values = {{object}, {r.mode_flag}, {r.pre_render}};
        else
            values = {{object}, {r.mode_flag}, {100}, {50}, {7}, {8}, {r.pre_render}};
        StaleStack();   // the zero view is cleared by the native
        Run(r.native);
        ASSERT_EQ(renderer_ops.size(), 1u);
        EXPECT_EQ(renderer_ops[0].offset, 124u);
        EXPECT_EQ(renderer_ops[0].a, (std::vector<uint32_t>{view, object, 0, 0}));
        // A flag that isn't 0 sets the mode to 1 and not to its own value, as the 7 and the 9
        // show. A flag of 0 renders with the actor's present mode.
        EXPECT_EQ(renderer_ops[0].mode, r.mode_flag ? 1u : 0x3D0Eu);
        EXPECT_EQ(renderer_ops[0].try_state, 0u);
        EXPECT_EQ(ReadGuestU32(actor + 2524), 0x3D0Eu);
        EXPECT_EQ(ReadGuestU32(object + 40), 0xF0F0F0F2u);
        ASSERT_EQ(drawer_ops.size(), r.pre_render ? 1u : 0u);
        if (r.pre_render) EXPECT_EQ(drawer_ops[0].a, (std::vector<uint32_t>{view}));
        EXPECT_TRUE(other_ops.empty());
        EXPECT_EQ(ReadGuestU32(other_actor + 2524), 0x0E7Eu);
        if (r.native == kRenderInRect) {
            // The rectangle during the render, then the old one recomputed; the zero view set.
            EXPECT_EQ(projections, (std::vector<std::vector<uint32_t>>{{view, 100, 50, 7, 8}, {view, 640, 480, 11, 22}}));
            EXPECT_EQ(set_views, (std::vector<std::vector<uint32_t>>{{view, 0, 0, 0, 0, 0, 0}}));
            EXPECT_EQ(ReadWords(view + 168, 4), (std::vector<uint32_t>{640, 480, 11, 22}));
        }
    }
    // A 0 object: nothing rendered or pre-rendered, nothing touched at 40, the mode word put
    // back; the in-rectangle native still sets the zero view and puts the rectangle back.
    WriteWords(40, {0x4040});
    for (uint32_t native : {kRenderObject, kRenderInRect}) {
        SCOPED_TRACE(testing::Message() << std::hex << native << " with a 0 object");
        renderer_ops.clear(), drawer_ops.clear(), projections.clear(), set_views.clear();
        if (native == kRenderObject)
            values = {{0}, {1}, {1}};
        else
            values = {{0}, {1}, {100}, {50}, {7}, {8}, {1}};
        Run(native);
        EXPECT_TRUE(renderer_ops.empty());
        EXPECT_TRUE(drawer_ops.empty());
        EXPECT_EQ(ReadGuestU32(40), 0x4040u);
        EXPECT_EQ(ReadGuestU32(actor + 2524), 0x3D0Eu);
        if (native == kRenderInRect) {
            EXPECT_EQ(projections, (std::vector<std::vector<uint32_t>>{{view, 100, 50, 7, 8}, {view, 640, 480, 11, 22}}));
            EXPECT_EQ(set_views.size(), 1u);
        }
    }
}

// An exception raised by the render leaves through the guard without the put-back steps:
// the view mode word, the object's bit, the frame's rectangle and the field of view keep
// their temporary values.
TEST_F(NativesTest, AnExceptionWhileRenderingLeavesTheTemporaryState) {
    const uint32_t object = AllocData(48), fresh = AllocData(364);
    answer = [&](uint32_t offset, const std::vector<uint32_t>&) -> uint32_t {
        // 124 is the render call of the two object natives and 116 that of the view native.
        // Throwing here ends the native between its changes and its put-back steps.
        if (offset == 124 || offset == 116) throw GuestThrowReachedHost{0x7E57, 0x26950c, 0};
        return offset == 104 ? fresh : 0u;
    };
    struct Row {
        uint32_t native;
        std::vector<std::vector<uint32_t>> parameters;
    } rows[] = {
        {kRenderObject, {{object}, {1}, {0}}},
        {kRenderInRect, {{object}, {1}, {100}, {50}, {7}, {8}, {0}}},
        {kRenderView, {{5}, {6}, {320}, {240}, {0}, {}, {}, {45}, {0}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.native);
        // Each row starts from the normal state again, because the row before left the temporary
        // values behind.
        WriteWords(object + 40, {0xF0F0F0F2});
        WriteWords(actor + 2524, {0x3D0E});
        WriteFloat(actor + 1400, 77.25f);
        WriteWords(view + 168, {640, 480, 11, 22});
        values = r.parameters;
        bool thrown = false;
        try {
            Run(r.native);
        } catch (const GuestThrowReachedHost& t) {
            thrown = t.object == 0x7E57;
        }
        ASSERT_TRUE(thrown);
        if (r.native == kRenderView) {
            EXPECT_EQ(ReadGuestU32(actor + 1400), B(45.0f));
            // This native takes the position first and the size second, 5, 6, 320, 240, but the
            // view stores the size first. The in-rectangle native takes its parameters in the
            // stored order.
            EXPECT_EQ(ReadWords(fresh + 168, 4), (std::vector<uint32_t>{320, 240, 5, 6}));
        } else {
            EXPECT_EQ(ReadGuestU32(actor + 2524), 1u);
            EXPECT_EQ(ReadGuestU32(object + 40), 0xF0F0F0F0u);
            EXPECT_EQ(ReadWords(view + 168, 4), r.native == kRenderInRect ? (std::vector<uint32_t>{100, 50, 7, 8})
                                                                          : (std::vector<uint32_t>{640, 480, 11, 22}));
        }
    }
}

TEST_F(NativesTest, RenderViewInANewFrame) {
    const uint32_t fresh = AllocData(364);
    answer = [&](uint32_t offset, const std::vector<uint32_t>&) { return offset == 104 ? fresh : 0u; };
    // The two vectors have distinct words, so a swap of their order in the call for a new view
    // would show. The empty last two leave the field of view at 90 and the pre-render flag at 1.
    values = {{5}, {6}, {320}, {240}, {0xDEAD}, {0xA1, 0xA2, 0xA3}, {0xB1, 0xB2, 0xB3}, {}, {}};
    Run(kRenderView);
    // The order is fixed: slot 104 makes the view, slot 116 renders it and slot 112 closes the
    // sequence. The field of view is on the actor during the render and 77.25 is back afterwards.
    ASSERT_EQ(renderer_ops.size(), 3u);
    EXPECT_EQ(renderer_ops[0].offset, 104u);
    const auto& n = renderer_ops[0].a;
    EXPECT_EQ(std::vector<uint32_t>(n.begin(), n.begin() + 7),
              (std::vector<uint32_t>{viewport, 0xA1, 0xA2, 0xA3, 0xB1, 0xB2, 0xB3}));
    EXPECT_EQ(renderer_ops[1].offset, 116u);
    EXPECT_EQ(renderer_ops[1].a, (std::vector<uint32_t>{fresh}));
    EXPECT_EQ(renderer_ops[1].fov, B(90.0f));
    EXPECT_EQ(renderer_ops[2].offset, 112u);
    EXPECT_EQ(projections, (std::vector<std::vector<uint32_t>>{{fresh, 320, 240, 5, 6}}));
    ASSERT_EQ(drawer_ops.size(), 1u);   // the pre-render flag's default
    EXPECT_EQ(drawer_ops[0].a, (std::vector<uint32_t>{fresh}));
    EXPECT_EQ(ReadGuestU32(actor + 1400), B(77.25f));
    EXPECT_TRUE(asserts.empty());
    // A field of view of 45 and no pre-render, in a frame the renderer makes.
    renderer_ops.clear(), drawer_ops.clear(), projections.clear();
    values = {{5}, {6}, {320}, {240}, {0}, {}, {}, {45}, {0}};
    Run(kRenderView);
    EXPECT_TRUE(drawer_ops.empty());
    EXPECT_EQ(renderer_ops.at(1).fov, B(45.0f));
    EXPECT_EQ(ReadGuestU32(actor + 1400), B(77.25f));
}

// A new frame of 0 is reported (line 1191); when the report comes back, nothing is written
// through address 0 and nothing is rendered into frame 0: the program stops.
TEST_F(NativesTest, RenderViewWithoutANewFrameStopsAfterTheReport) {
    // Guest address 0xA8 is 168, where a view at address 0 would have its rectangle. Known words
    // there make a write through that address visible.
    WriteWords(0xA8, {0xA8A8, 0xACAC, 0xB0B0, 0xB4B4});
    // The report prints its arguments and returns, which forces the native to deal with the 0
    // frame itself. The printed line is what the pattern below matches.
    Fake(0x31720, Cdecl(3, [](GuestContext*, const std::vector<uint32_t>& a) {
             fprintf(stderr, "assertion %x %x %u\n", a[0], a[1], a[2]);
             return 0u;
         }));
    values = {{5}, {6}, {320}, {240}, {0}, {}, {}, {45}, {0}};
    // The block runs in a child process and must end with a failure. If the native came back, the
    // exit with status 0 would fail the test, and the message would show how far it got.
    EXPECT_DEATH(
        {
            Run(kRenderView);
            // Only reached when the steps go on: show what they did.
            fprintf(stderr, "went on: asserts %zu, rectangle at 0xa8 %x %x, renders %zu\n", asserts.size(),
                    ReadGuestU32(0xA8), ReadGuestU32(0xB0), renderer_ops.size());
            std::exit(0);
        },
        "assertion 246e3c 246e44 1191.*0008AA70");
}

// The entry one byte inside the seventh parameter's byte read: dh = 0x10 picks the handler.
TEST_F(NativesTest, RenderViewEntryInsideTheSeventhStep) {
    PrepareCall({frame, AllocData(4)});
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, kSentinelEbp);
    const uint32_t ebp = ctx.esp;
    WriteGuestU32(ebp - 0xc, ReadGuestU32(kpcr));
    const uint32_t esp = ebp - 0x64 - 12;
    WriteWords(esp, {kSentinelEdi, kSentinelEsi, kSentinelEbx});
    // The byte read was 0x47; with dh 0x10 the handler is slot 0x1047.
    const uint32_t handler = FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
        WriteWords(a[1], {0xC1, 0xC2, 0xC3});
        return 0u;
    }));
    // The table is indexed with more than the script byte here, so the handler has to sit far
    // beyond the 0x40 to 0x7F range that SetUp fills.
    WriteWords(kTable + 4 * 0x1047, {handler});
    values.assign(9, {});
    values[7] = {30};
    // Six parameters count as read. The native then reads the seventh, eighth and ninth and the
    // end token, which takes the code pointer to code + 10.
    WriteGuestU32(frame + 12, code + 6);
    const uint32_t fresh = AllocData(364);
    answer = [&](uint32_t offset, const std::vector<uint32_t>&) { return offset == 104 ? fresh : 0u; };
    ctx.ebp = ebp;
    ctx.esp = esp;
    ctx.esi = surface;
    ctx.edi = frame;
    ctx.eax = code + 6;
    ctx.edx = 0x47;
    ctx.ebx = ctx.ecx = 0x0BADBAD0;
    LookupGuestFunction(kRenderViewEntry)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ReadGuestU32(frame + 12), code + 10);
    ASSERT_FALSE(renderer_ops.empty());
    EXPECT_EQ(std::vector<uint32_t>(renderer_ops[0].a.begin() + 4, renderer_ops[0].a.begin() + 7),
              (std::vector<uint32_t>{0xC1, 0xC2, 0xC3}));
    EXPECT_EQ(renderer_ops.at(1).fov, B(30.0f));
}

// ---- lines, location and projection ----

TEST_F(NativesTest, LinesAndLocationTakeTheFrameAndColour) {
    // The frame belongs to another viewport: its own FrameDrawer draws, not the surface's.
    const uint32_t other = AllocData(296), other_drawer = AllocData(16);
    std::vector<Op> other_ops;
    WriteWords(other_drawer, {Vtable(other_ops, {{148, 12}, {152, 12}, {156, 12}})});
    WriteWords(other + 92, {other_drawer});
    // For these lines the FrameDrawer comes from the view's viewport, the reverse of the
    // pre-render, which takes the surface's. The empty drawer_ops at the end of the line checks
    // confirms it.
    WriteWords(view, {other});
    const auto colour = Colour(0x80402010);
    // The shared shape of these calls: the view, four colour floats, then whatever the native
    // adds. The flags are the last parameter but are passed ahead of the points.
    auto with_colour = [&](std::vector<uint32_t> head, std::vector<uint32_t> tail) {
        head.insert(head.end(), colour.begin(), colour.end());
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    values = {{0x51, 0x52, 0x53}, {0xE1, 0xE2, 0xE3}, {0xF1A9}};
    Run(kLine3d);
    ASSERT_EQ(other_ops.size(), 1u);
    EXPECT_EQ(other_ops[0].offset, 148u);
    EXPECT_EQ(other_ops[0].a, with_colour({view}, {0xF1A9, 0x51, 0x52, 0x53, 0xE1, 0xE2, 0xE3}));
    Run(kRenderLine);
    ASSERT_EQ(renderer_ops.size(), 1u);
    EXPECT_EQ(renderer_ops[0].offset, 164u);
    EXPECT_EQ(renderer_ops[0].a, with_colour({view}, {0xF1A9, 0x51, 0x52, 0x53, 0xE1, 0xE2, 0xE3}));
    values = {{B(10)}, {B(20)}, {B(30)}, {B(40)}, {0xF1A2}};
    // A 2D point is passed as three words with an exact 1.0 as the third. It is not the image's
    // one, which is 1.0009765625 here.
    const uint32_t one = B(1.0f);
    for (uint32_t native : {kLine2d, kLine2dRaw}) {
        other_ops.clear();
        Run(native);
        ASSERT_EQ(other_ops.size(), 1u);
        EXPECT_EQ(other_ops[0].offset, native == kLine2d ? 152u : 156u);
        EXPECT_EQ(other_ops[0].a, with_colour({view}, {0xF1A2, B(10), B(20), one, B(30), B(40), one}));
    }
    EXPECT_TRUE(drawer_ops.empty());
    renderer_ops.clear();
    values = {{0x61, 0x62, 0x63}, {0xAA}, {0xBB}};
    Run(kAtLocation);
    ASSERT_EQ(renderer_ops.size(), 1u);
    EXPECT_EQ(renderer_ops[0].offset, 160u);
    // The third parameter goes ahead of the location and the second after it, followed by the
    // fixed words 8 and 0.
    EXPECT_EQ(renderer_ops[0].a, with_colour({view}, {0xBB, 0x61, 0x62, 0x63, 0xAA, 8, 0}));
    EXPECT_EQ(ReadGuestU32(result), 0xAAAA5555u);
}

TEST_F(NativesTest, LineEntries) {
    // Lays out the frame of a native with the given size of locals and returns its ebp, so that
    // each case can fill in the locals its entry expects.
    auto lay = [&](uint32_t locals) {
        PrepareCall({frame, AllocData(4)});
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, kSentinelEbp);
        const uint32_t ebp = ctx.esp;
        WriteGuestU32(ebp - 0xc, ReadGuestU32(kpcr));
        WriteWords(ebp - locals - 12, {kSentinelEdi, kSentinelEsi, kSentinelEbx});
        ctx.ebp = ebp;
        ctx.esp = ebp - locals - 12;
        ctx.esi = surface;
        ctx.edi = frame;
        ctx.ebx = ctx.eax = ctx.ecx = ctx.edx = 0x0BADBAD0;
        return ebp;
    };
    // 2D line: the first point in its locals, the second stored from the parameters.
    uint32_t ebp = lay(0x48);
    WriteWords(ebp - 0x24, {B(1), B(2), B(3), B(4), 0xF1A3});
    // These words are not those of the first two parameters. Finding them in the call shows that
    // the first point is taken as already built, while the second is put together from parameters
    // 3 and 4.
    WriteWords(ebp - 0x3c, {0x111, 0x222, 0x333});
    LookupGuestFunction(kLine2dEntry)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    ASSERT_EQ(drawer_ops.size(), 1u);
    const auto& a = drawer_ops[0].a;
    EXPECT_EQ(std::vector<uint32_t>(a.begin() + 5, a.end()),
              (std::vector<uint32_t>{0xF1A3, 0x111, 0x222, 0x333, B(3), B(4), B(1.0f)}));
    // Render line: at the flags' push, the end and the start's first two words on the stack.
    ebp = lay(0x38);
    WriteWords(ebp - 0x38, {0xE1, 0xE2, 0xE3, 0x51, 0x52, 0x53});
    WriteWords(ebp - 0x10, {0xF1A4});
    ctx.esp -= 12;
    WriteWords(ctx.esp, {0xE1, 0xE2, 0xE3});
    ctx.esp -= 12;
    // The third word is wrong on purpose: the code after the entry still has to store 0x53 there,
    // through ecx, before it makes the call.
    WriteWords(ctx.esp, {0x51, 0x52, 0xBAD});
    ctx.ecx = ctx.esp;
    LookupGuestFunction(kRenderLineEntry)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    ASSERT_EQ(renderer_ops.size(), 1u);
    const auto& l = renderer_ops[0].a;
    EXPECT_EQ(std::vector<uint32_t>(l.begin() + 5, l.end()),
              (std::vector<uint32_t>{0xF1A4, 0x51, 0x52, 0x53, 0xE1, 0xE2, 0xE3}));
}

TEST_F(NativesTest, ProjectionMovesThePenAndFillsTheOutParameter) {
    // The renderer gets the view, the address of the location and three addresses to write to. The
    // first two results become the pen and the third goes to the script's out parameter.
    answer = [&](uint32_t offset, const std::vector<uint32_t>& a) {
        EXPECT_EQ(offset, 128u);
        EXPECT_EQ(ReadWords(a[1], 3), (std::vector<uint32_t>{0x71, 0x72, 0x73}));
        WriteWords(a[2], {B(12.5f)});
        WriteWords(a[3], {B(-3.25f)});
        WriteWords(a[4], {B(0.875f)});
        return 0x5E5u;
    };
    const uint32_t var = AllocData(4);
    struct Row {
        bool variable;
    } rows[] = {{true}, {false}};
    for (const auto& r : rows) {
        WriteFloat(surface + 68, 1.0f), WriteFloat(surface + 72, 2.0f);
        WriteWords(var, {0x0DD});
        // A leftover address from an earlier step. The native has to clear it before it reads the
        // out parameter, or a value would be stored through it when the script passes no variable.
        WriteWords(kProperty, {0xBADADD});
        variable_parameter = r.variable ? 1 : ~0u;
        variable = var;
        values = {{0x71, 0x72, 0x73}, {}};
        Run(kProject);
        EXPECT_EQ(renderer_ops.back().a[0], view);
        EXPECT_EQ(seen[1], 0u);   // the out local cleared
        // Without a variable the result stays in the native's local and the word at var keeps
        // 0x0DD, but the pen moves in both cases.
        EXPECT_EQ(ReadGuestU32(var), r.variable ? B(0.875f) : 0x0DDu);
        EXPECT_EQ(ReadGuestU32(surface + 68), B(12.5f));
        EXPECT_EQ(ReadGuestU32(surface + 72), B(-3.25f));
        EXPECT_EQ(ReadGuestU32(result), 0x5E5u);
        if (!r.variable) EXPECT_EQ(ReadGuestU32(kProperty), 0u);   // cleared before the step
    }
}

}  // namespace TW_TEST_FILE_ID
