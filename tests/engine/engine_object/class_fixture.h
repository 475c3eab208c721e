// A small reflection world for the class tests: class records of distinct sizes at
// their globals, fakes of the object system's routines the boilerplate calls, and a
// fake structure native constructor that records what it was given.
#pragma once
#include <map>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

struct ClassFixture : EngineFixture {
    static constexpr uint32_t kMetaclassGlobal = 0x2f5a6c, kRootGlobal = 0x3850bc, kObject52BGlobal = 0x3850dc;
    static constexpr uint32_t kField52Global = 0x2f5a60, kStruct112Global = 0x2f5a64, kState1160Global = 0x2f5a68,
                              kFunction132Global = 0x2f5a70, kField64Global = 0x2f5a74;
    static constexpr uint32_t kStructNativeConstruct = 0x16d40, kObjectsInitialised = 0x365e0,
                              kObjectBaseConstruct = 0x36b00;

    void SetUp() override {
        EngineFixture::SetUp();
        // Guest memory outlives a test: every class global starts unregistered.
        for (uint32_t g : {kMetaclassGlobal, kRootGlobal, kObject52BGlobal, kField52Global, kStruct112Global,
                           kState1160Global, kFunction132Global, kField64Global, 0x3850d8u, 0x385164u, 0x385170u,
                           0x385178u, 0x385194u})
            WriteWords(g, {0});
        Fake(kStructNativeConstruct, Stdcall(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 native_constructs.push_back(a);
                 uint32_t r = c->ecx;
                 WriteWords(r, {0x22aac8, 0xFFFFFFFF, 0, 0, 0, initialised ? 0xFFFFFFFF : pending_head, a[3],
                                a[4] | 0x4000000, a[2], 0, 0, 0, 0, 0, 0, a[1]});
                 if (!initialised) pending_head = r;
                 return r;
             }));
        Fake(kObjectsInitialised, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                 return initialised;
             }));
        Fake(kObjectBaseConstruct, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
                 WriteGuestU32(c->ecx, 0x233088);
                 return c->ecx;
             }));
        // Slot 20 of every class record vtable: the registration virtual.
        record_vtable = 0x22b2f0;
        uint32_t slot20 = FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
            registered.push_back(c->ecx);
            return 0u;
        }));
        for (uint32_t i = 0; i < 40; ++i) WriteWords(record_vtable + 4 * i, {i == 20 ? slot20 : 0xDEAD0000 + i});
    }
    // A class (global, registration, link) whose registration and link are host fakes.
    void FakeClass(uint32_t global, uint32_t registration, uint32_t link, uint32_t parent_record = 0) {
        Fake(registration, Cdecl(1, [this, registration, parent_record](GuestContext* c, const std::vector<uint32_t>& a) {
                 calls.push_back({registration, a[0]});
                 call_returns.push_back(ReadGuestU32(c->esp));
                 uint32_t r = AllocData(1280);
                 WriteWords(r, {record_vtable});
                 WriteWords(r + 40, {parent_record});
                 return r;
             }));
        Fake(link, Cdecl(0, [this, link, global](GuestContext* c, const std::vector<uint32_t>&) {
                 calls.push_back({link, ReadGuestU32(global)});
                 call_returns.push_back(ReadGuestU32(c->esp));
                 return 0u;
             }));
    }
    // The allocator object at 0x2961a0 becomes one whose allocation gives 0.
    void InstallEmptyAllocator() {
        uint32_t empty = AllocData(8), vtable = AllocData(4);
        WriteWords(empty, {vtable});
        WriteWords(vtable, {FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }))});
        WriteWords(0x2961a0, {empty});
    }
    // Objects and class records are engine objects: the object allocator hands each one out
    // zero-filled under its class's defaults, so the fields a test leaves unset are zero as in
    // the game.
    uint32_t NewObject(uint32_t size, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
        return AllocZeroedData(size, file, line);
    }
    uint32_t Object(uint32_t cls, uint32_t outer = 0) {
        uint32_t o = NewObject(40);
        WriteWords(o + 24, {outer});
        WriteWords(o + 36, {cls});
        return o;
    }
    uint32_t Record(uint32_t cls, uint32_t parent) {
        uint32_t r = NewObject(1280);
        WriteWords(r, {record_vtable});
        WriteWords(r + 36, {cls, parent});
        return r;
    }

    uint32_t initialised = 0, pending_head = 0, record_vtable = 0;
    std::vector<std::vector<uint32_t>> native_constructs;
    std::vector<uint32_t> registered, call_returns;
    std::vector<std::pair<uint32_t, uint32_t>> calls;  // (routine, argument or global at the call)
};
