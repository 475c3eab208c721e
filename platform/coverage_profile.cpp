#include "platform/coverage_profile.h"

// Defined by the profile runtime that coverage builds link; absent elsewhere.
extern "C" int __llvm_profile_write_file(void) __attribute__((weak));

void WriteCoverageProfile() {
    if (__llvm_profile_write_file) __llvm_profile_write_file();
}
