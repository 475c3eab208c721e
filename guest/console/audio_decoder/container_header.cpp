// The container header walk: the header object, then each header object by its
// identifier (held in the game image) into the container state: data packet size and
// count, duration and preroll, the audio stream's number and wave format, the content
// description's place, the extended content descriptors and one further data block.
//
// The game's files are trusted as the console trusted them, except that an object size
// below 24 bytes or one whose end wraps past 4 GB ends the walk (the walk would not end
// otherwise). Calls push return addresses chosen inside the calling routine's range.
#include "guest/console/audio_decoder/decoder_records.h"

GUEST_EXTERN(0x1ef690, adec_read_callback);
GUEST_EXTERN(0x17dafe, last_error_get);
GUEST_EXTERN(0x1906d0, crt_malloc);
GUEST_EXTERN(0x1f2d61, adec_float_to_int);
GUEST_EXTERN(0x1f0873, adec_ticks_to_ms);
GUEST_EXTERN(0x1f091f, adec_object_header_read);
GUEST_EXTERN(0x1f09d6, adec_header_object_read);
GUEST_EXTERN(0x1f0ac7, adec_file_properties_read);
GUEST_EXTERN(0x1f0b80, adec_stream_properties_read);
GUEST_EXTERN(0x1f107d, adec_content_description_read);
GUEST_EXTERN(0x1f111d, adec_ext_description_read);
GUEST_EXTERN(0x1f146c, adec_data_block_read);

namespace guest {
namespace {

constexpr uint32_t kHeaderObjectId = 0x1fa900, kFilePropertiesId = 0x1fa910, kStreamPropertiesId = 0x1fa920,
                   kStreamPropertiesId2 = 0x1fa9d0, kContentDescriptionId = 0x1fa930,
                   kExtDescriptionId = 0x1fa9a0, kDataBlockId = 0x1fa9c0, kAudioStreamType = 0x1fa980,
                   kErrorCorrection9 = 0x1fa970, kErrorCorrection8 = 0x1fa960;
constexpr uint32_t kMsPerHighWordUnit = 0x263a74;
constexpr uint32_t kPiece = 128;
constexpr uint32_t kHeaderField = 192;  // the container's decoder word for header reads

bool SameId(uint32_t at, uint32_t id) {
    for (uint32_t i = 0; i < 16; i += 4)
        if (Read32(at + i) != Read32(id + i)) return false;
    return true;
}

uint32_t ReadHeaderBytes(GuestContext* ctx, uint32_t ret, uint32_t c, uint32_t position, uint32_t count,
                         uint32_t* data) {
    return ContainerRead(ctx, ret, c, kHeaderField, position, count, data);
}

// The start of every object reader: 2 without a container, 3 when the object's body is
// shorter than its fixed part of `count` bytes or that cannot be read; else 0 with *data.
uint32_t ReadFixedPart(GuestContext* ctx, uint32_t ret, uint32_t c, uint32_t body, uint32_t count, uint32_t* data) {
    if (c == 0) return 2;
    if (body < count || ReadHeaderBytes(ctx, ret, c, Read32(c + 0), count, data) != count) return 3;
    return 0;
}

// Moves the parse position past the object's body.
void SkipBody(uint32_t c, uint32_t body) { Write32(c + 0, Read32(c + 0) + body); }

// Reads count bytes at position in pieces of at most 128 bytes; the first `keep` bytes go
// to dest, the rest to tail (at most 4). False when a piece comes up short.
bool ReadInPieces(GuestContext* ctx, uint32_t ret, uint32_t c, uint32_t position, uint32_t count, uint32_t dest,
                  uint32_t keep, uint8_t* tail) {
    for (uint32_t offset = 0; offset < count;) {
        const uint32_t n = count - offset < kPiece ? count - offset : kPiece;
        uint32_t data = 0;
        if (ReadHeaderBytes(ctx, ret, c, position + offset, n, &data) != n) return false;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t at = offset + i;
            if (at < keep)
                Write8(dest + at, Read8(data + i));
            else
                tail[at - keep] = Read8(data + i);
        }
        offset += n;
        YieldCheck(ctx);
    }
    return true;
}

}  // namespace
}  // namespace guest

// stdcall (container, flag) -> 0, 2 without a container, or the failing reader's code.
// With flag 0 the extended content description is skipped.
GUEST_FUNCTION(0x1f1545, adec_header_parse) {
    const uint32_t c = Arg(ctx, 0), flag = Arg(ctx, 1);
    if (c == 0) return ReturnWith(ctx, 2, 8);
    Write32(c + 0, 0);
    Write32(c + 152, 0);
    for (uint32_t i = 0; i < 5; ++i) Write16(c + 156 + 2 * i, 0);
    CallStdcall(ctx, 0x1f1582, adec_header_object_read, c, flag);
    if (ctx->eax != 0) return ReturnWith(ctx, ctx->eax, 8);
    Write32(c + 8, Read32(c + 8) + 50);
    Write32(c + 32, Read32(c + 8));
    ctx->esp -= 24;
    const uint32_t id = ctx->esp, size = id + 16;
    uint32_t result = 0;
    while (Read32(c + 0) < Read32(c + 32)) {
        CallStdcall(ctx, 0x1f15c4, adec_object_header_read, c, id, size);
        if ((result = ctx->eax) != 0) break;
        const uint32_t bytes = Read32(size), start = Read32(c + 0) - 24;
        if (bytes < 24 || start + bytes < start) {
            result = 4;
            break;
        }
        if (SameId(id, kFilePropertiesId)) {
            CallStdcall(ctx, 0x1f1600, adec_file_properties_read, c, bytes, flag);
        } else if (SameId(id, kStreamPropertiesId) || SameId(id, kStreamPropertiesId2)) {
            CallStdcall(ctx, 0x1f1630, adec_stream_properties_read, c, bytes, flag);
        } else if (SameId(id, kContentDescriptionId)) {
            CallStdcall(ctx, 0x1f1648, adec_content_description_read, c, bytes);
        } else if (flag != 0 && SameId(id, kExtDescriptionId)) {
            CallStdcall(ctx, 0x1f1660, adec_ext_description_read, c, bytes);
        } else if (SameId(id, kDataBlockId)) {
            CallStdcall(ctx, 0x1f1678, adec_data_block_read, c, bytes);
        } else {
            Write32(c + 0, Read32(c + 0) + bytes - 24);
            ctx->eax = 0;
        }
        if ((result = ctx->eax) != 0) break;
        YieldCheck(ctx);
    }
    ctx->esp += 24;
    return ReturnWith(ctx, result, 8);
}

// stdcall (container, 16-byte identifier out, 64-bit size out) -> 0, 2, 3.
GUEST_FUNCTION(0x1f091f, adec_object_header_read) {
    const uint32_t c = Arg(ctx, 0), id = Arg(ctx, 1), size = Arg(ctx, 2);
    if (c == 0) return ReturnWith(ctx, 2, 12);
    uint32_t data = 0;
    if (ReadHeaderBytes(ctx, 0x1f0948, c, Read32(c + 0), 24, &data) != 24) return ReturnWith(ctx, 3, 12);
    Write32(c + 0, Read32(c + 0) + 24);
    Write32(id, Read32(data));
    Write16(id + 4, Read16(data + 4));
    Write16(id + 6, Read16(data + 6));
    for (uint32_t i = 8; i < 16; ++i) Write8(id + i, Read8(data + i));
    Write32(size, Read32(data + 16));
    Write32(size + 4, Read32(data + 20));
    return ReturnWith(ctx, 0, 12);
}

// stdcall (container, flag (not used)) -> 0, 2, 3, 4. The file must start with it.
GUEST_FUNCTION(0x1f09d6, adec_header_object_read) {
    const uint32_t c = Arg(ctx, 0);
    if (c == 0) return ReturnWith(ctx, 2, 8);
    uint32_t data = 0;
    if (ReadHeaderBytes(ctx, 0x1f0a00, c, Read32(c + 0), 30, &data) != 30) return ReturnWith(ctx, 3, 8);
    Write32(c + 0, Read32(c + 0) + 30);
    if (!SameId(data, kHeaderObjectId) || Read8(data + 28) != 1 || Read8(data + 29) != 2) return ReturnWith(ctx, 4, 8);
    Write32(c + 8, Read32(data + 16));
    return ReturnWith(ctx, 0, 8);
}

// stdcall (container, object size, flag (not used)) -> 0, 1, 2, 3.
GUEST_FUNCTION(0x1f0ac7, adec_file_properties_read) {
    const uint32_t c = Arg(ctx, 0), body = Arg(ctx, 1) - 24;
    uint32_t data = 0;
    if (const uint32_t r = ReadFixedPart(ctx, 0x1f0af2, c, body, 80, &data)) return ReturnWith(ctx, r, 12);
    if (Read32(data + 68) != Read32(data + 72) || Read64(data + 32) == 0) return ReturnWith(ctx, 1, 12);
    Write32(c + 12, Read32(data + 68));
    Write32(c + 20, Read32(data + 32));
    CallStdcall(ctx, 0x1f0b4a, adec_ticks_to_ms, Read32(data + 48), Read32(data + 52));
    Write32(c + 24, ctx->eax);
    Write32(c + 28, Read32(data + 56));
    SkipBody(c, body);
    return ReturnWith(ctx, 0, 12);
}

// stdcall (container, object size, flag (not used)) -> 0, 1, 2, 3. An audio stream's
// number and wave format; other streams are skipped.
GUEST_FUNCTION(0x1f0b80, adec_stream_properties_read) {
    const uint32_t c = Arg(ctx, 0), body = Arg(ctx, 1) - 24;
    uint32_t fixed = 0;
    if (const uint32_t r = ReadFixedPart(ctx, 0x1f0bb0, c, body, 54, &fixed)) return ReturnWith(ctx, r, 12);
    if (!SameId(fixed, kAudioStreamType)) {
        SkipBody(c, body);
        return ReturnWith(ctx, 0, 12);
    }
    Write16(c + 188, Read16(fixed + 48) & 0x7F);
    const uint32_t type_length = Read32(fixed + 40);
    if (type_length != 0) {
        uint32_t format = 0;
        if (type_length + 54 > body ||
            ReadHeaderBytes(ctx, 0x1f0c40, c, Read32(c + 0) + 54, type_length, &format) != type_length)
            return ReturnWith(ctx, 3, 12);
        const uint32_t tag = Read16(format);
        if (tag == 0x160) {
            if (type_length < 22) return ReturnWith(ctx, 1, 12);
            Write16(c + 40, 1);
            Write32(c + 60, Read16(format + 18));
            Write16(c + 64, Read16(format + 20));
        } else if (tag == 0x161) {
            if (type_length < 28) return ReturnWith(ctx, 1, 12);
            Write16(c + 40, 2);
            Write32(c + 60, Read32(format + 18));
            Write16(c + 64, Read16(format + 22));
        } else {
            return ReturnWith(ctx, 1, 12);
        }
        Write32(c + 44, Read32(format + 4));
        Write32(c + 48, Read32(format + 8));
        Write32(c + 52, Read16(format + 12));
        Write16(c + 56, Read16(format + 2));
    }
    if (Read32(fixed + 44) != 0) {
        uint32_t count = 0;
        if (SameId(fixed + 16, kErrorCorrection9))
            count = 9;
        else if (SameId(fixed + 16, kErrorCorrection8))
            count = 8;
        else
            return ReturnWith(ctx, 1, 12);
        uint32_t data = 0;
        if (54 + type_length + count > body ||
            ReadHeaderBytes(ctx, 0x1f0e20, c, Read32(c + 0) + 54 + type_length, count, &data) != count)
            return ReturnWith(ctx, 3, 12);
        if (count == 8 && Read8(data) >= 2) return ReturnWith(ctx, 1, 12);
    }
    SkipBody(c, body);
    return ReturnWith(ctx, 0, 12);
}

// Entries into the wave-format and error-correction steps of the routine above.
GUEST_UNTRANSLATED_ENTRY(0x1f0d17, adec_stream_properties_read_1f0d17);
GUEST_UNTRANSLATED_ENTRY(0x1f0dae, adec_stream_properties_read_1f0dae);

// stdcall (container, object size) -> 0, 2, 3: the place and lengths of the five strings.
GUEST_FUNCTION(0x1f107d, adec_content_description_read) {
    const uint32_t c = Arg(ctx, 0), body = Arg(ctx, 1) - 24;
    uint32_t data = 0;
    if (const uint32_t r = ReadFixedPart(ctx, 0x1f10a8, c, body, 10, &data)) return ReturnWith(ctx, r, 8);
    for (uint32_t i = 0; i < 5; ++i) Write16(c + 156 + 2 * i, Read16(data + 2 * i));
    Write32(c + 152, Read32(c + 0) + 10);
    SkipBody(c, body);
    return ReturnWith(ctx, 0, 8);
}

// stdcall (container, object size) -> 0, 2, 3, 5: the first extended content description
// into a table of descriptors. The table's entry pointer and the entry array are cleared
// when each is made, so that the freeing after a failure part-way finds no stale
// pointers (the guest leaves them as the heap gave them).
GUEST_FUNCTION(0x1f111d, adec_ext_description_read) {
    const uint32_t c = Arg(ctx, 0), body = Arg(ctx, 1) - 24;
    if (c == 0) return ReturnWith(ctx, 2, 8);
    if (Read32(c + 168) == 0) {
        CallCdecl(ctx, 0x1f1150, crt_malloc, 6u);
        const uint32_t table = ctx->eax;
        Write32(c + 168, table);
        if (table == 0) return ReturnWith(ctx, 5, 8);
        Write32(table + 2, 0);
        uint32_t data = 0, at = Read32(c + 0);
        if (ReadHeaderBytes(ctx, 0x1f1178, c, at, 2, &data) != 2) return ReturnWith(ctx, 3, 8);
        const uint32_t count = Read16(data);
        at += 2;
        uint32_t remaining = body - 2;
        Write16(table, count);
        const uint32_t array_bytes = Sx16(count) * 14;
        CallCdecl(ctx, 0x1f11a8, crt_malloc, array_bytes);
        const uint32_t entries = ctx->eax;
        Write32(table + 2, entries);
        if (entries == 0) return ReturnWith(ctx, 5, 8);
        if (S32(Sx16(count)) > 0)
            for (uint32_t i = 0; i < array_bytes; ++i) Write8(entries + i, 0);
        for (int32_t i = 0; i < S32(Sx16(count)); ++i) {
            const uint32_t entry = entries + 14 * static_cast<uint32_t>(i);
            if (ReadHeaderBytes(ctx, 0x1f11e0, c, at, 2, &data) != 2) return ReturnWith(ctx, 3, 8);
            const uint32_t name_length = Read16(data);
            at += 2;
            remaining -= 2;
            Write16(entry, name_length);
            if (S32(name_length + 4) > S32(remaining)) return ReturnWith(ctx, 3, 8);
            CallCdecl(ctx, 0x1f1220, crt_malloc, Sx16(name_length));
            Write32(entry + 2, ctx->eax);
            if (ctx->eax == 0) return ReturnWith(ctx, 5, 8);
            uint8_t tail[4] = {};
            if (!ReadInPieces(ctx, 0x1f1260, c, at, name_length + 4, Read32(entry + 2), name_length, tail))
                return ReturnWith(ctx, 3, 8);
            const uint32_t value_length = tail[2] | tail[3] << 8;
            Write16(entry + 6, tail[0] | tail[1] << 8);
            Write16(entry + 8, value_length);
            at += name_length + 4;
            remaining -= name_length + 4;
            if (S32(value_length) > S32(remaining)) return ReturnWith(ctx, 3, 8);
            CallCdecl(ctx, 0x1f1330, crt_malloc, Sx16(value_length));
            Write32(entry + 10, ctx->eax);
            if (ctx->eax == 0) return ReturnWith(ctx, 5, 8);
            if (!ReadInPieces(ctx, 0x1f1370, c, at, value_length, Read32(entry + 10), value_length, tail))
                return ReturnWith(ctx, 3, 8);
            at += value_length;
            remaining -= value_length;
            YieldCheck(ctx);
        }
    }
    SkipBody(c, body);
    return ReturnWith(ctx, 0, 8);
}

// stdcall (container, object size) -> 0, 1, 2, 3, 5, 7: the data block of the object into
// a block of its own (5 when none can be allocated).
GUEST_FUNCTION(0x1f146c, adec_data_block_read) {
    const uint32_t c = Arg(ctx, 0), body = Arg(ctx, 1) - 24;
    uint32_t data = 0;
    if (const uint32_t r = ReadFixedPart(ctx, 0x1f1498, c, body, 8, &data)) return ReturnWith(ctx, r, 8);
    const uint32_t length = Read32(data + 4);
    Write32(c + 180, length);
    if (8 + length > body) return ReturnWith(ctx, 7, 8);
    CallCdecl(ctx, 0x1f14cc, crt_malloc, length);
    Write32(c + 184, ctx->eax);
    if (ctx->eax == 0) return ReturnWith(ctx, 5, 8);
    for (uint32_t copied = 0; copied < length;) {
        const uint32_t got =
            ReadHeaderBytes(ctx, 0x1f1500, c, Read32(c + 0) + 8 + copied, length - copied, &data);
        if (got == 0) return ReturnWith(ctx, 1, 8);
        CopyGuestBytes(Read32(c + 184) + copied, data, got);
        copied += got;
        YieldCheck(ctx);
    }
    SkipBody(c, body);
    return ReturnWith(ctx, 0, 8);
}

// stdcall (u32 low, u32 high) -> milliseconds of a 100-nanosecond count.
GUEST_FUNCTION(0x1f0873, adec_ticks_to_ms) {
    const uint32_t low = Arg(ctx, 0), high = Arg(ctx, 1);
    const double x = UnsignedToDouble(high) * ReadF32(kMsPerHighWordUnit);
    const float rounded = static_cast<float>(x);
    uint32_t bits;
    __builtin_memcpy(&bits, &rounded, 4);
    CallStdcall(ctx, 0x1f0898, adec_float_to_int, bits);
    ctx->eax += low / 10000;
    return Ret(ctx, 8);
}

// stdcall (float) -> the value truncated toward zero (0x80000000 out of range).
GUEST_FUNCTION(0x1f2d61, adec_float_to_int) {
    ctx->eax = SseTruncToInt32(ReadF32(ctx->esp + 4));
    return Ret(ctx, 4);
}
