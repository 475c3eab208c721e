// The class forms of actor1096_b, actor1172_c and actor1144_b (registration and link below
// the actor base class), and the catch funclets of the guarded routines with frame handlers
// of the record file, the natives file's fixed natives, enumerated records and text natives.
#include "engine/collision/bases_fixture.h"

namespace TW_TEST_FILE_ID {
// Each register and link pair goes to FakeClass for one global and returns in the expected call
// list of the link test, so both uses have to keep the same addresses.
constexpr uint32_t kRootRegister = 0x39c20, kRootLink = 0x37340, kMetaRegister = 0x18ee0, kMetaLink = 0x194a0;

struct RecordActorClassesTest : BasesFixture {};

TEST_F(RecordActorClassesTest, RegistrationsBuildTheRecordOrAssertAndGoOn) {
    ExpectRegistrations({{0xe4a30, 1096, 0, 0x250972, 0xe4a20, 0x1a29bb, 0x250940, 4},
                         {0xe5670, 1172, 0, 0x250aee, 0xe5660, 0x1a2a9b, 0x250abc, 149},
                         {0xeb370, 1144, 0, 0x251a9a, 0xeb360, 0x1a2e6b, 0x251a64, 105}},
                        0x0230A4C1);
}

TEST_F(RecordActorClassesTest, LinksRegisterTheActorBaseFirst) {
    for (const auto& [entry, global] : {std::pair{0xe52a0u, 0x448c28u}, std::pair{0xeb0c0u, 0x448c74u}}) {
        SCOPED_TRACE(testing::Message() << std::hex << entry);
        // Zeroed globals start each pass with no class registered. The second entry therefore has
        // to issue the same six calls as the first instead of finding the work already done.
        for (uint32_t g : {kRootGlobal, kMetaclassGlobal, kActorBaseGlobal}) WriteWords(g, {0});
        FakeClass(kRootGlobal, kRootRegister, kRootLink);
        FakeClass(kMetaclassGlobal, kMetaRegister, kMetaLink);
        FakeClass(kActorBaseGlobal, 0x71940, 0x69c80);
        const uint32_t record = Record(0xDEAD0036, 0xDEAD0040);
        WriteWords(global, {record});
        calls.clear();
        initialised = 1;
        registered.clear();
        CallCdecl(entry);
        // These are read after the call because the globals were zeroed before it; the pointers
        // expected below exist only once the link routine has run.
        const uint32_t parent = ReadGuestU32(kActorBaseGlobal), root = ReadGuestU32(kRootGlobal),
                       meta = ReadGuestU32(kMetaclassGlobal);
        // The comparison is ordered: the actor base is registered and linked before the root, and
        // the root before the metaclass. Each link call receives the pointer its own global now
        // holds.
        EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{0x71940, 0x230498},
                                                                      {0x69c80, parent},
                                                                      {kRootRegister, 0x229908},
                                                                      {kRootLink, root},
                                                                      {kMetaRegister, 0x229908},
                                                                      {kMetaLink, meta}}));
        EXPECT_EQ(ReadWords(record + 36, 2), (std::vector<uint32_t>{meta, parent}));
        EXPECT_EQ(ReadGuestU32(record + 1184), root);
        EXPECT_EQ(registered, std::vector<uint32_t>{record});
    }
}

TEST_F(RecordActorClassesTest, FuncletsRethrowTheTextOrAddTheName) {
    ExpectPlainFunclets(0xe49e7, 0xe49fb, 0x2508b0);
    ExpectPlainFunclets(0xe4f16, 0xe4f2a, 0x25098c);
    ExpectPlainFunclets(0xf399b, 0xf39af, 0x2522e0);
    ExpectPlainFunclets(0xf3ab4, 0xf3ac8, 0x252364);
    // The script form: the name, then the frame's object, node and code offset.
    Fake(kHistoryAppend, Recorder(4, &history));
    // The fake's result carries the low byte of ecx, so the history shows which object was asked:
    // 0x0B1E0042 gives 0x00FA0042.
    Fake(0x36be0, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return 0x00FA0000u | (c->ecx & 0xFF); }));
    const uint32_t ebp = kFuncletEbp, node = AllocData(80), frame = AllocData(16);
    WriteWords(node + 72, {0x00C0DE00});
    // Word 1 is the node, word 2 the object and word 3 the code position. The node holds its code
    // start at +72, so the expected offset is 0x00C0DE00 + 0x2F3 - 0x00C0DE00 = 0x2F3.
    WriteWords(frame, {0, node, 0x0B1E0042, 0x00C0DE00 + 0x2F3});
    WriteWords(ebp + 8, {frame});
    const struct {
        uint32_t rethrow, unwind, name;
    } script[] = {{0xf0976, 0xf098a, 0x251f3c}, {0xf0a29, 0xf0a3d, 0x251fa0}, {0xf361f, 0xf3633, 0x252230},
                  {0xf379b, 0xf37af, 0x252288}, {0xf3e9a, 0xf3eae, 0x2523a0}, {0xf41ce, 0xf41e2, 0x2523f8},
                  {0xf4319, 0xf432d, 0x2524d0}};
    for (const auto& f : script) {
        SCOPED_TRACE(testing::Message() << std::hex << f.unwind);
        // Zeros stand in for the unwind entry and the name, as this form appends a second history
        // line and is entered separately below.
        ExpectPlainFunclets(f.rethrow, 0, 0);
        history.clear();
        const GuestThrowReachedHost t = EnterUntilThrow(f.unwind, ebp, ebp - 0x40);
        ExpectLines(history, {{0x229994, f.name}, {0x22f488, 0x00FA0042, 0x00FA0000u | (node & 0xFF), 0x2F3}});
        // A null thrown object is what a bare rethrow passes on, so the funclet must not throw
        // something new.
        EXPECT_EQ(t.object, 0u);
    }
}
}  // namespace TW_TEST_FILE_ID
