// The property text writer over a recording device, a recording engine log, path names,
// a field iterator that walks a class's fields then its super class's, and field text
// routines that answer per element.
#include <map>
#include <set>
#include <string>

#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kWriter = 0x78500, kLogf = 0x2f910, kLog = 0x2f880, kPathName = 0x36b10, kIteratorNext = 0x154d0,
                   kCast100A = 0x368d0, kNameEntries = 0x381030, kEngineLog = 0x296190, kBaseGlobal = 0x447f68;
constexpr uint32_t kLogLine = 0x244318, kHeader = 0x2442e8, kIndexText = 0x2368d8, kSeparator = 0x23485c,
                   kValue = 0x2442dc, kClosing = 0x2442d4, kNoObject = 0x22f750;

struct WriterTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        names = AllocData(4 * 64);
        WriteWords(kNameEntries, {names});
        WriteWords(kEngineLog, {0x10C0DE00});
        device = AllocData(16);
        base = AllocData(1300);
        WriteWords(kBaseGlobal, {base});
        super_class = AllocData(1300);
        own_class = AllocData(1300);
        // The chain own -> super -> 0, each with an empty field list.
        for (uint32_t c : {base, super_class, own_class}) {
            WriteGuestU32(c + 40, 0);
            WriteGuestU32(c + 56, 0);
        }
        WriteWords(own_class + 40, {super_class});
        WriteWords(own_class + 1240, {0x0B10C124});
        object = AllocData(2000);
        WriteWords(object + 36, {own_class});
        WriteWords(object + 32, {Name("Thing")});
        WriteWords(object + 940, {0x100});
        text_vtable = AllocData(4 * 40);
        WriteWords(text_vtable + 4 * 35, {FakeAt(Stdcall(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(a[2], object);
                       EXPECT_EQ(a[3], 0x0B10C124u);
                       EXPECT_EQ(a[4], 0u);
                       const uint32_t index = a[0];
                       text_buffers.push_back(a[1]);
                       const auto& answers = text_answers[c->ecx];
                       if (index >= answers.size() || !answers[index]) return 0u;
                       WriteText(a[1], "v" + std::to_string(index));
                       return 1u;
                   }))});
        Fake(kLogf, [this](GuestContext* g) {
            std::vector<uint32_t> args;
            for (uint32_t i = 0; i < 4; ++i) args.push_back(ReadGuestU32(g->esp + 4 + 4 * i));
            lines.push_back(args);
            g->esp += 4;
        });
        Fake(kLog, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 lines.push_back({c->ecx, 0x106, a[0]});
                 return 0u;
             }));
        Fake(kPathName, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a, (std::vector<uint32_t>{0, 0}));
                 return c->ecx + 0x7A000000;  // a text per object, told apart
             }));
        // Settles on a field: walks on into the super class at each list end.
        Fake(kIteratorNext, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
                 while (ReadGuestU32(c->ecx + 4) == 0) {
                     const uint32_t super = ReadGuestU32(ReadGuestU32(c->ecx) + 40);
                     WriteGuestU32(c->ecx, super);
                     if (super == 0) break;
                     WriteGuestU32(c->ecx + 4, ReadGuestU32(super + 56));
                 }
                 return c->ecx;
             }));
        Fake(kCast100A, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 return reference_fields.count(a[0]) ? a[0] : 0u;
             }));
    }
    uint32_t Name(const std::string& text) {
        const uint32_t entry = AllocData(64);
        WriteText(entry + 12, text);
        WriteGuestU32(names + 4 * name_count, entry);
        return name_count++;
    }
    uint32_t NameText(uint32_t o) { return ReadGuestU32(names + 4 * ReadGuestU32(o + 32)) + 12; }
    // A field of `owner`, appended to its list.
    uint32_t Field(uint32_t owner, const std::string& name, int32_t count, uint32_t flags, std::vector<bool> answers,
                   uint32_t offset = 0, uint32_t element = 4) {
        const uint32_t f = AllocData(100);
        WriteWords(f, {text_vtable});
        WriteWords(f + 32, {Name(name)});
        WriteWords(f + 52, {static_cast<uint32_t>(count), element, flags});
        WriteWords(f + 72, {offset});
        WriteGuestU32(f + 44, 0);  // the list's last
        text_answers[f] = answers;
        uint32_t at = owner + 56;
        while (ReadGuestU32(at) != 0) at = ReadGuestU32(at) + 44;
        WriteGuestU32(at, f);
        return f;
    }
    std::vector<std::vector<uint32_t>> DeviceLines() {
        std::vector<std::vector<uint32_t>> v;
        for (const auto& l : lines)
            if (l[0] == device) v.push_back(l);
        return v;
    }
    uint32_t device = 0, base = 0, super_class = 0, own_class = 0, object = 0, text_vtable = 0, names = 0,
             name_count = 1;
    std::map<uint32_t, std::vector<bool>> text_answers;
    std::set<uint32_t> reference_fields;
    std::vector<std::vector<uint32_t>> lines;
    std::vector<uint32_t> text_buffers;
};

TEST_F(WriterTest, WithoutTheTextBitOnlyTheEngineLogLine) {
    Field(own_class, "Size", 1, 0x10000, {true});
    WriteWords(object + 940, {0xFFFFFEFF});
    CallThiscall(kWriter, object, {device});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(std::vector<uint32_t>(lines[0].begin(), lines[0].begin() + 3),
              (std::vector<uint32_t>{0x10C0DE00, kLogLine, own_class + 0x7A000000}));
}

TEST_F(WriterTest, CountsMarksAnswersAndSuperClassFieldsLast) {
    const uint32_t size = Field(own_class, "Size", 1, 0x10000, {true});
    Field(own_class, "None", 0, 0x10000, {true});
    Field(own_class, "Negative", -1, 0x10000, {true});
    const uint32_t three = Field(own_class, "Three", 3, 0x10000 | 0x1, {true, true, true});
    Field(own_class, "Unmarked", 2, 0xFFFEFFFF, {true, true});
    const uint32_t gaps = Field(own_class, "Gaps", 2, 0x10000, {false, true});
    const uint32_t inherited = Field(super_class, "Inherited", 1, 0x10000, {true});
    CallThiscall(kWriter, object, {device});
    std::vector<std::vector<uint32_t>> want = {{device, kHeader, own_class + 0x7A000000, NameText(object)}};
    auto element = [&](uint32_t field, int32_t index, bool array) {
        want.push_back({device, 0x106, NameText(field)});
        if (array) want.push_back({device, kIndexText, static_cast<uint32_t>(index)});
        want.push_back({device, 0x106, kSeparator});
        want.push_back({device, kValue});
    };
    element(size, 0, false);
    for (int i = 0; i < 3; ++i) element(three, i, true);
    element(gaps, 1, true);
    element(inherited, 0, false);
    want.push_back({device, kClosing});
    std::vector<std::vector<uint32_t>> got = DeviceLines();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::vector<uint32_t>(got[i].begin(), got[i].begin() + want[i].size()), want[i]);
    }
    EXPECT_EQ(lines.front()[1], kLogLine);
}

TEST_F(WriterTest, ActorReferencesWriteTheNameOrTheNoObjectText) {
    const uint32_t actor_class = AllocData(1300);
    WriteWords(actor_class + 40, {base});
    const uint32_t other = AllocData(64);
    WriteWords(other + 32, {Name("Other")});
    const uint32_t refs = Field(own_class, "Refs", 2, 0x10000, {true, true}, 700, 8);
    WriteWords(refs + 92, {actor_class});
    reference_fields.insert(refs);
    const uint32_t between = AllocData(64);
    WriteWords(between + 32, {Name("Between")});
    WriteWords(object + 700, {other, between, 0, 0});  // element 1 at +708 (the size is 8) holds 0
    const uint32_t plain_refs = Field(own_class, "PlainRefs", 1, 0x10000, {true}, 800);
    const uint32_t stranger = AllocData(1300);
    WriteGuestU32(stranger + 40, 0);
    WriteWords(plain_refs + 92, {stranger});  // not of actor_base's family
    reference_fields.insert(plain_refs);
    WriteWords(object + 800, {other});
    CallThiscall(kWriter, object, {device});
    std::vector<uint32_t> values;
    for (const auto& l : DeviceLines())
        if (l[1] == kValue) values.push_back(l[2]);
    ASSERT_EQ(values.size(), 5u);
    EXPECT_EQ(values[0], NameText(other));
    EXPECT_EQ(values[2], kNoObject);
    ASSERT_FALSE(text_buffers.empty());
    EXPECT_EQ(values[1], text_buffers[0]);  // the buffer the text routine filled, each time
    EXPECT_EQ(values[1], values[3]);
    EXPECT_EQ(values[4], values[1]);
    EXPECT_EQ(ReadGuestU32(kBaseGlobal), base);
}

}  // namespace TW_TEST_FILE_ID
