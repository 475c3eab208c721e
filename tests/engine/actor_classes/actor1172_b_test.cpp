// The source file of actor1172_b: the placement reset, the reference test, the 12-byte
// record serialiser, the 64-byte records' destruction and removal, and the constructor.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/engine_object/class_fixture.h"
#include "runtime/guest_memory.h"

namespace TW_TEST_FILE_ID {

// Guest addresses of the routines under test. The tests enter them through CallThiscall or
// CallCdecl and judge them by the guest memory they leave, the value they return and the calls
// they make.
constexpr uint32_t kResetPlacement = 0x8f9a0, kSerializeVector = 0x8fbd0, kConstruct = 0x8fc10, kHasRef = 0x8fce0,
                   kElem64Destroy = 0x8fd50, kElem64Remove = 0x8fda0, kElem64DestroyAt = 0x8fe40;
// Callees that SetUp replaces with recording fakes. Since the fake removal only logs, the array in
// the removal test keeps its five records from one case to the next.
constexpr uint32_t kDestroyElem4B = 0x1a5b0, kElem88Destroy = 0x743a0, kRemove = 0x303e0;
constexpr uint32_t kActor1172BGlobal = 0x448554, kPlacementRecord = 0x2c51d8;

// Each test gets a zeroed class global and fakes that append to two logs: log tells which callee
// ran on which object, guard_frames under which exception frame it ran. Rows stand in call order,
// so comparing a whole log also checks the order of destruction.
struct Actor1172BTest : ClassFixture {
    void SetUp() override {
        ClassFixture::SetUp();
        WriteWords(kActor1172BGlobal, {0});
        for (uint32_t a : {kDestroyElem4B, kElem88Destroy})
            Fake(a, Stdcall(0, [this, a](GuestContext* c, const std::vector<uint32_t>&) {
                     // The row is the callee, its this pointer from ecx, and the word on top of
                     // the guest stack. The tests compare only the first two.
                     log.push_back({a, c->ecx, ReadGuestU32(c->esp)});
                     RecordFrame(a);
                     return 0u;
                 }));
        Fake(kRemove, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // The row has five words: callee, array, then index, count and record size as
                 // passed on the stack.
                 log.push_back({kRemove, c->ecx, a[0], a[1], a[2]});
                 return 0u;
             }));
    }
    // Fills every word with 0x0C000000 plus its own offset, so a word the routine left alone can
    // be recognised afterwards: the one at +820 (0x334) reads 0x0C000334.
    uint32_t Actor() {
        const uint32_t a = AllocData(1172);
        for (uint32_t w = 0; w < 1172; w += 4) WriteWords(a + w, {0x0C000000u + w});
        return a;
    }
    // The innermost guard frame a callee runs under: (callee, frame handler, try level).
    void RecordFrame(uint32_t callee) {
        // The word at kpcr heads the chain of exception frames, so this reads the newest frame,
        // the one the calling routine has set up.
        const uint32_t frame = ReadGuestU32(kpcr);
        guard_frames.push_back({callee, ReadGuestU32(frame + 4), ReadGuestU32(frame + 8)});
    }
    std::vector<std::vector<uint32_t>> log, guard_frames;
};

TEST_F(Actor1172BTest, ResetPlacementClearsThePlaceAndCopiesTheRecordTwice) {
    // Six words are planted but each copy takes five. The sixth would show up at +1120 or +1140 if
    // a copy ran one word too far.
    WriteWords(kPlacementRecord, {0x5A1D0001, 0x5A1D0002, 0x5A1D0003, 0x5A1D0004, 0x5A1D0005, 0x5A1D0006});
    for (uint32_t link : {0x0A000820u, 0u}) {
        asserts.clear();
        const uint32_t actor = Actor();
        WriteWords(actor + 820, {link});
        CallThiscall(kResetPlacement, actor);
        // Without +820 the assertion reports, and the reset goes on.
        if (link == 0) {
            ASSERT_EQ(asserts.size(), 1u);
            EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x24068c, 0x247c3c, 22}));
        } else {
            EXPECT_TRUE(asserts.empty());
        }
        // Word 0 is not compared. Every other word must hold either its expected new value or its
        // filler, which also catches stray writes.
        for (uint32_t w = 4; w < 1172; w += 4) {
            uint32_t want = 0x0C000000u + w;
            if ((w >= 620 && w < 644) || (w >= 840 && w < 852)) want = 0;
            // Both copies start from the first word of the record: +1108 and +1128 each expect
            // 0x5A1D0001 + 8 / 4 = 0x5A1D0003.
            if (w >= 1100 && w < 1120) want = 0x5A1D0001 + (w - 1100) / 4;
            if (w >= 1120 && w < 1140) want = 0x5A1D0001 + (w - 1120) / 4;
            if (w == 820) want = link;
            ASSERT_EQ(ReadGuestU32(actor + w), want) << w;
        }
    }
}

TEST_F(Actor1172BTest, ReferenceTestNeedsAReferenceTheClassAndBitZeroClear) {
    FakeClass(kActor1172BGlobal, 0x8fc20, 0x8fab0);
    // The second argument links a record to its parent: derived reaches own through it, while
    // other leads to an unrelated record and must be refused.
    const uint32_t own = Record(0, 0), derived = Record(0, own), other = Record(0, Record(0, 0));
    WriteWords(kActor1172BGlobal, {own});
    struct Case {
        uint32_t link, owner, cls, flag_byte, want;
    };
    // Either reference is enough, but not even both help an actor of the wrong class. 0xFE and
    // 0xFF differ only in bit zero, which shows that the other flag bits do not count. A null
    // class gives 0.
    for (const Case& c : std::vector<Case>{{0x0A000820, 0, own, 0, 1},
                                           {0x0A000820, 0, own, 1, 0},
                                           {0, 0x0A000776, derived, 0xFE, 1},
                                           {0, 0x0A000776, derived, 0xFF, 0},
                                           {0x0A000820, 0x0A000776, other, 0, 0},
                                           {0x0A000820, 0, 0, 0, 0}}) {
        const uint32_t actor = Actor();
        WriteWords(actor + 820, {c.link});
        WriteWords(actor + 776, {c.owner});
        WriteWords(actor + 36, {c.cls});
        // The upper three bytes are nonzero, so a routine that tested the whole word for zero
        // would fail the first case.
        WriteWords(actor + 40, {0xABCDEF00 | c.flag_byte});
        EXPECT_EQ(CallThiscall(kHasRef, actor), c.want) << std::hex << c.cls << " " << c.flag_byte;
    }
    // Neither reference: 0 without asking for the class, even while it is unregistered.
    WriteWords(kActor1172BGlobal, {0});
    calls.clear();
    const uint32_t actor = Actor();
    WriteWords(actor + 820, {0});
    WriteWords(actor + 776, {0});
    // Class and flag would both pass here, so the 0 can only come from the missing references.
    WriteWords(actor + 36, {own});
    WriteWords(actor + 40, {0});
    EXPECT_EQ(CallThiscall(kHasRef, actor), 0u);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(ReadGuestU32(kActor1172BGlobal), 0u);
    // With a reference the class is registered and linked on first use.
    WriteWords(actor + 776, {0x0A000776});
    // The actor still carries own, but the global now receives a newly registered class, so the
    // match that held in the table above no longer does.
    EXPECT_EQ(CallThiscall(kHasRef, actor), 0u);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (std::pair<uint32_t, uint32_t>{0x8fc20, 0x230498}));
    EXPECT_NE(ReadGuestU32(kActor1172BGlobal), 0u);
}

TEST_F(Actor1172BTest, VectorSerialiserTransfersTheThreeWords) {
    const uint32_t archive = MakeArchive(false, true), record = AllocData(16);
    WriteWords(record, {0x11223344, 0x55667788, 0x99AABBCC, 0xDDDDDDDD});
    EXPECT_EQ(CallCdecl(kSerializeVector, {archive, record}), archive);
    // Words are stored low byte first, 0x11223344 as 44 33 22 11. Twelve bytes in all show that
    // the fourth word, 0xDDDDDDDD, is not saved.
    EXPECT_EQ(archive_bytes, (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 0xCC, 0xBB,
                                                   0xAA, 0x99}));
    const uint32_t loader = MakeArchive(true, false), into = AllocData(16);
    const uint32_t fourth = ReadGuestU32(into + 12);  // past the three words: left as it was
    // Rewinds so that the loader reads back the bytes saved just above.
    archive_read_position = 0;
    EXPECT_EQ(CallCdecl(kSerializeVector, {loader, into}), loader);
    EXPECT_EQ(ReadWords(into, 4), (std::vector<uint32_t>{0x11223344, 0x55667788, 0x99AABBCC, fourth}));
}

TEST_F(Actor1172BTest, Elem64DestroyAndRemove) {
    const uint32_t record = AllocData(64);
    CallThiscall(kElem64Destroy, record);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0][0], kDestroyElem4B);
    // The member at +52 goes before the one at +40, the reverse of their order in memory.
    EXPECT_EQ(log[0][1], record + 52);
    EXPECT_EQ(log[1][0], kElem88Destroy);
    EXPECT_EQ(log[1][1], record + 40);
    log.clear();
    // Same two destructions in the same order, but the record comes as a stack argument instead of
    // in ecx.
    CallCdecl(kElem64DestroyAt, {record});
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0][1], record + 52);
    EXPECT_EQ(log[1][1], record + 40);

    // (index, count) on an array of five records with room for nine: the checks' reports
    // (against the count, not the room), the destroyed records and the removal.
    const uint32_t data = AllocData(9 * 64), array = MakeArray(data, 5, 9);
    struct Case {
        uint32_t index, count;
        std::vector<uint32_t> lines;
    };
    // The checks are signed: 501 for index < 0, 502 for index > 5, 503 for index + count > 5. So
    // {5, 0} passes, {6, 0} fails the last two, and {7, -2} fails only 502 because 7 - 2 = 5.
    for (const Case& c : std::vector<Case>{{1, 3, {}},
                                           {0, 5, {}},
                                           {0xFFFFFFFF, 0, {501}},
                                           {5, 0, {}},
                                           {6, 0, {502, 503}},
                                           {2, 0, {}},
                                           // A negative count (signed): nothing destroyed, no report.
                                           {2, 0xFFFFFFFF, {}},
                                           // Reported, but it destroys nothing and moves 0 bytes.
                                           {7, 0xFFFFFFFE, {502}}}) {
        SCOPED_TRACE(testing::Message() << c.index << " " << c.count);
        asserts.clear();
        log.clear();
        CallThiscall(kElem64Remove, array, {c.index, c.count});
        std::vector<uint32_t> lines;
        for (const RecordedCall& a : asserts) {
            lines.push_back(a.args[2]);
            EXPECT_EQ(a.args[1], 0x2298e0u);
            EXPECT_EQ(a.args[0], a.args[2] == 501 ? 0x2298d4u : a.args[2] == 502 ? 0x2298c4u : 0x2298acu);
        }
        EXPECT_EQ(lines, c.lines);
        std::vector<std::vector<uint32_t>> want;
        // The signed cast makes a negative count expect no destruction. For {1, 3} the records are
        // at data + 64, + 128 and + 192, in rising order.
        for (int32_t k = 0; k < static_cast<int32_t>(c.count); ++k) {
            const uint32_t r = data + (c.index + k) * 64;
            want.push_back({kDestroyElem4B, r + 52});
            want.push_back({kElem88Destroy, r + 40});
        }
        // The removal call is expected last in every case, even when the count is zero or
        // negative.
        want.push_back({kRemove, array, c.index, c.count, 64});
        ASSERT_EQ(log.size(), want.size());
        // Cuts the destructor rows to callee and object to match want. The last row is the removal
        // and keeps its five words.
        for (size_t i = 0; i + 1 < log.size(); ++i) log[i].resize(2);
        EXPECT_EQ(log, want);
    }
    // When a report returns, a run that would destroy or move records outside the array
    // stops the program before any record is destroyed.
    FakeAssertionsPrinted(kAssertFail);
    using Outside = OutsideRun;
    // Sums are again held against the count of five: 3 + 3 = 6 gives 503 alone, and 7 + 2 = 9 is
    // reported although the storage has room for nine. With -1 + 2 = 1 only the index is wrong.
    for (const Outside& c : {Outside{3, 3, "assertion 503\n"}, Outside{7, 2, "assertion 502\nassertion 503\n"},
                             Outside{0xFFFFFFFF, 2, "assertion 501\n"}})
        EXPECT_DEATH(CallThiscall(kElem64Remove, array, {c.index, c.n}),
                     std::string(c.output) + ".*the run lies outside the array")
            << c.index << " " << c.n;
}

TEST_F(Actor1172BTest, ConstructorSetsTheVtableAndClearsTheActorWords) {
    // A null pointer must come back as null, with nothing constructed.
    EXPECT_EQ(CallCdecl(kConstruct, {0}), 0u);
    const uint32_t actor = Actor();
    EXPECT_EQ(CallCdecl(kConstruct, {actor}), actor);
    for (uint32_t w = 0; w < 1172; w += 4) {
        // Only the vtable word and the three words at +928 to +936 change; all others must keep
        // their filler.
        const uint32_t want = w == 0 ? 0x240578u : (w == 928 || w == 932 || w == 936) ? 0u : 0x0C000000u + w;
        ASSERT_EQ(ReadGuestU32(actor + w), want) << w;
    }
}

}  // namespace TW_TEST_FILE_ID

namespace TW_TEST_FILE_ID {

TEST_F(Actor1172BTest, ResetPlacementCatchPieces) {
    constexpr uint32_t kFrame = 0x03E00000;
    // Marks each stack word below the frame with its distance from it, so a copied word shows
    // where it came from.
    for (uint32_t off = 4; off <= 0x40; off += 4) WriteGuestU32(kFrame - off, 0x5100D000 + off);
    GuestThrowReachedHost t = EnterUntilThrow(0x8fa78, kFrame, kFrame - 0x140);
    EXPECT_EQ(t.object, kFrame - 0x18);
    // This slot was filled with 0x5100D018. Finding 0x5100D014 means the word at -0x14 was copied
    // here before the throw.
    EXPECT_EQ(ReadGuestU32(kFrame - 0x18), 0x5100D014u);
    // The return address is where the second piece begins, which is entered next.
    EXPECT_EQ(t.return_address, 0x8fa8cu);
    history.clear();
    EnterUntilThrow(0x8fa8c, kFrame, kFrame - 0x140);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].args[1], 0x247c0cu);
}

}  // namespace TW_TEST_FILE_ID

namespace TW_TEST_FILE_ID {

// The placement reset's assertion runs inside its guarded block; the record destructor
// lowers its try level past the 4-byte array before the 88-byte one.
TEST_F(Actor1172BTest, GuardedRoutinesRunUnderTheirOwnHandlers) {
    constexpr uint32_t kAssertFail = 0x31720;
    // Replaces the assertion routine so that the frame active during the call is recorded. It
    // returns, so the reset runs on to its end.
    Fake(kAssertFail, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>&) {
             RecordFrame(kAssertFail);
             return 0u;
         }));
    const uint32_t actor = Actor();
    // A zero at +820 is what makes the reset assert; otherwise no frame would be recorded.
    WriteWords(actor + 820, {0});
    CallThiscall(kResetPlacement, actor);
    EXPECT_EQ(guard_frames, (std::vector<std::vector<uint32_t>>{{kAssertFail, 0x19f970, 0}}));
    guard_frames.clear();
    CallThiscall(kElem64Destroy, AllocData(64));
    // Both calls share one handler. The level is already -1 for the second, so an exception there
    // would not make unwinding destroy the +52 member again.
    EXPECT_EQ(guard_frames,
              (std::vector<std::vector<uint32_t>>{{kDestroyElem4B, 0x19f9ab, 0}, {kElem88Destroy, 0x19f9ab, 0xFFFFFFFF}}));
}

}  // namespace TW_TEST_FILE_ID
