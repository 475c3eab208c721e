// The wait natives of actor1176_b and their polls: the natives run through a script frame
// whose parameter handler writes the object parameter, over recording fakes of the frame's
// warnings (output_device_log) and formatted warnings (output_device_logf); the polls are
// called on an actor whose awaited object is preset. The name texts come from a small name
// table whose entries are distinctive.
#include "attached_objects_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kExecWaitChecked = 0x1326e0, kExecWait = 0x132840, kPollFlags = 0x1326c0, kPollIdle = 0x132920;
constexpr uint32_t kNameArray = 0x381030, kFrameLogf = 0x2f910;
constexpr uint32_t kNoObjectText = 0x258dd8, kRefusedFormat = 0x258d90, kNotWaitableFormat = 0x258d28;

struct WaitTest : AttachedObjectsFixture {
    void SetUp() override {
        AttachedObjectsFixture::SetUp();
        Fake(kFrameLogf, Recorder(3, &formatted));
        names = AllocData(4 * 16);
        WriteWords(kNameArray, {names, 16, 16});
        actor = NewActor();
        WriteWords(actor + 12, {AllocData(64)});
        SetLatent(actor, 0x1A7E0000);
        WriteWords(actor + 1172, {0xA3A17ED0});
    }
    // An awaited object named by name index 5 + k, with its flag word +80 and flag byte +44.
    uint32_t Awaited(uint32_t flags, uint8_t byte44, uint32_t k = 0) {
        const uint32_t o = AllocData(96), entry = AllocData(32);
        WriteWords(names + 4 * (5 + k), {entry});
        WriteWords(o + 32, {5 + k});
        WriteWords(o + 80, {flags});
        WriteBytes(o + 44, &byte44, 1);
        return o;
    }
    uint32_t NameText(uint32_t k = 0) { return ReadGuestU32(names + 4 * (5 + k)) + 12; }
    uint32_t Latent(uint32_t a) { return ReadGuestU32(ReadGuestU32(a + 12) + 36); }
    void SetLatent(uint32_t a, uint32_t v) { WriteGuestU32(ReadGuestU32(a + 12) + 36, v); }

    uint32_t names = 0, actor = 0;
    std::vector<RecordedCall> formatted;
};

TEST_F(WaitTest, TheCheckedWaitStartsOnlyForAnObjectThatMayBeWaitedOn) {
    struct Row {
        const char* what;
        uint32_t flags;
        uint8_t byte44;
        bool null_object;
        uint32_t format;  // the formatted warning, or 0
        bool started;
    };
    const Row rows[] = {
        {"waitable", 0x2, 0, false, 0, true},
        {"waitable, other bits", 0xFFFFFFFE, 0xFE, false, 0, true},
        {"no object", 0x2, 0, true, 0, false},
        {"bits 0 and 1: the bit-0 warning only", 0x3, 0, false, kRefusedFormat, false},
        {"bit 0 alone", 0x1, 0, false, kRefusedFormat, false},
        {"bit 1 clear", 0xFFFFFFFC, 0, false, kNotWaitableFormat, false},
        {"queued: refused without a word", 0x2, 0x01, false, 0, false},
    };
    for (const Row& r : rows) {
        warnings.clear();
        formatted.clear();
        SetLatent(actor, 0x1A7E0000);
        WriteWords(actor + 1172, {0xA3A17ED0});
        const uint32_t object = r.null_object ? 0 : Awaited(r.flags, r.byte44);
        const uint32_t frame_used = RunNative(kExecWaitChecked, actor, {{{object}}});
        EXPECT_EQ(presets, (std::vector<uint32_t>{0})) << r.what;
        EXPECT_EQ(ReadGuestU32(actor + 1172), r.started ? object : 0xA3A17ED0) << r.what;
        EXPECT_EQ(Latent(actor), r.started ? 641u : 0x1A7E0000u) << r.what;
        if (r.null_object) {
            EXPECT_EQ(warnings, (std::vector<Warning>{{frame_used, kNoObjectText}})) << r.what;
        } else {
            EXPECT_TRUE(warnings.empty()) << r.what;
        }
        if (r.format != 0) {
            ASSERT_EQ(formatted.size(), 1u) << r.what;
            EXPECT_EQ(formatted[0].args, (std::vector<uint32_t>{frame_used, r.format, NameText()})) << r.what;
            EXPECT_GT(formatted[0].return_address, kExecWaitChecked) << r.what;
            EXPECT_LT(formatted[0].return_address, 0x1327d8u) << r.what;
        } else {
            EXPECT_TRUE(formatted.empty()) << r.what;
        }
    }
}

TEST_F(WaitTest, ThePlainWaitStoresAnyObjectAndStarts643) {
    for (const uint32_t object : {Awaited(0x1, 0x01), 0u}) {
        SetLatent(actor, 0);
        RunNative(kExecWait, actor, {{{object}}});
        EXPECT_EQ(ReadGuestU32(actor + 1172), object);
        EXPECT_EQ(Latent(actor), 643u);
    }
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(formatted.empty());
}

// The flags poll ends the wait when the object is queued or its flag word lacks bit 1; with
// no object it ends it too, though the words at guest addresses 44 and 80 would keep it.
TEST_F(WaitTest, TheFlagsPollEndsTheWaitOnTheObjectsFlags) {
    struct Row {
        const char* what;
        uint32_t flags;
        uint8_t byte44;
        bool ends;
    };
    const Row rows[] = {
        {"waitable", 0x2, 0, false},
        {"waitable with bit 0", 0x3, 0xFE, false},
        {"bit 1 lost", 0xFFFFFFFD, 0, true},
        {"queued", 0x2, 0x01, true},
    };
    for (const Row& r : rows) {
        SetLatent(actor, 641);
        WriteWords(actor + 1172, {Awaited(r.flags, r.byte44)});
        CallThiscall(kPollFlags, actor, {0xF8A3E000, 0x7105E000});
        EXPECT_EQ(Latent(actor), r.ends ? 0u : 641u) << r.what;
    }
    WriteWords(80, {0x2});
    WriteWords(44, {0});
    WriteWords(actor + 1172, {0});
    SetLatent(actor, 641);
    CallThiscall(kPollFlags, actor, {0xF8A3E000, 0x7105E000});
    EXPECT_EQ(Latent(actor), 0u);
}

// The idle poll waits exactly while the awaited object's own latent-action word is set.
TEST_F(WaitTest, TheIdlePollWaitsWhileTheObjectRunsALatentAction) {
    const uint32_t object = Awaited(0, 0), own = AllocData(64);
    // With no object or no state frame, the words at guest address 36 and 12 would keep it.
    WriteWords(12, {own});
    WriteWords(36, {643});
    WriteWords(own + 36, {643});
    struct Row {
        const char* what;
        uint32_t awaited, state, latent;
        bool ends;
    };
    const Row rows[] = {
        {"no object", 0, 0, 643, true},
        {"no state frame", object, 0, 0, true},
        {"running 631", object, own, 631, false},
        {"running an odd word", object, own, 0x80000000, false},
        {"ended", object, own, 0, true},
    };
    for (const Row& r : rows) {
        WriteWords(actor + 1172, {r.awaited});
        WriteWords(object + 12, {r.state});
        WriteWords(own + 36, {r.latent});
        SetLatent(actor, 643);
        CallThiscall(kPollIdle, actor, {0xF8A3E000, 0x7105E000});
        EXPECT_EQ(Latent(actor), r.ends ? 0u : 643u) << r.what;
    }
}

}  // namespace TW_TEST_FILE_ID
