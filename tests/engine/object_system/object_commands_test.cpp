// The object commands over fake object graphs: the real word and token parsers, output
// devices and formatter (lines land on recording devices), the real collection, finder,
// outer-check and reference-count archives, sorting and listing order; lookups of objects,
// classes and properties, the size counting and the package routines are fakes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>

#include "object_graph_fakes.h"

namespace guest {
// The real routine is bound at its own address 0x30330 in Fakes, so array records grown by guest
// code, by the add-item fake and by the tests all get their storage the same way.
void dyn_array_realloc(GuestContext*);
}

namespace {

// Entry of the command routine, called with the command text and an output device; it returns 1
// for a command it handled and 0 otherwise.
constexpr uint32_t kExec = 0x40d20;
constexpr uint32_t kLogGlobal = 0x296190, kModeWord = 0x2c512c, kPurgeOff = 0x2c5184;
// The native table has 4096 word entries. An entry equal to kDefaultNative is one that NATIVES
// reports as free.
constexpr uint32_t kNativeTable = 0x2f5b80, kDefaultNative = 0x1cd40;
// An array record of three words: data, count, maximum.
constexpr uint32_t kLoaders = 0x3850e8;
// Bytes of locals below the saved ebp. Frame must reserve exactly this many, because ebx, esi and
// edi are saved directly beneath them and the epilogue reads them back from there.
constexpr uint32_t kLocals = 0x10AC;

// Property records: +52 count, +56 size, +72 offset, +92 element; slots 34 import, 35 export.
struct ObjectCommandsTest : ObjectGraphFixture {
    uint32_t log = 0, error = 0, device = 0, property_vtable = 0;
    // Keyed by the class that declares the property; an inherited one is found by walking the
    // super chain, so it must not be repeated for subclasses.
    std::map<uint32_t, std::vector<std::pair<std::u16string, uint32_t>>> fields;  // class -> (name, property)
    // Properties whose storage is a 12-byte array record instead of inline elements. The cast fake
    // and the export fake both decide by this set.
    std::set<uint32_t> dynamic_properties;
    // An object with no entry counts as {0, 0}, since the lookup by operator[] creates a zero
    // pair.
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> sizes;  // object -> (used, allocated)
    std::vector<std::vector<uint32_t>> set_texts, hash_logs, collections;
    // An address of 0 marks a text that went to the class-wide set; any other address is where the
    // property's own import wrote the value.
    std::vector<std::pair<uint32_t, std::u16string>> imports;  // address, text
    // Objects in the order the collection destroyed them. They are only recorded, so their memory
    // stays readable afterwards.
    std::vector<uint32_t> destroyed;

    void SetUp() override {
        ObjectGraphFixture::SetUp();
        log = InstallOutputDevice(kLogGlobal);
        error = InstallOutputDevice(0x296194);
        InstallOutputDevice(0x296198);
        device = InstallOutputDevice(0);
        WriteWords(0x381020, {0});
        WriteWords(kPurgeOff, {0});
        WriteWords(kModeWord, {0});
        // Bit 0 of this word records that the preferred class was looked up. Clearing it makes
        // each test start with a fresh lookup.
        WriteWords(0x385160, {0});
        WriteWords(kLoaders, {0, 0, 0});
        WriteWords(0x3850dc, {root_class});  // the package class: any object serves as a package here
        // The values run from 0x1d000 to 0x1dfff and so never equal kDefaultNative (0x1cd40); no
        // entry is free until a test makes it so.
        for (uint32_t i = 0; i < 4096; ++i) WriteGuestU32(kNativeTable + 4 * i, 0x1d000 + i);
        Texts();
        Fakes();
        // The scale of the memory totals: 3072 bytes print as 3.072. A test that changes it must
        // do so after this point.
        WriteDouble(0x2353f0, 0.001);
        WriteFloat(0x2353f8, 4294967040.0f);  // distinctive: not quite 2^32
        // The archives' vtables: the object slot of each, the others answer the archive.
        uint32_t other = FakeAt(Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx; }));
        // Slot 6 takes the address of one object reference. The array serializer fake below calls
        // through the same slot, so references held in arrays reach the archive's own code too.
        // Just one of the four tables has a routine of its own in slot 7.
        for (auto [vt, slot6] : {std::pair{0x234928u, 0x3d520u}, std::pair{0x233280u, 0x36220u},
                                 std::pair{0x233230u, 0x3a130u}, std::pair{0x234710u, 0x3bed0u}})
            WriteWords(vt, {other, other, other, other, other, other, slot6, vt == 0x234710u ? 0x3c060u : other});
    }

    void Texts() {
        // The routine takes its keywords and formats from these addresses, so the lines the tests
        // expect are put together from this table. For example, "%s|%s|%s" at 0x2354bc with the
        // words at 0x232c80, 0x2354dc and 0x2354f0 gives "Object|Used|Alloc".
        const std::vector<std::pair<uint32_t, std::u16string>> texts = {
            {0x235b88, u"ALLOCATOR"}, {0x235b70, u"NATIVES"}, {0x235b20, u"CONFIGVAL"}, {0x235b10, u"SETDEF"},
            {0x235b08, u"GET"}, {0x235b00, u"SET"}, {0x2358d4, u"OBJ"}, {0x235270, u"IMAGE"},
            {0x2358c4, u"GC"}, {0x2358b8, u"MARK"}, {0x235888, u"UNMARK"}, {0x235854, u"TOGGLE"},
            {0x235808, u"UNMARKED"}, {0x2357d8, u"REFS"}, {0x235664, u"HASH"}, {0x235654, u"CLASSES"},
            {0x235638, u"DEPS"}, {0x2355c8, u"MEM"}, {0x23537c, u"MEMBERS"}, {0x235330, u"LOADERS"},
            {0x234fe4, u"Cls_"}, {0x2357c8, u"CLASS="}, {0x2357bc, u"NAME="}, {0x235624, u"PACKAGE="},
            {0x2355a4, u"INSIDE="}, {0x23560c, u"ALLOW%i="}, {0x2355fc, u"COLLECT"}, {0x2354ac, u"ALL"},
            {0x235b34, u"native %i free"}, {0x229994, u"%s"}, {0x22f9e8, u"no such value"},
            {0x235258, u"words %x %x"}, {0x235aa0, u"no class %s"}, {0x235acc, u"no property %s"},
            {0x235a68, u"no object name %s"}, {0x235a4c, u"Preferred"}, {0x235a1c, u"no object %s"},
            {0x2359c8, u"no property %s in %s"}, {0x235928, u"index %i of %i"}, {0x235978, u"element %i of %i"},
            {0x2358f4, u"default %s"}, {0x235898, u"marking all"}, {0x235864, u"clearing marks"},
            {0x23581c, u"%s mark %i"}, {0x2357e4, u"unmarked:"}, {0x235670, u"usage: refs"}, {0x2298a8, u""},
            {0x235794, u"refs to %s:"}, {0x235788, u"by %s"}, {0x235738, u"chain of %s:"},
            {0x235700, u"  %s%s"}, {0x235720, u" (kept)"}, {0x235710, u" (root)"}, {0x2356b8, u"  unreached"},
            {0x2355d4, u"deps of %s"}, {0x234164, u"outside refs:"}, {0x234150, u"  out %s"},
            {0x2355b4, u"memory:"}, {0x235508, u"usage: memlist"}, {0x229fe4, u" "}, {0x2313a4, u","}, {0x2313a0, u")"}, {0x23139c, u"\r"}, {0x22f9ac, u"\n"},
            {0x2313a8, u"\""},
            {0x2354bc, u"%s|%s|%s"}, {0x232c80, u"Object"}, {0x2354dc, u"Used"}, {0x2354f0, u"Alloc"},
            {0x235480, u"%s %i %i%s"}, {0x2354a8, u"*"}, {0x235424, u"%s|%s|%s|%s"}, {0x232920, u"Class"},
            {0x23544c, u"Count"}, {0x235458, u"UsedK"}, {0x23546c, u"AllocK"}, {0x2353fc, u"%s %i %iK %iK"},
            {0x2353b4, u"%i obj %.3f used %.3f alloc"}, {0x23538c, u"%i flagged"},
            {0x23535c, u"member hashes"}, {0x235354, u"c%s"}, {0x235340, u"%i:%i"}, {0x23531c, u"loaders"},
            {0x235280, u"%s %s %i %i %i %i %i %i %i %i %i"}, {0x22aa88, u"cast %s to %s"}, {0x22b37c, u"%s%s"}, {0x234810, u"collecting"},
            {0x233ad0, u"purging"}, {0x233a90, u"purge %d %s"}, {0x2339a4, u"name %d %s"},
            {0x233950, u"counted %d kept %d visits %d"},
            {0x2313dc, u"None"},
        };
        for (auto& [address, text] : texts) WriteWideText(address, text);
        // Each word gets a value derived from its address, so a swapped read would show: 0x2c5118
        // ^ 0x5a5a0000 = 0x5a765118, which is what the IMAGE row expects.
        for (uint32_t a : {0x2c5118u, 0x2c511cu}) WriteGuestU32(a, a ^ 0x5a5a0000u);
    }

    // Folds ASCII letters only, which is enough for the names used here.
    static std::u16string Upper(std::u16string s) {
        for (char16_t& c : s)
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
        return s;
    }
    // Returns the first object in table order whose name matches without regard to case and whose
    // class is `cls` or derives from it; a class of 0 accepts any object. Returns 0 if there is
    // none.
    uint32_t FindByName(std::u16string name, uint32_t cls) {
        for (uint32_t i = 0; i < ReadGuestU32(kTableCount); ++i) {
            uint32_t o = ReadGuestU32(table + 4 * i);
            // The null test comes first because empty table slots have no name word to read.
            if (o == 0 || Upper(NameOf(ReadGuestU32(o + 32))) != Upper(name)) continue;
            if (cls == 0) return o;
            // Starts at the object's class (+36) and follows super links (+40). If the chain ends
            // without a match the outer loop goes on, so a later object of the same name can still
            // be found.
            for (uint32_t k = ReadGuestU32(o + 36); k != 0; k = ReadGuestU32(k + 40))
                if (k == cls) return o;
        }
        return 0;
    }

    void Fakes() {
        property_vtable = AllocData(4 * 40);
        // Import reads a decimal number and returns the position just past the text: for "909"
        // that is a[0] + 6 bytes. std::stoul throws if no number is there, so the values the tests
        // set must be numeric.
        WriteGuestU32(property_vtable + 4 * 34, FakeAt(Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          std::u16string text = ReadWideText(a[0]);
                          imports.push_back({a[1], text});
                          WriteGuestU32(a[1], static_cast<uint32_t>(std::stoul(std::string(text.begin(), text.end()))));
                          return a[0] + 2 * static_cast<uint32_t>(text.size());
                      })));
        // Export: "<value>" of element i at base + offset, from the array's storage for a
        // dynamic array.
        WriteGuestU32(property_vtable + 4 * 35, FakeAt(Stdcall(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          uint32_t p = c->ecx, at = a[2] + ReadGuestU32(p + 72);
                          // With Widget's layout, Sizes[2] is read at object + 40 + 8, while
                          // Items[1] first loads the data pointer at object + 52 and then reads 4
                          // bytes into that storage.
                          at = dynamic_properties.count(p) ? ReadGuestU32(at) + 4 * a[0] : at + 4 * a[0];
                          WriteWideText(a[1], Digits(ReadGuestU32(at)));
                          return 0u;
                      })));
        FakeMany({
            {0x30330, guest::dyn_array_realloc},  // the real storage: arrays here live on the heap
            {0x3b760, Cdecl(4, [this](GuestContext*, const std::vector<uint32_t>& a) {  // object_find
                 // The class is the first argument and the name the third. The other two are
                 // ignored, so nothing but name and class narrows the lookup.
                 return FindByName(ReadWideText(a[2]), a[0]);
             })},
            {0x28040, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {  // class_find_by_name
                 // Restricting the lookup to instances of the metaclass keeps ordinary objects
                 // out, even when one of them bears the name asked for.
                 return FindByName(ReadWideText(a[1]), metaclass);
             })},
            {0x238f0, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {  // find_field_by_name_text
                 // The most derived class is searched first, so its property hides one of the same
                 // name further up the chain.
                 for (uint32_t k = a[0]; k != 0; k = ReadGuestU32(k + 40))
                     for (auto& [name, p] : fields[k])
                         if (Upper(name) == Upper(ReadWideText(a[1]))) return p;
                 return 0u;
             })},
            {0x36870, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {  // cast_to_object96_c
                 // A cast that succeeds returns the property itself and one that fails returns 0;
                 // the routine tells dynamic arrays from plain properties by this.
                 return dynamic_properties.count(a[0]) ? a[0] : 0u;
             })},
            {0x3fae0, Cdecl(5, [this](GuestContext*, const std::vector<uint32_t>& a) {  // class_property_set_text
                 // Only records the call: class, property, offset and the last argument here, the
                 // text in `imports`. No object or default data changes, so a changed value in a
                 // test must come from the property's own import.
                 set_texts.push_back({a[1], a[2], a[3], a[4]});
                 imports.push_back({0, ReadWideText(a[0])});
                 return 1u;
             })},
            {0x36b10, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>&) {  // object_path_name
                 // The prefix sets path names apart from the bare digits that the tests expect for
                 // an object's plain name, so an expected line also shows which of the two was
                 // printed.
                 uint32_t b = AllocData(64);
                 WriteWideText(b, u"path" + Digits(c->ecx));
                 return b;
             })},
            {0x32f50, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {  // name_hash_log_stats
                 hash_logs.push_back(a);
                 return 0u;
             })},
            {0x3fd00, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {  // package_find_or_create
                 return FindByName(ReadWideText(a[1]), 0);
             })},
            {0x35da0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {  // memory count archive
                 // Puts the object's used and allocated sizes at +48 and +52 of the archive, as if
                 // it had already counted the object, and returns the archive like a constructor.
                 WriteWords(c->ecx + 48, {sizes[a[0]].first, sizes[a[0]].second});
                 return c->ecx;
             })},
            {0x35cc0, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {  // object_is_in
                 // The walk starts at the object's outer (+24), so an object is not inside itself.
                 // A null container holds everything, because each chain of outers ends in null.
                 for (uint32_t o = ReadGuestU32(c->ecx + 24); o != 0; o = ReadGuestU32(o + 24))
                     if (o == a[0]) return 1u;
                 return a[0] == 0 ? 1u : 0u;
             })},
            {0x15770, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {  // wide_string_assign_text
                 std::u16string text = ReadWideText(a[0]);
                 // The count includes the terminator: a text of 2 characters gives n = 3 and 6
                 // bytes of data.
                 uint32_t n = static_cast<uint32_t>(text.size()) + 1, data = AllocData(2 * n);
                 WriteWideText(data, text);
                 WriteWords(c->ecx, {data, n, n});
                 return c->ecx;
             })},
            {0x12000, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {  // wide_string_destroy
                 WriteWords(c->ecx, {0, 0, 0});
                 return 0u;
             })},
            {0x30680, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {  // wide_spaces
                 uint32_t b = AllocData(2 * a[0] + 2);
                 WriteWideText(b, std::u16string(a[0], u' '));
                 return b;
             })},
            {0x28c10, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {  // dyn_array_add_item_4
                 uint32_t array = c->ecx, n = ReadGuestU32(array + 4);
                 WriteGuestU32(array + 4, n + 1);
                 // On overflow the maximum becomes the new count plus 32. It has to be in the
                 // record before the realloc, which is handed just the record and the element
                 // size.
                 if (n + 1 > ReadGuestU32(array + 8)) {
                     WriteGuestU32(array + 8, n + 33);
                     guest::CallThiscall(c, kFakeReturn, 0x30330u, array, 4u);  // dyn_array_realloc
                 }
                 // The data pointer is read again here because the realloc may have moved the
                 // storage.
                 WriteGuestU32(ReadGuestU32(array) + 4 * n, ReadGuestU32(a[0]));  // the item by its address
                 return n;
             })},
            {0x194262, Cdecl(2, [](GuestContext*, const std::vector<uint32_t>& a) {  // crt_iswctype, ASCII
                 // Only the low 16 bits are the character; the upper half of the argument word is
                 // dropped before the ranges are tested.
                 uint32_t c = a[0] & 0xFFFF, r = 0;
                 if (c >= 'A' && c <= 'Z') r |= 0x1 | 0x100;
                 if (c >= 'a' && c <= 'z') r |= 0x2 | 0x100;
                 if (c >= '0' && c <= '9') r |= 0x4;
                 if (c == ' ' || (c >= 9 && c <= 13)) r |= 0x8;
                 if (c == ' ' || c == 9) r |= 0x40;
                 // The result is nonzero if the character has at least one of the requested kinds.
                 // 'A' collects 0x101, so it passes a mask of 0x100 and gives 0 for the digit mask
                 // 4.
                 return r & a[1];
             })},
            {0x1940ec, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>& a) {  // crt_wide_digit_value
                 uint32_t c = a[0] & 0xFFFF;
                 // Zero is a valid digit value, so a character that is no digit has to answer -1.
                 return c >= '0' && c <= '9' ? c - '0' : 0xFFFFFFFFu;
             })},
            {0x1aba0, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {  // dyn_array_destroy_elem12_b
                 WriteWords(c->ecx, {0, 0, 0});
                 return 0u;
             })},
            {0x36cb0, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {  // object_conditional_destroy
                 destroyed.push_back(c->ecx);
                 return 1u;
             })},
            {0x35960, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; })},  // name_delete
            {0x384e0, Cdecl(2, [](GuestContext* c, const std::vector<uint32_t>& a) {  // object_ref_array_serialize
                 // Passes the address of each element, not its value, to the archive's slot 6. A
                 // reference that occurs twice in the array is therefore visited twice, which the
                 // tests of duplicates rely on.
                 uint32_t data = ReadGuestU32(a[1]), n = ReadGuestU32(a[1] + 4);
                 for (uint32_t i = 0; i < n; ++i)
                     guest::CallThiscall(c, kFakeReturn, guest::VirtualTarget(a[0], 6), a[0], data + 4 * i);
                 return a[0];
             })},
        });
    }

    // A class record in the table (metaclass instance) with default data of `defaults` bytes.
    uint32_t Class(std::u16string_view name, uint32_t super, uint32_t defaults = 0) {
        // Object makes the name and the table entry; the record is then replaced by a larger one,
        // since the routine reads class fields as far as +1244.
        uint32_t c = Object(name, {}, 0, metaclass);
        // Zeroed: the allocator zeroes an object past its defaults, so a fresh class record's
        // member hash, lists, flags and default data are all empty.
        uint32_t record = AllocZeroedData(1280);
        // These 40 bytes take in the table index (+4), the name (+32) and the class (+36), and end
        // just before the super link at +40.
        std::memcpy(GuestPtr(record), GuestPtr(c), 40);
        // The table slot must point to the new record, or lookups would return the small one
        // without super link and default data.
        WriteGuestU32(table + 4 * ReadGuestU32(c + 4), record);
        WriteGuestU32(record + 40, super);
        // The address and size of the default data. Without defaults both stay 0, and a get on
        // such a class prints an empty line.
        if (defaults) WriteWords(record + 1240, {AllocData(defaults), defaults});
        // Reference counts are kept by address, so the new record needs an entry of its own.
        ref_counts[record] = 0;
        return record;
    }
    // `offset` is counted from the start of the object or of the class's default data, which share
    // one layout. `count` is the number of inline elements; a dynamic array uses 1, its element
    // count being in the array record.
    uint32_t Property(uint32_t cls, std::u16string name, uint32_t offset, uint32_t count, bool dynamic = false) {
        uint32_t p = AllocData(96);
        WriteGuestU32(p, property_vtable);
        // The size is that of one inline element: 4 for a plain word, 12 for an array record. The
        // routine steps by it, so Items[3] in a class-wide set lies at 52 + 36.
        WriteWords(p + 52, {count, dynamic ? 12u : 4u});
        WriteGuestU32(p + 72, offset);
        if (dynamic) {
            // The property at +92 describes what the array holds: one 4-byte word. It shares the
            // vtable, so imports into elements arrive at the same fake.
            uint32_t element = AllocData(96);
            WriteGuestU32(element, property_vtable);
            WriteWords(element + 52, {1, 4});
            WriteGuestU32(p + 92, element);
            dynamic_properties.insert(p);
        }
        fields[cls].push_back({name, p});
        return p;
    }

    // Runs one command on `device` and returns the routine's result.
    uint32_t Exec(std::u16string_view line) {
        uint32_t text = AllocData(2 * static_cast<uint32_t>(line.size()) + 2);
        WriteWideText(text, line);
        // Clearing all devices first means that Lines shows the output of the last command alone.
        for (auto& [d, lines] : device_lines) lines.clear();
        return CallCdecl(kExec, {text, device});
    }
    std::vector<std::u16string> Lines(uint32_t d) {
        std::vector<std::u16string> out;
        for (auto& [text, event] : device_lines[d]) out.push_back(text);
        return out;
    }
    using Strings = std::vector<std::u16string>;
    static std::u16string D(uint32_t v) { return Digits(v); }
    static std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }
};

TEST_F(ObjectCommandsTest, DispatchAndSimpleCommands) {
    int allocator_calls_seen = 0;
    // The ALLOCATOR command calls slot 3 of the allocator object at 0x2961a0. That slot is
    // replaced by a counter so the test can see the call.
    uint32_t allocator = ReadGuestU32(0x2961a0), vt = ReadGuestU32(allocator);
    WriteGuestU32(vt + 12, FakeAt(Stdcall(0, [&](GuestContext*, const std::vector<uint32_t>&) {
                      ++allocator_calls_seen;
                      return 0u;
                  })));
    // The first entry, the last one and one in between, so a listing loop that starts late or
    // stops early would lose a line.
    WriteGuestU32(kNativeTable, kDefaultNative);
    WriteGuestU32(kNativeTable + 4 * 7, kDefaultNative);
    WriteGuestU32(kNativeTable + 4 * 4095, kDefaultNative);
    struct Row {
        std::u16string line;
        uint32_t result;
        Strings on_device, on_log;
    };
    // Result 0 means that no command matched: the empty line, OBJ without a known sub-command, and
    // NATIVESX, which merely begins with a keyword. Leading blanks and lower case do not prevent a
    // match.
    const std::vector<Row> rows = {
        {u"", 0, {}, {}},
        {u"NOSUCH", 0, {}, {}},
        {u"OBJ", 0, {}, {}},
        {u"OBJ NOSUCH", 0, {}, {}},
        {u"  allocator", 1, {}, {}},
        {u"NATIVESX", 0, {}, {}},
        {u"natives", 1, {}, {u"native 0 free", u"native 7 free", u"native 4095 free"}},
        {u"IMAGE", 1, {}, {u"words 5a765118 5a76511c"}},
        {u"OBJ HASH", 1, {}, {}},
        {u"CONFIGVAL Section", 1, {u"no such value"}, {}},
        {u"CONFIGVAL", 1, {u"no such value"}, {}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Exec(row.line), row.result) << Narrow(row.line);
        EXPECT_EQ(Lines(device), row.on_device) << Narrow(row.line);
        EXPECT_EQ(Lines(log), row.on_log) << Narrow(row.line);
    }
    // Of all the rows, only the one with leading blanks may reach the allocator.
    EXPECT_EQ(allocator_calls_seen, 1);
    ASSERT_EQ(hash_logs.size(), 1u);
    EXPECT_EQ(hash_logs[0][0], device);
}

TEST_F(ObjectCommandsTest, ConfigurationValueReadsTheConfigurationObject) {
    std::vector<std::pair<std::u16string, std::u16string>> reads;
    // The object needs a vtable because the value is read through slot 4, at vt + 16, with
    // section, key, buffer, the size 80 and 0 as arguments.
    uint32_t config = AllocData(8), vt = AllocData(4 * 8);
    WriteGuestU32(config, vt);
    WriteGuestU32(0x2c2f00, config);
    WriteGuestU32(vt + 16, FakeAt(Stdcall(5, [&](GuestContext*, const std::vector<uint32_t>& a) {
                      reads.push_back({ReadWideText(a[0]), ReadWideText(a[1])});
                      EXPECT_EQ(a[3], 80u);
                      EXPECT_EQ(a[4], 0u);
                      // Returning 0 without touching the buffer makes the command print "no such
                      // value", and the command itself still returns 1.
                      if (ReadWideText(a[1]) != u"Key") return 0u;
                      WriteWideText(a[2], u"the value");
                      return 1u;
                  })));
    EXPECT_EQ(Exec(u"CONFIGVAL Engine Key"), 1u);
    EXPECT_EQ(Lines(device), (Strings{u"the value"}));
    EXPECT_EQ(Exec(u"CONFIGVAL Engine Other"), 1u);
    EXPECT_EQ(Lines(device), (Strings{u"no such value"}));
    EXPECT_EQ(reads, (std::vector<std::pair<std::u16string, std::u16string>>{{u"Engine", u"Key"}, {u"Engine", u"Other"}}));
}

// Adds a Widget class and one instance. The three properties lie end to end: Sizes takes bytes 40
// to 51, the array record of Items 52 to 63, and Speed starts at 64. The default data of 96 bytes
// follows the same offsets with other values, so a read from the wrong place shows.
struct PropertyCommandsTest : ObjectCommandsTest {
    uint32_t cls = 0, thing = 0, fixed = 0, dyn = 0, single = 0;
    void SetUp() override {
        ObjectCommandsTest::SetUp();
        cls = Class(u"Widget", root_class, 96);
        fixed = Property(cls, u"Sizes", 40, 3);
        dyn = Property(cls, u"Items", 52, 1, true);
        single = Property(cls, u"Speed", 64, 1);
        thing = Object(u"Widget7", {0, 0, 0, 0, 0, 0, 0, 0}, 0, cls);
        WriteWords(thing + 40, {11, 22, 33});
        // The record asks for two elements with no storage yet; the realloc call then fills in the
        // data pointer, which is why the elements can be written only after it.
        WriteWords(thing + 52, {0, 2, 2});
        CallThiscall(0x30330, thing + 52, {4});
        WriteWords(ReadGuestU32(thing + 52), {101, 102});
        WriteGuestU32(thing + 64, 77);
        uint32_t defaults = ReadGuestU32(cls + 1240);
        WriteWords(defaults + 40, {1, 2, 3});
        WriteGuestU32(defaults + 64, 5);
    }
};

TEST_F(PropertyCommandsTest, GetAndSetOnObjects) {
    int changed = 0;
    uint32_t vt17 = FakeAt(Stdcall(0, [&](GuestContext*, const std::vector<uint32_t>&) {
        ++changed;
        return 0u;
    }));
    // Slot 17 is called on the object after a property was set, and the counter checks that
    // refused sets do not call it.
    WriteGuestU32(vtable + 4 * 17, vt17);
    struct Row {
        std::u16string line;
        Strings on_device;
    };
    // The order of the rows matters: setting Items[5] grows the array from 2 to 6 elements, so the
    // refusals after it say "of 6". A get never grows the array, hence "element 5 of 2" earlier.
    // Negative and very large indexes are refused with a message.
    const std::vector<Row> rows = {
        {u"GET Widget7.Sizes", {u"11"}},
        {u"GET widget7.sizes[2]", {u"33"}},
        {u"GET Widget7.Sizes(1)", {u"22"}},
        {u"GET Widget7.Sizes[3]", {u"index 3 of 3"}},
        {u"GET Widget7.Sizes[-1]", {u"index -1 of 3"}},
        {u"GET Widget7.Speed", {u"77"}},
        {u"GET Widget7.Items[1]", {u"102"}},
        {u"GET Widget7.Items[5]", {u"element 5 of 2"}},
        {u"GET Widget7.Nothing", {u"no property Nothing in Widget"}},
        {u"GET Nobody.Speed", {u"no object Nobody"}},
        {u"GET .Speed", {u"no object name "}},
        {u"SET Widget7.Sizes[1]= 909", {}},
        {u"SET Widget7.Items[5]=  606", {}},
        {u"SET Widget7.Items[-1]=1", {u"element -1 of 6"}},
        {u"SET Widget7.Items[2147483647]=1", {u"element 2147483647 of 6"}},
        {u"SET Widget7.Items[65536]=1", {u"element 65536 of 6"}},
        {u"SET Widget7.Speed=12", {}},
    };
    for (const Row& row : rows) {
        // The result is 1 even where an object, property or element was not found; the failure
        // appears only as a line on the device.
        EXPECT_EQ(Exec(row.line), 1u) << Narrow(row.line);
        EXPECT_EQ(Lines(device), row.on_device) << Narrow(row.line);
    }
    EXPECT_EQ(ReadWords(thing + 40, 3), (std::vector<uint32_t>{11, 909, 33}));
    EXPECT_EQ(ReadGuestU32(thing + 64), 12u);
    std::vector<uint32_t> array = ReadWords(thing + 52, 3);
    EXPECT_EQ(array[1], 6u);
    // Growing keeps the old elements and zeroes the new ones in between: 101, 102, then three
    // zeros, then the value just set.
    EXPECT_EQ(ReadWords(array[0], 6), (std::vector<uint32_t>{101, 102, 0, 0, 0, 606}));
    // One notification each for Sizes[1], Items[5] and Speed; the three refused indexes add none.
    EXPECT_EQ(changed, 3);
    // A set on one object writes to that object directly and must not go through the class-wide
    // set.
    EXPECT_TRUE(set_texts.empty());
    EXPECT_TRUE(asserts.empty());
}

TEST_F(PropertyCommandsTest, PreferredClassIsLookedUpOnceAndTheRootClassTakesOver) {
    uint32_t preferred = Class(u"Preferred", root_class);
    // This twin comes first in the table, so a lookup by the root class would find it and print 1.
    // Getting 2 shows that the preferred class was tried first.
    uint32_t other = Object(u"Twin", {0, 0, 0, 0, 0, 0, 0, 0}, 0, cls);
    uint32_t mine = Object(u"Twin", {0, 0, 0, 0, 0, 0, 0, 0}, 0, preferred);
    fields[preferred].push_back({u"Speed", single});
    WriteGuestU32(other + 64, 1);
    WriteGuestU32(mine + 64, 2);
    EXPECT_EQ(Exec(u"GET Twin.Speed"), 1u);
    EXPECT_EQ(Lines(device), (Strings{u"2"}));
    // The class found is kept at 0x38515c, and bit 0 of 0x385160 stops later commands from looking
    // it up again.
    EXPECT_EQ(ReadGuestU32(0x38515c), preferred);
    EXPECT_EQ(ReadGuestU32(0x385160) & 1, 1u);
    EXPECT_EQ(Exec(u"GET Widget7.Speed"), 1u);  // not of the preferred class: the root class finds it
    EXPECT_EQ(Lines(device), (Strings{u"77"}));
}

TEST_F(PropertyCommandsTest, ClassForms) {
    // A class named in the object form: its default data, printed with the default format.
    EXPECT_EQ(Exec(u"GET Widget.Sizes[1]"), 1u);
    EXPECT_EQ(Lines(device), (Strings{u"default 2"}));
    EXPECT_EQ(Exec(u"SETDEF Widget.Sizes[2]=44"), 1u);
    uint32_t defaults = ReadGuestU32(cls + 1240);
    ASSERT_EQ(set_texts.size(), 1u);
    // The offset is that of the element, 40 + 4 * 2 = 48, counted from the start of the object.
    EXPECT_EQ(set_texts[0], (std::vector<uint32_t>{cls, fixed, 40 + 8, 1}));
    // SETDEF does two things: the class-wide set and an import into the default data, here at
    // offset 48.
    EXPECT_EQ(ReadGuestU32(defaults + 48), 44u);
    EXPECT_EQ(Exec(u"SET Widget.Sizes[0]=55"), 1u);
    EXPECT_EQ(set_texts.size(), 2u);
    EXPECT_EQ(ReadGuestU32(defaults + 40), 1u);  // only the class-wide set
    // The class form proper: the first four characters name it, the first word is the class.
    uint32_t gear = Class(u"Cls_Gear", root_class, 64), gear_speed = Property(gear, u"Speed", 56, 1);
    // The word at offset 56 lies within the 64 bytes of default data given to this class.
    WriteGuestU32(ReadGuestU32(gear + 1240) + 56, 5);
    EXPECT_EQ(Exec(u"GET Cls_Gear Speed"), 1u);
    EXPECT_EQ(Lines(device), (Strings{u"5"}));
    // The class name matches in lower case, and the blanks before the value are skipped: the
    // recorded text is "99".
    EXPECT_EQ(Exec(u"SET cls_gear Speed   99"), 1u);
    ASSERT_EQ(set_texts.size(), 3u);
    EXPECT_EQ(set_texts[2], (std::vector<uint32_t>{gear, gear_speed, 56, 1}));
    EXPECT_EQ(imports.back().second, u"99");
    EXPECT_EQ(Exec(u"GET Cls_Nothing Speed"), 1u);
    EXPECT_EQ(Lines(device), (Strings{u"no class Cls_Nothing"}));
    EXPECT_EQ(Exec(u"GET Cls_Gear Weight"), 1u);
    EXPECT_EQ(Lines(device), (Strings{u"no property Weight"}));
    uint32_t empty = Class(u"Cls_Empty", root_class);
    Property(empty, u"Speed", 56, 1);
    // The property exists but the class has no default data to read it from, so the line printed
    // is empty.
    EXPECT_EQ(Exec(u"GET Cls_Empty Speed"), 1u);
    EXPECT_EQ(Lines(device), (Strings{u""}));
    // A dynamic array's default: element 0 is imported at the array's record; a later
    // element lies in the array's storage, so only the class-wide set runs for it.
    size_t before = imports.size();
    EXPECT_EQ(Exec(u"SETDEF Widget.Items[3]=8"), 1u);
    // The step is the 12 bytes of the array record, not the 4 bytes of an element: 52 + 36 = 88.
    EXPECT_EQ(set_texts.back(), (std::vector<uint32_t>{cls, dyn, 52 + 12 * 3, 1}));
    EXPECT_EQ(imports.size(), before + 1);
    EXPECT_EQ(Exec(u"SETDEF Widget.Items[0]=9"), 1u);
    // One import entry came from Items[3], and two from Items[0]: the class-wide set first, then
    // the property's own import, which is why the last entry has an address.
    ASSERT_EQ(imports.size(), before + 3);
    EXPECT_EQ(imports.back(), (std::pair<uint32_t, std::u16string>{defaults + 52, u"9"}));
}

TEST_F(ObjectCommandsTest, MarksAndToggles) {
    uint32_t a = Object(u"Alpha"), b = Object(u"Beta");
    SetFlags(a, 0x40000041);  // other flags: kept by both walks
    EXPECT_EQ(Exec(u"OBJ MARK"), 1u);
    // The mark is bit 0x8000000: 0x40000041 with it set is 0x48000041.
    EXPECT_EQ(Flags(a), 0x48000041u);
    EXPECT_EQ(Lines(log), (Strings{u"marking all"}));
    // Created after the marking, so these two are the only unmarked objects, and they are listed
    // in table order.
    uint32_t c = Object(u"Gamma"), d = Object(u"Delta");
    EXPECT_EQ(Exec(u"OBJ UNMARKED"), 1u);
    EXPECT_EQ(Lines(log), (Strings{u"unmarked:", D(c), D(d)}));
    EXPECT_EQ(Exec(u"OBJ TOGGLE gamma"), 1u);
    EXPECT_EQ(Lines(log), (Strings{u"path" + D(c) + u" mark 1"}));
    EXPECT_EQ(Exec(u"OBJ TOGGLE Gamma"), 1u);
    EXPECT_EQ(Lines(log), (Strings{u"path" + D(c) + u" mark 0"}));
    // An unknown name is still a handled command; it just prints nothing.
    EXPECT_EQ(Exec(u"OBJ TOGGLE Nobody"), 1u);
    EXPECT_TRUE(Lines(log).empty());
    EXPECT_EQ(Exec(u"OBJ TOGGLE"), 1u);
    EXPECT_EQ(Exec(u"OBJ UNMARK"), 1u);
    EXPECT_EQ(Lines(log), (Strings{u"clearing marks"}));
    for (uint32_t o : {a, b, c, d}) EXPECT_EQ(Flags(o) & 0x8000000, 0u);
    EXPECT_EQ(Flags(a), 0x40000041u);
}

TEST_F(ObjectCommandsTest, CollectionRunsWithThePurgeSwitchedOnAndTheModesKeepFlags) {
    for (uint32_t mode : {0u, 0x77u}) {
        destroyed.clear();
        // Emptying the table leaves only the two objects made in this pass, so the list of
        // destroyed objects can be compared exactly.
        WriteWords(kTableCount, {0});
        uint32_t lost = Object(u"Lost" + D(mode)), special = Object(u"Special" + D(mode));
        SetFlags(special, 0x80000);
        // The word is nonzero, which would hold the purge back, yet objects are destroyed. Both
        // facts together show that the command clears it for the run and puts the whole word back,
        // not just a 1.
        WriteGuestU32(kPurgeOff, 0x3c3c0001);
        WriteGuestU32(kModeWord, mode);
        EXPECT_EQ(Exec(u"OBJ GC"), 1u);
        // Neither object is referenced. With the mode word at 0, flag 0x80000 does not keep
        // `special`; with a nonzero mode it does, and only `lost` goes.
        const std::vector<uint32_t> expected = mode ? std::vector<uint32_t>{lost} : std::vector<uint32_t>{lost, special};
        EXPECT_EQ(destroyed, expected);
        EXPECT_EQ(ReadGuestU32(kPurgeOff), 0x3c3c0001u);
        EXPECT_EQ(Lines(log)[0], u"collecting");
    }
}

TEST_F(ObjectCommandsTest, ReferencesAndTheChainThatKeepsAnObject) {
    uint32_t thing_class = Class(u"Thing", root_class);
    // The holder refers to the target twice but must be listed as a referencer once.
    uint32_t target = Object(u"Target", {}, 0, thing_class), holder = Object(u"Holder", {target, target});
    uint32_t root = Object(u"Root", {holder}), kept = Object(u"Kept", {target});
    uint32_t lonely = Object(u"Lonely", {}, 0, thing_class);
    AddToRoot(root);
    // Flag 0x4000000 keeps an object without its being in the root set. That gives the target two
    // chains, one through `kept` alone and a longer one through `root` and `holder`; the shorter
    // is printed.
    SetFlags(kept, 0x4000000);
    EXPECT_EQ(Exec(u"OBJ REFS CLASS=Thing NAME=Target"), 1u);
    EXPECT_EQ(Lines(device), (Strings{u"", u"refs to " + D(target) + u":", u"by " + D(holder), u"by " + D(kept), u"",
                                      u"chain of " + D(target) + u":", u"  " + D(kept) + u" (kept)", u"  " + D(target),
                                      u""}));
    // With nothing referring to the object the list of referencers is empty and the chain reads
    // "unreached".
    EXPECT_EQ(Exec(u"OBJ REFS CLASS=Thing NAME=Lonely"), 1u);
    EXPECT_EQ(Lines(device), (Strings{u"", u"refs to " + D(lonely) + u":", u"", u"chain of " + D(lonely) + u":",
                                      u"  unreached", u""}));
    // Without the flag `kept` keeps nothing alive, so the chain now starts at the root. It still
    // refers to the target and is still listed, which is why the chain's heading stays at index 5.
    SetFlags(kept, 0);
    EXPECT_EQ(Exec(u"OBJ REFS CLASS=Thing NAME=Target"), 1u);
    EXPECT_EQ(Lines(device)[5], u"chain of " + D(target) + u":");
    EXPECT_EQ(Lines(device)[6], u"  " + D(root) + u" (root)");
    EXPECT_EQ(Lines(device)[7], u"  " + D(holder));
    // Both CLASS= and NAME= are needed; with one missing the command only prints its usage.
    EXPECT_EQ(Exec(u"OBJ REFS NAME=Target"), 1u);
    EXPECT_EQ(Lines(device), (Strings{u"usage: refs"}));
}

TEST_F(ObjectCommandsTest, ClassTree) {
    uint32_t a = Class(u"A", root_class);
    Class(u"B", a);
    Class(u"C", root_class);
    EXPECT_EQ(Exec(u"OBJ CLASSES"), 1u);
    // Each level is indented by two blanks, and a subclass follows its parent before the next
    // sibling appears.
    EXPECT_EQ(Lines(device), (Strings{u"Object", u"  A", u"    B", u"  C"}));
}

TEST_F(ObjectCommandsTest, MemberHashes) {
    // Every object of the 1,160-byte class: here every class record.
    WriteGuestU32(0x2f5a68, metaclass);
    uint32_t c = Class(u"Hashed", root_class);
    uint32_t m1 = AllocData(64), m2 = AllocData(64), m3 = AllocData(64);
    // Members in one bucket are linked through +48, so bucket 5 holds a chain of two.
    WriteGuestU32(m1 + 48, m2);
    WriteGuestU32(m2 + 48, 0);
    WriteGuestU32(m3 + 48, 0);
    // The buckets start at +136 of the class record. With 256 words they end at 136 + 1024 = 1160.
    WriteGuestU32(c + 136 + 4 * 5, m1);
    WriteGuestU32(c + 136 + 4 * 255, m3);
    EXPECT_EQ(Exec(u"OBJ MEMBERS"), 1u);
    Strings lines = Lines(device);
    // The heading, one line for the class, then one line for each of the 256 buckets, empty ones
    // included. Bucket i is therefore at index 2 + i.
    ASSERT_EQ(lines.size(), 1u + 257u);
    EXPECT_EQ(lines[0], u"member hashes");
    EXPECT_EQ(lines[1], u"cHashed");
    EXPECT_EQ(lines[2], u"0:0");
    EXPECT_EQ(lines[2 + 5], u"5:2");
    EXPECT_EQ(lines[2 + 255], u"255:1");
}

TEST_F(ObjectCommandsTest, PackageLoaders) {
    EXPECT_EQ(Exec(u"OBJ LOADERS"), 1u);
    EXPECT_EQ(Lines(device), (Strings{u"loaders"}));
    uint32_t linker_class = Class(u"Linker", root_class), package = Object(u"Pkg"), n_name = AddName(u"N");
    WriteGuestU32(0x3850cc, linker_class);
    // Builds a loader record field by field with a name map of `names` entries and an optional
    // file name. Its class at +36 is the one stored at 0x3850cc, as an object of that class would
    // have it.
    auto loader = [&](uint32_t names, std::u16string file) {
        uint32_t l = AllocData(1260);
        WriteGuestU32(l + 36, linker_class);
        WriteGuestU32(l + 40, package);
        uint32_t map = AllocData(4 * names + 4);
        // Each third entry is the null name, starting with entry 0. Of 300 names 200 count towards
        // the size, and a map of one entry holds nothing but a null name, giving size 0.
        for (uint32_t i = 0; i < names; ++i) WriteGuestU32(map + 4 * i, i % 3 == 0 ? 0 : n_name);
        WriteWords(l + 108, {map, names});
        WriteGuestU32(l + 124, 100);
        WriteGuestU32(l + 136, 1000);
        if (!file.empty()) {
            uint32_t t = AllocData(64);
            WriteWideText(t, file);
            WriteWords(l + 148, {t, static_cast<uint32_t>(file.size()) + 1});
        } else {
            WriteWords(l + 148, {0, 0, 0});  // no file: the empty string
        }
        // This word and the one at +1248 are different so their columns can be told apart: they
        // print as 97 and 98.
        WriteGuestU32(l + 100, 0x61);
        WriteGuestU32(l + 1248, 0x62);
        return l;
    };
    uint32_t a = loader(300, u"Pkg.u"), b = loader(1, u"");
    uint32_t list = AllocData(8);
    WriteWords(list, {a, b});
    WriteWords(kLoaders, {list, 2, 2});
    EXPECT_EQ(Exec(u"OBJ LOADERS"), 1u);
    // 200 names of "N" (1 character): 200 * (2 + 14) = 3200 bytes, 3 K.
    EXPECT_EQ(Lines(device), (Strings{u"loaders", u"Pkg.u " + D(package) + u" 300 1 3 100 2 1000 35 97 98",
                                      u" " + D(package) + u" 1 0 0 100 2 1000 35 97 98"}));
}

TEST_F(ObjectCommandsTest, MemoryListing) {
    // SubKind derives from Kind, so CLASS=Kind must take in its objects, while those of Other stay
    // out of the listing and the totals.
    uint32_t kind = Class(u"Kind", root_class), sub = Class(u"SubKind", kind), other_kind = Class(u"Other", root_class);
    // Kind9 has an outer: without a package filter the outer does not matter.
    uint32_t outer9 = Object(u"Outer9");
    uint32_t k10 = Object(u"Kind10", {}, 0, kind), k9 = Object(u"Kind9", {}, outer9, kind);
    uint32_t big = Object(u"SubKind1", {}, 0, sub), huge = Object(u"Kind2", {}, 0, kind);
    uint32_t ignored = Object(u"Other1", {}, 0, other_kind);
    sizes[k10] = {100, 200};
    sizes[k9] = {50, 200};
    sizes[big] = {3000, 5000};
    // Above the signed range: "%i" prints it as -1879048192 and it sorts below the small sizes,
    // while the class line shows it unsigned, 0x90000000 / 1024 = 2359296K.
    sizes[huge] = {0x90000000, 0x90000000};
    sizes[ignored] = {1, 1};
    // A nonzero answer from slot 12 makes the object a flagged one. It is listed only with ALL,
    // and then with a star, but counts in the totals and class lines either way.
    slot12[k9] = 1;
    // Without a filter the heading still goes to the device, and the usage line goes to the log.
    EXPECT_EQ(Exec(u"OBJ MEM"), 1u);
    EXPECT_EQ(Lines(device), (Strings{u"memory:", u""}));
    EXPECT_EQ(Lines(log), (Strings{u"usage: memlist"}));
    WriteDouble(0x2353f0, 0.00125);  // the totals' scale, not the obvious 1/1000: read from the image
    EXPECT_EQ(Exec(u"OBJ MEM CLASS=Kind"), 1u);
    const uint32_t used = 100 + 50 + 3000 + 0x90000000u, alloc = 200 + 200 + 5000 + 0x90000000u;
    char totals[128];
    auto scaled = [](uint32_t v) {  // the guest's conversion with the image's float, then its scale
        // Converts as signed and then adds the image's float when negative. For 0x90000000 that is
        // -1879048192 + 4294967040 = 2415918848, which is 256 less than the true value; using 2^32
        // here would make the expected text differ.
        double d = static_cast<double>(static_cast<int32_t>(v));
        if (static_cast<int32_t>(v) < 0) d += 4294967040.0;
        return d * ReadGuest<double>(0x2353f0);
    };
    std::snprintf(totals, sizeof totals, "4 obj %.3f used %.3f alloc", scaled(used), scaled(alloc));
    std::u16string t16(totals, totals + std::strlen(totals));
    // The device gets the heading and totals only; the object and class tables go to the log,
    // which has the totals as well.
    EXPECT_EQ(Lines(device), (Strings{u"memory:", u"", t16, u"1 flagged"}));
    EXPECT_EQ(Lines(log),
              (Strings{u" ", u"Object|Used|Alloc", D(big) + u" 3000 5000 ", D(k10) + u" 100 200 ",
                       D(huge) + u" -1879048192 -1879048192 ", u" ", u"Class|Count|UsedK|AllocK",
                       u"SubKind 1 2K 4K", u"Kind 3 2359296K 2359296K", u" ", t16, u"1 flagged"}));
    // The order is by allocated size, largest first: 5000, then the two at 200. That tie is broken
    // by name with the trailing number compared as a number, so Kind9 precedes Kind10.
    EXPECT_EQ(Exec(u"OBJ MEM ALL CLASS=Kind"), 1u);
    Strings lines = Lines(log);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[3], D(k9) + u" 50 200*");  // the ninth before the tenth
    EXPECT_EQ(lines[4], D(k10) + u" 100 200 ");
    // The package filter alone: only the objects whose outer is the package.
    EXPECT_EQ(Exec(u"OBJ MEM ALL PACKAGE=Outer9"), 1u);
    lines = Lines(log);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[2], D(k9) + u" 50 200*");
    // The blank line directly after one object shows that nothing else passed the filter.
    EXPECT_EQ(lines[3], u" ");
}

TEST_F(ObjectCommandsTest, DependenciesOutsideGivenPackages) {
    uint32_t pkg = Object(u"MyPkg"), core = Object(u"Core"), far = Object(u"Far");
    uint32_t core_thing = Object(u"CoreThing", {}, core), far_thing = Object(u"FarThing", {}, far);
    uint32_t local = Object(u"Local", {}, pkg);
    // One reference stays inside the package, one goes to Core and two go to the same object in
    // Far, so both the allowed packages and the handling of duplicates can be seen.
    uint32_t mine = Object(u"Mine", {local, core_thing, far_thing, far_thing}, pkg);
    skips_base.insert(local);
    skips_base.insert(mine);
    // ALLOW3= works without lower numbers before it. CoreThing is then no longer reported, and the
    // doubled reference gives two lines.
    EXPECT_EQ(Exec(u"OBJ DEPS PACKAGE=MyPkg ALLOW3=Core"), 1u);
    EXPECT_EQ(Lines(device), (Strings{u"deps of path" + D(pkg), u"outside refs:", u"  out " + D(far_thing),
                                      u"  out " + D(far_thing)}));
    // COLLECT reports each outside object once. No ALLOW is given here, so CoreThing appears as
    // well.
    EXPECT_EQ(Exec(u"OBJ DEPS COLLECT PACKAGE=MyPkg"), 1u);
    EXPECT_EQ(Lines(device), (Strings{u"deps of path" + D(pkg), u"outside refs:", u"  out " + D(core_thing),
                                      u"  out " + D(far_thing)}));
    EXPECT_EQ(Exec(u"OBJ DEPS PACKAGE=Nowhere"), 1u);
    EXPECT_TRUE(Lines(device).empty());
}

// ---- the routine's secondary entries, entered by hand with the frame laid out ----

struct CommandEntriesTest : PropertyCommandsTest {
    // Four different values, so that an epilogue restoring a register from the wrong slot is
    // noticed.
    static constexpr uint32_t kSavedEbx = 0x0b0b0001, kSavedEsi = 0x05050002, kSavedEdi = 0x0d0d0003,
                              kSavedEbp = 0x0e0e0004;
    // The stack pointer before the frame is built, the text passed in, and the guard chain as it
    // was before the frame's own guard; Enter compares with the first and the last on return.
    uint32_t entry_esp = 0, text = 0, chain_head = 0;

    // The frame as the routine builds it: arguments, return marker, saved ebp, the locals,
    // ebx, esi and edi, the outer guard; the text pointer at [ebp-4].
    void Frame(std::u16string_view rest) {
        text = AllocData(2 * static_cast<uint32_t>(rest.size()) + 2);
        WriteWideText(text, rest);
        // Must come first: it places the arguments and the return marker, and all later offsets
        // are counted from the esp it leaves.
        PrepareCall({text, device});
        entry_esp = ctx.esp;
        for (auto& [d, lines] : device_lines) lines.clear();
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, kSavedEbp);
        ctx.ebp = ctx.esp;
        ctx.esp -= kLocals;
        for (uint32_t w : {kSavedEbx, kSavedEsi, kSavedEdi}) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, w);
        }
        // Read before the guard is entered, because the routine has to unlink that guard and
        // restore this very head on its way out.
        chain_head = ReadGuestU32(kpcr);
        guest::HostGuardEnter(&ctx, 0x235230);
        WriteGuestU32(ctx.ebp - 4, text);
        // Garbage in the registers shows any entry that reads one it was not given. A test
        // therefore sets the registers an entry needs after calling Frame, never before.
        ctx.ebx = ctx.esi = ctx.edi = ctx.ecx = ctx.edx = 0xbad0bad0;
    }
    // Takes the distance as it is written in [ebp-N], so a local is set by the same number the
    // routine uses.
    void Local(uint32_t below_ebp, uint32_t value) { WriteGuestU32(ctx.ebp - below_ebp, value); }
    // The last word listed ends up at the top of the stack. Arguments are therefore listed in
    // reverse, the first argument last.
    void Push(std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, w);
        }
    }
    // Runs from an inner address to the routine's return, then checks the result and that
    // everything the caller relies on was put back.
    void Enter(uint32_t address, uint32_t eax) {
        LookupGuestFunction(address)(&ctx);
        EXPECT_EQ(ReadGuestU32(kpcr), chain_head) << std::hex << address;
        // Only the return address is popped. The two arguments remain for the caller to remove.
        EXPECT_EQ(ctx.esp, entry_esp + 4) << std::hex << address;
        EXPECT_EQ(ctx.eax, eax) << std::hex << address;
        EXPECT_EQ(ctx.ebp, kSavedEbp) << std::hex << address;
        EXPECT_EQ(ctx.ebx, kSavedEbx) << std::hex << address;
        EXPECT_EQ(ctx.esi, kSavedEsi) << std::hex << address;
        EXPECT_EQ(ctx.edi, kSavedEdi) << std::hex << address;
    }
    // A heap array of 4-byte words making elements of `size` bytes: {data, count, max}.
    std::vector<uint32_t> HeapArray(std::vector<uint32_t> words, uint32_t size) {
        // The count follows from the element size: three words at 12 bytes make 1 element, as do
        // four words at 16 bytes.
        uint32_t a = AllocData(12), n = static_cast<uint32_t>(words.size()) * 4 / size;
        WriteWords(a, {0, n, n});
        CallThiscall(0x30330, a, {size});
        for (size_t i = 0; i < words.size(); ++i) WriteGuestU32(ReadGuestU32(a) + 4 * static_cast<uint32_t>(i), words[i]);
        // Returns the record's words rather than its address, so that FrameWords can place the
        // record itself among the locals.
        return ReadWords(a, 3);
    }
    // Writes upwards from ebp - below_ebp, so the first word of a record lies at the lowest
    // address.
    void FrameWords(uint32_t below_ebp, const std::vector<uint32_t>& words) {
        for (size_t i = 0; i < words.size(); ++i) WriteGuestU32(ctx.ebp - below_ebp + 4 * static_cast<uint32_t>(i), words[i]);
    }
};

TEST_F(CommandEntriesTest, EpilogueAndPropertyEntries) {
    Frame(u"");
    // Entered at the epilogue alone, the value already in eax has to pass through unchanged.
    ctx.eax = 0x12345678;
    Enter(0x42180, 0x12345678);

    // The class form's test of the class found: eax = the class, B = get.
    Frame(u"Speed");
    Local(0x80, 0);
    ctx.eax = cls;
    Enter(0x41024, 1);
    EXPECT_EQ(Lines(device), (Strings{u"5"}));
    Frame(u"Speed");
    ctx.eax = 0;
    // The name in the message comes from the word buffer in the frame, not from the text argument,
    // which still reads "Speed".
    WriteWideText(ctx.ebp - 0xAE0, u"Missing");
    Enter(0x41024, 1);
    EXPECT_EQ(Lines(device), (Strings{u"no class Missing"}));

    // The object form's missing-property warning and test of B, under the inner guard.
    Frame(u"");
    // The object form runs inside a second guard. It must be linked here, since the code after
    // this entry unlinks both and Enter checks that the chain is back at its head.
    guest::HostGuardEnter(&ctx, 0x2358dc);
    WriteWideText(ctx.ebp - 0xCE0, u"Weight");
    Local(0x10, cls);
    Enter(0x412a5, 1);
    EXPECT_EQ(Lines(device), (Strings{u"no property Weight in Widget"}));
    Frame(u"");
    guest::HostGuardEnter(&ctx, 0x2358dc);
    // Index 2 at ebp-8, with the object and the property Sizes in their locals, leads to the third
    // element of the instance, 33, and not to the default 3.
    for (auto [at, v] : {std::pair{0x80u, 0u}, {0x8u, 2u}, {0xCu, 0u}, {0x10u, cls}, {0x14u, thing}, {0x18u, thing},
                         {0x1Cu, fixed}})
        Local(at, v);
    Enter(0x4132c, 1);
    EXPECT_EQ(Lines(device), (Strings{u"33"}));
}

TEST_F(CommandEntriesTest, SubCommandEntries) {
    uint32_t thing_class = Class(u"Thing", root_class), target = Object(u"Target", {}, 0, thing_class);
    uint32_t holder = Object(u"Holder", {target});
    AddToRoot(holder);
    const Strings chain{u"chain of " + D(target) + u":", u"  " + D(holder) + u" (root)", u"  " + D(target), u""};
    Frame(u"CLASS=Thing NAME=Target");
    Enter(0x41710, 1);
    Strings all{u"", u"refs to " + D(target) + u":", u"by " + D(holder), u""};
    all.insert(all.end(), chain.begin(), chain.end());
    EXPECT_EQ(Lines(device), all);
    // This entry lies after the parsing and the first blank line, so the target comes from its
    // local and the output starts at the heading.
    Frame(u"");
    Local(0x14, target);
    Enter(0x41760, 1);
    EXPECT_EQ(Lines(device), Strings(all.begin() + 1, all.end()));
    Frame(u"");
    Local(0x14, target);
    uint32_t name = AllocData(32);
    WriteWideText(name, D(target));
    // The arguments of the chain's heading line, already pushed: device, format and name from the
    // top down. Only the chain part is printed.
    Push({name, 0x235738, device});
    Enter(0x417fc, 1);
    EXPECT_EQ(Lines(device), chain);

    Frame(u"");
    Enter(0x4194c, 1);
    EXPECT_EQ(Lines(device)[0], u"Object");
    Frame(u"");
    Push({0, device, root_class});
    Enter(0x4195c, 1);
    // This entry lies behind the printing of the tree, so only the way out is left to run.
    EXPECT_TRUE(Lines(device).empty());

    // The memory listing after its package filter: the class filter in the frame.
    Frame(u"INSIDE=None");
    Local(0x28, cls);
    Local(0x2C, 0);
    sizes[thing] = {3072, 5120};
    // Both array records start empty, the objects' one at ebp-0x40 and the classes' one at
    // ebp-0x4C; the listing appends to them.
    for (uint32_t below : {0x40u, 0x4Cu}) WriteWords(ctx.ebp - below, {0, 0, 0});
    Enter(0x41b33, 1);
    // The class line divides by 1024 (3072 gives 3K), while the totals are scaled by 0.001 (3072
    // gives 3.072).
    EXPECT_EQ(Lines(log), (Strings{u" ", u"Object|Used|Alloc", D(thing) + u" 3072 5120 ", u" ",
                                   u"Class|Count|UsedK|AllocK", u"Widget 1 3K 5K", u" ", u"1 obj 3.072 used 5.120 alloc",
                                   u"0 flagged"}));
}

TEST_F(CommandEntriesTest, MemoryListingOutputEntries) {
    const Strings object_line{D(thing) + u" 10 20 ", u" "};
    const Strings header{u"Class|Count|UsedK|AllocK"}, class_line{u"Widget 1 2K 4K", u" "};
    const Strings totals{u"1 obj 0.010 used 0.020 alloc", u"0 flagged"};
    auto join = [](std::initializer_list<Strings> parts) {
        Strings out;
        for (const Strings& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    struct Row {
        uint32_t entry;
        Strings log;
    };
    // Entries are in code order. The further in an entry lies, the fewer lines are left to print;
    // the totals come last and are common to all rows.
    const std::vector<Row> rows = {
        {0x41d70, join({object_line, header, class_line, totals})},
        {0x41d7c, join({object_line, header, class_line, totals})},
        {0x41d80, join({object_line, header, class_line, totals})},
        {0x41d8c, join({object_line, header, class_line, totals})},
        {0x41e20, join({header, class_line, totals})},
        {0x41e40, join({header, class_line, totals})},
        {0x41e54, join({header, class_line, totals})},
        {0x41e6c, join({class_line, totals})},
        {0x41e94, join({class_line, totals})},
    };
    for (const Row& row : rows) {
        // One object record of three words and one class record of four: class, count, used,
        // allocated. The sizes 2048 and 4096 should print as 2K and 4K.
        std::vector<uint32_t> records = HeapArray({thing, 10, 20}, 12), classes = HeapArray({cls, 1, 2048, 4096}, 16);
        Frame(u"");
        FrameWords(0x40, records);
        FrameWords(0x4C, classes);
        // The running totals are locals of their own: one object, 10 used, 20 allocated. The
        // totals lines come from these and not from the records, giving 0.010 and 0.020.
        for (auto [at, v] : {std::pair{0x68u, 1u}, {0x6Cu, 10u}, {0x70u, 20u}, {0x74u, 0u}, {0x78u, 0u}}) Local(at, v);
        // The listing loops expect the index in esi and the current record in edi.
        ctx.esi = 0;
        ctx.edi = records[0];
        // This entry continues just before a virtual call and needs the object in ecx and its
        // vtable in eax.
        if (row.entry == 0x41d8c) {
            ctx.ecx = thing;
            ctx.eax = ReadGuestU32(thing);
        }
        // The four column titles in reverse order, so that "Class" is on top and becomes the first
        // "%s".
        if (row.entry == 0x41e54) Push({0x23546c, 0x235458, 0x23544c, 0x232920});
        // Here the sizes are already divided, 4096 to 4 and 2048 to 2, and the class's name text
        // and the format are pushed after them.
        if (row.entry == 0x41e94) Push({4, 2, 1, ReadGuestU32(name_entries + 4 * names[u"Widget"]) + 12, 0x2353fc, 760});
        Enter(row.entry, 1);
        EXPECT_EQ(Lines(log), row.log) << std::hex << row.entry;
        EXPECT_EQ(Lines(device), totals) << std::hex << row.entry;
    }
}

TEST_F(CommandEntriesTest, GuardFunclets) {
    uint32_t frame = kStackTop - 0x2000;
    // Entered with the frame address, each of these two funclets has to throw once, passing on the
    // name of the guard it belongs to; the pairs match the guards linked in Frame and in the
    // object form.
    for (auto [entry, name] : {std::pair{0x41499u, 0x2358dcu}, std::pair{0x421d0u, 0x235230u}}) {
        history.clear();
        EnterUntilThrow(entry, frame, frame - 0x40);
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].args[1], name);
    }
    // These two throw again what was caught: the word at frame - 0x18 has to arrive unchanged in
    // the thrown object.
    for (uint32_t entry : {0x41485u, 0x421bcu}) {
        WriteGuestU32(frame - 0x18, 0x7e7e7e00);
        EXPECT_EQ(ReadGuestU32(EnterUntilThrow(entry, frame, frame - 0x40).object), 0x7e7e7e00u);
    }
}

}  // namespace
