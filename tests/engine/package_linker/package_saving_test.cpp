// Package saving over a small object graph: tagging archives, a save linker whose archive
// part writes words into a host file image, a recording file manager and the runtime's
// catch of a thrown text. The serialisers of the records and the summary are fakes that
// write their fields as words, so the file shows order and contents.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

#include "../object_system/object_fakes.h"
#include "engine/memory/guard_pair_check.h"
#include "runtime/guest_resume.h"
#include "runtime/instructions.h"

namespace {

constexpr uint32_t kSave = 0x422f0;
constexpr uint32_t kTable = 0x38511c, kTableCount = 0x385120, kNameCount = 0x381034;
constexpr uint32_t kRootGlobal = 0x3850bc, kSaveLinkerGlobal = 0x3850d0, kMetaclassGlobal = 0x2f5a6c,
                   kClass112Global = 0x2f5a64, kTransient = 0x385068;
constexpr uint32_t kLogDevice = 0x296190, kErrorDevice = 0x296194, kThirdDevice = 0x296198,
                   kWarningDevice = 0x2c2efc, kFileManager = 0x2961a4;
constexpr uint32_t kExportsTable = 0x233330, kImportsTable = 0x233380;
constexpr uint32_t kTopLevel = 0x100000;

struct SaveTest : ObjectSystemFixture {
    // The file image the archive part writes, in words.
    std::vector<uint32_t> file;
    uint32_t position = 0;
    std::vector<RecordedCall> log_events, logs, warnings, resets, moves, deletes, destroyed, sorts;
    std::vector<std::u16string> thrown, opened;
    std::map<uint32_t, std::vector<uint32_t>> refs;  // object -> objects its data refers to
    std::map<uint32_t, std::map<std::u16string, uint32_t>> maps;
    uint32_t object_vtable = 0, linker_vtable = 0, archive_vtable = 0, warning_device = 0, file_manager = 0;
    uint32_t object_class = 0, metaclass = 0, root = 0, engine = 0, texture = 0;
    bool allocate_fails = false, move_fails = false;
    std::set<uint32_t> catching;

    std::u16string Text(uint32_t a) { return a ? ReadWideText(a) : u"<null>"; }
    uint32_t Wide(std::u16string_view s) {
        uint32_t a = AllocData(2 * static_cast<uint32_t>(s.size()) + 2);
        WriteWideText(a, s);
        return a;
    }
    uint32_t A(GuestContext* c, int i) { return ReadGuestU32(c->esp + 4 + 4 * i); }
    void Put(uint32_t word) {
        if (position >= file.size()) file.resize(position + 1);
        file[position++] = word;
    }

    // The runtime's catch: the save's frame in a state of its try block takes the text.
    [[noreturn]] void Throw(GuestContext* c, uint32_t text) {
        for (uint32_t r = ReadGuestU32(c->fs_base); r != 0 && r != 0xFFFFFFFFu; r = ReadGuestU32(r)) {
            const uint32_t frame = r + 0xc, state = ReadGuestU32(frame - 4);
            if (ReadGuestU32(r + 4) != 0x19b4d4 || catching.count(frame) || static_cast<int32_t>(state) < 5 || state > 33) continue;
            c->ebp = frame;
            WriteGuestU32(frame - 0x1c, text);
            c->esp -= 4;
            WriteGuestU32(c->esp, 0x1f7f000);
            catching.insert(frame);
            LookupGuestFunction(0x4380f)(c);
            catching.erase(frame);
            c->esp = ReadGuestU32(frame - 0x10);
            throw GuestResume{c->eax};
        }
        throw std::runtime_error("uncaught text");
    }

    uint32_t Object(uint32_t klass, uint32_t outer, std::u16string_view name, uint32_t flags = 0) {
        uint32_t o = AllocData(64), n = ReadGuestU32(kTableCount);
        uint32_t index = names.count(std::u16string(name)) ? names[std::u16string(name)] : AddName(name);
        WriteWords(o, {object_vtable, n, 0, 0, 0, 0, outer, flags, index, klass, 0, 0, 0, 0, 0, 0});  // values zeroed
        uint32_t data = AllocData(4 * (n + 1));
        for (uint32_t i = 0; i < n; ++i) WriteGuestU32(data + 4 * i, ReadGuestU32(ReadGuestU32(kTable) + 4 * i));
        WriteGuestU32(data + 4 * n, o);
        WriteWords(kTable, {data, n + 1, n + 1});
        return o;
    }
    // A class record of the test: its super class chain ends at it.
    uint32_t ClassRecord() {
        uint32_t c = AllocData(64);
        WriteGuestU32(c + 40, 0);
        return c;
    }
    uint32_t Flags(uint32_t o) { return ReadGuestU32(o + 28); }
    uint32_t Linker() { return linker; }
    uint32_t linker = 0;
    uint32_t IndexOf(uint32_t array_field, uint32_t slot) { return ReadGuestU32(ReadGuestU32(linker + array_field) + 4 * slot); }
    void Count(uint32_t array_field, uint32_t slot) {
        uint32_t at = ReadGuestU32(linker + array_field) + 4 * slot;
        WriteGuestU32(at, ReadGuestU32(at) + 1);
    }
    void TagNameEntry(uint32_t name, uint32_t bits) {
        uint32_t e = ReadGuestU32(name_entries + 4 * name);
        WriteGuestU32(e + 4, ReadGuestU32(e + 4) | bits);
    }
    // The import tagging's behaviour on one object met.
    void TagImport(uint32_t o, uint32_t context) {
        if (o == 0 || ((Flags(o) & 0x4000) && !(Flags(o) & 4))) return;
        Count(216, ReadGuestU32(o + 4));
        Count(228, ReadGuestU32(o + 32));
        TagNameEntry(ReadGuestU32(o + 32), context | 0x10);
        if (!(Flags(o) & 0x10)) {
            WriteGuestU32(o + 28, Flags(o) | 8);
            TagImport(ReadGuestU32(o + 24), context);
        }
    }
    // The export tagging's: inside the outer, neither 0x4000 nor 0x10.
    void TagExport(uint32_t o, uint32_t outer) {
        if (o == 0 || (Flags(o) & 0x4010)) return;
        bool inside = false;
        for (uint32_t p = ReadGuestU32(o + 24); p; p = ReadGuestU32(p + 24)) inside |= p == outer;
        if (!inside) return;
        WriteGuestU32(o + 28, Flags(o) | 0x10);
        for (uint32_t r : refs[o]) TagExport(r, outer);
    }

    void SetUp() override {
        ObjectSystemFixture::SetUp();
        WriteWords(kTable, {0, 0, 0});
        WriteWords(kLogDevice, {0x1f10001});
        WriteWords(kErrorDevice, {0x1f10002});
        WriteWords(kThirdDevice, {0x1f10003});
        WriteWords(0x2c5180, {0});
        WriteFloat(0x2353f8, 4294967296.0f);
        WriteFloat(0x296428, 0.0625f);
        WriteFloat(0x22a3ec, 1000.0f);
        WriteWideText(0x235f54, u"Save.tmp");
        const std::pair<uint32_t, const char*> keys[] = {{0x235f4c, "Saving"}, {0x235f18, "InTransient"},
                                                         {0x235ed4, "Private"}, {0x235cfc, "Done"}, {0x235be8, "MoveFailed"}};
        for (auto [a, t] : keys) WriteText(a, t);
        auto localize = [this](GuestContext* c) {
            std::string k = ReadText(A(c, 0));
            EXPECT_EQ(A(c, 1), 0x29644cu);
            c->eax = Wide(std::u16string(k.begin(), k.end()));
            c->esp += 4;
        };
        Fake(0x318d0, localize);
        Fake(0x31900, localize);
        Fake(0x13610, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            return static_cast<uint32_t>(Text(a[0]).size());
        }));
        Fake(0x13670, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
            WriteWideText(a[0], Text(a[1]));
            return a[0];
        }));
        Fake(0x13640, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
            WriteWideText(a[0], Text(a[0]) + Text(a[1]));
            return a[0];
        }));
        Fake(0x2f8b0, Recorder(5, &log_events));
        Fake(0x2f910, Recorder(4, &logs));
        Fake(0x421f0, Recorder(3, &resets));
        Fake(0x2f800, [this](GuestContext* c) {  // throw_formatted_text: "format:arg,arg"
            std::u16string s = Text(A(c, 0)) + u":" + Text(A(c, 1)) + u"," + Text(A(c, 2));
            thrown.push_back(s);
            Throw(c, Wide(s));
        });
        Fake(0x36be0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) {  // object_full_name
            std::u16string s = NameOf(ReadGuestU32(c->ecx + 32));
            for (uint32_t o = ReadGuestU32(c->ecx + 24); o; o = ReadGuestU32(o + 24)) s = NameOf(ReadGuestU32(o + 32)) + u"." + s;
            return Wide(s);
        }));
        Fake(0x27fa0, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) { return a[0] == root ? a[0] : 0u; }));
        Fake(0x11e10, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {  // object_iterator_next
            uint32_t i = ReadGuestU32(c->ecx + 4) + 1, n = ReadGuestU32(kTableCount);
            while (i < n && ReadGuestU32(ReadGuestU32(kTable) + 4 * i) == 0) ++i;
            WriteGuestU32(c->ecx + 4, i);
            return 0u;
        }));
        // Objects: slot 10 serialises; through a tagging archive it meets its name and its
        // references, through the linker it writes its name and each reference's index.
        object_vtable = AllocData(64);
        WriteGuestU32(object_vtable + 40, FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            const uint32_t self = c->ecx, archive = a[0];
            if (ReadGuestU32(archive) == kImportsTable) {
                EXPECT_EQ(ReadGuestU32(archive + 52), linker);
                Count(228, ReadGuestU32(self + 32));
                for (uint32_t r : refs[self]) TagImport(r, ReadGuestU32(archive + 48));
            } else {
                EXPECT_EQ(archive, linker + 164);
                Put(0xDA7A0000 | ReadGuestU32(self + 32));
                for (uint32_t r : refs[self]) Put(IndexOf(216, ReadGuestU32(r + 4)));
            }
            return 0u;
        })));
        WriteGuestU32(kExportsTable + 24, FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            TagExport(ReadGuestU32(a[0]), ReadGuestU32(c->ecx + 48));
            return c->ecx;
        })));
        WriteGuestU32(kImportsTable + 24, FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            TagImport(ReadGuestU32(a[0]), ReadGuestU32(c->ecx + 48));
            return c->ecx;
        })));
        // Classes: the root class record is there; the save linker's global too.
        metaclass = ClassRecord();
        WriteWords(kRootGlobal, {ClassRecord()});
        WriteWords(kSaveLinkerGlobal, {ClassRecord()});
        WriteWords(kMetaclassGlobal, {metaclass});
        WriteWords(kClass112Global, {ClassRecord()});
        WriteWords(kTransient, {0x7a7a0});
        Fake(0x3e480, Cdecl(7, [this](GuestContext*, const std::vector<uint32_t>& a) {  // object_allocate
            EXPECT_EQ(a[0], ReadGuestU32(kSaveLinkerGlobal));
            EXPECT_EQ(a[1], ReadGuestU32(kTransient));
            EXPECT_EQ(a[5], 0x1f10002u);
            return allocate_fails ? 0u : AllocData(240);
        }));
        linker_vtable = AllocData(64);
        WriteGuestU32(linker_vtable + 12, FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            destroyed.push_back({c->ecx, a});
            return 0u;
        })));
        archive_vtable = AllocData(64);
        WriteGuestU32(archive_vtable + 40, FakeAt(Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) {
            return position;
        })));
        WriteGuestU32(archive_vtable + 52, FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            position = a[0];
            return 0u;
        })));
        Fake(0x2c8f0, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {  // saving_linker_construct
            linker = c->ecx;
            opened.push_back(Text(a[1]));
            WriteWords(linker, {linker_vtable});
            WriteGuestU32(linker + 40, a[0]);
            WriteGuestU32(linker + 164, archive_vtable);
            // The use counts start at 0, as the constructor's zero-filled arrays hold them;
            // the tables it builds start empty.
            uint32_t objects = AllocZeroedData(4 * 64), name_counts = AllocZeroedData(4 * 256);
            for (uint32_t k = 44; k < 108 + 36; k += 4) WriteGuestU32(linker + k, 0);  // summary, generations, tables
            WriteWords(linker + 216, {objects, ReadGuestU32(kTableCount), 64});
            WriteWords(linker + 228, {name_counts, ReadGuestU32(kNameCount), 256});
            return linker;
        }));
        Fake(0x4b160, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {  // platform_guid_create
            WriteWords(a[0], {0x61D0, 0x61D1, 0x61D2, 0x61D3});
            return a[0];
        }));
        Fake(0x18000, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {  // dyn_array_assign_8
            uint32_t n = ReadGuestU32(a[0] + 4), d = AllocData(8 * n + 8);
            std::memcpy(GuestPtr(d), GuestPtr(ReadGuestU32(a[0])), 8 * n);
            WriteWords(c->ecx, {d, n, n});
            return 0u;
        }));
        auto zero = Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
            WriteWords(c->ecx, {0, 0, 0});
            return 0u;
        });
        FakeMany({{0x2a990, zero}, {0x2aaf0, zero}, {0x11f40, zero}, {0x11e90, zero}});
        Fake(0x27740, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            WriteWords(c->ecx, {a[0], a[1]});
            return c->ecx;
        }));
        Fake(0x27700, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {  // import record
            uint32_t k = ReadGuestU32(a[0] + 36);
            WriteWords(c->ecx, {ReadGuestU32(ReadGuestU32(k + 24) + 32), ReadGuestU32(k + 32), 0, ReadGuestU32(a[0] + 32), a[0], 0,
                                0xFFFFFFFF});
            return c->ecx;
        }));
        Fake(0x276a0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {  // export record
            WriteWords(c->ecx, {0, 0, 0, a[0] ? ReadGuestU32(a[0] + 32) : 0, a[0] ? ReadGuestU32(a[0] + 28) & 0x67F0025 : 0, 0, 0, a[0]});
            WriteGuestU32(c->ecx + 28, a[0]);
            return c->ecx;
        }));
        // Writers: a tag word, then the fields.
        Fake(0x2acf0, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
            Put(0x5E000000);
            for (uint32_t i = 0; i < 13; ++i) Put(ReadGuestU32(a[1] + 4 * i));
            uint32_t g = a[1] + 52;
            Put(ReadGuestU32(g + 4));
            for (uint32_t i = 0; i < 2 * ReadGuestU32(g + 4); ++i) Put(ReadGuestU32(ReadGuestU32(g) + 4 * i));
            return 0u;
        }));
        Fake(0x35ac0, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
            Put(0x4A000000 | names[Text(a[1] + 12)]);
            return 0u;
        }));
        Fake(0x27550, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
            Put(0x1A000000);
            Put(ReadGuestU32(a[1] + 8));
            Put(ReadGuestU32(a[1] + 12));
            return 0u;
        }));
        Fake(0x27480, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
            Put(0xEA000000);
            for (uint32_t f : {0u, 4u, 8u, 12u, 20u, 24u}) Put(ReadGuestU32(a[1] + f));
            return 0u;
        }));
        // mem_sort: by the comparator's value, larger first (the runtime's order of equals
        // is left to it; these tests give distinct counts).
        Fake(0x136f0, Cdecl(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
            sorts.push_back({a[3], a});
            const uint32_t size = a[2];
            auto value = [&](uint32_t e) -> int32_t {
                if (a[3] == 0x36500) return static_cast<int32_t>(IndexOf(228, ReadGuestU32(e)));
                uint32_t o = ReadGuestU32(e + (a[3] == 0x36540 ? 16 : 28));
                return o ? static_cast<int32_t>(IndexOf(216, ReadGuestU32(o + 4))) : 0;
            };
            std::vector<std::vector<uint8_t>> items;
            for (uint32_t i = 0; i < a[1]; ++i) {
                auto* p = static_cast<uint8_t*>(GuestPtr(a[0] + i * size));
                items.emplace_back(p, p + size);
            }
            std::vector<int32_t> keys;
            for (uint32_t i = 0; i < a[1]; ++i) keys.push_back(value(a[0] + i * size));
            std::vector<size_t> order(a[1]);
            for (size_t i = 0; i < order.size(); ++i) order[i] = i;
            std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return keys[x] > keys[y]; });
            for (uint32_t i = 0; i < a[1]; ++i) std::memcpy(GuestPtr(a[0] + i * size), items[order[i]].data(), size);
            return 0u;
        }));
        warning_device = AllocData(16);
        uint32_t wv = AllocData(32);
        WriteGuestU32(warning_device, wv);
        WriteGuestU32(wv + 16, FakeAt(Recorder(5, &warnings)));
        WriteWords(kWarningDevice, {warning_device});
        file_manager = AllocData(16);
        uint32_t fv = AllocData(64);
        WriteGuestU32(file_manager, fv);
        WriteGuestU32(fv + 12, FakeAt(Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
            deletes.push_back({0, {a[1], a[2]}});
            thrown.push_back(u"deleted " + Text(a[0]));
            return 1u;
        })));
        WriteGuestU32(fv + 20, FakeAt(Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
            moves.push_back({0, {a[2], a[3], a[4]}});
            thrown.push_back(u"moved " + Text(a[1]) + u" to " + Text(a[0]));
            return move_fails ? 0u : 1u;
        })));
        WriteWords(kFileManager, {file_manager});
        // The package and the engine's class it uses.
        object_class = ClassRecord();
        uint32_t core = Object(object_class, 0, u"Core", 4), class_class = Object(object_class, core, u"Class", 4);
        engine = Object(class_class, 0, u"Engine", 4);
        texture = Object(class_class, engine, u"Texture", 4);
        root = Object(object_class, 0, u"MyPkg");
    }

    uint32_t Save(uint32_t base, uint32_t mask, std::u16string_view name, uint32_t conform = 0) {
        return CallCdecl(kSave, {root, base, mask, Wide(name), 0x1f10009, conform});
    }
    std::vector<uint32_t> Words(size_t from, size_t n) { return {file.begin() + from, file.begin() + from + n}; }
};

TEST_F(SaveTest, AnEmptySaveWritesTheSummaryTwiceAndMovesTheFileIntoPlace) {
    WriteGuestU32(root + 28, 0x70018);
    WriteGuestU32(ReadGuestU32(name_entries + 4 * names[u"Engine"]) + 4, 0x7001C);
    EXPECT_EQ(Save(0, 0, u"Maps/Pkg.u"), 1u);
    EXPECT_EQ(Flags(root), 0u);  // untagged
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(name_entries + 4 * names[u"Engine"]) + 4), 4u);
    EXPECT_EQ(ReadGuestU32(root + 48) & 1, 1u);  // package flags bit 0
    EXPECT_EQ(opened, (std::vector<std::u16string>{u"Maps/Save.tmp"}));
    EXPECT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0].args, (std::vector<uint32_t>{root, 0, 1}));
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(Text(warnings[0].args[3]), u"Saving");
    EXPECT_EQ(Text(warnings[0].args[4]), u"Maps/Pkg.u");
    EXPECT_EQ(warnings[1].args[3], 0x229994u);
    EXPECT_EQ(Text(warnings[1].args[4]), u"Done");
    // The summary at 0, written again in place: no names, imports or exports, one
    // generation {0, 0}, the identifier of the platform.
    const uint32_t summary_words = 1 + 13 + 1 + 2;
    ASSERT_EQ(file.size(), summary_words);
    EXPECT_EQ(Words(0, summary_words),
              (std::vector<uint32_t>{0x5E000000, 0, 0, 0, 0, summary_words, 0, summary_words, 0, summary_words, 0x61D0,
                                     0x61D1, 0x61D2, 0x61D3, 1, 0, 0}));
    EXPECT_EQ(thrown, (std::vector<std::u16string>{u"moved Maps/Save.tmp to Maps/Pkg.u"}));
    EXPECT_EQ(moves[0].args, (std::vector<uint32_t>{1, 0, 0}));
    EXPECT_EQ(destroyed.size(), 1u);
    // The time line: timing off, so t = -34 taken as unsigned.
    ASSERT_GE(log_events.size(), 2u);
    EXPECT_EQ(log_events[0].args[1], 760u);
    EXPECT_EQ(log_events[0].args[2], 0x235c1cu);
    const double ms = (-34.0 + 4294967296.0) * 0.0625 * 1000.0;
    uint64_t bits = std::bit_cast<uint64_t>(ms);
    EXPECT_EQ(log_events[0].args[3], static_cast<uint32_t>(bits));
    EXPECT_EQ(log_events[0].args[4], static_cast<uint32_t>(bits >> 32));
    EXPECT_EQ(log_events[1].args[2], 0x235bf4u);
}

TEST_F(SaveTest, WithTimingOnTheLoggedTimeIsTheCycleSpanLess34) {
    // Start and end readings of the cycle counter; the span less 34 is taken as unsigned,
    // so a span below 34 wraps and gets the correction float added.
    struct Row {
        uint64_t start, end;
    };
    for (const Row& r : {Row{0x7000000100001000ull, 0x0000000200003000ull}, Row{0x10000050ull, 0x10000060ull}}) {
        WriteWords(0x2c5180, {1});
        WriteFloat(0x22a3ec, 1003.25f);  // not the obvious 1000: the factor is read from the image
        std::vector<uint64_t> readings{r.start, r.end};
        static std::vector<uint64_t>* pending;
        pending = &readings;
        GuestTimestampOverride = [] {
            const uint64_t v = pending->front();
            pending->erase(pending->begin());
            return v;
        };
        log_events.clear();
        EXPECT_EQ(Save(0, 0, u"Pkg.u"), 1u);
        GuestTimestampOverride = nullptr;
        EXPECT_TRUE(readings.empty());
        const uint32_t t = static_cast<uint32_t>(r.end) - static_cast<uint32_t>(r.start) - 34;
        double span = static_cast<int32_t>(t);
        if (static_cast<int32_t>(t) < 0) span += static_cast<double>(4294967296.0f);
        const double ms = span * static_cast<double>(ReadGuest<float>(0x296428)) * static_cast<double>(ReadGuest<float>(0x22a3ec));
        const uint64_t bits = std::bit_cast<uint64_t>(ms);
        ASSERT_FALSE(log_events.empty());
        EXPECT_EQ(log_events[0].args[2], 0x235c1cu);
        EXPECT_EQ(log_events[0].args[3], static_cast<uint32_t>(bits));
        EXPECT_EQ(log_events[0].args[4], static_cast<uint32_t>(bits >> 32));
    }
}

TEST_F(SaveTest, TheTemporaryNameLiesInTheTargetsDirectory) {
    struct Row {
        std::u16string target, temp;
    };
    const std::u16string long_dir(246, u'd');  // 247 + 8 characters and the terminator fit
    for (const Row& r : {Row{u"Pkg.u", u"Save.tmp"}, Row{u"a\\b/", u"a\\b/Save.tmp"}, Row{u"c:Pkg.u", u"c:Save.tmp"},
                         Row{u"x/y\\Pkg.u", u"x/y\\Save.tmp"}, Row{long_dir + u"/P.u", long_dir + u"/Save.tmp"}}) {
        opened.clear();
        EXPECT_EQ(Save(0, 0, r.target), 1u);
        EXPECT_EQ(opened, (std::vector<std::u16string>{r.temp}));
    }
    // A directory one longer, or a name of 256 characters, does not fit: refused.
    for (const std::u16string& target : {long_dir + u"d/P.u", std::u16string(256, u'p'), std::u16string(300, u'p')}) {
        opened.clear(), moves.clear(), logs.clear(), resets.clear();
        EXPECT_EQ(Save(0, 0, target), 0u);
        EXPECT_TRUE(opened.empty());
        EXPECT_TRUE(moves.empty());
        EXPECT_TRUE(resets.empty());
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0].args[0], warning_device);
        EXPECT_EQ(Text(logs[0].args[1]), u"MoveFailed");
    }
}

TEST_F(SaveTest, TablesAreOrderedByUseAndReferToEachOther) {
    // Exports A, B, C in the package (C below B); A refers to B, C and the engine
    // package, B to C; C to the engine's texture class, which is imported with its package.
    uint32_t b = Object(texture, root, u"Bee", kTopLevel | 4);
    uint32_t c = Object(texture, b, u"Sea");
    uint32_t a = Object(texture, root, u"Ay", kTopLevel);
    uint32_t loose = Object(texture, 0, u"Loose", kTopLevel);  // not inside the package
    uint32_t idle = Object(texture, root, u"Idle");            // inside, but not top level
    refs[a] = {b, c, engine};
    refs[b] = {c};
    refs[c] = {texture};
    EXPECT_EQ(Save(0, kTopLevel, u"Pkg.u"), 1u);
    EXPECT_EQ(Flags(loose) & 0x18, 0u);
    EXPECT_EQ(Flags(idle) & 0x18, 0u);
    EXPECT_EQ(Flags(texture) & 0x18, 8u);
    EXPECT_EQ(Flags(engine) & 0x18, 8u);
    // Exports by use: C (met twice), B (once), A (never); imports: the package (five:
    // once directly, four times as the class's outer), the class (four).
    const uint32_t exports = ReadGuestU32(linker + 132), imports = ReadGuestU32(linker + 120);
    ASSERT_EQ(ReadGuestU32(linker + 64), 3u);
    EXPECT_EQ(ReadGuestU32(exports + 28), c);
    EXPECT_EQ(ReadGuestU32(exports + 36 + 28), b);
    EXPECT_EQ(ReadGuestU32(exports + 72 + 28), a);
    ASSERT_EQ(ReadGuestU32(linker + 72), 2u);
    EXPECT_EQ(ReadGuestU32(imports + 16), engine);
    EXPECT_EQ(ReadGuestU32(imports + 28 + 16), texture);
    // Index maps: exports i + 1, imports -(i + 1).
    EXPECT_EQ(IndexOf(216, ReadGuestU32(c + 4)), 1u);
    EXPECT_EQ(IndexOf(216, ReadGuestU32(a + 4)), 3u);
    EXPECT_EQ(IndexOf(216, ReadGuestU32(engine + 4)), 0xFFFFFFFFu);
    EXPECT_EQ(IndexOf(216, ReadGuestU32(texture + 4)), 0xFFFFFFFEu);
    // Export fields: class index, package index of an outer inside the package.
    EXPECT_EQ(ReadGuestU32(exports + 0), 0xFFFFFFFEu);
    EXPECT_EQ(ReadGuestU32(exports + 8), 2u);   // C's outer is B, export 2
    EXPECT_EQ(ReadGuestU32(exports + 36 + 8), 0u);  // B's outer is the package
    EXPECT_EQ(ReadGuestU32(imports + 8), 0u);                // the package has no outer
    EXPECT_EQ(ReadGuestU32(imports + 28 + 8), 0xFFFFFFFFu);  // the class's package
    // The file: summary, names, export data, import table, export table, in that order.
    const uint32_t name_offset = ReadGuestU32(linker + 60), import_offset = ReadGuestU32(linker + 76),
                   export_offset = ReadGuestU32(linker + 68), name_count = ReadGuestU32(linker + 56);
    EXPECT_EQ(name_offset, 17u);
    EXPECT_EQ(name_count, 8u);  // exports, their outers, imports, their class and its package
    for (uint32_t i = 0; i < name_count; ++i) {
        uint32_t name = file[name_offset + i] & 0xFFFFFF;
        EXPECT_EQ(file[name_offset + i] >> 24, 0x4Au);
        EXPECT_EQ(IndexOf(228, name), i);  // the name-index array holds positions
        EXPECT_NE(ReadGuestU32(ReadGuestU32(name_entries + 4 * name) + 4) & 0x70010, 0u);
    }
    // The package's name only as the exports' outer, Core's only as the imported class's
    // outer: the name tagging marks them with all of 0x70010.
    for (const char16_t* outer : {u"MyPkg", u"Core"})
        EXPECT_EQ(ReadGuestU32(ReadGuestU32(name_entries + 4 * names[outer]) + 4), 0x70010u);
    uint32_t at = name_offset + name_count;
    EXPECT_EQ(ReadGuestU32(exports + 24), at);  // C's data first: its name and the class
    EXPECT_EQ(ReadGuestU32(exports + 20), 2u);
    EXPECT_EQ(Words(at, 2), (std::vector<uint32_t>{0xDA7A0000 | names[u"Sea"], 0xFFFFFFFE}));
    EXPECT_EQ(Words(at + 2, 2), (std::vector<uint32_t>{0xDA7A0000 | names[u"Bee"], 1}));
    EXPECT_EQ(Words(at + 4, 4), (std::vector<uint32_t>{0xDA7A0000 | names[u"Ay"], 2, 1, 0xFFFFFFFF}));
    EXPECT_EQ(ReadGuestU32(exports + 72 + 24), at + 4);
    EXPECT_EQ(ReadGuestU32(exports + 72 + 20), 4u);
    EXPECT_EQ(import_offset, at + 8);
    EXPECT_EQ(Words(import_offset, 6), (std::vector<uint32_t>{0x1A000000, 0, names[u"Engine"], 0x1A000000, 0xFFFFFFFF,
                                                              names[u"Texture"]}));
    EXPECT_EQ(export_offset, import_offset + 6);
    EXPECT_EQ(Words(export_offset, 7), (std::vector<uint32_t>{0xEA000000, 0xFFFFFFFE, 0, 2, names[u"Sea"], 2, at}));
    // The summary again, with the counts, offsets and the generation.
    EXPECT_EQ(Words(0, 10), (std::vector<uint32_t>{0x5E000000, 0, 0, 0, name_count, name_offset, 3, export_offset, 2,
                                                   import_offset}));
    EXPECT_EQ(Words(14, 3), (std::vector<uint32_t>{1, 3, name_count}));
    // The sorts: names and imports whole, exports whole without a conform linker.
    ASSERT_EQ(sorts.size(), 3u);
    EXPECT_EQ(sorts[0].args[1], name_count);
    EXPECT_EQ(sorts[1].args, (std::vector<uint32_t>{imports, 2, 28, 0x36540}));
    EXPECT_EQ(sorts[2].args, (std::vector<uint32_t>{exports, 3, 36, 0x36590}));
    // Each export logged on the third device as event 777.
    size_t exported_lines = 0;
    for (const RecordedCall& e : log_events) exported_lines += e.args[0] == 0x1f10003 && e.args[1] == 777 && e.args[2] == 0x235ec0;
    EXPECT_EQ(exported_lines, 3u);
}

TEST_F(SaveTest, AConformLinkerKeepsNamesAndExportsInPlace) {
    uint32_t a = Object(texture, root, u"Ay", kTopLevel), b = Object(texture, root, u"Bee", kTopLevel);
    uint32_t fresh = Object(texture, root, u"Fresh", kTopLevel);
    refs[fresh] = {texture};
    AddName(u"Gone");
    // The earlier file: names Bee, Gone; exports Gone, Bee, Ay; two generations.
    uint32_t conform = AllocData(240);
    uint32_t cnames = AllocData(8), cexports = AllocData(3 * 36), gens = AllocData(16);
    WriteWords(cnames, {names[u"Bee"], names[u"Gone"]});
    WriteWords(conform + 108, {cnames, 2, 2});
    for (uint32_t i = 0; i < 3; ++i) WriteGuestU32(cexports + 36 * i + 12, names[i == 0 ? u"Gone" : i == 1 ? u"Bee" : u"Ay"]);
    WriteWords(conform + 132, {cexports, 3, 3});
    WriteWords(gens, {10, 20, 30, 40});
    WriteWords(conform + 96, {gens, 2, 2});
    WriteWords(conform + 80, {0xC0, 0xC1, 0xC2, 0xC3});
    WriteWords(conform + 148, {Wide(u"Old.u"), 6, 6});
    Fake(0x36b10, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>&) { return Wide(NameOf(ReadGuestU32(c->ecx + 32))); }));
    Fake(0x290d0, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {  // object_path_string
        uint32_t name = ReadGuestU32(ReadGuestU32(c->ecx + 132) + 36 * a[1] + 12);
        WriteWords(a[0], {Wide(Text(a[2]) + u"." + NameOf(name)), 1, 1});
        return a[0];
    }));
    auto lower = [](std::u16string s) {
        for (auto& ch : s) ch = static_cast<char16_t>(std::tolower(ch));
        return s;
    };
    Fake(0x38a20, Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    Fake(0x3da20, Stdcall(2, [this, lower](GuestContext* c, const std::vector<uint32_t>& a) {
        uint32_t word = AllocData(4);
        WriteGuestU32(word, ReadGuestU32(a[1]));
        maps[c->ecx][lower(Text(a[0]))] = word;
        return 0u;
    }));
    Fake(0x387e0, Stdcall(1, [this, lower](GuestContext* c, const std::vector<uint32_t>& a) {
        auto& m = maps[c->ecx];
        auto it = m.find(lower(Text(ReadGuestU32(a[0]))));
        return it == m.end() ? 0u : it->second;
    }));
    Fake(0x3db50, Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    Fake(0x38600, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
        uint32_t n = ReadGuestU32(a[0] + 4), d = AllocData(36 * n + 4);
        std::memcpy(GuestPtr(d), GuestPtr(ReadGuestU32(a[0])), 36 * n);
        WriteWords(c->ecx, {d, n, n});
        return c->ecx;
    }));
    EXPECT_EQ(Save(0, kTopLevel, u"Pkg.u", conform), 1u);
    // Names: Bee and Gone keep positions 0 and 1; the rest follow.
    const uint32_t list = ReadGuestU32(linker + 108);
    EXPECT_EQ(ReadGuestU32(list), names[u"Bee"]);
    EXPECT_EQ(ReadGuestU32(list + 4), names[u"Gone"]);
    std::set<uint32_t> listed;
    for (uint32_t i = 0; i < ReadGuestU32(linker + 112); ++i) listed.insert(ReadGuestU32(list + 4 * i));
    EXPECT_EQ(listed.size(), ReadGuestU32(linker + 112));  // every name once
    // The name that stood where Gone now stands moved on, so every tagged name is listed.
    for (uint32_t i = 0; i < ReadGuestU32(0x381034); ++i)
        if (ReadGuestU32(ReadGuestU32(name_entries + 4 * i) + 4) & 0x10) EXPECT_EQ(listed.count(i), 1u) << i;
    EXPECT_EQ(sorts[0].args[0], list + 8);
    EXPECT_EQ(sorts[0].args[1], ReadGuestU32(linker + 108 + 4) - 2);
    // Exports: Gone has no counterpart (a record without object), Bee and Ay keep their
    // places, Fresh follows; only the part after the conformed prefix is sorted.
    const uint32_t exports = ReadGuestU32(linker + 132);
    ASSERT_EQ(ReadGuestU32(linker + 64), 4u);
    EXPECT_EQ(ReadWords(exports, 8), (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0}));  // its hash link left alone
    EXPECT_EQ(ReadGuestU32(exports + 36 + 28), b);
    EXPECT_EQ(ReadGuestU32(exports + 72 + 28), a);
    EXPECT_EQ(ReadGuestU32(exports + 108 + 28), fresh);
    EXPECT_EQ(sorts.back().args, (std::vector<uint32_t>{exports + 108, 1, 36, 0x36590}));
    EXPECT_EQ(IndexOf(216, ReadGuestU32(b + 4)), 2u);
    // The identifier and the generations: the earlier two and the new one.
    EXPECT_EQ(ReadWords(linker + 80, 4), (std::vector<uint32_t>{0xC0, 0xC1, 0xC2, 0xC3}));
    EXPECT_EQ(ReadGuestU32(linker + 100), 3u);
    EXPECT_EQ(ReadWords(ReadGuestU32(linker + 96), 6), (std::vector<uint32_t>{10, 20, 30, 40, 4, ReadGuestU32(linker + 56)}));
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs[0].args[1], 0x235e48u);
    EXPECT_EQ(Text(logs[0].args[2]), u"Old.u");
    EXPECT_EQ(logs[0].args[3], 3u);  // the generations the new file will have
    EXPECT_TRUE(asserts.empty());
}

TEST_F(SaveTest, FailuresAnswerZeroAndLeaveTheTargetAlone) {
    uint32_t a = Object(texture, root, u"Ay", kTopLevel);
    refs[a] = {texture};
    // A private import: thrown, caught, logged as event 767 on the caller's device, the
    // temporary file deleted and the linker destroyed.
    WriteGuestU32(texture + 28, 0);
    EXPECT_EQ(Save(0, kTopLevel, u"Dir/Pkg.u"), 0u);
    EXPECT_EQ(thrown, (std::vector<std::u16string>{u"Private:Dir/Pkg.u,Engine.Texture", u"deleted Dir/Save.tmp"}));
    bool logged = false;
    for (const RecordedCall& e : log_events)
        logged |= e.args[0] == 0x1f10009 && e.args[1] == 767 && e.args[2] == 0x229994 &&
                  Text(e.args[3]) == u"Private:Dir/Pkg.u,Engine.Texture";
    EXPECT_TRUE(logged);
    EXPECT_EQ(destroyed.size(), 1u);
    EXPECT_TRUE(moves.empty());
    // A move that fails: the temporary file deleted, a warning, 0.
    WriteGuestU32(texture + 28, 4);
    thrown.clear(), logs.clear();
    move_fails = true;
    EXPECT_EQ(Save(0, kTopLevel, u"Dir/Pkg.u"), 0u);
    EXPECT_EQ(thrown, (std::vector<std::u16string>{u"moved Dir/Save.tmp to Dir/Pkg.u", u"deleted Dir/Save.tmp"}));
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(Text(logs.back().args[1]), u"MoveFailed");
    // No linker: nothing written, nothing moved or destroyed.
    move_fails = false;
    allocate_fails = true;
    thrown.clear(), destroyed.clear(), file.clear();
    EXPECT_EQ(Save(0, kTopLevel, u"Dir/Pkg.u"), 0u);
    EXPECT_TRUE(thrown.empty());
    EXPECT_TRUE(destroyed.empty());
    EXPECT_TRUE(file.empty());
    // A package inside the transient package: each export is reported on the error
    // device, and the save goes on. The base alone is exported.
    allocate_fails = false;
    uint32_t transient = Object(object_class, 0, u"Transient");
    WriteWords(kTransient, {transient});
    WriteGuestU32(root + 24, transient);
    logs.clear();
    EXPECT_EQ(Save(a, 0, u"Pkg.u"), 1u);
    EXPECT_EQ(Flags(a) & 0x10, 0x10u);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args[0], 0x1f10002u);
    EXPECT_EQ(Text(logs[0].args[1]), u"InTransient");
    EXPECT_EQ(Text(logs[0].args[2]), u"Transient.MyPkg.Ay");
}

TEST_F(SaveTest, ImportsWhoseOuterIsInsideThePackageOrNoImportAreReported) {
    // Ex (not taken by the export tagging) lies in Why, which lies in the package: both
    // become imports. Ex's outer lies inside the package (3575); Why's outer, the package,
    // is no import and has no negative index (3577). The save goes on.
    WriteGuestU32(root + 28, 0x4000);
    const uint32_t why = Object(texture, root, u"Why", 4), ex = Object(texture, why, u"Ex", 0x4000 | 4);
    const uint32_t a = Object(texture, root, u"Ay", kTopLevel);
    refs[a] = {ex};
    EXPECT_EQ(Save(0, kTopLevel, u"Pkg.u"), 1u);
    EXPECT_EQ(Flags(ex) & 0x18, 8u);
    EXPECT_EQ(Flags(why) & 0x18, 8u);
    std::multiset<std::vector<uint32_t>> reported;
    for (const RecordedCall& r : asserts) reported.insert(r.args);
    EXPECT_EQ(reported, (std::multiset<std::vector<uint32_t>>{{0x235d04, 0x2331b0, 3575}, {0x2305b0, 0x2331b0, 3577}}));
}

TEST_F(SaveTest, AnImportWhoseClassHasNoOuterIsReportedAndTheSaveGoesOn) {
    // Orphan's class lies in no package: the class's name is tagged, the assertion reports
    // the missing outer, and nothing is tagged in its place.
    const uint32_t bare = Object(object_class, 0, u"Bare", 4);
    const uint32_t orphan = Object(bare, 0, u"Orphan", 4);
    const uint32_t a = Object(texture, root, u"Ay", kTopLevel);
    refs[a] = {orphan};
    const uint32_t stray = AddName(u"Stray");
    WriteGuestU32(32, stray);  // what a read through the missing outer would find
    EXPECT_EQ(Save(0, kTopLevel, u"Pkg.u"), 1u);
    EXPECT_EQ(Flags(orphan) & 0x18, 8u);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(name_entries + 4 * names[u"Bare"]) + 4) & 0x70010, 0x70010u);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(name_entries + 4 * stray) + 4) & 0x70010, 0u);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x235ee8, 0x2331b0, 3372}));
}

// The text funclets are 0x1a bytes long (the routine's own 0x1d): each throw returns at the
// funclet's end. The eight scopes that close after the final summary have 10-byte name
// funclets that run the calls of the routine's own name funclet at 0x43968.
TEST_F(SaveTest, CatchRoutinesAndEntries) {
    constexpr uint32_t kTail = 0x43968;
    for (const GuardPair& p : std::initializer_list<GuardPair>{
             {0x424b1, 0x424cb, -0x18, -0x14, 0x235f40, 0x424cb}, {0x42607, 0x42621, -0x18, -0x14, 0x235f28, 0x42621},
             {0x42820, 0x4283a, -0x18, -0x14, 0x235f00, 0x4283a}, {0x429e2, 0x429fc, -0x18, -0x14, 0x235ea8, 0x429fc},
             {0x42cda, 0x42cf4, -0x18, -0x14, 0x235e30, 0x42cf4}, {0x42dd9, 0x42df3, -0x18, -0x14, 0x235e10, 0x42df3},
             {0x42f10, 0x42f2a, -0x18, -0x14, 0x235df4, 0x42f2a}, {0x4351f, 0x43539, -0x18, -0x14, 0x235d30, 0x43539},
             {0x436ef, 0x43709, -0x18, -0x14, 0x235cdc, 0x43709, kTail},
             {0x43713, 0x4372d, -0x18, -0x14, 0x235cc0, 0x4372d, kTail},
             {0x43737, 0x43751, -0x18, -0x14, 0x235ca4, 0x43751, kTail},
             {0x4375b, 0x43775, -0x18, -0x14, 0x235c8c, 0x43775, kTail},
             {0x4377f, 0x43799, -0x18, -0x14, 0x235c74, 0x43799, kTail},
             {0x437a3, 0x437bd, -0x18, -0x14, 0x235c60, 0x437bd, kTail},
             {0x437c7, 0x437e1, -0x18, -0x14, 0x235c44, 0x437e1, kTail},
             {0x437eb, 0x43805, -0x18, -0x14, 0x235c2c, 0x43805, kTail},
             {0x4394b, 0x43968, -0x18, -0x14, 0x235bbc, 0x43968},
             // The entries inside the text funclet at 0x424b1 and one byte before the name
             // funclet at 0x43539 run those funclets.
             {0x424bf, 0x43538, -0x18, -0x14, 0x235d30, 0x424cb, 0x43539}})
        CheckGuardPair([this](uint32_t e, uint32_t b, uint32_t sp) { return EnterUntilThrow(e, b, sp); }, history, p);
    // The decode through the root class slot.
    uint32_t target = FakeAt(Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0x7E57u; }));
    WriteGuestU32(0x3850bc + 0x40, target);
    PrepareCall({});
    ctx.ecx = 0x40;
    LookupGuestFunction(0x42e4f)(&ctx);
    EXPECT_EQ(ctx.eax, 0x7E57u);
}

}  // namespace
