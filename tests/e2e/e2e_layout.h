// The guest image of the end-to-end program: where its XBE puts code, texts and
// data, which kernel exports it imports (one slot each, in this order), and the
// guest addresses of its functions. Shared by the guest code, the tool that
// writes the XBE at build time, and the test.
#pragma once
#include <cstdint>

namespace e2e {

constexpr uint32_t kImageBase = 0x00010000;
constexpr uint32_t kEntry = 0x00011000;

// Sections.
constexpr uint32_t kTextBase = 0x00011000, kTextSize = 0x1000;
constexpr uint32_t kRdataBase = 0x00013000, kRdataSize = 0x1000;
constexpr uint32_t kDataBase = 0x00014000, kDataRawSize = 0x20, kDataSize = 0x2000;

// The kernel imports, in slot order; the XBE writer puts the table right after the
// section names in the headers, where make_e2e_game checks it lands.
constexpr uint32_t kImportedOrdinals[] = {
    8,    // DbgPrint
    44,   // HalGetInterruptVector
    49,   // HalReturnToFirmware
    98,   // KeConnectInterrupt
    99,   // KeDelayExecutionThread
    107,  // KeInitializeDpc
    109,  // KeInitializeInterrupt
    119,  // KeInsertQueueDpc
    145,  // KeSetEvent
    156,  // KeTickCount (data)
    159,  // KeWaitForSingleObject
    166,  // MmAllocateContiguousMemoryEx
    173,  // MmGetPhysicalAddress
    187,  // NtClose
    189,  // NtCreateEvent
    190,  // NtCreateFile
    219,  // NtReadFile
    225,  // NtSetEvent
    233,  // NtWaitForSingleObject
    236,  // NtWriteFile
    246,  // ObReferenceObjectByHandle
    255,  // PsCreateSystemThreadEx
    302,  // RtlRaiseException
    312,  // RtlUnwind
};
constexpr uint32_t kThunkTable = 0x00010404;
constexpr uint32_t ImportSlot(uint32_t ordinal) {
    for (uint32_t i = 0; i < sizeof kImportedOrdinals / sizeof kImportedOrdinals[0]; ++i)
        if (kImportedOrdinals[i] == ordinal) return kThunkTable + 4 * i;
    return 0;
}
constexpr uint32_t kDbgPrint = ImportSlot(8), kHalGetInterruptVector = ImportSlot(44),
                   kHalReturnToFirmware = ImportSlot(49), kKeConnectInterrupt = ImportSlot(98),
                   kKeDelayExecutionThread = ImportSlot(99), kKeInitializeDpc = ImportSlot(107),
                   kKeInitializeInterrupt = ImportSlot(109), kKeInsertQueueDpc = ImportSlot(119),
                   kKeSetEvent = ImportSlot(145), kKeTickCount = ImportSlot(156),
                   kKeWaitForSingleObject = ImportSlot(159), kMmAllocateContiguousMemoryEx = ImportSlot(166),
                   kMmGetPhysicalAddress = ImportSlot(173), kNtClose = ImportSlot(187),
                   kNtCreateEvent = ImportSlot(189), kNtCreateFile = ImportSlot(190), kNtReadFile = ImportSlot(219),
                   kNtSetEvent = ImportSlot(225), kNtWaitForSingleObject = ImportSlot(233),
                   kNtWriteFile = ImportSlot(236), kObReferenceObjectByHandle = ImportSlot(246),
                   kPsCreateSystemThreadEx = ImportSlot(255), kRtlRaiseException = ImportSlot(302),
                   kRtlUnwind = ImportSlot(312);

// Texts in .rdata (zero-terminated; make_e2e_game writes them, the guest reads them here).
constexpr uint32_t kTextDiscFile = 0x00013000;      // the disc file, in another letter case than on disk
constexpr uint32_t kTextSaveFolder = 0x00013020;
constexpr uint32_t kTextSaveFile = 0x00013030;
constexpr uint32_t kTextSavePrefix = 0x00013050;    // written before the text read from the disc
constexpr uint32_t kFmtBoot = 0x00013100;
constexpr uint32_t kFmtMainUp = 0x00013140;
constexpr uint32_t kFmtRead = 0x00013180;
constexpr uint32_t kFmtSaved = 0x000131C0;
constexpr uint32_t kFmtHandoff = 0x00013200;
constexpr uint32_t kFmtCaught = 0x00013280;
constexpr uint32_t kFmtFrames = 0x00013300;
constexpr uint32_t kFmtVblank = 0x00013380;
constexpr uint32_t kFmtFailed = 0x00013400;
constexpr uint32_t kFmtDone = 0x00013440;
constexpr uint32_t kScopeTable = 0x00013800;        // the try block's scope entry: -1, no filter, except block
// Per frame: the clear colour, then three vertices of five words (x, y, z, w as
// floats in surface pixels, then the colour 0xAARRGGBB).
constexpr uint32_t kFrameTable = 0x00013900, kFrameStride = 0x40;

// The TLS template (raw data in .data) and its index variable.
constexpr uint32_t kTlsTemplate = 0x00014000;       // two words: kTlsWord0, kTlsWord1
constexpr uint32_t kTlsIndex = 0x00014010;
constexpr uint32_t kTlsWord0 = 0x7E57DA7A, kTlsWord1 = 0x00000E2E;
constexpr uint32_t kTlsZeroFill = 0x20;

// Data of the program (zero at load).
constexpr uint32_t kEventHandle = 0x00014100;
constexpr uint32_t kWorkerHandle = 0x00014104;
constexpr uint32_t kSpinning = 0x00014108;
constexpr uint32_t kFlag = 0x0001410C;
constexpr uint32_t kSpins = 0x00014110;
constexpr uint32_t kIsrCount = 0x00014114;
constexpr uint32_t kIsrThread = 0x00014118;
constexpr uint32_t kDpcCount = 0x0001411C;
constexpr uint32_t kVblankEvent = 0x00014120;       // the event object's address
constexpr uint32_t kVblankEventHandle = 0x00014124;
constexpr uint32_t kFenceAddress = 0x00014128;      // where the GPU's semaphore release writes (contiguous memory)
constexpr uint32_t kHandlerCalls = 0x0001412C;
constexpr uint32_t kFailures = 0x00014130;
constexpr uint32_t kMainThreadId = 0x00014134;
constexpr uint32_t kWorkerThreadId = 0x00014138;
constexpr uint32_t kFirstFrameMs = 0x0001413C;
constexpr uint32_t kTimeout = 0x00014140;           // i64: ten seconds, relative
constexpr uint32_t kSemaphore = 0x00014160;         // a semaphore built in guest memory
constexpr uint32_t kInterrupt = 0x00014180;
constexpr uint32_t kDpc = 0x000141C0;
constexpr uint32_t kIoStatus = 0x00014200;
constexpr uint32_t kFileHandle = 0x00014208;
constexpr uint32_t kName = 0x00014210;              // counted string
constexpr uint32_t kAttributes = 0x00014218;        // object attributes
constexpr uint32_t kIrql = 0x00014224;
constexpr uint32_t kPushVirtual = 0x00014228;
constexpr uint32_t kPushPhysical = 0x0001422C;
constexpr uint32_t kPushCursor = 0x00014230;
constexpr uint32_t kSurfacePhysical = 0x00014234;
constexpr uint32_t kReadCount = 0x00014238;
constexpr uint32_t kMainHandle = 0x0001423C;
constexpr uint32_t kReadBuffer = 0x00014300;        // 0x100 bytes
constexpr uint32_t kWriteBuffer = 0x00014400;       // 0x100 bytes

// Guest functions.
constexpr uint32_t kBootRoutine = 0x00011000;
constexpr uint32_t kMainThread = 0x00011100;
constexpr uint32_t kWorkerThread = 0x00011300;
constexpr uint32_t kSehTest = 0x00011500;
constexpr uint32_t kSehTestRaise = 0x00011540;      // the return address of the RtlRaiseException call
constexpr uint32_t kSehTestExcept = 0x00011580;     // the except block
constexpr uint32_t kSehHandler = 0x000115C0;
constexpr uint32_t kVblankIsr = 0x00011600;
constexpr uint32_t kVblankDpc = 0x00011680;
constexpr uint32_t kDrawFrames = 0x00011700;

// What the guest raises and what its frames look like.
constexpr uint32_t kRaisedCode = 0xE0002E2E;
constexpr uint32_t kSurfaceWidth = 32, kSurfaceHeight = 24;
constexpr uint32_t kFrameCount = 3;

// The frames the guest draws (make_e2e_game writes them into the frame table; the
// test rasterises them as the expected images): a clear colour and one triangle.
struct FrameVertex {
    float x, y;
    uint32_t color;
};
struct FrameSpec {
    uint32_t clear;
    FrameVertex v[3];
};
inline constexpr FrameSpec kFrames[kFrameCount] = {
    {0xFF200000, {{4, 2, 0xFFFFFF00}, {28, 2, 0xFFFFFF00}, {16, 22, 0xFFFFFF00}}},
    {0xFF002000, {{2, 22, 0xFF00FFFF}, {16, 2, 0xFF00FFFF}, {30, 22, 0xFF00FFFF}}},
    {0xFF000040, {{0, 0, 0xFFFFFFFF}, {16, 0, 0xFFFFFFFF}, {0, 24, 0xFFFFFFFF}}},
};

}  // namespace e2e
