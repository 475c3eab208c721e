/*
 * Restores the guest stack registers from a registration record and throws; the innermost wrapper
 * whose function owns that stack catches it and continues at the given address, as often as
 * needed.
 */
#include "runtime/guest_resume.h"

#include "runtime/dispatch.h"
#include "runtime/guest_memory.h"

void ThrowGuestResume(GuestContext* ctx, uint32_t except_block, uint32_t registration_record) {
    ctx->esp = ReadGuestU32(registration_record - 8);
    ctx->ebp = registration_record + 16;
    throw GuestResume{except_block};
}

void RunWithCatchContinuations(GuestContext* ctx, GuestFunction body) {
    // The guest stack grows down, so a resume for this function has an esp below this value.
    const uint32_t entry_esp = ctx->esp;
    bool resuming = false;
    uint32_t resume_address = 0;
    for (;;) {
        try {
            if (!resuming)
                body(ctx);
            else
                CallGuestIndirect(ctx, resume_address);
            return;
        } catch (const GuestResume& resume) {
            // A frame further out: its wrapper lies above this one on the host stack.
            if (ctx->esp >= entry_esp) throw;
            resuming = true;
            resume_address = resume.address;
        }
    }
}
