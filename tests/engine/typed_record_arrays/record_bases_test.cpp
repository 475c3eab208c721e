// The record bases' file (the outer accessor, the destroy-self native, object44_d's
// serialise step) and object56_a's constructor with its pointer, counter and limit routines,
// with their guards and funclets.
#include "engine/collision/bases_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kGetOuter = 0xe58d0, kDestroySelf = 0xe58e0, kObject44Serialize = 0xe59a0;
constexpr uint32_t kSetPointer = 0xe5730, kClearPointer = 0xe5750, kClearCounter = 0xe5760, kCount = 0xe5770,
                   kLimitReached = 0xe5780, kConstruct = 0xe57a0;
constexpr uint32_t kConditionalDestroy = 0x36cb0;

struct RecordBasesTest : BasesFixture {
    void SetUp() override {
        BasesFixture::SetUp();
        Fake(kConditionalDestroy, Recording("destroy", 0, [](GuestContext*, const std::vector<uint32_t>&) {
                 return 0x0DE57001u;
             }));
    }
};

TEST_F(RecordBasesTest, OuterIsTheWordAt24) {
    const uint32_t o = Garbled(64);
    const uint32_t outer = CallThiscall(kGetOuter, o);
    EXPECT_EQ(outer, ReadGuestU32(o + 24));
}

// The native reads no parameter: the code moves by one byte, the object is destroyed and
// deleted through slot 3 with 1, and the result slot keeps what it held.
TEST_F(RecordBasesTest, DestroySelfEndsTheParametersThenDestroysAndDeletes) {
    const uint32_t o = Garbled(64), frame = AllocData(16), result = AllocData(4), code = AllocData(8);
    WriteWords(o, {Vtable()});
    SetSlot(o, 3, RecordingAt("delete", 1));
    WriteWords(frame, {0xF0F0F0F0, 0x40DE0000, 0x0B1E0000, code});
    WriteWords(result, {0xFEEDFACE});
    CallThiscall(kDestroySelf, o, {frame, result});
    EXPECT_EQ(ReadGuestU32(frame + 12), code + 1);
    EXPECT_EQ(ReadGuestU32(result), 0xFEEDFACEu);
    EXPECT_EQ(Names(), (std::vector<std::string>{"destroy", "delete"}));
    for (const Seen& s : seen) {
        EXPECT_EQ(s.self, o);
        EXPECT_EQ(s.handler, 0x1a2ad0u);
        EXPECT_EQ(s.try_level, 0u);
        EXPECT_GT(s.return_address, kDestroySelf);
        EXPECT_LT(s.return_address, 0xe593bu);
    }
    EXPECT_EQ(seen[1].args, std::vector<uint32_t>{1});
    // On a null object the native still ends its parameters and runs the destroy step, but
    // deletes nothing.
    seen.clear();
    WriteWords(frame + 12, {code});
    CallThiscall(kDestroySelf, 0, {frame, result});
    EXPECT_EQ(ReadGuestU32(frame + 12), code + 1);
    EXPECT_EQ(Names(), std::vector<std::string>{"destroy"});
    EXPECT_EQ(seen[0].self, 0u);
}

// Exactly the word at +40 after the root's part, as 4 raw bytes, in every version.
TEST_F(RecordBasesTest, Object44SerializeMovesFourBytesInEveryVersion) {
    for (int32_t version : {61, 74, 75, -1}) {
        SCOPED_TRACE(version);
        const uint32_t o = Garbled(48), archive = Archive(false);
        WriteWords(archive + 4, {static_cast<uint32_t>(version)});
        WriteWords(o + 40, {0x44D0C0DE});
        seen.clear();
        CallThiscall(kObject44Serialize, o, {archive});
        EXPECT_EQ(ops, (std::vector<ArchiveOp>{{kBaseOp, o, archive}, {1, o + 40, 4}}));
        std::vector<uint8_t> want;
        Put32(want, 0x44D0C0DE);
        EXPECT_EQ(stream, want);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].handler, 0x1a2ae0u);
        EXPECT_EQ(seen[0].try_level, 0u);
        const uint32_t into = Garbled(48), load = Archive(true);
        WriteWords(load + 4, {static_cast<uint32_t>(version)});
        CallThiscall(kObject44Serialize, into, {load});
        EXPECT_EQ(ReadGuestU32(into + 40), 0x44D0C0DEu);
        EXPECT_EQ(ReadGuestU32(into + 44), ReadGuestU32(o + 44));  // nothing past the word
    }
}

// The text catches and the plain catch-alls; the native's catch-all adds its name and its
// script position.
TEST_F(RecordBasesTest, FuncletsRethrowTheTextOrAddTheName) {
    ExpectPlainFunclets(0xe593b, 0, 0);
    ExpectPlainFunclets(0xe59f3, 0xe5a07, 0x250c38);
    ExpectPlainFunclets(0xe5894, 0xe58a8, 0x250b08);
    Fake(kHistoryAppend, Recorder(4, &history));
    const uint32_t ebp = kFuncletEbp;
    // The native's position: its frame argument's object, node and code offset.
    std::vector<uint32_t> named;
    Fake(0x36be0, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>&) {
             named.push_back(c->ecx);
             return 0x00FA0000u | (c->ecx & 0xFF);
         }));
    const uint32_t node = AllocData(80), frame = AllocData(16);
    WriteWords(node + 72, {0x00C0DE00});
    WriteWords(frame, {0, node, 0x0B1E0042, 0x00C0DE00 + 0x2F1});
    WriteWords(ebp + 8, {frame});
    history.clear();
    const GuestThrowReachedHost t = EnterUntilThrow(0xe594f, ebp, ebp - 0x40);
    EXPECT_EQ(named, (std::vector<uint32_t>{node, 0x0B1E0042}));
    ExpectLines(history, {{0x229994, 0x250c00}, {0x22f488, 0x00FA0042, 0x00FA0000u | (node & 0xFF), 0x2F1}});
    EXPECT_EQ(t.object, 0u);
    EXPECT_EQ(t.return_address, 0xe594fu + 0x4a);
}

// ---- object56_a ----

TEST_F(RecordBasesTest, PointerCounterAndLimitRoutines) {
    const uint32_t o = Garbled(56), record = AllocData(64), p = AllocData(4);
    WriteWords(p, {record});
    WriteWords(record + 48, {0x4848C0DE});
    const std::vector<uint32_t> head = ReadWords(o, 10);
    CallThiscall(kSetPointer, o, {p});
    EXPECT_EQ(ReadWords(o + 48, 2), (std::vector<uint32_t>{0x4848C0DE, p}));
    WriteWords(o + 48, {0x5A5A0048});
    CallThiscall(kSetPointer, o, {0});
    EXPECT_EQ(ReadWords(o + 48, 2), (std::vector<uint32_t>{0x5A5A0048, 0}));  // +48 unchanged
    WriteWords(o + 52, {0x5A5A0052});
    const std::vector<uint32_t> limit_and_counter = ReadWords(o + 40, 2);
    CallThiscall(kClearPointer, o);
    EXPECT_EQ(ReadWords(o + 40, 4),
              (std::vector<uint32_t>{limit_and_counter[0], limit_and_counter[1], 0x5A5A0048, 0}));
    CallThiscall(kClearCounter, o);
    EXPECT_EQ(ReadGuestU32(o + 44), 0u);
    WriteWords(o + 44, {0xFFFFFFFE});
    CallThiscall(kCount, o);
    EXPECT_EQ(ReadGuestU32(o + 44), 0xFFFFFFFFu);
    CallThiscall(kCount, o);
    EXPECT_EQ(ReadGuestU32(o + 44), 0u);  // wraps
    EXPECT_EQ(ReadWords(o, 10), head);
    struct Case {
        uint32_t counter, limit, reached;
    };
    const Case cases[] = {{7, 7, 1},           {6, 7, 0},           {8, 7, 1},         {0, 0xFFFFFFFF, 1},
                          {0xFFFFFFFF, 0, 0},  {0x7FFFFFFF, 0x80000000, 1}, {0x80000000, 0x7FFFFFFF, 0},
                          {0x00000100, 0x00000001, 1}, {0x00000001, 0x00000100, 0}};
    for (const Case& k : cases) {
        WriteWords(o + 40, {k.limit, k.counter});
        EXPECT_EQ(CallThiscall(kLimitReached, o), k.reached) << std::hex << k.counter << " " << k.limit;
    }
}

struct ConstructTest : RecordBasesTest {
    static constexpr uint32_t kActorBaseRegister = 0x71940, kActorBaseLink = 0x69c80, kObject56ARegister = 0x907f0,
                              kObject56ALink = 0x908a0;
    void SetUp() override {
        RecordBasesTest::SetUp();
        FakeClass(kActorBaseGlobal, kActorBaseRegister, kActorBaseLink);
        FakeClass(kObject56AGlobal, kObject56ARegister, kObject56ALink);
        WriteWords(record_vtable + 4 * 26, {RecordingAt("instance size", 0, [this](GuestContext*, const std::vector<uint32_t>&) {
                       return instance_size;
                   })});
        Fake(0x36b00, Recording("root construct", 0, [](GuestContext* c, const std::vector<uint32_t>&) {
                 WriteGuestU32(c->ecx, 0x233088);
                 return 0xBADu;
             }));
    }
    // An object inside an outer whose class chain is `chain` (class records, innermost first).
    uint32_t Inside(std::vector<uint32_t> chain) {
        for (size_t i = 0; i + 1 < chain.size(); ++i) WriteWords(chain[i] + 40, {chain[i + 1]});
        if (!chain.empty()) WriteWords(chain.back() + 40, {0});
        const uint32_t outer = Garbled(64), o = Garbled(60);
        WriteWords(outer + 36, {chain.empty() ? 0u : chain.front()});
        WriteWords(o + 24, {outer});
        return o;
    }
    uint32_t instance_size = 56;
};

// Inside an actor (its class derives from the actor base through several levels): no
// assertion; the fields and the vtable set, eax = the object; the classes registered once.
TEST_F(ConstructTest, InsideAnActorPassesAndRegistersTheClassesOnce) {
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        calls.clear();
        seen.clear();
        const uint32_t actor_base = ReadGuestU32(kActorBaseGlobal);
        // The first run registers the actor base during the construction; its record is then known.
        const uint32_t o = run == 0 ? Inside({AllocData(64)}) : Inside({AllocData(64), AllocData(64), actor_base});
        if (run == 0) {
            const uint32_t outer_class = ReadGuestU32(ReadGuestU32(o + 24) + 36);
            Fake(kActorBaseRegister, Cdecl(1, [this, outer_class](GuestContext* c, const std::vector<uint32_t>& a) {
                     calls.push_back({kActorBaseRegister, a[0]});
                     call_returns.push_back(ReadGuestU32(c->esp));
                     const uint32_t r = AllocData(64);
                     WriteWords(outer_class + 40, {AllocData(64)});
                     WriteWords(ReadGuestU32(outer_class + 40) + 40, {r});
                     return r;
                 }));
        }
        const std::vector<uint32_t> limit_word = ReadWords(o + 40, 1);
        EXPECT_EQ(CallThiscall(kConstruct, o), o);
        EXPECT_TRUE(asserts.empty());
        EXPECT_EQ(ReadGuestU32(o), 0x23de08u);
        EXPECT_EQ(ReadWords(o + 40, 4), (std::vector<uint32_t>{limit_word[0], 0, 0, 0}));
        if (run == 0) {
            EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{
                                 {kActorBaseRegister, 0x230498},
                                 {kActorBaseLink, ReadGuestU32(kActorBaseGlobal)},
                                 {kObject56ARegister, 0x230498},
                                 {kObject56ALink, ReadGuestU32(kObject56AGlobal)}}));
            for (uint32_t r : call_returns) {
                EXPECT_GT(r, kConstruct);
                EXPECT_LT(r, 0xe5894u);
            }
        } else {
            EXPECT_TRUE(calls.empty());
        }
        EXPECT_EQ(Names(), (std::vector<std::string>{"root construct", "instance size"}));
        EXPECT_EQ(seen[1].self, ReadGuestU32(kObject56AGlobal));
        for (const Seen& s : seen) {
            EXPECT_EQ(s.handler, 0x1a2ab8u);
            EXPECT_EQ(s.try_level, 0u);
            EXPECT_GT(s.return_address, kConstruct);
            EXPECT_LT(s.return_address, 0xe5894u);
        }
    }
}

// Outside an actor (a non-actor class, no class, no outer) line 17; a class reporting
// another size line 20; after a returning assertion the construction goes on.
TEST_F(ConstructTest, ChecksAssertAndGoOn) {
    WriteWords(kActorBaseGlobal, {AllocData(64)});
    struct Case {
        const char* what;
        bool actor;
        uint32_t size;
        std::vector<uint32_t> lines;
    };
    const Case cases[] = {{"non-actor", false, 56, {17}},
                          {"size 57", true, 57, {20}},
                          {"size 0x138", true, 0x138, {20}},
                          {"both", false, 0, {17, 20}}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        asserts.clear();
        instance_size = k.size;
        const uint32_t actor_base = ReadGuestU32(kActorBaseGlobal);
        const uint32_t o = k.actor ? Inside({AllocData(64), actor_base}) : Inside({AllocData(64), AllocData(64)});
        EXPECT_EQ(CallThiscall(kConstruct, o), o);
        ASSERT_EQ(asserts.size(), k.lines.size());
        for (size_t i = 0; i < k.lines.size(); ++i) {
            const bool line17 = k.lines[i] == 17;
            EXPECT_EQ(asserts[i].args, (std::vector<uint32_t>{line17 ? 0x250ba0u : 0x250b50u, 0x250bcc, k.lines[i]}));
            EXPECT_GT(asserts[i].return_address, kConstruct);
            EXPECT_LT(asserts[i].return_address, 0xe5894u);
        }
    }
    instance_size = 56;
    // An outer without a class, and no outer at all: the walk reads nothing through address 0
    // (an actor's class lies where the outer's class would be read).
    const uint32_t low_word = ReadGuestU32(36);
    WriteWords(36, {ReadGuestU32(kActorBaseGlobal)});
    for (bool with_outer : {true, false}) {
        asserts.clear();
        const uint32_t o = Inside({});
        if (!with_outer) WriteWords(o + 24, {0});
        EXPECT_EQ(CallThiscall(kConstruct, o), o);
        ASSERT_EQ(asserts.size(), 1u);
        EXPECT_EQ(asserts[0].args[2], 17u);
    }
    WriteWords(36, {low_word});
}

}  // namespace TW_TEST_FILE_ID
