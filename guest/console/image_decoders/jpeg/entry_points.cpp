// The JPEG decoder's entry points: error-record defaults, create, read header, begin,
// read scan lines, end and free. Each checks and advances the global state and reports
// misuse through the error record.
#include "guest/console/image_decoders/jpeg/jpeg_records.h"

// Takes one decompression record through create, header read, begin, scan lines and end. The state
// word in the record ties the calls together: apart from create and free, each entry point checks
// it first and raises message 18, with the state found, when called out of turn. The work itself
// is done through method pointers held by the record's controllers. Where one of them reports 0
// for suspended, the state is left so that the same call can be made again.
GUEST_EXTERN(0x1cf657, jpeg_memory_manager_init);
GUEST_EXTERN(0x1cf70b, jpeg_abort_object);
GUEST_EXTERN(0x1cf72d, jpeg_destroy_object);
GUEST_EXTERN(0x1ceca1, jpeg_input_controller_init);
GUEST_EXTERN(0x1cfd4a, jpeg_master_init);
GUEST_EXTERN(0x1cb2e7, jpeg_marker_reader_init);
GUEST_EXTERN(0x1ce797, jpeg_cpu_has_mmx);
GUEST_EXTERN(0x1c98eb, jpeg_consume_input);
GUEST_EXTERN(0x1c9a8f, jpeg_output_pass_setup);

namespace guest {
namespace {

constexpr uint32_t kMmxFlag = 0x2bf8d4;  // 2: not probed yet
// Codes 1 to 119 index this table; the formatter uses entry 0 for a code that gives no text.
constexpr uint32_t kMessageTable = 0x1db230, kLastMessage = 119;

}  // namespace
}  // namespace guest

// cdecl (error record): eax = the record, with the standard methods and settings.
GUEST_FUNCTION(0x1cb475, jpeg_error_record_defaults) {
    const uint32_t err = Arg(ctx, 0);
    // Guest addresses of the methods in error_manager.cpp. A caller with its own exit or output
    // routine must store it after this call, which overwrites all five.
    Write32(err + kErrExit, 0x1cb364);
    Write32(err + kErrEmit, 0x1cb39c);
    Write32(err + kErrOutput, 0x1cb37f);
    Write32(err + kErrFormat, 0x1cb3cd);
    Write32(err + kErrReset, 0x1cb464);
    // At level 0 a trace message of level 1 is dropped, while the first warning is still output.
    Write32(err + kErrTraceLevel, 0);
    Write32(err + kErrWarnings, 0);
    Write32(err + kErrCode, 0);
    Write32(err + kErrTable, kMessageTable);
    Write32(err + kErrLastCode, kLastMessage);
    Write32(err + kErrAddonTable, 0);
    Write32(err + kErrFirstAddon, 0);
    Write32(err + kErrLastAddon, 0);
    ctx->eax = err;
    return Ret(ctx);
}

// cdecl (record with its error record set, version, record size).
GUEST_FUNCTION(0x1c96b3, jpeg_decompress_create) {
    const uint32_t cinfo = Arg(ctx, 0), version = Arg(ctx, 1), size = Arg(ctx, 2);
    // Cleared ahead of the checks because the standard error exit destroys the record, and destroy
    // must not follow whatever pointer the caller's storage held.
    Write32(cinfo + kJdMemory, 0);
    if (version != kJpegVersion) JpegError(ctx, 0x1c96dc, cinfo, 10, kJpegVersion, version);
    // The clearing loop below writes kJpegRecordBytes whatever the caller allocated, so a
    // different size has to be caught first.
    if (size != kJpegRecordBytes) JpegError(ctx, 0x1c96fa, cinfo, 19, kJpegRecordBytes, size);
    // The error record pointer is the one field kept from the caller; anything else set before
    // create is lost.
    const uint32_t err = Read32(cinfo + kJdError);
    for (uint32_t i = 0; i < kJpegRecordBytes; i += 4) Write32(cinfo + i, 0);
    Write32(cinfo + kJdError, err);
    Write8(cinfo + kJdIsDecompressor, 1);
    // Must precede the input controller's set-up, which allocates from the permanent pool.
    CallCdecl(ctx, 0x1c971c, jpeg_memory_manager_init, cinfo);
    Write32(cinfo + kJdProgress, 0);
    Write32(cinfo + kJdSource, 0);
    for (uint32_t i = 0; i < 4; ++i) Write32(cinfo + kJdQuantTables + 4 * i, 0);
    for (uint32_t i = 0; i < 8; ++i) Write32(cinfo + kJdDcTables + 4 * i, 0);
    CallCdecl(ctx, 0x1c9743, jpeg_marker_reader_init, cinfo);
    CallCdecl(ctx, 0x1c974a, jpeg_input_controller_init, cinfo);
    // The flag is shared by all records, so once a probe's answer is stored later creates skip the
    // probe.
    if (Read8(kMmxFlag) == 2) {
        Call(ctx, 0x1c975e, jpeg_cpu_has_mmx);
        Write8(kMmxFlag, Lo8(ctx->eax));
    }
    Write32(cinfo + kJdState, kStateStart);
    return Ret(ctx);
}

// cdecl (record, require image): eax = 1 header read, 2 tables only, 0 suspended.
GUEST_FUNCTION(0x1c9a2c, jpeg_header_read) {
    const uint32_t cinfo = Arg(ctx, 0), require_image = Lo8(Arg(ctx, 1));
    const uint32_t state = Read32(cinfo + kJdState);
    // In-header is accepted too, since a suspended header read leaves the record there.
    if (state != kStateStart && state != kStateInHeader) JpegError(ctx, 0x1c9a4d, cinfo, 18, state);
    CallCdecl(ctx, 0x1c9a55, jpeg_consume_input, cinfo);
    // The image ended before any scan. The abort readies the record for another stream, and eax is
    // set again because that call may change it.
    if (ctx->eax == 2) {
        if (require_image != 0) JpegError(ctx, 0x1c9a79, cinfo, 50);
        CallCdecl(ctx, 0x1c9a83, jpeg_abort_object, cinfo);
        ctx->eax = 2;
    }
    return Ret(ctx);
}

// cdecl (record): al = 1 ready (for scan lines, or in buffered-image mode at state 207),
// 0 suspended.
GUEST_FUNCTION(0x1c9bbc, jpeg_decompress_begin) {
    const uint32_t cinfo = Arg(ctx, 0);
    // The state is read afresh at each test, so a first call runs on from ready through preload to
    // the output pass, while a repeated call resumes where it was suspended without a second
    // master set-up.
    if (Read32(cinfo + kJdState) == kStateReady) {
        CallCdecl(ctx, 0x1c9bd1, jpeg_master_init, cinfo);
        if (Read8(cinfo + kJdBufferedImage) != 0) {
            Write32(cinfo + kJdState, kStateBuffered);
            return JpegReturnBool(ctx, true);
        }
        Write32(cinfo + kJdState, kStatePreload);
    }
    if (Read32(cinfo + kJdState) == kStatePreload) {
        if (Read8(Read32(cinfo + kJdInputController) + kInMultiScan) != 0) {
            for (;;) {
                const uint32_t progress = Read32(cinfo + kJdProgress);
                if (progress != 0) CallCdecl(ctx, 0x1c9c0a, Read32(progress + kProgressMonitor), cinfo);
                CallCdecl(ctx, 0x1c9c16, Read32(Read32(cinfo + kJdInputController) + kInConsume), cinfo);
                const uint32_t r = ctx->eax;
                // The state stays at preload, so the next begin comes back into this loop.
                if (r == 0) return JpegReturnBool(ctx, false);
                if (r == 2) break;
                if (progress != 0 && (r == 1 || r == 3)) {
                    const uint32_t counter = Read32(progress + kProgressCounter) + 1;
                    Write32(progress + kProgressCounter, counter);
                    // The limit is only an estimate and grows by one scan's rows when reached:
                    // with limit 30 and 10 rows a scan, step 30 makes it 40.
                    if (S32(counter) >= S32(Read32(progress + kProgressLimit)))
                        Write32(progress + kProgressLimit, Read32(progress + kProgressLimit) + Read32(cinfo + kJdImcuRows));
                }
                YieldCheck(ctx);
            }
        }
        Write32(cinfo + kJdOutputScan, Read32(cinfo + kJdInputScan));
    } else if (Read32(cinfo + kJdState) != kStatePrescan) {
        // Prescan passes without error: it is the state left by a begin suspended in a dummy pass.
        JpegError(ctx, 0x1c9c5e, cinfo, 18, Read32(cinfo + kJdState));
    }
    // The set-up takes the record in esi, and its al becomes this function's result.
    Push(ctx, ctx->esi);
    ctx->esi = cinfo;
    Call(ctx, 0x1c9c6f, jpeg_output_pass_setup);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// cdecl (record, row pointers, maximum rows): eax = rows delivered.
GUEST_FUNCTION(0x1c9b38, jpeg_scanlines_read) {
    const uint32_t cinfo = Arg(ctx, 0), rows = Arg(ctx, 1), maximum = Arg(ctx, 2);
    if (Read32(cinfo + kJdState) != kStateScanning) JpegError(ctx, 0x1c9b58, cinfo, 18, Read32(cinfo + kJdState));
    // Reading past the last row gives a warning and 0 rows, not an error.
    if (Read32(cinfo + kJdOutputScanline) >= Read32(cinfo + kJdOutputHeight)) {
        JpegEmit(ctx, 0x1c9b73, cinfo, kLevelWarning, 119);
        ctx->eax = 0;
        return Ret(ctx);
    }
    const uint32_t progress = Read32(cinfo + kJdProgress);
    if (progress != 0) {
        Write32(progress + kProgressCounter, Read32(cinfo + kJdOutputScanline));
        Write32(progress + kProgressLimit, Read32(cinfo + kJdOutputHeight));
        CallCdecl(ctx, 0x1c9b93, Read32(progress + kProgressMonitor), cinfo);
    }
    // The main controller counts through a guest address, so the counter lives on the guest stack.
    // With a maximum of 4 and one row left, 1 is popped.
    Push(ctx, 0);  // the row counter
    const uint32_t counter = ctx->esp;
    CallCdecl(ctx, 0x1c9ba9, Read32(Read32(cinfo + kJdMain) + kMainProcessData), cinfo, rows, counter, maximum);
    ctx->eax = Pop(ctx);
    Write32(cinfo + kJdOutputScanline, Read32(cinfo + kJdOutputScanline) + ctx->eax);
    return Ret(ctx);
}

// cdecl (record): al = 1 done, 0 suspended.
GUEST_FUNCTION(0x1c9985, jpeg_decompress_end) {
    const uint32_t cinfo = Arg(ctx, 0);
    const uint32_t state = Read32(cinfo + kJdState);
    if ((state == kStateScanning || state == kStateRawOk) && Read8(cinfo + kJdBufferedImage) == 0) {
        // Ending early is an error: 479 rows read of 480 raises message 66.
        if (Read32(cinfo + kJdOutputScanline) < Read32(cinfo + kJdOutputHeight)) JpegError(ctx, 0x1c99b6, cinfo, 66);
        CallCdecl(ctx, 0x1c99c2, Read32(Read32(cinfo + kJdMaster) + kMasterFinish), cinfo);
        Write32(cinfo + kJdState, kStateStopping);
    } else if (state == kStateBuffered) {
        Write32(cinfo + kJdState, kStateStopping);
    } else if (state != kStateStopping) {
        // Stopping is accepted because a suspended end is called again in that state.
        JpegError(ctx, 0x1c99ef, cinfo, 18, state);
    }
    // With a host decoder open, the first consume sets this flag and the loop ends.
    while (Read8(Read32(cinfo + kJdInputController) + kInEoiReached) == 0) {
        CallCdecl(ctx, 0x1c9a06, Read32(Read32(cinfo + kJdInputController) + kInConsume), cinfo);
        if (ctx->eax == 0) return JpegReturnBool(ctx, false);
        YieldCheck(ctx);
    }
    CallCdecl(ctx, 0x1c9a19, Read32(Read32(cinfo + kJdSource) + kSrcTerm), cinfo);
    // Frees the image pool, which holds the master and main controllers, so it comes after their
    // last use.
    CallCdecl(ctx, 0x1c9a21, jpeg_abort_object, cinfo);
    return JpegReturnBool(ctx, true);
}

// cdecl (record): everything the library holds is released.
GUEST_FUNCTION(0x1c9773, jpeg_decompress_free) { return TailCall(ctx, jpeg_destroy_object); }
