// The movie player against a recording video library and Direct3D library: playing to the
// end, looping, skipping, returning at once, the drawn quad and its states, and subtitles
// read from a file written here (fades, command entries run once, appending on reopen).
#include <cmath>
#include <deque>
#include <map>
#include <string>

#include "file_fakes.h"
#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/runtime_ftol.h"

namespace {

// Guest addresses of the routines the tests call. The subtitle load, current and free routines
// take `player + 24`, the list head inside the player, as their `this`, while kSubDraw takes the
// player itself. kTexCreate and kDrawTexture are plain cdecl calls on a texture record.
constexpr uint32_t kConstruct = 0x17b8e0, kClose = 0x17b9a0, kOpen = 0x17ba20, kStart = 0x17bc60, kStep = 0x17bc00,
                   kSkip = 0x17b330, kRender = 0x17bb30, kDecode = 0x17b340, kTexCreate = 0x17ca60,
                   kDrawTexture = 0x17cc70, kDrawQuad = 0x17cb80, kSubLoad = 0x17b500, kSubCurrent = 0x17b3c0,
                   kSubFree = 0x17b6a0, kSubDraw = 0x17b6f0;
// Fakes.
constexpr uint32_t kVOpen = 0x20a550, kVClose = 0x20b5f0, kVDecode = 0x2095f0, kVCopy = 0x208fe0,
                   kVTiming = 0x209cf0, kVGoto = 0x20b520, kVNext = 0x20b340, kVSummary = 0x209fc0,
                   kVRealtime = 0x20a190, kVError = 0x208a90, kCreateTexture = 0x1aef70, kLockRect = 0x1b0d60,
                   kRelease = 0x1b0b80, kClear = 0x1b35f0, kCull = 0x1b1480, kPresent = 0x1b3530, kPut2 = 0x1b11e0,
                   kShader = 0x1b43e0, kSetTexture = 0x1b0160, kDrawUp = 0x1b23d0, kResetState = 0x11ed50,
                   kTextInit = 0x16baa0, kExtent = 0x17beb0, kFontBegin = 0x17bfd0, kFontDraw = 0x17c240,
                   kFontEnd = 0x17c210, kWideLength = 0x17ede0, kWideCopy = 0x17ed3c, kFtol = 0x18e9bc,
                   kNoop = 0x4b140;

// Each of these values is a short binary fraction, so widening from float to double loses nothing
// and the expectations can repeat the arithmetic exactly. Because SetUp writes them into guest
// memory, a result that used some other constant would differ from the expected one.
constexpr float kHalf = 0.4375f, kUnit = 1.125f, kThreshold = 0.0625f, kAlphaScale = 211.5f, kMargin = 37.5f;
constexpr double kFadeIn = 0.40625, kBlendBelow = 0.984375, kTolerance = 0.0078125;

// One recorded call of the font draw routine. The position words are turned back into floats and
// the text is read during the call, so later changes to the guest's memory do not affect the
// record.
struct TextDraw {
    float x, y;
    uint32_t colour;
    std::u16string text;
    uint32_t flags;
};

// The fakes write what happened into `log` in call order, and the tests compare either the whole
// log or its draw lines. Results of the fakes are steered through `timing`, `files_present`,
// `create_result` and the words of the `video` record, which a test may change between calls.
class MovieTest : public FileFixture {
protected:
    void SetUp() override {
        FileFixture::SetUp();
        InstallAllocator();
        // The constants go to the addresses the guest code reads them from, before the first guest
        // call. A test that needs other values has to change the constant itself, since the
        // expected numbers are computed from the same names.
        WriteFloat(0x22f334, kHalf);
        WriteFloat(0x22f1d4, kUnit);
        WriteFloat(0x22a038, kThreshold);
        WriteDouble(0x2311c8, kFadeIn);
        WriteFloat(0x23db40, kAlphaScale);
        WriteFloat(0x263040, kMargin);
        WriteDouble(0x263250, kBlendBelow);
        WriteDouble(0x237e68, kTolerance);
        WriteText(0x25fad4, "r");
        WriteText(0x26302c, "%f %f %x");
        WriteWideText(0x263044, u"cmd %s");
        WriteText(0x263108, "cannot open %s");
        WriteText(0x2630e4, "because %s");
        WriteText(0x263060, "no subtitles %s");
        WriteText(0x485df0, "video error");
        // This marker word has to come back as the second argument of each client command call,
        // which the command fake below checks.
        WriteWords(0x296190, {0x10C0DE});

        // Of the render device, the tests rely on the Direct3D word at +36 and the screen size at
        // +380, here 640 by 480. The expected quad and subtitle positions are worked out from that
        // size.
        render_device = AllocData(400);
        WriteWords(render_device + 36, {0xD3D});
        WriteWords(render_device + 380, {640, 480});
        client = AllocData(2048);
        // The client's first word points to its method table, and slot 27 is the method that runs
        // a command text. It checks `ecx` as well, so a call made with the wrong object fails the
        // test.
        uint32_t vtable = AllocData(4 * 32);
        WriteWords(client, {vtable});
        WriteWords(vtable + 4 * 27, {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                          EXPECT_EQ(c->ecx, client);
                                          EXPECT_EQ(a[1], 0x10C0DEu);
                                          commands.push_back(ReadWideText(a[0]));
                                          return 0u;
                                      }))});
        // Word by word: width, height, frame count at +8, current frame at +12, a time at +16,
        // then rate and divisor at +20 and +24. Tests change the frame or the time by writing here
        // directly.
        video = AllocData(64);
        WriteWords(video, {320, 200, 5, 1, 700, 30, 2});  // 700 ms at 30 / 2: t = 700 / 30 x 2

        // Every successful open hands out the same record, so opening again does not by itself put
        // the frame number back to 1.
        Fake(kVOpen, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 log.push_back("open " + ReadText(a[0]) + " " + std::to_string(a[1]));
                 return files_present.count(ReadText(a[0])) ? video : 0u;
             }));
        // Logs 1 for the open video and 0 for another handle, so closing with nothing open shows
        // up as "close 0".
        Fake(kVClose, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 log.push_back("close " + std::to_string(a[0] == video));
                 return 0u;
             }));
        Fake(kVDecode, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>&) {
                 log.push_back("decode " + std::to_string(Frame()));
                 return 0u;
             }));
        Fake(kVCopy, Stdcall(7, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 copies.push_back(a);
                 return 0u;
             }));
        // Answers are taken from the front of `timing`: 0 means a frame is due, 1 means wait. With
        // the queue empty every frame is due, so a play loop that waits on this call cannot hang.
        Fake(kVTiming, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>&) {
                 uint32_t r = 0;
                 if (!timing.empty()) r = timing.front(), timing.pop_front();
                 return r;
             }));
        // Frames count from 1, so a request for frame 0 lands on frame 1.
        Fake(kVGoto, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 WriteWords(video + 12, {a[1] == 0 ? 1 : a[1]});
                 return 0u;
             }));
        // Moving past the last frame wraps to the first: with 5 frames, 4 goes to 5 and 5 goes to
        // 1. The player's end test therefore has to act before the wrap.
        Fake(kVNext, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>&) {
                 uint32_t next = Frame() + 1;
                 WriteWords(video + 12, {next > ReadGuestU32(video + 8) ? 1 : next});
                 return 0u;
             }));
        // The rate and divisor are written at the same offsets, +20 and +24, in the caller's
        // summary block as they have in the video record.
        Fake(kVSummary, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 WriteWords(a[1] + 20, {ReadGuestU32(video + 20), ReadGuestU32(video + 24)});
                 return 0u;
             }));
        Fake(kVRealtime, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 WriteWords(a[1], {ReadGuestU32(video + 16)});
                 return 0u;
             }));
        Fake(kVError, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0x485df0u; }));
        // The last argument is the address for the new texture and is left out of `created`. A
        // handle is stored there even when `create_result` reports a failure, so the failure test
        // can tell whether the player goes by the result or by the stored word.
        Fake(kCreateTexture, Stdcall(7, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 created = {a.begin(), a.end() - 1};
                 WriteWords(a[6], {0x7E000001});
                 return create_result;
             }));
        // The pitch is 1280 bytes, 320 pixels of 4 bytes, and the bits address is a marker. Both
        // must reappear in the arguments of the copy call.
        Fake(kLockRect, Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], 0x7E000001u);
                 WriteWords(a[2], {1280, 0xB175});
                 return 0u;
             }));
        Fake(kRelease, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 log.push_back("release " + std::to_string(a[0]));
                 return 0u;
             }));
        Fake(kClear, Stdcall(6, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[4], 0x3F800000u);
                 log.push_back("clear " + std::to_string(a[2]));
                 return 0u;
             }));
        Fake(kCull, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
        Fake(kPresent, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>&) {
                 log.push_back("present");
                 return 0u;
             }));
        // This routine takes its two values in `ecx` and `edx`, so there are no stack arguments to
        // remove. The fake pops just the 4-byte return address itself instead of going through the
        // Stdcall wrapper.
        Fake(kPut2, [this](GuestContext* c) {
            puts.push_back({c->ecx, c->edx});
            c->esp += 4;
        });
        Fake(kShader, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
        Fake(kSetTexture, Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
        // A draw is 4 vertices of 28 bytes, that is 7 floats each and 112 bytes together. They are
        // copied during the call, because the guest may reuse the buffer afterwards.
        Fake(kDrawUp, Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], 6u);
                 EXPECT_EQ(a[1], 4u);
                 EXPECT_EQ(a[3], 28u);
                 std::vector<float> v(28);
                 std::memcpy(v.data(), GuestPtr(a[2]), 112);
                 quads.push_back(v);
                 log.push_back("draw " + std::to_string(Frame()));
                 return 0u;
             }));
        Fake(kResetState, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 EXPECT_EQ(c->ecx, render_device);
                 log.push_back("reset");
                 return 0u;
             }));
        Fake(kTextInit, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, client);
                 EXPECT_EQ(a[0], render_device);
                 ++text_inits;
                 return 0u;
             }));
        // The height of 44.25 enters the expected y of a subtitle. The width of 99 does not enter
        // the expected x, which is a fixed share of the screen width.
        Fake(kExtent, Stdcall(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, client + 1512);
                 WriteFloat(a[1], 99.0f);
                 WriteFloat(a[2], 44.25f);
                 return 0u;
             }));
        Fake(kFontBegin, Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                 log.push_back("begin");
                 return 0u;
             }));
        Fake(kFontEnd, Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                 log.push_back("end");
                 return 0u;
             }));
        Fake(kFontDraw, Stdcall(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, client + 1512);
                 texts.push_back({Float(a[0]), Float(a[1]), a[2], ReadWideText(a[3]), a[4]});
                 return 0u;
             }));
        Fake(kWideLength, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 return static_cast<uint32_t>(ReadWideText(a[0]).size());
             }));
        Fake(kWideCopy, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 WriteWideText(a[0], ReadWideText(a[1]));
                 return a[0];
             }));
        Fake(kFtol, RuntimeFtol);
        // Returning the incoming `eax` leaves the register as it was, so a caller that still holds
        // a value there keeps it.
        Fake(kNoop, Cdecl(0, [](GuestContext* c, const std::vector<uint32_t>&) { return c->eax; }));

        player = AllocData(52);
        // The fill makes a field the constructor forgets show up as 0xCD bytes instead of passing
        // by luck as 0.
        std::memset(GuestPtr(player), 0xCD, 52);
        movie_name = AllocData(64);
        sub_name = AllocData(64);
        WriteText(movie_name, "d:\\movies\\intro.bik");
        WriteText(sub_name, "d:\\movies\\intro.sub");
        files_present.insert("d:\\movies\\intro.bik");
        // Each test therefore starts with a constructed player on which nothing is open, and the
        // constructor test below just inspects the outcome.
        CallThiscall(kConstruct, player, {render_device, client});
    }

    // These two helpers move the bits and do not convert the number: Word(1.0f) is 0x3F800000, not
    // 1. Float arguments of guest calls have to be passed this way.
    static float Float(uint32_t w) {
        float f;
        std::memcpy(&f, &w, 4);
        return f;
    }
    static uint32_t Word(float f) {
        uint32_t w;
        std::memcpy(&w, &f, 4);
        return w;
    }
    uint32_t Frame() { return ReadGuestU32(video + 12); }
    // Bytes of the player used by the tests: +5 is set while playing, +6 while looping, +7 holds
    // the picture, and +36 says whether subtitles are shown. The words around them are the render
    // device at +0, offsets at +8, scales at +16, the subtitle list's first, last and current
    // entry from +24, the client at +40, the video at +44 and the texture record at +48.
    uint8_t Byte(uint32_t offset) { return ReadGuest<uint8_t>(player + offset); }
    // The last two arguments are the byte that shows subtitles, here on, and the open flag, here
    // off. Without subtitles the name is passed as 0.
    uint32_t Open(bool with_subtitles = true) {
        return CallThiscall(kOpen, player, {movie_name, with_subtitles ? sub_name : 0u, 1, 0});
    }
    std::vector<std::string> Draws() {
        std::vector<std::string> out;
        for (const std::string& s : log)
            if (s.rfind("draw", 0) == 0) out.push_back(s);
        return out;
    }

    uint32_t render_device = 0, client = 0, video = 0, player = 0, movie_name = 0, sub_name = 0;
    uint32_t create_result = 0;
    int text_inits = 0;
    // Names the video library can open. This is separate from the fixture's `files`, which
    // supplies the subtitle file, so a test can have one without the other.
    std::set<std::string> files_present;
    std::deque<uint32_t> timing;
    std::vector<std::string> log;
    std::vector<std::vector<uint32_t>> copies;
    std::vector<uint32_t> created;
    std::vector<std::pair<uint32_t, uint32_t>> puts;
    std::vector<std::vector<float>> quads;
    std::vector<TextDraw> texts;
    std::vector<std::u16string> commands;
};

TEST_F(MovieTest, ConstructingSetsTheTablesAndLoadsTheClientsFonts) {
    // This table gives the library's copy format for each texture index: index 0 gives 3 and index
    // 1 gives 5, and both values are seen in the copy calls checked further down.
    EXPECT_EQ(ReadWords(0x4798a8, 6), (std::vector<uint32_t>{3, 5, 9, 10, 8, 7}));
    EXPECT_EQ(text_inits, 1);
    EXPECT_EQ(ReadWords(player, 1)[0], render_device);
    // The two offsets start at 0 and the two scales at 1.0, whose bits are 0x3F800000.
    EXPECT_EQ(ReadWords(player + 8, 4), (std::vector<uint32_t>{0, 0, 0x3F800000, 0x3F800000}));
    EXPECT_EQ(ReadWords(player + 24, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(ReadWords(player + 40, 3), (std::vector<uint32_t>{client, 0, 0}));
    // Joined by OR, the bytes give 0 just when each of them is 0.
    EXPECT_EQ(Byte(4) | Byte(5) | Byte(6) | Byte(7) | Byte(36), 0);
}

TEST_F(MovieTest, PlayingStopsAtTheLastFrameButOneAsTheLibraryCountsThem) {
    ASSERT_EQ(Open(false), 1u);
    EXPECT_EQ(log.front(), "close 0");  // nothing was open: close(0)
    EXPECT_EQ(created, (std::vector<uint32_t>{320, 200, 1, 0, 0x1E, 0}));
    EXPECT_EQ(ReadWords(0x4798f0, 1)[0], 1u);
    // Returning at once: one step, still playing.
    EXPECT_EQ(CallThiscall(kStart, player, {0, 1}), 1u);
    EXPECT_EQ(Byte(5), 1);
    EXPECT_EQ(Draws(), (std::vector<std::string>{"draw 1"}));
    // A step with no frame due draws nothing.
    timing = {1};
    CallThiscall(kStep, player, {1});
    EXPECT_EQ(Draws().size(), 1u);
    while (Byte(5) != 0) CallThiscall(kStep, player, {1});
    // Frames 1 to 3 are drawn: after frame 3 the library's next-frame step reports frame
    // 4 = count - 1, and the end test stops there; frames 4 and 5 are not drawn.
    EXPECT_EQ(Draws(), (std::vector<std::string>{"draw 1", "draw 2", "draw 3"}));
    EXPECT_EQ(Frame(), 4u);
    ASSERT_FALSE(copies.empty());
    EXPECT_EQ(copies[0], (std::vector<uint32_t>{video, 0xB175, 1280, 200, 0, 0, 3}));
    // Inside the call: plays to the same end, waiting passes included.
    log.clear();
    // One due frame, two waiting passes, then due again; once the queue is empty the rest are due
    // as well. The video stands at frame 4 from the run before, so the expected "draw 1" also
    // shows that a start rewinds.
    timing = {0, 1, 1, 0};
    EXPECT_EQ(CallThiscall(kStart, player, {0, 0}), 1u);
    EXPECT_EQ(Byte(5), 0);
    EXPECT_EQ(Draws(), (std::vector<std::string>{"draw 1", "draw 2", "draw 3"}));
    EXPECT_EQ(log[0], "clear 243");
}

TEST_F(MovieTest, LoopingNeverEndsByItselfAndSkipEndsIt) {
    ASSERT_EQ(Open(false), 1u);
    CallThiscall(kStart, player, {1, 1});
    // Twelve steps over a video of five frames pass its end at least twice. With the draw made by
    // the start itself that is 13 draws, one for every step.
    for (int i = 0; i < 12; ++i) CallThiscall(kStep, player, {0});
    EXPECT_EQ(Byte(5), 1);
    EXPECT_EQ(Draws().size(), 13u);
    EXPECT_EQ(std::count(log.begin(), log.end(), "present"), 1) << "only the first step presented";
    EXPECT_EQ(CallThiscall(kSkip, player), 1u);
    EXPECT_EQ(Byte(5) | Byte(6), 0);
}

// Holding: a step draws the current texture again without asking for a due frame,
// decoding or moving the video on; the end test still runs.
TEST_F(MovieTest, AHoldingStepRedrawsWithoutDecodingOrMovingOn) {
    ASSERT_EQ(Open(false), 1u);
    CallThiscall(kStart, player, {0, 1});
    // The hold byte is set directly in the player's memory, after the start has drawn the first
    // frame.
    WriteGuestU8(player + 7, 1);
    const uint32_t frame = Frame();
    log.clear();
    timing = {1};  // would mean no frame due
    CallThiscall(kStep, player, {0});
    // Comparing the whole log rules out a decode and, as the step was called with 0, a present
    // too.
    EXPECT_EQ(log, (std::vector<std::string>{"draw " + std::to_string(frame)}));
    EXPECT_EQ(Frame(), frame);
    // The waiting answer is still in the queue, which proves that the step did not ask the library
    // for its timing.
    EXPECT_EQ(timing.size(), 1u);
    EXPECT_EQ(Byte(5), 1);
    // Puts the video at frame 4 of 5, the frame at which playing ends, so the next holding step
    // must clear the playing byte.
    WriteWords(video + 12, {ReadGuestU32(video + 8) - 1});
    CallThiscall(kStep, player, {0});
    EXPECT_EQ(Byte(5), 0);
}

TEST_F(MovieTest, OpenAndStartFailures) {
    // Not open: start changes nothing.
    EXPECT_EQ(CallThiscall(kStart, player, {1, 1}), 0u);
    EXPECT_EQ(Byte(5) | Byte(6), 0);
    // A missing video.
    files_present.clear();
    EXPECT_EQ(Open(), 0u);
    EXPECT_EQ(ReadWords(player + 44, 1)[0], 0u);
    // A texture record that cannot be made: 0 with the video open.
    files_present.insert("d:\\movies\\intro.bik");
    // The allocation of the record fails after the library has already opened the video. The
    // player keeps the handle at +44, which is what lets a later close or open release it.
    fail_malloc = true;
    EXPECT_EQ(Open(), 0u);
    EXPECT_EQ(ReadWords(player + 44, 2), (std::vector<uint32_t>{video, 0}));
    EXPECT_EQ(Byte(4), 0);
    // A Direct3D texture that fails is kept as 0 in its record; the open succeeds.
    fail_malloc = false;
    create_result = 0x8007000E;
    EXPECT_EQ(Open(), 1u);
    // The word at +20 of a texture record is the Direct3D texture. The fake did store a handle, so
    // a 0 here means that the failed result was acted on.
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(player + 48) + 20), 0u);
    // The open flag asks the library for 0x2000; the shown byte is kept at +36.
    auto opened = [this] {
        for (const std::string& s : log)
            if (s.rfind("open ", 0) == 0) return s;
        return std::string();
    };
    log.clear();
    // The low byte of 0x301 is 1, so the flag counts as set and the library is asked for 8192,
    // which is 0x2000.
    EXPECT_EQ(CallThiscall(kOpen, player, {movie_name, 0, 0, 0x301}), 1u);
    EXPECT_EQ(opened(), "open d:\\movies\\intro.bik 8192");
    EXPECT_EQ(Byte(36), 0);
    log.clear();
    EXPECT_EQ(CallThiscall(kOpen, player, {movie_name, 0, 0x201, 0x100}), 1u);
    EXPECT_EQ(opened(), "open d:\\movies\\intro.bik 0") << "only the low byte is the flag";
    // The argument was 0x201, and its low byte, 1, is what is kept.
    EXPECT_EQ(Byte(36), 1);
    // Without a render device nothing opens.
    WriteWords(player, {0});
    EXPECT_EQ(Open(), 0u);
}

TEST_F(MovieTest, TheFrameIsAScaledCentredQuad) {
    ASSERT_EQ(Open(false), 1u);
    // The offsets are shares of the scaled picture size, not pixels: 0.125 of a picture 480 wide
    // moves it 60 to the right.
    WriteFloat(player + 8, 0.125f);
    WriteFloat(player + 12, -0.25f);
    WriteFloat(player + 16, 1.5f);
    WriteFloat(player + 20, 2.0f);
    CallThiscall(kRender, player, {1});
    ASSERT_EQ(quads.size(), 1u);
    // Worked through: the scaled size is 480 by 400, x = 160 x 0.4375 + 60 = 130 and y = 80 x
    // 0.4375 - 100 = -65. The right edge is then 610 and the bottom 335, and the far texture
    // coordinates are 319.5625 and 199.5625.
    const double sw = 320 * 1.5, sh = 200 * 2.0;
    const float x = static_cast<float>((640 - sw) * kHalf + sw * 0.125f);
    const float y = static_cast<float>((480 - sh) * kHalf + sh * -0.25f);
    const float right = static_cast<float>(x + 1.5 * 320), bottom = static_cast<float>(y + 2.0 * 200);
    const float ur = static_cast<float>(320 - kHalf), vb = static_cast<float>(200 - kHalf);
    // The alpha is cut off, not rounded: 211.5 becomes 211, so the colour word is 0xD3FFFFFF. It
    // travels in a float slot of the vertex, hence the bit copy.
    const float colour = Float(static_cast<uint32_t>(std::trunc(1.0 * kAlphaScale)) << 24 | 0xFFFFFF);
    // Each vertex is x, y, two zeros, colour, u, v. The corners run top left, top right, bottom
    // left, bottom right.
    const std::vector<float> want = {x,      y, 0, 0, colour, -0.5f, -0.5f, right, y,      0, 0, colour, ur, -0.5f,
                                     x, bottom, 0, 0, colour, -0.5f, vb,    right, bottom, 0, 0, colour, ur, vb};
    // Comparing bytes and not floats also checks the colour slot bit for bit.
    EXPECT_EQ(0, std::memcmp(quads[0].data(), want.data(), 112));
    // Opaque at 1.0 above the blend threshold: blending off; scaled: filtered.
    EXPECT_EQ(puts, (std::vector<std::pair<uint32_t, uint32_t>>{{0x40304, 0}}));
    EXPECT_EQ(ReadWords(0x1bd444, 2), (std::vector<uint32_t>{2, 2}));
    EXPECT_EQ(ReadWords(0x1bd478, 1)[0], 2u);
    EXPECT_EQ(log.back(), "present");
}

TEST_F(MovieTest, DrawingBlendsSeeThroughAndFiltersOnlyAwayFromUnitScale) {
    const uint32_t record = CallCdecl(kTexCreate, {0xD3D, 64, 32, 1});  // index 1 has alpha
    EXPECT_EQ(ReadWords(record, 7), (std::vector<uint32_t>{64, 32, 1, 4, 1, 0x7E000001, 0xD3D}));
    struct Case {
        float sx, sy, alpha;
        bool alpha_texture;
        bool blend;
        uint32_t filter;
    };
    // The unit scale is whatever stands at the guest constant, here 1.125. Half a tolerance away,
    // 1.12890625, still counts as unit scale, while one and a half away, 1.13671875, does not.
    const float just_in = static_cast<float>(kUnit + kTolerance * 0.5), just_out = static_cast<float>(kUnit + kTolerance * 1.5);
    const Case cases[] = {{kUnit, kUnit, 1.0f, false, false, 1},
                          {just_in, kUnit, 1.0f, false, false, 1},
                          {kUnit, just_out, 1.0f, false, false, 2},
                          {kUnit, kUnit, static_cast<float>(kBlendBelow) - 0.001f, false, true, 1},
                          {kUnit, kUnit, 1.0f, true, true, 1},
                          // Both compares are strict: the threshold itself blends not, and a
                          // scale off by exactly the tolerance filters.
                          {kUnit, kUnit, static_cast<float>(kBlendBelow), false, false, 1},
                          {static_cast<float>(kUnit + kTolerance), kUnit, 1.0f, false, false, 2},
                          {kUnit, static_cast<float>(kUnit - kTolerance), 1.0f, false, false, 2}};
    for (const Case& c : cases) {
        puts.clear();
        // Just the alpha word at +8 changes from case to case. The texture index at +16 stays 1,
        // which the decode check after the loop relies on.
        WriteWords(record + 8, {c.alpha_texture ? 1u : 0u});
        // The state words get recognisable values before each case, so one the draw leaves alone
        // can be told from one it sets, and nothing carries over from the case before. The 0x10000
        // placed here must survive, giving 0x10801 afterwards.
        WriteWords(0x1bd430, {0x10000});
        WriteWords(0x1bd438, {0xA438, 0xA43C});
        WriteWords(0x1bd470, {0xA470, 0xA474, 0xA478});
        WriteWords(0x1bd480, {0xA480});
        WriteWords(0x1bd730, {0xA730, 0xA734});
        CallCdecl(kDrawTexture, {record, Word(1), Word(2), Word(c.sx), Word(c.sy), Word(c.alpha)});
        // Blending takes three device writes, the switch and the two factors. Without it only the
        // switch is written, and the factors in the state words keep their earlier values.
        EXPECT_EQ(puts, c.blend ? (std::vector<std::pair<uint32_t, uint32_t>>{{0x40304, 1}, {0x40344, 0x302}, {0x40348, 0x303}})
                                : (std::vector<std::pair<uint32_t, uint32_t>>{{0x40304, 0}}));
        EXPECT_EQ(ReadWords(0x1bd724, 1)[0], c.blend ? 1u : 0u);
        EXPECT_EQ(ReadWords(0x1bd730, 2), c.blend ? (std::vector<uint32_t>{0x302, 0x303}) : (std::vector<uint32_t>{0xA730, 0xA734}));
        // The stage words: 0x1bd474 and 0x1bd478 by the blend, the others always.
        EXPECT_EQ(ReadWords(0x1bd470, 3), c.blend ? (std::vector<uint32_t>{2, 0, 4}) : (std::vector<uint32_t>{2, 0xA474, 2}));
        EXPECT_EQ(ReadWords(0x1bd438, 2), (std::vector<uint32_t>{3, 3}));
        EXPECT_EQ(ReadWords(0x1bd480, 1)[0], 2u);
        EXPECT_EQ(ReadWords(0x1bd430, 1)[0], 0x10801u);
        EXPECT_EQ(ReadWords(0x1bd444, 2), (std::vector<uint32_t>{c.filter, c.filter}));
        EXPECT_EQ(Float(static_cast<uint32_t>(Word(quads.back()[4]))),
                  Float(static_cast<uint32_t>(std::trunc(c.alpha * static_cast<double>(kAlphaScale))) << 24 | 0xFFFFFF));
    }
    // Decoding with the flag adds bit 31 to the copy format of the texture's index.
    WriteWords(player + 44, {video, record});
    CallThiscall(kDecode, player, {1});
    // Index 1 stands for copy format 5, and bit 31 on top of it gives 0x80000005.
    EXPECT_EQ(copies.back()[6], 0x80000005u);
    // Without a texture record the lock answers 0: the frame is decoded but not copied.
    copies.clear();
    log.clear();
    WriteWords(player + 48, {0});
    CallThiscall(kDecode, player, {0});
    EXPECT_TRUE(copies.empty());
    // The single entry is the decode.
    EXPECT_EQ(log.size(), 1u);
    // The lock stores only where it is given an address (guest address 0 is watched).
    const uint32_t out = AllocData(12);
    WriteWords(out, {0xC0C0C0C0, 0xC1C1C1C1, 0xC2C2C2C2});
    // A store through a missing address would land at guest address 0 and overwrite this marker.
    // The word is set back to 0 once it has been checked.
    WriteWords(0, {0xC3C3C3C3});
    EXPECT_EQ(CallCdecl(0x17cb20, {record, 0, out + 4, 0}), 1u);
    EXPECT_EQ(ReadWords(out, 3), (std::vector<uint32_t>{0xC0C0C0C0, 1280, 0xC2C2C2C2}));
    EXPECT_EQ(ReadGuestU32(0), 0xC3C3C3C3u);
    WriteWords(0, {0});
    EXPECT_EQ(CallCdecl(0x17cb20, {record, out, 0, out + 8}), 1u);
    EXPECT_EQ(ReadWords(out, 3), (std::vector<uint32_t>{0xB175, 1280, 1}));
    EXPECT_EQ(CallCdecl(0x17cb20, {0, out, out + 4, out + 8}), 0u);
}

TEST_F(MovieTest, SubtitlesFadeInHoldFadeOutAndCommandsRunOnce) {
    // A line holds start, duration, colour in hex and the text. The text keeps its leading space
    // and its line feed, and each `@` turns into a line feed. The second line, with a duration of
    // -1, is a command and not a text to show.
    files["d:\\movies\\intro.sub"] =
        "0.5 3.0 80ff2010 Hello@World\n"
        "1.0 -1 0 set volume 5\n"
        "10 2 ffffff empty-free\n"
        "20 1 0 \n";
    ASSERT_EQ(Open(), 1u);
    const uint32_t first = ReadGuestU32(player + 24);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(ReadWideText(ReadGuestU32(first)), u" Hello\nWorld\n");
    // Expected alpha at d seconds after the start. Fading in, d = 0.1 gives 2 x 0.1 x 211.5, cut
    // off to 42; from 0.40625 on it is 255. The fade-out begins at 3 - 0.4375 = 2.5625, where the
    // lower clamp of 0.0625 already gives (1.125 - 0.0625) x 211.5, cut off to 224; at d = 3 it is
    // down to 145.
    auto alpha_at = [](double d) -> uint32_t {
        if (d < kFadeIn) return static_cast<uint32_t>(std::trunc(2 * d * kAlphaScale)) & 0xFF;
        const double end = 3.0 - kHalf;
        if (d < end) return 0xFF;
        double f = std::min(std::max(d - end, static_cast<double>(kThreshold)), static_cast<double>(kUnit));
        return static_cast<uint32_t>(std::trunc((kUnit - f) * kAlphaScale)) & 0xFF;
    };
    // Before its start: nothing, and the entry stays current.
    EXPECT_EQ(CallThiscall(kSubCurrent, player + 24, {Word(0.25f)}), 0u);
    EXPECT_EQ(ReadGuestU32(player + 32), first);
    // At its start the alpha is 0; full from the fade-in length to duration - k; then down.
    for (float t : {0.5f, 0.6f, 0.9f, 0.90625f, 0.91f, 2.0f, 3.0f, 3.0625f, 3.4f, 3.5f}) {
        const uint32_t e = CallThiscall(kSubCurrent, player + 24, {Word(t)});
        ASSERT_EQ(e, first) << t;
        // The alpha from the file, 0x80, is replaced and the other three colour bytes are kept.
        // The result is stored in the entry itself, at +12.
        EXPECT_EQ(ReadGuestU32(e + 12), alpha_at(static_cast<double>(t) - 0.5) << 24 | 0xff2010) << t;
    }
    // Past its end the list moves on: the command entry comes back once, at once.
    const uint32_t command = ReadGuestU32(first + 24);
    // By 5.0 the first entry has ended at 3.5 and the command's start at 1.0 is long past, yet it
    // is still delivered. A command is not lost when no call falls near its time.
    EXPECT_EQ(CallThiscall(kSubCurrent, player + 24, {Word(5.0f)}), command);
    EXPECT_EQ(CallThiscall(kSubCurrent, player + 24, {Word(5.0f)}), 0u) << "the next entry starts at 10";
    // At 30 the last two entries, which end at 12 and 21, are skipped in one call.
    EXPECT_EQ(CallThiscall(kSubCurrent, player + 24, {Word(30.0f)}), 0u);
    EXPECT_EQ(ReadGuestU32(player + 32), 0u) << "the list has been passed";
}

TEST_F(MovieTest, TheFadeOutStartsAtTheDurationLessKUnrounded) {
    // duration - k is not an f32 here (the f32 step at 2^20 is 1/8, k is 7/16): rounded,
    // the hold would end a sixteenth early and the fade-out would be a step further on.
    files["d:\\movies\\intro.sub"] = "0 1048577 ffffff Long\n";
    ASSERT_EQ(Open(), 1u);
    const uint32_t entry = ReadGuestU32(player + 24);
    // The exact border is 1048576.5625. The first time tested lies below it and keeps 255; the
    // next two lie 0.0625 and 0.1875 past it and give 224 and 198. The entry starts at 0, so the
    // time is also the distance from the start.
    const double end = 1048577.0 - kHalf;
    for (float t : {1048576.5f, 1048576.625f, 1048576.75f}) {
        const double d = t;
        uint32_t alpha = 0xFF;
        if (d >= end) {
            const double f = std::min(std::max(d - end, static_cast<double>(kThreshold)), static_cast<double>(kUnit));
            alpha = static_cast<uint32_t>(std::trunc((kUnit - f) * kAlphaScale)) & 0xFF;
        }
        ASSERT_EQ(CallThiscall(kSubCurrent, player + 24, {Word(t)}), entry) << t;
        EXPECT_EQ(ReadGuestU32(entry + 12), alpha << 24 | 0xffffff) << t;
    }
}

TEST_F(MovieTest, DrawingRunsCommandsAndLaysTheTextOutOnce) {
    files["d:\\movies\\intro.sub"] = "0.25 0 0 say hi\n0.5 1.5 c0102030 Line one@Line two\n";
    ASSERT_EQ(Open(), 1u);
    WriteWords(video + 16, {12});  // t = 12 / 30 x 2 = 0.8: after both starts
    CallThiscall(kSubDraw, player);
    // There are two spaces after "cmd": one from the format and one that the text has kept from
    // its line.
    EXPECT_EQ(commands, (std::vector<std::u16string>{u"cmd  say hi\n"}));
    // One subtitle is drawn twice, first the shadow and then the text over it, so index 0 is the
    // shadow and index 1 the text.
    ASSERT_EQ(texts.size(), 2u);
    // With these constants x is 280 and y is 480 - 37.5 - 44.25 = 398.25. The shadow lies 1.125
    // further left and lower, at 278.875 and 399.375.
    const float x = 640 * kHalf, y = static_cast<float>(480 - static_cast<double>(kMargin) - 44.25);
    EXPECT_EQ(texts[1].x, x);
    EXPECT_EQ(texts[1].y, y);
    EXPECT_EQ(texts[1].flags, 2u);
    EXPECT_EQ(texts[1].text, u" Line one\nLine two\n");
    EXPECT_EQ(texts[0].x, static_cast<float>(x - static_cast<double>(kUnit)));
    EXPECT_EQ(texts[0].y, static_cast<float>(y + static_cast<double>(kUnit)));
    // The shadow is black with the alpha of the text, so both fade together.
    EXPECT_EQ(texts[0].colour, texts[1].colour & 0xFF000000u);
    // A second frame: the command is not run again, the layout stays.
    WriteFloat(ReadGuestU32(player + 32) + 16, 5.0f);
    CallThiscall(kSubDraw, player);
    EXPECT_EQ(commands.size(), 1u);
    EXPECT_EQ(texts[3].x, 5.0f);
    // Subtitles not shown: commands still run, nothing is drawn.
    WriteGuest<uint8_t>(player + 36, 0);
    texts.clear();
    CallThiscall(kSubDraw, player);
    EXPECT_TRUE(texts.empty());
}

// Without a client the due commands are passed over unrun and nothing is drawn.
TEST_F(MovieTest, DrawingWithoutAClientRunsAndDrawsNothing) {
    files["d:\\movies\\intro.sub"] = "0.25 0 0 say hi\n0.5 1.5 c0102030 Line one\n";
    ASSERT_EQ(Open(), 1u);
    WriteWords(video + 16, {12});
    WriteWords(player + 40, {0});
    // A client read at address 0 would find the real client's table there.
    WriteWords(0, {ReadGuestU32(client)});
    CallThiscall(kSubDraw, player);
    WriteWords(0, {0});
    EXPECT_TRUE(commands.empty());
    EXPECT_TRUE(texts.empty());
}

TEST_F(MovieTest, ASecondOpenAppendsSubtitlesAndCloseFreesThem) {
    files["d:\\movies\\intro.sub"] = "1 2 ff a\n3 2 ff b\n";
    ASSERT_EQ(Open(), 1u);
    // At 3.5 the first entry, which ends at 3, is passed and the second becomes current. Without
    // this step the check that a reopen goes back to the first entry would prove nothing.
    CallThiscall(kSubCurrent, player + 24, {Word(3.5f)});  // moves past the first entry
    files["d:\\movies\\intro.sub"] = "5 2 ff c\n";
    ASSERT_EQ(Open(), 1u);
    std::vector<std::u16string> all;
    // Entries are chained through the word at +24, and their first word points to the text.
    for (uint32_t e = ReadGuestU32(player + 24); e != 0; e = ReadGuestU32(e + 24)) all.push_back(ReadWideText(ReadGuestU32(e)));
    EXPECT_EQ(all, (std::vector<std::u16string>{u" a\n", u" b\n", u" c\n"}));
    EXPECT_EQ(ReadGuestU32(player + 32), ReadGuestU32(player + 24)) << "the first entry is current again";
    log.clear();
    CallThiscall(kClose, player);
    EXPECT_EQ(ReadWords(player + 24, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(ReadWords(player + 44, 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_TRUE(heap_blocks.empty());
    EXPECT_TRUE(live_blocks.empty());
    // The order matters here: the texture is released first, then the video is closed, and the
    // device state is reset last.
    EXPECT_EQ(log, (std::vector<std::string>{"release " + std::to_string(0x7E000001u), "close 1", "reset"}));
    // No subtitle file: the movie plays without subtitles.
    EXPECT_EQ(CallThiscall(kSubLoad, player + 24, {0}), 0u);
    files.clear();
    EXPECT_EQ(CallThiscall(kSubLoad, player + 24, {sub_name}), 0u);
    // Freeing must also work on an empty list, as after these two failed loads.
    CallThiscall(kSubFree, player + 24);
}

// The allocator gives nothing for blocks of `refused` bytes: an entry without memory, or
// whose text has none, is left out (the text's entry freed).
TEST_F(MovieTest, SubtitlesWithoutMemory) {
    files["d:\\movies\\intro.sub"] = "1 2 ff a\n3 2 ff bb\n";
    // Captured by reference, so assigning a new size later changes what the allocator refuses
    // without installing another fake.
    uint32_t refused = 0;
    // The global holds the allocator object, whose first word is its method table. Slot 0
    // allocates, and only that slot is replaced.
    const uint32_t vtable = ReadGuestU32(ReadGuestU32(0x2961a0));
    WriteGuestU32(vtable, FakeAt(Stdcall(2, [this, &refused](GuestContext*, const std::vector<uint32_t>& a) {
                      if (a[0] == refused) return 0u;
                      const uint32_t block = AllocData(a[0] + 1);
                      // Recorded so that the later checks on `heap_blocks` see a block that was
                      // never freed.
                      heap_blocks[block] = a[0];
                      return block;
                  })));
    // An entry is 28 bytes. The load still reports 1, so running out of memory for entries does
    // not count as a failure to load.
    refused = 28;
    EXPECT_EQ(CallThiscall(kSubLoad, player + 24, {sub_name}), 1u);
    EXPECT_EQ(ReadGuestU32(player + 24), 0u) << "no entry had memory";
    EXPECT_TRUE(heap_blocks.empty()) << "no text was allocated for an entry without memory";
    // Four characters and a terminator, two bytes each, make 10 bytes. The first text, " a\n",
    // needs 8 and is still allocated, so just the second entry is lost.
    refused = 2 * 5;  // " bb\n" and its terminator
    ASSERT_EQ(CallThiscall(kSubLoad, player + 24, {sub_name}), 1u);
    const uint32_t first = ReadGuestU32(player + 24);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(ReadWideText(ReadGuestU32(first)), u" a\n");
    EXPECT_EQ(ReadGuestU32(first + 24), 0u) << "the second entry is left out";
    // The last-entry word must still name the first entry, or a later append would be chained to a
    // freed block.
    EXPECT_EQ(ReadGuestU32(player + 28), first);
    CallThiscall(kSubFree, player + 24);
    EXPECT_TRUE(heap_blocks.empty()) << "the entry without a text was freed";
}

}  // namespace
