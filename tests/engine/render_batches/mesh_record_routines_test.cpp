// The mesh records' allocators and constructors over a recording allocator and vector
// iterators, the section release's free order and the memory size against the size rule
// evaluated here, and the blended point transform against the matrix products evaluated
// here on random matrices, bit for bit at the f32 stores.
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/guest_fixture.h"

namespace TW_TEST_FILE_ID {

// These are guest addresses of the routines under test. The tests reach them through CallCdecl or
// CallThiscall and read the outcome back from guest memory, the return value and the calls that
// the fakes recorded. Two of them, kRecord36 and kIndexedRecord, also turn up as the element
// constructor that other routines hand to an array iterator.
constexpr uint32_t kSetOption392 = 0x11b350, kSetOption396 = 0x11b370, kAllocSection = 0x11b390, kArrayU16 = 0x11b3f0,
                   kCounted64 = 0x11b410, kArray20 = 0x11b490, kArray12A = 0x11b4b0, kArray12B = 0x11b540,
                   kArrayU32 = 0x11b5c0, kRecord36 = 0x11b5e0, kAllocBatch = 0x11b600, kAllocSource = 0x11b660,
                   kMemorySize = 0x11b6c0, kReleaseEntry = 0x11b7c0, kPhysicalAlloc = 0x11b7e0, kArray36 = 0x11b7f0,
                   kTransformPoint = 0x11b870, kIndexedRecord = 0x11b8e0, kMatrixFromValues = 0x11b910,
                   kDrawRecordConstruct = 0x11b990, kDrawRecordInit = 0x11ba60, kResetDrawRecords = 0x11bb20,
                   kBatchConstruct = 0x11bb30, kAddCopy = 0x11bbe0, kScaleCopy = 0x11bc50, kBlended = 0x11bcd0,
                   kSectionConstruct = 0x11bf90, kSectionRelease = 0x11c090;
// These are the callees that the tests replace with fakes. SetUp installs the allocator, the free,
// the iterators and the matrix multiply, while the tests that need the source constructor and the
// device and physical allocation calls install those themselves.
constexpr uint32_t kNew = 0x11000, kDelete = 0x11020, kCtorIterator = 0x11120, kEhCtorIterator = 0x18fc82,
                   kDtorIterator = 0x18fc22, kSourceConstruct = 0x11e3c0, kDeviceReleaseEntry = 0x120b70,
                   kPhysical = 0x1b1020, kMultiply = 0x1c0ffa;
// These three are compared as iterator arguments and are not called by the tests. The fake
// iterators clear or record elements instead of running the constructor or destructor they are
// given.
constexpr uint32_t kDynArrayConstruct = 0x11ff0, kBlock64Construct = 0x5f2f0, kNoop = 0x4b140;
// These are data, not code: a word that holds the device pointer, and the f32 that a blend weight
// has to exceed.
constexpr uint32_t kDeviceGlobal = 0x449a10, kThreshold = 0x22a038;
// This is the fill byte for memory that a routine has not written. A word left alone therefore
// reads back as 0xC7C7C7C7, which tells "not written" apart from "written as 0".
constexpr uint8_t kGarbage = 0xC7;


using Matrix = std::array<float, 16>;

// The products and the transform as the routines define them, each rounded to f32 where it is stored.
Matrix Product(const Matrix& l, const Matrix& r) {
    // Matrices are stored by rows, so element (i, j) is at 4 * i + j. A product of two f32 values
    // is exact in double, so rounding happens in the three additions and the final cast. Since the
    // tests compare bits, the left-to-right order of the additions matters.
    Matrix p{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            p[4 * i + j] = static_cast<float>(((double(l[4 * i]) * r[j] + double(l[4 * i + 1]) * r[4 + j]) +
                                               double(l[4 * i + 2]) * r[8 + j]) +
                                              double(l[4 * i + 3]) * r[12 + j]);
    return p;
}
// Each of the first three rows holds three factors and then a translation, so m[3], m[7] and m[11]
// are added last, and m[12] to m[15] play no part. The terms are summed in the order x, z, y,
// which can change the last bits of the result.
std::array<float, 3> Transform(const std::array<float, 3>& p, const Matrix& m) {
    // A separate result keeps p intact until the three rows are done; writing into p would feed
    // the moved x into the rows for y and z.
    std::array<float, 3> out{};
    for (int r = 0; r < 3; ++r)
        out[r] = static_cast<float>(((double(p[0]) * m[4 * r] + double(p[2]) * m[4 * r + 2]) + double(p[1]) * m[4 * r + 1]) +
                                    double(m[4 * r + 3]));
    return out;
}

// One recorded call to an array iterator. The four-argument iterators store 0 in destruct, and for
// the destructor iterator the function it was given lands in construct. The defaulted comparison
// lets whole call lists be checked at once.
struct Iteration {
    uint32_t first, size, count, construct, destruct;
    bool operator==(const Iteration&) const = default;
};

// The records of calls grow for the whole of a test, including calls made while it prepares its
// data, so a test clears the lists it is about to compare. A failure switched on through fail_size
// or fail_all stays on until the test changes it.
struct MeshRecordTest : GuestFixture {
    // The helpers below the fixture build records through these.
    using GuestFixture::AllocData;
    using GuestFixture::AllocZeroedData;
    using GuestFixture::CallThiscall;
    void SetUp() override {
        GuestFixture::SetUp();
        // The request is recorded before the failure check, so a refused allocation still counts
        // in news. Blocks get 16 spare bytes and are filled with garbage throughout, which shows
        // up both fields left unwritten and reads that count on zeroed memory. The handler is read
        // from the exception frame at the head of the thread's list, one word past its link.
        Fake(kNew, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 news.push_back(a[0]);
                 handlers_at_new.push_back(ReadGuestU32(ReadGuestU32(kpcr) + 4));
                 if (fail_all || a[0] == fail_size) return 0u;
                 const uint32_t b = AllocData(a[0] + 16);
                 Garble(b, a[0] + 16);
                 return b;
             }));
        // Nothing is really freed, only noted. That is why the release tests can still read
        // batches, tables and pools after the routine has given them up.
        Fake(kDelete, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) { return frees.push_back(a[0]), 0u; }));
        // The plain iterator: the element constructors these routines hand it clear their
        // element (a DynArray of 12 bytes, a 36-byte record).
        Fake(kCtorIterator, Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 // The size times count bytes are cleared in place of running the constructor. The
                 // return value is a marker, so a routine that passed on the iterator's result
                 // instead of its own pointer would be noticed.
                 iterations.push_back({a[0], a[1], a[2], a[3], 0});
                 for (uint32_t i = 0; i < a[1] * a[2]; ++i) WriteGuestU8(a[0] + i, 0);
                 return 0x1111u;
             }));
        // This form takes the element destructor as a fifth argument, which is recorded too.
        Fake(kEhCtorIterator, Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 iterations.push_back({a[0], a[1], a[2], a[3], a[4]});
                 for (uint32_t i = 0; i < a[1] * a[2]; ++i) WriteGuestU8(a[0] + i, 0);
                 return 0x2222u;
             }));
        Fake(kDtorIterator, Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 destructions.push_back({a[0], a[1], a[2], a[3], 0});
                 // Destructor runs and frees go into one list so that their relative order can be
                 // checked. A run over 4 elements, for example, appears as 0xD0000004 and has to
                 // come before the free of its block.
                 frees.push_back(0xD0000000u | a[2]);   // in the free order, with its count
                 return 0x3333u;
             }));
        Fake(kMultiply, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 ++multiplies;
                 // Both operands are read in full before the result is written, so the destination
                 // may be one of the operands.
                 WriteMatrix(a[0], Product(ReadMatrix(a[1]), ReadMatrix(a[2])));
                 return 0x4444u;
             }));
        // The threshold is planted by the fixture and read back by the blend test, so the routine
        // and the model compare weights against the same f32.
        WriteFloat(kThreshold, 0.0123456789f);
    }
    void Garble(uint32_t at, uint32_t bytes) {
        for (uint32_t i = 0; i < bytes; ++i) WriteGuestU8(at + i, kGarbage);
    }
    Matrix ReadMatrix(uint32_t at) {
        Matrix m;
        for (int i = 0; i < 16; ++i) m[i] = guest::ReadF32(at + 4 * i);
        return m;
    }
    void WriteMatrix(uint32_t at, const Matrix& m) {
        for (int i = 0; i < 16; ++i) WriteGuestU32(at + 4 * i, guest::F32Word(m[i]));
    }
    std::vector<uint8_t> Bytes(uint32_t at, uint32_t n) {
        std::vector<uint8_t> v(n);
        for (uint32_t i = 0; i < n; ++i) v[i] = ReadGuestU8(at + i);
        return v;
    }
    // handlers_at_new runs parallel to news: entry i is the exception handler that was in force
    // during request i.
    std::vector<uint32_t> news, frees, handlers_at_new;
    std::vector<Iteration> iterations, destructions;
    // fail_size refuses requests of exactly that size. The default is a size that no test asks
    // for, so nothing fails until a test sets it.
    uint32_t fail_size = 0xFFFFFFFF, multiplies = 0;
    bool fail_all = false;
};

// ---- allocation ----

TEST_F(MeshRecordTest, TypedArraysAllocateTheirBytesAndBuildTheirElements) {
    // The size is count times element size, plus a leading word for the counted array. Three
    // 64-byte blocks take 3 * 64 + 4 = 196 bytes, the count 3 goes into the first word, and the
    // result points 4 bytes in, at the first element.
    struct Case {
        uint32_t entry, count, bytes, offset;   // offset: of the result into the block
        uint32_t element, construct, destruct;  // 0: no iterator
    } cases[] = {{kArrayU16, 5, 10, 0, 0, 0, 0},
                 {kArray20, 3, 60, 0, 0, 0, 0},
                 {kArrayU32, 7, 28, 0, 0, 0, 0},
                 {kArray12A, 2, 24, 0, 12, kDynArrayConstruct, 0},
                 {kArray12B, 2, 24, 0, 12, kDynArrayConstruct, 0},
                 {kArray36, 3, 108, 0, 36, kRecord36, 0},
                 {kCounted64, 3, 196, 4, 64, kBlock64Construct, kNoop}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.entry);
        news.clear();
        iterations.clear();
        const uint32_t result = CallCdecl(c.entry, {c.count});
        ASSERT_EQ(news, (std::vector<uint32_t>{c.bytes}));
        ASSERT_NE(result, 0u);
        const uint32_t block = result - c.offset;
        if (c.construct == 0) {
            EXPECT_TRUE(iterations.empty());
            EXPECT_EQ(ReadGuestU8(block), kGarbage);   // the allocator's block as it came
        } else {
            // The iterator must be given the result, not the start of the block; for the counted
            // array the two differ by 4.
            EXPECT_EQ(iterations, (std::vector<Iteration>{{result, c.element, c.count, c.construct, c.destruct}}));
            for (uint32_t i = 0; i < c.element * c.count; ++i) ASSERT_EQ(ReadGuestU8(result + i), 0u) << i;
        }
        if (c.offset != 0) EXPECT_EQ(ReadGuestU32(block), c.count);
        // Counts of 0 or below allocate nothing; an allocator's 0 builds nothing.
        news.clear();
        iterations.clear();
        EXPECT_EQ(CallCdecl(c.entry, {0}), 0u);
        // Read as signed numbers these counts are -1 and the lowest possible value. An unsigned
        // test would let both through to the allocator.
        EXPECT_EQ(CallCdecl(c.entry, {0xFFFFFFFF}), 0u);
        EXPECT_EQ(CallCdecl(c.entry, {0x80000000}), 0u);
        EXPECT_TRUE(news.empty());
        fail_all = true;
        EXPECT_EQ(CallCdecl(c.entry, {c.count}), 0u);
        fail_all = false;
        // There is one request and no second attempt. With the empty iteration list this shows
        // that a null block is neither built nor, for the counted array, moved on by 4 to give a
        // non-null result.
        EXPECT_EQ(news.size(), 1u);
        EXPECT_TRUE(iterations.empty());
    }
}

TEST_F(MeshRecordTest, ObjectAllocatorsConstructUnderTheirFrames) {
    uint32_t constructed_source = 0, state_in_constructor = 0, kept_memory = 0;
    // The source constructor is replaced so that it can look at its caller's frame while it runs.
    // The section and batch constructors run for real, and their effects are checked in the
    // records.
    Fake(kSourceConstruct, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             constructed_source = c->ecx;
             // The frame's state and the memory its handler would free if this threw.
             const uint32_t frame = ReadGuestU32(kpcr);
             state_in_constructor = ReadGuestU32(frame + 8);
             kept_memory = ReadGuestU32(frame - 4);
             // Flipping one bit makes the constructor's result differ from the block's address, so
             // the test can tell which of the two the allocator returns.
             return c->ecx ^ 0x00000100u;   // the constructor's result is the routine's
         }));
    struct Case {
        uint32_t entry, bytes, handler;
    } cases[] = {{kAllocSection, 14164, 0x1a44bb}, {kAllocBatch, 176, 0x1a44db}, {kAllocSource, 64, 0x1a44fb}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.entry);
        news.clear();
        handlers_at_new.clear();
        const uint32_t r = CallCdecl(c.entry);
        ASSERT_FALSE(news.empty());
        // The first request is the object itself. The section's constructor goes on to ask for its
        // draw record pool, so news may hold more than one entry.
        EXPECT_EQ(news[0], c.bytes);
        EXPECT_EQ(handlers_at_new[0], c.handler);
        ASSERT_NE(r, 0u);
        if (c.entry == kAllocSection) {
            EXPECT_EQ(ReadGuestU32(r + 112), 10u);   // the section's constructor ran on it
            EXPECT_EQ(ReadGuestU32(r + 92), 0xFFFFFFFFu);
        } else if (c.entry == kAllocBatch) {
            EXPECT_EQ(ReadGuestU32(r + 32), 0xFFFFFFFFu);
            EXPECT_EQ(ReadGuestU32(r + 168), 0u);
        } else {
            EXPECT_EQ(r, constructed_source ^ 0x100u);
            EXPECT_EQ(state_in_constructor, 0u);
            EXPECT_EQ(kept_memory, constructed_source);
        }
        constructed_source = 0;
        news.clear();
        fail_all = true;
        EXPECT_EQ(CallCdecl(c.entry), 0u);
        fail_all = false;
        // A null block must skip the constructor. For a section that also means the 2400-byte pool
        // is not requested, so the count stays at 1.
        EXPECT_EQ(news.size(), 1u);   // nothing constructed, no pool allocated
        EXPECT_EQ(constructed_source, 0u);
    }
}

// ---- constructors ----

TEST_F(MeshRecordTest, AFreshSectionHasItsCountsAndTenDrawRecords) {
    // The 16 spare bytes act as a guard: the byte at 14164 must still hold garbage once the
    // constructor has run.
    const uint32_t s = AllocData(14164 + 16);
    Garble(s, 14164 + 16);
    EXPECT_EQ(CallThiscall(kSectionConstruct, s), s);
    for (uint32_t f = 0; f < 124; f += 4) {
        // Offsets 96 and 120 are compared with themselves, which takes them out of this loop. The
        // first is checked below as unwritten and the second as the pool pointer.
        const uint32_t expected = f == 92 ? 0xFFFFFFFF : f == 112 ? 10 : f == 96 || f == 120 ? ReadGuestU32(s + f) : 0;
        EXPECT_EQ(ReadGuestU32(s + f), expected) << f;
    }
    EXPECT_EQ(ReadGuestU32(s + 96), 0xC7C7C7C7u);   // not written
    for (uint32_t i = 124; i < 14164; ++i) ASSERT_EQ(ReadGuestU8(s + i), 0u) << i;
    EXPECT_EQ(ReadGuestU8(s + 14164), kGarbage);
    ASSERT_EQ(iterations.size(), 45u);
    // The 45 groups of three 36-byte records start at 9304 and are 108 bytes apart, so they end at
    // 9304 + 45 * 108 = 14164, exactly the end of the section. The zeroes in that range come from
    // the fake iterator; those before it are the constructor's own work.
    for (uint32_t g = 0; g < 45; ++g) EXPECT_EQ(iterations[g], (Iteration{s + 9304 + 108 * g, 36, 3, kIndexedRecord, 0}));
    // Ten draw records of 240 bytes each make one request of 2400.
    ASSERT_EQ(news, (std::vector<uint32_t>{2400}));
    const uint32_t pool = ReadGuestU32(s + 120);
    ASSERT_NE(pool, 0u);
    for (uint32_t r = 0; r < 10; ++r)
        for (uint32_t f : {164u, 168u, 172u, 176u, 236u}) EXPECT_EQ(ReadGuestU32(pool + 240 * r + f), 0xFFFFFFFFu) << r;
    // The last record shows that construction covers the whole pool: its first word is cleared,
    // while +12 keeps the allocator's garbage because the record constructor does not write it.
    EXPECT_EQ(ReadGuestU32(pool + 240 * 9 + 0), 0u);
    EXPECT_EQ(ReadGuestU32(pool + 240 * 9 + 12), 0xC7C7C7C7u);
    // No pool: +120 is 0 and the capacity still 10.
    fail_size = 2400;
    // The section is filled with garbage again so that the 0 at +120 must come from this run and
    // not from the one before.
    Garble(s, 14164);
    CallThiscall(kSectionConstruct, s);
    EXPECT_EQ(ReadGuestU32(s + 120), 0u);
    EXPECT_EQ(ReadGuestU32(s + 112), 10u);
}

// The bytes a constructor writes, over a garbled record: a table of (offset, width, value).
struct Store {
    // Values are laid down with the low byte first, and width says how many of those bytes the
    // constructor writes.
    uint32_t offset, width, value;
};
// The expected image starts as pure garbage and receives the listed stores, then the record is
// compared byte by byte. A store that is too wide fails as well as a missing one: {4, 2, 0} means
// bytes 6 and 7 must still be garbage. Eight further bytes guard the end.
void ExpectImage(MeshRecordTest* t, uint32_t entry, uint32_t bytes, const std::vector<Store>& stores) {
    const uint32_t r = t->AllocData(bytes + 8);
    t->Garble(r, bytes + 8);
    std::vector<uint8_t> expected(bytes + 8, kGarbage);
    for (const Store& s : stores)
        for (uint32_t i = 0; i < s.width; ++i) expected[s.offset + i] = static_cast<uint8_t>(s.value >> (8 * i));
    EXPECT_EQ(t->CallThiscall(entry, r), r);
    const std::vector<uint8_t> got = t->Bytes(r, bytes + 8);
    for (uint32_t i = 0; i < bytes + 8; ++i) EXPECT_EQ(got[i], expected[i]) << std::hex << entry << " byte " << std::dec << i;
}

TEST_F(MeshRecordTest, ConstructorsWriteTheirFieldsAtTheirWidthsAndNothingElse) {
    std::vector<Store> batch = {{0, 4, 0},   {4, 2, 0},   {8, 4, 0},   {12, 2, 0},   {16, 4, 0},   {20, 2, 0},
                                {24, 4, 0},  {28, 1, 0},  {64, 4, 0},  {68, 4, 0},   {72, 4, 0},   {156, 2, 0},
                                {160, 2, 0}, {162, 2, 0}, {164, 2, 0}, {168, 4, 0},  {172, 4, 0}};
    // Bytes 29 to 60 are 32 bytes of 0xFF, right after the single zero byte at 28. Bytes 61 to 63
    // stay unwritten.
    for (uint32_t i = 29; i < 61; ++i) batch.push_back({i, 1, 0xFF});
    // Two blocks with the same layout follow one another, 40 bytes each: 76 + 40 = 116 and 116 +
    // 40 = 156, where the next 16-bit fields begin.
    for (uint32_t block : {76u, 116u})
        for (Store s : std::vector<Store>{{0, 4, 0}, {4, 2, 0}, {8, 4, 0}, {12, 2, 0}, {16, 4, 0}, {20, 2, 0}, {24, 4, 0},
                                          {28, 4, 0}, {32, 2, 0}, {36, 2, 0}})
            batch.push_back({block + s.offset, s.width, 0});
    ExpectImage(this, kBatchConstruct, 176, batch);

    std::vector<Store> draw;
    for (uint32_t f = 0; f < 240; f += 4) {
        // Six of the record's 60 words are left as they were, so whoever uses a new draw record
        // cannot count on them being 0.
        if (f == 12 || f == 16 || f == 36 || f == 180 || f == 184 || f == 232) continue;
        draw.push_back({f, 4, (f >= 164 && f <= 176) || f == 236 ? 0xFFFFFFFFu : 0u});
    }
    ExpectImage(this, kDrawRecordConstruct, 240, draw);

    std::vector<Store> zero36;
    // Nine zero words fill the 36 bytes, and both constructors must produce this same image.
    for (uint32_t f = 0; f < 36; f += 4) zero36.push_back({f, 4, 0});
    ExpectImage(this, kRecord36, 36, zero36);
    ExpectImage(this, kIndexedRecord, 36, zero36);
}

TEST_F(MeshRecordTest, DrawRecordInitTakesBlocksByTheThirdCount) {
    const uint32_t section = AllocData(14164), record = AllocData(240);
    // The third count is the signed word at +100 of the section. A positive count asks for that
    // many 64-byte blocks plus a count word, so 3 gives 196 and 2 gives 132, and then one more
    // block of 64 is requested in either case. A fail value of 0 refuses nothing, since no request
    // has that size.
    struct Case {
        int32_t third;
        uint32_t fail;
        std::vector<uint32_t> news;
    } cases[] = {{0, 0, {64}},         {-2, 0, {64}},        {1, 0, {68, 64}},
                 {3, 0, {196, 64}},    {3, 196, {196, 64}},  {2, 64, {132, 64}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.third << " " << c.fail);
        Garble(record, 240);
        WriteWords(section + 100, {static_cast<uint32_t>(c.third)});
        news.clear();
        iterations.clear();
        fail_size = c.fail;
        // The result is 0 whether or not the allocations succeed, so it does not tell a caller
        // about a failure; the pointers at +4 and +8 do.
        EXPECT_EQ(CallThiscall(kDrawRecordInit, record, {section}), 0u);
        EXPECT_EQ(news, c.news);
        EXPECT_EQ(ReadGuestU32(record), 1u);
        const uint32_t blocks = ReadGuestU32(record + 4);
        if (c.third <= 0) {
            // With a count of 0 or below, +4 is not written at all. It keeps its old contents and
            // must not be taken for a pointer.
            EXPECT_EQ(blocks, 0xC7C7C7C7u);
        } else if (c.fail == 196) {
            // A refused allocation does store 0, and the second request still follows, as the
            // expected list {196, 64} shows.
            EXPECT_EQ(blocks, 0u);
        } else {
            // The stored pointer is past the count word, which therefore sits 4 bytes before it.
            EXPECT_EQ(ReadGuestU32(blocks - 4), static_cast<uint32_t>(c.third));
            EXPECT_EQ(iterations, (std::vector<Iteration>{{blocks, 64, static_cast<uint32_t>(c.third), kBlock64Construct, kNoop}}));
        }
        const uint32_t block = ReadGuestU32(record + 8);
        if (c.fail == 64) {
            EXPECT_EQ(block, 0u);
        } else {
            ASSERT_NE(block, 0u);
            // The allocator returns garbage, so these zeroes are written by the routine, and they
            // stop exactly at byte 64.
            for (uint32_t w = 0; w < 64; w += 4) EXPECT_EQ(ReadGuestU32(block + w), 0u);
            EXPECT_EQ(ReadGuestU8(block + 64), kGarbage);
        }
        EXPECT_EQ(ReadGuestU32(record + 12), 0xC7C7C7C7u);
    }
}

TEST_F(MeshRecordTest, WrappersReachTheRenderDevice) {
    const uint32_t device = AllocData(512);
    WriteWords(kDeviceGlobal, {device});
    // Different starting values let the checks tell a refused store from an accepted one and show
    // which of the two words a setter touched.
    WriteWords(device + 392, {0x39239239});
    WriteWords(device + 396, {0x39639639});
    // These values are refused: the device word keeps its old contents, yet the routine still
    // returns its argument, so the return value does not show whether the option was set. As
    // unsigned numbers they are 4 or more.
    for (uint32_t v : {0xFFFFFFFFu, 4u, 0x80000000u}) {
        EXPECT_EQ(CallCdecl(kSetOption392, {v}), v);
        EXPECT_EQ(ReadGuestU32(device + 392), 0x39239239u);
    }
    // These values are stored. The order leaves 2 in the word, and the check after the second
    // setter relies on that.
    for (uint32_t v : {0u, 3u, 2u}) {
        EXPECT_EQ(CallCdecl(kSetOption392, {v}), v);
        EXPECT_EQ(ReadGuestU32(device + 392), v);
    }
    // The second setter stores a large value unchanged, without the limit seen on the first.
    EXPECT_EQ(CallCdecl(kSetOption396, {0xFEDC0396}), 0xFEDC0396u);
    EXPECT_EQ(ReadGuestU32(device + 396), 0xFEDC0396u);
    EXPECT_EQ(ReadGuestU32(device + 392), 2u);

    std::vector<uint32_t> seen;
    // The wrapper must load the device pointer from its global into ecx, pass its own argument
    // along and return what the device routine returns.
    Fake(kDeviceReleaseEntry, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             seen = {c->ecx, a[0]};
             return 0x0000ABC1u;
         }));
    EXPECT_EQ(CallCdecl(kReleaseEntry, {0x01F5A5A0}), 0x0000ABC1u);
    EXPECT_EQ(seen, (std::vector<uint32_t>{device, 0x01F5A5A0}));
    Fake(kPhysical, Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
             seen = a;
             return 0x80123400u;
         }));
    EXPECT_EQ(CallCdecl(kPhysicalAlloc, {0x5432}), 0x80123400u);
    // The wrapper takes one argument and supplies the second, 16, itself.
    EXPECT_EQ(seen, (std::vector<uint32_t>{0x5432, 16}));

    const uint32_t section = AllocData(14164);
    Garble(section, 14164);
    CallThiscall(kResetDrawRecords, section);
    // The reset clears the word at +116 and nothing beside it: the capacity at +112 and the pool
    // pointer at +120 keep their garbage, so the pool stays allocated.
    EXPECT_EQ(ReadGuestU32(section + 116), 0u);
    EXPECT_EQ(ReadGuestU32(section + 112), 0xC7C7C7C7u);
    EXPECT_EQ(ReadGuestU32(section + 120), 0xC7C7C7C7u);
}

// ---- release and size ----

// A section whose words are 0 but for those a test sets.
// A section with nothing in it: every count 0 and no array present, the cases below
// then write the few words each is about (zeroes over the whole record, so that no other
// count or array word can add to the size).
uint32_t ZeroSection(MeshRecordTest* t) { return t->AllocZeroedData(14164); }
// Builds a batch with its list-A count at +4, the link to the next batch at +168 and the link to
// its chained batches at +172. The words from +8 to +20 are zeroed so that leftover contents are
// not taken for lists to free.
uint32_t Batch(MeshRecordTest* t, uint16_t a_count, uint32_t next = 0, uint32_t chain = 0) {
    const uint32_t b = t->AllocData(176);
    WriteGuestU16(b + 4, a_count);
    for (uint32_t at = 8; at < 24; at += 4) WriteGuestU32(b + at, 0);   // no lists yet (+8, +16)
    WriteGuestU32(b + 168, next);
    WriteGuestU32(b + 172, chain);
    return b;
}
// Builds a source with a signed section count at +24 and section pointers from +28 on. The count
// is passed apart from the vector so that a test can claim 0 or -3 sections while pointers are
// present.
uint32_t Source(MeshRecordTest* t, std::vector<uint32_t> sections, int32_t count) {
    const uint32_t m = t->AllocData(64);
    WriteGuestU32(m + 24, static_cast<uint32_t>(count));
    for (size_t i = 0; i < sections.size(); ++i) WriteGuestU32(m + 28 + 4 * static_cast<uint32_t>(i), sections[i]);
    return m;
}

TEST_F(MeshRecordTest, MemorySizeCountsSectionsBatchesAndPresentArrays) {
    // Two sections of one batch with three list-A elements and one chained batch.
    std::vector<uint32_t> two;
    for (int i = 0; i < 2; ++i) {
        const uint32_t s = ZeroSection(this);
        // The chained batch carries a count of its own, 0x7777, that must not be used: a chain is
        // charged at its head's count. Each batch costs 176 + 3 * 2 = 182, a section 14164 + 2 *
        // 182 = 14528, and the source 64 + 2 * 14528 = 29120.
        WriteGuestU32(s + 20, Batch(this, 3, 0, Batch(this, 0x7777)));
        two.push_back(s);
    }
    EXPECT_EQ(CallCdecl(kMemorySize, {Source(this, two, 2)}), 29120u);
    EXPECT_EQ(CallCdecl(kMemorySize, {Source(this, two, 0)}), 64u);
    EXPECT_EQ(CallCdecl(kMemorySize, {Source(this, two, -3)}), 64u);
    // Set-1 count 0 and set-2 count 5 with only +68 present: 60 bytes for it.
    const uint32_t set2 = ZeroSection(this);
    WriteGuestU32(set2 + 52, 5);
    // The value is just a non-zero word. Presence is what counts, with 5 * 12 = 60 bytes added,
    // and the array itself is not needed.
    WriteGuestU32(set2 + 68, 0x01234560);
    EXPECT_EQ(CallCdecl(kMemorySize, {Source(this, {set2}, 1)}), 64u + 14164u + 60u);
    // A section pointer of 0 adds nothing; the sections after it count.
    EXPECT_EQ(CallCdecl(kMemorySize, {Source(this, {0, set2}, 2)}), 64u + 14164u + 60u);

    // Random sections against the rule, over records made once and rewritten each round.
    std::mt19937 rng(226);
    std::vector<uint32_t> pool_sections, pool_batches;
    for (int i = 0; i < 4; ++i) pool_sections.push_back(ZeroSection(this));
    // A round needs at most 4 sections with 2 batches each and 2 chained batches behind each of
    // those: 4 * 2 * 3 = 24 records. Raising any of those limits means enlarging this pool,
    // because the index is not checked.
    for (int i = 0; i < 24; ++i) pool_batches.push_back(AllocData(176));
    const uint32_t source = AllocData(64);
    for (int round = 0; round < 1000; ++round) {
        const int n = static_cast<int>(rng() % 5);
        size_t next_batch = 0;
        auto batch = [&](uint16_t a, uint32_t next, uint32_t chain) {
            const uint32_t b = pool_batches[next_batch++];
            WriteGuestU16(b + 4, a);
            WriteGuestU32(b + 168, next);
            WriteGuestU32(b + 172, chain);
            return b;
        };
        // The counts below are full 32-bit random words, so the total overflows regularly. It is
        // kept as uint32_t so that it wraps in the same way as the routine's 32-bit sum.
        uint32_t expected = 64;
        WriteGuestU32(source + 24, static_cast<uint32_t>(n));
        for (int i = 0; i < n; ++i) {
            const uint32_t s = pool_sections[i];
            // Sections are reused between rounds, so their header words are cleared; otherwise an
            // array marked present in an earlier round would still add to the size.
            for (uint32_t w = 0; w < 124; w += 4) WriteGuestU32(s + w, 0);
            WriteGuestU32(source + 28 + 4 * i, s);
            expected += 14164;
            uint32_t next = 0;
            // The list is built from its tail: each new batch points to the one made before it,
            // and the last one made becomes the head stored at +20.
            for (uint32_t b = rng() % 3; b > 0; --b) {
                const uint16_t a = static_cast<uint16_t>(rng());
                uint32_t chain = 0;
                const uint32_t links = rng() % 3;
                // Chained batches get random counts that do not enter the expected size. With a
                // head count of 3 and 2 links the cost is (3 * 2 + 176) * 3 = 546.
                for (uint32_t k = 0; k < links; ++k) chain = batch(static_cast<uint16_t>(rng()), 0, chain);
                next = batch(a, next, chain);
                expected += (a * 2u + 176) * (1 + links);
            }
            WriteGuestU32(s + 20, next);
            const uint32_t set1 = rng(), set2c = rng(), third = rng(), ta = rng(), tb = rng();
            WriteWords(s + 28, {set1});
            WriteWords(s + 52, {set2c, ta, tb});
            WriteWords(s + 100, {third});
            // Each entry names an array word and the bytes it adds when non-zero. For +84 and +88
            // the cost is per table entry: with a set-2 count of 2 and one entry it is (2 * 12 +
            // 4) * 1 = 28. The entries that add 0 check that those words are left out of the size
            // even when present.
            struct Present {
                uint32_t field, add;
            } parts[] = {{32, set1 * 20}, {36, set1 * 12}, {64, set2c * 20}, {68, set2c * 12},
                         {84, (set2c * 12 + 4) * ta}, {88, (set2c * 12 + 4) * tb}, {104, third * 12}, {108, third * 64},
                         {40, 0}, {44, 0}, {48, 0}, {72, 0}, {76, 0}, {80, 0}, {120, 0}};
            for (const Present& p : parts)
                if (rng() & 1) {
                    WriteGuestU32(s + p.field, 0x01000000u + p.field);
                    expected += p.add;
                }
        }
        ASSERT_EQ(CallCdecl(kMemorySize, {source}), expected) << round;
    }
}

TEST_F(MeshRecordTest, ReleaseFreesInItsOrderAndLeavesTheCounts) {
    const uint32_t s = AllocData(14164);
    // Batches: one with both lists, one with none; the chain and list C are not freed.
    const uint32_t second = Batch(this, 1), first = Batch(this, 2, second, 0x0C4A1000);
    // The made-up addresses serve as labels: the low digits repeat the field's offset, so an entry
    // in the free list can be traced back to its word. The section's own array words below are
    // labelled in the same way.
    WriteWords(first + 8, {0xB1000008});
    WriteWords(first + 16, {0xB1000010});
    WriteWords(first + 24, {0xB1000018});
    WriteGuestU32(s + 20, first);
    // Writes a pointer table into guest memory, stores its address in the given section word and
    // returns that address, because the table itself is expected among the frees after its
    // entries.
    auto table = [&](uint32_t field, std::vector<uint32_t> entries) {
        const uint32_t t = AllocData(4 * static_cast<uint32_t>(entries.size()) + 4);
        for (size_t i = 0; i < entries.size(); ++i) WriteGuestU32(t + 4 * static_cast<uint32_t>(i), entries[i]);
        WriteGuestU32(s + field, t);
        return t;
    };
    WriteWords(s + 28, {3, 0xA0000020, 0xA0000024, 0xA0000028, 0xA000002C});   // +28 .. +44
    // The count at +28 is 3, so the walk covers a pointer, a null that is skipped and another
    // pointer. The fourth entry must be neither freed nor cleared.
    const uint32_t colours1 = table(48, {0xC1000000, 0, 0xC1000002, 0xC1FFFFFF});   // the fourth is past the count
    // This sets the set-2 count to 2 and the lengths of the tables at +84 and +88 to 1 and 2.
    WriteWords(s + 52, {2, 1, 2, 0xA0000040, 0xA0000044, 0xA0000048, 0xA000004C});   // +52 .. +76
    const uint32_t colours2 = table(80, {0, 0xC2000001});
    const uint32_t table_a = table(84, {0xCA000000});
    const uint32_t table_b = table(88, {0xCB000000, 0});
    WriteWords(s + 100, {4, 0xA0000068});
    // The pointer kept in the section is 4 bytes into the allocation, past the count word. Release
    // has to read the count from there and free the address 4 bytes lower.
    const uint32_t blocks = AllocData(64 * 4 + 4) + 4;
    WriteGuestU32(blocks - 4, 4);
    WriteGuestU32(s + 108, blocks);
    const uint32_t pool = AllocData(240 * 3);
    // The capacity at +112 is 3 and the word at +116 is 7. The walk must follow the capacity,
    // since the pool has room for just three records.
    WriteWords(s + 112, {3, 7, pool});
    WriteWords(pool + 240 * 0, {1, 0, 0xD8000000});   // in use, no blocks
    WriteWords(pool + 240 * 1, {0, 0xDEAD0004, 0xDEAD0008});   // not in use: skipped
    const uint32_t record_blocks = AllocData(64 * 2 + 4) + 4;
    WriteGuestU32(record_blocks - 4, 2);
    WriteWords(pool + 240 * 2, {5, record_blocks, 0xD8000002});
    // These snapshots are taken before the call because several words are expected to keep
    // whatever they held.
    const std::vector<uint32_t> before = ReadWords(s, 31), first_before = ReadWords(first + 8, 5);
    CallThiscall(kSectionRelease, s);
    // Contents go before their container: a batch's lists before the batch, table entries before
    // the table, element destructors before the counted block, and the pool last. The arrays at
    // +40, +72 and +76 are missing from the list, as release does not free them.
    const std::vector<uint32_t> expected = {
        0xB1000008, 0xB1000010, first, second,             // the batches
        0xA0000020, 0xA000002C,                              // +32, +44
        0xC1000000, 0xC1000002, colours1,                    // table +48, count +28
        0xC2000001, colours2,                                // table +80, count +52
        0xA0000024,                                          // +36
        0xA0000040, 0xA0000044,                              // +64, +68
        0xCA000000, table_a, 0xCB000000, table_b,            // tables +84, +88
        0xA0000068,                                          // +104
        0xD0000004, blocks - 4,                              // the counted blocks
        0xD8000000,                                          // record 0's block
        0xD0000002, record_blocks - 4, 0xD8000002,           // record 2
        pool};
    EXPECT_EQ(frees, expected);
    EXPECT_EQ(destructions, (std::vector<Iteration>{{blocks, 64, 4, kNoop, 0}, {record_blocks, 64, 2, kNoop, 0}}));
    const std::vector<uint32_t> after = ReadWords(s, 31);
    // The words the release does not write (+0 .. +16, +24, +92, +96) keep what they held.
    const uint32_t kKept = 0x6B6B6B6B;
    // Entry i stands for the word at 4 * i. Freed pointers become 0, while +40, +72 and +76 keep
    // theirs. The words at +52, +56, +60, +100 and +116 become 0xFFFFFFFF, but the count at +28
    // and the capacity at +112 stay at 3.
    std::vector<uint32_t> expected_after = {kKept, kKept, kKept, kKept, kKept, 0, kKept, 3, 0, 0, 0xA0000028, 0, 0,
                                            0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0xA0000048, 0xA000004C, 0, 0, 0,
                                            kKept, kKept, 0xFFFFFFFF, 0, 0, 3, 0xFFFFFFFF, 0};
    for (size_t i = 0; i < expected_after.size(); ++i)
        if (expected_after[i] == kKept) expected_after[i] = before[i];
    EXPECT_EQ(after, expected_after);
    // The freed batch had the two pointers it owned cleared, at +8 and +16; the words between them
    // and the list at +24 are unchanged.
    EXPECT_EQ(ReadWords(first + 8, 5), (std::vector<uint32_t>{0, first_before[1], 0, first_before[3], 0xB1000018}));
    EXPECT_EQ(ReadWords(colours1, 4), (std::vector<uint32_t>{0, 0, 0, 0xC1FFFFFF}));
    EXPECT_EQ(ReadWords(pool + 240, 3), (std::vector<uint32_t>{0, 0xDEAD0004, 0xDEAD0008}));
    // The record's in-use word stays 5 after its blocks are freed; its two pointers are what get
    // cleared.
    EXPECT_EQ(ReadWords(pool + 480, 3), (std::vector<uint32_t>{5, 0, 0}));
}

TEST_F(MeshRecordTest, ReleasingAFreshSectionFreesOnlyThePool) {
    const uint32_t s = AllocData(14164);
    CallThiscall(kSectionConstruct, s);
    const uint32_t pool = ReadGuestU32(s + 120);
    frees.clear();
    CallThiscall(kSectionRelease, s);
    // The ten new draw records have a first word of 0, so they count as not in use and are
    // skipped.
    EXPECT_EQ(frees, (std::vector<uint32_t>{pool}));
    for (uint32_t f : {52u, 56u, 60u, 100u, 116u}) EXPECT_EQ(ReadGuestU32(s + f), 0xFFFFFFFFu) << f;
    // The capacity remains 10 although the pool pointer is now 0, so the capacity alone does not
    // say that a pool exists.
    EXPECT_EQ(ReadGuestU32(s + 112), 10u);
    EXPECT_EQ(ReadGuestU32(s + 120), 0u);
    // A pool that was never made: its capacity is not walked; the 0 still goes to the free.
    fail_size = 2400;
    CallThiscall(kSectionConstruct, s);
    // The words are shaped like a draw record in use, so a walk starting from a null pool would
    // put extra entries in the free list.
    WriteWords(0, {1, 0x0BAD0004, 0x0BAD0008});   // what a walk through address 0 would free
    frees.clear();
    CallThiscall(kSectionRelease, s);
    EXPECT_EQ(frees, (std::vector<uint32_t>{0}));
    // Clears the planted record again so that the low guest memory does not keep it.
    WriteWords(0, {0, 0, 0});
}

// ---- matrices ----

struct Rng {
    // The seed is fixed, so a failing round can be repeated. Adding or moving a draw changes the
    // values that follow it.
    std::mt19937 g{0x11bcd0};
    float Next(float scale = 4.0f) {
        // The shift leaves a signed 24-bit number, which a float holds exactly. The lowest one,
        // -8388608, becomes -4 after scaling by 2 to the -21 and -16 with the default scale, so
        // values lie from -16 up to but not including 16.
        return std::ldexp(static_cast<float>(static_cast<int32_t>(g()) >> 8), -21) * scale;   // full mantissas
    }
    Matrix NextMatrix() {
        Matrix m;
        for (float& f : m) f = Next();
        return m;
    }
};

TEST_F(MeshRecordTest, MatrixHelpersFollowTheirFormulas) {
    Rng rng;
    const uint32_t t = AllocData(64), destination = AllocData(64), p = AllocData(16);
    for (int round = 0; round < 2000; ++round) {
        const Matrix a = rng.NextMatrix(), m = rng.NextMatrix();
        const std::array<float, 3> point = {rng.Next(), rng.Next(), rng.Next()};
        std::vector<uint32_t> by_value;
        // The matrix is passed by value, as sixteen raw words on the stack after the pointer
        // arguments.
        for (float f : m) by_value.push_back(guest::F32Word(f));
        // Transform: the point is also the destination.
        for (int i = 0; i < 3; ++i) WriteGuestU32(p + 4 * i, guest::F32Word(point[i]));
        // With source and destination the same, the routine has to work out the new coordinates
        // from the old ones, not from those it has already stored.
        ASSERT_EQ(CallThiscall(kTransformPoint, p,
                               {p, by_value[0], by_value[1], by_value[2], by_value[3], by_value[4], by_value[5], by_value[6],
                                by_value[7], by_value[8], by_value[9], by_value[10], by_value[11], by_value[12], by_value[13],
                                by_value[14], by_value[15]}),
                  p);
        const std::array<float, 3> moved = Transform(point, m);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(ReadGuestU32(p + 4 * i), guest::F32Word(moved[i])) << round << " " << i;
        // Add and copy.
        WriteMatrix(t, a);
        // The sum is stored back into the matrix the call is made on and also copied out, and the
        // result is the destination, not that matrix.
        ASSERT_EQ(CallThiscall(kAddCopy, t,
                               {destination, by_value[0], by_value[1], by_value[2], by_value[3], by_value[4], by_value[5],
                                by_value[6], by_value[7], by_value[8], by_value[9], by_value[10], by_value[11],
                                by_value[12], by_value[13], by_value[14], by_value[15]}),
                  destination);
        for (int i = 0; i < 16; ++i) {
            const uint32_t sum = guest::F32Word(static_cast<float>(double(a[i]) + double(m[i])));
            ASSERT_EQ(ReadGuestU32(t + 4 * i), sum);
            ASSERT_EQ(ReadGuestU32(destination + 4 * i), sum);
        }
        // Scale and copy: T unchanged.
        const float s = rng.Next();
        WriteMatrix(t, a);
        ASSERT_EQ(CallThiscall(kScaleCopy, t, {destination, guest::F32Word(s)}), destination);
        for (int i = 0; i < 16; ++i) {
            ASSERT_EQ(ReadGuestU32(destination + 4 * i), guest::F32Word(static_cast<float>(double(a[i]) * s)));
            ASSERT_EQ(ReadGuestU32(t + 4 * i), guest::F32Word(a[i]));
        }
    }
    // The order x, z, y: x and z cancel, so y's tiny product survives only in that order.
    const float tiny = std::ldexp(1.0f, -70);
    for (int r = 0; r < 3; ++r) {
        // The point is rewritten for each row because the previous call replaced it with its
        // result.
        WriteWords(p, {guest::F32Word(1.0f), guest::F32Word(tiny), guest::F32Word(1.0f)});
        std::vector<uint32_t> m(16, 0);
        m[4 * r] = guest::F32Word(1.0f), m[4 * r + 1] = guest::F32Word(1.0f), m[4 * r + 2] = guest::F32Word(-1.0f);
        CallThiscall(kTransformPoint, p, {p, m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11],
                                          m[12], m[13], m[14], m[15]});
        EXPECT_EQ(ReadGuestU32(p + 4 * r), guest::F32Word(tiny)) << r;
    }
    // Scale by 0 gives the zero matrix; adding the zero matrix keeps T and copies it.
    const Matrix a = rng.NextMatrix();
    WriteMatrix(t, a);
    CallThiscall(kScaleCopy, t, {destination, 0});
    // The comparison is by value and not by bits, because a negative element times 0 gives -0.0.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(guest::ReadF32(destination + 4 * i), 0.0f);
    CallThiscall(kAddCopy, t, {destination, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(ReadMatrix(t), a);
    EXPECT_EQ(ReadMatrix(destination), a);
    // From values: the sixteen words in order.
    EXPECT_EQ(CallThiscall(kMatrixFromValues, t, {0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB,
                                                  0xFC, 0xFD, 0xFE, 0xFF}),
              t);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(ReadGuestU32(t + 4 * i), 0xF0 + i);
}

struct BlendCase {
    uint32_t kind;
    float w[4];
};

TEST_F(MeshRecordTest, BlendedTransformMatchesTheMatrixProducts) {
    Rng rng;
    const float threshold = guest::ReadF32(kThreshold);
    const uint32_t record = AllocData(36), destination = AllocData(16), a = AllocData(256), b = AllocData(256);
    // Runs the routine and the model side by side and checks the point, the multiply count and the
    // four B matrices. bm is updated to the products, so it describes guest B after the call.
    // check_b decides whether guest B is written beforehand; B is compared either way.
    auto run = [&](uint32_t kind, const std::array<float, 4>& w, const Matrix& wm, const std::array<float, 3>& p,
                   const std::array<Matrix, 4>& am, std::array<Matrix, 4>& bm, bool check_b) {
        // The record holds the kind, the point at +4, a filler word at +16 and the four weights
        // from +20 on.
        WriteWords(record, {kind, guest::F32Word(p[0]), guest::F32Word(p[1]), guest::F32Word(p[2]), 0xC7C7C7C7, guest::F32Word(w[0]),
                            guest::F32Word(w[1]), guest::F32Word(w[2]), guest::F32Word(w[3])});
        for (int k = 0; k < 4; ++k) {
            WriteMatrix(a + 64 * k, am[k]);
            if (check_b) WriteMatrix(b + 64 * k, bm[k]);
        }
        std::vector<uint32_t> v;
        for (float f : wm) v.push_back(guest::F32Word(f));
        multiplies = 0;
        EXPECT_EQ(CallThiscall(kBlended, record, {destination, a, b, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8],
                                                  v[9], v[10], v[11], v[12], v[13], v[14], v[15]}),
                  destination);
        // The model: the sum of the scaled products, then the two transforms.
        std::array<float, 3> q = p;
        uint32_t products = 0;
        if (kind == 2) {
            Matrix sum{};
            for (int k = 0; k < 4; ++k) {
                // Written as a negated "greater than" so that a NaN weight is skipped too; "w[k]
                // <= threshold" would let it through. A weight equal to the threshold is skipped
                // as well.
                if (!(w[k] > threshold)) continue;
                ++products;
                // The product replaces B, in the model as in guest memory, so a second call on the
                // same matrices multiplies by A again.
                bm[k] = Product(am[k], bm[k]);
                // There are two roundings to f32 per step, one after the scaling and one after the
                // addition. Joining them into a single double expression would change the last
                // bits.
                for (int i = 0; i < 16; ++i)
                    sum[i] = static_cast<float>(double(sum[i]) + double(static_cast<float>(double(bm[k][i]) * w[k])));
            }
            // This transform runs for kind 2 even when no weight passed. The sum is then the zero
            // matrix, which sends the point to the origin.
            q = Transform(q, sum);
        }
        q = Transform(q, wm);
        // Skipped weights must not cause a multiply, and the kinds that do not blend must cause
        // none.
        EXPECT_EQ(multiplies, products);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadGuestU32(destination + 4 * i), guest::F32Word(q[i])) << i;
        for (int k = 0; k < 4; ++k) EXPECT_EQ(ReadMatrix(b + 64 * k), bm[k]) << k;
        return q;
    };
    // The boundary is drawn on purpose: one case in five is the threshold itself, which is
    // skipped, and one is the next float above it, which is taken. The negated draw can have
    // either sign.
    auto random_weight = [&]() {
        switch (rng.g() % 5) {
            case 0: return threshold;
            case 1: return std::nextafter(threshold, 1.0f);
            case 2: return -rng.Next();
            default: return rng.Next(1.0f);
        }
    };
    for (int round = 0; round < 1500; ++round) {
        std::array<Matrix, 4> am, bm;
        for (int k = 0; k < 4; ++k) am[k] = rng.NextMatrix(), bm[k] = rng.NextMatrix();
        const std::array<float, 4> w = {random_weight(), random_weight(), random_weight(), random_weight()};
        const std::array<float, 3> p = {rng.Next(), rng.Next(), rng.Next()};
        // One round in four uses kind 1 or 3, which go straight to the final matrix; the other
        // 1125 of the 1500 rounds blend.
        const uint32_t kind = round % 4 == 0 ? 1 + 2 * (rng.g() & 1) : 2;   // kinds 1 and 3 blend nothing
        run(kind, w, rng.NextMatrix(), p, am, bm, true);
    }
    // One weight of 1.0; then the same B a second time: A[0] × (A[0] × B[0]).
    std::array<Matrix, 4> am, bm;
    for (int k = 0; k < 4; ++k) am[k] = rng.NextMatrix(), bm[k] = rng.NextMatrix();
    const Matrix wm = rng.NextMatrix();
    const std::array<float, 3> p = {rng.Next(), rng.Next(), rng.Next()};
    // A copy is needed because run replaces the blended entries of bm.
    const std::array<Matrix, 4> b_before = bm;
    // The first weight passes. The threshold itself, a negative weight and NaN are skipped, so
    // B[1] must come back unchanged.
    run(2, {1.0f, threshold, -1.0f, NAN}, wm, p, am, bm, true);
    EXPECT_EQ(bm[0], Product(am[0], b_before[0]));
    EXPECT_EQ(bm[1], b_before[1]);
    // Guest B is not rewritten this time, so the routine starts from the product that the first
    // call left there.
    run(2, {1.0f, threshold, -1.0f, NAN}, wm, p, am, bm, false);
    EXPECT_EQ(bm[0], Product(am[0], Product(am[0], b_before[0])));
    // Every weight at the threshold: the point goes to (0, 0, 0), then W's translation.
    const std::array<float, 3> q = run(2, {threshold, threshold, threshold, threshold}, wm, p, am, bm, true);
    // From the origin the final transform leaves just the translations of its three rows, whatever
    // the point was.
    EXPECT_EQ(q, (std::array<float, 3>{wm[3], wm[7], wm[11]}));
}

}  // namespace TW_TEST_FILE_ID
