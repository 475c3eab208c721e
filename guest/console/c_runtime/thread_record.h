// The guest C runtime's per-thread record, shared by the units that keep per-thread
// state (errno, the random seed, the broken-down time of gmtime).
#pragma once
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x182b89, process_heap_get);
GUEST_EXTERN(0x181b49, heap_allocate);

namespace guest::crt_thread {
constexpr uint32_t kTlsIndexWord = 0x47C9B0;
// The runtime's per-thread record, addressed by the thread block's +8 word and made on
// first use from the process heap (zeroed). Its layout is chosen here, as nothing outside
// these units reads it: errno at +0x08, the random seed at +0x14, gmtime's broken-down time
// (nine i32) at +0x40; the rest is room for the exception glue's per-thread words.
constexpr uint32_t kThreadRecordSize = 0x88;
constexpr uint32_t kThreadErrno = 0x08;
constexpr uint32_t kThreadSeed = 0x14;
constexpr uint32_t kThreadTime = 0x40;
// Used only when the heap cannot make a thread's record, so rand still works.
inline uint32_t fallback_seed_word = 1;

inline uint32_t ThreadRecord(GuestContext* ctx, uint32_t ret_get, uint32_t ret_alloc) {
    uint32_t block = Read32(Read32(Fs(ctx, 4)) + 4 * Read32(kTlsIndexWord));
    uint32_t record = Read32(block + 8);
    if (record == 0) {
        Call(ctx, ret_get, process_heap_get);
        CallStdcall(ctx, ret_alloc, heap_allocate, ctx->eax, 0x08u, kThreadRecordSize);
        record = ctx->eax;
        if (record != 0) {
            Write32(record + kThreadSeed, 1);  // as if seeded with 1
            Write32(block + 8, record);
        }
    }
    return record;
}

}  // namespace guest::crt_thread
