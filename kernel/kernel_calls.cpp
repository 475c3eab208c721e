// The kernel's guest interface: the export table, the data exports, the rewrite
// of the XBE's import slots and the dispatcher that runs a host implementation
// when translated code calls a rewritten slot.
#include <cstdlib>

#include "kernel/kernel_exports.h"
#include "kernel/run_lock.h"
#include "platform/log.h"
#include "runtime/dispatch.h"
#include "runtime/guest_memory.h"

namespace {
// The convention decides where the arguments lie and who removes them: stdcall callees pop their
// stack arguments, cdecl leaves them to the caller, and the fastcall entries here take theirs in
// ecx and edx.
enum : uint32_t { kStdcall = 0, kFastcall = 1, kCdecl = 2 };

// One row of the import table. argument_bytes is popped on return for stdcall only, so a wrong
// value there would shift the guest's stack pointer after each call; for the fastcall rows it is
// merely descriptive.
struct KernelImportDescriptor {
    uint32_t ordinal;
    const char* name;
    uint32_t argument_bytes;
    uint32_t convention;
};

// Every kernel function export the game imports.
const KernelImportDescriptor kKernelImports[] = {
    {1, "AvGetSavedDataAddress", 0, kStdcall},
    {2, "AvSendTVEncoderOption", 16, kStdcall},
    {3, "AvSetDisplayMode", 24, kStdcall},
    {4, "AvSetSavedDataAddress", 4, kStdcall},
    {8, "DbgPrint", 0, kCdecl},
    {14, "ExAllocatePool", 4, kStdcall},
    {15, "ExAllocatePoolWithTag", 8, kStdcall},
    {17, "ExFreePool", 4, kStdcall},
    {23, "ExQueryPoolBlockSize", 4, kStdcall},
    {24, "ExQueryNonVolatileSetting", 20, kStdcall},
    {44, "HalGetInterruptVector", 8, kStdcall},
    {46, "HalReadWritePCISpace", 24, kStdcall},
    {47, "HalRegisterShutdownNotification", 8, kStdcall},
    {49, "HalReturnToFirmware", 4, kStdcall},
    {65, "IoCreateDevice", 24, kStdcall},
    {67, "IoCreateSymbolicLink", 8, kStdcall},
    {69, "IoDeleteSymbolicLink", 4, kStdcall},
    {74, "IoInvalidDeviceRequest", 8, kStdcall},
    {81, "IoStartNextPacket", 4, kStdcall},
    {83, "IoStartPacket", 12, kStdcall},
    {87, "IofCompleteRequest", 8, kFastcall},
    {91, "IoDismountVolumeByName", 4, kStdcall},
    {95, "KeBugCheck", 4, kStdcall},
    {97, "KeCancelTimer", 4, kStdcall},
    {98, "KeConnectInterrupt", 4, kStdcall},
    {99, "KeDelayExecutionThread", 12, kStdcall},
    {100, "KeDisconnectInterrupt", 4, kStdcall},
    {107, "KeInitializeDpc", 12, kStdcall},
    {109, "KeInitializeInterrupt", 28, kStdcall},
    {113, "KeInitializeTimerEx", 8, kStdcall},
    {119, "KeInsertQueueDpc", 12, kStdcall},
    {125, "KeQueryInterruptTime", 0, kStdcall},
    {126, "KeQueryPerformanceCounter", 0, kStdcall},
    {127, "KeQueryPerformanceFrequency", 0, kStdcall},
    {128, "KeQuerySystemTime", 4, kStdcall},
    {129, "KeRaiseIrqlToDpcLevel", 0, kStdcall},
    {137, "KeRemoveQueueDpc", 4, kStdcall},
    {139, "KeRestoreFloatingPointState", 4, kStdcall},
    {142, "KeSaveFloatingPointState", 4, kStdcall},
    {143, "KeSetBasePriorityThread", 8, kStdcall},
    {145, "KeSetEvent", 12, kStdcall},
    {149, "KeSetTimer", 16, kStdcall},
    {151, "KeStallExecutionProcessor", 4, kStdcall},
    {153, "KeSynchronizeExecution", 12, kStdcall},
    {159, "KeWaitForSingleObject", 20, kStdcall},
    {160, "KfRaiseIrql", 4, kFastcall},
    {161, "KfLowerIrql", 4, kFastcall},
    {165, "MmAllocateContiguousMemory", 4, kStdcall},
    {166, "MmAllocateContiguousMemoryEx", 20, kStdcall},
    {167, "MmAllocateSystemMemory", 8, kStdcall},
    {168, "MmClaimGpuInstanceMemory", 8, kStdcall},
    {171, "MmFreeContiguousMemory", 4, kStdcall},
    {172, "MmFreeSystemMemory", 8, kStdcall},
    {173, "MmGetPhysicalAddress", 4, kStdcall},
    {175, "MmLockUnlockBufferPages", 12, kStdcall},
    {176, "MmLockUnlockPhysicalPage", 8, kStdcall},
    {178, "MmPersistContiguousMemory", 12, kStdcall},
    {179, "MmQueryAddressProtect", 4, kStdcall},
    {180, "MmQueryAllocationSize", 4, kStdcall},
    {181, "MmQueryStatistics", 4, kStdcall},
    {182, "MmSetAddressProtect", 12, kStdcall},
    {184, "NtAllocateVirtualMemory", 20, kStdcall},
    {187, "NtClose", 4, kStdcall},
    {189, "NtCreateEvent", 16, kStdcall},
    {190, "NtCreateFile", 36, kStdcall},
    {192, "NtCreateMutant", 12, kStdcall},
    {196, "NtDeviceIoControlFile", 40, kStdcall},
    {198, "NtFlushBuffersFile", 8, kStdcall},
    {199, "NtFreeVirtualMemory", 12, kStdcall},
    {200, "NtFsControlFile", 40, kStdcall},
    {202, "NtOpenFile", 24, kStdcall},
    {203, "NtOpenSymbolicLinkObject", 8, kStdcall},
    {207, "NtQueryDirectoryFile", 40, kStdcall},
    {210, "NtQueryFullAttributesFile", 8, kStdcall},
    {211, "NtQueryInformationFile", 20, kStdcall},
    {215, "NtQuerySymbolicLinkObject", 12, kStdcall},
    {217, "NtQueryVirtualMemory", 8, kStdcall},
    {218, "NtQueryVolumeInformationFile", 20, kStdcall},
    {219, "NtReadFile", 32, kStdcall},
    {221, "NtReleaseMutant", 8, kStdcall},
    {224, "NtResumeThread", 8, kStdcall},
    {225, "NtSetEvent", 8, kStdcall},
    {226, "NtSetInformationFile", 20, kStdcall},
    {233, "NtWaitForSingleObject", 12, kStdcall},
    {234, "NtWaitForSingleObjectEx", 16, kStdcall},
    {235, "NtWaitForMultipleObjectsEx", 24, kStdcall},
    {236, "NtWriteFile", 32, kStdcall},
    {238, "NtYieldExecution", 0, kStdcall},
    {246, "ObReferenceObjectByHandle", 12, kStdcall},
    {250, "ObfDereferenceObject", 4, kFastcall},
    {255, "PsCreateSystemThreadEx", 40, kStdcall},
    {258, "PsTerminateSystemThread", 4, kStdcall},
    {260, "RtlAnsiStringToUnicodeString", 12, kStdcall},
    {269, "RtlCompareMemoryUlong", 12, kStdcall},
    {277, "RtlEnterCriticalSection", 4, kStdcall},
    {279, "RtlEqualString", 12, kStdcall},
    {286, "RtlFreeAnsiString", 4, kStdcall},
    {289, "RtlInitAnsiString", 8, kStdcall},
    {290, "RtlInitUnicodeString", 8, kStdcall},
    {291, "RtlInitializeCriticalSection", 4, kStdcall},
    {294, "RtlLeaveCriticalSection", 4, kStdcall},
    {301, "RtlNtStatusToDosError", 4, kStdcall},
    {302, "RtlRaiseException", 4, kStdcall},
    {304, "RtlTimeFieldsToTime", 8, kStdcall},
    {305, "RtlTimeToTimeFields", 8, kStdcall},
    {308, "RtlUnicodeStringToAnsiString", 12, kStdcall},
    {312, "RtlUnwind", 16, kStdcall},
    {327, "XeLoadSection", 4, kStdcall},
    {328, "XeUnloadSection", 4, kStdcall},
    {335, "XcSHAInit", 4, kStdcall},
    {336, "XcSHAUpdate", 12, kStdcall},
    {337, "XcSHAFinal", 8, kStdcall},
    {358, "HalIsResetOrShutdownPending", 0, kStdcall},
    {359, "IoMarkIrpMustComplete", 4, kStdcall},
    {360, "HalInitiateShutdown", 0, kStdcall},
};
constexpr size_t kKernelImportCount = sizeof kKernelImports / sizeof kKernelImports[0];
// Stops the build when a row is added or lost without this number being changed too.
static_assert(kKernelImportCount == 115);

// Size of the guest memory block that stands behind a data export.
struct DataExportLayout {
    uint32_t ordinal;
    uint32_t bytes;
};
// In ascending ordinal order: the order in which they are taken from the kernel area.
const DataExportLayout kDataExports[] = {
    {16, 64},  {18, 64},  {30, 64},  {31, 64},  {40, 4},   {71, 64},  {156, 4},  {164, 4},   {259, 64},
    {322, 8},  {323, 16}, {324, 8},  {325, 16}, {326, 8},  {353, 16}, {354, 256}, {355, 284}, {356, 4},
};

// The key the game reads through data export 325: any fixed value does.
const uint8_t kDataExport325Key[16] = {0x5A, 0x3C, 0x96, 0x0F, 0xE1, 0x27, 0x8B, 0x44,
                                       0xD2, 0x71, 0x1E, 0xB9, 0x63, 0xA8, 0x0D, 0xF5};

// Matches the nine-bit mask in RewriteImportSlots: a masked ordinal is at most 511 and needs no
// range check there.
constexpr uint32_t kOrdinalCount = 512;
// These three tables share the ordinal as index and start zeroed. A null descriptor means the
// ordinal is not a known function, a null function that it has no implementation, and a 0 address
// that it is not a data export.
const KernelImportDescriptor* descriptor_index[kOrdinalCount];
KernelFunction function_table[kOrdinalCount];
uint32_t data_export_table[kOrdinalCount];
// A copy, so that the reference returned by KernelXbe does not depend on the caller's object.
LoadedXbe kernel_xbe{};

// Read once before ProgramMain runs: the environment is not changed while threads run.
const bool trace_kernel = std::getenv("TW_TRACE_KERNEL") != nullptr;

uint32_t KernelStubSuccess(GuestContext*) { return 0; }
uint32_t KernelStubZero(GuestContext*) { return 0; }

// The exports that the emulation serves by doing nothing.
void RegisterSharedStubs() {
    // Registered before the other groups in SetUpKernel, so a real implementation registered later
    // under the same ordinal would replace the stub.
    for (uint32_t ordinal : {1u, 3u, 4u, 47u, 81u, 83u, 87u, 358u, 359u}) RegisterKernelFunction(ordinal, KernelStubSuccess);
    for (uint32_t ordinal : {74u, 139u, 142u}) RegisterKernelFunction(ordinal, KernelStubZero);
}

void AllocateDataExports() {
    // Must run before RewriteImportSlots, which recognises a data export by its nonzero address
    // here.
    for (const DataExportLayout& e : kDataExports) data_export_table[e.ordinal] = AllocKernelArea(e.bytes);
    WriteGuestU32(data_export_table[16], 0);
    WriteGuestU32(data_export_table[40], 3);
    // Together with the next write this fills all 8 bytes of the export.
    WriteGuestU32(data_export_table[322], 0x20);
    WriteGuestU32(data_export_table[322] + 4, 0);
    const uint16_t version[4] = {1, 0, 5838, 1};
    // Four 16-bit values at offsets 0, 2, 4 and 6 fill the 8 bytes of export 324.
    for (int i = 0; i < 4; ++i) WriteGuestU16(data_export_table[324] + 2 * i, version[i]);
    for (int i = 0; i < 16; ++i) WriteGuestU8(data_export_table[325] + i, kDataExport325Key[i]);
}

// Rewrites every import slot up to the 0 that ends the list; returns how many.
int RewriteImportSlots(uint32_t thunk_table) {
    // Counts data slots as well as function slots. The pass must run only once: a slot already
    // holding a data address would be misread as an ordinal.
    int patched = 0;
    for (uint32_t slot = thunk_table;; slot += 4) {
        uint32_t value = ReadGuestU32(slot);
        if (value == 0) break;
        // Only the low nine bits carry the ordinal. A slot of 0x800000A5 gives 165,
        // MmAllocateContiguousMemory, and becomes 0xFE0000A5; one ending in 0x010 gives 16 and
        // receives the guest address of that data export.
        uint32_t ordinal = value & 0x1FF;
        // Data exports are tested first. Guest code reads through such a slot as a pointer to a
        // variable, while a function slot gets a number in the 0xFE000000 range that stands for a
        // kernel call and is not backed by guest code.
        if (data_export_table[ordinal] != 0)
            WriteGuestU32(slot, data_export_table[ordinal]);
        else if (descriptor_index[ordinal] != nullptr)
            WriteGuestU32(slot, 0xFE000000u + ordinal);
        else
            FatalError("game imports unknown kernel ordinal %u", ordinal);
        ++patched;
    }
    return patched;
}
}  // namespace

void RegisterKernelFunction(uint32_t ordinal, KernelFunction implementation) {
    // Keeps the write inside the table. Registering an ordinal twice is allowed, and the last call
    // wins.
    if (ordinal >= kOrdinalCount) FatalError("kernel function registered under ordinal %u", ordinal);
    function_table[ordinal] = implementation;
}

// The remainder keeps any argument within the table. The result is 0 for an ordinal that is not a
// data export, and for all of them until AllocateDataExports has run.
uint32_t KernelDataExport(uint32_t ordinal) { return data_export_table[ordinal % kOrdinalCount]; }

const LoadedXbe& KernelXbe() { return kernel_xbe; }

// Brings the kernel up in a fixed order: the XBE copy and descriptors first, then the function
// groups, then the data exports, and only then the import slots, which need both the descriptors
// and the data addresses.
void SetUpKernel(const LoadedXbe& xbe) {
    kernel_xbe = xbe;
    // The index points into the static table, so the entries stay valid for the whole run.
    for (const KernelImportDescriptor& d : kKernelImports) descriptor_index[d.ordinal] = &d;
    RegisterSharedStubs();
    RegisterHalFunctions();
    RegisterMemoryFunctions();
    RegisterThreadFunctions();
    RegisterFileFunctions();
    RegisterRtlFunctions();
    AllocateDataExports();
    ReadLaunchData();
    int patched = RewriteImportSlots(xbe.kernel_thunk_table);
    // A missing implementation is only counted here. The game may import a function it never
    // calls, so DispatchKernelCall stops the run only when such a function is actually reached.
    int missing = 0;
    for (const KernelImportDescriptor& d : kKernelImports)
        if (!function_table[d.ordinal]) ++missing;
    LogLine("kernel: patched %d import thunks, %d functions not implemented yet", patched, missing);
}

// Runs one kernel call on the caller's context. On entry esp points at the return address with the
// stack arguments above it, and on exit the context looks as if the guest function had returned.
void DispatchKernelCall(GuestContext* ctx, uint32_t ordinal) {
    // The range check comes before the lookup, so an ordinal of 512 or more is reported as unknown
    // instead of reading past the table.
    const KernelImportDescriptor* d = ordinal < kOrdinalCount ? descriptor_index[ordinal] : nullptr;
    if (!d) FatalError("call to unknown kernel ordinal %u", ordinal);
    const uint32_t esp = ctx->esp;
    KernelFunction f = function_table[ordinal];
    if (!f) {
        // The guest stack is dumped before the fatal error, which ends the run, so the log shows
        // how the call was reached.
        DumpGuestStack(ctx);
        FatalError("kernel function %s (#%u) not implemented (called from %08X, args %08X %08X %08X %08X)", d->name,
                   ordinal, ReadGuestU32(esp), ReadGuestU32(esp + 4), ReadGuestU32(esp + 8), ReadGuestU32(esp + 12),
                   ReadGuestU32(esp + 16));
    }
    // Logged before the call, so functions that do not return, such as PsTerminateSystemThread,
    // still appear in the trace. Four values are printed whatever the real argument count, so the
    // later ones may be unrelated stack words.
    if (trace_kernel) {
        // Without a bound context the trace shows thread 0; guest thread ids start at 1.
        GuestContext* bound = CurrentGuestContext();
        // Selects ecx and edx in place of the first two stack words for fastcall functions.
        bool fastcall = d->convention == kFastcall;
        LogLine("[%u] %s(%08X %08X %08X %08X) from %08X", bound ? bound->thread_id : 0, d->name,
                fastcall ? ctx->ecx : ReadGuestU32(esp + 4), fastcall ? ctx->edx : ReadGuestU32(esp + 8),
                ReadGuestU32(esp + 12), ReadGuestU32(esp + 16), ReadGuestU32(esp));
    }
    // Only eax is set from the result; the implementation itself must write any other register it
    // returns a value in.
    ctx->eax = f(ctx);
    // Drops the return address and, for stdcall, the arguments: NtClose with 4 argument bytes
    // moves esp by 8, NtCreateFile with 36 by 40, and the cdecl DbgPrint by 4, since its caller
    // removes the arguments.
    ctx->esp += 4 + (d->convention == kStdcall ? d->argument_bytes : 0);
}
