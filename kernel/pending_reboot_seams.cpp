// Stand-ins for the window and sound modules until they are part of the runtime.
// Weak, so that the real definitions win as soon as they are linked; delete
// each one when its module arrives.
#include "kernel/reboot_seams.h"

__attribute__((weak)) void HideWindowForReboot() {}
__attribute__((weak)) void StopAudio() {}
