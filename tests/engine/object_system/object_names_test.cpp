// Object names and member lookup: path and full names (with their bound at the buffer's
// end), the probe mask, and member, function and state-node lookups. The text routines
// are host fakes over std::u16string.
#include <gtest/gtest.h>

#include <string>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace {

constexpr uint32_t kProbing = 0x35e50, kFindMember = 0x35ea0, kPathName = 0x36b10, kFullName = 0x36be0,
                   kFindFunction = 0x37270, kFindFunctionChecked = 0x37290, kFindStateNode = 0x37300;
constexpr uint32_t kFormat = 0x138d0, kLength = 0x13610, kAppend = 0x13640, kCopy = 0x13670, kCast132 = 0x19ba0,
                   kLogf = 0x2f910, kTempBuffer = 0x30540, kCast1160 = 0x36930;
constexpr uint32_t kNameArray = 0x381030, kNoneText = 0x22f750, kSeparator = 0x2303fc, kClassFormat = 0x23346c,
                   kStartupWord = 0x2c5128, kErrorDevice = 0x296194;

struct ObjectNamesTest : EngineFixture {
    uint32_t entries = 0, next_name = 1, cls = 0, function_class = 0, node_class = 0;
    std::vector<uint32_t> rotating;
    std::vector<RecordedCall> logs;

    void SetUp() override {
        EngineFixture::SetUp();
        entries = AllocData(4 * 256);
        WriteWords(kNameArray, {entries, 256, 256});
        WriteWideText(kNoneText, u"(none)");
        WriteWideText(kSeparator, u"::");
        WriteWideText(kClassFormat, u"<%s> ");
        WriteWords(kStartupWord, {1});
        WriteWords(kErrorDevice, {0x1f10002});
        Fake(kLength, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            return static_cast<uint32_t>(ReadWideText(a[0]).size());
        }));
        Fake(kAppend, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
            WriteWideText(a[0], ReadWideText(a[0]) + ReadWideText(a[1]));
            return a[0];
        }));
        Fake(kCopy, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
            WriteWideText(a[0], ReadWideText(a[1]));
            return a[0];
        }));
        // "%s" takes the next argument's text.
        Fake(kFormat, Cdecl(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
            std::u16string f = ReadWideText(a[1]), out;
            size_t arg = 2;
            for (size_t i = 0; i < f.size(); ++i) {
                if (f[i] == u'%' && i + 1 < f.size() && f[i + 1] == u's') {
                    out += ReadWideText(a[arg++]);
                    ++i;
                } else {
                    out += f[i];
                }
            }
            WriteWideText(a[0], out);
            return static_cast<uint32_t>(out.size());
        }));
        Fake(kTempBuffer, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) {
            uint32_t b = AllocData(2048 + 16);
            rotating.push_back(b);
            return b;
        }));
        Fake(kLogf, Recorder(4, &logs));
        function_class = AllocData(1280);
        node_class = AllocData(1280);
        Fake(kCast132, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            return a[0] && ReadGuestU32(a[0] + 36) == function_class ? a[0] : 0u;
        }));
        Fake(kCast1160, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            return a[0] && ReadGuestU32(a[0] + 36) == node_class ? a[0] : 0u;
        }));
        cls = HashOwner();
        WriteWords(cls + 32, {Name(u"Actor")});
    }
    // A class record or state node with empty member buckets: the allocator zeroes an object
    // past its defaults, and the members are linked in afterwards.
    uint32_t HashOwner() { return AllocZeroedData(1280); }

    uint32_t Name(std::u16string_view text) {
        uint32_t e = AllocData(12 + 2 * static_cast<uint32_t>(text.size()) + 2);
        WriteWideText(e + 12, text);
        WriteGuestU32(entries + 4 * next_name, e);
        return next_name++;
    }
    uint32_t Object(std::u16string_view name, uint32_t outer, uint32_t klass = 0) {
        uint32_t o = AllocData(40);
        WriteWords(o + 4, {0xFFFFFFFF, 0, 0, 0, 0xFFFFFFFF, outer, 0, Name(name), klass ? klass : cls});  // no state frame
        return o;
    }
    // A member of a hash owner's bucket chain, added at the chain's head.
    uint32_t Member(uint32_t owner, uint32_t name, uint32_t klass) {
        uint32_t m = AllocData(64);
        WriteWords(m + 32, {name, klass});
        uint32_t bucket = owner + 136 + 4 * (name & 0xFF);
        WriteGuestU32(m + 48, ReadGuestU32(bucket));
        WriteGuestU32(bucket, m);
        return m;
    }
    std::u16string Path(uint32_t object, uint32_t stop, uint32_t buffer) {
        return ReadWideText(CallThiscall(kPathName, object, {stop, buffer}));
    }
};

TEST_F(ObjectNamesTest, PathNamesBelowTheStopOuter) {
    uint32_t q = Object(u"Q", 0), p = Object(u"P", q), o = Object(u"O", p);
    uint32_t buffer = AllocData(2048);
    EXPECT_EQ(Path(o, 0, buffer), u"Q::P::O");
    EXPECT_EQ(Path(o, q, buffer), u"P::O");
    EXPECT_EQ(Path(o, o, buffer), u"(none)");
    EXPECT_EQ(Path(q, 0, buffer), u"Q");
    EXPECT_EQ(Path(0, 0, buffer), u"(none)");
    // A stop outer that the chain never meets: the chain's end is the top.
    uint32_t elsewhere = Object(u"Else", 0);
    EXPECT_EQ(Path(o, elsewhere, buffer), u"Q::P::O");
    // No buffer: a rotating one.
    uint32_t r = CallThiscall(kPathName, o, {0, 0});
    ASSERT_EQ(rotating.size(), 1u);
    EXPECT_EQ(r, rotating[0]);
}

TEST_F(ObjectNamesTest, FullNamesAndTheirNoneText) {
    uint32_t q = Object(u"Q", 0), o = Object(u"O", q);
    uint32_t buffer = AllocData(2048);
    EXPECT_EQ(ReadWideText(CallThiscall(kFullName, o, {buffer})), u"<Actor> Q::O");
    EXPECT_EQ(ReadWideText(CallThiscall(kFullName, 0, {buffer})), u"(none)");
    uint32_t a = CallThiscall(kFullName, 0, {0}), b = CallThiscall(kFullName, o, {0});
    EXPECT_NE(a, b);
    EXPECT_EQ(rotating, (std::vector<uint32_t>{a, b}));
}

TEST_F(ObjectNamesTest, OverlongNamesStopAtTheBufferEnd) {
    std::u16string long_name(63, u'x');
    uint32_t o = 0;
    std::u16string expected;
    for (int i = 0; i < 20; ++i) {  // 20 x 63 names and 19 separators: 1,298 characters
        o = Object(long_name, o);
        expected += (i ? u"::" : u"") + long_name;
    }
    for (uint32_t fill : {0u, 1u}) {
        uint32_t buffer = AllocData(2048 + 16);
        WriteWords(buffer + 2048, {0x600DF00D, 0x600DF00D});
        std::u16string got = fill ? ReadWideText(CallThiscall(kFullName, o, {buffer})) : Path(o, 0, buffer);
        std::u16string want = (fill ? u"<Actor> " : u"") + expected;
        EXPECT_EQ(got, want.substr(0, 1023));
        EXPECT_EQ(ReadWords(buffer + 2048, 2), (std::vector<uint32_t>{0x600DF00D, 0x600DF00D}));
    }
    // A path of exactly 1,024 characters: the last one does not fit with the terminator.
    uint32_t top = 0;
    std::u16string exact;
    for (int i = 0; i < 16; ++i) {
        std::u16string n(i < 15 ? 63 : 49, static_cast<char16_t>(u'a' + i));
        top = Object(n, top);
        exact += (i ? u"::" : u"") + n;
    }
    ASSERT_EQ(exact.size(), 1024u);
    uint32_t exact_buffer = AllocData(2048 + 16);
    WriteWords(exact_buffer + 2048, {0x600DF00D});
    EXPECT_EQ(Path(top, 0, exact_buffer), exact.substr(0, 1023));
    EXPECT_EQ(ReadGuestU32(exact_buffer + 2048), 0x600DF00Du);
    // A cyclic outer chain (which never reaches the top) counts as ending at the object.
    uint32_t x = Object(u"X", 0), y = Object(u"Y", x);
    WriteGuestU32(x + 24, y);
    EXPECT_EQ(Path(y, 0, AllocData(2048)), u"Y");
}

TEST_F(ObjectNamesTest, ProbeMaskBits) {
    uint32_t o = Object(u"O", 0), frame = AllocData(40);
    struct Case {
        int32_t name;
        uint32_t word_offset, bit;  // word_offset 0: outside the probe range
    } cases[] = {{299, 0, 0}, {364, 0, 0}, {-1, 0, 0}, {-300, 0, 0}, {300, 28, 0}, {301, 28, 1},
                 {331, 28, 31}, {332, 32, 0}, {345, 32, 13}, {363, 32, 31}};
    for (const Case& c : cases) {
        WriteGuestU32(o + 12, 0);
        EXPECT_EQ(CallThiscall(kProbing, o, {static_cast<uint32_t>(c.name)}), 1u) << c.name << " without a frame";
        WriteGuestU32(o + 12, frame);
        for (uint32_t set : {0u, 1u}) {
            // Only this bit differs between the two masks.
            // Outside the range both words are clear, so a test of any bit would answer 0.
            const uint32_t all = c.word_offset ? ~0u : 0u;
            WriteWords(frame + 28, {all, all});
            if (c.word_offset) WriteGuestU32(frame + c.word_offset, set ? (1u << c.bit) : ~(1u << c.bit));
            if (c.word_offset && set) WriteGuestU32(frame + (c.word_offset == 28 ? 32 : 28), 0);
            uint32_t expected = c.word_offset == 0 ? 1 : set;
            EXPECT_EQ(CallThiscall(kProbing, o, {static_cast<uint32_t>(c.name)}), expected) << c.name << " " << set;
        }
    }
}

TEST_F(ObjectNamesTest, MembersOfTheStateNodeComeBeforeTheClass) {
    uint32_t o = Object(u"O", 0), frame = AllocData(40), node = HashOwner();
    WriteGuestU32(frame + 24, 0);  // the frame's state node
    uint32_t name = Name(u"Touch"), other = name + 256;  // same bucket, other name
    uint32_t in_class = Member(cls, name, function_class);
    Member(cls, other, function_class);
    uint32_t in_node = Member(node, name, function_class);
    Member(node, other, function_class);  // ahead in the chain, other name
    EXPECT_EQ(CallThiscall(kFindMember, o, {name, 0}), in_class);  // no frame
    WriteGuestU32(o + 12, frame);
    EXPECT_EQ(CallThiscall(kFindMember, o, {name, 0}), in_class);  // no state node
    WriteGuestU32(frame + 24, node);
    EXPECT_EQ(CallThiscall(kFindMember, o, {name, 0}), in_node);
    EXPECT_EQ(CallThiscall(kFindMember, o, {name, 1}), in_class);
    EXPECT_EQ(CallThiscall(kFindMember, o, {name + 1, 0}), 0u);
    // The first member of the name decides: a non-function hides a function further on.
    WriteGuestU32(in_node + 36, node_class);
    EXPECT_EQ(CallThiscall(kFindFunction, o, {name, 0}), 0u);
    EXPECT_EQ(CallThiscall(kFindFunction, o, {name, 1}), in_class);
    // State nodes come from the class only.
    uint32_t state = Member(cls, Name(u"Idle"), node_class);
    EXPECT_EQ(CallThiscall(kFindStateNode, o, {ReadGuestU32(state + 32)}), state);
    EXPECT_EQ(CallThiscall(kFindStateNode, o, {name}), 0u);  // the class's member is a function
}

TEST_F(ObjectNamesTest, CheckedFunctionLookupReportsEachMiss) {
    uint32_t o = Object(u"O", 0), name = Name(u"Missing");
    WriteGuestU32(kStartupWord, 0);
    EXPECT_EQ(CallThiscall(kFindFunctionChecked, o, {name, 0}), 0u);
    EXPECT_TRUE(logs.empty());
    WriteGuestU32(kStartupWord, 1);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(CallThiscall(kFindFunctionChecked, o, {name, 0}), 0u);
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0].args[0], 0x1f10002u);
    EXPECT_EQ(logs[0].args[1], 0x233660u);
    EXPECT_EQ(ReadWideText(logs[0].args[2]), u"Missing");
    EXPECT_EQ(ReadWideText(logs[0].args[3]), u"<Actor> O");
    // The message's call comes after the push of its format, inside which an entry of the
    // routine lies (0x372e1), and before the next routine.
    EXPECT_GT(logs[0].return_address, 0x372e1u);
    EXPECT_LT(logs[0].return_address, kFindStateNode);
    uint32_t f = Member(cls, name, function_class);
    EXPECT_EQ(CallThiscall(kFindFunctionChecked, o, {name, 1}), f);
    EXPECT_EQ(logs.size(), 2u);
    // The class-only flag is passed on: a state node's non-function of that name hides the
    // class's function unless the flag is set.
    uint32_t frame = AllocData(40), node = HashOwner();
    Member(node, name, node_class);
    WriteGuestU32(o + 12, frame);
    WriteGuestU32(frame + 24, node);
    EXPECT_EQ(CallThiscall(kFindFunctionChecked, o, {name, 0}), 0u);
    EXPECT_EQ(logs.size(), 3u);
    EXPECT_EQ(CallThiscall(kFindFunctionChecked, o, {name, 1}), f);
    EXPECT_EQ(logs.size(), 3u);
}

}  // namespace
