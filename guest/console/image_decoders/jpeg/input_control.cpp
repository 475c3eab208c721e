// The JPEG decoder's control layer over its global states: input consumption, the
// default parameters chosen once the first scan is reached (colour spaces by component
// count, JFIF and Adobe segments and component identifiers), and the output-pass set-up
// that runs any dummy passes before the caller reads scan lines.
#include "guest/console/image_decoders/jpeg/jpeg_records.h"

// Brings a record from its start state to ready, and later from begin to scan lines. Consume input
// starts the source, reads markers up to the first scan and has the defaults derived from them
// before it marks the record ready. Output-pass set-up then uses the master and main controllers
// that begin has installed. Both helper routines take the record in esi, so their callers save and
// restore that register.
GUEST_EXTERN(0x1c9778, jpeg_default_decompress_params);

namespace guest {
namespace {

constexpr uint32_t kGrey = 1, kRgb = 2, kYCbCr = 3, kCmyk = 4, kYcck = 5;

// The evidence is tried in a fixed order: a JFIF segment settles the matter even beside an Adobe
// one, then the Adobe transform, then the component identifiers. Doubtful cases end as YCbCr.
uint32_t ThreeComponentSpace(GuestContext* ctx, uint32_t cinfo) {
    if (Read8(cinfo + kJdJfifSeen) != 0) return kYCbCr;
    if (Read8(cinfo + kJdAdobeSeen) != 0) {
        const uint32_t transform = Read8(cinfo + kJdAdobeTransform);
        if (transform == 0) return kRgb;
        if (transform == 1) return kYCbCr;
        // A transform of 2, valid for four components, lands here when there are three.
        JpegEmit(ctx, 0x1c97ed, cinfo, kLevelWarning, 110, transform);
        return kYCbCr;
    }
    const uint32_t info = Read32(cinfo + kJdComponentInfo);
    const uint32_t i0 = Read32(info + kCiIdentifier), i1 = Read32(info + kComponentBytes + kCiIdentifier),
                   i2 = Read32(info + 2 * kComponentBytes + kCiIdentifier);
    if (i0 == 1 && i1 == 2 && i2 == 3) return kYCbCr;
    // The ASCII letters R, G and B.
    if (i0 == 82 && i1 == 71 && i2 == 66) return kRgb;
    // Level 1 is a trace message, silent at the default trace level. Identifiers 0, 1, 2 come this
    // way and are taken as YCbCr.
    JpegEmit(ctx, 0x1c9842, cinfo, 1, 107, i0, i1, i2);
    return kYCbCr;
}

}  // namespace
}  // namespace guest

// cdecl (cinfo): eax = 0 suspended, 1 a scan reached, 2 the end of the image; in the
// later states whatever the input controller's consume-input gives.
GUEST_FUNCTION(0x1c98eb, jpeg_consume_input) {
    const uint32_t cinfo = Arg(ctx, 0);
    const uint32_t state = Read32(cinfo + kJdState);
    const uint32_t controller = Read32(cinfo + kJdInputController);
    if (state == kStateStart || state == kStateInHeader) {
        // Done once per stream. A call repeated after suspension arrives in the in-header state
        // and skips it, as another reset would put the marker reader back to its beginning.
        if (state == kStateStart) {
            CallCdecl(ctx, 0x1c9911, Read32(controller + kInReset), cinfo);
            CallCdecl(ctx, 0x1c991b, Read32(Read32(cinfo + kJdSource) + kSrcInit), cinfo);
            Write32(cinfo + kJdState, kStateInHeader);
        }
        CallCdecl(ctx, 0x1c9929, Read32(Read32(cinfo + kJdInputController) + kInConsume), cinfo);
        // Component count and segments are known only now. The results 0 and 2 leave the state
        // in-header and the defaults unset.
        if (ctx->eax == 1) {
            // Held because the defaults routine may emit warnings, whose calls can change eax.
            const uint32_t result = ctx->eax;
            Push(ctx, ctx->esi);
            ctx->esi = cinfo;
            Call(ctx, 0x1c9937, jpeg_default_decompress_params);
            ctx->esi = Pop(ctx);
            Write32(cinfo + kJdState, kStateReady);
            ctx->eax = result;
        }
        return Ret(ctx);
    }
    // Nothing is consumed while ready; the record waits for begin to move it on.
    if (state == kStateReady) {
        ctx->eax = 1;
        return Ret(ctx);
    }
    if ((state >= kStatePreload && state <= 208) || state == kStateStopping) {
        CallCdecl(ctx, 0x1c9960, Read32(controller + kInConsume), cinfo);
        return Ret(ctx);
    }
    JpegError(ctx, 0x1c9980, cinfo, 18, state);
}

// cinfo in esi: colour spaces and every decompression parameter to its default.
GUEST_FUNCTION(0x1c9778, jpeg_default_decompress_params) {
    const uint32_t cinfo = ctx->esi;
    uint32_t space = 0, out = 0;
    switch (Read32(cinfo + kJdComponents)) {
    case 1:
        space = out = kGrey;
        break;
    case 3:
        space = ThreeComponentSpace(ctx, cinfo);
        out = kRgb;
        break;
    case 4:
        out = kCmyk;
        space = kCmyk;
        // Without an Adobe segment four components are CMYK. Transform 2 means YCCK, and an
        // unknown one such as 1 warns and is taken as YCCK too. The output stays CMYK in each
        // case.
        if (Read8(cinfo + kJdAdobeSeen) != 0) {
            const uint32_t transform = Read8(cinfo + kJdAdobeTransform);
            if (transform == 0) {
                space = kCmyk;
            } else if (transform == 2) {
                space = kYcck;
            } else {
                JpegEmit(ctx, 0x1c9881, cinfo, kLevelWarning, 110, transform);
                space = kYcck;
            }
        }
        break;
    // Other counts, such as 2, leave both spaces at 0, the library's unknown.
    default: break;
    }
    Write32(cinfo + kJdColorSpace, space);
    Write32(cinfo + kJdOutColorSpace, out);
    Write8(cinfo + kJdBufferedImage, 0);
    Write64(cinfo + kJdOutputGamma, 0x3FF0000000000000ull);  // 1.0
    Write8(cinfo + kJdRawData, 0);
    Write32(cinfo + kJdDctMethod, 0);
    Write8(cinfo + kJdQuantizeColors, 0);
    Write32(cinfo + kJdColormap, 0);
    Write8(cinfo + kJdEnableOnePass, 0);
    Write8(cinfo + kJdEnableExternal, 0);
    Write8(cinfo + kJdEnableTwoPass, 0);
    Write32(cinfo + kJdScaleNum, 1);
    Write32(cinfo + kJdScaleDenom, 1);
    Write8(cinfo + kJdFancyUpsampling, 1);
    Write8(cinfo + kJdBlockSmoothing, 1);
    // The dither, two-pass and colour-count settings matter only if colour quantization is
    // switched on, and it is off above.
    Write32(cinfo + kJdDitherMode, 2);
    Write8(cinfo + kJdTwoPassQuantize, 1);
    Write32(cinfo + kJdDesiredColors, 256);
    return Ret(ctx);
}

// cinfo in esi: al = 1 ready for scan lines, 0 suspended in a dummy pass.
GUEST_FUNCTION(0x1c9a8f, jpeg_output_pass_setup) {
    const uint32_t cinfo = ctx->esi;
    const uint32_t master = Read32(cinfo + kJdMaster);
    // Already in prescan means a dummy pass was suspended earlier: preparing again or zeroing the
    // row would lose its place.
    if (Read32(cinfo + kJdState) != kStatePrescan) {
        CallCdecl(ctx, 0x1c9aa3, Read32(master + kMasterPrepare), cinfo);
        Write32(cinfo + kJdOutputScanline, 0);
        Write32(cinfo + kJdState, kStatePrescan);
    }
    while (Read8(master + kMasterDummyPass) != 0) {
        while (Read32(cinfo + kJdOutputScanline) < Read32(cinfo + kJdOutputHeight)) {
            const uint32_t progress = Read32(cinfo + kJdProgress);
            if (progress != 0) {
                Write32(progress + kProgressCounter, Read32(cinfo + kJdOutputScanline));
                Write32(progress + kProgressLimit, Read32(cinfo + kJdOutputHeight));
                CallCdecl(ctx, 0x1c9ad9, Read32(progress + kProgressMonitor), cinfo);
            }
            const uint32_t before = Read32(cinfo + kJdOutputScanline);
            // No row addresses and a maximum of 0, since a dummy pass delivers nothing. The
            // counter's address is the scan-line field itself, so progress shows there directly.
            CallCdecl(ctx, 0x1c9aef, Read32(Read32(cinfo + kJdMain) + kMainProcessData), cinfo, 0u,
                      cinfo + kJdOutputScanline, 0u);
            // An unmoved row means suspension; state and row are kept for the next begin.
            if (Read32(cinfo + kJdOutputScanline) == before) return JpegReturnBool(ctx, false);
            YieldCheck(ctx);
        }
        // The finished pass is closed before the next is prepared, and the dummy flag is then
        // tested again.
        CallCdecl(ctx, 0x1c9b0d, Read32(master + kMasterFinish), cinfo);
        CallCdecl(ctx, 0x1c9b14, Read32(master + kMasterPrepare), cinfo);
        Write32(cinfo + kJdOutputScanline, 0);
        YieldCheck(ctx);
    }
    // Scan-line reading accepts only the scanning state, so with raw data selected it raises
    // message 18.
    Write32(cinfo + kJdState, Read8(cinfo + kJdRawData) != 0 ? kStateRawOk : kStateScanning);
    return JpegReturnBool(ctx, true);
}
