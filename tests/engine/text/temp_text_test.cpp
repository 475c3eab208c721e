// The scratch-buffer ring, the two conversions and the tail behind the separators.
#include <random>

#include "engine/logging_and_errors/core_fixture.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

// Checks a ring of 256 scratch buffers and the text routines that draw on it. One guest counter
// picks the next buffer, and both conversions advance it, so a returned text lasts until the ring
// comes round to its buffer again. Tests set the counter first and can then predict the address of
// each result. Expected texts come from small host versions of the conversion rules, and the
// remaining tests cover the separator search, the assertion report and the guard funclets.
constexpr uint32_t kNext = 0x30540, kNextFiller = 0x3053b, kNextTail = 0x30555, kToAnsi = 0x315a0,
                   kToAnsiCopy = 0x315e7, kToWide = 0x31660, kAfterSeparators = 0x30460,
                   kAfterSeparatorsFiller = 0x3045f;
// The counter lies directly behind the last buffer: 0x2fce18 + 256 * 0x800 = 0x37ce18. A write
// past the end of buffer 255 would change it.
constexpr uint32_t kBuffers = 0x2fce18, kCounter = 0x37ce18;

// The low byte of the counter selects the buffer, so 0x5A5A5A03 means buffer 3. The 0x800 bytes
// hold 1,023 wide characters and a terminator.
uint32_t BufferAt(uint32_t n) { return kBuffers + 0x800 * (n & 0xFF); }

using TempTextTest = CoreFixture;

TEST_F(TempTextTest, TheRingHandsOutEveryBufferOnceBeforeTheFirstComesBack) {
    // High bits are set to show that they do not affect the choice. Starting at buffer 3, the ring
    // passes from 255 to 0 at i = 253.
    const uint32_t start = 0x5A5A5A03;
    WriteGuestU32(kCounter, start);
    for (uint32_t i = 0; i < 256; ++i) {
        // Dirties the buffer just before it is handed out, so the zero read afterwards must come
        // from this call.
        WriteGuestU16(BufferAt(start + i), 0x4141);
        ASSERT_EQ(CallCdecl(kNext), BufferAt(start + i)) << i;
        EXPECT_EQ(ReadGuestU16(BufferAt(start + i)), 0) << i;
    }
    // The counter is stored in full and not reduced to its low byte.
    EXPECT_EQ(ReadGuestU32(kCounter), start + 256);
    WriteGuestU16(BufferAt(start), 0x4242);
    EXPECT_EQ(CallCdecl(kNext), BufferAt(start));  // the 257th
    EXPECT_EQ(ReadGuestU16(BufferAt(start)), 0);

    // A counter of all ones picks buffer 255 and wraps to 0; the filler before the
    // routine runs into it.
    WriteGuestU32(kCounter, 0xFFFFFFFF);
    EXPECT_EQ(CallCdecl(kNext), BufferAt(255));
    EXPECT_EQ(ReadGuestU32(kCounter), 0u);
    EXPECT_EQ(CallCdecl(kNextFiller), BufferAt(0));
    EXPECT_EQ(ReadGuestU32(kCounter), 1u);
}

TEST_F(TempTextTest, TheTailEntryStoresTheCounterAndClearsTheBuffer) {
    PrepareCall({});
    // The entry expects the old counter in ecx and the buffer in eax. The counter in memory is not
    // set here, so the 0x78 found later must come from ecx + 1.
    ctx.ecx = 0x77;
    ctx.eax = BufferAt(0x77);
    WriteGuestU16(ctx.eax, 0x4343);
    LookupGuestFunction(kNextTail)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ReadGuestU32(kCounter), 0x78u);
    EXPECT_EQ(ReadGuestU16(BufferAt(0x77)), 0);
}

// The conversions as written down: at most 1,023 characters, wide characters of 256 and
// above narrowed to 0x7F, bytes widened without sign.
std::string ExpectedAnsi(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        // The length is tested before a character is added, so the result stops at 1,023 and
        // leaves room for the terminator.
        if (c == 0 || out.size() == 1023) break;
        out.push_back(static_cast<char>(c < 0x100 ? c : 0x7F));
    }
    return out;
}
std::u16string ExpectedWide(const std::string& text) {
    std::u16string out;
    for (char c : text) {
        if (c == 0 || out.size() == 1023) break;
        // The cast stops a signed char from spreading its sign: 0x80 becomes U+0080, not U+FF80.
        out.push_back(static_cast<uint8_t>(c));
    }
    return out;
}

TEST_F(TempTextTest, ConversionsFollowTheRuleOnEdgeAndRandomTexts) {
    uint32_t source = AllocData(2 * 2100);
    // The texts sit on both sides of each limit: 0xFF and 0x100 for narrowing, 1,022 to 1,024
    // characters for length.
    std::vector<std::u16string> wide = {u"", u"\u00e9", u"\u0100", u"\u20ac", u"A\u00ffB\uffff", std::u16string(1022, u'a'),
                                        std::u16string(1023, u'b'), std::u16string(1024, u'c'),
                                        std::u16string(2000, u'd')};
    std::vector<std::string> narrow = {"", "\xff", "\x80z", std::string(1023, 'e'), std::string(2000, 'f')};
    std::mt19937 random(4801);
    for (int i = 0; i < 300; ++i) {
        std::u16string w(random() % 1100, u'x');
        std::string n(random() % 1100, 'x');
        // Three in four characters fall in 1 to 0x1FF, so both sides of 0x100 come up often.
        // Adding 1 keeps out a zero, which would end the text early.
        for (auto& c : w) c = static_cast<char16_t>(random() % 4 ? 1 + random() % 0x1FF : 1 + random() % 0xFFFF);
        for (auto& c : n) c = static_cast<char>(1 + random() % 255);
        wide.push_back(w);
        narrow.push_back(n);
    }
    WriteGuestU32(kCounter, 0x1234);
    // Counts the buffers used. The 309 wide and 305 narrow texts make 614, so the ring goes round
    // more than twice.
    uint32_t taken = 0;
    for (const auto& w : wide) {
        WriteWideText(source, w);
        uint32_t result = CallCdecl(kToAnsi, {source});
        // The address check shows that each conversion takes exactly one buffer, in order.
        ASSERT_EQ(result, BufferAt(0x1234 + taken++));
        ASSERT_EQ(ReadText(result), ExpectedAnsi(w)) << w.size();
    }
    for (const auto& n : narrow) {
        WriteText(source, n);
        uint32_t result = CallCdecl(kToWide, {source});
        ASSERT_EQ(result, BufferAt(0x1234 + taken++));
        ASSERT_EQ(ReadWideText(result), ExpectedWide(n)) << n.size();
    }
    // A 0 text takes no buffer.
    EXPECT_EQ(CallCdecl(kToAnsi, {0}), 0u);
    EXPECT_EQ(CallCdecl(kToWide, {0}), 0u);
    EXPECT_EQ(ReadGuestU32(kCounter), 0x1234 + taken);
}

// Entering at the copy loop skips the code that takes a buffer, so the test supplies the source in
// esi and the destination in eax.
TEST_F(TempTextTest, TheCopyEntryOfTheNarrowingRunsFromCountZero) {
    uint32_t source = AllocData(64);
    WriteWideText(source, u"ab\u0101");
    PrepareCall({source});
    ctx.esp += 4;  // the guard frame is built as the routine builds it, from its entry
    Push(&ctx, kHostCallReturnMarker);
    guest::GuardFrameEnter(&ctx, 0x19a960, 12);
    guest::SetTryState(&ctx, 0);
    ctx.esi = source;
    ctx.eax = BufferAt(9);
    LookupGuestFunction(kToAnsiCopy)(&ctx);
    EXPECT_EQ(ctx.eax, BufferAt(9));
    EXPECT_EQ(ReadText(BufferAt(9)), "ab\x7f");
    // The return address is gone, but the single argument stays for the caller to remove, as cdecl
    // requires.
    EXPECT_EQ(ctx.esp, kStackTop - 4);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    // All ones marks the end of the exception list, so the guard frame has been unlinked.
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
}

// The search moves one character past the start of the first "::", then past the last backslash,
// and a dot counts if it lies behind that. In "Pkg::Dir\Sub\Name.u" the last backslash is at 12
// and the dot at 17, giving 18; in "a.b\c" the dot comes too early, giving 4.
TEST_F(TempTextTest, TheTailLiesBehindTheFirstOfTheFirstSeparatorAndTheLastOfTheOthers) {
    WriteWideText(0x231368, u"::");
    WriteWideText(0x22fafc, u"\\");
    WriteWideText(0x2303fc, u".");
    uint32_t text = AllocData(256);
    struct Case {
        std::u16string text;
        uint32_t offset;  // of the result, in characters
    };
    for (const Case& c : {Case{u"plain", 0}, Case{u"a::b::c", 2}, Case{u"x\\y\\z", 4}, Case{u"Pkg::Dir\\Sub\\Name.u", 18},
                          Case{u"a.b\\c", 4}, Case{u"\\\\..", 4}, Case{u"::", 1}}) {
        WriteWideText(text, c.text);
        EXPECT_EQ(CallCdecl(kAfterSeparators, {text}), text + 2 * c.offset) << std::string(c.text.begin(), c.text.end());
    }
    // The buffer still holds "::" from the last case, so the result is again one character in.
    EXPECT_EQ(CallCdecl(kAfterSeparatorsFiller, {text}), text + 2);
    EXPECT_EQ(CallCdecl(kAfterSeparators, {0}), 0u);
}

// The assertion report through the real ring and log routine: one line on the error
// device, the expression converted after the file, and the call returns.
TEST_F(TempTextTest, AnAssertionIsOneLineOnTheErrorDevice) {
    uint32_t device = InstallOutputDevice(0x296194);
    InstallNameTable({{760, 0}});
    WriteWideText(0x2315b0, u"Assertion failed: %s [File:%s] [Line: %i]");
    WriteText(0x230214, "Linker.cpp");
    WriteText(0x230240, "Root");
    // The file name is converted first and the expression second, so they land in buffers 40 and
    // 41.
    WriteGuestU32(kCounter, 40);
    CallCdecl(0x31720, {0x230240, 0x230214, 166});
    EXPECT_EQ(LinesOf(device), (Lines{{u"Assertion failed: Root [File:Linker.cpp] [Line: 166]", 760}}));
    EXPECT_EQ(ReadWideText(BufferAt(40)), u"Linker.cpp");
    EXPECT_EQ(ReadWideText(BufferAt(41)), u"Root");
}

// The conversions' guard funclets, entered as the runtime enters them (ebp = the
// routine's frame): the rethrow passes the caught text on, the name funclet appends the
// routine's name and rethrows what is in flight.
TEST_F(TempTextTest, TheConversionsGuardFuncletsRethrow) {
    Fake(0x18de1e, FakeThrowRoutine());
    InstallOutputDevice(0x296190);
    WriteWideText(0x229994, u"%s");
    WriteWideText(0x231560, u"narrow");
    WriteWideText(0x231574, u"widen");
    const uint32_t frame = kStackTop - 0x100;
    struct Case {
        uint32_t rethrow, unwind;
        const char16_t* name;
    };
    for (const Case& c : {Case{0x31625, 0x31639, u"narrow"}, Case{0x316e1, 0x316f5, u"widen"}}) {
        // The caught text's address sits at ebp - 24; the rethrow copies it to ebp - 20 and throws
        // that copy.
        WriteGuestU32(frame - 24, 0x2fae10);
        for (uint32_t entry : {c.rethrow, c.unwind}) {
            ctx.ebp = frame;
            ctx.esp = frame - 0x40;
            try {
                LookupGuestFunction(entry)(&ctx);
                // Neither funclet may return; each must leave by a throw.
                ADD_FAILURE() << std::hex << entry << " returned";
            } catch (const GuestThrowReachedHost& t) {
                if (entry == c.rethrow) {
                    EXPECT_EQ(t.object, frame - 20);
                    EXPECT_EQ(Word(t.object), 0x2fae10u);
                    EXPECT_EQ(t.throw_info, 0x26950cu);
                } else {
                    // A throw with no object and no type information passes on the exception
                    // already in flight.
                    EXPECT_EQ(t.object, 0u);
                    EXPECT_EQ(t.throw_info, 0u);
                }
            }
        }
        // Checked after both entries, since the name is added by the second one.
        EXPECT_TRUE(ReadWideText(kErrorHistory).ends_with(c.name));
    }
}

}  // namespace TW_TEST_FILE_ID
