// The string natives' temporaries when an exception passes, through the guest runtime's
// exception glue and the kernel's raise: whatever throws (an argument expression, the
// assignment of the result), every string the native holds is released on the way out.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "runtime/dispatch.h"
#include "runtime/guest_memory.h"
#include "support/exception_tables.h"
#include "support/guest_fixture.h"

namespace {

// The glue test's guest routines (tests/console/exception_handling/eh_test_guest.cpp) and their data.
constexpr uint32_t kData = 0x00500000;
constexpr uint32_t kThrowInfoWord = kData + 0x00, kAttempts = kData + 0x08, kThrowAgainAfter = kData + 0x30,
                   kCatcherCallee = kData + 0x34;
constexpr uint32_t kTables = 0x00510000;
constexpr uint32_t kTemplate = 0x268874;
constexpr uint32_t kThrower = 0x40300, kCatcher = 0x41000;

constexpr uint32_t kNativeTable = 0x2f5b80;
constexpr uint32_t kConcat = 0x24d70, kConcatSeparated = 0x24ea0, kUpper = 0x25ab0, kMid = 0x26aa0,
                   kEqual = 0x25490, kIntToString = 0x243e0;
constexpr uint32_t kAssign = 0x948f0, kPrintf = 0x31d70;
constexpr uint8_t kHandString = 0x21, kThrows = 0x22, kHandInt = 0x23, kEnd = 0x5E;

class StringNativesGuardTest : public GuestFixture {
protected:
    void SetUp() override {
        GuestFixture::SetUp();
        InstallAllocator();
        SetUpKernelForExceptions(AllocData(16));
        Fake(0x17eee7, RaiseThroughKernel());
        WriteWords(kTemplate, {0xE06D7363, 1, 0, 0, 3, 0x19930520, 0, 0});
        const uint32_t text_type = tables.TypeDescriptor(".PAG"), int_type = tables.TypeDescriptor(".H");
        const uint32_t cta_int = tables.Table(8);
        WriteWords(cta_int, {1, tables.Catchable(int_type)});
        const uint32_t int_info = tables.Table(16);
        WriteWords(int_info, {0, 0, 0, cta_int});
        tables.WriteGuard(0x199ac0, text_type, -0x18, 0x41080, 0x41090);   // the catcher
        WriteWords(kThrowInfoWord, {int_info, 0x7E57});
        WriteWords(kThrowAgainAfter, {1});
        WriteWideText(0x2298a8, u"");
        WriteWideText(0x229fe4, u"+");
        // The argument expressions: a fresh heap string from the queue, a throw, an int.
        WriteGuestU32(kNativeTable + 4 * kHandString, FakeAt([this](GuestContext* c) {
                          const uint32_t result = ReadGuestU32(c->esp + 8);
                          const auto [block, count] = queued.at(next_queued++);
                          WriteWords(result, {block, count, count});
                          c->esp += 12;
                      }));
        WriteGuestU32(kNativeTable + 4 * kThrows, kThrower);
        WriteGuestU32(kNativeTable + 4 * kHandInt, FakeAt([](GuestContext* c) {
                          WriteGuestU32(ReadGuestU32(c->esp + 8), 2);
                          c->esp += 12;
                      }));
        // wide_string_printf (result, format, value): the text "42" built on the heap, through
        // the allocator's slot 0 on the running stack.
        Fake(kPrintf, [this](GuestContext* c) {
            const uint32_t result = ReadGuestU32(c->esp + 4), allocator = ReadGuestU32(0x2961a0);
            for (uint32_t w : {0u, 6u, 0x00008FF4u}) {
                c->esp -= 4;
                WriteGuestU32(c->esp, w);
            }
            c->ecx = allocator;
            CallGuestIndirect(c, ReadGuestU32(ReadGuestU32(allocator)));
            WriteGuestU16(c->eax, u'4');
            WriteGuestU16(c->eax + 2, u'2');
            WriteGuestU16(c->eax + 4, 0);
            WriteWords(result, {c->eax, 3, 3});
            c->esp += 4;
        });
    }
    uint32_t Allocate(uint32_t bytes) {
        const uint32_t allocator = ReadGuestU32(0x2961a0);
        return CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {bytes, 0});
    }
    // A heap string that the next string argument hands over.
    void Queue(std::u16string_view s) {
        const uint32_t count = static_cast<uint32_t>(s.size()) + 1;
        const uint32_t block = Allocate(2 * count);
        WriteWideText(block, s);
        queued.push_back({block, count});
    }
    // The native over the code, called inside the catcher: the number of catches.
    uint32_t RunCaught(uint32_t native, std::vector<uint8_t> code) {
        code.push_back(kEnd);
        const uint32_t at = AllocData(16), frame = AllocData(20), result = AllocData(12);
        WriteBytes(at, code.data(), code.size());
        WriteWords(frame, {0xFA0E0000u, 0x0DE00000u, AllocData(64), at, 0});
        const uint32_t thunk = FakeAt([native, frame, result](GuestContext* c) {
            for (uint32_t w : {result, frame, 0x00008FF0u}) {
                c->esp -= 4;
                WriteGuestU32(c->esp, w);
            }
            c->ecx = 0x0B1E0000;
            CallGuestIndirect(c, native);
            c->esp += 4;
        });
        WriteWords(kCatcherCallee, {thunk});
        WriteWords(kAttempts, {0});
        return CallCdecl(kCatcher);
    }

    ExceptionTables tables{kTables};
    std::vector<std::pair<uint32_t, uint32_t>> queued;
    size_t next_queued = 0;
};

TEST_F(StringNativesGuardTest, EveryHeldStringIsReleasedWhenAnExceptionPasses) {
    auto throwing_assign = [](GuestContext* c) { CallGuestIndirect(c, kThrower); };
    struct Case {
        const char* what;
        uint32_t native;
        std::vector<uint8_t> code;
        bool assign_throws;
    };
    const Case cases[] = {
        {"second argument throws", kConcat, {kHandString, kThrows}, false},
        {"first argument throws", kEqual, {kThrows, kHandString}, false},
        {"int argument throws", kMid, {kHandString, kHandInt, kThrows}, false},
        {"assignment throws, one temporary", kUpper, {kHandString}, true},
        {"assignment throws, two temporaries", kConcatSeparated, {kHandString, kHandString}, true},
        {"assignment throws, printed temporary", kIntToString, {kHandInt}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::map<uint32_t, uint32_t> before = heap_blocks;
        queued.clear();
        next_queued = 0;
        for (uint8_t op : c.code) {   // the strings handed over before the throw
            if (op == kThrows) break;
            if (op == kHandString) Queue(u"held");
        }
        if (c.assign_throws)
            Fake(kAssign, throwing_assign);
        else
            Fake(kAssign, [](GuestContext* g) { g->esp += 8; });
        EXPECT_EQ(RunCaught(c.native, c.code), 1u);
        EXPECT_EQ(heap_blocks, before) << "a held string was not released";
    }
}

// Without an exception the held strings leave the chain as they are released: a native
// that returns leaves fs:[0] as it found it, and its result is assigned.
TEST_F(StringNativesGuardTest, ANativeThatReturnsLeavesTheChainAsItFoundIt) {
    std::vector<std::u16string> assigned;
    Fake(kAssign, [&](GuestContext* g) {
        const uint32_t other = ReadGuestU32(g->esp + 4);
        assigned.push_back(ReadWideText(ReadGuestU32(other)));
        g->esp += 8;
    });
    const std::map<uint32_t, uint32_t> before = heap_blocks;
    Queue(u"ab");
    Queue(u"cd");
    EXPECT_EQ(RunCaught(kConcatSeparated, {kHandString, kHandString}), 0u);   // the catcher's attempts: none
    EXPECT_EQ(assigned, std::vector<std::u16string>{u"ab+cd"});
    EXPECT_EQ(heap_blocks, before);
}

}  // namespace
