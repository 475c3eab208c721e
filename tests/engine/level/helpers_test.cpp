// The event thunks, the owner and base chain tests, the blocking test, the lazy getters,
// the collision-result comparator and the object cache key.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

// Runs guest routines by address against guest memory laid out by hand, and compares the returned
// registers with expected values. SetUp replaces the name lookup and the class test with fakes and
// gives actors a vtable whose event call is one too. The lookup and event fakes record into
// fixture members, which a test reads after the call and clears before it repeats one. Class
// globals start filled, so a routine that registers its class on first use does so only where a
// test writes 0 there first.
constexpr uint32_t kFindFunction = 0x37290, kClassIsA = 0x11c60;
constexpr uint32_t kObjectTableCount = 0x385120;
constexpr uint32_t kActor3428Global = 0x448bc0, kActor1172Global = 0x448554, kActor1124Global = 0x447fa8,
                   kActor1484Global = 0x447f8c;

class LevelActorHelpersTest : public EngineFixture {
protected:
    struct EventCall {
        // result_seen is word 0 of the block, copied while the event call is running, because the
        // block may no longer hold it once the thunk has returned.
        uint32_t object, function, block, third, result_seen;
    };
    void SetUp() override {
        EngineFixture::SetUp();
        // The object table count bounds the chain walks; distinctive.
        WriteWords(kObjectTableCount, {37});
        // The three classes have no super, so none passes a class test for another; a test that
        // needs a derived class makes its own.
        class3428 = MakeClass(0);
        class1172 = MakeClass(0);
        class1124 = MakeClass(0);
        WriteWords(kActor3428Global, {class3428});
        WriteWords(kActor1172Global, {class1172});
        WriteWords(kActor1124Global, {class1124});
        Fake(kFindFunction, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 finds.push_back(a[0]);
                 return lookup_result;
             }));
        Fake(kClassIsA, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 // Walks from the object's class at +36 through the super links at +40. For an
                 // actor of a class derived from class3428, the first step misses, the second
                 // matches and the answer is 1.
                 for (uint32_t k = ReadGuestU32(c->ecx + 36); k != 0; k = ReadGuestU32(k + 40))
                     if (k == a[0]) return 1u;
                 // The walk ended without a match; asking for class 0 counts as a match there.
                 return a[0] == 0 ? 1u : 0u;
             }));
        uint32_t event_call = FakeAt(Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            events.push_back({c->ecx, a[0], a[1], a[2], a[1] != 0 ? ReadGuestU32(a[1]) : 0});
            // Off by default: a block with a single argument has no second word, and a write at +4
            // would hit whatever lies behind it.
            if (event_writes_result && a[1] != 0) WriteGuestU32(a[1] + 4, 0x5EED0042);
            // This return value is a decoy. A thunk that handed on the event call's own return
            // instead of its block's result word would give 0xDEAD0000.
            return 0xDEAD0000u;
        }));
        vtable = AllocData(32);
        // The event call is word 4 of the vtable, at byte offset 16.
        WriteWords(vtable, {0, 0, 0, 0, event_call});
    }
    // Only the super link at +40 is written; the other words have no set value and must not be
    // relied on.
    uint32_t MakeClass(uint32_t super) {
        uint32_t k = AllocData(48);
        WriteWords(k + 40, {super});
        return k;
    }
    // An actor as its construction leaves it: zero in every field a test does not set.
    uint32_t MakeActor(uint32_t cls, uint32_t bits996 = 0) {
        // 2,496 bytes reach past +2480, the highest actor field used in these tests.
        uint32_t a = AllocZeroedData(2496);
        WriteWords(a, {vtable});
        WriteWords(a + 36, {cls});
        WriteWords(a + 996, {bits996});
        return a;
    }
    uint32_t class3428 = 0, class1172 = 0, class1124 = 0, vtable = 0;
    uint32_t lookup_result = 0;
    bool event_writes_result = false;
    std::vector<uint32_t> finds;
    std::vector<EventCall> events;
};

TEST_F(LevelActorHelpersTest, ThunksReadTheirNameGlobalAtEachCallAndPassTheirBlock) {
    struct Row {
        uint32_t entry, global;
        int block;  // 0 none, 1 argument in place, 2 {argument, result}
    };
    const Row rows[] = {{0xa1c30, 0x4486b0, 0}, {0xa1c50, 0x448740, 1}, {0xa1c80, 0x4486f0, 0},
                        {0xa1ca0, 0x448584, 1}, {0xa1cd0, 0x44857c, 1}, {0xa1d30, 0x44861c, 1},
                        {0xa1d60, 0x448600, 1}, {0xa1dc0, 0x4486ec, 2}};
    uint32_t object = MakeActor(class1124);
    for (const Row& r : rows) {
        for (uint32_t pass = 0; pass < 2; ++pass) {
            // For global 0x4486b0 the names are 0xDB0 and then 0xDB1, so a thunk that kept the
            // name from its first call fails in the second pass.
            uint32_t name = 0x700 + (r.global & 0xFFF) + pass;  // changes between calls
            WriteWords(r.global, {name});
            lookup_result = pass == 0 ? 0x01F0ABC0 + r.entry : 0;  // a lookup of 0 is still called
            finds.clear();
            events.clear();
            // The lists are named because a braced list cannot stand in a conditional expression,
            // and their backing arrays live until the pass ends.
            std::initializer_list<uint32_t> none{}, one{0xC0FFEE00 + pass};
            uint32_t result = CallThiscall(r.entry, object, r.block == 0 ? none : one);
            ASSERT_EQ(finds.size(), 1u) << std::hex << r.entry;
            EXPECT_EQ(finds[0], name);
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].object, object);
            EXPECT_EQ(events[0].function, lookup_result);
            EXPECT_EQ(events[0].third, 0u);
            if (r.block == 0) {
                EXPECT_EQ(events[0].block, 0u);
            } else {
                EXPECT_NE(events[0].block, 0u);
                EXPECT_EQ(events[0].result_seen, 0xC0FFEE00 + pass) << std::hex << r.entry;
            }
            if (r.block == 2) {
                EXPECT_EQ(result, 0u) << "the result word starts 0";
            }
        }
    }
    // Switched on only after the rows, since this last thunk is the one whose block has a result
    // word to write.
    event_writes_result = true;
    EXPECT_EQ(CallThiscall(0xa1dc0, object, {7}), 0x5EED0042u);
}

TEST_F(LevelActorHelpersTest, ChainTestsFollowOwnerAndBase) {
    for (uint32_t link : {460u, 536u}) {
        // Both links obey the same rules, each through its own routine: +460 is walked by 0xa1e10
        // and +536 by 0xa2000.
        uint32_t entry = link == 460 ? 0xa1e10 : 0xa2000;
        uint32_t a = MakeActor(0), b = MakeActor(0), c = MakeActor(0), stranger = MakeActor(0);
        WriteWords(a + link, {b});
        WriteWords(b + link, {c});
        EXPECT_EQ(CallThiscall(entry, a, {a}), 1u);
        EXPECT_EQ(CallThiscall(entry, a, {b}), 1u);
        EXPECT_EQ(CallThiscall(entry, a, {c}), 1u);  // owner of owner
        EXPECT_EQ(CallThiscall(entry, a, {stranger}), 0u);
        // The chain ends in a 0 link, yet asking for actor 0 must not match that end.
        EXPECT_EQ(CallThiscall(entry, a, {0}), 0u);
        EXPECT_EQ(CallThiscall(entry, 0, {a}), 0u);
        EXPECT_EQ(CallThiscall(entry, 0, {0}), 0u);
        EXPECT_EQ(CallThiscall(entry, c, {a}), 0u);  // not upward
        // A two-actor cycle ends as 0, with exactly one log line.
        WriteWords(c + link, {b});
        // The links now run a, b, c, b, c and so on, so a search for the stranger can end only
        // through the count of 37.
        testing::internal::CaptureStderr();
        uint32_t cycled = CallThiscall(entry, a, {stranger});
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(cycled, 0u);
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        testing::internal::CaptureStderr();
        // c is two links from a, so it is found long before the count runs out, even though the
        // cycle is still there.
        EXPECT_EQ(CallThiscall(entry, a, {c}), 1u);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a walk that finds the actor logs nothing";
    }
}

TEST_F(LevelActorHelpersTest, CycleLimitIsTheObjectTableCount) {
    // A chain of 5 links reaches its end under a count of 5, and is cut under 4.
    uint32_t actors[6];
    for (uint32_t& a : actors) a = MakeActor(0);
    // The last actor keeps link 0, so the chain has a real end and differs from a cycle only in
    // what the count allows.
    for (int i = 0; i < 5; ++i) WriteWords(actors[i] + 460, {actors[i + 1]});
    WriteWords(kObjectTableCount, {5});
    EXPECT_EQ(CallThiscall(0xa1e10, actors[0], {actors[5]}), 1u);
    WriteWords(kObjectTableCount, {4});
    EXPECT_EQ(CallThiscall(0xa1e10, actors[0], {actors[5]}), 0u);
}

TEST_F(LevelActorHelpersTest, LinkedActor3428CastNeedsTheClassAndTheLink) {
    uint32_t derived = MakeClass(class3428);
    uint32_t a = MakeActor(derived), plain = MakeActor(class1124);
    EXPECT_EQ(CallThiscall(0xa1e40, a), 0u);
    WriteWords(a + 2480, {0x1234});
    EXPECT_EQ(CallThiscall(0xa1e40, a), a);
    WriteWords(plain + 2480, {0x1234});
    EXPECT_EQ(CallThiscall(0xa1e40, plain), 0u);
    // The class is registered and linked on first use.
    uint32_t fresh = MakeClass(0);
    std::vector<RecordedCall> regs, links;
    // Reads the return address and the argument straight from the stack and pops only the return
    // address, leaving the argument for the caller to remove.
    Fake(0xc9f10, [&](GuestContext* c) { regs.push_back({ReadGuestU32(c->esp), {ReadGuestU32(c->esp + 4)}});
                                          c->eax = fresh; c->esp += 4; });
    Fake(0xcbff0, Recorder(0, &links));
    WriteWords(kActor3428Global, {0});
    // The actor is of the class the registration fake returns, so the cast succeeds only if that
    // returned class is the one compared.
    uint32_t b = MakeActor(fresh);
    WriteWords(b + 2480, {1});
    EXPECT_EQ(CallThiscall(0xa1e40, b), b);
    ASSERT_EQ(regs.size(), 1u);
    EXPECT_EQ(regs[0].args[0], 0x230498u);
    EXPECT_EQ(links.size(), 1u);
    EXPECT_EQ(ReadGuestU32(kActor3428Global), fresh);
}

TEST_F(LevelActorHelpersTest, BlockingSteps) {
    // The name means the class alone; whether such an actor is linked depends on link_a or link_b,
    // written to +2480.
    uint32_t plain = MakeClass(0), linked3428 = class3428;
    struct Case {
        const char* what;
        // bits_a and bits_b go to +996: 0x2 is bit 1, 0x10 bit 4, 0x20 bit 5, and 0x30 sets bits 4
        // and 5 without bit 1.
        uint32_t class_a, bits_a, link_a, class_b, bits_b, flags392_b, flags448_b, link_b, result;
    };
    // In the kind rows each actor needs the bit numbered by the other's kind. With A of kind 5 and
    // B of kind 4, A needs bit 4 (0x10) and B bit 5 (0x20); swapping the two gives 0. Rows
    // expecting 0 for a clear bit 1 set bits 4 and 5, so that only bit 1 can decide.
    const Case cases[] = {
        {"B 0x800000 alone: A's bit 1", plain, 0x2, 0, plain, 0, 0x800000, 0, 0, 1},
        {"B 0x800000, A bit 1 clear", plain, 0x30, 0, plain, 0x32, 0x800000, 0, 0, 0},
        {"A 3428, B 0x800", linked3428, 0x2, 0, plain, 0, 0, 0x800, 0, 1},
        {"A 3428, B 0x800, A bit 1 clear", linked3428, 0x30, 0, plain, 0x32, 0, 0x800, 0, 0},
        {"B 1172, A plain: B's bit 4", plain, 0x2, 0, class1172, 0x10, 0, 0, 0, 1},
        {"B 1172, A plain: B's bit 5 unused", plain, 0x2, 0, class1172, 0x20, 0, 0, 0, 0},
        {"B 1172, A linked 3428: B's bit 5", linked3428, 0x2, 1, class1172, 0x20, 0, 0, 0, 1},
        {"B 1172, A bit 1 clear", plain, 0x30, 0, class1172, 0x32, 0, 0, 0, 0},
        {"A 1172, B plain: A's bit 4", class1172, 0x10, 0, plain, 0x2, 0, 0, 0, 1},
        {"A 1172, B linked: A's bit 5", class1172, 0x20, 0, linked3428, 0x2, 0, 0, 1, 1},
        {"A 1172, B linked +2480 = 0: bit 4", class1172, 0x20, 0, linked3428, 0x2, 0, 0, 0, 0},
        {"A 1172, B bit 1 clear", class1172, 0x30, 0, plain, 0x30, 0, 0, 0, 0},
        {"kind 4 both, bit 4 on A only", plain, 0x10, 0, plain, 0, 0, 0, 0, 0},
        {"kind 4 both, bit 4 on B only", plain, 0, 0, plain, 0x10, 0, 0, 0, 0},
        {"kind 4 both, bit 4 on both", plain, 0x10, 0, plain, 0x10, 0, 0, 0, 1},
        {"kind 5 (1124) vs kind 4", class1124, 0x10, 0, plain, 0x20, 0, 0, 0, 1},
        {"kind 5 (1124) vs kind 4, wrong bits", class1124, 0x20, 0, plain, 0x10, 0, 0, 0, 0},
        {"kind 5 (linked) vs kind 5", linked3428, 0x20, 1, class1124, 0x20, 0, 0, 0, 1},
        {"3428 unlinked is kind 4", linked3428, 0x10, 0, plain, 0x10, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        // New actors for every row, so no flag or link carries over from the row before.
        uint32_t a = MakeActor(c.class_a, c.bits_a), b = MakeActor(c.class_b, c.bits_b);
        WriteWords(a + 2480, {c.link_a});
        WriteWords(b + 2480, {c.link_b});
        WriteWords(b + 392, {c.flags392_b});
        WriteWords(b + 448, {c.flags448_b});
        EXPECT_EQ(CallThiscall(0xa1ea0, a, {b}), c.result) << c.what;
    }
}

TEST_F(LevelActorHelpersTest, GettersRegisterOnceThenReturnTheGlobal) {
    struct Row {
        uint32_t entry, global, registration, link;
    };
    for (const Row& r : {Row{0xa1d00, kActor1484Global, 0x72000, 0x7ba80}, Row{0xa1d90, kActor1124Global, 0x72540, 0x74740}}) {
        // A mere token, 0x01EB1D00 for the first row; differing per row, it shows which
        // registration a getter's result came from.
        uint32_t fresh = 0x01E10000 + r.entry;
        std::vector<RecordedCall> links;
        uint32_t package = 0;
        // The fake refers to locals of this loop pass, so it must not be called after the pass
        // ends.
        Fake(r.registration, [&](GuestContext* c) { package = ReadGuestU32(c->esp + 4); c->eax = fresh; c->esp += 4; });
        Fake(r.link, Recorder(0, &links));
        WriteWords(r.global, {0});
        EXPECT_EQ(CallCdecl(r.entry), fresh);
        EXPECT_EQ(package, 0x230498u);
        EXPECT_EQ(CallCdecl(r.entry), fresh);
        // One link call after two getter calls shows that the second call took the class from the
        // global.
        EXPECT_EQ(links.size(), 1u);
    }
}

TEST_F(LevelActorHelpersTest, CompareTimeAgainstTheHostOrder) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    uint32_t a = AllocData(44), b = AllocData(44);
    std::mt19937 rng(163);
    std::uniform_real_distribution<float> d(-2.0f, 2.0f);
    for (int i = 0; i < 500; ++i) {
        // Every fifth pair is equal, a case random floats would hardly ever produce; the NaN lines
        // below may then override either side.
        float x = d(rng), y = i % 5 == 0 ? x : d(rng);
        if (i % 17 == 0) x = nan;
        if (i % 19 == 0) y = nan;
        WriteFloat(a + 36, x);
        WriteFloat(b + 36, y);
        // Both comparisons are false when a NaN is involved, so such a pair is wanted as 0, just
        // like an equal one.
        uint32_t want = x < y ? 0xFFFFFFFFu : (x > y ? 1u : 0u);
        EXPECT_EQ(CallCdecl(0xa1bf0, {a, b}), want) << x << " " << y;
    }
}

TEST_F(LevelActorHelpersTest, CacheKeyAgainstTheUnsignedProduct) {
    uint32_t object = AllocData(8);
    EXPECT_EQ(CallCdecl(0x9f6f0, {0xFFFFFFFE, 0}), 0xFFFFFFFEu);
    EXPECT_EQ(ctx.edx, 0xFFFFFFFFu) << "a null object gives the sub-index sign-extended";
    WriteWords(object + 4, {1});
    // The sub-index is signed here too: 1 * 256 + (-1) = 255, with the high word 0.
    EXPECT_EQ(CallCdecl(0x9f6f0, {0xFFFFFFFF, object}), 255u);
    EXPECT_EQ(ctx.edx, 0u);
    std::mt19937 rng(0x9f6f0);
    for (int i = 0; i < 300; ++i) {
        uint32_t n = rng(), s = i % 3 == 0 ? rng() % 256 : rng();
        // (2^24 + 3) * 256 = 2^32 + 768, so the product alone needs the high word; a 32-bit
        // multiplication would keep just 768.
        if (i == 0) n = (1u << 24) + 3;
        WriteWords(object + 4, {n});
        // The count is widened unsigned but the sub-index signed, so a sub-index with its top bit
        // set borrows from the high word.
        uint64_t want = static_cast<uint64_t>(n) * 256 + static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(s)));
        // Called in its own statement because edx is valid only after the call, and the operands
        // of one expression have no fixed order.
        uint32_t lo = CallCdecl(0x9f6f0, {s, object});
        EXPECT_EQ((static_cast<uint64_t>(ctx.edx) << 32) | lo, want) << n << " " << s;
    }
}

}  // namespace TW_TEST_FILE_ID
