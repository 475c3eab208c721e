// The actor package's class registry: every registration through the class form, the links
// on an empty and on a populated registry, the getters, and the entries inside them.
#include <string>
#include <vector>

#include "engine/engine_object/class_fixture.h"

namespace {

// Covers a package of classes whose registrations create records and whose links fill in super
// class, within-class and metaclass. The fixture fakes the record constructor, the root class and
// the metaclass, and logs what happens in events, so a test can check the order across a whole
// chain of parents. Preset puts finished records into globals when a test wants a populated
// registry; otherwise getters and links create the parents on demand. Tests of inner entries
// rebuild the routine's frame with Push and OpenFrame and check through Enter that stack, saved
// registers and exception chain are restored.
constexpr uint32_t kPackage = 0x230498, kCorePackage = 0x229908, kFile = 0x23ff18, kHandler = 0x19d39b;
constexpr uint32_t kRecordConstruct = 0x18980, kRootRegister = 0x39c20, kRootLink = 0x37340,
                   kMetaRegister = 0x18ee0, kMetaLink = 0x194a0;
// The fixture fills 40 words from here as a vtable, and each fake record points to it.
constexpr uint32_t kRecordVtable = 0x22b2f0;
constexpr uint32_t kUnset = 0xC0C0C0C0;  // what a fresh record holds at +36, +40 and +1184

struct Row {
    const char* label;
    // The registration is the routine's address and the line is what its assertion reports. The
    // label serves the event log and the generated name texts and is never compared with guest
    // data.
    uint32_t registration, size, flags, name, constructor, line;
};
// The class table: registration, instance size, flags, class-name text, internal
// constructor and the assertion line.
const Row kRows[] = {
    {"actor_base", 0x71940, 1080, 0x800, 0x243262, 0x71540, 27},
    {"actor1080_b", 0x71a00, 1080, 0x0, 0x243272, 0x71720, 28},
    {"actor1080_c", 0x71ac0, 1080, 0x0, 0x243282, 0x716f0, 30},
    {"actor1088_a", 0x71b80, 1088, 0x0, 0x24329a, 0x71730, 32},
    {"actor1572", 0x71c40, 1572, 0x800, 0x2432ae, 0x716d0, 33},
    {"actor1848", 0x71d00, 1848, 0x804, 0x2432be, 0x71670, 34},
    {"actor1548", 0x71dc0, 1548, 0x4, 0x2432d6, 0x715e0, 35},
    {"actor3428_a", 0x71e80, 3428, 0x4, 0x2432ea, 0x71820, 36},
    {"actor1484_a", 0x71f40, 1484, 0x800, 0x2432fa, 0x71660, 37},
    {"actor1484_b", 0x72000, 1484, 0x0, 0x24330e, 0x71680, 38},
    {"actor1392_a", 0x720c0, 1392, 0x0, 0x24332a, 0x717b0, 39},
    {"actor1392_b", 0x72180, 1392, 0x0, 0x24333e, 0x71750, 40},
    {"actor1396_a", 0x72240, 1396, 0x0, 0x243362, 0x71770, 41},
    {"actor2148_a", 0x72300, 2148, 0x4, 0x24337e, 0x71810, 42},
    {"actor1128_a", 0x723c0, 1128, 0x0, 0x24338e, 0x71700, 43},
    {"actor1116", 0x72480, 1116, 0x0, 0x2433b6, 0x71590, 44},
    {"actor1124_b", 0x72540, 1124, 0x0, 0x2433ce, 0x71830, 45},
    {"actor1664", 0x72600, 1664, 0x0, 0x2433e6, 0x71690, 46},
    {"actor1436", 0x726c0, 1436, 0x0, 0x243402, 0x717d0, 47},
    {"actor1400", 0x72780, 1400, 0x0, 0x24341a, 0x717c0, 48},
    {"actor1080_d", 0x72840, 1080, 0x0, 0x243436, 0x716e0, 49},
    {"actor1304", 0x72900, 1304, 0x800, 0x24344a, 0x716a0, 50},
    {"actor1396_b", 0x729c0, 1396, 0x0, 0x243462, 0x71780, 51},
    {"actor1080_e", 0x72a80, 1080, 0x0, 0x243482, 0x71880, 52},
    {"actor1144_a", 0x72b40, 1144, 0x0, 0x243496, 0x71890, 53},
    {"actor1392_c", 0x72c00, 1392, 0x0, 0x2434aa, 0x717e0, 54},
    {"actor1392_d", 0x72cc0, 1392, 0x0, 0x2434ca, 0x71760, 55},
    {"actor1404", 0x72d80, 1404, 0x0, 0x2434e6, 0x717f0, 56},
    {"actor1120", 0x72e40, 1120, 0x4, 0x243506, 0x715b0, 57},
    {"actor1772", 0x72f00, 1772, 0x0, 0x243512, 0x71740, 58},
    {"actor1100_a", 0x72fc0, 1100, 0x0, 0x24351e, 0x71630, 59},
    {"actor1140", 0x73080, 1140, 0x0, 0x243536, 0x715a0, 60},
    {"actor1432", 0x73140, 1432, 0x0, 0x24354a, 0x71790, 61},
    {"actor1412", 0x73200, 1412, 0x0, 0x243562, 0x717a0, 62},
    {"actor1080_f", 0x732c0, 1080, 0x0, 0x243576, 0x715c0, 63},
    {"actor1080_g", 0x73380, 1080, 0x0, 0x243582, 0x71600, 64},
    {"actor1176_a", 0x73440, 1176, 0x800, 0x2435a6, 0x71620, 65},
    {"actor1080_h", 0x73500, 1080, 0x8, 0x2435d6, 0x715f0, 66},
    {"actor1288", 0x735c0, 1288, 0x4, 0x2435f2, 0x71640, 67},
    {"actor1320", 0x73680, 1320, 0x4, 0x243606, 0x71650, 68},
    {"actor1376", 0x73740, 1376, 0x804, 0x243622, 0x71610, 69},
    {"object152", 0x71430, 152, 0x0, 0x243246, 0x71420, 70},
    {"actor1100_b", 0x73800, 1100, 0x0, 0x24364e, 0x71710, 71},
    {"actor1124_c", 0x738c0, 1124, 0x0, 0x243666, 0x71580, 72},
    {"actor1172_a", 0x73980, 1172, 0x0, 0x243676, 0x71860, 73},
    {"actor1088_b", 0x73a40, 1088, 0x0, 0x243696, 0x71870, 74},
    {"actor1360", 0x73b00, 1360, 0x800, 0x2436b2, 0x716c0, 75},
    {"actor1332", 0x73bc0, 1332, 0x800, 0x2436be, 0x716b0, 76},
    {"actor1080_i", 0x73c80, 1080, 0x0, 0x2436ce, 0x715d0, 77},
    {"actor3992", 0x73d40, 3992, 0x0, 0x2436e6, 0x71570, 78},
    {"actor1080_j", 0x73e00, 1080, 0x0, 0x243702, 0x71840, 79},
    {"actor1192", 0x73ec0, 1192, 0x0, 0x243722, 0x71850, 80},
    {"object52_d", 0x7c0e0, 52, 0x0, 0x2445ca, 0x7b960, 81},
    {"actor1080_k", 0x73f80, 1080, 0x0, 0x243742, 0x71800, 82},
    {"actor1196", 0x74040, 1196, 0x0, 0x24375a, 0x71550, 84},
    {"actor1312", 0x74100, 1312, 0x800, 0x24376a, 0x71560, 85},
};

// Turns a name text address back into a row's label so that events read as class names. An address
// outside the table gives "?", which then fails the comparison of events.
std::string LabelOf(uint32_t name_text) {
    for (const Row& r : kRows)
        if (r.name == name_text) return r.label;
    return "?";
}

// Globals of the classes the tests link.
constexpr uint32_t kActorBaseG = 0x447f68, kActor1304G = 0x447fbc, kActor1332G = 0x448024, kActor1360G = 0x448020,
                   kActor1080FG = 0x447ff0, kActor1080GG = 0x447ff4, kActor1376G = 0x448008,
                   kActor1484AG = 0x447f88, kActor1848G = 0x447f7c, kActor1080HG = 0x447ffc,
                   kActor1080BG = 0x447f6c, kActor1392BG = 0x447f94, kActor1172AG = 0x448018,
                   kActor1088BG = 0x44801c, kActor1432G = 0x447fe8;

// Fixture for registrations, links and getters. A test picks its starting state with Preset and
// PresetCore; without them the registry is empty, and the root class and metaclass are created on
// first need through the fakes.
struct ActorPackageTest : ClassFixture {
    void SetUp() override {
        ClassFixture::SetUp();
        // The package's class globals lie side by side from 0x447f68 to 0x448048, 57 words in all,
        // so one loop clears them.
        for (uint32_t g = 0x447f68; g <= 0x448048; g += 4) WriteWords(g, {0});
        const std::pair<uint32_t, const char*> texts[] = {
            {kPackage, "ActorPackage"}, {kCorePackage, "CorePackage"}, {0x229914, "ConfigName"},
            {0x2295b8, "ClassRecordTag"}, {0x229bf0, "record != 0"}, {kFile, "actors.cpp"},
            {0x2445ca, "Object52DName"}};
        for (const auto& [address, text] : texts) WriteText(address, text);
        // The text is the label with Name added, for example actor1572Name.
        for (const Row& r : kRows) WriteText(r.name, std::string(r.label) + "Name");
        // The record constructor: records this and its 13 arguments, and what the frame
        // holds while it runs; leaves the link fields unset.
        Fake(kRecordConstruct, Stdcall(13, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // The registration's frame is the innermost one while the constructor runs; +4 is
                 // its handler and +8 its try level.
                 const uint32_t frame = ReadGuestU32(kpcr);
                 constructs.push_back({c->ecx, a});
                 frames.push_back({ReadGuestU32(frame + 4), ReadGuestU32(frame + 8)});
                 // Argument 7, counted from 0, is the name text, which identifies the class being
                 // registered.
                 events.push_back("register " + LabelOf(a[7]));
                 WriteWords(c->ecx, {kRecordVtable});
                 // The link fields get a marker instead of 0, because 0 is a valid result for the
                 // super class.
                 WriteWords(c->ecx + 36, {kUnset, kUnset});
                 WriteWords(c->ecx + 1184, {kUnset});
                 return c->ecx;
             }));
        // The assertion: its arguments, and the handler and try level of the frame it runs in.
        Fake(kAssertFail, [this](GuestContext* c) {
            const uint32_t frame = ReadGuestU32(kpcr);
            assert_frames.push_back({ReadGuestU32(frame + 4), ReadGuestU32(frame + 8)});
            // The recorder runs as part of this fake, after the frame has been read, and still
            // sees the guest stack as the assertion was called.
            Recorder(3, &asserts)(c);
        });
        // The root class and the metaclass are registered by routines outside the package, so they
        // appear in events but not in constructs.
        OuterClass(0x3850bc, kRootRegister, kRootLink, "root");
        OuterClass(0x2f5a6c, kMetaRegister, kMetaLink, "metaclass");
        Fake(kObjectsInitialised, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                 events.push_back("initialised?");
                 // Each link asks this once near its end, so one "initialised?" in events stands
                 // for one link that ran through.
                 return initialised;
             }));
        // Slot 20 of the record vtable: the finishing virtual, with where it returns to.
        const uint32_t finish = FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
            // At this point esp addresses the return address, so the log shows whether the link
            // called the virtual or jumped to it with its own frame already gone.
            finished.push_back({c->ecx, ReadGuestU32(c->esp), c->esp});
            return 0x7E57F1A1u;
        }));
        // Slot 20 lies at byte offset 80 and is the only one with a working function. The others
        // hold 0xDEAD0000 plus their index, so a call through a wrong slot cannot be logged as
        // finishing.
        for (uint32_t i = 0; i < 40; ++i) WriteWords(kRecordVtable + 4 * i, {i == 20 ? finish : 0xDEAD0000 + i});
    }
    // A class registered and linked by other code: its registration gives a fresh record,
    // its link records the class global it finds.
    void OuterClass(uint32_t global, uint32_t registration, uint32_t link, std::string name) {
        Fake(registration, Cdecl(1, [this, name](GuestContext*, const std::vector<uint32_t>& a) {
                 events.push_back(name + " register");
                 outer_arguments.push_back(a[0]);
                 // Each registration allocates anew, so a class registered twice ends with a
                 // different record and the repetition shows.
                 uint32_t r = AllocData(1280);
                 WriteWords(r, {kRecordVtable});
                 return r;
             }));
        Fake(link, Cdecl(0, [this, global, name](GuestContext*, const std::vector<uint32_t>&) {
                 events.push_back(name + " link");
                 // Reading the global here proves that the caller published the record before it
                 // ran the link.
                 outer_link_globals.push_back(ReadGuestU32(global));
                 return 0u;
             }));
    }
    // A record already registered at `global`.
    uint32_t Preset(uint32_t global) {
        uint32_t r = AllocData(1280);
        WriteWords(r, {kRecordVtable});
        // Markers at +36, +40 and +1184 let a test tell fields that a partial link left alone from
        // fields it stored.
        WriteWords(r + 36, {kUnset, kUnset});
        WriteWords(r + 1184, {kUnset});
        WriteWords(global, {r});
        return r;
    }
    // Root class and metaclass present.
    void PresetCore() {
        // Keeps both records in members, so later checks can compare against them even after a
        // global changes.
        root = Preset(0x3850bc);
        meta = Preset(0x2f5a6c);
    }
    uint32_t Field(uint32_t record, uint32_t offset) { return ReadGuestU32(record + offset); }
    // The root and metaclass expectations are read from their globals at the time of the check, so
    // this also works when the link had to create them itself.
    void ExpectLinked(uint32_t record, uint32_t super) {
        EXPECT_EQ(Field(record, 40), super);
        EXPECT_EQ(Field(record, 1184), ReadGuestU32(0x3850bc));
        EXPECT_EQ(Field(record, 36), ReadGuestU32(0x2f5a6c));
    }
    // Enters a secondary entry with the stack as PrepareCall left it plus what the test
    // pushed; checks the exit as a call would (esp, the saved registers, the chain head).
    uint32_t Enter(uint32_t entry, uint32_t expected_esp, uint32_t head) {
        // Runs the entry on ctx as the test prepared it, with no call helper in between to reset
        // registers.
        GuestFunction f = LookupGuestFunction(entry);
        EXPECT_NE(f, nullptr) << std::hex << entry;
        if (f) f(&ctx);
        EXPECT_EQ(ctx.esp, expected_esp);
        // The saved registers must hold their sentinels again on exit, which also means that a
        // hand-built frame has to contain the values the routine will pop.
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        // The exception chain must be back at the frame that was innermost before the routine
        // opened its own.
        EXPECT_EQ(ReadGuestU32(kpcr), head);
        return ctx.eax;
    }
    void Push(uint32_t v) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, v);
    }

    // The registration's frame as its primary path builds it, after PrepareCall({package}).
    uint32_t OpenFrame(bool registers = true) {
        // Builds the frame downwards: try level, handler, previous head. The previous head is
        // returned, though the tests here save it before they call.
        const uint32_t head = ReadGuestU32(kpcr);
        Push(0xFFFFFFFF);
        Push(kHandler);
        Push(head);
        WriteGuestU32(kpcr, ctx.esp);
        // With all seven words pushed, edi is at esp, esi at +4, ebx at +8, the local at +12, the
        // previous head at +16, the handler at +20 and the try level at +24. Entries that still do
        // the saving themselves take false.
        if (registers) {
            Push(0x10CA1000);  // the local
            Push(ctx.ebx);
            Push(ctx.esi);
            Push(ctx.edi);
        }
        return head;
    }

    struct Finish {
        uint32_t record, return_address, esp;
        // Allows a whole list of finishing calls to be compared at once, including how many there
        // were.
        bool operator==(const Finish&) const = default;
    };
    uint32_t root = 0, meta = 0;
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> constructs;
    std::vector<std::pair<uint32_t, uint32_t>> frames;  // (handler, try level) during construction
    std::vector<std::pair<uint32_t, uint32_t>> assert_frames;  // and during the assertion
    std::vector<std::string> events;
    std::vector<uint32_t> outer_arguments, outer_link_globals;
    std::vector<Finish> finished;
};

// Argument order of the record constructor, where the tests index 7 for the name, 8 for the
// package and 11 for the internal constructor. The order must match what the guest pushes.
std::vector<uint32_t> ConstructArguments(const Row& r, uint32_t package) {
    return {0, r.size, r.flags, 0, 0, 0, 0, r.name, package, 0x229914, 0x4084004, r.constructor, 0x4b140};
}
const Row& RowOf(uint32_t registration) {
    for (const Row& r : kRows)
        if (r.registration == registration) return r;
    // An unknown address is reported as a test failure. The first row is returned afterwards only
    // because a reference has to refer to something.
    ADD_FAILURE() << std::hex << registration;
    return kRows[0];
}

TEST_F(ActorPackageTest, EveryRegistrationAllocatesAndConstructsItsRecord) {
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.label);
        constructs.clear();
        frames.clear();
        allocator_calls.clear();
        const uint32_t record = CallCdecl(r.registration, {kPackage});
        ASSERT_EQ(allocator_calls.size(), 1u);
        // One allocation per registration, of 0x500 or 1280 bytes for every class, whatever its
        // instance size.
        EXPECT_EQ(allocator_calls[0].slot, 0);
        EXPECT_EQ(allocator_calls[0].size, 0x500u);
        EXPECT_EQ(allocator_calls[0].tag, 0x2295b8u);
        ASSERT_EQ(constructs.size(), 1u);
        EXPECT_EQ(constructs[0].first, allocator_calls[0].result);
        EXPECT_EQ(constructs[0].second, ConstructArguments(r, kPackage));
        // The frame is in place and its try level set to 0 before the constructor is entered.
        EXPECT_EQ(frames[0], (std::pair<uint32_t, uint32_t>{kHandler, 0}));
        EXPECT_EQ(record, allocator_calls[0].result);
    }
    EXPECT_TRUE(asserts.empty());
    // A registration only returns its record. Storing it in the class global is left to the
    // caller, so none of the package's globals may have changed.
    for (uint32_t g = 0x447f68; g <= 0x448048; g += 4) EXPECT_EQ(ReadGuestU32(g), 0u) << std::hex << g;
}

TEST_F(ActorPackageTest, ARecordConstructorGivingZeroAsserts) {
    // The allocation succeeds here and the constructor gives 0, so the assertion must test the
    // constructor's result and not only the memory.
    Fake(kRecordConstruct, Stdcall(13, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    EXPECT_EQ(CallCdecl(0x73d40, {kPackage}), 0u);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, kFile, 78}));
    // The try level is back at -1 before the assertion, so it runs outside the guarded part
    // although the frame is still linked.
    EXPECT_EQ(assert_frames[0], (std::pair<uint32_t, uint32_t>{kHandler, 0xFFFFFFFF}));
}

TEST_F(ActorPackageTest, TheReceivedPackageTextReachesTheRecord) {
    CallCdecl(0x73500, {0x5A5A0019});
    ASSERT_EQ(constructs.size(), 1u);
    // The routine passes on the text address it was given and does not put in the package's own.
    EXPECT_EQ(constructs[0].second[8], 0x5A5A0019u);
}

TEST_F(ActorPackageTest, AFailedAllocationAssertsWithTheRowsLine) {
    InstallEmptyAllocator();
    for (const Row& r : kRows) {
        // Only the assertions are cleared per row. The log of constructs is left to grow, so the
        // check at the end covers all rows together.
        asserts.clear();
        EXPECT_EQ(CallCdecl(r.registration, {kPackage}), 0u) << r.label;
        ASSERT_EQ(asserts.size(), 1u);
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, kFile, r.line})) << r.label;
        // The recorded return address is the registration's own entry, which shows which routine
        // asserted.
        EXPECT_EQ(asserts[0].return_address, r.registration);
        EXPECT_EQ(assert_frames.back(), (std::pair<uint32_t, uint32_t>{kHandler, 0xFFFFFFFF})) << r.label;
    }
    EXPECT_EQ(RowOf(0x71940).line, 27u);  // actor_base, object152 and object52_d
    EXPECT_EQ(RowOf(0x71430).line, 70u);
    EXPECT_EQ(RowOf(0x7c0e0).line, 81u);
    EXPECT_TRUE(constructs.empty());
}

// Each link on a populated registry: its parent's record, the root class, the metaclass.
TEST_F(ActorPackageTest, EveryLinkFindsItsParent) {
    // Each row pairs a link with the global it completes and the global of its expected parent, so
    // a link that reads the wrong parent's global fails.
    const struct {
        uint32_t link, global, parent;
    } links[] = {
    {0x74410, 0x447f6c, 0x447f68},  // actor1080_b <- actor_base
    {0x74520, 0x447f94, 0x447f68},  // actor1392_b <- actor_base
    {0x74630, 0x447fa4, 0x447f68},  // actor1116 <- actor_base
    {0x74740, 0x447fa8, 0x447f68},  // actor1124_b <- actor_base
    {0x74850, 0x447fb8, 0x447f68},  // actor1080_d <- actor_base
    {0x74960, 0x447fbc, 0x447f68},  // actor1304 <- actor_base
    {0x74a70, 0x447fc4, 0x447f68},  // actor1080_e <- actor_base
    {0x74b80, 0x447fd8, 0x447f68},  // actor1120 <- actor_base
    {0x74c90, 0x447fdc, 0x447f68},  // actor1772 <- actor_base
    {0x74da0, 0x447ff0, 0x447f68},  // actor1080_f <- actor_base
    {0x74eb0, 0x448014, 0x447f68},  // actor1124_c <- actor_base
    {0x74fc0, 0x448018, 0x447f68},  // actor1172_a <- actor_base
    {0x750d0, 0x44801c, 0x447f68},  // actor1088_b <- actor_base
    {0x751e0, 0x44802c, 0x447f68},  // actor3992 <- actor_base
    {0x752f0, 0x448030, 0x447f68},  // actor1080_j <- actor_base
    {0x75400, 0x44803c, 0x447f68},  // actor1080_k <- actor_base
    {0x75510, 0x448044, 0x448040},  // actor1312 <- actor1196
    {0x79a40, 0x447fe8, 0x447f94},  // actor1432 <- actor1392_b
    {0x79b50, 0x447fec, 0x447f94},  // actor1412 <- actor1392_b
    {0x79c60, 0x447ff4, 0x447ff0},  // actor1080_g <- actor1080_f
    {0x79d70, 0x447ffc, 0x447ff0},  // actor1080_h <- actor1080_f
    {0x79e80, 0x448000, 0x447ff0},  // actor1288 <- actor1080_f
    {0x79f90, 0x448010, 0x447fb8},  // actor1100_b <- actor1080_d
    {0x7a0a0, 0x448024, 0x447fbc},  // actor1332 <- actor1304
    {0x7a1b0, 0x448028, 0x447ff0},  // actor1080_i <- actor1080_f
    {0x7a2c0, 0x448034, 0x448030},  // actor1192 <- actor1080_j
    {0x7b970, 0x447f7c, 0x447f88},  // actor1848 <- actor1484_a
    {0x7ba80, 0x447f8c, 0x447f88},  // actor1484_b <- actor1484_a
    {0x7bb90, 0x447fac, 0x447f88},  // actor1664 <- actor1484_a
    {0x7bca0, 0x447ff8, 0x447ff4},  // actor1176_a <- actor1080_g
    {0x7bdb0, 0x448004, 0x448000},  // actor1320 <- actor1288
    {0x7bec0, 0x448008, 0x447ff4},  // actor1376 <- actor1080_g
    {0x7bfd0, 0x448020, 0x448024},  // actor1360 <- actor1332
    };
    PresetCore();
    // Every global gets a record of its own, so a wrong parent is never mistaken for the right one
    // by being equal.
    for (uint32_t g = 0x447f68; g <= 0x448048; g += 4) Preset(g);
    for (const auto& l : links) {
        events.clear();
        CallCdecl(l.link);
        ExpectLinked(ReadGuestU32(l.global), ReadGuestU32(l.parent));
        // With every relation present the link has nothing to register, and the only event left is
        // its start-up question.
        EXPECT_EQ(events, (std::vector<std::string>{"initialised?"})) << std::hex << l.link;
    }
    EXPECT_TRUE(constructs.empty());
}

// actor1360 on an empty registry: each class registered and published before its link,
// the links completing innermost first.
TEST_F(ActorPackageTest, TheGetterRegistersTheParentChainOnDemand) {
    std::vector<uint32_t> published;  // the four globals when actor_base's link runs
    // The parent's link at the end of the chain is replaced, so the walk up stops here and the
    // state at the deepest point can be captured.
    Fake(0x69c80, Cdecl(0, [&](GuestContext*, const std::vector<uint32_t>&) {
             events.push_back("actor_base link");
             // Reads two adjacent globals, 0x448020 for actor1360 and 0x448024 for actor1332.
             published = ReadWords(kActor1360G, 2);
             published.push_back(ReadGuestU32(kActor1304G));
             published.push_back(ReadGuestU32(kActorBaseG));
             return 0u;
         }));
    const uint32_t r1360 = CallCdecl(0x7d480);
    const uint32_t r1332 = ReadGuestU32(kActor1332G), r1304 = ReadGuestU32(kActor1304G),
                   base = ReadGuestU32(kActorBaseG);
    // One record each for actor1360, actor1332, actor1304 and actor_base. The root class and the
    // metaclass come from their own fakes and are not counted.
    ASSERT_EQ(constructs.size(), 4u);
    EXPECT_EQ(r1360, constructs[0].first);
    EXPECT_EQ(ReadGuestU32(kActor1360G), r1360);
    EXPECT_EQ((std::vector<uint32_t>{constructs[1].first, constructs[2].first, constructs[3].first}),
              (std::vector<uint32_t>{r1332, r1304, base}));
    // All four globals were filled by the time the innermost link ran. Without that, a link that
    // looks up a class already under way would register it again.
    EXPECT_EQ(published, (std::vector<uint32_t>{r1360, r1332, r1304, base}));
    const std::vector<std::string> want = {
        "register actor1360", "register actor1332", "register actor1304", "register actor_base", "actor_base link",
        "root register", "root link", "metaclass register", "metaclass link", "initialised?",  // actor1304's link
        "initialised?", "initialised?"};
    // Registrations run from child to parent and the links finish in the opposite direction. Root
    // and metaclass are needed first by actor1304's link, so the two links after it only ask their
    // start-up question.
    EXPECT_EQ(events, want);
    EXPECT_EQ(outer_arguments, (std::vector<uint32_t>{kCorePackage, kCorePackage}));
    EXPECT_EQ(outer_link_globals, (std::vector<uint32_t>{ReadGuestU32(0x3850bc), ReadGuestU32(0x2f5a6c)}));
    ExpectLinked(r1304, base);
    ExpectLinked(r1332, r1304);
    ExpectLinked(r1360, r1332);
    EXPECT_EQ(Field(base, 40), kUnset);  // its link is another unit's
    EXPECT_TRUE(finished.empty());
    EXPECT_TRUE(asserts.empty());
}

TEST_F(ActorPackageTest, TheLinksCompleteInnermostFirst) {
    // The parent link does nothing here, as only the order in which the other three finish
    // matters.
    Fake(0x69c80, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    std::vector<std::vector<uint32_t>> supers;  // +40 of 1304, 1332, 1360 at each start-up check
    Fake(kObjectsInitialised, Cdecl(0, [&](GuestContext*, const std::vector<uint32_t>&) {
             std::vector<uint32_t> s;
             // Looks at the super class of all three records each time a link reaches its start-up
             // question, which turns the order of stores into data.
             for (uint32_t g : {kActor1304G, kActor1332G, kActor1360G}) s.push_back(Field(ReadGuestU32(g), 40));
             supers.push_back(s);
             return 0u;
         }));
    CallCdecl(0x7d480);
    const uint32_t base = ReadGuestU32(kActorBaseG), r1304 = ReadGuestU32(kActor1304G),
                   r1332 = ReadGuestU32(kActor1332G);
    // One row per question: first only actor1304 has its super class, then actor1332 too, and
    // actor1360 last.
    EXPECT_EQ(supers, (std::vector<std::vector<uint32_t>>{
                          {base, kUnset, kUnset}, {base, r1304, kUnset}, {base, r1304, r1332}}));
}

TEST_F(ActorPackageTest, AGetterCalledTwiceRegistersOnce) {
    PresetCore();
    // With actor_base present the chain stops there, so exactly three records are constructed.
    const uint32_t base = Preset(kActorBaseG);
    const uint32_t record = CallCdecl(0x7d420);  // actor1376 -> actor1080_g -> actor1080_f
    EXPECT_EQ(constructs.size(), 3u);
    ExpectLinked(record, ReadGuestU32(kActor1080GG));
    ExpectLinked(ReadGuestU32(kActor1080GG), ReadGuestU32(kActor1080FG));
    ExpectLinked(ReadGuestU32(kActor1080FG), base);
    // Cleared after the first call, so that the second call's lack of allocations and events can
    // be seen.
    allocator_calls.clear();
    events.clear();
    EXPECT_EQ(CallCdecl(0x7d420), record);
    EXPECT_TRUE(allocator_calls.empty());
    EXPECT_TRUE(events.empty());
}

TEST_F(ActorPackageTest, EachGetterReturnsItsClassRecord) {
    PresetCore();
    const struct {
        uint32_t getter, global;
    } getters[] = {{0x7b900, kActor1332G}, {0x7b930, 0x447f78}, {0x7d420, kActor1376G},
                   {0x7d450, 0x447ff8},    {0x7d480, kActor1360G}};
    for (const auto& g : getters) {
        // A preset record means the getter only has to read its global. The equality proves that
        // it reads the right one.
        const uint32_t record = Preset(g.global);
        EXPECT_EQ(CallCdecl(g.getter), record) << std::hex << g.getter;
    }
    // actor1572's first call: its own registration and link, its parent actor1304 present.
    WriteWords(0x447f78, {0});
    const uint32_t r1304 = Preset(kActor1304G);
    // The link is replaced because only the registration and the getter's result are of interest;
    // actor1304's record is therefore never consulted.
    Fake(0x78a50, Cdecl(0, [&](GuestContext*, const std::vector<uint32_t>&) {
             events.push_back("actor1572 link");
             return 0u;
         }));
    const uint32_t r1572 = CallCdecl(0x7b930);
    ASSERT_EQ(constructs.size(), 1u);
    EXPECT_EQ(r1572, constructs[0].first);
    EXPECT_EQ(constructs[0].second[7], 0x2432aeu);
    EXPECT_EQ(events.back(), "actor1572 link");
    EXPECT_NE(r1572, r1304);
}

// A registration that fails has asserted; the getter still stores its 0, links and
// returns the global.
TEST_F(ActorPackageTest, AGetterWhoseRegistrationFailsStoresZeroAndLinks) {
    InstallEmptyAllocator();
    WriteWords(0x447f78, {0});
    std::vector<uint32_t> seen_by_link;
    Fake(0x78a50, Cdecl(0, [&](GuestContext*, const std::vector<uint32_t>&) {
             // The link must find 0 in the global, the value the failed registration returned.
             seen_by_link.push_back(ReadGuestU32(0x447f78));
             WriteWords(0x447f78, {0x5A5A1572});  // the getter returns the global read again
             return 0u;
         }));
    EXPECT_EQ(CallCdecl(0x7b930), 0x5A5A1572u);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, kFile, 33}));
    EXPECT_EQ(seen_by_link, (std::vector<uint32_t>{0}));
    EXPECT_TRUE(constructs.empty());
}

TEST_F(ActorPackageTest, TheFinishingVirtualRunsOnlyOnceObjectsAreInitialised) {
    PresetCore();
    const uint32_t parent = Preset(kActor1080FG), record = Preset(kActor1080HG);
    // With initialised at 0 all three relations are stored and the finishing virtual stays out.
    CallCdecl(0x79d70);
    ExpectLinked(record, parent);
    EXPECT_TRUE(finished.empty());
    initialised = 1;
    PrepareCall({});
    // Called by hand instead of through CallCdecl, so esp, eax and esi can be inspected exactly as
    // the link left them.
    LookupGuestFunction(0x79d70)(&ctx);
    // Entered once with ecx = the record, returning straight to the link's caller.
    EXPECT_EQ(finished, (std::vector<Finish>{{record, kHostCallReturnMarker, kStackTop - 4}}));
    EXPECT_EQ(ctx.esp, kStackTop);
    // The link hands on whatever the virtual returned in eax.
    EXPECT_EQ(ctx.eax, 0x7E57F1A1u);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    // A class-of field that no longer holds the metaclass: no finishing call.
    finished.clear();
    Fake(kObjectsInitialised, Cdecl(0, [&](GuestContext*, const std::vector<uint32_t>&) {
             // Changes the field between the link's store and its comparison. That the virtual is
             // then skipped shows that the field is read again after the question.
             WriteWords(record + 36, {0x5A5A0036});
             return 1u;
         }));
    CallCdecl(0x79d70);
    EXPECT_TRUE(finished.empty());
}

TEST_F(ActorPackageTest, AParentHoldingTheClassItselfGivesNoSuperClass) {
    PresetCore();
    const uint32_t record = Preset(kActor1332G);
    // The parent's global holds the child's own record, so the link must store 0 and not make the
    // class its own super class.
    WriteWords(kActor1304G, {record});
    CallCdecl(0x7a0a0);
    ExpectLinked(record, 0);
    EXPECT_TRUE(constructs.empty());
}

TEST_F(ActorPackageTest, AnEmptyParentOrCoreIsRegisteredByTheLink) {
    Fake(0x69c80, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    const uint32_t record = Preset(kActor1392BG);
    CallCdecl(0x74520);
    // Only actor_base goes through the record constructor. The root and the metaclass are
    // registered too, as the last two checks show, but by their own fakes.
    ASSERT_EQ(constructs.size(), 1u);
    EXPECT_EQ(constructs[0].second[7], 0x243262u);  // actor_base
    EXPECT_EQ(constructs[0].second[8], kPackage);
    ExpectLinked(record, ReadGuestU32(kActorBaseG));
    EXPECT_NE(ReadGuestU32(0x3850bc), 0u);
    EXPECT_NE(ReadGuestU32(0x2f5a6c), 0u);
}

// ---- secondary entries ----

void SetZf(GuestContext& c, bool zf) { c.zf = zf; }

TEST_F(ActorPackageTest, RegistrationEntriesJoinTheirRoutine) {
    const uint32_t head = ReadGuestU32(kpcr);
    // Whole routine, or from the frame linked.
    for (uint32_t entry : {0x71a05u}) {
        constructs.clear();
        // No frame is built for this entry, which lies 5 bytes into the routine, so it must still
        // open the frame itself.
        PrepareCall({kPackage});
        const uint32_t r = Enter(entry, kStackTop - 4, head);
        ASSERT_EQ(constructs.size(), 1u);
        EXPECT_EQ(r, constructs[0].first);
        EXPECT_EQ(constructs[0].second, ConstructArguments(RowOf(0x71a00), kPackage));
    }
    for (auto [entry, registration] : {std::pair{0x723d4u, 0x723c0u}, {0x72495u, 0x72480u}}) {
        constructs.clear();
        PrepareCall({kPackage});
        ctx.eax = 0x5A5A00EA;
        // Only the three frame words are pushed; these entries go on to save the local and the
        // registers themselves.
        OpenFrame(false);
        const uint32_t r = Enter(entry, kStackTop - 4, head);
        ASSERT_EQ(constructs.size(), 1u);
        EXPECT_EQ(r, constructs[0].first);
        EXPECT_EQ(constructs[0].second, ConstructArguments(RowOf(registration), kPackage));
        // The handler is the one the test pushed, and the try level went from -1 to 0 before the
        // constructor ran.
        EXPECT_EQ(frames.back(), (std::pair<uint32_t, uint32_t>{kHandler, 0}));
    }
}

TEST_F(ActorPackageTest, RegistrationEntriesInsideTheConstructorsPushes) {
    const uint32_t head = ReadGuestU32(kpcr);
    const uint32_t allocation = AllocData(1280), in_local = AllocData(1280);
    struct Case {
        uint32_t entry, registration;
        // Counts arguments from the end, since the last one is pushed first. With 5, arguments 13
        // down to 9 are on the stack and the routine still pushes the other 8; with 13 it pushes
        // none.
        int pushed;  // arguments 13.. already pushed
    } cases[] = {{0x73fc0, 0x73f80, 5}, {0x71a6b, 0x71a00, 11}, {0x72add, 0x72a80, 11}, {0x722b4, 0x72240, 13}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.entry));
        constructs.clear();
        PrepareCall({kPackage});
        OpenFrame();
        // The local holds a different block than eax, so constructing from the wrong source would
        // show up in the record's address.
        WriteGuestU32(ctx.esp + 12, in_local);  // the local: this comes from eax
        // At esp + 24 lies the try level. It is set to 0 as it would be during construction,
        // because these entries are past that store.
        WriteGuestU32(ctx.esp + 24, 0);
        const std::vector<uint32_t> args = ConstructArguments(RowOf(k.registration), kPackage);
        // Runs from index 12 down to 13 - pushed, so pushed = 5 covers args[12] to args[8].
        for (int i = 12; i >= 13 - k.pushed; --i) Push(args[i]);
        ctx.eax = allocation;
        // Junk in ecx makes sure the routine loads the record's address from eax before the call.
        ctx.ecx = 0x5A5A00EC;
        const uint32_t r = Enter(k.entry, kStackTop - 4, head);
        ASSERT_EQ(constructs.size(), 1u);
        EXPECT_EQ(constructs[0].first, allocation);
        EXPECT_EQ(constructs[0].second, args);
        EXPECT_EQ(r, allocation);
        EXPECT_TRUE(asserts.empty());
    }
}

TEST_F(ActorPackageTest, RegistrationEntriesBranchOnTheIncomingZeroFlag) {
    const uint32_t head = ReadGuestU32(kpcr);
    const uint32_t allocation = AllocData(1280);
    for (bool zf : {false, true}) {
        // 0x73537: after the allocation, eax = the allocation, esi = 0.
        constructs.clear();
        asserts.clear();
        PrepareCall({kPackage});
        OpenFrame();
        WriteGuestU32(ctx.esp + 12, allocation);
        ctx.eax = allocation;
        // The zeros are safe to place here because OpenFrame has already pushed the registers'
        // sentinel values, which the exit restores.
        ctx.ebx = ctx.esi = 0;
        SetZf(ctx, zf);
        uint32_t r = Enter(0x73537, kStackTop - 4, head);
        // The allocation in eax is nonzero in both rounds, so only the flag can explain that a set
        // flag skips the constructor.
        EXPECT_EQ(constructs.size(), zf ? 0u : 1u);
        EXPECT_EQ(r, zf ? 0u : allocation);
        EXPECT_EQ(asserts.size(), zf ? 1u : 0u);
        if (zf) {
            EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, kFile, 66}));
            EXPECT_EQ(assert_frames.back(), (std::pair<uint32_t, uint32_t>{kHandler, 0xFFFFFFFF}));
        } else {
            EXPECT_EQ(constructs[0].second, ConstructArguments(RowOf(0x73500), kPackage));
            EXPECT_EQ(frames.back(), (std::pair<uint32_t, uint32_t>{kHandler, 0}));  // stored by the entry
        }

        // 0x74000: after the constructor, esi = its result.
        asserts.clear();
        PrepareCall({kPackage});
        OpenFrame();
        // Its address is kept because esp has moved on by the time the word is checked.
        const uint32_t try_level = ctx.esp + 24;
        WriteGuestU32(try_level, 0);
        ctx.esi = 0x5A5A0E51;
        SetZf(ctx, zf);
        r = Enter(0x74000, kStackTop - 4, head);
        // The result comes from esi in both rounds. The flag decides only whether the assertion
        // runs, not what is returned.
        EXPECT_EQ(r, 0x5A5A0E51u);
        EXPECT_EQ(ReadGuestU32(try_level), 0xFFFFFFFFu);  // stored by the entry
        EXPECT_EQ(asserts.size(), zf ? 1u : 0u);
        if (zf) {
            EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, kFile, 82}));
            EXPECT_EQ(assert_frames.back(), (std::pair<uint32_t, uint32_t>{kHandler, 0xFFFFFFFF}));
        }
    }
}

TEST_F(ActorPackageTest, RegistrationEntriesInTheAssertionAndTheExit) {
    const uint32_t head = ReadGuestU32(kpcr);
    PrepareCall({kPackage});
    OpenFrame();
    // The result the routine will return after the assertion.
    ctx.esi = 0;
    Push(49);
    // Line and file are on the stack already, in cdecl order with the last argument first. The
    // entry itself adds the expression text as the first argument.
    Push(kFile);
    EXPECT_EQ(Enter(0x728d2, kStackTop - 4, head), 0u);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, kFile, 49}));

    // 0x732ae: edi, esi and the chain head already restored; eax = the result.
    PrepareCall({kPackage});
    OpenFrame();
    // Skips the saved edi and esi, which the routine would have popped by now, leaving ebx, the
    // local and the frame.
    ctx.esp += 8;
    WriteGuestU32(kpcr, head);
    ctx.eax = 0x5A5A0EAA;
    EXPECT_EQ(Enter(0x732ae, kStackTop - 4, head), 0x5A5A0EAAu);
}

// Fixture for entries inside links. Root and metaclass are present from the start, and the links
// of actor_base and actor1484_a only log, so a test that registers either parent stays one level
// deep.
struct LinkEntryTest : ActorPackageTest {
    void SetUp() override {
        ActorPackageTest::SetUp();
        PresetCore();
        for (uint32_t link : {0x69c80u, 0x78c70u})
            Fake(link, Cdecl(0, [this, link](GuestContext*, const std::vector<uint32_t>&) {
                     events.push_back("link " + std::to_string(link));
                     return 0u;
                 }));
    }
    // Enters a link entry with `pushed` already on the stack; the link's caller returns.
    void EnterLink(uint32_t entry, std::initializer_list<uint32_t> pushed = {}) {
        // Tests put eax, ecx or the zero flag into ctx before they call this and rely on
        // PrepareCall to leave them as set.
        PrepareCall({});
        for (uint32_t v : pushed) Push(v);
        // The exit must be at kStackTop even when words were pushed, so the link has to drop those
        // itself.
        Enter(entry, kStackTop, ReadGuestU32(kpcr));
    }
};

TEST_F(LinkEntryTest, TheWithinStepsNewRootRecord) {
    const uint32_t record = Preset(kActor1080BG), new_root = AllocData(1280);
    WriteWords(0x3850bc, {0});
    // Stands for the result of the root's registration, which the entry has to publish and then
    // link.
    ctx.eax = new_root;
    EnterLink(0x74487);
    EXPECT_EQ(ReadGuestU32(0x3850bc), new_root);
    EXPECT_EQ(outer_link_globals, (std::vector<uint32_t>{new_root}));
    // The entry is past the super class step, so +40 keeps its marker while the other two fields
    // are filled.
    ExpectLinked(record, kUnset);
}

TEST_F(LinkEntryTest, TheStoreOfNoSuperClass) {
    for (auto [entry, global] : {std::pair{0x74574u, kActor1392BG}, {0x7a0f4u, kActor1332G}}) {
        const uint32_t record = Preset(global);
        EnterLink(entry);  // the parent's global is empty: not registered from here
        // The entry stores 0 as the super class without looking at the parent's global, then
        // completes the remaining two relations.
        ExpectLinked(record, 0);
        EXPECT_TRUE(constructs.empty());
    }
}

TEST_F(LinkEntryTest, TheClassOfStepWithEaxAsItArrives) {
    struct Case {
        uint32_t entry, global;
    } cases[] = {{0x75057, kActor1172AG}, {0x79ad1, kActor1432G}, {0x75180, kActor1088BG}};
    for (const Case& k : cases) {
        const uint32_t record = Preset(k.global);
        ctx.eax = 0x5A5A0C1F;
        EnterLink(k.entry);
        // Whatever nonzero value arrives in eax goes into the field. The two checks after this
        // show that parent and within-class are not revisited.
        EXPECT_EQ(Field(record, 36), 0x5A5A0C1Fu) << std::hex << k.entry;
        EXPECT_EQ(Field(record, 40), kUnset);
        EXPECT_EQ(Field(record, 1184), kUnset);
    }
    // eax 0: the test registers the metaclass; the store takes the 0 as it is.
    for (const Case& k : cases) {
        const uint32_t record = Preset(k.global);
        events.clear();
        ctx.eax = 0;
        EnterLink(k.entry);
        // The entry at 0x75180 is already past the test for 0 and goes straight to the store, so
        // it neither registers the metaclass nor replaces the 0.
        const bool test = k.entry != 0x75180;
        EXPECT_EQ(Field(record, 36), test ? ReadGuestU32(0x2f5a6c) : 0u) << std::hex << k.entry;
        EXPECT_EQ(events.front(), test ? "metaclass register" : "initialised?");
        EXPECT_NE(ReadGuestU32(0x2f5a6c), 0u);
    }
    // The loop registered a new metaclass over the preset one, so the member has to be brought up
    // to date before it is compared.
    meta = ReadGuestU32(0x2f5a6c);
    // The return of the metaclass link: the global read again.
    const uint32_t record = Preset(kActor1848G);
    ctx.eax = 0x5A5A0C1F;
    EnterLink(0x7ba22);
    // Junk in eax is ignored, because this entry loads the metaclass global afresh.
    EXPECT_EQ(Field(record, 36), meta);
    EXPECT_EQ(Field(record, 40), kUnset);
    EXPECT_TRUE(events.back() == "initialised?");
}

TEST_F(LinkEntryTest, TheFinishStepAndItsVirtualCall) {
    initialised = 1;
    const uint32_t record = Preset(kActor1080FG);
    // The finishing virtual runs only if this field equals the metaclass global, and the entry is
    // past the step that would have stored it.
    WriteWords(record + 36, {meta});
    EnterLink(0x74e60);
    EXPECT_EQ(finished, (std::vector<Finish>{{record, kHostCallReturnMarker, kStackTop - 4}}));
    EXPECT_EQ(Field(record, 40), kUnset);
    EXPECT_EQ(Field(record, 1184), kUnset);
    finished.clear();
    const uint32_t other = AllocData(1280);
    WriteWords(other, {kRecordVtable});
    // This entry is the virtual call alone: the object comes from ecx and the vtable from its
    // first word, with no class global involved.
    ctx.ecx = other;
    EnterLink(0x7bb77);
    EXPECT_EQ(finished, (std::vector<Finish>{{other, kHostCallReturnMarker, kStackTop - 4}}));
}

TEST_F(LinkEntryTest, TheParentTestWithTheIncomingValueOrFlag) {
    // 0x7bfd5, eax as it arrives: the class's own record gives no super class, though the
    // parent's global holds another.
    const uint32_t r1360 = Preset(kActor1360G), r1332 = Preset(kActor1332G);
    // The comparison uses the value in eax, not the parent's global, so the record's own address
    // counts as being its own parent.
    ctx.eax = r1360;
    EnterLink(0x7bfd5);
    ExpectLinked(r1360, 0);
    ctx.eax = 0x5A5A0EAA;
    EnterLink(0x7bfd5);
    // With any other nonzero eax the super class is still read from the parent's global, so
    // 0x5A5A0EAA is not what gets stored.
    ExpectLinked(r1360, r1332);
    EXPECT_TRUE(constructs.empty());
    // 0x79d77 on the zero flag: set, the parent is registered even though its global holds one.
    const uint32_t r1080h = Preset(kActor1080HG), r1080f = Preset(kActor1080FG);
    // Lets the later registration of actor1080_f link without creating actor_base as well, which
    // keeps the count at one construct.
    Preset(kActorBaseG);
    SetZf(ctx, false);
    ctx.eax = r1080f;
    EnterLink(0x79d77);
    ExpectLinked(r1080h, r1080f);
    EXPECT_TRUE(constructs.empty());
    SetZf(ctx, true);
    ctx.eax = r1080f;
    EnterLink(0x79d77);
    ASSERT_EQ(constructs.size(), 1u);
    // The preset record has been replaced in the global, and the child's super class follows the
    // new one.
    EXPECT_EQ(ReadGuestU32(kActor1080FG), constructs[0].first);
    ExpectLinked(r1080h, constructs[0].first);
}

TEST_F(LinkEntryTest, TheSecondParentLookupsRegistrationCall) {
    const uint32_t record = Preset(kActor1848G);
    EnterLink(0x7b9a6, {0x5A5A0019});
    ASSERT_EQ(constructs.size(), 1u);
    EXPECT_EQ(constructs[0].second[7], 0x2432fau);  // actor1484_a
    // The value pushed beforehand serves as the registration's package argument, so the entry lies
    // after that push.
    EXPECT_EQ(constructs[0].second[8], 0x5A5A0019u);
    EXPECT_EQ(ReadGuestU32(kActor1484AG), constructs[0].first);
    // The fixture logs the link address in decimal, so this event reads "link 494704". The event
    // before it is the registration.
    EXPECT_EQ(events[1], "link " + std::to_string(0x78c70));
    ExpectLinked(record, constructs[0].first);
}

TEST_F(LinkEntryTest, TheWithinStepEntry) {
    const uint32_t record = Preset(kActor1360G);
    EnterLink(0x7c031);
    // The super class keeps its marker because the entry begins after that step.
    ExpectLinked(record, kUnset);
    EXPECT_TRUE(constructs.empty());
}

// ---- the links of the package's other source file, its two getters and object52_d ----

struct OtherLink {
    // Addresses of the link, its own class global and the global of the parent it must use.
    uint32_t link, global, parent;
};
constexpr OtherLink kOtherLinks[] = {
    {0x78830, 0x447f70, 0x447fb8}, {0x78940, 0x447f74, 0x447f6c}, {0x78a50, 0x447f78, 0x447fbc},
    {0x78b60, 0x447f80, 0x447ff0}, {0x78c70, 0x447f88, 0x447ff0}, {0x78d80, 0x447f90, 0x447f94},
    {0x78e90, 0x447f98, 0x447f94}, {0x78fa0, 0x447fa0, 0x447fb8}, {0x790b0, 0x447fb0, 0x447f94},
    {0x791c0, 0x447fb4, 0x447f94}, {0x792d0, 0x447fc0, 0x447f94}, {0x793e0, 0x447fc8, 0x447fc4},
    {0x794f0, 0x447fcc, 0x447f94}, {0x79600, 0x447fd0, 0x447f94}, {0x79710, 0x447fd4, 0x447f94},
    {0x79820, 0x447fe0, 0x447ff0}, {0x79930, 0x447fe4, 0x447fa4},
};

TEST_F(ActorPackageTest, EachOtherLinkFindsItsParentAndFinishesOnlyOnceInitialised) {
    PresetCore();
    for (uint32_t g = 0x447f68; g <= 0x448048; g += 4) Preset(g);
    for (const OtherLink& l : kOtherLinks) {
        SCOPED_TRACE(l.link);
        initialised = 0;
        events.clear();
        finished.clear();
        // The same link runs twice on the same record, first before initialisation and then after
        // it. The second run stores the same relations and adds the finishing call.
        CallCdecl(l.link);
        ExpectLinked(ReadGuestU32(l.global), ReadGuestU32(l.parent));
        EXPECT_EQ(events, (std::vector<std::string>{"initialised?"}));
        EXPECT_TRUE(finished.empty());
        initialised = 1;
        CallCdecl(l.link);
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished[0].record, ReadGuestU32(l.global));
    }
    EXPECT_TRUE(constructs.empty());
}

// All globals 0 but the class's own: the parent chain registered and linked first, the
// parent's fields set before the child's start-up check.
TEST_F(ActorPackageTest, AnOtherLinkOnAnEmptyRegistryLinksItsParentFirst) {
    Fake(0x69c80, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) {
             events.push_back("actor_base link");
             return 0u;
         }));
    const struct {
        uint32_t link, global, parent;
        const char* parent_label;
    } cases[] = {{0x79930, 0x447fe4, 0x447fa4, "register actor1116"},
                 {0x78a50, 0x447f78, 0x447fbc, "register actor1304"},
                 {0x793e0, 0x447fc8, 0x447fc4, "register actor1080_e"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.link);
        // The previous case filled the parent chain, so the whole registry is emptied before the
        // one record under test is put back.
        for (uint32_t g = 0x447f68; g <= 0x448048; g += 4) WriteWords(g, {0});
        WriteWords(0x3850bc, {0});
        WriteWords(0x2f5a6c, {0});
        const uint32_t record = Preset(k.global);
        constructs.clear();
        events.clear();
        std::vector<uint32_t> parent_super_at_check;
        Fake(kObjectsInitialised, Cdecl(0, [&](GuestContext*, const std::vector<uint32_t>&) {
                 events.push_back("initialised?");
                 // Captures the parent's super class at each start-up question, which proves that
                 // the parent was complete before the child reached its own.
                 parent_super_at_check.push_back(Field(ReadGuestU32(k.parent), 40));
                 return 0u;
             }));
        CallCdecl(k.link);
        const uint32_t parent = ReadGuestU32(k.parent), base = ReadGuestU32(kActorBaseG);
        // The parent and actor_base are created. The class itself is preset, and root and
        // metaclass do not pass through the record constructor.
        ASSERT_EQ(constructs.size(), 2u);
        EXPECT_EQ(parent, constructs[0].first);
        EXPECT_EQ(base, constructs[1].first);
        EXPECT_EQ(events[0], k.parent_label);
        EXPECT_EQ(events[1], "register actor_base");
        ExpectLinked(parent, base);
        ExpectLinked(record, parent);
        EXPECT_EQ(parent_super_at_check, (std::vector<uint32_t>{base, base}));  // the parent's link, then ours
        EXPECT_EQ(outer_arguments.back(), kCorePackage);
    }
}

TEST_F(ActorPackageTest, TheOtherGettersRegisterOnce) {
    PresetCore();
    // Both classes have actor_base as parent, so with it present each getter constructs one record
    // only.
    Preset(kActorBaseG);
    for (auto [getter, global] : {std::pair{0x78730u, 0x447fa4u}, {0x78760u, kActor1304G}}) {
        SCOPED_TRACE(getter);
        constructs.clear();
        const uint32_t record = CallCdecl(getter);
        ASSERT_EQ(constructs.size(), 1u);
        EXPECT_EQ(record, constructs[0].first);
        EXPECT_EQ(ReadGuestU32(global), record);
        EXPECT_EQ(constructs[0].second[8], kPackage);
        ExpectLinked(record, ReadGuestU32(kActorBaseG));
        events.clear();
        EXPECT_EQ(CallCdecl(getter), record);
        EXPECT_TRUE(events.empty());
        EXPECT_EQ(constructs.size(), 1u);
    }
}

// 0x7906f: after the finish step's test of the metaclass global; the flag, not eax, decides
// whether the metaclass is registered; esi keeps the class-of field for the comparison.
TEST_F(LinkEntryTest, TheFinishStepsMetaclassBranch) {
    const uint32_t record = Preset(0x447fa0);
    // The comparison at the end needs this field to hold the metaclass, and the entry does not
    // store it.
    WriteWords(record + 36, {meta});
    SetZf(ctx, false);
    ctx.eax = meta;
    EnterLink(0x7906f);
    // A clear flag means no registration, and eax equals the class-of field, so the virtual runs.
    EXPECT_EQ(finished, (std::vector<Finish>{{record, kHostCallReturnMarker, kStackTop - 4}}));
    EXPECT_TRUE(events.empty());
    finished.clear();
    SetZf(ctx, false);
    ctx.eax = 0x5A5A0E1A;  // not the class-of field: no finishing call
    EnterLink(0x7906f);
    EXPECT_TRUE(finished.empty());
    SetZf(ctx, true);  // the test said 0: registered and linked, then compared
    ctx.eax = meta;
    EnterLink(0x7906f);
    EXPECT_EQ(events, (std::vector<std::string>{"metaclass register", "metaclass link"}));
    // The registration put a new record into the global. The field still holds the old one, so the
    // comparison fails and no finishing call follows.
    EXPECT_NE(ReadGuestU32(0x2f5a6c), meta);
    EXPECT_TRUE(finished.empty());
    EXPECT_EQ(Field(record, 40), kUnset);
}

// 0x799b6: the within store into the record in eax, the root read from its global.
TEST_F(LinkEntryTest, TheWithinStoreOfActor1140) {
    const uint32_t record = Preset(0x447fe4), other = Preset(0x447fa4);
    ctx.eax = other;  // the record the store goes to, whatever the global
    EnterLink(0x799b6);
    // The within-class goes to the record that arrived in eax. The next two checks show the
    // class's own record receiving only the metaclass.
    EXPECT_EQ(Field(other, 1184), root);
    EXPECT_EQ(Field(record, 1184), kUnset);
    EXPECT_EQ(Field(record, 36), meta);  // the class-of step goes by the global
    EXPECT_EQ(Field(record, 40), kUnset);
    EXPECT_TRUE(constructs.empty());
}

struct Object52DTest : ActorPackageTest {
    void SetUp() override {
        ActorPackageTest::SetUp();
        for (auto [address, name] : {std::pair{0x36b00u, "base construct"}, {0x36cb0u, "conditional destroy"},
                                     {0x39020u, "base destruct"}, {0x743a0u, "array destroy"}})
            Fake(address, Stdcall(0, [this, name = name](GuestContext* c, const std::vector<uint32_t>&) {
                     // Logs the object's first word at each call, so the tests can tell whether
                     // the vtable was stored before or after it. Copying name into the lambda is
                     // needed because the loop variable is gone when the fake runs.
                     calls.push_back({name, c->ecx, ReadGuestU32(object)});
                     return c->ecx;
                 }));
        Fake(0x11a40, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 // The size takes the third field here, where the other entries have the object's
                 // first word.
                 calls.push_back({"free", a[0], a[1]});
                 return 0u;
             }));
        WriteWords(0x244368, {0x0B52D000});
        object = AllocData(52);
        WriteWords(object, {0xDEADBEEF});
        // Nonzero words in the array's three fields show that construction clears them.
        WriteWords(object + 40, {0x1111, 0x2222, 0x3333});
    }
    struct Call {
        std::string what;
        uint32_t self, word;
        bool operator==(const Call&) const = default;
    };
    uint32_t object = 0;
    // Hides the fixture's own member of the same name, which has a different element type.
    std::vector<Call> calls;
};

TEST_F(Object52DTest, ConstructGivesAnEmptyArrayBehindTheVtable) {
    EXPECT_EQ(CallThiscall(0x78790, object, {}), object);
    // The base constructor still sees the junk first word, so the vtable is stored after it
    // returns.
    EXPECT_EQ(calls, (std::vector<Call>{{"base construct", object, 0xDEADBEEF}}));
    EXPECT_EQ(ReadWords(object, 1), (std::vector<uint32_t>{0x244368}));
    EXPECT_EQ(ReadWords(object + 40, 3), (std::vector<uint32_t>{0, 0, 0}));
}

TEST_F(Object52DTest, DeleteDestroysAndFreesOnlyWithBitZero) {
    const uint32_t vtable = 0x244368;
    // 1 and 3 have bit 0 set and free the object. 0 and 0xFFFFFFFE do not, so the other bits have
    // no effect.
    for (uint32_t flags : {0u, 1u, 0xFFFFFFFEu, 3u}) {
        SCOPED_TRACE(flags);
        calls.clear();
        // Put back each round, because the previous destruction left the vtable there and the
        // store before the first call could not be seen otherwise.
        WriteWords(object, {0xDEADBEEF});
        EXPECT_EQ(CallThiscall(0x787b0, object, {flags}), object);
        // The order runs from the conditional destroy over the array at +40 to the base
        // destructor, all under this class's vtable. A free can only come last.
        std::vector<Call> want = {{"conditional destroy", object, vtable},
                                  {"array destroy", object + 40, vtable},
                                  {"base destruct", object, vtable}};
        if (flags & 1) want.push_back({"free", object, 52});
        EXPECT_EQ(calls, want);
    }
}
}  // namespace
