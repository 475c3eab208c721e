// The class-name and package-digest report natives over the engine's wide strings and
// MD5, against OpenSSL's MD5 of the UTF-16LE key texts; the object model (class records,
// packages, full names, the file manager and the script events) is faked.
#include <openssl/evp.h>

#include <cstring>
#include <map>
#include <string>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "hand_guard_frame.h"
#include "support/engine_fakes.h"

namespace {

constexpr uint32_t kPackageDigestReport = 0x4f380, kClassNameReport = 0x4fd50;
constexpr uint32_t kNativeTable = 0x2f5b80, kFileManagerGlobal = 0x2961a4;
constexpr uint32_t kTwoTextEventName = 0x448644, kThreeTextEventName = 0x448648;

std::u16string WideAt(uint32_t a) {
    std::u16string s;
    for (uint16_t c; (c = ReadGuestU16(a)) != 0; a += 2) s.push_back(static_cast<char16_t>(c));
    return s;
}
std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }
std::u16string Upper(std::u16string s) {
    for (char16_t& c : s)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 0x20);
    return s;
}
std::u16string Md5Hex(const std::u16string& key) {
    std::string bytes;
    for (char16_t c : key) bytes.push_back(static_cast<char>(c & 0xFF)), bytes.push_back(static_cast<char>(c >> 8));
    unsigned char d[16];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), d, &length, EVP_md5(), nullptr);
    std::string hex;
    char piece[4];
    for (unsigned char b : d) std::snprintf(piece, sizeof piece, "%02x", b), hex += piece;
    return Ascii(hex);
}

struct Event {
    uint32_t object, function;
    std::vector<std::u16string> texts;
    bool operator==(const Event&) const = default;
};
void PrintTo(const Event& e, std::ostream* os) {
    *os << std::hex << e.function << ":";
    for (const auto& t : e.texts) {
        *os << " [";
        for (char16_t c : t) *os << (c < 0x80 ? static_cast<char>(c) : '?');
        *os << "]";
    }
}

struct ReportNativesTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        // Image texts, formats and words.
        WriteWideText(0x2298a8, u"");
        WriteWideText(0x238fe4, u"ClassNameIs");
        WriteWideText(0x238f98, u"PkgReport");
        unsigned char padding[64] = {0x80};  // MD5's padding (RFC 1321)
        WriteBytes(0x2970a8, padding, sizeof padding);
        WriteWideText(0x238f64, u"PackageDigest");
        WriteWideText(0x238f8c, u"L\\%s");
        WriteWideText(0x22b37c, u"Cache:%s%s");
        WriteWideText(0x2319b8, u".ext");
        WriteWideText(0x229fe4, u"\\");
        WriteWideText(0x238ccc, u"%c");
        WriteWideText(0x22f984, u"#%d");
        WriteWideText(0x238c00, u"%02x");
        WriteWords(kTwoTextEventName, {0x0E0E0644});
        WriteWords(kThreeTextEventName, {0x0E0E0648});
        scratch = AllocData(0x4000);

        // A formatter over the fixture's formats (%s, %c, %d, %02x), building the result
        // with the engine's own string construction.
        Fake(0x31d70, [this](GuestContext* c) {
            const uint32_t result = ReadGuestU32(c->esp + 4);
            const std::u16string format = WideAt(ReadGuestU32(c->esp + 8));
            std::u16string out;
            uint32_t arg = c->esp + 12;
            for (size_t i = 0; i < format.size(); ++i) {
                if (format[i] != u'%') {
                    out.push_back(format[i]);
                    continue;
                }
                const uint32_t v = ReadGuestU32(arg);
                arg += 4;
                std::u16string rest = format.substr(i + 1, 3);
                if (rest.rfind(u"s", 0) == 0) out += WideAt(v), i += 1;
                else if (rest.rfind(u"c", 0) == 0) out.push_back(static_cast<char16_t>(v)), i += 1;
                else if (rest.rfind(u"d", 0) == 0) out += Ascii(std::to_string(static_cast<int32_t>(v))), i += 1;
                else if (rest.rfind(u"02x", 0) == 0) {
                    char piece[12];
                    std::snprintf(piece, sizeof piece, "%02x", v);
                    out += Ascii(piece), i += 3;
                } else ADD_FAILURE() << "format";
            }
            WriteWideText(scratch, out);
            const uint32_t ret = ReadGuestU32(c->esp);
            guest::CallThiscall(c, 0x31d90, 0x114a0u, result, scratch);
            c->eax = result;
            c->esp += 4;
            (void)ret;
        });
        // The engine's assignment: resized through the array's storage, then copied.
        Fake(0x948f0, [](GuestContext* c) {
            const uint32_t self = c->ecx, other = ReadGuestU32(c->esp + 4);
            if (self != other) {
                const uint32_t count = ReadGuestU32(other + 4);
                WriteGuestU32(self + 4, count);
                WriteGuestU32(self + 8, count);
                guest::CallThiscall(c, 0x94920, 0x30330u, self, 2u);
                if (count) std::memmove(GuestPtr(ReadGuestU32(self)), GuestPtr(ReadGuestU32(other)), 2 * count);
            }
            c->eax = self;
            c->esp += 8;
        });
        Fake(0x4d080, [](GuestContext* c) {
            const uint32_t block = c->ecx;
            for (uint32_t offset : {24u, 12u, 0u}) guest::CallThiscall(c, 0x4d0a0, 0x12000u, block + offset);
            c->esp += 4;
        });
        Fake(0x4ced0, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 list_destroyed.push_back({ReadGuestU32(c->ecx), ReadGuestU32(c->ecx + 4)});
                 std::vector<uint32_t> packages;
                 for (uint32_t i = 0; i < ReadGuestU32(c->ecx + 4); ++i)
                     packages.push_back(ReadGuestU32(ReadGuestU32(c->ecx) + 4 * i));
                 listed = packages;
                 return 0u;
             }));
        Fake(0x36be0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], 0u);
                 auto it = full_names.find(c->ecx);
                 EXPECT_NE(it, full_names.end()) << std::hex << c->ecx;
                 return it == full_names.end() ? 0x2298a8u : it->second;
             }));
        Fake(0x37290, Stdcall(2, [](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[1], 0u);
                 return 0xF0000000u | (a[0] & 0xFFFF);
             }));
        Fake(0x4cf80, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 casts.push_back(a[0]);
                 return a[0] ^ 0x00100000u;  // the package is what the cast returns
             }));
        Fake(0x12150, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
                 WriteGuestU32(c->ecx, 0x0C1A5500);
                 WriteGuestU32(c->ecx + 4, 0);
                 return 0u;
             }));
        Fake(0x11e10, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
                 WriteGuestU32(c->ecx + 4, ReadGuestU32(c->ecx + 4) + 1);
                 return 0u;
             }));
        // The file manager's query (slot 2): answers by name, -1 for names it lacks.
        const uint32_t manager = AllocData(16), vtable = AllocData(16);
        WriteWords(manager, {vtable});
        WriteWords(kFileManagerGlobal, {manager});
        WriteWords(vtable + 8, {FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       std::u16string name = WideAt(a[0]);
                       queried.push_back(name);
                       auto it = answers.find(name);
                       return it == answers.end() ? 0xFFFFFFFFu : it->second;
                   }))});
        // this, with its event call in vtable slot 4.
        self = AllocData(64);
        const uint32_t self_vtable = AllocData(32);
        WriteWords(self, {self_vtable});
        WriteWords(self_vtable + 16, {FakeAt(Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(a[2], 0u);
                       Event e{c->ecx, a[0], {}};
                       const uint32_t n = a[0] == 0xF0000644u ? 2 : 3;
                       for (uint32_t k = 0; k < n; ++k)
                           e.texts.push_back(ReadGuestU32(a[1] + 12 * k + 4) ? WideAt(ReadGuestU32(a[1] + 12 * k)) : u"");
                       events.push_back(e);
                       return 0u;
                   }))});
        // The parameter object and its class.
        parameter = AllocData(64);
        const uint32_t klass = AllocData(64);
        WriteWords(parameter + 36, {klass});
        Name(klass, u"Class Tarn.Widget");
    }
    void Name(uint32_t object, const std::u16string& name) {
        const uint32_t text = AllocData(2 * static_cast<uint32_t>(name.size()) + 16);
        WriteWideText(text, name);
        full_names[object] = text;
    }
    // Class records whose outer objects cast to the given packages.
    void SetClassRecords(const std::vector<uint32_t>& packages) {
        const uint32_t data = AllocData(4 * static_cast<uint32_t>(packages.size()) + 4);
        for (size_t i = 0; i < packages.size(); ++i) {
            const uint32_t record = AllocData(32);
            WriteWords(record + 24, {packages[i] ^ 0x00100000u});
            WriteWords(data + 4 * static_cast<uint32_t>(i), {record});
        }
        WriteWords(0x38511c, {data, static_cast<uint32_t>(packages.size())});
    }
    uint32_t MakeFrame() {
        const uint32_t node = AllocData(80), code = AllocData(16), frame = AllocData(16);
        WriteWords(node + 72, {code - 5});
        WriteBytes(code, "\x17\x41", 2);
        WriteWords(frame, {0, node, 0x0B1EC700, code});
        WriteWords(kNativeTable + 4 * 0x17, {FakeAt(Stdcall(2, [this, frame](GuestContext* c,
                                                                            const std::vector<uint32_t>& a) {
                       EXPECT_EQ(c->ecx, 0x0B1EC700u);
                       EXPECT_EQ(a[0], frame);
                       WriteGuestU32(a[1], parameter);
                       return 0u;
                   }))});
        return frame;
    }
    Event Digest(const std::u16string& name, const std::u16string& key) {
        return {self, 0xF0000648u, {u"PackageDigest", name, Md5Hex(key)}};
    }

    uint32_t scratch = 0, self = 0, parameter = 0;
    std::map<uint32_t, uint32_t> full_names;
    std::map<std::u16string, uint32_t> answers;
    std::vector<std::u16string> queried;
    std::vector<uint32_t> casts, listed;
    std::vector<std::pair<uint32_t, uint32_t>> list_destroyed;
    std::vector<Event> events;
};

TEST_F(ReportNativesTest, ClassNameReportSendsTheTextAndTheClassFullName) {
    const uint32_t frame = MakeFrame();
    const uint32_t code = ReadGuestU32(frame + 12);
    CallThiscall(kClassNameReport, self, {frame, 0x0E5E0000});
    EXPECT_EQ(events, (std::vector<Event>{{self, 0xF0000644u, {u"ClassNameIs", u"Class Tarn.Widget"}}}));
    EXPECT_EQ(ReadGuestU32(frame + 12), code + 2);
    EXPECT_EQ(heap_blocks.size(), 0u);  // every local string freed
}

// The frame's try level as its handler would find it: 2 while both strings live (the
// event call), 1 while the text's string is destroyed, 0 while the name's is.
TEST_F(ReportNativesTest, ClassNameReportKeepsItsTryLevelsForTheFrameHandler) {
    const uint32_t frame = MakeFrame();
    auto native_level = [this] {
        uint32_t r = ReadGuestU32(kpcr);
        for (int depth = 0; depth < 8 && r != 0 && r != 0xFFFFFFFFu; ++depth, r = ReadGuestU32(r))
            if (ReadGuestU32(r + 4) == 0x19c110) return ReadGuestU32(r + 8);
        ADD_FAILURE() << "the native's frame is not in the chain";
        return 0xDEADu;
    };
    std::vector<uint32_t> levels;
    auto wrap = [&](uint32_t slot) {
        const uint32_t original = ReadGuestU32(slot);
        WriteWords(slot, {FakeAt([&, original](GuestContext* g) {
                       levels.push_back(native_level());
                       LookupGuestFunction(original)(g);
                   })});
    };
    wrap(ReadGuestU32(self) + 16);                        // the event
    wrap(ReadGuestU32(ReadGuestU32(0x2961a0)) + 8);       // the release of a string's storage
    CallThiscall(kClassNameReport, self, {frame, 0x0E5E0000});
    // The event, the event call's own two strings released, then C and B.
    EXPECT_EQ(levels, (std::vector<uint32_t>{2, 2, 2, 1, 0}));
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(heap_blocks.size(), 0u);
}

TEST_F(ReportNativesTest, PackageDigestsOverBothPassesOfEachPackageOnce) {
    const uint32_t p1 = AllocData(64), p2 = AllocData(64), p3 = AllocData(64);
    Name(p1, u"Engine");
    Name(p2, u"gamé{x}");
    Name(p3, u"Sounds");
    SetClassRecords({p2, p1, p2, p3, p1});
    // Pass A's names lose the text up to the first marker; pass B's have no marker.
    answers = {{u"Engine", 1234}, {u"Cache:Engine.ext", 0xFFFFFFF9u},
               {u"Cache:gamé{x}.ext", 77}, {u"Sounds", 0}, {u"Cache:Sounds.ext", 5}};
    const uint32_t frame = MakeFrame();
    CallThiscall(kPackageDigestReport, self, {frame, 0x0E5E0000});
    EXPECT_EQ(listed, (std::vector<uint32_t>{p2, p1, p3}));
    EXPECT_EQ(queried, (std::vector<std::u16string>{u"gamé{x}", u"Cache:gamé{x}.ext", u"Engine",
                                                     u"Cache:Engine.ext", u"Sounds", u"Cache:Sounds.ext"}));
    const std::u16string game_a = Upper(u"gamé{x}"), game_b = Upper(u"Cache:gamé{x}.ext");
    const std::u16string engine_a = Upper(u"Engine"), engine_b = Upper(u"Cache:Engine.ext");
    const std::u16string sounds_a = Upper(u"Sounds"), sounds_b = Upper(u"Cache:Sounds.ext");
    const std::vector<Event> expected = {
        {self, 0xF0000644u, {u"PkgReport", u"Class Tarn.Widget"}},
        // gamé{x}: pass A answered -1, so only pass B, whose key still holds pass A's name.
        Digest(u"Cache:gamé{x}.ext", game_a + game_b + u"#77"),
        Digest(u"Engine", engine_a + u"#1234"),
        Digest(u"Cache:Engine.ext", engine_a + engine_b + u"#-7"),
        Digest(u"Sounds", sounds_a + u"#0"),
        Digest(u"Cache:Sounds.ext", sounds_a + sounds_b + u"#5"),
    };
    EXPECT_EQ(events, expected);
    EXPECT_EQ(game_a, u"GAMé{X}");  // only a to z change
    EXPECT_EQ(list_destroyed.size(), 1u);
    EXPECT_EQ(heap_blocks.size(), 1u);  // only the package list, left to its destroy
}

TEST_F(ReportNativesTest, NoClassRecordsReportOnlyTheClassName) {
    SetClassRecords({});
    CallThiscall(kPackageDigestReport, self, {MakeFrame(), 0});
    EXPECT_EQ(events.size(), 1u);
    EXPECT_TRUE(queried.empty());
}

// The catch funclets copy the caught text pointer from their catch slot into their throw
// slot and throw it again as a text. The class-name report's funclet is the plain 20 bytes;
// the digest report's slots lie beyond 128 bytes of ebp, which widens it to 29, so its throw
// returns at the unwind funclet behind it.
TEST_F(ReportNativesTest, RethrowFuncletsThrowTheCaughtText) {
    struct Row {
        uint32_t entry;
        int32_t catch_slot, throw_slot;
        uint32_t throw_return;
    };
    for (const Row& r : {Row{0x4fcda, -0xb0, -0xb4, 0x4fcf7}, Row{0x4fe25, -0x14, -0x18, 0x4fe39}}) {
        SCOPED_TRACE(::testing::Message() << std::hex << r.entry);
        PrepareCall({});
        ctx.esp -= 0x140;
        const uint32_t ebp = ctx.esp + 0x130;
        // A word of its own in every frame slot, so that a neighbouring slot shows.
        for (uint32_t off = 4; off <= 0x120; off += 4) WriteGuestU32(ebp - off, 0x5100D000 + off);
        const uint32_t caught = ReadGuestU32(ebp + static_cast<uint32_t>(r.catch_slot));
        const auto thrown = EnterUntilThrow(r.entry, ebp, ctx.esp);
        EXPECT_EQ(thrown.object, ebp + static_cast<uint32_t>(r.throw_slot));
        EXPECT_EQ(ReadGuestU32(ebp + static_cast<uint32_t>(r.throw_slot)), caught);
        EXPECT_EQ(thrown.throw_info, 0x26950cu);
        EXPECT_EQ(thrown.return_address, r.throw_return);
    }
}

TEST_F(ReportNativesTest, UnwindFuncletsAddTheNameAndTheScriptLocation) {
    const uint32_t frame = MakeFrame();
    const uint32_t node = ReadGuestU32(frame + 4);
    Name(node, u"Node");
    Name(0x0B1EC700, u"Object");
    Fake(kHistoryAppend, Recorder(4, &history));
    for (auto [entry, name] : {std::pair{0x4fcf7u, 0x238f2cu}, {0x4fe39u, 0x238facu}, {0x4fe3fu, 0x238facu}}) {
        history.clear();
        PrepareCall({frame, 0});
        ctx.esp -= 0x40;
        const uint32_t ebp = ctx.esp + 0x30;
        WriteGuestU32(ebp + 8, frame);
        auto thrown = EnterUntilThrow(entry, ebp, ctx.esp);
        EXPECT_EQ(thrown.object, 0u);
        ASSERT_EQ(history.size(), 2u);
        EXPECT_EQ(history[0].args[1], name);
        EXPECT_EQ(history[1].args[0], 0x22f488u);
        EXPECT_EQ(history[1].args[1], full_names[0x0B1EC700]);
        EXPECT_EQ(history[1].args[2], full_names[node]);
        EXPECT_EQ(history[1].args[3], 5u);  // the code offset
    }
}

}  // namespace

namespace {

// Entered at the return of pass A's concatenation with the frame as the native keeps it:
// the list of one package, S and U of pass A, the key K and the formatted answer T live.
TEST_F(ReportNativesTest, ContinuationAfterPassAsKeyRunsTheRest) {
    const uint32_t package = AllocData(64);
    Name(package, u"Pk");
    answers = {{u"Cache:Pk.ext", 9}};
    const uint32_t strings = AllocData(64);
    auto make = [&](uint32_t at, const std::u16string& text) {
        const uint32_t t = AllocData(64);
        WriteWideText(t, text);
        CallThiscall(0x114a0, at, {t});
        return at;
    };
    const uint32_t s = make(strings, u"Pk"), u = make(strings + 12, u"PK"), k = make(strings + 24, u"PK#3"),
                   t = make(strings + 36, u"#3");
    const uint32_t list_data = AllocData(16);
    WriteWords(list_data, {package});
    const uint32_t frame = MakeFrame();
    PrepareCall({frame, 0});
    const uint32_t return_esp = ctx.esp + 4 + 8;
    const HandGuardFrame opened =
        OpenGuardFrameByHand(ctx, kpcr, 0x19c0dc, 5, 0x110, kSentinelEbx, kSentinelEsi, kSentinelEdi);
    const uint32_t ebp = opened.ebp, head = opened.head;  // plain variables: the lambda below captures ebp
    auto local = [&](uint32_t offset, uint32_t from) {
        for (uint32_t w = 0; w < 12; w += 4) WriteGuestU32(ebp - offset + w, ReadGuestU32(from + w));
    };
    local(0x3c, s), local(0x48, u), local(0x54, k), local(0x60, t);
    WriteWords(ebp - 0x30, {list_data, 1, 1});
    WriteWords(ebp - 0xa0, {3});   // pass A's answer
    WriteWords(ebp - 0xa8, {0});   // the package index
    ctx.esi = self, ctx.edi = frame, ctx.ebx = 0x0BADBADu;
    LookupGuestFunction(0x4f647)(&ctx);
    EXPECT_EQ(events, (std::vector<Event>{Digest(u"Pk", u"PK#3"), Digest(u"Cache:Pk.ext", u"PKCACHE:PK.EXT#9")}));
    EXPECT_EQ(ctx.esp, return_esp);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
    EXPECT_EQ(list_destroyed.size(), 1u);
}

}  // namespace
