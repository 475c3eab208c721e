// The mesh frames update: the object3224 check, the pair's cache block over the real
// memory-cache lookup, the decision to work the frames out again, the owner's offset copy,
// the frame store and the triangle frame.
#include <bit>
#include <cmath>
#include <cstring>

#include "engine/engine_object/class_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kUpdate = 0x62eb0;
constexpr uint32_t kCreateItem = 0x14680, kFlush = 0x14080, kLookup = 0x536b0, kWorker = 0x55e80,
                   kFrameStore = 0x60d30, kTriangleFrame = 0x62640, kCreate3224 = 0x623e0, kVectorCtor = 0x11120;
constexpr uint32_t kCache = 0x3855d0, kClass72Global = 0x417f0c, kK0 = 0x22a038, kT0 = 0x22f760,
                   kIdentityFrame = 0x2c51a8;
constexpr uint32_t kFrames = 3, kBlockSize = 28 * kFrames + 141;

uint32_t U(float f) { return std::bit_cast<uint32_t>(f); }
void PutFloat(uint32_t address, float f) { WriteGuestU32(address, U(f)); }

struct UpdateTest : ClassFixture {
    void SetUp() override {
        ClassFixture::SetUp();
        std::memset(GuestPtr(kCache), 0, 36 + 4 * 0x4000);
        WriteFloat(kK0, 123.5f);
        WriteDouble(kT0, 0.046875);
        for (uint32_t i = 0; i < 12; ++i) WriteWords(kIdentityFrame + 4 * i, {0x1D000000 + i});
        class72 = Record(0x72, 0);
        WriteWords(kClass72Global, {class72});
        auto state = [this] { return ReadGuestU32(ReadGuestU32(kpcr) + 8); };
        Fake(kCreateItem, Stdcall(6, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 creates.push_back(a);
                 const uint32_t item = AllocData(32), data = AllocData(a[3] + 8);
                 std::memset(GuestPtr(data), 0xA5, a[3] + 8);
                 const uint32_t bucket = kCache + 36 + 4 * (((a[0] >> 12) ^ (a[0] >> 24) ^ a[0]) & 0x3fff);
                 WriteWords(item, {a[0], a[1], data, 0, a[3] + 0x1000000});
                 WriteWords(item + 28, {ReadGuestU32(bucket)});
                 WriteWords(bucket, {item});
                 WriteWords(kCache + 8, {a[0], a[1], item});
                 WriteWords(a[2], {item});
                 return (data + 7) & ~7u;
             }));
        Fake(kFlush, Stdcall(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 flushes.push_back({c->ecx, a[0], a[1], a[2], a[3]});
                 const uint32_t bucket = kCache + 36 + 4 * (((a[0] >> 12) ^ (a[0] >> 24) ^ a[0]) & 0x3fff);
                 WriteWords(bucket, {ReadGuestU32(ReadGuestU32(bucket) + 28)});
                 WriteWords(kCache + 8, {0, 0, 0});
                 return 0u;
             }));
        Fake(kLookup, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 lookups.push_back(a[0]);
                 WriteWords(a[1], {fallback});
                 return entry;
             }));
        Fake(kWorker, Cdecl(9, [this, state](GuestContext* c, const std::vector<uint32_t>& a) {
                 worker_returns.push_back(ReadGuestU32(c->esp));
                 std::vector<uint32_t> call = a;
                 for (uint32_t w : ReadWords(a[7], 6)) call.push_back(w);
                 call.push_back(state());
                 workers.push_back(call);
                 return 0u;
             }));
        Fake(kFrameStore, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 stores.push_back({c->ecx, a[0], a[1]});
                 return 0u;
             }));
        Fake(kTriangleFrame, Stdcall(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 triangles.push_back({c->ecx, a[0], a[1], a[2], ReadGuestU32(a[3]), ReadGuestU32(a[3] + 20)});
                 return 0u;
             }));
        Fake(kCreate3224, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 creations.push_back({c->ecx, a[0], a[1]});
                 const uint32_t h = Holder(c->ecx);
                 WriteWords(a[0], {h});
                 return h;
             }));
        Fake(kVectorCtor, Stdcall(4, [this, state](GuestContext*, const std::vector<uint32_t>& a) {
                 constructs.push_back({a[0], a[1], a[2], a[3], state()});
                 return a[0];
             }));
        loader_vtable = AllocData(4);
        WriteWords(loader_vtable, {FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                       loads.push_back(c->ecx);
                       return 0u;
                   }))});
        holder_vtable = AllocData(16);
        WriteWords(holder_vtable + 12, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       releases.push_back({c->ecx, a[0]});
                       return 0u;
                   }))});
        Build(2);
    }
    uint32_t Holder(uint32_t owner) {
        uint32_t h = Made(3224);
        WriteWords(h, {holder_vtable});
        WriteWords(h + 40, {owner, frames});
        return h;
    }
    // An actor with a frame set of three frames and an object3224 of this instance.
    void Build(uint32_t kind) {
        uint32_t block = AllocData(256);
        instance = block;
        other_instance = block + 0x10;  // the same cache id with the actor
        object = Made(72);
        data = Made(64);
        WriteWords(object + 36, {class72, data});
        WriteWords(object + 52, {loader_vtable});
        WriteWords(data, {kind});
        WriteWords(instance + 88, {object});
        WriteWords(other_instance + 88, {object});
        frames = Made(48);
        actor = Made(1300);
        owner = Made(1300);
        frame_set = Made(48);
        WriteWords(frame_set + 44, {kFrames});
        WriteWords(actor + 132, {0x0132AAAA});
        WriteWords(owner + 132, {0x0132BBBB});
        WriteWords(actor + 784, {frame_set, Holder(instance)});
        WriteFloat(actor + 500, 123.5f);  // K0: the wait limit unset
        entry = Made(208);
    }
    // A record as its construction leaves it (an actor from its class's defaults): the
    // fields a test does not give are 0.
    uint32_t Made(uint32_t size) {
        const uint32_t r = AllocData(size);
        for (uint32_t k = 0; k < size; k += 4) WriteGuestU32(r + k, 0);
        return r;
    }
    uint32_t Id() const { return ((instance ^ actor) & 0xFFFFFF00u) + 29; }
    uint32_t Block() { return (ReadGuestU32(ReadGuestU32(kCache + 36 + 4 * (((Id() >> 12) ^ (Id() >> 24) ^ Id()) & 0x3fff)) + 8) + 7) & ~7u; }
    uint32_t KindByte() { return ReadGuestU8(Block() + 136 + 28 * kFrames); }
    void Update(uint32_t request, uint32_t triangle = 0, uint32_t self = 0) {
        CallThiscall(kUpdate, self ? self : instance, {actor, triangle, request});
    }
    void Clear() {
        workers.clear();
        stores.clear();
        creates.clear();
        flushes.clear();
        triangles.clear();
    }

    uint32_t class72 = 0, loader_vtable = 0, holder_vtable = 0;
    uint32_t instance = 0, other_instance = 0, object = 0, data = 0, frames = 0, actor = 0, owner = 0, frame_set = 0;
    uint32_t entry = 0, fallback = 0;
    std::vector<std::vector<uint32_t>> creates, flushes, workers, stores, triangles, creations, constructs, releases;
    std::vector<uint32_t> lookups, loads, worker_returns;
};

TEST_F(UpdateTest, ANewBlockIsInitialisedAndWorkedOut) {
    fallback = 1;
    Update(0xFFFFFFFF);
    ASSERT_EQ(creates.size(), 1u);
    const uint32_t item = ReadGuestU32(kCache + 16);
    EXPECT_EQ(creates[0], (std::vector<uint32_t>{Id(), 0, kStackTop - 0x14 - 0x20, kBlockSize, 8, 0}));
    EXPECT_EQ(loads, (std::vector<uint32_t>{object + 52}));
    const uint32_t d = Block();
    EXPECT_EQ(ReadGuestU32(d), instance);
    EXPECT_EQ(ReadGuestU32(d + 4), 0u);
    EXPECT_EQ(ReadGuestU32(d + 8), 0x0132AAAAu);  // the timing actor's +132 at the end
    EXPECT_EQ(ReadWords(d + 12, 21), std::vector<uint32_t>(21, 0));  // the slot arrays and the first kept translation
    EXPECT_EQ(ReadGuestU32(d + 96), 0xA5A5A5A5u);                      // the other kept translations untouched
    EXPECT_EQ(ReadGuestU32(d + 84 + 28 * kFrames), 0xFFFFFFFFu);
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(ReadGuestU32(d + 88 + 28 * kFrames + 4 * i), 0x1D000000 + i);
    EXPECT_EQ(KindByte(), 0u);
    uint32_t valid;
    std::memcpy(&valid, GuestPtr(d + 137 + 28 * kFrames), 4);
    EXPECT_EQ(valid, 1u);
    const uint32_t list = kStackTop - 0x14 - 0x3c;
    EXPECT_EQ(workers, (std::vector<std::vector<uint32_t>>{
                           {actor, entry, actor, d, 4, 0, 1, list, 0xFFFFFFFF, entry, entry, entry, entry, entry, entry, 0}}));
    EXPECT_EQ(worker_returns, (std::vector<uint32_t>{0x63332}));  // the frames worker's own record of its caller
    EXPECT_EQ(stores, (std::vector<std::vector<uint32_t>>{{instance, 1, actor}}));
    EXPECT_EQ(ReadGuestU32(item + 16), kBlockSize);  // the lock given back
    EXPECT_TRUE(triangles.empty());
}

// The second call finds the block; the kind changes from 0 to 2 and forces the work.
// After that the kind-2 decision alone counts.
TEST_F(UpdateTest, KindTwoDecision) {
    Update(0xFFFFFFFF);
    Clear();
    Update(0xFFFFFFFF);
    EXPECT_TRUE(creates.empty());
    ASSERT_EQ(workers.size(), 1u);
    EXPECT_EQ(workers[0][5], 1u);  // found
    EXPECT_EQ(KindByte(), 2u);
    struct Row {
        const char* name;
        void (*set)(UpdateTest*);
        bool recompute;
    };
    const Row rows[] = {
        {"nothing changed", [](UpdateTest*) {}, false},
        {"timing flag bit 4", [](UpdateTest* t) { WriteGuestU32(t->actor + 448, 0x10); }, true},
        {"a new stamp", [](UpdateTest* t) { WriteGuestU32(t->actor + 132, 0x0132CCCC); }, true},
        {"time moved by T0", [](UpdateTest* t) { PutFloat(t->actor + 72, 0.046875f); }, false},
        {"time moved past T0", [](UpdateTest* t) { PutFloat(t->actor + 72, 0.046876f); }, true},
        // An unordered difference is not greater than T0.
        {"a NaN time", [](UpdateTest* t) { PutFloat(t->actor + 72, std::nanf("")); }, false},
        {"waiting, bit 4 set", [](UpdateTest* t) {
             PutFloat(t->actor + 500, 2.0f);
             PutFloat(t->actor + 492, 2.0f);
             WriteGuestU32(t->actor + 448, 0x10);
         }, false},
        {"waiting but the entry asks", [](UpdateTest* t) {
             PutFloat(t->actor + 500, 2.0f);
             PutFloat(t->actor + 492, 2.0f);
             WriteGuestU32(t->entry + 80, 0x100);
             WriteGuestU32(t->actor + 448, 0x10);
         }, true},
        {"not waited long enough", [](UpdateTest* t) {
             PutFloat(t->actor + 500, 2.0f);
             PutFloat(t->actor + 492, 1.9999f);
             WriteGuestU32(t->actor + 448, 0x10);
         }, true},
        // An unordered wait is not less than its limit: waited.
        {"a NaN wait", [](UpdateTest* t) {
             PutFloat(t->actor + 500, 2.0f);
             PutFloat(t->actor + 492, std::nanf(""));
             WriteGuestU32(t->actor + 448, 0x10);
         }, false},
        {"a NaN limit", [](UpdateTest* t) {
             PutFloat(t->actor + 500, std::nanf(""));
             PutFloat(t->actor + 492, 1.0f);
             WriteGuestU32(t->actor + 448, 0x10);
         }, false},
        {"a NaN limit but the entry asks", [](UpdateTest* t) {
             PutFloat(t->actor + 500, std::nanf(""));
             PutFloat(t->actor + 492, 1.0f);
             WriteGuestU32(t->entry + 80, 0x100);
             WriteGuestU32(t->actor + 448, 0x10);
         }, true},
    };
    for (const Row& r : rows) {
        WriteGuestU32(actor + 448, 0);
        WriteFloat(actor + 72, 0.0f);
        WriteFloat(actor + 500, 123.5f);
        WriteGuestU32(entry + 80, 0);
        r.set(this);
        Clear();
        Update(0xFFFFFFFF);
        EXPECT_EQ(workers.size(), r.recompute ? 1u : 0u) << r.name;
        EXPECT_EQ(stores.size(), 1u) << r.name;
        EXPECT_EQ(ReadGuestU32(Block() + 8), ReadGuestU32(actor + 132)) << r.name;
    }
    // A found block whose valid word was cleared is worked out again, its kind 0.
    const uint32_t valid_word = Block() + 137 + 28 * kFrames;
    std::memset(GuestPtr(valid_word), 0, 4);
    WriteGuestU32(actor + 448, 0);
    WriteFloat(actor + 72, 0.0f);
    WriteFloat(actor + 500, 123.5f);
    WriteGuestU32(entry + 80, 0);
    Clear();
    Update(0xFFFFFFFF);
    ASSERT_EQ(workers.size(), 1u);
    EXPECT_EQ(workers[0][5], 1u);  // found
    EXPECT_EQ(KindByte(), 0u);
    uint32_t valid;
    std::memcpy(&valid, GuestPtr(valid_word), 4);
    EXPECT_EQ(valid, 1u);
}

TEST_F(UpdateTest, OwnerBranchAndTheOffsetCopy) {
    WriteGuestU32(actor + 460, owner);
    WriteGuestU32(owner + 784 + 4, Holder(instance));
    WriteGuestU32(actor + 448, 1);
    WriteGuestU32(actor + 1288, 1);
    WriteWords(owner + 840, {0x08400001, 0x08440002, 0x08480003});
    const std::vector<uint32_t> own_offset{0x08400A, 0x08440A, 0x08480A};
    Update(0xFFFFFFFF);
    Clear();
    Update(0);  // kind 0 -> 1: worked out
    EXPECT_EQ(workers.size(), 1u);
    EXPECT_EQ(KindByte(), 1u);
    struct Row {
        uint32_t request;
        float owner_time;
        bool recompute, copy;
    };
    const Row rows[] = {{0xFFFFFFFF, 0.0f, true, false}, {0xFFFFFFFE, 0.0f, true, false}, {0, 0.0f, false, true},
                        {0, 0.046875f, false, true},      {0, 0.05f, true, false},       {0xFFFFFFFF, 0.05f, true, false}};
    for (const Row& r : rows) {
        WriteWords(actor + 840, {own_offset[0], own_offset[1], own_offset[2]});
        WriteFloat(owner + 72, r.owner_time);
        Clear();
        Update(r.request);
        EXPECT_EQ(workers.size(), r.recompute ? 1u : 0u) << r.request << " " << r.owner_time;
        EXPECT_EQ(ReadWords(actor + 840, 3), r.copy ? ReadWords(owner + 840, 3) : own_offset) << r.request;
    }
    // No copy without bit 0 of +1288.
    WriteGuestU32(actor + 1288, 0);
    WriteWords(actor + 840, {own_offset[0], own_offset[1], own_offset[2]});
    WriteFloat(owner + 72, 0.0f);
    Update(0);
    EXPECT_EQ(ReadWords(actor + 840, 3), own_offset);
    // The owner's wait: the decision ends without work, also when the wait is unordered.
    WriteFloat(actor + 500, 2.0f);
    for (float wait : {3.0f, std::nanf("")}) {
        WriteFloat(owner + 492, wait);
        Clear();
        Update(0xFFFFFFFF);
        EXPECT_TRUE(workers.empty()) << wait;
    }
    WriteFloat(owner + 492, 3.0f);
    WriteGuestU32(entry + 80, 0x100);  // waited, but the entry asks: the time decides, request -1
    Clear();
    Update(0xFFFFFFFF);
    EXPECT_EQ(workers.size(), 1u);
    WriteGuestU32(entry + 80, 0);
    WriteFloat(owner + 492, 1.0f);  // not waited long enough
    Clear();
    Update(0xFFFFFFFF);
    EXPECT_EQ(workers.size(), 1u);
    WriteFloat(owner + 492, 3.0f);
    // The entry's +204 set and no fallback: kind 2, a change that forces the work.
    WriteGuestU32(entry + 204, 1);
    Clear();
    Update(0xFFFFFFFF);
    EXPECT_EQ(workers.size(), 1u);
    EXPECT_EQ(KindByte(), 2u);
    // Kind 2 with the owner set and nothing to work out: request -1 never copies, -2 does.
    WriteGuestU32(actor + 1288, 1);
    WriteFloat(actor + 492, 5.0f);  // waited long enough
    for (uint32_t request : {0xFFFFFFFFu, 0xFFFFFFFEu}) {
        WriteWords(actor + 840, {own_offset[0], own_offset[1], own_offset[2]});
        Clear();
        Update(request);
        EXPECT_TRUE(workers.empty());
        EXPECT_EQ(ReadWords(actor + 840, 3), request == 0xFFFFFFFF ? own_offset : ReadWords(owner + 840, 3));
    }
    WriteFloat(actor + 492, 0.0f);
    // The owner followed for the timing: its stamp, its time; the reference too.
    WriteGuestU32(actor + 40, 0x40);
    Clear();
    Update(0xFFFFFFFF);
    ASSERT_EQ(workers.size(), 1u);  // D+8 held the actor's stamp
    EXPECT_EQ(workers[0][2], owner);
    EXPECT_EQ(ReadGuestU32(Block() + 8), 0x0132BBBBu);
}

TEST_F(UpdateTest, AForeignBlockIsFlushedAndMadeAgain) {
    Update(0xFFFFFFFF);
    const uint32_t first_item = ReadGuestU32(kCache + 16);
    Clear();
    // Another instance with the same id: the actor's object3224 is replaced first.
    const uint32_t old_holder = ReadGuestU32(actor + 788);
    Update(0xFFFFFFFF, 0, other_instance);
    EXPECT_EQ(releases, (std::vector<std::vector<uint32_t>>{{old_holder, 1}}));
    ASSERT_EQ(creations.size(), 1u);
    EXPECT_EQ(creations[0], (std::vector<uint32_t>{other_instance, actor + 788, frame_set}));
    EXPECT_EQ(flushes, (std::vector<std::vector<uint32_t>>{{kCache, Id(), 0, 0xFFFFFFFF, 0}}));
    EXPECT_EQ(ReadGuestU32(first_item + 16), kBlockSize);  // its lock given back before the flush
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(ReadGuestU32(Block()), other_instance);
    EXPECT_EQ(workers.size(), 1u);
    // A kept object3224 (+3220 set) stays.
    WriteGuestU32(ReadGuestU32(actor + 788) + 3220, 1);
    releases.clear();
    Update(0xFFFFFFFF);
    EXPECT_TRUE(releases.empty());
}

TEST_F(UpdateTest, NoEntryNoFrameSetAndTheTriangleFrame) {
    // No frame-set entry: the kind byte 0, the frame stored, nothing worked out.
    entry = 0;
    fallback = 0x0F;
    Update(0, 0x0FF0);
    EXPECT_TRUE(workers.empty());
    EXPECT_EQ(KindByte(), 0u);
    EXPECT_EQ(stores, (std::vector<std::vector<uint32_t>>{{instance, 0x0F, actor}}));
    EXPECT_TRUE(triangles.empty());  // kind 2
    // Kind 3 with a buffer and request 0: the triangle frame, with the entry list.
    WriteGuestU32(data, 3);
    entry = AllocData(208);
    Clear();
    Update(0, 0x0FF0);
    EXPECT_EQ(triangles, (std::vector<std::vector<uint32_t>>{{instance, 0x0FF0, actor, entry, entry, entry}}));
    Clear();
    Update(0xFFFFFFFE, 0x0FF0);
    EXPECT_TRUE(triangles.empty());
    Update(0, 0);
    EXPECT_TRUE(triangles.empty());
    // Mesh data of another kind, or no frame set: only the frame, with the word 1.
    for (uint32_t kind : {1u, 4u}) {
        WriteGuestU32(data, kind);
        Clear();
        Update(0);
        EXPECT_TRUE(creates.empty() && workers.empty());
        EXPECT_EQ(stores, (std::vector<std::vector<uint32_t>>{{instance, 1, actor}}));
    }
    WriteGuestU32(data, 2);
    WriteGuestU32(actor + 784, 0);
    Clear();
    Update(0);
    EXPECT_EQ(stores, (std::vector<std::vector<uint32_t>>{{instance, 1, actor}}));
}

TEST_F(UpdateTest, TheFrameArrayIsCreatedWhenMissing) {
    const uint32_t holder = ReadGuestU32(actor + 788);
    // Worked out with the array present: nothing is allocated or constructed.
    const size_t allocations = allocator_calls.size();
    Update(0xFFFFFFFF);
    ASSERT_EQ(workers.size(), 1u);
    EXPECT_TRUE(constructs.empty());
    EXPECT_EQ(allocator_calls.size(), allocations);
    EXPECT_EQ(ReadGuestU32(holder + 44), frames);
    WriteGuestU32(holder + 44, 0);
    WriteGuestU32(actor + 132, 0x0132EEEE);  // a new stamp: worked out again
    Update(0xFFFFFFFF);
    ASSERT_EQ(constructs.size(), 1u);
    const uint32_t block = ReadGuestU32(holder + 44);
    EXPECT_NE(block, 0u);
    EXPECT_EQ(constructs[0], (std::vector<uint32_t>{block, 48, kFrames, 0x13b430, 1}));
    EXPECT_EQ(allocator_calls.back().size, 48 * kFrames);
    EXPECT_EQ(allocator_calls.back().tag, 0x2295b8u);
    EXPECT_EQ(workers.back().back(), 0u);  // state 0 again
    // A missing object3224 is created with the frame set.
    WriteGuestU32(actor + 788, 0);
    Update(0xFFFFFFFF);
    EXPECT_EQ(creations.back(), (std::vector<uint32_t>{instance, actor + 788, frame_set}));
}

// A failed allocation of the frame array constructs nothing and leaves +44 at 0; the next
// update that works the frames out tries again.
TEST_F(UpdateTest, AFailedFrameArrayAllocationIsTriedAgain) {
    const uint32_t holder = ReadGuestU32(actor + 788);
    WriteGuestU32(holder + 44, 0);
    const uint32_t allocator_vtable = ReadGuestU32(ReadGuestU32(0x2961a0));
    const uint32_t real_allocate = ReadGuestU32(allocator_vtable);
    uint32_t failed = 0;
    WriteWords(allocator_vtable, {FakeAt(Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
                   EXPECT_EQ(a[0], 48 * kFrames);
                   ++failed;
                   return 0u;
               }))});
    Update(0xFFFFFFFF);
    EXPECT_EQ(failed, 1u);
    EXPECT_TRUE(constructs.empty());
    EXPECT_EQ(ReadGuestU32(holder + 44), 0u);
    ASSERT_EQ(workers.size(), 1u);
    EXPECT_EQ(workers[0].back(), 0u);  // state 0 again
    WriteWords(allocator_vtable, {real_allocate});
    Update(0xFFFFFFFF);  // kind 0 -> 2: worked out again
    ASSERT_EQ(constructs.size(), 1u);
    EXPECT_EQ(ReadGuestU32(holder + 44), constructs[0][0]);
}

// The entries inside the kind-2 decision, with the frame as the body leaves it there.
TEST_F(UpdateTest, DecisionEntries) {
    Update(0xFFFFFFFF);
    Update(0xFFFFFFFF);  // kind 2 stored
    // Waiting (actor+492 >= +500) ends the decision without work, the wait short works;
    // the limit equal to K0 skips the wait test from the first entry only.
    struct Row {
        uint32_t at;
        float limit, wait;
        size_t workers;
    };
    const Row rows[] = {{0x63165, 2.0f, 2.0f, 0}, {0x63165, 123.5f, 200.0f, 1}, {0x631af, 2.0f, 1.0f, 1},
                        {0x631af, 123.5f, 200.0f, 0}};
    for (const Row& r : rows) {
        const uint32_t at = r.at;
        PrepareCall({actor, 0, 0xFFFFFFFF});
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, ctx.ebp);
        ctx.ebp = ctx.esp;
        const uint32_t fp = ctx.ebp;
        ctx.esp -= 0xC + 0x58 + 12;
        WriteGuestU32(fp - 4, 0);
        WriteGuestU32(fp - 8, 0x19c9bb);
        WriteGuestU32(fp - 12, ReadGuestU32(kpcr));
        WriteGuestU32(kpcr, fp - 12);
        WriteGuestU32(fp - 0x10, ctx.esp);
        for (uint32_t i = 0; i < 3; ++i) WriteGuestU32(ctx.esp + 4 * i, 0x5A5A0000 + i);
        // The item locked again, as the lookup left it.
        const uint32_t item = ReadGuestU32(kCache + 16);
        WriteGuestU32(item + 16, ReadGuestU32(item + 16) + 0x1000000);
        // id high and low, N, timing, reference, frame set, entry, recompute, m, found, the
        // six-entry list, the fallback flag, the item.
        WriteWords(fp - 0x64, {0, 0, kFrames, actor, actor, frame_set, entry, 0, 2, 1, entry, entry, entry, entry,
                               entry, entry, 0, item});
        WriteFloat(actor + 500, r.limit);
        WriteFloat(actor + 492, r.wait);
        WriteGuestU32(actor + 132, 0x0132DDDD + at + static_cast<uint32_t>(r.wait));  // a new stamp each row
        ctx.esi = instance;
        ctx.edi = actor;
        ctx.ebx = Block();
        ctx.eax = ctx.ecx = ctx.edx = 0x0BADBAD0;
        Clear();
        LookupGuestFunction(at)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.esi, 0x5A5A0001u);
        EXPECT_EQ(workers.size(), r.workers) << std::hex << at << " " << r.limit;
        EXPECT_EQ(stores.size(), 1u);
        EXPECT_EQ(ReadGuestU32(item + 16), kBlockSize);
    }
}

}  // namespace TW_TEST_FILE_ID

namespace TW_TEST_FILE_ID {
TEST_F(UpdateTest, NameFuncletReportsTheInstance) {
    Fake(0x36be0, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return 0x0E000000u | (c->ecx & 0xFFFFFF); }));
    const uint32_t frame = kStackTop - 0x400;
    WriteGuestU32(frame - 0x14, instance);
    EnterUntilThrow(0x63412, frame, frame - 0x100);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].args[0], 0x229994u);
    EXPECT_EQ(history[0].args[1], 0x23efacu);
    EXPECT_EQ(history[1].args[0], 0x22a69cu);
    EXPECT_EQ(history[1].args[1], 0x0E000000u | (instance & 0xFFFFFF));
}

}  // namespace TW_TEST_FILE_ID

namespace TW_TEST_FILE_ID {
// An instance and actor whose XOR has bit 31 set (an instance in the physical view above
// 0x80000000): the id's high word is the sign, and the second call finds the block under it.
TEST_F(UpdateTest, AnIdWithBit31SetIsSignExtended) {
    const uint32_t high = 0x80F00000u;
    std::memset(GuestPtr(high), 0, 256);
    WriteWords(high + 88, {object});
    Update(0xFFFFFFFF, 0, high);
    const uint32_t id = ((high ^ actor) & 0xFFFFFF00u) + 29;
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0][0], id);
    EXPECT_EQ(creates[0][1], 0xFFFFFFFFu);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(kCache + 16)), id);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(kCache + 16) + 4), 0xFFFFFFFFu);
    Clear();
    Update(0xFFFFFFFF, 0, high);
    EXPECT_TRUE(creates.empty());
    ASSERT_EQ(workers.size(), 1u);  // kind 0 -> 2
    EXPECT_EQ(workers[0][5], 1u);   // found
}
}  // namespace TW_TEST_FILE_ID
