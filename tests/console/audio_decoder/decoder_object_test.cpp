// The decoder object: factory, initialisation, method table, reference counting,
// destruction and the small methods.
#include "decoder_fixture.h"

namespace adec_test {
namespace TW_TEST_FILE_ID {

using ObjectTest = DecoderFixture;

uint16_t Half(const std::vector<uint32_t>& words, size_t byte_offset) {
    return static_cast<uint16_t>(words[byte_offset / 4] >> (8 * (byte_offset % 4)));
}

TEST_F(ObjectTest, CreateOpensParsesAndReportsTheStream) {
    files["m.wma"] = SimpleFile(2, 44100, 3);
    const uint32_t object = Create("m.wma");
    ASSERT_EQ(create_result, 0u);
    ASSERT_NE(object, 0u);
    const auto format = ReadWords(format_out, 5);
    EXPECT_EQ(Half(format, 0), 1);       // PCM
    EXPECT_EQ(Half(format, 2), 2);       // channels
    EXPECT_EQ(format[1], 44100u);        // rate
    EXPECT_EQ(format[2], 44100u * 4);    // bytes per second
    EXPECT_EQ(Half(format, 12), 4);      // block align
    EXPECT_EQ(Half(format, 14), 16);     // bits
    EXPECT_EQ(Half(format, 16), 0);      // extra size
    const uint32_t header_bytes =
        static_cast<uint32_t>(files["m.wma"].size()) - 3 * kPacketSize - 50;  // header object size
    // Content information: version, rate index, channels, duration, packet size, first and
    // last data packet, 0, data block length, bit rate.
    EXPECT_EQ(ReadWords(object + 4, 10),
              (std::vector<uint32_t>{2, 1, 2, 2000, kPacketSize, header_bytes + 50, header_bytes + 50 + 2 * kPacketSize,
                                     0, 0, 8000 * 8}));
    EXPECT_EQ(ReadWords(object + 136, 1)[0], 1u);         // one reference
    EXPECT_EQ(ReadWords(object + 144, 1)[0], 131072u);    // window of twice the lookahead
    EXPECT_EQ(ReadWords(object + 172, 1)[0], 1u);         // next frame wanted
    EXPECT_EQ(ReadWords(object + 180, 1)[0], 1000u);      // default yield rate
    ASSERT_EQ(stream_opens.size(), 1u);
    const uint32_t c = Container(object);
    EXPECT_EQ(stream_opens[0],
              (std::vector<uint32_t>{c + 344, c, 0x1f046d, 2, 2048, 44100, 2, 8000, kBlockAlign, 0x1f, 0}));
    EXPECT_EQ(lock_depth, 0);

    // Slot 2: the information record; word +4 is left alone, +8 is channels x 4096.
    const uint32_t info = AllocData(16);
    WriteWords(info, {0xAAAA, 0xBBBB, 0xCCCC, 0xDDDD});
    EXPECT_EQ(CallStdcall(ReadWords(kMethodTable + 8, 1)[0], {object, info}), 0u);
    EXPECT_EQ(ReadWords(info, 4), (std::vector<uint32_t>{13, 0xBBBB, 2 * 4096, 0}));
    // Slot 8: the compressed file's size; slot 7: the current position only.
    const uint32_t word = AllocData(4);
    EXPECT_EQ(CallStdcall(ReadWords(kMethodTable + 32, 1)[0], {object, word}), 0u);
    EXPECT_EQ(ReadWords(word, 1)[0], files["m.wma"].size());
    WriteWords(object + 60, {0x1234});
    EXPECT_EQ(CallStdcall(ReadWords(kMethodTable + 28, 1)[0], {object, 99, 2, word}), 0u);
    EXPECT_EQ(ReadWords(word, 1)[0], 0x1234u);
    EXPECT_EQ(ReadWords(object + 60, 1)[0], 0x1234u);
    // The 20-byte content information copy.
    const uint32_t copy = AllocData(20);
    EXPECT_EQ(CallStdcall(0x1eeb50, {object, copy}), 0u);
    EXPECT_EQ(ReadWords(copy, 5), (std::vector<uint32_t>{2, 1, 2, 2000, 64000}));
}

// Construction alone (the initialisation rewrites several of these): the fields it
// clears, the ones it sets, the lock it initialises, and the ones it leaves as they were.
TEST_F(ObjectTest, ConstructionClearsItsFieldsAndLeavesTheRest) {
    std::vector<uint32_t> locks;
    WriteWords(kImportInit, {FakeAt(Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
                   locks.push_back(a[0]);
                   return 0u;
               }))});
    const uint32_t object = AllocData(184);
    std::vector<uint32_t> before(46);
    for (uint32_t i = 0; i < 46; ++i) before[i] = 0xC0DE0000u + i;
    WriteBytes(object, before.data(), 4 * before.size());
    EXPECT_EQ(CallThiscall(0x1ee980, object), object);
    EXPECT_EQ(locks, (std::vector<uint32_t>{object + 104}));
    std::vector<uint32_t> expected(46, 0);
    expected[0] = kMethodTable;
    for (uint32_t kept : {76u, 144u, 152u, 156u, 160u, 164u}) expected[kept / 4] = before[kept / 4];
    for (uint32_t lock = 104; lock < 132; lock += 4) expected[lock / 4] = before[lock / 4];
    expected[172 / 4] = 1;
    expected[180 / 4] = 1000;
    EXPECT_EQ(ReadWords(object, 46), expected);
}

TEST_F(ObjectTest, WindowAndYieldRateFollowTheArguments) {
    struct Case {
        uint32_t lookahead, yield, window, rate;
    } cases[] = {{0x10000, 0, 131072, 1000}, {100, 7, 16384, 7}, {8192, 0, 16384, 1000}, {8193, 1, 16386, 1}};
    files["m.wma"] = SimpleFile();
    for (const Case& k : cases) {
        const uint32_t object = Create("m.wma", k.lookahead, k.yield);
        ASSERT_EQ(create_result, 0u);
        EXPECT_EQ(ReadWords(object + 144, 1)[0], k.window) << k.lookahead;
        EXPECT_EQ(ReadWords(object + 180, 1)[0], k.rate) << k.yield;
    }
}

TEST_F(ObjectTest, InitialisationCallsSlotsZeroAndSixThroughTheTable) {
    files["m.wma"] = SimpleFile();
    std::vector<uint32_t> add_ref_calls;
    const uint32_t add_ref = FakeAt(Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
        add_ref_calls.push_back(a[0]);
        return 1u;
    }));
    const uint32_t flush = FakeAt(Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>&) { return 0x1234u; }));
    WriteWords(kMethodTable, {add_ref});
    WriteWords(kMethodTable + 24, {flush});
    const uint32_t object = Create("m.wma");
    EXPECT_EQ(create_result, 0x1234u);
    EXPECT_EQ(add_ref_calls, (std::vector<uint32_t>{object}));
    EXPECT_EQ(ReadWords(object, 1)[0], kMethodTable);
    EXPECT_TRUE(stream_opens.empty());
}

TEST_F(ObjectTest, ReleaseDestroysTheObjectAndEverythingItOwns) {
    files["m.wma"] = SimpleFile();
    const uint32_t object = Create("m.wma");
    ASSERT_EQ(create_result, 0u);
    const uint32_t file = ReadWords(object + 76, 1)[0];
    EXPECT_EQ(CallStdcall(0x1eeaa0, {object}), 2u);
    EXPECT_EQ(CallStdcall(ReadWords(kMethodTable + 4, 1)[0], {object}), 1u);
    EXPECT_FALSE(live_new.empty());
    EXPECT_EQ(CallStdcall(ReadWords(kMethodTable + 4, 1)[0], {object}), 0u);
    EXPECT_TRUE(live_new.empty());
    EXPECT_TRUE(live_malloc.empty());  // container, stream holder, stream, context and its buffers
    EXPECT_EQ(closed, (std::vector<uint32_t>{file}));
    EXPECT_TRUE(waits.empty());  // no worker to join, no quit event to signal
    EXPECT_TRUE(signalled.empty());
}

TEST_F(ObjectTest, ASuppliedFileHandleIsNeverClosed) {
    handles[0x5150] = OpenFile{SimpleFile(), 0};
    const uint32_t object = Create("", 0x10000, 0, 0, 4, 0x5150);
    ASSERT_EQ(create_result, 0u);
    EXPECT_EQ(ReadWords(object + 168, 1)[0], 1u);
    EXPECT_EQ(CallStdcall(0x1eeae0, {object}), 0u);
    EXPECT_TRUE(closed.empty());
    EXPECT_TRUE(live_new.empty());
}

TEST_F(ObjectTest, RestartingFreesTheFirstContainerWhole) {
    files["m.wma"] = SimpleFile();
    const uint32_t object = Create("m.wma");
    ASSERT_EQ(create_result, 0u);
    const size_t blocks = live_malloc.size();
    EXPECT_EQ(CallStdcall(ReadWords(kMethodTable + 24, 1)[0], {object}), 0u);
    EXPECT_EQ(live_malloc.size(), blocks);
    EXPECT_EQ(stream_opens.size(), 2u);
}

TEST_F(ObjectTest, FailuresOfTheFactory) {
    struct Case {
        const char* what;
        std::string file;
        uint32_t stream_open_result;
        uint32_t expected;
    };
    const std::string wave_no_channels = WaveFormat(0x161, 0, 44100, 4000, kBlockAlign);
    const std::vector<Case> cases = {
        {"missing file", "", 0, 0x80070002u},
        {"no channels", File({FileProperties(400, 1), StreamProperties(kIdAudio, wave_no_channels)}, {}), 0, kEFail},
        {"unlisted rate", SimpleFile(2, 44101), 0, kEFail},
        {"codec refuses", SimpleFile(), 0x80040000u, kEFail},
        {"codec fails", SimpleFile(), 0x8007000eu, kEFail},
        {"no header", std::string(600, 'x'), 0, kEFail},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        files.clear();
        if (!k.file.empty()) files["m.wma"] = k.file;
        stream_open_result = k.stream_open_result;
        stream_opens.clear();
        last_error_reads = 0;
        EXPECT_EQ(Create("m.wma"), 0u);
        EXPECT_EQ(create_result, k.expected);
        if (k.file.empty()) {
            EXPECT_EQ(last_error_reads, 2);
        }
        if (std::string(k.what) == "no channels") {
            EXPECT_TRUE(stream_opens.empty());
        }
    }
}

// Every allocation of the factory and the initialisation, the worker thread and both
// events: each failing alone gives E_OUTOFMEMORY; only the object's own allocation leaves
// object_out untouched and opens no file.
TEST_F(ObjectTest, EachFailedAllocationGivesOutOfMemory) {
    struct Case {
        const char* what;
        uint32_t async, failing_new, failing_event;
        bool failing_thread, out_untouched;
    };
    const Case cases[] = {
        {"object", 0, 1, 0, false, true},     {"window", 0, 2, 0, false, false},
        {"request array", 1, 3, 0, false, false}, {"worker thread", 1, 0, 0, true, false},
        {"quit event", 1, 0, 1, false, false}, {"read event", 1, 0, 2, false, false},
    };
    files["m.wma"] = SimpleFile();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        uint32_t news = 0, events = 0;
        Fake(0x11000, Cdecl(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
                 if (++news == k.failing_new) return 0u;
                 const uint32_t b = Heap(a[0]);
                 live_new.insert(b);
                 return b;
             }));
        Fake(0x17d167, Stdcall(4, [&](GuestContext*, const std::vector<uint32_t>&) {
                 return ++events == k.failing_event ? 0u : next_handle++;
             }));
        Fake(0x17f055, Stdcall(6, [&](GuestContext*, const std::vector<uint32_t>& a) {
                 WriteWords(a[5], {0x7007});
                 return k.failing_thread ? 0u : 0x7000u;
             }));
        create_flags.clear();
        EXPECT_EQ(Create("m.wma", 0x10000, 0, k.async), k.out_untouched ? 0xDEADBEEFu : 0u);
        EXPECT_EQ(create_result, kEOutOfMemory);
        EXPECT_EQ(create_flags.size(), k.out_untouched ? 0u : 1u);
        EXPECT_TRUE(stream_opens.empty());  // the restart never ran
    }
}

TEST_F(ObjectTest, LengthAndStatusOfAnObjectWithoutRequests) {
    files["m.wma"] = SimpleFile();
    const uint32_t object = Create("m.wma");
    ASSERT_EQ(create_result, 0u);
    // A length the system cannot give: the converted last error, the word as returned.
    WriteWords(object + 76, {0x6666});
    const uint32_t word = AllocData(4);
    last_error_reads = 0;
    EXPECT_EQ(CallStdcall(ReadWords(kMethodTable + 32, 1)[0], {object, word}), 0x80070006u);
    EXPECT_EQ(ReadWords(word, 1)[0], 0xFFFFFFFFu);
    EXPECT_EQ(last_error_reads, 2);
    // Synchronous: status 2 without the lock; no status word, nothing written.
    WriteWords(word, {0x5555});
    const int enters = lock_enters;
    EXPECT_EQ(CallStdcall(0x1ef9a0, {object, word}), 0u);
    EXPECT_EQ(ReadWords(word, 1)[0], 2u);
    EXPECT_EQ(CallStdcall(0x1ef9a0, {object, 0}), 0u);
    EXPECT_EQ(lock_enters, enters);
}

TEST_F(ObjectTest, ReadErrorsComeBackAsHresults) {
    files["m.wma"] = SimpleFile();
    fail_reads = true;
    EXPECT_EQ(Create("m.wma"), 0u);
    EXPECT_EQ(create_result, 0x8007001fu);
    EXPECT_EQ(lock_depth, 0);
}

// A failed size query (0xFFFFFFFF, stored as the length) gives the last error as an
// HRESULT: the error itself when 0 or negative (read once), else 0x80070000 with its low
// 16 bits (read again for the value).
TEST_F(ObjectTest, GetLengthFailureGivesTheLastErrorAsAnHresult) {
    Fake(0x17dfdc, Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0xFFFFFFFFu; }));
    const uint32_t object = AllocData(184), word = AllocData(4);
    WriteWords(object + 76, {0x4242});
    struct Case {
        uint32_t last_error, expected;
        int reads;
    };
    for (const Case k : {Case{0, 0, 1}, Case{0x8007000eu, 0x8007000eu, 1}, Case{1, 0x80070001u, 2},
                         Case{0x9a3c7, 0x8007a3c7u, 2}}) {
        last_error = k.last_error;
        last_error_reads = 0;
        WriteWords(word, {0x5555});
        EXPECT_EQ(CallStdcall(ReadWords(kMethodTable + 32, 1)[0], {object, word}), k.expected) << k.last_error;
        EXPECT_EQ(last_error_reads, k.reads) << k.last_error;
        EXPECT_EQ(ReadWords(word, 1)[0], 0xFFFFFFFFu);
    }
}

TEST_F(ObjectTest, RateOfIndex) {
    const uint32_t rates[] = {48000, 44100, 32000, 22050, 16000, 11025, 8000, 0, 0};
    for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(CallThiscall(0x1efb60, 0x1234, {i == 8 ? 0x80000000u : i}), rates[i]);
}

}  // namespace TW_TEST_FILE_ID
}  // namespace adec_test
