// Native lookup over the lookup table, load-error reports by flags, the guarded load-all
// and the linker's sort comparators, with the devices and lookups faked.
#include <gtest/gtest.h>

#include <string>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace {

// Runs engine routines by guest address against hand-built guest memory and checks what they
// return and which calls they make. The fixture replaces the routines' callees with host functions
// that record the words on the guest stack and answer with fixed marker values, so a test can
// match each argument exactly. Tests lay out packages, lookup slots or stack frames first, then
// enter the routine and compare the records. The records grow through a test, so a test that makes
// several calls must either clear them or allow for earlier entries.
constexpr uint32_t kFindNative = 0x38250, kLoadErrorReport = 0x36370, kLoadAllGuarded = 0x36480,
                   kCompareNames = 0x36500, kCompareRecords28 = 0x36540, kCompareRecords36 = 0x36590;
constexpr uint32_t kFormatVaN = 0x135f0, kThrowFormatted = 0x2f800, kCommandLineText = 0x2f830, kLogfEvent = 0x2f8b0,
                   kLogf = 0x2f910, kHasSwitch = 0x309d0, kLocalize = 0x318d0, kLoadAllExports = 0x2b0b0,
                   kInitialisedGet = 0x365e0;
constexpr uint32_t kLookupTable = 0x2f5af8, kNameEntries = 0x381030, kSortingLinker = 0x381048;
// These are addresses of cells that hold a device pointer, not of the devices. A log call is
// expected to carry the cell's content, for example 0x1f10002 for kErrorDevice.
constexpr uint32_t kLogDevice = 0x296190, kErrorDevice = 0x296194, kThirdDevice = 0x296198, kFurtherDevice = 0x2c2efc,
                   kSwitchWord = 0x2c5150;

struct NativeLookupTest : EngineFixture {
    std::vector<RecordedCall> event_logs, logs, throws, formats, localizes, switch_checks, load_alls;
    // Answer of the faked switch check; true makes a lookup that was asked to report a miss stay
    // silent.
    bool quiet_switch = false;
    // Guest esp on entry to the faked formatter, from which the flags test works out where the
    // caller's message buffer must lie.
    uint32_t format_esp = 0;

    void SetUp() override {
        EngineFixture::SetUp();
        // Distinct device objects, so a report on the wrong device shows.
        WriteWords(kLogDevice, {0x1f10001});
        WriteWords(kErrorDevice, {0x1f10002});
        WriteWords(kThirdDevice, {0x1f10003});
        WriteWords(kFurtherDevice, {0x1f10004});
        WriteWords(kSwitchWord, {0});
        // All 32 slots start empty, so a test sees only the lookups it installs itself.
        for (uint32_t i = 0; i < 32; ++i) WriteWords(kLookupTable + 4 * i, {0});
        Fake(kLogfEvent, Recorder(6, &event_logs));
        Fake(kLogf, Recorder(4, &logs));
        // This fake leaves by a host exception and does not return to the guest caller, so it has
        // no eax to set and no stack to pop.
        Fake(kThrowFormatted, [this](GuestContext* c) {
            throws.push_back({ReadGuestU32(c->esp), {ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8)}});
            throw GuestThrowReachedHost{ReadGuestU32(c->esp + 8), 0, ReadGuestU32(c->esp)};
        });
        Fake(kFormatVaN, [this](GuestContext* c) {
            // The third argument is a pointer to the caller's variadic words, not the format
            // itself: the format is the word at `frame` and the first value to print is the next
            // one.
            uint32_t buffer = ReadGuestU32(c->esp + 4), frame = ReadGuestU32(c->esp + 12);
            format_esp = c->esp;
            formats.push_back({ReadGuestU32(c->esp), {buffer, ReadGuestU32(c->esp + 8), ReadGuestU32(frame),
                                                      ReadGuestU32(frame + 4)}});
            WriteWideText(buffer, u"bad %s name");
            // The length of the text just written, 11 characters without the terminator.
            c->eax = 11;
            // Only the return address is popped; the caller removes the arguments, as cdecl
            // requires.
            c->esp += 4;
        });
        Fake(kCommandLineText, [](GuestContext* c) { c->eax = 0x1f20000; c->esp += 4; });
        Fake(kHasSwitch, [this](GuestContext* c) {
            switch_checks.push_back({ReadGuestU32(c->esp), {ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8)}});
            c->eax = quiet_switch ? 1 : 0;
            c->esp += 4;
        });
        Fake(kLocalize, [this](GuestContext* c) {
            localizes.push_back({ReadGuestU32(c->esp), {ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8),
                                                        ReadGuestU32(c->esp + 12)}});
            c->eax = 0x1f30000;
            c->esp += 4;
        });
    }

    // A package whose name index 3 names the entry text "Engine".
    uint32_t Package() {
        // Names are found through an array of entry pointers: index 3 reads the word at entries +
        // 12, and the text starts 12 bytes into the entry. "Engine" with its terminator takes 14
        // of the 16 bytes left for it.
        uint32_t entries = AllocData(16), entry = AllocData(12 + 16);
        WriteWideText(entry + 12, u"Engine");
        WriteWords(entries + 12, {entry});
        WriteWords(kNameEntries, {entries});
        uint32_t package = AllocData(40);
        // The name index is stored at offset 32 of the package.
        WriteWords(package + 32, {3});
        return package;
    }
    // A lookup function answering `answer` for the symbol, recording its calls.
    uint32_t Lookup(uint32_t answer, std::vector<uint32_t>* calls) {
        // The block only supplies a unique guest address to register the fake under. `calls` is
        // kept as a pointer, so the vector must outlive every call through the slot.
        uint32_t code = AllocData(16);
        Fake(code, [answer, calls](GuestContext* c) {
            calls->push_back(ReadGuestU32(c->esp + 4));
            c->eax = answer;
            c->esp += 4;
        });
        return code;
    }
};

TEST_F(NativeLookupTest, EmptyTableAnswersZeroAndReportsOnlyWhenAsked) {
    uint32_t package = Package(), symbol = AllocData(16);
    EXPECT_EQ(CallThiscall(kFindNative, package, {symbol, 0}), 0u);
    // Without the report flag even the switch is not consulted, so a silent miss touches none of
    // the reporting calls.
    EXPECT_TRUE(logs.empty() && event_logs.empty() && switch_checks.empty());

    EXPECT_EQ(CallThiscall(kFindNative, package, {symbol, 1}), 0u);
    ASSERT_EQ(switch_checks.size(), 1u);
    EXPECT_EQ(switch_checks[0].args, (std::vector<uint32_t>{0x1f20000, 0x233bf4}));
    ASSERT_EQ(localizes.size(), 1u);
    EXPECT_EQ(localizes[0].args, (std::vector<uint32_t>{0x233be8, 0x29644c, 0}));
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args[0], 0x1f10002u);
    EXPECT_EQ(logs[0].args[1], 0x1f30000u);  // the localized text is the format
    EXPECT_EQ(logs[0].args[2], symbol);
    EXPECT_EQ(ReadWideText(logs[0].args[3]), u"Engine");

    quiet_switch = true;
    EXPECT_EQ(CallThiscall(kFindNative, package, {symbol, 1}), 0u);
    // Still the one entry from the call before: the switch suppressed the second report.
    EXPECT_EQ(logs.size(), 1u);
}

TEST_F(NativeLookupTest, LowerSlotWinsAndIsLoggedAsFound) {
    uint32_t package = Package(), symbol = AllocData(16);
    std::vector<uint32_t> low_calls, high_calls, unknown_calls;
    // A filled slot that answers 0 must not end the search: slot 2 is asked first, then slot 5
    // gives the result and slot 31 is not reached.
    WriteWords(kLookupTable + 4 * 2, {Lookup(0, &unknown_calls)});
    WriteWords(kLookupTable + 4 * 5, {Lookup(0x1234560, &low_calls)});
    WriteWords(kLookupTable + 4 * 31, {Lookup(0x6543210, &high_calls)});
    EXPECT_EQ(CallThiscall(kFindNative, package, {symbol, 1}), 0x1234560u);
    EXPECT_EQ(unknown_calls, std::vector<uint32_t>{symbol});
    EXPECT_EQ(low_calls, std::vector<uint32_t>{symbol});
    EXPECT_TRUE(high_calls.empty());
    ASSERT_EQ(event_logs.size(), 1u);
    EXPECT_EQ(event_logs[0].args[0], 0x1f10003u);
    EXPECT_EQ(event_logs[0].args[1], 784u);
    EXPECT_EQ(event_logs[0].args[2], 0x233c04u);
    EXPECT_EQ(event_logs[0].args[3], symbol);
    EXPECT_EQ(ReadWideText(event_logs[0].args[4]), u"Engine");
    EXPECT_EQ(event_logs[0].args[5], 0x2319b8u);  // the found message's closing text
    EXPECT_TRUE(logs.empty());

    // The last slot is looked at too.
    WriteWords(kLookupTable + 4 * 5, {0});
    EXPECT_EQ(CallThiscall(kFindNative, package, {symbol, 1}), 0x6543210u);
}

TEST_F(NativeLookupTest, LoadErrorReportFollowsTheFlags) {
    struct Row {
        // Rows 0x8 | 0x1 and the last one belong together: with a zero switch word 0x8 throws even
        // beside 0x1, while a nonzero word yields the plain 0x1 outcome, with neither the throw of
        // 0x8 nor the silence of 0x2000 | 0x2.
        uint32_t flags, switch_word;
        bool logged, thrown, error_device, further_device;
    } rows[] = {
        {0x2000 | 0x2, 0, false, false, false, false},
        {0x8, 0, true, true, false, false},
        {0x8 | 0x1, 0, true, true, false, false},
        {0x1, 0, true, false, true, true},
        {0x0, 0, true, false, false, true},
        {0x2, 0, true, false, false, false},
        {0x2000 | 0x8 | 0x2, 0x51, true, false, true, true},  // the switch word forces 0x1
    };
    uint32_t error_text = AllocData(16), format = AllocData(16);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.flags);
        event_logs.clear(), logs.clear(), throws.clear(), formats.clear();
        WriteWords(kSwitchWord, {row.switch_word});
        if (row.thrown) {
            PrepareCall({row.flags, error_text, format, 0x77});
            try {
                // Entered directly because a throwing row leaves the routine midway; coming back
                // normally counts as a failure.
                LookupGuestFunction(kLoadErrorReport)(&ctx);
                ADD_FAILURE() << "returned";
            } catch (const GuestThrowReachedHost&) {
            }
            ASSERT_EQ(throws.size(), 1u);
            EXPECT_EQ(throws[0].args, (std::vector<uint32_t>{0x229994, error_text}));
        } else {
            CallCdecl(kLoadErrorReport, {row.flags, error_text, format, 0x77});
            EXPECT_TRUE(throws.empty());
        }
        // The message is formatted exactly once in every row, including the silent one and those
        // that throw.
        ASSERT_EQ(formats.size(), 1u);
        EXPECT_EQ(formats[0].args[1], 4096u);
        EXPECT_EQ(formats[0].args[2], format);
        EXPECT_EQ(formats[0].args[3], 0x77u);
        uint32_t message = formats[0].args[0];
        // The message is the frame's lowest local: just above the saved ebx, esi and edi
        // and the call's three arguments.
        EXPECT_EQ(message, format_esp + 4 + 12 + 12);
        ASSERT_EQ(event_logs.size(), row.logged ? 1u : 0u);
        if (row.logged) {
            // The recorder is set up for six words, but only the first four are compared for this
            // report.
            EXPECT_EQ(std::vector<uint32_t>(event_logs[0].args.begin(), event_logs[0].args.begin() + 4),
                      (std::vector<uint32_t>{0x1f10001, 767, 0x229994, message}));
            EXPECT_EQ(ReadWideText(event_logs[0].args[3]), u"bad %s name");  // as an argument, never a format
        }
        std::vector<uint32_t> devices;
        for (const auto& l : logs) {
            devices.push_back(l.args[0]);
            EXPECT_EQ(l.args[1], 0x229994u);
            EXPECT_EQ(l.args[2], message);
        }
        // Order matters: when both devices are written, the error device comes first.
        std::vector<uint32_t> expected;
        if (row.error_device) expected.push_back(0x1f10002);
        if (row.further_device) expected.push_back(0x1f10004);
        EXPECT_EQ(devices, expected);
    }
}

TEST_F(NativeLookupTest, LoadAllGuardedCallsTheLoader) {
    Fake(kLoadAllExports, [this](GuestContext* c) {
        load_alls.push_back({ReadGuestU32(c->esp), {c->ecx}});
        c->esp += 4;
    });
    CallCdecl(kLoadAllGuarded, {0x1f40000});
    ASSERT_EQ(load_alls.size(), 1u);
    // The single stack argument must arrive in ecx, as the loader's object.
    EXPECT_EQ(load_alls[0].args[0], 0x1f40000u);
}

TEST_F(NativeLookupTest, ComparatorsGiveWrappingDifferencesOfArchiveAnswers) {
    // Archive answers: slot 8 by the element address, slot 9 by the object word.
    uint32_t linker = AllocData(164 + 16), vtable = AllocData(40);
    uint32_t slot8 = AllocData(4), slot9 = AllocData(4);
    // The archive's vtable pointer sits 164 bytes into the linker; slots 8 and 9 are then at
    // vtable offsets 32 and 36.
    WriteWords(linker + 164, {vtable});
    WriteWords(vtable + 32, {slot8});
    WriteWords(vtable + 36, {slot9});
    WriteWords(kSortingLinker, {linker});
    // Scrambled answers spread over the whole 32-bit range, so a comparator that returned just a
    // sign would fail. The XOR with 8 or 9 shows which slot was asked.
    auto answer = [](uint32_t x) { return x * 0x9e3779b1u + 0x7f4a7c15u; };
    // Pops 8 bytes, the return address and the one argument, since the callee cleans the stack
    // here.
    Fake(slot8, [&](GuestContext* c) { c->eax = answer(ReadGuestU32(c->esp + 4)) ^ 0x8u; c->esp += 8; });
    Fake(slot9, [&](GuestContext* c) { c->eax = answer(ReadGuestU32(c->esp + 4)) ^ 0x9u; c->esp += 8; });
    uint32_t a = AllocData(36), b = AllocData(36);
    // Word 4 (byte 16) is the key of the 28-byte records and word 7 (byte 28) that of the 36-byte
    // ones; differing values expose a read at the wrong offset.
    WriteWords(a, {0, 0, 0, 0, 0x1010, 0, 0, 0x2020, 0});
    WriteWords(b, {0, 0, 0, 0, 0x3030, 0, 0, 0x4040, 0});
    // The difference is second minus first, in unsigned arithmetic that wraps modulo 2^32.
    EXPECT_EQ(CallCdecl(kCompareNames, {a, b}), (answer(b) ^ 8u) - (answer(a) ^ 8u));
    EXPECT_EQ(CallCdecl(kCompareRecords28, {a, b}), (answer(0x3030) ^ 9u) - (answer(0x1010) ^ 9u));
    EXPECT_EQ(CallCdecl(kCompareRecords36, {a, b}), (answer(0x4040) ^ 9u) - (answer(0x2020) ^ 9u));
    EXPECT_EQ(CallCdecl(kCompareRecords36, {a, a}), 0u);
}

TEST_F(NativeLookupTest, SecondaryEntries) {
    // The gap entry runs into the initialised-flag getter.
    Fake(kInitialisedGet, [](GuestContext* c) { c->eax = 0x5a5a; c->esp += 4; });
    EXPECT_EQ(CallCdecl(0x365dc), 0x5a5au);

    // Inside the load-all name funclet at its append call: the two words already pushed (not
    // the funclet's own format and name) go to the history.
    uint32_t frame = kStackTop - 0x200;
    PrepareCall({0x22a0f1, 0x22a0f2});
    ctx.esp += 4;  // no return address: the funclet's own call pushes it
    GuestThrowReachedHost t = EnterUntilThrow(0x364df, frame, ctx.esp);
    EXPECT_EQ(t.object, 0u);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].args[0], 0x22a0f1u);
    EXPECT_EQ(history[0].args[1], 0x22a0f2u);
    // The call at 0x364df is five bytes long, so its return address is 0x364e4.
    EXPECT_EQ(history[0].return_address, 0x364e4u);
}

TEST_F(NativeLookupTest, FindNativeEpilogueEntryClosesTheGuardFrame) {
    // The frame as the routine leaves it: saved ebp, state, handler, chain, 12 bytes of
    // locals, then the saved ebx, esi and edi; eax holds the result.
    PrepareCall({0x1f50000, 1});
    uint32_t return_slot = ctx.esp;
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, 0x3e0000e0);
    ctx.ebp = ctx.esp;
    WriteGuestU32(ctx.ebp - 0xC, 0x3e0000c0);
    // 0x24 is three groups of 12 bytes below the saved ebp: state, handler and chain, then the
    // locals, then the three saved registers.
    ctx.esp = ctx.ebp - 0x24;
    WriteWords(ctx.esp, {0x3e0000d1, 0x3e0000d2, 0x3e0000d3});  // edi, esi, ebx
    ctx.eax = 0x2468ace;
    // Junk values make sure the registers checked below were restored from the stack.
    ctx.esi = ctx.edi = ctx.ebx = 0xdeadbeef;
    LookupGuestFunction(0x382d0)(&ctx);
    EXPECT_EQ(ctx.eax, 0x2468aceu);
    // The return address plus both arguments, 4 + 8 bytes, are gone: the routine cleans its own
    // arguments.
    EXPECT_EQ(ctx.esp, return_slot + 4 + 8);
    EXPECT_EQ(ctx.ebp, 0x3e0000e0u);
    EXPECT_EQ(ctx.edi, 0x3e0000d1u);
    EXPECT_EQ(ctx.esi, 0x3e0000d2u);
    EXPECT_EQ(ctx.ebx, 0x3e0000d3u);
}

}  // namespace
