// The date/time text and the UTC offset under host time zones (TZ, tzdata): the guest
// runtime's clock routines stand in here as glibc's localtime_r, gmtime_r, mktime and
// strftime, and the results are compared with what glibc says of the same instant.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "engine/memory/guard_pair_check.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kCompose = 0x13700, kUtcOffset = 0x138f0;
constexpr uint32_t kStaticText = 0x2f5260, kSelector = 0x2c5168, kSeparator = 0x229fe4, kFormatAbove = 0x22a028,
                   kFormatOther = 0x22a01c, kThreshold = 0x22a038;
constexpr uint32_t kWstrdate = 0x18f7ab, kWstrtime = 0x18f735, kStrdate = 0x18f6c6, kStrtime = 0x18f660,
                   kTime = 0x18fafc, kGmtime = 0x18f9f5, kMktime = 0x18f9e8, kAnsiToWide = 0x31660,
                   kTempWide = 0x30540;

struct DateTimeTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        WriteWideText(kSeparator, u"|");
        WriteWideText(kFormatOther, u"%.0fh");
        WriteWideText(kFormatAbove, u"+%.0fh");
        WriteFloat(kThreshold, -2.5f);  // 0 in the game; a value of its own here
        tm_record = AllocData(64);
        temp = AllocData(2048 * 2);
        for (uint32_t i = 0; i < 2; ++i) widened[i] = AllocData(1024);
        auto text = [this](const char* format, bool wide) {
            return Cdecl(1, [this, format, wide](GuestContext* c, const std::vector<uint32_t>& a) {
                states.push_back(FrameState(c));
                returns.push_back(ReadGuestU32(c->esp));
                first_chars.push_back(ReadGuestU16(kStaticText));
                if (!wide) {
                    bool zero = true;
                    for (uint32_t i = 0; i < 1024; ++i) zero = zero && ReadGuestU8(a[0] + i) == 0;
                    buffer_zeroed.push_back(zero);
                }
                time_t t = time_t(now);
                struct tm local;
                localtime_r(&t, &local);
                char s[32];
                strftime(s, sizeof s, format, &local);
                if (wide)
                    WriteWideText(a[0], std::u16string(s, s + strlen(s)));
                else
                    WriteText(a[0], s);
                return a[0];
            });
        };
        Fake(kWstrdate, text("%m/%d/%y", true));
        Fake(kWstrtime, text("%H:%M:%S", true));
        Fake(kStrdate, text("%m/%d/%y", false));
        Fake(kStrtime, text("%H:%M:%S", false));
        Fake(kTime, Cdecl(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 returns.push_back(ReadGuestU32(c->esp));
                 if (a[0]) WriteGuestU32(a[0], uint32_t(now));
                 return uint32_t(now);
             }));
        Fake(kGmtime, Cdecl(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 returns.push_back(ReadGuestU32(c->esp));
                 time_t t = time_t(ReadGuestU32(a[0]));
                 struct tm u;
                 gmtime_r(&t, &u);
                 WriteWords(tm_record, {uint32_t(u.tm_sec), uint32_t(u.tm_min), uint32_t(u.tm_hour), uint32_t(u.tm_mday),
                                        uint32_t(u.tm_mon), uint32_t(u.tm_year), uint32_t(u.tm_wday),
                                        uint32_t(u.tm_yday), 0});
                 return tm_record;
             }));
        Fake(kMktime, Cdecl(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 returns.push_back(ReadGuestU32(c->esp));
                 struct tm t {};
                 t.tm_sec = int(ReadGuestU32(a[0]));
                 t.tm_min = int(ReadGuestU32(a[0] + 4));
                 t.tm_hour = int(ReadGuestU32(a[0] + 8));
                 t.tm_mday = int(ReadGuestU32(a[0] + 12));
                 t.tm_mon = int(ReadGuestU32(a[0] + 16));
                 t.tm_year = int(ReadGuestU32(a[0] + 20));
                 t.tm_isdst = int(ReadGuestU32(a[0] + 32));
                 return uint32_t(mktime(&t));
             }));
        Fake(kAnsiToWide, Cdecl(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 returns.push_back(ReadGuestU32(c->esp));
                 uint32_t out = widened[next_widened++ % 2];
                 std::string s = ReadText(a[0]);
                 WriteWideText(out, std::u16string(s.begin(), s.end()));
                 return out;
             }));
        Fake(kTempWide, Cdecl(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 states.push_back(FrameState(c));
                 returns.push_back(ReadGuestU32(c->esp));
                 hours_slot = ReadGuestU32(ReadGuestU32(c->fs_base) + 12 - 0x18);
                 WriteGuestU16(temp, 0);
                 return temp;
             }));
    }
    void Zone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    // The try state of the calling routine's frame (the head of the frame chain).
    static uint32_t FrameState(GuestContext* c) { return ReadGuestU32(ReadGuestU32(c->fs_base) + 8); }
    int64_t now = 0;
    uint32_t tm_record = 0, temp = 0, widened[2] = {}, next_widened = 0, hours_slot = 0;
    std::vector<uint32_t> states, returns;  // try states and return addresses at the runtime's calls
    std::vector<uint16_t> first_chars;      // the static text's first character at the date and time calls
    std::vector<bool> buffer_zeroed;        // the 8-bit calls' 1,024-byte buffer all zero on entry
};

// 2 March 2007, 09:05:03 local time in the zone given.
int64_t FixedLocalMoment() {
    struct tm t {};
    t.tm_year = 107;
    t.tm_mon = 2;
    t.tm_mday = 2;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 3;
    t.tm_isdst = -1;
    return mktime(&t);
}

TEST_F(DateTimeTest, StaticTextOfTheFixedDateThroughBothRuntimePaths) {
    Zone("EST5");
    now = FixedLocalMoment();
    for (uint32_t selector : {1u, 0u}) {
        SCOPED_TRACE(selector);
        WriteWords(kSelector, {selector});
        WriteWideText(kStaticText, u"stale text from before");
        EXPECT_EQ(CallCdecl(kCompose, {}), kStaticText);
        EXPECT_EQ(ReadWideText(kStaticText), u"03/02/07|09:05:03");
    }
    // Each call overwrites the text.
    now += 3600 * 24 + 61;
    EXPECT_EQ(CallCdecl(kCompose, {}), kStaticText);
    EXPECT_EQ(ReadWideText(kStaticText), u"03/03/07|09:06:04");
}

// The runtime runs inside the try (state 0) of both routines; the static text is emptied
// before the date is made, and the 8-bit date routine gets its whole buffer zeroed (the
// stack below is stale before the call); the offset's hours slot is cleared before its
// first call.
TEST_F(DateTimeTest, TryStateAndTheHoursSlotWhileTheRuntimeRuns) {
    Zone("EST5");
    now = FixedLocalMoment();
    for (uint32_t selector : {1u, 0u}) {
        SCOPED_TRACE(selector);
        WriteWords(kSelector, {selector});
        WriteWideText(kStaticText, u"stale");
        for (uint32_t a = kStackTop - 0x800; a < kStackTop - 0x10; a += 4) WriteGuestU32(a, 0xCDCDCDCD);
        states.clear();
        first_chars.clear();
        buffer_zeroed.clear();
        CallCdecl(kCompose, {});
        EXPECT_EQ(states, (std::vector<uint32_t>{0, 0}));
        ASSERT_EQ(first_chars.size(), 2u);
        EXPECT_EQ(first_chars[0], 0u);
        EXPECT_EQ(buffer_zeroed, selector ? std::vector<bool>{} : (std::vector<bool>{true, false}));
    }
    for (uint32_t i = 1; i <= 32; ++i) WriteGuestU32(kStackTop - 4 * i, 0xCDCDCDCD);
    states.clear();
    CallCdecl(kUtcOffset, {AllocData(12)});
    EXPECT_EQ(states, (std::vector<uint32_t>{0}));
    EXPECT_EQ(hours_slot, 0u);
}

// Each runtime call returns to its own place inside the calling routine (stack dumps show them).
TEST_F(DateTimeTest, RuntimeCallsReturnToTheirPlaces) {
    Zone("EST5");
    now = FixedLocalMoment();
    struct Case {
        uint32_t selector;
        std::vector<uint32_t> returns;
    };
    for (const Case& c : {Case{1, {0x13743, 0x13769}}, Case{0, {0x13792, 0x1379e, 0x137c7, 0x137d3}}}) {
        SCOPED_TRACE(c.selector);
        WriteWords(kSelector, {c.selector});
        returns.clear();
        CallCdecl(kCompose, {});
        EXPECT_EQ(returns, c.returns);
    }
    returns.clear();
    CallCdecl(kUtcOffset, {AllocData(12)});
    EXPECT_EQ(returns, (std::vector<uint32_t>{0x13924, 0x1392f, 0x13938, 0x1393e}));
}

TEST_F(DateTimeTest, StaticTextEntries) {
    Zone("EST5");
    now = FixedLocalMoment();
    WriteWords(kSelector, {0});
    // Build the frame as the prologue does, with the text emptied and the 8-bit buffer zeroed.
    auto enter = [this](uint32_t entry, auto prepare) {
        PrepareCall({});
        guest::GuardFrameEnter(&ctx, 0x199600, 0x40c);
        for (uint32_t i = 0; i < 1024; i += 4) WriteGuestU32(ctx.ebp - 0x418 + i, 0);
        WriteGuestU16(kStaticText, 0);
        prepare();
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.eax, kStaticText);
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
    };
    // 0x1378c: the buffer pushed, edi at the fill's last byte.
    enter(0x1378c, [this] {
        guest::Push(&ctx, ctx.ebp - 0x418);
        ctx.edi = ctx.ebp - 0x19;
        ctx.eax = 0;
    });
    EXPECT_EQ(ReadWideText(kStaticText), u"03/02/07|09:05:03");
    // 0x137bb: the date, its widening and the separator done (their 4 words still pushed).
    enter(0x137bb, [this] {
        WriteWideText(kStaticText, u"DATE|");
        ctx.esp -= 16;
    });
    EXPECT_EQ(ReadWideText(kStaticText), u"DATE|09:05:03");
    // 0x137cd: the time written into the buffer, edx = the buffer.
    enter(0x137cd, [this] {
        WriteWideText(kStaticText, u"D|");
        WriteText(ctx.ebp - 0x418, "TT:TT:TT");
        ctx.esp -= 20;
        ctx.edx = ctx.ebp - 0x418;
    });
    EXPECT_EQ(ReadWideText(kStaticText), u"D|TT:TT:TT");
}

TEST_F(DateTimeTest, UtcOffsetAgainstGlibc) {
    struct Case {
        const char* tz;
        std::u16string text;
    };
    // The threshold is -2.5 here: -5 takes the other format, -2 and up the first.
    const Case cases[] = {{"UTC", u"+0h"},       {"EST5", u"-5h"},    {"EET-2", u"+2h"}, {"IST-5:30", u"+5h"},
                          {"<-02>2", u"+-2h"},  {"<-0930>9:30", u"-9h"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz);
        Zone(c.tz);
        now = FixedLocalMoment();
        time_t t = time_t(now);
        struct tm local;
        localtime_r(&t, &local);
        uint32_t result = AllocData(12);
        WriteWords(result, {0xAAAA, 0xBBBB, 0xCCCC});
        EXPECT_EQ(CallCdecl(kUtcOffset, {result}), result);
        std::vector<uint32_t> s = ReadWords(result, 3);
        EXPECT_EQ(ReadWideText(s[0]), c.text);
        EXPECT_EQ(s[1], c.text.size() + 1);
        EXPECT_EQ(local.tm_gmtoff / 3600, std::stol(std::string(c.text.begin() + (c.text[0] == u'+'),
                                                                c.text.end() - 1)));
    }
    // Hours equal to the threshold are not above it: the other format.
    WriteFloat(kThreshold, -2.0f);
    Zone("<-02>2");
    now = FixedLocalMoment();
    uint32_t result = AllocData(12);
    CallCdecl(kUtcOffset, {result});
    EXPECT_EQ(ReadWideText(ReadGuestU32(result)), u"-2h");
}

TEST_F(DateTimeTest, UtcOffsetIsAnHourShortInSummer) {
    // mktime takes gmtime's fields as standard time: in summer the offset lags by an hour.
    Zone("CET-1CEST,M3.5.0,M10.5.0/3");
    struct tm summer {};
    summer.tm_year = 107;
    summer.tm_mon = 6;
    summer.tm_mday = 14;
    summer.tm_hour = 12;
    summer.tm_isdst = -1;
    now = mktime(&summer);
    time_t t = time_t(now);
    struct tm local;
    localtime_r(&t, &local);
    ASSERT_EQ(local.tm_gmtoff, 7200);
    uint32_t result = AllocData(12);
    CallCdecl(kUtcOffset, {result});
    EXPECT_EQ(ReadWideText(ReadGuestU32(result)), u"+1h");
    now = FixedLocalMoment();  // March: winter time, no lag
    CallCdecl(kUtcOffset, {result});
    EXPECT_EQ(ReadWideText(ReadGuestU32(result)), u"+1h");
}

TEST_F(DateTimeTest, UtcOffsetEntryAndFunclets) {
    // 0x13974: st0 = the hours, eax = the format; and al, [eax] changes it first.
    uint32_t page = (AllocData(512) + 255) & ~255u;
    WriteWideText(page, u"<%.0f>");
    WriteWideText(page + 0x20, u"[%.0f]");
    uint32_t result = AllocData(12);
    PrepareCall({result});
    guest::GuardFrameEnter(&ctx, 0x199620, 0x14);
    ctx.esi = temp;
    guest::FpuPush(&ctx, 7.0);
    ctx.eax = page + 0x20;  // al = 0x20 and [eax] = '[' (0x5B): al becomes 0, the other format
    LookupGuestFunction(0x13974)(&ctx);
    EXPECT_EQ(ctx.eax, result);
    EXPECT_EQ(ctx.esp, kStackTop - 4);
    EXPECT_EQ(ReadWideText(ReadGuestU32(result)), u"<7>");

    auto enter = [this](uint32_t e, uint32_t b, uint32_t s) { return EnterUntilThrow(e, b, s); };
    CheckGuardPair(enter, history, {0x137fa, 0x1380e, -0x18, -0x14, 0x229fc8});
    CheckGuardPair(enter, history, {0x139a4, 0x139b8, -0x20, -0x1c, 0x22a000});
}

}  // namespace TW_TEST_FILE_ID
