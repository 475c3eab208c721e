// Fixture of the actor-lighting tests: the image constants (distinctive values, one per
// address), the square-root table as float_tables_init fills it, the kind-19 light class, a
// scene with its view and level, the level's plane-node model (nodes, leaves, actor runs and a
// scripted line check), a target actor with its set-up and box slots, light actors with their
// radius slot, and host stand-ins, each in its routine's calling form and recording its calls,
// of the world actor's cast, the cache key, the object table, the memory cache, the leaf
// lookup, light_record_add and light_record_prepare, the colour bytes' conversion and the guest
// runtime's truncation. The candidate walk, its add and sort and the table's square root are
// the real routines. The reference weight is the formula evaluated here.
#pragma once
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <map>
#include <vector>

#include "lighting_fixture.h"

// Runs guest light-gathering routines on a small world built in guest memory, with scripted
// answers for the callees it replaces. SetUp fills the constants and the root table, builds the
// world and installs the fakes. A test then makes lights, lists them in a leaf's run, scripts
// which ones the line check finds clear, and starts a pass. Results are read back from guest
// memory or from the recorded calls. A new pass clears the call records but leaves the cache, the
// object table and the lights' stamps and fades, so a second pass continues from the first.
class ActorLightingFixture : public CachedLightingFixture {
protected:
    // Routines.
    static constexpr uint32_t kSort = 0x14aca0, kCandidateAdd = 0x14d6f0, kInSphere = 0x14d810, kGather = 0x14d970,
                              kGatherCached = 0x14e700, kExport = 0x14f0e0;
    static constexpr uint32_t kCast = 0x5bb00, kCacheKey = 0x9f6f0, kAtIndex = 0x37400,
                              kFindLeaf = 0x10cec0, kRecordAdd = 0x14a7e0, kRecordPrepare = 0x14afd0, kColourBytes = 0x88490;
    // Globals.
    static constexpr uint32_t kCandidates = 0x44dc10, kCount = 0x45fa48, kStamp = 0x45fa4c;
    // The record area ends where the base colour begins: kRecordsEnd and kBase are the same
    // address, so a record written past the end would overwrite the base colour. At 180 bytes a
    // record, (0x46b070 − 0x45fc70) / 180 = 256 records fit.
    static constexpr uint32_t kRecords = 0x45fc70, kRecordsEnd = 0x46b070, kCursor = 0x45aa1c, kRebuildAdded = 0x45aa20,
                              kPassScene = 0x45aa40, kPassLevel = 0x45aa3c, kWorldGlobal = 0x459e10,
                              kTargetGlobal = 0x455e00, kColourGlobal = 0x459e0c, kBrightnessGlobal = 0x459e08,
                              kMapFrame = 0x45fa50, kBase = 0x46b070;
    static constexpr uint32_t kMarkStack = 0x45fad4, kMarkTop = 0x45fad8, kMarkChunk = 0x45fadc, kGlobalStack = 0x2c2eec;
    static constexpr uint32_t kIdentity = 0x2c51a8, kActor1088Global = 0x447f74, kMemCache = 0x3855d0;
    // Image constants and texts.
    static constexpr uint32_t kK1 = 0x22f1d4, kK2 = 0x2592d8, kColourScale = 0x246a80, kGlowRate = 0x25c0e8,
                              kGlowScale = 0x245730, kGlowOffset = 0x24d550, kByteScale = 0x25c0f0,
                              kFadeRate = 0x25c0e0, kInverseNumerator = 0x23d298;
    static constexpr uint32_t kExpression = 0x25c0f8, kSourceFile = 0x25bdf4;

    static float TableSqrt(float x) {
        // The exponent without its lowest bit is halved by the shift; that lowest bit and the top
        // ten mantissa bits choose one of 2048 entries, which is added as an integer to the halved
        // exponent. For 4.0 (0x40800000) the kept part is 0x20000000 and the index is 1024. The
        // mantissa bits below the index are dropped, so the root is approximate, and expected
        // weights must use this function rather than std::sqrt.
        const uint32_t b = Bits(x);
        return FromBits(((b >> 1) & 0x3f800000u) + ReadGuestU32(kSqrtTable + 4 * ((b >> 13) & 0x7ff)));
    }
    static double D(uint32_t a) { return F32At(a); }
    static void SetVector(uint32_t a, float x, float y, float z) {
        WriteGuestU32(a, Bits(x));
        WriteGuestU32(a + 4, Bits(y));
        WriteGuestU32(a + 8, Bits(z));
    }

    // ---- the world ----
    uint32_t scene = 0, view = 0, p_object = 0, q_object = 0, level = 0, model = 0, nodes = 0, leaves = 0, runs = 0;
    uint32_t target = 0, world_actor = 0, colour_actor = 0, box_source = 0, klass = 0;
    uint32_t this_object = 0x7A2C'7E15;
    // The centre equals the target's location set in MakeWorld. The tree walk measures planes from
    // this centre, while a light's weight uses the target's location and takes just the radius
    // from here, so a test that moves one normally has to move the other.
    std::array<float, 4> sphere{-3.5f, 12.25f, 7.75f, 10.5f};
    uint32_t radius_slot = 0;
    // Keyed by the light's address, which the slot 28 fake receives in ecx. The fake looks it up
    // with operator[], so an actor without an entry answers 0, while Weight uses at() and throws.
    std::map<uint32_t, float> radius_values;
    std::vector<uint32_t> radius_calls;
    uint32_t next_index = 0x5100;
    // The stamp of a pass before the tests' own, in every light made.
    static constexpr uint32_t kOldStamp = 0x57A3FFF0;

    void SetUp() override {
        // The base set-up comes first because the writes below need the guest memory it prepares.
        // The radius fake has to exist before a light is made, since MakeLight copies its address
        // into the light's table.
        CachedLightingFixture::SetUp();
        for (uint32_t j = 0; j < 2048; ++j) WriteGuestU32(kSqrtTable + 4 * j, SqrtEntry(j));
        WriteFloat(kK1, 0.96875f);
        WriteFloat(kK2, 3.96875f);
        WriteFloat(kColourScale, 0.00402832f);
        WriteDouble(kGlowRate, 1.7265625);
        WriteDouble(kGlowScale, 0.0859375);
        WriteDouble(kGlowOffset, 0.140625);
        WriteDouble(kByteScale, 0.00392913818359375);
        WriteDouble(kFadeRate, 121.0);
        WriteFloat(kInverseNumerator, 0.7421875f);
        // The values run from 0.5 to 1.875 and no two are equal, so a word copied to the wrong
        // place in the pass's frame can be seen; a true identity frame would hide it behind
        // repeated zeros and ones.
        for (uint32_t i = 0; i < 12; ++i) WriteFloat(kIdentity + 4 * i, 0.5f + 0.125f * static_cast<float>(i));
        klass = AllocData(64);
        WriteGuestU32(kActor1088Global, klass);
        radius_slot = FakeAt([this](GuestContext* c) {
            radius_calls.push_back(c->ecx);
            guest::FpuPush(c, radius_values[c->ecx]);
            // The result is on the x87 stack, so eax and ecx get junk: a caller that expects
            // either to survive the call fails visibly.
            c->eax = 0x28ABCDEF;
            c->ecx = 0x28ABCECC;
            c->esp += 4;
        });
        MakeWorld();
        InstallFakes();
    }

    void MakeWorld() {
        scene = AllocData(16);
        view = AllocData(256);
        p_object = AllocData(80);
        q_object = AllocData(2600);
        level = AllocData(160);
        model = AllocData(320);
        nodes = AllocData(72 * 16);
        leaves = AllocData(20 * 16);
        runs = AllocData(4 * 256);
        WriteWords(scene, {view, level});
        WriteGuestU32(view + 24, p_object);
        WriteGuestU32(view + 48, q_object);
        // This 5, the 0 in the next line and the non-zero count at model + 292 are conditions for
        // gathering. If one of them is changed, the model of the pass returns after the base
        // colour, with no candidates and no cache item.
        WriteGuestU32(q_object + 2524, 5);
        WriteGuestU32(p_object + 72, 0);
        WriteDouble(view + 104, 10.0);
        WriteDouble(view + 200, 10.5);  // D = 60.5 x 121 truncated: 60
        // The low four bits pick the lights whose line check is repeated once a cache item exists:
        // the model tests a light when (index ^ this word) & 15 is 0. Here they are 3, so of the
        // lights numbered from 0x5100 the one with index 0x5103 is tested again, while 0x5100
        // keeps its previous answer.
        WriteGuestU32(view + 132, 0x00C0FFE3);
        WriteGuestU32(level + 140, model);
        const uint32_t model_vtable = AllocData(4 * 30);
        WriteGuestU32(model, model_vtable);
        WriteGuestU32(model_vtable + 4 * 23, FakeAt([this](GuestContext* c) { LineCheck(c); }));
        WriteGuestU32(model + 88, nodes);
        WriteGuestU32(model + 288, leaves);
        WriteGuestU32(model + 292, 4);
        WriteGuestU32(model + 300, runs);
        // Node 0: the plane z = -1000, the sphere on its positive side only; its positive leaf
        // 0, whose run is `tree_lights`.
        SetNode(0, 0, 0, 1, -1000, -1, -1, -1, 0);
        // The leaf's first run index; −1 would mean no run. For the default sphere the distance to
        // node 0 is 7.75 + 1000 = 1007.75, above the radius 10.5, so the walk enters the positive
        // leaf and skips the negative side.
        WriteGuestU32(leaves + 4, 0);
        SetRun(0, {});

        world_actor = MakeColourActor(0x3C, 0x5A, 0x78);
        colour_actor = MakeColourActor(0x91, 0x4A, 0x6B);
        target = AllocData(1100);
        const uint32_t target_vtable = AllocData(4 * 50);
        WriteGuestU32(target, target_vtable);
        // Called just when the byte at target + 548 is 0. It is set to 1 below, so a test has to
        // clear it to see an entry in set_up_calls.
        WriteGuestU32(target_vtable + 4 * 45, FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          set_up_calls.push_back({c->ecx, a[0], a[1], ReadGuestU32(c->esp)});
                          c->ecx = 0x5E7ECC00;
                          return 0x5E7EAA00u;
                      })));
        box_source = AllocData(16);
        const uint32_t source_vtable = AllocData(4 * 30);
        WriteGuestU32(box_source, source_vtable);
        WriteGuestU32(target_vtable + 4 * 43, FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                          box_source_calls.push_back(c->ecx);
                          return box_source;
                      })));
        WriteGuestU32(source_vtable + 4 * 25, FakeAt(Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          box_calls.push_back({c->ecx, a[0], a[1], a[2], ReadGuestU32(c->esp)});
                          for (uint32_t i = 0; i < 6; ++i) WriteFloat(a[0] + 4 * i, box[i]);
                          return a[0];
                      })));
        WriteGuestU32(target + 4, 0x2A7);
        WriteGuestU32(target + 40, 0);   // keeps no cached set
        WriteGuestU32(target + 392, 0);
        WriteGuestU32(target + 504, 0xFA11BAC4);
        // A non-zero address here replaces the world actor as the source of the colour bytes;
        // colour_actor is made ready for that case.
        WriteGuestU32(target + 540, 0);  // no colour actor of its own: the world actor's
        WriteGuestU32(target + 544, 0);  // gathered
        WriteGuestU8(target + 548, 1);
        WriteGuestU32(target + 776, 0);  // the plain cap
        WriteGuestU32(target + 916, 0);  // lit
        SetVector(target + 620, -3.5f, 12.25f, 7.75f);
        WriteGuestU32(target + 852, 0x3F5A5A5A);
        WriteGuestU8(target + 900, 0x47);
        // Bit 0 is the one compared with a light's word: 0xFFFFFFFE against 0x7FFFFFF0 differs in
        // other bits but still matches. Bit 0x80 is set too, so setting 0x200 at + 392 does not
        // make the target keep its cached set until this bit is cleared.
        WriteGuestU32(target + 1012, 0xFFFFFFFEu);  // group bit 0
        WriteGuestU32(kPinnedCursor, kPinnedItems);
        // The pass adds 1 before it looks at candidates, so the first one runs with 0x57A40001. A
        // new light's stamp has to differ from that, because a light already carrying the current
        // stamp is skipped as added.
        WriteGuestU32(kStamp, kOldStamp + 0x10);  // the game's pass counter
        WriteWords(kGlobalStack, {0x01E0F000, 0x01E1F000, 0, 0xC4A1C000});
    }
    uint32_t MakeColourActor(uint8_t b0, uint8_t b1, uint8_t b2) {
        const uint32_t a = AllocData(1300);
        // The base colour takes these bytes in reverse. For the world actor the first component
        // comes from 0x78: 120 × 0.00402832 ≈ 0.4834, plus the glow 71 × 0.00392914 ≈ 0.2790,
        // gives about 0.7624. The fourth component is stored as 0.0, so the 0xEE should not appear
        // in it.
        WriteGuestU8(a + 1216, b0);
        WriteGuestU8(a + 1217, b1);
        WriteGuestU8(a + 1218, b2);
        WriteGuestU8(a + 1219, 0xEE);
        return a;
    }
    // Node i: the plane (normal, distance), the negative and positive children and leaves.
    void SetNode(uint32_t i, float nx, float ny, float nz, float distance, int32_t negative_child,
                 int32_t positive_child, int32_t negative_leaf, int32_t positive_leaf) {
        // There is room for 16 nodes. A −1 means no child or no leaf, and the walk looks at the
        // leaf first: a child on a side is followed just when that side's leaf is −1.
        const uint32_t n = nodes + 72 * i;
        SetVector(n, nx, ny, nz);
        WriteFloat(n + 12, distance);
        WriteGuestU32(n + 36, static_cast<uint32_t>(negative_child));
        WriteGuestU32(n + 40, static_cast<uint32_t>(positive_child));
        WriteGuestU32(n + 60, static_cast<uint32_t>(negative_leaf));
        WriteGuestU32(n + 64, static_cast<uint32_t>(positive_leaf));
    }
    void SetRun(uint32_t first, const std::vector<uint32_t>& actors) {
        for (size_t j = 0; j < actors.size(); ++j) WriteGuestU32(runs + 4 * (first + static_cast<uint32_t>(j)), actors[j]);
        // The walk stops at this zero, so a run takes one word more than its actors, and a shorter
        // run written over a longer one cuts it off. Runs that share the area need starts at least
        // size + 1 apart. The leaf's first index is not touched here.
        WriteGuestU32(runs + 4 * (first + static_cast<uint32_t>(actors.size())), 0);
    }
    // A light actor at a point with its strength and radius (slot 28), group bit 0.
    uint32_t MakeLight(float x, float y, float z, uint32_t strength, float radius) {
        const uint32_t a = AllocData(1100);
        const uint32_t vtable = AllocData(4 * 30);
        WriteGuestU32(vtable + 4 * 28, radius_slot);
        WriteGuestU32(a, vtable);
        // Indices are consecutive, so lights made one after another differ in their low four bits
        // and are retested under different frame keys.
        WriteGuestU32(a + 4, next_index++);
        WriteGuestU32(a + 40, 0);   // the plain class
        WriteGuestU32(a + 392, 0);  // not destroyed
        WriteGuestU32(a + 600, 0);          // weight
        WriteGuestU32(a + 608, kOldStamp);  // an earlier pass's stamp
        WriteGuestU32(a + 612, 0);          // fade
        SetVector(a + 620, x, y, z);
        // Setting bit 0x200 makes the pass accept the light without a line check, provided bit 0
        // at + 40 is clear.
        WriteGuestU32(a + 940, 0);  // tested for visibility
        WriteGuestU8(a + 1000, 1);
        WriteGuestU8(a + 1001, 3);
        WriteGuestU8(a + 1002, static_cast<uint8_t>(strength));
        WriteGuestU32(a + 1012, 0x7FFFFFF0u);
        radius_values[a] = radius;
        // A cached light is kept on the next pass just when looking up its index gives the same
        // address, so without this entry it would be dropped from the cached set.
        object_table[ReadGuestU32(a + 4)] = a;
        return a;
    }
    void MakeKind19(uint32_t light) {
        // Both the byte and the class pointer are needed; a 19 with another class is weighed as a
        // plain light. Kind 19 skips the group and reach tests and has weight strength × 1024, so
        // 255 gives 261120.
        WriteGuestU8(light + 1001, 19);
        WriteGuestU32(light + 36, klass);
    }
    // A light whose weight, by the formula, is about `weight` (strength 255, reach 100).
    uint32_t LightOfWeight(double weight) {
        // Solves the weight formula for the distance d along z. For weight 500: 500 / (255 ×
        // 3.96875) ≈ 0.4941, so d ≈ 100 × (0.96875 − 0.4941) ≈ 47.47. The largest weight, at d =
        // 0, is about 980; asking for more makes d negative and the real weight falls again. Equal
        // weights give equal positions, which LightAt cannot tell apart.
        const double r = 100.0, d = r * (D(kK1) - weight / (255.0 * D(kK2)));
        return MakeLight(-3.5f, 12.25f, static_cast<float>(7.75 + d), 255, static_cast<float>(r - sphere[3]));
    }

    // The weight light_candidate_add gives (reaches = false when it is left out).
    int32_t Weight(uint32_t light, bool* reaches, uint32_t rounding = 0) const {
        *reaches = true;
        const uint32_t strength = ReadGuestU8(light + 1002);
        if (ReadGuestU8(light + 1001) == 19 && ReadGuestU32(light + 36) == klass) return static_cast<int32_t>(strength << 10);
        const double dx = D(light + 620) - D(target + 620), dy = D(light + 624) - D(target + 624),
                     dz = D(light + 628) - D(target + 628);
        // The squared distance and the reach are each rounded to f32 before use, and the terms are
        // summed as z, y, x. Another order or a later rounding could move the expected weight by
        // one.
        const float d2 = static_cast<float>((dz * dz + dy * dy) + dx * dx);
        const float r = static_cast<float>(static_cast<double>(radius_values.at(light)) + sphere[3]);
        // The reach test is strict: with r = 100 a light whose squared distance is exactly 10000
        // is left out. Writing it as a negated comparison leaves out unordered values as well.
        if (((ReadGuestU32(light + 1012) ^ ReadGuestU32(target + 1012)) & 1) != 0 || !(double{r} * r > d2)) {
            *reaches = false;
            return 0;
        }
        const float w = static_cast<float>((strength * (D(kK1) - double{TableSqrt(d2)} / r)) * D(kK2));
        // The value 1 stands for rounding down; otherwise the host's current mode applies, which
        // by default rounds to nearest with ties to even. So 2.5 gives 2 in both cases, but 3.5
        // gives 3 when rounding down and 4 by default.
        return static_cast<int32_t>(rounding == 1 ? std::floor(w) : std::nearbyint(w));
    }

    // ---- the scripted world's answers ----
    // The line check: eax = 1 (nothing in the way) for a light in `visible` seen from the
    // target, or from the box corner `visible_corner[light]` (0 .. 7 in the routine's order).
    struct LineCall {
        uint32_t model, result, actor, ret;
        std::array<float, 3> end, start;
        std::vector<uint32_t> result_words;
        uint32_t light;
    };
    std::vector<LineCall> line_calls;
    std::vector<uint32_t> visible;
    std::map<uint32_t, int> visible_corner;
    std::array<float, 6> box{-9.5f, 2.25f, 1.75f, 4.5f, 20.75f, 13.25f};
    uint8_t leaf_zone = 0;
    std::vector<uint32_t> lights_made;
    // Finds a light by exact float equality, which holds because the end point is a copy of the
    // light's location. When two lights share a point, the one with the lowest index is returned.
    uint32_t LightAt(const std::array<float, 3>& p) const {
        for (const auto& [index, a] : object_table)
            if (F32At(a + 620) == p[0] && F32At(a + 624) == p[1] && F32At(a + 628) == p[2]) return a;
        return 0;
    }
    std::array<float, 3> Corner(int k) const {
        // A clear bit takes the vector at + 12 and a set bit the one at + 0; x is bit 2, y bit 1
        // and z bit 0, so z changes fastest. Corner 0 is (4.5, 20.75, 13.25) and corner 5 is
        // (−9.5, 20.75, 1.75).
        return {box[(k & 4) ? 0 : 3], box[(k & 2) ? 1 : 4], box[(k & 1) ? 2 : 5]};
    }
    void LineCheck(GuestContext* c) {
        LineCall call{c->ecx, ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8), ReadGuestU32(c->esp), {}, {}, {}, 0};
        for (uint32_t i = 0; i < 3; ++i) {
            call.end[i] = F32At(c->esp + 12 + 4 * i);
            call.start[i] = F32At(c->esp + 24 + 4 * i);
        }
        call.result_words = ReadWords(call.result, 11);
        for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(ReadGuestU32(c->esp + 36 + 4 * i), 0u) << "extent and flags";
        call.light = LightAt(call.end);
        // The start point decides which script applies: the target's location uses `visible`,
        // another start uses `visible_corner`.
        const bool from_target = call.start == std::array<float, 3>{F32At(target + 620), F32At(target + 624), F32At(target + 628)};
        bool clear = false;
        if (from_target) {
            clear = std::find(visible.begin(), visible.end(), call.light) != visible.end();
        } else {
            const auto it = visible_corner.find(call.light);
            // Just the scripted corner is clear. With corner 5, a plain pass makes one check from
            // the target and six from corners 0 to 5, seven in all, and then stops.
            clear = it != visible_corner.end() && call.start == Corner(it->second);
        }
        line_calls.push_back(call);
        // Non-zero means clear; a value other than 1 exposes a caller that compares with 1 instead
        // of testing for zero.
        c->eax = clear ? 0x11 : 0;
        c->ecx = 0x11CEECC0;
        c->edx = 0x11CEEDD0;
        // Removes the return address and the twelve argument words: result, actor, end, start,
        // extent and flags.
        c->esp += 4 + 48;
    }

    // ---- the stand-ins' records ----
    struct ThisCall {
        // The last field of this and the following records is the return address, read while still
        // on the stack; it tells which call site made the call.
        uint32_t self, a0, a1, ret;
    };
    struct BoxCall {
        uint32_t self, box, actor, word, ret;
    };
    struct AddCall {
        uint32_t self, exclude, light, ret;
    };
    struct PrepareCall3 {
        uint32_t record, map, scene, ret;
    };
    struct LeafCall {
        uint32_t model, result, fallback, ret;
        std::array<float, 3> point;
    };
    std::vector<ThisCall> set_up_calls, colour_calls;
    std::vector<uint32_t> box_source_calls, cast_calls, key_calls, index_calls;
    std::vector<BoxCall> box_calls;
    std::vector<AddCall> adds;
    std::vector<PrepareCall3> prepares;
    std::vector<LeafCall> leaf_calls;
    std::map<uint32_t, uint32_t> object_table;
    static constexpr uint32_t kCachePoolBytes = 0x4000;
    uint32_t cast_handler = 0, cast_try_state = 0xFFFFFFFF;
    bool records_full = false;  // light_record_add refuses every record

    void InstallFakes() {
        FakeMemoryCache(kCachePoolBytes);
        FakeFtol();
        FakeMany({
            {kCast, [this](GuestContext* c) {
                 cast_calls.push_back(c->ecx);
                 // The word at fs:0 points to the innermost exception registration, with its
                 // handler at + 4 and the try state at + 8. It is read inside the call because the
                 // routine's own registration exists just while the routine runs.
                 const uint32_t reg = ReadGuestU32(c->fs_base);
                 cast_handler = ReadGuestU32(reg + 4);
                 cast_try_state = ReadGuestU32(reg + 8);
                 c->eax = world_actor;
                 c->ecx = 0xCA57ECC0;
                 c->edx = 0xCA57EDD0;
                 c->esp += 4;
             }},
            {kCacheKey, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 key_calls.push_back(a[0]);
                 key_calls.push_back(a[1]);
                 // Target index 0x2A7 with first argument 48 gives 0x2A730. The product is formed
                 // in 64 bits, since an index of 0x1000000 or more carries into the high half
                 // returned in edx.
                 const uint64_t key = uint64_t{ReadGuestU32(a[1] + 4)} * 256 + a[0];
                 c->edx = static_cast<uint32_t>(key >> 32);
                 c->ecx = 0x4E70ECC0;
                 return static_cast<uint32_t>(key);
             })},
            {kAtIndex, Cdecl(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 index_calls.push_back(a[0]);
                 c->ecx = 0x1D70ECC0;
                 const auto it = object_table.find(a[0]);
                 return it == object_table.end() ? 0u : it->second;
             })},
            {kFindLeaf, Stdcall(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 leaf_calls.push_back({c->ecx, a[0], a[1], ReadGuestU32(c->esp),
                                       {FromBits(a[2]), FromBits(a[3]), FromBits(a[4])}});
                 WriteWords(a[0], {a[1], 0x1EAF});
                 // Just the byte at + 8 is the zone. The junk above it keeps the word non-zero, so
                 // a caller that tests the whole word would never take the zone 0 path, the one
                 // that tries the box corners.
                 WriteGuestU32(a[0] + 8, 0xABCD0000u | leaf_zone);
                 c->ecx = 0x1EAFECC0;
                 return a[0];
             })},
            {kRecordAdd, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 adds.push_back({c->ecx, a[0], a[1], ReadGuestU32(c->esp)});
                 const uint32_t r = ReadGuestU32(kCursor);
                 c->ecx = 0xADDEECC0;
                 c->edx = 0xADDEEDD0;
                 // The call is recorded before this test, so a refused light still appears in
                 // Added, while the cursor stays where it was and no record is written.
                 if (r >= kRecordsEnd || records_full) return 0u;
                 WriteWords(r, {a[1], 1});
                 WriteGuestU32(kCursor, r + 180);
                 return 1u;
             })},
            {kRecordPrepare, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 prepares.push_back({c->ecx, a[0], a[1], ReadGuestU32(c->esp)});
                 // Numbers the records from 1 so that each gets its own colour: the second
                 // record's component 1 is 2 × 2.0625 = 4.125. The pass then multiplies these four
                 // values by the light's fade, in place.
                 const float k = static_cast<float>((c->ecx - kRecords) / 180 + 1);
                 for (uint32_t i = 0; i < 4; ++i) WriteFloat(c->ecx + 140 + 4 * i, PreparedColour(k, i));
                 c->ecx = 0x9E9AECC0;
                 return 0x9E9AEAA0u;
             })},
            {kColourBytes, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 colour_calls.push_back({c->ecx, a[0], 0, ReadGuestU32(c->esp)});
                 const double k = D(kColourScale);
                 for (uint32_t i = 0; i < 4; ++i)
                     WriteFloat(a[0] + 4 * i, static_cast<float>(ReadGuestU8(c->ecx + (i < 3 ? 2 - i : 3)) * k));
                 return a[0];
             })},
        });
    }
    static float PreparedColour(float k, uint32_t i) { return k * (1.25f + 0.8125f * static_cast<float>(i)); }
    void ClearCalls() {
        // Clears what was recorded, not what was scripted: `visible`, `visible_corner`, the object
        // table and the cache contents stay.
        set_up_calls.clear(), colour_calls.clear(), box_source_calls.clear(), cast_calls.clear(), key_calls.clear();
        index_calls.clear(), box_calls.clear(), adds.clear(), prepares.clear(), cache_calls.clear(), leaf_calls.clear();
        ftol_returns.clear(), line_calls.clear(), radius_calls.clear(), asserts.clear();
    }

    // ---- the passes ----
    std::vector<uint32_t> SphereWords() const {
        return {Bits(sphere[0]), Bits(sphere[1]), Bits(sphere[2]), Bits(sphere[3])};
    }
    void RunGather(uint32_t extra = 0) {
        ClearCalls();
        // Rewinding the cursor starts each pass at the same pinned item, however many an earlier
        // pass took.
        WriteGuestU32(kPinnedCursor, kPinnedItems);
        const std::vector<uint32_t> s = SphereWords();
        // The sphere is passed by value as four raw float words. `extra` is the head of the extra
        // light list, 0 for none, and the word after it is one the model does not read.
        CallThiscall(kGather, this_object, {scene, target, extra, 0x0BAD0A40, s[0], s[1], s[2], s[3]});
    }
    void RunCached(uint32_t reuse) {
        ClearCalls();
        WriteGuestU32(kPinnedCursor, kPinnedItems);
        const std::vector<uint32_t> s = SphereWords();
        // The cached form has no extra list, so both marker words go unread. A non-zero `reuse`
        // skips the tree walk just when the cache still holds lights and the target keeps its set.
        CallThiscall(kGatherCached, this_object, {scene, target, 0x0BAD0A30, 0x0BAD0A40, s[0], s[1], s[2], s[3], reuse});
    }
    // The candidate list as it stands.
    std::vector<uint32_t> Candidates() { return ReadWords(kCandidates, ReadGuestU32(kCount)); }
    // The lights that light_record_add was asked to add, in order.
    std::vector<uint32_t> Added() const {
        // Lights that are fading out are added too, so this can hold more than the lights chosen
        // in the pass.
        std::vector<uint32_t> out;
        for (const AddCall& a : adds) out.push_back(a.light);
        return out;
    }
    // Bit 0 records whether the light was chosen in the last pass. With the default step of 60, a
    // chosen light goes from 0 to 60 | 1 = 61, then 121; one not chosen goes from 61 to 1, and
    // clearing bit 0 leaves 0. A light that passes the line check on the pass that creates the
    // cache item goes straight to 255.
    static uint32_t Fade(uint32_t light) { return ReadGuestU32(light + 612); }
    // The target's cache item (its data address), 0 before the first pass.
    uint32_t Item() const {
        // Has to form the same key as the cache key fake does for first argument 48; if one
        // changes, the other must follow or the item is not found.
        const auto it = cache.find(uint64_t{ReadGuestU32(target + 4)} * 256 + 48);
        return it == cache.end() ? 0 : it->second.data;
    }
};
