// Internal buffer playback over the real buffer preparation: the region and position
// words of the processor voices, stop with the kept position, the cursors, and the
// position notifications signalled through the kernel's event call.
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "voice_objects_fixture.h"

namespace {

// Drives the guest's buffer routines through play, stop, resume, seek and notification service,
// and checks the words they leave in the processor's registers and in the buffer object. The lower
// voice calls go to recording fakes, so a test moves the play cursor by setting play_offset and
// reads what was called from voice_calls. The buffer object carries state between calls: flags at
// 144, the kept position at 464, the next notification index at 468 and the last serviced position
// at 472. A test imitates a finished stop by clearing 0x10000000 in the flags.
constexpr uint32_t kConstruct = 0x1e8c58, kPlay = 0x1e90af, kStop = 0x1e8f20, kStopEx = 0x1e93ac,
                   kStatus = 0x1e8a51, kPosition = 0x1e8a9c, kSetPosition = 0x1e8f76, kService = 0x1e8d90,
                   kOnEnd = 0x1e8b7a;
constexpr uint32_t kRegAddress = 0xFE8203A0, kRegLoopStart = 0xFE8203A4, kRegPosition = 0xFE8203D8,
                   kRegLast = 0xFE8203DC, kRegFormat = 0xFE820304, kRegVolumes = 0xFE820360;
constexpr uint32_t kSetEvent = 0x2293ec;

class BufferPlaybackTest : public VoiceObjectsFixture {
protected:
    uint32_t self = 0, play_offset = 0, descriptors = 0, notifications = 0;

    void SetUp() override {
        VoiceObjectsFixture::SetUp();
        Record(0x1e7e45, "play_offset", 0, [this](GuestContext*, const std::vector<uint32_t>&) { return play_offset; });
        // The nine words are distinct so that a test can tell which ones reach the registers.
        // Voice v takes words v, v + 3 and v + 6: voice 0 gets 0x700, 0x703, 0x706 and voice 1
        // gets 0x701, 0x704, 0x707.
        Record(0x1e7546, "volume_image", 1, [](GuestContext*, const std::vector<uint32_t>& a) {
            for (uint32_t k = 0; k < 9; ++k) WriteGuestU32(a[0] + 4 * k, 0x700 + k);
            return 0u;
        });
        // Answers 1 only when byte 15 of the 16-byte entry a[0] holds 1. The end-of-buffer test
        // flips that byte to choose the answer.
        Fake(0x1e8918, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 return ReadGuestU8(ReadGuestU32(c->ecx) + 16 * a[0] + 15) == 1 ? 1u : 0u;
             }));
        descriptors = AllocData(128 * 16);
        WriteGuestU32(0x1ee834, descriptors);
        // The processor has taken every voice on: bit 20 of each slot's descriptor word is
        // clear, whatever the fresh block's bytes, or a resumed play waits for it for ever.
        for (uint32_t slot : slots) WriteGuestU32(descriptors + 128 * slot + 84, 0xFFEFFFF0 | slot);
        CommitGuestRange(0x1ee000, 0x2000);
        self = PoolObject(480);
        CallThiscall(kConstruct, self, {processor, settings});
        // This word ends up in the address register, increased by 4 for the second processor
        // voice.
        WriteGuestU32(self + 476, 0x0000A456);
        WriteGuestU32(self + 148, 0x00C00000);
        WriteGuestU32(settings + 20, 16);  // 4 bytes a processor voice
        WriteGuestU32(settings + 28, 4);
        // The loop covers bytes 0x400 up to 0x1C00. At 4 bytes a step the registers hold 0x100 as
        // its start and 0x6FF as its last step, because the end register is inclusive.
        WriteWords(settings + 320, {0x4000, 0, 0x3000, 0x400, 0x1800});  // bytes, play start/length, loop
        notifications = AllocData(24);
        // Each entry is an offset followed by an event handle, in rising offset order. The offset
        // 0xFFFFFFFF marks the entry that is signalled on stop rather than at a position.
        WriteWords(notifications, {100, 0xE100, 500, 0xE500, 0xFFFFFFFF, 0xEEEE});
    }
    void Notifications(uint32_t count) { WriteWords(settings + 344, {notifications, count}); }
    // Gathers the handles of every event call since the test began. Clearing voice_calls does not
    // shorten this list, so the expectations grow from step to step.
    std::vector<uint32_t> Signalled() {
        std::vector<uint32_t> out;
        for (const auto& k : CallsTo(kSetEvent)) out.push_back(k.args[0]);
        return out;
    }
    // The marker shows whether a later call wrote a register or left it alone. Of the volume words
    // only the first is marked, so the other two keep their earlier values.
    void ClearRegisters() {
        for (uint32_t r : {kRegAddress, kRegLoopStart, kRegPosition, kRegLast, kRegFormat, kRegVolumes})
            WriteGuestU32(r, 0xBAD0BAD0);
    }
};

TEST_F(BufferPlaybackTest, PlayingALoopTwiceKeepsThePositionAndRewritesOnlyTheRegion) {
    WriteGuestU32(self + 464, 0x800);
    EXPECT_EQ(CallThiscall(kPlay, self, {1}), allocate_result);
    EXPECT_EQ(ReadGuestU32(kRegAddress), 0x0000A456u);
    EXPECT_EQ(ReadGuestU32(kRegLoopStart), 0x400u / 4);
    EXPECT_EQ(ReadGuestU32(kRegLast), (0x400u + 0x1800) / 4 - 1);
    EXPECT_EQ(ReadGuestU32(kRegPosition), 0x800u / 4);
    EXPECT_EQ(ReadWords(kRegVolumes, 3), (std::vector<uint32_t>{0x700, 0x703, 0x706}));
    EXPECT_EQ(ReadGuestU32(kRegFormat), 0x02C00000u);  // loop bit kept with flag bit 0
    EXPECT_EQ(ReadGuestU32(self + 464), 0u);
    // Bits 0x01 and 0x02 together mean playing, and 0x10 means looping.
    EXPECT_EQ(ReadGuestU32(self + 144) & 0x13, 0x13u);
    // The requests lie 40 bytes apart from offset 264, so this is request 1, the one the end of
    // the buffer schedules.
    EXPECT_EQ(Calls("cancel").back().args[0], self + 264 + 40);
    ClearRegisters();
    EXPECT_EQ(CallThiscall(kPlay, self, {1}), 0u);
    EXPECT_EQ(ReadGuestU32(kRegLoopStart), 0x100u);
    EXPECT_EQ(ReadGuestU32(kRegLast), 0x6FFu);
    // A buffer already playing gets its region again but neither a position nor volumes, so the
    // sound does not jump.
    EXPECT_EQ(ReadGuestU32(kRegPosition), 0xBAD0BAD0u);
    EXPECT_EQ(ReadGuestU32(kRegVolumes), 0xBAD0BAD0u);
    EXPECT_TRUE(Calls("volume_image").size() == 1 && Calls("schedule").empty());
}

TEST_F(BufferPlaybackTest, PlayEndsEarlyWithoutSlotsOrSamplesAndFromTheStartDropsTheKeptPosition) {
    struct Case {
        uint32_t settings_flags, allocate, flags, expected;
        bool started, programmed;
    } cases[] = {
        {0, 0x80070042, 1, 0x80070042, false, false},  // no slots: nothing programmed, not started
        {0x2000, 0x2A, 1, 0x2A, true, false},          // no sample memory: started as it is
        {0, 0x2A, 2, 0, true, true},                   // from the start: the position call's result
    };
    for (const Case& c : cases) {
        // Back to not playing, or the next case would take the shorter path of a buffer that
        // already plays.
        WriteGuestU32(self + 144, 0);
        WriteGuestU32(self + 464, 0x800);
        WriteGuestU32(settings + 8, c.settings_flags);
        allocate_result = c.allocate;
        voice_calls.clear();
        ClearRegisters();
        EXPECT_EQ(CallThiscall(kPlay, self, {c.flags}), c.expected) << std::hex << c.allocate;
        EXPECT_EQ(Calls("start").size(), c.started ? 1u : 0u) << std::hex << c.allocate;
        // Flag 2 does not ask for a loop, so the programmed region is the whole play length:
        // 0x3000 / 4 - 1 = 0xBFF.
        EXPECT_EQ(ReadGuestU32(kRegLast), c.programmed ? 0x3000u / 4 - 1 : 0xBAD0BAD0u) << std::hex << c.allocate;
        // Moved to the start, nothing is left to resume from.
        EXPECT_EQ(ReadGuestU32(self + 464), c.flags == 2 ? 0u : 0x800u) << std::hex << c.allocate;
        EXPECT_EQ(ReadGuestU32(kRegPosition), 0xBAD0BAD0u) << std::hex << c.allocate;
    }
}

TEST_F(BufferPlaybackTest, AStoppedBufferKeepsItsPositionAndPlayResumesFromIt) {
    voices = 2;
    CallThiscall(kPlay, self, {0});
    // Both voices are written through the same registers, so what remains there belongs to the
    // voice written last.
    EXPECT_EQ(ReadGuestU32(kRegAddress), 0x0000A456u + 4);  // the second processor voice
    EXPECT_EQ(ReadGuestU32(kRegLoopStart), 0u);
    EXPECT_EQ(ReadGuestU32(kRegLast), 0x3000u / 4 - 1);
    EXPECT_EQ(ReadGuestU32(self + 148) & 0x02000000, 0u);
    play_offset = 0x1234;
    EXPECT_EQ(CallThiscall(kStop, self), 0u);
    EXPECT_EQ(Calls("stop").back().args, (std::vector<uint32_t>{0, 0}));
    // Stands in for the processor reporting that the voice has stopped; the stop leaves this bit
    // set until then.
    WriteGuestU32(self + 144, ReadGuestU32(self + 144) & ~0x10000000u);
    const uint32_t cursors = AllocData(8);
    CallThiscall(kPosition, self, {cursors, cursors + 4});
    // With the buffer stopped the write cursor has no lead, and both cursors give the kept
    // position.
    EXPECT_EQ(ReadWords(cursors, 2), (std::vector<uint32_t>{0x1234, 0x1234}));
    WriteGuestU32(descriptors + 128 * 5 + 84, 0xFFEFFFFF);  // not busy
    // By the time the volumes are computed the voices are silenced, looping meanwhile.
    std::vector<uint32_t> silenced;
    // Replaces the plain fake with one that copies the registers at the moment play asks for the
    // volumes. The final register values could not show the silent stage in between.
    Record(0x1e7546, "volume_image", 1, [&](GuestContext*, const std::vector<uint32_t>& a) {
        silenced = ReadWords(kRegFormat, 1);
        for (uint32_t w : ReadWords(kRegVolumes, 3)) silenced.push_back(w);
        for (uint32_t k = 0; k < 9; ++k) WriteGuestU32(a[0] + 4 * k, 0x700 + k);
        return 0u;
    });
    ClearRegisters();
    CallThiscall(kPlay, self, {0});
    // The loop bit 0x02000000 is set although this play does not loop, and the volume words are
    // 0xFFFFFFFF until the position has been moved.
    EXPECT_EQ(silenced, (std::vector<uint32_t>{0x02C00000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}));
    EXPECT_EQ(ReadGuestU32(kRegPosition), 0x1234u / 4);
    EXPECT_EQ(ReadWords(kRegVolumes, 3), (std::vector<uint32_t>{0x701, 0x704, 0x707}));  // voice 1's words
    EXPECT_EQ(ReadGuestU32(self + 464), 0u);
    EXPECT_EQ(ReadGuestU32(self + 148) & 0x02000000, 0u);  // loop bit cleared again
}

TEST_F(BufferPlaybackTest, ResumingWaitsUntilTheProcessorClearsTheVoicesBusyBit) {
    // The processor takes the started voice on a little later and clears bit 20 of its
    // descriptor word; the position is written only after that, whoever clears it.
    WriteGuestU32(self + 464, 0x800);
    uint8_t* busy = GuestPtr(descriptors + 128 * 5 + 84);
    // Bit 20 is set here (0x00100ABC), so the voice counts as busy. The accesses are atomic
    // because the other thread changes the word while play polls it.
    __atomic_store_n(reinterpret_cast<uint32_t*>(busy), 0x00100ABCu, __ATOMIC_SEQ_CST);
    std::atomic<bool> cleared{false};
    std::thread processor_side([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // The flag is raised before the busy bit is cleared. If play sees the bit clear, the flag
        // is therefore already true; the other order could fail by chance.
        cleared = true;
        __atomic_store_n(reinterpret_cast<uint32_t*>(busy), 0x00000ABCu, __ATOMIC_SEQ_CST);
    });
    CallThiscall(kPlay, self, {0});
    // Read before the join, since after it the flag would be true even if play had not waited.
    const bool after = cleared.load();
    processor_side.join();
    EXPECT_TRUE(after);
    EXPECT_EQ(ReadGuestU32(kRegPosition), 0x800u / 4);
}

TEST_F(BufferPlaybackTest, TheWriteCursorWrapsInTheLoopOrTheBuffer) {
    CallThiscall(kPlay, self, {1});
    WriteWords(settings + 320, {0x4000, 0, 0x3000, 1000, 2000});
    const uint32_t cursors = AllocData(8);
    play_offset = 2900;
    CallThiscall(kPosition, self, {cursors, cursors + 4});
    // The lead is 128 bytes: 2900 + 128 = 3028 passes the loop end at 3000, so the cursor goes on
    // 28 bytes after the loop start at 1000.
    EXPECT_EQ(ReadWords(cursors, 2), (std::vector<uint32_t>{2900, 1028}));
    // The fixed seed gives the same cases on each run, so the index printed on a failure can be
    // reproduced.
    std::mt19937 random(92);
    for (int i = 0; i < 2000; ++i) {
        const bool loop = random() & 1;
        WriteGuestU32(self + 144, loop ? 0x13 : 0x03);
        // The buffer size and the loop length are at least 1 because both serve as divisors in the
        // expected value.
        const uint32_t bytes = 1 + random() % 0x10000, ls = random() % 0x8000, ll = 1 + random() % 0x8000;
        block_align = 1 + random() % 8;
        // The block size runs to 299 and 32 * block_align from 32 to 256, so either one can be the
        // larger and set the lead.
        const uint32_t block = random() % 300;
        WriteGuestU32(settings + 28, block);
        WriteWords(settings + 320, {bytes, 0, 0, ls, ll});
        play_offset = random() % 0x10000;
        // A null play cursor pointer is accepted, and only the write cursor is stored.
        CallThiscall(kPosition, self, {0, cursors + 4});
        const uint32_t w = play_offset + std::max(32 * block_align, block);
        // The loop counts only while the play cursor is inside it. A cursor before the loop start
        // or at its end wraps at the buffer size, even with the loop flag set.
        const uint32_t expected =
            loop && play_offset >= ls && play_offset < ls + ll ? ls + (w - ls) % ll : w % bytes;
        ASSERT_EQ(ReadGuestU32(cursors + 4), expected) << i;
    }
}

TEST_F(BufferPlaybackTest, NotificationsAreSignalledAsPlaybackPassesThemAndStopOnce) {
    Notifications(3);
    // No position has been serviced yet. The first service then only notes where playback is, and
    // nothing before offset 50 counts as passed.
    WriteGuestU32(self + 472, 0xFFFFFFFF);
    play_offset = 50;
    CallThiscall(kPlay, self, {0});
    EXPECT_EQ(Calls("schedule")[0].args[0], self + 264);  // request 0 serves them
    CallThiscall(kService, self);
    EXPECT_TRUE(Signalled().empty());
    play_offset = 500;  // at an entry's offset: not passed yet
    CallThiscall(kService, self);
    EXPECT_EQ(Signalled(), std::vector<uint32_t>{0xE100});
    play_offset = 600;
    // This entry also serves the notifications: the move from 500 to 600 passes the entry at 500.
    CallThiscall(0x1e93df, self, {0, 0});
    EXPECT_EQ(Signalled(), (std::vector<uint32_t>{0xE100, 0xE500}));
    EXPECT_EQ(CallsTo(kSetEvent)[0].args[1], 0u);
    CallThiscall(kService, self);  // no movement: nothing again
    EXPECT_EQ(Signalled().size(), 2u);
    CallThiscall(kStop, self);  // the processor still has to report the stop
    EXPECT_EQ(Signalled().size(), 2u);
    WriteGuestU32(self + 144, ReadGuestU32(self + 144) & ~0x10000000u);
    // Once the stop is reported, the service signals the stop entry and cancels request 0, so the
    // service does not run on for a stopped buffer.
    CallThiscall(kService, self);
    EXPECT_EQ(Signalled(), (std::vector<uint32_t>{0xE100, 0xE500, 0xEEEE}));
    EXPECT_EQ(Calls("cancel").back().args[0], self + 264);
}

TEST_F(BufferPlaybackTest, ANextIndexPastTheEntriesStartsOverWithoutSignalling) {
    Notifications(3);
    // Three entries have indexes 0 to 2, so 3 is one past the end. The first walk only resets it
    // to 0, and the next one signals.
    WriteGuestU32(self + 468, 3);
    CallThiscall(0x1e8bc5, self, {1000});
    EXPECT_TRUE(Signalled().empty());
    EXPECT_EQ(ReadGuestU32(self + 468), 0u);
    CallThiscall(0x1e8bc5, self, {1000});  // the stop entry ends the walk
    EXPECT_EQ(Signalled(), (std::vector<uint32_t>{0xE100, 0xE500}));
    // The index rests on the stop entry, which a position walk does not pass.
    EXPECT_EQ(ReadGuestU32(self + 468), 2u);
}

TEST_F(BufferPlaybackTest, OnlyABufferWithNotificationsIsServiced) {
    CallThiscall(kPlay, self, {0});
    WriteGuestU32(self + 472, 50);
    play_offset = 600;
    voice_calls.clear();
    CallThiscall(kService, self);  // none: the cursor is not even read
    EXPECT_TRUE(Calls("play_offset").empty());
    EXPECT_EQ(ReadGuestU32(self + 472), 50u);
    Notifications(1);  // a single entry is served
    CallThiscall(kService, self);
    EXPECT_EQ(Signalled(), std::vector<uint32_t>{0xE100});
    EXPECT_EQ(ReadGuestU32(self + 472), 600u);
}

TEST_F(BufferPlaybackTest, AWrappedLoopSignalsToItsEndThenFromItsStart) {
    Notifications(2);
    // Changes only the loop words, to bytes 0 up to 1000, so both entries lie inside the loop.
    WriteWords(settings + 332, {0, 1000});
    WriteGuestU32(self + 472, 0xFFFFFFFF);
    play_offset = 50;
    CallThiscall(kPlay, self, {1});
    CallThiscall(kService, self);
    play_offset = 600;  // passes 100 and 500
    CallThiscall(kService, self);
    // A position below the last one (200 after 600) is read as a wrap. The walk runs to the loop
    // end, finds nothing after 500, then starts over and passes 100.
    play_offset = 200;  // wrapped: 100 again
    CallThiscall(kService, self);
    EXPECT_EQ(Signalled(), (std::vector<uint32_t>{0xE100, 0xE500, 0xE100}));
    EXPECT_EQ(ReadGuestU32(self + 468), 1u);
}

TEST_F(BufferPlaybackTest, SettingThePositionBeyondTheLoopEndsTheLoop) {
    const uint32_t cursors = AllocData(4);
    // The buffer is not playing yet, so the position is only kept; the next play writes it to the
    // register.
    CallThiscall(kSetPosition, self, {0x300});
    CallThiscall(kPosition, self, {cursors, 0});
    EXPECT_EQ(ReadGuestU32(cursors), 0x300u);
    CallThiscall(kPlay, self, {1});
    EXPECT_EQ(ReadGuestU32(kRegPosition), 0x300u / 4);
    ClearRegisters();
    // 0x1BFF is the last byte of the loop, so the loop flag stays. One byte further the loop is
    // dropped and the region grows to the full play length.
    EXPECT_EQ(CallThiscall(kSetPosition, self, {0x1BFF}), 0u);  // within the loop
    EXPECT_EQ(ReadGuestU32(kRegPosition), 0x1BFFu / 4);
    EXPECT_EQ(ReadGuestU32(self + 144) & 0x10, 0x10u);
    EXPECT_EQ(CallThiscall(kSetPosition, self, {0x1C00}), 0u);  // loop start + length
    EXPECT_EQ(ReadGuestU32(self + 144) & 0x10, 0u);
    EXPECT_EQ(ReadGuestU32(kRegLast), 0x3000u / 4 - 1);
    EXPECT_EQ(ReadGuestU32(kRegPosition), 0x1C00u / 4);
}

TEST_F(BufferPlaybackTest, StatusAndEndOfBuffer) {
    const uint32_t status = AllocData(4);
    struct Case {
        uint32_t state, expected;
    } cases[] = {{0, 0}, {0x02, 0}, {0x03, 1}, {0x13, 5}, {0x10000011, 5}, {0x11, 0}};
    for (const Case& c : cases) {
        WriteGuestU32(self + 144, c.state);
        EXPECT_EQ(CallThiscall(kStatus, self, {status}), 0u);
        EXPECT_EQ(ReadGuestU32(status), c.expected) << std::hex << c.state;
    }
    WriteWords(self + 236, {0x1ee900, 4});
    // Any value but 1 makes the fake answer 0, and the end routine returns without stopping.
    WriteGuestU8(0x1ee900 + 15, 0x80);
    EXPECT_EQ(CallThiscall(kOnEnd, self), 0u);
    WriteGuestU8(0x1ee900 + 15, 1);
    WriteGuestU32(settings + 8, 0x40000);
    EXPECT_EQ(CallThiscall(kOnEnd, self), 1u);
    // The end routine puts the entry back to 0x80, so the same end is not handled twice.
    EXPECT_EQ(ReadGuestU8(0x1ee900 + 15), 0x80u);
    EXPECT_EQ(Calls("stop").back().args, (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(Calls("schedule").back().args[0], self + 264 + 40);
}

TEST_F(BufferPlaybackTest, StopKeepsThePositionOnlyForItsOwnSamplesAndReleasesSlotsHeldWhilePlaying) {
    struct Case {
        uint32_t flags, kept;
        std::vector<uint32_t> stop_args;
        size_t slot_frees;
    } cases[] = {
        {0x0, 0x1234, {0, 0}, 0},        // kept, plain stop
        {0x2000, 0x5555, {0, 0}, 0},     // mixes other voices: the position is not kept
        {0x80000, 0x5555, {0, 0}, 0},    // reads a mix bin: not kept either
        {0x40000, 0x1234, {0, 1}, 1},    // slots only while playing: the release
    };
    for (const Case& c : cases) {
        WriteGuestU32(settings + 8, c.flags);
        WriteGuestU32(self + 144, 0x3);  // playing
        // 0x5555 is different from the play offset, so an untouched kept position can be told from
        // a fresh one.
        WriteGuestU32(self + 464, 0x5555);
        play_offset = 0x1234;
        voice_calls.clear();
        EXPECT_EQ(CallThiscall(kStop, self), 0u);
        EXPECT_EQ(ReadGuestU32(self + 464), c.kept) << std::hex << c.flags;
        ASSERT_FALSE(Calls("stop").empty());
        EXPECT_EQ(Calls("stop")[0].args, c.stop_args) << std::hex << c.flags;
        EXPECT_EQ(Calls("free_slots").size(), c.slot_frees) << std::hex << c.flags;
    }
    // A buffer that is not playing is left alone.
    WriteGuestU32(self + 144, 0x1);
    voice_calls.clear();
    EXPECT_EQ(CallThiscall(kStop, self), 0u);
    EXPECT_TRUE(voice_calls.empty());
}

TEST_F(BufferPlaybackTest, StopWithTheFlagPlaysALoopOutThenReleases) {
    CallThiscall(kPlay, self, {1});
    voice_calls.clear();
    EXPECT_EQ(CallThiscall(kStopEx, self, {1}), 0u);
    // Only the loop flag goes at once; the voices are released rather than stopped, which lets the
    // sound run to its end.
    EXPECT_EQ(ReadGuestU32(self + 144) & 0x10, 0u);
    EXPECT_EQ(voice_calls.back().name, "release_voices");
    voice_calls.clear();
    CallThiscall(kStopEx, self, {1});  // not looping any more: only the release
    EXPECT_EQ(Names(), std::vector<std::string>{"release_voices"});
}

}  // namespace
