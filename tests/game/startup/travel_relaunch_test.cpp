// The travel relaunch: the last frame (title screen or fade), the launch data, the memory
// report, the loaded-package list and the relaunch; and its guard funclets.
#include "main_loop_fakes.h"
#include "support/engine_fakes.h"

namespace {

// Both words hold kilobytes. The routine writes the first one back when free memory has fallen
// below it; the second is the base from which the used figure is subtracted.
constexpr uint32_t kLowestFreeKb = 0x29b600, kStartFreeKb = 0x477d78, kDeviceWord = 0x449a10;

// Runs the relaunch routine at 0x1780f0 against a small made-up engine. The fakes append to
// `calls` in the order they are reached, so a test compares one list to check order, arguments and
// the object each call was made on. Log lines gather separately in `lines`, and the launch fake
// keeps copies of what it was handed.
class TravelRelaunchTest : public MainLoopFixture {
protected:
    void SetUp() override {
        MainLoopFixture::SetUp();
        InstallAllocator();
        // The word the routine must pass as device with each log line; the memory report test
        // checks it on all of them.
        WriteWords(0x296190, {0x10C0DE10});
        WriteWideText(0x249ae8, u"?title=");
        WriteWideText(0x26290c, u"<%s>");
        WriteText(0x260628, "D:\\tarnwick.xbe");
        WriteWords(kDeviceWord, {0xDE71CE});
        engine = AllocData(128);
        client = AllocData(16);
        device = AllocData(16);
        // 110 slots make 440 bytes, enough for the two slots filled below at byte offsets 116 and
        // 412.
        const uint32_t device_vtable = AllocData(4 * 110);
        WriteWords(device, {device_vtable});
        WriteWords(engine + 64, {client});
        WriteWords(engine + 76, {device});
        WriteWords(device_vtable + 116, {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       calls.push_back("begin " + Hex(c->ecx) + " " + Hex(a[0]) + " " + Hex(a[1]));
                       return 0u;
                   }))});
        WriteWords(device_vtable + 412, {FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                       calls.push_back("end " + Hex(c->ecx));
                       return 0u;
                   }))});
        Fake(0x3f700, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 calls.push_back("save " + Hex(c->ecx) + " " + Hex(a[0]) + " " + Hex(a[1]));
                 return 0u;
             }));
        // Keeps the object's address so that the later fakes can add " other" to their entry when
        // called on a different object. Like a constructor, it hands its own address back in eax.
        Fake(0x16fa90, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 screen = c->ecx;
                 calls.push_back("construct");
                 return c->ecx;
             }));
        Fake(0x16fb50, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 calls.push_back(std::string("destruct") + (c->ecx == screen ? "" : " other"));
                 return 0u;
             }));
        Fake(0x16fbb0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 calls.push_back(std::string("name ") + Hex(a[0]) + (c->ecx == screen ? "" : " other"));
                 return 0u;
             }));
        // Only the low byte of the third argument is recorded, so whatever the caller leaves in
        // the upper three bytes cannot upset the comparison. The engine pointer is reduced to 1 or
        // 0 because its address is not fixed.
        Fake(0x170830, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 calls.push_back("draw " + Hex(a[0] == engine) + " " + Hex(a[1]) + " " + Hex(a[2] & 0xFF) +
                                 (c->ecx == screen ? "" : " other"));
                 return 0u;
             }));
        fade_vtable = AllocData(16);
        WriteWords(fade_vtable, {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       calls.push_back("fade " + Hex(c->ecx == fade) + " " + Hex(a[0] == engine) + " " + Hex(a[1]));
                       return 0u;
                   }))});
        // Stores the vtable made above in the new object, so the routine's later call through slot
        // 0 reaches the "fade" fake. Without it that call would go through whatever word the
        // allocation held.
        Fake(0x16f200, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 fade = c->ecx;
                 WriteGuestU32(c->ecx, fade_vtable);
                 calls.push_back("fade construct");
                 return c->ecx;
             }));
        // Handles just a format with one two-character directive at index 1: with "<%s>" and
        // "Level3" it joins "<", "Level3" and ">" into "<Level3>".
        Fake(0x138d0, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 std::u16string f = ReadWideText(a[1]);
                 WriteWideText(a[0], f.substr(0, 1) + ReadWideText(a[2]) + f.substr(3));
                 return 0u;
             }));
        // One buffer serves every conversion, so a result lasts only until the next one. Cutting
        // at 1,023 characters leaves the last byte for the terminator.
        temp = AllocData(1024);
        Fake(0x315a0, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 std::string s;
                 for (char16_t ch : ReadWideText(a[0])) s += static_cast<char>(ch);
                 WriteText(temp, s.substr(0, 1023));
                 return temp;
             }));
        Fake(0x190276, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 WriteText(a[0], ReadText(a[1]));
                 return 0u;
             }));
        // The caller must put the record's size, 32, in its first word before the call. Total
        // bytes go to +8 and free bytes to +12, both taken from the fixture at call time so a test
        // can change them between runs.
        Fake(0x17d118, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(ReadGuestU32(a[0]), 32u);
                 WriteGuestU32(a[0] + 8, total_bytes);
                 WriteGuestU32(a[0] + 12, free_bytes);
                 return 0u;
             }));
        // Starts the loader iterator at index 0; the next fake moves it on by adding one to the
        // same word at +4.
        Fake(0x1721c0, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
                 WriteGuestU32(c->ecx, 0xC1A55);
                 WriteGuestU32(c->ecx + 4, 0);
                 return c->ecx;
             }));
        Fake(0x11e10, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
                 WriteGuestU32(c->ecx + 4, ReadGuestU32(c->ecx + 4) + 1);
                 return 0u;
             }));
        // No loaders by default, so the package list stays empty unless a test fills the table and
        // this count.
        WriteWords(0x385120, {0});
        // The texts are copied here because the launch data lies in the routine's own frame and is
        // gone once it returns.
        Fake(0x17e66f, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 launched_path = ReadText(a[0]);
                 launch_first = ReadGuestU8(a[1]);
                 launch_text = ReadText(a[1]);
                 calls.push_back("launch");
                 return 0u;
             }));
        // The largest signed value, so the first run's free figure replaces it: 0x2000000 bytes is
        // 32,768 KB, which against the base of 60,000 gives 27,232 KB used.
        WriteWords(kLowestFreeKb, {0x7FFFFFFF});
        WriteWords(kStartFreeKb, {60000});
    }
    static std::string Hex(uint32_t v) {
        char b[16];
        snprintf(b, sizeof b, "%x", v);
        return b;
    }
    void Run(std::u16string_view text) { CallCdecl(0x1780f0, {engine, Wide(text)}); }
    std::vector<uint32_t> Formats() {
        std::vector<uint32_t> out;
        for (const LoggedLine& l : lines) out.push_back(l.format);
        return out;
    }

    uint32_t engine = 0, client = 0, device = 0, screen = 0, fade = 0, fade_vtable = 0, temp = 0;
    uint32_t total_bytes = 0x4000000, free_bytes = 0x2000000;
    std::string launched_path, launch_text;
    // Starts as non-zero, so a 0 found later must have come from the launch data.
    uint8_t launch_first = 0xFF;
    std::vector<std::string> calls;
};

TEST_F(TravelRelaunchTest, ATitleTextDrawsTheLoadingScreenFrameWithItsFlag) {
    struct Case {
        std::u16string text;
        uint32_t flag;
    };
    // A "0" as the fifth character of the title gives flag 0 and a "5" there gives 1. In the third
    // text the zero comes one place early and an "x" follows, so the flag is 1.
    const Case cases[] = {{u"Level2?title=abcd0", 0}, {u"Level2?title=abcd5", 1}, {u"?title=abc0x", 1}};
    for (const Case& c : cases) {
        calls.clear();
        Run(c.text);
        // The client is saved before anything is drawn, the name is set between begin and draw,
        // and the screen is destroyed before the launch.
        EXPECT_EQ(calls, (std::vector<std::string>{"save " + Hex(client) + " 4000 0", "construct",
                                                   "begin " + Hex(device) + " 0 0", "name 477e10",
                                                   "draw 1 de71ce " + Hex(c.flag), "end " + Hex(device), "destruct",
                                                   "launch"}));
    }
}

TEST_F(TravelRelaunchTest, OtherTextsFadeAndAFailedAllocationDrawsNothing) {
    Run(u"Level3");
    EXPECT_EQ(calls, (std::vector<std::string>{"save " + Hex(client) + " 4000 0", "fade construct", "fade 1 1 0",
                                               "launch"}));
    ASSERT_FALSE(allocator_calls.empty());
    EXPECT_EQ(allocator_calls[0].size, 44u);
    EXPECT_EQ(allocator_calls[0].tag, 0x2295b8u);
    EXPECT_EQ(launch_text, "<Level3>");
    EXPECT_EQ(launched_path, "D:\\tarnwick.xbe");

    calls.clear();
    // An allocator whose slot 0 returns null. With no fade object there is neither a construct nor
    // a fade entry, yet the save and the launch still take place.
    const uint32_t failing = AllocData(16), failing_vtable = AllocData(16);
    WriteWords(failing, {failing_vtable});
    WriteWords(failing_vtable, {FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }))});
    WriteWords(0x2961a0, {failing});
    Run(u"Level3");
    EXPECT_EQ(calls, (std::vector<std::string>{"save " + Hex(client) + " 4000 0", "launch"}));
}

TEST_F(TravelRelaunchTest, AnEmptyTextGivesLaunchDataStartingWithZero) {
    // Old text in the shared conversion buffer would show up if it were passed on. Formatting the
    // empty text would give "<>", so a first byte of 0 also shows that the brackets were not
    // added.
    WriteText(temp, "stale");
    Run(u"");
    EXPECT_EQ(launch_first, 0);
}

// Every buffer the routine hands on lies in its own frame: above the arguments of every call
// it makes, below the saved ebx, esi and edi, clear of the host guard's registration and of
// each other (the loading screen, the 3,072-byte launch data, the image path, the wide
// launch text of up to 1,024 characters, the memory-status record, the loader iterator).
TEST_F(TravelRelaunchTest, EachBufferLiesApartInTheRoutinesOwnFrame) {
    struct Region {
        const char* what;
        uint32_t at, bytes;
    };
    std::vector<Region> regions;
    uint32_t lowest = 0, ebp = 0;  // the first byte above every call's arguments
    // On entry to a fake, esp points at the return address, so the arguments end at esp + 4 + 4 *
    // words; the maximum over the calls is kept. The guard registration at the head of the
    // exception chain is put in front once. If the head changed between calls, a second entry
    // would break the count of seven.
    auto seen = [&](GuestContext* c, uint32_t argument_words) {
        lowest = std::max(lowest, c->esp + 4 + 4 * argument_words);
        ebp = c->ebp;
        const uint32_t guard = ReadGuestU32(c->fs_base);
        if (regions.empty() || regions[0].at != guard) regions.insert(regions.begin(), {"guard", guard, 20});
    };
    // Replaces the set-up's fake and leaves `screen` unset, so entries in `calls` carry " other"
    // here; this test does not read them.
    Fake(0x16fa90, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             seen(c, 0);
             regions.push_back({"screen", c->ecx, 4884});
             return c->ecx;
         }));
    // Writes a fixed text whatever it is given. Finding it in the launch data later shows that
    // this buffer was the one converted and copied on. Its 2,048 bytes are 1,024 characters of two
    // bytes each.
    Fake(0x138d0, Cdecl(3, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             seen(c, 3);
             regions.push_back({"wide text", a[0], 2048});
             WriteWideText(a[0], u"<Level4>");
             return 0u;
         }));
    // Counts only the bytes written, the path and its terminator: 16 for the 15-character path
    // from the set-up.
    Fake(0x190276, Cdecl(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             seen(c, 2);
             WriteText(a[0], ReadText(a[1]));
             regions.push_back({"path", a[0], static_cast<uint32_t>(ReadText(a[1]).size() + 1)});
             return 0u;
         }));
    Fake(0x17d118, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             seen(c, 1);
             regions.push_back({"status", a[0], 32});
             return 0u;
         }));
    Fake(0x1721c0, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             seen(c, 0);
             regions.push_back({"iterator", c->ecx, 8});
             WriteGuestU32(c->ecx + 4, 0);
             return c->ecx;
         }));
    Fake(0x17e66f, Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             seen(c, 2);
             regions.push_back({"launch data", a[1], 3072});
             launch_text = ReadText(a[1]);
             return 0u;
         }));
    // A title text is needed, since the loading screen is built only on that path and its region
    // has to be recorded.
    Run(u"Level4?title=abcd1");
    // The guard plus the six buffers. This must hold before the loop, or a missing buffer would go
    // unnoticed.
    ASSERT_EQ(regions.size(), 7u);
    EXPECT_EQ(launch_text, "<Level4>");
    for (size_t i = 0; i < regions.size(); ++i) {
        const Region& r = regions[i];
        SCOPED_TRACE(r.what);
        EXPECT_GE(r.at, lowest);
        EXPECT_LE(r.at + r.bytes, ebp - 12);
        // Compares each pair once. Regions are half-open, so two that merely touch pass.
        for (size_t j = 0; j < i; ++j)
            EXPECT_TRUE(r.at + r.bytes <= regions[j].at || regions[j].at + regions[j].bytes <= r.at) << regions[j].what;
    }
}

TEST_F(TravelRelaunchTest, TheMemoryReportFollowsTheLowestFigure) {
    struct Case {
        uint32_t total, free_kb, lowest, base;
        uint32_t expect_lowest;
        std::vector<uint32_t> tail;  // the lines after the four figures
    };
    // With d as the adjusted figure less the base, d > 0 picks 0x2627a4; otherwise a lowest figure
    // under 65,535 picks 0x262720 and any other 0x2626b0. In the first row used is 60000 - 3000 =
    // 57000, adjusted 122535 and d 62535. The fourth row's 0xFFFFFFFF counts as -1, so 80,000 free
    // does not replace it and d is 65536.
    const Case cases[] = {
        {0x4000000, 3000, 5000, 60000, 3000, {0x2627a4}},   // d = 65535 - 3000 > 0
        {0x4000000, 80000, 70000, 60000, 70000, {0x2626b0}},
        {70000, 80000, 5000, 60000, 5000, {0x262720}},      // no addition at 70,000
        {70001, 80000, 0xFFFFFFFF, 60000, 0xFFFFFFFF, {0x2627a4}},
        {0x4000000, 80000, 65535, 60000, 65535, {0x2626b0}},   // d = 0, low not below 65535
        {70000, 80000, 65534, 60000, 65534, {0x262720}},       // d < 0, low just below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lowest);
        lines.clear();
        total_bytes = c.total;
        // Fills the ten low bits, which the conversion to kilobytes must drop: 3000 becomes
        // 3,073,023 bytes and has to be reported as 3000 again.
        free_bytes = c.free_kb << 10 | 0x3FF;
        // Set anew for each row because the routine stores the lowered figure back here.
        WriteWords(kLowestFreeKb, {c.lowest});
        WriteWords(kStartFreeKb, {c.base});
        Run(u"x");
        EXPECT_EQ(ReadGuestU32(kLowestFreeKb), c.expect_lowest);
        const uint32_t used = c.base - c.expect_lowest, adjusted = used + (c.total > 70000 ? 65535u : 0u);
        std::vector<uint32_t> formats{0x2628c0, 0x262884, 0x26284c, 0x262814, 0x2627dc};
        formats.insert(formats.end(), c.tail.begin(), c.tail.end());
        // These four close the log when the loader count is zero; no 0x229994 name line stands
        // among them.
        for (uint32_t f : {0x262668u, 0x262620u, 0x262668u, 0x262668u}) formats.push_back(f);
        EXPECT_EQ(Formats(), formats);
        // The comparison above does not stop the test, so this keeps the indexing up to lines[5]
        // within the vector.
        ASSERT_GE(lines.size(), 6u);
        EXPECT_EQ(lines[0].args[0], c.free_kb);
        EXPECT_EQ(lines[1].args[0], c.base);
        EXPECT_EQ(lines[2].args[0], c.expect_lowest);
        EXPECT_EQ(lines[3].args[0], used);
        EXPECT_EQ(lines[4].args[0], adjusted);
        if (c.tail[0] == 0x2627a4) EXPECT_EQ(lines[5].args[0], adjusted - c.base);
        for (const LoggedLine& l : lines) EXPECT_EQ(l.device, 0x10C0DE10u);
    }
}

TEST_F(TravelRelaunchTest, EachPackageLoaderIsListedByName) {
    const uint32_t named = AllocData(160), unnamed = AllocData(160), table = AllocData(16);
    const uint32_t name = Wide(u"Entry");
    // Text pointer at +148 and its count at +152; the 6 is the five letters of "Entry" plus the
    // terminator.
    WriteWords(named + 148, {name, 6});
    // With a count of 0 the pointer must not be used, so it holds a bad address. The log gets the
    // text at 0x2298a8 instead.
    WriteWords(unnamed + 148, {0xBAD, 0});
    WriteWords(table, {named, unnamed});
    WriteWords(0x38511c, {table});
    WriteWords(0x385120, {2});
    Run(u"x");
    std::vector<uint32_t> names;
    for (const LoggedLine& l : lines)
        if (l.format == 0x229994) names.push_back(l.args[0]);
    EXPECT_EQ(names, (std::vector<uint32_t>{name, 0x2298a8}));
    EXPECT_EQ(lines.back().format, 0x262668u);
}

// An exception passing the routine (here from the image launch, its last call) adds its name
// once; on a normal return the guard is closed again (the call checks the chain head).
TEST_F(TravelRelaunchTest, AnExceptionPassingAddsTheRoutinesName) {
    // Walks the guard chain while the routine is still inside its last call, when its own guard
    // must be open.
    Fake(0x17e66f, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuards(c);
             return 0u;
         }));
    Run(u"x");
    EXPECT_EQ(history, (std::vector<std::vector<uint32_t>>{{0x229994, 0x262600}}));
}

// Enters the funclets directly on a hand-made frame, so none of the relaunch fakes are needed.
class TravelRelaunchFuncletTest : public EngineFixture {};

TEST_F(TravelRelaunchFuncletTest, TheNameFuncletAppendsTheRoutinesNameAndTheOtherRethrows) {
    const uint32_t frame = kStackTop - 0x400;
    GuestThrowReachedHost t = EnterUntilThrow(0x178455, frame, frame - 0x100);
    ASSERT_EQ(history.size(), 1u);
    // Only the first two words are pinned; the third is compared with itself, so any value passes.
    EXPECT_EQ(history[0].args, (std::vector<uint32_t>{0x229994, 0x262600, history[0].args[2]}));
    // A null object is how the Microsoft C++ runtime is told to rethrow the exception now being
    // handled.
    EXPECT_EQ(t.object, 0u);
    // The caught value sits at frame - 0x18. The second funclet copies it to frame - 0x14 and
    // throws the address of that copy, which the two checks below confirm.
    WriteGuestU32(frame - 0x18, 0xCA7C4ED0);
    t = EnterUntilThrow(0x178441, frame, frame - 0x100);
    EXPECT_EQ(t.object, frame - 0x14);
    EXPECT_EQ(ReadGuestU32(frame - 0x14), 0xCA7C4ED0u);
}

}  // namespace
