// The background services: a pass's ranking and runs over recorded needs (on the test's
// thread), node removal and the node locks over a small fake kernel, and one threaded
// lifecycle (create, start, passes, removal of the last node destroys) with real host
// threads under one run lock and bounded waits.
#include "kernel_fake.h"

namespace {
using namespace video_test;

constexpr uint32_t kPass = 0x20b800, kCreate = 0x20b970, kStart = 0x20bb30, kAdd = 0x20ba00, kDestroy = 0x20bb60,
                   kHold = 0x20bab0, kDestroyBoth = 0x20bcb0, kDetach = 0x20bdb0, kDetachTail = 0x20be0c,
                   kRemove = 0x20be20, kTryLock = 0x20bbd0, kLock = 0x20bc00, kLockPair = 0x20bc30, kUnlock = 0x20bc90,
                   kIoNeeds = 0x208ea0, kIoRun = 0x208ef0, kSoundNeeds = 0x208f80, kSoundRun = 0x208fa0,
                   kIoLock = 0x208f10, kIoTryLock = 0x208f30, kIoUnlock = 0x208f50, kIoYield = 0x208f70,
                   kPump = 0x208b80;
constexpr uint32_t kReadAheadService = 0x49EE14;

struct ServicesTest : KernelFixture {
    void SetUp() override {
        KernelFixture::SetUp();
        Fake(kPump, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 log.push_back("pump " + std::to_string(a[0]));
                 return 0u;
             }));
    }
    // A node the sound service's needs and run routines serve lies inside its playback record
    // (+768): the service thread's run writes the record's stamp just below the node.
    uint32_t SoundNode(const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
        return NewRecord(file, line) + 768;
    }
};

// Streaming records for the read-ahead node: held bytes of 999 useful, a step of 50 bytes.
struct PassTest : ServicesTest {
    uint32_t step = 0;
    void SetUp() override {
        ServicesTest::SetUp();
        step = FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            run_order.push_back(a[0]);
            WriteWords(a[0] + 72, {ReadGuestU32(a[0] + 72) + 50});
            return 0u;
        }));
    }
    uint32_t Record(uint32_t held) {
        const uint32_t r = NewRecord();
        WriteWords(r + 272 + 16, {step});
        WriteWords(r + 272 + 68, {999, held});
        WriteWords(r + 492 + 16, {kIoNeeds, kIoRun});
        return r;
    }
};

TEST_F(PassTest, StarvingBuffersFirstThenEachOnce) {
    const uint32_t r1 = Record(300), r2 = Record(300), r3 = Record(800);
    const uint32_t s = HandService({r1 + 492, r2 + 492, r3 + 492});
    CallStdcall(kPass, {s});
    const uint32_t io1 = r1 + 272, io2 = r2 + 272, io3 = r3 + 272;
    EXPECT_EQ(run_order, (std::vector<uint32_t>{io2, io1, io2, io1, io2, io1, io2, io1, io3}));
    EXPECT_EQ(ReadGuestU32(s + 28), 8u);
    for (uint32_t r : {r1, r2, r3}) EXPECT_EQ(ReadGuestU32(r + 760), 8u);
    // Every mutex taken by a run was given back.
    for (uint32_t r : {r1, r2, r3}) EXPECT_EQ(objects[ReadGuestU32(r + 492 + 4)]->count, 0);
    // The next pass serves the half-full ones once each, the one served longest ago first.
    WriteWords(r3 + 760, {2});
    run_order.clear();
    CallStdcall(kPass, {s});
    EXPECT_EQ(run_order, (std::vector<uint32_t>{io3, io2, io1}));
}

TEST_F(PassTest, OwnedNodeIsRetriedWhileOthersAreServed) {
    const uint32_t r1 = Record(300), r2 = Record(300);
    const uint32_t s = HandService({r1 + 492, r2 + 492});
    Object& busy = *objects[ReadGuestU32(r2 + 492 + 4)];
    busy.owner = 9;
    busy.count = 1;
    on_many_wait = [&] {
        if (many_waits == 8) busy.count = 0;  // the other thread lets go
    };
    CallStdcall(kPass, {s});
    EXPECT_EQ(run_order, (std::vector<uint32_t>{r1 + 272, r1 + 272, r1 + 272, r1 + 272, r2 + 272, r2 + 272,
                                                 r2 + 272, r2 + 272}));
    EXPECT_EQ(many_waits, 11);  // four runs, three refusals, four runs, the empty round ends
}

// Only the sixteen most urgent nodes are tried: with those sixteen owned elsewhere, the
// free seventeenth and eighteenth wait, and the round is tried again.
TEST_F(PassTest, OnlyTheSixteenMostUrgentAreTried) {
    std::vector<uint32_t> records, nodes;
    for (uint32_t i = 0; i < 18; ++i) {
        records.push_back(Record(100 + 20 * i));  // fills 10 %, 12 %, ..., 44 %: the first most urgent
        nodes.push_back(records.back() + 492);
    }
    const uint32_t s = HandService(nodes);
    for (uint32_t i = 0; i < 16; ++i) {
        Object& o = *objects[ReadGuestU32(nodes[i] + 4)];
        o.owner = 9;
        o.count = 1;
    }
    on_many_wait = [&] {
        if (many_waits == 2)
            for (uint32_t i = 0; i < 16; ++i) objects[ReadGuestU32(nodes[i] + 4)]->count = 0;
    };
    CallStdcall(kPass, {s});
    ASSERT_FALSE(run_order.empty());
    EXPECT_EQ(run_order[0], records[0] + 272);
}

TEST_F(PassTest, OnlyRunningServicesRankAndSoundNodesOncePerPass) {
    const uint32_t r = Record(300);
    const uint32_t sound = NewRecord();
    WriteWords(sound + 768 + 16, {kSoundNeeds, kSoundRun});
    WriteWords(sound + 688, {1});
    const uint32_t s = HandService({r + 492, sound + 768});
    WriteWords(s, {4});  // a hold is requested
    CallStdcall(kPass, {s});
    EXPECT_TRUE(run_order.empty());
    EXPECT_TRUE(log.empty());
    WriteWords(s, {1});
    WriteWords(r + 272 + 72, {600});
    WriteWords(r + 760, {9});  // already served in the coming pass
    CallStdcall(kPass, {s});
    EXPECT_TRUE(run_order.empty());
    EXPECT_EQ(log, std::vector<std::string>{"pump " + std::to_string(sound)});
    EXPECT_EQ(ReadGuestU32(sound + 764), 9u);
    WriteWords(sound + 688, {0});
    CallStdcall(kPass, {s});
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(ReadGuestU32(sound + 764), 10u);
}

TEST_F(PassTest, NeedsFollowTheFill) {
    const uint32_t r = Record(0);
    struct Row {
        uint32_t held, useful, served, stamp, need;
    } rows[] = {
        {0, 999, 0, 5, 0xFFFFFFFF - 0},          {489, 999, 0, 5, 0xFFFFFFFF - 49},
        {499, 999, 3, 5, 0x80000000 - 3},        {499, 999, 5, 5, 0},
        {0x28F5C29, 0, 3, 5, 0x80000000 - 3},    {10, 0x30, 0x80000001, 2, 0xFFFFFFFF - 22},
    };
    for (const Row& row : rows) {
        WriteWords(r + 272 + 68, {row.useful, row.held});
        WriteWords(r + 760, {row.served});
        EXPECT_EQ(CallStdcall(kIoNeeds, {r + 492, row.stamp}), row.need) << row.held;
    }
    WriteWords(r + 764, {6});
    EXPECT_EQ(CallStdcall(kSoundNeeds, {r + 768, 6}), 0u);
    EXPECT_EQ(CallStdcall(kSoundNeeds, {r + 768, 7}), 0xFFFFFFF9u);
}

// The state is tested before each node's needs: a hold requested by a needs routine ends
// the ranking at the next node and drops what was ranked, so that nothing runs; one
// requested before the pass asks no node.
TEST_F(PassTest, AHoldRequestedDuringTheRankingEndsThePass) {
    uint32_t service = 0, needs_calls = 0;
    const uint32_t needs = FakeAt(Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>&) {
        ++needs_calls;
        WriteWords(service, {4});
        return 0x7000u;
    }));
    const uint32_t run = FakeAt(Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
        run_order.push_back(a[0]);
        return 0u;
    }));
    std::vector<uint32_t> nodes;
    for (int i = 0; i < 3; ++i) {
        nodes.push_back(AllocData(40));
        WriteWords(nodes.back() + 16, {needs, run});
    }
    service = HandService(nodes);
    CallStdcall(kPass, {service});
    EXPECT_EQ(needs_calls, 1u);
    EXPECT_TRUE(run_order.empty());
    EXPECT_EQ(many_waits, 0);
    EXPECT_EQ(ReadGuestU32(service), 4u);
    // Requested before the pass: no node is asked at all.
    CallStdcall(kPass, {service});
    EXPECT_EQ(needs_calls, 1u);
}

TEST_F(ServicesTest, NodeLocks) {
    const uint32_t node = AllocData(24), bare = AllocData(24), other = AllocData(24);
    WriteWords(bare + 4, {0});  // no lock
    WriteWords(node + 4, {New('m')});
    WriteWords(other + 4, {New('m')});
    EXPECT_EQ(CallStdcall(kTryLock, {0, 0}), 1u);
    EXPECT_EQ(CallStdcall(kTryLock, {0, bare}), 1u);
    CallStdcall(kLock, {0, bare});
    CallStdcall(kUnlock, {0, bare});
    EXPECT_EQ(CallStdcall(kTryLock, {0, node}), 1u);
    EXPECT_EQ(objects[ReadGuestU32(node + 4)]->count, 1);
    CallStdcall(kLock, {0, node});
    EXPECT_EQ(objects[ReadGuestU32(node + 4)]->count, 2);
    CallStdcall(kUnlock, {0, node});
    CallStdcall(kUnlock, {0, node});
    objects[ReadGuestU32(node + 4)]->owner = 9;
    objects[ReadGuestU32(node + 4)]->count = 1;
    EXPECT_EQ(CallStdcall(kTryLock, {0, node}), 0u);
    objects[ReadGuestU32(node + 4)]->count = 0;
    // The pair: both, or only the one that has a mutex.
    CallStdcall(kLockPair, {0, node, 0, other});
    EXPECT_EQ(objects[ReadGuestU32(node + 4)]->count, 1);
    EXPECT_EQ(objects[ReadGuestU32(other + 4)]->count, 1);
    CallStdcall(kLockPair, {0, bare, 0, other});
    EXPECT_EQ(objects[ReadGuestU32(other + 4)]->count, 2);
    CallStdcall(kLockPair, {0, other, 0, 0});
    EXPECT_EQ(objects[ReadGuestU32(other + 4)]->count, 3);
    CallStdcall(kLockPair, {0, 0, 0, bare});
    // The reader's callbacks lock the read-ahead node of their io with the read-ahead service.
    const uint32_t record = NewRecord();
    WriteWords(record + 492 + 4, {New('m')});
    WriteWords(kReadAheadService, {0x5AAA});
    EXPECT_EQ(CallStdcall(kIoTryLock, {record + 272}), 1u);
    CallStdcall(kIoLock, {record + 272});
    EXPECT_EQ(objects[ReadGuestU32(record + 496)]->count, 2);
    CallStdcall(kIoUnlock, {record + 272});
    CallStdcall(kIoUnlock, {record + 272});
    EXPECT_EQ(objects[ReadGuestU32(record + 496)]->count, 0);
    CallStdcall(kIoYield, {record + 272});
    EXPECT_EQ(log, std::vector<std::string>{"sleep 0"});
}

TEST_F(ServicesTest, CreationFailsWithoutAThread) {
    thread_fails = true;
    EXPECT_EQ(CallStdcall(kCreate, {5}), 0u);
    EXPECT_TRUE(live.empty());
    heap_fails = true;
    EXPECT_EQ(CallStdcall(kCreate, {5}), 0u);
}

TEST_F(ServicesTest, RemovalOfTwoServicesTable) {
    struct Row {
        uint32_t flags;
        bool a_keeps, b_keeps;
        uint32_t result;
        bool a_alive, b_alive;
    } rows[] = {
        {0, false, false, 0, true, true}, {1, true, true, 0, true, true}, {1, true, false, 2, true, false},
        {1, false, true, 1, false, true}, {1, false, false, 3, false, false},
    };
    for (const Row& row : rows) {
        const uint32_t a = CallStdcall(kCreate, {1000}), b = CallStdcall(kCreate, {1000});
        const uint32_t na = SoundNode(), nb = SoundNode(), ka = SoundNode(), kb = SoundNode();
        CallStdcall(kAdd, {a, na, kSoundNeeds, kSoundRun});
        CallStdcall(kAdd, {b, nb, kSoundNeeds, kSoundRun});
        if (row.a_keeps) CallStdcall(kAdd, {a, ka, kSoundNeeds, kSoundRun});
        if (row.b_keeps) CallStdcall(kAdd, {b, kb, kSoundNeeds, kSoundRun});
        const uint32_t a_thread = ReadGuestU32(a + 12), b_thread = ReadGuestU32(b + 12);
        const uint32_t na_mutex = ReadGuestU32(na + 4);
        CallStdcall(kStart, {a});
        CallStdcall(kStart, {b});
        closed.clear();
        EXPECT_EQ(CallStdcall(kRemove, {a, na, b, nb, row.flags}), row.result) << row.flags << row.a_keeps;
        EXPECT_EQ(ReadWords(na + 4, 1)[0], 0u);
        EXPECT_EQ(ReadWords(nb + 4, 1)[0], 0u);
        EXPECT_NE(std::find(closed.begin(), closed.end(), na_mutex), closed.end());
        EXPECT_EQ(objects[a_thread]->finished.load() || std::count(closed.begin(), closed.end(), a_thread) > 0,
                  !row.a_alive);
        EXPECT_EQ(std::count(closed.begin(), closed.end(), b_thread) > 0, !row.b_alive);
        if (row.a_alive) {
            EXPECT_EQ(ReadGuestU32(a), 1u);
            EXPECT_EQ(ReadGuestU32(a + 32), row.a_keeps ? 1u : 0u);
            CallStdcall(kDestroy, {a});
        }
        if (row.b_alive) {
            EXPECT_EQ(ReadGuestU32(b), 1u);
            CallStdcall(kDestroy, {b});
        }
        EXPECT_TRUE(live.empty()) << row.flags << row.a_keeps << row.b_keeps;
    }
}

TEST_F(ServicesTest, DetachOfOneServiceAndItsTail) {
    const uint32_t s = CallStdcall(kCreate, {1000});
    const uint32_t n1 = SoundNode(), n2 = SoundNode();
    CallStdcall(kAdd, {s, n1, kSoundNeeds, kSoundRun});
    CallStdcall(kAdd, {s, n2, kSoundNeeds, kSoundRun});
    CallStdcall(kStart, {s});
    // Removing one of two nodes holds the service for a moment and keeps it.
    EXPECT_EQ(CallStdcall(kRemove, {0, 0, s, n2, 1}), 0u);
    EXPECT_EQ(ReadWords(s + 24, 1)[0], n1);
    EXPECT_EQ(ReadGuestU32(s + 32), 1u);
    EXPECT_EQ(ReadGuestU32(s), 1u);
    EXPECT_EQ(ReadGuestU32(n2 + 4), 0u);
    // The tail entered on its own: the node's mutex closed, result 0.
    const uint32_t n3 = AllocData(24), mutex = New('m');
    WriteWords(n3 + 4, {mutex});
    PrepareCall({1});
    ctx.esp -= 8;
    WriteGuestU32(ctx.esp, ctx.ebx);
    WriteGuestU32(ctx.esp + 4, ctx.esi);
    ctx.edi = n3;
    ctx.eax = 0xBAD0;
    ctx.ebx = 0xBAD1;
    ctx.esi = 0xBAD2;
    LookupGuestFunction(kDetachTail)(&ctx);
    EXPECT_EQ(ctx.eax, 0u);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ReadGuestU32(n3 + 4), 0u);
    EXPECT_EQ(closed.back(), mutex);
    // The last node, with flags 1: the service is destroyed.
    EXPECT_EQ(CallStdcall(kRemove, {0, 0, s, n1, 1}), 2u);
    EXPECT_TRUE(live.empty());
    // A node in no list: nothing.
    EXPECT_EQ(CallStdcall(kRemove, {0, 0, 0, n1, 1}), 0u);
}

TEST_F(ServicesTest, ThreadedLifecycle) {
    const uint32_t s = CallStdcall(kCreate, {500});
    ASSERT_NE(s, 0u);
    EXPECT_EQ(ReadWords(s, 9)[1], 2u);  // 1000 / 500 ms
    EXPECT_EQ(ReadGuestU32(s + 16), 0x71D0 + ReadGuestU32(s + 12));
    EXPECT_EQ(ReadGuestU32(s + 28), 1u);
    const uint32_t record = NewRecord();
    WriteWords(record + 688, {1});
    CallStdcall(kAdd, {s, record + 768, kSoundNeeds, kSoundRun});
    CallStdcall(kStart, {s});
    EXPECT_EQ(log[0], "resume " + std::to_string(ReadGuestU32(s + 12)));
    // The thread's passes pump the record.
    ASSERT_TRUE(RunUntil([&] { return ReadGuestU32(record + 764) >= 3; }));
    EXPECT_NE(std::find(log.begin(), log.end(), "pump " + std::to_string(record)), log.end());
    // A hold stops the passes until the service starts again.
    CallStdcall(kHold, {s, 0});
    EXPECT_EQ(ReadGuestU32(s), 2u);
    const uint32_t stamp = ReadGuestU32(s + 28);
    run.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    run.lock();
    EXPECT_EQ(ReadGuestU32(s + 28), stamp);
    CallStdcall(kStart, {s});
    ASSERT_TRUE(RunUntil([&] { return ReadGuestU32(s + 28) > stamp; }));
    // Removing the last node with flags 1 stops the thread and frees the service.
    const uint32_t thread = ReadGuestU32(s + 12), quit = ReadGuestU32(s + 8), mutex = ReadGuestU32(s + 20);
    EXPECT_EQ(CallStdcall(kRemove, {0, 0, s, record + 768, 1}), 2u);
    EXPECT_TRUE(objects[thread]->finished);
    for (uint32_t h : {mutex, thread, quit}) EXPECT_NE(std::find(closed.begin(), closed.end(), h), closed.end());
    EXPECT_TRUE(live.empty());
}

// A service is destroyed whether its thread never ran (the stop resumes it) or a hold owns
// its mutex (the stop lets it go), by itself or as the one service given of two. A running
// service without nodes makes no passes.
TEST_F(ServicesTest, DestroyingACreatedOrHeldService) {
    struct Row {
        bool held;
        uint32_t a_or_b;  // 0: video_service_destroy; 1, 2: the first or second of the pair
    } rows[] = {{false, 0}, {false, 1}, {true, 0}, {true, 2}};
    for (const Row& row : rows) {
        const uint32_t s = CallStdcall(kCreate, {1000});
        const uint32_t thread = ReadGuestU32(s + 12), quit = ReadGuestU32(s + 8), mutex = ReadGuestU32(s + 20);
        if (row.held) {
            CallStdcall(kStart, {s});
            run.unlock();  // a running service without nodes makes no passes
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            run.lock();
            EXPECT_EQ(ReadGuestU32(s + 28), 1u);
            CallStdcall(kHold, {s, 0});
            ASSERT_EQ(ReadGuestU32(s), 2u);
            run.unlock();  // the thread comes to wait for the held mutex
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            run.lock();
        }
        log.clear();
        closed.clear();
        if (row.a_or_b == 0) CallStdcall(kDestroy, {s});
        else if (row.a_or_b == 1) CallStdcall(kDestroyBoth, {s, 0});
        else CallStdcall(kDestroyBoth, {0, s});
        EXPECT_TRUE(objects[thread]->finished) << row.held << row.a_or_b;
        EXPECT_EQ(objects[mutex]->count, 0);
        EXPECT_EQ(log.front(), "set " + std::to_string(quit));
        EXPECT_EQ(log.size(), row.held ? 1u : 2u);  // a created service's thread is resumed
        EXPECT_EQ(closed, (std::vector<uint32_t>{mutex, thread, quit}));
        EXPECT_TRUE(live.empty());
    }
}

// A hold of the second service alone waits for that service's mutex only.
TEST_F(ServicesTest, HoldOfTheSecondServiceAlone) {
    const uint32_t b = HandService({});
    const uint32_t mutex = ReadGuestU32(b + 20);
    CallStdcall(kHold, {0, b});
    EXPECT_EQ(ReadGuestU32(b), 2u);
    EXPECT_EQ(objects[mutex]->count, 1);
    EXPECT_EQ(objects[mutex]->owner, self_id);
}

// The thread waits for its quit event at most one period (1000 / passes ms) at a time.
TEST_F(ServicesTest, TheThreadWaitsForItsQuitEventOnePeriodAtATime) {
    std::vector<uint32_t> quit_waits;
    uint32_t quit = 0;
    Fake(kWaitOne, Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
             if (a[0] == quit) quit_waits.push_back(a[1]);
             return Wait({a[0]}, a[1]);
         }));
    const uint32_t s = CallStdcall(kCreate, {250});
    quit = ReadGuestU32(s + 8);
    const uint32_t record = NewRecord();
    WriteWords(record + 688, {1});
    CallStdcall(kAdd, {s, record + 768, kSoundNeeds, kSoundRun});
    CallStdcall(kStart, {s});
    ASSERT_TRUE(RunUntil([&] { return quit_waits.size() >= 3; }));
    for (uint32_t ms : quit_waits) EXPECT_EQ(ms, 4u);
    CallStdcall(kDestroy, {s});
}

TEST_F(ServicesTest, RemovalWithFlagsZeroNeverDestroys) {
    const uint32_t s = CallStdcall(kCreate, {1000});
    const uint32_t node = SoundNode();
    CallStdcall(kAdd, {s, node, kSoundNeeds, kSoundRun});
    CallStdcall(kStart, {s});
    PrepareCall({0});
    ctx.eax = s;
    ctx.edi = node;
    LookupGuestFunction(kDetach)(&ctx);
    EXPECT_EQ(ctx.eax, 0u);
    EXPECT_EQ(ctx.edi, node);
    EXPECT_EQ(ReadGuestU32(s), 1u);
    EXPECT_EQ(ReadGuestU32(s + 32), 0u);
    EXPECT_FALSE(objects[ReadGuestU32(s + 12)]->finished);
    CallStdcall(kDestroy, {s});
    EXPECT_TRUE(live.empty());
}

}  // namespace
