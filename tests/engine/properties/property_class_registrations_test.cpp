// The property classes' registrations, class links and internal constructors over fakes
// of the record construction, the field class, the metaclass and the initialised flag.
#include <gtest/gtest.h>

#include <map>

#include "support/engine_fakes.h"

namespace {

// Runs each property class's registration, link and constructor routine by address, driven by one
// table of expected values. A registration allocates a 1280-byte record and returns it, the caller
// stores it in the class's global, and the link then fills in super class, within-class and
// metaclass, registering those whose globals are still zero. RegisterAndLink performs these steps
// in that order, which the links depend on. The fakes record construction arguments, return
// addresses and call order, and the initialised member decides whether a link finishes by calling
// slot 20 of its record.
constexpr uint32_t kConstruct = 0x18980, kInitialisedGet = 0x365e0, kFieldConstruct = 0x14d20,
                   kDefaultConstruct = 0x445b0;
constexpr uint32_t k52Global = 0x2f5a60, k52Register = 0x18c90, k52Link = 0x19630;
constexpr uint32_t kMetaGlobal = 0x2f5a6c, kMetaRegister = 0x18ee0, kMetaLink = 0x194a0;

// One row per class. The global holds the record's address once registered, size is that of an
// object and not of the record, vtable is what the constructor leaves in word 0, and line is the
// number reported when allocation fails.
struct PropertyClass {
    uint32_t global, registration, link, size, name_text, constructor, vtable, line;
};
// Its vtable is 0 because the constructor test walks only the concrete rows and does not read this
// one.
constexpr PropertyClass kBase{0x385164, 0x44930, 0x449f0, 92, 0x236396, 0x119a0, 0, 282};
constexpr PropertyClass kConcrete[] = {
    {0x385168, 0x48d70, 0x47290, 96, 0x23750a, 0x48b70, 0x236b90, 386},
    {0x38516c, 0x48e30, 0x47440, 92, 0x237526, 0x48b80, 0x236c38, 462},
    {0x385170, 0x48ef0, 0x47550, 96, 0x237542, 0x48b90, 0x236ce0, 566},
    {0x385174, 0x48fb0, 0x47700, 92, 0x23755e, 0x48ba0, 0x236d88, 636},
    {0x385178, 0x49070, 0x47b00, 100, 0x23757e, 0x48bb0, 0x236198, 748},
    {0x38517c, 0x49130, 0x499e0, 104, 0x23759e, 0x48bc0, 0x236e30, 776},
    {0x385180, 0x491f0, 0x47e40, 92, 0x2375be, 0x48bd0, 0x236ed8, 842},
    {0x385184, 0x492d0, 0x48230, 92, 0x2375da, 0x48be0, 0x229a78, 928},
    {0x385188, 0x49390, 0x48420, 100, 0x2375f6, 0x48bf0, 0x236f80, 1050},
    {0x38518c, 0x49450, 0x48670, 96, 0x23761e, 0x48c00, 0x229b20, 1259},
    {0x385190, 0x49510, 0x48860, 100, 0x23763e, 0x48c10, 0x237028, 1446},
    {0x385194, 0x495d0, 0x48a60, 100, 0x23765a, 0x48c20, 0x2370d0, 1742},
};
// Indexes into kConcrete, so inserting or moving a row there means changing these too.
constexpr uint32_t kObjectRef = 4, kClassRef = 5, kString = 7;

struct PropertyClassTest : EngineFixture {
    std::vector<uint32_t> order;              // fakes as called (registration/link addresses)
    std::vector<std::vector<uint32_t>> constructs;  // record construction arguments, this first
    std::vector<uint32_t> slot20_calls;
    // Return addresses of the record construction and of the initialised-flag read: the
    // calling registration's and link's own entry addresses.
    std::vector<uint32_t> construct_returns, initialised_returns;
    std::vector<uint32_t> frame_handlers;  // the handler of the innermost guard frame at construction
    uint32_t initialised = 0, record52 = 0, meta = 0;

    void SetUp() override {
        EngineFixture::SetUp();
        // Zeroes thirteen globals in a row, the base class and the twelve concrete ones, 0x385164
        // to 0x385194. Zero means not registered yet, so a value left over would make a link skip
        // a registration.
        WriteWords(0x385164, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        WriteWords(k52Global, {0});
        WriteWords(kMetaGlobal, {0});
        record52 = AllocData(1280);
        meta = AllocData(1280);
        uint32_t slot20 = FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
            slot20_calls.push_back(c->ecx);
            return 0u;
        }));
        record_vtable = AllocData(128);
        WriteGuestU32(record_vtable + 80, slot20);
        // The return address is read while it is still on top of the stack. The handler is the
        // second word of the frame that kpcr points to, so the guard has to be open already when
        // construction starts.
        Fake(kConstruct, Stdcall(13, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            std::vector<uint32_t> call{c->ecx};
            call.insert(call.end(), a.begin(), a.end());
            constructs.push_back(call);
            construct_returns.push_back(ReadGuestU32(c->esp));
            frame_handlers.push_back(ReadGuestU32(ReadGuestU32(kpcr) + 4));
            // Links later call slot 20 through the record's first word, so the record needs this
            // vtable before it is returned.
            WriteGuestU32(c->ecx, record_vtable);
            return c->ecx;
        }));
        Fake(k52Register, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            EXPECT_EQ(a[0], 0x229908u);
            order.push_back(k52Register);
            return record52;
        }));
        Fake(k52Link, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) {
            // The global must be filled before the link runs; a link that finds zero there has no
            // record to work on.
            EXPECT_EQ(ReadGuestU32(k52Global), record52);
            order.push_back(k52Link);
            return 0u;
        }));
        Fake(kMetaRegister, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>&) {
            order.push_back(kMetaRegister);
            return meta;
        }));
        Fake(kMetaLink, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) {
            order.push_back(kMetaLink);
            return 0u;
        }));
        Fake(kInitialisedGet, Cdecl(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 initialised_returns.push_back(ReadGuestU32(c->esp));
                 return initialised;
             }));
    }
    uint32_t record_vtable = 0;

    // The register-on-demand pattern as a caller applies it.
    uint32_t RegisterAndLink(const PropertyClass& k) {
        uint32_t record = CallCdecl(k.registration, {0x229908});
        WriteGuestU32(k.global, record);
        CallCdecl(k.link);
        return record;
    }
};

TEST_F(PropertyClassTest, RegistrationsBuildTheirRecordsFromTheTable) {
    // The base class comes first, which the flags check below relies on when it compares addresses
    // with all[0].
    std::vector<PropertyClass> all{kBase};
    all.insert(all.end(), std::begin(kConcrete), std::end(kConcrete));
    for (const PropertyClass& k : all) {
        constructs.clear();
        construct_returns.clear();
        frame_handlers.clear();
        allocator_calls.clear();
        const uint32_t chain_head = ReadGuestU32(kpcr);
        uint32_t record = CallCdecl(k.registration, {0x2a0000 + k.line});  // the package text passed on
        // Every class gets its own text address, for example 0x2a0000 + 282 for the base class, so
        // a registration that ignored its argument would fail.
        ASSERT_EQ(allocator_calls.size(), 1u);
        EXPECT_EQ(allocator_calls[0].size, 1280u);
        EXPECT_EQ(allocator_calls[0].tag, 0x2295b8u);
        ASSERT_EQ(constructs.size(), 1u);
        EXPECT_EQ(record, allocator_calls[0].result);
        const uint32_t flags = &k == &all[0] ? 1 : 0;
        EXPECT_EQ(constructs[0], (std::vector<uint32_t>{record, 0, k.size, flags, 0, 0, 0, 0, k.name_text,
                                                         0x2a0000 + k.line, 0x229914, 0x4084004, k.constructor,
                                                         0x4b140}))
            << std::hex << k.registration;
        // Sharing one body between registrations must not show: the construction call has to
        // return to the address of the registration that was entered.
        EXPECT_EQ(construct_returns, std::vector<uint32_t>{k.registration});
        EXPECT_EQ(frame_handlers, std::vector<uint32_t>{0x19b57b});
        EXPECT_EQ(ReadGuestU32(kpcr), chain_head) << "the frame unlinked";
        EXPECT_EQ(ReadGuestU32(k.global), 0u);  // the caller stores the global
    }
    EXPECT_TRUE(asserts.empty());
}

TEST_F(PropertyClassTest, AFailedAllocationReportsTheClassLine) {
    uint32_t allocator = AllocData(16), vtable = AllocData(16);
    // An allocator whose first slot always answers 0. Putting it in the global at 0x2961a0 makes
    // each allocation of the loop fail.
    WriteWords(vtable, {FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }))});
    WriteWords(allocator, {vtable});
    WriteGuestU32(0x2961a0, allocator);
    std::vector<PropertyClass> all{kBase};
    all.insert(all.end(), std::begin(kConcrete), std::end(kConcrete));
    for (const PropertyClass& k : all) {  // each class its own line
        SCOPED_TRACE(testing::Message() << std::hex << k.registration);
        asserts.clear();
        // The registration reports the failure and still returns, with 0 as its record;
        // construction must be skipped, as the empty list after the loop confirms.
        EXPECT_EQ(CallCdecl(k.registration, {0x229908}), 0u);
        ASSERT_EQ(asserts.size(), 1u);
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, 0x23636c, k.line}));
    }
    EXPECT_TRUE(constructs.empty());
}

TEST_F(PropertyClassTest, LinkingAConcreteClassBringsInSuperFieldAndMetaclassInOrder) {
    uint32_t record = RegisterAndLink(kConcrete[1]);  // the integer property
    uint32_t base = ReadGuestU32(kBase.global);
    ASSERT_NE(base, 0u);
    // The concrete record was constructed by its own registration, and the second construction
    // happened inside the link, which found the base class's global at zero.
    ASSERT_EQ(constructs.size(), 2u);
    EXPECT_EQ(constructs[1][0], base);  // the base class registered inside the link
    // Both classes need the field class and the metaclass, yet each is registered and linked once,
    // because the first to need them fills their globals.
    EXPECT_EQ(order, (std::vector<uint32_t>{k52Register, k52Link, kMetaRegister, kMetaLink}));
    EXPECT_EQ(ReadGuestU32(record + 40), base);
    EXPECT_EQ(ReadGuestU32(record + 1184), record52);
    EXPECT_EQ(ReadGuestU32(record + 36), meta);
    // The base class's super class and within-class are both the field class.
    EXPECT_EQ(ReadGuestU32(base + 40), record52);
    EXPECT_EQ(ReadGuestU32(base + 1184), record52);
    EXPECT_EQ(ReadGuestU32(base + 36), meta);
    EXPECT_TRUE(slot20_calls.empty());  // objects not initialised yet
}

TEST_F(PropertyClassTest, TheClassReferencePropertyDerivesFromTheObjectReferenceProperty) {
    // One call sets off a chain: the class reference link registers the object reference class,
    // whose link in turn registers the base class.
    uint32_t record = RegisterAndLink(kConcrete[kClassRef]);
    uint32_t object_ref = ReadGuestU32(kConcrete[kObjectRef].global);
    ASSERT_NE(object_ref, 0u);
    EXPECT_EQ(ReadGuestU32(record + 40), object_ref);
    EXPECT_EQ(ReadGuestU32(object_ref + 40), ReadGuestU32(kBase.global));
}

TEST_F(PropertyClassTest, SlotTwentyRunsOnceObjectsAreInitialised) {
    // With these two globals filled the links have nothing to register outside the property
    // classes, so order must stay empty.
    WriteGuestU32(k52Global, record52);
    WriteGuestU32(kMetaGlobal, meta);
    initialised = 1;
    uint32_t record = RegisterAndLink(kConcrete[0]);
    // The base class is linked from inside the concrete link, before that link finishes, so its
    // slot 20 call comes first.
    EXPECT_EQ(slot20_calls, (std::vector<uint32_t>{ReadGuestU32(kBase.global), record}));
    EXPECT_TRUE(order.empty());  // nothing registered twice
}

TEST_F(PropertyClassTest, EveryLinkRunsToItsFinishingCall) {
    // Field class and metaclass registered, objects initialised: each link stores its
    // super class, within-class and metaclass and ends in slot 20 of its own record.
    WriteGuestU32(k52Global, record52);
    WriteGuestU32(kMetaGlobal, meta);
    initialised = 1;
    // Linked ahead of the loop so that its own slot 20 call does not appear among the calls of the
    // first concrete class.
    const uint32_t base = RegisterAndLink(kBase);
    EXPECT_EQ(slot20_calls, std::vector<uint32_t>{base});
    EXPECT_EQ(initialised_returns, std::vector<uint32_t>{kBase.link});
    for (const PropertyClass& k : kConcrete) {
        SCOPED_TRACE(testing::Message() << std::hex << k.link);
        slot20_calls.clear();
        initialised_returns.clear();
        const uint32_t record = RegisterAndLink(k);
        // The object reference row precedes the class reference row, so its global is filled by
        // then and the link makes only its own slot 20 call.
        const uint32_t super = &k == &kConcrete[kClassRef] ? ReadGuestU32(kConcrete[kObjectRef].global) : base;
        EXPECT_EQ(ReadGuestU32(record + 40), super);
        EXPECT_EQ(ReadGuestU32(record + 1184), record52);
        EXPECT_EQ(ReadGuestU32(record + 36), meta);
        EXPECT_EQ(slot20_calls, std::vector<uint32_t>{record});
        EXPECT_EQ(initialised_returns, std::vector<uint32_t>{k.link});
    }
    EXPECT_EQ(ReadGuestU32(base + 40), record52);
    EXPECT_TRUE(order.empty());
    EXPECT_TRUE(asserts.empty());
}

TEST_F(PropertyClassTest, LinkingARecordOfZeroStopsTheProgram) {
    // SetUp leaves the global at zero and no registration runs here. The routine ends the process,
    // so the check happens in a child process whose error output must contain the text.
    EXPECT_DEATH(CallCdecl(kConcrete[3].link), "registration failed");
}

TEST_F(PropertyClassTest, InternalConstructorsBuildInPlaceAndIgnoreZero) {
    std::vector<RecordedCall> fields, defaults;
    Fake(kFieldConstruct, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        // The record's return_address member is borrowed here for ecx, the object under
        // construction, and is compared with it below.
        fields.push_back({c->ecx, a});
        WriteGuestU32(c->ecx, 0x229928);
        return c->ecx;
    }));
    Fake(kDefaultConstruct, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
        defaults.push_back({c->ecx, {}});
        // One constructor goes through this default constructor and the others through the field
        // constructor; all must end with 1 at 52, so the fake supplies it for that one.
        WriteGuestU32(c->ecx + 52, 1);
        WriteGuestU32(c->ecx, 0x2299d0);
        return c->ecx;
    }));
    for (const PropertyClass& k : kConcrete) {
        fields.clear();
        defaults.clear();
        // An address of 0 must lead to no constructor call at all, so nothing is written through
        // it.
        CallCdecl(k.constructor, {0});
        EXPECT_TRUE(fields.empty() && defaults.empty());
        uint32_t object = AllocData(k.size);
        // Numbered filler lets the final loop find any word the constructor changed by mistake.
        for (uint32_t i = 0; i < k.size / 4; ++i) WriteGuestU32(object + 4 * i, 0xA5A50000 + i);
        CallCdecl(k.constructor, {object});
        if (k.constructor == 0x48be0) {
            EXPECT_EQ(defaults.size(), 1u);
        } else {
            ASSERT_EQ(fields.size(), 1u);
            EXPECT_EQ(fields[0].return_address, object);
            EXPECT_EQ(fields[0].args, (std::vector<uint32_t>{0}));
        }
        EXPECT_EQ(ReadGuestU32(object), k.vtable) << std::hex << k.constructor;
        EXPECT_EQ(ReadGuestU32(object + 52), 1u);
        // Words 0 and 13 are the vtable and the count at 52, checked above; the rest must keep
        // their filler. An object of 100 bytes has 25 words, so 23 are compared.
        for (uint32_t i = 1; i < k.size / 4; ++i)
            if (i != 13) EXPECT_EQ(ReadGuestU32(object + 4 * i), 0xA5A50000 + i);
    }
}

}  // namespace
