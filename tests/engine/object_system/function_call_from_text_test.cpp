// Calling a function from command text, over fake functions and parameters: each
// parameter imports a decimal number (or, as an object reference, is filled by the
// executor) and records its destruction; the object's slot 4 records each call.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "object_fakes.h"
#include "runtime/kit/kit.h"

namespace {

// Runs one guest routine that takes a line of command text, finds the named function on an object,
// builds a parameter frame on the stack and calls the function through the object's vtable.
// Functions and parameters are hand-laid records that Function builds and registers, and the fakes
// look them up in members, functions and references. Run passes in the line; calls, logs, zeroes
// and destroyed then show what happened. The frame is gone once the routine returns, so its words
// are copied during the call.
constexpr uint32_t kCallFromText = 0x39960, kBadParameterEntry = 0x39b2d, kUnwindFunclet = 0x39be3;
constexpr uint32_t kGameStarted = 0x2c5128;

struct FunctionCallFromTextTest : ObjectSystemFixture {
    struct Call {
        // guard is the word at kpcr while the function runs. A test measures from it to find how
        // much stack the frame took.
        uint32_t function, frame, zero, guard;
        std::vector<uint32_t> values;
    };
    std::vector<Call> calls;
    std::vector<RecordedCall> logs, zeroes;
    std::vector<uint32_t> destroyed;
    std::map<uint32_t, uint32_t> members;  // name index -> member
    std::set<uint32_t> functions, references;
    uint32_t object = 0, object_vtable = 0, property_vtable = 0, executor_class = 0x1c1a5500;
    uint32_t frame_words = 0;

    void SetUp() override {
        ObjectSystemFixture::SetUp();
        // Any non-zero word will do here; with 0 the routine calls nothing and returns 0.
        WriteWords(kGameStarted, {0x2b2b});
        // Copies the next word and moves the caller's text pointer past it. The limit counts the
        // terminator: a buffer of 4 takes at most 3 characters. The result is 0 when only blanks
        // are left.
        Fake(0x31160, Cdecl(4, [this](GuestContext*, const std::vector<uint32_t>& a) {  // parse_token
            uint32_t t = ReadGuestU32(a[0]), n = 0;
            while (ReadGuestU16(t) == ' ') t += 2;
            for (; ReadGuestU16(t) != 0 && ReadGuestU16(t) != ' ' && n + 1 < a[2]; t += 2, ++n)
                WriteGuestU16(a[1] + 2 * n, ReadGuestU16(t));
            WriteGuestU16(a[1] + 2 * n, 0);
            WriteGuestU32(a[0], t);
            return n != 0 ? 1u : 0u;
        }));
        Fake(0x30ff0, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>& a) {  // skip blanks
            uint32_t t = ReadGuestU32(a[0]);
            while (ReadGuestU16(t) == ' ') t += 2;
            WriteGuestU32(a[0], t);
            return 0u;
        }));
        Fake(0x35ea0, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {  // object_find_member
            EXPECT_EQ(c->ecx, object);
            EXPECT_EQ(a[1], 0u);
            return members.count(a[0]) ? members[a[0]] : 0u;
        }));
        // This fake and the next return the record itself if it is registered as the kind asked
        // for, otherwise 0, so a test decides by registration what counts as a function or an
        // object reference.
        Fake(0x19ba0, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            return functions.count(a[0]) ? a[0] : 0u;
        }));
        Fake(0x368d0, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            return references.count(a[0]) ? a[0] : 0u;
        }));
        // Compares the class stored at offset 36 with the one asked for; asking for 0 matches
        // anything.
        Fake(0x11c60, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {  // class_is_a
            return ReadGuestU32(c->ecx + 36) == a[0] || a[0] == 0 ? 1u : 0u;
        }));
        // Clears the memory for real as well as recording it, because tests expect 0 in parameters
        // that the text did not fill.
        Fake(0x139e0, [this](GuestContext* c) {  // mem_zero
            uint32_t d = ReadGuestU32(c->esp + 4), n = ReadGuestU32(c->esp + 8);
            zeroes.push_back({ReadGuestU32(c->esp), {d, n}});
            std::memset(GuestPtr(d), 0, n);
            c->eax = 0;
            c->esp += 4;
        });
        // The size comes in eax. The return address is copied to the lowered stack and popped
        // there, so the caller goes on with esp exactly eax bytes lower. Without the move the
        // frame would overlap words still in use.
        Fake(0x18fb80, [](GuestContext* c) {  // the stack probe
            uint32_t ret = ReadGuestU32(c->esp);
            c->esp -= c->eax;
            WriteGuestU32(c->esp, ret);
            c->esp += 4;
        });
        // The iterator is two words, the owner and the current field. It starts from the list head
        // at offset 56, and the next fake follows the link at offset 44 of each field.
        Fake(0x16770, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {  // field_iterator_begin
            WriteWords(c->ecx, {a[0], ReadGuestU32(a[0] + 56)});
            return c->ecx;
        }));
        Fake(0x154d0, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {  // field_iterator_next
            WriteGuestU32(c->ecx + 4, ReadGuestU32(ReadGuestU32(c->ecx + 4) + 44));
            return c->ecx;
        }));
        // The arguments are fixed, and the returned address needs no text behind it, because the
        // log fake records it without reading it.
        Fake(0x318d0, Cdecl(3, [](GuestContext*, const std::vector<uint32_t>& a) {
            EXPECT_EQ(a, (std::vector<uint32_t>{0x234018, 0x29644c, 0}));
            return 0x1f5f0000u;
        }));
        Fake(0x2f910, Recorder(4, &logs));
        // Property slot 34 imports a decimal number; slot 38 records the value's address.
        property_vtable = AllocData(4 * 40);
        // Reads digits into the word at a[1] and returns the position after them, or 0 if there
        // were none. For "12" the value goes from 1 to 1 * 10 + 2.
        WriteGuestU32(property_vtable + 4 * 34, FakeAt(Stdcall(3, [](GuestContext*, const std::vector<uint32_t>& a) {
            uint32_t t = a[0], v = 0, digits = 0;
            for (; ReadGuestU16(t) >= '0' && ReadGuestU16(t) <= '9'; t += 2, ++digits) v = v * 10 + ReadGuestU16(t) - '0';
            EXPECT_EQ(a[2], 1u);
            if (digits == 0) return 0u;
            WriteGuestU32(a[1], v);
            return t;
        })));
        WriteGuestU32(property_vtable + 4 * 38, FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            destroyed.push_back(a[0]);
            return 0u;
        })));
        object_vtable = AllocData(4 * 8);
        // Reads the parameter words at the moment of the call. A null frame is left alone, and
        // frame_words says how many to read.
        WriteGuestU32(object_vtable + 4 * 4, FakeAt(Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
            Call call{a[0], a[1], a[2], ReadGuestU32(kpcr), {}};
            for (uint32_t i = 0; a[1] && i < frame_words; ++i) call.values.push_back(ReadGuestU32(a[1] + 4 * i));
            calls.push_back(call);
            return 0u;
        })));
        object = AllocData(40);
        WriteWords(object, {object_vtable});
    }
    struct Param {
        uint32_t flags;
        bool reference = false;
        uint32_t offset = ~0u;  // in the frame; by default 4 bytes each in order
    };
    // A function with the given fields.
    uint32_t Function(std::u16string_view name, uint32_t flags, std::vector<Param> fields, uint32_t frame_size) {
        // The name index goes at offset 32, the flags at 112 and the frame size, as 16 bits, at
        // 122.
        uint32_t f = AllocData(128);
        uint32_t name_index = AddName(name);
        WriteWords(f + 32, {name_index});
        WriteWords(f + 112, {flags});
        WriteGuestU16(f + 122, static_cast<uint16_t>(frame_size));
        // Holds the address where the next link belongs: first the list head in the function, then
        // offset 44 of the parameter just added. The 0 written after the loop ends the list, and
        // makes it empty when there are no fields.
        uint32_t next_slot = f + 56;
        for (size_t i = 0; i < fields.size(); ++i) {
            uint32_t p = AllocData(96);
            WriteWords(p, {property_vtable});
            WriteWords(p + 32, {AddName(u"P" + Digits(static_cast<uint32_t>(i)))});
            WriteWords(p + 60, {fields[i].flags});
            WriteWords(p + 72, {fields[i].offset != ~0u ? fields[i].offset : 4 * static_cast<uint32_t>(i)});
            // The class an executor must have to fill this parameter when it is an object
            // reference.
            WriteWords(p + 92, {executor_class});
            if (fields[i].reference) references.insert(p);
            WriteGuestU32(next_slot, p);
            next_slot = p + 44;
        }
        WriteGuestU32(next_slot, 0);
        members[name_index] = f;
        functions.insert(f);
        return f;
    }
    // Allocates two bytes per character and two for the terminator. 0x1d0d0d01 is the device,
    // which failed reads are expected to log to.
    uint32_t Run(std::u16string_view line, uint32_t executor = 0) {
        uint32_t text = AllocData(2 * static_cast<uint32_t>(line.size()) + 2);
        WriteWideText(text, line);
        return CallThiscall(kCallFromText, object, {text, 0x1d0d0d01, executor});
    }
};

TEST_F(FunctionCallFromTextTest, FindsOnlyFunctionsCallableFromText) {
    // 0x1ff has every bit below 0x200 but not 0x200 itself, the one that lets text call a
    // function. Open has that bit alone.
    Function(u"Hidden", 0x1ff, {}, 0);
    uint32_t open = Function(u"Open", 0x200, {}, 0);
    // Gives three ways to find nothing: a name with no member, a word that is no name, and a line
    // of blanks. Each must return 0.
    AddName(u"Nothing");
    EXPECT_EQ(Run(u"Hidden"), 0u);
    EXPECT_EQ(Run(u"Nothing 1"), 0u);
    EXPECT_EQ(Run(u"Unknown"), 0u);
    EXPECT_EQ(Run(u"   "), 0u);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(Run(u"Open"), 1u);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].function, open);
    EXPECT_EQ(calls[0].frame, 0u);  // no parameters, no frame
    // A function without a frame that claims a parameter is called without reading it.
    Function(u"Bare", 0x200, {{0x80}}, 0);
    EXPECT_EQ(Run(u"Bare 5"), 1u);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].frame, 0u);
    EXPECT_TRUE(destroyed.empty());
    // Removes the call to Bare, so a count of 1 after the next run means that nothing was called.
    calls.pop_back();
    WriteWords(kGameStarted, {0});
    EXPECT_EQ(Run(u"Open"), 0u);
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(FunctionCallFromTextTest, ReadsParametersAndTheExecutorFillsTheFirst) {
    // The executor takes the first parameter, and 12 and 34 go to the next two. The third is
    // optional through bit 0x10 but has text, so it is read. The fourth carries 0x400, marking the
    // return value, and the walk stops before the fifth.
    uint32_t f = Function(u"Give", 0x3200, {{0x80, true}, {0x80}, {0x90}, {0x480}, {0x80}}, 20);
    frame_words = 5;
    uint32_t executor = AllocData(40);
    WriteWords(executor + 36, {executor_class});
    EXPECT_EQ(Run(u"Give 12 34", executor), 1u);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].function, f);
    EXPECT_EQ(calls[0].zero, 0u);
    EXPECT_EQ(calls[0].guard - calls[0].frame, 24u);  // 20 bytes rounded up to 8, just below the guard
    EXPECT_EQ(calls[0].values, (std::vector<uint32_t>{executor, 12, 34, 0, 0}));  // the return value ends the list
    ASSERT_EQ(zeroes.size(), 1u);
    EXPECT_EQ(zeroes[0].args, (std::vector<uint32_t>{calls[0].frame, 20}));
    // Three parameters are destroyed, in list order; the words at 12 and 16, from the return value
    // on, are not.
    EXPECT_EQ(destroyed, (std::vector<uint32_t>{calls[0].frame, calls[0].frame + 4, calls[0].frame + 8}));
    EXPECT_TRUE(logs.empty());

    // An executor of another class: the text fills the first parameter, the optional third ends the list.
    calls.clear();
    destroyed.clear();
    // The class no longer matches, so the text starts at the first parameter. Nothing is left for
    // the third, which is optional, so the call goes ahead. That parameter is still destroyed,
    // which makes three.
    WriteWords(executor + 36, {0x77});
    EXPECT_EQ(Run(u"Give 5 6", executor), 1u);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].values, (std::vector<uint32_t>{5, 6, 0, 0, 0}));
    EXPECT_EQ(destroyed.size(), 3u);
}

// The executor stands only for a first parameter that is an object reference: a plain first
// parameter and a reference in second place both come from the text.
TEST_F(FunctionCallFromTextTest, TheExecutorFillsOnlyAFirstObjectReference) {
    Function(u"Pair", 0x200, {{0x80}, {0x80, true}}, 8);
    frame_words = 2;
    uint32_t executor = AllocData(40);
    WriteWords(executor + 36, {executor_class});
    EXPECT_EQ(Run(u"Pair 3 4", executor), 1u);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].values, (std::vector<uint32_t>{3, 4}));

    // The executor goes to the parameter's own offset in the frame.
    calls.clear();
    // The reference comes first in the list but lies at offset 4, and the number lies at offset 0,
    // so the values read 9 and then the executor.
    Function(u"Swap", 0x200, {{0x80, true, 4}, {0x80, false, 0}}, 8);
    EXPECT_EQ(Run(u"Swap 9", executor), 1u);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].values, (std::vector<uint32_t>{9, executor}));
}

TEST_F(FunctionCallFromTextTest, AParameterThatCannotBeReadIsReportedAndNothingIsCalled) {
    // 0x80 with 0x6f is 0xef, every bit of the low byte except 0x10, so the second parameter stays
    // required.
    uint32_t f = Function(u"Take", 0x200, {{0x80}, {0x80 | 0x6f}}, 8);  // flags besides 0x10 do not make it optional
    // The result is 1 although nothing was called: the function was found, and the failure goes to
    // the log.
    EXPECT_EQ(Run(u"Take 7"), 1u);
    EXPECT_TRUE(calls.empty());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args[0], 0x1d0d0d01u);
    EXPECT_EQ(logs[0].args[1], 0x1f5f0000u);
    EXPECT_EQ(ReadWideText(logs[0].args[2]), u"Take");
    EXPECT_EQ(ReadWideText(logs[0].args[3]), u"P1");
    // Both parameters are destroyed, including the one that could not be read, as the whole frame
    // was zeroed beforehand.
    EXPECT_EQ(destroyed.size(), 2u);

    // The message entry: frame complete, the iterator on the parameter.
    logs.clear();
    destroyed.clear();
    uint32_t frame_base = kStackTop - 0x800, params = AllocData(8);
    PrepareCall({});
    ctx.ebp = frame_base;
    // Leaves room for 0x90 bytes of locals and three saved registers. The exit restores from here,
    // and the second word must come back in esi.
    ctx.esp = frame_base - 0x90 - 12;
    WriteGuestU32(frame_base, 0xebeb0000);  // the caller's ebp
    WriteGuestU32(frame_base + 4, 0x39bff);
    WriteGuestU32(frame_base + 12, 0x1d0d0d02);
    WriteWords(ctx.esp, {0xd1d10001, 0x51510001, 0xb0b00001});
    // 0xffffffff marks the end of the handler chain, and the guard entered next becomes its first
    // link. The exit path needs that guard in place to leave it.
    WriteGuestU32(kpcr, 0xffffffff);
    guest::HostGuardEnter(&ctx, 0x233fe0, 0x22a69c, object);
    // Fills the iterator with the function and its second parameter, reached from the head at
    // offset 56 through one link at 44. That is why the report names P1.
    WriteWords(frame_base - 0x18, {f, ReadGuestU32(ReadGuestU32(f + 56) + 44)});
    ctx.esi = object;
    ctx.edi = f;
    ctx.ebx = params;
    LookupGuestFunction(kBadParameterEntry)(&ctx);
    EXPECT_EQ(ctx.eax, 1u);
    EXPECT_EQ(ctx.ebp, 0xebeb0000u);
    EXPECT_EQ(ctx.esi, 0x51510001u);
    // 8 bytes for the saved ebp and the return address, then 12 for the three arguments the
    // routine pops.
    EXPECT_EQ(ctx.esp, frame_base + 8 + 12);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args[0], 0x1d0d0d02u);
    EXPECT_EQ(ReadWideText(logs[0].args[3]), u"P1");
    EXPECT_EQ(destroyed, (std::vector<uint32_t>{params, params + 4}));
}

TEST_F(FunctionCallFromTextTest, UnwindFuncletNamesTheObject) {
    uint32_t frame = kStackTop - 0x400;
    // The funclet takes the object from the frame at -0x1c to name it in the second history line.
    WriteGuestU32(frame - 0x1c, object);
    EnterUntilThrow(kUnwindFunclet, frame, frame - 0x40);
    ASSERT_GE(history.size(), 2u);
    EXPECT_EQ(history[0].args[1], 0x233fe0u);
    EXPECT_EQ(history[1].args[0], 0x22a69cu);
}

// An exception passing the routine appends its name and the object's full name.
TEST_F(FunctionCallFromTextTest, AnExceptionPassingNamesTheRoutineAndTheObject) {
    // Plays the exception from inside the routine, while its guard is open. Returning 0 afterwards
    // means no name was read, so the run ends with 0.
    Fake(0x31160, Cdecl(4, [this](GuestContext* c, const std::vector<uint32_t>&) {  // parse_token
        PassHostGuards(c);
        return 0u;
    }));
    EXPECT_EQ(Run(u"Open"), 0u);
    ExpectLines(history, {{0x229994, 0x233fe0}, {0x22a69c}});
    // The second line's argument is a text, so it is compared by content and not by address.
    EXPECT_EQ(ReadWideText(history[1].args[1]), Digits(object));
}

}  // namespace
