// The writing linkers and the position loader over a small fake object system: a saver
// writes objects and its tables into a fake file, a loader built from those bytes (as the
// object-record linker lays its tables out) resolves them again; hostile position files;
// the saving linker's construction, maps and deletes; the entry tables and lookups.
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace {

// Guest addresses used by the fixture. The names ending in Global, and kNameArray, are slots into
// which the fixture or a test writes a pointer; the linkers read them while running, so they must
// be filled before a routine under test is called.
constexpr uint32_t kMetaclassGlobal = 0x2f5a6c, kPackageClassGlobal = 0x3850dc;
constexpr uint32_t kNameArray = 0x381030;
constexpr uint32_t kSeparator = 0x2303fc, kEmptyText = 0x2298a8;
constexpr uint32_t kFileManagerGlobal = 0x2961a4, kOutputDeviceGlobal = 0x29619c, kLogDeviceGlobal = 0x296190,
                   kErrorDeviceGlobal = 0x296194;
// SetUp puts 0x5150AA here, and both construction tests expect to find it again at +196 of the
// linker, which is the ninth word of the archive part starting at +164.
constexpr uint32_t kModeWord = 0x2c512c;
// A linker carries two vtables, its own at +0 and that of its archive part at +164. Routines
// entered through the archive part therefore get the linker's address plus 164 in ecx.
constexpr uint32_t kSaverVtable = 0x230ad8, kSaverArchiveVtable = 0x230a88;
constexpr uint32_t kLoaderVtable = 0x230f30, kLoaderArchiveVtable = 0x230ee0;
constexpr uint32_t kSavingVtable = 0x230e40, kSavingArchiveVtable = 0x230df0;

struct AssertStop {
    uint32_t line;
};

// Keeps a small object system in guest memory and mirrors it in host vectors. An index into
// `names` is the guest's name value, and `objects` lists the objects in creation order, which is
// also the order Find searches them.
class PositionFilesTest : public EngineFixture {
protected:
    // The metaclass has to exist before the first NewClass, which stamps it into the new class.
    // The fakes go in last but read the fixture's members when they are called, so a value changed
    // later in a test still takes effect.
    void SetUp() override {
        EngineFixture::SetUp();
        WriteWideText(kSeparator, u":");
        WriteWideText(kEmptyText, u"");
        WriteWords(kModeWord, {0x5150AA});
        metaclass = NewObject(0, 0, 0);
        // The metaclass is its own class. An object whose +36 holds it counts as a class for the
        // lookups that search by metaclass.
        WriteGuestU32(metaclass + 36, metaclass);
        WriteGuestU32(kMetaclassGlobal, metaclass);
        package_class = NewClass(u"Package");
        WriteGuestU32(kPackageClassGlobal, package_class);
        // Room for 256 name pointers of 4 bytes. Name does not check this limit, so the names of
        // one test have to stay within it.
        name_table = AllocData(4 * 256);
        WriteGuestU32(kNameArray, name_table);
        Name(u"None");  // index 0
        log_device = InstallOutputDevice(kLogDeviceGlobal);
        // The fake constructor at 0x3e960 expects this word as its sixth argument, so the test
        // notices a construction that passes a different device.
        WriteGuestU32(kErrorDeviceGlobal, 0xE4404);
        // The tests expect this word as the third argument of each request for a writer they
        // inspect.
        WriteGuestU32(kOutputDeviceGlobal, 0x0D7D7);
        InstallFakes();
    }

    // ---- names and objects ----
    uint32_t Name(const std::u16string& text) {
        // The search ignores ASCII case and keeps the first spelling: after Name(u"Pkg"),
        // Name(u"PKG") returns the same index and the stored text stays "Pkg". Tests with
        // differing case rely on both texts giving one name value.
        for (size_t i = 0; i < names.size(); ++i)
            if (Fold(names[i]) == Fold(text)) return static_cast<uint32_t>(i);
        // A name entry has 12 bytes before its text and a zero unit after it, so "None" takes 12 +
        // 8 + 2 = 22 bytes.
        uint32_t entry = AllocData(12 + 2 * static_cast<uint32_t>(text.size()) + 2);
        WriteWideText(entry + 12, text);
        WriteGuestU32(name_table + 4 * static_cast<uint32_t>(names.size()), entry);
        names.push_back(text);
        return static_cast<uint32_t>(names.size() - 1);
    }
    // Lays out the header the routines read: +4 the object's index, +24 outer, +28 flags, +32
    // name, +36 class. The word at +0 is no usable vtable; a test whose object gets a virtual call
    // must write one there first.
    uint32_t NewObject(uint32_t cls, uint32_t outer, uint32_t name, uint32_t flags = 0) {
        // The size has to reach past +1160, where a test sets the class flag that forbids loading.
        uint32_t o = AllocData(1280);
        WriteWords(o, {0xB7AB1E, static_cast<uint32_t>(objects.size()), 0, 0, 0, 0, outer, flags, name, cls});
        // Zero at +40 matters most: the class test at 0x11c60 follows that link from class to
        // class, and a zero ends the walk.
        for (uint32_t k = 40; k < 1280; k += 4) WriteGuestU32(o + k, 0);  // its values zeroed, as allocated
        objects.push_back(o);
        return o;
    }
    uint32_t NewClass(const std::u16string& text) { return NewObject(metaclass, 0, Name(text)); }
    std::u16string Path(uint32_t o) {
        std::u16string s = names[ReadGuestU32(o + 32)];
        // Outers are put in front while walking up through +24, so beta, inside alpha, inside
        // Level, gives "Level:Alpha:Beta". An object with outer 0 gives its bare name.
        for (uint32_t outer = ReadGuestU32(o + 24); outer; outer = ReadGuestU32(outer + 24))
            s = names[ReadGuestU32(outer + 32)] + ReadWideText(kSeparator) + s;
        return s;
    }
    // Folds A to Z only and leaves other characters as they are, so texts that differ in accented
    // capitals do not compare equal here.
    static std::u16string Fold(std::u16string s) {
        for (auto& c : s)
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        return s;
    }
    uint32_t Text(const std::u16string& s) {
        uint32_t a = AllocData(2 * static_cast<uint32_t>(s.size()) + 2);
        WriteWideText(a, s);
        return a;
    }

    // ---- counted strings ----
    void PutString(uint32_t string, const std::u16string& s) {
        // An empty string is three zero words, not a count of 1 with a lone terminator. Tests that
        // compare whole records for zeros depend on this form.
        if (s.empty()) {
            WriteWords(string, {0, 0, 0});
            return;
        }
        // The words are data, count and capacity, and the count includes the terminator: "abc" is
        // stored with count 4 and capacity 4.
        WriteWords(string, {Text(s), static_cast<uint32_t>(s.size() + 1), static_cast<uint32_t>(s.size() + 1)});
    }
    uint32_t String(const std::u16string& s) {
        uint32_t a = AllocData(12);
        PutString(a, s);
        return a;
    }
    // Reads count - 1 units and keeps zero units inside the text, whereas StringText stops at the
    // first one. The tests with hostile paths depend on this difference. Count 0 reads nothing,
    // because 0 + 1 < 0 is false.
    std::u16string FullText(uint32_t string) {
        std::u16string s;
        for (uint32_t i = 0; i + 1 < ReadGuestU32(string + 4); ++i) s.push_back(ReadGuestU16(ReadGuestU32(string) + 2 * i));
        return s;
    }
    // The data pointer is looked at only when the count is not zero, so an empty string may hold a
    // null pointer.
    std::u16string StringText(uint32_t string) {
        return ReadGuestU32(string + 4) ? ReadWideText(ReadGuestU32(string)) : std::u16string();
    }

    // ---- the file ----
    std::vector<uint8_t> file;
    // Least significant byte first, matching Cursor::Word, which reads the words back.
    void FileWord(uint32_t w) {
        for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(w >> (8 * i)));
    }
    uint32_t writer = 0;
    // Counted per write call and not per byte. With 6, the sixth call still stores its bytes and
    // then sets the error word. The default is far beyond what a test writes. `writes` has to be
    // reset before a new limit is set, since it keeps running.
    uint32_t error_after_writes = 0xFFFFFFFF;  // the writer's error word is set after this many writes
    uint32_t writes = 0;
    // The writer's slot at +4 takes a source address and a byte count. Its error word at +44 is
    // what the section writers look at to decide whether to go on.
    uint32_t MakeWriter() {
        uint32_t w = AllocData(48), vtable = AllocData(16);
        WriteGuestU32(w, vtable);
        WriteGuestU32(w + 44, 0);  // no error yet
        WriteGuestU32(vtable + 4, FakeAt(Stdcall(2, [this, w](GuestContext*, const std::vector<uint32_t>& a) {
                          for (uint32_t i = 0; i < a[1]; ++i) file.push_back(ReadGuestU8(a[0] + i));
                          if (++writes >= error_after_writes) WriteGuestU32(w + 44, 7);
                          return 0u;
                      })));
        return w;
    }

    // Replaces callees by guest address and leaves the linker routines under test in place. The
    // fakes record their arguments in the fixture's vectors, which tests clear just before the
    // call they want to inspect.
    void InstallFakes() {
        // Archive-side vtable of the saver: data to the writer, position, the builders.
        uint32_t vt = kSaverArchiveVtable;
        WriteGuestU32(vt + 4, FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          // Here ecx is the archive part, so +48 of it is +212 of the linker, the
                          // slot holding the writer. The bytes go straight to `file`; the writer
                          // is used just for its error word.
                          uint32_t w = ReadGuestU32(c->ecx + 48);
                          for (uint32_t i = 0; i < a[1]; ++i) file.push_back(ReadGuestU8(a[0] + i));
                          if (++writes >= error_after_writes) WriteGuestU32(w + 44, 7);
                          return 0u;
                      })));
        // Slots 8 and 9 point at the real table builders, not at fakes. A name or object written
        // through the archive therefore gets its position from the saver's own tables.
        WriteGuestU32(vt + 32, 0x28990);
        WriteGuestU32(vt + 36, 0x289f0);
        // Positions are reported 0x1000 above the index into `file`, so an offset recorded by a
        // section writer cannot be mistaken for a plain index. With 9 bytes written the position
        // is 0x1009, and LoaderFromFile takes 0x1000 off again.
        WriteGuestU32(vt + 40, FakeAt(Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                          return static_cast<uint32_t>(file.size()) + 0x1000;
                      })));
        FakeMany({
            // linker_base_construct (root, file name): the fields the linkers read.
            {0x2af40, Stdcall(2,
                              [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                  base_constructs.push_back(c->ecx);
                                  WriteGuestU32(c->ecx + 40, a[0]);
                                  for (uint32_t k = 44; k < 144; k += 4) WriteGuestU32(c->ecx + k, 0);  // summary, tables empty
                                  PutString(c->ecx + 148, a[1] ? ReadWideText(a[1]) : u"");
                                  // A value the constructors must replace: both construction tests
                                  // expect 1 at +144 afterwards, so a forgotten store shows up.
                                  WriteGuestU32(c->ecx + 144, 123456);
                                  return c->ecx;
                              })},
            {0x2bb20, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 // Notes which vtable stands at +164 when the base destructor runs. The delete
                 // test uses it to check that the archive part's vtable was put back before this
                 // call.
                 base_destructs.push_back({c->ecx, ReadGuestU32(c->ecx + 164)});
                 return 0u;
             })},
            {0x2bbc0, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 base_constructs.push_back(c->ecx);
                 return c->ecx;
             })},
            {0x36cb0, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 conditional_destroys.push_back(c->ecx);
                 return 0u;
             })},
            {0x27fa0, Cdecl(1,
                            [this](GuestContext*, const std::vector<uint32_t>& a) {
                                // Gives the object back only when its class is exactly
                                // package_class; null and objects of other classes give 0. A
                                // saving linker whose root is no package ends up with package
                                // flags 0 for this reason.
                                return a[0] && ReadGuestU32(a[0] + 36) == package_class ? a[0] : 0u;
                            })},
            {0x2f910, Recorder(3, &logs)},
            // Arrays.
            {0x1bc60, Stdcall(3,
                              [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                  // The arguments are element size and number of added elements;
                                  // the result is the index of the first added one. Fresh storage
                                  // is allocated on each call, so a data pointer read earlier is
                                  // stale after an append, and tests read it again from the array.
                                  uint32_t old = ReadGuestU32(c->ecx + 4), n = old + a[1];
                                  uint32_t data = AllocData(a[0] * (n + 4));
                                  uint32_t from = ReadGuestU32(c->ecx);
                                  for (uint32_t i = 0; i < a[0] * n; ++i)
                                      WriteGuestU8(data + i, i < a[0] * old ? ReadGuestU8(from + i) : 0);  // added zeroed
                                  WriteWords(c->ecx, {data, n, n + 4});
                                  ++add_zeroed_calls;
                                  return old;
                              })},
            {0x1a5b0, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 elem4_destroys.push_back(c->ecx);
                 WriteWords(c->ecx, {0, 0, 0});
                 return 0u;
             })},
            {0x30330, Stdcall(1,
                              [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                  // The caller has already stored the new capacity at +8, so that
                                  // is the size allocated here. The argument is the size of one
                                  // element, and the old elements are copied according to the
                                  // count at +4.
                                  reallocs.push_back({c->ecx, ReadGuestU32(c->ecx + 8), a[0]});
                                  uint32_t data = AllocData(a[0] * ReadGuestU32(c->ecx + 8) + 4);
                                  uint32_t from = ReadGuestU32(c->ecx);
                                  // The test of `from` covers the first growth of an array that
                                  // has no storage yet.
                                  for (uint32_t i = 0; i < a[0] * ReadGuestU32(c->ecx + 4) && from; ++i)
                                      WriteGuestU8(data + i, ReadGuestU8(from + i));
                                  WriteGuestU32(c->ecx, data);
                                  return 0u;
                              })},
            // Strings.
            {0x114a0, Stdcall(1,
                              [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                  PutString(c->ecx, ReadWideText(a[0]));
                                  return c->ecx;
                              })},
            {0x12000, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 ++string_destroys;
                 WriteWords(c->ecx, {0, 0, 0});
                 return 0u;
             })},
            {0x31a60, Cdecl(2,
                            [this](GuestContext*, const std::vector<uint32_t>& a) {
                                // Writes the count with the terminator included and then the
                                // characters without it, the form Cursor::Text reads. "Ext"
                                // becomes the word 4 and six bytes; an empty text is the word 0
                                // alone. The whole string counts as one write.
                                std::u16string s = StringText(a[1]);
                                FileWord(s.empty() ? 0 : static_cast<uint32_t>(s.size() + 1));
                                for (char16_t ch : s) file.push_back(ch & 0xFF), file.push_back(ch >> 8);
                                if (++writes >= error_after_writes) WriteGuestU32(ReadGuestU32(a[0] + 48) + 44, 7);
                                return a[0];
                            })},
            {0x21f90, Stdcall(2,
                              [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                  // Over every unit of the count, as the texts' comparisons are not.
                                  size_t at = FullText(c->ecx).rfind(ReadWideText(a[0]));
                                  // This fake can only look for the last occurrence, so a call
                                  // that passes another mode has to fail the test instead of
                                  // getting a wrong answer.
                                  EXPECT_EQ(a[1], 1u);
                                  return at == std::u16string::npos ? 0xFFFFFFFFu : static_cast<uint32_t>(at);
                              })},
            {0x26830, Stdcall(2,
                              [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                  // Works on the full count, so a zero unit within the first a[1]
                                  // units is kept in the result. A length beyond the end is cut to
                                  // the text.
                                  PutString(a[0], FullText(c->ecx).substr(0, a[1]));
                                  return a[0];
                              })},
            {0x26880, Stdcall(3,
                              [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                  std::u16string s = FullText(c->ecx);
                                  // The start is checked first because substr throws when it lies
                                  // past the end; such a call gives an empty string here.
                                  PutString(a[0], a[1] < s.size() ? s.substr(a[1], a[2]) : u"");
                                  return a[0];
                              })},
            {0x948f0, Stdcall(1,
                              [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                  // The copy ends at the first zero unit, unlike the two substring
                                  // fakes above. A path "Ring", zero, ":a" is copied as "Ring" and
                                  // has no separator left.
                                  PutString(c->ecx, StringText(a[0]));
                                  return c->ecx;
                              })},
            {0x21f40, Stdcall(1,
                              [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                  // Gives 1 for equal strings, the opposite sense of the text
                                  // comparison at 0x13660 below, which gives 0 for equal texts.
                                  // Both ignore case.
                                  return Fold(StringText(c->ecx)) == Fold(StringText(a[0])) ? 1u : 0u;
                              })},
            {0x13660, Cdecl(2,
                            [this](GuestContext*, const std::vector<uint32_t>& a) {
                                return Fold(ReadWideText(a[0])) == Fold(ReadWideText(a[1])) ? 0u : 1u;
                            })},
            {0x13610, Cdecl(1,
                            [this](GuestContext*, const std::vector<uint32_t>& a) {
                                return static_cast<uint32_t>(ReadWideText(a[0]).size());
                            })},
            // Names and paths.
            {0x33280, Stdcall(2,
                              [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                  EXPECT_EQ(a[1], 1u);
                                  // Name adds a text it does not know yet, so looking up an
                                  // unknown text also grows the name table.
                                  WriteGuestU32(c->ecx, Name(ReadWideText(a[0])));
                                  return c->ecx;
                              })},
            {0x36b10, Stdcall(2,
                              [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                  EXPECT_EQ(a[0], 0u);
                                  EXPECT_EQ(a[1], 0u);
                                  // Makes a new text on each call, so two calls for one object
                                  // give different addresses with the same content.
                                  return Text(Path(c->ecx));
                              })},
            // The object system.
            {0x43e40, Cdecl(6,
                            [this](GuestContext*, const std::vector<uint32_t>& a) {
                                static_loads.push_back({a[0], a[1], ReadWideText(a[2])});
                                // The outer is not exact here: with outer 0 an object is found
                                // wherever it lives. The find at 0x3b760 passes true instead, and
                                // outer 0 then matches just objects that have no outer.
                                return Find(a[0], a[1], ReadWideText(a[2]), false);
                            })},
            {0x280c0, Cdecl(5,
                            [this](GuestContext*, const std::vector<uint32_t>& a) {
                                return Find(metaclass, a[0], ReadWideText(a[1]), false);
                            })},
            {0x14b60, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) { return package_class; })},
            {0x3b760, Cdecl(4,
                            [this](GuestContext*, const std::vector<uint32_t>& a) {
                                EXPECT_EQ(a[3], 1u);
                                finds.push_back({a[0], a[1], ReadWideText(a[2])});
                                return Find(a[0], a[1], ReadWideText(a[2]), true);
                            })},
            {0x3fd00, Cdecl(2,
                            [this](GuestContext*, const std::vector<uint32_t>& a) {
                                uint32_t p = Find(package_class, a[0], ReadWideText(a[1]), true);
                                // Creates the package when none has the name under that outer. A
                                // package part that names nothing known therefore still yields an
                                // outer for the new object.
                                return p ? p : NewObject(package_class, a[0], Name(ReadWideText(a[1])));
                            })},
            {0x3e960, Cdecl(6,
                            [this](GuestContext*, const std::vector<uint32_t>& a) {
                                EXPECT_EQ(a[5], 0xE4404u);
                                // The flags are recorded at construction, because the resolving
                                // routine later overwrites the object's flags with those of the
                                // entry.
                                construct_flags.push_back(a[3]);
                                constructed.push_back(NewObject(a[0], a[1], a[2], a[3]));
                                return constructed.back();
                            })},
            {0x11c60, Stdcall(1,
                              [](GuestContext* c, const std::vector<uint32_t>& a) {
                                  // Starts at the object's own class and follows +40 upwards. An
                                  // object of a class that derives from the metaclass is itself a
                                  // class by this test.
                                  for (uint32_t k = ReadGuestU32(c->ecx + 36); k; k = ReadGuestU32(k + 40))
                                      if (k == a[0]) return 1u;
                                  return 0u;
                              })},
        });
    }
    // The object of a class (any class for 0) under an outer, by name ignoring case.
    uint32_t Find(uint32_t cls, uint32_t outer, const std::u16string& name, bool exact_outer) {
        // The first match in creation order wins. When a loader has made a second object with the
        // same class, outer and name, a later search still returns the older one.
        for (uint32_t o : objects) {
            // The index check comes first because an object may carry a name value for which
            // `names` has no text.
            if (ReadGuestU32(o + 32) >= names.size() || Fold(names[ReadGuestU32(o + 32)]) != Fold(name)) continue;
            if (cls && ReadGuestU32(o + 36) != cls) continue;
            // An outer other than 0 has to match in both modes; outer 0 is compared only when
            // exact_outer is set.
            if ((exact_outer || outer) && ReadGuestU32(o + 24) != outer) continue;
            return o;
        }
        return 0;
    }

    // A saver built by its constructor over a fake file manager.
    uint32_t MakeSaver(uint32_t root = 0) {
        // The writer is kept in the fixture so that a test can clear its error word between two
        // section writers.
        writer = MakeWriter();
        uint32_t fm = AllocData(8), vt = AllocData(8);
        WriteGuestU32(fm, vt);
        // A request carries the file name, the flags and the output device. The whole argument
        // list is recorded, so tests can tell a request that was never made from one that was
        // refused.
        WriteGuestU32(vt + 4, FakeAt(Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          writer_requests.push_back(a);
                          // Any value of writer_answer other than 1 is returned as it is, so 0
                          // plays a file manager that could not open the file.
                          return writer_answer == 1 ? writer : writer_answer;
                      })));
        WriteGuestU32(kFileManagerGlobal, fm);
        uint32_t saver = AllocData(216);
        // The arguments are the root object, the file name and the flag for no file. The 216 bytes
        // allocated are also the size the saver's two deletes hand back.
        CallThiscall(0x2cbe0, saver, {root, Text(u"slot.sav"), 0});
        return saver;
    }
    uint32_t writer_answer = 1;  // 1: the writer
    std::vector<std::vector<uint32_t>> writer_requests;

    // The file read back as the object-record linker lays out its tables: names, the
    // reference entries (imports) and the definition entries (exports), hashed.
    struct Cursor {
        // A reference, so the cursor sees later changes to `file`. After clearing the file a test
        // needs a new cursor. Reads use at(), so a file that is too short throws instead of giving
        // stray bytes.
        const std::vector<uint8_t>& f;
        size_t at;
        uint32_t Word() {
            uint32_t w = 0;
            for (int i = 0; i < 4; ++i) w |= static_cast<uint32_t>(f.at(at++)) << (8 * i);
            return w;
        }
        std::u16string Text() {
            uint32_t n = Word();
            std::u16string s;
            // The count includes a terminator that is not in the file. For count 4 three units are
            // read and the position moves by 6 bytes; for count 0 only the count itself is
            // consumed.
            for (uint32_t i = 0; i + 1 < n; ++i) s.push_back(static_cast<char16_t>(f.at(at + 2 * i) | f.at(at + 2 * i + 1) << 8));
            at += n ? 2 * (n - 1) : 0;
            return s;
        }
    };
    // Writes the array header at the table's offset in the loader. One spare entry is allocated,
    // so a table with count 0 still has a data address.
    uint32_t Entries(uint32_t loader, uint32_t table, uint32_t count) {
        uint32_t data = AllocData(60 * (count + 1));
        WriteWords(loader + table, {data, count, count});
        return data;
    }
    // Builds the 256 bucket heads and the chains through +0 of each entry, with 0xFFFFFFFF ending
    // a chain. The texts at +4 and +16 must be in place before this runs, since the bucket comes
    // from them.
    void Hash(uint32_t loader, uint32_t table, uint32_t heads) {
        for (uint32_t i = 0; i < 256; ++i) WriteGuestU32(loader + heads + 4 * i, 0xFFFFFFFF);
        uint32_t data = ReadGuestU32(loader + table);
        for (uint32_t i = 0; i < ReadGuestU32(loader + table + 4); ++i) {
            uint32_t e = data + 60 * i;
            uint32_t sum = 0;
            // The characters are summed without folding, so changing case can change the bucket.
            // For texts that sum to 294 the bucket is 294 & 0xFF = 38.
            for (char16_t ch : StringText(e + 16) + StringText(e + 4)) sum += ch;
            // Each entry goes to the front of its chain, so entries with higher indices are met
            // first when a bucket is searched.
            WriteGuestU32(e, ReadGuestU32(loader + heads + 4 * (sum & 0xFF)));
            WriteGuestU32(loader + heads + 4 * (sum & 0xFF), i);
        }
    }
    uint32_t LoaderFromFile(uint32_t summary_at, const std::u16string& own_package, uint32_t anchor) {
        // The parts fill the object exactly: references at 216, definitions at 228, two tables of
        // 256 heads at 240 and 1264, the own package's string at 2288 and the anchor at 2300,
        // ending at 2304.
        uint32_t loader = AllocData(2304);
        WriteGuestU32(loader, kLoaderVtable);
        WriteGuestU32(loader + 164, kLoaderArchiveVtable);
        Cursor c{file, summary_at};
        std::vector<uint32_t> s;
        // In the nine words, 3 and 4 are the names' count and offset, 5 and 6 those of the
        // exports, 7 and 8 those of the imports. The first three are not used here.
        for (int i = 0; i < 9; ++i) s.push_back(c.Word());
        // Names.
        uint32_t names_data = AllocData(4 * (s[3] + 1));
        WriteWords(loader + 108, {names_data, s[3], s[3]});
        c.at = s[4] - 0x1000;
        // Names go through Name again, so the loader's table holds the same name values the
        // objects carry, not the file's own numbering.
        for (uint32_t i = 0; i < s[3]; ++i) WriteGuestU32(names_data + 4 * i, Name(c.Text()));
        // References.
        uint32_t refs = Entries(loader, 216, s[7]);
        c.at = s[8] - 0x1000;
        for (uint32_t i = 0; i < s[7]; ++i) {
            uint32_t e = refs + 60 * i, v = c.Word();
            WriteWords(e, {0xFFFFFFFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
            WriteGuestU32(e + 56, v);
            // A word other than 0 is the 1-based position of a definition, and no texts follow it
            // in the file. Reading on would take the next entry's words for texts.
            if (v) continue;
            PutString(e + 4, c.Text());
            PutString(e + 16, c.Text());
            PutString(e + 28, c.Text());
            WriteGuestU32(e + 44, c.Word());
        }
        uint32_t defs = Entries(loader, 228, s[5]);
        c.at = s[6] - 0x1000;
        for (uint32_t i = 0; i < s[5]; ++i) {
            uint32_t e = defs + 60 * i;
            WriteWords(e, {0xFFFFFFFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
            // A definition does not point at another definition, so +56 gets -1 here, where a
            // reference holds 0 or a position.
            WriteGuestU32(e + 56, 0xFFFFFFFF);
            PutString(e + 4, c.Text());
            PutString(e + 16, c.Text());
            PutString(e + 28, c.Text());
            // Flags, offset and size land at +44, +48 and +52. A reference has only the flags word
            // after its texts.
            WriteGuestU32(e + 44, c.Word());
            WriteGuestU32(e + 48, c.Word());
            WriteGuestU32(e + 52, c.Word());
        }
        // The definitions are hashed into the heads at 240 and the references into those at 1264;
        // swapping the two would make the lookups search the wrong chains.
        Hash(loader, 228, 240);
        Hash(loader, 216, 1264);
        PutString(loader + 2288, own_package);
        WriteGuestU32(loader + 2300, anchor);
        return loader;
    }
    // A file reader handing out reader_words, 4 bytes at a time.
    std::vector<uint32_t> reader_words;
    size_t reader_next = 0;
    uint32_t MakeReader() {
        uint32_t r = AllocData(48), vt = AllocData(8);
        WriteGuestU32(r, vt);
        WriteGuestU32(vt + 4, FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          EXPECT_EQ(a[1], 4u);
                          // Once the words run out the reader delivers 0, which the reading
                          // operations turn into no name or no object.
                          WriteGuestU32(a[0], reader_next < reader_words.size() ? reader_words[reader_next++] : 0);
                          return 0u;
                      })));
        return r;
    }
    // A nonzero `definition` indexes the definition table, 0 the reference table. The index is
    // 0-based, while positions in the file and at +56 start at 1.
    uint32_t Resolve(uint32_t loader, uint32_t index, uint32_t definition) {
        return CallThiscall(0x2b5e0, loader, {index, definition});
    }
    // A loader with entries given as (class path, object path, package class path, +56).
    struct EntryText {
        // The texts go to +4, +16 and +28 of the entry. `definition` becomes +56: 0 for an
        // ordinary reference, otherwise a 1-based position, and hostile values are stored
        // unchecked.
        std::u16string cls, path, package_class;
        uint32_t definition = 0;
        uint32_t flags = 0x40;
    };
    uint32_t LoaderWith(const std::vector<EntryText>& references, const std::vector<EntryText>& definitions) {
        uint32_t loader = AllocData(2304);
        const std::vector<EntryText>* tables[2] = {&references, &definitions};
        const uint32_t offsets[2] = {216, 228};
        for (int t = 0; t < 2; ++t) {
            uint32_t data = Entries(loader, offsets[t], static_cast<uint32_t>(tables[t]->size()));
            for (size_t i = 0; i < tables[t]->size(); ++i) {
                const EntryText& r = (*tables[t])[i];
                uint32_t e = data + 60 * static_cast<uint32_t>(i);
                // Clears +4 to +52, which includes the resolved object at +40. An entry that began
                // with a value there would count as resolved already.
                WriteWords(e, {0xFFFFFFFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // as a file's entry is read
                PutString(e + 4, r.cls);
                PutString(e + 16, r.path);
                PutString(e + 28, r.package_class);
                WriteGuestU32(e + 44, r.flags);
                WriteGuestU32(e + 56, r.definition);
            }
        }
        Hash(loader, 228, 240);
        Hash(loader, 216, 1264);
        PutString(loader + 2288, u"");  // no package of its own, no anchor
        WriteGuestU32(loader + 2300, 0);
        return loader;
    }

    uint32_t metaclass = 0, package_class = 0, name_table = 0, log_device = 0;
    std::vector<std::u16string> names;
    std::vector<uint32_t> objects, constructed, base_constructs, conditional_destroys, elem4_destroys;
    std::vector<std::pair<uint32_t, uint32_t>> base_destructs;
    struct Load {
        uint32_t cls, outer;
        std::u16string name;
    };
    std::vector<Load> static_loads, finds;
    struct Realloc {
        // `max` is the capacity found at +8 when the reallocation was asked for, which means the
        // new one.
        uint32_t array, max, element;
    };
    std::vector<Realloc> reallocs;
    std::vector<RecordedCall> logs;
    std::vector<uint32_t> construct_flags;
    int string_destroys = 0, add_zeroed_calls = 0;
};

// ---------------------------------------------------------------------------
// Round trip

TEST_F(PositionFilesTest, ObjectsWrittenByASaverResolveToTheSameObjectsInALoader) {
    uint32_t class_a = NewClass(u"Thing"), class_b = NewClass(u"Gadget");
    uint32_t pkg = NewObject(package_class, 0, Name(u"Level"));
    uint32_t other = NewObject(package_class, 0, Name(u"Shared"));
    // Each object gets its own flags, so an entry or a made object that picks up the flags of
    // another one is noticed.
    uint32_t alpha = NewObject(class_a, pkg, Name(u"Alpha"), 0x11);
    uint32_t beta = NewObject(class_b, alpha, Name(u"Beta"), 0x22);
    uint32_t ext = NewObject(class_a, other, Name(u"Ext"), 0x33);
    uint32_t lone = NewObject(class_b, 0, Name(u"Lone"), 0x44);
    uint32_t anchor = NewObject(class_a, pkg, Name(u"Anchor"));

    uint32_t saver = MakeSaver();
    uint32_t archive = saver + 164;
    // Objects and a name met while writing; alpha and beta are also written as exports.
    for (uint32_t o : {alpha, beta, ext, lone, alpha}) {
        // Five writes for four objects. The second alpha has to reuse its first position, which
        // the expected list 1, 2, 3, 4, 1 shows.
        uint32_t slot = AllocData(4);
        WriteGuestU32(slot, o);
        CallThiscall(0x2bd50, archive, {slot});
    }
    uint32_t name_slot = AllocData(4);
    WriteGuestU32(name_slot, Name(u"Trigger"));
    CallThiscall(0x2bd10, archive, {name_slot});
    // The arguments are object, offset and size. Both exports are added before the import section
    // is written, because that writer puts an export position in place of the texts for an object
    // it finds among the exports.
    CallThiscall(0x28ae0, saver, {alpha, 500, 50});
    CallThiscall(0x28ae0, saver, {beta, 550, 60});
    // Positions as written: 1-based, alpha twice the same.
    Cursor raw{file, 0};
    std::vector<uint32_t> positions;
    for (int i = 0; i < 6; ++i) positions.push_back(raw.Word());
    // "Trigger" is the newest name, so its 1-based position equals the number of names at +112.
    EXPECT_EQ(positions, (std::vector<uint32_t>{1, 2, 3, 4, 1, ReadGuestU32(saver + 112)}));

    // The positions have been checked, so the file starts again with just a summary and the three
    // tables. The summary is nine zero words for now, because counts and offsets are known only
    // after the sections are written.
    file.clear();
    uint32_t summary_at = static_cast<uint32_t>(file.size());
    for (int i = 0; i < 9; ++i) FileWord(0);
    CallThiscall(0x2a190, saver);
    CallThiscall(0x2a480, saver);
    CallThiscall(0x2a260, saver);
    // Copies the six words at +56 to +76 of the saver into summary words 3 to 8, which begin at
    // byte 12 of the file.
    for (int i = 0; i < 6; ++i)
        for (int b = 0; b < 4; ++b)
            file[summary_at + 12 + 4 * i + b] = static_cast<uint8_t>(ReadGuestU32(saver + 56 + 4 * i) >> (8 * b));

    EXPECT_EQ(ReadGuestU32(saver + 64), 2u);  // exports
    EXPECT_EQ(ReadGuestU32(saver + 72), 4u);  // imports
    // The own package is given in lower case on purpose: the package part "Level" of alpha's path
    // still has to be taken for it.
    uint32_t loader = LoaderFromFile(summary_at, u"level", anchor);
    // Alpha and beta are written as their export positions alone.
    auto refs = ReadGuestU32(loader + 216);
    EXPECT_EQ(ReadGuestU32(refs + 56), 1u);
    EXPECT_EQ(ReadGuestU32(refs + 60 + 56), 2u);
    EXPECT_EQ(StringText(refs + 120 + 28), u"Package");  // ext's outer is a package
    EXPECT_EQ(StringText(refs + 180 + 28), u"");         // lone has no outer
    auto defs = ReadGuestU32(loader + 228);
    // The flags come from the object, while 500 and 50 are the offset and size given when the
    // export was added.
    EXPECT_EQ(ReadWords(defs + 44, 3), (std::vector<uint32_t>{0x11, 500, 50}));
    EXPECT_EQ(ReadWords(defs + 60 + 44, 3), (std::vector<uint32_t>{0x22, 550, 60}));
    EXPECT_EQ(StringText(defs + 60 + 4), u"Gadget");
    EXPECT_EQ(StringText(defs + 60 + 16), u"Level:Alpha:Beta");
    EXPECT_EQ(StringText(defs + 60 + 28), u"Thing");  // the class of beta's outer

    // References: ext is found under its package, lone loaded with no outer; alpha and
    // beta are their definitions' objects, made anew under the anchor's outer.
    EXPECT_EQ(Resolve(loader, 2, 0), ext);
    EXPECT_EQ(Resolve(loader, 3, 0), lone);
    // Reference 0 holds position 1 at +56, so it leads to definition 0. Although an object with
    // alpha's path exists already, a definition is constructed anew.
    uint32_t new_alpha = Resolve(loader, 0, 0);
    uint32_t new_beta = Resolve(loader, 1, 0);
    ASSERT_EQ(constructed.size(), 2u);
    EXPECT_EQ(new_alpha, constructed[0]);
    EXPECT_EQ(new_beta, constructed[1]);
    // Construction gets the entry's flags combined with 0x77F0225: 0x11 gives 0x77F0235 and 0x22
    // gives 0x77F0227.
    EXPECT_EQ(construct_flags, (std::vector<uint32_t>{0x11 | 0x77F0225, 0x22 | 0x77F0225}));
    // Asking through the definition table returns the object made through the reference, so both
    // routes lead to one object and none is made twice.
    EXPECT_EQ(Resolve(loader, 0, 1), new_alpha);
    EXPECT_EQ(Resolve(loader, 1, 1), new_beta);
    for (auto [made, old] : {std::pair{new_alpha, alpha}, std::pair{new_beta, beta}}) {
        // The new objects are distinct from the old ones but agree in path, class and flags, which
        // is all the file records about them.
        EXPECT_EQ(Path(made), Path(old));
        EXPECT_EQ(ReadGuestU32(made + 36), ReadGuestU32(old + 36));
        EXPECT_EQ(ReadGuestU32(made + 28), ReadGuestU32(old + 28));  // the entry's flags replace the object's
    }
    EXPECT_EQ(ReadGuestU32(new_alpha + 24), pkg);        // the own package: the anchor's outer
    EXPECT_EQ(ReadGuestU32(new_beta + 24), new_alpha);   // the definition that names the package part
    // The lookups find the objects again among the entries.
    EXPECT_EQ(CallThiscall(0x2a670, loader, {ext}), 2u);
    // The lookup goes by text and not by address: `beta` is the older object, and the loader holds
    // new_beta, yet definition 1 is found.
    EXPECT_EQ(CallThiscall(0x2a7c0, loader, {beta}), 1u);
    EXPECT_EQ(CallThiscall(0x2a7c0, loader, {ext}), 0xFFFFFFFFu);
    EXPECT_EQ(CallThiscall(0x2a670, loader, {0}), 0xFFFFFFFFu);
    // Names and objects read back through the archive part by position: 0, 1, count and
    // count + 1 (and -1) for names; 0, count, count + 1 and -1 for objects.
    const uint32_t name_count = ReadGuestU32(loader + 112), name_data = ReadGuestU32(loader + 108);
    reader_words = {0, 1, name_count, name_count + 1, 0, 4, 5, 0xFFFFFFFF};
    // +212 of the loader is +48 of its archive part, the place from which the reading operations
    // take their reader.
    WriteGuestU32(loader + 212, MakeReader());
    for (uint32_t expected : {0u, ReadGuestU32(name_data), ReadGuestU32(name_data + 4 * (name_count - 1)), 0u}) {
        uint32_t slot = AllocData(4);
        // Filled with a value no row expects, so an operation that leaves the slot alone cannot
        // pass for one that stored 0.
        WriteGuestU32(slot, 0xCCCC);
        EXPECT_EQ(CallThiscall(0x2d040, loader + 164, {slot}), loader + 164);
        EXPECT_EQ(ReadGuestU32(slot), expected);
    }
    // Position 4 is reference index 3, the lone object. Positions 5 and -1 lie outside the four
    // references.
    for (uint32_t expected : {0u, lone, 0u, 0u}) {
        uint32_t slot = AllocData(4);
        WriteGuestU32(slot, 0xCCCC);
        EXPECT_EQ(CallThiscall(0x2cf40, loader + 164, {slot}), loader + 164);
        EXPECT_EQ(ReadGuestU32(slot), expected);
    }
}

// ---------------------------------------------------------------------------
// Hostile position files

TEST_F(PositionFilesTest, EntriesOutsideTheirTablesResolveToNoObjectAndNoPathLeadsBackToItself) {
    uint32_t thing = NewClass(u"Thing");
    uint32_t pkg = NewObject(package_class, 0, Name(u"Pkg"));
    uint32_t kept = NewObject(thing, pkg, Name(u"Kept"));
    // Over the full count the last separator is at index 5, and the part before it reads as "Self"
    // up to the zero. That is also how the entry's own path compares, so an uncut path would make
    // the entry its own package.
    std::u16string self = std::u16string(u"Self") + u'\0' + u":x";
    std::u16string loop_a = std::u16string(u"Ring") + u'\0' + u":a";
    // Both ring paths read as "Ring" up to the zero unit, so with uncut paths each entry's package
    // part could name the other one.
    std::u16string loop_b = std::u16string(u"Ring") + u'\0' + u"b:z";
    // Of the +56 values, 1 and 3 are valid positions among the four definitions, 9 lies beyond
    // them and 0x80000000 is negative when read as signed.
    uint32_t loader = LoaderWith({{u"Thing", u"Pkg:Kept"}, {u"", u"", u"", 1}, {u"", u"", u"", 9},
                                  {u"", u"", u"", 0x80000000}, {u"", u"", u"", 3}},
                                 {{u"Thing", u"Pkg:Made"}, {u"Thing", self}, {u"Thing", loop_a}, {u"Thing", loop_b}});
    // Entry indices 0 .. count - 1 only; -1 and count read as no object.
    EXPECT_EQ(Resolve(loader, 0, 0), kept);
    EXPECT_EQ(Resolve(loader, 5, 0), 0u);
    EXPECT_EQ(Resolve(loader, 0xFFFFFFFF, 0), 0u);
    // The definition table has four entries, so index 4 is its count and the first one outside it.
    EXPECT_EQ(Resolve(loader, 4, 1), 0u);
    // +56 beyond the definitions, or negative: no object, nothing loaded.
    size_t loads = static_loads.size();
    EXPECT_EQ(Resolve(loader, 2, 0), 0u);
    EXPECT_EQ(static_loads.size(), loads);
    EXPECT_EQ(Resolve(loader, 3, 0), 0u);  // 0x80000000 is below 1: an ordinary reference, class "" not found
    // Paths with a zero unit inside: the copy of the path ends at it, so its package part
    // never names the entry itself or a pair of entries each other; each is made from the
    // text before the zero, without recursion.
    for (uint32_t i : {1u, 2u, 3u}) {
        uint32_t made = Resolve(loader, i, 1);
        ASSERT_NE(made, 0u);
        // An outer of 0 shows that no package part was taken from the path, although its full text
        // contains a separator.
        EXPECT_EQ(ReadGuestU32(made + 24), 0u);
    }
    // Position 3 at +56 of reference 4 means definition index 2, so both calls have to give the
    // same object.
    const uint32_t imported = Resolve(loader, 4, 0);
    EXPECT_EQ(imported, Resolve(loader, 2, 1));
    constructed.clear();
    // The well-formed entries still resolve afterwards.
    uint32_t made = Resolve(loader, 1, 0);
    ASSERT_NE(made, 0u);
    // Reference 1 points at definition 0, whose package part "Pkg" is an existing package that
    // becomes the outer.
    EXPECT_EQ(made, Resolve(loader, 0, 1));
    EXPECT_EQ(ReadGuestU32(made + 24), pkg);
}

TEST_F(PositionFilesTest, DeepPackageChainsStopAtTheDepthBound) {
    NewClass(u"Thing");
    std::vector<EntryText> definitions;
    std::u16string path = u"p";
    for (int i = 0; i < 100; ++i) {
        // Definition i has i + 1 parts, and its package part is exactly the path of definition i -
        // 1. Resolving the last one therefore asks for the whole chain beneath it.
        definitions.push_back({u"Thing", path});
        path += u":p";
    }
    uint32_t loader = LoaderWith({}, definitions);
    uint32_t deepest = Resolve(loader, 99, 1);
    ASSERT_NE(deepest, 0u);
    // The path still reads the same although the chain was cut: the package above definition 36
    // bears all 36 remaining parts, separators included, as its single name.
    EXPECT_EQ(Path(deepest), definitions[99].path);
    // 64 levels nest: definitions 99 down to 36 are made. Definition 35, asked for at the
    // bound, is not, so 36 goes under a package named by its whole package part.
    const uint32_t defs = ReadGuestU32(loader + 228);
    // 99 - 36 + 1 = 64 objects from one call.
    EXPECT_EQ(constructed.size(), 64u);
    // +40 stays 0, so the refused entry is not marked as failed and can be resolved by a later
    // call.
    EXPECT_EQ(ReadGuestU32(defs + 60 * 35 + 40), 0u);
    const uint32_t level36 = ReadGuestU32(defs + 60 * 36 + 40);
    ASSERT_NE(level36, 0u);
    const uint32_t outer = ReadGuestU32(level36 + 24);
    ASSERT_NE(outer, 0u);
    EXPECT_EQ(ReadGuestU32(outer + 36), package_class);
    EXPECT_EQ(names[ReadGuestU32(outer + 32)], definitions[35].path);
    // Asked for on its own, the entry at the bound resolves with the 35 below it.
    ASSERT_NE(Resolve(loader, 35, 1), 0u);
    // Definitions 35 down to 0 are 36 more objects, fewer than the bound, and 64 + 36 = 100.
    EXPECT_EQ(constructed.size(), 100u);
    EXPECT_EQ(Path(ReadGuestU32(defs + 40)), u"p");
}

TEST_F(PositionFilesTest, TextsThatDifferInCaseMatchTheFirstInTheChain) {
    uint32_t thing = NewClass(u"Thing");
    uint32_t pkg = NewObject(package_class, 0, Name(u"Pkg"));
    uint32_t obj = NewObject(thing, pkg, Name(u"Obj"));
    // Both in one bucket (same sum); the chain lists the higher index first.
    uint32_t loader = LoaderWith({{u"thing", u"pkg:obj"}, {u"THING", u"PKG:OBJ"}, {u"Thing", u"Pkg:Ojb"}},
                                 {{u"Gadget", u"Pkg:Obj"}});
    // "Thing" and "Pkg:Obj" sum to 1137 and the capitals to 881; both leave 113 in the low byte,
    // while the lower-case texts leave 209. Bucket 113 therefore lists entry 2 first, whose
    // swapped letters do not match, and then entry 1.
    EXPECT_EQ(CallThiscall(0x2a670, loader, {obj}), 1u);
    // Another class path with the right object path does not match.
    EXPECT_EQ(CallThiscall(0x2a7c0, loader, {obj}), 0xFFFFFFFFu);
    // A reference under an outer that is no package: object_find with the exact class.
    uint32_t inner = NewObject(thing, obj, Name(u"Inner"));
    uint32_t loader2 = LoaderWith({{u"Thing", u"Pkg:Obj:Inner"}}, {});
    // The package part "Pkg:Obj" matches the own package ignoring case, so the anchor's outer is
    // used for it. That outer is `obj`, an ordinary object and not a package.
    PutString(loader2 + 2288, u"pkg:OBJ");
    uint32_t anchor = NewObject(thing, obj, Name(u"Anchor"));
    WriteGuestU32(loader2 + 2300, anchor);
    finds.clear();
    EXPECT_EQ(Resolve(loader2, 0, 0), inner);
    ASSERT_EQ(finds.size(), 1u);
    EXPECT_EQ(finds[0].outer, obj);
}

TEST_F(PositionFilesTest, ClassesThatMustNotLoadOtherPackageClassesAndResolvedClasses) {
    uint32_t thing = NewClass(u"Thing"), frozen = NewClass(u"Frozen");
    // This bit in the class's word at +1160 is what makes the resolving routine refuse the class.
    WriteGuestU32(frozen + 1160, 0x8000);
    // A class of classes: its objects are classes, and get their slot-24 call.
    uint32_t special = NewClass(u"Special");
    // With the metaclass at +40, an object of `special` passes the class test at 0x11c60, which
    // makes `sub` a class.
    WriteGuestU32(special + 40, metaclass);
    uint32_t holder = NewObject(thing, 0, Name(u"Holder"));
    uint32_t item = NewObject(thing, holder, Name(u"Item"), 0x5A5A);
    uint32_t pkg = NewObject(package_class, 0, Name(u"Pkg"));
    uint32_t sub = NewObject(special, pkg, Name(u"Sub"), 0x5A5A);
    uint32_t sub_vtable = AllocData(128);
    WriteGuestU32(sub, sub_vtable);
    std::vector<uint32_t> linked;
    // Slot 24 lies at +96 of the vtable. The lambda notes ecx, so the test sees which object got
    // the call and how often.
    WriteGuestU32(sub_vtable + 96, FakeAt(Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
                      linked.push_back(c->ecx);
                      return 0u;
                  })));
    uint32_t loader = LoaderWith({{u"Frozen", u"Pkg:Cold"},
                                  {u"Thing", u"Holder:Item", u"Thing", 0, 0x1234},
                                  {u"Special", u"Pkg:Sub", u"", 0, 0x2468},
                                  {u"Thing", u"Holder:Item", u"Odd"}},
                                 {{u"Frozen", u"Pkg:Made"}});
    // A class that must not load: no object, no text made, asked for again each time.
    for (uint32_t definition : {0u, 1u}) {
        for (int again = 0; again < 2; ++again) {
            const int destroys = string_destroys;
            EXPECT_EQ(Resolve(loader, 0, definition), 0u);
            // An unchanged count of string destructions shows that the refusal comes before any
            // temporary string is made.
            EXPECT_EQ(string_destroys, destroys);
        }
    }
    EXPECT_TRUE(constructed.empty());
    EXPECT_TRUE(linked.empty());
    // A package part of another class: loaded with that class, and found in it exactly.
    static_loads.clear();
    finds.clear();
    EXPECT_EQ(Resolve(loader, 1, 0), item);
    ASSERT_EQ(static_loads.size(), 2u);  // the entry's class, then the package part
    EXPECT_EQ(static_loads[1].cls, thing);
    EXPECT_EQ(static_loads[1].outer, 0u);
    EXPECT_EQ(static_loads[1].name, u"Holder");
    ASSERT_EQ(finds.size(), 1u);
    EXPECT_EQ(finds[0].cls, thing);
    // The outer for the exact search is the object found by the load just before it, not one named
    // in the entry.
    EXPECT_EQ(finds[0].outer, holder);
    EXPECT_EQ(finds[0].name, u"Item");
    // The item started with flags 0x5A5A, so 0x1234 shows that the entry's flags replace the old
    // ones and are not merged with them.
    EXPECT_EQ(ReadGuestU32(item + 28), 0x1234u);
    EXPECT_TRUE(linked.empty());
    // A resolved class gets its slot-24 call; its flags are the entry's.
    EXPECT_EQ(Resolve(loader, 2, 0), sub);
    EXPECT_EQ(linked, (std::vector<uint32_t>{sub}));
    EXPECT_EQ(ReadGuestU32(sub + 28), 0x2468u);
    // A package class that is not a class is reported (line 1554), and the guest goes on
    // after the report: the package part is loaded with it (here: nothing), and the
    // object without an outer.
    Fake(0x280c0, Cdecl(5, [&](GuestContext*, const std::vector<uint32_t>&) { return holder; }));
    asserts.clear();
    static_loads.clear();
    // The package part finds nothing, so the last load runs with outer 0. That search accepts any
    // outer, which is how the item inside `holder` is still found.
    EXPECT_EQ(Resolve(loader, 3, 0), item);
    ASSERT_EQ(asserts.size(), 1u);
    ASSERT_EQ(static_loads.size(), 3u);
    EXPECT_EQ(static_loads[1].cls, holder);
    EXPECT_EQ(static_loads[2].outer, 0u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x230a48, 0x230214, 1554}));
}

// Tables of one element; a reader at the end of its file fills nothing, and the position
// it leaves is the 0 that each reading operation starts from, whatever the stack held.
TEST_F(PositionFilesTest, PositionsIntoOneElementTablesAndAReaderThatFillsNothing) {
    uint32_t loader = AllocData(2304), names_data = AllocData(4);
    WriteGuestU32(names_data, 0x4A11);
    WriteWords(loader + 108, {names_data, 1, 1});
    const uint32_t object = NewObject(0, 0, 0);
    // The entry's object is already set at +40, so reading position 1 returns it and needs no
    // class or path texts.
    WriteGuestU32(Entries(loader, 216, 1) + 40, object);
    const uint32_t reader = AllocData(48), vt = AllocData(8);
    WriteGuestU32(reader, vt);
    bool fills = true;
    WriteGuestU32(vt + 4, FakeAt(Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
                      if (fills) WriteGuestU32(a[0], 1);
                      return 0u;
                  })));
    WriteGuestU32(loader + 212, reader);
    struct Row {
        uint32_t entry;
        bool fills;
        uint32_t expected;
    };
    for (const Row& r : {Row{0x2d040, true, 0x4A11}, Row{0x2cf40, true, object}, Row{0x2d040, false, 0},
                         Row{0x2cf40, false, 0}}) {
        SCOPED_TRACE(testing::Message() << std::hex << r.entry << " " << r.fills);
        // Fills the stack area the routine will use with 1, which is a valid position. If an
        // operation did not start from 0, a reader that fills nothing would yield the element and
        // not 0.
        for (uint32_t at = kStackTop - 0x200; at < kStackTop; at += 4) WriteGuestU32(at, 1);
        fills = r.fills;
        const uint32_t slot = AllocData(4);
        WriteGuestU32(slot, 0xCCCC);
        EXPECT_EQ(CallThiscall(r.entry, loader + 164, {slot}), loader + 164);
        EXPECT_EQ(ReadGuestU32(slot), r.expected);
    }
}

// ---------------------------------------------------------------------------
// Text-pair hash and the entry append

TEST_F(PositionFilesTest, PairHashSumsBothTextsAndReportsOnlyAZeroSumOfAText) {
    WriteWideText(0x230060, u"zero sum");
    // The report goes to the device found in this slot, so a recording device has to replace the
    // word SetUp put there.
    uint32_t error_device = InstallOutputDevice(kErrorDeviceGlobal);
    auto hash = [&](uint32_t a, uint32_t b) { return CallCdecl(0x28110, {a, b}); };
    // The texts are made one after the other (as arguments of one call their order is open).
    auto hash_texts = [&](const std::u16string& a, const std::u16string& b) {
        const uint32_t first = String(a);
        return hash(first, String(b));
    };
    // 97 + 98 + 99 = 294. The sum is returned whole and not cut to a bucket number, and it does
    // not matter which of the two texts is empty.
    EXPECT_EQ(hash_texts(u"abc", u""), 294u);
    EXPECT_EQ(hash_texts(u"", u"abc"), 294u);
    EXPECT_EQ(hash_texts(u"cab", u""), 294u);
    // Count 0 is not read, whatever its data pointer holds.
    uint32_t junk = String(u"zz");
    WriteGuestU32(junk + 4, 0);
    EXPECT_EQ(hash(junk, String(u"a")), 0x61u);
    logs.clear();
    EXPECT_EQ(hash_texts(u"", u""), 0u);
    // Two empty texts also sum to 0, but an empty text is not summed at all and is therefore not
    // reported.
    EXPECT_TRUE(logs.empty());
    // Characters that wrap the sum to 0 are reported once.
    std::u16string wrap(65536, u'\xFFFF');
    // 65536 units of 0xFFFF sum to 0xFFFF0000. This unit and the 65535 after it add 0x10000, which
    // brings the 32-bit sum to exactly 0.
    wrap += u'\x0001';
    wrap += std::u16string(65535, u'\x0001');
    EXPECT_EQ(hash_texts(wrap, u""), 0u);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args[0], error_device);
    EXPECT_EQ(logs[0].args[1], 0x230060u);
    // The same text in B, after an empty A.
    logs.clear();
    EXPECT_EQ(hash_texts(u"", wrap), 0u);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args[1], 0x230060u);
}

TEST_F(PositionFilesTest, AppendGrowsByThreeEighthsPlus32AndConstructHasNoSideEffects) {
    uint32_t array = MakeArray(0, 0, 0);
    // The first argument has no influence: 0x1234 is passed, and the array still grows by elements
    // of 60 bytes. The result is the address of the new element, not its index.
    uint32_t first = CallCdecl(0x28080, {0x1234, array});
    EXPECT_EQ(Array(array)[1], 1u);
    // The new count is 1, and 1 + 3 * 1 / 8 + 32 = 33 in whole numbers.
    EXPECT_EQ(Array(array)[2], 33u);
    ASSERT_EQ(reallocs.size(), 1u);
    EXPECT_EQ(reallocs[0].element, 60u);
    EXPECT_EQ(first, Array(array)[0]);
    const uint32_t appended = CallCdecl(0x28080, {60, array});
    EXPECT_EQ(appended, Array(array)[0] + 60);
    // The second append fits into the 33 places, so no reallocation takes place.
    EXPECT_EQ(reallocs.size(), 1u);
    WriteWords(array + 4, {33, 33});
    CallCdecl(0x28080, {60, array});
    // With count and capacity both 33 the array is full. The new count is 34, three eighths of it
    // are 12, and the capacity becomes 78.
    EXPECT_EQ(Array(array)[2], 34u + 12 + 32);

    uint32_t entry = AllocData(60);
    for (uint32_t i = 0; i < 15; ++i) WriteGuestU32(entry + 4 * i, 0xA0 + i);
    EXPECT_EQ(CallThiscall(0x28ce0, entry, {0x5EED, 0xFFFFFFFF}), entry);
    // The words at +44 to +52 keep what they held, since the constructor leaves flags, offset and
    // size to be filled later. +4 to +40 are cleared, and +56 takes the first argument.
    EXPECT_EQ(ReadWords(entry, 15), (std::vector<uint32_t>{0xFFFFFFFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAB, 0xAC, 0xAD,
                                                           0x5EED}));
}

// ---------------------------------------------------------------------------
// The saving linker

class SavingLinkerTest : public PositionFilesTest {
protected:
    uint32_t Construct(uint32_t root, uint32_t answer) {
        uint32_t fm = AllocData(8), vt = AllocData(8);
        WriteGuestU32(fm, vt);
        WriteGuestU32(vt + 4, FakeAt(Stdcall(3, [this, answer](GuestContext*, const std::vector<uint32_t>& a) {
                          writer_requests.push_back(a);
                          return answer;
                      })));
        WriteGuestU32(kFileManagerGlobal, fm);
        // The constructor sizes its two maps from these counts: 7 entries for the map at +216,
        // indexed by object index, and 5 for the one at +228, indexed by name value.
        WriteGuestU32(0x385120, 7);
        WriteGuestU32(0x381034, 5);
        // Stored before the call, so a test can still look at the object when the constructor
        // throws.
        linker = AllocData(240);
        return CallThiscall(0x2c8f0, linker, {root, Text(u"out.pkg")});
    }
    uint32_t linker = 0;
};

TEST_F(SavingLinkerTest, AMissingWriterThrowsTheLocalisedErrorWithEveryPartStillToUnwind) {
    WriteWideText(0x9000, u"cannot write");
    Fake(0x318d0, Cdecl(3, [](GuestContext*, const std::vector<uint32_t>& a) {
             EXPECT_EQ(a[0], 0x230c34u);
             EXPECT_EQ(a[1], 0x29644cu);
             return 0x9000u;
         }));
    uint32_t state = 0;
    Fake(0x2f800, [&](GuestContext* c) {
        // The chain head points at the frame's record at ebp - 12, and the state word is at ebp -
        // 4, hence 8 bytes above the head.
        state = ReadGuestU32(ReadGuestU32(kpcr) - 4 + 12);  // the frame's state word
        throw GuestThrowReachedHost{ReadGuestU32(c->esp + 4), 0, ReadGuestU32(c->esp)};
    });
    try {
        Construct(0, 0);
        ADD_FAILURE() << "no throw";
    } catch (const GuestThrowReachedHost& t) {
        EXPECT_EQ(t.object, 0x9000u);
        // The C++ throw leaves the guest's frames where they were. Resetting esp puts the guest
        // stack back for whatever runs next.
        ctx.esp = kStackTop;
    }
    EXPECT_EQ(ReadGuestU32(kpcr - 0), ReadGuestU32(kpcr));
    EXPECT_EQ(state, 3u);  // base, archive part and both tables built
    // The error is raised before either map is filled.
    EXPECT_EQ(add_zeroed_calls, 0);
}

TEST_F(SavingLinkerTest, ConstructionWritesPositionsAsCompactIndicesAndBothDeletesFree240Bytes) {
    uint32_t root = NewObject(package_class, 0, Name(u"Root"));
    // +48 of a package holds its flags, which the constructor copies into the third summary word
    // at +52.
    WriteGuestU32(root + 48, 0xF1A6);
    uint32_t w = AllocData(48);
    EXPECT_EQ(Construct(root, w), linker);
    EXPECT_EQ(ReadWords(linker + 44, 3), (std::vector<uint32_t>{0x9E2A83C1, 0x190053, 0xF1A6}));
    EXPECT_EQ(ReadGuestU32(linker), kSavingVtable);
    EXPECT_EQ(ReadWords(linker + 164, 12),
              (std::vector<uint32_t>{kSavingArchiveVtable, 83, 400, 25, 0, 1, 0, 1, 0x5150AA, 1, 1, 0}));
    EXPECT_EQ(ReadGuestU32(linker + 212), w);
    EXPECT_EQ(ReadGuestU32(linker + 220), 7u);
    EXPECT_EQ(ReadGuestU32(linker + 232), 5u);
    EXPECT_EQ(ReadGuestU32(linker + 144), 1u);
    ASSERT_EQ(writer_requests.size(), 1u);
    EXPECT_EQ(writer_requests[0][1], 0u);
    EXPECT_EQ(writer_requests[0][2], 0x0D7D7u);
    // Not a package: flags 0.
    const uint32_t thing = NewClass(u"Thing");
    Construct(NewObject(thing, 0, Name(u"NotPkg")), w);
    EXPECT_EQ(ReadGuestU32(linker + 52), 0u);

    std::vector<uint32_t> compact;
    Fake(0x37fc0, Cdecl(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
             EXPECT_EQ(a[0], linker + 164);
             compact.push_back(ReadGuestU32(a[1]));
             return a[0];
         }));
    // Name 3 is given position 0x4E. The map is indexed by the name value itself, 4 bytes an
    // entry.
    WriteGuestU32(ReadGuestU32(linker + 228) + 12, 0x4E);
    // Entry 5 of the object map, chosen by the object's index at +4. The value is -3 when read as
    // signed and must reach the writer unchanged.
    WriteGuestU32(ReadGuestU32(linker + 216) + 20, 0xFFFFFFFD);
    uint32_t object = NewObject(0, 0, 0);
    WriteGuestU32(object + 4, 5);
    uint32_t slot = AllocData(4);
    WriteGuestU32(slot, 3);
    EXPECT_EQ(CallThiscall(0x2cab0, linker + 164, {slot}), linker + 164);
    // Writing translates the name into a position without storing that position back into the
    // caller's slot.
    EXPECT_EQ(ReadGuestU32(slot), 3u);
    WriteGuestU32(slot, object);
    EXPECT_EQ(CallThiscall(0x2cae0, linker + 164, {slot}), linker + 164);
    // A null object has no index to look up; it is written as 0.
    WriteGuestU32(slot, 0);
    CallThiscall(0x2cae0, linker + 164, {slot});
    EXPECT_EQ(compact, (std::vector<uint32_t>{0x4E, 0xFFFFFFFD, 0}));
    // The archive part's look-ups read the same tables.
    WriteGuestU32(slot, 3);
    EXPECT_EQ(CallThiscall(0x28960, linker + 164, {slot}), 0x4Eu);
    EXPECT_EQ(CallThiscall(0x28970, linker + 164, {object}), 0xFFFFFFFDu);
    EXPECT_EQ(CallThiscall(0x28970, linker + 164, {0}), 0u);

    // Both deletes have to end up at the linker itself. The second one starts from the archive
    // part and must take 164 off before it frees or returns anything.
    for (auto [entry, self] : {std::pair{0x2cb20u, linker}, std::pair{0x2caa0u, linker + 164}}) {
        uint32_t frees = 0;
        Fake(0x11a40, Cdecl(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], linker);
                 EXPECT_EQ(a[1], 240u);
                 ++frees;
                 return 0u;
             }));
        elem4_destroys.clear();
        base_destructs.clear();
        EXPECT_EQ(CallThiscall(entry, self, {1}), linker);
        EXPECT_EQ(frees, 1u);
        // The name map goes before the object map, the reverse of their order in the object.
        EXPECT_EQ(elem4_destroys, (std::vector<uint32_t>{linker + 228, linker + 216}));
        ASSERT_EQ(base_destructs.size(), 1u);
        EXPECT_EQ(base_destructs[0].second, 0x2295c0u);
        // With flag 0 the object is destroyed and returned but its memory is kept, so the number
        // of frees stays at 1.
        EXPECT_EQ(CallThiscall(entry, self, {0}), linker);
        EXPECT_EQ(frees, 1u);
    }
}

// ---------------------------------------------------------------------------
// The position saver and its tables

TEST_F(PositionFilesTest, SaverAsksForAWriterOnlyWithAUsableNameOrTheNoFileFlag) {
    uint32_t saver = MakeSaver();
    ASSERT_EQ(writer_requests.size(), 1u);
    EXPECT_EQ(ReadWideText(writer_requests[0][0]), u"slot.sav");
    EXPECT_EQ(writer_requests[0][1], 0x40u);
    EXPECT_EQ(writer_requests[0][2], 0x0D7D7u);
    EXPECT_EQ(ReadGuestU32(saver), kSaverVtable);
    EXPECT_EQ(ReadWords(saver + 164, 12),
              (std::vector<uint32_t>{kSaverArchiveVtable, 83, 400, 25, 0, 1, 0, 1, 0x5150AA, 1, 1, 0}));
    EXPECT_EQ(ReadWords(saver + 44, 9), (std::vector<uint32_t>{0x9E2A83C1, 0x190053, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ReadGuestU32(saver + 144), 1u);
    // An empty name: no request, nothing logged.
    uint32_t s2 = AllocData(216);
    CallThiscall(0x2cbe0, s2, {0, Text(u""), 0});
    EXPECT_EQ(writer_requests.size(), 1u);
    EXPECT_EQ(ReadGuestU32(s2 + 212), 0u);
    EXPECT_TRUE(logs.empty());
    // No writer: logged with the name given, the saver stands.
    writer_answer = 0;
    uint32_t name = Text(u"full.sav");
    // A refused writer is reported and not thrown, unlike in the saving linker, whose constructor
    // raises an error when it gets none.
    CallThiscall(0x2cbe0, AllocData(216), {0, name, 0});
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args, (std::vector<uint32_t>{log_device, 0x230e98, name}));
    // The no-file flag: no name, flags 0x80.
    writer_answer = 1;
    CallThiscall(0x2cbe0, AllocData(216), {0, name, 1});
    // With the flag set the file name is not passed on at all, even though one was given.
    EXPECT_EQ(writer_requests.back(), (std::vector<uint32_t>{0, 0x80, 0x0D7D7}));
    // The default construction in place; nothing for 0.
    EXPECT_EQ(CallCdecl(0x2ce60, {0}), 0u);
    uint32_t p = AllocData(216);
    // Shows that the default construction does not touch the writer slot: the value must still be
    // there afterwards.
    WriteGuestU32(p + 212, 0xFEED);
    EXPECT_EQ(CallCdecl(0x2ce60, {p}), p);
    EXPECT_EQ(ReadGuestU32(p + 164), kSaverArchiveVtable);
    EXPECT_EQ(ReadGuestU32(p + 212), 0xFEEDu);
    // Deletes free 216 bytes from the saver.
    for (auto [entry, self] : {std::pair{0x2bda0u, saver}, std::pair{0x2bd90u, saver + 164}}) {
        std::vector<uint32_t> freed;
        Fake(0x11a40, Cdecl(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
                 freed = a;
                 return 0u;
             }));
        EXPECT_EQ(CallThiscall(entry, self, {1}), saver);
        EXPECT_EQ(freed, (std::vector<uint32_t>{saver, 216}));
        // After either delete the archive part carries the base vtable again.
        EXPECT_EQ(ReadGuestU32(saver + 164), 0x2295c0u);
    }
}

TEST_F(PositionFilesTest, TableBuildersAppendOnFirstUseOnly) {
    uint32_t saver = MakeSaver();
    uint32_t archive = saver + 164, slot = AllocData(4);
    // A null pointer, a slot holding name 0 and a real name are three separate cases. The first
    // two give position 0 and add nothing.
    EXPECT_EQ(CallThiscall(0x28990, archive, {0}), 0u);
    WriteGuestU32(slot, 0);
    EXPECT_EQ(CallThiscall(0x28990, archive, {slot}), 0u);
    WriteGuestU32(slot, 0x77);
    EXPECT_EQ(CallThiscall(0x28990, archive, {slot}), 1u);
    // The second use finds the existing entry, so the position and the count at +112 both stay at
    // 1.
    EXPECT_EQ(CallThiscall(0x28990, archive, {slot}), 1u);
    EXPECT_EQ(ReadGuestU32(saver + 112), 1u);
    // Without a class: count + 1, nothing appended; without an outer: +0 is 0.
    EXPECT_EQ(CallThiscall(0x289f0, archive, {NewObject(0, 0, Name(u"Classless"))}), 1u);
    EXPECT_EQ(ReadGuestU32(saver + 124), 0u);
    EXPECT_EQ(CallThiscall(0x289f0, archive, {0}), 0u);
    const uint32_t thing = NewClass(u"Thing");
    uint32_t lone = NewObject(thing, 0, Name(u"Lone"));
    // The object without a class before it added no record, so this one takes position 1.
    EXPECT_EQ(CallThiscall(0x289f0, archive, {lone}), 1u);
    uint32_t record = ReadGuestU32(saver + 120);
    const std::vector<uint32_t> lone_record = ReadWords(record, 7);
    // A record has 28 bytes: the outer's name, the class's name, a zero, the object's name and the
    // object, then two zeros.
    EXPECT_EQ(lone_record, (std::vector<uint32_t>{0, Name(u"Thing"), 0, Name(u"Lone"), lone, 0, 0}));
    uint32_t names_before = ReadGuestU32(saver + 112);
    EXPECT_EQ(CallThiscall(0x289f0, archive, {lone}), 1u);
    EXPECT_EQ(ReadGuestU32(saver + 112), names_before);  // no slot-8 calls for a known object
    // An object with an outer: its names are placed class, package, object, in that order.
    const uint32_t other = NewClass(u"Other"), pack = NewObject(package_class, 0, Name(u"Pack"));
    uint32_t inner = NewObject(other, pack, Name(u"Inner"));
    EXPECT_EQ(CallThiscall(0x289f0, archive, {inner}), 2u);
    // The names added by this call begin at index names_before, the count noted before it.
    const std::vector<uint32_t> placed = ReadWords(ReadGuestU32(saver + 108) + 4 * names_before, 3);
    EXPECT_EQ(placed, (std::vector<uint32_t>{Name(u"Other"), Name(u"Pack"), Name(u"Inner")}));
    // The second record starts 28 bytes in. Its first word is now the package's name, which was 0
    // for the object without an outer.
    const std::vector<uint32_t> inner_names = ReadWords(ReadGuestU32(saver + 120) + 28, 4);
    EXPECT_EQ(inner_names, (std::vector<uint32_t>{Name(u"Pack"), Name(u"Other"), 0, Name(u"Inner")}));
    // Exports: once per object with a class; the summary's count follows.
    CallThiscall(0x28ae0, saver, {lone, 10, 20});
    // Repeating an object is ignored as a whole: the record keeps offset 10 and size 20 from the
    // first call.
    CallThiscall(0x28ae0, saver, {lone, 30, 40});
    CallThiscall(0x28ae0, saver, {NewObject(0, 0, 0), 30, 40});
    CallThiscall(0x28ae0, saver, {0, 30, 40});
    EXPECT_EQ(ReadGuestU32(saver + 136), 1u);
    EXPECT_EQ(ReadGuestU32(saver + 64), 1u);
    // The size stands before the offset in the record, the reverse of the argument order.
    EXPECT_EQ(ReadWords(ReadGuestU32(saver + 132), 9), (std::vector<uint32_t>{0, 0, 0, 0, 0, 20, 10, lone, 0}));
}

TEST_F(PositionFilesTest, WritersRecordEmptySectionsAndStopAtTheWritersError) {
    uint32_t saver = MakeSaver();
    // Nine bytes already in the file make the recorded offsets distinguishable from a start at 0.
    file.assign(9, 0);
    CallThiscall(0x2a190, saver);
    CallThiscall(0x2a480, saver);
    CallThiscall(0x2a260, saver);
    // An empty section still records a count of 0 and the current position, and writes nothing.
    // Count and offset alternate for names, exports and imports.
    EXPECT_EQ(ReadWords(saver + 56, 6), (std::vector<uint32_t>{0, 0x1009, 0, 0x1009, 0, 0x1009}));
    EXPECT_EQ(file.size(), 9u);
    // Three names; the writer's error word is set by the second write.
    uint32_t archive = saver + 164, slot = AllocData(4);
    for (auto n : {u"One", u"Two", u"Three"}) {
        WriteGuestU32(slot, Name(n));
        CallThiscall(0x28990, archive, {slot});
    }
    uint32_t thing = NewClass(u"Thing");
    for (auto n : {u"A", u"B"}) CallThiscall(0x289f0, archive, {NewObject(thing, 0, Name(n))});
    uint32_t names = ReadGuestU32(saver + 112), imports = ReadGuestU32(saver + 124);
    file.clear();
    writes = 0;
    error_after_writes = 1;
    CallThiscall(0x2a190, saver);
    // The full count is recorded although only the first name reached the file, so the count alone
    // does not say that the section is complete.
    EXPECT_EQ(ReadGuestU32(saver + 56), names);
    Cursor c{file, 0};
    EXPECT_EQ(c.Text(), u"One");
    EXPECT_EQ(c.at, file.size());
    // The import writer writes nothing more once the error is set.
    file.clear();
    CallThiscall(0x2a260, saver);
    EXPECT_EQ(ReadGuestU32(saver + 72), imports);
    EXPECT_TRUE(file.empty());
    // The export writer stops before the record after the one that set the error (its
    // six writes: three texts and three words).
    for (auto n : {u"E1", u"E2"}) CallThiscall(0x28ae0, saver, {NewObject(thing, 0, Name(n)), 1, 2});
    file.clear();
    writes = 0;
    error_after_writes = 6;
    // The error from the earlier part is still set and would keep the export writer from writing
    // anything.
    WriteGuestU32(writer + 44, 0);
    CallThiscall(0x2a480, saver);
    EXPECT_EQ(ReadGuestU32(saver + 64), 2u);
    Cursor e{file, 0};
    EXPECT_EQ(e.Text(), u"Thing");
    EXPECT_EQ(e.Text(), u"E1");
    EXPECT_EQ(e.Text(), u"");
    e.Word();
    e.Word();
    e.Word();
    // The cursor stands at the end after one record, so nothing of "E2" was written.
    EXPECT_EQ(e.at, file.size());
}

// An export whose outer has no class, and one without an outer, are written with an
// empty package class path; one whose outer has a class, with that class's path.
TEST_F(PositionFilesTest, ThePackageClassPathIsEmptyWithoutAnOuterClass) {
    uint32_t saver = MakeSaver();
    uint32_t thing = NewClass(u"Thing");
    uint32_t bare = NewObject(0, 0, Name(u"Bare")), pkg = NewObject(package_class, 0, Name(u"Level"));
    // The loop's order is the order of the records: an outer without a class, no outer, and a
    // package. The three expected class paths below follow it.
    for (uint32_t outer : {bare, 0u, pkg}) CallThiscall(0x28ae0, saver, {NewObject(thing, outer, Name(u"Item")), 1, 2});
    file.clear();
    CallThiscall(0x2a480, saver);
    Cursor c{file, 0};
    std::vector<std::u16string> package_class_paths;
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(c.Text(), u"Thing");
        c.Text();
        package_class_paths.push_back(c.Text());
        c.Word();
        EXPECT_EQ(c.Word(), 1u);  // serial offset
        EXPECT_EQ(c.Word(), 2u);  // serial size
    }
    EXPECT_EQ(package_class_paths, (std::vector<std::u16string>{u"", u"", u"Package"}));
}

TEST_F(PositionFilesTest, EntryArraysDestroyTheirEntriesAndLoadReadsThroughTheArchivePart) {
    std::vector<uint32_t> destructed;
    Fake(0x2ac90, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             destructed.push_back(c->ecx);
             return 0u;
         }));
    std::vector<std::vector<uint32_t>> removes;
    Fake(0x303e0, Stdcall(3, [&](GuestContext*, const std::vector<uint32_t>& a) {
             removes.push_back(a);
             return 0u;
         }));
    uint32_t data = AllocData(60 * 4);
    uint32_t array = MakeArray(data, 4, 4);
    CallThiscall(0x2ba80, array, {1, 2});
    // Index 1 and count 2 cover the entries at 60 and 120 bytes. They are destroyed in rising
    // order, and the removal then gets the same index and count with the element size 60.
    EXPECT_EQ(destructed, (std::vector<uint32_t>{data + 60, data + 120}));
    EXPECT_EQ(removes, (std::vector<std::vector<uint32_t>>{{1, 2, 60}}));
    destructed.clear();
    removes.clear();
    CallThiscall(0x2ba80, array, {0, 0});
    EXPECT_TRUE(destructed.empty());
    // A count of 0 destroys nothing, yet the removal is still called.
    EXPECT_EQ(removes, (std::vector<std::vector<uint32_t>>{{0, 0, 60}}));
    destructed.clear();
    CallThiscall(0x2ce10, array, {0});
    EXPECT_EQ(destructed.size(), 4u);
    EXPECT_EQ(Array(array)[1], 0u);
    EXPECT_EQ(Array(array)[2], 0u);
    // Free: every entry destroyed, the storage given back through allocator slot 2.
    uint32_t heap = CallThiscall(ReadGuestU32(ReadGuestU32(ReadGuestU32(0x2961a0))), ReadGuestU32(0x2961a0), {120, 0});
    // The block came from the guest's own allocator and holds 120 bytes, two entries of 60. The
    // emptying call must hand it back, which the check of heap_blocks shows.
    uint32_t a2 = MakeArray(heap, 2, 2);
    destructed.clear();
    CallThiscall(0x2cda0, a2);
    EXPECT_EQ(destructed.size(), 2u);
    EXPECT_EQ(Array(a2), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_TRUE(heap_blocks.empty());

    // Load: seek, named properties, the object's slot 11, all with the archive part.
    std::vector<std::string> calls;
    uint32_t loader = AllocData(2304), archive_vt = AllocData(64);
    WriteGuestU32(loader + 164, archive_vt);
    // Slot 13, at +52, takes the position to go to. Both this call and the later ones are recorded
    // in one list, so their order is checked too.
    WriteGuestU32(archive_vt + 52, FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                      EXPECT_EQ(c->ecx, loader + 164);
                      calls.push_back("seek " + std::to_string(a[0]));
                      return 0u;
                  })));
    uint32_t cls = NewClass(u"Thing"), object = NewObject(cls, 0, 0), object_vt = AllocData(64);
    WriteGuestU32(object, object_vt);
    WriteGuestU32(object_vt + 44, FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                      EXPECT_EQ(c->ecx, object);
                      EXPECT_EQ(a[0], loader + 164);
                      calls.push_back("slot 11");
                      return 0u;
                  })));
    Fake(0x39660, Cdecl(3, [&](GuestContext*, const std::vector<uint32_t>& a) {
             EXPECT_EQ(a, (std::vector<uint32_t>{loader + 164, cls, object}));
             calls.push_back("properties");
             return 0u;
         }));
    uint32_t defs = Entries(loader, 228, 3);
    // Entry 2 begins at 120. Its object is already in place at +40, so loading reads into it
    // without making one.
    WriteGuestU32(defs + 120 + 40, object);
    WriteGuestU32(defs + 120 + 48, 0x4321);
    CallThiscall(0x28b60, loader, {2});
    // 17185 is 0x4321 in decimal. The seek has to come first, as the properties and the object's
    // own data are read from that position on.
    EXPECT_EQ(calls, (std::vector<std::string>{"seek 17185", "properties", "slot 11"}));
}

TEST_F(PositionFilesTest, EntryRemovalChecksItsRangeInSigned32Bits) {
    // Four entries; the assertion routine returns. An index + count past 0x7FFFFFFF wraps
    // negative: no line 503 and nothing destroyed, as in every checked removal. A run that
    // writes nothing goes on after its reports (6, -2 destroys nothing and moves 0 bytes).
    struct Runaway {};
    std::vector<uint32_t> destructed;
    Fake(0x2ac90, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             destructed.push_back(c->ecx);
             // Four entries exist, so more than eight destructions mean the loop has left the
             // array; the throw ends it.
             if (destructed.size() > 8) throw Runaway{};
             return 0u;
         }));
    std::vector<std::vector<uint32_t>> removes;
    Fake(0x303e0, Stdcall(3, [&](GuestContext*, const std::vector<uint32_t>& a) {
             removes.push_back(a);
             return 0u;
         }));
    struct Row {
        uint32_t index, count;
        std::vector<uint32_t> lines;
        std::vector<int32_t> destroyed;
    };
    // With four entries, index 4 and count 0 is the end of the array and allowed. Index 5 exceeds
    // the count alone and as a sum, hence two reports. 6 - 2 = 4 breaks just the index check, and
    // 1 + 0x7FFFFFFF = 0x80000000 is negative, so neither check reports.
    const Row rows[] = {{4, 0, {}, {}},
                        {5, 0, {502, 503}, {}},
                        {6, 0xFFFFFFFE, {502}, {}},
                        {0, 4, {}, {0, 1, 2, 3}},
                        {1, 0x7FFFFFFF, {}, {}},
                        {2, 0xFFFFFFFE, {}, {}}};
    const uint32_t data = AllocData(60 * 4);
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.index << " " << r.count);
        asserts.clear();
        destructed.clear();
        removes.clear();
        const uint32_t array = MakeArray(data, 4, 4);
        try {
            CallThiscall(0x2ba80, array, {r.index, r.count});
        } catch (const Runaway&) {
            ctx.esp = kStackTop;
            ADD_FAILURE() << "destroys past the range";
            continue;
        }
        std::vector<uint32_t> lines, expected_destroyed;
        for (const RecordedCall& a : asserts) {
            lines.push_back(a.args[2]);
            // The third argument is the line number, and each of the three checks has its own
            // expression text, so the address must fit the line.
            const uint32_t expr = a.args[2] == 501 ? 0x2298d4 : a.args[2] == 502 ? 0x2298c4 : 0x2298ac;
            EXPECT_EQ(a.args, (std::vector<uint32_t>{expr, 0x2298e0, a.args[2]}));
        }
        EXPECT_EQ(lines, r.lines);
        for (int32_t i : r.destroyed) expected_destroyed.push_back(data + 60 * static_cast<uint32_t>(i));
        EXPECT_EQ(destructed, expected_destroyed);
        // The removal receives the index and count exactly as passed in, even after a report.
        EXPECT_EQ(removes, (std::vector<std::vector<uint32_t>>{{r.index, r.count, 60}}));
    }
    // A run that would destroy entries outside the array, or have the removal move bytes
    // outside it (0x7FFFFFFF, 1 destroys nothing, but its 240 bytes would go to 60 bytes
    // before the data), stops the program after its reports.
    FakeAssertionsPrinted(kAssertFail);
    using Outside = OutsideRun;
    // -1 fails the check for a negative index, 1 + 4 = 5 exceeds the four entries, and 0x7FFFFFFF
    // exceeds them on its own while its sum with 1 wraps negative and draws no second report. Each
    // call runs in a child process, so the test itself goes on.
    for (const Outside& o : {Outside{0xFFFFFFFF, 1, "assertion 501\n"}, Outside{1, 4, "assertion 503\n"},
                             Outside{0x7FFFFFFF, 1, "assertion 502\n"}})
        EXPECT_DEATH(CallThiscall(0x2ba80, MakeArray(data, 4, 4), {o.index, o.n}),
                     std::string(o.output) + ".*the run lies outside the array")
            << std::hex << o.index << " " << o.n;
}

TEST_F(PositionFilesTest, NameReadGuardFuncletsAndEpilogueEntry) {
    // The routine's frame as its prologue leaves it: this at ebp-0x14, the catch slot at
    // ebp-0x20, the copy slot at ebp-0x24.
    uint32_t loader = AllocData(2304), archive_vt = AllocData(64);
    WriteGuestU32(loader + 164, archive_vt);
    // Slot 10, at +40, gives the archive's current position. 0x3A3A has to turn up as the last
    // argument of the recorded error.
    WriteGuestU32(archive_vt + 40, FakeAt(Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
                      EXPECT_EQ(c->ecx, loader + 164);
                      return 0x3A3Au;
                  })));
    Fake(0x36be0, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             EXPECT_EQ(c->ecx, loader);
             EXPECT_EQ(a[0], 0u);
             return 0xF00Du;
         }));
    // Leaves 0x100 bytes above the frame, while esp starts 0x40 below ebp so that the pushes of
    // the entered code do not overwrite the slots read here.
    const uint32_t ebp = kStackTop - 0x100;
    WriteGuestU32(ebp - 0x14, loader + 164);
    WriteGuestU32(ebp - 0x20, 0x7E47);
    GuestThrowReachedHost t = EnterUntilThrow(0x2d0e3, ebp, ebp - 0x40);
    // The thrown object is the copy at ebp - 0x24, not the catch slot itself, and the value 0x7E47
    // must have been copied there before the throw.
    EXPECT_EQ(t.object, ebp - 0x24);
    EXPECT_EQ(t.throw_info, 0x26950cu);
    EXPECT_EQ(ReadGuestU32(ebp - 0x24), 0x7E47u);
    EXPECT_TRUE(history.empty());

    t = EnterUntilThrow(0x2d0f7, ebp, ebp - 0x40);
    EXPECT_EQ(t.object, 0u);  // the exception in flight again: (0, 0)
    EXPECT_EQ(t.throw_info, 0u);
    EXPECT_EQ(t.return_address, 0x2d139u);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].args[0], 0x229994u);
    EXPECT_EQ(history[0].args[1], 0x230fbcu);
    // The second entry carries the text obtained for the loader and the position, so the message
    // names both the linker and the place in its file.
    EXPECT_EQ(history[1].args, (std::vector<uint32_t>{0x230ce8, 0xF00D, 0x3A3A}));
    t = EnterUntilThrow(0x2d134, ebp, ebp - 0x40);
    // Entering directly at the rethrow ends at the same return address as running through the
    // whole handler.
    EXPECT_EQ(t.return_address, 0x2d139u);

    // The epilogue: the chain head back from ebp-12, ebx, esi, edi and ebp restored, 4 popped.
    PrepareCall({0x5107});
    // Remembers where the return address lies. The epilogue must leave esp 8 above it: 4 for the
    // return address and 4 for the single argument.
    const uint32_t ret_at = ctx.esp;
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, kSentinelEbp);
    ctx.ebp = ctx.esp;
    // Saves the current chain head in the frame and then makes the frame the head, as a prologue
    // would. The epilogue has to put the saved value back.
    WriteGuestU32(ctx.ebp - 12, ReadGuestU32(kpcr));
    WriteGuestU32(kpcr, ctx.ebp - 12);
    ctx.esp = ctx.ebp - 0x24;
    // Pushed in the order ebx, esi, edi below the 0x24 bytes of locals, so the epilogue pops them
    // in reverse.
    for (uint32_t r : {kSentinelEbx, kSentinelEsi, kSentinelEdi}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, r);
    }
    // Overwrites the registers so that the sentinels can come back only from the stack.
    ctx.ebx = ctx.esi = ctx.edi = 0x0BAD;
    ctx.eax = loader + 164;
    LookupGuestFunction(0x2d0cd)(&ctx);
    EXPECT_EQ(ctx.eax, loader + 164);
    EXPECT_EQ(ctx.esp, ret_at + 8);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    // This is the head that was saved at ebp - 12, so the frame is no longer in the chain.
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
}

}  // namespace
