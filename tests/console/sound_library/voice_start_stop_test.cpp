// Starting, stopping, pausing and releasing internal voices against a plain-memory
// command channel with room preset, fake register-image routines and fake buffer calls.
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "console/audio_processor/internals_fixture.h"

namespace TW_TEST_FILE_ID {

// These are guest addresses of the routines under test. The voice is passed as the this pointer
// and any further arguments in braces.
constexpr uint32_t kStart = 0x1e8733, kStop = 0x1e82b7, kPause = 0x1e7a48, kRelease = 0x1e79d5;
constexpr uint32_t kReg = 0xFE820000, kSentinel = 0x5EE5EE5E;

// The two maps script the answers of the fake routines, while calls and brackets record what the
// code under test did. Both maps are keyed by the guest address of the voice, so a test must
// create the voice before it can set its entry.
class VoiceStartStopTest : public DsoundInternalsFixture {
protected:
    uint32_t processor = 0;
    std::map<uint32_t, uint32_t> outputs;              // voice -> its output voice
    // The fake reads this with operator[], so a voice a test never registered gets list 0 and no
    // voice to follow.
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> modes;  // voice -> (list, voice to follow)
    std::vector<std::pair<char, uint32_t>> calls;       // ('P' play / 'S' stop / '3' 3D commit, voice)
    std::vector<uint32_t> brackets;                     // the bracket register as each format word is asked for

    void SetUp() override {
        DsoundInternalsFixture::SetUp();
        processor = AllocData(4096);
        WriteGuestU32(processor + 704, 0);  // no bracket open: the busy count the brackets must bring back
        // The three list heads lie 8 bytes apart at +1732, +1740 and +1748. Each starts out
        // pointing to itself in both words, which is how an empty circular list looks; zeros here
        // would make the first insertion follow a null link.
        for (uint32_t l = 0; l < 3; ++l) WriteWords(processor + 1732 + 8 * l, {processor + 1732 + 8 * l, processor + 1732 + 8 * l});
        // 1024 free bytes is more than any sequence here waits for, so the waits end at once
        // unless a test lowers this word.
        WriteGuestU32(kReg + 0x10, 0x400);
        for (uint32_t r : {0x120u, 0x124u, 0x128u, 0x12Cu, 0x140u, 0x2F8u, 0x2FCu, 0x304u}) WriteGuestU32(kReg + r, kSentinel);
        WriteGuestU32(0x1ee840, AllocData(16 * 1024));
        // The answer is the voice's +148 word, with bit 22 added when the argument is not zero.
        // That is why a start shows 0x50810000 in register 0x304 but a stop shows 0x50410000,
        // which has bit 22 added and bit 23 taken away.
        Fake(0x1e7281, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 brackets.push_back(Reg(0x2FC));
                 return ReadGuestU32(c->ecx + 148) | (a[0] != 0 ? 0x400000u : 0u);
             }));
        // The count check keeps a lookup from adding an empty entry; a voice without an output
        // voice answers 0.
        Fake(0x1e7296, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 return outputs.count(c->ecx) != 0 ? outputs[c->ecx] : 0u;
             }));
        Fake(0x1e7785, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 WriteGuestU32(a[0], modes[c->ecx].first);
                 WriteGuestU32(a[1], modes[c->ecx].second);
                 return 0u;
             }));
        // The play routine takes one stack argument and the other two take none. A stdcall routine
        // removes its own arguments, so a wrong count would leave the guest stack unbalanced.
        for (auto [address, kind] : {std::pair{0x1e90afu, 'P'}, std::pair{0x1e8f20u, 'S'}, std::pair{0x1e8608u, '3'}})
            Fake(address, Stdcall(kind == 'P' ? 1 : 0, [this, kind = kind](GuestContext* c, const std::vector<uint32_t>&) {
                     calls.push_back({kind, c->ecx});
                     return 0u;
                 }));
    }
    // A voice with `slots` processor voices, its settings' flags and state.
    uint32_t Voice(std::vector<uint32_t> slots, uint32_t state, uint32_t flags = 0) {
        const uint32_t v = AllocData(256), settings = AllocData(320);
        WriteGuestU32(settings + 8, flags);
        WriteGuestU32(v + 128, processor);
        WriteGuestU32(v + 244, settings);
        // There is room for three slots at most, because the word after them, +144, is the state.
        WriteWords(v + 132, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF});
        for (size_t i = 0; i < slots.size(); ++i) WriteGuestU32(v + 132 + 4 * i, slots[i]);
        WriteGuestU32(v + 228, static_cast<uint32_t>(slots.size()));
        WriteGuestU32(v + 144, state);
        WriteGuestU32(v + 148, 0x50810000);  // bit 23 set: the running bit
        WriteGuestU16(v + 194, 0x1234);
        WriteGuestU32(v + 232, 0xFFFFFFFF);
        // The entry address is the table base plus 16 * (4 * slot + 2), so slot 7 gives base +
        // 480. Without slots the address is that of slot 0.
        WriteWords(v + 236, {ReadGuestU32(0x1ee840) + 16 * (4 * (slots.empty() ? 0 : slots[0]) + 2), 4});
        // Four list entries that point to themselves, so the voice is on no list and owns an empty
        // member list at +196.
        for (uint32_t e : {196u, 204u, 212u, 220u}) WriteWords(v + e, {v + e, v + e});
        return v;
    }
    // The old tail has to be read before the head's back link changes. On an empty list the tail
    // is the head itself, so the third write then sets the head's forward link.
    void Link(uint32_t entry, uint32_t head) {  // append at the tail
        const uint32_t last = ReadGuestU32(head + 4);
        WriteWords(entry, {head, last});
        WriteGuestU32(last, entry);
        WriteGuestU32(head + 4, entry);
    }
    uint32_t Reg(uint32_t r) { return ReadGuestU32(kReg + r); }
};

TEST_F(VoiceStartStopTest, StartingAfterAVoiceInsertsEveryProcessorVoiceAfterItsLastSlot) {
    // The upper half of P's second slot word, 0xAB, must not reach the channel. The state of v is
    // 0x85: slots held, paused, and bit 7 set.
    const uint32_t p = Voice({40, 0xAB0029}, 0x3), v = Voice({7, 8, 9}, 0x1 | 0x4 | 0x80, 0x10);
    Link(p + 204, processor + 1748);
    modes[v] = {2, p};
    CallThiscall(kStart, v);
    EXPECT_EQ(Reg(0x120), 0x29u);                        // the antecedent: P's last slot, low 16 bits
    // Registers keep the last write, so slot 7 here means the slots were sent in the order 9, 8,
    // 7. Inserting each one directly after the same antecedent leaves them as 7, 8, 9. The upper
    // half is the word at +194.
    EXPECT_EQ(Reg(0x124), 0x12340000u | 7);              // the first processor voice last
    EXPECT_EQ(Reg(0x140), 0x40000u | 7);                 // switched on paused
    EXPECT_EQ(Reg(0x304), 0x50810000u);                  // bit 23 from state bit 7
    EXPECT_EQ(Reg(0x2FC), 0u);
    EXPECT_EQ(brackets, (std::vector<uint32_t>{1, 1, 1}));  // each processor voice inside its bracket
    // 0x85 with the playing bit 0x2 added; the pause bit 0x4 stays.
    EXPECT_EQ(ReadGuestU32(v + 144), 0x87u);
    EXPECT_EQ(ReadGuestU32(v + 232), 2u);
    EXPECT_EQ(ReadGuestU32(p + 204), v + 204);            // P, then v, in list 2
    EXPECT_EQ(ReadGuestU32(v + 204), processor + 1748);
    EXPECT_EQ(ReadGuestU32(processor + 704), 0u);
    EXPECT_EQ(Irql(), 0u);
    EXPECT_EQ(calls, (std::vector<std::pair<char, uint32_t>>{{'3', v}}));
    // The last byte of four consecutive 16-byte entries is checked, at offsets 15, 31, 47 and 63.
    const uint32_t entries = ReadGuestU32(v + 236);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(ReadGuestU8(entries + 16 * i + 15), 0x80);

    for (uint32_t r : {0x120u, 0x124u, 0x140u}) WriteGuestU32(kReg + r, kSentinel);
    CallThiscall(kStart, v);  // already started: nothing changes
    EXPECT_EQ(Reg(0x120), kSentinel);
    EXPECT_EQ(ReadGuestU32(v + 144), 0x87u);
}

TEST_F(VoiceStartStopTest, StartingWithoutAVoiceToFollowGoesToTheListHeadAndPlaysTheOutputFirst) {
    const uint32_t out = Voice({50}, 0x3), first = Voice({60}, 0x3), v = Voice({3}, 0x1);
    // List 1 already holds a voice, so a wrong insertion at the tail would show up in the links
    // checked below.
    Link(first + 204, processor + 1740);
    outputs[v] = out;
    modes[v] = {1, 0};
    CallThiscall(kStart, v);
    EXPECT_EQ(Reg(0x120), 0x2FFFFu);  // 0xFFFF with hardware list 2
    EXPECT_EQ(Reg(0x140), 3u);
    EXPECT_EQ(Reg(0x304), 0x50010000u);  // bit 23 cleared: not a stream
    EXPECT_EQ(ReadGuestU32(processor + 1740), v + 204);
    EXPECT_EQ(ReadGuestU32(v + 204), first + 204);
    // The output voice is played, and no 3D commit runs because the flags of v lack 0x10.
    EXPECT_EQ(calls, (std::vector<std::pair<char, uint32_t>>{{'P', out}}));
}

TEST_F(VoiceStartStopTest, StartingWaitsUntilTheChannelHasMoreThan127BytesFree) {
    // The processor frees room a little later; nothing is written to the channel before.
    const uint32_t v = Voice({3}, 0x1);
    modes[v] = {0, 0};
    // Two threads touch this word and the register, so both sides use atomic accesses through the
    // host address of the guest memory.
    uint32_t* free_space = reinterpret_cast<uint32_t*>(GuestPtr(kReg + 0x10));
    __atomic_store_n(free_space, 127u, __ATOMIC_SEQ_CST);  // one byte short
    std::atomic<uint32_t> seen_before{0};
    std::thread processor_side([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        seen_before = __atomic_load_n(reinterpret_cast<uint32_t*>(GuestPtr(kReg + 0x124)), __ATOMIC_SEQ_CST);
        __atomic_store_n(free_space, 128u, __ATOMIC_SEQ_CST);
    });
    // This call can return only after the other thread has raised the free space to 128. A start
    // that did not wait would have written 0x124 within the 30 ms, and seen_before would hold
    // 0x12340003 instead of the sentinel.
    CallThiscall(kStart, v);
    processor_side.join();
    EXPECT_EQ(seen_before.load(), kSentinel);
    EXPECT_EQ(Reg(0x124), 0x12340000u | 3);
}

TEST_F(VoiceStartStopTest, StoppingSwitchesOffOrOnlyClearsTheRunningBit) {
    // The first stop argument selects between switching the voice off (0) and merely clearing its
    // running bit (1). The second asks the call to wait for a pending stop.
    for (uint32_t keep : {0u, 1u}) {
        WriteGuestU32(kReg + 0x128, kSentinel);
        const uint32_t v = Voice({20, 21, 22}, 0xFF);
        WriteGuestU32(v + 232, 1);
        CallThiscall(kStop, v, {keep, 0});
        EXPECT_EQ(Reg(0x2F8), 22u);
        EXPECT_EQ(Reg(0x304), 0x50410000u);  // the last processor voice, without bit 23
        EXPECT_EQ(Reg(0x128), keep != 0 ? kSentinel : 22u);
        // 0xFF loses bits 1 to 5, which leaves 0xC1, and gains bit 28 for the pending stop because
        // the voice is on list 1.
        EXPECT_EQ(ReadGuestU32(v + 144), 0x100000C1u);
        EXPECT_EQ(ReadGuestU32(processor + 704), 0u);
    }
    const uint32_t never = Voice({30}, 0x3);  // on no list: no stop pending, so waiting returns
    CallThiscall(kStop, never, {0, 1});
    EXPECT_EQ(ReadGuestU32(never + 144), 0x1u);
    for (uint32_t state : {0x2u, 0x1u}) {  // without slots, or stopped: nothing is written
        WriteGuestU32(kReg + 0x2F8, kSentinel);
        const uint32_t v = Voice({31}, state);
        CallThiscall(kStop, v, {0, 1});
        EXPECT_EQ(Reg(0x2F8), kSentinel);
        EXPECT_EQ(ReadGuestU32(v + 144), state);
    }
    EXPECT_EQ(Irql(), 0u);
}

TEST_F(VoiceStartStopTest, TheOutputVoiceStopsWithItsLastPlayingMember) {
    const uint32_t out = Voice({50}, 0x3), a = Voice({1}, 0x3), b = Voice({2}, 0x3);
    // Members hang on the output voice's +196 list through their own +220 entries. That list is
    // how the stop can tell whether another member is still playing.
    for (uint32_t m : {a, b}) Link(m + 220, out + 196), outputs[m] = out;
    CallThiscall(kStop, a, {0, 0});
    // Voice b still has state 0x3 at this point, so the output voice must go on.
    EXPECT_TRUE(calls.empty());
    CallThiscall(kStop, b, {0, 0});
    EXPECT_EQ(calls, (std::vector<std::pair<char, uint32_t>>{{'S', out}}));
}

TEST_F(VoiceStartStopTest, PauseAndReleaseWriteOnlyForChangesOfAPlayingVoice) {
    const uint32_t v = Voice({11, 12}, 0x3);
    struct Step {
        uint32_t reason, state, pause_word;
    };
    // The steps run on one voice and build on each other, so their order matters. Reason 8 sets
    // bits 2 and 3 (0x3 to 0xF), reason 4 leaves bit 2 alone (0x7), and 0 clears both. A repeated
    // reason changes nothing and so writes nothing.
    for (const Step& s : {Step{8, 0xF, 0x4000C}, Step{4, 0x7, 0x4000C}, Step{4, 0x7, kSentinel}, Step{0, 0x3, 12}, Step{0, 0x3, kSentinel}}) {
        WriteGuestU32(kReg + 0x140, kSentinel);
        // The extra bits 0x30 must be masked out; they would otherwise turn up in the state.
        CallThiscall(kPause, v, {s.reason | 0x30});
        EXPECT_EQ(ReadGuestU32(v + 144), s.state) << s.reason;
        EXPECT_EQ(Reg(0x140), s.pause_word) << s.reason;
    }
    const uint32_t idle = Voice({13}, 0x1);  // not playing: only the state changes
    CallThiscall(kPause, idle, {4});
    EXPECT_EQ(ReadGuestU32(idle + 144), 0x5u);
    EXPECT_EQ(Reg(0x140), kSentinel);
    CallThiscall(kRelease, idle);
    EXPECT_EQ(Reg(0x12C), kSentinel);
    CallThiscall(kRelease, v);
    // The release covers slots 11 and 12, and the register keeps the later one.
    EXPECT_EQ(Reg(0x12C), 12u);
    EXPECT_EQ(Irql(), 0u);
}

TEST_F(VoiceStartStopTest, AStopStillPendingIsSwitchedOffAndOnlyListedVoicesAwaitTheReport) {
    struct Case {
        uint32_t state, list, after;
    };
    // Lists 0 and 2 keep or set bit 28, while 3 and 5 end with it clear. The first two cases lack
    // the playing bit 0x2 but carry bit 28, and that alone is enough for the voice to be switched
    // off.
    for (const Case& c : {Case{0x10000001, 5, 0x1}, Case{0x10000041, 2, 0x10000041}, Case{0x3, 3, 0x1},
                          Case{0x83, 0, 0x10000081}}) {
        WriteGuestU32(kReg + 0x128, kSentinel);
        const uint32_t v = Voice({24, 25}, c.state);
        WriteGuestU32(v + 232, c.list);
        CallThiscall(kStop, v, {0, 0});
        EXPECT_EQ(Reg(0x128), 25u) << std::hex << c.state;  // switched off
        EXPECT_EQ(ReadGuestU32(v + 144), c.after) << std::hex << c.state << " " << c.list;
    }
}

TEST_F(VoiceStartStopTest, StopPauseAndReleaseWaitForTheirWordsAndNoMore) {
    // One byte short of the words a sequence needs, then exactly them: it runs then, and
    // nothing reaches the channel before.
    uint32_t* free_space = reinterpret_cast<uint32_t*>(GuestPtr(kReg + 0x10));
    struct Case {
        uint32_t routine, reg, words;
    } cases[] = {{kStop, 0x128, 9}, {kPause, 0x140, 3}, {kRelease, 0x12C, 3}};
    // With three slots, a stop needs three words per slot, 36 bytes in all, and a pause or release
    // one word per slot, 12 bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.routine);
        const uint32_t v = Voice({26, 27, 28}, 0x3);
        WriteGuestU32(kReg + c.reg, kSentinel);
        __atomic_store_n(free_space, 4 * c.words - 1, __ATOMIC_SEQ_CST);
        std::atomic<uint32_t> seen_before{0};
        std::atomic<bool> done{false}, needed_more{false};
        std::thread processor_side([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            seen_before = __atomic_load_n(reinterpret_cast<uint32_t*>(GuestPtr(kReg + c.reg)), __ATOMIC_SEQ_CST);
            __atomic_store_n(free_space, 4 * c.words, __ATOMIC_SEQ_CST);
            // The thread gives the call up to a second to finish with exactly the needed room.
            // After that it frees more, so a routine that waits for too much fails the test
            // instead of hanging it.
            for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!done) needed_more = true, __atomic_store_n(free_space, 0x400u, __ATOMIC_SEQ_CST);
        });
        if (c.routine == kStop)
            CallThiscall(kStop, v, {0, 0});
        else if (c.routine == kPause)
            CallThiscall(kPause, v, {4});
        else
            CallThiscall(kRelease, v);
        // This must be set before the join; otherwise the thread would use up its second and
        // report needed_more for a call that had finished.
        done = true;
        processor_side.join();
        EXPECT_EQ(seen_before.load(), kSentinel);
        EXPECT_FALSE(needed_more.load());
        // The mask drops the pause bit 0x40000, so one check serves the three registers.
        EXPECT_EQ(Reg(c.reg) & 0xFFFF, 28u);
    }
}

}  // namespace TW_TEST_FILE_ID
