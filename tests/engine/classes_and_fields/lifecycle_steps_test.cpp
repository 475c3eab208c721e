// Lifecycle steps of class, function and structure records: the internal constructor of
// a class, the handler of a function, post-load, destroy, the field with a text, and the
// catch funclets of their guard frames.
#include <gtest/gtest.h>

#include "engine/memory/guard_pair_check.h"
#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace {

constexpr uint32_t kResolve = 0x15120, kBind = 0x16460, kStructPostLoad = 0x15340, kSubPostLoad = 0x153b0,
                   kTextSerialize = 0x15420, kStructDestroy = 0x15cd0, kSubDestroy = 0x15d50, kClassPostLoad = 0x15dc0;
constexpr uint32_t kModeWord = 0x2c512c, kRootGlobal = 0x3850bc, kNativeTable = 0x2f5b80, kNameTable = 0x381030,
                   kErrorDevice = 0x296194, kFile = 0x22a650;

struct LifecycleTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        WriteGuestU32(kModeWord, 0);
        WriteGuestU32(kErrorDevice, 0x2e0e0e0);
        Fake(0x4b140, Recorder(0, &noops));
        Fake(0x138d0, Recorder(4, &formats));  // wcs_format_1024
        Fake(0x38250, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 lookups.push_back({c->ecx, a[0], a[1]});
                 below_lookup_args.push_back(ReadGuestU32(c->esp + 12));
                 return lookup_answer;
             }));
        Fake(0x36b10, Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0x2e00a10u; }));
        Fake(0x2f910, Recorder(3, &logs));
        Fake(0x39c20, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 root_calls.push_back(a[0]);
                 return root_record;
             }));
        Fake(0x37340, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                 root_calls.push_back(ReadGuestU32(kRootGlobal));
                 return 0u;
             }));
        // The record vtable: slot 24 records its record, slot 25 the owner, slot 33 a text.
        vtable = AllocData(40 * 4);
        WriteGuestU32(vtable + 24 * 4, FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                          slot24.push_back(c->ecx);
                          return 0u;
                      })));
        WriteGuestU32(vtable + 25 * 4, FakeAt(Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) { return owner; })));
        WriteGuestU32(vtable + 33 * 4, FakeAt(Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
                          return c->ecx + 0x1000;
                      })));
    }
    uint32_t Record() {
        uint32_t r = AllocData(1260);
        WriteWords(r, {vtable});
        WriteWords(r + 24, {AllocData(8)});
        // No flags, no super class, no within-class and no internal constructor yet: the
        // cases set the ones they need.
        WriteWords(r + 28, {0});
        WriteWords(r + 40, {0});
        WriteWords(r + 1184, {0});
        WriteWords(r + 1252, {0});
        return r;
    }
    uint32_t vtable = 0, owner = 0, lookup_answer = 0, root_record = 0;
    std::vector<RecordedCall> noops, formats, logs;
    std::vector<std::vector<uint32_t>> lookups;
    std::vector<uint32_t> root_calls, slot24;
    std::vector<uint32_t> below_lookup_args;  // the stack word above the lookup's two arguments
};

TEST_F(LifecycleTest, InternalConstructorResolution) {
    uint32_t c = Record(), super = Record(), other = Record();
    // The registration value wins: no lookup, no super step, no assertion.
    WriteGuestU32(kRootGlobal, 0);
    root_record = c;
    WriteWords(c + 1252, {0x7a1001});
    WriteWords(c + 28, {0x4000000});
    CallThiscall(kResolve, c);
    EXPECT_EQ(noops.size(), 1u);
    EXPECT_EQ(noops[0].return_address, 0x15155u);
    EXPECT_EQ(root_calls, (std::vector<uint32_t>{0x229908, c}));
    EXPECT_TRUE(lookups.empty() && slot24.empty() && asserts.empty());
    EXPECT_EQ(ReadGuestU32(c + 1252), 0x7a1001u);

    // Without the flag, the super class runs its slot 24 once and gives its value.
    WriteWords(c + 1252, {0});
    WriteWords(c + 28, {0});
    WriteWords(c + 40, {super});
    WriteWords(super + 1252, {0x7a2002});
    CallThiscall(kResolve, c);
    EXPECT_EQ(slot24, (std::vector<uint32_t>{super}));
    EXPECT_EQ(ReadGuestU32(c + 1252), 0x7a2002u);
    EXPECT_TRUE(asserts.empty());

    // A root class that is not the root object class: line 924, and with nothing found 951.
    WriteWords(other + 40, {0});
    CallThiscall(kResolve, other);
    ASSERT_EQ(asserts.size(), 2u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x22a820, kFile, 924}));
    EXPECT_EQ(asserts[0].return_address, 0x151a1u);
    EXPECT_EQ(asserts[1].args, (std::vector<uint32_t>{0x22a790, kFile, 951}));
    EXPECT_EQ(asserts[1].return_address, 0x152b1u);
    // The mode word relaxes both.
    asserts.clear();
    WriteGuestU32(kModeWord, 0x5e7);
    CallThiscall(kResolve, other);
    EXPECT_TRUE(asserts.empty());
}

TEST_F(LifecycleTest, InternalConstructorByNativeLookup) {
    uint32_t c = Record(), named = Record(), g = AllocData(4);
    WriteGuestU32(kRootGlobal, c);
    WriteWords(c + 28, {0x4000000});
    WriteWords(named + 1252, {0x7a3003});
    WriteWords(g, {named});
    lookup_answer = g;
    CallThiscall(kResolve, c);
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].args[1], 0x22a808u);
    EXPECT_EQ(formats[0].args[2], c + 0x1000);
    EXPECT_EQ(formats[0].return_address, 0x151dbu);
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0], (std::vector<uint32_t>{ReadGuestU32(c + 24), formats[0].args[0], 0}));
    // An entry naming another class fails line 937 and still gives its value.
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x22a7ec, kFile, 937}));
    EXPECT_EQ(ReadGuestU32(c + 1252), 0x7a3003u);

    // A miss is logged with the class path while the mode word is 0.
    asserts.clear();
    WriteWords(c + 1252, {0});
    lookup_answer = 0;
    CallThiscall(kResolve, c);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args, (std::vector<uint32_t>{0x2e0e0e0, 0x22a7b0, 0x2e00a10}));
    EXPECT_EQ(logs[0].return_address, 0x15262u);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args[2], 951u);
}

TEST_F(LifecycleTest, FunctionHandlerBinding) {
    struct Case {
        uint32_t flags, index, expected_handler, assert_line;
    };
    WriteGuestU32(kNativeTable + 4 * 4095, 0x7b4095);
    WriteGuestU32(kNativeTable + 4 * 17, 0);
    for (Case k : {Case{0x400, 4095, 0x7b4095, 0}, Case{0x400, 4096, 0x5a5a5a, 1577}, Case{0x400, 17, 0, 1578},
                   Case{0x10, 0, 0x21c50, 0}, Case{0x10, 9, 0x21c50, 1571}}) {
        SCOPED_TRACE(k.index);
        asserts.clear();
        uint32_t f = Record();
        WriteWords(f + 112, {k.flags, k.index});
        WriteWords(f + 128, {0x5a5a5a});
        CallThiscall(kBind, f);
        EXPECT_EQ(ReadGuestU32(f + 128), k.expected_handler);
        if (k.assert_line) {
            ASSERT_EQ(asserts.size(), 1u);
            EXPECT_EQ(asserts[0].args[2], k.assert_line);
        } else {
            EXPECT_TRUE(asserts.empty());
        }
    }
}

TEST_F(LifecycleTest, NativeFunctionWithoutIndexIsFoundByName) {
    uint32_t f = Record(), g = AllocData(4), names = AllocData(64), entry = AllocData(32);
    owner = Record();
    WriteGuestU32(kNameTable, names);
    WriteGuestU32(names + 4 * 7, entry);
    WriteWords(f + 32, {7});
    WriteWords(f + 112, {0x400, 0});
    WriteWords(f + 128, {0x5a5a5a});
    CallThiscall(kBind, f);  // not found: unchanged
    EXPECT_EQ(ReadGuestU32(f + 128), 0x5a5a5au);
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].args[1], 0x22aa10u);
    EXPECT_EQ(formats[0].args[2], owner + 0x1000);
    EXPECT_EQ(formats[0].args[3], entry + 12);
    EXPECT_EQ(lookups[0], (std::vector<uint32_t>{ReadGuestU32(owner + 24), formats[0].args[0], 1}));
    // Only the two arguments are pushed: above them lies the frame's saved edi.
    EXPECT_EQ(below_lookup_args[0], kSentinelEdi);
    WriteWords(g, {0x7b0777});
    lookup_answer = g;
    CallThiscall(kBind, f);
    EXPECT_EQ(ReadGuestU32(f + 128), 0x7b0777u);
}

TEST_F(LifecycleTest, PostLoadAndDestroySteps) {
    std::vector<uint32_t> base_post_loads, needed, destroyed;
    Fake(0x38e70, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             base_post_loads.push_back(c->ecx);
             return 0u;
         }));
    Fake(0x36e70, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             needed.push_back(c->ecx);
             return 0u;
         }));
    uint32_t s = Record(), super = Record();
    CallThiscall(kSubPostLoad, s);
    EXPECT_EQ(base_post_loads, (std::vector<uint32_t>{s}));
    EXPECT_EQ(slot24, (std::vector<uint32_t>{s}));
    // The field step returns what slot 24 returned.
    uint32_t vt = AllocData(40 * 4);
    for (uint32_t i = 0; i < 40; ++i) WriteGuestU32(vt + 4 * i, ReadGuestU32(vtable + 4 * i));
    WriteGuestU32(vt + 24 * 4, FakeAt(Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0x5107245u; })));
    uint32_t own = Record();
    WriteWords(own, {vt});
    EXPECT_EQ(CallThiscall(0x14d40, own), 0x5107245u);
    // The class step: its within-class must be set; the super class loads when needed.
    WriteWords(s + 40, {super});
    CallThiscall(kClassPostLoad, s);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x22a980, kFile, 991}));
    EXPECT_EQ(needed, (std::vector<uint32_t>{super}));
    WriteWords(s + 1184, {super});
    CallThiscall(kClassPostLoad, s);
    EXPECT_EQ(asserts.size(), 1u);

    // Destroy frees the script bytes before the root destroy step runs.
    uint32_t bytes = AllocData(16);
    heap_blocks[bytes] = 16;
    WriteWords(s + 72, {bytes, 9, 16});
    Fake(0x3b650, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             destroyed = ReadWords(c->ecx + 72, 3);
             destroyed.push_back(c->ecx);
             return 0u;
         }));
    CallThiscall(kSubDestroy, s);
    // The storage is reallocated to 0 bytes (the allocator's answer becomes the data).
    ASSERT_FALSE(allocator_calls.empty());
    AllocatorCall last = allocator_calls.back();
    EXPECT_EQ(last.slot, 1);
    EXPECT_EQ(last.block, bytes);
    EXPECT_EQ(last.size, 0u);
    EXPECT_EQ(destroyed, (std::vector<uint32_t>{last.result, 0, 0, s}));
}

TEST_F(LifecycleTest, FieldWithTextSerialisesTheFieldThenItsText) {
    std::vector<RecordedCall> texts;
    std::vector<uint32_t> order;
    Fake(0x36fe0, Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>&) {
             order.push_back(1);
             return 0u;
         }));
    Fake(0x31a60, Recorder(2, &texts));
    uint32_t archive = AllocData(32), archive_vtable = AllocData(32), field = Record();
    WriteWords(archive, {archive_vtable});
    WriteGuestU32(archive_vtable + 6 * 4, FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>&) {
                      order.push_back(2);
                      return c->ecx;
                  })));
    CallThiscall(kTextSerialize, field, {archive});
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 2, 2}));
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].args, (std::vector<uint32_t>{archive, field + 52}));
    EXPECT_EQ(texts[0].return_address, 0x1545du);
}

TEST_F(LifecycleTest, FuncletPairs) {
    auto enter = [this](uint32_t e, uint32_t ebp, uint32_t esp) { return EnterUntilThrow(e, ebp, esp); };
    for (GuardPair p : {GuardPair{0x1537e, 0x15392, -0x18, -0x14, 0x22a860}, GuardPair{0x153ee, 0x15402, -0x18, -0x14, 0x22a884},
                        GuardPair{0x15473, 0x15487, -0x18, -0x14, 0x22a8ac}, GuardPair{0x15d8e, 0x15da2, -0x18, -0x14, 0x22a93c},
                        GuardPair{0x165ab, 0x165bf, -0x18, -0x14, 0x22a9f0}})
        CheckGuardPair(enter, history, p);
    // The rethrow funclets whose slots differ from the usual pair.
    struct Rethrow {
        uint32_t entry;
        int32_t catch_slot, throw_slot;
    };
    for (Rethrow r : {Rethrow{0x152c5, -0x1c, -0x18}, Rethrow{0x15d20, -0x18, -0x14}, Rethrow{0x15e32, -0x1c, -0x14}}) {
        SCOPED_TRACE(r.entry);
        uint32_t frame = kStackTop - 0x200;
        WriteGuestU32(frame + r.catch_slot, 0x00C0FFEE);
        GuestThrowReachedHost t = EnterUntilThrow(r.entry, frame, frame - 0x40);
        EXPECT_EQ(t.object, frame + r.throw_slot);
        EXPECT_EQ(t.return_address, r.entry + 0x14);
    }
}

TEST_F(LifecycleTest, ExtendedFuncletsAddTheClassName) {
    Fake(0x36be0, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx + 0x30; }));
    struct Extended {
        uint32_t entry, name_text;
        int32_t class_slot;
        uint32_t name_return, second_return, throw_return;
    };
    for (Extended e : {Extended{0x152d9, 0x22a774, -0x14, 0x152e8, 0x15300, 0x1530c},
                       Extended{0x15e46, 0x22a95c, -0x18, 0x15e55, 0x15e6d, 0x15e79}}) {
        SCOPED_TRACE(e.entry);
        history.clear();
        uint32_t frame = kStackTop - 0x200;
        WriteGuestU32(frame + e.class_slot, 0x2e00400);
        GuestThrowReachedHost t = EnterUntilThrow(e.entry, frame, frame - 0x40);
        ASSERT_EQ(history.size(), 2u);
        EXPECT_EQ(history[0].args, (std::vector<uint32_t>{0x229994, e.name_text, history[0].args[2]}));
        EXPECT_EQ(history[0].return_address, e.name_return);
        EXPECT_EQ(history[1].args[0], 0x22a69cu);
        EXPECT_EQ(history[1].args[1], 0x2e00430u);
        EXPECT_EQ(history[1].return_address, e.second_return);
        EXPECT_EQ(t.return_address, e.throw_return);
        EXPECT_EQ(t.object, 0u);
    }
    // The destroy variant: the name alone, then the rethrow.
    history.clear();
    GuestThrowReachedHost t = EnterUntilThrow(0x15d34, kStackTop - 0x200, kStackTop - 0x240);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].args[1], 0x22a918u);
    EXPECT_EQ(history[0].return_address, 0x15d43u);
    EXPECT_EQ(t.return_address, 0x15d4fu);
    EXPECT_EQ(t.object, 0u);
    EXPECT_EQ(ctx.eax, 0u);
    // 0x153fd: the throw call alone, its arguments already pushed.
    uint32_t esp = kStackTop - 0x240;
    WriteWords(esp, {0x2e00500, 0x26950c});
    t = EnterUntilThrow(0x153fd, kStackTop - 0x200, esp);
    EXPECT_EQ(t.object, 0x2e00500u);
    EXPECT_EQ(t.return_address, 0x15402u);
}

// The pairs of the tag serialiser's two try levels and of the expression serialiser:
// the outer name funclets add the tag name or the token after the routine's name.
TEST_F(LifecycleTest, TagAndExpressionFunclets) {
    auto enter = [this](uint32_t e, uint32_t ebp, uint32_t esp) { return EnterUntilThrow(e, ebp, esp); };
    CheckGuardPair(enter, history, GuardPair{0x15bc8, 0x15bdc, -0x28, -0x20, 0x22a908});
    struct Rethrow {
        uint32_t entry;
        int32_t catch_slot, throw_slot;
    };
    for (Rethrow r : {Rethrow{0x15bf7, -0x2c, -0x24}, Rethrow{0x1636f, -0x2c, -0x28}}) {
        SCOPED_TRACE(r.entry);
        uint32_t frame = kStackTop - 0x200;
        WriteGuestU32(frame + r.catch_slot, 0x00C0FFEE);
        GuestThrowReachedHost t = EnterUntilThrow(r.entry, frame, frame - 0x40);
        EXPECT_EQ(t.object, frame + r.throw_slot);
        EXPECT_EQ(ReadGuestU32(frame + r.throw_slot), 0x00C0FFEEu);
        EXPECT_EQ(t.return_address, r.entry + 0x14);
    }
    struct Extended {
        uint32_t entry, name_text, format, value, second_return, throw_return;
    };
    uint32_t frame = kStackTop - 0x200;
    WriteGuestU32(frame - 0x1c, 0x7c0042);  // the token
    for (Extended e : {Extended{0x15c0b, 0x22a8e8, 0x22a8d0, 0x2f5a78, 0x15c29, 0x15c35},
                       Extended{0x16383, 0x22a99c, 0x22a98c, 0x7c0042, 0x163a0, 0x163ac}}) {
        SCOPED_TRACE(e.entry);
        history.clear();
        uint32_t esp = frame - 0x40;
        GuestThrowReachedHost t = EnterUntilThrow(e.entry, frame, esp);
        ASSERT_EQ(history.size(), 2u);
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], e.name_text);
        EXPECT_EQ(history[0].return_address, e.entry + 0xF);
        EXPECT_EQ(history[1].args[0], e.format);
        EXPECT_EQ(history[1].args[1], e.value);
        EXPECT_EQ(history[1].return_address, e.second_return);
        EXPECT_EQ(t.object, 0u);
        EXPECT_EQ(t.return_address, e.throw_return);
    }
}

// Secondary entries, each entered with the frame its place leaves.
TEST_F(LifecycleTest, SecondaryEntries) {
    auto enter = [this](uint32_t entry) { LookupGuestFunction(entry)(&ctx); };
    auto open_frame = [this](uint32_t handler, uint32_t locals, uint32_t self) {
        PrepareCall({});
        guest::GuardFrameEnter(&ctx, handler, locals);
        ctx.esi = self;
        guest::SetTryState(&ctx, 0);
    };
    uint32_t c = Record();
    // 0x15180: the root class has just been registered into its global; link it, compare.
    WriteGuestU32(kRootGlobal, c);
    WriteWords(c + 1252, {0x7a5005});
    for (uint32_t entry : {0x1517eu, 0x15180u}) {
        root_calls.clear();
        open_frame(0x199720, 528, c);
        ctx.eax = 0xBAD;
        enter(entry);
        EXPECT_EQ(root_calls, (std::vector<uint32_t>{c}));
        EXPECT_TRUE(asserts.empty());
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.esp, kStackTop);
    }
    // 0x152a7: line and file pushed; the expression and the call follow.
    open_frame(0x199720, 528, c);
    guest::Push(&ctx, 951);
    guest::Push(&ctx, kFile);
    enter(0x152a7);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x22a790, kFile, 951}));
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    // 0x15444: edi = the archive, esi = the field.
    std::vector<RecordedCall> texts;
    Fake(0x36fe0, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    Fake(0x31a60, Recorder(2, &texts));
    uint32_t archive = AllocData(32), archive_vtable = AllocData(32);
    WriteWords(archive, {archive_vtable});
    WriteGuestU32(archive_vtable + 24, FakeAt(Stdcall(1, [](GuestContext* x, const std::vector<uint32_t>&) { return x->ecx; })));
    open_frame(0x199750, 12, c);
    ctx.edi = archive;
    ctx.ecx = 0xBAD;
    enter(0x15444);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].args, (std::vector<uint32_t>{archive, c + 52}));
    // 0x153ca: the frame is open but for the push of ebx; al gets 0x53 ORed in.
    std::vector<uint32_t> base_post_loads;
    Fake(0x38e70, Stdcall(0, [&](GuestContext* x, const std::vector<uint32_t>&) {
             base_post_loads.push_back(x->ecx);
             return 0u;
         }));
    PrepareCall({});
    guest::Push(&ctx, ctx.ebp);
    ctx.ebp = ctx.esp;
    guest::GuardFrameOpen(&ctx, 0x199740, 12);
    ctx.esp += 12;  // GuardFrameOpen pushed ebx, esi, edi: take them back
    guest::Push(&ctx, kSentinelEbx);
    ctx.ecx = c;
    ctx.eax = 0x100;
    enter(0x153ca);
    EXPECT_EQ(base_post_loads, (std::vector<uint32_t>{c}));
    // The same entry with only the registration pushed (the locals' subtraction is the
    // instruction it begins inside): the pushes of esi and edi, then the store of esp into
    // [ebp-0x10], which lands on the saved esi, so the epilogue pops that address.
    PrepareCall({});
    guest::Push(&ctx, ctx.ebp);
    ctx.ebp = ctx.esp;
    const uint32_t frame = ctx.ebp, head = ReadGuestU32(ctx.fs_base);
    guest::Push(&ctx, 0xFFFFFFFF);
    guest::Push(&ctx, 0x199740);
    guest::Push(&ctx, head);
    WriteGuestU32(ctx.fs_base, ctx.esp);
    ctx.ecx = c;
    enter(0x153ca);
    EXPECT_EQ(base_post_loads.size(), 2u);
    EXPECT_EQ(ctx.esi, frame - 0x14);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(ReadGuestU32(ctx.fs_base), head);
    // 0x16577: eax = the owner; ecx comes from fs:[owner + 0x18].
    uint32_t f = Record(), g = AllocData(4), outer = AllocData(8);
    WriteWords(g, {0x7b0999});
    lookup_answer = g;
    uint32_t fake_owner = 0x40;
    WriteGuestU32(ctx.fs_base + fake_owner + 0x18, outer);
    open_frame(0x1997d0, 524, f);
    ctx.eax = fake_owner;
    enter(0x16577);
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0][0], outer);
    EXPECT_EQ(lookups[0][2], 1u);
    EXPECT_EQ(ReadGuestU32(f + 128), 0x7b0999u);
    // The decode's push stays: the closing pops take it as the saved edi.
    EXPECT_EQ(below_lookup_args[0], fake_owner);
    EXPECT_EQ(ctx.edi, fake_owner);
}

}  // namespace
