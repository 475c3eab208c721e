// The element record serialisers of the model's source file: the zone record, the 20-, 40-,
// 88-, 32- and 16-byte records, the polygon and the plane-tree node. Each fixes its record's
// stored form: which fields, with which coding, in which order.
// The guarded routines' frame handlers and catch slots are not known here: each runs under
// a host guard that appends its name text when an exception passes, and the funclet entries
// stay untranslated (nothing reaches them). Return addresses are chosen inside each routine.
#include <cstdio>

#include "runtime/kit/kit.h"

GUEST_EXTERN(0x37fc0, archive_compact_index);

namespace guest {
namespace {
constexpr uint32_t kArchiveTransfer = 1, kArchiveReference = 6, kArchiveName = 7;
constexpr uint32_t kArchiveSecondVersion = 12, kArchiveLoading = 16, kArchiveSaving = 20;

// The archive calls of one routine, each returning to the next chosen address inside it.
struct Calls {
    GuestContext* ctx;
    uint32_t ret;
    uint32_t Next() { return ret += 0xc; }
    void Transfer(uint32_t archive, uint32_t address, uint32_t length) {
        CallThiscall(ctx, Next(), VirtualTarget(archive, kArchiveTransfer), archive, address, length);
    }
    uint32_t Reference(uint32_t archive, uint32_t address) {
        CallThiscall(ctx, Next(), VirtualTarget(archive, kArchiveReference), archive, address);
        return ctx->eax;
    }
    uint32_t Name(uint32_t archive, uint32_t address) {
        CallThiscall(ctx, Next(), VirtualTarget(archive, kArchiveName), archive, address);
        return ctx->eax;
    }
    uint32_t Compact(uint32_t archive, uint32_t address) {
        CallCdecl(ctx, Next(), archive_compact_index, archive, address);
        return ctx->eax;
    }
};

// Every routine: cdecl (archive, record); edi = the archive, esi = the record, the result
// in ebx while the calls run. `guard_name` 0: no guard frame.
template <typename Body>
void RecordSerialize(GuestContext* ctx, uint32_t entry, uint32_t guard_name, Body body) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, 0x10);
    ctx->esi = Stack(ctx, 0x14);
    Push(ctx, 0);  // scratch word
    if (guard_name) HostGuardEnter(ctx, guard_name);
    const uint32_t scratch = ctx->esp + (guard_name ? kHostGuardBytes : 0);
    ctx->ebx = ctx->edi;
    Calls calls{ctx, entry + 4};
    body(calls, scratch);
    if (guard_name) HostGuardLeave(ctx);
    ctx->esp += 4;
    ctx->eax = ctx->ebx;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}

constexpr uint32_t kLightFirstWords[] = {0, 8, 12, 16}, kLightLastWords[] = {20, 24, 4};
constexpr uint32_t kNodeCompacts[] = {24, 28, 36, 40, 44, 48, 52}, kNodeBytes[] = {56, 57, 58};
constexpr uint32_t kPolygonPoints = 48, kPolygonFlags = 816, kPolygonPointCount = 832;
constexpr uint32_t kPolygonFlagCleared = 0x10000000;
constexpr int32_t kPolygonMaxPoints = 64;
constexpr uint32_t kNodeFlags = 59, kNodeByte = 68, kNodeFlagsKept = 0x1f;
constexpr int32_t kNodeWordVersion = 7, kNodeByteAsWordVersion = 15, kNodeByteVersion = 25;
}  // namespace
}  // namespace guest

// Zone record: reference +0, then through the archive it returned 8 bytes at +8 and +16.
GUEST_FUNCTION(0xb0730, zone_record_serialize) {
    RecordSerialize(ctx, 0xb0730, 0x24d474, [ctx](Calls& c, uint32_t) {
        ctx->ebx = c.Reference(ctx->edi, ctx->esi);
        c.Transfer(ctx->ebx, ctx->esi + 8, 8);
        c.Transfer(ctx->ebx, ctx->esi + 16, 8);
    });
}
GUEST_UNTRANSLATED_ENTRY(0xb0793, zone_record_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb07a7, zone_record_serialize_unwind_funclet);

// Three chained compact values, then 8 bytes at +12; the chain goes on there, so the 8 bytes
// go to the archive that the third compact call returned.
GUEST_FUNCTION(0xb07d0, elem20_serialize) {
    RecordSerialize(ctx, 0xb07d0, 0x24d498, [ctx](Calls& c, uint32_t) {
        ctx->ebx = c.Compact(ctx->edi, ctx->esi);
        const uint32_t second = c.Compact(ctx->ebx, ctx->esi + 4);
        const uint32_t third = c.Compact(second, ctx->esi + 8);
        c.Transfer(third, ctx->esi + 12, 8);
    });
}
GUEST_UNTRANSLATED_ENTRY(0xb0844, elem20_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb0858, elem20_serialize_unwind_funclet);

// Surface light record: +0, +8, +12, +16, compact +28 and +32, +20, +24, and +4 last.
GUEST_FUNCTION(0xb0880, elem40_serialize) {
    RecordSerialize(ctx, 0xb0880, 0x24d4a8, [ctx](Calls& c, uint32_t) {
        for (uint32_t offset : kLightFirstWords) c.Transfer(ctx->edi, ctx->esi + offset, 4);
        c.Compact(ctx->edi, ctx->esi + 28);
        c.Compact(ctx->edi, ctx->esi + 32);
        for (uint32_t offset : kLightLastWords) c.Transfer(ctx->edi, ctx->esi + offset, 4);
    });
}
GUEST_UNTRANSLATED_ENTRY(0xb0933, elem40_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb0947, elem40_serialize_unwind_funclet);

// Only an archive that neither loads nor saves (one that walks references) sees +48.
GUEST_FUNCTION(0xb0970, elem88_serialize) {
    RecordSerialize(ctx, 0xb0970, 0x24d4cc, [ctx](Calls& c, uint32_t) {
        if (Read32(ctx->edi + kArchiveLoading) == 0 && Read32(ctx->edi + kArchiveSaving) == 0)
            c.Reference(ctx->edi, ctx->esi + 48);
    });
}
GUEST_UNTRANSLATED_ENTRY(0xb09ca, elem88_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb09de, elem88_serialize_unwind_funclet);

// Reference +0, then through the archive it returned four words, four halves and
// reference +28. No guard frame.
GUEST_FUNCTION(0xb0a00, elem32_serialize) {
    RecordSerialize(ctx, 0xb0a00, 0, [ctx](Calls& c, uint32_t) {
        ctx->ebx = c.Reference(ctx->edi, ctx->esi);
        for (uint32_t offset = 4; offset <= 16; offset += 4) c.Transfer(ctx->ebx, ctx->esi + offset, 4);
        for (uint32_t offset = 20; offset <= 26; offset += 2) c.Transfer(ctx->ebx, ctx->esi + offset, 2);
        c.Reference(ctx->ebx, ctx->esi + 28);
    });
}

// Polygon: the point count first, so that the points loop uses the count just read.
GUEST_FUNCTION(0xb0a90, polygon_record_serialize) {
    RecordSerialize(ctx, 0xb0a90, 0x24d4e0, [ctx](Calls& c, uint32_t) {
        const bool loading = Read32(ctx->edi + kArchiveLoading) != 0;
        ctx->ebx = c.Compact(ctx->edi, ctx->esi + kPolygonPointCount);
        // A stored count beyond the record's 64 points ends the load, naming the routine.
        const int32_t points = S32(Read32(ctx->esi + kPolygonPointCount));
        if (loading && (points < 0 || points > kPolygonMaxPoints)) {
            char what[96];
            std::snprintf(what, sizeof what, "polygon_record_serialize: stored point count %d is out of range", points);
            FailGuestState(ctx, 0xb0a90, what);
        }
        for (uint32_t offset = 0; offset < kPolygonPoints; offset += 4) c.Transfer(ctx->edi, ctx->esi + offset, 4);
        const uint32_t loop_ret = c.ret;
        for (uint32_t i = 0; S32(i) < S32(Read32(ctx->esi + kPolygonPointCount)); ++i) {
            c.ret = loop_ret;
            for (uint32_t k = 0; k < 3; ++k) c.Transfer(ctx->edi, ctx->esi + kPolygonPoints + 12 * i + 4 * k, 4);
            YieldCheck(ctx);
        }
        c.ret = loop_ret + 3 * 0xc;
        c.Transfer(ctx->edi, ctx->esi + kPolygonFlags, 4);
        // The flags go to the routine's archive; the chain of the two references and the
        // name starts there, not at what the flags' transfer returned.
        const uint32_t next = c.Reference(ctx->edi, ctx->esi + 820);
        c.Name(c.Reference(next, ctx->esi + 824), ctx->esi + 828);
        c.Compact(ctx->edi, ctx->esi + 836);
        c.Compact(ctx->edi, ctx->esi + 840);
        c.Transfer(ctx->edi, ctx->esi + 844, 2);
        c.Transfer(ctx->edi, ctx->esi + 846, 2);
        if (loading) Write32(ctx->esi + kPolygonFlags, Read32(ctx->esi + kPolygonFlags) & ~kPolygonFlagCleared);
    });
}
GUEST_UNTRANSLATED_ENTRY(0xb0c4a, polygon_record_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb0c5e, polygon_record_serialize_unwind_funclet);

// Plane-tree node; its byte +68 and word +32 depend on the second version word.
GUEST_FUNCTION(0xb0c80, bsp_node_serialize) {
    RecordSerialize(ctx, 0xb0c80, 0x24d4f0, [ctx](Calls& c, uint32_t scratch) {
        const bool loading = Read32(ctx->edi + kArchiveLoading) != 0;
        const int32_t version = S32(Read32(ctx->edi + kArchiveSecondVersion));
        for (uint32_t offset = 0; offset <= 12; offset += 4) c.Transfer(ctx->edi, ctx->esi + offset, 4);
        c.Transfer(ctx->edi, ctx->esi + 16, 8);
        c.Transfer(ctx->edi, ctx->esi + kNodeFlags, 1);
        for (uint32_t offset : kNodeCompacts) c.Compact(ctx->edi, ctx->esi + offset);
        for (uint32_t offset : kNodeBytes) c.Transfer(ctx->edi, ctx->esi + offset, 1);
        c.Transfer(ctx->edi, ctx->esi + 60, 4);
        c.Transfer(ctx->edi, ctx->esi + 64, 4);
        if (version >= kNodeWordVersion) c.Transfer(ctx->edi, ctx->esi + 32, 4);
        if (version >= kNodeByteVersion) {
            c.Transfer(ctx->edi, ctx->esi + kNodeByte, 1);
        } else if (version >= kNodeByteAsWordVersion) {
            // The scratch word starts as the byte, so that saving writes the byte widened
            // and keeps it.
            Write32(scratch, Read8(ctx->esi + kNodeByte));
            c.Transfer(ctx->edi, scratch, 4);
            Write8(ctx->esi + kNodeByte, static_cast<uint8_t>(Read32(scratch)));
        } else if (loading) {
            Write8(ctx->esi + kNodeByte, 0);
        }
        if (loading) Write8(ctx->esi + kNodeFlags, Read8(ctx->esi + kNodeFlags) & kNodeFlagsKept);
    });
}
// Inside the node serialiser; the frame and registers there are not known here.
GUEST_UNTRANSLATED_ENTRY(0xb0ccc, bsp_node_serialize_b0ccc);
GUEST_UNTRANSLATED_ENTRY(0xb0d0a, bsp_node_serialize_b0d0a);
GUEST_UNTRANSLATED_ENTRY(0xb0e01, bsp_node_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb0e15, bsp_node_serialize_unwind_funclet);

GUEST_FUNCTION(0xb0e40, elem16_serialize) {
    RecordSerialize(ctx, 0xb0e40, 0x24d508, [ctx](Calls& c, uint32_t) {
        for (uint32_t offset = 0; offset <= 12; offset += 4) c.Transfer(ctx->edi, ctx->esi + offset, 4);
    });
}
GUEST_UNTRANSLATED_ENTRY(0xb0eb2, elem16_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb0ec6, elem16_serialize_unwind_funclet);
