// Recording fakes of the Direct3D library, the graphics helper and the render resource
// cache around the render device's translated routines. Every library call lands in
// `calls` in order, with its arguments (the push-buffer pairs as {header, value}).
#pragma once
#include <algorithm>
#include <array>
#include <functional>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace render_test {

struct LibraryCall {
    std::string name;
    std::vector<uint32_t> args;
    uint32_t ecx = 0;
    bool operator==(const LibraryCall&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const LibraryCall& c) {
    os << c.name << "(";
    for (size_t i = 0; i < c.args.size(); ++i) os << (i ? ", " : "") << std::hex << "0x" << c.args[i];
    return os << ")";
}

// Guest addresses of the routines under test and of their callees.
constexpr uint32_t kContextInit = 0x11eaf0, kResetState = 0x11ed50, kReleaseCached = 0x11ee20,
                   kSetDisplayMode = 0x11eea0, kFrameBegin = 0x11ef90, kSetViewProjection = 0x11f0d0,
                   kFrameEnd = 0x11f160, kCacheLookup = 0x11fc60, kBindByKey = 0x11fc80, kStateReset = 0x11eb60;
constexpr uint32_t kEntryConstruct = 0x11e370, kSetConstruct = 0x11e3c0, kArrayGrow = 0x11efb0,
                   kArrayClearItems = 0x11f080, kSetClearItems = 0x11e340, kPopItem = 0x11f0b0,
                   kCountItems = 0x11d940, kEntryRelease = 0x11e220;
constexpr uint32_t kAcquireEntry = 0x120ef0, kReleaseEntry = 0x120b70, kTakeItem = 0x121740,
                   kBucketTakeItem = 0x121020, kBucketGrow = 0x120f70;
constexpr uint32_t kSetVertexShader = 0x120020, kSetPixelShader = 0x120050, kSetStreamSource = 0x120080,
                   kSetIndices = 0x1200c0, kSetTextureByKey = 0x11fd00, kHasTextureKey = 0x120970,
                   kForgetBindings = 0x1210a0;
constexpr uint32_t kDrawTile = 0x121540, kDrawQuad = 0x121680;
constexpr uint32_t kDeviceInit = 0x120c00, kDeviceShutdown = 0x120e20, kReleaseShaders = 0x121ba0,
                   kDynamicPoolCreate = 0x120bb0, kShaders0to2 = 0x1218d0, kShaders3to9 = 0x121780,
                   kShaders10to11 = 0x1219e0, kShaderAux = 0x121b30, kShaderSet = 0x122b20;

constexpr uint32_t kCurrentContext = 0x449a10, kDynamicPool = 0x449600;
constexpr uint32_t kEFail = 0x80004005u;

// The callees faked here: address, name, stack argument count (this-calls marked).
struct Callee {
    uint32_t address;
    const char* name;
    int args;
    bool thiscall;
};
inline const std::vector<Callee>& Callees() {
    static const std::vector<Callee> list = {
        {0x1b0160, "d3d_set_texture", 2, false},
        {0x1b0b80, "d3d_resource_release", 1, false},
        {0x1af410, "d3d_reset", 1, false},
        {0x1b35f0, "d3d_clear", 6, false},
        {0x1b3530, "d3d_present", 1, false},
        {0x1aefd0, "d3d_set_transform", 2, false},
        {0x1b02e0, "d3d_set_palette", 2, false},
        {0x1b1480, "d3d_set_cull_mode", 1, false},
        {0x1b1f70, "d3d_set_z_enable", 1, false},
        {0x1b2010, "d3d_set_stencil_enable", 1, false},
        {0x1b1910, "d3d_set_texcoord_index", 2, false},
        {0x1af0e0, "d3d_set_material", 1, false},
        {0x1b43e0, "d3d_set_vertex_shader", 1, false},
        {0x1b4630, "d3d_set_pixel_shader", 1, false},
        {0x1b4020, "d3d_set_stream_source", 3, false},
        {0x1b0370, "d3d_set_indices", 2, false},
        {0x1b2920, "d3d_begin", 1, false},
        {0x1b2960, "d3d_end", 0, false},
        {0x1b2830, "d3d_set_vertex_data_2f", 3, false},
        {0x1b2870, "d3d_set_vertex_data_4f", 5, false},
        {0x1b28d0, "d3d_set_vertex_data_color", 2, false},
        {0x1b3ee0, "d3d_create_vertex_shader", 4, false},
        {0x1b42d0, "d3d_delete_vertex_shader", 1, false},
        {0x1b45e0, "d3d_create_pixel_shader", 2, false},
        {0x1b29a0, "d3d_create_library_handle", 1, false},
        {0x1b29e0, "d3d_get_adapter_display_mode", 2, false},
        {0x1b2aa0, "d3d_create_device", 6, false},
        {0x1aee10, "d3d_create_vertex_buffer", 5, false},
        {0x1af110, "d3d_device_release", 1, false},
        {0x11b200, "render_resource_cache_clear", 0, true},
        {0x11b1b0, "render_resource_cache_destroy", 0, true},
        {0x11adc0, "render_create_normalization_cube_map", 1, true},
        {0x11d610, "mesh_buffers_build", 1, true},
        {0x1b1570, "d3d_set_combiner_factor", 1, false},
        {0x1b25d0, "d3d_draw_indexed_vertices", 3, false},
        {0x1b4540, "d3d_set_vertex_shader_constant", 3, false},
        {0x1b4190, "d3d_set_shader_constant_mode", 1, false},
        {0x1aee70, "d3d_vertex_buffer_lock", 5, false},
        {0x1b16c0, "d3d_set_depth_bias", 1, false},
        {0x17da94, "sys_kernel_call_pair", 1, false},
    };
    return list;
}

using Matrix = std::array<float, 16>;

// Gauss-Jordan in double, stored as f32; false when singular.
inline bool Invert(const Matrix& m, Matrix& out) {
    double a[4][8];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j) a[i][j] = j < 4 ? m[4 * i + j] : (j - 4 == i ? 1.0 : 0.0);
    for (int c = 0; c < 4; ++c) {
        int p = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
        if (std::fabs(a[p][c]) < 1e-12) return false;
        std::swap(a[p], a[c]);
        const double d = a[c][c];
        for (double& v : a[c]) v /= d;
        for (int r = 0; r < 4; ++r)
            if (r != c) {
                const double f = a[r][c];
                for (int j = 0; j < 8; ++j) a[r][j] -= f * a[c][j];
            }
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<float>(a[i][j + 4]);
    return true;
}

class RenderDeviceTest : public EngineFixture {
protected:
    static constexpr uint32_t kPut2 = 0x1b11e0, kMultiply = 0x1c0ffa, kCacheFind = 0x11b0d0,
                              kCacheConstruct = 0x11b130, kBucketClearItems = 0x11bb20, kItemConstruct = 0x11b990,
                              kItemInit = 0x11ba60, kEmptyRoutine = 0x4b140;

    void SetUp() override {
        EngineFixture::SetUp();
        for (const Callee& c : Callees()) Record(c);
        Fake(kPut2, [this](GuestContext* g) {
            calls.push_back({"put2", {g->ecx, g->edx}, 0});
            g->esp += 4;
        });
        // out = a x b, row-major f32, products summed in float in the order k = 0..3.
        Fake(kMultiply, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 calls.push_back({"gfx_matrix_multiply", a, 0});
                 float m[16];
                 for (int i = 0; i < 4; ++i)
                     for (int j = 0; j < 4; ++j) {
                         float s = 0;
                         for (int k = 0; k < 4; ++k)
                             s += ReadGuest<float>(a[1] + 16 * i + 4 * k) * ReadGuest<float>(a[2] + 16 * k + 4 * j);
                         m[4 * i + j] = s;
                     }
                 for (int i = 0; i < 16; ++i) WriteGuest<float>(a[0] + 4 * i, m[i]);
                 return a[0];
             }));
        Fake(kCacheFind, Stdcall(2, [this](GuestContext* g, const std::vector<uint32_t>& a) {
                 AtStandIn(g, kCacheFind);
                 calls.push_back({"render_resource_cache_find", a, g->ecx});
                 auto it = cache.find({g->ecx, (uint64_t{a[1]} << 32) | a[0]});
                 return it == cache.end() ? 0u : it->second;
             }));
        Fake(kCacheConstruct, Stdcall(0, [this](GuestContext* g, const std::vector<uint32_t>&) {
                 calls.push_back({"render_resource_cache_construct", {}, g->ecx});
                 WriteGuest<uint32_t>(g->ecx, 0);  // no buckets
                 WriteGuest<uint32_t>(g->ecx + 4, 0);
                 return g->ecx;
             }));
        Fake(kBucketClearItems, Stdcall(0, [](GuestContext* g, const std::vector<uint32_t>&) {
                 WriteGuest<uint32_t>(g->ecx + 116, 0);
                 return 0u;
             }));
        Fake(kItemConstruct, Stdcall(0, [this](GuestContext* g, const std::vector<uint32_t>&) {
                 items_constructed.push_back(g->ecx);
                 WriteGuest<uint32_t>(g->ecx, 0);
                 return g->ecx;
             }));
        Fake(kItemInit, Stdcall(1, [this](GuestContext* g, const std::vector<uint32_t>& a) {
                 items_initialised.push_back(g->ecx);
                 WriteGuest<uint32_t>(g->ecx, 1);
                 WriteGuest<uint32_t>(g->ecx + 20, a[0]);
                 return 0u;
             }));
        Fake(kEmptyRoutine, [this](GuestContext* g) {
            ++empty_routine_calls;
            g->esp += 4;
        });
    }

    // A recording fake of the callee (its hook, else its result, gives eax).
    void Record(const Callee& c) {
        const std::string name = c.name;
        const uint32_t address = c.address;
        Fake(address, Stdcall(c.args, [this, name, address, thiscall = c.thiscall](GuestContext* g,
                                                                                     const std::vector<uint32_t>& a) {
                 AtStandIn(g, address);
                 calls.push_back({name, a, thiscall ? g->ecx : 0});
                 auto hook = hooks.find(address);
                 if (hook != hooks.end()) return hook->second(g, a);
                 auto r = results.find(address);
                 return r == results.end() ? 0u : r->second;
             }));
    }

    // A guarded routine, the name text its guard appends (0: none), and the recorded
    // callee (its stand-in) that it reaches inside the guard.
    struct GuardRow {
        const char* routine;
        uint32_t name_text, at;
        std::function<void()> run;
    };
    // Inside each routine's guard its frame names the host frame handler (the image gives
    // none), with the host guard of its name innermost where it has one; an exception
    // passing from the stand-in gains that name once (a thrown text nothing).
    void ExpectGuardFrames(const std::vector<GuardRow>& rows) {
        std::vector<GuardedRoutineRow> named;
        for (const GuardRow& row : rows) {
            frames_at = row.at;
            frames_seen.clear();
            row.run();
            EXPECT_EQ(frames_at, 0u) << row.routine;  // it was reached
            std::vector<uint32_t> innermost;
            if (row.name_text != 0) innermost = {kHostGuardHandler, row.name_text};
            innermost.push_back(kHostFrameHandler);
            frames_seen.resize(std::min(frames_seen.size(), innermost.size()));
            EXPECT_EQ(frames_seen, innermost) << row.routine;
            if (row.name_text != 0) named.push_back({row.routine, row.name_text, row.at, row.run});
        }
        ExpectGuardedRoutinesNameThemselves(named);
    }
    // At a stand-in: the guards pass when a row waits there, and the open registrations
    // are taken (each one's handler, a host guard's name text after it).
    void AtStandIn(GuestContext* g, uint32_t address) {
        PassHostGuardsAt(g, address);
        if (frames_at != address) return;
        frames_at = 0;
        frames_seen = OpenFrames(g);
    }
    uint32_t frames_at = 0;
    std::vector<uint32_t> frames_seen;

    // The graphics helper's inverse (out, determinant address, m) as Invert; a singular
    // matrix returns 0 and writes nothing.
    void FakeMatrixInverse() {
        Fake(0x1c0a05, Stdcall(3, [](GuestContext*, const std::vector<uint32_t>& a) {
                 Matrix m, out;
                 for (int i = 0; i < 16; ++i) m[i] = ReadGuest<float>(a[2] + 4 * i);
                 EXPECT_EQ(a[1], 0u) << "no determinant is asked for";
                 if (!Invert(m, out)) return 0u;
                 for (int i = 0; i < 16; ++i) WriteGuest<float>(a[0] + 4 * i, out[i]);
                 return a[0];
             }));
    }

    // A RenderContext as the device creation leaves it: the words and byte that
    // render_context_init writes (0, 3 at +392, -1 at +396), the memory statistics
    // (+456 .. +511) that render_device_init clears, and no entry array (+24, +28; the cases
    // that need one grow it). Every other word holds what the engine allocator left.
    uint32_t MakeContext() {
        const uint32_t c = AllocData(696);
        for (uint32_t at : {8u, 12u, 16u, 20u, 24u, 28u, 32u, 36u, 304u, 308u, 512u, 592u, 596u, 600u, 604u})
            WriteGuestU32(c + at, 0);
        for (uint32_t at = 456; at < 512; at += 4) WriteGuestU32(c + at, 0);
        WriteGuestU8(c + 5, 0);
        WriteGuestU32(c + 392, 3);
        WriteGuestU32(c + 396, 0xFFFFFFFF);
        return c;
    }

    // Library calls of one name, in order.
    std::vector<LibraryCall> CallsOf(const std::string& name) const {
        std::vector<LibraryCall> out;
        for (const auto& c : calls)
            if (c.name == name) out.push_back(c);
        return out;
    }

    void CacheValue(uint32_t cache_record, uint32_t lo, uint32_t hi, uint32_t value) {
        cache[{cache_record, (uint64_t{hi} << 32) | lo}] = value;
    }

    std::vector<LibraryCall> calls;
    std::map<uint32_t, uint32_t> results;   // eax of a faked callee, 0 when absent
    std::map<uint32_t, FakeBody> hooks;      // a callee's own body (recorded all the same)
    std::map<std::pair<uint32_t, uint64_t>, uint32_t> cache;
    std::vector<uint32_t> items_initialised, items_constructed;
    int empty_routine_calls = 0;
};

}  // namespace render_test
