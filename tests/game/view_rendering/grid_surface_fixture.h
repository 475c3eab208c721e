// A view over one zone with grid actors for the grid renderer's tests: the frame, its owner,
// viewing actor and level, the zone table, a recording render interface (every slot call in
// order, with what the records it is handed held at that moment), recording textures, alpha
// textures with palettes and loaders, the highlight object, sectors with layers and index
// objects, and fakes of the routines the renderer calls beside the grid drawing's own: the
// stack probe, the log, the array growth and destruction, the class and object routines of
// the stream, the value-stack notices, the sector routine, the vertex indices, the crossing
// and the four frame routines (these five as their descriptions' models give them, over a
// sine table of the image's form). Every guest constant has its own value.
#pragma once
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "grid_surface_render_model.h"
#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace grid_surface_test {
constexpr uint32_t kRender = 0x169690;
constexpr uint32_t kProbe = 0x18fb80, kLogf = 0x2f910, kRealloc = 0x30330, kDestroy4 = 0x1a5b0,
                   kAllocate = 0x3e480, kBaseConstruct = 0x36b00, kRegister = 0xe91f0, kLink = 0xe6740,
                   kValuePush = 0x84920, kValuePop = 0x849f0, kFloatArray = 0x1029e0, kSectorIndex = 0x102600,
                   kPitchRow = 0x102630, kUnrotate = 0x1c7f0, kDerive = 0x51e70, kTransformBy = 0x1c3f0,
                   kToMatrix = 0x2e4f0, kLinePlane = 0x93b60, kRemove4 = 0x28c60,
                   kRemove44 = 0xbd010, kMarker = 0x169120, kCircle = 0x168d00;
// Guest data: the near distance, the texture scale, the outcode threshold, the alpha scale,
// the unsigned conversion's correction (which the near pass must not add), the identity
// frame, the switches, the stream class, the devices, the overlay's constants and globals.
constexpr uint32_t kNearDistance = 0x25e584, kTextureScale = 0x22f1d4, kThreshold = 0x22a038,
                   kAlphaScale = 0x25e580, kUnsignedCorrection = 0x2353f8, kIdentity = 0x2c51a8,
                   kEditSwitch = 0x2c512c, kEditMode = 0x395664, kStreamClass = 0x448c48, kLogDevice = 0x296190,
                   kErrorDevice = 0x296194, kNoZoneFormat = 0x25e588, kValueText = 0x25e4d0,
                   kPackageText = 0x230498, kStreamVtable = 0x24e7d8;
constexpr uint32_t kCorners = 0x4776ec, kSineTable = 0x2c521c;
constexpr uint32_t kMarkerLift = 0x25e534, kWeightShade = 0x23db40, kUnderShade = 0x24f358, kEditPoint = 0x395650,
                   kEditState = 0x39567c, kFirstRadius = 0x39562c, kSecondRadius = 0x395630;

inline uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
inline float AsFloat(uint32_t u) { return std::bit_cast<float>(u); }
inline float F(double v) { return static_cast<float>(v); }
struct V3 {
    float x, y, z;
};
struct Plane {
    float nx, ny, nz, d;
};

// One call of an object's slot: the object (ecx), the slot's byte offset, the return address,
// the arguments and what the records it names held then.
struct SlotCall {
    uint32_t object, slot, return_address;
    std::vector<uint32_t> args, seen;
};

class GridSurfaceFixture : public EngineFixture {
protected:
    static constexpr uint32_t kBlockArena = 0x03000000, kBlockArenaEnd = 0x03800000;

    // Distinctive constants.
    float near_k = 421.375f, texture_c = 1.0625f, threshold = 0.0009765625f, alpha_c = 0.00262646484375f;
    uint32_t log_device = 0x10C0DE01, error_device = 0xE220DE02, class_record = 0, stream_allocation = 0;
    bool allocation_fails = false;

    uint32_t frame = 0, owner = 0, viewer = 0, render = 0, level = 0, model = 0, zone_actor = 0, actors = 0;
    uint32_t render_vtable = 0, texture_vtable = 0, loader_vtable = 0;
    std::vector<SlotCall> calls;  // every recorded slot call, in order
    struct Seen {
        uint32_t self, return_address;
        std::vector<uint32_t> args;
    };
    std::vector<Seen> logs, allocations, constructs, registers, links, pushes, pops, float_arrays, destroys, reallocs,
        unrotates, derives, transforms, matrices, vertex_indices, row_addresses;

    void SetUp() override {
        using namespace grid_surface_test;
        EngineFixture::SetUp();
        block_cursor_ = kBlockArena;
        WriteFloat(kNearDistance, near_k);
        WriteFloat(kTextureScale, texture_c);
        WriteFloat(kThreshold, threshold);
        WriteFloat(kAlphaScale, alpha_c);
        WriteFloat(kUnsignedCorrection, 4294967296.0f);
        WriteWords(kLogDevice, {log_device});
        WriteWords(kErrorDevice, {error_device});
        // The identity frame as the image would not hold it: every word its own.
        for (uint32_t i = 0; i < 12; ++i) WriteFloat(kIdentity + 4 * i, 0.875f + 0.0625f * static_cast<float>(i));
        // The sine table of the frame turns: 16,384 steps, every entry its own value.
        for (uint32_t i = 0; i < 0x4000; ++i)
            WriteFloat(kSineTable + 4 * i, F(std::sin(i * (2 * M_PI / 0x4000)) * 0.9990234375));
        WriteWords(kEditSwitch, {0});
        WriteWords(kStreamClass, {0});
        class_record = AllocData(64);

        frame = AllocData(364), owner = AllocData(256), viewer = AllocData(2600), render = AllocData(160);
        level = AllocData(256), model = AllocData(512), zone_actor = AllocData(1300), actors = AllocData(64);
        WriteWords(frame, {owner, level});
        WriteWords(owner + 48, {viewer});
        WriteWords(owner + 92, {render});
        WriteWords(owner + 200, {0x0DD1C200, 0x0DD1C204});
        WriteWords(owner + 216, {0});  // the value-stack notices off
        WriteWords(level + 140, {model});
        WriteWords(model + 328, {4});
        Zone(2);
        for (uint32_t z = 0; z < 4; ++z) WriteWords(model + 332 + 24 * z, {z == 2 ? zone_actor : 0});
        WriteWords(zone_actor + 1200, {0x800});  // a zone with grids; its far plane culls nothing
        WriteWords(zone_actor + 1204, {actors, 0});
        WriteFloat(zone_actor + 1276, 2500.5f);
        Mode(1);
        // Side planes that every point is inside of (value 1e6 above the threshold).
        for (uint32_t i = 0; i < 4; ++i) WriteWords(frame + 300 + 16 * i, {0, 0, 0, Bits(-1.0e6f)});
        View({0, 0, 0}, {0, 0, 1});

        render_vtable = AllocData(400), texture_vtable = AllocData(128), loader_vtable = AllocData(16);
        WriteWords(render, {render_vtable});
        RenderWords(0, 0);
        const std::pair<uint32_t, int> render_slots[] = {{340, 2}, {344, 4}, {372, 1}, {376, 1},
                                                         {384, 1}, {392, 10}, {396, 5}};
        for (auto [slot, count] : render_slots) WriteWords(render_vtable + slot, {Recording(slot, count)});
        const std::pair<uint32_t, int> texture_slots[] = {{88, 5}, {92, 1}, {124, 2}};
        for (auto [slot, count] : texture_slots) WriteWords(texture_vtable + slot, {Recording(slot, count)});
        WriteWords(loader_vtable, {Recording(0, 0)});
        InstallFakes();
    }

    // ---- the view ----
    void Zone(uint32_t zone) { WriteWords(frame + 24, {zone}); }
    void Mode(int32_t m) { WriteWords(viewer + 2524, {static_cast<uint32_t>(m)}); }
    void View(V3 origin, V3 direction) {
        WriteWords(frame + 52, {Bits(origin.x), Bits(origin.y), Bits(origin.z)});
        WriteWords(frame + 88, {Bits(direction.x), Bits(direction.y), Bits(direction.z)});
    }
    // The render interface's words +44 (alternative passes) and +128 (near pass allowed).
    void RenderWords(uint32_t alternate, uint32_t near_pass) {
        WriteWords(render + 44, {alternate});
        WriteWords(render + 128, {near_pass});
    }

    // ---- textures and grid records ----
    // A texture (format byte 9: as an alpha texture, already converted).
    uint32_t Texture(uint32_t detail = 0) {
        const uint32_t t = AllocData(192);
        WriteWords(t, {texture_vtable});
        WriteWords(t + 40, {9});
        WriteWords(t + 88, {detail});
        WriteWords(t + 144, {0});
        WriteWords(t + 156, {0});  // no current frame: the texture itself
        return t;
    }
    // An alpha texture of format `format` with a palette of 256 entries and width x height
    // pixels behind its first level record (with a loader object at +16).
    uint32_t AlphaTexture(uint8_t format, int32_t width, int32_t height) {
        const uint32_t t = Texture(), palette = AllocData(48), entries = AllocData(1024), first = AllocData(48);
        const uint32_t pixels = AllocData(static_cast<uint32_t>(width * height) + 16);
        WriteBytes(t + 40, &format, 1);
        WriteWords(t + 44, {palette});
        WriteWords(t + 52, {static_cast<uint32_t>(width), static_cast<uint32_t>(height)});
        WriteWords(t + 176, {first});
        WriteWords(palette + 40, {entries});
        WriteWords(first + 16, {loader_vtable});
        WriteWords(first + 36, {pixels});
        return t;
    }
    uint32_t Grid() {
        const uint32_t g = AllocData(2300);
        WriteWords(g + 392, {0});
        WriteWords(g + 1080, {1});
        // No layer has textures until a test gives it some; no vertex is selected, no layer
        // highlighted.
        for (uint32_t w = 0; w < 32 * 32; w += 4) WriteWords(g + 1096 + w, {0});
        WriteWords(g + 2272, {0, 0});
        WriteWords(g + 2284, {0});
        const uint32_t owner_record = AllocData(1664);
        WriteWords(g + 504, {owner_record});
        WriteWords(owner_record + 1656, {Texture()});
        WriteWords(g + 2120, {AllocData(4 * 16), 0});
        // The stream object exists unless a test makes the renderer create it.
        WriteWords(g + 2268, {Stream()});
        return g;
    }
    uint32_t Stream() {
        const uint32_t s = AllocData(72);
        WriteWords(s, {grid_surface_test::kStreamVtable});
        // As the renderer makes it: the counter, the record size and words, an empty array.
        WriteWords(s + 40, {0, 44, 0, 4, 0, 0, 0, 0});
        return s;
    }
    void AddActor(uint32_t grid) {
        const uint32_t n = ReadGuestU32(zone_actor + 1208);
        WriteWords(actors + 4 * n, {grid});
        WriteWords(zone_actor + 1208, {n + 1});
    }
    void Layer(uint32_t grid, uint32_t i, uint32_t texture, uint32_t alpha) {
        WriteWords(grid + 1096 + 32 * i, {texture, alpha});
    }
    // A sector of w x h cells at (column, row) of the grid, all layers up to `top` present
    // with one index object each; its corners around the view so that it is visible.
    uint32_t Sector(uint32_t grid, int32_t top, int32_t w = 1, int32_t h = 1, int32_t column = 0, int32_t row = 0) {
        const uint32_t s = AllocData(240), layers = AllocData(32 * 32);
        const uint32_t count = ReadGuestU32(grid + 2124);
        WriteWords(ReadGuestU32(grid + 2120) + 4 * count, {s});
        WriteWords(grid + 2124, {count + 1});
        WriteWords(s + 84, {0x0B1EC084 + count, 0x0B1EC088 + count});
        WriteWords(s + 96, {layers, static_cast<uint32_t>(top)});
        WriteWords(s + 120, {grid});
        WriteWords(s + 220, {static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<uint32_t>(column),
                             static_cast<uint32_t>(row)});
        for (int32_t p = 0; p <= top && p < 32; ++p) SectorLayer(s, static_cast<uint32_t>(p), {3, 1, 2});
        Box(s, {-10, -10, 5}, {10, 10, 50});
        return s;
    }
    // Layer p of a sector: present, an index object with these indices, 7 + p primitives, the
    // range not computed yet.
    uint32_t SectorLayer(uint32_t sector, uint32_t p, std::vector<uint16_t> indices) {
        const uint32_t l = ReadGuestU32(sector + 96) + 32 * p, object = AllocData(48);
        const uint32_t data = AllocData(2 * static_cast<uint32_t>(indices.size()) + 4);
        WriteBytes(data, indices.data(), 2 * indices.size());
        WriteWords(object + 44, {data});
        WriteWords(l, {1, object, 7 + p, static_cast<uint32_t>(indices.size()), 0x7FFFFFFF, 0x5EEDF00D});
        return l;
    }
    // The eight box corners from the two extremes (corner c: bit 0 x, bit 1 y, bit 2 z).
    void Box(uint32_t sector, V3 lo, V3 hi) {
        for (uint32_t c = 0; c < 8; ++c)
            WriteWords(sector + 124 + 12 * c,
                       {Bits(c & 1 ? hi.x : lo.x), Bits(c & 2 ? hi.y : lo.y), Bits(c & 4 ? hi.z : lo.z)});
    }

    // ---- calls ----
    void Render() {
        calls.clear();
        for (auto* v : {&logs, &allocations, &constructs, &registers, &links, &pushes, &pops, &float_arrays, &destroys,
                        &reallocs, &unrotates, &derives, &transforms, &matrices, &vertex_indices, &row_addresses})
            v->clear();
        CallStdcall(grid_surface_test::kRender, {frame});
    }
    std::vector<SlotCall> Calls(uint32_t slot, uint32_t object = 0) const {
        std::vector<SlotCall> out;
        for (const SlotCall& c : calls)
            if (c.slot == slot && (object == 0 || c.object == object)) out.push_back(c);
        return out;
    }
    // The render interface's calls in order, as (slot, arguments).
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> RenderCalls() const {
        std::vector<std::pair<uint32_t, std::vector<uint32_t>>> out;
        for (const SlotCall& c : calls)
            if (c.object == render) out.push_back({c.slot, c.args});
        return out;
    }

    // Room for arrays that the tests take again (reset per test; a test may reset it).
    uint32_t Block(uint32_t bytes) {
        const uint32_t a = block_cursor_;
        block_cursor_ += (bytes + 15) & ~15u;
        EXPECT_LE(block_cursor_, kBlockArenaEnd);
        std::memset(GuestPtr(a), 0xEE, bytes);
        return a;
    }
    void ResetBlocks() { block_cursor_ = kBlockArena; }

    // A CoordsFrame in guest memory, and one written back.
    static models::Frame48 FrameAt(uint32_t a) { return models::ReadFrame48(models::ModelMemory{}, a); }
    static void PutFrame(uint32_t a, const models::Frame48& f) {
        const models::Vec3f parts[4] = {f.o, f.x, f.y, f.z};
        for (uint32_t v = 0; v < 4; ++v)
            for (uint32_t k = 0; k < 3; ++k) {
                const float c[3] = {parts[v].x, parts[v].y, parts[v].z};
                WriteGuestU32(a + 12 * v + 4 * k, std::bit_cast<uint32_t>(c[k]));
            }
    }

private:
    uint32_t block_cursor_ = 0;

    // A this-call slot of `count` arguments that records its call (with what its records held).
    uint32_t Recording(uint32_t slot, int count) {
        return FakeAt(Stdcall(count, [this, slot](GuestContext* c, const std::vector<uint32_t>& a) {
            SlotCall call{c->ecx, slot, ReadGuestU32(c->esp), a, {}};
            if (c->ecx == render) Snapshot(c, call);
            if (c->ecx != render && slot == 88) WriteGuestU32(a[0] + 36, 0xFEED0000 | (c->ecx & 0xFFFF));
            calls.push_back(call);
            return 0x5A5A0000 | slot;
        }));
    }
    void Snapshot(GuestContext* c, SlotCall& call) {
        const auto words = [](uint32_t at, uint32_t n) {
            std::vector<uint32_t> w;
            for (uint32_t i = 0; i < n; ++i) w.push_back(ReadGuestU32(at + 4 * i));
            return w;
        };
        switch (call.slot) {
            case 340:
                // The guard frame: its handler, the chain head, the caught text above the saved
                // registers, which lie 11,128 bytes of locals below the registration.
                EXPECT_EQ(ReadGuestU32(c->ebp - 8), 0x1a5598u);
                EXPECT_EQ(ReadGuestU32(kpcr), c->ebp - 12);
                EXPECT_EQ(ReadGuestU32(c->ebp - 16), c->ebp - 12 - 11128 - 12);
                EXPECT_EQ(ReadGuestU32(c->ebp - 4), 0u);
                break;
            case 344:
                if (call.args[1] != 0) call.seen = words(call.args[1], 16);
                break;
            case 376:
                call.seen = words(call.args[0], 4);
                break;
            case 392:
                call.seen = words(call.args[1], 4);
                if (call.seen[1] != 0) call.seen.push_back(ReadGuestU32(call.seen[1] + 36));
                break;
            case 372: {
                // The stream's records: count, then words 0-2 and 6-8 of each.
                const uint32_t data = ReadGuestU32(call.args[0] + 60), count = ReadGuestU32(call.args[0] + 64);
                call.seen.push_back(count);
                for (uint32_t k = 0; k < count && k < 10000; ++k)
                    for (uint32_t w : {0u, 1u, 2u, 6u, 7u, 8u}) call.seen.push_back(ReadGuestU32(data + 44 * k + 4 * w));
                break;
            }
            default:
                break;
        }
    }

    void InstallFakes() {
        using namespace grid_surface_test;
        auto record = [](std::vector<Seen>* into) {
            return [into](GuestContext* c, const std::vector<uint32_t>& a) {
                into->push_back({c->ecx, ReadGuestU32(c->esp), a});
            };
        };
        FakeMany({
            {kProbe,
             [](GuestContext* c) {
                 const uint32_t ret = ReadGuestU32(c->esp);
                 c->esp -= c->eax;
                 WriteGuestU32(c->esp, ret);
                 c->esp += 4;
             }},
            {kLogf, Cdecl(3, [r = record(&logs)](GuestContext* c, const std::vector<uint32_t>& a) {
                 r(c, a);
                 return 0u;
             })},
            {kRealloc, Stdcall(1, [this, r = record(&reallocs)](GuestContext* c, const std::vector<uint32_t>& a) {
                 r(c, a);
                 const uint32_t old = ReadGuestU32(c->ecx), bytes = ReadGuestU32(c->ecx + 8) * a[0];
                 const uint32_t data = Block(bytes + 4);
                 if (old) std::memcpy(GuestPtr(data), GuestPtr(old), std::min(bytes, ReadGuestU32(c->ecx + 4) * a[0]));
                 WriteGuestU32(c->ecx, data);
                 return 0x0BADBAD0u;
             })},
            {kDestroy4, Stdcall(0, [r = record(&destroys)](GuestContext* c, const std::vector<uint32_t>& a) {
                 r(c, {ReadGuestU32(c->ecx + 4)});
                 for (uint32_t w = 0; w < 12; w += 4) WriteGuestU32(c->ecx + w, 0);
                 return 0u;
             })},
            {kAllocate, Cdecl(7, [this, r = record(&allocations)](GuestContext* c, const std::vector<uint32_t>& a) {
                 r(c, a);
                 if (allocation_fails) return 0u;
                 stream_allocation = AllocData(72);
                 std::memset(GuestPtr(stream_allocation), 0xA5, 72);
                 return stream_allocation;
             })},
            {kBaseConstruct, Stdcall(0, [r = record(&constructs)](GuestContext* c, const std::vector<uint32_t>& a) {
                 r(c, a);
                 WriteGuestU32(c->ecx, 0x233088);
                 return c->ecx;
             })},
            {kRegister, Cdecl(1, [this, r = record(&registers)](GuestContext* c, const std::vector<uint32_t>& a) {
                 r(c, a);
                 return class_record;
             })},
            {kLink, Cdecl(0, [r = record(&links)](GuestContext* c, const std::vector<uint32_t>&) {
                 r(c, {ReadGuestU32(grid_surface_test::kStreamClass)});
                 return 0u;
             })},
            {kValuePush, Stdcall(2, [r = record(&pushes)](GuestContext* c, const std::vector<uint32_t>& a) {
                 WriteGuestU32(a[0] + 4, a[1]);
                 r(c, {a[0], a[1], ReadGuestU32(a[0]), ReadGuestU32(a[0] + 4), ReadGuestU32(a[0] + 8)});
                 return 0u;
             })},
            {kValuePop, Stdcall(1, [r = record(&pops)](GuestContext* c, const std::vector<uint32_t>& a) {
                 r(c, a);
                 return 0u;
             })},
            {kFloatArray, Stdcall(1, [r = record(&float_arrays)](GuestContext* c, const std::vector<uint32_t>& a) {
                 r(c, a);
                 return 0u;
             })},
            // (row + first row) x the owner's pitch + first column + column.
            {kSectorIndex, Stdcall(2, [r = record(&vertex_indices)](GuestContext* c, const std::vector<uint32_t>& a) {
                 r(c, a);
                 const uint32_t s = c->ecx, grid = ReadGuestU32(s + 120);
                 return (a[1] + ReadGuestU32(s + 232)) * ReadGuestU32(grid + 2144) + ReadGuestU32(s + 228) + a[0];
             })},
            {kPitchRow, Stdcall(2, [r = record(&row_addresses)](GuestContext* c, const std::vector<uint32_t>& a) {
                 r(c, a);
                 return a[1] * ReadGuestU32(c->ecx + 2144) + a[0];
             })},
            // The four frame routines and the crossing, each as its description's model.
            {kUnrotate, Stdcall(1, [r = record(&unrotates)](GuestContext* c, const std::vector<uint32_t>& a) {
                 r(c, {a[0], ReadGuestU32(a[0]), ReadGuestU32(a[0] + 4), ReadGuestU32(a[0] + 8)});
                 models::Frame48 f = FrameAt(c->ecx);
                 models::ModelCoords48UnrotateRollPitchYaw(f, static_cast<int32_t>(ReadGuestU32(a[0])),
                                                           static_cast<int32_t>(ReadGuestU32(a[0] + 4)),
                                                           static_cast<int32_t>(ReadGuestU32(a[0] + 8)));
                 PutFrame(c->ecx, f);
                 return c->ecx;
             })},
            {kDerive, Stdcall(1, [r = record(&derives)](GuestContext* c, const std::vector<uint32_t>& a) {
                 r(c, a);
                 PutFrame(a[0], models::ModelCoords48TransformFrame(FrameAt(c->ecx)));
                 return a[0];
             })},
            {kTransformBy, Stdcall(1, [r = record(&transforms)](GuestContext* c, const std::vector<uint32_t>& a) {
                 r(c, a);
                 models::Frame48 t = FrameAt(c->ecx);
                 models::ModelCoords48TransformByCoords48(t, FrameAt(a[0]));
                 PutFrame(c->ecx, t);
                 return c->ecx;
             })},
            {kToMatrix, Stdcall(1, [r = record(&matrices)](GuestContext* c, const std::vector<uint32_t>& a) {
                 r(c, a);
                 const std::array<float, 16> m = models::ModelCoords48ToMatrix(FrameAt(c->ecx));
                 for (uint32_t i = 0; i < 16; ++i) WriteGuestU32(a[0] + 4 * i, Bits(m[i]));
                 return a[0];
             })},
            {kLinePlane, Cdecl(4, [](GuestContext*, const std::vector<uint32_t>& a) {
                 const float plane[4] = {AsFloat(ReadGuestU32(a[3])), AsFloat(ReadGuestU32(a[3] + 4)),
                                         AsFloat(ReadGuestU32(a[3] + 8)), AsFloat(ReadGuestU32(a[3] + 12))};
                 const models::Vec3f x = models::ModelLinePlaneIntersection(models::ReadVec3f(models::ModelMemory{}, a[1]),
                                                                            models::ReadVec3f(models::ModelMemory{}, a[2]), plane);
                 WriteGuestU32(a[0], Bits(x.x));
                 WriteGuestU32(a[0] + 4, Bits(x.y));
                 WriteGuestU32(a[0] + 8, Bits(x.z));
                 return a[0];
             })},
            {kRemove4, Remove(4)},
            {kRemove44, Remove(44)},
        });
    }
    // An array removal (index, count): the tail moves down.
    static FakeFunction Remove(uint32_t size) {
        return Stdcall(2, [size](GuestContext* c, const std::vector<uint32_t>& a) {
            const uint32_t n = ReadGuestU32(c->ecx + 4), data = ReadGuestU32(c->ecx);
            EXPECT_LE(a[0] + a[1], n);
            std::memmove(GuestPtr(data + size * a[0]), GuestPtr(data + size * (a[0] + a[1])),
                         size * (n - a[0] - a[1]));
            WriteGuestU32(c->ecx + 4, n - a[1]);
            return 0u;
        });
    }

public:
    using Plane = grid_surface_test::Plane;
    static V3 Position(uint32_t a) {
        using grid_surface_test::AsFloat;
        return {AsFloat(ReadGuestU32(a)), AsFloat(ReadGuestU32(a + 4)), AsFloat(ReadGuestU32(a + 8))};
    }
};
}  // namespace grid_surface_test
