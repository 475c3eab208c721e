// Fixture of the light-map builders' tests: a level with its model (surfaces, light-map
// entries, source masks, leaf records and actor runs), an owner with a model of its own, light
// actors and a colour actor, the request, the surface's frame, the caller's record with its
// buffer, the two memory stacks and the pinned-item list; and host stand-ins, each in its
// routine's calling form and recording its calls, of light_record_add (a record of the kind
// the test gives each light), light_record_prepare (the rectangle, palette and fill routine the
// test gives it), the fill routine (intensity bytes of a formula of the light and the texel),
// the memory cache, the memory stack's refill and release, ceil_log2, the 64-bit product, the
// world actor's cast and the level's filter. The real mask expansion and palette blend run
// between them. The image's constants are distinctive, one per address.
#pragma once
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "lighting_fixture.h"
#include "surface_light_maps_model.h"

class LightMapBuildFixture : public CachedLightingFixture {
protected:
    // Routines.
    static constexpr uint32_t kBuild = 0x14bc10, kBuildStrayAdd = 0x14bd62, kBuildAtFrameCopy = 0x14bda5;
    static constexpr uint32_t kBuildDynamic = 0x14cb10, kDynamicAtSearch = 0x14ce3c, kDynamicAtPublish = 0x14d607;
    static constexpr uint32_t kMaskExpand = 0x146ba0;
    static constexpr uint32_t kRecordAdd = 0x14a7e0, kRecordPrepare = 0x14afd0, kCast = 0x5bb00, kCeilLog2 = 0x2f780,
                              kAllmul = 0x18fb90, kAllocChunk = 0x2f5b0,
                              kReleaseTo = 0x2f560;
    // Globals.
    static constexpr uint32_t kRecords = 0x45fc70, kRecordsEnd = 0x46b070, kCursor = 0x45aa1c, kRebuildAdded = 0x45aa20,
                              kKind2Count = 0x45aa24, kKind1Count = 0x45aa28, kKind0Count = 0x45aa2c,
                              kRowSkip = 0x45aa30, kMaskBytes = 0x45aa34, kStride = 0x45aa38, kPassLevel = 0x45aa3c,
                              kPassScene = 0x45aa40, kColourActorGlobal = 0x459e0c, kWorldActorGlobal = 0x459e10,
                              kFrameReady = 0x455dfc, kMapFrame = 0x45fa50, kBaseColour = 0x46b070;
    static constexpr uint32_t kRecordA = 0x45fae0, kRecordB = 0x45fb78, kBufferA = 0x45fc10, kBufferB = 0x45fc40;
    static constexpr uint32_t kGlobalStack = 0x2c2eec, kSecondStack = 0x44dbf0, kMemCache = 0x3855d0;
    // Image constants.
    static constexpr uint32_t kTolerance = 0x22a038, kColourScale = 0x246a80, kNoViewTime = 0x2311d0;
    static constexpr uint32_t kModOffset = 0x297a4c, kTableF1 = 0x46c498, kMod1Scale = 0x23d09c,
                              kMod1Offset = 0x24d1c8;
    static constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

    // ---- the world ----
    uint32_t scene = 0, view = 0, level = 0, level_model = 0, world_actor = 0, filter = 0, filter_vtable = 0;
    uint32_t owner = 0, owner_model = 0, colour_actor = 0, request = 0, frame = 0, record_word = 0, caller_record = 0,
             caller_buffer = 0, cleared_word = 0, fill = 0;
    uint32_t this_object = 0x7A15'0B1E;
    uint32_t global_region = 0, second_region = 0;
    static constexpr uint32_t kRegionBytes = 0x40000;
    static constexpr uint32_t kGlobalChunk = 0x6C0B1C00, kSecondChunk = 0x5EC0DC00;
    uint32_t filter_result = 0;
    std::vector<uint32_t> filter_calls;  // the surface index handed over

    // A BspModel: object index, surfaces, light-map entries, masks, leaves, actor runs.
    struct Model {
        uint32_t object, surfaces, entries, masks, leaves, runs;
    };
    Model MakeModel(uint32_t index) {
        Model m{AllocData(320), AllocData(64 * 8), AllocData(40 * 8), AllocData(4096), AllocData(20 * 8),
                AllocData(4 * 600)};
        WriteGuestU32(m.object + 4, index);
        WriteGuestU32(m.object + 152, m.surfaces);
        WriteGuestU32(m.object + 240, m.entries);
        WriteGuestU32(m.object + 252, m.masks);
        WriteGuestU32(m.object + 288, m.leaves);
        WriteGuestU32(m.object + 292, 8);
        WriteGuestU32(m.object + 300, m.runs);
        for (uint32_t i = 0; i < 4096; ++i) WriteGuestU8(m.masks + i, static_cast<uint8_t>(i * 37 + (i >> 3) * 11));
        return m;
    }
    Model level_m{}, owner_m{};
    // Light-map entry e of a model: mask offset, first run index, the three offsets, the two
    // texel sizes, width, height.
    void SetEntry(const Model& m, uint32_t e, uint32_t mask_offset, uint32_t first_run, uint32_t w, uint32_t h) {
        const uint32_t a = m.entries + 40 * e;
        WriteWords(a, {mask_offset, first_run, 0x3F1A0001u + e, 0x3F2B0002u + e, 0x3F3C0003u + e, 0x3E4D0004u + e,
                       0x3E5E0005u + e, w, h});
    }
    // Surface i: its light map and its owner.
    void SetSurface(const Model& m, uint32_t i, uint32_t light_map, uint32_t surface_owner) {
        WriteGuestU32(m.surfaces + 64 * i + 24, light_map);
        WriteGuestU32(m.surfaces + 64 * i + 36, surface_owner);
    }
    // An actor run from index `first`: the actors, then the 0 word.
    void SetRun(const Model& m, uint32_t first, const std::vector<uint32_t>& actors) {
        for (size_t j = 0; j < actors.size(); ++j) WriteGuestU32(m.runs + 4 * (first + static_cast<uint32_t>(j)), actors[j]);
        WriteGuestU32(m.runs + 4 * (first + static_cast<uint32_t>(actors.size())), 0);
    }

    // ---- the lights ----
    struct LightInfo {
        uint32_t kind;              // the record kind that the add stand-in gives it
        int32_t x0, x1, y0, y1;     // the rectangle that the prepare stand-in gives it
        uint32_t type_word;         // the record's +132
        uint32_t palette;
        uint32_t seed;              // of its intensity bytes
    };
    std::map<uint32_t, LightInfo> lights;
    std::set<uint32_t> refused;  // lights that the add stand-in does not add
    uint32_t next_index = 0x3101;
    uint32_t MakeLight(uint32_t kind, int32_t x0, int32_t x1, int32_t y0, int32_t y1, uint32_t type_word = 1,
                       uint32_t mode = 0) {
        const uint32_t a = AllocData(1300);
        WriteGuestU32(a + 4, next_index++);
        WriteGuestU8(a + 1001, static_cast<uint8_t>(mode));
        WriteGuestU8(a + 392, 0xF7);  // its cached intensity kept (bit 3 clear), the other flags set
        const uint32_t palette = AllocData(1024);
        for (uint32_t i = 0; i < 256; ++i)
            WriteGuestU32(palette + 4 * i, ((i * 0x0305 + a) & 0x3F3F3F3Fu) ^ ((a >> 4) & 0x0F0F0F0Fu));
        lights[a] = {kind, x0, x1, y0, y1, type_word, palette, (a >> 4) & 0xFF};
        return a;
    }
    static void SetLocation(uint32_t actor, float x, float y, float z) {
        WriteGuestU32(actor + 620, std::bit_cast<uint32_t>(x));
        WriteGuestU32(actor + 624, std::bit_cast<uint32_t>(y));
        WriteGuestU32(actor + 628, std::bit_cast<uint32_t>(z));
    }
    static uint8_t IntensityOf(uint32_t seed, uint32_t x, uint32_t y) { return static_cast<uint8_t>(seed + 7 * x + 13 * y); }

    // ---- the stand-ins' records ----
    struct AddCall {
        uint32_t ecx, exclude, actor, return_address;
    };
    struct PreparedRecord {
        uint32_t record, map, scene, return_address;
    };
    struct FillCall {
        uint32_t record, actor, visibility, intensity, flags, model, scene, word, return_address;
        std::vector<uint32_t> block;
        std::vector<uint8_t> visibility_bytes;
    };
    struct StackCall {
        uint32_t stack, value, return_address;
    };
    std::vector<AddCall> adds;
    std::vector<PreparedRecord> prepares;
    std::vector<FillCall> fills;
    std::vector<StackCall> chunk_calls, release_calls;
    std::vector<uint32_t> cast_calls, ceil_calls;
    static constexpr uint32_t kCachePoolBytes = 0x20000;
    uint32_t chunk_serial = 0;

    void SetUp() override {
        CachedLightingFixture::SetUp();
        for (uint32_t i = 0; i < 128; ++i)
            for (uint32_t k = 0; k < 4; ++k) WriteGuestU32(kMaskExpandTable + 16 * i + 4 * k, MaskEntry(i, k));
        WriteFloat(kTolerance, 0.0234375f);
        WriteFloat(kColourScale, 0.00402832f);
        WriteDouble(kNoViewTime, 1234.56789012345);
        // The first modulation turns every intensity into index 0 (its table and constants 0).
        WriteFloat(kModOffset, 0.0f);
        WriteFloat(kMod1Scale, 0.0f);
        WriteFloat(kMod1Offset, 0.0f);
        for (uint32_t i = 0; i < 256; ++i) WriteFloat(kTableF1 + 4 * i, 0.0f);
        InstallFakes();
        MakeWorld();
    }

    void MakeWorld() {
        scene = AllocData(16);
        view = AllocData(256);
        level = AllocData(256);
        world_actor = AllocData(16);
        level_m = MakeModel(0x00C0FFEE);
        owner_m = MakeModel(0x0000A1B2);
        level_model = level_m.object;
        owner_model = owner_m.object;
        WriteGuestU32(scene, view);
        WriteGuestU32(scene + 4, level);
        WriteDouble(view + 200, 77.015625);
        WriteGuestU32(level + 140, level_model);
        WriteGuestU32(level + 240, 0);  // no filter: the tests that give the surface to its owner set one
        owner = AllocData(1300);
        WriteGuestU32(owner + 544, 2);
        WriteWords(owner + 620, {0x41100000u, 0x41200000u, 0x41300000u, 0x1111u, 0x2222u, 0x3333u});
        WriteGuestU32(owner + 820, owner_model);
        WriteGuestU32(owner + 1012, 0xFFFFFFFEu);  // group bit 0, the others set
        WriteGuestU8(owner + 1228, 0x10);
        colour_actor = AllocData(1300);
        WriteGuestU8(colour_actor + 548, 0x5B);
        WriteGuestU32(colour_actor + 1216, 0x91324A6Bu);
        request = AllocData(80);
        WriteGuestU32(request + 4, 3);
        WriteGuestU32(request + 52, colour_actor);
        WriteWords(request + 64, {0, 0xE68E68E6u, 0});  // no marked sources, no extra ones
        frame = AllocData(48);
        for (uint32_t i = 0; i < 12; ++i) WriteFloat(frame + 4 * i, 0.0f);
        WriteFloat(frame + 36, 0.0f), WriteFloat(frame + 40, 0.0f), WriteFloat(frame + 44, 1.0f);  // Z up
        WriteFloat(frame + 8, 0.5f);                                                           // origin z
        WriteFloat(frame + 12, 1.0f), WriteFloat(frame + 28, 1.0f);
        record_word = AllocData(4);
        caller_record = AllocData(152);
        caller_buffer = AllocData(48);
        WriteGuestU32(caller_record + 96, caller_buffer);
        WriteGuestU32(record_word, caller_record);
        cleared_word = AllocData(4);
        WriteGuestU32(cleared_word, 0xC1EA12ED);
        global_region = AllocData(kRegionBytes);
        second_region = AllocData(kRegionBytes);
        ResetStacks();
        WriteGuestU32(kPinnedCursor, kPinnedItems);
        filter = AllocData(16);
        filter_vtable = AllocData(16);
        WriteGuestU32(filter, filter_vtable);
        WriteGuestU32(filter_vtable + 12, FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          EXPECT_EQ(c->ecx, filter);
                          filter_calls.push_back(a[0]);
                          c->ecx = 0x0F11ECC0;
                          return filter_result;
                      })));
        // The level's surface 3 on light map 2 of the level model, 13 x 6 texels, owned by the
        // owner; the owner's model has its own entry 2 of 9 x 5 texels.
        SetSurface(level_m, 3, 2, owner);
        SetEntry(level_m, 2, 40, 10, 13, 6);
        SetEntry(owner_m, 2, 100, 20, 9, 5);
        SetRun(level_m, 10, {});
        SetRun(owner_m, 20, {});
        // Leaf 2 of the level model: its run at 30, empty.
        WriteGuestU32(level_m.leaves + 20 * 2 + 4, 30);
        SetRun(level_m, 30, {});
        fill = FakeAt([this](GuestContext* c) { Fill(c); });
    }
    void ResetStacks() {
        WriteWords(kGlobalStack, {global_region + 4, global_region + kRegionBytes, 0, kGlobalChunk});
        WriteWords(kSecondStack, {second_region + 4, second_region + kRegionBytes, 0, kSecondChunk});
    }
    // The requests's lists: nodes {actor, next}.
    uint32_t List(const std::vector<uint32_t>& actors) {
        uint32_t head = 0;
        for (size_t i = actors.size(); i-- > 0;) {
            const uint32_t node = AllocData(8);
            WriteWords(node, {actors[i], head});
            head = node;
        }
        return head;
    }

    void Fill(GuestContext* c) {
        const uint32_t a = c->esp + 4;
        FillCall f{};
        f.record = ReadGuestU32(a + 4);
        f.actor = ReadGuestU32(f.record);
        f.visibility = ReadGuestU32(a + 8);
        f.intensity = ReadGuestU32(a + 12);
        f.flags = ReadGuestU32(a + 16);
        f.block = ReadWords(a + 20, 27);
        f.model = ReadGuestU32(a + 128);
        f.scene = ReadGuestU32(a + 132);
        f.word = ReadGuestU32(a + 136);
        f.return_address = ReadGuestU32(c->esp);
        EXPECT_EQ(ReadGuestU32(a), kRecordA);
        const uint32_t s = ReadGuestU32(kStride), h = ReadGuestU32(kRecordA + 60), pitch = ReadGuestU32(kRecordA + 56);
        for (uint32_t i = 0; i < 8 * s * h; ++i) f.visibility_bytes.push_back(ReadGuestU8(f.visibility + i));
        const LightInfo& l = lights.at(f.actor);
        if (fill_hook && ReadGuestU32(f.record + 4) == fill_hook_kind) fill_hook(c);
        for (int32_t y = l.y0; y < l.y1; ++y)
            for (int32_t x = l.x0; x < l.x1; ++x) WriteGuestU8(f.intensity + y * pitch + x, IntensityOf(l.seed, x, y));
        fills.push_back(std::move(f));
        c->eax = 0x0F1110EA;
        c->ecx = 0x0F1110EC;
        c->edx = 0x0F1110ED;
        c->esp += 4;
    }

    // Run by the fill stand-in before it fills a record of the kind given.
    FakeFunction fill_hook;
    uint32_t fill_hook_kind = 0;

    void InstallFakes() {
        FakeMemoryCache(kCachePoolBytes);
        FakeMany({
            {kRecordAdd, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 adds.push_back({c->ecx, a[0], a[1], ReadGuestU32(c->esp)});
                 const uint32_t r = ReadGuestU32(kCursor);
                 c->ecx = r;
                 c->edx = 0xADDEDD00;
                 if (r >= kRecordsEnd || refused.count(a[1]) != 0) return 0u;
                 const uint32_t kind = lights.at(a[1]).kind;
                 const uint32_t count = kind == 0 ? kKind0Count : kind == 1 ? kKind1Count : kKind2Count;
                 if (kind < 3) WriteGuestU32(count, ReadGuestU32(count) + 1);
                 WriteGuestU32(r, a[1]);
                 WriteGuestU32(r + 4, kind);
                 WriteGuestU32(r + 52, 0);
                 WriteGuestU32(r + 44, 0);
                 WriteGuestU32(kCursor, r + 180);
                 return 1u;
             })},
            {kRecordPrepare, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 prepares.push_back({c->ecx, a[0], a[1], ReadGuestU32(c->esp)});
                 const LightInfo& l = lights.at(ReadGuestU32(c->ecx));
                 WriteWords(c->ecx + 84, {uint32_t(l.x0), uint32_t(l.x1), uint32_t(l.y0), uint32_t(l.y1)});
                 WriteGuestU32(c->ecx + 128, fill);
                 WriteGuestU32(c->ecx + 132, l.type_word);
                 WriteGuestU32(c->ecx + 172, l.palette);
                 c->edx = 0x9E9AEDD0;
                 return 0x9E9AEAA0;
             })},
            {kCast, [this](GuestContext* c) {
                 cast_calls.push_back(c->ecx);
                 c->eax = world_actor;
                 c->ecx = 0xCA57ECC0;
                 c->esp += 4;
             }},
            {kCeilLog2, Cdecl(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 ceil_calls.push_back(a[0]);
                 c->ecx = 0xCE11ECC0;
                 return a[0] <= 1 ? 0u : static_cast<uint32_t>(std::bit_width(a[0] - 1)) | 0xABCD00u;
             })},
            {kAllmul, Stdcall(4, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 const uint64_t p = (uint64_t{a[1]} << 32 | a[0]) * (uint64_t{a[3]} << 32 | a[2]);
                 c->edx = static_cast<uint32_t>(p >> 32);
                 c->ecx = 0xA11ECC00;
                 return static_cast<uint32_t>(p);
             })},
            {kAllocChunk, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 chunk_calls.push_back({c->ecx, a[0], ReadGuestU32(c->esp)});
                 const uint32_t region = AllocData(a[0] + 64);
                 WriteGuestU32(c->ecx + 12, 0xC4000000u + ++chunk_serial);
                 WriteGuestU32(c->ecx, region + 4);
                 WriteGuestU32(c->ecx + 4, region + a[0] + 12);
                 return region + 4;
             })},
            {kReleaseTo, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 release_calls.push_back({c->ecx, a[0], ReadGuestU32(c->esp)});
                 WriteGuestU32(c->ecx + 12, a[0]);
                 WriteGuestU32(c->ecx, 0xDEAD0000u);
                 return 0u;
             })},
        });
    }
    void ClearCalls() {
        adds.clear(), prepares.clear(), fills.clear(), chunk_calls.clear(), release_calls.clear(), cache_calls.clear();
        cast_calls.clear(), ceil_calls.clear(), filter_calls.clear(), mem_sets.clear();
    }

    // ---- the call ----
    struct Args {
        uint32_t block_seed = 0xB10C0000, word = 0xF111F0AD, flags = 0x00200005, on_stack = 0, unread = 0x0BAD2222;
    };
    Args args;
    std::vector<uint32_t> ArgWords() {
        std::vector<uint32_t> w{scene, args.unread};
        for (uint32_t i = 0; i < 27; ++i) w.push_back(args.block_seed + 0x101 * i);
        for (uint32_t v : {args.word, frame, request, record_word, cleared_word, args.flags, args.on_stack}) w.push_back(v);
        return w;
    }
    void Run(uint32_t routine) {
        ClearCalls();
        const std::vector<uint32_t> w = ArgWords();
        uint32_t a[36];
        std::copy(w.begin(), w.end(), a);
        CallThiscall(routine, this_object,
                     {a[0],  a[1],  a[2],  a[3],  a[4],  a[5],  a[6],  a[7],  a[8],  a[9],  a[10], a[11],
                      a[12], a[13], a[14], a[15], a[16], a[17], a[18], a[19], a[20], a[21], a[22], a[23],
                      a[24], a[25], a[26], a[27], a[28], a[29], a[30], a[31], a[32], a[33], a[34], a[35]});
    }

    // ---- the call against the model written from the description alone ----
    // The model's callees as the fixture's stand-ins answer (the per-source routines of other
    // units as the stand-ins above write; expand and blend are this unit's own and modelled).
    bool model_unpredictable = false;  // a stand-in ran whose answer the model cannot give
    models::LightMapBuildCallees BuildCallees() {
        models::LightMapBuildCallees cb;
        cb.checked_member_cast = [this](uint32_t) { return world_actor; };
        cb.filter_slot3 = [this](models::ModelMemory&, uint32_t, uint32_t) { return filter_result; };
        cb.mem_stack_alloc_chunk = [this](models::ModelMemory&, uint32_t, uint32_t) { model_unpredictable = true; };
        cb.mem_stack_release_to = [](models::ModelMemory& m, uint32_t stack, uint32_t chunk) {
            m.W32(stack + 12, chunk);
            m.W32(stack, 0xDEAD0000u);
        };
        cb.cache_get = [this](models::ModelMemory& m, uint64_t id, uint32_t slot) {
            const auto it = cache.find(id);
            if (it == cache.end()) return 0u;
            m.W32(slot, it->second.item);
            return it->second.data;
        };
        auto pool_used = std::make_shared<uint32_t>(cache_pool_used);
        cb.cache_create = [this, pool_used](models::ModelMemory& m, uint64_t id, uint32_t slot, uint32_t size, uint32_t) {
            if (cache_pool == 0) cache_pool = AllocData(kCachePoolBytes);
            const uint32_t item = cache_pool + *pool_used, data = item + 32;
            *pool_used += (32 + size + 15) & ~15u;
            for (uint32_t o = 0; o < size; ++o) m.W8(data + o, 0xE5);
            const uint32_t words[3] = {static_cast<uint32_t>(id), static_cast<uint32_t>(id >> 32), data};
            for (uint32_t k = 0; k < 3; ++k) m.W32(item + 4 * k, words[k]);
            m.W32(slot, item);
            return data;
        };
        cb.record_add = [this](models::ModelMemory& m, uint32_t, uint32_t light) {
            const uint32_t r = m.U32(kCursor);
            if (r >= kRecordsEnd || refused.count(light) != 0) return 0u;
            const uint32_t kind = lights.at(light).kind;
            const uint32_t count = kind == 0 ? kKind0Count : kind == 1 ? kKind1Count : kKind2Count;
            if (kind < 3) m.W32(count, m.U32(count) + 1);
            m.W32(r, light);
            m.W32(r + 4, kind);
            m.W32(r + 52, 0);
            m.W32(r + 44, 0);
            m.W32(kCursor, r + 180);
            return 1u;
        };
        cb.record_prepare = [this](models::ModelMemory& m, uint32_t record, uint32_t, uint32_t) {
            const LightInfo& l = lights.at(m.U32(record));
            const uint32_t words[4] = {uint32_t(l.x0), uint32_t(l.x1), uint32_t(l.y0), uint32_t(l.y1)};
            for (uint32_t k = 0; k < 4; ++k) m.W32(record + 84 + 4 * k, words[k]);
            m.W32(record + 128, fill);
            m.W32(record + 132, l.type_word);
            m.W32(record + 172, l.palette);
        };
        cb.fill = [this](models::ModelMemory& m, const models::LightFillArgs& a) {
            const LightInfo& l = lights.at(m.U32(a.record));
            const uint32_t pitch = m.U32(kRecordA + 56);
            for (int32_t y = l.y0; y < l.y1; ++y)
                for (int32_t x = l.x0; x < l.x1; ++x) m.W8(a.output + y * pitch + x, IntensityOf(l.seed, x, y));
        };
        return cb;
    }
    // Run, with the routine's writes checked against the model: the records, the globals, both
    // light-map records and buffers, the stacks and their regions, the cache's pool, the
    // caller's record and words.
    // The call's stack laid out as Run lays it out, for entering by hand.
    void PrepareBuildCall() {
        ClearCalls();
        const std::vector<uint32_t> w = ArgWords();
        uint32_t a[36];
        std::copy(w.begin(), w.end(), a);
        PrepareCall({a[0],  a[1],  a[2],  a[3],  a[4],  a[5],  a[6],  a[7],  a[8],  a[9],  a[10], a[11],
                     a[12], a[13], a[14], a[15], a[16], a[17], a[18], a[19], a[20], a[21], a[22], a[23],
                     a[24], a[25], a[26], a[27], a[28], a[29], a[30], a[31], a[32], a[33], a[34], a[35]});
    }
    void RunAsModelled(uint32_t routine) {
        PrepareBuildCall();
        const uint32_t args = kStackTop - 4 * 36;
        model_unpredictable = fill_hook != nullptr;
        const models::LightMapBuildCallees cb = BuildCallees();
        const ModelledCall model =
            routine == kBuild ? models::ModelLightMapBuild(args, cb) : models::ModelLightMapBuildDynamic(args, cb);
        if (cache_pool == 0) cache_pool = AllocData(kCachePoolBytes);
        const GuestSnapshot before = SnapshotGuest({{kRecords, 180 * 24},
                                                    {kCursor, 0x28},
                                                    {kColourActorGlobal, 8},
                                                    {kFrameReady, 4},
                                                    {kMapFrame, 48},
                                                    {kRecordA, 152 * 2},
                                                    {kBufferA, 96},
                                                    {kBaseColour, 16},
                                                    {kGlobalStack, 16},
                                                    {kSecondStack, 16},
                                                    {kPinnedCursor, 4},
                                                    {global_region, kRegionBytes},
                                                    {second_region, kRegionBytes},
                                                    {cache_pool, kCachePoolBytes},
                                                    {caller_record, 152},
                                                    {caller_buffer, 48},
                                                    {record_word, 4},
                                                    {cleared_word, 4}});
        ctx.ecx = this_object;
        LookupGuestFunction(routine)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop) << "esp not balanced";
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        if (!model_unpredictable) EXPECT_TRUE(CallChangedOnlyAsModelled(before, model.writes));
    }

    // ---- the expectations ----
    static uint32_t ClampedSum(uint32_t a, uint32_t b) {
        const uint32_t sum = a + b, top = sum & 0x80808080u;
        return top == 0 ? sum : (sum & 0x7F7F7F7Fu) | (top - (top >> 7));
    }
    // Texels in rows of `row_length` with the lights blended in order (a light of mode 1 to 3
    // blends its colour of index 0).
    std::vector<uint32_t> Blended(uint32_t row_length, std::vector<uint32_t> texels,
                                  const std::vector<uint32_t>& actors) const {
        for (uint32_t a : actors) {
            const LightInfo& l = lights.at(a);
            const uint32_t mode = ReadGuestU8(a + 1001);
            for (int32_t y = l.y0; y < l.y1; ++y)
                for (int32_t x = l.x0; x < l.x1; ++x) {
                    const uint32_t i = mode >= 1 && mode <= 3 ? 0 : IntensityOf(l.seed, x, y);
                    uint32_t& t = texels[y * row_length + x];
                    t = ClampedSum(ReadGuestU32(l.palette + 4 * i), t);
                }
        }
        return texels;
    }
    // The first w texels of each of the h rows at `data` (the others 0), and w x h texels of one value.
    static std::vector<uint32_t> Filled(uint32_t w, uint32_t h, uint32_t row_length, uint32_t v) {
        std::vector<uint32_t> out(row_length * h);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) out[y * row_length + x] = v;
        return out;
    }
    static std::vector<uint32_t> Texels(uint32_t data, uint32_t w, uint32_t h, uint32_t row_length) {
        std::vector<uint32_t> out(row_length * h);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) out[y * row_length + x] = ReadGuestU32(data + 4 * (y * row_length + x));
        return out;
    }
    // The visibility bytes that the expansion makes of a mask (the real routine, tested on its
    // own against the convolution), with the current light map's geometry.
    std::vector<uint8_t> Expanded(uint32_t mask, uint32_t h) {
        const uint32_t n = 8 * ReadGuestU32(kMaskBytes);
        const uint32_t buffer = AllocData(n + 16), kept = ReadGuestU32(kRecordA + 60);
        WriteGuestU32(kRecordA + 60, h);
        CallStdcall(kMaskExpand, {kRecordA, mask, buffer});
        WriteGuestU32(kRecordA + 60, kept);
        std::vector<uint8_t> out(n);
        for (uint32_t i = 0; i < n; ++i) out[i] = ReadGuestU8(buffer + i);
        return out;
    }
    static uint32_t Record(uint32_t i) { return kRecords + 180 * i; }
};
