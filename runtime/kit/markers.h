// Markers of translated code. tools/gen_dispatch.py reads them from the sources
// to build the dispatch table, so each stands alone on one line:
//
//   GUEST_FUNCTION(0x11560, dyn_array_add) { ... }      a translated function with its dispatch entry
//   GUEST_ENTRY(0x117d8, dyn_array_destroy_elem4_117d8) { ... }   a secondary entry (same form)
//   GUEST_TRY_FUNCTION(0x40000, name) { ... }          its entry runs the body under RunWithCatchContinuations
//   GUEST_REPLACED(0x11210, engine_log_sink) { ... }    the translation behind a host override;
//                                                       defines guest::replaced::engine_log_sink
//   GUEST_UNTRANSLATED_ENTRY(0x11eb8, name);           an entry inside an instruction with no translation
//   GUEST_EXTERN(0x30330, dyn_array_realloc);          a guest function this unit calls
//   GUEST_REPLACED_EXTERN(0x11210, engine_log_sink);   (host code) the translation an override hands over to
//   GUEST_OVERRIDE(0x11210, HookEngineLog);            (host code) the dispatch entry goes to a host function
//   GUEST_RETHROW_FUNCLET(0x1a0e3, name, -0x18, -0x14, eax, ecx);   guard funclets, one line each
//   GUEST_UNWIND_FUNCLET(0x1a0f7, name, 0x22ede0);                  (defined in runtime/kit/kit.h)
//
// Every guest name means one guest address. A call by name reaches whatever the
// dispatch table holds there: the translation, a host override, or, while nobody
// has translated it, a stub that stops the program naming the address.
#pragma once
#include "runtime/guest_context.h"

// A translated function's context is restrict: nothing else in its body (guest memory
// above all) reaches the GuestContext, so the compiler keeps the guest registers it has
// loaded in host registers across guest stores instead of reading them again.
#define GUEST_FUNCTION(address, name)             \
    namespace guest {                             \
    void name(GuestContext* ctx);                 \
    }                                             \
    void guest::name(GuestContext* __restrict ctx)

#define GUEST_ENTRY(address, name) GUEST_FUNCTION(address, name)

#define GUEST_TRY_FUNCTION(address, name)                            \
    namespace guest {                                                \
    void name(GuestContext* ctx);                                    \
    void name##_body(GuestContext* ctx);                             \
    }                                                                \
    void guest::name(GuestContext* ctx) { RunWithCatchContinuations(ctx, guest::name##_body); } \
    void guest::name##_body(GuestContext* __restrict ctx)

#define GUEST_REPLACED(address, name) \
    namespace guest::replaced {       \
    void name(GuestContext* ctx);     \
    }                                 \
    void guest::replaced::name(GuestContext* __restrict ctx)

#define GUEST_UNTRANSLATED_ENTRY(address, name)                            \
    namespace guest {                                                      \
    void name(GuestContext* ctx);                                          \
    }                                                                      \
    void guest::name(GuestContext* ctx) { FailUntranslatedEntry(ctx, address); }

#define GUEST_EXTERN(address, name) \
    namespace guest {               \
    void name(GuestContext* ctx);   \
    }

#define GUEST_REPLACED_EXTERN(address, name) \
    namespace guest::replaced {               \
    void name(GuestContext* ctx);             \
    }

// Host side: marks a host function as the dispatch target of a guest address.
#define GUEST_OVERRIDE(address, host_function) void host_function(GuestContext* ctx)
