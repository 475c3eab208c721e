// The guest code of the start-up test programs: one process start-up routine.
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/process.h"

#include "runtime/guest_memory.h"
#include "runtime/guest_resume.h"
#include "runtime/kit/markers.h"

GUEST_FUNCTION(0x00011000, boot_test_entry) {
    // TW_TEST_BOOT_MODE=resume: a guest exception handler resumes at an address no frame owns.
    const char* mode = std::getenv("TW_TEST_BOOT_MODE");
    if (mode && std::strcmp(mode, "resume") == 0) throw GuestResume{0x00011234};
    // The process lives on in the runtime's threads after the boot call; this test
    // program has no guest thread that would end it, so a host thread does.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ExitProcessNow(0);
    }).detach();
    // Tell the test whether start-up pushed the boot return marker, then return like `ret`.
    ctx->eax = ReadGuestU32(ctx->esp) == kBootReturnMarker ? 0x600DB007 : 0xBAD0B007;
    ctx->esp += 4;
}
