// The process initialiser's steps and failure exits over fakes of the heap, the drive
// routines and the exit; the six-hour timer and the setting readers over recording
// kernel slots.
#include <map>
#include <tuple>

#include "library_fixture.h"

namespace {

// Runs guest routines at fixed image addresses against fakes and checks what they pass on, in
// which order, and which guest words they leave behind. The fixture lays out a certificate, a
// flags word and kernel slots. The fakes append to steps and exits and hand back statuses that a
// test sets beforehand. A test therefore sets flags and statuses, makes the call, then compares
// the recorded vectors. The recorded state lasts across calls within one test, so tests that call
// repeatedly clear what they compare again.
constexpr uint32_t kProcessInit = 0x183102, kTimerInit = 0x180625, kTimerDpc = 0x180613, kQuerySetting = 0x17ffe4,
                   kQuerySettingTail = 0x180000, kSetting7 = 0x180006, kSetting7Tail = 0x18001f,
                   kSetting9 = 0x18002b, kSetting10 = 0x18006f;
constexpr uint32_t kTitle = 0x4D530102;

using Exit = std::tuple<uint32_t, uint32_t, uint32_t>;

struct InitTest : LibraryFixture {
    uint32_t certificate = 0, variant = 0;
    // Results the fakes hand back, preset for a run without failures: a nonzero heap and utility,
    // zero statuses for the others. The value in link takes effect only once a test copies it into
    // answers[63], because slot 63 is a recorder and not a fake that reads this member.
    uint32_t heap = 0x7A0000, probe = 0, title_drives = 0, utility = 1, link = 0;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> settings;  // index -> (status, value)
    std::vector<Exit> exits;
    std::vector<std::string> steps;
    std::vector<uint32_t> heap_args, record, title_args, utility_args, query_args;

    void SetUp() override {
        LibraryFixture::SetUp();
        certificate = AllocData(0x100);
        WriteWords(0x10118, {certificate});
        WriteWords(certificate + 8, {kTitle});
        WriteWords(0x10134, {0x31000, 0x7000});
        variant = AllocData(4);
        WriteWords(kImportSlots + 4 * 78, {variant});
        // The second argument is the number of stdcall words: 2 for slot 46, 4 for 48, 3 for 53
        // and none for 88. It has to fit the guest's call, since a stdcall callee removes its own
        // arguments from the stack.
        for (uint32_t slot : {46u, 48u, 53u, 88u}) Recorder(slot, slot == 88 ? 0 : slot == 48 ? 4 : slot == 53 ? 3 : 2);
        Recorder(63, 2, [this](const std::vector<uint32_t>& a) {
            EXPECT_EQ(a, (std::vector<uint32_t>{0x2be51c, 0x2be524}));
            steps.push_back("link");
        });
        // Value and type are written even when the stored status is a failure, so a reader that
        // ignored the status would return the stored value and be caught. An index missing from
        // the map writes nothing at all. The fifth argument may be null, which skips the length.
        Slot(77, Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 query_args = a;
                 auto it = settings.find(a[0]);
                 if (it == settings.end()) return 0xC0000034u;
                 WriteWords(a[1], {4});
                 WriteWords(a[2], {it->second.second});
                 if (a[4] != 0) WriteWords(a[4], {4});
                 return it->second.first;
             }));
        Fake(0x181725, Stdcall(6, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 heap_args = a;
                 // The words are copied during the call because the guest passes only a pointer to
                 // them.
                 record = ReadWords(a[5], 12);
                 return heap;
             }));
        // Unlike a real exit that ends the process, this returns 31 to the caller. That lets a
        // test see whether the initialiser stops after a failure or carries on to a later step.
        Fake(0x18309d, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 exits.emplace_back(a[0], a[1], a[2]);
                 return 31u;
             }));
        Fake(0x182bca, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], 0x2be52cu);
                 steps.push_back("probe");
                 return probe;
             }));
        Fake(0x183048, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 title_args = a;
                 steps.push_back("title");
                 return title_drives;
             }));
        Fake(0x17ea7a, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 utility_args = a;
                 steps.push_back("utility");
                 return utility;
             }));
    }
    void Flags(uint32_t flags) { WriteWords(0x10124, {flags}); }
    // The certificate's word at 0xA4 must be at least setting 10 for the check to pass; otherwise
    // the exit carries that word as its detail.
    void Rating(uint32_t word, uint32_t setting) {
        WriteWords(certificate + 0xA4, {word});
        settings[10] = {0, setting};
    }
};

TEST_F(InitTest, StepsRunInOrderWithTheImagesWords) {
    // 0x13 has bits 0, 1 and 4 set. Bit 0 brings in the utility step, and bit 1 reaches it as the
    // argument 2.
    Flags(0x13);
    Rating(0x40000000, 0x40000000);  // equal passes
    CallStdcall(kProcessInit);
    EXPECT_TRUE(exits.empty());
    EXPECT_EQ(steps, (std::vector<std::string>{"probe", "link", "title", "utility"}));
    // The last argument is the record's address, which is not fixed, so it is compared with
    // itself; the next check covers its contents. The words 0x31000 and 0x7000 come from 0x10134.
    EXPECT_EQ(heap_args, (std::vector<uint32_t>{2, 0, 0x31000, 0x7000, 0, heap_args[5]}));
    EXPECT_EQ(record, (std::vector<uint32_t>{48, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ReadGuestU32(0x493850), heap);
    EXPECT_EQ(title_args, (std::vector<uint32_t>{kTitle, certificate + 12}));
    EXPECT_EQ(utility_args, (std::vector<uint32_t>{2}));

    // Bit 3 skips the hard-disk steps even with bit 0; a link that exists is success.
    steps.clear();
    Flags(0x09);
    answers[63] = {0xC0000035};
    CallStdcall(kProcessInit);
    EXPECT_TRUE(exits.empty());
    EXPECT_EQ(steps, (std::vector<std::string>{"link"}));

    // Bit 0 without bit 1: no format request.
    Flags(0x01);
    CallStdcall(kProcessInit);
    EXPECT_EQ(utility_args, (std::vector<uint32_t>{0}));
}

TEST_F(InitTest, EachFailureEndsTheGameWithItsKindReasonAndDetail) {
    struct Case {
        const char* what;
        uint32_t flags;
        std::function<void(InitTest&)> fail;
        std::vector<Exit> exits;
        std::vector<std::string> steps;
    };
    // Each lambda breaks one step, and the expected steps show where the run stopped. The warning
    // status 0x80000005 fails the link just as an error status does, and 0xC000007E beside
    // 0xC000007F shows that only the latter gets the exit 2, 84, 16. The rating case has bit 0
    // clear, so the utility step is missing from its list.
    const std::vector<Case> cases = {
        {"heap", 0x01, [](InitTest& t) { t.heap = 0; }, {{1, 1, 0}}, {}},
        {"link without the disk", 0x08, [](InitTest& t) { t.link = 0xC0000022; }, {{1, 1, 0}}, {"link"}},
        {"probe", 0x01, [](InitTest& t) { t.probe = 0xC000000E; }, {{1, 2, 0}}, {"probe"}},
        {"link", 0x01, [](InitTest& t) { t.link = 0x80000005; }, {{1, 1, 0}}, {"probe", "link"}},
        {"disk full", 0x01, [](InitTest& t) { t.title_drives = 0xC000007F; }, {{2, 84, 16}},
         {"probe", "link", "title"}},
        {"title drives", 0x01, [](InitTest& t) { t.title_drives = 0xC000007E; }, {{1, 2, 0}},
         {"probe", "link", "title"}},
        // The utility drive's exit carries on to the rating check, which fails too here.
        {"utility drive", 0x01, [](InitTest& t) { t.utility = 0; }, {{1, 2, 0}, {1, 4, 0x1F}},
         {"probe", "link", "title", "utility"}},
        {"rating", 0x00, [](InitTest&) {}, {{1, 4, 0x1F}}, {"probe", "link", "title"}},
    };
    // All cases share one fixture, so every faked result goes back to success before the case
    // breaks its own.
    for (const Case& c : cases) {
        heap = 0x7A0000;
        probe = title_drives = link = 0;
        utility = 1;
        exits.clear();
        steps.clear();
        Flags(c.flags);
        Rating(0x1F, 0x20);  // one more than the rating word: fails when reached
        c.fail(*this);
        // Must follow the lambda, which may have changed link.
        answers[63] = {link};
        CallStdcall(kProcessInit);
        EXPECT_EQ(exits, c.exits) << c.what;
        EXPECT_EQ(steps, c.steps) << c.what;
    }
    // A setting 10 that cannot be read counts as 0.
    exits.clear();
    // With the index gone from the map the query fails, and a rating word of 0 still passes
    // against the assumed 0.
    Flags(0x08);
    settings.erase(10);
    WriteWords(certificate + 0xA4, {0});
    CallStdcall(kProcessInit);
    EXPECT_TRUE(exits.empty());
}

TEST_F(InitTest, TheRatingWordIsComparedUnsigned) {
    struct Case {
        uint32_t word, setting;
        std::vector<Exit> exits;
    };
    const Case cases[] = {{0x80000000, 0x7FFFFFFF, {}},  // above as unsigned, below as signed
                          {0x7FFFFFFF, 0x80000000, {{1, 4, 0x7FFFFFFF}}},
                          {0xFFFFFFFF, 0xFFFFFFFE, {}},
                          {0xFFFFFFFE, 0xFFFFFFFF, {{1, 4, 0xFFFFFFFE}}}};
    // Bit 3 leaves the link as the only drive step before the rating check.
    Flags(0x08);
    for (const Case& c : cases) {
        exits.clear();
        Rating(c.word, c.setting);
        CallStdcall(kProcessInit);
        EXPECT_EQ(exits, c.exits) << std::hex << c.word << " " << c.setting;
    }
}

TEST_F(InitTest, TimerIsArmedForSixHoursAndItsDpcActsOnSetting17) {
    struct Case {
        uint32_t status, value, action, failed;
    };
    // The values 0x80000003 and 0x80000002 differ only in bit 0, which decides the action while
    // the high bit plays no part. The third case stores an odd value with a failed status: no
    // action, and the failure word is set instead.
    const Case cases[] = {{0, 0x80000003, 1, 0}, {0, 0x80000002, 0, 0}, {0xC0000034, 1, 0, 1}};
    for (const Case& c : cases) {
        calls.clear();
        // Nonzero filler, so that an expected 0 proves the routine wrote the word.
        WriteWords(0x4938a8, {0xAAAA, 0xBBBB});
        settings[17] = {c.status, c.value};
        CallStdcall(kTimerInit);
        EXPECT_EQ(calls[53].back(), (std::vector<uint32_t>{0x493860, 0x180613, 0}));
        EXPECT_EQ(calls[46].back(), (std::vector<uint32_t>{0x493880, 0}));
        // The due time is the 64-bit value 0xFFFFFFCDB5659000, or -216,000,000,000. Negative means
        // relative, in units of 100 ns: 6 * 3600 * 10,000,000.
        EXPECT_EQ(calls[48].back(), (std::vector<uint32_t>{0x493880, 0xB5659000, 0xFFFFFFCD, 0x493860}));
        EXPECT_EQ(ReadGuestU32(0x4938a8), c.action);
        EXPECT_EQ(ReadGuestU32(0x4938ac), c.failed);

        // Runs on the words the timer set-up has just left, so the order of the two calls matters.
        // Slot 88 is called once for action 1 and not at all for 0.
        CallStdcall(kTimerDpc, {0x493860, 0, 0x51, 0x52});
        EXPECT_EQ(calls[88].size(), c.action);
    }
}

TEST_F(InitTest, SettingReadersAndTheirTailEntries) {
    // Setting 9 by the console variant of slot 78.
    struct Case {
        uint32_t variant, status, stored, result;
    };
    // Variant 3 gives 1 whether or not the query succeeds. Variant 6 reduces 0x00030001 to 1 and
    // gives 0 on failure despite the stored 7, while variant 5 returns the whole word.
    const Case cases[] = {{6, 0, 0x00030001, 1},          {3, 0, 0x00030001, 1},      {3, 0xC0000034, 0, 1},
                          {5, 0, 0x00030001, 0x00030001}, {6, 0xC0000034, 7, 0}};
    for (const Case& c : cases) {
        WriteWords(variant, {c.variant});
        settings[9] = {c.status, c.stored};
        EXPECT_EQ(CallStdcall(kSetting9), c.result) << c.variant << " " << c.stored;
    }
    settings[7] = {0, 0x7007};
    settings[10] = {0, 0x1010};
    EXPECT_EQ(CallStdcall(kSetting7), 0x7007u);
    EXPECT_EQ(CallStdcall(kSetting10), 0x1010u);
    // A warning status counts as a failure, so the stored 0x7007 must not come through.
    settings[7] = {0x80000001, 0x7007};
    EXPECT_EQ(CallStdcall(kSetting7), 0u);

    // The general query passes its arguments and converts the status.
    const uint32_t out = AllocData(12);
    settings[0x21] = {0, 0x2121};
    EXPECT_EQ(CallStdcall(kQuerySetting, {0x21, out, out + 4, 0x44, out + 8}), 0u);
    EXPECT_EQ(query_args, (std::vector<uint32_t>{0x21, out, out + 4, 0x44, out + 8}));
    EXPECT_EQ(ReadWords(out, 3), (std::vector<uint32_t>{4, 0x2121, 4}));
    // Index 0x22 is not in the map, so the status 0xC0000034 comes back as the Win32 error 2. The
    // null last argument is passed as well.
    EXPECT_EQ(CallStdcall(kQuerySetting, {0x22, out, out + 4, 4, 0}), 2u);

    // The tail entries: the ebp frame's release and return with eax as it is.
    for (auto [entry, with_arguments, locals] : {std::tuple{kQuerySettingTail, true, 0u}, std::tuple{kSetting7Tail, false, 8u}}) {
        if (with_arguments)
            PrepareCall({0x21, out, out + 4, 4, out + 8});
        else
            PrepareCall({});
        // Builds by hand the frame the entry expects to find: a saved ebp, ebp pointing at it,
        // then the locals, 8 bytes for setting 7 and none for the query.
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, 0xEB0000EB);
        ctx.ebp = ctx.esp;
        ctx.esp -= locals;
        ctx.eax = 0x600D;
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.eax, 0x600Du);
        EXPECT_EQ(ctx.ebp, 0xEB0000EBu);
        // The stack is back at its top only if the locals, the saved ebp, the return address and,
        // for the query, its five argument words have all been removed.
        EXPECT_EQ(ctx.esp, kStackTop);
    }
}

}  // namespace
