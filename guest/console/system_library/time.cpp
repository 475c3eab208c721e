// Tick count, performance counter, file times <-> calendars, and local time through the
// console's time-zone setting (guest 0x17d3b0-0x17da62). The calendar work is the
// kernel's (its time-field record differs from the library's calendar record only in
// field order); the daylight rules are "the n-th weekday of a month at an hour", with
// n = 5 meaning the last.
//
// Calls push return addresses chosen inside each calling routine's own range, in the
// order of its calls.
#include "guest/console/system_library/kernel_calls.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x17db26, last_error_set);
GUEST_EXTERN(0x17db54, last_error_from_status);
GUEST_EXTERN(0x17ffe4, sys_query_setting);
GUEST_EXTERN(0x18fb90, crt_allmul);

namespace guest {
namespace {
using namespace kernel_calls;

constexpr uint32_t kSlotSystemTime = 0, kSlotTimeToFields = 17, kSlotTickCount = 18, kSlotFieldsToTime = 19,
                   kSlotPerformanceCounter = 20, kSlotPerformanceFrequency = 21;
constexpr uint32_t kStatusInvalidParameter = 0xC000000D;
constexpr uint32_t kTimeZoneSetting = 0xFF, kSettingBytes = 256;
constexpr uint32_t kDaylightSavingOff = 0x02;

// TimeZoneInfo offsets.
constexpr uint32_t kBias = 0, kStandardName = 4, kStandardRule = 68, kStandardBias = 84, kDaylightName = 88,
                   kDaylightRule = 152, kDaylightBias = 168, kTimeZoneInfoBytes = 172;


// 64-bit time order as the guest compares it: high words signed, low words unsigned.
bool TimeBefore(uint32_t a, uint32_t b) {
    int32_t ah = S32(Read32(a + 4)), bh = S32(Read32(b + 4));
    return ah != bh ? ah < bh : Read32(a) < Read32(b);
}

// The calendar record's fields and where the kernel's time-field record keeps them
// (the day of week, +4 and +14, is handled apart).
constexpr uint32_t kCalendarFields[][2] = {{0, 0}, {2, 2}, {6, 4}, {8, 6}, {10, 8}, {12, 10}, {14, 12}};

// The kernel's time-field record into the library's calendar record.
void StoreCalendar(uint32_t fields, uint32_t calendar) {
    for (const auto& f : kCalendarFields) Write16(calendar + f[0], Read16(fields + f[1]));
    Write16(calendar + 4, Read16(fields + 14));
}

// minutes x 60 (32-bit, sign-extended) x 10,000,000 through the runtime's multiply.
uint64_t MinutesToUnits(GuestContext* ctx, uint32_t ret, uint32_t minutes) {
    const uint32_t seconds = minutes * 60;
    CallStdcall(ctx, ret, crt_allmul, seconds, static_cast<uint32_t>(S32(seconds) >> 31), 10000000u, 0u);
    return uint64_t{ctx->edx} << 32 | ctx->eax;
}

}  // namespace
}  // namespace guest

// () -> the kernel's millisecond tick count.
GUEST_FUNCTION(0x17d4b3, kernel_data_read) {
    ctx->eax = Read32(KernelSlot(kSlotTickCount));
    return Ret(ctx);
}

namespace guest {
namespace {
// stdcall (result) -> 1: the kernel's 64-bit answer in edx:eax, stored low word first.
void StoreCounter(GuestContext* ctx, uint32_t ret, uint32_t slot) {
    const uint32_t result = Arg(ctx, 0);
    Kernel(ctx, ret, slot);
    Write32(result, ctx->eax);
    // tree-check registers-after-call: the kernel's counter and frequency come back as 64 bits in edx:eax
    Write32(result + 4, ctx->edx);
    ctx->eax = 1;
    return Ret(ctx, 4);
}
}  // namespace
}  // namespace guest

// The performance counter.
GUEST_FUNCTION(0x17da38, sys_query_time_a) { StoreCounter(ctx, 0x17da3e, kSlotPerformanceCounter); }
// The performance counter's frequency.
GUEST_FUNCTION(0x17da4d, sys_query_time_b) { StoreCounter(ctx, 0x17da53, kSlotPerformanceFrequency); }

// stdcall (file time, calendar) -> 1.
GUEST_FUNCTION(0x17d4bb, sys_file_time_to_system_time) {
    const uint32_t file_time = Arg(ctx, 0), calendar = Arg(ctx, 1);
    ctx->esp -= 24;
    const uint32_t time = ctx->esp, fields = ctx->esp + 8;
    Write64(time, Read64(file_time));
    Kernel(ctx, 0x17d4dc, kSlotTimeToFields, time, fields);
    StoreCalendar(fields, calendar);
    ctx->esp += 24;
    ctx->eax = 1;
    return Ret(ctx, 8);
}

// stdcall (calendar, file time) -> 1, or 0 for a date the kernel refuses.
GUEST_FUNCTION(0x17d526, sys_system_time_to_file_time) {
    const uint32_t calendar = Arg(ctx, 0), file_time = Arg(ctx, 1);
    ctx->esp -= 24;
    const uint32_t fields = ctx->esp, time = ctx->esp + 16;
    for (const auto& f : kCalendarFields) Write16(fields + f[1], Read16(calendar + f[0]));  // weekday unset
    Kernel(ctx, 0x17d56d, kSlotFieldsToTime, fields, time);
    if (Lo8(ctx->eax) != 0) {
        Write64(file_time, Read64(time));
        ctx->eax = 1;
    } else {
        CallStdcall(ctx, 0x17d591, last_error_from_status, kStatusInvalidParameter);
        ctx->eax = 0;
    }
    ctx->esp += 24;
    return Ret(ctx, 8);
}

// stdcall (a, b) -> 0xFFFFFFFF when a < b, 0 when equal, 1 when a > b (unsigned).
GUEST_FUNCTION(0x17d59b, sys_compare_file_time) {
    const uint32_t a = Arg(ctx, 0), b = Arg(ctx, 1);
    const uint64_t x = Read64(a), y = Read64(b);
    ctx->eax = x < y ? 0xFFFFFFFFu : x > y ? 1u : 0u;
    return Ret(ctx, 8);
}

// stdcall (4 narrow characters, wide destination): widened, then a terminator.
GUEST_FUNCTION(0x17d3b0, sys_widen_zone_name) {
    const uint32_t source = Arg(ctx, 0), destination = Arg(ctx, 1);
    for (uint32_t i = 0; i < 4; ++i) Write16(destination + 2 * i, Read8(source + i));
    Write16(destination + 8, 0);
    return Ret(ctx, 8);
}

// stdcall (packed rule {month, day, weekday, hour}, calendar): a relative rule.
GUEST_FUNCTION(0x17d3d1, sys_unpack_transition_date) {
    const uint32_t source = Arg(ctx, 0), rule = Arg(ctx, 1);
    for (uint32_t i = 0; i < 16; i += 4) Write32(rule + i, 0);
    Write16(rule + 2, Read8(source + 0));
    Write16(rule + 6, Read8(source + 1));
    Write16(rule + 4, Read8(source + 2));
    Write16(rule + 8, Read8(source + 3));
    return Ret(ctx, 8);
}

// stdcall (TimeZoneInfo, daylight-enabled flag address or 0) -> 0 or the setting
// reader's error code.
GUEST_FUNCTION(0x17d409, sys_read_time_zone_setting) {
    const uint32_t info = Arg(ctx, 0), enabled = Arg(ctx, 1);
    ctx->esp -= kSettingBytes + 4;
    const uint32_t type = ctx->esp, setting = ctx->esp + 4;
    CallStdcall(ctx, 0x17d42e, sys_query_setting, kTimeZoneSetting, type, setting, kSettingBytes, 0u);
    if (ctx->eax == 0) {
        Write32(info + kBias, Read32(setting + 4));
        CallStdcall(ctx, 0x17d447, sys_widen_zone_name, setting + 8, info + kStandardName);
        CallStdcall(ctx, 0x17d456, sys_widen_zone_name, setting + 12, info + kDaylightName);
        CallStdcall(ctx, 0x17d465, sys_unpack_transition_date, setting + 24, info + kStandardRule);
        CallStdcall(ctx, 0x17d474, sys_unpack_transition_date, setting + 28, info + kDaylightRule);
        Write32(info + kStandardBias, Read32(setting + 40));
        Write32(info + kDaylightBias, Read32(setting + 44));
        if (enabled != 0) Write32(enabled, (Read8(setting + 88) & kDaylightSavingOff) == 0 ? 1 : 0);
        ctx->eax = 0;
    }
    ctx->esp += kSettingBytes + 4;
    return Ret(ctx, 8);
}

// stdcall (rule, result, reference, this-year flag) -> al = 1 with the rule's next time
// at or after the reference (a relative rule in the reference's own month that already
// passed moves to the next year unless the flag is set), al = 0 when it cannot be
// evaluated. Frame: the reference's calendar, two time-field records and a time.
GUEST_FUNCTION(0x17d5d2, sys_next_transition_time) {
    const uint32_t rule = Arg(ctx, 0), result = Arg(ctx, 1), reference = Arg(ctx, 2), this_year = Arg(ctx, 3);
    ctx->esp -= 56;
    const uint32_t calendar = ctx->esp, fields = ctx->esp + 16, found = ctx->esp + 32, time = ctx->esp + 48;
    CallStdcall(ctx, 0x17d5ec, sys_file_time_to_system_time, reference, calendar);
    uint32_t outcome = 0;
    if (Read16(rule) != 0) {  // an absolute date
        CallStdcall(ctx, 0x17d601, sys_system_time_to_file_time, rule, result);
        outcome = ctx->eax != 0 && !TimeBefore(result, reference) ? 1 : 0;
    } else {
        const int32_t n = S32(Sx16(Read16(rule + 6)));
        const int32_t rule_month = S32(Sx16(Read16(rule + 2))), weekday = S32(Sx16(Read16(rule + 4)));
        uint32_t year = Read16(calendar);
        bool same_month = false;
        if (n > 5 || n == 0) goto done;
        if (this_year == 0) {
            const int32_t reference_month = S32(Sx16(Read16(calendar + 2)));
            if (rule_month < reference_month) ++year;
            else if (rule_month == reference_month) same_month = true;
        }
        for (;;) {
            Write16(fields + 0, static_cast<uint16_t>(year));
            Write16(fields + 2, Read16(rule + 2));
            Write16(fields + 4, 1);
            Write16(fields + 6, Read16(rule + 8));
            Write16(fields + 8, Read16(rule + 10));
            Write16(fields + 10, Read16(rule + 12));
            Write16(fields + 12, Read16(rule + 14));
            Write16(fields + 14, 0);
            if (Lo8(Kernel(ctx, 0x17d66b, kSlotFieldsToTime, fields, time)) == 0) goto done;
            Kernel(ctx, 0x17d67c, kSlotTimeToFields, time, found);
            const int32_t first_weekday = S32(Sx16(Read16(found + 14)));
            uint32_t day = 1;
            if (first_weekday > weekday) day += static_cast<uint32_t>(weekday - first_weekday + 7);
            else if (first_weekday < weekday) day += static_cast<uint32_t>(weekday - first_weekday);
            for (int32_t i = 1; i < n; ++i) {  // n = 5 stops at the last such weekday
                Write16(fields + 4, static_cast<uint16_t>(day + 7));
                if (Lo8(Kernel(ctx, 0x17d6e0, kSlotFieldsToTime, fields, time)) == 0) break;
                Kernel(ctx, 0x17d6f1, kSlotTimeToFields, time, found);
                day = Read16(found + 4);
                YieldCheck(ctx);
            }
            Write16(fields + 4, static_cast<uint16_t>(day));
            if (Lo8(Kernel(ctx, 0x17d720, kSlotFieldsToTime, fields, time)) == 0) goto done;
            const int32_t reference_day = S32(Sx16(Read16(calendar + 6)));
            if (same_month && (S32(Sx16(day)) < reference_day ||
                               (S32(Sx16(day)) == reference_day && TimeBefore(time, reference)))) {
                same_month = false;
                ++year;
                YieldCheck(ctx);
                continue;
            }
            break;
        }
        Write64(result, Read64(time));
        outcome = 1;
    }
done:
    SetLo8(ctx->eax, outcome);
    ctx->esp += 56;
    return Ret(ctx, 16);
}

// stdcall (TimeZoneInfo) -> 0 no transitions (or daylight saving off), 1 standard time
// now, 2 daylight time now, 0xFFFFFFFF when the setting cannot be read. The switch to
// daylight time happens at local standard time and the switch back at local daylight
// time.
GUEST_FUNCTION(0x17d7dc, sys_get_time_zone_info) {
    const uint32_t info = Arg(ctx, 0), enabled_word = ctx->esp + 4;
    ctx->esp -= 24;
    const uint32_t now = ctx->esp, standard = ctx->esp + 8, daylight = ctx->esp + 16;
    CallStdcall(ctx, 0x17d7f3, sys_read_time_zone_setting, info, enabled_word);
    if (ctx->eax != 0) {
        CallStdcall(ctx, 0x17d7fc, last_error_set, ctx->eax);
        ctx->eax = 0xFFFFFFFFu;
        ctx->esp += 24;
        return Ret(ctx, 4);
    }
    if (Read32(enabled_word) == 0) {
        Write32(info + kStandardBias, 0);
        for (uint32_t i = 0; i < 16; i += 4) Write32(info + kStandardRule + i, 0);
        Write32(info + kDaylightBias, 0);
        for (uint32_t i = 0; i < 16; i += 4) Write32(info + kDaylightRule + i, 0);
        for (uint32_t i = 0; i < 64; i += 4) Write32(info + kDaylightName + i, 0);
    }
    Kernel(ctx, 0x17d83d, kSlotSystemTime, now);
    ctx->eax = 0;
    if (Read16(info + kStandardRule + 2) == 0 || Read16(info + kDaylightRule + 2) == 0) goto leave;
    // The interface takes four arguments; the transitions are those of this year.
    CallStdcall(ctx, 0x17d864, sys_next_transition_time, info + kStandardRule, standard, now, 1u);
    if (Lo8(ctx->eax) == 0) goto fail;
    CallStdcall(ctx, 0x17d87b, sys_next_transition_time, info + kDaylightRule, daylight, now, 1u);
    if (Lo8(ctx->eax) == 0) goto fail;
    {
        const uint32_t bias = Read32(info + kBias);
        const uint64_t daylight_offset = MinutesToUnits(ctx, 0x17d8a4, bias + Read32(info + kStandardBias));
        uint64_t d = Read64(daylight) + daylight_offset;
        const uint64_t standard_offset = MinutesToUnits(ctx, 0x17d8c8, bias + Read32(info + kDaylightBias));
        uint64_t s = Read64(standard) + standard_offset;
        Write64(daylight, d);
        Write64(standard, s);
        if (TimeBefore(daylight, standard))
            ctx->eax = !TimeBefore(now, daylight) && TimeBefore(now, standard) ? 2 : 1;
        else
            ctx->eax = !TimeBefore(now, standard) && TimeBefore(now, daylight) ? 1 : 2;
    }
    goto leave;
fail:
    ctx->eax = 0;
leave:
    ctx->esp += 24;
    return Ret(ctx, 4);
}

// stdcall (result): the bias now in 100-ns units (UTC = local + bias); 0 when the
// setting cannot be read.
GUEST_FUNCTION(0x17d938, sys_current_bias) {
    const uint32_t result = Arg(ctx, 0);
    ctx->esp -= kTimeZoneInfoBytes;
    const uint32_t info = ctx->esp;
    CallStdcall(ctx, 0x17d94e, sys_get_time_zone_info, info);
    uint32_t minutes = 0;
    const uint32_t bias = Read32(info + kBias);
    switch (ctx->eax) {
        case 0: minutes = bias; break;
        case 1: minutes = bias + Read32(info + kStandardBias); break;
        case 2: minutes = bias + Read32(info + kDaylightBias); break;
        default: minutes = 0; break;
    }
    Write64(result, MinutesToUnits(ctx, 0x17d97f, minutes));
    ctx->esp += kTimeZoneInfoBytes;
    return Ret(ctx, 4);
}

// stdcall (calendar): the local time now.
GUEST_FUNCTION(0x17d98e, sys_get_local_time) {
    const uint32_t calendar = Arg(ctx, 0);
    ctx->esp -= 32;
    const uint32_t now = ctx->esp, bias = ctx->esp + 8, fields = ctx->esp + 16;
    Kernel(ctx, 0x17d99b, kSlotSystemTime, now);
    CallStdcall(ctx, 0x17d9a4, sys_current_bias, bias);
    Write64(now, Read64(now) - Read64(bias));
    Kernel(ctx, 0x17d9c1, kSlotTimeToFields, now, fields);
    StoreCalendar(fields, calendar);
    ctx->esp += 32;
    return Ret(ctx, 4);
}

// stdcall (file time, result) -> 1: the file time in local time.
GUEST_FUNCTION(0x17da0d, sys_file_time_to_local) {
    const uint32_t source = Arg(ctx, 0), result = Arg(ctx, 1);
    ctx->esp -= 8;
    const uint32_t bias = ctx->esp;
    CallStdcall(ctx, 0x17da17, sys_current_bias, bias);
    Write64(result, Read64(source) - Read64(bias));
    ctx->esp += 8;
    ctx->eax = 1;
    return Ret(ctx, 8);
}
