// Running script functions: bodies statement by statement, events from native code with
// their parameter blocks, the trace stack, the nesting and cycle counters, the guard's
// funclets and the routine's further entries.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "script_fixture.h"
#include "runtime/kit/kit.h"

namespace {

// Builds small guest script functions and objects in guest memory, runs the script routines on
// them, and compares what fakes recorded with what guest memory then holds. SetUp installs the
// fakes and resets the shared counters; a test sets the answers, such as hook_answer or
// not_probing, builds a function and an object, then calls the body routine with a frame or the
// event routine with a parameter block. The fakes append to the vectors below, so a test that
// makes several runs clears those it checks between them. Later tests enter the routines midway,
// with registers and frame laid out by hand.
class ExecutionTest : public ScriptFixture {
protected:
    static constexpr uint32_t kProcessFunction = 0x21c50, kProcessEvent = 0x270d0, kArrayPop = 0x26cc0;
    static constexpr uint32_t kEventsEnabled = 0x2c5128, kEventDepth = 0x2c5154, kEventCycles = 0x2c2ee4;
    static constexpr uint32_t kTimingSwitch = 0x2c5180, kTraceEnabled = 0x3850b0, kTraceStack = 0x385134;
    static constexpr uint32_t kCallDepth = 0x2f9b8c;

    // The hook is called with the object in ecx and three stack arguments, kept here in their
    // stack order after the object. An area or frame of 0 therefore means that the routine passed
    // 0, not that the value was never recorded.
    struct HookCall { uint32_t object, function, area, frame; };
    // The frame is copied as its five words while the handler runs, since an event's frame lives
    // on the guest stack and is gone after the return. The locals hold the first handler_view
    // bytes, taken before handler_writes changes them.
    struct HandlerCall { uint32_t object, result; std::vector<uint32_t> frame; std::vector<uint8_t> locals; };

    void SetUp() override {
        ScriptFixture::SetUp();
        // The counters, switches and the trace stack as the image holds them: guest memory
        // outlives a case, and a trace stack left holding a block of an earlier case's heap
        // would be grown through this case's allocator.
        for (uint32_t word : {kEventDepth, kEventCycles, kTimingSwitch, kTraceEnabled, kCallDepth})
            WriteGuestU32(word, 0);
        WriteWords(kTraceStack, {0, 0, 0});
        WriteWideText(0x2298a8, u"");
        WriteWideText(0x22fb3c, u"::");
        WriteGuestU32(kEventsEnabled, 1);
        // The second argument is the name stored at function + 32, so a test refuses a function by
        // putting that name, 0x150 by default, into not_probing.
        Fake(0x35e50, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 probes.push_back({c->ecx, a[0]});
                 return not_probing.count(a[0]) ? 0u : 1u;
             }));
        // The opening clock reading is 0 or 0x5000 depending on the timing switch, which gives the
        // cycle tests a known number to subtract. The count of reads shows whether an event took
        // part in the accounting at all.
        Fake(0x13a40, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                 ++timing_reads;
                 return ReadGuestU32(kTimingSwitch) ? 0x5000u : 0u;
             }));
        Fake(0x36be0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 auto it = names.find(c->ecx);
                 return it != names.end() ? it->second : 0x2298a8u;
             }));
        uint32_t hook = FakeAt(Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            hooks.push_back({c->ecx, a[0], a[1], a[2]});
            return hook_answer;
        }));
        uint32_t suspended = FakeAt(Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) {
            return events_suspended;
        }));
        event_vtable_ = AllocData(16 * 4);
        // Slots that the tests do not provide get distinct marker addresses. A call through a
        // wrong slot then shows its index in the target, for example 0xBAD20005 for slot 5,
        // instead of quietly going through a zero.
        for (uint32_t i = 0; i < 16; ++i) WriteGuestU32(event_vtable_ + 4 * i, 0xBAD20000 + i);
        WriteGuestU32(event_vtable_ + 6 * 4, hook);
        WriteGuestU32(event_vtable_ + 12 * 4, suspended);
        // A handler in the handler form that records its frame and locals, then writes
        // `handler_writes` into the locals (parameters, return value).
        recording_handler = FakeAt([this](GuestContext* c) {
            // On entry the return address is at esp, the frame at esp + 4 and the result address
            // at esp + 8, with the object in ecx. The handler has to remove all three words
            // itself, hence the 12 added to esp at its end.
            uint32_t frame = ReadGuestU32(c->esp + 4), result = ReadGuestU32(c->esp + 8);
            HandlerCall h{c->ecx, result, ReadWords(frame, 5), {}};
            uint32_t locals = h.frame[4];
            // A frame without locals holds 0 in its fifth word, and then nothing is read. The
            // writes that follow have no such check, so handler_writes is to be filled only for
            // functions that have locals.
            for (uint32_t i = 0; locals && i < handler_view; ++i) h.locals.push_back(ReadGuestU8(locals + i));
            for (auto [offset, value] : handler_writes) WriteGuestU32(locals + offset, value);
            trace_count_inside.push_back(ReadGuestU32(kTraceStack + 4));
            handlers.push_back(h);
            c->esp += 12;
        });
        // Stands for the destroy call of a property: the property arrives in ecx and the address
        // of its value as the one stack argument. Adding 8 to esp drops that argument and the
        // return address.
        destroy_slot_ = FakeAt([this](GuestContext* c) {
            destroyed.push_back({c->ecx, ReadGuestU32(c->esp + 4)});
            c->esp += 8;
        });
    }

    // The word at +28 holds the object's flags. The start value leaves bit 0x20 clear, because
    // that bit marks a running activation and would make a function flagged 0x20 refuse to run.
    uint32_t EventObject() {
        uint32_t o = AllocData(64);
        WriteGuestU32(o, event_vtable_);
        WriteGuestU32(o + 28, 0x40000001);
        return o;
    }
    // Tests fill this by position, so the order of the fields is part of its use: code, size,
    // parameter size, return offset, flags, native number, handler, name. With the defaults the
    // function has no locals and its handler is the routine that runs bytecode.
    struct FunctionSpec {
        std::vector<uint8_t> code;
        uint32_t size = 0, parameter_size = 0, return_offset = 0xFFFF, flags = 0, native = 0;
        uint32_t handler = kProcessFunction, name = 0x150;
    };
    // Writes just the fields the routines under test depend on, at their guest offsets. The native
    // number, parameter size and return offset are 16-bit fields, so larger values in the spec
    // would be cut. The code block has 8 spare bytes, which also gives a function with empty code
    // a valid code address.
    uint32_t Function(const FunctionSpec& s) {
        uint32_t f = AllocData(132);
        uint32_t code = AllocData(static_cast<uint32_t>(s.code.size()) + 8);
        if (!s.code.empty()) WriteBytes(code, s.code.data(), s.code.size());
        WriteGuestU32(f + 32, s.name);
        WriteGuestU32(f + 60, s.size);
        WriteGuestU32(f + 72, code);
        WriteGuestU32(f + 108, 0);   // no destruction chain until a test links one
        WriteGuestU32(f + 112, s.flags);
        WriteGuestU16(f + 116, s.native);
        WriteGuestU16(f + 122, s.parameter_size);
        WriteGuestU16(f + 124, s.return_offset);
        WriteGuestU32(f + 128, s.handler);
        return f;
    }
    // A property of the destruction chain at `offset`, linked in front of the chain.
    uint32_t DestroyedProperty(uint32_t function, uint32_t offset) {
        // The destroy handler sits in slot 38 of a 40-slot table made for this one property. The
        // old head of the chain is stored at +84 before the new head is written to function + 108;
        // in the other order the rest of the chain would be lost. The property linked last is thus
        // the first one reached.
        uint32_t vtable = AllocData(40 * 4), p = AllocData(100);
        WriteGuestU32(vtable + 38 * 4, destroy_slot_);
        WriteGuestU32(p, vtable);
        WriteGuestU32(p + 72, offset);
        WriteGuestU32(p + 84, ReadGuestU32(function + 108));
        WriteGuestU32(function + 108, p);
        return p;
    }
    // A frame over the function's bytecode on `object`.
    uint32_t FrameOver(uint32_t function, uint32_t object, uint32_t locals = 0) {
        // The fourth word is the frame's own position in the code, starting at the address stored
        // at function + 72. Execution advances this word and leaves the function alone, so several
        // frames can run over one function, as the nested activation test does.
        uint32_t f = AllocData(20);
        WriteWords(f, {0x22f434, function, object, ReadGuestU32(function + 72), locals});
        return f;
    }
    uint32_t NamedText(std::u16string_view s) {
        uint32_t a = AllocData(2 * static_cast<uint32_t>(s.size()) + 2);
        WriteWideText(a, s);
        return a;
    }

    // A probe is the object and the name asked about; a destroyed entry is the property and the
    // address of its value.
    std::vector<std::pair<uint32_t, uint32_t>> probes, destroyed;
    std::set<uint32_t> not_probing;
    std::map<uint32_t, uint32_t> names;
    std::vector<HookCall> hooks;
    std::vector<HandlerCall> handlers;
    // Each pair is a byte offset from the start of the locals and a 32-bit value to store there.
    std::vector<std::pair<uint32_t, uint32_t>> handler_writes;
    std::vector<uint32_t> trace_count_inside;
    uint32_t handler_view = 0, hook_answer = 0, events_suspended = 0, timing_reads = 0, recording_handler = 0;

private:
    uint32_t event_vtable_ = 0, destroy_slot_ = 0;
};

// ---- bodies ----

TEST_F(ExecutionTest, ABodyStartingWithReturnRunsOnlyItsReturnExpression) {
    SetSlot(0x30, LeafWriting(0xAAAA, 4));
    SetSlot(0x31, LeafWriting(0x7E7E7E7E, 4));
    // Byte 0x04 is the return statement and 0x31 its expression; the 0x30 behind it must stay
    // unread. The position therefore ends at code + 2, and the single leaf call writes straight to
    // the caller's result address.
    uint32_t object = EventObject(), fn = Function({{0x04, 0x31, 0x30}});
    uint32_t frame = FrameOver(fn, object), result = AllocData(4);
    CallThiscall(kProcessFunction, object, {frame, result});
    EXPECT_EQ(ReadGuestU32(result), 0x7E7E7E7Eu);
    EXPECT_EQ(leaf_results, (std::vector<uint32_t>{result}));
    EXPECT_EQ(leaf_contexts, (std::vector<uint32_t>{object}));
    EXPECT_EQ(Code(frame), ReadGuestU32(fn + 72) + 2);
    EXPECT_EQ(ReadGuestU32(kCallDepth), 0u);
    ASSERT_EQ(hooks.size(), 1u);
    EXPECT_EQ(hooks[0].function, fn);
    EXPECT_EQ(hooks[0].frame, 0u);
    EXPECT_EQ(probes.at(0), std::make_pair(object, 0x150u));
}

TEST_F(ExecutionTest, StatementsLandInTheScratchAndRunOnTheFramesObjectReadAnew) {
    uint32_t object = EventObject(), other = EventObject();
    uint32_t fn = Function({{0x30, 0x32, 0x04, 0x31}});
    uint32_t frame = FrameOver(fn, object), result = AllocData(4);
    // The first statement moves the frame to another object; it finds the first 12 bytes
    // of the scratch zeroed and the rest as the stack held it.
    std::vector<uint32_t> scratch;
    // This leaf is written out by hand because it has to look at the scratch before anything is
    // written there, and then swap the object in the frame. The routine must reload frame + 8 for
    // the next statement; if it kept the object in a register, the second context would still be
    // the first object.
    SetSlot(0x30, FakeAt([&](GuestContext* c) {
        leaf_contexts.push_back(c->ecx);
        leaf_results.push_back(ReadGuestU32(c->esp + 8));
        scratch = ReadWords(ReadGuestU32(c->esp + 8), 4);
        WriteGuestU32(frame + 8, other);
        c->esp += 12;
    }));
    SetSlot(0x32, LeafWriting(0x12345678, 4));
    SetSlot(0x31, LeafWriting(0x5A5A, 4));
    // The stack below the arguments marked once the call is set up (the call forms fill it).
    PrepareCall({frame, result});
    const uint32_t entry_esp = ctx.esp;
    for (uint32_t at = kStackTop - 0x800; at < entry_esp; at += 4) WriteGuestU32(at, 0x77777777);
    // The routine is entered directly here, since a call through CallThiscall would overwrite the
    // marks just placed. They are what shows that the fourth scratch word, 0x77777777, was not
    // cleared.
    ctx.ecx = object;
    Enter(kProcessFunction);
    EXPECT_EQ(ctx.esp, entry_esp + 12);
    EXPECT_EQ(scratch, (std::vector<uint32_t>{0, 0, 0, 0x77777777}));
    ASSERT_EQ(leaf_contexts.size(), 3u);
    EXPECT_EQ(leaf_contexts[0], object);
    EXPECT_EQ(leaf_contexts[1], other);
    EXPECT_EQ(leaf_contexts[2], other);
    EXPECT_EQ(leaf_results[0], leaf_results[1]);  // one scratch for the statements
    EXPECT_NE(leaf_results[0], result);
    EXPECT_EQ(ReadGuestU32(result), 0x5A5Au);
}

TEST_F(ExecutionTest, RefusedBodiesWriteNothingAndDoNotMove) {
    SetSlot(0x31, LeafWriting(0x5A5A, 4));
    for (int refusal = 0; refusal < 3; ++refusal) {
        SCOPED_TRACE(refusal);
        // The three rounds refuse for one reason each: the hook answers, the name is not probing,
        // or function and object both carry 0x20. The answer 0x100 has a zero low byte, so the
        // body would wrongly run if only that byte were tested.
        hook_answer = refusal == 0 ? 0x100 : 0;
        not_probing = refusal == 1 ? std::set<uint32_t>{0x150} : std::set<uint32_t>{};
        uint32_t object = EventObject(), fn = Function({{0x04, 0x31}, 0, 0, 0, refusal == 2 ? 0x20u : 0u});
        if (refusal == 2) WriteGuestU32(object + 28, 0x20);
        uint32_t frame = FrameOver(fn, object), result = AllocData(4);
        WriteGuestU32(result, 0xCDCDCDCD);
        CallThiscall(kProcessFunction, object, {frame, result});
        EXPECT_EQ(ReadGuestU32(result), 0xCDCDCDCDu);
        EXPECT_EQ(Code(frame), ReadGuestU32(fn + 72));
        EXPECT_EQ(ReadGuestU32(kCallDepth), 0u);
    }
    EXPECT_TRUE(leaf_results.empty());
}

TEST_F(ExecutionTest, DepthWarnsFrom251) {
    SetSlot(0x31, LeafWriting(1, 4));
    // The running call itself counts. Starting from 249 it is the 250th level and stays silent;
    // from 250 it is the 251st and logs one entry carrying the limit 250. Starting from 300 shows
    // that deeper levels still warn and still run, and each time the counter returns to its start
    // value.
    for (uint32_t before : {249u, 250u, 300u}) {
        SCOPED_TRACE(before);
        log_events.clear();
        WriteGuestU32(kCallDepth, before);
        uint32_t object = EventObject(), fn = Function({{0x04, 0x31}});
        uint32_t frame = FrameOver(fn, object);
        CallThiscall(kProcessFunction, object, {frame, AllocData(4)});
        EXPECT_EQ(ReadGuestU32(kCallDepth), before);
        if (before < 250) {
            EXPECT_TRUE(log_events.empty());
        } else {
            ASSERT_EQ(log_events.size(), 1u);
            EXPECT_EQ(log_events[0].args, (std::vector<uint32_t>{frame, 761, 0x22f3d8, 250}));
        }
    }
}

TEST_F(ExecutionTest, OneActivationPerObjectMarker) {
    uint32_t object = EventObject(), second = EventObject();
    // Flag 0x20 on the function asks for one activation per object. While it runs the object's
    // flags go from 0x40000001 to 0x40000021, and the nested call on the same object finds the bit
    // and leaves its result at 0xCDCDCDCD.
    uint32_t fn = Function({{0x30, 0x04, 0x31}, 0, 0, 0, 0x20});
    uint32_t inner_same = AllocData(4), inner_other = AllocData(4);
    WriteGuestU32(inner_same, 0xCDCDCDCD);
    std::vector<uint32_t> flags_inside;
    SetSlot(0x31, LeafWriting(0x3131, 4));
    SetSlot(0x30, FakeAt([&](GuestContext* c) {
        flags_inside.push_back(ReadGuestU32(object + 28));
        // Nested calls on the running guest stack.
        guest::CallThiscall(c, 0x7E000, kProcessFunction, object, FrameOver(fn, object), inner_same);
        // A different object with an unflagged function runs normally inside the first call, so
        // the refusal before it comes from the marker and not from nesting as such.
        guest::CallThiscall(c, 0x7E000, kProcessFunction, second, FrameOver(Function({{0x04, 0x31}}), second),
                            inner_other);
        c->esp += 12;
    }));
    CallThiscall(kProcessFunction, object, {FrameOver(fn, object), AllocData(4)});
    EXPECT_EQ(flags_inside, (std::vector<uint32_t>{0x40000021}));
    EXPECT_EQ(ReadGuestU32(inner_same), 0xCDCDCDCDu);
    EXPECT_EQ(ReadGuestU32(inner_other), 0x3131u);
    EXPECT_EQ(ReadGuestU32(object + 28), 0x40000001u);
}

TEST_F(ExecutionTest, EntryAtTheHookAnswer) {
    SetSlot(0x31, LeafWriting(0x600D, 4));
    uint32_t object = EventObject(), fn = Function({{0x04, 0x31}});
    uint32_t frame = FrameOver(fn, object), result = AllocData(4);
    PrepareCall({frame, result});
    // Recreates the stack as it stands after the hook call: 0x400 bytes of fixed locals with the
    // saved edi, esi and ebx below them. The entry takes the frame from esi and the object from
    // edi, so ecx is given a useless value to show that it is not used.
    ctx.esp -= 0x400;
    PushWords({0xED1ED1, 0xE51E51, 0xEB1EB1});
    const uint32_t esp = ctx.esp;
    ctx.eax = 0;
    ctx.esi = frame;
    ctx.edi = object;
    ctx.ecx = 0xBAD;
    Enter(0x21c7a);
    EXPECT_EQ(ReadGuestU32(result), 0x600Du);
    EXPECT_TRUE(hooks.empty());
    // From the bottom up, leaving removes three saved registers, the 0x400 bytes of locals, and
    // then the return address with two arguments.
    EXPECT_EQ(ctx.esp, esp + 12 + 0x400 + 12);
    EXPECT_EQ(ctx.edi, 0xED1ED1u);
    EXPECT_EQ(ctx.esi, 0xE51E51u);
    EXPECT_EQ(ctx.ebx, 0xEB1EB1u);
}

// ---- events ----

TEST_F(ExecutionTest, AnEventWithoutLocals) {
    uint32_t object = EventObject();
    uint32_t fn = Function({{0x04, 0x31}, 0, 0, 0xFFFF, 0, 0, recording_handler});
    uint32_t block = AllocData(16);
    WriteWords(block, {0xB10C0001, 0xB10C0002});
    CallThiscall(kProcessEvent, object, {fn, block, 0x0BAD0BAD});
    ASSERT_EQ(handlers.size(), 1u);
    EXPECT_EQ(handlers[0].object, object);
    EXPECT_EQ(handlers[0].frame, (std::vector<uint32_t>{0x22f434, fn, object, ReadGuestU32(fn + 72), 0}));
    // The result address is the locals address plus the return offset, with no special case for a
    // function that has neither: 0 + 0xFFFF gives 0xFFFF. A handler for such a function must not
    // write through it.
    EXPECT_EQ(handlers[0].result, 0xFFFFu);
    EXPECT_EQ(ReadWords(block, 2), (std::vector<uint32_t>{0xB10C0001, 0xB10C0002}));
    EXPECT_EQ(ReadGuestU32(kEventDepth), 0u);
}

TEST_F(ExecutionTest, AnEventCopiesParametersInAndBackAndDestroysOnlyLocals) {
    uint32_t object = EventObject();
    // Locals of 21 bytes (24 reserved); parameters and return value in the first 12.
    uint32_t fn = Function({{}, 21, 12, 8, 0, 0, recording_handler});
    // The chain now runs late, local, parameter. Destruction covers offsets from the parameter
    // size of 12 upward, so the property at exactly 12 is included and the one at 4 is skipped,
    // its value belonging to the caller's block.
    uint32_t parameter = DestroyedProperty(fn, 4), local = DestroyedProperty(fn, 12), late = DestroyedProperty(fn, 16);
    (void)parameter;
    uint32_t block = AllocData(32);
    WriteWords(block, {0x9A9A0001, 0x9A9A0002, 0x9A9A0003, 0xEEEE0004, 0xEEEE0005});
    // Dirty the stack where the locals go, so a missing fill shows.
    for (uint32_t a = kStackTop - 0x400; a < kStackTop; a += 4) WriteGuestU32(a, 0x77777777);
    handler_view = 24;
    // Offsets 0 and 8 lie within the 12 parameter bytes and must come back to the block. Offset 12
    // is the first byte past them, so 0x0E0E0004 has to stay in the locals and the block keeps
    // 0xEEEE0004.
    handler_writes = {{0, 0x0E0E0001}, {8, 0x0E0E0003}, {12, 0x0E0E0004}};
    CallThiscall(kProcessEvent, object, {fn, block, 0});
    ASSERT_EQ(handlers.size(), 1u);
    const HandlerCall& h = handlers[0];
    uint32_t locals = h.frame[4];
    EXPECT_EQ(h.result, locals + 8);
    std::vector<uint8_t> expected = {1, 0, 0x9A, 0x9A, 2, 0, 0x9A, 0x9A, 3, 0, 0x9A, 0x9A};
    // After the 12 copied bytes the fill must clear up to byte 21, the declared size. The three
    // bytes that round the reservation up to 24 are left out of the comparison.
    expected.resize(21, 0);
    EXPECT_EQ(std::vector<uint8_t>(h.locals.begin(), h.locals.begin() + 21), expected);
    // Back in the block: the 12 parameter bytes as the function left them, nothing more.
    EXPECT_EQ(ReadWords(block, 5),
              (std::vector<uint32_t>{0x0E0E0001, 0x9A9A0002, 0x0E0E0003, 0xEEEE0004, 0xEEEE0005}));
    EXPECT_EQ(destroyed, (std::vector<std::pair<uint32_t, uint32_t>>{{late, locals + 16}, {local, locals + 12}}));
}

TEST_F(ExecutionTest, EventsThatDoNothing) {
    struct Case { const char* what; uint32_t enabled, flags, native, suspended, hook; bool probing; };
    const Case cases[] = {
        {"events off", 0, 0, 0, 0, 0, true},
        {"not probing", 1, 0, 0, 0, 0, false},
        {"suspended", 1, 0, 0, 1, 0, true},
        {"native number", 1, 0, 7, 0, 0, true},
        {"native number and native flag", 1, 0x400, 7, 0, 0, true},
        {"taken over", 1, 0x400, 0, 0, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hooks.clear();
        WriteGuestU32(kEventsEnabled, c.enabled);
        events_suspended = c.suspended;
        hook_answer = c.hook;
        not_probing = c.probing ? std::set<uint32_t>{} : std::set<uint32_t>{0x150};
        // The cycle total is a marker here. If it still reads 0xC0C0 afterwards, the routine left
        // before its accounting, which would have changed it even with timing off.
        WriteGuestU32(kEventCycles, 0xC0C0);
        uint32_t fn = Function({{}, 8, 4, 4, c.flags, c.native, recording_handler});
        uint32_t block = AllocData(8);
        CallThiscall(kProcessEvent, EventObject(), {fn, block, 0});
        EXPECT_TRUE(handlers.empty());
        EXPECT_EQ(ReadGuestU32(kEventDepth), 0u);
        EXPECT_EQ(ReadGuestU32(kEventCycles), 0xC0C0u);
        // A function with a native number is dropped before the hook is asked, whether or not flag
        // 0x400 is set.
        if (c.native) {
            EXPECT_TRUE(hooks.empty());
        }
    }
    // A native-flagged function that the hook leaves alone runs, after the hook saw the block.
    hooks.clear();
    // The last row of the table left the hook answering 1, which would take this event over as
    // well.
    hook_answer = 0;
    events_suspended = 0;
    not_probing.clear();
    WriteGuestU32(kEventsEnabled, 1);
    uint32_t object = EventObject(), fn = Function({{}, 8, 4, 4, 0x400, 0, recording_handler}), block = AllocData(8);
    CallThiscall(kProcessEvent, object, {fn, block, 0});
    ASSERT_EQ(hooks.size(), 1u);
    EXPECT_EQ(hooks[0].object, object);
    EXPECT_EQ(hooks[0].function, fn);
    // The hook gets the caller's own block and not a copy, so it sees the parameters where the
    // caller put them.
    EXPECT_EQ(hooks[0].area, block);
    EXPECT_EQ(hooks[0].frame, 0u);
    EXPECT_EQ(handlers.size(), 1u);
}

TEST_F(ExecutionTest, CycleAccountingOfOutermostEvents) {
    WriteGuestU32(kTimingSwitch, 0);
    WriteGuestU32(kEventCycles, 0x1000);
    uint32_t fn = Function({{}, 0, 0, 0xFFFF, 0, 0, recording_handler});
    const uint32_t outermost = EventObject();
    CallThiscall(kProcessEvent, outermost, {fn, AllocData(4), 0});
    // With timing off both readings count as 0 and only the fixed correction of 34 cycles is taken
    // from the total.
    EXPECT_EQ(ReadGuestU32(kEventCycles), 0x1000u - 34);
    EXPECT_EQ(timing_reads, 1u);
    // A nested event leaves the total alone.
    WriteGuestU32(kEventDepth, 1);
    const uint32_t nested = EventObject();
    CallThiscall(kProcessEvent, nested, {fn, AllocData(4), 0});
    EXPECT_EQ(ReadGuestU32(kEventCycles), 0x1000u - 34);
    EXPECT_EQ(ReadGuestU32(kEventDepth), 1u);
    EXPECT_EQ(timing_reads, 1u);
    // With timing on, the opening reading is taken off and the closing counter added.
    WriteGuestU32(kEventDepth, 0);
    WriteGuestU32(kTimingSwitch, 1);
    WriteGuestU32(kEventCycles, 0x100000);
    const uint32_t timed = EventObject();
    CallThiscall(kProcessEvent, timed, {fn, AllocData(4), 0});
    // The closing counter does not come from the faked reading, so the exact total cannot be
    // predicted. The number compared is what would be left if nothing were added at the end.
    EXPECT_NE(ReadGuestU32(kEventCycles), 0x100000u - 0x5000 - 34);
}

TEST_F(ExecutionTest, TracedEventsPushAndPopTheirText) {
    WriteGuestU32(kTraceEnabled, 1);
    uint32_t object = EventObject(), fn = Function({{}, 0, 0, 0xFFFF, 0, 0, recording_handler});
    names[object] = NamedText(u"Level.Door");
    names[fn] = NamedText(u"Door.Open");
    std::u16string inside;
    // The text has to be read while the function runs, because the routine pops it before
    // returning. The first word of the trace stack leads to its entries, and the first word of an
    // entry leads to the characters, hence the two nested reads.
    WriteGuestU32(fn + 128, FakeAt([&](GuestContext* c) {
        uint32_t count = ReadGuestU32(kTraceStack + 4);
        EXPECT_EQ(count, 1u);
        inside = ReadWideText(ReadGuestU32(ReadGuestU32(kTraceStack)));
        c->esp += 12;
    }));
    CallThiscall(kProcessEvent, object, {fn, AllocData(4), 0});
    EXPECT_EQ(inside, u"Level.Door::Door.Open");
    EXPECT_EQ(ReadGuestU32(kTraceStack + 4), 0u);
}

TEST_F(ExecutionTest, PoppingTheLastString) {
    // Popping an empty array reports through the assert routine, whose fake records the arguments
    // and lets the test go on.
    uint32_t array = MakeArray(0, 0, 0), result = AllocData(12);
    CallThiscall(kArrayPop, array, {result});
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x22fb30, 0x2298e0, 388}));
    WriteGuestU32(kTraceEnabled, 1);
    uint32_t object = EventObject(), fn = Function({{}, 0, 0, 0xFFFF, 0, 0, recording_handler});
    names[object] = NamedText(u"A");
    names[fn] = NamedText(u"B");
    // Tracing switched off during the call leaves the text behind.
    WriteGuestU32(fn + 128, FakeAt([&](GuestContext* c) {
        // The routine looks at the switch again after the call, so turning it off in between skips
        // the pop. This is how the test gets a real entry to pop by hand afterwards.
        WriteGuestU32(kTraceEnabled, 0);
        c->esp += 12;
    }));
    CallThiscall(kProcessEvent, object, {fn, AllocData(4), 0});
    EXPECT_EQ(ReadGuestU32(kTraceStack + 4), 1u);
    EXPECT_EQ(CallThiscall(kArrayPop, kTraceStack, {result}), result);
    EXPECT_EQ(ReadWideText(ReadGuestU32(result)), u"A::B");
    // The length counts the terminator: four characters of text and one zero make 5.
    EXPECT_EQ(ReadGuestU32(result + 4), 5u);
    EXPECT_EQ(ReadGuestU32(kTraceStack + 4), 0u);
}

// ---- the guard's funclets ----

TEST_F(ExecutionTest, AnErrorInAnEventLeavesTwoEntriesInOrder) {
    constexpr uint32_t kGuardFrame = 0x03E00200;
    uint32_t object = EventObject(), fn = Function({});
    // The funclet hands the name pointers on without reading the text, so plain marker numbers are
    // enough and can be recognised in the recorded arguments.
    names[object] = 0x00AB0000;
    names[fn] = 0x00CD0000;
    WriteGuestU32(kGuardFrame + 8, fn);
    WriteGuestU32(kGuardFrame - 0x14, object);
    Fake(kHistoryAppend, Recorder(3, &history));
    GuestThrowReachedHost t = EnterUntilThrow(0x273d7, kGuardFrame, kGuardFrame - 0x100);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].args[0], 0x229994u);
    EXPECT_EQ(history[0].args[1], 0x22fb58u);
    EXPECT_EQ(history[0].return_address, 0x273e6u);
    EXPECT_EQ(history[1].args, (std::vector<uint32_t>{0x22fb44, 0x00AB0000, 0x00CD0000}));
    // A throw with neither object nor throw information is the C++ runtime's form for raising the
    // current exception again, so the original error continues outward.
    EXPECT_EQ(t.object, 0u);
    EXPECT_EQ(t.throw_info, 0u);
    // A thrown text passes with the same pointer and no entry.
    history.clear();
    WriteGuestU32(kGuardFrame - 0x24, 0x00C0273C);
    t = EnterUntilThrow(0x273c3, kGuardFrame, kGuardFrame - 0x100);
    EXPECT_TRUE(history.empty());
    // The text caught at ebp - 0x24 is first copied to ebp - 0x20, and the new throw points at the
    // copy. The pointer value inside stays the same.
    EXPECT_EQ(t.object, kGuardFrame - 0x20);
    EXPECT_EQ(ReadGuestU32(kGuardFrame - 0x20), 0x00C0273Cu);
    EXPECT_EQ(t.throw_info, 0x26950cu);
    EXPECT_EQ(t.return_address, 0x273d7u);
}

// ---- further entries ----

class EventEntryTest : public ExecutionTest {
protected:
    // The routine's guard frame laid out by hand at `ebp`: the return marker, the saved
    // ebp, the registration record, the object, the locals and the frame record, with the
    // three saved registers below the fixed locals and `locals_bytes` of locals below them.
    void LayFrame(uint32_t fn, uint32_t block, uint32_t object, uint32_t locals_bytes) {
        ebp = kStackTop - 0x200;
        WriteGuestU32(ebp + 4, 0xFE00FFF4);
        WriteGuestU32(ebp + 8, fn);
        WriteGuestU32(ebp + 0xC, block);
        WriteGuestU32(ebp, 0xEB0EB0);
        WriteGuestU32(ebp - 4, 0);
        WriteGuestU32(ebp - 0xC, ReadGuestU32(ctx.fs_base));
        WriteGuestU32(ebp - 0x14, object);
        // The registers start at ebp - 0x80: 0xC for the registration record, 0x68 of fixed locals
        // and 12 for the registers themselves. This leaves ebp - 0x74 as the lowest fixed local,
        // where the join test puts its strings.
        uint32_t saved = ebp - 0xC - 0x68 - 12;
        WriteWords(saved, {0xED1ED1, 0xE51E51, 0xEB1EB1});
        WriteGuestU32(ebp - 0x10, saved);
        // Without locals the routine holds a zero address and esp rests on the saved registers;
        // with 16 bytes the locals start at ebp - 0x90 and esp points there.
        locals = locals_bytes ? saved - locals_bytes : 0;
        WriteGuestU32(ebp - 0x18, locals);
        WriteWords(ebp - 0x38, {0x22f434, fn, object, ReadGuestU32(fn + 72), locals});
        // The entries lie after the point where the routine raised the depth, so it has to be 1
        // already for the exit to bring it to 0.
        WriteGuestU32(kEventDepth, 1);
        ctx.ebp = ebp;
        ctx.esp = locals_bytes ? locals : saved;
    }
    void ExpectLeft() {
        // The frame pointer and return address take 8 bytes and the event's three arguments 12.
        // The register values checked next are the markers LayFrame stored, so a wrong stack
        // position on the way out shows up there too.
        EXPECT_EQ(ctx.esp, ebp + 8 + 12);
        EXPECT_EQ(ctx.ebp, 0xEB0EB0u);
        EXPECT_EQ(ctx.edi, 0xED1ED1u);
        EXPECT_EQ(ctx.esi, 0xE51E51u);
        EXPECT_EQ(ctx.ebx, 0xEB1EB1u);
        EXPECT_EQ(ReadGuestU32(kEventDepth), 0u);
    }
    uint32_t ebp = 0, locals = 0;
};

TEST_F(EventEntryTest, TheZeroFillEntry) {
    uint32_t object = EventObject(), fn = Function({{}, 16, 4, 0, 0, 0, recording_handler});
    uint32_t block = AllocData(8);
    WriteGuestU32(block, 0xB0B0B0B0);
    LayFrame(fn, block, object, 16);
    for (uint32_t i = 0; i < 16; ++i) WriteGuestU8(locals + i, 0x77);
    // Two dwords and three bytes from locals + 1; ebx holds the byte count with junk above.
    ctx.eax = 0;
    // The count of 0x0B is 11 bytes: ecx covers two dwords, and the low two bits of ebx give the
    // three that remain. Bytes 1 to 11 become zero, while byte 0 and bytes 12 to 15 keep 0x77.
    ctx.ecx = 2;
    ctx.ebx = 0xFF0B;
    ctx.edi = locals + 1;
    handler_view = 16;
    Enter(0x272e7);
    ASSERT_EQ(handlers.size(), 1u);
    std::vector<uint8_t> expected(16, 0x77);
    for (uint32_t i = 1; i < 12; ++i) expected[i] = 0;
    EXPECT_EQ(handlers[0].locals, expected);
    EXPECT_EQ(handlers[0].result, locals);
    ExpectLeft();
}

TEST_F(EventEntryTest, TheByteCopyBackEntry) {
    uint32_t object = EventObject(), fn = Function({{}, 8, 8, 0, 0, 0, recording_handler});
    DestroyedProperty(fn, 4);
    uint32_t local = DestroyedProperty(fn, 8);
    uint32_t block = AllocData(8);
    WriteWords(block, {0x0B0B0B0B, 0x000000EE});
    LayFrame(fn, block, object, 16);
    WriteWords(locals, {0x11223344, 0x55667788});
    // The dword part of the copy is taken as done, with three bytes left from offset 5. In memory
    // those are 77, 66 and 55, so the second block word becomes 0x556677EE and its lowest byte, at
    // offset 4, keeps EE.
    ctx.esi = locals + 5;
    ctx.edi = block + 5;
    ctx.ecx = 3;
    Enter(0x27327);
    EXPECT_EQ(ReadGuestU32(block), 0x0B0B0B0Bu);   // only the byte step ran
    EXPECT_EQ(ReadGuestU32(block + 4), 0x556677EEu);
    EXPECT_EQ(destroyed, (std::vector<std::pair<uint32_t, uint32_t>>{{local, locals + 8}}));
    EXPECT_TRUE(handlers.empty());
    ExpectLeft();
}

TEST_F(EventEntryTest, TheSecondJoinEntry) {
    WriteGuestU32(kTraceEnabled, 1);
    uint32_t object = EventObject(), fn = Function({{}, 0, 0, 0xFFFF, 0, 0, recording_handler});
    // The five strings: the object's name, the separator, the first join, the function's
    // name; the text is built by the entry, and every one of them is released by it. They
    // are built apart and then copied into the frame, as each call form fills the stack.
    const uint32_t built = AllocData(60);
    for (uint32_t i = 0; i < 5; ++i) WriteWords(built + 12 * i, {0, 0, 0});
    // Taken before the strings are built, so that their heap blocks count as new and must be gone
    // at the end.
    const auto blocks_before = heap_blocks;
    CallThiscall(0x114a0, built, {NamedText(u"Pawn")});
    CallThiscall(0x114a0, built + 12, {NamedText(u"::")});
    CallThiscall(0x114a0, built + 24, {NamedText(u"Pawn::")});
    CallThiscall(0x114a0, built + 36, {NamedText(u"Touch")});
    LayFrame(fn, AllocData(4), object, 0);
    const uint32_t strings = ebp - 0x74;
    // Copying the raw words hands the heap blocks over to the strings in the frame. The entry
    // releases them there, so the originals in built must not be released as well.
    for (uint32_t i = 0; i < 15; ++i) WriteGuestU32(strings + 4 * i, ReadGuestU32(built + 4 * i));
    ctx.ebp = ebp;
    ctx.esp = ReadGuestU32(ebp - 0x10);
    ctx.esp -= 8;
    // The join takes its left side in ecx, here the first join, and on the stack the address for
    // the new text followed by the right side, the function's name. The fifth string, at +48, is
    // still empty and receives the text.
    WriteWords(ctx.esp, {strings + 48, strings + 36});
    ctx.ecx = strings + 24;
    Enter(0x271ef);
    ASSERT_EQ(trace_count_inside.size(), 1u);
    EXPECT_EQ(trace_count_inside[0], 1u);
    EXPECT_EQ(ReadGuestU32(kTraceStack + 4), 0u);
    auto left = heap_blocks;
    for (const auto& block : blocks_before) left.erase(block.first);
    // The one block that remains is the trace stack's own storage, which popping the entry does
    // not give back.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.begin()->first, ReadGuestU32(kTraceStack));
    ExpectLeft();
}

TEST_F(EventEntryTest, TheEntryInsideTheSizeLoad) {
    for (uint32_t al : {0x3Bu, 0x3Au, 0x3Cu}) {
        PrepareCall({});
        uint32_t esp = ctx.esp;
        ctx.esi = 0x41;
        // The 0x12 above al shows that only the low byte is compared with 0x3B. The three values
        // cover equal, below and above. For 0x3B the zero flag must be set although esi has become
        // 0x42, so the flags returned are those of the comparison and not of the increment.
        ctx.eax = 0x1200 | al;
        Enter(0x2726c);
        EXPECT_EQ(ctx.esi, 0x42u);
        EXPECT_EQ(ctx.esp, esp + 4);
        EXPECT_EQ(ctx.zf, al == 0x3B ? 1u : 0u);
        EXPECT_EQ(ctx.cf, al < 0x3B ? 1u : 0u);
    }
}

}  // namespace
