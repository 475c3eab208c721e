// The purge of the level's destroyed actors and objects.
#include <stdexcept>

#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

// The switch is a data word, zero unless a test sets it; the other addresses are logging and
// naming routines that SetUp replaces with fakes.
constexpr uint32_t kSwitch = 0x2c512c, kLogEvent = 0x2f850, kLogf = 0x2f910, kFullName = 0x36be0,
                   kPathName = 0x36b10;

// Drives the purge routine on a level with an actor array and two linked lists of destroyed
// entries. Fakes for the hooks, the deletion and the logging write to shared vectors, and the
// tests read the order of events from those.
class PurgeTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        WriteWords(0x296190, {0x01E01900});
        WriteWords(0x2c2efc, {0x01E02EFC});
        WriteWords(kSwitch, {0});
        level = AllocData(256);
        uint32_t lvt = AllocData(256);
        WriteWords(level, {lvt});
        WriteWords(lvt + 128, {FakeAt(Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                       calls.push_back("level128");
                       return 0u;
                   }))});
        entry_vt = AllocData(256);
        // Actors and objects share this vtable, so the deletions of both lists end up in one
        // vector in the order they happened. The on_delete callback lets a test change the lists
        // or throw in the middle of a deletion.
        WriteWords(entry_vt + 12, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(a[0], 1u);
                       deleted.push_back(c->ecx);
                       if (on_delete) on_delete(c->ecx);
                       return 0u;
                   }))});
        WriteWords(entry_vt + 192, {FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                       calls.push_back("actor192");
                       hooked.push_back(c->ecx);
                       return 0u;
                   }))});
        cls = AllocData(64);
        uint32_t cvt = AllocData(256);
        WriteWords(cls, {cvt});
        WriteWords(cvt + 124, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(c->ecx, cls);
                       calls.push_back("class124");
                       class_hooked.push_back(a[0]);
                       return 0u;
                   }))});
        Fake(kLogEvent, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 log_events.push_back({c->ecx, a[0], a[1]});
                 return 0u;
             }));
        // This one handles the stack itself because the argument count varies and the caller
        // removes the arguments: only the return address is popped. Six words are always copied,
        // so for a call with fewer arguments the later ones mean nothing.
        Fake(kLogf, [this](GuestContext* c) {
            RecordedCall call{ReadGuestU32(c->esp), {}};
            for (int i = 0; i < 6; ++i) call.args.push_back(ReadGuestU32(c->esp + 4 + 4 * i));
            logs.push_back(call);
            c->esp += 4;
        });
        // The returned word carries the receiver's address under a fixed top byte, so a logged
        // name shows which object it was asked for; the path name fake uses another top byte.
        Fake(kFullName, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return 0x0F000000 | c->ecx; }));
        Fake(kPathName, Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], 0u);
                 EXPECT_EQ(a[1], 0u);
                 return 0x0E000000 | c->ecx;
             }));
    }
    // An actor as its construction leaves it: zero in every field a test does not set.
    uint32_t Actor() {
        uint32_t a = AllocZeroedData(2000);
        WriteWords(a, {entry_vt});
        WriteWords(a + 36, {cls});
        // The byte at 392 marks the actor as destroyed, as the one at 44 does for an object.
        // Clearing them is what the assertion test does.
        WriteGuestU8(a + 392, 1);
        return a;
    }
    uint32_t Object() {
        uint32_t o = AllocData(48);
        WriteWords(o, {entry_vt});
        WriteGuestU8(o + 44, 1);
        return o;
    }
    // n destroyed actors (all also in the level's array) and m destroyed objects.
    void Pending(uint32_t n, uint32_t m) {
        uint32_t array = AllocData(4 * n + 8);
        uint32_t head = 0;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t a = Actor();
            WriteWords(array + 4 * i, {a});
            // Each actor links to the one made before it, so the list runs opposite to the array:
            // for n = 3 the array holds A0, A1, A2 and the list goes A2, A1, A0.
            WriteWords(a + 592, {head});
            head = a;
        }
        WriteWords(level + 40, {array, n});
        WriteWords(level + 244, {head});
        head = 0;
        for (uint32_t i = 0; i < m; ++i) {
            uint32_t o = Object();
            WriteWords(o + 40, {head});
            head = o;
        }
        WriteWords(level + 248, {head});
    }
    struct LogEvent {
        uint32_t device, event, text;
    };
    uint32_t level = 0, entry_vt = 0, cls = 0;
    std::vector<std::string> calls;
    std::vector<uint32_t> deleted, hooked, class_hooked;
    std::vector<LogEvent> log_events;
    std::vector<RecordedCall> logs;
    std::function<void(uint32_t)> on_delete;
};

TEST_F(PurgeTest, WaitsForABatchOf128UnlessForced) {
    // 100 + 27 = 127 entries, one short of the batch, so only the level's hook runs. One more
    // object in the second round reaches 128, which shows that both lists count towards the batch.
    Pending(100, 27);
    CallThiscall(0xa2130, level, {0});
    EXPECT_EQ(calls, std::vector<std::string>{"level128"});
    EXPECT_TRUE(deleted.empty());
    EXPECT_TRUE(log_events.empty());
    calls.clear();
    Pending(100, 28);
    uint32_t first_object = ReadGuestU32(level + 248), first_actor = ReadGuestU32(level + 244);
    CallThiscall(0xa2130, level, {0});
    EXPECT_EQ(deleted.size(), 128u);
    EXPECT_EQ(deleted[0], first_object) << "objects first, head first";
    // The 28 objects fill positions 0 to 27, so position 28 is the head of the actor list.
    EXPECT_EQ(deleted[28], first_actor);
    EXPECT_EQ(hooked.size(), 100u);
    // Both hooks see the same actors in the same order, and the calls below show the actor's own
    // hook coming before its class's.
    EXPECT_EQ(class_hooked, hooked);
    EXPECT_EQ(calls[0], "level128");
    EXPECT_EQ(calls[1], "actor192");
    EXPECT_EQ(calls[2], "class124");
    ASSERT_EQ(log_events.size(), 1u);
    EXPECT_EQ(log_events[0].device, 0x01E01900u);
    EXPECT_EQ(log_events[0].event, 799u);
    EXPECT_EQ(log_events[0].text, 0x24bdacu);
    EXPECT_EQ(ReadGuestU32(level + 244), 0u);
    EXPECT_EQ(ReadGuestU32(level + 248), 0u);
    EXPECT_TRUE(asserts.empty());
}

TEST_F(PurgeTest, ForceDeletesASingleEntryAndEmptyListsOnlyTick) {
    Pending(1, 0);
    CallThiscall(0xa2130, level, {1});
    EXPECT_EQ(deleted.size(), 1u);
    EXPECT_TRUE(calls.size() == 2 && calls[0] == "actor192") << "no level hook when forced";
    calls.clear();
    CallThiscall(0xa2130, level, {0});
    EXPECT_EQ(calls, std::vector<std::string>{"level128"});
    calls.clear();
    // Forcing with both lists empty does nothing at all, while the unforced call before it still
    // ran the level's hook.
    CallThiscall(0xa2130, level, {1});
    EXPECT_TRUE(calls.empty());
}

TEST_F(PurgeTest, LevelWideSwitchRunsTheHooksButDeletesNothing) {
    WriteWords(kSwitch, {0x5C});
    Pending(3, 1);
    CallThiscall(0xa2130, level, {1});
    EXPECT_EQ(hooked.size(), 3u);
    EXPECT_TRUE(deleted.empty());
    EXPECT_TRUE(log_events.empty());
    EXPECT_NE(ReadGuestU32(level + 244), 0u);
    hooked.clear();
    CallThiscall(0xa2130, level, {0});
    EXPECT_TRUE(hooked.empty()) << "below the batch";
    // The calls vector was not cleared between the two runs, so this covers both: with the switch
    // set, the level's hook is skipped even when the purge is not forced.
    EXPECT_TRUE(std::find(calls.begin(), calls.end(), "level128") == calls.end());
}

TEST_F(PurgeTest, ADeletionThatDestroysAnotherIsFollowed) {
    Pending(1, 0);
    uint32_t late = Actor();
    on_delete = [&](uint32_t gone) {
        // Without this test the callback would put the late actor back on the list during its own
        // deletion, and the purge would never finish.
        if (gone == late) return;
        // The new actor takes over the current head before becoming the head itself, so entries
        // still waiting stay reachable.
        WriteWords(late + 592, {ReadGuestU32(level + 244)});
        WriteWords(level + 244, {late});
    };
    CallThiscall(0xa2130, level, {1});
    ASSERT_EQ(deleted.size(), 2u);
    EXPECT_EQ(deleted[1], late);
}

TEST_F(PurgeTest, UnmarkedEntriesLogThenAssert) {
    Pending(1, 1);
    uint32_t actor = ReadGuestU32(level + 244), object = ReadGuestU32(level + 248);
    WriteGuestU8(actor + 394, 1);
    // An object without its mark, which the actor refers to at 1936; the first log line must name
    // both.
    uint32_t referenced = Object();
    WriteGuestU8(referenced + 44, 0);
    WriteWords(actor + 1936, {referenced});
    WriteWords(actor + 788, {0x0A0A});
    WriteWords(actor + 28, {0x2828});
    WriteWords(actor + 772, {0x7722});
    WriteGuestU8(actor + 756, 0x56);
    WriteGuestU8(actor + 392, 0);
    WriteGuestU8(object + 44, 0);
    CallThiscall(0xa2130, level, {1});
    // Three log calls and five assertions come out of a single purge, so a recorded assertion does
    // not stop the routine here.
    ASSERT_EQ(logs.size(), 3u);
    EXPECT_EQ(logs[0].args[0], 0x01E02EFCu);
    EXPECT_EQ(logs[0].args[1], 0x24bd20u);
    EXPECT_EQ(logs[0].args[2], 0x0F000000 | actor);
    EXPECT_EQ(logs[0].args[3], 0x0F000000 | referenced);
    EXPECT_EQ(logs[1].args[1], 0x24bcc0u);
    EXPECT_EQ(logs[2].args[1], 0x24bc94u);
    EXPECT_EQ(std::vector<uint32_t>(logs[2].args.begin() + 2, logs[2].args.end()),
              (std::vector<uint32_t>{0x0E000000 | actor, 0x2828, 0x7722, 0x56}));
    ExpectLines(asserts, {{0x24bc7c, 0x24bb5c, 529},
                          {0x24bc60, 0x24bb5c, 539},
                          {0x24bc48, 0x24bb5c, 542},
                          {0x24bc00, 0x24bb5c, 553},
                          {0x24bbe8, 0x24bb5c, 556}});
}

TEST_F(PurgeTest, DiagnosticsEntryWalksTheList) {
    Pending(1, 0);
    uint32_t actor = ReadGuestU32(level + 244);
    WriteGuestU8(actor + 394, 1);
    WriteWords(actor + 788, {0x0A0A});
    // The frame the primary entry builds: ebx, edi, esi saved, the outer guard.
    PrepareCall({1});
    uint32_t entry_esp = ctx.esp;
    // Three saved registers take 12 bytes and the guard the 20 below them. The guard must copy the
    // old chain head before it is made the head itself.
    ctx.esp -= 12;
    uint32_t guard = ctx.esp - 20;
    WriteWords(guard, {ReadGuestU32(kpcr), 0x10fe8, 0x24bd94, 0, 0});
    WriteGuestU32(kpcr, guard);
    ctx.esp = guard;
    ctx.esi = level;
    ctx.ecx = 0xCCCCCCCC;
    LookupGuestFunction(0xa2248)(&ctx);
    EXPECT_EQ(logs.size(), 2u);
    EXPECT_EQ(deleted, std::vector<uint32_t>{actor});
    EXPECT_EQ(ctx.esp, entry_esp + 8);
    // The guard's first word still holds the earlier head, so equality means the routine took the
    // guard off the chain.
    EXPECT_EQ(ReadGuestU32(kpcr), ReadGuestU32(guard));
}

// The entry at the outer guard's registration runs the whole routine from there with the
// force argument where the primary entry left it; the epilogue entry only unwinds the frame.
TEST_F(PurgeTest, GuardAndEpilogueEntries) {
    struct Row {
        uint32_t force;
        std::vector<std::string> calls;
        size_t deleted;
    };
    // One pending actor is below the batch: unforced only the level's hook runs, while forced it
    // is hooked and deleted. The outcome thus shows that the entry reads the force argument from
    // the stack.
    for (const Row& r : {Row{0, {"level128"}, 0}, Row{1, {"actor192", "class124"}, 1}}) {
        Pending(1, 0);
        calls.clear();
        deleted.clear();
        uint32_t head = ReadGuestU32(kpcr);
        PrepareCall({r.force});
        uint32_t entry_esp = ctx.esp;
        ctx.esp -= 12;
        // The routine's exit pops these three words, so the register checks below prove that the
        // frame was laid out and unwound in the right order.
        WriteWords(ctx.esp, {0x5A5A0E51, 0x5A5A0ED1, 0x5A5A0EB8});  // esi, edi, ebx as pushed
        ctx.esi = level;
        ctx.ecx = 0xCCCCCCCC;
        LookupGuestFunction(0xa213a)(&ctx);
        EXPECT_EQ(calls, r.calls) << r.force;
        EXPECT_EQ(deleted.size(), r.deleted);
        EXPECT_EQ(ctx.esp, entry_esp + 8);
        EXPECT_EQ(ctx.esi, 0x5A5A0E51u);
        EXPECT_EQ(ctx.edi, 0x5A5A0ED1u);
        EXPECT_EQ(ctx.ebx, 0x5A5A0EB8u);
        EXPECT_EQ(ReadGuestU32(kpcr), head);
    }
    // The epilogue: the outer guard off the chain, the registers back, the argument popped.
    Pending(1, 1);
    calls.clear();
    deleted.clear();
    PrepareCall({1});
    uint32_t entry_esp = ctx.esp;
    ctx.esp -= 12;
    WriteWords(ctx.esp, {0x5A5A1E51, 0x5A5A1ED1, 0x5A5A1EB8});
    uint32_t guard = ctx.esp - 20;
    WriteWords(guard, {ReadGuestU32(kpcr), 0x10fe8, 0x24bd94, 0, 0});
    uint32_t head = ReadGuestU32(kpcr);
    WriteGuestU32(kpcr, guard);
    ctx.esp = guard;
    ctx.esi = level;
    LookupGuestFunction(0xa2455)(&ctx);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(deleted.empty());
    // The lists are still full although the argument asks for force, so this entry did no purging.
    EXPECT_NE(ReadGuestU32(level + 244), 0u);
    EXPECT_EQ(ctx.esp, entry_esp + 8);
    EXPECT_EQ(ctx.esi, 0x5A5A1E51u);
    EXPECT_EQ(ctx.edi, 0x5A5A1ED1u);
    EXPECT_EQ(ctx.ebx, 0x5A5A1EB8u);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
}

// An exception other than a thrown text passing the purge's guards: each appends its name,
// the innermost first (the handlers run as the runtime's dispatch runs them).
TEST_F(PurgeTest, GuardsAppendTheirNamesInnermostFirst) {
    auto pass_guards = [this](GuestContext* c) {
        const uint32_t record = AllocData(32), info = AllocData(16);
        WriteWords(record, {0xE06D7363, 1, 0, 0, 3, 0x19930520, 0, info});
        // Follows the registrations from the newest to the end mark 0xFFFFFFFF, calling only those
        // with the handler 0x10fe8. Because the chain starts at the innermost guard, the names are
        // appended in that order.
        for (uint32_t reg = ReadGuestU32(c->fs_base); reg != 0xFFFFFFFF; reg = ReadGuestU32(reg)) {
            if (ReadGuestU32(reg + 4) != 0x10fe8) continue;
            // Putting esp back after each handler makes the walk independent of how many words the
            // handler pops.
            const uint32_t esp = c->esp;
            c->esp -= 20;
            WriteWords(c->esp, {0xFE00FFF4, record, reg, 0, 0});
            LookupGuestFunction(0x10fe8)(c);
            c->esp = esp;
        }
        // Leaves the tested routine by a host exception once all guards have been passed, so
        // nothing after the raising call runs.
        throw std::runtime_error("raised");
    };
    struct Row {
        uint32_t actors, objects;
        bool raise_in_hook;
        std::vector<uint32_t> names;
    };
    // Deleting an object or an actor passes an inner guard, with a different name for each, and
    // then the outer one; a hook runs under the outer guard alone.
    const Row rows[] = {{0, 1, false, {0x24bbbc, 0x24bd94}}, {1, 0, false, {0x24bb88, 0x24bd94}},
                        {1, 0, true, {0x24bd94}}};  // the raising hook last: it stays in the table
    for (const Row& r : rows) {
        Pending(r.actors, r.objects);
        if (r.raise_in_hook) WriteWords(ReadGuestU32(level + 40), {0});  // no hook: raise on delete below
        history.clear();
        on_delete = [&](uint32_t) { pass_guards(&ctx); };
        if (r.raise_in_hook) {
            uint32_t array = ReadGuestU32(level + 40), a = Actor();
            // Only the array gets the new actor. The list keeps its own entry, so the purge has
            // work to do and reaches the raising hook before any deletion.
            WriteWords(array, {a});
            WriteWords(entry_vt + 192, {FakeAt([&](GuestContext* c) { pass_guards(c); })});
        }
        EXPECT_THROW(CallThiscall(0xa2130, level, {1}), std::runtime_error);
        std::vector<uint32_t> names;
        for (const RecordedCall& h : history) {
            EXPECT_EQ(h.args[0], 0x229994u);
            names.push_back(h.args[1]);
        }
        EXPECT_EQ(names, r.names);
        // The exception skipped the routine's own exit, so its guards are still linked and esp is
        // still lowered; both are reset before the next row.
        WriteGuestU32(kpcr, 0xFFFFFFFF);
        ctx.esp = kStackTop;
    }
}

}  // namespace TW_TEST_FILE_ID
