// The enumerated entry records: the pool of 55 object152 records handed out in turn for the
// items a fake file manager enumerates, the fill of a record with its picture, and the
// picture native.
#include <cstring>
#include <deque>
#include <string>

#include "wide_text_fixture.h"

namespace {
using Words = std::vector<uint32_t>;
constexpr uint32_t kNext = 0xf3f00, kLoadPicture = 0xf3680;
constexpr uint32_t kPool = 0x448f84, kIndex = 0x297f38, kObject152 = 0x44800c, kObject204 = 0x448fc0;
constexpr uint32_t kObject152Class = 0x0C1A5152, kObject204Class = 0x0C1A5204;

struct EntryRecordsTest : WideTextFixture {
    struct Item {
        std::u16string b, a;
        uint32_t w1, w2;
    };
    void SetUp() override {
        WideTextFixture::SetUp();
        step_return_span = 0x100;
        WriteWords(kPool, {0});
        WriteWords(kIndex, {53});
        WriteWords(kObject152, {0});
        WriteWords(kObject204, {kObject204Class});
        WriteWideText(0x252344, u"Pics\\%s.pic");
        WriteWideText(0x252320, u"Pics\\None");
        WriteWideText(0x252440, u"pool slot empty");
        error_device = AllocData(16);
        WriteWords(0x296194, {error_device});
        log_device = AllocData(16);
        WriteWords(0x296190, {log_device});
        Fake(0x71430, Cdecl(1, [this](GuestContext*, const Words& a) {
                 calls.push_back({"register 152", 0, 0, a});
                 return kObject152Class;
             }));
        Fake(0x68ec0, Cdecl(0, [this](GuestContext*, const Words&) {
                 calls.push_back({"link 152", 0, 0, {}});
                 return 0u;
             }));
        Fake(0x3e960, Cdecl(6, [this](GuestContext*, const Words& a) {
                 calls.push_back({"construct", 0, 0, a});
                 if (a[0] == kObject204Class && refuse_picture) return 0u;
                 const uint32_t o = NewActor();
                 WriteWords(o + 24, {a[1]});
                 if (a[0] == kObject152Class) {
                     // An entry record's properties as its class defaults give them: no
                     // picture, the two texts empty.
                     WriteWords(o + 100, {0});
                     WriteWords(o + 104, {0, 0, 0});
                     WriteWords(o + 132, {0, 0, 0});
                 }
                 if (a[0] == kObject204Class) {
                     SetSlot(o, 26, RecordingAt("picture size", 2));
                     SetSlot(o, 8, RecordingAt("picture set up", 0));
                     const uint32_t data = AllocData(40);
                     WriteWords(data + 36, {0xDA7A0000 | (o & 0xFFFF)});
                     WriteWords(o + 176, {data});
                     WriteWords(o + 144, {0x100});
                     pictures.push_back(o);
                 }
                 return o;
             }));
        for (uint32_t at : {0xf0be0u, 0xf0b30u})
            Fake(at, Cdecl(1, [this, at](GuestContext*, const Words& a) {
                     calls.push_back({at == 0xf0be0 ? "cast 152" : "cast 204", 0, 0, a});
                     return a[0];
                 }));
        InstallWideTextLeaves();
        Fake(0x138d0, Cdecl(3, [](GuestContext*, const Words& a) {
                 std::u16string f = Wide(a[1]), out;
                 const size_t at = f.find(u"%s");
                 out = f.substr(0, at) + Wide(a[2]) + f.substr(at + 2);
                 for (uint32_t i = 0; i <= out.size(); ++i) WriteGuestU16(a[0] + 2 * i, i < out.size() ? out[i] : 0);
                 return static_cast<uint32_t>(out.size());
             }));
        Fake(0x2f8b0, Cdecl(3, [this](GuestContext*, const Words& a) {
                 event_logs.push_back(a);
                 return 0u;
             }));
        InstallFileManager();
        // The loading object: +92 its loader, +48 -> +504 -> +24 the pool's outer.
        loading = AllocData(128);
        loader = NewActor();
        WriteWords(loading + 92, {loader});
        const uint32_t link = AllocData(520), world = AllocData(32);
        WriteWords(loading + 48, {link});
        WriteWords(link + 504, {world});
        WriteWords(world + 24, {0x0E7E0000});
        SetSlot(loader, 52, RecordingAt("load", 6, [this](GuestContext* c, const Words& a) {
                    if (a[0] != 0x252320) {
                        EXPECT_GE(a[0], stamp_buffer + 144);
                        EXPECT_LE(a[0] + 2048, c->ebp - 0x18);
                    }
                    loads.push_back({Wide(a[0]), ReadGuestU32(error_device + 4)});
                    return load_answer;
                }));
        SetSlot(loader, 50, RecordingAt("reload", 5));
    }
    // The file manager: slot 13 starts (when `can_start`), slot 15 delivers the queue's
    // items (handle + 1 each) or releases, slot 14 ends, slot 17 writes the stamp's text,
    // slot 21 values a name.
    void InstallFileManager() {
        const uint32_t manager = NewActor();
        WriteWords(0x2961a4, {manager});
        SetSlot(manager, 13, RecordingAt("start", 2, [this](GuestContext*, const Words& a) {
                    EXPECT_EQ(ReadGuestU16(a[1]), 0u);  // buffer A cleared
                    return can_start ? 1u : 0u;
                }));
        SetSlot(manager, 15, RecordingAt("next", 5, [this](GuestContext*, const Words& a) {
                    if (a[1] == 0 && a[2] == 0) return 0u;
                    if (items.empty()) return 0u;
                    const Item item = items.front();
                    items.pop_front();
                    PutWide(a[1], item.b);
                    PutWide(a[2], item.a);
                    WriteGuestU32(a[3], item.w1);
                    WriteGuestU32(a[4], item.w2);
                    WriteGuestU32(a[0], ReadGuestU32(a[0]) + 1);
                    return 1u;
                }));
        SetSlot(manager, 14, RecordingAt("end", 1));
        // The two buffers lie in the filling routine's frame: above the saved registers and
        // below the catch slots, the stamp's 72 characters below the path's 1,024.
        SetSlot(manager, 17, RecordingAt("stamp text", 3, [this](GuestContext* c, const Words& a) {
                    EXPECT_GE(a[2], c->esp + 4 + 12 + 12);
                    stamp_buffer = a[2];
                    PutWide(a[2], u"stamp " + std::u16string(1, static_cast<char16_t>(u'0' + a[0] % 10)));
                    return 0u;
                }));
        SetSlot(manager, 21, RecordingAt("name value", 1, [](GuestContext*, const Words& a) {
                    return 0x7A100000u | static_cast<uint32_t>(Wide(a[0]).size());
                }));
    }
    Run Next(uint32_t handle_variable, uint32_t handle_value = 0) {
        Param handle{{handle_value}, handle_variable};
        return RunNative(kNext, 0x0BADF00D, {handle, {{0x50C}}, {{loading}}, {{0x1D}}}, {0xFEEDFACE});
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (const Seen& s : calls) out.push_back(s.what);
        return out;
    }
    uint32_t PoolSlot(uint32_t i) { return ReadGuestU32(ReadGuestU32(kPool) + 4 * i); }

    uint32_t stamp_buffer = 0;
    uint32_t error_device = 0, log_device = 0, loading = 0, loader = 0, load_answer = 1;
    bool can_start = true, refuse_picture = false;
    std::deque<Item> items;
    std::vector<uint32_t> pictures;
    std::vector<std::pair<std::u16string, uint32_t>> loads;
    std::vector<Words> event_logs;
};

TEST_F(EntryRecordsTest, TheFirstCallMakesThePoolEvenWhenNothingCanStart) {
    can_start = false;
    const uint32_t handle = Variable(1);
    WriteWords(handle, {0});
    const Run r = Next(handle);
    EXPECT_EQ(Result(r), 0u);
    ASSERT_NE(ReadGuestU32(kPool), 0u);
    EXPECT_EQ(heap_blocks.at(ReadGuestU32(kPool)), 220u);
    EXPECT_EQ(allocator_calls.back().tag, 0x2295b8u);
    const auto constructs = Calls("construct");
    ASSERT_EQ(constructs.size(), 55u);
    for (uint32_t i = 0; i < 55; ++i) {
        EXPECT_EQ(constructs[i].args, (Words{kObject152Class, 0x0E7E0000, 0, 0, 0, error_device}));
        EXPECT_NE(PoolSlot(i), 0u);
    }
    EXPECT_EQ(Calls("register 152").size(), 1u);
    EXPECT_EQ(Calls("register 152")[0].args, (Words{0x230498}));
    EXPECT_EQ(Calls("cast 152").size(), 55u);
    EXPECT_EQ(ReadGuestU32(handle), 0u);
    EXPECT_EQ(ReadGuestU32(kIndex), 53u);
    EXPECT_TRUE(Calls("end").empty());
    // A later call makes no more records.
    calls.clear();
    Next(handle);
    EXPECT_TRUE(Calls("construct").empty());
}

TEST_F(EntryRecordsTest, RecordsAreHandedOutInTurnAndKeepTheirPictures) {
    for (uint32_t i = 0; i < 56; ++i) items.push_back({u"B" + std::u16string(1 + i % 3, u'b'), u"Alpha", 0x51000 + i, 0x52000 + i});
    const uint32_t handle = Variable(1);
    WriteWords(handle, {0});
    std::vector<uint32_t> got;
    for (uint32_t i = 0; i < 56; ++i) got.push_back(Result(Next(handle)));
    EXPECT_EQ(got[0], PoolSlot(54));  // (53 + 1) mod 55
    EXPECT_EQ(got[1], PoolSlot(0));
    EXPECT_EQ(got[55], got[0]);
    EXPECT_EQ(ReadGuestU32(kIndex), 54u);
    EXPECT_EQ(ReadGuestU32(handle), 56u);
    EXPECT_EQ(Calls("start").size(), 1u);  // started once, then went on by the handle
    EXPECT_EQ(pictures.size(), 55u);       // the first fill of each record made its picture
    // The last fill of the first record: the item's B as its first name, A valued and formatted.
    const uint32_t record = got[55];
    EXPECT_EQ(ReadGuestU32(record + 100), pictures[0]);
    EXPECT_EQ(Wide(ReadGuestU32(record + 104)), u"B" + std::u16string(1 + 55 % 3, u'b'));
    EXPECT_EQ(ReadGuestU32(record + 128), 0x7A100005u);
    EXPECT_EQ(ReadWords(record + 144, 2), (Words{0x51000 + 55, 0x52000 + 55}));
    EXPECT_EQ(Wide(ReadGuestU32(record + 132)), u"stamp 1");  // (0x51000 + 55) mod 10
    const Words stamp_args = Calls("stamp text").back().args;
    EXPECT_EQ(Words(stamp_args.begin(), stamp_args.begin() + 2), (Words{0x51000 + 55, 0x52000 + 55}));
    const uint32_t picture = pictures[0];
    EXPECT_EQ(ReadGuestU32(picture + 144), 0x110u);
    EXPECT_EQ(ReadGuestU32(picture + 24), ReadGuestU32(record + 24));
    uint8_t mode = 0;
    std::memcpy(&mode, GuestPtr(picture + 40), 1);
    EXPECT_EQ(mode, 5u);
    EXPECT_EQ(Calls("picture size").size(), 55u);
    EXPECT_EQ(Calls("picture size")[0].args, (Words{64, 64}));
    const auto load = Calls("load").back();
    EXPECT_EQ(load.self, loader);
    EXPECT_EQ(Words(load.args.begin() + 1, load.args.end()),
              (Words{loading, 0xDA7A0000 | (picture & 0xFFFF), 0x1D, 64, 64}));
    EXPECT_EQ(loads.back(), std::make_pair(std::u16string(u"Pics\\Alpha.pic"), 1u));
    EXPECT_EQ(ReadGuestU32(error_device + 4), 0u);
    // A path that does not load falls back to the fixed path.
    loads.clear();
    load_answer = 0;
    items.push_back({u"x", u"y", 1, 2});
    Next(handle);
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[1].first, u"Pics\\None");
    // The picture's data word is read again for the fallback: a first load that moves it
    // hands the fallback the new word.
    std::vector<uint32_t> data_words;
    SetSlot(loader, 52, RecordingAt("load", 6, [&](GuestContext*, const Words& a) {
                data_words.push_back(a[2]);
                for (uint32_t p : pictures)  // the picture being loaded
                    if (ReadGuestU32(ReadGuestU32(p + 176) + 36) == a[2])
                        WriteGuestU32(ReadGuestU32(p + 176) + 36, 0xDA7AB00B);
                return 0u;
            }));
    items.push_back({u"x", u"y", 1, 2});
    Next(handle);
    ASSERT_EQ(data_words.size(), 2u);
    EXPECT_NE(data_words[0], 0xDA7AB00Bu);
    EXPECT_EQ(data_words[1], 0xDA7AB00Bu);
}

TEST_F(EntryRecordsTest, TheEndReleasesTheEnumerationAndResetsTheHandle) {
    items.push_back({u"one", u"1", 1, 1});
    const uint32_t handle = Variable(1);
    WriteWords(handle, {0});
    EXPECT_NE(Result(Next(handle)), 0u);
    calls.clear();
    EXPECT_EQ(Result(Next(handle)), 0u);
    EXPECT_EQ(Names(), (std::vector<std::string>{"next", "next", "end"}));
    EXPECT_EQ(calls[1].args[1], 0u);
    EXPECT_EQ(calls[1].args[2], 0u);
    EXPECT_EQ(calls[2].args, (Words{0x50C}));
    EXPECT_EQ(ReadGuestU32(handle), 0u);
    // The next call starts again; an enumeration that delivers nothing at once is ended.
    calls.clear();
    EXPECT_EQ(Result(Next(handle)), 0u);
    EXPECT_EQ(Names(), (std::vector<std::string>{"start", "next", "end"}));
    // The start is given the source and name buffer A, the buffer that the item's A goes
    // to; B is the other one.
    EXPECT_EQ(calls[0].args[0], 0x50Cu);
    EXPECT_EQ(calls[0].args[1], calls[1].args[2]);
    EXPECT_NE(calls[1].args[1], calls[1].args[2]);
    // Every parameter's local starts at 0 before its step (the native's stack holds stale
    // words), the handle's too.
    ASSERT_EQ(steps.size(), 4u);
    for (const Step& s : steps) EXPECT_EQ(s.preset[0], 0u);
}

// A handle that is not a variable is worked on as a copy: a running value goes on with
// the next item, and the script sees no new handle.
TEST_F(EntryRecordsTest, AHandleThatIsNotAVariableIsALocalCopy) {
    items.push_back({u"one", u"1", 1, 1});
    const Run r = Next(0, 0x4444);
    EXPECT_NE(Result(r), 0u);
    EXPECT_TRUE(Calls("start").empty());
    const auto next = Calls("next");
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(ReadGuestU32(next[0].args[0]), 0x4445u);  // the local copy moved on
}

TEST_F(EntryRecordsTest, AnEmptyPoolSlotIsLogged) {
    items.push_back({u"one", u"1", 1, 1});
    items.push_back({u"two", u"2", 2, 2});
    const uint32_t handle = Variable(1);
    WriteWords(handle, {0});
    Next(handle);
    WriteWords(ReadGuestU32(kPool), {0});  // slot 0, the next one
    EXPECT_EQ(Result(Next(handle)), 0u);
    ASSERT_EQ(event_logs.size(), 1u);
    EXPECT_EQ(event_logs[0], (Words{log_device, 760, 0x252440}));
    EXPECT_EQ(ReadGuestU32(kIndex), 0u);
}

// Where the allocations the image's code writes through come back empty, nothing is
// written through them: a pool that cannot be allocated hands out nothing (and is tried
// again by the next call), a picture that cannot be made is neither set up nor marked.
TEST_F(EntryRecordsTest, AllocationsThatFailAreNotWrittenThrough) {
    items.push_back({u"one", u"1", 1, 1});
    const uint32_t handle = Variable(1);
    WriteWords(handle, {0});
    const uint32_t vtable = ReadGuestU32(ReadGuestU32(0x2961a0)), allocate = ReadGuestU32(vtable);
    WriteWords(vtable, {FakeAt(Stdcall(2, [](GuestContext*, const Words&) { return 0u; }))});
    EXPECT_EQ(Result(Next(handle)), 0u);
    EXPECT_EQ(ReadGuestU32(kPool), 0u);
    EXPECT_EQ(Names(), (std::vector<std::string>{}));
    EXPECT_EQ(ReadGuestU32(handle), 0u);
    EXPECT_EQ(ReadGuestU32(kIndex), 53u);

    WriteWords(vtable, {allocate});
    refuse_picture = true;
    const std::vector<uint32_t> page_zero = ReadWords(0, 64);
    const uint32_t record = Result(Next(handle));
    ASSERT_NE(record, 0u);
    EXPECT_EQ(record, PoolSlot(54));
    EXPECT_EQ(ReadGuestU32(record + 100), 0u);
    EXPECT_EQ(Wide(ReadGuestU32(record + 104)), u"one");
    EXPECT_TRUE(Calls("picture size").empty());
    EXPECT_EQ(Calls("load").size(), 1u);  // the load is still asked for
    EXPECT_EQ(ReadWords(0, 64), page_zero);
    EXPECT_EQ(ReadGuestU32(error_device + 4), 0u);
}

TEST_F(EntryRecordsTest, ThePictureNativeReloadsThroughTheLoader) {
    const uint32_t record = NewActor();
    WriteWords(record + 24, {0x0E7E1111});
    WriteWords(record + 100, {0});   // no picture yet
    RunNative(kLoadPicture, record, {{{loading}}, {{0xBEE}}});
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(ReadGuestU32(record + 100), pictures[0]);
    EXPECT_EQ(Calls("construct")[0].args, (Words{kObject204Class, 0x0E7E1111, 0, 0, 0, error_device}));
    const auto reload = Calls("reload");
    ASSERT_EQ(reload.size(), 1u);
    EXPECT_EQ(reload[0].args, (Words{loading, 0xDA7A0000 | (pictures[0] & 0xFFFF), 0xBEE, 64, 64}));
    EXPECT_EQ(ReadGuestU32(pictures[0] + 144), 0x110u);
    RunNative(kLoadPicture, record, {{{loading}}, {{0xBEF}}});
    EXPECT_EQ(pictures.size(), 1u);
    EXPECT_EQ(Calls("picture set up").size(), 1u);
}
}  // namespace
