// The JPEG decoder's control layer and entry points over fakes of the library's input
// controller, master control and main controller: input consumption by global state,
// the colour-space defaults, output-pass set-up with dummy passes, and create, read
// header, begin, read scan lines, end and free.
#include "jpeg_fixture.h"

namespace TW_TEST_FILE_ID {

// Runs the decoder's control routines one call at a time, with their collaborators replaced by
// scripted fakes that mostly log a name in calls, so the tests check the order of the work as well
// as its results. The global state word in the decoder's record decides what a routine does and
// whether it may be called; tests either set it directly or reach it through earlier calls.
// ControlTest covers the inner routines, two of which take the record in esi. EntryPointsTest adds
// fakes for memory and input set-up and goes through the public calls, which need Create first.
constexpr uint32_t kConsume = 0x1c98eb, kDefaults = 0x1c9778, kPassSetup = 0x1c9a8f;
constexpr uint32_t kErrorDefaults = 0x1cb475, kCreate = 0x1c96b3, kHeader = 0x1c9a2c, kBegin = 0x1c9bbc;
constexpr uint32_t kScanlines = 0x1c9b38, kEnd = 0x1c9985, kFree = 0x1c9773, kMmxFlag = 0x2bf8d4;

// The tests address the decoder's record by byte offset: 8 is the progress monitor, 16 the global
// state, 20 the source, 32 the component count, 64 buffered-image mode, 65 raw data, 96 the output
// height and 120 the output scan line.
class ControlTest : public JpegFixture {
protected:
    void SetUp() override {
        JpegFixture::SetUp();
        controller = AllocData(24);
        WriteWords(controller, {FakeAt(Cdecl(1, [this](GuestContext*, const auto&) {
                                    calls.push_back("consume");
                                    // An empty script answers 0, which the callers take as
                                    // suspended, so a loop over the input stops instead of
                                    // spinning when a test has queued too little.
                                    if (consume_results.empty()) return 0u;
                                    const uint32_t r = consume_results.front();
                                    consume_results.pop_front();
                                    // Byte 17 is the end-reached mark that End's reading loop
                                    // watches. It stays set after a 2, so a test that wants End to
                                    // read again has to clear it first.
                                    if (r == 2) Write8(controller + 17, 1);
                                    return r;
                                })),
                                FakeAt(Cdecl(1, [this](GuestContext*, const auto&) { return calls.push_back("reset"), 0u; }))});
        Write32(controller + 16, 0);   // one scan, the end not reached: as the controller's set-up leaves them
        Write32(cinfo + 396, controller);
        Write32(source + 8, FakeAt(Cdecl(1, [this](GuestContext*, const auto&) { return calls.push_back("init"), 0u; })));
        Write32(source + 24, FakeAt(Cdecl(1, [this](GuestContext*, const auto&) { return calls.push_back("term"), 0u; })));
        master = AllocData(28);
        WriteWords(master, {FakeAt(Cdecl(1, [this](GuestContext*, const auto&) {
                                calls.push_back("prepare");
                                // The count is of prepare calls, not of dummy passes: with 2, the
                                // first prepare leaves 1 and reports a dummy pass, the second
                                // leaves 0 and reports a real one. With 0 or 1 there is no dummy
                                // pass at all.
                                if (dummy_passes > 0) --dummy_passes;
                                Write8(master + 8, dummy_passes > 0 ? 1 : 0);
                                return 0u;
                            })),
                            FakeAt(Cdecl(1, [this](GuestContext*, const auto&) { return calls.push_back("finish"), 0u; }))});
        Write32(master + 8, 0);   // not a dummy pass until the fake's prepare says so
        Write32(cinfo + 380, master);
        main = AllocData(8);
        Write32(main + 4, FakeAt(Cdecl(4, [this](GuestContext*, const auto& a) {
                    process.push_back({a[1], a[3]});
                    // The maximum caps the rows, except that a maximum of 0, which dummy passes
                    // send, means no cap. With rows_per_call at 2, a maximum of 1 gives 1 row and
                    // a maximum of 0 gives 2.
                    const uint32_t rows = rows_per_call < a[3] || a[3] == 0 ? rows_per_call : a[3];
                    // The rows are added to the caller's counter, not stored, because a dummy pass
                    // hands in a counter that runs on from call to call.
                    Write32(a[2], Read32(a[2]) + rows);
                    return 0u;
                })));
        Write32(cinfo + 384, main);
        // The state of 200 that tests find after End, or after a header with tables only, is
        // written by this fake; the routines under test only have to call it.
        Fake(kAbort, Cdecl(1, [this](GuestContext*, const auto& a) {
                 calls.push_back("abort");
                 Write32(a[0] + 16, 200);
                 return 0u;
             }));
        Fake(kDestroy, Cdecl(1, [this](GuestContext*, const auto& a) {
                 calls.push_back("destroy");
                 Write32(a[0] + 4, 0);
                 Write32(a[0] + 16, 0);
                 return 0u;
             }));
        Fake(kMasterInit, Cdecl(1, [this](GuestContext*, const auto&) { return calls.push_back("master"), 0u; }));
    }
    uint32_t State() { return Read32(cinfo + 16); }
    void SetState(uint32_t s) { Write32(cinfo + 16, s); }

    uint32_t controller = 0, master = 0, main = 0;
    int dummy_passes = 0;
    // 0 makes the main controller stall, which the output-pass set-up answers by suspending.
    uint32_t rows_per_call = 1;
    std::deque<uint32_t> consume_results;
    std::vector<std::string> calls;
    std::vector<std::pair<uint32_t, uint32_t>> process;  // rows array, maximum
};

TEST_F(ControlTest, ConsumeInputFollowsTheGlobalState) {
    // 200: reset, source init, then the header; reaching the scan defaults the parameters.
    Write32(cinfo + 32, 1);
    SetState(200);
    // The 0 suspends inside the header and leaves state 201, so the second call must go on without
    // another reset or source init. The 1 reaches the scan and runs the defaults; with one
    // component they need no component table.
    consume_results = {0, 1};
    EXPECT_EQ(CallCdecl(kConsume, {cinfo}), 0u);
    EXPECT_EQ(State(), 201u);
    EXPECT_EQ(CallCdecl(kConsume, {cinfo}), 1u);
    EXPECT_EQ(State(), 202u);
    EXPECT_EQ(calls, (std::vector<std::string>{"reset", "init", "consume", "consume"}));
    EXPECT_EQ(Read32(cinfo + 84), 256u) << "defaults set";
    calls.clear();
    EXPECT_EQ(CallCdecl(kConsume, {cinfo}), 1u);
    EXPECT_TRUE(calls.empty()) << "202 reads nothing";
    // In these states the input controller's answer is handed back unchanged.
    for (uint32_t s : {203u, 208u, 210u}) {
        SetState(s);
        consume_results = {3};
        EXPECT_EQ(CallCdecl(kConsume, {cinfo}), 3u) << s;
    }
    // 199 and 211 lie just outside the range and 209 is a refused state within it. The error
    // carries the offending state as its first parameter.
    for (uint32_t s : {209u, 199u, 211u}) {
        SetState(s);
        const JpegRaised r = Raised([&] { CallCdecl(kConsume, {cinfo}); });
        EXPECT_EQ(r.code, 18u);
        EXPECT_EQ(r.params[0], s);
    }
}

TEST_F(ControlTest, DefaultsChooseColourSpacesByComponentsAndMarkers) {
    // The inputs are the component count, the marker bytes at 256, 262 and 263 and the component
    // ids; the outcome is the file's colour space, the output colour space and the message
    // expected, 0 for none.
    struct Row {
        uint32_t components;
        uint8_t jfif, adobe, transform;
        uint32_t ids[3];
        uint32_t space, out, message;
    };
    // With three components a JFIF marker wins over an Adobe one, and either wins over the ids:
    // ids 82, 71, 66 give 2 on their own but 3 once JFIF is set. Without markers, ids other than
    // 1, 2, 3 or 82, 71, 66 fall back to 3 with message 107, even if just the last one differs. An
    // Adobe transform that does not fit the component count gives message 110 and the same space
    // as the expected transform.
    const Row rows[] = {
        {1, 0, 0, 0, {0, 0, 0}, 1, 1, 0},        {3, 0, 0, 0, {1, 2, 3}, 3, 2, 0},
        {3, 0, 0, 0, {82, 71, 66}, 2, 2, 0},     {3, 0, 0, 0, {0, 1, 2}, 3, 2, 107},
        {3, 1, 1, 0, {82, 71, 66}, 3, 2, 0},     {3, 0, 1, 0, {1, 2, 3}, 2, 2, 0},
        {3, 0, 1, 1, {82, 71, 66}, 3, 2, 0},     {3, 0, 1, 2, {1, 2, 3}, 3, 2, 110},
        {4, 0, 0, 0, {0, 0, 0}, 4, 4, 0},        {4, 0, 1, 0, {0, 0, 0}, 4, 4, 0},
        {4, 0, 1, 2, {0, 0, 0}, 5, 4, 0},        {4, 0, 1, 1, {0, 0, 0}, 5, 4, 110},
        {2, 0, 0, 0, {0, 0, 0}, 0, 0, 0},        {3, 0, 0, 0, {82, 71, 67}, 3, 2, 107},
        {3, 0, 0, 0, {1, 2, 4}, 3, 2, 107},
    };
    const uint32_t info = AllocData(3 * 84);
    Write32(cinfo + 196, info);
    for (const Row& r : rows) {
        messages.clear();
        // Bytes 36 to 163 are filled before each row, so a default that is not written shows up as
        // 0xA7 rather than as a lucky 0 or a value from the row before.
        for (uint32_t i = 0; i < 128; ++i) Write8(cinfo + 36 + i, 0xA7);
        Write32(cinfo + 32, r.components);
        Write8(cinfo + 256, r.jfif);
        Write8(cinfo + 262, r.adobe);
        Write8(cinfo + 263, r.transform);
        // Component records are 84 bytes apart, with the id in the first word.
        for (uint32_t i = 0; i < 3; ++i) Write32(info + 84 * i, r.ids[i]);
        CallWithRecordIn(&GuestContext::esi, kDefaults);  // it returns nothing
        EXPECT_EQ(Read32(cinfo + 36), r.space) << r.components << " " << r.ids[0];
        EXPECT_EQ(Read32(cinfo + 40), r.out);
        // Message 107 is a trace at level 1 carrying the three ids; 110 is a warning, level -1,
        // carrying the transform.
        if (r.message == 107) {
            EXPECT_EQ(Of(107, 3), (std::vector{Msg(107, 1, {r.ids[0], r.ids[1], r.ids[2]})}));
        } else if (r.message == 110) {
            EXPECT_EQ(Of(110, 1), (std::vector{Msg(110, -1, {r.transform})}));
        } else {
            EXPECT_TRUE(messages.empty());
        }
    }
    // These settings do not depend on the colour space, so they are looked at once, after the last
    // row.
    EXPECT_EQ(ReadWords(cinfo + 44, 2), (std::vector<uint32_t>{1, 1}));
    // The two words are the double 1.0, low word first.
    EXPECT_EQ(ReadWords(cinfo + 56, 2), (std::vector<uint32_t>{0, 0x3FF00000}));
    // The bytes are joined by OR, so the result is 0 only if each one is. In the sum further down,
    // a single byte left at 0xA7 would already give more than 3.
    EXPECT_EQ(Read8(cinfo + 64) | Read8(cinfo + 65) | Read8(cinfo + 74), 0u);
    EXPECT_EQ(Read32(cinfo + 68), 0u);
    EXPECT_EQ(Read8(cinfo + 72) + Read8(cinfo + 73) + Read8(cinfo + 80), 3u);
    EXPECT_EQ(ReadWords(cinfo + 76, 1)[0], 2u);
    EXPECT_EQ(Read32(cinfo + 84), 256u);
    EXPECT_EQ(Read8(cinfo + 88) | Read8(cinfo + 89) | Read8(cinfo + 90), 0u);
    EXPECT_EQ(Read32(cinfo + 116), 0u);
}

TEST_F(ControlTest, OutputPassSetUpRunsDummyPassesAndResumes) {
    // No dummy pass: prepare once, scanning (or raw data).
    SetState(203);
    Write8(cinfo + 65, 0);  // no raw data, as the defaults leave it
    Write32(cinfo + 120, 9);
    EXPECT_EQ(CallWithRecordIn(&GuestContext::esi, kPassSetup), 1u);
    EXPECT_EQ(State(), 205u);
    EXPECT_EQ(Read32(cinfo + 120), 0u);
    EXPECT_EQ(calls, (std::vector<std::string>{"prepare"}));
    // The same path with the raw-data byte set ends in 206 instead of 205.
    SetState(203);
    Write8(cinfo + 65, 1);
    EXPECT_EQ(CallWithRecordIn(&GuestContext::esi, kPassSetup), 1u);
    EXPECT_EQ(State(), 206u);
    Write8(cinfo + 65, 0);

    // One dummy pass over 3 rows with a progress monitor; the main controller stalls
    // once, which suspends in state 204, and the next call resumes the pass.
    calls.clear();
    const uint32_t progress = AllocData(12);
    std::vector<std::pair<uint32_t, uint32_t>> monitored;
    Write32(progress, FakeAt(Cdecl(1, [&](GuestContext*, const auto&) {
                monitored.push_back({Read32(progress + 4), Read32(progress + 8)});
                return 0u;
            })));
    Write32(cinfo + 8, progress);
    Write32(cinfo + 96, 3);
    // One dummy pass followed by the real one, by the way the fake's prepare counts.
    dummy_passes = 2;
    SetState(203);
    rows_per_call = 2;
    // The dummy pass sends a maximum of 0, so the fake adds 2 rows both times. The scan line goes
    // 0, 2, 4 and the pass ends at the first value that is not below the height of 3.
    EXPECT_EQ(CallWithRecordIn(&GuestContext::esi, kPassSetup), 1u) << "two rows, then one";
    EXPECT_EQ(monitored, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 3}, {2, 3}}));
    EXPECT_EQ(calls, (std::vector<std::string>{"prepare", "finish", "prepare"}));
    // A dummy pass wants no output: there is no rows array and the maximum is 0.
    EXPECT_EQ(process, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {0, 0}}));
    dummy_passes = 2;
    SetState(203);
    // The scan line does not move during the call, and that is what the set-up takes for a stall.
    // State 204 records that prepare has already been done for this pass.
    rows_per_call = 0;
    EXPECT_EQ(CallWithRecordIn(&GuestContext::esi, kPassSetup), 0u);
    EXPECT_EQ(State(), 204u);
    rows_per_call = 3;
    calls.clear();
    EXPECT_EQ(CallWithRecordIn(&GuestContext::esi, kPassSetup), 1u);
    EXPECT_EQ(calls, (std::vector<std::string>{"finish", "prepare"})) << "resumed, not prepared again";
    EXPECT_EQ(State(), 205u);
}

// The dummy pass compares the output scan line with the output height unsigned: a height
// above 0x7FFFFFFF still has rows to produce, and a stalled main controller suspends.
TEST_F(ControlTest, DummyPassComparesRowsUnsigned) {
    Write32(cinfo + 96, 0x80000001);
    dummy_passes = 2;
    SetState(203);
    rows_per_call = 0;
    EXPECT_EQ(CallWithRecordIn(&GuestContext::esi, kPassSetup), 0u);
    EXPECT_EQ(State(), 204u);
    // Taken as signed, the height would be -2147483647, and 0 rows done would already be enough:
    // the log would then go on with finish and a second prepare.
    EXPECT_EQ(calls, (std::vector<std::string>{"prepare"}));
}

class EntryPointsTest : public ControlTest {
protected:
    void SetUp() override {
        ControlTest::SetUp();
        // Create clears the record before it calls these two, so each fake has to put its pointer
        // back, as the real set-up would. The marker reader is then allocated through the memory
        // manager stored here.
        Fake(kMemoryInit, Cdecl(1, [this](GuestContext*, const auto& a) {
                 calls.push_back("memory");
                 Write32(a[0] + 4, memory);
                 return 0u;
             }));
        Fake(kInputInit, Cdecl(1, [this](GuestContext*, const auto& a) {
                 calls.push_back("input");
                 Write32(a[0] + 396, controller);
                 return 0u;
             }));
    }
    // The record is first filled with a different nonzero word at each offset, so that clearing
    // can be seen. The fill starts at 4 because word 0 holds the error record, which Create keeps
    // and needs for reporting. The source, master and main pointers are written afterwards, since
    // Create would wipe them.
    void Create() {
        for (uint32_t i = 4; i < 424; i += 4) Write32(cinfo + i, 0xDEAD0000 + i);
        CallCdecl(kCreate, {cinfo, 61, 424});
        Write32(cinfo + 20, source);
        Write32(cinfo + 380, master);  // what master selection would set
        Write32(cinfo + 384, main);
    }
};

TEST_F(EntryPointsTest, ErrorDefaultsAndCreate) {
    const uint32_t record = AllocData(132);
    EXPECT_EQ(CallCdecl(kErrorDefaults, {record}), record);
    EXPECT_EQ(ReadWords(record + 104, 7), (std::vector<uint32_t>{0, 0, 0x1db230, 119, 0, 0, 0}));

    // 2 stands for not yet decided: Create probes the processor and stores the answer. The loop
    // further down shows that 0 and 1 are left alone.
    Write8(kMmxFlag, 2);
    // Create clears its own 424 bytes only: the error record's parameter area and trace
    // fields, and the words after the record, stay as they were.
    const uint32_t err_end = err + 132 + 64;
    // Each word contains its own address, so a stray copy or a shifted write would be noticed as
    // well as a clear.
    for (uint32_t at = err + 24; at < err_end; at += 4) Write32(at, 0xB0B00000 + at);
    WriteWords(cinfo + 424, {0xE0E0E0E1, 0xE0E0E0E2});
    const std::vector<uint32_t> below = ReadWords(err + 24, (err_end - err - 24) / 4), above = ReadWords(cinfo + 424, 16);
    Create();
    EXPECT_EQ(ReadWords(err + 24, (err_end - err - 24) / 4), below);
    EXPECT_EQ(ReadWords(cinfo + 424, 16), above);
    EXPECT_EQ(calls, (std::vector<std::string>{"memory", "input"}));
    EXPECT_EQ(Read8(kMmxFlag), 1u) << "probed";
    EXPECT_EQ(allocations, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 92}})) << "the marker reader";
    EXPECT_EQ(Read32(Read32(cinfo + 400) + 4), 0x1caf63u);
    EXPECT_EQ(Read32(cinfo), err);
    EXPECT_EQ(Read32(cinfo + 4), memory);
    EXPECT_EQ(Read8(cinfo + 12), 1u);
    EXPECT_EQ(State(), 200u);
    // The skipped words have owners: 380 and 384 are written by the Create helper, 396 by the
    // input fake and 400 holds the marker reader. Words 12 and 16 were checked just above.
    for (uint32_t at = 20; at < 424; at += 4)
        if (at != 396 && at != 380 && at != 384 && at != 400) EXPECT_EQ(Read32(cinfo + at), at == 20 ? source : 0u) << at;
    // With the flag already decided the processor is not probed again.
    for (uint32_t flag : {0u, 1u}) {
        Write8(kMmxFlag, flag);
        Create();
        EXPECT_EQ(Read8(kMmxFlag), flag);
    }
    // A wrong version is refused before the record is cleared.
    Write32(cinfo + 4, 0x5555);
    Write32(cinfo + 100, 0x6666);
    // Both refusals report the value the decoder was built with first and the caller's second. The
    // memory pointer is cleared even so, which the check of word 4 shows.
    JpegRaised r = Raised([&] { CallCdecl(kCreate, {cinfo, 62, 424}); });
    EXPECT_EQ(r.code, 10u);
    EXPECT_EQ(r.params[0], 61u);
    EXPECT_EQ(r.params[1], 62u);
    EXPECT_EQ(Read32(cinfo + 4), 0u);
    EXPECT_EQ(Read32(cinfo + 100), 0x6666u);
    r = Raised([&] { CallCdecl(kCreate, {cinfo, 61, 428}); });
    EXPECT_EQ(r.code, 19u);
    EXPECT_EQ(r.params[0], 424u);
    EXPECT_EQ(r.params[1], 428u);
}

TEST_F(EntryPointsTest, ReadHeaderOfTablesOnlyReturnsTwoAndStartsAgain) {
    Create();
    // Create has cleared the component count, and the defaults that run when the scan is reached
    // choose by it.
    Write32(cinfo + 32, 1);
    consume_results = {2};
    EXPECT_EQ(CallCdecl(kHeader, {cinfo, 0}), 2u);
    EXPECT_EQ(State(), 200u);
    EXPECT_EQ(calls.back(), "abort");
    consume_results = {2};
    // With a nonzero second argument an image is required, and the same input that returned 2
    // above raises error 50.
    EXPECT_EQ(Raised([&] { CallCdecl(kHeader, {cinfo, 0x101}); }).code, 50u);
    consume_results = {0};
    EXPECT_EQ(CallCdecl(kHeader, {cinfo, 1}), 0u);
    // The 0 before this was only a suspension, so the same call may be repeated; once it has
    // returned 1 the state is 202 and a further call is out of order.
    consume_results = {1};
    EXPECT_EQ(CallCdecl(kHeader, {cinfo, 1}), 1u);
    EXPECT_EQ(State(), 202u);
    const JpegRaised r = Raised([&] { CallCdecl(kHeader, {cinfo, 1}); });
    EXPECT_EQ(r.code, 18u);
    EXPECT_EQ(r.params[0], 202u);
}

TEST_F(EntryPointsTest, BeginPreloadsMultiScanInputAndSetsUpTheOutputPass) {
    Create();
    SetState(202);
    // Byte 16 of the input controller marks a file with several scans, which Begin has to read to
    // its end before any output.
    Write8(controller + 16, 1);
    Write32(cinfo + 124, 4);
    const uint32_t progress = AllocData(12);
    Write32(progress, FakeAt(Cdecl(1, [&](GuestContext*, const auto& a) {
                EXPECT_EQ(a[0], cinfo);
                calls.push_back("monitor");
                return 0u;
            })));
    // The pass counter starts at 5 and the limit at 6. A result of 1 counts one up to 6, which
    // reaches the limit, so the 10 from offset 280 is added and the limit becomes 16. The 0 after
    // it suspends without counting.
    WriteWords(progress + 4, {5, 6});
    Write32(cinfo + 8, progress);
    Write32(cinfo + 280, 10);
    consume_results = {1, 0};
    // Only the low byte of the result is compared here and in the later calls of Begin and End.
    EXPECT_EQ(CallCdecl(kBegin, {cinfo}) & 0xFF, 0u) << "suspended while preloading";
    EXPECT_EQ(State(), 203u);
    EXPECT_EQ(ReadWords(progress + 4, 2), (std::vector<uint32_t>{6, 16})) << "the limit reached is raised";
    EXPECT_EQ(calls, (std::vector<std::string>{"memory", "input", "master", "monitor", "consume", "monitor", "consume"}));
    // A 3 counts like a 1, but 7 is below 16 and the limit stays. Resuming in 203 does not select
    // the master again.
    consume_results = {3, 0};
    EXPECT_EQ(CallCdecl(kBegin, {cinfo}) & 0xFF, 0u);
    EXPECT_EQ(ReadWords(progress + 4, 2), (std::vector<uint32_t>{7, 16}));
    // The 2 ends the preload. The scan number at 124 is then copied to 132 as the scan to put out,
    // and the output pass is set up in the same call.
    consume_results = {2};
    calls.clear();
    EXPECT_EQ(CallCdecl(kBegin, {cinfo}) & 0xFF, 1u);
    EXPECT_EQ(Read32(cinfo + 132), 4u);
    EXPECT_EQ(State(), 205u);
    EXPECT_EQ(calls, (std::vector<std::string>{"monitor", "consume", "prepare"}));
    // A single-scan file goes from master selection straight to the output pass.
    SetState(202);
    Write8(controller + 16, 0);
    Write32(cinfo + 124, 9);
    // This answer should stay in the queue: a single-scan file is read during output, and any
    // early read would appear in calls.
    consume_results = {1};
    calls.clear();
    EXPECT_EQ(CallCdecl(kBegin, {cinfo}) & 0xFF, 1u);
    EXPECT_EQ(calls, (std::vector<std::string>{"master", "prepare"}));
    EXPECT_EQ(Read32(cinfo + 132), 9u);
    EXPECT_EQ(State(), 205u);
    // Buffered-image mode stops at 207; a call out of order is an error.
    SetState(202);
    Write8(cinfo + 64, 1);
    EXPECT_EQ(CallCdecl(kBegin, {cinfo}) & 0xFF, 1u);
    EXPECT_EQ(State(), 207u);
    const JpegRaised out_of_order = Raised([&] { CallCdecl(kBegin, {cinfo}); });
    EXPECT_EQ(out_of_order.code, 18u);
    EXPECT_EQ(out_of_order.params[0], 207u);
}

TEST_F(EntryPointsTest, ScanLinesEndAndFree) {
    Create();
    SetState(205);
    Write32(cinfo + 96, 2);
    const uint32_t rows = AllocData(8);
    // The caller offers room for 4 rows, but the fake gives 1, so the return value is the number
    // of rows really delivered and the scan line moves by that much.
    rows_per_call = 1;
    EXPECT_EQ(CallCdecl(kScanlines, {cinfo, rows, 4}), 1u);
    EXPECT_EQ(process.back(), (std::pair<uint32_t, uint32_t>{rows, 4}));
    EXPECT_EQ(Read32(cinfo + 120), 1u);
    // Ending early is an error.
    EXPECT_EQ(Raised([&] { CallCdecl(kEnd, {cinfo}); }).code, 66u);
    EXPECT_EQ(CallCdecl(kScanlines, {cinfo, rows, 1}), 1u);
    // Past the last row: warning 119 and no rows.
    EXPECT_EQ(CallCdecl(kScanlines, {cinfo, rows, 1}), 0u);
    EXPECT_EQ(Of(119), (std::vector{Msg(119, -1)}));
    // Two calls reached the main controller; the one past the last row returned before it.
    EXPECT_EQ(process.size(), 2u);
    // End reads on to the end of the image, then terminates the source and aborts.
    calls.clear();
    // The 1 makes End read on, and the 2 sets the end mark that stops it.
    consume_results = {1, 2};
    EXPECT_EQ(CallCdecl(kEnd, {cinfo}) & 0xFF, 1u);
    EXPECT_EQ(calls, (std::vector<std::string>{"finish", "consume", "consume", "term", "abort"}));
    EXPECT_EQ(State(), 200u);
    for (uint32_t state : {201u, 205u}) {  // 205 in buffered-image mode is out of order too
        SetState(state);
        Write8(cinfo + 64, 1);
        EXPECT_EQ(Raised([&] { CallCdecl(kEnd, {cinfo}); }).params[0], state);
    }
    Write8(cinfo + 64, 0);
    // 206 is the raw-data state, in which scan lines are refused although output is under way.
    SetState(206);
    const JpegRaised out_of_order = Raised([&] { CallCdecl(kScanlines, {cinfo, rows, 1}); });
    EXPECT_EQ(out_of_order.code, 18u);
    EXPECT_EQ(out_of_order.params[0], 206u);
    calls.clear();
    CallCdecl(kFree, {cinfo});
    EXPECT_EQ(calls, (std::vector<std::string>{"destroy"}));
    EXPECT_EQ(Read32(cinfo + 4), 0u);
}

// End by state: 205 and 206 without buffered-image mode finish the output pass (all rows
// read), 210 reads on at once; every other state, and 205 or 206 in buffered-image mode,
// is out of order.
TEST_F(EntryPointsTest, EndAcceptsOnlyTheStatesThatFinish) {
    Create();
    struct Row {
        uint32_t state;
        uint8_t buffered;
        uint32_t scanline;  // of an output height of 4
        uint32_t error;     // 0: none
        std::vector<std::string> calls;
    };
    const std::vector<std::string> finished = {"finish", "consume", "term", "abort"}, read_on = {"consume", "term", "abort"};
    // The third row is one line short of the height of 4 and gives error 66; the other refusals
    // give 18 with the state. A refused call logs nothing, since the checks come before the output
    // pass is finished or input is read.
    const Row rows[] = {
        {205, 0, 4, 0, finished}, {206, 0, 4, 0, finished}, {206, 0, 3, 66, {}}, {210, 0, 0, 0, read_on},
        {207, 1, 0, 0, read_on},  {206, 1, 4, 18, {}},      {201, 0, 4, 18, {}}, {204, 0, 4, 18, {}},
        {211, 0, 4, 18, {}},
    };
    Write32(cinfo + 96, 4);
    for (const Row& r : rows) {
        SetState(r.state);
        Write8(cinfo + 64, r.buffered);
        Write32(cinfo + 120, r.scanline);
        // The 2 of an earlier row has set the end mark. Left set, End would skip reading and the
        // expected consume would be missing.
        Write8(controller + 17, 0);
        consume_results = {2};
        calls.clear();
        if (r.error != 0) {
            const JpegRaised e = Raised([&] { CallCdecl(kEnd, {cinfo}); });
            EXPECT_EQ(e.code, r.error) << r.state;
            if (r.error == 18) EXPECT_EQ(e.params[0], r.state);
        } else {
            EXPECT_EQ(CallCdecl(kEnd, {cinfo}) & 0xFF, 1u) << r.state;
            EXPECT_EQ(State(), 200u);
        }
        EXPECT_EQ(calls, r.calls) << r.state;
    }
}

// End in buffered-image mode: straight to 210 without finishing a pass; input that runs
// dry suspends in 210, and the next call reads on to the end of the image from there.
// Begin in state 204 goes straight to the output-pass set-up.
TEST_F(EntryPointsTest, EndSuspendsAndResumesAndBeginResumesThePrescan) {
    Create();
    SetState(207);
    Write8(cinfo + 64, 1);
    Write8(controller + 17, 0);
    // The 1 keeps the loop going and the 0 suspends it, so two reads are logged but neither term
    // nor abort: the source must stay open for the next call.
    consume_results = {1, 0};
    EXPECT_EQ(CallCdecl(kEnd, {cinfo}) & 0xFF, 0u);
    EXPECT_EQ(State(), 210u);
    EXPECT_EQ(calls, (std::vector<std::string>{"memory", "input", "consume", "consume"}));
    calls.clear();
    consume_results = {2};
    EXPECT_EQ(CallCdecl(kEnd, {cinfo}) & 0xFF, 1u);
    EXPECT_EQ(calls, (std::vector<std::string>{"consume", "term", "abort"}));
    EXPECT_EQ(State(), 200u);

    SetState(204);
    // The dummy-pass mark in the master record is still 0 and Create has cleared the raw-data
    // byte, so the set-up finds nothing left to run and moves straight to 205.
    Write8(cinfo + 64, 0);
    Write32(cinfo + 120, 0);
    calls.clear();
    EXPECT_EQ(CallCdecl(kBegin, {cinfo}) & 0xFF, 1u);
    EXPECT_TRUE(calls.empty()) << "neither master selection nor a new pass";
    EXPECT_EQ(State(), 205u);
}

// Reading scan lines with a progress monitor: before each call the pass counter is the
// output scan line and the limit the output height.
TEST_F(EntryPointsTest, ScanLinesReportProgress) {
    Create();
    SetState(205);
    Write32(cinfo + 96, 3);
    const uint32_t progress = AllocData(12), rows = AllocData(8);
    std::vector<std::pair<uint32_t, uint32_t>> monitored;
    Write32(progress, FakeAt(Cdecl(1, [&](GuestContext*, const auto& a) {
                EXPECT_EQ(a[0], cinfo);
                monitored.push_back({Read32(progress + 4), Read32(progress + 8)});
                return 0u;
            })));
    // Values that no correct report contains, so the monitor sees 0 and 3 only if both words are
    // written before it is called.
    WriteWords(progress + 4, {0x77, 0x88});
    Write32(cinfo + 8, progress);
    rows_per_call = 2;
    EXPECT_EQ(CallCdecl(kScanlines, {cinfo, rows, 2}), 2u);
    // The fake knows nothing of the height and delivers 2 rows again, taking the scan line from 2
    // to 4. The call is still allowed because 2 is below 3, and the monitor sees the 2 from before
    // it.
    EXPECT_EQ(CallCdecl(kScanlines, {cinfo, rows, 2}), 2u);
    EXPECT_EQ(monitored, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 3}, {2, 3}}));
}

}  // namespace TW_TEST_FILE_ID
