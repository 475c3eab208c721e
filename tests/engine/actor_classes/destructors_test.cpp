// The actor package classes' destructors over recording fakes of the conditional destroy,
// the releases and the outer parents: vtables, release order, the parent last, the
// in-place array, the inline string array, an exception passing a release; the deleting
// destructors and actor1848's construction tail.
#include <map>
#include <optional>

#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kConditionalDestroy = 0x36cb0, kStringDestroy = 0x12000, kRemoveChecked = 0x59010,
                   kDestroyElem4B = 0x1a5b0, kDestroyElem4D = 0x6db60, kStringForward = 0x1af90,
                   kVectorIterator = 0x18fc22, kObjectBase = 0x39020, kActorBase = 0x4ddd0, kActor1080F = 0x4f090,
                   kMemFreeGuarded = 0x11a40, kUnwindActionHandler = 0x10fe0;
constexpr uint32_t kInPlace = 1, kStringArray = 2;  // release kinds that are no routine

struct Release {
    uint32_t offset, routine = kStringDestroy;
};
struct Level {
    uint32_t destroy, next_routine, vtable;
    std::vector<Release> members;
    uint32_t parent;  // a level's destroy entry or an outer parent
};
std::vector<Release> Strings(std::initializer_list<uint32_t> offsets) {
    std::vector<Release> r;
    for (uint32_t o : offsets) r.push_back({o});
    return r;
}
std::vector<Release> StringRun(uint32_t from, uint32_t to) {
    std::vector<Release> r;
    for (uint32_t o = from; o >= to; o -= 12) r.push_back({o});
    return r;
}
std::vector<Release> Join(std::vector<Release> a, const std::vector<Release>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<Level>& Levels() {
    static const std::vector<Level> levels = {
        {0x6da10, 0x6dab0, 0x240428, Strings({132, 104, 84, 64, 52, 40}), kObjectBase},
        {0x6df40, 0x6df90, 0x240578, {}, kActorBase},
        {0x6e480, 0x6e4e0, 0x2406c0, Strings({1184}), 0x6df40},
        {0x6e5a0, 0x6e620, 0x240790, {}, 0x6e480},
        {0x6e650, 0x6e700, 0x240860, {}, kActorBase},
        {0x6e730, 0x6e7b0, 0x240928, {{1112, kRemoveChecked}, {1100, kRemoveChecked}, {1088, kDestroyElem4B}},
         kActorBase},
        {0x6e7b0, 0x6e830, 0x2409f0, {}, kActorBase},
        {0x6e8c0, 0x6e940, 0x240ab8, {}, 0x6e7b0},
        {0x6e970, 0x6e9cb, 0x240b80, Strings({1092}), kActorBase},
        {0x6ea30, 0x6eab0, 0x240c48, {}, kActor1080F},
        {0x6eae0, 0x6ed10, 0x240d10,
         Join(Join(Strings({1524, 1512, 1488}), StringRun(1424, 1292)),
              Strings({1276, 1264, 1252, 1240, 1220, 1208, 1196, 1184, 1172, 1160, 1140, 1128})),
         kActor1080F},
        {0x6ed40, 0x6ed90, 0x240dd8, {}, kActor1080F},
        {0x6ed90, 0x6ee10, 0x240ea0, {}, kActor1080F},
        {0x6eea0, 0x6efd0, 0x240f68, Strings({1236, 1224, 1212, 1200, 1188, 1172, 1160, 1148, 1136, 1092, 1080}),
         0x6ed90},
        {0x6f000, 0x6f0b0, 0x241030, Strings({1108, 1092, 1080}), 0x6ed90},
        {0x6f0e0, 0x6f130, 0x2410f8, {}, kActor1080F},
        {0x6f130, 0x6f2b0, 0x2411c0, StringRun(1272, 1092), kActor1080F},
        {0x6f340, 0x6f3b0, 0x241288, Strings({1308, 1296}), 0x6f130},
        {0x6f3b0, 0x6f470, 0x241350, {{1204, kDestroyElem4D}, {1152}, {1140}}, kActor1080F},
        {0x6f520, 0x6f6b0, 0x241418,
         Join(Strings({1836, 1824}),
              Join({{1808, kInPlace}}, Strings({1736, 1708, 1696, 1684, 1632, 1600, 1588, 1576, 1556, 1544, 1532}))),
         0x6f3b0},
        {0x6f6e0, 0x6f7c0, 0x2414e0, {}, 0x6f3b0},
        {0x6f7f0, 0x6f870, 0x2415a8, {{1564, kStringArray}, {1484}}, 0x6f3b0},
        {0x6f870, 0x6f950, 0x241670, Strings({1268, 1256, 1244, 1112, 1100, 1088}), kActorBase},
    };
    return levels;
}
const Level* FindLevel(uint32_t destroy) {
    for (const Level& l : Levels())
        if (l.destroy == destroy) return &l;
    return nullptr;
}

struct Call {
    uint32_t routine, self;
    bool operator==(const Call&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Call& c) {
    return o << std::hex << "{" << c.routine << ", " << c.self << "}";
}

// Thrown by a release fake once the exception has passed the guest's handlers.
struct ExceptionPassed {};

struct DestructorTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        Fake(kConditionalDestroy, Stdcall(0, [this](GuestContext* c, const auto&) {
                 Record(c, kConditionalDestroy);
                 vtables_seen.push_back(ReadGuestU32(c->ecx));
                 return 0x0BAD0001u;
             }));
        for (uint32_t r : {kStringDestroy, kRemoveChecked, kDestroyElem4B, kDestroyElem4D, kStringForward, kObjectBase,
                           kActorBase, kActor1080F})
            Fake(r, Stdcall(0, [this, r](GuestContext* c, const auto&) {
                     Record(c, r);
                     if (throw_at && *throw_at == Call{r, c->ecx}) PassException(c);
                     return 0x0BAD0002u;
                 }));
        // The runtime's iterator: the element destructor on each element, the last first.
        Fake(kVectorIterator, Stdcall(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 iterator_args.push_back(a);
                 returns.push_back({kVectorIterator, ReadGuestU32(c->esp)});
                 for (uint32_t i = a[2]; i-- > 0;) CallNested(c, a[3], a[0] + a[1] * i);
                 return 0x0BAD0003u;
             }));
        Fake(kMemFreeGuarded, Recorder(2, &guarded_frees));
    }
    void Record(GuestContext* c, uint32_t routine) {
        calls.push_back({routine, c->ecx});
        returns.push_back({routine, ReadGuestU32(c->esp)});
    }
    // A this-call made from inside a fake, as the guest would make it.
    void CallNested(GuestContext* c, uint32_t routine, uint32_t self) {
        const uint32_t esp = c->esp;
        c->esp -= 4;
        WriteGuestU32(c->esp, 0x0FA4E000);
        c->ecx = self;
        LookupGuestFunction(routine)(c);
        EXPECT_EQ(c->esp, esp);
    }
    // The search passes the registrations on the guest stack from the innermost out: each
    // host unwind action's handler runs as the runtime's dispatch runs it.
    [[noreturn]] void PassException(GuestContext* c) {
        const uint32_t record = AllocData(32), info = AllocData(16);
        WriteWords(record, {0xE06D7363, 1, 0, 0, 3, 0x19930520, 0, info});
        for (uint32_t reg = ReadGuestU32(c->fs_base); reg != 0xFFFFFFFF; reg = ReadGuestU32(reg)) {
            if (ReadGuestU32(reg + 4) != kUnwindActionHandler) continue;
            const uint32_t esp = c->esp;
            c->esp -= 20;
            WriteWords(c->esp, {0xFE00FFF4, record, reg, 0, 0});
            LookupGuestFunction(kUnwindActionHandler)(c);
            c->esp = esp;
        }
        WriteGuestU32(c->fs_base, 0xFFFFFFFF);  // the unwind to the test's frame
        throw ExceptionPassed{};
    }

    // The calls a level's destruction makes, its parents' included.
    std::vector<Call> Expected(uint32_t destroy, uint32_t self) {
        std::vector<Call> want;
        for (const Level* l = FindLevel(destroy); l != nullptr; l = FindLevel(l->parent)) {
            want.push_back({kConditionalDestroy, self});
            for (const Release& m : l->members) {
                if (m.routine == kStringArray) {
                    for (uint32_t o = m.offset + 7 * 12; o >= m.offset; o -= 12)
                        want.push_back({kStringForward, self + o});
                } else if (m.routine != kInPlace) {
                    want.push_back({m.routine, self + m.offset});
                }
            }
            if (!FindLevel(l->parent)) want.push_back({l->parent, self});
        }
        return want;
    }
    std::vector<uint32_t> ExpectedVtables(uint32_t destroy) {
        std::vector<uint32_t> v;
        for (const Level* l = FindLevel(destroy); l != nullptr; l = FindLevel(l->parent)) v.push_back(l->vtable);
        return v;
    }
    uint32_t Instance(uint32_t size) {
        const uint32_t self = AllocData(size);
        for (uint32_t i = 0; i < size; i += 4) WriteGuestU32(self + i, 0xC0DE0000 + i);
        return self;
    }

    std::vector<Call> calls, returns;  // returns: {routine, its return address}
    std::vector<uint32_t> vtables_seen;
    std::vector<std::vector<uint32_t>> iterator_args;
    std::vector<RecordedCall> guarded_frees;
    std::optional<Call> throw_at;
};

// Every class: its vtable and each parent's in turn, its members from the highest offset
// down, its parents' members, the outer parent last; the stack and registers kept.
TEST_F(DestructorTest, EachClassReleasesItsMembersThenItsParents) {
    for (const Level& l : Levels()) {
        SCOPED_TRACE(testing::Message() << std::hex << l.destroy);
        calls.clear();
        vtables_seen.clear();
        const uint32_t self = Instance(1900);
        WriteGuestU32(self + 1808, 0);  // actor1848's array without data
        CallThiscall(l.destroy, self);
        EXPECT_EQ(calls, Expected(l.destroy, self));
        EXPECT_EQ(vtables_seen, ExpectedVtables(l.destroy));
        EXPECT_EQ(ReadGuestU32(self), ExpectedVtables(l.destroy).back());
    }
}

// The return addresses lie inside the calling destructor: after its entry (and after any
// entry that lies inside it before the call) and before the next routine.
TEST_F(DestructorTest, ReturnAddressesLieInsideEachDestructor) {
    const std::map<uint32_t, uint32_t> inner_entries = {
        {0x6e650, 0x6e677}, {0x6e970, 0x6e970}, {0x6f0e0, 0x6f0ed}, {0x6eea0, 0x6eea0}, {0x6f520, 0x6f520}};
    for (const Level& l : Levels()) {
        if (l.members.empty() && FindLevel(l.parent)) continue;
        returns.clear();
        const uint32_t self = Instance(1900);
        WriteGuestU32(self + 1808, 0);
        CallThiscall(l.destroy, self);
        std::erase_if(returns, [](const Call& r) { return r.self == 0x0FA4E000; });  // the iterator's own calls
        const uint32_t low = inner_entries.count(l.destroy) ? inner_entries.at(l.destroy) : l.destroy;
        // This level's own calls come first: the conditional destroy and its members.
        size_t own = 1;
        for (const Release& m : l.members) own += m.routine == kInPlace ? 0 : 1;
        ASSERT_GE(returns.size(), own);
        for (size_t i = 0; i < own; ++i) {
            EXPECT_GT(returns[i].self, low) << std::hex << l.destroy;
            EXPECT_LT(returns[i].self, l.next_routine) << std::hex << l.destroy;
        }
    }
    // Entries that lie before a release: the release of +1092 returns after 0x6ef69.
    returns.clear();
    CallThiscall(0x6eea0u, Instance(1400));
    EXPECT_GT(returns[10].self, 0x6ef69u);
}

// actor1312: its own level, actor1196's (+1184), actor1172_b's, then the actor base; the
// conditional destroy is called at each level (only its first call acts).
TEST_F(DestructorTest, Actor1312RunsFourLevels) {
    const uint32_t self = Instance(1312);
    CallThiscall(0x6e5a0u, self);
    EXPECT_EQ(calls, (std::vector<Call>{{kConditionalDestroy, self},
                                         {kConditionalDestroy, self},
                                         {kStringDestroy, self + 1184},
                                         {kConditionalDestroy, self},
                                         {kActorBase, self}}));
    EXPECT_EQ(vtables_seen, (std::vector<uint32_t>{0x240790, 0x2406c0, 0x240578}));
}

// actor1664's inline strings go through the runtime's iterator (12 bytes, 8, the
// forwarder), +1648 first and +1564 last, then +1484.
TEST_F(DestructorTest, Actor1664ReleasesItsStringArrayThroughTheIterator) {
    const uint32_t self = Instance(1664);
    CallThiscall(0x6f7f0u, self);
    ASSERT_EQ(iterator_args.size(), 1u);
    EXPECT_EQ(iterator_args[0], (std::vector<uint32_t>{self + 1564, 12, 8, kStringForward}));
    std::vector<Call> own(calls.begin() + 1, calls.begin() + 10);
    std::vector<Call> want;
    for (uint32_t o = 1648; o >= 1564; o -= 12) want.push_back({kStringForward, self + o});
    want.push_back({kStringDestroy, self + 1484});
    EXPECT_EQ(own, want);
}

// actor1848's array at +1808: with data, the data freed through the allocator; with
// none, no free; either way data, max and count 0.
TEST_F(DestructorTest, Actor1848FreesItsArrayInPlace) {
    const uint32_t allocator = ReadGuestU32(0x2961a0);
    for (bool with_data : {false, true}) {
        SCOPED_TRACE(with_data);
        allocator_calls.clear();
        calls.clear();
        const uint32_t self = Instance(1848);
        uint32_t data = 0;
        if (with_data) {
            CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {64, 0x7A6});
            data = ctx.eax;
            allocator_calls.clear();
        }
        WriteWords(self + 1808, {data, 0x0C0C0C0C, 0x0D0D0D0D});
        CallThiscall(0x6f520u, self);
        std::vector<uint32_t> frees;
        for (const AllocatorCall& a : allocator_calls)
            if (a.slot == 2) frees.push_back(a.block);
        EXPECT_EQ(frees, with_data ? std::vector<uint32_t>{data} : std::vector<uint32_t>{});
        EXPECT_EQ(ReadWords(self + 1808, 3), (std::vector<uint32_t>{0, 0, 0}));
        // The free comes between the releases of +1824 and +1736.
        EXPECT_EQ(calls[2], (Call{kStringDestroy, self + 1824}));
        EXPECT_EQ(calls[3], (Call{kStringDestroy, self + 1736}));
    }
}

// An exception leaving a release: the releases after it and the parent destructors still
// run (once each), before it goes on outwards.
TEST_F(DestructorTest, AnExceptionInAReleaseStillReleasesTheRestAndRunsTheParent) {
    struct Case {
        uint32_t destroy, throwing_offset, throwing_routine;
    };
    for (const Case& k : {Case{0x6f340, 1308, kStringDestroy}, Case{0x6e730, 1100, kRemoveChecked},
                          Case{0x6f7f0, 1484, kStringDestroy}, Case{0x6da10, 40, kStringDestroy}}) {
        SCOPED_TRACE(testing::Message() << std::hex << k.destroy);
        calls.clear();
        const uint32_t self = Instance(1700);
        throw_at = Call{k.throwing_routine, self + k.throwing_offset};
        EXPECT_THROW(CallThiscall(k.destroy, self), ExceptionPassed);
        EXPECT_EQ(calls, Expected(k.destroy, self));
    }
    // Before the conditional destroy returns: the inline strings wait too, the last first.
    calls.clear();
    const uint32_t self = Instance(1700);
    throw_at.reset();
    Fake(kConditionalDestroy, Stdcall(0, [this](GuestContext* c, const auto&) {
             Record(c, kConditionalDestroy);
             if (calls.size() == 1) PassException(c);
             return 0u;
         }));
    EXPECT_THROW(CallThiscall(0x6f7f0u, self), ExceptionPassed);
    EXPECT_EQ(calls, Expected(0x6f7f0, self));
}

// The deleting destructors: the destructor, then the instance freed with its size when
// bit 0 of the flags is set; eax = this.
TEST_F(DestructorTest, DeletingDestructorsFreeOnlyWithBitZero) {
    struct Delete {
        uint32_t entry, destroy, size;
    };
    const Delete deletes[] = {
        {0x6d9e0, 0x6da10, 152},  {0x6e450, 0x6df40, 1172}, {0x6e4e0, 0x6e480, 1196}, {0x6e570, 0x6e5a0, 1312},
        {0x6e620, 0x6e650, 3992}, {0x6e700, 0x6e730, 1124}, {0x6e830, 0x6e7b0, 1116}, {0x6e890, 0x6e8c0, 1140},
        {0x6e940, 0x6e970, 1120}, {0x6ea00, 0x6ea30, 1080}, {0x6eab0, 0x6eae0, 1548}, {0x6ed10, 0x6ed40, 1080},
        {0x6ee10, 0x6ed90, 1080}, {0x6ee70, 0x6eea0, 1376}, {0x6efd0, 0x6f000, 1176}, {0x6f0b0, 0x6f0e0, 1100},
        {0x6f2b0, 0x6f130, 1288}, {0x6f310, 0x6f340, 1320}, {0x6f470, 0x6f3b0, 1484}, {0x6f4f0, 0x6f520, 1848},
        {0x6f6b0, 0x6f6e0, 1484}, {0x6f7c0, 0x6f7f0, 1664},
    };
    for (const Delete& d : deletes) {
        for (uint32_t flags : {0x0FFFFFFEu, 1u}) {
            SCOPED_TRACE(testing::Message() << std::hex << d.entry << " " << flags);
            calls.clear();
            vtables_seen.clear();
            guarded_frees.clear();
            const uint32_t self = Instance(4000);
            WriteGuestU32(self + 1808, 0);
            EXPECT_EQ(CallThiscall(d.entry, self, {flags}), self);
            EXPECT_EQ(calls, Expected(d.destroy, self));
            ASSERT_EQ(guarded_frees.size(), flags & 1);
            if (flags & 1) {
                EXPECT_EQ(guarded_frees[0].args, (std::vector<uint32_t>{self, d.size}));
                EXPECT_GT(guarded_frees[0].return_address, d.entry);
                EXPECT_LT(guarded_frees[0].return_address, d.entry + 0x30);
            }
        }
    }
}

// actor1848's construction tail: entered with esi = the instance, eax = 0 and the saved
// esi on top; the vtable, the array emptied, eax = the instance, esi restored.
TEST_F(DestructorTest, Actor1848ConstructionTail) {
    const uint32_t self = Instance(1848);
    PrepareCall({});
    const uint32_t marker_esp = ctx.esp;
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, 0x5A5E0E51);
    ctx.esi = self;
    ctx.eax = 0;
    ctx.ecx = 0x0ECC0ECC;
    LookupGuestFunction(0x6f4ce)(&ctx);
    EXPECT_EQ(ctx.eax, self);
    EXPECT_EQ(ctx.esi, 0x5A5E0E51u);
    EXPECT_EQ(ctx.esp, marker_esp + 4);
    EXPECT_EQ(ReadGuestU32(self), 0x241418u);
    EXPECT_EQ(ReadWords(self + 1808, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(ReadGuestU32(self + 1804), 0xC0DE0000u + 1804);
    EXPECT_EQ(ReadGuestU32(self + 1820), 0xC0DE0000u + 1820);
}

}  // namespace TW_TEST_FILE_ID
