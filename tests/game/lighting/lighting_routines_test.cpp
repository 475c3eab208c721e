// The small lighting routines: the vector, rotator and class tests; the saved mark and its
// two releases over a recording memory stack; the value-zeroing callbacks; the fixed event
// line; the typed array pushes and the key sorts against std::sort; the point projection,
// outcodes, the record copy and the reflection coordinates against their formulas.
#include <algorithm>
#include <random>

#include "lighting_fixture.h"
#include "lighting_helpers_model.h"
#include "lighting_tables_model.h"
#include "support/separating_inputs.h"

namespace TW_TEST_FILE_ID {

using LightingRoutinesTest = LightingFixture;

// ---------------------------------------------------------------------------
// Vector, rotator and class tests

TEST_F(LightingRoutinesTest, Float4NotEqual) {
    const float nan = std::bit_cast<float>(0x7FC00123u);
    struct Row {
        float a[4], b[4];
        uint32_t want;
    } rows[] = {
        {{0, 1, 2, nan}, {0, 1, 2, nan}, 1},               // a NaN never equals
        {{-0.0f, 0, 0, 0}, {0, 0, 0, 0}, 0},              // -0 equals +0
        {{1.5f, -2.25f, 3.75f, 8}, {1.5f, -2.25f, 3.75f, 8}, 0},
        {{1.5f, -2.25f, 3.75f, 8}, {1.5f, -2.25f, 3.5f, 8}, 1},  // greater
        {{1.5f, -2.25f, 3.75f, 8}, {1.5f, -2.25f, 3.75f, 9}, 1}, // less, in the last pair
        {{nan, 1, 2, 3}, {0, 1, 2, 3}, 1},
    };
    const uint32_t a = AllocData(16), b = AllocData(16);
    for (const Row& r : rows) {
        for (uint32_t i = 0; i < 4; ++i) {
            WriteFloat(a + 4 * i, r.a[i]);
            WriteFloat(b + 4 * i, r.b[i]);
        }
        EXPECT_EQ(CallThiscall(0x146eb0, a, {b}), r.want);
    }
}

TEST_F(LightingRoutinesTest, FloatScaleAndCopyRoundsEachProduct) {
    const uint32_t a = AllocData(16), out = AllocData(32);
    std::mt19937 rng(0x146f00);
    std::uniform_real_distribution<float> value(-1e4f, 1e4f);
    for (int i = 0; i < 500; ++i) {
        float v[4], s = i == 0 ? 0.0f : value(rng);
        if (i == 0) {
            v[0] = -3.5f, v[1] = 2, v[2] = -0.25f, v[3] = 7;
        } else {
            for (float& x : v) x = value(rng);
        }
        for (uint32_t k = 0; k < 4; ++k) WriteFloat(a + 4 * k, v[k]);
        WriteGuestU32(out + 16, 0x0F0F0F0F);
        ASSERT_EQ(CallThiscall(0x146f00, a, {out, Bits(s)}), out);
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t want = Bits(static_cast<float>(double(s) * v[k]));
            ASSERT_EQ(ReadGuestU32(a + 4 * k), want) << i << " " << k;
            ASSERT_EQ(ReadGuestU32(out + 4 * k), want) << i << " " << k;
        }
        ASSERT_EQ(ReadGuestU32(out + 16), 0x0F0F0F0Fu);
    }
    // s = 0: negative components become -0.
    WriteWords(a, {Bits(-1.5f), Bits(2.0f), Bits(-0.0f), Bits(3.0f)});
    CallThiscall(0x146f00, a, {out, 0});
    EXPECT_EQ(ReadWords(out, 4), (std::vector<uint32_t>{0x80000000u, 0, 0x80000000u, 0}));
}

class ClassTestsTest : public LightingFixture {
protected:
    void SetUp() override {
        LightingFixture::SetUp();
        actor = AllocData(2200);
        controlled_class = AllocData(64);
        base_class = AllocData(64);
        other_class = AllocData(64);
        WriteGuestU32(controlled_class + 40, base_class);
        WriteGuestU32(base_class + 40, 0);
        WriteGuestU32(other_class + 40, base_class);
        WriteWords(actor + 632, {0x06320001, 0x06320002, 0x06320003});
        WriteWords(actor + 1344, {0x13440001, 0x13440002, 0x13440003});
        FakeClass(0xc9d90, 0xc2870, &made_2148);
        FakeClass(0x71b80, 0x78940, &made_1088);
    }
    // The registration (cdecl, one word: the class record made) and the link (no arguments).
    void FakeClass(uint32_t registration, uint32_t link, const uint32_t* made) {
        Fake(registration, Cdecl(1, [this, registration, made](GuestContext* c, const std::vector<uint32_t>& a) {
                 class_calls.push_back({ReadGuestU32(c->esp), {registration, a[0]}});
                 c->ecx = 0x0ECC0ECC;
                 return *made;
             }));
        Fake(link, Cdecl(0, [this, link](GuestContext* c, const std::vector<uint32_t>&) {
                 class_calls.push_back({ReadGuestU32(c->esp), {link}});
                 c->ecx = 0x1ECC1ECC;
                 return 0x0BADBADu;
             }));
    }
    uint32_t actor = 0, controlled_class = 0, base_class = 0, other_class = 0;
    uint32_t made_2148 = 0, made_1088 = 0;
    std::vector<RecordedCall> class_calls;
};

TEST_F(ClassTestsTest, RotatorByClass) {
    const uint32_t out = AllocData(16);
    // Not registered yet: registered (package text 0x230498) and linked, then the test.
    WriteGuestU32(0x448bb8, 0);
    made_2148 = base_class;
    WriteGuestU32(actor + 36, controlled_class);
    EXPECT_EQ(CallThiscall(0x146f50, actor, {out}), out);
    EXPECT_EQ(ReadWords(out, 3), (std::vector<uint32_t>{0x13440001, 0x13440002, 0x13440003}));
    ASSERT_EQ(class_calls.size(), 2u);
    EXPECT_EQ(class_calls[0].args, (std::vector<uint32_t>{0xc9d90, 0x230498}));
    EXPECT_EQ(class_calls[1].args, (std::vector<uint32_t>{0xc2870}));
    EXPECT_EQ(ReadGuestU32(0x448bb8), base_class);
    for (const RecordedCall& c : class_calls) {
        EXPECT_GT(c.return_address, 0x146f50u);
        EXPECT_LT(c.return_address, 0x146fc0u);
    }
    // Registered: an actor outside the class, and an actor of no class.
    class_calls.clear();
    WriteGuestU32(0x448bb8, controlled_class);
    for (uint32_t k : {other_class, 0u}) {
        WriteGuestU32(actor + 36, k);
        WriteWords(out, {0, 0, 0});
        EXPECT_EQ(CallThiscall(0x146f50, actor, {out}), out);
        EXPECT_EQ(ReadWords(out, 3), (std::vector<uint32_t>{0x06320001, 0x06320002, 0x06320003}));
    }
    EXPECT_TRUE(class_calls.empty());
}

TEST_F(ClassTestsTest, KindNineteenOfActor1088) {
    auto run = [this] {
        PrepareCall({});
        ctx.esi = actor;
        ctx.ecx = 0x5A5A5A5A;
        LookupGuestFunction(0x147020)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.esi, actor);
        return ctx.eax;
    };
    // Kind 18: 0, and the class global is not read (nothing registered while it is 0).
    WriteGuestU32(0x447f74, 0);
    WriteGuestU8(actor + 1001, 18);
    WriteGuestU32(actor + 36, controlled_class);
    EXPECT_EQ(run(), 0u);
    EXPECT_TRUE(class_calls.empty());
    // Kind 19: registered on first use; a class whose chain holds it answers 1.
    WriteGuestU8(actor + 1001, 19);
    made_1088 = base_class;
    EXPECT_EQ(run(), 1u);
    EXPECT_EQ(ctx.ecx, base_class);
    ASSERT_EQ(class_calls.size(), 2u);
    EXPECT_EQ(class_calls[0].args, (std::vector<uint32_t>{0x71b80, 0x230498}));
    EXPECT_EQ(class_calls[1].args, (std::vector<uint32_t>{0x78940}));
    for (const RecordedCall& c : class_calls) {
        EXPECT_GT(c.return_address, 0x147020u);
        EXPECT_LT(c.return_address, 0x147080u);
    }
    // A class outside it: 0.
    WriteGuestU32(0x447f74, controlled_class);
    WriteGuestU32(actor + 36, other_class);
    EXPECT_EQ(run(), 0u);
    EXPECT_EQ(ctx.ecx, controlled_class);
    // A registration that leaves the global 0 makes every kind-19 actor pass.
    class_calls.clear();
    WriteGuestU32(0x447f74, 0);
    made_1088 = 0;
    EXPECT_EQ(run(), 1u);
    EXPECT_EQ(class_calls.size(), 2u);
}

// ---------------------------------------------------------------------------
// Saved marks and pinned items

class SavedMarkTest : public LightingFixture {
protected:
    void SetUp() override {
        LightingFixture::SetUp();
        stack = 0x2c2eec;
        Fake(0x2f560, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 releases.push_back({ReadGuestU32(c->esp), {c->ecx, a[0]}});
                 WriteGuestU32(c->ecx, 0x7E1EA5ED);  // the released stack's top, restored afterwards
                 return 0x0EAA0EAAu;
             }));
    }
    uint32_t stack = 0;
    std::vector<RecordedCall> releases;
};

TEST_F(SavedMarkTest, TakeRecordsTheGlobalStack) {
    WriteWords(stack, {0x00A01234, 0x00A08000, 0x4000, 0x00A01000});
    WriteWords(0x45fad4, {0, 0, 0});
    EXPECT_EQ(CallCdecl(0x14a6e0), stack);
    EXPECT_EQ(ReadWords(0x45fad4, 3), (std::vector<uint32_t>{stack, 0x00A01234, 0x00A01000}));
}

TEST_F(SavedMarkTest, ReleasesRestoreTheStackAndThePinnedItems) {
    const uint32_t a = AllocData(32), b = AllocData(32), c = AllocData(32), d = AllocData(32);
    struct Row {
        const char* name;
        std::vector<uint32_t> slots;
        std::vector<std::pair<uint32_t, uint32_t>> locks;         // item, lock word before
        std::vector<uint32_t> after_unlock, after_unpin;          // the lock words after each routine
        bool chunk_gained;
    } rows[] = {
        {"empty list", {}, {{a, 0x01000005}}, {0x01000005}, {0x01000005}, true},
        {"three items", {a, b, c}, {{a, 0x01000000}, {b, 0x01000123}, {c, 0x01000000}},
         {0, 0x123, 0}, {0, 0x123, 0}, true},
        {"an item listed twice", {a, b, a}, {{a, 0x02000007}, {b, 0x01000000}}, {7, 0}, {7, 0}, false},
        {"lock words below one lock and negative", {c, d}, {{c, 0x00FFFFFF}, {d, 0x80000000}},
         {0xFFFFFFFF, 0x7F000000}, {0x00FFFFFF, 0x80000000}, false},
        {"no chunk gained", {b}, {{b, 0x7F000000}}, {0x7E000000}, {0x7E000000}, false},
    };
    for (const Row& r : rows) {
        for (uint32_t routine : {0x146e00u, 0x14a710u}) {
            SCOPED_TRACE(testing::Message() << r.name << " " << std::hex << routine);
            releases.clear();
            // The mark of another stack than the global one: the routines read it from the mark.
            const uint32_t marked = AllocData(16);
            WriteWords(marked, {0x00B0FF00, 0x00B10000, 0x8000, r.chunk_gained ? 0x00C00000u : 0x00B08000u});
            WriteWords(0x45fad4, {marked, 0x00B01238, 0x00B08000});
            for (auto [item, lock] : r.locks) WriteGuestU32(item + 16, lock);
            for (size_t i = 0; i < r.slots.size(); ++i) WriteGuestU32(kPinnedItems + 4 * uint32_t(i), r.slots[i]);
            WriteGuestU32(kPinnedItems + 4 * uint32_t(r.slots.size()), 0x5107E4D0);
            WriteGuestU32(kPinnedCursor, kPinnedItems + 4 * uint32_t(r.slots.size()));
            if (routine == 0x146e00)
                CallStdcall(routine, {0x0BEEF000});  // the unused word, popped
            else
                CallCdecl(routine);
            EXPECT_EQ(ReadGuestU32(marked), 0x00B01238u);
            EXPECT_EQ(ReadGuestU32(kPinnedCursor), kPinnedItems);
            EXPECT_EQ(ReadGuestU32(kPinnedItems + 4 * uint32_t(r.slots.size())), 0x5107E4D0u);
            const auto& want = routine == 0x146e00 ? r.after_unlock : r.after_unpin;
            for (size_t i = 0; i < r.locks.size(); ++i) EXPECT_EQ(ReadGuestU32(r.locks[i].first + 16), want[i]) << i;
            if (r.chunk_gained) {
                ASSERT_EQ(releases.size(), 1u);
                EXPECT_EQ(releases[0].args, (std::vector<uint32_t>{marked, 0x00B08000}));
                EXPECT_GT(releases[0].return_address, routine);
                EXPECT_LT(releases[0].return_address, routine == 0x146e00 ? 0x146e6cu : 0x14a793u);
            } else {
                EXPECT_TRUE(releases.empty());
            }
        }
    }
}

// The list is released from its last slot down: the last slot's item here is the first
// slot's word, whose release changes the address the first slot then names.
TEST_F(SavedMarkTest, TheLastSlotIsReleasedFirst) {
    const uint32_t marked = AllocData(16);
    WriteWords(marked, {0, 0, 0, 0x00B08000});
    WriteWords(0x45fad4, {marked, 0, 0x00B08000});
    const uint32_t item = 0x01000000 + AllocData(32);
    WriteGuestU32(item + 16, 0x01000000);
    WriteGuestU32(item - 0x01000000 + 16, 0x01000000);
    WriteWords(kPinnedItems, {item, kPinnedItems - 16});
    WriteGuestU32(kPinnedCursor, kPinnedItems + 8);
    CallStdcall(0x146e00, {0});
    EXPECT_EQ(ReadGuestU32(item + 16), 0x01000000u);
    EXPECT_EQ(ReadGuestU32(item - 0x01000000 + 16), 0u);
}

// ---------------------------------------------------------------------------
// Value-zeroing callbacks and the event line

class CallbackTest : public LightingFixture {
protected:
    void SetUp() override {
        LightingFixture::SetUp();
        actor = AllocData(1024 + 16);
        holder = AllocData(1500);
        value = AllocData(16);
        WriteGuestU32(actor + 504, holder);
        WriteFloat(0x25bd34, blink_rate);
    }
    void SetTime(float t) { WriteFloat(holder + 1496, t); }
    uint32_t actor = 0, holder = 0, value = 0;
    float blink_rate = 2.75f;
};

TEST_F(CallbackTest, ZeroAlwaysReturnsTheValueAddress) {
    WriteGuestU32(value, 0x12345678);
    EXPECT_EQ(CallCdecl(0x146d40, {actor, value}), value);
    EXPECT_EQ(ReadGuestU32(value), 0u);
}

// k = the x87 integer (in the control word's rounding) of f32(t K / (n + 1) + 256 m).
TEST_F(CallbackTest, BlinkZeroesOnOddPhases) {
    std::mt19937 rng(0x146d50);
    std::uniform_real_distribution<float> time(0.0f, 400.0f);
    for (uint16_t control : {0x037F, 0x077F, 0x0B7F, 0x0F7F}) {
        ctx.fpu_control = control;
        for (int i = 0; i < 600; ++i) {
            const uint32_t n = i < 100 ? 0 : i < 200 ? 255 : rng() & 0xFF, m = i < 100 ? 0 : rng() & 0xFF;
            const float t = time(rng);
            SetTime(t);
            WriteGuestU8(actor + 1006, n);
            WriteGuestU8(actor + 1007, m);
            WriteGuestU32(value, 0xFACE0001);
            const float x = static_cast<float>(double(t) * blink_rate / double(n + 1) + double(m * 256));
            const uint32_t k = guest::FpuToInt32(&ctx, x);
            CallCdecl(0x146d50, {actor, value});
            ASSERT_EQ(ctx.ecx, k) << t << " " << n << " " << m << " " << control;
            ASSERT_EQ(ReadGuestU32(value), (k & 1) ? 0u : 0xFACE0001u);
        }
    }
    ctx.fpu_control = 0x037F;
}

TEST_F(CallbackTest, EveryOtherChangeFlipsOncePerTime) {
    WriteFloat(0x46b084, 7.5f);
    WriteGuestU32(0x46b080, 0);
    auto run = [this](float t) {
        SetTime(t);
        WriteGuestU32(value, 0xFACE0002);
        return CallCdecl(0x146db0, {actor, value});
    };
    EXPECT_EQ(run(7.5f), 0u);   // the time seen last: no flip, the value kept
    EXPECT_EQ(ReadGuestU32(value), 0xFACE0002u);
    EXPECT_EQ(run(8.0f), 1u);   // a new time flips the toggle and zeroes the value
    EXPECT_EQ(ReadGuestU32(value), 0u);
    EXPECT_EQ(F32At(0x46b084), 8.0f);
    EXPECT_EQ(run(8.0f), 1u);   // the same time again: the same toggle
    EXPECT_EQ(ReadGuestU32(value), 0u);
    EXPECT_EQ(run(8.25f), 0u);
    EXPECT_EQ(ReadGuestU32(value), 0xFACE0002u);
    // A NaN never equals what was kept: every call flips.
    const float nan = std::bit_cast<float>(0x7FC0BEEFu);
    EXPECT_EQ(run(nan), 1u);
    EXPECT_EQ(ReadGuestU32(0x46b084), 0x7FC0BEEFu);
    EXPECT_EQ(run(nan), 0u);
    EXPECT_EQ(run(nan), 1u);
    // A signalling NaN is unordered too, and kept as its word, not quieted on the way.
    const float signalling = std::bit_cast<float>(0x7F80BEEFu);
    EXPECT_EQ(run(signalling), 0u);
    EXPECT_EQ(ReadGuestU32(0x46b084), 0x7F80BEEFu);
    EXPECT_EQ(run(signalling), 1u);
    EXPECT_EQ(ReadGuestU32(value), 0u);
}

TEST_F(LightingRoutinesTest, FixedEventLine) {
    log_lines.clear();
    CallCdecl(0x146b10);
    ASSERT_EQ(log_lines.size(), 1u);
    EXPECT_EQ(log_lines[0].args, (std::vector<uint32_t>{log_device, 763, 0x25bcf8}));
    EXPECT_GT(log_lines[0].return_address, 0x146b10u);
    EXPECT_LT(log_lines[0].return_address, 0x146b61u);
}

// The four guarded routines register their own frame handler (the exception data that
// picks their catch funclets) and are in state 0 while they call out.
TEST_F(LightingRoutinesTest, GuardedRoutinesRegisterTheirOwnHandlerInState0) {
    struct Seen {
        uint32_t handler, state, frame_pointer_offset;
    };
    std::vector<Seen> seen;
    auto record = [&](GuestContext* c) {
        const uint32_t head = ReadGuestU32(kpcr);
        seen.push_back({ReadGuestU32(head + 4), ReadGuestU32(head + 8), c->ebp - head});
    };
    Fake(kLogfEvent, [&](GuestContext* c) {
        record(c);
        c->esp += 4;
    });
    Fake(kMemSet, [&](GuestContext* c) {
        record(c);
        c->esp += 4;
    });
    Fake(0x2f560, [&](GuestContext* c) {  // mem_stack_release_to, this-call ret 4
        record(c);
        c->esp += 8;
    });
    const uint32_t marked = AllocData(16);
    struct Row {
        uint32_t routine, handler;
    } rows[] = {{0x146b10, 0x1a50b0}, {0x146e00, 0x1a50c0}, {0x1471a0, 0x1a50d0}, {0x14a710, 0x1a50f0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.routine);
        seen.clear();
        WriteWords(marked, {0, 0, 0, 0x00C00000});
        WriteWords(0x45fad4, {marked, 0x00B01238, 0x00B08000});
        WriteGuestU32(kPinnedCursor, kPinnedItems);
        const uint32_t head = ReadGuestU32(kpcr);
        if (r.routine == 0x146e00)
            CallStdcall(r.routine, {0});
        else if (r.routine == 0x1471a0)
            BuildFloatTables();
        else
            CallCdecl(r.routine);
        EXPECT_EQ(ReadGuestU32(kpcr), head);
        ASSERT_FALSE(seen.empty());
        for (const Seen& s : seen) {
            EXPECT_EQ(s.handler, r.handler);
            EXPECT_EQ(s.state, 0u);
            EXPECT_EQ(s.frame_pointer_offset, 0xCu);
        }
    }
}

// ---------------------------------------------------------------------------
// Memory-stack pushes, the comparator and the key sorts

class ArrayPushTest : public LightingFixture {
protected:
    void SetUp() override {
        LightingFixture::SetUp();
        stack = AllocData(16);
        Fake(0x2f5b0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 chunks.push_back({ReadGuestU32(c->esp), {c->ecx, a[0]}});
                 WriteGuestU32(c->ecx, next_top);
                 WriteGuestU32(c->ecx + 4, next_top + a[0] + 0x40);
                 c->ecx = 0x0ECC0ECC;
                 c->edx = 0x0EDD0EDD;
                 return 0x0EAA0EAAu;
             }));
    }
    uint32_t Push(uint32_t routine, uint32_t top, uint32_t end, uint32_t count, uint32_t alignment) {
        WriteWords(stack, {top, end});
        chunks.clear();
        return CallCdecl(routine, {stack, count, alignment});
    }
    uint32_t stack = 0, next_top = 0x00C40013;
    std::vector<RecordedCall> chunks;
};

struct PushRow {
    uint32_t routine, element;
};
constexpr PushRow kPushes[] = {{0x14f330, 120}, {0x14f380, 4}, {0x14f3d0, 8}, {0x14f420, 12}};

TEST_F(ArrayPushTest, PushesMatchTheFormula) {
    std::mt19937 rng(0x14f330);
    for (const PushRow& p : kPushes) {
        SCOPED_TRACE(p.element);
        next_top = 0x00C40013;
        // No elements: only the alignment. Ending exactly at the chunk's end: no chunk.
        EXPECT_EQ(Push(p.routine, 0x00901231, 0x00902000, 0, 16), 0x00901240u);
        EXPECT_EQ(ReadGuestU32(stack), 0x00901240u);
        EXPECT_EQ(Push(p.routine, 0x00901231, 0x00901240 + 3 * p.element, 3, 16), 0x00901240u);
        EXPECT_TRUE(chunks.empty());
        // One byte short: a chunk of the block plus the alignment, the block aligned there.
        EXPECT_EQ(Push(p.routine, 0x00901231, 0x00901240 + 3 * p.element - 1, 3, 16), 0x00C40020u);
        EXPECT_EQ(ReadGuestU32(stack), 0x00C40020u + 3 * p.element);
        ASSERT_EQ(chunks.size(), 1u);
        EXPECT_EQ(chunks[0].args, (std::vector<uint32_t>{stack, 3 * p.element + 16}));
        EXPECT_GT(chunks[0].return_address, p.routine);
        EXPECT_LT(chunks[0].return_address, p.routine + 0x50);
        for (int i = 0; i < 1000; ++i) {
            const uint32_t a = 1u << (rng() % 12), top = i % 10 == 0 ? 0xFFFFFF00u + rng() % 0x100 : rng();
            const uint32_t count = rng() % 0x400, end = i % 3 == 0 ? rng() : top + rng() % 0x8000;
            next_top = rng() | 1;
            const uint32_t size = count * p.element;
            uint32_t start = (top + a - 1) & (0u - a);
            const bool refill = start + size > end;
            if (refill) start = (next_top + a - 1) & (0u - a);
            ASSERT_EQ(Push(p.routine, top, end, count, a), start) << i;
            ASSERT_EQ(ReadGuestU32(stack), start + size);
            ASSERT_EQ(chunks.size(), refill ? 1u : 0u);
            if (refill) ASSERT_EQ(chunks[0].args[1], size + a);
        }
    }
}

TEST_F(LightingRoutinesTest, PairKeyCompareIsTheWrappingDifference) {
    const uint32_t a = AllocData(8), b = AllocData(8);
    std::mt19937 rng(0x14f320);
    for (int i = 0; i < 200; ++i) {
        const uint32_t ka = i == 0 ? 0x80000000u : rng(), kb = i == 0 ? 1u : rng();
        WriteWords(a, {0x0A0A0A0A, ka});
        WriteWords(b, {0x0B0B0B0B, kb});
        ASSERT_EQ(CallCdecl(0x14f320, {a, b}), kb - ka);
    }
}

class KeySortTest : public LightingFixture {
protected:
    // Pairs {carried word, key}.
    uint32_t WritePairs(const std::vector<int32_t>& keys) {
        const uint32_t array = AllocData(8 * uint32_t(keys.size()) + 8);
        for (size_t i = 0; i < keys.size(); ++i)
            WriteWords(array + 8 * uint32_t(i), {0xCA000000u + uint32_t(i), uint32_t(keys[i])});
        return array;
    }
    // Record addresses whose f32 at +8 is the key.
    uint32_t WriteRecords(const std::vector<float>& keys) {
        // The records in one block (a run of hundreds of sorts would exhaust the fixture's
        // data area with a block each).
        const uint32_t array = AllocData(4 * uint32_t(keys.size()) + 4), records = AllocData(16 * uint32_t(keys.size()));
        for (size_t i = 0; i < keys.size(); ++i) {
            const uint32_t record = records + 16 * uint32_t(i);
            WriteFloat(record + 8, keys[i]);
            WriteGuestU32(array + 4 * uint32_t(i), record);
        }
        return array;
    }
    static float KeyOf(uint32_t record) { return F32At(record + 8); }
};

TEST_F(KeySortTest, PairSortMatchesStdSortDescending) {
    std::mt19937 rng(0x14fae0);
    for (int round = 0; round < 300; ++round) {
        const uint32_t count = round < 20 ? uint32_t(round) : rng() % 300;
        std::vector<int32_t> keys(count);
        for (int32_t& k : keys) {
            k = int32_t(rng() % 0x40000000) - 0x20000000;  // before the small step
            k += round % 4 == 0 ? 0 : int32_t(rng() % 7);
        }
        if (round % 5 == 0)
            for (int32_t& k : keys) k = int32_t(rng() % 9);  // many equal keys
        const uint32_t array = WritePairs(keys);
        WriteGuestU32(array + 8 * count, 0x5E7E11E1);
        CallCdecl(0x14fae0, {array, count});
        std::vector<std::pair<int32_t, uint32_t>> want, got;
        for (uint32_t i = 0; i < count; ++i) {
            want.push_back({keys[i], 0xCA000000u + i});
            got.push_back({int32_t(ReadGuestU32(array + 8 * i + 4)), ReadGuestU32(array + 8 * i)});
        }
        std::vector<int32_t> sorted = keys;
        std::sort(sorted.begin(), sorted.end(), std::greater<>());
        for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(got[i].first, sorted[i]) << round << " " << i;
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        ASSERT_EQ(got, want) << round;  // every pair kept whole
        ASSERT_EQ(ReadGuestU32(array + 8 * count), 0x5E7E11E1u);
    }
}

TEST_F(KeySortTest, PointerSortMatchesStdSortDescending) {
    std::mt19937 rng(0x14f940);
    for (int round = 0; round < 300; ++round) {
        const uint32_t count = round < 20 ? uint32_t(round) : rng() % 300;
        std::vector<float> keys(count);
        for (float& k : keys) k = float(int32_t(rng() % 2000000) - 1000000) + (round % 2 ? 0.25f : 0.0f);
        const uint32_t array = WriteRecords(keys);
        std::vector<uint32_t> records = ReadWords(array, count);
        CallCdecl(0x14f940, {array, count});
        std::vector<uint32_t> got = ReadWords(array, count);
        std::vector<float> sorted = keys;
        std::sort(sorted.begin(), sorted.end(), std::greater<>());
        for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(KeyOf(got[i]), sorted[i]) << round << " " << i;
        std::sort(records.begin(), records.end());
        std::sort(got.begin(), got.end());
        ASSERT_EQ(got, records);
    }
}

// Keys whose difference rounds to 0 compare equal: with two elements the selection pass
// then swaps them. 1.2 and 1.0 are equal under round to nearest and down, not up; 1.6 and 1.0
// differ under round to nearest.
TEST_F(KeySortTest, PointerKeysCompareByTheRoundedDifference) {
    struct Row {
        float first, second;
        uint16_t control;
        bool swapped;
    } rows[] = {{1.2f, 1.0f, 0x037F, true}, {1.6f, 1.0f, 0x037F, false}, {1.2f, 1.0f, 0x077F, true},
                {1.2f, 1.0f, 0x0B7F, false}, {1.0f, 1.2f, 0x037F, true}};
    for (const Row& r : rows) {
        ctx.fpu_control = r.control;
        const uint32_t array = WriteRecords({r.first, r.second});
        const std::vector<uint32_t> before = ReadWords(array, 2);
        CallCdecl(0x14f940, {array, 2});
        const std::vector<uint32_t> after = ReadWords(array, 2);
        EXPECT_EQ(after[0], r.swapped ? before[1] : before[0]) << r.first << " " << r.second << " " << r.control;
    }
    ctx.fpu_control = 0x037F;
    // A difference out of the integer range is the indefinite 0x80000000, negative.
    const uint32_t array = WriteRecords({-3e9f, 3e9f});
    const std::vector<uint32_t> before = ReadWords(array, 2);
    CallCdecl(0x14f940, {array, 2});
    EXPECT_EQ(ReadWords(array, 2), (std::vector<uint32_t>{before[1], before[0]}));
}

// Equal keys show the path: eight elements take the selection pass (each pass swaps the
// first element with the last of the range: a rotation by one), nine the partition (the
// middle element swapped to the front, and nothing else moves).
TEST_F(KeySortTest, EightElementsSelectNineElementsPartition) {
    for (bool pairs : {true, false}) {
        for (uint32_t count : {8u, 9u}) {
            SCOPED_TRACE(testing::Message() << pairs << " " << count);
            const uint32_t array = pairs ? WritePairs(std::vector<int32_t>(count, 5))
                                         : WriteRecords(std::vector<float>(count, 2.5f));
            const uint32_t width = pairs ? 8 : 4;
            std::vector<uint32_t> before(count), want(count);
            for (uint32_t i = 0; i < count; ++i) before[i] = ReadGuestU32(array + width * i);
            for (uint32_t i = 0; i < count; ++i) want[i] = before[count == 8 ? (i + 1) % 8 : i];
            if (count == 9) std::swap(want[0], want[4]);
            CallCdecl(pairs ? 0x14fae0 : 0x14f940, {array, count});
            for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(ReadGuestU32(array + width * i), want[i]) << i;
        }
    }
}

// The partition path with keys that are equal only after rounding: quarters from 0 to 3, so
// that many pairs differ by 0.25 or by a tie of 0.5, under each rounding mode. The order of
// the records is the one the steps give, computed here with the same comparison.
TEST_F(KeySortTest, PointerSortFollowsTheStepsWhereRoundedKeysAreEqual) {
    std::mt19937 rng(0x14f941);
    for (uint16_t control : {0x037F, 0x077F, 0x0B7F}) {
        ctx.fpu_control = control;
        for (int round = 0; round < 200; ++round) {
            const uint32_t count = 9 + rng() % 60;
            std::vector<float> keys(count);
            for (float& k : keys) k = 0.25f * float(rng() % 13);
            const uint32_t array = WriteRecords(keys);
            std::vector<uint32_t> want = ReadWords(array, count);
            // c(x, y) of the steps, on element indices of `want`.
            auto c = [&](uint32_t x, uint32_t y) {
                return int32_t(guest::FpuToInt32(&ctx, double(KeyOf(want[x])) - KeyOf(want[y])));
            };
            std::vector<std::pair<int32_t, int32_t>> ranges{{0, int32_t(count) - 1}};
            while (!ranges.empty()) {
                auto [lo, hi] = ranges.back();
                ranges.pop_back();
                for (;;) {
                    const int32_t n = hi - lo + 1;
                    if (n <= 8) {
                        for (; hi > lo; --hi) {
                            int32_t m = lo;
                            for (int32_t p = lo + 1; p <= hi; ++p)
                                if (c(m, p) > 0) m = p;
                            std::swap(want[m], want[hi]);
                        }
                        break;
                    }
                    std::swap(want[lo + n / 2], want[lo]);
                    int32_t up = lo, down = hi + 1;
                    for (;;) {
                        do ++up;
                        while (up <= hi && c(lo, up) <= 0);
                        do --down;
                        while (down > lo && c(lo, down) >= 0);
                        if (up > down) break;
                        std::swap(want[up], want[down]);
                    }
                    std::swap(want[lo], want[down]);
                    if (down - 1 - lo >= hi - up) {
                        if (lo + 1 < down) ranges.push_back({lo, down - 1});
                        if (!(up < hi)) break;
                        lo = up;
                    } else {
                        if (up < hi) ranges.push_back({up, hi});
                        if (!(lo + 1 < down)) break;
                        hi = down - 1;
                    }
                }
            }
            CallCdecl(0x14f940, {array, count});
            ASSERT_EQ(ReadWords(array, count), want) << control << " " << round;
        }
    }
    ctx.fpu_control = 0x037F;
}

// The difference wraps: 0x7fffffff - (-2) is negative, so -2 sorts first.
TEST_F(KeySortTest, PairKeysWrap) {
    const uint32_t array = WritePairs({0x7fffffff, -2});
    CallCdecl(0x14fae0, {array, 2});
    EXPECT_EQ(ReadWords(array, 4), (std::vector<uint32_t>{0xCA000001, 0xFFFFFFFE, 0xCA000000, 0x7fffffff}));
    // One element and a negative count change nothing.
    for (uint32_t count : {1u, 0xFFFFFFFFu}) {
        const uint32_t two = WritePairs({3, 9});
        CallCdecl(0x14fae0, {two, count});
        EXPECT_EQ(ReadWords(two, 4), (std::vector<uint32_t>{0xCA000000, 3, 0xCA000001, 9}));
    }
}

// ---------------------------------------------------------------------------
// Point projection, outcodes, the record copy and reflection coordinates

class PointRoutinesTest : public LightingFixture {
protected:
    void SetUp() override {
        LightingFixture::SetUp();
        point = AllocData(128);
        view = AllocData(256);
        WriteFloat(0x297a4c, row_bias);
        // The outcode tables: a distinct byte for each sign of each side.
        WriteBytes(0x25c2d0, kOutcodeBytes, sizeof kOutcodeBytes);
    }
    static constexpr uint8_t kOutcodeBytes[16] = {0x01, 0x10, 0, 0, 0x02, 0x20, 0, 0, 0x04, 0x40, 0, 0, 0x08, 0x80, 0, 0};
    uint32_t point = 0, view = 0;
    float row_bias = 0.4375f;
};

TEST_F(PointRoutinesTest, ProjectionMatchesTheFormula) {
    std::mt19937 rng(0x14f470);
    std::uniform_real_distribution<float> v(-500.0f, 500.0f);
    for (uint16_t control : {0x037F, 0x0F7F}) {
        ctx.fpu_control = control;
        for (int i = 0; i < 1500; ++i) {
            const float x = v(rng), y = v(rng), z = v(rng), cx = v(rng), cy = v(rng), proj = v(rng);
            WriteWords(point, {Bits(x), Bits(y), Bits(z)});
            WriteFloat(view + 192, cx);
            WriteFloat(view + 196, cy);
            WriteFloat(view + 220, proj);
            const double rz = double(proj) / z;
            const float sx = float(cx + x * rz), sy = float(cy + y * rz);
            const uint32_t row = guest::FpuToInt32(&ctx, double(sy) - row_bias);
            ASSERT_EQ(CallThiscall(0x14f470, point, {view}), row);
            ASSERT_EQ(ReadGuestU32(point + 28), Bits(float(rz)));
            ASSERT_EQ(ReadGuestU32(point + 16), Bits(sx));
            ASSERT_EQ(ReadGuestU32(point + 20), Bits(sy));
            ASSERT_EQ(ReadGuestU32(point + 24), row);
        }
    }
    ctx.fpu_control = 0x037F;
    // z = 0: an infinite scale, and the row is the indefinite integer.
    WriteWords(point, {Bits(3.0f), Bits(2.0f), 0});
    WriteFloat(view + 220, 100.0f);
    EXPECT_EQ(CallThiscall(0x14f470, point, {view}), 0x80000000u);
    EXPECT_EQ(F32At(point + 28), INFINITY);
}

TEST_F(PointRoutinesTest, OutcodeFromTheSideDistances) {
    std::mt19937 rng(0x14f4e0);
    std::uniform_real_distribution<float> v(-100.0f, 100.0f);
    for (int i = 0; i < 2000; ++i) {
        const float x = v(rng), y = v(rng), z = v(rng);
        const float f236 = v(rng), f240 = v(rng), f244 = v(rng), f248 = v(rng);
        WriteWords(point, {Bits(x), Bits(y), Bits(z)});
        WriteWords(view + 236, {Bits(f236), Bits(f240), Bits(f244), Bits(f248)});
        WriteGuestU8(point + 12, 0xEE);
        const float left = float(x + double(z) * f236), top = float(y + double(z) * f240);
        const float bottom = float(double(z) * f248 - y), right = float(double(z) * f244 - x);
        const uint8_t want = kOutcodeBytes[12 + (Bits(left) >> 31)] | kOutcodeBytes[8 + (Bits(top) >> 31)] |
                             kOutcodeBytes[4 + (Bits(right) >> 31)] | kOutcodeBytes[0 + (Bits(bottom) >> 31)];
        ASSERT_EQ(CallThiscall(0x14f4e0, point, {view}) & 0xFF, want) << i;
        ASSERT_EQ(ReadGuestU8(point + 12), want);
        ASSERT_EQ(ReadWords(0x46b0e0, 4), (std::vector<uint32_t>{Bits(right), Bits(bottom), Bits(top), Bits(left)}));
    }
    // -0.0 counts as negative: at (-0, -0, -0) the left and top distances are -0, the others +0.
    WriteWords(point, {0x80000000u, 0x80000000u, 0x80000000u});
    WriteWords(view + 236, {Bits(2.0f), Bits(3.0f), Bits(5.0f), Bits(7.0f)});
    EXPECT_EQ(CallThiscall(0x14f4e0, point, {view}) & 0xFF, 0x80u | 0x40u | 0x02u | 0x01u);
    EXPECT_EQ(ReadWords(0x46b0e0, 4), (std::vector<uint32_t>{0, 0, 0x80000000u, 0x80000000u}));
}

TEST_F(PointRoutinesTest, RecordCopyCopies104Bytes) {
    const uint32_t source = AllocData(128), dest = AllocData(128);
    for (uint32_t o = 0; o < 112; o += 4) {
        WriteGuestU32(source + o, 0x50000000 + o);
        WriteGuestU32(dest + o, 0xD0000000 + o);
    }
    EXPECT_EQ(CallThiscall(0x14f5a0, dest, {source}), dest);
    for (uint32_t o = 0; o < 104; o += 4) EXPECT_EQ(ReadGuestU32(dest + o), 0x50000000 + o) << o;
    EXPECT_EQ(ReadWords(dest + 104, 2), (std::vector<uint32_t>{0xD0000000 + 104, 0xD0000000 + 108}));
}

// The direction's normal from vector3_normal_unchecked (this-call, v times K / |v|), the
// reflection about the point's normal, its turn by the scene's frame (cdecl), then u and v.
TEST_F(PointRoutinesTest, ReflectionCoordinates) {
    const float one = 1.0625f, scale = 0.5625f, scale_u = 3.25f, scale_v = -1.75f;
    WriteFloat(0x22f1d4, one);
    WriteFloat(0x24f358, scale);
    WriteFloat(0x46b1bc, scale_u);
    WriteFloat(0x46b1b8, scale_v);
    const uint32_t scene = AllocData(160);
    std::vector<float> normalised, reflected, turned;
    std::vector<uint32_t> returns;
    Fake(0x1c010, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             returns.push_back(ReadGuestU32(c->esp));
             const float x = F32At(c->ecx), y = F32At(c->ecx + 4), z = F32At(c->ecx + 8);
             const double k = F32At(0x22f1d4) / std::sqrt(double(x) * x + double(y) * y + double(z) * z);
             normalised = {float(x * k), float(y * k), float(z * k)};
             for (uint32_t i = 0; i < 3; ++i) WriteFloat(a[0] + 4 * i, normalised[i]);
             c->ecx = 0x0ECC0ECC;
             c->edx = 0x0EDD0EDD;
             return a[0];
         }));
    Fake(0x1c300, Cdecl(3, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             returns.push_back(ReadGuestU32(c->esp));
             EXPECT_EQ(a[0], scene + 100);
             reflected = {F32At(a[1]), F32At(a[1] + 4), F32At(a[1] + 8)};
             turned.clear();
             for (uint32_t axis = 0; axis < 3; ++axis) {
                 const uint32_t row = a[0] + 12 + 12 * axis;
                 turned.push_back(float((double(reflected[0]) * F32At(row) + double(reflected[1]) * F32At(row + 4)) +
                                        double(reflected[2]) * F32At(row + 8)));
                 WriteFloat(a[2] + 4 * axis, turned.back());
             }
             c->ecx = 0x1ECC1ECC;
             return a[2];
         }));
    std::mt19937 rng(0x14f890);
    std::uniform_real_distribution<float> v(-10.0f, 10.0f);
    for (int i = 0; i < 800; ++i) {
        for (uint32_t o = 0; o < 48; o += 4) WriteFloat(scene + 100 + o, v(rng));
        const float p[3] = {v(rng), v(rng), v(rng)}, w[3] = {v(rng), v(rng), v(rng)};
        for (uint32_t k = 0; k < 3; ++k) {
            WriteFloat(point + 4 * k, p[k]);
            WriteFloat(point + 52 + 4 * k, w[k]);
        }
        returns.clear();
        PrepareCall({scene});
        // The model written from the description alone, over the callees' models.
        const ModelledCall model = models::ModelPointReflectionUv(point, scene);
        const GuestSnapshot before = SnapshotGuest({{point, 128}, {scene, 160}});
        ctx.esi = point;
        LookupGuestFunction(0x14f890)(&ctx);
        ASSERT_EQ(ctx.esp, kStackTop - 4);
        ASSERT_EQ(ctx.esi, point);
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, model.writes)) << i;
        const std::vector<float>& n = normalised;
        const double t = 2 * ((double(w[0]) * n[0] + double(w[1]) * n[1]) + double(w[2]) * n[2]);
        const float rx = float(n[0] - double(float(t * w[0]))), ry = float(n[1] - double(float(t * w[1])));
        const float rz = float(n[2] - t * w[2]);
        ASSERT_EQ(reflected, (std::vector<float>{rx, ry, rz})) << i;
        const float u = float(scale * (double(scale_u) * (double(one) + turned[0])));
        const float vv = float(scale * (double(scale_v) * (double(one) + turned[1])));
        ASSERT_EQ(ReadGuestU32(point + 104), Bits(u)) << i;
        ASSERT_EQ(ReadGuestU32(point + 108), Bits(vv)) << i;
        ASSERT_EQ(returns.size(), 2u);
        for (uint32_t r : returns) {
            ASSERT_GT(r, 0x14f890u);
            ASSERT_LT(r, 0x14f940u);
        }
    }
    // A point at the origin: no zero test, NaN all the way.
    for (uint32_t k = 0; k < 3; ++k) WriteFloat(point + 4 * k, 0.0f);
    PrepareCall({scene});
    ctx.esi = point;
    LookupGuestFunction(0x14f890)(&ctx);
    EXPECT_TRUE(std::isnan(F32At(point + 104)));
    EXPECT_TRUE(std::isnan(F32At(point + 108)));
}

// ---------------------------------------------------------------------------
// The small float routines against their models written from the descriptions alone, on
// random inputs and on inputs that separate rounding points (a product within half an f32
// unit of a row boundary, keys whose difference lies a unit either side of a half, the table
// readers' argument slots), bit for bit, with the records, the statics and the argument
// block checked for words the model does not write.
TEST_F(PointRoutinesTest, TheFloatRoutinesMatchTheirModels) {
    SeparatingInputs inputs(0x14f470);
    SCOPED_TRACE(inputs.seed);
    const uint32_t rec = AllocData(128 + 8) + 4, frame = AllocData(256 + 8) + 4;
    for (int i = 0; i < 3000; ++i) {
        SCOPED_TRACE(i);
        for (uint32_t o = 0; o < 128; o += 4) WriteFloat(rec + o, inputs.Ordinary(-4, 9));
        for (uint32_t o = 0; o < 256; o += 4) WriteFloat(frame + o, inputs.Ordinary(-4, 9));
        if (i % 3 == 1) {
            // Screen y = cy + y rz with y rz near a row boundary plus the bias.
            const float boundary = static_cast<float>(inputs.Index(400)) + 0.5f + row_bias;
            const bool below = inputs.Coin();
            const auto [y, z] = inputs.ProductNear(boundary, below);
            WriteFloat(rec + 4, y);
            WriteFloat(frame + 220, 1.0f);
            WriteFloat(rec + 8, 1.0f / z == 0 ? 1.0f : static_cast<float>(1.0 / z));
            WriteFloat(frame + 196, 0.0f);
        }
        const GuestSnapshot before = SnapshotGuest({{rec - 4, 136}, {frame - 4, 264}, {0x46b0dc, 20}});
        if (i % 2 == 0) {
            const ModelledCall model = models::ModelFloatTransformHelper14f470(rec, frame);
            EXPECT_EQ(CallThiscall(0x14f470, rec, {frame}), *model.eax);
            EXPECT_TRUE(CallChangedOnlyAsModelled(before, model.writes));
        } else {
            const ModelledCall model = models::ModelPointClipOutcode(rec, frame);
            CallThiscall(0x14f4e0, rec, {frame});
            EXPECT_TRUE(CallChangedOnlyAsModelled(before, model.writes));
        }
    }
    // The table readers, the scale and copy and the four-float test.
    BuildFloatTables();
    const uint32_t a = AllocData(16 + 8) + 4, b = AllocData(16 + 8) + 4, out = AllocData(16 + 8) + 4;
    for (int i = 0; i < 2000; ++i) {
        SCOPED_TRACE(i);
        float x = inputs.Ordinary(-30, 30);
        if (i % 5 == 0) x = SeparatingInputs::StepF32(x, inputs.Index(5) - 2);
        for (const uint32_t routine : {kSqrtByTable, kRsqrtByTable}) {
            const uint32_t args = kStackTop - 4;  // the argument slot the call form lays out
            PrepareCall({Bits(x)});
            const ModelledCall model =
                routine == kSqrtByTable ? models::ModelSqrtByTable(args) : models::ModelRsqrtByTable(args);
            LookupGuestFunction(routine)(&ctx);
            ASSERT_EQ(ctx.esp, kStackTop - 4);
            EXPECT_TRUE(CallChangedOnlyAsModelled({}, model.writes));
            EXPECT_EQ(std::bit_cast<uint64_t>(guest::FpuPop(&ctx)), std::bit_cast<uint64_t>(*model.st0));
        }
        for (uint32_t k = 0; k < 4; ++k) {
            WriteFloat(a + 4 * k, inputs.Ordinary(-8, 8));
            WriteFloat(b + 4 * k, inputs.Coin() ? F32At(a + 4 * k) : SeparatingInputs::StepF32(F32At(a + 4 * k), 1));
        }
        const float s = inputs.Ordinary(-8, 8);
        GuestSnapshot before = SnapshotGuest({{a - 4, 24}, {b - 4, 24}, {out - 4, 24}});
        const ModelledCall equal = models::ModelFloat4NotEqual(a, b);
        EXPECT_EQ(CallThiscall(0x146eb0, a, {b}), *equal.eax);
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, equal.writes));
        const ModelledCall scaled = models::ModelVecFloatHelper146f00(a, out, s);
        EXPECT_EQ(CallThiscall(0x146f00, a, {out, Bits(s)}), *scaled.eax);
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, scaled.writes));
    }
}

// The blink callback and the pointer sort against their models: phases a unit either side of
// a tie, keys whose differences lie near a half.
TEST_F(CallbackTest, TheFloatCallbacksMatchTheirModels) {
    SeparatingInputs inputs(0x146d50);
    SCOPED_TRACE(inputs.seed);
    for (uint16_t control : {0x037F, 0x0F7F}) {
        ctx.fpu_control = control;
        models::fpu_control_word = control;
        for (int i = 0; i < 1500; ++i) {
            const uint32_t n = inputs.Index(256), m = inputs.Index(256);
            float t = inputs.Between(0.0f, 400.0f);
            if (i % 3 == 0) {
                const float tie = (inputs.Index(300) + 0.5f) * (n + 1) / blink_rate;
                t = SeparatingInputs::StepF32(tie, inputs.Index(5) - 2);
            }
            SetTime(t);
            WriteGuestU8(actor + 1006, n);
            WriteGuestU8(actor + 1007, m);
            WriteGuestU32(value, 0xFACE0001);
            if (i % 2 == 0) WriteFloat(0x46b084, inputs.Coin() ? t : inputs.Between(0.0f, 400.0f));
            const GuestSnapshot before = SnapshotGuest({{value, 16}, {actor, 1040}, {holder + 1496, 4}, {0x46b080, 8}});
            const ModelledCall model = i % 2 == 0 ? models::ModelValueZeroEveryOtherChange(actor, value)
                                                  : models::ModelValueZeroOnBlink(actor, value);
            const uint32_t eax = CallCdecl(i % 2 == 0 ? 0x146db0u : 0x146d50u, {actor, value});
            if (model.eax) EXPECT_EQ(eax, *model.eax);
            EXPECT_TRUE(CallChangedOnlyAsModelled(before, model.writes)) << i;
        }
    }
    ctx.fpu_control = 0x037F;
    models::fpu_control_word = 0x037F;
    // The sort by f32 keys: keys on a grid of halves, moved a unit either side.
    for (int round = 0; round < 200; ++round) {
        const uint32_t count = static_cast<uint32_t>(inputs.Index(40));
        const uint32_t array = AllocData(4 * count + 8) + 4, records = AllocData(16 * count + 16);
        for (uint32_t k = 0; k < count; ++k) {
            float key = inputs.Between(-20.0f, 20.0f);
            if (round % 2) {
                const float half = inputs.Index(12) * 0.5f;
                key = SeparatingInputs::StepF32(half, inputs.Index(5) - 2);
            }
            WriteFloat(records + 16 * k + 8, key);
            WriteGuestU32(array + 4 * k, records + 16 * k);
        }
        const GuestSnapshot before = SnapshotGuest({{array - 4, 4 * count + 8}, {records, 16 * count}});
        const ModelledCall model = models::ModelPointerArraySortByF32At8(array, static_cast<int32_t>(count));
        CallCdecl(0x14f940, {array, count});
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, model.writes)) << round;
    }
}

}  // namespace TW_TEST_FILE_ID
