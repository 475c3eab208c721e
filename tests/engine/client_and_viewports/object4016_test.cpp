// The configuration class object4016's natively created fields over fakes of the class
// registrations, the name table, allocation, field construction and the class's slots.
#include <functional>
#include <map>
#include <string>
#include <tuple>

#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

using Args = std::vector<uint32_t>;
// A made field: class record, owner, name text, offset, category, vtable after construction.
using Field = std::tuple<uint32_t, uint32_t, std::u16string, uint32_t, uint32_t, uint32_t>;

// kCreate is the routine under test. kCategory is compared purely as an address: no text is
// written there, while kEmpty does get one in SetUp.
constexpr uint32_t kCreate = 0xa0e40, kEmpty = 0x2298a8, kCategory = 0x24baf0;

// A field becomes visible in three stages. The fake at 0x3e480 logs the allocation, the one at
// 0x445d0 joins that log entry to the constructor's arguments in `pending`, and Fields() reads the
// vtable after the routine has returned. The tests compare the resulting list in order, so
// construction order is part of what is checked.
struct FieldsTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        WriteWideText(kEmpty, u"");
        // This word has to come back as argument 5 of each field's allocation; the fake at 0x445d0
        // checks it there.
        WriteWords(0x296194, {0x10600D04});
        // Guest texts of the field names. An A and a B with the same digit name the same offset in
        // NamedFields, and 2 and 5 have no B.
        const std::pair<uint32_t, std::u16string> named[] = {
            {0x232384, u"A0"}, {0x24bae0, u"B0"}, {0x232358, u"A1"}, {0x24bad0, u"B1"}, {0x2323b0, u"A2"},
            {0x232390, u"A3"}, {0x24bac0, u"B3"}, {0x23239c, u"A4"}, {0x24bab0, u"B4"}, {0x2323a4, u"A5"},
            {0x24ba98, u"C0"}, {0x24ba7c, u"C1"}, {0x24ba70, u"C2"}, {0x24ba64, u"C3"}, {0x24ba50, u"C4"},
            {0x24ba38, u"C5"}, {0x24bb20, u"Alias"}, {0x24bb10, u"Cmd"}, {0x24bb00, u"Aliases"}};
        for (const auto& [at, text] : named) {
            WriteWideText(at, text);
            texts[at] = text;
        }
        // Slot 28 takes two words and slot 26 none. The size of 1300 leaves room for the words at
        // 1240 and 1244 that are set below.
        klass = Object({{28, 2}, {26, 0}}, 1300, "class");
        // Slot 26 answers the same number as the word at class + 1244, so the size comparison
        // holds and no assert is logged. A test that wants a mismatch changes this entry before
        // the call.
        results["class.26"] = 4016;
        WriteWords(klass + 1244, {4016});
        config_object = AllocData(16);
        // The object stored here must turn up as ecx of the call to 0x3dc70, which the tests read
        // as loaded[0].
        WriteWords(klass + 1240, {config_object});
        // Globals 0: every class registered on demand; records of their own.
        const std::tuple<uint32_t, uint32_t, uint32_t, uint32_t> classes[] = {
            {0xa0d80, 0x9f730, klass, 0x448b74},        {0x18d60, 0x19740, 0x112C1A5, 0x2f5a64},
            {0x491f0, 0x47e40, 0x92DC1A5, 0x385180},    {0x492d0, 0x48230, 0x92EC1A5, 0x385184},
            {0x495d0, 0x48a60, 0x100DC1A5, 0x385194},   {0x3d6f0, 0x36710, 0x64CC1A5, 0x3850c4},
            {0x71940, 0x69c80, 0xAC7C1A5, 0x447f68}};
        for (const auto& [reg, link, record, global] : classes) {
            // Plain copies, because lambdas cannot portably capture structured bindings before
            // C++20. They are captured by value since the fakes run long after this loop has
            // ended.
            const uint32_t r = record, g = global;
            WriteWords(g, {0});  // guest memory outlives a test: a class an earlier one registered
            Fake(reg, Cdecl(1, [this, r](GuestContext*, const Args& a) {
                     registered.push_back({r, a[0]});
                     return r;
                 }));
            // The link runs once the global holds the registered class.
            Fake(link, Cdecl(0, [this, g](GuestContext*, const Args&) {
                     // Logging the global's content rather than the record checks the order: a
                     // link that ran before the global was stored would log 0.
                     linked.push_back(ReadGuestU32(g));
                     return 0u;
                 }));
        }
        // The key-code enumeration: names at slots 0, 1, 7 and 254; the rest 0.
        enumeration = NewObject(64);
        // Two levels of lookup: a slot holds a name index, and the index selects an entry pointer.
        // Slot 7 holds 3007, whose pointer lies at entries + 12028 and whose text starts 12 bytes
        // into the entry. The table of 4000 pointers covers the highest index used, 3999.
        const uint32_t names = AllocData(4 * 256), entries = AllocData(4 * 4000);
        // A slot with index 0 yields no field, which is why the tests expect four key fields and
        // not 255.
        for (uint32_t slot = 0; slot < 256; ++slot) WriteWords(names + 4 * slot, {0});
        WriteWords(enumeration + 52, {names});
        WriteWords(0x381030, {entries});
        const std::pair<uint32_t, std::u16string> keys[] = {{0, u"IK_None"}, {1, u"IK_Enter"}, {7, u"IK_F1"}, {254, u"IK_Last"}};
        for (const auto& [slot, text] : keys) {
            const uint32_t index = 3000 + slot, entry = AllocData(64);
            WriteWords(names + 4 * slot, {index});
            WriteWords(entries + 4 * index, {entry});
            WriteWideText(entry + 12, text);
        }
        WriteWords(names + 4 * 255, {3999});  // past the 255 slots: never read
        // The guard test names this same address, so the routine's guard is exercised from inside
        // this call, while the routine is still running.
        Fake(0x3b950, Cdecl(4, [this](GuestContext* c, const Args& a) {
                 PassHostGuardsAt(c, 0x3b950);
                 find = a;
                 return enumeration;
             }));
        // Stands in for the name table. The first text gets 0x500, the second 0x501, and a
        // repeated text keeps its number. The size is read before the new entry is inserted, as
        // C++17 evaluates the right side of an assignment first. `name_texts` is the way back from
        // index to text.
        Fake(0x33280, Stdcall(2, [this](GuestContext* c, const Args& a) {
                 EXPECT_EQ(a[1], 1u);  // names are added
                 const std::u16string text = ReadWideText(a[0]);
                 if (!name_indices.count(text)) name_indices[text] = 0x500 + static_cast<uint32_t>(name_indices.size());
                 name_texts[name_indices[text]] = text;
                 WriteGuestU32(c->ecx, name_indices[text]);
                 return c->ecx;
             }));
        // The call is logged before the failure check, so `fail_allocation` counts from 1 and its
        // default of 0 never matches. Words 0 to 2 of the log are the class record, the owner and
        // the name index.
        Fake(0x3e480, Cdecl(7, [this](GuestContext*, const Args& a) {
                 allocations.push_back(a);
                 if (fail_allocation == allocations.size()) return 0u;
                 return NewObject(112);
             }));
        // Constructor of the structure. It installs a vtable whose slot 28 logs the link call, so
        // a test can tell whether, and with which archive, the structure was linked.
        Fake(0x16da0, Stdcall(1, [this](GuestContext* c, const Args&) {
                 structure = c->ecx;
                 structure_vtable = AllocData(256);
                 WriteWords(c->ecx, {structure_vtable});
                 WriteWords(structure_vtable + 4 * 28, {FakeAt(Stdcall(2, [this](GuestContext* c2, const Args& l) {
                                links.push_back(c2->ecx);
                                link_args = l;
                                return 0u;
                            }))});
                 return c->ecx;
             }));
        // Constructor shared by the fields. It takes the newest allocation as its own, which holds
        // as long as each field is constructed before the next allocation. The vtable is left 0
        // here because the routine sets the final one afterwards.
        Fake(0x445d0, Stdcall(4, [this](GuestContext* c, const Args& a) {
                 const Args& alloc = allocations.back();
                 EXPECT_EQ(a[0], 0u);
                 EXPECT_EQ(a[3], 0x4000u);
                 EXPECT_EQ(alloc[3], 4u);
                 EXPECT_EQ(alloc[5], 0x10600D04u);
                 pending.push_back({c->ecx, Field{alloc[0], alloc[1], name_texts[alloc[2]], a[1], a[2], 0}});
                 return c->ecx;
             }));
        Fake(0x3dc70, Stdcall(3, [this](GuestContext* c, const Args& a) {
                 loaded = {c->ecx, a[0], a[1], a[2]};
                 return 0u;
             }));
    }
    // The class, the enumeration and the fields are engine objects: the object allocator hands
    // each one out zero-filled under its class's defaults, so the fields a test leaves unset
    // are zero as in the game.
    uint32_t NewObject(uint32_t size, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
        // The two defaults are evaluated at the call site, so the allocation carries the caller's
        // file and line rather than this one's.
        return AllocZeroedData(size, file, line);
    }
    // Builds an object whose listed slots, given as pairs of slot and argument count, log their
    // calls as "name.slot" with ecx in front of the arguments. The result is looked up at call
    // time, so tests can change it after SetUp; an id without an entry returns 0.
    uint32_t Object(std::vector<std::pair<uint32_t, int>> slots, uint32_t size, std::string name) {
        const uint32_t object = NewObject(size), vtable = AllocData(256);
        WriteWords(object, {vtable});
        for (const auto& [slot, count] : slots) {
            const std::string id = name + "." + std::to_string(slot);
            WriteWords(vtable + 4 * slot, {FakeAt(Stdcall(count, [this, id](GuestContext* c, const Args& a) {
                           Args all = a;
                           all.insert(all.begin(), c->ecx);
                           calls.push_back({id, all});
                           return results[id];
                       }))});
        }
        return object;
    }
    // The fields with the vtables they hold after the routine.
    std::vector<Field> Fields() {
        std::vector<Field> out;
        // The pair is copied on purpose: the vtable is filled into the copy and `pending` keeps
        // its 0.
        for (auto [object, field] : pending) {
            std::get<5>(field) = ReadGuestU32(object);
            out.push_back(field);
        }
        return out;
    }
    // The parameter is a row index, not an offset: 5 starts at A3 (0xc30) and 7 at A4 (0xc3c).
    // These offsets coincide with key slots: 0xc0c is 3084 = 684 + 12 * 200, so A0 and B0 name the
    // place of slot 200, which has no key name in this fixture.
    std::vector<Field> NamedFields(uint32_t from_offset_index = 0) {
        const std::tuple<uint32_t, std::u16string> rows[] = {
            {0xc0c, u"A0"}, {0xc0c, u"B0"}, {0xc18, u"A1"}, {0xc18, u"B1"}, {0xc24, u"A2"}, {0xc30, u"A3"},
            {0xc30, u"B3"}, {0xc3c, u"A4"}, {0xc3c, u"B4"}, {0xc48, u"A5"}, {0xc6c, u"C0"}, {0xc78, u"C1"},
            {0xc84, u"C2"}, {0xc90, u"C3"}, {0xc9c, u"C4"}, {0xca8, u"C5"}};
        std::vector<Field> out;
        for (size_t i = from_offset_index; i < std::size(rows); ++i)
            out.push_back({0x92EC1A5, klass, std::get<1>(rows[i]), std::get<0>(rows[i]), kCategory, 0x229a78});
        return out;
    }

    // `structure` stays 0 until the constructor at 0x16da0 runs, so a test that calls the routine
    // twice has to reset it itself.
    uint32_t klass = 0, config_object = 0, enumeration = 0, structure = 0, structure_vtable = 0;
    size_t fail_allocation = 0;
    Args find, loaded, link_args;
    std::vector<Args> allocations;
    std::vector<uint32_t> links;
    std::vector<std::pair<uint32_t, uint32_t>> registered;
    std::vector<uint32_t> linked;
    std::vector<std::pair<uint32_t, Field>> pending;
    std::map<uint32_t, std::u16string> texts, name_texts;
    std::map<std::u16string, uint32_t> name_indices;
    std::map<std::string, uint32_t> results;
    std::vector<std::pair<std::string, Args>> calls;
};

TEST_F(FieldsTest, TheStructureTheArrayTheKeyCodesAndTheNamedFieldsInOrder) {
    CallCdecl(kCreate);
    // The two members belong to the structure and carry offsets within it; the rest belong to the
    // class. Key names lose their first three characters, so "IK_Enter" becomes "Enter", and slot
    // n lies at 684 + 12 * n.
    std::vector<Field> expected = {
        {0x92DC1A5, structure, u"Alias", 0, kEmpty, 0x236ed8},
        {0x92EC1A5, structure, u"Cmd", 4, kEmpty, 0x229a78},
        {0x100DC1A5, klass, u"Aliases", 44, 0x24bb00, 0x2370d0},
        {0x92EC1A5, klass, u"None", 684, kCategory, 0x229a78},
        {0x92EC1A5, klass, u"Enter", 684 + 12, kCategory, 0x229a78},
        {0x92EC1A5, klass, u"F1", 684 + 12 * 7, kCategory, 0x229a78},
        {0x92EC1A5, klass, u"Last", 684 + 12 * 254, kCategory, 0x229a78}};
    for (const Field& f : NamedFields()) expected.push_back(f);
    EXPECT_EQ(Fields(), expected);
    // The structure: its own allocation (object flags 0), size 16, linked before the array uses it.
    EXPECT_EQ(allocations[0], (Args{0x112C1A5, klass, name_indices[u"Alias"], 0, 0, 0x10600D04, 0}));
    // The last member starts at 4 and takes 12 bytes, the same step as between key fields, which
    // gives 16.
    EXPECT_EQ(ReadGuestU32(structure + 60), 16u);
    const uint32_t array = pending[2].first;
    EXPECT_EQ(ReadGuestU32(array + 92), structure);
    // 40 elements of 16 bytes are 640, and the array starts at 44, so it ends at 684, exactly
    // where the first key field begins.
    EXPECT_EQ(ReadGuestU32(array + 52), 40u);
    EXPECT_EQ(links, Args{structure});
    EXPECT_EQ(find, (Args{0x64CC1A5, 0xAC7C1A5, 0x24b918, 0}));
    // Two calls reach the class's own slots, and the link in slot 28 has to be the first.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].first, "class.28");
    EXPECT_EQ(link_args, (Args{calls[0].second[1], 0}));  // the structure linked with the same archive
    EXPECT_EQ(ReadWords(calls[0].second[1], 12),
              (std::vector<uint32_t>{0x2295c0, 83, 400, 25, 0, 0, 0, 0, 1, 1, 1, 0}));
    EXPECT_TRUE(asserts.empty());
    EXPECT_EQ(loaded, (Args{config_object, 1, 0, 0}));
    // Packages: the class with the engine's, the structure and field classes with the core's.
    EXPECT_EQ(registered[0], (std::pair<uint32_t, uint32_t>{klass, 0x230498}));
    EXPECT_EQ(registered[1], (std::pair<uint32_t, uint32_t>{0x112C1A5, 0x229908}));
}

// Each class is registered on its first use with its package text, kept in its global and
// then linked; a second run finds them all in their globals.
TEST_F(FieldsTest, EachClassIsRegisteredAndLinkedOnceOnFirstUse) {
    for (uint32_t g : {0x448b74u, 0x2f5a64u, 0x385180u, 0x385184u, 0x385194u, 0x3850c4u, 0x447f68u}) WriteWords(g, {0});
    registered.clear();
    CallCdecl(kCreate);
    // In order of first use. The record 0x92EC1A5 serves 21 fields (Cmd, 4 keys and 16 named ones)
    // yet appears once.
    const std::vector<std::pair<uint32_t, uint32_t>> first_uses = {
        {klass, 0x230498},     {0x112C1A5, 0x229908}, {0x92DC1A5, 0x229908}, {0x92EC1A5, 0x229908},
        {0x100DC1A5, 0x229908}, {0x64CC1A5, 0x229908}, {0xAC7C1A5, 0x230498}};
    EXPECT_EQ(registered, first_uses);
    EXPECT_EQ(linked, (std::vector<uint32_t>{klass, 0x112C1A5, 0x92DC1A5, 0x92EC1A5, 0x100DC1A5, 0x64CC1A5,
                                             0xAC7C1A5}));
    // The logs are emptied but the globals keep what the first run stored, so anything logged now
    // would be a repeated registration.
    registered.clear();
    linked.clear();
    CallCdecl(kCreate);
    EXPECT_TRUE(registered.empty());
    EXPECT_TRUE(linked.empty());
}

TEST_F(FieldsTest, ASizeThatDiffersAssertsAndGoesOn) {
    // Differs from the 4016 at class + 1244. The mismatch is reported once, and the call to
    // 0x3dc70 is still reached.
    results["class.26"] = 4020;
    CallCdecl(kCreate);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (Args{0x229bfc, 0x229c20, 491}));
    EXPECT_EQ(loaded[0], config_object);
}

TEST_F(FieldsTest, AFailedAllocationMakesNoFieldAndTheRoutineGoesOn) {
    fail_allocation = 3;  // the array field
    CallCdecl(kCreate);
    // One of the 23 fields is missing; those after it are still made.
    EXPECT_EQ(Fields().size(), 6u + 16u);
    fail_allocation = 1;  // the structure: no members, no link
    pending.clear();
    // The failure is matched against the length of this log, so it must restart at zero for the
    // first allocation of the second run to fail.
    allocations.clear();
    links.clear();
    structure = 0;
    for (uint32_t g : {0x385180u, 0x385184u, 0x385194u, 0x2f5a64u, 0x3850c4u, 0x447f68u, 0x448b74u}) WriteWords(g, {0});
    CallCdecl(kCreate);
    EXPECT_TRUE(links.empty());
    // The array, 4 keys and 16 named fields remain; the structure's two members are gone.
    EXPECT_EQ(Fields().size(), 1u + 4u + 16u);
    // With no structure made, the array's element link stays null.
    EXPECT_EQ(ReadGuestU32(pending[0].first + 92), 0u);
}

TEST_F(FieldsTest, TheGuardNamesTheRoutine) {
    ExpectGuardedRoutinesNameThemselves(
        {{"object4016_create_fields", 0x24ba08, 0x3b950, [&] { CallCdecl(kCreate); }}});
}

// 0xa1514 and 0xa15e9 enter at the first field of 0xc30 and of 0xc3c, esi = the class,
// with the routine's frame in place.
TEST_F(FieldsTest, TheEntriesMakeOnlyTheFieldsFromTheirOffsetOn) {
    for (const auto& [entry, first] : {std::pair<uint32_t, uint32_t>{0xa1514, 5}, {0xa15e9, 7}}) {
        SCOPED_TRACE(::testing::Message() << std::hex << entry);
        pending.clear();
        calls.clear();
        // The field class is preset as already registered, as it would be by the time the routine
        // gets this far.
        WriteWords(0x385184, {0x92EC1A5});
        PrepareCall({});
        // Rebuilds the saved registers as ebx, esi, edi and ebp, in push order. The distinct
        // values show at the end that each is restored from its own place.
        for (uint32_t r : {0xB0u, 0x51u, 0xD1u, 0xEBu}) guest::Push(&ctx, r);
        // 52 bytes of locals, of which the archive's 12 words take the lowest 48.
        ctx.esp -= 52;
        const uint32_t archive = ctx.esp;  // the first local once the guard is below it
        // The guard has to be entered after the locals are reserved, so that its record lies below
        // them as in a full run. The name is the one the guard test expects.
        guest::HostGuardEnter(&ctx, 0x24ba08);
        ctx.esi = klass;
        // Junk, so that a value left over in a register cannot pass for one restored from the
        // stack.
        ctx.ebx = ctx.edi = ctx.ebp = 0xBAD;
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(Fields(), NamedFields(first));
        ASSERT_FALSE(calls.empty());
        // The class is linked with the archive in the frame built above, which shows that the
        // entry uses that frame's layout.
        EXPECT_EQ(calls[0].second, (Args{klass, archive, 0}));
        EXPECT_EQ(loaded[0], config_object);
        EXPECT_EQ(ctx.ebx, 0xB0u);
        EXPECT_EQ(ctx.esi, 0x51u);
        EXPECT_EQ(ctx.edi, 0xD1u);
        EXPECT_EQ(ctx.ebp, 0xEBu);
        EXPECT_EQ(ctx.esp, kStackTop);  // the return marker popped
    }
}

}  // namespace TW_TEST_FILE_ID
