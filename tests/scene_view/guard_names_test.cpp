// The guarded routines of the viewport's source file: an exception passing any of them
// adds that routine's own name text to the error history, once.
#include "scene_fixture.h"

namespace TW_TEST_FILE_ID {

// Each case reaches its routine with just enough of an object graph that one callee, faked here,
// raises the exception while the routine's guard is open.
struct GuardNamesTest : SceneFixture {
    // A this-call fake of `args` stack words that lets an exception pass the open guards.
    FakeFunction Passing(int args) {
        // The fake only starts the exception. The history line comes from the guard around the
        // call, so the fake has to be reached from inside the routine under test.
        return Stdcall(args, [this](GuestContext* c, const std::vector<uint32_t>&) {
            PassHostGuards(c);
            return 0u;
        });
    }
    // An object whose vtable slot `slot` is such a fake.
    uint32_t PassingObject(uint32_t slot, int args) {
        // The vtable is just long enough for the wanted slot. Slot 33 gives 34 words, 136 bytes,
        // with the fake's address at offset 132.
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
             // Only the word at offset 24, slot 6, is filled. Its fake returns the archive it was
             // called on, so a caller can go on using the result as the archive.
             const uint32_t archive = AllocData(8), vtable = AllocData(28);
             WriteWords(archive, {vtable});
             WriteWords(vtable + 24, {FakeAt(Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) {
                            return c->ecx;
                        }))});
             CallThiscall(0x83830, AllocData(296), {archive});
         }},
        {"watched word", 0x2457b4,
         [&] {
             // The path to the fake is viewport + 24 to the client, then client + 40 to the
             // object, whose slot 33 takes four stack words.
             const uint32_t viewport = AllocData(296), client = AllocData(208);
             WriteWords(viewport + 24, {client});
             WriteWords(client + 40, {PassingObject(33, 4)});
             WriteWords(0x2c5144, {1});
             CallThiscall(0x83ab0, viewport, {1});
         }},
        {"client static constructor", 0x2465ec,
         [&] {
             // Only the first call lets the exception pass. Later calls just return 0, so a
             // repeated lookup cannot add a second line to the history.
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
             CallThiscall(0x86a40, AllocData(208));
         }},
        {"reference array", 0x24695c,
         [&] { CallCdecl(0x87bd0, {PassingObject(5, 2), MakeArray(0, 0, 0)}); }},
        {"client serialise", 0x2469f0,
         [&] {
             Fake(0x36fe0, Passing(1));
             CallThiscall(0x87e00, AllocData(208), {MakeArchive(false, true)});
         }},
        {"clamp", 0x246598,
         [&] {
             Fake(0x38e80, Passing(0));
             CallThiscall(0x86ae0, AllocData(208));
         }},
        {"notify", 0x2465cc,
         [&] {
             // The client holds a one-entry list at offset 44, its entry is the view, and view +
             // 92 leads to the object whose slot 29 raises.
             const uint32_t client = AllocData(208), view = AllocData(96), list = AllocData(4);
             WriteWords(view + 92, {PassingObject(29, 2)});
             WriteWords(list, {view});
             WriteWords(client + 44, {list, 1, 1});
             CallThiscall(0x86bc0, client, {7});
         }},
        {"level command", 0x246a18,
         [&] {
             // Passing builds a Stdcall fake, and this callee is faked as Cdecl, so the exception
             // is raised from a fake written out here.
             Fake(0x30eb0, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>&) {
                      PassHostGuards(c);
                      return 0u;
                  }));
             CallThiscall(0x87fd0, AllocData(208), {0, 0});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Lines left by the case before would fail the comparison, which expects exactly one line.
        history.clear();
        c.run();
        ExpectLines(history, {{0x229994, c.name}});
    }
}

}  // namespace TW_TEST_FILE_ID
