// The level's actor moves: the box fit with its nudges and distance bound, the one-step
// placement, and the swept move with its pull-back, attached actors, refusal, hit rules
// and touching. Expected places and times are the routines' formulas in double, stored as
// f32 where the routines store.
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>

#include "support/engine_fakes.h"
#include "runtime/instructions.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kMove = 0xa4940, kFit = 0xa41e0, kPlace = 0xa4690;
constexpr uint32_t kNearlyZero = 0x6a0c0, kHasRef = 0x8fce0, kStampTag = 0x66ea0, kWorldCast = 0x5bb00,
                   kBlocks = 0xa1ea0, kBasedOn = 0xa2000, kSetRotation = 0xa26a0, kNotifyEvent = 0x69b50,
                   kTouchBegin = 0x6d100, kTouchRemove = 0x6a840, kOverlaps = 0x78280, kRotatedCopy = 0x1c7b0,
                   kTransformDirection = 0x1c3b0, kReleaseTo = 0x2f560, kLogf = 0x2f910, kSetBase = 0x6aae0,
                   kGet2148 = 0x500b0, kGet1116 = 0x78730;
constexpr uint32_t kC1 = 0x22f1d4, kC0 = 0x22a038, kCornerAllowance = 0x23d298, kBoundFactor = 0x23ed98;
constexpr uint32_t kIdentity = 0x2c51a8, kSineTable = 0x2c521c, kWideSwitch = 0x2c512c, kTimingFlag = 0x2c5180,
                   kMemStack = 0x2c2eec, kLogDevice = 0x296190, kErrorDevice = 0x296194, kNames = 0x381030;
constexpr uint32_t kClass2148 = 0x448bb8, kClass3428 = 0x448bc0, kClass1080F = 0x447ff0, kClass1116 = 0x447fa4;
constexpr uint32_t kLevelEncroachmentTag = 184;
constexpr float kC1Value = 0.96875f, kC0Value = 0.0009765625f;

uint32_t W(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}
float F(uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}
uint64_t next_stamp = 0;

class MovesTest : public EngineFixture {
protected:
    struct Hit {
        uint32_t actor;
        float time;
    };
    void SetUp() override {
        EngineFixture::SetUp();
        WriteFloat(kC1, kC1Value);
        WriteFloat(kC0, kC0Value);
        WriteFloat(kCornerAllowance, 3.25f);
        WriteDouble(kBoundFactor, 2.25);
        WriteWords(kIdentity, {W(0.5f), W(0.25f), W(-0.75f), W(1), 0, 0, 0, W(1), 0, 0, 0, W(1)});
        WriteWords(kSineTable, {0x5111});
        WriteWords(kTimingFlag, {1});
        WriteWords(kErrorDevice, {0xE0E0});
        WriteWords(kMemStack, {0x02800010, 0x02801000, 0x100, 0x02800000});
        next_stamp = 1000;
        GuestTimestampOverride = [] { return next_stamp += 100; };
        names = AllocData(4 * 256);  // a name entry for each actor a test makes
        WriteWords(kNames, {names});
        log_device = AllocData(16);
        WriteWords(kLogDevice, {log_device});
        // Classes: a root, and the four tested classes under it; actors get a chain.
        for (uint32_t global : {kClass2148, kClass3428, kClass1080F, kClass1116}) {
            uint32_t c = AllocData(64);
            WriteWords(c + 40, {0});  // no super class: the chain ends here
            WriteWords(global, {c});
        }
        plain_class = AllocData(64);
        WriteWords(plain_class + 40, {0});
        Fake(kGet2148, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return ReadGuestU32(kClass2148); }));
        Fake(kGet1116, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return ReadGuestU32(kClass1116); }));

        level = AllocData(4500);
        level_vtable = AllocData(256);
        WriteWords(level, {level_vtable});
        // The move counters and cycle totals as a fresh level holds them.
        WriteWords(level + 4392, {0, 0});
        WriteWords(level + 4444, {0});
        world = AllocData(1800);
        Fake(kWorldCast, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 EXPECT_EQ(c->ecx, level);
                 return world;
             }));
        WriteWords(level_vtable + 140, {kMove});
        WriteWords(level_vtable + 176, {FakeAt(Stdcall(6, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       fits.push_back(a);
                       if (fit_result != 0) WriteFloat(a[3], fit_to);
                       return fit_result;
                   }))});
        WriteWords(level_vtable + 180, {FakeAt(Stdcall(6, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       nudges.push_back(a);
                       if (nudge) nudge(a);
                       return 0u;
                   }))});
        WriteWords(level_vtable + 184, {FakeAt(Stdcall(8, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       PassHostGuardsAt(c, kLevelEncroachmentTag);
                       encroachments.push_back(a);
                       return refused.count(a[0]) ? 1u : 0u;
                   }))});
        WriteWords(level_vtable + 188, {FakeAt(Stdcall(10, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       checks.push_back(a);
                       return checks.size() > fit_from_check ? 1u : 0xFu;
                   }))});
        WriteWords(level_vtable + 204, {FakeAt(Stdcall(14, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       queries.push_back(a);
                       WriteGuestU32(kMemStack, 0x02800400);
                       if (new_chunk) WriteGuestU32(kMemStack + 12, 0x02900000);
                       uint32_t head = 0;
                       for (size_t i = hits.size(); i-- > 0;) {
                           uint32_t r = AllocData(44);
                           WriteWords(r, {head, hits[i].actor, W(1.5f), W(2.5f), W(3.5f), 0, 0, 0, 0x77, W(hits[i].time),
                                          0x1234 + uint32_t(i)});
                           head = r;
                       }
                       return head;
                   }))});
        query = AllocData(16);
        uint32_t qvt = AllocData(16);
        WriteWords(qvt + 8, {FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       membership.push_back({1, a[0]});
                       return 0u;
                   })),
                             FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                                 membership.push_back({0, a[0]});
                                 return 0u;
                             }))});
        WriteWords(query, {qvt});
        WriteWords(level + 236, {query});

        Fake(kNearlyZero, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
                 for (int i = 0; i < 3; ++i)
                     if (std::fabs(F(ReadGuestU32(c->ecx + 4 * i))) >= 1e-4) return 0u;
                 return 1u;
             }));
        Fake(kHasRef, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 return with_ref.count(c->ecx) ? 1u : 0u;
             }));
        Fake(kStampTag, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 stamped.push_back(a[0]);
                 return 0u;
             }));
        Fake(kBlocks, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 block_tests.push_back({c->ecx, a[0]});
                 return blockers.count(a[0]) ? 1u : 0u;
             }));
        Fake(kBasedOn, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 for (uint32_t x = c->ecx; x != 0; x = ReadGuestU32(x + 536))
                     if (x == a[0]) return 1u;
                 return 0u;
             }));
        Fake(kSetRotation, [this](GuestContext* c) {
            rotations.push_back({c->eax, ReadGuestU32(c->edi), ReadGuestU32(c->edi + 4), ReadGuestU32(c->edi + 8)});
            for (int i = 0; i < 3; ++i) WriteGuestU32(c->eax + 632 + 4 * i, ReadGuestU32(c->edi + 4 * i));
            c->esp += 4;
        });
        Fake(kNotifyEvent, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 touch_log.push_back({'n', c->ecx, a[0]});
                 return 0u;
             }));
        Fake(kTouchBegin, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 touch_log.push_back({'t', c->ecx, a[0]});
                 return 0u;
             }));
        Fake(kTouchRemove, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 touch_log.push_back({'e', c->ecx, a[0], a[1]});
                 for (uint32_t s = 0; s < 16; s += 4)
                     if (ReadGuestU32(c->ecx + 576 + s) == a[0]) WriteGuestU32(c->ecx + 576 + s, 0);
                 return 0u;
             }));
        Fake(kOverlaps, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 touch_log.push_back({'o', a[0]});
                 return overlapping.count(a[0]) ? 1u : 0u;
             }));
        // The turn frame: the source frame's axes turned about z by the rotator's yaw.
        Fake(kRotatedCopy, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 turns.push_back({ReadGuestU32(a[1]), ReadGuestU32(a[1] + 4), ReadGuestU32(a[1] + 8)});
                 const double angle = static_cast<int32_t>(ReadGuestU32(a[1] + 4)) * (M_PI / 32768.0);
                 for (int axis = 0; axis < 4; ++axis) {
                     double x = F(ReadGuestU32(c->ecx + 12 * axis)), y = F(ReadGuestU32(c->ecx + 12 * axis + 4));
                     WriteFloat(a[0] + 12 * axis, float(x * std::cos(angle) - y * std::sin(angle)));
                     WriteFloat(a[0] + 12 * axis + 4, float(x * std::sin(angle) + y * std::cos(angle)));
                     WriteGuestU32(a[0] + 12 * axis + 8, ReadGuestU32(c->ecx + 12 * axis + 8));
                 }
                 return a[0];
             }));
        Fake(kTransformDirection, Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 for (int axis = 0; axis < 3; ++axis) {
                     double sum = 0;
                     for (int i = 0; i < 3; ++i)
                         sum += double(F(ReadGuestU32(c->ecx + 4 * i))) * F(ReadGuestU32(a[1] + 12 + 12 * axis + 4 * i));
                     WriteGuestU32(a[0] + 4 * axis, W(float(sum)));
                 }
                 return a[0];
             }));
        Fake(kReleaseTo, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 releases.push_back({c->ecx, a[0], ReadGuestU32(kMemStack)});
                 return 0u;
             }));
        Fake(kLogf, Cdecl(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 logs.push_back(a);
                 return 0u;
             }));
        Fake(kSetBase, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 set_bases.push_back({c->ecx, a[0], a[1]});
                 return 0u;
             }));
        actor_vtable = AllocData(256);
        WriteWords(actor_vtable + 180, {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       notified.push_back({c->ecx, a[0], a[1]});
                       return 0u;
                   }))});
        m = Actor(0x3);
        SetActors({m});
    }
    void TearDown() override {
        GuestTimestampOverride = nullptr;
        EngineFixture::TearDown();
    }
    // An actor allowed to move, with collision bits, at a distinctive place.
    // The record is an actor as its construction leaves it: the class's defaults, which are
    // zero in every field a test does not set (no base, no touching actors, no flags).
    uint32_t Actor(uint32_t collision_bits, uint32_t class_global = 0) {
        uint32_t a = AllocZeroedData(2000);
        WriteWords(a, {actor_vtable});
        uint32_t name = AllocData(32);
        WriteWords(names + 4 * actor_count, {name});
        WriteWords(a + 32, {actor_count++});
        WriteWords(a + 36, {class_global ? ReadGuestU32(class_global) : plain_class});
        WriteWords(a + 940, {0x200});
        WriteWords(a + 996, {collision_bits});
        WriteFloat(a + 988, 1.75f), WriteFloat(a + 992, 2.625f);
        WriteFloat(a + 620, 10.5f + actor_count), WriteFloat(a + 624, -4.25f), WriteFloat(a + 628, 6.125f);
        WriteWords(a + 632, {0x10, 0x4000, 0x20});
        return a;
    }
    void SetActors(std::vector<uint32_t> actors) {
        uint32_t data = AllocData(4 * uint32_t(actors.size()) + 4);
        for (size_t i = 0; i < actors.size(); ++i) WriteGuestU32(data + 4 * uint32_t(i), actors[i]);
        WriteWords(level + 40, {data, uint32_t(actors.size())});
    }
    uint32_t Move(uint32_t actor, std::array<float, 3> d, std::array<uint32_t, 3> r, std::array<uint32_t, 5> flags = {}) {
        return CallThiscall(kMove, level, {actor, W(d[0]), W(d[1]), W(d[2]), r[0], r[1], r[2], hit, flags[0], flags[1],
                                           flags[2], flags[3], flags[4]});
    }
    std::array<float, 3> Location(uint32_t a) {
        return {F(ReadGuestU32(a + 620)), F(ReadGuestU32(a + 624)), F(ReadGuestU32(a + 628))};
    }
    // The pull-back's formula: the achieved displacement and time for a hit at `t`.
    struct Expected {
        std::array<float, 3> achieved;
        float time;
    };
    Expected PullBack(std::array<float, 3> d, float t) {
        float length = float(std::sqrt(double(float(double(d[0]) * d[0] + double(d[1]) * d[1] + double(d[2]) * d[2]))));
        double scale = kC1Value / double(length);
        Expected e{};
        double reach = (length + 2.0) * t;
        if (reach < 2.0) return {{0, 0, 0}, 0.0f};
        for (int i = 0; i < 3; ++i) {
            double d2 = 2.0 * float(d[i] * scale);
            e.achieved[i] = float((d[i] + d2) * t - d2);
        }
        e.time = float((reach - 2.0) / length);
        return e;
    }

    uint32_t level = 0, level_vtable = 0, world = 0, query = 0, names = 0, log_device = 0, plain_class = 0,
             actor_vtable = 0, actor_count = 0, m = 0, hit = 0;
    std::vector<Hit> hits;
    std::set<uint32_t> blockers, with_ref, refused, overlapping;
    std::vector<std::vector<uint32_t>> fits, nudges, encroachments, checks, queries, membership, block_tests,
        rotations, touch_log, turns, releases, logs, set_bases, notified;
    std::vector<uint32_t> stamped;
    std::function<void(const std::vector<uint32_t>&)> nudge;
    uint32_t fit_result = 1;
    float fit_to = 0;
    size_t fit_from_check = 0;
    bool new_chunk = false;

    // Fills the stack the call will use with a pattern, so that a local read before it is
    // written shows.
    void DirtyStack() {
        for (uint32_t a = kStackTop - 0x4000; a < kStackTop - 0x40; a += 4) WriteGuestU32(a, 0xA5A5A5A5);
    }
    void SetUpHit() {
        hit = AllocData(44);
        for (uint32_t i = 0; i < 44; i += 4) WriteGuestU32(hit + i, 0xABAB0000 + i);
    }
};

// ---------------------------------------------------------------------------
// Swept move

class MoveTest : public MovesTest {
protected:
    void SetUp() override {
        MovesTest::SetUp();
        SetUpHit();
    }
    void InitHitRecord() {
        for (uint32_t i = 0; i < 44; i += 4) WriteGuestU32(hit + i, 0);
        WriteFloat(hit + 36, 1.0f);
    }
    // The move's frame laid out by hand as the body leaves it before its hit pass: the
    // arguments, the saved ebp, the locals (mark, list 0, block test 0, length, dir, start,
    // extent), the saved registers and the host guard; esi = the level.
    void EnterMoveFrame(std::array<float, 3> d, float length) {
        PrepareCall({m, W(d[0]), W(d[1]), W(d[2]), 0x10, 0x4000, 0x20, hit, 0, 0, 0, 0, 0});
        after_return = ctx.esp + 4 + 52;
        ctx.esp -= 4;
        WriteWords(ctx.esp, {kSentinelEbp});
        ctx.ebp = ctx.esp;
        ctx.esp -= 276;
        WriteWords(ctx.ebp - 8, {0x02800000, 0x02800010});
        WriteWords(ctx.ebp - 16, {0, 0});
        WriteFloat(ctx.ebp - 20, length);
        for (int i = 0; i < 3; ++i) {
            WriteFloat(ctx.ebp - 32 + 4 * i, float(d[i] * (kC1Value / double(length))));
            WriteGuestU32(ctx.ebp - 56 + 4 * i, ReadGuestU32(m + 620 + 4 * i));
        }
        ctx.esp -= 12;
        WriteWords(ctx.esp, {kSentinelEdi, kSentinelEsi, kSentinelEbx});
        ctx.esp -= 20;
        chain = ReadGuestU32(kpcr);
        WriteWords(ctx.esp, {chain, 0x10fe8, 0x24c0f8, 0, 0});
        WriteGuestU32(kpcr, ctx.esp);
        ctx.esi = level;
        ctx.edi = ctx.ecx = ctx.eax = 0xCCCCCCCC;
    }
    void ExpectReturned(uint32_t eax) {
        EXPECT_EQ(ctx.eax, eax);
        EXPECT_EQ(ctx.esp, after_return);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ReadGuestU32(kpcr), chain);
    }
    uint32_t after_return = 0, chain = 0;
};

TEST_F(MoveTest, NearlyZeroDeltaWithTheSameRotationChangesNothing) {
    EXPECT_EQ(Move(m, {1e-6f, 0, -1e-6f}, {0x10, 0x4000, 0x20}), 1u);
    EXPECT_EQ(ReadGuestU32(level + 4396), 0u);
    EXPECT_EQ(ReadGuestU32(level + 4392), 0u);
    EXPECT_EQ(ReadGuestU32(hit + 36), 0xABAB0024u);
    EXPECT_TRUE(rotations.empty());
}

TEST_F(MoveTest, NewRotationWithoutAttachmentsIsStoredWithoutASweep) {
    EXPECT_EQ(Move(m, {0, 1e-6f, 0}, {0x10, 0x4100, 0x20}), 1u);
    ASSERT_EQ(rotations.size(), 1u);
    EXPECT_EQ(rotations[0], (std::vector<uint32_t>{m, 0x10, 0x4100, 0x20}));
    EXPECT_TRUE(queries.empty());
    EXPECT_EQ(ReadGuestU32(level + 4396), 0u);
    EXPECT_EQ(ReadGuestU32(hit + 36), 0xABAB0024u);
    // The model word, or a class reference, sends it down the full move.
    WriteWords(m + 776, {0x7700});
    EXPECT_EQ(Move(m, {0, 1e-6f, 0}, {0x10, 0x4200, 0x20}), 1u);
    EXPECT_EQ(ReadGuestU32(level + 4396), 1u);
    EXPECT_EQ(ReadGuestU32(hit + 36), 0x3f800000u);
    WriteWords(m + 776, {0});
    with_ref = {m};
    EXPECT_EQ(Move(m, {0, 1e-6f, 0}, {0x10, 0x4300, 0x20}), 1u);
    EXPECT_EQ(ReadGuestU32(level + 4396), 2u);
}

TEST_F(MoveTest, AttachedActorSwingsByTheMaskedYawAndTurnsByTheFullStep) {
    // The turning actor (+394 bit 0) advances its +1348 by the yaw step, and carries its
    // +1976 vector along when its +160 object's byte +81 is 3.
    struct Row {
        uint32_t from, to, swing;
        uint8_t turns, linked_byte;  // linked_byte 0: no +160 object
    };
    for (Row row : {Row{4, 5, 0, 1, 3}, Row{7, 8, 4, 1, 3}, Row{7, 8, 4, 0, 3}, Row{7, 8, 4, 1, 2}, Row{7, 8, 4, 1, 0}}) {
        SCOPED_TRACE(testing::Message() << row.to << " turns " << int(row.turns) << " linked " << int(row.linked_byte));
        turns.clear();
        uint32_t a = Actor(0);
        WriteWords(a + 536, {m});
        WriteWords(a + 632, {0x31, 0x9000, 0x32});
        WriteGuestU8(a + 394, row.turns | 0x10);
        WriteWords(a + 1348, {0x500});
        if (row.linked_byte != 0) {
            uint32_t linked = AllocData(96);
            WriteGuestU8(linked + 81, row.linked_byte);
            WriteWords(a + 160, {linked});
        }
        WriteFloat(a + 1976, 0.5f), WriteFloat(a + 1980, 0.25f), WriteFloat(a + 1984, -1.0f);
        WriteGuestU8(m + 556, 1);
        WriteWords(m + 632, {0x10, row.from, 0x20});
        WriteWords(m + 996, {0});
        SetActors({world, 0, a, m});
        const auto start = Location(m), a_start = Location(a);
        DirtyStack();
        EXPECT_EQ(Move(m, {0, 0, 0}, {0x10, row.to, 0x20}), 1u);
        ASSERT_EQ(turns.size(), 1u);
        EXPECT_EQ(turns[0], (std::vector<uint32_t>{0, row.swing, 0}));
        // Offset = D - D turned by the frame; the attached actor moves by it (delta 0).
        const double angle = int32_t(row.swing) * (M_PI / 32768.0);
        float frame[3][3];
        for (int axis = 0; axis < 3; ++axis) {
            double x = F(ReadGuestU32(kIdentity + 12 + 12 * axis)), y = F(ReadGuestU32(kIdentity + 16 + 12 * axis));
            frame[axis][0] = float(x * std::cos(angle) - y * std::sin(angle));
            frame[axis][1] = float(x * std::sin(angle) + y * std::cos(angle));
            frame[axis][2] = F(ReadGuestU32(kIdentity + 20 + 12 * axis));
        }
        float dvec[3], offset[3];
        for (int i = 0; i < 3; ++i) dvec[i] = start[i] - a_start[i];
        for (int axis = 0; axis < 3; ++axis) {
            double sum = 0;
            for (int i = 0; i < 3; ++i) sum += double(dvec[i]) * frame[axis][i];
            offset[axis] = dvec[axis] - float(sum);
        }
        const auto a_now = Location(a);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(a_now[i], a_start[i] + offset[i]) << i;
        EXPECT_EQ(ReadGuestU32(a + 636), 0x9001u);
        EXPECT_EQ(ReadGuestU32(a + 1348), row.turns ? 0x501u : 0x500u);
        // The attached actor's own move took time 1.0: the carried vector grew by its move.
        const bool carried = row.turns && row.linked_byte == 3;
        EXPECT_EQ(F(ReadGuestU32(a + 1976)), carried ? 0.5f + offset[0] * 1.0f : 0.5f);
        EXPECT_EQ(F(ReadGuestU32(a + 1980)), carried ? 0.25f + offset[1] * 1.0f : 0.25f);
        EXPECT_EQ(ReadGuestU32(m + 636), row.to);
    }
}

TEST_F(MoveTest, PullBackShortOfTheFirstBlockingHit) {
    uint32_t o = Actor(0x20);
    blockers = {o};
    const std::array<float, 3> d{3.5f, -2.25f, 0.75f};
    // A start whose words differ in every byte from the other actors' places.
    WriteFloat(m + 620, 11.3f), WriteFloat(m + 624, -4.7f), WriteFloat(m + 628, 6.1f);
    const auto first_start = Location(m);
    struct Row {
        float t;
        uint32_t result;
    };
    for (Row row : {Row{0.3f, 0}, Row{0.8125f, 1}}) {
        SCOPED_TRACE(row.t);
        hits = {{o, row.t}};
        const auto start = Location(m);
        const Expected e = PullBack(d, row.t);
        EXPECT_EQ(Move(m, d, {0x10, 0x4000, 0x20}), row.result);
        const auto now = Location(m);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(now[i], start[i] + e.achieved[i]) << i;
        EXPECT_EQ(F(ReadGuestU32(hit + 36)), e.time);
        EXPECT_EQ(ReadGuestU32(hit + 4), o);
        EXPECT_EQ(ReadGuestU32(hit + 40), 0x1234u);
    }
    EXPECT_FLOAT_EQ(PullBack(d, 0.3f).time, 0.0f);
    // The sweep: two units past the end, from the start, the extent, collide-with-actors,
    // the world actor, node flags 0, class flag 0.
    const std::vector<uint32_t>& q = queries.back();
    float length = float(std::sqrt(double(float(3.5 * 3.5 + 2.25 * 2.25 + 0.75 * 0.75))));
    double scale = kC1Value / double(length);
    EXPECT_EQ(q[0], kMemStack);
    for (int i = 0; i < 3; ++i) {  // the first move stopped where it began
        EXPECT_EQ(F(queries.front()[4 + i]), first_start[i]) << i;
        EXPECT_EQ(F(q[4 + i]), first_start[i]) << i;
    }
    EXPECT_EQ(q[8], W(1.75f));
    EXPECT_EQ(q[7], W(1.75f));
    EXPECT_EQ(q[9], W(2.625f));
    EXPECT_EQ((std::vector<uint32_t>(q.begin() + 10, q.end())), (std::vector<uint32_t>{1, world, 0, 0}));
    for (int i = 0; i < 3; ++i)  // end = start + delta + 2 dir, per component
        EXPECT_EQ(F(q[1 + i]), float(double(F(q[4 + i])) + d[i] + 2.0 * float(d[i] * scale))) << i;
    EXPECT_EQ(stamped, (std::vector<uint32_t>{m, m}));
    // One full move each, timed: one reading in, one out, and between them the two of the
    // blocker's timed notify pair (counted in both totals).
    EXPECT_EQ(ReadGuestU32(level + 4396), 2u);
    EXPECT_EQ(ReadGuestU32(level + 4392), 2u * (300 - 34));
    EXPECT_EQ(ReadGuestU32(level + 4444), 2u * (100 - 34));
}

TEST_F(MoveTest, PullBackMatchesItsFormulaOnRandomMoves) {
    uint32_t o = Actor(0x20);
    blockers = {o};
    std::mt19937 rng(165);
    std::uniform_real_distribution<float> component(-9.0f, 9.0f), fraction(0.0f, kC1Value);
    for (int n = 0; n < 2000; ++n) {
        const std::array<float, 3> d{component(rng), component(rng), component(rng)};
        const float t = fraction(rng);
        hits = {{o, t}};
        WriteFloat(m + 620, 10.5f), WriteFloat(m + 624, -4.25f), WriteFloat(m + 628, 6.125f);
        const Expected e = PullBack(d, t);
        Move(m, d, {0x10, 0x4000, 0x20});
        const auto now = Location(m);
        ASSERT_EQ(now, (std::array<float, 3>{10.5f + e.achieved[0], -4.25f + e.achieved[1], 6.125f + e.achieved[2]}))
            << n;
        ASSERT_EQ(ReadGuestU32(hit + 36), W(e.time)) << n;
    }
}

// The bounds of the pull-back and of the result, each met exactly: a hit time equal to C1
// pulls nothing back; a reach of exactly 2 units takes the formula (not the stop at the
// start); a time equal to C0 gives 0, the next float above it 1.
TEST_F(MoveTest, PullBackAndResultAtTheirBounds) {
    uint32_t o = Actor(0x20);
    blockers = {o};
    struct Row {
        const char* name;
        float t;
        uint32_t force;
        float moved_x;  // along x, delta (2, 0, 0): length 2, dir C1
        float time;
        uint32_t result;
    };
    const float above_c0 = std::nextafter(kC0Value, 1.0f);
    const Row rows[] = {
        {"time C1", kC1Value, 0, 2.0f, kC1Value, 1},
        {"reach 2", 0.5f, 0, float((2 + 2.0 * kC1Value) * 0.5 - 2.0 * kC1Value), 0.0f, 0},
        {"time C0", kC0Value, 1, 2.0f, kC0Value, 0},
        {"above C0", above_c0, 1, 2.0f, above_c0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        hits = {{o, row.t}};
        const float x = Location(m)[0];
        EXPECT_EQ(Move(m, {2, 0, 0}, {0x10, 0x4000, 0x20}, {0, 0, 0, row.force, 0}), row.result);
        EXPECT_EQ(Location(m)[0], x + row.moved_x);
        EXPECT_EQ(F(ReadGuestU32(hit + 36)), row.time);
    }
}

TEST_F(MoveTest, MovesThatApplyTheWholeDelta) {
    // force_full_move with a blocker recorded; no sweep: no collision bits, a delta of the
    // constant C0 in every component, or a class reference. An Actor2148 is never tested for
    // encroachment.
    uint32_t o = Actor(0x20);
    blockers = {o};
    hits = {{o, 0.5f}};
    struct Row {
        const char* name;
        uint32_t bits, force;
        std::array<float, 3> d;
        bool with_ref;
        uint32_t class_global;
        bool swept, tested;
    };
    const std::array<float, 3> d{-1.5f, 2.75f, 0.125f}, c0{kC0Value, kC0Value, kC0Value};
    const Row rows[] = {
        {"forced", 0x3, 1, d, false, 0, true, false},
        {"no bits 0 and 1", 0x30, 0, d, false, 0, false, true},
        {"C0 delta", 0x3, 0, c0, false, 0, false, true},
        {"C0 but z", 0x3, 0, {kC0Value, kC0Value, 0}, false, 0, true, true},
        {"class reference", 0x3, 0, d, true, 0, false, true},
        {"an Actor2148", 0x30, 0, d, false, kClass2148, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        queries.clear();
        encroachments.clear();
        WriteWords(m + 996, {row.bits});
        WriteWords(m + 36, {row.class_global ? ReadGuestU32(row.class_global) : plain_class});
        with_ref = row.with_ref ? std::set<uint32_t>{m} : std::set<uint32_t>{};
        hits = {{o, row.force ? 0.5f : 1.0f}};  // a blocker at 1.0 is recorded but stops nothing
        const auto start = Location(m);
        EXPECT_EQ(Move(m, row.d, {0x10, 0x4000, 0x20}, {0, 0, 0, row.force, 0}), 1u);
        const auto now = Location(m);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(now[i], start[i] + row.d[i]) << i;
        EXPECT_EQ(queries.size(), row.swept ? 1u : 0u);
        EXPECT_EQ(ReadGuestU32(hit + 4), row.swept ? o : 0u);
        EXPECT_EQ(ReadGuestU32(hit + 36), row.force ? W(0.5f) : 0x3f800000u);
        EXPECT_EQ(encroachments.size(), row.tested ? 1u : 0u);
    }
}

// Each of +996's query bits alone: bit 0 gives the query's actor flag (and the query
// object's membership), bit 1 the world actor; neither stands in for the other.
TEST_F(MoveTest, SweptQueryTakesTheActorFlagFromBitZeroAndTheWorldFromBitOne) {
    struct Row {
        uint32_t bits, check_actors;
        bool world, member;
    };
    for (Row row : {Row{0x1, 1, false, true}, Row{0x2, 0, true, false}, Row{0x3, 1, true, true}}) {
        SCOPED_TRACE(row.bits);
        queries.clear();
        membership.clear();
        WriteWords(m + 996, {row.bits});
        Move(m, {3, 0, 0}, {0x10, 0x4000, 0x20});
        ASSERT_EQ(queries.size(), 1u);
        EXPECT_EQ(queries[0][10], row.check_actors);
        EXPECT_EQ(queries[0][11], row.world ? world : 0u);
        EXPECT_EQ(membership.size(), row.member ? 2u : 0u);
    }
}

TEST_F(MoveTest, ClosedGateAndNullActorChangeNothing) {
    WriteGuestU8(m + 40, 1);
    const auto start = Location(m);
    EXPECT_EQ(Move(m, {1, 2, 3}, {0, 0, 0}), 0u);
    WriteGuestU8(m + 40, 0);
    WriteWords(m + 940, {0x1FF});
    EXPECT_EQ(Move(m, {1, 2, 3}, {0, 0, 0}), 0u);
    EXPECT_EQ(Location(m), start);
    EXPECT_EQ(ReadGuestU32(level + 4396), 0u);
    EXPECT_EQ(ReadGuestU32(hit + 36), 0xABAB0024u);
    // The level-wide switch lets it through.
    WriteWords(kWideSwitch, {1});
    EXPECT_EQ(Move(m, {1, 2, 3}, {0, 0, 0}), 1u);
    WriteWords(kWideSwitch, {0});
    // A null actor: the report returns, and nothing is read or moved, though the
    // level-wide switch would let any actor through.
    WriteWords(kWideSwitch, {1});
    EXPECT_EQ(Move(0, {1, 2, 3}, {0, 0, 0}), 0u);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x23fa30, 0x24bb5c, 1073}));
    EXPECT_EQ(ReadGuestU32(level + 4396), 1u);
    WriteWords(kWideSwitch, {0});
}

TEST_F(MoveTest, RefusedEncroachmentRestoresTheMoverButNotItsAttachedActors) {
    uint32_t a = Actor(0);
    WriteWords(a + 536, {m});
    WriteGuestU8(m + 556, 1);
    SetActors({world, a, m});
    WriteWords(m + 996, {0x1});
    refused = {m};
    new_chunk = true;
    const auto start = Location(m), a_start = Location(a);
    const uint32_t cycles = ReadGuestU32(level + 4392);
    EXPECT_EQ(Move(m, {2.5f, 0, -1}, {0x10, 0x4000, 0x20}), 0u);
    EXPECT_EQ(Location(m), start);
    // The refused move stops its counter: its interval (four readings, the attached actor's
    // move nested inside) and the attached actor's both count.
    EXPECT_EQ(ReadGuestU32(level + 4392), cycles + (300 - 34) + (100 - 34));
    EXPECT_EQ(ReadWords(m + 632, 3), (std::vector<uint32_t>{0x10, 0x4000, 0x20}));
    const auto a_now = Location(a);
    EXPECT_EQ(a_now[0], a_start[0] + 2.5f);
    EXPECT_EQ(membership, (std::vector<std::vector<uint32_t>>{{0, m}, {1, m}}));
    // The encroachment test saw the new place and the new rotation.
    const std::vector<uint32_t>& e = encroachments.back();
    EXPECT_EQ(e, (std::vector<uint32_t>{m, W(start[0] + 2.5f), W(start[1]), W(start[2] - 1), 0x10, 0x4000, 0x20, 0}));
    // The mark: the chunk released, then the top.
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0][0], kMemStack);
    EXPECT_EQ(releases[0][1], 0x02800000u);
    EXPECT_EQ(ReadGuestU32(kMemStack), 0x02800010u);
    EXPECT_TRUE(notified.size() == 1 && notified[0][0] == a);  // only the attached actor's own move went through
}

// The attached actor's own move goes through the level's slot 140 with its displacement, its
// rotation turned by the full yaw step, a fresh local record and the flags (quiet 0,
// ignore_controlled 1, ignore_base_links 1, force_full_move 0, ignore_flag400_blockers 0);
// its carried vector grows by its displacement times the time that move left in the record.
TEST_F(MoveTest, AttachedActorMovesThroughTheLevelSlotWithItsOwnFlags) {
    uint32_t a = Actor(0);
    WriteWords(a + 536, {m});
    WriteWords(a + 632, {0x31, 0x9000, 0x32});
    WriteGuestU8(a + 394, 1);
    WriteWords(a + 1348, {0x500});
    const uint32_t linked = AllocData(96);
    WriteGuestU8(linked + 81, 3);
    WriteWords(a + 160, {linked});
    WriteFloat(a + 1976, 0.5f), WriteFloat(a + 1980, 0.25f), WriteFloat(a + 1984, -1.0f);
    WriteGuestU8(m + 556, 1);
    WriteWords(m + 996, {0});  // no sweep: the whole delta
    SetActors({world, a, m});
    std::vector<uint32_t> args, local_at_call;
    WriteWords(level_vtable + 140, {FakeAt(Stdcall(13, [&](GuestContext*, const std::vector<uint32_t>& v) {
                   args = v;
                   local_at_call = ReadWords(v[7], 11);
                   WriteFloat(v[7] + 36, 0.375f);  // the time its move left
                   return 1u;
               }))});
    // Yaw 0x4000 to 0x4003: the masked swing is 0 (no offset), the full step 3.
    EXPECT_EQ(Move(m, {1.5f, -2.0f, 0.25f}, {0x10, 0x4003, 0x20}), 1u);
    ASSERT_EQ(args.size(), 13u);
    EXPECT_EQ((std::vector<uint32_t>(args.begin(), args.begin() + 7)),
              (std::vector<uint32_t>{a, W(1.5f), W(-2.0f), W(0.25f), 0x31, 0x9003, 0x32}));
    EXPECT_EQ((std::vector<uint32_t>(args.begin() + 8, args.end())), (std::vector<uint32_t>{0, 1, 1, 0, 0}));
    EXPECT_EQ(local_at_call, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3f800000, 0xFFFFFFFF}));
    EXPECT_EQ(ReadGuestU32(a + 1348), 0x503u);
    EXPECT_EQ(ReadWords(a + 1976, 3), (std::vector<uint32_t>{W(0.5f + 1.5f * 0.375f), W(0.25f + -2.0f * 0.375f),
                                                             W(-1.0f + 0.25f * 0.375f)}));
}

TEST_F(MoveTest, MarkRestoredAfterAMove) {
    hits = {};
    EXPECT_EQ(Move(m, {1, 1, 1}, {0x10, 0x4000, 0x20}), 1u);
    EXPECT_TRUE(releases.empty());  // the same chunk: only the top goes back
    EXPECT_EQ(ReadGuestU32(kMemStack), 0x02800010u);
    new_chunk = true;
    EXPECT_EQ(Move(m, {1, 1, 1}, {0x10, 0x4000, 0x20}), 1u);
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0][1], 0x02800000u);
    EXPECT_EQ(ReadGuestU32(kMemStack), 0x02800010u);
    EXPECT_EQ(notified.back(), (std::vector<uint32_t>{m, 0, 0}));
    // Without the timing flag a reading is 0: the stop adds only -34.
    WriteGuestU32(kTimingFlag, 0);
    const uint32_t cycles = ReadGuestU32(level + 4392), stamp = uint32_t(next_stamp);
    Move(m, {1, 1, 1}, {0x10, 0x4000, 0x20});
    EXPECT_EQ(ReadGuestU32(level + 4392), cycles - 34);
    EXPECT_EQ(uint32_t(next_stamp), stamp);
}

// ---------------------------------------------------------------------------
// Hit rules and touching

TEST_F(MoveTest, EarlierOfTwoSolidBlockersStopsTheMove) {
    uint32_t o1 = Actor(0x20), o2 = Actor(0x20);
    blockers = {o1, o2};
    hits = {{o1, 0.75f}, {o2, 0.875f}};
    Move(m, {3, 0, 0}, {0x10, 0x4000, 0x20});
    EXPECT_EQ(ReadGuestU32(hit + 4), o1);
    EXPECT_EQ(block_tests, (std::vector<std::vector<uint32_t>>{{m, o1}}));
}

TEST_F(MoveTest, SolidRulesThatPassAHitOver) {
    struct Row {
        const char* name;
        uint32_t class_global;
        uint8_t flag_byte;
        uint32_t flags392, m_bits;
        std::array<uint32_t, 5> move_flags;
        bool tested;
    };
    const Row rows[] = {
        {"controlled 2148", kClass2148, 0, 0, 0x3, {1, 1, 0, 0, 0}, false},
        {"controlled 1116", kClass1116, 0, 0, 0x3, {1, 1, 0, 0, 0}, false},
        {"controlled, its own bit 0", kClass2148, 1, 0, 0x3, {1, 1, 0, 0, 0}, true},
        {"2148 without the switch", kClass2148, 0, 0, 0x3, {1, 0, 0, 0, 0}, true},
        {"flag 0x400 ignored", 0, 0, 0x400, 0x3, {1, 0, 0, 0, 1}, false},
        {"flag 0x400 kept", 0, 0, 0x400, 0x3, {1, 0, 0, 0, 0}, true},
        {"flag 0x400 ignored, absent", 0, 0, 0x200000, 0x3, {1, 0, 0, 0, 1}, true},
        {"0x200 against bits 1 without 2", 0, 0, 0x200, 0x3, {1, 0, 0, 0, 0}, false},
        {"0x200 against bits 1 and 2", 0, 0, 0x200, 0x7, {1, 0, 0, 0, 0}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        uint32_t o = Actor(0x20, row.class_global);
        WriteGuestU8(o + 40, row.flag_byte);
        WriteWords(o + 392, {row.flags392});
        WriteWords(m + 996, {row.m_bits});
        blockers = {o};
        hits = {{o, 0.5f}};
        block_tests.clear();
        Move(m, {3, 0, 0}, {0x10, 0x4000, 0x20}, row.move_flags);  // quiet: no touch pass
        EXPECT_EQ(block_tests.size(), row.tested ? 1u : 0u);
        EXPECT_EQ(ReadGuestU32(hit + 4), row.tested ? o : 0u);
    }
}

TEST_F(MoveTest, NotANumberDisplacementIsReportedAndDropped) {
    uint32_t o = Actor(0x20);
    blockers = {o};
    hits = {{o, 0.5f}};
    const auto start = Location(m);
    EXPECT_EQ(Move(m, {INFINITY, 0, 0}, {0x10, 0x4000, 0x20}), 0u);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x23d8d8, 0x24bb5c, 1271}));
    EXPECT_EQ(Location(m), start);
    EXPECT_EQ(encroachments.back()[1], W(start[0]));
}

TEST_F(MoveTest, ActorBasedOnTheMoverNeverBlocks) {
    uint32_t o = Actor(0x20), deeper = Actor(0x20);
    WriteWords(o + 536, {m});
    WriteWords(deeper + 536, {o});
    blockers = {o, deeper};
    hits = {{o, 0.25f}, {deeper, 0.5f}};
    for (uint32_t flags : {0u, 1u}) {
        block_tests.clear();
        Move(m, {3, 0, 0}, {0x10, 0x4000, 0x20}, {0, flags, flags, 0, flags});
        EXPECT_TRUE(block_tests.empty());
        EXPECT_EQ(ReadGuestU32(hit + 4), 0u);
    }
}

TEST_F(MoveTest, IgnoredBaseLinksLogTheBlockerPairMoverFirst) {
    uint32_t o = Actor(0x20);
    blockers = {o};
    hits = {{o, 0.5f}};
    Move(m, {3, 0, 0}, {0x10, 0x4000, 0x20}, {0, 0, 1, 0, 0});
    ASSERT_EQ(logs.size(), 1u);
    const uint32_t m_name = ReadGuestU32(names + 4 * ReadGuestU32(m + 32)) + 12,
                   o_name = ReadGuestU32(names + 4 * ReadGuestU32(o + 32)) + 12;
    EXPECT_EQ(logs[0], (std::vector<uint32_t>{log_device, 0x24c11c, m_name, o_name, logs[0][4]}));
    EXPECT_EQ(ReadGuestU32(hit + 4), o);
    // A base-linked pair (their bases meet) is passed over.
    logs.clear();
    uint32_t base = Actor(0);
    WriteWords(m + 536, {base});
    WriteWords(o + 536, {base});
    Move(m, {3, 0, 0}, {0x10, 0x4000, 0x20}, {0, 0, 1, 0, 0});
    EXPECT_TRUE(logs.empty());
    EXPECT_EQ(ReadGuestU32(hit + 4), 0u);
}

TEST_F(MoveTest, QuietMoveChoosesTheBlockerButTouchesNothing) {
    WriteWords(m + 36, {ReadGuestU32(kClass3428)});
    uint32_t soft = Actor(0), solid = Actor(0x20);
    blockers = {solid};
    hits = {{soft, 0.25f}, {solid, 0.5f}};
    WriteWords(m + 576, {soft});
    Move(m, {3, 0, 0}, {0x10, 0x4000, 0x20}, {1, 0, 0, 0, 0});
    EXPECT_EQ(ReadGuestU32(hit + 4), solid);
    EXPECT_TRUE(touch_log.empty());
    EXPECT_EQ(queries.back()[13], 1u);  // the class flag of an Actor3428
    EXPECT_TRUE(encroachments.empty());
    EXPECT_EQ(notified.back(), (std::vector<uint32_t>{m, 1, 0}));
}

TEST_F(MoveTest, SoftBlockerIsRecordedAndThePassGoesOn) {
    WriteWords(m + 36, {ReadGuestU32(kClass3428)});
    uint32_t s1 = Actor(0), s2 = Actor(0);
    WriteWords(s1 + 392, {0x20000000});
    WriteWords(s2 + 392, {0x20000000});
    blockers = {s1, s2};
    hits = {{s1, 0.5f}, {s2, 0.625f}};
    WriteGuestU32(kTimingFlag, 1);
    Move(m, {3, 0, 0}, {0x10, 0x4000, 0x20});
    EXPECT_EQ(ReadGuestU32(hit + 4), s2);
    EXPECT_EQ(ReadGuestU32(hit + 40), 0x1235u);
    // Each soft hit: notify both ways (the struck actor first), then the touch; the touch
    // pass then notifies the blocker again; nothing overlaps in the touching slots.
    EXPECT_EQ(touch_log, (std::vector<std::vector<uint32_t>>{{'n', s1, m},
                                                            {'n', m, s1},
                                                            {'t', m, s1},
                                                            {'n', s2, m},
                                                            {'n', m, s2},
                                                            {'t', m, s2},
                                                            {'n', s2, m},
                                                            {'n', m, s2}}));
    // Three timed notify pairs.
    EXPECT_EQ(ReadGuestU32(level + 4444), 3u * (100 - 34));
}

// One hit on O, M an Actor3428 unless the row says otherwise: which hits are soft, and what
// a soft hit notifies, touches and records; the touch pass passes over soft actors again.
// Logs read "n om" (O notified of M), "t mo" (M starts touching O); the block tests count
// both passes' (a soft hit's own, and its second one under 0x20000000).
TEST_F(MoveTest, SoftHitRules) {
    struct Row {
        const char* name;
        uint32_t m_class, o_class, o_bits, o_flags392;
        char based;  // 'o': O based on M, 'm': M based on O, 's': both on a shared base
        bool blocks;
        std::array<uint32_t, 5> move_flags;
        const char* log;
        size_t block_tests;
    };
    const Row rows[] = {
        {"not blocking", kClass3428, 0, 0, 0, 0, false, {}, "nom nmo tmo", 1},
        {"blocking, no 0x20000000", kClass3428, 0, 0, 0, 0, true, {}, "nom nmo", 1},
        {"based on the mover", kClass3428, 0, 0, 0, 'o', false, {}, "nom nmo", 0},
        {"base-linked, links ignored", kClass3428, 0, 0, 0, 's', false, {0, 0, 1, 0, 0}, "nom nmo", 0},
        {"base-linked, links kept", kClass3428, 0, 0, 0, 's', false, {}, "nom nmo tmo", 1},
        {"the mover based on it", kClass3428, 0, 0, 0, 'm', false, {}, "tmo", 1},
        {"the mover based on it, links ignored", kClass3428, 0, 0, 0, 'm', false, {0, 0, 1, 0, 0}, "", 0},
        {"0x800000 without 0x200", kClass3428, 0, 0, 0x800000, 0, false, {}, "tmo", 1},
        {"0x800000 with 0x200", kClass3428, 0, 0, 0x800200, 0, false, {}, "nom nmo tmo", 1},
        // Bit 5 with 0x20000000 is soft; the touch pass then takes it up as a bit-5 actor.
        {"bit 5 and 0x20000000", kClass3428, 0, 0x20, 0x20000000, 0, false, {}, "nom nmo tmo tmo", 3},
        // Solid: a mover that is no Actor3428, or an actor1080_f: block-tested in both passes.
        {"mover not an Actor3428", 0, 0, 0, 0, 0, false, {}, "tmo", 2},
        {"an actor1080_f", kClass3428, kClass1080F, 0, 0, 0, false, {}, "tmo", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        uint32_t o = Actor(row.o_bits, row.o_class), base = Actor(0);
        WriteWords(m + 36, {row.m_class ? ReadGuestU32(row.m_class) : plain_class});
        WriteWords(o + 392, {row.o_flags392});
        WriteWords(m + 536, {row.based == 'm' ? o : row.based == 's' ? base : 0});
        WriteWords(o + 536, {row.based == 'o' ? m : row.based == 's' ? base : 0});
        blockers = row.blocks ? std::set<uint32_t>{o} : std::set<uint32_t>{};
        hits = {{o, 0.5f}};
        touch_log.clear();
        block_tests.clear();
        Move(m, {3, 0, 0}, {0x10, 0x4000, 0x20}, row.move_flags);
        std::vector<std::vector<uint32_t>> want;
        for (const char* t = row.log; *t; t += t[3] ? 4 : 3) {
            auto who = [&](char c) { return c == 'm' ? m : o; };
            want.push_back({uint32_t(t[0]), who(t[1]), who(t[2])});
        }
        EXPECT_EQ(touch_log, want);
        EXPECT_EQ(block_tests.size(), row.block_tests);
        EXPECT_EQ(ReadGuestU32(hit + 4), 0u);
    }
}

// M with +996 bits 4 and 5 both set and no block test in the hit pass (the one solid hit is
// passed over before its test; the soft blocker is recorded without one): the touch pass
// walks no hits, but still notifies the recorded actor and ends stale touches. With bit 5
// clear the same hits are walked and the passed actor gets its touch.
TEST_F(MoveTest, TouchPassSkipsTheHitsForAMoverWithBitsFourAndFiveWithoutABlockTest) {
    WriteWords(m + 36, {ReadGuestU32(kClass3428)});
    uint32_t passed = Actor(0x20), soft = Actor(0), stale = Actor(0);
    WriteWords(passed + 392, {0x200});    // rule 5: M lacks bit 2
    WriteWords(soft + 392, {0x20000000});  // soft, blocking: recorded
    blockers = {soft};
    for (uint32_t bits : {0x31u, 0x11u}) {
        SCOPED_TRACE(bits);
        WriteWords(m + 996, {bits});
        WriteWords(m + 576, {stale, 0, 0, 0});
        hits = {{passed, 0.125f}, {soft, 0.5f}};  // pulled back to (5 x 0.5 - 2) / 3, past 0.125
        touch_log.clear();
        block_tests.clear();
        Move(m, {3, 0, 0}, {0x10, 0x4000, 0x20});
        EXPECT_EQ(ReadGuestU32(hit + 4), soft);
        std::vector<std::vector<uint32_t>> want{{'n', soft, m}, {'n', m, soft}, {'t', m, soft},
                                                {'n', soft, m}, {'n', m, soft}};
        if (bits == 0x11) want.push_back({'t', m, passed});
        want.push_back({'o', stale});
        want.push_back({'e', m, stale, 0});
        EXPECT_EQ(touch_log, want);
    }
}

TEST_F(MoveTest, TouchPassStartsTouchesBeforeTheBlockerAndEndsStaleOnes) {
    uint32_t passed = Actor(0x20), far = Actor(0x20), blocker = Actor(0x20), stale = Actor(0), kept = Actor(0);
    blockers = {blocker};
    // The walk stops at the pulled-back time: (5 x 0.875 - 2) / 3 lies between 0.25 and 0.875.
    hits = {{passed, 0.25f}, {blocker, 0.875f}, {far, 0.9375f}};
    WriteWords(passed + 392, {0x200});  // skipped in the hit pass (M lacks bits 1 and 2 together)
    WriteWords(m + 996, {0x11});
    WriteWords(m + 576, {stale, 0, kept, stale});
    overlapping = {kept};
    Move(m, {3, 0, 0}, {0x10, 0x4000, 0x20});
    EXPECT_EQ(ReadGuestU32(hit + 4), blocker);
    // The blocker notified; the pass starts a touch with the actor passed before the
    // hit's time; stale touches end, a cleared slot not looked at again.
    EXPECT_EQ(touch_log, (std::vector<std::vector<uint32_t>>{{'n', blocker, m},
                                                            {'n', m, blocker},
                                                            {'t', m, passed},
                                                            {'o', stale},
                                                            {'e', m, stale, 0},
                                                            {'o', kept}}));
    // A hit at the recorded time itself stops the walk (force_full_move keeps the time).
    touch_log.clear();
    hits = {{passed, 0.875f}, {blocker, 0.875f}};
    WriteWords(m + 576, {0, 0, 0, 0});
    Move(m, {3, 0, 0}, {0x10, 0x4000, 0x20}, {0, 0, 0, 1, 0});
    EXPECT_EQ(touch_log, (std::vector<std::vector<uint32_t>>{{'n', blocker, m}, {'n', m, blocker}}));
    // A move that hit nothing still ends stale touches.
    touch_log.clear();
    hits = {};
    WriteWords(m + 576, {0, stale, kept, 0});
    Move(m, {3, 0, 0}, {0x10, 0x4000, 0x20});
    EXPECT_EQ(touch_log, (std::vector<std::vector<uint32_t>>{{'o', stale}, {'e', m, stale, 0}, {'o', kept}}));
}

// The touch pass's base-link rule: with ignore_base_links a passed actor linked to M (M
// based on it, or their bases meeting) gets no touch; without the switch, or unlinked, it
// does. The passed actor is passed over in the hit pass either way (M lacks bits 1 and 2).
TEST_F(MoveTest, TouchPassPassesOverBaseLinkedActorsOnlyWhenLinksAreIgnored) {
    uint32_t passed = Actor(0x20), blocker = Actor(0x20), base = Actor(0), other_base = Actor(0);
    WriteWords(passed + 392, {0x200});
    WriteWords(m + 996, {0x11});
    blockers = {blocker};
    struct Row {
        const char* name;
        uint32_t ignore_base_links, m_base, passed_base;
        bool touched;
    };
    const Row rows[] = {
        {"bases meet, links ignored", 1, base, base, false},
        {"M based on it, links ignored", 1, passed, 0, false},
        {"bases meet, links kept", 0, base, base, true},
        {"M based on it, links kept", 0, passed, 0, true},
        {"bases apart, links ignored", 1, base, other_base, true},
    };
    const std::vector<uint32_t> touch{'t', m, passed};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteWords(m + 536, {row.m_base});
        WriteWords(passed + 536, {row.passed_base});
        hits = {{passed, 0.25f}, {blocker, 0.875f}};
        touch_log.clear();
        Move(m, {3, 0, 0}, {0x10, 0x4000, 0x20}, {0, 0, row.ignore_base_links, 0, 0});
        EXPECT_EQ(ReadGuestU32(hit + 4), blocker);
        EXPECT_EQ(std::count(touch_log.begin(), touch_log.end(), touch), row.touched ? 1 : 0);
    }
}

// Calls that come after an entry inside the routine return past it: the attached actors'
// step follows the hit pass (entry 0xa4ea5 at its rule for solid candidates), and the
// notify follows the push that holds entry 0xa574b; the release follows the notify.
TEST_F(MoveTest, CallsAfterAnEntryReturnPastIt) {
    std::map<std::string, std::vector<uint32_t>> returns;
    auto recorder = [&returns](const char* name, int words) {
        return Stdcall(words, [&returns, name](GuestContext* c, const std::vector<uint32_t>& a) {
            returns[name].push_back(ReadGuestU32(c->esp));
            return a.empty() ? 0u : a[0];
        });
    };
    Fake(kRotatedCopy, recorder("turn frame", 2));
    Fake(kTransformDirection, recorder("turn", 2));
    Fake(kReleaseTo, recorder("release", 1));
    WriteWords(actor_vtable + 180, {FakeAt(recorder("notify", 2))});
    uint32_t a = Actor(0);
    WriteWords(a + 536, {m});
    WriteGuestU8(a + 394, 1);
    uint32_t linked = AllocData(96);
    WriteGuestU8(linked + 81, 3);
    WriteWords(a + 160, {linked});
    WriteGuestU8(m + 556, 1);
    SetActors({world, a, m});
    new_chunk = true;
    EXPECT_EQ(Move(m, {1, 2, 0}, {0x10, 0x4100, 0x20}), 1u);
    for (const char* name : {"turn frame", "turn"}) {
        ASSERT_EQ(returns[name].size(), 1u) << name;
        EXPECT_GT(returns[name][0], 0xa4ea5u) << name;
        EXPECT_LT(returns[name][0], 0xa574bu) << name;
    }
    ASSERT_EQ(returns["notify"].size(), 2u);  // the attached actor's own move, then the mover's
    ASSERT_EQ(returns["release"].size(), 1u);  // only the mover's sweep took a new chunk
    EXPECT_EQ(returns["notify"][0], returns["notify"][1]);
    EXPECT_GT(returns["notify"][0], 0xa574bu);
    EXPECT_GT(returns["release"][0], returns["notify"][0]);
    EXPECT_LT(returns["release"][0], 0xa57b6u);
}

TEST_F(MoveTest, SecondaryEntries) {
    // 0xa4ea5: the hit pass at the solid rules of the hit in ebx, then the rest. The soft
    // hit in hand is taken as a solid candidate there.
    WriteWords(m + 36, {ReadGuestU32(kClass3428)});
    uint32_t soft = Actor(0);
    blockers = {soft};
    InitHitRecord();
    uint32_t record = AllocData(44);
    WriteWords(record, {0, soft, 0, 0, 0, 0, 0, 0, 0, W(0.9375f), 0x99});
    const auto start = Location(m);
    EnterMoveFrame({3, 0, 0}, 3.0f);
    ctx.ebx = record;
    LookupGuestFunction(0xa4ea5)(&ctx);
    ExpectReturned(1);
    EXPECT_EQ(ReadGuestU32(hit + 4), soft);
    EXPECT_EQ(Location(m)[0], start[0] + PullBack({3, 0, 0}, 0.9375f).achieved[0]);
    // 0xa574b: the release and the result.
    InitHitRecord();
    WriteFloat(hit + 36, 0.0f);
    EnterMoveFrame({3, 0, 0}, 1.0f);
    WriteGuestU32(kMemStack, 0x02806000);
    LookupGuestFunction(0xa574b)(&ctx);
    ExpectReturned(0);
    EXPECT_EQ(ReadGuestU32(kMemStack), 0x02800010u);
    // 0xa4a08: the shared exit with ecx = the chain head and eax = the result.
    EnterMoveFrame({3, 0, 0}, 1.0f);
    ctx.ecx = ReadGuestU32(ctx.esp);
    ctx.esp += 20;
    ctx.eax = 0x5A5A;
    LookupGuestFunction(0xa4a08)(&ctx);
    ExpectReturned(0x5A5A);
}

// ---------------------------------------------------------------------------
// Fit of a box

class FitTest : public MovesTest {
protected:
    void SetUp() override {
        MovesTest::SetUp();
        location = AllocData(16);
        WriteFloat(location, 4.5f), WriteFloat(location + 4, -8.25f), WriteFloat(location + 8, 1.125f);
    }
    uint32_t Fit(std::array<float, 3> e, uint32_t check_first) {
        return CallThiscall(kFit, level, {W(e[0]), W(e[1]), W(e[2]), location, 0x6C, check_first});
    }
    std::vector<uint32_t> Words(uint32_t a) { return ReadWords(a, 3); }
    uint32_t location = 0;
};

TEST_F(FitTest, EmptyExtentMakesOneCheckInPlace) {
    fit_from_check = 0;
    const auto before = Words(location);
    EXPECT_EQ(Fit({kC0Value, kC0Value, kC0Value}, 0), 1u);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ((std::vector<uint32_t>(checks[0].begin() + 1, checks[0].end())),
              (std::vector<uint32_t>{before[0], before[1], before[2], W(kC0Value), W(kC0Value), W(kC0Value), 0, world,
                                     0x6C}));
    // The shared record: time 1.0, item -1.
    EXPECT_EQ(ReadWords(checks[0][0] + 36, 2), (std::vector<uint32_t>{0x3f800000, 0xFFFFFFFF}));
    EXPECT_EQ(Words(location), before);
    EXPECT_TRUE(nudges.empty());
    fit_from_check = 1;
    checks.clear();
    EXPECT_EQ(Fit({kC0Value, kC0Value, kC0Value}, 1), 0u);
    EXPECT_EQ(checks.size(), 1u);
    // One component off the constant: the nudges run.
    for (std::array<float, 3> e : {std::array<float, 3>{kC0Value, kC0Value, 0.5f}, {kC0Value, 0.5f, kC0Value}}) {
        checks.clear();
        nudges.clear();
        EXPECT_EQ(Fit(e, 0), 1u);
        EXPECT_EQ(nudges.size(), 14u);
    }
}

TEST_F(FitTest, FitAfterTheAxisNudgesIsWrittenBackWithoutCorners) {
    // Each nudge moves cur a quarter of the way to its target and a little further out, so
    // that the -1 and +1 passes do not bring it back to where it began.
    nudge = [](const std::vector<uint32_t>& a) {
        for (int i = 0; i < 3; ++i) {
            float c = F(ReadGuestU32(a[0] + 4 * i));
            WriteGuestU32(a[0] + 4 * i, W(c + (F(a[1 + i]) - c) * 0.25f + 0.125f * float(i + 1)));
        }
    };
    const std::array<float, 3> e{1.5f, 2.25f, 0.75f};
    float cur[3] = {4.5f, -8.25f, 1.125f};
    std::vector<std::vector<uint32_t>> want;
    for (int s : {-1, 1})
        for (int axis = 0; axis < 3; ++axis) {
            float t[3] = {cur[0], cur[1], cur[2]};
            t[axis] = float(cur[axis] + double(e[axis]) * s);
            want.push_back({W(t[0]), W(t[1]), W(t[2]), W(e[axis])});
            for (int i = 0; i < 3; ++i) cur[i] = cur[i] + (t[i] - cur[i]) * 0.25f + 0.125f * float(i + 1);
        }
    for (int i = 0; i < 3; ++i) ASSERT_NE(W(cur[i]), ReadGuestU32(location + 4 * i)) << i;  // moved on every axis
    fit_from_check = 0;  // check-first 0: never tested in place, though it would fit
    EXPECT_EQ(Fit(e, 0), 1u);
    ASSERT_EQ(nudges.size(), 6u);
    for (size_t n = 0; n < 6; ++n) {
        EXPECT_EQ((std::vector<uint32_t>(nudges[n].begin() + 1, nudges[n].begin() + 5)), want[n]) << n;
        EXPECT_EQ(nudges[n][5], checks[0][0]);  // the shared record
    }
    EXPECT_EQ(Words(location), (std::vector<uint32_t>{W(cur[0]), W(cur[1]), W(cur[2])}));
    EXPECT_EQ(checks.size(), 1u);
    // Check-first 1 with a fitting location: returned at once.
    nudges.clear();
    checks.clear();
    EXPECT_EQ(Fit(e, 1), 1u);
    EXPECT_TRUE(nudges.empty());
    // Check-first 1 with a location that does not fit: the nudges run after that check.
    fit_from_check = 1;
    checks.clear();
    WriteFloat(location, 4.5f), WriteFloat(location + 4, -8.25f), WriteFloat(location + 8, 1.125f);
    EXPECT_EQ(Fit(e, 1), 1u);
    EXPECT_EQ(nudges.size(), 6u);
    EXPECT_EQ(checks.size(), 2u);
    EXPECT_EQ(Words(location), (std::vector<uint32_t>{W(cur[0]), W(cur[1]), W(cur[2])}));
}

TEST_F(FitTest, CornerNudgesAndTheDistanceBound) {
    // Extent (1, 2, 2): squared length 9, bound 9 x 2.25 = 20.25 = 4.5 squared; D = 3 + 3.25.
    const std::array<float, 3> e{1, 2, 2};
    struct Row {
        float to;  // x after the last corner nudge, from 4.5
        uint32_t result;
        size_t checks, fit_from;
    };
    // Within the bound and free; past it; within it but not free.
    for (Row row : {Row{9.0f, 1, 2, 1}, Row{std::nextafter(9.0f, 10.0f), 0, 1, 1}, Row{9.0f, 0, 2, 2}}) {
        SCOPED_TRACE(row.to);
        nudges.clear();
        checks.clear();
        WriteFloat(location, 4.5f), WriteFloat(location + 4, -8.25f), WriteFloat(location + 8, 1.125f);
        nudge = [this, row](const std::vector<uint32_t>& a) {
            if (nudges.size() == 14) WriteGuestU32(a[0], W(row.to));
        };
        fit_from_check = row.fit_from;  // the check after the axis nudges fails
        EXPECT_EQ(Fit(e, 0), row.result);
        ASSERT_EQ(nudges.size(), 14u);
        EXPECT_EQ(checks.size(), row.checks);
        // The corners: i outer, j, k inner; distance D.
        EXPECT_EQ((std::vector<uint32_t>(nudges[6].begin() + 1, nudges[6].begin() + 5)),
                  (std::vector<uint32_t>{W(4.5f - 1), W(-8.25f - 2), W(1.125f - 2), W(6.25f)}));
        EXPECT_EQ(nudges[7][3], W(1.125f + 2));
        EXPECT_EQ(nudges[8][2], W(-8.25f + 2));
        EXPECT_EQ(nudges[10][1], W(4.5f + 1));
        EXPECT_EQ(F(ReadGuestU32(location)), row.result ? row.to : 4.5f);
    }
}

// The corner distance D and the distance bound against their formulas on random extents:
// the squared length narrowed to f32 for the square root, D = root + 0x23d298 stored as
// f32; the bound (x^2 + y^2 + z^2) x the f64 at 0x23ed98, unnarrowed, with a last corner
// nudge just inside or just outside it.
TEST_F(FitTest, CornerDistanceAndBoundMatchTheirFormulasOnRandomExtents) {
    std::mt19937 rng(102);
    std::uniform_real_distribution<float> component(0.01f, 40.0f);
    std::bernoulli_distribution inside(0.5);
    fit_from_check = 1;  // the check after the axis nudges fails, the last one fits
    for (int n = 0; n < 1000; ++n) {
        const std::array<float, 3> e{component(rng), component(rng), component(rng)};
        const double length2 = double(e[0]) * e[0] + double(e[1]) * e[1] + double(e[2]) * e[2];
        const float d = float(std::sqrt(double(float(length2))) + 3.25f);
        // The last corner nudge moves x by the bound's root, one float in or out.
        const double bound = length2 * 2.25;
        float to = float(4.5 + std::sqrt(bound));
        while (double(to) - 4.5 > std::sqrt(bound)) to = std::nextafter(to, 0.0f);
        while ((double(to) - 4.5) * (double(to) - 4.5) > bound) to = std::nextafter(to, 0.0f);
        const bool in = inside(rng);
        if (!in) {
            while ((double(to) - 4.5) * (double(to) - 4.5) <= bound) to = std::nextafter(to, 1e9f);
        }
        nudges.clear();
        checks.clear();
        WriteFloat(location, 4.5f), WriteFloat(location + 4, -8.25f), WriteFloat(location + 8, 1.125f);
        nudge = [this, to](const std::vector<uint32_t>& a) {
            if (nudges.size() == 14) WriteGuestU32(a[0], W(to));
        };
        ASSERT_EQ(Fit(e, 0), in ? 1u : 0u) << n;
        ASSERT_EQ(nudges.size(), 14u);
        for (size_t k = 6; k < 14; ++k) ASSERT_EQ(nudges[k][4], W(d)) << n;
    }
}

// ---------------------------------------------------------------------------
// Placement

class PlaceTest : public MovesTest {
protected:
    uint32_t Place(uint32_t actor, std::array<float, 3> d, uint32_t quiet, uint32_t no_check) {
        return CallThiscall(kPlace, level, {actor, W(d[0]), W(d[1]), W(d[2]), quiet, no_check});
    }
};

TEST_F(PlaceTest, TourPlacementDetachesBasedActorsAndMarks) {
    uint32_t a = Actor(0), other = Actor(0);
    WriteWords(a + 536, {m});
    WriteGuestU8(m + 556, 1);
    SetActors({world, a, 0, other, m});
    WriteWords(m + 996, {0x3});
    WriteWords(m + 660, {0x660660});
    // A destination whose words differ from the old place in every byte.
    EXPECT_EQ(Place(m, {7.3f, 8.1f, -9.7f}, 0, 1), 1u);
    EXPECT_EQ(Location(m), (std::array<float, 3>{7.3f, 8.1f, -9.7f}));
    EXPECT_EQ(ReadWords(m + 648, 3), (std::vector<uint32_t>{W(7.3f), W(8.1f), W(-9.7f)}));
    // Only the two copies: the rotation after the first and the word after the second stay.
    EXPECT_EQ(ReadWords(m + 632, 3), (std::vector<uint32_t>{0x10, 0x4000, 0x20}));
    EXPECT_EQ(ReadGuestU32(m + 660), 0x660660u);
    EXPECT_EQ(set_bases, (std::vector<std::vector<uint32_t>>{{a, 0, 1}}));
    EXPECT_EQ(ReadGuestU8(m + 1013) & 1, 1);
    EXPECT_EQ(membership, (std::vector<std::vector<uint32_t>>{{0, m}, {1, m}}));
    EXPECT_TRUE(fits.empty());
    EXPECT_TRUE(encroachments.empty());
    EXPECT_EQ(notified, (std::vector<std::vector<uint32_t>>{{m, 0, 0}}));
}

TEST_F(PlaceTest, NotANumberDestinationKeepsTheLocationAndStillChecks) {
    WriteWords(m + 996, {0x3});
    fit_result = 0;
    const auto start = Location(m);
    EXPECT_EQ(Place(m, {1, std::nanf(""), 2}, 0, 0), 0u);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ((std::vector<uint32_t>(logs[0].begin(), logs[0].begin() + 3)),
              (std::vector<uint32_t>{log_device, 0x24c0bc, ReadGuestU32(names + 4 * ReadGuestU32(m + 32)) + 12}));
    ASSERT_EQ(fits.size(), 1u);
    EXPECT_EQ(fits[0], (std::vector<uint32_t>{W(1.75f), W(1.75f), W(2.625f), fits[0][3], 0, 0}));
    EXPECT_EQ(ReadWords(fits[0][3], 3), (std::vector<uint32_t>{W(start[0]), W(start[1]), W(start[2])}));
    EXPECT_EQ(Location(m), start);
    EXPECT_EQ(membership.size(), 2u);
    EXPECT_TRUE(notified.empty());
}

// Fit and encroachment both pass: placed and marked; the detaching loop needs based actors
// and a count above 0; no collision-query object, no membership calls.
TEST_F(PlaceTest, PlacementThatPassesItsChecks) {
    struct Row {
        const char* name;
        uint8_t based;
        uint32_t count, query;
        size_t detached;
    };
    uint32_t a = Actor(0);
    WriteWords(a + 536, {m});
    SetActors({world, a, m});
    const uint32_t actors = ReadGuestU32(level + 40);
    const Row rows[] = {
        {"based actors", 1, 3, query, 1},
        {"none based", 0, 3, query, 0},
        {"count 0", 1, 0, query, 0},
        {"negative count", 1, 0xFFFFFFFF, query, 0},
        {"no query object", 1, 3, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        set_bases.clear(), membership.clear(), fits.clear(), encroachments.clear();
        WriteWords(m + 996, {0x3});
        WriteGuestU8(m + 556, row.based);
        WriteGuestU8(m + 1013, 0x80);
        WriteWords(level + 40, {actors, row.count});
        WriteWords(level + 236, {row.query});
        fit_to = 6.5f;
        EXPECT_EQ(Place(m, {1, 2, 3}, 0, 0), 1u);
        EXPECT_EQ(fits.size(), 1u);
        ASSERT_EQ(encroachments.size(), 1u);
        EXPECT_EQ(encroachments[0][1], W(6.5f));  // the fitted destination is tested
        EXPECT_EQ(Location(m), (std::array<float, 3>{6.5f, 2, 3}));
        EXPECT_EQ(set_bases.size(), row.detached);
        EXPECT_EQ(ReadGuestU8(m + 1013), 0x81);
        EXPECT_EQ(membership.size(), row.query ? 2u : 0u);
    }
}

TEST_F(PlaceTest, RefusedPlacementIsRemovedAndAddedAgain) {
    WriteWords(m + 996, {0x1});
    refused = {m};
    const auto start = Location(m);
    EXPECT_EQ(Place(m, {1, 2, 3}, 0, 0), 0u);
    ASSERT_EQ(encroachments.size(), 1u);
    EXPECT_EQ(encroachments[0], (std::vector<uint32_t>{m, W(1), W(2), W(3), 0x10, 0x4000, 0x20, 1}));
    EXPECT_TRUE(fits.empty());  // neither +996 bit 1 nor +940 bit 7
    EXPECT_EQ(Location(m), start);
    EXPECT_EQ(membership, (std::vector<std::vector<uint32_t>>{{0, m}, {1, m}}));
    EXPECT_TRUE(notified.empty());
    // The gate closed: nothing at all.
    membership.clear();
    WriteWords(m + 940, {0});
    EXPECT_EQ(Place(m, {1, 2, 3}, 0, 1), 0u);
    EXPECT_TRUE(membership.empty());
    // A null actor: the report of line 941 returns, and nothing is read or changed, though
    // the level-wide switch would let any actor through.
    WriteWords(kWideSwitch, {1});
    EXPECT_EQ(Place(0, {1, 2, 3}, 0, 1), 0u);
    WriteWords(kWideSwitch, {0});
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x23fa30, 0x24bb5c, 941}));
    EXPECT_TRUE(membership.empty());
    EXPECT_EQ(notified.size(), 0u);
}

TEST_F(PlaceTest, QuietPlacementFitsButKeepsBases) {
    uint32_t a = Actor(0);
    WriteWords(a + 536, {m});
    WriteGuestU8(m + 556, 1);
    SetActors({world, a, m});
    WriteWords(m + 996, {0});
    WriteWords(m + 940, {0x280});  // bit 7 asks for the fit unless the world says 3
    fit_to = 42.5f;
    EXPECT_EQ(Place(m, {1, 2, 3}, 1, 0), 1u);
    EXPECT_EQ(fits.size(), 1u);
    EXPECT_EQ(Location(m), (std::array<float, 3>{42.5f, 2, 3}));
    EXPECT_TRUE(set_bases.empty());
    EXPECT_EQ(ReadGuestU8(m + 1013) & 1, 0);
    EXPECT_TRUE(encroachments.empty());
    EXPECT_EQ(notified, (std::vector<std::vector<uint32_t>>{{m, 1, 0}}));
    WriteGuestU8(world + 1680, 3);
    fits.clear();
    EXPECT_EQ(Place(m, {1, 2, 3}, 1, 0), 1u);
    EXPECT_TRUE(fits.empty());
}

TEST_F(PlaceTest, DetachingLoopEntry) {
    // 0xa4861: ebx = the next index, esi = the actor, edi = the level, the frame as the
    // routine lays it out (result local non-zero).
    uint32_t a = Actor(0), b = Actor(0);
    WriteWords(a + 536, {m});
    WriteWords(b + 536, {m});
    SetActors({world, a, m, b});
    PrepareCall({m, W(3), W(4), W(5), 0, 0});
    const uint32_t after = ctx.esp + 4 + 24;
    ctx.esp -= 4;
    WriteWords(ctx.esp, {kSentinelEbp});
    ctx.ebp = ctx.esp;
    ctx.esp -= 12;
    const uint32_t chain = ReadGuestU32(kpcr);
    WriteWords(ctx.esp, {chain, 0x1a07f0, 0});
    WriteGuestU32(kpcr, ctx.esp);
    ctx.esp -= 28;
    WriteWords(ctx.ebp - 28, {1});
    ctx.esp -= 12;
    WriteWords(ctx.esp, {kSentinelEdi, kSentinelEsi, kSentinelEbx});
    ctx.esi = m, ctx.edi = level, ctx.ebx = 2;
    LookupGuestFunction(0xa4861)(&ctx);
    EXPECT_EQ(ctx.eax, 1u);
    EXPECT_EQ(ctx.esp, after);
    EXPECT_EQ(ReadGuestU32(kpcr), chain);
    EXPECT_EQ(set_bases, (std::vector<std::vector<uint32_t>>{{b, 0, 1}}));
    EXPECT_EQ(Location(m), (std::array<float, 3>{3, 4, 5}));
    EXPECT_EQ(ReadGuestU8(m + 1013) & 1, 1);
}

TEST_F(FitTest, EmptyBoxTailEntry) {
    // 0xa4288: the check's first four arguments pushed; esi = the level, edi = the location.
    PrepareCall({W(kC0Value), W(kC0Value), W(kC0Value), location, 0x6C, 0});
    const uint32_t after = ctx.esp + 4 + 24;
    ctx.esp -= 4;
    WriteWords(ctx.esp, {kSentinelEbp});
    ctx.ebp = ctx.esp;
    ctx.esp -= 12;
    const uint32_t chain = ReadGuestU32(kpcr);
    WriteWords(ctx.esp, {chain, 0x1a07e0, 0});
    WriteGuestU32(kpcr, ctx.esp);
    ctx.esp -= 72;
    ctx.esp -= 12;
    WriteWords(ctx.esp, {kSentinelEdi, kSentinelEsi, kSentinelEbx});
    ctx.esp -= 16;
    WriteWords(ctx.esp, {W(kC0Value), 0, world, 0x6C});
    ctx.esi = level, ctx.edi = location;
    fit_from_check = 0;
    LookupGuestFunction(0xa4288)(&ctx);
    EXPECT_EQ(ctx.eax, 1u);
    EXPECT_EQ(ctx.esp, after);
    EXPECT_EQ(ReadGuestU32(kpcr), chain);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0][1], W(4.5f));
    EXPECT_EQ(checks[0][9], 0x6Cu);
}

// The guard frame of the fit and of the placement: one set of saved registers below the
// locals, and the saved stack pointer at ebp-16 where the calls start.
TEST_F(MovesTest, GuardFramesSaveTheRegistersOnceBelowTheLocals) {
    struct Row {
        const char* routine;
        uint32_t slot, words, locals;  // the level operation it calls, its stack words
        std::function<void()> run;
    };
    uint32_t location = AllocData(16);
    WriteWords(m + 996, {0x1});
    const Row rows[] = {
        {"fit", 188, 10, 72, [&] { CallThiscall(kFit, level, {W(1), W(2), W(3), location, 0, 1}); }},
        {"placement", 184, 8, 28, [&] { CallThiscall(kPlace, level, {m, W(1), W(2), W(3), 0, 0}); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.routine);
        std::vector<uint32_t> seen;
        WriteWords(level_vtable + row.slot, {FakeAt(Stdcall(int(row.words), [&](GuestContext* c, const std::vector<uint32_t>&) {
                       const uint32_t saved = ReadGuestU32(c->ebp - 16);
                       seen = {saved, c->esp + 4 + 4 * row.words, c->ebp - 12 - row.locals - 12};
                       seen.insert(seen.end(), {ReadGuestU32(saved), ReadGuestU32(saved + 4), ReadGuestU32(saved + 8)});
                       return 1u;
                   }))});
        row.run();
        ASSERT_EQ(seen.size(), 6u);
        EXPECT_EQ(seen[0], seen[1]);  // the calls start at the saved stack pointer
        EXPECT_EQ(seen[0], seen[2]);  // right below the locals
        EXPECT_EQ((std::vector<uint32_t>(seen.begin() + 3, seen.end())),
                  (std::vector<uint32_t>{kSentinelEdi, kSentinelEsi, kSentinelEbx}));
    }
}

// The guard pairs of the fit and of the placement: the first throws the caught text on
// from its throw slot, the second appends the routine's name and rethrows.
TEST_F(MovesTest, FitAndPlacementGuardPairs) {
    struct Row {
        uint32_t rethrow, unwind, name_text;
    };
    for (Row row : {Row{0xa4651, 0xa4665, 0x24c06c}, Row{0xa490a, 0xa491e, 0x24c090}}) {
        SCOPED_TRACE(row.rethrow);
        const uint32_t frame = kStackTop - 0x200;
        history.clear();
        GuestThrowReachedHost t = EnterUntilThrow(row.unwind, frame, frame - 0x80);
        EXPECT_EQ(t.object, 0u);
        EXPECT_EQ(t.return_address, row.unwind + 0x1b);
        ExpectLines(history, {{0x229994, row.name_text}});
        EXPECT_EQ(history[0].return_address, row.unwind + 0xf);
        WriteWords(frame - 24, {0x01E0C0DE, 0x5EED});
        t = EnterUntilThrow(row.rethrow, frame, frame - 0x80);
        EXPECT_EQ(t.object, frame - 20);
        EXPECT_EQ(ReadGuestU32(frame - 20), 0x01E0C0DEu);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(t.return_address, row.rethrow + 0x14);
    }
}

TEST_F(MovesTest, GuardedRoutinesNameThemselves) {
    SetUpHit();
    WriteWords(m + 996, {0x1});
    ExpectGuardedRoutinesNameThemselves({
        {"move", 0x24c0f8, kLevelEncroachmentTag, [this] { Move(m, {1, 2, 3}, {0, 0, 0}); }},
    });
}

}  // namespace TW_TEST_FILE_ID
