// The actor draw records, light items and actor passes over a small world: a ViewFrame with
// its owner, viewing actor, level (actor array, world actor) and BSP model (nodes, surfaces,
// zone records), the second and global memory stacks as real stack records over the chunk
// fakes, the NodeItemLists table with the renderer's touched-entry array, a renderer whose
// point projection (slot 128) and box test (slot 136) answer scripted values and record, and
// fakes of the slot reserve (a push on its stack, or 0 where a test asks for it), the world
// actor cast, float_max, float_abs, the box's diagonal point and the plane distance (each as
// its description's model gives it), the view-mode test and the class routines. Every image
// constant has its own distinctive value.
#pragma once
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "actor_draw_records_model.h"
#include "memory_stack_fixture.h"

namespace actor_records_test {
using namespace view_render_test;

constexpr uint32_t kPrepare = 0x163d10, kQueue = 0x166320, kGroupQueue = 0x166740, kChildInit = 0x1652e0,
                   kChildSecondCorner = 0x1653e3, kSplit = 0x164600, kLightFilter = 0x164e80,
                   kRecord40 = 0x1637a0, kRecord40Lookup = 0x1637ad, kCollect = 0x163930, kEntryInit = 0x1637e0,
                   kActorPass = 0x166780;
constexpr uint32_t kSlotReserve = 0x66fc0, kWorldCast = 0x5bb00, kFloatMax = 0x21ec0, kFloatAbs = 0x21e40,
                   kBoxCentre = 0x57d80, kPlaneDot = 0x93a80, kModeTest = 0x82a30, kClassIsA = 0x11c60,
                   kGet1484 = 0xa1d00, kGet3428 = 0x500e0;
constexpr uint32_t kGlobalStack = 0x2c2eec, kSecondStack = 0x44dbf0, kNodeLists = 0x4753a0,
                   kRendererGlobal = 0x4753fc, kEditSwitch = 0x2c512c, kSurfaceTable = 0x4753f0,
                   kLeafTable = 0x4753f4;
constexpr uint32_t kFileC = 0x25e2ec;
// The image constants and their distinctive values.
constexpr uint32_t kZeroF32At = 0x22a038, kSpriteFactorAt = 0x22f334, kNearCutAt = 0x2590c4, kZeroF64At = 0x2311d0,
                   kSplitFrontAt = 0x23e300, kSplitBackAt = 0x25e350, kRowBiasAt = 0x297a4c, kCutScaleAt = 0x24fdc4,
                   kHalfRowAt = 0x22f1d4, kLightStepAt = 0x238d9c, kInsideStepAt = 0x25db40, kNormalFloorAt = 0x2311d8;
constexpr float kZeroF32 = 0.0390625f, kSpriteFactor = 0.4375f, kNearCut = 1.71875f, kRowBias = 0.4921875f,
                kCutScale = 65280.0f, kHalfRow = 0.53125f, kLightStep = 23.5f, kInsideStep = 11.25f;
constexpr double kZeroF64 = 0.0078125, kSplitFront = 0.03125, kSplitBack = -0.046875;
constexpr uint32_t kBaseType = 0x25e274, kQueuedType = 0x25e2bc, kChildType = 0x25e378, kGroupType = 0x25e428,
                   kNodeItemType = 0x25e27c, kSortedType = 0x25e284, kLightType = 0x25e28c;

inline float F(uint32_t a) { return std::bit_cast<float>(ReadGuestU32(a)); }
inline uint32_t W(float f) { return std::bit_cast<uint32_t>(f); }
inline void SetF(uint32_t a, float f) { WriteGuestU32(a, W(f)); }
inline uint8_t B(uint32_t a) { return *static_cast<uint8_t*>(GuestPtr(a)); }
inline void SetB(uint32_t a, uint8_t v) { *static_cast<uint8_t*>(GuestPtr(a)) = v; }

struct ReserveCall {
    uint32_t size, stack, count, alignment, return_address;
    bool operator==(const ReserveCall&) const = default;
};
struct SlotCall {
    uint32_t slot, self, return_address;
    std::vector<uint32_t> args;
};
}  // namespace actor_records_test

class ActorRecordsFixture : public MemoryStackFixtureOver<EngineFixture> {
protected:
    using ReserveCall = actor_records_test::ReserveCall;
    using SlotCall = actor_records_test::SlotCall;

    void SetUp() override {
        MemoryStackFixtureOver<EngineFixture>::SetUp();
        using namespace actor_records_test;
        WriteWords(kGlobalStack, {0, 0, 0x4000, 0});
        WriteWords(kSecondStack, {0, 0, 0x4000, 0});
        WriteFloat(kZeroF32At, kZeroF32);
        WriteFloat(kSpriteFactorAt, kSpriteFactor);
        WriteFloat(kNearCutAt, kNearCut);
        WriteDouble(kZeroF64At, kZeroF64);
        WriteDouble(kSplitFrontAt, kSplitFront);
        WriteDouble(kSplitBackAt, kSplitBack);
        WriteFloat(kRowBiasAt, kRowBias);
        WriteFloat(kCutScaleAt, kCutScale);
        WriteFloat(kHalfRowAt, kHalfRow);
        WriteFloat(kLightStepAt, kLightStep);
        WriteFloat(kInsideStepAt, kInsideStep);
        WriteDouble(kNormalFloorAt, 0x1p-40);
        WriteWords(kEditSwitch, {0});
        WriteGuestU16(0x2C210C, 0x0B7F);  // the runtime ceil's control word (rounding up)

        // The node item lists and the renderer with its touched-entry array and slots. The
        // per-view tree pass empties every entry's two lists before the items arrive.
        lists = AllocZeroedData(8 * 64);
        WriteWords(kNodeLists, {lists});
        renderer = AllocData(524);
        touched = AllocData(4 * 64);
        WriteWords(renderer + 516, {0, touched});
        WriteWords(kRendererGlobal, {renderer});
        const uint32_t vtable = AllocData(64 * 4);
        WriteWords(renderer, {vtable});
        WriteGuestU32(vtable + 128, FakeAt(Stdcall(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          slot_calls.push_back({128, c->ecx, ReadGuestU32(c->esp), a});
                          using namespace actor_records_test;
                          SetF(a[2], project[0]);
                          SetF(a[3], project[1]);
                          SetF(a[4], project[2]);
                          return project_result;
                      })));
        WriteGuestU32(vtable + 136, FakeAt(Stdcall(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          slot_calls.push_back({136, c->ecx, ReadGuestU32(c->esp), a});
                          box_seen = ReadWords(a[1], 7);
                          for (int i = 0; i < 4; ++i) actor_records_test::SetF(a[3] + 4 * i, rect[i]);
                          return box_result;
                      })));

        // The world: frame, owner, viewing actor, render interface, level, model.
        frame = AllocData(364);
        owner = AllocData(256);
        viewer = MakeActor(0);
        render = AllocData(256);
        level = AllocData(256);
        model = AllocData(332 + 24 * 64);
        world = MakeActor(0);
        actors = AllocData(4 * 64);
        // A root frame of zone 0 as its creation leaves it: depth 0, no sorted records yet.
        WriteWords(frame, {owner, level});
        WriteWords(frame + 24, {0, 0});
        WriteWords(frame + 164, {0});
        WriteWords(owner + 48, {viewer});
        WriteWords(owner + 92, {render});
        WriteWords(render + 108, {0});
        WriteWords(viewer + 508, {level});
        WriteWords(level + 40, {actors, 1});
        WriteWords(actors, {world});
        actor_records_test::SetB(world + 1800, 0);  // records by corners and rows, not depth-sorted
        WriteWords(level + 140, {model});
        WriteWords(level + 240, {0});
        WriteWords(model + 92, {8});
        // The model's 64 zone records: no zone actor in any of them.
        for (uint32_t z = 0; z < 64; ++z) WriteWords(model + 332 + 24 * z, {0});
        nodes = AllocData(72 * 16);
        WriteWords(model + 88, {nodes});
        Fake(actor_records_test::kWorldCast, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 world_casts.push_back(ReadGuestU32(c->esp));
                 EXPECT_EQ(c->ecx, level);
                 return world;
             }));
        // array_slot_reserve as its description gives it: count x size bytes at the stack's
        // top aligned up, a new chunk of that and the alignment more when they pass the end. A
        // reservation of 0, which the description never gives while the stack has a chunk, is
        // the implementer's case the tests set up with `reserve_fails`.
        Fake(actor_records_test::kSlotReserve, [this](GuestContext* c) {
            const uint32_t size = ReadGuestU32(c->esp + 4), stack = ReadGuestU32(c->esp + 8),
                           count = ReadGuestU32(c->esp + 12), align = ReadGuestU32(c->esp + 16);
            reserves.push_back({size, stack, count, align, ReadGuestU32(c->esp)});
            c->eax = 0;
            if (!reserve_fails) {
                const uint32_t bytes = size * count;
                uint32_t start = (ReadGuestU32(stack) + align - 1) & (0u - align);
                if (start + bytes > ReadGuestU32(stack + 4)) {
                    guest::CallThiscall(c, 0x66ff7, view_render_test::kAllocChunk, stack, bytes + align);
                    start = (ReadGuestU32(stack) + align - 1) & (0u - align);
                }
                WriteGuestU32(stack, start + bytes);
                c->eax = start;
            }
            c->esp += 4;
        });
        // float_max, float_abs, box_diagonal_point and plane_point_distance: their models.
        Fake(actor_records_test::kFloatMax, [](GuestContext* c) {
            const double v = models::ModelFloatMax(std::bit_cast<float>(ReadGuestU32(c->esp + 4)),
                                                   std::bit_cast<float>(ReadGuestU32(c->esp + 8)));
            c->top = (c->top - 1) & 7;
            c->st[c->top] = v;
            c->esp += 4;
        });
        Fake(actor_records_test::kFloatAbs, [](GuestContext* c) {
            const double v = models::ModelFloatAbs(std::bit_cast<float>(ReadGuestU32(c->esp + 4)));
            c->top = (c->top - 1) & 7;
            c->st[c->top] = v;
            c->esp += 4;
        });
        Fake(actor_records_test::kBoxCentre, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 const models::ModelMemory m;
                 const models::Vec3f p = models::ModelBoxDiagonalPoint(models::ReadVec3f(m, c->ecx), models::ReadVec3f(m, c->ecx + 12));
                 actor_records_test::SetF(a[0], p.x);
                 actor_records_test::SetF(a[0] + 4, p.y);
                 actor_records_test::SetF(a[0] + 8, p.z);
                 return a[0];
             }));
        Fake(actor_records_test::kPlaneDot, [](GuestContext* c) {
            const models::ModelMemory m;
            const double v = models::ModelPlanePointDistance(m, c->ecx, models::ReadVec3f(m, ReadGuestU32(c->esp + 4)));
            c->top = (c->top - 1) & 7;
            c->st[c->top] = v;
            c->esp += 8;
        });
        // linked48_member_2524_is_13_to_15 as its description gives it: the owner's viewing
        // actor's view mode is 13, 14 or 15.
        Fake(actor_records_test::kModeTest, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 EXPECT_EQ(c->ecx, owner);
                 const int32_t mode = static_cast<int32_t>(ReadGuestU32(ReadGuestU32(c->ecx + 48) + 2524));
                 return mode >= 13 && mode <= 15 ? 1u : 0u;
             }));
    }

    // An actor record of 2,600 bytes with the given kind: the fields these routines read
    // hold 0, as an actor's properties do whose class defaults leave them 0 (its class, the
    // flag bytes and words, owner, zone, location, the view distance, the style, sprite,
    // models and mesh, the scales, radii and box, the light bytes, the owned object's class
    // and object; for a viewing actor its view flag byte, flags, mode and stand-in).
    uint32_t MakeActor(uint8_t kind) { return ResetActor(AllocData(2600 + 8) + 4, kind); }
    // The same fields of an actor made earlier, for a loop that reuses it.
    uint32_t ResetActor(uint32_t a, uint8_t kind) {
        static constexpr std::pair<uint32_t, uint32_t> kFields[] = {
            {36, 8},    {392, 8},  {448, 1},  {460, 4},   {492, 4},    {540, 4},    {620, 12},
            {748, 4},   {756, 28}, {824, 4},  {856, 8},   {864, 36},   {904, 4},    {916, 4},
            {1000, 13}, {1072, 8}, {1092, 1}, {1920, 28}, {2520, 8},   {2548, 4}};
        for (const auto& [offset, bytes] : kFields) std::memset(GuestPtr(a + offset), 0, bytes);
        actor_records_test::SetB(a + 756, kind);
        return a;
    }
    // A record of `bytes` with sentinel words, room either side.
    uint32_t MakeRecord(uint32_t bytes) {
        const uint32_t r = AllocData(bytes + 20) + 4;
        for (uint32_t o = 0; o < bytes; o += 4) WriteGuestU32(r + o, 0x5E000000 + o);
        return r;
    }
    // The level's actor array (element 0 the world actor).
    void SetActors(const std::vector<uint32_t>& list) {
        WriteGuestU32(actors, world);
        for (size_t i = 0; i < list.size(); ++i) WriteGuestU32(actors + 4 * (1 + static_cast<uint32_t>(i)), list[i]);
        WriteGuestU32(level + 44, static_cast<uint32_t>(list.size() + 1));
    }
    uint32_t Node(uint32_t n) { return nodes + 72 * n; }
    uint32_t Entry(uint32_t n) { return lists + 8 * n; }
    std::vector<uint32_t> Touched() { return ReadWords(touched, ReadGuestU32(renderer + 516)); }
    // A fake at a fresh address recording its calls as a this-call of `words` arguments.
    uint32_t RecordingSlot(uint32_t slot, int words, uint32_t result, std::vector<SlotCall>* calls) {
        return FakeAt(Stdcall(words, [slot, result, calls](GuestContext* c, const std::vector<uint32_t>& a) {
            calls->push_back({slot, c->ecx, ReadGuestU32(c->esp), a});
            return result;
        }));
    }

    // Each memory stack on a chunk of its own (0x8000 bytes of data with the chunk fake's
    // fill), so that the pushes of a modelled call need no new one.
    void PrimeStacks() {
        for (uint32_t stack : {actor_records_test::kGlobalStack, actor_records_test::kSecondStack}) {
            const uint32_t chunk = ArenaData(0x8000 + 16);
            WriteWords(chunk, {ReadGuestU32(stack + 12), 0x8000});
            std::memset(GuestPtr(chunk + 12), 0xCD, 0x8000);
            WriteWords(stack, {chunk + 12, chunk + 12 + 0x8000, 0x4000, chunk});
        }
    }
    // What a modelled call may change, as a snapshot: the view's records, the world, the
    // level's arrays, the node item lists and the touched-entry array, the stacks and their
    // chunks' first bytes, and the image's constants; and `more`.
    GuestSnapshot SnapshotWorld(std::vector<GuestRange> more = {}) {
        using namespace actor_records_test;
        std::vector<GuestRange> r = {{frame, 364},       {owner, 256},          {viewer - 4, 2608},  {render, 256},
                                     {level, 256},       {model, 332 + 24 * 64}, {world - 4, 2608},  {actors, 4 * 64},
                                     {nodes, 72 * 16},   {lists, 8 * 64},       {touched, 4 * 64},   {renderer + 512, 12},
                                     {kGlobalStack, 16}, {kSecondStack, 16},    {kNodeLists, 4},     {kRendererGlobal, 4},
                                     {kEditSwitch, 4},   {kZeroF32At, 4},       {kSpriteFactorAt, 4}, {kNearCutAt, 4},
                                     {kZeroF64At, 16},   {kSplitFrontAt, 8},    {kSplitBackAt, 8},   {kRowBiasAt, 4},
                                     {kCutScaleAt, 4},   {kHalfRowAt, 4},       {kLightStepAt, 4},   {kInsideStepAt, 4}};
        for (uint32_t stack : {kGlobalStack, kSecondStack})
            if (const uint32_t chunk = ReadGuestU32(stack + 12); chunk != 0) r.push_back({chunk, 12 + 0x1000});
        r.insert(r.end(), more.begin(), more.end());
        return SnapshotGuest(r);
    }
    // The renderer's slots as the models' inputs take them: the projection and box test
    // answer what the fakes will.
    models::ActorDrawRecordPrepareInputs PrepareInputs() {
        models::ActorDrawRecordPrepareInputs in;
        in.project_point = [this](uint32_t, uint32_t) {
            return models::ActorDrawRecordPrepareInputs::Projection{project_result, project[0], project[1], project[2]};
        };
        in.box_to_screen = [this](uint32_t, const models::ModelBox&) {
            return models::ActorDrawRecordPrepareInputs::BoxOnScreen{box_result, {rect[0], rect[1], rect[2], rect[3]}};
        };
        in.object_box = object_box;
        return in;
    }
    // The model or mesh slot 100's box for the models (the fake's answer), when a test has one.
    std::function<models::ModelBox(uint32_t, uint32_t)> object_box;

    uint32_t lists = 0, renderer = 0, touched = 0;
    uint32_t frame = 0, owner = 0, viewer = 0, render = 0, level = 0, model = 0, world = 0, actors = 0, nodes = 0;
    float project[3] = {0, 0, 0};
    uint32_t project_result = 1;
    float rect[4] = {0, 0, 0, 0};
    uint32_t box_result = 1;
    bool reserve_fails = false;
    std::vector<uint32_t> box_seen;
    std::vector<SlotCall> slot_calls;
    std::vector<ReserveCall> reserves;
    std::vector<uint32_t> world_casts;
};
