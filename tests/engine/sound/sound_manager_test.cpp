// The sound manager's class, init and shutdown, settings check, channel pool and accessors.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>

#include "engine/memory/guard_pair_check.h"
#include "support/engine_fakes.h"

namespace {

// Runs the sound manager's guest routines by address on a block of guest memory and checks what
// they write there, what they return and which routines they call. The first fixture prepares the
// block and puts recording fakes in place of the callees; the second derives from it and adds host
// versions of the text parsers, a manager vtable and a viewer, so that whole console lines can be
// run. Data goes in as raw words at fixed offsets and comes back as memory, recorded calls and
// printed formats. Fakes must be in place before the routine runs, and recordings pile up until a
// test clears them, so tests with several phases clear between them.
constexpr uint32_t kInit = 0x12f3c0, kShutdown = 0x12ef00, kClamp = 0x12f540, kAlloc = 0x12f300,
                   kConstruct = 0x1313f0, kDestruct = 0x12fc20, kDelete = 0x12fbf0, kStatic = 0x12fcb0,
                   kRegister = 0x131400, kLink = 0x131be0, kGetTextB = 0x12fbc0, kPauseMusic = 0x12f270,
                   kPauseAll = 0x131290;
// Callees of the routines above. A fixture or a test replaces each of these with a fake before a
// path that reaches it is run, while the addresses above are left as they are.
constexpr uint32_t kDeviceConstruct = 0x12cce0, kDeviceShutdown = 0x12c880, kSetMusicVolume = 0x12bfa0,
                   kDevicePauseAll = 0x12cfe0, kReapply = 0x12f880, kLogEvent = 0x2f8b0, kDestroyBase = 0x3b650,
                   kConditionalDestroy = 0x36cb0, kStringDestroy = 0x12000, kSecondInterfaceDestruct = 0x4a700,
                   kFreeGuarded = 0x11a40, kStringAssign = 0x948f0, kObjectBaseConstruct = 0x36b00;
// The first word holds the log device that log calls get as their first argument. The other two
// both receive the manager in init and are zeroed by a shutdown that finds the manager
// initialised.
constexpr uint32_t kLogDeviceGlobal = 0x296190, kActive = 0x448390, kActiveCopy = 0x44838c;
// Floats in the image's data. The tests write their own values here, so an expected result such as
// level times scale depends on the routine reading these addresses.
constexpr uint32_t kVolumeScale = 0x246a80, kZero = 0x22a038, kLimit = 0x23d978;
constexpr uint32_t kManagerVtable = 0x258040, kCommandVtable = 0x25803c;
// The pool starts at +124 and holds 256 records of 28 bytes: 124 + 256 * 28 = 7292, so the
// free-list head lies directly behind the last record. A change to the record size or count moves
// the head and everything after it.
constexpr uint32_t kManagerBytes = 7324, kPool = 124, kFreeHead = 7292;

// Gives the raw bits of a float, the form in which guest arguments and memory words carry it.
// Comparing bits is stricter than comparing floats: 0.0 and -0.0 differ, and a NaN equals itself
// if its bits match.
uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Base of all the tests here, including the console fixture. Derived fixtures may replace its
// fakes after calling its SetUp; the last fake set for an address is the one their tests rely on.
class SoundManagerTest : public EngineFixture {
protected:
    uint32_t manager = 0, log_device = 0x01E0D000;
    // The first field of a recorded call, return_address, has several uses here: Record stores the
    // faked routine's address in it, while the hand-written fakes store ecx, the object, or a tag.
    // Check which fake filled the vector before comparing that field.
    std::vector<RecordedCall> logs, music_volumes, device_shutdowns, calls;
    const float volume_scale = 0.0037f;

    void SetUp() override {
        EngineFixture::SetUp();
        WriteGuestU32(kLogDeviceGlobal, log_device);
        WriteFloat(kVolumeScale, volume_scale);
        // Four words are kept per log line: the log device, a number, the address of a text and
        // one more value. A full pool, for instance, logs {log_device, 775, 0x257d90, 256}.
        Fake(kLogEvent, Recorder(4, &logs));
        // The constructor takes no stack arguments, so the fake returns its object in eax and pops
        // just the 4-byte return address. It writes nothing to the device, so what a test later
        // finds at device + 300 was put there by init.
        Fake(kDeviceConstruct, [](GuestContext* c) {
            c->eax = c->ecx;
            c->esp += 4;
        });
        Fake(kSetMusicVolume, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 music_volumes.push_back({c->ecx, a});
                 return 0u;
             }));
        Fake(kDeviceShutdown, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 device_shutdowns.push_back({c->ecx, {}});
                 return 0u;
             }));
        // An engine object: the object system fills it from its class's defaults, which are
        // zero past the properties the test writes.
        manager = AllocZeroedData(kManagerBytes);
    }
    // A this-call fake at `address` that records (name, this, arguments).
    void Record(uint32_t address, int count) {
        // The object goes in front of the stack arguments, so args[0] is ecx and the first real
        // argument is args[1]. With Record(kStringAssign, 1), a copy of manager + 72 into 0x1234
        // reads as {0x1234, manager + 72}. Returning ecx suits constructors and assignments, whose
        // callers may go on with the returned object.
        Fake(address, Stdcall(count, [this, address](GuestContext* c, const std::vector<uint32_t>& a) {
                 std::vector<uint32_t> args{c->ecx};
                 args.insert(args.end(), a.begin(), a.end());
                 calls.push_back({address, args});
                 return c->ecx;
             }));
    }
    // Valid for 0 to 255. Channel(7) is manager + 124 + 196 = manager + 320; Channel(256) would be
    // the address of the free-list head.
    uint32_t Channel(int i) const { return manager + kPool + 28 * i; }
};

TEST_F(SoundManagerTest, InitBuildsTheDeviceAndAnAscendingFreeList) {
    // The music level is the byte at +48. Init passes it on as a scaled float: 200 * 0.0037 gives
    // about 0.74, compared bit for bit below.
    WriteGuestU8(manager + 48, 200);
    WriteGuestU32(manager + 96, 0x100);  // any non-zero word switches 3D on
    WriteGuestU32(manager + kPool + 28 * 7 + 8, 0xDEAD);  // pool garbage is cleared
    EXPECT_EQ(CallThiscall(kInit, manager), 1u);
    const uint32_t device = ReadGuestU32(manager + 100);
    ASSERT_NE(device, 0u);
    // The first allocation is the device itself, 304 bytes. Its enabled byte at +300 is
    // normalised: the 0x100 written above has a zero low byte, so a routine that copied just that
    // byte would leave 3D off.
    EXPECT_EQ(allocator_calls[0].size, 304u);
    EXPECT_EQ(ReadGuestU8(device + 300), 1u);
    ASSERT_EQ(music_volumes.size(), 1u);
    EXPECT_EQ(music_volumes[0].args[0], Bits(200.0f * volume_scale));
    EXPECT_EQ(ReadGuestU32(kActive), manager);
    EXPECT_EQ(ReadGuestU32(kActiveCopy), manager);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args[1], 762u);
    EXPECT_EQ(logs[0].args[2], 0x257e5cu);
    EXPECT_EQ(ReadGuestU32(Channel(7) + 8), 0u);

    // All 256 in ascending order, each set up for its caller.
    for (int i = 0; i < 256; ++i) {
        // The three arguments are not stored in their order. For i = 3 the words from +4 on are 0
        // (the link, cleared as the record leaves the free list), 0xA003, 5 and 0xB003: first,
        // third, then second argument.
        EXPECT_EQ(CallThiscall(kAlloc, manager, {0xA000u + i, 0xB000u + i, 5}), Channel(i));
        EXPECT_EQ(ReadWords(Channel(i) + 4, 4), (std::vector<uint32_t>{0, 0xA000u + i, 5, 0xB000u + i}));
    }
    // The 257th request finds the list empty. It gets 0, and one log line carrying the pool size
    // is added to the one init wrote.
    EXPECT_EQ(CallThiscall(kAlloc, manager, {1, 2, 3}), 0u);
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[1].args, (std::vector<uint32_t>{log_device, 775, 0x257d90, 256}));

    // Released channels come back last in, first out.
    for (int i : {9, 40}) {
        // Releases a channel by hand: its link at +4 takes the old head before the head is pointed
        // at it. In the other order the record would link to itself. After 9 and then 40 the list
        // reads 40, 9, end, so the next requests give 40, 9 and 0.
        WriteGuestU32(Channel(i) + 4, ReadGuestU32(manager + kFreeHead));
        WriteGuestU32(manager + kFreeHead, Channel(i));
    }
    // Byte 0 of the record is set while the channel is free, so the zero read after the next
    // request has to come from the allocation.
    WriteGuestU8(Channel(40), 1);
    EXPECT_EQ(CallThiscall(kAlloc, manager, {1, 2, 3}), Channel(40));
    EXPECT_EQ(ReadGuestU8(Channel(40)), 0u);
    EXPECT_EQ(CallThiscall(kAlloc, manager, {1, 2, 3}), Channel(9));
    EXPECT_EQ(CallThiscall(kAlloc, manager, {1, 2, 3}), 0u);
}

// The third assertion argument is the line number, 240. The word at +44 is the initialised flag
// that the second call finds set; the first call on a zeroed manager must stay silent.
TEST_F(SoundManagerTest, SecondInitAssertsAtLine240AndGoesOn) {
    CallThiscall(kInit, manager);
    EXPECT_TRUE(asserts.empty());
    EXPECT_EQ(ReadGuestU8(ReadGuestU32(manager + 100) + 300), 0u);  // 3D off
    CallThiscall(kInit, manager);
    ASSERT_GE(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x257e9c, 0x257eac, 240}));
    // The report returned: init goes on and makes a second device.
    EXPECT_EQ(allocator_calls.size(), 2u);
    EXPECT_EQ(ReadGuestU32(manager + 44), 1u);
}

// Without memory for the device: should the report return, the device's enabled byte and
// music level would be written at address 0, so the program stops right after it.
TEST_F(SoundManagerTest, InitWithoutMemoryForTheDeviceStopsAfterTheAssertion) {
    // The word at 0x2961a0 points to the allocator object, whose first word is its vtable. The
    // write replaces slot 0, the allocate routine, with one that takes two arguments and returns
    // 0, so the allocation fails before init can use the block.
    const uint32_t allocator = ReadGuestU32(0x2961a0);
    WriteGuestU32(ReadGuestU32(allocator), FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) {
                      return 0u;
                  })));
    // The statement runs in a child process, so the fake set inside it and any guest memory it
    // changes do not reach this test's own process. The text matched is what the child wrote to
    // stderr before it died.
    EXPECT_DEATH(
        {
            Fake(0x31720, Cdecl(3, [](GuestContext* c, const std::vector<uint32_t>& a) {
                     // On entry to a fake, esp points at the return address, so the line names the
                     // exact place in init that raised the assertion as well as the message
                     // address and the line number 244.
                     std::fprintf(stderr, "assertion from 0x%x: 0x%x %u\n", ReadGuestU32(c->esp), a[0], a[2]);
                     return 0u;
                 }));
            CallThiscall(kInit, manager);
        },
        "assertion from 0x12f42d: 0x257e8c 244\n.*cannot go on: sound_manager_init: no memory for the sound device");
}

TEST_F(SoundManagerTest, ShutdownStopsAndClearsGlobalsEvenWithoutDevice) {
    // Shutdown reaches its stop-everything routine through the manager's vtable at +96, slot 24,
    // so the manager needs a vtable of at least 100 bytes before the call.
    const uint32_t vtable = AllocData(160);
    WriteGuestU32(manager, vtable);
    const uint32_t stop_all = FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
        calls.push_back({c->ecx, a});
        return 0u;
    }));
    WriteGuestU32(vtable + 96, stop_all);
    Record(kDestroyBase, 0);
    // The first round has a device, the second has none. Each sets the flag, the device word and
    // both globals again, because a shutdown clears all four.
    for (uint32_t device : {0x01E0E000u, 0u}) {
        calls.clear();
        device_shutdowns.clear();
        logs.clear();
        WriteGuestU32(manager + 44, 1);
        WriteGuestU32(manager + 100, device);
        WriteGuestU32(kActive, manager);
        WriteGuestU32(kActiveCopy, manager);
        CallThiscall(kShutdown, manager);
        EXPECT_EQ(ReadGuestU32(kActive), 0u);
        EXPECT_EQ(ReadGuestU32(kActiveCopy), 0u);
        EXPECT_EQ(ReadGuestU32(manager + 44), 0u);
        EXPECT_EQ(ReadGuestU32(manager + 100), 0u);
        // A missing device skips just the device's own shutdown. The virtual call, the base
        // routine, the log line and the clearing of the globals happen in both rounds.
        EXPECT_EQ(device_shutdowns.size(), device != 0 ? 1u : 0u);
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].return_address, manager);  // the stop-everything virtual, with 0
        EXPECT_EQ(calls[0].args, (std::vector<uint32_t>{0}));
        EXPECT_EQ(calls[1].return_address, kDestroyBase);
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0].args[1], 763u);
        EXPECT_EQ(logs[0].args[2], 0x257ba4u);
    }
    // Without init only the base routine runs.
    calls.clear();
    // The flag at +44 is still 0 from the last round, so the manager counts as not initialised.
    // Shutdown then leaves the global alone, which is why it must still hold the manager
    // afterwards.
    WriteGuestU32(kActive, manager);
    CallThiscall(kShutdown, manager);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].return_address, kDestroyBase);
    EXPECT_EQ(ReadGuestU32(kActive), manager);
}

TEST_F(SoundManagerTest, SettingsCheckClampsToRange) {
    // Distinctive limits: below -0.75 becomes 0, from 7.25 up (and NaN) becomes 10.
    WriteFloat(kZero, -0.75f);
    // These two floats are just the bounds compared against; the replacements 0 and 10 are
    // separate values. That is why -1.0 becomes 0.0 and not -0.75, and 7.25 becomes 10 and not
    // 7.25.
    WriteFloat(kLimit, 7.25f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The byte at +51 is capped at 6 and the byte at +52 at 2, both unsigned, so 255 is too high
    // rather than negative. The lower bound is strict (-0.75 stays) and the upper one inclusive
    // (7.25 is replaced, 7.2 stays). A NaN fails every ordered comparison and still ends at 10, so
    // rewriting the upper test the other way round would change that row.
    struct Row {
        uint8_t a, b;
        float f;
        uint8_t want_a, want_b;
        float want_f;
    } rows[] = {
        {9, 3, -1.0f, 6, 2, 0.0f},      {6, 2, -0.75f, 6, 2, -0.75f}, {7, 0, 7.25f, 6, 0, 10.0f},
        {0, 1, 7.2f, 0, 1, 7.2f},       {255, 255, 1e30f, 6, 2, 10.0f}, {3, 2, nan, 3, 2, 10.0f},
        {5, 1, -0.7f, 5, 1, -0.7f},
    };
    for (const Row& r : rows) {
        WriteGuestU8(manager + 51, r.a);
        WriteGuestU8(manager + 52, r.b);
        WriteFloat(manager + 56, r.f);
        CallThiscall(kClamp, manager);
        EXPECT_EQ(ReadGuestU8(manager + 51), r.want_a);
        EXPECT_EQ(ReadGuestU8(manager + 52), r.want_b);
        // Compared as bits, so -0.75 must come back exactly as written. The row's input is printed
        // on failure because the rows share one loop.
        EXPECT_EQ(ReadGuestU32(manager + 56), Bits(r.want_f)) << r.f;
    }
}

TEST_F(SoundManagerTest, ConstructAndDestructOrder) {
    Record(kObjectBaseConstruct, 0);
    for (uint32_t a : {kConditionalDestroy, kStringDestroy, kSecondInterfaceDestruct}) Record(a, 0);
    Fake(kFreeGuarded, Recorder(2, &calls));
    ctx.eax = 0x5EED0E0A;
    EXPECT_EQ(CallCdecl(kConstruct, {0}), 0x5EED0E0Au);  // memory 0: nothing happens, eax as it was
    EXPECT_TRUE(calls.empty());
    // The block starts out zeroed, so these words are first filled with 0x77. Without that, the
    // zeros checked after construction would prove nothing.
    for (uint32_t o : {44u, 100u, 104u, 7300u, 7304u, 7308u, 7320u}) WriteGuestU32(manager + o, 0x77);
    EXPECT_EQ(CallCdecl(kConstruct, {manager}), manager);
    EXPECT_EQ(ReadGuestU32(manager), kManagerVtable);
    EXPECT_EQ(ReadGuestU32(manager + 40), kCommandVtable);
    for (uint32_t o : {44u, 100u, 104u, 7300u, 7304u, 7308u, 7320u}) EXPECT_EQ(ReadGuestU32(manager + o), 0u) << o;

    calls.clear();
    EXPECT_EQ(CallThiscall(kDelete, manager, {1}), manager);
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    // Brings two kinds of recording into one form. Calls kept by Record have one argument, the
    // object, and a routine address below 0x100000. The free call has two, which are folded with
    // xor: block and size become manager ^ 7324, with 0 in place of the routine.
    for (const RecordedCall& c : calls)
        seen.push_back({c.return_address < 0x100000 && c.args.size() == 1 ? c.return_address : 0u,
                        c.args.size() == 1 ? c.args[0] : c.args[0] ^ c.args[1]});
    // Destruction goes from the derived part to the base: the manager's conditional destroy, its
    // strings from the highest offset to the lowest (7300, 84, 72, 60), then the parent's
    // conditional destroy and second interface, and the free last. Freeing earlier would leave the
    // later steps working on released memory.
    const std::vector<std::pair<uint32_t, uint32_t>> want = {
        {kConditionalDestroy, manager},    {kStringDestroy, manager + 7300}, {kStringDestroy, manager + 84},
        {kStringDestroy, manager + 72},    {kStringDestroy, manager + 60},   {kConditionalDestroy, manager},
        {kSecondInterfaceDestruct, manager}, {0u, manager ^ kManagerBytes}};
    EXPECT_EQ(seen, want);
    // The parent's destructor puts its own vtables at +0 and +40 and runs after the manager's, so
    // its two values are the ones left.
    EXPECT_EQ(ReadGuestU32(manager), 0x257ac8u);  // the parent's vtables last
    EXPECT_EQ(ReadGuestU32(manager + 40), 0x257ac0u);
    calls.clear();
    CallThiscall(kDelete, manager, {0});
    EXPECT_EQ(calls.size(), 7u);  // no free without bit 0
}

// Enters the parent's destructor near its end, past the point where the object was moved from ecx
// to esi. Of the parent's two destroy calls, just the second-interface one is left to run.
TEST_F(SoundManagerTest, ParentDestructorTailEntry) {
    for (uint32_t a : {kConditionalDestroy, kSecondInterfaceDestruct}) Record(a, 0);
    PrepareCall({});
    ctx.esp -= 4;
    // The prologue that saves esi is skipped, so the test pushes the saved word itself. The tail
    // pops it, which leaves the sentinel in esi and the stack back at its top; without the push
    // the return address would be popped into esi.
    WriteWords(ctx.esp, {kSentinelEsi});
    ctx.esi = manager;
    ctx.ecx = 0x0BADC0DE;  // not read: esi holds the object
    LookupGuestFunction(0x12ecda)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].return_address, kSecondInterfaceDestruct);
    EXPECT_EQ(calls[0].args, (std::vector<uint32_t>{manager}));
}

// The flags word is tested by bit and not as a yes or no: 2 does not free, 3 does. The object's
// address is returned in every case, and the size passed to the free routine is the parent's 44
// bytes, not the manager's 7324.
TEST_F(SoundManagerTest, ParentDeleteFreesItsFortyFourBytesOnlyWithBit0) {
    for (uint32_t a : {kConditionalDestroy, kSecondInterfaceDestruct}) Record(a, 0);
    Fake(kFreeGuarded, Recorder(2, &calls));
    const uint32_t object = AllocData(44);
    for (auto [flags, frees] : {std::pair{1u, true}, {0u, false}, {2u, false}, {3u, true}}) {
        calls.clear();
        EXPECT_EQ(CallThiscall(0x12ed10, object, {flags}), object) << flags;
        EXPECT_EQ(ReadGuestU32(object), 0x257ac8u);
        ASSERT_EQ(calls.size(), frees ? 3u : 2u) << flags;
        if (frees) {
            EXPECT_EQ(calls[2].args, (std::vector<uint32_t>{object, 44}));
        }
    }
}

TEST_F(SoundManagerTest, AccessorsAndPauses) {
    Record(kStringAssign, 1);
    Record(kDevicePauseAll, 1);
    Record(kReapply, 0);
    // Text B: copied only when it holds a character (count - 1 > 0).
    for (auto [count, want] : {std::pair{0u, 0u}, {1u, 0u}, {2u, 1u}}) {
        calls.clear();
        // The count includes the ending zero, so 1 is an empty text and 2 holds one character. A
        // count of 0 gives -1, which must be compared as signed or it would look like a long text.
        // The wanted value is both the return value and the number of copies made.
        WriteGuestU32(manager + 76, count);
        EXPECT_EQ(CallThiscall(kGetTextB, manager, {0x1234}), want);
        EXPECT_EQ(calls.size(), want);
        if (want) {
            EXPECT_EQ(calls[0].args, (std::vector<uint32_t>{0x1234, manager + 72}));
        }
    }
    WriteGuestU32(manager + 104, 0x5150);
    EXPECT_EQ(CallThiscall(0x12f260, manager), 0x5150u);

    // Nothing without a device.
    calls.clear();
    CallThiscall(kPauseAll, manager, {0});
    CallThiscall(kPauseMusic, manager, {1});
    EXPECT_TRUE(calls.empty());

    const uint32_t device = AllocData(304), music = AllocData(112), vtable = AllocData(80);
    WriteGuestU32(manager + 100, device);
    WriteGuestU32(device + 288, 0);
    CallThiscall(kPauseMusic, manager, {1});  // no music: nothing
    WriteGuestU32(device + 288, music);
    WriteGuestU32(music, vtable);
    // The tag 0xFACE in the first field keeps this virtual call apart from those kept by Record,
    // which put a routine address there.
    const uint32_t pause = FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
        calls.push_back({0xFACE, {c->ecx, a[0]}});
        return 0u;
    }));
    WriteGuestU32(vtable + 48, pause);
    // The value is a signed switch: 5 becomes 1, while 0 and 0xFFFFFFFF (-1) both become 0. The
    // three recorded calls are checked together further down.
    for (auto [value, want] : {std::pair{5u, 1u}, {0u, 0u}, {0xFFFFFFFFu, 0u}})
        CallThiscall(kPauseMusic, manager, {value});
    CallThiscall(kPauseAll, manager, {7});
    CallThiscall(kPauseAll, manager, {0});
    // Three calls come from pausing the music, one from pausing everything with 7, and two from
    // doing so with 0: after the device call, unpausing also reapplies the volumes. Pausing
    // everything likewise turns 7 into 1 before the device sees it.
    ASSERT_EQ(calls.size(), 6u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(calls[i].args, (std::vector<uint32_t>{music, i == 0 ? 1u : 0u}));
    EXPECT_EQ(calls[3].args, (std::vector<uint32_t>{device, 1}));
    EXPECT_EQ(calls[4].args, (std::vector<uint32_t>{device, 0}));
    EXPECT_EQ(calls[5].return_address, kReapply);
}

// The routine makes twelve objects: two enumerations and ten properties, each property bound to an
// offset in the manager. The fakes keep the order of creation, and the checks below index by it.
TEST_F(SoundManagerTest, StaticConstructorMakesTheSettings) {
    const uint32_t cls = AllocData(1280), object = AllocData(64), error_device = 0x01E0E400;
    WriteGuestU32(object + 36, cls);
    WriteGuestU32(0x296194, error_device);
    // Every class the settings use is already registered, each with its own record.
    std::map<uint32_t, uint32_t> classes = {{0x3850c4, 0x01E10000}, {0x385168, 0x01E10100}, {0x385174, 0x01E10200},
                                            {0x385184, 0x01E10300}, {0x385170, 0x01E10400}};
    for (auto [global, record] : classes) WriteGuestU32(global, record);
    // Stands in for making a name. It stores the text's address with the mode in the top four
    // bits, so text 0x2582d0 with mode 1 becomes 0x102582d0 and later checks can tell both parts
    // from one word.
    Fake(0x33280, Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>& a) {
             WriteGuestU32(c->ecx, a[0] ^ (a[1] << 28));  // the name is the text address, mode on top
             return c->ecx;
         }));
    struct Made {
        uint32_t cls, outer, name, flags, object;
    };
    std::vector<Made> made;
    Fake(0x3e480, Cdecl(7, [&](GuestContext*, const std::vector<uint32_t>& a) {
             // +92 lies past the end of a 92-byte float or text property: whatever lies there stays.
             const uint32_t o = AllocData(128);
             // Marks the word at +92 with the object's index: object 7 gets 0x92920007. An
             // untouched mark shows that the routine wrote nothing there, and a mark from another
             // object would show a mix-up.
             WriteGuestU32(o + 92, 0x92920000u + static_cast<uint32_t>(made.size()));
             made.push_back({a[0], a[1], a[2], a[3], o});
             EXPECT_EQ(a[5], error_device);  // the error device, for the failures it reports
             return o;
         }));
    Fake(0x3c4c0, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) {
             for (uint32_t o : {52u, 56u, 60u}) WriteGuestU32(c->ecx + o, 0);
             return c->ecx;
         }));
    // Grows an array made of data, count and capacity words; the argument is the element size. The
    // count already includes the element about to be stored, so one less is copied: at count 3 the
    // two old names move over and the third slot is left for the caller.
    Fake(0x30330, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
             const uint32_t data = AllocData(ReadGuestU32(c->ecx + 8) * a[0]);
             const uint32_t old = ReadGuestU32(c->ecx);
             for (uint32_t i = 0; old && i + 1 < ReadGuestU32(c->ecx + 4); ++i)
                 WriteGuestU32(data + 4 * i, ReadGuestU32(old + 4 * i));
             WriteGuestU32(c->ecx, data);
             return 0u;
         }));
    std::vector<std::vector<uint32_t>> holders;
    // Each property passes through here once, in order. ecx is the property, and the second
    // argument is the offset of its setting in the manager.
    Fake(0x445d0, Stdcall(4, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             holders.push_back({c->ecx, a[0], a[1], a[2], a[3]});
             return c->ecx;
         }));
    CallThiscall(kStatic, object);
    ASSERT_EQ(made.size(), 12u);
    // Read together with the types below by index: 0 and 1 are the enumerations, 2 to 11 the
    // properties. The enumerations are made first because two of the properties point to them.
    const uint32_t names[12] = {0x2582d0, 0x25824c, 0x258210, 0x2581f4, 0x2581dc, 0x243bf0,
                                0x2581c4, 0x2581a8, 0x258188, 0x258168, 0x258148, 0x258134};
    const uint32_t types[12] = {0x3850c4, 0x3850c4, 0x385168, 0x385168, 0x385168, 0x385168,
                                0x385168, 0x385174, 0x385184, 0x385184, 0x385184, 0x385170};
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(made[i].cls, classes[types[i]]) << i;
        EXPECT_EQ(made[i].outer, cls);
        EXPECT_EQ(made[i].name, names[i] ^ (1u << 28)) << i;
        EXPECT_EQ(made[i].flags, i < 2 ? 0u : 4u) << i;
    }
    // The enumerations' value names, in order.
    const std::vector<uint32_t> values[2] = {{0x2582c0, 0x2582b0, 0x2582a0, 0x258290, 0x258280, 0x258270, 0x258260},
                                             {0x258240, 0x258234, 0x258228}};
    for (int e = 0; e < 2; ++e) {
        const uint32_t array = made[e].object + 52;
        ASSERT_EQ(ReadGuestU32(array + 4), values[e].size());
        for (size_t v = 0; v < values[e].size(); ++v)
            EXPECT_EQ(ReadGuestU32(ReadGuestU32(array) + 4 * v), values[e][v] ^ (1u << 28)) << e << v;
    }
    // Entry p belongs to made[p + 2]. The first two offsets, 51 and 52, are the bytes the settings
    // check caps at 6 and 2, which are the last indexes of the enumerations with seven and three
    // names. Adding a name to either means changing its cap as well.
    const uint32_t offsets[10] = {51, 52, 48, 49, 50, 56, 60, 72, 84, 96};
    const uint32_t vtables[10] = {0x236b90, 0x236b90, 0x236b90, 0x236b90, 0x236b90,
                                  0x236d88, 0x229a78, 0x229a78, 0x229a78, 0x236ce0};
    ASSERT_EQ(holders.size(), 10u);
    for (int p = 0; p < 10; ++p) {
        const uint32_t o = made[p + 2].object;
        EXPECT_EQ(holders[p], (std::vector<uint32_t>{o, 0, offsets[p], 0x258204, 0x4000})) << p;
        EXPECT_EQ(ReadGuestU32(o), vtables[p]) << p;
    }
    // A byte property keeps its enumeration at +92, or 0 when it is a plain number, as for offsets
    // 48 to 50. Leaving the word unset would make the plain ones point at whatever the memory
    // held.
    EXPECT_EQ(ReadGuestU32(made[2].object + 92), made[0].object);
    EXPECT_EQ(ReadGuestU32(made[3].object + 92), made[1].object);
    for (int p : {4, 5, 6}) EXPECT_EQ(ReadGuestU32(made[p].object + 92), 0u) << p;
    for (int p : {7, 8, 9, 10}) EXPECT_EQ(ReadGuestU32(made[p].object + 92), 0x92920000u + p) << p;
    EXPECT_EQ(ReadGuestU32(made[11].object + 92), 1u);
}

// The routines with several scopes place the earlier scopes' pairs 17 and 7 bytes long:
// the rethrow ends in a jump to a throw call elsewhere and returns at its own end, the
// name funclet pushes its name and jumps into the routine's last name funclet, whose calls
// it runs.
TEST_F(SoundManagerTest, EveryGuardedRoutinesFuncletsRethrowAndNameTheirRoutine) {
    auto enter = [this](uint32_t e, uint32_t b, uint32_t s) { return EnterUntilThrow(e, b, s); };
    // Each row starts with the address of the rethrow funclet, then that of the name funclet, and
    // its fifth value is the routine's name text. In the plain rows the two starts are 20 bytes
    // apart. Rows with two more addresses are the earlier scopes: 0x12f82d to 0x12f83e is 17
    // bytes, the name funclet up to 0x12f845 is 7, and its jump goes to 0x12f859, the last name
    // funclet of the same routine.
    const GuardPair pairs[] = {
        {0x12ef84, 0x12ef98, -0x18, -0x14, 0x257b6c}, {0x12f213, 0x12f227, -0x18, -0x14, 0x257bd0},
        {0x12f2ca, 0x12f2de, -0x18, -0x14, 0x257d54}, {0x12f501, 0x12f515, -0x18, -0x14, 0x257e2c},
        {0x12f687, 0x12f69b, -0x18, -0x14, 0x257ee0},
        {0x12f82d, 0x12f83e, -0x18, -0x14, 0x257f68, 0x12f83e, 0x12f859},
        {0x12f845, 0x12f859, -0x18, -0x14, 0x257f28}, {0x12f94d, 0x12f961, -0x18, -0x14, 0x257f88},
        {0x12fa12, 0x12fa23, -0x18, -0x14, 0x25801c, 0x12fa23, 0x12fa56},
        {0x12fa2a, 0x12fa3b, -0x18, -0x14, 0x258000, 0x12fa3b, 0x12fa56},
        {0x12fa42, 0x12fa56, -0x18, -0x14, 0x257fc4}, {0x1304ce, 0x1304e2, -0x18, -0x14, 0x2580e8},
        {0x1306db, 0x1306ef, -0x18, -0x14, 0x2582e8}, {0x130c01, 0x130c15, -0x18, -0x14, 0x258338},
        {0x130dd2, 0x130de6, -0x18, -0x14, 0x258568}, {0x130efc, 0x130f10, -0x18, -0x14, 0x2585a8},
        {0x131062, 0x131076, -0x18, -0x14, 0x2586b0}, {0x131174, 0x131188, -0x18, -0x14, 0x258624},
        {0x13124a, 0x13125e, -0x18, -0x14, 0x2586cc}, {0x1312ed, 0x131301, -0x18, -0x14, 0x25870c},
        {0x131659, 0x13166d, -0x18, -0x14, 0x258764}, {0x13178b, 0x13179f, -0x18, -0x14, 0x258a68},
        {0x131a83, 0x131a97, -0x18, -0x14, 0x258908}, {0x131ba9, 0x131bbd, -0x18, -0x14, 0x258a80},
        {0x131edd, 0x131ef1, -0x18, -0x14, 0x258c90},
    };
    for (const GuardPair& p : pairs) CheckGuardPair(enter, history, p);
}

// The parent, root class and metaclass are already known, so linking builds just the manager's own
// class record and fills in its three pointers.
TEST_F(SoundManagerTest, RegistrationAndLink) {
    const uint32_t record = AllocData(1280), parent = 0x01E20000, root = 0x01E20100, meta = 0x01E20200;
    std::vector<uint32_t> construct_args;
    Fake(0x18980, Stdcall(13, [&](GuestContext*, const std::vector<uint32_t>& a) {
             construct_args = a;
             return record;
         }));
    WriteGuestU32(0x4483a4, parent);
    WriteGuestU32(0x3850bc, root);
    WriteGuestU32(0x2f5a6c, meta);
    // Stays false in this test, so the link is told that the system is not up yet. The next test
    // answers 1 and expects a call through the record's vtable at +80; the record here is given no
    // vtable.
    bool initialised = false;
    Fake(0x365e0, Cdecl(0, [&](GuestContext*, const std::vector<uint32_t>&) { return initialised ? 1u : 0u; }));
    WriteGuestU32(0x449a78, 0);
    EXPECT_EQ(CallCdecl(kLink), record);
    EXPECT_EQ(ReadGuestU32(0x449a78), record);
    // The size handed over is the full 7324 bytes, up to and including the word at +7320.
    // Arguments 11 and 12 are the constructor and the static constructor that other tests call
    // directly, so the three must agree with them.
    EXPECT_EQ(construct_args[1], kManagerBytes);
    EXPECT_EQ(construct_args[7], 0x258742u);
    EXPECT_EQ(construct_args[8], 0x258ba4u);  // the package text the link passes
    EXPECT_EQ(construct_args[11], 0x1313f0u);
    EXPECT_EQ(construct_args[12], 0x12fcb0u);
    EXPECT_EQ(ReadGuestU32(record + 40), parent);
    EXPECT_EQ(ReadGuestU32(record + 1184), root);
    EXPECT_EQ(ReadGuestU32(record + 36), meta);
    // Already linked: returned at once.
    WriteGuestU32(record + 40, 0);
    // The parent pointer was wiped just before. It is still 0 after this second call, so a
    // non-zero global makes the link return the record without filling it in again.
    EXPECT_EQ(CallCdecl(kLink), record);
    EXPECT_EQ(ReadGuestU32(record + 40), 0u);
    (void)kRegister;
}

// On an empty registry the link registers the 44-byte parent with the actor package text,
// the root class and the metaclass with the core's, and every call it makes, up to the
// finishing virtual, returns inside the routine (0x131be0 up to sound_manager_update).
TEST_F(SoundManagerTest, ALinkOnAnEmptyRegistryRegistersEachClassItNeedsAndReturnsInsideItself) {
    const uint32_t record = AllocData(1280), parent = 0x01E20000, root = 0x01E20100, meta = 0x01E20200;
    Fake(0x18980, Stdcall(13, [&](GuestContext*, const std::vector<uint32_t>&) { return record; }));
    struct Seen {
        uint32_t routine, package, return_address;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    // Makes a fake registration that checks its class global is still 0 when it runs, meaning a
    // class is registered when it is missing. It notes the package text and the return address,
    // then returns the record that the link has to store.
    auto registration = [&](uint32_t address, uint32_t global, uint32_t result) {
        Fake(address, Cdecl(1, [&, address, global, result](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(ReadGuestU32(global), 0u);
                 seen.push_back({address, a[0], ReadGuestU32(c->esp)});
                 return result;
             }));
    };
    auto plain = [&](uint32_t address, uint32_t result) {
        Fake(address, Cdecl(0, [&, address, result](GuestContext* c, const std::vector<uint32_t>&) {
                 seen.push_back({address, 0, ReadGuestU32(c->esp)});
                 return result;
             }));
    };
    registration(0x7fca0, 0x4483a4, parent);
    registration(0x39c20, 0x3850bc, root);
    registration(0x18ee0, 0x2f5a6c, meta);
    plain(0x7fd80, 0);
    plain(0x37340, 0);
    plain(0x194a0, 0);
    plain(0x365e0, 1);
    const uint32_t vtable = AllocData(84);
    // The finishing virtual has no address of its own in the image, so it is noted under the tag
    // 0xF80, with its object where the others have the package text.
    WriteGuestU32(vtable + 80, FakeAt(Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
                      seen.push_back({0xF80, c->ecx, ReadGuestU32(c->esp)});
                      return c->ecx;
                  })));
    WriteGuestU32(record, vtable);
    for (uint32_t global : {0x449a78u, 0x4483a4u, 0x3850bcu, 0x2f5a6cu}) WriteGuestU32(global, 0);
    EXPECT_EQ(CallCdecl(kLink), record);
    EXPECT_EQ(ReadGuestU32(record + 40), parent);
    EXPECT_EQ(ReadGuestU32(record + 1184), root);
    EXPECT_EQ(ReadGuestU32(record + 36), meta);
    ASSERT_EQ(seen.size(), 8u);
    // Each registration is followed at once by its companion call, in the order parent, root
    // class, metaclass. The question whether the system is up comes after all three, and the
    // finishing virtual, run on the new record, comes last.
    const std::vector<std::pair<uint32_t, uint32_t>> want = {
        {0x7fca0, 0x230498}, {0x7fd80, 0}, {0x39c20, 0x229908}, {0x37340, 0},
        {0x18ee0, 0x229908}, {0x194a0, 0}, {0x365e0, 0},        {0xF80, record}};
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ((std::pair{seen[i].routine, seen[i].package}), want[i]) << i;
        if (seen[i].routine == 0xF80) {
            // The link reaches the virtual by a jump after its own frame is gone, so the virtual
            // returns straight to whoever called the link. An ordinary call would leave a return
            // address inside the routine.
            EXPECT_EQ(seen[i].return_address, kHostCallReturnMarker);  // the link's own caller
        } else {
            EXPECT_GT(seen[i].return_address, kLink) << i;
            EXPECT_LT(seen[i].return_address, 0x131c10u) << i;
        }
    }
}

}  // namespace

namespace {

// The console words over host stand-ins of the engine's text parsers.
class SoundConsoleTest : public SoundManagerTest {
protected:
    // Called on manager + 40, where the manager's command vtable lies, and not on the manager's
    // own address. The routine has to step back 40 bytes to reach the manager's fields.
    static constexpr uint32_t kExec = 0x130710;
    // Two argument words are kept for each print. A printed double fills both, low word first, and
    // an integer or an address fills the first.
    struct Print {
        uint32_t format;
        std::vector<uint32_t> args;
    };
    std::vector<Print> prints;
    std::vector<std::vector<uint32_t>> plays_file, plays_sound, integers, music_pauses, wave_lengths;
    // These steer the fakes. While resolved is 0 the file lookup puts "sounds/" before the name;
    // any other value is the address of the text it returns. resource is the answer for the one
    // sound name that exists, and out must come back in each print.
    uint32_t reapplied = 0, resolved = 0, out = 0x01E30000, resource = 0x01E31000, viewport = 0, actor = 0;
    float wave_seconds = 0.0f, radius_step = 2.625f;

    // Reads up to the zero unit. The growing string's length is also the index of the next unit,
    // so no separate counter is needed and the zero itself is left out.
    static std::u16string Wide(uint32_t a) {
        std::u16string s;
        for (char16_t c; (c = ReadGuestU16(a + 2 * s.size())) != 0;) s.push_back(c);
        return s;
    }
    static char16_t Lower(char16_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
    static bool SameNoCase(const std::u16string& a, const std::u16string& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (Lower(a[i]) != Lower(b[i])) return false;
        return true;
    }
    uint32_t NewWide(const std::u16string& s) {
        const uint32_t a = AllocData(2 * s.size() + 2);
        WriteWideText(a, s);
        return a;
    }
    // The value after "key=" in the text, up to a blank.
    static bool ValueAfter(const std::u16string& text, const std::u16string& key, std::u16string* value) {
        // The key may stand anywhere in the text and in any case. With "Chan=Tunes Level=-1" and
        // "Level=" the value is "-1". If no blank follows, the value runs to the end of the text.
        // When the key is missing, the value is left untouched and false is returned.
        for (size_t at = 0; at + key.size() <= text.size(); ++at) {
            if (SameNoCase(text.substr(at, key.size()), key)) {
                size_t end = text.find(u' ', at + key.size());
                *value = text.substr(at + key.size(), end == std::u16string::npos ? end : end - at - key.size());
                return true;
            }
        }
        return false;
    }

    void SetUp() override {
        SoundManagerTest::SetUp();
        // The words, keys and setting names of the game image (distinctive spellings).
        const std::pair<uint32_t, std::u16string> texts[] = {
            {0x25854c, u"SNDPLAYFILE"}, {0x2584dc, u"sndPlay"},     {0x2584cc, u"NAME="},      {0x258460, u"SndLength"},
            {0x2583e4, u"sndint"},      {0x2583cc, u"SndPause"},    {0x2583b8, u"SndGetVol"},  {0x258378, u"SndSetVol"},
            {0x2583ac, u"Chan="},       {0x258368, u"Level="},      {0x2583a0, u"Tunes"},      {0x258398, u"Sfx"},
            {0x25838c, u"Talk"}};
        for (const auto& [a, t] : texts) WriteWideText(a, t);
        WriteFloat(0x238d9c, radius_step);
        // The print routine takes a varying number of arguments and its caller removes them, so
        // the fake pops just the return address. At entry the device is at esp + 4, the format at
        // + 8 and the printed values from + 12 on.
        Fake(0x2f910, [this](GuestContext* c) {
            prints.push_back({ReadGuestU32(c->esp + 8), {ReadGuestU32(c->esp + 12), ReadGuestU32(c->esp + 16)}});
            EXPECT_EQ(ReadGuestU32(c->esp + 4), out);
            c->esp += 4;
        });
        // Matches one word at the cursor, which is a pointer held in guest memory. A letter or
        // digit after the word refuses the match, so "sndPlay" does not match the start of
        // "SndPlayFile". On a match the cursor moves past the word and the blanks after it;
        // otherwise past the leading blanks at most, so the next word can still be tried.
        Fake(0x30eb0, Cdecl(2, [](GuestContext*, const std::vector<uint32_t>& a) {
                 uint32_t p = ReadGuestU32(a[0]);
                 while (ReadGuestU16(p) == ' ') p += 2;
                 WriteGuestU32(a[0], p);
                 const std::u16string word = Wide(a[1]);
                 for (size_t i = 0; i < word.size(); ++i)
                     if (Lower(ReadGuestU16(p + 2 * i)) != Lower(word[i])) return 0u;
                 const char16_t after = ReadGuestU16(p + 2 * word.size());
                 if (std::isalnum(after) && after < 128) return 0u;
                 p += 2 * word.size();
                 while (ReadGuestU16(p) == ' ') p += 2;
                 WriteGuestU32(a[0], p);
                 return 1u;
             }));
        // Takes the next blank-separated word and moves the cursor behind it. The result is a
        // string of three words: data, count and capacity, the count including the ending zero, so
        // "buzz.raw" has count 9. With nothing left it returns 0 and does not write the string.
        Fake(0x31840, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 uint32_t p = ReadGuestU32(a[0]);
                 while (ReadGuestU16(p) == ' ') p += 2;
                 std::u16string t;
                 for (char16_t c; (c = ReadGuestU16(p)) != 0 && c != ' '; p += 2) t.push_back(c);
                 WriteGuestU32(a[0], p);
                 if (t.empty()) return 0u;
                 WriteWords(a[1], {NewWide(t), static_cast<uint32_t>(t.size() + 1), static_cast<uint32_t>(t.size() + 1)});
                 return 1u;
             }));
        Fake(0x30880, Cdecl(4, [](GuestContext*, const std::vector<uint32_t>& a) {
                 std::u16string v;
                 if (!ValueAfter(Wide(a[0]), Wide(a[1]), &v)) return 0u;
                 // The last argument is the room in units including the ending zero, so room for 8
                 // keeps 7 characters. The loop below runs one step past the text to write that
                 // zero.
                 v = v.substr(0, a[3] - 1);
                 for (size_t i = 0; i <= v.size(); ++i) WriteGuestU16(a[2] + 2 * i, i < v.size() ? v[i] : 0);
                 return 1u;
             }));
        Fake(0x30a90, Cdecl(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 std::u16string v;
                 EXPECT_EQ(a[2], 0x01E32000u);  // the resource class
                 EXPECT_EQ(a[4], 0xFFFFFFFFu);
                 if (!ValueAfter(Wide(a[0]), Wide(a[1]), &v) || v != u"boom") return 0u;
                 WriteGuestU32(a[3], resource);
                 return 1u;
             }));
        // Reads a signed number: "-1" comes back as 0xFFFFFFFF and "300" as 300. Any narrowing to
        // a byte is left to the caller.
        Fake(0x13690, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>& a) {
                 std::string s;
                 for (char16_t c : Wide(a[0])) s.push_back(static_cast<char>(c));
                 return static_cast<uint32_t>(std::atoi(s.c_str()));
             }));
        // Returns 0 for equal texts, as string comparisons do, so a caller must treat 0 as a
        // match.
        Fake(0x13660, Cdecl(2, [](GuestContext*, const std::vector<uint32_t>& a) {
                 return SameNoCase(Wide(a[0]), Wide(a[1])) ? 0u : 1u;
             }));
        Fake(kReapply, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 EXPECT_EQ(c->ecx, manager);
                 ++reapplied;
                 return 0u;
             }));
        Fake(kStringDestroy, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 WriteWords(c->ecx, {0, 0, 0});
                 return 0u;
             }));
        // With the resource class set here, playing a sound does not need to register it. The test
        // of that registration sets this word back to 0.
        WriteGuestU32(0x448394, 0x01E32000);
        // The manager's vtable: play sound (120), play file (124), integer (152), wave length (156).
        const uint32_t vtable = AllocData(160);
        WriteGuestU32(manager, vtable);
        // The target vector's address is copied into the fake, because the fake runs long after
        // this helper has returned. The vectors belong to the fixture and so outlive the calls.
        auto recorder = [this](std::vector<std::vector<uint32_t>>* into, int count) {
            return FakeAt(Stdcall(count, [this, into](GuestContext* c, const std::vector<uint32_t>& a) {
                EXPECT_EQ(c->ecx, manager);
                into->push_back(a);
                return 0u;
            }));
        };
        WriteGuestU32(vtable + 120, recorder(&plays_sound, 11));
        WriteGuestU32(vtable + 124, recorder(&plays_file, 11));
        WriteGuestU32(vtable + 152, recorder(&integers, 1));
        // A float result comes back on the x87 stack: the top index moves down by one, wrapping
        // from 0 to 7, and the value goes into that register. The caller has to pop it, or the top
        // stays shifted after the console line.
        WriteGuestU32(vtable + 156, FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          wave_lengths.push_back({Wide(a[0]) == u"hum.wav" ? 1u : 0u});
                          c->top = (c->top - 1) & 7;
                          c->st[c->top] = wave_seconds;
                          return 0u;
                      })));
        // The file manager resolves a name to the text in `resolved`.
        const uint32_t files = AllocData(4), files_vtable = AllocData(80);
        WriteGuestU32(files, files_vtable);
        WriteGuestU32(0x2961a4, files);
        WriteGuestU32(files_vtable + 76, FakeAt(Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          EXPECT_EQ(a[1], 0u);
                          EXPECT_EQ(a[2], 2u);
                          return resolved != 0 ? resolved : NewWide(u"sounds/" + Wide(a[0]));
                      })));
        // The viewer: viewport +48 = the actor, with its location, radius code and volume.
        viewport = AllocData(64);
        actor = AllocData(1000);
        // The play commands follow manager + 104 to the viewport and viewport + 48 to the actor.
        // Either link may be 0, and the refusal test cuts each one in turn.
        WriteGuestU32(manager + 104, viewport);
        WriteGuestU32(viewport + 48, actor);
        WriteWords(actor + 620, {Bits(1.5f), Bits(-2.5f), Bits(3.25f)});
        // The radius code 3 stands for four steps: 4 * 2.625 = 10.5 is the radius the play calls
        // must receive. The volume byte next to it is passed as the float 77.0 without scaling.
        WriteGuestU8(actor + 984, 3);
        WriteGuestU8(actor + 985, 77);
    }
    // The parsers move the cursor, so the line is passed as the address of a pointer to its text.
    // A fresh pointer per call keeps one line from starting where the last one stopped.
    uint32_t Exec(const std::u16string& line) {
        const uint32_t pointer = AllocData(4);
        WriteGuestU32(pointer, NewWide(line));
        return CallThiscall(kExec, manager + 40, {pointer, out});
    }
    // The eleven words expected by both play virtuals. The commands differ just in the third word:
    // the address of the resolved file name or the sound resource.
    std::vector<uint32_t> PlayArgs(uint32_t what) const {
        return {actor, 0, what, Bits(1.5f), Bits(-2.5f), Bits(3.25f), Bits(77.0f), Bits(4.0f * radius_step), 0, 1, 0};
    }
};

TEST_F(SoundConsoleTest, WordsAndTheirResults) {
    // 0 means the line was not one of the manager's words, so a caller may offer it elsewhere. A
    // known word returns 1 even when its arguments are missing or wrong, as the rows below show.
    EXPECT_EQ(Exec(u"sndvolume Chan=Tunes"), 0u);  // not one of the seven
    EXPECT_EQ(Exec(u"bogus"), 0u);
    EXPECT_TRUE(prints.empty());

    WriteGuestU8(manager + 48, 11);
    WriteGuestU8(manager + 49, 22);
    WriteGuestU8(manager + 50, 33);
    // "Chan=Drums" and a missing channel are both accepted without printing anything, while a
    // length request without a file name does print a message.
    struct Row {
        std::u16string line;
        std::vector<uint32_t> formats;
        uint32_t printed;  // the first argument of the last print, when any
    } rows[] = {
        {u"SNDGETVOL chan=tunes", {0x24a720}, 11},  {u"sndgetvol Chan=SFX", {0x24a720}, 22},
        {u"SndGetVol Chan=Talk", {0x24a720}, 33},   {u"SndGetVol Chan=Drums", {}, 0},
        {u"SndGetVol", {}, 0},                      {u"SndLength", {0x2583fc}, 0},
    };
    for (const Row& r : rows) {
        prints.clear();
        EXPECT_EQ(Exec(r.line), 1u);
        ASSERT_EQ(prints.size(), r.formats.size());
        for (size_t i = 0; i < prints.size(); ++i) EXPECT_EQ(prints[i].format, r.formats[i]);
        if (!prints.empty()) {
            EXPECT_EQ(prints.back().args[0], r.printed);
        }
    }
}

TEST_F(SoundConsoleTest, SetVolumeStoresTheLowByteAndReapplies) {
    // The level is cut to its low byte: 300 is 256 + 44 and stores 44, and -1 stores 255. An
    // unknown channel stores nothing but still reapplies the volumes; a missing channel or level
    // ends before that. The rows build on one another: the last three expect the 255 that the
    // third row stored at +48.
    struct Row {
        std::u16string line;
        uint32_t offset, want, reapplies;
    } rows[] = {
        {u"SndSetVol Chan=sfx Level=300", 49, 44, 1}, {u"SndSetVol Chan=talk Level=7", 50, 7, 1},
        {u"SndSetVol Chan=Tunes Level=-1", 48, 255, 1},  {u"SndSetVol Chan=Other Level=9", 48, 255, 1},
        {u"SndSetVol Chan=Tunes", 48, 255, 0},           {u"SndSetVol Level=5", 48, 255, 0},
    };
    for (const Row& r : rows) {
        reapplied = 0;
        prints.clear();
        EXPECT_EQ(Exec(r.line), 1u);
        EXPECT_EQ(ReadGuestU8(manager + r.offset), r.want);
        EXPECT_EQ(reapplied, r.reapplies);
    }
    EXPECT_TRUE(prints.empty());  // the last row stopped early
}

TEST_F(SoundConsoleTest, LengthIntegerAndPause) {
    // The length arrives on the x87 stack, so this is compared after two such commands to show
    // that both values were popped.
    const uint32_t top_before = ctx.top;
    wave_seconds = 0.0f;  // not a WAVE file
    EXPECT_EQ(Exec(u"SndLength  buzz.raw"), 1u);
    wave_seconds = 2.75f;
    EXPECT_EQ(Exec(u"sndlength hum.wav"), 1u);
    ASSERT_EQ(prints.size(), 2u);
    double d0 = 1, d1 = 0;
    // The print fake kept the double as two 32-bit words, so it is put together again by copying
    // all 8 bytes. A length of 0.0 uses the same format as a real one.
    std::memcpy(&d0, prints[0].args.data(), 8);
    std::memcpy(&d1, prints[1].args.data(), 8);
    EXPECT_EQ(prints[0].format, 0x258434u);
    EXPECT_EQ(d0, 0.0);
    EXPECT_EQ(d1, 2.75);
    EXPECT_EQ(wave_lengths, (std::vector<std::vector<uint32_t>>{{0}, {1}}));
    EXPECT_EQ(ctx.top, top_before);

    // The integer is passed on unchanged as a signed word, -42 being 0xFFFFFFD6.
    EXPECT_EQ(Exec(u"SNDINT -42"), 1u);
    EXPECT_EQ(integers, (std::vector<std::vector<uint32_t>>{{static_cast<uint32_t>(-42)}}));

    // Pause passes its integer on: positive pauses the music.
    const uint32_t device = AllocData(304), music = AllocData(112), mvt = AllocData(64);
    WriteGuestU32(manager + 100, device);
    WriteGuestU32(device + 288, music);
    WriteGuestU32(music, mvt);
    WriteGuestU32(mvt + 48, FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                      music_pauses.push_back(a);
                      return 0u;
                  })));
    EXPECT_EQ(Exec(u"sndpause 3"), 1u);
    EXPECT_EQ(Exec(u"sndpause 0"), 1u);
    EXPECT_EQ(music_pauses, (std::vector<std::vector<uint32_t>>{{1}, {0}}));
}

TEST_F(SoundConsoleTest, PlayingAtTheViewer) {
    EXPECT_EQ(Exec(u"sndplayfile boom.wav"), 1u);
    ASSERT_EQ(plays_file.size(), 1u);
    EXPECT_EQ(Wide(plays_file[0][2]), u"sounds/boom.wav");
    // The resolved name is a new text at an address not known in advance, so its content is
    // checked first and its address is then taken from the call itself. The print must carry that
    // same address.
    std::vector<uint32_t> want = PlayArgs(plays_file[0][2]);
    EXPECT_EQ(plays_file[0], want);
    ASSERT_EQ(prints.size(), 1u);
    EXPECT_EQ(prints[0].format, 0x258524u);
    EXPECT_EQ(prints[0].args[0], plays_file[0][2]);

    // The resource class registered on demand with the actor package text.
    WriteGuestU32(0x448394, 0);
    std::vector<uint32_t> packages;
    Fake(0x823b0, Cdecl(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
             packages.push_back(a[0]);
             return 0x01E32000u;
         }));
    Fake(0x7f5d0, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    prints.clear();
    // The key is in lower case here while the image holds "NAME=", so the lookup has to ignore
    // case.
    EXPECT_EQ(Exec(u"SndPlay name=boom"), 1u);
    EXPECT_EQ(packages, (std::vector<uint32_t>{0x230498}));
    ASSERT_EQ(plays_sound.size(), 1u);
    EXPECT_EQ(plays_sound[0], PlayArgs(resource));
    EXPECT_EQ(Exec(u"SndPlay name=hiss"), 1u);  // not found
    ASSERT_EQ(prints.size(), 2u);
    EXPECT_EQ(prints[0].format, 0x2584a8u);
    EXPECT_EQ(prints[1].format, 0x25847cu);
    EXPECT_EQ(plays_sound.size(), 1u);
}

TEST_F(SoundConsoleTest, PlayRefusals) {
    // No name; no viewer actor; no viewport; a resolved name longer than a stream voice keeps.
    EXPECT_EQ(Exec(u"SndPlayFile"), 1u);
    // Cutting the actor first and the viewport afterwards covers both links of the chain. Both are
    // put back before the long name is tried, so that refusal can come from the length alone.
    WriteGuestU32(viewport + 48, 0);
    EXPECT_EQ(Exec(u"SndPlayFile a.wav"), 1u);
    EXPECT_EQ(Exec(u"SndPlay name=boom"), 1u);
    WriteGuestU32(manager + 104, 0);
    EXPECT_EQ(Exec(u"SndPlayFile a.wav"), 1u);
    EXPECT_EQ(Exec(u"SndPlay name=boom"), 1u);
    WriteGuestU32(manager + 104, viewport);
    WriteGuestU32(viewport + 48, actor);
    // With the ending zero, 512 characters need 513 units and are refused. 511 characters fill 512
    // units exactly and are played at the end of the test.
    resolved = NewWide(std::u16string(512, u'x'));
    EXPECT_EQ(Exec(u"SndPlayFile a.wav"), 1u);
    EXPECT_TRUE(plays_file.empty());
    EXPECT_TRUE(plays_sound.empty());
    std::vector<uint32_t> formats;
    for (const Print& p : prints) formats.push_back(p.format);
    // All the file refusals share the format 0x2584f0, whatever the reason, and the refusals by
    // sound name share 0x25847c. The order follows the six commands above.
    EXPECT_EQ(formats, (std::vector<uint32_t>{0x2584f0, 0x2584f0, 0x25847c, 0x2584f0, 0x25847c, 0x2584f0}));
    // 511 characters still fit.
    resolved = NewWide(std::u16string(511, u'y'));
    EXPECT_EQ(Exec(u"SndPlayFile a.wav"), 1u);
    EXPECT_EQ(plays_file.size(), 1u);
}

// Each guarded routine of the manager's class: an exception that passes it while it runs
// gains the routine's name text once (a base routine it ends in runs outside the guard),
// a thrown text passes without any line, and the guard is gone once the routine returns.
TEST_F(SoundConsoleTest, EachGuardedRoutineNamesItselfOnceForAllButThrownTexts) {
    // Captured by reference in the exception builder below, so the outer loop switches what every
    // later exception looks like without setting up the fakes again.
    bool thrown_text = false;
    // From inside a fake: the exception passes the host guards open on the guest stack.
    const auto pass = [this, &thrown_text](GuestContext* c) {
        const uint32_t record = AllocData(32), info = AllocData(16);
        // The last word tells the two kinds apart: 0x26950c marks a thrown text, and any other
        // address, here an empty block, an ordinary exception.
        WriteWords(record, {0xE06D7363, 1, 0, 0, 3, 0x19930520, 0, thrown_text ? 0x26950cu : info});
        // Walks the chain of guest registrations, newest first, from the word at fs_base until
        // 0xFFFFFFFF. Each entry holds the next one at +0 and its handler at +4, and entries with
        // other handlers are passed over.
        for (uint32_t reg = ReadGuestU32(c->fs_base); reg != 0xFFFFFFFF; reg = ReadGuestU32(reg)) {
            if (ReadGuestU32(reg + 4) != kHostGuardHandler) continue;
            const uint32_t esp = c->esp;
            // Builds the handler's call frame: a return marker and four arguments, 20 bytes in
            // all. The stack pointer is put back from its saved value afterwards, so the
            // interrupted fake continues as if nothing had been called.
            c->esp -= 20;
            WriteWords(c->esp, {0xFE00FFF4, record, reg, 0, 0});
            LookupGuestFunction(kHostGuardHandler)(c);
            c->esp = esp;
        }
    };
    const auto passing = [&](int count) {
        return Stdcall(count, [&](GuestContext* c, const std::vector<uint32_t>&) {
            pass(c);
            return 0u;
        });
    };
    const uint32_t vtable = ReadGuestU32(manager), device = AllocData(304), music = AllocData(112),
                   music_vtable = AllocData(64), settings_owner = AllocData(64);
    WriteGuestU32(device + 288, music);
    WriteGuestU32(music, music_vtable);
    WriteGuestU32(music_vtable + 48, FakeAt(passing(1)));
    WriteGuestU32(vtable + 96, FakeAt(passing(1)));
    Fake(kDevicePauseAll, passing(1));
    Fake(kSetMusicVolume, passing(1));
    // Shutdown runs this base routine after its guard has been taken down, so the exception raised
    // here adds no line. The one expected line for shutdown comes from the stop-everything
    // virtual.
    Fake(kDestroyBase, passing(0));
    Fake(0x2f910, [&](GuestContext* c) {
        pass(c);
        c->esp += 4;
    });
    // The static constructor: the settings' classes exist, the first name passes, nothing is made.
    for (uint32_t global : {0x3850c4u, 0x385168u, 0x385174u, 0x385184u, 0x385170u}) WriteGuestU32(global, global << 4);
    WriteGuestU32(settings_owner + 36, AllocData(1280));
    // The static constructor makes many names, and an exception at each would add a line each
    // time. Just the first one raises it; the row sets this flag again before every run.
    bool first_name = true;
    Fake(0x33280, Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>&) {
             if (first_name) pass(c);
             first_name = false;
             return c->ecx;
         }));
    // Returns no object, so the constructor has to run to its end with nothing made.
    Fake(0x3e480, Cdecl(7, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    struct Row {
        const char* routine;
        uint32_t name_text;
        std::function<void()> run;
    };
    // The order matters. Init needs the device word at 0 and sets the flag at +44, which the
    // shutdown row after it clears so that the second round's init finds it clear. Shutdown also
    // clears the device, so both pause rows set it again. Pausing with 1 keeps clear of the
    // reapply step, and a bare "SndLength" reaches the print routine.
    const Row rows[] = {
        {"init", 0x257e2c, [&] { WriteGuestU32(manager + 100, 0); CallThiscall(kInit, manager); }},
        {"shutdown", 0x257b6c, [&] { WriteGuestU32(manager + 44, 1); CallThiscall(kShutdown, manager); }},
        {"pause music", 0x257d54, [&] { WriteGuestU32(manager + 100, device); CallThiscall(kPauseMusic, manager, {1}); }},
        {"pause all", 0x25870c, [&] { WriteGuestU32(manager + 100, device); CallThiscall(kPauseAll, manager, {1}); }},
        {"static constructor", 0x2580e8, [&] { first_name = true; CallThiscall(kStatic, settings_owner); }},
        {"console", 0x258338, [&] { EXPECT_EQ(Exec(u"SndLength"), 1u); }},
    };
    // The head of the registration chain before any routine runs. Finding the same value after
    // each row shows that the routine took its guard off again; one left behind would point into
    // released stack.
    const uint32_t chain = ReadGuestU32(kpcr);
    for (bool text : {false, true}) {
        thrown_text = text;
        for (const Row& r : rows) {
            history.clear();
            r.run();
            if (text) {
                EXPECT_TRUE(history.empty()) << r.routine;
            } else {
                ExpectLines(history, {{0x229994, r.name_text}});
            }
            EXPECT_EQ(ReadGuestU32(kpcr), chain) << r.routine;
        }
    }
}

}  // namespace
