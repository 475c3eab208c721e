// The virtual overrides, the object92_a lookup, the one-word event senders and the holder
// link, over recording fakes of the object system, the memory cache and the dispatcher.
#include "engine/engine_object/class_fixture.h"

namespace TW_TEST_FILE_ID {

// Guest address of a global word that two routines read. Zero leaves flag 8 unset and the cache
// alone, while 1 and 0x80000000 both turn the two effects on, so the whole word counts and not one
// bit of it.
constexpr uint32_t kSwitch = 0x2c512c;

// Fixture that adds guard checks to the recording fakes. ThisRecorder fakes append to the shared
// `handlers` and `states`, so a test that makes several guest calls has to run ClearGuards between
// them, or entries of an earlier call would count against the next one.
struct OverridesEventsTest : ClassFixture {
    // A guest object with a vtable of fakes at chosen slots.
    uint32_t ObjectWithSlots(uint32_t size, std::initializer_list<std::pair<uint32_t, FakeFunction>> slots) {
        // The vtable has room for 64 slots, so a slot number must stay below 64. Slot n is the
        // word at vtable + 4 * n: slot 25, for example, lies at vtable + 100.
        const uint32_t object = AllocData(size), vtable = AllocData(4 * 64);
        WriteWords(object, {vtable});
        for (const auto& [slot, f] : slots) WriteWords(vtable + 4 * slot, {FakeAt(f)});
        return object;
    }
    // A this-call fake recording (return address, this, its arguments) and returning `result`.
    FakeFunction ThisRecorder(int count, std::vector<RecordedCall>* calls, uint32_t result = 0) {
        // `count` leaves out the this pointer, which arrives in ecx and is recorded first. A fake
        // made with count 2 therefore yields three recorded arguments, with the object at args[0].
        return Stdcall(count, [this, calls, result](GuestContext* c, const std::vector<uint32_t>& a) {
            // The word that kpcr points to heads the thread's list of exception registrations. In
            // a record, +0 links to the previous one, +4 is the frame handler and +8 the state.
            // They have to be read during the call, because the routine unlinks its record before
            // it returns.
            handlers.push_back(ReadGuestU32(ReadGuestU32(kpcr) + 4));
            states.push_back(ReadGuestU32(ReadGuestU32(kpcr) + 8));
            RecordedCall call{ReadGuestU32(c->esp), {c->ecx}};
            call.args.insert(call.args.end(), a.begin(), a.end());
            calls->push_back(call);
            return result;
        });
    }
    // The innermost guard at each recorded call: its frame handler, and its state word
    // (0 while the body runs, so that an exception passing adds the routine's name).
    void ClearGuards() {
        handlers.clear();
        states.clear();
    }
    // Expects one handler for each call that reached a ThisRecorder fake, in call order, and state
    // 0 for all of them. Fakes built directly from Stdcall, Cdecl or Recorder add no entry, so
    // they must not be counted in `want`.
    void ExpectGuards(const std::vector<uint32_t>& want) {
        EXPECT_EQ(handlers, want);
        EXPECT_EQ(states, std::vector<uint32_t>(want.size(), 0u));
    }
    // Parallel lists: entry i of both belongs to the same recorded call.
    std::vector<uint32_t> handlers, states;
};

// Runs eight combinations of class flag, attached object and inner object. The post-load call is
// expected in all of them, the second call depends on the class flag alone, and the flag bit 1
// depends on the pointers alone.
TEST_F(OverridesEventsTest, PropertyFlagUpdate) {
    std::vector<RecordedCall> post_loads, localized;
    Fake(0x38e70, ThisRecorder(0, &post_loads));
    Fake(0x39ce0, ThisRecorder(2, &localized));
    const uint32_t actor = AllocData(1200), cls = AllocData(1280), attached = AllocData(128), inner = AllocData(64);
    WriteWords(actor + 36, {cls});
    // 0xFFDF has the low sixteen bits set except 0x20, and the second value has 0x20 alone.
    // Together they show that no neighbouring bit triggers the second call.
    for (uint32_t class_flags : {0xFFDFu, 0x20u}) {
        for (uint32_t with_inner : {0u, 1u}) {
            for (uint32_t with_attached : {0u, 1u}) {
                WriteWords(cls + 1160, {class_flags});
                WriteWords(actor + 820, {with_attached ? attached : 0});
                // The flag words are reset in each round because the routine sets bit 1 in place.
                // Without this, a 0x11 left by one round would hide a missing update, or look like
                // a wrong one, in the next.
                WriteWords(attached + 28, {0x10});
                WriteWords(attached + 84, {with_inner ? inner : 0});
                WriteWords(inner + 28, {0x100});
                post_loads.clear();
                localized.clear();
                ClearGuards();
                CallThiscall(0x69260, actor);
                // One guard entry comes from the post-load call and a second from the call made
                // when 0x20 is set. Both run inside the same frame, hence the same handler twice.
                ExpectGuards(std::vector<uint32_t>((class_flags & 0x20) ? 2 : 1, 0x19d090));
                ASSERT_EQ(post_loads.size(), 1u);
                EXPECT_EQ(post_loads[0].args, std::vector<uint32_t>{actor});
                // The return address pins the call site inside the routine at 0x69260, so a call
                // to the right target from another place fails.
                EXPECT_EQ(post_loads[0].return_address, 0x69286u);
                if (class_flags & 0x20) {
                    ASSERT_EQ(localized.size(), 1u);
                    EXPECT_EQ(localized[0].args, (std::vector<uint32_t>{actor, 0, 0}));
                    EXPECT_EQ(localized[0].return_address, 0x6929eu);
                } else {
                    EXPECT_TRUE(localized.empty());
                }
                EXPECT_EQ(ReadGuestU32(attached + 28), with_attached ? 0x11u : 0x10u);
                // The inner object is reached through the attached one. With no attached object
                // its flags stay 0x100, even though attached + 84 may still point to it; with both
                // present, 0x100 becomes 0x101.
                EXPECT_EQ(ReadGuestU32(inner + 28), with_attached && with_inner ? 0x101u : 0x100u);
            }
        }
    }
}

TEST_F(OverridesEventsTest, Flag392UpdateAndTheCacheFlushFollowTheSwitch) {
    std::vector<RecordedCall> parents, flushes;
    std::vector<uint32_t> update_returns;  // where object_flag392_update itself returns to
    // A fake sets up no frame of its own, so ebp is still that of the routine that called it, and
    // ebp + 4 holds that routine's return address. This tells a direct call of 0x69330 from one
    // made through 0x6a4b0.
    Fake(0x38e80, [&, record = ThisRecorder(0, &parents, 0x7777)](GuestContext* c) {
        update_returns.push_back(ReadGuestU32(c->ebp + 4));
        record(c);
    });
    Fake(0x14080, ThisRecorder(4, &flushes));
    const uint32_t actor = AllocData(1200);
    // 0x80000000 has an empty low byte, so a test of just that byte or of bit 0 would wrongly read
    // it as off.
    for (uint32_t on : {0u, 1u, 0x80000000u}) {
        WriteWords(kSwitch, {on});
        WriteWords(actor + 392, {0xF0F0F0F0});
        parents.clear();
        flushes.clear();
        ClearGuards();
        CallThiscall(0x69330, actor);
        ExpectGuards(std::vector<uint32_t>{0x19d0a0});
        ASSERT_EQ(parents.size(), 1u);
        EXPECT_EQ(parents[0].args, std::vector<uint32_t>{actor});
        EXPECT_EQ(parents[0].return_address, 0x6935fu);
        // With the switch on, bit 8 is added and the rest kept: 0xF0F0F0F0 becomes 0xF0F0F0F8.
        EXPECT_EQ(ReadGuestU32(actor + 392), on ? 0xF0F0F0F8u : 0xF0F0F0F0u);
        // The direct call above has already recorded its own return address. It is dropped here so
        // that the list holds just the one made from inside 0x6a4b0.
        update_returns.clear();
        WriteWords(actor + 392, {0x01010101});
        ClearGuards();
        CallThiscall(0x6a4b0, actor);
        // The parent call runs under the inner routine's guard, 0x19d0a0. That guard is gone once
        // the inner routine returns, so the flush runs under the outer one, 0x19d150, and adds a
        // second entry when the switch is on.
        ExpectGuards((on ? std::vector<uint32_t>{0x19d0a0, 0x19d150} : std::vector<uint32_t>{0x19d0a0}));
        // `parents` was not cleared after the direct call, so 2 means that 0x6a4b0 reached the
        // parent exactly once.
        EXPECT_EQ(parents.size(), 2u);
        EXPECT_EQ(update_returns, std::vector<uint32_t>{0x6a4d6});
        EXPECT_EQ(ReadGuestU32(actor + 392), on ? 0x01010109u : 0x01010101u);
        if (on) {
            ASSERT_EQ(flushes.size(), 1u);
            // The first value is the this pointer, a fixed guest address, followed by the four
            // stack arguments.
            EXPECT_EQ(flushes[0].args, (std::vector<uint32_t>{0x3855d0, 0, 0, 0xFFFFFFFF, 0}));
            EXPECT_EQ(flushes[0].return_address, 0x6a4f1u);
        } else {
            EXPECT_TRUE(flushes.empty());
        }
    }
    // From the switch's test: the flags decide, the global is not read again.
    for (bool zero : {true, false}) {
        // Memory is made to contradict the flag set below: the word is 1 when zf says zero, and 0
        // when it says nonzero. A second read of the global would therefore give the opposite
        // result.
        WriteWords(kSwitch, {zero ? 1u : 0u});
        WriteWords(actor + 392, {0x20});
        // Entering at 0x69366 skips the routine's prologue, so the frame it would have built is
        // laid out by hand: the saved ebp, the exception registration at ebp - 0xc, and the saved
        // registers below the locals.
        PrepareCall({});
        ctx.ebx = 0xB1B1;
        ctx.edi = 0xD1D1;
        const uint32_t ebp = ctx.ebp;
        const uint32_t head = ReadGuestU32(kpcr);
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, ebp);
        ctx.ebp = ctx.esp;
        // The registration record holds the previous list head, the handler and state 0. The exit
        // code has to restore `head` from it, which is checked at the end.
        WriteWords(ctx.ebp - 0xc, {head, 0x19d0a0, 0});
        WriteGuestU32(kpcr, ctx.ebp - 0xc);
        ctx.esp = ctx.ebp - 0x14 - 12;
        // The saved edi, esi and ebx in ascending order, as the epilogue pops them. esi gets a
        // value other than the actor's address, so the later check proves that it was restored
        // from the stack.
        WriteWords(ctx.esp, {0xD1D1, 0x5151, 0xB1B1});
        ctx.esi = actor;
        ctx.zf = zero;
        LookupGuestFunction(0x69366)(&ctx);
        EXPECT_EQ(ReadGuestU32(actor + 392), zero ? 0x20u : 0x28u);
        // Back at the stack top, the frame, the saved registers and the return address have all
        // been popped.
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.ebp, ebp);
        EXPECT_EQ(ctx.esi, 0x5151u);
        EXPECT_EQ(ReadGuestU32(kpcr), head);
    }
}

// Two forwarding routines: 0x69570 hands its archive to the parent routine, and 0x693b0 fetches a
// primitive through slot 43 and then queries it through that object's slot 25.
TEST_F(OverridesEventsTest, SerializeAndThePrimitiveQuery) {
    std::vector<RecordedCall> serializes, queries;
    Fake(0x36fe0, ThisRecorder(1, &serializes, 0x5E7A11));
    const uint32_t actor = AllocData(1200), archive = AllocData(64);
    // The parent's result must come back unchanged, hence the recognisable 0x5E7A11.
    EXPECT_EQ(CallThiscall(0x69570, actor, {archive}), 0x5E7A11u);
    ExpectGuards(std::vector<uint32_t>{0x19d0c0});
    ClearGuards();
    ASSERT_EQ(serializes.size(), 1u);
    EXPECT_EQ(serializes[0].args, (std::vector<uint32_t>{actor, archive}));
    EXPECT_EQ(serializes[0].return_address, 0x6959cu);
    const uint32_t primitive = ObjectWithSlots(64, {{25, ThisRecorder(3, &queries, 0x999)}});
    std::vector<RecordedCall> primitive_gets;
    // This fake does not use ThisRecorder and so leaves no guard entry. That is why a single entry
    // is expected below, although two virtual calls are made.
    const uint32_t queried = ObjectWithSlots(1200, {{43, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
                                                          primitive_gets.push_back({ReadGuestU32(c->esp), {c->ecx}});
                                                          return primitive;
                                                      })}});
    const uint32_t result = AllocData(64);
    // The routine returns the address of the result it was given. The query's own 0x999 is
    // different, so passing that on would fail.
    EXPECT_EQ(CallThiscall(0x693b0, queried, {result}), result);
    ExpectGuards(std::vector<uint32_t>{0x19d0b0});
    ASSERT_EQ(primitive_gets.size(), 1u);
    EXPECT_EQ(primitive_gets[0].args, std::vector<uint32_t>{queried});
    EXPECT_EQ(primitive_gets[0].return_address, 0x693d6u);
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].args, (std::vector<uint32_t>{primitive, result, queried, 0}));
    EXPECT_EQ(queries[0].return_address, 0x693e6u);
}

TEST_F(OverridesEventsTest, EventsPassOnlyWhileTheForwardingBitIsSet) {
    std::vector<RecordedCall> dispatched;
    Fake(0x270d0, ThisRecorder(3, &dispatched, 0xD15));
    const uint32_t actor = AllocData(1200), level = AllocData(2000);
    WriteWords(actor + 504, {level});
    // 0xFD has every bit but 2 and must block the event; 0x02 has that bit alone and must let it
    // through. 0xFF and 0x00 cover the remaining ends.
    for (uint8_t byte : {0xFDu, 0x02u, 0xFFu, 0x00u}) {
        WriteBytes(level + 1616, &byte, 1);
        dispatched.clear();
        CallThiscall(0x69310, actor, {0xF00, 0xB10C, 0x4E5});
        if (byte & 2) {
            ASSERT_EQ(dispatched.size(), 1u);
            EXPECT_EQ(dispatched[0].args, (std::vector<uint32_t>{actor, 0xF00, 0xB10C, 0x4E5}));
            // The dispatcher sees the host caller's return address, so the routine jumps to it
            // with the stack arguments still in place. An ordinary call would leave an address
            // inside 0x69310 here.
            EXPECT_EQ(dispatched[0].return_address, kHostCallReturnMarker);  // the caller's
        } else {
            EXPECT_TRUE(dispatched.empty());
        }
    }
}

// The release needs kind 2 and a mesh at +780, then a nonzero answer from the element release, and
// then a slot that is still filled. The cases fail these conditions one at a time.
TEST_F(OverridesEventsTest, MeshInstanceRelease) {
    uint32_t element_result = 0;
    std::vector<RecordedCall> element_releases, releases;
    bool element_clears = false;  // the element release clears the actor's slot itself
    const uint32_t actor = AllocData(1200);
    Fake(0x62320, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
        element_releases.push_back({ReadGuestU32(c->esp), {c->ecx}});
        if (element_clears) WriteWords(actor + 780, {0});
        return element_result;
    }));
    const uint32_t mesh = ObjectWithSlots(64, {{3, ThisRecorder(1, &releases)}});
    // `asked` says whether the element release is expected to run, `released` whether slot 3 of
    // the mesh is. In the last case the element release answers 1 but has already emptied +780, so
    // the routine must read the field again and skip the second release.
    const struct {
        uint8_t kind;
        uint32_t mesh, result;
        bool clears, asked, released;
    } cases[] = {{1, mesh, 1, false, false, false}, {2, 0, 1, false, false, false}, {2, mesh, 0, false, true, false},
                 {2, mesh, 1, false, true, true},   {2, mesh, 1, true, true, false}};
    for (const auto& c : cases) {
        // The kind is a byte: the bytes beside it are not zero.
        WriteWords(actor + 752, {0xA5A5A5A5, 0xA5A5A500u | c.kind});
        WriteWords(actor + 780, {c.mesh});
        element_result = c.result;
        element_clears = c.clears;
        element_releases.clear();
        releases.clear();
        CallThiscall(0x69ad0, actor);
        ASSERT_EQ(element_releases.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(element_releases[0].args, std::vector<uint32_t>{mesh});
            EXPECT_EQ(element_releases[0].return_address, 0x69aebu);
        }
        ASSERT_EQ(releases.size(), c.released ? 1u : 0u);
        if (c.released) {
            // The mesh's slot 3 receives the one argument 1.
            EXPECT_EQ(releases[0].args, (std::vector<uint32_t>{mesh, 1}));
            EXPECT_EQ(releases[0].return_address, 0x69b00u);
        }
        // A refusal, where the element release answers 0, leaves the mesh pointer in place. It
        // becomes 0 after a release, or when the element release cleared it.
        EXPECT_EQ(ReadGuestU32(actor + 780), c.released || c.clears ? 0u : c.mesh);
    }
}

TEST_F(OverridesEventsTest, Object92ALookupRegistersItsClassOnce) {
    // Replaces the two class set-up routines. Both log into `calls`, and the class global at
    // 0x385164 is filled by the first lookup.
    FakeClass(0x385164, 0x44930, 0x449f0);
    std::vector<RecordedCall> finds;
    Fake(0x3b950, Cdecl(4, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        finds.push_back({ReadGuestU32(c->esp), a});
        return 0x0B1EC7;
    }));
    EXPECT_EQ(CallCdecl(0x69b10, {0xFFFFFFFF, 0x23ABCD, 0}), 0x0B1EC7u);
    const uint32_t cls = ReadGuestU32(0x385164);
    // The registration runs first, and the second step then receives the class it produced, so the
    // global has to be filled between the two.
    EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{0x44930, 0x229908}, {0x449f0, cls}}));
    EXPECT_EQ(call_returns, (std::vector<uint32_t>{0x69b23, 0x69b30}));
    // The global is set by now, so this lookup must go straight to the find. The different
    // arguments show that the caller's three values are passed on and not kept from the first
    // call.
    EXPECT_EQ(CallCdecl(0x69b10, {0x0C7E8, 0x23ABCE, 1}), 0x0B1EC7u);
    EXPECT_EQ(calls.size(), 2u);
    ASSERT_EQ(finds.size(), 2u);
    EXPECT_EQ(finds[0].args, (std::vector<uint32_t>{cls, 0xFFFFFFFF, 0x23ABCD, 0}));
    EXPECT_EQ(finds[1].args, (std::vector<uint32_t>{cls, 0x0C7E8, 0x23ABCE, 1}));
    EXPECT_EQ(finds[0].return_address, 0x69b47u);
}

// What one virtual event call received. `block` is the address of the parameter block and
// `block_word` its first word, which stays 0 where a test does not read the block.
struct EventSent {
    uint32_t self, function, block_word, block, result, return_address;
};

TEST_F(OverridesEventsTest, SendersRaiseTheirEventWithTheWordAsParameter) {
    std::vector<RecordedCall> finds;
    Fake(0x37290, ThisRecorder(2, &finds, 0xF0F0));
    std::vector<EventSent> events;
    // The block's word is copied during the call, so the checks do not depend on that memory once
    // the sender has returned.
    const uint32_t object = ObjectWithSlots(256, {{4, Stdcall(3, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                                                       events.push_back({c->ecx, a[0], ReadGuestU32(a[1]), a[1], a[2],
                                                                         ReadGuestU32(c->esp)});
                                                       return 0u;
                                                   })}});
    // The senders pass on the words stored at these two globals. Different contents reveal a
    // sender that reads the other's global.
    WriteWords(0x4485b0, {0x4B50});
    WriteWords(0x448710, {0x4710});
    const std::pair<uint32_t, uint32_t> senders[] = {{0x69b50, 0x4B50}, {0x69b80, 0x4710}};
    for (const auto& [entry, name] : senders) {
        finds.clear();
        events.clear();
        // The entry address is mixed into the word so that the senders get different values:
        // 0x69b50 sends 0x5EF39B50.
        CallThiscall(entry, object, {0x5EED0000 + entry});
        ASSERT_EQ(finds.size(), 1u);
        EXPECT_EQ(finds[0].args, (std::vector<uint32_t>{object, name, 0}));
        // Both senders have the same layout, so their call sites lie at equal offsets: the find
        // returns to 0x69b66 in the first and to 0x69b96 in the second.
        EXPECT_EQ(finds[0].return_address, entry + 0x16);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].self, object);
        EXPECT_EQ(events[0].function, 0xF0F0u);
        EXPECT_EQ(events[0].block_word, 0x5EED0000 + entry);
        EXPECT_EQ(events[0].result, 0u);
        EXPECT_EQ(events[0].return_address, entry + 0x27);
    }
}

TEST_F(OverridesEventsTest, HolderLinks) {
    std::vector<RecordedCall> finds, logs;
    Fake(0x37290, ThisRecorder(2, &finds, 0xF1F1));
    std::vector<RecordedCall> full_names;
    Fake(0x36be0, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             full_names.push_back({ReadGuestU32(c->esp), {c->ecx, a[0]}});
             // The result carries the object's address in its low bits, so the logged text can be
             // traced back to the actor it was asked for.
             return 0x0E000000 | c->ecx;
         }));
    Fake(0x2f8b0, Recorder(4, &logs));
    WriteWords(0x448690, {0x8690});
    WriteWords(0x296190, {0x106D});
    std::vector<EventSent> events;
    auto actor = [&] {
        return ObjectWithSlots(2500, {{4, Stdcall(3, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                                          // This event is sent with a null block, so a[1] is
                                          // recorded as it is and must not be read through.
                                          events.push_back({c->ecx, a[0], 0, a[1], a[2], ReadGuestU32(c->esp)});
                                          return 0u;
                                      })}});
    };
    const uint32_t a = actor(), b = actor(), holder = AllocData(64), other_holder = AllocData(64);
    WriteWords(holder + 48, {0});  // no actor linked yet
    // Links one actor to a holder and checks the fixed part of the routine: one event, one name
    // lookup, one full name and one log entry, whatever the links were before. The callers then
    // check the link fields.
    auto link = [&](uint32_t who, uint32_t h) {
        events.clear();
        logs.clear();
        finds.clear();
        full_names.clear();
        ClearGuards();
        CallThiscall(0x6a3d0, who, {h});
        // Of the fakes reached here, the name lookup at 0x37290 is the one built with
        // ThisRecorder, hence a single entry.
        ExpectGuards(std::vector<uint32_t>{0x19d140});
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].self, who);
        EXPECT_EQ(events[0].function, 0xF1F1u);
        EXPECT_EQ(events[0].block, 0u);
        EXPECT_EQ(events[0].result, 0u);
        EXPECT_EQ(events[0].return_address, 0x6a43fu);
        ASSERT_EQ(finds.size(), 1u);
        EXPECT_EQ(finds[0].args, (std::vector<uint32_t>{who, 0x8690, 0}));
        EXPECT_EQ(finds[0].return_address, 0x6a431u);
        ASSERT_EQ(full_names.size(), 1u);
        EXPECT_EQ(full_names[0].args, (std::vector<uint32_t>{who, 0}));
        EXPECT_EQ(full_names[0].return_address, 0x6a44cu);
        ASSERT_EQ(logs.size(), 1u);
        // The first argument is the word stored at 0x296190, and the last is the full name's
        // result for this actor.
        EXPECT_EQ(logs[0].args, (std::vector<uint32_t>{0x106D, 760, 0x23fed4, 0x0E000000 | who}));
        EXPECT_EQ(logs[0].return_address, 0x6a466u);
    };
    link(a, holder);
    EXPECT_EQ(ReadGuestU32(a + 2480), holder);
    EXPECT_EQ(ReadGuestU32(holder + 48), a);
    // Again to the same holder: both links stay.
    link(a, holder);
    // The holder's old actor and the new one are the same here. If the old actor's link were
    // cleared after the new one was stored, +2480 would end up 0.
    EXPECT_EQ(ReadGuestU32(a + 2480), holder);
    EXPECT_EQ(ReadGuestU32(holder + 48), a);
    // B to A's holder: A loses its link.
    WriteWords(b + 2480, {other_holder});
    WriteWords(other_holder + 48, {b});
    link(b, holder);
    // The routine finds A through holder + 48 and clears A's link, so two actors do not point to
    // one holder. This has to happen before holder + 48 is overwritten with B, or A could no
    // longer be found.
    EXPECT_EQ(ReadGuestU32(a + 2480), 0u);
    EXPECT_EQ(ReadGuestU32(b + 2480), holder);
    EXPECT_EQ(ReadGuestU32(holder + 48), b);
    // B's previous holder keeps its +48.
    EXPECT_EQ(ReadGuestU32(other_holder + 48), b);
    EXPECT_TRUE(asserts.empty());
}

TEST_F(OverridesEventsTest, AHolderOfZeroIsAssertedAndStops) {
    const uint32_t actor = AllocData(2500);
    // The death test runs the call in a child process, so whatever it changes in guest memory does
    // not reach the second half of this test.
    EXPECT_DEATH(
        {
            CallThiscall(0x6a3d0, actor, {0});
        },
        "0006A3D0");
    // The assertion's arguments; the fake stops the routine there, as a fatal error device does.
    asserts.clear();
    // The call is set up by hand and entered directly, so that the host exception thrown by the
    // fake below reaches EXPECT_THROW.
    PrepareCall({0});
    ctx.ecx = actor;
    Fake(0x31720, [&](GuestContext* c) {
        asserts.push_back({ReadGuestU32(c->esp), {ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8),
                                                  ReadGuestU32(c->esp + 12)}});
        // Leaving through a host exception keeps the routine from going on with the null holder
        // after its report.
        throw GuestThrowReachedHost{0, 0, 0};
    });
    EXPECT_THROW(LookupGuestFunction(0x6a3d0)(&ctx), GuestThrowReachedHost);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x23ff08, 0x23ff18, 900}));
}

}  // namespace TW_TEST_FILE_ID
