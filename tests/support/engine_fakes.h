// Host fakes of the engine routines that the first translated units call but that are
// not translated yet: the assertion report, the error history, the runtime's throw,
// memcpy and qsort. Each records its calls.
#pragma once
#include <cstring>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/guest_fixture.h"

struct RecordedCall {
    uint32_t return_address;
    std::vector<uint32_t> args;
};

class EngineFixture : public GuestFixture {
protected:
    static constexpr uint32_t kAssertFail = 0x31720;
    static constexpr uint32_t kHistoryAppend = 0x302a0;
    static constexpr uint32_t kCxxThrow = 0x18de1e;
    static constexpr uint32_t kMemcpy = 0x18ea40;
    static constexpr uint32_t kQsort = 0x18f3d0;

    void SetUp() override {
        GuestFixture::SetUp();
        InstallAllocator();
        Fake(kAssertFail, Recorder(3, &asserts));
        Fake(kHistoryAppend, Recorder(3, &history));
        Fake(kCxxThrow, FakeThrowRoutine());
        Fake(kMemcpy, [this](GuestContext* c) {
            uint32_t dst = ReadGuestU32(c->esp + 4), src = ReadGuestU32(c->esp + 8), n = ReadGuestU32(c->esp + 12);
            memcpys.push_back({ReadGuestU32(c->esp), {dst, src, n}});
            std::memmove(GuestPtr(dst), GuestPtr(src), n);
            c->eax = dst;
            c->esp += 4;
        });
    }

    // A cdecl fake that records its return address and first `count` arguments.
    FakeFunction Recorder(int count, std::vector<RecordedCall>* calls) {
        return [count, calls](GuestContext* c) {
            RecordedCall call{ReadGuestU32(c->esp), {}};
            for (int i = 0; i < count; ++i) call.args.push_back(ReadGuestU32(c->esp + 4 + 4 * i));
            calls->push_back(call);
            c->esp += 4;
        };
    }

    // Enters a guest entry by hand (a funclet, with ebp = the guarded routine's frame) and
    // returns the throw that ends it; a return is a test failure.
    GuestThrowReachedHost EnterUntilThrow(uint32_t entry, uint32_t ebp, uint32_t esp) {
        ctx.ebp = ebp;
        ctx.esp = esp;
        try {
            GuestFunction f = LookupGuestFunction(entry);
            EXPECT_NE(f, nullptr) << std::hex << entry;
            if (f) f(&ctx);
            ADD_FAILURE() << "entry " << std::hex << entry << " returned";
        } catch (const GuestThrowReachedHost& t) {
            return t;
        }
        return {};
    }

    // A DynArray record in the fixture's data area.
    uint32_t MakeArray(uint32_t data, uint32_t count, uint32_t max) {
        uint32_t a = AllocData(12);
        WriteWords(a, {data, count, max});
        return a;
    }
    std::vector<uint32_t> Array(uint32_t a) { return ReadWords(a, 3); }

    std::vector<RecordedCall> asserts, history, memcpys;
};
