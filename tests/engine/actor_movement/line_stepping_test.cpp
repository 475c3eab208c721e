// The line-stepping classes: registrations and links (parents first), the static
// constructor's size check, the constructors, destructors and deleting destructors, the
// cast over a class chain; and stepping an actor along a line against the line and step
// formula evaluated here on random end points, bit for bit at the f32 stores.
#include <cmath>
#include <cstring>
#include <map>
#include <random>

#include "engine/engine_object/class_fixture.h"
#include "runtime/kit/kit.h"
#include "support/runtime_ftol.h"

namespace TW_TEST_FILE_ID {

// Runs guest routines by address against guest memory laid out by hand and compares what they
// leave there with values worked out on the host. The fixture replaces their callees with fakes
// that log arguments and return chosen answers, so a result can be traced to the routine under
// test. The class tests drive records, links, construction, destruction and the cast. The stepping
// tests build an actor and an owned object, set limit and counter, run a step, then read back
// object, actor, box and logs. Counter 0 computes the line and box; later counters reuse what the
// object stored, so the first step has to come first.
constexpr uint32_t kStaticConstruct = 0x1112d0, kObject72Destroy = 0x111380, kObject72FinishIfDone = 0x1113d0,
                   kApplyLocation = 0x1113f0, kObject72Delete = 0x111410, kObject128FinishIfDone = 0x111450,
                   kObject128Delete = 0x111480, kObject128Destroy = 0x1114b0, kLinkActor = 0x111500,
                   kRegisterObject72 = 0x111610, kLinkObject72 = 0x1116d0, kRegisterObject88 = 0x1117e0,
                   kObject128Construct = 0x1118a0, kLinkObject88 = 0x1118b0, kRegisterObject128 = 0x1119c0,
                   kLinkObject128 = 0x111a80, kActorDelete = 0x111bc0, kActorDestroy = 0x111bf0,
                   kActorConstruct = 0x111c40, kRegisterActor = 0x111c50, kObject72Begin = 0x111d10, kCast = 0x111db0,
                   kObject128Begin = 0x111e10, kStep = 0x111e40, kPlaceAtStep = 0x112010, kComputeLine = 0x1120e0;
// Each address holds a pointer to a class record, and 0 there stands for a class not registered
// yet. Tests therefore write 0 to force registration, or write a record of their own to skip it.
constexpr uint32_t kActorGlobal = 0x449044, kObject72Global = 0x449048, kObject88Global = 0x44904c,
                   kObject128Global = 0x449050, kActorBaseGlobal = 0x447f68, kObject56Global = 0x448564;
// Routines that the code under test calls and that SetUp replaces with fakes. kRecordConstruct,
// for example, only logs its thirteen arguments and sets a vtable, so no real class record is
// built.
constexpr uint32_t kRecordConstruct = 0x18980, kSetPointer = 0xe5730, kLimitReached = 0xe5780, kLookup = 0x7ceb0,
                   kBoxAdd = 0x2ede0, kNormalize = 0x2e7e0, kToRotator = 0x2e1b0, kSqrt = 0x134a0, kFtol = 0x18e9bc,
                   kLogf = 0x2f910, kLog = 0x2f880, kConditionalDestroy = 0x36cb0, kObject56Destroy = 0x59460,
                   kActorBaseDestruct = 0x4ddd0, kFreeGuarded = 0x11a40, kCheckBaseClass = 0xe57a0;
// Guest data the routines read for themselves. The first three are numeric constants, the others
// hold pointers, and SetUp fills them before a test runs.
constexpr uint32_t kStepRounding = 0x22f334, kUnitConstant = 0x22f1d4, kNormalizeFloor = 0x2311d8,
                   kLogDeviceGlobal = 0x296190, kBeginDeviceGlobal = 0x2c2efc, kNameTableGlobal = 0x381030;

using Vec = std::array<float, 3>;

// The callees' formulas, shared by their fakes and the model.
Vec Normalize(const Vec& v, float unit, double floor) {
    // Products are summed in double and only the three results are narrowed to float. Narrowing
    // earlier would change low bits and break the exact comparisons.
    const double squared = double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2];
    // A vector too short to have a direction gives zeros, which also avoids dividing by a root of
    // 0. The zero-length edge line depends on this: its step becomes (0, 0, 0).
    if (squared < floor) return {0, 0, 0};
    const double scale = unit / std::sqrt(squared);
    return {static_cast<float>(v[0] * scale), static_cast<float>(v[1] * scale), static_cast<float>(v[2] * scale)};
}
// Scrambles each component in a different way, so a swapped, dropped or already rotated component
// shows up in the comparison. A third component of 0.0 gives 7, for instance, where a first
// component of 0.0 gives 0x5A5A5A5A.
std::array<uint32_t, 3> Rotator(const Vec& v) {
    return {guest::F32Word(v[0]) ^ 0x5A5A5A5Au, guest::F32Word(v[1]) * 3u, guest::F32Word(v[2]) + 7u};
}

// Holds the fakes, the logs they fill and the guest objects used by the stepping tests. The logs
// grow across calls, so a test clears the ones it counts before each call it wants to judge.
struct LineTest : ClassFixture {
    void SetUp() override {
        ClassFixture::SetUp();
        // Starts with none of these classes registered. The two FakeClass calls further down then
        // supply the parents whose own registration and link lie outside the routines tested here.
        for (uint32_t g : {kActorGlobal, kObject72Global, kObject88Global, kObject128Global, kActorBaseGlobal, kObject56Global})
            WriteWords(g, {0});
        // Takes thirteen stack arguments with the record in ecx. It stores record_vtable in the
        // record because the static constructor later calls through slot 26 of that table, and it
        // returns the record as the constructor's result.
        Fake(kRecordConstruct, Stdcall(13, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 constructs.push_back(a);
                 // The word at kpcr heads the chain of exception frames and the word after a
                 // frame's link is its handler. Reading it inside the call shows which frame the
                 // caller had set up at that moment.
                 handlers.push_back(ReadGuestU32(ReadGuestU32(kpcr) + 4));
                 WriteWords(c->ecx, {record_vtable});
                 return c->ecx;
             }));
        FakeClass(kActorBaseGlobal, 0x71940, 0x69c80);
        FakeClass(kObject56Global, 0x907f0, 0x908a0);
        // Guest data: each constant its own distinctive value.
        WriteFloat(kStepRounding, 0.37128913f);
        // Deliberately not 1, so a routine that used a built-in 1.0 in place of the guest constant
        // would give different bits.
        WriteFloat(kUnitConstant, 1.0003719f);
        // The kNormalize fake and the models pass this same number as a literal, so a change here
        // has to be made there too.
        WriteDouble(kNormalizeFloor, 1.13e-7);
        log_device = AllocData(16);
        begin_device = AllocData(16);
        WriteWords(kLogDeviceGlobal, {log_device});
        WriteWords(kBeginDeviceGlobal, {begin_device});
        const uint32_t names = AllocData(64);
        name_entry = AllocData(64);
        WriteWords(kNameTableGlobal, {names});
        // Entry 7 of the name table, matching the index 7 that MakeWorld stores at actor + 32. The
        // log expectations then look for name_entry + 12 as the name argument.
        WriteWords(names + 4 * 7, {name_entry});

        // Stores the pointer at +52 and, when it is not null, copies word 48 of the record it
        // points to into +48. On null the old +48 stays as it was.
        Fake(kSetPointer, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 WriteGuestU32(c->ecx + 52, a[0]);
                 if (a[0] != 0) WriteGuestU32(c->ecx + 48, ReadGuestU32(ReadGuestU32(a[0]) + 48));
                 return 0u;
             }));
        // Compares the counter at +44 with the limit at +40 as signed numbers: counter -1 against
        // limit 0 is not reached, though as unsigned it would be.
        Fake(kLimitReached, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 ++limit_tests;
                 const bool reached = static_cast<int32_t>(ReadGuestU32(c->ecx + 44)) >=
                                      static_cast<int32_t>(ReadGuestU32(c->ecx + 40));
                 return 0xABCD0000u | (reached ? 1u : 0u);   // only al is the answer
             }));
        // Answers from the indexed map, keyed by the actor in ecx. An actor missing there returns
        // 0 and leaves the output alone, so the caller has to fall back to the actor's location at
        // +620.
        Fake(kLookup, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 lookups.push_back({c->ecx, a[0], a[1], a[2]});
                 auto it = indexed.find(c->ecx);
                 if (it == indexed.end()) return 0u;
                 for (int i = 0; i < 3; ++i) WriteGuestU32(a[1] + 4 * i, guest::F32Word(it->second[i]));
                 // Nonzero with a zero low byte. A caller that tested only al would take a
                 // successful lookup for a failed one and use the decoy location.
                 return 0x100u;
             }));
        Fake(kBoxAdd, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 ++box_adds;
                 const uint32_t box = c->ecx;
                 for (int i = 0; i < 3; ++i) {
                     const float p = guest::ReadF32(a[0] + 4 * i);
                     float lo = guest::ReadF32(box + 4 * i), hi = guest::ReadF32(box + 12 + 4 * i);
                     // The minimum corner is at +0, the maximum at +12 and the valid byte at +24.
                     // An invalid box forgets its old corners and starts as the single point, so
                     // stale data can't widen it.
                     if (ReadGuestU8(box + 24) == 0) lo = hi = p;
                     WriteGuestU32(box + 4 * i, guest::F32Word(std::min(lo, p)));
                     WriteGuestU32(box + 12 + 4 * i, guest::F32Word(std::max(hi, p)));
                 }
                 WriteGuestU8(box + 24, 1);
                 return 0u;
             }));
        Fake(kNormalize, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 const Vec u = Normalize(ReadVec(c->ecx), guest::ReadF32(kUnitConstant), 1.13e-7);
                 WriteVec(a[0], u);
                 return a[0];
             }));
        Fake(kToRotator, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 const auto r = Rotator(ReadVec(c->ecx));
                 for (int i = 0; i < 3; ++i) WriteGuestU32(a[0] + 4 * i, r[i]);
                 return a[0];
             }));
        Fake(kSqrt, [this](GuestContext* c) {
            // Keeps the raw bits of the argument. That lets a test prove that the squared length
            // was rounded to f32 before the root was taken.
            sqrt_args.push_back(ReadGuestU32(c->esp + 4));
            guest::FpuPush(c, std::sqrt(static_cast<double>(guest::ReadF32(c->esp + 4))));
            // Drops only the return address, as a cdecl callee does, and leaves the argument for
            // the caller to remove. The result goes back on the FPU stack in wider form than f32,
            // which the step count depends on.
            c->esp += 4;
        });
        Fake(kFtol, RuntimeFtol);
        Fake(kLogf, Recorder(4, &logfs));
        Fake(kLog, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 logs.push_back({c->ecx, a[0]});
                 return 0u;
             }));
        // One log serves these four routines, so their order relative to each other is kept.
        for (uint32_t routine : {kConditionalDestroy, kObject56Destroy, kActorBaseDestruct, kCheckBaseClass})
            Fake(routine, Stdcall(0, [this, routine](GuestContext* c, const std::vector<uint32_t>&) {
                     // The vtable and the frame handler are read during the call because
                     // destructors rewrite both between one callee and the next. Read afterwards,
                     // only the last values would be left.
                     destroys.push_back({routine, c->ecx, ReadGuestU32(c->ecx), ReadGuestU32(ReadGuestU32(kpcr) + 4)});
                     return 0x0BADu;
                 }));
        Fake(kFreeGuarded, Recorder(2, &frees));
        // The owned object's vtable: slot 28 finishes.
        object_vtable = AllocData(4 * 40);
        // Slot 28 sits 112 bytes into the table. The returned 0x77777777 has low byte 0x77, so a
        // finish routine that passed this result on would fail the check for 1 in al.
        WriteWords(object_vtable + 4 * 28, {FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                       finishes.push_back(c->ecx);
                       return 0x77777777u;
                   }))});
    }
    Vec ReadVec(uint32_t at) { return {guest::ReadF32(at), guest::ReadF32(at + 4), guest::ReadF32(at + 8)}; }
    void WriteVec(uint32_t at, const Vec& v) {
        for (int i = 0; i < 3; ++i) WriteGuestU32(at + 4 * i, guest::F32Word(v[i]));
    }
    // An actor1128_b (its class record registered) with an owned object128_b.
    void MakeWorld() {
        // The record has no parent and is stored as the registered class, so the cast accepts the
        // actor by a direct match. Tests make it fail by putting an unrelated record at actor +
        // 36.
        actor_record = Record(0xCA55, 0);
        WriteWords(kActorGlobal, {actor_record});
        actor = AllocData(1136);
        WriteWords(actor + 32, {7});
        WriteWords(actor + 36, {actor_record});
        box_record = AllocData(80);
        WriteWords(actor + 772, {box_record});
        first_end = AllocData(1136);
        second_end = AllocData(1136);
        // Lays out four words in a row: two lookup indices at +1084 and +1088, then the end actors
        // at +1092 and +1096.
        WriteWords(actor + 1084, {0x11, 0x22, first_end, second_end});
        object = AllocData(128);
        WriteWords(object, {object_vtable});
        // The object reaches its actor through this word, and the step, begin and apply calls are
        // given only the object.
        WriteWords(object + 24, {actor});
    }

    // Each lookups row is the actor, index, output address and last argument. Each destroys row is
    // the routine, object, vtable and frame handler; despite its name it also takes the base class
    // check made during construction.
    std::vector<std::vector<uint32_t>> constructs, lookups, destroys;
    std::vector<std::pair<uint32_t, uint32_t>> logs;
    std::vector<RecordedCall> logfs, frees;
    std::vector<uint32_t> handlers, sqrt_args, finishes;
    // End actors whose lookup succeeds, with the point it returns. An empty map makes the lookups
    // fail.
    std::map<uint32_t, Vec> indexed;
    uint32_t limit_tests = 0, box_adds = 0, log_device = 0, begin_device = 0, name_entry = 0, object_vtable = 0;
    uint32_t actor_record = 0, actor = 0, box_record = 0, first_end = 0, second_end = 0, object = 0;
};

// ---- classes ----

TEST_F(LineTest, RegistrationsBuildTheirRecordsOrAssert) {
    // One row per registration routine. The last field is the line number its assert reports, and
    // internal and statics are routine addresses handed on to the record constructor.
    struct Registration {
        uint32_t entry, size, flags, name, internal, statics, line;
    } rows[] = {{kRegisterActor, 1128, 0, 0x254906, 0x111c40, 0x1112d0, 9},
                {kRegisterObject72, 72, 1, 0x2547f2, 0x594b0, 0x4b140, 11},
                {kRegisterObject88, 88, 1, 0x254812, 0x594b0, 0x4b140, 13},
                {kRegisterObject128, 128, 0, 0x25482e, 0x1118a0, 0x4b140, 15}};
    const uint32_t package = 0x0230CAFE;
    for (const Registration& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.entry);
        constructs.clear();
        handlers.clear();
        allocator_calls.clear();
        const uint32_t record = CallCdecl(r.entry, {package});
        ASSERT_EQ(allocator_calls.size(), 1u);
        EXPECT_EQ(allocator_calls[0].size, 1280u);
        EXPECT_EQ(allocator_calls[0].tag, 0x2295b8u);
        EXPECT_EQ(record, allocator_calls[0].result);
        // Checks all thirteen arguments in order, so a swapped pair fails even when both values
        // are present. The second argument is the instance size, such as 72, which is separate
        // from the 1280 bytes allocated for the record itself.
        EXPECT_EQ(constructs, (std::vector<std::vector<uint32_t>>{
                                  {0, r.size, r.flags, 0, 0, 0, 0, r.name, package, 0x229914, 0x4084004, r.internal, r.statics}}));
        EXPECT_EQ(handlers, (std::vector<uint32_t>{0x1a410b}));
    }
    // From here allocation yields nothing. Each registration must then return 0 and raise exactly
    // one assert with its own line number.
    InstallEmptyAllocator();
    for (const Registration& r : rows) {
        asserts.clear();
        EXPECT_EQ(CallCdecl(r.entry, {package}), 0u);
        ASSERT_EQ(asserts.size(), 1u);
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, 0x2547c4, r.line}));
    }
}

TEST_F(LineTest, LinksRegisterAndLinkTheirParentsFirst) {
    struct Link {
        uint32_t entry, global, registration, parent_global;
        // For the two children of object72 these are the calls of object56, because object72
        // itself runs its real registration and link. The first faked class up the chain is the
        // one that gets logged.
        std::vector<uint32_t> fake_calls;   // the faked parents' registration and link, in order
    } links[] = {{kLinkObject128, kObject128Global, kRegisterObject128, kObject72Global, {0x907f0, 0x908a0}},
                 {kLinkObject88, kObject88Global, kRegisterObject88, kObject72Global, {0x907f0, 0x908a0}},
                 {kLinkObject72, kObject72Global, kRegisterObject72, kObject56Global, {0x907f0, 0x908a0}},
                 {kLinkActor, kActorGlobal, kRegisterActor, kActorBaseGlobal, {0x71940, 0x69c80}}};
    initialised = 1;
    for (const Link& l : links) {
        SCOPED_TRACE(testing::Message() << std::hex << l.entry);
        // Cleared for every row, since the row before has filled in parents. With a parent left in
        // place the link would have nothing to register and the order check would see no calls.
        for (uint32_t g : {kActorGlobal, kObject72Global, kObject88Global, kObject128Global, kActorBaseGlobal,
                           kObject56Global, kRootGlobal, kMetaclassGlobal})
            WriteWords(g, {0});
        FakeClass(kRootGlobal, 0x39c20, 0x37340);
        FakeClass(kMetaclassGlobal, 0x18ee0, 0x194a0);
        const uint32_t own = CallCdecl(l.registration, {0x230498});
        // Stored by hand because the registration routine is called directly here. The link then
        // finds its own class present and has only the ancestors to create.
        WriteWords(l.global, {own});
        calls.clear();
        registered.clear();
        CallCdecl(l.entry);
        // At least two, not exactly two, as the root and metaclass fakes may be logged as well.
        // Only the parent's registration and then its link have a fixed place at the front.
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[0], (std::pair<uint32_t, uint32_t>{l.fake_calls[0], 0x230498}));
        EXPECT_EQ(calls[1].first, l.fake_calls[1]);
        const uint32_t parent = ReadGuestU32(l.parent_global);
        ASSERT_NE(parent, 0u);
        // Shows that the parent was itself linked and not merely registered: its own parent field
        // already points to the object56 record.
        if (l.parent_global == kObject72Global) EXPECT_EQ(ReadGuestU32(parent + 40), ReadGuestU32(kObject56Global));
        EXPECT_EQ(ReadGuestU32(own + 40), parent);
        EXPECT_EQ(ReadGuestU32(own + 1184), ReadGuestU32(kRootGlobal));
        EXPECT_EQ(ReadGuestU32(own + 36), ReadGuestU32(kMetaclassGlobal));
        // The last entry is checked because ancestors finish before the class that depends on
        // them.
        EXPECT_EQ(registered.back(), own);   // the finishing call on the class's own record
        // A second link re-stores the fields and finishes again, registering nothing.
        calls.clear();
        registered.clear();
        CallCdecl(l.entry);
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(registered, (std::vector<uint32_t>{own}));
        EXPECT_EQ(ReadGuestU32(own + 40), parent);
    }
}

TEST_F(LineTest, StaticConstructorRegistersOnDemandAndChecksTheSize) {
    FakeClass(kRootGlobal, 0x39c20, 0x37340);
    FakeClass(kMetaclassGlobal, 0x18ee0, 0x194a0);
    uint32_t size = 1128;
    std::vector<uint32_t> guard;
    // Slot 26 reports the size that the static constructor compares with 1128. The lambda reads
    // size by reference, so the test can change the answer between two calls without installing a
    // new fake.
    WriteWords(record_vtable + 4 * 26, {FakeAt(Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
                   guard = HostRegistrations(c);
                   return size;
               }))});
    CallCdecl(kStaticConstruct);
    const uint32_t record = ReadGuestU32(kActorGlobal);
    ASSERT_NE(record, 0u);
    EXPECT_EQ(ReadGuestU32(record + 40), ReadGuestU32(kActorBaseGlobal));   // linked too
    EXPECT_EQ(guard, (std::vector<uint32_t>{0x254644}));
    EXPECT_TRUE(asserts.empty());
    // One byte off is enough to trip the check. The same record is reused, so the only difference
    // from the passing call is the reported size.
    size = 1127;
    allocator_calls.clear();
    CallCdecl(kStaticConstruct);
    EXPECT_TRUE(allocator_calls.empty());   // registered already
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x254670, 0x2546b8, 9}));
}

TEST_F(LineTest, ConstructorsBuildOnlyOnMemory) {
    EXPECT_EQ(CallCdecl(kActorConstruct, {0}), 0u);
    EXPECT_EQ(CallCdecl(kObject128Construct, {0}), 0u);
    EXPECT_TRUE(destroys.empty());
    const uint32_t memory = AllocData(1136);
    // Marks five words from +924 so the constructor's reach is visible: the middle three, at +928
    // to +939, must become 0 while the words on both sides keep their marks.
    WriteWords(memory + 924, {0xC0C0C0C0, 0xC1C1C1C1, 0xC2C2C2C2, 0xC3C3C3C3, 0xC4C4C4C4});
    EXPECT_EQ(CallCdecl(kActorConstruct, {memory}), memory);
    EXPECT_EQ(ReadWords(memory, 1), (std::vector<uint32_t>{0x254840}));
    EXPECT_EQ(ReadWords(memory + 924, 5), (std::vector<uint32_t>{0xC0C0C0C0, 0, 0, 0, 0xC4C4C4C4}));
    // Reuses the same memory, so the vtable seen at the end must have replaced the actor's. The
    // single log entry also shows that the actor constructor made no base class check.
    EXPECT_EQ(CallCdecl(kObject128Construct, {memory}), memory);
    ASSERT_EQ(destroys.size(), 1u);
    EXPECT_EQ(destroys[0][0], kCheckBaseClass);
    EXPECT_EQ(destroys[0][1], memory);
    EXPECT_EQ(ReadGuestU32(memory), 0x254750u);
}

TEST_F(LineTest, DestructorsRunTheirChainAndDeletingFreesOnBitZero) {
    struct Case {
        uint32_t destroy, deleting, size;
        // Rows run from the most derived class down. For object128 the vtable seen changes from
        // 0x254750 to 0x2546d8 before the parent's cleanup, and a handler of 0 means that column
        // is not compared.
        std::vector<std::vector<uint32_t>> chain;   // routine, vtable seen, frame handler
        uint32_t final_vtable;
    } cases[] = {{kObject72Destroy, kObject72Delete, 72,
                  {{kConditionalDestroy, 0x2546d8, 0x1a40a8}, {kObject56Destroy, 0x2546d8, 0}}, 0x2546d8},
                 {kObject128Destroy, kObject128Delete, 128,
                  {{kConditionalDestroy, 0x254750, 0x1a40c8}, {kConditionalDestroy, 0x2546d8, 0x1a40a8},
                   {kObject56Destroy, 0x2546d8, 0}},
                  0x2546d8},
                 {kActorDestroy, kActorDelete, 1128,
                  {{kConditionalDestroy, 0x254840, 0x1a40e8}, {kActorBaseDestruct, 0x254840, 0}}, 0x254840}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.destroy);
        const uint32_t o = AllocData(1136);
        // The value 2 selects the plain destructor and is not passed as flags. Of the others only
        // bit 0 matters: 0xFE must not free although seven bits are set, and 0xFF must.
        for (uint32_t flags : {0u, 1u, 0xFEu, 0xFFu, 2u}) {
            destroys.clear();
            frees.clear();
            // Wipes the vtable on every pass, so the tables seen in the chain can only come from
            // the destructor and not from the pass before.
            WriteWords(o, {0xDEADBEEF});
            if (flags == 2) {
                CallThiscall(c.destroy, o);
            } else {
                EXPECT_EQ(CallThiscall(c.deleting, o, {flags}), o);
            }
            ASSERT_EQ(destroys.size(), c.chain.size());
            for (size_t i = 0; i < c.chain.size(); ++i) {
                EXPECT_EQ(destroys[i][0], c.chain[i][0]) << i;
                EXPECT_EQ(destroys[i][1], o);
                EXPECT_EQ(destroys[i][2], c.chain[i][1]) << i;
                if (c.chain[i][2] != 0) EXPECT_EQ(destroys[i][3], c.chain[i][2]) << i;
            }
            EXPECT_EQ(ReadGuestU32(o), c.final_vtable);
            if (flags & 1) {
                ASSERT_EQ(frees.size(), 1u);
                // The size passed to the free is the full size of the class being deleted, so
                // object128 gives 128 even though its vtable has by then become that of object72.
                EXPECT_EQ(frees[0].args, (std::vector<uint32_t>{o, c.size}));
            } else {
                EXPECT_TRUE(frees.empty());
            }
        }
    }
}

TEST_F(LineTest, CastFollowsTheClassChain) {
    // A three-level chain with the tested class in the middle. The derived object needs one step
    // up to match, while the base object walks off the end without meeting the class.
    const uint32_t base = Record(0xBA5E, 0), own = Record(0x0111, base), derived = Record(0xDE21, own);
    WriteWords(kActorGlobal, {own});
    EXPECT_EQ(CallCdecl(kCast, {0}), 0u);
    const uint32_t a = Object(derived), b = Object(own), c = Object(base), d = Object(0);
    EXPECT_EQ(CallCdecl(kCast, {a}), a);
    EXPECT_EQ(CallCdecl(kCast, {b}), b);
    EXPECT_EQ(CallCdecl(kCast, {c}), 0u);
    EXPECT_EQ(CallCdecl(kCast, {d}), 0u);
    // With the class not yet registered, the cast registers and links it first.
    FakeClass(kRootGlobal, 0x39c20, 0x37340);
    FakeClass(kMetaclassGlobal, 0x18ee0, 0x194a0);
    WriteWords(kActorGlobal, {0});
    // The object's class can't match a record that is only now being created, so the answer is 0,
    // yet the record and its parent link must remain as a side effect.
    EXPECT_EQ(CallCdecl(kCast, {c}), 0u);
    const uint32_t fresh = ReadGuestU32(kActorGlobal);
    ASSERT_NE(fresh, 0u);
    EXPECT_EQ(ReadGuestU32(fresh + 40), ReadGuestU32(kActorBaseGlobal));
    const uint32_t of_fresh = Object(fresh);
    EXPECT_EQ(CallCdecl(kCast, {of_fresh}), of_fresh);
}

// ---- stepping ----

TEST_F(LineTest, BeginRemembersTheActorsLocationOrLogs) {
    MakeWorld();
    const uint32_t source = AllocData(16), source_record = AllocData(64), holder = AllocData(1600),
                   attached = AllocData(1136);
    WriteWords(source, {source_record});
    WriteWords(source_record + 48, {0x48484848});
    WriteWords(holder + 1496, {0x14961496});
    WriteWords(actor + 504, {holder});
    WriteWords(actor + 620, {0x3F800001, 0x40000003, 0x40400005});
    WriteWords(attached + 620, {0x41000007, 0x41100009, 0x4120000B});
    // The order matters: the attached pass overwrites the actor's location with the attached
    // actor's. Run the other way round, the plain pass would no longer find the values written
    // above.
    for (uint32_t with_attached : {0u, 1u}) {
        WriteWords(actor + 520, {with_attached ? attached : 0});
        WriteWords(object + 40, {0x40404040});
        CallThiscall(kObject72Begin, object, {source});
        EXPECT_EQ(ReadWords(object + 48, 3), (std::vector<uint32_t>{0x48484848, source, 0x14961496}));
        const std::vector<uint32_t> location = with_attached ? std::vector<uint32_t>{0x41000007, 0x41100009, 0x4120000B}
                                                             : std::vector<uint32_t>{0x3F800001, 0x40000003, 0x40400005};
        EXPECT_EQ(ReadWords(actor + 620, 3), location);
        EXPECT_EQ(ReadWords(object + 60, 3), location);
        // This begin leaves the limit alone; only the object128 begin writes +40.
        EXPECT_EQ(ReadGuestU32(object + 40), 0x40404040u);
    }
    EXPECT_TRUE(logs.empty());
    // The object128_b begin: limit and step count from the actor's maximum.
    WriteWords(actor + 1080, {0x0000107F});
    // Adds two results to the plain begin: the value at actor + 1080, here 0x107F or 4223, goes to
    // both the limit at +40 and the step count at +96.
    CallThiscall(kObject128Begin, object, {source});
    EXPECT_EQ(ReadGuestU32(object + 40), 0x107Fu);
    EXPECT_EQ(ReadGuestU32(object + 96), 0x107Fu);
    // An outer that is not an actor1128_b: one line on the begin device, limit 0, and the
    // object128_b begin stores 0 for both.
    WriteWords(actor + 36, {Record(0x0BAD, 0)});
    WriteWords(actor + 1072, {0x10721072});
    WriteWords(object + 56, {0x56565656});
    WriteWords(object + 96, {0x96969696});
    WriteWords(1080, {0x10801080});   // what a read through the failed cast would find
    CallThiscall(kObject128Begin, object, {source});
    WriteWords(1080, {0});
    EXPECT_EQ(logs, (std::vector<std::pair<uint32_t, uint32_t>>{{begin_device, 0x254920}}));
    EXPECT_EQ(ReadGuestU32(actor + 1072), 0u);
    EXPECT_EQ(ReadGuestU32(object + 40), 0u);
    EXPECT_EQ(ReadGuestU32(object + 96), 0u);
    EXPECT_EQ(ReadGuestU32(object + 56), 0x56565656u);
    // Apply: the remembered location back to the actor.
    WriteWords(object + 60, {0x12345678, 0x23456789, 0x3456789A});
    // The actor still carries the unrelated class here, so the location is expected to be copied
    // back without a matching class.
    CallThiscall(kApplyLocation, object);
    EXPECT_EQ(ReadWords(actor + 620, 3), (std::vector<uint32_t>{0x12345678, 0x23456789, 0x3456789A}));
}

TEST_F(LineTest, FinishRulesLookAtTheLimitAndTheStepCount) {
    MakeWorld();
    struct Case {
        int32_t counter, limit, steps;
        // Columns are counter, limit, steps and the two expected answers. Object72 looks only at
        // counter >= limit, while object128 also accepts counter >= steps: 5, 9, 5 finishes only
        // the second.
        bool object72, object128;
    } cases[] = {{0, 0, 5, true, true},  {4, 5, 5, false, false}, {5, 5, 9, true, true},   {5, 9, 5, false, true},
                 {6, 9, 5, false, true}, {-1, 0, 3, false, false}, {3, 2, 3, true, true},  {8, 9, 9, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.counter << " " << c.limit << " " << c.steps);
        WriteWords(object + 40, {static_cast<uint32_t>(c.limit), static_cast<uint32_t>(c.counter)});
        WriteWords(object + 96, {static_cast<uint32_t>(c.steps)});
        finishes.clear();
        // Only the low byte is compared, because the limit fake leaves 0xABCD in the upper half of
        // the register.
        EXPECT_EQ(CallThiscall(kObject72FinishIfDone, object) & 0xFF, c.object72 ? 1u : 0u);
        EXPECT_EQ(finishes.size(), c.object72 ? 1u : 0u);
        finishes.clear();
        EXPECT_EQ(CallThiscall(kObject128FinishIfDone, object) & 0xFF, c.object128 ? 1u : 0u);
        // Exactly one finish call, even where both rules hold, as with counter 3, limit 2 and
        // steps 3.
        EXPECT_EQ(finishes, c.object128 ? std::vector<uint32_t>{object} : std::vector<uint32_t>{});
    }
}

TEST_F(LineTest, StepsFollowTheLineFormula) {
    MakeWorld();
    std::mt19937 rng(0x1120e0);
    // The shift leaves a signed 24-bit integer, which a float holds exactly, and the scale by
    // 2^-13 is exact too. The smallest, -8388608, becomes -1024.
    auto coordinate = [&]() { return std::ldexp(static_cast<float>(static_cast<int32_t>(rng()) >> 8), -13); };   // +-1024
    const float rounding = guest::ReadF32(kStepRounding), unit = guest::ReadF32(kUnitConstant);
    for (int round = 0; round < 3000; ++round) {
        const Vec p1 = {coordinate(), coordinate(), coordinate()}, p2 = {coordinate(), coordinate(), coordinate()};
        const Vec l1 = {coordinate(), coordinate(), coordinate()}, l2 = {coordinate(), coordinate(), coordinate()};
        // Never 0, because of the + 1. The smallest spacing, 2^-19, with the longest line, about
        // 3547, gives a count near 1.86 billion, which still fits in int32_t.
        const float spacing = std::ldexp(static_cast<float>(rng() % 0xFFFFFF + 1), -19);   // up to 32
        const int32_t limit = static_cast<int32_t>(rng() % 400);
        const uint32_t resolves = rng() % 4;   // bit 0: the first end's index, bit 1: the second's
        indexed.clear();
        if (resolves & 1) indexed[first_end] = p1;
        if (resolves & 2) indexed[second_end] = p2;
        // When the lookup supplies the point, the actor's own location holds a different random
        // one. Reading the wrong source then shows up in +72 or +84.
        WriteVec(first_end + 620, (resolves & 1) ? l1 : p1);
        WriteVec(second_end + 620, (resolves & 2) ? l2 : p2);
        WriteGuestU32(actor + 1124, guest::F32Word(spacing));
        // The two words are the limit at +40 and the counter at +44. Counter 0 makes this call the
        // one that computes the line.
        WriteWords(object + 40, {static_cast<uint32_t>(limit), 0});
        // Marks the box at +40 as valid while it still holds old corners. The step has to start
        // the box afresh, or the corners of an earlier round would widen it.
        WriteGuestU8(box_record + 64, 1);
        lookups.clear();
        logfs.clear();
        sqrt_args.clear();
        CallThiscall(kStep, object);

        // The model: the line, its count and step, the box, then the placement at P1.
        Vec d;
        for (int i = 0; i < 3; ++i) d[i] = static_cast<float>(double(p2[i]) - double(p1[i]));
        const double squared = double(d[0]) * d[0] + double(d[1]) * d[1] + double(d[2]) * d[2];
        // The squared length is rounded to f32 first, but the root stays in double for the
        // division below. Only the stored length is rounded again.
        const double root = std::sqrt(double(static_cast<float>(squared)));
        const float length = static_cast<float>(root);
        // Adds the rounding constant of about 0.371 and truncates. With root 10 and spacing 4, 2.5
        // becomes 2.871 and gives 2; with root 10.6, 2.65 becomes 3.021 and gives 3.
        int32_t count = static_cast<int32_t>(std::trunc(root / spacing + rounding));
        const Vec u = Normalize(d, unit, 1.13e-7);
        Vec step;
        for (int i = 0; i < 3; ++i) step[i] = static_cast<float>(double(u[i]) * spacing);
        const int32_t uncut = count;
        const bool cut = count > limit;
        // A count above the limit is cut, but the step vector is not stretched, so a cut line ends
        // short of P2.
        if (cut) count = limit;

        ASSERT_EQ(lookups, (std::vector<std::vector<uint32_t>>{{first_end, 0x11, object + 72, 1},
                                                               {second_end, 0x22, object + 84, 1}}));
        ASSERT_EQ(ReadVec(object + 72), p1);
        ASSERT_EQ(ReadVec(object + 84), p2);
        ASSERT_EQ(sqrt_args, (std::vector<uint32_t>{guest::F32Word(static_cast<float>(squared))}));
        ASSERT_EQ(ReadVec(object + 100), step) << round;
        ASSERT_EQ(ReadGuestU32(object + 112), guest::F32Word(length));
        ASSERT_EQ(static_cast<int32_t>(ReadGuestU32(object + 96)), count) << round;
        // Taken from the step vector after scaling by the spacing, not from the unit direction.
        // The scrambled words of the two would differ.
        const auto rotator = Rotator(step);
        ASSERT_EQ(ReadWords(object + 116, 3), (std::vector<uint32_t>{rotator[0], rotator[1], rotator[2]}));
        if (cut) {
            ASSERT_EQ(logfs.size(), 1u);
            // The log receives the count before the cut, while +96 already holds the limit.
            EXPECT_EQ(logfs[0].args,
                      (std::vector<uint32_t>{log_device, 0x2549c0, name_entry + 12, static_cast<uint32_t>(uncut)}));
        } else {
            ASSERT_TRUE(logfs.empty());
        }
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(ReadGuestU32(box_record + 40 + 4 * i), guest::F32Word(static_cast<float>(std::min(p1[i], p2[i]) - double(spacing))));
            ASSERT_EQ(ReadGuestU32(box_record + 52 + 4 * i),
                      guest::F32Word(static_cast<float>(std::max(p1[i], p2[i]) + double(spacing))));
        }
        ASSERT_EQ(ReadVec(actor + 620), p1);
        // Counter 0 is even, so the third rotation word carries the half-turn of 0x8000 at the
        // first step.
        ASSERT_EQ(ReadWords(actor + 632, 3), (std::vector<uint32_t>{rotator[0], rotator[1], rotator[2] + 0x8000}));

        // Later steps: the actor at P1 + m × step, m held to the count; the box untouched.
        const uint32_t boxes = box_adds;
        // Covers both parities, values around the count and negative counters. Only the upper end
        // is clamped, so -3 places the actor three steps behind P1.
        for (int32_t n : {1, 2, static_cast<int32_t>(rng() % 500), count, count + 1, count + 2, -3, -4}) {
            if (n == 0) continue;   // counter 0 is the first step again
            WriteGuestU32(object + 44, static_cast<uint32_t>(n));
            CallThiscall(kStep, object);
            const int32_t m = n > count ? count : n;
            Vec expected;
            for (int i = 0; i < 3; ++i) expected[i] = static_cast<float>(double(p1[i]) + double(m) * double(step[i]));
            ASSERT_EQ(ReadVec(actor + 620), expected) << round << " " << n;
            // The parity is that of n and not of the clamped m. With count 5 and n = 6 the actor
            // stands at step 5 but still gets the half-turn.
            ASSERT_EQ(ReadGuestU32(actor + 640), rotator[2] + ((n & 1) ? 0 : 0x8000)) << n;
        }
        ASSERT_EQ(box_adds, boxes);
        WriteGuestU32(object + 44, 0);
        // The line alone, called as the object's method: the same results, the caller's
        // registers kept.
        WriteWords(object + 96, {0x96969696});
        CallThiscall(kComputeLine, object);
        ASSERT_EQ(static_cast<int32_t>(ReadGuestU32(object + 96)), count);
        ASSERT_EQ(ReadWords(object + 116, 3), (std::vector<uint32_t>{rotator[0], rotator[1], rotator[2]}));
    }
}

// Lines the random ones do not reach: a negative spacing (a negative count, not cut by a
// positive limit under the signed test; the max corner moved below the min, so the min
// corner is read after that add), a negative limit, a line of length 0, and differences
// whose squared length rounds otherwise when its three products are summed in another order.
TEST_F(LineTest, EdgeLinesFollowTheLineSteps) {
    MakeWorld();
    const float rounding = guest::ReadF32(kStepRounding);
    struct Row {
        Vec p1, p2;
        float spacing;
        int32_t limit;
    };
    // By row: -49 steps; a count that truncates to 0; 12 steps cut to -3; no length at all; and
    // two lines whose f32 squared length depends on the order of summing.
    const Row rows[] = {
        {{0, 0, 0}, {100, 0.5f, 0.25f}, -2.0f, 10},
        {{-1.5f, 4, 2}, {3.25f, -7, 0.5f}, -20.0f, 1000},
        {{0, 0, 0}, {40, 30, 0}, 4.0f, -3},
        {{3, -2, 7}, {3, -2, 7}, 1.5f, 5},
        {{0, 0, 0}, {0x1.56dp+10f, 0x1.cb263cp-18f, 0x1.183dfp-17f}, 1024.0f, 100000},
        {{0, 0, 0}, {0x1.97df92p-13f, 0x1.65c704p-12f, 0x1.057p+15f}, 1024.0f, 100000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.p2[0] << " " << r.spacing << " " << r.limit);
        indexed.clear();
        WriteVec(first_end + 620, r.p1);
        WriteVec(second_end + 620, r.p2);
        WriteGuestU32(actor + 1124, guest::F32Word(r.spacing));
        WriteWords(object + 40, {static_cast<uint32_t>(r.limit), 0});
        logfs.clear();
        sqrt_args.clear();
        CallThiscall(kStep, object);

        Vec d, lo, hi;
        for (int i = 0; i < 3; ++i) {
            // The first end is subtracted from the second, so the line runs from P1 to P2 and the
            // step carries its sign.
            d[i] = static_cast<float>(double(r.p2[i]) - double(r.p1[i]));
            lo[i] = std::min(r.p1[i], r.p2[i]), hi[i] = std::max(r.p1[i], r.p2[i]);
        }
        // The box: the max corner plus s added, then the min corner of that box less s.
        for (int i = 0; i < 3; ++i) {
            const float corner = static_cast<float>(double(hi[i]) + r.spacing);
            // Each add updates both corners. In the first row the y maximum 0.5 with spacing -2
            // gives -1.5, which leaves the maximum alone and lowers the minimum from 0 to -1.5.
            lo[i] = std::min(lo[i], corner), hi[i] = std::max(hi[i], corner);
        }
        for (int i = 0; i < 3; ++i) {
            // Uses the minimum left by the loop above. For that same y it gives -1.5 + 2 = 0.5;
            // starting from the original 0 would give 2 and raise the maximum.
            const float corner = static_cast<float>(double(lo[i]) - r.spacing);
            lo[i] = std::min(lo[i], corner), hi[i] = std::max(hi[i], corner);
        }
        // The brackets fix the order as x and y first, then z. Floating-point addition is not
        // associative, and the last two rows were picked so that another order changes the rounded
        // f32.
        const double squared = (double(d[0]) * d[0] + double(d[1]) * d[1]) + double(d[2]) * d[2];
        const double root = std::sqrt(double(static_cast<float>(squared)));
        // Truncation goes toward zero, not down. In the second row the root is about 12.08, so
        // -0.604 + 0.371 is about -0.233 and the count is 0, where rounding down would give -1.
        const int32_t count = static_cast<int32_t>(std::trunc(root / r.spacing + rounding));
        EXPECT_EQ(sqrt_args, (std::vector<uint32_t>{guest::F32Word(static_cast<float>(squared))}));
        EXPECT_EQ(ReadVec(box_record + 40), lo);
        EXPECT_EQ(ReadVec(box_record + 52), hi);
        if (count > r.limit) {
            ASSERT_EQ(logfs.size(), 1u);
            EXPECT_EQ(logfs[0].args, (std::vector<uint32_t>{log_device, 0x2549c0, name_entry + 12,
                                                            static_cast<uint32_t>(count)}));
            // A negative limit is stored as it stands: the third row ends with a step count of -3,
            // not 0.
            EXPECT_EQ(ReadGuestU32(object + 96), static_cast<uint32_t>(r.limit));
        } else {
            EXPECT_TRUE(logfs.empty());
            EXPECT_EQ(ReadGuestU32(object + 96), static_cast<uint32_t>(count));
        }
    }
}

// Placing alone: P1 comes from the arguments (not from +72), P2 is not read, m is held to
// the step count and the half-turn follows the parity of n as passed.
TEST_F(LineTest, PlaceAtStepUsesItsArguments) {
    MakeWorld();
    const Vec step = {0.3712891f, -1.2500153f, 7.0000763f}, p1 = {-11.046875f, 3.1415927f, 250.00049f};
    WriteVec(object + 100, step);
    // Decoy coordinates above eight million at the place where the object keeps P1. Using them in
    // place of the arguments would put the actor far from the expected point.
    WriteWords(object + 72, {0x4B000001, 0x4B000002, 0x4B000003});
    WriteWords(object + 96, {5});
    WriteWords(object + 116, {0x1161, 0x1201, 0x7FFFC124});
    for (int32_t n : {3, 4, 5, 6, 9, -2, -3}) {
        SCOPED_TRACE(n);
        // The last three arguments are NaN patterns in the place of P2. If they entered the
        // arithmetic the location would become NaN, which equals nothing and fails the comparison.
        CallThiscall(kPlaceAtStep, object,
                     {static_cast<uint32_t>(n), guest::F32Word(p1[0]), guest::F32Word(p1[1]), guest::F32Word(p1[2]),
                      0x7FC00001, 0x7FC00002, 0x7FC00003});
        const int32_t m = n > 5 ? 5 : n;
        Vec expected;
        for (int i = 0; i < 3; ++i) expected[i] = static_cast<float>(double(p1[i]) + double(m) * double(step[i]));
        EXPECT_EQ(ReadVec(actor + 620), expected);
        // The rotation comes from the words stored at +116. The third is chosen so that the
        // half-turn crosses the signed maximum: 0x7FFFC124 + 0x8000 is 0x80004124, with no
        // clamping.
        EXPECT_EQ(ReadWords(actor + 632, 3),
                  (std::vector<uint32_t>{0x1161, 0x1201, 0x7FFFC124u + ((n & 1) != 0 ? 0 : 0x8000u)}));
    }
}

// The count divides the root itself, not the length as stored at +112: lines whose root
// and stored length fall on the two sides of a whole step tell the two apart.
TEST_F(LineTest, StepCountDividesTheUnroundedRoot) {
    MakeWorld();
    const double rounding = guest::ReadF32(kStepRounding);
    std::mt19937 rng(0x112131);
    int found = 0;
    for (int tries = 0; tries < 20000 && found < 8; ++tries) {
        const Vec p2 = {std::ldexp(static_cast<float>(rng() % 0xFFFFFF + 1), -16),
                        std::ldexp(static_cast<float>(rng() % 0xFFFFFF + 1), -17), 0.0f};
        const double squared = double(p2[0]) * p2[0] + double(p2[1]) * p2[1];
        const double root = std::sqrt(double(static_cast<float>(squared)));
        const double stored = static_cast<float>(root);
        // When the root is already an exact f32, both ways of counting agree and the line can't
        // tell them apart.
        if (root == stored) continue;
        const int32_t whole = static_cast<int32_t>(rng() % 60) + 2;
        // Puts the larger of the two lengths close to a whole count: for whole = 10 it divides by
        // about 9.629, so the quotient plus the rounding constant lands near 10.
        float spacing = static_cast<float>(std::max(root, stored) / (whole - rounding));
        // Shrinks the spacing by one float at a time, which raises both quotients. The larger
        // length crosses the whole number first, and a spacing between the two crossings separates
        // them.
        for (int k = 0; k < 6; ++k, spacing = std::nextafter(spacing, 0.0f)) {
            const int32_t by_root = static_cast<int32_t>(std::trunc(root / spacing + rounding));
            if (by_root == static_cast<int32_t>(std::trunc(stored / spacing + rounding))) continue;
            indexed.clear();
            WriteVec(first_end + 620, {0, 0, 0});
            WriteVec(second_end + 620, p2);
            WriteGuestU32(actor + 1124, guest::F32Word(spacing));
            // The limit is far above the counts tried here, which stay near 61 at most, so a cut
            // can't hide the difference.
            WriteWords(object + 40, {100000, 0});
            CallThiscall(kStep, object);
            ASSERT_EQ(ReadGuestU32(object + 112), guest::F32Word(static_cast<float>(stored)));
            ASSERT_EQ(static_cast<int32_t>(ReadGuestU32(object + 96)), by_root) << tries;
            ++found;
            break;
        }
    }
    // Makes sure the search really produced its eight cases. Without this the test could pass
    // having compared nothing.
    EXPECT_EQ(found, 8);
}

TEST_F(LineTest, StepRefusesWithoutActorBoxOrEndActors) {
    MakeWorld();
    WriteWords(actor + 620, {0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555, 0x66666666});
    struct Case {
        uint32_t field, value;
        int32_t counter;
    } cases[] = {{36, 0, 0}, {36, 0, 3}, {772, 0, 0}, {772, 0, 5}, {1092, 0, 0}, {1096, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.field << " " << c.counter);
        const uint32_t old = ReadGuestU32(actor + c.field);
        // The class is swapped for an unrelated record so the cast fails; the row's value is not
        // used for it. The other fields are simply set to null.
        if (c.field == 36) WriteWords(actor + 36, {Record(0x0BAD, 0)});
        else WriteWords(actor + c.field, {c.value});
        WriteWords(772, {box_record});   // what a read through a failed cast would find
        WriteWords(object + 44, {static_cast<uint32_t>(c.counter)});
        logfs.clear();
        lookups.clear();
        const uint32_t boxes = box_adds;
        CallThiscall(kStep, object);
        ASSERT_EQ(logfs.size(), 1u);
        EXPECT_EQ(logfs[0].args[0], log_device);
        EXPECT_EQ(logfs[0].args[1], 0x25497cu);
        // Holds for a missing second end too, so both ends have to be checked before the first one
        // is looked up.
        EXPECT_TRUE(lookups.empty());
        EXPECT_EQ(box_adds, boxes);
        // Location and rotation are six words in a row from +620, and a refused step may not touch
        // any of them.
        EXPECT_EQ(ReadWords(actor + 620, 6),
                  (std::vector<uint32_t>{0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555, 0x66666666}));
        // Puts the field back so that the next row fails for its own reason only.
        WriteWords(actor + c.field, {old});
        WriteWords(772, {0});
    }
}

}  // namespace TW_TEST_FILE_ID
