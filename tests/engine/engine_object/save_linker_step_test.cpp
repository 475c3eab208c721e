// The save-linker object step (size limit of a pass, actors kept out, the export record's
// place and size), the object-reference array's add and empty with and without a change
// recorder, and the actor iterator.
#include "class_fixture.h"

namespace TW_TEST_FILE_ID {

using Args = std::vector<uint32_t>;
// The addresses called through CallStdcall or CallThiscall are the routines under test. The others
// are globals, or routines that the tests replace with fakes.
constexpr uint32_t kAddObject = 0x96110, kRefAdd = 0x964b0, kRefEmpty = 0x96520, kActorIterator = 0x96570;
constexpr uint32_t kActorBaseGlobal = 0x447f68, kActorRegister = 0x71940, kActorLink = 0x69c80;
constexpr uint32_t kCastToActor = 0x56be0, kSerializeProperties = 0x39330, kAddExport = 0x28ae0,
                   kRealloc = 0x30330, kIteratorNext = 0x11e10, kRecorderGlobal = 0x2c2f04;

// The fakes append to one shared log, so a test can check the order of calls across routines. An
// entry starts with a tag, either the routine's address or a made-up number such as 0x1044. For
// member calls ecx comes next, then the arguments.
struct SaveLinkerStepTest : ClassFixture {
    void SetUp() override {
        ClassFixture::SetUp();
        // A zero class global makes the first use register the class, and a zero recorder global
        // means that no changes are reported.
        WriteWords(kActorBaseGlobal, {0});
        WriteWords(kRecorderGlobal, {0});
        FakeClass(kActorBaseGlobal, kActorRegister, kActorLink);
        Fake(kCastToActor, Cdecl(1, [this](GuestContext*, const Args& a) {
                 log.push_back({kCastToActor, a[0]});
                 return a[0];
             }));
        Fake(kSerializeProperties, Cdecl(5, [this](GuestContext*, const Args& a) {
                 Args all{kSerializeProperties};
                 all.insert(all.end(), a.begin(), a.end());
                 log.push_back(all);
                 // The two serialisation fakes advance the position by different amounts, 0x35
                 // here and 0x1C2 in the object's slot 44, so an export size that missed either
                 // one would show.
                 position += 0x35;
                 // The error word is set after the call is logged, so the failing step is still in
                 // the log and must be its last entry if the routine stops there.
                 if (fail_at == kSerializeProperties) WriteWords(linker + 208, {0xE5507001});
                 return 0u;
             }));
        Fake(kAddExport, Stdcall(3, [this](GuestContext* c, const Args& a) {
                 log.push_back({kAddExport, c->ecx, a[0], a[1], a[2]});
                 return 0u;
             }));
        Fake(kRealloc, Stdcall(1, [this](GuestContext* c, const Args& a) {
                 // Count and max are read at the moment of the call, so the log also proves that
                 // the array's fields were updated before the reallocation.
                 log.push_back({kRealloc, c->ecx, a[0], ReadGuestU32(c->ecx + 4), ReadGuestU32(c->ecx + 8)});
                 return 0u;
             }));
        // The save linker: its archive's slot 40 tells the position, the writer's slot 44 the size.
        linker = AllocData(216);
        WriteWords(linker + 208, {0});  // no error yet
        const uint32_t archive_vtable = AllocData(64), writer = AllocData(8), writer_vtable = AllocData(64);
        // The archive is embedded in the linker at 164, so its calls arrive with ecx = linker +
        // 164. The writer at 212 is a separate object reached through a pointer.
        WriteWords(linker + 164, {archive_vtable});
        WriteWords(archive_vtable + 40, {FakeAt(Stdcall(0, [this](GuestContext* c, const Args&) {
                       log.push_back({0x40, c->ecx});
                       return position;
                   }))});
        WriteWords(linker + 212, {writer});
        WriteWords(writer, {writer_vtable});
        WriteWords(writer_vtable + 44, {FakeAt(Stdcall(0, [this](GuestContext* c, const Args&) {
                       log.push_back({0x44, c->ecx});
                       return writer_size;
                   }))});
        object_vtable = AllocData(64);
        WriteWords(object_vtable + 44, {FakeAt(Stdcall(1, [this](GuestContext* c, const Args& a) {
                       log.push_back({0x1044, c->ecx, a[0]});
                       position += 0x1C2;
                       if (fail_at == 0x1044) WriteWords(linker + 208, {0xE5507002});
                       return 0u;
                   }))});
    }
    // A class record with its flags word and default block, under `parent`.
    uint32_t Class(uint32_t flags, uint32_t parent = 0) {
        // The default block's value is derived from the flags, so a test can tell whose block was
        // passed: flags 0x20 give 0xDEF0B020.
        const uint32_t r = AllocData(1280);
        WriteWords(r + 40, {parent});
        WriteWords(r + 1160, {flags});
        WriteWords(r + 1240, {0xDEF0B000 + flags});
        return r;
    }
    uint32_t Object(uint32_t cls, uint8_t flags392 = 0) {
        const uint32_t o = AllocData(400);
        WriteWords(o, {object_vtable});
        WriteWords(o + 36, {cls});
        WriteGuestU8(o + 392, flags392);
        return o;
    }
    void Add(uint32_t object, uint32_t cls, uint32_t flag) {
        // Clearing here limits Called and Wrote to the latest call. The position is not reset and
        // keeps growing over several Adds in one test.
        log.clear();
        CallStdcall(kAddObject, {linker, object, cls, flag});
    }
    bool Wrote(uint32_t object) const {
        // In an export entry word 1 is the linker from ecx and word 2 the object. The tag is
        // compared first, so shorter entries are never read past their end.
        for (const Args& e : log)
            if (e[0] == kAddExport && e[2] == object) return true;
        return false;
    }
    bool Called(uint32_t what) const {
        for (const Args& e : log)
            if (e[0] == what) return true;
        return false;
    }

    // A fail_at of 0 matches no tag, so by default nothing raises an error.
    uint32_t linker = 0, object_vtable = 0, position = 0x7A10, writer_size = 0, fail_at = 0;
    std::vector<Args> log;
};

TEST_F(SaveLinkerStepTest, TheLimitSetsThePassFlagAndOnlyKeptClassesFollow) {
    const uint32_t plain = Class(~0x4000u), kept = Class(0x4000 | 0x11);  // every bit but 0x4000, and it
    const uint32_t flag = AllocData(4);
    WriteGuestU8(flag, 0);
    // One below the limit: written, the flag stays clear.
    writer_size = 0x243FFF;
    Add(Object(plain), plain, flag);
    EXPECT_TRUE(Called(0x44));
    EXPECT_EQ(ReadGuestU8(flag), 0);
    EXPECT_EQ(log.back()[0], kAddExport);
    // At the limit: the flag is set and a class without 0x4000 is skipped.
    writer_size = 0x244000;
    Add(Object(plain), plain, flag);
    EXPECT_EQ(ReadGuestU8(flag), 1);
    EXPECT_FALSE(Called(kSerializeProperties));
    // Later calls of the pass do not ask the writer again; the kept class is still written.
    writer_size = 0;
    const uint32_t later = Object(kept);
    Add(later, kept, flag);
    EXPECT_FALSE(Called(0x44));
    EXPECT_TRUE(Wrote(later));
    // The writer would now report size 0, yet the plain class is still skipped: once set, the flag
    // alone decides for the rest of the pass.
    Add(Object(plain), plain, flag);
    EXPECT_FALSE(Called(kSerializeProperties));
    EXPECT_EQ(ReadGuestU8(flag), 1);
}

TEST_F(SaveLinkerStepTest, ActorsWithBitZeroOf392AreSkippedAndOthersAreNotTested) {
    const uint32_t flag = AllocData(4);
    WriteGuestU8(flag, 0);
    // The actor base class record comes from its registration; a subclass chains to it.
    const uint32_t actor_base = Class(0);
    // This replaces the registration from SetUp so that the base record is one the test owns and
    // can use as a parent. It must be in place before the first Add, which triggers the
    // registration.
    Fake(kActorRegister, Cdecl(1, [&](GuestContext*, const Args& a) {
             EXPECT_EQ(a[0], 0x230498u);
             return actor_base;
         }));
    const uint32_t actor_class = Class(0, actor_base), other = Class(0);
    // For actors, a set bit 0 keeps the object out: 0xFE has it clear and is written, 0x01 and
    // 0x81 are not. The base class itself counts as an actor. The last row has the bit set but is
    // no actor, so it is neither cast nor skipped.
    struct Row {
        uint32_t cls;
        uint8_t flags392;
        bool cast, written;
    } rows[] = {{actor_class, 0xFE, true, true}, {actor_class, 0x01, true, false}, {actor_base, 0x81, true, false},
                {other, 0x01, false, true}};
    for (const Row& r : rows) {
        const uint32_t o = Object(r.cls, r.flags392);
        Add(o, r.cls, flag);
        EXPECT_EQ(Called(kCastToActor), r.cast) << r.cls;
        EXPECT_EQ(Wrote(o), r.written) << r.cls << " " << int(r.flags392);
    }
    EXPECT_EQ(ReadGuestU32(kActorBaseGlobal), actor_base);
}

TEST_F(SaveLinkerStepTest, TheExportCoversBothSerialisations) {
    const uint32_t flag = AllocData(4);
    WriteGuestU8(flag, 0);
    const uint32_t cls = Class(0x20), o = Object(cls);
    Add(o, cls, flag);
    const uint32_t archive = linker + 164;
    // The record's size is the difference of the two position reads: 0x7A10 before and 0x7C07
    // after give 0x1F7, which is 0x35 + 0x1C2. Comparing the whole log also rules out extra calls.
    const std::vector<Args> want{{0x40, archive},
                                 {0x44, ReadGuestU32(linker + 212)},
                                 {kSerializeProperties, archive, cls, o, cls, 0xDEF0B020},
                                 {0x1044, o, archive},
                                 {0x40, archive},
                                 {kAddExport, linker, o, 0x7A10, 0x35 + 0x1C2}};
    EXPECT_EQ(log, want);
}

// The export's call has no return address in the description: the chosen one lies inside
// the routine, before the dispatch entry at 0x9621d that begins the code behind it.
TEST_F(SaveLinkerStepTest, TheExportCallReturnsInsideTheRoutine) {
    uint32_t ret = 0;
    Fake(kAddExport, Stdcall(3, [&](GuestContext* c, const Args&) {
             // On entry to the fake esp still points at the return address, with the arguments
             // above it. If the fake never ran, ret would stay 0 and the lower bound below would
             // fail.
             ret = ReadGuestU32(c->esp);
             return 0u;
         }));
    const uint32_t flag = AllocData(4);
    WriteGuestU8(flag, 0);
    const uint32_t cls = Class(0x20);
    Add(Object(cls), cls, flag);
    EXPECT_GE(ret, kAddObject);
    EXPECT_LT(ret, 0x9621du);
}

TEST_F(SaveLinkerStepTest, AWriterErrorStopsAtTheNextCheck) {
    const uint32_t flag = AllocData(4), cls = Class(0);
    WriteGuestU8(flag, 0);
    // An error present beforehand is noticed after the first position read, before the writer is
    // asked for its size. An error in either serialisation stops the routine before its next call,
    // so in the last row the second position read is missing too.
    struct Row {
        uint32_t error_before, fail_at;
        uint32_t last;
    } rows[] = {{0xE5507000, 0, 0x40}, {0, kSerializeProperties, kSerializeProperties}, {0, 0x1044, 0x1044}};
    for (const Row& r : rows) {
        // Each row rewrites the error word, which also clears the error left by the row before.
        WriteWords(linker + 208, {r.error_before});
        fail_at = r.fail_at;
        Add(Object(cls), cls, flag);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back()[0], r.last);
        EXPECT_FALSE(Called(kAddExport));
    }
}

struct ObjectRefArrayTest : SaveLinkerStepTest {
    uint32_t Array(uint32_t count, uint32_t max) {
        const uint32_t a = AllocData(16);
        // The words are data, count, max and the owner that is handed to the recorder. The data
        // address is only a marker, which works because the faked reallocation never touches it.
        WriteWords(a, {0xDA7A0000, count, max, 0x0E0E0E01});
        return a;
    }
    // A recorder whose slot 4 logs its eight arguments.
    void InstallRecorder() {
        const uint32_t recorder = AllocData(8), vtable = AllocData(16);
        WriteWords(recorder, {vtable});
        WriteWords(vtable + 4, {FakeAt(Stdcall(8, [this, recorder](GuestContext* c, const Args& a) {
                       EXPECT_EQ(c->ecx, recorder);
                       Args all{0x4EC0};
                       all.insert(all.end(), a.begin(), a.end());
                       log.push_back(all);
                       return 0u;
                   }))});
        WriteWords(kRecorderGlobal, {recorder});
    }
};

TEST_F(ObjectRefArrayTest, AddGrowsByTheRuleAndReportsToARecorder) {
    // When the new count c exceeds max, the room becomes c + 3c/8 + 32, so 10 gives 45. In the
    // last row 3c wraps to a negative number, and dividing it by 8 gives -0x0DFFFFFF; a shift
    // would round down and end one lower, at 0x22000021. That row also grows with n = 0, because
    // its count is already past max.
    struct Row {
        uint32_t count, max, n, want_max;
    } rows[] = {{5, 9, 4, 9},                      // fits: no growth
                {5, 9, 5, 10 + 3 + 32},            // one past: grows beyond the count
                {40, 40, 1, 41 + 15 + 32},
                {0x30000001, 0, 0, 0x22000022}};   // 3 * count negative: the division truncates toward zero
    // The run without a recorder must come first, since nothing removes a recorder once it is
    // installed.
    for (bool recorder : {false, true}) {
        if (recorder) InstallRecorder();
        for (const Row& r : rows) {
            log.clear();
            const uint32_t a = Array(r.count, r.max);
            // The result is the old count, which is the index of the first added element.
            EXPECT_EQ(CallThiscall(kRefAdd, a, {r.n}), r.count);
            EXPECT_EQ(ReadGuestU32(a + 4), r.count + r.n);
            EXPECT_EQ(ReadGuestU32(a + 8), r.want_max);
            std::vector<Args> want;
            if (r.want_max != r.max) want.push_back({kRealloc, a, 4, r.count + r.n, r.want_max});
            // The report follows any reallocation and names the first new index, the number added
            // and 1 for an addition.
            if (recorder) want.push_back({0x4EC0, 0x0E0E0E01, a, r.count, r.n, 1, 4, 0x95080, 0x4b140});
            EXPECT_EQ(log, want) << r.count << " " << r.n;
        }
    }
}

TEST_F(ObjectRefArrayTest, EmptyKeepsNothingButReservesTheSlack) {
    for (bool recorder : {false, true}) {
        if (recorder) InstallRecorder();
        log.clear();
        const uint32_t a = Array(7, 12);
        CallThiscall(kRefEmpty, a, {0x13});
        EXPECT_EQ(ReadGuestU32(a + 4), 0u);
        EXPECT_EQ(ReadGuestU32(a + 8), 0x13u);
        std::vector<Args> want;
        // Here the report comes before the reallocation, the reverse of adding. It covers the 7
        // old elements from index 0, with -1 for a removal.
        if (recorder) want.push_back({0x4EC0, 0x0E0E0E01, a, 0, 7, 0xFFFFFFFF, 4, 0x95080, 0x4b140});
        // The slack replaces the room outright: max goes from 12 to 0x13, and both fields are
        // already stored when the reallocation runs.
        want.push_back({kRealloc, a, 4, 0, 0x13});
        EXPECT_EQ(log, want);
    }
}

TEST_F(SaveLinkerStepTest, TheActorIteratorStartsOnTheActorBaseClass) {
    Fake(kIteratorNext, Stdcall(0, [this](GuestContext* c, const Args&) {
             // The fields are read on entry, showing that the constructor fills in the class and
             // an index of -1 before it advances. Starting at -1 lets the first step reach slot 0.
             log.push_back({kIteratorNext, c->ecx, ReadGuestU32(c->ecx), ReadGuestU32(c->ecx + 4)});
             WriteWords(c->ecx + 4, {0x1D});
             return 0u;
         }));
    const uint32_t it = AllocData(8);
    EXPECT_EQ(CallThiscall(kActorIterator, it), it);
    const uint32_t record = ReadGuestU32(kActorBaseGlobal);
    ASSERT_NE(record, 0u);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], std::make_pair(kActorRegister, 0x230498u));
    EXPECT_EQ(log, (std::vector<Args>{{kIteratorNext, it, record, 0xFFFFFFFF}}));
    EXPECT_TRUE(asserts.empty());
    // A second iterator reuses the registered class; a class that cannot be made asserts.
    calls.clear();
    CallThiscall(kActorIterator, it);
    EXPECT_TRUE(calls.empty());
    WriteWords(kActorBaseGlobal, {0});
    Fake(kActorRegister, Cdecl(1, [](GuestContext*, const Args&) { return 0u; }));
    // The link fake returns 0 as well, so neither step can supply a class record.
    Fake(kActorLink, Cdecl(0, [](GuestContext*, const Args&) { return 0u; }));
    CallThiscall(kActorIterator, it);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (Args{0x229c98, 0x229c6c, 1067}));
    // This word held the class record from the previous call, so 0 shows that the constructor
    // stored the missing class despite the assert.
    EXPECT_EQ(ReadGuestU32(it), 0u);
}

}  // namespace TW_TEST_FILE_ID
