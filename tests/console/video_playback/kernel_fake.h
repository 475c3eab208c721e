// Kernel objects of the system library for the video library's tests: events, recursive
// mutexes and threads that run guest routines on host threads under one run lock, with
// waits that let the run lock go and give up (a failed test) after three seconds.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "video_fixture.h"

namespace video_test {

// Replaces the system's event, mutex, thread, wait, close and sleep calls by host objects looked
// up by handle. One lock, run, decides which thread may use guest memory and the fixture: the test
// holds it from SetUp on, a started thread holds it while its guest routine runs, and it is let go
// in Wait, in RunUntil and around the join in TearDown. Threads therefore change over at those
// points alone, and code between two waits runs undisturbed. A test creates objects through the
// guest's calls or HandService, gives threads time with RunUntil, and TearDown stops and joins
// what is left.
constexpr uint32_t kCreateEvent = 0x17d167, kSetEvent = 0x17d1c8, kCreateMutex = 0x17d1e8, kReleaseMutex = 0x17d240,
                   kWaitOne = 0x17d376, kWaitMany = 0x17d388, kResume = 0x17eec1, kCreateThread = 0x17f055;
constexpr uint32_t kForever = 0xFFFFFFFF;

// Set first thing in a started thread; mutex ownership is decided by comparing it.
inline thread_local int self_id = 1;  // the test's thread is 1

struct KernelFixture : VideoFixture {
    // Objects are marked closed but not erased before the fixture goes, so a running thread may
    // keep a reference to its own. owner counts just while count is above 0.
    struct Object {
        char kind;  // 'e' event, 'm' mutex, 't' thread
        bool signalled = false, closed = false, started = false;
        std::atomic<bool> finished{false};
        int owner = 0, count = 0;
        uint32_t routine = 0, parameter = 0;
        std::thread thread;
    };
    std::mutex run;
    std::map<uint32_t, std::unique_ptr<Object>> objects;
    uint32_t next_handle = 0x100;
    int next_thread = 2;
    std::vector<uint32_t> closed, run_order;
    std::vector<std::string> log;
    bool thread_fails = false;
    int many_waits = 0;
    std::function<void()> on_many_wait;

    uint32_t New(char kind) {
        // The first handle is 0x104. Numbers are not used twice, so a closed handle cannot come to
        // mean a newer object.
        const uint32_t h = next_handle += 4;
        objects[h] = std::make_unique<Object>();
        objects[h]->kind = kind;
        return h;
    }
    // The object of a handle the code was given; an unknown handle fails the test (no crash).
    Object* Known(uint32_t h, const char* call) {
        auto it = objects.find(h);
        if (it != objects.end()) return it->second.get();
        ADD_FAILURE() << call << " of an unknown handle " << h;
        return nullptr;
    }
    // Takes the object for this thread when it can.
    bool Take(uint32_t h) {
        auto it = objects.find(h);
        // A closed or unknown handle is never ready, so a wait on it runs to its limit instead of
        // crashing.
        if (it == objects.end() || it->second->closed) return false;
        Object& o = *it->second;
        // Taking an event clears it: one set lets one wait through, and two sets before a wait
        // count as one.
        if (o.kind == 'e' && o.signalled) return o.signalled = false, true;
        // The owner may take its mutex again and has to release it as often. A finished thread,
        // below, stays ready for any number of waits.
        if (o.kind == 'm' && (o.count == 0 || o.owner == self_id)) return o.owner = self_id, ++o.count, true;
        if (o.kind == 't') return o.finished;
        return false;
    }
    // Waits with the run lock let go; gives up (a failed test) after three seconds of "forever".
    uint32_t Wait(const std::vector<uint32_t>& handles, uint32_t ms) {
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            // The lowest index wins when several are ready. The objects are tried before the time
            // is looked at, so a wait of 0 ms still tries each once; 258 is the system's timeout
            // answer.
            for (size_t i = 0; i < handles.size(); ++i)
                if (Take(handles[i])) return uint32_t(i);
            const auto waited = std::chrono::steady_clock::now() - start;
            if (ms != kForever && waited >= std::chrono::milliseconds(ms)) return 258;
            if (ms == kForever && waited > std::chrono::seconds(3)) {
                ADD_FAILURE() << "a wait without limit did not end";
                return 0xFFFFFFFF;
            }
            // The caller must hold run. Unless it is released here, no other thread could set the
            // event being waited for.
            run.unlock();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            run.lock();
        }
    }
    void StartThread(uint32_t h, const GuestContext& model) {
        Object* known = Known(h, "resume");
        if (known == nullptr) return;
        if (known->kind != 't') {
            ADD_FAILURE() << "resume of a handle that is no thread: " << h;
            return;
        }
        Object& o = *known;
        o.started = true;
        const int id = next_thread++;
        // The context is copied, because the resuming thread goes on using its own. The new thread
        // stops at the lock below until the resumer next waits.
        o.thread = std::thread([this, &o, model, id] {
            self_id = id;
            std::lock_guard<std::mutex> hold(run);
            GuestContext t = model;
            // Start points lie a quarter of the stack apart: thread 2 begins three quarters down,
            // 3 one quarter, 4 two quarters. Thread 5 would land on thread 2's place, so no more
            // than three may live at once.
            t.esp = kStackTop - kStackSize / 4 * uint32_t(1 + id % 3);
            t.esp -= 4;
            // Lays out the stack as a call would: the parameter, then a return address on top.
            WriteGuestU32(t.esp, o.parameter);
            t.esp -= 4;
            WriteGuestU32(t.esp, kHostCallReturnMarker);
            LookupGuestFunction(o.routine)(&t);
            o.finished = true;
        });
    }

    void SetUp() override {
        VideoFixture::SetUp();
        Fake(kCreateEvent, Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>&) { return New('e'); }));
        Fake(kCreateMutex, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>&) { return New('m'); }));
        Fake(kSetEvent, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 Object* o = Known(a[0], "set event");
                 if (o == nullptr) return 0u;
                 o->signalled = true;
                 log.push_back("set " + std::to_string(a[0]));
                 return 1u;
             }));
        Fake(kReleaseMutex, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 Object* known = Known(a[0], "release mutex");
                 if (known == nullptr) return 0u;
                 Object& o = *known;
                 if (o.count == 0 || o.owner != self_id) {
                     ADD_FAILURE() << "release of a mutex not owned: " << a[0];
                     return 0u;
                 }
                 --o.count;
                 return 1u;
             }));
        Fake(kWaitOne, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 return Wait({a[0]}, a[1]);
             }));
        Fake(kWaitMany, Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 // 0 asks for any one of the objects, the one form that Wait provides.
                 EXPECT_EQ(a[2], 0u);
                 ++many_waits;
                 if (on_many_wait) on_many_wait();
                 return Wait(ReadWords(a[1], a[0]), a[3]);
             }));
        Fake(kCreateThread, Stdcall(6, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[1], 12288u);
                 // 4 means created suspended, which is why the host thread is not started before
                 // the resume call.
                 EXPECT_EQ(a[4], 4u);
                 if (thread_fails) return 0u;
                 const uint32_t h = New('t');
                 objects[h]->routine = a[2];
                 objects[h]->parameter = a[3];
                 WriteWords(a[5], {0x71D0 + h});
                 return h;
             }));
        Fake(kResume, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 log.push_back("resume " + std::to_string(a[0]));
                 StartThread(a[0], *c);
                 return 1u;
             }));
        Fake(kCloseHandle, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 closed.push_back(a[0]);
                 if (objects.count(a[0])) objects[a[0]]->closed = true;
                 return 1u;
             }));
        Fake(kSleep, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 // Logs and returns at once; the run lock stays held, so a sleep gives other
                 // threads no turn.
                 log.push_back("sleep " + std::to_string(a[0]));
                 return 0u;
             }));
        run.lock();
    }
    void TearDown() override {
        for (auto& [h, o] : objects) {
            if (o->kind != 't' || !o->thread.joinable()) continue;
            if (!o->finished) {  // a test that stopped early: let the thread see a stop
                // The parameter is taken as a service record laid out as in HandService: state at
                // +0, its event at +8. The event wakes a thread that sits in a wait, so the join
                // can end.
                WriteGuestU32(o->parameter + 0, 3);
                if (Object* quit = Known(ReadGuestU32(o->parameter + 8), "the stop's set event")) quit->signalled = true;
            }
            run.unlock();
            o->thread.join();
            run.lock();
        }
        run.unlock();
        VideoFixture::TearDown();
    }
    // Lets the service threads run until the condition holds; fails after two seconds.
    bool RunUntil(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            run.unlock();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            run.lock();
        }
        return true;
    }
    // A service record made by hand (no thread): state running, its mutex, the list.
    uint32_t HandService(std::vector<uint32_t> nodes) {
        const uint32_t s = AllocData(36);
        WriteWords(s, {1, 200, New('e'), 0, 0, New('m'), 0, 7, uint32_t(nodes.size())});
        // Goes from the back and puts each node at the head (+24), so the list keeps the vector's
        // order: for {A, B}, B gets next 0, then A gets next B.
        for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
            WriteWords(*it, {ReadGuestU32(s + 24), New('m')});
            WriteWords(s + 24, {*it});
        }
        return s;
    }
};

}  // namespace video_test
