// The actor tick's gating (stop flag, zone skip, owner before child, the view distances),
// its paths by run level and kind (mirrored with the ground test, peer, script with the
// linked Actor3428 case, low), the script timer under the four rounding modes, the life
// span and fade, the movement and its down probes, the cycle counters, and the four
// secondary entries entered by hand.
#include <cstring>

#include "actor_tick_fixture.h"
#include "runtime/instructions.h"

namespace TW_TEST_FILE_ID {
using namespace actor_tick;

// The clock override in the counter test is a lambda with no captures, so its clock and the
// readings it hands out live at file scope. They keep their values between uses, and a test that
// installs the override must set both first.
uint64_t g_clock = 0;
std::vector<uint32_t> g_readings;

class ActorTickTest : public ActorTickFixture {
protected:
    // Enters a secondary entry with the frame as the routine leaves it there: delta and
    // kind above ebp, the 88 bytes of locals, ebx, esi and edi saved, the host guard.
    // At an event call (`function` given) its arguments (function, the block, 0) are pushed
    // and ecx is the receiver.
    void Enter(uint32_t entry, float delta, uint32_t kind, uint32_t actor, uint32_t a, uint32_t eax,
               uint32_t function = 0) {
        // Log and stack are prepared as in Tick, but the prologue is built by hand here, because
        // the jump lands past the code that would build it. The push order fixes the offsets at
        // which the routine finds its saved registers.
        log.clear();
        StackGarbage();
        PrepareCall({Bits(delta), kind});
        // The head of the guard chain is read before the guard is entered and compared at the end,
        // so a path that leaves without unlinking its guard fails the test.
        const uint32_t head = ReadGuestU32(ctx.fs_base);
        guest::Push(&ctx, ctx.ebp);
        ctx.ebp = ctx.esp;
        ctx.esp -= 88;
        guest::Push(&ctx, ctx.ebx);
        guest::Push(&ctx, ctx.esi);
        guest::Push(&ctx, ctx.edi);
        guest::HostGuardEnter(&ctx, 0x24cf5c);
        // The copy of delta at ebp - 20 doubles as the one-word parameter block of the events: the
        // pushed block pointer below is this same address.
        WriteGuestU32(ctx.ebp - 20, Bits(delta));
        ctx.esi = actor;
        ctx.edi = a;
        ctx.ebx = level;
        if (function != 0) guest::PushArgs(&ctx, function, ctx.ebp - 20, 0u);
        ctx.eax = eax;
        // Registers the entry should not depend on get recognisable junk, so a read of a stale ecx
        // or edx turns up as an odd pointer or argument. For an event call ecx has to be the
        // receiver instead.
        ctx.ecx = function != 0 ? actor : 0x0BAD0ECC;
        ctx.edx = 0x0BAD0EDD;
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.eax, 1u);
        // With esp back at the stack top, the routine has removed its own two arguments along with
        // the frame. The register checks below show that its epilogue restored the values pushed
        // above.
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ReadGuestU32(ctx.fs_base), head);
    }
    // Counts in the log of the latest Tick or Enter, since both clear the log when they start.
    uint32_t CountOf(const std::string& what) const { return static_cast<uint32_t>(Logged(what).size()); }
};

// ---- gating ----

TEST_F(ActorTickTest, TheStopFlagTouchesNothing) {
    // The owner's parity bit is 0 while the level's is 1, which would normally put the child on
    // the deferred list and return 0. A result of 1 with nothing logged shows that flag 0x8000 is
    // tested before the owner is looked at.
    const uint32_t owner = NewActor(other_class), a = Controlled(actor2148);
    WriteWords(a + 460, {owner});
    WriteWords(a + 392, {0x8000 | 0x4000 | 0x20});
    WriteGuestU8(a + 453, 4);
    std::vector<uint8_t> before(3600), level_before(5020);
    std::memcpy(before.data(), GuestPtr(a), 3600);
    std::memcpy(level_before.data(), GuestPtr(level), 5020);
    EXPECT_EQ(Tick(a, 0.25f, 2), 1u);
    // The streamed log.front() is evaluated only when the check fails, and then the log has an
    // entry, so front() is not called on an empty vector.
    EXPECT_TRUE(log.empty()) << log.front();
    EXPECT_EQ(std::memcmp(before.data(), GuestPtr(a), 3600), 0);
    EXPECT_EQ(std::memcmp(level_before.data(), GuestPtr(level), 5020), 0);
}

TEST_F(ActorTickTest, TheZoneSkipAndItsCancel) {
    const uint32_t a = NewActor(other_class);
    WriteGuestU8(a + 548, 7);
    WriteGuestU8(a + 549, 0xEE);  // garbage beside the zone number
    // The zone number picks a 24-byte record in the table that starts 336 bytes into the model,
    // and the record's first float is the time compared with the level's clock. Number 7 gives 336
    // + 168 = 504. The number is one byte wide, hence the garbage next to it.
    const uint32_t zone = model + 336 + 24 * 7;
    const double now = guest::ReadF64(level + 208);
    struct Row {
        uint8_t mode;
        uint32_t flags;
        float seen;
        uint8_t cancel;
        bool skipped;
    };
    // The times lie 0.001 on either side of the limit. Near 999 neighbouring f32 values are about
    // 0.00006 apart, so rounding to the field's width cannot carry either one across.
    const float just_old = R(now - kZoneSeen - 0.001), just_new = R(now - kZoneSeen + 0.001);
    // A skip needs flag 0x4000, a time older than the limit, a clear cancel byte and a suitable
    // mode: 0 and 5 skip here, 2 does not. The later rows each change one condition of the first.
    for (const Row& row : {Row{0, 0x4000, just_old, 0, true}, Row{5, 0x4000, just_old, 0, true},
                           Row{0, 0x4000, just_new, 0, false}, Row{0, 0x4000, just_old, 1, false},
                           Row{2, 0x4000, just_old, 0, false}, Row{0, 0, just_old, 0, false}}) {
        SCOPED_TRACE(::testing::Message() << int(row.mode) << " " << row.flags << " " << int(row.cancel));
        WriteGuestU8(a + 452, row.mode);
        WriteWords(a + 392, {row.flags});
        SetF(zone, row.seen);
        WriteGuestU8(ReadGuestU32(a + 504) + 1680, row.cancel);
        EXPECT_EQ(Tick(a, 0.125f, 2), 1u);
        // The animation hook is the first call a plain actor makes once past the gates, so its
        // count tells whether the tick went on.
        EXPECT_EQ(CountOf("animation hook"), row.skipped ? 0u : 1u);
        // A skipped actor keeps its old parity bit.
        EXPECT_EQ(ReadGuestU32(a + 392) & 4, row.skipped ? 0u : 4u);
    }
}

TEST_F(ActorTickTest, AChildWaitsForItsOwnerOnTheDeferredList) {
    const uint32_t owner = NewActor(other_class), a = NewActor(other_class);
    WriteWords(a + 460, {owner});
    // All bits but the parity bit are set, so the wait can come only from bit 4 differing from the
    // level's parity.
    WriteWords(owner + 392, {0xFFFFFFFB});  // parity bit 0, the level's is 1
    const uint32_t old_head = AllocData(8);
    WriteWords(level + 252, {old_head});
    EXPECT_EQ(Tick(a, 0.125f, 2), 0u);
    ASSERT_EQ(Calls(), (std::vector<std::string>{"new"}));
    // The node takes 8 bytes, the actor and then the previous head. The new node becomes the head,
    // so the list runs from the latest deferred actor to the earliest.
    EXPECT_EQ(log[0].args, (std::vector<uint32_t>{8, kDeferStack, 1, 8}));
    const uint32_t node = ReadGuestU32(level + 252);
    EXPECT_NE(node, old_head);
    EXPECT_EQ(ReadWords(node, 2), (std::vector<uint32_t>{a, old_head}));
    EXPECT_EQ(ReadGuestU32(a + 392) & 4, 0u);
    // Once the owner has ticked, the child ticks and takes the parity.
    WriteWords(owner + 392, {0x4});
    EXPECT_EQ(Tick(a, 0.125f, 2), 1u);
    // The head is still the node from the first call: ticking the child neither removes it from
    // the deferred list nor adds a second node.
    EXPECT_EQ(ReadGuestU32(level + 252), node);
    EXPECT_EQ(ReadGuestU32(a + 392) & 4, 4u);
    // Parity 0: the bit is cleared, other bits kept.
    WriteWords(level + 260, {0});
    // The owner's flags are 0, which now matches the level's parity, so the child does not wait.
    // Clearing bit 4 turns 0x1230107C into 0x12301078.
    WriteWords(owner + 392, {0});
    WriteWords(a + 392, {0x1230107C});
    EXPECT_EQ(Tick(a, 0.125f, 2), 1u);
    EXPECT_EQ(ReadGuestU32(a + 392), 0x12301078u);
}

TEST_F(ActorTickTest, TheViewDistancesSkipFarActors) {
    const uint32_t a = NewActor(other_class);
    const float vx = F(viewport + 248), vy = F(viewport + 252), vz = F(viewport + 256);
    struct Row {
        float horizontal, vertical, dx, dy, dz;
        bool skipped;
    };
    const float off = Off();
    // The two limits work in opposite directions. The vertical one skips an actor whose height
    // difference is smaller than the limit (50 against 100), on either side. The horizontal one
    // skips an actor farther away: offsets 300 and 399 give about 499.2 and pass 500, while 300
    // and 401 give about 500.8 and do not. A field holding the off value disables its test.
    for (const Row& row : {Row{off, off, 1e6f, 1e6f, 1e6f, false}, Row{off, 100, 0, 0, 50, true},
                           Row{off, 100, 0, 0, -50, true}, Row{off, 100, 0, 0, 150, false},
                           Row{off, 100, 0, 0, -150, false}, Row{500, off, 300, 399, 0, false},
                           Row{500, off, 300, 401, 0, true}}) {
        SCOPED_TRACE(::testing::Message() << row.horizontal << " " << row.vertical << " " << row.dy << " " << row.dz);
        SetF(a + 976, row.horizontal);
        SetF(a + 980, row.vertical);
        WriteWords(a + 620, {Bits(vx + row.dx), Bits(vy + row.dy), Bits(vz + row.dz)});
        EXPECT_EQ(Tick(a, 0.125f, 2), 1u);
        EXPECT_EQ(CountOf("animation hook"), row.skipped ? 0u : 1u);
        EXPECT_EQ(ReadGuestU32(a + 392) & 4, 4u) << "the parity is taken before the distances";
        const auto roots = Logged("sqrt");
        // The root is taken only when the horizontal limit is on. Its argument is the sum of the
        // two squares, formed in double and rounded once to f32; height has no part in it.
        ASSERT_EQ(roots.size(), row.horizontal != off ? 1u : 0u);
        if (!roots.empty()) {
            const double dx = F(a + 620) - vx, dy = F(a + 624) - vy;
            EXPECT_EQ(roots[0].args[0], Bits(R(dx * dx + dy * dy)));
        }
    }
}

// ---- paths ----

TEST_F(ActorTickTest, TheLowPathMovesOnlyInModeTwo) {
    const uint32_t a = NewActor(other_class);
    // Mode 2 goes first, so the tick left in the log after the loop is the one for mode 1, which
    // must hold no movement.
    for (uint8_t mode : {2, 1}) {
        WriteGuestU8(a + 452, mode);
        WriteGuestU8(a + 453, 1);
        EXPECT_EQ(Tick(a, 0.375f, 1), 1u);
        EXPECT_EQ(Calls(), mode == 2 ? (std::vector<std::string>{"animation hook", "movement"})
                                     : (std::vector<std::string>{"animation hook"}));
    }
    EXPECT_EQ(Logged("movement").size(), 0u);
}

TEST_F(ActorTickTest, KindsOneAndThreeEndTheScriptPathAfterTheAnimation) {
    const uint32_t plain = NewActor(other_class), a = Controlled(actor2148);
    // The plain actor gets run level 3 and the controlled one 5; both take the script path. Kind 1
    // ends it for either actor, kind 3 only for the controlled one.
    for (uint32_t actor : {plain, a}) WriteGuestU8(actor + 453, 2 + (actor == plain ? 1 : 3));  // 3 and 5
    struct Row {
        uint32_t actor, kind;
        bool ends;
    };
    for (const Row& row : {Row{plain, 1, true}, Row{a, 1, true}, Row{plain, 3, false}, Row{a, 3, true},
                           Row{plain, 2, false}, Row{a, 2, false}}) {
        SCOPED_TRACE(::testing::Message() << (row.actor == a ? "A " : "plain ") << row.kind);
        // The 9.0 is a marker: an ended path must overwrite +1944 with 0, and a completed one must
        // store the delta there, so leaving the field alone fails both ways.
        SetF(a + 1944, 9.0f);
        EXPECT_EQ(Tick(row.actor, 0.375f, row.kind), 1u);
        EXPECT_EQ(CountOf("class hook"), row.ends ? 0u : 1u);
        if (row.actor == a) EXPECT_EQ(F(a + 1944), row.ends ? 0.0f : 0.375f);
    }
}

TEST_F(ActorTickTest, TheScriptPathCountsItsProbesAndSendsThem) {
    const uint32_t a = Controlled(actor2148);
    WriteGuestU8(a + 453, 2 + 3);
    WriteGuestU8(a + 452, 4);
    // The numbers are the values the probing fake answers yes to. Each yes leads to a function
    // lookup and an event, 336 to the first name and 350 to the second, and the class hook and
    // movement follow after both.
    probing = {336, 350};
    EXPECT_EQ(Tick(a, 0.375f, 2), 1u);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"cast 2148", "animation hook", "cast 3428", "probing", "find",
                                                 "event", "probing", "find", "event", "class hook", "movement"}));
    EXPECT_EQ(Events(), (std::vector<std::pair<uint32_t, uint32_t>>{{a, EventName(0x448708)},
                                                                    {a, EventName(0x448738)}}));
    // The logged arguments are the function, the third argument and then the block's one word,
    // which must be the delta. Since the stack was filled with garbage, a block the tick did not
    // write would show here.
    EXPECT_EQ(Logged("event")[0].args, (std::vector<uint32_t>{FunctionOf(0x1301), 0, Bits(0.375f)}));
    EXPECT_EQ(Logged("probing")[0].args[0], 336u);
    EXPECT_EQ(Logged("probing")[1].args[0], 350u);
    EXPECT_EQ(Logged("class hook")[0].args[0], Bits(0.375f));
    EXPECT_EQ(Logged("movement")[0].args[0], Bits(0.375f));
    // With the timing switch off each counter is stopped with 34 taken off.
    for (uint32_t counter : {level + 4436, level + 4440, a + 2072, a + 2076, a + 2080, a + 2084})
        EXPECT_EQ(ReadGuestU32(counter), 0xFFFFFFDEu) << std::hex << counter;
    // Without probes nothing is sent; run level 3 takes the down probes instead of moving.
    probing.clear();
    WriteGuestU8(a + 453, 3);
    // 0xFD has every bit but 0x02 set. With that bit clear the down probe is the height probe; set
    // alone, as in the next tick, it leads to the set mode call instead. The direction is (0, 0,
    // -1), 0xBF800000 being -1.0f.
    WriteGuestU8(a + 396, 0xFD);
    Tick(a, 0.375f, 2);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"cast 2148", "animation hook", "cast 3428", "probing", "probing",
                                                 "class hook", "update links", "height probe"}));
    EXPECT_EQ(Logged("update links")[0].self, a);
    EXPECT_EQ(Logged("update links")[0].args, (std::vector<uint32_t>{0, 0, 0xBF800000}));
    EXPECT_EQ(Logged("height probe")[0].args,
              (std::vector<uint32_t>{ReadGuestU32(a + 540), 0, 0, 0xBF800000}));
    WriteGuestU8(a + 396, 0x02);
    Tick(a, 0.375f, 2);
    ASSERT_EQ(Logged("set mode").size(), 1u);
    EXPECT_EQ(Logged("set mode")[0].args, (std::vector<uint32_t>{2, 0}));
    // A plain actor without a movement call ends there.
    const uint32_t plain = NewActor(other_class);
    // Mode 4 moved the controlled actor at run level 5, but a plain actor at run level 3 gets
    // neither movement nor down probes. Its calls also lack both casts.
    WriteGuestU8(plain + 453, 3);
    WriteGuestU8(plain + 452, 4);
    Tick(plain, 0.375f, 2);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"animation hook", "probing", "probing", "class hook"}));
}

TEST_F(ActorTickTest, TheCountersMeasureEachPhaseWithTheSwitchOn) {
    const uint32_t a = Controlled(actor2148);
    WriteGuestU8(a + 453, 2);
    WriteGuestU8(a + 394, 0);  // not taken as an Actor2148: the level's counters only
    WriteGuestU8(a + 452, 4);
    WriteWords(kTimingSwitch, {1});
    // The start value does not fit in 32 bits, while the counters are 32-bit words, so the
    // differences must come from the low halves of the readings.
    g_clock = 0x1234500000ull;
    g_readings.clear();
    GuestTimestampOverride = [] {
        // The steps grow by 0x10 per reading, so the two phases have different lengths and pairing
        // the wrong readings shows. The second step is 0x121 and the fourth 0x141, which leaves
        // the counters at 0x1000 + 0x121 - 0x22 = 0x10FF and 0x2000 + 0x141 - 0x22 = 0x211F.
        g_clock += 0x111 + 0x10 * g_readings.size();
        g_readings.push_back(static_cast<uint32_t>(g_clock));
        return g_clock;
    };
    const std::vector<uint32_t>& readings = g_readings;
    WriteWords(level + 4436, {0x1000});
    WriteWords(level + 4440, {0x2000});
    Tick(a, 0.375f, 2);
    // The override is removed before the first ASSERT, which returns from the test on failure and
    // would otherwise leave the fake clock in place for later tests.
    GuestTimestampOverride = nullptr;
    ASSERT_EQ(readings.size(), 4u);
    EXPECT_EQ(ReadGuestU32(level + 4436), 0x1000 + readings[1] - readings[0] - 34);
    EXPECT_EQ(ReadGuestU32(level + 4440), 0x2000 + readings[3] - readings[2] - 34);
}

TEST_F(ActorTickTest, TheLinkedActor3428FeedsItsObjectAndSendsItsEvents) {
    const uint32_t c = Controlled(actor3428), linked = AllocData(16);
    is_3428.insert(c);
    WriteWords(linked, {linked_vt});
    WriteWords(c + 2480, {linked});
    WriteGuestU8(c + 453, 5);
    WriteGuestU8(c + 452, 4);
    // Kinds 1 and 3 end the script path for an ordinary controlled actor, but with an object
    // linked at +2480 both run it to the end.
    for (uint32_t kind : {1u, 3u}) {
        EXPECT_EQ(Tick(c, 0.4375f, kind), 1u);
        EXPECT_EQ(Calls(), (std::vector<std::string>{"cast 2148", "animation hook", "cast 3428", "feed", "find",
                                                     "event", "find", "event", "feed", "find", "event", "class hook",
                                                     "movement"}));
        EXPECT_EQ(Logged("feed")[0].args[0], Bits(0.4375f));
        // The first feed passes the delta and the second -1.0f, with two events between them. The
        // third event follows without any probing call, so on this path it does not depend on the
        // 350 probe.
        EXPECT_EQ(Logged("feed")[1].args[0], 0xBF800000u);
        EXPECT_EQ(Events(), (std::vector<std::pair<uint32_t, uint32_t>>{
                                {c, EventName(0x448684)}, {c, EventName(0x448688)}, {c, EventName(0x448738)}}));
        EXPECT_EQ(Logged("probing").size(), 0u);
        EXPECT_EQ(F(c + 1944), 0.4375f);
    }
    // The linked object is read again for the second feed: a handler may replace it.
    const uint32_t replacement = AllocData(16);
    WriteWords(replacement, {linked_vt});
    on_event = [&](uint32_t, uint32_t, uint32_t) { WriteWords(c + 2480, {replacement}); };
    Tick(c, 0.4375f, 2);
    // The handler captures a local by reference and would swap the linked object again on the next
    // event, so it is cleared before the link is restored.
    on_event = nullptr;
    ASSERT_EQ(Logged("feed").size(), 2u);
    EXPECT_EQ(Logged("feed")[0].self, linked);
    EXPECT_EQ(Logged("feed")[1].self, replacement);
    WriteWords(c + 2480, {linked});
    // An actor3428_a whose bit 0x800 is clear stops after the delta; set, it goes on.
    WriteWords(c + 36, {actor3428_a});
    WriteWords(c + 2520, {0xFFFFF7FF});
    EXPECT_EQ(Tick(c, 0.4375f, 2), 1u);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"cast 2148", "animation hook", "cast 3428"}));
    EXPECT_EQ(F(c + 1944), 0.4375f);
    WriteWords(c + 2520, {0x800});
    Tick(c, 0.4375f, 2);
    EXPECT_EQ(CountOf("feed"), 2u);
}

TEST_F(ActorTickTest, ThePeerPathCopiesThePeersPlacementAtRunLevelFour) {
    const uint32_t c = Controlled(actor3428), d = Controlled(actor2148), target = AllocData(1200);
    is_3428.insert(c);
    WriteWords(c + 2548, {d});
    // Distinct small values mark each source word: three from +1344 and one from +1372 of the
    // peer, then three from +1132 of the peer's target. They land as seven consecutive words at
    // +3316.
    WriteWords(d + 1344, {0xD1, 0xD2, 0xD3});
    WriteWords(d + 1372, {0xD4});
    WriteWords(d + 1312, {target});
    WriteWords(target + 1132, {0xE1, 0xE2, 0xE3});
    WriteGuestU8(c + 454, 3);
    WriteGuestU8(c + 453, 3);
    Tick(c, 0.4375f, 1);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"cast 2148", "animation hook"})) << "run level 2: nothing";
    // Run level 4 opens the copy; at 3 the tick ended after the animation hook. The script timer
    // runs on this path as well: 1.75 + 0.4375 = 2.1875 passes the period of 2.0, which accounts
    // for the one event.
    WriteGuestU8(c + 453, 4);
    SetF(c + 472, 2.0f);
    SetF(c + 476, 1.75f);
    Tick(c, 0.4375f, 1);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"cast 2148", "animation hook", "cast 3428", "cast 2148", "find",
                                                 "event", "class hook"}));
    EXPECT_EQ(ReadWords(c + 3316, 7), (std::vector<uint32_t>{0xD1, 0xD2, 0xD3, 0xD4, 0xE1, 0xE2, 0xE3}));
    EXPECT_EQ(Events(), (std::vector<std::pair<uint32_t, uint32_t>>{{c, EventName(0x44870c)}}));
    // Without the peer's target the last three are kept.
    WriteWords(d + 1312, {0});
    // These are the target's three words, at +3332 after the peer's four. With a null target they
    // must survive as markers rather than be zeroed.
    WriteWords(c + 3332, {7, 8, 9});
    Tick(c, 0.4375f, 1);
    EXPECT_EQ(ReadWords(c + 3332, 3), (std::vector<uint32_t>{7, 8, 9}));
}

TEST_F(ActorTickTest, TheMirroredPathTestsTheGroundAndMoves) {
    const uint32_t a = Controlled(actor2148);
    WriteGuestU8(a + 453, 2);
    WriteGuestU8(a + 1092, 0xFF);
    WriteGuestU8(a + 1104, 0x7F);
    WriteWords(ReadGuestU32(a + 616) + 1288, {0x10});
    WriteWords(a + 620, {Bits(12.345678f), Bits(-23.456789f), Bits(34.567891f)});
    WriteWords(a + 684, {Bits(3.1415927f), Bits(-2.7182817f), Bits(1.4142135f)});
    WriteWords(a + 988, {Bits(17.123457f), Bits(41.987654f)});
    const uint32_t zone = ReadGuestU32(a + 540);
    WriteWords(zone + 1084, {Bits(0.31830987f), Bits(-9.8066502f), Bits(-0.57721567f)});
    probing = {336, 350};
    struct Row {
        float time, normal_z;
        bool pulled;
    };
    // This is the f32 just below the standing limit. It still counts as too steep, while the limit
    // itself counts as ground, so the comparison is pinned to a single step.
    const float below = std::nextafter(kStanding, 0.0f);
    // A pull is due when the check's time reaches the unit constant, even with a level normal, or
    // when the normal's z is below the standing limit. Only an earlier hit on flat enough ground
    // leaves the velocity alone.
    for (const Row& row : {Row{kUnit, 1.0f, true}, Row{0.5f, below, true}, Row{0.5f, kStanding, false}}) {
        SCOPED_TRACE(::testing::Message() << row.time << " " << row.normal_z);
        on_line_check = [&](uint32_t result) {
            SetF(result + 36, row.time);
            SetF(result + 28, row.normal_z);
        };
        // The velocity is read again for each row because a pulled tick writes its result back,
        // and the next row starts from there.
        std::vector<float> v = {F(a + 684), F(a + 688), F(a + 692)};
        const float delta = 0.0166667f;
        EXPECT_EQ(Tick(a, delta, 1), 1u);
        EXPECT_EQ(Calls(), (std::vector<std::string>{"cast 2148", "animation hook", "line check", "finish step",
                                                     "probing", "find", "event", "probing", "find", "event"}));
        const LoggedCall check = Logged("line check")[0];
        EXPECT_EQ(check.self, level);
        // Argument 2 points to the end position on the tick's own stack, so it is compared with
        // itself and the three words it points to are checked below. The end lies the ground depth
        // beneath the actor's position.
        EXPECT_EQ(std::vector<uint32_t>(check.args.begin() + 1, check.args.begin() + 9),
                  (std::vector<uint32_t>{a, check.args[2], a + 620, 6, Bits(17.123457f), Bits(17.123457f),
                                         Bits(41.987654f), 0}));
        EXPECT_EQ(std::vector<uint32_t>(check.args.begin() + 9, check.args.begin() + 12),
                  (std::vector<uint32_t>{ReadGuestU32(a + 620), ReadGuestU32(a + 624), Bits(R(double(F(a + 628)) - kGroundDepth))}));
        // The fake copies the result record before the handler changes it, so these words are the
        // tick's initial values: nine zeros, the time 1.0f at +36, and -1.
        EXPECT_EQ(std::vector<uint32_t>(check.args.begin() + 12, check.args.end()),
                  (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3F800000, 0xFFFFFFFF}));
        for (int i = 0; i < 3; ++i) {
            // The zone's vector is scaled by delta and the zone scale and added in double, with
            // one rounding to f32. In the first row z goes from 1.4142135 to about 1.4009, since
            // 0.0166667 * 1.3819661 * -0.57721567 is about -0.0133.
            if (row.pulled) v[i] = R(v[i] + double(delta) * kZoneScale * F(zone + 1084 + 4 * i));
            EXPECT_EQ(F(a + 684 + 4 * i), v[i]) << i;
        }
        // The step uses the velocity after the pull, already rounded to f32, times delta. Using
        // the old velocity would give a different step in the pulled rows.
        EXPECT_EQ(Logged("finish step")[0].args,
                  (std::vector<uint32_t>{Bits(R(double(v[0]) * delta)), Bits(R(double(v[1]) * delta)),
                                         Bits(R(double(v[2]) * delta))}));
        EXPECT_EQ(F(a + 1944), delta);
    }
    // Each condition of the test skips it.
    for (int rule = 0; rule < 3; ++rule) {
        // Each pass spoils one condition and keeps the other two met, so a missing test shows as a
        // line check. The move itself still happens.
        WriteGuestU8(a + 1092, rule == 0 ? 0xFD : 0xFF);
        WriteGuestU8(a + 1104, rule == 1 ? 0x80 : 0x7F);
        WriteWords(ReadGuestU32(a + 616) + 1288, {rule == 2 ? 0xFFFFFFE0 : 0x30u});
        Tick(a, 0.25f, 2);
        EXPECT_EQ(CountOf("line check"), 0u) << rule;
        EXPECT_EQ(CountOf("finish step"), 1u);
    }
}

// ---- script timer, life span ----

TEST_F(ActorTickTest, TheScriptTimerTakesWholePeriodsByTheRoundingMode) {
    const uint32_t a = NewActor(other_class);
    WriteGuestU8(a + 453, 2);
    struct Row {
        float count;
        uint32_t mode, flags;
        int n;
    };
    // The count after the tick is divided by the period of 2.0 and rounded by the current mode:
    // 3.1 / 2 = 1.55 gives 2 to nearest or up, 1 down or toward zero. 1.7 stays below the period
    // and takes nothing, though 0.85 would round to 1.
    for (const Row& row : {Row{1.9f, 0, 0, 1}, Row{1.9f, 0, 0x20, 1}, Row{2.9f, 0, 0, 2}, Row{2.9f, 1, 0, 1},
                           Row{2.9f, 2, 0x20, 2}, Row{2.9f, 3, 0, 1}, Row{1.5f, 0, 0, 0}}) {
        SCOPED_TRACE(::testing::Message() << row.count << " mode " << row.mode);
        SetF(a + 472, 2.0f);
        SetF(a + 476, row.count);
        WriteWords(a + 392, {row.flags});
        // Bits 10 and 11 of the x87 control word select the rounding: 0 nearest, 1 down, 2 up, 3
        // toward zero. The other bits keep their usual setting.
        ctx.fpu_control = static_cast<uint16_t>(0x37F & ~0xC00) | static_cast<uint16_t>(row.mode << 10);
        Tick(a, 0.2f, 2);
        const float counted = R(double(row.count) + 0.2f);
        if (row.n == 0) {
            EXPECT_EQ(F(a + 476), counted);
            EXPECT_TRUE(Events().empty());
            continue;
        }
        // Rounding up may take more than was counted: 3.1 less two periods leaves about -0.9. Two
        // periods still send a single event.
        EXPECT_EQ(F(a + 476), R(double(counted) - row.n * 2.0));
        // Flag 0x20 makes the timer repeat; without it the period is set to 0 after firing, which
        // stops the timer.
        EXPECT_EQ(F(a + 472), row.flags & 0x20 ? 2.0f : 0.0f);
        EXPECT_EQ(Events(), (std::vector<std::pair<uint32_t, uint32_t>>{{a, EventName(0x44870c)}}));
        EXPECT_EQ(Logged("event")[0].args.size(), 2u) << "no parameter block";
    }
    ctx.fpu_control = 0x37F;
    // A period at or below zero keeps the counter.
    SetF(a + 472, kZero);
    SetF(a + 476, 5.0f);
    Tick(a, 0.2f, 2);
    EXPECT_EQ(F(a + 476), 5.0f);
}

TEST_F(ActorTickTest, TheLifeSpanExpiresAndFades) {
    const uint32_t a = NewActor(other_class);
    WriteGuestU8(a + 453, 2);
    WriteGuestU8(a + 452, 4);
    // The life starts 0.01 above the limit and loses slightly more than that, so it expires in
    // this one tick. The class hook still runs first; the event comes before the destroy call, and
    // no movement follows.
    SetF(a + 480, kLifeLimit + 0.01f);
    Tick(a, 0.0100001f, 2);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"animation hook", "probing", "probing", "class hook", "find", "event",
                                                 "destroy"}));
    EXPECT_EQ(Events(), (std::vector<std::pair<uint32_t, uint32_t>>{{a, EventName(0x4485f0)}}));
    EXPECT_EQ(Logged("destroy")[0].args, (std::vector<uint32_t>{a, 0}));
    // The fade: a negative start replaced by +852 once, the level falling toward 0.
    SetF(a + 480, 3.75f);
    // Life falls by 0.25 a frame from 3.75, and the fade begins once it is no longer above the 2.5
    // at +484. That gives ten fading frames, from 2.5 to 0.25, before 0 expires the actor.
    SetF(a + 484, 2.5f);
    SetF(a + 488, -1.0f);
    SetF(a + 852, 71.234567f);
    // The byte after the fade level is a marker, showing that the level is written as one byte.
    WriteGuestU8(a + 912, 0xCC);
    std::vector<int> levels;
    for (int frame = 0; frame < 20; ++frame) {
        const float before = F(a + 480);
        Tick(a, 0.25f, 2);
        const float life = R(double(before) - 0.25f);
        ASSERT_EQ(F(a + 480), life);
        if (life <= kLifeLimit) {
            EXPECT_EQ(CountOf("destroy"), 1u);
            break;
        }
        EXPECT_EQ(CountOf("movement"), 1u);
        if (life > 2.5f) {
            EXPECT_EQ(F(a + 488), -1.0f);
            continue;
        }
        EXPECT_EQ(F(a + 488), 71.234567f);
        EXPECT_EQ(ReadGuestU8(a + 757), 5u);
        // The level is the start value times the remaining share of the fade time and the scale,
        // cut to a whole number. At life 2.5 it is about 226.7, stored as 226; at 2.25 about
        // 204.07, stored as 204.
        const double v = double(71.234567f) * life * kFadeScale / 2.5f;
        EXPECT_EQ(ReadGuestU8(a + 911), static_cast<uint8_t>(static_cast<int32_t>(v)));
        levels.push_back(ReadGuestU8(a + 911));
        // Once +488 holds the start it is no longer negative, so this change to +852 must not
        // affect the later frames.
        SetF(a + 852, 5.0f);  // taken once only
    }
    EXPECT_EQ(ReadGuestU8(a + 912), 0xCCu);
    EXPECT_GE(levels.size(), 5u);
}

// ---- the guard ----

TEST_F(ActorTickTest, AFailureInsideGainsTheTicksName) {
    const uint32_t a = NewActor(other_class);
    WriteGuestU8(a + 453, 2);
    on_call = [this](const std::string& what, GuestContext* c, const std::vector<uint32_t>&) {
        // The class hook is called from within the tick, so the failure is raised while the tick's
        // guard is in force.
        if (what == "class hook") PassHostGuardsAt(c, 20);
    };
    ExpectGuardedRoutinesNameThemselves({{"actor_tick", 0x24cf5c, 20, [&] { Tick(a, 0.25f, 2); }}});
}

// ---- secondary entries ----

TEST_F(ActorTickTest, TheHorizontalDistanceEntry) {
    const uint32_t a = NewActor(other_class);
    SetF(a + 976, 10.0f);
    // The position in this record is far from the fixture's viewport, so a tick that went back to
    // the viewport would pass another sum to the root.
    const uint32_t view = AllocData(12);
    WriteWords(view, {Bits(100.0f), Bits(200.0f), Bits(0)});
    WriteWords(a + 620, {Bits(106.0f), Bits(208.5f), Bits(0)});
    Enter(0xac027, 0.25f, 1, a, view, 0);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"sqrt"})) << "10.0 < 10.40: skipped";
    EXPECT_EQ(log[0].args[0], Bits(36.0f + 72.25f)) << "the viewpoint is taken from edi";
    // Offsets 6 and 7.5 give a distance of about 9.60, inside the limit of 10, so the tick
    // continues to the animation hook.
    WriteWords(a + 620, {Bits(106.0f), Bits(207.5f), Bits(0)});
    Enter(0xac027, 0.25f, 1, a, view, 0);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"sqrt", "animation hook"}));
}

TEST_F(ActorTickTest, TheGroundZEntryAddsZAndMoves) {
    const uint32_t a = Controlled(actor2148), zone = AllocData(1100);
    // The entry adds only z. The huge x and y would change the velocity visibly if they were added
    // again. The record comes in eax and is not the one at the actor's +540.
    WriteWords(zone + 1084, {Bits(1.0e6f), Bits(1.0e6f), Bits(-9.8066502f)});
    WriteWords(a + 684, {Bits(1.25f), Bits(2.5f), Bits(3.3333333f)});
    Enter(0xacc40, 0.0166667f, 2, a, a, zone);
    // The pull is about -0.2259, so z goes from 3.3333333 to about 3.107.
    const float z = R(3.3333333f + double(0.0166667f) * kZoneScale * -9.8066502f);
    EXPECT_EQ(ReadWords(a + 684, 3), (std::vector<uint32_t>{Bits(1.25f), Bits(2.5f), Bits(z)}));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"finish step", "probing", "probing"}));
    EXPECT_EQ(F(a + 1944), 0.0166667f);
}

TEST_F(ActorTickTest, ThePeerTimerEntry) {
    const uint32_t a = Controlled(actor2148);
    SetF(a + 472, 0.5f);
    SetF(a + 476, 0.375f);
    Enter(0xacd94, 0.25f, 2, a, 0, 0);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"find", "event", "class hook"}));
    // The count reaches 0.625, which is 1.25 periods of 0.5 and rounds to one, leaving 0.125.
    EXPECT_EQ(F(a + 476), R(double(R(0.375 + 0.25)) - 0.5));
}

// The entry is the event call itself: its three arguments are on the stack and ecx is the
// actor; eax no longer matters.
TEST_F(ActorTickTest, TheProbe350CallEntry) {
    const uint32_t a = Controlled(actor2148);
    WriteGuestU8(a + 452, 3);
    WriteGuestU8(a + 453, 2);
    // The function value is made up and differs from those the lookup fake returns, so its
    // appearance in the log proves that the pushed arguments were used and no new lookup was made.
    Enter(0xad186, 0.25f, 2, a, a, 0x0BAD0EAA, 0x0F00D123);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"event", "class hook", "movement"}));
    EXPECT_EQ(log[0].self, a);
    EXPECT_EQ(log[0].args, (std::vector<uint32_t>{0x0F00D123, 0, Bits(0.25f)}));
    EXPECT_EQ(ReadGuestU32(a + 2076), 0xFFFFFFDEu);
    EXPECT_EQ(ReadGuestU32(level + 4440), 0xFFFFFFDEu);
    // The counter at +2072 belongs to an earlier phase that this entry jumps past, so it stays 0,
    // while the two for the current phase are closed with 34 taken off.
    EXPECT_EQ(ReadGuestU32(a + 2072), 0u);
}

}  // namespace TW_TEST_FILE_ID
