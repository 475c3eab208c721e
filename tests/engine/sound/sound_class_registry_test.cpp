// The sound source file's five classes: registrations through the record constructor,
// links on an empty and a populated registry, the sound class's getter, the entry inside
// object84_a's registration, and the assertion of a failed allocation.
#include <string>
#include <vector>

#include "engine/engine_object/class_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kPackage = 0x230498, kCorePackage = 0x229908, kFile = 0x244ea8, kHandler = 0x19ee9b;
// Each global holds a pointer to its class's record, or 0 before registration. The first five are
// consecutive words, which the clearing loop in SetUp relies on; object44_a's lies elsewhere and
// is cleared separately.
constexpr uint32_t kObject104EG = 0x448394, kObject84AG = 0x448398, kObject104FG = 0x44839c, kObject196AG = 0x4483a0,
                   kObject44CG = 0x4483a4, kObject44AG = 0x3850d4;
constexpr uint32_t kGetObject104E = 0x82650, kObject44ARegister = 0x3aa10, kObject44ALink = 0x3c600;

// The expected values for one class. The line is where its failed allocation is reported, and is
// used by that test alone.
struct Row {
    const char* label;
    uint32_t global, registration, link, size, flags, name, constructor, line;
};
const Row kRows[] = {
    {"object104_e", kObject104EG, 0x823b0, 0x7f5d0, 104, 0x52, 0x24533a, 0x82260, 370},
    {"object84_a", kObject84AG, 0x81d30, 0x7fb20, 84, 0x52, 0x24521e, 0x81bd0, 863},
    {"object104_f", kObject104FG, 0x82490, 0x7fbb0, 104, 0x52, 0x24534a, 0x82270, 1158},
    {"object196_a", kObject196AG, 0x82570, 0x82680, 196, 0x52, 0x24535e, 0x82300, 1420},
    {"object44_c", kObject44CG, 0x7fca0, 0x7fd80, 44, 0x17, 0x244ed6, 0x119a0, 1426},
};

struct SoundClassRegistryTest : ClassFixture {
    void SetUp() override {
        ClassFixture::SetUp();
        // A leftover pointer would make a class look registered already, and the getter would
        // return it instead of building a record.
        for (uint32_t g = kObject104EG; g <= kObject44CG; g += 4) WriteWords(g, {0});
        WriteWords(kObject44AG, {0});
        const std::pair<uint32_t, const char*> texts[] = {
            {kPackage, "ActorPackageText"}, {kCorePackage, "CorePackageText"}, {0x229914, "ConfigNameText"},
            {0x2295b8, "RecordTagText"}, {0x229bf0, "record != 0"}, {kFile, "sound_file.cpp"}};
        // The tests compare the addresses of these texts, not their characters.
        for (const auto& [address, text] : texts) WriteText(address, text);
        for (const Row& r : kRows) WriteText(r.name, std::string(r.label) + "Name");
        // The first word at kpcr is the newest exception frame and the frame's second word is its
        // handler. Reading it during the assertion shows which handler is installed at that
        // moment; the call is then recorded as usual.
        Fake(kAssertFail, [this](GuestContext* c) {
            assert_handlers.push_back(ReadGuestU32(ReadGuestU32(kpcr) + 4));
            Recorder(3, &asserts)(c);
        });
        // object44_a's registration and link, as the core's.
        Fake(kObject44ARegister, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 events.push_back("object44_a register");
                 core_packages.push_back(a[0]);
                 return Preset(0);
             }));
        Fake(kObject44ALink, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                 events.push_back("object44_a link");
                 return 0u;
             }));
        // The root and metaclass records exist before any link runs, so even a test with an
        // otherwise empty registry has them to link to.
        root = Preset(kRootGlobal);
        meta = Preset(kMetaclassGlobal);
        // The finishing virtual (slot 20) notes where it returns to.
        const uint32_t finish = FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
            // While the body runs, esp still points at the return address, so this reads where the
            // virtual will return.
            finishes.push_back({c->ecx, ReadGuestU32(c->esp)});
            return 0u;
        }));
        // Offset 80 is slot 20. Preset gives its records this same vtable, so finishing any of
        // them is noted.
        WriteWords(record_vtable + 80, {finish});
    }
    // A record at `global` (none when 0), of the class record vtable.
    uint32_t Preset(uint32_t global) {
        const uint32_t r = AllocData(1280);
        WriteWords(r, {record_vtable});
        // Filler in the words a link sets at offsets 36 and 40, so a field that was not written
        // does not pass for a zero or a real record.
        WriteWords(r + 36, {0xC0C0C0C0, 0xC0C0C0C0});
        if (global) WriteWords(global, {r});
        return r;
    }
    std::vector<std::string> events;
    std::vector<uint32_t> core_packages, assert_handlers;
    std::vector<std::pair<uint32_t, uint32_t>> finishes;
    uint32_t root = 0, meta = 0;
};

TEST_F(SoundClassRegistryTest, RegistrationsBuildTheirRecords) {
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.label);
        const uint32_t record = CallCdecl(r.registration, {kPackage});
        // Stops the test here on a null record, since the checks below read at offsets from it.
        ASSERT_NE(record, 0u);
        EXPECT_EQ(ReadGuestU32(record + 1160), r.flags);
        EXPECT_EQ(ReadGuestU32(record + 1252), r.constructor);
        EXPECT_EQ(ReadGuestU32(record + 1256), 0x4b140u);
        for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(ReadGuestU32(record + 1168 + 4 * i), 0u);
        // The row's registration has just run, so the last native construction is its own.
        const std::vector<uint32_t>& native = native_constructs.back();
        EXPECT_EQ(native[1], r.size);
        EXPECT_EQ(native[2], r.name);
        EXPECT_EQ(native[3], kPackage);
        EXPECT_EQ(native[4], 0x4084004u);
        EXPECT_TRUE(asserts.empty());
    }
}

TEST_F(SoundClassRegistryTest, AFailedAllocationAssertsWithTheLine) {
    // With no memory to hand out, each registration has to take its assertion path and return 0
    // instead of constructing a record.
    InstallEmptyAllocator();
    for (const Row& r : kRows) {
        // Cleared for each row, so that the single entry checked below belongs to this class.
        asserts.clear();
        assert_handlers.clear();
        EXPECT_EQ(CallCdecl(r.registration, {kPackage}), 0u) << r.label;
        ASSERT_EQ(asserts.size(), 1u);
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, kFile, r.line})) << r.label;
        // The registration's own exception frame is still in place when the assertion is raised.
        EXPECT_EQ(assert_handlers[0], kHandler);
    }
}

TEST_F(SoundClassRegistryTest, TheGetterRegistersOnce) {
    const uint32_t first = CallCdecl(kGetObject104E);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(ReadGuestU32(kObject104EG), first);
    // The second call finds the global set and returns the same record; the single native
    // construction below confirms that nothing was built again.
    EXPECT_EQ(CallCdecl(kGetObject104E), first);
    ASSERT_EQ(native_constructs.size(), 1u);
    EXPECT_EQ(native_constructs[0][3], kPackage);  // the getter registers under the actor package's text
    // The getter links as well as registers: without a separate link call, the parent at offset 40
    // is already the root and offset 36 the metaclass.
    EXPECT_EQ(ReadGuestU32(first + 40), root);
    EXPECT_EQ(ReadGuestU32(first + 1184), root);
    EXPECT_EQ(ReadGuestU32(first + 36), meta);
}

TEST_F(SoundClassRegistryTest, LinkingObject196PublishesTheSoundClassFirst) {
    const uint32_t record = CallCdecl(0x82570, {kPackage});
    // Registration only returns the record. The link takes no arguments and finds it through the
    // global, so it has to be stored first.
    WriteWords(kObject196AG, {record});
    CallCdecl(0x82680);
    const uint32_t sound = ReadGuestU32(kObject104EG);
    ASSERT_NE(sound, 0u);
    // One construction is object196_a's own, the other is object104_e's, which the link needed as
    // the parent and registered itself.
    EXPECT_EQ(native_constructs.size(), 2u);
    EXPECT_EQ(ReadGuestU32(record + 40), sound);
    EXPECT_EQ(ReadGuestU32(record + 1184), root);
    EXPECT_EQ(ReadGuestU32(record + 36), meta);
}

TEST_F(SoundClassRegistryTest, Object44CLinksUnderTheCoresObject44A) {
    const uint32_t record = CallCdecl(0x7fca0, {kPackage});
    WriteWords(kObject44CG, {record});
    CallCdecl(0x7fd80);
    // The parent is registered under the core's package, although object44_c itself was registered
    // under kPackage.
    EXPECT_EQ(core_packages, (std::vector<uint32_t>{kCorePackage}));
    EXPECT_EQ(events, (std::vector<std::string>{"object44_a register", "object44_a link"}));
    EXPECT_EQ(ReadGuestU32(record + 40), ReadGuestU32(kObject44AG));
}

TEST_F(SoundClassRegistryTest, WithObjectsInitialisedTheFinishReturnsIntoTheLink) {
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.label);
        finishes.clear();
        const uint32_t record = Preset(r.global);
        WriteWords(record + 36, {meta});
        // This switch decides whether a link finishes its record: with 1 the virtual runs once,
        // and after it is set back to 0 the second link leaves the count at 1.
        initialised = 1;
        CallCdecl(r.link);  // the fixture checks esp and the saved registers on return
        ASSERT_EQ(finishes.size(), 1u);
        EXPECT_EQ(finishes[0].first, record);
        // The recorded return address equals the link's own entry address.
        EXPECT_EQ(finishes[0].second, r.link);
        initialised = 0;
        CallCdecl(r.link);
        EXPECT_EQ(finishes.size(), 1u);
    }
}

// The entry at the first push of the zeros for dword4_construct: the frame as the getter
// form lays it out, the allocation in the local and the six arguments pushed.
TEST_F(SoundClassRegistryTest, Object84AEntryJoinsAtTheBlock) {
    PrepareCall({kPackage});
    const uint32_t esp = ctx.esp, head = ReadGuestU32(kpcr);
    auto push = [this](uint32_t v) { ctx.esp -= 4; WriteGuestU32(ctx.esp, v); };
    // Builds the exception frame from its highest word down: state -1, handler, previous head. The
    // head is updated only once all three are pushed, so it points at a complete frame.
    push(0xFFFFFFFF);
    push(kHandler);
    push(head);
    WriteGuestU32(kpcr, ctx.esp);
    const uint32_t allocation = AllocData(1280);
    // The order is fixed: the local holding the allocation, then ebx, esi and edi, which the code
    // pops in reverse on its way out.
    push(allocation);
    push(ctx.ebx);
    push(ctx.esi);
    push(ctx.edi);
    // Pushed last argument first, so the name at 0x24521e ends up on top as the first argument.
    for (uint32_t v : {0x4b140u, 0x81bd0u, 0x4084004u, 0x229914u, kPackage, 0x24521eu}) push(v);
    // Junk in both registers: the block must take the allocation from the stack local, and the
    // returned eax shows that it does.
    ctx.eax = 0xEAEAEAEA, ctx.ecx = 0xECECECEC;
    LookupGuestFunction(0x81d8c)(&ctx);
    EXPECT_EQ(ctx.eax, allocation);
    // Only the return address is gone; the package argument is left for the caller to remove, as
    // in a cdecl call.
    EXPECT_EQ(ctx.esp, esp + 4);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ReadGuestU32(allocation + 1160), 0x52u);
    EXPECT_EQ(ReadGuestU32(allocation + 1252), 0x81bd0u);
    EXPECT_EQ(native_constructs.back()[1], 84u);
    EXPECT_EQ(native_constructs.back()[2], 0x24521eu);
}

}  // namespace TW_TEST_FILE_ID
