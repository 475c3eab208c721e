// The per-class symbol (name) lookups, here and in the game actors' files: one member per
// class, each 0x90 bytes, that differ only in their constants. cdecl (wide text), plain
// ret: eax = the class record for the class's own symbol text (registered and linked on
// first use), the address of the payload of the first equal entry of the class's symbol
// table, or 0. ebx = the text, edi = the entry index, esi = the entry. The first
// comparison returns at +0x13, the registration at +0x2d, the link at +0x3a; the table
// comparison at +0x5d.
#pragma once
#include "runtime/kit/class_boilerplate.h"

namespace guest {
// Declared with its address by every unit that includes this.
void wcs_compare(GuestContext* ctx);

struct SymbolLookupRow {
    uint32_t entry;
    uint32_t own_text;
    ClassRef self;
    uint32_t table;
    uint32_t entry_size;
};
constexpr uint32_t kLookupCompared = 0x13, kLookupRegistered = 0x2d, kLookupLinked = 0x3a,
                   kLookupTableCompared = 0x5d;
enum class LookupFrom {
    kEntry,
    kCallRegistration,  // the package text pushed, edi and ebx saved
    kAfterRegistration, // the registration returned, its argument still pushed
    kStoreClass,        // its argument popped, eax = the new record
    kCallLink,
    kRestoreEbx,        // edi already restored
    kReturn,
    kTableSearch,       // ebx, edi and esi saved; edi = the index
    kTableScan,         // ebx, edi and esi saved: the scan from the table's first entry, index 0
    kTableRestore,      // eax = the result, ebx, edi and esi saved
};

inline void SymbolLookupBody(GuestContext* ctx, const SymbolLookupRow& r, LookupFrom from) {
    switch (from) {
        case LookupFrom::kCallRegistration: goto call_registration;
        case LookupFrom::kAfterRegistration: goto after_registration;
        case LookupFrom::kStoreClass: goto store_class;
        case LookupFrom::kCallLink: goto call_link;
        case LookupFrom::kRestoreEbx: goto restore_ebx;
        case LookupFrom::kReturn: return Ret(ctx);
        case LookupFrom::kTableSearch: goto table_search;
        case LookupFrom::kTableScan: ctx->edi = 0; goto table_scan;
        case LookupFrom::kTableRestore: goto table_restore;
        case LookupFrom::kEntry: break;
    }
    Push(ctx, ctx->ebx);
    ctx->ebx = Stack(ctx, 8);
    Push(ctx, ctx->edi);
    ctx->edi = 0;
    CallCdecl(ctx, r.entry + kLookupCompared, wcs_compare, ctx->ebx, r.own_text);
    if (ctx->eax == 0) {
        ctx->eax = Read32(r.self.global);
        if (ctx->eax == 0) {
            Push(ctx, r.self.package);
        call_registration:
            Call(ctx, r.entry + kLookupRegistered, r.self.registration);
        after_registration:
            ctx->esp += 4;
        store_class:
            Write32(r.self.global, ctx->eax);
        call_link:
            Call(ctx, r.entry + kLookupLinked, r.self.link);
            ctx->eax = Read32(r.self.global);
        }
        ctx->edi = Pop(ctx);
    restore_ebx:
        ctx->ebx = Pop(ctx);
        return Ret(ctx);
    }
    Push(ctx, ctx->esi);
table_scan:
    ctx->eax = 0;
    if (Read32(r.table) == 0) goto table_restore;
table_search:
    ctx->esi = r.table;
    for (;;) {
        CallCdecl(ctx, r.entry + kLookupTableCompared, wcs_compare, ctx->ebx, Read32(ctx->esi));
        if (ctx->eax == 0) {
            ctx->eax = r.table + 4 + ctx->edi * r.entry_size;
            break;
        }
        ctx->esi += r.entry_size;
        ctx->edi += 1;
        if (Read32(ctx->esi) == 0) {
            ctx->eax = 0;
            break;
        }
        YieldCheck(ctx);
    }
table_restore:
    ctx->esi = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    Ret(ctx);
}

}  // namespace guest
