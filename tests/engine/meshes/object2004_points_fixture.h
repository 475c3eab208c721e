// What the tests of object2004's per-actor routines share: the image constants with full
// mantissas, one per address; an object2004, an actor and its companion object3224 laid
// out in the fixture's data area; recording fakes of the memory cache, the frame and vector
// routines (each frame routine writes a fresh frame of its own, so the next step's input
// is known), the corner lookup, the normalisation (the vector helpers' formula over the
// image's threshold and unit), the failure log, the name lookup and the frame-state update.
#pragma once
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "engine/particles/actor_class_fixture.h"

struct PointsFixture : ActorClassFixture {
    // Routines.
    static constexpr uint32_t kCreateCompanion = 0xb7020, kCreateAtInverseStore = 0xb70c4, kBlend = 0xb7140,
                              kTransformMarked = 0xb7fb0, kTransformAtFixedScale = 0xb8000, kAttach = 0xb87e0,
                              kCompute = 0xb8c30, kComputeAtForward = 0xb8c6a, kBounds = 0xb8570,
                              kVertexPosition = 0xb84d0, kTriangleIndices = 0xb8470;
    // Callees faked here.
    static constexpr uint32_t kMemCacheGet = 0x62c90, kMemCacheCreate = 0x14680, kMemCacheFlush = 0x14080,
                              kStepToCount = 0x6dd30, kTransformVector = 0x694e0, kCornerLookup = 0x6b3e0,
                              kSafeNormal = 0x57c50, kLogf = 0x2f910, kNameLookup = 0x536b0, kStateUpdate = 0x55e80,
                              kTransientPackage = 0x365f0, kObjectAllocate = 0x3e480, kCompanionConstruct = 0x619d0,
                              kSubtractVector = 0x51f50, kApplyAxis = 0x51fa0, kRotate = 0x1c4a0, kUnrotate = 0x1c7f0,
                              kTransformPoint = 0x1c280, kTransformFrame = 0x51e70, kBoxExpanded = 0x57d00,
                              kBoxThroughFrame = 0x60f10, kAtan2 = 0x13490;
    static constexpr uint32_t kRegister1304 = 0x72900, kLink1304 = 0x74960, kRegister2480 = 0xc9e50,
                              kLink2480 = 0xca870, kRegister3224 = 0x61cf0, kLink3224 = 0x5fbd0;
    // Image data.
    static constexpr uint32_t kGlobal3224 = 0x417f18, kGlobal1304 = 0x447fbc, kGlobal2480 = 0x448bbc;
    static constexpr uint32_t kErrorDevice = 0x296194, kLogDevice = 0x296190, kNameTable = 0x381030,
                              kMemCache = 0x3855d0, kIdentityFrame = 0x2c51a8;
    static constexpr uint32_t kUnitScaleAt = 0x22f438, kCornerXAt = 0x23120c, kToleranceAt = 0x237e68,
                              kSignAt = 0x22a038, kBoundsScaleAt = 0x23ed98, kRollFactorAt = 0x24def8,
                              kNormalThresholdAt = 0x2311d8, kNormalUnitAt = 0x22f1d4;
    static constexpr double kUnitScale = 0.98765432109876543, kTolerance = 0.012345678901234567,
                            kBoundsScale = 1.3579246801357924, kRollFactor = 10430.378350470452,
                            kNormalThreshold = 1.2345678901234567e-6;
    static constexpr uint32_t kCornerXBits = 0x3F7FE3A1, kSignBits = 0x358637BD, kNormalUnitBits = 0x3F800003;
    static constexpr uint32_t kErrorDeviceWord = 0xE7707194, kLogDeviceWord = 0x10600190;

    void SetUp() override {
        ActorClassFixture::SetUp();
        WriteDouble(kUnitScaleAt, kUnitScale);
        WriteWords(kCornerXAt, {kCornerXBits});
        WriteDouble(kToleranceAt, kTolerance);
        WriteWords(kSignAt, {kSignBits});
        WriteDouble(kBoundsScaleAt, kBoundsScale);
        WriteDouble(kRollFactorAt, kRollFactor);
        WriteDouble(kNormalThresholdAt, kNormalThreshold);
        WriteWords(kNormalUnitAt, {kNormalUnitBits});
        WriteWords(kErrorDevice, {kErrorDeviceWord});
        WriteWords(kLogDevice, {kLogDeviceWord});
        for (uint32_t i = 0; i < 12; ++i) WriteGuestU32(kIdentityFrame + 4 * i, Bits(0.5f + 0.0312345f * float(i)));
        for (uint32_t g : {kGlobal3224, kGlobal1304, kGlobal2480}) WriteWords(g, {0});
        InstallCache();
        InstallFrameFakes();
        InstallVectorFakes();
    }

    // ---- layout ----
    struct World {
        uint32_t object, object_vtable, actor, companion, companion_vtable;
        uint32_t vertices, markers, frames;
    };
    // An object2004 with `vertices` vertex records, an actor (class record `actor_class`)
    // whose companion (made for the object) has a marker per vertex and `frames` frames.
    World MakeWorld(uint32_t vertices, uint32_t frames = 4) {
        World w{};
        w.object = AllocData(2048);
        w.object_vtable = AllocData(0x100);
        WriteWords(w.object, {w.object_vtable});
        w.vertices = AllocData(176 * (vertices + 1));
        WriteWords(w.object + 412, {w.vertices, vertices, vertices});
        // No triangles, an empty triangle list, and no room asked for its copy in a companion.
        WriteWords(w.object + 380, {0, 0, 0});
        WriteWords(w.object + 456, {0, 0, 0, 0});
        // The actor and its companion are engine objects: the object system hands them out
        // zero-filled before their constructors run, and no constructor here writes more.
        w.actor = AllocZeroedData(2560);
        w.companion = AllocZeroedData(3232);
        w.companion_vtable = AllocData(0x20);
        WriteWords(w.companion, {w.companion_vtable});
        // Two words of room below the markers, where a negative vertex index would read.
        w.markers = AllocData(4 * (vertices + 3)) + 8;
        w.frames = AllocData(48 * (frames + 1));
        WriteWords(w.companion + 44, {w.frames});
        WriteWords(w.companion + 3164, {w.markers});
        WriteWords(w.companion + 3220, {w.object});
        WriteWords(w.actor + 788, {w.companion});
        // The object's holders: each one's first virtual is noted.
        for (uint32_t h : {1848u, 1880u, 1912u, 1972u}) {
            const uint32_t vt = AllocData(8);
            WriteWords(w.object + h, {vt});
            WriteWords(vt, {FakeAt(Stdcall(0, [this, h, o = w.object](GuestContext* c, const std::vector<uint32_t>&) {
                           holder_loads.push_back(c->ecx - o);
                           holder_frames.push_back(ReadWords(c->ebp + 4, 17));
                           holder_guards.push_back(GuardOf(c));
                           EXPECT_EQ(c->ecx, o + h);
                           return 0u;
                       }))});
        }
        return w;
    }
    std::vector<uint32_t> holder_loads;
    std::vector<std::vector<uint32_t>> holder_frames;  // the caller's return and its 16 argument words

    // The caller's engine guard frame as a callee finds it: is the chain head its
    // registration at [ebp-12], the handler at [ebp-8], the try state at [ebp-4], and the
    // words of the two object slots used here, [ebp-20] and [ebp-248].
    struct GuardSeen {
        bool linked;
        uint32_t handler, state, object20, object248;
    };
    GuardSeen GuardOf(GuestContext* c) {
        return {ReadGuestU32(c->fs_base) == c->ebp - 12, ReadGuestU32(c->ebp - 8), ReadGuestU32(c->ebp - 4),
                ReadGuestU32(c->ebp - 20), ReadGuestU32(c->ebp - 248)};
    }
    std::vector<GuardSeen> holder_guards, step_guards;

    void SetVector(uint32_t at, float x, float y, float z) { WriteWords(at, {Bits(x), Bits(y), Bits(z)}); }
    static float F(uint32_t at) { return Float(ReadGuestU32(at)); }

    // A class record with no parent class (+40).
    uint32_t ClassRecord() { return ClassWithParent(0); }
    // A class record chain: the actor's class, whose parent is `parent`.
    uint32_t ClassWithParent(uint32_t parent) {
        const uint32_t r = AllocData(1280);
        WriteWords(r + 40, {parent});
        return r;
    }

    // ---- the memory cache ----
    struct CacheItem {
        uint32_t item, data, size;
    };
    std::map<uint64_t, CacheItem> cache;
    struct CacheCall {
        int kind;  // 0 get, 1 create, 2 flush
        uint32_t low, high, third, fourth, ret;
    };
    std::vector<CacheCall> cache_calls;
    static uint64_t Id(uint32_t low, uint32_t high) { return uint64_t{high} << 32 | low; }
    // A record as mem_cache_create_item makes it: its item (the lock word at +16) and its data.
    CacheItem PutRecord(uint32_t low, uint32_t high, uint32_t size) {
        const uint32_t item = AllocData(32 + size + 8);
        const CacheItem it{item, item + 32, size};
        WriteWords(item, {low, high});
        WriteWords(item + 16, {size});
        cache[Id(low, high)] = it;
        return it;
    }
    void InstallCache() {
        Fake(kMemCacheGet, Stdcall(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, kMemCache);
                 cache_calls.push_back({0, a[0], a[1], a[2], a[3], ReadGuestU32(c->esp)});
                 const auto found = cache.find(Id(a[0], a[1]));
                 if (found == cache.end()) return 0u;
                 WriteGuestU32(a[2], found->second.item);
                 WriteGuestU32(found->second.item + 16, ReadGuestU32(found->second.item + 16) + 0x1000000);
                 return found->second.data;
             }));
        Fake(kMemCacheCreate, Stdcall(6, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, kMemCache);
                 EXPECT_EQ(a[4], 8u);
                 EXPECT_EQ(a[5], 0u);
                 cache_calls.push_back({1, a[0], a[1], a[2], a[3], ReadGuestU32(c->esp)});
                 const CacheItem it = PutRecord(a[0], a[1], a[3]);
                 // Fresh memory holds whatever it held.
                 for (uint32_t k = 0; k < a[3]; k += 4) WriteGuestU32(it.data + k, 0xC0DE0000 + k);
                 WriteGuestU32(it.item + 16, a[3] + 0x1000000);
                 WriteGuestU32(a[2], it.item);
                 return it.data;
             }));
        Fake(kMemCacheFlush, Stdcall(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, kMemCache);
                 cache_calls.push_back({2, a[0], a[1], a[2], a[3], ReadGuestU32(c->esp)});
                 cache.erase(Id(a[0], a[1]));
                 return 0u;
             }));
    }
    // The lock word of every record is back to its size.
    void ExpectCacheUnlocked() {
        for (const auto& [id, it] : cache) EXPECT_EQ(ReadGuestU32(it.item + 16), it.size) << std::hex << id;
    }

    // ---- frame routines ----
    // Each this-call on a frame notes the frame's words and its arguments, then writes a
    // fresh frame of distinct values into its result (a copy for the subtraction: F less
    // the vector, as the routine does), so the next step's input is known.
    struct FrameCall {
        uint32_t routine, self;
        std::vector<uint32_t> before, args;
        uint32_t ret;
        std::vector<uint32_t> after;
        std::vector<uint32_t> around;  // the 28 words from 12 bytes below the frame
    };
    std::vector<FrameCall> frame_calls;
    uint32_t frame_serial = 0;
    std::vector<uint32_t> FreshFrame() {
        std::vector<uint32_t> f;
        ++frame_serial;
        for (uint32_t i = 0; i < 12; ++i)
            f.push_back(Bits(float(int(frame_serial * 7 + i * 3) % 11 - 5) * 0.3183098861f + 0.0271828183f * float(i)));
        return f;
    }
    void WriteFrame(uint32_t at, const std::vector<uint32_t>& f) {
        for (uint32_t i = 0; i < 12; ++i) WriteGuestU32(at + 4 * i, f[i]);
    }
    void InstallFrameFakes() {
        Fake(kSubtractVector, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 FrameCall call{kSubtractVector, c->ecx, ReadWords(c->ecx, 12), a, ReadGuestU32(c->esp), {},
                                ReadWords(c->ecx - 12, 28)};
                 for (uint32_t w : ReadWords(a[1], 3)) call.args.push_back(w);
                 for (uint32_t i = 0; i < 12; ++i) {
                     const uint32_t w = ReadGuestU32(c->ecx + 4 * i);
                     WriteGuestU32(a[0] + 4 * i, i < 3 ? Bits(Float(w) - F(a[1] + 4 * i)) : w);
                 }
                 call.after = ReadWords(a[0], 12);
                 frame_calls.push_back(call);
                 return a[0];
             }));
        for (uint32_t r : {kRotate, kUnrotate, kApplyAxis})
            Fake(r, Stdcall(1, [this, r](GuestContext* c, const std::vector<uint32_t>& a) {
                     FrameCall call{r, c->ecx, ReadWords(c->ecx, 12), {a[0]}, ReadGuestU32(c->esp), {}};
                     // The rotator or the scale record as it was handed over.
                     for (uint32_t w : ReadWords(a[0], r == kApplyAxis ? 5 : 3)) call.args.push_back(w);
                     WriteFrame(c->ecx, FreshFrame());
                     call.after = ReadWords(c->ecx, 12);
                     frame_calls.push_back(call);
                     return c->ecx;
                 }));
        Fake(kTransformFrame, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 FrameCall call{kTransformFrame, c->ecx, ReadWords(c->ecx, 12), a, ReadGuestU32(c->esp), {}};
                 WriteFrame(a[0], FreshFrame());
                 call.after = ReadWords(a[0], 12);
                 frame_calls.push_back(call);
                 return a[0];
             }));
        // (p - origin) along each axis, in double, rounded at the stores.
        Fake(kTransformPoint, Cdecl(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 point_calls.push_back({a[0], a[1], a[2], ReadGuestU32(c->esp)});
                 const std::vector<uint32_t> moved = PointThrough(ReadWords(a[0], 12), ReadWords(a[1], 3));
                 for (uint32_t i = 0; i < 3; ++i) WriteGuestU32(a[2] + 4 * i, moved[i]);
                 return a[2];
             }));
    }
    struct PointCall {
        uint32_t frame, point, out, ret;
    };
    std::vector<PointCall> point_calls;
    static std::vector<uint32_t> PointThrough(const std::vector<uint32_t>& f, const std::vector<uint32_t>& p) {
        const double d[3] = {double(Float(p[0])) - Float(f[0]), double(Float(p[1])) - Float(f[1]),
                             double(Float(p[2])) - Float(f[2])};
        std::vector<uint32_t> out;
        for (uint32_t axis = 0; axis < 3; ++axis) {
            const uint32_t b = 3 + 3 * axis;
            out.push_back(Bits(float(d[0] * Float(f[b]) + d[1] * Float(f[b + 1]) + d[2] * Float(f[b + 2]))));
        }
        return out;
    }

    // ---- vector routines ----
    // The offset placed by a frame: origin + (v.X, v.Y, v.Z), in double, rounded at the stores.
    static std::vector<uint32_t> Placed(const std::vector<uint32_t>& f, const std::vector<uint32_t>& v) {
        std::vector<uint32_t> out;
        for (uint32_t axis = 0; axis < 3; ++axis) {
            const uint32_t b = 3 + 3 * axis;
            const double dot = double(Float(v[0])) * Float(f[b]) + double(Float(v[1])) * Float(f[b + 1]) +
                               double(Float(v[2])) * Float(f[b + 2]);
            out.push_back(Bits(float(double(Float(f[axis])) + dot)));
        }
        return out;
    }
    // The normalisation of the vector helpers: scaled by unit / length when the squared
    // length is not below the threshold, else unchanged.
    static std::vector<uint32_t> Normal(const std::vector<uint32_t>& v) {
        const double x = Float(v[0]), y = Float(v[1]), z = Float(v[2]), s = x * x + y * y + z * z;
        if (!(s >= kNormalThreshold)) return v;
        const double k = double(Float(kNormalUnitBits)) / std::sqrt(s);
        return {Bits(float(x * k)), Bits(float(y * k)), Bits(float(z * k))};
    }
    struct Corner {
        uint32_t result;
        std::vector<uint32_t> point;  // written when result is 1
    };
    std::vector<Corner> corners;  // what the three lookups give, in order
    struct CornerCall {
        uint32_t actor, index, out, weight, ret;
        std::vector<uint32_t> before;
    };
    std::vector<CornerCall> corner_calls;
    std::vector<std::vector<uint32_t>> log_calls;
    // actor, count, companion, return; then the caller's return and 16 argument words
    std::vector<std::vector<uint32_t>> step_calls;
    void InstallVectorFakes() {
        Fake(kTransformVector, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 placed_calls.push_back({c->ecx, a[0], a[1], ReadGuestU32(c->esp)});
                 const std::vector<uint32_t> p = Placed(ReadWords(a[1], 12), ReadWords(c->ecx, 3));
                 for (uint32_t i = 0; i < 3; ++i) WriteGuestU32(a[0] + 4 * i, p[i]);
                 return a[0];
             }));
        Fake(kSafeNormal, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 normal_calls.push_back(c->ecx);
                 const std::vector<uint32_t> v = ReadWords(c->ecx, 3), n = Normal(v);
                 for (uint32_t i = 0; i < 3; ++i) WriteGuestU32(c->ecx + 4 * i, n[i]);
                 return n == v ? 0u : 1u;
             }));
        Fake(kCornerLookup, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 corner_calls.push_back({c->ecx, a[0], a[1], a[2], ReadGuestU32(c->esp), ReadWords(a[1], 3)});
                 const size_t k = corner_calls.size() - 1;
                 const Corner corner = k < corners.size() ? corners[k] : Corner{1, {0, 0, 0}};
                 if (corner.result == 1)
                     for (uint32_t i = 0; i < 3; ++i) WriteGuestU32(a[1] + 4 * i, corner.point[i]);
                 return corner.result;
             }));
        Fake(kLogf, [this](GuestContext* c) {
            log_calls.push_back({ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8), ReadGuestU32(c->esp + 12),
                                 ReadGuestU32(c->esp)});
            c->esp += 4;
        });
        Fake(kStepToCount, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 std::vector<uint32_t> call{c->ecx, a[0], a[1], ReadGuestU32(c->esp)};
                 for (uint32_t w : ReadWords(c->ebp + 4, 17)) call.push_back(w);
                 step_calls.push_back(call);
                 step_guards.push_back(GuardOf(c));
                 return 0u;
             }));
    }
    struct PlacedCall {
        uint32_t offset, out, frame, ret;
    };
    std::vector<PlacedCall> placed_calls;
    std::vector<uint32_t> normal_calls;

    // After an entry entered by hand on a PrepareCall stack: back at the caller, as a call
    // of the routine returns (its arguments popped, the saved registers and the chain head
    // `head` back).
    void ExpectReturnedToTheCaller(uint32_t head) {
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ReadGuestU32(kpcr), head);
    }

    // The stack below the call's frame filled with words that no routine writes, so that
    // a local that a routine must write and does not shows; the word at an address is
    // Garbage(address).
    static uint32_t Garbage(uint32_t address) { return 0x47000000 | ((address * 2654435761u) >> 9); }
    void GarbleStack() {
        for (uint32_t a = kStackTop - 0x2000; a < kStackTop; a += 4) WriteGuestU32(a, Garbage(a));
    }
    // A code address that garbles the stack below its return marker (the call forms fill
    // the fresh frames with their own pattern first) and then enters `routine`.
    uint32_t Garbled(uint32_t routine) {
        return FakeAt([routine](GuestContext* c) {
            for (uint32_t a = kStackTop - 0x2000; a < c->esp; a += 4) WriteGuestU32(a, Garbage(a));
            LookupGuestFunction(routine)(c);
        });
    }
};
