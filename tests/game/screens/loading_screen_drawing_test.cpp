// The loading screen's drawing: the quad primitive against a recording Direct3D library,
// slide loading, word wrap, the prompt and icon layout, and the briefing screen's hint and
// slide cycle. Fonts and the text table are recording fakes.
#include <cmath>
#include <map>
#include <string>
#include <tuple>

#include "file_fakes.h"
#include "runtime/guest_memory.h"
#include "guest/game/screens/screen_values.h"
#include "runtime/kit/kit.h"
#include "support/runtime_ftol.h"

namespace {

// Calls the loading screen's guest drawing routines and compares what they send to the graphics,
// font and file routines with values worked out on the host. DrawingTest::SetUp writes the
// constants, builds the screen object word by word and installs fakes that append to `calls`,
// `texts`, `quads` and `loaded`. A test then sets texture sizes, text keys and the clock, calls
// one entry, and reads the records and the screen's own words. Records pile up across calls, so a
// test that makes several clears them in between. The last fixture checks number conversion and
// allocator helpers without the screen.
constexpr uint32_t kDrawQuad = 0x1717c0, kDrawQuadTail = 0x171909, kDrawAt = 0x171a60, kLoadTexture = 0x171710,
                   kLoadSlides = 0x16fcf0, kLoadSlidesLoop = 0x16fd3c, kWrap = 0x170760, kAttract = 0x16fdf0,
                   kTitle = 0x16fe90, kContinue = 0x170000, kContinue15 = 0x170015, kContinue16 = 0x170016,
                   kPressStart = 0x1700d0, kMessage = 0x170c10, kBriefing = 0x170ee0, kStatus = 0x1701d0;
// Recording fakes.
constexpr uint32_t kCreateVb = 0x1aee10, kLockVb = 0x1aee70, kLevelDesc = 0x1b0d00, kSetShader = 0x1b43e0,
                   kPut2 = 0x1b11e0, kStream = 0x1b4020, kSetTexture = 0x1b0160, kDraw = 0x1b2530,
                   kRelease = 0x1b0b80, kFromFile = 0x1c1e28, kResetStates = 0x11eb60, kDrawText = 0x17c240,
                   kExtent = 0x17beb0, kFind = 0x16f670, kFtol = 0x18e9bc, kSin = 0x13430;

// Distinctive image constants.
constexpr float kMsToS = 0.00125f, kHalf = 0.4375f, kOne = 1.125f, kFullAlpha = 211.5f, kZero = -0.0625f,
                kSlideStep = 23.5f, kHintShown = 3.25f, kHintFade = 0.75f;
constexpr double kDismissed = 0.3125;

// One recorded text call. The font is the object the call was made on (ecx), and the text is
// copied at once, so later changes to the guest buffer do not alter the record.
struct Text {
    uint32_t font;
    float x, y;
    uint32_t colour;
    std::u16string text;
    uint32_t flags;
};
// A copy of the vertex buffer at the moment of drawing: four vertices of seven 4-byte values, 112
// bytes in all. The colour sits in a float slot as raw bits and must be read through Colour(),
// because bits such as 0xFFFFFFFF form a NaN, which compares unequal even to itself.
struct Quad {
    uint32_t texture;
    float v[4][7];  // x, y, z, rhw, colour bits, u, v
    uint32_t Colour() const {
        uint32_t c;
        std::memcpy(&c, &v[0][4], 4);
        return c;
    }
};

// Holds the fake screen and the recorders. Tests address the screen by byte offset from `screen`,
// so the offsets written in SetUp and in the tests have to agree with those the guest routines
// use.
class DrawingTest : public FileFixture {
protected:
    static constexpr uint32_t kClientFonts = 0x01E00000;  // the client; fonts at +1352 and +1432
    static constexpr uint32_t kTextFont = kClientFonts + 1352, kTitleFont = kClientFonts + 1432;

    // A text-table entry as the table's loader makes it: not wrapped yet, no next entry.
    uint32_t NewEntry(const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
        // The file and line defaults are evaluated where NewEntry is called, so AllocData receives
        // the test's position and not this one. The text has the first 1024 bytes, 512 UTF-16
        // units with the terminator; the wrapped byte follows at 1024 and the next-entry word at
        // 1028.
        const uint32_t entry = AllocData(1032, file, line);
        WriteGuestU8(entry + 1024, 0);
        WriteWords(entry + 1028, {0});
        return entry;
    }
    void SetUp() override {
        // The base set-up comes first: it prepares the guest fixture and the file fakes that slide
        // loading needs.
        FileFixture::SetUp();
        WriteFloat(0x2456ec, kMsToS);
        WriteFloat(0x22f334, kHalf);
        WriteFloat(0x22f1d4, kOne);
        WriteFloat(0x23db40, kFullAlpha);
        WriteFloat(0x22a038, kZero);
        WriteFloat(0x2353f8, 4294967296.0f);
        WriteFloat(0x24fff8, kSlideStep);
        WriteFloat(0x25fcd8, kHintShown);
        WriteFloat(0x25fcdc, kHintFade);
        WriteDouble(0x22f438, kDismissed);
        // With the name "docks" at screen + 128 and slide number 1 this format gives
        // d:\docks_slide1.bmp, the form of key the slide test puts into `files`.
        WriteText(0x25fd90, "d:\\%s_slide%d.bmp");
        render_device = AllocData(400);
        WriteWords(render_device + 380, {640, 480});
        screen = AllocData(4900);
        // As the screen's constructor leaves it: the thread's words and the screen's textures,
        // client, player, message and slides cleared, its flags and texts empty, a sleep of 10.
        for (uint32_t o = 4; o <= 32; o += 4) WriteWords(screen + o, {0});
        WriteWords(screen + 36, {10});
        for (uint32_t o : {44u, 48u, 52u, 56u, 4784u, 4792u, 4796u, 4828u, 4836u, 4840u, 4844u, 4880u})
            WriteWords(screen + o, {0});
        for (uint32_t o : {20u, 21u, 128u, 4788u, 4789u, 4809u, 4810u, 4824u, 4832u}) WriteGuestU8(screen + o, 0);
        // The text table's: no file or picture name, no entries.
        WriteGuestU8(screen + 384, 0);
        WriteGuestU8(screen + 384 + 256, 0);
        WriteWords(screen + 384 + 288, {0, 0, 0, 0});
        // The picture loader's fake insists on this value as its first argument, while the state
        // reset's fake insists on the render device stored at +40. Mixing up the two words fails a
        // test.
        WriteWords(screen + 16, {0xD3D0D3D0});
        WriteWords(screen + 40, {render_device});
        WriteWords(screen + 4784, {kClientFonts});
        WriteText(screen + 128, "docks");
        // The icon rectangle starts with a left edge of -1, below kZero (-0.0625), which the
        // drawing takes as "not laid out yet". A left edge at or above the threshold would keep
        // the prompt from being placed.
        for (int i = 0; i < 4; ++i) WriteFloat(screen + 108 + 4 * i, -1.0f);

        Fake(kCreateVb, Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 calls.push_back("create " + Hex(a[0]) + " " + Hex(a[1]) + " " + Hex(a[2]) + " " + Hex(a[3]));
                 // The failure comes after the call is recorded but before any memory or handle is
                 // given out, so a test can see that creation was tried and nothing followed.
                 if (vb_fail) return 0x8007000Eu;
                 vb_data = AllocData(a[0]);
                 // The handle is built from the number of calls recorded so far, this one
                 // included. A buffer created as the first call after a clear is therefore
                 // 0xB0FF0001.
                 WriteWords(a[4], {0xB0FF0000 + static_cast<uint32_t>(calls.size())});
                 return 0u;
             }));
        Fake(kLockVb, Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 calls.push_back("lock " + Hex(a[0]));
                 WriteWords(a[3], {vb_data});
                 return 0u;
             }));
        Fake(kLevelDesc, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 auto it = texture_sizes.find(a[0]);
                 EXPECT_NE(it, texture_sizes.end()) << "description of texture " << a[0];
                 // The size goes to bytes 20 and 24 of the description. A texture a test draws
                 // needs an entry in `texture_sizes`; without one the expectation above fails and
                 // the description stays unwritten.
                 if (it != texture_sizes.end()) WriteWords(a[2] + 20, {it->second.first, it->second.second});
                 return 0u;
             }));
        Fake(kSetShader, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 calls.push_back("shader " + Hex(a[0]));
                 return 0u;
             }));
        // Both values arrive in registers, so only the return address is taken off the stack.
        Fake(kPut2, [this](GuestContext* c) {
            calls.push_back("put " + Hex(c->ecx) + " " + Hex(c->edx));
            c->esp += 4;
        });
        Fake(kStream, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 calls.push_back("stream " + Hex(a[0]) + " " + Hex(a[1]) + " " + Hex(a[2]));
                 return 0u;
             }));
        Fake(kSetTexture, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 calls.push_back("texture " + Hex(a[0]) + " " + Hex(a[1]));
                 // Remembered so that the draw fake can tell which texture a quad used; the draw
                 // call itself does not carry it.
                 bound = a[1];
                 return 0u;
             }));
        Fake(kDraw, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 calls.push_back("draw " + Hex(a[0]) + " " + Hex(a[1]) + " " + Hex(a[2]));
                 Quad q{bound, {}};
                 // Copied now because the vertices are written between the lock and the draw, and
                 // the next buffer replaces `vb_data`.
                 std::memcpy(q.v, GuestPtr(vb_data), sizeof q.v);
                 quads.push_back(q);
                 return 0u;
             }));
        Fake(kRelease, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 calls.push_back("release " + Hex(a[0]));
                 return 0u;
             }));
        Fake(kFromFile, Stdcall(14, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 loaded.push_back(ReadText(a[1]));
                 EXPECT_EQ(a[0], 0xD3D0D3D0u);
                 // The eleven arguments between the file name and the output pointer must match
                 // exactly. The output pointer is left out because its address depends on the
                 // caller.
                 EXPECT_EQ(std::vector<uint32_t>(a.begin() + 2, a.end() - 1),
                           (std::vector<uint32_t>{~0u, ~0u, ~0u, 0, ~0u, 0, ~0u, ~0u, 0, 0, 0}));
                 if (texture_load_fails) return 0x80004005u;
                 // Handles follow the number of load attempts, failed ones included: the first
                 // picture is 0x7E000001, the second 0x7E000002. After a failure the output word
                 // is left as it was.
                 WriteWords(a[13], {0x7E000000 + static_cast<uint32_t>(loaded.size())});
                 return 0u;
             }));
        Fake(kResetStates, [this](GuestContext* c) {
            EXPECT_EQ(c->ecx, render_device);
            calls.push_back("reset");
            // Keeps how many texts had been recorded at the latest reset, which lets a test check
            // the order of writing text and resetting the states.
            texts_at_reset = texts.size();
            c->esp += 4;
        });
        Fake(kDrawText, Stdcall(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 texts.push_back({c->ecx, Float(a[0]), Float(a[1]), a[2], ReadWideText(a[3]), a[4]});
                 return 0u;
             }));
        // 10 pixels a character, the longest line; 20 pixels a line.
        Fake(kExtent, Stdcall(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[3], 0u);
                 measured_fonts.push_back(c->ecx);
                 std::u16string s = ReadWideText(a[0]);
                 size_t longest = 0, lines = 1, run = 0;
                 for (char16_t ch : s) {
                     // A line break ends the current run without counting as a character. "one
                     // two\nthree" measures 70 by 40: seven characters in the longer line and two
                     // lines.
                     if (ch == u'\n') ++lines, run = 0;
                     else longest = std::max(longest, ++run);
                 }
                 WriteFloat(a[1], 10.0f * longest);
                 WriteFloat(a[2], 20.0f * lines);
                 return 0u;
             }));
        Fake(kFind, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, screen + 384);
                 // The lookup goes by the key's address, not by the characters stored there. An
                 // address no test registered gives 0, which is how a missing text is simulated.
                 auto it = table.find(a[0]);
                 return it == table.end() ? 0u : it->second;
             }));
        Fake(kFtol, RuntimeFtol);
        Fake(kSin, [](GuestContext* c) {
            // The argument is a 32-bit float on the stack and the result goes onto the FPU stack.
            // Only the return address is popped, so the caller removes its argument.
            guest::FpuPush(c, std::sin(static_cast<double>(ReadGuest<float>(c->esp + 4))));
            c->esp += 4;
        });
    }

    static std::string Hex(uint32_t v) {
        char b[16];
        snprintf(b, sizeof b, "%x", v);
        return b;
    }
    static float Float(uint32_t w) {
        float f;
        std::memcpy(&f, &w, 4);
        return f;
    }
    // Registers a text under a guest address. The buffer has two bytes per character and two more
    // for the terminator.
    void Key(uint32_t key, std::u16string_view text) {
        uint32_t a = AllocData(static_cast<uint32_t>(text.size() * 2 + 2));
        WriteWideText(a, text);
        table[key] = a;
    }
    // The words lie in the order delta (+8), elapsed (+12), the reverse of the parameters.
    void Clock(uint32_t elapsed_ms, uint32_t delta_ms) { WriteWords(screen + 8, {delta_ms, elapsed_ms}); }
    // Reads the elapsed word back from the screen, so it follows the latest Clock call: 2000 ms
    // gives 2.5.
    double T() const { return static_cast<double>(ReadGuest<uint32_t>(screen + 12)) * kMsToS; }
    // Truncates instead of rounding and does not clamp: 0.5 gives 105.75 and so 105, while kOne
    // gives 237.9375 and so 237. Callers shift the result into the top byte, so it has to stay
    // below 256.
    static uint32_t Alpha(double b) { return static_cast<uint32_t>(static_cast<int64_t>(std::trunc(b * kFullAlpha))); }
    // The time is narrowed to float before the sine because the sine routine takes a float. At 777
    // ms the time is 0.97125, its sine about 0.8256, and the alpha 174. The absolute value keeps
    // the pulse from going negative in the second half of the sine's period.
    uint32_t PulseAlpha() const { return Alpha(std::fabs(std::sin(static_cast<double>(static_cast<float>(T()))))); }
    // Lays out left, top, right, bottom as four floats. The block has room for exactly four
    // values, so a longer list would write past it.
    uint32_t Rect(std::initializer_list<float> r) {
        uint32_t a = AllocData(16);
        int i = 0;
        for (float v : r) WriteFloat(a + 4 * i++, v);
        return a;
    }

    uint32_t render_device = 0, screen = 0, vb_data = 0, bound = 0;
    bool vb_fail = false, texture_load_fails = false;
    std::vector<std::string> calls, loaded;
    std::vector<Quad> quads;
    std::vector<Text> texts;
    std::vector<uint32_t> measured_fonts;
    size_t texts_at_reset = 0;
    std::map<uint32_t, uint32_t> table;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> texture_sizes;
};

// The source rectangle is in texels and must reach the vertices divided by the texture's size: 8
// of 64 becomes u = 0.125 and 4 of 32 becomes v = 0.125. The buffer's 0x70 bytes are four vertices
// of 0x1c bytes, the stride passed to the stream call.
TEST_F(DrawingTest, AQuadIsFourVerticesInItsOwnBlendedBuffer) {
    texture_sizes[0x7E0000AA] = {64, 32};
    uint32_t dest = Rect({10, 20, 110, 70}), source = Rect({8, 4, 40, 28});
    CallThiscall(kDrawQuad, screen, {dest, source, 0x7E0000AA, 0x80C0FFEE});
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "create 70 8 144 1", "lock b0ff0001", "shader 144", "put 40304 1", "put 40344 302",
                         "put 40348 303", "stream 0 b0ff0001 1c", "texture 0 7e0000aa", "draw 7 0 4", "texture 0 0",
                         "release b0ff0001"}));
    // Besides the three put calls, the routine has to leave the same values in these memory words:
    // 1, then 0x302 and 0x303.
    EXPECT_EQ(ReadWords(0x1bd724, 1)[0], 1u);
    EXPECT_EQ(ReadWords(0x1bd730, 2), (std::vector<uint32_t>{0x302, 0x303}));
    ASSERT_EQ(quads.size(), 1u);
    // The corners run top left, bottom left, bottom right, top right. Column 4 is a placeholder,
    // skipped in the loop, since the colour is compared as bits afterwards.
    const float expected[4][7] = {{10, 20, 0.5f, 1, 0, 8.0f / 64, 4.0f / 32},
                                  {10, 70, 0.5f, 1, 0, 8.0f / 64, 28.0f / 32},
                                  {110, 70, 0.5f, 1, 0, 40.0f / 64, 28.0f / 32},
                                  {110, 20, 0.5f, 1, 0, 40.0f / 64, 4.0f / 32}};
    for (int i = 0; i < 4; ++i)
        for (int k : {0, 1, 2, 3, 5, 6}) EXPECT_EQ(quads[0].v[i][k], expected[i][k]) << i << "," << k;
    EXPECT_EQ(quads[0].Colour(), 0x80C0FFEEu);

    // Without a texture, or without a buffer, nothing is drawn.
    calls.clear();
    CallThiscall(kDrawQuad, screen, {dest, source, 0, 0x80C0FFEE});
    EXPECT_TRUE(calls.empty());
    vb_fail = true;
    CallThiscall(kDrawQuad, screen, {dest, source, 0x7E0000AA, 0x80C0FFEE});
    // Only the attempt to create shows up. With no buffer there is nothing to lock, and nothing to
    // unbind or release either.
    EXPECT_EQ(calls, (std::vector<std::string>{"create 70 8 144 1"}));

    // The tail entry unbinds and releases the buffer in its frame.
    calls.clear();
    PrepareCall({dest, source, 0x7E0000AA, 1});
    const uint32_t top = ctx.esp;
    // Builds by hand the frame the tail expects: the saved esi, then eight bytes of locals with
    // the buffer handle in the lowest word. On return esi must hold the pushed value, and the
    // return address and four arguments must be gone, 4 + 16 bytes.
    guest::Push(&ctx, 0x5E5E5E5E);
    ctx.esp -= 8;
    WriteWords(ctx.esp, {0xB0FF00BB, 0});
    LookupGuestFunction(kDrawQuadTail)(&ctx);
    EXPECT_EQ(ctx.esp, top + 4 + 16);
    EXPECT_EQ(ctx.esi, 0x5E5E5E5Eu);
    EXPECT_EQ(calls, (std::vector<std::string>{"texture 0 0", "release b0ff00bb"}));
}

TEST_F(DrawingTest, TextureAtCoversOneTexelAPixel) {
    // The rectangle is 128 by 64, half of the texture each way, so the far corner is at 0.5, 0.5.
    // A version that stretched the whole texture over the rectangle would give 1, 1.
    texture_sizes[0x7E0000AA] = {256, 128};
    CallThiscall(kDrawAt, screen, {Rect({100, 50, 228, 114}), 0x7E0000AA, 0xFFFFFFFF});
    ASSERT_EQ(quads.size(), 1u);
    EXPECT_EQ(quads[0].v[2][5], 128.0f / 256);
    EXPECT_EQ(quads[0].v[2][6], 64.0f / 128);
    EXPECT_EQ(quads[0].v[0][5], 0.0f);
}

TEST_F(DrawingTest, SlidesLoadUpToTheFirstMissingPicture) {
    files["d:\\docks_slide1.bmp"] = "1";
    files["d:\\docks_slide2.bmp"] = "2";
    // Slide 3 is absent, so this one must not be reached: loading stops at the first gap.
    files["d:\\docks_slide4.bmp"] = "4";
    // Leftover fade amounts, there to show that loading sets all three back to zero.
    WriteWords(screen + 4848, {1, 2, 3});
    CallThiscall(kLoadSlides, screen);
    EXPECT_EQ(loaded, (std::vector<std::string>{"d:\\docks_slide1.bmp", "d:\\docks_slide2.bmp"}));
    EXPECT_EQ(ReadWords(screen + 4836, 3), (std::vector<uint32_t>{0x7E000001, 0x7E000002, 0}));
    EXPECT_EQ(ReadWords(screen + 4848, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(ReadWords(screen + 4876, 1)[0], 2u);
    // As floats these words are 440, 280, 568 and 408, a 128 by 128 rectangle for the slides.
    EXPECT_EQ(ReadWords(screen + 4860, 4), (std::vector<uint32_t>{0x43DC0000, 0x438C0000, 0x440E0000, 0x43CC0000}));
    EXPECT_EQ(OpenCount(), 0u);
    ASSERT_FALSE(create_calls.empty());
    // The first argument is skipped because it is the address of the name, which the open fake has
    // already resolved.
    EXPECT_EQ(std::vector<uint32_t>(create_calls[0].begin() + 1, create_calls[0].end()),
              (std::vector<uint32_t>{0x80000000, 1, 0, 3, 0, 0}));

    // A missing first slide loads none, even with the second there.
    files.erase("d:\\docks_slide1.bmp");
    loaded.clear();
    CallThiscall(kLoadSlides, screen);
    EXPECT_TRUE(loaded.empty());
    EXPECT_EQ(ReadWords(screen + 4836, 3), (std::vector<uint32_t>{0, 0, 0})) << "the earlier slides are forgotten";
    EXPECT_EQ(ReadWords(screen + 4876, 1)[0], 0u);

    // The loop entry with slide 3 next.
    files["d:\\docks_slide3.bmp"] = "3";
    PrepareCall({});
    const uint32_t top = ctx.esp;
    // Rebuilds the frame at the head of the loop: two saved registers and a 256-byte buffer, with
    // the screen in esi and the next slide number in edi. Starting at 3 must load slide 3 alone
    // although a file for slide 4 exists, because the screen has only three slide slots.
    guest::Push(&ctx, 0x51);
    guest::Push(&ctx, 0xD1);
    ctx.esp -= 256;
    ctx.esi = screen;
    ctx.edi = 3;
    LookupGuestFunction(kLoadSlidesLoop)(&ctx);
    EXPECT_EQ(ctx.esp, top + 4);
    EXPECT_EQ(ctx.esi, 0x51u);
    EXPECT_EQ(loaded, (std::vector<std::string>{"d:\\docks_slide3.bmp"}));
    EXPECT_EQ(ReadWords(screen + 4876, 1)[0], 3u);
    // A picture that does not load still counts.
    texture_load_fails = true;
    files["d:\\docks_slide1.bmp"] = "1";
    CallThiscall(kLoadSlides, screen);
    EXPECT_EQ(ReadWords(screen + 4836, 3), (std::vector<uint32_t>{0, 0, 0}));
    // The count follows the files that were found, not the textures that were made, so three
    // unusable pictures still give 3 with all texture words zero.
    EXPECT_EQ(ReadWords(screen + 4876, 1)[0], 3u);
}

// A break replaces a space with a newline, so the text keeps its length and can be wrapped in its
// own buffer. At width 95 "aaaa bbbb" (90) fits and "aaaa bbbb cccc" (140) does not, so the break
// goes after "bbbb".
TEST_F(DrawingTest, WrappingBreaksAtTheLastSpaceThatFitsAndStopsAtAWideWord) {
    struct Case {
        std::u16string in, out;
        float width;
    };
    const std::vector<Case> cases = {
        {u"aaaa bbbb cccc dddd", u"aaaa bbbb\ncccc dddd", 95},
        {u"aaaa bbbb cccc dddd", u"aaaa bbbb cccc\ndddd", 140},
        {u"aaaa bbbb cccc dddd", u"aaaa bbbb cccc dddd", 190},  // exactly the width fits
        {u"aaaa bbbb cccc dddd", u"aaaa\nbbbb\ncccc\ndddd", 45},
        {u"aaaaaaaaaaaa bb cc", u"aaaaaaaaaaaa bb cc", 45},  // the first word is too wide: nothing
        // The wide word is measured only with the word before it: it goes onto a line of its own.
        {u"aa bbbbbbbbbbbb cc", u"aa\nbbbbbbbbbbbb\ncc", 45},
    };
    for (const Case& c : cases) {
        uint32_t text = AllocData(64);
        WriteWideText(text, c.in);
        uint32_t w;
        // The width travels as a raw 32-bit argument word, so its bits are copied; a numeric
        // conversion would pass 95 as the integer 95.
        std::memcpy(&w, &c.width, 4);
        CallThiscall(kWrap, screen, {text, w, 0});
        EXPECT_EQ(ReadWideText(text), c.out) << c.width;
    }
    EXPECT_EQ(measured_fonts.front(), kTextFont);
    // With an entry: wrapped once, then left alone.
    uint32_t entry = NewEntry();
    WriteWideText(entry, u"one two three");
    float w = 75;
    uint32_t wb;
    std::memcpy(&wb, &w, 4);
    // The entry serves both as the text and as the place of the wrapped byte. "one two" takes 70
    // of the 75 pixels and "one two three" would take 130.
    CallThiscall(kWrap, screen, {entry, wb, entry});
    EXPECT_EQ(ReadWideText(entry), u"one two\nthree");
    EXPECT_EQ(ReadGuest<uint8_t>(entry + 1024), 1u);
    // Putting the unwrapped text back while the byte stays set shows that the byte, not the text,
    // decides whether wrapping runs.
    WriteWideText(entry, u"one two three");
    CallThiscall(kWrap, screen, {entry, wb, entry});
    EXPECT_EQ(ReadWideText(entry), u"one two three");
    // A first word wider than the line stops the wrapping before the end: the entry stays
    // unmarked (tried again next time) and nothing is written.
    const uint32_t wide = NewEntry();
    WriteWideText(wide, u"aaaaaaaaaaaa bb cc");
    CallThiscall(kWrap, screen, {wide, wb, wide});
    EXPECT_EQ(ReadWideText(wide), u"aaaaaaaaaaaa bb cc");
    EXPECT_EQ(ReadGuest<uint8_t>(wide + 1024), 0u);
}

// The icon is placed from the prompt: its right edge is 20 pixels left of the prompt, giving x
// 435, and it is raised by kHalf of the ten pixels by which it is taller, giving y 407.625. The
// first expected words are the floats 496 and 412.
TEST_F(DrawingTest, MessageScreenLaysOutPromptAndIconOnce) {
    const uint32_t icon = 0x7E0001C0;
    WriteWords(screen + 48, {icon});
    texture_sizes[icon] = {41, 30};
    Key(0x25ffa0, u"Continue");  // 80 x 20
    uint32_t message = AllocData(256);
    WriteWideText(message, u"\u00abquoted\u00bb words that go on and on beyond the width of the box");
    WriteWords(screen + 4828, {message});
    CallThiscall(kMessage, screen);
    // Text: (640 - 64) - 80 = 496, (480 - 48) - 20 = 412; icon: 496 - 41 - 20, 412 - (30 - 20) x half.
    const float x0 = 496.0f - 41 - 20, y0 = static_cast<float>(412 - 10 * static_cast<double>(kHalf));
    EXPECT_EQ(ReadWords(screen + 4816, 2), (std::vector<uint32_t>{0x43F80000, 0x43CE0000}));
    EXPECT_EQ(ReadGuest<float>(screen + 108), x0);
    EXPECT_EQ(ReadGuest<float>(screen + 112), y0);
    EXPECT_EQ(ReadGuest<float>(screen + 116), x0 + 41);
    EXPECT_EQ(ReadGuest<float>(screen + 120), y0 + 30);
    ASSERT_EQ(texts.size(), 2u);
    // The angle quotes become U+0082 before the text is drawn. The first line has 32 characters,
    // 320 pixels; with "beyond" it would be 390 and no longer fit.
    EXPECT_EQ(texts[0].text, u"\u0082quoted\u0082 words that go on and on\nbeyond the width of the box");
    EXPECT_EQ(texts[0].font, kTextFont);
    EXPECT_EQ(texts[0].colour, 0xFFFFFFFFu);  // no background: white
    EXPECT_EQ(texts[0].x, 221.0f);
    EXPECT_EQ(texts[0].y, 150.0f);
    EXPECT_EQ(texts[0].flags, 0u);
    EXPECT_EQ(texts[1].text, u"Continue");
    EXPECT_EQ(texts[1].x, 496.0f);
    EXPECT_EQ(texts[1].y, 412.0f);
    EXPECT_EQ(texts[1].font, kTextFont);
    EXPECT_EQ(texts[1].colour, 0xFFFFFFFFu);
    // Both texts were already recorded at the last reset, so the states are reset after the text
    // is written.
    EXPECT_EQ(texts_at_reset, 2u);
    ASSERT_EQ(quads.size(), 1u);  // the icon (no background quad without a background)
    EXPECT_EQ(quads[0].v[0][0], x0);
    EXPECT_EQ(ReadGuest<uint8_t>(screen + 4832), 1u);
    // Second frame: neither wrapped nor laid out again; the icon's x lies between the image's
    // threshold (below 0 here) and 0, so a threshold read elsewhere lays the prompt out.
    WriteFloat(screen + 108, -0.03125f);
    texts.clear();
    CallThiscall(kMessage, screen);
    EXPECT_EQ(ReadGuest<float>(screen + 108), -0.03125f);
    EXPECT_EQ(texts[0].text, u"\u0082quoted\u0082 words that go on and on\nbeyond the width of the box");
}

TEST_F(DrawingTest, TitleScreenFadesInAndTurnsWhiteWithoutABackground) {
    Key(0x25fdcc, u"Docks");
    Key(0x25fdf4, u"Docks again");
    Key(0x25fda8, u"Loading");
    // An odd width shows how the centre is found: 641 halves to 320 with the remainder dropped,
    // not to 320.5, and not to 641 x kHalf.
    WriteWords(render_device + 380, {641});
    // kHalf is reached at 350 ms, so 349 and 351 lie on either side of the change. At 349 ms the
    // alpha comes from 2 x 0.43625 and is 184; at 351 ms it comes from kOne and is 237.
    for (uint32_t ms : {100u, 349u, 351u, 2000u}) {
        for (bool with_background : {true, false}) {
            WriteWords(screen + 44, {with_background ? 0x7E00BB00u : 0u});
            texture_sizes[0x7E00BB00] = {640, 480};
            Clock(ms, 10);
            texts.clear();
            quads.clear();
            CallThiscall(kTitle, screen, {0, 0});
            double t = T();
            uint32_t colour = Alpha(t < kHalf ? 2 * t : kOne) << 24;
            if (!with_background) colour = 0xFFFFFFFF;
            ASSERT_EQ(texts.size(), 2u);
            EXPECT_EQ(texts[0].text, u"Docks");
            EXPECT_EQ(texts[0].colour, colour) << ms;
            EXPECT_EQ(std::make_tuple(texts[0].x, texts[0].y, texts[0].flags), std::make_tuple(320.0f, 150.0f, 2u));
            EXPECT_EQ(std::make_tuple(texts[1].font, texts[1].x, texts[1].y, texts[1].flags),
                      std::make_tuple(kTitleFont, 320.0f, 48.0f, 2u));
            EXPECT_EQ(texts[1].colour, with_background ? (PulseAlpha() << 24 | 0xFFFFFF) : 0xFFFFFFFFu);
            EXPECT_EQ(quads.size(), with_background ? 1u : 0u);
            if (with_background) {
                EXPECT_EQ(quads[0].Colour(), colour | 0x888888);
            }
        }
    }
    texts.clear();
    WriteWords(screen + 44, {0x7E00BB00u});
    // With both arguments set, the second title text is used and neither text depends on the clock
    // any more: the title is opaque black and the loading text opaque white.
    CallThiscall(kTitle, screen, {1, 1});
    EXPECT_EQ(texts[0].text, u"Docks again");
    EXPECT_EQ(texts[0].colour, 0xFF000000u);
    EXPECT_EQ(texts[1].colour, 0xFFFFFFFFu);
}

TEST_F(DrawingTest, AttractContinueAndPressStartScreens) {
    Clock(777, 10);
    WriteWords(screen + 52, {0x7E000052, 0x7E000056});
    texture_sizes[0x7E000052] = {512, 256};
    texture_sizes[0x7E000056] = {512, 64};
    WriteWords(screen + 60, {0x42800000, 0x42800000, 0x44100000, 0x43A00000});  // {64, 64, 576, 320}
    WriteWords(screen + 92, {0x42800000, 0x43978000, 0x44100000, 0x43B78000});  // {64, 303, 576, 367}
    CallThiscall(kAttract, screen);
    ASSERT_EQ(quads.size(), 2u);
    // The first picture fades in with time and stops at kOne. At 0.97125 it is still rising, with
    // alpha 205; the second picture follows the pulse instead.
    EXPECT_EQ(quads[0].Colour(), Alpha(std::min(T(), static_cast<double>(kOne))) << 24 | 0xFFFFFF);
    EXPECT_EQ(quads[1].Colour(), PulseAlpha() << 24 | 0xFFFFFF);
    EXPECT_EQ(quads[1].v[0][1], 303.0f);

    Key(0x25fe1c, u"Press A");
    WriteWords(screen + 44, {0x7E000044});
    texture_sizes[0x7E000044] = {640, 480};
    quads.clear();
    CallThiscall(kContinue, screen, {0});
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].colour, PulseAlpha() << 24 | 0xFFFFFF);
    EXPECT_EQ(texts[0].font, kTitleFont);
    EXPECT_EQ(texts[0].flags, 2u);
    // Here the centre is the width times the constant from the image, 280, whereas the title
    // screen halves the width as an integer and gets 320.
    EXPECT_EQ(texts[0].x, 640 * kHalf);
    EXPECT_EQ(texts[0].y, 408.0f);
    // The background is opaque from the start on this screen and does not follow the clock.
    EXPECT_EQ(quads[0].Colour(), 0xFF888888u);
    // The two later entries start after the background, with the steady byte above esi.
    for (uint32_t entry : {kContinue15, kContinue16}) {
        texts.clear();
        quads.clear();
        PrepareCall({1});
        const uint32_t top = ctx.esp;
        guest::Push(&ctx, 0x51);
        ctx.esi = screen;
        LookupGuestFunction(entry)(&ctx);
        // The return address and the one argument are popped, eight bytes, whichever of the two
        // entries was used.
        EXPECT_EQ(ctx.esp, top + 8);
        EXPECT_EQ(ctx.esi, 0x51u);
        EXPECT_TRUE(quads.empty());
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].colour, 0xFFFFFFFFu);
    }

    Key(0x25fe68, u"Players");
    Key(0x25fe40, u"Press START\nto play");
    texts.clear();
    CallThiscall(kPressStart, screen);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].x, 576.0f);
    EXPECT_EQ(texts[0].y, 48.0f);
    EXPECT_EQ(texts[0].font, kTitleFont);
    EXPECT_EQ(texts[0].flags, 1u);
    EXPECT_EQ(texts[0].colour, 0xFFFFFFFFu);
    EXPECT_EQ(texts[1].y, 440.0f);  // 480 - two lines of 20
    // Black because the background set earlier in this test is still there; without a background
    // the same text is white.
    EXPECT_EQ(texts[1].colour, 0xFF000000u);
    EXPECT_EQ(texts[1].font, kTitleFont);
}

TEST_F(DrawingTest, StatusLinePulsesUntilDismissed) {
    Key(0x25fe90, u"Loading");
    Key(0x25feb4, u"Loaded");
    Clock(1234, 10);
    CallThiscall(kStatus, screen);
    // The two bytes change both things between the calls: the text becomes "Loaded" and the pulse
    // gives way to a fixed alpha of 66.
    WriteGuest<uint8_t>(screen + 4809, 1);
    WriteGuest<uint8_t>(screen + 4810, 2);
    CallThiscall(kStatus, screen);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].text, u"Loading");
    EXPECT_EQ(texts[0].colour, PulseAlpha() << 24 | 0xFFFFFF);
    EXPECT_EQ(texts[0].flags, 2u);
    EXPECT_EQ(texts[1].text, u"Loaded");
    EXPECT_EQ(texts[1].colour, Alpha(kDismissed) << 24 | 0xFFFFFF);
    EXPECT_EQ(texts[1].x, 72.0f);
    EXPECT_EQ(texts[1].y, 408.0f);
}

TEST_F(DrawingTest, BriefingCyclesHintsRevealsSlidesAndWrapsToTheFirstHint) {
    Key(0x25ffd0, u"Tip 1");
    Key(0x25ffbc, u"Tip");
    // The text table's list: title, two hints.
    uint32_t entries[3];
    for (int i = 0; i < 3; ++i) entries[i] = NewEntry();
    WriteWideText(entries[0], u"Docks");
    WriteWideText(entries[1], u"first");
    WriteWideText(entries[2], u"second");
    WriteWords(entries[0] + 1028, {entries[1]});
    WriteWords(entries[1] + 1028, {entries[2]});
    // The first three words are the title at +672, the first hint at +676 and the current hint at
    // +680. The cycle returns to the word at +676, which is why the title never appears as a hint.
    WriteWords(screen + 384 + 288, {entries[0], entries[1], entries[1], entries[2]});
    WriteWords(screen + 44, {0x7E000044});
    texture_sizes[0x7E000044] = {640, 480};
    // The slides as their loader leaves them: two found, each fade at 0, the first shown.
    WriteWords(screen + 4836, {0x7E000501, 0x7E000502, 0});
    WriteWords(screen + 4848, {0, 0, 0});
    texture_sizes[0x7E000501] = texture_sizes[0x7E000502] = {128, 128};
    // The slide count at +4876 and the index of the last slide revealed at +4880. Slides 0 up to
    // that index are drawn, here just the first.
    WriteWords(screen + 4876, {2, 0});
    WriteWords(screen + 4860, {0x43DC0000, 0x438C0000, 0x440E0000, 0x43CC0000});
    Clock(2000, 40);
    const double dt = 40 * static_cast<double>(kMsToS);

    auto frame = [&] {
        texts.clear();
        quads.clear();
        CallThiscall(kBriefing, screen);
    };
    auto hint_texts = [&] {
        std::vector<std::u16string> out;
        for (const Text& t : texts)
            if (t.font == kTextFont) out.push_back(t.text);
        return out;
    };
    // The first hint wraps at 450 pixels (45 characters of the fake font), once.
    WriteWideText(entries[1], u"first " + std::u16string(40, u'x') + u" then more");
    frame();
    // 450 pixels fit; 460 do not.
    EXPECT_EQ(ReadWideText(entries[1]), u"first\n" + std::u16string(40, u'x') + u" then\nmore");
    EXPECT_EQ(ReadGuest<uint8_t>(entries[1] + 1024), 1u);
    WriteWideText(entries[1], u"first");
    // The frame above already moved the hint clock and the slide fade on by one step, so both
    // return to zero before exact values are checked.
    WriteWords(screen + 4800, {0});
    WriteWords(screen + 4848, {0});
    frame();
    EXPECT_EQ(hint_texts(), (std::vector<std::u16string>{u"first"}));
    EXPECT_EQ(texts[0].text, u"Docks");
    EXPECT_EQ(texts[0].flags, 1u);
    EXPECT_EQ(quads.size(), 2u);  // background and slide 1
    EXPECT_EQ(ReadGuest<float>(screen + 4800), static_cast<float>(dt));
    // The hint clock grows by 0.05, the plain time step, but a slide's fade grows by the step
    // divided by kHintFade: 0.05 / 0.75, about 0.067.
    EXPECT_EQ(ReadGuest<float>(screen + 4848), static_cast<float>(dt / kHintFade));

    // The hint's time is up: the cross-fade starts, the second slide is revealed.
    WriteFloat(screen + 4800, kHintShown + 0.25f);
    frame();
    EXPECT_EQ(ReadWords(screen + 4880, 1)[0], 1u);
    EXPECT_EQ(ReadWords(screen + 680, 1)[0], entries[2]);
    EXPECT_EQ(ReadWords(screen + 4804, 1)[0], entries[1]);
    EXPECT_EQ(hint_texts(), (std::vector<std::u16string>{u"first", u"second"}));
    // The fade share uses the clock as it stood before this frame's step: 0.25 / 0.75 is one
    // third. The outgoing hint gets kOne less that share, alpha 167, and the incoming one alpha
    // 70.
    const double f = 0.25 / kHintFade;
    std::vector<uint32_t> hint_colours;
    for (const Text& t : texts)
        if (t.font == kTextFont) hint_colours.push_back(t.colour);
    EXPECT_EQ(hint_colours, (std::vector<uint32_t>{Alpha(kOne - f) << 24, Alpha(f) << 24}));
    EXPECT_EQ(quads.size(), 2u) << "the slides were drawn before the reveal";

    // The fade is over: the second hint alone; then its time runs out and the cycle goes
    // back to the first hint (not to the title).
    WriteFloat(screen + 4800, kHintShown + kHintFade);
    frame();
    EXPECT_EQ(hint_texts(), (std::vector<std::u16string>{u"second"}));
    // The end of the cross-fade clears both the running byte and the previous-hint word, so later
    // frames draw the current hint alone.
    EXPECT_EQ(ReadGuest<uint8_t>(screen + 4808), 0u);
    EXPECT_EQ(ReadWords(screen + 4804, 1)[0], 0u);
    ASSERT_EQ(quads.size(), 3u);
    // The second slide is shifted left by kSlideStep, from 440 to 416.5.
    EXPECT_EQ(quads[2].v[0][0], 440.0f - kSlideStep);
    // The revealed slide fades in from 0 over hint_fade.
    EXPECT_EQ(quads[2].Colour(), 0x00FFFFFFu);
    EXPECT_EQ(ReadGuest<float>(screen + 4852), static_cast<float>(dt / kHintFade));
    // Exactly the shown time is enough to move on; the clock does not have to pass it.
    WriteFloat(screen + 4800, kHintShown);
    frame();
    EXPECT_EQ(ReadWords(screen + 680, 1)[0], entries[1]);
    EXPECT_EQ(ReadWords(screen + 4880, 1)[0], 1u) << "no third slide to reveal";

    // Once loading has finished: the prompt fades in with its icon.
    Key(0x25fff0, u"Press A");
    WriteWords(screen + 48, {0x7E000048});
    texture_sizes[0x7E000048] = {32, 32};
    WriteGuest<uint8_t>(screen + 4809, 1);
    // The prompt has a clock of its own. This frame draws it at 0.5, alpha 105, and only then adds
    // the step of 0.05.
    WriteFloat(screen + 4812, 0.5f);
    frame();
    EXPECT_EQ(texts.back().text, u"Press A");
    EXPECT_EQ(texts.back().colour, Alpha(0.5) << 24 | 0xFFFFFF);
    EXPECT_EQ(quads.back().Colour(), Alpha(0.5) << 24 | 0xFFFFFF);
    EXPECT_EQ(ReadGuest<float>(screen + 4812), static_cast<float>(0.5 + dt));
}

// The header is drawn first in the given colour at (71, 101), then in white with the same alpha at
// (72, 100), so the first copy shows as a shadow. The entry stored as first hint gets "Tip 1",
// another entry "Tip".
TEST_F(DrawingTest, AHintDrawsItsHeaderTwiceAndItsWrappedText) {
    Key(0x25ffd0, u"Tip 1");
    Key(0x25ffbc, u"Tip");
    const uint32_t first = NewEntry(), other = NewEntry();
    WriteWideText(first, u"alpha");
    WriteWideText(other, u"beta");
    WriteWords(screen + 384 + 292, {first});
    struct Row {
        uint32_t entry, background;
        std::u16string header;
        uint32_t text_colour;
    } rows[] = {{first, 0x7E000044, u"Tip 1", 0x5A000000}, {other, 0x7E000044, u"Tip", 0x5A000000},
                {other, 0, u"Tip", 0xFFFFFFFF}};
    for (const Row& r : rows) {
        texts.clear();
        WriteWords(screen + 44, {r.background});
        // Cleared for each row, since `other` is used twice and its byte would still be set from
        // the row before.
        WriteGuest<uint8_t>(r.entry + 1024, 0);
        CallThiscall(0x170e10, screen, {r.entry, 0x5A000000});
        ASSERT_EQ(texts.size(), 3u);
        EXPECT_EQ(texts[0].text, r.header);
        EXPECT_EQ(texts[0].font, kTitleFont);
        EXPECT_EQ(std::make_tuple(texts[0].x, texts[0].y, texts[0].colour, texts[0].flags),
                  std::make_tuple(71.0f, 101.0f, 0x5A000000u, 0u));
        EXPECT_EQ(texts[1].text, r.header);
        EXPECT_EQ(std::make_tuple(texts[1].x, texts[1].y, texts[1].colour, texts[1].flags),
                  std::make_tuple(72.0f, 100.0f, 0x5AFFFFFFu, 0u));
        EXPECT_EQ(texts[2].font, kTextFont);
        EXPECT_EQ(std::make_tuple(texts[2].x, texts[2].y, texts[2].colour, texts[2].flags),
                  std::make_tuple(72.0f, 145.0f, r.text_colour, 0u));
        EXPECT_EQ(ReadGuest<uint8_t>(r.entry + 1024), 1u) << "wrapped with the entry";
    }
    // Without its header text only the hint's text; a null entry draws nothing.
    table.erase(0x25ffbc);
    texts.clear();
    CallThiscall(0x170e10, screen, {other, 0x5A000000});
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, u"beta");
    texts.clear();
    CallThiscall(0x170e10, screen, {0, 0x5A000000});
    EXPECT_TRUE(texts.empty());
}

TEST_F(DrawingTest, BriefingTitleFadesHoldsAndPromptEdges) {
    Key(0x25ffd0, u"Tip 1");
    uint32_t entries[3];
    for (int i = 0; i < 3; ++i) entries[i] = NewEntry();
    WriteWideText(entries[0], u"Docks");
    WriteWideText(entries[1], u"first");
    WriteWideText(entries[2], u"second");
    WriteWords(entries[1] + 1028, {entries[2]});
    WriteWords(screen + 384 + 288, {entries[0], entries[1], entries[2]});
    WriteWords(screen + 44, {0x7E000044});
    texture_sizes[0x7E000044] = {640, 480};
    texture_sizes[0x7E000501] = {128, 128};
    // Slide 0 close to full (it stops at one), slide 1 without a picture (its fade stays).
    WriteWords(screen + 4836, {0x7E000501, 0, 0});
    WriteFloat(screen + 4848, 1.1f);
    WriteFloat(screen + 4852, 0.5f);
    // The index is already 1, so both slides take part in the frame even though the second has no
    // texture.
    WriteWords(screen + 4876, {2, 1});
    WriteWords(screen + 4860, {0x43DC0000, 0x438C0000, 0x440E0000, 0x43CC0000});
    Clock(300, 50);  // t = 0.375: below half, so the background fades at 2t; the title at t
    const double t = T(), dt = 50 * static_cast<double>(kMsToS);
    auto frame = [&] {
        texts.clear();
        quads.clear();
        CallThiscall(kBriefing, screen);
    };
    auto hint_colours = [&] {
        std::vector<uint32_t> out;
        for (const Text& x : texts)
            if (x.font == kTextFont) out.push_back(x.colour);
        return out;
    };
    frame();
    ASSERT_EQ(quads.size(), 2u);
    EXPECT_EQ(quads[0].Colour(), Alpha(2 * t) << 24 | 0x888888);
    // Slide 0 at the slide rectangle itself, in its fade amount's alpha.
    EXPECT_EQ(std::vector<float>({quads[1].v[0][0], quads[1].v[0][1], quads[1].v[2][0], quads[1].v[2][1]}),
              std::vector<float>({440, 280, 568, 408}));
    // Drawn with the amount before the step, alpha 232. Afterwards 1.1 + 0.0625 / 0.75 would be
    // about 1.18, so the stored fade stops at kOne.
    EXPECT_EQ(quads[1].Colour(), Alpha(1.1f) << 24 | 0xFFFFFF);
    EXPECT_EQ(ReadGuest<float>(screen + 4848), kOne);
    EXPECT_EQ(ReadGuest<float>(screen + 4852), 0.5f);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0].text, u"Docks");
    // The title and the hint use the time itself, alpha 79 at 0.375, while the background uses
    // twice the time and is already at 158.
    EXPECT_EQ(std::make_tuple(texts[0].font, texts[0].x, texts[0].y, texts[0].colour),
              std::make_tuple(kTitleFont, 576.0f, 48.0f, Alpha(t) << 24 | 0xFFFFFF));
    EXPECT_EQ(hint_colours(), (std::vector<uint32_t>{Alpha(t) << 24}));

    // A pressed button holds the current hint past its time; no fade starts.
    WriteFloat(screen + 4800, kHintShown + 0.5f);
    WriteGuest<uint8_t>(screen + 4810, 1);
    frame();
    EXPECT_EQ(ReadGuest<uint8_t>(screen + 4808), 0u);
    EXPECT_EQ(ReadWords(screen + 680, 1)[0], entries[2]);
    EXPECT_EQ(hint_colours(), (std::vector<uint32_t>{Alpha(t) << 24}));
    // Released again, because a held button would keep the next two parts from starting a fade.
    WriteGuest<uint8_t>(screen + 4810, 0);

    // No current entry: the fade goes to the first hint and, with no previous hint,
    // draws none while it runs.
    WriteWords(screen + 680, {0});
    WriteFloat(screen + 4800, kHintShown + 0.25f);
    frame();
    EXPECT_EQ(ReadWords(screen + 680, 1)[0], entries[1]);
    EXPECT_EQ(ReadWords(screen + 4804, 1)[0], 0u);
    EXPECT_TRUE(hint_colours().empty());

    // Without a background both hints of a fade are white.
    WriteGuest<uint8_t>(screen + 4808, 0);
    WriteWords(screen + 44, {0});
    WriteFloat(screen + 4800, kHintShown + 0.25f);
    frame();
    EXPECT_EQ(ReadWords(screen + 4804, 1)[0], entries[1]);
    EXPECT_EQ(hint_colours(), (std::vector<uint32_t>{0xFFFFFFFF, 0xFFFFFFFF}));

    // The level-start prompt once it has faded in: white, and its clock no longer grows.
    Key(0x26001c, u"Press A to start");
    Key(0x25fff0, u"Press A");
    WriteWords(screen + 48, {0x7E000048});
    texture_sizes[0x7E000048] = {32, 32};
    // With this word set to 1 the level-start text is chosen, although the text of the ordinary
    // prompt is registered too.
    WriteWords(screen + 124, {1});
    WriteGuest<uint8_t>(screen + 4809, 1);
    WriteFloat(screen + 4812, kOne);
    WriteFloat(screen + 4800, 1.5f);
    frame();
    EXPECT_EQ(texts.back().text, u"Press A to start");
    // Fully opaque, 255, and not the 237 that Alpha(kOne) would give.
    EXPECT_EQ(texts.back().colour, 0xFFFFFFFFu);
    EXPECT_EQ(quads.back().Colour(), 0xFFFFFFFFu);
    EXPECT_EQ(ReadGuest<float>(screen + 4812), kOne);
    // The prompt was laid out against the icon: (640 - 64) - 160, (480 - 48) - 20.
    EXPECT_EQ(ReadGuest<float>(screen + 4816), 416.0f);
    EXPECT_EQ(ReadGuest<float>(screen + 4820), 412.0f);
    // The gap between icon and prompt is 16 pixels here, against 20 on the message screen, so the
    // left edge is 368.
    EXPECT_EQ(ReadGuest<float>(screen + 108), 416.0f - 32 - 16);
    // The hint clock goes on by 0.0625 while the prompt's clock stands still at its limit.
    EXPECT_EQ(ReadGuest<float>(screen + 4800), static_cast<float>(1.5 + dt));
}

TEST_F(DrawingTest, PressStartNeedsBothTextsAndTheMessageScreenItsPrompt) {
    Key(0x25fe40, u"Press START");
    CallThiscall(kPressStart, screen);
    EXPECT_TRUE(texts.empty()) << "without the heading nothing is written";
    Key(0x25fe68, u"Players");
    CallThiscall(kPressStart, screen);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1].colour, 0xFFFFFFFFu) << "white without a background";
    // Centred with the image's constant, which gives 280 for a width of 640.
    EXPECT_EQ(texts[1].x, 640 * kHalf);

    // The message screen without its prompt text: no layout, the icon at the rectangle it has.
    const uint32_t icon = 0x7E0001C0;
    WriteWords(screen + 48, {icon});
    texture_sizes[icon] = {41, 30};
    // The left edge is below the threshold, so a layout is due; without a prompt text there is
    // nothing to measure and the rectangle must stay as it is.
    WriteWords(screen + 108, {0xC2C80000, 0x43480000, 0xC2A00000, 0x43700000});  // {-100, 200, -80, 240}
    const uint32_t message = AllocData(64);
    WriteWideText(message, u"hello");
    WriteWords(screen + 4828, {message});
    texts.clear();
    quads.clear();
    CallThiscall(kMessage, screen);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, u"hello");
    EXPECT_EQ(ReadGuest<float>(screen + 108), -100.0f);
    ASSERT_EQ(quads.size(), 1u);
    EXPECT_EQ(quads[0].v[0][0], -100.0f);
    EXPECT_EQ(quads[0].v[0][1], 200.0f);

    // A message whose allocation failed (+4828 = 0): nothing is wrapped or written, the
    // laid-out byte stays clear, and the icon is still drawn.
    WriteWords(screen + 4828, {0});
    WriteGuest<uint8_t>(screen + 4832, 0);
    texts.clear();
    quads.clear();
    measured_fonts.clear();
    CallThiscall(kMessage, screen);
    EXPECT_TRUE(texts.empty());
    // No text was measured either, so the routine leaves the message alone before wrapping and
    // does not read through the null address.
    EXPECT_TRUE(measured_fonts.empty());
    EXPECT_EQ(ReadGuest<uint8_t>(screen + 4832), 0u);
    EXPECT_EQ(quads.size(), 1u);
}

// The shared screen values: the unsigned conversion takes the image's bias (1.5 x 2^32
// here, so that a plain unsigned conversion differs), and the allocator blocks go through
// the allocator object's slots 0 (with the usual tag) and 2.
class ScreenValuesTest : public GuestFixture {};

// The bias is added only when the top bit is set: 0x7FFFFFFF converts unchanged, while 0x80000000
// becomes -2147483648 + 6442450944 = 4294967296.
TEST_F(ScreenValuesTest, UnsignedCountsAndAllocatorBlocks) {
    WriteFloat(0x2353f8, 6442450944.0f);
    struct Row {
        uint32_t count;
        double expected;
    } rows[] = {{0, 0.0}, {0x7FFFFFFF, 2147483647.0}, {0x80000000, -2147483648.0 + 6442450944.0},
                {0xFFFFFFFF, -1.0 + 6442450944.0}};
    for (const Row& r : rows) EXPECT_EQ(guest::UnsignedToDouble(r.count), r.expected) << r.count;
    EXPECT_EQ(guest::F32Word(1.0 + 1e-12), 0x3F800000u);  // rounded to f32 first
    EXPECT_EQ(guest::screen::Rounded(0.1), static_cast<double>(0.1f));

    const uint32_t allocator = AllocData(8), vtable = AllocData(16);
    WriteWords(allocator, {vtable});
    // The helpers find the allocator through this word, then its table through the object's first
    // word, so all three levels have to be in place before the first call.
    WriteGuestU32(0x2961a0, allocator);
    std::vector<std::vector<uint32_t>> calls;
    WriteWords(vtable, {FakeAt(Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                   // The word at esp is the return address. Recording it shows that the address
                   // handed to the helper is the one the allocator sees as its caller.
                   calls.push_back({c->ecx, a[0], a[1], ReadGuestU32(c->esp)});
                   return 0xB10C0000u;
               }))});
    // Slot 2 is eight bytes into the table, with four bytes to a slot. Freeing passes the block
    // alone, without the tag that allocation adds.
    WriteWords(vtable + 8, {FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                   calls.push_back({c->ecx, a[0], ReadGuestU32(c->esp)});
                   return 0u;
               }))});
    PrepareCall({});
    EXPECT_EQ(guest::screen::AllocatorAllocate(&ctx, 0x16fc11, 0x5E4), 0xB10C0000u);
    guest::screen::AllocatorFree(&ctx, 0x16fc22, 0xB10C0000u);
    EXPECT_EQ(calls, (std::vector<std::vector<uint32_t>>{{allocator, 0x5E4, 0x2295b8, 0x16fc11},
                                                         {allocator, 0xB10C0000u, 0x16fc22}}));
}

}  // namespace
