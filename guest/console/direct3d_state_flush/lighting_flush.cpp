// Graphics library: the lighting flush: enables, colour-material word, material colours,
// the specular curve and at most eight enabled lights with the view transform applied.
#include "guest/console/direct3d_state_flush/flush_common.h"

GUEST_EXTERN(0x1b5490, d3d_vec3_transform);
GUEST_EXTERN(0x1b5780, d3d_vector3_normalize);
GUEST_EXTERN(0x1b5460, d3d_vec3_add);
GUEST_EXTERN(0x1b5430, d3d_vec3_scale);
GUEST_EXTERN(0x1b55f0, d3d_power_curve_coefficients);

namespace guest {
namespace {
constexpr uint32_t kLightingEnable = 0x1BD7A8, kSpecularEnable = 0x1BD7AC, kLocalViewer = 0x1BD7B0,
                   kColourVertex = 0x1BD7B4, kMaterialSources = 0x1BD7B8, kBackAmbient = 0x1BD7D8,
                   kAmbient = 0x1BD7DC, kTwoSided = 0x1BD820, kHalfVectorBias = 0x1BD400;
// These are guest addresses of float constants, so they are read through F or ReadF32 and never
// used as numbers themselves.
constexpr uint32_t kColourScale = 0x246A80, kOne = 0x22F1D4, kHalf = 0x22F334;
constexpr uint32_t kDevFirstLight = 0x510, kDevView = 0x8D0, kDevFrontMaterial = 0xB70, kDevBackMaterial = 0xBB4,
                   kDevFrontPower = 0xBB0, kDevBackPower = 0xBF4;
constexpr uint32_t kMaxLights = 8;
// Raw float bits that go into words without conversion: 1.0 and about 1e30.
constexpr uint32_t kOneBits = 0x3F800000, kFarRangeBits = 0x7149F2CA;
// Material fields: diffuse, ambient, specular, emissive RGBA.
constexpr uint32_t kDiffuse = 0, kAmbientColour = 16, kSpecular = 32, kEmissive = 48;
// Light fields.
constexpr uint32_t kLightDiffuse = 4, kLightSpecular = 20, kLightAmbient = 36, kLightPosition = 52,
                   kLightRange = 76, kLightAttenuation = 84, kLightDirection = 108, kLightFalloff = 120,
                   kLightSpotScale = 132, kLightSpotWord = 136, kLightNext = 140;
constexpr uint32_t kDirectional = 3, kPoint = 1;

// Widens to double, so the sums and products below are rounded to float only once, in F32Word.
double F(uint32_t address) { return ReadF32(address); }

// Three colour words: the light's own, or the light's times the material's.
uint32_t PutLightColour(uint32_t p, uint32_t light_colour, uint32_t material_colour, bool from_vertex) {
    // With a vertex colour as the source, the material factor is left out and the light's bits are
    // copied unchanged.
    for (uint32_t c = 0; c < 3; ++c)
        Write32(p + 4 * c, from_vertex ? Read32(light_colour + 4 * c)
                                       : F32Word(F(light_colour + 4 * c) * F(material_colour + 4 * c)));
    return p + 12;
}

// One pass of material colours: scene ambient, emission, material alpha.
uint32_t PutMaterialPass(uint32_t p, uint32_t material, uint32_t ambient_word, uint32_t cm, const uint32_t (&headers)[3]) {
    const double k = F(kColourScale);
    // Red is in bits 16-23, green in 8-15, blue in 0-7; the top byte is ignored. 0x00FF8000 gives
    // 255k, 128k and 0.
    const double rgb[3] = {k * ((ambient_word >> 16) & 0xFF), k * ((ambient_word >> 8) & 0xFF), k * (ambient_word & 0xFF)};
    uint32_t scene[3], emission[3];
    for (uint32_t c = 0; c < 3; ++c) {
        const uint32_t emissive = material + kEmissive + 4 * c, ambient = material + kAmbientColour + 4 * c;
        // Bits 2-3 of cm are the ambient source and bits 0-1 the emissive one. A vertex-sourced
        // term cannot be folded into the scene constant, so the second triple carries its factor:
        // the ambient light for a vertex ambient, 1.0 for a vertex emission, 0 when both come from
        // the material. If both fields are set, ambient wins.
        if ((cm & 0xC) != 0) {
            scene[c] = Read32(emissive);
            emission[c] = F32Word(rgb[c]);
        } else if ((cm & 0x3) != 0) {
            scene[c] = F32Word(rgb[c] * F(ambient));
            emission[c] = kOneBits;
        } else {
            scene[c] = F32Word(rgb[c] * F(ambient) + F(emissive));
            emission[c] = 0;
        }
    }
    // In each header the bits from 18 up count the words that follow: 0xC0A10 announces three,
    // 0x403B4 one. A changed word list needs a changed header.
    return PutWords(p, headers[0], scene[0], scene[1], scene[2], headers[1], emission[0], emission[1], emission[2],
                    headers[2], Read32(material + kDiffuse + 12));
}

// The six words of one specular curve: the power's coefficients and those of the power
// times the half constant, each with K + a - b.
uint32_t PutSpecularBlock(GuestContext* ctx, uint32_t p, uint32_t header, float power, uint32_t ret) {
    // The coefficient routine writes through guest addresses, so its four floats need guest stack
    // space; they are read back before the space is released.
    ctx->esp -= 16;
    const uint32_t out = ctx->esp;
    CallStdcall(ctx, ret, d3d_power_curve_coefficients, F32Word(power), out, out + 4);
    CallStdcall(ctx, ret + 0x26, d3d_power_curve_coefficients, F32Word(power * F(kHalf)), out + 8, out + 12);
    const double k = F(kOne), a = F(out), b = F(out + 4), c = F(out + 8), e = F(out + 12);
    ctx->esp += 16;
    return PutWords(p, header, F32Word(a), F32Word(b), F32Word(k + a - b), F32Word(c), F32Word(e),
                    F32Word(k + c - e));
}
}  // namespace
}  // namespace guest

// No arguments: eax = the colour-material word (ecx and edx clobbered). Sources that
// select a vertex colour the vertex format lacks become the material.
GUEST_FUNCTION(0x1b8dd0, d3d_color_material_word) {
    if (Read32(kColourVertex) == 0) {
        ctx->eax = 0;
        return Ret(ctx);
    }
    // Eight two-bit sources are packed with the first in bits 14-15 and the last in bits 0-1. A 1
    // at index 5 alone gives 0x10, the front diffuse field. Nothing is masked, so a value above 3
    // would spill into the next field.
    uint32_t word = Read32(kMaterialSources);
    for (uint32_t i = 1; i < 8; ++i) word = word << 2 | Read32(kMaterialSources + 4 * i);
    const uint32_t flags = Read32(Read32(D3dDevicePointer() + kDevVertexShader) + 4);
    // The low byte holds the front faces' fields, the high byte the back's. 0x55 covers the low
    // bit of each field and 0xAA the high bit, so each flag guards one source value: without
    // 0x400, a word of 0x10 becomes 0.
    if ((flags & 0x400) == 0) word &= ~0x55u;
    if ((flags & 0x800) == 0) word &= ~0xAAu;
    if ((flags & 0x1000) == 0) word &= ~0x5500u;
    if ((flags & 0x2000) == 0) word &= ~0xAA00u;
    ctx->ecx = flags;
    ctx->edx = word;
    ctx->eax = word;
    return Ret(ctx);
}

// (write pointer), ret 4: eax = the pointer after the front curve and as many back
// curves as the two-sided word's value.
GUEST_FUNCTION(0x1b9b70, d3d_write_specular_params) {
    const uint32_t device = D3dDevicePointer();
    uint32_t p = Arg(ctx, 0);
    p = PutSpecularBlock(ctx, p, 0x1809E0, ReadF32(device + kDevFrontPower), 0x1b9b9a);
    // The bound is read again before each round; every round adds seven words.
    for (uint32_t i = 0; i < Read32(kTwoSided); ++i) {
        p = PutSpecularBlock(ctx, p, 0x181E28, ReadF32(device + kDevBackPower), 0x1b9c1a);
        YieldCheck(ctx);
    }
    ctx->eax = p;
    return Ret(ctx, 4);
}

// (write pointer, colour-material word), ret 8: eax = the pointer after the front pass
// and, with two-sided lighting, the back pass.
GUEST_FUNCTION(0x1b99d0, d3d_write_material_colors) {
    const uint32_t device = D3dDevicePointer();
    uint32_t p = Arg(ctx, 0);
    const uint32_t cm = Arg(ctx, 1);
    p = PutMaterialPass(p, device + kDevFrontMaterial, Read32(kAmbient), cm, {0xC0A10, 0xC03A8, 0x403B4});
    // The shift moves the back sources from bits 8-15 to bits 0-7, where PutMaterialPass tests
    // them.
    if (Read32(kTwoSided) != 0)
        p = PutMaterialPass(p, device + kDevBackMaterial, Read32(kBackAmbient), cm >> 8, {0xC17A0, 0xC17B0, 0x417AC});
    ctx->eax = p;
    return Ret(ctx, 8);
}

// (write pointer, light, light index, colour-material word), ret 16: eax = the pointer
// after the light's ambient, diffuse and specular colours (front, then back faces).
GUEST_FUNCTION(0x1b98d0, d3d_write_light_colors) {
    const uint32_t device = D3dDevicePointer();
    uint32_t p = Arg(ctx, 0);
    const uint32_t light = Arg(ctx, 1), index = Arg(ctx, 2);
    uint32_t cm = Arg(ctx, 3);
    // Front blocks are 128 bytes apart and back blocks 64: light 2 uses 0x241100 and 0x240C80.
    // Both headers announce nine words, the three colours below.
    uint32_t header = 0x241000 + 128 * index, material = device + kDevFrontMaterial;
    for (uint32_t pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            if (Read32(kTwoSided) == 0) break;
            header = 0x240C00 + 64 * index;
            material = device + kDevBackMaterial;
            cm >>= 8;
        }
        p = PutWords(p, header);
        p = PutLightColour(p, light + kLightAmbient, material + kAmbientColour, (cm & 0xC) != 0);
        p = PutLightColour(p, light + kLightDiffuse, material + kDiffuse, (cm & 0x30) != 0);
        p = PutLightColour(p, light + kLightSpecular, material + kSpecular, (cm & 0xC0) != 0);
    }
    ctx->eax = p;
    return Ret(ctx, 16);
}

// (device), ret 4.
GUEST_FUNCTION(0x1b9cb0, d3d_flush_lighting) {
    const uint32_t device = Arg(ctx, 0);
    // Flag 0x40 is set by d3d_combiner_input when a stage argument selects the specular register,
    // so the combiners have to be flushed before the lighting, as the order in kGroups ensures.
    const uint32_t specular = (Read32(kSpecularEnable) != 0 || (Read32(device + kDevFlags) & 0x40) != 0) ? 1 : 0;
    const uint32_t two_sided = Read32(kTwoSided);
    uint32_t p = TakeWritePointer(ctx, device, 0x1b9cd0);
    // Unlit path: lighting goes off and the routine returns before the light list is read, leaving
    // the light mask word unwritten.
    if ((Read32(Read32(device + kDevVertexShader) + 4) & 0x12) != 0 || Read32(kLightingEnable) == 0) {
        p = PutWords(p, 0x40314, 0, 0x403B8, specular, 0x40294, 0x20001, 0x417C4, two_sided);
        Write32(device + kDevWritePointer, p);
        return Ret(ctx, 4);
    }
    uint32_t control = 1;
    if (specular != 0) {
        // The 0x10000 bit needs all three: specular in use, local viewer set and at least one
        // light in the list.
        if (Read32(kLocalViewer) != 0 && Read32(device + kDevFirstLight) != 0) control = 0x10001;
        CallStdcall(ctx, 0x1b9d4a, d3d_write_specular_params, p);
        p = ctx->eax;
    }
    Call(ctx, 0x1b9d60, d3d_color_material_word);
    const uint32_t cm = ctx->eax;
    p = PutWords(p, 0x40294, control, 0x40314, 1, 0x417C4, two_sided, 0x403B8, 1, 0x40298, cm);
    CallStdcall(ctx, 0x1b9da5, d3d_write_material_colors, p, cm);
    p = ctx->eax;

    // Two vectors in 16-byte slots, kept for the whole loop; the calls inside it push their
    // arguments below them.
    ctx->esp -= 32;
    const uint32_t direction = ctx->esp, half = ctx->esp + 16;
    const uint32_t view = device + kDevView;
    uint32_t mask = 0;
    uint32_t light = Read32(device + kDevFirstLight);
    // The position in the linked list picks the light's slot; lights after the eighth are ignored.
    for (uint32_t i = 0; light != 0 && i < kMaxLights; ++i) {
        // The pointer is published before the space test, so a service keeps what the
        // routine has written so far.
        Write32(device + kDevWritePointer, p);
        // This reads the pointer back from the device, so without the store above, p would fall
        // back to its value on entry and the material words would be overwritten.
        p = TakeWritePointer(ctx, device, 0x1b9dc8);
        CallStdcall(ctx, 0x1b9de5, d3d_write_light_colors, p, light, i, cm);
        p = ctx->eax;
        // The sums below change both the word count and the method: for light 0, adding 0x140004
        // gives 0x181028, six words.
        const uint32_t header = 0x41024 + 128 * i;
        if (Read32(light) == kDirectional) {
            // Each light has two mask bits: 1 directional, 2 point, 3 spot. A directional, a point
            // and a spot light in that order give 1 + 8 + 48 = 0x39.
            mask |= 1u << (2 * i);
            // The third argument is 0 for directions and 1.0 for positions, the homogeneous w that
            // keeps the view's translation out of directions.
            CallStdcall(ctx, 0x1b9e1a, d3d_vec3_transform, direction, light + kLightDirection, 0u, view);
            CallStdcall(ctx, 0x1b9e24, d3d_vector3_normalize, direction);
            // The half vector is the unit direction plus a constant vector, so the direction must
            // be normalized first and the sum normalized again.
            CallStdcall(ctx, 0x1b9e3a, d3d_vec3_add, half, direction, kHalfVectorBias);
            CallStdcall(ctx, 0x1b9e44, d3d_vector3_normalize, half);
            p = PutWords(p, header, kFarRangeBits, header + 0x140004, Read32(half), Read32(half + 4), Read32(half + 8),
                         Read32(direction), Read32(direction + 4), Read32(direction + 8));
        } else {
            p = PutWords(p, header, Read32(light + kLightRange));
            CallStdcall(ctx, 0x1b9eaa, d3d_vec3_transform, direction, light + kLightPosition, kOneBits, view);
            // The scratch slot holds the position here; it must be written out before the spot
            // branch reuses it for the direction.
            p = PutWords(p, header + 0x140038, Read32(direction), Read32(direction + 4), Read32(direction + 8),
                         Read32(light + kLightAttenuation), Read32(light + kLightAttenuation + 4),
                         Read32(light + kLightAttenuation + 8));
            if (Read32(light) == kPoint) {
                mask |= 2u << (2 * i);
            } else {
                // Any type other than directional or point is handled as a spot light.
                mask |= 3u << (2 * i);
                CallStdcall(ctx, 0x1b9f05, d3d_vec3_transform, direction, light + kLightDirection, 0u, view);
                CallStdcall(ctx, 0x1b9f0f, d3d_vector3_normalize, direction);
                // Scaling comes after normalizing, so the vector's length carries the spot scale.
                CallStdcall(ctx, 0x1b9f25, d3d_vec3_scale, direction, direction, Read32(light + kLightSpotScale));
                p = PutWords(p, header + 0x18001C, Read32(light + kLightFalloff), Read32(light + kLightFalloff + 4),
                             Read32(light + kLightFalloff + 8), Read32(direction), Read32(direction + 4),
                             Read32(direction + 8), Read32(light + kLightSpotWord));
            }
        }
        light = Read32(light + kLightNext);
    }
    ctx->esp += 32;
    // The mask is complete only after the loop, so it goes last; an empty list writes 0. This
    // store also publishes the last light's words.
    Write32(device + kDevWritePointer, PutWords(p, 0x403BC, mask));
    return Ret(ctx, 4);
}
