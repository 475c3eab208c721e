// The property classes' destructor pairs over fakes of the conditional destroy step, the
// base class's destructor and the guarded free.
#include <gtest/gtest.h>

#include "support/engine_fakes.h"

namespace {

// Runs the property destructors on bare guest objects and checks which routines they reach, in
// what order and with which vtable in place. The fakes installed in SetUp append to steps,
// handlers and frees, and the tests compare those logs with the expected chain. A log carries over
// between calls within a test, so the tests clear it before reusing it. The free fake also looks
// at the last entry of steps, so that log must not be empty when a free happens.
constexpr uint32_t kConditionalDestroy = 0x36cb0, kLevel2 = 0x11af0, kFree = 0x11a40;

// One class per row: deleting is called with a flags argument, destruct is the destructor behind
// it, vtable is what the object must hold at the first destroy step, and size is what the free
// must be given.
struct Pair {
    uint32_t deleting, destruct, vtable, size;
};
constexpr Pair kPairs[] = {
    {0x46be0, 0x46c00, 0x236b90, 96},  {0x46c70, 0x46c90, 0x236c38, 92},  {0x46d00, 0x46d20, 0x236ce0, 96},
    {0x46d90, 0x46db0, 0x236d88, 92},  {0x44330, 0x442e0, 0x236198, 100}, {0x46e50, 0x46e70, 0x236e30, 104},
    {0x46ee0, 0x46f00, 0x236ed8, 92},  {0x46f70, 0x46f90, 0x236f80, 100}, {0x47020, 0x47040, 0x237028, 100},
    {0x470b0, 0x470d0, 0x2370d0, 100}, {0x4c1d0, 0x4c1f0, 0x238500, 96},
};

struct PropertyDestructorTest : EngineFixture {
    std::vector<std::pair<uint32_t, uint32_t>> steps;  // (routine, vtable the object held)
    std::vector<RecordedCall> frees;
    // Pairs of (frame handler, state), read from the guard at the head of the exception chain at
    // each conditional destroy step.
    std::vector<std::pair<uint32_t, uint32_t>> handlers;

    void SetUp() override {
        EngineFixture::SetUp();
        Fake(kConditionalDestroy, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
            const uint32_t head = ReadGuestU32(kpcr);  // the destructor's guard, state 0
            handlers.push_back({ReadGuestU32(head + 4), ReadGuestU32(head + 8)});
            steps.push_back({kConditionalDestroy, ReadGuestU32(c->ecx)});
            // A junk result: the deleting destructor must return the object, so a value left over
            // from this call would fail the test.
            return 0x7777u;
        }));
        Fake(kLevel2, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
            steps.push_back({kLevel2, ReadGuestU32(c->ecx)});
            // Replaces the vtable as a base destructor would, so an object that is used again
            // starts with a value that belongs to no row.
            WriteGuestU32(c->ecx, 0x2299d0);
            return 0u;
        }));
        // Written without Stdcall because the caller removes the two arguments: the fake pops only
        // the return address. It records that address and then (object, size).
        Fake(kFree, [this](GuestContext* c) {
            frees.push_back({ReadGuestU32(c->esp), {ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8)}});
            EXPECT_EQ(steps.back().first, kLevel2);  // freed after the destructor ran
            c->esp += 4;
        });
    }
};

TEST_F(PropertyDestructorTest, DeletingDestructorsFreeOnlyWithBitZero) {
    for (const Pair& p : kPairs) {
        // 0xFFFFFFFE sets every bit except bit 0 and must not free; 3 sets bit 0 along with
        // another bit and must free. Testing the whole word against zero or one would fail here.
        for (uint32_t flags : {0u, 1u, 0xFFFFFFFEu, 3u}) {
            SCOPED_TRACE(testing::Message() << std::hex << p.deleting << " " << flags);
            steps.clear();
            frees.clear();
            handlers.clear();
            uint32_t object = AllocData(p.size);
            // Matches no vtable in the table, so the first recorded step proves that the
            // destructor stored its own.
            WriteGuestU32(object, 0x1111);
            EXPECT_EQ(CallThiscall(p.deleting, object, {flags}), object);
            // Each row's own frame handler and parent: the class reference property goes
            // through the object reference property's destructor, the flags property
            // through the integer property's; every other straight to the base's.
            const uint32_t handler = p.destruct == 0x46e70 ? 0x19b798 : p.destruct == 0x4c1f0 ? 0x19bb38 : 0x19b7b8;
            // The vtable of the class in between, itself a row of kPairs, or 0 where there is
            // none.
            const uint32_t parent = p.destruct == 0x46e70 ? 0x236198 : p.destruct == 0x4c1f0 ? 0x236c38 : 0;
            ASSERT_FALSE(handlers.empty());
            EXPECT_EQ(handlers[0].first, handler);
            std::vector<std::pair<uint32_t, uint32_t>> expected{{kConditionalDestroy, p.vtable}};
            if (parent != 0) expected.push_back({kConditionalDestroy, parent});
            // The destroy fake leaves the vtable alone, so the base's destructor sees the last one
            // stored. For 0x46e70 the steps are 0x236e30, then 0x236198 at the second destroy and
            // again at the base.
            expected.push_back({kLevel2, parent != 0 ? parent : p.vtable});
            EXPECT_EQ(steps, expected);
            if (flags & 1) {
                ASSERT_EQ(frees.size(), 1u);
                EXPECT_EQ(frees[0].args, (std::vector<uint32_t>{object, p.size}));
            } else {
                EXPECT_TRUE(frees.empty());
            }
        }
    }
}

TEST_F(PropertyDestructorTest, SubclassDestructorsRunEveryLevelInOrder) {
    uint32_t object = AllocData(104);
    CallThiscall(0x46e70, object);  // the class reference property
    EXPECT_EQ(handlers, (std::vector<std::pair<uint32_t, uint32_t>>{{0x19b798, 0}, {0x19b7b8, 0}}));
    EXPECT_EQ(steps, (std::vector<std::pair<uint32_t, uint32_t>>{
                         {kConditionalDestroy, 0x236e30}, {kConditionalDestroy, 0x236198}, {kLevel2, 0x236198}}));
    steps.clear();
    handlers.clear();
    // The same object serves again; its first word is now 0x2299d0 from the base fake, yet the
    // first step must show 0x238500.
    CallThiscall(0x4c1f0, object);  // the flags property, through the integer property's
    EXPECT_EQ(steps, (std::vector<std::pair<uint32_t, uint32_t>>{
                         {kConditionalDestroy, 0x238500}, {kConditionalDestroy, 0x236c38}, {kLevel2, 0x236c38}}));
    EXPECT_EQ(handlers, (std::vector<std::pair<uint32_t, uint32_t>>{{0x19bb38, 0}, {0x19b7b8, 0}}));
}

// Enters the deleting destructor at 0x4c1d0 six bytes in, past the destructor call, so the test
// must build the stack and registers that the skipped part would have left.
TEST_F(PropertyDestructorTest, TheFlagsTestEntryFreesWhatEsiHolds) {
    uint32_t object = AllocData(96);
    for (uint32_t flags : {0u, 1u}) {
        frees.clear();
        steps.clear();
        // The free fake reads steps.back(), so an entry for the base's destructor is planted to
        // stand for the skipped call.
        steps.push_back({kLevel2, 0});
        PrepareCall({flags});
        ctx.esp -= 4;
        // The slot where the skipped part would have saved esi; the routine restores esi from here
        // on its way out.
        WriteGuestU32(ctx.esp, kSentinelEsi);
        ctx.esi = object;
        // A junk ecx shows that the object is taken from esi.
        ctx.ecx = 0x0BAD0BAD;
        // Three words are gone on return: the saved esi, the return address and the flags
        // argument, which the routine itself removes.
        const uint32_t top = ctx.esp + 4 + 4 + 4;
        LookupGuestFunction(0x4c1d6)(&ctx);
        EXPECT_EQ(ctx.eax, object);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.esp, top);
        // The flags value, 0 or 1, doubles as the expected number of frees.
        ASSERT_EQ(frees.size(), flags);
        if (flags) EXPECT_EQ(frees[0].args, (std::vector<uint32_t>{object, 96}));   // the flags property's size
        EXPECT_EQ(steps.size(), 1u);  // no destructor from there
    }
}

// Only the low byte of eax is written, here 0x78 becoming 0x05, so a caller may rely on that byte
// alone.
TEST_F(PropertyDestructorTest, ConstantTypeIdKeepsTheUpperBytes) {
    PrepareCall({});
    ctx.eax = 0x12345678;
    LookupGuestFunction(0x46e40)(&ctx);
    EXPECT_EQ(ctx.eax, 0x12345605u);
}

}  // namespace
