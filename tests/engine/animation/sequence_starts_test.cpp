// The actor's playback slots: clearing a slot, the sequence lookup, the short and full
// named starts, the main sequence start and the transition start, and the lookup of the
// main sequence's entry with its fallback name. Expected values are the routines' formulas
// evaluated here in double and rounded to float where the routine stores.
#include <cmath>
#include <limits>
#include <map>

#include "coords_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kSlotClear = 0x50980, kSequenceFind = 0x509e0, kStartShort = 0x50b40, kStartFull = 0x50dc0,
                   kMainStart = 0x51220, kTransition = 0x51930, kLookupLog = 0x536b0;
constexpr uint32_t kArrayAdd = 0x63800, kNonzeroTest = 0x69440, kFloatMax = 0x21ec0, kSetMode = 0xd2a30,
                   kClassIsA = 0x11c60, kRegister716 = 0xfbf10, kLink716 = 0xf8960, kNameFindOrAdd = 0x33280,
                   kCeil = 0x18e8ee;
constexpr uint32_t kNameEntriesGlobal = 0x381030, kLogDevice296 = 0x01E70080;
// f64 constants of the image (the f32 ones come from the maths fixture).
// K2 is a float value below K1, so that a change time can equal it.
constexpr double kC1 = 0.98761234, kK2 = -1.0625, kK5 = 0.41230077;  // 0x22f438, 0x23cb80, 0x23cca8
constexpr float kV = 0.2377f;                                          // 0x23cdd0
constexpr double kK1 = 0.0137;                                         // 0x2311d0 (maths fixture)
constexpr float kK0 = 1.5e-5f, kC = 1.0009f, kQ = 0.61803398f, kW = 0.50137f;

class SequenceTest : public CoordsFixture {
protected:
    void SetUp() override {
        CoordsFixture::SetUp();
        WriteDouble(0x22f438, kC1);
        WriteDouble(0x23cb80, kK2);
        WriteDouble(0x23cca8, kK5);
        WriteFloat(0x23cdd0, kV);
        names = AllocData(4 * 64);
        WriteWords(kNameEntriesGlobal, {names});
        for (uint32_t n = 0; n < 64; ++n) WriteWords(names + 4 * n, {0x01E00000 + 0x40 * n});
        WriteWords(0x296190, {kLogDevice296});
        Fake(kLogf, [this](GuestContext* c) {
            RecordedCall call{ReadGuestU32(c->esp), {}};
            for (int i = 0; i < 6; ++i) call.args.push_back(ReadGuestU32(c->esp + 4 + 4 * i));
            logs.push_back(call);
            c->esp += 4;
        });
        Fake(kArrayAdd, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            array_adds.push_back({c->ecx, a[0]});
            returns[kArrayAdd].push_back(ReadGuestU32(c->esp));
            auto it = by_name.find(a[0]);
            return it == by_name.end() ? 0u : it->second;
        }));
        Fake(kNonzeroTest, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
            returns[kNonzeroTest].push_back(ReadGuestU32(c->esp));
            return nonzero;
        }));
        Fake(kFloatMax, [this](GuestContext* c) {
            float a = ReadGuest<float>(c->esp + 4), b = ReadGuest<float>(c->esp + 8);
            float_max_args.push_back({a, b});
            returns[kFloatMax].push_back(ReadGuestU32(c->esp));
            c->top = (c->top - 1) & 7;
            c->st[c->top] = a < b ? b : a;
            c->esp += 4;
        });
        Fake(kSetMode, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
            modes.push_back(a[0]);
            return 0u;
        }));
        Fake(kCeil, [](GuestContext* c) {
            double v;
            std::memcpy(&v, GuestPtr(c->esp + 4), 8);
            c->top = (c->top - 1) & 7;
            c->st[c->top] = std::ceil(v);
            c->esp += 4;
        });
        find_slot = FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            finds.push_back(a[0]);
            returns[find_slot].push_back(ReadGuestU32(c->esp));
            auto it = by_name.find(a[0]);
            uint32_t e = it == by_name.end() ? 0 : it->second;
            if (a[1] != 0) WriteGuestU32(a[1], e);
            return e == 0 ? 0u : e + 40;
        }));
        vtable = AllocData(4 * 40);
        WriteWords(vtable + 4 * 38, {find_slot});
        actor = AllocData(0x800);
        source = AllocData(0x40);
        WriteWords(actor, {vtable});
        WriteWords(actor + 0x310, {source});
        // Nothing playing: no main or slot sequence names (+0x84, +0x88) or sequences (+0xa0,
        // the previous main at +0xa4, +0xa8) until a case starts one.
        for (uint32_t o = 0x84; o < 0xc0; o += 4) WriteGuestU32(actor + o, 0);
        // The least priority (+0x2c) and the slots' priorities (+0x2d) of an idle actor: 0.
        for (uint32_t o = 0x2c; o < 0x33; ++o) WriteGuestU8(actor + o, 0);
        WriteWords(source + 0x2c, {0x5EED});
    }
    // A SequenceEntry of the given step count, base rate, group and default priority.
    uint32_t MakeEntry(uint32_t name, int32_t steps, float base, uint8_t group, uint8_t priority, uint32_t flag = 0) {
        uint32_t e = AllocData(0xd0);
        WriteWords(e + 0x34, {static_cast<uint32_t>(steps)});
        WriteFloat(e + 0x38, base);
        WriteWords(e + 0x40, {flag, 0, 0, 0x5EED});
        WriteGuestU8(e + 0x50, group);
        WriteGuestU8(e + 0xa4, priority);
        WriteGuestU8(e + 0x60, 0);   // does not follow the main sequence unless a case says so
        if (name != 0) by_name[name] = e;
        return e;
    }
    uint32_t Text(uint32_t name) { return 0x01E00000 + 0x40 * name + 12; }
    float F(uint32_t a) { return ReadGuest<float>(a); }
    uint32_t W(uint32_t a) { return ReadGuestU32(a); }
    uint8_t B(uint32_t a) { return ReadGuestU8(a); }
    void SetF(uint32_t a, float v) { WriteFloat(a, v); }
    static uint32_t Bits(float v) {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        return u;
    }

    // Lays out a routine's frame below its arguments: `locals` bytes, then the saved
    // registers pushed in `saves` order (sentinels); returns esp at the return marker.
    uint32_t EnterFrame(std::initializer_list<uint32_t> args, uint32_t locals, std::initializer_list<uint32_t> saves) {
        PrepareCall(args);
        const uint32_t top = ctx.esp;
        ctx.esp -= locals;
        for (uint32_t v : saves) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, v);
        }
        return top;
    }
    void Enter(uint32_t entry) { LookupGuestFunction(entry)(&ctx); }

    uint32_t names = 0, vtable = 0, actor = 0, source = 0, find_slot = 0, nonzero = 1;
    std::map<uint32_t, uint32_t> by_name;
    std::vector<std::pair<uint32_t, uint32_t>> array_adds;
    std::vector<std::pair<float, float>> float_max_args;
    std::vector<uint32_t> finds, modes;
    std::map<uint32_t, std::vector<uint32_t>> returns;  // the return addresses each fake was called with
    std::vector<RecordedCall> logs;
};

// ---- slot clearing and the lookup ----

TEST_F(SequenceTest, SlotClearChangesExactlyTheEightFieldsOfItsSlot) {
    for (uint32_t o = 0x28; o < 0x200; o += 4) WriteWords(actor + o, {0xC0DE0000 | o});
    std::vector<uint32_t> before = ReadWords(actor, 0x200 / 4);
    EXPECT_EQ(CallThiscall(kSlotClear, actor, {2}), 0xC0DE0048u);  // eax: the word it copied
    std::vector<uint32_t> after = ReadWords(actor, 0x200 / 4);
    std::map<uint32_t, uint32_t> expected = {{0x88 + 8, 0}, {0x68 + 8, 0}, {0xa8 + 8, 0}, {0x4c + 8, 0xC0DE0048},
                                             {0xc4 + 8, 0}, {0xdc + 8, 0}};
    for (uint32_t w = 0; w < 0x200 / 4; ++w) {
        uint32_t v = before[w];
        if (expected.count(4 * w)) v = expected[4 * w];
        if (4 * w == 0x38 || 4 * w == 0x2c) v &= 0x00FFFFFF;  // slot_repeat[2] at +0x3b, slot_priority[2] at +0x2f
        EXPECT_EQ(after[w], v) << std::hex << 4 * w;
    }
    EXPECT_TRUE(asserts.empty());
    // 7 is admitted by the assertion; 8 is reported (line 22) and still written.
    CallThiscall(kSlotClear, actor, {8});
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x23caf0, 0x23cb2c, 22}));
    EXPECT_EQ(W(actor + 0x88 + 32), 0u);
}

TEST_F(SequenceTest, SequenceFindByMainNameOtherNameAndWithoutCell) {
    uint32_t main = MakeEntry(0, 10, 1.0f, 6, 3), other = MakeEntry(7, 10, 1.0f, 6, 3);
    WriteWords(actor + 0x84, {5});
    WriteWords(actor + 0xa0, {main});
    uint32_t cell = AllocData(4);
    WriteWords(cell, {0xFEEDFACE});
    EXPECT_EQ(CallThiscall(kSequenceFind, actor, {5, cell}), main + 40);
    EXPECT_EQ(W(cell), main);
    EXPECT_TRUE(array_adds.empty());
    EXPECT_EQ(CallThiscall(kSequenceFind, actor, {7, cell}), other + 40);
    EXPECT_EQ(W(cell), other);
    EXPECT_EQ(array_adds, (std::vector<std::pair<uint32_t, uint32_t>>{{source, 7}}));
    EXPECT_EQ(CallThiscall(kSequenceFind, actor, {9, 0}), 0u);
    EXPECT_EQ(CallThiscall(kSequenceFind, actor, {7, 0}), other + 40);
    // Without a main entry even the main name is asked of the array.
    WriteWords(actor + 0x84, {7});
    WriteWords(actor + 0xa0, {0});
    array_adds.clear();
    EXPECT_EQ(CallThiscall(kSequenceFind, actor, {7, cell}), other + 40);
    EXPECT_EQ(W(cell), other);
    EXPECT_EQ(array_adds, (std::vector<std::pair<uint32_t, uint32_t>>{{source, 7}}));
    WriteWords(actor + 0x84, {5});
    WriteWords(actor + 0xa0, {main});
    // The continuation at the cell's branch, in the frame as the routine builds it: ZF
    // set takes the argument slot as the cell, whatever edi holds.
    PrepareCall({7, 0xDEAD});
    const uint32_t top = ctx.esp;
    auto push = [this](uint32_t v) { ctx.esp -= 4; WriteGuestU32(ctx.esp, v); };
    push(0xEBEBEB00);
    ctx.ebp = ctx.esp;
    push(0xFFFFFFFF);
    push(0x19c140);
    push(ReadGuestU32(kpcr));
    ctx.esp -= 12;
    push(0xB0B0B0B0);
    push(0x51515151);
    push(0xD1D1D1D1);
    ctx.esi = actor;
    ctx.ebx = 7;
    ctx.edi = 0x00001234;
    ctx.zf = 1;
    LookupGuestFunction(0x50a0f)(&ctx);
    EXPECT_EQ(ctx.esp, top + 12);
    EXPECT_EQ(ctx.eax, other + 40);
    EXPECT_EQ(ReadGuestU32(top + 8), other);  // the second argument slot took the entry
    EXPECT_EQ(ctx.ebp, 0xEBEBEB00u);
    EXPECT_EQ(ctx.esi, 0x51515151u);
    // The last return pops eight bytes of arguments.
    PrepareCall({1, 2});
    const uint32_t at = ctx.esp;
    LookupGuestFunction(0x50af5)(&ctx);
    EXPECT_EQ(ctx.esp, at + 12);
}

TEST_F(SequenceTest, SequenceFindWithoutSourceAsksTheSecondSource) {
    WriteWords(actor + 0x310, {0});
    uint32_t second = AllocData(0x280), query = AllocData(8), second_vtable = AllocData(4 * 30),
             query_vtable = AllocData(4 * 30);
    std::vector<std::pair<uint32_t, uint32_t>> asked;
    uint32_t slot22 = FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        asked.push_back({c->ecx, a[0]});
        return 0x1111u;
    }));
    uint32_t slot29 = FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        asked.push_back({c->ecx, a[0]});
        return 0x2929u;
    }));
    WriteWords(query_vtable + 4 * 22, {slot22});
    WriteWords(second_vtable + 4 * 29, {slot29});
    WriteWords(query, {query_vtable});
    WriteWords(second, {second_vtable});
    WriteWords(second + 0x26c, {query});
    WriteWords(actor + 0x304, {second});
    WriteWords(actor + 0x128, {0});   // no query object of the actor's own yet
    uint32_t is_a = 1, class_record = 0x01E77000;
    std::vector<uint32_t> classes_asked;
    Fake(kClassIsA, Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
        classes_asked.push_back(a[0]);
        return is_a;
    }));
    Fake(kRegister716, Cdecl(1, [&](GuestContext*, const std::vector<uint32_t>&) { return class_record; }));
    Fake(kLink716, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    WriteWords(0x448fa0, {0});
    uint32_t cell = AllocData(4);
    WriteWords(cell, {0xFEEDFACE});
    EXPECT_EQ(CallThiscall(kSequenceFind, actor, {9, cell}), 0x1111u);
    EXPECT_EQ(W(cell), 0u);
    EXPECT_EQ(W(0x448fa0), class_record);
    WriteWords(actor + 0x128, {query + 0});  // the actor's own query object comes first
    is_a = 0;
    EXPECT_EQ(CallThiscall(kSequenceFind, actor, {9, cell}), 0x2929u);
    EXPECT_EQ(asked, (std::vector<std::pair<uint32_t, uint32_t>>{{query, 9}, {second, 9}}));
    EXPECT_EQ(classes_asked, (std::vector<uint32_t>{class_record, class_record}));
    // An object716 source asks the actor's own query object before the source's.
    uint32_t own_query = AllocData(8);
    WriteWords(own_query, {query_vtable});
    WriteWords(actor + 0x128, {own_query});
    is_a = 1;
    asked.clear();
    EXPECT_EQ(CallThiscall(kSequenceFind, actor, {0x2B, cell}), 0x1111u);
    EXPECT_EQ(asked, (std::vector<std::pair<uint32_t, uint32_t>>{{own_query, 0x2B}}));
    WriteWords(actor + 0x304, {0});
    EXPECT_EQ(CallThiscall(kSequenceFind, actor, {9, cell}), 0u);
}

// The lookup's guard: the first funclet throws the caught text again from the throw slot,
// the second appends the routine's name and rethrows what is in flight.
TEST_F(SequenceTest, SequenceFindGuardFunclets) {
    const uint32_t ebp = kStackTop - 0x100;
    WriteGuestU32(ebp - 24, 0x7E475AFE);
    WriteGuestU32(ebp - 20, 0);
    GuestThrowReachedHost t = EnterUntilThrow(0x50af8, ebp, ebp - 0x40);
    EXPECT_EQ(t.object, ebp - 20);
    EXPECT_EQ(ReadGuestU32(ebp - 20), 0x7E475AFEu);
    EXPECT_EQ(t.throw_info, 0x26950cu);
    EXPECT_EQ(t.return_address, 0x50af8u + 0x14);
    history.clear();
    t = EnterUntilThrow(0x50b0c, ebp, ebp - 0x40);
    EXPECT_EQ(t.object, 0u);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].args[0], 0x229994u);
    EXPECT_EQ(history[0].args[1], 0x23cb5cu);
}

// ---- the main sequence's entry with a fallback name ----

TEST_F(SequenceTest, LookupLogPaths) {
    const uint32_t created = AllocData(4), holder = AllocData(0x40), owner = AllocData(0x200);
    WriteWords(holder + 32, {21});
    uint32_t fallback_name = 33;
    Fake(kNameFindOrAdd, [&](GuestContext* c) {
        EXPECT_EQ(ReadGuestU32(c->esp + 4), 0x23d384u);
        EXPECT_EQ(ReadGuestU32(c->esp + 8), 1u);
        WriteGuestU32(c->ecx, fallback_name);
        c->esp += 12;
    });
    auto reset = [&](uint32_t flags, uint32_t own, uint32_t cache) {
        WriteWords(actor + 784, {holder});
        WriteGuestU8(actor + 40, static_cast<uint8_t>(flags));
        WriteWords(actor + 460, {own});
        WriteWords(actor + 132, {11});
        WriteWords(actor + 160, {cache});
        WriteWords(created, {0x77});
        array_adds.clear();
        logs.clear();
    };
    // Holder 0: nothing is touched.
    reset(0x40, owner, 0xCAC4E);
    WriteWords(actor + 784, {0});
    EXPECT_EQ(CallCdecl(kLookupLog, {actor, created}), 0u);
    EXPECT_EQ(W(created), 0x77u);
    EXPECT_EQ(W(actor + 160), 0xCAC4Eu);
    // Own name with a cache: no call, flag 0. Bit 0x40 without an owner is the same.
    for (uint32_t flags : {0x00u, 0x40u}) {
        reset(flags, 0, 0xCAC4E);
        EXPECT_EQ(CallCdecl(kLookupLog, {actor, created}), 0xCAC4Eu);
        EXPECT_EQ(W(created), 0u);
        EXPECT_TRUE(array_adds.empty());
        EXPECT_EQ(W(actor + 160), 0xCAC4Eu);
    }
    // Own name without a cache: one lookup, the cache is not filled.
    uint32_t e11 = MakeEntry(11, 4, 1.0f, 6, 2);
    reset(0, owner, 0);
    EXPECT_EQ(CallCdecl(kLookupLog, {actor, created}), e11);
    EXPECT_EQ(array_adds, (std::vector<std::pair<uint32_t, uint32_t>>{{holder, 11}}));
    EXPECT_EQ(W(actor + 160), 0u);
    // Owner path: +136 first, else +132; the name is copied and the result cached.
    uint32_t e12 = MakeEntry(12, 4, 1.0f, 6, 2), e13 = MakeEntry(13, 4, 1.0f, 6, 2);
    WriteWords(owner + 132, {12, 13});
    reset(0x41, owner, 0xCAC4E);
    EXPECT_EQ(CallCdecl(kLookupLog, {actor, created}), e13);
    EXPECT_EQ(W(actor + 132), 13u);
    EXPECT_EQ(W(actor + 160), e13);
    WriteWords(owner + 136, {0});
    reset(0x40, owner, 0xCAC4E);
    EXPECT_EQ(CallCdecl(kLookupLog, {actor, created}), e12);
    EXPECT_EQ(W(actor + 132), 12u);
    EXPECT_EQ(W(created), 0u);
    // Both lookups fail: flag 1, one line naming the holder, the cache becomes 0.
    WriteWords(owner + 132, {40});
    reset(0x40, owner, 0xCAC4E);
    EXPECT_EQ(CallCdecl(kLookupLog, {actor, created}), 0u);
    EXPECT_EQ(W(created), 1u);
    EXPECT_EQ(array_adds, (std::vector<std::pair<uint32_t, uint32_t>>{{holder, 40}, {holder, 33}}));
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args[0], kLogDevice296);
    EXPECT_EQ(logs[0].args[1], 0x23d340u);
    EXPECT_EQ(logs[0].args[2], Text(21));
    EXPECT_EQ(W(actor + 160), 0u);
    // The fallback found: flag 1, no line.
    uint32_t e33 = MakeEntry(33, 4, 1.0f, 6, 2);
    reset(0, 0, 0);
    WriteWords(actor + 132, {41});
    EXPECT_EQ(CallCdecl(kLookupLog, {actor, created}), e33);
    EXPECT_EQ(W(created), 1u);
    EXPECT_TRUE(logs.empty());
    // The entry at the last pops.
    PrepareCall({});
    const uint32_t at = ctx.esp;
    for (uint32_t v : {0x0E5Eu, 0x0EB9u, 0x0EB8u}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, v);
    }
    ctx.eax = 0x4242;
    LookupGuestFunction(0x5379b)(&ctx);
    EXPECT_EQ(ctx.esp, at + 4);
    EXPECT_EQ(ctx.esi, 0x0EB8u);
    EXPECT_EQ(ctx.ebp, 0x0EB9u);
    EXPECT_EQ(ctx.ebx, 0x0E5Eu);
    EXPECT_EQ(ctx.eax, 0x4242u);
}

// ---- the short start ----

struct ShortCase {
    uint32_t name;      // 0: the main sequence
    uint8_t group, priority, default_priority, min_priority;
    uint8_t slot_priority[6];
    float r;
};

// The short start as its steps give it, on a copy of the slot fields.
struct SlotState {
    uint8_t priority[6];
    uint32_t name[6], entry[6];
    uint32_t change_rate[6], position[6];
};

TEST_F(SequenceTest, ShortStartTakesTheAllowedSlotsThatItsPriorityReaches) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    static constexpr uint8_t kMasks[8] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x3F, 0x0F};
    const ShortCase cases[] = {
        {7, 6, 5, 9, 2, {5, 6, 4, 5, 0, 9}, 2.5f},   // equal and lower priorities
        {7, 7, 5, 9, 2, {1, 1, 1, 1, 1, 1}, 0.75f},  // group 7: slots 0 to 3
        {7, 3, 5, 9, 2, {0, 0, 0, 0, 0, 0}, 3.0f},   // one slot
        {7, 0, 5, 9, 2, {0, 0, 0, 0, 0, 0}, 3.0f},
        {7, 5, 5, 9, 2, {0, 0, 0, 0, 0, 0}, 3.0f},
        {7, 6, 1, 4, 2, {3, 4, 5, 4, 0, 9}, 1.25f},  // priority 1 takes the default
        {7, 6, 1, 1, 0, {0, 2, 1, 0, 0, 0}, 1.25f},  // a default of 1 reaches only 0 and 1
        {7, 6, 5, 9, 2, {0, 0, 0, 0, 0, 0}, float(kK1)},  // R at K1, below it, NaN
        {7, 6, 5, 9, 2, {0, 0, 0, 0, 0, 0}, 0.0136f},
        {7, 6, 5, 9, 2, {0, 0, 0, 0, 0, 0}, nan},
        {7, 6, 5, 9, 2, {0, 0, 0, 0, 0, 0}, 0.0138f},
    };
    const int32_t steps = 37;
    const uint32_t e = MakeEntry(0, steps, 1.5f, 0, 0);
    by_name[7] = e;
    for (const ShortCase& c : cases) {
        WriteGuestU8(e + 0x50, c.group);
        WriteGuestU8(e + 0xa4, c.default_priority);
        for (uint32_t o = 0x2c; o < 0x190; o += 4) WriteWords(actor + o, {0xA5A5A5A5});
        WriteGuestU8(actor + 0x2c, c.min_priority);
        for (int i = 0; i < 6; ++i) WriteGuestU8(actor + 0x2d + i, c.slot_priority[i]);
        for (int i = 0; i < 6; ++i) WriteWords(actor + 0x88 + 4 * i, {100 + uint32_t(i)});
        CallThiscall(kStartShort, actor, {c.name, Bits(c.r), 0xDEADBEEF, 0xABCDEF00u | c.priority});
        const uint8_t p = c.priority == 1 ? c.default_priority : c.priority;
        const uint8_t mask = kMasks[c.group];
        for (uint32_t i = 0; i < 6; ++i) {
            const bool taken = (mask >> i & 1) && p >= c.slot_priority[i];
            const uint32_t s = actor + 4 * i;
            if (!taken) {
                EXPECT_EQ(B(actor + 0x2d + i), c.slot_priority[i]) << i;
                EXPECT_EQ(W(s + 0x88), 100 + i) << i;
                EXPECT_EQ(W(s + 0xc4), 0xA5A5A5A5u) << i;
                continue;
            }
            EXPECT_EQ(B(actor + 0x2d + i), p) << i;
            EXPECT_EQ(W(s + 0x88), 7u);
            EXPECT_EQ(W(s + 0xa8), e);
            for (uint32_t o : {0x134u, 0x150u, 0x68u, 0x16cu}) EXPECT_EQ(W(s + o), 0u) << std::hex << o;
            for (uint32_t o : {0x3fu, 0x33u, 0x39u}) EXPECT_EQ(B(actor + o + i), 0u) << std::hex << o;
            EXPECT_EQ(W(s + 0xdc), 0xA5A5A5A5u);  // the lead time is not touched
            if (!(double(c.r) > kK1)) {
                EXPECT_EQ(W(s + 0xc4), 0u);
                EXPECT_EQ(W(s + 0x4c), 0u);
            } else {
                EXPECT_EQ(F(s + 0xc4), static_cast<float>(kC1 / (double(steps) * double(c.r))));
                EXPECT_EQ(F(s + 0x4c), static_cast<float>(kK2 / double(steps)));
            }
        }
    }
    EXPECT_TRUE(logs.empty());
}

TEST_F(SequenceTest, ShortStartNamesAndRefusals) {
    const uint32_t e = MakeEntry(0, 12, 1.0f, 6, 3), main = MakeEntry(0, 12, 1.0f, 6, 3);
    // Two slots with one name: the higher slot's entry wins, and no lookup is made.
    const uint32_t other = MakeEntry(0, 12, 1.0f, 6, 3);
    WriteWords(actor + 0x88, {9, 0, 9, 0, 0, 9});
    WriteWords(actor + 0xa8, {other, 0, other, 0, 0, e});
    CallThiscall(kStartShort, actor, {9, Bits(1.0f), 0, 3});
    EXPECT_TRUE(finds.empty());
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(W(actor + 0xa8 + 4 * i), e);
    // Name 0 with a main sequence records name 0 and the main entry.
    WriteWords(actor + 0xa0, {main});
    WriteWords(actor + 0x84, {15});
    CallThiscall(kStartShort, actor, {0, Bits(1.0f), 0, 3});
    EXPECT_EQ(W(actor + 0x88), 0u);
    EXPECT_EQ(W(actor + 0xa8), main);
    EXPECT_TRUE(finds.empty());
    // Without it the main name is looked up and recorded.
    by_name[15] = other;
    WriteWords(actor + 0xa0, {0});
    CallThiscall(kStartShort, actor, {0, Bits(1.0f), 0, 3});
    EXPECT_EQ(finds, (std::vector<uint32_t>{15}));
    EXPECT_EQ(W(actor + 0x94), 15u);
    EXPECT_EQ(W(actor + 0xbc), other);
    // The refusals: no entry, priority below the minimum, no source.
    WriteWords(actor + 0x88, {0, 0, 0, 0, 0, 0});
    std::vector<uint32_t> before = ReadWords(actor, 0x200 / 4);
    CallThiscall(kStartShort, actor, {23, Bits(1.0f), 0, 3});
    WriteGuestU8(actor + 0x2c, 4);
    CallThiscall(kStartShort, actor, {15, Bits(1.0f), 0, 3});
    WriteWords(actor + 0x310, {0});
    WriteWords(kNameEntriesGlobal, {0});  // nothing but the name's text is read
    WriteWords(actor + 0x84, {0});
    CallThiscall(kStartShort, actor, {25, Bits(1.0f), 0, 3});
    WriteWords(actor + 0x310, {source});
    WriteWords(actor + 0x84, {15});
    WriteGuestU8(actor + 0x2c, 0);
    EXPECT_EQ(ReadWords(actor, 0x200 / 4), before);
    ASSERT_EQ(logs.size(), 3u);
    EXPECT_EQ(logs[0].return_address, 0x50c94u);
    EXPECT_EQ((std::vector<uint32_t>{logs[0].args[0], logs[0].args[1], logs[0].args[2]}),
              (std::vector<uint32_t>{kLogDevice, 0x23cbf8, Text(23)}));
    EXPECT_EQ((std::vector<uint32_t>{logs[1].args[1], logs[1].args[2]}), (std::vector<uint32_t>{0x23cb88, Text(15)}));
    EXPECT_EQ(logs[1].return_address, 0x50cdcu);
    EXPECT_EQ(logs[2].args[1], 0x23cc48u);
    EXPECT_EQ(logs[2].args[2], ReadGuestU32(4 * 25) + 12);  // the name's entry through the array at 0
    EXPECT_EQ(logs[2].return_address, 0x50b74u);
    // Priority 1 takes the default also below the minimum, and is then refused.
    WriteWords(kNameEntriesGlobal, {names});
    WriteGuestU8(other + 0xa4, 0);
    WriteGuestU8(actor + 0x2c, 1);
    CallThiscall(kStartShort, actor, {15, Bits(1.0f), 0, 1});
    WriteGuestU8(actor + 0x2c, 0);
    EXPECT_EQ(ReadWords(actor, 0x200 / 4), before);
    ASSERT_EQ(logs.size(), 4u);
    EXPECT_EQ(logs[3].args[1], 0x23cb88u);
}

// The caller's argument slots after the return: the main name replaces name 0 in the
// first, the default priority replaces 1 in the fourth's low byte; each lookup returns to
// its own step.
TEST_F(SequenceTest, ShortStartRewritesItsArgumentSlotsAndLooksUpFromItsSteps) {
    const uint32_t e = MakeEntry(15, 12, 1.0f, 6, 0x36);
    WriteWords(actor + 0x84, {15});
    WriteWords(actor + 0xa0, {0});
    CallThiscall(kStartShort, actor, {0, Bits(1.0f), 0xDEADBEEF, 0xABCDEF01});
    EXPECT_EQ(ReadWords(kStackTop - 16, 4), (std::vector<uint32_t>{15, Bits(1.0f), 0xDEADBEEF, 0xABCDEF36}));
    EXPECT_EQ(W(actor + 0xa8), e);
    EXPECT_EQ(returns[find_slot], (std::vector<uint32_t>{0x50c5d}));
    // A name that no slot holds: the lookup of step 3; a priority other than 1 stays.
    MakeEntry(21, 12, 1.0f, 6, 0x36);
    WriteWords(actor + 0x88, {0, 0, 0, 0, 0, 0});
    CallThiscall(kStartShort, actor, {21, Bits(1.0f), 0xDEADBEEF, 0xABCDEF37});
    EXPECT_EQ(ReadWords(kStackTop - 16, 4), (std::vector<uint32_t>{21, Bits(1.0f), 0xDEADBEEF, 0xABCDEF37}));
    EXPECT_EQ(returns[find_slot], (std::vector<uint32_t>{0x50c5d, 0x50c37}));
}

// R against K1 at K1 itself (a K1 that a float can hold): equal counts as not above,
// so the change rate and the position stay 0 there and only above it are computed.
TEST_F(SequenceTest, ShortStartDurationAtK1) {
    constexpr double k1 = 0.013671875;  // 7/512
    WriteDouble(0x2311d0, k1);
    const int32_t steps = 41;
    MakeEntry(7, steps, 1.0f, 0, 3);
    const float above = std::nextafter(float(k1), 1.0f), below = std::nextafter(float(k1), 0.0f);
    for (float r : {float(k1), below, above, -float(k1), 0.5f}) {
        WriteWords(actor + 0xc4, {0x77777777});
        WriteWords(actor + 0x4c, {0x77777777});
        WriteGuestU8(actor + 0x2d, 0);
        CallThiscall(kStartShort, actor, {7, Bits(r), 0, 3});
        if (double(r) > k1) {
            EXPECT_EQ(F(actor + 0xc4), static_cast<float>(kC1 / (double(steps) * double(r)))) << r;
            EXPECT_EQ(F(actor + 0x4c), static_cast<float>(kK2 / double(steps))) << r;
        } else {
            EXPECT_EQ(W(actor + 0xc4), 0u) << r;
            EXPECT_EQ(W(actor + 0x4c), 0u) << r;
        }
    }
}

TEST_F(SequenceTest, ShortStartEntries) {
    const uint32_t e4 = MakeEntry(0, 16, 1.0f, 6, 3), e5 = MakeEntry(0, 16, 1.0f, 6, 3);
    const uint32_t saves_ebx = 0x0B0B0B0B, saves_esi = 0x05050505, saves_ebp = 0x0EBE0000, saves_edi = 0x0D0D0D0D;
    auto fresh = [&]() {
        for (uint32_t o = 0x2c; o < 0x190; o += 4) WriteWords(actor + o, {0});
        WriteWords(actor + 0x88, {0, 0, 0, 0, 0, 9});
        WriteWords(actor + 0xa8, {0, 0, 0, 0, 0, e5});
        logs.clear();
    };
    // Entered with the four saves in place: (entry, eax, ebx, cf) and the slot-0 entry expected.
    struct Case {
        uint32_t entry, eax, ebx;
        uint32_t expected_slot0;
    };
    const Case cases[] = {
        {0x50c01, e4, 0, e4},  // slot 4's test: eax holds its entry; slot 5 still replaces it below
        {0x50c09, 0x1234, 0, e5},
        {0x50c13, 0, 0, e5},
        {0x50c1f, e4, e4, e4},  // stores eax into the cell, ebx as given
    };
    for (const Case& c : cases) {
        fresh();
        if (c.entry == 0x50c01) WriteWords(actor + 0x88 + 20, {0});  // slot 5 does not match
        const uint32_t top = EnterFrame({9, Bits(1.0f), 0, 3}, 16, {saves_ebx, saves_esi, saves_ebp, saves_edi});
        WriteGuestU32(ctx.esp + 0x10, 0);
        ctx.esi = actor;
        ctx.edi = 9;
        ctx.eax = c.eax;
        ctx.ebx = c.ebx;
        ctx.zf = 0;
        Enter(c.entry);
        EXPECT_EQ(ctx.esp, top + 4 + 16) << std::hex << c.entry;
        EXPECT_EQ(ctx.ebx, saves_ebx);
        EXPECT_EQ(ctx.ebp, saves_ebp);
        EXPECT_EQ(W(actor + 0xa8), c.expected_slot0) << std::hex << c.entry;
    }
    // 0x50c85: the no-entry line from forming the name text (eax = the name array).
    fresh();
    uint32_t top = EnterFrame({9, Bits(1.0f), 0, 3}, 16, {saves_ebx, saves_esi, saves_ebp, saves_edi});
    ctx.eax = names;
    ctx.edi = 12;
    Enter(0x50c85);
    EXPECT_EQ(ctx.esp, top + 4 + 16);
    EXPECT_EQ(ctx.esi, saves_esi);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args[1], 0x23cbf8u);
    EXPECT_EQ(logs[0].args[2], Text(12));
    // 0x50cc8: adc eax, 0x2c2efc, then the priority line from the name text.
    fresh();
    top = EnterFrame({9, Bits(1.0f), 0, 3}, 16, {saves_ebx, saves_esi, saves_ebp, saves_edi});
    ctx.eax = names - 0x2c2efc - 1;
    ctx.cf = 1;
    ctx.edi = 13;
    Enter(0x50cc8);
    EXPECT_EQ(ctx.esp, top + 4 + 16);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args[1], 0x23cb88u);
    EXPECT_EQ(logs[0].args[2], Text(13));
    // 0x50cda: std, then the refusal's last pops.
    top = EnterFrame({9, Bits(1.0f), 0, 3}, 16, {saves_ebx, saves_esi});
    Enter(0x50cda);
    EXPECT_EQ(ctx.df, 1u);
    EXPECT_EQ(ctx.esp, top + 4 + 16);
    EXPECT_EQ(ctx.esi, saves_esi);
    EXPECT_EQ(ctx.ebx, saves_ebx);
    // 0x50ca7: mov dh, 0x45; push eax; then the priority step reads one slot lower: the
    // unused third argument is taken as the priority.
    fresh();
    top = EnterFrame({9, Bits(2.0f), 0x0102, 3}, 16, {saves_ebx, saves_esi, saves_ebp, saves_edi});
    ctx.esi = actor;
    ctx.edi = 9;
    ctx.ebx = e4;
    ctx.eax = 0xE0E0E0E0;
    ctx.edx = 0;
    Enter(0x50ca7);
    EXPECT_EQ(ctx.esp, top + 16);  // the stray word is never popped
    EXPECT_EQ(B(actor + 0x2d), 2u);  // the third argument's low byte, not P (3)
    EXPECT_EQ(W(actor + 0xa8), e4);
    // 0x50d6e: pop edx as the slot pointer, then slot 5's last stores and the loop's end.
    fresh();
    top = EnterFrame({9, Bits(2.0f), 0, 3}, 16, {saves_ebx, saves_esi, saves_ebp, saves_edi});
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, actor + 20);
    WriteWords(actor + 0x16c + 20, {0x77777777});
    WriteWords(actor + 0xc4 + 20, {0x77777777});
    ctx.esi = actor;
    ctx.ecx = 5;
    ctx.ebx = e5;
    ctx.eax = 0x4100;  // C3 set: R at K1
    Enter(0x50d6e);
    EXPECT_EQ(ctx.esp, top + 4 + 16);
    EXPECT_EQ(W(actor + 0x16c + 20), 0u);
    EXPECT_EQ(W(actor + 0xc4 + 20), 0u);
    EXPECT_EQ(ctx.edi, saves_edi);
    // The plain returns.
    PrepareCall({});
    top = ctx.esp;
    Enter(0x50c12);
    EXPECT_EQ(ctx.esp, top + 4);
}

// The continuations of the slot scan and of the main-sequence lookup, each entered with
// its registers and flags as given: the entry that the six slots (group 6) record shows
// which step the entry ran from. e_lookup is what the lookup finds for N (9), e21 for
// name 21 and e15 for the main name (15); e4, e5 and ex lie in the slots or registers.
TEST_F(SequenceTest, ShortStartScanAndMainLookupContinuations) {
    const uint32_t e4 = MakeEntry(0, 16, 1.0f, 6, 3), e5 = MakeEntry(0, 16, 1.0f, 6, 3),
                   ex = MakeEntry(0, 16, 1.0f, 6, 3), e_lookup = MakeEntry(9, 16, 1.0f, 6, 3),
                   e21 = MakeEntry(21, 16, 1.0f, 6, 3), e15 = MakeEntry(15, 16, 1.0f, 6, 3);
    const uint32_t kEbx = 0x0B0B0B0B, kEsi = 0x05050505, kEbp = 0x0EBE0000, kEdi = 0x0D0D0D0D;
    struct Case {
        uint32_t entry, edi, eax, ebx, ecx, zf;
        uint32_t slot_name, slot_entry;  // what every slot records
        std::vector<uint32_t> finds;
    };
    const Case cases[] = {
        // Slot 4's branch, take and store; slot 5 does not hold N.
        {0x50c03, 9, e4, 0, 0, 1, 9, e_lookup, {9}},
        {0x50c03, 9, e4, 0, 0, 0, 9, e4, {}},
        {0x50c05, 9, e4, 0, 0, 1, 9, e4, {}},
        {0x50c07, 9, e4, ex, 0, 1, 9, ex, {}},  // the cell takes eax, E stays ebx
        // Slot 5's name branch (zf as given), its entry load and its null branch.
        {0x50c0f, 9, 0, 0, 0, 1, 9, e5, {}},
        {0x50c11, 9, 0, 0, 0, 0, 9, e_lookup, {9}},
        {0x50c0e, 9, 0, 0, 0, 0, 9, e5, {}},
        {0x50c10, 9, 0, 0, 0, 0, 9, e5, {}},
        {0x50c13, 9, 0, 0, 0, 0, 9, e5, {}},
        {0x50c14, 9, ex, 0, 0, 0, 9, ex, {}},
        {0x50c1b, 9, ex, 0, 0, 1, 9, e_lookup, {9}},
        // The main sequence (N 0): the branch on main_sequence (eax, zf as given), the load
        // of the main name, the vtable load and the cell's push with ecx as the name.
        {0x50c45, 0, ex, 0, 0, 0, 0, ex, {}},
        {0x50c45, 0, ex, 0, 0, 1, 15, e15, {15}},
        {0x50c47, 0, 0, 0, 0, 1, 15, e15, {15}},
        {0x50c4b, 0, 0, 0, 21, 1, 15, e21, {21}},
        {0x50c4d, 0, 0, 0, 21, 1, 15, e21, {21}},
        {0x50c53, 0, 0, 0, 21, 1, 15, e21, {21}},
        {0x50c5f, 33, 0, 0, 0, 1, 33, ex, {}},  // from the cell (ex), edi as given
    };
    for (const Case& c : cases) {
        for (uint32_t o = 0x2c; o < 0x190; o += 4) WriteWords(actor + o, {0});
        WriteWords(actor + 0x84, {15});
        WriteWords(actor + 0x88, {0, 0, 0, 0, 0, 0});
        WriteWords(actor + 0xa8, {0, 0, 0, 0, 0, e5});
        finds.clear();
        const uint32_t top = EnterFrame({c.edi == 0 ? 0u : 9u, Bits(1.0f), 0, 3}, 16, {kEbx, kEsi, kEbp, kEdi});
        WriteGuestU32(ctx.esp + 0x10, c.entry == 0x50c5f ? ex : 0);
        ctx.esi = actor;
        ctx.edi = c.edi;
        ctx.eax = c.entry == 0x50c53 ? ctx.esp + 0x10 : c.eax;
        ctx.ebx = c.ebx;
        ctx.ecx = c.ecx;
        ctx.edx = c.entry == 0x50c53 ? vtable : 0;
        ctx.zf = c.zf;
        Enter(c.entry);
        EXPECT_EQ(ctx.esp, top + 4 + 16) << std::hex << c.entry;
        EXPECT_EQ(ctx.ebx, kEbx) << std::hex << c.entry;
        EXPECT_EQ(ctx.edi, kEdi) << std::hex << c.entry;
        EXPECT_EQ(finds, c.finds) << std::hex << c.entry;
        for (uint32_t i = 0; i < 6; ++i) {
            EXPECT_EQ(W(actor + 0x88 + 4 * i), c.slot_name) << std::hex << c.entry << " slot " << i;
            EXPECT_EQ(W(actor + 0xa8 + 4 * i), c.slot_entry) << std::hex << c.entry << " slot " << i;
        }
        if (c.edi == 0 || c.entry == 0x50c5f) EXPECT_EQ(ReadGuestU32(top + 4), c.slot_name) << std::hex << c.entry;
    }
    EXPECT_TRUE(logs.empty());
}

// The continuations that push a stray word or drop one, and the log and return decodes.
TEST_F(SequenceTest, ShortStartStrayWordsLogLinesAndReturns) {
    const uint32_t ex = MakeEntry(0, 16, 1.0f, 6, 3), e21 = MakeEntry(21, 16, 1.0f, 6, 3);
    const uint32_t kEbx = 0x0B0B0B0B, kEsi = 0x05050505, kEbp = 0x0EBE0000;
    // 0x50c46 and 0x50c52: only the name (ecx) is pushed, so the lookup takes the saved
    // edi's word as its cell and pops it; the rest reads one word up: the cell is the
    // first mask word (0 here: no entry), the saves come one slot late.
    for (uint32_t entry : {0x50c46u, 0x50c52u}) {
        const uint32_t cell = AllocData(4);
        WriteWords(actor + 0x84, {15});
        finds.clear();
        logs.clear();
        const uint32_t top = EnterFrame({0, Bits(1.0f), 0, 3}, 16, {kEbx, kEsi, kEbp, cell});
        WriteGuestU32(ctx.esp + 0x14, 0);
        ctx.esi = actor;
        ctx.ecx = 21;
        ctx.edx = vtable;
        Enter(entry);
        EXPECT_EQ(finds, (std::vector<uint32_t>{21})) << std::hex << entry;
        EXPECT_EQ(W(cell), e21);
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0].args[1], 0x23cbf8u);
        EXPECT_EQ(logs[0].args[2], Text(15));
        EXPECT_EQ(ctx.esp, top + 4 + 16 + 4);
        EXPECT_EQ(ctx.edi, kEbp);
        EXPECT_EQ(ctx.ebp, kEsi);
    }
    // 0x50c5c: push esp, so the cell read is the saved ebx's word (here an entry).
    WriteWords(actor + 0x88, {0, 0, 0, 0, 0, 0});
    uint32_t top = EnterFrame({0, Bits(1.0f), 0, 3}, 16, {ex, kEsi, kEbp, 0x0D0D0D0D});
    ctx.esi = actor;
    ctx.eax = 0xFFFFFFFF;
    Enter(0x50c5c);
    EXPECT_EQ(ctx.esp, top + 16);
    EXPECT_EQ(W(actor + 0x88), 15u);
    EXPECT_EQ(W(actor + 0xa8), ex);
    // 0x50c82: sub al, 0, then the no-entry line from the name array in eax.
    logs.clear();
    top = EnterFrame({9, Bits(1.0f), 0, 3}, 16, {kEbx, kEsi, kEbp, 0x0D0D0D0D});
    ctx.eax = names;
    ctx.edi = 17;
    Enter(0x50c82);
    EXPECT_EQ(ctx.esp, top + 4 + 16);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args[1], 0x23cbf8u);
    EXPECT_EQ(logs[0].args[2], Text(17));
    // 0x50cc3: cld, then the priority line, the name array read again.
    logs.clear();
    top = EnterFrame({9, Bits(1.0f), 0, 3}, 16, {kEbx, kEsi, kEbp, 0x0D0D0D0D});
    ctx.eax = 0;
    ctx.edi = 18;
    ctx.df = 1;
    Enter(0x50cc3);
    EXPECT_EQ(ctx.df, 0u);
    EXPECT_EQ(ctx.esp, top + 4 + 16);
    EXPECT_EQ(ctx.ebx, kEbx);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args[1], 0x23cb88u);
    EXPECT_EQ(logs[0].args[2], Text(18));
    EXPECT_EQ(logs[0].return_address, 0x50cdcu);
    // The plain returns.
    for (uint32_t entry : {0x50c00u, 0x50c02u, 0x50c18u}) {
        PrepareCall({});
        top = ctx.esp;
        Enter(entry);
        EXPECT_EQ(ctx.esp, top + 4) << std::hex << entry;
    }
}

// ---- the full start ----

class FullStartTest : public SequenceTest {
protected:
    void SetUp() override {
        SequenceTest::SetUp();
        e = MakeEntry(9, steps, base, 6, 3, 0x40);
        for (uint32_t o = 0x2c; o < 0x190; o += 4) WriteWords(actor + o, {0xA5A5A5A5});
        WriteGuestU8(actor + 0x2c, 2);
        for (int i = 0; i < 6; ++i) WriteGuestU8(actor + 0x2d + i, 0);
        for (int i = 0; i < 6; ++i) WriteWords(actor + 0x88 + 4 * i, {50 + uint32_t(i)});
        WriteWords(actor + 0x84, {15});
    }
    // (N, lead, P, start, scale, change, floor, repeat)
    void Start(float lead, float start, float scale, float change, float floor, uint32_t repeat, uint32_t p = 5) {
        CallThiscall(kStartFull, actor, {9, Bits(lead), p, Bits(start), Bits(scale), Bits(change), Bits(floor), repeat});
    }
    float Rate(float scale) const { return static_cast<float>(double(scale) * double(base) / steps); }
    const int32_t steps = 29;
    const float base = 2.375f;
    uint32_t e = 0;
};

TEST_F(FullStartTest, FreshStartWithChangeTimeAndWithStartCancellingIt) {
    Start(0.5f, kK0, 1.7f, 2.0f, 0.3f, 0);
    for (uint32_t i = 0; i < 6; ++i) {
        const uint32_t s = actor + 4 * i;
        EXPECT_EQ(W(s + 0x88), 9u);
        EXPECT_EQ(W(s + 0xa8), e);
        EXPECT_EQ(F(s + 0x68), Rate(1.7f));
        EXPECT_EQ(F(s + 0x134), static_cast<float>(kC1 - kC1 / steps));
        EXPECT_EQ(B(actor + 0x3f + i), 1u);
        EXPECT_EQ(B(actor + 0x33 + i), 0u);
        EXPECT_EQ(B(actor + 0x39 + i), 0u);
        EXPECT_EQ(F(s + 0xdc), 0.5f);
        EXPECT_EQ(F(s + 0xc4), static_cast<float>(kC1 / (steps * 2.0)));
        EXPECT_EQ(F(s + 0x4c), static_cast<float>(kK2 / steps));
        EXPECT_EQ(W(s + 0x16c), W(s + 0x68));
        EXPECT_EQ(W(s + 0x150), 0xA5A5A5A5u);  // the lower rate keeps its value
    }
    // A start other than K0 counts the change time as 0: case 4 with the start copied.
    // A lead below K1 that is not K2 keeps the lead time; K2 makes it 0.1.
    Start(0.001f, 0.3f, 1.7f, 2.0f, 0.3f, 0);
    EXPECT_EQ(W(actor + 0xc4), 0u);
    EXPECT_EQ(F(actor + 0x4c), 0.3f);
    EXPECT_EQ(F(actor + 0xdc), 0.5f);
    Start(float(kK2), 0.3f, 1.7f, 0.0f, 0.3f, 0);
    EXPECT_EQ(F(actor + 0xdc), 0.1f);
    // Case 4 under the repeat flag, or with the start at K0: 0.001.
    Start(0.5f, 0.3f, 1.7f, 0.0f, 0.3f, 1);
    EXPECT_EQ(F(actor + 0x4c), 0.001f);
    EXPECT_EQ(B(actor + 0x39), 1u);
    Start(0.5f, kK0, 1.7f, 0.0f, 0.3f, 0);
    EXPECT_EQ(F(actor + 0x4c), 0.001f);
    EXPECT_TRUE(logs.empty());
}

TEST_F(FullStartTest, ChangeTimeAtK2UsesThePreviousRate) {
    // The same name again, so O equals N: p above K0 is taken, p below gives float_max.
    Start(0.5f, kK0, 1.7f, 2.0f, 0.3f, 0);
    WriteFloat(actor + 0x2ac, 3.0f);
    WriteFloat(actor + 0x2b0, 4.0f);
    WriteFloat(actor + 0x2b4, 12.0f);
    SetF(actor + 0x16c, 0.75f);
    SetF(actor + 0x170, -0.25f);
    for (uint32_t i = 2; i < 6; ++i) WriteWords(actor + 0x88 + 4 * i, {77});  // O differs from N
    Start(0.5f, kK0, 1.9f, float(kK2), 0.3f, 0);
    EXPECT_EQ(F(actor + 0x4c), static_cast<float>(kK2 / steps));
    EXPECT_EQ(F(actor + 0xc4), 0.75f);
    ASSERT_EQ(float_max_args.size(), 1u);
    EXPECT_EQ(float_max_args[0].first, static_cast<float>(double(Rate(1.9f)) * kW));
    EXPECT_EQ(float_max_args[0].second, static_cast<float>(13.0 * -0.25 * double(kQ)));
    EXPECT_EQ(F(actor + 0xc8), std::max(float_max_args[0].first, float_max_args[0].second));
    for (uint32_t i = 2; i < 6; ++i)
        EXPECT_EQ(F(actor + 0xc4 + 4 * i), static_cast<float>(kC1 / (steps * kK5))) << i;
}

// The lead time and the change time on both sides of K1 (a K1 that a float can hold),
// at K2 and as a NaN; the slots' old names differ from N.
TEST_F(FullStartTest, LeadAndChangeTimeAroundK1AndK2) {
    constexpr double k1 = 0.013671875;  // 7/512
    WriteDouble(0x2311d0, k1);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float above = std::nextafter(float(k1), 1.0f), below = std::nextafter(float(k1), 0.0f);
    auto fresh = [&]() {
        for (uint32_t i = 0; i < 6; ++i) WriteWords(actor + 0x88 + 4 * i, {50 + i});
        for (uint32_t o : {0xc4u, 0x4cu, 0xdcu})
            for (uint32_t i = 0; i < 6; ++i) WriteWords(actor + o + 4 * i, {0xA5A5A5A5});
    };
    // Copied unless below K1; below it K2 gives 0.1 and anything else (a NaN too) keeps it.
    const std::pair<float, uint32_t> leads[] = {{float(k1), Bits(float(k1))}, {above, Bits(above)},
                                                {below, 0xA5A5A5A5}, {float(kK2), Bits(0.1f)}, {nan, 0xA5A5A5A5}};
    for (const auto& [lead, expected] : leads) {
        fresh();
        Start(lead, kK0, 1.7f, 2.0f, 0.3f, 0);
        for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(W(actor + 0xdc + 4 * i), expected) << lead << " slot " << i;
    }
    // The change time: above K1 case 2; K2 case 3 (old name not N); at or below K1 and
    // a NaN case 4, whose position is 0.001 with the start at K0.
    struct ChangeCase {
        float change;
        uint32_t change_rate, position;
    };
    const uint32_t k2_position = Bits(static_cast<float>(kK2 / steps));
    const ChangeCase changes[] = {
        {above, Bits(static_cast<float>(kC1 / (steps * double(above)))), k2_position},
        {float(k1), 0, Bits(0.001f)},
        {below, 0, Bits(0.001f)},
        {float(kK2), Bits(static_cast<float>(kC1 / (steps * kK5))), k2_position},
        {nan, 0, Bits(0.001f)},
    };
    for (const ChangeCase& c : changes) {
        fresh();
        Start(0.5f, kK0, 1.7f, c.change, 0.3f, 0);
        for (uint32_t i = 0; i < 6; ++i) {
            EXPECT_EQ(W(actor + 0xc4 + 4 * i), c.change_rate) << c.change << " slot " << i;
            EXPECT_EQ(W(actor + 0x4c + 4 * i), c.position) << c.change << " slot " << i;
        }
    }
    EXPECT_TRUE(logs.empty());
}

// Case 1 (the last position equal to K0) reached from the start of the routine: K0 is
// made the last position that this entry's step count gives, and the start equals it.
TEST_F(FullStartTest, LastPositionAtK0ResetsTheSlot) {
    const float k0 = static_cast<float>(kC1 - kC1 / steps);
    WriteFloat(0x22a038, k0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::pair<float, float> cases[] = {
        {2.0f, static_cast<float>(kC1 / 2.0)}, {0.01f, 1.0f}, {-3.0f, 1.0f}, {nan, 1.0f}};
    for (const auto& [change, rate] : cases) {
        for (uint32_t o : {0x150u, 0x16cu, 0x68u, 0xc4u})
            for (uint32_t i = 0; i < 6; ++i) WriteWords(actor + o + 4 * i, {0xA5A5A5A5});
        Start(0.5f, k0, 1.7f, change, 0.3f, 0);
        for (uint32_t i = 0; i < 6; ++i) {
            const uint32_t s = actor + 4 * i;
            EXPECT_EQ(F(s + 0x134), k0);
            EXPECT_EQ(W(s + 0x150), 0u) << i;
            EXPECT_EQ(B(actor + 0x3f + i), 0u) << i;  // the entry's flag (0x40) set it first
            EXPECT_EQ(W(s + 0x68), 0u) << i;
            EXPECT_EQ(W(s + 0x16c), 0u) << i;
            EXPECT_EQ(F(s + 0xc4), rate) << change << " slot " << i;
            EXPECT_EQ(F(s + 0x4c), static_cast<float>(kK2 / steps)) << i;
        }
    }
}

// Case 3 with the old name equal to N: a previous rate that is neither above nor below
// K0 (K0 itself, a NaN) takes C1 / (steps x K5); below K0 goes to float_max.
TEST_F(FullStartTest, ChangeTimeAtK2WithAPreviousRateNeitherAboveNorBelow) {
    Start(0.5f, kK0, 1.7f, 2.0f, 0.3f, 0);
    for (uint32_t i = 0; i < 6; ++i) WriteWords(actor + 0xc4 + 4 * i, {0xA5A5A5A5});
    WriteFloat(actor + 0x2ac, 0.0f);
    WriteFloat(actor + 0x2b0, 3.0f);
    WriteFloat(actor + 0x2b4, 4.0f);
    SetF(actor + 0x16c, kK0);
    SetF(actor + 0x170, std::numeric_limits<float>::quiet_NaN());
    SetF(actor + 0x174, -0.125f);
    // The rest take the rate of the first start (above K0).
    Start(0.5f, kK0, 1.9f, float(kK2), 0.3f, 0);
    const float fallback = static_cast<float>(kC1 / (steps * kK5));
    EXPECT_EQ(F(actor + 0xc4), fallback);
    EXPECT_EQ(F(actor + 0xc8), fallback);
    ASSERT_EQ(float_max_args.size(), 1u);
    EXPECT_EQ(float_max_args[0].second, static_cast<float>(5.0 * -0.125 * double(kQ)));
    EXPECT_EQ(returns[kFloatMax], (std::vector<uint32_t>{0x51153}));
    for (uint32_t i = 3; i < 6; ++i) EXPECT_EQ(F(actor + 0xc4 + 4 * i), Rate(1.7f)) << i;
}

TEST_F(FullStartTest, RepeatPathEndsAtTheFirstSlotThatRepeatsTheName) {
    WriteWords(actor + 0x88 + 8, {9});
    WriteGuestU8(actor + 0x39 + 2, 1);
    WriteWords(actor + 0x88 + 16, {9});
    WriteGuestU8(actor + 0x39 + 4, 1);
    WriteWords(actor + 0xa8, {0, 0, e, 0, e, 0});
    Start(0.5f, kK0, 1.3f, 2.0f, 0.3f, 1);
    EXPECT_EQ(returns[kNonzeroTest], (std::vector<uint32_t>{0x50f91}));
    EXPECT_EQ(W(actor + 0x88), 9u);      // slots 0 and 1 restarted in full
    EXPECT_EQ(B(actor + 0x39 + 1), 1u);
    EXPECT_EQ(F(actor + 0x68 + 8), Rate(1.3f));
    EXPECT_EQ(F(actor + 0x150 + 8), static_cast<float>(double(base) / steps * double(0.3f)));
    EXPECT_EQ(W(actor + 0xc4 + 8), 0xA5A5A5A5u);  // the repeat path only sets the rates
    EXPECT_EQ(W(actor + 0xc4 + 12), 0xA5A5A5A5u);  // later slots not visited
    EXPECT_EQ(W(actor + 0x68 + 16), 0xA5A5A5A5u);
    // Without the main-sequence test the slot restarts in full, and with the main name 0
    // the change time counts as 0.
    nonzero = 0;
    WriteWords(actor + 0x84, {0});
    Start(0.5f, kK0, 1.3f, 2.0f, 0.3f, 1);
    EXPECT_EQ(W(actor + 0xa8 + 8), e);
    EXPECT_EQ(W(actor + 0xc4 + 8), 0u);
    EXPECT_EQ(F(actor + 0x4c + 8), 0.001f);
    EXPECT_EQ(W(actor + 0xdc + 8), 0xA5A5A5A5u);  // a repeat start keeps the lead time
}

TEST_F(FullStartTest, RefusalsAndTheNameLookup) {
    WriteWords(actor + 0x88, {0, 0, 0, 0, 0, 0});
    Start(0.5f, kK0, 1.3f, 2.0f, 0.3f, 0, 1);  // priority 1 takes the default 3
    EXPECT_EQ(array_adds, (std::vector<std::pair<uint32_t, uint32_t>>{{source, 9}}));
    EXPECT_EQ(returns[kArrayAdd], (std::vector<uint32_t>{0x50e8e}));
    EXPECT_EQ(B(actor + 0x2d), 3u);
    WriteGuestU8(actor + 0x2c, 7);
    std::vector<uint32_t> before = ReadWords(actor, 0x200 / 4);
    Start(0.5f, kK0, 1.3f, 2.0f, 0.3f, 0, 6);
    EXPECT_EQ(ReadWords(actor, 0x200 / 4), before);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].return_address, 0x50f0cu);
    EXPECT_EQ((std::vector<uint32_t>(logs[0].args.begin(), logs[0].args.begin() + 6)),
              (std::vector<uint32_t>{kLogDevice, 0x23ccb0, Text(9), 6, Text(15), 7}));
    by_name.erase(9);
    WriteWords(actor + 0x88, {0, 0, 0, 0, 0, 0});
    Start(0.5f, kK0, 1.3f, 2.0f, 0.3f, 0, 6);
    EXPECT_EQ(logs.back().args[1], 0x23cd18u);
    WriteWords(actor + 0x310, {0});
    Start(0.5f, kK0, 1.3f, 2.0f, 0.3f, 0, 6);
    EXPECT_EQ(logs.back().args[1], 0x23cd68u);
    EXPECT_EQ(logs.back().return_address, 0x50df1u);
}

TEST_F(FullStartTest, Entries) {
    const uint32_t kEdi = 0x0D0D0D0D, kEbx = 0x0B0B0B0B, kEbp = 0x0EBE0000, kEsi = 0x05050505;
    auto frame = [&](float change) {
        const uint32_t top = EnterFrame({9, Bits(0.5f), 5, Bits(kK0), Bits(1.7f), Bits(change), Bits(0.3f), 0}, 12,
                                        {kEdi, kEbx, kEbp, kEsi});
        const uint8_t masks[8] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x3F, 0x0F};
        for (uint32_t g = 0; g < 8; ++g) WriteGuestU8(ctx.esp + 0x10 + g, masks[g]);
        ctx.edi = actor;
        ctx.ebx = 9;
        ctx.esi = e;
        return top;
    };
    // 0x50fcc with C1 - K0 in st(0): the last position becomes K0, so case 1 runs on slot 5.
    uint32_t top = frame(2.0f);
    ctx.ebp = 5;
    ctx.top = (ctx.top - 1) & 7;
    ctx.st[ctx.top] = kC1 - double(kK0);
    WriteWords(actor + 0x150 + 20, {0x12345678});
    Enter(0x50fcc);
    EXPECT_EQ(ctx.esp, top + 4 + 0x20);
    EXPECT_EQ(ctx.esi, kEsi);
    EXPECT_EQ(ctx.edi, kEdi);
    EXPECT_EQ(F(actor + 0x134 + 20), kK0);
    EXPECT_EQ(W(actor + 0x150 + 20), 0u);
    EXPECT_EQ(B(actor + 0x3f + 5), 0u);
    EXPECT_EQ(F(actor + 0xc4 + 20), static_cast<float>(kC1 / 2.0));
    EXPECT_EQ(W(actor + 0x68 + 20), 0u);
    EXPECT_EQ(W(actor + 0x16c + 20), 0u);
    EXPECT_EQ(F(actor + 0x4c + 20), static_cast<float>(kK2 / steps));
    // Case 1 with a change time not above K1: 1.0.
    frame(0.0f);
    ctx.ebp = 5;
    ctx.top = (ctx.top - 1) & 7;
    ctx.st[ctx.top] = kC1 - double(kK0);
    Enter(0x50fcc);
    EXPECT_EQ(F(actor + 0xc4 + 20), 1.0f);
    // 0x50fd5: al masked by 0x2c before the flag test (0x40 & 0x2c = 0).
    frame(2.0f);
    ctx.ebp = 4;
    Enter(0x50fd5);
    EXPECT_EQ(B(actor + 0x3f + 4), 0u);
    WriteWords(e + 0x40, {0x44});
    frame(2.0f);
    ctx.ebp = 4;
    Enter(0x50fd5);
    EXPECT_EQ(B(actor + 0x3f + 4), 1u);
    // 0x511e1: xor eax, [eax], then the floor test on ah: C3 alone is equality, min = K1.
    top = frame(2.0f);
    const uint32_t cell = AllocData(4);
    WriteWords(cell, {cell ^ 0x4000});
    ctx.eax = cell;
    ctx.ebp = 1;
    Enter(0x511e1);
    EXPECT_EQ(ctx.esp, top + 4 + 0x20);
    EXPECT_EQ(F(actor + 0x150 + 4), static_cast<float>(kK1));
    frame(2.0f);
    WriteWords(cell, {cell ^ 0x4400});  // unordered: not equal
    ctx.eax = cell;
    ctx.ebp = 1;
    Enter(0x511e1);
    EXPECT_EQ(F(actor + 0x150 + 4), static_cast<float>(double(base) / steps * double(0.3f)));
    // 0x50ec3: the default priority without the test of P (5 here).
    for (uint32_t i = 0; i < 6; ++i) WriteGuestU8(actor + 0x2d + i, 0);
    top = frame(2.0f);
    Enter(0x50ec3);
    EXPECT_EQ(ctx.esp, top + 4 + 0x20);
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(B(actor + 0x2d + i), 3u);
    // 0x51124: the vector-length call of the same-name case, then float_max.
    WriteFloat(actor + 0x2ac, 0.0f);
    WriteFloat(actor + 0x2b0, 3.0f);
    WriteFloat(actor + 0x2b4, 4.0f);
    SetF(actor + 0x16c + 8, -0.5f);
    SetF(actor + 0x68 + 8, 0.25f);
    frame(2.0f);
    ctx.ebp = 2;
    Enter(0x51124);
    ASSERT_EQ(float_max_args.size(), 1u);
    EXPECT_EQ(float_max_args[0].first, static_cast<float>(0.25 * kW));
    EXPECT_EQ(float_max_args[0].second, static_cast<float>(5.0 * -0.5 * double(kQ)));
    EXPECT_EQ(W(actor + 0x16c + 8), Bits(0.25f));  // then the previous rate takes the rate
}

// The continuations at the test of P against 1, at the store of the slot rate (the rate
// in st(0)) and at the compare before the last position (C1 / steps in st(0)).
TEST_F(FullStartTest, PriorityRateAndLastPositionContinuations) {
    const uint32_t kEdi = 0x0D0D0D0D, kEbx = 0x0B0B0B0B, kEbp = 0x0EBE0000, kEsi = 0x05050505;
    auto frame = [&](uint32_t p) {
        const uint32_t top = EnterFrame({9, Bits(0.5f), p, Bits(kK0), Bits(1.7f), Bits(2.0f), Bits(0.3f), 0}, 12,
                                        {kEdi, kEbx, kEbp, kEsi});
        const uint8_t masks[8] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x3F, 0x0F};
        for (uint32_t g = 0; g < 8; ++g) WriteGuestU8(ctx.esp + 0x10 + g, masks[g]);
        ctx.edi = actor;
        ctx.ebx = 9;
        ctx.esi = e;
        return top;
    };
    // 0x50ec2: P 1 takes the default priority (3) and is written back; another P stays.
    for (const auto& [p, expected] : {std::pair<uint32_t, uint8_t>{0xAB01, 3}, {0xAB05, 5}}) {
        for (int i = 0; i < 6; ++i) WriteGuestU8(actor + 0x2d + i, 0);
        const uint32_t top = frame(p);
        Enter(0x50ec2);
        EXPECT_EQ(ctx.esp, top + 4 + 0x20);
        EXPECT_EQ(ctx.esi, kEsi);
        EXPECT_EQ(ReadGuestU32(top + 12), (p & ~0xFFu) | expected);
        for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(B(actor + 0x2d + i), expected) << i;
    }
    // 0x50fc0: slot 3's rate from st(0), rounded; then the rest of slot 3 and slots 4, 5.
    const double rate = 0.34567890123456789;
    for (uint32_t i = 0; i < 6; ++i) WriteWords(actor + 0x88 + 4 * i, {50 + i});
    uint32_t top = frame(5);
    ctx.ebp = 3;
    ctx.top = (ctx.top - 1) & 7;
    ctx.st[ctx.top] = rate;
    const uint32_t depth = ctx.top;
    Enter(0x50fc0);
    EXPECT_EQ(ctx.esp, top + 4 + 0x20);
    EXPECT_EQ(ctx.top, (depth + 1) & 7);
    EXPECT_EQ(F(actor + 0x68 + 12), static_cast<float>(rate));
    EXPECT_EQ(W(actor + 0x16c + 12), Bits(static_cast<float>(rate)));
    EXPECT_EQ(F(actor + 0x134 + 12), static_cast<float>(kC1 - kC1 / steps));
    EXPECT_EQ(F(actor + 0x68 + 16), Rate(1.7f));
    EXPECT_EQ(W(actor + 0x88 + 8), 52u);  // slots before 3 are not visited
    // 0x50fc7: a compare of eax, then the last position as at 0x50fcc.
    top = frame(5);
    ctx.ebp = 5;
    ctx.top = (ctx.top - 1) & 7;
    ctx.st[ctx.top] = 0.125;
    Enter(0x50fc7);
    EXPECT_EQ(ctx.esp, top + 4 + 0x20);
    EXPECT_EQ(F(actor + 0x134 + 20), static_cast<float>(kC1 - 0.125));
}

// ---- the main sequence start and the transition start ----

class MainStartTest : public SequenceTest {
protected:
    void SetUp() override {
        SequenceTest::SetUp();
        l = MakeEntry(9, steps, base, 6, 4, 0x40);
        for (uint32_t o = 0x28; o < 0x1c0; o += 4) WriteWords(actor + o, {0xA5A5A5A5});
        WriteWords(actor + 0x28, {0});
        WriteWords(actor + 0x1c0, {0x1000});
        WriteWords(actor + 0x84, {15});
        WriteWords(actor + 0xa0, {0x0A0A0A0});
        for (int i = 0; i < 6; ++i) WriteWords(actor + 0x88 + 4 * i, {0});
        for (int i = 0; i < 6; ++i) WriteWords(actor + 0xa8 + 4 * i, {0});
        for (uint32_t i = 0; i < 7; ++i) WriteGuestU8(actor + 0x2c + i, 0);
    }
    // (N, R, t, P, argument 5, argument 6, M, repeat)
    uint32_t Start(float r, float t, float p, float m, uint32_t repeat, uint32_t n = 9) {
        return CallThiscall(kMainStart, actor, {n, Bits(r), Bits(t), Bits(p), Bits(0.625f), 0xCC07, Bits(m), repeat});
    }
    const int32_t steps = 23;
    const float base = 1.875f;
    uint32_t l = 0;
};

TEST_F(MainStartTest, RefusalsAndTheSlotRoutine) {
    std::vector<uint32_t> before = ReadWords(actor, 0x200 / 4);
    EXPECT_EQ(Start(1.0f, 1.0f, kK0, 0.5f, 0, 31), 0u);  // no entry
    WriteWords(source + 0x2c, {0x5EEE});
    EXPECT_EQ(Start(1.0f, 1.0f, kK0, 0.5f, 0), 0u);      // owner key mismatch
    WriteWords(source + 0x2c, {0x5EED});
    WriteWords(actor + 0x310, {0});
    EXPECT_EQ(Start(1.0f, 1.0f, kK0, 0.5f, 0), 0u);      // no source
    WriteWords(actor + 0x310, {source});
    EXPECT_EQ(ReadWords(actor, 0x200 / 4), before);
    ASSERT_EQ(logs.size(), 3u);
    EXPECT_EQ(logs[0].args[1], 0x23ce58u);
    EXPECT_EQ(logs[0].args[2], Text(31));
    EXPECT_EQ(logs[1].args[1], 0x23cdd8u);
    EXPECT_EQ(logs[1].return_address, 0x512e4u);
    EXPECT_EQ(logs[2].args[1], 0x23cea0u);
    // An entry limited to slot 2 goes to the full slot start: argument 6 is its priority,
    // argument 5 its lead time, P its start and R its scale.
    WriteGuestU8(l + 0x50, 2);
    EXPECT_EQ(Start(1.5f, 2.0f, 0.25f, 0.5f, 0), 1u);
    EXPECT_EQ(W(actor + 0x88 + 8), 9u);
    EXPECT_EQ(B(actor + 0x2d + 2), 7u);
    EXPECT_EQ(F(actor + 0xdc + 8), 0.625f);
    EXPECT_EQ(F(actor + 0x68 + 8), static_cast<float>(1.5 * base / steps));
    EXPECT_EQ(F(actor + 0x4c + 8), 0.25f);  // start other than K0: change cancelled, case 4
    EXPECT_EQ(W(actor + 0xa0), 0x0A0A0A0u);
    // The continuation at the mismatch's log call, its arguments pushed.
    PrepareCall({});
    const uint32_t at = ctx.esp;
    ctx.esp -= 0x18;  // the frame: locals and the four saves
    for (uint32_t w = 0; w < 4; ++w) WriteGuestU32(ctx.esp + 4 * w, 0x0F0F0F00 + w);
    for (uint32_t v : {0x1234u, 0x23cdd8u, kLogDevice}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, v);
    }
    LookupGuestFunction(0x512df)(&ctx);
    EXPECT_EQ(ctx.eax, 0u);
    EXPECT_EQ(ctx.esp, at + 4 + 0x20);
    EXPECT_EQ(ctx.edi, 0x0F0F0F00u);
    EXPECT_EQ(ctx.ebx, 0x0F0F0F03u);
    EXPECT_EQ(logs.back().args[2], 0x1234u);
}

TEST_F(MainStartTest, DeferredRequestsLandInThePendingStart) {
    WriteWords(actor + 0x28, {0x100});
    WriteWords(actor + 0xf4, {0xFFFFFFFF});
    EXPECT_EQ(Start(1.5f, 2.0f, 0.25f, 0.5f, 0), 0u);
    EXPECT_EQ(ReadWords(actor + 0xf4, 8),
              (std::vector<uint32_t>{0xFFFFFFFE, 9, Bits(1.5f), Bits(2.0f), Bits(0.25f), Bits(0.625f),
                                     0xA5A5A507, 0xA5A5A5A5}));
    WriteWords(actor + 0x10c, {0xA5A5A5A5});  // the repeat request stores argument 6 again
    EXPECT_EQ(Start(1.5f, 2.0f, 0.25f, 0.5f, 1), 0u);
    EXPECT_EQ(ReadWords(actor + 0xf4, 8),
              (std::vector<uint32_t>{0xFFFFFFFF, 9, Bits(1.5f), Bits(2.0f), Bits(0.25f), Bits(0.625f),
                                     0xA5A5A507, Bits(0.5f)}));
    EXPECT_EQ(W(actor + 0xa0), 0x0A0A0A0u);
    EXPECT_EQ(B(actor + 0x2c), 4u);  // the minimum priority is set before the deferral
    EXPECT_TRUE(modes.empty());
    // Not deferred, a repeat request still stores all seven values.
    WriteWords(actor + 0x28, {0});
    WriteWords(actor + 0x110, {0});
    Start(1.5f, 2.0f, 0.25f, 0.75f, 1);
    EXPECT_EQ(W(actor + 0x110), Bits(0.75f));
    EXPECT_EQ(W(actor + 0xa0), l);
}

TEST_F(MainStartTest, FullStartFieldsStartStepAndMovementModes) {
    struct Case {
        uint8_t kind;
        uint32_t mode;
        float t, p;
        uint32_t repeat;
    };
    const Case cases[] = {
        {1, 15, 2.0f, kK0, 0}, {3, 16, 0.5f, 0.9f, 0}, {2, 17, 2.0f, 1.0f, 0}, {2, 17, 2.0f, 1.0f, 1},
        {0, 0, 2.0f, 1.0f, 1}, {4, 0, 2.0f, 0.3f, 1}, {1, 15, 2.0f, 7.5f, 1}, {1, 15, 2.0f, 7.5f, 0},
        {3, 16, 2.0f, -0.5f, 0},  // a start step below 0: the fraction is 0
    };
    for (const Case& c : cases) {
        WriteGuestU8(l + 0x51, c.kind);
        WriteWords(actor + 0x84, {15});
        WriteWords(actor + 0xa0, {0x0A0A0A0});
        WriteWords(actor + 0x28, {0xFF & ~0x100u});
        WriteWords(actor + 0x1c0, {0x1000});
        modes.clear();
        EXPECT_EQ(Start(1.5f, c.t, c.p, 0.5f, c.repeat), 0u);
        EXPECT_EQ(modes, c.mode ? std::vector<uint32_t>{c.mode} : std::vector<uint32_t>{});
        EXPECT_EQ(W(actor + 0xa4), 0x0A0A0A0u);
        EXPECT_EQ(W(actor + 0xa0), l);
        EXPECT_EQ(W(actor + 0x84), 9u);
        EXPECT_EQ(W(actor + 0x1c0), 0x1080u);
        EXPECT_EQ(W(actor + 0x28), (0xFFu & ~0x118u & ~0x20u) | 0x20u | (c.repeat ? 0x10u : 0u));
        EXPECT_EQ(F(actor + 0x64), static_cast<float>(1.5 * base / steps));
        EXPECT_EQ(F(actor + 0x14c), static_cast<float>(0.5 * (double(base) / steps)));
        EXPECT_EQ(F(actor + 0x130), static_cast<float>(double(kC) - double(kC) / steps));
        const float pos = static_cast<float>(double(kQ) / steps);
        EXPECT_EQ(F(actor + 0x48), pos);
        const float rate = static_cast<float>(double(kC) / (steps * double(c.t)));
        EXPECT_EQ(F(actor + 0xc0), rate);
        float fraction = 0.0f;
        if (c.p != kK0) {
            int32_t n = static_cast<int32_t>(
                std::ceil(static_cast<float>(steps * (double(c.p) - double(pos) * double(rate)))));
            if (n >= steps) n = c.repeat ? n % steps : steps - 1;
            const double q = double(n) / steps;
            fraction = q < double(kK0) ? 0.0f : static_cast<float>(q);
        }
        EXPECT_EQ(F(actor + 0x80), fraction) << c.p << " " << c.repeat;
    }
}

TEST_F(MainStartTest, RepeatPathAndSlotClearing) {
    // The running sequence repeats: only the rates, and idle slots at or above E follow.
    WriteWords(actor + 0x84, {9});
    WriteWords(actor + 0x28, {0x18});
    WriteFloat(actor + 0x48, 0.4375f);
    const float positions[6] = {0.0136f, 0.5f, -1.0f, 0.0138f, std::numeric_limits<float>::quiet_NaN(), 2.0f};
    for (int i = 0; i < 6; ++i) WriteFloat(actor + 0x4c + 4 * i, positions[i]);
    WriteWords(actor + 0x88 + 20, {44});
    EXPECT_EQ(Start(1.25f, 2.0f, 0.3f, float(kK0), 1), 0u);
    EXPECT_EQ(W(actor + 0x28), 0x10u);
    EXPECT_EQ(F(actor + 0x64), static_cast<float>(1.25 * base / steps));
    EXPECT_EQ(F(actor + 0x14c), kK0);
    const bool follows[6] = {false, true, false, true, false, false};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(W(actor + 0x4c + 4 * i), follows[i] ? Bits(0.4375f) : Bits(positions[i])) << i;
    EXPECT_TRUE(modes.empty());
    EXPECT_EQ(W(actor + 0xa0), 0x0A0A0A0u);
    // A fresh start clears the slots that it outranks, and with the main name 0 the change
    // time is 0: C / t is not used, the position becomes P.
    const uint32_t follower = MakeEntry(0, 5, 1.0f, 1, 1), keeper = MakeEntry(0, 5, 1.0f, 1, 1);
    WriteGuestU8(follower + 0x60, 1);
    WriteWords(actor + 0x88, {41, 42, 43, 44, 0, 0});
    WriteWords(actor + 0xa8, {0, follower, keeper, keeper, 0, 0});
    for (int i = 0; i < 6; ++i) WriteGuestU8(actor + 0x2d + i, i == 3 ? 3 : 6);
    WriteWords(actor + 0x84, {0});
    WriteWords(actor + 0x28, {0});
    EXPECT_EQ(Start(1.25f, 2.0f, 0.3f, 0.5f, 0), 0u);
    EXPECT_EQ(ReadWords(actor + 0x88, 4), (std::vector<uint32_t>{0, 0, 43, 0}));
    EXPECT_EQ(W(actor + 0xc0), 0u);
    EXPECT_EQ(F(actor + 0x48), 0.3f);
    EXPECT_EQ(F(actor + 0x4c), 0.3f);        // cleared, then idle: follows the main position
    EXPECT_TRUE(std::isnan(F(actor + 0x4c + 16)));  // idle, but a NaN counts as below Z
    EXPECT_EQ(F(actor + 0x4c + 8), -1.0f);   // not idle: kept
}

// A change time neither above Z nor Q: no change rate, and the main position is the start
// position P, or 0.001 when P equals Z; the idle slots follow it.
TEST_F(MainStartTest, ChangeTimeNotAboveZPlacesTheMainPositionAtP) {
    const struct {
        float p, position;
    } cases[] = {{kK0, 0.001f}, {0.3f, 0.3f}};
    for (const auto& c : cases) {
        SetF(actor + 0x4c + 8, 0.75f);
        SetF(actor + 0xc0, 0.625f);
        EXPECT_EQ(Start(1.25f, 0.0f, c.p, 0.5f, 0), 0u);
        EXPECT_EQ(W(actor + 0xc0), 0u);
        EXPECT_EQ(F(actor + 0x48), c.position) << c.p;
        EXPECT_EQ(F(actor + 0x4c + 8), c.position) << c.p;
    }
}

TEST_F(MainStartTest, ChangeTimeAtQWithoutBeingAboveZ) {
    // With Q below Z a change time equal to Q takes the previous rate's branches.
    const float q = -0.375f;
    WriteFloat(0x23120c, q);
    struct Case {
        float prev;
        float expected;
    };
    const Case cases[] = {
        {0.8f, 0.8f},
        {kK0, static_cast<float>(double(kC) / (steps * double(kV)))},
        {std::numeric_limits<float>::quiet_NaN(), static_cast<float>(double(kC) / (steps * double(kV)))},
    };
    for (const Case& c : cases) {
        SetF(actor + 0x168, c.prev);
        WriteWords(actor + 0x84, {15});
        Start(1.5f, q, kK0, 0.5f, 0);
        EXPECT_EQ(F(actor + 0xc0), c.expected) << c.prev;
        EXPECT_EQ(F(actor + 0x48), static_cast<float>(double(q) / steps));
        EXPECT_EQ(W(actor + 0x80), 0u);
    }
    EXPECT_TRUE(float_max_args.empty());
}

// The previous rate below Z with t equal to Q (not above Z): float_max of W x the new
// rate and Q x (previous rate x the length of the actor's vector), from the start.
TEST_F(MainStartTest, ChangeTimeAtQWithAPreviousRateBelowZ) {
    const float q = -0.375f;
    WriteFloat(0x23120c, q);
    WriteFloat(actor + 0x2ac, 0.0f);
    WriteFloat(actor + 0x2b0, 3.0f);
    WriteFloat(actor + 0x2b4, 4.0f);
    SetF(actor + 0x168, -0.5f);
    Start(1.5f, q, kK0, 0.5f, 0);
    const float rate = static_cast<float>(1.5 * base / steps);
    ASSERT_EQ(float_max_args.size(), 1u);
    EXPECT_EQ(float_max_args[0].first, static_cast<float>(double(kW) * double(rate)));
    EXPECT_EQ(float_max_args[0].second, static_cast<float>(double(q) * (-0.5 * 5.0)));
    EXPECT_EQ(F(actor + 0xc0), std::max(float_max_args[0].first, float_max_args[0].second));
    EXPECT_EQ(F(actor + 0x48), static_cast<float>(double(q) / steps));
    EXPECT_EQ(W(actor + 0x80), 0u);
}

// The last position equal to Z (Z made the value this entry's step count gives): the
// change rate is C / t only for t above Z, else 10; the rates, the start fraction and
// flag bit 5 are cleared and the start step is not taken, whatever P is.
TEST_F(MainStartTest, LastPositionAtZ) {
    const float z = static_cast<float>(double(kC) - double(kC) / steps);
    WriteFloat(0x22a038, z);
    WriteGuestU8(l + 0x51, 3);
    struct Case {
        float t;
        uint32_t repeat;
        float change_rate;
    };
    const Case cases[] = {{2.0f, 0, static_cast<float>(double(kC) / 2.0)},
                          {2.0f, 1, static_cast<float>(double(kC) / 2.0)},
                          {z, 0, 10.0f},
                          {0.5f, 1, 10.0f},
                          {std::numeric_limits<float>::quiet_NaN(), 0, 10.0f}};
    for (const Case& c : cases) {
        WriteWords(actor + 0x84, {15});
        WriteWords(actor + 0x28, {0});
        for (uint32_t o : {0x14cu, 0x168u, 0x80u, 0x64u, 0xc0u}) WriteWords(actor + o, {0xA5A5A5A5});
        SetF(actor + 0x4c, 2.0f);   // idle and above Z: follows
        SetF(actor + 0x50, 0.25f);  // idle and below Z: kept
        modes.clear();
        EXPECT_EQ(Start(1.5f, c.t, 0.9f, 0.5f, c.repeat), 0u);
        EXPECT_EQ(F(actor + 0x130), z);
        EXPECT_EQ(W(actor + 0x28), c.repeat ? 0x10u : 0u) << c.t;
        EXPECT_EQ(F(actor + 0xc0), c.change_rate) << c.t;
        for (uint32_t o : {0x14cu, 0x168u, 0x80u, 0x64u}) EXPECT_EQ(W(actor + o), 0u) << std::hex << o;
        const float pos = static_cast<float>(double(kQ) / steps);
        EXPECT_EQ(F(actor + 0x48), pos);
        EXPECT_EQ(F(actor + 0x4c), pos);
        EXPECT_EQ(F(actor + 0x50), 0.25f);
        EXPECT_EQ(modes, (std::vector<uint32_t>{16}));
    }
}

// A repeat request takes the repeat path only when the main name is N, flag bit 4 is set
// and the main-sequence test passes; otherwise it starts in full (the main entry is set).
TEST_F(MainStartTest, TheRepeatPathNeedsTheNameBit4AndTheTest) {
    struct Case {
        uint32_t main_name, flags, test;
        bool repeat_path;
    };
    const Case cases[] = {
        {9, 0x10, 1, true}, {15, 0x10, 1, false}, {9, 0x00, 1, false}, {9, 0x10, 0, false}, {9, 0xEF, 1, false},
    };
    for (const Case& c : cases) {
        WriteWords(actor + 0x84, {c.main_name});
        WriteWords(actor + 0x28, {c.flags});
        WriteWords(actor + 0xa0, {0x0A0A0A0});
        nonzero = c.test;
        returns[kNonzeroTest].clear();
        EXPECT_EQ(Start(1.25f, 2.0f, 0.3f, 0.5f, 1), 0u);
        EXPECT_EQ(W(actor + 0xa0), c.repeat_path ? 0x0A0A0A0u : l) << c.main_name << " " << c.flags << " " << c.test;
        EXPECT_EQ(F(actor + 0x64), static_cast<float>(1.25 * base / steps));
        // The test is asked only when the name and bit 4 agree.
        EXPECT_EQ(returns[kNonzeroTest].size(), (c.main_name == 9 && (c.flags & 0x10)) ? 1u : 0u);
    }
}

TEST_F(MainStartTest, StepCountZeroGivesAStartStepOfZero) {
    WriteWords(l + 0x34, {0});
    WriteWords(actor + 0x28, {0x10});
    Start(1.5f, 2.0f, 0.8f, 0.5f, 1);
    EXPECT_TRUE(std::isnan(F(actor + 0x80)));  // 0 / 0
    EXPECT_TRUE(std::isinf(F(actor + 0x64)));
}

TEST_F(MainStartTest, Entries) {
    const uint32_t kEbx = 0x0B0B0B0B, kEbp = 0x0EBE0000, kEsi = 0x05050505, kEdi = 0x0D0D0D0D;
    auto frame = [&](uint32_t repeat, float t, float p) {
        const uint32_t top = EnterFrame({9, Bits(1.5f), Bits(t), Bits(p), Bits(0.625f), 7, Bits(0.5f), repeat}, 8,
                                        {kEbx, kEbp, kEsi, kEdi});
        ctx.esi = actor;
        ctx.edi = l + 40;
        ctx.ebx = l;
        return top;
    };
    // 0x5148f: the repeat path's last two slots.
    uint32_t top = frame(1, 2.0f, 0.3f);
    WriteFloat(actor + 0x48, 0.4375f);
    for (int i = 0; i < 6; ++i) WriteFloat(actor + 0x4c + 4 * i, 0.5f);
    Enter(0x5148f);
    EXPECT_EQ(ctx.eax, 0u);
    EXPECT_EQ(ctx.esp, top + 4 + 0x20);
    EXPECT_EQ(ctx.ebx, kEbx);
    EXPECT_EQ(F(actor + 0x4c), 0.5f);
    EXPECT_EQ(F(actor + 0x4c + 16), 0.4375f);
    EXPECT_EQ(F(actor + 0x4c + 20), 0.4375f);
    // 0x515f8: eax holds the flags; bit 4 from the repeat flag, then steps 11 to 15.
    WriteGuestU8(l + 0x51, 2);
    WriteFloat(actor + 0x130, 0.875f);
    WriteWords(actor + 0xa0, {l});
    top = frame(1, 2.0f, kK0);
    ctx.eax = 0x200;
    Enter(0x515f8);
    EXPECT_EQ(ctx.esp, top + 4 + 0x20);
    EXPECT_EQ(W(actor + 0x28), 0x210u);
    EXPECT_EQ(F(actor + 0xc0), static_cast<float>(double(kC) / (steps * 2.0)));
    EXPECT_EQ(modes, (std::vector<uint32_t>{17}));
    // 0x5174e: the vector length in st(0), the previous rate below Z.
    SetF(actor + 0x168, -0.75f);
    SetF(actor + 0x64, 0.125f);
    top = frame(0, 0.0f, kK0);
    ctx.top = (ctx.top - 1) & 7;
    ctx.st[ctx.top] = 13.0;
    Enter(0x5174e);
    EXPECT_EQ(ctx.esp, top + 4 + 0x20);
    ASSERT_EQ(float_max_args.size(), 1u);
    EXPECT_EQ(float_max_args[0].first, static_cast<float>(double(kW) * 0.125));
    EXPECT_EQ(float_max_args[0].second, static_cast<float>(double(kQ) * (-0.75 * 13.0)));
    EXPECT_EQ(F(actor + 0xc0), std::max(float_max_args[0].first, float_max_args[0].second));
    // 0x518d3: the mode call with the stack and ecx as given, then the return with 0.
    modes.clear();
    top = frame(0, 0.0f, kK0);
    for (uint32_t v : {0u, 15u}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, v);
    }
    ctx.ecx = actor;
    Enter(0x518d3);
    EXPECT_EQ(modes, (std::vector<uint32_t>{15}));
    EXPECT_EQ(ctx.eax, 0u);
    EXPECT_EQ(ctx.esp, top + 4 + 0x20);
    // The transition start's epilogues: 0x51a16 returns 0, 0x51a47 keeps eax.
    for (uint32_t entry : {0x51a16u, 0x51a47u}) {
        top = EnterFrame({9, Bits(1.0f)}, 0, {0x0C0C0C0C, kEsi, kEdi});
        ctx.eax = 0x77;
        Enter(entry);
        EXPECT_EQ(ctx.eax, entry == 0x51a16 ? 0u : 0x77u);
        EXPECT_EQ(ctx.esp, top + 4 + 8);
        EXPECT_EQ(ctx.esi, kEsi);
        EXPECT_EQ(ctx.edi, kEdi);
    }
}

TEST_F(MainStartTest, TransitionStart) {
    WriteGuestU8(actor + 0x2c, 9);
    WriteWords(actor + 0x88, {0, 0, 51, 0, 0, 0});
    WriteWords(actor + 0xa8, {0, 0, l, 0, 0, 0});
    WriteGuestU8(actor + 0x2d + 2, 9);
    EXPECT_EQ(CallThiscall(kTransition, actor, {9, Bits(2.0f)}), 0u);
    EXPECT_EQ(W(actor + 0xa0), l);
    EXPECT_EQ(W(actor + 0xa4), 0xA5A5A5A5u);
    EXPECT_EQ(B(actor + 0x2c), 9u);
    for (uint32_t o : {0x130u, 0x14cu, 0x64u, 0x168u}) EXPECT_EQ(W(actor + o), 0u);
    const float pos = static_cast<float>(double(kQ) / steps);
    EXPECT_EQ(F(actor + 0xc0), static_cast<float>(double(kC) / (2.0 * steps)));
    EXPECT_EQ(F(actor + 0x48), pos);
    EXPECT_EQ(W(actor + 0x4c), Bits(pos));
    EXPECT_EQ(W(actor + 0x88 + 8), 51u);  // kept: its priority is not below the minimum
    EXPECT_EQ(W(actor + 0x4c + 8), 0xA5A5A5A5u);
    // t not above Z: both zero, and zero copied into every idle slot.
    EXPECT_EQ(CallThiscall(kTransition, actor, {9, Bits(kK0)}), 0u);
    EXPECT_EQ(W(actor + 0x48), 0u);
    EXPECT_EQ(W(actor + 0xc0), 0u);
    EXPECT_EQ(W(actor + 0x4c + 20), 0u);
    // An entry limited to slot 3 goes to the short start with its default priority.
    WriteGuestU8(l + 0x50, 3);
    WriteGuestU8(actor + 0x2c, 0);
    EXPECT_EQ(CallThiscall(kTransition, actor, {9, Bits(2.0f)}), 1u);
    EXPECT_EQ(W(actor + 0x88 + 12), 9u);
    EXPECT_EQ(B(actor + 0x2d + 3), 4u);
    // Deferred starts are refused with a line.
    WriteWords(actor + 0x28, {0x100});
    EXPECT_EQ(CallThiscall(kTransition, actor, {9, Bits(2.0f)}), 0u);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args[1], 0x23d010u);
    EXPECT_EQ(logs[0].args[2], Text(9));
}

// The transition's other refusals, in their order: no entry, then no source (the lookup
// still runs), then an owner key mismatch; each one line and no field written.
TEST_F(MainStartTest, TransitionRefusals) {
    WriteWords(actor + 0x28, {0});
    const std::vector<uint32_t> before = ReadWords(actor, 0x200 / 4);
    EXPECT_EQ(CallThiscall(kTransition, actor, {31, Bits(2.0f)}), 0u);
    WriteWords(actor + 0x310, {0});
    EXPECT_EQ(CallThiscall(kTransition, actor, {9, Bits(2.0f)}), 0u);
    WriteWords(actor + 0x310, {source});
    WriteWords(source + 0x2c, {0x5EEE});
    EXPECT_EQ(CallThiscall(kTransition, actor, {9, Bits(2.0f)}), 0u);
    EXPECT_EQ(ReadWords(actor, 0x200 / 4), before);
    EXPECT_EQ(finds, (std::vector<uint32_t>{31, 9, 9}));
    ASSERT_EQ(logs.size(), 3u);
    const uint32_t formats[3] = {0x23cfc8, 0x23cf70, 0x23cef0}, texts[3] = {Text(31), Text(9), Text(9)};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(logs[i].args[0], kLogDevice) << i;
        EXPECT_EQ(logs[i].args[1], formats[i]) << i;
        EXPECT_EQ(logs[i].args[2], texts[i]) << i;
    }
}

// The transition clears the slots it outranks with the minimum the actor has: a slot
// below it, one whose entry follows the main timing and one without an entry; the
// cleared slots then take the main position.
TEST_F(MainStartTest, TransitionClearsOutrankedSlots) {
    const uint32_t follower = MakeEntry(0, 5, 1.0f, 1, 1), keeper = MakeEntry(0, 5, 1.0f, 1, 1);
    WriteGuestU8(follower + 0x60, 0x81);
    WriteGuestU8(keeper + 0x60, 0xFE);
    WriteGuestU8(actor + 0x2c, 6);
    WriteWords(actor + 0x88, {41, 42, 43, 44, 45, 0});
    WriteWords(actor + 0xa8, {keeper, keeper, follower, 0, keeper, 0});
    const uint8_t priorities[6] = {6, 5, 9, 9, 7, 0};
    for (int i = 0; i < 6; ++i) WriteGuestU8(actor + 0x2d + i, priorities[i]);
    EXPECT_EQ(CallThiscall(kTransition, actor, {9, Bits(2.0f)}), 0u);
    EXPECT_EQ(ReadWords(actor + 0x88, 6), (std::vector<uint32_t>{41, 0, 0, 0, 45, 0}));
    const uint32_t pos = Bits(static_cast<float>(double(kQ) / steps));
    EXPECT_EQ(ReadWords(actor + 0x4c, 6), (std::vector<uint32_t>{0xA5A5A5A5, pos, pos, pos, 0xA5A5A5A5, pos}));
    EXPECT_EQ(B(actor + 0x2c), 6u);
}

}  // namespace TW_TEST_FILE_ID
