// object48_a's destroy that parks the object in its owner's list, the script native that
// runs it, and the guard funclets of both.
#include "engine/actor_classes/class_forms_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kDestroyAndLink = 0x569b0, kExecDestroyAndLink = 0x56d00, kIsLinked = 0x52150;
// Four-byte handler pointers indexed by code byte: the one for 0x2d sits at 0x2f5b80 + 4 * 0x2d =
// 0x2f5c34.
constexpr uint32_t kNativeTable = 0x2f5b80;

// Replaces the conditional destroy with a recorder, so the tests see which object was destroyed
// and which guard was active at that moment, while the linking itself runs as guest code.
struct Object48ATest : ClassFormsFixture {
    void SetUp() override {
        ClassFormsFixture::SetUp();
        // Inside the destroy, this is kept where the inner funclet looks for it.
        Fake(kConditionalDestroy, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 // The first word at the kpcr address heads the exception registration chain. In
                 // the record it points to, +4 is the handler and +8 the current try level, so
                 // both must be read while the call is still in progress.
                 uint32_t frame = ReadGuestU32(kpcr);
                 destroys.push_back({c->ecx, ReadGuestU32(c->ecx), ReadGuestU32(frame + 4), ReadGuestU32(frame + 8)});
                 EXPECT_EQ(ReadGuestU32(c->ebp - 0x14), c->ecx);
                 return 1u;
             }));
    }
    // Word +24 is the outer object, +40 the list link and +44 the flags, whose bit 0 says the
    // object is already linked. The link starts as the marker 0xC0DE0040, so a test can tell an
    // untouched link from a written one.
    uint32_t MakeObject(uint32_t flags, uint32_t outer = 0) {
        uint32_t o = AllocData(48);
        WriteWords(o, {0x23d0c0});
        WriteWords(o + 24, {outer});
        WriteWords(o + 40, {0xC0DE0040, flags});
        return o;
    }
    // A script frame whose code holds one parameter code and the end code; the parameter's
    // handler (slot 0x2d of the native table) writes `parameter`.
    uint32_t MakeFrame(uint32_t parameter, uint32_t object) {
        uint32_t node = AllocData(80), code = AllocData(16);
        // The node's word at +72 is the base that code offsets are measured from. Placing it 3
        // bytes before the code makes the offset of the first byte 3, which the guard test expects
        // in its history entry.
        WriteWords(node + 72, {code - 3});
        WriteBytes(code, "\x2d\x41", 2);
        uint32_t frame = AllocData(16);
        WriteWords(frame, {0, node, object, code});
        // The handler leaves the frame's code pointer alone, so any advance seen afterwards was
        // made by the native. It also checks that ebp + 8 still holds the frame, since the
        // native's name funclets read it from there.
        uint32_t handler = FakeAt(Stdcall(2, [this, parameter, frame, object](GuestContext* c,
                                                                             const std::vector<uint32_t>& a) {
            EXPECT_EQ(c->ecx, object);
            EXPECT_EQ(a[0], frame);
            EXPECT_EQ(ReadGuestU32(c->ebp + 8), frame);
            WriteGuestU32(a[1], parameter);
            return 0u;
        }));
        // The table slot is shared, so each call replaces the previous handler. Run a frame before
        // making the next one, or its parameter and its object and frame checks will be the wrong
        // ones.
        WriteWords(kNativeTable + 4 * 0x2d, {handler});
        return frame;
    }
};

TEST_F(Object48ATest, DestroyAndLinkParksEachObjectOnceAtTheOwnersHead) {
    uint32_t owner = AllocData(256);
    WriteWords(owner + 248, {0x0AD00248});
    // Bit 0 is clear in both, with different other bits set, to show that linking only sets that
    // bit: 0xFFFFFFF0 becomes 0xFFFFFFF1 and 2 becomes 3.
    uint32_t first = MakeObject(0xFFFFFFF0), second = MakeObject(0x00000002);
    EXPECT_EQ(CallThiscall(kIsLinked, first), 0u);
    EXPECT_EQ(CallThiscall(kDestroyAndLink, first, {owner}), 1u);
    EXPECT_EQ(CallThiscall(kDestroyAndLink, second, {owner}), 1u);
    // Each object is pushed at the head: the owner points to second, second to first, and first to
    // the marker 0x0AD00248 that was the head before.
    EXPECT_EQ(ReadGuestU32(owner + 248), second);
    EXPECT_EQ(ReadWords(second + 40, 2), (std::vector<uint32_t>{first, 3}));
    EXPECT_EQ(ReadWords(first + 40, 2), (std::vector<uint32_t>{0x0AD00248, 0xFFFFFFF1}));
    EXPECT_EQ(CallThiscall(kIsLinked, first), 1u);
    // The destroy runs under the inner guard.
    EXPECT_EQ(destroys, (std::vector<Destroy>{{first, 0x23d0c0, 0x19c280, 1}, {second, 0x23d0c0, 0x19c280, 1}}));
    // Again: nothing is destroyed or linked twice.
    destroys.clear();
    EXPECT_EQ(CallThiscall(kDestroyAndLink, first, {owner}), 1u);
    // A null owner still gives 1 here and logs nothing, because the linked bit is tested before
    // the owner.
    EXPECT_EQ(CallThiscall(kDestroyAndLink, first, {0}), 1u);
    EXPECT_TRUE(destroys.empty());
    EXPECT_TRUE(logs.empty());
    EXPECT_EQ(ReadGuestU32(owner + 248), second);
    EXPECT_EQ(ReadGuestU32(first + 40), 0x0AD00248u);
}

TEST_F(Object48ATest, DestroyAndLinkWithoutOwnerLogsThePathAndChangesNothing) {
    // Every flag except bit 0 is set, so the object counts as unlinked and the call gets as far as
    // the owner check.
    uint32_t o = MakeObject(0xFFFFFFFE);
    EXPECT_EQ(CallThiscall(kDestroyAndLink, o, {0}), 0u);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args, (std::vector<uint32_t>{kLogDevice, 0x23d7f8, PathText(o)}));
    EXPECT_EQ(ReadWords(o + 40, 2), (std::vector<uint32_t>{0xC0DE0040, 0xFFFFFFFE}));
    EXPECT_TRUE(destroys.empty());
}

TEST_F(Object48ATest, TheNativeTakesTheOwnerOrTheOuterActorsLevel) {
    uint32_t actor_class = Record(0, 0);
    WriteWords(kActorBaseGlobal, {actor_class});
    uint32_t actor = AllocData(512), level = AllocData(256), given = AllocData(256);
    // The actor's class is a separate record built on actor_class, so the native has to accept a
    // derived class and not just the base itself.
    WriteWords(actor + 36, {Record(0, actor_class)});
    WriteWords(actor + 508, {level});
    uint32_t stranger = Object(Record(0, 0));
    struct Case {
        uint32_t parameter, outer, owner, result;
    };
    // In order: a given owner wins over the outer actor's level; a null one falls back to that
    // level; an outer object that is no actor, or no outer at all, leaves no owner, so the result
    // is 0 and one line is logged.
    const Case cases[] = {{given, actor, given, 1}, {0, actor, level, 1}, {0, stranger, 0, 0}, {0, 0, 0, 0}};
    for (const Case& c : cases) {
        uint32_t o = MakeObject(0, c.outer);
        uint32_t frame = MakeFrame(c.parameter, o);
        uint32_t code = ReadGuestU32(frame + 12);
        uint32_t result = AllocData(4);
        // Filled with ones so that a result of 0 must have been written by the native.
        WriteWords(result, {0xFFFFFFFF});
        logs.clear();
        CallThiscall(kExecDestroyAndLink, o, {frame, result});
        EXPECT_EQ(ReadGuestU32(result), c.result);
        // Both bytes are consumed, the parameter code 0x2d and the end code 0x41, even when no
        // owner is found.
        EXPECT_EQ(ReadGuestU32(frame + 12), code + 2);
        if (c.owner) {
            EXPECT_EQ(ReadGuestU32(c.owner + 248), o);
            EXPECT_TRUE(logs.empty());
        } else {
            EXPECT_EQ(logs.size(), 1u);
        }
    }
}

TEST_F(Object48ATest, GuardFunclets) {
    const uint32_t ebp = kStackTop - 0x100, esp = kStackTop - 0x180;
    uint32_t self = MakeObject(0);
    Fake(kHistoryAppend, Recorder(4, &history));
    // Fills ebp - 0x24 up to ebp - 0x14. The caught pointers lie at -0x20 and -0x18, each just
    // above the empty throw slot it is copied to (-0x24 and -0x1c), and self is at -0x14, where
    // the destroy keeps its object.
    WriteWords(ebp - 0x24, {0, 0x0CA20000, 0, 0x0CA10000, self});
    // The rethrows: the caught text pointer, copied into the throw slot.
    for (auto [entry, caught, slot] : {std::tuple{0x56a51u, 0x0CA10000u, -0x1c}, {0x56a80u, 0x0CA20000u, -0x24},
                                       {0x56d97u, 0x0CA10000u, -0x1c}}) {
        GuestThrowReachedHost t = EnterUntilThrow(entry, ebp, esp);
        EXPECT_EQ(t.object, ebp + slot) << std::hex << entry;
        EXPECT_EQ(ReadGuestU32(t.object), caught);
        EXPECT_EQ(t.throw_info, 0x26950cu);
    }
    // The name funclets rethrow what is in flight after their entries.
    history.clear();
    GuestThrowReachedHost t = EnterUntilThrow(0x56a65, ebp, esp);
    // A null thrown object is how a plain rethrow of the current exception appears.
    EXPECT_EQ(t.object, 0u);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].args[0], 0x229994u);
    EXPECT_EQ(history[0].args[1], 0x23d7d0u);
    history.clear();
    t = EnterUntilThrow(0x56a94, ebp, esp);
    EXPECT_EQ(t.object, 0u);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].args[1], 0x23d788u);
    EXPECT_EQ((std::vector<uint32_t>{history[1].args[0], history[1].args[1]}),
              (std::vector<uint32_t>{0x22a69c, FullName(self)}));
    // The native's: its name, then the frame's object, node and code offset.
    uint32_t frame = MakeFrame(0, self);
    uint32_t node = ReadGuestU32(frame + 4);
    WriteWords(ebp + 8, {frame});
    // The two entries are one byte apart and must behave alike.
    for (uint32_t entry : {0x56dabu, 0x56dacu}) {
        history.clear();
        t = EnterUntilThrow(entry, ebp, esp);
        EXPECT_EQ(t.object, 0u);
        ASSERT_EQ(history.size(), 2u);
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], 0x23d898u);
        EXPECT_EQ(history[1].args, (std::vector<uint32_t>{0x22f488, FullName(self), FullName(node), 3}));
    }
}

}  // namespace TW_TEST_FILE_ID
