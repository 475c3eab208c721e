// Making an object from a file through converters: the automatic choice by class and
// priority, byte, text and no-file converters, a given converter, and the failure message.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine/memory/guard_pair_check.h"
#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace {

constexpr uint32_t kCreate = 0x12cc0, kConverterGlobal = 0x2f525c, kEmptyText = 0x2298a8;

struct FromFileTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        WriteWideText(kEmptyText, u"");
        names = AllocData(64 * 4);
        WriteGuestU32(0x381030, names);
        base_class = Class(0);
        WriteGuestU32(kConverterGlobal, base_class);
        WriteGuestU32(0x2f5a6c, Class(0));  // the metaclass
        WriteGuestU32(0x296190, 0x10c0);
        WriteGuestU32(0x2961a4, 0xF11E);
        wanted = Class(0);
        objects = AllocData(64 * 4);
        WriteGuestU32(0x38511c, objects);
        WriteGuestU32(0x385120, 0);
        Fake(0x12150, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
                 WriteGuestU32(c->ecx, 0);
                 WriteGuestU32(c->ecx + 4, 0);
                 return c->ecx;
             }));
        Fake(0x11e10, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
                 WriteGuestU32(c->ecx + 4, ReadGuestU32(c->ecx + 4) + 1);
                 return c->ecx;
             }));
        // object_construct makes a converter whose flags come from its class's defaults.
        Fake(0x3e960, Cdecl(6, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 uint32_t o = AllocData(104);
                 uint32_t defaults = ReadGuestU32(a[0] + 1240);
                 WriteWords(o, {converter_vtable});
                 WriteWords(o + 36, {a[0], ReadGuestU32(defaults + 40)});
                 WriteWords(o + 96, {ReadGuestU32(defaults + 96), ReadGuestU32(defaults + 100)});
                 constructed.push_back(o);
                 return o;
             }));
        Fake(0x365f0, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0x7a4e5u; }));
        Fake(0x13660, Cdecl(2, [](GuestContext*, const std::vector<uint32_t>& a) {  // wcs_compare_nocase
                 return ReadGuestWideText(a[0]) == ReadGuestWideText(a[1]) ? 0u : 1u;
             }));
        Fake(0x2f8b0, Recorder(8, &events));
        Fake(0x2f910, Recorder(3, &messages));
        Fake(0x318d0, Cdecl(3, [](GuestContext*, const std::vector<uint32_t>&) { return 0x7e7700u; }));
        Fake(0x30460, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>& a) { return a[0] + 2; }));
        Fake(0x3c130, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 field_lists.push_back({c->ecx, a[0]});
                 return 0u;
             }));
        Fake(0x4b150, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
        for (uint32_t a : {0x11f40u, 0x11e90u, 0x12c10u})
            Fake(a, Stdcall(0, [this, a](GuestContext* c, const std::vector<uint32_t>&) {
                     destroyed.push_back(a);
                     return 0u;
                 }));
        // Files: "pic.bmp" holds bytes, "note.txt" text, "blank.txt" no characters.
        Fake(0x31c00, Cdecl(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 std::u16string name = ReadGuestWideText(a[1]);
                 if (name != u"pic.bmp") return 0u;
                 WriteWords(a[0] + 4, {3, 3});
                 guest::CallThiscall(c, 0x31c00, 0x30330u, a[0], 1u);
                 for (uint32_t i = 0; i < 3; ++i) WriteGuestU8(ReadGuestU32(a[0]) + i, 'a' + i);
                 return 1u;
             }));
        Fake(0x31dc0, Cdecl(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 std::u16string name = ReadGuestWideText(a[1]);
                 if (name == u"blank.txt") return 1u;
                 if (name != u"note.txt") return 0u;
                 WriteWords(a[0] + 4, {3, 3});
                 guest::CallThiscall(c, 0x31dc0, 0x30330u, a[0], 2u);
                 WriteGuestWideText(ReadGuestU32(a[0]), u"hi");
                 return 1u;
             }));
        // Converter slots: 3 deletes, 22 and 23 convert text and bytes, 24 needs no file.
        converter_vtable = AllocData(32 * 4);
        WriteGuestU32(converter_vtable + 3 * 4, FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) {
                          deleted.push_back(c->ecx);
                          return c->ecx;
                      })));
        for (uint32_t slot : {22u, 23u})
            WriteGuestU32(converter_vtable + slot * 4, FakeAt(Stdcall(9, [this, slot](GuestContext* c, const std::vector<uint32_t>& a) {
                              uint32_t cursor = ReadGuestU32(a[6]);
                              conversions.push_back({slot, c->ecx, a[5], cursor, a[7] - cursor});
                              if (slot == 23) bytes_seen = {ReadGuestU8(cursor), ReadGuestU8(a[7])};
                              return answer.count(c->ecx) ? answer[c->ecx] : 0u;
                          })));
        WriteGuestU32(converter_vtable + 24 * 4, FakeAt(Stdcall(6, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          conversions.push_back({24, c->ecx, a[0], a[5], 0});
                          return answer.count(c->ecx) ? answer[c->ecx] : 0u;
                      })));
    }
    static std::u16string ReadGuestWideText(uint32_t a) {
        std::u16string s;
        for (uint16_t ch; (ch = ReadGuestU16(a + 2 * s.size())) != 0;) s += static_cast<char16_t>(ch);
        return s;
    }
    static void WriteGuestWideText(uint32_t a, std::u16string_view s) {
        for (size_t i = 0; i <= s.size(); ++i) WriteGuestU16(a + 2 * i, i < s.size() ? s[i] : 0);
    }
    // A class with a name index of its own, whose name-table entry holds its own text.
    uint32_t Class(uint32_t parent) {
        uint32_t c = AllocData(1280);
        WriteWords(c + 40, {parent});
        uint32_t entry = AllocData(48);
        WriteWideText(entry + 12, u"Class" + std::u16string(1, static_cast<char16_t>(u'A' + name_count)));
        WriteGuestU32(names + 4 * (++name_count), entry);
        WriteGuestU32(c + 32, name_count);
        name_text[c] = entry + 12;
        return c;
    }
    // A converter class producing `makes`, with flags and priority in its defaults.
    uint32_t ConverterClass(uint32_t makes, uint32_t flags, int32_t priority) {
        uint32_t c = Class(base_class);
        uint32_t vt = AllocData(32 * 4), defaults = AllocData(104);
        WriteGuestU32(vt + 26 * 4, FakeAt(Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 104u; })));
        WriteWords(c, {vt});
        WriteWords(defaults + 40, {makes});
        WriteWords(defaults + 96, {flags, static_cast<uint32_t>(priority)});
        WriteWords(c + 1240, {defaults, 104});
        uint32_t n = ReadGuestU32(0x385120);
        WriteGuestU32(objects + 4 * n, c);
        WriteGuestU32(0x385120, n + 1);
        return c;
    }
    uint32_t Name(std::u16string_view text) {
        uint32_t a = AllocData(64);
        WriteWideText(a, text);
        return a;
    }
    uint32_t Create(uint32_t file, uint32_t converter = 0) {
        return CallCdecl(kCreate, {wanted, 0x0e7, 0x33, 0x44, file, 0xBAD, converter, 0x9a4a, 0xde7});
    }
    uint32_t ClassOf(uint32_t c) { return ReadGuestU32(c + 36); }
    // A converter the caller names: its class, the class it makes and its flags.
    uint32_t Given(uint32_t makes, uint32_t flags = 0) {
        uint32_t g = AllocData(104);
        WriteWords(g, {converter_vtable});
        WriteWords(g + 36, {Class(base_class), makes});
        WriteWords(g + 96, {flags, 0});
        return g;
    }
    // The routine's frame as its prologue leaves it: esi = the class argument, edi = the
    // converter argument, ebx = 0, the list at ebp-52 empty.
    void OpenFrame(uint32_t file, uint32_t converter) {
        PrepareCall({wanted, 0x0e7, 0x33, 0x44, file, 0xBAD, converter, 0x9a4a, 0xde7});
        guest::GuardFrameEnter(&ctx, 0x1995b0, 0x40);
        ctx.esi = wanted;
        ctx.edi = converter;
        ctx.ebx = 0;
        WriteWords(ctx.ebp - 52, {0, 0, 0});
    }
    // The list holding one converter, as the loop over it sees it.
    void ListOf(uint32_t converter) {
        uint32_t data = AllocData(4);
        WriteWords(data, {converter});
        WriteWords(ctx.ebp - 52, {data, 1, 1});
    }
    void ExpectFinished(uint32_t expected) {
        EXPECT_EQ(ctx.eax, expected);
        EXPECT_EQ(ctx.esp, kStackTop - 36);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
    }
    struct Conversion {
        uint32_t slot, converter, arg, cursor, span;
        bool operator==(const Conversion&) const = default;
    };
    uint32_t base_class = 0, wanted = 0, objects = 0, names = 0, name_count = 0, converter_vtable = 0;
    std::vector<uint32_t> constructed, deleted, destroyed;
    std::vector<RecordedCall> events, messages;
    std::vector<std::pair<uint32_t, uint32_t>> field_lists;
    std::vector<Conversion> conversions;
    std::map<uint32_t, uint32_t> answer;
    std::map<uint32_t, uint32_t> name_text;  // class -> its name text
    std::vector<uint8_t> bytes_seen;
};

TEST_F(FromFileTest, AutomaticChoiceByPriorityAndKind) {
    uint32_t bytes = ConverterClass(wanted, 0, 5), text = ConverterClass(wanted, 8, 2);
    uint32_t none = ConverterClass(wanted, 1, 1);
    ConverterClass(wanted, 0, -1);                       // never chosen
    ConverterClass(Class(0), 0, 0);                      // makes another class
    uint32_t result = AllocData(64);
    WriteWords(result + 36, {wanted});
    // The byte converter answers; the text one (tried first) does not.
    auto create = [&](uint32_t file) {
        constructed.clear(), deleted.clear(), conversions.clear(), events.clear(), answer.clear();
        return file;
    };
    uint32_t file = create(Name(u"pic.bmp"));
    // The converters are made in the walk; answer for the byte one once it exists.
    Fake(0x3c130, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             field_lists.push_back({c->ecx, a[0]});
             if (ClassOf(c->ecx) == bytes) answer[c->ecx] = result;
             return 0u;
         }));
    EXPECT_EQ(Create(file), result);
    ASSERT_EQ(constructed.size(), 3u);
    EXPECT_EQ(ClassOf(constructed[0]), bytes);
    EXPECT_EQ(ClassOf(constructed[1]), text);
    EXPECT_EQ(ClassOf(constructed[2]), none);
    // Tried in priority order: no-file (skipped for a named file), text (file unreadable), bytes.
    ASSERT_EQ(conversions.size(), 1u);
    EXPECT_EQ(conversions[0].slot, 23u);
    EXPECT_EQ(conversions[0].arg, file + 2);
    EXPECT_EQ(conversions[0].span, 3u);  // the end addresses the appended 0
    EXPECT_EQ(bytes_seen, (std::vector<uint8_t>{'a', 0}));
    // Each log names the wanted class and the converter's class by their name texts.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].args, (std::vector<uint32_t>{0x10c0, 712, 0x229e88, name_text[wanted], name_text[text], 0, 1, file}));
    EXPECT_EQ(events[1].args, (std::vector<uint32_t>{0x10c0, 712, 0x229e30, name_text[wanted], name_text[bytes], 0, 0, file}));
    EXPECT_EQ(deleted.size(), 3u);
    EXPECT_TRUE(messages.empty());

    // An empty name reaches only the no-file converter, through slot 24.
    conversions.clear(), deleted.clear(), constructed.clear(), events.clear();
    Fake(0x3c130, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>&) {
             if (ClassOf(c->ecx) == none) answer[c->ecx] = result;
             return 0u;
         }));
    EXPECT_EQ(Create(Name(u"")), result);
    ASSERT_EQ(conversions.size(), 1u);
    EXPECT_EQ(conversions[0].slot, 24u);
    EXPECT_EQ(conversions[0].arg, wanted);
    EXPECT_EQ(conversions[0].cursor, 0xde7u);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].args[2], 0x229ee0u);
    EXPECT_EQ(events[0].args[4], name_text[none]);
    EXPECT_EQ(events[0].args[5], 1u);
}

TEST_F(FromFileTest, TextFilesAGivenConverterAndFailure) {
    uint32_t text = ConverterClass(wanted, 8, 0);
    (void)text;
    // A text file: the cursor is its text, the end its terminator; an empty one uses the
    // empty text with the end equal to the cursor. Nothing answers: the failure message.
    // The reallocations seen by the allocator, with the state byte and the text's count and
    // max: the list's append (1), the load (2), the release with both words cleared (3).
    const uint32_t vtable = ReadGuestU32(ReadGuestU32(0x2961a0)), real_realloc = ReadGuestU32(vtable + 4);
    std::vector<std::vector<uint32_t>> reallocs;
    WriteGuestU32(vtable + 4, FakeAt([&, real_realloc](GuestContext* g) {
                      const uint32_t frame = ReadGuestU32(ReadGuestU32(g->fs_base)) + 12;  // outside the reallocation's own
                      reallocs.push_back({ReadGuestU8(frame - 4), ReadGuestU32(frame - 72), ReadGuestU32(frame - 68)});
                      LookupGuestFunction(real_realloc)(g);
                  }));
    EXPECT_EQ(Create(Name(u"note.txt")), 0u);
    WriteGuestU32(vtable + 4, real_realloc);
    ASSERT_EQ(reallocs.size(), 3u);
    EXPECT_EQ(reallocs[0][0], 1u);
    EXPECT_EQ(reallocs[1][0], 2u);
    EXPECT_EQ(reallocs[2], (std::vector<uint32_t>{3, 0, 0}));
    ASSERT_EQ(conversions.size(), 1u);
    EXPECT_EQ(conversions[0].slot, 22u);
    EXPECT_EQ(conversions[0].span, 4u);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].args[0], 0xde7u);
    EXPECT_EQ(messages[0].args[1], 0x7e7700u);
    EXPECT_EQ(messages[0].return_address, 0x132a3u);
    conversions.clear();
    Create(Name(u"blank.txt"));
    ASSERT_EQ(conversions.size(), 1u);
    EXPECT_EQ(conversions[0].cursor, kEmptyText);
    EXPECT_EQ(conversions[0].span, 0u);
    // A given converter is used alone and never deleted.
    uint32_t given = AllocData(104);
    WriteWords(given, {converter_vtable});
    WriteWords(given + 36, {Class(base_class), wanted});
    WriteWords(given + 96, {0, 0});
    constructed.clear(), deleted.clear(), conversions.clear();
    uint32_t result = AllocData(64);
    WriteWords(result + 36, {wanted});
    answer[given] = result;
    EXPECT_EQ(Create(Name(u"pic.bmp"), given), result);
    EXPECT_TRUE(constructed.empty());
    EXPECT_TRUE(deleted.empty());
    answer.clear();
    EXPECT_EQ(Create(Name(u"pic.bmp"), given), 0u);
    EXPECT_TRUE(deleted.empty());
    EXPECT_TRUE(asserts.empty());
}

}  // namespace

namespace {

// Secondary entries, each with the frame and registers of its place: esi = the class
// argument, edi = the converter argument, ebx = the converter index, the list at ebp-52.
TEST_F(FromFileTest, SecondaryEntries) {
    uint32_t given = AllocData(104);
    WriteWords(given, {converter_vtable});
    WriteWords(given + 36, {Class(base_class), wanted});
    WriteWords(given + 96, {0, 0});  // flags and priority
    uint32_t result = AllocData(64);
    WriteWords(result + 36, {wanted});
    uint32_t file = Name(u"pic.bmp");
    auto open = [&](uint32_t converter) { OpenFrame(file, converter); };
    auto finish = [&](uint32_t expected) { ExpectFinished(expected); };
    // 0x12d11: the state store and the branch on ZF (clear: the given converter).
    answer[given] = result;
    open(given);
    ctx.zf = 0;
    LookupGuestFunction(0x12d11)(&ctx);
    finish(result);
    EXPECT_EQ(conversions.size(), 1u);
    EXPECT_TRUE(deleted.empty());
    // 0x12f68: the flags read for converter 0 of a list holding the given one.
    auto list_of_given = [&] { ListOf(given); };
    open(given);
    list_of_given();
    conversions.clear();
    LookupGuestFunction(0x12f68)(&ctx);
    finish(result);
    EXPECT_EQ(conversions.size(), 1u);
    // 0x13178 and 0x1317d: the test of R and the branch on ZF.
    open(given);
    list_of_given();
    WriteGuestU32(ctx.ebp - 20, result);
    LookupGuestFunction(0x13178)(&ctx);
    finish(result);
    open(given);
    list_of_given();
    ctx.zf = 1;  // R was 0: next converter, none left, the failure
    messages.clear();
    LookupGuestFunction(0x1317d)(&ctx);
    finish(0);
    EXPECT_EQ(messages.size(), 1u);
    // 0x132a9: the failure tail from the state store.
    open(given);
    destroyed.clear();
    LookupGuestFunction(0x132a9)(&ctx);
    finish(0);
    EXPECT_EQ(destroyed, (std::vector<uint32_t>{0x12c10}));
    // 0x13228: the deletion loop of the success path with ebx = 1 (the first already gone).
    uint32_t c0 = AllocData(104), c1 = AllocData(104);
    WriteWords(c0, {converter_vtable});
    WriteWords(c1, {converter_vtable});
    open(0);
    uint32_t data = AllocData(8);
    WriteWords(data, {c0, c1});
    WriteWords(ctx.ebp - 52, {data, 2, 2});
    WriteGuestU32(ctx.ebp - 20, result);
    ctx.ebx = 1;
    deleted.clear();
    LookupGuestFunction(0x13228)(&ctx);
    finish(result);
    EXPECT_EQ(deleted, (std::vector<uint32_t>{c1}));
    // Entered at the load, the loop deletes the entry at ebx before it tests the count.
    uint32_t c2 = AllocData(104);
    WriteWords(c2, {converter_vtable});
    open(0);
    data = AllocData(12);
    WriteWords(data, {c0, c1, c2});
    WriteWords(ctx.ebp - 52, {data, 2, 2});
    WriteGuestU32(ctx.ebp - 20, result);
    ctx.ebx = 2;
    deleted.clear();
    LookupGuestFunction(0x13228)(&ctx);
    finish(result);
    EXPECT_EQ(deleted, (std::vector<uint32_t>{c2}));
    // 0x132d0: the rethrow funclet from the push of the slot address (ecx), eax = the text;
    // the throw information is on the stack already. Both are taken as they are: ecx and
    // the word on the stack differ from the slot's address and the text pointer's
    // information, while the text still goes into the slot at ebp-0x24.
    uint32_t frame = kStackTop - 0x300, entry_esp = frame - 0x100;
    WriteGuestU32(entry_esp, 0x71f0e4);
    WriteGuestU32(frame - 0x24, 0);
    ctx.eax = 0x7e87;
    ctx.ecx = frame - 0x5c;
    GuestThrowReachedHost t = EnterUntilThrow(0x132d0, frame, entry_esp);
    EXPECT_EQ(t.object, frame - 0x5c);
    EXPECT_EQ(t.throw_info, 0x71f0e4u);
    EXPECT_EQ(ReadGuestU32(frame - 0x24), 0x7e87u);
    EXPECT_EQ(t.return_address, 0x132d9u);
    EXPECT_EQ(ctx.esp, entry_esp - 8);  // ecx and the return address, nothing pushed again
}

// The base class's own routines and the destructor's entry at +72.
TEST_F(FromFileTest, BaseClassRoutines) {
    std::vector<std::pair<uint32_t, uint32_t>> steps;
    std::vector<uint32_t> states;  // the destructor's frame state at each step
    auto note = [&](uint32_t a) {
        return Stdcall(0, [&, a](GuestContext* c, const std::vector<uint32_t>&) {
            steps.push_back({a, c->ecx});
            states.push_back(ReadGuestU32(ReadGuestU32(c->fs_base) + 8));
            return 0u;
        });
    };
    for (uint32_t a : {0x36b00u, 0x36cb0u, 0x122a0u, 0x12000u, 0x39020u}) Fake(a, note(a));
    std::vector<RecordedCall> frees;
    Fake(0x11a40, Recorder(2, &frees));
    uint32_t o = AllocData(104);
    for (uint32_t i = 0; i < 26; ++i) WriteGuestU32(o + 4 * i, 0xA5A5A5A5);
    EXPECT_EQ(CallThiscall(0x13300, o), o);
    EXPECT_EQ(ReadGuestU32(o), 0x229f60u);
    EXPECT_EQ(ReadWords(o + 48, 10), (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0xA5A5A5A5}));
    ctx.zf = 0;
    EXPECT_EQ(CallThiscall(0x13330, o, {1, 2, 3, 4, 5, 6, 7, 8, 9}), 0u);
    EXPECT_EQ(ctx.zf, 1u);
    steps.clear(), states.clear();
    EXPECT_EQ(CallThiscall(0x13340, o, {0}), o);
    EXPECT_EQ(steps, (std::vector<std::pair<uint32_t, uint32_t>>{
                         {0x36cb0, o}, {0x122a0, o + 84}, {0x12000, o + 72}, {0x12000, o + 60}, {0x12000, o + 48},
                         {0x39020, o}}));
    EXPECT_EQ(states, (std::vector<uint32_t>{4, 3, 2, 1, 0, 0xFFFFFFFF}));
    EXPECT_TRUE(frees.empty());
    CallThiscall(0x13340, o, {1});
    ASSERT_EQ(frees.size(), 1u);
    EXPECT_EQ(frees[0].args, (std::vector<uint32_t>{o, 104}));
    // 0x1339f: the frame is built; eax steps down and +72 (ecx) goes first.
    PrepareCall({});
    uint32_t head = ReadGuestU32(kpcr);
    guest::Push(&ctx, 0xFFFFFFFF);
    guest::Push(&ctx, 0x1995f4);
    guest::Push(&ctx, head);
    WriteGuestU32(kpcr, ctx.esp);
    guest::Push(&ctx, o);
    guest::Push(&ctx, kSentinelEsi);
    ctx.esi = o;
    ctx.ecx = o + 72;
    ctx.eax = 10;
    steps.clear();
    LookupGuestFunction(0x1339f)(&ctx);
    EXPECT_EQ(steps.front(), (std::pair<uint32_t, uint32_t>{0x12000, o + 72}));
    EXPECT_EQ(steps.size(), 4u);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
}

}  // namespace

namespace {

// Every broken expectation is reported and the routine goes on: a given converter that makes
// an unrelated class (66), a result of another class (126), the class argument 0 (59, first;
// the chain checks against a class of 0 are not pinned here), defaults of another size than
// slot 26 gives (491).
TEST_F(FromFileTest, ReportsAndGoesOn) {
    uint32_t file = Name(u"pic.bmp"), other = Class(0);
    auto expect_report = [&](uint32_t expression, uint32_t file_text, uint32_t line, uint32_t return_address,
                             bool alone = true) {
        ASSERT_FALSE(asserts.empty());
        if (alone) EXPECT_EQ(asserts.size(), 1u);
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{expression, file_text, line}));
        EXPECT_EQ(asserts[0].return_address, return_address);
        asserts.clear();
    };
    uint32_t result = AllocData(64), stranger = AllocData(64);
    WriteWords(result + 36, {wanted});
    WriteWords(stranger + 36, {other});
    uint32_t unrelated = Given(other);
    answer[unrelated] = result;
    EXPECT_EQ(Create(file, unrelated), result);
    expect_report(0x229f30, 0x229d84, 66, 0x12d3e);
    uint32_t given = Given(wanted);
    answer[given] = stranger;
    EXPECT_EQ(Create(file, given), stranger);
    expect_report(0x229e18, 0x229d84, 126, 0x131af);
    const uint32_t saved = wanted;
    wanted = 0;
    EXPECT_EQ(Create(file, given), stranger);
    expect_report(0x229c98, 0x229d84, 59, 0x12cfe, false);
    wanted = saved;
    uint32_t c = ConverterClass(wanted, 0, 3);
    WriteGuestU32(c + 1244, 100);  // its slot 26 gives 104
    conversions.clear();
    EXPECT_EQ(Create(file), 0u);
    expect_report(0x229bfc, 0x229c20, 491, 0x12df9);
    ASSERT_EQ(constructed.size(), 1u);
    EXPECT_EQ(ClassOf(constructed[0]), c);
    EXPECT_EQ(conversions.size(), 1u);
}

// The log line of a no-file converter carries its flag bits 0 and 3 (bit 4 beside them
// must not show), with the class names and the empty file name.
TEST_F(FromFileTest, NoFileLogCarriesFlagBitsZeroAndThree) {
    const uint32_t empty_name = Name(u"");
    for (uint32_t flags : {0x09u, 0x11u}) {
        SCOPED_TRACE(flags);
        events.clear();
        const uint32_t given = Given(wanted, flags);
        Create(empty_name, given);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].args[2], 0x229ee0u);
        EXPECT_EQ(events[0].args[5], 1u);
        EXPECT_EQ(events[0].args[6], flags == 0x09 ? 1u : 0u);
        EXPECT_EQ(events[0].args[7], empty_name);
    }
}

// Each growth or release of the routine's own arrays returns inside it: the list's append
// (automatic and given), the byte file's appended 0 and the text's release.
TEST_F(FromFileTest, ArrayReallocationsReturnInsideTheRoutine) {
    const uint32_t vtable = ReadGuestU32(ReadGuestU32(0x2961a0)), real_realloc = ReadGuestU32(vtable + 4);
    std::vector<uint32_t> returns;  // dyn_array_realloc's return address: its frame's ebp + 4
    WriteGuestU32(vtable + 4, FakeAt([&, real_realloc](GuestContext* g) {
                      returns.push_back(ReadGuestU32(ReadGuestU32(g->fs_base) + 16));
                      LookupGuestFunction(real_realloc)(g);
                  }));
    ConverterClass(wanted, 8, 0);
    Create(Name(u"note.txt"));  // the loader's own growth returns into the loader fake
    EXPECT_EQ(returns, (std::vector<uint32_t>{0x12e74, 0x31dc0, 0x1306a}));
    returns.clear();
    const uint32_t picture = Name(u"pic.bmp");
    Create(picture, Given(wanted, 0));
    EXPECT_EQ(returns, (std::vector<uint32_t>{0x12d6e, 0x31c00, 0x13115}));
    WriteGuestU32(vtable + 4, real_realloc);
}

// A result that is a class record (of the metaclass or a class derived from it) has its words
// +1272 and +1276 cleared, +1272 with what the routine given the file name returns.
TEST_F(FromFileTest, ClassRecordResultsClearTwoWords) {
    const uint32_t meta = ReadGuestU32(0x2f5a6c), sub_meta = Class(meta), plain = Class(0);
    std::vector<RecordedCall> zero_calls;
    Fake(0x4b150, [&](GuestContext* g) {
        zero_calls.push_back({ReadGuestU32(g->esp), {ReadGuestU32(g->esp + 4)}});
        g->eax = 0x1272AB;
        g->esp += 4;
    });
    struct Case {
        uint32_t wanted, result_class;
        bool cleared;
    };
    const uint32_t file = Name(u"pic.bmp");
    for (const Case& c : {Case{meta, meta, true}, Case{meta, sub_meta, true}, Case{plain, plain, false}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.result_class);
        zero_calls.clear();
        wanted = c.wanted;
        uint32_t r = AllocData(1280), given = Given(c.wanted);
        WriteWords(r + 36, {c.result_class});
        WriteWords(r + 1272, {0xAAAA1272, 0xBBBB1276});
        answer[given] = r;
        EXPECT_EQ(Create(file, given), r);
        if (c.cleared) {
            EXPECT_EQ(ReadWords(r + 1272, 2), (std::vector<uint32_t>{0x1272AB, 0}));
            ASSERT_EQ(zero_calls.size(), 1u);
            EXPECT_EQ(zero_calls[0].return_address, 0x13201u);
            EXPECT_EQ(zero_calls[0].args[0], file);
        } else {
            EXPECT_EQ(ReadWords(r + 1272, 2), (std::vector<uint32_t>{0xAAAA1272, 0xBBBB1276}));
            EXPECT_TRUE(zero_calls.empty());
        }
    }
    EXPECT_TRUE(asserts.empty());
}

// A converter class qualifies when the class it makes is the wanted class or one of its
// parents; one that makes a subclass of the wanted class does not.
TEST_F(FromFileTest, AutomaticChoiceTakesConvertersOfParentClasses) {
    uint32_t grand = Class(0), parent = Class(grand);
    wanted = Class(parent);
    uint32_t for_parent = ConverterClass(parent, 0, 2), for_grand = ConverterClass(grand, 0, 1);
    ConverterClass(Class(wanted), 0, 0);
    EXPECT_EQ(Create(Name(u"unreadable.bin")), 0u);
    ASSERT_EQ(constructed.size(), 2u);
    EXPECT_EQ(ClassOf(constructed[0]), for_parent);
    EXPECT_EQ(ClassOf(constructed[1]), for_grand);
    EXPECT_EQ(deleted.size(), 2u);
    EXPECT_EQ(events.size(), 2u);
}

// Entries in the loop over the converters, each from the frame and registers of its place
// (esi = the class argument, edi = the converter argument, ebx = the index), and the
// routine's pair of catch funclets.
TEST_F(FromFileTest, EntriesInsideTheConverterLoop) {
    const uint32_t file = Name(u"pic.bmp"), empty_name = Name(u"");
    uint32_t result = AllocData(64);
    WriteWords(result + 36, {wanted});
    const uint32_t bytes = Given(wanted, 0), no_file = Given(wanted, 1), text = Given(wanted, 8);
    for (uint32_t g : {bytes, no_file, text}) answer[g] = result;
    const uint32_t page = (AllocData(512) + 255) & ~255u;
    auto enter = [&](uint32_t entry) {
        conversions.clear(), events.clear(), messages.clear();
        LookupGuestFunction(entry)(&ctx);
    };
    // 0x12ebd: and al, [eax] (the byte stays) decides the no-file branch: 0x30 & 0x10 takes
    // it (a named file: no conversion, the failure), 0x31 & 0x0E the file branch.
    WriteGuestU8(page + 0x30, 0x10);
    WriteGuestU8(page + 0x31, 0x0E);
    for (uint32_t low : {0x30u, 0x31u}) {
        SCOPED_TRACE(low);
        OpenFrame(file, bytes);
        ListOf(bytes);
        guest::Push(&ctx, kEmptyText);
        ctx.eax = page + low;
        enter(0x12ebd);
        ExpectFinished(low == 0x30 ? 0 : result);
        EXPECT_EQ(conversions.size(), low == 0x30 ? 0u : 1u);
        EXPECT_EQ(messages.size(), low == 0x30 ? 1u : 0u);
    }
    EXPECT_EQ(ReadGuestU8(page + 0x30), 0x10);
    // 0x12ee4: pushad, then the no-file log and slot 24; the eight words stay below the frame.
    OpenFrame(empty_name, no_file);
    ListOf(no_file);
    const uint32_t entry_esp = ctx.esp, frame = ctx.ebp;
    ctx.eax = 0xA0, ctx.ecx = 0xC0, ctx.edx = 0xD0;
    enter(0x12ee4);
    ExpectFinished(result);
    EXPECT_EQ(ReadWords(entry_esp - 32, 8),
              (std::vector<uint32_t>{no_file, wanted, frame, entry_esp, 0, 0xD0, 0xC0, 0xA0}));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].return_address, 0x12f24u);
    EXPECT_EQ(events[0].args[2], 0x229ee0u);
    EXPECT_EQ(events[0].args[7], empty_name);
    ASSERT_EQ(conversions.size(), 1u);
    EXPECT_EQ(conversions[0].slot, 24u);
    // 0x12f12: or eax, 0x52, then the log's last four pushes (edx, format, 712, eax).
    OpenFrame(empty_name, no_file);
    ListOf(no_file);
    guest::PushArgs(&ctx, 0x0F1A, 0xB0, 0xB3, 0xF11E);  // F's class name, bit 0, bit 3, file
    ctx.eax = 0x1000;
    ctx.edx = 0x7E0;
    enter(0x12f12);
    ExpectFinished(result);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].args, (std::vector<uint32_t>{0x1052, 712, 0x229ee0, 0x7E0, 0x0F1A, 0xB0, 0xB3, 0xF11E}));
    EXPECT_EQ(events[0].return_address, 0x12f24u);
    ASSERT_EQ(conversions.size(), 1u);
    EXPECT_EQ(conversions[0].slot, 24u);
    // 0x12f52: add [eax], al, then the named file's comparison and the byte conversion.
    OpenFrame(file, bytes);
    ListOf(bytes);
    guest::Push(&ctx, kEmptyText);
    WriteGuestU8(page + 0x40, 0x02);
    ctx.eax = page + 0x40;
    enter(0x12f52);
    ExpectFinished(result);
    EXPECT_EQ(ReadGuestU8(page + 0x40), 0x42);
    ASSERT_EQ(conversions.size(), 1u);
    EXPECT_EQ(conversions[0].slot, 23u);
    // The text branch with "hi" loaded into the text at ebp-76 and its cursor at ebp-24.
    auto loaded_text = [&] {
        OpenFrame(file, text);
        ListOf(text);
        uint32_t w = ctx.ebp - 76;
        WriteWords(w, {0, 3, 3});
        guest::CallThiscall(&ctx, 0x12fe3, 0x30330u, w, 2u);
        WriteGuestWideText(ReadGuestU32(w), u"hi");
        WriteGuestU32(ctx.ebp - 24, ReadGuestU32(w));
        destroyed.clear();
        return ReadGuestU32(w);
    };
    // 0x13000: from the field settings on: the part, the cursor and the end at the terminator.
    uint32_t data = loaded_text();
    enter(0x13000);
    ExpectFinished(result);
    ASSERT_EQ(conversions.size(), 1u);
    EXPECT_EQ(conversions[0], (Conversion{22, text, file + 2, data, 4}));
    EXPECT_EQ(destroyed, (std::vector<uint32_t>{0x11e90, 0x12c10}));
    // 0x1302c: eax = the part, ecx = the text, edx = the length: the end is ecx + 2 * edx.
    data = loaded_text();
    ctx.eax = 0x9A27;
    ctx.ecx = data + 2;
    ctx.edx = 2;
    enter(0x1302c);
    ExpectFinished(result);
    ASSERT_EQ(conversions.size(), 1u);
    EXPECT_EQ(conversions[0], (Conversion{22, text, 0x9A27, data, 6}));
    CheckGuardPair([this](uint32_t e, uint32_t b, uint32_t s) { return EnterUntilThrow(e, b, s); }, history,
                   GuardPair{0x132c5, 0x132d9, -0x28, -0x24, 0x229dcc});
}

}  // namespace
