// The engine object's class: the link, the static constructor's script fields, the
// serialiser, the typed construction routines and the initialisation; and the small
// routines of its file: object44_d's and object60's destructors, deletes and serialiser,
// the casts, the getters and the actor event thunks.
#include <tuple>

#include "class_fixture.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

using Args = std::vector<uint32_t>;
using Log = std::vector<std::pair<uint32_t, Args>>;

// Three of these addresses lie inside a routine, not at its start: kLinkReturn in kLink,
// kInitAtSlot92 0x117 bytes into kInit, and kConstructAs48BAtAssert 0x40 bytes into the routine at
// 0x95120. A test that enters there must lay out the stack and registers by hand as the routine
// has them at that point.
constexpr uint32_t kLink = 0x94980, kLinkReturn = 0x94a87, kStatic = 0x94bc0, kSerialize = 0x94f20,
                   kObjectRef = 0x95080, kInit = 0x954f0, kInitAtSlot92 = 0x95607, kConstructAs48BAtAssert = 0x95160;
constexpr uint32_t kMainMode = 0x2c5130, kErrorDevice = 0x296194, kTransient = 0x7A0570;

// Fakes append to one log in call order, so a test compares a routine's whole sequence of calls,
// arguments included, against a literal list. A test that wants an exception sets head, throw_at
// and throw_this before the call.
struct EngineObjectTest : ClassFixture {
    void SetUp() override {
        ClassFixture::SetUp();
        // A zero global means the class is not registered yet, so the first routine to need it
        // registers and links it. Tests either let that happen through FakeClass or store a Record
        // here beforehand.
        for (uint32_t g : {0x448b34u, 0x448558u, 0x4483b0u, 0x44855cu, 0x448560u, 0x4483d0u, 0x38518cu, 0x385184u,
                           0x417f14u, 0x448044u, 0x4483acu, 0x448fb4u})
            WriteWords(g, {0});
        WriteWords(kErrorDevice, {0xE4404D02});
        WriteWords(kMainMode, {1});
        for (uint32_t a : {0x36cb0u, 0x39020u, 0x4b5f0u}) Track(a, 0, true);
        Track(0x91410, 1, true);
        Track(0x90b10, 1, true);
        Track(0xe59a0, 1, true);
        Track(0x445b0, 0, true);
        Track(0x445d0, 4, true);
        // This getter's result shows up as the outer of new objects. Its calls are logged like the
        // others, which is why the initialisation test filters them out.
        Track(0x365f0, 0, false, kTransient);
        Fake(0x36be0, Stdcall(1, [](GuestContext*, const Args&) { return 0x0F011A3Eu; }));
        Fake(0x33280, Stdcall(2, [](GuestContext* c, const Args&) {
                 WriteGuestU32(c->ecx, 0x4A3E);
                 return c->ecx;
             }));
    }
    // For a thiscall fake, ecx is put before the stack arguments in the log, and a result of 0
    // means "return this". A cdecl fake logs its stack arguments alone and returns the result as
    // given. The log entry is written before the guards and the throw, so a call that throws still
    // appears in the log.
    void Track(uint32_t address, int count, bool thiscall, uint32_t result = 0) {
        Fake(address, (thiscall ? Stdcall : Cdecl)(count, [this, address, thiscall, result](GuestContext* c, const Args& a) {
                 Args all = a;
                 if (thiscall) all.insert(all.begin(), c->ecx);
                 log.push_back({address, all});
                 PassHostGuardsAt(c, address);
                 if (throw_at == address && throw_this == c->ecx) Throw(c, address);
                 return thiscall && result == 0 ? c->ecx : result;
             }));
    }
    // Acts as a C++ exception (code 0xE06D7363) raised in the faked call. Each handler from the
    // chain's start at kpcr down to, but not including, head is called with the record and its own
    // frame, and then a host exception leaves the guest. The caller must have stored the chain's
    // start in head before the guest call, or the walk has no proper end; afterwards the tests
    // write head back to kpcr.
    void Throw(GuestContext* c, uint32_t address) {
        throw_at = 0;  // once: the clean-ups may call the same stand-in again
        const uint32_t record = AllocData(80);
        WriteWords(record, {0xE06D7363, 0});
        for (uint32_t r = ReadGuestU32(kpcr); r != head; r = ReadGuestU32(r))
            guest::CallCdecl(c, address, ReadGuestU32(r + 4), record, r, 0u, 0u);
        throw GuestThrowReachedHost{0, 0, 0};
    }
    // An object whose vtable slots log (slot address, this, arguments) and return `result`.
    uint32_t VirtualObject(std::initializer_list<std::tuple<uint32_t, int, uint32_t>> slots, uint32_t size = 240) {
        // Slots are indexes, not byte offsets: slot 22 is logged as vtable + 88. The 128-byte
        // table has room for slots 0 to 31. Logging the slot's address instead of its number keeps
        // the calls of different objects apart, as each has its own table. A result of 0xFFFFFFFF
        // stands for "return this".
        const uint32_t object = AllocData(size), vtable = AllocData(128);
        WriteWords(object, {vtable});
        for (const auto& [slot, count, result] : slots) {
            // Both values are captured by copy because the fake runs long after this loop and the
            // slot list are gone.
            const uint32_t at = vtable + 4 * slot, r = result;
            WriteWords(at, {FakeAt(Stdcall(count, [this, at, r](GuestContext* c, const Args& a) {
                            Args all = a;
                            all.insert(all.begin(), c->ecx);
                            log.push_back({at, all});
                            return r == 0xFFFFFFFF ? c->ecx : r;
                        }))});
        }
        return object;
    }
    Log log;
    uint32_t throw_at = 0, throw_this = 0, head = 0;
};

// ---- engine_init ----

struct EngineInitTest : EngineObjectTest {
    void SetUp() override {
        EngineObjectTest::SetUp();
        // The three bases are stored in their globals already, so initialisation finds them
        // registered and the log holds no registration calls.
        base208 = Record(0x208A, 0), base48 = Record(0x48B, 0), base196 = Record(0x196B, 0);
        WriteWords(0x4483b0, {base208});
        WriteWords(0x44855c, {base48});
        WriteWords(0x448560, {base196});
        // The configured classes derive from the bases; the loader gives them by text.
        for (auto [text, base] : {std::pair{0x249550u, base208}, {0x249518u, base48}, {0x2494d8u, base196}})
            configured[text] = Record(0xC0 + text, base);
        // The class is chosen by the third argument, the address of the configuration text. A text
        // outside the three above would give class 0.
        Fake(0x44190, Cdecl(6, [this](GuestContext*, const Args& a) {
                 log.push_back({0x44190, a});
                 return configured[a[2]];
             }));
        // Each made object answers all three slots, so a call through the wrong one is logged and
        // fails the comparison instead of jumping to an unset address.
        Fake(0x3e960, Cdecl(6, [this](GuestContext*, const Args& a) {
                 log.push_back({0x3e960, a});
                 const uint32_t x = VirtualObject({{22, 1, 0}, {23, 1, 0}, {25, 5, 0}});
                 made.push_back(x);
                 return x;
             }));
        // Slot 26 of the class record reports the object's size, which initialisation compares
        // with 220 before anything else. The record is reached through the word at +36 of the
        // engine.
        record = VirtualObject({{26, 0, 220}});
        engine = VirtualObject({{27, 0, 0}}, 220);
        WriteWords(engine + 36, {record});
        // Each field is marked with its own offset, for instance 0xEEEE0048 at +72, so a field set
        // to 0 can be told from one never written.
        for (uint32_t f : {64u, 68u, 72u, 76u, 104u, 216u}) WriteWords(engine + f, {0xEEEE0000 + f});
    }
    // Gives the address under which VirtualObject logs a call of this slot.
    uint32_t Vt(uint32_t object, uint32_t slot) { return ReadGuestU32(object) + 4 * slot; }
    uint32_t base208 = 0, base48 = 0, base196 = 0, record = 0, engine = 0;
    std::map<uint32_t, uint32_t> configured;
    Args made;
};

// With mode 1 and flag 1 every step runs: size check, parent's initialisation, purge, then for
// each sub-object the loading of its class, its construction and its own set-up call, and last the
// engine's slot 27. The set-up calls differ: slots 22 and 23 receive the engine, slot 25 five
// zeros.
TEST_F(EngineInitTest, MakesTheConfiguredSubObjectsInOrder) {
    CallThiscall(kInit, engine, {1});
    ASSERT_EQ(made.size(), 3u);
    const Log want{{Vt(record, 26), {record}},
                   {0x91410, {engine, 1}},
                   {0x4b5f0, {0}},
                   {0x44190, {base208, 0, 0x249550, 0, 1, 0}},
                   {0x3e960, {configured[0x249550], kTransient, 0, 0, 0, 0xE4404D02}},
                   {Vt(made[0], 22), {made[0], engine}},
                   {0x44190, {base48, 0, 0x249518, 0, 1, 0}},
                   {0x3e960, {configured[0x249518], kTransient, 0, 0, 0, 0xE4404D02}},
                   {Vt(made[1], 23), {made[1], engine}},
                   {0x44190, {base196, 0, 0x2494d8, 0, 1, 0}},
                   {0x3e960, {configured[0x2494d8], kTransient, 0, 0, 0, 0xE4404D02}},
                   {Vt(made[2], 25), {made[2], 0, 0, 0, 0, 0}},
                   {Vt(engine, 27), {engine}}};
    Log got;
    for (auto& e : log)
        if (e.first != 0x365f0) got.push_back(e);
    got[2].second = {0};  // the purge takes no arguments; ecx is whatever was left
    EXPECT_EQ(got, want);
    EXPECT_EQ(ReadWords(engine + 64, 4), (Args{made[0], made[1], 0xEEEE0048, made[2]}));  // +72 not touched
    EXPECT_EQ(ReadGuestU32(engine + 104), 0u);
    EXPECT_EQ(ReadGuestU32(engine + 216), 0u);
    EXPECT_TRUE(asserts.empty());
}

// The mode and the flag act independently: mode 0 with flag 1 makes no sub-objects but still calls
// slot 27, while mode 1 with flag 0 makes all three and skips that call. The last row's size of
// 221 trips the size assertion once.
TEST_F(EngineInitTest, ModeFlagAndSizeRows) {
    struct Row {
        uint32_t mode, flag, size;
        size_t made;
        bool post_init, asserted;
    };
    for (const Row& r : {Row{0, 1, 220, 0, true, false}, Row{1, 0, 220, 3, false, false}, Row{0, 0, 221, 0, false, true}}) {
        SCOPED_TRACE(testing::Message() << r.mode << r.flag << r.size);
        WriteWords(kMainMode, {r.mode});
        record = VirtualObject({{26, 0, r.size}});
        WriteWords(engine + 36, {record});
        log.clear(), made.clear(), asserts.clear();
        // The previous row may have stored pointers here, so the marks are renewed. +72 needs no
        // renewal because initialisation leaves it alone, and the check below still expects its
        // mark from SetUp.
        for (uint32_t f : {64u, 68u, 76u}) WriteWords(engine + f, {0xEEEE0000 + f});
        CallThiscall(kInit, engine, {r.flag});
        EXPECT_EQ(made.size(), r.made);
        bool post = false;
        for (auto& e : log) post |= e.first == Vt(engine, 27);
        EXPECT_EQ(post, r.post_init);
        if (r.made == 0) EXPECT_EQ(ReadWords(engine + 64, 4), (Args{0xEEEE0040, 0xEEEE0044, 0xEEEE0048, 0xEEEE004C}));
        ASSERT_EQ(asserts.size(), r.asserted ? 1u : 0u);
        if (r.asserted) EXPECT_EQ(asserts[0].args, (Args{0x249594, 0x2495c4, 184}));
    }
}

// Slot 92 is a byte offset, 4 * 23, so this is the second object's set-up call. Entering there
// must still make the third object, store it at +76 and call slot 27, then unwind a frame it did
// not build itself.
TEST_F(EngineInitTest, EntryAtTheSlot92CallRunsTheRest) {
    const uint32_t second = VirtualObject({{23, 1, 0}});
    PrepareCall({1});
    // The frame is built in the order the routine expects: saved esi, saved edi, the guard, and
    // then the pending call's argument. A different order would make the exit restore the wrong
    // registers.
    ctx.esp -= 4, WriteGuestU32(ctx.esp, kSentinelEsi);
    ctx.esp -= 4, WriteGuestU32(ctx.esp, kSentinelEdi);
    const uint32_t chain = ReadGuestU32(kpcr);
    guest::HostGuardEnter(&ctx, 0x2494b4);
    ctx.esp -= 4, WriteGuestU32(ctx.esp, engine);
    ctx.esi = engine;
    ctx.ecx = second;
    // Junk in edi and ebx shows that the rest of the routine does not depend on what they hold at
    // this point.
    ctx.edi = ctx.ebx = 0x5A5A5A5A;
    LookupGuestFunction(kInitAtSlot92)(&ctx);
    EXPECT_EQ(log[0], (std::pair<uint32_t, Args>{Vt(second, 23), {second, engine}}));
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(ReadGuestU32(engine + 76), made[0]);
    EXPECT_EQ(log.back(), (std::pair<uint32_t, Args>{Vt(engine, 27), {engine}}));
    // The routine removes its own argument, so esp returns to the top. The chain was read before
    // the guard was entered, so its match below shows that the guard was left too.
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(ReadGuestU32(kpcr), chain);
}

TEST_F(EngineInitTest, GuardedRoutinesNameThemselves) {
    const uint32_t object = AllocData(64);
    ExpectGuardedRoutinesNameThemselves({{"engine_init", 0x2494b4, 0x91410, [&] { CallThiscall(kInit, engine, {0}); }},
                                         {"object220_static_construct", 0x249394, 0x445b0, [&] {
                                              // 100 bytes are enough for the construction to write
                                              // the field's last word, at +92.
                                              Fake(0x3e480, Cdecl(7, [this](GuestContext*, const Args&) {
                                                       return AllocData(100);
                                                   }));
                                              WriteWords(0x38518c, {Record(0x96C, 0)});
                                              WriteWords(0x385184, {Record(0x92E, 0)});
                                              WriteWords(object + 36, {Record(0x220, 0)});
                                              CallThiscall(kStatic, object);
                                          }}});
    // The serialiser's history also names the object.
    history.clear();
    // The guards pass at the parent's serialiser, the first call made inside the guarded body. Two
    // history entries are expected: the routine's own name, then one carrying the value that the
    // fake at 0x36be0 gives for the object.
    guard_pass_at = 0x90b10;
    guard_pass_text = false;
    CallThiscall(kSerialize, object, {MakeArchive(false, true)});
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].args[1], 0x249444u);
    EXPECT_EQ(history[1].args[0], 0x22a69cu);
    EXPECT_EQ(history[1].args[1], 0x0F011A3Eu);
}

// ---- the typed construction routines ----

TEST_F(EngineObjectTest, ConstructAsAcceptsTheBaseAndItsSubclassesOnly) {
    struct Row {
        uint32_t entry, global, registration, link;
    };
    // The four routines share one behaviour and differ in the base class they check against, so
    // each row holds an entry with its base's global, registration and link.
    const Row rows[] = {{0x95090, 0x4483b0, 0x87b10, 0x86c50},
                        {0x95120, 0x44855c, 0x90450, 0x90510},
                        {0x951b0, 0x448560, 0x90620, 0x906e0},
                        {0x95240, 0x4483d0, 0x8e160, 0x8d6a0}};
    Fake(0x3e960, Cdecl(6, [this](GuestContext*, const Args& a) {
             log.push_back({0x3e960, a});
             return 0x0B1EC700u;
         }));
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.entry);
        FakeClass(r.global, r.registration, r.link);
        calls.clear();
        log.clear();
        asserts.clear();
        // First use registers the base with the engine package.
        EXPECT_EQ(CallCdecl(r.entry, {0, 0x0C7E9, 0x4A3E, 0xF1A6}), 0x0B1EC700u);
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0], (std::pair<uint32_t, uint32_t>{r.registration, 0x230498}));
        // Read only now, because the first call is what fills the global.
        const uint32_t base = ReadGuestU32(r.global);
        // The assertion does not end the call: construction still ran with class 0 and its result
        // was returned.
        ASSERT_EQ(asserts.size(), 1u);  // class 0
        EXPECT_EQ(asserts[0].args, (Args{0x229c48, 0x229c6c, 1030}));
        // deeper reaches the base after two steps up, which a check of the direct parent alone
        // would miss. other's chain ends at 0 without meeting the base.
        const uint32_t derived = Record(0xD0, base), deeper = Record(0xD1, derived), other = Record(0x0F, Record(0x0E, 0));
        struct Case {
            uint32_t cls, outer;
            bool asserted;
        };
        for (const Case& c : {Case{base, 0xFFFFFFFF, false}, Case{deeper, 0x0C7E9, false}, Case{other, 0x0C7E9, true}}) {
            asserts.clear();
            log.clear();
            CallCdecl(r.entry, {c.cls, c.outer, 0x4A3E, 0xF1A6});
            EXPECT_EQ(asserts.size(), c.asserted ? 1u : 0u);
            // An outer of 0xFFFFFFFF is replaced by the value of the getter at 0x365f0, while any
            // other outer is passed on as it is. The rejected class still reaches the construction
            // call.
            const uint32_t outer = c.outer == 0xFFFFFFFF ? kTransient : c.outer;
            EXPECT_EQ(log.back(), (std::pair<uint32_t, Args>{0x3e960, {c.cls, outer, 0x4A3E, 0xF1A6, 0, 0xE4404D02}}));
        }
    }
    // The entry at the assertion call: its three arguments pushed, esi = the class.
    asserts.clear();
    log.clear();
    PrepareCall({0x0C1A55, 0xFFFFFFFF, 7, 8});
    // Pushed last argument first, so 0x229c48 ends up lowest as the assertion's first argument.
    // The saved esi lies beneath the three and is what the routine restores at its end.
    for (uint32_t w : {kSentinelEsi, 1030u, 0x229c6cu, 0x229c48u}) ctx.esp -= 4, WriteGuestU32(ctx.esp, w);
    ctx.esi = 0x0C1A55;
    ctx.ecx = ctx.eax = 0x77;
    LookupGuestFunction(kConstructAs48BAtAssert)(&ctx);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (Args{0x229c48, 0x229c6c, 1030}));
    EXPECT_EQ(log.back(), (std::pair<uint32_t, Args>{0x3e960, {0x0C1A55, kTransient, 7, 8, 0, 0xE4404D02}}));
    EXPECT_EQ(ctx.esp, kStackTop - 16);  // cdecl: the four arguments stay
    EXPECT_EQ(ctx.esi, kSentinelEsi);
}

// ---- static constructor, serialiser, link ----

TEST_F(EngineObjectTest, StaticConstructorDeclaresTheTwoStringArrays) {
    FakeClass(0x38518c, 0x49450, 0x48670);
    FakeClass(0x385184, 0x492d0, 0x48230);
    std::map<uint32_t, uint32_t> names{{0x2493f4, 0x180}, {0x2493d4, 0x192}, {0x229bc4, 0x9E}};
    Fake(0x33280, Stdcall(2, [&](GuestContext* c, const Args& a) {
             // The holder is a live word of the routine's frame, above the call's arguments.
             EXPECT_GT(c->ecx, c->esp + 8);
             EXPECT_LT(c->ecx, kStackTop);
             WriteGuestU32(c->ecx, names[a[0]]);
             EXPECT_EQ(a[1], 1u);
             return c->ecx;
         }));
    std::vector<uint32_t> allocated;
    // The index of the field allocation that returns 0; 99 is beyond the calls made, so none
    // fails. A failed call is also added to allocated, which keeps the index in step with the
    // calls.
    uint32_t fail_call = 99;
    Fake(0x3e480, Cdecl(7, [&](GuestContext*, const Args& a) {
             log.push_back({0x3e480, a});
             const uint32_t x = allocated.size() == fail_call ? 0 : AllocData(100);
             allocated.push_back(x);
             return x;
         }));
    const uint32_t cls = Record(0x220, 0), object = AllocData(64);
    WriteWords(object + 36, {cls});
    CallThiscall(kStatic, object);
    ASSERT_EQ(allocated.size(), 4u);
    const uint32_t c96 = ReadGuestU32(0x38518c), c92 = ReadGuestU32(0x385184);
    EXPECT_EQ(calls[0], (std::pair<uint32_t, uint32_t>{0x49450, 0x229908}));
    // Each array field is owned by the class, and its element field by the array field, so the
    // second 0x3e480 call has allocated[0] as its outer. The offsets passed, 180 and 192, are the
    // places in the engine object where its destructor runs 0x122a0.
    const Log want{{0x3e480, {c96, cls, 0x180, 4, 0, 0xE4404D02, 0}},
                   {0x445d0, {allocated[0], 0, 180, 0x247db8, 0x4000}},
                   {0x3e480, {c92, allocated[0], 0x9E, 4, 0, 0xE4404D02, 0}},
                   {0x445b0, {allocated[1]}},
                   {0x3e480, {c96, cls, 0x192, 4, 0, 0xE4404D02, 0}},
                   {0x445d0, {allocated[2], 0, 192, 0x247db8, 0x4000}},
                   {0x3e480, {c92, allocated[2], 0x9E, 4, 0, 0xE4404D02, 0}},
                   {0x445b0, {allocated[3]}}};
    EXPECT_EQ(log, want);
    // Even indexes are the array fields and odd ones their elements, linked through the word at
    // +92.
    for (int i : {0, 2}) {
        EXPECT_EQ(ReadGuestU32(allocated[i]), 0x229b20u);
        EXPECT_EQ(ReadGuestU32(allocated[i] + 92), allocated[i + 1]);
        EXPECT_EQ(ReadGuestU32(allocated[i + 1]), 0x229a78u);
    }
    // An element field not made leaves +92 at 0; an array field not made gets no element
    // field, and nothing is written below 0x100.
    for (uint32_t w = 0; w < 0x100; w += 4) WriteGuestU32(w, 0x10000 + w);
    // Failing call 1 loses only the first element, so four calls are still made. Failing call 0
    // loses the first array and skips its element, leaving the failed call and the second array's
    // two, three in all. Linking an element to a null array would write at 0 + 92, inside the
    // range checked below.
    for (uint32_t fail : {1u, 0u}) {
        allocated.clear();
        log.clear();
        fail_call = fail;
        CallThiscall(kStatic, object);
        if (fail == 1) {
            EXPECT_EQ(ReadGuestU32(allocated[0] + 92), 0u);
            EXPECT_EQ(allocated.size(), 4u);
        } else {
            EXPECT_EQ(allocated.size(), 3u);  // the first array's element is not made
        }
    }
    for (uint32_t w = 0; w < 0x100; w += 4) EXPECT_EQ(ReadGuestU32(w), 0x10000 + w) << w;
}

// The archive's slot 6, at offset 24, returns an archive, and the next field goes to that returned
// one. With first returning second, +104 must be logged on first and +108 on second; reusing first
// for both would fail here.
TEST_F(EngineObjectTest, SerialiserWritesOnlyTheTwoLevelsAfterTheBase) {
    const uint32_t second = VirtualObject({{6, 1, 0x5EC0}});
    const uint32_t first = VirtualObject({{6, 1, second}});
    const uint32_t object = AllocData(220);
    CallThiscall(kSerialize, object, {first});
    EXPECT_EQ(log, (Log{{0x90b10, {object, first}},
                        {ReadGuestU32(first) + 24, {first, object + 104}},
                        {ReadGuestU32(second) + 24, {second, object + 108}}}));
    log.clear();
    EXPECT_EQ(CallCdecl(kObjectRef, {first, 0xAD0}), second);
    EXPECT_EQ(log, (Log{{ReadGuestU32(first) + 24, {first, 0xAD0}}}));
}

TEST_F(EngineObjectTest, LinkTakesTheEngineBaseAsParent) {
    FakeClass(0x448558, 0x91170, 0x90340);
    // The link routine fills the class's own record: +40 takes the parent, registered on the way
    // because its global is still 0, +1184 the root and +36 the metaclass.
    const uint32_t root = Record(0x0001, 0), meta = Record(0x0002, 0), own = Record(0x0220, 0);
    WriteWords(kRootGlobal, {root});
    WriteWords(kMetaclassGlobal, {meta});
    WriteWords(0x448b34, {own});
    CallCdecl(kLink);
    EXPECT_EQ(calls[0], (std::pair<uint32_t, uint32_t>{0x91170, 0x230498}));
    EXPECT_EQ(ReadGuestU32(own + 40), ReadGuestU32(0x448558));
    EXPECT_EQ(ReadGuestU32(own + 1184), root);
    EXPECT_EQ(ReadGuestU32(own + 36), meta);
    EXPECT_TRUE(registered.empty());  // objects not initialised: no finishing call
    // At the routine's last instruction nothing is left on the stack but the return address, so
    // esp must come back to the top.
    PrepareCall({});
    LookupGuestFunction(kLinkReturn)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
}

// ---- object44_d, object60 ----

TEST_F(EngineObjectTest, RecordBasesDestroyDeleteAndSerialise) {
    const uint32_t x = AllocData(60);
    CallThiscall(0x94730, x);
    // The table left behind is object44_d's, since its destructor runs after object60's and stores
    // its own. That is also why 0x36cb0 is logged twice, once for each level.
    EXPECT_EQ(ReadGuestU32(x), 0x2492c0u);
    EXPECT_EQ(log, (Log{{0x36cb0, {x}}, {0x36cb0, {x}}, {0x39020, {x}}}));
    // A conditional destroy that throws still runs the parents' destructors.
    log.clear();
    head = ReadGuestU32(kpcr);
    throw_at = 0x36cb0, throw_this = x;
    EXPECT_THROW(CallThiscall(0x946c0, x), GuestThrowReachedHost);
    EXPECT_EQ(log, (Log{{0x36cb0, {x}}, {0x39020, {x}}}));
    WriteGuestU32(kpcr, head);
    // object60's: object44_d's destructor still runs, and with it the root's.
    log.clear();
    // The table word is cleared so that finding 0x2492c0 afterwards proves that object44_d's
    // destructor ran during the clean-up.
    WriteGuestU32(x, 0);
    // The clean-up calls 0x36cb0 again with the same object. Throw has reset throw_at by then, so
    // the second call returns and the root's destructor is reached.
    throw_at = 0x36cb0, throw_this = x;
    EXPECT_THROW(CallThiscall(0x94730, x), GuestThrowReachedHost);
    EXPECT_EQ(log, (Log{{0x36cb0, {x}}, {0x36cb0, {x}}, {0x39020, {x}}}));
    EXPECT_EQ(ReadGuestU32(x), 0x2492c0u);
    WriteGuestU32(kpcr, head);
    throw_at = 0;
    // The entry at object44_d's destructor call.
    log.clear();
    // At this entry only the saved esi is on the stack and ecx already holds the object.
    // Object60's own conditional destroy is past, so a single 0x36cb0 is logged.
    PrepareCall({});
    ctx.esp -= 4, WriteGuestU32(ctx.esp, kSentinelEsi);
    ctx.ecx = ctx.esi = x;
    LookupGuestFunction(0x9475c)(&ctx);
    EXPECT_EQ(log, (Log{{0x36cb0, {x}}, {0x39020, {x}}}));
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.esp, kStackTop);
    // Deletes free their own size with bit 0 only.
    for (auto [entry, size] : {std::pair{0x94710u, 44u}, {0x947c0u, 60u}})
        for (uint32_t flags : {0u, 1u}) {
            const uint32_t allocator = ReadGuestU32(0x2961a0);
            const uint32_t y = CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {size, 0x7A6});
            // The free routine is faked to log the block and size. With flags 1 it is the last
            // entry, with 44 or 60 bytes by class; with flags 0 the last entry belongs to the
            // destructors.
            Track(0x11a40, 2, false);
            log.clear();
            EXPECT_EQ(CallThiscall(entry, y, {flags}), y);
            EXPECT_EQ(log.back() == (std::pair<uint32_t, Args>{0x11a40, {y, size}}), flags == 1) << entry;
        }
    // Serialisation: the three words from version 75 on, in order.
    const uint32_t o = AllocData(60);
    // The words at +44, +48 and +52 end in 1, 2 and 3, so the bytes show both the order and the
    // little-endian layout: 0x44444401 is written as 1, 0x44, 0x44, 0x44.
    WriteWords(o + 44, {0x44444401, 0x48484802, 0x52525203});
    for (uint32_t version : {74u, 75u}) {
        const uint32_t archive = MakeArchive(false, true);
        WriteWords(archive + 4, {version});
        archive_bytes.clear();
        log.clear();
        CallThiscall(0x94780, o, {archive});
        // The parent's serialiser runs for both versions; only the three words depend on the
        // version at +4 of the archive.
        EXPECT_EQ(log, (Log{{0xe59a0, {o, archive}}}));
        const std::vector<uint8_t> want = version == 74 ? std::vector<uint8_t>{}
                                                        : std::vector<uint8_t>{1, 0x44, 0x44, 0x44, 2, 0x48, 0x48, 0x48,
                                                                               3, 0x52, 0x52, 0x52};
        EXPECT_EQ(archive_bytes, want) << version;
    }
}

// Each destructor stores its own table before its conditional destroy: object60's, then,
// in object44_d's destructor that follows, object44_d's.
TEST_F(EngineObjectTest, DestructorsStoreTheirTableBeforeTheConditionalDestroy) {
    const uint32_t x = AllocData(60);
    Args tables;
    // Reads the table at the moment of the call. The final state could not show object60's table,
    // as the later destructor overwrites it.
    Fake(0x36cb0, Stdcall(0, [&](GuestContext* c, const Args&) {
             tables.push_back(ReadGuestU32(c->ecx));
             return 0u;
         }));
    CallThiscall(0x94730, x);
    EXPECT_EQ(tables, (Args{0x249318, 0x2492c0}));
}

// ---- casts, getters, event thunks ----

TEST_F(EngineObjectTest, CastsGettersAndEventThunks) {
    struct CastRow {
        uint32_t entry, global, registration, link;
    };
    for (const CastRow& r : {CastRow{0x94660, 0x417f14, 0x61c30, 0x5fac0}, CastRow{0x952d0, 0x448044, 0x74100, 0x75510},
                             CastRow{0x953e0, 0x4483ac, 0x838e0, 0x839a0}}) {
        SCOPED_TRACE(r.entry);
        FakeClass(r.global, r.registration, r.link);
        calls.clear();
        // A null object is answered before the class is looked up, so nothing gets registered.
        EXPECT_EQ(CallCdecl(r.entry, {0}), 0u);
        EXPECT_TRUE(calls.empty());
        const uint32_t own = Object(0), other = Object(Record(0x0E, 0));
        // The first non-null object triggers the registration and the link even though its class
        // does not match.
        CallCdecl(r.entry, {other});
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].second, 0x230498u);
        const uint32_t cls = ReadGuestU32(r.global);
        // The class hangs two levels above the object's own, so the cast must walk the parents and
        // return the same pointer.
        WriteWords(own + 36, {Record(0xD, Record(0xE, cls))});
        EXPECT_EQ(CallCdecl(r.entry, {own}), own);
        const uint32_t direct = Object(cls);
        EXPECT_EQ(CallCdecl(r.entry, {direct}), direct);
        EXPECT_EQ(CallCdecl(r.entry, {other}), 0u);
    }
    for (auto [entry, global, registration, link] :
         {std::tuple{0x94860u, 0x4483acu, 0x838e0u, 0x839a0u}, {0x94890u, 0x448fb4u, 0x109130u, 0x104b60u}}) {
        // 0x4483ac was already filled by the casts above, so it is cleared to make the getter
        // register the class again.
        WriteWords(global, {0});
        FakeClass(global, registration, link);
        calls.clear();
        const uint32_t got = CallCdecl(entry);
        EXPECT_EQ(got, ReadGuestU32(global));
        EXPECT_EQ(calls.size(), 2u);
        EXPECT_EQ(CallCdecl(entry), got);
    }
    // Each actor event thunk finds its function by its name word and sends it.
    Fake(0x37290, Stdcall(2, [this](GuestContext* c, const Args& a) {
             log.push_back({0x37290, {c->ecx, a[0], a[1]}});
             return 0xF0000000 | a[0];
         }));
    // The name word is read from its global at each call, so the test can choose it: 0x92A is
    // looked up and the function sent is 0xF000092A. These events have no parameters, so slot 4,
    // at offset 16, receives the function and two zeros.
    for (auto [entry, word, name] : {std::tuple{0x947e0u, 0x4486e0u, 0x92A}, {0x94800u, 0x448694u, 0x73A},
                                     {0x94820u, 0x4486b4u, 0x81A}, {0x94840u, 0x4485a0u, 0x12A}}) {
        WriteWords(word, {static_cast<uint32_t>(name)});
        const uint32_t actor = VirtualObject({{4, 3, 0}});
        log.clear();
        CallThiscall(entry, actor);
        EXPECT_EQ(log, (Log{{0x37290, {actor, static_cast<uint32_t>(name), 0}},
                            {ReadGuestU32(actor) + 16, {actor, 0xF0000000u | name, 0, 0}}}))
            << entry;
    }
}

}  // namespace TW_TEST_FILE_ID
