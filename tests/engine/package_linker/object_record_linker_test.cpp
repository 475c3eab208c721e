// The object-record linker reading files written by the test through fakes of the
// package linker's base, records and readers: the leading text, the summary checks, the
// tables, the hash index, hostile counts; destructor, registration and small routines.
#include <map>
#include <set>

#include "runtime/kit/kit.h"
#include "engine/platform/text_fakes.h"

namespace {

constexpr uint32_t kConstruct = 0x2d2d0, kDestruct = 0x2d170, kDelete = 0x2d140, kInternal = 0x2da80,
                   kRegister = 0x2da90, kRegister216 = 0x2d210, kQuad = 0x2db50;
constexpr uint32_t kTag = 0x9E2A83C1;

class RecordLinkerTest : public TextFakesFixture {
protected:
    // The file: words and counted texts (a 4-byte count with the terminator, then units).
    struct File {
        std::vector<uint8_t> bytes;
        void Word(uint32_t w) {
            for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
        }
        void Text(const std::u16string& s) {
            Word(s.empty() ? 0 : static_cast<uint32_t>(s.size() + 1));
            if (s.empty()) return;
            for (char16_t c : s + u'\0') bytes.push_back(c & 0xFF), bytes.push_back(c >> 8);
        }
        void Patch(size_t at, uint32_t w) {
            for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(w >> (8 * i));
        }
    };
    std::vector<uint8_t> data;
    size_t position = 0;

    void SetUp() override {
        TextFakesFixture::SetUp();
        InstallTextFakes();
        WriteWideText(0x2303fc, u"/");
        WriteWideText(0x2298a8, u"");
        WriteWideText(0x231058, u"open %s");
        WriteWideText(0x231154, u"refused");
        WriteGuestU32(0x2c512c, 0x77);
        package = AllocData(64);
        file_name = AllocData(256);
        log_device = InstallOutputDevice(0x296190);
        WriteGuestU32(0x296194, 0x01F0F000);
        // The extra device: slot 1 (the version question) and slot 4 (the status line).
        uint32_t extra_vtable = AllocData(32);
        WriteGuestU32(extra_vtable + 4, FakeAt(Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          questions.push_back(ReadWideText(a[2]));
                          return answer;
                      })));
        WriteGuestU32(extra_vtable + 16, FakeAt(Cdecl(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          status.push_back(ReadWideText(a[4]));
                          return 0u;
                      })));
        extra = AllocData(16);
        WriteGuestU32(extra, extra_vtable);
        WriteGuestU32(0x2c2efc, extra);
        Fake(0x2f910, [this](GuestContext* c) {
            logged.push_back({Stack(c, 0), Format(c, 1)});
            c->esp += 4;
        });
        for (auto [entry, text] : {std::pair{0x31900u, u"status"}, {0x318d0u, u"bad tag %s"}, {0x31930u, u"old %s"}}) {
            uint32_t t = AllocData(64);
            WriteWideText(t, text);
            const uint32_t address = entry;  // a named copy: clang 14 cannot capture a structured binding
            Fake(address, Cdecl(3, [this, t, address](GuestContext* c, const std::vector<uint32_t>&) {
                Note(c, address);
                return t;
            }));
        }
        // The reader: slot 11 the file's size; the archive part's slot 1 reads through it.
        uint32_t reader_vtable = AllocData(4 * 16);
        WriteGuestU32(reader_vtable + 44, FakeAt(Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                          return static_cast<uint32_t>(data.size());
                      })));
        reader = AllocData(64);
        WriteGuestU32(reader, reader_vtable);
        uint32_t archive_vtable = 0x230ee0;
        WriteGuestU32(archive_vtable + 4, FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          EXPECT_EQ(ReadGuestU32(c->ecx + 48), reader);
                          Read(a[0], a[1]);
                          return 0u;
                      })));
        // The linker base and the routines of the package linker.
        Fake(0x2af40, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            Note(c, 0x2af40);
            uint32_t self = c->ecx;
            for (uint32_t i = 4; i < 164; i += 4) WriteGuestU32(self + i, 0);
            WriteGuestU32(self, 0x230850);
            WriteGuestU32(self + 40, a[0]);
            WriteGuestU32(self + 144, 123456);
            std::u16string name = ReadWideText(a[1]);
            uint32_t text = AllocData(2 * static_cast<uint32_t>(name.size() + 1));
            WriteWideText(text, name);
            WriteWords(self + 148, {text, static_cast<uint32_t>(name.size() + 1), static_cast<uint32_t>(name.size() + 1)});
            return self;
        }));
        Fake(0x27da0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            Note(c, 0x27da0);
            EXPECT_EQ(c->ecx, self + 164);  // on the archive part
            seeks.push_back(a[0]);
            position = a[0];
            return 0u;
        }));
        Fake(0x2acf0, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            Note(c, 0x2acf0);
            Read(a[1], 36);
            return a[0];
        }));
        Fake(0x27fa0, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) { return a[0] == package ? a[0] : 0u; }));
        Fake(0x31a60, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            uint32_t count = HostWord();
            if (count > 0x1000) count = 0, WriteGuestU32(reader + 44, 2);
            uint32_t text = count ? AllocHeap(c, 2 * count) : 0;
            if (count) Read(text, 2 * count);
            WriteWords(a[1], {text, count, count});
            return a[0];
        }));
        Fake(0x33280, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            Note(c, 0x33280);
            std::u16string t = ReadWideText(a[0]);
            if (!names.count(t)) names[t] = static_cast<uint32_t>(names.size() + 900);
            EXPECT_EQ(a[1], 1u);
            WriteGuestU32(c->ecx, names[t]);
            return c->ecx;
        }));
        Fake(0x28c10, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {
            uint32_t n = ReadGuestU32(c->ecx + 4);
            EXPECT_LT(n, ReadGuestU32(c->ecx + 8));  // reserved exactly beforehand
            WriteGuestU32(ReadGuestU32(c->ecx) + 4 * n, ReadGuestU32(a[0]));
            WriteGuestU32(c->ecx + 4, n + 1);
            return n;
        }));
        auto reserve = [this](uint32_t routine, uint32_t size) {
            return Stdcall(1, [this, routine, size](GuestContext* c, const std::vector<uint32_t>& a) {
                Note(c, routine);
                const uint32_t block = a[0] ? AllocHeap(c, size * a[0]) : 0;
                WriteGuestU32(c->ecx, block);
                WriteGuestU32(c->ecx + 4, 0);
                WriteGuestU32(c->ecx + 8, a[0]);
                return 0u;
            });
        };
        Fake(0x2ce10, reserve(0x2ce10, 60));
        Fake(0x154b0, reserve(0x154b0, 4));
        Fake(0x28080, Cdecl(2, [](GuestContext*, const std::vector<uint32_t>& a) {
            uint32_t n = ReadGuestU32(a[1] + 4);
            EXPECT_LT(n, ReadGuestU32(a[1] + 8));
            WriteGuestU32(a[1] + 4, n + 1);
            return ReadGuestU32(a[1]) + 60 * n;
        }));
        Fake(0x28ce0, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            Note(c, 0x28ce0);
            WriteGuestU32(c->ecx + 56, a[0]);
            WriteGuestU32(c->ecx, a[1]);
            for (uint32_t i = 4; i <= 40; i += 4) WriteGuestU32(c->ecx + i, 0);
            return c->ecx;
        }));
        // wide_string_pair_hash: the sum of both texts' code units.
        Fake(0x28110, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            Note(c, 0x28110);
            uint32_t sum = 0;
            for (uint32_t s : {a[0], a[1]})
                for (uint32_t i = 0; i < ReadGuestU32(s + 4); ++i) sum += ReadGuestU16(ReadGuestU32(s) + 2 * i);
            return sum;
        }));
        Fake(0x21f90, Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>& a) {
            EXPECT_EQ(a[1], 1u);
            uint32_t n = ReadGuestU32(c->ecx + 4);
            std::u16string t = n ? ReadWideText(ReadGuestU32(c->ecx)) : u"";
            size_t at = n ? t.rfind(ReadWideText(a[0])) : std::u16string::npos;
            return at == std::u16string::npos ? 0xFFFFFFFFu : static_cast<uint32_t>(at);
        }));
        Fake(0x26830, Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>& a) {
            std::u16string t = ReadWideText(ReadGuestU32(c->ecx)).substr(0, a[1]);
            uint32_t n = t.empty() ? 0 : static_cast<uint32_t>(t.size() + 1), text = n ? AllocHeap(c, 2 * n) : 0;
            if (n) PutWide(text, t);
            WriteGuestU32(a[0], text);
            WriteGuestU32(a[0] + 4, n);
            WriteGuestU32(a[0] + 8, n);
            return a[0];
        }));
        Fake(0x948f0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            Note(c, 0x948f0);
            for (int i = 0; i < 3; ++i) WriteGuestU32(c->ecx + 4 * i, ReadGuestU32(a[0] + 4 * i));
            return c->ecx;
        }));
        Fake(0x12000, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
            Note(c, 0x12000);
            destroyed.push_back(c->ecx);
            destroyed_at.push_back(static_cast<int32_t>(c->ecx - c->ebp));
            WriteWords(c->ecx, {0, 0, 0});
            return 0u;
        }));
    }
    // The routine reached and the constructor's try state at the time (its frame's [ebp-4]),
    // when ebp holds a frame on the guest stack.
    void Note(GuestContext* c, uint32_t routine) {
        if (c->ebp > kStackTop - kStackSize && c->ebp <= kStackTop) states.push_back({routine, ReadGuestU32(c->ebp - 4)});
    }
    uint32_t HostWord() {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i) {
            if (position >= data.size()) {
                WriteGuestU32(reader + 44, 1);
                return 0;
            }
            w |= static_cast<uint32_t>(data[position++]) << (8 * i);
        }
        return w;
    }
    void Read(uint32_t to, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            if (position >= data.size()) {
                WriteGuestU32(reader + 44, 1);
                break;
            }
            WriteGuestU8(to + i, data[position++]);
        }
    }
    // A file: leading text, summary, names, imports, exports.
    File Make(const std::u16string& leading, uint32_t version, std::vector<std::u16string> name_table,
              std::vector<std::pair<uint32_t, std::vector<std::u16string>>> imports,
              std::vector<std::vector<std::u16string>> exports, uint32_t tag = kTag) {
        File f;
        f.Text(leading);
        size_t summary = f.bytes.size();
        for (int i = 0; i < 9; ++i) f.Word(0);
        uint32_t name_offset = static_cast<uint32_t>(f.bytes.size());
        for (auto& n : name_table) f.Text(n);
        uint32_t import_offset = static_cast<uint32_t>(f.bytes.size());
        for (auto& [v, texts] : imports) {
            f.Word(v);
            if (v == 0) {
                for (auto& t : texts) f.Text(t);
                f.Word(0xA0 + v);
            }
        }
        uint32_t export_offset = static_cast<uint32_t>(f.bytes.size());
        for (auto& texts : exports) {
            for (auto& t : texts) f.Text(t);
            f.Word(0xB1);
            f.Word(0xB2);
            f.Word(0xB3);
        }
        uint32_t words[9] = {tag, version, 0x0F1A, static_cast<uint32_t>(name_table.size()), name_offset,
                             static_cast<uint32_t>(exports.size()), export_offset,
                             static_cast<uint32_t>(imports.size()), import_offset};
        for (int i = 0; i < 9; ++i) f.Patch(summary + 4 * i, words[i]);
        return f;
    }
    static uint32_t ReadGuestU32Bytes(const File& f, size_t at) {
        uint32_t w = 0;
        for (int k = 0; k < 4; ++k) w |= static_cast<uint32_t>(f.bytes[at + k]) << (8 * k);
        return w;
    }
    uint32_t Construct(const File& f) {
        data = f.bytes;
        position = 0;
        WriteGuestU32(reader + 44, 0);
        self = AllocData(2304);
        WriteWideText(file_name, u"levels/map.pos");
        return CallThiscall(kConstruct, self, {package, file_name, 0x5A5A0000, reader});
    }
    std::u16string Str(uint32_t s) { return ReadGuestU32(s + 4) ? ReadWideText(ReadGuestU32(s)) : u""; }
    uint32_t W(uint32_t offset) { return ReadGuestU32(self + offset); }

    uint32_t reader = 0, extra = 0, log_device = 0, self = 0, answer = 1, package = 0, file_name = 0;
    std::vector<std::u16string> questions, status;
    std::vector<std::pair<uint32_t, std::u16string>> logged;
    std::vector<uint32_t> seeks, destroyed;
    std::vector<int32_t> destroyed_at;  // each destroyed text's offset from the caller's frame
    std::vector<std::pair<uint32_t, uint32_t>> states;
    std::map<std::u16string, uint32_t> names;
};

TEST_F(RecordLinkerTest, ReadsTheTablesAndIndexesThemByHash) {
    File f = Make(u"head/part/rest", 60, {u"Alpha", u"", u"Beta"},
                  {{0, {u"Cls", u"Obj.A", u"x"}}, {7, {}}, {0, {u"lCs", u"Obj.A", u""}}},
                  {{u"E1", u"P.Q", u"t"}, {u"E2", u"P.R", u""}});
    EXPECT_EQ(Construct(f), self);
    EXPECT_EQ(W(144), 1u);
    EXPECT_EQ(Str(self + 2288), u"head/part");
    EXPECT_EQ(W(2300), 0x5A5A0000u);
    EXPECT_EQ(ReadGuestU32(package + 48), 0x0F1Au);
    EXPECT_EQ(W(168), 60u);
    EXPECT_EQ(W(176), 0u);
    EXPECT_EQ(W(180), 1u);
    EXPECT_EQ(W(192), 1u);
    EXPECT_EQ(W(196), 0x77u);
    EXPECT_EQ(W(0), 0x230f30u);
    EXPECT_EQ(W(164), 0x230ee0u);
    EXPECT_EQ(status, std::vector<std::u16string>{u"levels/map.pos"});
    // Names in file order, the empty one as name 0 of the empty text.
    std::vector<uint32_t> map = ReadWords(W(108), W(112));
    EXPECT_EQ(map, (std::vector<uint32_t>{names[u"Alpha"], names[u""], names[u"Beta"]}));
    // Imports: the leading word; a non-zero word reads nothing more.
    ASSERT_EQ(W(220), 3u);
    uint32_t imports = W(216);
    EXPECT_EQ(Str(imports + 4), u"Cls");
    EXPECT_EQ(Str(imports + 16), u"Obj.A");
    EXPECT_EQ(Str(imports + 28), u"x");
    EXPECT_EQ(ReadGuestU32(imports + 44), 0xA0u);
    EXPECT_EQ(ReadGuestU32(imports + 56), 0u);
    EXPECT_EQ(ReadGuestU32(imports + 60 + 56), 7u);
    EXPECT_EQ(ReadGuestU32(imports + 60 + 4 + 4), 0u);  // empty texts
    // Exports with three words and -1 leading.
    ASSERT_EQ(W(232), 2u);
    uint32_t exports = W(228);
    EXPECT_EQ(Str(exports + 60 + 16), u"P.R");
    EXPECT_EQ(ReadWords(exports + 44, 4), (std::vector<uint32_t>{0xB1, 0xB2, 0xB3, 0xFFFFFFFF}));
    // Hash: the sum of the units of both texts, low 8 bits; chains from the highest index.
    auto bucket = [](const std::u16string& a, const std::u16string& b) {
        uint32_t s = 0;
        for (char16_t c : a + b) s += c;
        return s & 0xFF;
    };
    uint32_t h = bucket(u"Obj.A", u"Cls");
    EXPECT_EQ(h, bucket(u"Obj.A", u"lCs"));
    EXPECT_EQ(ReadGuestU32(self + 1264 + 4 * h), 2u);
    EXPECT_EQ(ReadGuestU32(imports + 120), 0u);
    EXPECT_EQ(ReadGuestU32(imports), 0xFFFFFFFFu);
    EXPECT_EQ(ReadGuestU32(self + 1264), 1u);  // the record with empty texts sums to 0
    uint32_t e0 = bucket(u"P.Q", u"E1"), e1 = bucket(u"P.R", u"E2");
    EXPECT_EQ(ReadGuestU32(self + 240 + 4 * e0), 0u);
    EXPECT_EQ(ReadGuestU32(self + 240 + 4 * e1), 1u);
    EXPECT_EQ(ReadGuestU32(self + 240 + 4 * ((e1 + 1) & 0xFF)), 0xFFFFFFFFu);
}

TEST_F(RecordLinkerTest, LeadingTextSeparatorCases) {
    for (auto [leading, kept] : {std::pair{u"whole", u"whole"}, {u"/first", u""}, {u"a/b/", u"a/b"}}) {
        Construct(Make(leading, 60, {}, {}, {}));
        EXPECT_EQ(Str(self + 2288), kept);
    }
    EXPECT_TRUE(seeks.empty());  // no table: no seek
    EXPECT_EQ(W(112), 0u);
    EXPECT_EQ(W(108), 0u);  // nothing reserved
}

TEST_F(RecordLinkerTest, TagAndVersionChecks) {
    Construct(Make(u"t", 60, {u"n"}, {}, {}, 0x9E2A83C0));
    EXPECT_EQ(W(144), 123456u);
    EXPECT_EQ(W(112), 0u);
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0], (std::pair<uint32_t, std::u16string>{extra, u"bad tag levels/map.pos"}));
    EXPECT_EQ(logged[1].second, u"refused");
    logged.clear();
    answer = 0;
    Construct(Make(u"t", 59, {u"n"}, {}, {}));
    EXPECT_EQ(questions, std::vector<std::u16string>{u"levels/map.pos"});
    EXPECT_EQ(W(144), 123456u);
    EXPECT_EQ(logged.back().second, u"refused");
    answer = 1;
    Construct(Make(u"t", 59 | 0x70000, {u"n"}, {}, {}));
    EXPECT_EQ(W(144), 1u);
    EXPECT_EQ(W(176), 7u);
    EXPECT_EQ(W(168), 59u);
    questions.clear();
    Construct(Make(u"t", 60, {u"n"}, {}, {}));
    EXPECT_TRUE(questions.empty());
}

TEST_F(RecordLinkerTest, ShortTablesAndHostileCounts) {
    File f = Make(u"t", 60, {}, {}, {{u"A", u"B", u"C"}, {u"D", u"E", u"F"}});
    f.bytes.resize(f.bytes.size() - 6);  // the second export cut short
    Construct(f);
    EXPECT_EQ(W(144), 1u);
    EXPECT_EQ(W(232), 2u);
    uint32_t h = 0;
    for (char16_t c : std::u16string(u"ED")) h += c;
    EXPECT_EQ(ReadGuestU32(self + 240 + 4 * (h & 0xFF)), 1u);  // the record being read is hashed

    // Imports cut short in the second of three: two records, reserved for three; the
    // index covers the two, and the exports after them are still read.
    File i = Make(u"t", 60, {}, {{0, {u"A", u"B", u"C"}}, {0, {u"D", u"E", u"F"}}, {0, {u"G", u"H", u"I"}}}, {});
    const uint32_t import_offset = ReadGuestU32Bytes(i, 8 + 8 * 4);
    i.bytes.resize(import_offset + 32 + 12);  // the first entry whole, the second cut in its second text
    Construct(i);
    EXPECT_EQ(W(144), 1u);
    ASSERT_EQ(W(220), 2u);
    EXPECT_EQ(W(224), 3u);
    std::set<uint32_t> heads;
    for (uint32_t b = 0; b < 256; ++b) heads.insert(ReadGuestU32(self + 1264 + 4 * b));
    EXPECT_EQ(heads, (std::set<uint32_t>{0, 1, 0xFFFFFFFF}));

    // Counts that the file cannot hold: no table is reserved, the reader reports an error.
    for (uint32_t count : {71582789u, 0x80000000u, 1000u}) {
        File g = Make(u"t", 60, {}, {}, {});
        g.Patch(8 + 7 * 4, count);  // the import count: after the text "t" (8 bytes), the eighth word
        allocator_calls.clear();
        Construct(g);
        EXPECT_EQ(W(144), 123456u) << count;
        EXPECT_NE(ReadGuestU32(reader + 44), 0u);
        for (auto& call : allocator_calls) EXPECT_LT(call.size, 100u);
    }
}

TEST_F(RecordLinkerTest, NoReaderLogsTheFileName) {
    WriteGuestU32(reader + 44, 3);
    self = AllocData(2304);
    WriteWideText(file_name, u"gone.pos");
    data.clear();
    EXPECT_EQ(CallThiscall(kConstruct, self, {package, file_name, 0, reader}), self);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].second, u"open gone.pos");
    EXPECT_EQ(W(144), 123456u);
    EXPECT_EQ(W(208), 0u);
    EXPECT_TRUE(status.empty());
}

// No reader given: the file manager's slot 0 opens the file (name, read flags 0x40, the
// error device); its reader, or its 0, is kept.
TEST_F(RecordLinkerTest, WithoutAReaderTheFileManagerOpensTheFile) {
    std::vector<std::vector<uint32_t>> opens;
    uint32_t opened = 0;
    uint32_t manager_vtable = AllocData(16), manager = AllocData(16);
    WriteGuestU32(manager, manager_vtable);
    WriteGuestU32(manager_vtable, FakeAt(Stdcall(3, [&](GuestContext*, const std::vector<uint32_t>& a) {
                      opens.push_back(a);
                      return opened;
                  })));
    WriteGuestU32(0x2961a4, manager);
    for (uint32_t result : {0u, reader}) {
        opened = result;
        opens.clear();
        logged.clear();
        data = Make(u"a/b", 60, {u"N"}, {}, {}).bytes;
        position = 0;
        WriteGuestU32(reader + 44, 0);
        self = AllocData(2304);
        WriteWideText(file_name, u"saved.pos");
        EXPECT_EQ(CallThiscall(kConstruct, self, {package, file_name, 0, 0}), self);
        EXPECT_EQ(opens, (std::vector<std::vector<uint32_t>>{{file_name, 0x40, 0x01F0F000}}));
        EXPECT_EQ(W(212), result);
        EXPECT_EQ(W(144), result ? 1u : 123456u);
        EXPECT_EQ(logged.size(), result ? 0u : 1u);
    }
    EXPECT_EQ(Str(self + 2288), u"a");
}

TEST_F(RecordLinkerTest, DestructorDeleteInternalConstructorAndSmallRoutines) {
    std::vector<std::string> order;
    Fake(0x36cb0, Stdcall(0, [&](GuestContext*, const std::vector<uint32_t>&) { order.push_back("cond"); return 1u; }));
    Fake(0x2cda0, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
        order.push_back("free " + std::to_string(c->ecx - self));
        return 0u;
    }));
    Fake(0x2bb20, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
        EXPECT_EQ(ReadGuestU32(c->ecx + 164), 0x2295c0u);
        order.push_back("base");
        return 0u;
    }));
    std::vector<std::vector<uint32_t>> frees;
    Fake(0x11a40, Cdecl(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
        frees.push_back(a);
        return 0u;
    }));
    self = AllocData(2304);
    EXPECT_EQ(CallThiscall(kDelete, self, {0}), self);
    EXPECT_EQ(order, (std::vector<std::string>{"cond", "free 228", "free 216", "base"}));
    EXPECT_EQ(destroyed, std::vector<uint32_t>{self + 2288});
    EXPECT_TRUE(frees.empty());
    CallThiscall(kDelete, self, {0x5B});
    EXPECT_EQ(frees, (std::vector<std::vector<uint32_t>>{{self, 2304}}));

    Fake(0x2bbc0, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx; }));
    // Over memory that holds other words: the default state's fields are written, +212,
    // the hash heads and +2300 keep what they held.
    uint32_t memory = AllocData(2304);
    for (uint32_t at = 0; at < 2304; at += 4) WriteGuestU32(memory + at, 0xA5A50000 + at);
    EXPECT_EQ(CallCdecl(kInternal, {memory}), memory);
    EXPECT_EQ(ReadGuestU32(memory + 212), 0xA5A50000u + 212);
    EXPECT_EQ(ReadWords(memory + 164, 12),
              (std::vector<uint32_t>{0x230ee0, 83, 400, 25, 0, 0, 0, 0, 1, 1, 1, 0}));
    EXPECT_EQ(ReadWords(memory + 216, 6), std::vector<uint32_t>(6, 0));
    EXPECT_EQ(ReadWords(memory + 2288, 3), std::vector<uint32_t>(3, 0));
    for (uint32_t at : {240u, 1264u, 2300u}) EXPECT_EQ(ReadGuestU32(memory + at), 0xA5A50000u + at);
    EXPECT_EQ(CallCdecl(kInternal, {0}), 0u);

    uint32_t quad = AllocData(16);
    EXPECT_EQ(CallThiscall(kQuad, quad, {1, 2, 3, 4}), quad);
    EXPECT_EQ(ReadWords(quad, 4), (std::vector<uint32_t>{1, 2, 3, 4}));

    // Registrations: the class record built with the class's constants.
    std::vector<std::vector<uint32_t>> records;
    Fake(0x18980, Stdcall(13, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        records.push_back(a);
        return c->ecx;
    }));
    EXPECT_NE(CallCdecl(kRegister, {0x229908}), 0u);
    EXPECT_NE(CallCdecl(kRegister216, {0x229908}), 0u);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], (std::vector<uint32_t>{0, 2304, 8, 0, 0, 0, 0, 0x23118a, 0x229908, 0x229914, 0x4084004,
                                                 0x2da80, 0x4b140}));
    EXPECT_EQ(records[1][1], 216u);
    EXPECT_EQ(records[1][7], 0x230feeu);
    EXPECT_EQ(records[1][11], 0x2ce60u);
}

}  // namespace

namespace {

// The entries inside the constructor, entered with the frame as the routine builds it
// (esi = this) after a first construction has laid out the object.
TEST_F(RecordLinkerTest, ConstructorEntries) {
    File f = Make(u"lead/x", 60, {u"N"}, {{0, {u"C1", u"O1", u""}}, {0, {u"C2", u"O2", u""}}}, {{u"E", u"F", u"G"}});
    Construct(f);
    auto enter = [&](uint32_t entry, uint32_t target) {
        PrepareCall({package, file_name, target, reader});
        guest::GuardFrameEnter(&ctx, 0x19a840, 0x54 - 0xC);
        guest::SetTryState(&ctx, 5);
        ctx.esi = self;
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.eax, self);
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
    };
    // The epilogue only returns this.
    enter(0x2d576, 0);
    // From the clearing of the leading text: the whole file again, the new target kept.
    position = 0;
    enter(0x2d373, 0x7777);
    EXPECT_EQ(W(2300), 0x7777u);
    EXPECT_EQ(Str(self + 2288), u"lead");
    EXPECT_EQ(W(220), 2u);
    // The branch after the leading text: a reader error returns before the summary.
    WriteGuestU32(reader + 44, 9);
    position = 5;
    WriteGuestU32(self + 144, 0x1111);
    enter(0x2d4b5, 0);
    EXPECT_EQ(position, 5u);
    EXPECT_EQ(W(144), 0x1111u);
    // The import loop's test with ebx = the next index: the rest of the imports, then on.
    WriteGuestU32(reader + 44, 0);
    WriteGuestU32(self + 220, 1);
    position = W(76);  // the import table: skip the first entry by reading it here
    File first;
    first.Word(0);
    first.Text(u"C1");
    first.Text(u"O1");
    first.Text(u"");
    first.Word(0);
    position += first.bytes.size();
    PrepareCall({package, file_name, 0, reader});
    guest::GuardFrameEnter(&ctx, 0x19a840, 0x54 - 0xC);
    ctx.esi = self;
    ctx.ebx = 1;
    LookupGuestFunction(0x2d71b)(&ctx);
    EXPECT_EQ(ctx.eax, self);
    ASSERT_EQ(W(220), 2u);
    EXPECT_EQ(Str(W(216) + 60 + 4), u"C2");
    EXPECT_EQ(W(232), 2u);  // the exports read again behind the one already there
    EXPECT_EQ(W(236), 34u);  // grown past the one reserved: 2 + 2 * 3 / 8 + 32
    EXPECT_EQ(W(144), 1u);
}

TEST_F(RecordLinkerTest, RegistrationEpilogueAndDestructorFiller) {
    // The registration's frame without a frame pointer, as it stands after the assertion.
    PrepareCall({0x229908});
    auto push = [&](uint32_t v) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, v);
    };
    const uint32_t head = ReadGuestU32(ctx.fs_base);
    push(0xFFFFFFFF);
    push(0x19a7cb);
    push(head);
    WriteGuestU32(ctx.fs_base, ctx.esp);
    push(0);  // the block
    push(ctx.ebx);
    push(ctx.esi);
    push(ctx.edi);
    ctx.esi = 0x01F0ABCD;
    LookupGuestFunction(0x2d2b3)(&ctx);
    EXPECT_EQ(ctx.eax, 0x01F0ABCDu);
    EXPECT_EQ(ctx.esp, kStackTop - 4);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ReadGuestU32(ctx.fs_base), head);

    std::vector<std::string> order;
    Fake(0x36cb0, Stdcall(0, [&](GuestContext*, const std::vector<uint32_t>&) { order.push_back("cond"); return 1u; }));
    Fake(0x2cda0, Stdcall(0, [&](GuestContext*, const std::vector<uint32_t>&) { order.push_back("free"); return 0u; }));
    Fake(0x2bb20, Stdcall(0, [&](GuestContext*, const std::vector<uint32_t>&) { order.push_back("base"); return 0u; }));
    self = AllocData(2304);
    CallThiscall(0x2d16b, self);
    EXPECT_EQ(order, (std::vector<std::string>{"cond", "free", "free", "base"}));
}

}  // namespace

namespace {

// The try state at each step: the guards around the summary (9), the tag (11), the
// version (13), the names (15, 16 while a name's text lives), the imports (18; 20 while
// both temporaries live, 19 after the first is gone) and the exports (22); the leading
// text's temporary (8); 5 between them.
TEST_F(RecordLinkerTest, TryStatesFollowTheSteps) {
    states.clear();
    destroyed_at.clear();
    Construct(Make(u"a/b", 60, {u"N"}, {{0, {u"C", u"O", u"T"}}}, {{u"E", u"F", u"G"}}));
    ASSERT_EQ(W(144), 1u);
    // The temporaries: the leading text's left part at -76, the name's at -64, then the
    // import record's two, the one at -64 destroyed first.
    EXPECT_EQ(destroyed_at, (std::vector<int32_t>{-76, -64, -64, -76}));
    using S = std::pair<uint32_t, uint32_t>;
    EXPECT_EQ(states, (std::vector<S>{{0x2af40, 0}, {0x31900, 5}, {0x948f0, 8}, {0x12000, 5}, {0x2acf0, 9}, {0x2ce10, 5},
                                      {0x2ce10, 5}, {0x154b0, 5}, {0x27da0, 15}, {0x33280, 16}, {0x12000, 15},
                                      {0x27da0, 18}, {0x28ce0, 20}, {0x12000, 19}, {0x12000, 18}, {0x27da0, 22},
                                      {0x28110, 5}, {0x28110, 5}}));
    states.clear();
    Construct(Make(u"t", 60, {}, {}, {}, 0x9E2A83C0));
    EXPECT_EQ(states.back(), (S{0x318d0, 11}));
    states.clear();
    answer = 0;
    Construct(Make(u"t", 59, {}, {}, {}));
    EXPECT_EQ(states.back(), (S{0x31930, 13}));
}

// The fourteen funclets of the constructor's seven guards, entered as the runtime enters
// them (ebp = the constructor's frame): each rethrow funclet copies its caught text from
// its catch slot to its throw slot, each append funclet enters its guard's name; all
// throw through the one throw call of the shared tail.
TEST_F(RecordLinkerTest, ConstructorFuncletsShareTheirTail) {
    struct Row {
        uint32_t rethrow, append;
        int32_t catch_slot, throw_slot;
        uint32_t name;
    };
    const Row rows[] = {{0x2d57b, 0x2d58f, 12, -20, 0x231140},  {0x2d606, 0x2d61a, 12, -24, 0x231124},
                        {0x2d6d3, 0x2d6e7, 16, -28, 0x231110},  {0x2d7d9, 0x2d7ed, 16, -32, 0x2310f4},
                        {0x2d90d, 0x2d921, 16, -36, 0x2310d8},  {0x2da01, 0x2da12, 12, -40, 0x2310c0},
                        {0x2da46, 0x2da5a, -52, -44, 0x231010}};
    constexpr uint32_t kFrame = 0x03E00100;
    uint32_t value = 0x00C0FFE0;
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.rethrow);
        for (int32_t slot = -52; slot <= 16; slot += 4) WriteGuestU32(kFrame + slot, 0);
        WriteGuestU32(kFrame + r.catch_slot, ++value);
        GuestThrowReachedHost t = EnterUntilThrow(r.rethrow, kFrame, kFrame - 0x80);
        EXPECT_EQ(t.object, kFrame + r.throw_slot);
        EXPECT_EQ(ReadGuestU32(kFrame + r.throw_slot), value);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(t.return_address, 0x2da75u);
        history.clear();
        t = EnterUntilThrow(r.append, kFrame, kFrame - 0x80);
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], r.name);
        EXPECT_EQ(history[0].return_address, 0x2da69u);
        EXPECT_EQ(t.object, 0u);
        EXPECT_EQ(t.return_address, 0x2da75u);
    }
}

}  // namespace
