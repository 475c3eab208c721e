// The tick's last stage for controlled actors: the leader's copy or event, the follower
// walk (frame chain, placement, solve, unattached, out of range), the per-class timers
// with their reloads from the class defaults and the defaults check, the countdowns,
// the Actor3428 clock, the Actor2480 countdown, blend record and ramp, the last event;
// and the group code of a sound key over the image's tables.
#include <cmath>
#include <cstdio>

#include "actor_tick_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace actor_tick;

class FollowersTest : public ActorTickFixture {
protected:
    // A controlled actor at run level 4 on the script path, moving (so the path itself
    // stays short), of a class whose defaults block has the class's size.
    uint32_t Leader(uint32_t super) {
        cls = DefaultsClass(super, 0x1234, 0x1234);
        const uint32_t a = Controlled(cls);
        WriteGuestU8(a + 453, 4);
        WriteGuestU8(a + 452, 4);
        SetF(a + 1120, 5.0f);
        SetF(a + 1108, 5.0f);
        SetF(a + 2156, Off());
        return a;
    }
    uint32_t Default(uint32_t field) { return ReadGuestU32(cls + 1240) + field; }
    // The calls after the path's class hook and movement call: the last stage's own.
    std::vector<std::string> Stage() const {
        std::vector<std::string> t;
        for (const LoggedCall& c : log) {
            t.push_back(c.what);
            if (c.what == "class hook" || c.what == "movement") t.clear();
        }
        return t;
    }
    uint32_t cls = 0;
};

TEST_F(FollowersTest, TheLeaderCopiesItsRotationOrSendsItsEvent) {
    const uint32_t a = Leader(actor2148);
    WriteWords(a + 632, {0xA1, 0xA2, 0xA3, 0xA4});
    WriteGuestU8(a + 1092, 0x02);
    for (uint8_t run_level : {3, 4}) {
        WriteWords(a + 1344, {0, 0, 0, 0x1356});
        WriteGuestU8(a + 453, run_level);
        Tick(a, 0.125f, 2);
        EXPECT_EQ(ReadWords(a + 1344, 4), (std::vector<uint32_t>{0xA1, 0xA2, 0xA3, 0x1356})) << int(run_level);
    }
    EXPECT_EQ(Stage(), (std::vector<std::string>{}));
    WriteWords(a + 1344, {0, 0, 0});
    WriteGuestU8(a + 1107, 0xFF);
    Tick(a, 0.125f, 2);
    EXPECT_EQ(ReadWords(a + 1344, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(Stage(), (std::vector<std::string>{"find", "event"}));
    EXPECT_EQ(Logged("event").back().args, (std::vector<uint32_t>{FunctionOf(0x1309), 0, Bits(0.125f)}));
    // Neither without the control bit, nor at run level 2.
    for (int rule = 0; rule < 2; ++rule) {
        WriteGuestU8(a + 1092, rule == 0 ? 0xFD : 0x02);
        WriteGuestU8(a + 453, rule == 0 ? 4 : 2);
        Tick(a, 0.125f, 2);
        EXPECT_EQ(Logged("event").size(), 0u) << rule;
    }
}

TEST_F(FollowersTest, TheWalkKeepsFollowersAttached) {
    const uint32_t a = Leader(actor2148);
    WriteGuestU8(a + 756, 1);
    WriteWords(a + 132, {0x700});
    WriteWords(a + 620, {Bits(1.5f), Bits(2.5f), Bits(3.5f)});
    WriteWords(a + 632, {0xB1, 0xB2, 0xB3});
    auto follower = [&](uint32_t how, uint8_t b408, uint8_t b409, uint32_t flags = 0) {
        const uint32_t f = NewActor(other_class);
        WriteWords(f + 1288, {how});
        WriteGuestU8(f + 408, b408);
        WriteGuestU8(f + 409, b409);
        WriteWords(f + 392, {flags});
        return f;
    };
    const uint32_t chain = follower(0x2 | 0x1, 0, 0), placed = follower(0xFFFFFFFD, 0, 0),
                   skipped = follower(0x2, 0, 0, 0x80000000), loose = follower(0, 0xFF, 0),
                   loose2 = follower(0, 0, 0xFF), far = follower(0, 0, 46), solved = follower(0, 0, 45);
    const std::vector<uint32_t> order = {chain, placed, skipped, loose, loose2, far, solved};
    for (size_t i = 0; i < order.size(); ++i)
        WriteWords((i == 0 ? a : order[i - 1]) + 532, {order[i]});
    // Attached records: one naming another sequence is cleared, one naming the leader's kept.
    const uint32_t other = AllocData(3200), same = AllocData(3200), left = AllocData(3200);
    WriteWords(other + 3160, {0x701});
    WriteWords(same + 3160, {0x700});
    WriteWords(left + 3160, {0x702});
    WriteWords(chain + 788, {other});
    WriteWords(placed + 788, {same});
    WriteWords(skipped + 788, {left});
    Tick(a, 0.125f, 2);
    EXPECT_EQ(Stage(), (std::vector<std::string>{"chain update", "place", "logf", "frame solve"}));
    EXPECT_EQ(Logged("chain update")[0].self, chain);
    EXPECT_EQ(Logged("chain update")[0].args, (std::vector<uint32_t>{a}));
    EXPECT_EQ(Logged("place")[0].self, level);
    EXPECT_EQ(Logged("place")[0].args, (std::vector<uint32_t>{placed, Bits(1.5f), Bits(2.5f), Bits(3.5f), 0, 0}));
    EXPECT_EQ(ReadWords(placed + 632, 3), (std::vector<uint32_t>{0xB1, 0xB2, 0xB3}));
    EXPECT_EQ(ReadWords(chain + 632, 3), (std::vector<uint32_t>{0, 0, 0}));
    const LoggedCall line = Logged("logf")[0];
    EXPECT_EQ(std::vector<uint32_t>(line.args.begin(), line.args.begin() + 3),
              (std::vector<uint32_t>{follower_device, 0x24cf80, 46}));
    EXPECT_EQ(Logged("frame solve")[0].self, solved);
    EXPECT_EQ(Logged("frame solve")[0].args, (std::vector<uint32_t>{a}));
    EXPECT_EQ(ReadGuestU32(other + 3160), 0u);
    EXPECT_EQ(ReadGuestU32(same + 3160), 0x700u);
    EXPECT_EQ(ReadGuestU32(left + 3160), 0x702u) << "the skipped follower is not touched";
    // Without the followers byte nothing is walked.
    WriteGuestU8(a + 756, 0);
    WriteGuestU8(a + 757, 0xFF);
    Tick(a, 0.125f, 2);
    EXPECT_EQ(Stage(), (std::vector<std::string>{}));
}

TEST_F(FollowersTest, TheClassTimersReloadFromTheDefaults) {
    const uint32_t a = Leader(actor2148);
    SetF(Default(1120), 0.25f);   // below the floor: the floor is taken
    SetF(Default(1108), 2.75f);   // above it: the default is taken
    // The first timer runs out without a probe: it stays below 0 and keeps counting.
    SetF(a + 1120, 0.1f);
    Tick(a, 0.125f, 2);
    EXPECT_EQ(F(a + 1120), R(double(0.1f) - 0.125f));
    EXPECT_EQ(Stage(), (std::vector<std::string>{"probing", "probing"}));
    Tick(a, 0.125f, 2);
    EXPECT_EQ(F(a + 1120), R(double(R(double(0.1f) - 0.125f)) - 0.125f));
    probing = {348};
    Tick(a, 0.125f, 2);
    EXPECT_EQ(Stage(), (std::vector<std::string>{"probing", "probing", "timed event"}));
    EXPECT_EQ(Logged("probing").back().args[0], 348u);
    EXPECT_EQ(F(a + 1120), kFirstReload);
    probing = {341};
    SetF(a + 1120, 0.1f);
    Tick(a, 0.125f, 2);
    EXPECT_EQ(Stage(), (std::vector<std::string>{"probing", "timed event"}));
    // The second timer: with the control bit or bit 26 of +392, unless bit 1 of +40.
    struct Row {
        uint8_t control;
        uint32_t flags392, flags40;
        bool fires;
    };
    for (const Row& row : {Row{0x02, 0, 0, true}, Row{0xFD, 0x04000000, 0, true}, Row{0xFD, 0, 0, false},
                           Row{0x02, 0, 0x2, false}}) {
        SCOPED_TRACE(::testing::Message() << int(row.control) << " " << row.flags392 << " " << row.flags40);
        WriteGuestU8(a + 1092, row.control);
        WriteWords(a + 392, {row.flags392 | 0x00F10000});  // +394 is the word's third byte
        WriteWords(a + 40, {row.flags40});
        SetF(a + 1108, 0.0625f);
        SetF(a + 1120, 5.0f);
        Tick(a, 0.125f, 2);
        EXPECT_EQ(Logged("timed update").size(), row.fires ? 1u : 0u) << ::testing::PrintToString(Calls());
        EXPECT_EQ(F(a + 1108), row.fires ? 2.75f : -0.0625f);
    }
}

TEST_F(FollowersTest, ADefaultsBlockOfTheWrongSizeAsserts) {
    const uint32_t a = Leader(actor2148);
    WriteWords(cls + 1244, {0x1230});
    probing = {341};
    SetF(a + 1120, 0.1f);
    Fake(kAssertFail, [](GuestContext* c) {
        std::fprintf(stderr, "assert %x %x %u\n", ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8),
                     ReadGuestU32(c->esp + 12));
        std::abort();
    });
    EXPECT_DEATH(Tick(a, 0.125f, 2), "assert 229bfc 229c20 491");
}

TEST_F(FollowersTest, CountdownsFireOnceBelowTheirLimits) {
    const uint32_t a = Leader(actor2148);
    SetF(a + 1124, 0.5f);
    SetF(a + 1128, 0.3f);
    std::vector<std::pair<uint32_t, uint32_t>> fired;
    float c = 0.5f, d = 0.3f;
    int blockless = 0;
    for (int frame = 0; frame < 8; ++frame) {
        Tick(a, 0.0625f, 2);
        for (auto e : Events()) fired.push_back({static_cast<uint32_t>(frame), e.second});
        for (const LoggedCall& e : Logged("event")) blockless += e.args.size() == 2 && e.args[1] == 0 ? 1 : 0;
        if (c > kZero) {
            c = R(double(c) - 0.0625f);
            if (c < kCountdownCLimit) c = 0;
        }
        if (d > kZero) {
            d = R(double(d) - 0.0625f);
            if (d < kCountdownLimit) d = 0;
        }
        EXPECT_EQ(F(a + 1124), c) << frame;
        EXPECT_EQ(F(a + 1128), d) << frame;
    }
    // D: 0.3 - 4 x 0.0625 = 0.05 is above its limit, the fifth frame crosses it.
    EXPECT_EQ(fired, (std::vector<std::pair<uint32_t, uint32_t>>{{4, EventName(0x4486fc)}, {7, EventName(0x448660)}}));
    EXPECT_EQ(blockless, 2) << "neither countdown event has a parameter block";
    // At their limits: a countdown that lands on its limit waits, one just below fires.
    struct Row {
        uint32_t field, event;
        bool limit_is_f64;
        double limit;
        bool fires;
    };
    const double above = std::nextafter(0.375, 1.0);
    for (const Row& row : {Row{1124, 0x448660, false, 0.375, false}, Row{1124, 0x448660, false, double(std::nextafter(0.375f, 1.0f)), true},
                           Row{1128, 0x4486fc, true, 0.375, false}, Row{1128, 0x4486fc, true, above, true}}) {
        SCOPED_TRACE(::testing::Message() << row.field << " " << row.limit);
        if (row.limit_is_f64) guest::WriteF64(0x237e68, row.limit);
        else WriteFloat(0x2456ec, static_cast<float>(row.limit));
        SetF(a + 1124, row.field == 1124 ? 0.5f : 0.0f);
        SetF(a + 1128, row.field == 1128 ? 0.5f : 0.0f);
        Tick(a, 0.125f, 2);
        EXPECT_EQ(F(a + row.field), row.fires ? 0.0f : 0.375f);
        EXPECT_EQ(Events(), row.fires ? (std::vector<std::pair<uint32_t, uint32_t>>{{a, EventName(row.event)}})
                                      : (std::vector<std::pair<uint32_t, uint32_t>>{}));
    }
}

TEST_F(FollowersTest, TheActor3428ClockCountsSecondsAndMinutes) {
    const uint32_t a = Leader(actor3428);
    WriteGuestU8(a + 1092, 0x02);
    WriteWords(a + 3356, {7, 0});
    SetF(a + 3364, 0.0f);
    for (int i = 0; i < 59; ++i) Tick(a, kClockSecond, 2);
    EXPECT_EQ(ReadWords(a + 3356, 2), (std::vector<uint32_t>{7, 59}));
    Tick(a, kClockSecond, 2);
    EXPECT_EQ(ReadWords(a + 3356, 2), (std::vector<uint32_t>{8, 0})) << "the sixtieth second turns the minute";
    Tick(a, kClockSecond, 2);
    EXPECT_EQ(ReadWords(a + 3356, 2), (std::vector<uint32_t>{8, 1}));
    EXPECT_EQ(F(a + 3364), 0.0f);
    // A fraction left over carries.
    SetF(a + 3364, 0.5f);
    Tick(a, 0.5f, 2);
    EXPECT_EQ(F(a + 3364), R(double(R(0.5 + 0.5)) - kClockSecond));
    EXPECT_EQ(ReadWords(a + 3356, 2), (std::vector<uint32_t>{8, 2}));
    // An Actor2148 with the control bit has no clock; without the bit nothing counts.
    const uint32_t b = Leader(actor2148);
    WriteGuestU8(b + 1092, 0x02);
    WriteWords(b + 3356, {7, 59, Bits(0.9f)});
    Tick(b, kClockSecond, 2);
    EXPECT_EQ(ReadWords(b + 3356, 3), (std::vector<uint32_t>{7, 59, Bits(0.9f)}));
    WriteGuestU8(a + 1092, 0xFD);
    Tick(a, kClockSecond, 2);
    EXPECT_EQ(ReadWords(a + 3356, 2), (std::vector<uint32_t>{8, 2}));
}

TEST_F(FollowersTest, TheActor2480BlendAndRamp) {
    const uint32_t a = Leader(actor2480), blend = AllocData(200);
    WriteWords(a + 2288, {blend, 0x2292C0DE});
    // Flags with bit 2 set and bit 1 clear (bit 3 clear: not announced yet).
    WriteWords(blend + 180, {Bits(0.75f), Bits(0.1796875f), Bits(0.875f), 0xFFFFFFF5});
    WriteGuestU8(a + 2297, 4);
    WriteGuestU8(a + 2298, 9);
    WriteGuestU8(a + 2299, 0x77);
    // The keys: P (first) with its second word 618, Q (second) with code 596: group 7.
    const uint32_t p = AllocData(16), q = AllocData(16);
    WriteWords(p + 8, {230, 618});
    WriteWords(q + 8, {596, 240});
    keys = {p, q};
    SetF(a + 2472, 2.0f);
    SetF(a + 2476, 0.25f);
    block_words = 5;
    blend_result = 1;
    Tick(a, 0.125f, 2);
    EXPECT_EQ(Stage(), (std::vector<std::string>{"blend advance", "find", "event", "current key", "current key"}));
    EXPECT_EQ(Logged("blend advance")[0].self, blend);
    EXPECT_EQ(Logged("blend advance")[0].args, (std::vector<uint32_t>{Bits(0.125f), 0x2292C0DE}));
    EXPECT_EQ(Logged("event")[0].args, (std::vector<uint32_t>{FunctionOf(0x130d), 0, blend, Bits(0.1796875f),
                                                              Bits(0.875f), 1, 0}));
    EXPECT_EQ(ReadGuestU32(blend + 192), 0xFFFFFFFDu);
    EXPECT_EQ(ReadGuestU8(a + 2297), 7u);
    EXPECT_EQ(ReadGuestU8(a + 2298), 4u);
    EXPECT_EQ(ReadGuestU8(a + 2299), 0x77u);
    EXPECT_EQ(F(a + 2476), R(0.25 + double(0.125f) / 2.0f));
    // Announced once; a group code that does not change keeps the previous one.
    Tick(a, 0.125f, 2);
    EXPECT_EQ(Events().size(), 0u);
    EXPECT_EQ(ReadGuestU8(a + 2298), 4u);
    // No key change and a weight above 0: neither event nor group code; at weight 0 the
    // record is announced again (its bit 3 cleared here); the ramp is held at its bound.
    blend_result = 0;
    WriteWords(blend + 192, {0x2});
    Tick(a, 0.125f, 2);
    EXPECT_EQ(Stage(), (std::vector<std::string>{"blend advance"}));
    SetF(blend + 180, 0.0f);
    Tick(a, 0.125f, 2);
    EXPECT_EQ(Logged("event")[0].args, (std::vector<uint32_t>{FunctionOf(0x130d), 0, blend, Bits(0.1796875f),
                                                              Bits(0.875f), 0, 1}));
    EXPECT_EQ(Logged("current key").size(), 0u);
    SetF(a + 2476, R(double(kUnit) - 0.01));
    Tick(a, 0.125f, 2);
    EXPECT_EQ(F(a + 2476), kUnit);
    Tick(a, 0.125f, 2);
    EXPECT_EQ(F(a + 2476), kUnit);
    // The ramp's floor: a negative step ends at the zero constant.
    SetF(a + 2472, -0.01f);
    SetF(a + 2476, 0.5f);
    Tick(a, 0.125f, 2);
    EXPECT_EQ(F(a + 2476), kZero);
}

// The current group code is a byte compared as it is (0..255): a group of -1 never equals
// it, so each key change moves the stored 0xFF into the previous one.
TEST_F(FollowersTest, AGroupOfMinusOneAlwaysCountsAsAChange) {
    const uint32_t a = Leader(actor2480), blend = AllocData(200);
    WriteWords(a + 2288, {blend, 0});
    WriteWords(blend + 180, {Bits(0.75f), 0, 0, 0x8});
    WriteGuestU8(a + 2297, 0xFF);
    WriteGuestU8(a + 2298, 9);
    const uint32_t key = AllocData(16);
    WriteWords(key + 8, {331 + 1, 0});  // no group
    keys = {key};
    SetF(a + 2476, kUnit);
    blend_result = 1;
    Tick(a, 0.125f, 2);
    EXPECT_EQ(ReadGuestU8(a + 2297), 0xFFu);
    EXPECT_EQ(ReadGuestU8(a + 2298), 0xFFu);
}

TEST_F(FollowersTest, CountdownEAndTheLastEvent) {
    const uint32_t a = Leader(actor2480);
    SetF(a + 2156, 0.1f);
    SetF(a + 2476, kUnit);
    WriteGuestU8(a + 1106, 0x80);
    Tick(a, 0.0625f, 2);
    EXPECT_EQ(Events(), (std::vector<std::pair<uint32_t, uint32_t>>{{a, EventName(0x448734)}}));
    EXPECT_EQ(F(a + 2156), R(double(0.1f) - 0.0625f));
    Tick(a, 0.0625f, 2);
    EXPECT_EQ(Events(), (std::vector<std::pair<uint32_t, uint32_t>>{{a, EventName(0x4485d0)},
                                                                    {a, EventName(0x448734)}}));
    EXPECT_EQ(F(a + 2156), 0.0f);
    EXPECT_EQ(Logged("event")[0].args, (std::vector<uint32_t>{FunctionOf(0x130c), 0})) << "no parameter block";
    EXPECT_EQ(Logged("event")[1].args, (std::vector<uint32_t>{FunctionOf(0x130e), 0, Bits(0.0625f)}));
}

TEST_F(FollowersTest, OtherKindsOrRunLevelsRunTheLeaderDutiesOnly) {
    for (int rule = 0; rule < 2; ++rule) {
        const uint32_t a = Leader(actor3428);
        WriteGuestU8(a + 1092, 0x02);
        WriteGuestU8(a + 1106, 0x80);
        WriteGuestU8(a + 756, 1);
        const uint32_t f = NewActor(other_class);
        WriteWords(a + 532, {f});
        WriteWords(f + 1288, {0x2});
        SetF(a + 1120, 0.01f);
        SetF(a + 1124, 0.01f);
        probing = {341};
        // Kind 3 on the peer path (which ignores the kind), run level 5 on the script path.
        if (rule == 0) WriteGuestU8(a + 454, 3);
        if (rule == 1) WriteGuestU8(a + 453, 5);
        Tick(a, 0.125f, rule == 0 ? 3 : 2);
        EXPECT_EQ(Stage(), (std::vector<std::string>{"chain update"})) << rule;
        EXPECT_EQ(F(a + 1120), 0.01f);
        EXPECT_EQ(ReadWords(a + 3356, 3), (std::vector<uint32_t>{0, 0, 0}));
    }
}

// ---- group code ----

TEST_F(FollowersTest, TheGroupCodeFollowsTheTables) {
    // The image's tables: index bytes for 98..122 and 633..679, each byte choosing a
    // target; the targets in a distinctive order.
    const std::vector<uint32_t> first = {0xab812, 0xab7dd, 0xab863, 0xab7cb, 0xab843, 0xab80c, 0xab7d7, 0xab83e, 0xab7d1};
    const std::map<uint32_t, int32_t> first_result = {{0xab7cb, 2}, {0xab7d1, 6}, {0xab7d7, 9}, {0xab7dd, 10}, {0xab80c, 1},
                                                      {0xab812, 0}, {0xab83e, 8}, {0xab843, -1}, {0xab863, 7}};
    const std::vector<uint32_t> second = {0xab85d, 0xab843, 0xab863, 0xab83e};
    const std::map<uint32_t, int32_t> second_result = {{0xab83e, 8}, {0xab843, -1}, {0xab85d, 3}, {0xab863, 7}};
    for (uint32_t i = 0; i < first.size(); ++i) WriteWords(0xab86c + 4 * i, {first[i]});
    for (uint32_t i = 0; i < second.size(); ++i) WriteWords(0xab8ac + 4 * i, {second[i]});
    // Garbage in the gap after the first index range (the bytes before each range are the
    // target tables' last words).
    WriteGuestU8(0xab82e + 123, 0xEE);
    // The bounds of both ranges choose targets other than -1.
    for (uint32_t v = 98; v <= 122; ++v) WriteGuestU8(0xab82e + v, static_cast<uint8_t>((v * 5 + 1) % 9));
    for (uint32_t v = 633; v <= 679; ++v) WriteGuestU8(0xab643 + v, static_cast<uint8_t>((v * 3 + 1) % 4));
    const std::map<uint32_t, int32_t> fixed = {{230, 1}, {240, 4}, {331, 0}, {593, 1}, {601, 8},
                                               {602, 7}, {603, 8}, {618, 8}};
    for (uint32_t v = 0; v <= 700; ++v) {
        int32_t expected = -1;
        if (v >= 98 && v <= 122) expected = first_result.at(first[(v * 5 + 1) % 9]);
        else if (v >= 633 && v <= 679) expected = second_result.at(second[(v * 3 + 1) % 4]);
        else if (fixed.count(v)) expected = fixed.at(v);
        else if (v == 596) expected = 1;
        EXPECT_EQ(guest::S32(CallCdecl(kCodeToGroup, {v, 0x618})), expected) << v;
    }
    EXPECT_EQ(CallCdecl(kCodeToGroup, {596, 618}), 7u);
    EXPECT_EQ(CallCdecl(kCodeToGroup, {596, 617}), 1u);
    EXPECT_EQ(guest::S32(CallCdecl(kCodeToGroup, {0xFFFFFFFF, 618})), -1);
}

TEST_F(FollowersTest, ATargetOutsideTheTableIsFatal) {
    WriteGuestU8(0xab82e + 100, 2);
    WriteWords(0xab86c + 8, {0xab85d});  // a target of the other table only
    EXPECT_DEATH(CallCdecl(kCodeToGroup, {100, 0}), "jump table at 000AB7C4 went to unknown target 000AB85D");
    WriteGuestU8(0xab643 + 640, 1);
    WriteWords(0xab8ac + 4, {0xab7cb});
    EXPECT_DEATH(CallCdecl(kCodeToGroup, {640, 0}), "jump table at 000AB856 went to unknown target 000AB7CB");
}

}  // namespace TW_TEST_FILE_ID
