// The JPEG decoder's marker segment parsers: start of image, frame and scan headers,
// Huffman and quantisation tables, arithmetic conditioning, the restart interval, and
// the JFIF and Adobe application segments. Each parses its segment from the length field
// on and writes the source position back only when the whole segment is read.
#include "guest/console/image_decoders/jpeg/jpeg_records.h"

// Reads one JPEG marker segment per call out of guest memory and stores the decoded fields in the
// decompressor record, its marker-reader record and the tables hanging off them. Each segment
// parser works on a local JpegInput cursor; when a take fails, it returns false without syncing
// that cursor, so the same segment is parsed again from its length field. Fields may therefore be
// written twice, and the flags and counters that must change once are touched only after the last
// byte is in. Start of image sets the defaults that later segments override, the frame header must
// come before a scan header, and scans look up components by the identifiers the frame stored.
GUEST_EXTERN(0x1cf748, jpeg_new_quant_table);
GUEST_EXTERN(0x1cf764, jpeg_new_huff_table);

namespace guest {
namespace {

constexpr uint32_t kZigzagOrder = 0x1dc9d0;  // zigzag position -> row-major position
// Serves both as the number of count bytes, index 0 included, and as the offset of the values that
// follow them.
constexpr uint32_t kHuffValues = 17;         // JpegHuffTable: counts, then 256 values

uint32_t MarkerReader(uint32_t cinfo) { return Read32(cinfo + kJdMarkerReader); }

// The component of the frame with this identifier, or 0.
uint32_t FindComponent(uint32_t cinfo, uint32_t identifier) {
    // Walks the records the frame header filled in, so it is meaningful only after that header. If
    // two components share an identifier, the first one wins. The comparison is signed, so a count
    // of zero or below finds nothing.
    const uint32_t info = Read32(cinfo + kJdComponentInfo);
    for (uint32_t ci = 0; S32(ci) < S32(Read32(cinfo + kJdComponents)); ++ci)
        if (Read32(info + ci * kComponentBytes + kCiIdentifier) == identifier) return info + ci * kComponentBytes;
    return 0;
}

// The DHT parser, entered at its start (0) or just after its frame set-up (1), where esi
// holds the source manager, eax the unread byte count and the flags its test.
void ReadDhtBody(GuestContext* ctx, int entry) {
    const uint32_t cinfo = ctx->ebx;
    JpegInput in{};
    // Everything is declared ahead of the goto below, because C++ does not let a jump pass over an
    // initialised variable in the same scope.
    uint32_t length = 0, table = 0, total = 0, slot = 0, slots = 0, hi = 0, lo = 0, b = 0;
    bool ok = false;
    if (entry == 1) goto after_setup;
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= 0x118;  // counts at ebp-0x118, values at ebp-0x100
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = Read32(cinfo + kJdSource);
    ctx->eax = Read32(ctx->esi + kSrcCount);
    // Sets the zero flag from the unread count. The test after the label reads that flag, and the
    // second entry arrives with it already set.
    FlagsLogic<uint32_t>(ctx, ctx->eax);
after_setup:  // 0x1ca7d7
    in = {cinfo, ctx->esi, Read32(ctx->esi + kSrcNext), ctx->eax};
    // The first length byte is tested through the flags rather than through JpegTakeByte, which is
    // why the next line can take it with no check of its own.
    if (CondE(ctx) && !JpegInputFill(ctx, in, 0x1ca7e4)) goto leave;
    hi = JpegInputByte(in);
    if (!JpegTakeByte(ctx, in, 0x1ca80a, lo)) goto leave;
    // The length field counts its own two bytes. A single table with 12 values has length 31,
    // which leaves 29 here, 12 after the class byte and counts, and 0 after the values.
    length = (hi << 8 | lo) - 2;
    {
        // Both arrays live in the guest stack frame, so they are addressed from ebp. The enclosing
        // block keeps these initialised constants out of the path of the jump to leave.
        const uint32_t counts = ctx->ebp - 0x118, values = ctx->ebp - 0x100;
        // Signed on purpose: a length field below 2 wraps to a huge unsigned number, which reads
        // as negative here and ends the loop at once.
        while (S32(length) > 0) {
            if (!JpegTakeByte(ctx, in, 0x1ca839, table)) goto leave;
            JpegEmit(ctx, 0x1ca853, cinfo, 1, 79, table);
            // Codes have 1 to 16 bits, so index 0 has no byte in the segment. It is cleared
            // because all 17 counts are copied into the table.
            Write8(counts, 0);
            total = 0;
            for (uint32_t k = 1; k <= 16; ++k) {
                if (!JpegTakeByte(ctx, in, 0x1ca87f, b)) goto leave;
                Write8(counts + k, b);
                total += b;
            }
            length -= 17;
            JpegEmit(ctx, 0x1ca8e7, cinfo, 2, 85, Read8(counts + 1), Read8(counts + 2), Read8(counts + 3),
                     Read8(counts + 4), Read8(counts + 5), Read8(counts + 6), Read8(counts + 7), Read8(counts + 8));
            JpegEmit(ctx, 0x1ca93a, cinfo, 2, 85, Read8(counts + 9), Read8(counts + 10), Read8(counts + 11),
                     Read8(counts + 12), Read8(counts + 13), Read8(counts + 14), Read8(counts + 15),
                     Read8(counts + 16));
            // The values array holds 256 bytes, and the values must also fit in what is left of
            // the segment. Both limits are tested before the first value is stored.
            if (total > 256 || S32(total) > S32(length)) JpegError(ctx, 0x1ca959, cinfo, 28);
            for (uint32_t i = 0; i < total; ++i) {
                // Values collect in the frame first, so running out of input here leaves the
                // decoder's table for this slot as it was.
                if (!JpegTakeByte(ctx, in, 0x1ca97b, b)) goto leave;
                Write8(values + i, b);
            }
            length -= total;
            // Bit 4 picks the AC set. 0x11 gives AC slot 1 and 0x01 gives DC slot 1. Other high
            // bits stay in the slot number, so 0x21 becomes 33 and fails the range test.
            if (table & 0x10) {
                slot = table - 16;
                slots = cinfo + kJdAcTables;
            } else {
                slot = table;
                slots = cinfo + kJdDcTables;
            }
            if (slot > 3) JpegError(ctx, 0x1ca9c4, cinfo, 29, slot);
            // A table is created only the first time its slot is used; a later definition for the
            // same slot overwrites the existing one in place.
            if (Read32(slots + 4 * slot) == 0) {
                CallCdecl(ctx, 0x1ca9d9, jpeg_new_huff_table, cinfo);
                Write32(slots + 4 * slot, ctx->eax);
            }
            const uint32_t huff = Read32(slots + 4 * slot);
            for (uint32_t k = 0; k < kHuffValues; ++k) Write8(huff + k, Read8(counts + k));
            for (uint32_t i = 0; i < 256; ++i) Write8(huff + kHuffValues + i, Read8(values + i));
            YieldCheck(ctx);
        }
    }
    JpegInputSync(in);
    ok = true;
leave:
    // Undoes the entry pushes in reverse order. The second entry relies on the same layout, with
    // edi on top, esi below it and the saved ebp at the frame base.
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return JpegReturnBool(ctx, ok);
}

}  // namespace
}  // namespace guest

// cinfo in esi: al = 1. SOI resets what the frame's segments may set.
GUEST_FUNCTION(0x1c9c7d, jpeg_read_soi) {
    const uint32_t cinfo = ctx->esi;
    JpegEmit(ctx, 0x1c9c8f, cinfo, 1, 101);
    // A second start of image is reported before the defaults below overwrite what earlier
    // segments set.
    if (Read8(MarkerReader(cinfo) + kMrSawSoi) != 0) JpegError(ctx, 0x1c9ca6, cinfo, 60);
    for (uint32_t i = 0; i < 16; ++i) {
        // These defaults hold for each of the 16 conditioning slots until a DAC segment replaces
        // them. A DC value byte of 0x10 would store the same pair, L = 0 and U = 1.
        Write8(cinfo + kJdArithDcL + i, 0);
        Write8(cinfo + kJdArithDcU + i, 1);
        Write8(cinfo + kJdArithAcK + i, 5);
    }
    Write32(cinfo + kJdRestartInterval, 0);
    Write32(cinfo + kJdColorSpace, 0);
    Write8(cinfo + kJdCositedSampling, 0);
    Write8(cinfo + kJdJfifSeen, 0);
    Write8(cinfo + kJdDensityUnit, 0);
    Write16(cinfo + kJdXDensity, 1);
    Write16(cinfo + kJdYDensity, 1);
    Write8(cinfo + kJdAdobeSeen, 0);
    Write8(cinfo + kJdAdobeTransform, 0);
    Write8(MarkerReader(cinfo) + kMrSawSoi, 1);
    return JpegReturnBool(ctx, true);
}

// cinfo in esi, progressive flag in cl; cdecl (arithmetic flag): the frame header.
GUEST_FUNCTION(0x1c9d0b, jpeg_read_sof) {
    const uint32_t cinfo = ctx->esi;
    Write8(cinfo + kJdProgressive, Lo8(ctx->ecx));
    Write8(cinfo + kJdArithmetic, Lo8(Arg(ctx, 0)));
    JpegInput in = JpegInputOpen(cinfo);
    uint32_t length = 0, precision = 0, height = 0, width = 0, count = 0;
    // The || operators run left to right and stop at the first failure, so the takes follow the
    // byte order of the segment.
    if (!JpegTake16(ctx, in, 0x1c9d3a, length) || !JpegTakeByte(ctx, in, 0x1c9d81, precision) ||
        !JpegTake16(ctx, in, 0x1c9da6, height) || !JpegTake16(ctx, in, 0x1c9df2, width) ||
        !JpegTakeByte(ctx, in, 0x1c9e3e, count))
        return JpegReturnBool(ctx, false);
    // Stored once all five are taken: a suspension before that leaves only the two flags
    // written, and the segment is read again whole on the next call.
    Write32(cinfo + kJdPrecision, precision);
    Write32(cinfo + kJdImageHeight, height);
    Write32(cinfo + kJdImageWidth, width);
    Write32(cinfo + kJdComponents, count);
    // Eight bytes are behind: length 2, precision 1, height 2, width 2, count 1. With 3 components
    // the field holds 17, leaving 9, which matches the 3 bytes per component checked below.
    length -= 8;
    JpegEmit(ctx, 0x1c9e7c, cinfo, 1, 99, Read32(cinfo + kJdUnreadMarker), width, height, count);
    if (Read8(MarkerReader(cinfo) + kMrSawSof) != 0) JpegError(ctx, 0x1c9e9a, cinfo, 57);
    if (height == 0 || width == 0 || S32(count) < 1) JpegError(ctx, 0x1c9ebd, cinfo, 31);
    if (length != 3 * count) JpegError(ctx, 0x1c9ed6, cinfo, 9);
    // A parse repeated after running out of input finds the array from the first attempt and
    // reuses it instead of allocating again.
    if (Read32(cinfo + kJdComponentInfo) == 0)
        Write32(cinfo + kJdComponentInfo, JpegAllocSmall(ctx, 0x1c9ef4, cinfo, kPoolImage, count * kComponentBytes));
    for (uint32_t ci = 0; S32(ci) < S32(count); ++ci) {
        const uint32_t comp = Read32(cinfo + kJdComponentInfo) + ci * kComponentBytes;
        uint32_t identifier = 0, sampling = 0, quant = 0;
        Write32(comp + kCiIndex, ci);
        if (!JpegTakeByte(ctx, in, 0x1c9f26, identifier)) return JpegReturnBool(ctx, false);
        Write32(comp + kCiIdentifier, identifier);
        if (!JpegTakeByte(ctx, in, 0x1c9f4b, sampling)) return JpegReturnBool(ctx, false);
        // High nibble horizontal, low nibble vertical: 0x21 means 2 across and 1 down.
        Write32(comp + kCiHSampling, (sampling >> 4) & 15);
        Write32(comp + kCiVSampling, sampling & 15);
        if (!JpegTakeByte(ctx, in, 0x1c9f82, quant)) return JpegReturnBool(ctx, false);
        Write32(comp + kCiQuantSlot, quant);
        JpegEmit(ctx, 0x1c9fc4, cinfo, 1, 100, identifier, (sampling >> 4) & 15, sampling & 15, quant);
        YieldCheck(ctx);
    }
    // Set only after the last component. Setting it earlier would make a repeated parse of this
    // same header trip the duplicate-frame check above.
    Write8(MarkerReader(cinfo) + kMrSawSof, 1);
    JpegInputSync(in);
    return JpegReturnBool(ctx, true);
}

// cinfo in esi: the scan header.
GUEST_FUNCTION(0x1ca006, jpeg_read_sos) {
    const uint32_t cinfo = ctx->esi;
    if (Read8(MarkerReader(cinfo) + kMrSawSof) == 0) JpegError(ctx, 0x1ca024, cinfo, 61);
    JpegInput in = JpegInputOpen(cinfo);
    uint32_t length = 0, n = 0;
    if (!JpegTake16(ctx, in, 0x1ca04a, length) || !JpegTakeByte(ctx, in, 0x1ca096, n))
        return JpegReturnBool(ctx, false);
    // Here the length still includes its own two bytes: 2 for the length, 1 for the count, 2 per
    // component and 3 trailing parameters. Three components give 12.
    if (length != 2 * n + 6 || n < 1 || n > 4) JpegError(ctx, 0x1ca0c5, cinfo, 9);
    JpegEmit(ctx, 0x1ca0df, cinfo, 1, 102, n);
    Write32(cinfo + kJdScanComponents, n);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t selector = 0, c = 0;
        if (!JpegTakeByte(ctx, in, 0x1ca10a, selector) || !JpegTakeByte(ctx, in, 0x1ca12f, c))
            return JpegReturnBool(ctx, false);
        const uint32_t comp = FindComponent(cinfo, selector);
        if (comp == 0) JpegError(ctx, 0x1ca17a, cinfo, 5, selector);
        // The scan list holds guest addresses of the frame's component records, not copies, so the
        // table slots written next land in the shared record.
        Write32(cinfo + kJdScanInfo + 4 * i, comp);
        Write32(comp + kCiDcSlot, (c >> 4) & 15);
        Write32(comp + kCiAcSlot, c & 15);
        JpegEmit(ctx, 0x1ca1b8, cinfo, 1, 103, selector, (c >> 4) & 15, c & 15);
        YieldCheck(ctx);
    }
    uint32_t ss = 0, se = 0, a = 0;
    if (!JpegTakeByte(ctx, in, 0x1ca1e0, ss) || !JpegTakeByte(ctx, in, 0x1ca205, se) ||
        !JpegTakeByte(ctx, in, 0x1ca22a, a))
        return JpegReturnBool(ctx, false);
    Write32(cinfo + kJdSs, ss);
    Write32(cinfo + kJdSe, se);
    // One byte carries both values: 0x21 gives Ah = 2 and Al = 1.
    Write32(cinfo + kJdAh, (a >> 4) & 15);
    Write32(cinfo + kJdAl, a & 15);
    JpegEmit(ctx, 0x1ca27e, cinfo, 1, 104, ss, se, (a >> 4) & 15, a & 15);
    Write32(MarkerReader(cinfo) + kMrNextRestart, 0);
    // Counted after the last take, so a scan header that has to be parsed again is counted once.
    Write32(cinfo + kJdInputScan, Read32(cinfo + kJdInputScan) + 1);
    JpegInputSync(in);
    return JpegReturnBool(ctx, true);
}

// cinfo in esi: arithmetic-coding conditioning values.
GUEST_FUNCTION(0x1ca66e, jpeg_read_dac) {
    const uint32_t cinfo = ctx->esi;
    JpegInput in = JpegInputOpen(cinfo);
    uint32_t length = 0;
    if (!JpegTake16(ctx, in, 0x1ca692, length)) return JpegReturnBool(ctx, false);
    length -= 2;
    while (S32(length) > 0) {
        uint32_t index = 0, value = 0;
        if (!JpegTakeByte(ctx, in, 0x1ca6e1, index) || !JpegTakeByte(ctx, in, 0x1ca706, value))
            return JpegReturnBool(ctx, false);
        length -= 2;
        JpegEmit(ctx, 0x1ca72a, cinfo, 1, 78, index, value);
        if (index > 31) JpegError(ctx, 0x1ca742, cinfo, 26, index);
        // Indices 0 to 15 set a DC pair and 16 to 31 an AC value, so index 17 writes AC entry 1.
        if (index >= 16) {
            Write8(cinfo + kJdArithAcK + index - 16, value);
        } else {
            // Low nibble is the lower bound, high nibble the upper: 0x53 stores L = 3 and U = 5.
            // Equal bounds pass the test below.
            Write8(cinfo + kJdArithDcL + index, value & 15);
            Write8(cinfo + kJdArithDcU + index, value >> 4);
            if ((value & 15) > (value >> 4)) JpegError(ctx, 0x1ca79e, cinfo, 27, value);
        }
        YieldCheck(ctx);
    }
    JpegInputSync(in);
    return JpegReturnBool(ctx, true);
}

// cinfo in ebx: one or more Huffman tables.
GUEST_FUNCTION(0x1ca7c5, jpeg_read_dht) { ReadDhtBody(ctx, 0); }
// The caller has already built the frame on this path, yet the shared exit code still takes it
// down, so both entries return alike.
GUEST_ENTRY(0x1ca7d7, jpeg_read_dht_1ca7d7) { ReadDhtBody(ctx, 1); }

// cinfo in ebx: one or more quantisation tables, listed in zigzag order.
GUEST_FUNCTION(0x1caa59, jpeg_read_dqt) {
    const uint32_t cinfo = ctx->ebx;
    JpegInput in = JpegInputOpen(cinfo);
    uint32_t length = 0;
    if (!JpegTake16(ctx, in, 0x1caa7e, length)) return JpegReturnBool(ctx, false);
    length -= 2;
    while (S32(length) > 0) {
        uint32_t b = 0;
        if (!JpegTakeByte(ctx, in, 0x1caacd, b)) return JpegReturnBool(ctx, false);
        // 0x12 selects slot 2 with 16-bit entries; any nonzero high nibble means two bytes per
        // entry.
        const uint32_t n = b & 15, precision = b >> 4;
        JpegEmit(ctx, 0x1caaf4, cinfo, 1, 80, n, precision);
        if (n > 3) JpegError(ctx, 0x1cab0c, cinfo, 30, n);
        const uint32_t slot = cinfo + kJdQuantTables + 4 * n;
        if (Read32(slot) == 0) {
            CallCdecl(ctx, 0x1cab1d, jpeg_new_quant_table, cinfo);
            Write32(slot, ctx->eax);
        }
        const uint32_t table = Read32(slot);
        for (uint32_t i = 0; i < 64; ++i) {
            uint32_t value = 0;
            const bool taken = precision != 0 ? JpegTake16(ctx, in, 0x1cab4a, value)
                                              : JpegTakeByte(ctx, in, 0x1caba6, value);
            if (!taken) return JpegReturnBool(ctx, false);
            // Entries go straight into the live table, unlike the Huffman values. If input runs
            // out midway the table is partly updated, and the repeated parse writes it again from
            // the first entry. Cells are 16 bits wide for either precision.
            Write16(table + 2 * Read32(kZigzagOrder + 4 * i), static_cast<uint16_t>(value));
        }
        // Tests the trace level first, so the table is not read back row by row unless that detail
        // is wanted. Rows are in row-major order, 16 bytes each.
        if (S32(Read32(Read32(cinfo + kJdError) + kErrTraceLevel)) >= 2) {
            for (uint32_t r = 0; r < 8; ++r) {
                const uint32_t row = table + 16 * r;
                JpegEmit(ctx, 0x1cac3d, cinfo, 2, 92, Read16(row), Read16(row + 2), Read16(row + 4), Read16(row + 6),
                         Read16(row + 8), Read16(row + 10), Read16(row + 12), Read16(row + 14));
            }
        }
        // One selector byte plus 64 entries, and 64 more bytes when entries are two bytes wide.
        // Two 8-bit tables have length 132, so the remainder goes 130, 65, 0.
        length -= 65;
        if (precision != 0) length -= 64;
        YieldCheck(ctx);
    }
    JpegInputSync(in);
    return JpegReturnBool(ctx, true);
}

// cdecl (cinfo): the restart interval.
GUEST_FUNCTION(0x1cac82, jpeg_read_dri) {
    const uint32_t cinfo = Arg(ctx, 0);
    JpegInput in = JpegInputOpen(cinfo);
    uint32_t length = 0, interval = 0;
    if (!JpegTake16(ctx, in, 0x1caca2, length)) return JpegReturnBool(ctx, false);
    // The segment has a fixed size: two length bytes and a two-byte interval.
    if (length != 4) JpegError(ctx, 0x1cacf2, cinfo, 9);
    if (!JpegTake16(ctx, in, 0x1cad03, interval)) return JpegReturnBool(ctx, false);
    JpegEmit(ctx, 0x1cad40, cinfo, 1, 81, interval);
    Write32(cinfo + kJdRestartInterval, interval);
    JpegInputSync(in);
    return JpegReturnBool(ctx, true);
}

// cdecl (cinfo): APP0, used when it is a JFIF segment; the rest is skipped.
GUEST_FUNCTION(0x1ca2b8, jpeg_read_app0) {
    const uint32_t cinfo = Arg(ctx, 0);
    JpegInput in = JpegInputOpen(cinfo);
    uint32_t length = 0;
    uint8_t b[14] = {};
    if (!JpegTake16(ctx, in, 0x1ca2dc, length)) return JpegReturnBool(ctx, false);
    length -= 2;
    // Too short for the fixed JFIF fields. No payload byte is taken and length is left whole, so
    // the skip at the end covers all of it.
    if (S32(length) < 14) {
        JpegEmit(ctx, 0x1ca33a, cinfo, 1, 76, length);
    } else {
        for (uint32_t i = 0; i < 14; ++i) {
            uint32_t v = 0;
            if (!JpegTakeByte(ctx, in, 0x1ca35b, v)) return JpegReturnBool(ctx, false);
            b[i] = static_cast<uint8_t>(v);
        }
        length -= 14;
        // The five bytes spell JFIF and a closing zero. For other segments the message adds the 14
        // bytes back to report the full payload size.
        if (b[0] != 0x4A || b[1] != 0x46 || b[2] != 0x49 || b[3] != 0x46 || b[4] != 0) {
            JpegEmit(ctx, 0x1ca4c6, cinfo, 1, 76, length + 14);
        } else {
            // An unexpected major version brings a warning and a newer minor one a trace message;
            // in both cases the density fields are still used.
            if (b[5] != 1)
                JpegEmit(ctx, 0x1ca3c1, cinfo, kLevelWarning, 115, b[5], b[6]);
            else if (b[6] > 2)
                JpegEmit(ctx, 0x1ca3e0, cinfo, 1, 88, b[5], b[6]);
            Write8(cinfo + kJdJfifSeen, 1);
            Write8(cinfo + kJdDensityUnit, b[7]);
            // Densities are stored high byte first: 0x01 and 0x2C give 300.
            Write16(cinfo + kJdXDensity, static_cast<uint16_t>(b[8] * 256 + b[9]));
            Write16(cinfo + kJdYDensity, static_cast<uint16_t>(b[10] * 256 + b[11]));
            JpegEmit(ctx, 0x1ca449, cinfo, 1, 86, Read16(cinfo + kJdXDensity), Read16(cinfo + kJdYDensity), b[7]);
            if (b[12] != 0 || b[13] != 0) JpegEmit(ctx, 0x1ca474, cinfo, 1, 89, b[12], b[13]);
            // What remains should be the thumbnail at 3 bytes per pixel, so 10 by 10 needs 300. A
            // mismatch is only traced, and the remaining bytes are skipped either way.
            if (length != uint32_t{b[12]} * b[13] * 3) JpegEmit(ctx, 0x1ca49c, cinfo, 1, 87, length);
        }
    }
    // The sync must come before the skip: the skip is given cinfo rather than the local cursor, so
    // it has to find the position after the bytes taken here.
    JpegInputSync(in);
    if (S32(length) > 0) JpegSkipInput(ctx, 0x1ca4ec, cinfo, length);
    return JpegReturnBool(ctx, true);
}

// cdecl (cinfo): APP14, used when it is an Adobe segment; the rest is skipped.
GUEST_FUNCTION(0x1ca4f4, jpeg_read_app14) {
    const uint32_t cinfo = Arg(ctx, 0);
    JpegInput in = JpegInputOpen(cinfo);
    uint32_t length = 0;
    uint8_t b[12] = {};
    if (!JpegTake16(ctx, in, 0x1ca518, length)) return JpegReturnBool(ctx, false);
    length -= 2;
    if (S32(length) < 12) {
        JpegEmit(ctx, 0x1ca576, cinfo, 1, 77, length);
    } else {
        for (uint32_t i = 0; i < 12; ++i) {
            uint32_t v = 0;
            if (!JpegTakeByte(ctx, in, 0x1ca597, v)) return JpegReturnBool(ctx, false);
            b[i] = static_cast<uint8_t>(v);
        }
        length -= 12;
        // The five bytes spell Adobe. Three 16-bit fields and the transform byte follow, making up
        // the 12; a segment of length 14 leaves nothing to skip.
        if (b[0] == 0x41 && b[1] == 0x64 && b[2] == 0x6F && b[3] == 0x62 && b[4] == 0x65) {
            JpegEmit(ctx, 0x1ca629, cinfo, 1, 75, b[5] * 256 + b[6], b[7] * 256 + b[8], b[9] * 256 + b[10], b[11]);
            Write8(cinfo + kJdAdobeSeen, 1);
            // The 16-bit fields before it are only traced; the transform byte is the one value
            // kept, and the flag above tells a stored 0 from the default 0 that start of image
            // sets.
            Write8(cinfo + kJdAdobeTransform, b[11]);
        } else {
            JpegEmit(ctx, 0x1ca646, cinfo, 1, 77, length + 12);
        }
    }
    JpegInputSync(in);
    // Signed, so neither an exactly consumed segment nor a length field below 2 asks for a skip.
    if (S32(length) > 0) JpegSkipInput(ctx, 0x1ca666, cinfo, length);
    return JpegReturnBool(ctx, true);
}
