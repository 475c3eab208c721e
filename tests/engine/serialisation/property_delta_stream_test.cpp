// The property delta stream: written against defaults and read back, over two structures
// (a super class and a subclass hiding one of its names) with plain, fixed-array,
// dynamic-array and whole-value properties; damaged streams are refused without a write
// outside the instance.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace {

// Runs the delta writer and reader at their guest addresses, over structures, properties and
// instances built by hand in guest memory. SetUp lays out the structures and puts fakes in place
// of the routines and property slots the code calls, so what a property compares or transfers is
// decided here. WriteStream and ReadStream then go through Archive, whose transfers end in
// Transfer and move bytes to or from archive_bytes. Tests compare those bytes with streams
// composed by Put, or compare instance words after a read. Both helpers replace archive_bytes, so
// a stream needed later has to be kept as a copy.
constexpr uint32_t kWrite = 0x39330, kRead = 0x39660, kWrite39565 = 0x39565, kRead397fb = 0x397fb;
constexpr uint32_t kIteratorNext = 0x154d0, kFindField = 0x238f0, kCastDynamic = 0x36870, kRealloc = 0x30330,
                   kNameArray = 0x381030;
constexpr uint32_t kDynamicClass = 0x1f0d0d0;
constexpr uint32_t kSentinel = 0xabababab;

// The values are indexes into the name table filled in SetUp, so this order must match the texts
// there. Structures and properties draw on the same table, and kNone being 0 makes a zero word the
// name that closes a stream.
enum Name : uint32_t { kNone, kSpeed, kPoints, kItems, kBase, kDerived, kLabel, kWhole, kElem, kMissing };

struct DeltaStreamTest : EngineFixture {
    uint32_t base = 0, derived = 0, prop_vtable = 0;
    uint32_t speed = 0, points = 0, items = 0, label_base = 0, label_derived = 0, whole = 0, element = 0;
    static constexpr uint32_t kInstanceBytes = 40;
    std::vector<uint32_t> realloc_sizes;

    // The word at archive + 16 picks the direction: nonzero copies from archive_bytes into guest
    // memory, zero appends to it. A load past the end delivers zero bytes and leaves the position
    // alone, so a short stream cannot overrun the vector.
    void Transfer(uint32_t archive, uint32_t data, uint32_t length) {
        if (ReadGuestU32(archive + 16)) {
            for (uint32_t i = 0; i < length; ++i)
                WriteGuestU8(data + i, archive_read_position < archive_bytes.size() ? archive_bytes[archive_read_position++] : 0);
        } else {
            for (uint32_t i = 0; i < length; ++i) archive_bytes.push_back(ReadGuestU8(data + i));
        }
    }
    uint32_t Archive(bool loading) {
        uint32_t a = MakeArchive(loading, !loading);
        // Names go through the slot at +28. Here a name is its plain 4-byte table index, which is
        // what lets the expected streams be written as words.
        WriteGuestU32(ReadGuestU32(a) + 28, FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            Transfer(c->ecx, a[0], 4);
            return c->ecx;
        })));
        return a;
    }

    void SetUp() override {
        EngineFixture::SetUp();
        const std::u16string texts[] = {u"None", u"Speed", u"Points", u"Items", u"Base", u"Derived", u"Label", u"Whole", u"Elem", u"Missing"};
        uint32_t names = AllocData(4 * 16);
        for (uint32_t i = 0; i < 10; ++i) {
            uint32_t e = AllocData(48);
            // The text of a name entry starts at +12; the field lookup below reads it from the
            // same place.
            WriteWideText(e + 12, texts[i]);
            WriteGuestU32(names + 4 * i, e);
        }
        WriteWords(kNameArray, {names, 10, 16});
        prop_vtable = AllocData(4 * 40);
        // The identity slot: returns 1 when the two values match over the property's size at +56.
        // A null default always counts as different, so even a zero value is written when there
        // are no defaults.
        WriteGuestU32(prop_vtable + 4 * 28, FakeAt(Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>& a) {
            if (a[1] == 0) return 0u;
            return std::memcmp(GuestPtr(a[0]), GuestPtr(a[1]), ReadGuestU32(c->ecx + 56)) == 0 ? 1u : 0u;
        })));
        // The transfer slot moves one element, not the whole property, so a three-element array
        // reaches it once per element. It is also the one place these fakes call PassHostGuardsAt,
        // so the exception test has to get at least one value this far.
        WriteGuestU32(prop_vtable + 4 * 31, FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            PassHostGuardsAt(c, 31);
            Transfer(a[0], a[1], ReadGuestU32(c->ecx + 56));
            return 0u;
        })));
        // Answers whether the property takes part, from the word at +100 that Property sets to 1
        // and a test may clear.
        WriteGuestU32(prop_vtable + 4 * 39, FakeAt(Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
            return ReadGuestU32(c->ecx + 100);
        })));
        // The iterator is two words, the structure and the property. While the property is 0 it
        // moves to the super at +40 and takes that structure's first property from +56; it stops
        // with both words 0 after the last super. A property that is already set is left as it is,
        // so the caller has to step along the chain itself.
        Fake(kIteratorNext, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
            while (ReadGuestU32(c->ecx + 4) == 0 && ReadGuestU32(c->ecx) != 0) {
                uint32_t super = ReadGuestU32(ReadGuestU32(c->ecx) + 40);
                WriteWords(c->ecx, {super, super ? ReadGuestU32(super + 56) : 0});
            }
            return c->ecx;
        }));
        // Searches the structure's own chain before its supers and compares texts. From derived,
        // Label finds the subclass's property at offset 32; from base it finds the one at 28. That
        // is why a record carries the declaring structure's name as well.
        Fake(kFindField, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
            std::u16string wanted = ReadWideText(a[1]);
            for (uint32_t s = a[0]; s; s = ReadGuestU32(s + 40))
                for (uint32_t p = ReadGuestU32(s + 56); p; p = ReadGuestU32(p + 44))
                    if (ReadWideText(ReadGuestU32(ReadGuestU32(kNameArray) + 4 * ReadGuestU32(p + 32)) + 12) == wanted) return p;
            return 0u;
        }));
        Fake(kCastDynamic, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>& a) {
            return ReadGuestU32(a[0] + 36) == kDynamicClass ? a[0] : 0u;
        }));
        // The array at ecx is data, count, max, and the argument is the element size. A max of 0
        // leaves a null data pointer, which is how a release shows up. The sizes are recorded so
        // that a test can count the calls.
        Fake(kRealloc, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            realloc_sizes.push_back(a[0]);
            uint32_t max = ReadGuestU32(c->ecx + 8), old = ReadGuestU32(c->ecx);
            uint32_t block = max ? AllocData(max * a[0] + 16) : 0;
            // The nonzero fill makes a reader that forgets to zero its new elements fail the
            // comparison with zeros.
            if (block) std::memset(GuestPtr(block), 0xcd, max * a[0]);  // new storage is not cleared
            if (old && block) std::memcpy(GuestPtr(block), GuestPtr(old), ReadGuestU32(c->ecx + 4) * a[0]);
            WriteGuestU32(c->ecx, block);
            return 0u;
        }));
        // A structure keeps its name at +32, its super at +40 and its first property at +56. Base
        // has to be allocated before derived is filled in, since derived stores its address.
        base = AllocData(64);
        derived = AllocData(64);
        WriteWords(base + 32, {kBase, 0, 0});  // no super structure
        WriteWords(derived + 32, {kDerived, 0, base});
        speed = Property(base, kSpeed, 0, 1, 4);
        points = Property(base, kPoints, 4, 3, 4);
        // The dynamic array takes 12 bytes inside the instance (data at 16, count at 20, max at
        // 24), though its elements are 4 bytes by the element property at +92.
        items = Property(base, kItems, 16, 1, 12);
        WriteGuestU32(items + 36, kDynamicClass);
        element = Property(0, kElem, 0, 1, 4);
        WriteGuestU32(items + 92, element);
        label_base = Property(base, kLabel, 28, 1, 4);
        // Flag 0x1000 marks the whole-value property: its record is the two names and the value,
        // with no index and no end mark.
        whole = Property(base, kWhole, 36, 1, 4, 0x1000);
        label_derived = Property(derived, kLabel, 32, 1, 4);
        Chain(base, {speed, points, items, label_base, whole});
        // Only the subclass's own Label is chained here. The rest is reached through the super, so
        // derived's Label comes first in every stream written for derived.
        Chain(derived, {label_derived});
    }
    // Offsets used by the fakes and tests: outer structure +24, name +32, next +44, count +52,
    // element size +56, flags +60, offset in the instance +72.
    uint32_t Property(uint32_t outer, uint32_t name, uint32_t offset, uint32_t count, uint32_t size, uint32_t flags = 0) {
        uint32_t p = AllocData(104);
        for (uint32_t k = 4; k < 104; k += 4) WriteGuestU32(p + k, 0);  // as made: its fields zeroed
        WriteGuestU32(p, prop_vtable);
        WriteGuestU32(p + 24, outer);
        WriteGuestU32(p + 32, name);
        WriteWords(p + 52, {count, size, flags});
        WriteGuestU32(p + 72, offset);
        WriteGuestU32(p + 100, 1);  // takes part
        return p;
    }
    // Links the properties in the given order, which becomes the order of the stream. The list
    // must not be empty, as its first entry is read unconditionally.
    void Chain(uint32_t structure, std::vector<uint32_t> props) {
        WriteGuestU32(structure + 56, props[0]);
        for (size_t i = 0; i < props.size(); ++i) WriteGuestU32(props[i] + 44, i + 1 < props.size() ? props[i + 1] : 0);
    }
    // An instance between two sentinel words.
    uint32_t Instance() {
        // The address returned is one word into the block, so the sentinels sit at instance - 4
        // and instance + 40, right against the first and last property.
        uint32_t block = AllocData(kInstanceBytes + 8);
        for (uint32_t k = 4; k < 4 + kInstanceBytes; k += 4) WriteGuestU32(block + k, 0);  // values zeroed, as made
        WriteGuestU32(block, kSentinel);
        WriteGuestU32(block + 4 + kInstanceBytes, kSentinel);
        return block + 4;
    }
    bool SentinelsIntact(uint32_t instance) {
        return ReadGuestU32(instance - 4) == kSentinel && ReadGuestU32(instance + kInstanceBytes) == kSentinel;
    }
    // The structure is given twice: once for the data and once for the defaults.
    std::vector<uint8_t> WriteStream(uint32_t data, uint32_t defaults) {
        archive_bytes.clear();
        CallCdecl(kWrite, {Archive(false), derived, data, derived, defaults});
        return archive_bytes;
    }
    // Returns the archive so that a test can look at its stop word at +44 after the read.
    uint32_t ReadStream(const std::vector<uint8_t>& bytes, uint32_t data) {
        archive_bytes = bytes;
        archive_read_position = 0;
        uint32_t a = Archive(true);
        CallCdecl(kRead, {a, derived, data});
        return a;
    }
};

// Least significant byte first, matching how Transfer copies guest words byte by byte.
void Put(std::vector<uint8_t>& out, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
}

TEST_F(DeltaStreamTest, DefaultsOnlyWriteTheNoneNameAlone) {
    uint32_t defaults = Instance(), data = Instance();
    WriteWords(defaults, {7, 1, 2, 3});
    WriteWords(data, {7, 1, 2, 3});
    WriteGuestU32(data + 36, 0x55);  // a whole-value property that is not forced is never written
    std::vector<uint8_t> expected;
    Put(expected, {kNone});
    EXPECT_EQ(WriteStream(data, defaults), expected);
    // Properties that do not take part are left out; forced ones go all the same.
    WriteGuestU32(speed + 100, 0);
    // Speed now differs from its default (8 against 7), so only the cleared +100 word keeps it
    // out.
    WriteGuestU32(data, 8);
    EXPECT_EQ(WriteStream(data, defaults), expected);
    WriteGuestU32(speed + 60, 0x2000000);
    expected.clear();
    // A plain record is name, declaring structure, then index and value pairs, closed by
    // 0xffffffff; kNone ends the stream.
    Put(expected, {kSpeed, kBase, 0, 8, 0xffffffff, kNone});
    EXPECT_EQ(WriteStream(data, defaults), expected);
}

TEST_F(DeltaStreamTest, ChangesWrittenAndReadBack) {
    uint32_t defaults = Instance(), data = Instance();
    WriteWords(defaults, {7, 1, 2, 3});
    WriteWords(data, {7, 1, 0x22, 3});
    WriteGuestU32(data + 28, 0xba5e);        // the super class's Label
    WriteGuestU32(data + 32, 0xde41);        // the subclass's Label
    uint32_t zeroes = AllocData(8);
    WriteWords(zeroes, {0, 0});
    WriteWords(data + 16, {zeroes, 2, 2});   // two zeroed elements
    // 0x1000 for whole value together with 0x2000000 for forced; without the second bit the
    // property would not be written.
    WriteGuestU32(whole + 60, 0x2001000);
    WriteGuestU32(data + 36, 0x3636);
    std::vector<uint8_t> expected;
    Put(expected, {kLabel, kDerived, 0, 0xde41, 0xffffffff});
    Put(expected, {kPoints, kBase, 1, 0x22, 0xffffffff});
    // Zeroed elements are skipped, so the count 2 is followed at once by the end mark. The reader
    // must therefore zero the elements itself.
    Put(expected, {kItems, kBase, 2, 0xffffffff});
    Put(expected, {kLabel, kBase, 0, 0xba5e, 0xffffffff});
    Put(expected, {kWhole, kBase, 0x3636});
    Put(expected, {kNone});
    std::vector<uint8_t> stream = WriteStream(data, defaults);
    EXPECT_EQ(stream, expected);
    // Read into a copy of the defaults with a non-empty array: the result is the instance.
    uint32_t back = Instance(), old = AllocData(16);
    WriteWords(back, {7, 1, 2, 3});
    // Nonzero old elements, so the zeros expected below cannot be leftovers.
    WriteWords(old, {9, 9, 9});
    WriteWords(back + 16, {old, 3, 3});
    ReadStream(stream, back);
    EXPECT_EQ(ReadWords(back, 4), (std::vector<uint32_t>{7, 1, 0x22, 3}));
    // The words from +20: count 2, max 34, both Labels and Whole. The max of 34, like 33 for 1 and
    // 44 for 9 in the growth test, fits count + 3 * count / 8 + 32 in whole numbers: 2 + 0 + 32.
    EXPECT_EQ(ReadWords(back + 20, 5), (std::vector<uint32_t>{2, 34, 0xba5e, 0xde41, 0x3636}));
    EXPECT_EQ(ReadWords(ReadGuestU32(back + 16), 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_TRUE(SentinelsIntact(back));
    EXPECT_TRUE(asserts.empty());
    // The defaults data against itself: every element of every plain property.
    expected.clear();
    Put(expected, {kLabel, kDerived, 0, 0, 0xffffffff});
    Put(expected, {kSpeed, kBase, 0, 7, 0xffffffff});
    Put(expected, {kPoints, kBase, 0, 1, 1, 2, 2, 3, 0xffffffff});
    Put(expected, {kLabel, kBase, 0, 0, 0xffffffff});
    Put(expected, {kWhole, kBase, 0, kNone});
    EXPECT_EQ(WriteStream(defaults, defaults), expected);
}

TEST_F(DeltaStreamTest, DynamicElementsAndDefaultsOfAnotherStructure) {
    uint32_t defaults = Instance(), data = Instance();
    WriteWords(defaults, {7, 1, 2, 3});
    WriteWords(data, {7, 1, 2, 3});
    uint32_t elements = AllocData(12);
    WriteWords(elements, {0, 0x4d4d, 0});
    WriteWords(data + 16, {elements, 3, 7});  // the count goes, not the capacity
    std::vector<uint8_t> expected;
    // Only element 1 is nonzero, so it alone follows the count of 3.
    Put(expected, {kItems, kBase, 3, 1, 0x4d4d, 0xffffffff, kNone});
    EXPECT_EQ(WriteStream(data, defaults), expected);
    // Forced: the zeroed elements go too.
    WriteGuestU32(items + 60, 0x2000000);
    expected.clear();
    Put(expected, {kItems, kBase, 3, 0, 0, 1, 0x4d4d, 2, 0, 0xffffffff, kNone});
    EXPECT_EQ(WriteStream(data, defaults), expected);
    WriteGuestU32(items + 60, 0);
    // Defaults of a structure that is not the written one nor among its supers: no defaults,
    // so every plain element differs (the identity test gets 0 for the default).
    uint32_t unrelated = AllocData(64);
    WriteWords(unrelated + 32, {kElem, 0, 0});  // no super structure
    WriteWords(data + 16, {0, 0, 0});
    archive_bytes.clear();
    // Written as base, the walk never visits derived, so the subclass's Label is absent.
    CallCdecl(kWrite, {Archive(false), base, data, unrelated, defaults});
    expected.clear();
    Put(expected, {kSpeed, kBase, 0, 7, 0xffffffff});
    Put(expected, {kPoints, kBase, 0, 1, 1, 2, 2, 3, 0xffffffff});
    Put(expected, {kLabel, kBase, 0, 0, 0xffffffff});
    Put(expected, {kNone});
    EXPECT_EQ(archive_bytes, expected);
    // Defaults of a subclass of the written structure count: only the differing Label goes.
    expected.clear();
    Put(expected, {kLabel, kBase, 0, 0, 0xffffffff});
    Put(expected, {kNone});
    // The data's Label is 0 and the default now is not, so a zero value is written because it
    // differs.
    WriteGuestU32(defaults + 28, 0x2828);
    archive_bytes.clear();
    CallCdecl(kWrite, {Archive(false), base, data, derived, defaults});
    EXPECT_EQ(archive_bytes, expected);
}

TEST_F(DeltaStreamTest, ReadingADynamicArrayEmptiesItThenGrowsItByTheCount) {
    // The old storage is released first (count and max 0), then the count read becomes the
    // count, past the capacity with the engine's growth; every new element is zeroed. The
    // element property's size is the element size throughout.
    const struct {
        uint32_t count, max;
    } rows[] = {{0, 0}, {1, 33}, {9, 44}};
    for (const auto& row : rows) {
        uint32_t data = Instance(), old = AllocData(64);
        for (uint32_t i = 0; i < 16; ++i) WriteGuestU32(old + 4 * i, 0x0d0d0000 + i);
        WriteWords(data + 16, {old, 16, 16});
        std::vector<uint8_t> stream;
        Put(stream, {kItems, kBase, row.count, 0xffffffff, kNone});
        realloc_sizes.clear();
        ReadStream(stream, data);
        EXPECT_EQ(ReadWords(data + 20, 2), (std::vector<uint32_t>{row.count, row.max})) << row.count;
        // One call releases the old storage and one grows it once to fit; a count of 0 stops after
        // the release. Each call passes the element size 4, not the array property's 12.
        EXPECT_EQ(realloc_sizes, std::vector<uint32_t>(row.count != 0 ? 2 : 1, 4u)) << row.count;
        const uint32_t elements = ReadGuestU32(data + 16);
        EXPECT_EQ(elements == 0, row.count == 0) << row.count;
        if (row.count != 0) EXPECT_EQ(ReadWords(elements, row.count), std::vector<uint32_t>(row.count, 0u));
        EXPECT_TRUE(SentinelsIntact(data));
    }
}

TEST_F(DeltaStreamTest, WriterAndReaderNameThemselvesWhenAnExceptionPasses) {
    uint32_t data = Instance(), defaults = Instance();
    // Makes Speed differ from its default of 0, so the writer reaches the transfer slot; the
    // stream below does the same for the reader.
    WriteGuestU32(data, 0x5eed);
    std::vector<uint8_t> stream;
    Put(stream, {kSpeed, kBase, 0, 0x51, 0xffffffff, kNone});
    ExpectGuardedRoutinesNameThemselves({
        {"properties_write_delta", 0x233f48, 31, [&] { WriteStream(data, defaults); }},
        {"properties_read_delta", 0x233f90, 31, [&] { ReadStream(stream, data); }},
    });
}

TEST_F(DeltaStreamTest, DamagedStreamsAreRefusedWithoutAWriteOutside) {
    struct Row {
        const char* what;
        std::vector<uint32_t> words;
        uint32_t assert_line;
    };
    // Indexes sit exactly at the limit: 3 for three Points, 2 for a count of 2. The negative index
    // is -2 because -1 is the end mark. The count 0x40000000 times 4 bytes is 2^32, which wraps to
    // 0 in 32 bits. An assert line of 0 means the stream is refused without an assert.
    const std::vector<Row> rows{
        {"index past a fixed array", {kPoints, kBase, 3, 0x99, 0xffffffff, kNone}, 0},
        {"negative index", {kPoints, kBase, 0xfffffffe, 0x99, 0xffffffff, kNone}, 0},
        {"index past a dynamic array", {kItems, kBase, 2, 2, 0x99, 0xffffffff, kNone}, 0},
        {"negative count", {kItems, kBase, 0xffffffff, 0xffffffff, kNone}, 0},
        {"count too big for memory", {kItems, kBase, 0x40000000, 0xffffffff, kNone}, 0},
        {"unknown property", {kMissing, kBase, 0, 0x99, 0xffffffff, kNone}, 786},
        {"unknown declaring structure", {kSpeed, kWhole, 0, 0x99, 0xffffffff, kNone}, 801},
    };
    for (const Row& row : rows) {
        asserts.clear();
        uint32_t data = Instance();
        WriteWords(data, {1, 2, 3, 4});
        std::vector<uint8_t> stream;
        Put(stream, {kSpeed, kBase, 0, 0x51, 0xffffffff});
        for (uint32_t w : row.words) Put(stream, {w});
        uint32_t archive = ReadStream(stream, data);
        EXPECT_EQ(ReadGuestU32(data), 0x51u) << row.what;  // the record before was read
        // A refusal shows as a nonzero stop word at +44, the same word that silences the writer in
        // the next test.
        EXPECT_NE(ReadGuestU32(archive + 44), 0u) << row.what;
        EXPECT_TRUE(SentinelsIntact(data)) << row.what;
        EXPECT_EQ(ReadWords(data + 4, 3), (std::vector<uint32_t>{2, 3, 4})) << row.what;
        if (row.assert_line) {
            // Fatal on purpose: the next line indexes asserts[0].
            ASSERT_EQ(asserts.size(), 1u) << row.what;
            EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x233fd4, 0x2331b0, row.assert_line}));
        } else {
            EXPECT_TRUE(asserts.empty()) << row.what;
        }
    }
}

TEST_F(DeltaStreamTest, StopWordAndSecondaryEntries) {
    uint32_t data = Instance(), defaults = Instance();
    WriteGuestU32(data, 5);
    // A stopped archive: the writer writes nothing, not even the closing name.
    archive_bytes.clear();
    uint32_t stopped = Archive(false);
    WriteGuestU32(stopped + 44, 1);
    CallCdecl(kWrite, {stopped, derived, data, derived, defaults});
    EXPECT_TRUE(archive_bytes.empty());
    // The secondary entries with the frame built by hand: ebp frame, locals, saved
    // registers and the host guard's registration.
    auto enter = [&](uint32_t entry, uint32_t archive, std::initializer_list<uint32_t> args,
                     std::function<void(uint32_t)> locals) {
        // PrepareCall lays down the arguments, then the steps below repeat a routine's opening by
        // hand. The order fixes the addresses: saved ebp, 0x18 bytes of locals, three saved
        // registers, then the 20-byte guard registration linked in at kpcr. The entry unwinds all
        // of it on its way out, so a misplaced word would restore wrong registers.
        PrepareCall(args);
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, ctx.ebp);
        ctx.ebp = ctx.esp;
        locals(ctx.ebp);
        ctx.esp -= 0x18 + 12;
        WriteWords(ctx.esp, {kSentinelEdi, kSentinelEsi, kSentinelEbx});
        ctx.esp -= 20;
        WriteWords(ctx.esp, {ReadGuestU32(kpcr), 0x10fe8, 0, 0, 0});
        WriteGuestU32(kpcr, ctx.esp);
        ctx.esi = archive;
        ctx.ebx = 0x3333;
        LookupGuestFunction(entry)(&ctx);
        // esi and ebx went in with other values, so finding the sentinels shows they were restored
        // from the frame. The arguments are still on the stack, as the caller removes them.
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esp, kStackTop - 4 * static_cast<uint32_t>(args.size()));
    };
    // The writer's step on from Speed: Points differs in element 1.
    archive_bytes.clear();
    uint32_t archive = Archive(false);
    WriteGuestU32(data + 8, 0x77);
    enter(kWrite39565, archive, {archive, derived, data, derived, defaults}, [&](uint32_t ebp) {
        // The iterator at ebp - 8 is parked on Speed. Speed is 5 against a default of 0 but does
        // not appear in the stream, because this entry begins by stepping past it.
        WriteWords(ebp - 8, {base, speed});
        WriteGuestU32(ebp - 0x18, defaults);
    });
    std::vector<uint8_t> expected;
    Put(expected, {kPoints, kBase, 1, 0x77, 0xffffffff, kNone});
    EXPECT_EQ(archive_bytes, expected);
    // The reader's next-record read: one record then the end.
    archive_bytes.clear();
    Put(archive_bytes, {kSpeed, kBase, 0, 0x66, 0xffffffff, kNone});
    archive_read_position = 0;
    archive = Archive(true);
    enter(kRead397fb, archive, {archive, derived, data}, [](uint32_t) {});
    EXPECT_EQ(ReadGuestU32(data), 0x66u);
    // The position reaching the end shows that the closing kNone was consumed too, not just the
    // Speed record.
    EXPECT_EQ(archive_read_position, archive_bytes.size());
}

}  // namespace
