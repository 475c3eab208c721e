// Graphics library: the FIFO channel that executes the push buffer, the entries of the
// object hash table, graphics object records and the channel's default graphics context,
// all written into the GPU's instance memory through the register window.
#include "guest/console/gpu_hardware/gpu_record.h"

namespace guest {
namespace {
constexpr uint32_t kGpuContextInstance = 0x108, kGpuCreatedChannels = 0x104;
constexpr uint32_t kContextWords = 3580;

uint32_t Unit(uint32_t gpu, uint32_t unit) { return Read32(gpu) + kInstanceMemory + 16 * unit; }
uint32_t Min(uint32_t a, uint32_t b) { return a < b ? a : b; }
uint32_t Max(uint32_t a, uint32_t b) { return a > b ? a : b; }

// The default context: runs of equal words from +828 to +13980, written in ascending order.
struct ContextRun {
    uint32_t offset, words, value;
};
constexpr ContextRun kContextRuns[] = {
    {828, 1, 0xFFFF0000}, {832, 24, 0},         {928, 2, 0x0FFF0000},  {936, 53, 0},         {1148, 1, 0x101},
    {1152, 4, 0},         {1168, 1, 0x111},     {1172, 5, 0},          {1192, 1, 0x44400000}, {1196, 10, 0},
    {1236, 4, 0x30303},   {1252, 4, 0},         {1268, 4, 0x80000},    {1284, 2, 0},          {1292, 4, 0x1012000},
    {1308, 4, 0x105B8},   {1324, 4, 0x80008},   {1340, 8, 0},          {1372, 16, 0x07FF0000}, {1436, 2, 0},
    {1444, 1, 0x4B7FFFFF}, {1448, 21, 0},       {1532, 1, 1},          {1536, 1, 0},          {1540, 1, 0x4000},
    {1544, 2, 0},         {1552, 1, 1},         {1556, 1, 0},          {1560, 1, 0x40000},    {1564, 1, 0x10000},
    {1568, 1311, 0},
};
// Between the runs above and the last one: 136 groups of four words.
constexpr uint32_t kContextGroupsOffset = 6812, kContextGroups = 136;
constexpr uint32_t kContextGroup[4] = {0x10700FF9, 0x0436086C, 0x000C001B, 0};
constexpr ContextRun kContextTail = {8988, 1249, 0};
// Then these words, in this order; most repeat a zero written above.
constexpr ContextRun kContextPatches[] = {
    {9884, 1, 0x3F800000}, {9888, 3, 0},          {9948, 1, 0x40000000}, {9952, 1, 0x3F800000}, {9956, 1, 0x3F000000},
    {9960, 1, 0},          {9964, 1, 0x40000000}, {9968, 1, 0x3F800000}, {9972, 1, 0},          {9976, 1, 0xBF800000},
    {9980, 1, 0},          {9984, 1, 0xBF800000}, {9988, 2, 0},          {9900, 1, 0},          {9904, 1, 0x3F800000},
    {9908, 2, 0},          {9996, 4, 0},          {12412, 4, 0},         {12316, 2, 0},         {12324, 1, 0xFE000},
    {12328, 5, 0},         {12364, 4, 0},         {12444, 1, 0},         {12448, 1, 0x3F8},     {12452, 2, 0},
    {13312, 1, 0x2FE000},  {13340, 8, 0x1C527C},
};

void WriteRun(uint32_t base, const ContextRun& run) {
    for (uint32_t i = 0; i < run.words; ++i) WindowWrite(base + run.offset + 4 * i, run.value, 4);
}
}  // namespace
}  // namespace guest

// ecx = GPU record, (fetch trigger, fetch size, maximum requests, DMA object record), ret 16.
GUEST_FUNCTION(0x1babc2, d3d_create_fifo_channel) {
    const uint32_t gpu = ctx->ecx;
    const uint32_t trigger = Arg(ctx, 0), size = Arg(ctx, 1), requests = Arg(ctx, 2), dma = Arg(ctx, 3);
    const uint32_t channel = Read32(gpu + kGpuFifoChannel);
    SetGpuReg(gpu, 0x2500, 0);
    const uint32_t context = Read32(gpu + kGpuContextInstance);
    for (uint32_t i = 0; i < kContextWords; ++i) WindowWrite(Unit(gpu, context) + 4 * i, 0, 4);
    WindowWrite(Unit(gpu, Read32(gpu + kGpuContextTableUnit)) + 4 * channel, context, 4);
    Write32(gpu + kGpuContextUnits + 4 * channel, context);
    const uint32_t ramfc = Read32(gpu) + Read32(gpu + kGpuRamfc) + 64 * channel;
    for (uint32_t i = 0; i < 16; ++i) WindowWrite(ramfc + 4 * i, 0, 4);
    const uint32_t dma_instance = Read32(dma + 12);
    WindowWrite(ramfc + 12, dma_instance, 4);
    const uint32_t trigger_field = Min(Max(trigger, 8), 256) / 8 - 1;
    const uint32_t size_field = Min(Max(size, 32), 256) / 32 - 1;
    const uint32_t fetch = ((Min(requests, 15) << 3 | (size_field & 7)) << 13) | (trigger_field & 0x1F) << 3;
    WindowWrite(ramfc + 20, fetch, 4);
    const uint32_t channel_bit = Shl<uint32_t>(1, channel);
    Write32(gpu + kGpuChannelModes, Read32(gpu + kGpuChannelModes) | channel_bit);
    SetGpuReg(gpu, 0x2504, Read32(gpu + kGpuChannelModes));
    SetGpuReg(gpu, 0x3200, 0);
    SetGpuReg(gpu, 0x3250, 0);
    SetGpuReg(gpu, 0x3204, channel);
    SetGpuReg(gpu, 0x3204, GpuReg(gpu, 0x3204) | 0x100);
    SetGpuReg(gpu, 0x3240, 0);
    SetGpuReg(gpu, 0x3244, 0);
    SetGpuReg(gpu, 0x322C, dma_instance);
    SetGpuReg(gpu, 0x3230, 0);
    SetGpuReg(gpu, 0x3228, 0);
    SetGpuReg(gpu, 0x3280, 0);
    SetGpuReg(gpu, 0x3224, fetch);
    SetGpuReg(gpu, 0x3220, 1);
    SetGpuReg(gpu, 0x3250, 1);
    SetGpuReg(gpu, 0x3200, 1);
    SetGpuReg(gpu, 0x2500, 1);
    Write32(gpu + kGpuCreatedChannels, Read32(gpu + kGpuCreatedChannels) | channel_bit);
    return Ret(ctx, 16);
}

// ecx = GPU record, (slot, handle, channel, instance, engine), ret 20. The channel's byte
// always carries bit 7.
GUEST_FUNCTION(0x1bad4f, d3d_write_ramht_entry) {
    const uint32_t gpu = ctx->ecx;
    const uint32_t entry = Read32(gpu) + Read32(gpu + kGpuRamht) + 8 * Arg(ctx, 0);
    WindowWrite(entry, Arg(ctx, 1), 4);
    WindowWrite(entry + 4, (Arg(ctx, 4) & 0xFFFF) << 16 | ((Arg(ctx, 2) & 0xFF) | 0x80) << 24 | (Arg(ctx, 3) & 0xFFFF), 4);
    return Ret(ctx, 20);
}

// ecx = GPU record, (instance unit, class), ret 8. The class tests use the whole argument.
GUEST_FUNCTION(0x1bad88, d3d_write_graphics_object) {
    const uint32_t gpu = ctx->ecx;
    const uint32_t record = Unit(gpu, Arg(ctx, 0)), object_class = Arg(ctx, 1);
    uint32_t flags = 0;
    if (object_class == 0x44) flags = 0x201;
    if (object_class == 0x57) flags = 0xB00;
    if (object_class == 0x97) flags = 0xA00;
    WindowWrite(record, (object_class & 0xFF) + (object_class == 0x39 ? 0x01000000u : 0), 4);
    WindowWrite(record + 4, flags, 4);
    WindowWrite(record + 8, 0, 4);
    WindowWrite(record + 12, 0, 4);
    return Ret(ctx, 8);
}

// ecx = GPU record: the current channel's context image, the same whatever the channel.
GUEST_FUNCTION(0x1badfd, d3d_write_default_graphics_context) {
    const uint32_t gpu = ctx->ecx;
    const uint32_t unit = Read32(gpu + kGpuContextUnits + 4 * Read32(gpu + kGpuFifoChannel));
    const uint32_t base = Read32(gpu) + ((unit + 0x70000) << 4);
    WindowWrite(base, WindowRead(base, 4) | 1, 4);
    for (const ContextRun& run : kContextRuns) WriteRun(base, run);
    for (uint32_t g = 0; g < kContextGroups; ++g)
        for (uint32_t i = 0; i < 4; ++i) WindowWrite(base + kContextGroupsOffset + 16 * g + 4 * i, kContextGroup[i], 4);
    WriteRun(base, kContextTail);
    for (const ContextRun& run : kContextPatches) WriteRun(base, run);
    return Ret(ctx);
}
