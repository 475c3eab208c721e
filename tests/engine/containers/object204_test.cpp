// The object204 teardown with its two entry arrays and the object244 class, over fakes of
// the byte lazy array's destructor, the conditional destroy, the parent destructor, the
// record constructor and the free.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kDestroy = 0x64290, kDelete204 = 0x64320, kEntryAt = 0x64300, kRemove = 0x64180;
constexpr uint32_t kDestruct244 = 0x643a0, kDelete244 = 0x64370, kConstruct244 = 0x643f0, kRegister244 = 0x64400;
constexpr uint32_t kLazyByteDestroy = 0x63ee0, kConditionalDestroy = 0x36cb0, kParentDestroy = 0x63cf0,
                   kGenericRemove = 0x303e0, kConstruct204 = 0x10ba50, kRecordConstruct = 0x18980;

struct Event {
    const char* what;
    uint32_t object, vtable, try_level;
    bool operator==(const Event&) const = default;
};

struct Object204Test : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        // Every fake records the object, the vtable word at +0 of the object204 and the try
        // level of the innermost object destructor's frame (-1 outside one).
        auto record = [this](const char* what, int args) {
            return Stdcall(args, [this, what](GuestContext* c, const std::vector<uint32_t>&) {
                events.push_back({what, c->ecx, ReadGuestU32(object), TryLevel()});
                return c->ecx;
            });
        };
        Fake(kLazyByteDestroy, record("entry", 0));
        Fake(kConditionalDestroy, record("conditional", 0));
        Fake(kParentDestroy, record("parent", 0));
        Fake(kConstruct204, record("construct", 0));
        Fake(kGenericRemove, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[2], 48u);
                 events.push_back({"remove", c->ecx, a[0], a[1]});  // (index, count) in the last two
                 WriteGuestU32(c->ecx + 4, ReadGuestU32(c->ecx + 4) - a[1]);
                 return 0u;
             }));
        object = AllocData(244);
        WriteWords(object, {0x0BADBAD});
        WriteWords(object + 176, {0, 0, 0, 0, 0, 0});  // both entry arrays empty, as constructed
    }
    uint32_t TryLevel() {
        for (uint32_t f = ReadGuestU32(kpcr); f != 0xFFFFFFFF; f = ReadGuestU32(f))
            if (ReadGuestU32(f + 4) == 0x19cb94 || ReadGuestU32(f + 4) == 0x19cba8) return ReadGuestU32(f + 8);
        return 0xFFFFFFFF;
    }
    uint32_t EntryArray(uint32_t at, uint32_t count) {
        uint32_t data = 0;
        if (count) {
            data = AllocData(48 * count);
            heap_blocks[data] = 48 * count;
        }
        WriteWords(object + at, {data, count, count + 1});
        return data;
    }
    uint32_t object = 0;
    std::vector<Event> events;
};

TEST_F(Object204Test, TeardownDestroysTheSecondArrayFirstEachFromTheLowestEntry) {
    const uint32_t first = EntryArray(176, 2), second = EntryArray(188, 2);
    CallThiscall(kDestroy, object);
    const uint32_t vt = 0x23f168;
    EXPECT_EQ(events, (std::vector<Event>{{"conditional", object, vt, 2},
                                          {"entry", second + 16, vt, 1},
                                          {"entry", second + 48 + 16, vt, 1},
                                          {"remove", object + 188, 0, 2},
                                          {"entry", first + 16, vt, 0},
                                          {"entry", first + 48 + 16, vt, 0},
                                          {"remove", object + 176, 0, 2},
                                          {"parent", object, vt, 0xFFFFFFFF}}));
    EXPECT_EQ(ReadWords(object + 176, 6), std::vector<uint32_t>(6, 0));
    EXPECT_TRUE(heap_blocks.empty());
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
    // Empty arrays: no entry destructor and no allocator call.
    events.clear();
    allocator_calls.clear();
    CallThiscall(kDestroy, object);
    EXPECT_EQ(events.size(), 4u);  // the conditional destroy, two empty removals, the parent
    EXPECT_TRUE(allocator_calls.empty());
}

TEST_F(Object204Test, RemovalAtTheEndAndTheEntryAccessor) {
    const uint32_t data = EntryArray(176, 3);
    CallThiscall(kRemove, object + 176, {3, 0});
    EXPECT_EQ(events, (std::vector<Event>{{"remove", object + 176, 3, 0}}));
    EXPECT_TRUE(asserts.empty());
    events.clear();
    CallThiscall(kRemove, object + 176, {1, 2});
    EXPECT_EQ(events, (std::vector<Event>{{"entry", data + 48 + 16, 0x0BADBAD, 0xFFFFFFFF},
                                          {"entry", data + 96 + 16, 0x0BADBAD, 0xFFFFFFFF},
                                          {"remove", object + 176, 1, 2}}));
    EXPECT_EQ(CallThiscall(kEntryAt, object, {7}), data + 7 * 48);
}

// The removal's checks: an index below 0 (line 501), past the count (502), a range past
// the count (503); every report returns inside the removal. A run that destroys and moves
// nothing goes on after its reports; one that would destroy or move entries outside the
// array stops the program.
TEST_F(Object204Test, RemovalChecksReportAndGoOnWhereTheRunWritesNothing) {
    const struct {
        int32_t index, count;
        std::vector<uint32_t> lines;
        uint32_t destroyed;
    } cases[] = {{-1, 0, {501}, 0}, {4, 0, {502, 503}, 0}, {5, -2, {502}, 0}, {0, 3, {}, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << " " << c.count);
        EntryArray(176, 3);
        asserts.clear();
        events.clear();
        CallThiscall(kRemove, object + 176, {static_cast<uint32_t>(c.index), static_cast<uint32_t>(c.count)});
        std::vector<uint32_t> lines;
        for (const RecordedCall& r : asserts) {
            lines.push_back(r.args[2]);
            EXPECT_EQ(r.args[1], 0x2298e0u);
            EXPECT_TRUE(r.return_address > kRemove && r.return_address < 0x64220) << std::hex << r.return_address;
        }
        EXPECT_EQ(lines, c.lines);
        ASSERT_EQ(events.size(), c.destroyed + 1);
        EXPECT_EQ(events.back(), (Event{"remove", object + 176, static_cast<uint32_t>(c.index), static_cast<uint32_t>(c.count)}));
    }
    FakeAssertionsPrinted(kAssertFail);
    const struct {
        int32_t index, count;
        const char* output;
    } outside[] = {{-1, 1, "assertion 501\n"}, {2, 2, "assertion 503\n"}, {4, 1, "assertion 502\nassertion 503\n"}};
    for (const auto& c : outside) {
        EntryArray(176, 3);
        EXPECT_DEATH(
            CallThiscall(kRemove, object + 176, {static_cast<uint32_t>(c.index), static_cast<uint32_t>(c.count)}),
            std::string(c.output) + ".*the run lies outside the array")
            << c.index << " " << c.count;
    }
}

// mem_free_guarded is linked: a freed object goes back through the allocator's slot 2.
TEST_F(Object204Test, DeletingDestructorsFreeOnlyWithBitZero) {
    for (uint32_t flags : {0u, 1u, 2u, 3u}) {
        for (uint32_t entry : {kDelete204, kDelete244}) {
            heap_blocks[object] = 244;
            allocator_calls.clear();
            events.clear();
            EXPECT_EQ(CallThiscall(entry, object, {flags}), object);
            EXPECT_EQ(heap_blocks.count(object), 1u - (flags & 1));
            EXPECT_EQ(ctx.esp, kStackTop);
            if (entry == kDelete244) {
                // object244's own conditional destroy under its vtable, then object204's chain.
                ASSERT_GE(events.size(), 2u);
                EXPECT_EQ(events[0], (Event{"conditional", object, 0x23f1f0, 0}));
                EXPECT_EQ(events[1], (Event{"conditional", object, 0x23f168, 2}));
            }
        }
    }
}

TEST_F(Object204Test, Object244ConstructionAndRegistration) {
    CallCdecl(kConstruct244, {0});
    EXPECT_TRUE(events.empty());
    CallCdecl(kConstruct244, {object});
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(ReadGuestU32(object), 0x23f1f0u);
    // The registration: the record built with the class's values.
    std::vector<uint32_t> args;
    Fake(kRecordConstruct, Stdcall(13, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             args = a;
             return c->ecx;
         }));
    const uint32_t record = CallCdecl(kRegister244, {0x230498});
    EXPECT_NE(record, 0u);
    EXPECT_EQ(args, (std::vector<uint32_t>{0, 244, 0x40, 0, 0, 0, 0, 0x23f2aa, 0x230498, 0x229914, 0x4084004, 0x643f0,
                                           0x4b140}));
    EXPECT_TRUE(asserts.empty());
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
    // No memory: no record, the report of line 6.
    const uint32_t allocator_vtable = ReadGuestU32(ReadGuestU32(0x2961a0));
    WriteGuestU32(allocator_vtable, FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; })));
    args.clear();
    EXPECT_EQ(CallCdecl(kRegister244, {0x230498}), 0u);
    EXPECT_TRUE(args.empty());
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, 0x23f274, 6}));
}

}  // namespace TW_TEST_FILE_ID
