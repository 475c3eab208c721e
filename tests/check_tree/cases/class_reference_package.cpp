// Planted faults of the check of class references that name one class global with
// different package texts (each "expect:" line must be reported there, and no other line
// of this file).
#include "runtime/kit/class_boilerplate.h"

namespace guest {
namespace {
constexpr uint32_t kEnginePackage = 0xb2e0;
// three records put the class 0xb200 in the engine's package, one leaves the default
constexpr ClassRef kFirst{0xb200, 0xb210, 0xb220, 0, kEnginePackage};
constexpr ClassRef kSecond{0xb200, 0xb210, 0xb220, 0, 0xb2e0};
constexpr ClassRef kDefaulted{0xb200, 0xb210, 0xb220};  // expect: class-reference-package
constexpr ClassRow kRows[] = {
    {{0xb200, 0xb210, 0xb220, 0, kEnginePackage}, {}, {}, 16},
    // a tie between two packages: both records are reported
    {{0xb240, 0xb250, 0xb260, 0, 0xb2f0}, {}, {}, 16},  // expect: class-reference-package
};
// tree-check class-reference-package: the class is registered in the core package first
constexpr ClassRef kTied{0xb240, 0xb250, 0xb260};
// one package throughout: no finding
constexpr ClassRef kAlone{0xb280, 0xb290, 0xb2a0};
constexpr ClassRef kAloneAgain{0xb280, 0xb290, 0xb2a0, 0, 0x229908};
}  // namespace
uint32_t class_reference_cases() {
    return kFirst.package + kSecond.package + kDefaulted.package + kRows[0].instance_size + kTied.package +
           kAlone.package + kAloneAgain.package;
}
}  // namespace guest
