// The video library's default file reader: a record whose first six words are its routines,
// opened by name or over a handle the caller holds, with a ring of whole 4096-byte blocks
// filled ahead of the consumer, reads that deliver from the ring and read the rest straight
// from the file, and an optional limit on the read rate kept as a balance of milliseconds.
//
// Calls push return addresses chosen inside each calling routine's own range, in the
// order of its calls.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x17dae0, kernel_bool_call);
GUEST_EXTERN(0x17dbd0, sys_read_file);
GUEST_EXTERN(0x17de17, sys_set_file_pointer);
GUEST_EXTERN(0x17e017, sys_create_file);
GUEST_EXTERN(0x20c000, video_time_now);
GUEST_EXTERN(0x2178f0, video_file_throttle);

namespace guest {
namespace {
constexpr uint32_t kRecordWords = 63;
constexpr uint32_t kAtEnd = 28, kFillBusy = 32, kTotalRead = 36, kForeground = 40, kReadMs = 44, kWaitMs = 48,
                   kFillIdleMs = 52, kFillBusyMs = 56, kRingBytes = 60, kPeakFilled = 64, kReadHint = 68,
                   kFilled = 72, kHandle = 76, kFilePos = 80, kDeliverPos = 84, kRingRead = 88, kFree = 92,
                   kRingStart = 100, kRingEnd = 104, kRingWrite = 108, kBorrowed = 112, kBase = 116, kTotal = 120,
                   kRateLimit = 124, kBalance = 128, kOnLock = 204, kOnTryFill = 208, kOnUnlock = 212,
                   kOnFillRefused = 216;
constexpr uint32_t kMethods[6] = {0x217860, 0x217980, 0x217C60, 0x217C80, 0x217D20, 0x217CE0};
constexpr uint32_t kBlock = 4096, kBlockMask = 0xFFFFF000, kCurrentPosition = 0xFFFFFFFF;
constexpr uint32_t kHandleGiven = 0x800000, kInvalidHandle = 0xFFFFFFFF;
constexpr uint32_t kFromStart = 0, kFromCurrent = 1;

uint32_t Min(uint32_t a, uint32_t b) { return a < b ? a : b; }

void Add(uint32_t address, uint32_t v) { Write32(address + 0, Read32(address) + v); }

// One of the four callbacks, with the record as its argument, when it is set.
void Callback(GuestContext* ctx, uint32_t return_address, uint32_t record, uint32_t slot) {
    const uint32_t routine = Read32(record + slot);
    if (routine != 0) CallStdcall(ctx, return_address, routine, record);
}

// sys_read_file into a count on the stack; returns the count.
uint32_t ReadFile(GuestContext* ctx, uint32_t return_address, uint32_t handle, uint32_t destination,
                  uint32_t bytes) {
    ctx->esp -= 4;
    const uint32_t got = ctx->esp;
    CallStdcall(ctx, return_address, sys_read_file, handle, destination, bytes, got, 0u);
    const uint32_t count = Read32(got);
    ctx->esp += 4;
    return count;
}

void Throttle(GuestContext* ctx, uint32_t return_address, uint32_t record, uint32_t bytes, uint32_t start) {
    Push(ctx, ctx->esi);
    ctx->esi = record;
    CallCdecl(ctx, return_address, video_file_throttle, bytes, start);
    ctx->esi = Pop(ctx);
}

uint32_t TimeNow(GuestContext* ctx, uint32_t return_address) {
    Call(ctx, return_address, video_time_now);
    return ctx->eax;
}

// What the next read may usefully ask for.
void SetReadHint(uint32_t record) {
    Write32(record + kReadHint,
            Min(Read32(record + kTotal) - Read32(record + kDeliverPos), Read32(record + kRingBytes)));
}
}  // namespace
}  // namespace guest

// stdcall (record, file name or handle, flags), ret 12 -> 1 when open.
GUEST_FUNCTION(0x217eb0, video_file_io_open) {
    const uint32_t record = Arg(ctx, 0), source = Arg(ctx, 1), flags = Arg(ctx, 2);
    for (uint32_t i = 0; i < kRecordWords; ++i) Write32(record + 4 * i, 0);
    if (flags & kHandleGiven) {  // data position 0 is where the caller left the file
        Write32(record + kHandle, source);
        Write32(record + kBorrowed, 1);
        CallStdcall(ctx, 0x217ee6, sys_set_file_pointer, source, 0u, 0u, kFromCurrent);
        Write32(record + kBase, ctx->eax);
    } else {
        CallStdcall(ctx, 0x217f0d, sys_create_file, source, 0x80000000u, 1u, 0u, 3u, 0x8000080u, 0u);
        if (ctx->eax == kInvalidHandle)
            CallStdcall(ctx, 0x217f2a, sys_create_file, source, 0x80000000u, 3u, 0u, 3u, 0x8000080u, 0u);
        Write32(record + kHandle, ctx->eax);
        if (ctx->eax == kInvalidHandle) {
            ctx->eax = 0;
            return Ret(ctx, 12);
        }
    }
    for (uint32_t i = 0; i < 6; ++i) Write32(record + 4 * i, kMethods[i]);
    ctx->eax = 1;
    return Ret(ctx, 12);
}

// stdcall (record, data position or 0xFFFFFFFF, destination, bytes), ret 16 -> bytes read.
// Reads straight from the file; the ring is neither read nor changed.
GUEST_FUNCTION(0x217860, video_file_read_at) {
    const uint32_t record = Arg(ctx, 0), position = Arg(ctx, 1), destination = Arg(ctx, 2), bytes = Arg(ctx, 3);
    Callback(ctx, 0x217876, record, kOnLock);
    if (position != kCurrentPosition && position != Read32(record + kFilePos)) {
        CallStdcall(ctx, 0x217897, sys_set_file_pointer, Read32(record + kHandle), position + Read32(record + kBase),
                    0u, kFromStart);
        Write32(record + kFilePos, position);
    }
    const uint32_t count = ReadFile(ctx, 0x2178b4, Read32(record + kHandle), destination, bytes);
    Add(record + kFilePos, count);
    Write32(record + kDeliverPos, Read32(record + kFilePos));
    SetReadHint(record);
    Callback(ctx, 0x2178de, record, kOnUnlock);
    ctx->eax = count;
    return Ret(ctx, 16);
}

// esi = record, [esp+4] bytes, [esp+8] start time (the caller removes them) -> eax = the
// balance left: waits while reads are ahead of the rate limit.
GUEST_FUNCTION(0x2178f0, video_file_throttle) {
    const uint32_t record = ctx->esi, bytes = Arg(ctx, 0), start = Arg(ctx, 1);
    ctx->eax = bytes;
    Mul32(ctx, 1000);
    const uint32_t budget = static_cast<uint32_t>(
        Udiv64(ctx, 0x217906, uint64_t{ctx->edx} << 32 | ctx->eax, Read32(record + kRateLimit)));
    uint32_t now = TimeNow(ctx, 0x21790d);
    Add(record + kBalance, start + budget - now);
    while (S32(Read32(record + kBalance)) > 0) {
        uint32_t t;
        do {
            t = TimeNow(ctx, 0x217930);
            YieldCheck(ctx);
        } while (S32(t - now) < S32(Read32(record + kBalance)));
        Write32(record + kBalance, Read32(record + kBalance) - (t - now));
        now = t;
        YieldCheck(ctx);
    }
    ctx->eax = Read32(record + kBalance);
    return Ret(ctx);
}

// stdcall (record, unread, data position or 0xFFFFFFFF, destination, bytes), ret 20 -> bytes
// delivered: from the ring first, the rest straight from the file.
GUEST_FUNCTION(0x217980, video_file_read) {
    const uint32_t record = Arg(ctx, 0), position = Arg(ctx, 2);
    uint32_t destination = Arg(ctx, 3), remaining = Arg(ctx, 4);
    if (Read32(record + kAtEnd) != 0) {
        ctx->eax = 0;
        return Ret(ctx, 20);
    }
    uint32_t count = 0;
    bool locked = false;
    const uint32_t t0 = TimeNow(ctx, 0x2179a4);
    const uint32_t deliver = Read32(record + kDeliverPos);
    if (position != kCurrentPosition && position != deliver) {
        locked = true;
        Callback(ctx, 0x2179d0, record, kOnLock);
        if (deliver < position && position <= Read32(record + kFilePos)) {  // skip inside the ring
            const uint32_t d = position - deliver;
            Write32(record + kDeliverPos, position);
            Add(record + kFree, d);
            Write32(record + kFilled, Read32(record + kFilled) - d);
            uint32_t read = Read32(record + kRingRead) + d;
            if (read > Read32(record + kRingEnd)) read -= Read32(record + kRingBytes);
            Write32(record + kRingRead, read);
        } else {  // elsewhere: seek and empty the ring
            CallStdcall(ctx, 0x217a34, sys_set_file_pointer, Read32(record + kHandle),
                        position + Read32(record + kBase), 0u, kFromStart);
            Write32(record + kFilePos, position);
            Write32(record + kDeliverPos, position);
            Write32(record + kFree, Read32(record + kRingBytes));
            Write32(record + kFilled, 0);
            Write32(record + kRingRead, Read32(record + kRingStart));
            Write32(record + kRingWrite, Read32(record + kRingStart));
        }
    }
    for (;;) {
        const uint32_t n = Min(Read32(record + kFilled), remaining);
        if (n != 0) {
            count += n;
            remaining -= n;
            Add(record + kDeliverPos, n);
            uint32_t left = n;
            while (left != 0) {
                const uint32_t read = Read32(record + kRingRead), to_end = Read32(record + kRingEnd) - read;
                const uint32_t k = left < to_end ? left : to_end;
                CopyBytes(destination, read, k);
                destination += k;
                Write32(record + kRingRead, read + k);
                Write32(record + kFilled, Read32(record + kFilled) - k);
                Add(record + kFree, k);
                left -= k;
                if (k == to_end) Write32(record + kRingRead, Read32(record + kRingStart));
            }
        }
        if (remaining == 0) {
            Add(record + kWaitMs, TimeNow(ctx, 0x217b1e) - t0);
            break;
        }
        if (!locked) {  // the ring may fill meanwhile: look again under the lock
            locked = true;
            Callback(ctx, 0x217b3c, record, kOnLock);
            YieldCheck(ctx);
            continue;
        }
        const uint32_t t1 = TimeNow(ctx, 0x217b4d);
        const uint32_t got = ReadFile(ctx, 0x217b6b, Read32(record + kHandle), destination, remaining);
        if (got < remaining) Write32(record + kAtEnd, 1);
        Add(record + kFilePos, got);
        Add(record + kDeliverPos, got);
        Add(record + kTotalRead, got);
        count += got;
        if (Read32(record + kRateLimit) != 0) Throttle(ctx, 0x217bae, record, got, t1);
        const uint32_t t2 = TimeNow(ctx, 0x217bb8);
        Add(record + kReadMs, t2 - t1);
        Add(record + kWaitMs, t2 - t0);
        break;
    }
    SetReadHint(record);
    if (Read32(record + kReadHint) < Read32(record + kFilled) + kBlock)
        Write32(record + kReadHint, Read32(record + kFilled));
    if (locked) Callback(ctx, 0x217c4a, record, kOnUnlock);
    ctx->eax = count;
    return Ret(ctx, 20);
}

// stdcall (record, bytes), ret 8 -> bytes raised to a multiple of 4096.
GUEST_FUNCTION(0x217c60, video_file_buffer_size) {
    ctx->eax = (Arg(ctx, 1) + kBlock - 1) & kBlockMask;
    return Ret(ctx, 8);
}

// stdcall (record, ring, size, total bytes, rate limit), ret 20: an empty ring of whole blocks.
GUEST_FUNCTION(0x217c80, video_file_set_buffer) {
    const uint32_t record = Arg(ctx, 0), ring = Arg(ctx, 1), size = Arg(ctx, 2) & kBlockMask, total = Arg(ctx, 3),
                   rate = Arg(ctx, 4);
    Callback(ctx, 0x217c96, record, kOnLock);
    Write32(record + kRingStart, ring);
    Write32(record + kRingRead, ring);
    Write32(record + kRingWrite, ring);
    Write32(record + kRingBytes, size);
    Write32(record + kFree, size);
    Write32(record + kRingEnd, ring + size);
    Write32(record + kFilled, 0);
    Write32(record + kTotal, total);
    Write32(record + kRateLimit, rate);
    Callback(ctx, 0x217cd2, record, kOnUnlock);
    return Ret(ctx, 20);
}

// stdcall (record), ret 4: closes the handle unless the caller supplied it.
GUEST_FUNCTION(0x217ce0, video_file_close) {
    const uint32_t record = Arg(ctx, 0);
    Callback(ctx, 0x217cf6, record, kOnLock);
    if (Read32(record + kBorrowed) == 0) CallStdcall(ctx, 0x217d05, kernel_bool_call, Read32(record + kHandle));
    Callback(ctx, 0x217d16, record, kOnUnlock);
    return Ret(ctx, 4);
}

// stdcall (record), ret 4 -> 0, or 0xFFFFFFFF when the fill was not allowed: one block ahead.
GUEST_FUNCTION(0x217d20, video_file_fill_step) {
    const uint32_t record = Arg(ctx, 0), foreground = Read32(record + kForeground);
    if (Read32(record + kAtEnd) != 0) {
        ctx->eax = 0;
        return Ret(ctx, 4);
    }
    const uint32_t try_fill = Read32(record + kOnTryFill);
    if (try_fill != 0) CallStdcall(ctx, 0x217d4b, try_fill, record);
    if (try_fill == 0 || ctx->eax == 0) {
        Callback(ctx, 0x217d63, record, kOnFillRefused);
        ctx->eax = 0xFFFFFFFF;
        return Ret(ctx, 4);
    }
    if (Read32(record + kTotal) - Read32(record + kFilePos) < kBlock || Read32(record + kFree) < kBlock) {
        Write32(record + kReadHint, Read32(record + kFilled));
    } else {
        const uint32_t t0 = TimeNow(ctx, 0x217d9a);
        Write32(record + kFillBusy, 1);
        const uint32_t got = ReadFile(ctx, 0x217dbb, Read32(record + kHandle), Read32(record + kRingWrite), kBlock);
        Write32(record + kFillBusy, 0);
        if (got < kBlock) Write32(record + kAtEnd, 1);
        Add(record + kTotalRead, got);
        Add(record + kFilePos, got);
        uint32_t write = Read32(record + kRingWrite) + got;
        if (write >= Read32(record + kRingEnd)) write = Read32(record + kRingStart);
        Write32(record + kRingWrite, write);
        Write32(record + kFree, Read32(record + kFree) - got);
        Add(record + kFilled, got);
        if (Read32(record + kFilled) > Read32(record + kPeakFilled))
            Write32(record + kPeakFilled, Read32(record + kFilled));
        if (Read32(record + kRateLimit) != 0) Throttle(ctx, 0x217e4f, record, got, t0);
        const uint32_t t1 = TimeNow(ctx, 0x217e59);
        Add(record + kReadMs, t1 - t0);
        Add(record + (foreground != 0 || Read32(record + kForeground) != 0 ? kFillBusyMs : kFillIdleMs), t1 - t0);
    }
    Callback(ctx, 0x217e98, record, kOnUnlock);
    ctx->eax = 0;
    return Ret(ctx, 4);
}
