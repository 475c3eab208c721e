// The object-system start-up: switches, the cleared hash, the 33 classes in order (and
// not again when registered before), the pending run after the initialised flag, the
// rooted transient package and the name multimap's one pair. The classes' routines are
// fakes at their addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>

#include "object_fakes.h"

namespace {

// Runs the start-up routine at 0x40690 against fakes that log what they are handed, then compares
// those logs with the globals the routine leaves behind. Registration and link fakes share one
// order log and a record map, so a record can be followed from the registration's return value
// through its global to the link. Two tests call the routine from its start with every class
// global empty, one starts with two classes present, one enters it at inner addresses on a
// hand-built stack frame, and one replaces the allocator. The fixture seeds the globals first, so
// a skipped write shows up as a leftover value.
constexpr uint32_t kStaticInit = 0x40690;
constexpr uint32_t kCommandLineText = 0x2f830, kHasSwitch = 0x309d0, kRegisterPending = 0x39f00,
                   kAddToRoot = 0x3a5b0, kPackageConstruct = 0x3ac10, kAllocate = 0x3e480, kRehash = 0x38880,
                   kMapAdd = 0x38900, kLogfEvent = 0x2f8b0;
constexpr uint32_t kHashHeads = 0x381050, kInitialised = 0x385050, kStartupFlag = 0x385054,
                   kTransientPackage = 0x385068, kNameMap = 0x38104c;
// Listed in the order the switches are asked for: the query for text 0x2351fc comes third and
// decides 0x2c5184.
constexpr uint32_t kSwitchGlobals[] = {0x3850b8, 0x2c5188, 0x2c5184};

// One class step: if the global is 0, the registration is called, its returned record is stored in
// the global, and the link runs.
struct StartupRow {
    uint32_t global, registration, link;
};
// Row order is the expected call order, and the inner-entry test indexes into it. Row 21, counted
// from 0, is the package class (0x3ca00, 0x3cac0), so moving a row also shifts the step numbers
// and the 21 used there.
constexpr StartupRow kRows[] = {
    {0x3850bc, 0x39c20, 0x37340}, {0x2f5a6c, 0x18ee0, 0x194a0}, {0x3850d4, 0x3aa10, 0x3c600},
    {0x385198, 0x4b980, 0x4af10}, {0x385164, 0x44930, 0x449f0}, {0x385194, 0x495d0, 0x48a60},
    {0x2f5a60, 0x18c90, 0x19630}, {0x385190, 0x49510, 0x48860}, {0x38518c, 0x49450, 0x48670},
    {0x385188, 0x49390, 0x48420}, {0x385184, 0x492d0, 0x48230}, {0x385180, 0x491f0, 0x47e40},
    {0x38517c, 0x49130, 0x499e0}, {0x385178, 0x49070, 0x47b00}, {0x385174, 0x48fb0, 0x47700},
    {0x385170, 0x48ef0, 0x47550}, {0x38516c, 0x48e30, 0x47440}, {0x385168, 0x48d70, 0x47290},
    {0x3850e4, 0x3aca0, 0x3ce90}, {0x3850e0, 0x40410, 0x3cbd0}, {0x2f525c, 0x127f0, 0x128b0},
    {0x3850dc, 0x3ca00, 0x3cac0}, {0x3850d8, 0x3c7c0, 0x3c880}, {0x3850d0, 0x3f4a0, 0x40220},
    {0x3850c8, 0x3f320, 0x3c4f0}, {0x3850cc, 0x3f3e0, 0x40110}, {0x3850c4, 0x3d6f0, 0x36710},
    {0x3850c0, 0x3c2f0, 0x3c3b0}, {0x2f5b78, 0x1bba0, 0x1a240}, {0x2f5a74, 0x18b50, 0x19a10},
    {0x2f5a70, 0x18a90, 0x19900}, {0x2f5a64, 0x18d60, 0x19740}, {0x3855b0, 0x4c530, 0x4c240},
};

// Every fake writes to the fixture's members, so a test that runs the routine several times has to
// clear the logs it compares.
struct StartupTest : ObjectSystemFixture {
    std::vector<uint32_t> order;  // routine addresses as called
    std::map<uint32_t, uint32_t> records;  // registration -> record it made
    std::map<uint32_t, uint32_t> returns;  // routine -> the return address it was called with
    std::vector<RecordedCall> events, allocations, rooted, map_adds;
    std::vector<uint32_t> switches_seen, initialised_at_registration;
    // The member allocated is both a switch and a result. At 0 the allocation fake refuses and
    // keeps refusing; any other value makes the next call replace it with the address of a new
    // 52-byte block.
    uint32_t present_switch = 0, allocated = 0, initialised_at_pending = 0, constructions = 0;

    void SetUp() override {
        ObjectSystemFixture::SetUp();
        // Non-zero heads, different in each bucket, so the later check for 0 proves that the
        // routine cleared all 4096 of them.
        for (uint32_t b = 0; b < 4096; ++b) WriteGuestU32(kHashHeads + 4 * b, 0xBAD00000 + b);
        for (const StartupRow& r : kRows) WriteGuestU32(r.global, 0);
        // 0x55 is neither 0 nor 1, so an absent switch has to be written as 0 to pass, not merely
        // left alone.
        for (uint32_t g : kSwitchGlobals) WriteGuestU32(g, 0x55);
        WriteWords(kInitialised, {0});
        WriteWords(kStartupFlag, {0});
        WriteWords(kTransientPackage, {0});
        WriteWords(0x296190, {0x1f10001});
        WriteWords(0x296194, {0x1f10002});
        WriteWideText(0x232cfc, u"Transient");
        WriteWideText(0x2305c8, u"MapValue");
        WriteWideText(0x232e04, u"MapKey");
        for (const StartupRow& r : kRows) {
            Fake(r.registration, Cdecl(1, [this, r](GuestContext* c, const std::vector<uint32_t>& a) {
                EXPECT_EQ(a[0], 0x229908u);
                // On entry esp points at the return address, which tells where in the routine the
                // call was made.
                returns[r.registration] = ReadGuestU32(c->esp);
                initialised_at_registration.push_back(ReadGuestU32(kInitialised));
                order.push_back(r.registration);
                return records[r.registration] = AllocData(1280);
            }));
            Fake(r.link, Cdecl(0, [this, r](GuestContext* c, const std::vector<uint32_t>&) {
                returns[r.link] = ReadGuestU32(c->esp);
                // An entry straight at a link has no registration before it. The map then yields a
                // default 0, which matches the global only while that is 0 too.
                EXPECT_EQ(ReadGuestU32(r.global), records[r.registration]);  // stored before the link
                order.push_back(r.link);
                return 0u;
            }));
        }
        Fake(kCommandLineText, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0x2fa610u; }));
        Fake(kHasSwitch, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
            EXPECT_EQ(a[0], 0x2fa610u);
            switches_seen.push_back(a[1]);
            // The default present_switch of 0 equals none of the text addresses asked for, so
            // every switch reads as absent.
            return a[1] == present_switch ? 1u : 0u;
        }));
        Fake(kRegisterPending, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) {
            initialised_at_pending = ReadGuestU32(kInitialised);
            order.push_back(kRegisterPending);
            return 0u;
        }));
        Fake(kAllocate, Cdecl(7, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            allocations.push_back({ReadGuestU32(c->esp), a});
            return allocated = allocated ? AllocData(52) : 0u;
        }));
        Fake(kPackageConstruct, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
            ++constructions;
            // Stamps the object's first word, so a test can tell that the constructor ran on the
            // block that ended up in the global.
            WriteGuestU32(c->ecx, 0x2344a8);
            return c->ecx;
        }));
        Fake(kAddToRoot, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
            rooted.push_back({0, {c->ecx}});
            return 0u;
        }));
        Fake(kRehash, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
            // The map's words have to be set before the rehash: four zeros, then 8.
            EXPECT_EQ(ReadWords(c->ecx, 5), (std::vector<uint32_t>{0, 0, 0, 0, 8}));
            map_adds.push_back({kRehash, {c->ecx}});
            return 0u;
        }));
        Fake(kMapAdd, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            // The key and value arrive as pointers. They are followed during the call, so the log
            // holds name indices and not addresses.
            map_adds.push_back({kMapAdd, {c->ecx, ReadGuestU32(a[0]), ReadGuestU32(a[1])}});
            return 0u;
        }));
        Fake(kLogfEvent, Recorder(3, &events));
    }
};

TEST_F(StartupTest, RegistersTheCoreClassesInOrderThenThePackageAndTheMap) {
    allocated = 1;
    CallCdecl(kStaticInit);
    std::vector<uint32_t> expected;
    for (const StartupRow& r : kRows) {
        expected.push_back(r.registration);
        expected.push_back(r.link);
    }
    expected.push_back(kRegisterPending);
    EXPECT_EQ(order, expected);
    EXPECT_EQ(initialised_at_pending, 1u);
    // The flag is still 0 at each of the 33 registrations, and 1 by the time the pending run
    // starts.
    EXPECT_EQ(initialised_at_registration, std::vector<uint32_t>(33, 0));
    EXPECT_EQ(ReadGuestU32(kStartupFlag), 1u);
    for (uint32_t b = 0; b < 4096; ++b) ASSERT_EQ(ReadGuestU32(kHashHeads + 4 * b), 0u) << b;
    EXPECT_EQ(switches_seen, (std::vector<uint32_t>{0x23521c, 0x235208, 0x2351fc}));
    for (uint32_t g : kSwitchGlobals) EXPECT_EQ(ReadGuestU32(g), 0u);
    // The transient package: allocated at the top with the package class and constructed.
    ASSERT_EQ(allocations.size(), 1u);
    // The first argument is the record that the package class's own registration returned, which
    // ties this allocation to the class steps before it.
    EXPECT_EQ(allocations[0].args, (std::vector<uint32_t>{records[0x3ca00], 0, names[u"Transient"], 0, 0, 0x1f10002, 0}));
    uint32_t package = ReadGuestU32(kTransientPackage);
    EXPECT_EQ(ReadGuestU32(package), 0x2344a8u);
    ASSERT_EQ(rooted.size(), 1u);
    EXPECT_EQ(rooted[0].args[0], package);
    // The map: 20 bytes from the allocator, rehashed, holding key -> value.
    uint32_t map = ReadGuestU32(kNameMap);
    // The map's block is the last thing requested from the allocator, hence back().
    EXPECT_EQ(allocator_calls.back().size, 20u);
    EXPECT_EQ(allocator_calls.back().tag, 0x2295b8u);
    EXPECT_EQ(allocator_calls.back().result, map);
    ASSERT_EQ(map_adds.size(), 2u);
    // Entry 0 is the rehash and entry 1 the add, so the pair goes into a map that is already
    // rehashed.
    EXPECT_EQ(map_adds[1].args, (std::vector<uint32_t>{map, names[u"MapKey"], names[u"MapValue"]}));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].args, (std::vector<uint32_t>{0x1f10001, 762, 0x2351c0}));
    EXPECT_EQ(ReadGuestU32(kInitialised), 1u);
}

TEST_F(StartupTest, ClassStepsReturnInsideTheRoutine) {
    allocated = 1;
    CallCdecl(kStaticInit);
    // The object112_base2 step's calls return where the class's own description puts them.
    EXPECT_EQ(returns[0x1bba0], 0x40a97u);
    // This is also where the next step begins: the inner-entry test enters step 29 at 0x40aa4, in
    // its test phase.
    EXPECT_EQ(returns[0x1a240], 0x40aa4u);
    // Every step's calls return inside the routine, the registration before the link.
    for (const StartupRow& r : kRows) {
        EXPECT_GT(returns[r.registration], 0x40690u) << std::hex << r.registration;
        EXPECT_LT(returns[r.registration], returns[r.link]) << std::hex << r.registration;
        EXPECT_LT(returns[r.link], 0x40b31u) << std::hex << r.link;
    }
}

// The member allocated keeps its default 0 here, so the same run also covers the refused package.
TEST_F(StartupTest, ClassesRegisteredBeforeAreLeftAndSwitchesAreRead) {
    // The metaclass and object64_c were made before; the purge switch is on.
    WriteGuestU32(0x2f5a6c, 0x1f0aa00);
    WriteGuestU32(0x3850c4, 0x1f0bb00);
    present_switch = 0x2351fc;
    CallCdecl(kStaticInit);
    for (uint32_t r : {0x18ee0u, 0x194a0u, 0x3d6f0u, 0x36710u})
        EXPECT_EQ(std::count(order.begin(), order.end(), r), 0) << std::hex << r;
    // 33 rows less the 2 present leave 31 steps of two calls each, plus the pending run: 63.
    EXPECT_EQ(order.size(), 2u * 31 + 1);
    EXPECT_EQ(ReadGuestU32(0x2f5a6c), 0x1f0aa00u);
    EXPECT_EQ(ReadWords(kSwitchGlobals[0], 1)[0], 0u);
    EXPECT_EQ(ReadGuestU32(kSwitchGlobals[1]), 0u);
    EXPECT_EQ(ReadGuestU32(kSwitchGlobals[2]), 1u);
    // A refused transient package: no constructor, global 0, and a 0 root entry.
    EXPECT_EQ(ReadGuestU32(kTransientPackage), 0u);
    EXPECT_EQ(constructions, 0u);
    ASSERT_EQ(rooted.size(), 1u);
    EXPECT_EQ(rooted[0].args[0], 0u);
}

// An entry in the middle of a step does the rest of that step, then every later one. Entering step
// 23 at its store gives 1 link, 18 calls for rows 24 to 32, the pending run and the package
// class's 2 late calls: 22 in all.
TEST_F(StartupTest, EntriesInsideTheStepsRunFromTheirPhase) {
    struct Case {
        uint32_t entry, step;  // step counted from 0
        int phase;             // 0 test, 1 registration, 2 store, 3 link
    } cases[] = {{0x4080f, 7, 2},  {0x4086e, 10, 3}, {0x408f7, 15, 1}, {0x409fc, 23, 2}, {0x40a20, 24, 3},
                 {0x40a68, 27, 0}, {0x40a6c, 27, 0}, {0x40a70, 27, 1}, {0x40a78, 27, 2}, {0x40a7c, 27, 3},
                 {0x40a80, 27, 3}, {0x40a90, 28, 1}, {0x40aa4, 29, 0}, {0x40aac, 29, 1}, {0x40ac4, 30, 0},
                 {0x40ac8, 30, 1}, {0x40ad0, 30, 1}, {0x40ad8, 30, 2}};
    for (const Case& c : cases) {
        for (bool present : {false, true}) {
            // A present class matters only where the test or the registration is still ahead. In
            // the link phase, a filled global would not match the 0 that the link fake finds in
            // the cleared map.
            if (present && c.phase > 1) continue;
            order.clear();
            for (const StartupRow& r : kRows) WriteGuestU32(r.global, 0);
            // With the step's class there already the test skips the step; the registration does not look.
            if (present) WriteGuestU32(kRows[c.step].global, 0x1f0ee00);
            WriteGuestU32(kInitialised, 0);
            allocated = 1;
            // Entering past the prologue means building the frame by hand: saved ebp, 0x40 bytes
            // of locals, then edi, esi and ebx at the bottom where the epilogue takes them back.
            // The sentinel check on esi at the end of the loop depends on this layout.
            PrepareCall({});
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, ctx.ebp);
            ctx.ebp = ctx.esp;
            WriteGuestU32(ctx.ebp - 0xC, 0xFFFFFFFF);
            ctx.esp -= 0x40;
            WriteWords(ctx.esp, {GuestFixture::kSentinelEdi, GuestFixture::kSentinelEsi, GuestFixture::kSentinelEbx});
            ctx.eax = 0x1f0cc00;  // the record a registration just returned
            records.clear();
            returns.clear();
            // Entering at the store skips the registration, so the record waiting in eax is
            // entered in the map by hand for the link fake to compare.
            if (c.phase == 2) records[kRows[c.step].registration] = 0x1f0cc00;
            LookupGuestFunction(c.entry)(&ctx);
            std::vector<uint32_t> expected;
            const bool skipped = c.phase == 0 && present;
            if (c.phase <= 1 && !skipped) expected.push_back(kRows[c.step].registration);
            if (!skipped) expected.push_back(kRows[c.step].link);
            for (size_t i = c.step + 1; i < std::size(kRows); ++i) {
                expected.push_back(kRows[i].registration);
                expected.push_back(kRows[i].link);
            }
            expected.push_back(kRegisterPending);
            // With step 21 passed over, the package class's global is still 0 when the transient
            // package needs it, so the registration and link come after the pending run.
            if (c.step > 21) {  // the package class's step did not run: the transient package registers it
                expected.push_back(0x3ca00);
                expected.push_back(0x3cac0);
            }
            EXPECT_EQ(order, expected) << std::hex << c.entry << (present ? " present" : "");
            if (c.step > 21) {  // its calls return between the package name's and the allocation's
                for (uint32_t r : {0x3ca00u, 0x3cac0u}) {
                    EXPECT_GT(returns[r], 0x40b45u) << std::hex << c.entry << " " << r;
                    EXPECT_LT(returns[r], 0x40b7au) << std::hex << c.entry << " " << r;
                }
                EXPECT_LT(returns[0x3ca00], returns[0x3cac0]);
            }
            if (c.phase == 2) EXPECT_EQ(ReadGuestU32(kRows[c.step].global), 0x1f0cc00u);
            EXPECT_EQ(ctx.esi, GuestFixture::kSentinelEsi);
        }
    }
}

TEST_F(StartupTest, TheNameMultimapBlockIsClearedOrItsLackStops) {
    // A used block: its five words are set before the rehash (the fake checks them) and
    // nothing around it is written.
    allocated = 1;
    // The 40 bytes are 8 of margin, the 20-byte block and 12 of margin. Each word holds its own
    // offset, so the word just after the block, at offset 28, must still read 0x5A5A001C.
    const uint32_t around = AllocData(40), block = around + 8;
    for (uint32_t i = 0; i < 40; i += 4) WriteGuestU32(around + i, 0x5A5A0000 + i);
    uint32_t handed = 0;
    const uint32_t vtable = AllocData(16);
    // Slot 0 of the replacement table answers the allocator's requests. It captures handed by
    // reference, so changing that variable later changes what the next request gets.
    WriteGuestU32(vtable, FakeAt(Stdcall(2, [&handed](GuestContext*, const std::vector<uint32_t>& a) {
        EXPECT_EQ(a, (std::vector<uint32_t>{20, 0x2295b8}));
        return handed;
    })));
    WriteGuestU32(ReadGuestU32(0x2961a0), vtable);
    handed = block;
    CallCdecl(kStaticInit);
    EXPECT_EQ(ReadGuestU32(kNameMap), block);
    ASSERT_FALSE(map_adds.empty());
    EXPECT_EQ(map_adds[0].args[0], block);
    EXPECT_EQ(ReadWords(around, 2), (std::vector<uint32_t>{0x5A5A0000, 0x5A5A0004}));
    EXPECT_EQ(ReadWords(block + 20, 3), (std::vector<uint32_t>{0x5A5A001C, 0x5A5A0020, 0x5A5A0024}));
    // No block: the guest would add the pair to map 0.
    handed = 0;
    // The death test runs the call in a child process, so the stop does not end the test program.
    // The pattern expects the routine's address ahead of the message.
    EXPECT_DEATH(CallCdecl(kStaticInit), "00040690.*no memory for the name multimap");
}

}  // namespace
