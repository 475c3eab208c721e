// The peripheral stack's start-up: the class drivers declare their needs into a scratch
// stack-state record, the needs become the totals that size the descriptor pool and the
// device-slot table, and the host controller is probed. Also the class-driver lookup.
#include "guest/console/peripheral_stack/usb_stack.h"

GUEST_EXTERN(0x11120, guest_vector_ctor_iterator);
GUEST_EXTERN(0x2225ba, usb_ohci_pool_init);
GUEST_EXTERN(0x2225c6, usb_ohci_probe);

using namespace guest::usb;

namespace guest {
namespace {
// The class-driver table: four words, each 0 or a UsbClassDriver.
constexpr uint32_t kClassDrivers = 0x221ca4, kClassDriverCount = 4;
constexpr uint32_t kDriverLevel = 0, kDriverClass = 1, kDriverStartup = 4;
// UsbStackState: three needs blocks of 50 bytes, then the device types and the totals.
constexpr uint32_t kStateSize = 180, kBlockSize = 50, kBlockCount = 3, kStateTypeCount = 152, kStateTypes = 156,
                   kStateSlots = 160, kStateCompositeLimit = 161, kStateTotals = 164, kStateEndpoints = 164,
                   kStateIsoBlocks = 168, kStateTds = 172, kStateControlBudget = 176, kStateBulkBudget = 177,
                   kStateIsoRing = 178;
// A needs block: +2 the largest per-driver need, four ranked lists of five places 10 apart.
constexpr uint32_t kBlockDriverNeed = 2, kRankedPlaces = 4, kListPlaces = 5, kPlaceStride = 10;
constexpr uint32_t kLists[4] = {3, 4, 5, 8};  // lists A, B, C, D; also their offsets in UsbClassNeeds
// UsbClassNeeds.
constexpr uint32_t kNeedsBlock = 0, kNeedsInstances = 1, kNeedsDriver = 2, kNeedsA = 3, kNeedsBulk = 7,
                   kNeedsIsoRing = 9;
constexpr uint32_t kSplitInstances = 4;
constexpr uint32_t kMinControlBudget = 13;
// g_usb_bus fields set here.
constexpr uint32_t kBusBusy = 0, kBusSlotCount = 122, kBusCompositeLimit = 123, kBusQueue = 124,
                   kBusEnumerating = 128, kBusTimerDpc = 52, kBusTimer = 80;
constexpr uint32_t kSlotSize = 32;
// usb_device_slot_init and usb_enum_timer_dpc, handed over as routine addresses.
constexpr uint32_t kSlotConstructor = 0x224868, kEnumTimerDpc = 0x225530;
constexpr uint32_t kControllerCounter = 0x47c9b4, kPoolBase = 0x4937a4;
constexpr uint32_t kImportAllocate = 0x22947c, kImportFree = 0x229514;

void RaiseByte(uint32_t address, uint32_t value) {
    if (value > Read8(address)) Write8(address, value);
}

// Puts up to `count` instances of value `v` into a ranked list (descending; ties go before
// equal values; the fifth place only takes what the fourth pushes out).
void RankInstances(uint32_t list, uint32_t v, uint32_t count) {
    uint32_t registered = 0;
    for (uint32_t p = 0; p < kRankedPlaces && registered < count; ++p) {
        if (Read8(list + kPlaceStride * p) > v) continue;
        for (uint32_t q = kListPlaces - 1; q > p; --q) Write8(list + kPlaceStride * q, Read8(list + kPlaceStride * (q - 1)));
        Write8(list + kPlaceStride * p, v);
        ++registered;
    }
}
}  // namespace
}  // namespace guest

// ecx = record; stdcall (device-type count, table), ret 8 -> eax = the record, emptied.
GUEST_FUNCTION(0x2241a2, usb_stack_state_init) {
    const uint32_t s = ctx->ecx;
    Write8(s + kStateSlots, 0);
    Write8(s + kStateCompositeLimit, 0);
    Write32(s + kStateTypeCount, Arg(ctx, 0));
    Write32(s + kStateTypes, Arg(ctx, 1));
    for (uint32_t i = 0; i < kBlockCount * kBlockSize; ++i) Write8(s + i, 0);
    for (uint32_t i = 0; i < 16; ++i) Write8(s + kStateTotals + i, 0);
    ctx->eax = s;
    return Ret(ctx, 8);
}

// ecx = stack state; stdcall (needs record), ret 4. A record of block 2 with five or more
// instances puts all but four of them into block 1 first. A block value other than 0-2
// registers nothing: the guest would take the needs record itself as the block and write
// into the class driver's static data.
GUEST_FUNCTION(0x2221f6, usb_register_class_needs) {
    const uint32_t s = ctx->ecx, r = Arg(ctx, 0), block_index = Read8(r + kNeedsBlock);
    uint32_t k = Read8(r + kNeedsInstances);
    if (block_index >= kBlockCount) return Ret(ctx, 4);
    const uint32_t block = s + kBlockSize * block_index;
    if (block_index == 2) {
        RaiseByte(s + kBlockSize + kBlockDriverNeed, Read8(r + kNeedsDriver));
        if (k >= 5) {
            Write8(r + kNeedsInstances, k - kSplitInstances);
            Write8(r + kNeedsBlock, 1);
            ctx->ecx = s;
            CallStdcall(ctx, 0x22223a, usb_register_class_needs, r);
            Write8(r + kNeedsInstances, Read8(r + kNeedsInstances) + kSplitInstances);
            Write8(r + kNeedsBlock, 2);
            k -= kSplitInstances;
        }
    }
    RaiseByte(block + kBlockDriverNeed, Read8(r + kNeedsDriver));
    if (k != 0)
        for (uint32_t list : kLists) RankInstances(block + list, Read8(r + list), k);
    RaiseByte(s + kStateControlBudget, Read8(r + kNeedsA));
    RaiseByte(s + kStateBulkBudget, Read8(r + kNeedsBulk));
    RaiseByte(s + kStateIsoRing, Read8(r + kNeedsIsoRing));
    return Ret(ctx, 4);
}

// ecx = stack state: the slot count, the composite-device limit and the totals of
// endpoint records (A), isochronous blocks (B) and transfer descriptors (C).
GUEST_FUNCTION(0x2223f8, usb_compute_totals) {
    const uint32_t s = ctx->ecx;
    const uint32_t need0 = Read8(s + kBlockDriverNeed), need1 = Read8(s + kBlockSize + kBlockDriverNeed),
                   need2 = Read8(s + 2 * kBlockSize + kBlockDriverNeed);
    Write8(s + kStateSlots, ((need0 + need1 + need2) & 0xff) * 4 + 19);
    uint32_t limit = Read8(s + kStateCompositeLimit);
    const uint32_t needs[3] = {need0, need2, need1};
    for (uint32_t need : needs) limit = need > limit ? need : limit;
    Write8(s + kStateCompositeLimit, limit);
    Write8(s + kStateSlots, Read8(s + kStateSlots) + limit);
    uint32_t sums[4] = {0, 0, 0, 0};
    for (uint32_t b = 0; b < kBlockCount; ++b)
        for (uint32_t p = 0; p < kRankedPlaces; ++p)
            for (uint32_t l = 0; l < 4; ++l) sums[l] += Read8(s + kBlockSize * b + kLists[l] + kPlaceStride * p);
    if (Read8(s + kStateControlBudget) <= 12) Write8(s + kStateControlBudget, kMinControlBudget);
    const uint32_t sa = sums[0], sb = sums[1], sc = sums[2];
    Write32(s + kStateEndpoints, sa + sb + sc + 11);
    // The guest sums list D straight into +168, which the state's initialisation has zeroed.
    Write32(s + kStateIsoBlocks, sums[3]);
    Write32(s + kStateTds, (sa + 6) + sb + 3 * (sc + 5) + Read8(s + kStateBulkBudget) + Read8(s + kStateControlBudget));
    return Ret(ctx);
}

// Begins inside an instruction of usb_compute_totals; never a real target.
GUEST_UNTRANSLATED_ENTRY(0x222400, usb_compute_totals_222400);

// ecx = g_usb_bus; stdcall (u8 slot count, u8 composite-device limit), ret 8: the slot
// array with its free list, and the enumeration timer with its DPC.
GUEST_FUNCTION(0x22251b, usb_bus_init) {
    const uint32_t bus = ctx->ecx, n = Arg(ctx, 0) & 0xff, limit = Arg(ctx, 1) & 0xff;
    Write8(bus + kBusSlotCount, n);
    Write8(bus + kBusBusy, 0);
    Write8(bus + kBusFreeSlot, 0);
    Write32(bus + kBusQueue, 0);
    Write32(bus + kBusEnumerating, 0);
    CallStdcall(ctx, 0x222547, Read32(kImportAllocate), n * kSlotSize);
    const uint32_t slots = ctx->eax;
    if (slots != 0)
        CallStdcall(ctx, 0x22255f, guest_vector_ctor_iterator, slots, kSlotSize, n, kSlotConstructor);
    Write32(bus + kBusSlotArray, slots);
    Write8(bus + kBusCompositeLimit, limit);
    // Without an array there is no free chain to build (the guest would write through 0).
    if (slots != 0 && n >= 2)
        for (uint32_t i = 0; i + 1 < n; ++i) Write8(slots + kSlotSize * i + kDevParent, i + 1);
    CallStdcall(ctx, 0x222593, Read32(kImportInitDpc), bus + kBusTimerDpc, kEnumTimerDpc, 0u);
    CallStdcall(ctx, 0x2225a0, Read32(kImportInitTimer), bus + kBusTimer, 0u);
    return Ret(ctx, 8);
}

// stdcall (class key), ret 4 -> eax = the first class driver whose level and class bytes
// are the key's two low bytes, or 0.
GUEST_FUNCTION(0x2242a9, usb_find_class_driver) {
    const uint32_t key = Arg(ctx, 0);
    ctx->eax = 0;
    for (uint32_t i = 0; i < kClassDriverCount; ++i) {
        const uint32_t driver = Read32(kClassDrivers + 4 * i);
        if (driver != 0 && Read8(driver + kDriverLevel) == (key & 0xff) &&
            Read8(driver + kDriverClass) == ((key >> 8) & 0xff)) {
            ctx->eax = driver;
            break;
        }
        YieldCheck(ctx);
    }
    return Ret(ctx, 4);
}

// The translation of the device initialisation, stdcall (device-type count, table), ret 8.
// The host's own device initialisation serves the address, so nothing reaches this.
// When the state record, the slot array or the descriptor pool cannot be allocated the
// start-up stops there: no controller is probed. The routine's own call sites are not
// known, so every return address is chosen just past its entry, inside the routine.
GUEST_REPLACED(0x222ab8, usb_api_init_devices) {
    const uint32_t count = Arg(ctx, 0), types = Arg(ctx, 1);
    CallStdcall(ctx, 0x222ab9, Read32(kImportAllocate), kStateSize);
    const uint32_t s = ctx->eax;
    if (s == 0) return Ret(ctx, 8);
    ctx->ecx = s;
    CallStdcall(ctx, 0x222ab9, usb_stack_state_init, count, types);
    for (uint32_t i = 0; i < kClassDriverCount; ++i) {
        const uint32_t driver = Read32(kClassDrivers + 4 * i);
        if (driver != 0) CallStdcall(ctx, 0x222aba, Read32(driver + kDriverStartup), s);
    }
    ctx->ecx = s;
    Call(ctx, 0x222abb, usb_compute_totals);
    CallStdcall(ctx, 0x222abb, usb_ohci_pool_init, s + kStateTotals);
    ctx->ecx = kBus;
    CallStdcall(ctx, 0x222abc, usb_bus_init, static_cast<uint32_t>(Read8(s + kStateSlots)),
                static_cast<uint32_t>(Read8(s + kStateCompositeLimit)));
    CallStdcall(ctx, 0x222abc, Read32(kImportFree), s);
    if (Read32(kBus + kBusSlotArray) == 0 || Read32(kPoolBase) == 0) return Ret(ctx, 8);
    Write8(kControllerCounter, 0);
    Call(ctx, 0x222abc, usb_ohci_probe);
    return Ret(ctx, 8);
}
