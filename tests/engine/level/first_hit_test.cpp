// The first accepted segment hit: the collect call, the source and class rules in their
// order, the pass-through and its continued trace, the mark released on every exit.
#include <cmath>
#include <cstring>

#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kFirst = 0xa5b90, kContinueEntry = 0xa5eb1, kContinuedEntry = 0xa5ed3;
constexpr uint32_t kWorldCast = 0x5bb00, kBlocks = 0xa1ea0, kGet1196 = 0x4fff0, kRestore = 0x51b80,
                   kSurfaceFlagged = 0xa2da0;
constexpr uint32_t kMemStack = 0x2c2eec, kC1 = 0x22f1d4, kObjectCount = 0x385120;
constexpr float kC1Value = 0.96875f;

uint32_t W(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

class FirstHitTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        WriteFloat(kC1, kC1Value);
        WriteWords(kObjectCount, {41});
        WriteWords(kMemStack, {0x02800010, 0x02801000, 0x100, 0x02800000});
        for (uint32_t* c : {&class3428, &class1080f, &class1484a, &class2044, &class1196, &plain})
            WriteWords((*c = AllocData(48)) + 40, {0});  // no super class
        class1484b = AllocData(48);
        WriteWords(class1484b + 40, {class1484a});
        WriteWords(0x448bc0, {class3428});
        WriteWords(0x447ff0, {class1080f});
        WriteWords(0x447f88, {class1484a});
        WriteWords(0x448ba4, {class2044});
        Fake(kGet1196, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) { return class1196; }));
        world = AllocZeroedData(1000);  // an actor as its construction leaves it, as Actor's
        Fake(kWorldCast, Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) { return world; }));
        Fake(kBlocks, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 blocks_calls.push_back({c->ecx, a[0]});
                 return blocking ? 1u : 0u;
             }));
        Fake(kRestore, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 marks.push_back(ReadWords(c->ecx, 3));
                 WriteGuestU32(kMemStack, ReadGuestU32(c->ecx + 4));
                 return 0u;
             }));
        Fake(kSurfaceFlagged, Cdecl(11, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 surface_calls.push_back({c->esi});
                 surface_calls.back().insert(surface_calls.back().end(), a.begin(), a.end());
                 return surface_flagged ? 0xABCD0001u : 0xABCD0000u;
             }));
        level = AllocData(64);
        vtable = AllocData(256);
        WriteWords(level, {vtable});
        WriteWords(vtable + 204, {FakeAt(Stdcall(14, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       collect_args = a;
                       WriteGuestU32(kMemStack, 0x02800300);
                       if (pass_guards) {
                           pass_guards = false;
                           PassHostGuards(c_ctx());
                       }
                       uint32_t head = 0;
                       for (size_t i = list.size(); i-- > 0;) {
                           WriteWords(list[i], {head});
                           head = list[i];
                       }
                       return head;
                   }))});
        WriteWords(vtable + 192, {FakeAt(Stdcall(9, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(c->ecx, level);
                       continued.push_back(a);
                       resume_seen = {ReadGuest<float>(a[3]), ReadGuest<float>(a[3] + 4), ReadGuest<float>(a[3] + 8)};
                       if (continued_result == 0) WriteGuestU32(a[0] + 4, 0xC0C0);
                       return continued_result;
                   }))});
        // The start, the end and a distinctive word behind them, one after another: a read past
        // either vector changes the segment.
        start = AllocData(32), end = start + 12, hit = AllocData(44);
        WriteFloat(start + 24, 5000.0f);
        SetPoints({0, 0, 0}, {100, 0, 0});
    }
    GuestContext* c_ctx() { return &ctx; }
    void SetPoints(std::vector<float> s, std::vector<float> e) {
        for (int i = 0; i < 3; ++i) WriteFloat(start + 4 * i, s[i]), WriteFloat(end + 4 * i, e[i]);
    }
    // An actor as its construction leaves it: zero in every field a test does not set.
    uint32_t Actor(uint32_t cls, uint32_t flags392 = 0, uint8_t bits996 = 0) {
        uint32_t a = AllocZeroedData(1000);
        WriteWords(a + 36, {cls});
        WriteWords(a + 392, {flags392});
        WriteGuestU8(a + 996, bits996);
        return a;
    }
    uint32_t Record(uint32_t actor, float time = 0.5f, std::vector<float> location = {40, 0, 0}) {
        uint32_t r = AllocData(44);
        for (uint32_t i = 0; i < 44; i += 4) WriteWords(r + i, {0x7700 + i});
        WriteWords(r + 4, {actor});
        for (int i = 0; i < 3; ++i) WriteFloat(r + 8 + 4 * i, location[i]);
        WriteFloat(r + 36, time);
        return r;
    }
    uint32_t Run(uint32_t source, uint32_t flags) {
        for (uint32_t i = 0; i < 44; i += 4) WriteWords(hit + i, {0x4400 + i});
        marks.clear();
        return CallThiscall(kFirst, level, {hit, source, end, start, flags, W(2.5f), 0x3E000002, 0x3E000003, 0x5A});
    }
    uint32_t level = 0, vtable = 0, world = 0, end = 0, start = 0, hit = 0;
    uint32_t class3428 = 0, class1080f = 0, class1484a = 0, class1484b = 0, class2044 = 0, class1196 = 0, plain = 0;
    std::vector<uint32_t> list, collect_args;
    std::vector<std::vector<uint32_t>> marks, continued, surface_calls;
    std::vector<std::pair<uint32_t, uint32_t>> blocks_calls;
    std::vector<float> resume_seen;
    bool blocking = false, surface_flagged = true, pass_guards = false;
    uint32_t continued_result = 0;
};

TEST_F(FirstHitTest, NothingHitAndTheCollectCall) {
    struct Case {
        uint32_t flags, check_actors;
        bool world;
    };
    for (Case c : {Case{0, 0, false}, Case{0x1, 1, false}, Case{0x4, 1, true}, Case{0x40, 0, true},
                   Case{0x10, 1, false}, Case{0x8, 0, false}, Case{0x200, 0, false}}) {
        WriteWords(kMemStack, {0x02800010});
        EXPECT_EQ(Run(0, c.flags), 1u);
        EXPECT_EQ(collect_args, (std::vector<uint32_t>{kMemStack, W(100), 0, 0, 0, 0, 0, W(2.5f), 0x3E000002,
                                                       0x3E000003, c.check_actors, c.world ? world : 0u, 0x5A, 0}))
            << c.flags;
        EXPECT_EQ(ReadGuest<float>(hit + 36), kC1Value);
        EXPECT_EQ(ReadGuestU32(hit + 4), 0u);
        EXPECT_EQ(ReadGuestU32(hit + 8), 0x4408u) << "location kept";
        EXPECT_EQ(marks, (std::vector<std::vector<uint32_t>>{{kMemStack, 0x02800010, 0x02800000}}));
        EXPECT_EQ(ReadGuestU32(kMemStack), 0x02800010u);
    }
}

// The rules, each row a list whose first accepted record (or none) is known.
TEST_F(FirstHitTest, SourceAndClassRulesInOrder) {
    uint32_t owner2 = Actor(plain), owner1 = Actor(plain), source = Actor(class3428);
    WriteWords(source + 460, {owner1});
    WriteWords(owner1 + 460, {owner2});
    uint32_t plain_source = Actor(plain);
    struct Row {
        const char* what;
        uint32_t source, flags;
        std::vector<uint32_t> actors;
        int accepted;  // index in actors, -1 none
        bool blocking;
    };
    uint32_t a10000 = Actor(plain, 0x10000), a2044 = Actor(class2044), a1484b = Actor(class1484b),
             a1196 = Actor(class1196), a2000 = Actor(plain, 0x20000000, 0x20), soft = Actor(plain, 0, 0),
             hard = Actor(plain, 0, 0x20), a1080 = Actor(class1080f), b40 = Actor(plain, 0, 0x60),
             b10 = Actor(plain, 0, 0x10), b30 = Actor(plain, 0, 0x30),
             not_mover = Actor(plain, 0xFF7EFFFF & ~0x20000000u, 0x20);
    std::vector<Row> rows{
        {"flags 0 accept nothing", 0, 0, {a10000, a2044, a1484b, a1196, a2000, hard}, -1, true},
        {"0x10000 with 0x1", 0, 0x1, {a2044, a10000}, 1, false},
        {"0x10000 without 0x1, first rule decides", 0, 0x10, {a10000, hard}, 1, false},
        {"other +392 bits are not the pass-through's", 0, 0x10, {not_mover}, 0, false},
        {"Actor2044 with 0x2", 0, 0x2, {a1196, a2044}, 1, false},
        {"actor1484_b as actor1484_a", 0, 0x8, {a1484b}, 0, false},
        {"actor1196 with 0x200", 0, 0x200, {a1196}, 0, false},
        {"0x20000000 with 0x80", 0, 0x80, {a2000}, 0, false},
        {"0x10 alone", 0, 0x10, {hard}, 0, false},
        {"0x30: bit 0x40", 0, 0x30, {b10, b40}, 1, false},
        {"0x30: bits 0x10 and 0x20", 0, 0x30, {b30}, 0, false},
        {"0x110 blocking", plain_source, 0x110, {hard}, 0, true},
        {"0x110 not blocking", plain_source, 0x110, {hard}, -1, false},
        {"source, its owners skipped", source, 0x10, {source, owner1, owner2, hard}, 3, false},
        {"Actor3428 source skips soft hits", source, 0x10, {soft, hard}, 1, false},
        {"an actor1080_f is not soft", source, 0x10, {a1080}, 0, false},
        {"0x80 keeps soft hits", source, 0x90, {soft}, 0, false},
        {"no Actor3428 source: soft kept", plain_source, 0x10, {soft}, 0, false},
    };
    for (const Row& row : rows) {
        list.clear();
        for (uint32_t a : row.actors) list.push_back(Record(a));
        blocking = row.blocking;
        uint32_t result = Run(row.source, row.flags);
        if (row.accepted < 0) {
            EXPECT_EQ(result, 1u) << row.what;
            EXPECT_EQ(ReadGuestU32(hit + 4), 0u) << row.what;
        } else {
            EXPECT_EQ(result, 0u) << row.what;
            EXPECT_EQ(ReadWords(hit, 11), ReadWords(list[row.accepted], 11)) << row.what;
        }
        EXPECT_EQ(marks.size(), 1u) << row.what;
    }
    // The blocking test is asked of the source with the hit actor.
    blocks_calls.clear();
    list = {Record(hard)};
    Run(plain_source, 0x110);
    EXPECT_EQ(blocks_calls, (std::vector<std::pair<uint32_t, uint32_t>>{{plain_source, hard}}));
}

// An owner cycle ends the walk as "not an owner".
TEST_F(FirstHitTest, OwnerCycleIsBounded) {
    uint32_t a = Actor(plain), b = Actor(plain), hard = Actor(plain, 0, 0x20);
    WriteWords(a + 460, {b});
    WriteWords(b + 460, {a});
    list = {Record(hard)};
    EXPECT_EQ(Run(a, 0x10), 0u);
}

// The pass-through rule: its four accepting tests, the surface call, the near end and the
// continued trace from just behind the struck point.
TEST_F(FirstHitTest, PassThrough) {
    uint32_t mover = Actor(plain, 0x800000), source = Actor(plain), careful = Actor(plain, 0, 0x08);
    auto run = [&](uint32_t src, float time) {
        list = {Record(mover, time, {40, 3, -2})};
        surface_calls.clear();
        continued.clear();
        return Run(src, 0x44);
    };
    // Without 0x4 the hit is skipped.
    list = {Record(mover)};
    EXPECT_EQ(Run(source, 0x40), 1u);
    // Accepted as an ordinary hit: the source's bit 0x08, a time not below C1, a short segment.
    EXPECT_EQ(run(careful, 0.5f), 0u);
    EXPECT_TRUE(surface_calls.empty());
    EXPECT_EQ(run(source, kC1Value), 0u);
    EXPECT_EQ(run(source, std::nanf("")), 0u);
    EXPECT_TRUE(surface_calls.empty());
    SetPoints({1, 1, 1}, {1.5f, 1.5f, 1.25f});  // squared length 0.5625, not above C1
    EXPECT_EQ(run(source, 0.5f), 0u);
    EXPECT_TRUE(surface_calls.empty());
    SetPoints({1, 1, 1}, {1.625f, 1.75f, 1.125f});  // squared length 31/32, C1 itself
    EXPECT_EQ(run(source, 0.5f), 0u);
    EXPECT_TRUE(surface_calls.empty());
    SetPoints({1, 1, 1}, {1.625f, 1.75f, 1.25f});  // just above: the surface decides
    EXPECT_EQ(run(source, 0.5f), 1u);
    EXPECT_EQ(surface_calls.size(), 1u);
    // The surface without the flag: accepted; the call's words.
    SetPoints({0, 0, 0}, {100, 0, 0});
    surface_flagged = false;
    EXPECT_EQ(run(source, 0.5f), 0u);
    ASSERT_EQ(surface_calls.size(), 1u);
    EXPECT_EQ(surface_calls[0], (std::vector<uint32_t>{list[0], world, 0, 0, 0, W(100), 0, 0, W(2.5f), 0x3E000002,
                                                       0x3E000003, 0x5A}));
    // Flagged: through the surface. The continued trace starts C1 + extent.x behind the hit.
    surface_flagged = true;
    SetPoints({0, 0, 0}, {60, 80, 0});
    EXPECT_EQ(run(source, 0.5f), 0u);
    ASSERT_EQ(continued.size(), 1u);
    EXPECT_EQ(continued[0][0], hit);
    EXPECT_EQ(continued[0][1], source);
    EXPECT_EQ(continued[0][2], end);
    EXPECT_EQ(std::vector<uint32_t>(continued[0].begin() + 4, continued[0].end()),
              (std::vector<uint32_t>{0x44, W(2.5f), 0x3E000002, 0x3E000003, 0x5A}));
    // The direction is the normal routine's: the difference scaled by C1 / its length.
    float step = kC1Value + 2.5f;
    EXPECT_NEAR(resume_seen[0], 40 + 0.6f * kC1Value * step, 1e-4);
    EXPECT_NEAR(resume_seen[1], 3 + 0.8f * kC1Value * step, 1e-4);
    EXPECT_NEAR(resume_seen[2], -2, 1e-6);
    EXPECT_EQ(ReadGuestU32(hit + 4), 0xC0C0u) << "what the continued trace wrote";
    EXPECT_EQ(marks.size(), 1u);
    // The continued trace finds nothing: nothing hit, location the end.
    continued_result = 1;
    EXPECT_EQ(run(source, 0.5f), 1u);
    EXPECT_EQ(ReadGuestU32(hit + 4), 0u);
    EXPECT_EQ(ReadGuest<float>(hit + 36), kC1Value);
    EXPECT_EQ(ReadGuest<float>(hit + 12), 80.0f);
    // Without a source the byte is not read: the other rules decide, here through.
    EXPECT_EQ(run(0, 0.5f), 1u);
    EXPECT_EQ(continued.size(), 1u);
    // Near the end: step not below the segment's length, no continued trace.
    SetPoints({0, 0, 0}, {0, 0, 3.0f});
    EXPECT_EQ(run(source, 0.5f), 1u);
    EXPECT_TRUE(continued.empty());
    EXPECT_EQ(ReadGuest<float>(hit + 16), 3.0f);
    EXPECT_EQ(ReadGuestU32(hit + 4), 0u);
    EXPECT_EQ(marks.size(), 1u);
}

// The entries at the continued trace and behind it, on the frame the routine builds: ebp,
// the 52 bytes of locals, ebx, esi, edi saved, the guard; esi = the level.
TEST_F(FirstHitTest, EntriesAtTheContinuedTrace) {
    for (uint32_t entry : {kContinueEntry, kContinuedEntry}) {
        continued.clear();
        marks.clear();
        continued_result = 1;
        PrepareCall({hit, 0x5005, end, start, 0x54, W(2.5f), 0, 0, 0x5A});
        const uint32_t ret_esp = ctx.esp;
        ctx.esp -= 4;
        WriteWords(ctx.esp, {0xEBEB0002});
        ctx.ebp = ctx.esp;
        ctx.esp -= 52;
        WriteWords(ctx.ebp - 12, {kMemStack, 0x02800010, 0x02800000});
        WriteFloat(ctx.ebp - 24, 7.5f);
        ctx.esp -= 12;
        WriteWords(ctx.esp, {0xD1D10002, 0x51510002, 0xB0B00002});
        ctx.esp -= 20;
        WriteWords(ctx.esp, {ReadGuestU32(kpcr), 0x10fe8, 0x24c178, 0, 0});
        const uint32_t chain = ReadGuestU32(kpcr);
        WriteGuestU32(kpcr, ctx.esp);
        ctx.esi = level;
        ctx.eax = 1;
        ctx.ebx = ctx.edi = ctx.ecx = 0xCCCCCCCC;
        LookupGuestFunction(entry)(&ctx);
        if (entry == kContinueEntry) {
            ASSERT_EQ(continued.size(), 1u);
            EXPECT_EQ(continued[0][1], 0x5005u);
            EXPECT_EQ(resume_seen[0], 7.5f);
        } else {
            EXPECT_TRUE(continued.empty());
        }
        EXPECT_EQ(ctx.eax, 1u);
        EXPECT_EQ(ReadGuestU32(hit + 4), 0u);
        EXPECT_EQ(ReadGuest<float>(hit + 8), 100.0f);
        EXPECT_EQ(marks, (std::vector<std::vector<uint32_t>>{{kMemStack, 0x02800010, 0x02800000}}));
        EXPECT_EQ(ctx.esp, ret_esp + 4 + 36);
        EXPECT_EQ(ctx.ebp, 0xEBEB0002u);
        EXPECT_EQ(ctx.ebx, 0xB0B00002u);
        EXPECT_EQ(ctx.esi, 0x51510002u);
        EXPECT_EQ(ctx.edi, 0xD1D10002u);
        EXPECT_EQ(ReadGuestU32(kpcr), chain);
    }
}

TEST_F(FirstHitTest, GuardNamesTheRoutine) {
    pass_guards = true;
    Run(0, 0x10);
    ExpectLines(history, {{0x229994, 0x24c178}});
}

}  // namespace TW_TEST_FILE_ID
