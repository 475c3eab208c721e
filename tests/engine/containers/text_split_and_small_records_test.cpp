// Text split at a separator, the copy of a five-text record, the object64_a and
// object104_a constructors and the destructor of an array of 20-byte text records. The
// counted-string routines that the split calls are host models of their descriptions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace {

constexpr uint32_t kSplit = 0x3b1b0, kRecordCopy = 0x3a7e0, kObject64Construct = 0x3a870,
                   kObject104Construct = 0x3f6f0, kElem20Destroy = 0x3f680;
constexpr uint32_t kFind = 0x21f90, kLeft = 0x26830, kMid = 0x26880, kAssign = 0x948f0, kStringDestroy = 0x12000,
                   kConstructText = 0x114a0, kBaseConstruct = 0x13300, kPair20Destroy = 0x8daf0;
constexpr uint32_t kEmptyText = 0x2298a8;

class SplitTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        WriteWideText(kEmptyText, u"");
        // find (text, from end), ret 8: the index of the first or last occurrence, or -1.
        Fake(kFind, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            std::u16string s = Str(c->ecx), t = ReadWideText(a[0]);
            size_t at = a[1] ? s.rfind(t) : s.find(t);
            return at == std::u16string::npos ? 0xFFFFFFFFu : static_cast<uint32_t>(at);
        }));
        // left (result, n), ret 8, and mid (result, start, n), ret 12: clamped to the string.
        Fake(kLeft, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            std::u16string s = Str(c->ecx);
            Build(a[0], s.substr(0, std::min<size_t>(a[1], s.size())));
            calls.push_back("left");
            return a[0];
        }));
        Fake(kMid, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            std::u16string s = Str(c->ecx);
            size_t start = std::min<size_t>(a[1], s.size());
            Build(a[0], s.substr(start, std::min<size_t>(static_cast<int32_t>(a[2]) < 0 ? 0 : a[2], s.size() - start)));
            calls.push_back("mid");
            return a[0];
        }));
        Fake(kAssign, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            Build(c->ecx, Str(a[0]));
            assigned_from.push_back(a[0]);
            return c->ecx;
        }));
        Fake(kStringDestroy, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
            destroyed.push_back(c->ecx);
            WriteWords(c->ecx, {0, 0, 0});
            return 0u;
        }));
    }
    std::u16string Str(uint32_t s) { return ReadGuestU32(s + 4) ? ReadWideText(ReadGuestU32(s)) : u""; }
    void Build(uint32_t s, const std::u16string& t) {
        if (t.empty()) {
            WriteWords(s, {0, 0, 0});
            return;
        }
        uint32_t data = AllocData(2 * static_cast<uint32_t>(t.size() + 1));
        WriteWideText(data, t);
        uint32_t n = static_cast<uint32_t>(t.size() + 1);
        WriteWords(s, {data, n, n});
    }
    uint32_t NewString(const std::u16string& t) {
        uint32_t s = AllocData(12);
        Build(s, t);
        return s;
    }
    // An exception leaving the call in progress: the search runs the host unwind actions
    // on the chain as the exception glue runs them, then the guest path ends at the host.
    [[noreturn]] void PassException(GuestContext* c) {
        const uint32_t record = AllocData(32);
        WriteWords(record, {0xE06D7363, 1, 0, 0, 3, 0x19930520, 0, AllocData(16)});
        for (uint32_t reg = ReadGuestU32(c->fs_base); reg != 0xFFFFFFFF; reg = ReadGuestU32(reg)) {
            if (ReadGuestU32(reg + 4) != 0x10fe0) continue;
            const uint32_t esp = c->esp;
            c->esp -= 20;
            WriteWords(c->esp, {0xFE00FFF4, record, reg, 0, 0});
            LookupGuestFunction(0x10fe0)(c);
            c->esp = esp;
        }
        throw GuestThrowReachedHost{record, 0, 0};
    }
    // Runs the routine until the exception reaches the host; the catching frame would
    // reset the chain, so the test does.
    void CallUntilThrow(uint32_t routine, uint32_t self, std::initializer_list<uint32_t> args) {
        PrepareCall(args);
        ctx.ecx = self;
        try {
            LookupGuestFunction(routine)(&ctx);
            ADD_FAILURE() << "returned";
        } catch (const GuestThrowReachedHost&) {
        }
        WriteGuestU32(kpcr, 0xFFFFFFFF);
    }
    std::vector<std::string> calls;
    std::vector<uint32_t> assigned_from, destroyed;
};

TEST_F(SplitTest, SplitsAtTheFirstOrLastSeparator) {
    struct Row {
        std::u16string text, separator;
        uint32_t from_end, found;
        std::u16string left, right;
    };
    const Row rows[] = {
        {u"k=v", u"=", 0, 1, u"k", u"v"},
        {u"a=b=c", u"=", 0, 1, u"a", u"b=c"},
        {u"a=b=c", u"=", 7, 1, u"a=b", u"c"},
        {u"x::y::z", u"::", 1, 1, u"x::y", u"z"},
        {u"=lead", u"=", 0, 1, u"", u"lead"},
        {u"abc", u"=", 0, 0, u"old left", u"old right"},
    };
    for (const Row& r : rows) {
        uint32_t left = NewString(u"old left"), right = NewString(u"old right");
        destroyed.clear();
        const uint32_t text = NewString(r.text), separator = NewString(r.separator);
        EXPECT_EQ(CallThiscall(kSplit, text, {separator, left, right, r.from_end}), r.found);
        EXPECT_EQ(Str(left), r.left) << std::string(r.text.begin(), r.text.end());
        EXPECT_EQ(Str(right), r.right);
        // Each part's temporary is destroyed after its assignment.
        EXPECT_EQ(destroyed.size(), r.found ? 2u : 0u);
        if (r.found) EXPECT_EQ(destroyed, assigned_from);
        assigned_from.clear();
    }
}

TEST_F(SplitTest, ZeroOutStringsSkipTheirPartAndAnEmptySeparatorIsTheEmptyText) {
    const uint32_t text = NewString(u"k=v"), equals = NewString(u"=");
    EXPECT_EQ(CallThiscall(kSplit, text, {equals, 0, 0, 0}), 1u);
    EXPECT_TRUE(calls.empty());
    uint32_t right = NewString(u"old");
    const uint32_t again = NewString(u"k=v"), again_equals = NewString(u"=");
    EXPECT_EQ(CallThiscall(kSplit, again, {again_equals, 0, right, 0}), 1u);
    EXPECT_EQ(calls, std::vector<std::string>{"mid"});
    EXPECT_EQ(Str(right), u"v");
    // A separator of count 0 keeps a stale pointer to "=": the empty text is searched,
    // found at 0 from the front, and the right part is the whole string.
    uint32_t separator = AllocData(12);
    uint32_t stale = AllocData(8);
    WriteWideText(stale, u"=");
    WriteWords(separator, {stale, 0, 2});
    uint32_t left = NewString(u"old");
    EXPECT_EQ(CallThiscall(kSplit, NewString(u"k=v"), {separator, left, right, 0}), 1u);
    EXPECT_EQ(Str(left), u"");
    EXPECT_EQ(Str(right), u"k=v");
}

// An exception leaving a part's assignment destroys that part's temporary (the part of
// the text it holds); the left part's was destroyed on its normal path before.
TEST_F(SplitTest, AnExceptionLeavingAnAssignmentDestroysThePartsTemporary) {
    std::vector<std::u16string> destroyed_texts;
    Fake(kStringDestroy, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
        destroyed_texts.push_back(Str(c->ecx));
        WriteWords(c->ecx, {0, 0, 0});
        return 0u;
    }));
    for (int failing : {0, 1}) {
        SCOPED_TRACE(failing);
        int assigns = 0;
        Fake(kAssign, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
            if (assigns++ == failing) PassException(c);
            Build(c->ecx, Str(a[0]));
            return c->ecx;
        }));
        destroyed_texts.clear();
        const uint32_t text = NewString(u"key=value");
        CallUntilThrow(kSplit, text, {NewString(u"="), NewString(u"l"), NewString(u"r"), 0});
        const std::vector<std::u16string> expected =
            failing == 0 ? std::vector<std::u16string>{u"key"} : std::vector<std::u16string>{u"key", u"value"};
        EXPECT_EQ(destroyed_texts, expected);
    }
}

TEST_F(SplitTest, RecordCopyCopiesFiveStringsInOrder) {
    std::vector<std::pair<uint32_t, uint32_t>> copies;
    std::vector<uint32_t> returns;
    Fake(0x1a7a0, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        copies.push_back({c->ecx, a[0]});
        returns.push_back(ReadGuestU32(c->esp));
        Build(c->ecx, Str(a[0]));
        return c->ecx;
    }));
    uint32_t source = AllocData(60), copy = AllocData(60);
    std::vector<std::u16string> texts = {u"one", u"", u"three", u"", u"five"};
    for (uint32_t k = 0; k < 5; ++k) Build(source + 12 * k, texts[k]);
    EXPECT_EQ(CallThiscall(kRecordCopy, copy, {source}), copy);
    ASSERT_EQ(copies.size(), 5u);
    for (uint32_t k = 0; k < 5; ++k) {
        EXPECT_EQ(copies[k], std::make_pair(copy + 12 * k, source + 12 * k));
        EXPECT_EQ(Str(copy + 12 * k), texts[k]);
    }
    EXPECT_EQ(ReadGuestU32(copy + 12 + 4), 0u);  // an empty string stays count 0
    // Each copy returns to its own place inside the routine, in order (the stack dump
    // names the routine; the next routine begins at 0x3a870).
    for (uint32_t k = 0; k < 5; ++k) {
        EXPECT_GT(returns[k], kRecordCopy);
        EXPECT_LT(returns[k], kObject64Construct);
        if (k > 0) EXPECT_GT(returns[k], returns[k - 1]);
    }
}

// When copy k throws, the strings 0..k-1 already built are destroyed, the last built
// first; the failing one was never built.
TEST_F(SplitTest, AFailingRecordCopyDestroysTheStringsAlreadyBuilt) {
    uint32_t source = AllocData(60);
    for (uint32_t k = 0; k < 5; ++k) Build(source + 12 * k, std::u16string(k + 1, static_cast<char16_t>(u'a' + k)));
    for (uint32_t failing = 0; failing < 5; ++failing) {
        SCOPED_TRACE(failing);
        uint32_t copies = 0;
        Fake(0x1a7a0, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
            if (copies++ == failing) PassException(c);
            Build(c->ecx, Str(a[0]));
            return c->ecx;
        }));
        uint32_t copy = AllocData(60);
        destroyed.clear();
        CallUntilThrow(kRecordCopy, copy, {source});
        std::vector<uint32_t> expected;
        for (uint32_t k = failing; k-- > 0;) expected.push_back(copy + 12 * k);
        EXPECT_EQ(destroyed, expected);
    }
}

TEST_F(SplitTest, SmallConstructorsAndTheTextRecordArrayDestructor) {
    // object64_a: both vtables and the string at +52; +44 and +48 untouched.
    std::vector<std::pair<uint32_t, uint32_t>> built;
    Fake(kConstructText, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        built.push_back({c->ecx, a[0]});
        return c->ecx;
    }));
    uint32_t object = AllocData(64);
    WriteWords(object + 44, {0x44444444, 0x48484848});
    uint32_t text = AllocData(16);
    WriteWideText(text, u"Name");
    EXPECT_EQ(CallThiscall(kObject64Construct, object, {text}), object);
    EXPECT_EQ(ReadGuestU32(object), 0x234358u);
    EXPECT_EQ(ReadWords(object + 40, 3), (std::vector<uint32_t>{0x234350, 0x44444444, 0x48484848}));
    EXPECT_EQ(built, (std::vector<std::pair<uint32_t, uint32_t>>{{object + 52, text}}));

    // object104_a: 0 touches nothing; memory gets the base part and the class's vtable.
    std::vector<uint32_t> bases;
    Fake(kBaseConstruct, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
        bases.push_back(c->ecx);
        WriteWords(c->ecx, {0x229f60});
        return c->ecx;
    }));
    EXPECT_EQ(CallCdecl(kObject104Construct, {0}), 0u);
    EXPECT_TRUE(bases.empty());
    uint32_t memory = AllocData(104);
    EXPECT_EQ(CallCdecl(kObject104Construct, {memory}), memory);
    EXPECT_EQ(bases, std::vector<uint32_t>{memory});
    EXPECT_EQ(ReadGuestU32(memory), 0x234e88u);

    // The 20-byte record array: each record's string destroyed, storage freed, zeroed.
    std::vector<uint32_t> pairs_destroyed;
    Fake(kPair20Destroy, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
        pairs_destroyed.push_back(c->ecx);
        return 0u;
    }));
    uint32_t allocator = ReadGuestU32(0x2961a0);
    uint32_t block = CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {60, 0});
    uint32_t array = MakeArray(block, 3, 3);
    CallThiscall(kElem20Destroy, array);
    EXPECT_EQ(pairs_destroyed, (std::vector<uint32_t>{block, block + 20, block + 40}));
    EXPECT_EQ(ReadWords(array, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(heap_blocks.count(block), 0u);
    EXPECT_TRUE(asserts.empty());
    // Already empty: nothing freed.
    size_t frees = allocator_calls.size();
    CallThiscall(kElem20Destroy, MakeArray(0, 0, 0));
    for (size_t k = frees; k < allocator_calls.size(); ++k) EXPECT_NE(allocator_calls[k].slot, 2);
    // No records but storage kept (the removal of none leaves it): the destructor itself
    // frees the block through slot 2 and clears the record, max included.
    uint32_t kept = CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {80, 0});
    uint32_t idle = MakeArray(kept, 0, 4);
    frees = allocator_calls.size();
    CallThiscall(kElem20Destroy, idle);
    ASSERT_EQ(allocator_calls.size(), frees + 1);
    EXPECT_EQ(allocator_calls[frees].slot, 2);
    EXPECT_EQ(allocator_calls[frees].block, kept);
    EXPECT_EQ(ReadWords(idle, 3), (std::vector<uint32_t>{0, 0, 0}));
}

}  // namespace
