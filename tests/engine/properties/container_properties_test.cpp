// The container properties (key/value shell, inline and dynamic arrays) and the
// declaration text, over fake element properties whose slots record their calls and a
// recorded output device.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "property_catch_check.h"
#include "support/engine_fakes.h"

namespace {

// Runs the guest's key/value, inline array and dynamic array property routines against element
// properties made of host fakes. TypedProperty builds an object with its own vtable, IntElement
// adds integer behaviour, and InlineArray or DynArray wraps the element in a container record. A
// test calls a container routine by address; that routine calls the element's slots, and the fakes
// log the calls in fixture vectors that the test then compares. Those vectors keep growing within
// a test, so clear them before checking a later call on its own.
constexpr uint32_t kLog = 0x2f880, kLogf = 0x2f8b0, kSerialize = 0x44650;

struct ContainerPropertyTest : PropertyGuardFixture {
    // Every output line: {device, text or format, argument 1, argument 2}.
    std::vector<std::vector<uint32_t>> lines;
    // Holds the object each base serialise call was made on, taken from ecx, so a test can see
    // that the container passed itself.
    std::vector<uint32_t> serialized;

    void SetUp() override {
        EngineFixture::SetUp();
        // The device arrives in ecx and the text on the stack; lines stores them in that order,
        // device first.
        Fake(kLog, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            lines.push_back({c->ecx, a[0]});
            return 0u;
        }));
        Fake(kSerialize, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) {
            serialized.push_back(c->ecx);
            return 0u;
        }));
        // Measures the text in guest memory at the time of the call, so digits just written by the
        // fake export are counted.
        Fake(0x13610, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            return static_cast<uint32_t>(Wide(a[0]).size());
        }));
        Fake(0x36be0, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0x1E0000u; }));
    }
    // A property object whose slot 30 logs `type_text` on the device.
    // A property or class record as made: its fields zeroed until the test gives them.
    uint32_t Made(uint32_t size) {
        // Clears whole words, so size must be a multiple of 4; with 98 the last write would run
        // two bytes past the request.
        const uint32_t r = AllocData(size);
        for (uint32_t k = 0; k < size; k += 4) WriteGuestU32(r + k, 0);
        return r;
    }
    // Every property gets a vtable of its own with slots 0 to 40, so a test can replace one slot
    // without changing another property. Slot 30 gets the device as an argument, not in ecx, yet
    // logs it in the same {device, text} form as kLog.
    uint32_t TypedProperty(uint32_t type_text) {
        uint32_t p = Made(100), vtable = AllocData(4 * 41);
        WriteGuestU32(p, vtable);
        WriteGuestU32(vtable + 4 * 30, FakeAt(Stdcall(1, [this, type_text](GuestContext*, const std::vector<uint32_t>& a) {
            lines.push_back({a[0], type_text});
            return 0u;
        })));
        return p;
    }
    // An integer element property (element size 4): text in decimal, import of digits,
    // compare with a missing item as 0; compares, exports (item, default, port flags),
    // copies and destroys are recorded.
    std::vector<std::vector<uint32_t>> compares, exports, copies, destroys, imports;
    // Flags go to +60, where 0x400000 makes the dynamic array copy and destroy element by element.
    // The copy and destroy slots record the call and move no data, so a changed value in the
    // target cannot have come from them.
    uint32_t IntElement(uint32_t flags = 0) {
        uint32_t p = TypedProperty(0x240030), vtable = ReadGuestU32(p);
        WriteGuestU32(p + 56, 4);
        WriteGuestU32(p + 60, flags);
        WriteGuestU32(vtable + 4 * 28, FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
            compares.push_back(a);
            return ReadGuestU32(a[0]) == (a[1] != 0 ? ReadGuestU32(a[1]) : 0u) ? 1u : 0u;
        })));
        WriteGuestU32(vtable + 4 * 33, FakeAt(Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
            // Leaves out the destination a[0], so expected rows hold the item, the default and the
            // port flags.
            exports.push_back({a[1], a[2], a[3]});
            std::string digits = std::to_string(static_cast<int32_t>(ReadGuestU32(a[1])));
            WriteWideText(a[0], std::u16string(digits.begin(), digits.end()));
            return 0u;
        })));
        WriteGuestU32(vtable + 4 * 34, FakeAt(Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
            imports.push_back({a[1], a[2]});
            uint32_t at = a[0], value = 0;
            // Stops at the first unit that is not a digit and returns its address: for 22 followed
            // by a comma it stores 22 and returns the comma's address.
            for (; ReadGuestU16(at) >= '0' && ReadGuestU16(at) <= '9'; at += 2) value = value * 10 + ReadGuestU16(at) - '0';
            // Without a digit the import fails and the item is not written, so a value found there
            // afterwards was put there by the container.
            if (at == a[0]) return 0u;
            WriteGuestU32(a[1], value);
            return at;
        })));
        WriteGuestU32(vtable + 4 * 37, FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
            copies.push_back(a);
            return 0u;
        })));
        WriteGuestU32(vtable + 4 * 38, FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            destroys.push_back(a);
            return 0u;
        })));
        return p;
    }
    std::u16string Wide(uint32_t at) {
        std::u16string s;
        for (uint16_t c; (c = ReadGuestU16(at)) != 0; at += 2) s += static_cast<char16_t>(c);
        return s;
    }
    // The element property goes to +92, the count to +96 and the total size to +56. The size
    // assumes 4-byte elements, so 3 elements give 12.
    uint32_t InlineArray(uint32_t element, uint32_t count) {
        uint32_t p = Made(100);
        WriteGuestU32(p + 92, element);
        WriteGuestU32(p + 96, count);
        WriteGuestU32(p + 56, count * 4);
        return p;
    }
};

// Compare and item serialisation do no work on the items: both answer 1 for made-up addresses.
// Serialising the property passes the addresses of its key and value fields, p + 92 and p + 96, to
// the archive's slot 6.
TEST_F(ContainerPropertyTest, KeyValueIsAShellOverItsTwoHalves) {
    uint32_t key = TypedProperty(0x240010), value = TypedProperty(0x240020), p = Made(100);
    WriteGuestU32(p + 92, key);
    WriteGuestU32(p + 96, value);
    uint32_t archive = MakeArchive(true, false);  // any slot but 6 fails the test
    EXPECT_EQ(CallThiscall(0x46850, p, {0x1111, 0}), 1u);
    EXPECT_EQ(CallThiscall(0x46860, p, {archive, 0x2222, 0x3333}), 1u);
    EXPECT_TRUE(archive_refs.empty());
    CallThiscall(0x46870, p, {archive});
    EXPECT_EQ(serialized, (std::vector<uint32_t>{p}));
    EXPECT_EQ(archive_refs, (std::vector<std::pair<int, uint32_t>>{{6, p + 92}, {6, p + 96}}));
    // The value reference goes through the archive that the key's slot 6 answered.
    uint32_t next = MakeArchive(true, false);
    std::vector<std::pair<uint32_t, uint32_t>> first;
    // From here on the old archive's slot 6 logs into first and answers next. The value's entry in
    // archive_refs must therefore come from next, which shows that the returned archive is used.
    WriteGuestU32(ReadGuestU32(archive) + 4 * 6, FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        first.push_back({c->ecx, a[0]});
        return next;
    })));
    archive_refs.clear();
    CallThiscall(0x46870, p, {archive});
    EXPECT_EQ(first, (std::vector<std::pair<uint32_t, uint32_t>>{{archive, p + 92}}));
    EXPECT_EQ(archive_refs, (std::vector<std::pair<int, uint32_t>>{{6, p + 96}}));
    CallThiscall(0x46920, p, {0x1C0000});
    // Five pieces in a fixed order: opening text, the key's own type text, a middle text, the
    // value's type text and the closing text.
    EXPECT_EQ(lines, (std::vector<std::vector<uint32_t>>{
                         {0x1C0000, 0x236b08}, {0x1C0000, 0x240010}, {0x1C0000, 0x22f9ac}, {0x1C0000, 0x240020}, {0x1C0000, 0x236b04}}));
}

TEST_F(ContainerPropertyTest, InlineArrayTextRoundTrip) {
    uint32_t element = IntElement(), p = InlineArray(element, 3), item = AllocData(16), back = AllocData(16);
    uint32_t text = AllocData(256), def = AllocData(16);
    // The fourth word lies past the count of 3, so 0xABCD must not show up in the exported text.
    WriteWords(item, {1, 2, 3, 0xABCD});
    CallThiscall(0x45eb0, p, {text, item, 0, 0x10});
    EXPECT_EQ(Wide(text), u"(1,2,3)");
    // Each element against its own default (none when the default is missing), as one
    // element of a list.
    CallThiscall(0x45eb0, p, {text, item, def, 0x10});
    // The port flags go in as 0x10 and reach the element as 0x12. The default steps along with the
    // item, except that a missing one stays 0 and does not become 4 or 8.
    EXPECT_EQ(exports, (std::vector<std::vector<uint32_t>>{{item, 0, 0x12}, {item + 4, 0, 0x12}, {item + 8, 0, 0x12},
                                                          {item, def, 0x12}, {item + 4, def + 4, 0x12}, {item + 8, def + 8, 0x12}}));
    // The seven characters of (1,2,3) take two bytes each, so the import returns text + 14, the
    // address of the closing zero.
    EXPECT_EQ(CallThiscall(0x45fb0, p, {text, back, 0x10}), text + 2 * 7);
    EXPECT_EQ(ReadWords(back, 3), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(imports[0][1], 0x12u);  // the delimited port flag added
    EXPECT_EQ(CallThiscall(0x45cb0, p, {item, back}), 1u);
    WriteGuestU32(back + 8, 4);
    EXPECT_EQ(CallThiscall(0x45cb0, p, {item, back}), 0u);
    struct Row {
        std::u16string_view text;
        bool accepted;
        uint32_t third;  // the third element after the import
    };
    // The third element shows how far an import got. Without an opening bracket the 0x55 stays;
    // after one the item is cleared first, so (7,8) fails and leaves 0. With a comma after the 9,
    // or no closing bracket, the import fails although 9 is already stored. A space before a comma
    // is refused, and text after the closing bracket is left unread.
    for (Row r : {Row{u"(7,8)", false, 0}, Row{u"(7,8,9,)", false, 9}, Row{u"7,8,9)", false, 0x55}, Row{u"(7,8,9", false, 9},
                  Row{u"(7 ,8,9)", false, 0}, Row{u"(7,8,9)x", true, 9}}) {
        // Values no row contains: 0x55 marks an element that was never touched and 0x66 guards the
        // word after the item.
        WriteWords(back, {0x55, 0x55, 0x55, 0x66});
        WriteWideText(text, r.text);
        uint32_t result = CallThiscall(0x45fb0, p, {text, back, 0});
        std::string s(r.text.begin(), r.text.end());
        EXPECT_EQ(result, r.accepted ? text + 14 : 0u) << s;
        EXPECT_EQ(ReadGuestU32(back + 8), r.third) << s;
        EXPECT_EQ(ReadGuestU32(back + 12), 0x66u) << s;  // past the item: untouched
    }
    // Count 0: "()" both ways, equal to anything.
    uint32_t empty = InlineArray(element, 0);
    CallThiscall(0x45eb0, empty, {text, item, 0, 0});
    EXPECT_EQ(Wide(text), u"()");
    EXPECT_EQ(CallThiscall(0x45fb0, empty, {text, back, 0}), text + 4);
    // The second item is missing here, yet with no elements to compare the answer is still 1.
    EXPECT_EQ(CallThiscall(0x45cb0, empty, {item, 0}), 1u);
    // A missing second item compares each element with a missing value.
    WriteWords(back, {0, 0, 0});
    // Zeros equal a missing item because the fake compare takes the missing value as 0; the 1, 2,
    // 3 in item do not.
    EXPECT_EQ(CallThiscall(0x45cb0, p, {back, 0}), 1u);
    EXPECT_EQ(CallThiscall(0x45cb0, p, {item, 0}), 0u);
}

TEST_F(ContainerPropertyTest, InlineArrayWorksElementByElement) {
    uint32_t element = IntElement(), p = InlineArray(element, 3), a = AllocData(16), b = AllocData(16);
    CallThiscall(0x460d0, p, {a, b});
    CallThiscall(0x460d0, p, {a, 0});
    // With a source, both addresses step by 4. Without one, every element still gets a call, and
    // the source stays 0 instead of turning into 4 and 8.
    EXPECT_EQ(copies, (std::vector<std::vector<uint32_t>>{{a, b}, {a + 4, b + 4}, {a + 8, b + 8}, {a, 0}, {a + 4, 0}, {a + 8, 0}}));
    CallThiscall(0x46120, p, {a});
    EXPECT_EQ(destroys, (std::vector<std::vector<uint32_t>>{{a}, {a + 4}, {a + 8}}));
    // Serialising: each element's item, and for the property the element and the count.
    WriteWords(a, {0x01020304, 0x05060708, 0x090A0B0C});
    // Slot 31 gets the archive and the element's address. Storing the low byte found there proves
    // the address: 0x01020304 gives 4 and 0x05060708 gives 8.
    WriteGuestU32(ReadGuestU32(element) + 4 * 31, FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& x) {
        archive_bytes.push_back(static_cast<uint8_t>(ReadGuestU32(x[1])));
        return 0u;
    })));
    uint32_t saving = MakeArchive(false, true);
    CallThiscall(0x45d10, p, {saving, a});
    EXPECT_EQ(archive_bytes, (std::vector<uint8_t>{4, 8, 0xC}));
    archive_bytes.clear();
    CallThiscall(0x45d50, p, {saving});
    EXPECT_EQ(serialized, (std::vector<uint32_t>{p}));
    EXPECT_EQ(archive_refs, (std::vector<std::pair<int, uint32_t>>{{6, p + 92}}));
    // The count 3 goes out as a plain four-byte word, low byte first, unlike the one-byte count of
    // the dynamic array's items.
    EXPECT_EQ(archive_bytes, (std::vector<uint8_t>{3, 0, 0, 0}));
    // Type text: the element's, then the count in the array format.
    std::vector<std::vector<uint32_t>> formatted;
    Fake(0x2f910, Cdecl(3, [&](GuestContext*, const std::vector<uint32_t>& x) {
        formatted.push_back(x);
        return 0u;
    }));
    CallThiscall(0x45e00, p, {0x1C0000});
    EXPECT_EQ(lines, (std::vector<std::vector<uint32_t>>{{0x1C0000, 0x240030}}));
    EXPECT_EQ(formatted, (std::vector<std::vector<uint32_t>>{{0x1C0000, 0x2368d8, 3}}));
}

// Only a second item (compare, copy) or a default (export) may be missing and then gives 0
// for every element; the first item's elements always step by the element size, from 0 too.
TEST_F(ContainerPropertyTest, InlineArrayStepsTheFirstItemEvenFromZero) {
    uint32_t element = IntElement(), p = InlineArray(element, 3), vtable = ReadGuestU32(element);
    // With an element size of 12 the three elements lie at offsets 0, 12 and 24, which a fixed
    // step of 4 would miss.
    WriteGuestU32(element + 56, 12);
    std::vector<std::vector<uint32_t>> calls;
    for (uint32_t slot : {28u, 31u}) {
        // Records addresses without reading them, so rows may pass 0 or an address nobody
        // allocated. Answering 1 reports the elements as equal, which keeps the compare going to
        // the third one.
        const auto record = [&calls, slot](GuestContext*, const std::vector<uint32_t>& a) {
            calls.push_back({slot, a[0], a[1]});
            return 1u;
        };
        WriteGuestU32(vtable + 4 * slot, FakeAt(Stdcall(2, record)));
    }
    const uint32_t b = 0x00D10000;
    struct Row {
        uint32_t routine;
        std::vector<uint32_t> args;
        std::vector<std::vector<uint32_t>> expected;
        // Points to the vector the row is checked against: calls entries begin with the slot
        // number, while copies and destroys hold bare arguments.
        std::vector<std::vector<uint32_t>>* log;
    };
    const Row rows[] = {
        {0x45cb0, {0, b}, {{28, 0, b}, {28, 12, b + 12}, {28, 24, b + 24}}, &calls},
        {0x45cb0, {b, 0}, {{28, b, 0}, {28, b + 12, 0}, {28, b + 24, 0}}, &calls},
        {0x45d10, {0x1C0000, 0}, {{31, 0x1C0000, 0}, {31, 0x1C0000, 12}, {31, 0x1C0000, 24}}, &calls},
        {0x460d0, {0, b}, {{0, b}, {12, b + 12}, {24, b + 24}}, &copies},
        {0x46120, {0}, {{0}, {12}, {24}}, &destroys},
    };
    for (const Row& r : rows) {
        // Three rows share calls, so without clearing it a row would also see the entries of the
        // rows before it.
        r.log->clear();
        CallThiscallArgs(r.routine, p, r.args);
        EXPECT_EQ(*r.log, r.expected) << std::hex << r.routine;
    }
}

// Tests arrays whose item is a three-word header: storage address at +0, count at +4 and room at
// +8. That is why DynArray writes 12 as the size at +56, however many elements there are.
struct DynArrayPropertyTest : ContainerPropertyTest {
    uint32_t DynArray(uint32_t element) {
        uint32_t p = Made(96);
        WriteGuestU32(p + 92, element);
        WriteGuestU32(p + 56, 12);
        return p;
    }
    // Makes a header with room for n, has the guest routine at 0x30330 provide the storage for
    // 4-byte elements, then writes the count and the values. The storage address must be read
    // after that call, since it is 0 before. An empty list skips the call and keeps address 0.
    uint32_t Filled(std::vector<uint32_t> values) {
        uint32_t n = static_cast<uint32_t>(values.size()), a = MakeArray(0, 0, n);
        if (n != 0) CallThiscall(0x30330, a, {4});  // storage from the guest heap
        WriteGuestU32(a + 4, n);
        for (uint32_t i = 0; i < n; ++i) WriteGuestU32(ReadGuestU32(a) + 4 * i, values[i]);
        return a;
    }
};

TEST_F(DynArrayPropertyTest, CompareCountsFirst) {
    uint32_t p = DynArray(IntElement());
    // compared: the element compares made; different counts compare none, and the first
    // unequal element ends the compare.
    struct Row {
        std::vector<uint32_t> a, b;
        bool missing_b, equal;
        size_t compared;
    };
    // A missing second array counts as empty: equal to an empty first one, unequal to {1}, with no
    // element compared in either case. {1, 2} against {3, 2} stops after one compare, while
    // against {1, 3} it needs two.
    for (const Row& r : {Row{{}, {}, false, true, 0}, Row{{}, {}, true, true, 0}, Row{{1}, {}, true, false, 0},
                         Row{{1, 2}, {1, 2}, false, true, 2}, Row{{1, 2}, {1, 3}, false, false, 2},
                         Row{{1, 2}, {3, 2}, false, false, 1}, Row{{1, 2}, {1}, false, false, 0},
                         Row{{1}, {1, 2}, false, false, 0}}) {
        uint32_t a = Filled(r.a), b = r.missing_b ? 0 : Filled(r.b);
        compares.clear();
        EXPECT_EQ(CallThiscall(0x46160, p, {a, b}), r.equal ? 1u : 0u) << r.a.size() << " " << r.b.size();
        EXPECT_EQ(compares.size(), r.compared) << r.a.size() << " " << r.b.size();
    }
    // Only the counted elements are compared: the room after them differs.
    const uint32_t a = MakeArray(AllocData(16), 2, 4), b = MakeArray(AllocData(16), 2, 4);
    WriteWords(ReadGuestU32(a), {1, 2, 0xA0, 0xA1});
    WriteWords(ReadGuestU32(b), {1, 2, 0xB0, 0xB1});
    EXPECT_EQ(CallThiscall(0x46160, p, {a, b}), 1u);
}

TEST_F(DynArrayPropertyTest, SerialiseCountThenElements) {
    uint32_t element = IntElement(), p = DynArray(element);
    std::vector<uint32_t> elements;
    WriteGuestU32(ReadGuestU32(element) + 4 * 31, FakeAt(Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& x) {
        elements.push_back(x[1]);
        return 0u;
    })));
    uint32_t saving = MakeArchive(false, true), item = Filled({7, 8, 9});
    CallThiscall(0x46220, p, {saving, item});
    EXPECT_EQ(archive_bytes, (std::vector<uint8_t>{3}));  // the compact index of 3
    uint32_t data = ReadGuestU32(item);
    EXPECT_EQ(elements, (std::vector<uint32_t>{data, data + 4, data + 8}));
    // The pair holds the bytes in use and the bytes of room: 3 * 4 = 12 for both, as Filled leaves
    // no slack.
    EXPECT_EQ(archive_counts, (std::vector<std::pair<uint32_t, uint32_t>>{{12, 12}}));
    elements.clear();
    archive_counts.clear();
    uint32_t loading = MakeArchive(true, false), empty = MakeArray(0, 0, 0);
    // Reads back the count byte 3 that the save above left in archive_bytes.
    CallThiscall(0x46220, p, {loading, empty});
    EXPECT_EQ(ReadGuestU32(empty + 4), 3u);
    // Loading gives room with slack. 36 agrees with 3 + 3 * 3 / 8 + 32 in whole numbers, the same
    // sum that gives 33 for one element, and 36 * 4 = 144 is the room in bytes below.
    EXPECT_EQ(ReadGuestU32(empty + 8), 36u);
    EXPECT_EQ(archive_counts, (std::vector<std::pair<uint32_t, uint32_t>>{{12, 144}}));
    EXPECT_EQ(elements.size(), 3u);
    CallThiscall(0x462b0, p, {saving});
    EXPECT_EQ(serialized, (std::vector<uint32_t>{p}));
    EXPECT_EQ(archive_refs, (std::vector<std::pair<int, uint32_t>>{{6, p + 92}}));
}

TEST_F(DynArrayPropertyTest, TextRoundTripAndOneElement) {
    uint32_t p = DynArray(IntElement()), text = AllocData(256), item = Filled({1, 22, 3});
    // The room must be written before the call to 0x30330, which then makes the storage fit it;
    // the count stays 3.
    WriteGuestU32(item + 8, 36);  // slack after the count is not exported
    CallThiscall(0x30330, item, {4});
    // 0x5555 stands where a default would go. The exports show 0 in its place, so a dynamic
    // array's elements are written without a default.
    CallThiscall(0x46420, p, {text, item, 0x5555, 0x10});
    EXPECT_EQ(Wide(text), u"(1,22,3)");
    const uint32_t data = ReadGuestU32(item);
    EXPECT_EQ(exports, (std::vector<std::vector<uint32_t>>{{data, 0, 0x12}, {data + 4, 0, 0x12}, {data + 8, 0, 0x12}}));
    uint32_t back = Filled({4});
    // The array held a 4 beforehand. The import must replace it and not append, or the compare on
    // the next line would see four elements.
    EXPECT_EQ(CallThiscall(0x46520, p, {text, back, 0x10}), text + 2 * 8);
    EXPECT_EQ(CallThiscall(0x46160, p, {item, back}), 1u);
    EXPECT_EQ(imports[0][1], 0x12u);
    EXPECT_EQ(ReadGuestU32(back + 8), 33u);  // grown one at a time: 1 + 0 + 32
    struct Row {
        std::u16string_view text;
        uint32_t taken;  // characters, 0: fails
        std::vector<uint32_t> kept;
    };
    // The storage the import grows is handed out dirty: each appended element starts zeroed.
    const uint32_t dirty = ReadGuestU32(Filled({0}));
    for (uint32_t i = 0; i < 0x4000; i += 4) WriteGuestU32(dirty + 16 + i, 0xEEEEEEEE);
    // The array is emptied once the opening bracket is accepted, so 5,6) keeps the old 9. An
    // element is appended before its text is read: (5, 6) fails at the space with a zeroed second
    // element, and (x) leaves one zero. Elements read before a failure stay. A trailing comma, as
    // in (5,), is accepted here, though the inline array refuses one.
    for (const Row& r : {Row{u"()", 2, {}}, Row{u"(5,6", 0, {5, 6}}, Row{u"(5, 6)", 0, {5, 0}}, Row{u"(5;6)", 0, {5}},
                         Row{u"5,6)", 0, {9}}, Row{u"(5,)", 4, {5}}, Row{u"(x)", 0, {0}}}) {
        uint32_t target = Filled({9});
        WriteWideText(text, r.text);
        std::string s(r.text.begin(), r.text.end());
        EXPECT_EQ(CallThiscall(0x46520, p, {text, target, 0}), r.taken ? text + 2 * r.taken : 0u) << s;
        ASSERT_EQ(ReadGuestU32(target + 4), r.kept.size()) << s;
        if (!r.kept.empty()) EXPECT_EQ(ReadWords(ReadGuestU32(target), r.kept.size()), r.kept) << s;
    }
    CallThiscall(0x46420, p, {text, MakeArray(0, 0, 0), 0, 0});
    EXPECT_EQ(Wide(text), u"()");
    // One element by index, at the property's offset in the object, never against a default.
    uint32_t object = AllocData(32);
    WriteGuestU32(p + 72, 8);
    // Copies the header, not the elements, to object + 8, so the object's array shares its storage
    // with item.
    for (uint32_t i = 0; i < 3; ++i) WriteGuestU32(object + 8 + 4 * i, ReadGuestU32(item + 4 * i));
    // Indexes 3 and 7 lie within the room of 36 but not within the count of 3. Both must give 0
    // and an empty text, so the index is checked against the count.
    for (auto [index, expected] : {std::pair{1u, std::u16string(u"22")}, {3u, u""}, {7u, u""}}) {
        WriteWideText(text, u"junk");
        exports.clear();
        EXPECT_EQ(CallThiscall(0x46350, p, {index, text, object, 0x4444, 0x10}), expected.empty() ? 0u : 1u);
        EXPECT_EQ(Wide(text), expected);
        // The port flags as given: one element alone is not a list.
        if (!expected.empty()) EXPECT_EQ(exports, (std::vector<std::vector<uint32_t>>{{data + 4, 0, 0x10}}));
        else EXPECT_TRUE(exports.empty());
    }
}

TEST_F(DynArrayPropertyTest, CopyAndDestroyPerElementOnlyWhenNeeded) {
    // The element flag 0x400000 is the one difference between the two: plain is copied as a block
    // and destroyed without element calls, strings goes through slots 37 and 38.
    uint32_t plain = DynArray(IntElement()), strings = DynArray(IntElement(0x400000));
    uint32_t src = Filled({0x11, 0x22}), dst = Filled({0x99, 0x98, 0x97});
    WriteGuestU32(src + 8, 36);  // the source has slack: only its count is copied
    CallThiscall(0x30330, src, {4});
    // The target shrinks from three elements to two, and its room ends at 2 although the source
    // has room for 36.
    CallThiscall(0x46740, plain, {dst, src});
    EXPECT_EQ(ReadGuestU32(dst + 4), 2u);
    EXPECT_EQ(ReadGuestU32(dst + 8), 2u) << "room for the source's count, no slack";
    EXPECT_EQ(ReadWords(ReadGuestU32(dst), 2), (std::vector<uint32_t>{0x11, 0x22}));
    // The values arrived without a call to the element's copy slot, so they were moved as a block.
    EXPECT_TRUE(copies.empty());
    uint32_t dst2 = Filled({0x99});
    CallThiscall(0x46740, strings, {dst2, src});
    // Taken before the destroy call below clears the header; the later checks need d to recognise
    // the elements and the freed block.
    uint32_t d = ReadGuestU32(dst2), s = ReadGuestU32(src);
    EXPECT_EQ(ReadGuestU32(dst2 + 4), 2u);
    EXPECT_EQ(ReadGuestU32(dst2 + 8), 2u);
    EXPECT_EQ(copies, (std::vector<std::vector<uint32_t>>{{d, s}, {d + 4, s + 4}}));
    CallThiscall(0x48600, plain, {dst});
    EXPECT_TRUE(destroys.empty());
    // Storage address, count and room are all 0 again, so the array can be destroyed a second time
    // without harm.
    EXPECT_EQ(Array(dst), (std::vector<uint32_t>{0, 0, 0}));
    CallThiscall(0x48600, strings, {dst2});
    EXPECT_EQ(destroys, (std::vector<std::vector<uint32_t>>{{d}, {d + 4}}));
    size_t frees_after = 0;
    // Counts the calls in the allocator's log with slot 2 and this block. Exactly one is expected,
    // so the storage is released once and not once per element.
    for (auto& c : allocator_calls) frees_after += c.slot == 2 && c.block == d;
    EXPECT_EQ(frees_after, 1u);
    CallThiscall(0x48600, strings, {dst2});  // already empty: nothing freed
    EXPECT_EQ(destroys.size(), 2u);
}

TEST_F(DynArrayPropertyTest, TypeTextAndElementProperty) {
    uint32_t element = IntElement(), p = DynArray(element);
    // The cast refuses every object, so the element does not count as a structure property and the
    // ordinary opening text is used.
    Fake(0x15650, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    CallThiscall(0x4a620, p, {0x1C0000});
    EXPECT_EQ(lines, (std::vector<std::vector<uint32_t>>{{0x1C0000, 0x237a38}, {0x1C0000, 0x240030}, {0x1C0000, 0x236b04}}));
    // An array of structures: the special opening only for the one structure name.
    uint32_t structure = AllocData(16), svtable = AllocData(4 * 40), name = AllocData(32);
    WriteGuestU32(structure, svtable);
    // Answers the structure's name by address. The loop rewrites the text at that address, so the
    // one structure serves both cases.
    WriteGuestU32(svtable + 4 * 33, FakeAt(Stdcall(0, [&](GuestContext*, const std::vector<uint32_t>&) { return name; })));
    WriteGuestU32(element + 92, structure);
    Fake(0x15650, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>& a) { return a[0]; }));
    Fake(0x13650, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) { return Wide(a[0]) == Wide(a[1]) ? 0u : 1u; }));
    WriteWideText(0x237a58, u"Pivot");
    // Pivots begins with the special name but must get the ordinary opening, so the whole name has
    // to match.
    for (auto [own, opening] : {std::pair{u"Pivot", 0x237a48u}, {u"Pivots", 0x237a38u}}) {
        WriteWideText(name, own);
        lines.clear();
        CallThiscall(0x4a620, p, {0x1C0000});
        EXPECT_EQ(lines.at(0), (std::vector<uint32_t>{0x1C0000, opening}));
    }
    // Slot 22: stored, with a report when one was set or the argument is 0.
    uint32_t fresh = DynArray(0);
    CallThiscall(0x46670, fresh, {element});
    EXPECT_EQ(ReadGuestU32(fresh + 92), element);
    EXPECT_TRUE(asserts.empty());
    CallThiscall(0x46670, fresh, {0});
    // An element was already set and the new one is 0, so both conditions hold and both reports
    // come. The routine carries on after them and still stores the 0.
    ASSERT_EQ(asserts.size(), 2u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x236970, 0x23636c, 1210}));
    EXPECT_EQ(asserts[1].args, (std::vector<uint32_t>{0x233fd4, 0x23636c, 1211}));
    EXPECT_EQ(ReadGuestU32(fresh + 92), 0u);
}

TEST_F(DynArrayPropertyTest, EachGuardedRoutineNamesItselfAndTheProperty) {
    const uint32_t archive = MakeArchive(false, true), text = AllocData(256), buffer = AllocData(256);
    // The bracket and digit bring the array imports as far as the element's own import, the callee
    // their rows name.
    WriteWideText(text, u"(5)");
    uint32_t element = IntElement();
    // FakeAt chooses the address of the fake, so it has to be read back from slot 34 of the
    // element's vtable.
    const uint32_t element_import = ReadGuestU32(ReadGuestU32(element) + 4 * 34);
    // Key/value.
    uint32_t key_value = Made(100);
    WriteGuestU32(key_value + 92, TypedProperty(0x240010));
    WriteGuestU32(key_value + 96, TypedProperty(0x240020));
    CheckOwnGuards(key_value, {
        {0x46870, {archive}, kSerialize, 4, 0x236a9c},
        {0x46920, {0x1C0000}, kLog, 4, 0x236acc},
    });
    // Inline array of three integers.
    uint32_t inline_array = InlineArray(element, 3), item = AllocData(16);
    CheckOwnGuards(inline_array, {
        {0x45d50, {archive}, kSerialize, 4, 0x23684c},
        {0x45e00, {0x1C0000}, 0x2f910, 0, 0x236890},
        {0x45eb0, {buffer, item, 0, 0}, 0x13610, 0, 0x2368e8},
        {0x45fb0, {text, item, 0}, element_import, 12, 0x236930},
    });
    // Dynamic array with its element property set, over a one-element array.
    uint32_t p = DynArray(element), array = Filled({7});
    // The fourth value follows the callee's argument count: 16 for the four-argument export, 12
    // for the three-argument import and 0 for cdecl. As p already holds an element, the 0x46670
    // row takes the case that reports.
    CheckOwnGuards(p, {
        {0x462b0, {archive}, kSerialize, 4, 0x236978},
        {0x46350, {0, buffer, array, 0, 0}, ReadGuestU32(ReadGuestU32(element) + 4 * 33), 16, 0x2369ac},
        {0x46420, {buffer, array, 0, 0}, 0x13610, 0, 0x2369e4},
        {0x46520, {text, Filled({}), 0}, element_import, 12, 0x236a24},
        {0x46670, {element}, 0x31720, 0, 0x236a5c},
        {0x4a620, {0x1C0000}, 0x15650, 0, 0x2379fc},
    });
}

TEST_F(ContainerPropertyTest, DeclarationFormsFollowKindAndPlace) {
    // Class records: bool and string registered, each a super class of the tested class.
    uint32_t bool_class = Made(64), string_class = Made(64), int_class = Made(64);
    uint32_t derived_bool = Made(64), derived_string = Made(64);
    WriteGuestU32(0x385170, bool_class);
    WriteGuestU32(0x385184, string_class);
    // The word at +40 links a class to its super class, so the derived classes count as bool and
    // string only if the routine follows that link.
    WriteGuestU32(derived_bool + 40, bool_class);
    WriteGuestU32(derived_string + 40, string_class);
    uint32_t names = AllocData(64), entry = AllocData(32);
    WriteGuestU32(0x381030, names);
    // The property's name index at +32 is 5, so its entry pointer is the word at names + 20, with
    // the text 12 bytes into the entry.
    WriteGuestU32(names + 4 * 5, entry);
    WriteWideText(entry + 12, u"Speed");
    std::vector<std::vector<uint32_t>> formatted, dims;
    // Reads four stack words for every format. The forms without a suffix pass three, so the
    // fourth is then whatever lies on the stack, and it is checked only when suffix is set.
    Fake(0x2f910, [&](GuestContext* c) {
        formatted.push_back({ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8), ReadGuestU32(c->esp + 12), ReadGuestU32(c->esp + 16)});
        c->esp += 4;
    });
    Fake(0x138d0, Cdecl(3, [&](GuestContext*, const std::vector<uint32_t>& a) {
        dims.push_back({a[1], a[2]});
        // Builds a single character from the number: 2 gives [2], and 0xFFFFFFFF wraps to the
        // character before 0, giving [/]. The expected suffix further down uses the same sum, so
        // the two agree.
        WriteWideText(a[0], u"[" + std::u16string(1, static_cast<char16_t>(u'0' + a[2])) + u"]");
        return 0u;
    }));
    struct Row {
        uint32_t cls, dimension, flags, local, parameter;
        bool prefix;
        uint32_t format;
        bool suffix;  // the name and the suffix, else the name only
    };
    // A set local wins over parameter, as the int row with both shows. A string parameter gets the
    // prefix line unless flag 0x100 is set. Among parameters, dimensions above 1 choose 0x2376e0,
    // and 0x100 chooses 0x2376a4 for bool and int. The format 0x2376f8 is kept for a bool that is
    // neither local nor parameter and has a dimension of 1 or less.
    for (Row r : {Row{derived_bool, 1, 0, 0, 0, false, 0x2376f8, true}, Row{derived_bool, 1, 0, 1, 0, false, 0x2376ec, true},
                  Row{derived_bool, 0, 0x100, 0, 1, false, 0x2376a4, true},
                  Row{derived_string, 1, 0, 0, 1, true, 0x2376d4, false}, Row{string_class, 1, 0x100, 0, 1, false, 0x2376d4, false},
                  Row{string_class, 2, 0, 0, 1, true, 0x2376e0, false}, Row{string_class, 5, 0, 1, 0, false, 0x2376cc, false},
                  Row{string_class, 1, 0, 0, 0, false, 0x2376b4, true},
                  Row{int_class, 4, 0, 0, 1, false, 0x2376e0, false}, Row{int_class, 3, 0, 0, 0, false, 0x2376ec, true},
                  Row{int_class, 1, 0x100, 0, 1, false, 0x2376a4, true}, Row{int_class, 1, 0, 1, 1, false, 0x2376ec, true},
                  // An array boolean member is not the plain member form; a dimension of 0 or
                  // below counts like 1 (signed), though its suffix is still built.
                  Row{derived_bool, 2, 0, 0, 0, false, 0x2376ec, true}, Row{derived_bool, 0, 0, 0, 0, false, 0x2376f8, true},
                  Row{int_class, 0xFFFFFFFF, 0, 0, 1, false, 0x2376ec, true},
                  Row{string_class, 0xFFFFFFFF, 0, 0, 1, true, 0x2376d4, false}}) {
        uint32_t p = TypedProperty(0x240040);
        WriteGuestU32(p + 32, 5);
        WriteGuestU32(p + 36, r.cls);
        WriteGuestU32(p + 52, r.dimension);
        WriteGuestU32(p + 60, r.flags);
        lines.clear();
        formatted.clear();
        dims.clear();
        CallThiscall(0x49690, p, {0x1C0000, r.local, r.parameter});
        SCOPED_TRACE(testing::Message() << std::hex << r.format << " dim " << r.dimension);
        std::vector<std::vector<uint32_t>> expected_lines;
        if (r.prefix) expected_lines.push_back({0x1C0000, 0x237708});
        expected_lines.push_back({0x1C0000, 0x240040});
        EXPECT_EQ(lines, expected_lines);
        // The suffix is built for every dimension other than 1, so 0 and 0xFFFFFFFF also make one
        // call, although the format is picked as for a single value.
        if (r.dimension != 1) EXPECT_EQ(dims, (std::vector<std::vector<uint32_t>>{{0x2368d8, r.dimension}}));
        else EXPECT_TRUE(dims.empty());
        ASSERT_EQ(formatted.size(), 1u);
        EXPECT_EQ(formatted[0][0], 0x1C0000u);
        EXPECT_EQ(formatted[0][1], r.format);
        // Wide reads the name through the recorded pointer, so this checks the index lookup as
        // well as the argument's place.
        EXPECT_EQ(Wide(formatted[0][2]), u"Speed");
        if (r.suffix) {
            std::u16string expected = r.dimension == 1 ? u"" : u"[" + std::u16string(1, static_cast<char16_t>(u'0' + r.dimension)) + u"]";
            EXPECT_EQ(Wide(formatted[0][3]), expected);
        }
    }
}

TEST_F(ContainerPropertyTest, CatchRoutinesNameTheRoutineAndTheProperty) {
    // The name texts match those of the guard test above, except 0x237678, which belongs to the
    // declaration routine tested just before and has no guard row.
    for (const PropertyCatchPair& p : std::initializer_list<PropertyCatchPair>{
             {0x468cfu, 0x468e3u, 0x236a9cu}, {0x46999u, 0x469adu, 0x236accu}, {0x45db1u, 0x45dc5u, 0x23684cu},
             {0x45e5eu, 0x45e72u, 0x236890u}, {0x45f41u, 0x45f55u, 0x2368e8u}, {0x4605du, 0x46071u, 0x236930u},
             {0x49995u, 0x499a9u, 0x237678u}, {0x46304u, 0x46318u, 0x236978u}, {0x463d3u, 0x463e7u, 0x2369acu},
             {0x464b0u, 0x464c4u, 0x2369e4u}, {0x4661eu, 0x46632u, 0x236a24u}, {0x466efu, 0x46703u, 0x236a5cu},
             {0x4a6b8u, 0x4a6ccu, 0x2379fcu}})
        CheckPropertyCatchPair([this](uint32_t e, uint32_t b, uint32_t sp) { return EnterUntilThrow(e, b, sp); }, history, p);
}

}  // namespace
