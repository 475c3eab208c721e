// The 2,556-byte actor's tick over a fake of the engine's actor tick, with the attached
// objects' own ticks translated (each shows itself by its probe of the tick event's name
// and, when active, by its per-tick virtual); the walk that hands the attached objects to
// their classes; and the three event thunks.
#include <cmath>

#include "attached_objects_fixture.h"

namespace TW_TEST_FILE_ID {

// kTickKept lies 0x1e bytes into kTick. It is the return address the faked engine tick must see on
// the stack, and one test also enters the routine there directly.
constexpr uint32_t kTick = 0x134d80, kTickKept = 0x134d9e, kClassWalk = 0x134d50, kActorTick = 0xabed0;
constexpr double kGateSlack = 0.3759765625;  // [[0x24d0f8]]
constexpr uint32_t kResult = 0x5E5E0001, kA1 = 0x3E4CCCCD;

// The fakes only record calls. Entries of engine_ticks are {this, a1, a2, return address} and
// those of own_ticks {this, delta}, all as raw words, so comparisons are bit for bit.
struct ActorTickTest : AttachedObjectsFixture {
    void SetUp() override {
        AttachedObjectsFixture::SetUp();
        WriteDouble(0x24d0f8, kGateSlack);
        WriteDouble(0x2311d0, 1.0e30);  // the objects' timers stay off
        // The fake reads tick_result at each call, so a row can change the engine's answer without
        // installing the fake again.
        Fake(kActorTick, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 engine_ticks.push_back({c->ecx, a[0], a[1], ReadGuestU32(c->esp)});
                 return tick_result;
             }));
        // Active and inactive objects both make this probe, so item_ticks shows which objects
        // ticked and in what order; second never appears in own_ticks.
        Fake(kProbing, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], 336u);
                 item_ticks.push_back(c->ecx);
                 return 0u;
             }));
        WriteWords(vtable + 4 * 5, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                        own_ticks.push_back({c->ecx, a[0]});
                                        return 0u;
                                    }))});
        actor = NewActor();
        first = NewObject(actor, 0x03);  // active: its own tick gets the delta
        second = NewObject(actor);
        SetList(actor, {first, second});
        const uint32_t model = AllocData(400);
        WriteWords(level + 140, {model});
        zone_value = model + 336 + 24 * 7;
        WriteWords(actor + 548, {7});
        gate_object = AllocData(2000);
        WriteWords(actor + 504, {gate_object});
        // The guest is little-endian, so 0x0400 puts 0x00 in the mode byte at +452 and 0x04 in the
        // role byte at +453.
        WriteWords(actor + 452, {0x0400});  // mode 0, role 4
    }
    // The level's time, with the zone record's value 12.5 (differences from it are exact).
    void SetTime(double time) {
        WriteFloat(zone_value, 12.5f);
        // The time is stored as a double; an f32 would round away the single step that separates
        // the two slack rows.
        WriteDouble(level + 208, time);
    }
    uint32_t actor = 0, first = 0, second = 0, zone_value = 0, gate_object = 0;
    uint32_t tick_result = kResult;
    std::vector<std::vector<uint32_t>> engine_ticks, own_ticks;
    std::vector<uint32_t> item_ticks;
};

// Objects tick when the engine's result is non-zero, flag 0x8000 is clear, the role is 4 and a2 is
// 0 or 2. With flag 0x4000 set and mode 0 or 5, the time must also be within the slack of the zone
// value, or the gate byte non-zero; mode 1 is exempt.
TEST_F(ActorTickTest, AttachedObjectsTickOnlyWhenEveryConditionHolds) {
    // The slack is 385/1024, so 12.5 + 0.3759765625 = 12.8759765625 is exact. The next double
    // above it must already fail, which pins the comparison as inclusive.
    const double at_slack = 12.5 + kGateSlack, past_slack = std::nextafter(at_slack, 100.0), far = 40.0;
    struct Row {
        const char* what;
        uint32_t flags, mode, role, a2, result;
        double time;
        uint8_t gate;
        bool ticks;
    };
    // The rows refused for a reason other than the gate use time 12.5 (difference 0) and gate byte
    // 1, so the gate cannot be what stops them.
    const std::vector<Row> rows = {
        {"plain", 0, 0, 4, 0, kResult, far, 0, true},
        {"a2 = 2", 0, 0, 4, 2, kResult, far, 0, true},
        {"stopped", 0x8000, 0, 4, 0, kResult, 12.5, 1, false},
        {"a2 = 1", 0, 0, 4, 1, kResult, 12.5, 1, false},
        {"a2 = 3", 0, 0, 4, 3, kResult, 12.5, 1, false},
        {"tick result 0", 0, 0, 4, 0, 0, 12.5, 1, false},
        {"role 3", 0, 0, 3, 0, kResult, 12.5, 1, false},
        {"gated, mode 5, at the slack", 0x4000, 5, 4, 0, kResult, at_slack, 0, true},
        {"gated, mode 5, past the slack", 0x4000, 5, 4, 0, kResult, past_slack, 0, false},
        {"gated, mode 0, far", 0x4000, 0, 4, 0, kResult, far, 0, false},
        {"gated, far, gate byte set", 0x4000, 5, 4, 0, kResult, far, 0x20, true},
        {"gated flag, mode 1, far", 0x4000, 1, 4, 0, kResult, far, 0, true},
        {"mode 5, far, not gated", 0x0800, 5, 4, 0, kResult, far, 0, true},
    };
    for (const Row& r : rows) {
        engine_ticks.clear();
        item_ticks.clear();
        own_ticks.clear();
        WriteWords(actor + 392, {r.flags});
        // Mode and role are neighbouring bytes, so each is written alone; a whole word would
        // overwrite the other.
        WriteBytes(actor + 452, &r.mode, 1);
        WriteBytes(actor + 453, &r.role, 1);
        WriteBytes(gate_object + 1680, &r.gate, 1);
        SetTime(r.time);
        tick_result = r.result;
        const uint32_t got = CallThiscall(kTick, actor, {kA1, r.a2});
        EXPECT_EQ(got, r.result) << r.what;
        // The engine tick runs exactly once with both arguments unchanged, even in rows where the
        // attached objects are skipped.
        EXPECT_EQ(engine_ticks, (std::vector<std::vector<uint32_t>>{{actor, kA1, r.a2, kTickKept}})) << r.what;
        EXPECT_EQ(item_ticks, (r.ticks ? std::vector<uint32_t>{first, second} : std::vector<uint32_t>{})) << r.what;
        // The active object's own tick receives the actor's first argument as its delta.
        EXPECT_EQ(own_ticks, (r.ticks ? std::vector<std::vector<uint32_t>>{{first, kA1}}
                                      : std::vector<std::vector<uint32_t>>{}))
            << r.what;
    }
    // An empty list ticks nothing.
    item_ticks.clear();
    WriteWords(actor + 392, {0});
    // The last row left role 4 and the flags are now 0, so every other condition holds and only
    // the emptied list can explain the silence.
    WriteWords(actor + 2480, {0});
    tick_result = kResult;
    const uint32_t got = CallThiscall(kTick, actor, {kA1, 0});
    EXPECT_EQ(got, kResult);
    EXPECT_TRUE(item_ticks.empty());
}

TEST_F(ActorTickTest, EntryAfterTheEngineTickTakesTheResultInEax) {
    SetTime(12.5);
    WriteWords(actor + 392, {0});  // neither stopped nor gated
    PrepareCall({kA1, 2});
    // Rebuilds the stack as it stands at this entry: ebx, esi and edi saved in that order, leaving
    // edi on top to be popped first.
    for (uint32_t saved : {kSentinelEbx, kSentinelEsi, kSentinelEdi}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, saved);
    }
    ctx.esi = actor;
    // Differs from kResult, so a value coming from the fake could not pass for the one handed over
    // in eax.
    ctx.eax = 0x5E5E0077;
    // Junk in the other registers exposes any read of them; at this point only esi (the actor),
    // eax and the stack carry meaning.
    ctx.ebx = ctx.edi = 0x0BADBAD0;
    ctx.ecx = ctx.edx = 0x0BADBAD1;
    LookupGuestFunction(kTickKept)(&ctx);
    EXPECT_EQ(ctx.eax, 0x5E5E0077u);
    // The routine removes its own two arguments; left in place, they would put esp at kStackTop -
    // 8.
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(std::vector<uint32_t>({ctx.ebx, ctx.esi, ctx.edi}),
              std::vector<uint32_t>({kSentinelEbx, kSentinelEsi, kSentinelEdi}));
    EXPECT_TRUE(engine_ticks.empty());
    EXPECT_EQ(item_ticks, (std::vector<uint32_t>{first, second}));
    EXPECT_EQ(own_ticks, (std::vector<std::vector<uint32_t>>{{first, kA1}}));
}

TEST_F(ActorTickTest, ClassWalkHandsEachObjectToItsClassInListOrder) {
    std::vector<std::vector<uint32_t>> seen;
    const uint32_t class_vtable = AllocData(64 * 4);
    // Slot 31 (byte offset 124) is called on the class, with the object as its argument. Both
    // classes share this table, so ecx tells them apart.
    WriteWords(class_vtable + 4 * 31, {FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                                           seen.push_back({c->ecx, a[0]});
                                           return 0u;
                                       }))});
    const uint32_t class_a = AllocData(64), class_b = AllocData(64);
    WriteWords(class_a, {class_vtable});
    WriteWords(class_b, {class_vtable});
    const uint32_t third = NewObject(actor, 0, class_a);
    // The word at +36 of an object is its class. second and third share class_a, which shows that
    // a repeated class still gets one call per object.
    WriteWords(first + 36, {class_b});
    WriteWords(second + 36, {class_a});
    SetList(actor, {first, second, third});
    CallThiscall(kClassWalk, actor);
    EXPECT_EQ(seen, (std::vector<std::vector<uint32_t>>{{class_b, first}, {class_a, second}, {class_a, third}}));
    seen.clear();
    CallThiscall(kClassWalk, NewActor());
    EXPECT_TRUE(seen.empty());
}

TEST_F(ActorTickTest, EventThunksSendTheirNameWithTheArgumentAsTheBlock) {
    for (const auto& [entry, global] : std::vector<std::pair<uint32_t, uint32_t>>{
             {0x134a30, 0x449aec}, {0x134a60, 0x449ab0}, {0x134a90, 0x449af4}}) {
        events.clear();
        lookups.clear();
        // Mixing the global's address into the argument gives each thunk its own value, such as
        // 0x7A7E9AEC for 0x449aec.
        CallThiscall(entry, actor, {0x7A7A0000 | global});
        EXPECT_EQ(lookups, (std::vector<std::vector<uint32_t>>{{actor, NameIndexOf(global), 0}})) << std::hex << entry;
        // The event's block is the argument's own stack slot at kStackTop - 4, not a copy
        // elsewhere.
        EXPECT_EQ(EventsWithoutReturns(), (std::vector<Event>{EventOf(actor, global, kStackTop - 4, 0x7A7A0000 | global)}))
            << std::hex << entry;
    }
}

}  // namespace TW_TEST_FILE_ID
