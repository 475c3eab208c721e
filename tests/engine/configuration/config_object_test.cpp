// The configuration object over the real file cache, maps, strings, wide texts, number
// parsing, formatting, temporary buffers and output devices: its life, whole-file and
// section operations, the dump and the typed values. The object's own slots 4, 12, 13
// and 15 are recording stand-ins that go on into the real routines; the file manager
// (slots 2 and 18) and the whole-file load and save are fakes over texts kept here.
// Expected values come from the host's C library (strtod, snprintf) and from the real
// hash routine, not from the unit.
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "engine/controlled_actors/config_tables.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

// Guest addresses of the routines under test, which the tests hand straight to CallThiscall. A
// call made this way skips the object's vtable, so slot_calls fills only from calls that guest
// code or a test makes through the slots.
constexpr uint32_t kConstruct = 0xceb60, kInit = 0xcf130, kDestroy = 0xcf6a0, kDelete = 0xcf750,
                   kFileMapDestroy = 0xceae0, kForgetAll = 0xcebe0, kMarkNoSave = 0xcf3e0, kSectionLines = 0xcf470,
                   kEmptySection = 0xcf5d0, kDump = 0xcf1c0, kDumpHash = 0xcf250;
constexpr uint32_t kGetTextTemp = 0xcec60, kGetWideString = 0xcf310, kGetInt = 0xcecf0, kGetFloat = 0xcedb0,
                   kGetBool = 0xcee70, kSetInt = 0xcef60, kSetFloat = 0xcf000, kSetBool = 0xcf0a0;
// Routines of the underlying file cache. InstallVtable makes slots 4, 12 and 13 lead to
// kGetString, kSetString and kFlush, while the fixture's helpers and some tests call them at these
// addresses directly.
constexpr uint32_t kGetString = 0xce730, kSetString = 0xce940, kFlush = 0xce600, kFindFile = 0xce420,
                   kHash = 0x2f6a0;
constexpr uint32_t kBaseVtable = 0x24eaa0, kCacheVtable = 0x24f858;
// InstallFileManager puts fakes at both addresses, so loads read from the files map and saves are
// appended to the saves list.
constexpr uint32_t kLoadFile = 0x31dc0, kSaveFile = 0x31ff0;
// Stand-ins an exception can pass from.
constexpr uint32_t kAtSlot4 = 1, kAtSlot12 = 2, kAtSlot13 = 3, kAtDevice = 4, kAtLoad = 5, kAtSave = 6,
                   kAtFileSize = 7, kAtAllocate = 8;

using Text16 = std::u16string;
using Args = std::vector<uint32_t>;

// Copies character by character with no decoding, so it suits plain ASCII such as numbers and
// generated names. Narrow below cuts each 16-bit unit down to a char and has the same limit.
Text16 Widen(const std::string& s) { return Text16(s.begin(), s.end()); }
std::string Narrow(const Text16& s) { return std::string(s.begin(), s.end()); }

struct ConfigObjectTest : ConfigTablesFixture {
    // The order matters in places: the device has to exist before its first slot can be read and
    // wrapped, and the allocator's slots are wrapped last, over whatever the base set-up put
    // there.
    void SetUp() override {
        EngineFixture::SetUp();
        WriteStringTables();
        WriteWideText(0x2298a8, u"");
        WriteText(0x22aa70, "config buckets");
        // The three formats from here on shape the text of a saved file: a heading line, one line
        // per pair, then a blank line. Section A with k set to changed is therefore saved as
        // "[A]\nk:changed\n\n".
        WriteWideText(0x24f28c, u"[%s]\n");
        WriteWideText(0x24f27c, u"%s:%s\n");
        WriteWideText(0x233f28, u"\n");
        WriteWideText(0x23485c, u":");
        // Added to a file name that has no extension: the tests pass "Nowhere" and find the entry
        // cached as "Nowhere.tcf".
        WriteWideText(0x24f764, u".tcf");
        WriteWideText(0x231790, u"Second.tcf");
        WriteWideText(0x24f74c, u"Dflt.tcf");
        // This object's texts.
        WriteWideText(0x24fa88, u"== cached files ==");
        // The dump test rebuilds its expected lines from these same words, so a change to the
        // heading, this summary or the bucket line has to be made in both places.
        WriteWideText(0x24fae8, u"%d files, %d buckets");
        WriteWideText(0x24fac0, u"bucket %d: %d");
        // ExpectedLines joins key and value with the same # sign. The key-room test replaces this
        // format with one that shows less of the line.
        WriteWideText(0x24fbcc, u"%s#%s");
        // The mixed case is deliberate test data: the setter has to write exactly these letters,
        // while the getter has to accept "yeah" and "YEAH" as well.
        WriteWideText(0x22f9a0, u"YeaH");
        WriteWideText(0x22f994, u"Nay");
        // Unsigned format, so the word for -12 is stored as 4294967284. The integer getter wraps
        // that back to the same 32 bits.
        WriteWideText(0x22f984, u"%u");
        WriteWideText(0x22f98c, u"%f");
        InstallVtable();
        InstallFileManager();
        device = InstallOutputDevice();
        // The device's original first routine, fetched before the next statement overwrites the
        // slot. Fetched afterwards it would be the wrapper itself, which would then call itself
        // without end.
        const uint32_t line = ReadGuestU32(ReadGuestU32(device));
        WriteWords(ReadGuestU32(device), {FakeAt([this, line](GuestContext* c) {
                       PassHostGuardsAt(c, kAtDevice);
                       LookupGuestFunction(line)(c);
                   })});
        WrapAllocator();
    }

    // ---- the object's vtable: its four slots recorded and passed on ----
    struct SlotCall {
        // Index into the vtable, not an address. The args beside it are the raw stack words, so
        // texts and buffers appear as guest pointers.
        uint32_t slot;
        Args args;
    };
    // Fills 20 slots with marker words and then replaces four. A call through a slot that was not
    // replaced goes to an address that tells its number, for example 0xBAD00006 for slot 6.
    void InstallVtable() {
        for (uint32_t slot = 0; slot < 20; ++slot) WriteWords(kCacheVtable + 4 * slot, {0xBAD00000u + slot});
        const std::pair<uint32_t, uint32_t> slots[] = {{4, kGetString}, {12, kSetString}, {13, kFlush}, {15, kInit}};
        for (const auto& row : slots) {
            const uint32_t slot = row.first, target = row.second;
            // Number of stack words each slot takes: five for the text read (section, key, buffer,
            // size, file), four for the write, two for the flush and three for init.
            const uint32_t count = slot == 4 ? 5 : slot == 13 ? 2 : slot == 12 ? 4 : 3;
            WriteWords(kCacheVtable + 4 * slot, {FakeAt([this, slot, target, count](GuestContext* c) {
                           // The word at esp is the return address, so the arguments start 4 bytes
                           // above it. The object pointer is not among them, because thiscall
                           // passes it in ecx.
                           Args args = ReadWords(c->esp + 4, count);
                           // A size of 4096 marks the read made for the wide string getter. With
                           // the check on, all 4096 characters of its buffer must be zero before
                           // the real routine writes there.
                           if (slot == 4 && zeroed_read_check && args[3] == 4096) {
                               for (uint32_t i = 0; i < args[3]; ++i)
                                   if (ReadGuestU16(args[2] + 2 * i) != 0) {
                                       // Stops at the first nonzero character, so a dirty buffer
                                       // gives one failure and not thousands.
                                       ADD_FAILURE() << "buffer not cleared at " << i;
                                       break;
                                   }
                           }
                           // Recorded before the guard point below, so the call is listed even
                           // when an exception passes from this slot.
                           slot_calls.push_back({slot, args});
                           PassHostGuardsAt(c, slot == 4 ? kAtSlot4 : slot == 12 ? kAtSlot12 : kAtSlot13);
                           // Runs the real routine on the same context. Nothing has been popped,
                           // so it finds the return address and arguments as the caller left them,
                           // and does its own stack clean-up.
                           LookupGuestFunction(target)(c);
                       })});
        }
    }

    // ---- the file manager and the whole-file fakes ----
    // Slot 18 names the file for (name, mode) as "<mode>|name"; slot 2 gives the size of a
    // file of that name, -1 when there is none. Loading reads files["3|name"].
    void InstallFileManager() {
        // The manager is an object whose first word is its vtable, and the guest reaches it
        // through the pointer stored at 0x2961a4. Just slots 2 and 18 get a routine here.
        manager = AllocData(16);
        const uint32_t vtable = AllocData(4 * 20);
        WriteGuestU32(manager, vtable);
        WriteGuestU32(0x2961a4, manager);
        // Looks the name up exactly as given, without a mode prefix. The size is the number of
        // characters; a file with empty text gives 0, which differs from the 0xFFFFFFFF of a file
        // that is not there.
        WriteGuestU32(vtable + 4 * 2, FakeAt(Stdcall(1, [this](GuestContext* c, const Args& a) {
                          PassHostGuardsAt(c, kAtFileSize);
                          auto it = files.find(ReadWideText(a[0]));
                          return it == files.end() ? 0xFFFFFFFFu : static_cast<uint32_t>(it->second.size());
                      })));
        // Mode 3 with "Game.tcf" gives "3|Game.tcf". The mode is turned into one character by
        // adding it to '0', so it reads as a digit for 0 to 9.
        WriteGuestU32(vtable + 4 * 18, FakeAt(Stdcall(2, [this](GuestContext*, const Args& a) {
                          return Text(Text16(1, static_cast<char16_t>(u'0' + a[1])) + u"|" + ReadWideText(a[0]));
                      })));
        // Looks the mode-prefixed name up and returns 0 when it is unknown, without counting a
        // load. For an empty file the target string is left as it came, but the load still counts
        // and returns 1.
        Fake(kLoadFile, Cdecl(4, [this](GuestContext* c, const Args& a) {
            PassHostGuardsAt(c, kAtLoad);
            auto it = files.find(ReadWideText(a[1]));
            if (it == files.end()) return 0u;
            ++loads[it->first];
            if (!it->second.empty()) guest::CallThiscall(c, 0xFE00FFF4, 0x15770u, a[0], Text(it->second));
            return 1u;
        }));
        // The hook runs before the text is recorded, so a test can look at the object and the
        // guards in the middle of a save. A string with count 0 is recorded as empty without
        // following its storage word.
        Fake(kSaveFile, Cdecl(4, [this](GuestContext* c, const Args& a) {
            PassHostGuardsAt(c, kAtSave);
            if (on_save) on_save(c);
            saves.push_back({ReadWideText(a[1]), ReadGuestU32(a[0] + 4) ? ReadWideText(ReadGuestU32(a[0])) : u""});
            return 1u;
        }));
    }
    // A file the cache finds (under its own name) and loads (under its mode-3 name).
    void AddFile(const Text16& name, const Text16& text) {
        // Both keys are needed: the size request uses the plain name and the load the prefixed
        // one. A test that changes just the "3|" text alters what the next load reads while the
        // file still counts as present.
        files[name] = text;
        files[u"3|" + name] = text;
    }

    // The allocator's slots seen from inside: a hook on every allocation and on every
    // block given up (freed, or moved by a reallocation).
    void WrapAllocator() {
        // Two reads, because 0x2961a0 holds the allocator's address and the allocator's first word
        // is its vtable.
        const uint32_t vtable = ReadGuestU32(ReadGuestU32(0x2961a0));
        // Slot 0 allocates, slot 1 reallocates and slot 2 frees. A reallocation counts as a
        // release of the old block but does not run on_allocate.
        for (uint32_t slot : {0u, 1u, 2u}) {
            // Taken before the slot is overwritten and captured by value, so each wrapper keeps
            // its own original routine to go on to.
            const uint32_t inner = ReadGuestU32(vtable + 4 * slot);
            WriteGuestU32(vtable + 4 * slot, FakeAt([this, slot, inner](GuestContext* c) {
                              if (slot != 2) PassHostGuardsAt(c, kAtAllocate);
                              // Runs before the real routine, while the block still exists. The
                              // block is the first stack argument of both slots 1 and 2.
                              if (slot != 0 && on_release) on_release(c, ReadGuestU32(c->esp + 4));
                              if (slot == 0 && on_allocate) on_allocate(c);
                              LookupGuestFunction(inner)(c);
                          }));
        }
    }

    // ---- guest values ----
    uint32_t Text(const Text16& s) {
        // Two bytes for each character and two for the closing zero, so "abc" takes 8 bytes.
        const uint32_t a = AllocData(2 * static_cast<uint32_t>(s.size()) + 2);
        WriteWideText(a, s);
        return a;
    }
    // A guest string is three words: the storage pointer, the count, and one more. With count 0
    // the pointer is not followed, since it may be null or stale.
    Text16 StringAt(uint32_t s) { return ReadGuestU32(s + 4) == 0 ? u"" : ReadWideText(ReadGuestU32(s)); }
    // A constructed and initialised object on the fake heap.
    uint32_t NewObject(const Text16& default_name = u"Game.tcf", const Text16& second_name = u"User.tcf") {
        // The storage comes from the guest allocator's slot 0 and not from AllocData, because
        // deleting with flag 1 hands the block back to that allocator.
        const uint32_t allocator = ReadGuestU32(0x2961a0);
        const uint32_t object =
            CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {48, 0x22aa70});
        EXPECT_EQ(CallThiscall(kConstruct, object), object);
        // Called at its own address, so this init does not show up in slot_calls.
        CallThiscall(kInit, object, {Text(default_name), Text(second_name), 0});
        return object;
    }
    // The cached entry of a file, 0 when it is not cached (found without loading anything).
    uint32_t Cached(uint32_t object, const Text16& name) {
        // The file map keeps its pairs in one array, 44 bytes each, with the name at +4 and the
        // entry at +16. Walking it avoids kFindFile, which could load a file and so change what
        // the test is about to check.
        for (uint32_t i = 0; i < ReadGuestU32(object + 8); ++i) {
            const uint32_t pair = ReadGuestU32(object + 4) + 44 * i;
            if (StringAt(pair + 4) == name) return pair + 16;
        }
        return 0;
    }
    std::vector<Text16> CachedNames(uint32_t object) {
        std::vector<Text16> out;
        for (uint32_t i = 0; i < ReadGuestU32(object + 8); ++i) out.push_back(StringAt(ReadGuestU32(object + 4) + 44 * i + 4));
        return out;
    }
    // Same idea one level down: an entry holds its sections as 36-byte pairs, with the name at +4
    // and the section at +16. The match is exact, so the name has to be spelled as in the file,
    // although the guest routines ignore case.
    uint32_t Section(uint32_t entry, const Text16& name) {
        for (uint32_t i = 0; i < ReadGuestU32(entry + 4); ++i) {
            const uint32_t pair = ReadGuestU32(entry) + 36 * i;
            if (StringAt(pair + 4) == name) return pair + 16;
        }
        return 0;
    }
    // A file argument of 0 means the default file, the first name given to init, which is Game.tcf
    // unless the test chose another.
    void SetString(uint32_t object, const Text16& section, const Text16& key, const Text16& value, uint32_t file = 0) {
        CallThiscall(kSetString, object, {Text(section), Text(key), Text(value), file});
    }
    // Reads from the default file into a new buffer of 8192 characters, large enough that the
    // tests' short values are not cut.
    Text16 GetString(uint32_t object, const Text16& section, const Text16& key) {
        const uint32_t buffer = AllocData(2 * 8192);
        CallThiscall(kGetString, object, {Text(section), Text(key), buffer, 8192, 0});
        return ReadWideText(buffer);
    }

    uint32_t manager = 0, device = 0;
    // Holds each file twice when added through AddFile: under its plain name for the size request
    // and under "3|" plus the name for the load.
    std::map<Text16, Text16> files;
    // Successful loads counted by prefixed name, which lets a test tell a fresh load from an
    // answer out of the cache.
    std::map<Text16, int> loads;
    std::vector<std::pair<Text16, Text16>> saves;  // (file name, text)
    std::vector<SlotCall> slot_calls;
    bool zeroed_read_check = false;
    // Tests set these to lambdas that capture locals by reference, so a hook has to be cleared
    // before those locals go out of scope or it would be called with dangling references.
    std::function<void(GuestContext*)> on_save, on_allocate;
    std::function<void(GuestContext*, uint32_t)> on_release;
};

// ---- life ----

TEST_F(ConfigObjectTest, ConstructAndInitGiveAnEmptyCacheAndTheTwoNames) {
    const uint32_t object = AllocData(48);
    // Gives each word a different nonzero pattern, so a field the constructor forgets to set keeps
    // its pattern and fails the checks below.
    for (uint32_t w = 0; w < 48; w += 4) WriteGuestU32(object + w, 0xC0DE0000u + w);
    std::vector<std::vector<uint32_t>> chains;
    // Records the unwind registrations active at each allocation, innermost first. The constructor
    // should allocate once, for the buckets.
    on_allocate = [&](GuestContext* c) { chains.push_back(HostRegistrations(c)); };
    EXPECT_EQ(CallThiscall(kConstruct, object), object);
    on_allocate = nullptr;
    // The rebuild of the file map runs with its pairs' destruction as the unwind step.
    ASSERT_EQ(chains.size(), 1u);
    // One registration, as a pair: the unwind routine and the object it would act on, here the
    // file map at object + 4.
    EXPECT_EQ(chains[0], (std::vector<uint32_t>{0xce3b0, object + 4}));
    EXPECT_EQ(ReadGuestU32(object), kCacheVtable);
    EXPECT_EQ(ReadWords(object + 4, 3), (std::vector<uint32_t>{0, 0, 0}));
    // The bucket count is at +20 and the bucket array's pointer at +16. Each new bucket holds
    // 0xFFFFFFFF, meaning an empty chain, since 0 is a valid pair index.
    EXPECT_EQ(ReadGuestU32(object + 20), 8u);
    EXPECT_EQ(ReadWords(ReadGuestU32(object + 16), 8), std::vector<uint32_t>(8, 0xFFFFFFFFu));
    // Six words cover both name strings, three words each, at +24 and +36.
    EXPECT_EQ(ReadWords(object + 24, 6), std::vector<uint32_t>(6, 0));
    // Init through slot 15, whatever the third word: the two names, nothing else.
    for (uint32_t third : {0u, 0xDEADBEEFu}) {
        // Slot 15 lies at byte 4 * 15 = 60 of the vtable.
        const uint32_t init = ReadGuestU32(kCacheVtable + 60);
        CallThiscall(init, object, {Text(u"First.tcf"), Text(u"Second.ini"), third});
        EXPECT_EQ(StringAt(object + 24), u"First.tcf");
        EXPECT_EQ(StringAt(object + 36), u"Second.ini");
        EXPECT_EQ(ReadGuestU32(object + 8), 0u);
    }
}

TEST_F(ConfigObjectTest, DestroyWritesDirtyFilesOnceAndReleasesEverything) {
    AddFile(u"Clean.tcf", u"[A]\nk:v\n");
    AddFile(u"Kept.tcf", u"[A]\nk:v\n");
    const size_t live_before = heap_blocks.size();
    const uint32_t object = NewObject();
    // Writing a value equal to the stored one must not mark the file, so Clean.tcf has to be
    // absent from the saves below.
    SetString(object, u"A", u"k", u"v", Text(u"Clean"));        // equal: stays clean
    SetString(object, u"A", u"k", u"changed", Text(u"Kept"));   // dirty
    SetString(object, u"New", u"x", u"1", Text(u"Fresh"));      // a new file, dirty
    SetString(object, u"New", u"x", u"1", Text(u"Barred"));     // dirty, then never to be saved
    CallThiscall(kMarkNoSave, object, {Text(u"Barred")});
    // What stays registered while each part goes: the second name, then the default name,
    // then the map's buckets (inside the map's destroy, under its own unwind step).
    const uint32_t second_data = ReadGuestU32(object + 36), default_data = ReadGuestU32(object + 24);
    // Keeps the registrations from the first release of each address. An address could be handed
    // out again and freed later, and that later release must not replace the one of interest.
    std::map<uint32_t, std::vector<uint32_t>> at_release;
    std::vector<std::vector<uint32_t>> at_save, at_bucket_release;
    on_release = [&](GuestContext* c, uint32_t block) {
        if (!at_release.count(block)) at_release[block] = HostRegistrations(c);
        // Compares with the bucket pointer the object holds at that moment. The flush may replace
        // the buckets before the final destroy, so there can be several entries here and the last
        // one is used below.
        if (block != 0 && block == ReadGuestU32(object + 16)) at_bucket_release.push_back(HostRegistrations(c));
    };
    // The object's own vtable stands while it writes its files back, whatever it held.
    WriteGuestU32(object, 0x0BADBAD0);
    std::vector<uint32_t> vtable_at_save;
    on_save = [&](GuestContext* c) {
        at_save.push_back(HostRegistrations(c));
        vtable_at_save.push_back(ReadGuestU32(object));
    };
    std::vector<std::vector<uint32_t>> at_allocate;
    on_allocate = [&](GuestContext* c) { at_allocate.push_back(HostRegistrations(c)); };
    // Flag 1 asks for the storage to be freed as well. The returned address is still the object's,
    // though the block is gone by then.
    EXPECT_EQ(CallThiscall(kDelete, object, {1}), object);
    on_release = nullptr;
    on_save = nullptr;
    on_allocate = nullptr;
    // Two saves in the order the files entered the cache. Clean.tcf had no change and Barred.tcf
    // was marked, so neither is written.
    EXPECT_EQ(saves, (std::vector<std::pair<Text16, Text16>>{{u"3|Kept.tcf", u"[A]\nk:changed\n\n"},
                                                            {u"3|Fresh.tcf", u"[New]\nx:1\n\n"}}));
    // Registrations as pairs of unwind routine and object, innermost first: the second name, the
    // default name, the file map, and last the word that names the destructor's guard. As each
    // member is finished its pair drops off the front.
    const std::vector<uint32_t> members = {0x12000, object + 36, 0x12000, object + 24, 0xceae0, object + 4, 0x24fc18};
    ASSERT_EQ(at_save.size(), 2u);
    EXPECT_EQ(vtable_at_save, (std::vector<uint32_t>{kCacheVtable, kCacheVtable}));
    // During a save two more guards stand in front of the destructor's own: first the save step,
    // then the flush around it.
    std::vector<uint32_t> in_flush = {0x24f254, 0x24f770};
    in_flush.insert(in_flush.end(), members.begin(), members.end());
    EXPECT_EQ(at_save[0], in_flush);
    // The flush forgets: the emptied file map gets its 8 new buckets inside it.
    ASSERT_EQ(at_allocate.size(), 1u);
    // The save guard has ended by the time the buckets are made, so the same chain without its
    // first word is expected.
    EXPECT_EQ(at_allocate[0], std::vector<uint32_t>(in_flush.begin() + 1, in_flush.end()));
    // While the second name's text is released its own pair is already gone, hence the chain from
    // the third word on. For the default name two pairs are gone.
    EXPECT_EQ(at_release[second_data], std::vector<uint32_t>(members.begin() + 2, members.end()));
    EXPECT_EQ(at_release[default_data], std::vector<uint32_t>(members.begin() + 4, members.end()));
    ASSERT_FALSE(at_bucket_release.empty());
    EXPECT_EQ(at_bucket_release.back(), (std::vector<uint32_t>{0xce3b0, object + 4, 0x24fc18}));
    // Everything the object held is freed, the object itself with flag 1.
    EXPECT_EQ(heap_blocks.size(), live_before);
    EXPECT_EQ(allocator_calls.back().slot, 2);
    EXPECT_EQ(allocator_calls.back().block, object);
}

TEST_F(ConfigObjectTest, DeleteWithoutFlagKeepsTheStorageWithTheBaseVtable) {
    AddFile(u"Game.tcf", u"[A]\nk:v\n");
    const uint32_t object = NewObject();
    EXPECT_EQ(GetString(object, u"A", u"k"), u"v");
    // 0xFFFFFFFE has every bit set but the lowest, which shows that bit 0 alone decides whether
    // the storage is freed.
    EXPECT_EQ(CallThiscall(kDelete, object, {0xFFFFFFFEu}), object);
    EXPECT_TRUE(saves.empty());
    EXPECT_EQ(heap_blocks.count(object), 1u);
    EXPECT_EQ(ReadGuestU32(object), kBaseVtable);
    // After destruction the map is all zero, bucket count included. This differs from a new or
    // flushed map, which has 8 buckets.
    EXPECT_EQ(ReadWords(object + 4, 5), std::vector<uint32_t>(5, 0));
    // Checks the count and the third word of each name string. The storage words at +24 and +36
    // are left out of the comparison.
    EXPECT_EQ(ReadWords(object + 28, 2), (Args{0, 0}));
    EXPECT_EQ(ReadWords(object + 40, 2), (Args{0, 0}));
    // The map's own destroy on a map without buckets frees nothing but its pairs.
    const uint32_t map = AllocData(20);
    // Null array and bucket pointers with a leftover bucket count of 0x55. The destroy has to
    // clear the count and must not pass the null pointers to the allocator.
    WriteWords(map, {0, 0, 0, 0, 0x55});
    const size_t calls = allocator_calls.size();
    CallThiscall(kFileMapDestroy, map);
    EXPECT_EQ(ReadWords(map, 5), std::vector<uint32_t>(5, 0));
    EXPECT_EQ(allocator_calls.size(), calls);
}

TEST_F(ConfigObjectTest, FlushAndForgetAllGoesThroughSlot13) {
    AddFile(u"Game.tcf", u"[A]\nk:first\n");
    const uint32_t object = NewObject();
    EXPECT_EQ(GetString(object, u"A", u"k"), u"first");
    SetString(object, u"A", u"k", u"second");
    slot_calls.clear();
    CallThiscall(kForgetAll, object);
    ASSERT_EQ(slot_calls.size(), 1u);
    EXPECT_EQ(slot_calls[0].slot, 13u);
    // With 1 as the first word the cache is empty once the flush is over, as the file count of 0
    // below shows.
    EXPECT_EQ(slot_calls[0].args, (Args{1, 0}));
    EXPECT_EQ(saves, (std::vector<std::pair<Text16, Text16>>{{u"3|Game.tcf", u"[A]\nk:second\n\n"}}));
    // The file count is 0 but the bucket count is 8, so the map can be used again at once.
    EXPECT_EQ(ReadGuestU32(object + 8), 0u);
    EXPECT_EQ(ReadGuestU32(object + 20), 8u);
    // The next read loads the file again.
    files[u"3|Game.tcf"] = u"[A]\nk:third\n";
    EXPECT_EQ(GetString(object, u"A", u"k"), u"third");
    // One load for the first read and one after the cache was forgotten. The write in between
    // worked on the cached entry and loaded nothing.
    EXPECT_EQ(loads[u"3|Game.tcf"], 2);
    // eax is what the slot leaves.
    WriteWords(kCacheVtable + 52, {FakeAt(Stdcall(2, [](GuestContext*, const Args&) { return 0xF1A5F1A5u; }))});
    EXPECT_EQ(CallThiscall(kForgetAll, object), 0xF1A5F1A5u);
}

TEST_F(ConfigObjectTest, MarkNoSaveKeepsChangesInMemory) {
    AddFile(u"Game.tcf", u"[A]\nk:v\n");
    const uint32_t object = NewObject();
    SetString(object, u"A", u"k", u"changed");
    CallThiscall(kMarkNoSave, object, {0});
    // The entry's word at +20 says the file has changes and the one at +24 that it is not to be
    // saved. Marking sets the second and leaves the first at 1.
    EXPECT_EQ(ReadWords(Cached(object, u"Game.tcf") + 20, 2), (Args{1, 1}));
    // A file that does not exist gets an empty entry, marked.
    CallThiscall(kMarkNoSave, object, {Text(u"Nowhere")});
    const uint32_t made = Cached(object, u"Nowhere.tcf");
    ASSERT_NE(made, 0u);
    EXPECT_EQ(ReadGuestU32(made + 4), 0u);
    EXPECT_EQ(ReadWords(made + 20, 2), (Args{0, 1}));
    SetString(object, u"S", u"k", u"v", Text(u"Nowhere"));
    // Both entries have changes at this point, so an empty list of saves can come only from their
    // marks.
    CallThiscall(kFlush, object, {0, 0});
    EXPECT_TRUE(saves.empty());
    // A name too long to be a file gives no entry: nothing is cached or marked (an entry
    // of 0 would put the mark at address 24).
    WriteGuestU32(24, 0x24242424);
    CallThiscall(kMarkNoSave, object, {Text(Text16(300, u'n'))});
    EXPECT_EQ(ReadGuestU32(24), 0x24242424u);
    EXPECT_EQ(CachedNames(object), (std::vector<Text16>{u"Game.tcf", u"Nowhere.tcf"}));
    // The destroy writes files back too, so the marks have to hold there as well.
    CallThiscall(kDestroy, object);
    EXPECT_TRUE(saves.empty());
}

// ---- sections ----

// The lines the walk writes for (key, value) pairs into a buffer of `size` characters:
// it stops at a key that leaves no room, or a line that with its zero and the final
// empty line would pass the size.
std::vector<char16_t> ExpectedLines(const std::vector<std::pair<Text16, Text16>>& pairs, int size) {
    // Example with size 8 and the pairs bb/22 and a/1: "bb#22" needs 5 + 2 = 7 and goes in, taking
    // 6 characters with its zero. The next key gives 1 + 6 + 1 = 8, which is not below 8, so the
    // walk ends and the final zero makes 7.
    std::vector<char16_t> out;
    for (auto& [k, v] : pairs) {
        const int written = static_cast<int>(out.size());
        // Looks at the key alone, before any line is formatted, and stops as soon as key, earlier
        // output and one more character reach the size.
        if (static_cast<int>(k.size()) + written + 1 >= size) break;
        const Text16 line = k + u"#" + v;
        // The 2 stands for the line's own zero and the zero of the final empty line. A line of
        // 1024 or more ends the walk whatever the size, so 1023 is the longest that can appear.
        if (line.size() >= 1024 || written + static_cast<int>(line.size()) + 2 > size) break;
        out.insert(out.end(), line.begin(), line.end());
        out.push_back(0);
    }
    // Written even when no line was, so a size of 1 gives a single zero.
    out.push_back(0);
    return out;
}

TEST_F(ConfigObjectTest, SectionLinesFollowPairOrderWithinTheSize) {
    // Covers the odd shapes a section can hold: a pair with an empty key, a pair with an empty
    // value, and a section with no pairs. The other sections after S show that the walk stays
    // inside its own.
    AddFile(u"Game.tcf", u"[S]\nbb:22\na:1\n:nokey\nempty:\n[None]\n[Other]\nz:9\n");
    const uint32_t object = NewObject();
    SetString(object, u"S", u"ccc", u"333");
    // Count-0 strings read as the empty text, whatever their storage word holds.
    const uint32_t section = Section(Cached(object, u"Game.tcf"), u"S");
    ASSERT_NE(section, 0u);
    // Pairs inside a section are 28 bytes, with the key string at +4 and the value string at +16.
    // Indexes 2 and 3 are the pairs with the empty key and the empty value.
    const uint32_t nokey = ReadGuestU32(section) + 28 * 2, empty = ReadGuestU32(section) + 28 * 3;
    ASSERT_EQ(ReadWords(nokey + 4, 3)[1], 0u);
    ASSERT_EQ(ReadWords(empty + 16, 3)[1], 0u);
    // Puts readable text behind a count of 0. If the routine followed the pointer without looking
    // at the count, this text would turn up in the output.
    WriteGuestU32(nokey + 4, Text(u"STALE KEY"));
    WriteGuestU32(empty + 16, Text(u"stale value"));
    const std::vector<std::pair<Text16, Text16>> pairs = {
        {u"bb", u"22"}, {u"a", u"1"}, {u"", u"nokey"}, {u"empty", u""}, {u"ccc", u"333"}};
    constexpr uint32_t kRoom = 64;
    const uint32_t buffer = AllocData(2 * kRoom);
    auto lines = [&](const Text16& section, uint32_t size, uint32_t file = 0) {
        // Refills the whole buffer with a marker before each call, so a character written past the
        // expected end is noticed.
        for (uint32_t i = 0; i < kRoom; ++i) WriteGuestU16(buffer + 2 * i, 0xABAB);
        return CallThiscall(kSectionLines, object, {Text(section), buffer, size, file});
    };
    // The five lines take 6 + 4 + 7 + 7 + 8 = 32 characters with their zeros, and the final zero
    // makes 33. Sizes up to 32 therefore cut the list at each possible place, and from 33 on it is
    // complete.
    for (uint32_t size = 1; size <= 40; ++size) {
        SCOPED_TRACE(size);
        // The section is asked for as "s" though the file says "S", so the lookup has to ignore
        // case.
        EXPECT_EQ(lines(u"s", size), 1u);
        const auto want = ExpectedLines(pairs, static_cast<int>(size));
        for (uint32_t i = 0; i < kRoom; ++i)
            ASSERT_EQ(ReadGuestU16(buffer + 2 * i), i < want.size() ? want[i] : 0xABAB) << "character " << i;
    }
    // A section without pairs: only the final 0; 1 even so.
    EXPECT_EQ(lines(u"None", 32), 1u);
    // One little-endian word holds two characters: the low half is the first, now zero, and the
    // high half is the second, still the marker.
    EXPECT_EQ(ReadWords(buffer, 1), (Args{0xABAB0000u}));
    // A missing section or file: 0 and the first character 0; nothing is cached.
    EXPECT_EQ(lines(u"Absent", 32), 0u);
    EXPECT_EQ(ReadWords(buffer, 1), (Args{0xABAB0000u}));
    EXPECT_EQ(lines(u"S", 32, Text(u"Missing")), 0u);
    EXPECT_EQ(ReadWords(buffer, 1), (Args{0xABAB0000u}));
    EXPECT_EQ(CachedNames(object), (std::vector<Text16>{u"Game.tcf"}));
    // The 1 comes from the SetString call at the start of the test; reading the lines neither sets
    // nor clears it.
    EXPECT_EQ(ReadGuestU32(Cached(object, u"Game.tcf") + 20), 1u) << "set only";
}

TEST_F(ConfigObjectTest, SectionLinesStopAtAKeyThatLeavesNoRoom) {
    // A line format that shows only a key's first character: the key's own test decides.
    WriteWideText(0x24fbcc, u"%.1s");
    AddFile(u"Game.tcf", u"[S]\nseven77:v\nabcdefghij:a longer value\n");
    const uint32_t object = NewObject();
    const uint32_t buffer = AllocData(64);
    struct Case {
        uint32_t size;
        std::vector<char16_t> written;
    };
    // The first key has 7 characters: 7 + 0 + 1 = 8 stops at size 8 and passes at 9. Its line
    // takes 2 characters, so the second key gives 10 + 2 + 1 = 13, which stops at size 13 and
    // passes at 14.
    const Case cases[] = {{1, {0}}, {8, {0}}, {9, {u's', 0, 0}}, {13, {u's', 0, 0}}, {14, {u's', 0, u'a', 0, 0}}};
    for (const Case& c : cases) {
        for (uint32_t i = 0; i < 32; ++i) WriteGuestU16(buffer + 2 * i, 0x3C3C);
        EXPECT_EQ(CallThiscall(kSectionLines, object, {Text(u"S"), buffer, c.size, 0}), 1u);
        for (uint32_t i = 0; i < 32; ++i)
            EXPECT_EQ(ReadGuestU16(buffer + 2 * i), i < c.written.size() ? c.written[i] : 0x3C3C) << c.size << " " << i;
    }
}

TEST_F(ConfigObjectTest, SectionLinesNeverPassTheSizeForLongValues) {
    // The key fits but the line would not: the walk ends there, nothing past the size.
    // The formatter holds 1,023 characters with their zero: a line of 1,024 is cut.
    const Text16 long_value(600, u'L'), longer_value(1100, u'M'), fullest(1021, u'F'), cut(1022, u'C');
    AddFile(u"Game.tcf", u"[S]\nk:" + long_value + u"\nm:short\n[T]\nq:" + longer_value + u"\nr:after\n[U]\nu:" +
                             fullest + u"\nv:after\n[V]\nw:" + cut + u"\nx:after\n");
    const uint32_t object = NewObject();
    constexpr uint32_t kRoom = 2048;
    const uint32_t buffer = AllocData(2 * kRoom);
    struct Case {
        const char* what;
        Text16 section;
        uint32_t size;
        std::vector<std::pair<Text16, Text16>> pairs;
    };
    // In section S the first line is 2 + 600 = 602 characters and needs 604 with both zeros, so
    // 604 accepts it and 603 does not. After it there is no room for the second pair.
    const Case cases[] = {
        {"a line longer than the size", u"S", 100, {{u"k", long_value}, {u"m", u"short"}}},
        {"the line just fits with both zeros", u"S", 604, {{u"k", long_value}, {u"m", u"short"}}},
        {"one short of that", u"S", 603, {{u"k", long_value}, {u"m", u"short"}}},
        {"a line the formatter cannot hold whole", u"T", kRoom, {{u"q", longer_value}, {u"r", u"after"}}},
        {"the longest line the formatter holds", u"U", kRoom, {{u"u", fullest}, {u"v", u"after"}}},
        {"one character longer", u"V", kRoom, {{u"w", cut}, {u"x", u"after"}}},
    };
    for (const Case& c : cases) {
        for (uint32_t i = 0; i < kRoom; ++i) WriteGuestU16(buffer + 2 * i, 0xCDCD);
        EXPECT_EQ(CallThiscall(kSectionLines, object, {Text(c.section), buffer, c.size, 0}), 1u) << c.what;
        const auto want = ExpectedLines(c.pairs, static_cast<int>(c.size));
        // Counts the differences and checks once, so a shifted line gives one failure and not up
        // to 2048.
        uint32_t differing = 0;
        for (uint32_t i = 0; i < kRoom; ++i)
            if (ReadGuestU16(buffer + 2 * i) != (i < want.size() ? want[i] : 0xCDCD)) ++differing;
        EXPECT_EQ(differing, 0u) << c.what;
        EXPECT_LE(want.size(), c.size) << c.what;
    }
}

TEST_F(ConfigObjectTest, EmptySectionMarksTheFileOnlyWhenPairsGo) {
    AddFile(u"Game.tcf", u"[Full]\na:1\nb:2\n[Bare]\n");
    const uint32_t object = NewObject();
    // Finds the default file, loading it on this first use. The entry's address is kept for the
    // rest of the test, which adds no other file to the cache.
    const uint32_t entry = CallThiscall(kFindFile, object, {0, 0});
    ASSERT_NE(entry, 0u);
    // Grown past 8 buckets first, so that the reset to 8 shows.
    const uint32_t full = Section(entry, u"Full");
    // Thirty more pairs make 32 with a and b, enough for the section's map to have grown to 16
    // buckets.
    for (int i = 0; i < 30; ++i) SetString(object, u"Full", u"extra" + Widen(std::to_string(i)), u"x");
    EXPECT_EQ(ReadGuestU32(full + 16), 16u);
    // Clears the changed word by hand, since the thirty writes set it. From here on a 1 can only
    // come from kEmptySection.
    WriteGuestU32(entry + 20, 0);
    // The section is found despite the other case, but it has no pairs, so the file must stay
    // unchanged.
    CallThiscall(kEmptySection, object, {Text(u"BARE"), 0});
    EXPECT_EQ(ReadGuestU32(entry + 20), 0u);
    CallThiscall(kEmptySection, object, {Text(u"Absent"), 0});
    CallThiscall(kEmptySection, object, {Text(u"Full"), Text(u"Missing")});
    EXPECT_EQ(ReadGuestU32(entry + 20), 0u);
    EXPECT_EQ(CachedNames(object), (std::vector<Text16>{u"Game.tcf"}));
    CallThiscall(kEmptySection, object, {Text(u"full"), 0});
    EXPECT_EQ(ReadGuestU32(entry + 20), 1u);
    // The same address as before means the section was emptied in place and not removed and made
    // anew.
    EXPECT_EQ(Section(entry, u"Full"), full) << "the section stays";
    EXPECT_EQ(ReadWords(full + 4, 2), (Args{0, 0}));
    EXPECT_EQ(ReadGuestU32(full + 16), 8u);
    EXPECT_EQ(ReadWords(ReadGuestU32(full + 12), 8), std::vector<uint32_t>(8, 0xFFFFFFFFu));
    CallThiscall(kFlush, object, {0, 0});
    // Both headings are still saved, each followed by its blank line, which shows that emptying a
    // section does not drop it from the file.
    EXPECT_EQ(saves.back(), (std::pair<Text16, Text16>{u"3|Game.tcf", u"[Full]\n\n[Bare]\n\n"}));
}

// ---- dump ----

TEST_F(ConfigObjectTest, DumpGivesHeadingSummaryAndEveryChainLength) {
    const uint32_t object = NewObject();
    // Builds the expected lines from the names alone and compares them with what the device
    // received, so the number and order of lines count as well as their text.
    auto expect_dump = [&](const std::vector<Text16>& names, uint32_t buckets) {
        device_lines.clear();
        CallThiscall(kDump, object, {device});
        std::vector<std::pair<Text16, uint32_t>> want = {
            {u"== cached files ==", 760},
            {Widen(std::to_string(names.size()) + " files, " + std::to_string(buckets) + " buckets"), 760}};
        std::vector<int> lengths(buckets);
        // Chooses the bucket as the map does, by masking the hash with the bucket count less one.
        // That works because the count is a power of two: 8 gives the mask 7 and 16 gives 15.
        for (const Text16& n : names) ++lengths[CallCdecl(kHash, {Text(n)}) & (buckets - 1)];
        for (uint32_t b = 0; b < buckets; ++b)
            want.push_back({Widen("bucket " + std::to_string(b) + ": " + std::to_string(lengths[b])), 760});
        EXPECT_EQ(device_lines[device], want);
    };
    expect_dump({}, 8);
    std::vector<Text16> names;
    for (int i = 0; i < 40; ++i) {
        names.push_back(u"file" + Widen(std::to_string(i)) + u".tcf");
        // Marking a file that does not exist adds an empty entry, which fills the cache without 40
        // file texts.
        CallThiscall(kMarkNoSave, object, {Text(names.back())});
    }
    expect_dump(names, 16);
    // The map's own dump, without the heading.
    device_lines.clear();
    CallThiscall(kDumpHash, object + 4, {device});
    // A summary line and 16 bucket lines. The object's dump has one more, the heading.
    EXPECT_EQ(device_lines[device].size(), 17u);
}

// ---- typed values ----

TEST_F(ConfigObjectTest, TypedGettersReadThroughSlot4) {
    // The numbers beyond 32 bits test wrapping: 4294967284 becomes -12, and 4294967297 is 2^32 +
    // 1, which becomes 1 and so counts as true. A number other than 1, such as 2 or -1, is false.
    AddFile(u"Values.tcf", u"[V]\nneg:-12\nplus: +7\nwrap:4294967284\nword:abc\nempty:\n"
                         u"t1:YeaH\nt2:yeah\nt3:YEAH\none:1\nplusone:+1\nzeroone:01\nblankone:\t1\n"
                         u"onex:1x\nwrapone:4294967297\ntwo:2\nzero:0\nfalse:Nay\nminus:-1\n"
                         u"f1:2.5\nf2: -1e3\nf3:1.0000000596046447753906251\nf4:1e40\nf5:junk\n");
    const uint32_t object = NewObject();
    const uint32_t out = AllocData(4);
    struct Case {
        uint32_t routine;
        const char16_t* key;
        uint32_t found, value;
    };
    // Placed in the output word before each call. A key that is not found must leave it there,
    // while a found but unreadable text has to overwrite it with 0.
    constexpr uint32_t kKept = 0x5EED5EED;
    // Floats are compared as bit patterns, so infinity and the sign of zero are checked exactly.
    auto f32 = [](float f) { return std::bit_cast<uint32_t>(f); };
    const Case cases[] = {
        {kGetInt, u"neg", 1, static_cast<uint32_t>(-12)}, {kGetInt, u"plus", 1, 7},
        {kGetInt, u"wrap", 1, static_cast<uint32_t>(-12)}, {kGetInt, u"word", 1, 0},
        {kGetInt, u"empty", 1, 0},                         {kGetInt, u"missing", 0, kKept},
        {kGetBool, u"t1", 1, 1},       {kGetBool, u"t2", 1, 1},       {kGetBool, u"t3", 1, 1},
        {kGetBool, u"one", 1, 1},      {kGetBool, u"plusone", 1, 1},  {kGetBool, u"zeroone", 1, 1},
        {kGetBool, u"blankone", 1, 1}, {kGetBool, u"onex", 1, 1},     {kGetBool, u"wrapone", 1, 1},
        {kGetBool, u"two", 1, 0},      {kGetBool, u"zero", 1, 0},     {kGetBool, u"false", 1, 0},
        {kGetBool, u"minus", 1, 0},    {kGetBool, u"empty", 1, 0},    {kGetBool, u"missing", 0, kKept},
        {kGetFloat, u"f1", 1, f32(2.5f)}, {kGetFloat, u"f2", 1, f32(-1000.0f)},
        // Halfway between two floats once parsed as a double: rounds to even, not up.
        {kGetFloat, u"f3", 1, f32(static_cast<float>(std::strtod("1.0000000596046447753906251", nullptr)))},
        {kGetFloat, u"f4", 1, f32(INFINITY)}, {kGetFloat, u"f5", 1, 0}, {kGetFloat, u"missing", 0, kKept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.key));
        WriteGuestU32(out, kKept);
        slot_calls.clear();
        EXPECT_EQ(CallThiscall(c.routine, object, {Text(u"V"), Text(c.key), out, Text(u"Values")}), c.found);
        EXPECT_EQ(ReadGuestU32(out), c.value);
        // Each getter makes exactly one read through slot 4, with an 80-character buffer: 79
        // characters of text and the zero.
        ASSERT_EQ(slot_calls.size(), 1u);
        EXPECT_EQ(slot_calls[0].slot, 4u);
        EXPECT_EQ(slot_calls[0].args[3], 80u);
    }
    // Checks the host expression itself. The text is a little above 1 + 2^-24, but as a double it
    // lands exactly on that halfway point, and the step to float then goes to the even neighbour,
    // 1.0. Rounding the text straight to float would have gone up.
    EXPECT_EQ(f32(static_cast<float>(std::strtod("1.0000000596046447753906251", nullptr))), f32(1.0f));
}

TEST_F(ConfigObjectTest, FloatsRoundToSinglePrecisionLikeTheHostParse) {
    const uint32_t object = NewObject();
    const uint32_t out = AllocData(4);
    // A fixed seed gives the same 3000 texts in each run, so a failure can be repeated.
    std::mt19937_64 rng(136);
    char text[64];
    for (int i = 0; i < 3000; ++i) {
        // Signs and mantissas at random, exponents over and just past the float range,
        // from 1 to 17 digits.
        const double magnitude = static_cast<double>(rng() >> 11) / 9007199254740992.0;  // before the sign
        // The sign has a statement of its own because C++ does not fix the order in which two
        // draws inside one product are made, and the sequence could then differ between compilers.
        const double mantissa = magnitude * ((rng() & 1) ? 1 : -1);
        // Exponents run from -150 to 149. Floats end near 2^128 at the top and 2^-149 at the
        // bottom, so overflow to infinity, denormals and zero are all reached.
        const double d = std::ldexp(mantissa, static_cast<int>(rng() % 300) - 150);
        std::snprintf(text, sizeof text, "%.*g", static_cast<int>(1 + rng() % 17), d);
        SetString(object, u"F", u"v", Widen(text));
        WriteGuestU32(out, 0);
        ASSERT_EQ(CallThiscall(kGetFloat, object, {Text(u"F"), Text(u"v"), out, 0}), 1u) << text;
        ASSERT_EQ(ReadGuestU32(out), std::bit_cast<uint32_t>(static_cast<float>(std::strtod(text, nullptr)))) << text;
    }
}

TEST_F(ConfigObjectTest, LongValuesReachEachGetterCutToItsBuffer) {
    const uint32_t object = NewObject();
    Text16 digits;
    // The step of 7 runs through all ten digits, 3 0 7 4 1 8 5 2 9 6, so a cut at the wrong place
    // changes the value.
    for (int i = 0; i < 100; ++i) digits += static_cast<char16_t>(u'0' + (i * 7 + 3) % 10);
    // The 1 has 79 zeros before it, so it is the 80th character, the first one that an
    // 80-character buffer with its closing zero cannot hold.
    const Text16 late_one = Text16(79, u'0') + u"1" + Text16(20, u'0');
    const Text16 late_exponent = u"1." + Text16(96, u'0') + u"e5";
    Text16 huge;
    for (int i = 0; i < 5000; ++i) huge += static_cast<char16_t>(u'A' + i % 26);
    SetString(object, u"L", u"digits", digits);
    SetString(object, u"L", u"late_one", late_one);
    SetString(object, u"L", u"late_exponent", late_exponent);
    SetString(object, u"L", u"huge", huge);
    const uint32_t out = AllocData(4);
    // The integer read of the first 79 digits, wrapping in 32 bits as the parser does.
    uint32_t wrapped = 0;
    // Unsigned arithmetic wraps modulo 2^32, which gives the expected result for 79 digits without
    // a larger type.
    for (int i = 0; i < 79; ++i) wrapped = wrapped * 10 + (digits[i] - u'0');
    EXPECT_EQ(CallThiscall(kGetInt, object, {Text(u"L"), Text(u"digits"), out, 0}), 1u);
    EXPECT_EQ(ReadGuestU32(out), wrapped);
    EXPECT_EQ(CallThiscall(kGetBool, object, {Text(u"L"), Text(u"late_one"), out, 0}), 1u);
    EXPECT_EQ(ReadGuestU32(out), 0u) << "the 1 lies past the 79 characters";
    EXPECT_EQ(CallThiscall(kGetFloat, object, {Text(u"L"), Text(u"late_exponent"), out, 0}), 1u);
    EXPECT_EQ(ReadGuestU32(out), std::bit_cast<uint32_t>(1.0f)) << "the exponent lies past the 79 characters";
    // The text reads: 1,023 characters in a temporary buffer, 4,095 in a string.
    slot_calls.clear();
    const uint32_t first = CallThiscall(kGetTextTemp, object, {Text(u"L"), Text(u"huge"), 0});
    EXPECT_EQ(ReadWideText(first), huge.substr(0, 1023));
    const uint32_t second = CallThiscall(kGetTextTemp, object, {Text(u"L"), Text(u"missing"), 0});
    EXPECT_EQ(ReadWideText(second), u"");
    // 2048 bytes are 1024 characters, the size of one temporary buffer. The first text therefore
    // stays intact when the second is read.
    EXPECT_EQ(second, first + 2048) << "the next buffer of the ring";
    EXPECT_EQ((first - 0x2fce18) % 2048, 0u);
    const uint32_t string = AllocData(12);
    WriteWords(string, {0, 0, 0});  // an empty string, as its constructor leaves it
    // From here on the slot 4 recorder checks that the 4096-character buffer of the string getter
    // arrives cleared.
    zeroed_read_check = true;
    EXPECT_EQ(CallThiscall(kGetWideString, object, {Text(u"L"), Text(u"huge"), string, 0}), 1u);
    EXPECT_EQ(StringAt(string), huge.substr(0, 4095));
    ASSERT_EQ(slot_calls.size(), 3u);
    EXPECT_EQ(slot_calls[0].args[3], 1024u);
    EXPECT_EQ(slot_calls[2].args[3], 4096u);
}

TEST_F(ConfigObjectTest, WideStringEmptiesOnMissingAndEmptyValues) {
    AddFile(u"Game.tcf", u"[W]\nempty:\nword:Value\n");
    AddFile(u"Other.tcf", u"[W]\nword:Elsewhere\n");
    const uint32_t object = NewObject();
    const uint32_t string = AllocData(12);
    WriteWords(string, {0, 0, 0});  // an empty string, as its constructor leaves it
    zeroed_read_check = true;
    struct Case {
        const char16_t* key;
        uint32_t file, found;
        Text16 value;
    };
    const Case cases[] = {{u"word", 0, 1, u"Value"},
                          {u"missing", 0, 0, u""},
                          {u"word", Text(u"Other"), 1, u"Elsewhere"},
                          {u"empty", 0, 1, u""},
                          {u"word", Text(u"Absent"), 0, u""}};
    for (const Case& c : cases) {
        // Puts text into the string before each case, so a getter that left it alone on a missing
        // key would be caught.
        CallThiscall(0x15770, string, {Text(u"previous text")});
        EXPECT_EQ(CallThiscall(kGetWideString, object, {Text(u"W"), Text(c.key), string, c.file}), c.found);
        EXPECT_EQ(StringAt(string), c.value);
        // The count itself has to be 0, not just the first character.
        if (c.value.empty()) EXPECT_EQ(ReadGuestU32(string + 4), 0u);
        EXPECT_EQ(ReadWideText(CallThiscall(kGetTextTemp, object, {Text(u"W"), Text(c.key), c.file})), c.value);
    }
}

TEST_F(ConfigObjectTest, SettersWriteTextThroughSlot12) {
    const uint32_t object = NewObject();
    const uint32_t out = AllocData(4);
    std::mt19937 rng(188);
    char text[128];
    const uint32_t numbers = Text(u"Numbers");
    // Reads the stored text back through kGetString directly, so slot_calls keeps just what the
    // setter did.
    auto stored = [&](const char16_t* key) {
        const uint32_t buffer = AllocData(2 * 128);
        CallThiscall(kGetString, object, {Text(u"N"), Text(key), buffer, 128, numbers});
        return ReadWideText(buffer);
    };
    // Integers in the format read from the image, back through the integer getter.
    for (uint32_t value : {0u, 1u, 0xFFFFFFF4u, 0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFFu, static_cast<uint32_t>(rng()),
                           static_cast<uint32_t>(rng())}) {
        slot_calls.clear();
        CallThiscall(kSetInt, object, {Text(u"N"), Text(u"int"), value, numbers});
        ASSERT_EQ(slot_calls.size(), 1u);
        EXPECT_EQ(slot_calls[0].slot, 12u);
        // The stored text is unsigned even for negative numbers, for example 2147483648 for
        // 0x80000000. The getter below must still return the same word.
        std::snprintf(text, sizeof text, "%u", value);
        EXPECT_EQ(stored(u"int"), Widen(text));
        EXPECT_EQ(CallThiscall(kGetInt, object, {Text(u"N"), Text(u"int"), out, numbers}), 1u);
        EXPECT_EQ(ReadGuestU32(out), value);
    }
    // Floats widened exactly to doubles, in either format, none cut at 32 characters.
    for (const char16_t* format : {u"%f", u"%e"}) {
        // Changes the format in guest memory between rounds, so the setter has to read it there
        // each time and cannot rely on a fixed one.
        WriteWideText(0x22f98c, format);
        // With %f the largest value here prints 39 digits, a point and 6 decimals, 46 characters,
        // and 47 with the minus sign.
        for (float value : {3.4e38f, -3.4e38f, 0.1f, 1.0f / 3.0f, 1e-30f, 123456.789f}) {
            CallThiscall(kSetFloat, object, {Text(u"N"), Text(u"float"), std::bit_cast<uint32_t>(value), numbers});
            std::snprintf(text, sizeof text, format[1] == u'f' ? "%f" : "%e", static_cast<double>(value));
            EXPECT_EQ(stored(u"float"), Widen(text)) << text;
        }
    }
    // Booleans: the true word for any nonzero word, the false word for 0.
    for (uint32_t value : {7u, 0u, 0x100u, 0xFFFFFFFFu}) {
        CallThiscall(kSetBool, object, {Text(u"N"), Text(u"bool"), value, Text(u"Flags")});
        // The third argument of slot 12 is the value's text, so this checks the exact word handed
        // over before the cache stores it. 0x100 has a zero low byte and would read as false if
        // just that byte were tested.
        EXPECT_EQ(ReadWideText(slot_calls.back().args[2]), value != 0 ? u"YeaH" : u"Nay");
        const uint32_t buffer = AllocData(64);
        CallThiscall(kGetString, object, {Text(u"N"), Text(u"bool"), buffer, 32, Text(u"Flags")});
        EXPECT_EQ(ReadWideText(buffer), value != 0 ? u"YeaH" : u"Nay");
        // A starting value that is neither 0 nor 1, so the getter has to write the whole word in
        // both cases.
        WriteGuestU32(out, 0x77);
        CallThiscall(kGetBool, object, {Text(u"N"), Text(u"bool"), out, Text(u"Flags")});
        EXPECT_EQ(ReadGuestU32(out), value != 0 ? 1u : 0u);
    }
}

TEST_F(ConfigObjectTest, NumberGettersAnswerOneForAnyFoundFlag) {
    // A text read that reports found with another nonzero word: the number getters give 1,
    // the string getter passes the word on.
    const uint32_t object = NewObject();
    // Slot 4 lies at byte 16. The fake replaces the recorder and the real read, so no file or
    // section has to exist here.
    WriteWords(kCacheVtable + 16, {FakeAt(Stdcall(5, [this](GuestContext*, const Args& a) {
                   WriteWideText(a[2], u"1");
                   // Any nonzero word means found, and 0x202 differs from 1 in both its low bytes,
                   // which tells a result turned into 1 from one passed on.
                   return 0x202u;
               }))});
    const uint32_t out = AllocData(4), string = AllocData(12);
    WriteWords(string, {0, 0, 0});  // an empty string, as its constructor leaves it
    for (uint32_t routine : {kGetInt, kGetFloat, kGetBool})
        EXPECT_EQ(CallThiscall(routine, object, {Text(u"S"), Text(u"k"), out, 0}), 1u) << std::hex << routine;
    EXPECT_EQ(CallThiscall(kGetWideString, object, {Text(u"S"), Text(u"k"), string, 0}), 0x202u);
    EXPECT_EQ(StringAt(string), u"1");
}

// ---- guards ----

TEST_F(ConfigObjectTest, GuardsNameTheRoutineWhenAnExceptionPasses) {
    AddFile(u"Game.tcf", u"[V]\nk:1\n");
    const uint32_t object = NewObject();
    const uint32_t out = AllocData(4), string = AllocData(12);
    WriteWords(string, {0, 0, 0});  // an empty string, as its constructor leaves it
    // Makes a closure for the routines that share the arguments section, key, third and file. The
    // routine and the third word are captured by value, since these parameters end when the lambda
    // returns.
    auto typed = [&](uint32_t routine, uint32_t third) {
        return [&, routine, third] { CallThiscall(routine, object, {Text(u"V"), Text(u"k"), third, 0}); };
    };
    ExpectGuardedRoutinesNameThemselves({
        {"flush and forget all", 0x24f8a4, kAtSlot13, [&] { CallThiscall(kForgetAll, object); }},
        {"init", 0x24fa30, kAtAllocate, [&] { CallThiscall(kInit, object, {Text(u"A.tcf"), Text(u"B.tcf"), 0}); }},
        {"dump", 0x24fa5c, kAtDevice, [&] { CallThiscall(kDump, object, {device}); }},
        {"dump hash", 0x24faa0, kAtDevice, [&] { CallThiscall(kDumpHash, object + 4, {device}); }},
        {"get text temp", 0x24f8d0, kAtSlot4, [&] { CallThiscall(kGetTextTemp, object, {Text(u"V"), Text(u"k"), 0}); }},
        {"get int", 0x24f900, kAtSlot4, typed(kGetInt, out)},
        {"get float", 0x24f930, kAtSlot4, typed(kGetFloat, out)},
        {"get bool", 0x24f964, kAtSlot4, typed(kGetBool, out)},
        {"get wide string", 0x24fb2c, kAtSlot4, typed(kGetWideString, string)},
        {"set int", 0x24f998, kAtSlot12, typed(kSetInt, 5)},
        {"set float", 0x24f9c8, kAtSlot12, typed(kSetFloat, 0x40000000)},
        {"set bool", 0x24f9fc, kAtSlot12, typed(kSetBool, 1)},
    });
    // The routines over the file cache: the cache's guards inside their own.
    WriteWords(ReadGuestU32(device), {FakeAt(Stdcall(2, [this](GuestContext* c, const Args&) {
                   PassHostGuardsAt(c, kAtDevice);
                   return 0u;
               }))});
    const uint32_t buffer = AllocData(64);
    struct Case {
        const char* what;
        uint32_t at;
        std::function<void()> run;
        std::vector<uint32_t> names;
    };
    // The names are listed from the innermost guard outwards. Marking "Made" gets as far as a load
    // although the file does not exist, while the two section routines stop at the size request,
    // so their lists lack the load's guard. The destroy comes last because the object cannot be
    // used after it.
    const Case cases[] = {
        {"mark no save: loading", kAtLoad, [&] { CallThiscall(kMarkNoSave, object, {Text(u"Made")}); },
         {0x24f6fc, 0x24f720, 0x24fb64}},
        {"section lines: a missing file's size", kAtFileSize,
         [&] { CallThiscall(kSectionLines, object, {Text(u"V"), buffer, 32, Text(u"Gone")}); }, {0x24f720, 0x24fb94}},
        {"empty section: a missing file's size", kAtFileSize,
         [&] { CallThiscall(kEmptySection, object, {Text(u"V"), Text(u"Gone")}); }, {0x24f720, 0x24fbd8}},
        {"destroy: saving", kAtSave, [&] { SetString(object, u"V", u"k", u"2"); CallThiscall(kDestroy, object); },
         {0x24f254, 0x24f770, 0x24fc18}},
    };
    for (const Case& c : cases) {
        // The history is emptied for each case, so the names collected below belong to this run
        // alone.
        history.clear();
        guard_pass_text = false;
        guard_pass_at = c.at;
        c.run();
        EXPECT_EQ(guard_pass_at, 0u) << c.what;
        std::vector<uint32_t> names;
        for (auto& h : history) names.push_back(h.args[1]);
        EXPECT_EQ(names, c.names) << c.what;
    }
}

}  // namespace TW_TEST_FILE_ID
