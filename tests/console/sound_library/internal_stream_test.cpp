// Internal streams: packet records, submission in due-time order, flushing, completion
// through the library's packet completion, and the sample format word; the hardware packet
// lists are fakes here.
#include "voice_objects_fixture.h"

namespace {

// Follows packets through an internal stream. Submission takes a record from the free list, copies
// the media packet into it and files it in the pending list by due time. Finished packets go to
// the completed list, from which they are reported to the callback and their records returned to
// the free list. Flushing pushes whatever is left along the same path with an abort status. The
// moves between hardware and completed lists are imitated by the fixture, so the tests set up
// those states by editing the lists directly.
constexpr uint32_t kConstruct = 0x1e9972, kInit = 0x1e949d, kSetFormat = 0x1e953f, kProcess = 0x1e9e52,
                   kHasFree = 0x1e960a, kIsBusy = 0x1e963a, kDiscontinuity = 0x1e9f6f, kFlush = 0x1e9c04,
                   kRunCommand = 0x1e9de4, kDelete = 0x1e9f8f, kMoveToTail = 0x1e9420;
// These are the standard E_ABORT and E_PENDING codes: the first is given to packets cut short, the
// second to packets still waiting.
constexpr uint32_t kAbort = 0x80004004, kPending = 0x8000000A;
// The fake clock stands still at 0x200001000, so expected due times can be written as exact
// numbers.
constexpr uint32_t kNow = 0x00001000, kNowHigh = 0x00000002;

// List heads lie at 264 and 280 for the hardware, 296 for pending, 304 for free and 312 for
// completed packets. The hardware heads are 16 bytes apart and carry an entry count at offset 8;
// the others are bare link pairs. The pointer to the record array is at 320, and three 40-byte
// requests start at 336.
class InternalStreamTest : public VoiceObjectsFixture {
protected:
    uint32_t self = 0, callback = 0;
    struct Completion {
        uint32_t context, event, status;
    };
    std::vector<Completion> completions;

    void SetUp() override {
        VoiceObjectsFixture::SetUp();
        KernelSlot(0x229568, 3);
        // The clock writes its 64-bit result through the pointer it is given, low word first.
        KernelSlot(0x2293c0, 1, [this](const std::vector<uint32_t>& a) {
            WriteWords(a[0], {kNow, kNowHigh});
            return 0u;
        });
        callback = FakeAt(Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
            completions.push_back({a[0], a[1], a[2]});
            return 0u;
        }));
        // The settings ask for six packet records and name the completion callback and its context
        // value, which comes back as the callback's first argument.
        WriteWords(settings + 316, {6, callback, 0xC0C0});
        Record(0x1e9c9e, "service", 0, [](GuestContext*, const std::vector<uint32_t>&) { return 1u; });
        Record(0x1e994d, "release_hw", 0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; });
        // Retiring hands the list's packets to the completed list with the status.
        Record(0x1e9b3a, "retire", 2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            const uint32_t list = c->ecx + 264 + 16 * a[0], done = c->ecx + 312;
            // Takes entries from the front until the head points to itself, so packets keep their
            // order in the completed list. The count is cleared separately, because the busy check
            // reads the count and not the links.
            while (ReadGuestU32(list) != list) {
                const uint32_t p = ReadGuestU32(list);
                Unlink(p);
                Append(done, p);
                WriteGuestU32(p + 36, a[1]);
            }
            WriteGuestU32(list + 8, 0);
            return 0u;
        });
        self = PoolObject(464);
        CallThiscall(kConstruct, self, {processor, settings});
    }
    // The entry's own links are left stale, so it has to be appended somewhere before anything
    // walks through it again.
    static void Unlink(uint32_t p) {
        const uint32_t n = ReadGuestU32(p), b = ReadGuestU32(p + 4);
        WriteGuestU32(n + 4, b);
        WriteGuestU32(b, n);
    }
    // Adds at the tail. In an empty list the last entry is the head itself, so the write to last
    // also sets the head's forward link.
    void Append(uint32_t head, uint32_t p) {
        const uint32_t last = ReadGuestU32(head + 4);
        WriteWords(p, {head, last});
        WriteGuestU32(last, p);
        WriteGuestU32(head + 4, p);
    }
    std::vector<uint32_t> List(uint32_t head) {
        std::vector<uint32_t> out;
        // The limit of 64 stops the walk if a damaged list no longer leads back to its head; the
        // comparison then fails instead of the test hanging.
        for (uint32_t p = ReadGuestU32(head); p != head && out.size() < 64; p = ReadGuestU32(p)) out.push_back(p);
        return out;
    }
    // A media packet of `size` bytes with its completion words; due = 0 for none.
    struct Media {
        uint32_t packet, completed, status, due;
    };
    Media MakeMedia(uint32_t size, uint32_t event, bool with_due = false, uint64_t due = 0) {
        Media m{AllocData(24), AllocData(4), AllocData(4), 0};
        if (with_due) {
            m.due = AllocData(8);
            WriteWords(m.due, {static_cast<uint32_t>(due), static_cast<uint32_t>(due >> 32)});
        }
        // The packet holds the buffer address, its size, pointers to the completed count and the
        // status, the event, and a pointer to the due time. Adding the size to the address gives
        // packets of different sizes different buffers.
        WriteWords(m.packet, {0x00400000 + size, size, m.completed, m.status, event, m.due});
        // The marker proves that submission itself resets the count to 0.
        WriteGuestU32(m.completed, 0xDDDD);
        return m;
    }
    uint64_t DueOf(uint32_t record) { return ReadGuest<uint64_t>(record + 40); }
    // The requests the processor was asked to cancel, by number, in order.
    std::vector<uint32_t> CancelledRequests() {
        std::vector<uint32_t> n;
        for (const auto& call : Calls("cancel")) {
            EXPECT_EQ(call.self, processor);
            // Turns a request's address back into its number: self + 336 + 80 gives 80 / 40 = 2.
            n.push_back((call.args[0] - self - 336) / 40);
        }
        return n;
    }
};

TEST_F(InternalStreamTest, InitPutsEveryRecordOnTheFreeListInArrayOrder) {
    EXPECT_EQ(ReadGuestU32(self), 0x263a0cu);
    EXPECT_EQ(ReadGuestU32(self + 144) & 0x80, 0x80u);
    for (uint32_t n = 0; n < 3; ++n)
        EXPECT_EQ(ReadWords(self + 336 + 40 * n, 8),
                  (std::vector<uint32_t>{self + 336 + 40 * n, self + 336 + 40 * n, n == 0 ? 5u : n == 1 ? 1u : 0u, 0,
                                         0, 0, self, n}));
    // Before init the free list is empty, so a caller asking for a free record is told there is
    // none.
    EXPECT_EQ(CallThiscall(kHasFree, self), 0u);
    EXPECT_EQ(CallThiscall(kInit, self), allocate_result);
    EXPECT_EQ(Calls("image_init")[0].args, std::vector<uint32_t>{1});
    const uint32_t records = ReadGuestU32(self + 320);
    std::vector<uint32_t> expected;
    // Records are 48 bytes: two links, the six packet words from 8, the status at 36 and the due
    // time at 40.
    for (uint32_t i = 0; i < 6; ++i) expected.push_back(records + 48 * i);
    EXPECT_EQ(List(self + 304), expected);
    EXPECT_EQ(CallThiscall(kHasFree, self), 1u);
}

TEST_F(InternalStreamTest, InitFailsWithoutRecordsAndSkipsSlotsHeldOnlyWhilePlaying) {
    Record(0x1e72ab, "image_init", 1, [](GuestContext*, const std::vector<uint32_t>&) { return 0x80004005u; });
    EXPECT_EQ(CallThiscall(kInit, self), 0x80004005u);
    EXPECT_EQ(ReadGuestU32(self + 320), 0u);
    Record(0x1e72ab, "image_init", 1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; });
    fail_pool = true;
    EXPECT_EQ(CallThiscall(kInit, self), 0x8007000Eu);
    fail_pool = false;
    WriteGuestU32(settings + 8, 0x40000);
    EXPECT_EQ(CallThiscall(kInit, self), 0u);
    // None of the three inits reached the allocation: the first two failed before it and the third
    // leaves it until the stream plays.
    EXPECT_TRUE(Calls("allocate").empty());
}

TEST_F(InternalStreamTest, PacketsQueueInDueTimeOrderWithEqualTimesInSubmissionOrder) {
    CallThiscall(kInit, self);
    const Media a = MakeMedia(0x100, 0xE1, true, 0x200000000ull);
    const Media b = MakeMedia(0x200, 0xE2);                      // due now
    const Media c = MakeMedia(0x300, 0xE3, true, 0x200000000ull);  // same time as a
    // A negative time is relative to the present, so this one is due at now + 10000000, later than
    // the others.
    const Media d = MakeMedia(0x400, 0xE4, true, static_cast<uint64_t>(-10000000ll));
    const Media e = MakeMedia(0x500, 0xE5, true, 0x200002000ull);
    const Media f = MakeMedia(0x600, 0xE6, true, 0x00000500ull);  // absolute, high word 0: before now
    // By due time the order is f at 0x500, a and c at 0x200000000, b at now, e at 0x200002000, and
    // d last. a and c tie, and c goes behind a because it was submitted later.
    for (const Media& m : {a, b, c, d, e, f}) EXPECT_EQ(CallThiscall(kProcess, self, {m.packet}), 0u);
    const uint32_t records = ReadGuestU32(self + 320);
    // Records are taken from the free list in order: a 0, b 1, c 2, d 3, e 4, f 5.
    EXPECT_EQ(List(self + 296), (std::vector<uint32_t>{records + 240, records, records + 96, records + 48,
                                                       records + 144 + 48, records + 144}));
    // An absolute time already in the past is kept as given and not raised to the present.
    EXPECT_EQ(DueOf(records + 240), 0x500u);
    const uint64_t now = uint64_t{kNowHigh} << 32 | kNow;
    EXPECT_EQ(DueOf(records + 48), now);
    EXPECT_EQ(DueOf(records + 144), now + 10000000);
    // The six packet words are copied into the record, so the stream can work from the record
    // after the call returns.
    EXPECT_EQ(ReadWords(records + 8, 6), ReadWords(a.packet, 6));
    EXPECT_EQ(ReadWords(records + 32, 2), (std::vector<uint32_t>{0, kPending}));
    EXPECT_EQ(ReadGuestU32(a.completed), 0u);  // begun
    EXPECT_EQ(ReadGuestU32(a.status), kPending);
    EXPECT_EQ(Calls("service").size(), 6u);
    const auto locks = CallsTo(0x229568);
    ASSERT_EQ(locks.size(), 6u);
    // Each submission locks the packet's buffer by address and size. The last argument is 0 for
    // locking and 1 for unlocking, so completion has to pass the same range again.
    EXPECT_EQ(locks[3].args, (std::vector<uint32_t>{0x00400400, 0x400, 0}));
    EXPECT_EQ(CallThiscall(kIsBusy, self), 1u);
}

TEST_F(InternalStreamTest, SubmissionClearsTheDiscontinuityAndReturnsAFailedAllocation) {
    CallThiscall(kInit, self);
    WriteGuestU32(self + 144, ReadGuestU32(self + 144) | 0x20);
    CallThiscall(kProcess, self, {MakeMedia(0x10, 0).packet});
    EXPECT_EQ(ReadGuestU32(self + 144) & 0x20, 0u);
    // New data ends the discontinuity, so request 1 is withdrawn along with the 0x20 bit.
    EXPECT_EQ(Calls("cancel")[0].args[0], self + 336 + 40);
    // Dropping bit 1 makes the stream look as if it had no slots, which forces the next submission
    // to allocate and meet the failure.
    WriteGuestU32(self + 144, 0x80);
    allocate_result = 0x8007000E;
    EXPECT_EQ(CallThiscall(kProcess, self, {MakeMedia(0x10, 0).packet}), 0x8007000Eu);
    // The refused packet is not queued; the single entry is the earlier one.
    EXPECT_EQ(List(self + 296).size(), 1u);
}

TEST_F(InternalStreamTest, FlushCompletesEveryPacketWithAbortUnlessItHasItsOwnStatus) {
    CallThiscall(kInit, self);
    std::vector<Media> media;
    for (uint32_t i = 0; i < 4; ++i) {
        media.push_back(MakeMedia(0x100 * (i + 1), 0xE0 + i));
        CallThiscall(kProcess, self, {media.back().packet});
    }
    // The first finished on the processor with 0 and waits for its completion call; the
    // second is in hardware list 1.
    const auto pending = List(self + 296);
    Unlink(pending[0]);
    Append(self + 312, pending[0]);
    WriteGuestU32(pending[0] + 36, 0);
    Unlink(pending[1]);
    Append(self + 280, pending[1]);
    WriteGuestU32(self + 280 + 8, 1);
    // Bit 2 marks the stream as playing, so the flush has to stop it and withdraw its requests.
    WriteGuestU32(self + 144, ReadGuestU32(self + 144) | 2);
    WriteGuestU32(self + 456, 1);
    voice_calls.clear();
    EXPECT_EQ(CallThiscall(kFlush, self), 0u);
    ASSERT_EQ(completions.size(), 4u);
    // Completions come in submission order: the finished packet, then the one in the hardware
    // list, then the two still pending. The finished packet keeps its 0 because the abort status
    // is given only to packets without a result of their own.
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(completions[i].context, 0xC0C0u);
        EXPECT_EQ(completions[i].event, 0xE0 + i);
        EXPECT_EQ(completions[i].status, i == 0 ? 0u : kAbort);
        // The completed count is the full packet size even for aborted packets, so the status is
        // what tells the two outcomes apart.
        EXPECT_EQ(ReadGuestU32(media[i].completed), 0x100 * (i + 1));
        EXPECT_EQ(ReadGuestU32(media[i].status), i == 0 ? 0u : kAbort);
    }
    EXPECT_EQ(List(self + 304).size(), 6u);
    EXPECT_TRUE(List(self + 296).empty() && List(self + 312).empty());
    EXPECT_EQ(ReadGuestU32(self + 456), 0u);
    EXPECT_EQ(CancelledRequests(), (std::vector<uint32_t>{0, 1, 2, 0}));  // then 0 again: not playing any more
    EXPECT_EQ(Calls("stop")[0].args, (std::vector<uint32_t>{0, 0}));
    // One call for each of the two hardware lists, including the one that was empty.
    EXPECT_EQ(Calls("retire").size(), 2u);
    // The settings lack flag 0x40000, so the stream keeps its slots after a flush.
    EXPECT_TRUE(Calls("release_hw").empty());
    EXPECT_EQ(CallsTo(0x229568).back().args[2], 1u);  // unlocked
}

// A stream with its slots that is not started: nothing to cancel or stop, the wait for the
// stop still made; only the completion's request 0 is withdrawn.
TEST_F(InternalStreamTest, FlushOfAStreamNotStartedOnlyWaitsForTheStop) {
    CallThiscall(kInit, self);
    CallThiscall(kProcess, self, {MakeMedia(0x100, 0xE0).packet});
    // 0x81 has the slot bit without the playing bit 2.
    WriteGuestU32(self + 144, 0x81);
    voice_calls.clear();
    EXPECT_EQ(CallThiscall(kFlush, self), 0u);
    EXPECT_TRUE(Calls("stop").empty());
    EXPECT_EQ(Calls("wait_stopped").size(), 1u);
    EXPECT_EQ(Calls("retire").size(), 2u);
    EXPECT_EQ(CancelledRequests(), std::vector<uint32_t>{0});
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].status, kAbort);
}

// Busy while a packet is pending or either hardware list holds an entry, each alone.
TEST_F(InternalStreamTest, EachListAloneKeepsTheStreamBusy) {
    CallThiscall(kInit, self);
    EXPECT_EQ(CallThiscall(kIsBusy, self), 0u);
    for (uint32_t list : {264u, 280u}) {
        // Only the count is changed and the links stay empty, which shows that the busy check goes
        // by the count for hardware lists.
        WriteGuestU32(self + list + 8, 1);
        EXPECT_EQ(CallThiscall(kIsBusy, self), 1u) << list;
        WriteGuestU32(self + list + 8, 0);
    }
    CallThiscall(kProcess, self, {MakeMedia(0x100, 0xE0).packet});
    EXPECT_EQ(CallThiscall(kIsBusy, self), 1u);
}

// The destructor withdraws requests 0 to 2, in order, before anything else.
TEST_F(InternalStreamTest, TheDestructorCancelsEachRequestFirst) {
    CallThiscall(kInit, self);
    WriteGuestU32(self + 144, 0x80);  // no slots: the flush has nothing to do
    voice_calls.clear();
    // The argument 0 destroys the object without freeing its memory.
    CallThiscall(kDelete, self, {0});
    EXPECT_EQ(CancelledRequests(), (std::vector<uint32_t>{0, 1, 2}));
    ASSERT_FALSE(voice_calls.empty());
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(voice_calls[i].name, "cancel") << i;
}

TEST_F(InternalStreamTest, DiscontinuityFlushesAnIdleStreamAndMarksABusyOne) {
    CallThiscall(kInit, self);
    CallThiscall(kDiscontinuity, self);
    // An idle stream has nothing to wait for, so it is flushed at once and the 0x20 bit is not
    // needed.
    EXPECT_EQ(Calls("retire").size(), 2u);
    EXPECT_EQ(ReadGuestU32(self + 144) & 0x20, 0u);
    voice_calls.clear();
    WriteGuestU32(self + 264 + 8, 1);  // a hardware list holds an entry
    EXPECT_EQ(CallThiscall(kIsBusy, self), 1u);
    CallThiscall(kDiscontinuity, self);
    // While the stream is busy the packets are left to play, and only the 0x20 bit remembers the
    // discontinuity.
    EXPECT_TRUE(Calls("retire").empty());
    EXPECT_EQ(ReadGuestU32(self + 144) & 0x20, 0x20u);
    // A stream that holds its slots only while playing gives them back when flushed.
    voice_calls.clear();
    WriteGuestU32(self + 264 + 8, 0);
    WriteGuestU32(settings + 8, 0x40000);
    EXPECT_EQ(CallThiscall(kFlush, self), 0u);
    ASSERT_EQ(Calls("release_hw").size(), 1u);
    EXPECT_EQ(Calls("retire").size(), 2u);
    WriteGuestU32(settings + 8, 0);
    // A stream without slots is not flushed.
    voice_calls.clear();
    WriteGuestU32(self + 144, 0x80);
    CallThiscall(kFlush, self);
    EXPECT_TRUE(Calls("retire").empty());
}

TEST_F(InternalStreamTest, TheFormatWordTakesSizeAndChannels) {
    // Only bits 16 to 23 of the word are replaced. The rows fit a size code in the low two bits,
    // channels - 1 shifted left by 2, and 0x80 for more than one channel: 16-bit stereo gives 1 +
    // 4 + 0x80 = 0x85, and 32-bit with six channels gives 3 + 0x14 + 0x80 = 0x97.
    struct Case {
        uint32_t tag, bits, channels, before, expected;
    } cases[] = {
        {1, 8, 1, 0xFFFFFFFF, 0xFF00FFFF},  {1, 16, 2, 0x12345678, 0x12855678}, {1, 32, 6, 0, 0x00970000},
        {1, 24, 1, 0x00020000, 0x00020000}, {105, 4, 2, 0x00010000, 0x00860000},
    };
    for (const Case& c : cases) {
        WriteGuestU32(settings + 12, c.tag);
        WriteGuestU32(settings + 16, c.channels);
        WriteGuestU32(settings + 20, c.bits);
        WriteGuestU32(self + 260, c.before);
        EXPECT_EQ(CallThiscall(kSetFormat, self), 0u);
        EXPECT_EQ(ReadGuestU32(self + 260), c.expected) << c.tag << " " << c.bits << " " << c.channels;
    }
    // When the base format call fails, its code is returned and the format word keeps its old
    // value.
    Fake(0x1e7305, Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0x88780032u; }));
    WriteGuestU32(self + 260, 0x5555);
    EXPECT_EQ(CallThiscall(kSetFormat, self), 0x88780032u);
    EXPECT_EQ(ReadGuestU32(self + 260), 0x5555u);
}

TEST_F(InternalStreamTest, EventsFileAndWithdrawTheirOwnRequestThroughTheProcessor) {
    filed_result = 0x51;
    // The arguments are the request number, the due time as low and high words, and a value for
    // the command. The return value is whatever the processor's schedule call gave.
    EXPECT_EQ(CallThiscall(0x1e944e, self, {2, 0x11112222, 0xF3334444, 0x5555}), 0x51u);
    const uint32_t request = self + 336 + 80;
    EXPECT_EQ(ReadWords(request + 16, 2), (std::vector<uint32_t>{0x11112222, 0xF3334444}));
    EXPECT_EQ(ReadGuestU32(request + 32), 0x5555u);
    EXPECT_EQ(ReadWords(self + 336 + 16, 2), (std::vector<uint32_t>{0, 0}));  // request 0 untouched
    ASSERT_EQ(Calls("schedule").size(), 1u);
    EXPECT_EQ(Calls("schedule")[0].self, processor);
    EXPECT_EQ(Calls("schedule")[0].args, std::vector<uint32_t>{request});
    CallThiscall(0x1e9480, self, {1});
    ASSERT_EQ(Calls("cancel").size(), 1u);
    EXPECT_EQ(Calls("cancel")[0].self, processor);
    EXPECT_EQ(Calls("cancel")[0].args, std::vector<uint32_t>{self + 336 + 40});
}

TEST_F(InternalStreamTest, CompletingDoneWorkKeepsRequestZeroOfAPlayingStream) {
    CallThiscall(kInit, self);
    const Media m = MakeMedia(0x180, 0xE7);
    CallThiscall(kProcess, self, {m.packet});
    const uint32_t record = List(self + 296)[0];
    Unlink(record);
    Append(self + 312, record);
    WriteGuestU32(record + 36, 0x0000ABCD);  // the processor's own status
    // With bit 2 set in 0x83 the stream is playing and request 0 must stay filed for later
    // packets; with 0x81 it is withdrawn. The first pass completes the packet and the second finds
    // nothing to do, so one completion is expected in all.
    for (uint32_t state : {0x83u, 0x81u}) {
        voice_calls.clear();
        WriteGuestU32(self + 144, state);
        CallThiscall(kRunCommand, self, {0, 0});
        EXPECT_EQ(CancelledRequests(), state == 0x83 ? std::vector<uint32_t>{} : std::vector<uint32_t>{0}) << state;
    }
    ASSERT_EQ(completions.size(), 1u);
    // The status already stored in the record reaches the callback unchanged.
    EXPECT_EQ(completions[0].status, 0x0000ABCDu);
    EXPECT_EQ(ReadGuestU32(m.completed), 0x180u);
    EXPECT_EQ(List(self + 304).size(), 6u);
}

TEST_F(InternalStreamTest, ASubmissionWithoutAFreeRecordIsRefused) {
    // Callers check for a free record first; without one nothing is written over the lists.
    CallThiscall(kInit, self);
    for (uint32_t i = 0; i < 6; ++i) CallThiscall(kProcess, self, {MakeMedia(0x10 + i, 0).packet});
    const auto pending = List(self + 296);
    EXPECT_EQ(CallThiscall(kHasFree, self), 0u);
    EXPECT_EQ(CallThiscall(kProcess, self, {MakeMedia(0x99, 0).packet}), 0x88780032u);
    EXPECT_EQ(List(self + 296), pending);
    // The empty free list still points to itself. Taking an entry without checking would have
    // treated the list head as a record and written packet data over the stream.
    EXPECT_EQ(ReadWords(self + 304, 2), (std::vector<uint32_t>{self + 304, self + 304}));
}

TEST_F(InternalStreamTest, MovingToTheTailLeavesASelfLinkedEntryAlone) {
    const uint32_t head = AllocData(8), other = AllocData(8), x = AllocData(8), y = AllocData(8);
    WriteWords(head, {head, head});
    WriteWords(other, {other, other});
    Append(other, x);
    Append(other, y);
    // The entry is unlinked from the list it is in and added to the given one, so no list has to
    // be named for the removal.
    EXPECT_EQ(CallStdcall(kMoveToTail, {head, x}), x);
    EXPECT_EQ(List(head), std::vector<uint32_t>{x});
    EXPECT_EQ(List(other), std::vector<uint32_t>{y});
    const uint32_t alone = AllocData(8);
    WriteWords(alone, {alone, alone});
    // An entry linked to itself belongs to no list and is not added to the target either; its
    // links stay as they were.
    EXPECT_EQ(CallStdcall(kMoveToTail, {head, alone}), alone);
    EXPECT_EQ(List(head), std::vector<uint32_t>{x});
    EXPECT_EQ(ReadWords(alone, 2), (std::vector<uint32_t>{alone, alone}));
}

TEST_F(InternalStreamTest, CommandsAndDeletion) {
    // Between them the three commands cause exactly one service call and one hardware release.
    for (uint32_t command : {2u, 1u, 3u}) CallThiscall(kRunCommand, self, {command, 0});
    EXPECT_EQ(Calls("service").size(), 1u);
    EXPECT_EQ(Calls("release_hw").size(), 1u);
    const uint32_t record = Block(464);
    CallThiscall(kConstruct, record, {processor, settings});
    // Init creates the record array, so the deletion also has that to release; the word at 320 is
    // cleared when it does.
    CallThiscall(kInit, record);
    voice_calls.clear();
    const uint32_t total = ReadGuestU32(kPoolTotal);
    EXPECT_EQ(CallThiscall(kDelete, record, {1}), record);
    EXPECT_EQ(ReadGuestU32(record + 320), 0u);
    EXPECT_EQ(Calls("settings_release").size(), 1u);
    // The base destructor must run last, since flushing and giving up the settings still need the
    // voice.
    EXPECT_EQ(voice_calls.back().name, "ivoice_destruct");
    EXPECT_LT(ReadGuestU32(kPoolTotal), total);
}

}  // namespace
