// Core-class operations: object104_a's static constructor and its object64_a creation,
// the script call of event 832 in both forms, the text native, the zero query and the
// object at a table index.
#include <gtest/gtest.h>

#include <functional>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace {

// kCreate40328 and kCreate4032c lie 8 and 4 bytes before kCreate; the creation test calls all
// three with the same arguments and expects the same answer.
constexpr uint32_t kStaticConstruct = 0x3d7b0, kCreate = 0x40330, kCreate40328 = 0x40328, kCreate4032c = 0x4032c,
                   kEvent = 0x3b340, kEventText = 0x3c710, kTextQuery = 0x3ab50, kDefaultQuery = 0x373f0,
                   kAtIndex = 0x37400;
constexpr uint32_t kConstructText = 0x114a0, kDestroyElem2 = 0x11e90, kAssignText = 0x15770, kRealloc = 0x30330,
                   kFindFunction = 0x37290, kConstruct64 = 0x3a870, kAllocate = 0x3e480, kAssign = 0x948f0;
constexpr uint32_t kObject64AGlobal = 0x3850c0, kTable = 0x38511c, kNativeTable = 0x2f5b80;

// Several fakes share one vector: reallocation and destruction both go to released, and both
// assignments to assigned. An index in a test therefore counts calls across the sharing fakes, in
// call order.
struct CoreOperationsTest : EngineFixture {
    std::vector<RecordedCall> constructed, assigned, allocated, released, found, slot_calls;
    // Read by the allocation fake at call time, so a test may change it between calls; 0 plays a
    // failed allocation.
    uint32_t allocate_result = 0;

    void SetUp() override {
        EngineFixture::SetUp();
        WriteWords(0x296194, {0x1f10002});
        WriteWords(kObject64AGlobal, {0x1f3c0c0});
        // Builds a recorder for a routine that takes its object in ecx. That pointer goes in front
        // of the n stack arguments, so args[0] is the object. The recorder writes nothing to guest
        // memory.
        auto this_call = [](std::vector<RecordedCall>* calls, int n, uint32_t answer_offset = 0) {
            return Stdcall(n, [calls, answer_offset](GuestContext* c, const std::vector<uint32_t>& a) {
                std::vector<uint32_t> args{c->ecx};
                args.insert(args.end(), a.begin(), a.end());
                calls->push_back({0, args});
                return c->ecx + answer_offset;
            });
        };
        Fake(kConstructText, this_call(&constructed, 1));
        Fake(kAssignText, this_call(&assigned, 1));
        Fake(kAssign, this_call(&assigned, 1));
        Fake(kConstruct64, this_call(&constructed, 1));
        Fake(kRealloc, this_call(&released, 1));
        Fake(kDestroyElem2, this_call(&released, 0));
        // The answer is shifted by 0x1000 so the event test can tell the found function from the
        // object it was looked up on.
        Fake(kFindFunction, this_call(&found, 2, 0x1000));
        Fake(kAllocate, Cdecl(7, [this](GuestContext*, const std::vector<uint32_t>& a) {
            allocated.push_back({0, a});
            return allocate_result;
        }));
    }
};

TEST_F(CoreOperationsTest, StaticConstructorSetsTheClassFlagAndAddsOneString) {
    uint32_t o = AllocData(104), data = AllocData(48);
    // The array at +84 is data, count 2, max 3; the flag word at +96 follows it. The call drops
    // bit 0 and sets 0x8, so 0x9 becomes 0x8.
    WriteWords(o + 84, {data, 2, 3, 0x9});
    CallThiscall(kStaticConstruct, o);
    EXPECT_EQ(ReadGuestU32(o + 96), 0x8u);
    EXPECT_EQ(ReadGuestU32(o + 40), 0x1f3c0c0u);
    EXPECT_EQ(ReadWords(o + 84, 3), (std::vector<uint32_t>{data, 3, 3}));
    ASSERT_EQ(constructed.size(), 1u);
    // Elements are 12 bytes, so the third one starts at data + 2 * 12. It fits under max 3, hence
    // no reallocation.
    EXPECT_EQ(constructed[0].args, (std::vector<uint32_t>{data + 24, 0x2349d4}));
    EXPECT_TRUE(released.empty());
    // Past max: the engine's growth with 12-byte elements; flag word 0 gives 0x8 too.
    WriteGuestU32(o + 96, 0xf0);
    CallThiscall(kStaticConstruct, o);
    EXPECT_EQ(ReadGuestU32(o + 96), 0xf8u);
    // The new count is 4, so max becomes 4 + 12 / 8 + 32 = 37, the division rounding down. The
    // faked reallocation keeps the data pointer, and the fourth element still fits the 48 bytes.
    EXPECT_EQ(ReadGuestU32(o + 92), 4u + 4 * 3 / 8 + 32);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].args, (std::vector<uint32_t>{o + 84, 12}));
}

TEST_F(CoreOperationsTest, CreatingAnObject64AndARefusal) {
    uint32_t text_slot = AllocData(4), made = AllocData(64);
    WriteGuestU32(text_slot, 0x1f55550);
    allocate_result = made;
    for (uint32_t entry : {kCreate, kCreate40328, kCreate4032c}) {
        EXPECT_EQ(CallThiscall(entry, 0x1234, {0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, text_slot, 0xa8, 0xa9}), made);
    }
    ASSERT_EQ(allocated.size(), 3u);
    // The class word from the global takes the place of 0xa1, and the word at 0x296194 goes sixth;
    // 0xa5, 0xa6, 0xa8 and 0xa9 do not reach the allocation.
    EXPECT_EQ(allocated[0].args, (std::vector<uint32_t>{0x1f3c0c0, 0xa2, 0xa3, 0xa4, 0, 0x1f10002, 0}));
    EXPECT_EQ(constructed[0].args, (std::vector<uint32_t>{made, 0x2298a8}));
    // The seventh argument is the address of a slot; the assignment at +52 receives the word held
    // there, not the slot's address.
    EXPECT_EQ(assigned[0].args, (std::vector<uint32_t>{made + 52, 0x1f55550}));
    // Without an object neither constructor nor assignment may run, so both counts stay at the 3
    // left by the entries above.
    allocate_result = 0;
    EXPECT_EQ(CallThiscall(kCreate, 0x1234, {0, 0, 0, 0, 0, 0, text_slot, 0, 0}), 0u);
    EXPECT_EQ(assigned.size(), 3u);
    EXPECT_EQ(constructed.size(), 3u);
}

TEST_F(CoreOperationsTest, EventCallCopiesTheStringAndAnswersTheResultWord) {
    uint32_t vtable = AllocData(64), o = AllocData(64), string = AllocData(12);
    WriteGuestU32(o, vtable);
    // The test cannot know the parameter block's address beforehand; the fake slot stores it here
    // for the checks after the call.
    uint32_t block = 0;
    WriteGuestU32(vtable + 16, FakeAt(Stdcall(3, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        slot_calls.push_back({c->ecx, a});
        block = a[1];
        // The result word at +12 is cleared before the slot is called, so a function that writes
        // no answer yields 0.
        EXPECT_EQ(ReadGuestU32(a[1] + 12), 0u);
        WriteGuestU32(a[1] + 12, 0x8320832);
        return 0u;
    })));
    EXPECT_EQ(CallThiscall(kEvent, o, {string}), 0x8320832u);
    EXPECT_EQ(assigned[0].args, (std::vector<uint32_t>{block, string}));
    EXPECT_EQ(found[0].args, (std::vector<uint32_t>{o, 832, 0}));
    EXPECT_EQ(slot_calls[0].args, (std::vector<uint32_t>{o + 0x1000, block, 0}));
    EXPECT_EQ(released.size(), 2u);
    // The copied string is given up in two steps: reallocation with element size 2, then
    // destruction, which takes only ecx.
    EXPECT_EQ(released[0].args, (std::vector<uint32_t>{block, 2}));
    EXPECT_EQ(released[1].args, std::vector<uint32_t>{block});
    // The text form makes the string first and releases it after.
    uint32_t text = AllocData(16);
    EXPECT_EQ(CallThiscall(kEventText, o, {text}), 0x8320832u);
    ASSERT_EQ(constructed.size(), 1u);
    EXPECT_EQ(constructed[0].args[1], text);
    EXPECT_EQ(slot_calls.size(), 2u);
    // Two releases from the first call, two for the second block's copy and two for the temporary
    // string make 6. The temporary goes last, so it outlives the event call.
    EXPECT_EQ(released.size(), 6u);
    EXPECT_EQ(released[5].args, std::vector<uint32_t>{constructed[0].args[0]});
}

TEST_F(CoreOperationsTest, TextNativePassesTheTextOrTheEmptyText) {
    uint32_t vtable = AllocData(128), o = AllocData(64), runner = AllocData(64), code = AllocData(16);
    WriteGuestU32(o, vtable);
    std::vector<uint32_t> texts;
    WriteGuestU32(vtable + 88, FakeAt(Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
        texts.push_back(a[0]);
        return 0x2222u;
    })));
    uint32_t chars = AllocData(16);
    // Captured by reference, so setting it to 0 later makes the handler return an empty string
    // whose data pointer is still chars. The count, not the pointer, must then select 0x2298a8.
    uint32_t filled = 1;
    WriteGuestU32(kNativeTable + 4 * 0x37, FakeAt(Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        EXPECT_EQ(c->ecx, runner);
        WriteWords(a[1], {chars, filled, filled});
        return 0u;
    })));
    uint32_t frame = AllocData(32), result = AllocData(4);
    // The frame holds the runner at +8 and the code pointer at +12; the byte found there picks the
    // handler from the native table.
    WriteWords(frame + 8, {runner, code});
    WriteGuestU8(code, 0x37);
    CallThiscall(kTextQuery, o, {frame, result});
    EXPECT_EQ(ReadGuestU32(result), 0x2222u);
    // The fake handler does not move the code pointer, so the query itself steps over both the
    // 0x37 and the byte after it.
    EXPECT_EQ(ReadGuestU32(frame + 12), code + 2);
    filled = 0;
    WriteGuestU32(frame + 12, code);
    CallThiscall(kTextQuery, o, {frame, result});
    EXPECT_EQ(texts, (std::vector<uint32_t>{chars, 0x2298a8}));
    EXPECT_EQ(released.size(), 4u);
}

TEST_F(CoreOperationsTest, ZeroQueryAndObjectAtIndex) {
    uint32_t word = AllocData(4);
    WriteGuestU32(word, 0x77);
    EXPECT_EQ(CallThiscall(kDefaultQuery, 0x99, {1, 2, word}), 0u);
    EXPECT_EQ(ReadGuestU32(word), 0u);
    uint32_t data = AllocData(16);
    WriteWords(data, {0x1f00aa0, 0, 0x1f00cc0, 0x1f00dd0});
    WriteWords(kTable, {data, 3, 4});
    // Index 3 lies within max 4 but past count 3, so it answers 0 although memory holds 0x1f00dd0.
    // The last two rows are negative as signed indices.
    const std::vector<std::pair<uint32_t, uint32_t>> rows{
        {0, 0x1f00aa0}, {1, 0}, {2, 0x1f00cc0}, {3, 0}, {0xffffffff, 0}, {0x80000000, 0}};
    for (auto [index, object] : rows) EXPECT_EQ(CallCdecl(kAtIndex, {index}), object) << index;
}

// An exception passing one of the guarded routines (from the first routine each calls
// that can throw) appends that routine's name.
TEST_F(CoreOperationsTest, GuardedRoutinesNameThemselvesWhenAnExceptionPasses) {
    // These fakes replace the recorders from SetUp. The static constructor and the text form of
    // the event call reach this one first; creation reaches the allocator first.
    Fake(kConstructText, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) {
        PassHostGuards(c);
        return c->ecx;
    }));
    Fake(kAllocate, Cdecl(7, [this](GuestContext* c, const std::vector<uint32_t>&) {
        PassHostGuards(c);
        return 0u;
    }));
    uint32_t vtable = AllocData(64), o = AllocData(104), text_slot = AllocData(4);
    WriteGuestU32(o, vtable);
    WriteWords(o + 84, {AllocData(48), 0, 4});  // room for the static constructor's string
    WriteGuestU32(vtable + 16, FakeAt(Stdcall(3, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; })));
    const uint32_t text = AllocData(4);
    const struct {
        std::function<void()> call;
        uint32_t name;
    } cases[] = {
        {[&] { CallThiscall(kStaticConstruct, o); }, 0x234988},
        {[&] { CallThiscall(kCreate, o, {0, 0, 0, 0, 0, 0, text_slot, 0, 0}); }, 0x234ff8},
        {[&] { CallThiscall(kEventText, o, {text}); }, 0x234878},
    };
    for (const auto& k : cases) {
        history.clear();
        k.call();
        ExpectLines(history, {{0x229994, k.name}});
    }
}

}  // namespace
