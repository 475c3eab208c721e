// The JPEG decoder's standard error-manager methods: the error exit that ends the
// program, the filter that decides by trace level which messages are output, the output
// routine, message formatting from the message tables and the reset for a new stream.
// Every method reaches the others through the record, so a replacement is honoured.
#include "guest/console/image_decoders/jpeg/jpeg_records.h"

GUEST_EXTERN(0x190276, crt_sprintf);
GUEST_EXTERN(0x1cf72d, jpeg_destroy_object);
GUEST_EXTERN(0x190bef, crt_exit);

constexpr uint32_t kOutputBufferBytes = 200;

// cdecl (cinfo): never returns.
GUEST_FUNCTION(0x1cb364, jpeg_error_exit) {
    const uint32_t cinfo = Arg(ctx, 0);
    CallCdecl(ctx, 0x1cb36f, Read32(Read32(cinfo + kJdError) + kErrOutput), cinfo);
    CallCdecl(ctx, 0x1cb375, jpeg_destroy_object, cinfo);
    CallCdecl(ctx, 0x1cb37c, crt_exit, 1u);
    Unreachable(ctx, 0x1cb37c);
}

// cdecl (cinfo): formats the message into a buffer of its own frame and drops it.
GUEST_FUNCTION(0x1cb37f, jpeg_output_message) {
    const uint32_t cinfo = Arg(ctx, 0);
    ctx->esp -= kOutputBufferBytes;
    const uint32_t buffer = ctx->esp;
    CallCdecl(ctx, 0x1cb397, Read32(Read32(cinfo + kJdError) + kErrFormat), cinfo, buffer);
    ctx->esp += kOutputBufferBytes;
    return Ret(ctx);
}

// cdecl (cinfo, level): warnings (level < 0) are all counted, only the first output unless
// tracing is at 3 or more; trace messages are output up to the trace level.
GUEST_FUNCTION(0x1cb39c, jpeg_emit_message) {
    const uint32_t cinfo = Arg(ctx, 0), level = Arg(ctx, 1);
    const uint32_t err = Read32(cinfo + kJdError);
    const int32_t trace = S32(Read32(err + kErrTraceLevel));
    if (S32(level) < 0) {
        if (Read32(err + kErrWarnings) == 0 || trace >= 3) CallCdecl(ctx, 0x1cb3b8, Read32(err + kErrOutput), cinfo);
        Write32(err + kErrWarnings, Read32(err + kErrWarnings) + 1);
    } else if (trace >= S32(level)) {
        CallCdecl(ctx, 0x1cb3c9, Read32(err + kErrOutput), cinfo);
    }
    return Ret(ctx);
}

// cdecl (cinfo, buffer): the text of the message code, formatted with its parameters.
GUEST_FUNCTION(0x1cb3cd, jpeg_format_message) {
    const uint32_t cinfo = Arg(ctx, 0), buffer = Arg(ctx, 1);
    const uint32_t err = Read32(cinfo + kJdError);
    const uint32_t code = Read32(err + kErrCode);
    uint32_t text = 0;
    if (S32(code) > 0 && S32(code) <= S32(Read32(err + kErrLastCode))) {
        text = Read32(Read32(err + kErrTable) + 4 * code);
    } else if (Read32(err + kErrAddonTable) != 0 && S32(code) >= S32(Read32(err + kErrFirstAddon)) &&
               S32(code) <= S32(Read32(err + kErrLastAddon))) {
        text = Read32(Read32(err + kErrAddonTable) + 4 * (code - Read32(err + kErrFirstAddon)));
    }
    if (text == 0) {
        Write32(err + kErrParams, code);
        text = Read32(Read32(err + kErrTable));
    }
    // The first % decides: followed by s, one string parameter; otherwise integers.
    bool string_parameter = false;
    for (uint32_t p = text; Read8(p) != 0; ++p) {
        if (Read8(p) == '%') {
            string_parameter = Read8(p + 1) == 's';
            break;
        }
        YieldCheck(ctx);
    }
    if (string_parameter) {
        CallCdecl(ctx, 0x1cb436, crt_sprintf, buffer, text, err + kErrParams);
    } else {
        const uint32_t p = err + kErrParams;
        CallCdecl(ctx, 0x1cb45f, crt_sprintf, buffer, text, Read32(p), Read32(p + 4), Read32(p + 8), Read32(p + 12),
                  Read32(p + 16), Read32(p + 20), Read32(p + 24), Read32(p + 28));
    }
    return Ret(ctx);
}

// cdecl (cinfo): warning count and message code cleared; the trace level stays.
GUEST_FUNCTION(0x1cb464, jpeg_reset_error_state) {
    const uint32_t err = Read32(Arg(ctx, 0) + kJdError);
    Write32(err + kErrWarnings, 0);
    Write32(err + kErrCode, 0);
    return Ret(ctx);
}
