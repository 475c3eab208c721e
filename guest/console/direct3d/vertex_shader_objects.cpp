// Graphics library: vertex shader objects, built from a vertex declaration and an optional
// compiled program (with the program and constant load commands stored ready to copy),
// or from a fixed-function vertex format into the one static object.
#include "guest/console/direct3d/device.h"

GUEST_EXTERN(0x182b8f, local_alloc);

namespace guest {
namespace {
constexpr uint32_t kComponentCounts = 0x1BC508;  // bytes, by size code
constexpr uint32_t kComponentBytes = 0x1BC510;   // bytes, by type code
constexpr uint32_t kFvfTextureComponents = 0x1BC778;  // u32, by a texture set's size code
// D3dVertexShader fields.
constexpr uint32_t kShaderRefs = 0x0, kShaderFlags = 0x4, kShaderProgramLength = 0x8, kShaderCommandWords = 0xC,
                   kShaderSizeMask = 0x10, kShaderAttributes = 0x14, kShaderCommands = 276, kShaderHeaderSize = 280;
// D3dVertexAttribute fields.
constexpr uint32_t kAttrStream = 0x0, kAttrOffset = 0x4, kAttrFormat = 0x8, kAttrKind = 0xC, kAttrSource = 0xD;
constexpr uint32_t kNotFetched = 2;
constexpr uint32_t kProgramTypeDefault = 0x2078, kProgramTypeState = 0x7378;
constexpr uint32_t kDeclarationEnd = 0xFFFFFFFF, kNoRegister = 0xDEADBEEF;
constexpr uint32_t kOutOfMemory = 0x8007000E;

uint32_t Attribute(uint32_t object, uint32_t r) { return object + kShaderAttributes + 16 * r; }
void SetAttribute(uint32_t object, uint32_t r, uint32_t offset, uint32_t format) {
    Write32(Attribute(object, r) + kAttrOffset, offset);
    Write32(Attribute(object, r) + kAttrFormat, format);
}
void OrWord(uint32_t a, uint32_t bits) { Write32(a, Read32(a) | bits); }
uint32_t AttributeBytes(uint32_t format) {
    return Read8(kComponentCounts + ((format >> 4) & 0xF)) * Read8(kComponentBytes + (format & 0xF));
}
}  // namespace
}  // namespace guest

// (destination, source, word count), ret 12: eax = the end of the written words; program
// data in runs of at most 32 words, each behind its header (a count of 0 gives one header).
GUEST_FUNCTION(0x1b3bd0, d3d_build_program_upload) {
    uint32_t w = Arg(ctx, 0), s = Arg(ctx, 1), n = Arg(ctx, 2);
    do {
        uint32_t m = n < 32 ? n : 32;
        Write32(w, m << 18 | 0xB00);
        for (uint32_t i = 0; i < m; ++i) Write32(w + 4 + 4 * i, Read32(s + 4 * i));
        w += 4 + 4 * m;
        s += 4 * m;
        n -= m;
        YieldCheck(ctx);
    } while (n != 0);
    ctx->eax = w;
    return Ret(ctx, 12);
}

// (declaration, destination or 0), ret 8: eax = the number of constant command words; a
// load address is written unless the register follows the previous token's first one.
GUEST_FUNCTION(0x1b3de0, d3d_build_declaration_constants) {
    uint32_t d = Arg(ctx, 0), w = Arg(ctx, 1);
    uint32_t words = 0, remembered = kNoRegister;
    auto put = [&](uint32_t v) {
        if (w != 0) Write32(w + 4 * words, v);
        ++words;
    };
    for (uint32_t t = Read32(d); t != kDeclarationEnd; t = Read32(d)) {
        if ((t >> 29) != 4) {
            d += 4;
            YieldCheck(ctx);
            continue;
        }
        uint32_t a = t & 0xFF, k = (t >> 25) & 0xF;
        d += 4;
        if (a != remembered + 1) {
            put(0x00041EA4);
            put(a);
        }
        while (k > 0) {
            uint32_t m = k < 8 ? k : 8;
            put((4 * m) << 18 | 0xB80);
            for (uint32_t i = 0; i < 4 * m; ++i) put(Read32(d + 4 * i));
            d += 16 * m;
            k -= m;
        }
        remembered = a;
        YieldCheck(ctx);
    }
    ctx->eax = words;
    return Ret(ctx, 8);
}

// (object, declaration, no-program flag), ret 12: fills the attribute records from the
// tokens; without a program it also notes texture sizes and the fetched registers 3, 4, 7, 8.
GUEST_FUNCTION(0x1b3c40, d3d_parse_vertex_declaration) {
    uint32_t object = Arg(ctx, 0), d = Arg(ctx, 1), no_program = Arg(ctx, 2);
    uint32_t stream = 0, offset = 0;
    for (;; d += 4) {
        uint32_t t = Read32(d);
        uint32_t type = t >> 29;
        if (type >= 5) break;
        if (type == 1) {
            stream = t & 0xF;
            offset = 0;
        } else if (type == 2 && (t & 0x10000000)) {
            uint32_t count = (t >> 16) & 0xF;
            offset += (t & 0x08000000) ? count : 4 * count;
        } else if (type == 2) {
            uint32_t r = t & 0x1F, format = (t >> 16) & 0xFF;
            Write32(Attribute(object, r) + kAttrStream, stream);
            SetAttribute(object, r, offset, format);
            Write8(Attribute(object, r) + kAttrKind, 0);
            offset += AttributeBytes(format);
            if (no_program != 0) {
                if (r >= 9 && r <= 12) {
                    uint32_t size = (format >> 4) & 0xF;
                    uint32_t components = size == 7 ? 4 : format == 0x16 ? 3 : size;
                    OrWord(object + kShaderSizeMask, Shl<uint32_t>(components, 8 * (r - 9)));
                }
                if (r == 3) OrWord(object + kShaderFlags, 0x400);
                if (r == 4) OrWord(object + kShaderFlags, 0x800);
                if (r == 7) OrWord(object + kShaderFlags, 0x1000);
                if (r == 8) OrWord(object + kShaderFlags, 0x2000);
            }
        } else if (type == 3) {
            uint32_t r = t & 0x1F;
            Write32(Attribute(object, r) + kAttrStream, 0);
            SetAttribute(object, r, 0, kNotFetched);
            Write8(Attribute(object, r) + kAttrKind, (t & 0x10000000) ? 2 : 1);
            Write8(Attribute(object, r) + kAttrSource, (t >> 20) & 0xF);
        } else if (type == 4) {
            d += 16 * ((t >> 25) & 0xF);
        }
        YieldCheck(ctx);
    }
    return Ret(ctx, 12);
}

// (declaration or 0, program or 0, handle pointer, usage), ret 16: eax = 0 with the
// object's address | 1 stored as the handle, or E_OUTOFMEMORY with nothing written.
GUEST_FUNCTION(0x1b3ee0, d3d_create_vertex_shader) {
    uint32_t declaration = Arg(ctx, 0), program = Arg(ctx, 1);
    uint32_t n = program != 0 ? Read32(program) >> 16 : 0;
    uint32_t program_bytes = program != 0 ? 16 * n + 4 * ((16 * n + 112) >> 7) : 0;
    uint32_t constant_words = 0;
    if (declaration != 0) {
        CallStdcall(ctx, 0x1b3f1d, d3d_build_declaration_constants, declaration, 0u);
        constant_words = ctx->eax;
    }
    CallStdcall(ctx, 0x1b3f35, local_alloc, 0u, kShaderHeaderSize + program_bytes + 4 * constant_words);
    uint32_t object = ctx->eax;
    if (object == 0) {
        ctx->eax = kOutOfMemory;
        return Ret(ctx, 16);
    }
    for (uint32_t i = 0; i < kShaderHeaderSize; i += 4) Write32(object + i, 0);
    Write32(object + kShaderFlags, Arg(ctx, 3));
    Write32(object + kShaderRefs, 1);
    for (uint32_t r = 0; r < 16; ++r) Write32(Attribute(object, r) + kAttrFormat, kNotFetched);
    if (declaration != 0)
        CallStdcall(ctx, 0x1b3f8a, d3d_parse_vertex_declaration, object, declaration, program == 0 ? 1u : 0u);
    uint32_t end = object + kShaderCommands;
    if (program != 0) {
        uint32_t type = Read32(program) & 0xFFFF;
        uint32_t flags = Read32(object + kShaderFlags) | 0x10;
        if (type != kProgramTypeDefault) flags |= 0x01;
        if (type == kProgramTypeState) flags |= 0x08;
        Write32(object + kShaderFlags, flags);
        Write32(object + kShaderProgramLength, n);
        CallStdcall(ctx, 0x1b3fd0, d3d_build_program_upload, end, program + 4, 4 * n);
        end = ctx->eax;
    }
    if (declaration != 0) {
        CallStdcall(ctx, 0x1b3fe4, d3d_build_declaration_constants, declaration, end);
        end += 4 * ctx->eax;
    }
    Write32(object + kShaderCommandWords, (end - (object + kShaderCommands)) / 4);
    Write32(end, 0);
    Write32(Arg(ctx, 2), object | 1);
    ctx->eax = 0;
    return Ret(ctx, 16);
}

// (object, fixed-function format code), ret 8: the attribute records of the format:
// position (with blend weights), normal, two colours and up to four texture sets in one
// stream; records not named stay unfetched.
GUEST_FUNCTION(0x1b39e0, d3d_vertex_shader_from_fvf) {
    uint32_t object = Arg(ctx, 0), v = Arg(ctx, 1);
    uint32_t flags = 0, size_mask = 0, offset = 0;
    for (uint32_t r = 0; r < 16; ++r) Write32(Attribute(object, r) + kAttrFormat, kNotFetched);
    uint32_t kind = v & 0xE;
    if (kind == 4) {
        flags |= 0x02;
        SetAttribute(object, 0, 0, 0x42);
        offset = 16;
    } else if (kind == 2) {
        SetAttribute(object, 0, 0, 0x32);
        offset = 12;
    } else if (kind >= 6 && kind <= 12) {
        uint32_t weights = ((kind - 6) >> 1) + 1;
        SetAttribute(object, 0, 0, 0x32);
        SetAttribute(object, 1, 12, weights << 4 | 2);
        offset = 12 + 4 * weights;
    }
    if (v & 0x10) {
        SetAttribute(object, 2, offset, 0x32);
        offset += 12;
    }
    if (v & 0x40) {
        SetAttribute(object, 3, offset, 0x40);
        flags |= 0x400;
        offset += 4;
    }
    if (v & 0x80) {
        SetAttribute(object, 4, offset, 0x40);
        flags |= 0x800;
        offset += 4;
    }
    uint32_t sets = (v >> 8) & 0xF;
    for (uint32_t k = 0; k < sets; ++k) {
        uint32_t c = Read32(kFvfTextureComponents + 4 * (Shr<uint32_t>(v, 16 + 2 * k) & 3));
        SetAttribute(object, 9 + k, offset, c << 4 | 2);
        size_mask |= Shl<uint32_t>(c, 8 * k);  // the game's formats have at most four sets
        offset += 4 * c;
    }
    Write32(object + kShaderFlags, flags);
    Write32(object + kShaderSizeMask, size_mask);
    return Ret(ctx, 8);
}
