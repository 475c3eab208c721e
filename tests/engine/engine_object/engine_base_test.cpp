// The engine base class's routines: release, shutdown and flush, the event-821 call, the
// float constant, object104_g's static constructor, construct, destroy and serialise, the
// owned object's creation, the typed construction, object476_b's members and the URL
// destructor.
#include <tuple>

#include "class_fixture.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

using Args = std::vector<uint32_t>;
using Log = std::vector<std::pair<uint32_t, Args>>;

constexpr uint32_t kRelease = 0x8fe50, kShutdown = 0x8fef0, kFlush = 0x8ff90, kFloatGet = 0x90020,
                   kStatic476 = 0x90030, kEvent821 = 0x902e0, kStatic104 = 0x909b0, kSerialize = 0x90b10,
                   kConstructAs44C = 0x90ea0, kConstruct104 = 0x91230, kDelete104 = 0x91280, kDestroy104 = 0x912a0,
                   kCreateJump = 0x912f8, kCreate = 0x91300, kConstructAs104 = 0x92010, kDelete476 = 0x920c0,
                   kDestroy476 = 0x920f0, kInternal476 = 0x923d0, kUrlDestroy = 0x924a0;
constexpr uint32_t kMainMode = 0x2c5130, kLogDevice = 0x296190, kErrorDevice = 0x296194;
constexpr uint32_t kObject104Global = 0x448558, kObject44CGlobal = 0x4483a4;

struct EngineBaseTest : ClassFixture {
    void SetUp() override {
        ClassFixture::SetUp();
        for (uint32_t g : {kObject104Global, kObject44CGlobal, 0x38516cu, 0x385170u}) WriteWords(g, {0});
        WriteWords(kMainMode, {1});
        WriteWords(kLogDevice, {0x10600D02});
        WriteWords(kErrorDevice, {0xE4404D02});
        for (uint32_t a : {0x3a660u, 0x2f4d0u, 0x3b650u, 0x36cb0u, 0x4a700u, 0x3aad0u, 0x3b420u, 0x12000u, 0x122a0u})
            Track(a, 0, true);
        Track(0x145d0, 1, true);
        Track(0x14080, 4, true);
        Track(0x36fe0, 1, true);
        Track(0x10fb10, 0, false);
        Track(0x11a40, 2, false);
        Fake(0x2f8b0, Recorder(3, &logs));
        engine = NewObject(108);
    }
    // A fake that logs (address, [this,] arguments) and returns `result`.
    void Track(uint32_t address, int count, bool thiscall, uint32_t result = 0) {
        auto body = [this, address, thiscall, result](GuestContext* c, const Args& a) {
            Args all = a;
            if (thiscall) all.insert(all.begin(), c->ecx);
            log.push_back({address, all});
            frames.push_back(FrameNow());
            return result;
        };
        Fake(address, thiscall ? Stdcall(count, body) : Cdecl(count, body));
    }
    // An object whose vtable slots are fakes that log (slot address, this, arguments).
    uint32_t VirtualObject(std::initializer_list<std::tuple<uint32_t, int, uint32_t>> slots, uint32_t size = 100) {
        const uint32_t object = NewObject(size), vtable = AllocData(128);
        WriteWords(object, {vtable});
        for (const auto& row : slots) {
            const auto [slot, count, result_word] = row;
            const uint32_t at = vtable + 4 * slot, result = result_word;
            WriteWords(at, {FakeAt(Stdcall(count, [this, at, result](GuestContext* c, const Args& a) {
                            Args all = a;
                            all.insert(all.begin(), c->ecx);
                            log.push_back({at, all});
                            frames.push_back(FrameNow());
                            return result;
                        }))});
        }
        return object;
    }
    uint32_t HandlerNow() { return ReadGuestU32(ReadGuestU32(kpcr) + 4); }
    // The innermost frame: its handler and its third word (a host guard's name text).
    std::pair<uint32_t, uint32_t> FrameNow() { return {HandlerNow(), ReadGuestU32(ReadGuestU32(kpcr) + 8)}; }
    // A fake at `address` (a this-call without arguments) that logs and throws a C++
    // exception: each frame handler up to the caller's frame is searched as the search
    // passes it, then the exception leaves the guest.
    void ThrowAt(uint32_t address, uint32_t when_this) {
        const uint32_t head = ReadGuestU32(kpcr);
        Fake(address, Stdcall(0, [this, address, when_this, head](GuestContext* c, const Args&) {
                 log.push_back({address, {c->ecx}});
                 if (c->ecx != when_this) return 0u;
                 const uint32_t record = AllocData(80);
                 WriteWords(record, {0xE06D7363, 0});
                 for (uint32_t r = ReadGuestU32(kpcr); r != head; r = ReadGuestU32(r))
                     guest::CallCdecl(c, address, ReadGuestU32(r + 4), record, r, 0u, 0u);
                 throw GuestThrowReachedHost{0, 0, 0};
             }));
    }

    Log log;
    std::vector<std::pair<uint32_t, uint32_t>> frames;
    Args guard;
    std::vector<RecordedCall> logs;
    uint32_t engine = 0;
};

TEST_F(EngineBaseTest, ReleaseDeletesTheOwnedObjectOnce) {
    CallThiscall(kRelease, engine);
    EXPECT_TRUE(log.empty());
    const uint32_t owned = VirtualObject({{3, 1, 0}});
    WriteWords(engine + 72, {owned});
    WriteWords(engine + 76, {0x76767676});
    CallThiscall(kRelease, engine);
    CallThiscall(kRelease, engine);
    const uint32_t slot = ReadGuestU32(owned) + 12;
    EXPECT_EQ(log, (Log{{slot, {owned, 1}}}));
    EXPECT_EQ(ReadWords(engine + 72, 2), (Args{0, 0x76767676}));
}

TEST_F(EngineBaseTest, ShutdownOrder) {
    WriteWords(engine + 60, {0x60606060, 0x64646464, 0x68686868, 0x72727272, 0x76767676});
    CallThiscall(kShutdown, engine);
    EXPECT_EQ(log, (Log{{0x3a660, {engine}},
                        {0x10fb10, {}},
                        {0x2f4d0, {0x3855c0}},
                        {0x145d0, {0x3855d0, 1}},
                        {0x3b650, {engine}}}));
    EXPECT_EQ(ReadWords(engine + 60, 5), (Args{0x60606060, 0, 0, 0, 0x76767676}));
}

TEST_F(EngineBaseTest, FlushPassesTheValueToTheClient) {
    CallThiscall(kFlush, engine, {0x5EED0001});
    EXPECT_EQ(log, (Log{{0x14080, {0x3855d0, 0, 0, 0xFFFFFFFF, 0}}}));
    log.clear();
    const uint32_t client = VirtualObject({{23, 1, 0}});
    WriteWords(engine + 64, {client});
    CallThiscall(kFlush, engine, {0x5EED0002});
    EXPECT_EQ(log, (Log{{0x14080, {0x3855d0, 0, 0, 0xFFFFFFFF, 0}}, {ReadGuestU32(client) + 92, {client, 0x5EED0002}}}));
}

// The block {65, 1, not written, 7, 0} goes to the event call with the function found
// under name 821; the result is the block's +8 after the call.
TEST_F(EngineBaseTest, Event821CallBuildsTheBlock) {
    for (uint32_t result : {0u, 0x12345678u}) {
        const uint32_t object = VirtualObject({});
        Args block;
        const uint32_t event_slot = ReadGuestU32(object) + 16;
        WriteWords(event_slot, {FakeAt(Stdcall(3, [&](GuestContext* c, const Args& a) {
                       log.push_back({event_slot, {c->ecx, a[0], a[2]}});
                       block = ReadWords(a[1], 3);
                       if (result) WriteGuestU32(a[1] + 8, result);
                       return 0xBAD0u;
                   }))});
        Track(0x37290, 2, true, 0xF0C821);
        log.clear();
        EXPECT_EQ(CallThiscall(kEvent821, object, {65, 1, 7}), result);
        EXPECT_EQ(log, (Log{{0x37290, {object, 821, 0}}, {event_slot, {object, 0xF0C821, 0}}}));
        ASSERT_EQ(block.size(), 3u);
        // Two bytes stored: the word's upper half is the stack's fill, a half of a pattern word.
        EXPECT_EQ(block[0] & 0xFFFF, 0x0141u);
        EXPECT_EQ(block[0] >> 24, 0x7Du);
        EXPECT_EQ((Args{block[1], block[2]}), (Args{7, 0}));
    }
}

TEST_F(EngineBaseTest, FloatConstantAndObject476StaticConstructor) {
    WriteFloat(0x22a038, -2.75f);
    CallCdecl(kFloatGet);
    EXPECT_EQ(guest::St(&ctx, 0), -2.75);
    const uint32_t object = AllocData(480);
    for (auto [before, after] : {std::pair{0xFFFFFFFFu, 0xFFFFFFF3u}, {0u, 0x13u}, {0xA5A5A5A5u, 0xA5A5A5B3u}}) {
        WriteWords(object + 472, {before});
        CallThiscall(kStatic476, object);
        EXPECT_EQ(ReadGuestU32(object + 472), after);
    }
}

TEST_F(EngineBaseTest, Object476ConstructDestroyDelete) {
    EXPECT_EQ(CallCdecl(kInternal476, {0}), 0u);
    const uint32_t x = AllocData(476);
    EXPECT_EQ(CallCdecl(kInternal476, {x}), x);
    EXPECT_EQ(ReadGuestU32(x), 0x2488b0u);
    EXPECT_EQ(log, (Log{{0x3aad0, {x}}}));
    for (uint32_t flags : {0u, 1u, 0xFFFFFFFEu}) {
        log.clear();
        WriteWords(x, {0});
        EXPECT_EQ(CallThiscall(kDelete476, x, {flags}), x);
        EXPECT_EQ(ReadGuestU32(x), 0x2488b0u);
        Log expected{{0x36cb0, {x}}, {0x3b420, {x}}};
        if (flags & 1) expected.push_back({0x11a40, {x, 476}});
        EXPECT_EQ(log, expected);
    }
}

TEST_F(EngineBaseTest, Object104ConstructDestroyDelete) {
    const uint32_t x = AllocData(104);
    Track(0x36b00, 0, true, 0xBAD);
    EXPECT_EQ(CallThiscall(kConstruct104, x), x);
    EXPECT_EQ(ReadGuestU32(x), 0x247eb0u);
    EXPECT_EQ(ReadGuestU32(x + 40), 0x247eacu);
    EXPECT_EQ(log, (Log{{0x36b00, {x}}}));
    for (uint32_t flags : {0u, 1u}) {
        log.clear();
        WriteWords(x, {0});
        WriteWords(x + 40, {0});
        EXPECT_EQ(CallThiscall(kDelete104, x, {flags}), x);
        EXPECT_EQ(ReadGuestU32(x), 0x247eb0u);
        EXPECT_EQ(ReadGuestU32(x + 40), 0x247eacu);
        Log expected{{0x36cb0, {x}}, {0x4a700, {x}}};
        if (flags) expected.push_back({0x11a40, {x, 104}});
        EXPECT_EQ(log, expected);
    }
}

// The two properties: the name, the property class registered on first use, the
// allocation in the class record, the holder's construction and table; +100 becomes 0.
TEST_F(EngineBaseTest, StaticConstructorDeclaresTwoProperties) {
    FakeClass(0x38516c, 0x48e30, 0x47440);
    FakeClass(0x385170, 0x48ef0, 0x47550);
    Fake(0x33280, Stdcall(2, [this](GuestContext* c, const Args& a) {
             log.push_back({0x33280, {a[0], a[1]}});
             frames.push_back(FrameNow());
             // The holder is a live word of the routine's frame, above the call's arguments.
             EXPECT_GT(c->ecx, c->esp + 8);
             EXPECT_LT(c->ecx, kStackTop);
             WriteGuestU32(c->ecx, a[0] ^ 0x50000);
             return 0u;
         }));
    std::vector<uint32_t> allocations;
    uint32_t give = 1;
    Fake(0x3e480, Cdecl(7, [&](GuestContext*, const Args& a) {
             log.push_back({0x3e480, a});
             const uint32_t p = give ? NewObject(100) : 0;
             allocations.push_back(p);
             return p;
         }));
    Track(0x445d0, 4, true);
    const uint32_t cls = Record(0, 0), object = AllocData(104);
    WriteWords(object + 36, {cls});
    WriteWords(object + 100, {0x3F800000});
    calls.clear();
    CallThiscall(kStatic104, object);
    const uint32_t c92 = ReadGuestU32(0x38516c), c96 = ReadGuestU32(0x385170);
    // Both property classes are core classes, registered with the core package text.
    EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{
                         {0x48e30, 0x229908}, {0x47440, c92}, {0x48ef0, 0x229908}, {0x47550, c96}}));
    ASSERT_EQ(allocations.size(), 2u);
    const uint32_t p92 = allocations[0], p96 = allocations[1];
    EXPECT_EQ(log, (Log{{0x33280, {0x247dcc, 1}},
                        {0x3e480, {c92, cls, 0x247dcc ^ 0x50000, 4, 0, 0xE4404D02, 0}},
                        {0x445d0, {p92, 0, 92, 0x247db8, 0x4000}},
                        {0x33280, {0x247da4, 1}},
                        {0x3e480, {c96, cls, 0x247da4 ^ 0x50000, 4, 0, 0xE4404D02, 0}},
                        {0x445d0, {p96, 0, 96, 0x247db8, 0x4000}}}));
    EXPECT_EQ(ReadGuestU32(p92), 0x236c38u);
    EXPECT_EQ(ReadGuestU32(p96), 0x236ce0u);
    EXPECT_EQ(ReadGuestU32(p92 + 92), 0u);
    EXPECT_EQ(ReadGuestU32(p96 + 92), 1u);
    EXPECT_EQ(ReadGuestU32(object + 100), 0u);
    EXPECT_EQ(frames[0], (std::pair<uint32_t, uint32_t>{guest::kHostGuardHandler, 0x247d6c}));
    // Allocations of 0: no holder is constructed; the classes are registered once.
    give = 0;
    log.clear();
    calls.clear();
    CallThiscall(kStatic104, object);
    EXPECT_EQ(log.size(), 4u);
    EXPECT_TRUE(calls.empty());
}

// The object part, then +60 .. +76 through slot 6, each on the archive the last returned;
// the guard names the routine and the object's full name.
TEST_F(EngineBaseTest, SerializeChainsTheObjectReferences) {
    const uint32_t object = AllocData(104);
    uint32_t archives[6];
    for (int i = 5; i >= 0; --i) {
        archives[i] = AllocData(16);
        const uint32_t vtable = AllocData(32), next = i < 5 ? archives[i + 1] : 0xA4C41FFF;
        WriteWords(archives[i], {vtable});
        WriteWords(vtable + 24, {FakeAt(Stdcall(1, [this, next, vtable](GuestContext* c, const Args& a) {
                       log.push_back({vtable + 24, {c->ecx, a[0], HandlerNow()}});
                       guard = ReadWords(ReadGuestU32(kpcr), 5);
                       return next;
                   }))});
    }
    CallThiscall(kSerialize, object, {archives[0]});
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0], (std::pair<uint32_t, Args>{0x36fe0, {object, archives[0]}}));
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(log[i + 1].second[0], archives[i]);
        EXPECT_EQ(log[i + 1].second[1], object + 60 + 4 * i);
    }
    EXPECT_EQ(Args(guard.begin() + 2, guard.end()), (Args{0x247de8, 0x22a69c, object}));
}

// object_construct_as_*: the base registered on first use, the derivation asserted (the
// code goes on after a returning assertion), -1 replaced by the transient package.
TEST_F(EngineBaseTest, TypedConstructionChecksTheBase) {
    FakeClass(kObject104Global, 0x91170, 0x90340);
    FakeClass(kObject44CGlobal, 0x7fca0, 0x7fd80);
    Fake(0x365f0, Cdecl(0, [](GuestContext*, const Args&) { return 0x7A5C0002u; }));
    Track(0x3e960, 6, false, 0x0B1EC700);
    for (auto [entry, global, registration] : {std::tuple{kConstructAs104, kObject104Global, 0x91170u},
                                               std::tuple{kConstructAs44C, kObject44CGlobal, 0x7fca0u}}) {
        SCOPED_TRACE(testing::Message() << std::hex << entry);
        calls.clear();
        log.clear();
        asserts.clear();
        const uint32_t deep = Record(0, Record(0, 0));
        EXPECT_EQ(CallCdecl(entry, {deep, 0xFFFFFFFF, 0x4A4E, 0x0F1A}), 0x0B1EC700u);
        const uint32_t base = ReadGuestU32(global);
        EXPECT_EQ(calls.front(), (std::pair<uint32_t, uint32_t>{registration, 0x230498}));
        ASSERT_EQ(asserts.size(), 1u);
        EXPECT_EQ(asserts[0].args, (Args{0x229c48, 0x229c6c, 1030}));
        WriteWords(ReadGuestU32(deep + 40) + 40, {base});
        asserts.clear();
        EXPECT_EQ(CallCdecl(entry, {deep, 0x0E7E4, 0x4A4F, 0x0F1B}), 0x0B1EC700u);
        EXPECT_TRUE(asserts.empty());
        CallCdecl(entry, {0, 0x0E7E5, 0, 0});
        EXPECT_EQ(asserts.size(), 1u);
        EXPECT_EQ(log, (Log{{0x3e960, {deep, 0x7A5C0002, 0x4A4E, 0x0F1A, 0, 0xE4404D02}},
                            {0x3e960, {deep, 0x0E7E4, 0x4A4F, 0x0F1B, 0, 0xE4404D02}},
                            {0x3e960, {0, 0x0E7E5, 0, 0, 0, 0xE4404D02}}}));
    }
}

struct OwnedCreateTest : EngineBaseTest {
    void SetUp() override {
        EngineBaseTest::SetUp();
        base = Record(0, 0);
        WriteWords(kObject44CGlobal, {base});
        WriteWords(engine + 96, {1});
        Track(0x2f830, 0, false, 0xC0DE11E0);
        Fake(0x309d0, Cdecl(2, [this](GuestContext*, const Args& a) {
                 log.push_back({0x309d0, a});
                 return has_switch;
             }));
        loaded = Record(0, Record(0, base));
        Track(0x44190, 6, false, loaded);
        Fake(0x365f0, Cdecl(0, [](GuestContext*, const Args&) { return 0x7A5C0003u; }));
        Fake(0x3e960, Cdecl(6, [this](GuestContext*, const Args& a) {
                 log.push_back({0x3e960, a});
                 object = VirtualObject({{23, 0, started}, {3, 1, 0}});
                 return object;
             }));
    }
    void Run() { CallThiscall(create_entry, engine); }
    uint32_t base = 0, loaded = 0, object = 0, has_switch = 0, started = 1, create_entry = kCreate;
};

TEST_F(OwnedCreateTest, NothingUnlessWantedInMainModeWithoutTheSwitch) {
    WriteWords(engine + 96, {0});
    Run();
    EXPECT_TRUE(log.empty());
    WriteWords(engine + 96, {1});
    WriteWords(kMainMode, {0});
    Run();
    EXPECT_TRUE(log.empty());
    WriteWords(kMainMode, {1});
    has_switch = 1;
    Run();
    EXPECT_EQ(log, (Log{{0x2f830, {}}, {0x309d0, {0xC0DE11E0, 0x24800c}}}));
    EXPECT_EQ(ReadGuestU32(engine + 72), 0u);
}

TEST_F(OwnedCreateTest, LoadsConstructsAndStarts) {
    for (uint32_t entry : {kCreate, kCreateJump}) {
        log.clear();
        create_entry = entry;
        Run();
        ASSERT_EQ(log.size(), 5u);
        EXPECT_EQ(log[2], (std::pair<uint32_t, Args>{0x44190, {base, 0, 0x247fd0, 0, 1, 0}}));
        EXPECT_EQ(log[3], (std::pair<uint32_t, Args>{0x3e960, {loaded, 0x7A5C0003, 0, 0, 0, 0xE4404D02}}));
        EXPECT_EQ(log[4], (std::pair<uint32_t, Args>{ReadGuestU32(object) + 92, {object}}));
        EXPECT_EQ(ReadGuestU32(engine + 72), object);
        EXPECT_TRUE(logs.empty());
    }
}

TEST_F(OwnedCreateTest, ARefusedStartIsLoggedAndDeletedOnce) {
    started = 0;
    Run();
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[5], (std::pair<uint32_t, Args>{ReadGuestU32(object) + 12, {object, 1}}));
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args, (Args{0x10600D02, 760, 0x247f94}));
    EXPECT_EQ(ReadGuestU32(engine + 72), 0u);
}

// Portal, options, map, host, protocol; when the map's destruction throws, the unwind
// actions still in place (host, then protocol) run as the search passes them.
TEST_F(EngineBaseTest, UrlDestroyOrderAndAThrowingMember) {
    const uint32_t url = AllocData(68);
    CallThiscall(kUrlDestroy, url);
    EXPECT_EQ(log, (Log{{0x12000, {url + 52}},
                        {0x122a0, {url + 40}},
                        {0x12000, {url + 28}},
                        {0x12000, {url + 12}},
                        {0x12000, {url}}}));
    log.clear();
    ThrowAt(0x12000, url + 28);
    EXPECT_THROW(CallThiscall(kUrlDestroy, url), GuestThrowReachedHost);
    EXPECT_EQ(log, (Log{{0x12000, {url + 52}},
                        {0x122a0, {url + 40}},
                        {0x12000, {url + 28}},
                        {0x12000, {url + 12}},
                        {0x12000, {url}}}));
}

// A conditional destroy that throws still lets the parent's destructor run.
TEST_F(EngineBaseTest, DestroyRunsTheParentWhenTheConditionalDestroyThrows) {
    for (auto [entry, parent] : {std::pair{kDestroy476, 0x3b420u}, {kDestroy104, 0x4a700u}}) {
        SCOPED_TRACE(testing::Message() << std::hex << entry);
        const uint32_t x = AllocData(476), head = ReadGuestU32(kpcr);
        ThrowAt(0x36cb0, x);
        log.clear();
        EXPECT_THROW(CallThiscall(entry, x), GuestThrowReachedHost);
        EXPECT_EQ(log, (Log{{0x36cb0, {x}}, {parent, {x}}}));
        WriteGuestU32(kpcr, head);  // the exception left the guest without unlinking its frames
    }
}

// The release, shutdown and flush call under guard frames with their own scope tables;
// the owned object's creation under a host guard that names it.
TEST_F(EngineBaseTest, CallsRunUnderTheRoutinesOwnFrame) {
    WriteWords(engine + 72, {VirtualObject({{3, 1, 0}})});
    WriteWords(engine + 96, {1});
    Track(0x2f830, 0, false, 0xC0DE11E0);
    Track(0x309d0, 2, false, 1);  // the switch is there: the creation stops after it
    struct Case {
        uint32_t entry;
        std::pair<uint32_t, uint32_t> frame;
    };
    const Case cases[] = {{kRelease, {0x19f9c0, 0}},
                          {kShutdown, {0x19f9d0, 0}},
                          {kFlush, {0x19f9e0, 0}},
                          {kCreate, {guest::kHostGuardHandler, 0x247f6c}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.entry);
        frames.clear();
        if (c.entry == kFlush) {
            CallThiscall(c.entry, engine, {0x5EED0003});
        } else {
            CallThiscall(c.entry, engine);
        }
        ASSERT_FALSE(frames.empty());
        for (auto [handler, word] : frames) {
            EXPECT_EQ(handler, c.frame.first);
            if (c.frame.second) EXPECT_EQ(word, c.frame.second);
        }
    }
}

// The catch pieces: the rethrow copies the caught text from [ebp-0x18] into [ebp-0x14]
// and throws it as a text (the release's inner piece returning into the piece behind
// it); the name piece appends the routine's name and throws the exception in flight, its
// calls returning in its own bytes (the release's inner one, 7 bytes, runs the outer one's
// tail and returns there).
TEST_F(EngineBaseTest, GuardPiecesRethrowAndName) {
    for (auto [entry, returns] : {std::pair{0x8fea4u, 0x8feb5u}, {0x8febcu, 0x8fed0u}, {0x8ff59u, 0x8ff6du},
                                  {0x8ffefu, 0x90003u}}) {
        SCOPED_TRACE(testing::Message() << std::hex << entry);
        PrepareCall({});
        ctx.esp -= 0x40;
        const uint32_t ebp = ctx.esp + 0x30;
        WriteGuestU32(ebp - 0x18, 0x00C0FFEE);
        WriteGuestU32(ebp - 0x14, 0x5EED5EED);
        const auto thrown = EnterUntilThrow(entry, ebp, ctx.esp);
        EXPECT_EQ(thrown.object, ebp - 0x14);
        EXPECT_EQ(ReadGuestU32(ebp - 0x14), 0x00C0FFEEu);
        EXPECT_EQ(thrown.throw_info, 0x26950cu);
        EXPECT_EQ(thrown.return_address, returns);
    }
    for (auto [entry, name] : {std::pair{0x8feb5u, 0x247c94u}, {0x8fed0u, 0x247c78u}, {0x8ff6du, 0x247ca8u},
                               {0x90003u, 0x247cccu}}) {
        SCOPED_TRACE(testing::Message() << std::hex << entry);
        history.clear();
        PrepareCall({});
        ctx.esp -= 0x40;
        const auto thrown = EnterUntilThrow(entry, ctx.esp + 0x30, ctx.esp);
        EXPECT_EQ(thrown.object, 0u);
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ((Args{history[0].args[0], history[0].args[1]}), (Args{0x229994, name}));
        const uint32_t calls_in = entry == 0x8feb5u ? 0x8fed0u : entry;
        EXPECT_EQ(history[0].return_address, calls_in + 0xf);
        EXPECT_EQ(thrown.return_address, calls_in + 0x1b);
    }
}

}  // namespace TW_TEST_FILE_ID
