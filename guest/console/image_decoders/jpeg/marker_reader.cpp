// The JPEG decoder's marker layer: the marker-reader record, finding the next marker in
// the byte stream, the loop that reads marker segments up to a scan or the end of the
// image, segments skipped whole, and restart markers between entropy-coded intervals
// with resynchronisation when the expected one is missing.
#include "guest/console/image_decoders/jpeg/jpeg_records.h"

GUEST_EXTERN(0x1c9c7d, jpeg_read_soi);
GUEST_EXTERN(0x1c9d0b, jpeg_read_sof);
GUEST_EXTERN(0x1ca006, jpeg_read_sos);
GUEST_EXTERN(0x1ca66e, jpeg_read_dac);
GUEST_EXTERN(0x1ca7c5, jpeg_read_dht);
GUEST_EXTERN(0x1caa59, jpeg_read_dqt);
GUEST_EXTERN(0x1cac82, jpeg_read_dri);
GUEST_EXTERN(0x1ca2b8, jpeg_read_app0);
GUEST_EXTERN(0x1ca4f4, jpeg_read_app14);
GUEST_EXTERN(0x1cb2bd, jpeg_marker_reader_reset);
GUEST_EXTERN(0x1caf63, jpeg_read_markers);
GUEST_EXTERN(0x1cb150, jpeg_read_restart_marker);
GUEST_EXTERN(0x1cb1ce, jpeg_resync_to_restart_marker);
GUEST_EXTERN(0x1cadf5, jpeg_next_marker);
GUEST_EXTERN(0x1caecc, jpeg_first_marker);
GUEST_EXTERN(0x1cad59, jpeg_skip_marker);

namespace guest {
namespace {

uint32_t MarkerReader(uint32_t cinfo) { return Read32(cinfo + kJdMarkerReader); }
bool ReturnedTrue(const GuestContext* ctx) { return Lo8(ctx->eax) != 0; }

}  // namespace
}  // namespace guest

// cdecl (cinfo): the record from the permanent pool, its methods and segment handlers.
GUEST_FUNCTION(0x1cb2e7, jpeg_marker_reader_init) {
    const uint32_t cinfo = Arg(ctx, 0);
    const uint32_t reader = JpegAllocSmall(ctx, 0x1cb2fa, cinfo, kPoolPermanent, kMarkerReaderBytes);
    Write32(cinfo + kJdMarkerReader, reader);
    Write32(reader + kMrReset, 0x1cb2bd);
    Write32(reader + kMrReadMarkers, 0x1caf63);
    Write32(reader + kMrReadRestart, 0x1cb150);
    Write32(reader + kMrComHandler, 0x1cad59);
    for (uint32_t n = 0; n < 16; ++n) Write32(reader + kMrAppHandlers + 4 * n, 0x1cad59);
    Write32(reader + kMrAppHandlers, 0x1ca2b8);
    Write32(reader + kMrAppHandlers + 4 * 14, 0x1ca4f4);
    CallCdecl(ctx, 0x1cb35f, jpeg_marker_reader_reset, cinfo);
    return Ret(ctx);
}

// cdecl (cinfo): a new stream; the expected restart number stays.
GUEST_FUNCTION(0x1cb2bd, jpeg_marker_reader_reset) {
    const uint32_t cinfo = Arg(ctx, 0);
    const uint32_t reader = MarkerReader(cinfo);
    Write32(cinfo + kJdComponentInfo, 0);
    Write32(cinfo + kJdInputScan, 0);
    Write32(cinfo + kJdUnreadMarker, 0);
    Write8(reader + kMrSawSoi, 0);
    Write8(reader + kMrSawSof, 0);
    Write32(reader + kMrDiscarded, 0);
    return Ret(ctx);
}

// cdecl (cinfo): al = 1 when the stream starts with SOI, which becomes the unread marker.
GUEST_FUNCTION(0x1caecc, jpeg_first_marker) {
    const uint32_t cinfo = Arg(ctx, 0);
    JpegInput in = JpegInputOpen(cinfo);
    uint32_t c1 = 0, c2 = 0;
    if (!JpegTakeByte(ctx, in, 0x1caeea, c1) || !JpegTakeByte(ctx, in, 0x1caf0f, c2)) return JpegReturnBool(ctx, false);
    if (c1 != 0xFF || c2 != 0xD8) JpegError(ctx, 0x1caf45, cinfo, 52, c1, c2);
    Write32(cinfo + kJdUnreadMarker, c2);
    JpegInputSync(in);
    return JpegReturnBool(ctx, true);
}

// cdecl (cinfo): al = 1 with the next marker's code unread; bytes before it are counted
// (fill 0xFF bytes are not) and reported once in warning 112.
GUEST_FUNCTION(0x1cadf5, jpeg_next_marker) {
    const uint32_t cinfo = Arg(ctx, 0);
    const uint32_t reader = MarkerReader(cinfo);
    JpegInput in = JpegInputOpen(cinfo);
    uint32_t c = 0;
    for (;;) {
        if (!JpegTakeByte(ctx, in, 0x1cae1a, c)) return JpegReturnBool(ctx, false);
        while (c != 0xFF) {
            Write32(reader + kMrDiscarded, Read32(reader + kMrDiscarded) + 1);
            JpegInputSync(in);
            if (!JpegTakeByte(ctx, in, 0x1cae47, c)) return JpegReturnBool(ctx, false);
            YieldCheck(ctx);
        }
        do {
            if (!JpegTakeByte(ctx, in, 0x1cae6c, c)) return JpegReturnBool(ctx, false);
            YieldCheck(ctx);
        } while (c == 0xFF);
        if (c != 0) break;
        Write32(reader + kMrDiscarded, Read32(reader + kMrDiscarded) + 2);
        JpegInputSync(in);
        YieldCheck(ctx);
    }
    if (Read32(reader + kMrDiscarded) != 0) {
        JpegEmit(ctx, 0x1caeb0, cinfo, kLevelWarning, 112, Read32(reader + kMrDiscarded), c);
        Write32(reader + kMrDiscarded, 0);
    }
    Write32(cinfo + kJdUnreadMarker, c);
    JpegInputSync(in);
    return JpegReturnBool(ctx, true);
}

// cdecl (cinfo): eax = 0 suspended, 1 a scan header read, 2 the end of the image.
GUEST_FUNCTION(0x1caf63, jpeg_read_markers) {
    const uint32_t cinfo = Arg(ctx, 0);
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    ctx->ebx = cinfo;  // the DHT and DQT parsers take it here
    ctx->esi = cinfo;  // the others here
    uint32_t result = 0;
    auto read_sof = [&](uint32_t ret, uint32_t progressive, uint32_t arithmetic) {
        ctx->ecx = progressive;
        CallCdecl(ctx, ret, jpeg_read_sof, arithmetic);
    };
    for (;;) {
        if (Read32(cinfo + kJdUnreadMarker) == 0) {
            if (Read8(MarkerReader(cinfo) + kMrSawSoi) == 0)
                CallCdecl(ctx, 0x1caf8d, jpeg_first_marker, cinfo);
            else
                CallCdecl(ctx, 0x1caf96, jpeg_next_marker, cinfo);
            if (!ReturnedTrue(ctx)) break;
        }
        const uint32_t marker = Read32(cinfo + kJdUnreadMarker);
        bool parsed = true;  // the handler's al
        auto handled = [&] { parsed = ReturnedTrue(ctx); };
        switch (marker) {
        case 0xD8: Call(ctx, 0x1cafc4, jpeg_read_soi), handled(); break;
        case 0xC0:
        case 0xC1: read_sof(0x1cafd3, 0, 0), handled(); break;
        case 0xC2: read_sof(0x1cafe2, 1, 0), handled(); break;
        case 0xC9: read_sof(0x1caff1, 0, 1), handled(); break;
        case 0xCA: read_sof(0x1cb000, 1, 1), handled(); break;
        case 0xC3:
        case 0xC5:
        case 0xC6:
        case 0xC7:
        case 0xC8:
        case 0xCB:
        case 0xCD:
        case 0xCE:
        case 0xCF: JpegError(ctx, 0x1cb01c, cinfo, 59, marker);
        case 0xDA:
            Call(ctx, 0x1cb026, jpeg_read_sos);
            handled();
            if (parsed) {
                Write32(cinfo + kJdUnreadMarker, 0);
                result = 1;
                goto done;
            }
            break;
        case 0xD9:
            JpegEmit(ctx, 0x1cb04a, cinfo, 1, 84);
            Write32(cinfo + kJdUnreadMarker, 0);
            result = 2;
            goto done;
        case 0xCC: Call(ctx, 0x1cb05e, jpeg_read_dac), handled(); break;
        case 0xC4: Call(ctx, 0x1cb065, jpeg_read_dht), handled(); break;
        case 0xDB: Call(ctx, 0x1cb06c, jpeg_read_dqt), handled(); break;
        case 0xDD: CallCdecl(ctx, 0x1cb074, jpeg_read_dri, cinfo), handled(); break;
        case 0xFE: CallCdecl(ctx, 0x1cb0a5, Read32(MarkerReader(cinfo) + kMrComHandler), cinfo), handled(); break;
        case 0xD0:
        case 0xD1:
        case 0xD2:
        case 0xD3:
        case 0xD4:
        case 0xD5:
        case 0xD6:
        case 0xD7:
        case 0x01: JpegEmit(ctx, 0x1cb0ce, cinfo, 1, 91, marker); break;
        case 0xDC: CallCdecl(ctx, 0x1cb0d9, jpeg_skip_marker, cinfo), handled(); break;
        default:
            if (marker >= 0xE0 && marker <= 0xEF) {
                CallCdecl(ctx, 0x1cb08e, Read32(MarkerReader(cinfo) + kMrAppHandlers + 4 * (marker - 0xE0)), cinfo);
                handled();
                break;
            }
            JpegError(ctx, 0x1cb0f5, cinfo, 67, marker);
        }
        if (!parsed) break;  // suspended: the same segment again on the next call
        Write32(cinfo + kJdUnreadMarker, 0);
        YieldCheck(ctx);
    }
done:
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->eax = result;
    return Ret(ctx);
}

// cdecl (cinfo): a segment whose content is not used, skipped whole after its length.
GUEST_FUNCTION(0x1cad59, jpeg_skip_marker) {
    const uint32_t cinfo = Arg(ctx, 0);
    JpegInput in = JpegInputOpen(cinfo);
    uint32_t length = 0;
    if (!JpegTake16(ctx, in, 0x1cad78, length)) return JpegReturnBool(ctx, false);
    JpegEmit(ctx, 0x1cadd0, cinfo, 1, 90, Read32(cinfo + kJdUnreadMarker), length);
    JpegInputSync(in);
    JpegSkipInput(ctx, 0x1cadee, cinfo, length - 2);
    return JpegReturnBool(ctx, true);
}

// cdecl (cinfo): at the end of a restart interval; al = 0 when suspended.
GUEST_FUNCTION(0x1cb150, jpeg_read_restart_marker) {
    const uint32_t cinfo = Arg(ctx, 0);
    const uint32_t reader = MarkerReader(cinfo);
    if (Read32(cinfo + kJdUnreadMarker) == 0) {
        CallCdecl(ctx, 0x1cb168, jpeg_next_marker, cinfo);
        if (!ReturnedTrue(ctx)) return JpegReturnBool(ctx, false);
    }
    const uint32_t expected = Read32(reader + kMrNextRestart);
    if (Read32(cinfo + kJdUnreadMarker) == 0xD0 + expected) {
        JpegEmit(ctx, 0x1cb192, cinfo, 3, 97, expected);
        Write32(cinfo + kJdUnreadMarker, 0);
    } else {
        CallCdecl(ctx, 0x1cb1af, Read32(Read32(cinfo + kJdSource) + kSrcResync), cinfo, expected);
        if (!ReturnedTrue(ctx)) return JpegReturnBool(ctx, false);
    }
    Write32(reader + kMrNextRestart, (Read32(reader + kMrNextRestart) + 1) & 7);
    return JpegReturnBool(ctx, true);
}

// cdecl (cinfo, expected restart number): the source's resync method. Discards a marker
// near enough to the expected one, reads on past garbage and earlier restart markers,
// and leaves a later or non-restart marker unread for the entropy decoder.
GUEST_FUNCTION(0x1cb1ce, jpeg_resync_to_restart_marker) {
    const uint32_t cinfo = Arg(ctx, 0), desired = Arg(ctx, 1);
    uint32_t marker = Read32(cinfo + kJdUnreadMarker);
    JpegEmit(ctx, 0x1cb1f2, cinfo, kLevelWarning, 117, marker, desired);
    for (;;) {
        uint32_t action = 1;
        if (S32(marker) < 0xC0) {
            action = 2;
        } else if (S32(marker) < 0xD0 || S32(marker) > 0xD7) {
            action = 3;
        } else if (marker == 0xD0 + ((desired + 1) & 7) || marker == 0xD0 + ((desired + 2) & 7)) {
            action = 3;
        } else if (marker == 0xD0 + ((desired - 1) & 7) || marker == 0xD0 + ((desired - 2) & 7)) {
            action = 2;
        }
        JpegEmit(ctx, 0x1cb26a, cinfo, 4, 96, marker, action);
        if (action == 1) {
            Write32(cinfo + kJdUnreadMarker, 0);
            return JpegReturnBool(ctx, true);
        }
        if (action == 3) return JpegReturnBool(ctx, true);
        CallCdecl(ctx, 0x1cb293, jpeg_next_marker, cinfo);
        if (!ReturnedTrue(ctx)) return JpegReturnBool(ctx, false);
        marker = Read32(cinfo + kJdUnreadMarker);
        YieldCheck(ctx);
    }
}
