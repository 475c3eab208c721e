// The guarded routines of the viewport's source file: an exception passing any of them
// adds that routine's own name text to the error history, once; and the clean-ups that
// the destructors and the level command keep open run while it passes.
#include "scene_fixture.h"

namespace TW_TEST_FILE_ID {

struct GuardNamesTest : SceneFixture {
    // A this-call fake of `args` stack words that lets an exception pass the open guards.
    FakeFunction Passing(int args) {
        return Stdcall(args, [this](GuestContext* c, const std::vector<uint32_t>&) {
            PassHostGuards(c);
            return 0u;
        });
    }
    // An object whose vtable slot `slot` is such a fake.
    uint32_t PassingObject(uint32_t slot, int args) {
        const uint32_t object = AllocData(48), vtable = AllocData(4 * (slot + 1));
        WriteWords(object, {vtable});
        WriteWords(vtable + 4 * slot, {FakeAt(Passing(args))});
        return object;
    }
};

TEST_F(GuardNamesTest, EachGuardedRoutineAddsItsOwnName) {
    struct Case {
        const char* what;
        uint32_t name;
        std::function<void()> run;
    };
    Fake(0x37fc0, Cdecl(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));  // compact index
    const std::vector<Case> cases = {
        {"viewport serialise", 0x245774,
         [&] {
             Fake(0xe2900, Passing(1));
             const uint32_t archive = AllocData(8), vtable = AllocData(28);
             WriteWords(archive, {vtable});
             WriteWords(vtable + 24, {FakeAt(Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) {
                            return c->ecx;
                        }))});
             CallThiscall(0x83830, NewObject(296), {archive});
         }},
        {"watched word", 0x2457b4,
         [&] {
             const uint32_t viewport = NewObject(296), client = NewObject(208);
             WriteWords(viewport + 24, {client});
             WriteWords(client + 40, {PassingObject(33, 4)});
             WriteWords(0x2c5144, {1});
             CallThiscall(0x83ab0, viewport, {1});
         }},
        {"client static constructor", 0x2465ec,
         [&] {
             bool passed = false;
             Fake(kNameFindOrAdd, Stdcall(2, [this, &passed](GuestContext* c, const std::vector<uint32_t>&) {
                      if (!passed) PassHostGuards(c);
                      passed = true;
                      return 0u;
                  }));
             refused_allocation = 0;  // no name list
             CallThiscall(0x86d60, Object(Record(0, 0)));
         }},
        {"client destroy step", 0x246574,
         [&] {
             Fake(0x3b650, Passing(0));
             CallThiscall(0x86a40, NewObject(208));
         }},
        {"reference array", 0x24695c,
         [&] { CallCdecl(0x87bd0, {PassingObject(5, 2), MakeArray(0, 0, 0)}); }},
        {"client serialise", 0x2469f0,
         [&] {
             Fake(0x36fe0, Passing(1));
             const uint32_t client = NewObject(208);
             CallThiscall(0x87e00, client, {MakeArchive(false, true)});
         }},
        {"clamp", 0x246598,
         [&] {
             Fake(0x38e80, Passing(0));
             CallThiscall(0x86ae0, NewObject(208));
         }},
        {"notify", 0x2465cc,
         [&] {
             const uint32_t client = NewObject(208), view = NewObject(96), list = AllocData(4);
             WriteWords(view + 92, {PassingObject(29, 2)});
             WriteWords(list, {view});
             WriteWords(client + 44, {list, 1, 1});
             CallThiscall(0x86bc0, client, {7});
         }},
        {"level command", 0x246a18,
         [&] {
             Fake(0x30eb0, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>&) {
                      PassHostGuards(c);
                      return 0u;
                  }));
             CallThiscall(0x87fd0, NewObject(208), {0, 0});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        history.clear();
        c.run();
        ExpectLines(history, {{0x229994, c.name}});
    }
}

// The clean-ups that the destructors and the level command leave open while a step runs:
// an exception passing that step still finishes what comes after it, innermost first, and
// nothing that already ran runs again.
struct UnwindActionsTest : GuardNamesTest {
    static constexpr uint32_t kUnwindActionHandler = 0x10fe0;
    // As PassHostGuards, with the unwind actions run in their place in the chain too.
    void PassGuardsAndActions(GuestContext* c) {
        const uint32_t record = AllocData(32), info = AllocData(16);
        WriteWords(record, {0xE06D7363, 1, 0, 0, 3, 0x19930520, 0, info});
        for (uint32_t reg = ReadGuestU32(c->fs_base); reg != 0xFFFFFFFF; reg = ReadGuestU32(reg)) {
            const uint32_t handler = ReadGuestU32(reg + 4);
            if (handler != kHostGuardHandler && handler != kHostGuardLineHandler && handler != kUnwindActionHandler)
                continue;
            const uint32_t esp = c->esp;
            c->esp -= 20;
            WriteWords(c->esp, {0xFE00FFF4, record, reg, 0, 0});
            LookupGuestFunction(handler)(c);
            c->esp = esp;
        }
    }
    // A this-call fake of `args` words that records (routine, ecx) and, when `raises`, lets
    // an exception pass; what runs while it passes goes to `during`.
    FakeFunction Step(uint32_t routine, int args, bool* raises) {
        return Stdcall(args, [this, routine, raises](GuestContext* c, const std::vector<uint32_t>&) {
            steps.push_back({routine, c->ecx});
            if (*raises) {
                *raises = false;
                const size_t before = steps.size();
                PassGuardsAndActions(c);
                during.assign(steps.begin() + before, steps.end());
            }
            return 0u;
        });
    }
    std::vector<std::pair<uint32_t, uint32_t>> steps, during;
};

TEST_F(UnwindActionsTest, DestructorsFinishTheirLaterStepsWhenOneRaises) {
    constexpr uint32_t kConditionalDestroy = 0x36cb0, kRootDestruct = 0x39020, kDestroyViews = 0x87d00;
    bool conditional_raises = false, root_raises = false, views_raise = false;
    Fake(kConditionalDestroy, Step(kConditionalDestroy, 0, &conditional_raises));
    Fake(kRootDestruct, Step(kRootDestruct, 0, &root_raises));
    Fake(kDestroyViews, Step(kDestroyViews, 0, &views_raise));

    // Step 2 raises: the view list, then the root part, while the exception passes.
    uint32_t client = NewObject(208);
    conditional_raises = true;
    CallThiscall(0x87f70, client);
    EXPECT_EQ(during, (std::vector<std::pair<uint32_t, uint32_t>>{{kDestroyViews, client + 44}, {kRootDestruct, client}}));
    EXPECT_TRUE(history.empty());

    // Step 3 raises: only the root part; the view list's clean-up is no longer open.
    steps.clear();
    during.clear();
    client = NewObject(208);
    views_raise = true;
    CallThiscall(0x87f70, client);
    EXPECT_EQ(steps.front(), std::make_pair(kConditionalDestroy, client));
    EXPECT_EQ(during, (std::vector<std::pair<uint32_t, uint32_t>>{{kRootDestruct, client}}));

    // object84_b: the root part when the conditional destroy raises.
    steps.clear();
    during.clear();
    const uint32_t object = AllocData(84);
    conditional_raises = true;
    CallThiscall(0x829b0, object);
    EXPECT_EQ(during, (std::vector<std::pair<uint32_t, uint32_t>>{{kRootDestruct, object}}));
}

TEST_F(UnwindActionsTest, LevelCommandDestroysItsTextsWhenTheEventRaises) {
    WriteFloat(0x22f1d4, 2.75f);
    WriteFloat(0x246a64, 0.1875f);
    WriteFloat(0x23d978, 7.25f);
    const uint32_t client = NewObject(208), owner = NewObject(8), owner_vtable = AllocData(120);
    WriteWords(owner, {owner_vtable});
    WriteWords(owner_vtable + 116, {FakeAt(Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }))});
    WriteWords(client + 40, {owner});
    Fake(0x30eb0, Cdecl(2, [](GuestContext*, const std::vector<uint32_t>&) { return 1u; }));
    Fake(0x3f700, Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    Fake(0x31d70, [this](GuestContext* c) {
        const uint32_t result = ReadGuestU32(c->esp + 4);
        WriteWords(result, {0x00D47A00, 2, 2});
        c->eax = result;
        c->esp += 4;
    });
    Fake(0x114a0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) {
             WriteWords(c->ecx, {0x00E5E500, 2, 2});
             return c->ecx;
         }));
    std::vector<uint32_t> destroyed;
    Fake(0x12000, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             destroyed.push_back(ReadGuestU32(c->ecx));
             return 0u;
         }));
    // Copying the text into the event's record raises.
    Fake(0x948f0, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>&) {
             PassGuardsAndActions(c);
             EXPECT_EQ(destroyed, (std::vector<uint32_t>{0x00E5E500, 0x00D47A00}));  // the message, then the text
             ExpectLines(history, {{0x229994, 0x246a18}});
             destroyed.clear();
             return c->ecx;
         }));
    Fake(0x37290, Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    const uint32_t target = NewObject(8), target_vtable = AllocData(20);
    WriteWords(target, {target_vtable});
    WriteWords(target_vtable + 16, {FakeAt(Stdcall(3, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }))});
    const uint32_t view = NewObject(96), list = AllocData(4);
    WriteWords(view + 48, {target});
    WriteWords(list, {view});
    WriteWords(client + 44, {list, 1, 1});
    EXPECT_EQ(CallThiscall(0x87fd0, client, {0, 0}), 1u);
    EXPECT_EQ(history.size(), 1u);
}

}  // namespace TW_TEST_FILE_ID
