// The view frame tree draw, the per-frame render and the six-direction collection over a
// view tree of a parent and two children: recording fakes of the render interface, the tile
// interface, the textures, the lighting service, the companion object and the renderer's own
// slots, and of the routines they call (the passes, the actor and grid drawing, the sort, the
// casts, the colour and frame routines, the value stack, the memory cache, the clock, the
// class routines and the array growth); the memory stacks' chunk fakes. Every image constant
// has its own distinctive value. The float steps (the zone state, the item selection, the
// panning, the debug colours, the screen sprites, the ramp and the six-direction collection)
// against the models of their descriptions (view_tree_draw_model.h), with the words each
// leaves alone; the fakes of float routines (the colour's packing, the clock) follow their
// models.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "frames_trees_calls.h"
#include "memory_stack_fixture.h"
#include "runtime/instructions.h"
#include "support/separating_inputs.h"
#include "view_tree_draw_model.h"

namespace TW_TEST_FILE_ID {
using frames_trees_tests::CallsAsModelled;
using frames_trees_tests::OnlyCalls;
using frames_trees_tests::SeenCall;
namespace fm = models::frames_trees;

constexpr uint32_t kTreeDraw = 0x15fa20, kAtMainPrepare = 0x160016, kAtLightingChoice = 0x160200,
                   kRender = 0x1612a0, kCube = 0x15f520, kCubeBsp = 0x15f7e0;
constexpr uint32_t kGlobalStack = 0x2c2eec, kSecondStack = 0x44dbf0, kViewStack = 0x44dc00, kVertexStack = 0x4753ac;
constexpr uint32_t kSwitch = 0x2c512c, kAltMode = 0x4753d0, kLighting = 0x29b060, kTiming = 0x2c5180;
constexpr uint32_t kLastClock = 0x4776c8, kClockStarted = 0x4776d0, kSent = 0x475400, kFrameCounter = 0x4753f8;

inline float F(uint32_t a) { return std::bit_cast<float>(ReadGuestU32(a)); }
inline uint32_t W(float f) { return std::bit_cast<uint32_t>(f); }
inline void SetF(uint32_t a, float f) { WriteGuestU32(a, W(f)); }

// The image constants, one distinctive value each.
constexpr float kBlueHue = 0.01171875f, kHue = 0.0107421875f, kPanScale = 0.796875f, kLimit = 0.0390625f,
                kTickSeconds = 0.0009765625f, kNear = 0.9375f, kWhiteWeight = 0.0029296875f, kSizeScale = 0.0302734375f,
                kHalf = 0.4375f, kPanStep = 0.0048828125f, kNodeStep = 0.0703125f, kRampStep = 0.0546875f,
                kRampThreshold = 1.453125f, kRampHigh = 2.3125f;
constexpr double kElapsedScale = 1.0625, kCycleScale = 4294967296.0, kFlareScale = 0.5390625;
constexpr float kColourScale = 255.875f, kColourBias = 0.4990234375f;

struct Ev {
    std::string what;
    uint32_t self = 0, ret = 0;
    std::vector<uint32_t> args;
    uint32_t state = 0, pass = 0;
};

class TreeDrawTest : public MemoryStackFixtureOver<EngineFixture> {
protected:
    void SetUp() override {
        MemoryStackFixtureOver<EngineFixture>::SetUp();
        std::memset(GuestPtr(kStackTop - kStackSize), 0xCD, kStackSize);
        for (uint32_t s : {kGlobalStack, kSecondStack, kViewStack, kVertexStack}) WriteWords(s, {0, 0, 0x4000, 0});
        WriteFloat(0x25ad74, kBlueHue);
        WriteFloat(0x25ad78, kHue);
        WriteFloat(0x25ad90, kPanScale);
        WriteDouble(0x23e8b0, kElapsedScale);
        WriteFloat(0x22a038, kLimit);
        WriteFloat(0x296428, kTickSeconds);
        WriteDouble(0x22fdb8, kCycleScale);
        WriteFloat(0x22f1d4, kNear);
        WriteFloat(0x246a80, kWhiteWeight);
        WriteFloat(0x23d29c, kSizeScale);
        WriteFloat(0x22f334, kHalf);
        WriteFloat(0x23f7b8, kPanStep);
        WriteFloat(0x251b30, kNodeStep);
        WriteDouble(0x245730, kFlareScale);
        WriteFloat(0x246a64, kRampStep);
        WriteFloat(0x24eaec, kRampThreshold);
        WriteFloat(0x25defc, kRampHigh);
        WriteFloat(0x23e8a4, kColourScale);
        WriteFloat(0x297a4c, kColourBias);
        WriteWords(kSwitch, {0});
        WriteWords(kAltMode, {0});
        WriteWords(0x4753cc, {0});
        WriteWords(0x448fb8, {0});
        WriteWords(0x447f8c, {0});
        WriteWords(kTiming, {0});
        WriteWords(kSent, {0x7FFFFFFC});
        WriteWords(kClockStarted, {0});
        MakeWorld();
        InstallFakes();
    }

    // ---- recording ----
    Ev Take(GuestContext* c, const std::string& what, int argc) {
        return {what, c->ecx, ReadGuestU32(c->esp), ReadWords(c->esp + 4, static_cast<size_t>(argc)),
                ReadGuestU32(c->ebp - 4), ReadGuestU32(c->ebp - 60)};
    }
    // A fake that records itself and pops `argc` words (plus its return when `callee_pops`).
    FakeFunction Rec(const std::string& what, int argc, bool callee_pops = true) {
        return [this, what, argc, callee_pops](GuestContext* c) {
            Ev e = Take(c, what, argc);
            c->eax = 0;
            auto it = answers.find(what);
            if (it != answers.end()) c->eax = it->second(c, e);
            log.push_back(e);
            c->esp += 4 + (callee_pops ? 4 * static_cast<uint32_t>(argc) : 0);
        };
    }
    uint32_t MakeObject(const std::string& name, const std::map<uint32_t, int>& slots, uint32_t bytes = 512) {
        const uint32_t object = AllocData(bytes);
        auto it = vtables.find(name);
        if (it == vtables.end()) {
            const uint32_t vtable = AllocData(512);
            for (const auto& [slot, argc] : slots)
                WriteGuestU32(vtable + slot, FakeAt(Rec(name + "." + std::to_string(slot), argc)));
            it = vtables.emplace(name, vtable).first;
        }
        WriteWords(object, {it->second});
        return object;
    }
    // A texture object: no detail, third texture or current frame, the word +4 and the
    // colour bytes distinctive.
    uint32_t Texture(const std::string& name) {
        const uint32_t t = MakeObject(name, {{88, 5}, {92, 1}, {124, 2}});
        WriteWords(t + 4, {0x7E470004});
        WriteWords(t + 68, {0x00A3A2A1});
        WriteWords(t + 88, {0, 0});
        WriteWords(t + 156, {0});
        return t;
    }
    std::vector<Ev> Named(const std::string& prefix) const {
        std::vector<Ev> out;
        for (const Ev& e : log)
            if (e.what.rfind(prefix, 0) == 0) out.push_back(e);
        return out;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (const Ev& e : log) out.push_back(e.what);
        return out;
    }

    // ---- the world ----
    void MakeWorld() {
        renderer = MakeObject("renderer", {{104, 8}, {112, 0}, {156, 3}}, 524);
        owner = AllocData(256);
        viewer = AllocData(2800);
        zone = AllocData(1300);
        level = AllocData(256);
        model = AllocData(2048);
        world = AllocData(1700);
        render = MakeObject("render", {{128, 3}, {132, 6}, {168, 1}, {172, 3}, {176, 0}, {180, 1}});
        tiles = MakeObject("tiles", {{100, 16}});
        switches = AllocData(128);
        lighting = MakeObject("lighting", {{16, 36}, {24, 0}, {28, 0}});
        WriteWords(kLighting, {lighting});
        default_texture = Texture("texture");
        WriteWords(world + 1652, {default_texture});
        WriteWords(owner + 24, {switches});
        WriteWords(owner + 48, {viewer});
        WriteWords(owner + 84, {tiles});
        WriteWords(owner + 92, {render});
        WriteWords(owner + 172, {1});
        WriteWords(owner + 200, {0x0A200200, 0x0A200204});
        WriteWords(owner + 216, {0});
        WriteWords(renderer + 44, {AllocData(128)});
        WriteWords(ReadGuestU32(renderer + 44) + 72, {0});
        SetF(renderer + 80, 1.5f);
        WriteWords(renderer + 184, {0x0B184184});
        WriteWords(renderer + 320, {0});
        WriteWords(switches + 72, {0, 0});
        for (uint32_t o : {2520u, 2524u, 2548u}) WriteWords(viewer + o, {0});
        WriteGuestU8(viewer + 2704, 0);
        WriteWords(zone + 1196, {0x2011196});
        WriteWords(zone + 1200, {0});
        SetF(zone + 1232, 0.5f);
        SetF(zone + 1236, 0.75f);
        WriteWords(zone + 1264, {0x5E171264});
        SetF(zone + 1268, 1.25f);
        SetF(zone + 1272, 2048.0f);
        SetF(zone + 1276, 3.125f);
        SetF(world + 1496, 7.5f);
        WriteWords(world + 1616, {0});
        WriteWords(viewer + 504, {world});
        WriteWords(viewer + 508, {level});
        WriteWords(viewer + 540, {zone});
        WriteWords(viewer + 544, {0xFFFFFFFF});
        WriteWords(level + 40, {AllocData(64), 0});
        WriteWords(ReadGuestU32(level + 40), {world});
        WriteWords(level + 140, {model});
        WriteWords(model + 92, {7});
        nodes = AllocData(72 * 16);
        surfaces = AllocData(64 * 16);
        points = AllocData(12 * 8);
        vectors = AllocData(12 * 8);
        for (uint32_t i = 0; i < 24; ++i) {
            SetF(points + 4 * i, 100.0f + static_cast<float>(i));
            SetF(vectors + 4 * i, 0.25f + static_cast<float>(i));
        }
        WriteWords(model + 88, {nodes});
        WriteWords(model + 120, {vectors});
        WriteWords(model + 136, {points});
        WriteWords(model + 152, {surfaces});
        WriteWords(model + 244, {0});
        WriteWords(model + 328, {1});
        for (uint32_t z = 0; z < 4; ++z) WriteWords(model + 332 + 24 * z, {0});
        WriteWords(model + 1892, {0});
        WriteWords(model + 1936, {0});
        // Surfaces without texture, flags, offsets, lighting or projections; their frame from
        // points 1 and vectors 2, 3, 4.
        for (uint32_t i = 0; i < 16; ++i) {
            WriteWords(surfaces + 64 * i, {0, 0, 1, 4, 2, 3, 0xFFFFFFFF, 0, 0, 0, 0, 0});
            WriteWords(nodes + 72 * i + 28, {i});
        }
        SetF(render + 80, 0);
        WriteWords(render + 96, {0x9600, 0});
        WriteWords(tiles + 96, {640, 480});
        SetF(tiles + 60, 640.0f);
        SetF(tiles + 64, 480.0f);
    }
    uint32_t Frame(uint32_t depth = 0) {
        const uint32_t f = AllocData(364);
        WriteWords(f, {owner, level, 0, 0, 0, 0, 0, depth});
        // At the origin with the unit axes; no lists, 320 by 300, centre (0, 0), factor 2.
        for (uint32_t i = 0; i < 12; ++i) SetF(f + 52 + 4 * i, i >= 3 && i % 4 == 3 ? 1.0f : 0.0f);
        WriteWords(f + 152, {0, 0, 0, 0, 320, 300});
        SetF(f + 200, 0.0f);
        SetF(f + 204, 0.0f);
        SetF(f + 220, 2.0f);
        return f;
    }
    // A surface item of list `list` of frame `f` (put at the head, as the BSP pass does) on
    // surface `s` of node `n`, with one polygon block of the given depths.
    uint32_t Item(uint32_t f, uint32_t list, uint32_t s, uint32_t n, std::vector<float> depths = {0.5f}) {
        const uint32_t item = AllocData(76);
        WriteWords(item, {n, s, 0});
        WriteWords(item + 16, {0x00F1A600 + s});
        WriteWords(item + 52, {zone});
        if (!depths.empty()) {
            const uint32_t block = AllocData(16 + 4 * static_cast<uint32_t>(depths.size()));
            WriteWords(block, {0, n, 0, static_cast<uint32_t>(depths.size())});
            for (size_t i = 0; i < depths.size(); ++i) {
                const uint32_t v = AllocData(52);
                SetF(v + 8, depths[i]);
                WriteGuestU32(block + 16 + 4 * static_cast<uint32_t>(i), v);
            }
            WriteWords(item + 68, {block});
        } else {
            WriteWords(item + 68, {0});
        }
        WriteWords(item + 56, {ReadGuestU32(f + 152 + 4 * list)});
        WriteGuestU32(f + 152 + 4 * list, item);
        return item;
    }
    uint32_t Actor(uint8_t style, uint8_t kind = 0, uint32_t flags = 0) {
        const uint32_t a = AllocData(1100);
        WriteGuestU8(a + 756, kind);
        WriteGuestU8(a + 757, style);
        WriteWords(a + 916, {flags});
        // As a sprite: no flare, at the origin, texture, size factor, hue and whiteness.
        WriteWords(a + 540, {0});
        for (uint32_t o : {620u, 624u, 628u}) SetF(a + o, 0.0f);
        WriteWords(a + 768, {0x5B1E7768});
        SetF(a + 824, 4.0f);
        WriteGuestU8(a + 1003, 40);
        WriteGuestU8(a + 1004, 0);
        WriteGuestU8(a + 1012, 0);
        return a;
    }
    uint32_t Entry(uint32_t f, uint32_t actor) {
        const uint32_t e = AllocData(288);
        WriteWords(e + 232, {actor});
        SetF(e + 12, 1.0f);
        WriteWords(e + 20, {ReadGuestU32(f + 164)});
        WriteGuestU32(f + 164, e);
        return e;
    }

    void InstallFakes() {
        Fake(0x169690, [this](GuestContext* c) {
            Ev e = Take(c, "grid", 1);
            e.args.push_back(ReadGuestU32(e.args[0] + 24));
            log.push_back(e);
            c->esp += 8;
        });
        Fake(0x1655e0, Rec("actor", 3));
        Fake(0x84160, [this](GuestContext* c) {
            log.push_back(Take(c, "modetest", 0));
            c->eax = mode_test;
            c->esp += 4;
        });
        Fake(0x1586b0, Rec("sort", 2, false));
        Fake(0x111e0, Rec("empty", 1));
        // checked_member_cast as its description gives it: element 0 of the level's actors.
        Fake(0x5bb00, [](GuestContext* c) {
            c->eax = ReadGuestU32(ReadGuestU32(c->ecx + 40));
            c->esp += 4;
        });
        Fake(0x1c3f0, Rec("transform", 1));
        // float_color_to_bytes as its model gives it.
        answers["colourbytes"] = [](GuestContext* c, Ev& e) {
            std::array<float, 4> rgba;
            for (uint32_t i = 0; i < 4; ++i) {
                e.args.push_back(ReadGuestU32(e.args[0] + 4 * i));
                rgba[i] = F(e.args[0] + 4 * i);
            }
            WriteGuestU32(c->ecx, fm::FloatColorToBytes(rgba, c->fpu_control));
            return c->ecx;
        };
        Fake(0x5d5b0, Rec("colourbytes", 1));
        Fake(0x109c30, Rec("switchconvert", 4, false));
        Fake(0x84920, Rec("push", 2));
        Fake(0x849f0, Rec("pop", 1));
        answers["clip"] = [this](GuestContext*, Ev& e) {
            if (clip_count != 0) {
                WriteGuestU32(e.args[5], 0x0C11F000 + ReadGuestU32(e.args[4] + 4));
                WriteGuestU32(e.args[6], clip_count);
            }
            return 0u;
        };
        Fake(0x15e7c0, Rec("clip", 7));
        Fake(0x62c90, Rec("cacheget", 4));
        Fake(0x14680, Rec("cachecreate", 6));
        Fake(0x4b100, [this](GuestContext* c) {
            log.push_back(Take(c, "tick", 0));
            guest::FpuPush(c, clock_values.at(clock_reads++));
            c->esp += 4;
        });
        Fake(0x38c50, Rec("valid", 0));
        answers["valid"] = [](GuestContext*, Ev&) { return 1u; };
        Fake(0x72000, Rec("register1484", 1, false));
        Fake(0x7ba80, Rec("link1484", 0));
        Fake(0x15e450, Rec("treepass", 1));
        Fake(0x15c890, Rec("bsppass", 1));
        Fake(0x1421e0, Rec("drawlevel", 1));
        Fake(0x158a50, Rec("event", 1));
        Fake(0x30330, [this](GuestContext* c) {
            const uint32_t array = c->ecx;
            uint32_t data = 0;
            if (!planned_reallocs.empty()) {
                data = planned_reallocs.front();
                planned_reallocs.pop_front();
            } else {
                data = AllocData(4 * ReadGuestU32(array + 8) + 4);
            }
            if (ReadGuestU32(array) != 0)
                std::memcpy(GuestPtr(data), GuestPtr(ReadGuestU32(array)), 4 * (ReadGuestU32(array + 4) - 1));
            WriteGuestU32(array, data);
            log.push_back(Take(c, "realloc", 1));
            c->esp += 8;
        });
    }

    // ---- the models ----
    // The log's calls named as the models name them (those not in `names` left out); a
    // callee the model calls without an object (the clock) has none here either.
    std::vector<SeenCall> AsModelNamed(const std::map<std::string, std::string>& names) const {
        std::vector<SeenCall> out;
        for (const Ev& e : log) {
            const auto it = names.find(e.what);
            if (it == names.end()) continue;
            out.push_back({it->second, e.what == "tick" ? 0u : e.self, e.args});
        }
        return out;
    }
    // The screen sprites of a tree draw of `root` against their model: the cache calls, the
    // clock readings, the validity tests and the tiles, and the words the step writes (the
    // slots, the clock and its start bit, the lock word) and no other among the slot table,
    // its header, the clock and the level's actors. The cache gives `item` (0: none; then it
    // makes `created`); the clock readings are the next two of clock_values.
    void SpritesAsModelled(uint32_t root, uint32_t data, uint32_t header, uint32_t item, uint32_t created = 0) {
        fm::ScreenSpriteInputs in;
        in.item_data = item, in.created_data = created, in.header = header;
        in.lock_word_after_lookup = ReadGuestU32(header + 16);
        in.ticks[0] = clock_values.at(clock_reads), in.ticks[1] = clock_values.at(clock_reads + 1);
        const fm::ModelledRun want = fm::ModelViewFrameTreeDrawScreenSprites(root, in);
        std::vector<GuestRange> r{{data - 4, 384 + 8}, {header + 12, 12}, {kLastClock, 8},    {kClockStarted, 4},
                                  {root - 4, 364 + 8}, {tiles - 4, 128},  {level + 36, 16}};
        const uint32_t actors = ReadGuestU32(level + 40);
        for (uint32_t i = 0, n = ReadGuestU32(level + 44); i < n && i < 16; ++i)
            if (ReadGuestU32(actors + 4 * i) != world) r.push_back({ReadGuestU32(actors + 4 * i), 1100});
        const GuestSnapshot before = SnapshotGuest(r);
        log.clear();
        CallThiscall(kTreeDraw, renderer, {root});
        EXPECT_TRUE(CallsAsModelled(AsModelNamed({{"cacheget", "mem_cache_get 0x62c90"},
                                                  {"cachecreate", "mem_cache_create_item"},
                                                  {"tick", "tick_seconds 0x4b100"},
                                                  {"valid", "object_is_valid 0x38c50"},
                                                  {"tiles.100", "tile interface slot 100"}}),
                                    want.calls));
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.writes));
    }

    uint32_t renderer = 0, owner = 0, viewer = 0, zone = 0, level = 0, model = 0, world = 0, render = 0, tiles = 0,
             switches = 0, lighting = 0, default_texture = 0, nodes = 0, surfaces = 0, points = 0, vectors = 0;
    uint32_t mode_test = 0, clip_count = 0;
    std::vector<double> clock_values;
    std::deque<uint32_t> planned_reallocs;  // the blocks the reallocation fake gives next
    size_t clock_reads = 0;
    std::map<std::string, uint32_t> vtables;
    std::map<std::string, std::function<uint32_t(GuestContext*, Ev&)>> answers;
    std::vector<Ev> log;
};

// ---- the tree and its passes ----

// The zone drawing state goes out before the children are drawn (and once: the children
// find it unchanged); each child is drawn whole before the parent's own items, zone grids and
// actors; a later frame with nothing changed sends nothing; a frame in which the mode test
// answers 1 sends nothing and keeps the copies, and the next one sends the change.
TEST_F(TreeDrawTest, ZoneStateFirstThenChildrenThenTheParent) {
    const uint32_t root = Frame(), a = Frame(1), b = Frame(1);
    WriteWords(root + 16, {a});
    WriteWords(a + 12, {b});
    for (uint32_t f : {root, a, b}) {
        Item(f, 0, 1, 2);
        Entry(f, Actor(0));
    }
    WriteWords(model + 328, {3});
    const uint32_t grid_zone = AllocData(1300);
    WriteWords(grid_zone + 1200, {0x800});
    WriteWords(model + 332 + 24 * 2, {grid_zone});
    // Zone 1 has no actor; the word where a null actor's flags would be carries the grid bit.
    WriteWords(1200, {0x800});
    WriteWords(zone + 1200, {0x3000});
    WriteWords(zone + 1264, {0x5E171264});
    SetF(zone + 1268, 12.5f);
    SetF(zone + 1272, 1000.0f);
    SetF(zone + 1276, 76.25f);
    WriteWords(viewer + 2520, {0x800});
    {
        const fm::ModelledRun want = fm::ModelViewFrameTreeDrawZoneState(root, mode_test);
        const GuestSnapshot before = SnapshotGuest({{kSent - 4, 24}, {0x475430, 4}, {zone + 1196, 84}});
        CallThiscall(kTreeDraw, renderer, {root});
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.writes));
        EXPECT_TRUE(CallsAsModelled(AsModelNamed({{"modetest", "view_owner_mode_1_or_13_to_15 0x84160"},
                                                  {"render.172", "render interface slot 172"},
                                                  {"render.176", "render interface slot 176"}}),
                                    OnlyCalls(want.calls, {"view_owner_mode_1_or_13_to_15 0x84160",
                                                           "render interface slot 172", "render interface slot 176"})));
    }
    // Each view: its zone notice (the root's before its children), its view notice, the
    // sort of list 1, the item with the default texture (no texture of its own), the grid
    // zone, its actor.
    const std::vector<std::string> view{"render.180", "sort",       "texture.88", "lighting.24", "transform",
                                        "render.128", "texture.92", "grid",       "actor"};
    std::vector<std::string> expected{"modetest", "render.172", "render.168"};
    for (int child = 0; child < 2; ++child) {
        expected.push_back("render.168");
        expected.insert(expected.end(), view.begin(), view.end());
    }
    expected.insert(expected.end(), view.begin(), view.end());
    EXPECT_EQ(Names(), expected);
    const auto sent = Named("render.172");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].args, (std::vector<uint32_t>{0x5E171264, W(12.5f), W(1000.0f)}));
    EXPECT_EQ(ReadWords(kSent, 5), (std::vector<uint32_t>{0x7FFFFFFF, 0x5E171264, W(12.5f), W(1000.0f), W(76.25f)}));
    EXPECT_EQ(ReadGuestU32(0x475430), 1u);
    const auto grids = Named("grid");
    ASSERT_EQ(grids.size(), 3u);
    EXPECT_EQ(grids[2].args, (std::vector<uint32_t>{root, 2}));
    EXPECT_EQ(grids[2].state, 3u);
    EXPECT_EQ(ReadGuestU32(root + 24), 0u);

    // Nothing changed: no mode test, nothing sent.
    log.clear();
    CallThiscall(kTreeDraw, renderer, {root});
    EXPECT_TRUE(Named("modetest").empty());
    EXPECT_TRUE(Named("render.17").empty());
    // Bit 12 cleared while the mode test answers 1: the bit-11 copy follows, nothing is sent.
    WriteWords(zone + 1200, {0x2000});
    WriteWords(viewer + 2520, {0});
    mode_test = 1;
    log.clear();
    CallThiscall(kTreeDraw, renderer, {root});
    EXPECT_TRUE(Named("render.17").empty());
    EXPECT_EQ(ReadGuestU32(kSent), 0x7FFFFFFFu);
    EXPECT_EQ(ReadGuestU32(0x475430), 0u);
    // The next frame with the test at 0: the change goes out as the off slot.
    mode_test = 0;
    log.clear();
    CallThiscall(kTreeDraw, renderer, {root});
    EXPECT_EQ(Named("render.176").size(), 1u);
    EXPECT_EQ(ReadGuestU32(kSent), 0x7FFFFFFEu);
    // Both bits clear: the second copy bit follows bit 13 down.
    WriteWords(zone + 1200, {0});
    CallThiscall(kTreeDraw, renderer, {root});
    EXPECT_EQ(ReadGuestU32(kSent), 0x7FFFFFFCu);
}

// A change goes out as the on slot only with bit 12 set, the switch 0 or a viewer bit of
// 0x4800, and no span mode; else as the off slot.
TEST_F(TreeDrawTest, TheDistanceStateOnOrOff) {
    struct Case {
        uint32_t flags, edit, view_flags, span;
        bool on;
    };
    for (const Case& c : {Case{0x1000, 0, 0, 0, true}, Case{0x1000, 1, 0, 0, false}, Case{0x1000, 1, 0x4000, 0, true},
                          Case{0x1000, 1, 0x0800, 0, true}, Case{0x1000, 0, 0, 1, false}, Case{0xEFFF, 0, 0x4800, 0, false}}) {
        WriteWords(zone + 1200, {c.flags & ~0x2000u});
        WriteWords(kSwitch, {c.edit});
        WriteWords(viewer + 2520, {c.view_flags});
        WriteWords(render + 80, {c.span});
        WriteWords(kSent + 4, {0});  // differs from the zone's word
        log.clear();
        CallThiscall(kTreeDraw, renderer, {Frame()});
        EXPECT_EQ(Named("render.172").size(), c.on ? 1u : 0u) << c.flags << " " << c.edit << " " << c.view_flags;
        EXPECT_EQ(Named("render.176").size(), c.on ? 0u : 1u);
        EXPECT_EQ(ReadGuestU32(kSent + 4), 0x5E171264u);
    }
}

// The zone actor of the view's zone gets the view notice when its class chain reaches
// actor1484_b, whose class is registered and linked first while its global is 0; a chain that
// does not reach it, or no zone actor, gets none.
TEST_F(TreeDrawTest, TheZoneActorNotice) {
    const uint32_t zone_actor = AllocData(64), c1 = AllocData(64), c2 = AllocData(64), other = AllocData(64);
    WriteWords(zone_actor + 36, {c1});
    WriteWords(c1 + 40, {c2});
    WriteWords(c2 + 40, {0});
    answers["register1484"] = [&](GuestContext*, Ev&) { return c2; };
    struct Case {
        uint32_t actor, global;
        bool notice, registered;
    };
    for (const Case& c : {Case{zone_actor, 0, true, true}, Case{zone_actor, c1, true, false},
                          Case{zone_actor, other, false, false}, Case{0, 0, false, false}}) {
        const uint32_t root = Frame();
        WriteWords(root + 24, {2});
        WriteWords(model + 328, {3});
        WriteWords(model + 332 + 24 * 2, {c.actor});
        WriteWords(0x447f8c, {c.global});
        log.clear();
        CallThiscall(kTreeDraw, renderer, {root});
        std::vector<std::string> want;
        if (c.registered) want = {"register1484", "link1484"};
        if (c.notice) want.push_back("render.180");
        std::vector<std::string> got;
        for (const Ev& e : log)
            if (e.what == "register1484" || e.what == "link1484" || e.what == "render.180") got.push_back(e.what);
        EXPECT_EQ(got, want) << c.global;
        if (c.registered) {
            EXPECT_EQ(Named("register1484")[0].args[0], 0x230498u);
            EXPECT_EQ(ReadGuestU32(0x447f8c), c2);
        }
        if (c.notice) EXPECT_EQ(Named("render.180")[0].args, (std::vector<uint32_t>{root}));
        EXPECT_EQ(ReadGuestU32(root + 24), 2u);
    }
}

// An unordered copy counts as a change on every frame.
TEST_F(TreeDrawTest, AnUnorderedCopyIsAlwaysAChange) {
    const uint32_t root = Frame();
    WriteWords(zone + 1268, {0x7FC00000});
    CallThiscall(kTreeDraw, renderer, {root});
    log.clear();
    CallThiscall(kTreeDraw, renderer, {root});
    EXPECT_EQ(Named("render.176").size(), 1u);
}

// Three empty lists push three empty arrays, each at the top aligned up to 8; list 1 is
// sorted with its count; the distance filter keeps only items with a vertex nearer than the
// limit (at the limit or without vertices: out), and is off with the switch or span mode.
TEST_F(TreeDrawTest, ArraysAndTheDistanceFilter) {
    const uint32_t root = Frame();
    WriteWords(kGlobalStack, {0x00600004, 0x00601000});
    CallThiscall(kTreeDraw, renderer, {root});
    EXPECT_EQ(ReadGuestU32(kGlobalStack), 0x00600008u);
    ASSERT_EQ(Named("sort").size(), 1u);
    EXPECT_EQ(Named("sort")[0].args, (std::vector<uint32_t>{0x00600008, 0}));

    WriteWords(zone + 1200, {0x1000});
    SetF(zone + 1272, 40.0f);
    const uint32_t far = Item(root, 1, 1, 2, {40.0f, 41.0f}), near = Item(root, 1, 1, 3, {45.0f, 39.5f}),
                   none = Item(root, 1, 1, 4, {});
    struct Case {
        uint32_t edit, span;
        std::vector<uint32_t> drawn;
    };
    for (const Case& c : {Case{0, 0, {near}}, Case{1, 0, {none, near, far}}, Case{0, 1, {none, near, far}}}) {
        WriteWords(kSwitch, {c.edit});
        WriteWords(render + 80, {c.span});
        WriteWords(kGlobalStack, {0x00600004, 0x00601000});
        log.clear();
        const std::array<std::vector<uint32_t>, 3> selected = fm::ModelViewFrameTreeDrawSelection(root);
        CallThiscall(kTreeDraw, renderer, {root});
        const auto sort = Named("sort");
        ASSERT_EQ(sort.size(), 1u);
        EXPECT_EQ(sort[0].args[1], c.drawn.size());
        EXPECT_EQ(ReadWords(sort[0].args[0], c.drawn.size()), c.drawn) << c.edit << c.span;
        EXPECT_EQ(ReadWords(sort[0].args[0], selected[1].size()), selected[1]);
    }
}

// Array 0 is reversed (so drawn in the order the items were made); array 2 keeps list order
// (the reverse of it). Each item on a surface of its own, whose number the flags carry.
TEST_F(TreeDrawTest, ListZeroReversedListTwoKept) {
    const uint32_t root = Frame();
    for (uint32_t s = 1; s <= 3; ++s) Item(root, 0, s, s);
    for (uint32_t s = 4; s <= 5; ++s) Item(root, 2, s, s);
    std::vector<uint32_t> drawn, passes;
    answers["render.128"] = [&](GuestContext*, Ev& e) {
        drawn.push_back(ReadGuestU32(e.args[1]) & 0xFF);
        return 0u;
    };
    CallThiscall(kTreeDraw, renderer, {root});
    for (const Ev& e : Named("render.128")) passes.push_back(e.pass);
    EXPECT_EQ(drawn, (std::vector<uint32_t>{1, 2, 3, 5, 4}));
    EXPECT_EQ(passes, (std::vector<uint32_t>{0, 0, 0, 2, 2}));
}

// Renderer +320 turning non-zero during pass 0 stops the items of every pass; the zone
// grids and actors still come. Span mode draws every actor in pass 2; styles 3, 4, 5 and 8
// go to pass 2, the others to pass 1; a group (bit 8, kind not 9 or 10) draws its children.
TEST_F(TreeDrawTest, StopWordSpanModeAndGroups) {
    const uint32_t root = Frame();
    Item(root, 0, 1, 1);
    Item(root, 0, 1, 2);
    Item(root, 1, 1, 3);
    answers["render.128"] = [this](GuestContext*, Ev&) {
        WriteGuestU32(renderer + 320, 1);
        return 0u;
    };
    std::vector<uint32_t> actors;
    std::vector<uint32_t> want_pass;
    for (uint8_t style = 0; style < 10; ++style) {
        actors.push_back(Entry(root, Actor(style)));
        want_pass.push_back((0x138 >> style) & 1 ? 2 : 1);
    }
    // The group: two children; the kind-9 actor with bit 8 is drawn itself; a group of none.
    const uint32_t group = Entry(root, Actor(0, 2, 0x100)), kind9 = Entry(root, Actor(0, 9, 0x100)),
                   empty = Entry(root, Actor(0, 3, 0x100));
    const uint32_t children = AllocData(8);
    WriteWords(children, {0xC41D0001, 0xC41D0002});
    WriteWords(group + 280, {children, 2});
    WriteWords(empty + 280, {children, 0});
    Entry(root, 0);  // passed over
    CallThiscall(kTreeDraw, renderer, {root});
    EXPECT_EQ(Named("render.128").size(), 1u);
    EXPECT_EQ(Named("grid").size(), 0u);
    std::map<uint32_t, uint32_t> pass_of;
    std::vector<uint32_t> group_order;
    for (const Ev& e : Named("actor")) {
        EXPECT_EQ(e.self, renderer);
        EXPECT_EQ(e.args[0], root);
        EXPECT_EQ(e.args[2], 0u);
        EXPECT_EQ(e.state, 0u);
        pass_of[e.args[1]] = e.pass;
        if (e.args[1] >> 16 == 0xC41D) group_order.push_back(e.args[1]);
    }
    for (size_t i = 0; i < actors.size(); ++i) EXPECT_EQ(pass_of[actors[i]], want_pass[i]) << i;
    EXPECT_EQ(group_order, (std::vector<uint32_t>{0xC41D0001, 0xC41D0002}));
    EXPECT_EQ(pass_of.count(group), 0u);
    EXPECT_EQ(pass_of[kind9], 1u);
    EXPECT_EQ(pass_of.count(empty), 0u);

    WriteWords(render + 80, {1});
    log.clear();
    CallThiscall(kTreeDraw, renderer, {root});
    for (const Ev& e : Named("actor")) EXPECT_EQ(e.pass, 2u);
}


// ---- a surface item ----

// No texture: the default texture is prepared and released; the pan offsets against the
// formula on random inputs (the low 18 bits of the rounded product, bit for bit); the
// lighting object's last argument 1 in pass 0 and 0 in passes 1 and 2.
TEST_F(TreeDrawTest, PanOffsetsAndTheLightingPassArgument) {
    const uint32_t root = Frame();
    WriteWords(surfaces + 64 * 1 + 4, {0x600});
    WriteWords(surfaces + 64 * 1 + 24, {3});
    WriteWords(viewer + 2524, {5});
    WriteWords(model + 244, {1});
    uint32_t seed = 0x2820001;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int round = 0; round < 300; ++round) {
        const int16_t u0 = static_cast<int16_t>(next()), v0 = static_cast<int16_t>(next());
        const float ru = static_cast<float>(static_cast<int32_t>(next() % 200000) - 100000) / 7.0f,
                    rv = static_cast<float>(static_cast<int32_t>(next() % 200000) - 100000) / 3.0f,
                    t = static_cast<float>(next() % 100000) / 9.0f;
        WriteGuestU16(surfaces + 64 + 32, static_cast<uint16_t>(u0));
        WriteGuestU16(surfaces + 64 + 34, static_cast<uint16_t>(v0));
        SetF(zone + 1232, ru);
        SetF(zone + 1236, rv);
        SetF(world + 1496, t);
        std::vector<uint32_t> seen;
        answers["texture.88"] = [&seen](GuestContext*, Ev& e) {
            seen.push_back(e.args[0]);
            return 0u;
        };
        WriteWords(root + 152, {0, 0, 0});
        const uint32_t item = Item(root, round % 3, 1, 2);
        const std::array<uint32_t, 3> want = fm::ModelViewFrameTreeDrawItemPanning(root, item);
        log.clear();
        CallThiscall(kTreeDraw, renderer, {root});
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(ReadWords(seen[0] + 20, 3), std::vector<uint32_t>(want.begin(), want.end())) << round;
        const auto lit = Named("lighting.16");
        ASSERT_EQ(lit.size(), 1u);
        EXPECT_EQ(lit[0].args[35], round % 3 == 0 ? 1u : 0u);
        EXPECT_EQ(lit[0].args[29], nodes + 72 * 2);
        // The light request by value: the item's area and polygon list at its +96 and +100.
        EXPECT_EQ(lit[0].args[2 + 24], item + 20);
        EXPECT_EQ(lit[0].args[2 + 25], ReadGuestU32(item + 68));
        const auto released = Named("texture.92");
        ASSERT_EQ(released.size(), 1u);
        EXPECT_EQ(released[0].self, default_texture);
    }
}

// Projections: one restricted to node 7 draws only on that block; two in a row with one
// texture are prepared once and released once; the time word is copied when one is drawn.
TEST_F(TreeDrawTest, ProjectionsByNodeAndSharedPreparation) {
    const uint32_t root = Frame();
    const uint32_t item = Item(root, 0, 1, 7);
    const uint32_t second = AllocData(20);
    WriteWords(second, {0, 9, 0, 1, ReadGuestU32(ReadGuestU32(item + 68) + 16)});
    WriteGuestU32(ReadGuestU32(item + 68), second);
    WriteWords(switches + 76, {1});
    const uint32_t tex = Texture("ptex");
    const uint32_t side = AllocData(1600);
    SetF(side + 1496, 3.75f);
    uint32_t owners[3];
    for (uint32_t& o : owners) {
        o = Actor(0);
        WriteWords(o + 504, {side});
        WriteWords(o + 764, {tex});
    }
    WriteGuestU8(owners[1] + 757, 5);
    WriteWords(owners[2] + 764, {0});
    // The list holds one node; the word after it names the second block's node.
    const uint32_t projections = AllocData(88 * 3), list = AllocData(8);
    WriteWords(list, {7, 9});
    for (uint32_t i = 0; i < 3; ++i) WriteWords(projections + 88 * i + 48, {owners[i], i == 0 ? list : 0, i == 0 ? 1u : 0u});
    WriteWords(surfaces + 64 + 40, {projections, 3});
    clip_count = 4;
    CallThiscall(kTreeDraw, renderer, {root});
    std::vector<uint32_t> clipped;
    for (const Ev& e : Named("clip")) {
        EXPECT_EQ(e.self, renderer);
        EXPECT_EQ(e.state, 1u);
        clipped.push_back(ReadGuestU32(e.args[4] + 4) | (e.args[1] - projections) << 8);
    }
    EXPECT_EQ(clipped, (std::vector<uint32_t>{7, 88 << 8 | 7, 88 << 8 | 9, 176 << 8 | 7, 176 << 8 | 9}));
    const auto prepared = Named("ptex.88"), released = Named("ptex.92");
    EXPECT_EQ(prepared.size(), 1u);
    EXPECT_EQ(released.size(), 1u);
    const auto drawn = Named("render.132");
    ASSERT_EQ(drawn.size(), 5u);
    EXPECT_EQ(drawn[0].args[4], 0x40u);
    EXPECT_EQ(drawn[1].args[4], 0x20004u);
    EXPECT_EQ(drawn[0].args[2], 0x0C11F007u);
    EXPECT_EQ(drawn[0].args[5], item + 20);
    EXPECT_EQ(ReadGuestU32(owners[0] + 1084), W(3.75f));
    // The third owner has no texture: the default texture is prepared for it.
    size_t default_prepares = 0;
    for (const Ev& e : Named("texture.88")) default_prepares += e.args[0] == prepared[0].args[0];
    EXPECT_EQ(default_prepares, 1u);
}

// The second texture only with the item's bit 26 clear and the gate object there with its
// +136 at 0; the third whenever the texture has one; the value stack around the hand-over;
// the lighting record the lighting object leaves gets 0, 0, 1, 1; the releases in the order
// main, second, third, then the lighting object's end.
TEST_F(TreeDrawTest, TexturesValueNoticesLightingRecordAndReleases) {
    const uint32_t main = Texture("mtex"), second = Texture("dtex"), third = Texture("ttex");
    WriteWords(main + 88, {second, third});
    WriteWords(surfaces + 64 + 0, {main});
    WriteWords(surfaces + 64 + 24, {3});
    WriteWords(viewer + 2524, {5});
    WriteWords(model + 244, {1});
    WriteWords(owner + 216, {1});
    const uint32_t gate = AllocData(140), record = AllocData(96);
    answers["lighting.16"] = [&](GuestContext*, Ev& e) {
        WriteGuestU32(e.args[32], record);
        return 0u;
    };
    std::vector<uint32_t> info_words, value_item;
    answers["render.128"] = [&](GuestContext*, Ev& e) {
        info_words = ReadWords(e.args[1], 9);
        return 0u;
    };
    answers["push"] = [&](GuestContext*, Ev& e) {
        value_item = {ReadGuestU32(e.args[0]), ReadGuestU32(e.args[0] + 8)};
        return 0u;
    };
    struct Case {
        uint32_t item_flags, gate, gate_word;
        bool second;
    };
    for (const Case& c : {Case{0x00F1A601, gate, 0, true}, Case{0x04F1A601, gate, 0, false}, Case{0x00F1A601, 0, 0, false},
                          Case{0x00F1A601, gate, 1, false}}) {
        WriteWords(0x448fb8, {c.gate});
        WriteWords(gate + 136, {c.gate_word});
        const uint32_t root = Frame();
        WriteWords(Item(root, 0, 1, 2) + 16, {c.item_flags});
        log.clear();
        CallThiscall(kTreeDraw, renderer, {root});
        const auto m = Named("mtex.88"), d = Named("dtex.88"), t = Named("ttex.88");
        ASSERT_EQ(m.size(), 1u);
        ASSERT_EQ(d.size(), c.second ? 1u : 0u);
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(info_words[3], m[0].args[0]);
        EXPECT_EQ(info_words[6], c.second ? d[0].args[0] : 0u);
        EXPECT_EQ(info_words[5], t[0].args[0]);
        EXPECT_EQ(info_words[4], record);
        for (const auto* prep : {&m, &d, &t})
            if (!prep->empty()) EXPECT_EQ((*prep)[0].args, (std::vector<uint32_t>{(*prep)[0].args[0], 0x0A200200, 0x0A200204,
                                                                            0xFFFFFFFF, render}));
        EXPECT_EQ(ReadWords(record + 72, 4), (std::vector<uint32_t>{W(0.0f), W(0.0f), W(1.0f), W(1.0f)}));
        std::vector<std::string> order;
        for (const Ev& e : log)
            if (e.what.size() >= 3 && (e.what.compare(e.what.size() - 3, 3, ".92") == 0 || e.what == "lighting.28" ||
                                      e.what == "push" || e.what == "pop" || e.what == "render.128"))
                order.push_back(e.what);
        std::vector<std::string> want{"push", "render.128", "pop", "mtex.92"};
        if (c.second) want.push_back("dtex.92");
        want.insert(want.end(), {"ttex.92", "lighting.28"});
        EXPECT_EQ(order, want);
        const auto released = Named("mtex.92");
        EXPECT_EQ(released[0].args[0], m[0].args[0]);
        EXPECT_EQ(Named("push")[0].self, owner);
        EXPECT_EQ(Named("push")[0].args[1], 12u);
        EXPECT_EQ(value_item, (std::vector<uint32_t>{0x25da18, 1}));
        EXPECT_EQ(Named("pop")[0].self, owner);
        EXPECT_EQ(Named("pop")[0].args, (std::vector<uint32_t>{0}));
    }
}

// On the plain path a surface with bit 21 has every vertex's colour set to 1.0, unless the
// render interface is in span mode.
TEST_F(TreeDrawTest, ThePlainPathWhitensTheVertices) {
    struct Case {
        uint32_t span, flags;
        bool white;
    };
    for (const Case& c : {Case{0, 0x200000, true}, Case{1, 0x200000, false}, Case{0, 0x1DFFFFF, false}}) {
        WriteWords(render + 80, {c.span});
        WriteWords(surfaces + 64 + 4, {c.flags & ~0x600u});
        const uint32_t root = Frame();
        const uint32_t block = ReadGuestU32(Item(root, 0, 1, 2, {0.5f, 0.25f}) + 68);
        std::vector<uint32_t> before;
        for (uint32_t v = 0; v < 2; ++v) {
            const auto words = ReadWords(ReadGuestU32(block + 16 + 4 * v) + 40, 3);
            before.insert(before.end(), words.begin(), words.end());
        }
        CallThiscall(kTreeDraw, renderer, {root});
        std::vector<uint32_t> after;
        for (uint32_t v = 0; v < 2; ++v) {
            const auto words = ReadWords(ReadGuestU32(block + 16 + 4 * v) + 40, 3);
            after.insert(after.end(), words.begin(), words.end());
        }
        EXPECT_EQ(after, c.white ? std::vector<uint32_t>(6, W(1.0f)) : before) << c.span << " " << c.flags;
    }
}

// Debug mode 2: with zone 0 the node texture's bytes +70, +69, +68 as r, g, b, each times the
// weight, else the zone number's three products; then times the node brightness s; bit 30
// and the packed word in the info. Nothing is stored before the colour local, so the products
// and s stay at x87 precision: with the second set of constants, a rounding of either moves
// a channel by a bit.
TEST_F(TreeDrawTest, DebugZoneColourFromTheNodeTexture) {
    struct Case {
        uint32_t zone, node;
        uint8_t bytes[3];  // +70, +69, +68
        float step, weight, node_step, half;
    };
    for (const Case& c : {Case{0, 5, {0xC5, 0x62, 0x31}, kPanStep, kWhiteWeight, kNodeStep, kHalf},
                          Case{0, 10, {50, 142, 199}, 0.00491883885f, 0.00385059672f, 0.0763358772f, 0.438153177f},
                          Case{0xE232655C, 10, {0x11, 0x22, 0x33}, 0.00491883885f, 0.00385059672f, 0.0763358772f,
                               0.438153177f}}) {
        WriteFloat(0x23f7b8, c.step);
        WriteFloat(0x246a80, c.weight);
        WriteFloat(0x251b30, c.node_step);
        WriteFloat(0x22f334, c.half);
        const uint32_t root = Frame();
        const uint32_t tex = Texture("ntex");
        WriteGuestU8(tex + 70, c.bytes[0]);
        WriteGuestU8(tex + 69, c.bytes[1]);
        WriteGuestU8(tex + 68, c.bytes[2]);
        WriteWords(nodes + 72 * c.node + 28, {3});
        WriteWords(surfaces + 64 * 3, {tex});
        WriteWords(Item(root, 0, 1, c.node) + 8, {c.zone});
        WriteWords(viewer + 2524, {2});
        const fm::ItemDebugColour want =
            fm::ModelViewFrameTreeDrawItemDebugColour(root, ReadGuestU32(root + 152), {}, ctx.fpu_control);
        log.clear();
        CallThiscall(kTreeDraw, renderer, {root});
        const auto got = Named("colourbytes");
        ASSERT_EQ(got.size(), 1u);
        std::vector<uint32_t> colour;
        for (float f : want.colour) colour.push_back(W(f));
        EXPECT_EQ((std::vector<uint32_t>(got[0].args.begin() + 1, got[0].args.end())), colour) << c.zone << " " << c.node;
        const uint32_t info = Named("render.128")[0].args[1];
        EXPECT_EQ(ReadGuestU32(info), 0x40F1A601u);
        EXPECT_EQ(ReadGuestU32(info + 4), *want.packed);
    }
}

// ---- the screen sprites ----

// The cache item is made with 384 bytes when missing; the elapsed value from the two clock
// readings; a strength falling to exactly the limit is kept; q.z at the near limit is not
// drawn; an index outside the list is passed over; the unlock.
TEST_F(TreeDrawTest, ScreenSpritesAgeAndDraw) {
    const uint32_t root = Frame();
    WriteWords(viewer + 544, {0});
    SetF(render + 104, 0);
    WriteWords(render + 104, {1});
    const uint32_t data = AllocData(384 + 8), header = AllocData(32);
    WriteWords(header + 16, {0x03000000});
    answers["cachecreate"] = [&](GuestContext*, Ev& e) {
        WriteGuestU32(e.args[2], header);
        return data;
    };
    std::memset(GuestPtr(data), 0xAB, 384);
    clock_values = {10.0, 10.5};
    WriteGuestU8(kClockStarted, 0);
    SpritesAsModelled(root, data, header, 0, data);
    // The clock start's state 5 is over before the second reading.
    ASSERT_EQ(Named("tick").size(), 2u);
    EXPECT_EQ(Named("tick")[1].state, 0u);
    const auto create = Named("cachecreate");
    ASSERT_EQ(create.size(), 1u);
    EXPECT_EQ(create[0].self, 0x3855d0u);
    EXPECT_EQ(create[0].args, (std::vector<uint32_t>{39, 0, create[0].args[2], 384, 8, 0}));
    for (uint32_t k = 0; k < 32; ++k) EXPECT_EQ(ReadGuestU32(data + 12 * k), 0u);
    EXPECT_EQ(ReadGuestU32(header + 16), 0x02000000u);
    EXPECT_EQ(std::bit_cast<double>(static_cast<uint64_t>(ReadGuestU32(kLastClock)) |
                                    static_cast<uint64_t>(ReadGuestU32(kLastClock + 4)) << 32),
              10.5);

    // Second frame: slot 0 falls exactly to the limit (kept), slot 1 below (freed), slot 2
    // with an index outside the list, slot 3 on the near limit.
    answers["cacheget"] = [&](GuestContext*, Ev& e) {
        WriteGuestU32(e.args[2], header);
        return data;
    };
    const float elapsed = static_cast<float>((12.0 - 10.5) * kElapsedScale);
    const uint32_t actors = ReadGuestU32(level + 40);
    uint32_t a[4];
    for (uint32_t i = 0; i < 4; ++i) {
        a[i] = Actor(0);
        WriteGuestU32(actors + 4 * i, a[i]);
        SetF(a[i] + 628, 5.0f);
        WriteWords(data + 12 * i, {a[i], i == 2 ? 9u : i});
        SetF(data + 12 * i + 8, 5.0f);
    }
    WriteWords(level + 44, {4});
    SetF(data + 8, kLimit + elapsed);
    SetF(data + 20, kLimit + elapsed - 0.25f);
    SetF(a[3] + 628, kNear);
    SetF(root + 96, 1.0f);
    clock_values = {12.0, 12.25};
    clock_reads = 0;
    SpritesAsModelled(root, data, header, data);
    EXPECT_EQ(ReadGuestU32(data), a[0]);
    EXPECT_EQ(ReadGuestU32(data + 12), 0u);
    EXPECT_EQ(F(data + 32), static_cast<float>(5.0 - elapsed));
    const auto valid = Named("valid");
    ASSERT_EQ(valid.size(), 2u);
    EXPECT_EQ(valid[0].self, a[0]);
    EXPECT_EQ(valid[1].self, a[3]);
    EXPECT_EQ(Named("tiles.100").size(), 1u);
}

// The hue colours at the band edges, against the formula.
TEST_F(TreeDrawTest, HueBandEdges) {
    const uint32_t root = Frame();
    WriteWords(viewer + 544, {0});
    WriteWords(render + 104, {1});
    const uint32_t data = AllocData(392), header = AllocData(32);
    for (uint32_t k = 0; k < 32; ++k) WriteWords(data + 12 * k, {0});
    answers["cacheget"] = [&](GuestContext*, Ev& e) {
        WriteGuestU32(e.args[2], header);
        return data;
    };
    SetF(root + 96, 1.0f);
    SetF(root + 220, 2.0f);
    const uint32_t actor = Actor(0);
    WriteGuestU32(ReadGuestU32(level + 40), actor);
    WriteWords(level + 44, {1});
    SetF(actor + 628, 4.0f);
    WriteWords(data, {actor, 0});
    SetF(data + 8, 50.0f);
    struct Hue {
        uint8_t h;
        float r, g, b;
    };
    for (const Hue& h : {Hue{85, 0, 85 * kHue, 0}, Hue{86, 0, 84 * kHue, 1 * kHue}, Hue{170, 0, 0, 85 * kHue},
                         Hue{171, 1 * kHue, 0, 84 * kBlueHue}}) {
        WriteGuestU8(actor + 1003, h.h);
        clock_values = {1.0, 1.0};
        clock_reads = 0;
        WriteGuestU8(kClockStarted, 1);
        WriteDouble(kLastClock, 1.0);
        SpritesAsModelled(root, data, header, data);
        const auto t = Named("tiles.100");
        ASSERT_EQ(t.size(), 1u);
        const double f = 50.0 * (2.0 / 4.0);
        EXPECT_EQ(t[0].args[7], W(static_cast<float>(h.r * f))) << int(h.h);
        EXPECT_EQ(t[0].args[8], W(static_cast<float>(h.g * f))) << int(h.h);
        EXPECT_EQ(t[0].args[9], W(static_cast<float>(h.b * f))) << int(h.h);
        EXPECT_EQ(t[0].args[15], 0x104u);
    }
}

// The sprite's colour C from the view position through the hue, whiteness and strength,
// against the description's formula: the tile's f32 colour is the only store, so d, q, k, the
// hue products, s, the whitened colour and f all stay at x87 precision. Each case has
// a channel that moves by a bit when one of them is rounded to f32 (one case in each hue band).
TEST_F(TreeDrawTest, SpriteColourAtX87Precision) {
    const float kHue2 = 0.0107411388f, kBlueHue2 = 0.0122399023f, kWhite2 = 0.0028793551f;
    WriteFloat(0x25ad78, kHue2);
    WriteFloat(0x25ad74, kBlueHue2);
    WriteFloat(0x246a80, kWhite2);
    const uint32_t root = Frame();
    WriteWords(viewer + 544, {0});
    WriteWords(render + 104, {1});
    const uint32_t data = AllocData(392), header = AllocData(32);
    for (uint32_t k = 0; k < 32; ++k) WriteWords(data + 12 * k, {0});
    answers["cacheget"] = [&](GuestContext*, Ev& e) {
        WriteGuestU32(e.args[2], header);
        return data;
    };
    const uint32_t actor = Actor(0);
    WriteGuestU32(ReadGuestU32(level + 40), actor);
    WriteWords(level + 44, {1});
    WriteWords(data, {actor, 0});
    struct Case {
        float location[3], origin[3], z_axis[3], perspective, strength;
        uint8_t hue, whiteness;
    };
    for (const Case& c : {Case{{-266.61792f, -0.810943604f, 116.520393f},
                               {-10.9369984f, -16.3238792f, -5.85737419f},
                               {0.18306303f, 0.0905110836f, 0.813061476f},
                               193.879883f, 0.828094184f, 108, 5},
                          Case{{-21.202301f, 143.503632f, 75.2954178f},
                               {16.5353165f, 7.77109909f, 1.28414345f},
                               {0.130168289f, 0.0106928349f, 0.94596231f},
                               130.776108f, 1.36018288f, 215, 131},
                          Case{{-20.8652954f, -208.753632f, 587.199097f},
                               {-12.6376801f, -4.52607918f, -13.8224688f},
                               {-0.205274165f, 0.127694607f, 0.895738959f},
                               378.394958f, 1.70682251f, 18, 195}}) {
        for (uint32_t i = 0; i < 3; ++i) {
            SetF(actor + 620 + 4 * i, c.location[i]);
            SetF(root + 52 + 4 * i, c.origin[i]);
            SetF(root + 88 + 4 * i, c.z_axis[i]);
        }
        SetF(root + 220, c.perspective);
        SetF(data + 8, c.strength);
        WriteGuestU8(actor + 1003, c.hue);
        WriteGuestU8(actor + 1004, c.whiteness);
        clock_values = {1.0, 1.0};
        clock_reads = 0;
        WriteGuestU8(kClockStarted, 1);
        WriteDouble(kLastClock, 1.0);
        SpritesAsModelled(root, data, header, data);
        EXPECT_EQ(Named("tiles.100").size(), 1u);
    }
}

// The ageing's compare at its neighbours: strengths whose difference from the elapsed value
// lies within half an f32 unit of the limit, on either side (stored at +8 as an f32 that is
// the limit or its neighbour; the compare takes the difference unrounded), and exactly on it.
TEST_F(TreeDrawTest, StrengthsNextToTheLimitAgeAsModelled) {
    SeparatingInputs in(0x160c20);
    SCOPED_TRACE(in.seed);
    const uint32_t root = Frame();
    WriteWords(viewer + 544, {0});
    WriteWords(render + 104, {1});
    const uint32_t data = AllocData(392), header = AllocData(32);
    answers["cacheget"] = [&](GuestContext*, Ev& e) {
        WriteGuestU32(e.args[2], header);
        return data;
    };
    int freed = 0, kept = 0;
    for (int round = 0; round < 200; ++round) {
        for (uint32_t k = 0; k < 32; ++k) WriteWords(data + 12 * k, {0});
        // The elapsed value: a small clock step times the scale, stored as an f32.
        const double step = in.Between(0.0005f, 0.004f);
        const float e = static_cast<float>(step * kElapsedScale);
        WriteGuestU8(kClockStarted, 1);
        WriteDouble(kLastClock, 1.0);
        clock_values = {1.0 + step, 2.0};
        clock_reads = 0;
        // A strength s with s - e just off the limit, and one with s - e the limit exactly.
        const bool below = in.Coin();
        float s = 0;
        for (int k = -3; k <= 3 && s == 0; ++k) {
            const float candidate = SeparatingInputs::StepF32(static_cast<float>(double{kLimit} + e), k);
            const double d = static_cast<double>(candidate) - e;
            if (d != kLimit && (d < kLimit) == below && static_cast<float>(d) == kLimit) s = candidate;
        }
        if (s == 0) continue;
        for (uint32_t k = 0; k < 2; ++k) {
            WriteWords(data + 12 * k, {0x5A000000 + k, 0xFFFFFFFF});
            SetF(data + 12 * k + 8, k == 0 ? s : static_cast<float>(double{kLimit} + e));
        }
        SpritesAsModelled(root, data, header, data);
        (ReadGuestU32(data) == 0 ? freed : kept) += 1;
        if (HasFailure()) FAIL() << round;
    }
    EXPECT_GT(freed, 20);
    EXPECT_GT(kept, 20);
}

// ---- the render ----

// The ramp over several frames in its three cases, and the stacks back at their marks with
// nothing pushed; the alternative mode calls only view_frame_draw_level.
TEST_F(TreeDrawTest, RenderRampStacksAndTheAlternativeMode) {
    const uint32_t root = Frame();
    // Each render counts a frame: from a start of its own, not what earlier renders left.
    WriteWords(kFrameCounter, {0x00C0FFEE});
    struct Case {
        uint8_t bits;
        float start;
        std::vector<float> after;
    };
    const float lo = kNear, hi = kRampHigh, th = kRampThreshold, st = kRampStep;
    for (const Case& c : {Case{0x20, th + 1.5f * st, {th + 0.5f * st, th - 0.5f * st, th + 0.5f * st}},
                          Case{0x00, lo + 1.5f * st, {lo + 0.5f * st, lo, lo}},
                          Case{0x60, hi - 1.5f * st, {hi - 0.5f * st, hi, hi}}}) {
        WriteGuestU8(world + 1616, c.bits);
        SetF(renderer + 80, c.start);
        for (float want : c.after) {
            WriteWords(kGlobalStack, {0x00600004, 0x00601000});
            const fm::ModelledRun modelled = fm::ModelViewFrameRender(renderer, root);
            const GuestSnapshot before = SnapshotGuest({{renderer + 76, 12},
                                                        {renderer + 180, 32},
                                                        {kFrameCounter, 4},
                                                        {kGlobalStack, 16},
                                                        {kSecondStack, 16},
                                                        {kViewStack, 16},
                                                        {kVertexStack, 16},
                                                        {viewer + 2520, 8},
                                                        {switches + 72, 4},
                                                        {0x2c5124, 4}});
            CallThiscall(kRender, renderer, {root});
            EXPECT_TRUE(CallChangedOnlyAsModelled(before, modelled.writes));
            const float got = F(renderer + 80);
            EXPECT_NEAR(got, want, 1e-5);
            EXPECT_EQ(ReadGuestU32(kGlobalStack), 0x00600004u);
        }
    }
    EXPECT_EQ(ReadGuestU32(kFrameCounter), 0x00C0FFEEu + 9);
    log.clear();
    WriteWords(kAltMode, {1});
    CallThiscall(kRender, renderer, {root});
    EXPECT_TRUE(Named("treepass").empty());
    ASSERT_EQ(Named("drawlevel").size(), 1u);
    EXPECT_EQ(Named("drawlevel")[0].args, (std::vector<uint32_t>{root}));
}

// The model preparation only with the switch 0 and a mode word whose model word is 0; the
// hand-over to the companion's object with the switch 0; +200 from +184, or the zone's +1196
// when it is 0; +204 from +208 after the drawing; the stacks whose top chunk changed released
// in the order global, second, view, vertex.
TEST_F(TreeDrawTest, RenderPreparationHandOverWordsAndReleases) {
    const uint32_t companion = MakeObject("companion", {{140, 1}});
    WriteWords(ReadGuestU32(renderer + 44) + 72, {companion});
    struct Prep {
        uint32_t edit, mode_cc, prepared_1892, alt, prepared_1936;
        bool called;
    };
    for (const Prep& c : {Prep{0, 1, 0, 0, 0, true}, Prep{0, 1, 1, 0, 0, false}, Prep{0, 0, 0, 1, 0, true},
                          Prep{0, 0, 0, 1, 1, false}, Prep{1, 1, 0, 1, 0, false}, Prep{0, 0, 0, 0, 0, false}}) {
        WriteWords(kSwitch, {c.edit});
        WriteWords(0x4753cc, {c.mode_cc});
        WriteWords(kAltMode, {c.alt});
        WriteWords(model + 1892, {c.prepared_1892});
        WriteWords(model + 1936, {c.prepared_1936});
        const uint32_t root = Frame();
        log.clear();
        CallThiscall(kRender, renderer, {root});
        const auto prep = Named("renderer.156");
        ASSERT_EQ(prep.size(), c.called ? 1u : 0u) << c.edit << c.mode_cc << c.prepared_1892 << c.alt << c.prepared_1936;
        if (c.called) EXPECT_EQ(prep[0].args, (std::vector<uint32_t>{render, level, model}));
        const auto handed = Named("companion.140");
        ASSERT_EQ(handed.size(), c.edit == 0 ? 1u : 0u);
        if (c.edit == 0) EXPECT_EQ(handed[0].args, (std::vector<uint32_t>{root}));
    }
    WriteWords(kSwitch, {0});
    WriteWords(0x4753cc, {0});
    WriteWords(kAltMode, {0});
    // A word written into +208 while the view is drawn reaches +204.
    answers["render.180"] = [&](GuestContext*, Ev&) {
        WriteWords(renderer + 208, {0x0208CAFE});
        return 0u;
    };
    std::vector<uint32_t> marked;
    answers["treepass"] = [&](GuestContext*, Ev&) {
        for (uint32_t s : {kGlobalStack, kSecondStack, kViewStack, kVertexStack}) {
            const uint32_t chunk = AllocData(16);
            WriteWords(chunk, {ReadGuestU32(s + 12), 0x100});
            WriteWords(s + 12, {chunk});
            WriteWords(s, {0x00ABC000});
        }
        return 0u;
    };
    for (uint32_t word184 : {0x0B184184u, 0u}) {
        WriteWords(renderer + 184, {word184});
        WriteWords(renderer + 204, {0x7E7E7E7E});
        for (uint32_t s : {kGlobalStack, kSecondStack, kViewStack, kVertexStack}) WriteWords(s, {0x00600004, 0x00601000});
        const uint32_t root = Frame();
        Item(root, 0, 1, 2);
        release_calls.clear();
        CallThiscall(kRender, renderer, {root});
        EXPECT_EQ(ReadGuestU32(renderer + 200), word184 != 0 ? word184 : 0x2011196u);
        EXPECT_EQ(ReadGuestU32(renderer + 204), 0x0208CAFEu);
        EXPECT_EQ(release_calls, (std::vector<ChunkCall>{{kGlobalStack, 0, 0x161574},
                                                         {kSecondStack, 0, 0x161593},
                                                         {kViewStack, 0, 0x1615b2},
                                                         {kVertexStack, 0, 0x1615c8}}));
        for (uint32_t s : {kGlobalStack, kSecondStack, kViewStack, kVertexStack}) EXPECT_EQ(ReadGuestU32(s), 0x00600004u);
    }
}

// A viewing actor without a zone object is reported (line 5504) after the view passes.
TEST_F(TreeDrawTest, RenderWithoutAZoneAsserts) {
    std::vector<uint32_t> reported;
    Fake(0x31720, [&](GuestContext* c) {
        reported = ReadWords(c->esp, 4);
        throw GuestThrowReachedHost{0, 0, ReadGuestU32(c->esp)};
    });
    WriteWords(viewer + 540, {0});
    EXPECT_THROW(CallThiscall(kRender, renderer, {Frame()}), GuestThrowReachedHost);
    EXPECT_EQ(Named("treepass").size(), 1u);
    EXPECT_EQ(reported, (std::vector<uint32_t>{0x1614c6, 0x25dee8, 0x25d978, 5504}));
}

// ---- the six directions ----

// Six views made through slot 104 with the direction table; a surface seen in several
// directions stored once at its first place; an actor entry at the limit not collected;
// +96 put back; the vertex stack released per direction.
TEST_F(TreeDrawTest, CubeCollection) {
    const uint32_t views = Frame();
    Item(views, 0, 4, 1);
    Item(views, 2, 6, 1);
    Item(views, 1, 4, 1);
    const uint32_t near = Entry(views, Actor(0)), at = Entry(views, Actor(0));
    SetF(near + 12, 9.5f);
    SetF(at + 12, 10.0f);
    WriteWords(render + 96, {0x9600});
    std::vector<uint32_t> rotations, seen96;
    answers["renderer.104"] = [&](GuestContext*, Ev& e) {
        rotations.insert(rotations.end(), e.args.begin() + 4, e.args.begin() + 7);
        return views;
    };
    answers["treepass"] = [&](GuestContext*, Ev&) {
        seen96.push_back(ReadGuestU32(render + 96));
        WriteWords(kVertexStack, {0x00700000});
        return 0u;
    };
    const uint32_t surfaces_out = AllocData(12 + 8) + 4, actors_out = AllocData(12 + 8) + 4;
    WriteWords(surfaces_out, {0, 0, 0});
    WriteWords(actors_out, {0, 0, 0});
    fm::CubeCollectInputs in;
    in.view_for_direction = [&](int, const fm::ModelledCallee&) { return views; };
    in.realloc_data = [&](uint32_t, uint32_t max) {
        const uint32_t b = AllocData(4 * max + 4);
        planned_reallocs.push_back(b);
        return b;
    };
    in.effects = [](fm::ModelMemory& m, const fm::ModelledCallee& c) {
        if (c.callee == "view_frame_tree_pass 0x15e450") m.PutU32(kVertexStack, 0x00700000);
    };
    const fm::ModelledRun want = fm::ModelViewCubeCollect(fm::CubeCollectMember::kTreePass, renderer, owner, surfaces_out,
                                                          actors_out, W(10.0f), in);
    const GuestSnapshot before = SnapshotGuest({{owner, 256},
                                                {viewer + 616, 32},
                                                {viewer + 1340, 16},
                                                {render + 92, 12},
                                                {surfaces_out - 4, 12 + 8},
                                                {actors_out - 4, 12 + 8},
                                                {kVertexStack, 16},
                                                {near, 288},
                                                {at, 288},
                                                {views, 364}});
    CallThiscall(kCube, renderer, {owner, surfaces_out, actors_out, W(10.0f)});
    EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.writes));
    EXPECT_TRUE(CallsAsModelled(AsModelNamed({{"renderer.104", "renderer slot 104"},
                                              {"treepass", "view_frame_tree_pass 0x15e450"},
                                              {"renderer.112", "renderer slot 112"},
                                              {"realloc", "dyn_array_realloc 0x30330"}}),
                                want.calls));
    EXPECT_TRUE(planned_reallocs.empty());
    EXPECT_EQ(rotations, (std::vector<uint32_t>{0x4000, 0, 0, 0xC000, 0, 0, 0, 0, 0, 0, 0x8000, 0, 0, 0xC000, 0, 0,
                                                0x4000, 0}));
    EXPECT_EQ(ReadWords(viewer + 632, 3), (std::vector<uint32_t>{0, 0x4000, 0}));
    EXPECT_EQ(seen96, std::vector<uint32_t>(6, 0));
    EXPECT_EQ(ReadGuestU32(render + 96), 0x9600u);
    EXPECT_EQ(ReadGuestU32(surfaces_out + 4), 2u);
    EXPECT_EQ(ReadWords(ReadGuestU32(surfaces_out), 2), (std::vector<uint32_t>{4, 6}));
    EXPECT_EQ(ReadGuestU32(actors_out + 4), 1u);
    // Each array grew once, from 0 to 1 + 3 / 8 + 32 places.
    EXPECT_EQ(ReadGuestU32(surfaces_out + 8), 33u);
    EXPECT_EQ(ReadGuestU32(actors_out + 8), 33u);
    EXPECT_EQ(Named("realloc").size(), 2u);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(actors_out)), ReadGuestU32(near + 232));
    EXPECT_EQ(Named("renderer.112").size(), 6u);
    EXPECT_EQ(ReadGuestU32(kVertexStack), 0u);

    log.clear();
    CallThiscall(kCubeBsp, renderer, {owner, surfaces_out});
    EXPECT_EQ(Named("bsppass").size(), 6u);
    EXPECT_EQ(ReadWords(viewer + 1344, 3), (std::vector<uint32_t>{0, 0x4000, 0}));
}

// ---- the secondary entries ----

// 0x160016 makes the preparation call with ecx and edx as they are and draws the item on;
// 0x160200 pops a frame (esp = ebp, pop ebp) and takes the lighting call when the zero
// flag is clear and [[eax+24]+72] is 0, else the plain path. Both go on to the end of the
// routine with the frame and registers as they were.
TEST_F(TreeDrawTest, SecondaryEntries) {
    const uint32_t root = Frame();
    const uint32_t item = Item(root, 2, 1, 2);
    const uint32_t tex = Texture("etex");
    WriteWords(surfaces + 64 + 24, {3});
    WriteWords(viewer + 2524, {5});
    WriteWords(model + 244, {1});
    const uint32_t array = AllocData(4);
    WriteGuestU32(array, item);
    auto frame = [&] {
        PrepareCall({root});
        guest::GuardFrameEnter(&ctx, 0x1a536e, 1096);
        guest::SetTryState(&ctx, 0);
        const uint32_t b = ctx.ebp;
        WriteGuestU32(b - 60, 2);      // pass 2
        WriteGuestU32(b - 64, 0);      // item 0
        WriteGuestU32(b - 48, 1);      // of a one-item array 2
        WriteGuestU32(b - 36, array);
        // The item's SurfaceDrawInfo as step 4 left it.
        for (uint32_t o = 0; o < 36; o += 4) WriteGuestU32(b - 168 + o, o == 0 ? 0x00F1A601u : o == 8 ? level : 0u);
        ctx.esi = renderer, ctx.edi = root, ctx.ebx = item;
    };
    frame();
    for (uint32_t a : {0xA5u, 0xA4u, 0xA3u, 0xA2u, ctx.ebp - 536}) guest::Push(&ctx, a);
    ctx.ecx = tex, ctx.edx = ReadGuestU32(tex), ctx.eax = 0x0BADEAEA;
    LookupGuestFunction(kAtMainPrepare)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    auto prepared = Named("etex.88");
    ASSERT_EQ(prepared.size(), 1u);
    EXPECT_EQ(prepared[0].ret, 0x160019u);
    EXPECT_EQ(prepared[0].args[1], 0xA2u);
    EXPECT_EQ(Named("etex.92").size(), 1u);  // the texture kept for the release
    ASSERT_EQ(Named("lighting.16").size(), 1u);
    EXPECT_EQ(Named("lighting.16")[0].args[35], 0u);  // pass 2
    EXPECT_EQ(Named("render.128").size(), 1u);

    int lit_rounds = 0;
    for (bool zero : {true, false, false}) {
        log.clear();
        frame();
        const uint32_t outer = ctx.ebp;
        guest::Push(&ctx, outer);
        ctx.ebp = ctx.esp;
        ctx.esp -= 64;
        ctx.eax = owner, ctx.ecx = 0x0BADC0C0, ctx.edx = 0x0BADEDED;
        ctx.zf = zero;
        // The texture the release finds.
        WriteGuestU32(outer - 84, tex);
        // The third round: the owner's switches forbid lighting.
        WriteGuestU32(switches + 72, lit_rounds == 1 ? 0x1u : 0u);
        const bool lit = !zero && lit_rounds++ == 0;
        LookupGuestFunction(kAtLightingChoice)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(Named("lighting.16").size(), lit ? 1u : 0u);
        EXPECT_EQ(Named("transform").size(), 1u);
        EXPECT_EQ(Named("etex.92").size(), 1u);
    }
}

// The gate: in the alternative mode with the switch 0, only empty_method_arg1(F).
TEST_F(TreeDrawTest, AlternativeModeDrawsNothing) {
    const uint32_t root = Frame();
    Item(root, 0, 1, 1);
    WriteWords(kAltMode, {1});
    CallThiscall(kTreeDraw, renderer, {root});
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].what, "empty");
    EXPECT_EQ(log[0].args, (std::vector<uint32_t>{root}));
    EXPECT_EQ(log[0].ret, 0x15fa6bu);
}

TEST_F(TreeDrawTest, AModelWithoutNodesAsserts) {
    Fake(0x31720, [](GuestContext* c) { throw GuestThrowReachedHost{0, 0, ReadGuestU32(c->esp)}; });
    WriteWords(model + 92, {0});
    EXPECT_THROW(CallThiscall(kTreeDraw, renderer, {Frame()}), GuestThrowReachedHost);
}

// ---- the debug colours of modes 3 and 4 ----

// Mode 3 takes the node texture's word +4 through the three 32-bit products, each cut to its
// low byte; mode 4 hands float_switch_convert the node index's fields (a negative index, so
// the arithmetic shift shows) and takes the three f32 it returns.
TEST_F(TreeDrawTest, DebugTextureAndNodeColours) {
    // Nodes on both sides of the model's node pointer, so the negative index reads a node.
    const uint32_t many = AllocData(72 * 9040), base = many + 72 * 9035;
    const int32_t n = -9029;
    const uint32_t node = base + 72 * static_cast<uint32_t>(n);
    WriteWords(model + 88, {base});
    WriteWords(node + 28, {3});
    const uint32_t tex = Texture("ntex");
    WriteWords(surfaces + 64 * 3, {tex});
    const uint32_t k = 0x9E3779B9;
    WriteWords(tex + 4, {k});
    const uint32_t out = AllocData(12);
    SetF(out, 0.15625f);
    SetF(out + 4, 0.34375f);
    SetF(out + 8, 0.71875f);
    answers["switchconvert"] = [&](GuestContext*, Ev&) { return out; };
    auto colour = [&] {
        const auto c = Named("colourbytes");
        EXPECT_EQ(c.size(), 1u);
        return c.empty() ? std::vector<uint32_t>{} : std::vector<uint32_t>(c[0].args.begin() + 1, c[0].args.end());
    };
    for (int32_t mode : {3, 4}) {
        log.clear();
        const uint32_t root = Frame();
        const uint32_t item = Item(root, 0, 1, static_cast<uint32_t>(n));
        WriteWords(viewer + 2524, {static_cast<uint32_t>(mode)});
        const fm::ItemDebugColour want = fm::ModelViewFrameTreeDrawItemDebugColour(
            root, item, [&](const fm::ModelledCallee&) { return fm::Vec3{F(out), F(out + 4), F(out + 8)}; },
            ctx.fpu_control);
        CallThiscall(kTreeDraw, renderer, {root});
        std::vector<uint32_t> modelled;
        for (float f : want.colour) modelled.push_back(W(f));
        EXPECT_EQ(colour(), modelled);
        auto part = [](uint32_t product) { return W(static_cast<float>((product & 0xFF) * static_cast<double>(kPanStep))); };
        if (mode == 3) {
            EXPECT_EQ(colour(), (std::vector<uint32_t>{part(k * 67), part(k * 91), part(k * static_cast<uint32_t>(-57)), 0}));
            EXPECT_TRUE(Named("switchconvert").empty());
        } else {
            const auto sc = Named("switchconvert");
            ASSERT_EQ(sc.size(), 1u);
            const uint32_t u = static_cast<uint32_t>(n);
            EXPECT_EQ((std::vector<uint32_t>(sc[0].args.begin() + 1, sc[0].args.end())),
                      (std::vector<uint32_t>{(u >> 5) & 0xFE, u & 0x3F,
                                             ((static_cast<uint32_t>(n >> 13) << 6) & 0xFF) ^ 0xFF}));
            EXPECT_EQ(colour(), (std::vector<uint32_t>{W(0.15625f), W(0.34375f), W(0.71875f), 0}));
        }
        const uint32_t info = Named("render.128")[0].args[1];
        EXPECT_EQ(ReadGuestU32(info), 0x40F1A601u) << mode;
        EXPECT_EQ(ReadGuestU32(info + 4), *want.packed) << mode;
    }
}

// ---- the flare ----

class FlareTest : public TreeDrawTest {
protected:
    // One sprite slot with an actor at (x, y, 2) in a view whose axes are the unit axes, centre
    // (0, 0) and projection factor 2 (so the sprite sits at (x, y)); width 320, height 300,
    // size factor 4: size 38.75, half 16.953125, margin (38.75 - 10) * half factor.
    void SetUpSprite(float x, float y) {
        root = Frame();
        WriteWords(viewer + 544, {0});
        WriteWords(render + 104, {1});
        data = AllocData(392);
        header = AllocData(32);
        for (uint32_t k = 0; k < 32; ++k) WriteWords(data + 12 * k, {0});
        answers["cacheget"] = [this](GuestContext*, Ev& e) {
            WriteGuestU32(e.args[2], header);
            return data;
        };
        SetF(root + 64, 1.0f);
        SetF(root + 80, 1.0f);
        SetF(root + 96, 1.0f);
        SetF(root + 220, 2.0f);
        WriteWords(root + 168, {320, 300});
        actor = Actor(0);
        WriteGuestU32(ReadGuestU32(level + 40), actor);
        WriteWords(level + 44, {1});
        SetF(actor + 620, x);
        SetF(actor + 624, y);
        SetF(actor + 628, 2.0f);
        SetF(actor + 824, 4.0f);
        WriteWords(actor + 768, {0x5B1E7000});
        WriteGuestU8(actor + 1003, 40);
        WriteGuestU8(actor + 1012, 0xF7 | 0x08);
        flare = AllocData(1500);
        for (uint32_t j = 0; j < 12; ++j) WriteWords(flare + 1320 + 4 * j, {0});
        WriteWords(actor + 540, {flare});
        WriteWords(data, {actor, 0});
        SetF(data + 8, 3.0f);
        clock_values = {1.0, 1.0};
        WriteGuestU8(kClockStarted, 1);
        WriteDouble(kLastClock, 1.0);
    }
    void Element(uint32_t j, uint32_t texture, float t, float size) {
        WriteWords(flare + 1320 + 4 * j, {texture});
        SetF(flare + 1368 + 4 * j, t);
        SetF(flare + 1416 + 4 * j, size);
    }
    std::vector<Ev> Tiles() {
        clock_reads = 0;
        SpritesAsModelled(root, data, header, data);
        return Named("tiles.100");
    }
    static constexpr float kSize = 38.75f, kHalfSize = 16.953125f, kMargin = 12.578125f;
    uint32_t root = 0, data = 0, header = 0, actor = 0, flare = 0;
};

// The first element's place against the tile area less the sprite's margins: at a bound it
// is inside (ordered, strict comparisons), a step past it stops the whole flare; the sprite
// is drawn either way, last.
TEST_F(FlareTest, TheFirstElementOutsideTheAreaStopsTheFlare) {
    static_assert(kSize * kHalf == kHalfSize && (kSize - 10) * kHalf == kMargin);
    struct Case {
        float x, y;
        bool drawn;
    };
    const float right = 640.0f - kHalfSize, bottom = 480.0f - kMargin;
    for (const Case& c : {Case{100, 100, true}, Case{kHalfSize, 100, true}, Case{kHalfSize - 0.0625f, 100, false},
                          Case{100, kMargin, true}, Case{100, kMargin - 0.0625f, false}, Case{right, 100, true},
                          Case{right + 0.0625f, 100, false}, Case{100, bottom, true},
                          Case{100, bottom + 0.0625f, false}}) {
        SetUpSprite(c.x, c.y);
        Element(0, 0x5F1A0000, 0.0f, 0.75f);
        const auto t = Tiles();
        ASSERT_EQ(t.size(), c.drawn ? 2u : 1u) << c.x << "," << c.y;
        EXPECT_EQ(t.back().args[0], 0x5B1E7000u);
        EXPECT_EQ(t.back().args[1], W(c.x - kHalfSize));
        EXPECT_EQ(t.back().args[2], W(c.y - kHalfSize));
        if (c.drawn) {
            const double e = kSize * 0.75 * kFlareScale, eh = e * kHalf;
            auto f = [](double v) { return W(static_cast<float>(v)); };
            EXPECT_EQ(t[0].args[0], 0x5F1A0000u);
            EXPECT_EQ((std::vector<uint32_t>(t[0].args.begin() + 1, t[0].args.begin() + 7)),
                      (std::vector<uint32_t>{f(c.x - eh), f(c.y - eh), f(e), f(e), 0, W(1.0f)}));
            // The flare's tiles carry the sprite's colour.
            EXPECT_EQ((std::vector<uint32_t>(t[0].args.begin() + 7, t[0].args.end())),
                      (std::vector<uint32_t>(t.back().args.begin() + 7, t.back().args.end())));
        }
    }
}

// The bounds of the first element at x87 precision: the margin vm and the area's far edges
// less the margins are stored nowhere. With a half factor whose products have more bits than
// an f32 (and a view taller than wide, so hd is negative), an element exactly on the rounded
// bound lies beyond the unrounded one and stops the flare; the f32 below it is inside.
TEST_F(FlareTest, TheBoundsAreNotRounded) {
    const float half_factor = 50003.0f / 131072.0f;
    const double half = kSize * static_cast<double>(half_factor), vm = (kSize + 100) * static_cast<double>(half_factor);
    const float right = static_cast<float>(640.0 - half), top = static_cast<float>(vm),
                bottom = static_cast<float>(480.0 - vm);
    ASSERT_TRUE(static_cast<float>(half) == half && right > 640.0 - half && top < vm && bottom > 480.0 - vm);
    struct Case {
        float x, y;
        bool drawn;
    };
    for (const Case& c : {Case{right, 100, false}, Case{std::nextafter(right, 0.0f), 100, true}, Case{100, top, false},
                          Case{100, std::nextafter(top, 1000.0f), true}, Case{100, bottom, false},
                          Case{100, std::nextafter(bottom, 0.0f), true}}) {
        SetUpSprite(c.x, c.y);
        WriteFloat(0x22f334, half_factor);
        WriteWords(root + 172, {520});
        Element(0, 0x5F1A0000, 0.0f, 0.75f);
        const auto t = Tiles();
        EXPECT_EQ(t.size(), c.drawn ? 2u : 1u) << c.x << "," << c.y;
    }
}

// The pushed places and sizes against the description's formula: the screen position, size,
// half, the element's place, e and eh are stored nowhere before the push, so each stays at
// x87 precision up to it. Each case has a word that moves by a bit when one of them is
// rounded to f32 on its own.
TEST_F(FlareTest, TheTilesAtX87Precision) {
    struct Case {
        float location[3], perspective, factor, t, element;
    };
    for (const Case& c : {Case{{1.80264282f, -3.46382141f, 24.834444f}, 169.49234f, 5.14858294f, 0.528587341f, 1.11906326f},
                          Case{{34.3318787f, -4.6867218f, 36.6653442f}, 220.60997f, 4.77050161f, 0.424633205f, 0.582996547f},
                          Case{{-10.0464325f, 19.7634354f, 31.1667843f}, 254.820099f, 7.29973793f, 0.16483885f,
                               0.681129813f}}) {
        SetUpSprite(c.location[0], c.location[1]);
        SetF(actor + 628, c.location[2]);
        SetF(root + 220, c.perspective);
        SetF(root + 200, 160.0f);
        SetF(root + 204, 150.0f);
        SetF(actor + 824, c.factor);
        Element(0, 0x5F1A0000, c.t, c.element);
        const auto t = Tiles();
        ASSERT_EQ(t.size(), 2u);
        const double k = c.perspective / static_cast<double>(c.location[2]);
        const double sx = c.location[0] * k + 160.0, sy = c.location[1] * k + 150.0;
        const double size = 320.0 * c.factor * kSizeScale, half = size * kHalf;
        const double x = sx - c.t * (320 - sx), y = sy - c.t * (240 - sy);
        const double e = size * c.element * kFlareScale, eh = e * kHalf;
        auto f = [](double v) { return W(static_cast<float>(v)); };
        EXPECT_EQ((std::vector<uint32_t>(t[0].args.begin() + 1, t[0].args.begin() + 5)),
                  (std::vector<uint32_t>{f(x - eh), f(y - eh), f(e), f(e)}));
        EXPECT_EQ((std::vector<uint32_t>(t[1].args.begin() + 1, t[1].args.begin() + 5)),
                  (std::vector<uint32_t>{f(sx - half), f(sy - half), f(size), f(size)}));
    }
}

// A sprite actor still in its level's list that is no valid object is reported (line 5248).
TEST_F(FlareTest, AnInvalidActorAsserts) {
    SetUpSprite(100, 100);
    answers["valid"] = [](GuestContext*, Ev&) { return 0u; };
    std::vector<uint32_t> reported;
    Fake(0x31720, [&](GuestContext* c) {
        reported = ReadWords(c->esp, 4);
        throw GuestThrowReachedHost{0, 0, ReadGuestU32(c->esp)};
    });
    EXPECT_THROW(Tiles(), GuestThrowReachedHost);
    ASSERT_EQ(Named("valid").size(), 1u);
    EXPECT_EQ(Named("valid")[0].self, actor);
    EXPECT_EQ(reported, (std::vector<uint32_t>{0x160d2a, 0x25ad7c, 0x25d978, 5248}));
}

// The row ends at the first null texture word; with all twelve set it ends after the
// twelfth (the word after them is the first position, non-zero here). The later elements lie
// along the line to the tile area's centre, whatever their place.
TEST_F(FlareTest, TheRowEndsAtANullTextureAndAfterTwelve) {
    const float sx = 200.0f, sy = 150.0f, cx = 320.0f, cy = 240.0f;
    for (uint32_t filled : {5u, 12u}) {
        SetUpSprite(sx, sy);
        for (uint32_t j = 0; j < 12; ++j)
            Element(j, j == filled ? 0u : 0x5F1A0000 + j, 0.125f + 0.5f * static_cast<float>(j), 0.25f + static_cast<float>(j));
        const auto t = Tiles();
        ASSERT_EQ(t.size(), filled + 1) << filled;
        for (uint32_t j = 0; j < filled; ++j) {
            const double pos = 0.125 + 0.5 * j;
            const double x = sx - pos * (cx - sx), y = sy - pos * (cy - sy);
            const double e = kSize * (0.25 + j) * kFlareScale, eh = e * kHalf;
            EXPECT_EQ(t[j].args[0], 0x5F1A0000 + j);
            EXPECT_EQ(t[j].args[1], W(static_cast<float>(x - eh))) << j;
            EXPECT_EQ(t[j].args[2], W(static_cast<float>(y - eh))) << j;
            EXPECT_EQ(t[j].args[3], W(static_cast<float>(e))) << j;
        }
        EXPECT_EQ(t.back().args[0], 0x5B1E7000u);
    }
}

// ---- the render's lit mode and script event ----

// The lit mode is set only with the viewer's block bit clear, the level-side bit 9 set and
// the switch 0; the script event goes to the stand-in when there is one, else the viewer,
// with the tile interface, while bit 0 of 0x2c5124 is set (the other bits kept).
TEST_F(TreeDrawTest, RenderLitModeAndScriptEvent) {
    const uint32_t root = Frame();
    struct Lit {
        uint8_t block;
        uint32_t level_side, sw;
        bool set;
    };
    for (const Lit& c : {Lit{0xFE, 0x200, 0, true}, Lit{0x01, 0x200, 0, false}, Lit{0x00, 0xFFFFFDFF, 0, false},
                         Lit{0x00, 0x200, 1, false}}) {
        WriteGuestU8(viewer + 2704, c.block);
        WriteWords(world + 1616, {c.level_side});
        WriteWords(kSwitch, {c.sw});
        WriteWords(viewer + 2524, {2});
        WriteWords(switches + 72, {0x7EADBEEF});
        CallThiscall(kRender, renderer, {root});
        EXPECT_EQ(ReadGuestU32(viewer + 2524), c.set ? 5u : 2u);
        EXPECT_EQ(ReadGuestU32(switches + 72), c.set ? 0u : 0x7EADBEEFu);
    }
    WriteGuestU8(viewer + 2704, 1);
    uint8_t during = 0;
    answers["event"] = [&](GuestContext*, Ev&) {
        during = ReadGuestU8(0x2c5124);
        return 0u;
    };
    const uint32_t stand_in = AllocData(64);
    struct Event {
        uint8_t bits;
        uint32_t stand_in, sw, to;
    };
    for (const Event& c : {Event{0xF7 | 0x08, 0, 0, viewer}, Event{0x08, stand_in, 0, stand_in}, Event{0xF7, 0, 0, 0},
                           Event{0x08, 0, 1, 0}}) {
        WriteGuestU8(viewer + 2520, c.bits);
        WriteWords(viewer + 2548, {c.stand_in});
        WriteWords(kSwitch, {c.sw});
        WriteGuestU8(0x2c5124, 0x5A);
        during = 0;
        log.clear();
        CallThiscall(kRender, renderer, {root});
        const auto e = Named("event");
        ASSERT_EQ(e.size(), c.to != 0 ? 1u : 0u);
        if (c.to != 0) {
            EXPECT_EQ(e[0].self, c.to);
            EXPECT_EQ(e[0].args, (std::vector<uint32_t>{tiles}));
            EXPECT_EQ(e[0].ret, 0x16155au);
            EXPECT_EQ(during, 0x5Bu);
        }
        EXPECT_EQ(ReadGuestU8(0x2c5124), 0x5Au);
    }
}

}  // namespace TW_TEST_FILE_ID
