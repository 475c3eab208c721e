// A tiny program that uses the quick reboot the way the game does: it fills
// the launch-data page and asks the kernel to return to the firmware with routine 2.
//   launch_child once   reboot once, with steps of the layers above added at both points; the
//                       relaunched instance reports the page and exits with its data byte
//   launch_child loop   reboot at every start
//   launch_child hang   the relaunched instance prints its pid and sleeps
//   launch_child empty  a page with an empty path: the game's exit to the system
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel/guest_regions.h"
#include "kernel/guest_threads.h"
#include "kernel/kernel_exports.h"
#include "kernel/launch.h"
#include "kernel/run_lock.h"
#include "platform/relaunch_env.h"
#include "runtime/dispatch.h"
#include "runtime/guest_memory.h"

constexpr int kLeakedDescriptor = 200;

namespace {
void Say(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "once";
    ReserveGuestMemory();
    WriteGuestU32(0x00012000, 0);
    BuildDispatchArray();
    SetUpKernel(LoadedXbe{0x00010000, 0x00011000, 0x00012000, 0});
    GuestContext* ctx = CreateGuestContext(0x10000, 0);
    AcquireGuestRunLock();
    BindGuestContext(ctx);

    const uint32_t pointer_slot = KernelDataExport(kLaunchDataExport);
    uint32_t page = ReadGuestU32(pointer_slot);
    if (page != 0) {
        std::printf("child: type %u path '%s' data %u%s%s\n", ReadGuestU32(page),
                    reinterpret_cast<const char*>(GuestPtr(page + 8)), ReadGuestU8(page + 1024),
                    fcntl(kLeakedDescriptor, F_GETFD) == -1 ? "" : " (descriptor inherited)",
                    std::getenv("TW_TEST_STEP_BEFORE") ? " (a step ran before)" : "");
        std::fflush(stdout);
        if (mode == "once") return ReadGuestU8(page + 1024);
        if (mode == "hang") {
            std::printf("child pid %d\n", static_cast<int>(getpid()));
            std::fflush(stdout);
            sleep(60);
            return 0;
        }
    }
    // As the game's system library does: allocate the page and store it in the export.
    page = AllocContiguousPages(kLaunchPageBytes);
    WriteGuestU32(pointer_slot, page);
    WriteGuestU32(page, 7);
    if (mode != "empty") std::strcpy(reinterpret_cast<char*>(GuestPtr(page + 8)), "d:\\;default.xbe");
    WriteGuestU8(page + 1024, 42);
    // A descriptor opened without close-on-exec must not reach the relaunched instance.
    dup2(1, kLeakedDescriptor);
    if (mode == "once") {
        AddQuickRebootStep(RebootStepPoint::BeforeChildStarts, [] {
            Say("parent: before the relaunch 1");
            SetRelaunchVariable("TW_TEST_STEP_BEFORE", "1");  // reaches the child only if it starts after
        });
        AddQuickRebootStep(RebootStepPoint::AfterChildStarts, [] { Say("parent: after the relaunch started"); });
        AddQuickRebootStep(RebootStepPoint::BeforeChildStarts, [] { Say("parent: before the relaunch 2"); });
    }
    std::printf("parent: rebooting\n");
    std::fflush(stdout);
    ctx->esp -= 8;
    WriteGuestU32(ctx->esp + 4, 2);
    WriteGuestU32(ctx->esp, 0x00011FF0);
    CallGuestIndirect(ctx, 0xFE000000u + 49);  // HalReturnToFirmware(2)
    return 99;                                 // never reached
}
