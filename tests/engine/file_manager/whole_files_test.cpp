// Whole-file load and save against glibc's iconv as the reference codec, the existence
// test, and the byte arrays' checked removal.
#include <iconv.h>

#include <random>

#include "file_manager_fake.h"
#include "engine/memory/guard_pair_check.h"
#include "runtime/kit/kit.h"

namespace {

constexpr uint32_t kExists = 0x314f0, kExistsExitZero = 0x31555, kLoadBytes = 0x31c00, kLoadWide = 0x31dc0,
                   kLoadWideBigEndianLoop = 0x31efb, kSave = 0x31ff0, kSaveCharacters = 0x3215c,
                   kRemoveChecked = 0x31990, kDestroy = 0x31d00;
constexpr uint32_t kThirdDevice = 0x296198, kErrorDevice = 0x296194;
constexpr uint32_t kAnsiToWide = 0x31660, kLogf = 0x2f910;

// Converts with iconv; the reference for every byte table below.
std::vector<uint8_t> Iconv(const char* to, const char* from, const std::vector<uint8_t>& in) {
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::vector<uint8_t> out(in.size() * 4 + 8);
    char* src = reinterpret_cast<char*>(const_cast<uint8_t*>(in.data()));
    char* dst = reinterpret_cast<char*>(out.data());
    size_t src_left = in.size(), dst_left = out.size();
    EXPECT_NE(iconv(cd, &src, &src_left, &dst, &dst_left), static_cast<size_t>(-1));
    iconv_close(cd);
    out.resize(out.size() - dst_left);
    return out;
}
std::u16string FromUtf16Le(const std::vector<uint8_t>& b) {
    std::u16string s;
    for (size_t i = 0; i + 1 < b.size(); i += 2) s.push_back(static_cast<char16_t>(b[i] | b[i + 1] << 8));
    return s;
}
std::vector<uint8_t> ToUtf16Le(const std::u16string& s) {
    std::vector<uint8_t> b;
    for (char16_t c : s) b.push_back(c & 0xFF), b.push_back(c >> 8);
    return b;
}
// What a loaded file must read as: after a mark (even size, 2 or more) UTF-16 in that
// byte order, else Latin-1.
std::u16string Decoded(const std::vector<uint8_t>& f) {
    bool even = f.size() >= 2 && f.size() % 2 == 0;
    std::vector<uint8_t> body(f.begin() + (even ? 2 : 0), f.end());
    if (even && f[0] == 0xFF && f[1] == 0xFE) return FromUtf16Le(Iconv("UTF-16LE", "UTF-16LE", body));
    if (even && f[0] == 0xFE && f[1] == 0xFF) return FromUtf16Le(Iconv("UTF-16LE", "UTF-16BE", body));
    return FromUtf16Le(Iconv("UTF-16LE", "ISO-8859-1", f));
}

class WholeFileTest : public FileManagerFixture {
protected:
    void SetUp() override {
        FileManagerFixture::SetUp();
        manager = InstallFileManager();
        FakeAddElem2();
        WriteGuestU32(kThirdDevice, 0x01F0A0B0);
        WriteGuestU32(kErrorDevice, 0x01F0C0D0);
    }
    uint32_t Name(const std::u16string& n) {
        uint32_t a = AllocData(2 * static_cast<uint32_t>(n.size() + 1));
        WriteWideText(a, n);
        return a;
    }
    uint32_t String(const std::u16string& text, bool terminated = true) {
        uint32_t count = static_cast<uint32_t>(text.size() + (terminated ? 1 : 0));
        ctx.esp = kStackTop;
        uint32_t data = AllocHeap(&ctx, 2 * count + 2);
        WriteWideText(data, text);
        return MakeArray(data, count, count);
    }
    // Stale bytes where the allocator's next blocks will lie, as reused storage holds them:
    // a store the routine leaves out then shows.
    void StaleNextBlocks(uint32_t bytes) {
        ctx.esp = kStackTop;
        uint32_t next = AllocHeap(&ctx, 0) + 16;
        for (uint32_t i = 0; i < bytes; ++i) WriteGuestU8(next + i, static_cast<uint8_t>(0xC5 + i % 7));
    }
    std::u16string StringText(uint32_t s) {
        std::vector<uint32_t> a = Array(s);
        std::u16string out;
        for (uint32_t i = 0; i < a[1]; ++i) out.push_back(ReadGuestU16(a[0] + 2 * i));
        return out;
    }
    uint32_t manager = 0;
};

TEST_F(WholeFileTest, LoadDecodesByTheMarkAsIconvDoes) {
    std::vector<std::vector<uint8_t>> table = {
        {}, {0xFF, 0xFE}, {0xFE, 0xFF}, {0xFF, 0xFE, 0x41}, {0x41}, {0xE9}, {0xFF, 0xFE, 0x41, 0x00, 0x42, 0x00},
        {0xFE, 0xFF, 0x00, 0x41, 0x00, 0x42}, {0xFE, 0xFE, 0x41, 0x00}, {0x41, 0x00, 0x42, 0x80, 0xFF},
    };
    std::mt19937 random(1402);
    StaleNextBlocks(0x100000);  // the terminator is stored, not found in fresh storage
    for (int i = 0; i < 60; ++i) {
        std::u16string text(random() % 300, u'x');
        for (auto& c : text) c = static_cast<char16_t>(i % 3 == 2 ? random() % 0x100 : 1 + random() % 0xD7FE);
        std::vector<uint8_t> bytes;
        if (i % 3 == 0) bytes = Iconv("UTF-16LE", "UTF-16LE", ToUtf16Le(text)), bytes.insert(bytes.begin(), {0xFF, 0xFE});
        if (i % 3 == 1) bytes = Iconv("UTF-16BE", "UTF-16LE", ToUtf16Le(text)), bytes.insert(bytes.begin(), {0xFE, 0xFF});
        if (i % 3 == 2) for (char16_t c : text) bytes.push_back(static_cast<uint8_t>(c));
        table.push_back(bytes);
    }
    for (size_t i = 0; i < table.size(); ++i) {
        files[u"d:\\t.txt"] = table[i];
        uint32_t s = String(u"old");
        ASSERT_EQ(CallCdecl(kLoadWide, {s, Name(u"d:\\t.txt"), manager, 0x5A}), 1u) << i;
        std::u16string expected = Decoded(table[i]);
        EXPECT_EQ(StringText(s), expected + u'\0') << i;  // count = length + 1 (1 for "", not 0)
        EXPECT_EQ(created.back().flags, 0x5Au);
        EXPECT_EQ(created.back().device, 0x01F0A0B0u);
    }
    EXPECT_TRUE(open.empty());  // every reader deleted
    EXPECT_TRUE(asserts.empty());
}

TEST_F(WholeFileTest, AMissingFileLeavesTheOutputAndAShortReadGivesZeroWithTheText) {
    uint32_t s = String(u"keep"), a = MakeArray(0x01F00800, 3, 3);
    EXPECT_EQ(CallCdecl(kLoadWide, {s, Name(u"none"), manager, 0}), 0u);
    EXPECT_EQ(StringText(s), std::u16string(u"keep") + u'\0');
    EXPECT_EQ(CallCdecl(kLoadBytes, {a, Name(u"none"), manager, 0}), 0u);
    EXPECT_EQ(Array(a), (std::vector<uint32_t>{0x01F00800, 3, 3}));
    files[u"cut"] = {'a', 'b', 'c', 'd', 'e', 'f', 'g'};
    short_reads.insert(u"cut");
    EXPECT_EQ(CallCdecl(kLoadWide, {s, Name(u"cut"), manager, 0}), 0u);
    EXPECT_EQ(Array(s)[1], 8u);
    EXPECT_EQ(StringText(s).substr(0, 3), u"abc");
}

TEST_F(WholeFileTest, LoadToByteArrayTakesTheWholeFileWithGrowth) {
    for (uint32_t size : {0u, 1u, 200u}) {
        files[u"b"].assign(size, 0);
        for (uint32_t i = 0; i < size; ++i) files[u"b"][i] = static_cast<uint8_t>(i * 7 + 3);
        uint32_t a = AllocData(16);  // a large word after the record: the growth tests max, not it
        WriteWords(a, {0, 0, 0, 0x7FFFFFF0});
        ASSERT_EQ(CallCdecl(kLoadBytes, {a, Name(u"b"), manager, 3}), 1u);
        std::vector<uint32_t> r = Array(a);
        EXPECT_EQ(r[1], size);
        EXPECT_EQ(r[2], size ? size + 3 * size / 8 + 32 : 0u);
        for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(ReadGuestU8(r[0] + i), files[u"b"][i]);
        EXPECT_EQ(created.back().flags, 3u);
        EXPECT_EQ(created.back().device, 0x01F0A0B0u);
    }
}

TEST_F(WholeFileTest, SaveWritesLatin1OrMarkedUtf16AsIconvDoes) {
    std::vector<std::u16string> table = {u"A\u00e9", u"A\u0100", u"\u00ff", u"x\0y", u"\u20ac"};
    std::mt19937 random(1403);
    for (int i = 0; i < 40; ++i) {
        std::u16string t(1 + random() % 200, u'x');
        for (auto& c : t) c = static_cast<char16_t>(i % 2 ? 1 + random() % 0xFF : 1 + random() % 0xD7FE);
        table.push_back(t);
    }
    for (size_t i = 0; i < table.size(); ++i) {
        std::u16string& t = table[i];
        files[u"o"] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
        ASSERT_EQ(CallCdecl(kSave, {String(t), Name(u"o"), manager, 0}), 1u) << i;
        bool narrow = std::all_of(t.begin(), t.end(), [](char16_t c) { return c < 0x100; });
        std::vector<uint8_t> expected = narrow ? Iconv("ISO-8859-1", "UTF-16LE", ToUtf16Le(t))
                                               : Iconv("UTF-16LE", "UTF-16LE", ToUtf16Le(t));
        if (!narrow) expected.insert(expected.begin(), {0xFF, 0xFE});
        EXPECT_EQ(files[u"o"], expected) << i;
    }
    EXPECT_EQ(files[u"o"].size(), Iconv("ISO-8859-1", "UTF-16LE", ToUtf16Le(table.back())).size());
    EXPECT_EQ(Iconv("ISO-8859-1", "UTF-16LE", ToUtf16Le(table[0])), (std::vector<uint8_t>{0x41, 0xE9}));
}

TEST_F(WholeFileTest, SaveRefusesAnEmptyTextAndReportsAFailingWriter) {
    size_t before = created.size();
    EXPECT_EQ(CallCdecl(kSave, {MakeArray(0, 0, 0), Name(u"e"), manager, 0}), 0u);
    EXPECT_EQ(CallCdecl(kSave, {String(u""), Name(u"e"), manager, 0}), 0u);
    EXPECT_EQ(created.size(), before);
    EXPECT_EQ(files.count(u"e"), 0u);
    unwritable.insert(u"ro");
    EXPECT_EQ(CallCdecl(kSave, {String(u"z"), Name(u"ro"), manager, 0}), 0u);
    failing_closes.insert(u"full");
    EXPECT_EQ(CallCdecl(kSave, {String(u"z\u0100"), Name(u"full"), manager, 0x22}), 0u);
    EXPECT_EQ(CallCdecl(kSave, {String(u"z"), Name(u"full"), manager, 0x22}), 0u);
    EXPECT_EQ(created.back().flags, 0x22u);
    EXPECT_EQ(created.back().device, 0x01F0A0B0u);
    EXPECT_TRUE(open.empty());
}

TEST_F(WholeFileTest, ExistsOpensForAppendingAndCreatesAMissingFile) {
    WriteGuestU32(0x2961a4, manager);
    files[u"here"] = {9, 8, 7};
    unwritable.insert(u"locked");
    EXPECT_EQ(CallCdecl(kExists, {Name(u"here")}), 1u);
    EXPECT_EQ(files[u"here"], (std::vector<uint8_t>{9, 8, 7}));
    EXPECT_EQ(created.back().flags, 0x10u);
    EXPECT_EQ(created.back().device, 0x01F0A0B0u);
    EXPECT_EQ(CallCdecl(kExists, {Name(u"new")}), 1u);
    EXPECT_TRUE(files[u"new"].empty());
    EXPECT_EQ(CallCdecl(kExists, {Name(u"locked")}), 0u);
    EXPECT_TRUE(open.empty());
}

TEST_F(WholeFileTest, CheckedRemovalReportsInLineAndMovesNothingOutside) {
    std::vector<std::vector<uint32_t>> reports;
    Fake(kAnsiToWide, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>& a) { return a[0] + 0x100000; }));
    Fake(kLogf, Cdecl(5, [&](GuestContext*, const std::vector<uint32_t>& a) {
        reports.push_back(a);
        return 0u;
    }));
    ctx.esp = kStackTop;
    uint32_t data = AllocHeap(&ctx, 4);
    WriteWords(data, {0x44332211});
    uint32_t a = MakeArray(data, 2, 4);
    CallThiscall(kRemoveChecked, a, {1, 2});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], (std::vector<uint32_t>{0x01F0C0D0, 0x2315b0, 0x2298ac + 0x100000, 0x2298e0 + 0x100000, 503}));
    EXPECT_EQ(Array(a)[1], 2u);
    CallThiscall(kRemoveChecked, a, {0xFFFFFFFF, 0});
    CallThiscall(kRemoveChecked, a, {3, 0});
    ASSERT_EQ(reports.size(), 4u);  // -1: 501 (and 503 is fine); 3: 502 and 503
    EXPECT_EQ(reports[1][4], 501u);
    EXPECT_EQ(reports[1][2], 0x2298d4u + 0x100000);
    EXPECT_EQ(reports[2][4], 502u);
    EXPECT_EQ(reports[2][2], 0x2298c4u + 0x100000);
    EXPECT_EQ(ReadGuestU32(data), 0x44332211u);
    CallThiscall(kRemoveChecked, a, {0, 2});
    EXPECT_EQ(reports.size(), 4u);
    EXPECT_EQ(Array(a)[1], 0u);
    // The destructor frees the storage and zeroes the record.
    uint32_t block = AllocHeap(&ctx, 8);
    uint32_t b = MakeArray(block, 5, 8);
    CallThiscall(kDestroy, b);
    EXPECT_EQ(Array(b), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(heap_blocks.count(block), 0u);
    // Without storage nothing is freed.
    allocator_calls.clear();
    CallThiscall(kDestroy, b);
    EXPECT_TRUE(std::none_of(allocator_calls.begin(), allocator_calls.end(),
                             [](const AllocatorCall& c) { return c.slot == 2; }));
}

// The secondary entries, entered inside a guard frame laid out as the routines build it.
TEST_F(WholeFileTest, SecondaryEntries) {
    // file_exists' exit: 0 and the frame closed.
    PrepareCall({Name(u"x")});
    guest::GuardFrameEnter(&ctx, 0x19a950, 12);
    ctx.eax = 0x777;
    LookupGuestFunction(kExistsExitZero)(&ctx);
    EXPECT_EQ(ctx.eax, 0u);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ctx.esi, kSentinelEsi);

    // The big-endian loop: esi = the string (count set), B at [ebp-0x24], edi = result.
    uint32_t s = MakeArray(AllocData(16), 3, 3);
    PrepareCall({});
    guest::GuardFrameEnter(&ctx, 0x19a9d8, 24);
    uint32_t bytes = AllocHeap(&ctx, 8);
    WriteBytes(bytes, "\xFE\xFF\x01\x41\x20\xAC\x00\x00", 8);
    WriteWords(ctx.ebp - 0x24, {bytes, 8, 8});
    ctx.esi = s;
    ctx.edi = 0x5150;
    ctx.ebx = 0x0BADF00D;
    LookupGuestFunction(kLoadWideBigEndianLoop)(&ctx);
    EXPECT_EQ(ctx.eax, 0x5150u);
    EXPECT_EQ(StringText(s), std::u16string(u"\u0141\u20ac") + u'\0');
    EXPECT_EQ(heap_blocks.count(bytes), 0u);  // B destroyed

    // The write of the characters: esi = the string, edi = the writer, ebx = the length.
    files[u"w"] = {};
    const uint32_t open_writer = ReadGuestU32(ReadGuestU32(manager) + 4);
    uint32_t writer = CallThiscall(open_writer, manager, {Name(u"w"), 0, 0});
    PrepareCall({});
    guest::GuardFrameEnter(&ctx, 0x19a9f8, 28);
    ctx.esi = String(u"\u0101bc");
    ctx.edi = writer;
    ctx.ebx = 2;
    LookupGuestFunction(kSaveCharacters)(&ctx);
    EXPECT_EQ(ctx.eax, 1u);
    EXPECT_EQ(files[u"w"], (std::vector<uint8_t>{0x01, 0x01, 'b', 0}));
    EXPECT_TRUE(open.empty());
}

}  // namespace

namespace {

TEST_F(WholeFileTest, MoreSecondaryEntries) {
    // Inside the load step: the exit with eax as it stands.
    PrepareCall({});
    guest::GuardFrameEnter(&ctx, 0x19a9d8, 24);
    ctx.eax = 0x4321;
    LookupGuestFunction(0x31e01)(&ctx);
    EXPECT_EQ(ctx.eax, 0x4321u);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ctx.edi, kSentinelEdi);

    // The 8-bit path's growth: esi = the string with count = size + 1, B in the frame.
    uint32_t s = MakeArray(0, 4, 0);
    PrepareCall({});
    guest::GuardFrameEnter(&ctx, 0x19a9d8, 24);
    uint32_t bytes = AllocHeap(&ctx, 5);
    WriteBytes(bytes, "\xE9\x41\x00\x7A\x00", 5);
    WriteWords(ctx.ebp - 0x24, {bytes, 5, 5});
    ctx.esi = s;
    ctx.edi = 0x6060;
    LookupGuestFunction(0x31f1f)(&ctx);
    EXPECT_EQ(ctx.eax, 0x6060u);
    EXPECT_EQ(Array(s)[2], 4u + 4 * 3 / 8 + 32);
    EXPECT_EQ(StringText(s), std::u16string(u"\u00e9A\0", 3) + u'\0');

    // Inside the store of the mark: the mark, the characters, the close.
    files[u"m"] = {};
    const uint32_t open_writer = ReadGuestU32(ReadGuestU32(manager) + 4);
    uint32_t writer = CallThiscall(open_writer, manager, {Name(u"m"), 0, 0});
    PrepareCall({});
    guest::GuardFrameEnter(&ctx, 0x19a9f8, 28);
    ctx.esi = String(u"\u0141z");
    ctx.edi = writer;
    ctx.ebx = 2;
    LookupGuestFunction(0x320b4)(&ctx);
    EXPECT_EQ(ctx.eax, 1u);
    EXPECT_EQ(files[u"m"], (std::vector<uint8_t>{0xFF, 0xFE, 0x41, 0x01, 'z', 0}));
}

}  // namespace

namespace {

TEST_F(WholeFileTest, GuardFunclets) {
    auto enter = [this](uint32_t e, uint32_t b, uint32_t s) { return EnterUntilThrow(e, b, s); };
    for (const GuardPair& p : {GuardPair{0x31565, 0x31579, -24, -20, 0x231534},
                               GuardPair{0x31cc9, 0x31cdd, -24, -20, 0x231644},
                               GuardPair{0x31fbe, 0x31fd2, -24, -20, 0x23166c},
                               GuardPair{0x321ab, 0x321bf, -28, -24, 0x231694}})
        CheckGuardPair(enter, history, p);
}

// The frame's try state while the reader or writer moves the bytes: 1 while a temporary
// byte array lives (the unwind destroys it if an exception passes), else 0.
TEST_F(WholeFileTest, TheTemporaryArraysLiveUnderTheirOwnTryState) {
    files[u"s"] = {'a', 'b'};
    const uint32_t open_reader = ReadGuestU32(ReadGuestU32(manager));
    uint32_t reader = CallThiscall(open_reader, manager, {Name(u"s"), 0, 0});
    uint32_t serialise = ReadGuestU32(ReadGuestU32(reader) + 4);
    CallThiscall(ReadGuestU32(ReadGuestU32(reader)), reader, {1});
    std::vector<uint32_t> states;
    WriteGuestU32(ReadGuestU32(reader) + 4, FakeAt([&states, serialise](GuestContext* c) {
                      states.push_back(ReadGuestU32(c->ebp - 4));
                      CallGuestIndirect(c, serialise);
                  }));
    ASSERT_EQ(CallCdecl(kLoadWide, {String(u"x"), Name(u"s"), manager, 0}), 1u);
    ASSERT_EQ(CallCdecl(kSave, {String(u"ab"), Name(u"t"), manager, 0}), 1u);
    ASSERT_EQ(CallCdecl(kSave, {String(u"a\u0100"), Name(u"t"), manager, 0}), 1u);
    EXPECT_EQ(states, (std::vector<uint32_t>{1, 1, 0, 0}));  // load; 8-bit save; mark and characters
}

}  // namespace

namespace {

// The output is emptied before it is filled: what it held before, its storage and its
// capacity go, and the words around its record stay.
TEST_F(WholeFileTest, LoadingEmptiesAFilledOutputFirst) {
    ctx.esp = kStackTop;
    uint32_t old_bytes = AllocHeap(&ctx, 8);
    WriteBytes(old_bytes, "\x11\x22\x33\x44\x55\x66\x77\x88", 8);
    uint32_t a = AllocData(20) + 4;  // a word on either side of the record
    WriteWords(a - 4, {0xA1A2A3A4, old_bytes, 5, 8, 0xB1B2B3B4});
    files[u"three"] = {0x61, 0x62, 0x63};
    ASSERT_EQ(CallCdecl(kLoadBytes, {a, Name(u"three"), manager, 0}), 1u);
    std::vector<uint32_t> r = Array(a);
    EXPECT_EQ(r[1], 3u);
    EXPECT_EQ(r[2], 3u + 3 * 3 / 8 + 32);
    EXPECT_EQ(ReadGuestU32(r[0]) & 0xFFFFFF, 0x636261u);
    EXPECT_EQ(heap_blocks.count(old_bytes), 0u);
    EXPECT_EQ(ReadGuestU32(a - 4), 0xA1A2A3A4u);
    EXPECT_EQ(ReadGuestU32(a + 12), 0xB1B2B3B4u);

    // The string: the capacity is the one grown for the file's text, not the old one.
    struct Case {
        std::vector<uint8_t> file;
        std::u16string text;
    };
    for (const Case& c : {Case{{0x61, 0x62, 0x63}, u"abc"}, Case{{0xFF, 0xFE, 0x41, 0x01, 0x42, 0x00}, u"\u0141B"},
                          Case{{0xFE, 0xFF, 0x01, 0x41, 0x00, 0x42}, u"\u0141B"}}) {
        ctx.esp = kStackTop;
        uint32_t old_text = AllocHeap(&ctx, 200);
        WriteWideText(old_text, u"old");
        uint32_t s = AllocData(20) + 4;
        WriteWords(s - 4, {0xC1C2C3C4, old_text, 4, 100, 0xD1D2D3D4});
        files[u"t"] = c.file;
        ASSERT_EQ(CallCdecl(kLoadWide, {s, Name(u"t"), manager, 0}), 1u);
        uint32_t count = static_cast<uint32_t>(c.text.size() + 1);
        EXPECT_EQ(StringText(s), c.text + u'\0');
        EXPECT_EQ(Array(s)[2], count + 3 * count / 8 + 32) << c.file.size();
        EXPECT_EQ(heap_blocks.count(old_text), 0u);
        EXPECT_EQ(ReadGuestU32(s - 4), 0xC1C2C3C4u);
        EXPECT_EQ(ReadGuestU32(s + 12), 0xD1D2D3D4u);
    }
}

// The text routines' temporary byte arrays are allocated at their exact size: the file's
// size and two bytes for the load, the text's length for the 8-bit save. Stale zeros on the
// stack stand where the frame keeps them, so a size the routine leaves unset shows.
TEST_F(WholeFileTest, TemporaryArraysHaveTheirExactSize) {
    auto realloc_sizes = [this] {
        std::vector<uint32_t> sizes;
        for (const AllocatorCall& c : allocator_calls)
            if (c.slot == 1) sizes.push_back(c.size);
        return sizes;
    };
    files[u"five"] = {'v', 'w', 'x', 'y', 'z'};
    std::memset(GuestPtr(kStackTop - 0x1000), 0, 0x1000);
    allocator_calls.clear();
    ASSERT_EQ(CallCdecl(kLoadWide, {MakeArray(0, 0, 0), Name(u"five"), manager, 0}), 1u);
    // B, the emptied string, its growth, B given back by its removal of every byte.
    EXPECT_EQ(realloc_sizes(), (std::vector<uint32_t>{7, 0, 2 * (6 + 6 * 3 / 8 + 32), 0}));
    std::memset(GuestPtr(kStackTop - 0x1000), 0, 0x1000);
    allocator_calls.clear();
    ASSERT_EQ(CallCdecl(kSave, {String(u"abc"), Name(u"o"), manager, 0}), 1u);
    EXPECT_EQ(realloc_sizes(), (std::vector<uint32_t>{3, 0}));
    EXPECT_EQ(files[u"o"], (std::vector<uint8_t>{'a', 'b', 'c'}));
}

// Every reader and writer is deleted with 1 (free the object), whichever way its routine went.
TEST_F(WholeFileTest, ReadersAndWritersAreDeletedAndFreed) {
    files[u"r"] = {0x72, 0x73};
    const uint32_t open_reader = ReadGuestU32(ReadGuestU32(manager));
    uint32_t reader = CallThiscall(open_reader, manager, {Name(u"r"), 0, 0});
    uint32_t vtable = ReadGuestU32(reader), original = ReadGuestU32(vtable);
    CallThiscall(original, reader, {1});
    std::vector<uint32_t> flags;
    WriteGuestU32(vtable, FakeAt([&flags, original](GuestContext* c) {
                      flags.push_back(ReadGuestU32(c->esp + 4));
                      CallGuestIndirect(c, original);
                  }));
    ASSERT_EQ(CallCdecl(kLoadBytes, {MakeArray(0, 0, 0), Name(u"r"), manager, 0}), 1u);
    ASSERT_EQ(CallCdecl(kLoadWide, {String(u"x"), Name(u"r"), manager, 0}), 1u);
    ASSERT_EQ(CallCdecl(kSave, {String(u"ab"), Name(u"w"), manager, 0}), 1u);
    ASSERT_EQ(CallCdecl(kSave, {String(u"a\u0100"), Name(u"w"), manager, 0}), 1u);
    ASSERT_EQ(CallCdecl(kExists, {Name(u"w")}), 1u);
    EXPECT_EQ(flags, (std::vector<uint32_t>{1, 1, 1, 1, 1}));
    EXPECT_TRUE(open.empty());
}

// Entered with an empty string, the end of the load reports the failed count check in line
// on the error device and writes no terminator in front of the text.
TEST_F(WholeFileTest, AnEmptyStringAtTheEndIsReportedAndNotTerminated) {
    std::vector<std::vector<uint32_t>> reports;
    Fake(kAnsiToWide, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>& a) { return a[0] + 0x100000; }));
    Fake(kLogf, Cdecl(5, [&](GuestContext*, const std::vector<uint32_t>& a) {
        reports.push_back(a);
        return 0u;
    }));
    for (uint32_t entry : {kLoadWideBigEndianLoop, 0x31f1fu}) {
        uint32_t data = AllocData(12) + 4;
        WriteWords(data - 4, {0xE1E2E3E4, 0xF1F2F3F4});
        uint32_t s = MakeArray(data, 0, 0);
        PrepareCall({});
        guest::GuardFrameEnter(&ctx, 0x19a9d8, 24);
        uint32_t bytes = AllocHeap(&ctx, 4);
        WriteWords(ctx.ebp - 0x24, {bytes, 4, 4});
        ctx.esi = s;
        ctx.edi = 0x7070;
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.eax, 0x7070u);
        EXPECT_EQ(ReadWords(data - 4, 2), (std::vector<uint32_t>{0xE1E2E3E4, 0xF1F2F3F4})) << std::hex << entry;
        EXPECT_EQ(heap_blocks.count(bytes), 0u);
    }
    std::vector<uint32_t> report{0x01F0C0D0, 0x2315b0, 0x231624 + 0x100000, 0x2298e0 + 0x100000, 398};
    EXPECT_EQ(reports, (std::vector<std::vector<uint32_t>>{report, report}));
}

}  // namespace
