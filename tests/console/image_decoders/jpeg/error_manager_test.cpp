// The JPEG error manager's standard methods: the defaults, message formatting from the
// message tables through the guest runtime's sprintf, the trace-level filter, the reset
// and the error exit.
#include "jpeg_fixture.h"

namespace TW_TEST_FILE_ID {

// Addresses in the guest: five routines installed as methods, the routine that installs them, and
// kTable, the message table they read.
constexpr uint32_t kDefaults = 0x1cb475, kErrorExit = 0x1cb364, kEmit = 0x1cb39c, kOutput = 0x1cb37f;
constexpr uint32_t kFormat = 0x1cb3cd, kReset = 0x1cb464, kTable = 0x1db230;

// Thrown by the fake exit function so that control comes back to the test instead of into the code
// after the exit call.
struct ExitCalled {
    uint32_t status;
};

class ErrorManagerTest : public JpegFixture {
protected:
    void SetUp() override {
        JpegFixture::SetUp();
        // The message table: entry 0 for unknown codes, a few texts, the rest 0.
        const uint32_t texts = AllocData(1024);
        WriteText(texts, "Bogus message code %d");
        WriteText(texts + 64, "Wrong JPEG library version: library is %d, caller expects %d");
        WriteText(texts + 192, "Unsupported marker type 0x%02x");
        WriteText(texts + 256, "Corrupt data: %d extraneous bytes before marker 0x%02x, %s");
        WriteText(texts + 384, "Input file %s is %d bytes");
        WriteText(texts + 512, "No parameters at all");
        WriteText(texts + 576, "First code %d");
        WriteText(texts + 640, "%d %d %d %d %d %d %d %d");
        // Codes 0 to 119 are cleared first, so a code that gets no text below, such as 11, has a
        // null entry.
        for (uint32_t c = 0; c < 120; ++c) Write32(kTable + 4 * c, 0);
        WriteWords(kTable, {texts});
        Write32(kTable + 4 * 10, texts + 64);
        Write32(kTable + 4 * 67, texts + 192);
        Write32(kTable + 4 * 112, texts + 256);
        Write32(kTable + 4 * 119, texts + 384);
        Write32(kTable + 4 * 5, texts + 512);
        Write32(kTable + 4 * 1, texts + 576);
        Write32(kTable + 4 * 6, texts + 640);
        // The words at 0 to 24 and 104 to 128 start as nonzero patterns, so a zero found there
        // later was written by the defaults routine and not left over from the allocation.
        record = AllocData(132);
        WriteWords(record, {1, 2, 3, 4, 5, 6, 7});
        for (uint32_t i = 104; i < 132; i += 4) Write32(record + i, 0xCCCC0000 + i);
        EXPECT_EQ(CallCdecl(kDefaults, {record}), record);
        // The methods take cinfo and find the record through its first word.
        Write32(cinfo, record);
        buffer = AllocData(200);
    }
    // The code goes to +20 and the parameters to consecutive words from +24. Words past the given
    // parameters keep their earlier values, which the string case for code 112 relies on.
    std::string Format(uint32_t code, std::initializer_list<uint32_t> params) {
        Write32(record + 20, code);
        uint32_t at = record + 24;
        for (uint32_t p : params) Write32(at, p), at += 4;
        CallCdecl(kFormat, {cinfo, buffer});
        return ReadText(buffer);
    }
    uint32_t record = 0, buffer = 0;
};

TEST_F(ErrorManagerTest, DefaultsInstallTheFiveMethodsAndTheTable) {
    EXPECT_EQ(ReadWords(record, 6), (std::vector<uint32_t>{kErrorExit, kEmit, kOutput, kFormat, kReset, 0}));
    EXPECT_EQ(ReadWords(record + 104, 7), (std::vector<uint32_t>{0, 0, kTable, 119, 0, 0, 0}));
}

TEST_F(ErrorManagerTest, FormatPicksTheTextAndItsParameterForm) {
    EXPECT_EQ(Format(10, {61, 62}), "Wrong JPEG library version: library is 61, caller expects 62");
    EXPECT_EQ(Format(67, {0xDE}), "Unsupported marker type 0xde");
    EXPECT_EQ(Format(5, {}), "No parameters at all");
    EXPECT_EQ(Format(1, {0x31}), "First code 49");
    // Eight parameters fill +24 to +55, and all of them must reach sprintf in order.
    EXPECT_EQ(Format(6, {11, 12, 13, 14, 15, 16, 17, 18}), "11 12 13 14 15 16 17 18");
    // Code 0, 120 (past the table) and a code whose entry is 0: entry 0 with the code.
    EXPECT_EQ(Format(0, {77}), "Bogus message code 0");
    EXPECT_EQ(Format(120, {}), "Bogus message code 120");
    EXPECT_EQ(Format(11, {}), "Bogus message code 11");
    // The first % decides: %d before %s takes integers; %s first takes the string.
    const uint32_t tail = AllocData(16);
    WriteText(tail, "tail");
    // +32 is the third parameter word (24 + 2 * 4). The Format call below writes only the first
    // two, so this pointer survives for the %s.
    Write32(record + 32, tail);
    EXPECT_EQ(Format(112, {3, 0xDB}), "Corrupt data: 3 extraneous bytes before marker 0xdb, tail");
    // A string parameter lies in the record itself, in the same bytes as the integers, so it is
    // written directly and not through Format, which stores words. Only 25 characters are compared
    // (11 + 13 + 1), because the test sets no value for the %d that follows.
    WriteText(record + 24, "seventeen.jpg");
    Write32(record + 20, 119);
    CallCdecl(kFormat, {cinfo, buffer});
    EXPECT_EQ(ReadText(buffer).substr(0, 25), "Input file seventeen.jpg ");
}

TEST_F(ErrorManagerTest, FormatReachesTheAddOnTable) {
    const uint32_t addon = AllocData(16), text = AllocData(32);
    WriteText(text, "add-on %d");
    WriteWords(addon, {text, 0});
    // The words at +120 are the add-on table, its first code and its last code. The entry is the
    // code minus the first: 1000 takes entry 0, and 1001 takes entry 1, which is null.
    WriteWords(record + 120, {addon, 1000, 1001});
    EXPECT_EQ(Format(1000, {42}), "add-on 42");
    EXPECT_EQ(Format(1001, {}), "Bogus message code 1001");  // entry 0
    EXPECT_EQ(Format(1002, {}), "Bogus message code 1002");  // past the last add-on code
    // The add-on codes compare signed: a range from -2 to 1 holds -1 and 0.
    const uint32_t around_zero = AllocData(16);
    // Entry 1 serves code -1 and entry 2 serves code 0, which the standard table does not claim.
    // Compared unsigned, the first code 0xFFFFFFFE would lie above the last, 1, and no code would
    // match.
    WriteWords(around_zero, {0, text, text, 0});
    WriteWords(record + 120, {around_zero, uint32_t(-2), 1});
    EXPECT_EQ(Format(uint32_t(-1), {43}), "add-on 43");
    EXPECT_EQ(Format(0, {44}), "add-on 44");
    EXPECT_EQ(Format(uint32_t(-3), {}), "Bogus message code -3");
}

TEST_F(ErrorManagerTest, EmitOutputsByTraceLevelAndCountsWarnings) {
    int outputs = 0;
    Write32(record + 8, FakeAt(Cdecl(1, [&](GuestContext*, const auto& a) {
                EXPECT_EQ(a[0], cinfo);
                ++outputs;
                return 0u;
            })));
    struct Row {
        uint32_t trace_level;
        int32_t level;
        uint32_t warnings_before;
        int outputs;
    };
    // A negative level is a warning, output when none was counted before or the trace level is at
    // least 3. Other levels are output when the trace level is at least as high. The trace level
    // is signed: 0xFFFFFFFF counts as -1, so it silences both of its rows.
    const Row rows[] = {
        {0, -1, 0, 1}, {0, -1, 1, 0}, {0, 1, 0, 0}, {3, -1, 5, 1}, {3, 1, 0, 1}, {3, 3, 0, 1}, {3, 4, 0, 0},
        {2, 2, 0, 1},  {2, 3, 0, 0},  {0xFFFFFFFF, 1, 0, 0}, {0xFFFFFFFF, -1, 2, 0},
    };
    for (const Row& r : rows) {
        outputs = 0;
        Write32(record + 104, r.trace_level);
        Write32(record + 108, r.warnings_before);
        CallCdecl(kEmit, {cinfo, uint32_t(r.level)});
        EXPECT_EQ(outputs, r.outputs) << r.trace_level << " " << r.level;
        // A warning is counted even when it is not output.
        EXPECT_EQ(Read32(record + 108), r.warnings_before + (r.level < 0 ? 1 : 0));
    }
    // The output method runs the record's format method with a buffer of its frame: the
    // 200 bytes just below its return address.
    uint32_t output_entry_esp = 0;
    Write32(record + 8, kOutput);
    Write32(record + 12, FakeAt(Cdecl(2, [&](GuestContext* c, const auto& a) {
                 EXPECT_EQ(a[0], cinfo);
                 // On entry esp points at the return address, with the two arguments at +4 and +8,
                 // so +12 is where the caller's frame begins.
                 EXPECT_EQ(a[1], c->esp + 12);
                 // Skipped in the first run, through the emit method, where the output method's
                 // entry esp is not known to the test.
                 if (output_entry_esp != 0) EXPECT_EQ(a[1] + 200, output_entry_esp);
                 ++outputs;
                 return 0u;
             })));
    Write32(record + 104, 1);
    outputs = 0;
    CallCdecl(kEmit, {cinfo, 1});
    EXPECT_EQ(outputs, 1);
    // The call is set up by hand here because the test needs the esp that the output method starts
    // with.
    PrepareCall({cinfo});
    output_entry_esp = ctx.esp;
    CallGuestIndirect(&ctx, kOutput);
    // Only the return address is popped; the argument stays for the caller to remove, as cdecl
    // requires.
    EXPECT_EQ(ctx.esp, output_entry_esp + 4);
    EXPECT_EQ(outputs, 2);
}

TEST_F(ErrorManagerTest, ResetClearsCountAndCodeOnly) {
    // The trace level, 3, must survive the reset, while the warning count, 9, goes to 0.
    WriteWords(record + 104, {3, 9});
    Write32(record + 20, 55);
    CallCdecl(kReset, {cinfo});
    EXPECT_EQ(ReadWords(record + 104, 2), (std::vector<uint32_t>{3, 0}));
    EXPECT_EQ(Read32(record + 20), 0u);
}

TEST_F(ErrorManagerTest, ErrorExitOutputsDestroysAndExits) {
    std::vector<std::string> calls;
    Write32(record + 8, FakeAt(Cdecl(1, [&](GuestContext*, const auto&) { calls.push_back("output"); return 0u; })));
    Fake(kDestroy, Cdecl(1, [&](GuestContext*, const auto& a) {
             EXPECT_EQ(a[0], cinfo);
             calls.push_back("destroy");
             return 0u;
         }));
    // The status is the first argument, just above the return address. Throwing keeps the fake
    // from returning, as a real exit would.
    Fake(0x190bef, [&](GuestContext* c) { throw ExitCalled{Read32(c->esp + 4)}; });
    try {
        CallCdecl(kErrorExit, {cinfo});
        ADD_FAILURE() << "returned";
    } catch (const ExitCalled& e) {
        EXPECT_EQ(e.status, 1u);
    }
    // The throw ends the run, so both entries were recorded before the exit, with the message
    // output while cinfo was not yet destroyed.
    EXPECT_EQ(calls, (std::vector<std::string>{"output", "destroy"}));
}

}  // namespace TW_TEST_FILE_ID
