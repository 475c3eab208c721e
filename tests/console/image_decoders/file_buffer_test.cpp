// Whole-file reading over a stand-in of the system library's file routines (files held
// by the test, the thread's last error, handles that must be closed once), and the
// result-code texts through the guest runtime's own _snprintf.
#include <map>
#include <set>
#include <string>

#include "console/pixel_conversion/gfx_fixture.h"

namespace TW_TEST_FILE_ID {

class FileBufferTest : public GfxFixture {
protected:
    static constexpr uint32_t kInit = 0x1c69df, kLoad = 0x1c69e9, kFree = 0x1c6ac9;
    static constexpr uint32_t kInvalid = 0xFFFFFFFF;

    void SetUp() override {
        GfxFixture::SetUp();
        heap = AllocData(0x10000);
        FakeMany({
            {0x17e017, Stdcall(7,
                               [this](GuestContext*, const auto& a) {
                                   opened.push_back(ReadText(a[0]));
                                   EXPECT_EQ((std::vector<uint32_t>{a[1], a[2], a[3], a[4], a[5], a[6]}),
                                             (std::vector<uint32_t>{0x80000000, 1, 0, 3, 0x08000000, 0}));
                                   if (!files.count(opened.back())) {
                                       last_error = 2;
                                       return kInvalid;
                                   }
                                   open_handles.insert(0x4400 + static_cast<uint32_t>(opened.size()));
                                   return 0x4400 + static_cast<uint32_t>(opened.size());
                               })},
            {0x17dfdc, Stdcall(2,
                               [this](GuestContext*, const auto& a) {
                                   EXPECT_EQ(a[1], 0u);
                                   if (size_fails) {
                                       last_error = size_error;
                                       return kInvalid;
                                   }
                                   return static_cast<uint32_t>(files[opened.back()].size());
                               })},
            {0x17dbd0, Stdcall(5,
                               [this](GuestContext*, const auto& a) {
                                   EXPECT_TRUE(open_handles.count(a[0]));
                                   if (read_fails) {
                                       last_error = read_error;
                                       return 0u;
                                   }
                                   const std::string& f = files[opened.back()];
                                   EXPECT_EQ(a[2], f.size());
                                   WriteBytes(a[1], f.data(), f.size());
                                   WriteGuestU32(a[3], static_cast<uint32_t>(f.size()));
                                   return 1u;
                               })},
            {0x17dae0, Stdcall(1,
                               [this](GuestContext*, const auto& a) {
                                   EXPECT_EQ(open_handles.erase(a[0]), 1u) << "closed twice or never opened";
                                   return 1u;
                               })},
            {0x17dafe, Cdecl(0, [this](GuestContext*, const auto&) { return last_error; })},
            // A failed request leaves the last error as it was, as the runtime's heap does.
            {0x1906d0, Cdecl(1,
                             [this](GuestContext*, const auto& a) {
                                 if (malloc_fails) return 0u;
                                 const uint32_t block = heap + used;
                                 used += (a[0] + 16) & ~15u;
                                 live.insert(block);
                                 return block;
                             })},
            {0x18fffc, Cdecl(1,
                             [this](GuestContext*, const auto& a) {
                                 EXPECT_EQ(live.erase(a[0]), 1u);
                                 return 0u;
                             })},
            // Wide to narrow: fails (last error 122) when the text and its terminator do not fit.
            {0x17d005, Stdcall(8,
                               [this](GuestContext*, const auto& a) {
                                   EXPECT_EQ((std::vector<uint32_t>{a[0], a[1], a[3], a[6], a[7]}),
                                             (std::vector<uint32_t>{0, 0, 0xFFFFFFFF, 0, 0}));
                                   const std::u16string w = ReadWideText(a[2]);
                                   if (w.size() + 1 > a[5]) {
                                       last_error = 122;
                                       return 0u;
                                   }
                                   WriteText(a[4], std::string(w.begin(), w.end()));
                                   return static_cast<uint32_t>(w.size() + 1);
                               })},
        });
    }
    uint32_t Buffer() {
        const uint32_t b = AllocData(8);
        WriteWords(b, {0x1111, 0x2222});
        EXPECT_EQ(CallThiscall(kInit, b), b);
        return b;
    }
    uint32_t Name(const std::string& s) {
        const uint32_t n = AllocData(static_cast<uint32_t>(s.size()) * 2 + 2);
        WriteText(n, s);
        return n;
    }

    std::map<std::string, std::string> files{{"d:\\a.bmp", "BM\x01\x02\x03"}, {"d:\\empty", ""}};
    std::vector<std::string> opened;
    std::set<uint32_t> open_handles, live;
    uint32_t last_error = 0, read_error = 0, size_error = 0x57, heap = 0, used = 0;
    bool read_fails = false, size_fails = false, malloc_fails = false;
};

TEST_F(FileBufferTest, ReadsAWholeFileAndClosesIt) {
    const uint32_t b = Buffer();
    EXPECT_EQ(ReadWords(b, 2), (std::vector<uint32_t>{0, 0}));
    ASSERT_EQ(CallThiscall(kLoad, b, {Name("d:\\a.bmp"), 0}), 0u);
    EXPECT_EQ(U(b + 4), 5u);
    EXPECT_EQ(ReadText(U(b)).substr(0, 5), "BM\x01\x02\x03");
    EXPECT_TRUE(open_handles.empty());
    EXPECT_EQ(CallThiscall(kFree, b), 0u);
    EXPECT_EQ(ReadWords(b, 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_TRUE(live.empty());
    EXPECT_EQ(CallThiscall(kFree, b), 0u);  // twice is harmless

    // An empty file: size 0 and the runtime's block of 0 bytes.
    ASSERT_EQ(CallThiscall(kLoad, b, {Name("d:\\empty"), 0}), 0u);
    EXPECT_EQ(U(b + 4), 0u);
    EXPECT_NE(U(b), 0u);
    CallThiscall(kFree, b);
    EXPECT_TRUE(open_handles.empty());
}

TEST_F(FileBufferTest, FailuresBecomeHresults) {
    // A missing file: error 2; nothing allocated, nothing to close.
    uint32_t b = Buffer();
    EXPECT_EQ(CallThiscall(kLoad, b, {Name("d:\\none"), 0}), 0x80070002u);
    EXPECT_EQ(ReadWords(b, 2), (std::vector<uint32_t>{0, 0}));
    // A read that fails: the handle is closed; size and data stay for the caller to free.
    for (auto [error, result] :
         {std::pair{0x1Fu, 0x8007001Fu}, {0x12345u, 0x80072345u}, {0u, 0x80004005u}, {0x80001234u, 0x80001234u}}) {
        read_fails = true;
        read_error = error;
        b = Buffer();
        EXPECT_EQ(CallThiscall(kLoad, b, {Name("d:\\a.bmp"), 0}), result);
        EXPECT_TRUE(open_handles.empty());
        EXPECT_EQ(U(b + 4), 5u);
        CallThiscall(kFree, b);
    }
    EXPECT_TRUE(live.empty());
    EXPECT_EQ(CallThiscall(kLoad, Buffer(), {0, 0}), 0x80070057u);
    CallThiscall(kFree, Buffer());  // only initialised
}

// A size that cannot be had (0xFFFFFFFF, kept in the record) or a block that cannot be
// had: the last error as an HRESULT, nothing read, the handle closed. A last error of 0
// (a size whose low word is 0xFFFFFFFF; a failed malloc over a clear last error) gives E_FAIL,
// never success.
TEST_F(FileBufferTest, SizeAndMemoryFailures) {
    size_fails = true;
    for (auto [error, result] : {std::pair{0x57u, 0x80070057u}, {0u, 0x80004005u}}) {
        size_error = error;
        const uint32_t b = Buffer();
        EXPECT_EQ(CallThiscall(kLoad, b, {Name("d:\\a.bmp"), 0}), result) << error;
        EXPECT_EQ(ReadWords(b, 2), (std::vector<uint32_t>{0, 0xFFFFFFFF}));
        EXPECT_TRUE(open_handles.empty());
    }
    size_fails = false;
    malloc_fails = true;
    read_fails = true;  // a read would change the last error
    read_error = 0x1F;
    for (auto [stale, result] : {std::pair{0x20u, 0x80070020u}, {0u, 0x80004005u}}) {
        last_error = stale;
        const uint32_t b = Buffer();
        EXPECT_EQ(CallThiscall(kLoad, b, {Name("d:\\a.bmp"), 0}), result) << stale;
        EXPECT_EQ(ReadWords(b, 2), (std::vector<uint32_t>{0, 5}));
        EXPECT_TRUE(open_handles.empty());
    }
    EXPECT_TRUE(live.empty());
}

TEST_F(FileBufferTest, WideNames) {
    uint32_t b = Buffer();
    const uint32_t wide = AllocData(600);
    WriteWideText(wide, u"d:\\a.bmp");
    ASSERT_EQ(CallThiscall(kLoad, b, {wide, 7}), 0u);
    EXPECT_EQ(opened.back(), "d:\\a.bmp");
    CallThiscall(kFree, b);
    // 259 characters fit with the terminator; 260 do not, and nothing is opened.
    WriteWideText(wide, std::u16string(259, u'x'));
    EXPECT_EQ(CallThiscall(kLoad, Buffer(), {wide, 1}), 0x80070002u);
    EXPECT_EQ(opened.back(), std::string(259, 'x'));
    const size_t opens = opened.size();
    WriteWideText(wide, std::u16string(260, u'x'));
    EXPECT_EQ(CallThiscall(kLoad, Buffer(), {wide, 1}), 0x800700CEu);
    EXPECT_EQ(opened.size(), opens);
}

// At the test of the wide-name flag, with the frame laid out by hand: esi the record,
// ebx the name, the flag at [ebp+12].
TEST_F(FileBufferTest, EntryAtTheWideNameTest) {
    const uint32_t b = Buffer(), name = Name("d:\\a.bmp");
    PrepareCall({0x5555, 0});  // the name slot is not read again: ebx holds it
    const uint32_t entry_esp = ctx.esp;
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, kSentinelEbp);
    ctx.ebp = ctx.esp;
    ctx.esp -= 0x108;
    for (uint32_t v : {kSentinelEbx, kSentinelEsi, kSentinelEdi}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, v);
    }
    ctx.esi = b;
    ctx.ebx = name;
    ctx.eax = ctx.ecx = ctx.edx = ctx.edi = 0xCAFE;
    LookupGuestFunction(0x1c6a0c)(&ctx);
    EXPECT_EQ(ctx.eax, 0u);
    EXPECT_EQ(ctx.esp, entry_esp + 12);
    EXPECT_EQ((std::vector<uint32_t>{ctx.ebx, ctx.esi, ctx.edi, ctx.ebp}),
              (std::vector<uint32_t>{kSentinelEbx, kSentinelEsi, kSentinelEdi, kSentinelEbp}));
    EXPECT_EQ(U(b + 4), 5u);
    EXPECT_EQ(opened.back(), "d:\\a.bmp");
}

TEST_F(FileBufferTest, EntryThatReturnsAtOnce) {
    PrepareCall({1, 2, 3});
    const uint32_t esp = ctx.esp;
    LookupGuestFunction(0x1c6ace)(&ctx);
    EXPECT_EQ(ctx.esp, esp + 16);
}

class ResultTextTest : public GfxFixture {
protected:
    static constexpr uint32_t kNarrow = 0x1c1e8a, kWide = 0x1c20c8;
    void SetUp() override {
        GfxFixture::SetUp();
        // Message texts, each its own, and the two formats of the executable image.
        WriteText(0x1daebc, "[%s");  // 4 bytes: the next text follows
        WriteText(0x1daea0, "Unknown error %#x");
        WriteText(0x1dafdc, "the call is not valid");
        WriteText(0x1daf3c, "fine");
        WriteText(0x1daf28, "data not valid");
        // Narrow to wide: n bytes and a terminator; 0 (error 122) when the buffer is short.
        Fake(0x17cf67, Stdcall(6, [this](GuestContext*, const auto& a) {
                 EXPECT_EQ(a[0] | a[1], 0u);
                 std::string s = ReadText(a[2]).substr(0, a[3]);
                 EXPECT_EQ(s.size(), a[3]);
                 if (a[3] + 1 > a[5]) return 0u;
                 WriteWideText(a[4], std::u16string(s.begin(), s.end()));
                 return a[3] + 1;
             }));
        buffer = AllocData(1024);
    }
    std::string Narrow(uint32_t code, uint32_t length) {
        WriteText(buffer, std::string(40, '#'));
        EXPECT_EQ(CallStdcall(kNarrow, {code, buffer, length}), 0u);
        return ReadText(buffer);
    }
    std::u16string Wide(uint32_t code, uint32_t length) {
        WriteWideText(buffer, std::u16string(40, u'#'));
        EXPECT_EQ(CallStdcall(kWide, {code, buffer, length}), 0u);
        return ReadWideText(buffer);
    }
    uint32_t buffer = 0;
};

TEST_F(ResultTextTest, KnownAndUnknownCodes) {
    EXPECT_EQ(Narrow(0x8876086C, 256), "[the call is not valid");
    EXPECT_EQ(Narrow(0, 256), "[fine");
    EXPECT_EQ(Narrow(0x88760B59, 256), "[data not valid");
    EXPECT_EQ(Narrow(0x12345678, 256), "Unknown error 0x12345678");
    EXPECT_EQ(Narrow(0x88760820, 256), "Unknown error 0x88760820");
    EXPECT_EQ(Wide(0x8876086C, 255), u"[the call is not valid");
    EXPECT_EQ(Wide(0x12345678, 1023), u"Unknown error 0x12345678");
}

TEST_F(ResultTextTest, EveryKnownCodeHasItsOwnText) {
    const std::pair<uint32_t, uint32_t> table[] = {
        {0x00000000, 0x1daf3c}, {0x80004001, 0x1db10c}, {0x80004005, 0x1db118}, {0x8007000E, 0x1db120},
        {0x8876017C, 0x1db130}, {0x88760818, 0x1db148}, {0x88760819, 0x1db164}, {0x8876081A, 0x1db188},
        {0x8876081B, 0x1db0e8}, {0x8876081C, 0x1db00c}, {0x8876081D, 0x1db028}, {0x8876081E, 0x1db044},
        {0x8876081F, 0x1db064}, {0x88760821, 0x1db084}, {0x88760822, 0x1db0a4}, {0x88760826, 0x1db0c4},
        {0x88760827, 0x1daff0}, {0x88760866, 0x1daf64}, {0x88760867, 0x1daf74}, {0x88760868, 0x1daf84},
        {0x88760869, 0x1daf98}, {0x8876086A, 0x1dafb0}, {0x8876086B, 0x1dafc4}, {0x8876086C, 0x1dafdc},
        {0x88760B54, 0x1daf44}, {0x88760B55, 0x1daec0}, {0x88760B56, 0x1daed4}, {0x88760B57, 0x1daeec},
        {0x88760B58, 0x1daf0c}, {0x88760B59, 0x1daf28},
    };
    // Texts short enough for the smallest gap between two of them.
    for (uint32_t i = 0; i < 30; ++i) WriteText(table[i].second, "t" + std::to_string(i));
    for (uint32_t i = 0; i < 30; ++i)
        EXPECT_EQ(Narrow(table[i].first, 256), "[t" + std::to_string(i)) << std::hex << table[i].first;
    for (uint32_t code : {0x88760820u, 0x88760823u, 0x88760825u, 0x8876086Du, 0x80004002u, 1u})
        EXPECT_EQ(Narrow(code, 256).substr(0, 14), "Unknown error ") << std::hex << code;
}

TEST_F(ResultTextTest, ShortBuffersAreCut) {
    EXPECT_EQ(Narrow(0x8876086C, 8), "[the ca");
    EXPECT_EQ(Narrow(0x8876086C, 1), "");
    // A text that fills the buffer exactly is not cut: it is left without its terminator.
    EXPECT_EQ(Narrow(0x8876086C, 22), "[the call is not valid" + std::string(18, '#'));
    EXPECT_EQ(Narrow(0x12345678, 1), "");
    EXPECT_EQ(Wide(0x8876086C, 8), u"[the ca");
    EXPECT_EQ(Wide(0x8876086C, 1), u"");
    // No buffer or no length: nothing written, at the buffer or at address 0.
    EXPECT_EQ(Narrow(0x8876086C, 0), std::string(40, '#'));
    EXPECT_EQ(Wide(0x8876086C, 0), std::u16string(40, u'#'));
    WriteText(0, std::string(15, '%'));
    EXPECT_EQ(CallStdcall(kNarrow, {0x8876086C, 0, 10}), 0u);
    EXPECT_EQ(CallStdcall(kWide, {0x8876086C, 0, 10}), 0u);
    EXPECT_EQ(ReadText(0), std::string(15, '%'));
}

// Only a negative count cuts: an empty text that fits leaves the buffer's last byte.
TEST_F(ResultTextTest, AnEmptyTextIsNotCut) {
    WriteText(0x1daebc, "%s");
    WriteText(0x1daf3c, "");
    EXPECT_EQ(Narrow(0, 8), "");
    EXPECT_EQ(ReadGuestU8(buffer + 7), '#');
}

// The narrow text is formatted in scratch right below the saved frame pointer: the length
// rounded up to whole words.
TEST_F(ResultTextTest, WideScratchIsTheLengthInWholeWords) {
    for (uint32_t length : {8u, 9u}) {
        SCOPED_TRACE(length);
        PrepareCall({0x8876086C, buffer, length});
        const uint32_t entry_esp = ctx.esp;
        LookupGuestFunction(kWide)(&ctx);
        EXPECT_EQ(ctx.esp, entry_esp + 16);
        EXPECT_EQ(ReadText(entry_esp - 4 - (length + 3) / 4 * 4), std::string("[the call is not valid").substr(0, length - 1));
    }
}

}  // namespace TW_TEST_FILE_ID
