/*
 * Holds the process's single hook table.
 */
#include "gpu/renderer_interface.h"

namespace {
GpuRendererHooks installed_hooks;
}

// Overwrites every hook, nulls included.
void SetGpuRendererHooks(const GpuRendererHooks& hooks) { installed_hooks = hooks; }

const GpuRendererHooks& GetGpuRendererHooks() { return installed_hooks; }
