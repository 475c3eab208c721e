// Planted cases of the fake-shadowed check: fakes at the addresses fake_shadowed.cpp
// translates, in a program of those two files.
#include <gtest/gtest.h>

#include "runtime/kit/markers.h"
#include "support/guest_fixture.h"

GUEST_EXTERN(0x9a060, called_by_the_test);

namespace {
constexpr uint32_t kShadowedByName = 0x9a000;
constexpr uint32_t kVtable = 0x01f00400;
constexpr uint32_t kLeaves[] = {0x9a090, 0x9a100};
struct Routine {
    uint32_t global, address;
};
constexpr Routine kRoutines[] = {{0x01f00500, 0x9a0a0}, {0x01f00504, 0x9a100}};
constexpr uint32_t kVtableWords[] = {0x9a0b0, 0};

class ShadowTest : public GuestFixture {
protected:
    void FakeReturning(uint32_t address) { Fake(address, [](GuestContext* c) { c->esp += 4; }); }
};

FakeFunction Returns() {
    return [](GuestContext* c) { c->esp += 4; };
}

TEST_F(ShadowTest, Fakes) {
    Fake(kShadowedByName, Returns());  // expect: fake-shadowed
    Fake(0x9a100, Returns());          // untranslated: its stub reaches the fake
    WriteWords(kVtable, {0, 0x9a010});
    Fake(0x9a010, Returns());          // the vtable's slot reaches the fake
    Fake(0x9a020, Returns());          // the unit's call of the address reaches the fake
    // tree-check fake-shadowed: a planted mark, the routine is reached on a path the check does not see
    Fake(0x9a030, Returns());
    for (uint32_t routine : {0x9a040u, 0x9a100u})
        Fake(routine, Returns());  // expect: fake-shadowed
    FakeMany({{0x9a100, Returns()},
              {0x9a050, Returns()}});  // expect: fake-shadowed
    Fake(0x9a060, Returns());  // expect: fake-shadowed
    CallCdecl(guest::called_by_the_test);
    FakeReturning(0x9a080);  // expect: fake-shadowed
    FakeReturning(0x9a100);
    for (uint32_t leaf : kLeaves) Fake(leaf, Returns());  // expect: fake-shadowed
    for (const Routine& r : kRoutines) {
        WriteWords(r.global, {0});
        Fake(r.address, Returns());  // expect: fake-shadowed
    }
    for (uint32_t k = 0; k < 2; ++k) WriteWords(kVtable + 8 + 4 * k, {kVtableWords[k]});
    Fake(0x9a0b0, Returns());          // the vtable written from the table reaches the fake
    Fake(0x9a070, Returns());          // called by no one: no call by name passes it by
    Fake(0x9a999, Returns());          // no routine there
}
}  // namespace
