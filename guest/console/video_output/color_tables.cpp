// Colour-conversion tables of the video output: the studio-range luma and chroma
// contribution tables built once per run, the clamp and luma pointer tables, and the
// per-format 16-bit packing tables and constants rebuilt when the output format changes;
// and the processor's multimedia-extension test.
//
// Calls push return addresses chosen inside the calling routine's own range.
#include "guest/console/video_output/row_output.h"
#include "runtime/instructions.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x20d780, video_tsc_probe);
GUEST_EXTERN(0x217f70, video_cpu_has_mmx);

namespace guest {
namespace {
using namespace video;

constexpr uint32_t kTablesBuilt = 0x4A28B8, kCurrentFormat = 0x4A28A8;
constexpr uint32_t kLuma = 0x491048, kLumaTimes4 = 0x487760, kClamp = 0x490038, kClampMiddle = 0x490438,
                   kLumaClampPointer = 0x48FC18;
constexpr uint32_t kShiftCounts = 0x486B20;  // six u64
constexpr uint32_t kUnitPattern = 0x2C2050, kLumaMultiplier = 0x2C2058, kMaskPair = 0x2C2060;
constexpr uint32_t kFormatCases = 0x20E150, kFormatJump = 0x20DCEB;  // the jump through the case table

// One 256-entry table of the format-independent set: its base and coefficient.
struct ChromaTable {
    uint32_t address;
    int32_t factor;  // entry i = (i - 128) x factor / 32768, truncated toward zero
};
constexpr ChromaTable kChroma[4] = {
    {0x4914B0, 66101}, {0x4918B0, -26639}, {0x491CB0, -12837}, {0x4920B0, 52299}};

uint32_t LumaLevel(uint32_t i) {
    const uint32_t c = i < 16 ? 16 : i > 235 ? 235 : i;
    return ((c - 16) * 38154) >> 15;
}

void BuildFixedTables() {
    for (uint32_t i = 0; i < 256; ++i) {
        Write32(kLuma + 4 * i, LumaLevel(i));
        Write32(kLumaTimes4 + 4 * i, 4 * LumaLevel(i));
        Write32(kLumaClampPointer + 4 * i, kClampMiddle + 4 * LumaLevel(i));
    }
    for (int t = 0; t < 4; ++t) {
        // A running sum that steps by the coefficient: the product (i - 128) x factor.
        int32_t sum = -128 * kChroma[t].factor;
        for (uint32_t i = 0; i < 256; ++i, sum += kChroma[t].factor) {
            const uint32_t v = static_cast<uint32_t>(sum / 32768);
            Write32(kChroma[t].address + 4 * i, v);
            Write32(kChroma[t].address + 0x1000 + 4 * i, (v & 0xFFFF) * 0x10001);
        }
    }
    for (uint32_t i = 0; i < 768; ++i) Write32(kClamp + 4 * i, i < 256 ? 0 : i < 512 ? i - 256 : 255);
    for (uint32_t i = 0; i < 2048; ++i) Write32(kChromaSaved + 4 * i, Read32(kChromaTables + 4 * i));
    Write32(kTablesBuilt, 1);
}

struct Layout {
    uint32_t bw, gw, gs, rw, rs;
};

// The full-range level of a studio-range luma value.
uint32_t FullLevel(uint32_t k) {
    const int32_t v = 255 * (static_cast<int32_t>(k) - 16);
    return v <= 0 ? 0 : v >= 55845 ? 255 : static_cast<uint32_t>(v / 219);
}

void BuildFormatTables(const Layout& l) {
    const uint32_t shifts[6] = {0, l.gs, l.rs, 8 - l.bw, 8 - l.gw, 8 - l.rw};
    for (int i = 0; i < 6; ++i) Write64(kShiftCounts + 8 * i, shifts[i]);
    const uint32_t mb = Shl<uint32_t>(1, l.bw) - 1, mg = Shl<uint32_t>(Shl<uint32_t>(1, l.gw) - 1, l.gs),
                   mr = Shl<uint32_t>(Shl<uint32_t>(1, l.rw) - 1, l.rs);
    auto blue = [&](uint32_t k) { return Shr<uint32_t>(k, 8 - l.bw); };
    auto green = [&](uint32_t k) { return Shl<uint32_t>(Shr<uint32_t>(k, 8 - l.gw), l.gs); };
    auto red = [&](uint32_t k) { return Shl<uint32_t>(Shr<uint32_t>(k, 8 - l.rw), l.rs); };
    auto pixel = [&](uint32_t v) { return red(v) | green(v) | blue(v); };
    struct Entry {
        uint32_t address, value;
    };
    for (uint32_t k = 0; k < 256; ++k) {
        const uint32_t g = FullLevel(k);
        const Entry entries[] = {
            {0x490C48, pixel(g)},       {0x48D3E0, pixel(g) * 0x10001}, {0x48B3A8, g * 0x010101},
            {0x48CFC8, (k & 0xF0) << 8}, {0x48AB90, blue(k)},            {0x48DBE0, blue(k) * 0x10001},
            {0x48F408, blue(k) << 16},  {0x48BBA8, green(k)},           {0x489F78, green(k) * 0x10001},
            {0x48E7F0, green(k) << 16}, {0x486310, red(k)},             {0x486F50, red(k) * 0x10001},
            {0x48C7B8, red(k) << 16},   {0x48AF90, mb},                 {0x48DFE0, mb * 0x10001},
            {0x48F808, mb << 16},       {0x48BFA8, mg},                 {0x48A378, mg * 0x10001},
            {0x48EBF0, mg << 16},       {0x486710, mr},                 {0x487350, mr * 0x10001},
            {0x48CBB8, mr << 16},       {0x48A790, 0},                  {0x48B7A8, 0},
            {0x485F10, 0},              {0x48F008, 0},                  {0x48E3F0, 0},
            {0x48C3B8, 0},              {0x48D7E0, 0},                  {0x489B78, 0},
            {0x486B50, 0}};
        for (const Entry& e : entries) Write32(e.address + 4 * k, e.value);
    }
}

// Each constant is kept twice (a 64-bit pattern of four equal halves).
void SetConstants(uint32_t unit, uint32_t multiplier, uint32_t mask) {
    for (uint32_t i = 0; i < 8; i += 4) {
        Write32(kUnitPattern + i, unit);
        Write32(kLumaMultiplier + i, multiplier);
        Write32(kMaskPair + i, mask);
    }
}
}  // namespace
}  // namespace guest

// stdcall (output format, -1 keeps the current per-format tables).
GUEST_FUNCTION(0x20d800, video_color_tables_init) {
    using namespace video;
    const uint32_t format = Arg(ctx, 0);
    Layout layout{};
    if (Read32(kTimestampProbe) == 0) Call(ctx, 0x20d80f, video_tsc_probe);
    if (Read32(kTablesBuilt) == 0) BuildFixedTables();
    Call(ctx, 0x20dcc6, video_cpu_has_mmx);
    Write32(kMmxPresent, ctx->eax);
    if (format == 0xFFFFFFFFu || format == Read32(kCurrentFormat)) return Ret(ctx, 4);
    Write32(kCurrentFormat, format);
    if (format - 7 < 6) {
        switch (uint32_t t = JumpTableTarget(kFormatCases, format - 7)) {
        case 0x20DCF2: layout = {5, 6, 5, 5, 11}; SetConstants(0x08410841, 0x25422542, 0x7FE07FE0); break;
        case 0x20DD37: layout = {5, 5, 5, 5, 10}; SetConstants(0x04210421, 0x25422542, 0x7FE07FE0); break;
        case 0x20DD79: layout = {4, 4, 4, 4, 8}; SetConstants(0x01110111, 0x12A112A1, 0x7FF07FF0); break;
        case 0x20DDBB: layout = {6, 6, 6, 4, 12}; SetConstants(0x11041104, 0x12A112A1, 0x7FF07FF0); break;
        case 0x20DDFD: layout = {6, 5, 6, 5, 11}; SetConstants(0x08420842, 0x25422542, 0x7FE07FE0); break;
        default: FailJumpTable(ctx, kFormatJump, t);
        }
    }
    BuildFormatTables(layout);
    return Ret(ctx, 4);
}

// () -> 1 when the processor reports the multimedia extension. The console's processor
// has the identification instruction (the flags' ID bit toggles), so leaf 1 answers.
GUEST_FUNCTION(0x217f70, video_cpu_has_mmx) {
    Push(ctx, ctx->ebx);
    ctx->eax = 1;
    EmulateCpuid(ctx);
    ctx->eax = (ctx->edx >> 23) & 1;
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}
