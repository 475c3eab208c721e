// The frame as an output device, its guard funclets, and the script-location entry of
// guarded handlers.
#include <gtest/gtest.h>

#include "script_fixture.h"

namespace {

class FrameLogTest : public ScriptFixture {
protected:
    static constexpr uint32_t kFlag = 0x2c5150, kErrorDevice = 0x296194, kLogDevice = 0x296190;
    void SetUp() override {
        ScriptFixture::SetUp();
        WriteGuestU32(kErrorDevice, 0x0E0E0E00);
        WriteGuestU32(kLogDevice, 0x010C0100);
        // Full names: a distinct text pointer per object.
        Fake(0x36be0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 named.push_back({c->ecx, a[0]});
                 return 0x00F00000u ^ c->ecx;
             }));
    }
    // A frame whose node's bytecode starts at `code_start` and whose code is `offset` on.
    uint32_t Frame(uint32_t offset) {
        node = AllocData(132);
        code_start = AllocData(64);
        WriteGuestU32(node + 72, code_start);
        object = MakeObject();
        uint32_t f = AllocData(20);
        WriteWords(f, {0x22f434, node, object, code_start + offset, 0});
        return f;
    }
    uint32_t Name(uint32_t o) { return 0x00F00000u ^ o; }
    uint32_t node = 0, object = 0, code_start = 0;
    std::vector<std::pair<uint32_t, uint32_t>> named;
};

TEST_F(FrameLogTest, EventsChooseTheDevice) {
    struct Case { uint32_t event, flag; bool to_error_device; };
    const Case cases[] = {{761, 0, true}, {760, 0, false}, {785, 0, false}, {762, 0, false},
                          {760, 1, true}, {769, 0x100, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event * 10 + c.flag);
        log_lines.clear();
        log_events.clear();
        named.clear();
        WriteGuestU32(kFlag, c.flag);
        uint32_t frame = Frame(0x2B), message = AllocData(8);
        CallThiscall(0x22220, frame, {message, c.event});
        // The node's name is taken first, then the object's; both with no buffer.
        ASSERT_EQ(named.size(), 2u);
        EXPECT_EQ(named[0], std::make_pair(node, 0u));
        EXPECT_EQ(named[1], std::make_pair(object, 0u));
        if (c.to_error_device) {
            ASSERT_EQ(log_lines.size(), 1u);
            EXPECT_TRUE(log_events.empty());
            EXPECT_EQ(log_lines[0].args, (std::vector<uint32_t>{0x0E0E0E00, 0x22f468}));
        } else {
            ASSERT_EQ(log_events.size(), 1u);
            EXPECT_TRUE(log_lines.empty());
            EXPECT_EQ(log_events[0].args, (std::vector<uint32_t>{0x010C0100, 769, 0x22f468, Name(object)}));
        }
    }
}

TEST_F(FrameLogTest, TheFourValuesOfTheMessage) {
    WriteGuestU32(kFlag, 0);
    std::vector<RecordedCall> full;
    Fake(kLogf, Recorder(6, &full));
    for (uint32_t offset : {0u, 0x2Bu}) {
        full.clear();
        uint32_t frame = Frame(offset), message = AllocData(8);
        CallThiscall(0x22220, frame, {message, 761});
        ASSERT_EQ(full.size(), 1u);
        EXPECT_EQ(full[0].args, (std::vector<uint32_t>{0x0E0E0E00, 0x22f468, Name(object), Name(node), offset, message}));
    }
}

TEST_F(FrameLogTest, GuardFunclets) {
    constexpr uint32_t kGuardFrame = 0x03E00100;
    WriteGuestU32(kGuardFrame - 24, 0x00C0222F);
    GuestThrowReachedHost t = EnterUntilThrow(0x222ff, kGuardFrame, kGuardFrame - 0x60);
    EXPECT_EQ(t.object, kGuardFrame - 20);
    EXPECT_EQ(ReadGuestU32(kGuardFrame - 20), 0x00C0222Fu);
    EXPECT_EQ(t.throw_info, 0x26950cu);
    EXPECT_TRUE(history.empty());
    t = EnterUntilThrow(0x22313, kGuardFrame, kGuardFrame - 0x60);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].args[0], 0x229994u);
    EXPECT_EQ(history[0].args[1], 0x22f444u);
    EXPECT_EQ(t.object, 0u);
}

TEST_F(FrameLogTest, ScriptLocationEntryOfAGuardedHandler) {
    constexpr uint32_t kGuardFrame = 0x03E00100;
    uint32_t frame = Frame(0x19);
    WriteGuestU32(kGuardFrame + 8, frame);
    Fake(kHistoryAppend, Recorder(4, &history));
    // The full names: the node's first, then the object's, each returning where its row says.
    std::vector<std::vector<uint32_t>> names;   // (object, return address, buffer)
    Fake(0x36be0, [&](GuestContext* c) {
        names.push_back({c->ecx, ReadGuestU32(c->esp), ReadGuestU32(c->esp + 4)});
        c->eax = Name(c->ecx);
        c->esp += 8;
    });
    GuestThrowReachedHost t = EnterUntilThrow(0x7e100, kGuardFrame, kGuardFrame - 0x60);
    EXPECT_EQ(names, (std::vector<std::vector<uint32_t>>{{node, 0x7e120, 0}, {object, 0x7e130, 0}}));
    // The throw's two words sit where the entries' argument words were: the funclet's
    // calls leave the stack as they found it.
    EXPECT_EQ(ctx.esp, kGuardFrame - 0x60 - 12);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].args[0], 0x229994u);
    EXPECT_EQ(history[0].args[1], 0x22f518u);
    EXPECT_EQ(history[0].return_address, 0x7e10fu);
    EXPECT_EQ(history[1].args, (std::vector<uint32_t>{0x22f488, Name(object), Name(node), 0x19}));
    EXPECT_EQ(history[1].return_address, 0x7e140u);
    EXPECT_EQ(t.object, 0u);
    EXPECT_EQ(t.throw_info, 0u);
    EXPECT_EQ(t.return_address, 0x7e150u);
}

// An exception passing the frame's log (here from the log device's formatting) adds the
// routine's name; the guard is closed again on a normal return.
TEST_F(FrameLogTest, AnExceptionPassingAddsTheName) {
    Fake(kHistoryAppend, Recorder(4, &history));
    Fake(kLogf, [this](GuestContext* c) {
        PassHostGuards(c);
        c->esp += 4;
    });
    const uint32_t frame = Frame(4);
    CallThiscall(0x22220, frame, {AllocData(8), 761});
    ExpectLines(history, {{0x229994, 0x22f444}});
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
}

}  // namespace
