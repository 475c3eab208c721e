// The renderer's class object524: its registration, the internal constructor with the
// constructor (base, vtables, the four records, the size check, the clears), the destructor
// and the deleting destructor, over recording fakes of the routines they call.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kDelete = 0x161730, kDestroy = 0x161760, kInternalConstruct = 0x161800, kRegister = 0x161810;
constexpr uint32_t kRecordConstruct = 0x18980, kBaseConstruct = 0x36b00, kRecord44Construct = 0x11830,
                   kLogf = 0x2f910, kConditionalDestroy = 0x36cb0, kArrayDestroy = 0x11780,
                   kParentDestruct = 0x158a80, kFreeGuarded = 0x11a40;
constexpr uint32_t kErrorDeviceGlobal = 0x296194, kErrorDevice = 0x0E7707E4;
constexpr uint32_t kStatics[4] = {0x4753cc, 0x4753d0, 0x4753d4, 0x4753d8};

// What a fake saw: the object (ecx), the return address, and the frame's handler and try
// state at the head of the exception chain.
struct Seen {
    uint32_t self, return_address, handler, state;
    bool operator==(const Seen&) const = default;
};

class Object524Test : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        WriteWords(kErrorDeviceGlobal, {kErrorDevice});
        Fake(kBaseConstruct, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 base.push_back(Look(c));
                 WriteGuestU32(c->ecx, 0x233088);
                 return c->ecx;
             }));
        Fake(kRecord44Construct, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 records.push_back(Look(c));
                 // The constructor's vtables are in place by the first record.
                 vtables.push_back({ReadGuestU32(object), ReadGuestU32(object + 40)});
                 WriteWords(c->ecx, {0, 0, 0, 0, 0, 0, 0x447A0000, 0, 0, 0, 0});
                 return c->ecx;
             }));
        Fake(kLogf, Recorder(4, &logs));
        Fake(kConditionalDestroy, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 destroys.push_back(Look(c));
                 vtables.push_back({ReadGuestU32(c->ecx), ReadGuestU32(c->ecx + 40)});
                 return 1u;
             }));
        Fake(kArrayDestroy, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 arrays.push_back(Look(c));
                 return 0u;
             }));
        Fake(kParentDestruct, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 parents.push_back(Look(c));
                 return 0u;
             }));
        Fake(kFreeGuarded, Recorder(2, &frees));
        // The class record: slot 104 gives the size the class expects.
        klass = AllocData(1280);
        const uint32_t vtable = AllocData(256);
        WriteWords(klass, {vtable});
        WriteWords(vtable + 104, {FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                       size_asks.push_back(Look(c));
                       return class_size;
                   }))});
        object = AllocData(524);
        for (uint32_t i = 0; i < 524; i += 4) WriteGuestU32(object + i, 0xB0000000 + i);
        WriteWords(object + 36, {klass});
    }
    Seen Look(GuestContext* c) {
        const uint32_t head = ReadGuestU32(kpcr);
        return {c->ecx, ReadGuestU32(c->esp), ReadGuestU32(head + 4), ReadGuestU32(head + 8)};
    }
    // The constructor's frame: the registration at ebp-12.
    Seen InFrame(uint32_t self, uint32_t return_address, int32_t state) {
        return {self, return_address, 0x1a53d0, static_cast<uint32_t>(state)};
    }

    uint32_t klass = 0, object = 0, class_size = 524;
    std::vector<Seen> base, records, destroys, arrays, parents, size_asks;
    std::vector<std::pair<uint32_t, uint32_t>> vtables;
    std::vector<RecordedCall> logs, frees;
};

TEST_F(Object524Test, InternalConstructWithoutMemoryDoesNothing) {
    PrepareCall({0});
    ctx.eax = 0x0EA0EA0E;
    const uint32_t esp = ctx.esp;
    LookupGuestFunction(kInternalConstruct)(&ctx);
    EXPECT_EQ(ctx.eax, 0x0EA0EA0Eu);
    EXPECT_EQ(ctx.esp, esp + 4);
    EXPECT_TRUE(base.empty());
    EXPECT_TRUE(records.empty());
    EXPECT_TRUE(size_asks.empty());
}

TEST_F(Object524Test, ConstructBuildsTheBaseTheVtablesTheRecordsAndClears) {
    for (uint32_t i = 0; i < 4; ++i) WriteWords(kStatics[i], {0x57A70000 + i});
    EXPECT_EQ(CallCdecl(kInternalConstruct, {object}), object);
    EXPECT_EQ(base, (std::vector<Seen>{InFrame(object, 0x16163b, -1)}));
    // The records in order, each state saying how many were built before it.
    EXPECT_EQ(records, (std::vector<Seen>{InFrame(object + 340, 0x16165f, 0), InFrame(object + 384, 0x16166e, 1),
                                          InFrame(object + 428, 0x16167d, 2), InFrame(object + 472, 0x16168c, 3)}));
    EXPECT_EQ(vtables[0], (std::pair<uint32_t, uint32_t>{0x25df70, 0x25df68}));
    // The size check inside the guard; the class gives 524: asked once, nothing logged.
    EXPECT_EQ(size_asks, (std::vector<Seen>{{klass, 0x161698, 0x1a53d0, 5}}));
    EXPECT_TRUE(logs.empty());
    EXPECT_EQ(ReadWords(object + 320, 3), (std::vector<uint32_t>{0, 0, 0}));
    for (uint32_t s : kStatics) EXPECT_EQ(ReadGuestU32(s), 0u) << std::hex << s;
    // The rest of the object as it was: the header after the vtable, +44 .. +319, +332 .. +339
    // and the words after the records.
    EXPECT_EQ(ReadGuestU32(object), 0x25df70u);
    EXPECT_EQ(ReadGuestU32(object + 40), 0x25df68u);
    for (uint32_t i = 4; i < 524; i += 4) {
        if (i == 36 || i == 40 || (i >= 320 && i < 332) || (i >= 340 && i < 516)) continue;
        EXPECT_EQ(ReadGuestU32(object + i), 0xB0000000 + i) << "+" << i;
    }
    EXPECT_EQ(ReadGuestU32(object + 36), klass);
}

// The constructor's frame, still below the return marker after the call (the internal
// constructor jumps to it): this at ebp-24 and the guard's caught text at ebp-28 lie above
// the saved registers.
TEST_F(Object524Test, TheConstructorsFrameSlotsLieAboveTheSavedRegisters) {
    CallCdecl(kInternalConstruct, {object});
    const uint32_t ebp = kStackTop - 12, saved = ReadGuestU32(ebp - 16);
    EXPECT_EQ(ReadGuestU32(ebp - 8), 0x1a53d0u);
    EXPECT_EQ(ReadGuestU32(ebp - 24), object);
    EXPECT_EQ(ReadWords(saved, 3), (std::vector<uint32_t>{kSentinelEdi, kSentinelEsi, kSentinelEbx}));
    EXPECT_LE(saved + 12, ebp - 28);
}

TEST_F(Object524Test, AClassOfAnotherSizeLogsOnceAndTheObjectIsStillBuilt) {
    class_size = 600;
    EXPECT_EQ(CallCdecl(kInternalConstruct, {object}), object);
    EXPECT_EQ(size_asks, (std::vector<Seen>{{klass, 0x161698, 0x1a53d0, 5}, {klass, 0x1616a7, 0x1a53d0, 5}}));
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args, (std::vector<uint32_t>{kErrorDevice, 0x25df28, 524, 600}));
    EXPECT_EQ(logs[0].return_address, 0x1616bdu);
    EXPECT_EQ(records.size(), 4u);
    EXPECT_EQ(ReadWords(object + 320, 3), (std::vector<uint32_t>{0, 0, 0}));
    for (uint32_t s : kStatics) EXPECT_EQ(ReadGuestU32(s), 0u);
    EXPECT_EQ(ReadGuestU32(object), 0x25df70u);
}

TEST_F(Object524Test, DestroyRunsTheConditionalDestroyTheRecordsLastFirstThenTheParent) {
    CallThiscall(kDestroy, object);
    EXPECT_EQ(destroys, (std::vector<Seen>{{object, 0x161799, 0x1a5420, 4}}));
    EXPECT_EQ(vtables[0], (std::pair<uint32_t, uint32_t>{0x25df70, 0x25df68}));
    EXPECT_EQ(arrays, (std::vector<Seen>{{object + 472, 0x1617a9, 0x1a5420, 3}, {object + 428, 0x1617b9, 0x1a5420, 2},
                                         {object + 384, 0x1617c9, 0x1a5420, 1}, {object + 340, 0x1617d9, 0x1a5420, 0}}));
    EXPECT_EQ(parents, (std::vector<Seen>{{object, 0x1617e8, 0x1a5420, 0xFFFFFFFF}}));
}

TEST_F(Object524Test, DeleteDestroysAndFreesOnlyWithFlagBitZero) {
    // The destructor's frame above the conditional destroy: its return, esi, this, the
    // registration, then the return into the delete.
    std::vector<uint32_t> destroy_returns;
    Fake(kConditionalDestroy, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             destroys.push_back(Look(c));
             destroy_returns.push_back(ReadGuestU32(c->esp + 24));
             return 1u;
         }));
    for (uint32_t flags : {0u, 2u, 1u, 0xFFFFFFFFu}) {
        destroys.clear();
        frees.clear();
        EXPECT_EQ(CallThiscall(kDelete, object, {flags}), object);
        EXPECT_EQ(destroys.size(), 1u);
        EXPECT_EQ(parents.back().self, object);
        if (flags & 1) {
            ASSERT_EQ(frees.size(), 1u);
            EXPECT_EQ(frees[0].args, (std::vector<uint32_t>{object, 524}));
            EXPECT_EQ(frees[0].return_address, 0x16174au);
        } else {
            EXPECT_TRUE(frees.empty());
        }
    }
    EXPECT_EQ(destroy_returns, (std::vector<uint32_t>(4, 0x161738)));
}

// ---- registration ----

TEST_F(Object524Test, RegistrationAllocatesAndConstructsTheClassRecord) {
    std::vector<std::pair<Seen, std::vector<uint32_t>>> constructs;
    Fake(kRecordConstruct, Stdcall(13, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             constructs.push_back({Look(c), a});
             return c->ecx;
         }));
    const uint32_t package = 0x260968;
    const uint32_t record = CallCdecl(kRegister, {package});
    ASSERT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(allocator_calls[0].size, 1280u);
    EXPECT_EQ(allocator_calls[0].tag, 0x2295b8u);
    EXPECT_EQ(record, allocator_calls[0].result);
    ASSERT_EQ(constructs.size(), 1u);
    EXPECT_EQ(constructs[0].first, (Seen{record, 0x161810, 0x1a543b, 0}));
    EXPECT_EQ(constructs[0].second, (std::vector<uint32_t>{0, 524, 4, 0, 0, 0, 0, 0x25e022, package, 0x229914,
                                                           0x4084004, 0x161800, 0x4b140}));
    EXPECT_TRUE(asserts.empty());
}

TEST_F(Object524Test, AFailedAllocationEndsInTheAssertionAndTheTrap) {
    const uint32_t empty = AllocData(8), vtable = AllocData(4);
    WriteWords(empty, {vtable});
    WriteWords(vtable, {FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }))});
    WriteWords(0x2961a0, {empty});
    Fake(kAssertFail, [](GuestContext* c) {
        // The assertion returns when the error device does; the trap after it ends the run.
        EXPECT_EQ(ReadGuestU32(c->esp + 4), 0x229bf0u);
        EXPECT_EQ(ReadGuestU32(c->esp + 8), 0x25d978u);
        EXPECT_EQ(ReadGuestU32(c->esp + 12), 84u);
        c->esp += 4;
    });
    EXPECT_DEATH(CallCdecl(kRegister, {0x260968}), "reached code at 00161810 that analysis marked unreachable");
}

}  // namespace TW_TEST_FILE_ID
