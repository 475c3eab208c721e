// The guest C runtime's time routines: the 8-character date and time texts (8-bit and
// wide) of the console's local time, time, gmtime and mktime.
#include "guest/console/c_runtime/thread_record.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x17d98e, sys_get_local_time);
GUEST_EXTERN(0x17cf37, ke_query_system_time_thunk);
GUEST_EXTERN(0x17d938, sys_current_bias);

namespace guest {
namespace {
using namespace crt_thread;

constexpr uint64_t kUnixEpochIn100ns = 116444736000000000ull;  // 1970-01-01 as a system time
constexpr int64_t kSecondsPerDay = 86400;

// The local time as eight u16 (year, month, day of week, day, hour, minute, second, ms).
struct LocalTime {
    uint32_t year, month, day, hour, minute, second;
};
LocalTime ReadLocalTime(GuestContext* ctx, uint32_t ret) {
    ctx->esp -= 16;
    uint32_t record = ctx->esp;
    CallStdcall(ctx, ret, sys_get_local_time, record);
    LocalTime t{Read16(record), Read16(record + 2), Read16(record + 6),
                Read16(record + 8), Read16(record + 10), Read16(record + 12)};
    ctx->esp += 16;
    return t;
}

// "a?b?c" of three two-digit numbers, 8 characters and a terminator.
void WriteTriple(uint32_t buffer, bool wide, uint32_t a, uint32_t b, uint32_t c, uint32_t separator) {
    const uint32_t values[3] = {a, b, c};
    uint32_t chars[9];
    for (int i = 0; i < 3; ++i) {
        chars[3 * i] = '0' + values[i] / 10 % 10;
        chars[3 * i + 1] = '0' + values[i] % 10;
        if (i < 2) chars[3 * i + 2] = separator;
    }
    chars[8] = 0;
    for (uint32_t i = 0; i < 9; ++i) {
        if (wide)
            Write16(buffer + 2 * i, chars[i]);
        else
            Write8(buffer + i, chars[i]);
    }
}

// The body of the four text routines: cdecl (buffer) -> buffer.
void LocalTimeText(GuestContext* ctx, uint32_t ret, bool wide, bool date) {
    uint32_t buffer = Arg(ctx, 0);
    LocalTime t = ReadLocalTime(ctx, ret);
    if (date)
        WriteTriple(buffer, wide, t.month, t.day, t.year % 100, '/');
    else
        WriteTriple(buffer, wide, t.hour, t.minute, t.second, ':');
    ctx->eax = buffer;
    return Ret(ctx);
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12), and back.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}
void CivilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = yoe + era * 400 + (m <= 2);
}
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Writes the broken-down form of seconds since 1970 (struct tm: sec, min, hour, mday,
// mon 0-11, year - 1900, wday, yday, isdst 0).
void WriteBrokenDown(uint32_t tm, int64_t seconds) {
    int64_t days = FloorDiv(seconds, kSecondsPerDay);
    int64_t rest = seconds - days * kSecondsPerDay;
    int64_t y, m, d;
    CivilFromDays(days, y, m, d);
    const int64_t fields[9] = {rest % 60, rest / 60 % 60, rest / 3600, d, m - 1, y - 1900,
                               ((days % 7) + 11) % 7,  // 1970-01-01 was a Thursday
                               days - DaysFromCivil(y, 1, 1), 0};
    for (uint32_t i = 0; i < 9; ++i) Write32(tm + 4 * i, static_cast<uint32_t>(fields[i]));
}
}  // namespace
}  // namespace guest

// cdecl (buffer) -> buffer: "HH:MM:SS" of the local time.
GUEST_FUNCTION(0x18f660, crt_strtime) { LocalTimeText(ctx, 0x18f673, false, false); }
// cdecl (buffer) -> buffer: "MM/DD/YY" of the local date.
GUEST_FUNCTION(0x18f6c6, crt_strdate) { LocalTimeText(ctx, 0x18f6d9, false, true); }
GUEST_FUNCTION(0x18f735, crt_wstrtime) { LocalTimeText(ctx, 0x18f748, true, false); }
GUEST_FUNCTION(0x18f7ab, crt_wstrdate) { LocalTimeText(ctx, 0x18f7be, true, true); }

// cdecl (address of a time word or 0) -> seconds since 1970-01-01 UTC, also stored there
// (0 for a clock set before 1970).
GUEST_FUNCTION(0x18fafc, crt_time) {
    uint32_t where = Arg(ctx, 0);
    ctx->esp -= 8;
    uint32_t word = ctx->esp;
    CallStdcall(ctx, 0x18fb0a, ke_query_system_time_thunk, word);
    uint64_t now = Read64(word);
    ctx->esp += 8;
    uint32_t seconds = now >= kUnixEpochIn100ns ? static_cast<uint32_t>((now - kUnixEpochIn100ns) / 10000000u) : 0;
    if (where != 0) Write32(where, seconds);
    ctx->eax = seconds;
    return Ret(ctx);
}

// cdecl (address of a time word) -> the thread's broken-down UTC time, or 0 for a
// negative time (or when the thread's record cannot be made).
GUEST_FUNCTION(0x18f9f5, crt_gmtime) {
    int32_t seconds = S32(Read32(Arg(ctx, 0)));
    uint32_t record = seconds < 0 ? 0 : ThreadRecord(ctx, 0x18fa06, 0x18fa08);
    ctx->eax = 0;
    if (record != 0) {
        WriteBrokenDown(record + kThreadTime, seconds);
        ctx->eax = record + kThreadTime;
    }
    return Ret(ctx);
}

// cdecl (struct tm) -> seconds since 1970 UTC of the given local time in the console's
// zone (the system library's bias), with the fields normalised; -1 when outside 1970-2038.
// A null record stops the program: gmtime's 0 (a negative time, no thread record) handed
// on unchecked would have the normalised fields written at address 0.
GUEST_FUNCTION(0x18f9e8, crt_mktime) {
    uint32_t tm = Arg(ctx, 0);
    if (tm == 0) FailGuestState(ctx, 0x18f9e8, "mktime of a null time record");
    ctx->esp -= 8;
    uint32_t word = ctx->esp;
    CallStdcall(ctx, 0x18f9f1, sys_current_bias, word);  // inside mktime's 13 bytes
    int64_t bias_seconds = static_cast<int64_t>(Read64(word)) / 10000000;
    ctx->esp += 8;
    int64_t f[6];
    for (uint32_t i = 0; i < 6; ++i) f[i] = S32(Read32(tm + 4 * i));  // sec, min, hour, mday, mon, year
    int64_t year = f[5] + 1900 + FloorDiv(f[4], 12);
    int64_t month = f[4] - FloorDiv(f[4], 12) * 12;
    int64_t local = (DaysFromCivil(year, month + 1, 1) + f[3] - 1) * kSecondsPerDay + f[2] * 3600 + f[1] * 60 + f[0];
    int64_t utc = local + bias_seconds;
    if (utc < 0 || utc > 0x7FFFFFFF) {
        ctx->eax = 0xFFFFFFFF;
        return Ret(ctx);
    }
    WriteBrokenDown(tm, local);
    ctx->eax = static_cast<uint32_t>(utc);
    return Ret(ctx);
}
