// What the exception tests' guest code shares with the host side.
#pragma once
#include <cstdint>

#include "runtime/guest_memory.h"

// Guest functions.
constexpr uint32_t kPassHandler = 0x00011100;      // cdecl handler: records the call, continues the search
constexpr uint32_t kCatchingHandler = 0x00011200;  // cdecl handler of the outer frame: unwinds, resumes at its except block
constexpr uint32_t kOuterFunction = 0x00011300;    // registers the catching handler, calls middle
constexpr uint32_t kOuterExcept = 0x00011380;      // the except block of outer
constexpr uint32_t kMiddleFunction = 0x00011400;   // registers the pass handler, calls inner
constexpr uint32_t kInnerFunction = 0x00011500;    // raises the exception
constexpr uint32_t kAnswerHandler = 0x00011600;    // cdecl handler: records the call, answers the shared value
constexpr uint32_t kRaisingHandler = 0x00011700;   // cdecl handler: raises a second exception while dispatching

// Shared words.
constexpr uint32_t kShared = 0x00030000;
constexpr uint32_t kLogCount = 0x00, kAnswer = 0x04, kRaisedCode = 0x08, kAfterRaise = 0x0C;
constexpr uint32_t kLog = 0x100;  // entries of four words: handler tag, registration, flags, code

constexpr uint32_t kTagPass = 0x50, kTagCatch = 0x43, kTagAnswer = 0x41, kTagRaising = 0x52, kTagExcept = 0x45;

inline uint32_t Shared(uint32_t field) { return ReadGuestU32(kShared + field); }
inline void SetShared(uint32_t field, uint32_t value) { WriteGuestU32(kShared + field, value); }
inline void LogHandlerCall(uint32_t tag, uint32_t registration, uint32_t record) {
    uint32_t n = Shared(kLogCount);
    uint32_t entry = kShared + kLog + 16 * n;
    WriteGuestU32(entry, tag);
    WriteGuestU32(entry + 4, registration);
    WriteGuestU32(entry + 8, record ? ReadGuestU32(record + 4) : 0);
    WriteGuestU32(entry + 12, record ? ReadGuestU32(record) : 0);
    SetShared(kLogCount, n + 1);
}
