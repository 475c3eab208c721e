// The codec interface over its plain-memory register window and fake kernel functions. A
// host thread stands in for the codec's reset: it clears the reset bit of a channel's
// control byte, as the hardware does when the reset completes.
#include <atomic>
#include <chrono>
#include <thread>

#include "hardware_fixture.h"
#include "runtime/kit/kit.h"

namespace {

// Guest addresses of the routines under test. Those run through CallThiscall take the object as a
// separate first value, while the entries run through CallStdcall get everything as arguments, the
// interface included.
constexpr uint32_t kRegister = 0x1ebda8, kWriteRegister = 0x1ebe41,
                   kSetIndices = 0x1ebea5, kSetConfig = 0x1ebf35, kCreate = 0x1ebfa2, kQueue = 0x1ec005,
                   kStopChannel = 0x1ec108, kRun = 0x1ec156, kInit = 0x1ec1b0, kBufferDone = 0x1ec290,
                   kInterrupt = 0x1ec2e7, kService = 0x1ec3bb, kInterruptEntry = 0x1ec438, kServiceEntry = 0x1ec449,
                   kStop = 0x1ec499, kShutdownEntry = 0x1ec508, kCodecInit = 0x1ec524, kSetupCodec = 0x1ea7b8;
// Channel 0 pairs offset 0x20 with status bit 0x40, and channel 1 pairs 0x60 with bit 0x01. SetUp
// writes both pairs into guest tables, so these constants and the tables must change together.
constexpr uint32_t kOffset0 = 0x20, kOffset1 = 0x60, kBit0 = 0x40, kBit1 = 0x01;
// The blocks start at 0xFEC00120 and 0xFEC00160. Within a block the tests use +0 for the physical
// list address, +4 and +5 for the current and last descriptor index, +6 for status, +8 for the
// samples left and +0xB for the control byte.
constexpr uint32_t kRegs0 = 0xFEC00100 + kOffset0, kRegs1 = 0xFEC00100 + kOffset1;
constexpr uint32_t kStatus = 0xFEC00130, kLink = 0xFEC0012C, kBusy = 0xFEC00134;

// Gives each test a linked codec, kernel fakes and the thread that finishes resets. The fakes
// record their arguments, which tests read back with CallsTo, and the register window simply keeps
// the last value written to it.
class CodecTest : public DsoundHardwareFixture {
protected:
    // Shared with the codec thread, so it is atomic; TearDown clears it to end the polling loop.
    std::atomic<bool> running{true};
    std::thread codec;
    // Low byte of what the fake at 0x22954c returns. It is read at call time, so a test can set it
    // to 0 halfway through to refuse the interrupt.
    uint32_t connect_result = 1;
    // The context argument of each call made through Callback(), in order. MakeChannel registers
    // 0xA7A7, so that is the value to expect here.
    std::vector<uint32_t> callbacks;

    void SetUp() override {
        DsoundHardwareFixture::SetUp();
        WriteWords(0x1ee0c0, {kOffset0, kOffset1});
        WriteWords(0x1ee0cc, {kBit0, kBit1});
        WriteGuestU32(0x1ee700, 0);
        WriteGuestU32(kStatus, 0x100);  // link ready
        // The second argument is the number of stack arguments. A stdcall callee removes its own
        // arguments, so a wrong count would leave the guest stack unbalanced.
        for (uint32_t slot : {0x229494u, 0x22956cu}) KernelSlot(slot, 3);
        for (uint32_t slot : {0x22958cu, 0x2295a4u}) KernelSlot(slot, 1);
        KernelSlot(0x229548, 2);
        // The two results, 0x1A through the pointer and 0x77 as the return value, are arbitrary
        // but distinct, so the init test can find them again among the arguments sent to 0x229550.
        KernelSlot(0x229540, 2, [](const std::vector<uint32_t>& a) {
            WriteGuestU32(a[1], 0x1A);
            return 0x77u;
        });
        KernelSlot(0x229550, 7);
        KernelSlot(0x22954c, 1, [this](const std::vector<uint32_t>& a) {
            WriteGuestU32(a[0], 0xC0DE);
            // The upper bits are deliberately nonzero: code testing the whole of eax would take a
            // refusal (0xABCD0000) for success.
            return 0xABCD0000u | connect_result;  // only al is the result
        });
        // The synchronised routine runs as the kernel would run it.
        WriteGuestU32(0x2295a8, FakeAt(Stdcall(3, [](GuestContext* c, const std::vector<uint32_t>& a) {
                          guest::CallStdcall(c, 0x8000, a[1], a[2]);
                          return 1u;
                      })));
        // Started last, once the guest memory it polls is set up. It has to keep running for the
        // whole test, since initialising, running a halted channel and stopping all go through a
        // reset.
        codec = std::thread([this] {
            while (running.load()) {
                for (uint32_t control : {kRegs0 + 0xB, kRegs1 + 0xB}) {
                    uint8_t* p = GuestPtr(control);
                    // Guest code on the test thread uses the same byte, hence the atomic load and
                    // store. Bit 1 is the reset bit; the other bits are written back as they were
                    // read.
                    const uint8_t b = __atomic_load_n(p, __ATOMIC_SEQ_CST);
                    if ((b & 2) != 0) __atomic_store_n(p, static_cast<uint8_t>(b & ~2), __ATOMIC_SEQ_CST);
                }
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        });
    }
    void TearDown() override {
        running = false;
        // The join must come before the base TearDown, because the thread still touches guest
        // memory until it ends. Destroying a std::thread that is still joinable would also
        // terminate the process.
        codec.join();
        DsoundHardwareFixture::TearDown();
    }
    uint32_t Callback() {
        // The lambda captures the fixture, so the guest address returned is usable just for the
        // duration of the current test.
        return FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            callbacks.push_back(a[0]);
            return 0u;
        }));
    }
    // An interface with channel `index` created and initialised.
    uint32_t MakeChannel(uint32_t interface, uint32_t index, uint32_t flags, uint32_t callback = 0) {
        // The out pointer is 0 here, so the new channel is read from the interface, which keeps
        // its channel pointers in its first two words.
        EXPECT_EQ(CallThiscall(kCreate, interface, {index, 0}), 0u);
        const uint32_t channel = ReadGuestU32(interface + 4 * index);
        EXPECT_EQ(CallThiscall(kInit, channel, {flags, callback, 0xA7A7}), 0u);
        return channel;
    }
    // The list pointer is at channel + 24 and a descriptor takes 8 bytes: the buffer's physical
    // address, then a word with 0xC0000000 set and the sample count in the low bits.
    uint32_t Descriptor(uint32_t channel, uint32_t k) { return ReadGuestU32(channel + 24) + 8 * k; }
};

TEST_F(CodecTest, SetIndicesOnFullRingAndPlainChannels) {
    struct Row {
        uint32_t flags, s, n, wc, wl, current, last;
    };
    // With flag 1 set, indices wrap at 32: start 30 with 4 buffers ends at 33 mod 32 = 1. Without
    // it they wrap at the buffer count, after the sum is cut to a byte: start 250 with 7 gives 250
    // mod 7 = 5 as current, and 250 + 7 - 1 = 256 becomes 0, so last is 0 and not 4. A count of 0
    // gives 0 for both.
    const Row rows[] = {{1, 30, 4, 1, 1, 30, 1}, {0, 30, 4, 1, 1, 2, 1},   {3, 0, 0, 1, 1, 0, 0},
                        {0, 250, 7, 1, 0, 5, 0}, {0, 7, 1, 0, 1, 0, 0},    {1, 40, 2, 0, 0, 8, 9},
                        {0, 250, 7, 0, 1, 5, 0}, {0, 250, 11, 1, 1, 8, 4}};
    const uint32_t channel = AllocData(48);
    for (const Row& r : rows) {
        WriteWords(channel, {1, 0, 0, r.flags});
        // A marker in both index bytes: one still reading 0xEE afterwards was not written. The
        // bytes at channel + 36 and + 37 are updated either way.
        WriteGuestU16(kRegs1 + 4, 0xEEEE);
        irql_calls.clear();
        CallThiscall(kSetIndices, channel, {r.s, r.n, r.wc, r.wl});
        EXPECT_EQ(ReadGuestU8(channel + 37), r.current) << r.s << " " << r.n;
        EXPECT_EQ(ReadGuestU8(channel + 36), r.n);
        EXPECT_EQ(ReadGuestU8(kRegs1 + 4), r.wc ? r.current : 0xEE);
        EXPECT_EQ(ReadGuestU8(kRegs1 + 5), r.wl ? r.last : 0xEE);
        // The indices are updated with the IRQL raised to 2 and then lowered to 0, once per call,
        // even when no register is written.
        EXPECT_EQ(irql_calls, (std::vector<std::pair<char, uint32_t>>{{'R', 2}, {'L', 0}}));
    }
}

TEST_F(CodecTest, ChannelLifeQueueRunAndStop) {
    const uint32_t interface = CodecInterface();
    EXPECT_EQ(CallThiscall(kRegister, interface), interface);
    EXPECT_EQ(ReadGuestU32(0x1ee6f8), interface);
    const uint32_t out = AllocData(4);
    EXPECT_EQ(CallThiscall(kCreate, interface, {1, out}), 0u);
    const uint32_t channel = ReadGuestU32(interface + 4);
    EXPECT_EQ(ReadGuestU32(out), channel);
    // A new channel starts with its own index, a zero position and a pointer back to its
    // interface.
    EXPECT_EQ(ReadWords(channel, 3), (std::vector<uint32_t>{1, 0, interface}));
    EXPECT_EQ(ReadGuestU32(channel + 40), 0x2000000u);
    EXPECT_EQ(CallThiscall(kInit, channel, {1, 0xCA11, 0xA7A7}), 0u);
    const uint32_t list = ReadGuestU32(channel + 24);
    EXPECT_EQ(ReadWords(channel + 12, 6),
              (std::vector<uint32_t>{1, 0xCA11, 0xA7A7, list, Physical(list), ReadGuestU32(channel + 32)}));
    EXPECT_NE(ReadGuestU32(channel + 32), 0u);
    EXPECT_EQ(CallsTo(0x229458).size(), 2u);
    // 256 bytes are the 32 descriptors of 8 bytes; the second allocation is the 8192-byte buffer
    // kept at channel + 32.
    EXPECT_EQ(CallsTo(0x229458)[0].args, (std::vector<uint32_t>{256, 0, 0xFFFFFFFF, 4096, 4}));
    EXPECT_EQ(CallsTo(0x229458)[1].args, (std::vector<uint32_t>{8192, 0, 0xFFFFFFFF, 4096, 4}));
    // The reset programmed the list and, for channel 1, the configuration word.
    EXPECT_EQ(ReadGuestU32(kRegs1), Physical(list));
    EXPECT_EQ(ReadGuestU32(0xFEC0017C), 0x2000000u);

    // Queue on the full ring: an 8192-byte buffer is one descriptor of 4096 samples.
    CallThiscall(kQueue, channel, {0x00ABC000, 8192});
    // Samples are 2 bytes, so 8192 bytes become 0x1000 in the length word.
    EXPECT_EQ(ReadWords(list, 2), (std::vector<uint32_t>{0x00ABC000, 0xC0001000}));
    EXPECT_EQ(ReadGuestU8(kRegs1 + 5), 0u);
    EXPECT_EQ(ReadGuestU8(channel + 36), 1u);
    // A held-back slot is given up first; the ring wraps at 32 descriptors.
    WriteGuestU8(channel + 37, 30);
    WriteGuestU8(channel + 36, 4);
    WriteGuestU32(channel + 12, 3);
    CallThiscall(kQueue, channel, {0x00DEF000, 0x300});
    EXPECT_EQ(ReadWords(list + 8, 2), (std::vector<uint32_t>{0x00DEF000, 0xC0000180}));
    EXPECT_EQ(ReadGuestU32(channel + 12), 1u);
    EXPECT_EQ(ReadGuestU8(channel + 36), 4u);
    EXPECT_EQ(ReadGuestU8(kRegs1 + 5), 1u);

    // Run from a position: the current descriptor's remaining samples.
    WriteGuestU8(channel + 37, 1);
    // The position is in bytes: 0x100 bytes are 0x80 samples, taken from the 0x180 of descriptor
    // 1.
    CallThiscall(kRun, channel, {0x100});
    EXPECT_EQ(ReadGuestU16(kRegs1 + 8), 0x180u - 0x80u);
    EXPECT_EQ(ReadGuestU8(kRegs1 + 0xB), 0x1Du);
    WriteGuestU16(kRegs1 + 8, 0x5555);
    WriteGuestU16(kRegs1 + 6, 1);  // halted: reset first
    WriteGuestU32(kRegs1, 0);
    // 0xFFFFFFFF means no position, so the samples-left register keeps its marker. The list
    // address zeroed above comes back because the halted bit makes the run reset the channel
    // first.
    CallThiscall(kRun, channel, {0xFFFFFFFF});
    EXPECT_EQ(ReadGuestU16(kRegs1 + 8), 0x5555u);
    EXPECT_EQ(ReadGuestU32(kRegs1), Physical(list));

    // Stop: halted, reset and emptied; the position words cleared on request.
    WriteGuestU32(channel + 4, 0x1234);
    WriteGuestU32(channel + 44, 0x5678);
    WriteGuestU32(channel + 12, 3);
    // Argument 0 keeps the position for a later resume, while 1 in the second call clears the
    // words at + 4 and + 44. Flag 2 is dropped in both cases.
    CallThiscall(kStopChannel, channel, {0});
    EXPECT_EQ(ReadGuestU8(channel + 36), 0u);
    EXPECT_EQ(ReadGuestU8(kRegs1 + 4), 0u);
    EXPECT_EQ(ReadGuestU32(channel + 12), 1u);
    EXPECT_EQ(ReadGuestU32(channel + 4), 0x1234u);
    CallThiscall(kStopChannel, channel, {1});
    EXPECT_EQ(ReadGuestU32(channel + 4), 0u);
    EXPECT_EQ(ReadGuestU32(channel + 44), 0u);

    // Configuration: channel 1 only.
    CallThiscall(kSetConfig, channel, {0x2000002});
    EXPECT_EQ(ReadGuestU32(0xFEC0017C), 0x2000002u);
    const uint32_t channel0 = MakeChannel(interface, 0, 0);
    // Channel 0 ignores the request altogether: neither its stored word nor the shared register
    // takes 0x77.
    CallThiscall(kSetConfig, channel0, {0x77});
    EXPECT_EQ(ReadGuestU32(channel0 + 40), 0x2000000u);
    EXPECT_EQ(ReadGuestU32(0xFEC0017C), 0x2000002u);

    // The interface's stop deletes both channels and gives their memory back.
    CallThiscall(kStop, interface);
    EXPECT_EQ(ReadWords(interface, 2), (std::vector<uint32_t>{0, 0}));
    for (uint32_t b : {channel, channel0, list}) EXPECT_FALSE(block_sizes.count(b)) << std::hex << b;
}

TEST_F(CodecTest, OutOfMemory) {
    const uint32_t interface = CodecInterface();
    fail_pool = true;
    // A stale value, to show that a failed create overwrites the slot with zero, so no later call
    // can follow a bad pointer.
    WriteGuestU32(interface, 0xEEEE);
    EXPECT_EQ(CallThiscall(kCreate, interface, {0, 0}), 0x8007000Eu);
    EXPECT_EQ(ReadGuestU32(interface), 0u);
    fail_pool = false;
    // The comma expression makes the create run before the slot is read.
    const uint32_t channel = (CallThiscall(kCreate, interface, {0, 0}), ReadGuestU32(interface));
    // Counted from 0, so the second contiguous allocation fails. The channel keeps the list it
    // already has, with a null buffer pointer, and remains attached to the interface.
    contiguous_fail_at = 1;  // the list, then not the buffer
    EXPECT_EQ(CallThiscall(kInit, channel, {1, 0, 0}), 0x8007000Eu);
    EXPECT_NE(ReadGuestU32(channel + 24), 0u);
    EXPECT_EQ(ReadGuestU32(channel + 32), 0u);
    EXPECT_EQ(ReadGuestU32(kRegs0), 0u);  // no reset
}

TEST_F(CodecTest, BufferCompletion) {
    const uint32_t interface = CodecInterface(), cb = Callback();
    struct Row {
        uint32_t flags, n, in_use, current;  // after one completion
    };
    // A full ring consumes (stopping with 1 or 2 left); a plain channel plays round.
    for (const Row& r : {Row{1, 2, 0, 0}, Row{1, 1, 0, 0}, Row{1, 5, 4, 1}, Row{0, 3, 3, 1}, Row{0, 1, 1, 0}}) {
        const uint32_t channel = MakeChannel(interface, 0, r.flags, cb);
        // Each buffer has its own length, so the position shows which descriptor was counted: the
        // first, 0x200 bytes or 0x100 samples, added to the preset 0x10.
        for (uint32_t k = 0; k < r.n; ++k) CallThiscall(kQueue, channel, {0x100000 * (k + 1), 0x200 * (k + 1)});
        WriteGuestU32(channel + 4, 0x10);
        callbacks.clear();
        CallThiscall(kBufferDone, channel);
        EXPECT_EQ(ReadGuestU32(channel + 4), 0x10u + 0x100) << r.flags << " " << r.n;
        EXPECT_EQ(ReadGuestU8(channel + 36), r.in_use) << r.flags << " " << r.n;
        EXPECT_EQ(ReadGuestU8(channel + 37), r.current) << r.flags << " " << r.n;
        EXPECT_EQ(callbacks, (std::vector<uint32_t>{0xA7A7}));
        // Deletes the channel, so the next row can create index 0 again from a clean state.
        CallThiscall(kStop, interface);
    }
    // Nothing in use: nothing counted, no callback.
    const uint32_t channel = MakeChannel(interface, 0, 1, cb);
    callbacks.clear();
    CallThiscall(kBufferDone, channel);
    EXPECT_TRUE(callbacks.empty());
    EXPECT_EQ(ReadGuestU32(channel + 4), 0u);
}

TEST_F(CodecTest, TheServiceTakesCountsUntilARoundFindsNoneAndAChannelWithoutCallbackCallsNothing) {
    const uint32_t interface = CodecInterface();
    int more = 1;  // the interrupt counts one more completion while the first is being done
    const uint32_t cb = FakeAt(Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
        callbacks.push_back(a[0]);
        // Adds a completion while the service is already in its callback. With more at 1 this
        // happens on the first callback alone, so the service must look again and finish after
        // two.
        if (more-- > 0) WriteGuestU8(interface + 58, static_cast<uint8_t>(ReadGuestU8(interface + 58) + 1));
        return 0u;
    }));
    const uint32_t c1 = MakeChannel(interface, 1, 0, cb);
    CallThiscall(kQueue, c1, {0x200000, 0x800});
    WriteGuestU8(interface + 58, 1);
    CallThiscall(kService, interface);
    EXPECT_EQ(callbacks, (std::vector<uint32_t>{0xA7A7, 0xA7A7}));
    EXPECT_EQ(ReadWords(interface + 56, 1)[0], 0u);
    // The single 0x800-byte buffer plays round, so it is counted twice at 0x400 samples.
    EXPECT_EQ(ReadGuestU32(c1 + 4), 2u * 0x400);

    const uint32_t c0 = MakeChannel(interface, 0, 0);  // no callback
    CallThiscall(kQueue, c0, {0x100000, 0x200});
    CallThiscall(kBufferDone, c0);
    EXPECT_EQ(ReadGuestU32(c0 + 4), 0x100u);
    EXPECT_EQ(callbacks.size(), 2u);
    CallThiscall(kStop, interface);
}

TEST_F(CodecTest, TakingTheCountsMovesBothChannelsAndNothingPastTheInterface) {
    const uint32_t interface = AllocData(64);
    // From + 56 the bytes are channel 0's new and taken counts, then channel 1's. Here 3 + 4 = 7
    // and 5 + 6 = 0x0B land in the taken bytes and the new ones become 0. The second word guards
    // against a write beyond the four bytes.
    WriteWords(interface + 56, {0x06050403, 0xA1A2A3A4});
    CallThiscall(0x1ebe2d, interface);
    EXPECT_EQ(ReadWords(interface + 56, 2), (std::vector<uint32_t>{0x0B000700, 0xA1A2A3A4}));
}

TEST_F(CodecTest, InterruptAndDeferredService) {
    const uint32_t interface = CodecInterface(), cb = Callback();
    const uint32_t c0 = MakeChannel(interface, 0, 0, cb), c1 = MakeChannel(interface, 1, 0, cb);
    CallThiscall(kQueue, c0, {0x100000, 0x400});
    CallThiscall(kQueue, c1, {0x200000, 0x800});
    // A source that is neither channel's: acknowledged, nothing else.
    WriteGuestU32(kStatus, 0x110);
    EXPECT_EQ(CallThiscall(kInterrupt, interface), 0x80000000u);
    // Acknowledging writes back the source bit without the link-ready bit 0x100. With just that
    // bit set, as in the next case, the interrupt is not claimed and the register is left alone.
    EXPECT_EQ(ReadGuestU32(kStatus), 0x10u);
    EXPECT_TRUE(CallsTo(0x22956c).empty());
    WriteGuestU32(kStatus, 0x100);
    EXPECT_EQ(CallThiscall(kInterrupt, interface), 0u);
    EXPECT_EQ(ReadGuestU32(kStatus), 0x100u);

    // Both channels' bits; channel 1 completed, channel 0 did not: counted for the DPC.
    WriteGuestU16(kRegs0 + 6, 0x0001);
    WriteGuestU16(kRegs1 + 6, 0x0009);
    WriteGuestU32(kStatus, kBit0 | kBit1);
    EXPECT_EQ(CallThiscall(kInterrupt, interface), 0x80000002u);
    // The window holds the last acknowledgement written, which is channel 0's.
    EXPECT_EQ(ReadGuestU32(kStatus), kBit0);
    EXPECT_EQ(ReadGuestU8(interface + 58), 1u);
    EXPECT_EQ(ReadGuestU8(interface + 56), 0u);
    ASSERT_EQ(CallsTo(0x22956c).size(), 1u);
    EXPECT_EQ(CallsTo(0x22956c)[0].args, (std::vector<uint32_t>{interface + 28, 0, 0}));
    WriteGuestU16(kRegs1 + 6, 0x0008);
    WriteGuestU32(kStatus, kBit1);
    // The result is a boolean in the low byte, so the rest of the register is masked off.
    EXPECT_EQ(CallStdcall(kInterruptEntry, {0x1ee700, interface}) & 0xFF, 1u);
    EXPECT_EQ(CallsTo(0x22956c).size(), 2u);
    EXPECT_EQ(ReadGuestU8(interface + 58), 2u);
    EXPECT_TRUE(callbacks.empty());

    // The deferred routine hands both completions over and completes them.
    WriteGuestU8(interface + 59, 1);  // one from an earlier round, still to be done
    CallStdcall(kServiceEntry, {0xD0C, interface, 0, 0});
    EXPECT_EQ(callbacks, (std::vector<uint32_t>{0xA7A7, 0xA7A7, 0xA7A7}));
    EXPECT_EQ(ReadWords(interface + 56, 1)[0], 0u);
    EXPECT_EQ(ReadGuestU32(c1 + 4), 3u * 0x400);
    // Counts of a channel that is gone are dropped.
    WriteGuestU8(interface + 56, 2);
    // The count is set before the channel goes, so the service meets a nonzero count with a null
    // channel pointer; it must clear the count without a call.
    CallStdcall(0x1ec455, {interface});  // deletes channel 0
    CallThiscall(kService, interface);
    EXPECT_EQ(ReadWords(interface + 56, 1)[0], 0u);
    EXPECT_EQ(callbacks.size(), 3u);

    // Immediate mode completes inside the interrupt and queues no DPC.
    WriteGuestU8(interface + 8, 1);
    WriteGuestU16(kRegs1 + 6, 0x0008);
    WriteGuestU32(kStatus, kBit1);
    EXPECT_EQ(CallThiscall(kInterrupt, interface), 0x80000002u);
    EXPECT_EQ(callbacks.size(), 4u);
    EXPECT_EQ(CallsTo(0x22956c).size(), 2u);
    WriteGuestU32(kStatus, 0);
    EXPECT_EQ(CallStdcall(kInterruptEntry, {0x1ee700, interface}), 0u);
    EXPECT_EQ(ReadGuestU32(kStatus), 0u);
}

TEST_F(CodecTest, InitLinkRegistersAndShutdown) {
    const uint32_t interface = CodecInterface();
    // No link: nothing of the channels written.
    WriteGuestU32(kStatus, 0);
    // 0x55 has the reset bit clear, so the codec thread leaves it alone and a changed value could
    // come only from the init code.
    WriteGuestU8(kRegs0 + 0xB, 0x55);
    EXPECT_EQ(CallThiscall(kCodecInit, interface, {0}), 0x88780078u);
    // The link is polled 1000 times with a wait of 20 between tries before init gives up.
    EXPECT_EQ(stalls, std::vector<uint32_t>(1000, 20));
    EXPECT_EQ(ReadGuestU8(kRegs0 + 0xB), 0x55u);

    // The link comes up from control 0xC: bit 1 set, bits 2-3 cleared.
    stalls.clear();
    WriteGuestU32(kStatus, 0x100);
    WriteGuestU32(kLink, 0xC);
    // Codec registers are 16 bits wide at 0xFEC00000 + 2 * r, so registers 1, 12 and 19 are the
    // three addresses checked below. The marker proves that the expected zeros were written.
    for (uint32_t r : {1u, 12u, 19u}) WriteGuestU16(0xFEC00000 + 2 * r, 0xEEEE);
    EXPECT_EQ(CallThiscall(kCodecInit, interface, {0}), 0u);
    EXPECT_EQ(ReadGuestU32(kLink), 0x2u);
    EXPECT_EQ(ReadGuestU16(0xFEC00002), 0u);
    EXPECT_EQ(ReadGuestU16(0xFEC00018), 0x808u);
    EXPECT_EQ(ReadGuestU16(0xFEC00026), 0u);
    EXPECT_EQ(ReadGuestU8(interface + 8), 0u);
    ASSERT_EQ(CallsTo(0x229494).size(), 1u);
    EXPECT_EQ(CallsTo(0x229494)[0].args, (std::vector<uint32_t>{interface + 28, 0x1ec449, interface}));
    ASSERT_EQ(CallsTo(0x229550).size(), 1u);
    EXPECT_EQ(CallsTo(0x229550)[0].args, (std::vector<uint32_t>{0x1ee700, 0x1ec438, interface, 0x77, 0x1A, 0, 1}));
    EXPECT_EQ(CallsTo(0x229540)[0].args[0], 6u);
    EXPECT_EQ(ReadGuestU32(interface + 12), 0x1ec508u);
    EXPECT_EQ(CallsTo(0x229548)[0].args, (std::vector<uint32_t>{interface + 12, 1}));

    // Shutdown through the registration record: interrupt, DPC and registration undone.
    WriteGuestU16(interface + 28, 19);
    CallStdcall(kShutdownEntry, {interface + 12});
    EXPECT_EQ(CallsTo(0x22958c)[0].args[0], 0x1ee700u);
    EXPECT_EQ(ReadGuestU32(0x1ee700), 0u);
    EXPECT_EQ(CallsTo(0x2295a4)[0].args[0], interface + 28);
    EXPECT_EQ(ReadGuestU16(interface + 28), 0xFFECu);
    EXPECT_EQ(CallsTo(0x229548)[1].args, (std::vector<uint32_t>{interface + 12, 0}));
    EXPECT_EQ(ReadGuestU32(interface + 12), 0u);
    // Later CallsTo checks count from here, so the first init's calls do not mix with those of the
    // two failing ones.
    kernel_calls.clear();
    CallThiscall(kStop, interface);  // nothing left to undo
    EXPECT_TRUE(kernel_calls.empty());

    // Immediate mode has no DPC; a refused interrupt is E_FAIL without a registration.
    connect_result = 0;
    EXPECT_EQ(CallThiscall(kCodecInit, interface, {1}), 0x80004005u);
    EXPECT_TRUE(CallsTo(0x229494).empty());
    EXPECT_TRUE(CallsTo(0x229548).empty());
    // A busy codec register: the power-down write times out.
    connect_result = 1;
    WriteGuestU8(kBusy, 1);
    EXPECT_EQ(CallThiscall(kCodecInit, interface, {1}), 0x80004005u);
    // The one call belongs to the refused attempt; the busy register ended the second init before
    // it reached the interrupt.
    EXPECT_TRUE(CallsTo(0x229550).size() == 1);
    // Register 5 is at 0xFEC0000A. While the codec is busy the write returns 0 and changes
    // nothing; once it is free, the same call returns 1.
    EXPECT_EQ(CallStdcall(kWriteRegister, {5, 0x1234}), 0u);
    EXPECT_EQ(ReadGuestU16(0xFEC0000A), 0u);
    WriteGuestU8(kBusy, 0);
    EXPECT_EQ(CallStdcall(kWriteRegister, {5, 0x1234}), 1u);
    EXPECT_EQ(ReadGuestU16(0xFEC0000A), 0x1234u);
}

TEST_F(CodecTest, HardwareSetupQueuesTheOutputRegion) {
    SetDescriptor(1, 0x00660000, 0x8800);
    // The first value splits the region: channel 0 gets the first 0x2000 bytes and channel 1 the
    // 0x4000 after them (0x2000 samples), with configuration 0x2000002. With the top bit set as
    // well, both channels queue the same first 0x2000 bytes.
    for (uint32_t config : {0x10000u, 0x80010000u}) {
        const uint32_t listener = AllocData(16), part = HardwarePart();
        WriteGuestU32(listener + 8, config);
        WriteGuestU32(part + 4, listener);
        EXPECT_EQ(CallThiscall(kSetupCodec, part), 0u);
        const uint32_t c0 = ReadGuestU32(part + 16), c1 = ReadGuestU32(part + 20);
        // The interface is embedded at part + 16, so its mode byte at + 8 is part + 24, and the
        // stop below takes part + 16 as its object.
        EXPECT_EQ(ReadGuestU8(part + 24), 1u);  // immediate mode
        EXPECT_EQ(ReadWords(Descriptor(c0, 0), 2), (std::vector<uint32_t>{Physical(0x660000), 0xC0001000}));
        const bool split = config == 0x10000;
        EXPECT_EQ(ReadWords(Descriptor(c1, 0), 2),
                  (std::vector<uint32_t>{Physical(0x660000) + (split ? 0x2000 : 0), split ? 0xC0002000u : 0xC0001000u}));
        EXPECT_EQ(ReadGuestU32(0xFEC0017C), split ? 0x2000002u : 0x2000000u);
        EXPECT_EQ(ReadGuestU32(c1 + 40), split ? 0x2000002u : 0x2000000u);
        CallThiscall(kStop, part + 16);
    }
    // A codec that cannot link stops the set-up before any channel.
    WriteGuestU32(kStatus, 0);
    const uint32_t part = HardwarePart();
    EXPECT_EQ(CallThiscall(kSetupCodec, part), 0x88780078u);
    EXPECT_EQ(ReadWords(part + 16, 2), (std::vector<uint32_t>{0, 0}));
}

}  // namespace
