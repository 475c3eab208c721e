// Resources over the graphics-library fixture: headers in the fixture's data, and fakes
// of the heap free, the fence wait and the kernel's contiguous free that log, in order,
// what the resource code asked of them.
#pragma once
#include <cstring>
#include <ostream>
#include <string>

#include "d3d_fixture.h"

struct ResourceEvent {
    std::string what;
    uint32_t a, b;
    bool operator==(const ResourceEvent&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const ResourceEvent& e) {
    return os << e.what << "(" << std::hex << e.a << ", " << e.b << ")";
}

class ResourceFixture : public D3dFixture {
protected:
    static constexpr uint32_t kLocalAlloc = 0x182B8F, kLocalFree = 0x182BAC, kWaitForFence = 0x1B4F80;
    std::vector<ResourceEvent> events;
    uint32_t completed = 0;  // the word the GPU writes its completed reference into

    // What local_alloc and the kernel's contiguous allocation answer: a fresh block unless a
    // test queues 0 (no memory) first. Each call is logged with its arguments.
    std::vector<uint32_t> heap_answers, contiguous_answers;
    uint32_t next_physical = 0x02A00000;

    void SetUp() override {
        D3dFixture::SetUp();
        Fake(kLocalAlloc, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 events.push_back({"alloc", a[0], a[1]});
                 const uint32_t block = Next(heap_answers, a[1]);
                 // LMEM_ZEROINIT: the allocator clears the block it hands out.
                 if ((a[0] & 0x40) != 0 && block != 0) std::memset(GuestPtr(block), 0, a[1]);
                 return block;
             }));
        Slot(38, Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 events.push_back({"contiguous", a[0], a[3]});
                 EXPECT_EQ(a[1], 0u);
                 EXPECT_EQ(a[2], 0x3FFB000u);
                 EXPECT_EQ(a[4], 0x404u);
                 // Unless queued, a physical address of its own that nothing touches.
                 uint32_t block = next_physical;
                 if (contiguous_answers.empty()) {
                     next_physical += (a[0] + 0xFFF) & ~0xFFFu;
                 } else {
                     block = contiguous_answers.front();
                     contiguous_answers.erase(contiguous_answers.begin());
                 }
                 return block != 0 ? block | 0x80000000u : 0u;
             }));
        Fake(kLocalFree, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 events.push_back({"free", a[0], 0});
                 return 1u;
             }));
        Fake(kWaitForFence, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 events.push_back({"wait", a[0], a[1]});
                 return 0u;
             }));
        Slot(41, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 events.push_back({"kfree", a[0], 0});
                 return 0u;
             }));
        completed = AllocData(4);
        WriteWords(kDevice + 0x30, {0x3D5, completed});
        WriteWords(completed, {0x3D3});
    }
    uint32_t Next(std::vector<uint32_t>& answers, uint32_t size) {
        if (answers.empty()) return AllocData(size + 0x80);
        uint32_t a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    // A 24-byte header: common, data, fence, format, size, parent.
    uint32_t Header(uint32_t common, uint32_t data = 0, uint32_t fence = 0, uint32_t format = 0, uint32_t size = 0,
                    uint32_t parent = 0) {
        uint32_t h = AllocData(24);
        WriteWords(h, {common, data, fence, format, size, parent});
        return h;
    }
    uint32_t Common(uint32_t h) { return ReadGuestU32(h); }
};
