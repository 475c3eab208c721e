// Core start-up with the engine's neighbours as fakes: the tables against bitwise models,
// the command-line forms, the configuration files, the language and the extra folder.
#include <bit>
#include <random>

#include "engine/memory/guard_pair_check.h"
#include "runtime/kit/kit.h"
#include "text_fakes.h"

namespace {

// The second address lies past the set-up of the routine's frame, so Run has to open that frame by
// hand before it enters there, while the first address is called like a normal function.
constexpr uint32_t kCoreInit = 0x321e0, kCoreInitSteps = 0x32209;
// The CRC table holds 256 words, 0x400 bytes, and so ends exactly where the command line begins at
// 0x2fa610. The bit lengths take 257 bytes of the 0x108 in front of the table.
constexpr uint32_t kCrcTable = 0x2fa210, kBitLengths = 0x2fa108, kCommandLine = 0x2fa610, kHistory = 0x2c2f18,
                   kFolder = 0x2c4f18, kConfig = 0x2c2f00, kMemStack = 0x2c2eec;
// These four are bare values: the fakes of this fixture record or compare them as they arrive and
// read no memory behind them, so distinct numbers are enough.
constexpr uint32_t kLog = 0x01F0D010, kError = 0x01F0D020, kExtra = 0x01F0D030, kAllocatorArg = 0x01F0D040;
constexpr uint32_t kPlatformText = 0x01F0D100;

// Runs core start-up with its callees replaced by recorders. SetUp plants the image texts and the
// fakes, Run makes the call, and the tests then compare steps, lines, removals and try_states with
// what they expect. The records grow from run to run within a test, so a test that calls Run
// repeatedly clears those it compares as a whole.
class CoreStartTest : public TextFakesFixture {
protected:
    void SetUp() override {
        TextFakesFixture::SetUp();
        InstallTextFakes();
        FakeAddElem2();
        manager = InstallFileManager(0);
        WriteGuestU32(0x296198, 0x01F0D050);
        // Image texts, each its own.
        WriteWideText(0x2318e8, u"history-start");
        // The formats carry their own prefixes, L1 to L5, F and M, so a finished line shows which
        // image text it was made from.
        WriteWideText(0x2318cc, u"L1:%d");
        WriteWideText(0x231894, u"L2:%s|%s");
        WriteText(0x2318b4, "eight-a");
        WriteText(0x2318c0, "eight-b");
        WriteWideText(0x231870, u"L3:%s");
        WriteWideText(0x231848, u"L4:%s");
        WriteWideText(0x231814, u"L5:%s");
        WriteWideText(0x231838, u"five");
        WriteWideText(0x231804, u"swx");
        WriteWideText(0x2317f8, u"INI=");
        WriteWideText(0x2317a4, u"USR=");
        WriteWideText(0x2317e8, u"%s.cfg");
        WriteWideText(0x231790, u"User9.cfg");
        WriteWideText(0x2317d0, u"Def1.cfg");
        WriteWideText(0x231778, u"Def2.cfg");
        // Stored with one byte per character, yet the fake at 0x31350 expects the same key as wide
        // text, so a widening on the way there is checked too.
        WriteText(0x2317c4, "NoDefault");
        WriteWideText(0x2317b8, u"first");
        WriteWideText(0x23176c, u"sec2");  // 12 bytes up to the next text
        WriteWideText(0x23173c, u"Core");
        WriteWideText(0x231758, u"Lang");
        WriteWideText(0x23172c, u"EXTRA=");
        WriteWideText(0x23171c, u"Folder");
        WriteWideText(0x2316e8, u"nofolder.mrk");
        // One character and its terminator fill the four bytes up to the marker's name at
        // 0x2316e8; a longer text here would run into that name.
        WriteWideText(0x2316e4, u"\\");
        WriteWideText(0x2316cc, u"F:%s");
        WriteWideText(0x2298a8, u"");
        WriteWideText(0x237f20, u"Base7");
        WriteWideText(kPlatformText, u"plat");
        // The extra folder is an image global the program starts with empty; an earlier run
        // in this process may have left a folder there.
        WriteWideText(kFolder, u"");

        Fake(0x33430, Step("names"));
        Fake(0x4b140, Step("noop"));
        Fake(0x40690, Step("objects"));
        Fake(0x4ba40, Step("cpu"));
        Fake(0x4b190, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) {
            steps.push_back("platform");
            return kPlatformText;
        }));
        Fake(0x3cce0, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            steps.push_back("language " + Narrow(ReadWideText(a[0])));
            return 0u;
        }));
        // The arguments after the format vary in number, so the fake reads them through Format
        // from the stack and pops the return address alone, leaving the arguments to the caller.
        Fake(0x2f8b0, [this](GuestContext* c) {
            lines.push_back({Stack(c, 0), Stack(c, 1), Format(c, 2)});
            c->esp += 4;
        });
        // This form has no event argument: its format comes second, and the line is recorded under
        // the fixed event 760, which sets it apart from the 762 of the start-up lines.
        Fake(0x2f910, [this](GuestContext* c) {
            lines.push_back({Stack(c, 0), 760, Format(c, 1)});
            c->esp += 4;
        });
        Fake(0x31350, Cdecl(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            EXPECT_EQ(a[0], 0x2314f4u);
            EXPECT_EQ(ReadWideText(a[1]), u"NoDefault");
            EXPECT_EQ(a[2], 0x29644cu);
            EXPECT_EQ(a[3], 0u);
            EXPECT_EQ(a[4], 0u);
            // The fake opens no frame of its own, so ebp is still the caller's, and the word at
            // ebp - 4 is the guard state in force at the moment of the call.
            try_states.push_back(ReadGuestU32(c->ebp - 4));
            return message_format;
        }));
        message_format = AllocData(64);
        WriteWideText(message_format, u"M:%s");
        // parse_value_text(text, key, buffer, size): the word after the key.
        Fake(0x30880, Cdecl(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
            std::u16string text = ReadWideText(a[0]), key = ReadWideText(a[1]);
            // The key is found anywhere in the text, so INI= and USR= may come in either order.
            // The value runs to the next space, or to the end of the text if there is none.
            size_t at = text.find(key);
            if (at == std::u16string::npos) return 0u;
            std::u16string value = text.substr(at + key.size());
            value = value.substr(0, value.find(u' '));
            // One unit of the buffer is kept for the terminator: a size of 256 passes at most 255
            // characters.
            PutWide(a[2], value.substr(0, a[3] - 1));
            return 1u;
        }));
        Fake(0x309d0, Cdecl(2, [](GuestContext*, const std::vector<uint32_t>& a) {
            return ReadWideText(a[0]).find(u"-" + ReadWideText(a[1])) != std::u16string::npos ? 1u : 0u;
        }));
        Fake(0x11cc0, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            removals.push_back(a);
            try_states.push_back(ReadGuestU32(c->ebp - 4));
            return 0u;
        }));
        // The configuration object and its factory.
        uint32_t vtable = AllocData(4 * 16);
        // Offset 60 is slot 15. Its record joins both file names and the third argument in one
        // step, so a test sees the names, the create value and the place in the order together.
        WriteGuestU32(vtable + 60, FakeAt(Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          try_states.push_back(ReadGuestU32(c->ebp - 4));
                          steps.push_back("config " + Narrow(ReadWideText(a[0])) + " " + Narrow(ReadWideText(a[1])) +
                                          " " + std::to_string(a[2]));
                          return 0u;
                      })));
        // Offset 16 is slot 4, the lookup of a setting. A key missing from settings returns 0 and
        // leaves the buffer untouched, which is how the tests stand for an unset language or
        // folder.
        WriteGuestU32(vtable + 16, FakeAt(Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          EXPECT_EQ(ReadWideText(a[0]), u"Core");
                          EXPECT_EQ(a[3], 256u);
                          EXPECT_EQ(a[4], 0u);
                          auto it = settings.find(ReadWideText(a[1]));
                          if (it == settings.end()) return 0u;
                          PutWide(a[2], it->second);
                          return 1u;
                      })));
        config = AllocData(48);
        WriteGuestU32(config, vtable);
        factory = FakeAt(Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) {
            steps.push_back("factory");
            return config;
        }));
        // The allocator's slot 5.
        uint32_t allocator = ReadGuestU32(0x2961a0);
        uint32_t allocator_vtable = ReadGuestU32(allocator);
        uint32_t copy = AllocData(24);
        // The first three slots are carried over and slot 5, at offset 20, is added in a fresh
        // table. The object is then pointed at the copy, so the table it had before stays
        // unchanged.
        for (uint32_t i = 0; i < 3; ++i) WriteGuestU32(copy + 4 * i, ReadGuestU32(allocator_vtable + 4 * i));
        WriteGuestU32(copy + 20, FakeAt(Step("allocator5")));
        WriteGuestU32(allocator, copy);
        allocator_object = allocator;
    }
    // The name is captured by value because the fake runs long after this call has returned. It
    // pops just the return address, as a routine whose caller clears the arguments does.
    FakeFunction Step(std::string name) {
        return [this, name](GuestContext* c) {
            steps.push_back(name);
            c->esp += 4;
        };
    }
    static std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }
    uint32_t Text(const std::u16string& s) {
        uint32_t a = AllocData(2 * static_cast<uint32_t>(s.size() + 1));
        WriteWideText(a, s);
        return a;
    }
    void Run(const std::u16string& command_line, uint32_t create = 1, uint32_t entry = kCoreInit) {
        uint32_t args_cl = Text(command_line);
        if (entry == kCoreInit) {
            CallCdecl(kCoreInit, {0x237f20, args_cl, allocator_object, kLog, kError, kExtra, manager, factory, create});
        } else {
            // The entry past the frame needs the same nine arguments and return address on the
            // stack before the frame is opened. On return the address is popped and the arguments
            // remain for the caller, hence the expected esp of kStackTop - 36 with ebp restored.
            PrepareCall({0x237f20, args_cl, allocator_object, kLog, kError, kExtra, manager, factory, create});
            guest::GuardFrameEnter(&ctx, 0x19aa40, 0x630 - 0xC);
            LookupGuestFunction(entry)(&ctx);
            EXPECT_EQ(ctx.esp, kStackTop - 4 * 9);
            EXPECT_EQ(ctx.ebp, kSentinelEbp);
        }
    }
    struct Line {
        uint32_t device, event;
        std::u16string text;
    };
    std::vector<std::string> steps;
    std::vector<Line> lines;
    std::vector<std::vector<uint32_t>> removals;
    std::vector<uint32_t> try_states;  // core_init's: at the localisation, each removal and slot 15
    std::map<std::u16string, std::u16string> settings;
    uint32_t manager = 0, config = 0, factory = 0, allocator_object = 0, message_format = 0;
};

// A CRC computed bit by bit, most significant bit first, against the same CRC driven by
// the table that core_init builds.
TEST_F(CoreStartTest, TablesMatchBitwiseModels) {
    Run(u"game");
    std::vector<uint32_t> table = ReadWords(kCrcTable, 256);
    EXPECT_EQ(table[0], 0u);
    // Entry 1 starts as 1 << 24. Seven shifts bring the bit to the top and the eighth pushes it
    // out, which leaves just the polynomial, 0x04C11DB7.
    EXPECT_EQ(table[1], 0x04C11DB7u);
    EXPECT_EQ(table[128], 0x690CE0EEu);
    EXPECT_EQ(table[255], 0xB1F740B4u);
    std::mt19937 random(10101);
    for (int n = 0; n < 200; ++n) {
        std::vector<uint8_t> message(random() % 64);
        for (auto& b : message) b = static_cast<uint8_t>(random());
        // Both sums start from all ones and take the same bytes. One table step, indexed by the
        // top byte xor the message byte, has to equal eight single-bit steps. An empty message is
        // possible and leaves both at the start value.
        uint32_t bitwise = 0xFFFFFFFF, driven = 0xFFFFFFFF;
        for (uint8_t b : message) {
            bitwise ^= static_cast<uint32_t>(b) << 24;
            for (int k = 0; k < 8; ++k) bitwise = bitwise & 0x80000000u ? bitwise << 1 ^ 0x04C11DB7u : bitwise << 1;
            driven = driven << 8 ^ table[(driven >> 24) ^ b];
        }
        ASSERT_EQ(driven, bitwise) << n;
    }
    // The bound is inclusive, so 257 entries are checked: 0 gives 0, 1 gives 1, 255 gives 8 and
    // 256 gives 9.
    for (uint32_t i = 0; i <= 256; ++i) ASSERT_EQ(ReadGuestU8(kBitLengths + i), std::bit_width(i)) << i;
}

TEST_F(CoreStartTest, CommandLineLosesTheProgramName) {
    struct Row {
        std::u16string line, rest;
    };
    // The name ends at the first space outside quotes and exactly one space goes with it, so two
    // spaces leave one in front. Text joined to a closing quote still belongs to the name, a quote
    // left open takes the whole line, and a tab does not end a name. The last row is cut to 1023
    // characters.
    for (const Row& row : {Row{u"\"C:\\My Games\\tw.exe\" -swx", u"-swx"}, Row{u"\"C:\\a b\"x.exe  -y", u" -y"},
                           Row{u"\"C:\\open quote -z", u""}, Row{u"game", u""}, Row{u"game  two", u" two"},
                           Row{u"game\tx y", u"y"}, Row{u"g " + std::u16string(1100, u'q'), std::u16string(1023, u'q')}}) {
        steps.clear();
        Run(row.line);
        EXPECT_EQ(ReadWideText(kCommandLine), row.rest);
    }
    // The first row carried the switch and the last one did not, so a 0 here shows that each run
    // writes the flag anew and does not merely set it.
    EXPECT_EQ(ReadGuestU32(0x2c5150), 0u);
    Run(u"game -swx");
    EXPECT_EQ(ReadGuestU32(0x2c5150), 1u);
}

TEST_F(CoreStartTest, StepsRunInBindingOrderAndSetTheGlobals) {
    files[u"Base7.cfg"] = {'a'};
    files[u"User9.cfg"] = {'b'};
    settings[u"Lang"] = u"frz";
    Run(u"game -q");
    EXPECT_EQ(steps, (std::vector<std::string>{"allocator5", "names", "noop", "platform", "platform", "factory",
                                               "config Base7.cfg User9.cfg 1", "language frz", "objects", "cpu"}));
    EXPECT_EQ(ReadGuestU32(0x2961a4), manager);
    EXPECT_EQ(ReadGuestU32(0x296194), kError);
    EXPECT_EQ(ReadGuestU32(0x296190), kLog);
    EXPECT_EQ(ReadGuestU32(0x2c2efc), kExtra);
    EXPECT_EQ(ReadGuestU32(0x2c5160), 0x2970e8u);
    EXPECT_EQ(ReadGuestU32(0x2961a0), allocator_object);
    EXPECT_EQ(ReadGuestU32(kConfig), config);
    EXPECT_EQ(ReadWords(kMemStack, 4), (std::vector<uint32_t>{0, 0, 0x10000, 0}));
    EXPECT_EQ(ReadWideText(kHistory), u"history-start");
    EXPECT_EQ(slot22, std::vector<uint32_t>{1});
    EXPECT_EQ(slot11, std::vector<std::u16string>{u"plat"});
    // No folder is configured in this run, so no F: line follows the five. L3 shows the command
    // line already without its program name.
    ASSERT_EQ(lines.size(), 5u);
    std::vector<std::u16string> texts;
    for (auto& l : lines) {
        EXPECT_EQ(l.device, kLog);
        EXPECT_EQ(l.event, 762u);
        texts.push_back(l.text);
    }
    EXPECT_EQ(texts, (std::vector<std::u16string>{u"L1:420", u"L2:eight-a|eight-b", u"L3:-q", u"L4:plat", u"L5:five"}));
    // Existing files are neither read nor written.
    for (auto& c : created) EXPECT_NE(c.name, u"Base7.cfg");
    EXPECT_EQ(files[u"Base7.cfg"], std::vector<uint8_t>{'a'});
}

TEST_F(CoreStartTest, MissingConfigurationFilesAreMadeFromTheirDefaultsOnlyWhenAsked) {
    files[u"Def1.cfg"] = {'d', '1'};
    files[u"Def2.cfg"] = {0xFF, 0xFE, 'x', 0, 0x00, 0x01};
    Run(u"game", 0);
    EXPECT_EQ(files.count(u"Base7.cfg"), 0u);
    EXPECT_EQ(files.count(u"User9.cfg"), 0u);
    // Index 6 holds because this is the first run of the test: allocator5, names, noop, two
    // platform calls and factory take 0 to 5. Later runs append behind these.
    EXPECT_EQ(steps[6], "config Base7.cfg User9.cfg 0");
    EXPECT_EQ(steps[7], "objects");  // no language key: the language is not set
    // The keys stand in reverse order and the create value is 3, not 1; the files must still be
    // made, each from its own default. The second default holds a byte-order mark and zero bytes,
    // so a copy that passed through text would show.
    Run(u"game USR=mine.cfg INI=other.cfg", 3);
    EXPECT_EQ(files[u"other.cfg"], (std::vector<uint8_t>{'d', '1'}));
    EXPECT_EQ(files[u"mine.cfg"], (std::vector<uint8_t>{0xFF, 0xFE, 'x', 0, 0x00, 0x01}));
    // Each temporary text is emptied before its removal: (index 0, count 0).
    EXPECT_EQ(removals, (std::vector<std::vector<uint32_t>>{{0, 0}, {0, 0}}));
    EXPECT_TRUE(open.empty());
    // Unreadable defaults: each file's localised message on the error device, and no file,
    // also when the frame holds other words where the temporary text is made. The guard's
    // state covers the temporary text from its making to its removal.
    files.erase(u"Def1.cfg");
    files.erase(u"Def2.cfg");
    lines.clear();
    try_states.clear();
    removals.clear();
    for (uint32_t at = kStackTop - 0x1000; at < kStackTop - 0x40; at += 4) WriteGuestU32(at, 0x10);
    Run(u"game INI=third.cfg USR=fourth.cfg", 1);
    EXPECT_EQ(files.count(u"third.cfg"), 0u);
    EXPECT_EQ(files.count(u"fourth.cfg"), 0u);
    std::vector<std::u16string> errors;
    for (auto& l : lines)
        if (l.device == kError) errors.push_back(l.text);
    EXPECT_EQ(errors, (std::vector<std::u16string>{u"M:first", u"M:sec2"}));
    // The two messages and the two removals run at state 1, then slot 15 runs at state 0, once no
    // temporary text is left to clean up.
    EXPECT_EQ(try_states, (std::vector<uint32_t>{1, 1, 1, 1, 0}));
    EXPECT_EQ(removals, (std::vector<std::vector<uint32_t>>{{0, 0}, {0, 0}}));  // the count, not the words beside it
}

TEST_F(CoreStartTest, ExtraFolderGetsItsBackslashAndTheMarkerEmptiesTheConfiguredOne) {
    struct Row {
        std::u16string command_line, configured;
        bool marker;
        std::u16string folder;
    };
    // The buffer holds 256 units. A folder of 255 characters has no room for both backslash and
    // terminator and is dropped whole; the last row's 254 + 1 + 1 just fits.
    std::u16string long_folder(255, u'f');
    // The marker file empties a folder that comes from the configuration, but one given by EXTRA=
    // on the command line stays, as the fourth row shows.
    for (const Row& row : {Row{u"game", u"C:\\pk", false, u"C:\\pk\\"}, Row{u"game", u"C:\\pk\\", false, u"C:\\pk\\"},
                           Row{u"game", u"C:\\pk", true, u""}, Row{u"game EXTRA=D:\\cl", u"C:\\pk", true, u"D:\\cl\\"},
                           Row{u"game", u"", false, u""}, Row{u"game", long_folder, false, u""},
                           Row{u"game", long_folder.substr(1), false, long_folder.substr(1) + u"\\"}}) {
        lines.clear();
        // The rows share one guest memory, so the folder left by the row before has to go, or a
        // row that expects an empty one could see it.
        WriteWideText(kFolder, u"");
        if (row.marker)
            files[u"nofolder.mrk"] = {};
        else
            files.erase(u"nofolder.mrk");
        settings.clear();
        if (!row.configured.empty()) settings[u"Folder"] = row.configured;
        Run(row.command_line);
        EXPECT_EQ(ReadWideText(kFolder), row.folder) << std::string(row.configured.begin(), row.configured.end());
        // The folder's line is the last one logged, and it must be there exactly when the folder
        // is not empty.
        bool logged = !lines.empty() && lines.back().text == u"F:" + row.folder;
        EXPECT_EQ(logged, !row.folder.empty());
    }
}

TEST_F(CoreStartTest, TheEntryAfterTheFrameRunsEveryStep) {
    // The switch on the command line and the last step, cpu, show that the entry runs from the
    // command line's handling through to the end.
    Run(u"game -swx", 1, kCoreInitSteps);
    EXPECT_EQ(steps.back(), "cpu");
    EXPECT_EQ(ReadWideText(kCommandLine), u"-swx");
    EXPECT_EQ(ReadGuestU32(kConfig), config);
}

}  // namespace

namespace {

TEST_F(CoreStartTest, GuardFunclets) {
    // Wraps the fixture's EnterUntilThrow, which runs a funclet on a given ebp and esp and comes
    // back at its throw, so that the shared pair check can call it.
    auto enter = [this](uint32_t e, uint32_t ebp, uint32_t esp) { return EnterUntilThrow(e, ebp, esp); };
    CheckGuardPair(enter, history, {0x32781, 0x32795, -36, -32, 0x2316bc});
}

}  // namespace
