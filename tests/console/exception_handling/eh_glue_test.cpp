// The guest runtime's exception glue end to end: guest routines with guard frames,
// exception tables, throw information and handler stubs written into guest memory,
// the kernel's raise and unwind, and the catch-continuation override.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel/kernel_exports.h"
#include "runtime/guest_memory.h"
#include "runtime/guest_resume.h"
#include "support/exception_tables.h"
#include "support/guest_fixture.h"


namespace {

constexpr uint32_t kData = 0x00500000;
constexpr uint32_t kThrowInfoWord = kData + 0x00, kThrownObject = kData + 0x04, kAttempts = kData + 0x08,
                   kSeen = kData + 0x10, kThrowAgainAfter = kData + 0x30, kCatcherCallee = kData + 0x34,
                   kLongjmpTarget = kData + 0x38, kLongjmpValue = kData + 0x3C, kVectorArgs = kData + 0x40,
                   kJumpBuffer = kData + 0x80, kAfterJump = kData + 0xC0, kSehRaiser = kData + 0x100,
                   kSehScope = kData + 0x200, kSehFinallyScope = kData + 0x220;
constexpr uint32_t kNameOuter = 0x00501000, kNameMiddle = 0x00501010, kNameInner = 0x00501020,
                   kNameHost = 0x00501030;
constexpr uint32_t kTables = 0x00510000;  // exception tables and type data
constexpr uint32_t kTextInfo = 0x26950c, kConstTextInfo = 0x269490, kTemplate = 0x268874;
constexpr uint32_t kGuardOuter = 0x40000, kGuardMiddle = 0x40100, kGuardInner = 0x40200, kThrower = 0x40300,
                   kStatesRoutine = 0x40400, kCatcher = 0x41000, kVectorConstruct = 0x41200, kSeh = 0x42000,
                   kSehFinally = 0x42100, kSetjmpCaller = 0x43000, kGuardedLongjmp = 0x43100,
                   kHostGuarded = 0x40500, kRethrower = 0x40520, kHostGuardedNameless = 0x40580;
constexpr uint32_t kText = 0x00502000;  // a thrown text


class EhGlueTest : public GuestFixture {
protected:
    void SetUp() override {
        GuestFixture::SetUp();
        // The guest routines' data starts zeroed, as in a fresh process: guest memory
        // outlives a case, and the retry count or a catch slot left behind changes the next.
        std::memset(GuestPtr(kData), 0, kTables - kData);
        SetUpKernelForExceptions(AllocData(16));  // the kernel's raise and unwind
        Fake(0x17eee7, RaiseThroughKernel());
        Fake(0x302a0, [this](GuestContext* c) {
            history.push_back(ReadGuestU32(c->esp + 8));
            c->esp += 4;
        });
        WriteWords(kTemplate, {0xE06D7363, 1, 0, 0, 3, 0x19930520, 0, 0});
        WriteTypes();
        // Guards: try 0..0, catch state 1; text handler (slot ebp-0x18), then catch-all.
        WriteGuard(0x199a90, kGuardOuter);
        WriteGuard(0x199aa0, kGuardMiddle);
        WriteGuard(0x199ab0, kGuardInner);
        WriteGuard(0x199ae8, kGuardedLongjmp);
        // The catcher: text then catch-all, both continuing at 0x41040.
        WriteStub(0x199ac0, FunctionInfo(2, {{-1, 0}, {-1, 0}}, 0, 0, 1,
                                          Handlers({{1, td_text, static_cast<uint32_t>(-0x18), 0x41080},
                                                    {0, 0, 0, 0x41090}})));
        WriteWords(kThrowAgainAfter, {1});
        WriteWords(kCatcherCallee, {kGuardOuter});
        WriteText(kNameOuter, "outer");
        WriteText(kNameMiddle, "middle");
        WriteText(kNameInner, "inner");
        WriteWideText(kText, u"bad file");
    }

    // Type descriptors and the throw information of a text pointer (plain and const) and of an int.
    void WriteTypes() {
        td_text = Table(16);
        WriteWords(td_text, {0, 0});
        WriteText(td_text + 8, ".PAG");
        uint32_t td_void = Table(16);
        WriteText(td_void + 8, ".PAX");
        td_int = Table(16);
        WriteText(td_int + 8, ".H");
        uint32_t ct_text = Catchable(td_text), ct_void = Catchable(td_void), ct_int = Catchable(td_int);
        uint32_t cta_text = Table(12), cta_int = Table(8);
        WriteWords(cta_text, {2, ct_text, ct_void});
        WriteWords(cta_int, {1, ct_int});
        WriteWords(kTextInfo, {0, 0, 0, cta_text});
        WriteWords(kConstTextInfo, {1, 0, 0, cta_text});
        int_info = Table(16);
        WriteWords(int_info, {0, 0, 0, cta_int});
    }
    uint32_t Catchable(uint32_t td) { return tables.Catchable(td); }
    uint32_t Table(uint32_t bytes) { return tables.Table(bytes); }
    using HandlerRow = ExceptionTables::HandlerRow;
    uint32_t Handlers(std::vector<HandlerRow> rows) { return tables.Handlers(rows); }
    uint32_t FunctionInfo(uint32_t states, std::vector<std::pair<int32_t, uint32_t>> unwind, int32_t low,
                          int32_t high, int32_t catch_high, uint32_t handlers, uint32_t handler_count = 2) {
        return tables.FunctionInfo(states, unwind, low, high, catch_high, handlers, handler_count);
    }
    void WriteStub(uint32_t stub, uint32_t info) { ExceptionTables::WriteStub(stub, info); }
    void WriteGuard(uint32_t stub, uint32_t routine) {
        tables.WriteGuard(stub, td_text, -0x18, routine + 0x80, routine + 0x94);
    }
    // Throw information like `base`'s with a destructor that records each object it runs on.
    uint32_t WithDestructor(uint32_t base, std::vector<uint32_t>* destroyed) {
        uint32_t destructor = FakeAt([destroyed](GuestContext* c) {
            destroyed->push_back(c->ecx);
            c->esp += 4;
        });
        uint32_t info = Table(16);
        WriteWords(info, {ReadGuestU32(base), destructor, 0, ReadGuestU32(base + 12)});
        return info;
    }
    void Throws(uint32_t info, uint32_t object) { WriteWords(kThrowInfoWord, {info, object}); }
    std::vector<std::string> HistoryNames() {
        std::vector<std::string> names;
        for (uint32_t text : history) names.push_back(ReadText(text));
        return names;
    }
    // What the catcher's continuation saw: esp, ebp, fs:[0], eax, the catch slot.
    std::vector<uint32_t> Seen() { return ReadWords(kSeen, 5); }
    // The catcher's frame when called by the fixture: entry esp - 4 (pushed ebp).
    static constexpr uint32_t kCatcherEbp = kStackTop - 4 - 4;
    static constexpr uint32_t kCatcherRegistration = kCatcherEbp - 0xC;

    ExceptionTables tables{kTables};
    uint32_t td_text = 0, td_int = 0, int_info = 0;
    std::vector<uint32_t> history;
};

TEST_F(EhGlueTest, ThrownTextsPassEveryGuardUnchanged) {
    for (uint32_t info : {kTextInfo, kConstTextInfo}) {
        SCOPED_TRACE(testing::Message() << std::hex << info);
        Throws(info, kText);
        WriteWords(kAttempts, {0});
        history.clear();
        EXPECT_EQ(CallCdecl(kCatcher), 1u);
        EXPECT_TRUE(history.empty());
        EXPECT_EQ(Seen()[4], kText);  // the catch slot holds the same pointer
    }
}

TEST_F(EhGlueTest, OtherExceptionsAddOneHistoryEntryPerGuardInnermostFirst) {
    // A thrown number, and the heap's out-of-memory exception, which reaches the catch-alls
    // and is thrown again by each name funclet.
    WriteWords(kData + 0x400, {5});
    for (uint32_t info : {int_info, 0xC0000017u}) {
        SCOPED_TRACE(testing::Message() << std::hex << info);
        Throws(info, kData + 0x400);
        WriteWords(kAttempts, {0});
        history.clear();
        EXPECT_EQ(CallCdecl(kCatcher), 1u);
        EXPECT_EQ(HistoryNames(), (std::vector<std::string>{"inner", "middle", "outer"}));
        // The continuation: esp and ebp of the catcher's frame, its registration at the
        // head, eax as the catch funclet left it.
        std::vector<uint32_t> seen = Seen();
        EXPECT_EQ(seen[0], kCatcherEbp - 0x24);
        EXPECT_EQ(seen[1], kCatcherEbp);
        EXPECT_EQ(seen[2], kCatcherRegistration);
        EXPECT_EQ(seen[3], 0x41040u);
        EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
    }
}

TEST_F(EhGlueTest, HandlersMatchByTypeNameQualifiersAndReference) {
    struct Case {
        const char* thrown;
        uint32_t attributes, properties;
        const char* caught;
        uint32_t adjectives;
        bool taken;
    };
    const Case cases[] = {
        {".PAG", 0, 1, ".PAG", 0, true},
        {".PAG", 1, 1, ".PAG", 0, false},  // a const throw needs a const handler
        {".PAG", 1, 1, ".PAG", 1, true},
        {".PAG", 0, 1, ".PBG", 0, true},   // pointer to text caught as pointer to const text
        {".PBG", 0, 1, ".PAG", 0, false},
        {".PAG", 0, 1, ".QAG", 0, false},  // only pointers convert
        {".PCG", 0, 1, ".PBG", 0, false},  // volatile text is not const text
        {".PCG", 0, 1, ".PDG", 0, true},   // but is const volatile text
        {".PAG", 2, 1, ".PAG", 0, false},  // a volatile throw needs a volatile handler
        {".PAG", 2, 1, ".PAG", 2, true},
        {".H", 0, 1, ".PAG", 0, false},
        {".?AVError@@", 0, 2, ".?AVError@@", 0, false},  // caught by reference only
        {".?AVError@@", 0, 2, ".?AVError@@", 8, true},
    };
    auto descriptor = [&](const char* name) {
        uint32_t td = Table(32);
        WriteText(td + 8, name);
        return td;
    };
    // The catch slot as the catcher's frame holds it when its callee starts: what a handler
    // that does not take the exception leaves there.
    uint32_t slot_before = 0;
    const uint32_t thrower = FakeAt([&](GuestContext* c) {
        slot_before = ReadGuestU32(kCatcherEbp - 0x18);
        LookupGuestFunction(kThrower)(c);
    });
    WriteWords(kCatcherCallee, {thrower});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.thrown << " caught as " << c.caught << " " << c.adjectives);
        uint32_t ct = Table(28), cta = Table(8), info = Table(16);
        WriteWords(ct, {c.properties, descriptor(c.thrown), 0, 0xFFFFFFFF, 0, 4, 0});
        WriteWords(cta, {1, ct});
        WriteWords(info, {c.attributes, 0, 0, cta});
        WriteStub(0x199ac0, FunctionInfo(2, {{-1, 0}, {-1, 0}}, 0, 0, 1,
                                          Handlers({{c.adjectives, descriptor(c.caught), static_cast<uint32_t>(-0x18), 0x41080},
                                                    {0, 0, 0, 0x41090}})));
        Throws(info, kText);
        WriteWords(kAttempts, {0});
        EXPECT_EQ(CallCdecl(kCatcher), 1u);
        // The catch slot: the value (or, by reference, the object's address) when the typed handler took it.
        uint32_t expected = !c.taken ? slot_before : (c.adjectives & 8) ? kThrownObject : kText;
        EXPECT_EQ(Seen()[4], expected);
    }
}

// The catch object from the catchable type's this-displacement {member, vbtable offset,
// offset in the vbtable}: a pointer's value is displaced unless it is null; an object is
// copied from its displaced base, byte for byte or by its copy constructor (which takes
// 1 more for a virtual base); a reference refers to the displaced base.
TEST_F(EhGlueTest, CatchObjectsAreBuiltFromTheDisplacedThrownObject) {
    constexpr uint32_t kObject = kData + 0x144, kVbtable = kData + 0x300, kInfoWord = kData + 0x140;
    constexpr uint32_t kSlot = kCatcherEbp - 0x18;
    struct Case {
        const char* name;
        uint32_t first_word, adjectives, properties, member, vbtable, in_vbtable, size;
        bool copy_constructor;
        std::vector<uint32_t> slot, copy_call;  // the two slot words; the copy's ecx and arguments
    };
    const uint32_t kUntouched = 0xDEAD0014;   // the word the catcher's frame held before the catch
    const Case cases[] = {
        {"pointer", kText, 0, 1, 8, 0xFFFFFFFF, 0, 4, false, {kText + 8, kUntouched}, {}},
        {"null pointer", 0, 0, 1, 8, 0xFFFFFFFF, 0, 4, false, {0, kUntouched}, {}},
        {"object", 0x0B1E0001, 0, 0, 4, 0xFFFFFFFF, 0, 8, false, {0x0B1E0002, 0x0B1E0003}, {}},
        {"object behind a virtual base", 0x0B1E0001, 0, 4, 0, 16, 4, 8, false, {0x0B1E0003, 0x0B1E0004}, {}},
        {"object behind a vbtable pointer at offset 0", kVbtable, 0, 4, 0, 0, 8, 8, false, {0x0B1E0002, 0x0B1E0003}, {}},
        {"copy constructed", 0x0B1E0001, 0, 0, 4, 0xFFFFFFFF, 0, 8, true, {}, {kSlot, kObject + 4}},
        {"copy constructed with a virtual base", 0x0B1E0001, 0, 4, 0, 16, 4, 8, true, {}, {kSlot, kObject + 8, 1}},
        {"reference", 0x0B1E0001, 8, 0, 12, 0xFFFFFFFF, 0, 8, false, {kObject + 12, kUntouched}, {}},
    };
    std::vector<uint32_t> copy_call;
    uint32_t copy_arguments = 1;
    const uint32_t copy = FakeAt([&](GuestContext* c) {
        copy_call = {c->ecx};
        for (uint32_t i = 0; i < copy_arguments; ++i) copy_call.push_back(ReadGuestU32(c->esp + 4 + 4 * i));
        c->esp += 4 + 4 * copy_arguments;
    });
    const uint32_t td = tables.TypeDescriptor(".?AVRecord@@");
    // Throws kObject with the information kInfoWord names; the catch slot's two words as the
    // catcher's frame holds them when it starts are what a build that writes fewer leaves.
    std::vector<uint32_t> slot_before;
    const uint32_t thrower = FakeAt([&](GuestContext* c) {
        slot_before = ReadWords(kSlot, 2);
        LookupGuestFunction(0x40340)(c);
    });
    WriteWords(kCatcherCallee, {thrower});
    // Virtual base offsets: 8 bytes before the vbtable pointer, or 4 bytes after it.
    WriteWords(kVbtable, {0x0B1E0BB0, 0xFFFFFFF8, 4});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWords(kObject, {c.first_word, 0x0B1E0002, 0x0B1E0003, 0x0B1E0004, kVbtable});
        const uint32_t ct = Table(28), cta = Table(8), info = Table(16);
        WriteWords(ct, {c.properties, td, c.member, c.vbtable, c.in_vbtable, c.size, c.copy_constructor ? copy : 0});
        WriteWords(cta, {1, ct});
        WriteWords(info, {0, 0, 0, cta});
        WriteWords(kInfoWord, {info});
        WriteStub(0x199ac0, FunctionInfo(2, {{-1, 0}, {-1, 0}}, 0, 0, 1,
                                          Handlers({{c.adjectives, td, static_cast<uint32_t>(-0x18), 0x41080},
                                                    {0, 0, 0, 0x41090}})));
        WriteWords(kAttempts, {0});
        copy_call.clear();
        copy_arguments = (c.properties & 4) ? 2 : 1;
        EXPECT_EQ(CallCdecl(kCatcher), 1u);
        if (!c.slot.empty()) {
            std::vector<uint32_t> want = c.slot;
            if (want[1] == kUntouched) want[1] = slot_before.at(1);
            EXPECT_EQ(ReadWords(kSlot, 2), want);
        }
        EXPECT_EQ(copy_call, c.copy_call);
    }
}

// Function information of the three magics is read; any other stops the program, and so
// does a try state outside the routine's states (here one past the last).
TEST_F(EhGlueTest, FunctionInformationOutsideTheMagicsOrStatesStops) {
    Throws(kTextInfo, kText);
    const uint32_t handlers = Handlers({{1, td_text, static_cast<uint32_t>(-0x18), 0x41080}, {0, 0, 0, 0x41090}});
    const uint32_t info = FunctionInfo(2, {{-1, 0}, {-1, 0}}, 0, 0, 1, handlers);
    for (uint32_t magic : {0x19930521u, 0x19930522u}) {
        WriteWords(info, {magic});
        WriteWords(kAttempts, {0});
        WriteStub(0x199ac0, info);
        EXPECT_EQ(CallCdecl(kCatcher), 1u) << std::hex << magic;
    }
    for (uint32_t magic : {0x1993051Fu, 0x19930523u}) {
        WriteWords(info, {magic});
        EXPECT_DEATH(CallCdecl(kCatcher), "function information 00[0-9A-F]+ has no valid magic") << std::hex << magic;
    }
    WriteWords(info, {0x19930520});
    WriteStub(0x199ad0, FunctionInfo(2, {{-1, 0}, {0, 0}}, 0, 0, 0, 0));  // the routine sets state 2
    WriteWords(kCatcherCallee, {kStatesRoutine});
    EXPECT_DEATH(CallCdecl(kCatcher), "try state 2 is outside its 2 states");
}

// An unwind map whose to-state leaves the routine's states, or that circles, stops the
// unwinding instead of running actions of no state or running for ever.
TEST_F(EhGlueTest, UnwindMapsThatLeaveTheStatesOrCircleStop) {
    Throws(kTextInfo, kText);
    WriteWords(kCatcherCallee, {kStatesRoutine});  // sets state 2 and throws
    WriteStub(0x199ad0, FunctionInfo(3, {{-1, 0}, {3, 0}, {1, 0}}, 0, 0, 0, 0));
    EXPECT_DEATH(CallCdecl(kCatcher), "try state 3 is outside its 3 states");
    WriteStub(0x199ad0, FunctionInfo(3, {{-1, 0}, {2, 0}, {1, 0}}, 0, 0, 0, 0));
    EXPECT_DEATH(CallCdecl(kCatcher), "the unwind map circles at try state [12]");
    // The longest chain a map of three states holds runs all three actions.
    std::vector<uint32_t> ran;
    auto action = [&ran, this](uint32_t id) {
        return FakeAt([&ran, id](GuestContext* c) {
            ran.push_back(id);
            c->esp += 4;
        });
    };
    WriteStub(0x199ad0, FunctionInfo(3, {{-1, action(0)}, {0, action(1)}, {1, action(2)}}, 0, 0, 0, 0));
    EXPECT_EQ(CallCdecl(kCatcher), 1u);
    EXPECT_EQ(ran, (std::vector<uint32_t>{2, 1, 0}));
}

// `throw;` while no catch runs: no handler takes it, not even a catch-all.
TEST_F(EhGlueTest, ARethrowOutsideACatchIsUnhandled) {
    Throws(0, kText);
    EXPECT_DEATH(CallCdecl(kCatcher), "unhandled guest exception E06D7363 at 0017EEE7 C\\+\\+ rethrow");
}

// A host guard passes a thrown text unchanged, whichever of the two throw informations
// of a text it carries, and so a `throw;` of one; anything else gets its name.
TEST_F(EhGlueTest, HostGuardsPassThrownTextsAndNameEverythingElse) {
    WriteText(kNameHost, "host");
    WriteWords(kCatcherCallee, {kHostGuarded});
    WriteStub(0x199b20, FunctionInfo(2, {{-1, 0}, {-1, 0}}, 0, 0, 1, Handlers({{0, 0, 0, 0x40530}}), 1));
    WriteWords(kData + 0x400, {5});
    struct Case {
        const char* name;
        uint32_t callee, info, object;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"text", kThrower, kTextInfo, kText, {}},
        {"text of throw_text", kThrower, kConstTextInfo, kText, {}},
        {"text thrown again by a catch-all", kRethrower, kConstTextInfo, kText, {}},
        {"number", kThrower, int_info, kData + 0x400, {"host"}},
        {"number thrown again by a catch-all", kRethrower, int_info, kData + 0x400, {"host"}},
        {"out of memory", kThrower, 0xC0000017, 0, {"host"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWords(kData + 0x1F0, {c.callee});
        Throws(c.info, c.object);
        WriteWords(kAttempts, {0});
        history.clear();
        EXPECT_EQ(CallCdecl(kCatcher), 1u);
        EXPECT_EQ(HistoryNames(), c.names);
        EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
    }
}

// A host guard without a name text lets everything pass without a history line, inside
// a named one that still names what is not a text.
TEST_F(EhGlueTest, AHostGuardWithoutANameAppendsNoLine) {
    WriteText(kNameHost, "host");
    WriteWords(kData + 0x400, {5});
    for (bool inside_named : {false, true}) {
        SCOPED_TRACE(inside_named ? "inside a named guard" : "alone");
        WriteWords(kCatcherCallee, {inside_named ? kHostGuarded : kHostGuardedNameless});
        WriteWords(kData + 0x1F0, {kHostGuardedNameless});  // the named guard's callee
        WriteWords(kData + 0x1EC, {kThrower});
        for (bool text : {false, true}) {
            Throws(text ? kTextInfo : int_info, text ? kText : kData + 0x400);
            WriteWords(kAttempts, {0});
            history.clear();
            EXPECT_EQ(CallCdecl(kCatcher), 1u);
            EXPECT_EQ(HistoryNames(), inside_named && !text ? std::vector<std::string>{"host"}
                                                            : std::vector<std::string>{});
            EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
        }
    }
}

// The throw raises the record template's code, flags and count with its parameters
// {template's fifth word, object, throw information}, from its return address 0x18de53;
// should the raise come back, the throw returns to its caller with a plain ret.
TEST_F(EhGlueTest, TheThrowRaisesTheTemplateWithItsTwoArguments) {
    WriteWords(kTemplate, {0x7E3A0000, 0x7E3A0004, 0x7E3A0008, 0x7E3A000C, 0x7E3A0010, 0x7E3A0014, 0x7E3A0018,
                           0x7E3A001C});
    std::vector<uint32_t> raised;
    Fake(0x17eee7, [&](GuestContext* c) {
        raised = ReadWords(c->esp, 5);
        const std::vector<uint32_t> parameters = ReadWords(raised[4], 3);
        raised.insert(raised.end(), parameters.begin(), parameters.end());
        c->esp += 4 + 16;
    });
    PrepareCall({0x00508000, 0x00509000});
    const uint32_t entry_esp = ctx.esp, ebp = ctx.ebp, esi = ctx.esi, edi = ctx.edi;
    LookupGuestFunction(0x18de1e)(&ctx);
    ASSERT_EQ(raised.size(), 8u);
    EXPECT_EQ(raised[0], 0x18de53u);
    EXPECT_EQ(std::vector<uint32_t>(raised.begin() + 1, raised.begin() + 4),
              (std::vector<uint32_t>{0x7E3A0000, 0x7E3A0004, 0x7E3A0010}));
    EXPECT_EQ(std::vector<uint32_t>(raised.begin() + 5, raised.end()),
              (std::vector<uint32_t>{0x7E3A0014, 0x00508000, 0x00509000}));
    EXPECT_EQ(ctx.esp, entry_esp + 4);
    EXPECT_EQ(std::vector<uint32_t>({ctx.ebp, ctx.esi, ctx.edi}), std::vector<uint32_t>({ebp, esi, edi}));
}

// A host unwind action runs its clean-up once, as the exception passes in the search and
// before the name of the guard around it, whatever was thrown.
TEST_F(EhGlueTest, AHostUnwindActionRunsOnceBeforeTheGuardsName) {
    WriteText(kNameHost, "host");
    WriteWords(kCatcherCallee, {kHostGuarded});
    std::vector<std::pair<uint32_t, size_t>> clean_ups;  // this, history entries by then
    WriteWords(kData + 0x1F4, {FakeAt([&](GuestContext* c) {
                   clean_ups.push_back({c->ecx, history.size()});
                   c->esp += 4;
               })});
    WriteWords(kData + 0x1F0, {kThrower});
    WriteWords(kData + 0x400, {5});
    for (bool text : {false, true}) {
        SCOPED_TRACE(text ? "text" : "number");
        Throws(text ? kTextInfo : int_info, text ? kText : kData + 0x400);
        WriteWords(kAttempts, {0});
        history.clear();
        clean_ups.clear();
        EXPECT_EQ(CallCdecl(kCatcher), 1u);
        EXPECT_EQ(clean_ups, (std::vector<std::pair<uint32_t, size_t>>{{0x00501040, 0}}));
        EXPECT_EQ(HistoryNames(), text ? std::vector<std::string>{} : std::vector<std::string>{"host"});
    }
}

// A host bit clearing clears only its mask's bits in its word, as the exception passes in
// the search and before the name of the guard around it, whatever was thrown; a routine that
// returns keeps them and leaves the chain as it found it.
TEST_F(EhGlueTest, AHostBitClearingClearsItsMaskWhenAnExceptionPasses) {
    constexpr uint32_t kWord = kData + 0x1E0;
    WriteText(kNameHost, "host");
    WriteWords(kCatcherCallee, {kHostGuarded});
    WriteWords(kData + 0x1F8, {kWord, 0x00F00F00});
    WriteWords(kData + 0x400, {5});
    std::vector<uint32_t> word_at_history;
    Fake(0x302a0, [&](GuestContext* c) {
        word_at_history.push_back(ReadGuestU32(kWord));
        history.push_back(ReadGuestU32(c->esp + 8));
        c->esp += 4;
    });
    WriteWords(kData + 0x1F0, {kThrower});
    for (bool text : {false, true}) {
        SCOPED_TRACE(text ? "text" : "number");
        WriteWords(kWord, {0xA5FFFF5A});
        Throws(text ? kTextInfo : int_info, text ? kText : kData + 0x400);
        WriteWords(kAttempts, {0});
        history.clear();
        word_at_history.clear();
        EXPECT_EQ(CallCdecl(kCatcher), 1u);
        EXPECT_EQ(ReadGuestU32(kWord), 0xA50FF05Au);
        EXPECT_EQ(HistoryNames(), text ? std::vector<std::string>{} : std::vector<std::string>{"host"});
        if (!text) EXPECT_EQ(word_at_history, std::vector<uint32_t>{0xA50FF05A});
    }
    WriteWords(kWord, {0xA5FFFF5A});
    WriteWords(kData + 0x1F0, {FakeAt([](GuestContext* c) { c->esp += 4; })});
    const uint32_t chain = ReadGuestU32(kpcr);
    CallCdecl(kHostGuarded);
    EXPECT_EQ(ReadGuestU32(kWord), 0xA5FFFF5Au);
    EXPECT_EQ(ReadGuestU32(kpcr), chain);
}

// A host unwind list destruction runs the list's removal routine once, with index 0 and
// the count the list has when the exception passes, then gives the storage the removal
// left back through the allocator object (none when the removal freed it) and leaves the
// record empty, all before the name of the guard around it; a routine that returns
// destroys nothing and leaves the chain as it found it.
TEST_F(EhGlueTest, AHostUnwindListDestructionEmptiesAndFreesItsListWhenAnExceptionPasses) {
    constexpr uint32_t kList = kData + 0x1D0;
    WriteText(kNameHost, "host");
    WriteWords(kCatcherCallee, {kHostGuarded});
    std::vector<std::vector<uint32_t>> calls;  // this (or the block freed), index, count, history entries by then
    uint32_t left_storage = 0;                 // what the removal leaves in the list's data word
    WriteWords(kData + 0x1E4, {FakeAt([&](GuestContext* c) {
                   calls.push_back({c->ecx, ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8),
                                    static_cast<uint32_t>(history.size())});
                   WriteWords(c->ecx, {left_storage, 0});
                   c->esp += 12;
               }),
                               kList});
    const uint32_t allocator = AllocData(16), allocator_vt = AllocData(16);
    WriteWords(allocator, {allocator_vt});
    WriteWords(allocator_vt + 8, {FakeAt([&](GuestContext* c) {
                   EXPECT_EQ(c->ecx, allocator);
                   calls.push_back({ReadGuestU32(c->esp + 4), static_cast<uint32_t>(history.size())});
                   c->esp += 8;
               })});
    WriteWords(0x2961a0, {allocator});
    WriteWords(kData + 0x400, {5});
    WriteWords(kData + 0x1F0, {kThrower});
    for (uint32_t left : {0x00507A00u, 0u}) {
        for (bool text : {false, true}) {
            SCOPED_TRACE(testing::Message() << (text ? "text" : "number") << ", storage left " << left);
            WriteWords(kList, {0x00507000, 7, 40});
            left_storage = left;
            Throws(text ? kTextInfo : int_info, text ? kText : kData + 0x400);
            WriteWords(kAttempts, {0});
            history.clear();
            calls.clear();
            EXPECT_EQ(CallCdecl(kCatcher), 1u);
            std::vector<std::vector<uint32_t>> want = {{kList, 0, 7, 0}};
            if (left != 0) want.push_back({left, 0});
            EXPECT_EQ(calls, want);
            EXPECT_EQ(ReadWords(kList, 3), (std::vector<uint32_t>{0, 0, 0}));
            EXPECT_EQ(HistoryNames(), text ? std::vector<std::string>{} : std::vector<std::string>{"host"});
        }
    }
    calls.clear();
    WriteWords(kList, {0x00507000, 7, 40});
    WriteWords(kData + 0x1F0, {FakeAt([](GuestContext* c) { c->esp += 4; })});
    const uint32_t chain = ReadGuestU32(kpcr);
    CallCdecl(kHostGuarded);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(ReadWords(kList, 3), (std::vector<uint32_t>{0x00507000, 7, 40}));
    EXPECT_EQ(ReadGuestU32(kpcr), chain);
}

TEST_F(EhGlueTest, ARetriedTryCatchesAgain) {
    Throws(kTextInfo, kText);
    WriteWords(kThrowAgainAfter, {3});
    EXPECT_EQ(CallCdecl(kCatcher), 3u);
    EXPECT_EQ(Seen()[2], kCatcherRegistration);
}

// Each action runs with the state already lowered to its to-state (the word at ebp-4).
TEST_F(EhGlueTest, UnwindActionsRunInReverseStateOrderInTheirFrame) {
    std::vector<std::pair<int, uint32_t>> actions;
    std::vector<uint32_t> states;
    auto action = [&](int id) {
        return FakeAt([&actions, &states, id](GuestContext* c) {
            actions.push_back({id, c->ebp});
            states.push_back(ReadGuestU32(c->ebp - 4));
            c->esp += 4;
        });
    };
    uint32_t a0 = action(0), a1 = action(1), a2 = action(2);
    WriteStub(0x199ad0, FunctionInfo(3, {{-1, a0}, {0, a1}, {1, a2}}, 0, 0, 0, 0));
    WriteWords(kCatcherCallee, {kStatesRoutine});
    Throws(kTextInfo, kText);
    EXPECT_EQ(CallCdecl(kCatcher), 1u);
    const uint32_t frame = kCatcherEbp - 0x2C;  // the return address and saved ebp below the catcher's frame
    EXPECT_EQ(actions, (std::vector<std::pair<int, uint32_t>>{{2, frame}, {1, frame}, {0, frame}}));
    EXPECT_EQ(states, (std::vector<uint32_t>{1, 0, 0xFFFFFFFF}));
}

TEST_F(EhGlueTest, VectorConstructorDestroysTheBuiltElementsWhenOneThrows) {
    constexpr uint32_t kArray = 0x00520000, kSize = 12, kThrowAt = 3;
    std::vector<uint32_t> built, destroyed;
    uint32_t ctor = FakeAt([&](GuestContext* c) {
        if (built.size() == kThrowAt) {
            c->esp -= 4;
            WriteGuestU32(c->esp, ReadGuestU32(kThrowInfoWord));
            c->esp -= 4;
            WriteGuestU32(c->esp, kThrownObject);
            c->esp -= 4;
            WriteGuestU32(c->esp, 0x00008FF0);
            CallGuestIndirect(c, 0x18de1e);
        }
        built.push_back(c->ecx);
        c->esp += 4;
    });
    uint32_t dtor = FakeAt([&](GuestContext* c) {
        destroyed.push_back(c->ecx);
        c->esp += 4;
    });
    WriteWords(kVectorArgs, {kArray, kSize, 5, ctor, dtor});
    WriteWords(kCatcherCallee, {kVectorConstruct});
    Throws(int_info, kData + 0x400);
    // Stale words where the frames will lie: the constructor sets its own scope row,
    // count and done flag instead of taking what the stack held.
    std::memset(GuestPtr(kStackTop - 0x1000), 0xA5, 0x1000);
    EXPECT_EQ(CallCdecl(kCatcher), 1u);
    EXPECT_EQ(destroyed, (std::vector<uint32_t>{kArray + 2 * kSize, kArray + kSize, kArray}));

    built.clear();
    destroyed.clear();
    WriteWords(kVectorArgs + 8, {2});  // fewer elements than the throw needs: nothing is destroyed
    CallCdecl(kVectorConstruct);
    EXPECT_EQ(built, (std::vector<uint32_t>{kArray, kArray + kSize}));
    EXPECT_TRUE(destroyed.empty());

    for (uint32_t count : {0u, 0x80000000u}) {  // no element, and a negative count (a signed compare)
        built.clear();
        WriteWords(kVectorArgs + 8, {count});
        CallCdecl(kVectorConstruct);
        EXPECT_TRUE(built.empty()) << count;
    }
}

TEST_F(EhGlueTest, StructuredExceptionFiltersChooseTheExceptBlockOrPassItOn) {
    std::vector<uint32_t> filter_frames;
    uint32_t verdict = 0;
    uint32_t filter = FakeAt([&](GuestContext* c) {
        filter_frames.push_back(c->ebp);
        uint32_t pointers = ReadGuestU32(c->ebp - 0x14);
        EXPECT_EQ(ReadGuestU32(ReadGuestU32(pointers)), 0xC0000017u);  // the record through [ebp-0x14]
        c->eax = verdict;
        c->esp += 4;
    });
    // The raiser: the heap's out-of-memory exception through raise_exception.
    uint32_t raiser = FakeAt([](GuestContext* c) {
        c->esp -= 16;
        WriteGuestU32(c->esp, 0xC0000017);
        WriteGuestU32(c->esp + 4, 0);
        WriteGuestU32(c->esp + 8, 0);
        WriteGuestU32(c->esp + 12, 0);
        c->esp -= 4;
        WriteGuestU32(c->esp, 0x00008FF4);
        CallGuestIndirect(c, 0x17eee7);
        c->esp += 4;
    });
    WriteWords(kSehScope, {0xFFFFFFFF, filter, 0x42040});
    WriteWords(kSehRaiser, {raiser});

    verdict = 1;  // execute the handler: resumes at the except block
    EXPECT_EQ(CallCdecl(kSeh), 0x5EEu);
    ASSERT_EQ(filter_frames.size(), 1u);
    EXPECT_EQ(filter_frames[0], kStackTop - 8);

    verdict = 0xFFFFFFFF;  // continue execution: the raise returns and the routine ends normally
    EXPECT_EQ(CallCdecl(kSeh), 0u);
    EXPECT_EQ(filter_frames.size(), 2u);

    verdict = 0;  // continue the search: the catcher's catch-all takes it
    WriteWords(kCatcherCallee, {kSeh});
    EXPECT_EQ(CallCdecl(kCatcher), 1u);
    EXPECT_EQ(filter_frames.size(), 3u);
    EXPECT_TRUE(history.empty());
}

// The frame handler on a frame of two try levels whose inner filter takes the exception:
// the termination handler of the enclosing level does not run yet, the try level is the
// enclosing one when the except block resumes, and the record no longer says unwinding.
TEST_F(EhGlueTest, FrameHandlerResumesAtTheExceptBlockOfTheFilterLevel) {
    const uint32_t frame = 0x03E00200, registration = frame - 0x10;
    const uint32_t scope = AllocData(24), record = AllocData(80), context = AllocData(0x2D0);
    int finally_runs = 0;
    uint32_t finally_block = FakeAt([&](GuestContext* c) {
        ++finally_runs;
        c->esp += 4;
    });
    uint32_t filter = FakeAt([](GuestContext* c) {
        c->eax = 1;
        c->esp += 4;
    });
    WriteWords(scope, {0xFFFFFFFF, 0, finally_block, 0, filter, 0x42040});
    WriteWords(frame - 0x18, {frame - 0x40});  // the saved esp
    WriteWords(registration, {ReadGuestU32(kpcr), 0x10ff0, scope, 1});
    WriteGuestU32(kpcr, registration);
    WriteWords(record, {0xC0000005, 0});
    PrepareCall({record, registration, context, 0});
    try {
        LookupGuestFunction(0x10ff0)(&ctx);
        ADD_FAILURE() << "the handler returned";
    } catch (const GuestResume& resume) {
        EXPECT_EQ(resume.address, 0x42040u);
    }
    EXPECT_EQ(finally_runs, 0);
    EXPECT_EQ(ReadGuestU32(registration + 12), 0u);
    EXPECT_EQ(ReadGuestU32(record + 4) & 2, 0u);
    EXPECT_EQ(ctx.ebp, frame);
}

// Levels 0 (except, its filter takes it), 1 (termination handler, inside 0) and 2 (except,
// its filter passes it on, inside 1): the filters run from the level in force outwards;
// once one takes the exception the frames above unwind first, then the termination
// handlers between run once each, their level already lowered, and the except block
// resumes with the taking level's enclosing one in force.
TEST_F(EhGlueTest, FiltersRunOutwardsThenTheFramesAboveAndTheLevelsBetweenUnwind) {
    const uint32_t frame = 0x03E00200, registration = frame - 0x10;
    const uint32_t scope = AllocData(36), record = AllocData(80), context = AllocData(0x2D0);
    std::vector<std::string> events;
    std::vector<std::vector<uint32_t>> pointers;  // what each filter finds through [ebp-0x14]
    auto verdict = [&](const char* name, uint32_t result) {
        return FakeAt([this, &events, &pointers, name, result, frame](GuestContext* c) {
            events.push_back(std::string(name) + (c->ebp == frame ? "" : " outside the frame"));
            pointers.push_back(ReadWords(ReadGuestU32(c->ebp - 0x14), 2));
            c->eax = result;
            c->esp += 4;
        });
    };
    const uint32_t filter0 = verdict("filter 0", 1), filter2 = verdict("filter 2", 0);
    const uint32_t finally1 = FakeAt([&](GuestContext* c) {
        events.push_back("finally 1 at level " + std::to_string(ReadGuestU32(registration + 12)));
        c->esp += 4;
    });
    const uint32_t above_handler = FakeAt(Cdecl(4, [&](GuestContext*, const std::vector<uint32_t>& a) {
        events.push_back((ReadGuestU32(a[0] + 4) & 2) ? "frame above unwinds" : "frame above searched");
        return 1u;
    }));
    WriteWords(scope, {0xFFFFFFFF, filter0, 0x42040, 0, 0, finally1, 1, filter2, 0x42080});
    WriteWords(frame - 0x18, {frame - 0x40});  // the saved esp
    WriteWords(registration, {0xFFFFFFFF, 0x10ff0, scope, 2});
    const uint32_t above = AllocData(8);
    WriteWords(above, {registration, above_handler});
    WriteGuestU32(kpcr, above);
    WriteWords(record, {0xC0000005, 0});
    PrepareCall({record, registration, context, 0x0D15C0DE});
    try {
        LookupGuestFunction(0x10ff0)(&ctx);
        ADD_FAILURE() << "the handler returned";
    } catch (const GuestResume& resume) {
        EXPECT_EQ(resume.address, 0x42040u);
    }
    EXPECT_EQ(pointers, (std::vector<std::vector<uint32_t>>(2, {record, context})));
    EXPECT_EQ(events, (std::vector<std::string>{"filter 2", "filter 0", "frame above unwinds", "finally 1 at level 0"}));
    EXPECT_EQ(ReadGuestU32(registration + 12), 0xFFFFFFFFu);
    EXPECT_EQ(ReadGuestU32(kpcr), registration);
    EXPECT_EQ(ctx.ebp, frame);
    EXPECT_EQ(ctx.esp, frame - 0x40);
}

TEST_F(EhGlueTest, TerminationHandlerRunsOnceAsTheExceptionLeaves) {
    std::vector<uint32_t> runs;
    uint32_t finally_block = FakeAt([&](GuestContext* c) {
        runs.push_back(c->ebp);
        c->esp += 4;
    });
    WriteWords(kSehFinallyScope, {0xFFFFFFFF, 0, finally_block});
    WriteWords(kCatcherCallee, {kSehFinally});
    Throws(kTextInfo, kText);
    EXPECT_EQ(CallCdecl(kCatcher), 1u);
    EXPECT_EQ(runs, (std::vector<uint32_t>{kCatcherEbp - 0x2C}));
}

TEST_F(EhGlueTest, LongjmpReturnsAtThePostSetjmpEntryWithRegistersAndChainRestored) {
    // A registration further out stays on the chain: the jump unwinds to the head setjmp saw.
    const uint32_t outer = AllocData(8);
    WriteWords(outer, {0xFFFFFFFF, FakeAt(Cdecl(4, [](GuestContext*, const std::vector<uint32_t>&) { return 1u; }))});
    WriteGuestU32(kpcr, outer);
    // The guarded frame's unwind action finds longjmp's call of the kernel's unwind on the
    // stack, (return address, the head, target address, no record, 0): both addresses lie
    // inside longjmp, as a stack dump during the unwind shows them.
    std::vector<std::pair<uint32_t, uint32_t>> unwind_calls;
    const uint32_t action = FakeAt([&](GuestContext* c) {
        for (uint32_t p = c->esp; p + 20 <= kStackTop; p += 4)
            if (ReadGuestU32(p + 4) == outer && ReadGuestU32(p + 12) == 0 && ReadGuestU32(p + 16) == 0) {
                unwind_calls.push_back({ReadGuestU32(p), ReadGuestU32(p + 8)});
                break;
            }
        c->esp += 4;
    });
    tables.WriteStub(0x199ae8, tables.FunctionInfo(1, {{-1, action}}, 0, 0, 0, 0, 0));
    for (uint32_t value : {0u, 7u}) {
        SCOPED_TRACE(value);
        unwind_calls.clear();
        WriteWords(kLongjmpTarget, {kGuardedLongjmp, value});
        EXPECT_EQ(CallCdecl(kSetjmpCaller), value == 0 ? 1u : value);
        EXPECT_EQ(ReadWords(kAfterJump, 5),
                  (std::vector<uint32_t>{value == 0 ? 1u : value, 0x0B0B, 0x0515, 0x0D1D, outer}));
        EXPECT_TRUE(history.empty());  // the guard it left ran no catch
        EXPECT_EQ(unwind_calls, (std::vector<std::pair<uint32_t, uint32_t>>{{0x190a54, 0x190a54}}));
    }
}

TEST_F(EhGlueTest, UnwindFuncletsRunTheirStepOnTheFramesObject) {
    constexpr uint32_t kFrame = 0x03E00100, kObject = 0x00530000;
    std::vector<std::pair<uint32_t, uint32_t>> calls;  // (target, ecx or argument)
    std::vector<uint32_t> returns;
    auto record = [&](uint32_t target, bool argument) {
        Fake(target, [&calls, &returns, target, argument](GuestContext* c) {
            calls.push_back({target, argument ? ReadGuestU32(c->esp + 4) : c->ecx});
            returns.push_back(ReadGuestU32(c->esp));
            c->esp += 4;
        });
    };
    record(0x521b0, false);
    record(0x4a700, false);
    record(0x11020, true);
    WriteGuestU32(kFrame - 0x10, kObject);
    for (uint32_t funclet : {0x19c210u, 0x19c230u, 0x1a5220u}) {
        ctx.ebp = kFrame;
        ctx.esp = kFrame - 0x40;
        WriteGuestU32(ctx.esp, 0x00008FF8);  // the frame handler's call
        LookupGuestFunction(funclet)(&ctx);
        EXPECT_EQ(ctx.esp, kFrame - 0x3C) << std::hex << funclet;
    }
    EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{0x521b0, kObject}, {0x11020, kObject},
                                                                  {0x4a700, kObject}}));
    EXPECT_EQ(returns, (std::vector<uint32_t>{0x8FF8, 0x19c239, 0x8FF8}));  // the tail calls keep the handler's return
}

TEST_F(EhGlueTest, TheThrownObjectIsDestroyedOnceItsCatchCompletes) {
    std::vector<uint32_t> destroyed;
    uint32_t destructor = FakeAt([&](GuestContext* c) {
        destroyed.push_back(c->ecx);
        c->esp += 4;
    });
    uint32_t info = Table(16);
    WriteWords(info, {0, destructor, 0, ReadGuestU32(kTextInfo + 12)});
    Throws(info, kText);
    WriteWords(kCatcherCallee, {kThrower});
    EXPECT_EQ(CallCdecl(kCatcher), 1u);
    EXPECT_EQ(destroyed, (std::vector<uint32_t>{kThrownObject}));
}

TEST_F(EhGlueTest, AThrownObjectIsDestroyedOnceWhenItsExceptionIsDone) {
    // Through the three guards: a text is caught by each text catch and thrown anew (the
    // first catch is left by a new exception); a number is passed on by each catch-all's
    // `throw;` and completes in the catcher's catch-all.
    WriteWords(kData + 0x400, {5});
    for (bool text : {true, false}) {
        SCOPED_TRACE(text ? "left by a new throw" : "rethrown");
        std::vector<uint32_t> destroyed;
        Throws(WithDestructor(text ? kTextInfo : int_info, &destroyed), text ? kText : kData + 0x400);
        WriteWords(kAttempts, {0});
        history.clear();
        EXPECT_EQ(CallCdecl(kCatcher), 1u);
        EXPECT_EQ(destroyed, (std::vector<uint32_t>{kThrownObject}));
        EXPECT_EQ(history.size(), text ? 0u : 3u);
    }
}

TEST_F(EhGlueTest, ATryInsideACatchCatchesAndBothContinuationsLand) {
    constexpr uint32_t kNested = 0x44000;
    // States 0 try, 1 its catch, 2 the try inside the catch, 3 the inner catch; catch-alls.
    uint32_t map = Table(32), tries = Table(40), info = Table(32);
    WriteWords(map, {0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 1, 0, 1, 0});
    WriteWords(tries, {2, 2, 3, 1, Handlers({{0, 0, 0, 0x440c0}}), 0, 0, 3, 1, Handlers({{0, 0, 0, 0x44080}})});
    WriteWords(info, {0x19930520, 4, map, 2, tries, 0, 0, 0});
    WriteStub(0x199b10, info);
    std::vector<uint32_t> destroyed;
    Throws(WithDestructor(kTextInfo, &destroyed), kText);
    WriteWords(kData + 0x140, {WithDestructor(int_info, &destroyed), 9});

    // Both catches complete: the inner continuation runs inside the outer catch with the
    // catch's own esp and its guard at the head, the outer one in the routine's frame.
    const uint32_t ebp = kStackTop - 8, registration = ebp - 0xC;
    EXPECT_EQ(CallCdecl(kNested), 0x77u);
    std::vector<uint32_t> inner = ReadWords(kData + 0x170, 4);
    EXPECT_EQ(inner[0], inner[3]);
    EXPECT_EQ(inner[1], ebp);
    // The head is the outer catch's guard, over this frame's registration.
    EXPECT_EQ(ReadWords(kData + 0x180, 2), (std::vector<uint32_t>{0x10ff8, registration}));
    EXPECT_EQ(ReadWords(kData + 0x160, 3), (std::vector<uint32_t>{ebp - 0x24, ebp, registration}));
    EXPECT_EQ(destroyed, (std::vector<uint32_t>{kData + 0x144, kThrownObject}));
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);

    // After the inner catch, `throw;` in the outer catch throws the outer exception again:
    // the text reaches the catcher's text catch, and each object is destroyed once.
    destroyed.clear();
    WriteWords(kData + 0x150, {1});
    WriteWords(kCatcherCallee, {kNested});
    WriteGuestU32(kCatcherEbp - 0x18, 0);
    EXPECT_EQ(CallCdecl(kCatcher), 1u);
    EXPECT_EQ(Seen()[4], kText);
    EXPECT_EQ(destroyed, (std::vector<uint32_t>{kData + 0x144, kThrownObject}));
}

// `throw;` inside a catch's own try: the inner catch takes the same exception, whose
// object outlives the inner catch (the outer one still handles it) and is destroyed once,
// when the outer catch completes.
TEST_F(EhGlueTest, AnExceptionCaughtAgainInsideItsCatchIsDestroyedOnceByTheOuterCatch) {
    uint32_t map = Table(32), tries = Table(40), info = Table(32);
    WriteWords(map, {0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 1, 0, 1, 0});
    WriteWords(tries, {2, 2, 3, 1, Handlers({{0, 0, 0, 0x440c0}}), 0, 0, 3, 1, Handlers({{0, 0, 0, 0x44080}})});
    WriteWords(info, {0x19930520, 4, map, 2, tries, 0, 0, 0});
    WriteStub(0x199b10, info);
    std::vector<uint32_t> destroyed;
    Throws(WithDestructor(kTextInfo, &destroyed), kText);
    WriteWords(kData + 0x154, {1});
    EXPECT_EQ(CallCdecl(0x44000), 0x77u);
    EXPECT_EQ(ReadGuestU32(kData + 0x174), kStackTop - 8);  // the inner continuation ran, with the routine's ebp
    EXPECT_EQ(destroyed, (std::vector<uint32_t>{kThrownObject}));
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
}

TEST_F(EhGlueTest, AnExceptionRaisedByAFilterPassesTheFramesItsExceptionHadReached) {
    // The filter of the structured-exception routine throws a number while the heap's
    // out-of-memory exception is dispatched: the nested throw does not run that filter
    // again and reaches the catcher's catch-all.
    int filter_calls = 0;
    const uint32_t number_info = int_info;
    uint32_t filter = FakeAt([&filter_calls, number_info](GuestContext* c) {
        if (++filter_calls == 1) {
            c->esp -= 12;
            WriteGuestU32(c->esp, 0x00008FF0);
            WriteGuestU32(c->esp + 4, kData + 0x400);
            WriteGuestU32(c->esp + 8, number_info);
            CallGuestIndirect(c, 0x18de1e);
        }
        c->eax = 0;
        c->esp += 4;
    });
    uint32_t raiser = FakeAt([](GuestContext* c) {
        c->esp -= 20;
        for (uint32_t i = 0; i < 5; ++i)
            WriteGuestU32(c->esp + 4 * i, std::vector<uint32_t>{0x00008FF4, 0xC0000017, 0, 0, 0}[i]);
        CallGuestIndirect(c, 0x17eee7);
        c->esp += 4;
    });
    WriteWords(kSehScope, {0xFFFFFFFF, filter, 0x42040});
    WriteWords(kData + 0x400, {5});
    WriteWords(kCatcherCallee, {kSeh});
    WriteText(kNameHost, "host");
    // The raiser called by the routine, then from under a host guard, which names the
    // first exception and lets the nested one pass unnamed.
    for (bool host_guard : {false, true}) {
        SCOPED_TRACE(host_guard ? "under a host guard" : "direct");
        WriteWords(kSehRaiser, {host_guard ? kHostGuarded : raiser});
        WriteWords(kData + 0x1F0, {raiser});
        WriteWords(kAttempts, {0});
        filter_calls = 0;
        history.clear();
        EXPECT_EQ(CallCdecl(kCatcher), 1u);
        EXPECT_EQ(filter_calls, 1);
        EXPECT_EQ(Seen()[2], kCatcherRegistration);
        EXPECT_EQ(HistoryNames(), host_guard ? std::vector<std::string>{"host"} : std::vector<std::string>{});
    }
}

TEST_F(EhGlueTest, AnUnwindFuncletWithoutTranslationStopsNamingItsAddress) {
    WriteBytes(0x199b00, "\x8b\x4d\xf0\xe9\0\0\0\0", 8);  // mov ecx, [ebp-0x10]; jmp
    ctx.esp = kStackTop - 0x40;
    EXPECT_DEATH(LookupGuestFunction(0x199b00)(&ctx), "exception glue at 00199B00 is not a handler stub");
}

}  // namespace

// A host catch takes a thrown text (either throw information, or a `throw;` of one) past
// the guards inside it: the text in its slot, the guards' frames unwound, the catch block's
// continuation with the frame's saved esp and the frame registration at the head. Anything
// else passes to the catcher outside.
TEST_F(EhGlueTest, HostCatchTakesThrownTextsOnly) {
    constexpr uint32_t kHostCatcher = 0x40600;
    WriteText(kNameHost, "host");
    WriteStub(0x199b20, FunctionInfo(2, {{-1, 0}, {-1, 0}}, 0, 0, 1, Handlers({{0, 0, 0, 0x40530}}), 1));
    WriteWords(kData + 0x400, {5});
    struct Case {
        const char* name;
        uint32_t callee, info, object;
        bool caught;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"text through three guards", kGuardOuter, kTextInfo, kText, true, {}},
        {"text of throw_text", kThrower, kConstTextInfo, kText, true, {}},
        {"text thrown again by a catch-all", kRethrower, kTextInfo, kText, true, {}},
        {"number", kHostGuarded, int_info, kData + 0x400, false, {"host"}},
        {"out of memory", kThrower, 0xC0000017, 0, false, {}},
    };
    WriteWords(kData + 0x1F0, {kThrower});   // what the host guard calls
    WriteWords(kCatcherCallee, {kHostCatcher});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWords(kData + 0x1E0, {c.callee});
        Throws(c.info, c.object);
        WriteWords(kSeen, {0, 0, 0, 0, 0});
        WriteWords(kAttempts, {0});
        history.clear();
        WriteWords(kSeen + 20, {0, 0, 0});
        if (c.caught) {
            EXPECT_EQ(CallCdecl(kHostCatcher), 0x5EEu);
            const uint32_t ebp = kStackTop - 4 - 4;
            EXPECT_EQ(Seen(), (std::vector<uint32_t>{ebp - 0xC - 0x24 - 12, ebp, ebp - 0xC, 0x40640, kText}));
            // The block itself ran in the frame, the catch already out of the chain, the text in its slot.
            EXPECT_EQ(ReadWords(kSeen + 20, 3), (std::vector<uint32_t>{ebp, ebp - 0xC, kText}));
        } else {
            EXPECT_EQ(CallCdecl(kCatcher), 1u);  // the catcher outside took it
        }
        EXPECT_EQ(HistoryNames(), c.names);
        EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
    }
    // Nothing thrown: the catch leaves the chain with the routine's own return.
    WriteWords(kData + 0x1E0, {FakeAt([](GuestContext* c) { c->esp += 4; })});
    EXPECT_EQ(CallCdecl(kHostCatcher), 7u);
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
}

// The path-name line kind of a host guard with a line: object_path_name(object, 0, 0) of
// the word, told apart from the full-name kind beside it; nothing for a thrown text.
TEST_F(EhGlueTest, HostGuardLineGivesAnObjectsPathName) {
    constexpr uint32_t kObject = kData + 0x500, kOther = kData + 0x540, kPath = kData + 0x580, kFull = kData + 0x5C0;
    WriteText(kNameHost, "host");
    WriteText(kPath, "pkg.thing");
    WriteText(kFull, "Class pkg.other");
    std::vector<std::vector<uint32_t>> paths, fulls;  // return address, this, arguments
    Fake(0x36b10, [&](GuestContext* c) {
        paths.push_back({ReadGuestU32(c->esp), c->ecx, ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8)});
        c->eax = kPath;
        c->esp += 12;
    });
    Fake(0x36be0, [&](GuestContext* c) {
        fulls.push_back({ReadGuestU32(c->esp), c->ecx, ReadGuestU32(c->esp + 4)});
        c->eax = kFull;
        c->esp += 8;
    });
    PrepareCall({});
    const uint32_t head = ReadGuestU32(kpcr);
    guest::HostGuardLineEnter(&ctx, kNameHost, 0x22a69c, {guest::kLinePathNameOf, kObject},
                              {guest::kLineFullNameOf, kOther});
    const std::vector<uint32_t> registration = ReadWords(ctx.esp, 8);
    EXPECT_EQ(registration, (std::vector<uint32_t>{head, 0x10fe4, kNameHost, 0x22a69c, 0x0307, kObject, kOther, 0}));
    guest::HostGuardLineLeave(&ctx);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
    // The handler on a copy of the registration (the calls below reuse the stack).
    const uint32_t guard = AllocData(32), record = AllocData(32);
    for (uint32_t k = 0; k < 8; ++k) WriteGuestU32(guard + 4 * k, registration[k]);
    for (bool text : {false, true}) {
        SCOPED_TRACE(text ? "text" : "number");
        WriteWords(record, {0xE06D7363, 1, 0, 0, 3, 0x19930520, kData + 0x400, text ? kTextInfo : int_info});
        history.clear();
        paths.clear();
        fulls.clear();
        EXPECT_EQ(CallCdecl(0x10fe4, {record, guard, 0, 0}), 1u);
        if (text) {
            EXPECT_TRUE(history.empty());
            EXPECT_TRUE(paths.empty());
        } else {
            EXPECT_EQ(HistoryNames(), (std::vector<std::string>{"host", "pkg.thing"}));  // the line's first value
            EXPECT_EQ(paths, (std::vector<std::vector<uint32_t>>{{0xFE00FFF4, kObject, 0, 0}}));
            EXPECT_EQ(fulls, (std::vector<std::vector<uint32_t>>{{0xFE00FFF4, kOther, 0}}));
        }
    }
}

// A host guard's second line, by its format: an object's full name for a plain format; a
// script native's location (its frame's object and node, and the code offset from the
// node's bytecode start); a linker's full name and its archive part's position. The name
// line comes first; nothing at all while unwinding or for a nested exception.
TEST_F(EhGlueTest, HostGuardSecondLinesByFormat) {
    constexpr uint32_t kObject = kData + 0x600, kNode = kData + 0x640, kFrame = kData + 0x7C0,
                       kLinker = kData + 0x700, kVtable = kData + 0x6C0, kPlainFormat = 0x22a69c,
                       kScriptLocation = 0x22f488, kLinkerPosition = 0x230ce8;
    std::vector<std::vector<uint32_t>> lines, full_names;
    Fake(0x302a0, [&](GuestContext* c) {
        const uint32_t format = ReadGuestU32(c->esp + 4);
        const uint32_t values = format == kScriptLocation ? 3 : format == kLinkerPosition ? 2 : 1;
        lines.push_back(ReadWords(c->esp + 4, 1 + values));
        c->esp += 4;
    });
    Fake(0x36be0, [&](GuestContext* c) {
        full_names.push_back({c->ecx, ReadGuestU32(c->esp + 4)});
        c->eax = c->ecx + 0x0A000000;  // a name per object
        c->esp += 8;
    });
    WriteWords(kFrame, {0, kNode, kObject, 0x00560123});  // {vtable, node, object, code pointer}
    WriteWords(kNode + 72, {0x00560100});                  // the node's bytecode start
    WriteWords(kLinker + 164, {kVtable});                  // the archive part
    WriteWords(kVtable + 40, {FakeAt([&](GuestContext* c) {
                   EXPECT_EQ(c->ecx, kLinker + 164);
                   c->eax = 0x00007A5E;
                   c->esp += 4;
               })});
    struct Case {
        const char* name;
        uint32_t format, second;
        std::vector<std::vector<uint32_t>> lines, full_names;
    };
    const Case cases[] = {
        {"name only", 0, kObject, {{0x229994, kNameHost}}, {}},
        {"plain format", kPlainFormat, kObject, {{0x229994, kNameHost}, {kPlainFormat, kObject + 0x0A000000}},
         {{kObject, 0}}},
        {"script location", kScriptLocation, kFrame,
         {{0x229994, kNameHost}, {kScriptLocation, kObject + 0x0A000000, kNode + 0x0A000000, 0x23}},
         {{kNode, 0}, {kObject, 0}}},
        {"linker position", kLinkerPosition, kLinker,
         {{0x229994, kNameHost}, {kLinkerPosition, kLinker + 0x0A000000, 0x00007A5E}}, {{kLinker, 0}}},
    };
    const uint32_t guard = AllocData(20), record = AllocData(32);
    WriteWords(kData + 0x400, {5});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWords(guard, {0xFFFFFFFF, 0x10fe8, kNameHost, c.format, c.second});
        for (uint32_t flags : {1u, 2u, 0x10u}) {
            WriteWords(record, {0xE06D7363, flags, 0, 0, 3, 0x19930520, kData + 0x400, int_info});
            lines.clear();
            full_names.clear();
            EXPECT_EQ(CallCdecl(0x10fe8, {record, guard, 0, 0}), 1u);
            EXPECT_EQ(lines, flags == 1 ? c.lines : std::vector<std::vector<uint32_t>>{}) << flags;
            EXPECT_EQ(full_names, flags == 1 ? c.full_names : std::vector<std::vector<uint32_t>>{}) << flags;
        }
    }
}

// A wide host guard line: six values of every kind, taken from the last to the first and
// passed in order after the format; a narrow one whose list ends early passes only what
// comes before its end.
TEST_F(EhGlueTest, HostGuardLineValuesByKind) {
    constexpr uint32_t kWord = kData + 0x800, kNameIndex = kData + 0x804, kEmptyString = kData + 0x810,
                       kString = kData + 0x820, kByte = kData + 0x830, kArchive = kData + 0x840,
                       kVtable = kData + 0x880, kNames = kData + 0x900, kFormat = 0x0024d100;
    std::vector<std::vector<uint32_t>> lines;
    std::vector<uint32_t> archive_slots;  // in call order
    Fake(0x302a0, [&](GuestContext* c) {
        lines.push_back(ReadWords(c->esp + 4, ReadGuestU32(c->esp + 4) == kFormat ? 7 : 2));
        c->esp += 4;
    });
    WriteWords(kWord, {0x0BADF00D});
    WriteWords(kNameIndex, {2});
    WriteWords(0x381030, {kNames});
    WriteWords(kNames, {0, 0, 0x00570000});  // name 2's entry; its text at +12
    WriteWords(kEmptyString, {0x00571000, 0, 0});
    WriteWords(kString, {0x00572000, 5, 8});
    WriteWords(kByte, {0xFFFFFF9C});
    WriteWords(kArchive, {kVtable});
    for (uint32_t slot : {10u, 11u})
        WriteWords(kVtable + 4 * slot, {FakeAt([&archive_slots, slot](GuestContext* c) {
                       archive_slots.push_back(slot);
                       c->eax = 0x00A00000 + slot;
                       c->esp += 4;
                   })});
    PrepareCall({});
    guest::HostGuardWideLineEnter(&ctx, kNameHost, kFormat, {guest::kLineWordAt, kWord},
                                  {guest::kLineNameTextAt, kNameIndex}, {guest::kLineArchivePositionOf, kArchive},
                                  {guest::kLineStringTextAt, kEmptyString}, {guest::kLineStringTextAt, kString},
                                  {guest::kLineByteAt, kByte});
    const std::vector<uint32_t> wide = ReadWords(ctx.esp, 12);
    guest::HostGuardWideLineLeave(&ctx);
    const uint32_t guard = AllocData(48), record = AllocData(32);
    for (uint32_t k = 0; k < 12; ++k) WriteGuestU32(guard + 4 * k, wide[k]);
    WriteWords(kData + 0x400, {5});
    WriteWords(record, {0xE06D7363, 1, 0, 0, 3, 0x19930520, kData + 0x400, int_info});
    EXPECT_EQ(CallCdecl(0x10fe4, {record, guard, 0, 0}), 1u);
    EXPECT_EQ(lines, (std::vector<std::vector<uint32_t>>{
                         {0x229994, kNameHost},
                         {kFormat, 0x0BADF00D, 0x0057000C, 0x00A0000A, 0x2298a8, 0x00572000, 0x9C}}));
    // The list ends at its second kind: the third word (an archive) is not asked.
    WriteWords(guard, {0xFFFFFFFF, 0x10fe4, kNameHost, kFormat,
                       guest::kLineArchiveSizeOf | guest::kLineArchivePositionOf << 16,
                       kArchive, kWord, kArchive});
    lines.clear();
    archive_slots.clear();
    EXPECT_EQ(CallCdecl(0x10fe4, {record, guard, 0, 0}), 1u);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(std::vector<uint32_t>(lines[1].begin(), lines[1].begin() + 2), (std::vector<uint32_t>{kFormat, 0x00A0000B}));
    EXPECT_EQ(archive_slots, std::vector<uint32_t>{11});
    // Unwinding, or a nested exception: no line at all.
    for (uint32_t flags : {2u, 0x10u}) {
        WriteWords(record + 4, {flags});
        lines.clear();
        EXPECT_EQ(CallCdecl(0x10fe4, {record, guard, 0, 0}), 1u);
        EXPECT_TRUE(lines.empty()) << flags;
    }
}

// A host catch takes a thrown text only in the search: unwinding, or for a nested
// exception, it lets the text pass without running its block or filling its slot.
TEST_F(EhGlueTest, AHostCatchLetsATextPassWhileUnwindingOrNested) {
    constexpr uint32_t kFrame = kData + 0xA40, kSlot = kFrame - 0x20;
    int blocks = 0;
    const uint32_t block = FakeAt([&](GuestContext* c) {
        ++blocks;
        c->eax = 0x40640;
        c->esp += 4;
    });
    const uint32_t registration = AllocData(20), record = AllocData(32), object = AllocData(4);
    WriteWords(registration, {0xFFFFFFFF, 0x10fac, block, static_cast<uint32_t>(-0x20), kFrame});
    WriteWords(object, {kText});
    for (uint32_t flags : {2u, 6u, 0x10u}) {
        WriteWords(record, {0xE06D7363, flags, 0, 0, 3, 0x19930520, object, kTextInfo});
        WriteWords(kSlot, {0x5107DEAD});
        EXPECT_EQ(CallCdecl(0x10fac, {record, registration, 0, 0}), 1u) << flags;
        EXPECT_EQ(ReadGuestU32(kSlot), 0x5107DEADu) << flags;
    }
    EXPECT_EQ(blocks, 0);
}

// A scope table whose level does not lie inside a lower one would never end the walk: the
// frame handler stops naming the frame, in the search and in the unwind alike.
TEST_F(EhGlueTest, AScopeLevelThatEnclosesItselfStops) {
    const uint32_t frame = 0x03E00200, registration = frame - 0x10;
    const uint32_t scope = AllocData(24), record = AllocData(80), context = AllocData(0x2D0);
    const uint32_t filter = FakeAt([](GuestContext* c) {
        c->eax = 0;
        c->esp += 4;
    });
    WriteWords(scope, {0xFFFFFFFF, filter, 0x42040, 1, filter, 0x42080});
    WriteWords(registration, {0xFFFFFFFF, 0x10ff0, scope, 1});
    for (uint32_t flags : {0u, 2u}) {
        WriteWords(record, {0xC0000005, flags});
        PrepareCall({record, registration, context, 0});
        EXPECT_DEATH(LookupGuestFunction(0x10ff0)(&ctx), "exception frame 03E001F0: try level 1 has enclosing level 1")
            << flags;
    }
}
