// The client's console commands and its movie slot: the rumble command's tokens and
// defaults, usage texts, status texts, the image launch, play while playing, stop without a
// player, the lock under owner 1001 and the level string's marker.
#include <cwctype>

#include "client_fakes.h"

namespace {

// kExecRumbleTail lies 0x184 bytes past the start of kExec. It is an entry into the middle of that
// routine, so a call to it needs the routine's stack frame already in place.
constexpr uint32_t kExec = 0x16cef0, kExecRumbleTail = 0x16d074, kPlay = 0x16c8e0, kPlayInGame = 0x16cad0,
                   kStop = 0x16be10;
// kMarkerWord holds a pointer to the marker text, not the text itself. The word at kMovieDevice is
// what the player's constructor must receive as its first argument.
constexpr uint32_t kMarkerWord = 0x29b4a8, kEmpty = 0x2298a8, kMovieDevice = 0x449a10, kToggled = 0x477d8c;
struct Word {
    uint32_t address;
    const char16_t* text;
};
// The word fake reads the command word from guest memory, so each word must stand at the address
// the command routine passes. SetUp writes them all.
constexpr Word kWords[] = {{0x25f1d8, u"rumble"},  {0x25f15c, u"toggle"}, {0x25f140, u"canrumble"},
                           {0x25f12c, u"play"},    {0x25f0b0, u"playin"}, {0x25f044, u"step"},
                           {0x25efc4, u"stop"},    {0x25efa0, u"launch"}, {0x25ef6c, u"unusable"}};

// Fixture for the command and movie tests: guest objects at the offsets the routines read, plus
// fakes that append to log. Order matters in log, since the tests compare whole sequences such as
// lock, screen, construct, open.
class ClientCommandsTest : public ClientFixture {
protected:
    // The base SetUp must run first, because the code below hangs its objects on viewport, engine
    // and client_vtable and needs guest memory to allocate from.
    void SetUp() override {
        ClientFixture::SetUp();
        for (const Word& w : kWords) WriteWideText(w.address, w.text);
        WriteWideText(kEmpty, u"");
        WriteWideText(0x25f114, u"d:\\movies\\");
        marker = Wide(u"MovieLevel");
        WriteWords(kMarkerWord, {marker});
        WriteWords(kMovieDevice, {0xDE71CE});
        out = AllocData(8);
        // Viewport 0 with its actor, the level holder and a render device with the lock.
        actor = AllocData(2720);
        holder = AllocData(1612);  // its map name string {data, count, max} at +1600 the last field
        WriteWords(viewport + 48, {actor});
        WriteWords(actor + 504, {holder});
        device = AllocData(8);
        const uint32_t dvt = AllocData(4 * 104);
        WriteWords(device, {dvt});
        WriteWords(viewport + 92, {device});
        // Byte 400 is slot 100 of the table. The first argument is the owner and the second is 1
        // to take the lock and 0 to give it back, so a play logs "lock 1001 1" and its stop "lock
        // 1001 0".
        WriteWords(dvt + 400, {FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       log.push_back("lock " + std::to_string(a[0]) + " " + std::to_string(a[1]));
                       return lock_free ? 1u : 0u;
                   }))});
        screen = AllocData(8);
        const uint32_t svt = AllocData(4 * 40);
        WriteWords(screen, {svt});
        // Slot 38 gets 1 when a play takes the screen and 0 when a stop finds the marker still in
        // the level string.
        WriteWords(svt + 4 * 38, {FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       log.push_back("screen " + std::to_string(a[0]));
                       return 0u;
                   }))});
        WriteWords(engine + 72, {screen});
        // The client's own rumble request.
        WriteWords(client_vtable + 4 * 31, {FakeAt(Stdcall(9, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       request = a;
                       return 0u;
                   }))});
        InstallStringFakes();
        // The caller must put the block's size, 32, in its first word before the call. The word at
        // +12 is the amount of memory that the play routine weighs before it makes a player.
        Fake(0x17d118, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(ReadGuestU32(a[0]), 32u);
                 WriteGuestU32(a[0] + 12, available);
                 return 0u;
             }));
        // Returns the block it was called on, as a constructor does, so the caller can keep the
        // result as its player pointer.
        Fake(0x17b8e0, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], 0xDE71CEu);
                 EXPECT_EQ(a[1], client);
                 log.push_back("construct");
                 return c->ecx;
             }));
        // Logs the player's address, which lets a test tell the old player's close from a new
        // one's.
        Fake(0x17b9a0, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 log.push_back("close " + Hex(c->ecx));
                 return 0u;
             }));
        // A null second name is logged as "-", which keeps it apart from an empty text. The upper
        // three bytes of the result are set even on failure: a caller testing all of eax would
        // take 0xFFFFFF00 for success, so only the low byte may count.
        Fake(0x17ba20, Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 log.push_back("open " + ReadText(a[0]) + " " + (a[1] ? ReadText(a[1]) : "-") + " " +
                               std::to_string(a[2]) + " " + std::to_string(a[3]));
                 return open_ok ? 0xFFFFFF01u : 0xFFFFFF00u;  // a byte result
             }));
        // The two arguments are logged without a blank between them, so 1 and 1 read "start 11".
        Fake(0x17bc60, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 log.push_back("start " + std::to_string(a[0]) + std::to_string(a[1]));
                 return 1u;
             }));
        Fake(0x17bc00, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 log.push_back("step " + std::to_string(a[0]));
                 return 1u;
             }));
        // Answers 9, not 1, for the known word. The command test expects 1 from the command
        // routine, so a routine that passed the raw value through would fail.
        Fake(0x87fd0, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 return ReadWideText(a[0]) == u"basecmd" ? 9u : 0u;
             }));
    }

    // Counted wide strings {data, count, max} and the engine's parsers, as described.
    void SetString(uint32_t s, const std::u16string& t) {
        // The count includes the closing zero: "ab" takes 6 bytes and gets count 3 and max 3. Each
        // call takes a new block and leaves the old one alone, so a string may be assigned from
        // its own text.
        uint32_t data = AllocData(static_cast<uint32_t>(2 * t.size() + 2));
        WriteWideText(data, t);
        WriteWords(s, {data, static_cast<uint32_t>(t.size() + 1), static_cast<uint32_t>(t.size() + 1)});
    }
    // A count of 0 gives the empty text without touching the data pointer, which is null after the
    // destroy fake.
    std::u16string StringOf(uint32_t s) { return ReadGuestU32(s + 4) ? ReadWideText(ReadGuestU32(s)) : u""; }
    void InstallStringFakes() {
        // Matches one command word without regard to case. The cursor is passed by address and
        // moves only on a match, so after a miss the next word can be tried at the same place.
        Fake(0x30eb0, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 uint32_t p = ReadGuestU32(a[0]);
                 while (ReadGuestU16(p) == ' ') p += 2;
                 std::u16string word = ReadWideText(a[1]);
                 // The text's closing zero differs from every letter of the word, so a text
                 // shorter than the word ends the loop before it reads past the end.
                 for (size_t i = 0; i < word.size(); ++i)
                     if (std::towlower(ReadGuestU16(p + 2 * i)) != std::towlower(word[i])) return 0u;
                 uint32_t after = p + 2 * static_cast<uint32_t>(word.size());
                 // Rejects a word that goes on: without this "playin" would match "play" and
                 // "rumbles" would match "rumble".
                 if (std::iswalnum(ReadGuestU16(after))) return 0u;
                 while (ReadGuestU16(after) == ' ') after += 2;
                 WriteGuestU32(a[0], after);
                 return 1u;
             }));
        // Takes the next token up to a blank or the end: from "  abc 1" it stores "abc" and leaves
        // the cursor on the blank before 1. With no token left it returns 0 and does not touch the
        // target string, so the caller's default can stand.
        Fake(0x31840, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 uint32_t p = ReadGuestU32(a[0]);
                 while (ReadGuestU16(p) == ' ') p += 2;
                 std::u16string t;
                 while (ReadGuestU16(p) != 0 && ReadGuestU16(p) != ' ') {
                     t.push_back(ReadGuestU16(p));
                     p += 2;
                 }
                 WriteGuestU32(a[0], p);
                 if (t.empty()) return 0u;
                 SetString(a[1], t);
                 return 1u;
             }));
        // Text that does not start with a number gives 0, as "abc" does, and -5 comes back as the
        // word 0xFFFFFFFB.
        Fake(0x13690, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 std::u16string t = ReadWideText(a[0]);
                 std::wstring w(t.begin(), t.end());
                 return static_cast<uint32_t>(std::wcstol(w.c_str(), nullptr, 10));
             }));
        // The result travels on the FPU stack, as a floating-point return does in this calling
        // convention. eax carries nothing and is handed back unchanged.
        Fake(0x136a0, Cdecl(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 std::u16string t = ReadWideText(a[0]);
                 std::wstring w(t.begin(), t.end());
                 guest::FpuPush(c, std::wcstod(w.c_str(), nullptr));
                 return c->eax;
             }));
        // 0 means equal, whatever the case of the letters. The only other answer is 1, so it gives
        // no ordering.
        Fake(0x13660, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 std::u16string x = ReadWideText(a[0]), y = ReadWideText(a[1]);
                 for (auto* s : {&x, &y})
                     for (auto& ch : *s) ch = static_cast<char16_t>(std::towlower(ch));
                 return x == y ? 0u : 1u;
             }));
        Fake(0x114a0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 SetString(c->ecx, ReadWideText(a[0]));
                 return c->ecx;
             }));
        // The left part is in ecx, the right part is the second argument, and the joined text goes
        // to the string in the first, whose address is returned. This is how "d:\movies\" and
        // "intro.xmv" can become one path.
        Fake(0x23a80, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 SetString(a[0], StringOf(c->ecx) + StringOf(a[1]));
                 return a[0];
             }));
        Fake(0x948f0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 SetString(c->ecx, StringOf(a[0]));
                 return c->ecx;
             }));
        Fake(0x15770, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 SetString(c->ecx, ReadWideText(a[0]));
                 return c->ecx;
             }));
        // Zeroes all three words, so StringOf reads a destroyed string as empty, and counts the
        // call for the check that no token string is left over.
        Fake(0x12000, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 WriteWords(c->ecx, {0, 0, 0});
                 ++destroyed;
                 return 0u;
             }));
        // Cuts each character to one byte, which is exact for the plain ASCII names used here. The
        // result is a new block with its closing zero.
        Fake(0x315a0, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 std::u16string w = ReadWideText(a[0]);
                 uint32_t n = AllocData(static_cast<uint32_t>(w.size() + 1));
                 WriteText(n, std::string(w.begin(), w.end()));
                 return n;
             }));
    }
    // Runs one command line and returns eax. It clears lines and log first, so lines.at(0) and log
    // belong to this command alone; request, destroyed, history and allocator_calls carry over.
    // Tests that call the play or stop routine directly clear log themselves.
    uint32_t Exec(std::u16string_view text) {
        lines.clear();
        log.clear();
        return CallThiscall(kExec, client, {Wide(text), out});
    }

    uint32_t out = 0, actor = 0, holder = 0, device = 0, screen = 0, marker = 0;
    // Far above the 3000000 bytes a play asks for, so only a test that lowers it meets the
    // shortage.
    uint32_t available = 64000000;
    bool lock_free = true, open_ok = true;
    int destroyed = 0;
    std::vector<uint32_t> request;
};

TEST_F(ClientCommandsTest, RumbleCommandDefaultsAndTokens) {
    // The logf_event fake records four arguments; this one keeps all twelve.
    std::vector<uint32_t> logged;
    // Skips the return address to read the arguments and pops only that address, since the caller
    // of a routine with variable arguments removes them itself.
    Fake(0x2f8b0, [&](GuestContext* c) {
        logged = ReadWords(c->esp + 4, 15);
        c->esp += 4;
    });
    EXPECT_EQ(Exec(u"rumble"), 1u);
    ASSERT_EQ(request.size(), 9u);
    // With no tokens every value is its default. The ninth word, 0xFFFFFFFF, stays the same in
    // every request here, as only eight tokens are read.
    EXPECT_EQ(request, (std::vector<uint32_t>{1, Bits(0.f), 0, 0, 65535, Bits(1.f), Bits(0.f), Bits(0.f), 0xFFFFFFFF}));
    EXPECT_EQ(logged[1], 760u);
    EXPECT_EQ(logged[2], 0x25f180u);
    double freq;
    // A float passed through variable arguments is widened to a double, so the frequency fills two
    // words, 9 and 10.
    std::memcpy(&freq, &logged[9], 8);
    EXPECT_EQ(freq, 1.0);
    EXPECT_EQ(logged[7], 0u);       // lowest
    EXPECT_EQ(logged[8], 65535u);   // highest
    // Eight tokens, two of them unreadable: "abc" and "x9" give 0. The values are not clamped, so
    // -5 and 70000 reach the request as typed.
    EXPECT_EQ(Exec(u"rumble 4 abc 1 -5 70000 2.5 0.25 x9"), 1u);
    EXPECT_EQ(request, (std::vector<uint32_t>{4, Bits(0.f), 1, static_cast<uint32_t>(-5), 70000, Bits(2.5f),
                                              Bits(0.25f), Bits(0.f), 0xFFFFFFFF}));
    std::memcpy(&freq, &logged[9], 8);
    EXPECT_EQ(freq, 2.5);
    EXPECT_EQ(std::vector<uint32_t>(logged.begin() + 6, logged.begin() + 9),
              (std::vector<uint32_t>{1, static_cast<uint32_t>(-5), 70000}));  // selector, lowest, highest
    // Two commands with eight token strings each make 16, although the first command had no tokens
    // to read.
    EXPECT_EQ(destroyed, 16);  // every token string, read or not
    // A token that does not parse gives 0, not the default (type 1, highest 65535, frequency 1.0).
    EXPECT_EQ(Exec(u"rumble t 0.5 1 2 h f"), 1u);
    // "t", "h" and "f" were present but gave 0, so they replace 1, 65535 and 1.0. The seventh and
    // eighth values were absent and keep their defaults.
    EXPECT_EQ(request, (std::vector<uint32_t>{0, Bits(0.5f), 1, 2, 0, Bits(0.f), Bits(0.f), Bits(0.f), 0xFFFFFFFF}));
    EXPECT_EQ(Exec(u"rumble 2 0.5"), 1u);
    EXPECT_EQ(request, (std::vector<uint32_t>{2, Bits(0.5f), 0, 0, 65535, Bits(1.f), Bits(0.f), Bits(0.f), 0xFFFFFFFF}));
}

// Enters the command routine after its fifth token, with a frame built by hand. The text says 1 to
// 5 while the frame holds 11, 0.75, 2, 33 and 44, so a tail that parsed the early tokens again
// would show in the request.
TEST_F(ClientCommandsTest, TheRumbleTailReadsFromTheSixthToken) {
    PrepareCall({Wide(u"rumble 1 2 3 4 5 7.5 8"), out});
    // Where esp must end: past the return address and the two argument words.
    const uint32_t top = ctx.esp + 4 + 8;
    const uint32_t frame_bytes = 96 + 3072;
    // From the top down: 16 bytes of saved registers, the 20-byte guard record, then the locals.
    ctx.esp -= 16 + 20 + frame_bytes;
    // Below the saved registers, the routine's open host guard.
    const uint32_t head = ReadGuestU32(ctx.fs_base);
    // The record's first word links to the former chain head, which the tail must put back on its
    // way out. Its third word is the name the exception test finds in history.
    WriteWords(ctx.esp + frame_bytes, {head, 0x10fe8, 0x25ef48, 0, 0});
    WriteGuestU32(ctx.fs_base, ctx.esp + frame_bytes);
    WriteWords(ctx.esp + frame_bytes + 20, {kSentinelEbp, kSentinelEdi, kSentinelEsi, kSentinelEbx});
    // The bottom word of the frame is the parse cursor, already standing behind the fifth token.
    WriteWords(ctx.esp, {Wide(u" 7.5 8")});
    // The eight values so far: five already read, then the defaults 1.0, 0 and 0. The tail puts
    // 7.5 and 8 over the first two defaults and leaves the last, for which there is no token.
    WriteWords(ctx.esp + 16, {11, Bits(0.75f), 2, 33, 44, Bits(1.f), Bits(0.f), Bits(0.f)});
    ctx.esi = client;
    ctx.edi = 0xBAD0;
    LookupGuestFunction(kExecRumbleTail)(&ctx);
    EXPECT_EQ(ctx.esp, top);
    EXPECT_EQ(ctx.eax, 1u);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ReadGuestU32(ctx.fs_base), head);
    EXPECT_EQ(request, (std::vector<uint32_t>{11, Bits(0.75f), 2, 33, 44, Bits(7.5f), Bits(8.f), Bits(0.f), 0xFFFFFFFF}));
}

// An exception passing the command routine adds its name once, from any command: here from
// the base handler and from a movie open that the play command reaches. A normal return
// closes the guard again (each call checks the chain head).
TEST_F(ClientCommandsTest, AnExceptionPassingAddsTheRoutinesName) {
    Fake(0x87fd0, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuards(c);
             return 0u;
         }));
    EXPECT_EQ(Exec(u"basecmd"), 0u);
    EXPECT_EQ(history, (std::vector<std::vector<uint32_t>>{{0x229994, 0x25ef48}}));
    history.clear();
    Fake(0x17ba20, Stdcall(4, [this](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuards(c);
             return 1u;
         }));
    EXPECT_EQ(Exec(u"play a b intro.xmv"), 1u);
    EXPECT_EQ(history, (std::vector<std::vector<uint32_t>>{{0x229994, 0x25ef48}}));
    // The play routine called on its own has no guard of its own.
    history.clear();
    // The same failing open now leaves history empty, so the entry above came from the command
    // routine's guard.
    CallThiscall(kPlay, client, {Wide(u"v"), 0, 0, 1});
    EXPECT_TRUE(history.empty());
}

TEST_F(ClientCommandsTest, ToggleStatusTextsAndTheBaseHandler) {
    WriteWords(kToggled, {0});
    EXPECT_EQ(Exec(u"toggle"), 1u);
    EXPECT_EQ(ReadGuestU32(kToggled), 1u);
    // Any nonzero value counts as on: 7 becomes 0, not 6 or 8.
    WriteWords(kToggled, {7});
    Exec(u"toggle");
    EXPECT_EQ(ReadGuestU32(kToggled), 0u);
    // canrumble: no port, a port without rumble, a port with it.
    std::vector<uint32_t> texts;
    // In the first case the support byte is 1 and the answer is still no, because port 0xFFFFFFFF
    // means there is no port to ask.
    for (auto [port, support] : {std::pair{0xFFFFFFFFu, 1}, {2u, 0}, {2u, 1}}) {
        WriteWords(client + 232, {port});
        WriteGuestU8(Record(2) + 49, support);
        EXPECT_EQ(Exec(u"canrumble"), 1u);
        texts.push_back(lines.at(0).format);
        EXPECT_EQ(lines[0].device, out);
    }
    EXPECT_EQ(texts, (std::vector<uint32_t>{0x22f994, 0x22f994, 0x22f9a0}));
    texts.clear();
    // Both conditions are needed: the flag at +204 set and a port present. Only the third pair has
    // both and gives the other text.
    for (auto [unusable, port] : {std::pair{1u, 0xFFFFFFFFu}, {0u, 1u}, {1u, 1u}}) {
        WriteWords(client + 204, {unusable});
        WriteWords(client + 232, {port});
        EXPECT_EQ(Exec(u"unusable"), 1u);
        texts.push_back(lines.at(0).format);
    }
    EXPECT_EQ(texts, (std::vector<uint32_t>{0x2365c8, 0x2365c8, 0x231444}));
    EXPECT_EQ(Exec(u"basecmd"), 1u);
    EXPECT_EQ(Exec(u"rumbles"), 0u);  // glued to a letter: not the word, and the base says no
}

TEST_F(ClientCommandsTest, PlayCommandsAndTheirUsage) {
    // The video name is the third token, so two tokens bring only the usage line.
    EXPECT_EQ(Exec(u"play a b"), 1u);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].format, 0x25f0d0u);
    WriteWords(client + 1596, {0x100});
    EXPECT_EQ(Exec(u"play a b intro.xmv intro.sub"), 1u);
    EXPECT_EQ(log, (std::vector<std::string>{"lock 1001 1", "screen 1", "construct",
                                             "open d:\\movies\\intro.xmv d:\\movies\\intro.sub 1 0"}));
    Exec(u"play a b intro.xmv");
    EXPECT_EQ(log.back(), "open d:\\movies\\intro.xmv - 1 0");
    EXPECT_EQ(Exec(u"playin"), 1u);
    EXPECT_EQ(lines.at(0).format, 0x25f060u);
    EXPECT_EQ(Exec(u"playin loop.xmv"), 1u);
    // The in-game play goes on to start the player itself, whereas the log of a plain play ends
    // with the open. Its open also gets 0 as third argument where play passes 1.
    EXPECT_EQ(log.back(), "start 11");
    EXPECT_EQ(log[log.size() - 2], "open d:\\movies\\loop.xmv - 0 0");
    // The command returns 0 even though the step fake returned 1.
    EXPECT_EQ(Exec(u"step"), 0u);
    EXPECT_EQ(log.back(), "step 0");
    // With the in-game flag cleared, step prints a text instead, even though the player still
    // exists.
    WriteWords(client + 1348, {0});
    EXPECT_EQ(Exec(u"step"), 0u);
    EXPECT_EQ(lines.at(0).format, 0x25efd8u);
    EXPECT_EQ(Exec(u"stop"), 1u);
    EXPECT_EQ(ReadGuestU32(client + 1340), 0u);
}

TEST_F(ClientCommandsTest, TheImageLaunchGetsOneZeroBlock) {
    uint32_t block = 0, esp_at_call = 0;
    Fake(0x17e66f, [&](GuestContext* c) {
        esp_at_call = c->esp;
        block = ReadGuestU32(c->esp + 4);
        c->esp += 12;  // the routine pops two words
    });
    // Fills the stack that the routine's frame will use with 0xEE, so the block can only read as
    // zero if the routine clears it.
    std::vector<uint8_t> junk(4096, 0xEE);
    WriteBytes(kStackTop - 0x1000 - 0x100, junk.data(), junk.size());
    EXPECT_EQ(Exec(u"launch"), 1u);  // the fixture checks esp and the saved registers
    ASSERT_NE(block, 0u);
    for (uint32_t i = 0; i < 3072; i += 4) ASSERT_EQ(ReadGuestU32(block + i), 0u) << i;
}

TEST_F(ClientCommandsTest, PlayDropsTheOldPlayerFirstEvenWithoutMemory) {
    const uint32_t allocator = ReadGuestU32(0x2961a0);
    // Slot 0 of the guest allocator hands out the 52 bytes, so that the later free through slot 2
    // is given a block the allocator knows.
    const uint32_t old = CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {52, 0x2295b8});
    WriteWords(client + 1340, {old});
    WriteWords(client + 1344, {1});
    // One byte short of the limit. The old player is closed and freed before memory is checked, so
    // the client ends with no player at all.
    available = 2999999;
    CallThiscall(kPlay, client, {Wide(u"v"), 0, 0, 1});
    EXPECT_EQ(log, (std::vector<std::string>{"close " + Hex(old)}));
    EXPECT_EQ(ReadWords(client + 1340, 3), (std::vector<uint32_t>{0, 0, 0}));
    ASSERT_FALSE(allocator_calls.empty());
    EXPECT_EQ(allocator_calls.back().slot, 2);
    EXPECT_EQ(allocator_calls.back().block, old);
    available = 3000000;  // just enough
    log.clear();
    CallThiscall(kPlay, client, {Wide(u"v"), 0, 0, 1});
    EXPECT_EQ(log.front(), "lock 1001 1");
}

TEST_F(ClientCommandsTest, PlayWithTheLockHeldElsewhereCreatesNothing) {
    lock_free = false;
    CallThiscall(kPlay, client, {Wide(u"v"), 0, 0, 1});
    // A refused lock is not given back: there is no "lock 1001 0", and the screen object is not
    // touched.
    EXPECT_EQ(log, (std::vector<std::string>{"lock 1001 1"}));
    EXPECT_EQ(LoggedTexts(), (std::vector<uint32_t>{0x25ed88}));
    EXPECT_EQ(ReadGuestU32(client + 1340), 0u);
}

TEST_F(ClientCommandsTest, APlayThatOwnsTheScreenAndItsStop) {
    CallThiscall(kPlay, client, {Wide(u"v"), 0, 0, 1});
    const uint32_t player = ReadGuestU32(client + 1340);
    ASSERT_NE(player, 0u);
    EXPECT_EQ(ReadGuestU32(client + 1344), 1u);
    EXPECT_EQ(ReadGuestU8(actor + 2716) & 8, 8);
    EXPECT_EQ(StringOf(holder + 1600), u"MovieLevel");
    log.clear();
    CallThiscall(kStop, client);
    // The player is closed first, then the screen object is told, and the lock is given back last.
    EXPECT_EQ(log, (std::vector<std::string>{"close " + Hex(player), "screen 0", "lock 1001 0"}));
    EXPECT_EQ(ReadGuestU8(actor + 2716) & 8, 0);
    EXPECT_EQ(StringOf(holder + 1600), u"");
    // A stop while the level string no longer holds the marker leaves it and the screen object.
    CallThiscall(kPlay, client, {Wide(u"v"), 0, 0, 1});
    const uint32_t second = ReadGuestU32(client + 1340);
    // Stands for a level change during the movie. The stop then skips "screen 0" and keeps the new
    // name, but still clears the actor's bit and gives back the lock.
    SetString(holder + 1600, u"Level2");
    log.clear();
    CallThiscall(kStop, client);
    EXPECT_EQ(log, (std::vector<std::string>{"close " + Hex(second), "lock 1001 0"}));
    EXPECT_EQ(StringOf(holder + 1600), u"Level2");
    EXPECT_EQ(ReadGuestU8(actor + 2716) & 8, 0);
    // A stop with no player only clears the two flags.
    WriteWords(client + 1344, {1, 1});
    // All bits set, so a stop that cleared any of them would show.
    WriteGuestU8(actor + 2716, 0xFF);
    log.clear();
    CallThiscall(kStop, client);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(ReadWords(client + 1344, 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(ReadGuestU8(actor + 2716), 0xFFu);
}

// Without a video name or without a viewport the play stops before the lock; the stop of a
// player with no viewport closes and frees it but leaves the actor, the string and the lock.
TEST_F(ClientCommandsTest, WithoutAViewportThePlayStopsBeforeTheLockAndTheStopOnlyDropsThePlayer) {
    CallThiscall(kPlay, client, {0, 0, 0, 1});
    EXPECT_TRUE(log.empty());
    WriteWords(client + 48, {0});
    CallThiscall(kPlay, client, {Wide(u"v"), 0, 0, 1});
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(ReadGuestU32(client + 1340), 0u);
    const uint32_t allocator = ReadGuestU32(0x2961a0);
    const uint32_t player = CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {52, 0x2295b8});
    WriteWords(client + 1340, {player, 1, 1});
    WriteGuestU8(actor + 2716, 0xFF);
    // The marker is in place, so the string would be emptied if the stop reached it; the missing
    // viewport cuts that path off.
    SetString(holder + 1600, u"MovieLevel");
    CallThiscall(kStop, client);
    EXPECT_EQ(log, (std::vector<std::string>{"close " + Hex(player)}));
    EXPECT_EQ(ReadWords(client + 1340, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(allocator_calls.back().slot, 2);
    EXPECT_EQ(allocator_calls.back().block, player);
    EXPECT_EQ(ReadGuestU8(actor + 2716), 0xFFu);
    EXPECT_EQ(StringOf(holder + 1600), u"MovieLevel");
}

// The in-game play without a name drops the old player, marks the in-game flag and makes
// no new player; it removes its two argument words.
TEST_F(ClientCommandsTest, AnInGamePlayWithoutANameOnlyDropsTheOldPlayer) {
    const uint32_t allocator = ReadGuestU32(0x2961a0);
    const uint32_t old = CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {52, 0x2295b8});
    WriteWords(client + 1340, {old, 1, 0});
    // The count must grow by exactly one, the free of the old block, which rules out an allocation
    // for a new player.
    const size_t allocations = allocator_calls.size();
    CallThiscall(kPlayInGame, client, {0, 0x5EC0D});  // the fixture checks esp after ret 8
    EXPECT_EQ(log, (std::vector<std::string>{"close " + Hex(old)}));
    EXPECT_EQ(ReadWords(client + 1340, 3), (std::vector<uint32_t>{0, 0, 1}));
    ASSERT_EQ(allocator_calls.size(), allocations + 1);
    EXPECT_EQ(allocator_calls.back().slot, 2);
}

TEST_F(ClientCommandsTest, AFailedOpenStopsAndAFailedAllocationCallsNoPlayerRoutine) {
    open_ok = false;
    // The open fails after the lock was taken, so the play must undo its own work: no player, the
    // actor's bit clear and the lock given back.
    CallThiscall(kPlay, client, {Wide(u"v"), Wide(u"s"), 0, 0});
    EXPECT_EQ(ReadGuestU32(client + 1340), 0u);
    EXPECT_EQ(log.back(), "lock 1001 0");
    EXPECT_EQ(ReadGuestU8(actor + 2716) & 8, 0);
    log.clear();
    CallThiscall(kPlayInGame, client, {Wide(u"v"), 0});
    EXPECT_EQ(log[log.size() - 2].substr(0, 5), "close");  // the stop after the failed open
    EXPECT_EQ(log.back(), "lock 1001 0");
    // The stop after the failed open also clears the in-game flag.
    EXPECT_EQ(ReadGuestU32(client + 1348), 0u);
    // The allocator refuses the 52 bytes.
    open_ok = true;
    Fake(0x17d118, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
             WriteGuestU32(a[0] + 12, available);
             return 0u;
         }));
    const uint32_t allocator = ReadGuestU32(0x2961a0);
    const uint32_t vt = AllocData(16);
    // Slot 0 refuses every request. It is the only slot filled in, which is enough because no
    // player is left to free.
    WriteWords(vt, {FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }))});
    WriteWords(allocator, {vt});
    log.clear();
    CallThiscall(kPlay, client, {Wide(u"v"), 0, 0, 0});
    // The lock and the screen object come before the allocation. With a null block neither the
    // constructor, the open nor the close is called.
    EXPECT_EQ(log, (std::vector<std::string>{"lock 1001 1", "screen 1"}));
    EXPECT_EQ(ReadGuestU32(client + 1340), 0u);
    EXPECT_EQ(ReadGuestU32(client + 1344), 0u);
    log.clear();
    CallThiscall(kPlayInGame, client, {Wide(u"v"), 0});
    EXPECT_TRUE(log.empty());
    // Unlike after a failed open, the in-game flag stays 1 here, because no stop follows a refused
    // allocation.
    EXPECT_EQ(ReadGuestU32(client + 1348), 1u);
}

}  // namespace
