// The per-thread guest CPU state that every translated function receives.
// Its layout is shared with translated code, which addresses the fields directly.
#pragma once
#include <cstddef>
#include <cstdint>

struct alignas(16) XmmRegister {
    union {
        uint8_t b[16];
        uint16_t w[8];
        uint32_t d[4];
        uint64_t q[2];
        float f[4];
        double pd[2];
    };
};

struct alignas(16) GuestContext {
    // General registers, in this order.
    uint32_t eax, ecx, edx, ebx, esp, ebp, esi, edi;
    uint32_t fs_base;        // guest address of the thread's KPCR; fs:[n] is fs_base + n
    uint32_t df;             // direction flag, 0 or 1
    uint32_t other_eflags;   // AC (bit 18) and ID (bit 21) as last loaded by POPFD
    uint32_t cf, zf, sf, of, pf, af;  // each 0 or 1
    uint32_t reserved0;
    double st[8];            // x87 physical slots; st(i) is slot (top + i) & 7
    uint32_t top;            // x87 stack top, 0-7
    uint16_t fpu_control;    // 0x37F after reset
    uint16_t fpu_status;     // C0 bit 8, C1 bit 9, C2 bit 10, C3 bit 14; TOP is kept in `top`
    uint64_t mm[8];          // MMX registers, never aliased with the x87 slots
    XmmRegister xmm[8];
    uint32_t mxcsr;          // 0x1F80 after reset
    uint8_t reserved1[12];
    uint32_t kthread;        // guest address of the thread's KTHREAD
    uint32_t kpcr;           // guest address of the thread's KPCR; IRQL is the byte at kpcr + 0x24
    uint32_t thread_id;
    uint32_t reserved2;
};

static_assert(sizeof(GuestContext) == 368);
static_assert(alignof(GuestContext) == 16);
static_assert(offsetof(GuestContext, eax) == 0);
static_assert(offsetof(GuestContext, ecx) == 4);
static_assert(offsetof(GuestContext, edx) == 8);
static_assert(offsetof(GuestContext, ebx) == 12);
static_assert(offsetof(GuestContext, esp) == 16);
static_assert(offsetof(GuestContext, ebp) == 20);
static_assert(offsetof(GuestContext, esi) == 24);
static_assert(offsetof(GuestContext, edi) == 28);
static_assert(offsetof(GuestContext, fs_base) == 32);
static_assert(offsetof(GuestContext, df) == 36);
static_assert(offsetof(GuestContext, other_eflags) == 40);
static_assert(offsetof(GuestContext, cf) == 44);
static_assert(offsetof(GuestContext, zf) == 48);
static_assert(offsetof(GuestContext, sf) == 52);
static_assert(offsetof(GuestContext, of) == 56);
static_assert(offsetof(GuestContext, pf) == 60);
static_assert(offsetof(GuestContext, af) == 64);
static_assert(offsetof(GuestContext, st) == 72);
static_assert(offsetof(GuestContext, top) == 136);
static_assert(offsetof(GuestContext, fpu_control) == 140);
static_assert(offsetof(GuestContext, fpu_status) == 142);
static_assert(offsetof(GuestContext, mm) == 144);
static_assert(offsetof(GuestContext, xmm) == 208);
static_assert(offsetof(GuestContext, mxcsr) == 336);
static_assert(offsetof(GuestContext, kthread) == 352);
static_assert(offsetof(GuestContext, kpcr) == 356);
static_assert(offsetof(GuestContext, thread_id) == 360);

// A translated function: one per dispatch-table entry, and the form of every host override.
using GuestFunction = void (*)(GuestContext*);

// Return markers pushed by the runtime before it calls guest code.
constexpr uint32_t kBootReturnMarker = 0xFE00FFF0;
constexpr uint32_t kHostCallReturnMarker = 0xFE00FFF4;
