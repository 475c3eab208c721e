// The guest's structured exceptions: raising walks the registration chain at
// fs:[0] and calls each guest handler; unwinding calls them again with the
// unwinding flags and takes each registration off the chain.
#pragma once
#include <cstdint>
#include <string>

#include "runtime/guest_context.h"

// Exception record flags.
constexpr uint32_t kExceptionNotContinuable = 0x01;
constexpr uint32_t kExceptionUnwinding = 0x02;
constexpr uint32_t kExceptionExitUnwind = 0x04;
constexpr uint32_t kExceptionNestedCall = 0x10;
// Handler answers.
constexpr uint32_t kContinueExecution = 0, kContinueSearch = 1, kNestedException = 2, kCollidedUnwind = 3;
// Marker registrations pushed while a handler runs, in the place of its address.
constexpr uint32_t kDispatchMarker = 0xFFFF0001, kUnwindMarker = 0xFFFF0002;
constexpr uint32_t kChainEnd = 0xFFFFFFFF;
constexpr uint32_t kCppExceptionCode = 0xE06D7363;

// One handler call (or the answer of a marker met on the chain).
uint32_t CallExceptionHandler(GuestContext* ctx, uint32_t registration, uint32_t record, uint32_t context_record,
                              uint32_t dispatcher_context, uint32_t marker);
// The text placed after the exception address in messages: empty or beginning with a blank.
std::string DescribeGuestException(uint32_t record);

// Kernel functions (stdcall).
uint32_t RtlRaiseException(GuestContext* ctx);
uint32_t RtlUnwind(GuestContext* ctx);
