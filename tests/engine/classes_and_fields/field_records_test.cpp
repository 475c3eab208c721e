// The field base record, the property tag's value, the field walk over structures and
// the property class tests, and the fixed class accessor.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/memory/guard_pair_check.h"
#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace {

constexpr uint32_t kPropertyGlobal = 0x385164, kBitGlobal = 0x385170, kProperty100AGlobal = 0x385178,
                   kStructPropGlobal = 0x385194, kFixedGlobal = 0x3850dc;

struct FieldRecordsTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        for (uint32_t g : {kPropertyGlobal, kBitGlobal, kProperty100AGlobal, kStructPropGlobal, kFixedGlobal})
            WriteGuestU32(g, 0);
        // Each class registers as a record under the field class (its parent chain).
        field_class = Record(0);
        struct Cls {
            uint32_t global, registration, link;
        };
        for (Cls c : {Cls{kPropertyGlobal, 0x44930, 0x449f0}, Cls{kBitGlobal, 0x48ef0, 0x47550},
                      Cls{kProperty100AGlobal, 0x49070, 0x47b00}, Cls{kStructPropGlobal, 0x495d0, 0x48a60},
                      Cls{kFixedGlobal, 0x3ca00, 0x3cac0}}) {
            Fake(c.registration, Cdecl(1, [this, c](GuestContext*, const std::vector<uint32_t>& a) {
                     calls.push_back({c.registration, a[0]});
                     return c.global == kPropertyGlobal ? Record(field_class) : Record(Prop());
                 }));
            Fake(c.link, Cdecl(0, [this, c](GuestContext*, const std::vector<uint32_t>&) {
                     calls.push_back({c.link, ReadGuestU32(c.global)});
                     return 0u;
                 }));
        }
        // Structures: slot 27 returns the super structure stored at +40 of the record.
        struct_vtable = AllocData(40 * 4);
        WriteWords(struct_vtable + 27 * 4, {FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                       super_returns.push_back(ReadGuestU32(c->esp));
                       return ReadGuestU32(c->ecx + 40);
                   }))});
    }
    uint32_t Record(uint32_t parent) {
        uint32_t r = AllocData(64);
        WriteWords(r + 40, {parent});
        return r;
    }
    uint32_t Prop() {  // the property base class, registered on demand
        if (!ReadGuestU32(kPropertyGlobal)) WriteGuestU32(kPropertyGlobal, Record(field_class));
        return ReadGuestU32(kPropertyGlobal);
    }
    uint32_t Field(uint32_t cls) {
        uint32_t f = AllocData(100);
        WriteWords(f + 36, {cls});
        return f;
    }
    // A structure with fields (chained through +44) and a super structure.
    uint32_t Struct(std::vector<uint32_t> fields, uint32_t super) {
        uint32_t s = AllocData(112);
        WriteWords(s, {struct_vtable});
        WriteWords(s + 40, {super});
        for (size_t i = 0; i < fields.size(); ++i)  // the last field ends the chain
            WriteWords(fields[i] + 44, {i + 1 < fields.size() ? fields[i + 1] : 0});
        WriteWords(s + 56, {fields.empty() ? 0 : fields[0]});
        return s;
    }
    std::vector<uint32_t> Begin(uint32_t s) {
        uint32_t it = AllocData(8);
        EXPECT_EQ(CallThiscall(0x16770, it, {s}), it);
        return ReadWords(it, 2);
    }
    uint32_t field_class = 0, struct_vtable = 0;
    std::vector<std::pair<uint32_t, uint32_t>> calls;
    std::vector<uint32_t> super_returns;
};

TEST_F(FieldRecordsTest, WalkVisitsPropertiesThenSuperStructures) {
    uint32_t prop = Prop();
    uint32_t plain = Field(field_class), p1 = Field(prop), p2 = Field(prop), p3 = Field(prop);
    uint32_t grand = Struct({p3}, 0);
    uint32_t super = Struct({plain, p2}, grand);
    uint32_t empty = Struct({}, super);
    // No own fields: the iterator lands on the super structure's first property.
    EXPECT_EQ(Begin(empty), (std::vector<uint32_t>{super, p2}));
    // Walk every property in order by storing +44 and calling again.
    uint32_t s = Struct({p1, Field(field_class)}, super);
    uint32_t it = AllocData(8);
    CallThiscall(0x16770, it, {s});
    std::vector<uint32_t> seen;
    while (ReadGuestU32(it) != 0) {
        uint32_t f = ReadGuestU32(it + 4);
        seen.push_back(f);
        CallThiscall(0x154d0, it);
        EXPECT_EQ(ReadGuestU32(it + 4), f);  // calling again stays put
        WriteGuestU32(it + 4, ReadGuestU32(f + 44));
        CallThiscall(0x154d0, it);
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{p1, p2, p3}));
    EXPECT_EQ(ReadWords(it, 2), (std::vector<uint32_t>{0, 0}));
    // No field of the filter class anywhere: {0, 0}.
    const uint32_t base = Struct({Field(field_class)}, 0);
    const uint32_t derived = Struct({Field(field_class)}, base);
    EXPECT_EQ(Begin(derived), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(Begin(0), (std::vector<uint32_t>{0, 0}));
    // The last structure's slot 27 gives 0: its first-child word is not read through it.
    WriteGuestU32(56, 0xF1E1D056);
    EXPECT_EQ(Begin(derived), (std::vector<uint32_t>{0, 0}));
    WriteGuestU32(56, 0);
}

// Each twin calls slot 27 with its own return address, also on its second list.
TEST_F(FieldRecordsTest, TwinsReturnFromSlot27ToTheirOwnPoint) {
    for (auto [entry, back] : {std::pair{0x154d0u, 0x15538u}, std::pair{0x15550u, 0x155b8u}, std::pair{0x155d0u, 0x15638u}}) {
        super_returns.clear();
        uint32_t it = AllocData(8);
        uint32_t s = Struct({}, Struct({Field(field_class)}, 0));
        WriteWords(it, {s, 0});
        CallThiscall(entry, it);
        EXPECT_EQ(ReadWords(it, 2), (std::vector<uint32_t>{0, 0}));
        EXPECT_EQ(super_returns, (std::vector<uint32_t>{back, back})) << std::hex << entry;
    }
}

TEST_F(FieldRecordsTest, TypedWalksRegisterTheirClassOnce) {
    uint32_t it = AllocData(8);
    uint32_t f = Field(0);
    WriteWords(it, {Struct({f}, 0), f});
    CallThiscall(0x155d0, it);  // struct properties: none here
    EXPECT_EQ(ReadWords(it, 2), (std::vector<uint32_t>{0, 0}));
    uint32_t cls = ReadGuestU32(kStructPropGlobal);
    ASSERT_NE(cls, 0u);
    uint32_t sp = Field(cls);
    WriteWords(it, {Struct({Field(0), sp}, 0), 0});
    WriteGuestU32(it + 4, ReadGuestU32(ReadGuestU32(it) + 56));
    CallThiscall(0x155d0, it);
    EXPECT_EQ(ReadGuestU32(it + 4), sp);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](auto& c) { return c.first == 0x495d0; }), 1);
}

TEST_F(FieldRecordsTest, CastsAndTheCheckedCast) {
    EXPECT_EQ(CallCdecl(0x156b0, {0}), 0u);
    EXPECT_TRUE(calls.empty());  // null: the class is not asked for
    uint32_t prop_field = Field(Prop());
    EXPECT_EQ(CallCdecl(0x156b0, {prop_field}), 0u);
    uint32_t bit = Field(ReadGuestU32(kBitGlobal));
    EXPECT_EQ(CallCdecl(0x156b0, {bit}), bit);
    EXPECT_EQ(CallCdecl(0x15710, {bit}), bit);  // a bit property is a property
    EXPECT_EQ(CallCdecl(0x15710, {Field(field_class)}), 0u);
    uint32_t sp = Field(0);
    EXPECT_EQ(CallCdecl(0x15650, {sp}), 0u);
    WriteWords(sp + 36, {ReadGuestU32(kStructPropGlobal)});
    EXPECT_EQ(CallCdecl(0x15650, {sp}), sp);

    // The checked cast logs null and wrong objects, naming the struct-property class.
    std::vector<RecordedCall> logs;
    Fake(0x2f910, Recorder(4, &logs));
    Fake(0x36be0, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0x2e00200u; }));
    WriteWords(0x296194, {0x2e00100});
    uint32_t names = AllocData(64), entry = AllocData(32);
    WriteWords(0x381030, {names});
    WriteWords(ReadGuestU32(kStructPropGlobal) + 32, {5});
    WriteWords(names + 20, {entry});
    EXPECT_EQ(CallCdecl(0x16830, {sp}), sp);
    EXPECT_TRUE(logs.empty());
    EXPECT_EQ(CallCdecl(0x16830, {0}), 0u);
    EXPECT_EQ(CallCdecl(0x16830, {bit}), bit);
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0].args, (std::vector<uint32_t>{0x2e00100, 0x22aa88, 0x22aab8, entry + 12}));
    EXPECT_EQ(logs[1].args, (std::vector<uint32_t>{0x2e00100, 0x22aa88, 0x2e00200, entry + 12}));
    EXPECT_EQ(logs[0].return_address, 0x168d6u);
}

TEST_F(FieldRecordsTest, BitPropertyValue) {
    uint32_t bit_class = AllocData(64);
    WriteWords(kBitGlobal, {bit_class});
    uint32_t bit = Field(bit_class);
    WriteWords(bit + 92, {0x4});
    uint32_t tag = AllocData(8), value = AllocData(4);
    struct Case {
        bool loading;
        uint8_t info;
        uint32_t before, after;
    };
    for (Case c : {Case{true, 0x80, 0x3, 0x7}, Case{true, 0x00, 0x7, 0x3}, Case{true, 0x00, 0x3, 0x3},
                   Case{false, 0x80, 0x3, 0x3}, Case{false, 0x00, 0x7, 0x7}}) {
        WriteWords(tag, {static_cast<uint32_t>(c.info) << 8});
        WriteWords(value, {c.before});
        CallThiscall(0x14c00, tag, {MakeArchive(c.loading, !c.loading), bit, value});
        EXPECT_EQ(ReadGuestU32(value), c.after) << c.loading << " " << int(c.info) << " " << c.before;
    }
    EXPECT_TRUE(asserts.empty());
    // A zero mask asserts and changes nothing.
    WriteWords(bit + 92, {0});
    CallThiscall(0x14c00, tag, {MakeArchive(true, false), bit, value});
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x22a63c, 0x22a650, 192}));
    // Any other property (a subclass too) goes to its slot 31.
    std::vector<std::vector<uint32_t>> slot31;
    uint32_t vt = AllocData(32 * 4);
    WriteWords(vt + 31 * 4, {FakeAt(Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                   slot31.push_back({c->ecx, a[0], a[1]});
                   return 0u;
               }))});
    uint32_t sub = Field(Record(bit_class));
    WriteWords(sub, {vt});
    uint32_t archive = MakeArchive(true, false);
    CallThiscall(0x14c00, tag, {archive, sub, value});
    EXPECT_EQ(slot31, (std::vector<std::vector<uint32_t>>{{sub, archive, value}}));
}

TEST_F(FieldRecordsTest, FieldRecordSteps) {
    Fake(0x36b00, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
             WriteGuestU32(c->ecx, 0x233088);
             return c->ecx;
         }));
    uint32_t f = Field(0);
    WriteWords(f + 44, {0x1111, 0x2222});
    EXPECT_EQ(CallThiscall(0x14d20, f, {0x3333}), f);
    EXPECT_EQ(ReadWords(f + 40, 3), (std::vector<uint32_t>{0x3333, 0x1111, 0x2222}));
    EXPECT_EQ(ReadGuestU32(f), 0x229928u);
    // Child list: a then b gives b, a, the old head.
    uint32_t s = AllocData(112), a = Field(0), b = Field(0);
    WriteWords(s + 56, {0x4444});
    EXPECT_EQ(CallThiscall(0x14f80, s, {a}), a);
    EXPECT_EQ(CallThiscall(0x14f80, s, {b}), b);
    EXPECT_EQ(ReadGuestU32(s + 56), b);
    EXPECT_EQ(ReadGuestU32(b + 44), a);
    EXPECT_EQ(ReadGuestU32(a + 44), 0x4444u);
    // Registration: the root step, then the super's; the structure copies its name index.
    std::vector<std::pair<uint32_t, uint32_t>> regs;
    Fake(0x40540, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             regs.push_back({0x40540, c->ecx});
             WriteGuestU32(c->ecx + 32, 0x55);
             return 0u;
         }));
    Fake(0x36da0, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             regs.push_back({0x36da0, c->ecx});
             return 0u;
         }));
    WriteWords(s + 40, {0});
    CallThiscall(0x14f00, s);
    EXPECT_EQ(regs, (std::vector<std::pair<uint32_t, uint32_t>>{{0x40540, s}}));
    regs.clear();
    WriteWords(s + 40, {a});
    CallThiscall(0x14f90, s);
    EXPECT_EQ(regs, (std::vector<std::pair<uint32_t, uint32_t>>{{0x40540, s}, {0x36da0, a}}));
    EXPECT_EQ(ReadGuestU32(s + 68), 0x55u);
}

TEST_F(FieldRecordsTest, SerialiseClearsTheHashLinkOnlyWhenLoading) {
    Fake(0x36fe0, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    for (bool loading : {true, false}) {
        uint32_t f = Field(0);
        WriteWords(f + 40, {0x10, 0x20, 0x30});
        archive_refs.clear();
        CallThiscall(0x14dc0, f, {MakeArchive(loading, !loading)});
        EXPECT_EQ(archive_refs, (std::vector<std::pair<int, uint32_t>>{{6, f + 40}, {6, f + 44}}));
        EXPECT_EQ(ReadGuestU32(f + 48), loading ? 0u : 0x30u);
    }
    // The next link goes through the archive that the super link's call returned.
    uint32_t f = Field(0), next = MakeArchive(false, true), first = MakeArchive(false, true);
    uint32_t vt = AllocData(12 * 4);
    for (uint32_t i = 0; i < 12; ++i) WriteGuestU32(vt + 4 * i, ReadGuestU32(ReadGuestU32(first) + 4 * i));
    std::vector<std::pair<uint32_t, uint32_t>> first_refs;
    WriteGuestU32(vt + 6 * 4, FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                      first_refs.push_back({c->ecx, a[0]});
                      return next;
                  })));
    WriteWords(first, {vt});
    archive_refs.clear();
    CallThiscall(0x14dc0, f, {first});
    EXPECT_EQ(first_refs, (std::vector<std::pair<uint32_t, uint32_t>>{{first, f + 40}}));
    EXPECT_EQ(archive_refs, (std::vector<std::pair<int, uint32_t>>{{6, f + 44}}));
}

TEST_F(FieldRecordsTest, FixedClassAccessorRegistersOnce) {
    uint32_t r = CallCdecl(0x14b60);
    EXPECT_EQ(CallCdecl(0x14b60), r);
    EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{0x3ca00, 0x229908}, {0x3cac0, r}}));
}

TEST_F(FieldRecordsTest, FieldFuncletsAppendTheirNames) {
    // The field serialiser's name funclet adds the record's full name after its own.
    Fake(0x36be0, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0x2e00300u; }));
    uint32_t frame = kStackTop - 0x100;
    WriteGuestU32(frame - 0x1c, 0x2e00400);
    EnterUntilThrow(0x14e41, frame, frame - 0x40);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].args[1], 0x22a6a8u);
    EXPECT_EQ(history[1].args[0], 0x22a69cu);
    EXPECT_EQ(history[1].args[1], 0x2e00300u);
}

TEST_F(FieldRecordsTest, GuardedRoutinesFuncletPairs) {
    auto enter = [this](uint32_t e, uint32_t ebp, uint32_t esp) { return EnterUntilThrow(e, ebp, esp); };
    for (GuardPair p : {GuardPair{0x14ce2, 0x14cf6, -0x18, -0x14, 0x22a5f0}, GuardPair{0x14d87, 0x14d9b, -0x18, -0x14, 0x22a678},
                        GuardPair{0x14ece, 0x14ee2, -0x18, -0x14, 0x22a6cc}, GuardPair{0x14f4c, 0x14f60, -0x18, -0x14, 0x22a72c},
                        GuardPair{0x14fd6, 0x14fea, -0x18, -0x14, 0x22a750}})
        CheckGuardPair(enter, history, p);
}

// Secondary entries, each entered once with the frame its place leaves.
TEST_F(FieldRecordsTest, SecondaryEntries) {
    uint32_t prop = Prop();
    auto enter = [this](uint32_t entry) { LookupGuestFunction(entry)(&ctx); };
    // 0x15538: slot 27 has returned the super structure in eax; esi = the iterator, saved esi above.
    uint32_t p = Field(prop), super = Struct({p}, 0), it = AllocData(8);
    WriteWords(it, {Struct({}, super), 0});
    PrepareCall({});
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, kSentinelEsi);
    ctx.esi = it;
    ctx.eax = super;
    enter(0x15538);
    EXPECT_EQ(ReadWords(it, 2), (std::vector<uint32_t>{super, p}));
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    // 0x155af: the end-of-list branch; ZF set goes on to the super structure.
    uint32_t plain = Field(0), first = AllocData(8);
    WriteWords(first, {Struct({plain}, 0), plain});
    CallThiscall(0x15550, first);  // registers the class on the plain field's test
    EXPECT_EQ(ReadWords(first, 2), (std::vector<uint32_t>{0, 0}));
    uint32_t a = Field(ReadGuestU32(kProperty100AGlobal));
    uint32_t holder = Struct({a}, 0);
    WriteWords(it, {Struct({}, holder), 0});
    PrepareCall({});
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, kSentinelEsi);
    ctx.esi = it;
    ctx.zf = 1;
    enter(0x155af);
    EXPECT_EQ(ReadWords(it, 2), (std::vector<uint32_t>{holder, a}));
    // ZF decides, not the current field: set, a field of the class is left for the super
    // structure; clear, the field loop settles on it.
    uint32_t a2 = Field(ReadGuestU32(kProperty100AGlobal));
    for (uint32_t zf : {1u, 0u}) {
        WriteWords(it, {Struct({a2}, holder), a2});
        PrepareCall({});
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, kSentinelEsi);
        ctx.esi = it;
        ctx.zf = zf;
        enter(0x155af);
        EXPECT_EQ(ReadGuestU32(it + 4), zf ? a : a2);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
    }
    // 0x155cf runs the whole walk; 0x155ff adds [eax] to eax and tests the field with edx.
    uint32_t sp_class = Record(prop);
    WriteGuestU32(kStructPropGlobal, Record(prop));
    uint32_t sp = Field(ReadGuestU32(kStructPropGlobal));
    uint32_t before = Field(0);
    WriteWords(it, {Struct({before, sp}, 0), before});
    CallThiscall(0x155cf, it);
    EXPECT_EQ(ReadGuestU32(it + 4), sp);
    sp = Field(sp_class);
    WriteWords(it, {Struct({sp}, 0), sp});
    uint32_t word = AllocData(4);
    WriteWords(word, {0x10});
    PrepareCall({});
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, kSentinelEsi);
    ctx.esi = it;
    ctx.eax = word;
    ctx.edx = sp_class;
    enter(0x155ff);
    EXPECT_EQ(ctx.eax, word + 0x10);
    EXPECT_EQ(ReadGuestU32(it + 4), sp);
    // 0x15668 / 0x15675: the cast's registration call (argument pushed) and link call.
    WriteGuestU32(kStructPropGlobal, 0);
    uint32_t o = Field(0);
    PrepareCall({o});
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, kSentinelEsi);
    ctx.esi = o;
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, 0x229908);
    enter(0x15668);
    EXPECT_EQ(ctx.eax, 0u);
    EXPECT_NE(ReadGuestU32(kStructPropGlobal), 0u);
    WriteWords(o + 36, {ReadGuestU32(kStructPropGlobal)});
    PrepareCall({o});
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, kSentinelEsi);
    ctx.esi = o;
    enter(0x15675);
    EXPECT_EQ(ctx.eax, o);
    // The bytes before the error stub and the child-list insert run into them.
    std::vector<RecordedCall> logs;
    Fake(0x2f910, Recorder(2, &logs));
    WriteWords(0x296194, {0x2e00100});
    CallThiscall(0x14e78, 0, {1});
    CallThiscall(0x14e7b, 0, {1});
    ASSERT_EQ(logs.size(), 2u);
    for (const RecordedCall& l : logs) EXPECT_EQ(l.args, (std::vector<uint32_t>{0x2e00100, 0x22a6fc}));
    uint32_t s = AllocData(112), f = Field(0);
    EXPECT_EQ(CallThiscall(0x14f7e, s, {f}), f);
    EXPECT_EQ(ReadGuestU32(s + 56), f);
    // 0x14b85: the accessor's final return.
    PrepareCall({});
    uint32_t esp = ctx.esp;
    enter(0x14b85);
    EXPECT_EQ(ctx.esp, esp + 4);
}

}  // namespace
