// Messages of the PNG decoder's chunk handlers and row advance. The game's texts for
// these cases lie at addresses no layout gives, so these routines report with texts of
// their own: the text is copied onto the guest stack below the caller's frame for the
// length of the report. An error never comes back (its long jump unwinds the stack); a
// warning's callback has read the text when it returns.
#pragma once

#include "runtime/kit/kit.h"

namespace guest {

// report is png_raise_error, png_warn, png_raise_chunk_error or png_chunk_warn (cdecl
// (record, message)); return_address is the guest return address of that call.
template <class F>
inline void PngReportOwnText(GuestContext* ctx, uint32_t return_address, F report, uint32_t record,
                             const char* text) {
    uint32_t length = 1;
    while (text[length - 1] != 0) ++length;
    const uint32_t frame = (length + 3) & ~3u;
    ctx->esp -= frame;
    const uint32_t copy = ctx->esp;
    for (uint32_t i = 0; i < length; ++i) Write8(copy + i, static_cast<uint8_t>(text[i]));
    CallCdecl(ctx, return_address, report, record, copy);
    ctx->esp += frame;
}

}  // namespace guest
