// Draining the command FIFO before its pusher is stopped: the tile routines and the GPU
// shut-down poll the FIFO, servicing the interrupts that may hold it, until its cache is
// empty and its pusher idle; no interrupt need arrive meanwhile.
#pragma once
#include "guest/console/gpu_hardware/gpu_record.h"

// (Units that include this name the services in their own GUEST_EXTERN lines too.)

GUEST_EXTERN(0x1b8030, d3d_pfifo_service);
GUEST_EXTERN(0x1b7f40, d3d_gpu_interrupt_service);
GUEST_EXTERN(0x1b7a90, d3d_vblank_service);

namespace guest {

// The return addresses of the three service calls in the calling routine.
struct FifoPollReturns {
    uint32_t fifo, graphics, vblank;
};

inline bool FifoDrained(uint32_t block) {
    return (GpuReg8(block, 0x3214) & 0x10) != 0 && (GpuReg8(block, 0x2400) & 0x10) != 0 &&
           (GpuReg8(block, 0x3220) & 0x10) == 0;
}

inline void PollFifoDrained(GuestContext* ctx, uint32_t block, const FifoPollReturns& returns) {
    while (!FifoDrained(block)) {
        ctx->ecx = block;
        Call(ctx, returns.fifo, d3d_pfifo_service);
        if (GpuReg(block, 0x400100) != 0) {
            ctx->ecx = block;
            Call(ctx, returns.graphics, d3d_gpu_interrupt_service);
        }
        if ((GpuReg(block, 0x100) & 0x1000000) != 0) {
            ctx->ecx = block;
            Call(ctx, returns.vblank, d3d_vblank_service);
        }
        YieldCheck(ctx);
    }
}

// Stops the pusher and waits until it has stopped.
inline void StopFifoPusher(GuestContext* ctx, uint32_t block) {
    SetGpuReg(block, 0x3220, 0);
    while ((GpuReg8(block, 0x3220) & 0x10) != 0) YieldCheck(ctx);
}

}  // namespace guest
