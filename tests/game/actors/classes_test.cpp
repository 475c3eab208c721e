// The eight game actor classes: registrations over the engine's own record constructor (the
// thirteen arguments, the stored class flags, the assertion when no record is made), the
// links' order through the getters (the within-class and parents of this subsystem
// registered once), the internal constructors, the destructor chains under the host frame
// handler and the deleting destructors' frees, the size check with its guard, and the
// four name lookups with the table scan's entry.
#include "engine/engine_object/class_fixture.h"
#include "runtime/guest_memory.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kGamePackage = 0x258f74, kRibbonPackage = 0x25abbc, kEnginePackage = 0x230498;
constexpr uint32_t kHostFrameHandler = 0x10fb0;
constexpr uint32_t kConditionalDestroy = 0x36cb0, kFree = 0x11a40, kWcsCompare = 0x13650,
                   kObject64DConstruct = 0x52330, kStructConstruct = 0x16d40;

struct GameClass {
    const char* type;
    uint32_t global, registration, link, package, size, flags, name, internal_constructor, static_constructor, file,
        line, vtable;
};
// The class table in the guest main function's order of getters.
const GameClass kClasses[] = {
    {"Actor1960", 0x449af8, 0x13d520, 0x13d330, kRibbonPackage, 1960, 0, 0x25aaf2, 0x13d510, 0x13d440, 0x25aab4, 34,
     0x25a9f0},
    {"Actor2556", 0x449a8c, 0x138e00, 0x134c40, kGamePackage, 2556, 4, 0x25998e, 0x138df0, 0x138bb0, 0x259538, 14,
     0x2598b8},
    {"Actor1176B", 0x449a7c, 0x132a10, 0x1325b0, kGamePackage, 1176, 0, 0x258f52, 0x132a00, 0x132ad0, 0x258f1c, 13,
     0x258e58},
    {"Object156", 0x449a84, 0x133130, 0x132d40, kGamePackage, 156, 0, 0x2590fe, 0x133110, 0x4b140, 0x2590c8, 39,
     0x259008},
    {"Object664", 0x449a88, 0x133820, 0x133000, kGamePackage, 664, 0, 0x259152, 0x133120, 0x4b140, 0x2590c8, 318,
     0x259068},
    {"Object72T", 0x449a98, 0x139fb0, 0x139390, kGamePackage, 72, 0, 0x25a2b2, 0x139ee0, 0x13a9f0, 0x25a1fc, 31,
     0x25a098},
    {"Object88D", 0x449a9c, 0x13b060, 0x13a8e0, kGamePackage, 88, 0, 0x25a7a2, 0x13a8c0, 0x13a9f0, 0x25a1fc, 32,
     0x25a0f0},
    {"Object316", 0x449aa0, 0x13b110, 0x13b320, kGamePackage, 316, 0, 0x25a7ba, 0x13a8d0, 0x13a9f0, 0x25a1fc, 33,
     0x25a258},
};
const GameClass& Class(const char* type) {
    for (const GameClass& c : kClasses)
        if (std::string(c.type) == type) return c;
    throw std::runtime_error(type);
}

// The classes of other files: global, registration, link.
struct OtherClass {
    uint32_t global, registration, link;
};
constexpr OtherClass kActor1172A{0x448018, 0x73980, 0x74fc0}, kObject64D{0x395698, 0x540a0, 0x52220},
    kObject48A{0x3956a8, 0x56c50, 0x56ad0}, kActor2480{0x448bbc, 0xc9e50, 0xca870},
    kActorBase{0x447f68, 0x71940, 0x69c80}, kActor2148{0x448bb8, 0xc9d90, 0xc2870};
constexpr OtherClass kOtherClasses[] = {kActor1172A, kObject64D, kObject48A, kActor2480, kActorBase, kActor2148};

struct GameClassesTest : ClassFixture {
    void SetUp() override {
        ClassFixture::SetUp();
        for (const GameClass& c : kClasses) WriteWords(c.global, {0});
        for (const OtherClass& c : kOtherClasses) {
            WriteWords(c.global, {0});
            FakeClass(c.global, c.registration, c.link);
        }
        FakeClass(kRootGlobal, 0x39c20, 0x37340);
        FakeClass(kMetaclassGlobal, 0x18ee0, 0x194a0);
        for (const GameClass& c : kClasses) {
            WriteText(c.name, std::string("class ") + c.type);
            WriteText(c.file, std::string("file of ") + c.type);
        }
        for (uint32_t t : {kGamePackage, kRibbonPackage, kEnginePackage, 0x229914u, 0x2295b8u, 0x229bf0u, 0x258fb0u,
                           0x258f80u, 0x229994u})
            WriteText(t, "text" + std::to_string(t));
        // The record constructor's static part: the class-name text it names, under the
        // frame the registration opened.
        Fake(kStructConstruct, Stdcall(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 built.push_back({a[2], a[3], a[1], ReadGuestU32(ReadGuestU32(kpcr) + 4)});
                 return c->ecx;
             }));
        Fake(kConditionalDestroy, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 destroys.push_back({kConditionalDestroy, c->ecx, ReadGuestU32(c->ecx), ReadGuestU32(c->esp),
                                     ReadGuestU32(ReadGuestU32(kpcr) + 4)});
                 // Above the destructor's frame (edi, esi, this, the registration): its caller's return.
                 destructor_returns.push_back(ReadGuestU32(c->esp + 28));
                 return 1u;
             }));
        for (uint32_t parent : {0x71180u, 0x521b0u, 0x70c00u, 0x520e0u, 0x4ddd0u})
            Fake(parent, Stdcall(0, [this, parent](GuestContext* c, const std::vector<uint32_t>&) {
                     destroys.push_back({parent, c->ecx, ReadGuestU32(c->ecx), ReadGuestU32(c->esp), 0});
                     return 0u;
                 }));
        Fake(kFree, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 frees.push_back({a[0], a[1], ReadGuestU32(c->esp)});
                 return 0u;
             }));
        Fake(kWcsCompare, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_NE(a[1], 0u) << "compared with the end of a table";
                 compares.push_back({a[0], a[1], ReadGuestU32(c->esp)});
                 return ReadWideText(a[0]) == ReadWideText(a[1]) ? 0u : 1u;
             }));
    }
    // The guest main function's getter: registration, store, link when the global is 0.
    uint32_t Get(const GameClass& c) {
        if (ReadGuestU32(c.global) == 0) {
            WriteWords(c.global, {CallCdecl(c.registration, {c.package})});
            CallCdecl(c.link, {});
        }
        return ReadGuestU32(c.global);
    }
    std::vector<uint32_t> BuiltNames() const {
        std::vector<uint32_t> out;
        for (const auto& b : built) out.push_back(b[0]);
        return out;
    }
    int Registrations(uint32_t routine) const {
        int n = 0;
        for (const auto& call : calls) n += call.first == routine;
        return n;
    }

    std::vector<std::array<uint32_t, 4>> built;     // name text, package text, size, frame handler
    std::vector<std::array<uint32_t, 5>> destroys;  // routine, this, vtable at the call, return, frame handler
    std::vector<std::array<uint32_t, 3>> frees, compares;
    std::vector<uint32_t> destructor_returns;  // at each conditional destroy
};

// Each registration: one 1280-byte block from the allocator, the record built on it with the
// class's values under the host frame handler (the image gives none), class flags stored
// ORed with 0x12 (0x16 for the 2,556-byte actor only) and the two constructors kept; with no
// block, the class's assertion, returning into the routine, and 0.
TEST_F(GameClassesTest, RegistrationsBuildTheRecordOrAssertAndReturnZero) {
    for (const GameClass& c : kClasses) {
        SCOPED_TRACE(c.type);
        allocator_calls.clear();
        built.clear();
        const uint32_t record = CallCdecl(c.registration, {c.package});
        ASSERT_EQ(allocator_calls.size(), 1u);
        EXPECT_EQ(allocator_calls[0].size, 1280u);
        EXPECT_EQ(allocator_calls[0].tag, 0x2295b8u);
        EXPECT_EQ(record, allocator_calls[0].result);
        ASSERT_EQ(built.size(), 1u);
        EXPECT_EQ(built[0], (std::array<uint32_t, 4>{c.name, c.package, c.size, kHostFrameHandler}));
        EXPECT_EQ(ReadGuestU32(record + 1160), c.flags | 0x12);
        EXPECT_EQ(ReadWords(record + 1168, 4), (std::vector<uint32_t>{0, 0, 0, 0}));
        EXPECT_EQ(ReadWords(record + 1252, 2), (std::vector<uint32_t>{c.internal_constructor, c.static_constructor}));
        EXPECT_EQ(ReadGuestU32(record + 1188), 0x229914u);  // the configuration-name text
        EXPECT_TRUE(asserts.empty());
        EXPECT_EQ(ReadGuestU32(c.global), 0u);  // the caller stores it
    }
    EXPECT_EQ(ReadGuestU32(Class("Actor2556").global), 0u);
    InstallEmptyAllocator();
    for (const GameClass& c : kClasses) {
        SCOPED_TRACE(c.type);
        asserts.clear();
        built.clear();
        EXPECT_EQ(CallCdecl(c.registration, {c.package}), 0u);
        EXPECT_TRUE(built.empty());
        ASSERT_EQ(asserts.size(), 1u);
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, c.file, c.line}));
        EXPECT_EQ(asserts[0].return_address, c.registration);
    }
}

// Linking object156 first registers and links the 2,556-byte actor as its within-class (and
// object64_d as its parent); the guest main function's getters then register each class
// once. With objects initialised, every link ends in the record's slot 20.
TEST_F(GameClassesTest, Object156FirstRegistersActor2556OnceAndEveryClassOnce) {
    for (uint32_t init : {0u, 1u}) {
        SCOPED_TRACE(init);
        for (const GameClass& c : kClasses) WriteWords(c.global, {0});
        for (const OtherClass& c : kOtherClasses) WriteWords(c.global, {0});
        for (uint32_t g : {kRootGlobal, kMetaclassGlobal}) WriteWords(g, {0});
        built.clear();
        calls.clear();
        registered.clear();
        initialised = init;
        const uint32_t object156 = Get(Class("Object156"));
        const uint32_t actor2556 = ReadGuestU32(Class("Actor2556").global);
        ASSERT_NE(actor2556, 0u);
        EXPECT_EQ(BuiltNames(), (std::vector<uint32_t>{0x2590fe, 0x25998e}));
        const uint32_t meta = ReadGuestU32(kMetaclassGlobal), root = ReadGuestU32(kRootGlobal);
        EXPECT_EQ(ReadWords(object156 + 36, 2), (std::vector<uint32_t>{meta, ReadGuestU32(kObject64D.global)}));
        EXPECT_EQ(ReadGuestU32(object156 + 1184), actor2556);
        EXPECT_EQ(ReadWords(actor2556 + 36, 2), (std::vector<uint32_t>{meta, ReadGuestU32(kActor2480.global)}));
        EXPECT_EQ(ReadGuestU32(actor2556 + 1184), root);
        // The within-class is linked inside object156's link, so it finishes first.
        EXPECT_EQ(registered, init ? (std::vector<uint32_t>{actor2556, object156}) : std::vector<uint32_t>{});
        for (const GameClass& c : kClasses) Get(c);
        EXPECT_EQ(BuiltNames(), (std::vector<uint32_t>{0x2590fe, 0x25998e, 0x25aaf2, 0x258f52, 0x259152, 0x25a2b2,
                                                       0x25a7a2, 0x25a7ba}));
        for (const OtherClass& c : kOtherClasses) EXPECT_EQ(Registrations(c.registration), 1) << std::hex << c.global;
        EXPECT_EQ(Registrations(0x18ee0), 1);
        EXPECT_EQ(ReadGuestU32(ReadGuestU32(Class("Object664").global) + 1184), actor2556);
        EXPECT_EQ(registered.size(), init ? 8u : 0u);
    }
}

// Linking object316 first builds its chain once: object88_d, whose link registers
// object72_t, whose link registers object48_a (parent) and actor2148 (within) through the
// other files' getters. Links finish innermost first.
TEST_F(GameClassesTest, Object316FirstCreatesItsChainOnce) {
    initialised = 1;
    const uint32_t object316 = Get(Class("Object316"));
    const uint32_t object88 = ReadGuestU32(Class("Object88D").global), object72 = ReadGuestU32(Class("Object72T").global);
    EXPECT_EQ(BuiltNames(), (std::vector<uint32_t>{0x25a7ba, 0x25a7a2, 0x25a2b2}));
    EXPECT_EQ(Registrations(kObject48A.registration), 1);
    EXPECT_EQ(Registrations(kActor2148.registration), 1);
    EXPECT_EQ(Registrations(0x39c20), 0);  // the root is no one's within-class here
    const uint32_t within = ReadGuestU32(kActor2148.global), meta = ReadGuestU32(kMetaclassGlobal);
    EXPECT_EQ(ReadWords(object316 + 36, 2), (std::vector<uint32_t>{meta, object88}));
    EXPECT_EQ(ReadWords(object88 + 36, 2), (std::vector<uint32_t>{meta, object72}));
    EXPECT_EQ(ReadWords(object72 + 36, 2), (std::vector<uint32_t>{meta, ReadGuestU32(kObject48A.global)}));
    for (uint32_t r : {object316, object88, object72}) EXPECT_EQ(ReadGuestU32(r + 1184), within);
    EXPECT_EQ(registered, (std::vector<uint32_t>{object72, object88, object316}));
    // The parents of this file are registered with the game package, the other files'
    // classes with the engine's.
    EXPECT_EQ(built[1][1], kGamePackage);
    EXPECT_EQ(built[2][1], kGamePackage);
    for (const auto& call : calls)
        if (call.first == kObject48A.registration || call.first == kActor2148.registration)
            EXPECT_EQ(call.second, kEnginePackage) << std::hex << call.first;
    // The calls of the links and getters return into the routine that makes them.
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].first == kObject48A.registration || calls[i].first == kObject48A.link)
            EXPECT_EQ(call_returns[i], 0x139390u);
    }
    for (const GameClass& c : kClasses) Get(c);
    EXPECT_EQ(built.size(), 8u);
    EXPECT_EQ(Registrations(kActor2148.registration), 1);
}

// A class that is its own parent (the parent's getter gives the class's record) gets no
// super class.
TEST_F(GameClassesTest, AClassItsOwnParentGetsNoSuperClass) {
    const GameClass& c = Class("Object88D");
    const uint32_t record = Record(0xDEAD0036, 0xDEAD0040);
    WriteWords(c.global, {record});
    WriteWords(Class("Object72T").global, {record});
    CallCdecl(c.link, {});
    EXPECT_EQ(ReadGuestU32(record + 40), 0u);
    EXPECT_EQ(ReadGuestU32(record + 36), ReadGuestU32(kMetaclassGlobal));
}

// Internal constructors: 0 does nothing (eax as it was); memory gets the base construction
// (the object's, or object64_d's for the element classes), the actor classes' empty array at
// +928, and the class's vtable; eax = the memory.
TEST_F(GameClassesTest, InternalConstructors) {
    std::vector<std::pair<uint32_t, uint32_t>> bases;  // (routine, return address)
    Fake(kObjectBaseConstruct, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             bases.push_back({kObjectBaseConstruct, ReadGuestU32(c->esp)});
             WriteGuestU32(c->ecx, 0x233088);
             return c->ecx;
         }));
    Fake(kObject64DConstruct, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             bases.push_back({kObject64DConstruct, ReadGuestU32(c->esp)});
             WriteGuestU32(c->ecx, 0x23d118);
             return c->ecx;
         }));
    for (const GameClass& c : kClasses) {
        SCOPED_TRACE(c.type);
        const bool element = c.size == 156 || c.size == 664;
        const bool actor = c.size == 1176 || c.size == 2556 || c.size == 1960;
        bases.clear();
        ctx.eax = 0xEAEAEAEA;
        EXPECT_EQ(CallCdecl(c.internal_constructor, {0}), 0xEAEAEAEAu);
        EXPECT_TRUE(bases.empty());
        const uint32_t memory = AllocData(c.size);
        for (uint32_t w = 0; w < c.size; w += 4) WriteWords(memory + w, {0xA5A50000 + w});
        EXPECT_EQ(CallCdecl(c.internal_constructor, {memory}), memory);
        ASSERT_EQ(bases.size(), 1u);
        EXPECT_EQ(bases[0], std::make_pair(element ? kObject64DConstruct : kObjectBaseConstruct,
                                           c.internal_constructor + 8));
        EXPECT_EQ(ReadGuestU32(memory), c.vtable);
        if (actor) EXPECT_EQ(ReadWords(memory + 924, 5), (std::vector<uint32_t>{0xA5A5039C, 0, 0, 0, 0xA5A503AC}));
        EXPECT_EQ(ReadGuestU32(memory + 4), 0xA5A50004u);
    }
}

// The destructors: the class's vtable, the conditional destroy under the host frame
// handler, then the parent's destructor; object316's runs the chain to object48_a's.
// The deleting destructors free exactly the instance size when bit 0 of the flags is set.
struct Destructor {
    const char* type;
    uint32_t destructor, deleting, parent;
};
const Destructor kDestructors[] = {
    {"Actor1176B", 0x1329b0, 0x132980, 0x71180}, {"Object156", 0x132c00, 0x132bd0, 0x521b0},
    {"Object664", 0x132ca0, 0x132c70, 0x521b0},  {"Actor2556", 0x138da0, 0x138d70, 0x70c00},
    {"Object72T", 0x1392b0, 0x139300, 0x520e0},  {"Object88D", 0x139320, 0x139370, 0x1392b0},
    {"Object316", 0x139f60, 0x139f30, 0x139320}, {"Actor1960", 0x13d4c0, 0x13d490, 0x4ddd0},
};

TEST_F(GameClassesTest, DestructorsStoreTheVtableDestroyThenRunTheParent) {
    for (const Destructor& d : kDestructors) {
        SCOPED_TRACE(d.type);
        const uint32_t object = AllocData(64);
        WriteWords(object, {0x0B1EC700});
        destroys.clear();
        CallThiscall(d.destructor, object, {});
        ASSERT_GE(destroys.size(), 2u);
        EXPECT_EQ(destroys[0], (std::array<uint32_t, 5>{kConditionalDestroy, object, Class(d.type).vtable,
                                                        d.destructor + 0x30, kHostFrameHandler}));
        if (destroys.size() == 2) {
            EXPECT_EQ(destroys[1][0], d.parent);
            EXPECT_EQ(destroys[1][1], object);
            EXPECT_EQ(destroys[1][3], d.destructor + 0x3f);
        }
    }
    // The scripted objects' chain: each level stores its vtable before its destroy.
    const uint32_t object = AllocData(64);
    destroys.clear();
    CallThiscall(0x139f60, object, {});
    ASSERT_EQ(destroys.size(), 4u);
    EXPECT_EQ((std::vector<uint32_t>{destroys[0][2], destroys[1][2], destroys[2][2]}),
              (std::vector<uint32_t>{0x25a258, 0x25a0f0, 0x25a098}));
    EXPECT_EQ(destroys[3][0], 0x520e0u);
    EXPECT_EQ(destroys[3][3], 0x1392b0u + 0x3f);
}

TEST_F(GameClassesTest, DeletingDestructorsFreeTheInstanceSizeOnBitZero) {
    for (const Destructor& d : kDestructors) {
        const GameClass& c = Class(d.type);
        for (uint32_t flags : {0u, 1u, 2u, 3u}) {
            SCOPED_TRACE(testing::Message() << d.type << " flags " << flags);
            const uint32_t object = AllocData(64);
            destroys.clear();
            frees.clear();
            destructor_returns.clear();
            EXPECT_EQ(CallThiscall(d.deleting, object, {flags}), object);
            ASSERT_FALSE(destroys.empty());
            EXPECT_EQ(destroys[0][1], object);
            EXPECT_EQ(destroys[0][2], c.vtable);
            EXPECT_EQ(destructor_returns[0], d.deleting + 8);  // the call of the class's destructor
            if (flags & 1) {
                ASSERT_EQ(frees.size(), 1u);
                EXPECT_EQ(frees[0], (std::array<uint32_t, 3>{object, c.size, d.deleting + (c.size < 128 ? 0x17 : 0x1a)}));
            } else {
                EXPECT_TRUE(frees.empty());
            }
        }
    }
}

// The size check: the record's slot 26 against 1,176, asserted on a mismatch (the check
// then returns); an exception from inside passes the host guard with the check's name, a
// thrown text without it. An unregistered class is registered and linked first.
TEST_F(GameClassesTest, Actor1176BSizeCheck) {
    const uint32_t vtable = AllocData(128), record = AllocData(1280);
    uint32_t answer = 0, seen_this = 0, seen_return = 0;
    bool raise = false, raise_text = false;
    WriteWords(vtable + 4 * 26, {FakeAt(Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
                   seen_this = c->ecx;
                   seen_return = ReadGuestU32(c->esp);
                   if (raise) PassHostGuards(c, raise_text);
                   return answer;
               }))});
    WriteWords(record, {vtable});
    WriteWords(Class("Actor1176B").global, {record});
    for (uint32_t size : {1176u, 1175u, 1177u, 0u}) {
        SCOPED_TRACE(size);
        answer = size;
        asserts.clear();
        CallCdecl(0x132ad0, {});
        EXPECT_EQ(seen_this, record);
        EXPECT_GT(seen_return, 0x132ad0u);
        EXPECT_LT(seen_return, 0x132b50u);
        if (size == 1176) {
            EXPECT_TRUE(asserts.empty());
        } else {
            ASSERT_EQ(asserts.size(), 1u);
            EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x258fb0, 0x258f1c, 101}));
            EXPECT_EQ(asserts[0].return_address, 0x132b25u);
        }
    }
    answer = 1176;
    raise = true;
    for (bool text : {false, true}) {
        raise_text = text;
        history.clear();
        CallCdecl(0x132ad0, {});
        if (text)
            EXPECT_TRUE(history.empty());
        else
            ExpectLines(history, {{0x229994, 0x258f80}});
    }
    // Unregistered: the class is registered with the game package and linked first.
    raise = false;
    WriteWords(Class("Actor1176B").global, {0});
    Fake(0x132a10, Cdecl(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             calls.push_back({0x132a10, a[0]});
             call_returns.push_back(ReadGuestU32(c->esp));
             return record;
         }));
    Fake(0x1325b0, Cdecl(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             calls.push_back({0x1325b0, ReadGuestU32(0x449a7c)});
             call_returns.push_back(ReadGuestU32(c->esp));
             return 0u;
         }));
    calls.clear();
    call_returns.clear();
    CallCdecl(0x132ad0, {});
    EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{0x132a10, kGamePackage}, {0x1325b0, record}}));
    // The chosen return addresses inside the routine, in the order of its calls.
    EXPECT_EQ(call_returns, (std::vector<uint32_t>{0x132af3, 0x132aff}));
    EXPECT_EQ(seen_return, 0x132b0cu);
}

// The name lookups: the class's own text gives its record (registered and linked first when
// it is not yet, with its package text), an entry's text the address of its value word, any
// other text 0, and an empty table 0. Object316's second entry starts at the table scan.
struct Lookup {
    const char* type;
    uint32_t entry, own_text, table;
};
const Lookup kLookups[] = {
    {"Actor2556", 0x139100, 0x25a024, 0x29ae78},
    {"Object72T", 0x139190, 0x25a04c, 0x29af28},
    {"Object316", 0x139220, 0x25a06c, 0x29af60},
    {"Actor1960", 0x13d5e0, 0x25abdc, 0x29b024},
};

struct LookupTest : GameClassesTest {
    // A table of three named values ending in a text address of 0, and the texts.
    void WriteTable(const Lookup& l, bool empty) {
        for (const Lookup& other : kLookups) WriteWideText(other.own_text, u"own " + std::u16string(1, other.type[0]) +
                                                                               std::u16string(1, other.type[6]));
        const uint32_t texts = AllocData(64);
        for (uint32_t i = 0; i < 3; ++i) WriteWideText(texts + 16 * i, u"entry" + std::u16string(1, u'a' + i));
        if (empty)
            WriteWords(l.table, {0, 0xDEADBEEF});
        else
            WriteWords(l.table, {texts, 0x7A1E0000, texts + 16, 0x7A1E0001, texts + 32, 0x7A1E0002, 0, 0});
    }
    uint32_t Text(std::u16string_view text) {
        const uint32_t t = AllocData(64);
        WriteWideText(t, text);
        return t;
    }
};

TEST_F(LookupTest, OwnTextTableHitsMissesAndEmptyTables) {
    for (const Lookup& l : kLookups) {
        SCOPED_TRACE(l.type);
        const GameClass& c = Class(l.type);
        WriteTable(l, false);
        const uint32_t record = Record(0, 0);
        WriteWords(c.global, {record});
        compares.clear();
        EXPECT_EQ(CallCdecl(l.entry, {Text(ReadWideText(l.own_text))}), record);
        ASSERT_EQ(compares.size(), 1u);
        EXPECT_EQ(compares[0][1], l.own_text);
        EXPECT_EQ(compares[0][2], l.entry + 0x13);
        compares.clear();
        EXPECT_EQ(CallCdecl(l.entry, {Text(u"entryc")}), l.table + 20);
        EXPECT_EQ(compares.size(), 4u);
        EXPECT_EQ(compares.back()[2], l.entry + 0x5d);
        EXPECT_EQ(CallCdecl(l.entry, {Text(u"entrya")}), l.table + 4);
        EXPECT_EQ(CallCdecl(l.entry, {Text(u"entryd")}), 0u);
        WriteTable(l, true);
        EXPECT_EQ(CallCdecl(l.entry, {Text(u"entrya")}), 0u);
        EXPECT_EQ(CallCdecl(l.entry, {Text(ReadWideText(l.own_text))}), record);
        // Unregistered: the getter with the class's package text.
        WriteWords(c.global, {0});
        FakeClass(c.global, c.registration, c.link);
        calls.clear();
        const uint32_t made = CallCdecl(l.entry, {Text(ReadWideText(l.own_text))});
        EXPECT_EQ(made, ReadGuestU32(c.global));
        EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{c.registration, c.package}, {c.link, made}}));
        EXPECT_EQ(call_returns, (std::vector<uint32_t>{l.entry + 0x2d, l.entry + 0x3a}));
        call_returns.clear();
    }
}

// 0x139264, at object316's table scan: ebx = the text, the routine's three saved registers
// on the stack; it scans from the first entry (index 0, whatever edi holds) and returns
// through the saved registers.
TEST_F(LookupTest, Object316TableScanEntry) {
    const Lookup& l = kLookups[2];
    for (bool empty : {false, true}) {
        SCOPED_TRACE(empty);
        WriteTable(l, empty);
        const uint32_t text = Text(u"entryb");
        PrepareCall({text});
        for (uint32_t saved : {0x5A5E0EB0u, 0x5A5E0ED1u, 0x5A5E0E51u}) {  // ebx, edi, esi
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, saved);
        }
        ctx.ebx = text;
        ctx.edi = 0x77;
        ctx.esi = 0x1234;
        compares.clear();
        LookupGuestFunction(0x139264)(&ctx);
        EXPECT_EQ(ctx.eax, empty ? 0u : l.table + 12);
        EXPECT_EQ(compares.size(), empty ? 0u : 2u);
        EXPECT_EQ(ctx.esp, kStackTop - 4);
        EXPECT_EQ((std::vector<uint32_t>{ctx.ebx, ctx.edi, ctx.esi}),
                  (std::vector<uint32_t>{0x5A5E0EB0, 0x5A5E0ED1, 0x5A5E0E51}));
    }
}

}  // namespace TW_TEST_FILE_ID
