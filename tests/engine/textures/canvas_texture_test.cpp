// The canvas texture's construction, destroy virtual, destructors, registration and link, and
// the object120 and object716 links and the object492 getter beside it.
#include "engine/engine_object/class_fixture.h"

namespace TW_TEST_FILE_ID {

// Runs the canvas texture's guest routines against faked callees and checks what they leave in
// guest memory and in the fake heap. The fixture's fakes log their calls to steps or constructs,
// and the tests compare those logs in order, so a test that makes several calls clears steps in
// between. The same fakes let an exception pass from inside a callee: PassHostGuardsAt covers the
// guarded routines, and PassFrames covers the plain unwind frames once outer_chain_head is set.
// The link and getter tests use faked classes instead and check the calls that reach them.
constexpr uint32_t kDelete = 0xf8250, kDestruct = 0xf8280, kInternalConstruct = 0xf82d0, kDestroy = 0xf82e0,
                   kRegister = 0xf8390, kGetObject492 = 0xf8780, kLinkObject120 = 0xf8850,
                   kLinkObject716 = 0xf8960, kLinkObject228A = 0xf6cf0;
constexpr uint32_t kObject204Construct = 0x10ba50, kTeardown = 0x1098a0, kTwoPass = 0x64290,
                   kConditionalDestroy = 0x36cb0, kRecordConstruct = 0x18980;
constexpr uint32_t kVtable = 0x252a78, kPackage = 0x230498, kCorePackage = 0x229908;

struct CanvasTest : ClassFixture {
    std::vector<std::pair<uint32_t, uint32_t>> steps;  // (routine, this or first argument)
    // The thirteen stack arguments of a record construction; the this pointer is not kept.
    std::vector<std::vector<uint32_t>> constructs;
    void SetUp() override {
        ClassFixture::SetUp();
        // The record and parent globals of the link test start at 0, so a routine that finds one
        // empty has to register the class itself.
        for (uint32_t g : {0x448f90u, 0x448f9cu, 0x448fa0u, 0x417f34u, 0x448fc0u}) WriteWords(g, {0});
        for (uint32_t routine : {kObject204Construct, kTeardown, kTwoPass, kConditionalDestroy})
            Fake(routine, Stdcall(0, [this, routine](GuestContext* c, const std::vector<uint32_t>&) {
                     steps.push_back({routine, c->ecx});
                     PassHostGuardsAt(c, routine);
                     // Only this one of the destructor's two callees walks the frames; doing it in
                     // both would record the destructor's handler twice and upset the count in the
                     // last test.
                     if (routine == kConditionalDestroy) PassFrames(c);
                     // Differs from kVtable, so finding kVtable afterwards proves that
                     // construction stores its own vtable after the base constructor has run.
                     if (routine == kObject204Construct) WriteWords(c->ecx, {0x23f168});
                     return c->ecx;
                 }));
        // Returning ecx hands back the block under construction, which is why the registration's
        // result can be compared with the allocator's.
        Fake(kRecordConstruct, Stdcall(13, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 constructs.push_back(a);
                 PassFrames(c);
                 return c->ecx;
             }));
    }
    // From inside a fake: an exception other than a thrown text meets each frame the routine
    // under test registered (those above the chain head at its call), innermost first; the
    // handler of each runs as the runtime's dispatch runs it and must pass the exception on.
    uint32_t outer_chain_head = 0;
    // Never cleared within a test, so the counts checked on it are cumulative.
    std::vector<uint32_t> frame_handlers;
    void PassFrames(GuestContext* c) {
        // 0 means no walk was asked for, which keeps the fakes quiet in the tests that do not look
        // at frames.
        if (outer_chain_head == 0) return;
        const uint32_t record = AllocData(32);
        WriteWords(record, {0xE06D7363, 1, 0, 0, 3, 0x19930520, 0, AllocData(16)});
        // A registration holds the next outer one at +0 and its handler at +4. The walk stops
        // before outer_chain_head, so frames that were there before the call are left alone.
        for (uint32_t reg = ReadGuestU32(c->fs_base); reg != outer_chain_head; reg = ReadGuestU32(reg)) {
            const uint32_t handler = ReadGuestU32(reg + 4);
            if (handler == kHostGuardHandler) continue;
            frame_handlers.push_back(handler);
            const GuestFunction f = LookupGuestFunction(handler);
            ASSERT_NE(f, nullptr) << std::hex << handler;
            const uint32_t esp = c->esp, eax = c->eax;
            c->esp -= 20;
            // The handler's call frame: a return address, then the exception record, the
            // registration and two null arguments.
            WriteWords(c->esp, {0xFE00FFF4, record, reg, 0, 0});
            f(c);
            EXPECT_EQ(c->eax, 1u) << "the search goes on past " << std::hex << handler;
            // Puts the stack back whatever the handler popped, so the next handler and the
            // interrupted fake see it unchanged.
            c->esp = esp;
            c->eax = eax;
        }
    }
    // 57 words make the 228 bytes that the registration also passes on. Each word carries its own
    // index, so a field the routine did not write is easy to recognise.
    uint32_t Canvas() {
        const uint32_t canvas = AllocData(228);
        for (uint32_t i = 0; i < 57; ++i) WriteWords(canvas + 4 * i, {0xC0DE0000 + i});
        return canvas;
    }
};

TEST_F(CanvasTest, ConstructAtZeroDoesNothing) {
    PrepareCall({0});
    // A marker in eax: at address 0 the routine must return without even setting a result.
    ctx.eax = 0x0EAA0EAA;
    LookupGuestFunction(kInternalConstruct)(&ctx);
    EXPECT_EQ(ctx.eax, 0x0EAA0EAAu);
    EXPECT_TRUE(steps.empty());
    EXPECT_TRUE(allocator_calls.empty());
}

TEST_F(CanvasTest, ConstructThenDestroyFreesOnlyTheEmptyMap) {
    const uint32_t canvas = Canvas();
    // The pattern's own word here would be 0xC0DE0024, with 0x4 already set, which would hide a
    // missing write. From 0x91, setting 0x4 and 0x8 gives 0x9D.
    WriteWords(canvas + 144, {0xC0DE0091});  // bits 0x4 and 0x8 clear before
    EXPECT_EQ(CallCdecl(kInternalConstruct, {canvas}), canvas);
    EXPECT_EQ(steps, (std::vector<std::pair<uint32_t, uint32_t>>{{kObject204Construct, canvas}}));
    EXPECT_EQ(ReadGuestU32(canvas), kVtable);
    EXPECT_EQ(ReadGuestU32(canvas + 144), 0xC0DE009Du);
    // The last of these words, +216, is the local copy's pointer; at 0 it leaves the destroy only
    // the map to free.
    EXPECT_EQ(ReadWords(canvas + 204, 4), (std::vector<uint32_t>{0, 0, 0, 0}));
    const uint32_t map = ReadGuestU32(canvas + 220);
    ASSERT_EQ(allocator_calls.size(), 2u);  // the map, then its buckets
    EXPECT_EQ(allocator_calls[0].size, 20u);
    EXPECT_EQ(allocator_calls[0].tag, 0x2295b8u);
    EXPECT_EQ(allocator_calls[0].result, map);
    EXPECT_EQ(ReadGuestU32(map + 16), 8u);
    // Read before the destroy, because the map that holds this pointer is freed there.
    const uint32_t buckets = ReadGuestU32(map + 12);

    steps.clear();
    const size_t live = heap_blocks.size();
    CallThiscall(kDestroy, canvas);
    EXPECT_EQ(heap_blocks.count(map), 0u);
    EXPECT_EQ(heap_blocks.count(buckets), 0u);
    EXPECT_EQ(heap_blocks.size(), live - 2);
    EXPECT_EQ(ReadGuestU32(canvas + 220), map);  // not cleared
    EXPECT_EQ(steps, (std::vector<std::pair<uint32_t, uint32_t>>{{kTeardown, canvas}}));

    // A failed map allocation leaves +220 at 0, and the destroy frees nothing.
    const uint32_t allocator = ReadGuestU32(0x2961a0);
    InstallEmptyAllocator();
    const uint32_t second = Canvas();
    CallCdecl(kInternalConstruct, {second});
    EXPECT_EQ(ReadGuestU32(second + 220), 0u);
    // The recording allocator returns before the destroy, so a call to it would show in
    // allocator_calls.
    WriteWords(0x2961a0, {allocator});
    const size_t calls_before = allocator_calls.size();
    steps.clear();
    CallThiscall(kDestroy, second);
    EXPECT_EQ(allocator_calls.size(), calls_before);
    EXPECT_EQ(steps, (std::vector<std::pair<uint32_t, uint32_t>>{{kTeardown, second}}));
}

TEST_F(CanvasTest, DestroyFreesTheLocalCopyToo) {
    const uint32_t canvas = Canvas();
    CallCdecl(kInternalConstruct, {canvas});
    // The map's block stands for the local copy (a live block of the fake heap); no map.
    const uint32_t block = ReadGuestU32(canvas + 220);
    WriteWords(canvas + 216, {block});
    // With the map pointer gone its buckets stay allocated, so exactly one block disappears: +216
    // is freed as a single block, not taken apart as a map.
    WriteWords(canvas + 220, {0});
    const size_t live = heap_blocks.size();
    CallThiscall(kDestroy, canvas);
    EXPECT_EQ(heap_blocks.count(block), 0u);
    EXPECT_EQ(heap_blocks.size(), live - 1);
}

TEST_F(CanvasTest, DestructAndDelete) {
    const uint32_t canvas = Canvas();
    CallThiscall(kDestruct, canvas);
    EXPECT_EQ(ReadGuestU32(canvas), kVtable);
    EXPECT_EQ(steps, (std::vector<std::pair<uint32_t, uint32_t>>{{kConditionalDestroy, canvas}, {kTwoPass, canvas}}));
    // The deleting destructor frees the canvas (a block of the fake heap here) when bit 0 asks.
    const uint32_t allocator = ReadGuestU32(0x2961a0);
    // Flags 2 and 3 show that bit 1 has no say: 0 and 2 keep the block, 1 and 3 free it. The
    // address is returned even when the block is gone.
    for (uint32_t flags : {0u, 2u, 1u, 3u}) {
        const uint32_t block = CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {228, 0x2295b8});
        steps.clear();
        EXPECT_EQ(CallThiscall(kDelete, block, {flags}), block);
        EXPECT_EQ(steps, (std::vector<std::pair<uint32_t, uint32_t>>{{kConditionalDestroy, block}, {kTwoPass, block}}));
        EXPECT_EQ(heap_blocks.count(block), (flags & 1) ? 0u : 1u) << flags;
    }
}

TEST_F(CanvasTest, RegistrationBuildsTheRecordOrAsserts) {
    const uint32_t record = CallCdecl(kRegister, {kPackage});
    ASSERT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(allocator_calls[0].size, 1280u);
    EXPECT_EQ(allocator_calls[0].tag, 0x2295b8u);
    EXPECT_EQ(record, allocator_calls[0].result);
    ASSERT_EQ(constructs.size(), 1u);
    // 228 is the canvas's size and 0xf82d0 is kInternalConstruct, so the record carries what is
    // needed to build an instance.
    EXPECT_EQ(constructs[0], (std::vector<uint32_t>{0, 228, 0, 0, 0, 0, 0, 0x252b32, kPackage, 0x229914, 0x4084004,
                                                    0xf82d0, 0x4b140}));
    EXPECT_TRUE(asserts.empty());
    InstallEmptyAllocator();
    // With no memory the registration asserts once and returns 0 rather than a record.
    EXPECT_EQ(CallCdecl(kRegister, {kPackage}), 0u);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, 0x25278c, 536}));
}

TEST_F(CanvasTest, LinksSetParentRootAndMetaclass) {
    struct Link {
        uint32_t entry, global, parent_global, parent_registration, parent_link, parent_package;
    };
    for (const Link& l : {Link{kLinkObject120, 0x448f9c, 0x3850bc, 0x39c20, 0x37340, kCorePackage},
                          Link{kLinkObject716, 0x448fa0, 0x417f34, 0x66dc0, 0x64500, kPackage},
                          Link{kLinkObject228A, 0x448f90, 0x448fc0, 0x10bf70, 0x10a600, kPackage}}) {
        // Emptied again on every pass, since the links share the root and metaclass globals; a
        // record left by the previous pass would spare the routine the registration checked below.
        for (uint32_t g : {l.parent_global, kRootGlobal, kMetaclassGlobal}) WriteWords(g, {0});
        FakeClass(l.parent_global, l.parent_registration, l.parent_link);
        FakeClass(kRootGlobal, 0x39c20, 0x37340);
        FakeClass(kMetaclassGlobal, 0x18ee0, 0x194a0);
        // Two recognisable values, so the check of +36 and +40 below cannot pass on words the link
        // left alone.
        const uint32_t record = Record(0xDEAD0036, 0xDEAD0040);
        WriteWords(l.global, {record});
        calls.clear();
        CallCdecl(l.entry);
        const uint32_t parent = ReadGuestU32(l.parent_global);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls[0], std::make_pair(l.parent_registration, l.parent_package)) << std::hex << l.entry;
        EXPECT_EQ(ReadWords(record + 36, 2), (std::vector<uint32_t>{ReadGuestU32(kMetaclassGlobal), parent}));
        EXPECT_EQ(ReadGuestU32(record + 1184), ReadGuestU32(kRootGlobal));
    }
}

TEST_F(CanvasTest, Object492GetterRegistersAndLinksOnce) {
    FakeClass(0x417f34, 0x66dc0, 0x64500);
    calls.clear();
    const uint32_t record = CallCdecl(kGetObject492);
    ASSERT_NE(record, 0u);
    // Registration comes first and receives the package; the link then receives the new record.
    EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{0x66dc0, kPackage}, {0x64500, record}}));
    calls.clear();
    // The second call finds the record already in place and returns it without registering or
    // linking again.
    EXPECT_EQ(CallCdecl(kGetObject492), record);
    EXPECT_TRUE(calls.empty());
}

// Construction and the destroy virtual name themselves when an exception passes them; the
// destructor's and the registration's frames, whose handlers the game gives no address
// for, pass every exception on.
TEST_F(CanvasTest, ExceptionsPassGuardsAndFrames) {
    ExpectGuardedRoutinesNameThemselves(
        {{"construct", 0x252a30, kObject204Construct, [this] { CallCdecl(kInternalConstruct, {Canvas()}); }},
         {"destroy", 0x252afc, kTeardown, [this] {
              // The destroy gets a properly constructed canvas, because it frees whatever +216 and
              // +220 point at and the fill pattern is no valid block.
              const uint32_t canvas = Canvas();
              CallCdecl(kInternalConstruct, {canvas});
              CallThiscall(kDestroy, canvas);
          }}});
    // Turns PassFrames on, with the current chain head as the limit, so only frames registered by
    // the two calls below are walked.
    outer_chain_head = ReadGuestU32(kpcr);
    CallThiscall(kDestruct, Canvas());
    EXPECT_EQ(frame_handlers.size(), 1u);
    CallCdecl(kRegister, {kPackage});
    EXPECT_EQ(frame_handlers.size(), 2u);
    // Both routines must have taken their frames off the chain again on return.
    EXPECT_EQ(ReadGuestU32(kpcr), outer_chain_head);
}

}  // namespace TW_TEST_FILE_ID
