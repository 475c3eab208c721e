// The audio-processor object: voice slots, the interrupt and its deferred service with
// fake kernel and hardware routines and a plain-memory register window.
#include <algorithm>
#include <string>
#include <tuple>

#include "internals_fixture.h"

namespace TW_TEST_FILE_ID {

// Guest code addresses the tests enter directly. kAlloc, kFree, kRouting and kOutputMode are
// called with the object in ecx, while the interrupt entry, the bit-taking routine and the service
// are stdcalls that get the processor as a stack argument.
constexpr uint32_t kAlloc = 0x1e67c8, kFree = 0x1e68ca, kInterruptEntry = 0x1e7114, kTakeBits = 0x1e6a07,
                   kServiceEntry = 0x1e6f21, kRouting = 0x1e6d06, kOutputMode = 0x1e6ccf;
// Unlike the addresses above, these are slots that hold a pointer to a kernel routine. The set-up
// stores the address of a fake in them, and CallsTo is asked by slot address, not by routine
// address.
constexpr uint32_t kQueueDpc = 0x22956c, kSynchronize = 0x2295a8, kStall = 0x229554;

// The object under test is a raw zeroed block read and written by offset. Free-slot counts sit at
// +652 (slots 64 to 255) and +654 (slots 0 to 63), the busy word at +704, the table of slot owners
// at +708, pending interrupt bits at +1764 and bits taken by the service at +1772. Voices hang on
// ring lists whose heads start at +1732, just past table entry 255 (708 + 4 x 256).
class AudioProcessorTest : public DsoundInternalsFixture {
protected:
    // voice_table is the method table shared by the voices of a test; only its entry at +20 is
    // filled in.
    uint32_t processor = 0, listener = 0, voice_table = 0;
    // The voices whose +20 method ran, in call order, so both a missing and a doubled resend show
    // up.
    std::vector<uint32_t> resent;

    void SetUp() override {
        DsoundInternalsFixture::SetUp();
        // The device takes the processor object from pool memory it asks zeroed: the slot
        // table, the busy count and the interrupt words start at 0.
        processor = AllocZeroedData(4096);
        // Reached through the pointer at +12. The tests use its configuration word at +8 and 32
        // routing words from +136, which end at +264 and so fit the 512 bytes.
        listener = AllocData(512);
        WriteGuestU32(processor + 12, listener);
        // An empty ring list is a head whose two words both point at the head itself. Zeroed
        // memory is not an empty list: a walk would follow address 0, so the five heads are linked
        // before any routine runs.
        for (uint32_t h : {1732u, 1740u, 1748u, 1756u, 1876u}) WriteWords(processor + h, {processor + h, processor + h});
        // 192 and 64 are the sizes of the two slot ranges, 64 to 255 and 0 to 63, matching the
        // all-free table above them. A test that fills table entries by hand has to set the counts
        // itself.
        WriteGuestU16(processor + 652, 192);
        WriteGuestU16(processor + 654, 64);
        KernelSlot(kQueueDpc, 3);
        KernelSlot(kStall, 1);
        // KeSynchronizeExecution: runs the routine it is given on its context (stdcall, one
        // argument) and answers the routine's al.
        WriteGuestU32(kSynchronize, FakeAt(Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          kernel_calls.push_back({kSynchronize, ReadGuestU32(c->esp), a});
                          EXPECT_EQ(a[0], 0x1ee798u);
                          EXPECT_EQ(a[1], kTakeBits);
                          // The routine runs on a copy of the context, so its register changes do
                          // not reach the interrupted caller. Its stack starts 0x40 bytes below
                          // the caller's, then takes the argument and the return marker.
                          GuestContext t = *c;
                          t.esp = c->esp - 0x40;
                          t.esp -= 4;
                          WriteGuestU32(t.esp, a[2]);
                          t.esp -= 4;
                          WriteGuestU32(t.esp, kHostCallReturnMarker);
                          LookupGuestFunction(a[1])(&t);
                          // Eight bytes were pushed, so esp comes back to this value only if the
                          // routine popped its return address and its one argument, as a stdcall
                          // must.
                          EXPECT_EQ(t.esp, c->esp - 0x40);
                          // Only al carries the routine's answer; the upper bytes of eax may hold
                          // leftovers and are masked away.
                          return t.eax & 0xFF;
                      })));
        Fake(0x1ea8b5, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
        // The word at 0x1ee828 points at the echo word that the handshake polls. Nothing here
        // answers it, so a service run goes through the whole polling limit unless a test writes
        // the echo.
        WriteGuestU32(0x1ee828, AllocData(4));
        voice_table = AllocData(32);
        // The resend method: called with the voice in ecx and no stack arguments, so ecx alone
        // tells which voice was resent.
        WriteGuestU32(voice_table + 20, FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                          resent.push_back(c->ecx);
                          return 0u;
                      })));
    }
    // A voice that wants `count` slots (+228). Flag 0x10 in its settings asks for the low range 0
    // to 63; without it the high range is tried first. The slot words from +132 start as -1,
    // meaning unused. Three are set here, so a test with a fourth word writes it itself, and the
    // list links at +204 and +212 are left to the tests as well.
    uint32_t Voice(uint32_t count, uint32_t flags) {
        const uint32_t v = AllocData(256), settings = AllocData(64);
        WriteGuestU32(v, voice_table);
        WriteGuestU32(settings + 8, flags);
        WriteGuestU32(v + 244, settings);
        WriteGuestU32(v + 228, count);
        WriteWords(v + 132, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF});
        return v;
    }
    // The free counts as {high range, low range}, in that order in every comparison.
    std::vector<uint32_t> Free() { return {ReadGuestU16(processor + 652), ReadGuestU16(processor + 654)}; }
};

TEST_F(AudioProcessorTest, VoicesTakeTheLowestFreeSlotsOfTheirRange) {
    // The flat voice wants two slots and gets 64 and 65, which takes the high count from 192 to
    // 190; the 0x10 voice gets slot 0, which takes the low count from 64 to 63. The third slot
    // word of the flat voice stays -1 because only two were asked for.
    const uint32_t flat = Voice(2, 0), spatial = Voice(1, 0x10);
    EXPECT_EQ(CallThiscall(kAlloc, processor, {flat}), 0u);
    EXPECT_EQ(ReadWords(flat + 132, 3), (std::vector<uint32_t>{64, 65, 0xFFFFFFFF}));
    EXPECT_EQ(CallThiscall(kAlloc, processor, {spatial}), 0u);
    EXPECT_EQ(ReadGuestU32(spatial + 132), 0u);
    EXPECT_EQ(ReadGuestU32(processor + 708 + 4 * 65), flat);
    EXPECT_EQ(ReadGuestU32(processor + 708), spatial);
    EXPECT_EQ(Free(), (std::vector<uint32_t>{190, 63}));
    CallThiscall(kFree, processor, {flat});
    CallThiscall(kFree, processor, {spatial});
    EXPECT_EQ(Free(), (std::vector<uint32_t>{192, 64}));
    EXPECT_EQ(ReadWords(flat + 132, 2), (std::vector<uint32_t>{0xFFFFFFFF, 0xFFFFFFFF}));
    EXPECT_EQ(ReadGuestU32(processor + 708 + 4 * 64), 0u);
    // The busy word and the interrupt level must both be back at 0 after the calls, which shows
    // that each raise was undone.
    EXPECT_EQ(ReadGuestU32(processor + 704), 0u);
    EXPECT_EQ(Irql(), 0u);
}

TEST_F(AudioProcessorTest, AVoiceTakesLowSlotsWhenTheHighOnesRunOutOrFailsWithoutChange) {
    for (uint32_t s = 64; s < 255; ++s) WriteGuestU32(processor + 708 + 4 * s, 0xF111ED);  // only 255 free
    WriteGuestU16(processor + 652, 1);
    // Slot 0 is taken too, so the low search has to skip it. The low count is left at 64, hence 62
    // after slots 1 and 2 are handed out.
    WriteGuestU32(processor + 708 + 4 * 0, 0xF111ED);
    const uint32_t v = Voice(3, 0);
    // Three slots are wanted and the high range has one: 255 comes first, then the two lowest free
    // low slots, 1 and 2. One voice may thus hold slots of both ranges.
    EXPECT_EQ(CallThiscall(kAlloc, processor, {v}), 0u);
    EXPECT_EQ(ReadWords(v + 132, 3), (std::vector<uint32_t>{255, 1, 2}));
    EXPECT_EQ(Free(), (std::vector<uint32_t>{0, 62}));
    // The table still shows slots 3 to 63 as free, but the counts say 0 and 2 while three are
    // wanted. The refusal therefore follows the counts, and it comes before any slot word, table
    // entry or count is changed.
    WriteGuestU16(processor + 654, 2);
    const uint32_t w = Voice(3, 0x10);
    EXPECT_EQ(CallThiscall(kAlloc, processor, {w}), 0x88780032u);
    EXPECT_EQ(Free(), (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(ReadGuestU32(w + 132), 0xFFFFFFFFu);
}

TEST_F(AudioProcessorTest, FreeingClearsEachSlotWordAsItIsAndStopsAtTheFirstUnused) {
    // Slot words are whole numbers: 300 clears table entry 300 (not 300 & 0xFF) and counts
    // as a high slot; the -1 after it ends the walk before the last word.
    const uint32_t v = Voice(4, 0);
    // Traced: 300 clears its entry and raises the high count from 10 to 11, 5 clears its entry and
    // raises the low count from 20 to 21, and -1 ends the walk. The count of 4 would have allowed
    // 70, but it is not reached.
    WriteWords(v + 132, {300, 5, 0xFFFFFFFF, 70});
    // Each entry gets a marker of its own, so a cleared entry differs from an untouched one. Entry
    // 44 is filled because 300 & 0xFF is 44: a routine that cut the slot to a byte would clear
    // that one instead.
    for (uint32_t s : {300u, 44u, 5u, 70u}) WriteGuestU32(processor + 708 + 4 * s, 0xC0DE0000 + s);
    WriteGuestU16(processor + 652, 10);
    WriteGuestU16(processor + 654, 20);
    CallThiscall(kFree, processor, {v});
    EXPECT_EQ(ReadGuestU32(processor + 708 + 4 * 300), 0u);
    EXPECT_EQ(ReadGuestU32(processor + 708 + 4 * 44), 0xC0DE0000u + 44);
    EXPECT_EQ(ReadGuestU32(processor + 708 + 4 * 5), 0u);
    EXPECT_EQ(ReadGuestU32(processor + 708 + 4 * 70), 0xC0DE0000u + 70);
    EXPECT_EQ(ReadWords(v + 132, 4), (std::vector<uint32_t>{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 70}));
    EXPECT_EQ(Free(), (std::vector<uint32_t>{11, 21}));
    // Without a -1 the count ends the walk: the word past it stays, and so does its entry.
    const uint32_t w = Voice(1, 0);
    // The count is 1, so only 44 is freed, which raises the low count from 21 to 22. Entry 44
    // still holds its marker from above, so this is also the first time it is cleared.
    WriteWords(w + 132, {44, 70});
    CallThiscall(kFree, processor, {w});
    EXPECT_EQ(ReadGuestU32(processor + 708 + 4 * 44), 0u);
    EXPECT_EQ(ReadGuestU32(processor + 708 + 4 * 70), 0xC0DE0000u + 70);
    EXPECT_EQ(ReadWords(w + 132, 2), (std::vector<uint32_t>{0xFFFFFFFF, 70}));
    EXPECT_EQ(Free(), (std::vector<uint32_t>{11, 22}));
    EXPECT_EQ(Irql(), 0u);
}

TEST_F(AudioProcessorTest, TheInterruptCollectsItsBitsAndTheServiceResendsOnce) {
    // Bit 0 decides whether the interrupt belongs to the processor. 0x40 lacks it, so the entry
    // answers 0 and records no pending bits; 0x41 below has it and is answered with 1.
    WriteGuestU32(0xFE801000, 0x40);  // not the processor's: not acknowledged
    EXPECT_EQ(CallStdcall(kInterruptEntry, {0x1ee798, processor}), 0u);
    EXPECT_EQ(ReadGuestU32(0xFE801000), 0x40u);
    EXPECT_EQ(ReadGuestU32(processor + 1764), 0u);
    WriteGuestU32(0xFE801000, 0x41);
    EXPECT_EQ(CallStdcall(kInterruptEntry, {0x1ee798, processor}), 1u);
    EXPECT_EQ(ReadGuestU32(processor + 1764), 0x41u);
    ASSERT_EQ(CallsTo(kQueueDpc).size(), 1u);
    // The queued DPC is the one embedded at +1780, with both system arguments 0. The service is
    // later called with this same address as its first argument.
    EXPECT_EQ(CallsTo(kQueueDpc)[0].args, (std::vector<uint32_t>{processor + 1780, 0, 0}));
    const uint32_t a = Voice(1, 0), b = Voice(1, 0), c = Voice(1, 0);
    // Each list gets one voice, linked both ways between head and entry. The list at +1756 links
    // its voices through +212 where the others use +204, so the service has to subtract a
    // different offset to get from the entry back to the voice; a mix-up would put an address 8
    // bytes off into ecx.
    for (auto [v, head, entry] : {std::tuple{a, 1732u, 204u}, std::tuple{b, 1748u, 204u}, std::tuple{c, 1756u, 212u}}) {
        WriteWords(v + entry, {processor + head, processor + head});
        WriteWords(processor + head, {v + entry, v + entry});
    }
    // The deferred-routine signature: the DPC, its context (the processor) and two system
    // arguments, unused here.
    CallStdcall(kServiceEntry, {processor + 1780, processor, 0, 0});
    // One resend for each voice, in the order of the heads +1732, +1748, +1756. The last list is
    // emptied by the service, as its head pointing at itself shows below.
    EXPECT_EQ(resent, (std::vector<uint32_t>{a, b, c}));
    EXPECT_EQ(ReadGuestU32(processor + 1772), 0u);
    EXPECT_EQ(ReadGuestU32(processor + 1756), processor + 1756);
    EXPECT_EQ(CallsTo(kStall).size(), 100u);  // the echo never came: the handshake gives up
    EXPECT_EQ(ReadGuestU32(processor + 704), 0u);
    // Taking the bits merges them instead of overwriting: 0x9 | 0x40 gives 0x49 in the taken word,
    // and the pending word is cleared. Bits taken earlier but not yet served are thus kept.
    WriteGuestU32(processor + 1764, 0x9);
    WriteGuestU32(processor + 1772, 0x40);
    EXPECT_EQ(CallStdcall(kTakeBits, {processor}) & 0xFF, 1u);
    EXPECT_EQ(ReadGuestU32(processor + 1764), 0u);
    EXPECT_EQ(ReadGuestU32(processor + 1772), 0x49u);
}

TEST_F(AudioProcessorTest, ResetRestartsTheHardwareInOrderAndRestoresTheSuspendState) {
    // Each fake records (name, ecx, stack arguments, the shared block's +2064 word); the
    // stdcalls' ecx is whatever was left, so it is not compared (0 below).
    struct Step {
        // The +2064 word is sampled at each call because it dates the register writes between
        // calls: it reads 0x5151 through block_2000, 0 from unit_a on, and 3 from the second
        // interrupts call on.
        std::string name;
        uint32_t ecx;
        std::vector<uint32_t> args;
        uint32_t word_2064;
    };
    std::vector<Step> steps;
    // The part addresses are mere tokens: the fakes only record them from ecx and never read
    // through them. `shared` is real memory, since the reset writes to it.
    const uint32_t shared = AllocData(4096), memory = 0x7E0010, channel_a = 0x7E0024, channel_b = 0x7E0038;
    WriteGuestU32(0x1ee8a0, shared);
    // These words start out nonzero so that the zeros expected after the reset prove a write.
    WriteGuestU32(shared + 2064, 0x5151);
    WriteGuestU32(shared + 2048, 0x6161);
    WriteGuestU32(0xFE83FFFC, 0x7171);
    WriteGuestU32(0xFE85FFFC, 0x8181);
    WriteWords(processor + 16, {memory, 0, channel_a, channel_b});
    // Bit 3 is the reset request and is set in both words. The reset drops just that bit, 0x4F to
    // 0x47 and 0x49 to 0x41, so other bits that wait for service survive it.
    WriteGuestU32(processor + 1764, 0x4F);
    WriteGuestU32(processor + 1772, 0x49);
    auto record = [&](uint32_t address, const char* name, int count, uint32_t result = 0) {
        // `name` and `result` are captured by value because they are parameters of `record` and
        // are gone when the fake runs. `steps` and `shared` live in the test body and can be
        // captured by reference.
        Fake(address, Stdcall(count, [&, name, result](GuestContext* c, const std::vector<uint32_t>& a) {
                 steps.push_back({name, c->ecx, a, ReadGuestU32(shared + 2064)});
                 return result;
             }));
    };
    // The suspend call answers the former state, 0x23. The last expected step passes this value
    // back, which is how the reset leaves the state as it found it.
    record(0x1ead2a, "suspend", 1, 0x23);
    record(0x1ea87e, "interrupts", 1);
    record(0x1ec096, "channel_reset", 0);
    record(0x1eaaa3, "block_2000", 0);
    record(0x1ea511, "unit_a", 0);
    record(0x1ea635, "unit_b", 0);
    record(0x1e622b, "memory_restore", 0);
    record(0x1ec156, "channel_run", 1);
    const uint32_t hw = processor + 8;
    CallThiscall(0x1e6a33, processor, {});
    // The order matters: interrupts are off before the channels are reset and on again only after
    // the memory is restored, and the channels run last, just before the suspend state is put
    // back.
    const std::vector<Step> expected = {
        {"suspend", 0, {1}, 0x5151},
        {"interrupts", 0, {0}, 0x5151},
        {"channel_reset", channel_a, {}, 0x5151},
        {"channel_reset", channel_b, {}, 0x5151},
        {"block_2000", hw, {}, 0x5151},
        {"unit_a", hw, {}, 0},
        {"unit_b", hw, {}, 0},
        {"memory_restore", memory, {}, 0},
        {"interrupts", 0, {1}, 3},
        {"channel_run", channel_a, {0xFFFFFFFF}, 3},
        {"channel_run", channel_b, {0xFFFFFFFF}, 3},
        {"suspend", 0, {0x23}, 3},
    };
    // Stops the test on a length mismatch, because the loop indexes both lists by the same i.
    ASSERT_EQ(steps.size(), expected.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].name, expected[i].name) << i;
        EXPECT_EQ(steps[i].args, expected[i].args) << i;
        EXPECT_EQ(steps[i].word_2064, expected[i].word_2064) << i;
        if (expected[i].name != "suspend" && expected[i].name != "interrupts")
            EXPECT_EQ(steps[i].ecx, expected[i].ecx) << i;
    }
    EXPECT_EQ(ReadGuestU32(shared + 2048), 0u);
    EXPECT_EQ(ReadGuestU32(0xFE83FFFC), 0u);
    EXPECT_EQ(ReadGuestU32(0xFE85FFFC), 0u);
    EXPECT_EQ(ReadGuestU32(processor + 1764), 0x47u);
    EXPECT_EQ(ReadGuestU32(processor + 1772), 0x41u);
    ASSERT_EQ(CallsTo(kStall).size(), 1u);
    EXPECT_EQ(CallsTo(kStall)[0].args, std::vector<uint32_t>{10000});
}

TEST_F(AudioProcessorTest, ASuspendStateOfZeroIsNotRestored) {
    std::vector<uint32_t> suspends;
    // The reset writes through this pointer, so it needs real memory even though this test looks
    // only at the suspend calls.
    WriteGuestU32(0x1ee8a0, AllocData(4096));
    Fake(0x1ead2a, Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
             suspends.push_back(a[0]);
             return 0u;
         }));
    for (uint32_t address : {0x1ea87eu}) Fake(address, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    for (uint32_t address : {0x1ec096u, 0x1eaaa3u, 0x1ea511u, 0x1ea635u, 0x1e622bu})
        Fake(address, Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    Fake(0x1ec156, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    CallThiscall(0x1e6a33, processor, {});
    // The first call's answer is 0, so no second call follows. With the answer 0x23 of the test
    // before, there were two.
    EXPECT_EQ(suspends, std::vector<uint32_t>{1});
}

TEST_F(AudioProcessorTest, TheShutdownRoutineMarksTheLibraryFailedAndStopsEveryListedVoice) {
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> stops;
    std::vector<uint32_t> hw_stops;
    Fake(0x1e82b7, Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             stops.push_back({c->ecx, a});
             // Checked from inside the stop, since the busy word is back at 0 by the time the
             // routine returns.
             EXPECT_EQ(ReadGuestU32(processor + 704), 1u);  // the lists are being walked
             return 0u;
         }));
    Fake(0x1eae8f, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             hw_stops.push_back(c->ecx);
             return 0u;
         }));
    const uint32_t a = Voice(1, 0), b = Voice(1, 0), c = Voice(1, 0);
    // One voice on each of three lists, all linked through +204. The stops are expected in head
    // order: +1732, +1740, +1748.
    for (auto [v, head] : {std::pair{a, 1732u}, std::pair{b, 1740u}, std::pair{c, 1748u}}) {
        WriteWords(v + 204, {processor + head, processor + head});
        WriteWords(processor + head, {v + 204, v + 204});
    }
    WriteGuestU32(0x1ee0dc, 0);
    // The routine receives only the address of the registration record at +3932, so it has to work
    // out the processor from that address.
    CallStdcall(0x1e6d59, {processor + 3932});
    EXPECT_EQ(ReadGuestU32(0x1ee0dc), 1u);
    EXPECT_EQ(stops, (std::vector<std::pair<uint32_t, std::vector<uint32_t>>>{{a, {0, 0}}, {b, {0, 0}}, {c, {0, 0}}}));
    EXPECT_EQ(hw_stops, std::vector<uint32_t>{processor + 8});
    EXPECT_EQ(ReadGuestU32(processor + 704), 0u);
    EXPECT_EQ(Irql(), 0u);
}

TEST_F(AudioProcessorTest, InitConnectsTheInterruptProgramsTheOutputsAndReadsTheConfiguration) {
    // The fakes below read these three by reference at call time, so later assignments change what
    // the same fakes answer without installing them again.
    uint32_t setup_result = 0, page_map_result = 0, connected = 1;
    std::vector<uint32_t> page_map_sizes, enables;
    Fake(0x1eaf33, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             EXPECT_EQ(c->ecx, processor + 8);
             return setup_result;
         }));
    const uint32_t page_map_table = AllocData(8);
    // The page map is a sub-object at +664 with its own method table. Its second entry is the one
    // called, with a size as the only stack argument.
    WriteWords(page_map_table, {0, FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                                    EXPECT_EQ(c->ecx, processor + 664);
                                    page_map_sizes.push_back(a[0]);
                                    return page_map_result;
                                }))});
    WriteGuestU32(processor + 664, page_map_table);
    Fake(0x1ea87e, Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
             enables.push_back(a[0]);
             return 0u;
         }));
    KernelSlot(0x229494, 3);
    KernelSlot(0x229478, 2);
    KernelSlot(0x229540, 2, [this](const std::vector<uint32_t>& a) {
        WriteGuestU8(a[1], 0x1B);  // the level
        return 0x6Du;              // the vector
    });
    KernelSlot(0x229550, 7);
    // The upper bytes are deliberate noise: with `connected` at 0 the answer is 0xABCDEF00, which
    // is not zero as a whole. Only a test of al sees the failure.
    KernelSlot(0x22954c, 1, [&](const std::vector<uint32_t>&) { return 0xABCDEF00u | connected; });
    KernelSlot(0x229548, 2);
    WriteGuestU32(0xFE820010, 4);
    // The values start at 0x18 so that bits above the low three are set. Init must mask them off:
    // n = 0 gives 0x18 & 7 = 0 and n = 31 gives 0x37 & 7 = 7.
    for (uint32_t n = 0; n < 32; ++n) WriteGuestU32(listener + 136 + 4 * n, 0x18 + n);

    // Audio configuration words and the alternative output flag they give.
    for (auto [config, alternative] : {std::pair{0x10000u, 1u}, {0x80010000u, 0u}, {0x10002u, 1u}, {0x2u, 1u},
                                       {0x3u, 0u}, {0x20000u, 0u}}) {
        // Emptied on each pass, so the checks after the loop, which index from 0, see the calls of
        // the last pass alone. page_map_sizes and enables keep growing, which is why they are read
        // with back().
        kernel_calls.clear();
        WriteGuestU32(listener + 8, config);
        // 0x77 is neither of the two expected values, so a pass cannot succeed on what the pass
        // before it left.
        WriteGuestU32(processor + 100, 0x77);
        EXPECT_EQ(CallThiscall(0x1e7120, processor, {}), 0u) << config;
        EXPECT_EQ(ReadGuestU32(processor + 100), alternative) << std::hex << config;
    }
    EXPECT_EQ(page_map_sizes.back(), 2047u);
    EXPECT_EQ(enables.back(), 1u);
    // Two DPCs are set up, both with the processor as context: the service at +1780 and a second
    // routine at +1848. The timer at +1808 lies between them.
    ASSERT_EQ(CallsTo(0x229494).size(), 2u);
    EXPECT_EQ(CallsTo(0x229494)[0].args, (std::vector<uint32_t>{processor + 1780, 0x1e6f21, processor}));
    EXPECT_EQ(CallsTo(0x229494)[1].args, (std::vector<uint32_t>{processor + 1848, 0x1e6d4d, processor}));
    EXPECT_EQ(CallsTo(0x229478)[0].args, (std::vector<uint32_t>{processor + 1808, 0}));
    EXPECT_EQ(CallsTo(0x229540)[0].args[0], 5u);
    // The vector 0x6D comes from the lookup's return value and the level 0x1B from the byte it
    // wrote through its second argument; each must land in its own place here.
    EXPECT_EQ(CallsTo(0x229550)[0].args, (std::vector<uint32_t>{0x1ee798, 0x1e7114, processor, 0x6D, 0x1B, 0, 1}));
    EXPECT_EQ(CallsTo(0x22954c)[0].args, std::vector<uint32_t>{0x1ee798});
    // The status register is written with all ones once the connect has succeeded; the failing
    // case below leaves its seed 0x1234 alone.
    EXPECT_EQ(ReadGuestU32(0xFE801000), 0xFFFFFFFFu);
    EXPECT_EQ(ReadGuestU32(processor + 3932), 0x1e6d59u);
    // The second argument 1 registers the shutdown record; destruction passes 0 for the same
    // record.
    EXPECT_EQ(CallsTo(0x229548)[0].args, (std::vector<uint32_t>{processor + 3932, 1}));
    for (uint32_t n : {0u, 31u}) EXPECT_EQ(ReadGuestU32(0xFE820200 + 4 * n), (0x18 + n) & 7);

    // A failed connect gives E_FAIL before the status register or the shutdown registration.
    connected = 0;
    kernel_calls.clear();
    WriteGuestU32(0xFE801000, 0x1234);
    EXPECT_EQ(CallThiscall(0x1e7120, processor, {}), 0x80004005u);
    EXPECT_EQ(ReadGuestU32(0xFE801000), 0x1234u);
    EXPECT_TRUE(CallsTo(0x229548).empty());
    // The hardware set-up's and the page map's negative results come back as they are.
    connected = 1;
    // A failing page map ends the call before either DPC is initialised, and its code is returned
    // unchanged.
    page_map_result = 0x8007000E;
    kernel_calls.clear();
    EXPECT_EQ(CallThiscall(0x1e7120, processor, {}), 0x8007000Eu);
    EXPECT_TRUE(CallsTo(0x229494).empty());
    // page_map_result is still a failure here. Getting 0x80004321 with no new page-map call shows
    // that the hardware set-up runs first and ends the routine by itself.
    setup_result = 0x80004321;
    const size_t maps = page_map_sizes.size();
    EXPECT_EQ(CallThiscall(0x1e7120, processor, {}), 0x80004321u);
    EXPECT_EQ(page_map_sizes.size(), maps);
    EXPECT_EQ(Irql(), 0u);
}

TEST_F(AudioProcessorTest, TheConstructorsTailEntryEmptiesTheLastTwoListsAndSetsTheSlotCounts) {
    // Entered with esi = the object and the caller's esi saved above the return address.
    const uint32_t object = AllocData(4096);
    // The tail entry starts after the first of these heads has been dealt with, so +1732 must keep
    // its junk while +1756 and +1876 are linked to themselves.
    for (uint32_t h : {1732u, 1756u, 1876u}) WriteWords(object + h, {0xDEAD0000 + h, 0xBEEF0000 + h});
    WriteGuestU16(object + 652, 7);
    WriteGuestU16(object + 654, 9);
    PrepareCall({0x51515151});
    // Stands for the esi that the skipped start of the constructor would have saved; the tail pops
    // it before returning.
    guest::Push(&ctx, 0x5E5E5E5E);
    const uint32_t esp = ctx.esp;
    ctx.esi = object;
    // Junk in ecx: at this point the object has to come from esi alone.
    ctx.ecx = 0xECECECEC;
    guest::Invoke(&ctx, 0x1e6723);
    EXPECT_EQ(ctx.eax, object);
    EXPECT_EQ(ctx.esi, 0x5E5E5E5Eu);
    EXPECT_EQ(ctx.esp, esp + 4 + 4 + 4);  // the saved esi, the return address and the argument
    for (uint32_t h : {1756u, 1876u}) EXPECT_EQ(ReadWords(object + h, 2), (std::vector<uint32_t>{object + h, object + h}));
    EXPECT_EQ(ReadWords(object + 1732, 2), (std::vector<uint32_t>{0xDEAD0000 + 1732, 0xBEEF0000 + 1732}));
    EXPECT_EQ(ReadGuestU16(object + 652), 192u);
    EXPECT_EQ(ReadGuestU16(object + 654), 64u);
}

TEST_F(AudioProcessorTest, ConstructionBuildsThePartsFromTheListenerStateAndEmptiesEveryList) {
    // The recorded word at +0 tells when the method table changes: the base table 0x2638D0 is in
    // place while the first three parts are built, and 0x2639C8 by the time the page map is.
    std::vector<std::tuple<std::string, uint32_t, std::vector<uint32_t>, uint32_t>> parts;  // with +0 at the time
    const uint32_t object = AllocData(4096), state = AllocData(264);
    for (auto [address, name, count] : {std::tuple{0x1eab65u, "hardware", 1}, {0x1e5d59u, "context", 1},
                                        {0x1eb3b7u, "i3dl2", 1}, {0x1eb205u, "page_map", 0}})
        Fake(address, Stdcall(count, [&, name = name](GuestContext* c, const std::vector<uint32_t>& a) {
                 parts.push_back({name, c->ecx, a, ReadGuestU32(object)});
                 // A constructor returns its object, so the fakes hand ecx back.
                 return c->ecx;
             }));
    for (uint32_t h : {1732u, 1740u, 1748u, 1756u, 1876u}) WriteWords(object + h, {1, 2});
    EXPECT_EQ(CallThiscall(0x1e66c6, object, {state}), object);
    using Part = std::tuple<std::string, uint32_t, std::vector<uint32_t>, uint32_t>;
    // The parts are fed from different places of the one state block: its start, +20 and +84. The
    // page map takes no argument.
    EXPECT_EQ(parts, (std::vector<Part>{{"hardware", object + 8, {state}, 0x2638D0},
                                        {"context", object + 84, {state + 20}, 0x2638D0},
                                        {"i3dl2", object + 104, {state + 84}, 0x2638D0},
                                        {"page_map", object + 664, {}, 0x2639C8}}));
    // The second word, at +4, starts at 1. The fake hardware constructor writes nothing, so the
    // table at +8 checked next was stored by the outer constructor.
    EXPECT_EQ(ReadWords(object, 2), (std::vector<uint32_t>{0x2639C8, 1}));
    EXPECT_EQ(ReadGuestU32(object + 8), 0x2639C4u);
    for (uint32_t h : {1732u, 1740u, 1748u, 1756u, 1876u})
        EXPECT_EQ(ReadWords(object + h, 2), (std::vector<uint32_t>{object + h, object + h})) << h;
    EXPECT_EQ(ReadGuestU16(object + 652), 192u);
    EXPECT_EQ(ReadGuestU16(object + 654), 64u);
}

TEST_F(AudioProcessorTest, OutputModeAndRoutingKeepTheirLowThreeBits) {
    WriteGuestU32(0xFE820010, 4);
    for (uint32_t n = 0; n < 32; ++n) WriteGuestU32(listener + 136 + 4 * n, 0xA0 + n);
    // 0x1F & 7 is 7. The mode register at 0xFE820280 follows directly on the 32 routing words,
    // since 0x200 + 4 x 32 = 0x280.
    EXPECT_EQ(CallThiscall(kOutputMode, processor, {0x1F}), 0u);
    EXPECT_EQ(ReadGuestU32(0xFE820280), 7u);
    for (uint32_t n : {0u, 5u, 31u}) {
        EXPECT_EQ(CallThiscall(kRouting, processor, {n}), 0u);
        // For n = 5 the listener word is 0xA5, stored as 5; for n = 31 it is 0xBF, stored as 7.
        // The listener's own word is the source and n only the index.
        EXPECT_EQ(ReadGuestU32(0xFE820200 + 4 * n), (0xA0 + n) & 7);
    }
    EXPECT_EQ(Irql(), 0u);
}

TEST_F(AudioProcessorTest, DestructionUndoesOnlyWhatTheSetUpLeftAndRestoresTheBaseTable) {
    std::vector<std::pair<std::string, uint32_t>> parts;  // name, ecx
    Fake(0x1eae8f, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             // The set-up below puts junk in both table words, so finding the processor's tables
             // here shows that destruction restores them before it calls any part.
             EXPECT_EQ(ReadGuestU32(processor), 0x2639C8u);
             EXPECT_EQ(ReadGuestU32(processor + 8), 0x2639C4u);
             parts.push_back({"hw_stop", c->ecx});
             return 0u;
         }));
    Fake(0x1eb221, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             parts.push_back({"page_map", c->ecx});
             return 0u;
         }));
    Fake(0x1eae39, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             parts.push_back({"hardware", c->ecx});
             return 0u;
         }));
    for (uint32_t slot : {0x22958cu, 0x229484u, 0x2295a4u}) KernelSlot(slot, 1);
    KernelSlot(0x229548, 2);

    // Everything set up: connected, both DPCs initialised (type 19) but only the first
    // removed when the second's type differs, the shutdown routine registered.
    WriteWords(processor, {0x11111111, 1, 0x22222222});
    // A nonzero first word of the interrupt object counts as connected. Destruction disconnects it
    // and clears the word, so that a second run skips the step.
    WriteGuestU32(0x1ee798, 0x3A3A3A3A);
    WriteGuestU16(processor + 1780, 19);
    WriteGuestU16(processor + 1848, 18);
    WriteGuestU32(processor + 3932, 0x1e6d59);
    CallThiscall(0x1e6d75, processor, {});
    EXPECT_EQ(ReadGuestU32(0x1ee798), 0u);
    EXPECT_EQ(CallsTo(0x22958c).at(0).args, std::vector<uint32_t>{0x1ee798});
    EXPECT_EQ(CallsTo(0x229484).at(0).args, std::vector<uint32_t>{processor + 1808});
    ASSERT_EQ(CallsTo(0x2295a4).size(), 1u);
    EXPECT_EQ(CallsTo(0x2295a4)[0].args, std::vector<uint32_t>{processor + 1780});
    // ~19 in 16 bits is 0xFFEC. With the type inverted the DPC no longer passes for an initialised
    // one and is not removed twice.
    EXPECT_EQ(ReadGuestU16(processor + 1780), 0xFFECu);  // its type word inverted
    EXPECT_EQ(ReadGuestU16(processor + 1848), 18u);
    EXPECT_EQ(CallsTo(0x229548).at(0).args, (std::vector<uint32_t>{processor + 3932, 0}));
    EXPECT_EQ(ReadGuestU32(processor + 3932), 0u);
    // The hardware is stopped first and destroyed last, with the page map taken down in between.
    EXPECT_EQ(parts, (std::vector<std::pair<std::string, uint32_t>>{
                         {"hw_stop", processor + 8}, {"page_map", processor + 664}, {"hardware", processor + 8}}));
    EXPECT_EQ(ReadGuestU32(processor), 0x2638D0u);

    // Nothing set up: only the timer is cancelled; the second DPC alone is removed.
    kernel_calls.clear();
    // The interrupt word and the shutdown record were cleared by the first run and stay so. The
    // first DPC carries the inverted type and the second a valid one, which reverses the earlier
    // case.
    WriteGuestU16(processor + 1780, 0xFFEC);
    WriteGuestU16(processor + 1848, 19);
    CallThiscall(0x1e6d75, processor, {});
    EXPECT_TRUE(CallsTo(0x22958c).empty());
    EXPECT_TRUE(CallsTo(0x229548).empty());
    EXPECT_EQ(CallsTo(0x229484).size(), 1u);
    ASSERT_EQ(CallsTo(0x2295a4).size(), 1u);
    EXPECT_EQ(CallsTo(0x2295a4)[0].args, std::vector<uint32_t>{processor + 1848});
    EXPECT_EQ(Irql(), 0u);
}

TEST_F(AudioProcessorTest, TheHandshakeWritesItsRequestAndStopsPollingOnceTheCounterEchoes) {
    const uint32_t echo = ReadGuestU32(0x1ee828);
    // The counter goes up by one for each handshake, so the request to be echoed is 0x4441.
    WriteGuestU32(0x1ee6f4, 0x4440);
    WriteGuestU32(0x1ee82c, 0x5D5D5D5D);
    std::vector<std::vector<uint32_t>> bits;  // (flag, echo word, 0xFE801334) at each call
    Fake(0x1ea8b5, Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
             bits.push_back({a[0], ReadGuestU32(echo), ReadGuestU32(0xFE801334)});
             return 0u;
         }));
    // The processor answers after the third stall.
    KernelSlot(kStall, 1, [&](const std::vector<uint32_t>&) {
        // The fake sees its own call already counted, so 3 means the third stall. The next poll
        // finds the echo and ends the loop.
        if (CallsTo(kStall).size() == 3) WriteGuestU32(echo, 0x4441);
        return 0u;
    });
    WriteGuestU32(0xFE801334, 0x9999);
    CallThiscall(0x1e6944, processor, {});
    EXPECT_EQ(ReadGuestU32(0x1ee6f4), 0x4441u);
    // At the first call the echo word already holds the inverted request, so a stale value cannot
    // pass for an answer, while the register still shows 0x9999. By the second call, with flag 0,
    // the register holds 0x4441: the request is written between the two.
    EXPECT_EQ(bits, (std::vector<std::vector<uint32_t>>{{1, ~0x4441u, 0x9999}, {0, ~0x4441u, 0x4441}}));
    EXPECT_EQ(ReadGuestU32(0xFE801324), 0x5D5D5D5Du);
    EXPECT_EQ(CallsTo(kStall).size(), 3u);
    EXPECT_EQ(CallsTo(kStall)[0].args, std::vector<uint32_t>{1});
}

TEST_F(AudioProcessorTest, ANotificationInterruptReArmsTheNotificationMode) {
    std::vector<uint32_t> modes;
    Fake(0x1ea8ec, Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
             modes.push_back(a[0]);
             return 0u;
         }));
    WriteGuestU32(0xFE801100, 0x700);  // no word waiting
    WriteGuestU32(0xFE801000, 0x11);
    EXPECT_EQ(CallStdcall(kInterruptEntry, {0x1ee798, processor}), 1u);
    // Bit 0x10 of the status switches the mode to 0 and then back to 1.
    EXPECT_EQ(modes, (std::vector<uint32_t>{0, 1}));
    EXPECT_TRUE(CallsTo(kQueueDpc).empty());  // 0x11 has neither 8 nor 0x40
    // 0x09 has the reset bit but not 0x10: the DPC is queued, and the mode calls stay at the two
    // made before.
    WriteGuestU32(0xFE801000, 0x09);
    EXPECT_EQ(CallStdcall(kInterruptEntry, {0x1ee798, processor}), 1u);
    EXPECT_EQ(modes.size(), 2u);
    EXPECT_EQ(CallsTo(kQueueDpc).size(), 1u);
}

// The service takes the bits again after each round: a reset (bit 3) and a resend (bit
// 0x40) that came in while the first round ran are served in a second round.
TEST_F(AudioProcessorTest, TheServiceResetsAndRepeatsWhileBitsComeIn) {
    std::vector<std::string> steps;
    WriteGuestU32(0x1ee8a0, AllocData(4096));
    WriteWords(processor + 16, {0x7E0010, 0, 0x7E0024, 0x7E0038});
    auto record = [&](uint32_t address, const char* name, int count) {
        Fake(address, Stdcall(count, [&, name](GuestContext*, const std::vector<uint32_t>&) {
                 steps.push_back(name);
                 return 0u;
             }));
    };
    for (auto [address, name, count] : {std::tuple{0x1ea87eu, "interrupts", 1}, std::tuple{0x1ec096u, "channel_reset", 0},
                                        std::tuple{0x1eaaa3u, "block_2000", 0}, std::tuple{0x1ea511u, "unit_a", 0},
                                        std::tuple{0x1ea635u, "unit_b", 0}, std::tuple{0x1e622bu, "memory_restore", 0},
                                        std::tuple{0x1ec156u, "channel_run", 1}})
        record(address, name, count);
    // The reset's first step: an interrupt asks for a resend meanwhile.
    Fake(0x1ead2a, Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>&) {
             steps.push_back("suspend");
             // Sets the bits in the pending word as the interrupt entry would, while the first
             // round is still inside the reset.
             WriteGuestU32(processor + 1764, ReadGuestU32(processor + 1764) | 0x41);
             return 0u;
         }));
    const uint32_t v = Voice(1, 0);
    // The voice is on its list from the start, but the first round's bits 0x9 lack 0x40, so it has
    // to wait for the second round.
    WriteWords(v + 204, {processor + 1732, processor + 1732});
    WriteWords(processor + 1732, {v + 204, v + 204});
    WriteGuestU32(processor + 1764, 0x9);
    CallStdcall(kServiceEntry, {processor + 1780, processor, 0, 0});
    // The second round brings 0x41 without bit 3, so the reset is not repeated; a reset bit left
    // over from the first round would make this 2.
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "unit_a"), 1);
    EXPECT_EQ(resent, std::vector<uint32_t>{v});
    EXPECT_EQ(CallsTo(kSynchronize).size(), 3u);  // 0x9, 0x41, then nothing
    EXPECT_EQ(ReadGuestU32(processor + 1764), 0u);
    EXPECT_EQ(ReadGuestU32(processor + 1772), 0u);
}

// Deleting destroys the object and frees it only when bit 0 of the flags asks it.
TEST_F(AudioProcessorTest, DeleteDestroysAndFreesOnlyForFlagBitZero) {
    // Deleting runs the whole destruction, so the kernel slots and part routines it may call need
    // fakes here as well.
    for (uint32_t slot : {0x22958cu, 0x229484u, 0x2295a4u}) KernelSlot(slot, 1);
    KernelSlot(0x229548, 2);
    for (uint32_t address : {0x1eae8fu, 0x1eb221u, 0x1eae39u})
        Fake(address, Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    // The object as a pool block of the kernel's: the free gives it back there.
    for (auto [flags, frees] : {std::pair{0u, false}, std::pair{0xFEu, false}, std::pair{1u, true}, std::pair{0x3u, true}}) {
        // Registered anew on each pass, because a pass that frees the block takes it off this
        // list. 0xFE sets every low flag bit except bit 0 and must not free; 3 adds a further bit
        // to bit 0 and must.
        block_sizes[processor] = 4096;
        WriteGuestU32(processor, 0x11111111);
        // The object's address is returned in both cases, even after the block was freed.
        EXPECT_EQ(CallThiscall(0x1e6f2d, processor, {flags}), processor);
        EXPECT_EQ(ReadGuestU32(processor), 0x2638D0u) << flags;  // destroyed
        EXPECT_EQ(block_sizes.count(processor), frees ? 0u : 1u) << flags;
    }
    // Removes the entry if the last pass did not free the block; erasing an absent key does
    // nothing.
    block_sizes.erase(processor);
}

}  // namespace TW_TEST_FILE_ID
