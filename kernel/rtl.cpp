/*
 * Implements run-time library exports on data that lives in guest memory: counted strings, status
 * translation, critical sections, calendar time and SHA-1. The exported functions fetch their
 * arguments with KernelArg, work through the guest read and write helpers or on host copies, and
 * store results back at guest addresses. Critical sections keep their whole state in the guest
 * record, and a leave wakes waiters through SignalStateChanged. Hashing likewise keeps its
 * progress in the guest's context between calls, so the order is init, any number of updates, then
 * final.
 */
#include "kernel/rtl.h"

#include <algorithm>
#include <cstring>

#include "kernel/guest_exceptions.h"
#include "kernel/guest_regions.h"
#include "kernel/kernel_exports.h"
#include "kernel/nt_status.h"
#include "kernel/run_lock.h"
#include "runtime/guest_memory.h"

// A range that runs past the top of the guest space continues at address 0. With 0x10 bytes left
// below the top and a length of 0x20, the first copy takes 0x10 bytes and the second takes the
// other 0x10 from address 0.
void CopyFromGuest(void* destination, uint32_t address, uint32_t length) {
    auto* out = static_cast<uint8_t*>(destination);
    uint64_t to_top = kGuestSpaceSize - address;
    uint32_t first = length <= to_top ? length : static_cast<uint32_t>(to_top);
    std::memcpy(out, GuestPtr(address), first);
    if (first < length) std::memcpy(out + first, GuestPtr(0), length - first);
}

void CopyToGuest(uint32_t address, const void* source, uint32_t length) {
    const auto* in = static_cast<const uint8_t*>(source);
    uint64_t to_top = kGuestSpaceSize - address;
    uint32_t first = length <= to_top ? length : static_cast<uint32_t>(to_top);
    std::memcpy(GuestPtr(address), in, first);
    if (first < length) std::memcpy(GuestPtr(0), in + first, length - first);
}

std::string ReadGuestCString(uint32_t address) {
    std::string text;
    if (address == 0) return text;
    for (uint32_t a = address;; ++a) {
        char c = static_cast<char>(ReadGuestU8(a));
        // The last guest address also ends the text, with its character kept; otherwise the
        // address would wrap to 0 and the scan would go on.
        if (c == 0 || a == 0xFFFFFFFFu) {
            if (c != 0) text += c;
            break;
        }
        text += c;
    }
    return text;
}

// The record holds a u16 byte length, a u16 maximum at offset 2 and the buffer address at offset
// 4. The length alone decides what is read, so zero bytes inside the text are kept.
std::string ReadGuestAnsiString(uint32_t address) {
    if (address == 0) return {};
    uint16_t length = ReadGuestU16(address);
    uint32_t buffer = ReadGuestU32(address + 4);
    if (buffer == 0) return {};
    std::string text(length, '\0');
    CopyFromGuest(text.data(), buffer, length);
    return text;
}

namespace {

// Counted strings: the u16 fields cannot describe more than this many bytes.
constexpr uint32_t kMaxCountedBytes = 0xFFFE;

void WriteCountedString(uint32_t record, uint32_t length, uint32_t maximum, uint32_t buffer) {
    WriteGuestU16(record, static_cast<uint16_t>(length));
    WriteGuestU16(record + 2, static_cast<uint16_t>(maximum));
    WriteGuestU32(record + 4, buffer);
}

}  // namespace

namespace {
// The text's length up to its zero unit, in bytes; the maximum length adds the terminator.
void InitCountedString(GuestContext* ctx, uint32_t unit_bytes) {
    uint32_t record = KernelArg(ctx, 1), text = KernelArg(ctx, 2);
    if (text == 0) {
        WriteCountedString(record, 0, 0, 0);
        return;
    }
    auto unit = [&](uint32_t i) { return unit_bytes == 1 ? ReadGuestU8(text + i) : ReadGuestU16(text + 2 * i); };
    // The record points at the guest's own text; nothing is copied. "abc" gives length 3 and
    // maximum 4 in bytes, or 6 and 8 in 16-bit units. The scan stops early enough for the maximum
    // to stay within 0xFFFE: unterminated 16-bit text ends at 32766 units, length 65532 and
    // maximum 65534.
    uint32_t n = 0;
    while (unit_bytes * (n + 1) < kMaxCountedBytes && unit(n) != 0) ++n;
    WriteCountedString(record, unit_bytes * n, unit_bytes * (n + 1), text);
}
}  // namespace

uint32_t RtlInitAnsiString(GuestContext* ctx) {
    InitCountedString(ctx, 1);
    return 0;
}

uint32_t RtlInitUnicodeString(GuestContext* ctx) {
    InitCountedString(ctx, 2);
    return 0;
}

uint32_t RtlAnsiStringToUnicodeString(GuestContext* ctx) {
    uint32_t destination = KernelArg(ctx, 1), source = KernelArg(ctx, 2);
    // The flag is one byte wide, and the rest of its stack slot may hold leftovers, so the upper
    // bits are masked off.
    bool allocate = (KernelArg(ctx, 3) & 0xFF) != 0;
    std::string text = ReadGuestAnsiString(source);
    uint32_t needed = 2 * static_cast<uint32_t>(text.size()) + 2;
    // A longer source has no 16-bit form whose length fits the record.
    if (needed > 0xFFFF) return kStatusInvalidParameter;
    uint32_t buffer;
    if (allocate) {
        buffer = AllocPool(needed);
        if (buffer == 0) return kStatusNoMemory;
        std::memset(GuestPtr(buffer), 0, needed);
        WriteGuestU16(destination + 2, static_cast<uint16_t>(needed));
        WriteGuestU32(destination + 4, buffer);
    } else {
        // The maximum must cover the terminator too: 3 characters need 8 bytes, and 7 are refused
        // with the destination unchanged.
        if (ReadGuestU16(destination + 2) < needed) return kStatusBufferOverflow;
        buffer = ReadGuestU32(destination + 4);
    }
    // The cast to uint8_t prevents sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
    for (size_t i = 0; i < text.size(); ++i)
        WriteGuestU16(buffer + 2 * static_cast<uint32_t>(i), static_cast<uint8_t>(text[i]));
    WriteGuestU16(buffer + 2 * static_cast<uint32_t>(text.size()), 0);
    WriteGuestU16(destination, static_cast<uint16_t>(2 * text.size()));
    return 0;
}

uint32_t RtlUnicodeStringToAnsiString(GuestContext* ctx) {
    uint32_t destination = KernelArg(ctx, 1), source = KernelArg(ctx, 2);
    bool allocate = (KernelArg(ctx, 3) & 0xFF) != 0;
    // The length counts bytes, so an odd last byte is ignored.
    uint32_t n = ReadGuestU16(source) / 2u;
    uint32_t source_buffer = ReadGuestU32(source + 4);
    uint32_t buffer;
    if (allocate) {
        buffer = AllocPool(n + 1);
        if (buffer == 0) return kStatusNoMemory;
        WriteGuestU16(destination + 2, static_cast<uint16_t>(n + 1));
        WriteGuestU32(destination + 4, buffer);
    } else {
        // Equality fails as well, because the terminator needs a byte: 5 characters do not fit a
        // maximum of 5.
        if (n >= ReadGuestU16(destination + 2)) return kStatusBufferOverflow;
        buffer = ReadGuestU32(destination + 4);
    }
    for (uint32_t i = 0; i < n; ++i) {
        uint16_t c = ReadGuestU16(source_buffer + 2 * i);
        WriteGuestU8(buffer + i, c < 256 ? static_cast<uint8_t>(c) : '?');
    }
    WriteGuestU8(buffer + n, 0);
    WriteGuestU16(destination, static_cast<uint16_t>(n));
    return 0;
}

uint32_t RtlFreeAnsiString(GuestContext* ctx) {
    uint32_t record = KernelArg(ctx, 1);
    uint32_t buffer = ReadGuestU32(record + 4);
    if (buffer != 0) FreePool(buffer);
    // With the buffer field cleared, freeing the same record again does nothing.
    WriteCountedString(record, 0, 0, 0);
    return 0;
}

uint32_t RtlEqualString(GuestContext* ctx) {
    std::string a = ReadGuestAnsiString(KernelArg(ctx, 1));
    std::string b = ReadGuestAnsiString(KernelArg(ctx, 2));
    bool ignore_case = (KernelArg(ctx, 3) & 0xFF) != 0;
    if (a.size() != b.size()) return 0;
    // Folds just ASCII a to z; accented letters in the upper half of the byte range must match
    // exactly.
    auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
    for (size_t i = 0; i < a.size(); ++i) {
        if (ignore_case ? fold(a[i]) != fold(b[i]) : a[i] != b[i]) return 0;
    }
    return 1;
}

// Returns the number of matching bytes before the first different word. A tail shorter than 4
// bytes is not compared, so a length of 10 gives at most 8.
uint32_t RtlCompareMemoryUlong(GuestContext* ctx) {
    uint32_t address = KernelArg(ctx, 1), length = KernelArg(ctx, 2), pattern = KernelArg(ctx, 3);
    uint32_t matched = 0;
    while (length - matched >= 4 && ReadGuestU32(address + matched) == pattern) matched += 4;
    return matched;
}

// Statuses without a row give 317. Several rows share an error, such as 0xC000000F and 0xC0000034
// with 2, so the mapping cannot be reversed.
uint32_t NtStatusToDosError(uint32_t status) {
    static const struct {
        uint32_t status, error;
    } kTable[] = {
        {0x00000000, 0},   {0x00000102, 258}, {0x00000103, 997}, {0x80000006, 18},  {0xC0000001, 31},
        {0xC0000002, 120}, {0xC0000008, 6},   {0xC000000D, 87},  {0xC000000F, 2},   {0xC0000010, 1},
        {0xC0000011, 38},  {0xC0000017, 8},   {0xC0000022, 5},   {0xC0000023, 122}, {0xC0000033, 123},
        {0xC0000034, 2},   {0xC0000035, 183}, {0xC000003A, 3},   {0xC0000046, 288}, {0xC000007F, 112},
        {0xC00000BA, 5},   {0xC0000103, 267}, {0xC0000121, 5},
    };
    for (const auto& row : kTable)
        if (row.status == status) return row.error;
    return 317;
}

uint32_t RtlNtStatusToDosError(GuestContext* ctx) { return NtStatusToDosError(KernelArg(ctx, 1)); }

// ---- critical sections ----

namespace {
constexpr uint32_t kCsLockCount = 0x10, kCsRecursion = 0x14, kCsOwner = 0x18;
}

// Ownership is not taken here: the caller must claim the section straight after the return, before
// another guest thread can run and see owner 0.
void WaitCriticalSection(uint32_t critical_section) {
    SignalWait([critical_section] { return ReadGuestU32(critical_section + kCsOwner) == 0; }, -1);
}

uint32_t RtlInitializeCriticalSection(GuestContext* ctx) {
    uint32_t cs = KernelArg(ctx, 1);
    WriteGuestU8(cs + 0, 1);
    WriteGuestU8(cs + 1, 0);
    WriteGuestU8(cs + 2, 4);
    WriteGuestU8(cs + 3, 0);
    WriteGuestU32(cs + 4, 0);
    // Both links hold the address of offset 8 itself, which is how an empty circular list looks.
    WriteGuestU32(cs + 8, cs + 8);
    WriteGuestU32(cs + 12, cs + 8);
    // Starting at -1 makes the first enter bring the count to 0.
    WriteGuestU32(cs + kCsLockCount, 0xFFFFFFFF);
    WriteGuestU32(cs + kCsRecursion, 0);
    WriteGuestU32(cs + kCsOwner, 0);
    return 0;
}

uint32_t RtlEnterCriticalSection(GuestContext* ctx) {
    uint32_t cs = KernelArg(ctx, 1);
    uint32_t self = ctx->kthread;
    // Counted before the wait, so the lock count includes threads that are still waiting. Two
    // nested enters by one thread take it from -1 to 1 and the recursion to 2; two leaves undo
    // both.
    WriteGuestU32(cs + kCsLockCount, ReadGuestU32(cs + kCsLockCount) + 1);
    if (ReadGuestU32(cs + kCsOwner) == self) {
        WriteGuestU32(cs + kCsRecursion, ReadGuestU32(cs + kCsRecursion) + 1);
        return 0;
    }
    WaitCriticalSection(cs);
    WriteGuestU32(cs + kCsOwner, self);
    WriteGuestU32(cs + kCsRecursion, 1);
    return 0;
}

uint32_t RtlLeaveCriticalSection(GuestContext* ctx) {
    uint32_t cs = KernelArg(ctx, 1);
    uint32_t recursion = ReadGuestU32(cs + kCsRecursion) - 1;
    WriteGuestU32(cs + kCsRecursion, recursion);
    WriteGuestU32(cs + kCsLockCount, ReadGuestU32(cs + kCsLockCount) - 1);
    if (recursion == 0) {
        WriteGuestU32(cs + kCsOwner, 0);
        // Signalled after the owner is cleared, so that a waiter checking its condition again
        // finds the section free. Inner leaves signal nothing.
        SignalStateChanged();
    }
    return 0;
}

// ---- calendar time ----

namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kSecondsPerDay = 86400;
// Days from 1 January 1601 to 1 January 1970.
constexpr int64_t kDays1601To1970 = 134774;

// Days since 1 January 1970 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last, and grouped in eras of 400 years
    // or 146097 days. For 1 January 1970, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080;
    // 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. The last term matters on the era's final
    // day: doe 146096 gives 145999 / 365 = 399, where without it the year would come out as 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

bool IsLeapYear(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table; FieldsToSystemTime tests that range before
// it calls this.
unsigned DaysInMonth(unsigned y, unsigned m) {
    static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

}  // namespace

bool SystemTimeToFields(int64_t system_time, TimeFields* f) {
    *f = {};
    if (system_time < 0) return false;
    // Time counts 100-nanosecond ticks from 1 January 1601. Division floors correctly because
    // negative times were turned away above; ticks below a millisecond are lost.
    int64_t days = system_time / (kSecondsPerDay * kTicksPerSecond);
    int64_t rest = system_time % (kSecondsPerDay * kTicksPerSecond);
    int64_t year;
    unsigned month, day;
    CivilFromDays(days - kDays1601To1970, &year, &month, &day);
    f->year = static_cast<uint16_t>(year);
    f->month = static_cast<uint16_t>(month);
    f->day = static_cast<uint16_t>(day);
    f->hour = static_cast<uint16_t>(rest / (3600 * kTicksPerSecond));
    f->minute = static_cast<uint16_t>(rest / (60 * kTicksPerSecond) % 60);
    f->second = static_cast<uint16_t>(rest / kTicksPerSecond % 60);
    f->milliseconds = static_cast<uint16_t>(rest / 10000 % 1000);
    f->weekday = static_cast<uint16_t>((days + 1) % 7);  // 1 January 1601 was a Monday
    return true;
}

bool FieldsToSystemTime(const TimeFields& f, int64_t* system_time) {
    // The signed 64-bit tick count runs out during the year 30828, so 30827 is the last year that
    // fits whole. The weekday field is not checked or used.
    if (f.year < 1601 || f.year > 30827 || f.month < 1 || f.month > 12 || f.day < 1 ||
        f.day > DaysInMonth(f.year, f.month) || f.hour > 23 || f.minute > 59 || f.second > 59 || f.milliseconds > 999)
        return false;
    int64_t days = DaysFromCivil(f.year, f.month, f.day) + kDays1601To1970;
    // 1 January 1970 has days 134774, which gives 11644473600 seconds before the change to ticks.
    int64_t seconds = days * kSecondsPerDay + f.hour * 3600 + f.minute * 60 + f.second;
    *system_time = seconds * kTicksPerSecond + static_cast<int64_t>(f.milliseconds) * 10000;
    return true;
}

uint32_t RtlTimeToTimeFields(GuestContext* ctx) {
    int64_t time = ReadGuest<int64_t>(KernelArg(ctx, 1));
    TimeFields fields;
    SystemTimeToFields(time, &fields);  // a time the calendar cannot show stores all zero
    // The struct is copied byte for byte, so the order and width of its fields must stay those the
    // guest expects.
    CopyToGuest(KernelArg(ctx, 2), &fields, sizeof fields);
    return 0;
}

uint32_t RtlTimeFieldsToTime(GuestContext* ctx) {
    TimeFields fields;
    CopyFromGuest(&fields, KernelArg(ctx, 1), sizeof fields);
    int64_t time;
    if (!FieldsToSystemTime(fields, &time)) return 0;
    WriteGuest<int64_t>(KernelArg(ctx, 2), time);
    return 1;
}

// ---- SHA-1 ----

namespace {

// Offsets in the context: the five hash words come first, from 0, then the 64-bit byte count, then
// the 64-byte block being filled.
constexpr uint32_t kShaCount = 0x18, kShaBlock = 0x20;

// n must be 1 to 31, since a shift by 32 is undefined.
uint32_t Rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
uint32_t LoadBe(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint32_t HashWord(const Sha1Context* c, int i) {
    uint32_t v;
    std::memcpy(&v, c->bytes + 4 * i, 4);
    return v;
}
void SetHashWord(Sha1Context* c, int i, uint32_t v) { std::memcpy(c->bytes + 4 * i, &v, 4); }
uint64_t ByteCount(const Sha1Context* c) {
    uint64_t v;
    std::memcpy(&v, c->bytes + kShaCount, 8);
    return v;
}
void SetByteCount(Sha1Context* c, uint64_t v) { std::memcpy(c->bytes + kShaCount, &v, 8); }

// Mixes one 64-byte block into the hash: the 16 big-endian words are stretched to 80, and the
// result of the 80 rounds is added to the old hash words, not stored over them.
void Compress(Sha1Context* c, const uint8_t* block) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = LoadBe(block + 4 * i);
    for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = HashWord(c, 0), b = HashWord(c, 1), cc = HashWord(c, 2), d = HashWord(c, 3), e = HashWord(c, 4);
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & cc) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ cc ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & cc) | (b & d) | (cc & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ cc ^ d;
            k = 0xCA62C1D6;
        }
        uint32_t t = Rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = cc;
        cc = Rotl(b, 30);
        b = a;
        a = t;
    }
    SetHashWord(c, 0, HashWord(c, 0) + a);
    SetHashWord(c, 1, HashWord(c, 1) + b);
    SetHashWord(c, 2, HashWord(c, 2) + cc);
    SetHashWord(c, 3, HashWord(c, 3) + d);
    SetHashWord(c, 4, HashWord(c, 4) + e);
}

}  // namespace

void Sha1Init(Sha1Context* c) {
    std::memset(c->bytes, 0, sizeof c->bytes);
    const uint32_t kInitial[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    for (int i = 0; i < 5; ++i) SetHashWord(c, i, kInitial[i]);
}

void Sha1Update(Sha1Context* c, const uint8_t* data, uint64_t length) {
    uint64_t count = ByteCount(c);
    uint8_t* block = c->bytes + kShaBlock;
    while (length > 0) {
        // The byte count also gives the fill of the block. With count 60 and 10 more bytes, 4
        // complete the block and are compressed, then 6 start the next one and the count ends at
        // 70.
        uint32_t used = static_cast<uint32_t>(count % 64);
        uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(64 - used, length));
        std::memcpy(block + used, data, take);
        data += take;
        length -= take;
        count += take;
        if (used + take == 64) Compress(c, block);
    }
    SetByteCount(c, count);
}

void Sha1Final(Sha1Context* c, uint8_t digest[20]) {
    // Read before the padding, because the updates below add the padding bytes to the count.
    uint64_t bits = ByteCount(c) * 8;
    static const uint8_t kPad80 = 0x80;
    static const uint8_t kZero[64] = {};
    Sha1Update(c, &kPad80, 1);
    uint32_t used = static_cast<uint32_t>(ByteCount(c) % 64);
    // Zeros up to byte 56 leave room for the 8-byte length. A 3-byte message has used 4 and gets
    // 52 zeros; a 59-byte one has used 60 and gets 60, running into a second block.
    Sha1Update(c, kZero, used <= 56 ? 56 - used : 120 - used);
    uint8_t length_be[8];
    for (int i = 0; i < 8; ++i) length_be[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    // This fills the block exactly and so triggers the last Compress; the hash words are final
    // only after it.
    Sha1Update(c, length_be, 8);
    for (int i = 0; i < 5; ++i) {
        uint32_t h = HashWord(c, i);
        for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(h >> (24 - 8 * j));
    }
}

namespace {
// Gives a host copy, so a caller that changes it has to write it back to the guest.
Sha1Context LoadShaContext(uint32_t address) {
    Sha1Context c;
    CopyFromGuest(c.bytes, address, sizeof c.bytes);
    return c;
}
}  // namespace

uint32_t XcSHAInit(GuestContext* ctx) {
    uint32_t address = KernelArg(ctx, 1);
    Sha1Context c = LoadShaContext(address);
    Sha1Init(&c);
    CopyToGuest(address, c.bytes, sizeof c.bytes);
    return 0;
}

uint32_t XcSHAUpdate(GuestContext* ctx) {
    uint32_t address = KernelArg(ctx, 1), data = KernelArg(ctx, 2), length = KernelArg(ctx, 3);
    Sha1Context c = LoadShaContext(address);
    // In slices, so that a large update needs no large host copy.
    uint8_t slice[4096];
    for (uint32_t done = 0; done < length;) {
        uint32_t n = std::min<uint32_t>(sizeof slice, length - done);
        CopyFromGuest(slice, data + done, n);
        Sha1Update(&c, slice, n);
        done += n;
    }
    CopyToGuest(address, c.bytes, sizeof c.bytes);
    return 0;
}

uint32_t XcSHAFinal(GuestContext* ctx) {
    uint32_t address = KernelArg(ctx, 1);
    Sha1Context c = LoadShaContext(address);
    uint8_t digest[20];
    Sha1Final(&c, digest);
    CopyToGuest(address, c.bytes, sizeof c.bytes);
    // Written after the context, so the digest stays whole even if the guest's output area
    // overlaps it.
    CopyToGuest(KernelArg(ctx, 2), digest, sizeof digest);
    return 0;
}

// NtStatusToDosError and the Sha1 functions are absent because they take host arguments; the guest
// reaches them through the wrappers registered here.
void RegisterRtlFunctions() {
    RegisterKernelFunction(260, RtlAnsiStringToUnicodeString);
    RegisterKernelFunction(269, RtlCompareMemoryUlong);
    RegisterKernelFunction(277, RtlEnterCriticalSection);
    RegisterKernelFunction(279, RtlEqualString);
    RegisterKernelFunction(286, RtlFreeAnsiString);
    RegisterKernelFunction(289, RtlInitAnsiString);
    RegisterKernelFunction(290, RtlInitUnicodeString);
    RegisterKernelFunction(291, RtlInitializeCriticalSection);
    RegisterKernelFunction(294, RtlLeaveCriticalSection);
    RegisterKernelFunction(301, RtlNtStatusToDosError);
    RegisterKernelFunction(302, RtlRaiseException);
    RegisterKernelFunction(304, RtlTimeFieldsToTime);
    RegisterKernelFunction(305, RtlTimeToTimeFields);
    RegisterKernelFunction(308, RtlUnicodeStringToAnsiString);
    RegisterKernelFunction(312, RtlUnwind);
    RegisterKernelFunction(335, XcSHAInit);
    RegisterKernelFunction(336, XcSHAUpdate);
    RegisterKernelFunction(337, XcSHAFinal);
}
