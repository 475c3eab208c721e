// The end-to-end program's guest code, written as translated code: guest functions
// at guest addresses, kernel calls through the XBE's import slots, texts and
// vertex data read from the image. The boot routine starts the main thread; that
// thread starts a worker, they hand off through an event and a semaphore and spin
// on a flag through yield points; the worker reads a disc file and saves a file on
// the hard disk; the main thread raises a structured exception that its own
// handler takes, draws three frames through pushbuffers paced by the vertical-blank
// interrupt, and returns to the firmware.
#include "runtime/kit/kit.h"

// The graphics part reaches the GPU register window the way the graphics library's
// translated code does: every access inside the window is a call.
#include "gpu/nv2a.h"
#include "tests/e2e/e2e_layout.h"

using namespace e2e;

namespace guest {
namespace {
constexpr uint32_t kWindow = 0xFD000000;
constexpr uint32_t kRamin = 0x83F00000;  // instance memory, the top megabyte of RAM
constexpr uint32_t kKelvinHandle = 0xBEEF0097;
constexpr uint32_t kAllMemoryHandle = 0xD0000002;
constexpr uint32_t kRamhtOffset = 0x10000, kPushDmaInstance = 0x20000, kAllMemoryDmaInstance = 0x20010,
                   kKelvinInstance = 0x20020;

uint32_t TickCount() { return Read32(Read32(kKeTickCount)); }
// The guest thread id in the running thread's KTHREAD (fs:[0x28]).
uint32_t ThreadId(GuestContext* ctx) { return Read32(Read32(Fs(ctx, 0x28)) + 0x12C); }

// A status other than success is reported with the call site and counted; the run goes on,
// so that the log shows every step that went wrong.
void Check(GuestContext* ctx, uint32_t return_address, uint32_t status, uint32_t expected = 0) {
    if (status == expected) return;
    Write32(kFailures, Read32(kFailures) + 1);
    CallCdecl(ctx, return_address, Read32(kDbgPrint), kFmtFailed, return_address, status);
}

uint32_t TextLength(uint32_t text) {
    uint32_t n = 0;
    while (Read8(text + n) != 0) ++n;
    return n;
}

// NtCreateFile of a drive path with the shared name, attributes and I/O status records.
uint32_t CreateFile(GuestContext* ctx, uint32_t return_address, uint32_t path, uint32_t access,
                    uint32_t disposition, uint32_t options) {
    const uint32_t length = TextLength(path);
    Write16(kName, length);
    Write16(kName + 2, length + 1);
    Write32(kName + 4, path);
    Write32(kAttributes, 0);            // no root directory
    Write32(kAttributes + 4, kName);
    Write32(kAttributes + 8, 0x40);     // case-insensitive
    CallStdcall(ctx, return_address, Read32(kNtCreateFile), kFileHandle, access, kAttributes, kIoStatus, 0,
                0x80 /* normal */, 1 /* share read */, disposition, options);
    return ctx->eax;
}

// Waits with the shared ten-second timeout.
uint32_t WaitHandle(GuestContext* ctx, uint32_t return_address, uint32_t handle) {
    CallStdcall(ctx, return_address, Read32(kNtWaitForSingleObject), handle, 0, kTimeout);
    return ctx->eax;
}

// Spins on a word through the yield point until it is set; false after ten seconds.
bool SpinUntilSet(GuestContext* ctx, uint32_t word, uint32_t counter) {
    const uint32_t give_up = TickCount() + 10000;
    while (Read32(word) == 0) {
        if (S32(TickCount() - give_up) >= 0) return false;
        if (counter) Write32(counter, Read32(counter) + 1);
        YieldCheck(ctx);
    }
    return true;
}

// The pushbuffer, written at the cursor in contiguous memory.
void PushWord(uint32_t word) {
    Write32(Read32(kPushVirtual) + Read32(kPushCursor), word);
    Write32(kPushCursor, Read32(kPushCursor) + 4);
}
void PushMethod(uint32_t method, std::initializer_list<uint32_t> data, bool non_increasing = false) {
    PushWord((non_increasing ? 0x40000000u : 0) | static_cast<uint32_t>(data.size()) << 18 | method);  // subchannel 0
    for (uint32_t d : data) PushWord(d);
}
void WriteRamin(uint32_t offset, uint32_t value) { Write32(kRamin + offset, value); }
void WriteDmaObject(uint32_t instance, uint32_t base, uint32_t limit) {
    WriteRamin(instance, ((base & 0xFFF) << 20) | 0x3D);
    WriteRamin(instance + 4, limit);
    WriteRamin(instance + 8, (base & 0xFFFFF000) | 3);
}
// A vertex program instruction: MOV of input register `input` to output `output`.
void PushProgramMov(uint32_t input, uint32_t output, bool final) {
    PushMethod(0xB00, {0, (1u << 21) | (input << 9) | 0x1B, 2u << 26,
                       (0xFu << 12) | (1u << 11) | (output << 3) | (final ? 1u : 0u)});
}

// The state every frame shares: the 3D object, its DMA contexts, the surface, a
// pass-through vertex program and one combiner stage that outputs the vertex colour.
void PushSetUp() {
    const uint32_t color = Read32(kSurfacePhysical);
    const uint32_t zeta = color + kSurfaceWidth * kSurfaceHeight * 4;
    PushMethod(0x0, {kKelvinHandle});
    for (uint32_t method = 0x184; method <= 0x1A4; method += 4)
        if (method != 0x18C && method != 0x190) PushMethod(method, {kAllMemoryHandle});
    PushMethod(0x200, {kSurfaceWidth << 16, kSurfaceHeight << 16, 0x28, (kSurfaceWidth * 4) << 16 | kSurfaceWidth * 4,
                       color, zeta});
    PushMethod(0x2C0, {(kSurfaceWidth - 1) << 16});
    PushMethod(0x2E0, {(kSurfaceHeight - 1) << 16});
    PushMethod(0x308, {0});            // no culling
    PushMethod(0x30C, {0});            // no depth test
    PushMethod(0x304, {0});            // no blending
    PushMethod(0x358, {0x01010101});  // all channels written
    for (uint32_t i = 0; i < 16; ++i) PushMethod(0x1760 + 4 * i, {0x02});  // no arrays
    PushMethod(0x1760 + 4 * 0, {(4 << 4) | 2});  // position: four floats
    PushMethod(0x1760 + 4 * 3, {(4 << 4) | 0});  // diffuse: a colour word
    PushMethod(0x1E94, {2});                     // vertex program
    PushMethod(0x1E9C, {0});
    PushProgramMov(0, 0, false);  // oPos = v0
    PushProgramMov(3, 3, true);   // oD0 = v3
    PushMethod(0x1EA0, {0});
    PushMethod(0x1E60, {1});  // one combiner stage: r0 = diffuse * factor 0, output r0
    PushMethod(0xAC0, {0x04010000});
    PushMethod(0x1E40, {0xC0});
    PushMethod(0x260, {0x14110000});
    PushMethod(0xAA0, {0xC0});
    PushMethod(0x288, {0x0000000C, 0x00000C00});
    PushMethod(0xA60, {0xFFFFFFFF});
}

// One frame from its row of the frame table: clear, the triangle, flip, flip stall,
// then the fence value through the semaphore.
void PushFrame(uint32_t frame) {
    const uint32_t row = kFrameTable + frame * kFrameStride;
    PushMethod(0x1D8C, {0xFFFFFF00, Read32(row)});
    PushMethod(0x1D98, {(kSurfaceWidth - 1) << 16, (kSurfaceHeight - 1) << 16});
    PushMethod(0x1D94, {0xF3});
    PushMethod(0x17FC, {5});  // triangles
    PushWord(0x40000000u | 15u << 18 | 0x1818);
    for (uint32_t i = 0; i < 15; ++i) PushWord(Read32(row + 4 + 4 * i));
    PushMethod(0x17FC, {0});
    PushMethod(0x12C, {0});  // flip
    PushMethod(0x130, {0});  // flip stall
    PushMethod(0x1D6C, {Read32(kSurfacePhysical) + kSurfaceWidth * kSurfaceHeight * 8});
    PushMethod(0x1D70, {frame + 1});
}
}  // namespace
}  // namespace guest

GUEST_EXTERN(0x00011500, seh_test);
GUEST_EXTERN(0x00011700, draw_frames);

// The process start-up routine: starts the main thread and returns.
GUEST_FUNCTION(0x00011000, e2e_boot) {
    CallStdcall(ctx, 0x0001102A, Read32(kPsCreateSystemThreadEx), kMainHandle, 0, 0x4000, 0, kMainThreadId,
                kMainThread, 0, 0, 0, 0);
    Check(ctx, 0x0001102A, ctx->eax);
    CallCdecl(ctx, 0x0001103D, Read32(kDbgPrint), kFmtBoot, Read32(kMainThreadId));
    ctx->eax = 0;
    return Ret(ctx);
}

// stdcall (context): the main thread.
GUEST_FUNCTION(0x00011100, main_thread) {
    Write64(kTimeout, static_cast<uint64_t>(-100000000LL));  // ten seconds, relative
    // The TLS block holds its data address, then the XBE's template.
    const uint32_t tls = Read32(Read32(Fs(ctx, 4)));
    CallCdecl(ctx, 0x00011125, Read32(kDbgPrint), kFmtMainUp, ThreadId(ctx), Read32(tls), Read32(tls + 4));

    // The worker, an event it sets and a semaphore it releases.
    CallStdcall(ctx, 0x00011135, Read32(kNtCreateEvent), kEventHandle, 0, 1, 0);
    Check(ctx, 0x00011135, ctx->eax);
    Write8(kSemaphore, 5);  // a semaphore of count 0, limit 1
    Write8(kSemaphore + 2, 5);
    Write32(kSemaphore + 4, 0);
    Write32(kSemaphore + 8, kSemaphore + 8);
    Write32(kSemaphore + 12, kSemaphore + 8);
    Write32(kSemaphore + 16, 1);
    CallStdcall(ctx, 0x00011160, Read32(kPsCreateSystemThreadEx), kWorkerHandle, 0, 0, 0, kWorkerThreadId,
                kWorkerThread, 0, 0, 0, 0);
    Check(ctx, 0x00011160, ctx->eax);
    Check(ctx, 0x0001116A, WaitHandle(ctx, 0x0001116A, Read32(kEventHandle)));
    CallStdcall(ctx, 0x00011180, Read32(kKeWaitForSingleObject), kSemaphore, 0, 0, 0, kTimeout);
    Check(ctx, 0x00011180, ctx->eax);
    Check(ctx, 0x00011188, Read32(kSemaphore + 4));  // the wait took the count

    // Tell the worker, then spin until it sets the flag: only the yield point lets it run.
    Write32(kSpinning, 1);
    if (!SpinUntilSet(ctx, kFlag, kSpins)) Check(ctx, 0x000111A0, 0x102);
    Check(ctx, 0x000111AA, WaitHandle(ctx, 0x000111AA, Read32(kWorkerHandle)));  // the worker has ended
    CallCdecl(ctx, 0x000111C0, Read32(kDbgPrint), kFmtHandoff, ThreadId(ctx), Read32(kWorkerThreadId),
              Read32(kSpins));
    CallStdcall(ctx, 0x000111C8, Read32(kNtClose), Read32(kWorkerHandle));
    CallStdcall(ctx, 0x000111D0, Read32(kNtClose), Read32(kEventHandle));

    // A structured exception raised and taken by the guest's own handler.
    Call(ctx, 0x000111D5, seh_test);
    Check(ctx, 0x000111D5, ctx->eax, 1);
    CallCdecl(ctx, 0x000111F0, Read32(kDbgPrint), kFmtCaught, kRaisedCode, Read32(kHandlerCalls));

    Call(ctx, 0x000111F5, draw_frames);
    Check(ctx, 0x000111F5, ctx->eax, kFrameCount);
    CallCdecl(ctx, 0x00011210, Read32(kDbgPrint), kFmtFrames, ctx->eax, Read32(kFirstFrameMs));
    CallCdecl(ctx, 0x00011230, Read32(kDbgPrint), kFmtVblank, Read32(kIsrCount), Read32(kIsrThread),
              Read32(kDpcCount));
    CallCdecl(ctx, 0x00011240, Read32(kDbgPrint), kFmtDone);
    CallStdcall(ctx, 0x0001124A, Read32(kHalReturnToFirmware), 1);
    Unreachable(ctx, 0x0001124A);
}

// stdcall (context): the worker. Reads the disc file, saves it on the hard disk,
// then hands the turn back.
GUEST_FUNCTION(0x00011300, worker_thread) {
    // The disc file, asked for in capitals.
    Check(ctx, 0x00011320, CreateFile(ctx, 0x00011320, kTextDiscFile, 0x80100000, 1, 0x40));
    CallStdcall(ctx, 0x00011340, Read32(kNtReadFile), Read32(kFileHandle), 0, 0, 0, kIoStatus, kReadBuffer, 0xFF, 0);
    Check(ctx, 0x00011340, ctx->eax);
    Write32(kReadCount, Read32(kIoStatus + 4));
    CallStdcall(ctx, 0x00011348, Read32(kNtClose), Read32(kFileHandle));
    CallCdecl(ctx, 0x00011360, Read32(kDbgPrint), kFmtRead, Read32(kReadCount), kReadBuffer);

    // E:\save (open-if, a folder), then E:\save\test.dat (overwrite-if) with the prefix and the text.
    Check(ctx, 0x00011380, CreateFile(ctx, 0x00011380, kTextSaveFolder, 0x80100000, 3, 0x1));
    CallStdcall(ctx, 0x00011388, Read32(kNtClose), Read32(kFileHandle));
    Check(ctx, 0x000113A0, CreateFile(ctx, 0x000113A0, kTextSaveFile, 0xC0100000, 5, 0x40));
    const uint32_t prefix = TextLength(kTextSavePrefix);
    for (uint32_t i = 0; i < prefix; ++i) Write8(kWriteBuffer + i, Read8(kTextSavePrefix + i));
    for (uint32_t i = 0; i < Read32(kReadCount); ++i) Write8(kWriteBuffer + prefix + i, Read8(kReadBuffer + i));
    CallStdcall(ctx, 0x000113C0, Read32(kNtWriteFile), Read32(kFileHandle), 0, 0, 0, kIoStatus, kWriteBuffer,
                prefix + Read32(kReadCount), 0);
    Check(ctx, 0x000113C0, ctx->eax);
    CallStdcall(ctx, 0x000113C8, Read32(kNtClose), Read32(kFileHandle));
    CallCdecl(ctx, 0x000113E0, Read32(kDbgPrint), kFmtSaved, Read32(kIoStatus + 4), kTextSaveFile);

    // Release the semaphore (the kernel exports no release: the count is the signal
    // state, and setting the event right after wakes every waiter to test it again).
    Write32(kSemaphore + 4, Read32(kSemaphore + 4) + 1);
    CallStdcall(ctx, 0x000113F0, Read32(kNtSetEvent), Read32(kEventHandle), 0);
    Check(ctx, 0x000113F0, ctx->eax);
    // Spin until the main thread spins in turn, then end its spin.
    if (!SpinUntilSet(ctx, kSpinning, 0)) Check(ctx, 0x00011400, 0x102);
    Write32(kFlag, 1);
    ctx->eax = 0;
    return Ret(ctx, 4);
}

// A function with a try block: the guest compiler's frame (ebp-0x10 registration,
// ebp-0x18 saved esp, ebp-4 try level), an exception record among the locals, and
// RtlRaiseException inside the try. Returns 1 when the except block ran.
namespace guest {
static void seh_test_code(GuestContext* ctx, int entry) {
    if (entry == 1) goto except_block;
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    Push(ctx, 0xFFFFFFFFu);
    Push(ctx, kScopeTable);
    Push(ctx, kSehHandler);
    Push(ctx, Read32(Fs(ctx, 0)));
    Write32(Fs(ctx, 0), ctx->esp);
    ctx->esp -= 0x60;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Write32(ctx->ebp - 0x18, ctx->esp);
    SetTryState(ctx, 0);
    // The record at ebp-0x70: code, flags, no chained record, address, one parameter.
    ctx->eax = ctx->ebp - 0x70;
    Write32(ctx->eax, kRaisedCode);
    Write32(ctx->eax + 4, 0);
    Write32(ctx->eax + 8, 0);
    Write32(ctx->eax + 12, kSehTestRaise - 6);
    Write32(ctx->eax + 16, 1);
    Write32(ctx->eax + 20, 0x2E2E);
    CallStdcall(ctx, kSehTestRaise, Read32(kRtlRaiseException), ctx->eax);
    SetTryState(ctx, -1);
    ctx->eax = 0;  // the raise returned: no handler took it
    goto leave;
except_block:  // 0x11580: esp and ebp are the frame's again
    SetTryState(ctx, -1);
    ctx->eax = 1;
leave:
    Write32(Fs(ctx, 0), Read32(ctx->ebp - 0x10));
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx);
}
}  // namespace guest
GUEST_TRY_FUNCTION(0x00011500, seh_test) { seh_test_code(ctx, 0); }
GUEST_ENTRY(0x00011580, seh_test_11580) { seh_test_code(ctx, 1); }

// cdecl (record, registration, context record, dispatcher context): the handler of
// seh_test's frame. It takes the program's own exception code when a try level is
// active: unwinds the registrations above its frame, leaves the try level and
// resumes at the scope entry's except block.
GUEST_FUNCTION(0x000115C0, seh_handler) {
    Write32(kHandlerCalls, Read32(kHandlerCalls) + 1);
    const uint32_t record = Arg(ctx, 0), registration = Arg(ctx, 1);
    const uint32_t level = Read32(registration + 12), scope = Read32(registration + 8);
    if ((Read32(record + 4) & 6) != 0 || Read32(record) != kRaisedCode || level == 0xFFFFFFFFu) {
        ctx->eax = 1;  // continue the search
        return Ret(ctx);
    }
    CallStdcall(ctx, 0x000115F0, Read32(kRtlUnwind), registration, 0x000115F0, record, 0);
    Write32(registration + 12, Read32(scope + 12 * level));
    ThrowGuestResume(ctx, Read32(scope + 12 * level + 8), registration);
}

// stdcall (interrupt, context): the GPU's interrupt routine. Acknowledges the
// vertical blank and queues the DPC.
GUEST_FUNCTION(0x00011600, vblank_isr) {
    ctx->eax = Nv2aMmioRead(kWindow + 0x600100, 4);
    if ((ctx->eax & 1) == 0) {
        ctx->eax = 0;
        return Ret(ctx, 8);
    }
    Nv2aMmioWrite(kWindow + 0x600100, 1, 4);
    Write32(kIsrCount, Read32(kIsrCount) + 1);
    Write32(kIsrThread, ThreadId(ctx));
    CallStdcall(ctx, 0x00011640, Read32(kKeInsertQueueDpc), kDpc, Read32(kIsrCount), 0);
    ctx->eax = 1;
    return Ret(ctx, 8);
}

// stdcall (dpc, context, argument 1, argument 2): sets the vertical-blank event.
GUEST_FUNCTION(0x00011680, vblank_dpc) {
    Write32(kDpcCount, Read32(kDpcCount) + 1);
    CallStdcall(ctx, 0x000116A0, Read32(kKeSetEvent), Read32(kVblankEvent), 0, 0);
    return Ret(ctx, 16);
}

// The graphics part: connects the vertical-blank interrupt, sets up instance memory
// and the FIFO, and draws the frames one pushbuffer kick at a time, each paced by
// the vertical-blank event. Returns the number of frames the GPU finished.
GUEST_FUNCTION(0x00011700, draw_frames) {
    Push(ctx, ctx->ebx);
    CallStdcall(ctx, 0x00011710, Read32(kNtCreateEvent), kVblankEventHandle, 0, 1, 0);
    Check(ctx, 0x00011710, ctx->eax);
    CallStdcall(ctx, 0x00011720, Read32(kObReferenceObjectByHandle), Read32(kVblankEventHandle), 0, kVblankEvent);
    Check(ctx, 0x00011720, ctx->eax);
    CallStdcall(ctx, 0x00011730, Read32(kHalGetInterruptVector), 3, kIrql);
    const uint32_t vector = ctx->eax;
    CallStdcall(ctx, 0x00011740, Read32(kKeInitializeDpc), kDpc, kVblankDpc, 0);
    CallStdcall(ctx, 0x00011750, Read32(kKeInitializeInterrupt), kInterrupt, kVblankIsr, 0, vector, Read8(kIrql), 0,
                0);
    CallStdcall(ctx, 0x00011760, Read32(kKeConnectInterrupt), kInterrupt);
    Check(ctx, 0x00011760, ctx->eax, 1);
    Nv2aMmioWrite(kWindow + 0x600140, 1, 4);  // vertical-blank interrupt enable
    Nv2aMmioWrite(kWindow + 0x000140, 1, 4);  // master enable

    // Pushbuffer and surfaces in contiguous memory.
    CallStdcall(ctx, 0x00011780, Read32(kMmAllocateContiguousMemoryEx), 0x10000, 0, 0x03FFFFFF, 0x1000, 4);
    Write32(kPushVirtual, ctx->eax);
    CallStdcall(ctx, 0x00011788, Read32(kMmGetPhysicalAddress), ctx->eax);
    Write32(kPushPhysical, ctx->eax);
    // Colour, depth, then the fence word the GPU's semaphore writes.
    CallStdcall(ctx, 0x00011790, Read32(kMmAllocateContiguousMemoryEx), kSurfaceWidth * kSurfaceHeight * 8 + 16, 0,
                0x03FFFFFF, 0x1000, 4);
    Write32(kFenceAddress, ctx->eax + kSurfaceWidth * kSurfaceHeight * 8);
    CallStdcall(ctx, 0x00011798, Read32(kMmGetPhysicalAddress), ctx->eax);
    Write32(kSurfacePhysical, ctx->eax);

    // RAMHT with the 3D object and a DMA object over all memory; the pushbuffer's DMA object.
    Nv2aMmioWrite(kWindow + 0x2210, 0x100, 4);  // RAMHT at 0x10000, 4 KB
    WriteDmaObject(kPushDmaInstance, Read32(kPushPhysical), 0xFFFF);
    WriteDmaObject(kAllMemoryDmaInstance, 0, 0x03FFFFFF);
    WriteRamin(kKelvinInstance, 0x97);
    WriteRamin(kRamhtOffset, kKelvinHandle);
    WriteRamin(kRamhtOffset + 4, 0x80000000u | kKelvinInstance / 16);
    WriteRamin(kRamhtOffset + 8, kAllMemoryHandle);
    WriteRamin(kRamhtOffset + 12, 0x80000000u | kAllMemoryDmaInstance / 16);
    Nv2aMmioWrite(kWindow + 0x322C, kPushDmaInstance / 16, 4);

    Write32(kPushCursor, 0);
    PushSetUp();
    for (ctx->ebx = 0; ctx->ebx < kFrameCount; ++ctx->ebx) {
        PushFrame(ctx->ebx);
        Nv2aMmioWrite(kWindow + 0x3240, Read32(kPushCursor), 4);  // put
        // Wait for the GPU to reach the frame's fence, one vertical blank at a time. The
        // first frame compiles its pipelines on the software rasteriser, which took over
        // ten seconds on a loaded machine; the test's own limit for the run is 60 s.
        const uint32_t give_up = TickCount() + 40000;
        while (Read32(Read32(kFenceAddress)) != ctx->ebx + 1 && S32(TickCount() - give_up) < 0) {
            CallStdcall(ctx, 0x00011800, Read32(kKeWaitForSingleObject), Read32(kVblankEvent), 0, 0, 0, kTimeout);
            Check(ctx, 0x00011800, ctx->eax);
            YieldCheck(ctx);
        }
        if (Read32(Read32(kFenceAddress)) != ctx->ebx + 1) break;
        if (ctx->ebx == 0) Write32(kFirstFrameMs, TickCount());
    }
    ctx->eax = ctx->ebx;
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}
