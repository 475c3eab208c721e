// The core classes' constructors and destructors and the package's module binding.
#include <gtest/gtest.h>

#include <functional>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace {

// Runs guest constructors, destructors and the module binding by address, then checks the memory
// they leave and the calls they make. SetUp puts fakes in place of the callees, and many of them
// append a (routine, argument) pair to steps, so one list shows which calls ran and in what order.
// Tests swap a fake by calling Fake again for the same address, and clear steps where a later
// comparison must start empty. The last two tests follow exceptions instead, through the open
// frames and the names gathered in history.
constexpr uint32_t kBind = 0x3a040, kPackageConstruct = 0x3ac10, kPackageInternal = 0x3b2b0,
                   kPackageDelete = 0x3b2c0, kPackageDestruct = 0x3b2e0, k476Internal = 0x3b330,
                   k476Delete = 0x3b3f0, k476Destruct = 0x3b420, k64AInternal = 0x3b4e0, k64ADelete = 0x3b500,
                   k64CInternal = 0x3d230, k64CDelete = 0x3b5b0, kEmptyArray52 = 0x3c4c0, k104ADelete = 0x3f580,
                   kRootDelete = 0x3b630, kRootDelete3b625 = 0x3b625, kDestroyGuarded = 0x3c990;
constexpr uint32_t kMemFree = 0x11a40, kStringDestroy = 0x12000, k104BaseDestruct = 0x13360, kFormat = 0x138d0,
                   kLevel1 = 0x119d0, kFieldConstruct = 0x14d20, kArrayFree = 0x18080, kVectorDestroy = 0x18fc22,
                   kVectorConstruct = 0x18fc82, kConditionalDestroy = 0x36cb0, kBaseDestruct = 0x39020,
                   kRegisterPending = 0x39f00, k64AConstruct = 0x3a870, kDestroyBase = 0x3b650,
                   kModuleHandle = 0x4b020, kModulePrefix = 0x4b220;
constexpr uint32_t kStartupFlag = 0x385054, kNameArray = 0x381030;

struct CoreClassesTest : EngineFixture {
    std::vector<std::pair<uint32_t, uint32_t>> steps;  // (routine, argument)
    uint32_t handle = 0x297174;

    void SetUp() override {
        EngineFixture::SetUp();
        // Builds a fake that keeps the guest's calling convention, because a wrong esp would break
        // the routine under test. A this-call records ecx, returns it and pops its own arguments:
        // with one argument esp rises by 8, the return address plus 4. Otherwise the first stack
        // word is recorded, eax is 0 and the caller drops the arguments.
        auto step = [this](uint32_t routine, bool this_call, int args) {
            return [this, routine, this_call, args](GuestContext* c) {
                steps.push_back({routine, this_call ? c->ecx : ReadGuestU32(c->esp + 4)});
                c->eax = this_call ? c->ecx : 0;
                c->esp += 4 + (this_call ? 4 * args : 0);
            };
        };
        for (uint32_t r : {kConditionalDestroy, kBaseDestruct, kLevel1, k104BaseDestruct, kStringDestroy, kArrayFree,
                           kDestroyBase})
            Fake(r, step(r, true, 0));
        Fake(kFieldConstruct, step(kFieldConstruct, true, 1));
        Fake(k64AConstruct, step(k64AConstruct, true, 1));
        // The block is at esp + 4 and its size at esp + 8. The size goes into steps and the
        // address into freed_block, so a test can check both. Only the return address is popped;
        // the arguments are the caller's to drop.
        Fake(kMemFree, [this](GuestContext* c) {
            steps.push_back({kMemFree, ReadGuestU32(c->esp + 8)});
            freed_block = ReadGuestU32(c->esp + 4);
            c->esp += 4;
        });
        // Four arguments and the return address make the 20 bytes popped. 12 times 16 is 192,
        // which is also the distance between the two arrays the tests expect at o + 88 and o +
        // 280.
        Fake(kVectorDestroy, [this](GuestContext* c) {
            steps.push_back({kVectorDestroy, ReadGuestU32(c->esp + 4)});
            EXPECT_EQ(ReadWords(c->esp + 8, 3), (std::vector<uint32_t>{12, 16, 0x1af90}));
            c->esp += 20;
        });
        // One argument more than the destroying loop takes, hence 24 bytes popped rather than 20.
        Fake(kVectorConstruct, [this](GuestContext* c) {
            steps.push_back({kVectorConstruct, ReadGuestU32(c->esp + 4)});
            EXPECT_EQ(ReadWords(c->esp + 8, 4), (std::vector<uint32_t>{12, 16, 0x13b430, 0x1af90}));
            c->esp += 24;
        });
        Fake(kRegisterPending, [this](GuestContext* c) {
            steps.push_back({kRegisterPending, 0});
            c->esp += 4;
        });
        Fake(kModulePrefix, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0x237ea0u; }));
        // Joins the two texts with a bar instead of formatting them, so the module name a test
        // reads shows both parts and their order.
        Fake(kFormat, Cdecl(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
            EXPECT_EQ(a[1], 0x22b37cu);
            WriteWideText(a[0], ReadWideText(a[2]) + u"|" + ReadWideText(a[3]));
            return 0u;
        }));
        // Reads the startup flag while the call is running, since the value it has then is
        // replaced before the routine returns. The handle is read at call time too, so a test can
        // change it between calls.
        Fake(kModuleHandle, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            module_names.push_back(ReadWideText(a[0]));
            flag_during_call = ReadGuestU32(kStartupFlag);
            return handle;
        }));
        WriteWideText(0x237ea0, u"Prefix");
        // Entry 2 of the name array gets the text: each entry is a 4-byte pointer, so index 2 lies
        // at entries + 8, and the characters start 12 bytes into the entry.
        uint32_t entries = AllocData(16), entry = AllocData(32);
        WriteWideText(entry + 12, u"Core");
        WriteWords(entries + 8, {entry});
        WriteWords(kNameArray, {entries, 4, 4});
    }
    // Makes a 52-byte package with its outer at offset 24 and name index 2 at offset 32, which
    // SetUp has filled with "Core". Offset 40 holds the module handle and offset 44 the mark that
    // binding was tried.
    uint32_t Package(uint32_t outer) {
        uint32_t p = AllocData(52);
        WriteWords(p + 24, {outer, 0, 2});
        WriteWords(p + 40, {0, 0});  // a fresh object's zeroes: no module handle, never tried
        return p;
    }
    std::vector<std::u16string> module_names;
    // Starts at a value no test writes to the flag, so a module call that never happened cannot
    // look like a flag of 0.
    uint32_t flag_during_call = 0xFFFF;
    uint32_t freed_block = 0;
};

TEST_F(CoreClassesTest, TopLevelPackagesBindOnceAndRunPendingRegistrations) {
    uint32_t p = Package(0);
    // 7 differs from both expected values, so the test sees the flag go to 0 for the module call
    // and to 1 afterwards, not back to what it was.
    WriteGuestU32(kStartupFlag, 7);
    EXPECT_EQ(CallThiscall(kPackageConstruct, p), p);
    EXPECT_EQ(ReadGuestU32(p), 0x2344a8u);
    EXPECT_EQ(module_names, (std::vector<std::u16string>{u"Prefix|Core"}));
    EXPECT_EQ(flag_during_call, 0u);
    EXPECT_EQ(ReadGuestU32(kStartupFlag), 1u);
    EXPECT_EQ(ReadWords(p + 40, 2), (std::vector<uint32_t>{0x297174, 1}));
    EXPECT_EQ(steps, (std::vector<std::pair<uint32_t, uint32_t>>{{kRegisterPending, 0}}));
    CallCdecl(kBind, {p});  // bound already
    EXPECT_EQ(module_names.size(), 1u);
    // A package with an outer is never bound; one whose module gives no handle tries once.
    uint32_t inner = Package(p);
    // The outer alone stops the binding here: the handle and the tried mark both stay 0.
    CallCdecl(kBind, {inner});
    EXPECT_EQ(ReadWords(inner + 40, 2), (std::vector<uint32_t>{0, 0}));
    // With no handle to find, it is the tried mark at offset 44 that stops the second call. The
    // two names counted below are one for p and one for lonely.
    handle = 0;
    uint32_t lonely = Package(0);
    CallCdecl(kBind, {lonely});
    CallCdecl(kBind, {lonely});
    EXPECT_EQ(module_names.size(), 2u);
    EXPECT_EQ(ReadWords(lonely + 40, 2), (std::vector<uint32_t>{0, 1}));
    // The single step is still the one from p, so a binding that got no handle did not run the
    // pending registrations.
    EXPECT_EQ(steps.size(), 1u);
}

TEST_F(CoreClassesTest, InternalConstructors) {
    std::vector<std::vector<uint32_t>> arguments;  // this and the one argument of each constructor
    // Replaces the fixture's two fakes with ones that also keep the stack argument, which steps
    // has no room for. r is captured by value because the loop variable is gone when the fake
    // runs.
    for (uint32_t r : {kFieldConstruct, k64AConstruct})
        Fake(r, Stdcall(1, [&, r](GuestContext* c, const std::vector<uint32_t>& a) {
                 steps.push_back({r, c->ecx});
                 arguments.push_back({c->ecx, a[0]});
                 return c->ecx;
             }));
    // Each of the four accepts a null object and must return without calling a recorded routine.
    for (uint32_t ctor : {kPackageInternal, k476Internal, k64AInternal, k64CInternal}) CallCdecl(ctor, {0});
    EXPECT_TRUE(steps.empty());
    uint32_t p = Package(0x1f00000);  // with an outer: no binding
    CallCdecl(kPackageInternal, {p});
    EXPECT_EQ(ReadGuestU32(p), 0x2344a8u);
    uint32_t o = AllocData(476);
    CallCdecl(k476Internal, {o});
    EXPECT_EQ(ReadGuestU32(o), 0x234420u);
    // The arrays are built from the lower offset up. As steps has not been cleared since the null
    // calls, the exact match also shows that constructing the package with an outer recorded
    // nothing.
    EXPECT_EQ(steps, (std::vector<std::pair<uint32_t, uint32_t>>{{kVectorConstruct, o + 88}, {kVectorConstruct, o + 280}}));
    steps.clear();
    uint32_t a = AllocData(64);
    CallCdecl(k64AInternal, {a});
    EXPECT_EQ(steps, (std::vector<std::pair<uint32_t, uint32_t>>{{k64AConstruct, a}}));
    EXPECT_EQ(arguments.back(), (std::vector<uint32_t>{a, 0x2298a8}));  // the empty text
    uint32_t c = AllocData(64);
    // Non-zero words go in first, so the zeroes expected afterwards must have been written by the
    // constructor.
    WriteWords(c + 52, {5, 6, 7});
    CallCdecl(k64CInternal, {c});
    EXPECT_EQ(ReadGuestU32(c), 0x234518u);
    EXPECT_EQ(ReadWords(c + 52, 3), (std::vector<uint32_t>{0, 0, 0}));
    steps.clear();
    uint32_t f = AllocData(64);
    WriteWords(f + 52, {5, 6, 7});
    // Takes the object in ecx plus one argument, which must reach the field constructor unchanged.
    // It leaves the same vtable as the internal constructor above and empties the same three
    // words.
    EXPECT_EQ(CallThiscall(kEmptyArray52, f, {0xF1E1D}), f);
    EXPECT_EQ(steps, (std::vector<std::pair<uint32_t, uint32_t>>{{kFieldConstruct, f}}));
    EXPECT_EQ(arguments.back(), (std::vector<uint32_t>{f, 0xF1E1D}));
    EXPECT_EQ(ReadGuestU32(f), 0x234518u);
    EXPECT_EQ(ReadWords(f + 52, 3), (std::vector<uint32_t>{0, 0, 0}));
}

TEST_F(CoreClassesTest, DestructorsReleaseMembersInReverseOrder) {
    uint32_t o = AllocData(476);
    CallThiscall(k476Destruct, o);
    EXPECT_EQ(ReadGuestU32(o), 0x234420u);
    // The object is passed to the conditional destroy before any member is released. Members then
    // go from the highest offset to the lowest, arrays before the four strings 12 bytes apart, and
    // the base comes last because it is what the members were built on.
    EXPECT_EQ(steps, (std::vector<std::pair<uint32_t, uint32_t>>{{kConditionalDestroy, o},
                                                                 {kVectorDestroy, o + 280},
                                                                 {kVectorDestroy, o + 88},
                                                                 {kStringDestroy, o + 76},
                                                                 {kStringDestroy, o + 64},
                                                                 {kStringDestroy, o + 52},
                                                                 {kStringDestroy, o + 40},
                                                                 {kBaseDestruct, o}}));
}

TEST_F(CoreClassesTest, DeletingDestructorsFreeOnlyWithFlagBit0) {
    struct Case {
        // A vtable of 0 or an empty chain means that the row makes no such check. The 476-byte
        // class leaves its chain empty because the test above compares it in full.
        uint32_t routine, vtable, size;
        std::vector<uint32_t> chain;
    } cases[] = {
        {kPackageDelete, 0x2344a8, 52, {kConditionalDestroy, kBaseDestruct}},
        {k476Delete, 0x234420, 476, {}},
        {k64ADelete, 0x234358, 64, {kConditionalDestroy, kStringDestroy, kBaseDestruct}},
        {k64CDelete, 0x234518, 64, {kConditionalDestroy, kArrayFree, kLevel1}},
        {k104ADelete, 0x234e88, 104, {kConditionalDestroy, k104BaseDestruct}},
        {kRootDelete, 0, 40, {kBaseDestruct}},
        {kRootDelete3b625, 0, 40, {kBaseDestruct}},
    };
    for (const Case& c : cases) {
        // 0xFFFFFFFE sets every bit except bit 0 and must not free; 3 has bit 0 together with
        // another and must. A routine that tested the whole word for non-zero would fail on the
        // former.
        for (uint32_t flags : {0u, 1u, 0xFFFFFFFEu, 3u}) {
            steps.clear();
            uint32_t o = AllocData(c.size);
            // The object's address is returned even when its block has been freed.
            EXPECT_EQ(CallThiscall(c.routine, o, {flags}), o);
            if (c.vtable) EXPECT_EQ(ReadGuestU32(o), c.vtable) << std::hex << c.routine;
            std::vector<uint32_t> got;
            for (auto& s : steps) got.push_back(s.first);
            // Looks at the last step only, so a block freed before the destructor chain had
            // finished would count as not freed and fail for flags 1 and 3.
            bool freed = !got.empty() && got.back() == kMemFree;
            EXPECT_EQ(freed, (flags & 1) != 0) << std::hex << c.routine << " " << flags;
            if (freed) EXPECT_EQ(steps.back().second, c.size);
            if (freed) EXPECT_EQ(freed_block, o) << std::hex << c.routine;
            // Drops the free so that one chain serves for all four flag values.
            if (freed) got.pop_back();
            if (!c.chain.empty()) EXPECT_EQ(got, c.chain) << std::hex << c.routine;
        }
    }
    uint32_t o = AllocData(64);
    CallThiscall(k64ADelete, o, {0});
    // A second vtable pointer, at offset 40, is checked apart from the table because only this
    // class has it there.
    EXPECT_EQ(ReadGuestU32(o + 40), 0x234350u);
    steps.clear();
    CallThiscall(kDestroyGuarded, o);
    EXPECT_EQ(steps, (std::vector<std::pair<uint32_t, uint32_t>>{{kDestroyBase, o}}));
}

// The image gives no frame handler for these routines' frames: each registers the host
// frame handler, and a guarded routine keeps a host guard with its name inside its frame.
// An exception passing from inside gains each open routine's name once, innermost first.
TEST_F(CoreClassesTest, FramesRegisterTheHostHandlerAndGuardsAddTheirNames) {
    constexpr uint32_t G = kHostGuardHandler, F = kHostFrameHandler;
    std::vector<uint32_t> open;
    // Called from the innermost fake, while the frames of the routines under test are still open.
    // It copies the open frames first and then plays an exception passing the guards, which fills
    // history.
    auto inside = [&](GuestContext* c) {
        open = OpenFrames(c);
        PassHostGuards(c);
    };
    Fake(kModuleHandle, Cdecl(1, [&](GuestContext* c, const std::vector<uint32_t>&) {
             inside(c);
             return handle;
         }));
    for (uint32_t r : {kConditionalDestroy, kDestroyBase})
        Fake(r, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
                 inside(c);
                 return c->ecx;
             }));
    struct Case {
        const char* routine;
        // Kept as a closure so that each object is made when its row runs. The package rows need a
        // fresh one: a package already tried would never reach the faked module call.
        std::function<void()> run;
        std::vector<uint32_t> frames, names;
    };
    // Frames are listed from the innermost out, and G is followed by the name its guard carries.
    // Constructing a package calls the binding, so that row holds the binding's G, name and F
    // before its own. Rows with F alone add no names.
    const std::vector<Case> cases = {
        {"package_bind_module", [&] { CallCdecl(kBind, {Package(0)}); }, {G, 0x2340ec, F}, {0x2340ec}},
        {"object52_b_construct", [&] { CallThiscall(kPackageConstruct, Package(0)); },
         {G, 0x2340ec, F, G, 0x23447c, F}, {0x2340ec, 0x23447c}},
        {"object_destroy_base_guarded", [&] { CallThiscall(kDestroyGuarded, AllocData(64)); }, {G, 0x2348b4, F},
         {0x2348b4}},
        {"object52_b_destruct", [&] { CallThiscall(kPackageDestruct, AllocData(52)); }, {F}, {}},
        {"object476_a_destruct", [&] { CallThiscall(k476Destruct, AllocData(476)); }, {F}, {}},
        {"object64_a_destruct", [&] { CallThiscall(0x3b520, AllocData(64)); }, {F}, {}},
        {"object64_c_destruct", [&] { CallThiscall(0x3b5d0, AllocData(64)); }, {F}, {}},
        {"object104_a_destruct", [&] { CallThiscall(0x3f5a0, AllocData(104)); }, {F}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.routine);
        open.clear();
        history.clear();
        c.run();
        EXPECT_EQ(open, c.frames);
        std::vector<std::vector<uint32_t>> lines;
        for (uint32_t name : c.names) lines.push_back({0x229994, name});
        ExpectLines(history, lines);
    }
}

// The guarded routines' funclets: the history one appends the routine's name and throws
// on, the other throws the caught text on.
TEST_F(CoreClassesTest, GuardFunclets) {
    const uint32_t frame = kStackTop - 0x400;
    // Each pair gives a funclet and the name it must append. The rethrowing funclets in the second
    // loop are for the same routines, each 0x14 bytes earlier: 0x3ac77 less 0x14 is 0x3ac63.
    for (auto [entry, name] : {std::pair{0x3ac77u, 0x23447cu}, std::pair{0x3a108u, 0x2340ecu},
                               std::pair{0x3c9e2u, 0x2348b4u}}) {
        history.clear();
        EnterUntilThrow(entry, frame, frame - 0x40);
        ASSERT_EQ(history.size(), 1u) << std::hex << entry;
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], name) << std::hex << entry;
    }
    for (uint32_t entry : {0x3ac63u, 0x3a0f4u, 0x3c9ceu}) {
        // The caught text is read from the frame at -0x18. Adding the entry gives each pass its
        // own value, so one left over from the pass before cannot match.
        WriteGuestU32(frame - 0x18, 0x7e7e7e00 + entry);
        GuestThrowReachedHost t = EnterUntilThrow(entry, frame, frame - 0x40);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(ReadGuestU32(t.object), 0x7e7e7e00u + entry) << std::hex << entry;
    }
}

}  // namespace
