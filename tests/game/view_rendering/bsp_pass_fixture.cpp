/*
 * Lays out in guest memory what one run of the view pass reads, and replaces the routines the pass
 * calls with fakes that answer from scripted maps and record their calls. SetUp writes the fixed
 * objects and installs the fakes; a test then fills nodes, surfaces and the maps, and Run writes
 * the model through Build before it enters the pass. The fakes look up their answers at call time
 * and append to vectors that the test compares afterwards. The scan fake learns its node from
 * last_built, which the build fake sets, so it answers for the polygon built last.
 */
#include "bsp_pass_fixture.h"

#include <algorithm>

using namespace bsp_pass_test;


namespace {
std::vector<float> Floats(uint32_t a, uint32_t n) {
    std::vector<float> v(n);
    for (uint32_t k = 0; k < n; ++k) v[k] = F(a + 4 * k);
    return v;
}
}  // namespace

// Writes only what does not depend on a test's specs. The node, surface and box arrays wait for
// Build, so a test can still fill nodes and surfaces after this has run.
void BspPassTest::SetUp() {
    MemoryStackFixtureOver<EngineFixture>::SetUp();
    WriteFloat(kToleranceAt, kTolerance);
    WriteFloat(kFrontFactorAt, kFrontFactor);
    WriteFloat(kBackFactorAt, kBackFactor);
    // In the layout the slot reserve fake reads, word 0 is the top and word 1 the end of the
    // current chunk. With both 0, a reserve of one byte or more does not fit and has to take a
    // chunk first.
    WriteWords(kGlobalStack, {0, 0, 4096, 0});
    WriteWords(kSecondStack, {0, 0, 4096, 0});
    WriteGuestU32(kLogDevice, 0x00D1CE00);
    WriteGuestU32(kScriptName, 0x5C817);
    WriteGuestU32(kCounter, 0x3000);
    WriteGuestU32(kFrameCounter, 0x70);  // (counter ^ i) & 15 is 0 for nodes 0 and 16 ...
    for (uint32_t g : {kEditSwitch, kNoOcclusion, kSkip20, kTraceSwitch, kTraceNode, kNodeLists})
        WriteGuestU32(g, 0);
    std::memset(GuestPtr(kNormals), 0, 32 * 12);
    // The image's tables of the frame turns and of the reciprocal square root, every entry
    // its own value: 16,384 sines; 1,024 mantissa factors and 512 exponent factors.
    for (uint32_t i = 0; i < 0x4000; ++i)
        WriteFloat(kSineTable + 4 * i, static_cast<float>(std::sin(i * (2 * M_PI / 0x4000)) * 0.9990234375));
    // Each entry is taken at the middle of its 1/1024 step: entry 0 is 1/sqrt(1.00048828125),
    // about 0.99976, rather than exactly 1.
    for (uint32_t i = 0; i < 1024; ++i)
        WriteFloat(kRsqrtMantissas + 4 * i, static_cast<float>(1.0 / std::sqrt(1.0 + (i + 0.5) / 1024.0)));
    // The low eight bits of e are taken as a biased float exponent, so the upper 256 entries
    // repeat the lower ones. Exponents 0 and 255 (zero and denormals, infinity and NaN) hold 0.0f.
    for (uint32_t e = 0; e < 512; ++e)
        WriteFloat(kRsqrtExponents + 4 * e,
                   (e & 0xFF) == 0 || (e & 0xFF) == 0xFF ? 0.0f : static_cast<float>(std::ldexp(1.0, -(static_cast<int>(e & 0xFF) - 127) / 2)));
    std::memset(GuestPtr(kVertexGlobals), 0, 32);
    // Fresh state of the edge-normal table's guard byte: bit 0 clear, others distinctive.
    WriteGuestU8(kNormalsInit, 0xA6);

    // Four unrelated class records, each with super 0. The viewer's class therefore derives from
    // none of the other three until a test changes it.
    viewer_class = MakeClass();
    class3428 = MakeClass();
    class1664 = MakeClass();
    class1484 = MakeClass();
    WriteGuestU32(kClass3428, class3428);
    WriteGuestU32(kClass1664, class1664);
    WriteGuestU32(kClass1484, class1484);

    renderer = AllocData(600);
    const uint32_t vtable = AllocData(256);
    WriteGuestU32(renderer, vtable);
    // A poisoned list head: the collect fake links each new record in front of whatever is here,
    // so without the reset the chain would end in 0xBAD00048 instead of 0.
    WriteGuestU32(renderer + 48, 0xBAD00048);  // the pass sets it to 0
    WriteGuestU32(renderer + 120, 1000);
    WriteGuestU32(renderer + 124, 2000);
    WriteGuestU32(renderer + 52, 0);                 // the side items only for outside children
    WriteWords(renderer + 324, {0, 0});              // surfaces count as drawn only when they cover
    render = AllocData(128);
    WriteWords(render + 80, {0, 0, 1, 0, 1, 0, 1});  // +80 span mode 0, +88 1, +96 1, +100 0
    viewer_vtable = AllocData(256);
    viewer = MakeActor(3600, viewer_class);
    WriteGuestU32(viewer, viewer_vtable);
    viewer_zone = AllocData(1300);
    WriteGuestU8(viewer_zone + 1200, 0x02);
    WriteGuestU32(viewer + 540, viewer_zone);
    WriteGuestU32(viewer + 2520, 0x800);
    WriteGuestU32(viewer + 2524, 5);
    owner = AllocData(256);
    WriteGuestU32(owner + 48, viewer);
    WriteGuestU32(owner + 92, render);
    WriteGuestU32(owner + 152, 0);  // no flags added to the surfaces'
    world = AllocData(1900);
    WriteGuestU32(world + 4, 0x2A);
    WriteFloat(world + 1496, kTime);
    WriteGuestU32(world + 1188, 0);  // no sky object
    level = AllocData(256);
    model = AllocData(4096);
    WriteGuestU32(level + 140, model);
    WriteGuestU32(level + 240, 0);  // no exemption object

    view_stack = MakeStack(4096);
    view_table = AllocData(32);
    CallThiscall(kConstruct, view_table, {0, static_cast<uint32_t>(kRows), view_stack});
    // Each of the 8 rows gets one span [0, 16) in a 12-byte node of its own, so the view starts
    // with its full width in every row. The word at +8 is then set to match the rows filled by
    // hand.
    for (int32_t y = 0; y < kRows; ++y) WriteRow(view_table, y, {{0, kColumns}}, ArenaData(12));
    WriteGuestU32(view_table + 8, static_cast<uint32_t>(kRows));

    chunk_calls.clear();
    frame = AllocData(364);
    WriteGuestU32(frame + 0, owner);
    WriteGuestU32(frame + 4, level);
    // A root view as view creation leaves it: no parent, sibling or children, key -1, depth
    // 0, empty draw lists.
    WriteWords(frame + 8, {0, 0, 0, 0xFFFFFFFF});
    // The upper three bytes are filler, so code that reads the whole word instead of the low byte
    // gets 0x5A5A5A00 and not zone 0.
    WriteGuestU32(frame + 24, 0x5A5A5A00);  // low byte: the view's zone 0
    WriteGuestU32(frame + 28, 0);
    WriteGuestU32(frame + 32, kOne);
    WriteWords(frame + 152, {0, 0, 0, 0});
    WriteWords(frame + 36, {W(0.375f), W(-0.5f), W(0.625f), W(1.75f)});
    // The frame's copy of origin is taken here, while Build reads the member later for the plane
    // distances. A test that changes origin after SetUp must also rewrite these three words, or
    // the nodes' side values no longer match their specs.
    for (uint32_t k = 0; k < 3; ++k) WriteFloat(frame + 52 + 4 * k, origin[k]);
    const float axes[9] = {0.75f, 0.5f, -0.25f, -0.5f, 0.875f, 0.125f, 0.25f, 0.0625f, 1.125f};
    for (uint32_t k = 0; k < 9; ++k) WriteFloat(frame + 64 + 4 * k, axes[k]);
    // The side planes' normals face both ways along the nodes' normals, so the far-side cull
    // keeps every node unless a test sets them.
    const float sides[12] = {0.75f, 0.0f, 0.5f, -0.75f, 0.0f, 0.5f, 0.0f, 0.625f, -0.5f, 0.0f, -0.625f, -0.5f};
    for (uint32_t k = 0; k < 12; ++k) WriteFloat(frame + 252 + 4 * k, sides[k]);
    WriteGuestU32(frame + 148, view_table);
    WriteGuestU32(frame + 172, static_cast<uint32_t>(kRows));
    InstallFakes();
}

uint32_t BspPassTest::MakeClass(uint32_t super) {
    const uint32_t c = AllocData(64);
    WriteGuestU32(c + 40, super);
    return c;
}
uint32_t BspPassTest::MakeActor(uint32_t size, uint32_t klass) {
    const uint32_t a = AllocData(size);
    WriteGuestU32(a + 36, klass);
    return a;
}

// Needs the renderer with its vtable and the viewer's vtable to exist, so SetUp calls it last. The
// lambdas hold the fixture itself, not copies of the maps, so entries a test adds after SetUp
// still take effect.
void BspPassTest::InstallFakes() {
    const uint32_t vtable = ReadGuestU32(renderer);
    // Slot 136: the box test, answering per box index.
    WriteGuestU32(vtable + 136, FakeAt(Stdcall(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
        // On entry esp points at the return address, so a recorded Call identifies the call site
        // as well as the arguments.
        box_tests.push_back({ReadGuestU32(c->esp), a});
        // The guard's registration and state seen from the callee.
        EXPECT_EQ(ReadGuestU32(kpcr), kPassEbp - 12);
        // The usual 32-bit exception registration: previous link at ebp - 12, handler at ebp - 8,
        // state at ebp - 4, where state 0 means the guarded scope has been entered. These checks
        // use a fixed ebp, so they hold only for a pass entered at the stack depth Run gives it.
        EXPECT_EQ(ReadGuestU32(kPassEbp - 8), 0x1a5300u);
        EXPECT_EQ(ReadGuestU32(kPassEbp - 4), 0u);
        // Turns the box pointer back into an index: a pointer 84 bytes past the array start is box
        // 3. The box's contents are not read.
        const uint32_t index = (a[1] - ReadGuestU32(model + 264)) / 28;
        // The rectangle is written whatever the answer is, even 0. With no scripted rectangle the
        // caller's buffer keeps what it held. A scripted one needs four floats.
        if (const auto r = box_rects.find(index); r != box_rects.end())
            for (uint32_t k = 0; k < 4; ++k) WriteGuestU32(a[3] + 4 * k, W(r->second[k]));
        const auto v = box_visible.find(index);
        return v == box_visible.end() ? 1u : v->second;
    })));
    // Slot 108: the child view, recorded with what its pointers show.
    WriteGuestU32(vtable + 108, FakeAt(Stdcall(9, [this](GuestContext* c, const std::vector<uint32_t>& a) {
        // The area, plane, frame and rectangle are copied during the call, because the memory
        // behind these pointers may be reused once it returns. A null rectangle pointer leaves
        // rect empty.
        ChildCall call;
        call.return_address = ReadGuestU32(c->esp);
        call.args = a;
        call.area = Rows(a[1]);
        call.area_first = static_cast<int32_t>(ReadGuestU32(a[1]));
        call.plane = ReadWords(a[6], 4);
        call.coords = ReadWords(a[7], 12);
        if (a[8] != 0) call.rect = Floats(a[8], 4);
        children.push_back(call);
        return 0xC41D0000u;
    })));
    // The viewing actor's zone query and surface filter (used while it is an Actor3428).
    WriteGuestU32(viewer_vtable + 224, FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
        zone_queries.push_back({ReadGuestU32(c->esp), a});
        return zone_query_answer;
    })));
    WriteGuestU32(viewer_vtable + 232, FakeAt(Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
        surface_filters.push_back({ReadGuestU32(c->esp), a});
        return surface_filter_answer;
    })));

    // Returns the vertex count and stores the list's address through the second argument. An
    // unscripted node gets four vertices whose coordinates depend on node and vertex: vertex 1 of
    // node 3 is (6.5, 7, 7.5), from (3 * 4 + 1 + w) * 0.5, and its +24 word is 1.
    Fake(kBuild, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
        EXPECT_EQ(c->ecx, renderer);
        builds.push_back({ReadGuestU32(c->esp), a});
        last_built = a[0];
        std::vector<uint32_t> v;
        if (const auto p = polygons.find(a[0]); p != polygons.end()) {
            v = p->second;
        } else {
            for (uint32_t k = 0; k < 4; ++k) {
                const uint32_t r = AllocData(52);
                for (uint32_t w = 0; w < 3; ++w) WriteFloat(r + 4 * w, static_cast<float>(a[0] * 4 + k + w) * 0.5f);
                WriteGuestU32(r + 24, k);
                v.push_back(r);
            }
        }
        // An empty scripted polygon stands for a failed build: the result is 0 and the out word
        // stays unwritten.
        if (v.empty()) return 0u;
        // Room for 48 vertex pointers, which is the limit for a scripted polygon.
        const uint32_t list = AllocData(4 * 48);
        for (uint32_t k = 0; k < v.size(); ++k) WriteGuestU32(list + 4 * k, v[k]);
        WriteGuestU32(a[1], list);
        return static_cast<uint32_t>(v.size());
    }));
    Fake(kScan, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
        std::vector<uint32_t> s{c->ecx, c->edx, a[1]};
        for (uint32_t k = 0; k < c->edx; ++k) s.push_back(ReadGuestU32(a[0] + 4 * k));
        scans.push_back(s);
        const auto b = scan_boxes.find(last_built);
        const ScanBox box = b == scan_boxes.end() ? ScanBox{} : b->second;
        // A rejected box returns before any global is written, so the bounds and intervals of the
        // previous scan stay in place.
        if (box.rejected) return 0u;
        WriteGuestU32(kMinX, static_cast<uint32_t>(box.x0));
        WriteGuestU32(kMaxX, static_cast<uint32_t>(box.x1));
        WriteGuestU32(kFirstRow, static_cast<uint32_t>(box.y0));
        WriteGuestU32(kEndRow, static_cast<uint32_t>(box.y1));
        // Intervals are indexed by absolute screen row, 8 bytes each, not from the box's first
        // row. The default box writes {2, 12} for rows 1 to 5; y1 is exclusive.
        for (int32_t y = box.y0; y < box.y1; ++y)
            WriteWords(kIntervals + 8 * static_cast<uint32_t>(y), {static_cast<uint32_t>(box.x0), static_cast<uint32_t>(box.x1)});
        return 1u;
    }));
    Fake(kCollect, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
        EXPECT_EQ(c->ecx, renderer);
        collects.push_back({ReadGuestU32(c->esp), a});
        // Each record goes to the front of the list at renderer + 48, so the pass meets the actors
        // in reverse: {A, B} is read as B, then A. The actor sits at +12, where the sphere fake
        // looks for it, and the next link at +16.
        for (uint32_t actor : leaf_actors[a[2]]) {
            const uint32_t r = AllocData(24);
            WriteWords(r, {W(1.5f), W(2.5f), W(3.5f), actor, ReadGuestU32(renderer + 48), 1});
            WriteGuestU32(renderer + 48, r);
        }
        return 0xC011EC70u;
    }));
    Fake(kSphere, [this](GuestContext* c) {
        // Two arguments come in esi and edi and the third on the stack. Only the return address is
        // popped, so the caller removes the stack argument.
        const uint32_t record = c->esi;
        spheres.push_back({ReadGuestU32(c->esp), {record, c->edi, ReadGuestU32(c->esp + 4)}});
        c->eax = sphere_accepts.count(ReadGuestU32(record + 12)) ? 1u : 0u;
        c->esp += 4;
    });
    Fake(kLogf, [this](GuestContext* c) {
        // Four words are taken whatever the format needs, so for a short trace line the last ones
        // are just what lay on the stack.
        logs.push_back({ReadGuestU32(c->esp), ReadWords(c->esp + 4, 4)});
        c->esp += 4;
    });
    Fake(kWorldCast, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
        world_casts.push_back({ReadGuestU32(c->esp), {c->ecx}});
        return world;
    }));
    Fake(kFindFunction, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
        finds.push_back({ReadGuestU32(c->esp), {c->ecx, a[0], a[1]}});
        return 0xF0F0F0F0u;
    }));
    // float_rsqrt_table as its description's model gives it: the f32 result written into the
    // argument slot and loaded from there (cdecl).
    Fake(kRsqrt, [this](GuestContext* c) {
        const float x = F(c->esp + 4);
        rsqrt_arguments.push_back(x);
        WriteGuestU32(c->esp + 4, W(models::ModelFloatRsqrtTable(x)));
        guest::FpuPush(c, F(c->esp + 4));
        c->esp += 4;
    });
    // array_slot_reserve (size, stack, count, alignment) as it is specified: the block at the
    // aligned top, a chunk of the size and alignment taken first when it does not fit.
    Fake(kSlotReserve, [this](GuestContext* c) {
        const std::vector<uint32_t> a = ReadWords(c->esp + 4, 4);
        slot_reserves.push_back({ReadGuestU32(c->esp), a});
        const uint32_t bytes = a[0] * a[2], stack = a[1], align = a[3];
        // Rounds up to the alignment, which must be a power of two: top 0x1005 with alignment 8
        // gives 0x1008. A block that ends exactly at the chunk's end still fits.
        uint32_t top = (ReadGuestU32(stack) + align - 1) & (0u - align);
        if (top + bytes > ReadGuestU32(stack + 4)) {
            // Asking for bytes + align leaves room for the largest possible padding, align - 1.
            // The top has to be worked out again because the new chunk moves it.
            guest::CallThiscall(c, 0x66ff7, kAllocChunk, stack, bytes + align);
            top = (ReadGuestU32(stack) + align - 1) & (0u - align);
        }
        WriteGuestU32(stack, top + bytes);
        c->eax = top;
        c->esp += 4;
    });
    // The frame routines as their descriptions give them (bsp_pass_test's helpers over the
    // models): the inverse, the transformed copy, the transform in place, the unrotation and
    // the plane through a frame.
    Fake(kTransformFrame, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {
        PutFrame(a[0], models::ModelCoords48TransformFrame(FrameAt(c->ecx)));
        return a[0];
    }));
    Fake(kTransformedCopy, Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>& a) {
        PutFrame(a[0], TransformedCopy(FrameAt(c->ecx), FrameAt(a[1])));
        return a[0];
    }));
    Fake(kTransformBy, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {
        // Both frames are read completely before PutFrame writes, so overwriting the source in
        // place cannot disturb the computation.
        PutFrame(c->ecx, TransformedCopy(FrameAt(c->ecx), FrameAt(a[0])));
        return c->ecx;
    }));
    Fake(kUnrotate, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {
        models::Frame48 f = FrameAt(c->ecx);
        models::ModelCoords48UnrotateRollPitchYaw(f, static_cast<int32_t>(ReadGuestU32(a[0])),
                                                  static_cast<int32_t>(ReadGuestU32(a[0] + 4)),
                                                  static_cast<int32_t>(ReadGuestU32(a[0] + 8)));
        PutFrame(c->ecx, f);
        return c->ecx;
    }));
    Fake(kPlaneTransform, Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>& a) {
        const std::array<float, 4> plane = PlaneThroughFrame({F(c->ecx), F(c->ecx + 4), F(c->ecx + 8), F(c->ecx + 12)},
                                                             FrameAt(a[1]));
        for (uint32_t k = 0; k < 4; ++k) WriteGuestU32(a[0] + 4 * k, W(plane[k]));
        return a[0];
    }));
}

// Runs once, from the first Run or AddNodeItem. Later changes to nodes, surfaces or origin do not
// reach the model, so a test must then write guest memory directly, for instance through Node.
void BspPassTest::Build() {
    if (built_) return;
    built_ = true;
    const uint32_t count = static_cast<uint32_t>(nodes.size());
    const uint32_t node_array = AllocData(72 * std::max(count, 1u));
    const double dot0 = static_cast<double>(origin[0]), dot1 = origin[1], dot2 = origin[2];
    for (uint32_t i = 0; i < count; ++i) {
        const NodeSpec& n = nodes[i];
        const uint32_t a = node_array + 72 * i;
        const double dot = (n.normal[0] * dot0 + n.normal[1] * dot1) + n.normal[2] * dot2;
        // Solves dot - distance = d for the distance. With the default normal and origin, dot is
        // 1.25 + 0.3125 + 0.75 = 2.3125, so d = 2 gives 0.3125. A d such as 0.1f fails the check
        // below, because rounding the distance to a float would shift the side value.
        const float distance = static_cast<float>(dot - n.d);
        ASSERT_EQ(dot - distance, static_cast<double>(n.d)) << "node " << i << ": choose an exact side value";
        // These 14 words fill +0 to +55, with the zone mask split low half first at +16 and +20.
        // The four bytes and three words after them complete the 72-byte node. An index of -1 is
        // stored as 0xFFFFFFFF.
        WriteWords(a, {W(n.normal[0]), W(n.normal[1]), W(n.normal[2]), W(distance), static_cast<uint32_t>(n.zones),
                       static_cast<uint32_t>(n.zones >> 32), 0x24242424, static_cast<uint32_t>(n.surface), 0xFFFFFFFF,
                       static_cast<uint32_t>(n.back), static_cast<uint32_t>(n.front), static_cast<uint32_t>(n.coplanar),
                       0x48484848, static_cast<uint32_t>(n.box)});
        WriteGuestU8(a + 56, n.back_zone);
        WriteGuestU8(a + 57, n.front_zone);
        WriteGuestU8(a + 58, n.cut);
        WriteGuestU8(a + 59, n.flags);
        WriteWords(a + 60, {static_cast<uint32_t>(n.back_leaf), static_cast<uint32_t>(n.front_leaf), 0x44});
    }
    const uint32_t surface_array = AllocData(64 * static_cast<uint32_t>(surfaces.size()));
    for (uint32_t k = 0; k < surfaces.size(); ++k)
        WriteWords(surface_array + 64 * k, {surfaces[k].material, surfaces[k].flags});
    // Space for 16 boxes, so a node's box index must stay below 16.
    const uint32_t boxes = AllocData(28 * 16);
    WriteWords(model + 88, {node_array, count});
    WriteGuestU32(model + 104, 0x10410410);
    WriteGuestU32(model + 120, 0x12012012);
    WriteGuestU32(model + 140, 255999);
    WriteWords(model + 152, {surface_array, static_cast<uint32_t>(surfaces.size())});
    WriteGuestU32(model + 192, 0x19219219);
    WriteGuestU32(model + 264, boxes);
    WriteGuestU32(model + 312, 0);
    // The zone records without zone actors (their times are the pass's to write).
    for (uint32_t z = 0; z < 64; ++z) WriteGuestU32(model + 332 + 24 * z, 0);
    // A test that sets node_lists beforehand keeps its own table and must store its address at
    // kNodeLists itself, since that happens only in this branch.
    if (node_lists == 0) {
        // Every node's two item lists empty, as the tree pass leaves them between views.
        node_lists = AllocData(8 * std::max(count, 1u));
        for (uint32_t k = 0; k < 2 * std::max(count, 1u); ++k) WriteGuestU32(node_lists + 4 * k, 0);
        WriteGuestU32(kNodeLists, node_lists);
    }
}

// The recording vectors are not cleared here, so a second Run appends to the calls of the first.
uint32_t BspPassTest::Run() {
    Build();
    return CallThiscall(kPass, renderer, {frame});
}

// Builds the model first because it needs the list table, so every node must be specified before
// the first item is added.
uint32_t BspPassTest::AddNodeItem(uint32_t node, bool second_list) {
    Build();
    const uint32_t item = AllocData(8), vtable = AllocData(8);
    WriteGuestU32(item, vtable);
    WriteGuestU32(vtable, FakeAt(Stdcall(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
        // The item arrives in ecx and is put in front of the stack arguments, which makes args[0]
        // the item.
        std::vector<uint32_t> args{c->ecx};
        args.insert(args.end(), a.begin(), a.end());
        seen.push_back({ReadGuestU32(c->esp), args});
        return 0u;
    })));
    WriteGuestU32(vtable + 4, FakeAt(Stdcall(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
        std::vector<uint32_t> args{c->ecx};
        args.insert(args.end(), a.begin(), a.end());
        opened.push_back({ReadGuestU32(c->esp), args});
        return 0u;
    })));
    // Each node has two heads of 4 bytes: the second list of node 2 starts at node_lists + 20.
    const uint32_t head = node_lists + 8 * node + (second_list ? 4 : 0);
    // Appended at the end of the list, so that a list reads in the order items were added.
    uint32_t link = head;
    while (ReadGuestU32(link) != 0) link = ReadGuestU32(link) + 4;
    // link is the address of a slot, either the head in the table or the +4 word of the last item,
    // so an empty list needs no special case.
    WriteGuestU32(link, item);
    WriteGuestU32(item + 4, 0);
    return item;
}

// words must have at least as many entries as points. The returned addresses can be put straight
// into polygons.
std::vector<uint32_t> BspPassTest::MakeVertices(const std::vector<std::array<float, 3>>& points,
                                               const std::vector<int32_t>& words) {
    std::vector<uint32_t> v;
    for (size_t k = 0; k < points.size(); ++k) {
        const uint32_t r = AllocData(52);
        WriteWords(r, {W(points[k][0]), W(points[k][1]), W(points[k][2])});
        WriteGuestU32(r + 24, static_cast<uint32_t>(words[k]));
        v.push_back(r);
    }
    return v;
}

std::vector<uint32_t> BspPassTest::Items(uint32_t k) const {
    std::vector<uint32_t> v;
    // The limit of 100 ends the walk if the links at +56 form a loop. k runs from 0 to 3, for the
    // four heads SetUp clears.
    for (uint32_t item = ReadGuestU32(frame + 152 + 4 * k); item != 0 && v.size() < 100; item = ReadGuestU32(item + 56))
        v.push_back(item);
    return v;
}

std::vector<Row> BspPassTest::Rows(uint32_t table) {
    std::vector<Row> rows;
    // The bounds are signed and the end is exclusive, so result i is row lo + i, and a table whose
    // end is not above its start gives no rows.
    const int32_t lo = static_cast<int32_t>(ReadGuestU32(table)), hi = static_cast<int32_t>(ReadGuestU32(table + 4));
    for (int32_t y = lo; y < hi && rows.size() < 100; ++y) rows.push_back(ReadRow(table, y));
    return rows;
}

std::vector<uint32_t> BspPassTest::BuiltNodes() const {
    std::vector<uint32_t> v;
    for (const Call& c : builds) v.push_back(c.args[0]);
    return v;
}

std::vector<uint32_t> BspPassTest::TraceFormats() const {
    std::vector<uint32_t> v;
    // args[0] is the log device, so the format is the second word.
    for (const Call& c : logs) v.push_back(c.args[1]);
    return v;
}
