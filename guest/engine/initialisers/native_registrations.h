// The script-native registration initialisers: their tables (generated) and the two
// bodies every initialiser of a form shares.
#pragma once
#include <cstdint>

#include "runtime/kit/kit.h"

namespace guest {

// Native number -1: the initialiser only makes sure the table is filled.
struct InlineRegistration {
    uint32_t initialiser;
    int32_t number;
    uint32_t handler_variable;
};
struct CallingRegistration {
    uint32_t initialiser;
    int32_t number;
    uint32_t handler_variable;
    uint32_t result_byte;
};

extern const InlineRegistration kInlineRegistrations[261];
extern const CallingRegistration kCallingRegistrations[309];

constexpr uint32_t kNativeSlotTable = 0x2f5b80, kNativeSlotCount = 4096;
constexpr uint32_t kNativeTableFilledFlag = 0x2fa098, kNativeDuplicateIndex = 0x2f9b80;
constexpr uint32_t kNativeDefaultHandler = 0x1cd40;

void RegisterInline(GuestContext* ctx, const InlineRegistration& row);
void RegisterInlineAlwaysFilling(GuestContext* ctx, const InlineRegistration& row);
void RegisterByCall(GuestContext* ctx, const CallingRegistration& row);

}  // namespace guest
