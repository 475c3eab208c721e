// Fixture of the geometry build's second half: a small BSP model (points, frame vectors,
// surfaces, nodes with their polygon runs in the vertex pool), a level whose cast gives its
// first actor (with its default texture), texture objects whose slot 22 fills the
// TextureInfo, the device object at 0x29b060 (slots 4, 6, 7), a renderer (slots 57, 62, 91,
// 92, 100) and recording stand-ins of the routines that the emitter, the emission, the
// upload and the driver call. Every fake records its return address, and the try state of
// the frame it was called from where that matters.
#pragma once
#include <deque>
#include <map>
#include <optional>

#include "geometry_build_driver_model.h"
#include "geometry_fixture.h"

// A polygon run in the vertex pool: its points (indices into the model's points).
struct NodeSpec {
    // The two vectors are taken by value and moved, so a test can write the runs as nested braces.
    // The zones default to front 1 and back 0; leaving out the link makes the last run's link word
    // 0, while an explicit value can be negative when converted to a signed word.
    NodeSpec(uint32_t surface_index, std::vector<std::vector<uint32_t>> node_runs, uint32_t front_zone = 1,
             uint32_t back_zone = 0, std::optional<uint32_t> link = std::nullopt)
        : surface(surface_index), runs(std::move(node_runs)), front(front_zone), back(back_zone), last_link(link) {}
    // Index into the surfaces passed to BuildModel, stored in the node's word +28.
    uint32_t surface;
    // Each inner vector is one polygon. The first run's length goes into the node's byte +68, and
    // the length of a later run goes into the pool words of the run before it.
    std::vector<std::vector<uint32_t>> runs;
    // Zone numbers, each stored as one byte at +56 and +57, so a value above 255 would lose its
    // high bits.
    uint32_t front, back;
    std::optional<uint32_t> last_link;  // the last run's link, 0 unless given
};
// One 64-byte surface before it is laid out. The defaults normal 0, u 1 and v 2 index the
// fixture's three default vectors, so a surface given nothing but a material already has a usable
// frame.
struct SurfaceSpec {
    uint32_t material = 0;  // texture object, 0 = none
    uint32_t flags = 0;
    uint32_t base = 0, normal = 0, u = 1, v = 2;
    uint32_t light_map = 0xFFFFFFFF;
    // Signed pans, written as 16-bit patterns at +32 and +34: a pan of -1 is stored as 0xFFFF.
    int16_t u_pan = 0, v_pan = 0;
};
// What a fake texture answers through slot 22: the scales go into the TextureInfo at +40 and +44,
// the size into the texel block that its word +96 points to.
struct TextureSpec {
    float u_scale = 1.5f, v_scale = 0.75f;
    uint32_t width = 64, height = 32;
};
// A light map's TextureInfo as the device gives it.
struct LightMapSpec {
    // Pans and scales that differ from one another and from TextureSpec's scales, so a value taken
    // from the wrong field or the wrong info changes the result.
    float u_pan = 3.25f, v_pan = -1.5f, u_scale = 2.0f, v_scale = 0.5f;
    uint32_t width = 5, height = 12;
    // The block's own size, kept apart from the width and height above: by default the info says 5
    // wide and its block 40, which shows which of the two a routine read.
    uint32_t block_width = 40, block_height = 12;
};

// A test sets vectors, base points and points first, since they reach guest memory only in
// BuildModel, and then runs one emission through Emit or the whole driver. For a driver run,
// AllowBuilds must come before SmallModel: it makes the texture that the small model's surfaces
// use and clears arrays that the small model fills.
class DriverFixture : public GeometryFixture {
protected:
    static constexpr uint32_t kTimeSeconds = 0x27420, kCast = 0x5bb00, kPushAligned = 0x10a570,
                              kReleaseTo = 0x2f560, kMaxColour = 0x10a2a0, kBlockCopy = 0x143040,
                              kAtlasBuild = 0x144390, kBoxAdd = 0x2ede0, kRegister56 = 0xe8da0, kLink56 = 0xe5dd0,
                              kAllocate = 0x3e480, kBaseConstruct = 0x36b00, kNameAdd = 0x33280,
                              kConstruct = 0x3e960, kRegister204 = 0x10bf70, kLink204 = 0x10a600,
                              kCompress = 0x10b240, kCast204 = 0xf0b30, kPhysicalAlloc = 0x11b7e0,
                              kSleep = 0x4b040, kByteBufferDestroy = 0x63ee0, kPathName = 0x36b10,
                              kDestroy4 = 0x1a5b0, kDestroy8 = 0x1442e0, kDestroyArrays = 0x1447b0,
                              kDestroy32 = 0xb1710, kSortPairs = 0x143130, kRegister72 = 0xe91f0, kLink72 = 0xe6740;
    static constexpr uint32_t kDeviceWord = 0x29b060, kStreamHolder = 0x2961a4;
    // Start and end of the routine, in the form that ExpectReturnsIn takes as its bounds.
    static constexpr uint32_t kEmitter = 0x143570, kEmitterEnd = 0x143ee0;
    static constexpr uint32_t kDriver = 0x144820, kDriverEnd = 0x146b10;
    // Pattern for stack room and freshly allocated objects: a word that a routine reads or leaves
    // without having written it shows up as 0xCDCDCDCD instead of a harmless zero.
    static constexpr uint32_t kFill = 0xCDCDCDCD;
    static constexpr uint32_t kPathText = 0x00FA7400;


    // The order matters. InstallFakes makes the finish slot and the class blocks that MakeGroup
    // and AllowBuilds store later, and MakeLevel makes the first actor that ModelEmission reads. A
    // derived fixture calls this before its own setup.
    void SetUp() override {
        GeometryFixture::SetUp();
        // The 136 bytes end at 0x44dc00, so they cover both ranges there that Emit watches and the
        // words at 0x44dbf0 and 0x44dbfc that the device fake may change. No state is left from an
        // earlier test.
        std::memset(GuestPtr(0x44db78), 0, 136);
        // Build switches and class words start at zero, so a test has the build disabled until
        // AllowBuilds or its own writes turn it on.
        for (uint32_t w : {0x4753ccu, 0x4753d0u, 0x4753d8u, 0x477d70u, 0x477d74u, 0x448c4cu, 0x448fc0u})
            WriteGuestU32(w, 0);
        // Image constants, distinctive.
        WriteFloat(0x22f1d4, 1.0625f);        // the scale numerator
        WriteFloat(0x22f334, 0.4375f);        // the light-map texel offset
        // This is 2 to the 32nd, added after a signed conversion of an unsigned word with its top
        // bit set: 0xFFFFFFFF converts to -1, and -1 + 4294967296 gives 4294967295.
        WriteFloat(0x2353f8, 4294967296.0f);  // the unsigned correction
        const uint32_t stack = SetStackRoom(0x8000);
        for (uint32_t o = 0; o < 0x8000; o += 4) WriteGuestU32(stack + o, kFill);
        InstallFakes();
        MakeRenderer();
        MakeDevice();
        MakeLevel();
        model = NewModel();
    }
    // A model as loaded and not built yet: its arrays empty, its built flag clear.
    uint32_t NewModel() {
        // The 2048 bytes are also the length of the model range that Emit snapshots; a larger
        // model would need both numbers changed.
        const uint32_t m = AllocData(2048);
        // Each offset starts a triple of data pointer, count and capacity; three zeros make an
        // empty array that owns no block.
        for (uint32_t a : {88u, 192u, 204u, 228u, 240u, 1868u, 1880u, 1896u, 1908u, 1940u}) WriteWords(m + a, {0, 0, 0});
        WriteGuestU32(m + 1936, 0);
        return m;
    }

    // ---- the model ----
    uint32_t AddPoint(float x, float y, float z) {
        // The returned index is what the runs in NodeSpec refer to. The point stays on the host
        // side until BuildModel copies the list, so points added after that are not in the guest
        // model.
        points.push_back({x, y, z});
        return static_cast<uint32_t>(points.size() - 1);
    }
    void SetVectors(const std::vector<std::array<float, 3>>& v) { vectors = v; }
    void SetBasePoints(const std::vector<std::array<float, 3>>& b) { bases = b; }
    // Lays the model out: the nodes' runs chained through the pool, the surfaces, the points,
    // vectors and base points in arrays of their own.
    void BuildModel(const std::vector<NodeSpec>& nodes, const std::vector<SurfaceSpec>& surfaces) {
        // Nodes are 72 bytes apart. The spare 8 bytes keep the request above zero for a model
        // without nodes.
        const uint32_t node_array = AllocData(72 * static_cast<uint32_t>(nodes.size()) + 8);
        // The second word of an entry is not part of its point: the chain between runs is kept in
        // those words, at the second and third entry of each run.
        std::vector<std::pair<uint32_t, uint32_t>> pool_entries;  // point, word
        node_first.clear();
        for (uint32_t i = 0; i < nodes.size(); ++i) {
            const NodeSpec& n = nodes[i];
            const uint32_t node = node_array + 72 * i;
            WriteGuestU32(node + 28, n.surface);
            WriteGuestU8(node + 56, static_cast<uint8_t>(n.front));
            WriteGuestU8(node + 57, static_cast<uint8_t>(n.back));
            std::vector<uint32_t> starts;
            for (const auto& run : n.runs) {
                // A run's start is its index in the pool, not an address, so links stay right if
                // the pool is moved.
                starts.push_back(static_cast<uint32_t>(pool_entries.size()));
                for (uint32_t p : run) pool_entries.push_back({p, 0});
                // Room for the chain words when a run has fewer than three entries.
                while (pool_entries.size() < starts.back() + 3) pool_entries.push_back({0, 0});
            }
            // A node without runs gets start 0 and length 0. Start 0 alone does not mean empty,
            // because the first node's first run also starts there.
            WriteGuestU32(node + 32, starts.empty() ? 0 : starts[0]);
            WriteGuestU8(node + 68, static_cast<uint8_t>(n.runs.empty() ? 0 : n.runs[0].size()));
            for (size_t r = 0; r < starts.size(); ++r) {
                const bool last = r + 1 == starts.size();
                // The second entry's word holds the next run's start and the third entry's word
                // its length. With runs of 4 and 3 points in an otherwise empty pool the starts
                // are 0 and 4: entry 1 gets 4, entry 2 gets 3, and entry 5 gets the last link, 0
                // by default.
                pool_entries[starts[r] + 1].second = last ? n.last_link.value_or(0) : starts[r + 1];
                if (!last) pool_entries[starts[r] + 2].second = static_cast<uint32_t>(n.runs[r + 1].size());
            }
            // Kept so that a test can find a node's first pool entry without repeating the layout
            // sum.
            node_first.push_back(starts.empty() ? 0 : starts[0]);
        }
        // Pool and points come from the fixture's heap because array routines may grow or free
        // them; the nodes, surfaces and vectors are plain data blocks.
        pool = HeapBlock(8 * static_cast<uint32_t>(pool_entries.size()) + 8);
        for (uint32_t p = 0; p < pool_entries.size(); ++p) WriteWords(pool + 8 * p, {pool_entries[p].first, pool_entries[p].second});
        const uint32_t count = static_cast<uint32_t>(pool_entries.size());
        // Count and capacity are equal, so the pool has no free entry and the first append has to
        // grow it.
        WriteWords(model + 192, {pool, count, count});
        WriteWords(model + 88, {node_array, static_cast<uint32_t>(nodes.size())});
        const uint32_t surface_array = AllocData(64 * static_cast<uint32_t>(surfaces.size()) + 8);
        for (uint32_t s = 0; s < surfaces.size(); ++s) {
            const SurfaceSpec& f = surfaces[s];
            const uint32_t a = surface_array + 64 * s;
            // The seven words fill +0 to +24 in this order; ModelEmission relies on the material
            // being word 0.
            WriteWords(a, {f.material, f.flags, f.base, f.normal, f.u, f.v, f.light_map});
            WriteGuestU16(a + 32, static_cast<uint16_t>(f.u_pan));
            WriteGuestU16(a + 34, static_cast<uint16_t>(f.v_pan));
        }
        WriteGuestU32(model + 152, surface_array);
        const uint32_t point_data = HeapBlock(12 * static_cast<uint32_t>(points.size()) + 12);
        for (uint32_t i = 0; i < points.size(); ++i)
            for (uint32_t c = 0; c < 3; ++c) WriteFloat(point_data + 12 * i + 4 * c, points[i][c]);
        // The points are laid out like the pool, full to capacity, so adding a point also forces a
        // reallocation.
        WriteWords(model + 204, {point_data, static_cast<uint32_t>(points.size()), static_cast<uint32_t>(points.size())});
        WriteGuestU32(model + 120, FloatArray(vectors));
        WriteGuestU32(model + 136, FloatArray(bases));
    }
    // A block of the fixture's heap, which the array routines may reallocate or free.
    uint32_t HeapBlock(uint32_t bytes) { return ReadGuestU32(HeapArray(1, bytes)); }
    // Packs the triples 12 bytes apart and returns the bare address: no count is stored with it,
    // so the indices in the surfaces must stay within the list. The extra 12 bytes keep an empty
    // list's request above zero.
    uint32_t FloatArray(const std::vector<std::array<float, 3>>& v) {
        const uint32_t a = AllocData(12 * static_cast<uint32_t>(v.size()) + 12);
        for (uint32_t i = 0; i < v.size(); ++i)
            for (uint32_t c = 0; c < 3; ++c) WriteFloat(a + 12 * i + 4 * c, v[i][c]);
        return a;
    }
    // Node and PoolAt read the array pointer from the model at each call, so they stay right after
    // a routine has moved the array. An address taken before such a call may be stale.
    uint32_t Node(uint32_t i) { return ReadGuestU32(model + 88) + 72 * i; }
    uint32_t PoolAt(uint32_t p) { return ReadGuestU32(model + 192) + 8 * p; }

    // A vertex-group object with `count` vertices already (its storage `room` vertices, the
    // words beyond the count 0xCD).
    uint32_t MakeGroup(uint32_t count, uint32_t room) {
        // The count must not exceed the room. The 80 bytes match the group range that Emit
        // watches.
        const uint32_t group = AllocData(80);
        const uint32_t vertices = HeapArray(room, 44);
        // The fill covers the whole room, including the vertices already counted, so any vertex
        // that a routine writes stands out. With no room there is no storage to fill and the step
        // is skipped.
        if (room) std::memset(GuestPtr(ReadGuestU32(vertices)), 0xCD, 44 * room);
        // Words +60, +64 and +68 are data, count and capacity. Passing equal count and room makes
        // the next vertex force a growth.
        WriteWords(group + 60, {ReadGuestU32(vertices), count, room});
        const uint32_t vtable = AllocData(4 * 32);
        WriteGuestU32(group, vtable);
        // The group shares the finish fake made by InstallFakes, so calls through slot 24 land in
        // finishes.
        WriteGuestU32(vtable + 4 * 24, finish_slot);
        return group;
    }
    // Vertices are 44 bytes apart, counted from the group's current data pointer, so the address
    // is right after a growth too.
    uint32_t Vertex(uint32_t group, uint32_t i) { return ReadGuestU32(group + 60) + 44 * i; }

    // A texture object: slot 31 (0, 0), slot 22 (info, 0, 0, -1, A1) fills the info, slot 23
    // (info); `replacement` at +156.
    uint32_t MakeTexture(const TextureSpec& spec = {}, uint32_t replacement = 0) {
        const uint32_t texture = AllocData(176);
        const uint32_t vtable = AllocData(4 * 32);
        WriteGuestU32(texture, vtable);
        WriteGuestU32(texture + 156, replacement);
        const uint32_t block = AllocData(16);
        // The first word is a marker made from the low half of the texture's address: it tells
        // which texture's block was used and is not a real texel pointer.
        WriteWords(block, {0x7E000000 + (texture & 0xFFFF), spec.width, spec.height});
        // ModelEmission looks textures up here to predict slot 22's answer. A texture made in
        // another way is not found, and the emission then runs without a model check.
        texture_specs[texture] = {spec, block};
        // The word at esp is still the return address when the fake runs. The object, the
        // arguments and the caller's try state are recorded along with it.
        WriteGuestU32(vtable + 4 * 31, FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          texture_calls.push_back({ReadGuestU32(c->esp), {31, c->ecx, a[0], a[1], TryState(c)}});
                          return 0x31u;
                      })));
        // The spec is captured by value: the parameter is a reference, often to a temporary
        // default, which is gone by the time the guest calls this slot.
        WriteGuestU32(vtable + 4 * 22, FakeAt(Stdcall(5, [this, spec, block](GuestContext* c, const std::vector<uint32_t>& a) {
                          texture_calls.push_back({ReadGuestU32(c->esp), {22, c->ecx, a[0], a[1], a[2], a[3], a[4], TryState(c)}});
                          const uint32_t info = a[0];
                          // Fills all 25 words with a base plus their own offset, then puts the
                          // real fields over four of them. A word read from the wrong place is
                          // recognisable: offset 20 gives 0x1F000014.
                          for (uint32_t o = 0; o < 100; o += 4) WriteGuestU32(info + o, 0x1F000000 + o);
                          WriteFloat(info + 40, spec.u_scale);
                          WriteFloat(info + 44, spec.v_scale);
                          WriteGuestU32(info + 96, block);
                          return 0x22u;
                      })));
        WriteGuestU32(vtable + 4 * 23, FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          texture_calls.push_back({ReadGuestU32(c->esp), {23, c->ecx, a[0], TryState(c)}});
                          // The info is copied at the time of the release, because the routine's
                          // stack frame that holds it is gone when the test looks. Emit compares
                          // this copy with the model.
                          released_info = ReadWords(a[0], 25);
                          return 0x23u;
                      })));
        return texture;
    }

    // Makes the info without installing it: the test assigns the returned address to light_map,
    // which the device's slot 4 then hands out.
    uint32_t MakeLightMap(const LightMapSpec& spec) {
        const uint32_t info = AllocData(112);
        // The base 0x2F000000 differs from the textures' 0x1F000000, so a field copied from the
        // wrong info can be told by its top byte.
        for (uint32_t o = 0; o < 100; o += 4) WriteGuestU32(info + o, 0x2F000000 + o);
        WriteFloat(info + 20, spec.u_pan);
        WriteFloat(info + 24, spec.v_pan);
        WriteFloat(info + 40, spec.u_scale);
        WriteFloat(info + 44, spec.v_scale);
        WriteWords(info + 48, {spec.width, spec.height});
        // Its texels, distinctive, for the magnified copy into a page.
        const uint32_t texels = spec.width * spec.height, data = AllocData(4 * std::min(texels, 4096u) + 4);
        // At most 4096 texels are backed by memory, so a test can give an extreme size without a
        // huge allocation. The default 5 by 12 gives 60 texels, 0x7F000000 to 0x7F00003B.
        for (uint32_t t = 0; t < std::min(texels, 4096u); ++t) WriteGuestU32(data + 4 * t, 0x7F000000 + t);
        const uint32_t block = AllocData(16);
        WriteWords(block, {data, spec.block_width, spec.block_height});
        WriteGuestU32(info + 96, block);
        return info;
    }

    // A NodeZoneRecord for node i on surface s, and its ref.
    uint32_t MakeRecord(uint32_t node, uint32_t surface, uint32_t zone) {
        // The emission gets the ref, whose first word points to the record; the record's first two
        // words are the node and surface indices that ModelEmission reads.
        const uint32_t record = AllocData(80);
        WriteWords(record, {node, surface, zone});
        const uint32_t ref = AllocData(8);
        WriteWords(ref, {record, 0x0BA7C4});
        return ref;
    }
    // Atlas pages and light-map slots of the model.
    void SetPages(const std::vector<std::array<uint32_t, 5>>& pages) {
        const uint32_t a = AllocData(20 * static_cast<uint32_t>(pages.size()) + 4);
        for (uint32_t i = 0; i < pages.size(); ++i)
            for (uint32_t w = 0; w < 5; ++w) WriteGuestU32(a + 20 * i + 4 * w, pages[i][w]);
        // Pages are 20 bytes apart. ModelEmission checks an index against the count at +1872 and
        // takes a page's first two words as its size, which must be positive for a prediction.
        WriteWords(model + 1868, {a, static_cast<uint32_t>(pages.size()), static_cast<uint32_t>(pages.size())});
    }
    void SetSlots(const std::vector<std::array<uint32_t, 2>>& slots) {
        const uint32_t a = AllocData(20 * static_cast<uint32_t>(slots.size()) + 4);
        // Only the first two words of each 20-byte slot come from the test; the other three start
        // at zero.
        for (uint32_t i = 0; i < slots.size(); ++i) WriteWords(a + 20 * i, {slots[i][0], slots[i][1], 0, 0, 0});
        WriteWords(model + 1880, {a, static_cast<uint32_t>(slots.size()), static_cast<uint32_t>(slots.size())});
    }

    // bsp_node_build_vertices called as the emission calls it. When the routine runs as the
    // description gives it throughout, against its model: the result, the vertices, the
    // light map's atlas fields and the copy, the polygon record, the stack's words and the
    // timer, the TextureInfo as slot 23 receives it, and nothing else changed. Not where
    // the description leaves the outcome open (a light map or page of no texels, more than
    // 32 polygon vertices) or a callee the model does not follow changes the stack (the
    // device taking a chunk, a chunk for the polygon record's vertex records).
    uint32_t Emit(uint32_t group, uint32_t ref, uint32_t cursor) {
        ctx.ecx = 0xB1D0B1D0;
        std::optional<models::NodeVertexModel> want;
        // The prediction has to be made before the call: it reads the guest state as it stands and
        // looks at the ticks and the next heap block that the call is about to use up.
        if (!device_takes_chunk) want = ModelEmission(group, ref, cursor);
        // Guest memory compared before and after the call. A change in these ranges that the model
        // did not list fails the test, so a new side effect of the routine must also enter the
        // model.
        std::vector<GuestRange> ranges = {{group, 80},        {model, 2048},       {cursor, 16},
                                          {0x44db88, 0x18},   {0x44dbdc, 0x24},    {level, 256}};
        const uint32_t room = ReadGuestU32(group + 68), vertices = ReadGuestU32(group + 60);
        // The present vertex storage is watched only when it exists and its room is below 4096,
        // which keeps the snapshot small for tests that give a large capacity.
        if (vertices != 0 && room < 4096) ranges.push_back({vertices, 44 * room});
        if (light_map != 0) ranges.push_back({light_map, 112});
        const GuestSnapshot before = SnapshotGuest(ranges);
        const uint32_t first = CallStdcall(kEmitter, {renderer, level, model, group, ref, cursor});
        if (want) {
            EXPECT_EQ(first, *want->call.eax);
            EXPECT_TRUE(CallChangedOnlyAsModelled(before, want->call.writes));
            const models::TextureInfoFill& f = want->texture_info;
            // Words 5, 6, 7 and 18 to 21 are the byte offsets 20, 24, 28 and 72 to 84. Floats are
            // compared by their bits, so the sign of a zero and the exact rounding count.
            EXPECT_EQ((std::vector<uint32_t>{released_info[5], released_info[6], released_info[7], released_info[18],
                                             released_info[19], released_info[20], released_info[21]}),
                      (std::vector<uint32_t>{Bits(f.u_pan), Bits(f.v_pan), f.word28, Bits(f.atlas[0]), Bits(f.atlas[1]),
                                             Bits(f.atlas[2]), Bits(f.atlas[3])}));
        }
        // The result is returned whether or not a model was available, so a test of an open case
        // still has to check the outcome itself.
        return first;
    }
    // The model of one emission, with the callees' answers as the fakes will give them.
    std::optional<models::NodeVertexModel> ModelEmission(uint32_t group, uint32_t ref, uint32_t cursor) {
        models::NodeVertexInputs in;
        // The emission reads the clock at its start and at its end. The entries are only looked at
        // here, since the clock fake removes them during the call; a missing one counts as 0.0, as
        // it does in that fake.
        in.start_time = ticks.size() > 0 ? ticks[0] : 0.0;
        in.end_clock.tick_seconds = ticks.size() > 1 ? ticks[1] : 0.0;
        in.world_actor = first_actor;
        if (ref == 0 || ReadGuestU32(ref) == 0) return std::nullopt;  // the asserts' paths
        const uint32_t record = ReadGuestU32(ref);
        // A chain link below -1 (left to the implementer: the emission would follow it).
        const uint32_t node = ReadGuestU32(model + 88) + 72 * ReadGuestU32(record);
        // Offset 12 from entry r is the second word of entry r + 1, where BuildModel puts the
        // link. A positive link moves on, 0 or -1 ends the chain, and a lower one gives up the
        // prediction. The guard bounds a chain that runs in a circle.
        for (uint32_t r = ReadGuestU32(node + 32), guard = 0; guard < 4096; ++guard) {
            const int32_t link = static_cast<int32_t>(ReadGuestU32(ReadGuestU32(model + 192) + 8 * r + 12));
            if (link > 0) {
                r = static_cast<uint32_t>(link);
                continue;
            }
            if (link < -1) return std::nullopt;
            break;
        }
        const uint32_t surface = ReadGuestU32(model + 152) + 64 * ReadGuestU32(record + 4);
        const uint32_t material = ReadGuestU32(surface);
        // Without a material the first actor's word +1652 supplies the texture. A material may
        // name a replacement at +156, which then wins; the replacement of the actor's default is
        // not followed.
        uint32_t used = material != 0 ? material : ReadGuestU32(first_actor + 1652);
        if (material != 0 && ReadGuestU32(material + 156) != 0) used = ReadGuestU32(material + 156);
        if (texture_specs.count(used) == 0) return std::nullopt;
        in.u_scale = texture_specs[used].first.u_scale;
        in.v_scale = texture_specs[used].first.v_scale;
        in.texel_block = texture_specs[used].second;
        in.light_info = light_map;
        if (light_map != 0) {
            const int32_t page = static_cast<int32_t>(ReadGuestU32(cursor + 4));
            // Sizes are tested as signed words, so 0x80000000 is rejected as negative, just like
            // zero.
            if (static_cast<int32_t>(ReadGuestU32(light_map + 48)) <= 0 ||
                static_cast<int32_t>(ReadGuestU32(light_map + 52)) <= 0)
                return std::nullopt;
            // Only a page inside the array is checked for its size. An index such as -1 is passed
            // on to the model instead of being read as a page.
            if (page >= 0 && page < static_cast<int32_t>(ReadGuestU32(model + 1872))) {
                const uint32_t p = ReadGuestU32(model + 1868) + 20 * static_cast<uint32_t>(page);
                if (static_cast<int32_t>(ReadGuestU32(p)) <= 0 || static_cast<int32_t>(ReadGuestU32(p + 4)) <= 0)
                    return std::nullopt;
            }
        }
        // The polygon record's first allocation: the aligned push of 144 bytes on the second
        // stack, and its vertex records after it while the chunk has room.
        const uint32_t top = ReadGuestU32(kStack), end = ReadGuestU32(kStack + 4);
        // Rounds up to a multiple of 8: a top of 0x1004 gives 0x1008, while 0x1008 stays as it is.
        in.polygon_record = (top + 7) & ~7u;
        in.after_push = {in.polygon_record + 144, end, ReadGuestU32(kStack + 12)};
        bool unfollowed = false;
        // Needing a new chunk is not modelled: the callback notes the fact and returns empty
        // words, and the result is thrown away below because the numbers after that point would
        // mean nothing.
        in.alloc_chunk = [&unfollowed](uint32_t) {
            unfollowed = true;
            return models::SecondStackWords{};
        };
        // The vertex array's growth: the reallocation's block from the fixture's heap.
        in.vertex_data_after_realloc = NextHeapBlock();
        // The model throws invalid_argument for input it does not cover. That becomes an empty
        // result, so Emit skips the comparison instead of failing.
        try {
            models::NodeVertexModel want = models::ModelBspNodeBuildVertices(model, group, ref, cursor, in);
            if (unfollowed) return std::nullopt;
            return want;
        } catch (const std::invalid_argument&) {
            return std::nullopt;
        }
    }

    // The try state is the word below the caller's ebp. The fakes read it before anything changes
    // ebp, and it has meaning only for a caller that keeps an exception frame.
    static uint32_t TryState(GuestContext* c) { return ReadGuestU32(c->ebp - 4); }
    // Both bounds are strict: a call made inside the routine returns past its first byte and
    // before its end.
    static void ExpectReturnsIn(const std::vector<RecordedCall>& calls, uint32_t first, uint32_t end) {
        for (const RecordedCall& c : calls) {
            EXPECT_GT(c.return_address, first) << std::hex << c.return_address;
            EXPECT_LT(c.return_address, end) << std::hex << c.return_address;
        }
    }

    // Both build switches on, the group and index classes registered, the model's polygon
    // arrays empty.
    void AllowBuilds() {
        texture = MakeTexture();
        WriteGuestU32(0x4753cc, 1);
        WriteGuestU32(0x4753d0, 1);
        // With both class words filled the build finds the classes there; a test of the
        // registration has to clear them again after this call.
        WriteGuestU32(0x448c48, group_class);
        WriteGuestU32(0x448c4c, index_class);
        for (uint32_t a : {228u, 192u, 204u}) WriteWords(model + a, {0, 0, 0});
    }
    // The small model: two zones; node 1 faces both. Zone 1: nodes 0 and 1 (normal, lit,
    // their entry given atlas page 0), zone 2: node 2 (special) and node 1's second side,
    // whose polygon is zone 1's.
    void SmallModel() {
        // Twelve points that differ in each coordinate: point 3 is (4, -1, 1.5). A wrong index
        // therefore gives a wrong vertex.
        for (uint32_t i = 0; i < 12; ++i) AddPoint(1.0f + i, 2.0f - i, 0.5f * i);
        // The runs of 4, 3 and 5 points start at pool entries 0, 4 and 7, and each node has a
        // single run. The first surface has light map 0, while the second keeps the default
        // 0xFFFFFFFF.
        BuildModel({{0, {{0, 1, 2, 3}}, 1, 0}, {0, {{4, 5, 6}}, 1, 2}, {1, {{7, 8, 9, 10, 11}}, 2, 0}},
                   {{texture, 0x100, 0, 0, 1, 2, 0}, {texture, 0x20000}});
        WriteWords(model + 228, {HeapBlock(24), 2, 2});
        WriteGuestU32(model + 244, 1);
        WriteGuestU32(0x4753d8, 1);
        // A single page of 4 by 4; its last word points to 64 bytes, room for sixteen texels of 4
        // bytes.
        SetPages({{4, 4, 0x1D000008, 0x1D00000C, AllocData(64)}});
        // The first call of the atlas fake assigns page 0. The queue is then empty, and later
        // calls leave the cursor's page as it is.
        atlas_pages = {0};
    }

    // ---- the renderer, the device and the level ----
    void MakeRenderer() {
        renderer = AllocData(16);
        const uint32_t vtable = AllocData(4 * 110);
        WriteGuestU32(renderer, vtable);
        WriteGuestU32(vtable + 4 * 57, FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          renderer_calls.push_back({ReadGuestU32(c->esp), {57, a[0], a[1], TryState(c)}});
                          // The argument and the mip that its word +96 points to are copied here,
                          // since the caller may reuse or release that memory before the test
                          // compares it.
                          uploads.push_back(ReadWords(a[0], 26));
                          const uint32_t mip = ReadGuestU32(a[0] + 96);
                          uploaded_mips.push_back(ReadWords(mip, 12));
                          // The hook runs after the recording because it may throw through the
                          // guest frames and not come back here; the upload that failed is thus
                          // still in the lists.
                          if (on_upload) on_upload(c);
                          return 0x57u;
                      })));
        WriteGuestU32(vtable + 4 * 62, FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                          renderer_calls.push_back({ReadGuestU32(c->esp), {62, TryState(c)}});
                          return renderer_flags;
                      })));
        for (uint32_t slot : {91u, 92u}) {
            WriteGuestU32(vtable + 4 * slot, FakeAt(Stdcall(2, [this, slot](GuestContext* c, const std::vector<uint32_t>& a) {
                              renderer_calls.push_back({ReadGuestU32(c->esp), {slot, a[0], a[1], TryState(c)}});
                              // Slot 91 serves groups and slot 92 indices, each from its own queue
                              // and in the order queued. An empty queue answers 0, which lets a
                              // test play a renderer that has nothing to give.
                              std::deque<uint32_t>& q = slot == 91 ? renderer_groups : renderer_indices;
                              const uint32_t o = q.empty() ? 0 : q.front();
                              if (!q.empty()) q.pop_front();
                              return o;
                          })));
        }
        WriteGuestU32(vtable + 4 * 100, FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          renderer_calls.push_back({ReadGuestU32(c->esp), {100, a[0], a[1], TryState(c)}});
                          // Only a second argument of 2 uses the queue of answers. Once the queue
                          // is empty the answer is 1, so a polling loop ends by default, and a
                          // queued 0 makes it go round again.
                          if (a[1] != 2) return 0x100u;
                          const uint32_t r = ready_answers.empty() ? 1 : ready_answers.front();
                          if (!ready_answers.empty()) ready_answers.pop_front();
                          return r;
                      })));
    }
    // Picks the calls of one slot in call order; the slot number is the first recorded argument of
    // each renderer call.
    std::vector<RecordedCall> RendererCalls(uint32_t slot) {
        std::vector<RecordedCall> out;
        for (const RecordedCall& c : renderer_calls)
            if (c.args[0] == slot) out.push_back(c);
        return out;
    }
    void MakeDevice() {
        device = AllocData(16);
        const uint32_t vtable = AllocData(4 * 16);
        WriteGuestU32(device, vtable);
        WriteGuestU32(kDeviceWord, device);
        for (uint32_t slot : {6u, 7u})
            WriteGuestU32(vtable + 4 * slot, FakeAt(Stdcall(0, [this, slot](GuestContext* c, const std::vector<uint32_t>&) {
                              device_calls.push_back({ReadGuestU32(c->esp), {slot, c->ecx, TryState(c)}});
                              return slot;
                          })));
        WriteGuestU32(vtable + 4 * 4, FakeAt(Stdcall(36, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          // The slot, the object and the try state come before the 36 arguments,
                          // so argument i is found at index 3 + i of the record; light_map_args
                          // has the arguments alone.
                          RecordedCall call{ReadGuestU32(c->esp), {4, c->ecx, TryState(c)}};
                          call.args.insert(call.args.end(), a.begin(), a.end());
                          device_calls.push_back(call);
                          light_map_args = a;
                          // The routine must clear both words before the call, since a device that
                          // does not write them would otherwise leave stack contents there.
                          EXPECT_EQ(ReadGuestU32(a[0]), 0u);   // the result word, preset
                          EXPECT_EQ(ReadGuestU32(a[32]), 0u);  // L, preset
                          // Argument 32 is the address that receives the light map; a light_map of
                          // 0 stands for a surface that gets none.
                          WriteGuestU32(a[32], light_map);
                          // The device may push on the second stack: the mark is put back.
                          if (device_takes_chunk) WriteGuestU32(0x44dbfc, 0x00C4D000);
                          // Moves the stack's mark by 0x40, as a real allocation would. Without
                          // this change a routine that forgot to put the mark back would pass
                          // unnoticed.
                          WriteGuestU32(0x44dbf0, ReadGuestU32(0x44dbf0) + 0x40);
                          return 4u;
                      })));
    }
    void MakeLevel() {
        level = AllocData(256);
        const uint32_t actors = AllocData(16);
        // Large enough for the default texture word at +1652, which is not filled here: a test of
        // a surface without a material must store a texture there.
        first_actor = AllocData(1664);
        WriteGuestU32(actors, first_actor);
        WriteGuestU32(level + 40, actors);
        level_model = AllocData(332 + 24 * 64);
        WriteGuestU32(level + 140, level_model);
        WriteGuestU32(level + 240, 0);  // no filter
        // Each zone from 1 to 63 gets its own marker in its 24-byte record: zone 2 holds
        // 0xAC700002. Zone 0 is left out of the loop.
        for (uint32_t z = 1; z < 64; ++z) WriteGuestU32(level_model + 332 + 24 * z, 0xAC700000 + z);
    }

    void InstallFakes() {
        finish_slot = FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            // The group's count at +64 is recorded at the time of the call, which shows how many
            // vertices were present when the group was finished.
            finishes.push_back({ReadGuestU32(c->esp), {c->ecx, a[0], ReadGuestU32(c->ecx + 64)}});
            return 0x24u;
        }));
        FakeMany({
            {kTimeSeconds,
             [this](GuestContext* c) {
                 // A double is returned on the x87 stack, so the value is pushed there instead of
                 // going to eax. This fake is not wrapped in a calling-convention helper and has
                 // to pop its return address itself.
                 const double t = ticks.empty() ? 0.0 : ticks.front();
                 if (!ticks.empty()) ticks.pop_front();
                 time_returns.push_back(ReadGuestU32(c->esp));
                 guest::FpuPush(c, t);
                 c->esp += 4;
             }},
            // this-call: the level's first actor.
            {kCast, Stdcall(0,
                            [this](GuestContext* c, const std::vector<uint32_t>&) {
                                casts.push_back({ReadGuestU32(c->esp), {c->ecx}});
                                return ReadGuestU32(ReadGuestU32(c->ecx + 40));
                            })},
            {kPushAligned, Cdecl(3,
                                 [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                     pushes.push_back({ReadGuestU32(c->esp), {a[0], a[1], a[2], TryState(c)}});
                                     // The aligned push is really carried out, so the second stack
                                     // moves as in the guest and the record address that
                                     // ModelEmission works out can be compared.
                                     guest::lighting::MemStackPush(c, a[0], a[1], a[2], 0x10a59d);
                                     return c->eax;
                                 })},
            {kReleaseTo, Stdcall(1,
                                 [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                     releases.push_back({ReadGuestU32(c->esp), {c->ecx, a[0], ReadGuestU32(c->ecx)}});
                                     // The argument is put in +12, and the mark gets a
                                     // recognisable value in place of its old one, which was
                                     // recorded just before.
                                     WriteGuestU32(c->ecx + 12, a[0]);
                                     WriteGuestU32(c->ecx, 0x0DEAD000);
                                     return 0u;
                                 })},
            {kMaxColour, Stdcall(0,
                                 [this](GuestContext* c, const std::vector<uint32_t>&) {
                                     max_colours.push_back({ReadGuestU32(c->esp), {c->ecx, TryState(c)}});
                                     return 0u;
                                 })},
            // The magnified copy as its description gives it (its model), recorded.
            {kBlockCopy, Cdecl(7,
                               [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                   copies.push_back({ReadGuestU32(c->esp), a});
                                   models::ModelView m;
                                   models::ModelTexelBlockExpandCopy(m, a[0], static_cast<int32_t>(a[1]), a[2],
                                                                     static_cast<int32_t>(a[3]), static_cast<int32_t>(a[4]),
                                                                     static_cast<int32_t>(a[5]), static_cast<int32_t>(a[6]));
                                   // The copy model writes into a view of its own; carrying its
                                   // bytes over to guest memory lets the emission and its checks
                                   // see the copied texels.
                                   for (const auto& [address, byte] : m.call.writes.bytes) WriteGuestU8(address, *byte);
                                   return 0u;
                               })},
            {kAtlasBuild, Cdecl(4,
                                [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                    // The cursor's words +4 and +20 are recorded as they are on
                                    // entry, before the page below replaces the first of them.
                                    atlas_calls.push_back({ReadGuestU32(c->esp), {a[0], a[1], a[2], a[3], ReadGuestU32(a[2] + 4), ReadGuestU32(a[2] + 20)}});
                                    if (!atlas_pages.empty()) {
                                        WriteGuestU32(a[2] + 4, atlas_pages.front());
                                        atlas_pages.pop_front();
                                    }
                                    return 0u;
                                })},
            // box_add_point as its description gives it (its model), recorded.
            {kBoxAdd, Stdcall(1,
                              [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                  boxes.push_back({ReadGuestU32(c->esp), {c->ecx, a[0]}});
                                  const uint32_t box = c->ecx;
                                  const models::ModelView m;
                                  // The guest box has its minimum at +0, its maximum at +12 and
                                  // its valid byte at +24. The host copy is changed by the model
                                  // and then written back, so the driver sees real bounds.
                                  models::BoxF32 b{models::LoadVec3(m, box), models::LoadVec3(m, box + 12),
                                                   ReadGuestU8(box + 24)};
                                  models::ModelBoxAddPoint(b, models::LoadVec3(m, a[0]));
                                  for (uint32_t i = 0; i < 3; ++i) {
                                      WriteFloat(box + 4 * i, (&b.min.x)[i]);
                                      WriteFloat(box + 12 + 4 * i, (&b.max.x)[i]);
                                  }
                                  WriteGuestU8(box + 24, b.valid);
                                  return c->ecx;
                              })},
            {kRegister56, Cdecl(1,
                                [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                    // The class is returned without being stored. The linking fake
                                    // records the class word when it is called, so a test can see
                                    // whether the routine had stored the result by then.
                                    class_calls.push_back({ReadGuestU32(c->esp), {kRegister56, a[0]}});
                                    return index_class;
                                })},
            {kLink56, Cdecl(0,
                            [this](GuestContext* c, const std::vector<uint32_t>&) {
                                class_calls.push_back({ReadGuestU32(c->esp), {kLink56, ReadGuestU32(0x448c4c)}});
                                return 0u;
                            })},
            {kRegister72, Cdecl(1,
                                [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                    class_calls.push_back({ReadGuestU32(c->esp), {kRegister72, a[0]}});
                                    return group_class;
                                })},
            {kLink72, Cdecl(0,
                            [this](GuestContext* c, const std::vector<uint32_t>&) {
                                class_calls.push_back({ReadGuestU32(c->esp), {kLink72, ReadGuestU32(0x448c48)}});
                                return 0u;
                            })},
            {kAllocate, Cdecl(7,
                              [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                  allocations.push_back({ReadGuestU32(c->esp), a});
                                  // Clearing allocate_ok plays a failed allocation. Otherwise the
                                  // object is filled with kFill, so a field that its construction
                                  // leaves out is visible.
                                  if (!allocate_ok) return 0u;
                                  const uint32_t object = AllocData(80);
                                  for (uint32_t o = 0; o < 80; o += 4) WriteGuestU32(object + o, kFill);
                                  return object;
                              })},
            {kBaseConstruct, Stdcall(0,
                                     [this](GuestContext* c, const std::vector<uint32_t>&) {
                                         constructions.push_back({ReadGuestU32(c->esp), {c->ecx}});
                                         WriteGuestU32(c->ecx, 0x233088);
                                         WriteGuestU32(c->ecx + 40, 0);
                                         return c->ecx;
                                     })},
            {kNameAdd, Stdcall(2,
                               [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                   names.push_back({ReadGuestU32(c->esp), {c->ecx, a[0], a[1]}});
                                   WriteGuestU32(c->ecx, 0x4A3E);
                                   return c->ecx;
                               })},
            {kConstruct, Cdecl(6,
                               [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                   texture_constructs.push_back({ReadGuestU32(c->esp), a});
                                   return MakeUploadTexture();
                               })},
            {kRegister204, Cdecl(1,
                                 [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                     class_calls.push_back({ReadGuestU32(c->esp), {kRegister204, a[0]}});
                                     return texture_class;
                                 })},
            {kLink204, Cdecl(0,
                             [this](GuestContext* c, const std::vector<uint32_t>&) {
                                 class_calls.push_back({ReadGuestU32(c->esp), {kLink204, ReadGuestU32(0x448fc0)}});
                                 return 0u;
                             })},
            // this-call (3, 1), ret 8: one mip record with `compressed_bytes` bytes.
            {kCompress, Stdcall(2,
                                [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                    compresses.push_back({ReadGuestU32(c->esp), {c->ecx, a[0], a[1]}});
                                    const uint32_t mip = AllocData(48);
                                    const uint32_t bytes = AllocData(compressed_bytes + 4);
                                    // The mip's triple at +36 gives compressed_bytes as both count
                                    // and capacity, and the texture's triple at +188 holds this
                                    // one mip. The bytes themselves are not filled with a pattern.
                                    WriteWords(mip + 36, {bytes, compressed_bytes, compressed_bytes});
                                    WriteWords(c->ecx + 188, {mip, 1, 1});
                                    return 1u;
                                })},
            {kCast204, Cdecl(1,
                             [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                 casts204.push_back({ReadGuestU32(c->esp), {a[0]}});
                                 return a[0];
                             })},
            {kPhysicalAlloc, Cdecl(1,
                                   [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                       physical_allocs.push_back({ReadGuestU32(c->esp), {a[0]}});
                                       return AllocData(a[0] + 16);
                                   })},
            {kSleep, Recorder(1, &sleeps)},
            {kByteBufferDestroy, Stdcall(0,
                                         [this](GuestContext* c, const std::vector<uint32_t>&) {
                                             buffer_destroys.push_back({ReadGuestU32(c->esp), {c->ecx, ReadGuestU32(c->ecx), TryState(c)}});
                                             // The buffer is recorded but not freed, so a test may
                                             // still read what it held.
                                             return 0u;
                                         })},
            {kPathName, Stdcall(2,
                                [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                    path_names.push_back({ReadGuestU32(c->esp), {c->ecx, a[0], a[1]}});
                                    return kPathText;
                                })},
            {kSortPairs,
             [this](GuestContext* c) {  // ascending by the record's +12, then +16; equal ones in order
                 // The array comes in eax and the count in ecx, so there are no stack arguments to
                 // read and only the return address to pop.
                 sorts.push_back({ReadGuestU32(c->esp), {c->eax, c->ecx}});
                 std::vector<std::pair<uint32_t, uint32_t>> pairs;
                 for (uint32_t i = 0; i < c->ecx; ++i) pairs.push_back({ReadGuestU32(c->eax + 8 * i), ReadGuestU32(c->eax + 8 * i + 4)});
                 std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
                     // The sign of the 32-bit difference decides: keys 3 and 5 give -2, so 3 comes
                     // first. Equal keys fall through to the word at +16.
                     const int32_t d = static_cast<int32_t>(ReadGuestU32(a.first + 12) - ReadGuestU32(b.first + 12));
                     if (d != 0) return d < 0;
                     return static_cast<int32_t>(ReadGuestU32(a.first + 16) - ReadGuestU32(b.first + 16)) < 0;
                 });
                 for (uint32_t i = 0; i < pairs.size(); ++i) WriteWords(c->eax + 8 * i, {pairs[i].first, pairs[i].second});
                 c->esp += 4;
             }},
        });
        // The four array destroyers share one fake. It records the data pointer and count it was
        // given and then empties the array, so a second destruction of the same array shows up
        // with zeros.
        for (uint32_t destroyer : {kDestroy4, kDestroy8, kDestroyArrays, kDestroy32})
            Fake(destroyer, Stdcall(0, [this, destroyer](GuestContext* c, const std::vector<uint32_t>&) {
                     destroys.push_back({ReadGuestU32(c->esp), {destroyer, c->ecx, ReadGuestU32(c->ecx), ReadGuestU32(c->ecx + 4), TryState(c)}});
                     WriteWords(c->ecx, {0, 0, 0});
                     return 0u;
                 }));
        // Objects that the driver constructs itself get their table from the image, so the finish
        // fake must be there as well as in the tables that MakeGroup builds.
        WriteGuestU32(0x24e7d8 + 4 * 24, finish_slot);  // the group class's vtable in the image
        index_class = AllocData(64);
        group_class = AllocData(64);
        texture_class = AllocData(64);
    }

    // The texture object that object_construct makes for the stream-out: slots 26 (width,
    // height) and 8, a source record whose +36 holds room for the texels.
    uint32_t MakeUploadTexture() {
        // The 200 bytes just hold the mip triple that the compression fake writes at +188 to +199.
        const uint32_t texture = AllocData(200);
        const uint32_t vtable = AllocData(4 * 32);
        WriteGuestU32(texture, vtable);
        WriteGuestU32(texture + 144, 0x00010003);
        const uint32_t source = AllocData(48);
        upload_texels = AllocData(4 * 4096);
        // A copy of the texel room before the driver fills it, so a test can tell written texels
        // from untouched ones.
        upload_texels_before = ReadWords(upload_texels, 4096);
        WriteGuestU32(source + 36, upload_texels);
        WriteGuestU32(texture + 176, source);
        WriteGuestU32(vtable + 4 * 26, FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          // The byte at +40 is recorded during the call, which shows its value at
                          // that step and not at the end.
                          texture_calls.push_back({ReadGuestU32(c->esp), {26, c->ecx, a[0], a[1], ReadGuestU8(c->ecx + 40)}});
                          return 0u;
                      })));
        WriteGuestU32(vtable + 4 * 8, FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                          texture_calls.push_back({ReadGuestU32(c->esp), {8, c->ecx}});
                          return 0u;
                      })));
        // Holds the latest texture only; with several uploads the earlier ones are found through
        // the recorded calls.
        upload_texture = texture;
        return texture;
    }

    // The stream object behind 0x2961a4 (+8), or none; slot 1 (byte address, 1) recorded.
    void SetStream(bool present) {
        const uint32_t holder = AllocData(16);
        WriteGuestU32(kStreamHolder, holder);
        // The holder exists in both cases; a zero at +8 means that no stream is present, and the
        // routine has to test that word before it calls slot 1.
        WriteGuestU32(holder + 8, 0);
        if (!present) return;
        const uint32_t stream = AllocData(8), vtable = AllocData(16);
        WriteGuestU32(stream, vtable);
        WriteGuestU32(holder + 8, stream);
        stream_object = stream;
        WriteGuestU32(vtable + 4, FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          stream_moves.push_back({ReadGuestU32(c->esp), {c->ecx, a[0], a[1]}});
                          return 1u;
                      })));
    }

    uint32_t model = 0, level = 0, level_model = 0, first_actor = 0, renderer = 0, device = 0, pool = 0;
    uint32_t finish_slot = 0, index_class = 0, group_class = 0, texture_class = 0, stream_object = 0;
    uint32_t upload_texture = 0, upload_texels = 0, compressed_bytes = 6;
    std::vector<uint32_t> upload_texels_before;  // the source's room as the texture was made
    uint32_t light_map = 0, renderer_flags = 1, texture = 0;
    // Optional hook inside slot 57; while it is empty the upload simply succeeds.
    std::function<void(GuestContext*)> on_upload;
    // Setting device_takes_chunk makes slot 4 change the word at 0x44dbfc, and Emit then skips the
    // model comparison because the model does not follow that change.
    bool device_takes_chunk = false, allocate_ok = true;
    std::vector<std::array<float, 3>> points, vectors{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, bases{{0, 0, 0}};
    std::vector<uint32_t> node_first, light_map_args, released_info;
    std::map<uint32_t, std::pair<TextureSpec, uint32_t>> texture_specs;  // texture -> its spec, texel block
    // Answers are taken from the front, one per call, so a test queues them in the order in which
    // the routine will ask.
    std::deque<uint32_t> renderer_groups, renderer_indices, ready_answers, atlas_pages;
    std::vector<std::vector<uint32_t>> uploads, uploaded_mips;
    std::vector<uint32_t> time_returns;
    std::vector<RecordedCall> texture_calls, device_calls, renderer_calls, casts, pushes, releases, max_colours,
        copies, atlas_calls, boxes, class_calls, allocations, constructions, names, texture_constructs, compresses,
        casts204, physical_allocs, sleeps, buffer_destroys, path_names, sorts, destroys, finishes, stream_moves;
};
