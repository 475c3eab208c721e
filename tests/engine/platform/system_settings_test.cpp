// The system settings object: the native properties its static constructor declares, the
// console commands through the real command-word parser, the exit request, the two fault
// commands raised through the kernel to a guest handler, and the base's destructor pair.
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "engine/properties/property_catch_check.h"
#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"
#include "support/exception_tables.h"

namespace {

constexpr uint32_t kStaticConstruct = 0x4a910, kExec = 0x4ad20, kExecCrashTail = 0x4ae79, kRequestExit = 0x4a810,
                   kRecurse = 0x4a8a0, kRecurseCall = 0x4a8b0, kDestruct = 0x4a700, kDelete = 0x4a760;
constexpr uint32_t kWcsLength = 0x13610, kCompareNoCaseN = 0x136e0, kLog = 0x2f880, kLogf = 0x2f910,
                   kMemoryStatus = 0x17d118, kNameFindOrAdd = 0x33280, kAllocate = 0x3e480, kNameHolder = 0x445d0,
                   kFlag52 = 0x445b0, kConditionalDestroy = 0x36cb0, kBaseDestruct = 0x39020, kFree = 0x11a40,
                   kRaise = 0x17eee7, kHostGuardHandler = 0x10fe8;
constexpr uint32_t kLogDevice = 0x296190, kErrorDevice = 0x296194, kConfiguration = 0x2c2f00,
                   kExitRequest = 0x2c514c, kLowestFreeKb = 0x29b600;

// One recorded log line. The argument is 0 for plain texts and for formats without a percent sign;
// for a %s format it is the guest address of the text, not the text itself.
struct Logged {
    uint32_t device;
    std::u16string text;  // the text, or the format
    uint32_t argument;
    bool operator==(const Logged&) const = default;
};

// Runs the console command routine and its helpers with faked logging, comparison and memory
// query. Exec writes the command text to guest memory and calls the routine; the fakes collect log
// lines in logged and configuration listings in listed, which the tests then compare with their
// expectations.
struct SystemSettingsTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        // Command words and texts, each within its room in the image.
        const std::pair<uint32_t, std::u16string_view> texts[] = {
            {0x237dd4, u"MEMX"},     {0x237d3c, u"CFGLIST"},   {0x237d30, u"EXIT"},      {0x237d24, u"QUIT"},
            {0x237d10, u"RELAUNCH"}, {0x237d04, u"DBG"},       {0x237cf8, u"ERR"},       {0x237cb0, u"GP"},
            {0x237c58, u"DEEP"},     {0x237c34, u"NOP"},       {0x237d94, u"avail %i"},  {0x237d54, u"lowest %i"},
            {0x237c0c, u"bye"},      {0x237cb8, u"raised"},    {0x229994, u"%s"},        {0x237c68, u"crashing"},
            {0x237c44, u"deeper"},   {0x237af4, u"exit %i"},
        };
        for (auto& [address, text] : texts) WriteWideText(address, text);
        WriteGuestU32(kLogDevice, 0x1f0001);
        WriteGuestU32(kErrorDevice, 0x1f0002);
        WriteGuestU32(kLowestFreeKb, 0x1234);
        WriteGuestU32(kExitRequest, 0);

        Fake(kWcsLength, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 return static_cast<uint32_t>(ReadWideText(a[0]).size());
             }));
        // Compares up to a[2] units and folds only ASCII a to z. The difference is unsigned, so a
        // smaller first unit gives a large non-zero value, such as 0xFFFFFFFF for A against B.
        // Equal zeros end the comparison early.
        Fake(kCompareNoCaseN, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 for (uint32_t i = 0; i < a[2]; ++i) {
                     uint32_t x = ReadGuestU16(a[0] + 2 * i), y = ReadGuestU16(a[1] + 2 * i);
                     x = x >= 'a' && x <= 'z' ? x - 32 : x;
                     y = y >= 'a' && y <= 'z' ? y - 32 : y;
                     if (x != y) return x - y;
                     if (x == 0) break;
                 }
                 return 0u;
             }));
        Fake(kLog, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 logged.push_back({c->ecx, ReadWideText(a[0]), 0});
                 return 0u;
             }));
        Fake(kLogf, [this](GuestContext* c) {
            const std::u16string format = ReadWideText(ReadGuestU32(c->esp + 8));
            // The word at esp + 12 is read only when the format takes a value; otherwise it isn't
            // an argument and its content would make the comparison unpredictable.
            const bool argument = format.find(u'%') != std::u16string::npos;  // one at most here
            logged.push_back({ReadGuestU32(c->esp + 4), format, argument ? ReadGuestU32(c->esp + 12) : 0});
            c->esp += 4;
        });
        Fake(kMemoryStatus, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 // The caller must set the first word to the structure's size, 32, before the
                 // call. The markers carry their own offsets, so reading the wrong field would
                 // show: the free amount at offset 12 is the one word the test controls.
                 EXPECT_EQ(ReadGuestU32(a[0]), 32u);
                 WriteWords(a[0] + 4, {0xEEEE0004, 0xEEEE0008, available, 0xEEEE0010});
                 return 1u;
             }));
        const uint32_t configuration = AllocData(8), cvt = AllocData(4 * 18);
        WriteGuestU32(configuration, cvt);
        WriteGuestU32(cvt + 68, FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          listed.push_back({c->ecx, a[0]});
                          return 0u;
                      })));
        WriteGuestU32(kConfiguration, configuration);
        command = AllocData(128);
        out = 0x1f0777;
    }

    uint32_t Exec(std::u16string_view text) {
        WriteWideText(command, text);
        // The object pointer is junk: the commands must work without reading through it.
        return CallThiscall(kExec, 0x5A5A5A5A, {command, out});
    }

    uint32_t command = 0, out = 0, available = 0;
    std::vector<Logged> logged;
    std::vector<std::pair<uint32_t, uint32_t>> listed;
};

TEST_F(SystemSettingsTest, CommandTable) {
    // Each row gives a command, the return value and the effects. Leading blanks and letter case
    // don't matter, but a word must end where the table's word ends: CFGLIST2, QUITS and DBGERR
    // match nothing and return 0. DBG on its own or with an unknown second word also returns 0.
    struct Row {
        std::u16string_view command;
        uint32_t result;
        std::vector<Logged> logs;
        bool exit_requested = false, listed = false;
    } rows[] = {
        {u"CFGLIST", 1, {}, false, true},
        {u"  cfglist", 1, {}, false, true},
        {u"CFGLIST2", 0},  // followed by a digit: not this word, and no other
        {u"EXIT", 1, {{0x1f0777, u"bye", 0}, {0x1f0001, u"exit %i", 0}}, true},
        {u"\tquit now", 1, {{0x1f0777, u"bye", 0}, {0x1f0001, u"exit %i", 0}}, true},
        {u"QUITS", 0},
        {u"RELAUNCH", 1},
        {u"DBG", 0},
        {u"DBG ZAP", 0},
        {u"DBGERR", 0},
        {u"DBG NOP", 1},
        {u"DBG  err", 1, {{0x1f0002, u"%s", 0x237cb8}}},
        {u"", 0},
        {u"HELLO", 0},
    };
    for (const Row& r : rows) {
        logged.clear();
        listed.clear();
        WriteGuestU32(kExitRequest, 0);
        SCOPED_TRACE(std::string(r.command.begin(), r.command.end()));
        EXPECT_EQ(Exec(r.command), r.result);
        EXPECT_EQ(logged, r.logs);
        EXPECT_EQ(ReadGuestU32(kExitRequest), r.exit_requested ? 1u : 0u);
        EXPECT_EQ(listed.size(), r.listed ? 1u : 0u);
        if (r.listed) EXPECT_EQ(listed[0], (std::pair<uint32_t, uint32_t>{ReadGuestU32(kConfiguration), out}));
    }
}

TEST_F(SystemSettingsTest, MemoryCommandReportsKilobytes) {
    // Bytes are divided by 1024 without rounding up: 1049599 is one short of 1025 * 1024 and gives
    // 1024. The last row needs an unsigned division, since 0xFFFFFFFF read as -1 would give 0 or
    // -1 instead of 0x3FFFFF.
    for (auto [bytes, kb] : {std::pair<uint32_t, uint32_t>{1048576, 1024}, {1049599, 1024}, {1049600, 1025},
                             {0xFFFFFFFF, 0x3FFFFF}}) {
        logged.clear();
        available = bytes;
        EXPECT_EQ(Exec(u"memx"), 1u);
        EXPECT_EQ(logged, (std::vector<Logged>{{out, u"avail %i", kb}, {out, u"lowest %i", 0x1234}}));
    }
}

TEST_F(SystemSettingsTest, RequestExitLogsAndSetsTheFlagOnlyWithoutForce) {
    // The forced call comes first, while the flag is still 0; after an unforced call the flag
    // would be 1 anyway and the check would prove nothing.
    CallCdecl(kRequestExit, {1});
    EXPECT_EQ(ReadGuestU32(kExitRequest), 0u);
    CallCdecl(kRequestExit, {0});
    EXPECT_EQ(ReadGuestU32(kExitRequest), 1u);
    CallCdecl(kRequestExit, {0});
    EXPECT_EQ(ReadGuestU32(kExitRequest), 1u);
    EXPECT_EQ(logged, (std::vector<Logged>{{0x1f0001, u"exit %i", 1}, {0x1f0001, u"exit %i", 0}, {0x1f0001, u"exit %i", 0}}));
}

// The fault commands raise through the kernel to a handler the test registers at the
// head of the chain: it records the exception and continues it (the access violation)
// or leaves for the host (the stack overflow).
struct FaultCommandTest : SystemSettingsTest {
    struct LeftGuest {};
    void SetUp() override {
        SystemSettingsTest::SetUp();
        SetUpKernelForExceptions(AllocData(4));
        Fake(kRaise, RaiseThroughKernel());
        // Returning 1 tells the kernel to go on to the next registration, so the search walks over
        // the recursion's guards until it reaches the test's handler, and guards_passed ends up as
        // the number of open levels.
        Fake(kHostGuardHandler, Cdecl(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(ReadGuestU32(a[1] + 8), 0x237b1cu);  // only the recursion's guards lie in the way
                 ++guards_passed;
                 return 1u;
             }));
        registration = AllocData(8);
        // 0xFFFFFFFF marks the end of the handler chain. In the exception record the code is at 0,
        // the flags at 4, the parameter count at 16 and the parameters from 20, so three words
        // from 16 give the count and the first two parameters.
        WriteWords(registration, {0xFFFFFFFF, FakeAt(Cdecl(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                      codes.push_back(ReadGuestU32(a[0]));
                                      flags.push_back(ReadGuestU32(a[0] + 4));
                                      parameters = ReadWords(a[0] + 16, 3);
                                      if (leave) throw LeftGuest{};
                                      (void)c;
                                      return 0u;  // continue execution
                                  }))});
        // The first word at kpcr is the head of the handler chain, followed by the stack's base
        // and limit. The 64 KiB range bounds how deep the recursion can go.
        WriteGuestU32(kpcr, registration);
        WriteWords(kpcr + 4, {kStackTop, kStackTop - 0x10000});  // stack base and limit
    }
    uint32_t registration = 0, guards_passed = 0;
    bool leave = false;
    std::vector<uint32_t> codes, flags, parameters;
};

TEST_F(FaultCommandTest, CrashCommandRaisesTheWriteOfAddressZero) {
    WriteGuestU32(0, 0xC0DE0000);
    EXPECT_EQ(Exec(u"DBG GP"), 1u);
    EXPECT_EQ(codes, (std::vector<uint32_t>{0xC0000005}));
    EXPECT_EQ(flags, (std::vector<uint32_t>{0}));
    // Two parameters follow: 1 for a write and 0 for the address. The exception is raised without
    // a real write and the handler continues it, which is why the marker at guest 0 is still
    // intact and the command returns 1.
    EXPECT_EQ(parameters, (std::vector<uint32_t>{2, 1, 0}));
    EXPECT_EQ(ReadGuestU32(0), 0xC0DE0000u) << "guest 0 is not written";
    EXPECT_EQ(logged, (std::vector<Logged>{{out, u"crashing", 0}}));

    // The tail after the log line: edi (Out) and esi are not read.
    codes.clear();
    PrepareCall({command, out});
    // Rebuilds the frame the tail expects: 32 bytes of locals, then esi and edi. The registers are
    // overwritten after the pushes, so the sentinels checked at the end can only come from the
    // stack.
    ctx.esp -= 32;
    guest::Push(&ctx, ctx.esi);
    guest::Push(&ctx, ctx.edi);
    ctx.esi = ctx.edi = ctx.eax = ctx.ecx = 0x5A5A5A5A;
    LookupGuestFunction(kExecCrashTail)(&ctx);
    EXPECT_EQ(ctx.eax, 1u);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(codes, (std::vector<uint32_t>{0xC0000005}));
}

TEST_F(FaultCommandTest, RecursionRaisesTheStackOverflowAboveTheLimit) {
    leave = true;
    WriteWideText(command, u"DBG DEEP");
    PrepareCall({command, out});
    ctx.ecx = 0x5A5A5A5A;
    EXPECT_THROW(LookupGuestFunction(kExec)(&ctx), LeftGuest);
    EXPECT_EQ(codes, (std::vector<uint32_t>{0xC00000FD}));
    EXPECT_EQ(logged, (std::vector<Logged>{{out, u"deeper", 0}}));
    // Every level's guard lies in the chain; the deepest stopped a page above the limit.
    const uint32_t levels = guards_passed;
    // The 64 KiB stack has room for at most 2730 levels of 24 bytes. Stopping a page of 4096 bytes
    // early leaves room for 2560, which lies between the two bounds.
    EXPECT_GT(levels, 2000u);
    EXPECT_LT(levels, 0x10000u / 24);

    // Entered at its self call with the guard open, it goes on the same way.
    codes.clear();
    guards_passed = 0;
    // The first run left the guest in the middle of the recursion, so the chain head is set back
    // to the test's handler and the count to 0 before the second run.
    WriteGuestU32(kpcr, registration);
    PrepareCall({});
    // The entry lies behind the point where the routine opens its guard, so the test opens it with
    // the same tag that the guard handler checks.
    guest::HostGuardEnter(&ctx, 0x237b1c);
    EXPECT_THROW(LookupGuestFunction(kRecurseCall)(&ctx), LeftGuest);
    EXPECT_EQ(codes, (std::vector<uint32_t>{0xC00000FD}));
    EXPECT_GT(guards_passed, 2000u);
}

struct StaticConstructTest : SystemSettingsTest {
    struct Allocation {
        uint32_t cls, outer, name, flags, zero1, device, zero2, object;
    };
    void SetUp() override {
        SystemSettingsTest::SetUp();
        const std::pair<uint32_t, uint32_t> names[] = {{0x237bec, 11}, {0x237bc8, 12}, {0x237bb4, 13}, {0x237ba0, 14},
                                                       {0x237b94, 15}, {0x229bc4, 16}, {0x237b80, 17}, {0x237b64, 18}};
        for (auto [text, index] : names) name_index[text] = index;
        Fake(kNameFindOrAdd, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[1], 1u);
                 WriteGuestU32(c->ecx, name_index.at(a[0]));
                 return c->ecx;
             }));
        Fake(kAllocate, Cdecl(7, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 const uint32_t object = refuse.count(static_cast<uint32_t>(allocations.size())) ? 0 : AllocData(100);
                 allocations.push_back({a[0], a[1], a[2], a[3], a[4], a[5], a[6], object});
                 return object;
             }));
        Fake(kNameHolder, Stdcall(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 constructed[c->ecx] = a;
                 // The base constructor's fake leaves a junk vtable word, so the vtable the test
                 // finds later must have been stored after this call.
                 WriteGuestU32(c->ecx, 0xBAD0BAD0);
                 return c->ecx;
             }));
        Fake(kFlag52, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 constructed[c->ecx] = {};
                 WriteGuestU32(c->ecx, 0xBAD0BAD0);
                 return c->ecx;
             }));
        // Integer and name classes are registered; string and dynamic array ones on demand.
        WriteWords(0x38516c, {0xC1A5516C});
        WriteWords(0x385180, {0xC1A55180});
        // A class global of 0 makes the routine register the class first. The link fake then
        // checks that the record is already stored in the global, which fixes the order: register,
        // store, link.
        WriteWords(0x385184, {0});
        WriteWords(0x38518c, {0});
        for (auto [registration, link, global, record] :
             {std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>{0x492d0, 0x48230, 0x385184, 0xC1A55184},
              {0x49450, 0x48670, 0x38518c, 0xC1A5518C}}) {
            Fake(registration, Cdecl(1, [this, record = record](GuestContext*, const std::vector<uint32_t>& a) {
                     EXPECT_EQ(a[0], 0x229908u);
                     registrations.push_back(record);
                     return record;
                 }));
            Fake(link, Cdecl(0, [this, global = global, record = record](GuestContext*, const std::vector<uint32_t>&) {
                     EXPECT_EQ(ReadGuestU32(global), record);
                     links.push_back(record);
                     return 0u;
                 }));
        }
        owner = 0xC1A55198;
        self = AllocData(108);
        WriteGuestU32(self + 36, owner);
    }
    std::map<uint32_t, uint32_t> name_index;
    std::vector<Allocation> allocations;
    std::map<uint32_t, std::vector<uint32_t>> constructed;
    std::set<uint32_t> refuse;  // allocation numbers that give 0
    std::vector<uint32_t> registrations, links;
    uint32_t owner = 0, self = 0;
};

TEST_F(StaticConstructTest, SixPropertiesAndTwoElementProperties) {
    CallThiscall(kStaticConstruct, self);
    const uint32_t kInt = 0xC1A5516C, kStr = 0xC1A55184, kArr = 0xC1A5518C, kName = 0xC1A55180;
    ASSERT_EQ(allocations.size(), 8u);
    const uint32_t array1 = allocations[4].object, array2 = allocations[6].object;
    // An offset of 0 marks an element property, whose outer is its array and whose constructor
    // takes no arguments. The other offsets follow the field sizes: strings at 48, 60 and 72 take
    // 12 bytes each, and the last array at 96 ends at 108, the size of the block at self.
    const struct {
        uint32_t cls, outer, name, offset, vtable;
    } expected[8] = {{kInt, owner, 11, 44, 0x236c38},  {kStr, owner, 12, 48, 0x229a78}, {kStr, owner, 13, 60, 0x229a78},
                     {kStr, owner, 14, 72, 0x229a78},  {kArr, owner, 15, 84, 0x229b20}, {kStr, array1, 16, 0, 0x229a78},
                     {kArr, owner, 17, 96, 0x229b20},  {kName, array2, 18, 0, 0x236ed8}};
    for (size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const Allocation& a = allocations[i];
        EXPECT_EQ(a.cls, expected[i].cls);
        EXPECT_EQ(a.outer, expected[i].outer);
        EXPECT_EQ(a.name, expected[i].name);
        EXPECT_EQ(a.flags, 4u);
        EXPECT_EQ(a.zero1, 0u);
        EXPECT_EQ(a.device, 0x1f0002u);
        EXPECT_EQ(a.zero2, 0u);
        EXPECT_EQ(ReadGuestU32(a.object), expected[i].vtable);
        if (expected[i].offset != 0)
            EXPECT_EQ(constructed[a.object], (std::vector<uint32_t>{0, expected[i].offset, 0x237bdc, 0x4000}));
        else
            EXPECT_TRUE(constructed.count(a.object) && constructed[a.object].empty());
    }
    EXPECT_EQ(ReadGuestU32(array1 + 92), allocations[5].object);
    EXPECT_EQ(ReadGuestU32(array2 + 92), allocations[7].object);
    // Four properties use the string class and two the array class, yet each class is registered
    // once, because its global is no longer 0 at the second use.
    EXPECT_EQ(registrations, (std::vector<uint32_t>{kStr, kArr}));
    EXPECT_EQ(links, registrations);
}

TEST_F(StaticConstructTest, RefusedAllocationsConstructNothing) {
    // The numbers count calls, so they shift: with array 4 refused its element is never asked for,
    // the second array becomes number 5 and its element number 6. Of the seven calls two are
    // refused, which leaves five constructed objects.
    refuse = {4, 6};  // the first array property, the name list's element property
    CallThiscall(kStaticConstruct, self);
    // No element property without its array; the second array gets an element word of 0.
    ASSERT_EQ(allocations.size(), 7u);
    EXPECT_EQ(allocations[5].name, 17u);
    EXPECT_EQ(allocations[6].name, 18u);
    EXPECT_EQ(allocations[6].outer, allocations[5].object);
    EXPECT_EQ(ReadGuestU32(allocations[5].object + 92), 0u);
    EXPECT_EQ(constructed.size(), 5u);
}

TEST_F(StaticConstructTest, SecondaryEntriesRunTheRemainingRows) {
    const uint32_t previous = AllocData(100);
    for (auto [entry, names] : {std::pair<uint32_t, std::vector<uint32_t>>{0x4aa44, {14, 15, 16, 17, 18}},
                                {0x4ab04, {16, 17, 18}},
                                {0x4ac96, {18}}}) {
        allocations.clear();
        PrepareCall({});
        const uint32_t head = ReadGuestU32(kpcr);
        guest::Push(&ctx, ctx.ebx);
        guest::Push(&ctx, ctx.esi);
        guest::Push(&ctx, ctx.edi);
        guest::HostGuardEnter(&ctx, 0x237b2c);
        guest::Push(&ctx, 0);
        ctx.esi = owner;
        // The two later entries start with an element property, whose array is expected in ebx;
        // its outer and the word at 92 show that. The first entry starts with a plain property, so
        // those checks are left out for it.
        ctx.ebx = previous;
        ctx.ecx = ctx.edi = ctx.eax = 0x5A5A5A5A;
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ReadGuestU32(kpcr), head);
        std::vector<uint32_t> got;
        for (const Allocation& a : allocations) got.push_back(a.name);
        EXPECT_EQ(got, names) << std::hex << entry;
        if (entry != 0x4aa44) EXPECT_EQ(allocations[0].outer, previous);
        if (entry != 0x4aa44) EXPECT_EQ(ReadGuestU32(previous + 92), allocations[0].object);
    }
}

TEST_F(SystemSettingsTest, BaseDestructorPair) {
    std::vector<std::string> steps;
    // While the conditional destroy runs, the root destructor waits on the chain for an
    // exception that would leave it; it is gone again when the root destructor runs.
    Fake(kConditionalDestroy, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             steps.push_back("conditional " + std::to_string(c->ecx));
             EXPECT_EQ(HostRegistrations(c), (std::vector<uint32_t>{kBaseDestruct, c->ecx}));
             return 0u;
         }));
    Fake(kBaseDestruct, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             steps.push_back("base " + std::to_string(c->ecx));
             EXPECT_TRUE(HostRegistrations(c).empty());
             return 0u;
         }));
    Fake(kFree, Cdecl(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
             steps.push_back("free " + std::to_string(a[0]) + " " + std::to_string(a[1]));
             return 0u;
         }));
    const uint32_t object = AllocData(44);
    const std::string o = std::to_string(object);
    CallThiscall(kDestruct, object);
    // The destructor sets two vtable pointers, at 0 and at 40, the last word of the 44 bytes that
    // the delete variant passes to the free routine.
    EXPECT_EQ(ReadGuestU32(object), 0x237a78u);
    EXPECT_EQ(ReadGuestU32(object + 40), 0x237a70u);
    EXPECT_EQ(steps, (std::vector<std::string>{"conditional " + o, "base " + o}));
    steps.clear();
    EXPECT_EQ(CallThiscall(kDelete, object, {0}), object);
    EXPECT_EQ(steps, (std::vector<std::string>{"conditional " + o, "base " + o}));
    steps.clear();
    // Bit 0 of the argument asks for the free: this value has it set among junk higher bits, while
    // the 0 above has it clear. The object address is returned in both cases, even after the free.
    EXPECT_EQ(CallThiscall(kDelete, object, {0xFFFFFFF1}), object);
    EXPECT_EQ(steps, (std::vector<std::string>{"conditional " + o, "base " + o, "free " + o + " 44"}));
}

TEST_F(SystemSettingsTest, CatchRoutinesRethrowTextsAndNameTheRoutine) {
    auto enter = [this](uint32_t entry, uint32_t ebp, uint32_t esp) { return EnterUntilThrow(entry, ebp, esp); };
    // In each row the two entries lie 20 bytes apart, and 0x237b2c and 0x237b1c are the tags of
    // the guards that the static constructor and recursion tests open by hand.
    for (const PropertyCatchPair& p : {PropertyCatchPair{0x4ace9, 0x4acfd, 0x237b2c, 1},
                                       PropertyCatchPair{0x4a86e, 0x4a882, 0x237ad8, 1},
                                       PropertyCatchPair{0x4a8de, 0x4a8f2, 0x237b1c, 1}})
        CheckPropertyCatchPair(enter, history, p);
}

}  // namespace
