// An instance's property data through an archive: the tagged stream (saving against the
// class defaults, loading by name with the skip rules and their log lines) and the plain
// form. Tags go through the real tag routines; the stream bytes are written out here.
#include <gtest/gtest.h>

#include <string>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kTagged = 0x16f30, kPlain = 0x16e10;
constexpr uint32_t kNameTable = 0x381030, kLogDevice = 0x296190;
constexpr uint32_t kHealth = 0x2b, kLabel = 0x31, kOptional = 0x32, kNever = 0x33, kGhost = 0x34, kQuiet = 0x36,
                   kStructName = 0x37;

struct TaggedTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        // The tag routines' image data: the size dispatch and the counting archive.
        WriteWords(0x15c38, {0x15a9d, 0x15a84, 0x15a28, 0x15a6b, 0x15a31, 0x15a55, 0x15a3a, 0x15a4c, 0x15a43});
        const uint8_t index_of_code[8] = {2, 4, 6, 8, 7, 5, 3, 1};
        for (uint32_t i = 0; i < 0x71; ++i) WriteGuestU8(0x15c5c + i, i % 16 == 0 ? index_of_code[i / 16] : 0);
        for (uint32_t s = 0; s < 12; ++s) WriteGuestU32(0x22a5a0 + 4 * s, s == 1 ? 0x14bf0 : 0xDEAD0000 + s);
        WriteGuestU32(0x385170, Record(64));   // the bit property class: none here
        WriteGuestU32(0x385194, Record(64));
        Fake(0x13670, [](GuestContext* c) { c->esp += 4; });   // wcs_copy of the tag's name
        Fake(0x13610, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>& a) {   // wcs_length
                 uint32_t n = 0;
                 while (ReadGuestU16(a[0] + 2 * n) != 0) ++n;
                 return n;
             }));
        Fake(0x13660, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {   // wcs_compare_nocase
                 std::u16string x = ReadWideText(a[0]), y = ReadWideText(a[1]);
                 for (auto* t : {&x, &y})
                     for (auto& ch : *t) ch = static_cast<char16_t>(std::tolower(ch));
                 return x == y ? 0u : 1u;
             }));
        Fake(0x36be0, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx + 0x200000; }));
        WriteGuestU32(kLogDevice, 0x10e10e0);
        Fake(0x2f8b0, [this](GuestContext* c) {
            std::vector<uint32_t> a;
            for (int i = 0; i < 7; ++i) a.push_back(ReadGuestU32(c->esp + 4 + 4 * i));
            logs.push_back(a);
            c->esp += 4;
        });
        WriteWideText(0x22ae4c, u"QuietName");
        table = AllocData(0x100 * 4);
        WriteGuestU32(kNameTable, table);
        const std::pair<uint32_t, const char16_t*> names[] = {{kHealth, u"Health"}, {kLabel, u"Label"},
                                                              {kOptional, u"Opt"},  {kNever, u"Never"},
                                                              {kGhost, u"Ghost"},   {kQuiet, u"quietNAME"},
                                                              {kStructName, u"Inner"}, {0x40, u"Record"},
                                                              {0x35, u"Wrong"}, {0x38, u"Rec"}};
        for (auto [k, text] : names) {
            uint32_t e = AllocData(64);
            WriteWideText(e + 12, text);
            WriteGuestU32(table + 4 * k, e);
        }
        // Properties: slot 40 the type at +100, slot 31 slot 1 of the archive with the
        // element size, slot 28 equal to the default (or to zero without one).
        property_vtable = AllocData(48 * 4);
        WriteGuestU32(property_vtable + 40 * 4, FakeAt(Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
                          return 0x5a5a5a00u | ReadGuestU32(c->ecx + 100);
                      })));
        WriteGuestU32(property_vtable + 31 * 4, FakeAt([this](GuestContext* c) {
                          uint32_t archive = ReadGuestU32(c->esp + 4), value = ReadGuestU32(c->esp + 8);
                          uint32_t ret = ReadGuestU32(c->esp);
                          if (ReadGuestU32(archive) != 0x22a5a0) {   // not measuring
                              element_calls.push_back(value);
                              if (value == pass_at) PassHostGuards(c);
                          }
                          c->esp += 12;
                          guest::CallThiscall(c, ret, guest::VirtualTarget(archive, 1), archive, value,
                                              ReadGuestU32(c->ecx + 56));
                      }));
        WriteGuestU32(property_vtable + 28 * 4, FakeAt(Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>& a) {
                          uint32_t size = ReadGuestU32(c->ecx + 56);
                          for (uint32_t i = 0; i < size; ++i)
                              if (ReadGuestU8(a[0] + i) != (a[1] ? ReadGuestU8(a[1] + i) : 0)) return 0u;
                          return 1u;
                      })));
        struct_vtable = AllocData(40 * 4);
        WriteGuestU32(struct_vtable + 27 * 4, FakeAt(Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; })));
        s = Record(112);
        WriteGuestU32(s, struct_vtable);
        WriteGuestU32(s + 32, 0x40);
        base = Record(64);
        WriteGuestU32(0x385164, base);
        health = Property(kHealth, 2, 3, 4, 0, 0);
        label = Property(kLabel, 13, 1, 12, 12, 0);
        optional = Property(kOptional, 2, 1, 4, 24, 0x2000);
        never = Property(kNever, 2, 1, 4, 28, 0x1000);
        quiet = Property(kQuiet, 2, 1, 4, 32, 0x1000);
        record = Property(0x38, 10, 1, 4, 36, 0);
        WriteGuestU32(record + 36, ReadGuestU32(0x385194));
        uint32_t inner = Record(112);
        WriteGuestU32(inner + 32, kStructName);
        WriteGuestU32(record + 92, inner);
        uint32_t at = s + 56, chain = s + 100;
        for (uint32_t p : {health, label, optional, never, quiet, record}) {
            WriteGuestU32(at, p);
            at = p + 44;
            WriteGuestU32(chain, p);
            chain = p + 76;
        }
        WriteGuestU32(at, 0);  // both lists end
        WriteGuestU32(chain, 0);
        saver = Archive(false);
        loader = Archive(true);
    }
    uint32_t Property(uint32_t name, uint32_t type, uint32_t dimension, uint32_t size, uint32_t offset, uint32_t flags) {
        uint32_t p = Record(112);
        WriteGuestU32(p, property_vtable);
        WriteWords(p + 32, {name, base});
        WriteWords(p + 52, {dimension, size, flags});
        WriteGuestU32(p + 72, offset);
        WriteGuestU32(p + 100, type);
        return p;
    }
    // A record of `size` bytes as constructed: its fields past the header zeroed (no super,
    // no children, no links).
    uint32_t Record(uint32_t size) {
        uint32_t r = AllocData(size);
        for (uint32_t k = 40; k < size; k += 4) WriteGuestU32(r + k, 0);
        return r;
    }
    // Name references (slot 7) move four bytes here.
    uint32_t Archive(bool loading) {
        uint32_t a = MakeArchive(loading, !loading);
        uint32_t vt = ReadGuestU32(a);
        WriteGuestU32(vt + 7 * 4, FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& v) {
                          if (ReadGuestU32(c->ecx + 16)) {
                              uint32_t w = 0;
                              for (int i = 0; i < 4; ++i) w |= uint32_t(archive_bytes.at(archive_read_position++)) << (8 * i);
                              WriteGuestU32(v[0], w);
                          } else {
                              for (int i = 0; i < 4; ++i) archive_bytes.push_back(ReadGuestU8(v[0] + i));
                          }
                          return c->ecx;
                      })));
        return a;
    }
    // One tag in the stream: name, info (type, size code, index bit), size bytes, index.
    void Tag(uint32_t name, uint32_t type, uint32_t size, uint32_t index) {
        for (int i = 0; i < 4; ++i) archive_bytes.push_back(uint8_t(name >> (8 * i)));
        uint32_t code = size == 1 ? 0 : size == 2 ? 0x10 : size == 4 ? 0x20 : size == 12 ? 0x30 : size == 16 ? 0x40 : 0x50;
        archive_bytes.push_back(uint8_t(type | code | (index ? 0x80 : 0)));
        if (code == 0x50) archive_bytes.push_back(uint8_t(size));
        if (index) archive_bytes.push_back(uint8_t(index));
    }
    // A structure tag: the structure's name follows the info byte.
    void StructTag(uint32_t name, uint32_t struct_name) {
        for (int i = 0; i < 4; ++i) archive_bytes.push_back(uint8_t(name >> (8 * i)));
        archive_bytes.push_back(10 | 0x20);
        for (int i = 0; i < 4; ++i) archive_bytes.push_back(uint8_t(struct_name >> (8 * i)));
    }
    void Bytes(std::initializer_list<uint8_t> b) { archive_bytes.insert(archive_bytes.end(), b); }
    void End() { Bytes({0, 0, 0, 0}); }
    uint32_t Text(uint32_t name) { return ReadGuestU32(table + 4 * name) + 12; }
    void Reset() {
        archive_bytes.clear();
        archive_read_position = 0;
        logs.clear();
        element_calls.clear();
    }
    uint32_t table = 0, property_vtable = 0, struct_vtable = 0, s = 0, base = 0, saver = 0, loader = 0;
    uint32_t health = 0, label = 0, optional = 0, never = 0, quiet = 0, record = 0;
    std::vector<std::vector<uint32_t>> logs;
    std::vector<uint32_t> element_calls;
    uint32_t pass_at = 0;   // the value address whose element step an exception passes
};

TEST_F(TaggedTest, SavingAgainstDefaults) {
    uint32_t cls = AllocData(1280), defaults = AllocData(64), data = AllocData(64);
    WriteWords(cls + 1240, {defaults, 36, 36});
    WriteWords(defaults, {7, 8, 9, 0, 0, 0, 0x0b, 0x0c, 0x0d});
    struct Row {
        std::vector<uint32_t> words;   // +0 .. +32 of the data
        uint32_t optional_flag;        // the archive's +28
        uint32_t with_class;
        std::vector<uint32_t> written; // element offsets written, in order
    };
    const Row rows[] = {
        {{7, 8, 9, 0, 0, 0, 0x0b, 0x0c, 0x0d}, 0, 1, {}},            // all defaults: the terminator only
        {{7, 5, 9, 0, 0, 0, 0x0b, 0x0c, 0x0d}, 0, 1, {4}},           // one element of the array differs
        {{1, 8, 2, 0, 0, 0, 0x0e, 0x0c, 0x0d}, 0, 1, {0, 8, 24}},    // flag 0x2000 written while +28 is 0
        {{1, 8, 2, 0, 0, 0, 0x0e, 0x0c, 0x0d}, 1, 1, {0, 8}},        // and left out otherwise; 0x1000 never
        {{7, 0, 9, 0, 0, 0, 0x0b, 0x0c, 0x0d}, 0, 0, {0, 8, 24}},    // no class: compared with zero
    };
    for (const Row& r : rows) {
        Reset();
        for (size_t i = 0; i < r.words.size(); ++i) WriteGuestU32(data + 4 * i, r.words[i]);
        WriteGuestU32(saver + 28, r.optional_flag);
        CallThiscall(kTagged, s, {saver, data, r.with_class ? cls : 0});
        std::vector<uint32_t> written;
        for (uint32_t v : element_calls) written.push_back(v - data);
        EXPECT_EQ(written, r.written);
        ASSERT_GE(archive_bytes.size(), 4u);
        EXPECT_EQ(std::vector<uint8_t>(archive_bytes.end() - 4, archive_bytes.end()), (std::vector<uint8_t>{0, 0, 0, 0}));
        if (r.written.empty()) EXPECT_EQ(archive_bytes.size(), 4u);
        // Read back into zeroed data: the written elements come back.
        std::vector<uint8_t> stream = archive_bytes;
        uint32_t back = AllocData(64);
        archive_read_position = 0;
        WriteGuestU32(loader + 28, r.optional_flag);
        CallThiscall(kTagged, s, {loader, back, 0});
        EXPECT_EQ(archive_read_position, stream.size());
        for (uint32_t off : r.written) EXPECT_EQ(ReadGuestU32(back + off), ReadGuestU32(data + off)) << off;
        EXPECT_TRUE(logs.empty());
    }
    // An element that ends exactly at the defaults' size still uses them; one past it not.
    Reset();
    WriteWords(cls + 1244, {28});
    for (uint32_t i = 0; i < 9; ++i) WriteGuestU32(data + 4 * i, ReadGuestU32(defaults + 4 * i));
    WriteGuestU32(saver + 28, 0);
    CallThiscall(kTagged, s, {saver, data, cls});
    EXPECT_TRUE(element_calls.empty());
    WriteWords(cls + 1244, {27});
    CallThiscall(kTagged, s, {saver, data, cls});
    EXPECT_EQ(element_calls, (std::vector<uint32_t>{data + 24}));
}

TEST_F(TaggedTest, LoadingRules) {
    uint32_t data = AllocData(64);
    const uint32_t full = s + 0x200000;
    WriteGuestU32(table + 4 * (kQuiet + 0x80), ReadGuestU32(table + 4 * kQuiet));   // the same text, no property
    struct Row {
        const char* what;
        std::vector<uint8_t> stream;
        std::vector<std::vector<uint32_t>> logs;   // format then arguments
    };
    auto bytes = [this](auto build) {
        archive_bytes.clear();
        build();
        return archive_bytes;
    };
    const Row rows[] = {
        {"name 0 first", bytes([&] { End(); Tag(kHealth, 2, 4, 0); Bytes({1, 2, 3, 4}); }), {}},
        {"unknown tag, then a known one",
         bytes([&] { Tag(kGhost, 2, 4, 0); Bytes({9, 9, 9, 9}); Tag(kHealth, 2, 4, 2); Bytes({0x44, 0x33, 0x22, 0x11}); End(); }),
         {{0x22af5c, Text(kGhost), full}, {0x22adc0, 4, 2}}},
        {"type differs", bytes([&] { Tag(kHealth, 5, 4, 0); Bytes({9, 9, 9, 9}); End(); }),
         {{0x22af00, Text(kHealth), Text(0x40), 5, 2}, {0x22adc0, 4, 5}}},
        {"index past the dimension", bytes([&] { Tag(kHealth, 2, 4, 3); Bytes({9, 9, 9, 9}); End(); }),
         {{0x22aec0, Text(kHealth), Text(0x40), 3, 3}, {0x22adc0, 4, 2}}},
        {"never serialised", bytes([&] { Tag(kNever, 2, 4, 0); Bytes({9, 9, 9, 9}); End(); }),
         {{0x22ae00, Text(kNever), Text(0x40)}, {0x22adc0, 4, 2}}},
        {"the quiet name", bytes([&] { Tag(kQuiet, 2, 4, 0); Bytes({9, 9, 9, 9}); End(); }), {}},
        {"the quiet name unknown", bytes([&] { Tag(kQuiet + 0x80, 2, 4, 0); Bytes({9, 9, 9, 9}); End(); }),
         {{0x22af5c, Text(kQuiet + 0x80), full}}},
        {"structure names differ", bytes([&] { StructTag(0x38, 0x35); Bytes({9, 9, 9, 9}); End(); }),
         {{0x22ae60, Text(0x38), Text(0x40), Text(0x35), Text(kStructName)}, {0x22adc0, 4, 10}}},
        {"structure names equal", bytes([&] { StructTag(0x38, kStructName); Bytes({6, 0, 0, 0}); End(); }), {}},
        {"8-bit text past the dimension", bytes([&] { Tag(kLabel, 7, 3, 1); Bytes({'a', 'b', 0}); End(); }),
         {{0x22aec0, Text(kLabel), Text(0x40), 1, 1}, {0x22adc0, 3, 7}}},
        {"8-bit text of size 0 into a wide string",
         bytes([&] { Tag(kLabel, 7, 0, 0); Bytes({'H', 0xE9, 0}); Tag(kHealth, 2, 4, 1); Bytes({5, 0, 0, 0}); End(); }),
         {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Reset();
        for (uint32_t i = 0; i < 12; ++i) WriteGuestU32(data + 4 * i, 0);
        archive_bytes = r.stream;
        WriteGuestU32(loader + 28, 0);
        CallThiscall(kTagged, s, {loader, data, 0});
        std::vector<std::vector<uint32_t>> got;
        for (const auto& l : logs) {
            EXPECT_EQ(l[0], 0x10e10e0u);
            EXPECT_EQ(l[1], 767u);
            const uint32_t format = l[2];
            const size_t args = format == 0x22af00 || format == 0x22aec0 || format == 0x22ae60 ? 4 : 2;
            got.push_back(std::vector<uint32_t>(l.begin() + 2, l.begin() + 3 + args));
        }
        EXPECT_EQ(got, r.logs);
    }
    // The last rows' effects: the known tag after the unknown one landed; the text.
    EXPECT_EQ(ReadGuestU32(data + 4), 5u);
    EXPECT_EQ(ReadGuestU32(data + 36), 0u);   // cleared for the text row, which comes after
    EXPECT_EQ(ReadWideText(ReadGuestU32(data + 12)), std::u16string(u"H\u00e9"));
    // An excluded optional property is reported while the archive's +28 is set.
    Reset();
    Tag(kOptional, 2, 4, 0);
    Bytes({9, 9, 9, 9});
    End();
    WriteGuestU32(loader + 28, 1);
    CallThiscall(kTagged, s, {loader, data, 0});
    EXPECT_EQ(logs.size(), 2u);
    EXPECT_EQ(archive_read_position, archive_bytes.size());
}

TEST_F(TaggedTest, LongText8KeepsTheFirst255Characters) {
    uint32_t data = AllocData(64);
    WriteWords(data + 12, {0, 0, 0});  // the label's string, empty before the load
    Reset();
    // A size byte only reaches 255 through code 0x50; a longer value goes as code 0x60.
    for (int i = 0; i < 4; ++i) archive_bytes.push_back(uint8_t(kLabel >> (8 * i)));
    Bytes({7 | 0x60, 0x2c, 0x01});   // 300 bytes
    for (int i = 0; i < 300; ++i) archive_bytes.push_back(uint8_t('a' + i % 26));
    End();
    CallThiscall(kTagged, s, {loader, data, 0});
    EXPECT_EQ(archive_read_position, archive_bytes.size());
    std::u16string text = ReadWideText(ReadGuestU32(data + 12));
    ASSERT_EQ(text.size(), 255u);
    EXPECT_EQ(text[254], u'a' + 254 % 26);
    EXPECT_TRUE(logs.empty());
}

TEST_F(TaggedTest, PlainFormWalksEveryElement) {
    uint32_t data = AllocData(64);
    for (uint32_t flag : {0u, 1u}) {
        Reset();
        WriteGuestU32(saver + 28, flag);
        CallThiscall(kPlain, s, {saver, data});
        std::vector<uint32_t> offsets;
        for (uint32_t v : element_calls) offsets.push_back(v - data);
        EXPECT_EQ(offsets, flag ? (std::vector<uint32_t>{0, 4, 8, 12}) : (std::vector<uint32_t>{0, 4, 8, 12, 24}));
    }
}

// An exception passing an element: the tagged routine's three guards, innermost first:
// the element block's text with the current name and element index (-1 throughout
// loading), the body's text, the routine's text with its frame word (the defaults address
// while saving, 0 while loading); the plain form's text with the structure's full name,
// the current name and element index.
TEST_F(TaggedTest, ExceptionsNameTheElementAndTheRoutine) {
    std::vector<RecordedCall> lines;
    Fake(0x302a0, Recorder(4, &lines));
    uint32_t cls = AllocData(1280), defaults = AllocData(64), data = AllocData(64);
    WriteWords(cls + 1240, {defaults, 36, 36});
    for (uint32_t k = 0; k < 64; k += 4) WriteGuestU32(defaults + k, 0);  // zero values, an empty label
    WriteWords(data, {1, 2, 3, 0, 0, 0});
    pass_at = data + 4;
    CallThiscall(kTagged, s, {saver, data, cls});
    ExpectLines(lines, {{0x229994, 0x22ad30},
                        {0x22ad18, Text(kHealth), 1},
                        {0x229994, 0x22ad78},
                        {0x229994, 0x22ada8},
                        {0x22ad90, defaults}});
    lines.clear();
    Reset();
    Tag(kHealth, 2, 4, 2);
    Bytes({1, 2, 3, 4});
    End();
    pass_at = data + 8;
    CallThiscall(kTagged, s, {loader, data, cls});
    ExpectLines(lines, {{0x229994, 0x22ad30},
                        {0x22ad18, Text(kHealth), 0xFFFFFFFF},
                        {0x229994, 0x22ad78},
                        {0x229994, 0x22ada8},
                        {0x22ad90, 0}});
    lines.clear();
    Reset();
    pass_at = data + 12;   // the label, after the three elements of Health
    CallThiscall(kPlain, s, {saver, data});
    ExpectLines(lines, {{0x229994, 0x22acec}, {0x22acd4, s + 0x200000, Text(kLabel), 0}});
    lines.clear();
    Reset();
    pass_at = data + 8;
    CallThiscall(kPlain, s, {saver, data});
    ExpectLines(lines, {{0x229994, 0x22acec}, {0x22acd4, s + 0x200000, Text(kHealth), 2}});
    // Before the first property (no fields of its own; the step to the super structure
    // passes the exception): the plain form's name index and element index are still 0,
    // whatever the stack held (the call's fresh frame holds the fill pattern).
    lines.clear();
    Reset();
    uint32_t bare_vtable = AllocData(40 * 4), bare = Record(112);
    WriteGuestU32(bare_vtable + 27 * 4, FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                      PassHostGuards(c);
                      return 0u;
                  })));
    WriteGuestU32(bare, bare_vtable);
    CallThiscall(kPlain, bare, {saver, data});
    ExpectLines(lines, {{0x229994, 0x22acec}, {0x22acd4, bare + 0x200000, Text(0), 0}});
    // While the bytes of a value that is skipped are read and dropped: the skip reads into
    // a scratch byte of the frame and leaves the element block's guard intact.
    lines.clear();
    Reset();
    Tag(kGhost, 2, 4, 0);
    Bytes({0x77, 0x77, 0x77, 0x77});
    End();
    WriteGuestU32(ReadGuestU32(loader) + 4, FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                      for (uint32_t i = 0; i < a[1]; ++i) WriteGuestU8(a[0] + i, archive_bytes.at(archive_read_position++));
                      if (archive_read_position == 7) PassHostGuards(c);   // the value's second byte
                      return c->ecx;
                  })));
    CallThiscall(kTagged, s, {loader, data, 0});
    ExpectLines(lines, {{0x229994, 0x22ad30},
                        {0x22ad18, Text(kGhost), 0xFFFFFFFF},
                        {0x229994, 0x22ad78},
                        {0x229994, 0x22ada8},
                        {0x22ad90, 0}});
}

}  // namespace TW_TEST_FILE_ID
