// Time, file times and time zones over the kernel's own calendar functions, checked
// against Python's datetime, calendar and zoneinfo (with the system's tzdata).
#include <random>
#include <sstream>
#include <string>

#include "support/child_process.h"
#include "library_fixture.h"

namespace TW_TEST_FILE_ID {

// Guest addresses of the routines under test. kQuerySetting is the exception: it is replaced by a
// fake, so that the tests decide which time zone the library sees.
constexpr uint32_t kTickCount = 0x17d4b3, kCounter = 0x17da38, kFrequency = 0x17da4d, kToCalendar = 0x17d4bb,
                   kToFileTime = 0x17d526, kCompare = 0x17d59b, kNextTransition = 0x17d5d2,
                   kTimeZoneInfo = 0x17d7dc, kCurrentBias = 0x17d938, kLocalTime = 0x17d98e,
                   kFileTimeToLocal = 0x17da0d, kQuerySetting = 0x17ffe4, kStrtime = 0x18f660;

// Runs a Python script over lines of input; its printed lines.
std::vector<std::string> Python(const std::string& script, const std::string& input) {
    // The script finds its input file as argv[1]. A failed run is only recorded here, since a
    // function with a result cannot use ASSERT; the callers that index the lines by their own
    // cases check the count first.
    const std::string folder = MakeTempFolder("python");
    WriteFileBytes(folder + "/reference.py", script);
    WriteFileBytes(folder + "/input.txt", input);
    ChildResult r = RunChild({"/usr/bin/env", "python3", folder + "/reference.py", folder + "/input.txt"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream out(r.out);
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    return lines;
}

// File times count 100 ns units from 1601, while datetime resolves microseconds, hence the factor
// 10 in ticks and utc. fields prints the order of the guest's calendar record, with the weekday
// third. Python counts Monday as 0 and the record counts Sunday as 0, so Sunday goes from 6 to (6
// + 1) % 7 = 0.
const char* const kPythonPrelude = R"(
import sys, calendar, datetime, zoneinfo
EPOCH = datetime.datetime(1601, 1, 1)
def ticks(dt): return (dt - EPOCH) // datetime.timedelta(microseconds=1) * 10
def fields(dt): return f"{dt.year} {dt.month} {(dt.weekday() + 1) % 7} {dt.day} {dt.hour} {dt.minute} {dt.second} {dt.microsecond // 1000}"
def utc(t): return EPOCH + datetime.timedelta(microseconds=t // 10)
rows = [l.split() for l in open(sys.argv[1]) if l.strip()]
)";

// Biases are minutes to add to local time to get UTC, so zones east of Greenwich are negative.
// Each rule's hour is in the local time in force before its switch, and a fifth weekday means the
// last one of the month.
struct Zone {
    const char* name;  // the tz database's
    int32_t bias, standard_bias, daylight_bias;
    uint8_t standard_rule[4], daylight_rule[4];  // {month, n-th, weekday, hour}
};
constexpr Zone kBerlin{"Europe/Berlin", -60, 0, -60, {10, 5, 0, 3}, {3, 5, 0, 2}};
// In the south daylight time runs across the new year, from October to April, so the daylight
// rule's month is the later one.
constexpr Zone kSydney{"Australia/Sydney", -600, 0, -60, {4, 1, 0, 3}, {10, 1, 0, 2}};
constexpr Zone kNewYork{"America/New_York", 300, 0, -60, {11, 1, 0, 2}, {3, 2, 0, 2}};

// Supplies the two inputs of the zone code: now, through the kernel's system time in slot 0, and
// the 256-byte setting, through the fake reader. The calendar conversions are the kernel's real
// ones.
struct TimeTest : LibraryFixture {
    void SetUp() override {
        LibraryFixture::SetUp();
        KernelFunction(17, RtlTimeToTimeFields, 8);
        KernelFunction(19, RtlTimeFieldsToTime, 8);
        Slot(0, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 WriteGuest<uint64_t>(a[0], now);
                 return 0u;
             }));
        // On an error the buffer is left untouched, so the library cannot appear to work from data
        // that it was never given.
        Fake(kQuerySetting, Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], 0xFFu);
                 EXPECT_EQ(a[3], 256u);
                 if (setting_error == 0) WriteBytes(a[2], setting, sizeof setting);
                 return setting_error;
             }));
        UseZone(kBerlin);
    }
    void UseZone(const Zone& z, uint8_t flags = 0) {
        memset(setting, 0xA5, sizeof setting);  // fields the library must not read
        auto put32 = [this](int at, int32_t v) { memcpy(setting + at, &v, 4); };
        put32(4, z.bias);
        // The names are four characters with no terminator: another name or filler bytes follow
        // directly, so the library must stop at four and terminate its own copy.
        memcpy(setting + 8, "STDN", 4);
        memcpy(setting + 12, "DAYN", 4);
        memcpy(setting + 24, z.standard_rule, 4);
        memcpy(setting + 28, z.daylight_rule, 4);
        put32(40, z.standard_bias);
        put32(44, z.daylight_bias);
        // Bit 1 of this byte (0x02) switches daylight saving off.
        setting[88] = flags;
    }
    // Writes the record's eight 16-bit words in the format of the script's fields, so the two can
    // be compared as text.
    std::string Calendar(uint32_t record) {
        std::string s;
        for (uint32_t i = 0; i < 8; ++i) s += (i ? " " : "") + std::to_string(ReadGuest<uint16_t>(record + 2 * i));
        return s;
    }
    uint64_t now = 0;
    uint8_t setting[256]{};
    uint32_t setting_error = 0;
};

TEST_F(TimeTest, CountersReadTheKernel) {
    const uint32_t tick = AllocData(4);
    // Slot 18 is a variable and not a function: the slot holds the address of the counter, so the
    // routine has to go through two addresses.
    WriteWords(kImportSlots + 4 * 18, {tick});
    WriteWords(tick, {0x00C0FFEE});
    EXPECT_EQ(CallStdcall(kTickCount), 0x00C0FFEEu);
    // A 64-bit result comes back in edx:eax. With the high half in edx, the guest must store eax
    // first and edx at + 4.
    Slot(20, [](GuestContext* c) {
        c->eax = 0x89ABCDEF, c->edx = 0x01234567;
        c->esp += 4;
    });
    Slot(21, [](GuestContext* c) {
        c->eax = 0x2DC6C0, c->edx = 0x7;
        c->esp += 4;
    });
    const uint32_t result = AllocData(8);
    EXPECT_EQ(CallStdcall(kCounter, {result}), 1u);
    EXPECT_EQ(ReadGuest<uint64_t>(result), 0x0123456789ABCDEFull);
    EXPECT_EQ(CallStdcall(kFrequency, {result}), 1u);
    EXPECT_EQ(ReadGuest<uint64_t>(result), 0x00000007002DC6C0ull);
}

// Converts each time to a calendar and back. A calendar record holds milliseconds, so the way back
// loses the time's last four digits.
TEST_F(TimeTest, FileTimesAndCalendarsAgreeWithPython) {
    std::mt19937_64 random(61);
    const uint64_t end = 157469184000000000ull;  // 2100-01-01
    // The edges are the epoch itself, a leap day in a century year, and the last tick before 2100,
    // which must be cut to 999 ms and not rounded up into the next year.
    std::vector<uint64_t> times = {0, 125962560000000000ull /* 2000-02-29 */, 119600064000000000ull /* 1980-01-01 */,
                                   157469183999999999ull /* 2099-12-31 23:59:59.9999999 */};
    while (times.size() < 2000) times.push_back(random() % end);
    std::string input;
    for (uint64_t t : times) input += std::to_string(t) + "\n";
    auto expected = Python(std::string(kPythonPrelude) + R"(
for (t,) in rows: print(fields(utc(int(t))))
)", input);
    ASSERT_EQ(expected.size(), times.size());
    const uint32_t file_time = AllocData(8), record = AllocData(16), back = AllocData(8);
    for (size_t i = 0; i < times.size(); ++i) {
        WriteGuest<uint64_t>(file_time, times[i]);
        EXPECT_EQ(CallStdcall(kToCalendar, {file_time, record}), 1u);
        ASSERT_EQ(Calendar(record), expected[i]) << times[i];
        WriteGuest<uint16_t>(record + 4, 0x5A);  // the weekday is not read back
        EXPECT_EQ(CallStdcall(kToFileTime, {record, back}), 1u);
        // One millisecond is 10000 units, so the remainder below that cannot survive the round
        // trip.
        ASSERT_EQ(ReadGuest<uint64_t>(back), times[i] - times[i] % 10000) << times[i];
    }
    // A date the kernel refuses (1900 was not a leap year).
    const uint16_t refused[8] = {1900, 2, 0, 29, 12, 0, 0, 0};
    WriteBytes(record, refused, sizeof refused);
    // The marker proves that a refused date leaves the caller's result alone.
    WriteGuest<uint64_t>(back, 0x5A5A5A5A5A5A5A5Aull);
    EXPECT_EQ(CallStdcall(kToFileTime, {record, back}), 0u);
    EXPECT_EQ(LastError(), NtStatusToDosError(0xC000000D));
    EXPECT_EQ(ReadGuest<uint64_t>(back), 0x5A5A5A5A5A5A5A5Aull);
}

TEST_F(TimeTest, CompareOrdersUnsigned64BitTimes) {
    const uint32_t a = AllocData(8), b = AllocData(8);
    std::mt19937_64 random(7);
    // The first pair has the larger low half in the smaller time, so the high halves must decide.
    // The pairs with the top bit set would come out reversed in a signed comparison.
    std::vector<std::pair<uint64_t, uint64_t>> pairs = {
        {0x00000000FFFFFFFFull, 0x0000000100000000ull}, {5, 5}, {0x8000000000000000ull, 1}, {1, 0x8000000000000000ull}};
    for (int i = 0; i < 500; ++i) {
        uint64_t x = random(), y = random();
        // Two random times almost never share a high half, so every third pair is given one to
        // make the low half decide.
        pairs.push_back({x, i % 3 == 0 ? (x & ~0xFFFFFFFFull) | (y & 0xFFFFFFFF) : y});
    }
    for (auto [x, y] : pairs) {
        WriteGuest<uint64_t>(a, x);
        WriteGuest<uint64_t>(b, y);
        EXPECT_EQ(CallStdcall(kCompare, {a, b}), x < y ? 0xFFFFFFFFu : x > y ? 1u : 0u) << x << " " << y;
    }
}

// A rule with year 0 names the n-th weekday of a month. With this_year set the routine answers for
// the reference's own year, even if that moment has passed; otherwise it gives the first
// occurrence not before the reference.
TEST_F(TimeTest, RelativeRulesGiveTheNthWeekdayAsPythonsCalendar) {
    std::mt19937 random(1661);
    struct Case {
        uint16_t rule[8];
        uint64_t reference;
        uint32_t this_year;
    };
    std::vector<Case> cases;
    // The fifth Sunday of February 2026 (four Sundays), and random rules and references.
    cases.push_back({{0, 2, 0, 5, 2, 0, 0, 0}, 134142912000000000ull /* 2026-01-31 */, 1});
    for (int i = 0; i < 400; ++i) {
        Case c{};
        c.rule[1] = static_cast<uint16_t>(1 + random() % 12);
        c.rule[2] = static_cast<uint16_t>(random() % 7);
        c.rule[3] = static_cast<uint16_t>(1 + random() % 5);
        c.rule[4] = static_cast<uint16_t>(random() % 24);
        c.rule[5] = static_cast<uint16_t>(random() % 60);
        c.rule[6] = static_cast<uint16_t>(random() % 60);
        c.rule[7] = static_cast<uint16_t>(random() % 1000);
        // References in 1990-2090; for a third of them, inside the rule's own month.
        c.reference = 123500000000000000ull + (uint64_t{random()} << 22) % 31557600000000000ull;
        c.this_year = random() % 2;
        cases.push_back(c);
    }
    std::string input;
    for (const Case& c : cases) {
        for (uint16_t w : c.rule) input += std::to_string(w) + " ";
        input += std::to_string(c.reference) + " " + std::to_string(c.this_year) + "\n";
    }
    // nth finds the first matching weekday and then adds weeks while the month has room, so an n
    // of 5 falls back to the last one. The year moves on when the rule's month is already over, or
    // when the rule's moment in the reference's month lies before the reference.
    auto expected = Python(std::string(kPythonPrelude) + R"(
def nth(y, m, weekday, n, h, mi, s, ms):
    first = (calendar.weekday(y, m, 1) + 1) % 7
    d = 1 + (weekday - first) % 7
    while n > 1 and d + 7 <= calendar.monthrange(y, m)[1]:
        d += 7; n -= 1
    return datetime.datetime(y, m, d, h, mi, s, ms * 1000)
for r in rows:
    _, m, weekday, n, h, mi, s, ms, reference, this_year = map(int, r)
    ref = utc(reference)
    y = ref.year
    if not this_year and m < ref.month: y += 1
    t = nth(y, m, weekday, n, h, mi, s, ms)
    if not this_year and m == ref.month and ticks(t) < reference: t = nth(y + 1, m, weekday, n, h, mi, s, ms)
    print(ticks(t))
)", input);
    ASSERT_EQ(expected.size(), cases.size());
    const uint32_t rule = AllocData(16), result = AllocData(8), reference = AllocData(8);
    for (size_t i = 0; i < cases.size(); ++i) {
        WriteBytes(rule, cases[i].rule, 16);
        WriteGuest<uint64_t>(reference, cases[i].reference);
        // Replaces the 1 left by the previous call, so that a stale answer cannot pass. The answer
        // is a single byte, hence the mask with 0xFF below.
        ctx.eax = 0xA5A5A5A5;
        EXPECT_EQ(CallStdcall(kNextTransition, {rule, result, reference, cases[i].this_year}) & 0xFF, 1u);
        ASSERT_EQ(std::to_string(ReadGuest<uint64_t>(result)), expected[i]) << i;
    }
    // Rules that cannot be evaluated, and absolute dates before and after the reference.
    struct Row {
        // The fourth word is the n-th weekday when the year is 0, and must then be 1 to 5. With a
        // year it is the day of the month, and the date has to exist and not lie before the
        // reference.
        uint16_t rule[8];
        uint32_t found;
    } rows[] = {{{0, 3, 0, 0, 2, 0, 0, 0}, 0},    {{0, 3, 0, 6, 2, 0, 0, 0}, 0},   {{0, 13, 0, 1, 2, 0, 0, 0}, 0},
                {{2026, 2, 0, 1, 0, 0, 0, 0}, 1}, {{2025, 12, 0, 31, 0, 0, 0, 0}, 0}, {{2026, 2, 0, 30, 0, 0, 0, 0}, 0}};
    WriteGuest<uint64_t>(reference, 134142912000000000ull);  // 2026-01-31
    for (const Row& r : rows) {
        WriteBytes(rule, r.rule, 16);
        EXPECT_EQ(CallStdcall(kNextTransition, {rule, result, reference, 1}) & 0xFF, r.found) << r.rule[0] << " " << r.rule[1];
    }
}

// Random instants, and instants around every transition that zoneinfo knows in those
// years (found by the script), each with zoneinfo's local time.
TEST_F(TimeTest, LocalTimeFollowsZoneinfoNorthAndSouth) {
    std::mt19937_64 random(2026);
    // Twenty years of 365 days, in 100 ns units.
    const uint64_t from = 129067776000000000ull /* 2010-01-01 */, span = 20ull * 365 * 24 * 3600 * 10000000;
    std::string input;
    for (const Zone* zone : {&kBerlin, &kSydney, &kNewYork})
        for (int i = 0; i < 200; ++i) input += std::string(zone->name) + " " + std::to_string(from + random() % span) + "\n";
    // The script compares the offsets at noon on successive days. Where they differ it halves the
    // interval, keeping the old offset at lo and the new one at hi, until hi is the first second
    // of the new offset. The instants around hi fall just outside and inside the hour that a
    // switch skips or repeats.
    auto expected = Python(std::string(kPythonPrelude) + R"(
def local(name, t):
    return utc(t).replace(tzinfo=datetime.timezone.utc).astimezone(zoneinfo.ZoneInfo(name))
def show(name, t):
    l = local(name, t)
    print(name, t, fields(l.replace(tzinfo=None)), l.strftime("%H:%M:%S"))
SECOND = 10000000
for name, t in rows: show(name, int(t))
for name in sorted({r[0] for r in rows}):
    day = ticks(datetime.datetime(2010, 1, 1, 12))
    for _ in range(20 * 365):
        if local(name, day).utcoffset() != local(name, day + 86400 * SECOND).utcoffset():
            lo, hi = day, day + 86400 * SECOND
            while hi - lo > SECOND:
                mid = (lo + hi) // 2 // SECOND * SECOND
                if local(name, mid).utcoffset() == local(name, lo).utcoffset(): lo = mid
                else: hi = mid
            for d in (-3601, -1, 0, 1, 3599, 3601): show(name, hi + d * SECOND)
        day += 86400 * SECOND
)", input);
    // 600 random instants plus 3 zones, 20 years, 2 switches a year and 6 instants for each make
    // 1320 lines at least. Fewer would mean that the script missed switches.
    ASSERT_GT(expected.size(), 600u + 3 * 20 * 2 * 6 - 1);
    const std::map<std::string, const Zone*> zones = {
        {kBerlin.name, &kBerlin}, {kSydney.name, &kSydney}, {kNewYork.name, &kNewYork}};
    const uint32_t record = AllocData(16), text = AllocData(16);
    for (const std::string& line : expected) {
        std::istringstream in(line);
        // The time is read straight into now, the member that the fake kernel clock serves.
        std::string name;
        in >> name >> now;
        std::string fields;
        std::getline(in, fields);
        // Drops the space left after the time. What remains ends in a space and an eight-character
        // clock text, so cutting 9 characters gives the fields and the last 8 give the text.
        fields = fields.substr(1);
        UseZone(*zones.at(name));
        CallStdcall(kLocalTime, {record});
        ASSERT_EQ(Calendar(record), fields.substr(0, fields.size() - 9)) << line;
        // The runtime's time text over the same routine.
        EXPECT_EQ(CallCdecl(kStrtime, {text}), text);
        EXPECT_EQ(ReadText(text), fields.substr(fields.size() - 8)) << line;
    }
}

// The routine returns 1 for standard time, 2 for daylight time and 0 when no rules apply. January
// and July swap states between Berlin and Sydney.
TEST_F(TimeTest, ZoneInfoTellsStandardFromDaylightTime) {
    const uint64_t january = 133814160000000000ull /* 2025-01-15 12:00 */, july = 133970544000000000ull /* 2025-07-15 */;
    struct Row {
        const Zone* zone;
        uint64_t when;
        uint32_t state;
    } rows[] = {{&kBerlin, july, 2}, {&kBerlin, january, 1}, {&kSydney, july, 1}, {&kSydney, january, 2}};
    // The record's 172 bytes are the bias at 0, the standard name at 4, its rule at 68 and its
    // bias at 84, then the same three for daylight time at 88, 152 and 168.
    const uint32_t info = AllocData(172);
    for (const Row& r : rows) {
        UseZone(*r.zone);
        now = r.when;
        EXPECT_EQ(CallStdcall(kTimeZoneInfo, {info}), r.state) << r.zone->name;
        EXPECT_EQ(ReadGuest<int32_t>(info), r.zone->bias);
        EXPECT_EQ(ReadWideText(info + 4), u"STDN");
        EXPECT_EQ(ReadWideText(info + 88), u"DAYN");
        EXPECT_EQ(ReadGuest<int32_t>(info + 168), r.zone->daylight_bias);
        // The setting stores month, n-th, weekday and hour, while the record wants year, month,
        // weekday, n-th and hour. Berlin's {3, 5, 0, 2} becomes {0, 3, 0, 5, 2, 0, 0, 0}.
        const uint16_t daylight_rule[8] = {0, r.zone->daylight_rule[0], r.zone->daylight_rule[2],
                                           r.zone->daylight_rule[1], r.zone->daylight_rule[3], 0, 0, 0};
        for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(ReadGuest<uint16_t>(info + 152 + 2 * k), daylight_rule[k]) << k;
    }

    // Daylight saving switched off: no rules, no daylight name, and the plain bias.
    UseZone(kBerlin, 0x02);
    now = july;
    // Dirties the last word of the 64-byte daylight name, so the check below shows that the whole
    // field is cleared and not only its first character.
    WriteWords(info + 88 + 60, {0x5A5A5A5A});
    EXPECT_EQ(CallStdcall(kTimeZoneInfo, {info}), 0u);
    for (uint32_t w : ReadWords(info + 88, 16)) EXPECT_EQ(w, 0u);
    // Five words cover the 16-byte rule and the daylight bias after it.
    for (uint32_t w : ReadWords(info + 152, 5)) EXPECT_EQ(w, 0u);
    const uint32_t bias = AllocData(8);
    CallStdcall(kCurrentBias, {bias});
    // -60 minutes at 600000000 units each.
    EXPECT_EQ(ReadGuest<int64_t>(bias), -36000000000);

    // An unreadable setting: failure with its code as the last error, and no bias at all.
    setting_error = 1168;
    EXPECT_EQ(CallStdcall(kTimeZoneInfo, {info}), 0xFFFFFFFFu);
    EXPECT_EQ(LastError(), 1168u);
    CallStdcall(kCurrentBias, {bias});
    EXPECT_EQ(ReadGuest<int64_t>(bias), 0);
}

// Nonzero standard biases show which of the two is added: -60 + 7 = -53 in winter, -60 - 45 = -105
// in summer. A rule that cannot be evaluated gives state 0, and then neither is added.
TEST_F(TimeTest, TheBiasNowAddsTheBiasOfTheStateAndRulesThatCannotBeEvaluatedLeaveThePlainOne) {
    const uint64_t january = 133814160000000000ull /* 2025-01-15 12:00 */, july = 133970544000000000ull /* 2025-07-15 */;
    const uint32_t bias = AllocData(8), info = AllocData(172);
    const int64_t kMinute = 600000000;
    struct Row {
        Zone zone;
        uint64_t when;
        uint32_t state;
        int64_t minutes;
    } rows[] = {
        {{"", -60, 7, -45, {10, 5, 0, 3}, {3, 5, 0, 2}}, january, 1, -53},
        {{"", -60, 7, -45, {10, 5, 0, 3}, {3, 5, 0, 2}}, july, 2, -105},
        {{"", 300, -11, 13, {11, 1, 0, 2}, {3, 2, 0, 2}}, july, 2, 313},
        {{"", -60, 7, -45, {10, 6, 0, 3}, {3, 5, 0, 2}}, july, 0, -60},  // a sixth Sunday
        {{"", -60, 7, -45, {10, 5, 0, 3}, {3, 0, 0, 2}}, july, 0, -60},  // a zeroth one
        {{"", -60, 7, -45, {10, 5, 0, 3}, {0, 5, 0, 2}}, july, 0, -60},  // no daylight month
    };
    for (const Row& r : rows) {
        UseZone(r.zone);
        now = r.when;
        EXPECT_EQ(CallStdcall(kTimeZoneInfo, {info}), r.state) << r.minutes;
        // Makes sure that the bias is written anew for each row and not left over from the one
        // before.
        WriteGuest<uint64_t>(bias, 0x5A5A5A5A5A5A5A5Aull);
        CallStdcall(kCurrentBias, {bias});
        // No transitions known: the plain bias, even with a standard bias in the setting.
        EXPECT_EQ(ReadGuest<int64_t>(bias), r.minutes * kMinute) << r.minutes;
    }
    // The switch to daylight time at 2:00 local standard time (bias + standard bias: 1:07
    // UTC on 30 March 2025), the switch back at 3:00 local daylight time (bias + daylight
    // bias: 1:15 UTC on 26 October 2025).
    UseZone(Zone{"", -60, 7, -45, {10, 5, 0, 3}, {3, 5, 0, 2}});
    const uint64_t to_daylight = 133877704200000000ull, to_standard = 134059149000000000ull, second = 10000000;
    // The switch instant itself already belongs to the new state; one second earlier is still the
    // old one.
    const std::pair<uint64_t, uint32_t> instants[] = {{to_daylight - second, 1}, {to_daylight, 2},
                                                      {to_standard - second, 2}, {to_standard, 1}};
    for (auto [when, state] : instants) {
        now = when;
        EXPECT_EQ(CallStdcall(kTimeZoneInfo, {info}), state) << when;
    }
}

// Calls the reader of the setting directly. It returns the error code without touching the last
// error, which the zone routine above sets from that code.
TEST_F(TimeTest, TheSettingReaderFillsTheRecordWithoutAFlagAndPassesErrorsOn) {
    constexpr uint32_t kReadSetting = 0x17d409;
    // Every value differs from its neighbours, so two fields that were swapped would show.
    UseZone(Zone{"", -90, 17, -33, {10, 4, 6, 1}, {4, 1, 5, 23}}, 0x02);
    const uint32_t info = AllocData(172);
    memset(GuestPtr(info), 0x77, 172);
    // Guest address 0 is readable and writable here, so a store through a null flag address would
    // go unnoticed without this marker.
    WriteGuestU32(0, 0x5A5A5A5A);
    EXPECT_EQ(CallStdcall(kReadSetting, {info, 0}), 0u);
    EXPECT_EQ(ReadGuestU32(0), 0x5A5A5A5Au);  // no flag address: nothing stored
    EXPECT_EQ(ReadGuest<int32_t>(info), -90);
    EXPECT_EQ(ReadGuest<int32_t>(info + 84), 17);
    EXPECT_EQ(ReadGuest<int32_t>(info + 168), -33);
    const uint16_t standard_rule[8] = {0, 10, 6, 4, 1, 0, 0, 0}, daylight_rule[8] = {0, 4, 5, 1, 23, 0, 0, 0};
    for (uint32_t k = 0; k < 8; ++k) {
        EXPECT_EQ(ReadGuest<uint16_t>(info + 68 + 2 * k), standard_rule[k]) << k;
        EXPECT_EQ(ReadGuest<uint16_t>(info + 152 + 2 * k), daylight_rule[k]) << k;
    }
    // Four wide characters and the terminator take 10 bytes, so the field's next character must
    // still hold the fill.
    EXPECT_EQ(ReadGuest<uint16_t>(info + 4 + 10), 0x7777u);  // the name field past its terminator is left
    const uint32_t flag = AllocData(4);
    WriteWords(flag, {0x5A});
    EXPECT_EQ(CallStdcall(kReadSetting, {info, flag}), 0u);
    EXPECT_EQ(ReadGuestU32(flag), 0u);  // daylight saving switched off
    setting_error = 0x4D2;
    SetLastError(0x99);
    // Marks the flag again, because a failed read must leave it as it was.
    WriteWords(flag, {0x5A});
    EXPECT_EQ(CallStdcall(kReadSetting, {info, flag}), 0x4D2u);
    EXPECT_EQ(LastError(), 0x99u);
    EXPECT_EQ(ReadGuestU32(flag), 0x5Au);
}

// Local time is UTC minus the bias: -60 minutes adds 36000000000 units, and 300 minutes takes
// 180000000000 away.
TEST_F(TimeTest, FileTimeToLocalAddsAWestwardBias) {
    // Month 0 in both rules means that no switch is known, so the biases 0x11 and 0x22 must not
    // show in the result.
    Zone no_rules{"", -60, 0x11, 0x22, {0, 0, 0, 0}, {0, 0, 0, 0}};
    UseZone(no_rules);
    const uint32_t source = AllocData(8), result = AllocData(8);
    WriteGuest<uint64_t>(source, 0x01D0000012345678ull);
    EXPECT_EQ(CallStdcall(kFileTimeToLocal, {source, result}), 1u);
    EXPECT_EQ(ReadGuest<uint64_t>(result), 0x01D0000012345678ull + 36000000000ull);
    UseZone(Zone{"", 300, 0, -60, {0, 0, 0, 0}, {0, 0, 0, 0}});
    EXPECT_EQ(CallStdcall(kFileTimeToLocal, {source, result}), 1u);
    EXPECT_EQ(ReadGuest<uint64_t>(result), 0x01D0000012345678ull - 180000000000ull);
}

}  // namespace TW_TEST_FILE_ID
