// Script calls from bytecode: the three ways to run, arguments evaluated into the callee's
// locals, out parameters copied back from the last to the first, and the callee's locals
// destroyed.
#include <gtest/gtest.h>

#include <cstring>

#include "script_fixture.h"
#include "runtime/kit/kit.h"

namespace {

// Runs the guest's script call routine against hand-built functions, properties and bytecode
// frames, and records what it calls. The routine evaluates the caller's argument expressions up to
// the byte 0x16 into a zeroed locals area, runs a bytecode body, a native or neither, copies out
// parameters back and destroys locals. Every outside step is a fake that appends to a vector here,
// so a test checks order and addresses after the call. Tests build the properties first, then the
// function that links them, then the caller's frame. The later entry tests start inside the
// routine, with its stack frame written by hand.
class CallTest : public ScriptFixture {
protected:
    static constexpr uint32_t kCall = 0x26d80, kVariableAddress = 0x2c2ee8;
    static constexpr uint32_t kTraceEnabled = 0x3850b0, kTraceStack = 0x385134;

    // `value` is read from the source at the moment of the copy, so it stays valid after the
    // callee's locals are gone.
    struct Copy { uint32_t property, destination, source, value; };

    void SetUp() override {
        ScriptFixture::SetUp();
        // The trace switch and stack as the image holds them: guest memory outlives a case,
        // and a stack left holding a block of an earlier case's heap would be grown here.
        WriteGuestU32(kTraceEnabled, 0);
        WriteWords(kTraceStack, {0, 0, 0});
        WriteWideText(0x2298a8, u"");
        WriteWideText(0x22fb3c, u"->");
        Fake(0x35e50, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 1u; }));
        // Names are looked up by the object asked, taken from ecx. One without an entry gets the
        // empty text written above.
        Fake(0x36be0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 auto it = names.find(c->ecx);
                 return it != names.end() ? it->second : 0x2298a8u;
             }));
        uint32_t hook = FakeAt(Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            hooks.push_back({c->ecx, a[0], a[1], a[2]});
            return hook_answer;
        }));
        object_vtable_ = AllocData(16 * 4);
        // Each slot gets its own bad address, so a call through a slot other than the hook's
        // cannot pass for the hook, and the low digits tell which slot it was.
        for (uint32_t i = 0; i < 16; ++i) WriteGuestU32(object_vtable_ + 4 * i, 0xBAD30000 + i);
        WriteGuestU32(object_vtable_ + 6 * 4, hook);
        // The copy really moves the word as well as recording it, so a test can also check the
        // caller's variable. It pops 12 bytes: the return address and two arguments.
        uint32_t copy = FakeAt([this](GuestContext* c) {
            uint32_t destination = ReadGuestU32(c->esp + 4), source = ReadGuestU32(c->esp + 8);
            out_copies.push_back({c->ecx, destination, source, ReadGuestU32(source)});
            WriteGuestU32(destination, ReadGuestU32(source));
            c->esp += 12;
        });
        uint32_t destroy = FakeAt([this](GuestContext* c) {
            destroyed.push_back({c->ecx, ReadGuestU32(c->esp + 4)});
            c->esp += 8;
        });
        property_vtable_ = AllocData(40 * 4);
        // Slot 37 copies a value and slot 38 destroys one, both called on the property. The other
        // slots are left unset because the call routine needs only these two from a property.
        WriteGuestU32(property_vtable_ + 37 * 4, copy);
        WriteGuestU32(property_vtable_ + 38 * 4, destroy);
        // The native leaves the frame's code pointer alone, so any movement a test sees comes from
        // the call routine.
        native = FakeAt([this](GuestContext* c) {
            natives.push_back({c->ecx, ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8), ReadGuestU32(c->esp)});
            c->esp += 12;
        });
    }
    uint32_t Object() {
        uint32_t o = AllocData(64);
        WriteGuestU32(o, object_vtable_);
        return o;
    }
    // A function of `size` bytes of locals whose fields are `props` (in order) and whose
    // body is `code`.
    uint32_t Function(const std::vector<uint8_t>& code, uint32_t size, const std::vector<uint32_t>& props,
                      uint32_t flags = 0, uint32_t native_number = 0, uint32_t handler = 0x21c50) {
        uint32_t f = AllocData(132), bytes = AllocData(static_cast<uint32_t>(code.size()) + 8);
        if (!code.empty()) WriteBytes(bytes, code.data(), code.size());
        WriteGuestU32(f + 32, 0x160);
        WriteGuestU32(f + 60, size);
        WriteGuestU32(f + 72, bytes);
        WriteGuestU32(f + 112, flags);
        WriteGuestU16(f + 116, native_number);
        WriteGuestU16(f + 124, 0xFFFF);
        WriteGuestU32(f + 128, handler);
        WriteGuestU32(f + 56, 0);    // no fields
        WriteGuestU32(f + 108, 0);   // nor a destruction chain until a test links one
        for (size_t i = 0; i < props.size(); ++i) {
            if (i == 0) WriteGuestU32(f + 56, props[0]);
            WriteGuestU32(props[i] + 44, i + 1 < props.size() ? props[i + 1] : 0);
        }
        return f;
    }
    // `offset` is the value's place in the locals area. Flag 0x80 marks a parameter and 0x100 an
    // out one, so 0x180 is an out parameter and 0 a plain local.
    uint32_t Property(uint32_t offset, uint32_t flags) {
        uint32_t p = AllocData(100);
        WriteGuestU32(p, property_vtable_);
        WriteGuestU32(p + 60, flags);
        WriteGuestU32(p + 72, offset);
        return p;
    }
    // This chain runs from +108 of the function through +84 of each property, apart from the field
    // list, so a test can pick which values are destroyed and in which order.
    void ChainDestroy(uint32_t fn, const std::vector<uint32_t>& props) {
        WriteGuestU32(fn + 108, props.empty() ? 0 : props[0]);
        for (size_t i = 0; i < props.size(); ++i) WriteGuestU32(props[i] + 84, i + 1 < props.size() ? props[i + 1] : 0);
    }
    // The call with the stack below its arguments holding 0x77777777, marked once the call
    // is set up (the call forms fill that stack afresh).
    void CallOverMarkedStack(uint32_t self, std::initializer_list<uint32_t> args) {
        PrepareCall(args);
        const uint32_t entry_esp = ctx.esp;
        // The callee's locals are taken from this stretch of stack. With the marker in place, a
        // zero found there was written by the routine and was not left over by chance.
        for (uint32_t at = kStackTop - 0x800; at < entry_esp; at += 4) WriteGuestU32(at, 0x77777777);
        ctx.ecx = self;
        LookupGuestFunction(kCall)(&ctx);
        // The routine pops its own arguments: with three of them, esp ends 4 + 12 bytes above its
        // entry value.
        EXPECT_EQ(ctx.esp, entry_esp + 4 + 4 * static_cast<uint32_t>(args.size()));
    }
    // An argument expression that writes `value` and, as a variable does, names `variable`.
    uint32_t Argument(uint32_t value, uint32_t variable) {
        // The frame is at esp + 4 and the result address at esp + 8. With `variable` 0 the shared
        // variable address is left untouched, so whatever it held before stays in it.
        return FakeAt([this, value, variable](GuestContext* c) {
            uint32_t result = ReadGuestU32(c->esp + 8);
            arguments.push_back({c->ecx, result});
            if (result) WriteGuestU32(result, value);
            if (variable) {
                WriteGuestU32(variable, value);
                WriteGuestU32(kVariableAddress, variable);
            }
            c->esp += 12;
        });
    }

    // The members after `object` follow the hook's argument order, with the area before the frame.
    struct Hook { uint32_t object, function, area, frame; };
    struct Native { uint32_t object, frame, result, return_address; };
    std::vector<Hook> hooks;
    std::vector<Native> natives;
    std::vector<Copy> out_copies;
    std::vector<std::pair<uint32_t, uint32_t>> destroyed, arguments;
    std::map<uint32_t, uint32_t> names;
    // An answer of 0 leaves the native to run; 1 takes the call over.
    uint32_t hook_answer = 0, native = 0;

private:
    uint32_t object_vtable_ = 0, property_vtable_ = 0;
};

// The body changes b and c after the arguments are in, so the values copied back differ from those
// passed. The caller and the target are separate objects to show whose context evaluates the
// arguments.
TEST_F(CallTest, ArgumentsIntoParametersAndOutParametersBackLastFirst) {
    // Parameters: a (in, +0), b (out, +4), c (out, +8); a local d (+12).
    uint32_t a = Property(0, 0x80), b = Property(4, 0x180), c = Property(8, 0x180), d = Property(12, 0);
    // The body sets b and c, then returns the sum of the parameters.
    uint32_t body_locals = 0;
    SetSlot(0x40, FakeAt([&](GuestContext* ctx_) {
        uint32_t frame = ReadGuestU32(ctx_->esp + 4);
        // Word +16 of the callee's frame points to its locals; the tests find the area through it.
        body_locals = ReadGuestU32(frame + 16);
        WriteGuestU32(body_locals + 4, 0xB0B0);
        WriteGuestU32(body_locals + 8, 0xC0C0);
        ctx_->esp += 12;
    }));
    SetSlot(0x41, FakeAt([&](GuestContext* ctx_) {
        uint32_t frame = ReadGuestU32(ctx_->esp + 4), result = ReadGuestU32(ctx_->esp + 8);
        uint32_t l = ReadGuestU32(frame + 16);
        WriteGuestU32(result, ReadGuestU32(l) + ReadGuestU32(l + 4) + ReadGuestU32(l + 8) + ReadGuestU32(l + 12));
        ctx_->esp += 12;
    }));
    uint32_t fn = Function({0x40, 0x04, 0x41}, 16, {a, b, c, d});
    // The chain names d before b, against their order as fields, so the final check shows that
    // destruction follows the chain. Being on it does not stop b from being copied out first.
    ChainDestroy(fn, {d, b});
    uint32_t var_b = AllocData(4), var_c = AllocData(4);
    SetSlot(0x50, Argument(0x0A, 0));        // a constant
    SetSlot(0x51, Argument(0x0B, var_b));    // variables
    SetSlot(0x52, Argument(0x0C, var_c));
    uint32_t caller = Object(), target = Object();
    uint32_t frame = MakeFrame({0x50, 0x51, 0x52, 0x16, 0x99}, caller, 0), result = AllocData(4);
    CallOverMarkedStack(target, {frame, result, fn});
    // The code pointer has passed three arguments and the end byte 0x16, and stops before 0x99.
    EXPECT_EQ(Code(frame), CodeStart(frame) + 4);
    ASSERT_EQ(arguments.size(), 3u);
    for (auto [context, slot] : arguments) EXPECT_EQ(context, caller);   // in the caller's context
    // Each expression gets the parameter's own place in the locals as its result address, so the
    // value lands there without a second copy.
    EXPECT_EQ(arguments[1].second, arguments[0].second + 4);
    EXPECT_EQ(arguments[2].second, arguments[0].second + 8);
    EXPECT_EQ(body_locals, arguments[0].second);
    // The sum is 0x0A + 0xB0B0 + 0xC0C0 = 0x1717A. The stack under d held 0x77777777, so a local
    // that was not cleared would change it.
    EXPECT_EQ(ReadGuestU32(result), 0x0Au + 0xB0B0 + 0xC0C0 + 0);  // the local d started at zero
    ASSERT_EQ(out_copies.size(), 2u);
    EXPECT_EQ(out_copies[0].property, c);
    EXPECT_EQ(out_copies[0].destination, var_c);
    EXPECT_EQ(out_copies[0].value, 0xC0C0u);
    EXPECT_EQ(out_copies[1].property, b);
    EXPECT_EQ(ReadGuestU32(var_b), 0xB0B0u);
    EXPECT_EQ(destroyed, (std::vector<std::pair<uint32_t, uint32_t>>{{d, body_locals + 12}, {b, body_locals + 4}}));
}

TEST_F(CallTest, AnOutParameterGivenNoVariableCopiesNothingBack) {
    uint32_t a = Property(0, 0x80), b = Property(4, 0x180);
    SetSlot(0x41, LeafWriting(0, 4));
    uint32_t fn = Function({0x04, 0x41}, 8, {a, b});
    // This argument leaves its variable's address in the shared word, and the constant after it
    // does not touch that word. A routine that failed to clear it between arguments would bind the
    // out parameter to the first one's variable.
    SetSlot(0x50, Argument(0x50, AllocData(4)));   // a variable for the in parameter
    SetSlot(0x51, Argument(0x51, 0));              // a constant for the out parameter
    const uint32_t caller = Object(), frame = MakeFrame({0x50, 0x51, 0x16}, Object(), 0);
    CallThiscall(kCall, caller, {frame, AllocData(4), fn});
    EXPECT_EQ(arguments.size(), 2u);
    EXPECT_TRUE(out_copies.empty());
}

// Sixteen out arguments bound to variables fit the list and are copied back; a 17th would
// be written over the callee frame, so the program stops there.
TEST_F(CallTest, SixteenOutArgumentsFitTheListASeventeenthStops) {
    for (uint32_t n : {16u, 17u}) {
        SCOPED_TRACE(n);
        std::vector<uint32_t> params;
        std::vector<uint8_t> code;
        for (uint32_t i = 0; i < n; ++i) {
            params.push_back(Property(4 * i, 0x180));
            SetSlot(0x50 + i, Argument(0x5100 + i, AllocData(4)));
            code.push_back(static_cast<uint8_t>(0x50 + i));
        }
        code.push_back(0x16);
        SetSlot(0x41, LeafWriting(0, 4));
        const uint32_t fn = Function({0x04, 0x41}, 4 * n, params);
        const uint32_t frame = MakeFrame(code, Object(), 0);
        const uint32_t object = Object();
        const uint32_t result = AllocData(4);
        out_copies.clear();
        if (n == 16) {
            CallThiscall(kCall, object, {frame, result, fn});
            ASSERT_EQ(out_copies.size(), 16u);
            // Argument 15 comes back first with 0x5100 + 15 = 0x510F, and argument 0 last.
            EXPECT_EQ(out_copies.front().value, 0x510Fu);
            EXPECT_EQ(out_copies.back().value, 0x5100u);
        } else {
            // The death test runs the call in a child process, so the stop ends that process and
            // the test program goes on.
            EXPECT_DEATH(CallThiscall(kCall, object, {frame, result, fn}),
                         "more than 16 out arguments bound to variables");
        }
    }
}

TEST_F(CallTest, EmptyAndShortArgumentLists) {
    uint32_t a = Property(0, 0x80), b = Property(4, 0x80), c = Property(8, 0x80);
    std::vector<uint32_t> seen;
    SetSlot(0x41, FakeAt([&](GuestContext* ctx_) {
        uint32_t l = ReadGuestU32(ReadGuestU32(ctx_->esp + 4) + 16);
        seen = ReadWords(l, 3);
        ctx_->esp += 12;
    }));
    uint32_t fn = Function({0x04, 0x41}, 12, {a, b, c});
    SetSlot(0x50, Argument(0x5E, 0));
    // Parameters with no argument keep the zeros the area was cleared with: the lone 0x16 gives 0,
    // 0, 0, and one argument gives 0x5E, 0, 0.
    for (auto code : {std::vector<uint8_t>{0x16}, std::vector<uint8_t>{0x50, 0x16}}) {
        uint32_t frame = MakeFrame(code, Object(), 0);
        const uint32_t caller = Object();
        CallOverMarkedStack(caller, {frame, AllocData(4), fn});
        EXPECT_EQ(Code(frame), CodeStart(frame) + code.size());
        EXPECT_EQ(seen, (std::vector<uint32_t>{code.size() == 1 ? 0u : 0x5Eu, 0, 0}));
    }
    // One byte of locals still gets an area of its own; only that byte is zeroed.
    uint32_t one_byte = 0;
    std::vector<uint32_t> one_byte_words;
    SetSlot(0x42, FakeAt([&](GuestContext* ctx_) {
        one_byte = ReadGuestU32(ReadGuestU32(ctx_->esp + 4) + 16);
        // The null check keeps a missing area from being read, so it shows up as the failed
        // comparison below.
        if (one_byte != 0) one_byte_words = ReadWords(one_byte, 2);
        ctx_->esp += 12;
    }));
    const uint32_t one_byte_caller = Object();
    const uint32_t one_byte_frame = MakeFrame({0x16}, Object(), 0);
    const uint32_t one_byte_function = Function({0x04, 0x42}, 1, {});
    CallOverMarkedStack(one_byte_caller, {one_byte_frame, AllocData(4), one_byte_function});
    EXPECT_NE(one_byte, 0u);
    // Guest words are little-endian, so clearing one byte of 0x77777777 gives 0x77777700.
    EXPECT_EQ(one_byte_words, (std::vector<uint32_t>{0x77777700, 0x77777777}));
}

TEST_F(CallTest, ANativeWithANumberRunsOnTheCallersFrame) {
    // Flag 0x400 makes the function native, and the number 0x123 sends it straight to its handler.
    // The hook is consulted for natives numbered 0, as the next test shows.
    uint32_t fn = Function({}, 16, {Property(0, 0x80)}, 0x400, 0x123, native);
    uint32_t frame = MakeFrame({0x50, 0x16}, Object(), 0), result = AllocData(4), target = Object();
    CallThiscall(kCall, target, {frame, result, fn});
    ASSERT_EQ(natives.size(), 1u);
    EXPECT_EQ(natives[0].object, target);
    EXPECT_EQ(natives[0].frame, frame);
    EXPECT_EQ(natives[0].result, result);
    // A return address within these bounds shows that the native was called from the call routine
    // itself.
    EXPECT_GT(natives[0].return_address, 0x26d80u);
    EXPECT_LT(natives[0].return_address, 0x270d0u);
    EXPECT_EQ(Code(frame), CodeStart(frame));  // the native consumes its own arguments
    EXPECT_TRUE(hooks.empty());
}

TEST_F(CallTest, ATakenOverNativeStillEvaluatesItsArguments) {
    uint32_t a = Property(0, 0x180);
    // The function has bytecode as well, whose leaf would write 0xBAD, so a body run by mistake
    // would show in the result.
    uint32_t fn = Function({0x04, 0x41}, 4, {a}, 0x400, 0, native);
    ChainDestroy(fn, {a});
    SetSlot(0x41, LeafWriting(0xBAD, 4));
    uint32_t var = AllocData(4);
    SetSlot(0x50, Argument(0x77, var));
    uint32_t frame = MakeFrame({0x50, 0x16}, Object(), 0), result = AllocData(4), target = Object();
    WriteGuestU32(result, 0xCDCDCDCD);
    // With the call taken over, the rest of the sequence still happens: the argument is consumed,
    // its value goes back to the variable and the local is destroyed. The hook does not change the
    // area, so 0x77 returns as it was passed.
    hook_answer = 1;
    CallThiscall(kCall, target, {frame, result, fn});
    ASSERT_EQ(hooks.size(), 1u);
    EXPECT_EQ(hooks[0].object, target);
    EXPECT_EQ(hooks[0].function, fn);
    EXPECT_EQ(hooks[0].frame, frame);
    EXPECT_NE(hooks[0].area, 0u);
    EXPECT_TRUE(natives.empty());
    EXPECT_EQ(arguments.size(), 1u);
    EXPECT_EQ(ReadGuestU32(result), 0xCDCDCDCDu);   // no body ran
    EXPECT_TRUE(leaf_results.empty());
    EXPECT_EQ(Code(frame), CodeStart(frame) + 2);
    ASSERT_EQ(out_copies.size(), 1u);
    EXPECT_EQ(out_copies[0].value, 0x77u);
    EXPECT_EQ(destroyed.size(), 1u);
    // Left alone by the hook, the native runs on the caller's frame.
    hooks.clear();
    hook_answer = 0;
    // The first call moved the old frame's code past the end byte, so the second needs a new one.
    // There the code must stand at its start when the native gets it, as the native reads its own
    // arguments.
    frame = MakeFrame({0x50, 0x16}, Object(), 0);
    CallThiscall(kCall, target, {frame, result, fn});
    EXPECT_EQ(hooks.size(), 1u);
    ASSERT_EQ(natives.size(), 1u);
    EXPECT_EQ(natives[0].frame, frame);
    EXPECT_EQ(Code(frame), CodeStart(frame));
}

TEST_F(CallTest, TracedCallsPushAndPopTheirText) {
    WriteGuestU32(kTraceEnabled, 1);
    uint32_t target = Object(), fn = Function({0x04, 0x41}, 0, {});
    uint32_t object_name = AllocData(16), function_name = AllocData(16);
    WriteWideText(object_name, u"Bot");
    WriteWideText(function_name, u"Fire");
    names[target] = object_name;
    names[fn] = function_name;
    std::u16string inside;
    SetSlot(0x41, FakeAt([&](GuestContext* c) {
        EXPECT_EQ(ReadGuestU32(kTraceStack + 4), 1u);
        // The stack grew from nothing to hold one text, and its capacity follows count + 3 * count
        // / 8 + 32, here 1 + 0 + 32 = 33.
        EXPECT_EQ(ReadGuestU32(kTraceStack + 8), 33u);
        // Two reads are needed: the first gives the stack's storage, the second the first text's
        // character pointer.
        inside = ReadWideText(ReadGuestU32(ReadGuestU32(kTraceStack)));
        c->esp += 12;
    }));
    uint32_t frame = MakeFrame({0x16}, Object(), 0);
    const auto blocks_before = heap_blocks;
    CallThiscall(kCall, target, {frame, AllocData(4), fn});
    EXPECT_EQ(inside, u"Bot->Fire");
    EXPECT_EQ(ReadGuestU32(kTraceStack + 4), 0u);
    // The five strings of the build and the popped copy are all released: what is left is
    // the trace stack's own storage.
    auto left = heap_blocks;
    // Blocks that existed before the call are taken out, so the remainder is what the call
    // allocated and kept.
    for (const auto& block : blocks_before) left.erase(block.first);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.begin()->first, ReadGuestU32(kTraceStack));
}

// ---- further entries, with the routine's frame laid out by hand ----

class CallEntryTest : public CallTest {
protected:
    // The routine's fixed locals lie between ebp and its three saved registers; `LayFrame` derives
    // esp from this size, and the exit code restores registers from there.
    static constexpr uint32_t kLocalsBytes = 0x4dc;
    // [ebp+4] the return marker, [ebp+8] frame, result, function; the saved registers
    // below the fixed locals.
    void LayFrame(uint32_t frame, uint32_t result, uint32_t fn, uint32_t locals) {
        // The frame starts 0x100 bytes below the stack top, leaving room above ebp for the return
        // marker and the arguments.
        ebp = kStackTop - 0x100;
        WriteWords(ebp, {0xEB0EB0, 0xFE00FFF4, frame, result, fn});
        WriteGuestU32(ebp - 4, 0);
        WriteGuestU32(ebp - 8, 0);
        WriteGuestU32(ebp - 0xC, locals);
        // These five words are the callee's own script frame: the function at +4, its code at +12
        // and its locals at +16.
        WriteWords(ebp - 0x20, {0x22f434, fn, 0, ReadGuestU32(fn + 72), locals});
        ctx.ebp = ebp;
        ctx.esp = ebp - kLocalsBytes - 12;
        // From the lowest address up these are edi, esi and ebx, the order in which the exit pops
        // them.
        WriteWords(ctx.esp, {0xED1ED1, 0xE51E51, 0xEB1EB1});
    }
    void ExpectReturned() {
        // From ebp, 8 bytes cover the saved ebp and the return address, and 12 the three
        // arguments. The distinct register markers show that each value went back to its own
        // register.
        EXPECT_EQ(ctx.esp, ebp + 8 + 12);
        EXPECT_EQ(ctx.ebp, 0xEB0EB0u);
        EXPECT_EQ(ctx.edi, 0xED1ED1u);
        EXPECT_EQ(ctx.esi, 0xE51E51u);
        EXPECT_EQ(ctx.ebx, 0xEB1EB1u);
    }
    uint32_t ebp = 0;
};

TEST_F(CallEntryTest, TheNativeFlagTest) {
    uint32_t fn = Function({}, 0, {}, 0x400, 0, native), frame = MakeFrame({0x16}, Object(), 0);
    uint32_t target = Object(), result = AllocData(4);
    LayFrame(frame, result, fn, 0);
    // Entered here, the routine expects the function in esi and the target object in edi, as its
    // skipped opening would have left them.
    ctx.esi = fn;
    ctx.edi = target;
    Enter(0x26ee5);
    ASSERT_EQ(hooks.size(), 1u);
    EXPECT_EQ(hooks[0].object, target);
    ASSERT_EQ(natives.size(), 1u);
    EXPECT_EQ(natives[0].result, result);
    ExpectReturned();
}

TEST_F(CallEntryTest, TheLoopStartAndTheLoopTop) {
    uint32_t a = Property(0, 0x80), b = Property(4, 0x80);
    SetSlot(0x41, LeafWriting(0x4141, 4));
    uint32_t fn = Function({0x04, 0x41}, 8, {a, b});
    SetSlot(0x50, Argument(0x50, 0));
    SetSlot(0x51, Argument(0x51, 0));
    uint32_t locals = AllocData(8);
    // The first pass enters before the loop and walks the parameters from the start. The second
    // enters at the loop top with a parameter already chosen.
    for (int entry = 0; entry < 2; ++entry) {
        SCOPED_TRACE(entry);
        arguments.clear();
        uint32_t frame = MakeFrame(entry == 0 ? std::vector<uint8_t>{0x50, 0x51, 0x16} : std::vector<uint8_t>{0x50, 0x16},
                                   Object(), 0);
        uint32_t result = AllocData(4);
        LayFrame(frame, result, fn, locals);
        WriteWords(locals, {0, 0});
        ctx.edi = Object();
        if (entry == 0) {
            // This is word +16 of the callee's frame, its locals pointer. The body could not find
            // its locals if the entry failed to replace 0xBAD.
            WriteGuestU32(ebp - 0x20 + 16, 0xBAD);   // the entry stores the locals word
            ctx.esi = fn;
            Enter(0x26f75);
            EXPECT_EQ(ReadWords(locals, 2), (std::vector<uint32_t>{0x50, 0x51}));
        } else {
            ctx.esi = b;   // the second parameter is next
            Enter(0x26f9a);
            // The walk starts at b, so the single argument lands at +4 and the place of a stays 0.
            EXPECT_EQ(ReadWords(locals, 2), (std::vector<uint32_t>{0, 0x50}));
        }
        EXPECT_EQ(ReadGuestU32(result), 0x4141u);
        EXPECT_EQ(Code(frame), CodeStart(frame) + (entry == 0 ? 3 : 2));
        ExpectReturned();
    }
}

TEST_F(CallEntryTest, TheDestructionStepAndTheTracePop) {
    uint32_t a = Property(0, 0x80), b = Property(4, 0);
    uint32_t fn = Function({}, 8, {a, b});
    ChainDestroy(fn, {a, b});
    uint32_t locals = AllocData(8);
    const uint32_t frame = MakeFrame({0x16}, Object(), 0), result = AllocData(4);
    LayFrame(frame, result, fn, locals);
    // Starting at b, the second link of the chain, must destroy b alone; a counts as already done.
    ctx.esi = b;
    Enter(0x27068);
    EXPECT_EQ(destroyed, (std::vector<std::pair<uint32_t, uint32_t>>{{b, locals + 4}}));
    ExpectReturned();
    // The trace pop: the last text leaves the stack.
    WriteGuestU32(kTraceEnabled, 1);
    uint32_t text = AllocData(12);
    CallThiscall(0x114a0, text, {0x22fb3c});
    uint32_t slot_data = HeapBlock(12);
    // The three words of the string are copied as they are, so the stack's element takes over the
    // text buffer and `text` must not be released separately.
    std::memcpy(GuestPtr(slot_data), GuestPtr(text), 12);
    WriteWords(kTraceStack, {slot_data, 1, 1});
    const uint32_t popping_frame = MakeFrame({0x16}, Object(), 0), popping_result = AllocData(4);
    LayFrame(popping_frame, popping_result, fn, locals);
    destroyed.clear();
    Enter(0x27070);
    // This entry lies past the destruction walk, so the chain still set on the function has no
    // effect.
    EXPECT_TRUE(destroyed.empty());
    EXPECT_EQ(ReadGuestU32(kTraceStack + 4), 0u);
    ExpectReturned();
}

}  // namespace
