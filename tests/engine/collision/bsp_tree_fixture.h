// The node-tree queries' fixture: the image's constants (distinctive values with full
// mantissas), a model built in guest memory from host node specs, random trees, and the
// shared parts of the references (sides, switching, planes through a frame).
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "support/engine_fakes.h"

namespace bsp_test {
// Builds plane trees in guest memory and gives host code the same inputs for computing expected
// results. The names here are guest addresses, and Constants holds the floats that SetUp stores at
// them. A tree starts as a NodeSpec list, which MakeModel lays out for the guest while the
// references read the list directly. Both sides depend on `k`, so results agree only while guest
// memory matches it.
constexpr uint32_t kT = 0x22a038, kFront = 0x2541ac, kBack = 0x2456ec, kUnit = 0x22f1d4, kContact = 0x2542b4,
                   kParallel = 0x254234, kScale = 0x250440, kMargin = 0x246a64, kFlip = 0x23120c,
                   kLeaving = 0x252fe0, kEntering = 0x2311c4, kBackOff = 0x22f334, kIdentity = 0x2c51a8;
// Both words outlive a call: a line check leaves its node array's address in the first, and the
// hit walk sets the second to 1 at a leaf reached with nonzero state. Tests therefore write the
// second before a hit walk.
constexpr uint32_t kNodesGlobal = 0x448fd0, kEmptySeen = 0x448fcc;
constexpr uint32_t kFileText = 0x2541e4, kHistoryFormat = 0x229994;
constexpr uint32_t kNone = 0xFFFFFFFF;

inline float F(uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}
inline uint32_t W(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}
// Rounds to float and widens again, as a store to a 32-bit slot would. Bit-for-bit references need
// this at the same steps as the guest code.
inline double R(double v) { return static_cast<float>(v); }

// The image's values; each address its own.
struct Constants {
    float t = 2.7182817e-7f, front = 1.3579247e-3f, back = -1.2468135e-3f, unit = 1.0000119f,
          contact = 1.0001234f, parallel = 1.2345679e-5f, scale = 1.0123457f, margin = 3.1250977e-2f,
          flip = -0.99997616f, leaving = -2.3456789e-6f, entering = 3.4567891e-6f, back_off = 3.1234567e-2f;
    // The "identity" frame: a distinctive frame, so a frame built in shows.
    std::array<float, 12> identity{0.25f, -0.5f, 0.125f, 0.99995f, 0.0099998f, 0.f, -0.0099998f, 0.99995f, 0.f,
                                   0.f, 0.f, 1.0000005f};
};

struct NodeSpec {
    std::array<float, 4> plane{};  // normal, w
    // kNone makes that side a leaf, so its zone and leaf number below become the lookup's answer.
    uint32_t back = kNone, front = kNone;
    int32_t hull = -1;
    uint8_t back_zone = 0, front_zone = 0, count_byte = 1, flags = 0;
    int32_t back_leaf = 0, front_leaf = 0;
};

class BspFixture : public EngineFixture {
protected:
    Constants k;
    // The fixed seed repeats the same cases on each run. An added draw shifts all later ones in
    // that test.
    std::mt19937 rng{451190};

    void SetUp() override {
        EngineFixture::SetUp();
        WriteConstants();
    }
    // A test that changes `k` after SetUp must call this again, or the guest keeps the old values
    // while the references use the new.
    void WriteConstants() {
        WriteFloat(kT, k.t);
        WriteFloat(kFront, k.front);
        WriteFloat(kBack, k.back);
        WriteFloat(kUnit, k.unit);
        WriteFloat(kContact, k.contact);
        WriteFloat(kParallel, k.parallel);
        WriteFloat(kScale, k.scale);
        WriteFloat(kMargin, k.margin);
        WriteFloat(kFlip, k.flip);
        WriteFloat(kLeaving, k.leaving);
        WriteFloat(kEntering, k.entering);
        WriteFloat(kBackOff, k.back_off);
        for (uint32_t i = 0; i < 12; ++i) WriteFloat(kIdentity + 4 * i, k.identity[i]);
        WriteText(0x2541d8, "fallback");
        WriteText(kFileText, "node tree file");
        WriteText(0x2542e0, "owner kept");
    }

    // A model: 400 bytes of garbage, then the tree fields.
    uint32_t MakeModel(const std::vector<NodeSpec>& nodes, uint32_t root_state = 1, uint32_t zone_count = 4,
                       std::vector<uint32_t> zone_actors = {0xA0000010, 0, 0xA0000030, 0xA0000040}) {
        const uint32_t model = AllocData(512);
        // Each word carries its own offset, such as 0xDEAD0008 at 8, so a read of a field not set
        // below is recognisable.
        for (uint32_t o = 0; o < 512; o += 4) WriteWords(model + o, {0xDEAD0000u + o});
        // The extra node keeps the allocation nonzero for an empty tree.
        const uint32_t array = AllocData(72 * static_cast<uint32_t>(nodes.size() + 1));
        for (size_t i = 0; i < nodes.size(); ++i) WriteNode(array + 72 * static_cast<uint32_t>(i), nodes[i]);
        WriteWords(model + 88, {array, static_cast<uint32_t>(nodes.size())});
        WriteWords(model + 312, {root_state});
        WriteWords(model + 328, {zone_count});
        // Zone 2 lands at 332 + 48 = 380. The 512 bytes hold at most eight entries, since a ninth
        // would start at 524.
        for (size_t z = 0; z < zone_actors.size(); ++z) WriteWords(model + 332 + 24 * static_cast<uint32_t>(z), {zone_actors[z]});
        return model;
    }
    void WriteNode(uint32_t at, const NodeSpec& n) {
        for (uint32_t o = 0; o < 72; o += 4) WriteWords(at + o, {0xC0DE0000u + o});
        for (uint32_t i = 0; i < 4; ++i) WriteFloat(at + 4 * i, n.plane[i]);
        WriteWords(at + 36, {n.back, n.front});
        WriteWords(at + 48, {static_cast<uint32_t>(n.hull)});
        const uint8_t bytes[4] = {n.back_zone, n.front_zone, n.count_byte, n.flags};
        WriteBytes(at + 56, bytes, 4);
        WriteWords(at + 60, {static_cast<uint32_t>(n.back_leaf), static_cast<uint32_t>(n.front_leaf)});
    }

    // Stand-ins of the vector callees, by their formulas: math_sqrt, the direction through a
    // frame, the safe normal; each call's return address is recorded.
    std::vector<uint32_t> sqrt_returns, safe_normal_returns, direction_returns;
    void FakeVectorCallees() {
        // On entry esp points at the return address, with the argument above it. The root is
        // pushed unrounded on the FPU stack, and esp moves past the return address only, leaving
        // the argument to the caller.
        Fake(0x134a0, [this](GuestContext* c) {
            sqrt_returns.push_back(ReadGuestU32(c->esp));
            guest::FpuPush(c, std::sqrt(double{F(ReadGuestU32(c->esp + 4))}));
            c->esp += 4;
        });
        Fake(0x1c300, Cdecl(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 direction_returns.push_back(ReadGuestU32(c->esp));
                 const double x = RF(a[1]), y = RF(a[1] + 4), z = RF(a[1] + 8);
                 // The rows start after the three origin floats, so row 1 is read at offsets 24,
                 // 28 and 32. The input was read in full beforehand, so output may overlap it.
                 for (uint32_t i = 0; i < 3; ++i)
                     WriteFloat(a[2] + 4 * i, static_cast<float>((RF(a[0] + 12 + 12 * i) * x + RF(a[0] + 16 + 12 * i) * y) +
                                                                  RF(a[0] + 20 + 12 * i) * z));
                 return 0u;
             }));
        Fake(0x57c50, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 safe_normal_returns.push_back(ReadGuestU32(c->esp));
                 const uint32_t v = c->ecx;
                 const double x = RF(v), y = RF(v + 4), z = RF(v + 8), sq = x * x + y * y + z * z;
                 // Scales to k.unit rather than exactly 1: (0, 3, 4) has sq = 25 and is multiplied
                 // by 1.0000119 / 5.
                 const double scale = double{k.unit} / std::sqrt(sq);
                 for (uint32_t i = 0; i < 3; ++i) WriteFloat(v + 4 * i, static_cast<float>(RF(v + 4 * i) * scale));
                 return 1u;
             }));
    }
    double RF(uint32_t address) { return F(ReadWords(address, 1)[0]); }

    float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    std::array<float, 4> RandomPlane(float spread) {
        float x = Uniform(-1, 1), y = Uniform(-1, 1), z = Uniform(-1, 1);
        // The small addend prevents division by zero and leaves normals slightly short: a raw
        // length of 1 gives about 0.999.
        const float len = std::sqrt(x * x + y * y + z * z) + 1e-3f;
        return {x / len, y / len, z / len, Uniform(-spread, spread)};
    }
    // A random tree of `count` nodes (node 0 the root; children of node i come later), with
    // random zones, leaves, count bytes and flags.
    std::vector<NodeSpec> RandomTree(uint32_t count, float spread) {
        std::vector<NodeSpec> nodes(count);
        for (uint32_t i = 1; i < count; ++i) {
            std::uniform_int_distribution<uint32_t> parent(0, i - 1);
            // Retries until a free link turns up, which must exist: i earlier nodes have 2i links
            // and only i - 1 are taken. Linking only to earlier nodes rules out loops.
            for (;;) {
                NodeSpec& p = nodes[parent(rng)];
                uint32_t& link = (rng() & 1) ? p.front : p.back;
                if (link == kNone) {
                    link = i;
                    break;
                }
            }
        }
        for (uint32_t i = 0; i < count; ++i) {
            NodeSpec& n = nodes[i];
            n.plane = RandomPlane(spread);
            n.back_zone = static_cast<uint8_t>(rng() % 4);
            n.front_zone = static_cast<uint8_t>(rng() % 4);
            n.count_byte = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : 1 + rng() % 200);
            // 0xDE clears 0x01 and 0x20, the bits Switching rejects under any mask; otherwise few
            // random nodes would switch state.
            n.flags = static_cast<uint8_t>(rng() % 4 == 0 ? (rng() & 0xFF) : (rng() & 0xDE));
            // Node 3 gets leaves 1006 and 1007, so a wrong node or side shows in the number.
            n.back_leaf = static_cast<int32_t>(1000 + 2 * i);
            n.front_leaf = static_cast<int32_t>(1001 + 2 * i);
        }
        return nodes;
    }

    static bool Switching(const NodeSpec& n, uint32_t mask) { return n.count_byte != 0 && (n.flags & (mask | 0x21)) == 0; }
    // Only bit 0 changes, and only when `sw` is set: state 1 becomes 0 behind a switching node but
    // stays 1 behind another.
    static uint32_t StateForSide(uint32_t state, uint32_t side, bool sw) {
        return side == 1 ? (state | (sw ? 1u : 0u)) : (state & ~(sw ? 1u : 0u));
    }
    // A plane through a frame as the node-tree file computes it (n' . o' summed z + (y + x)
    // unless `xzy`).
    static std::array<double, 4> ThroughFrame(const std::array<float, 4>& p, const std::array<float, 12>& f,
                                              bool xzy = false) {
        auto along = [&](int axis, double x, double y, double z) {
            return R((double{f[axis]} * x + double{f[axis + 1]} * y) + double{f[axis + 2]} * z);
        };
        std::array<double, 4> r{along(3, p[0], p[1], p[2]), along(6, p[0], p[1], p[2]), along(9, p[0], p[1], p[2]), 0};
        const double o[3] = {along(3, f[0], f[1], f[2]), along(6, f[0], f[1], f[2]), along(9, f[0], f[1], f[2])};
        // The two orders can differ in the last bits, enough to change the rounded w.
        const double dot = xzy ? (o[0] * r[0] + o[2] * r[2]) + o[1] * r[1] : r[2] * o[2] + (r[1] * o[1] + r[0] * o[0]);
        // Moves w into the frame's space: with identity rows and origin (0, 0, 2), the plane z = 5
        // gets w = 5 - 2 = 3.
        r[3] = R(p[3] - dot);
        return r;
    }
    uint32_t WriteFrame(const std::array<float, 12>& f) {
        const uint32_t at = AllocData(48);
        for (uint32_t i = 0; i < 12; ++i) WriteFloat(at + 4 * i, f[i]);
        return at;
    }
    std::array<float, 12> RandomFrame() {
        const float a = Uniform(-3.1f, 3.1f), b = Uniform(-1.5f, 1.5f);
        const float ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
        // The origin comes first, then three perpendicular rows of unit length up to rounding.
        // Braces evaluate left to right, which fixes the order of the draws.
        return {Uniform(-4, 4), Uniform(-4, 4), Uniform(-4, 4), ca * cb, sa * cb, sb, -sa, ca, 0.f, -ca * sb, -sa * sb, cb};
    }
};
}  // namespace bsp_test
