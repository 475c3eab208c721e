// The runtime's time routines against the host's gmtime_r, mktime and strftime with a
// fixed zone (five hours west of UTC, or five and a half east; no daylight saving) on
// both sides.
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

#include "heap_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kStrtime = 0x18f660, kStrdate = 0x18f6c6, kWstrtime = 0x18f735, kWstrdate = 0x18f7ab,
                   kTime = 0x18fafc, kGmtime = 0x18f9f5, kMktime = 0x18f9e8;
constexpr uint32_t kGetLocalTime = 0x17d98e, kSystemTime = 0x17cf37, kCurrentBias = 0x17d938;

struct TimeTest : HeapFixture {
    void SetUp() override {
        HeapFixture::SetUp();
        MakeProcessHeap();
        uint32_t tls = AllocData(16), block = AllocData(64);
        WriteWords(block + 8, {0});   // the runtime's record is made on first use
        WriteWords(tls, {block});
        WriteWords(kpcr + 4, {tls});
        WriteWords(0x47C9B0, {0});
        UseZone(300, "EST5");
        Fake(kSystemTime, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 WriteGuest<uint64_t>(a[0], uint64_t(now) * 10000000u + 116444736000000000ull);
                 return 0u;
             }));
        Fake(kCurrentBias, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 WriteGuest<uint64_t>(a[0], uint64_t(bias_minutes * 60 * 10000000));
                 return 0u;
             }));
        // Local time: the system time minus the bias, split by the host.
        Fake(kGetLocalTime, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 time_t local = time_t(now) - bias_minutes * 60;
                 struct tm t;
                 gmtime_r(&local, &t);
                 uint16_t words[8] = {uint16_t(t.tm_year + 1900), uint16_t(t.tm_mon + 1), uint16_t(t.tm_wday),
                                      uint16_t(t.tm_mday), uint16_t(t.tm_hour), uint16_t(t.tm_min),
                                      uint16_t(t.tm_sec), 0};
                 WriteBytes(a[0], words, 16);
                 return 0u;
             }));
    }
    // The bias as the system library gives it (UTC = local + bias) and the host's same zone.
    void UseZone(int64_t minutes, const char* tz) {
        bias_minutes = minutes;
        setenv("TZ", tz, 1);
        tzset();
    }
    int64_t now = 0, bias_minutes = 0;
};

TEST_F(TimeTest, DateAndTimeTextsOfTheLocalClock) {
    uint32_t buffer = AllocData(64);
    for (int64_t t : {0LL, 951782400LL, 1234567890LL, 2000000000LL, 2147483647LL}) {
        now = t;
        time_t host = time_t(t);
        struct tm local;
        localtime_r(&host, &local);
        char time_text[16], date_text[16];
        strftime(time_text, sizeof time_text, "%H:%M:%S", &local);
        strftime(date_text, sizeof date_text, "%m/%d/%y", &local);
        EXPECT_EQ(CallCdecl(kStrtime, {buffer}), buffer);
        EXPECT_EQ(ReadText(buffer), time_text);
        EXPECT_EQ(CallCdecl(kStrdate, {buffer}), buffer);
        EXPECT_EQ(ReadText(buffer), date_text);
        CallCdecl(kWstrtime, {buffer});
        EXPECT_EQ(ReadWideText(buffer), std::u16string(time_text, time_text + 8));
        CallCdecl(kWstrdate, {buffer});
        EXPECT_EQ(ReadWideText(buffer), std::u16string(date_text, date_text + 8));
    }
}

TEST_F(TimeTest, TimeGmtimeAndMktimeAgreeWithTheHost) {
    uint32_t word = AllocData(4);
    now = 1700000000;
    EXPECT_EQ(CallCdecl(kTime, {word}), 1700000000u);
    EXPECT_EQ(ReadGuestU32(word), 1700000000u);
    EXPECT_EQ(CallCdecl(kTime, {0}), 1700000000u);
    now = -1;  // a clock set before 1970
    EXPECT_EQ(CallCdecl(kTime, {word}), 0u);
    EXPECT_EQ(ReadGuestU32(word), 0u);
    // A zone west of UTC and one east of it (a negative bias), each on both sides.
    struct Zone {
        int64_t bias_minutes;
        const char* tz;
    } zones[] = {{300, "EST5"}, {-330, "IST-5:30"}};
    for (const Zone& zone : zones) {
        UseZone(zone.bias_minutes, zone.tz);
        const int64_t bias = zone.bias_minutes * 60;
        std::mt19937 rng(5);
        // The ends of the range, the last time mktime gives back and the first it cannot
        // (past 2038 west of UTC, before 1970 east of it), then random times.
        const int64_t edge = bias > 0 ? 0x7FFFFFFF - bias : -bias;
        const int32_t fixed[] = {0, 0x7FFFFFFF, int32_t(edge), int32_t(bias > 0 ? edge + 1 : edge - 1)};
        for (int i = 0; i < 200; ++i) {
            int32_t t = i < 4 ? fixed[i] : int32_t(rng() & 0x7FFFFFFF);
            WriteWords(word, {uint32_t(t)});
            uint32_t tm = CallCdecl(kGmtime, {word});
            ASSERT_NE(tm, 0u);
            time_t host_t = t;
            struct tm ref;
            gmtime_r(&host_t, &ref);
            std::vector<uint32_t> got = ReadWords(tm, 9);
            std::vector<uint32_t> want = {uint32_t(ref.tm_sec),  uint32_t(ref.tm_min),  uint32_t(ref.tm_hour),
                                          uint32_t(ref.tm_mday), uint32_t(ref.tm_mon),  uint32_t(ref.tm_year),
                                          uint32_t(ref.tm_wday), uint32_t(ref.tm_yday), 0};
            EXPECT_EQ(got, want) << t;
            // gmtime then mktime gives the time plus the zone's bias (the engine's UTC offset),
            // or -1 outside 1970-2038.
            const int64_t back = int64_t(t) + bias;
            EXPECT_EQ(CallCdecl(kMktime, {tm}), back >= 0 && back <= 0x7FFFFFFF ? uint32_t(back) : 0xFFFFFFFFu)
                << zone.tz << " " << t;
        }
    }
    UseZone(300, "EST5");
    WriteWords(word, {0xFFFFFFFF});
    EXPECT_EQ(CallCdecl(kGmtime, {word}), 0u);
    // Out-of-range fields are normalised as the host normalises them.
    struct Case {
        int sec, min, hour, mday, mon, year;
    } cases[] = {{0, 0, 0, 1, 0, 100}, {61, 59, 23, 31, 11, 99}, {-1, 0, 0, 1, 0, 101}, {0, 0, 0, 0, 2, 104},
                 {0, 0, 48, 29, 1, 100}, {30, 90, 25, 40, 13, 110}, {0, 0, 0, 1, -3, 120},
                 {0, 0, 19, 31, 11, 69},      // local 1969-12-31 19:00 is 1970-01-01 00:00 UTC
                 {0, 0, 0, 876000, 2, -2300}};  // from March of the year -400, a leap year
    uint32_t tm = AllocData(64);
    for (const Case& c : cases) {
        WriteWords(tm, {uint32_t(c.sec), uint32_t(c.min), uint32_t(c.hour), uint32_t(c.mday), uint32_t(c.mon),
                        uint32_t(c.year), 0, 0, 0x5A5A5A5A});
        struct tm ref = {};
        ref.tm_sec = c.sec, ref.tm_min = c.min, ref.tm_hour = c.hour, ref.tm_mday = c.mday, ref.tm_mon = c.mon,
        ref.tm_year = c.year, ref.tm_isdst = 0;
        time_t want = mktime(&ref);
        EXPECT_EQ(CallCdecl(kMktime, {tm}), uint32_t(want));
        std::vector<uint32_t> fields = ReadWords(tm, 9);
        EXPECT_EQ(fields, (std::vector<uint32_t>{uint32_t(ref.tm_sec), uint32_t(ref.tm_min), uint32_t(ref.tm_hour),
                                                 uint32_t(ref.tm_mday), uint32_t(ref.tm_mon), uint32_t(ref.tm_year),
                                                 uint32_t(ref.tm_wday), uint32_t(ref.tm_yday), 0}));
    }
    // One second earlier is before 1970 in UTC: -1, the record as it was.
    WriteWords(tm, {59, 59, 18, 31, 11, 69, 0, 0, 0});
    EXPECT_EQ(CallCdecl(kMktime, {tm}), 0xFFFFFFFFu);
    EXPECT_EQ(ReadWords(tm, 9), (std::vector<uint32_t>{59, 59, 18, 31, 11, 69, 0, 0, 0}));
}

// gmtime's 0 (a negative time) handed on to mktime: the program stops instead of
// writing the fields at address 0.
TEST_F(TimeTest, MktimeOfANullRecordStops) {
    EXPECT_DEATH(CallCdecl(kMktime, {0}), "mktime of a null time record");
}

}  // namespace TW_TEST_FILE_ID
