// The light-atlas routines and this unit's array destructors: the destructors and the
// nested-array remover over recording stand-ins of the removal and the inner destructor;
// the height sort, the band packer and the page set-up against the models written from
// their descriptions (light_atlas_model.h), each call also checked for the words it leaves
// alone, on random rectangle sets (the packed pages checked for overlap and bounds on their
// own too), areas around the start height's bound, and small fabricated models.
#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "geometry_fixture.h"
#include "light_atlas_model.h"
#include "support/separating_inputs.h"

namespace TW_TEST_FILE_ID {

namespace geo = guest::lighting::geometry;

uint64_t g_counter = 0;
uint64_t CounterNow() { return g_counter; }

class LightAtlasTest : public GeometryFixture {
protected:
    static constexpr uint32_t kDestroy12 = 0x144230, kDestroy12At503 = 0x144274, kDestroy8 = 0x1442e0;
    static constexpr uint32_t kRemoveArrays = 0x144710, kDestroyArrays = 0x1447b0;
    static constexpr uint32_t kSort = 0x143310, kPack = 0x143ee0, kPageBuild = 0x144390, kPageAreaSum = 0x1444ac;
    static constexpr uint32_t kInnerDestroy = 0x966e0, kCeilLog2 = 0x2f780, kPowerOfTwo = 0x127ee0;
    static constexpr uint32_t kAreaBound = 0x25b250, kUnsignedCorrection = 0x2353f8;
    static constexpr float kCorrection = 4294967808.0f;  // 2^32 + 512: distinctive

    void SetUp() override {
        GeometryFixture::SetUp();
        WriteFloat(kUnsignedCorrection, kCorrection);
        WriteFloat(kAreaBound, 100.5f);
        // this-call, no arguments: the inner array emptied (its storage is the test's).
        Fake(kInnerDestroy, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 inner_destroys.push_back({ReadGuestU32(c->esp), {c->ecx, ReadGuestU32(outer + 4)}});
                 WriteWords(c->ecx, {0, 0, 0});
                 return 0x0BAD0EAAu;
             }));
        Fake(kCeilLog2, Cdecl(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 const uint32_t saved_esp = ReadGuestU32(c->ebp - 0x10);
                 const uint32_t esp_kept = saved_esp > c->esp && saved_esp < c->ebp ? 1 : 0;
                 ceil_calls.push_back({ReadGuestU32(c->esp), {a[0], FrameHandler(), ReadGuestU32(c->ebp - 4), esp_kept}});
                 c->ecx = 0x0ECC0ECC;
                 return a[0] <= 1 ? 0u : static_cast<uint32_t>(std::bit_width(a[0] - 1));
             }));
        // Called inside the packer's frame: its handler, its state and its saved esp (which
        // lies between the caller's esp and its ebp) are recorded too.
        Fake(kPowerOfTwo, Cdecl(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 const uint32_t saved_esp = ReadGuestU32(c->ebp - 0x10);
                 const bool esp_kept = saved_esp > c->esp && saved_esp < c->ebp;
                 power_calls.push_back({ReadGuestU32(c->esp),
                                        {a[0], FrameHandler(), ReadGuestU32(c->ebp - 4), static_cast<uint32_t>(esp_kept)}});
                 // round_up_power_of_two as its description gives it: 0 for 0 and above 65,536.
                 return static_cast<uint32_t>(models::RoundUpPowerOfTwo(static_cast<int32_t>(a[0])));
             }));
    }
    void TearDown() override {
        GuestTimestampOverride = nullptr;
        GeometryFixture::TearDown();
    }
    uint32_t FrameHandler() { return ReadGuestU32(ReadGuestU32(kpcr) + 4); }
    // The allocator's free records the head frame's handler and the state word of the frame
    // at ebp (when ebp is a frame): the array destructors keep no frame pointer, so that is
    // the state of the routine that destroys the array.
    void RecordStatesAtFree() {
        const uint32_t allocator = ReadGuestU32(0x2961a0), vtable = ReadGuestU32(allocator);
        const uint32_t free_slot = ReadGuestU32(vtable + 8);
        WriteGuestU32(vtable + 8, FakeAt(Stdcall(1, [this, free_slot](GuestContext* c, const std::vector<uint32_t>& a) {
                          const bool framed = c->ebp <= kStackTop && c->ebp > kStackTop - 0x10000;
                          states_at_free.push_back(framed ? guest::Read32(c->ebp - 4) : 0xFFFFFFFF);
                          handlers_at_free.push_back(FrameHandler());
                          guest::CallThiscall(c, kFakeCode, free_slot, c->ecx, a[0]);
                          return 0u;
                      })));
    }

    // An array of `n` inner arrays (each with two words of storage) on the heap.
    uint32_t ArrayOfArrays(uint32_t n) {
        outer = HeapArray(n, 12);
        for (uint32_t i = 0; i < n; ++i) WriteWords(ReadGuestU32(outer) + 12 * i, {0x1A000000 + i, 2, 2});
        return outer;
    }

    uint32_t outer = 0;
    std::vector<RecordedCall> inner_destroys, ceil_calls, power_calls;
    std::vector<uint32_t> states_at_free, handlers_at_free;
};

// ---------------------------------------------------------------------------
// Array destructors

struct DestructorRow {
    const char* name;
    uint32_t entry, element_size;
    bool arrays;
    uint32_t assert502_return, remove_return;
};
const DestructorRow kDestructors[] = {
    {"elem12_b", 0x144230, 12, false, 0x144230 + 0x41, 0x144230 + 0x6c},
    {"elem8", 0x1442e0, 8, false, 0x1442e0 + 0x41, 0x1442e0 + 0x6c},
    {"arrays", 0x1447b0, 12, true, 0x1447e1, 0x144710 + 0x8f},  // the removal is the remover's
};

TEST_F(LightAtlasTest, DestructorsRemoveEverythingFreeAndZero) {
    RecordStatesAtFree();
    for (const DestructorRow& d : kDestructors) {
        handlers_at_free.clear();
        removes.clear();
        inner_destroys.clear();
        const uint32_t array = d.arrays ? ArrayOfArrays(3) : HeapArray(3, d.element_size);
        outer = array;
        const uint32_t data = ReadGuestU32(array);
        CallThiscall(d.entry, array);
        EXPECT_EQ(Array(array), (std::vector<uint32_t>{0, 0, 0})) << d.name;
        EXPECT_EQ(heap_blocks.count(data), 0u) << d.name;  // freed
        ASSERT_EQ(removes.size(), 1u) << d.name;
        EXPECT_EQ(removes[0].args, (std::vector<uint32_t>{array, 0, 3, d.element_size, 3})) << d.name;
        EXPECT_EQ(removes[0].return_address, d.remove_return) << d.name;
        if (d.arrays) {
            // Each inner array destroyed first, in order, while the outer array still counts it.
            ASSERT_EQ(inner_destroys.size(), 3u);
            for (uint32_t i = 0; i < 3; ++i)
                EXPECT_EQ(inner_destroys[i].args, (std::vector<uint32_t>{data + 12 * i, 3}));
        } else {
            EXPECT_TRUE(inner_destroys.empty()) << d.name;
        }
        EXPECT_TRUE(asserts.empty()) << d.name;
        EXPECT_EQ(handlers_at_free, (std::vector<uint32_t>{0x1a5018})) << d.name;  // freed inside its own frame
    }
}

TEST_F(LightAtlasTest, EmptyArraysAndASecondCallAreHarmless) {
    for (const DestructorRow& d : kDestructors) {
        removes.clear();
        inner_destroys.clear();
        const uint32_t array = d.arrays ? ArrayOfArrays(2) : HeapArray(2, d.element_size);
        CallThiscall(d.entry, array);
        allocator_calls.clear();
        removes.clear();
        inner_destroys.clear();
        CallThiscall(d.entry, array);  // now empty: data 0, count 0
        EXPECT_EQ(Array(array), (std::vector<uint32_t>{0, 0, 0})) << d.name;
        EXPECT_TRUE(allocator_calls.empty()) << d.name;  // nothing freed
        ASSERT_EQ(removes.size(), 1u) << d.name;
        EXPECT_EQ(removes[0].args[2], 0u) << d.name;
        EXPECT_TRUE(inner_destroys.empty()) << d.name;
        EXPECT_TRUE(asserts.empty()) << d.name;
    }
}

TEST_F(LightAtlasTest, NegativeCountIsReportedAndTheDestructorGoesOn) {
    for (const DestructorRow& d : kDestructors) {
        asserts.clear();
        removes.clear();
        const uint32_t array = MakeArray(0, 0xFFFFFFFF, 0);
        outer = array;
        CallThiscall(d.entry, array);
        ASSERT_GE(asserts.size(), 1u) << d.name;
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x2298c4, 0x2298e0, 502})) << d.name;
        EXPECT_EQ(asserts[0].return_address, d.assert502_return) << d.name;
        // The arrays' remover checks again: index 0 above a count of -1.
        EXPECT_EQ(asserts.size(), d.arrays ? 2u : 1u) << d.name;
        ASSERT_EQ(removes.size(), 1u) << d.name;
        EXPECT_EQ(removes[0].args[2], 0xFFFFFFFFu) << d.name;
        EXPECT_EQ(Array(array), (std::vector<uint32_t>{0, 0, 0})) << d.name;
    }
}

TEST_F(LightAtlasTest, EntryAtTheLine503Test) {
    const uint32_t array = HeapArray(4, 12);
    PrepareCall({});
    // The frame as the destructor built it: the registration, ecx, esi and edi saved.
    const uint32_t head = ReadGuestU32(kpcr);
    guest::Push(&ctx, 0xFFFFFFFF);
    guest::Push(&ctx, 0x1a5018);
    guest::Push(&ctx, head);
    WriteGuestU32(kpcr, ctx.esp);
    guest::Push(&ctx, 0x0ECC0ECC);
    guest::Push(&ctx, ctx.esi);
    guest::Push(&ctx, ctx.edi);
    guest::Write32(ctx.esp + 0x14, 0);
    ctx.esi = array;
    ctx.edi = 4;  // the count: no report
    ctx.eax = 0x0BAD0EAA;
    ctx.ecx = 0x0BAD0ECC;
    ctx.edx = 0x0BAD0EDD;
    ctx.ebx = kSentinelEbx;
    const uint32_t data = ReadGuestU32(array);
    LookupGuestFunction(kDestroy12At503)(&ctx);
    EXPECT_TRUE(asserts.empty());
    ASSERT_EQ(removes.size(), 1u);
    EXPECT_EQ(removes[0].args, (std::vector<uint32_t>{array, 0, 4, 12, 4}));
    EXPECT_EQ(heap_blocks.count(data), 0u);
    EXPECT_EQ(Array(array), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(ctx.esp, kStackTop);  // the return marker popped
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
    // One more than the array now holds: line 503, and the removal of 5 from 0 would move
    // almost 4 GB; the program stops after the report.
    Fake(kAssertFail, Cdecl(3, [](GuestContext* c, const std::vector<uint32_t>& a) {
             std::fprintf(stderr, "assertion %u at %x\n", a[2], ReadGuestU32(c->esp));
             return 0u;
         }));
    const uint32_t other = HeapArray(4, 12);
    EXPECT_DEATH(
        {
            PrepareCall({});
            guest::Push(&ctx, 0xFFFFFFFF);
            guest::Push(&ctx, 0x1a5018);
            guest::Push(&ctx, ReadGuestU32(kpcr));
            WriteGuestU32(kpcr, ctx.esp);
            for (uint32_t w : {0x0ECC0ECCu, ctx.esi, ctx.edi}) guest::Push(&ctx, w);
            guest::Write32(ctx.esp + 0x14, 0);
            ctx.esi = other;
            ctx.edi = 5;
            LookupGuestFunction(kDestroy12At503)(&ctx);
        },
        "assertion 503 at 14428d\n.*the removal lies outside the array");
}

TEST_F(LightAtlasTest, RemoverDestroysTheRangeFirstAndChecksIt) {
    struct Row {
        uint32_t index, count;
        std::vector<uint32_t> lines;  // assertion lines
        std::vector<uint32_t> destroyed;
    } rows[] = {
        {1, 2, {}, {1, 2}},
        {2, 0, {}, {}},
        {0xFFFFFFFF, 0, {501}, {}},
        {5, 0, {502, 503}, {}},
        {6, 0xFFFFFFFE, {502}, {}},  // destroys nothing and moves 0 bytes: goes on
    };
    const uint32_t returns[3] = {0x144710 + 0x25, 0x144710 + 0x43, 0x144710 + 0x64};
    for (const Row& r : rows) {
        asserts.clear();
        removes.clear();
        inner_destroys.clear();
        const uint32_t array = ArrayOfArrays(4);
        const uint32_t data = ReadGuestU32(array);
        CallThiscall(kRemoveArrays, array, {r.index, r.count});
        ASSERT_EQ(asserts.size(), r.lines.size()) << r.index;
        for (size_t i = 0; i < r.lines.size(); ++i) {
            EXPECT_EQ(asserts[i].args[2], r.lines[i]);
            EXPECT_EQ(asserts[i].return_address, returns[r.lines[i] - 501]);
        }
        ASSERT_EQ(inner_destroys.size(), r.destroyed.size()) << r.index;
        for (size_t i = 0; i < r.destroyed.size(); ++i)
            EXPECT_EQ(inner_destroys[i].args, (std::vector<uint32_t>{data + 12 * r.destroyed[i], 4})) << r.index;
        ASSERT_EQ(removes.size(), 1u);
        EXPECT_EQ(removes[0].args, (std::vector<uint32_t>{array, r.index, r.count, 12, 4}));
    }
    // A run that would destroy inner arrays outside the array, or move bytes outside it,
    // stops the program after its reports.
    FakeAssertionsPrinted(kAssertFail);
    using Outside = OutsideRun;
    for (const Outside& o : {Outside{3, 2, "assertion 503\n"}, Outside{0xFFFFFFFF, 1, "assertion 501\n"},
                             Outside{5, 1, "assertion 502\nassertion 503\n"}})
        EXPECT_DEATH(CallThiscall(kRemoveArrays, ArrayOfArrays(4), {o.index, o.n}),
                     std::string(o.output) + ".*the run lies outside the array")
            << o.index << " " << o.n;
}

// ---------------------------------------------------------------------------
// The height sort and the band packer, evaluated here

struct Rect {
    uint32_t w, h, light_map;
};
// The height sort as its description gives it (its model).
void ReferenceSort(std::vector<Rect>& a) {
    std::vector<models::LightRect> r;
    for (const Rect& x : a) r.push_back({static_cast<int32_t>(x.w), static_cast<int32_t>(x.h), static_cast<int32_t>(x.light_map)});
    models::ModelLightRectsSortByHeight(r);
    for (size_t i = 0; i < a.size(); ++i)
        a[i] = {static_cast<uint32_t>(r[i].width), static_cast<uint32_t>(r[i].height), static_cast<uint32_t>(r[i].map)};
}

struct Slot {
    uint32_t x, y, w, h;
    bool operator==(const Slot&) const = default;
};
struct Packed {
    uint32_t ok = 0, width = 0, height = 0;
    std::map<uint32_t, Slot> slots;
};
class PackingTest : public LightAtlasTest {
protected:
    void SetUp() override {
        LightAtlasTest::SetUp();
        model = AllocData(2048);
        slots = AllocData(20 * 64);
        for (uint32_t o = 0; o < 20 * 64; o += 4) WriteGuestU32(slots + o, 0x5A5A5A5A);
        WriteWords(model + geo::kModelLightMapSlots, {slots, 64, 64});
        outs = AllocData(8);
    }
    uint32_t WriteRects(const std::vector<Rect>& r) {
        const uint32_t a = AllocData(12 * static_cast<uint32_t>(r.size()) + 12);
        for (uint32_t i = 0; i < r.size(); ++i) WriteWords(a + 12 * i, {r[i].w, r[i].h, r[i].light_map});
        return a;
    }
    std::vector<Rect> ReadRects(uint32_t a, size_t n) {
        std::vector<Rect> r;
        for (uint32_t i = 0; i < n; ++i) r.push_back({ReadGuestU32(a + 12 * i), ReadGuestU32(a + 12 * i + 4), ReadGuestU32(a + 12 * i + 8)});
        return r;
    }
    // The packer against the description's model: its result, the slots and the out sizes,
    // the failure statistic, and nothing else written in the model, the slots, the
    // rectangles or the outs.
    uint32_t Pack(uint32_t rects, uint32_t count, float area) {
        models::AtlasPackInputs in;
        in.cycles_low = static_cast<uint32_t>(g_counter);
        std::optional<ModelledCall> want;
        try {
            want = models::ModelLightAtlasPack(model, rects, static_cast<int32_t>(count), outs, outs + 4, area, in);
        } catch (const std::invalid_argument&) {
        }
        const GuestSnapshot before = SnapshotGuest({{model, 2048}, {slots, 20 * 64}, {rects, 12 * count + 12},
                                                    {outs, 8}, {0x44db80, 0x18}});
        const uint32_t packed = CallCdecl(kPack, {model, rects, count, outs, outs + 4, Bits(area)});
        if (want) {
            EXPECT_EQ(packed, *want->eax);
            EXPECT_TRUE(CallChangedOnlyAsModelled(before, want->writes));
        }
        return packed;
    }
    Slot SlotOf(uint32_t light_map) {
        const auto w = ReadWords(slots + 20 * light_map, 4);
        return {w[0], w[1], w[2], w[3]};
    }
    uint32_t model = 0, slots = 0, outs = 0;
};

TEST_F(PackingTest, SortMatchesOnBothPathsAndPutsTheHighestFirst) {
    std::mt19937 rng(0x143310);
    for (uint32_t n : {0u, 1u, 2u, 8u, 9u, 10u, 17u, 40u, 100u}) {
        for (int round = 0; round < 30; ++round) {
            std::vector<Rect> r;
            for (uint32_t i = 0; i < n; ++i) r.push_back({i, 8u << (rng() % 4), 0x100 + i});
            if (round == 0)
                for (Rect& x : r) x.h = 16;  // all equal
            const uint32_t a = WriteRects(r);
            WriteWords(a + 12 * n, {0xE1E1E1E1, 0xE2E2E2E2, 0xE3E3E3E3});
            CallCdecl(kSort, {a, n});
            std::vector<Rect> want = r;
            ReferenceSort(want);
            const std::vector<Rect> got = ReadRects(a, n);
            for (uint32_t i = 0; i < n; ++i) {
                ASSERT_EQ(got[i].light_map, want[i].light_map) << n << " " << round << " " << i;
                ASSERT_EQ(got[i].w, want[i].w);
                ASSERT_EQ(got[i].h, want[i].h);
                if (i > 0) ASSERT_GE(got[i - 1].h, got[i].h);
            }
            EXPECT_EQ(ReadWords(a + 12 * n, 3), (std::vector<uint32_t>{0xE1E1E1E1, 0xE2E2E2E2, 0xE3E3E3E3}));
        }
    }
    // Equal heights: 8 are finished by selection (the first of equal lowest goes last), 9 are
    // partitioned first: the two orders differ.
    for (uint32_t n : {8u, 9u}) {
        std::vector<Rect> r;
        for (uint32_t i = 0; i < n; ++i) r.push_back({8, 8, i});
        const uint32_t a = WriteRects(r);
        CallCdecl(kSort, {a, n});
        std::vector<Rect> want = r;
        ReferenceSort(want);
        for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(ReadGuestU32(a + 12 * i + 8), want[i].light_map) << n << " " << i;
    }
}

TEST_F(PackingTest, SortKeepsThirtyTwoRangesUnderItsSavedRegisters) {
    // Garbage under the stack: the frame below the four saved registers holds the first
    // range and 31 zeroed ones; the word under it is not the sort's.
    const uint32_t entry_esp = kStackTop - 12;  // two arguments and the return
    const uint32_t frame = entry_esp - 16 - 32 * 8;
    const uint32_t a = WriteRects({{8, 8, 0}, {8, 16, 1}});
    // Entered by hand, so that the garbage written after the call's own fill stays.
    PrepareCall({a, 2});
    for (uint32_t w = frame - 64; w < entry_esp; w += 4) WriteGuestU32(w, 0xCDCDCDCD);
    LookupGuestFunction(kSort)(&ctx);
    EXPECT_EQ(ctx.esp, entry_esp + 4);
    EXPECT_EQ(ReadGuestU32(a + 8), 1u);  // the higher first
    EXPECT_EQ(ReadWords(frame, 2), (std::vector<uint32_t>{a, a + 12}));
    EXPECT_EQ(ReadWords(frame + 8, 62), std::vector<uint32_t>(62, 0));
    EXPECT_EQ(ReadGuestU32(frame - 4), 0xCDCDCDCDu);
}

TEST_F(PackingTest, TheLevelsAreDestroyedUnderStateZeroOnBothExits) {
    RecordStatesAtFree();
    const uint32_t fits = WriteRects({{8, 8, 0}}), too_wide = WriteRects({{2048, 8, 1}});
    WriteFloat(kAreaBound, 12.375f);
    EXPECT_EQ(Pack(fits, 1, 64.0f), 1u);
    EXPECT_EQ(states_at_free, (std::vector<uint32_t>{0}));
    EXPECT_EQ(Pack(too_wide, 1, 16384.0f), 0u);
    EXPECT_EQ(states_at_free, (std::vector<uint32_t>{0, 0}));
}

TEST_F(PackingTest, RandomSetsPackAsEvaluatedWithoutOverlapInsideAPowerOfTwoPage) {
    std::mt19937 rng(0x143ee0);
    SeparatingInputs separating(0x143ee0);
    const float bounds[] = {3.5f, 12.375f, 100.5f};
    for (int round = 0; round < 300; ++round) {
        const float bound = bounds[round % 3];
        WriteFloat(kAreaBound, bound);
        const uint32_t n = 1 + rng() % 40;
        std::vector<Rect> r;
        uint32_t area = 0;
        for (uint32_t i = 0; i < n; ++i) {
            r.push_back({8u << (rng() % 5), 8u << (rng() % 5), i});
            area += r.back().w * r.back().h;
        }
        const uint32_t a = WriteRects(r);
        CallCdecl(kSort, {a, n});
        WriteWords(outs, {0xDEAD0001, 0xDEAD0002});
        // Against the model (the slots and sizes); an area around the start's bound.
        float packed_area = static_cast<float>(area);
        if (round % 4 == 3) packed_area = separating.NearF32(bound * static_cast<float>(ReadGuestU32(a + 4)));
        const uint32_t ok = Pack(a, n, packed_area);
        ASSERT_FALSE(HasFailure()) << round;
        if (!ok) continue;
        const uint32_t width = ReadGuestU32(outs), height = ReadGuestU32(outs + 4);
        EXPECT_TRUE(std::has_single_bit(width) && std::has_single_bit(height)) << round;
        // On their own: inside the page, and no two overlap.
        for (uint32_t i = 0; i < n; ++i) {
            const Slot p = SlotOf(i);
            EXPECT_LE(p.x + p.w, width) << round;
            EXPECT_LE(p.y + p.h, height) << round;
            for (uint32_t j = 0; j < i; ++j) {
                const Slot q = SlotOf(j);
                const bool apart = p.x + p.w <= q.x || q.x + q.w <= p.x || p.y + p.h <= q.y || q.y + q.h <= p.y;
                EXPECT_TRUE(apart) << round << " " << i << " " << j;
            }
        }
    }
}

TEST_F(PackingTest, OneSmallRectangle) {
    const uint32_t a = WriteRects({{8, 8, 5}});
    const size_t blocks = heap_blocks.size();
    EXPECT_EQ(Pack(a, 1, 64.0f), 1u);
    EXPECT_EQ(ReadWords(outs, 2), (std::vector<uint32_t>{8, 8}));
    EXPECT_EQ(SlotOf(5), (Slot{0, 0, 8, 8}));
    // The power-of-two step saw the raw size, inside the packer's frame (state 1).
    ASSERT_EQ(power_calls.size(), 2u);
    EXPECT_EQ(power_calls[0].args, (std::vector<uint32_t>{8, 0x1a4ff8, 1, 1}));
    EXPECT_EQ(power_calls[1].args, (std::vector<uint32_t>{8, 0x1a4ff8, 1, 1}));
    EXPECT_LT(power_calls[0].return_address, power_calls[1].return_address);
    for (const RecordedCall& c : power_calls) {
        EXPECT_GT(c.return_address, kPack);
        EXPECT_LT(c.return_address, 0x1441f2u);
    }
    EXPECT_EQ(heap_blocks.size(), blocks);  // the band levels freed again
}

TEST_F(PackingTest, ThePageSizeIsRoundedUpToPowersOfTwo) {
    // The packer does not check its rectangles: one of 24 x 24 gives a page of 32 x 32.
    WriteFloat(kAreaBound, 100.5f);
    const uint32_t a = WriteRects({{24, 24, 2}});
    EXPECT_EQ(Pack(a, 1, 576.0f), 1u);
    EXPECT_EQ(SlotOf(2), (Slot{0, 0, 24, 24}));
    ASSERT_EQ(power_calls.size(), 2u);
    EXPECT_EQ(power_calls[0].args[0], 24u);
    EXPECT_EQ(power_calls[1].args[0], 24u);
    EXPECT_EQ(ReadWords(outs, 2), (std::vector<uint32_t>{32, 32}));
}

TEST_F(PackingTest, EqualHeightsFillTheLeastFilledBandLowestFirst) {
    WriteFloat(kAreaBound, 12.375f);  // 384 / 32 is below it: a page of 32 rows, four bands of 8
    const uint32_t a = WriteRects({{8, 8, 0}, {8, 8, 1}, {8, 8, 2}, {8, 8, 3}, {8, 8, 4}, {8, 8, 5}});
    EXPECT_EQ(Pack(a, 6, 384.0f), 1u);
    const Slot want[6] = {{0, 0, 8, 8}, {0, 8, 8, 8}, {0, 16, 8, 8}, {0, 24, 8, 8}, {8, 0, 8, 8}, {8, 8, 8, 8}};
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(SlotOf(i), want[i]) << i;
    EXPECT_EQ(ReadWords(outs, 2), (std::vector<uint32_t>{16, 32}));
}

TEST_F(PackingTest, ALowerRectangleSplitsEveryBandIntoTwoOfTheSameLevel) {
    const uint32_t a = WriteRects({{16, 16, 0}, {8, 8, 1}, {8, 8, 2}, {8, 8, 3}});
    EXPECT_EQ(Pack(a, 4, 448.0f), 1u);
    EXPECT_EQ(SlotOf(0), (Slot{0, 0, 16, 16}));
    EXPECT_EQ(SlotOf(1), (Slot{16, 0, 8, 8}));
    EXPECT_EQ(SlotOf(2), (Slot{16, 8, 8, 8}));
    EXPECT_EQ(SlotOf(3), (Slot{24, 0, 8, 8}));
    EXPECT_EQ(ReadWords(outs, 2), (std::vector<uint32_t>{32, 16}));
}

TEST_F(PackingTest, AFullBandDoublesThePageUntilItPasses2048) {
    // A band of 2,048 columns is full at once: 2,048 rows, then 4,096, then failure.
    WriteFloat(kAreaBound, 12.375f);
    WriteDouble(geo::kAtlasSeconds, 0.5);
    const uint32_t a = WriteRects({{2048, 8, 0}});
    EXPECT_EQ(Pack(a, 1, 16384.0f), 0u);
    // Two attempts, each emptying and regrowing the levels (2,048 and 4,096 of them).
    std::vector<uint32_t> sizes;
    for (const AllocatorCall& c : allocator_calls)
        if (c.slot == 1) sizes.push_back(c.size);
    EXPECT_EQ(sizes, (std::vector<uint32_t>{0, 4 * (2048 + 768 + 32), 0, 4 * (4096 + 1536 + 32)}));
    EXPECT_EQ(F64At(geo::kAtlasSeconds), 0.5 + (-34.0 + static_cast<double>(kCorrection)));
    EXPECT_TRUE(power_calls.empty());
    // With the cycle counter: its low word less 34, no correction below 2^31.
    WriteGuestU32(0x2c5180, 1);
    GuestTimestampOverride = CounterNow;
    g_counter = 0x0000001200001000ull;
    WriteDouble(geo::kAtlasSeconds, 0.5);
    EXPECT_EQ(Pack(a, 1, 16384.0f), 0u);
    EXPECT_EQ(F64At(geo::kAtlasSeconds), 0.5 + (0x1000 - 34));
    g_counter = 0x0000001280000040ull;  // above 2^31: the correction added
    WriteDouble(geo::kAtlasSeconds, 0.5);
    EXPECT_EQ(Pack(a, 1, 16384.0f), 0u);
    EXPECT_EQ(F64At(geo::kAtlasSeconds), 0.5 + (static_cast<double>(static_cast<int32_t>(0x80000040u - 34)) +
                                                 static_cast<double>(kCorrection)));
}

TEST_F(PackingTest, ABoundThatStartsAbove2048RowsFailsWithoutAnAttempt) {
    WriteFloat(kAreaBound, 0.0078125f);  // 64 / H stays above it up to 8,192 rows
    WriteDouble(geo::kAtlasSeconds, 2.25);
    const uint32_t a = WriteRects({{8, 8, 3}});
    EXPECT_EQ(Pack(a, 1, 64.0f), 0u);
    EXPECT_TRUE(allocator_calls.empty());
    EXPECT_EQ(SlotOf(3), (Slot{0x5A5A5A5A, 0x5A5A5A5A, 0x5A5A5A5A, 0x5A5A5A5A}));
    EXPECT_EQ(F64At(geo::kAtlasSeconds), 2.25 + (-34.0 + static_cast<double>(kCorrection)));
    // A NaN quotient ends the start-height search at once.
    WriteFloat(kAreaBound, 100.5f);
    EXPECT_EQ(Pack(a, 1, std::bit_cast<float>(0x7FC00000u)), 1u);
    EXPECT_EQ(ReadWords(outs, 2), (std::vector<uint32_t>{8, 8}));
}

// ---------------------------------------------------------------------------
// The page

class PageBuildTest : public LightAtlasTest {
protected:
    static constexpr uint32_t kCursorUnchanged = 0x77;
    void SetUp() override {
        LightAtlasTest::SetUp();
        model = AllocData(2048);
        WriteGuestU32(model + geo::kModelIndex, 0x00001234);
        WriteWords(model + geo::kModelAtlasPages, {0, 0, 0});  // no pages yet
        cursor = AllocData(8);
        WriteWords(cursor, {0xC0C0C0C0, kCursorUnchanged});
        WriteWords(geo::kTexelScratch, {0, 0, 0});
        WriteGuestU32(geo::kTexelBytes, 0x10000);
        WriteGuestU32(geo::kAtlasUnusedBytes, 0x20000);
    }
    // Light maps of the given sizes; every entry e of the group is node e, surface e, whose
    // light map is maps_of_entries[e] (-1 for none).
    void MakeModel(const std::vector<std::pair<uint32_t, uint32_t>>& light_maps, const std::vector<uint32_t>& maps_of_entries) {
        const uint32_t n = static_cast<uint32_t>(maps_of_entries.size());
        const uint32_t nodes = AllocData(72 * n + 8), surfaces = AllocData(64 * n + 8);
        refs = AllocData(8 * n + 8);
        const uint32_t list_data = AllocData(4 * n + 4);
        for (uint32_t e = 0; e < n; ++e) {
            // Entry e is ref n - 1 - e, record of node e.
            const uint32_t record = AllocData(80);
            WriteGuestU32(record, e);
            WriteWords(refs + 8 * (n - 1 - e), {record, 0xBA7C0000 + e});
            WriteGuestU32(list_data + 4 * e, n - 1 - e);
            WriteGuestU32(nodes + 72 * e + 28, e);
            WriteGuestU32(surfaces + 64 * e + 24, maps_of_entries[e]);
        }
        list = MakeArray(list_data, n, n);
        const uint32_t descs = AllocData(40 * static_cast<uint32_t>(light_maps.size()) + 8);
        for (uint32_t l = 0; l < light_maps.size(); ++l)
            WriteWords(descs + 40 * l + 28, {light_maps[l].first, light_maps[l].second});
        WriteGuestU32(model + geo::kModelNodes, nodes);
        WriteGuestU32(model + geo::kModelSurfaces, surfaces);
        WriteWords(model + geo::kModelLightMaps, {descs, static_cast<uint32_t>(light_maps.size())});
        slots = AllocData(20 * static_cast<uint32_t>(light_maps.size()) + 20);
        WriteWords(model + geo::kModelLightMapSlots, {slots, static_cast<uint32_t>(light_maps.size())});
    }
    // The page set-up against the description's model: the cursor, the page, the texel
    // buffer and its fill, the slots, the statistics, nothing else written. The model is
    // handed the storage the page array and the texel buffer got (the blocks the call's
    // allocations gave): it runs on the memory as it was before the call, put back for it.
    void Build() {
        const std::vector<GuestRange> ranges = {{model, 2048}, {cursor, 8}, {0x44db74, 0x44dbf0 - 0x44db74}, {list, 12},
                                                {slots, 20 * 8}};
        const GuestSnapshot before = SnapshotGuest(ranges);
        CallCdecl(kPageBuild, {model, refs, cursor, list});
        const GuestSnapshot after = SnapshotGuest(ranges);
        models::PageBuildInputs in;
        in.pages_data_after_add = ReadGuestU32(model + geo::kModelAtlasPages);
        in.texels_data_after_realloc = ReadGuestU32(geo::kTexelScratch);
        in.pack.cycles_low = static_cast<uint32_t>(g_counter);
        Restore(before);
        std::optional<models::PageBuildModel> want;
        try {
            want = models::ModelLightAtlasPageBuild(model, refs, cursor, list, in);
        } catch (const std::invalid_argument&) {
        }
        Restore(after);
        if (!want) return;
        // The page array's max as dyn_array_add_zeroed (the callee) leaves it when it grows.
        const uint32_t max_word = model + geo::kModelAtlasPages + 8;
        const uint32_t max_after = ReadGuestU32(max_word);
        if (max_after != before.Word(max_word)) want->call.writes.U32(max_word, max_after);
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, want->call.writes));
    }
    void Restore(const GuestSnapshot& s) {
        for (const GuestSnapshot::Piece& p : s.pieces) WriteBytes(p.address, p.bytes.data(), static_cast<uint32_t>(p.bytes.size()));
    }
    uint32_t Page(uint32_t p) { return ReadGuestU32(model + geo::kModelAtlasPages) + 20 * p; }
    uint32_t PageCount() { return ReadGuestU32(model + geo::kModelAtlasPages + 4); }
    uint32_t model = 0, cursor = 0, refs = 0, list = 0, slots = 0;
};

TEST_F(PageBuildTest, AModelWithoutLightMapsSetsTheCursorToMinusOne) {
    MakeModel({}, {0});
    Build();
    EXPECT_EQ(ReadWords(cursor, 2), (std::vector<uint32_t>{0xC0C0C0C0, 0xFFFFFFFF}));
    EXPECT_TRUE(ceil_calls.empty());
    EXPECT_TRUE(allocator_calls.empty());
    EXPECT_TRUE(removes.empty());  // no rectangles were made
}

TEST_F(PageBuildTest, AGroupWithoutLightMapsLeavesTheCursor) {
    MakeModel({{16, 16}}, {0xFFFFFFFF, 0xFFFFFFFF});
    Build();
    EXPECT_EQ(ReadGuestU32(cursor + 4), kCursorUnchanged);
    EXPECT_TRUE(ceil_calls.empty());
    EXPECT_TRUE(allocator_calls.empty());
    EXPECT_EQ(PageCount(), 0u);
    // The empty rectangle array destroyed on the way out.
    ASSERT_EQ(removes.size(), 1u);
    EXPECT_EQ(removes[0].return_address, 0x144230u + 0x6c);
}

TEST_F(PageBuildTest, RectanglesArePowersOfTwoOfAtLeastEight) {
    MakeModel({{5, 20}, {1, 1}, {9, 3}}, {0, 0xFFFFFFFF, 1, 2});
    Build();
    EXPECT_EQ(ReadWords(slots + 8, 2), (std::vector<uint32_t>{8, 32}));       // 5 x 20
    EXPECT_EQ(ReadWords(slots + 20 + 8, 2), (std::vector<uint32_t>{8, 8}));   // 1 x 1
    EXPECT_EQ(ReadWords(slots + 40 + 8, 2), (std::vector<uint32_t>{16, 8}));  // 9 x 3
    ASSERT_EQ(ceil_calls.size(), 6u);
    const uint32_t asked[6] = {5, 20, 1, 1, 9, 3};
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(ceil_calls[i].args, (std::vector<uint32_t>{asked[i], 0x1a5038, 1, 1})) << i;
        EXPECT_GT(ceil_calls[i].return_address, kPageBuild);
        EXPECT_LT(ceil_calls[i].return_address, kPageAreaSum);
    }
    EXPECT_EQ(ReadGuestU32(cursor + 4), 0u);
    // 8 x 32 + 8 x 8 + 16 x 8 = 448 texels of rectangles.
    const uint32_t page = Page(0);
    const uint32_t w = ReadGuestU32(page), h = ReadGuestU32(page + 4);
    EXPECT_EQ(ReadGuestU32(geo::kTexelBytes), 0x10000 + 4 * w * h);
    EXPECT_EQ(ReadGuestU32(geo::kAtlasUnusedBytes), 0x20000 + 4 * (w * h - 448));
}

TEST_F(PageBuildTest, ConsecutivePagesShareTheTexelBufferFilledNeutral) {
    MakeModel({{64, 64}, {32, 32}}, {0, 1});
    // The first group: ref 1 (entry 0, light map 0); the second: ref 0 (entry 1, light map 1).
    const uint32_t group0 = MakeArray(ReadGuestU32(list), 1, 1), group1 = MakeArray(ReadGuestU32(list) + 4, 1, 1);
    CallCdecl(kPageBuild, {model, refs, cursor, group0});
    ASSERT_EQ(PageCount(), 1u);
    EXPECT_EQ(ReadGuestU32(cursor + 4), 0u);
    const uint32_t buffer = ReadGuestU32(geo::kTexelScratch);
    EXPECT_EQ(ReadWords(geo::kTexelScratch + 4, 2), (std::vector<uint32_t>{4096, 4096 + 1536 + 32}));
    EXPECT_EQ(ReadWords(Page(0), 2), (std::vector<uint32_t>{64, 64}));
    EXPECT_EQ(ReadGuestU32(Page(0) + 16), buffer);
    for (uint32_t k = 0; k < 4096; ++k) ASSERT_EQ(ReadGuestU32(buffer + 4 * k), 0xFF7F7F7Fu) << k;
    WriteGuestU32(buffer + 4 * 1024, 0x12345678);
    WriteGuestU32(buffer + 4 * 1023, 0x12345678);
    CallCdecl(kPageBuild, {model, refs, cursor, group1});
    ASSERT_EQ(PageCount(), 2u);
    EXPECT_EQ(ReadGuestU32(cursor + 4), 1u);
    EXPECT_EQ(ReadWords(Page(1), 2), (std::vector<uint32_t>{32, 32}));
    EXPECT_EQ(ReadGuestU32(geo::kTexelScratch), buffer);
    EXPECT_EQ(ReadGuestU32(geo::kTexelScratch + 4), 4096u);  // it does not shrink
    EXPECT_EQ(ReadGuestU32(Page(0) + 16), buffer);
    EXPECT_EQ(ReadGuestU32(Page(1) + 16), buffer);
    EXPECT_EQ(ReadGuestU32(buffer + 4 * 1023), 0xFF7F7F7Fu);
    EXPECT_EQ(ReadGuestU32(buffer + 4 * 1024), 0x12345678u);  // only the page's texels
    EXPECT_EQ(ReadGuestU32(geo::kTexelBytes), 0x10000 + 4 * (4096 + 1024));
    EXPECT_EQ(ReadGuestU32(geo::kAtlasUnusedBytes), 0x20000u);
    // The cache ids: (((page << 8) + page count) << 8) + 0xA0, and the model's index above.
    for (uint32_t p = 0; p < 2; ++p) {
        const uint32_t page = Page(p);
        EXPECT_EQ(ReadGuestU32(page + 8), (((page << 8) + (p + 1)) << 8) + 0xA0) << p;
        EXPECT_EQ(ReadGuestU32(page + 12), 0x00001234u) << p;
    }
}

TEST_F(PageBuildTest, TheTexelBufferGrowsFromASmallerCountToThePage) {
    MakeModel({{16, 8}}, {0});
    const uint32_t data = CallThiscall(guest::VirtualTarget(ReadGuestU32(0x2961a0), 0), ReadGuestU32(0x2961a0), {400, 0});
    WriteWords(geo::kTexelScratch, {data, 100, 100});
    WriteGuestU32(geo::kVertexScratch, 0x00000C0F);  // the word before the buffer: not its count
    Build();
    EXPECT_EQ(ReadWords(geo::kTexelScratch + 4, 2), (std::vector<uint32_t>{128, 128 + 48 + 32}));
    const uint32_t buffer = ReadGuestU32(geo::kTexelScratch);
    EXPECT_EQ(ReadGuestU32(Page(0) + 16), buffer);
    for (uint32_t k = 0; k < 128; ++k) ASSERT_EQ(ReadGuestU32(buffer + 4 * k), 0xFF7F7F7Fu) << k;
}

TEST_F(PageBuildTest, TheRectanglesAreDestroyedUnderStateZero) {
    MakeModel({{8, 8}}, {0});
    RecordStatesAtFree();
    Build();
    // The packer's band levels, then the rectangles.
    EXPECT_EQ(states_at_free, (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(PageCount(), 1u);
}

TEST_F(PageBuildTest, TheCacheIdTakesTheModelIndexAsItsHighWord) {
    MakeModel({{8, 8}}, {0});
    WriteGuestU32(model + geo::kModelIndex, 0x80000005);
    Build();
    const uint32_t page = Page(0);
    EXPECT_EQ(ReadGuestU32(page + 8), (((page << 8) + 1) << 8) + 0xA0);
    EXPECT_EQ(ReadGuestU32(page + 12), 0x80000005u);
}

TEST_F(PageBuildTest, AGroupThatDoesNotPackIsLoggedAndGetsNoPage) {
    MakeModel({{8, 8}}, {0});
    WriteFloat(kAreaBound, 0.0078125f);
    Build();
    EXPECT_EQ(ReadGuestU32(cursor + 4), kCursorUnchanged);
    EXPECT_EQ(PageCount(), 0u);
    ASSERT_EQ(log_lines.size(), 1u);
    EXPECT_EQ(log_lines[0].args[0], kLogDevice);
    EXPECT_EQ(log_lines[0].args[1], 0x25b278u);
    EXPECT_EQ(ReadGuestU32(geo::kTexelBytes), 0x10000u);
}

TEST_F(PageBuildTest, ABufferWithoutStorageIsReportedAndNotFilled) {
    MakeModel({{8, 8}}, {0});
    WriteWords(geo::kTexelScratch, {0, 100, 100});  // big enough: it does not grow
    Build();
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x25b2cc, 0x25b1d4, 777}));
    EXPECT_GT(asserts[0].return_address, kPageAreaSum);
    EXPECT_LT(asserts[0].return_address, 0x1446bbu);
    EXPECT_EQ(ReadGuestU32(Page(0) + 16), 0u);
    EXPECT_EQ(ReadGuestU32(0), 0u);  // nothing written from address 0
    EXPECT_EQ(ReadGuestU32(Page(0) + 12), 0x00001234u);
}

TEST_F(PageBuildTest, EntryAtTheAreaSum) {
    MakeModel({{16, 8}}, {0});
    // The frame as the routine built it, inside the loop after its one rectangle was added:
    // the area of earlier entries 64, this rectangle 16 x 8.
    const uint32_t rects = HeapArray(1, 12);
    WriteWords(ReadGuestU32(rects), {16, 8, 0});
    PrepareCall({model, refs, cursor, list});
    const uint32_t head = ReadGuestU32(kpcr);
    guest::Push(&ctx, ctx.ebp);
    ctx.ebp = ctx.esp;
    guest::Push(&ctx, 0xFFFFFFFF);
    guest::Push(&ctx, 0x1a5038);
    guest::Push(&ctx, head);
    WriteGuestU32(kpcr, ctx.esp);
    ctx.esp -= 0x24;
    guest::Push(&ctx, ctx.ebx);
    guest::Push(&ctx, ctx.esi);
    guest::Push(&ctx, ctx.edi);
    guest::Write32(ctx.ebp - 0x10, ctx.esp);
    guest::Write32(ctx.ebp - 4, 1);
    WriteWords(ctx.ebp - 0x1c, {ReadGuestU32(rects), 1, 1});
    guest::Write32(ctx.ebp - 0x20, 64);
    ctx.eax = 16;
    ctx.ecx = 8;
    ctx.edx = 0x0BAD0EDD;
    ctx.ebx = model;
    ctx.esi = 0;
    ctx.edi = list;
    LookupGuestFunction(kPageAreaSum)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop - 16);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
    EXPECT_TRUE(ceil_calls.empty());  // the loop was over
    // A 16 x 8 page for 64 + 128 texels of rectangles.
    EXPECT_EQ(ReadWords(Page(0), 2), (std::vector<uint32_t>{16, 8}));
    EXPECT_EQ(ReadGuestU32(geo::kAtlasUnusedBytes), 0x20000u - 4 * 64);
    EXPECT_EQ(ReadGuestU32(cursor + 4), 0u);
}

}  // namespace TW_TEST_FILE_ID
