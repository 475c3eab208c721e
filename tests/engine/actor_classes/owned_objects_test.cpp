// The clean-up of an actor's owned objects with recording fakes of the destroy steps, the
// deleting destructors and the array routines; the 88-byte entry array; the actor1196 test.
#include <cstdio>
#include <string>
#include <vector>

#include "support/engine_fakes.h"

namespace {

// The routines under test, which run as guest code, while the addresses in the next group are
// replaced by fakes. kDestroyArray also runs the removal's work: its tests see the same entry and
// remove events.
constexpr uint32_t kRelease = 0x741c0, kEmpty = 0x714f0, kRemove = 0x718a0, kDestroyArray = 0x743a0,
                   kHasRef820 = 0x74330;
constexpr uint32_t kConditionalDestroy = 0x36cb0, kRootStep = 0x3b650, kRemoveItem4 = 0x2ac50,
                   kDestroyElem24 = 0x6dab0, kDestroyElem4 = 0x1a5b0, kRealloc = 0x30330, kArrayRemove = 0x303e0,
                   kEntryDestroy = 0x6dc10, kRegister1196 = 0x74040, kLink1196 = 0x69fb0;
// Holds the class once it is registered. A nonzero word makes the class test skip the
// registration.
constexpr uint32_t kClassGlobal1196 = 0x448040;

// Runs the clean-up over fakes that write to one common `events` list, so a comparison of that
// list checks the order between different callees as well as their arguments.
class OwnedObjectsTest : public EngineFixture {
protected:
    std::vector<std::string> events;
    // Byte offset in the actor; 0 switches this off.
    uint32_t clear_field = 0;  // a destroy step that clears this word of the actor
    uint32_t actor = 0;

    // Lower case, without prefix or padding. The entry size 88 therefore appears as "58" in the
    // expected events, and -1 as "ffffffff".
    static std::string Hex(uint32_t v) {
        char b[16];
        std::snprintf(b, sizeof b, "%x", v);
        return b;
    }
    // Logs the name, the this pointer and the stack arguments, then pops the return address and
    // the arguments as a this-call callee does. A wrong `args` would leave the caller's stack out
    // of balance.
    FakeFunction ThisRecorder(const std::string& what, int args) {
        return [this, what, args](GuestContext* c) {
            std::string e = what + " " + Hex(c->ecx);
            for (int i = 0; i < args; ++i) e += " " + Hex(ReadGuestU32(c->esp + 4 + 4 * i));
            events.push_back(e);
            c->esp += 4 + 4 * args;
        };
    }

    void SetUp() override {
        EngineFixture::SetUp();
        Fake(kConditionalDestroy, [this](GuestContext* c) {
            events.push_back("destroy " + Hex(c->ecx));
            if (clear_field != 0) WriteGuestU32(actor + clear_field, 0);
            c->esp += 4;
        });
        Fake(kRootStep, ThisRecorder("root", 0));
        // The argument is a pointer to the word to remove, so it is read through here and the log
        // shows the value itself. Its target is read while the call runs.
        Fake(kRemoveItem4, [this](GuestContext* c) {
            events.push_back("unlink " + Hex(c->ecx) + " " + Hex(ReadGuestU32(ReadGuestU32(c->esp + 4))));
            c->esp += 8;
        });
        // The entry arrays are destroyed under the clean-up's frame states 1 and 0.
        for (uint32_t at : {kDestroyElem24, kDestroyElem4}) {
            FakeFunction record = ThisRecorder(at == kDestroyElem24 ? "items24" : "items4", 0);
            Fake(at, [this, record](GuestContext* c) {
                // The fake has no frame of its own, so ebp still belongs to the clean-up and ebp -
                // 4 is its exception state. It is read as signed because -1 stands for no open
                // state.
                entry_states.push_back(static_cast<int32_t>(ReadGuestU32(c->ebp - 4)));
                record(c);
            });
        }
        // Count and max are logged as they stand when the resize is called. This shows that the
        // caller has already written the new values into the array header, at +4 and +8, and
        // passes just the element size.
        Fake(kRealloc, [this](GuestContext* c) {
            events.push_back("realloc " + Hex(c->ecx) + " " + Hex(ReadGuestU32(c->esp + 4)) + " count " +
                             Hex(ReadGuestU32(c->ecx + 4)) + " max " + Hex(ReadGuestU32(c->ecx + 8)));
            c->esp += 8;
        });
        Fake(kArrayRemove, ThisRecorder("remove", 3));
        Fake(kEntryDestroy, ThisRecorder("entry", 0));
        deleter = FakeAt(ThisRecorder("delete", 1));
        vtable = AllocData(64);
        // Byte offset 12 is slot 3, which the clean-up calls with the argument 1.
        WriteGuestU32(vtable + 12, deleter);
        actor = AllocData(1200);
        // Every word starts at 0, so a pointer field counts as owning nothing until a test fills
        // it. An unexpected event then points to a field that the test did not set.
        for (uint32_t o = 0; o < 1200; o += 4) WriteGuestU32(actor + o, 0);
        // Distinct nonzero words at +772, +776, +780 and +784, so that a test can see which of
        // them the clean-up clears and which it leaves.
        WriteWords(actor + 772, {0x77277200, 0x77677600, 0x78078000, 0x78478400});
        // The kind is the low byte, 0x0B. The other three bytes are nonzero so that a store of the
        // whole word would show.
        WriteGuestU32(actor + 756, 0x0BBBBB0B);  // kind 11
    }
    uint32_t MakeObject() {
        uint32_t o = AllocData(64);
        WriteGuestU32(o, vtable);
        return o;
    }
    // A record whose entry array holds `n` entries with the given +48 words.
    uint32_t MakeRecord(const std::vector<uint32_t>& listers, int32_t count) {
        // One entry more than needed is allocated, so an empty list still gets a real data
        // address.
        uint32_t record = AllocData(64), data = AllocData(88 * static_cast<uint32_t>(listers.size()) + 88);
        for (size_t i = 0; i < listers.size(); ++i) WriteGuestU32(data + 88 * static_cast<uint32_t>(i) + 48, listers[i]);
        // The array header at record + 40 is data, count and max. `count` is passed separately
        // from the list so that a test can store 0 or a negative number over real entries.
        WriteWords(record + 40, {data, static_cast<uint32_t>(count), 0x51});
        return record;
    }
    uint32_t deleter = 0, vtable = 0;
    std::vector<int32_t> entry_states;
};

TEST_F(OwnedObjectsTest, NothingOwnedRunsOnlyTheRootStep) {
    CallThiscall(kRelease, actor);
    EXPECT_EQ(events, (std::vector<std::string>{"root " + Hex(actor)}));
    // With nothing at +788, the words beside it and the kind byte are left alone; clearing them
    // belongs to the release of that object.
    EXPECT_EQ(ReadWords(actor + 772, 4), (std::vector<uint32_t>{0x77277200, 0x77677600, 0x78078000, 0x78478400}));
    EXPECT_EQ(ReadGuestU32(actor + 756), 0x0BBBBB0Bu);
}

TEST_F(OwnedObjectsTest, OwnedObjectsAreDestroyedDeletedAndCleared) {
    const uint32_t first = MakeObject(), second = MakeObject();
    WriteGuestU32(actor + 1076, first);
    WriteGuestU32(actor + 788, second);
    CallThiscall(kRelease, actor);
    // The object at +1076 goes before the one at +788, and the root step comes last. For both
    // objects the destroy step precedes the deleting destructor, which is called with 1.
    EXPECT_EQ(events, (std::vector<std::string>{"destroy " + Hex(first), "delete " + Hex(first) + " 1",
                                                "destroy " + Hex(second), "delete " + Hex(second) + " 1",
                                                "root " + Hex(actor)}));
    // Releasing the object at +788 also clears +772, +780 and +784, while +776 keeps its value.
    EXPECT_EQ(ReadWords(actor + 772, 5), (std::vector<uint32_t>{0, 0x77677600, 0, 0, 0}));
    EXPECT_EQ(ReadGuestU32(actor + 756), 0x0BBBBB00u);  // only the kind byte
    EXPECT_EQ(ReadGuestU32(actor + 1076), 0u);

    // A destroy step that clears the field: no delete, the field still 0.
    events.clear();
    WriteGuestU32(actor + 1076, first);
    // The clean-up has to read the field again after the destroy step. With the pointer it had
    // loaded before, it would delete an object that the step has already let go. The field at +788
    // is 0 since the first run, so `second` does not appear again.
    clear_field = 1076;
    CallThiscall(kRelease, actor);
    EXPECT_EQ(events, (std::vector<std::string>{"destroy " + Hex(first), "root " + Hex(actor)}));
    EXPECT_EQ(ReadGuestU32(actor + 1076), 0u);
}

TEST_F(OwnedObjectsTest, KindElevenUnlinksOnlyWithoutTheObjectAt788) {
    const uint32_t lister_a = AllocData(1200), lister_b = AllocData(1200);
    // The middle entry has 0 at +48 and so no actor to unlink from: three entries give two unlink
    // events, but all three are still destroyed.
    const uint32_t record = MakeRecord({lister_a, 0, lister_b}, 3);
    const uint32_t data = ReadGuestU32(record + 40);
    WriteGuestU32(actor + 924, record);
    CallThiscall(kRelease, actor);
    // The unlinking passes over all entries before the first one is destroyed. Within an entry the
    // array at +76 goes before the one at +52: for the second entry that is data + 164, then data
    // + 140.
    EXPECT_EQ(events, (std::vector<std::string>{
                          "unlink " + Hex(lister_a + 1112) + " " + Hex(actor),
                          "unlink " + Hex(lister_b + 1112) + " " + Hex(actor),
                          "items24 " + Hex(data + 76), "items4 " + Hex(data + 52),
                          "items24 " + Hex(data + 88 + 76), "items4 " + Hex(data + 88 + 52),
                          "items24 " + Hex(data + 176 + 76), "items4 " + Hex(data + 176 + 52),
                          "realloc " + Hex(record + 40) + " 58 count 0 max 0", "root " + Hex(actor)}));
    EXPECT_EQ(ReadGuestU32(actor + 924), record);
    EXPECT_EQ(ReadGuestU32(record + 40), data);
    // State 1 covers the array at +76 and state 0 the one at +52, repeated for the three entries.
    EXPECT_EQ(entry_states, (std::vector<int32_t>{1, 0, 1, 0, 1, 0}));

    // With an object at +788 the kind byte is cleared first: no unlinking.
    events.clear();
    const uint32_t owned = MakeObject();
    WriteGuestU32(actor + 788, owned);
    WriteGuestU32(actor + 756, 0x0BBBBB0B);
    // The first run set the count to 0, so it is put back to 1. The entry still names lister_a at
    // +48, so the missing unlink event must come from the cleared kind byte and not from an empty
    // entry.
    WriteWords(record + 40, {data, 1, 0x51});
    CallThiscall(kRelease, actor);
    EXPECT_EQ(events, (std::vector<std::string>{"destroy " + Hex(owned), "delete " + Hex(owned) + " 1",
                                                "items24 " + Hex(data + 76), "items4 " + Hex(data + 52),
                                                "realloc " + Hex(record + 40) + " 58 count 0 max 0",
                                                "root " + Hex(actor)}));

    // A count of 0 or -1: only the resize.
    for (int32_t count : {0, -1}) {
        events.clear();
        WriteGuestU32(actor + 756, 0x0BBBBB0B);
        // The count is compared as signed. Read as unsigned, -1 would send the loop through about
        // four billion entries. No object is left at +788 here, since the run before cleared it.
        WriteWords(record + 40, {data, static_cast<uint32_t>(count), 0x51});
        CallThiscall(kRelease, actor);
        EXPECT_EQ(events, (std::vector<std::string>{"realloc " + Hex(record + 40) + " 58 count 0 max 0",
                                                    "root " + Hex(actor)}));
    }
}

// Enters the two catch blocks directly, on a frame made by hand, without raising a first
// exception.
TEST_F(OwnedObjectsTest, GuardFuncletsPassATextOnAndNameTheRoutineOtherwise) {
    const uint32_t ebp = kStackTop - 0x100;
    // ebp - 0x18 is where the caught text pointer is expected, and ebp - 0x14 is the catch block's
    // own copy. The copy starts at 0 so that the check below proves it was written.
    WriteGuestU32(ebp - 0x18, 0x7E4774FE);
    WriteGuestU32(ebp - 0x14, 0);
    // The first block throws the text again as a new exception, so the thrown object is the
    // address of its copy at ebp - 0x14, and that copy holds the same pointer.
    GuestThrowReachedHost t = EnterUntilThrow(0x742fe, ebp, ebp - 0x80);
    EXPECT_EQ(t.object, ebp - 0x14);
    EXPECT_EQ(ReadGuestU32(ebp - 0x14), 0x7E4774FEu);
    EXPECT_TRUE(history.empty());
    t = EnterUntilThrow(0x74312, ebp, ebp - 0x80);
    // An object of 0 is how the C++ runtime is told to throw the current exception again. The
    // history entry is thus added without replacing the exception.
    EXPECT_EQ(t.object, 0u);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].args[0], 0x229994u);
    EXPECT_EQ(history[0].args[1], 0x243788u);
}

TEST_F(OwnedObjectsTest, EmptyingDestroysEveryEntryAndKeepsTheSlack) {
    const uint32_t array = AllocData(12), data = AllocData(88 * 3);
    // The argument becomes the new max while the count drops to 0, so the old max of 9 must not
    // survive in either round.
    for (uint32_t slack : {0u, 7u}) {
        events.clear();
        WriteWords(array, {data, 3, 9});
        CallThiscall(kEmpty, array, {slack});
        EXPECT_EQ(events, (std::vector<std::string>{"entry " + Hex(data), "entry " + Hex(data + 88),
                                                    "entry " + Hex(data + 176),
                                                    "realloc " + Hex(array) + " 58 count 0 max " + Hex(slack)}));
    }
}

TEST_F(OwnedObjectsTest, RemovalChecksFirstThenDestroysItsRange) {
    const uint32_t array = AllocData(12), data = AllocData(88 * 4);
    WriteWords(array, {data, 4, 4});
    // Index 1 and count 2 cover entries 1 and 2, at data + 88 and data + 176. They are destroyed
    // before the remove step moves the entries behind them over their memory.
    CallThiscall(kRemove, array, {1, 2});
    EXPECT_TRUE(asserts.empty());
    EXPECT_EQ(events, (std::vector<std::string>{"entry " + Hex(data + 88), "entry " + Hex(data + 176),
                                                "remove " + Hex(array) + " 1 2 58"}));
    // An empty run is valid at the start and also at index 4, just past the last entry. No entry
    // is destroyed, yet the remove step is still called.
    for (uint32_t k : {0u, 4u}) {
        events.clear();
        CallThiscall(kRemove, array, {k, 0});
        EXPECT_EQ(events, (std::vector<std::string>{"remove " + Hex(array) + " " + Hex(k) + " 0 58"}));
    }
    EXPECT_TRUE(asserts.empty());
    // Past the count: reported (line 503) before any entry is destroyed.
    struct Case {
        // `line` identifies the failed check: 501 for a negative index, 502 for an index past the
        // count, 503 for a run that ends past it. With four entries, index 3 and count 2 end at 5
        // and give 503.
        uint32_t index, count, expression, line;
        bool writes;  // would destroy or move entries outside the array
    } cases[] = {{0xFFFFFFFF, 1, 0x2298d4, 501, true}, {0xFFFFFFFF, 0, 0x2298d4, 501, false},
                 {5, 0, 0x2298c4, 502, false},         {3, 2, 0x2298ac, 503, true},
                 {5, 1, 0x2298c4, 502, true},          {6, 0xFFFFFFFE, 0x2298c4, 502, false}};
    for (const Case& c : cases) {
        asserts.clear();
        events.clear();
        // This fake returns instead of stopping, so the routine goes on past a failed check and
        // its later behaviour can be seen.
        Fake(kAssertFail, [this](GuestContext* g) {
            events.push_back("assert");
            asserts.push_back({ReadGuestU32(g->esp), {ReadGuestU32(g->esp + 4), ReadGuestU32(g->esp + 8),
                                                      ReadGuestU32(g->esp + 12)}});
            // In a death test the routine runs in a child process, whose `asserts` list the parent
            // cannot see. The printed line is what the expected pattern matches.
            std::fprintf(stderr, "assertion %u\n", ReadGuestU32(g->esp + 12));
            g->esp += 4;
        });
        // A run that would destroy or move entries outside the array stops the program after
        // its reports; one that writes nothing (empty, or 6, -2: no entry destroyed and a move
        // of 0 bytes) goes on.
        if (c.writes) {
            EXPECT_DEATH(CallThiscall(kRemove, array, {c.index, c.count}),
                         "assertion " + std::to_string(c.line) + "\n.*the run lies outside the array")
                << c.index;
            continue;
        }
        CallThiscall(kRemove, array, {c.index, c.count});
        ASSERT_FALSE(asserts.empty());
        // Only the first report is compared, because the fake returns and a later check may add
        // another one.
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{c.expression, 0x2298e0, c.line}));
        ASSERT_FALSE(events.empty());
        // The report has to come before any entry or remove event, so the range is checked before
        // anything is touched.
        EXPECT_EQ(events[0], "assert");
    }
}

TEST_F(OwnedObjectsTest, DestroyingRemovesEverythingAndFreesTheData) {
    const uint32_t array = AllocData(12);
    // No data and no entries, but a max of 5: the header must be zeroed even when there is nothing
    // to free.
    WriteWords(array, {0, 0, 5});
    CallThiscall(kDestroyArray, array);
    EXPECT_EQ(events, (std::vector<std::string>{"remove " + Hex(array) + " 0 0 58"}));
    EXPECT_EQ(ReadWords(array, 3), (std::vector<uint32_t>{0, 0, 0}));
    // Slot 2 of the allocator's vtable is the free, the same slot that is replaced at +8 below. A
    // null data pointer must not be passed to it.
    for (const AllocatorCall& a : allocator_calls) EXPECT_NE(a.slot, 2);

    // The removal runs under the frame's state 0, the free under -1.
    std::vector<std::string> frames;
    // fs_base points to the innermost exception registration, with its handler at +4 and its state
    // at +8. The state is printed as signed so that -1 reads as such.
    auto frame = [&frames](GuestContext* c, const char* what) {
        const uint32_t registration = ReadGuestU32(c->fs_base);
        frames.push_back(std::string(what) + " " + Hex(ReadGuestU32(registration + 4)) + " state " +
                         std::to_string(static_cast<int32_t>(ReadGuestU32(registration + 8))));
    };
    // Built once beforehand, so the replacement fake can note the frame and still log the same
    // event and pop the same arguments as before.
    const FakeFunction record_remove = ThisRecorder("remove", 3);
    Fake(kArrayRemove, [&](GuestContext* c) {
        frame(c, "remove");
        record_remove(c);
    });
    const uint32_t data = AllocData(88 * 2);
    uint32_t freed = 0;
    const uint32_t allocator = AllocData(16), allocator_vtable = AllocData(16);
    WriteGuestU32(allocator, allocator_vtable);
    // Byte offset 8 is slot 2. The fake takes one stack argument, the block to free, and pops it
    // together with the return address.
    WriteGuestU32(allocator_vtable + 8, FakeAt([&](GuestContext* c) {
                      frame(c, "free");
                      freed = ReadGuestU32(c->esp + 4);
                      c->esp += 8;
                  }));
    WriteGuestU32(0x2961a0, allocator);
    WriteWords(array, {data, 2, 5});
    events.clear();
    CallThiscall(kDestroyArray, array);
    EXPECT_EQ(events, (std::vector<std::string>{"entry " + Hex(data), "entry " + Hex(data + 88),
                                                "remove " + Hex(array) + " 0 2 58"}));
    EXPECT_EQ(freed, data);
    EXPECT_EQ(ReadWords(array, 3), (std::vector<uint32_t>{0, 0, 0}));
    // The order matters as well as the states: the entries are removed while the guard still
    // covers them, and the data is freed after the state has gone back to -1.
    EXPECT_EQ(frames, (std::vector<std::string>{"remove 19df38 state 0", "free 19df38 state -1"}));
}

// The routine answers 1 when the object has a word at +820 and its class, or an ancestor, is the
// registered one. The registration happens on the first call that gets as far as the class.
TEST_F(OwnedObjectsTest, Actor1196TestRegistersOnlyWhenItLooks) {
    int registrations = 0;
    const uint32_t k1196 = AllocData(64), k1312 = AllocData(64), kBase = AllocData(64);
    // The word at +40 leads to the parent class, so this chain is k1312, k1196, 0, while kBase
    // stands alone.
    WriteGuestU32(k1312 + 40, k1196);
    WriteGuestU32(k1196 + 40, 0);  // the chains' roots
    WriteGuestU32(kBase + 40, 0);
    Fake(kRegister1196, [&](GuestContext* c) {
        ++registrations;
        EXPECT_EQ(ReadGuestU32(c->esp + 4), 0x230498u);
        // The fake returns the class but does not store it. That the global holds it afterwards is
        // the work of the routine under test.
        c->eax = k1196;
        c->esp += 4;
    });
    Fake(kLink1196, [&](GuestContext* c) { c->esp += 4; });
    const uint32_t object = AllocData(840);
    WriteGuestU32(object + 36, k1312);
    WriteGuestU32(object + 820, 0);  // nothing owned
    EXPECT_EQ(CallThiscall(kHasRef820, object), 0u);
    // A zero at +820 settles the answer before the class is needed, so nothing has been registered
    // yet, although the object's class would match.
    EXPECT_EQ(registrations, 0);
    WriteGuestU32(object + 820, 0x82082000);
    // The walk starts at k1312, which does not match, follows +40 to k1196 and finds it there.
    EXPECT_EQ(CallThiscall(kHasRef820, object), 1u);
    EXPECT_EQ(registrations, 1);
    EXPECT_EQ(ReadGuestU32(kClassGlobal1196), k1196);
    WriteGuestU32(object + 36, kBase);
    EXPECT_EQ(CallThiscall(kHasRef820, object), 0u);
    WriteGuestU32(object + 36, k1196);
    EXPECT_EQ(CallThiscall(kHasRef820, object), 1u);
    // The global was filled by the first walk, so the later calls skip the registration.
    EXPECT_EQ(registrations, 1);
    // No class: the end of the chain, 0 while the class global is set.
    WriteGuestU32(object + 36, 0);
    EXPECT_EQ(CallThiscall(kHasRef820, object), 0u);
}

TEST_F(OwnedObjectsTest, Actor1196TestAnswersOneAtTheChainsEndWhenTheGlobalStaysZero) {
    // A registration that leaves the global 0: the chain's end matches it.
    WriteGuestU32(kClassGlobal1196, 0);
    int registrations = 0;
    Fake(kRegister1196, [&](GuestContext* c) {
        ++registrations;
        // A result of 0 goes into the global, which then looks the same as one that was not yet
        // registered.
        c->eax = 0;
        c->esp += 4;
    });
    Fake(kLink1196, [&](GuestContext* c) { c->esp += 4; });
    const uint32_t k_other = AllocData(64), object = AllocData(840);
    WriteGuestU32(k_other + 40, 0);
    WriteGuestU32(object + 820, 0x82082000);
    WriteGuestU32(object + 36, k_other);
    // The walk compares k_other with 0, follows +40 to 0 and finds that equal to the global. The
    // comparison comes before the test for the chain's end, so the answer is 1 and not 0.
    EXPECT_EQ(CallThiscall(kHasRef820, object), 1u);
    EXPECT_EQ(registrations, 1);
}

}  // namespace
