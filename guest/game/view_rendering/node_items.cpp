// Node items of the renderer's second source file: the three small item constructors that
// file draw work in the per-node lists (each registers the node's entry in the renderer's
// touched-entry array when its lists were empty), and the coverage slot of the items that
// carry an actor draw record's screen footprint: the footprint clipped to the zone's open
// screen area is added to the record's coverage table, the record put on the view's actor
// draw list the first time any of it shows, and the visible actors seen with it noted.
#include "guest/game/view_rendering/view_render.h"

GUEST_EXTERN(0x2f560, mem_stack_release_to);
GUEST_EXTERN(0x2f5b0, mem_stack_alloc_chunk);
GUEST_EXTERN(0x162590, row_span_table_release);
GUEST_EXTERN(0x162620, row_span_table_construct);
GUEST_EXTERN(0x162b70, row_span_table_copy_clipped);
GUEST_EXTERN(0x162e00, row_span_table_merge);

namespace guest {
namespace {
using namespace view_render;

// The item classes' type words: a node item of node_item_init (its slot 4 the coverage
// below), one kept sorted by key, a light item.
constexpr uint32_t kNodeItemType = 0x25e27c, kSortedItemType = 0x25e284, kLightItemType = 0x25e28c;
// LightItem (28 bytes): the light actor, a flag, a word.
constexpr uint32_t kLightItemActor = 16, kLightItemFlag = 20, kLightItemWord = 24;
constexpr uint32_t kRecordAlignment = 8;

// The item heads the first list of its node's entry.
void LinkFirst(uint32_t item, uint32_t entry) {
    Write32(item + kItemNext, Read32(entry + kNodeFirstList));
    Write32(entry + kNodeFirstList, item);
}
}  // namespace
}  // namespace guest

// this-call on a 24-byte item (node index, word a, word b), ret 12: eax = the item, of type
// 0x25e27c, with b at +16 and a at +20, at the head of the node's first list.
GUEST_FUNCTION(0x1631a0, node_item_init) {
    const uint32_t item = ctx->ecx;
    Write32(item + kItemType, kNodeItemBaseType);
    const uint32_t entry = NodeEntryRegister(Arg(ctx, 0));
    Write32(item + kItemRowSet, Arg(ctx, 2));
    Write32(item + kItemType, kNodeItemType);
    Write32(item + kItemDrawRecord, Arg(ctx, 1));
    LinkFirst(item, entry);
    ctx->eax = item;
    return Ret(ctx, 12);
}

// this-call on a 24-byte item (node index, record, word b, list number 0 or 1), ret 16: eax =
// the item, of type 0x25e284, with b at +16, the record at +20 and the record's +8 as its key,
// in list k of the node before the first item whose key is not less (an unordered compare
// stops too), so the list stays ascending and a new item goes before equal keys.
GUEST_FUNCTION(0x163220, node_item_insert_sorted) {
    const uint32_t item = ctx->ecx, node = Arg(ctx, 0), record = Arg(ctx, 1);
    Write32(item + kItemType, kNodeItemBaseType);
    NodeEntryRegister(node);
    Write32(item + kItemRowSet, Arg(ctx, 2));
    Write32(item + kItemDrawRecord, record);
    Write32(item + kItemType, kSortedItemType);
    Write32(item + kItemKey, Read32(record + kItemKey));
    uint32_t link = Read32(kNodeItemLists) + 4 * (2 * node + Arg(ctx, 3));
    uint32_t next = Read32(link);
    while (next != 0 && ReadF32(next + kItemKey) < ReadF32(item + kItemKey)) {
        link = next + kItemNext;
        next = Read32(link);
        YieldCheck(ctx);
    }
    Write32(item + kItemNext, next);
    Write32(link, item);
    ctx->eax = item;
    return Ret(ctx, 16);
}

// this-call on a 28-byte LightItem (node index, actor, flag, word), ret 16: eax = the item, of
// type 0x25e28c, at the head of the node's first list.
GUEST_FUNCTION(0x1634f0, light_item_init) {
    const uint32_t item = ctx->ecx;
    Write32(item + kItemType, kNodeItemBaseType);
    const uint32_t entry = NodeEntryRegister(Arg(ctx, 0));
    Write32(item + kLightItemActor, Arg(ctx, 1));
    Write32(item + kLightItemFlag, Arg(ctx, 2));
    Write32(item + kItemType, kLightItemType);
    Write32(item + kLightItemWord, Arg(ctx, 3));
    LinkFirst(item, entry);
    ctx->eax = item;
    return Ret(ctx, 16);
}

namespace guest {
namespace {
// The routine's frame: the saved registers, then the mark of the global stack.
constexpr uint32_t kCoverageSaved = 12, kCoverageMark = 0, kCoverageLocals = sizeof(MemoryStackMark);
// The arguments above the return address: the ViewFrame, the zone's RowSpanTable, the head
// of the renderer's VisibleActorRecords (the ViewOwner and the node index are not read).
constexpr uint32_t kArgFrame = 8, kArgZoneTable = 12, kArgVisible = 20;
uint32_t CoverageArg(GuestContext* ctx, uint32_t offset) {
    return Stack(ctx, kCoverageLocals + kCoverageSaved + offset);
}
// The footprint's rows and intervals clipped from the zone table into `table`, built on
// `stack` first: eax = 1 when anything of it is open.
void ClipFootprint(GuestContext* ctx, uint32_t table, uint32_t stack, uint32_t construct_return,
                   uint32_t copy_return) {
    CallThiscall(ctx, construct_return, row_span_table_construct, table, Read32(ctx->ebx + kRowSetFirst),
                 Read32(ctx->ebx + kRowSetEnd), stack);
    CallThiscall(ctx, copy_return, row_span_table_copy_clipped, table, CoverageArg(ctx, kArgZoneTable),
                 Read32(ctx->ebx + kRowSetFirst), Read32(ctx->ebx + kRowSetEnd), ctx->ebx + kRowSetIntervals);
}
}  // namespace
}  // namespace guest

// this-call on a node item (ViewOwner, ViewFrame, zone RowSpanTable, node index, head of the
// renderer's VisibleActorRecords), ret 20 (slot 4 of type 0x25e27c): the item's footprint
// (+16, a RowIntervalSet) clipped to the zone's open area. A draw record (+20) that has a
// coverage table takes the visible part into it through a temporary table on the global
// stack (back at its mark afterwards); one without gets its table on the second stack, and
// is put at the head of the frame's actor draw list when anything shows, else it keeps no
// table. When anything showed, every visible actor with a non-zero flag not yet among the
// record's actors is added to them. ebx = the footprint, esi = the item, edi = the record.
GUEST_FUNCTION(0x1632c0, node_item_accumulate_coverage) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= kCoverageLocals;
    ctx->esi = ctx->ecx;
    ctx->ebx = Read32(ctx->esi + kItemRowSet);
    ctx->edi = Read32(ctx->esi + kItemDrawRecord);
    bool visible = false;
    if (Read32(ctx->edi + kDrawRecordCoverage) != 0) {
        const uint32_t mark = ctx->esp + kCoverageMark;
        MemStackMarkTake(mark, kGlobalMemoryStack);
        lighting::MemStackPush(ctx, kGlobalMemoryStack, kTableBytes, kRecordAlignment, 0x163303);
        const uint32_t temporary = ctx->eax;
        ClipFootprint(ctx, temporary, kGlobalMemoryStack, 0x16331c, 0x163334);
        if (ctx->eax != 0) {
            CallThiscall(ctx, 0x163342, row_span_table_merge, Read32(ctx->edi + kDrawRecordCoverage), temporary);
            visible = true;
        }
        MemStackReturnToMark(ctx, mark, 0x16336a);
    } else {
        lighting::MemStackPush(ctx, kSecondMemoryStack, kTableBytes, kRecordAlignment, 0x1633a4);
        Write32(ctx->edi + kDrawRecordCoverage, ctx->eax);
        ClipFootprint(ctx, Read32(ctx->edi + kDrawRecordCoverage), kSecondMemoryStack, 0x1633bd, 0x1633d5);
        if (ctx->eax == 0) {
            CallThiscall(ctx, 0x1633e4, row_span_table_release, Read32(ctx->edi + kDrawRecordCoverage));
            Write32(ctx->edi + kDrawRecordCoverage, 0);
        } else {
            const uint32_t frame = CoverageArg(ctx, kArgFrame);
            Write32(ctx->edi + kDrawRecordNext, Read32(frame + kFrameActorDraws));
            Write32(frame + kFrameActorDraws, ctx->edi);
            visible = true;
        }
    }
    if (visible) {
        for (uint32_t v = CoverageArg(ctx, kArgVisible); v != 0; v = Read32(v + kVisibleNext)) {
            if (Read32(v + kVisibleFlag) != 0) {
                const uint32_t actor = Read32(v + kVisibleActor);
                uint32_t seen = Read32(ctx->edi + kDrawRecordActors);
                while (seen != 0 && Read32(seen + kSeenActor) != actor) {
                    seen = Read32(seen + kSeenNext);
                    YieldCheck(ctx);
                }
                if (seen == 0) {
                    lighting::MemStackPush(ctx, kSecondMemoryStack, kSeenBytes, kRecordAlignment, 0x16349c);
                    Write32(ctx->eax + kSeenActor, actor);
                    Write32(ctx->eax + kSeenNext, Read32(ctx->edi + kDrawRecordActors));
                    Write32(ctx->edi + kDrawRecordActors, ctx->eax);
                }
            }
            YieldCheck(ctx);
        }
    }
    ctx->esp += kCoverageLocals;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 20);
}
