// The guest C runtime against host references: text routines, quicksort, rand,
// the float conversions, the control-word setter, the 64-bit helpers, the stack probe, the
// exit table, the memory routines on the process heap and setjmp and longjmp.
#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "heap_fixture.h"
#include "runtime/dispatch.h"
#include "runtime/guest_resume.h"
#include "runtime/kit/kit.h"
#include "support/runtime_ftol.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kMemcpy = 0x18ea40, kMalloc = 0x1906d0, kCalloc = 0x190054, kFree = 0x18fffc;
constexpr uint32_t kWcsncpy = 0x18ed75, kWcslen = 0x18ee21, kWcsstr = 0x18ee37, kWcscat = 0x18eeb7,
                   kWcscpy = 0x18eee1, kWcscmp = 0x18eefd, kWcsncmp = 0x18f27f, kStrstr = 0x190170,
                   kIsdigit = 0x19033d, kIsspace = 0x190366;
constexpr uint32_t kQsort = 0x18f3d0, kCompareKeys = 0x9f000;
constexpr uint32_t kSrand = 0x18e8bf, kRand = 0x18e8cc;
constexpr uint32_t kFtol = 0x18e9bc, kFloor = 0x1900a1, kCeil = 0x18e8ee, kIsnan = 0x18e7f7, kFinite = 0x18e7e2,
                   kPow = 0x18e5b0, kControlfp = 0x18fe36;
constexpr uint32_t kAullshr = 0x18fb40, kAllshl = 0x18fb60, kChkstk = 0x18fb80, kAllmul = 0x18fb90;
constexpr uint32_t kDtorIterator = 0x18fc22, kCtorIterator = 0x18fc82;
constexpr uint32_t kSetjmp = 0x190ab8, kLongjmp = 0x190a3c;
constexpr uint32_t kAtexit = 0x18df37, kExit = 0x190bef, kExitToLauncher = 0x18309d;

struct CrtTest : HeapFixture {
    void SetUp() override {
        HeapFixture::SetUp();
        MakeProcessHeap();
        // The thread's TLS area and thread block (TLS index 0).
        tls_area = AllocData(16);
        thread_block = AllocData(64);
        WriteWords(thread_block + 8, {0});   // the runtime's record is made on first use
        WriteWords(tls_area, {thread_block});
        WriteWords(kpcr + 4, {tls_area});
        WriteWords(0x47C9B0, {0});
    }
    int Sign(uint32_t v) { return static_cast<int32_t>(v) < 0 ? -1 : v ? 1 : 0; }
    // Enters a function with no stack arguments (registers and x87 as set in ctx).
    void Enter(uint32_t address) {
        PrepareCall({});
        LookupGuestFunction(address)(&ctx);
        ASSERT_EQ(ctx.esp, kStackTop);
    }
    uint32_t tls_area = 0, thread_block = 0;
};

int RefCompare(const std::u16string& a, const std::u16string& b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        char16_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
    return 0;
}

TEST_F(CrtTest, WideTextRoutinesAgreeWithAReferenceOnChar16) {
    const std::u16string texts[] = {u"", u"a", u"ab", u"abc", u"abd", u"b", u"\u8000", u"\uffff", u"aab", u"bab",
                                    u"abab", u"x\u00e9y"};
    uint32_t a = AllocData(256), b = AllocData(256), dst = AllocData(512);
    for (const auto& s : texts) {
        WriteWideText(a, s);
        EXPECT_EQ(CallCdecl(kWcslen, {a}), s.size());
        for (const auto& t : texts) {
            WriteWideText(b, t);
            EXPECT_EQ(Sign(CallCdecl(kWcscmp, {a, b})), RefCompare(s, t, SIZE_MAX)) << "wcscmp";
            for (uint32_t n = 0; n <= 5; ++n)
                EXPECT_EQ(Sign(CallCdecl(kWcsncmp, {a, b, n})), RefCompare(s, t, n)) << "wcsncmp " << n;
            size_t at = s.find(t);
            EXPECT_EQ(CallCdecl(kWcsstr, {a, b}), at == std::u16string::npos ? 0u : a + 2 * uint32_t(at));
            // wcscpy then wcscat.
            std::memset(GuestPtr(dst), 0x7F, 512);
            EXPECT_EQ(CallCdecl(kWcscpy, {dst, a}), dst);
            EXPECT_EQ(CallCdecl(kWcscat, {dst, b}), dst);
            EXPECT_EQ(ReadWideText(dst), s + t);
            EXPECT_EQ(ReadGuestU16(dst + 2 * uint32_t(s.size() + t.size()) + 2), 0x7F7Fu);
        }
        // wcsncpy: at most n characters, zero-filled to n, no terminator when n <= length.
        for (uint32_t n = 0; n <= s.size() + 2; ++n) {
            std::memset(GuestPtr(dst), 0x7F, 64);
            EXPECT_EQ(CallCdecl(kWcsncpy, {dst, a, n}), dst);
            for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(ReadGuestU16(dst + 2 * i), i < s.size() ? s[i] : 0u);
            EXPECT_EQ(ReadGuestU16(dst + 2 * n), 0x7F7Fu);
        }
    }
}

TEST_F(CrtTest, NarrowSearchAndCharacterTestsAgreeWithGlibc) {
    const char* texts[] = {"", "a", "ab", "abc", "aab", "abab", "ba", "xyzzy"};
    uint32_t a = AllocData(64), b = AllocData(64);
    for (const char* s : texts)
        for (const char* t : texts) {
            WriteText(a, s);
            WriteText(b, t);
            const char* r = std::strstr(s, t);
            EXPECT_EQ(CallCdecl(kStrstr, {a, b}), r ? a + uint32_t(r - s) : 0u) << s << " / " << t;
        }
    for (int c = -1; c < 256; ++c) {
        EXPECT_EQ(CallCdecl(kIsdigit, {uint32_t(c)}) != 0, std::isdigit(c) != 0) << c;
        EXPECT_EQ(CallCdecl(kIsspace, {uint32_t(c)}) != 0, std::isspace(c) != 0) << c;
    }
}

TEST_F(CrtTest, QuicksortWithAGuestComparatorMatchesAReferenceSort) {
    std::mt19937 rng(7);
    for (uint32_t n : {0u, 1u, 2u, 7u, 8u, 9u, 33u, 500u}) {
        for (uint32_t range : {3u, 1000000u}) {
            // 8-byte elements: a key and the element's first position.
            std::vector<std::pair<int32_t, uint32_t>> items(n);
            for (uint32_t i = 0; i < n; ++i) items[i] = {int32_t(rng() % range) - int32_t(range / 2), i};
            uint32_t base = AllocData(8 * n + 16);
            for (uint32_t i = 0; i < n; ++i) WriteWords(base + 8 * i, {uint32_t(items[i].first), items[i].second});
            WriteWords(base + 8 * n, {0xCAFEF00D});
            CallCdecl(kQsort, {base, n, 8, kCompareKeys});
            std::vector<std::pair<int32_t, uint32_t>> sorted(n);
            for (uint32_t i = 0; i < n; ++i)
                sorted[i] = {int32_t(ReadGuestU32(base + 8 * i)), ReadGuestU32(base + 8 * i + 4)};
            EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(),
                                       [](auto& x, auto& y) { return x.first < y.first; }))
                << n;
            auto all = sorted;
            std::sort(all.begin(), all.end());
            std::sort(items.begin(), items.end());
            EXPECT_EQ(all, items) << "elements lost or duplicated, n " << n;
            EXPECT_EQ(ReadGuestU32(base + 8 * n), 0xCAFEF00Du);
        }
    }
}

// The runtime's quicksort on indices: selection sort up to 8 elements (the last of the
// greatest moves to the end), else a partition around the middle element with the larger
// part kept on a stack of pending ranges and the smaller one sorted next. Records every
// comparison (as element indices) and leaves the elements in its own order.
template <class T, class Less>
std::vector<std::pair<size_t, size_t>> ReferenceQuicksort(std::vector<T>& v, Less compare) {
    std::vector<std::pair<size_t, size_t>> calls;
    auto cmp = [&](size_t a, size_t b) {
        calls.push_back({a, b});
        return compare(v[a], v[b]);
    };
    if (v.size() < 2) return calls;
    std::vector<std::pair<size_t, size_t>> pending;
    size_t lo = 0, hi = v.size() - 1;
    for (;;) {
        size_t size = hi - lo + 1;
        bool next_range = false;
        if (size <= 8) {
            for (; hi > lo; --hi) {
                size_t m = lo;
                for (size_t p = lo + 1; p <= hi; ++p)
                    if (cmp(p, m) >= 0) m = p;
                std::swap(v[m], v[hi]);
            }
        } else {
            std::swap(v[lo + size / 2], v[lo]);
            size_t loguy = lo, higuy = hi + 1;
            for (;;) {
                do ++loguy;
                while (loguy <= hi && cmp(loguy, lo) < 0);
                do --higuy;
                while (higuy > lo && cmp(higuy, lo) >= 0);
                if (higuy < loguy) break;
                std::swap(v[loguy], v[higuy]);
            }
            std::swap(v[lo], v[higuy]);
            if (static_cast<long>(higuy) - 1 - static_cast<long>(lo) >= static_cast<long>(hi) - static_cast<long>(loguy)) {
                if (lo + 1 < higuy) pending.push_back({lo, higuy - 1});
                if (loguy < hi) lo = loguy, next_range = true;
            } else {
                if (loguy < hi) pending.push_back({loguy, hi});
                if (lo + 1 < higuy) hi = higuy - 1, next_range = true;
            }
        }
        if (next_range) continue;
        if (pending.empty()) return calls;
        std::tie(lo, hi) = pending.back();
        pending.pop_back();
    }
}

// The exact order (equal keys included) and the exact comparisons, on random keys with
// many or few repeats and on sorted, reversed, equal and organ-pipe inputs, which drive
// the stack of pending ranges deepest.
TEST_F(CrtTest, QuicksortOrderAndComparisonsFollowThePartitionScheme) {
    std::mt19937 rng(0x5017);
    std::vector<std::vector<int32_t>> inputs;
    for (uint32_t n : {9u, 10u, 17u, 64u, 300u, 2000u})
        for (uint32_t range : {2u, 50u, 1000000u}) {
            std::vector<int32_t> keys(n);
            for (auto& k : keys) k = int32_t(rng() % range) - int32_t(range / 2);
            inputs.push_back(keys);
        }
    for (uint32_t n : {9u, 1000u}) {
        std::vector<int32_t> up(n), down(n), pipe(n), same(n, 7);
        for (uint32_t i = 0; i < n; ++i) up[i] = int32_t(i), down[i] = int32_t(n - i), pipe[i] = int32_t(std::min(i, n - i));
        inputs.insert(inputs.end(), {up, down, pipe, same});
    }
    for (const auto& keys : inputs) {
        SCOPED_TRACE(testing::Message() << keys.size() << " keys");
        const uint32_t n = uint32_t(keys.size()), width = 12;  // key, first position, a filler word
        uint32_t base = AllocData(width * n);
        for (uint32_t i = 0; i < n; ++i) WriteWords(base + width * i, {uint32_t(keys[i]), i, 0x0F1E0000u + i});
        std::vector<std::pair<uint32_t, uint32_t>> seen;  // as element indices of the array as it is then
        uint32_t comparator = FakeAt(Cdecl(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
            seen.push_back({(a[0] - base) / width, (a[1] - base) / width});
            int32_t x = int32_t(ReadGuestU32(a[0])), y = int32_t(ReadGuestU32(a[1]));
            return x < y ? 0xFFFFFFFFu : x > y ? 1u : 0u;
        }));
        CallCdecl(kQsort, {base, n, width, comparator});
        std::vector<std::pair<int32_t, uint32_t>> expected(n);
        for (uint32_t i = 0; i < n; ++i) expected[i] = {keys[i], i};
        auto calls = ReferenceQuicksort(expected, [](auto& x, auto& y) { return x.first < y.first ? -1 : x.first > y.first; });
        std::vector<std::pair<int32_t, uint32_t>> sorted(n);
        for (uint32_t i = 0; i < n; ++i) {
            sorted[i] = {int32_t(ReadGuestU32(base + width * i)), ReadGuestU32(base + width * i + 4)};
            ASSERT_EQ(ReadGuestU32(base + width * i + 8), 0x0F1E0000u + sorted[i].second);
        }
        EXPECT_EQ(sorted, expected);
        EXPECT_TRUE(std::equal(seen.begin(), seen.end(), calls.begin(), calls.end(),
                               [](auto& g, auto& r) { return g.first == r.first && g.second == r.second; }))
            << seen.size() << " comparisons, " << calls.size() << " expected";
    }
}

TEST_F(CrtTest, RandFollowsTheSeedOfItsThread) {
    const uint32_t after_seed_1[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358};
    for (uint32_t v : after_seed_1) EXPECT_EQ(CallCdecl(kRand), v);  // unseeded: as if seeded with 1
    CallCdecl(kSrand, {1});
    for (uint32_t v : after_seed_1) EXPECT_EQ(CallCdecl(kRand), v);
    // Another thread's seed is its own.
    CallCdecl(kSrand, {1});
    EXPECT_EQ(CallCdecl(kRand), 41u);
    uint32_t other_block = AllocData(64);
    WriteWords(other_block + 8, {0});
    WriteWords(tls_area, {other_block});
    CallCdecl(kSrand, {12345});
    uint32_t seed = 12345u * 214013u + 2531011u;
    EXPECT_EQ(CallCdecl(kRand), (seed >> 16) & 0x7FFF);
    WriteWords(tls_area, {thread_block});
    EXPECT_EQ(CallCdecl(kRand), 18467u);
}

// With no room for the thread's record, gmtime gives 0 and rand runs on the runtime's
// one fallback seed; nothing is written through the missing record, and the next call
// that finds room makes it (seeded with 1).
TEST_F(CrtTest, ThreadRoutinesWithoutRoomForTheThreadRecord) {
    constexpr uint32_t kGmtime = 0x18f9f5;
    const uint32_t heap = ReadGuestU32(kProcessHeapWord);
    refuse_allocate = [](uint32_t, uint32_t) { return true; };  // the heap commits no more memory
    for (int i = 0; i < 100000 && HeapAlloc(heap, 0, 16) != 0; ++i) {
    }
    WriteWords(0x08, {0x0BAD0008, 0, 0, 0x0BAD0014});
    WriteWords(0x40, {0x0BAD0040});
    uint32_t word = AllocData(4);
    WriteWords(word, {86400});
    EXPECT_EQ(CallCdecl(kGmtime, {word}), 0u);
    CallCdecl(kSrand, {12345});
    uint32_t seed = 12345u * 214013u + 2531011u;
    EXPECT_EQ(CallCdecl(kRand), (seed >> 16) & 0x7FFF);
    seed = seed * 214013u + 2531011u;
    EXPECT_EQ(CallCdecl(kRand), (seed >> 16) & 0x7FFF);
    EXPECT_EQ(ReadGuestU32(thread_block + 8), 0u);
    EXPECT_EQ(ReadWords(0x08, 4), (std::vector<uint32_t>{0x0BAD0008, 0, 0, 0x0BAD0014}));
    EXPECT_EQ(ReadGuestU32(0x40), 0x0BAD0040u);

    refuse_allocate = nullptr;
    const uint32_t tm = CallCdecl(kGmtime, {word});
    const uint32_t record = ReadGuestU32(thread_block + 8);
    ASSERT_NE(record, 0u);
    EXPECT_EQ(tm, record + 0x40);
    EXPECT_EQ(ReadWords(tm, 4), (std::vector<uint32_t>{0, 0, 0, 2}));  // 1970-01-02 00:00:00
    EXPECT_EQ(CallCdecl(kRand), 41u);
    CheckHeap(heap);
}

// The caller's rounding controls: nearest, down, up, toward zero.
constexpr uint16_t kControlWords[] = {0x037F, 0x077F, 0x0B7F, 0x0F7F};

TEST_F(CrtTest, FloatToInt64TruncatesUnderEveryRoundingControl) {
    const double two63 = 9223372036854775808.0, two31 = 2147483648.0;
    const double values[] = {0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.7, 1e10, -1e10, two31, -two31, two31 - 0.5,
                             -two31 - 0.5, two63, -two63, two63 * 2, -two63 * 2, std::nextafter(two63, 0.0),
                             std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
    for (uint16_t cw : kControlWords)
        for (double v : values) {
            ctx.fpu_control = cw;
            ctx.top = 0;
            ctx.st[0] = v;
            uint32_t top = ctx.top;
            Enter(kFtol);
            uint64_t got = uint64_t{ctx.edx} << 32 | ctx.eax;
            uint64_t want = (std::isnan(v) || std::trunc(v) >= two63 || std::trunc(v) < -two63)
                                ? 0x8000000000000000ull
                                : uint64_t(int64_t(std::trunc(v)));
            EXPECT_EQ(got, want) << v << " cw " << std::hex << cw;
            EXPECT_EQ(ctx.top, (top + 1) & 7);  // popped
            EXPECT_EQ(ctx.fpu_control, cw);
        }
}

// The tests' stand-in for the conversion (support/runtime_ftol.h) leaves the context as the
// routine does for every double: the bounds and the values either side of them, NaNs,
// infinities, halves, the fixture's fill pattern read as a float, and random bit patterns.
TEST_F(CrtTest, TheTestsFakeOfFloatToInt64LeavesWhatTheRuntimeLeaves) {
    const double two63 = 9223372036854775808.0, two31 = 2147483648.0, two32 = 4294967296.0,
                 inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> values = {0.0, -0.0, 0.5, -0.5, 0.9999999999999999, -0.9999999999999999, 1.0, -1.0,
                                  std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::min(),
                                  inf, -inf, nan, -nan, std::numeric_limits<double>::signaling_NaN(),
                                  std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                                  5.9e39, -3.2e37};
    for (double bound : {two31, two32, two63})
        for (double v : {bound, -bound, std::nextafter(bound, 0.0), std::nextafter(bound, inf), bound - 0.5,
                         bound + 0.5})
            values.insert(values.end(), {v, -v});
    std::mt19937_64 rng(0x18e9bc);
    for (int i = 0; i < 2000; ++i) {
        // Any bit pattern; or a magnitude from 1/4 to 2^67 with a random mantissa, either sign.
        const uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, 8);
        if (i % 2) v = std::copysign(std::ldexp(1.0 + double(bits >> 12) * 0x1p-52, int(rng() % 69) - 2), v);
        values.push_back(v);
    }
    for (uint16_t cw : kControlWords)
        for (double v : values) {
            ctx.fpu_control = cw;
            ctx.top = 5;
            ctx.st[5] = v;
            PrepareCall({});
            GuestContext faked = ctx;
            LookupGuestFunction(kFtol)(&ctx);
            RuntimeFtol(&faked);
            EXPECT_EQ(std::memcmp(&faked, &ctx, sizeof ctx), 0)
                << v << " cw " << std::hex << cw << ": edx:eax " << ctx.edx << ":" << ctx.eax << ", fake "
                << faked.edx << ":" << faked.eax;
            EXPECT_EQ(RuntimeFtolResult(v), uint64_t{ctx.edx} << 32 | ctx.eax) << v;
        }
}

TEST_F(CrtTest, FloorAndCeilUseTheRuntimeControlWordsAndRestoreTheCallers) {
    WriteGuestU16(0x2C2114, 0x077F);  // the game image's words: round down, round up
    WriteGuestU16(0x2C210C, 0x0B7F);
    const double values[] = {0.0, -0.0, 1.25, -1.25, 2.5, -2.5, 3.0, -7.75, 2147483648.5, -2147483648.5,
                             9223372036854775808.0, 1e300, std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
    for (uint16_t cw : kControlWords)
        for (double v : values) {
            for (auto [entry, ref] : {std::pair{kFloor, std::floor(v)}, std::pair{kCeil, std::ceil(v)}}) {
                ctx.fpu_control = cw;
                uint64_t bits;
                std::memcpy(&bits, &v, 8);
                uint32_t top = ctx.top;
                CallCdecl(entry, {uint32_t(bits), uint32_t(bits >> 32)});
                ASSERT_EQ(ctx.top, (top + 7) & 7);
                double got = ctx.st[ctx.top];
                EXPECT_EQ(got, ref) << v;
                EXPECT_EQ(std::signbit(got), std::signbit(ref)) << v;
                EXPECT_EQ(ctx.fpu_control, cw);
                ctx.top = (ctx.top + 1) & 7;
            }
        }
    double nan = std::numeric_limits<double>::quiet_NaN();
    uint64_t bits;
    std::memcpy(&bits, &nan, 8);
    CallCdecl(kFloor, {uint32_t(bits), uint32_t(bits >> 32)});
    EXPECT_TRUE(std::isnan(ctx.st[ctx.top]));
}

TEST_F(CrtTest, NanAndFinitenessTestsAndPower) {
    const double values[] = {0.0, -1.0, 1e308, 4.9e-324, std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::signaling_NaN(), -std::numeric_limits<double>::quiet_NaN()};
    for (double v : values) {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        EXPECT_EQ(CallCdecl(kIsnan, {uint32_t(bits), uint32_t(bits >> 32)}), std::isnan(v) ? 1u : 0u) << v;
        EXPECT_EQ(CallCdecl(kFinite, {uint32_t(bits), uint32_t(bits >> 32)}), std::isfinite(v) ? 1u : 0u) << v;
    }
    for (auto [x, y] : {std::pair{2.0, 10.0}, {2.0, 0.5}, {10.0, -2.0}, {-2.0, 3.0}, {0.0, 0.0}}) {
        ctx.top = 0;
        ctx.st[1] = x;  // st(1): the base
        ctx.st[0] = y;  // st(0): the exponent
        Enter(kPow);
        EXPECT_EQ(ctx.top, 1u);
        EXPECT_DOUBLE_EQ(ctx.st[1], std::pow(x, y));
    }
}

TEST_F(CrtTest, ControlWordSetterSwitchesThePrecision) {
    ctx.fpu_control = 0x037F;
    EXPECT_EQ(CallCdecl(kControlfp, {0x20000, 0x30000}) & 0x30000, 0x20000u);
    EXPECT_EQ(ctx.fpu_control & 0x300, 0x000u);  // 24-bit
    EXPECT_EQ(ctx.fpu_control & ~0x300, 0x007Fu);
    EXPECT_EQ(CallCdecl(kControlfp, {0, 0x30000}) & 0x30000, 0u);
    EXPECT_EQ(ctx.fpu_control, 0x037Fu);  // 64-bit, nothing else touched
    EXPECT_EQ(CallCdecl(kControlfp, {0x300, 0x300}) & 0x300, 0x300u);  // toward zero
    EXPECT_EQ(ctx.fpu_control, 0x0F7Fu);
    uint32_t unchanged = CallCdecl(kControlfp, {0, 0});
    EXPECT_EQ(ctx.fpu_control, 0x0F7Fu);
    EXPECT_EQ(unchanged & 0x1F, 0x1Fu);  // all exceptions masked
    // The denormal mask (0x80000) is never changed, whatever the mask asks; the others are.
    ctx.fpu_control = 0x037F;
    EXPECT_EQ(CallCdecl(kControlfp, {0, 0x80000}), 0x8001Fu);
    EXPECT_EQ(ctx.fpu_control, 0x037Fu);
    EXPECT_EQ(CallCdecl(kControlfp, {0, 0x80010}), 0x8000Fu);  // invalid unmasked, denormal kept
    EXPECT_EQ(ctx.fpu_control, 0x037Eu);
    ctx.fpu_control = 0x037D;  // denormal unmasked stays unmasked
    EXPECT_EQ(CallCdecl(kControlfp, {0x80000, 0x80000}) & 0x80000, 0u);
    EXPECT_EQ(ctx.fpu_control, 0x037Du);
}

// Each field of the runtime's form against its x87 bits, one at a time: the exception masks,
// the rounding and precision choices and the infinity control.
TEST_F(CrtTest, ControlWordSetterMapsEachFieldOfTheRuntimesForm) {
    struct Case {
        uint16_t before;
        uint32_t value, mask;
        uint16_t after;
        uint32_t result;
    };
    const Case cases[] = {
        {0x037F, 0, 0x10, 0x037E, 0x8000F},         {0x037F, 0, 0x08, 0x037B, 0x80017},
        {0x037F, 0, 0x04, 0x0377, 0x8001B},         {0x037F, 0, 0x02, 0x036F, 0x8001D},
        {0x037F, 0, 0x01, 0x035F, 0x8001E},         {0x0340, 0x1F, 0x1F, 0x037D, 0x1F},
        {0x037F, 0x100, 0x300, 0x077F, 0x8011F},    {0x037F, 0x200, 0x300, 0x0B7F, 0x8021F},
        {0x0F7F, 0, 0x300, 0x037F, 0x8001F},        {0x037F, 0x10000, 0x30000, 0x027F, 0x9001F},
        {0x037B, 0x40000, 0x40000, 0x137B, 0xC0017}, {0x137B, 0, 0x40000, 0x037B, 0x80017},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.before << " " << c.value << "/" << c.mask);
        ctx.fpu_control = c.before;
        EXPECT_EQ(CallCdecl(kControlfp, {c.value, c.mask}), c.result);
        EXPECT_EQ(ctx.fpu_control, c.after);
    }
}

TEST_F(CrtTest, SixtyFourBitHelpersAgreeWithHostArithmetic) {
    std::mt19937_64 rng(99);
    for (int i = 0; i < 300; ++i) {
        uint64_t a = rng(), b = i % 3 ? rng() : rng() % 100000;
        EXPECT_EQ(CallStdcall(kAllmul, {uint32_t(a), uint32_t(a >> 32), uint32_t(b), uint32_t(b >> 32)}),
                  uint32_t(a * b));
        EXPECT_EQ(ctx.edx, uint32_t((a * b) >> 32));
        EXPECT_EQ(guest::Udiv64(&ctx, 0x1234, a, b | 1), a / (b | 1));
        EXPECT_EQ(guest::Urem64(&ctx, 0x1234, a, b | 1), a % (b | 1));
        uint32_t count = i < 256 ? uint32_t(i) : uint32_t(rng() % 256);
        for (auto [entry, want] : {std::pair{kAllshl, count >= 64 ? 0 : a << count},
                                   std::pair{kAullshr, count >= 64 ? 0 : a >> count}}) {
            ctx.eax = uint32_t(a);
            ctx.edx = uint32_t(a >> 32);
            ctx.ecx = 0xABCD0000u | count;  // only cl counts
            Enter(entry);
            EXPECT_EQ(uint64_t{ctx.edx} << 32 | ctx.eax, want) << count;
        }
    }
}

TEST_F(CrtTest, SixtyFourBitDivisionByZeroRaisesTheGuestException) {
    EXPECT_EXIT(guest::Udiv64(&ctx, 0x1234, 5, 0), testing::ExitedWithCode(1), "division by zero at 00001234");
}

TEST_F(CrtTest, StackProbeLowersEspByExactlyEax) {
    for (uint32_t bytes : {0u, 4u, 4104u, 34188u}) {
        PrepareCall({});
        uint32_t ret = ReadGuestU32(ctx.esp);
        ctx.eax = bytes;
        LookupGuestFunction(kChkstk)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop - bytes);
        EXPECT_EQ(ReadGuestU32(ctx.esp - 4), ret);  // the return address at the new top, consumed by the return
    }
}

TEST_F(CrtTest, ArrayIteratorsVisitEveryElementInOrder) {
    std::vector<uint32_t> seen;
    uint32_t record = FakeAt(Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
        seen.push_back(c->ecx);
        return 0u;
    }));
    uint32_t array = 0x500000;
    CallStdcall(kCtorIterator, {array, 12, 4, record, 0});
    EXPECT_EQ(seen, (std::vector<uint32_t>{array, array + 12, array + 24, array + 36}));
    seen.clear();
    CallStdcall(kDtorIterator, {array, 12, 4, record});
    EXPECT_EQ(seen, (std::vector<uint32_t>{array + 36, array + 24, array + 12, array}));
}

struct ExitReached {
    std::vector<uint32_t> args;
};

TEST_F(CrtTest, ExitRunsTheTableLastToFirstThenLeavesThroughTheLauncher) {
    std::vector<int> order;
    std::vector<uint32_t> routines;
    for (int i = 0; i < 40; ++i)  // more than the first table holds
        routines.push_back(FakeAt([&order, i](GuestContext* c) {
            order.push_back(i);
            c->esp += 4;
        }));
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(CallCdecl(kAtexit, {i == 5 ? 0u : routines[i]}), 0u);
    }
    Fake(kExitToLauncher, Stdcall(3, [](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t {
             throw ExitReached{a};
         }));
    try {
        CallCdecl(kExit, {3});
        ADD_FAILURE() << "exit returned";
    } catch (const ExitReached& e) {
        EXPECT_EQ(e.args, (std::vector<uint32_t>{1, 1, 0}));
    }
    std::vector<int> expected;
    for (int i = 39; i >= 0; --i)
        if (i != 5) expected.push_back(i);
    EXPECT_EQ(order, expected);
}

// Each routine leaves the table before it runs: one that calls exit again runs once, and
// the exit it starts runs the routines registered before it.
TEST_F(CrtTest, ARoutineThatExitsAgainRunsOnce) {
    std::vector<int> order;
    const uint32_t first = FakeAt([&order](GuestContext* c) {
        order.push_back(1);
        c->esp += 4;
    });
    const uint32_t exiting = FakeAt([&order](GuestContext* c) {
        order.push_back(2);
        c->esp -= 8;
        WriteGuestU32(c->esp, 0x00008FF0);
        WriteGuestU32(c->esp + 4, 7);
        CallGuestIndirect(c, kExit);
    });
    WriteWords(0x498050, {0, 0});  // no table yet
    ASSERT_EQ(CallCdecl(kAtexit, {first}), 0u);
    ASSERT_EQ(CallCdecl(kAtexit, {exiting}), 0u);
    int exits = 0;
    Fake(kExitToLauncher, Stdcall(3, [&exits](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t {
             ++exits;
             throw ExitReached{a};
         }));
    EXPECT_THROW(CallCdecl(kExit, {3}), ExitReached);
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
    EXPECT_EQ(exits, 1);
}

// The table starts with room for 32 routines and doubles when it is full, never before:
// the 33rd and the 65th routine move it. It stays a block of the process heap.
TEST_F(CrtTest, ExitTableGrowsWhenFull) {
    constexpr uint32_t kTableEnd = 0x498050, kTableBegin = 0x498054;
    WriteWords(kTableEnd, {0, 0});  // no table yet
    uint32_t heap = ReadGuestU32(kProcessHeapWord);
    std::vector<uint32_t> capacities;
    for (uint32_t i = 0; i < 70; ++i) {
        ASSERT_EQ(CallCdecl(kAtexit, {0x00E10000 + i}), 0u);
        uint32_t begin = ReadGuestU32(kTableBegin);
        ASSERT_EQ(ReadGuestU32(kTableEnd), begin + 4 * (i + 1));
        uint32_t capacity = CallStdcall(kHeapSize, {heap, 0, begin});
        if (capacities.empty() || capacities.back() != capacity) capacities.push_back(capacity);
        if (i == 31 || i == 32 || i == 63 || i == 64) CheckHeap(heap);
    }
    EXPECT_EQ(capacities, (std::vector<uint32_t>{128, 256, 512}));
    uint32_t begin = ReadGuestU32(kTableBegin);
    for (uint32_t i = 0; i < 70; ++i) ASSERT_EQ(ReadGuestU32(begin + 4 * i), 0x00E10000 + i);
    CheckHeap(heap);
}

// A table that cannot grow on a full heap refuses the routine with -1 and stays as it
// was: the 33rd routine finds no room to double into, and with no table at all the first
// allocation fails.
TEST_F(CrtTest, ExitTableThatCannotGrowRefusesTheRoutine) {
    constexpr uint32_t kTableEnd = 0x498050, kTableBegin = 0x498054;
    WriteWords(kTableEnd, {0, 0});
    const uint32_t heap = ReadGuestU32(kProcessHeapWord);
    ASSERT_EQ(CallCdecl(kAtexit, {0x00E20000}), 0u);
    const uint32_t begin = ReadGuestU32(kTableBegin);
    refuse_allocate = [](uint32_t, uint32_t) { return true; };  // the heap commits no more memory
    uint32_t filler = 0;
    for (int i = 0; i < 100000 && HeapAlloc(heap, 0, 16) != 0; ++i) ++filler;
    ASSERT_GT(filler, 0u);
    for (uint32_t i = 1; i < 32; ++i) ASSERT_EQ(CallCdecl(kAtexit, {0x00E20000 + i}), 0u);
    EXPECT_EQ(CallCdecl(kAtexit, {0x00E20020}), 0xFFFFFFFFu);
    EXPECT_EQ(ReadWords(kTableEnd, 2), (std::vector<uint32_t>{begin + 128, begin}));
    for (uint32_t i = 0; i < 32; ++i) ASSERT_EQ(ReadGuestU32(begin + 4 * i), 0x00E20000 + i);

    WriteWords(kTableEnd, {0, 0});
    EXPECT_EQ(CallCdecl(kAtexit, {0x00E20021}), 0xFFFFFFFFu);
    EXPECT_EQ(ReadWords(kTableEnd, 2), (std::vector<uint32_t>{0, 0}));
    CheckHeap(heap);
}

TEST_F(CrtTest, MallocCallocFreeOnTheProcessHeap) {
    uint32_t p = CallCdecl(kMalloc, {0});
    ASSERT_NE(p, 0u);
    EXPECT_EQ(p % 16, 0u);
    EXPECT_EQ(CallStdcall(kHeapSize, {0, 0, p}), 16u);  // 0 counted as 1, rounded to 16
    std::memset(GuestPtr(p), 0xAB, 16);
    CallCdecl(kFree, {p});
    CallCdecl(kFree, {0});
    uint32_t z = CallCdecl(kCalloc, {3, 5});
    ASSERT_EQ(z, p);
    for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(ReadGuestU8(z + i), 0u);
    EXPECT_EQ(CallCdecl(kCalloc, {0x10000, 0x10001}), 0u);  // the product does not fit
    EXPECT_EQ(CallCdecl(kMalloc, {0xFFFFFFF0}), 0u);
    EXPECT_EQ(lock_depth, 0);
    CheckHeap(ReadGuestU32(kProcessHeapWord));
}

// Requests are whole 16-byte units; up to 0xFFFFFFE0 bytes they reach the heap (which
// takes its lock), beyond that malloc and calloc refuse them themselves.
TEST_F(CrtTest, MallocAndCallocSizesAndTheLargestRequest) {
    for (auto [size, usable] : {std::pair{1u, 16u}, {15u, 16u}, {16u, 16u}, {17u, 32u}, {0x3F1u, 0x400u}}) {
        uint32_t p = CallCdecl(kMalloc, {size});
        EXPECT_EQ(CallStdcall(kHeapSize, {0, 0, p}), usable) << size;
        CallCdecl(kFree, {p});
    }
    struct Case {
        uint32_t routine;
        std::vector<uint32_t> args;
        bool reaches_heap;
    };
    const Case cases[] = {{kMalloc, {0xFFFFFFE0}, true},    {kMalloc, {0xFFFFFFE1}, false},
                          {kCalloc, {0x7FFFFFF0, 2}, true}, {kCalloc, {1, 0xFFFFFFE1}, false},
                          {kCalloc, {0x10000, 0x10001}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.routine << " " << c.args[0]);
        int before = lock_enters;
        uint32_t p = c.args.size() == 1 ? CallCdecl(c.routine, {c.args[0]}) : CallCdecl(c.routine, {c.args[0], c.args[1]});
        EXPECT_EQ(p, 0u);
        EXPECT_EQ(lock_enters - before, c.reaches_heap ? 1 : 0);
    }
    EXPECT_EQ(lock_depth, 0);
}

// Copies whose source or destination wraps at the top of the 4 GB space go byte by byte:
// backwards when the destination starts inside the source (also in the part of the source
// past the wrap), forwards otherwise.
TEST_F(CrtTest, BlockCopyAcrossTheTopOfTheAddressSpace) {
    CommitGuestRange(0xFFFFF000, 0x1000);
    CommitGuestRange(0, 0x1000);
    const uint32_t window = 0xFFFFFF00;  // 0x200 bytes: the last 0x100 of the space and the first 0x100
    struct Case {
        uint32_t dst, src, n;
    };
    const Case cases[] = {{0xFFFFFFF4, 0xFFFFFFF0, 0x20}, {0xFFFFFFF0, 0xFFFFFFF4, 0x20},
                          {0x00000040, 0xFFFFFFF0, 0x20}, {0xFFFFFFF8, 0x00000040, 0x20},
                          {0xFFFFFFF8, 0xFFFFFFE0, 0x30}, {0xFFFFFFE0, 0xFFFFFFF8, 0x30},
                          {0x00000010, 0xFFFFFFF0, 0x30}, {0xFFFFFFF0, 0x00000010, 0x30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.dst << " <- " << c.src << " +" << c.n);
        uint8_t host[0x200];
        for (uint32_t i = 0; i < 0x200; ++i) {
            host[i] = uint8_t(i * 13 + 5);
            WriteGuestU8(window + i, host[i]);
        }
        std::memmove(host + (c.dst - window), host + (c.src - window), c.n);
        EXPECT_EQ(CallCdecl(kMemcpy, {c.dst, c.src, c.n}), c.dst);
        for (uint32_t i = 0; i < 0x200; ++i) ASSERT_EQ(ReadGuestU8(window + i), host[i]) << std::hex << window + i;
    }
}

TEST_F(CrtTest, BlockCopyIsOverlapSafeBothWays) {
    uint32_t buf = AllocData(64);
    for (auto [dst_off, src_off, n] : {std::tuple{0u, 8u, 20u}, {8u, 0u, 20u}, {3u, 5u, 0u}, {10u, 10u, 7u}}) {
        uint8_t host[64];
        for (uint32_t i = 0; i < 64; ++i) host[i] = uint8_t(i * 7);
        std::memcpy(GuestPtr(buf), host, 64);
        std::memmove(host + dst_off, host + src_off, n);
        EXPECT_EQ(CallCdecl(kMemcpy, {buf + dst_off, buf + src_off, n}), buf + dst_off);
        EXPECT_EQ(std::memcmp(GuestPtr(buf), host, 64), 0);
    }
}

// setjmp keeps the caller's registers, its esp after the return, the return address and
// the chain head; longjmp with the chain still at that head (no unwind: this program has
// no kernel to call) puts the registers back and resumes at the return address with the
// value, 1 for 0. The unwind of a moved chain is eh_glue_test's.
TEST_F(CrtTest, SetjmpSavesTheFrameAndLongjmpResumesAtItsReturn) {
    const uint32_t buffer = AllocData(64), head = AllocData(8);
    WriteGuestU32(kpcr, head);
    EXPECT_EQ(CallCdecl(kSetjmp, {buffer, 0}), 0u);
    EXPECT_EQ(ReadWords(buffer, 7), (std::vector<uint32_t>{kSentinelEbp, kSentinelEbx, kSentinelEdi, kSentinelEsi,
                                                           kStackTop - 8, kHostCallReturnMarker, head}));

    const uint32_t resume = 0x4F123, saved_esp = kStackTop - 0x40;
    WriteWords(buffer, {0x0EB0, 0x0EB1, 0x0ED1, 0x0E51, saved_esp, resume, head});
    for (auto [value, eax] : {std::pair{0u, 1u}, {7u, 7u}, {0xFFFFFFFFu, 0xFFFFFFFFu}}) {
        SCOPED_TRACE(value);
        PrepareCall({buffer, value});
        try {
            LookupGuestFunction(kLongjmp)(&ctx);
            ADD_FAILURE() << "longjmp returned";
        } catch (const GuestResume& r) {
            EXPECT_EQ(r.address, resume);
        }
        EXPECT_EQ(ctx.eax, eax);
        EXPECT_EQ((std::vector<uint32_t>{ctx.ebp, ctx.ebx, ctx.edi, ctx.esi, ctx.esp}),
                  (std::vector<uint32_t>{0x0EB0, 0x0EB1, 0x0ED1, 0x0E51, saved_esp}));
        EXPECT_EQ(ReadGuestU32(kpcr), head);
    }
}

TEST_F(CrtTest, InverseTrigCoresClassifierAndPowerDispatch) {
    for (double x : {-1.0, -0.5, 0.0, 0.25, 1.0, 1.5, -2.0}) {
        for (auto [entry, ref] : {std::pair{0x18e431u, std::acos(x)}, std::pair{0x18e4fdu, std::asin(x)}}) {
            ctx.top = 0;
            ctx.st[0] = x;
            Enter(entry);
            if (std::isnan(ref))
                EXPECT_TRUE(std::isnan(ctx.st[0])) << x;
            else
                EXPECT_NEAR(ctx.st[0], ref, 1e-15) << x;
        }
    }
    for (auto [v, want] : {std::pair{1.0, 0x3FF00000u}, {-2.5, 0x40000000u}, {0.0, 0u},
                           {std::numeric_limits<double>::infinity(), 0x7FF00000u}, {-std::numeric_limits<double>::infinity(), 0xFFF00000u}}) {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        EXPECT_EQ(CallCdecl(0x192a74, {uint32_t(bits), uint32_t(bits >> 32)}), want) << v;
    }
    ctx.top = 0;
    ctx.st[1] = 3.0;
    ctx.st[0] = 4.0;
    ctx.edx = 0x2C20A0;
    Enter(0x192833);
    EXPECT_EQ(ctx.top, 1u);
    EXPECT_EQ(ctx.st[1], 81.0);
}

// A class table in the runtime's form, made from the host's "C" locale.
void WriteClassTable(uint32_t table) {
    for (int c = 0; c < 256; ++c) {
        uint16_t bits = (isupper(c) ? 1 : 0) | (islower(c) ? 2 : 0) | (isdigit(c) ? 4 : 0) | (isspace(c) ? 8 : 0) |
                        (ispunct(c) ? 0x10 : 0) | (iscntrl(c) ? 0x20 : 0) | (c == ' ' ? 0x40 : 0) |
                        (isxdigit(c) ? 0x80 : 0);
        WriteGuestU16(table + 2 * c, bits);
    }
    WriteGuestU32(0x2C26A4, table);
}

TEST_F(CrtTest, WideToLongAndUnsignedAgreeWithGlibc) {
    WriteClassTable(AllocData(512));
    const char* texts[] = {"0", "  42", "\t-17xyz", "+99", "2147483647", "2147483648", "-2147483648", "-2147483649",
                           "4294967295", "4294967296", "0x1F", "0X", "077", "zz", "", "  -", "123456789012"};
    uint32_t text = AllocData(128), end = AllocData(4);
    for (const char* s : texts)
        for (uint32_t base : {0u, 10u, 16u, 8u, 36u}) {
            WriteWideText(text, std::u16string(s, s + std::strlen(s)));
            for (bool is_unsigned : {false, true}) {
                wchar_t host[64];
                for (size_t i = 0; i <= std::strlen(s); ++i) host[i] = s[i];
                wchar_t* host_end;
                uint32_t want = is_unsigned ? uint32_t(std::wcstoul(host, &host_end, int(base)))
                                            : uint32_t(int32_t(std::clamp<long>(std::wcstol(host, &host_end, int(base)),
                                                                                INT32_MIN, INT32_MAX)));
                if (is_unsigned) {
                    // glibc's unsigned long is 64 bits: narrow its overflow to 32.
                    unsigned long v = std::wcstoul(host, &host_end, int(base));
                    bool neg = std::strchr(s, '-') != nullptr;
                    unsigned long magnitude = neg ? 0 - v : v;
                    want = magnitude > 0xFFFFFFFFul ? 0xFFFFFFFFu : uint32_t(v);
                }
                EXPECT_EQ(CallCdecl(0x18f0a3, {text, end, base, is_unsigned}), want) << s << " base " << base;
                EXPECT_EQ(ReadGuestU32(end), text + 2 * uint32_t(host_end - host)) << s << " base " << base;
            }
        }
    // Full-width digits are digits too; towlower folds only A-Z.
    WriteWideText(text, u"\uff11\uff12");
    EXPECT_EQ(CallCdecl(0x18f0a3, {text, 0, 10, 0}), 12u);
    EXPECT_EQ(CallCdecl(0x1940a5, {'Q'}), uint32_t('q'));
    EXPECT_EQ(CallCdecl(0x1940a5, {0xC0}), 0xC0u);
    EXPECT_EQ(CallCdecl(0x194262, {' ', 8}), 8u);
    EXPECT_EQ(CallCdecl(0x194262, {0x3000, 8}), 0u);
}

TEST_F(CrtTest, WideToLongReportsOverflowInTheThreadsErrnoAndRefusesBadBases) {
    WriteClassTable(AllocData(512));
    uint32_t text = AllocData(64), end = AllocData(4);
    WriteWideText(text, u" 99999999999");
    EXPECT_EQ(CallCdecl(0x18f0a3, {text, 0, 10, 0}), 0x7FFFFFFFu);
    const uint32_t record = ReadGuestU32(thread_block + 8);
    ASSERT_NE(record, 0u);
    EXPECT_EQ(ReadGuestU32(record + 8), 34u);
    WriteGuestU32(record + 8, 0x5A);
    WriteWideText(text, u"-99999999999");
    EXPECT_EQ(CallCdecl(0x18f0a3, {text, 0, 10, 0}), 0x80000000u);
    EXPECT_EQ(ReadGuestU32(record + 8), 34u);
    WriteGuestU32(record + 8, 0x5A);
    WriteWideText(text, u"-1");  // in range for the unsigned form: no error
    WriteGuestU32(0, 0x5A5A0000);   // and no end pointer: nothing is stored for it
    EXPECT_EQ(CallCdecl(0x18f0a3, {text, 0, 10, 1}), 0xFFFFFFFFu);
    EXPECT_EQ(ReadGuestU32(record + 8), 0x5Au);
    EXPECT_EQ(ReadGuestU32(0), 0x5A5A0000u);
    // Bases outside 2-36 convert nothing and point the end at the text itself.
    WriteWideText(text, u"101");
    for (uint32_t base : {1u, 37u, 0xFFFFFFFFu}) {
        WriteGuestU32(end, 0x77);
        EXPECT_EQ(CallCdecl(0x18f0a3, {text, end, base, 0}), 0u) << base;
        EXPECT_EQ(ReadGuestU32(end), text) << base;
    }
    EXPECT_EQ(CallCdecl(0x18f0a3, {text, end, 2, 0}), 5u);
    EXPECT_EQ(ReadGuestU32(end), text + 6);
}

TEST_F(CrtTest, ClassTestsReadTheRuntimeTableAndDigitsStopAtNine) {
    // A table of distinctive bits, one pattern per character.
    const uint32_t table = AllocData(512);
    for (uint32_t c = 0; c < 256; ++c) WriteGuestU16(table + 2 * c, uint16_t(0x1357 * (c + 1)));
    WriteGuestU32(0x2C26A4, table);
    for (uint32_t c : {0u, 0x41u, 0x80u, 0xFFu}) {
        const uint32_t bits = uint16_t(0x1357 * (c + 1));
        EXPECT_EQ(CallCdecl(0x194317, {c, 0xFFFFFFFF}), bits) << c;
        EXPECT_EQ(CallCdecl(0x194317, {c | 0x100, 0x00FF}), bits & 0xFF) << c;  // only the low byte of c
        EXPECT_EQ(CallCdecl(0x194262, {c | 0x10000, 0xFFFF00FF}), bits & 0xFF) << c;  // 16-bit c and mask
    }
    EXPECT_EQ(CallCdecl(0x194262, {0x100, 0xFFFF}), 0u);  // above 255: no class
    EXPECT_EQ(CallCdecl(0x1940a5, {0x10041}), uint32_t('a'));
    for (uint32_t c : {0x40u, 0x5Bu}) EXPECT_EQ(CallCdecl(0x1940a5, {c}), c);
    struct Row {
        uint32_t c, value;
    } rows[] = {{0x2F, 0xFFFFFFFF}, {0x30, 0}, {0x39, 9}, {0x3A, 0xFFFFFFFF}, {0x41, 0xFFFFFFFF},
                {0xFF10, 0}, {0xFF19, 9}, {0xFF1A, 0xFFFFFFFF}, {0x10035, 5}, {0x0669, 9}, {0x066A, 0xFFFFFFFF},
                {0x0ECF, 0xFFFFFFFF}, {0x0ED0, 0}, {0x0ED9, 9}, {0x0EDA, 0xFFFFFFFF}, {0x06F0, 0}, {0x06F9, 9}};
    for (const Row& r : rows) EXPECT_EQ(CallCdecl(0x1940ec, {r.c}), r.value) << std::hex << r.c;
}

// The record is 24 bytes (the wide-to-double caller keeps it right below its saved ebp):
// the word after it stays.
TEST_F(CrtTest, TextToDoubleCoreAgreesWithStrtodOnDecimalText) {
    uint32_t text = AllocData(64), record = AllocData(32);
    for (const char* s : {"0", "3.25", "-1e3", "+.5", "12abc", "1e", "1e+", "6.02e23x", "", "-", "9e999", ".e1"}) {
        WriteText(text, s);
        WriteGuestU32(record + 24, 0x5EB05EB0);
        EXPECT_EQ(CallCdecl(0x194292, {record, text, uint32_t(std::strlen(s)), 0, 0}), record);
        double got;
        std::memcpy(&got, GuestPtr(record + 16), 8);
        EXPECT_EQ(got, std::strtod(s, nullptr)) << s;
        EXPECT_EQ(ReadGuestU32(record + 24), 0x5EB05EB0u) << s;
    }
    // The length bounds the number: the digits beyond it are not read.
    WriteText(text, "12345");
    CallCdecl(0x194292, {record, text, 3, 0, 0});
    double got;
    std::memcpy(&got, GuestPtr(record + 16), 8);
    EXPECT_EQ(got, 123.0);
}

// Numbers of any length (the wide-to-double caller passes up to 1,023 characters): leading
// zeros, long runs of digits before an exponent that scales them back, and more significant
// digits than a double holds, rounded as the whole text says.
TEST_F(CrtTest, TextToDoubleCoreReadsLongNumbersWhole) {
    const std::string zeros(600, '0'), nines(700, '9');
    const std::string texts[] = {
        zeros + "5",
        "-0." + zeros + "1e600",
        "1" + zeros + "e-600",
        "." + zeros + "25e+601x",
        "1." + std::string(780, '0') + "1e0",  // just above 1: the last digit decides nothing, yet is read
        "9007199254740993" + std::string(400, '0') + "1e-400",  // a halfway case broken by the last digit
        nines + "e-700",
        "4.9406564584124654e-324" + std::string(300, '0'),
        "1e" + std::string(500, '0') + "7",
        "1e-" + std::string(900, '9'),
        zeros,
    };
    uint32_t text = AllocData(1100), record = AllocData(32);
    for (const std::string& s : texts) {
        ASSERT_LT(s.size(), 1100u);
        WriteText(text, s.c_str());
        EXPECT_EQ(CallCdecl(0x194292, {record, text, uint32_t(s.size()), 0, 0}), record);
        double got;
        std::memcpy(&got, GuestPtr(record + 16), 8);
        EXPECT_EQ(got, std::strtod(s.c_str(), nullptr)) << s.substr(0, 40) << "... (" << s.size() << ")";
    }
}

}  // namespace TW_TEST_FILE_ID
