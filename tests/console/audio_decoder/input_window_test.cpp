// The input window, packet filling, Process and the asynchronous queue and worker.
#include <cstring>

#include "decoder_fixture.h"
#include "runtime/guest_memory.h"

namespace adec_test {
namespace TW_TEST_FILE_ID {

constexpr uint32_t kReadCallback = 0x1ef690, kRefill = 0x1ef770, kWorkerLoop = 0x1ef280, kGetStatus = 0x1ef9a0;

// A MediaPacket with its buffer, completed-bytes word, status word and event.
struct PcmPacket {
    uint32_t record, buffer, bytes, status;
};

class WindowTest : public DecoderFixture {
protected:
    uint32_t Process(uint32_t object, uint32_t packet) {
        return CallStdcall(ReadWords(kMethodTable + 16, 1)[0], {object, 0x0BAD, packet});
    }
    PcmPacket MakePacket(uint32_t size, uint32_t event = 0xE7E7) {
        PcmPacket p{AllocData(24), AllocData(size + 16), AllocData(4), AllocData(4)};
        WriteWords(p.bytes, {0xFFFF});
        WriteWords(p.status, {0xFFFF});
        WriteWords(p.record, {p.buffer, size, p.bytes, p.status, event, 0});
        return p;
    }
};

TEST_F(WindowTest, AReadEndingAtTheWindowEndIsServedOneByteMoreIsNot) {
    files["m.wma"] = SimpleFile(2, 44100, 400);  // 160,000 bytes of packets
    const uint32_t object = Create("m.wma", 0x2000);
    ASSERT_EQ(create_result, 0u);
    const uint32_t window = ReadWords(object + 48, 1)[0], data = AllocData(4);
    ASSERT_EQ(ReadWords(object + 144, 1)[0], 16384u);
    WriteWords(object + 56, {1000});  // the window holds [1000, 17384)
    const int enters = lock_enters;
    EXPECT_EQ(CallStdcall(kReadCallback, {0x77, object, 17384 - 10, 10, data}), 10u);
    EXPECT_EQ(ReadWords(data, 1)[0], window + 16384 - 10);
    EXPECT_EQ(ReadWords(object + 60, 1)[0], 17384u - 10);
    WriteWords(data, {0x5A5A});
    EXPECT_EQ(CallStdcall(kReadCallback, {0x77, object, 17384 - 9, 10, data}), 0u);
    EXPECT_EQ(CallStdcall(kReadCallback, {0x77, object, 999, 1, data}), 0u);
    EXPECT_EQ(CallStdcall(kReadCallback, {0x77, object, 17384, 0, data}), 0u);
    EXPECT_EQ(CallStdcall(kReadCallback, {0x77, object, 1000, 0xFFFFFFFF, data}), 0u);
    EXPECT_EQ(ReadWords(data, 1)[0], 0x5A5Au);
    EXPECT_EQ(ReadWords(object + 60, 1)[0], 17384u - 10);
    EXPECT_EQ(lock_depth, 0);
    EXPECT_EQ(lock_enters - enters, 5);  // every read took the lock
}

TEST_F(WindowTest, TheWindowMovesOnceHalfOfItIsConsumed) {
    files["m.wma"] = SimpleFile(2, 44100, 400);
    const uint32_t object = Create("m.wma", 0x2000);
    ASSERT_EQ(create_result, 0u);
    const uint32_t window = ReadWords(object + 48, 1)[0];
    const PcmPacket empty = MakePacket(0);
    WriteWords(object + 60, {8191});
    EXPECT_EQ(Process(object, empty.record), 0u);
    EXPECT_EQ(ReadWords(object + 56, 1)[0], 0u);
    WriteWords(object + 60, {8192 + 100});
    EXPECT_EQ(Process(object, empty.record), 0u);
    EXPECT_EQ(ReadWords(object + 56, 1)[0], 8292u);
    EXPECT_EQ(std::memcmp(GuestPtr(window), files["m.wma"].data() + 8292, 16384), 0);
    WriteWords(object + 60, {8292 + 8191});  // half a window less one past the new start
    EXPECT_EQ(Process(object, empty.record), 0u);
    EXPECT_EQ(ReadWords(object + 56, 1)[0], 8292u);
    fail_reads = true;
    WriteWords(object + 60, {8292 + 8192});
    WriteWords(empty.status, {0x5151});
    EXPECT_EQ(Process(object, empty.record), 0x8007001fu);
    EXPECT_EQ(ReadWords(empty.status, 1)[0], 0x5151u);  // the packet is not touched
    // Without a file (a replacement read routine's source) there is nothing to refill.
    WriteWords(object + 76, {0});
    EXPECT_EQ(Process(object, empty.record), 0u);
    EXPECT_EQ(ReadWords(empty.status, 1)[0], 0u);
}

TEST_F(WindowTest, PacketsFillWithWholeFramesUntilTheDataEnds) {
    files["m.wma"] = SimpleFile(2, 44100, 3);
    const uint32_t object = Create("m.wma", 0x10000, 2);
    ASSERT_EQ(create_result, 0u);
    decode_results = {0, 0, 0};  // three blocks of 1000 frames, then the end
    const PcmPacket first = MakePacket(8191), second = MakePacket(8192), third = MakePacket(8192);
    EXPECT_EQ(Process(object, first.record), 0u);
    EXPECT_EQ(ReadWords(first.bytes, 1)[0], 2047u * 4);
    EXPECT_EQ(ReadWords(first.status, 1)[0], 0u);
    std::vector<int16_t> samples(2 * 2047);
    std::memcpy(samples.data(), GuestPtr(first.buffer), samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i], static_cast<int16_t>(i + 1)) << i;
    EXPECT_EQ(Process(object, second.record), 0u);
    EXPECT_EQ(ReadWords(second.bytes, 1)[0], 953u * 4);
    EXPECT_EQ(ReadWords(second.status, 1)[0], 0u);
    EXPECT_EQ(Process(object, third.record), 0u);
    EXPECT_EQ(ReadWords(third.bytes, 1)[0], 0u);
    EXPECT_EQ(ReadWords(third.status, 1)[0], 0u);
    EXPECT_EQ(signalled, (std::vector<uint32_t>{0xE7E7, 0xE7E7, 0xE7E7}));
    EXPECT_EQ(switches, 1);  // the second of the first fill's three decode starts (the count is per fill)
    // The PCM was pulled in runs of at most 2048 frames.
    for (uint32_t n : output_requests) EXPECT_LE(n, 2048u);
}

TEST_F(WindowTest, PcmIsReadInRunsOfAtMost2048Frames) {
    files["m.wma"] = SimpleFile();
    const uint32_t object = Create("m.wma");
    ASSERT_EQ(create_result, 0u);
    frames_per_block = 3000;
    decode_results = {0, 0};
    const PcmPacket p = MakePacket(5000 * 4);
    EXPECT_EQ(Process(object, p.record), 0u);
    EXPECT_EQ(output_requests, (std::vector<uint32_t>{2048, 2048, 2000}));
    EXPECT_EQ(ReadWords(p.bytes, 1)[0], 5000u * 4);
}

TEST_F(WindowTest, ARestartWantsANewFrame) {
    files["m.wma"] = SimpleFile();
    const uint32_t object = Create("m.wma");
    ASSERT_EQ(create_result, 0u);
    decode_results = {0};
    const PcmPacket p = MakePacket(500 * 4);
    EXPECT_EQ(Process(object, p.record), 0u);
    EXPECT_EQ(ReadWords(object + 172, 1)[0], 0u);  // the block still has frames
    WriteWords(object + 56, {0x3100});
    WriteWords(object + 88, {0x7711, 0x7722});  // the overlapped read's offset and high word
    EXPECT_EQ(CallStdcall(ReadWords(kMethodTable + 24, 1)[0], {object}), 0u);
    EXPECT_EQ(ReadWords(object + 172, 1)[0], 1u);
    EXPECT_EQ(ReadWords(object + 56, 1)[0], 0u);
    EXPECT_EQ(ReadWords(object + 88, 2), (std::vector<uint32_t>{0, 0}));
}

TEST_F(WindowTest, ADecodeFailureCompletesThePacketWithEFail) {
    files["m.wma"] = SimpleFile();
    const uint32_t object = Create("m.wma");
    ASSERT_EQ(create_result, 0u);
    begin_results = {0x80004005u};
    const PcmPacket p = MakePacket(4096, 0);
    EXPECT_EQ(Process(object, p.record), 0u);
    EXPECT_EQ(ReadWords(p.status, 1)[0], kEFail);
    EXPECT_EQ(ReadWords(p.bytes, 1)[0], 0u);
    EXPECT_TRUE(signalled.empty());
}

TEST_F(WindowTest, AsynchronousProcessQueuesAndTheWorkerFillsTheOldestFirst) {
    files["m.wma"] = SimpleFile();
    const uint32_t object = Create("m.wma", 0x10000, 0, 1, 0);
    ASSERT_EQ(create_result, 0u);
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads[0].stack, 8192u);
    EXPECT_EQ(threads[0].start, 0x1ef260u);
    EXPECT_EQ(threads[0].parameter, object);
    EXPECT_EQ(ReadWords(object + 100, 1)[0], 0x7007u);
    EXPECT_EQ(ReadWords(object + 148, 1)[0], 2u);
    const uint32_t quit = ReadWords(object + 72, 1)[0];
    EXPECT_NE(quit, 0u);
    EXPECT_NE(ReadWords(object + 96, 1)[0], 0u);
    decode_results = {0, 0};
    const PcmPacket a = MakePacket(400), b = MakePacket(400), c = MakePacket(400);
    EXPECT_EQ(Process(object, a.record), 0u);
    EXPECT_EQ(ReadWords(a.status, 1)[0], 0x8000000au);
    EXPECT_EQ(Process(object, b.record), 0u);
    EXPECT_EQ(ReadWords(object + 140, 1)[0], 2u);
    // Requests come from the free list's tail (the first record made) to the pending tail.
    const uint32_t records = ReadWords(object + 52, 1)[0];
    EXPECT_EQ(ReadWords(object + 160, 2), (std::vector<uint32_t>{records, records + 36}));
    EXPECT_EQ(ReadWords(records + 8, 4), (std::vector<uint32_t>{object, a.buffer, 400, a.bytes}));
    const uint32_t status = AllocData(4);
    EXPECT_EQ(CallStdcall(kGetStatus, {object, status}), 0u);
    EXPECT_EQ(ReadWords(status, 1)[0], 0u);  // no free request
    EXPECT_EQ(Process(object, c.record), kEOutOfMemory);
    EXPECT_EQ(ReadWords(c.status, 1)[0], 0xFFFFu);
    // A refill run by hand serves the head of the pending list: the oldest request.
    const uint32_t head = ReadWords(object + 160, 1)[0];
    EXPECT_EQ(CallThiscall(kRefill, object, {ReadWords(object + 48, 1)[0], ReadWords(object + 144, 1)[0], head}),
              0x10000000u);
    EXPECT_EQ(ReadWords(a.status, 1)[0], 0u);
    EXPECT_EQ(ReadWords(a.bytes, 1)[0], 400u);
    EXPECT_EQ(ReadWords(b.status, 1)[0], 0x8000000au);
    EXPECT_EQ(ReadWords(object + 140, 1)[0], 1u);
    EXPECT_EQ(CallStdcall(kGetStatus, {object, status}), 0u);
    EXPECT_EQ(ReadWords(status, 1)[0], 2u);
    // The worker: one pass serves b, the next finds the quit event signalled.
    wait_results = {258, 0};
    EXPECT_THROW(CallThiscall(kWorkerLoop, object), WorkerExited);
    EXPECT_EQ(ReadWords(b.status, 1)[0], 0u);
    EXPECT_EQ(ReadWords(b.bytes, 1)[0], 400u);
    EXPECT_EQ(ReadWords(object + 100, 1)[0], 0u);
    EXPECT_EQ(ReadWords(object + 140, 1)[0], 0u);
    // Destruction signals and closes the quit event and joins the worker.
    ctx.esp = kStackTop;
    signalled.clear();
    closed.clear();
    waits.clear();
    lock_depth = 0;
    EXPECT_EQ(CallStdcall(0x1eeae0, {object}), 0u);
    EXPECT_EQ(signalled, (std::vector<uint32_t>{quit}));
    EXPECT_EQ(waits, (std::vector<std::pair<uint32_t, uint32_t>>{{0x7000, 0xFFFFFFFFu}}));
    EXPECT_EQ(closed.size(), 2u);  // the file and the quit event
    EXPECT_EQ(closed.back(), quit);
    EXPECT_TRUE(live_new.empty());
}

TEST_F(WindowTest, AFilledRequestGoesBackToTheFreeListHead) {
    files["m.wma"] = SimpleFile();
    const uint32_t object = Create("m.wma", 0x10000, 0, 1, 3);
    ASSERT_EQ(create_result, 0u);
    EXPECT_EQ(create_flags, (std::vector<uint32_t>{0x40000000u}));
    const uint32_t records = ReadWords(object + 52, 1)[0];
    decode_results = {0};
    const PcmPacket a = MakePacket(400), b = MakePacket(400), c = MakePacket(400);
    EXPECT_EQ(Process(object, a.record), 0u);  // record 0, the free list's tail
    EXPECT_EQ(CallThiscall(kRefill, object, {ReadWords(object + 48, 1)[0], ReadWords(object + 144, 1)[0], records}),
              0x10000000u);
    EXPECT_EQ(ReadWords(object + 152, 1)[0], records);  // back at the head
    EXPECT_EQ(Process(object, b.record), 0u);          // the tail now: record 1
    EXPECT_EQ(ReadWords(object + 160, 1)[0], records + 36);
    EXPECT_EQ(Process(object, c.record), 0u);
    EXPECT_EQ(ReadWords(object + 164, 1)[0], records + 72);
    EXPECT_EQ(ReadWords(object + 152, 2), (std::vector<uint32_t>{records, records}));  // record 0 alone is free
}

TEST_F(WindowTest, AsynchronousRefillWaitsForTheReadAndKeepsARequestWhoseWaitFails) {
    files["m.wma"] = SimpleFile();
    const uint32_t object = Create("m.wma", 0x10000, 0, 1, 0);
    ASSERT_EQ(create_result, 0u);
    const uint32_t window = ReadWords(object + 48, 1)[0], size = ReadWords(object + 144, 1)[0];
    const PcmPacket a = MakePacket(0), b = MakePacket(0);  // filled without decoding
    ASSERT_EQ(Process(object, a.record), 0u);
    ASSERT_EQ(Process(object, b.record), 0u);
    // With a request the read's own result is not looked at: the overlapped wait decides.
    fail_reads = true;
    WriteWords(object + 56, {0});
    WriteWords(object + 60, {size / 2});
    EXPECT_EQ(CallThiscall(kRefill, object, {window, size, ReadWords(object + 160, 1)[0]}), 0x10000000u);
    EXPECT_EQ(ReadWords(object + 56, 1)[0], size / 2);
    EXPECT_EQ(ReadWords(object + 88, 1)[0], size / 2);  // the overlapped read's offset
    EXPECT_EQ(ReadWords(a.status, 1)[0], 0u);
    EXPECT_EQ(ReadWords(a.bytes, 1)[0], 0u);
    EXPECT_EQ(ReadWords(object + 140, 1)[0], 1u);
    // A failed wait gives the converted last error; the request stays at the pending head.
    fail_reads = false;
    fail_waits = true;
    const uint32_t pending = ReadWords(object + 160, 1)[0];
    EXPECT_EQ(CallThiscall(kRefill, object, {window, size, pending}), 0x800703e4u);
    EXPECT_EQ(ReadWords(object + 160, 1)[0], pending);
    EXPECT_EQ(ReadWords(object + 140, 1)[0], 1u);
    EXPECT_EQ(ReadWords(b.status, 1)[0], 0x8000000au);
    EXPECT_EQ(ReadWords(b.bytes, 1)[0], 0xFFFFu);
    // The worker's next pass tries it again.
    fail_waits = false;
    wait_results = {258, 0};
    EXPECT_THROW(CallThiscall(kWorkerLoop, object), WorkerExited);
    EXPECT_EQ(ReadWords(b.status, 1)[0], 0u);
    EXPECT_EQ(ReadWords(b.bytes, 1)[0], 0u);
    EXPECT_EQ(ReadWords(object + 140, 1)[0], 0u);
    EXPECT_EQ(lock_depth, 0);
    // The restart reads the window again from offset 0 (the overlapped record's offset).
    std::memset(GuestPtr(window), 0xAA, size);
    WriteWords(object + 92, {0x5EED});
    EXPECT_EQ(CallStdcall(ReadWords(kMethodTable + 24, 1)[0], {object}), 0u);
    EXPECT_EQ(ReadWords(object + 88, 2), (std::vector<uint32_t>{0, 0}));
    const std::string& file = files["m.wma"];
    EXPECT_EQ(std::memcmp(GuestPtr(window), file.data(), file.size()), 0);
    // The restart waits for its overlapped read too, and gives up under the lock's release.
    fail_waits = true;
    EXPECT_EQ(CallStdcall(ReadWords(kMethodTable + 24, 1)[0], {object}), 0x800703e4u);
    EXPECT_EQ(lock_depth, 0);
}

// A read routine at +64 (with its context word at +68) stands in for the file: reads go
// to it without the lock, and a restart reads nothing from the file.
TEST_F(WindowTest, AReplacementReadRoutineStandsInForTheFile) {
    const std::string file = SimpleFile();
    files["m.wma"] = file;
    const uint32_t object = Create("m.wma");
    ASSERT_EQ(create_result, 0u);
    const uint32_t source = AllocData(static_cast<uint32_t>(file.size())), data = AllocData(4);
    WriteBytes(source, file.data(), file.size());
    std::vector<std::vector<uint32_t>> reads;
    const uint32_t routine = FakeAt(Stdcall(4, [&](GuestContext*, const std::vector<uint32_t>& a) {
        reads.push_back(a);
        if (a[1] > file.size() || a[2] > file.size() - a[1]) return 0u;
        WriteWords(a[3], {source + a[1]});
        return a[2] == 9 ? 0x5EADu : a[2];
    }));
    WriteWords(object + 64, {routine, 0xC0C0});
    const int enters = lock_enters;
    EXPECT_EQ(CallStdcall(kReadCallback, {0x77, object, 5, 9, data}), 0x5EADu);  // its result as it is
    EXPECT_EQ(reads.back(), (std::vector<uint32_t>{0xC0C0, 5, 9, data}));
    EXPECT_EQ(ReadWords(data, 1)[0], source + 5);
    EXPECT_EQ(lock_enters, enters);
    fail_reads = true;  // the file is not read
    WriteWords(object + 56, {0x300, 0x340});
    const uint32_t container = Container(object);
    EXPECT_EQ(CallStdcall(ReadWords(kMethodTable + 24, 1)[0], {object}), 0u);
    EXPECT_NE(Container(object), container);
    EXPECT_EQ(ReadWords(object + 56, 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_GT(reads.size(), 1u);  // the header came through the routine
    EXPECT_EQ(lock_depth, 0);
}

// A restart whose read or overlapped wait fails stops there, also when the last error
// converts to 0: the container, the window offsets and the next-frame flag are left.
TEST_F(WindowTest, ARestartWhoseReadFailsWithNoLastErrorStopsThere) {
    for (const uint32_t async : {0u, 1u}) {
        SCOPED_TRACE(async);
        files["m.wma"] = SimpleFile();
        const uint32_t object = Create("m.wma", 0x10000, 0, async, 0);
        ASSERT_EQ(create_result, 0u);
        const uint32_t container = Container(object);
        WriteWords(object + 172, {0});
        Fake(0x17dafe, Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
        (async ? fail_waits : fail_reads) = true;
        EXPECT_EQ(CallStdcall(ReadWords(kMethodTable + 24, 1)[0], {object}), 0u);
        EXPECT_EQ(Container(object), container);
        EXPECT_EQ(ReadWords(object + 172, 1)[0], 0u);
        EXPECT_EQ(lock_depth, 0);
        fail_waits = fail_reads = false;
    }
}

TEST_F(WindowTest, AsyncTwoOpensOverlappedButQueuesNothing) {
    files["m.wma"] = SimpleFile();
    const uint32_t object = Create("m.wma", 0x10000, 0, 2);
    ASSERT_EQ(create_result, 0u);
    EXPECT_TRUE(threads.empty());
    EXPECT_EQ(create_flags, (std::vector<uint32_t>{0x40000000u}));
    const PcmPacket a = MakePacket(400);
    EXPECT_EQ(Process(object, a.record), kEOutOfMemory);
    WriteWords(object + 76, {0});  // without a file the asynchronous path still queues
    EXPECT_EQ(Process(object, a.record), kEOutOfMemory);
    EXPECT_EQ(ReadWords(a.status, 1)[0], 0xFFFFu);
}

}  // namespace TW_TEST_FILE_ID
}  // namespace adec_test
