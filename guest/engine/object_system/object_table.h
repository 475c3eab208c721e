// The object table's globals and the object header's layout, which the object units
// share: table and free-index list, the 4,096-bucket name hash, the root array, the
// flags of start-up, and the header words every object begins with.
#pragma once
#include "guest/engine/containers/common_sequences.h"
#include "runtime/kit/kit.h"

namespace guest {
namespace objects {
// The object table {data, count, max}, its free-index list and the name hash.
constexpr uint32_t kTable = 0x38511c, kTableCount = 0x385120;
constexpr uint32_t kFreeIndices = 0x385128, kFreeCount = 0x38512c;
constexpr uint32_t kHash = 0x381050, kHashMask = 0xFFF, kHashBuckets = 4096;
constexpr uint32_t kRootArray = 0x38514c, kRootCount = 0x385150;
constexpr uint32_t kPendingArray = 0x38510c, kPendingCount = 0x385110, kPendingHead = 0x385064;
constexpr uint32_t kInitialised = 0x385050, kStartupFlag = 0x385054, kTransientPackage = 0x385068;
constexpr uint32_t kDeferredDepth = 0x38505c, kNameClashSwitch = 0x2c5188, kUnwinding = 0x2c5138;
constexpr uint32_t kNameArray = 0x381030;
constexpr uint32_t kLogDevice = 0x296190, kErrorDevice = 0x296194, kThirdDevice = 0x296198;
constexpr uint32_t kAllocator = 0x2961a0, kSourceFile = 0x2331b0, kNoneText = 0x22f750;
constexpr uint32_t kLocalePackage = 0x29644c, kRootVtable = 0x233088;

// ObjectHeader words.
constexpr uint32_t kIndex = 4, kHashNext = 8, kStateFrame = 12, kLoader = 16, kLoaderIndex = 20, kOuter = 24,
                   kFlags = 28, kName = 32, kClass = 36;
// ClassRecord words.
constexpr uint32_t kSuper = 40, kConstructionList = 108, kClassFlags = 1160, kNameCounter = 1164,
                   kWithin = 1184, kDefaultData = 1240, kInternalConstructor = 1252;

// The wide text of a name index.
inline uint32_t NameText(uint32_t name) { return Read32(Read32(kNameArray) + 4 * name) + 12; }
// The hash bucket of a name under an outer (0: none).
inline uint32_t HashBucket(uint32_t name, uint32_t outer) {
    uint32_t key = name ^ (outer != 0 ? Read32(outer + kIndex) : 0);
    return kHash + 4 * (key & kHashMask);
}
inline uint32_t TableSlot(uint32_t index) { return Read32(kTable) + 4 * index; }

// The Archive base fields as the base constructor writes them (neither loading nor saving).
inline void ArchiveBaseFields(uint32_t archive) {
    Write32(archive + 4, 83);
    Write32(archive + 8, 400);
    Write32(archive + 12, 25);
    for (uint32_t at = 16; at <= 28; at += 4) Write32(archive + at, 0);
    for (uint32_t at = 32; at <= 40; at += 4) Write32(archive + at, 1);
    Write32(archive + 44, 0);
}

// The engine's append to a DynArray of 4-byte elements: the count first, then, past max,
// the growth and dyn_array_realloc (element size 4); the value goes into the new last
// element. `realloc` is dyn_array_realloc.
inline void AppendWord(GuestContext* ctx, uint32_t array, uint32_t value, uint32_t realloc_return,
                       GuestFunction realloc) {
    uint32_t count = Read32(array + 4) + 1;
    Write32(array + 4, count);
    if (S32(count) > S32(Read32(array + 8))) {
        Write32(array + 8, DynArrayGrownMax(count));
        CallThiscall(ctx, realloc_return, realloc, array, 4u);
    }
    Write32(Read32(array) + 4 * (count - 1), value);
}

// The guard frame (16 bytes of locals) of a routine whose name funclet also names an
// object: the object is kept at [ebp-0x1c], the try state set to 0.
inline void GuardEnterNaming(GuestContext* ctx, uint32_t handler, uint32_t object) {
    GuardFrameEnter(ctx, handler, 16);
    Write32(ctx->ebp - 0x1C, object);
    SetTryState(ctx, 0);
}
inline void GuardLeaveNaming(GuestContext* ctx) {
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
}

// The name funclet that also names an object: the routine's name text, then the full
// name of the object kept at [ebp+object_slot], then the rethrow of the exception in flight
// (its call returning at entry + 0x30, or at `rethrow_return` where the funclet's bytes
// end sooner).
[[noreturn]] inline void GuardUnwindWithFullName(GuestContext* ctx, uint32_t entry, uint32_t name_text,
                                                 int32_t object_slot, GuestFunction append, GuestFunction full_name,
                                                 GuestFunction cxx_throw, uint32_t rethrow_return = 0) {
    GuardAppendName(ctx, entry, name_text, append);
    ctx->esp += 8;
    CallThiscall(ctx, entry + 0x1A, full_name, Read32(ctx->ebp + static_cast<uint32_t>(object_slot)), 0u);
    PushArgs(ctx, 0x22a69cu, ctx->eax);
    Call(ctx, entry + 0x25, append);
    GuardRethrowInFlight(ctx, rethrow_return != 0 ? rethrow_return : entry + 0x30, cxx_throw);
}
}  // namespace objects
}  // namespace guest
