// The front-to-back walk of the level model (model_visible_traverse) over a recording
// drawing object (its box test), view actor (its zone number and surface drawing), level
// waiver object, node items, log device and chunk taker of the global memory stack. The
// order of everything the walk hands out of each kind (items, box tests, surfaces), the
// node flags, the model cache and the records it leaves, and that it writes nothing else,
// are checked on every call against the model written from its description
// (level_view_pass_model.h), on seeded random trees and on inputs that put the viewer's
// distance and the side-plane products on their thresholds; the edge rows the description
// names are checked by hand too. Image constants have distinctive values, one per address.
#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>

#include "level_view_pass_model.h"
#include "support/engine_fakes.h"
#include "support/separating_inputs.h"

namespace TW_TEST_FILE_ID {

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

constexpr uint32_t kWalk = 0x13e400;
constexpr uint32_t kLogf = 0x2f910, kAllocChunk = 0x2f5b0, kRegister3428 = 0xc9f10, kLink3428 = 0xcbff0;
constexpr uint32_t kClass3428 = 0x448bc0;
constexpr uint32_t kNodeTable = 0x4753a0, kCounter = 0x4753f8, kTraceSwitch = 0x4753e0, kTracedNode = 0x29b090,
                   kLogDeviceGlobal = 0x296190;
constexpr uint32_t kGlobalStack = 0x2c2eec;
constexpr uint32_t kTraceBoxTest = 0x25aca4, kTraceBoxFailed = 0x25ac88, kTraceSide = 0x25ac28;
constexpr uint32_t kLogDevice = 0x00D0C0A4;
constexpr uint32_t kNone = 0xFFFFFFFF;

constexpr float kThreshold = 0.046875f;  // 0x22a038
constexpr float kFrontSign = 0.75f;      // 0x22f1d4
constexpr float kBackSign = -1.375f;     // 0x23120c, also the back-side bound

// One thing the walk did, in order: a box test (its box), an item (item, node, flag), a
// surface (node, side value, surface), a waiver asked (surface index), a trace line
// (format, two values).
struct Event {
    char kind;
    uint32_t a = 0, b = 0, c = 0;
    bool operator==(const Event&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Event& e) {
    return o << e.kind << std::hex << "(0x" << e.a << " 0x" << e.b << " 0x" << e.c << ")";
}

struct Node {
    float normal[3] = {0, 0, 1}, w = 0;
    uint32_t surface = 0;
    uint32_t front = kNone, back = kNone, coplanar = kNone, box = kNone;
    uint8_t back_value = 0, front_value = 0, pass = 0, flags = 0;
    uint32_t items = 0;    // how many items its list holds (0: no first table word)
    uint32_t second = 1;   // its second table word
};

class WalkTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        WriteFloat(0x22a038, kThreshold);
        WriteFloat(0x22f1d4, kFrontSign);
        WriteFloat(0x23120c, kBackSign);
        WriteWords(kLogDeviceGlobal, {kLogDevice});
        WriteWords(kTraceSwitch, {0});
        WriteWords(kTracedNode, {kNone});
        WriteWords(kCounter, {0x51});
        Fake(kLogf, [this](GuestContext* c) {
            // Only the side line takes values (the side and the near child).
            const uint32_t format = ReadGuestU32(c->esp + 8);
            const bool values = format == kTraceSide;
            events.push_back({'T', format, values ? ReadGuestU32(c->esp + 12) : 0, values ? ReadGuestU32(c->esp + 16) : 0});
            log_devices.push_back(ReadGuestU32(c->esp + 4));
            log_returns.push_back(ReadGuestU32(c->esp));
            c->esp += 4;
        });
        Fake(kAllocChunk, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 chunk_sizes.push_back(a[0]);
                 EXPECT_EQ(c->ecx, kGlobalStack);
                 const uint32_t chunk = Chunk(chunks_used++);
                 WriteWords(kGlobalStack, {chunk + 8, chunk + 4096});
                 WriteWords(kGlobalStack + 12, {chunk});
                 return chunk + 8;
             }));
        // The stack's first chunk, its top not 8-aligned.
        first_chunk = AllocData(1 << 16);
        WriteWords(kGlobalStack, {first_chunk + 4, first_chunk + (1 << 16), 4096, first_chunk});

        // Class records: a chain ends at a parent word (+40) of 0.
        class3428 = AllocData(64);
        WriteWords(class3428 + 40, {0});
        WriteWords(kClass3428, {class3428});
        derived_class = AllocData(64);
        WriteWords(derived_class + 40, {class3428});
        other_class = AllocData(64);
        WriteWords(other_class + 40, {0});

        // The drawing object: slot 34 answers by box, and fills its rectangle record.
        self = MakeObject(34, 4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            EXPECT_EQ(c->ecx, self);
            EXPECT_EQ(a[0], frame);
            EXPECT_EQ(a[2], 0u);
            EXPECT_EQ(a[3], c->esp + 20);  // the 20-byte local right above the arguments
            for (uint32_t w = 0; w < 20; w += 4) WriteWords(a[3] + w, {0xFEEDF00D});
            events.push_back({'B', a[1]});
            return box_results.count(a[1]) ? box_results[a[1]] : 1u;
        });
        // The view actor: slot 56 (zone, model), slot 58 (node, side, surface).
        viewer = AllocData(64);
        const uint32_t viewer_vtable = AllocData(4 * 64);
        WriteWords(viewer, {viewer_vtable});
        WriteWords(viewer_vtable + 4 * 56, {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(c->ecx, viewer);
                       zone_calls.push_back(a);
                       return viewer_zone;
                   }))});
        WriteWords(viewer_vtable + 4 * 58, {FakeAt(Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(c->ecx, viewer);
                       events.push_back({'S', a[0], a[1], a[2]});
                       return 0u;
                   }))});
        ViewerOfClass(other_class);  // not an actor3428 unless a test says so
        item_vtable = AllocData(16);
        WriteWords(item_vtable, {FakeAt(Stdcall(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(a[0], viewport);
                       EXPECT_EQ(a[1], frame);
                       events.push_back({'I', c->ecx, a[2], a[3]});
                       return 0u;
                   }))});
        waiver = MakeObject(3, 1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            EXPECT_EQ(c->ecx, waiver);
            events.push_back({'W', a[0]});
            return waived.count(a[0]) ? 1u : 0u;
        });

        viewport = AllocData(256);
        WriteWords(viewport + 48, {viewer});
        WriteWords(viewport + 152, {0});  // no base surface flags
        level = AllocData(256);
        model = AllocData(512);
        WriteWords(level + 140, {model});
        frame = AllocData(512);
        WriteWords(frame, {viewport, level});
        WriteWords(frame + 24, {0x3C07});
        // The view at the origin; side planes of zero normals face away from nothing.
        SetOrigin(0, 0, 0);
        SetSidePlanes({});
        // The model's other arrays, as the cache sees them.
        WriteWords(model + 104, {0x00A10400});
        WriteWords(model + 120, {0x00A10120});
        WriteWords(model + 136, {0x00A10136});
        WriteWords(model + 192, {0x00A10192});
        WriteWords(model + 204, {0x00A10204});
        WriteWords(model + 312, {0x00F1A600});
    }

    uint32_t MakeObject(uint32_t slot, int argc, FakeBody body) {
        const uint32_t object = AllocData(16), vtable = AllocData(4 * (slot + 1));
        WriteWords(object, {vtable});
        WriteWords(vtable + 4 * slot, {FakeAt(Stdcall(argc, body))});
        return object;
    }

    // Writes the nodes, their surfaces (64 bytes each, flags given), boxes (one per node,
    // 28 bytes) and item lists into the model and the per-node table.
    void Build(const std::vector<Node>& nodes, const std::vector<uint32_t>& surface_flags) {
        tree = nodes;
        ASSERT_LE(nodes.size(), kMaxNodes);
        ASSERT_LE(surface_flags.size(), kMaxSurfaces);
        if (node_array == 0) {
            node_array = AllocData(72 * kMaxNodes);
            surfaces = AllocData(64 * kMaxSurfaces);
            boxes = AllocData(28 * kMaxNodes);
            table = AllocData(8 * kMaxNodes);
            item_pool = AllocData(8 * 2 * kMaxNodes);
        }
        uint32_t next_item = item_pool;
        for (size_t i = 0; i < surface_flags.size(); ++i) WriteWords(surfaces + 64 * i + 4, {surface_flags[i]});
        item_lists.assign(nodes.size(), {});
        for (size_t n = 0; n < nodes.size(); ++n) {
            const Node& d = nodes[n];
            const uint32_t h = node_array + 72 * n;
            WriteWords(h, {Bits(d.normal[0]), Bits(d.normal[1]), Bits(d.normal[2]), Bits(d.w)});
            WriteWords(h + 28, {d.surface});
            WriteWords(h + 36, {d.front, d.back, d.coplanar});
            WriteWords(h + 52, {d.box});
            const uint8_t bytes[4] = {d.back_value, d.front_value, d.pass, d.flags};
            WriteBytes(h + 56, bytes, 4);
            uint32_t head = 0;
            for (uint32_t k = 0; k < d.items; ++k) {
                const uint32_t item = next_item;
                next_item += 8;
                WriteWords(item, {item_vtable, head});
                head = item;
                item_lists[n].insert(item_lists[n].begin(), item);
            }
            WriteWords(table + 8 * n, {head, d.second});
        }
        WriteWords(kNodeTable, {table});
        WriteWords(model + 88, {node_array, static_cast<uint32_t>(nodes.size())});
        WriteWords(model + 152, {surfaces});
        WriteWords(model + 264, {boxes});
        WriteWords(level + 240, {0});
    }
    uint32_t NodeAddress(uint32_t n) const { return node_array + 72 * n; }
    uint32_t BoxAddress(uint32_t n) const { return boxes + 28 * n; }
    void SetOrigin(float x, float y, float z) { WriteWords(frame + 52, {Bits(x), Bits(y), Bits(z)}); }
    void SetSidePlanes(const float (&normals)[4][3]) {
        for (uint32_t k = 0; k < 4; ++k)
            for (uint32_t c = 0; c < 3; ++c) WriteFloat(frame + 252 + 12 * k + 4 * c, normals[k][c]);
    }
    void ViewerOfClass(uint32_t cls) { WriteWords(viewer + 36, {cls}); }
    // The chunks the stack's chunk taker hands out, in order (the model's and the call's).
    uint32_t Chunk(size_t k) {
        while (chunk_pool.size() <= k) chunk_pool.push_back(AllocData(4096));
        return chunk_pool[k];
    }
    // The walk against the description's model: its item calls, box tests and surface
    // draws, each kind in order, and every word of the records, the model cache, the stack
    // and its chunks that the call changed.
    uint32_t Run() {
        models::TraverseInputs in;
        in.registered_actor3428 = class3428;
        in.view_actor_zone = [this](uint32_t, uint32_t) { return viewer_zone; };
        in.box_visible = [this](uint32_t box) { return box_results.count(box) ? box_results.at(box) : 1u; };
        in.box_test_waived = [this](int32_t s) { return waived.count(static_cast<uint32_t>(s)) ? 1u : 0u; };
        size_t model_chunks = 0;
        in.alloc_chunk = [this, &model_chunks](uint32_t) {
            const uint32_t chunk = Chunk(model_chunks++);
            return models::StackChunk{chunk + 8, chunk + 4096, chunk};
        };
        const models::TraverseModel want = models::ModelModelVisibleTraverse(frame, in);
        std::vector<GuestRange> ranges = {{0x472370 - 4, 40}, {kClass3428 - 4, 12}, {kGlobalStack - 4, 24},
                                          {first_chunk, 1 << 16}, {frame, 512}, {viewport, 256},
                                          {level, 256}, {model, 512}};
        if (node_array != 0) {
            ranges.push_back({node_array, 72 * kMaxNodes});
            ranges.push_back({surfaces, 64 * kMaxSurfaces});
            ranges.push_back({table, 8 * kMaxNodes});
        }
        for (uint32_t chunk : chunk_pool) ranges.push_back({chunk, 4096});
        const GuestSnapshot before = SnapshotGuest(ranges);
        const size_t first = events.size();
        chunks_used = 0;
        const uint32_t eax = CallThiscall(kWalk, self, {frame});
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.call.writes));
        std::vector<Event> items, tests, draws;
        for (size_t k = first; k < events.size(); ++k) {
            const Event& e = events[k];
            if (e.kind == 'I') items.push_back(e);
            if (e.kind == 'B') tests.push_back(e);
            if (e.kind == 'S') draws.push_back(e);
        }
        std::vector<Event> want_items, want_tests, want_draws;
        for (const models::TraverseItemCall& c : want.items) want_items.push_back({'I', c.item, c.node, c.flag});
        for (const models::TraverseBoxTest& b : want.box_tests) want_tests.push_back({'B', b.box});
        for (const models::TraverseSurfaceDraw& d : want.draws) want_draws.push_back({'S', d.node, d.side_value, d.surface});
        EXPECT_EQ(items, want_items);
        EXPECT_EQ(tests, want_tests);
        EXPECT_EQ(draws, want_draws);
        return eax;
    }
    uint32_t NodeFlags(uint32_t n) { return ReadGuestU32(NodeAddress(n) + 56) >> 24; }

    uint32_t self = 0, viewer = 0, viewport = 0, level = 0, model = 0, frame = 0, waiver = 0, item_vtable = 0;
    uint32_t class3428 = 0, derived_class = 0, other_class = 0, first_chunk = 0;
    static constexpr size_t kMaxNodes = 512, kMaxSurfaces = 16;
    uint32_t node_array = 0, surfaces = 0, boxes = 0, table = 0, item_pool = 0;
    std::vector<uint32_t> chunk_pool;
    size_t chunks_used = 0;
    uint32_t viewer_zone = 0x7A01;
    std::vector<Node> tree;
    std::vector<std::vector<uint32_t>> item_lists;
    std::map<uint32_t, uint32_t> box_results;
    std::set<uint32_t> waived;
    std::vector<Event> events;
    std::vector<std::vector<uint32_t>> zone_calls;
    std::vector<uint32_t> chunk_sizes, log_devices, log_returns;
};

// A random tree of up to `depth` levels below node 0, with coplanar chains hung off some
// nodes, each with its own box and surface.
struct TreeMaker {
    std::mt19937& rng;
    std::vector<Node> nodes;
    uint32_t surface_count;
    float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(rng); }
    Node RandomNode() {
        Node d;
        for (float& c : d.normal) c = Uniform(-1, 1);
        d.w = Uniform(-2, 2);
        d.surface = rng() % surface_count;
        d.box = Chance(0.85) ? static_cast<uint32_t>(nodes.size()) : kNone;
        d.back_value = 0x10 + rng() % 0x60;
        d.front_value = 0x80 + rng() % 0x60;
        d.pass = Chance(0.5) ? 1 + rng() % 200 : 0;
        d.flags = static_cast<uint8_t>(rng() & 0x31);
        d.items = Chance(0.9) ? 1 + rng() % 2 : 0;
        d.second = Chance(0.85) ? 0x5EC0000 + rng() % 1000 : 0;
        return d;
    }
    uint32_t Make(int depth) {
        const uint32_t n = static_cast<uint32_t>(nodes.size());
        nodes.push_back(RandomNode());
        if (Chance(0.3)) {
            uint32_t last = n;
            for (int k = 0, m = 1 + rng() % 2; k < m; ++k) {
                const uint32_t c = static_cast<uint32_t>(nodes.size());
                nodes.push_back(RandomNode());
                nodes[last].coplanar = c;
                last = c;
            }
        }
        if (depth > 0 && Chance(0.75)) {
            const uint32_t child = Make(depth - 1);
            nodes[n].front = child;
        }
        if (depth > 0 && Chance(0.75)) {
            const uint32_t child = Make(depth - 1);
            nodes[n].back = child;
        }
        return n;
    }
};

TEST_F(WalkTest, RandomTreesAgainstTheRecursiveModel) {
    std::mt19937 rng(0x13e400);
    const uint32_t surface_flag_choices[] = {0, 0x1000, 0x4000000, 0x100, 0x4000100, 0x20, 0x1100};
    for (int round = 0; round < 400; ++round) {
        TreeMaker maker{rng, {}, 12};
        maker.Make(5);
        std::vector<uint32_t> flags;
        for (uint32_t s = 0; s < maker.surface_count; ++s) flags.push_back(surface_flag_choices[rng() % 7]);
        Build(maker.nodes, flags);
        box_results.clear();
        for (uint32_t n = 0; n < tree.size(); ++n)
            if (rng() % 4 == 0) box_results[BoxAddress(n)] = 0;
        waived.clear();
        if (round % 3 == 0) {
            WriteWords(level + 240, {waiver});
            for (uint32_t s = 0; s < maker.surface_count; ++s)
                if (rng() % 3 == 0) waived.insert(s);
        }
        WriteWords(viewport + 152, {round % 5 == 0 ? 0x1000u : round % 7 == 0 ? 0x4000000u : 0x8u});
        WriteWords(kCounter, {static_cast<uint32_t>(rng())});
        const float ox = maker.Uniform(-3, 3), oy = maker.Uniform(-3, 3), oz = maker.Uniform(-3, 3);
        SetOrigin(ox, oy, oz);
        float sides[4][3];
        for (auto& s : sides)
            for (float& c : s) c = maker.Uniform(-1.2f, 1.2f);
        SetSidePlanes(sides);
        const bool draws = round % 4 != 1;
        ViewerOfClass(draws ? derived_class : other_class);
        viewer_zone = round % 6 == 0 ? 0x7A00 : 0x7A01;
        WriteWords(frame + 24, {round % 6 == 0 ? 0x3C00u : 0x3C07u});
        const bool traced = round % 5 == 2;
        WriteWords(kTraceSwitch, {traced ? 1u : 0u});
        WriteWords(kTracedNode, {static_cast<uint32_t>(rng() % tree.size())});

        events.clear();
        WriteWords(kGlobalStack, {first_chunk + 4});
        Run();  // against the model
        ASSERT_FALSE(HasFailure()) << "round " << round;
    }
}

// Trees whose viewer lies on each node's plane or one f32 unit either side of it (the
// threshold's tie, with the distance's x product added to the z and y sum), and side
// planes whose products with the node's normal lie around the threshold, summed x, y, z:
// the sides, the far subtrees and the surfaces drawn from those ties, against the model.
TEST_F(WalkTest, TiesAtTheThresholdsAgainstTheModel) {
    std::mt19937 rng(0x13e4f3);
    SeparatingInputs gen(0x13e400);
    ViewerOfClass(derived_class);
    for (int round = 0; round < 300; ++round) {
        TreeMaker maker{rng, {}, 4};
        maker.Make(3);
        // Planes x = w: the origin's x decides; w put so that x - w is around K.
        const float x = gen.Ordinary(-2, 4);
        for (Node& d : maker.nodes) {
            d.normal[0] = 1, d.normal[1] = 0, d.normal[2] = 0;
            d.w = static_cast<float>(static_cast<double>(x) - gen.NearF32(kThreshold));
        }
        Build(maker.nodes, {0, 0x100, 0x4000000, 0x20});
        const float y = gen.Ordinary(), z = gen.Ordinary();
        SetOrigin(x, y, z);
        // Side planes whose dot with (1, 0, 0) times the sign lies around K.
        float sides[4][3];
        for (auto& s : sides) {
            const bool front = gen.Coin();
            s[0] = static_cast<float>(static_cast<double>(gen.NearF32(kThreshold)) / (front ? kFrontSign : kBackSign));
            s[1] = gen.Ordinary();
            s[2] = gen.Ordinary();
        }
        SetSidePlanes(sides);
        WriteWords(kCounter, {static_cast<uint32_t>(rng())});
        events.clear();
        WriteWords(kGlobalStack, {first_chunk + 4});
        Run();
        ASSERT_FALSE(HasFailure()) << "seed " << gen.seed << " round " << round;
    }
}

// The set-up: the model cache, the zone byte from an actor3428's slot 56 (its low byte) or
// from the frame, the class registered on first use, the first record on the stack.
TEST_F(WalkTest, SetUpWritesTheModelCacheAndTakesTheZoneByte) {
    Build({Node{}}, {0});  // a root without a table entry: nothing is walked
    ViewerOfClass(derived_class);
    WriteWords(kClass3428, {0});
    std::vector<uint32_t> registered;
    Fake(kRegister3428, [&](GuestContext* c) {
        registered.push_back(ReadGuestU32(c->esp + 4));
        registered.push_back(ReadGuestU32(c->esp));
        c->eax = class3428;
        c->esp += 4;
    });
    Fake(kLink3428, [&](GuestContext* c) {
        registered.push_back(ReadGuestU32(c->esp));
        EXPECT_EQ(ReadGuestU32(kClass3428), class3428);
        c->esp += 4;
    });
    Run();
    ASSERT_EQ(registered.size(), 3u);
    EXPECT_EQ(registered[0], 0x230498u);
    for (uint32_t r : {registered[1], registered[2]}) {
        EXPECT_GT(r, kWalk);
        EXPECT_LT(r, 0x13ea20u);
    }
    ASSERT_EQ(zone_calls.size(), 1u);
    EXPECT_EQ(zone_calls[0], (std::vector<uint32_t>{0x3C07, model}));
    EXPECT_EQ(ReadWords(0x472370, 8), (std::vector<uint32_t>{model + 204, 0x00A10192, model + 136, 0x00A10120,
                                                              0x00A10400, surfaces, node_array, frame}));
    EXPECT_TRUE(events.empty());
    // One record, 8-aligned, its link 0; nothing is popped from the stack.
    const uint32_t record = (first_chunk + 4 + 7) & ~7u;
    EXPECT_EQ(ReadGuestU32(kGlobalStack), record + 24);
    EXPECT_EQ(ReadGuestU32(record + 20), 0u);
}

// The zone byte decides the surfaces flagged 0x4000000: the low byte of slot 56's answer. A
// viewer of another class draws nothing and is not asked.
TEST_F(WalkTest, TheZoneByteIsTheLowByteOfTheViewersAnswer) {
    Node root;
    root.items = 1;
    root.surface = 1;
    for (auto [cls, answer, drawn] : {std::tuple{1, 0x7A00u, false}, {1, 0x7A01u, true}, {0, 0x7A01u, false}}) {
        Build({root}, {0, 0x4000000});
        ViewerOfClass(cls ? derived_class : other_class);
        viewer_zone = answer;
        events.clear();
        zone_calls.clear();
        Run();
        EXPECT_EQ(zone_calls.size(), cls ? 1u : 0u);
        EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const Event& e) { return e.kind == 'S'; }),
                  drawn ? 1 : 0);
    }
}

TEST_F(WalkTest, AModelWithoutNodesReturnsAtOnce) {
    Build({}, {0});
    WriteWords(0x47238c, {0});
    const uint32_t top = ReadGuestU32(kGlobalStack);
    ViewerOfClass(derived_class);
    Run();
    EXPECT_EQ(ReadGuestU32(kGlobalStack), top);
    EXPECT_EQ(ReadGuestU32(0x47238c), 0u);
    EXPECT_TRUE(zone_calls.empty());
    EXPECT_TRUE(events.empty());
}

// dist = K exactly is behind: the far child is +40, the second table word decides, the back
// value is drawn; just above it the node is in front.
TEST_F(WalkTest, AViewerOnThePlaneIsBehind) {
    ViewerOfClass(derived_class);
    const auto root_node = [](bool front) {
        Node root;
        root.normal[0] = 1, root.normal[1] = 0, root.normal[2] = 0, root.w = 1.0f;
        root.items = 1, root.second = 0x5EC0;
        root.front = front ? 2 : 1;  // near is node 1 on either side
        root.back = front ? 1 : 2;
        root.back_value = 0x21, root.front_value = 0x9C;
        root.pass = 1;
        return root;
    };
    Node child;
    child.items = 1;
    for (auto [x, front] : {std::pair{1.046875f, false}, {std::nextafter(1.046875f, 2.0f), true}}) {
        Build({root_node(front), child, child}, {0});
        SetOrigin(x, 0.0f, 0.0f);
        events.clear();
        Run();
        // Near child 1 and its surface, the root's surface, then far child 2 and its surface.
        ASSERT_EQ(events.size(), 6u);
        EXPECT_EQ(events[0], (Event{'I', item_lists[0][0], 0, 0x00F1A600}));
        // The child at +36 gets the flag with the pass bit cleared, the one at +40 with it set.
        EXPECT_EQ(events[1], (Event{'I', item_lists[1][0], 1, front ? 0x00F1A601u : 0x00F1A600u}));
        EXPECT_EQ(events[3], (Event{'S', NodeAddress(0), front ? 0x9Cu : 0x21u, surfaces}));
        EXPECT_EQ(events[4], (Event{'I', item_lists[2][0], 2, front ? 0x00F1A600u : 0x00F1A601u}));
    }
    // Behind, a second table word of 0 skips the root's surfaces and its far subtree.
    Node root = root_node(false);
    root.second = 0;
    Build({root, child, child}, {0});
    SetOrigin(1.046875f, 0, 0);
    events.clear();
    Run();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].b, 1u);
    EXPECT_EQ(events[2], (Event{'S', NodeAddress(1), 0, surfaces}));
}

// The distance adds the x product to the sum of the z and y products, then takes w: with
// x and z products of 2^60 and -2^60 and a y product of 1, the 1 is lost in the z and y sum,
// so the viewer is on the plane (behind); summed x and z first it would be 1, in front.
TEST_F(WalkTest, TheDistanceAddsXToTheZAndYSum) {
    ViewerOfClass(derived_class);
    Node root;
    root.normal[0] = 0x1p30f, root.normal[1] = 1, root.normal[2] = 0x1p30f, root.w = 0;
    root.items = 1;
    root.back_value = 0x4B, root.front_value = 0xF7;
    Build({root}, {0});
    SetOrigin(0x1p30f, 1, -0x1p30f);
    Run();
    EXPECT_EQ(events, (std::vector<Event>{{'I', item_lists[0][0], 0, 0x00F1A600}, {'S', NodeAddress(0), 0x4B, surfaces}}));
}

// Behind its plane, a surface further than the back bound (strictly below it) is drawn only
// when flagged 0x100 or 0x4000000 (every other bit set leaves it out).
TEST_F(WalkTest, SurfacesFarBehindAreDrawnOnlyWhenFlagged) {
    ViewerOfClass(derived_class);
    Node root;
    root.normal[0] = 1, root.normal[1] = 0, root.normal[2] = 0, root.w = 0;
    root.items = 1;
    const float below = std::nextafter(kBackSign, -2.0f);
    for (auto [x, flags, drawn] : {std::tuple{kBackSign, 0u, true}, {below, 0u, false}, {below, 0x100u, true},
                                    {below, 0x4000000u, true}, {below, ~0x4000100u, false}}) {
        Build({root}, {flags});
        SetOrigin(x, 0, 0);
        events.clear();
        Run();
        EXPECT_EQ(events.size(), drawn ? 2u : 1u) << x << " " << flags;
    }
}

// A node that faces away from all four side planes: its near subtree is walked, then its
// surfaces and far subtree are dropped; a product equal to the threshold is not enough, and
// the back side takes the back sign.
TEST_F(WalkTest, ANodeFacingAwayFromTheSidePlanesDropsItsFarSubtree) {
    ViewerOfClass(derived_class);
    Node root, child;
    root.items = child.items = 1;
    root.front = 1, root.back = 2;
    Build({root, child, child}, {0});
    const auto walked = [&] {
        events.clear();
        Run();
        std::vector<uint32_t> out;
        for (const Event& e : events)
            if (e.kind == 'I') out.push_back(e.b);
        return out;
    };
    const auto surfaces_drawn = [&] {
        return std::count_if(events.begin(), events.end(), [](const Event& e) { return e.kind == 'S'; });
    };
    // In front: near is 2, far is 1. Products (n . N) x 0.75: 0.0703125 gives 0.052734375,
    // above K = 0.046875; 0.0625 gives K itself.
    SetOrigin(0, 0, 5);
    const float above = 0.0703125f, at = 0.0625f;
    SetSidePlanes({{0, 0, above}, {0, 0, above}, {0, 0, above}, {0, 0, above}});
    EXPECT_EQ(walked(), (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(surfaces_drawn(), 0);  // the children face away too
    for (int k = 0; k < 4; ++k) {
        float planes[4][3] = {{0, 0, above}, {0, 0, above}, {0, 0, above}, {0, 0, above}};
        planes[k][2] = at;
        SetSidePlanes(planes);
        EXPECT_EQ(walked(), (std::vector<uint32_t>{0, 2, 1})) << k;
        EXPECT_EQ(surfaces_drawn(), 3) << k;
    }
    // Behind the plane the sign is -1.375: normals pointing down face away.
    SetOrigin(0, 0, -5);
    SetSidePlanes({{0, 0, -above}, {0, 0, -above}, {0, 0, -above}, {0, 0, -above}});
    EXPECT_EQ(walked(), (std::vector<uint32_t>{0, 1}));
}

// A node that passed is tested again only when (n XOR counter) & 15 is 0; one that failed is
// tested in every view, and passing clears its bit.
TEST_F(WalkTest, BoxTestsAreCachedInTheNodeBit) {
    Node root, child;
    root.items = child.items = 1;
    root.box = 0, child.box = 1;
    root.front = 1;
    child.flags = 0x10;  // failed before
    Build({root, child}, {0});
    SetOrigin(0, 0, -1);  // behind the root: its +36 child is near
    for (auto [counter, root_tested, child_tested] :
         {std::tuple{0x40u, true, true}, {0x41u, false, true}, {0x4Fu, false, false}, {0x50u, true, false},
          {0x3F1u, false, true}}) {
        WriteWords(kCounter, {counter});
        events.clear();
        Run();
        std::vector<uint32_t> tested;
        for (const Event& e : events)
            if (e.kind == 'B') tested.push_back(e.a);
        std::vector<uint32_t> want;
        if (root_tested) want.push_back(BoxAddress(0));
        if (child_tested) want.push_back(BoxAddress(1));
        EXPECT_EQ(tested, want) << counter;
        EXPECT_EQ(NodeFlags(1), 0u);
    }
    // Failing sets the bit and ends the subtree; the bit has it tested in every later view.
    box_results[BoxAddress(1)] = 0;
    for (uint32_t counter : {0x41u, 0x42u, 0x43u}) {
        WriteWords(kCounter, {counter});
        events.clear();
        Run();
        EXPECT_EQ(events, (std::vector<Event>{{'I', item_lists[0][0], 0, 0x00F1A600}, {'B', BoxAddress(1)}}));
        EXPECT_EQ(NodeFlags(1), 0x10u);
    }
    // A surface flagged 0x1000 (here through the viewport's flags) or a waived surface is
    // never tested, whatever the bit says.
    WriteWords(viewport + 152, {0x1000});
    events.clear();
    Run();
    EXPECT_EQ(events, (std::vector<Event>{{'I', item_lists[0][0], 0, 0x00F1A600},
                                          {'I', item_lists[1][0], 1, 0x00F1A600}}));
    WriteWords(viewport + 152, {0});
    WriteWords(level + 240, {waiver});
    waived.insert(0);
    events.clear();
    Run();
    EXPECT_EQ(events, (std::vector<Event>{{'W', 0}, {'I', item_lists[0][0], 0, 0x00F1A600}, {'W', 0},
                                          {'I', item_lists[1][0], 1, 0x00F1A600}}));
    EXPECT_EQ(NodeFlags(1), 0x10u);
}

// The three trace lines go to the log device, for the traced node only and only while the
// switch is on.
TEST_F(WalkTest, TraceLinesOnlyForTheTracedNode) {
    Node root, child;
    root.items = child.items = 1;
    root.box = 0, child.box = 1;
    root.back = 1;  // in front: the +40 child is near
    child.flags = 0x10;
    Build({root, child}, {0});
    SetOrigin(0, 0, 1);
    box_results[BoxAddress(1)] = 0;
    WriteWords(kCounter, {0x40});
    for (auto [on, traced] : {std::pair{1u, 1u}, {1u, 0u}, {0u, 1u}, {0u, 0u}}) {
        WriteWords(kTraceSwitch, {on});
        WriteWords(kTracedNode, {traced});
        events.clear();
        log_devices.clear();
        Run();
        std::vector<Event> lines;
        for (const Event& e : events)
            if (e.kind == 'T') lines.push_back(e);
        if (!on) {
            EXPECT_TRUE(lines.empty());
        } else if (traced == 1) {
            EXPECT_EQ(lines, (std::vector<Event>{{'T', kTraceBoxTest}, {'T', kTraceBoxFailed}}));
        } else {
            // The root: its test, then its side (in front, near child 1).
            EXPECT_EQ(lines, (std::vector<Event>{{'T', kTraceBoxTest}, {'T', kTraceSide, 1, 1}}));
        }
        for (uint32_t d : log_devices) EXPECT_EQ(d, kLogDevice);
        for (uint32_t r : log_returns) {
            EXPECT_GT(r, kWalk);
            EXPECT_LT(r, 0x13ea20u);
        }
    }
}

// A push past the chunk's end takes a chunk of 32 bytes and puts the record there.
TEST_F(WalkTest, RecordsPastTheChunksEndGoOnANewChunk) {
    Node root, child;
    root.items = child.items = 1;
    root.back = 1;  // in front: the +40 child is near
    Build({root, child}, {0});
    SetOrigin(0, 0, 1);
    const uint32_t first = first_chunk + 64;
    WriteWords(kGlobalStack, {first, first + 24 + 16});  // room for the first record only
    Run();
    EXPECT_EQ(chunk_sizes, (std::vector<uint32_t>{32}));
    const uint32_t chunk = ReadGuestU32(kGlobalStack + 12);
    EXPECT_EQ(ReadGuestU32(kGlobalStack), chunk + 8 + 24);
    EXPECT_EQ(ReadGuestU32(chunk + 8 + 20), first);  // the new record links back to the first
    EXPECT_EQ(ReadWords(first, 5), (std::vector<uint32_t>{0, kNone, 0x00F1A600, 0x00F1A600, 1}));
}

}  // namespace TW_TEST_FILE_ID
