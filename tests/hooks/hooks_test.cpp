/*
 * Drives the engine hooks as translated guest code would: a case lays objects out in guest memory
 * by offset, pushes a call, runs a hook on the fixture's context and checks registers, stack and
 * memory. The engine routines the hooks call are replaced by recorders that append to
 * g_guest_calls and remove their arguments, so the list shows what was called, in which order and
 * with which words. SetUp empties that list and resets the context but leaves guest memory alone,
 * and some cases call it again between two runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "hooks/engine_hooks.h"
#include "input/automation.h"
#include "input/keyboard_mouse.h"
#include "input/synthetic_input.h"
#include "runtime/dispatch.h"
#include "runtime/guest_memory.h"
#include "runtime/guest_resume.h"
#include "runtime/guest_text.h"
#include "settings/settings.h"
#include "tests/hooks/hooks_test_record.h"

void HookEngineLog(GuestContext*);
void HookSetCollision(GuestContext*);
void JumpToCatchContinuation(GuestContext*);

namespace {
// The stack grows down from here, and a hook that balances its stack brings esp back to exactly
// this value.
constexpr uint32_t kStackTop = 0x00F00000;
constexpr uint32_t kNames = 0x00400000;  // name-entry pointer array
constexpr uint32_t kActor = 0x00500000;
constexpr uint32_t kViewport = 0x00510000;
constexpr uint32_t kPlayer = 0x00520000;

// Recorded arguments are raw 32-bit words, so an expected float is compared by its bits.
uint32_t FloatBits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

void WriteWide(uint32_t address, const std::u16string& text) {
    // Runs one step past the last character to write the terminating zero.
    for (size_t i = 0; i <= text.size(); ++i)
        WriteGuestU16(address + 2 * static_cast<uint32_t>(i), i < text.size() ? text[i] : 0);
}

// A name entry for index i with the given text.
void AddName(uint32_t index, const std::u16string& text) {
    // Entries lie 0x100 bytes apart, so index 7 is at 0x00410700. With the text starting at offset
    // 12, 122 units fit, the terminator included, before the next entry.
    uint32_t entry = 0x00410000 + index * 0x100;
    WriteGuestU32(kNames + 4 * index, entry);
    WriteWide(entry + 12, text);
}

class Hooks : public ::testing::Test {
protected:
    void SetUp() override {
        // The test framework builds a new fixture for each case, while the reservation and the
        // dispatch array last for the whole process.
        static bool reserved = false;
        if (!reserved) {
            ReserveGuestMemory();
            BuildDispatchArray();
            reserved = true;
        }
        // Names are reached in steps: this global points to the array, the array to an entry, and
        // the entry holds the text.
        WriteGuestU32(0x381030, kNames);
        g_guest_calls.clear();
        ctx_ = GuestContext{};
        ctx_.esp = kStackTop;
    }
    // A thiscall from translated code: arguments, then the return address.
    void PushCall(uint32_t self, std::initializer_list<uint32_t> args) {
        std::vector<uint32_t> list(args);
        // Pushed last to first, so the first argument ends up at esp + 4, just above the return
        // address. With two arguments esp finishes at kStackTop - 12.
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            ctx_.esp -= 4;
            WriteGuestU32(ctx_.esp, *it);
        }
        ctx_.esp -= 4;
        WriteGuestU32(ctx_.esp, 0x00123456);
        ctx_.ecx = self;
    }
    GuestContext ctx_{};
};
}  // namespace

TEST_F(Hooks, WideTextsBecomeNarrowWithQuestionMarks) {
    WriteWide(0x00300000, u"Caf\u00e9 ok");
    EXPECT_EQ(GuestWideToNarrow(0x00300000), "Caf? ok");
    // Guest address 0 is readable memory, so a null text would not show itself by a fault.
    EXPECT_EQ(GuestWideToNarrow(0), "(null)");
    AddName(7, u"PlayerPawn");
    WriteGuestU32(kActor + 32, 7);
    EXPECT_EQ(GuestObjectName(kActor), "PlayerPawn");
}

TEST_F(Hooks, EngineLogPrintsOnlyPlainTextAndAlwaysHandsOver) {
    setenv("TW_TRACE_LOG", "1", 1);
    struct Case {
        std::u16string text;
        bool printed;
    } const cases[] = {{u"Loading map", true}, {u"Caf\u00e9", false}, {u"what?", false}, {u"ab", false}};
    // The refused texts hold a character outside ASCII, a question mark, or only two characters.
    for (const Case& c : cases) {
        WriteWide(0x00300000, c.text);
        // Run again for each text, so the call count starts at zero and esp at the top.
        SetUp();
        PushCall(0x00600000, {0x00300000, 760});
        testing::internal::CaptureStderr();
        HookEngineLog(&ctx_);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("[log] ") != std::string::npos, c.printed) << err;
        ASSERT_EQ(g_guest_calls.size(), 1u);
        EXPECT_EQ(g_guest_calls[0].name, "engine_log_sink");
        EXPECT_EQ(ctx_.esp, kStackTop) << "the translation removed its two arguments";
    }
}

TEST_F(Hooks, CollisionSetterRunsWithTheSecondLocationWhileTheActorIsMoved) {
    AddName(3, u"Brute");
    WriteGuestU32(kActor + 32, 3);
    WriteGuestU32(kActor + 996, 1);
    // The location at offset 620 and the second one at 672 differ on all three axes. Together with
    // the 1 at offset 996 this makes the hook swap them for the length of the call.
    for (uint32_t i = 0; i < 3; ++i) {
        WriteGuest<float>(kActor + 620 + 4 * i, 1.0f);
        WriteGuest<float>(kActor + 672 + 4 * i, 5.0f);
    }
    PushCall(kActor, {1, 0, 0});
    testing::internal::CaptureStderr();
    HookSetCollision(&ctx_);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[vureza] SetCollision on Brute while it is being moved"), std::string::npos) << err;
    ASSERT_EQ(g_guest_calls.size(), 1u);
    // The setter takes three arguments; the recorder adds the word it finds at offset 620 as a
    // fourth, which shows the location during the call.
    EXPECT_EQ(g_guest_calls[0].args[3], FloatBits(5.0f)) << "the setter saw the second location";
    EXPECT_EQ(ReadGuest<float>(kActor + 620), 1.0f) << "the location is put back";
    EXPECT_EQ(ctx_.esp, kStackTop);

    // An actor standing on its second location passes straight through, silently.
    for (uint32_t i = 0; i < 3; ++i) WriteGuest<float>(kActor + 620 + 4 * i, 5.0f);
    // Guest memory survives this, so the actor still counts as being moved and only the equal
    // locations differ from the first run.
    SetUp();
    PushCall(kActor, {1, 0, 0});
    testing::internal::CaptureStderr();
    HookSetCollision(&ctx_);
    EXPECT_TRUE(testing::internal::GetCapturedStderr().empty());
    EXPECT_EQ(g_guest_calls.size(), 1u);
}

TEST_F(Hooks, MouseLookSendsOnlyTheAxesThatMoved) {
    unsetenv("TW_NO_KEYBOARD");
    ConfigureFakeMouse("0,100,0,1000");  // vertical motion only
    WriteGuestU32(kViewport + 24, kPlayer);
    WriteGuest<float>(kPlayer + 228, 2.0f);
    float yaw, pitch;
    ReadMouseLook(&yaw, &pitch);  // starts the fake clock
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Two different values, so a lost or swapped register would show.
    ctx_.eax = 0x11;
    ctx_.edx = 0x22;
    ApplyMouseLook(&ctx_, kViewport);
    // The axis without motion must not produce a second call.
    ASSERT_EQ(g_guest_calls.size(), 1u);
    EXPECT_EQ(g_guest_calls[0].name, "viewport_input_event");
    EXPECT_EQ(g_guest_calls[0].ecx, kViewport);
    EXPECT_EQ(g_guest_calls[0].args[0], 0xE9u);
    EXPECT_EQ(g_guest_calls[0].args[1], 4u);
    EXPECT_EQ(ctx_.eax, 0x11u) << "registers are restored";
    EXPECT_EQ(ctx_.edx, 0x22u);
    EXPECT_EQ(ctx_.esp, kStackTop);
}

TEST_F(Hooks, CatchContinuationUnlinksTheFrameAndResumes) {
    constexpr uint32_t kKpcr = 0x00700000, kNode = 0x00E00100, kOuter = 0x00E00200;
    ctx_.fs_base = kKpcr;
    // The guest's exception chain: the first word at fs_base points to the innermost node, whose
    // first word points to the next outer one. The word just below the node holds the stack
    // pointer to resume with.
    WriteGuestU32(kKpcr, kNode);
    WriteGuestU32(kNode, kOuter);
    WriteGuestU32(kNode - 4, 0x00E000F0);
    PushCall(0, {0x00401234, kNode});
    try {
        JumpToCatchContinuation(&ctx_);
        // The hook leaves by throwing the guest address to resume at, so this line is reached only
        // if it returns.
        FAIL() << "it never returns";
    } catch (const GuestResume& resume) {
        EXPECT_EQ(resume.address, 0x00401234u);
    }
    EXPECT_EQ(ReadGuestU32(kKpcr), kOuter);
    EXPECT_EQ(ctx_.esp, 0x00E000F0u);
    // The frame pointer lies 12 bytes above the node, here 0x00E0010C.
    EXPECT_EQ(ctx_.ebp, kNode + 12);
}

TEST_F(Hooks, ScheduledCommandsRunInTheirOrderOnceDue) {
    // The entry without a colon is dropped, which leaves three.
    auto entries = ParseExecSchedule("5:first;2:second;nocolon;7:third");
    ASSERT_EQ(entries.size(), 3u);
    // Static, so the lambda below can read it without a capture.
    static int64_t fake_now = 0;
    SetExecScheduleForTest(entries, [] { return fake_now; });
    WriteGuestU32(kViewport + 48, kActor);
    fake_now = 1'000'000'000;
    RunDueCommands(&ctx_, kViewport);  // starts the clock
    // At 4.9 s "second", due at 2 s, still waits behind "first", due at 5 s. At exactly 5.0 s both
    // run in one call, while "third" waits for 7 s.
    fake_now += 4'900'000'000;
    RunDueCommands(&ctx_, kViewport);
    EXPECT_TRUE(g_guest_calls.empty());
    fake_now += 100'000'000;
    testing::internal::CaptureStderr();
    RunDueCommands(&ctx_, kViewport);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(g_guest_calls.size(), 2u);
    EXPECT_LT(err.find("exec \"first\" -> 1"), err.find("exec \"second\" -> 1")) << err;
    // The command lay on the guest stack as a wide text, below the caller's esp.
    EXPECT_EQ(g_guest_calls[0].ecx, kViewport + 44);
    EXPECT_EQ(g_guest_calls[0].args[1], kViewport + 40);
    EXPECT_EQ(g_guest_calls[0].text, "first");
    EXPECT_EQ(g_guest_calls[1].text, "second");
    EXPECT_LT(g_guest_calls[0].args[0], kStackTop);
    EXPECT_EQ(ctx_.esp, kStackTop);
}

TEST_F(Hooks, TourStopsAreShuffledTheSameWayForTheSameSeed) {
    constexpr uint32_t kLevel = 0x00530000, kArray = 0x00540000;
    constexpr uint32_t kNavClass = 0x00550000, kOtherClass = 0x00551000;
    AddName(1, u"NavigationPoint");
    AddName(2, u"Pawn");
    WriteGuestU32(kNavClass + 32, 1);
    WriteGuestU32(kOtherClass + 32, 2);
    WriteGuestU32(kOtherClass + 40, 0);
    WriteGuestU32(kNavClass + 40, 0);
    for (uint32_t i = 0; i < 10; ++i) {
        uint32_t actor = 0x00560000 + i * 0x1000;
        // Slot 3 is null although its index is odd, so 0x00563000 must be missing from the result.
        WriteGuestU32(kArray + 4 * i, i == 3 ? 0 : actor);
        WriteGuestU32(actor + 36, i % 2 ? kNavClass : kOtherClass);
    }
    WriteGuestU32(kLevel + 40, kArray);
    WriteGuestU32(kLevel + 44, 10);
    auto a = CollectTourStops(kLevel, 1), b = CollectTourStops(kLevel, 1);
    // Compares the order too; the content is checked on a sorted copy, so no particular shuffle is
    // fixed here.
    EXPECT_EQ(a, b);
    std::vector<uint32_t> sorted = a;
    std::sort(sorted.begin(), sorted.end());
    // The odd actors are navigation points; slot 3 is empty.
    EXPECT_EQ(sorted, (std::vector<uint32_t>{0x00561000, 0x00565000, 0x00567000, 0x00569000}));
}
