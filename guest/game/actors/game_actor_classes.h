// The eight game actor classes as their getters see them (class global, registration,
// link, package-name text), the classes of other source files they derive from or lie
// within, and the shapes their files share: the constructor that an internal
// constructor jumps to, and the destructor pair's return addresses.
#pragma once
#include "guest/engine/object_system/object_destructors.h"
#include "runtime/kit/class_boilerplate.h"

namespace guest {
// Declared with their addresses by every unit that uses them.
void object_base_construct(GuestContext* ctx);
void object64_d_construct(GuestContext* ctx);

// The package-name texts the getters pass: seven classes are the game package's, the
// ribbon actor has its own; the parents of other source files are the engine's.
constexpr uint32_t kGameActorsPackage = 0x258f74;
constexpr uint32_t kActor1960Package = 0x25abbc;
constexpr uint32_t kEngineClassPackage = 0x230498;

constexpr ClassRef kActor1176BClass{0x449a7c, 0x132a10, 0x1325b0, 0, kGameActorsPackage};
constexpr ClassRef kObject156Class{0x449a84, 0x133130, 0x132d40, 0, kGameActorsPackage};
constexpr ClassRef kObject664Class{0x449a88, 0x133820, 0x133000, 0, kGameActorsPackage};
constexpr ClassRef kActor2556Class{0x449a8c, 0x138e00, 0x134c40, 0, kGameActorsPackage};
constexpr ClassRef kObject72TClass{0x449a98, 0x139fb0, 0x139390, 0, kGameActorsPackage};
constexpr ClassRef kObject88DClass{0x449a9c, 0x13b060, 0x13a8e0, 0, kGameActorsPackage};
constexpr ClassRef kObject316Class{0x449aa0, 0x13b110, 0x13b320, 0, kGameActorsPackage};
constexpr ClassRef kActor1960Class{0x449af8, 0x13d520, 0x13d330, 0, kActor1960Package};

constexpr ClassRef kActor1172AParent{0x448018, 0x73980, 0x74fc0, 0, kEngineClassPackage};
constexpr ClassRef kObject64DParent{0x395698, 0x540a0, 0x52220, 0, kEngineClassPackage};
constexpr ClassRef kObject48AParent{0x3956a8, 0x56c50, 0x56ad0, 0, kEngineClassPackage};
constexpr ClassRef kActor2480Parent{0x448bbc, 0xc9e50, 0xca870, 0, kEngineClassPackage};
constexpr ClassRef kActorBaseParent{0x447f68, 0x71940, 0x69c80, 0, kEngineClassPackage};
constexpr ClassRef kActor2148Within{0x448bb8, 0xc9d90, 0xc2870, 0, kEngineClassPackage};

// The class's constructor, reached only by the jump of its 16-byte internal constructor
// (ecx = the memory): the base construction (the object's, or object64_d's), for the
// actor classes the empty array {data, count, max} at +928, then the class's vtable;
// eax = the object. The base call returns inside the internal constructor, at +8.
template <uint32_t InternalConstructor, uint32_t Vtable, GuestFunction Base, bool ActorArray>
void GameClassConstruct(GuestContext* ctx) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Call(ctx, InternalConstructor + 8, Base);
    if (ActorArray) {
        Write32(ctx->esi + 928, 0);
        Write32(ctx->esi + 932, 0);
        Write32(ctx->esi + 936, 0);
    }
    Write32(ctx->esi, Vtable);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    Ret(ctx);
}

// The destructor pair of these classes, each destructor 0x50 bytes under a frame whose
// handler the image gives no address for (the host frame handler): the conditional
// destroy returns at +0x30, the parent destructor at +0x3f. The deleting destructor's
// call of the destructor returns at +8, its free at +0x17 (a size pushed as a byte) or
// +0x1a.
constexpr DestructorRow GameDestructorRow(uint32_t entry, uint32_t vtable, GuestFunction parent) {
    return {vtable, kHostFrameHandler, entry + 0x30, entry + 0x3f, parent};
}
constexpr DeletingRow GameDeletingRow(uint32_t entry, uint32_t size, GuestFunction destructor) {
    return {entry + 8, entry + (size <= 127 ? 0x17u : 0x1au), size, destructor};
}

// The name table: the DynArray at 0x381030 holds the address of each name's entry, by name
// index; an entry keeps its flags at +4 and its wide text from +12.
constexpr uint32_t kNameEntries = 0x381030, kNameEntryFlags = 4, kNameEntryText = 12;
inline uint32_t NameEntry(uint32_t name) { return Read32(Read32(kNameEntries) + 4 * name); }
inline uint32_t NameTextOf(uint32_t name) { return NameEntry(name) + kNameEntryText; }
}  // namespace guest
