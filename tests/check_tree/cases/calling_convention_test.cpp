// Planted faults of the calling-convention check: test fakes against the real routine.
#include <gtest/gtest.h>

#include "support/guest_fixture.h"

namespace {
class FakeTest : public GuestFixture {
protected:
    // A recording fake of the stdcall form, as folders' support headers write them.
    FakeFunction Recording(int words) {
        return Stdcall(words, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; });
    }
};

TEST_F(FakeTest, Faults) {
    Fake(0x3100, Cdecl(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));  // expect: calling-convention
    Fake(0x3110, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));  // expect: calling-convention
    Fake(0x3100, [](GuestContext* c) { c->esp += 4; });  // expect: calling-convention
    Fake(0x3100, Recording(1));  // expect: calling-convention
}

TEST_F(FakeTest, Clean) {
    Fake(0x3100, Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    Fake(0x3110, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    Fake(0x3120, [](GuestContext* c) {
        c->eax = c->ecx;
        c->esp += 8;
    });
    Fake(0x3100, Recording(2));
    Fake(0x3999, Cdecl(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));  // no translation
}
}  // namespace
