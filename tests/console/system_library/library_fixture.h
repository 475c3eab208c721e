// A guest fixture for the system library: two guest threads' TLS areas and blocks
// (the last error lives at +4 of the block), fakes in the kernel import slots that
// record their arguments and answer the status a test chooses, and the kernel's own
// runtime-library functions where a test wants the real conversion.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <map>
#include <vector>

#include "kernel/rtl.h"
#include "runtime/guest_memory.h"
#include "support/guest_fixture.h"

class LibraryFixture : public GuestFixture {
protected:
    static constexpr uint32_t kImportSlots = 0x2293C0, kTlsIndex = 0x47C9B0;
    static constexpr uint32_t kTlsSlot = 3;  // the index word's value: not 0, so a forgotten index shows

    struct Thread {
        uint32_t tls, block, kthread;
    };
    Thread threads[2]{};
    std::map<uint32_t, std::vector<std::vector<uint32_t>>> calls;  // slot -> the argument words of each call
    std::map<uint32_t, std::vector<uint32_t>> answers;              // slot -> statuses to answer, in order

    void SetUp() override {
        GuestFixture::SetUp();
        WriteWords(kTlsIndex, {kTlsSlot});
        for (Thread& t : threads) {
            t.tls = AllocData(32);
            t.block = AllocData(16);
            t.kthread = AllocData(320);
            WriteWords(t.tls + 4 * kTlsSlot, {t.block});
            WriteWords(t.kthread + 40, {t.tls});
        }
        WriteWords(threads[1].kthread + 300, {0x6B2E});
        WriteWords(threads[0].kthread + 300, {0x51A4});
        RunOn(0);
        KernelFunction(1, RtlNtStatusToDosError, 4);
    }

    // Which guest thread runs: its TLS area in the KPCR (+4) and its KTHREAD (+0x28).
    void RunOn(int thread) {
        WriteWords(kpcr + 4, {threads[thread].tls});
        WriteWords(kpcr + 0x28, {threads[thread].kthread});
    }
    uint32_t LastError(int thread = 0) { return ReadGuestU32(threads[thread].block + 4); }
    void SetLastError(uint32_t code, int thread = 0) { WriteGuestU32(threads[thread].block + 4, code); }

    void Slot(uint32_t n, FakeFunction f) { WriteWords(kImportSlots + 4 * n, {FakeAt(std::move(f))}); }
    // A stdcall kernel function that records its arguments and answers the next chosen
    // status (0 when none is left); `effect` may write results first.
    void Recorder(uint32_t n, int arg_count, std::function<void(const std::vector<uint32_t>&)> effect = {}) {
        Slot(n, Stdcall(arg_count, [this, n, effect](GuestContext*, const std::vector<uint32_t>& a) {
                 calls[n].push_back(a);
                 if (effect) effect(a);
                 auto& queue = answers[n];
                 if (queue.empty()) return 0u;
                 uint32_t status = queue.front();
                 queue.erase(queue.begin());
                 return status;
             }));
    }
    // The kernel's own implementation in a slot (stdcall with `arg_bytes`).
    void KernelFunction(uint32_t n, uint32_t (*function)(GuestContext*), uint32_t arg_bytes) {
        Slot(n, [function, arg_bytes, n, this](GuestContext* c) {
            calls[n].push_back({});
            c->eax = function(c);
            c->esp += 4 + arg_bytes;
        });
    }
};
