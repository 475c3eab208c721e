// Runtime-library routines: counted strings, memory scans, status codes,
// critical sections, calendar time (against the C library) and SHA-1 (against OpenSSL).
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <ctime>
#include <random>
#include <thread>
#include <vector>

#include "kernel/rtl.h"
#include "services_harness.h"

namespace TW_TEST_FILE_ID {

// Kernel export ordinals, used as the second argument of CallOrdinal.
constexpr uint32_t kAnsiToUnicode = 260, kCompareMemoryUlong = 269, kEnterCs = 277, kEqualString = 279,
                   kFreeAnsi = 286, kInitAnsi = 289, kInitUnicode = 290, kInitCs = 291, kLeaveCs = 294,
                   kStatusToError = 301, kFieldsToTime = 304, kTimeToFields = 305, kUnicodeToAnsi = 308,
                   kShaInit = 335, kShaUpdate = 336, kShaFinal = 337;

class RtlTest : public ::testing::Test {
protected:
    void SetUp() override { ctx = SetUpServicesKernel(); }
    GuestContext* ctx = nullptr;
};

// Builds the 8-byte record of a counted string: used length, room and buffer address. Both lengths
// are in bytes, also for wide text, and are stored as given without measuring the text, so tests
// can describe a buffer as smaller than it is.
uint32_t CountedString(uint16_t length, uint16_t maximum, uint32_t buffer) {
    uint32_t record = GuestScratch(8);
    WriteGuestU16(record, length);
    WriteGuestU16(record + 2, maximum);
    WriteGuestU32(record + 4, buffer);
    return record;
}

TEST_F(RtlTest, InitStringsMeasureTheirText) {
    uint32_t record = GuestScratch(8);
    // Filled with ones so that the zeros expected for a null text must have been written. Reading
    // one word at +0 checks both 16-bit lengths at once.
    WriteGuestU32(record, 0xFFFFFFFF);
    WriteGuestU32(record + 4, 0xFFFFFFFF);
    CallOrdinal(ctx, kInitAnsi, {record, 0});
    EXPECT_EQ(ReadGuestU32(record), 0u);
    EXPECT_EQ(ReadGuestU32(record + 4), 0u);

    uint32_t text = GuestBytes("abc");
    CallOrdinal(ctx, kInitAnsi, {record, text});
    EXPECT_EQ(ReadGuestU16(record), 3);
    EXPECT_EQ(ReadGuestU16(record + 2), 4);
    EXPECT_EQ(ReadGuestU32(record + 4), text);

    uint32_t wide = GuestWideText(u"hello");
    CallOrdinal(ctx, kInitUnicode, {record, wide});
    // Five wide characters take 10 bytes, and the room adds 2 for the terminator, which the used
    // length leaves out.
    EXPECT_EQ(ReadGuestU16(record), 10);
    EXPECT_EQ(ReadGuestU16(record + 2), 12);
    EXPECT_EQ(ReadGuestU32(record + 4), wide);
}

TEST_F(RtlTest, AnsiToUnicodeNeedsRoomForTheTerminator) {
    uint32_t source = CountedString(3, 4, GuestBytes("aZ\xE9"));
    uint32_t small_buffer = GuestScratch(16);
    // Three characters and a terminator need 4 * 2 = 8 bytes, so 7 is one too few. The odd length
    // 0x1111 serves as a mark that the failed call stored nothing there.
    uint32_t small = CountedString(0x1111, 7, small_buffer);
    EXPECT_EQ(CallOrdinal(ctx, kAnsiToUnicode, {small, source, 0}), 0x80000005u);
    EXPECT_EQ(ReadGuestU16(small), 0x1111);  // unchanged

    uint32_t fits = CountedString(0, 8, GuestScratch(16));
    EXPECT_EQ(CallOrdinal(ctx, kAnsiToUnicode, {fits, source, 0}), 0u);
    EXPECT_EQ(ReadGuestU16(fits), 6);
    uint32_t out = ReadGuestU32(fits + 4);
    EXPECT_EQ(ReadGuestU16(out), 'a');
    EXPECT_EQ(ReadGuestU16(out + 4), 0xE9);  // byte value, no code page
    EXPECT_EQ(ReadGuestU16(out + 6), 0);

    uint32_t allocated = CountedString(0, 0, 0);
    // The last argument asks the routine to allocate the buffer itself, so the empty record gets
    // its address and its room of 8.
    EXPECT_EQ(CallOrdinal(ctx, kAnsiToUnicode, {allocated, source, 1}), 0u);
    EXPECT_EQ(ReadGuestU16(allocated), 6);
    EXPECT_EQ(ReadGuestU16(allocated + 2), 8);
    EXPECT_NE(ReadGuestU32(allocated + 4), 0u);
}

TEST_F(RtlTest, UnicodeToAnsiReplacesWideCharactersAndFrees) {
    // Three wide characters, 6 bytes. As single bytes with a terminator they need 4, so a room of
    // 3 fails.
    uint32_t source = CountedString(6, 8, GuestWideText(u"a\u263Ab"));
    uint32_t too_small = CountedString(0, 3, GuestScratch(4));
    EXPECT_EQ(CallOrdinal(ctx, kUnicodeToAnsi, {too_small, source, 0}), 0x80000005u);

    uint32_t destination = CountedString(0, 0, 0);
    EXPECT_EQ(CallOrdinal(ctx, kUnicodeToAnsi, {destination, source, 1}), 0u);
    EXPECT_EQ(ReadGuestU16(destination), 3);
    EXPECT_EQ(ReadGuestU16(destination + 2), 4);
    // U+263A does not fit in a byte and becomes a question mark. Keeping its low byte 0x3A would
    // have given a colon.
    EXPECT_EQ(ReadGuestAnsiString(destination), "a?b");
    EXPECT_EQ(ReadGuestU8(ReadGuestU32(destination + 4) + 3), 0);

    // Freeing clears the record as well, so it does not keep the address of the released buffer.
    CallOrdinal(ctx, kFreeAnsi, {destination});
    EXPECT_EQ(ReadGuestU32(destination), 0u);
    EXPECT_EQ(ReadGuestU32(destination + 4), 0u);
}

TEST_F(RtlTest, EqualStringAndCompareMemoryUlong) {
    uint32_t mixed = CountedString(5, 5, GuestBytes("HeLLo"));
    uint32_t lower = CountedString(5, 5, GuestBytes("hello"));
    // The same text as above but with a used length of 4, so the strings differ although their
    // bytes agree.
    uint32_t shorter = CountedString(4, 5, GuestBytes("hello"));
    // The last argument chooses whether case is ignored.
    EXPECT_EQ(CallOrdinal(ctx, kEqualString, {mixed, lower, 1}), 1u);
    EXPECT_EQ(CallOrdinal(ctx, kEqualString, {mixed, lower, 0}), 0u);
    EXPECT_EQ(CallOrdinal(ctx, kEqualString, {shorter, lower, 1}), 0u);

    uint32_t words = GuestScratch(16);
    // Three of the four words get the pattern, and the fourth is there to end the match.
    for (uint32_t i = 0; i < 3; ++i) WriteGuestU32(words + 4 * i, 0xABCD1234);
    // The length is rounded down to whole words: 7 bytes hold one word, so the answer is 4. The
    // result counts matching bytes, which makes it 12 for three words in the next call.
    EXPECT_EQ(CallOrdinal(ctx, kCompareMemoryUlong, {words, 7, 0xABCD1234}), 4u);
    EXPECT_EQ(CallOrdinal(ctx, kCompareMemoryUlong, {words, 16, 0xABCD1234}), 12u);
    EXPECT_EQ(CallOrdinal(ctx, kCompareMemoryUlong, {words, 16, 0}), 0u);
}

TEST_F(RtlTest, StatusToErrorTable) {
    // Several statuses may share one error. 317 is the Win32 error for a message that cannot be
    // found, the usual answer for a status without a counterpart.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 0}, {0x102, 258}, {0xC0000034, 2}, {0xC000000F, 2}, {0xC0000121, 5}, {0xC0000009, 317}, {0x80000005, 317}};
    for (auto [status, error] : cases) EXPECT_EQ(CallOrdinal(ctx, kStatusToError, {status}), error) << std::hex << status;
}

TEST_F(RtlTest, CriticalSectionHeldTwiceMustBeLeftTwice) {
    uint32_t cs = GuestScratch(28);
    CallOrdinal(ctx, kInitCs, {cs});
    EXPECT_EQ(ReadGuestU8(cs), 1);
    EXPECT_EQ(ReadGuestU8(cs + 2), 4);
    // The wait list is empty when its head points to itself. The lock count at +0x10 is -1 while
    // the section is free; +0x14 holds the depth and +0x18 the owning thread.
    EXPECT_EQ(ReadGuestU32(cs + 8), cs + 8);
    EXPECT_EQ(static_cast<int32_t>(ReadGuestU32(cs + 0x10)), -1);

    CallOrdinal(ctx, kEnterCs, {cs});
    CallOrdinal(ctx, kEnterCs, {cs});
    EXPECT_EQ(ReadGuestU32(cs + 0x14), 2u);
    EXPECT_EQ(ReadGuestU32(cs + 0x18), ctx->kthread);

    std::atomic<bool> other_entered{false};
    std::thread other([&] {
        GuestContext* second = nullptr;
        // Guest code runs under the run lock, and this thread needs a context of its own, or the
        // section would see the same owner and let it in.
        AcquireGuestRunLock();
        second = CreateGuestContext(0x10000, 0);
        BindGuestContext(second);
        CallOrdinal(second, kEnterCs, {cs});
        other_entered = true;
        EXPECT_EQ(ReadGuestU32(cs + 0x18), second->kthread);
        CallOrdinal(second, kLeaveCs, {cs});
        ReleaseGuestRunLock();
    });
    // While this thread holds the run lock the other cannot move. Letting go for 50 ms gives it
    // time to reach the section and wait there, and a waiting thread must give up the run lock or
    // this thread could not take it back.
    auto give_the_other_a_turn = [] {
        ReleaseGuestRunLock();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        AcquireGuestRunLock();
    };
    give_the_other_a_turn();
    CallOrdinal(ctx, kLeaveCs, {cs});
    give_the_other_a_turn();
    EXPECT_FALSE(other_entered.load());  // still held once
    CallOrdinal(ctx, kLeaveCs, {cs});
    // Must come before the join, because the other thread needs the run lock to finish; joining
    // while holding it would block both.
    ReleaseGuestRunLock();
    other.join();
    AcquireGuestRunLock();
    EXPECT_TRUE(other_entered.load());
    EXPECT_EQ(static_cast<int32_t>(ReadGuestU32(cs + 0x10)), -1);
    EXPECT_EQ(ReadGuestU32(cs + 0x18), 0u);
}

// ---- calendar time against gmtime_r and timegm ----

constexpr int64_t kUnixEpochAsSystemTime = 116444736000000000;

// The layout of the guest's 16-byte time record, read and written as a whole, so the order and
// width of the fields must stay as they are.
struct GuestTimeFields {
    uint16_t year, month, day, hour, minute, second, milliseconds, weekday;
};

TEST_F(RtlTest, TimeToFieldsMatchesGmtime) {
    std::vector<int64_t> times = {0,
                                  kUnixEpochAsSystemTime,
                                  kUnixEpochAsSystemTime + 951782400LL * 10000000 + 1234567,  // 2000-02-29
                                  kUnixEpochAsSystemTime + 4107542399LL * 10000000 + 9999999,  // 2100-02-28 23:59:59
                                  kUnixEpochAsSystemTime + 253402300799LL * 10000000 + 9990000};  // 9999-12-31
    // A fixed seed makes a failing value come up again on the next run.
    std::mt19937_64 random(6);
    // The bound is 320 thousand million seconds, a little over 10,000 years from 1601.
    for (int i = 0; i < 2000; ++i) times.push_back(static_cast<int64_t>(random() % 3200000000000000000ull));
    uint32_t time_address = GuestScratch(8), fields_address = GuestScratch(16);
    for (int64_t t : times) {
        WriteGuest<int64_t>(time_address, t);
        CallOrdinal(ctx, kTimeToFields, {time_address, fields_address});
        auto f = ReadGuest<GuestTimeFields>(fields_address);
        // System time counts units of 100 ns from 1601. The epoch is a whole number of seconds, so
        // dividing separately loses nothing; a time of 0 gives -11644473600, which gmtime_r turns
        // into 1601-01-01.
        int64_t seconds = t / 10000000 - kUnixEpochAsSystemTime / 10000000;
        time_t host_seconds = static_cast<time_t>(seconds);
        tm expected{};
        ASSERT_NE(gmtime_r(&host_seconds, &expected), nullptr);
        SCOPED_TRACE(t);
        EXPECT_EQ(f.year, expected.tm_year + 1900);
        EXPECT_EQ(f.month, expected.tm_mon + 1);
        EXPECT_EQ(f.day, expected.tm_mday);
        EXPECT_EQ(f.hour, expected.tm_hour);
        EXPECT_EQ(f.minute, expected.tm_min);
        EXPECT_EQ(f.second, expected.tm_sec);
        EXPECT_EQ(f.weekday, expected.tm_wday);
        // The rest below a second, in units of 100 ns: 1234567 gives 123 milliseconds, rounded
        // down.
        EXPECT_EQ(f.milliseconds, t % 10000000 / 10000);
    }
}

TEST_F(RtlTest, FieldsToTimeMatchesTimegmAndRejectsImpossibleDates) {
    uint32_t fields_address = GuestScratch(16), time_address = GuestScratch(8);
    std::mt19937 random(6);
    for (int i = 0; i < 2000; ++i) {
        // Years run from 1601 to 9999, and days stop at 28 so that the date exists in each month.
        GuestTimeFields f{static_cast<uint16_t>(1601 + random() % 8399), static_cast<uint16_t>(1 + random() % 12),
                          static_cast<uint16_t>(1 + random() % 28), static_cast<uint16_t>(random() % 24),
                          static_cast<uint16_t>(random() % 60), static_cast<uint16_t>(random() % 60),
                          static_cast<uint16_t>(random() % 1000), 9 /* ignored */};
        WriteGuest(fields_address, f);
        ASSERT_EQ(CallOrdinal(ctx, kFieldsToTime, {fields_address, time_address}), 1u);
        tm host{};
        host.tm_year = f.year - 1900;
        host.tm_mon = f.month - 1;
        host.tm_mday = f.day;
        host.tm_hour = f.hour;
        host.tm_min = f.minute;
        host.tm_sec = f.second;
        // timegm knows whole seconds, so the milliseconds are added afterwards, at 10000 units
        // each.
        int64_t expected = (static_cast<int64_t>(timegm(&host)) * 10000000 + kUnixEpochAsSystemTime) +
                           int64_t{f.milliseconds} * 10000;
        EXPECT_EQ(ReadGuest<int64_t>(time_address), expected) << f.year << "-" << f.month << "-" << f.day;
    }

    // 1900 was no leap year, being divisible by 100 but not by 400. The rest are a 13th month, a
    // 31st of April, hour 24, millisecond 1000, a year before the calendar starts, and day 0.
    const GuestTimeFields impossible[] = {
        {1900, 2, 29, 0, 0, 0, 0, 0}, {2023, 13, 1, 0, 0, 0, 0, 0}, {2023, 4, 31, 0, 0, 0, 0, 0},
        {2023, 1, 1, 24, 0, 0, 0, 0}, {2023, 1, 1, 0, 0, 0, 1000, 0}, {1600, 12, 31, 0, 0, 0, 0, 0},
        {2023, 1, 0, 0, 0, 0, 0, 0}};
    for (const GuestTimeFields& f : impossible) {
        WriteGuest(fields_address, f);
        WriteGuest<int64_t>(time_address, 77);
        EXPECT_EQ(CallOrdinal(ctx, kFieldsToTime, {fields_address, time_address}), 0u) << f.year << "-" << f.month;
        EXPECT_EQ(ReadGuest<int64_t>(time_address), 77);  // nothing stored
    }
    // 2000 is divisible by 400, so its 29 February must be accepted.
    GuestTimeFields leap_day{2000, 2, 29, 0, 0, 0, 0, 0};
    WriteGuest(fields_address, leap_day);
    EXPECT_EQ(CallOrdinal(ctx, kFieldsToTime, {fields_address, time_address}), 1u);
}

// ---- SHA-1 against OpenSSL ----

std::vector<uint8_t> OpenSslSha1(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> digest(20);
    unsigned length = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha1(), nullptr);
    return digest;
}

// Hashes the data in the given pieces; the context moves to a new address between calls.
std::vector<uint8_t> GuestSha1(GuestContext* ctx, const std::vector<uint8_t>& data, const std::vector<size_t>& pieces) {
    // The pieces must add up to the size of the data, or the digest covers another range than the
    // one OpenSSL hashes.
    uint32_t context = GuestScratch(96);
    CallOrdinal(ctx, kShaInit, {context});
    size_t done = 0;
    for (size_t piece : pieces) {
        // One byte more than needed, so that an empty piece still gets a block and a valid
        // address.
        uint32_t bytes = GuestScratch(static_cast<uint32_t>(piece) + 1);
        std::memcpy(GuestPtr(bytes), data.data() + done, piece);
        CallOrdinal(ctx, kShaUpdate, {context, bytes, static_cast<uint32_t>(piece)});
        done += piece;
        uint32_t moved = GuestScratch(96);
        std::memcpy(GuestPtr(moved), GuestPtr(context), 96);
        // The old context is overwritten, so a routine that kept a pointer into it would give a
        // wrong digest.
        std::memset(GuestPtr(context), 0xEE, 96);
        context = moved;
    }
    uint32_t digest = GuestScratch(20);
    CallOrdinal(ctx, kShaFinal, {context, digest});
    return std::vector<uint8_t>(GuestPtr(digest), GuestPtr(digest) + 20);
}

TEST_F(RtlTest, Sha1MatchesOpenSsl) {
    std::mt19937 random(6);
    auto bytes = [&](size_t n) {
        std::vector<uint8_t> v(n);
        for (auto& b : v) b = static_cast<uint8_t>(random());
        return v;
    };
    struct Case {
        std::vector<uint8_t> data;
        std::vector<size_t> pieces;
    };
    const std::vector<uint8_t> abc = {'a', 'b', 'c'};
    // The 5000 bytes are also hashed in uneven pieces: 1 and 63 fill a block together, 64 is a
    // whole block, 65 leaves one byte over, and 127 completes that block and one more. The last
    // case puts empty updates at the start and in the middle.
    std::vector<Case> cases = {
        {{}, {}},
        {abc, {3}},
        {bytes(55), {55}},  // the length still fits the first block
        {bytes(56), {56}},  // padding spills into a second block
        {bytes(64), {64}},
        {bytes(5000), {5000}},
        {bytes(5000), {1, 63, 64, 65, 127, 4680}},
        {bytes(300), {0, 150, 0, 150}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data.size());
        EXPECT_EQ(GuestSha1(ctx, c.data, c.pieces), OpenSslSha1(c.data));
    }
    // The published digest of "abc".
    const std::vector<uint8_t> published = {0xA9, 0x99, 0x3E, 0x36, 0x47, 0x06, 0x81, 0x6A, 0xBA, 0x3E,
                                            0x25, 0x71, 0x78, 0x50, 0xC2, 0x6C, 0x9C, 0xD0, 0xD8, 0x9D};
    // Checks against a fixed value, so this comparison does not depend on OpenSSL.
    EXPECT_EQ(GuestSha1(ctx, abc, {3}), published);
}

}  // namespace TW_TEST_FILE_ID
