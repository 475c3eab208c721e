# What the compiler must do for the translated code, and what it reports as an error in it.
#
# Floats: the guest rounds to f32 wherever it stores one, and the units write that rounding
# as a conversion to float and back (docs/translated-code.md). No build may fuse a multiply
# and an add into one rounding, and g++ 12's basic-block vectorizer drops the round trip
# double -> float -> double where it packs two of them into one vector: the probe below
# compiles that pattern at -O2 and runs it, and where the rounding is lost the whole tree is
# built without that vectorizer.
#
# TW_CHECK_COMPILE_OPTIONS: warnings for faults that make a unit's result depend on the
# compiler (an unsequenced write, a read of an uninitialised value, a shift by the width or
# more, a signed overflow in a constant, a missing return value, a dangling address), as
# errors. tw_guest_unit_target (cmake/TwGuest.cmake) and the test programs
# (tests/CMakeLists.txt) compile with them.
include(CheckCXXSourceRuns)

add_compile_options(-ffp-contract=off)

# g++ compiles faster without its own consistency checks of its internal data (they check
# the compiler, not the code) and with its garbage collector run less often (a few hundred
# megabytes more per compile): together about a quarter of the test files' compile time.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-fno-checking --param=ggc-min-expand=100 --param=ggc-min-heapsize=524288)
endif()

set(_tw_round_trip_probe [=[
#include <cstring>
struct V3 { double x, y, z; };
static double Rounded(double v) { return static_cast<float>(v); }
__attribute__((noinline)) V3 Rounded3(V3 v) { return {Rounded(v.x), Rounded(v.y), Rounded(v.z)}; }
__attribute__((noinline)) V3 Scaled(V3 e, double s) { return Rounded3({e.x * s, e.y * s, e.z * s}); }
int main() {
    volatile double a = 0.1, b = 0.7, c = 1.3, s = 1.0 / 3.0;
    const V3 got = Scaled({a, b, c}, s);
    const V3 want = {double(float(a * s)), double(float(b * s)), double(float(c * s))};
    return std::memcmp(&got, &want, sizeof got) != 0;
}
]=])
function(_tw_probe_round_trip result flags)
  set(CMAKE_REQUIRED_FLAGS "-O2 -ffp-contract=off ${flags}")
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_runs("${_tw_round_trip_probe}" ${result})
endfunction()

if(NOT CMAKE_CROSSCOMPILING)
  _tw_probe_round_trip(TW_F32_ROUND_TRIP_KEPT "")
  if(NOT TW_F32_ROUND_TRIP_KEPT)
    _tw_probe_round_trip(TW_F32_ROUND_TRIP_KEPT_WITHOUT_SLP "-fno-tree-slp-vectorize")
    if(NOT TW_F32_ROUND_TRIP_KEPT_WITHOUT_SLP)
      message(FATAL_ERROR "${CMAKE_CXX_COMPILER} drops float roundings (double -> float -> double) at -O2, "
                          "even with -fno-tree-slp-vectorize: the translated code needs them")
    endif()
    message(STATUS "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} drops packed float roundings: "
                   "building with -fno-tree-slp-vectorize")
    add_compile_options(-fno-tree-slp-vectorize)
  endif()
endif()

# The same warnings for either compiler: `_tw_check_options(<compiler id> <variable>)`.
function(_tw_check_options id out)
  set(options
    -Werror=return-type -Werror=uninitialized -Werror=shift-count-overflow -Werror=shift-count-negative
    -Werror=format -Werror=div-by-zero)
  if(id STREQUAL "GNU")
    list(APPEND options
      -Werror=sequence-point -Werror=overflow -Werror=aggressive-loop-optimizations -Werror=return-local-addr
      -Werror=dangling-pointer -Werror=use-after-free -Werror=restrict -Werror=nonnull)
  elseif(id MATCHES "Clang")
    list(APPEND options
      -Werror=unsequenced -Werror=sometimes-uninitialized -Werror=conditional-uninitialized
      -Werror=integer-overflow -Werror=array-bounds -Werror=return-stack-address -Werror=dangling
      -Werror=null-dereference -Werror=nonnull -Werror=fortify-source)
  endif()
  set(${out} ${options} PARENT_SCOPE)
endfunction()
_tw_check_options("${CMAKE_CXX_COMPILER_ID}" TW_CHECK_COMPILE_OPTIONS)
# The test files' own: clang's where TW_TEST_FILES_CXX compiles them (tests/CMakeLists.txt).
if(TW_TEST_FILES_CXX)
  _tw_check_options(Clang TW_TEST_CHECK_COMPILE_OPTIONS)
else()
  set(TW_TEST_CHECK_COMPILE_OPTIONS ${TW_CHECK_COMPILE_OPTIONS})
endif()
