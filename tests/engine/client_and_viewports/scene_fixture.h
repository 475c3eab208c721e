// The viewport source file's world: the class fixture, fakes of name lookup, object
// allocation and the property base constructor that log what they are given, and the
// property classes as fake registrations.
#pragma once
#include <cstring>
#include <functional>
#include <random>

#include "engine/engine_object/class_fixture.h"

struct SceneFixture : ClassFixture {
    static constexpr uint32_t kNameFindOrAdd = 0x33280, kObjectAllocate = 0x3e480, kPropertyBase = 0x445d0;
    static constexpr uint32_t kErrorDevice = 0x296194;
    // Property classes: global, registration, link.
    struct PropertyClassFake {
        uint32_t global, registration, link;
    };
    static constexpr PropertyClassFake kFlag{0x385170, 0x48ef0, 0x47550}, kBitfield{0x385168, 0x48d70, 0x47290},
        kInteger{0x38516c, 0x48e30, 0x47440}, kFloat{0x385174, 0x48fb0, 0x47700}, kName{0x385184, 0x492d0, 0x48230},
        kNameList{0x3850c4, 0x3d6f0, 0x36710};

    struct Allocation {
        uint32_t object;
        std::vector<uint32_t> args;
    };

    void SetUp() override {
        ClassFixture::SetUp();
        WriteWords(kErrorDevice, {0x0DE71CE5});
        for (const auto& c : {kFlag, kBitfield, kInteger, kFloat, kName, kNameList}) {
            WriteWords(c.global, {0});
            FakeClass(c.global, c.registration, c.link);
        }
        // The name of a text is its address turned around (rotated by a byte, every bit kept),
    // so every text has its own name, also texts four bytes apart.
        Fake(kNameFindOrAdd, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[1], 1u);
                 WriteGuestU32(c->ecx, NameOf(a[0]));
                 names.push_back({c->ecx, a[0]});
                 return c->ecx;
             }));
        Fake(kObjectAllocate, Cdecl(7, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 const size_t i = allocations.size();
                 uint32_t object = 0;
                 if (i != refused_allocation) {
                     object = NewObject(104);
                     WriteWords(object + 92, {0xBEEF0092});
                 }
                 allocations.push_back({object, a});
                 calls.push_back({kObjectAllocate, a[0]});
                 return object;
             }));
        Fake(kPropertyBase, Stdcall(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 property_bases.push_back({c->ecx, a});
                 WriteWords(c->ecx, {0x2299d0});
                 return c->ecx;
             }));
    }
    // The allocator's free (slot 2), recording each block that the guarded free (returning
    // to 0x11a77) gives it, with the size that free was given (its second argument, above
    // its frame pointer).
    void RecordFreedSizes() {
        const uint32_t vtable = ReadGuestU32(ReadGuestU32(0x2961a0));
        WriteWords(vtable + 8, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       if (a[0] && !heap_blocks.erase(a[0])) ADD_FAILURE() << "free of an unknown block " << a[0];
                       if (ReadGuestU32(c->esp) == 0x11a77) freed.push_back({a[0], ReadGuestU32(c->ebp + 12)});
                       return c->eax;
                   }))});
    }
    std::vector<std::pair<uint32_t, uint32_t>> freed;  // (block, size given to the guarded free)

    static uint32_t NameOf(uint32_t text) { return ((text >> 8) | (text << 24)) ^ 0x51000000u; }
    uint32_t RecordOf(uint32_t global) { return ReadGuestU32(global); }

    std::vector<std::pair<uint32_t, uint32_t>> names;  // (slot, text)
    std::vector<Allocation> allocations;
    std::vector<Allocation> property_bases;  // (object, its four arguments)
    size_t refused_allocation = ~size_t{0};
};

inline uint32_t FloatBits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
inline float BitsFloat(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}
