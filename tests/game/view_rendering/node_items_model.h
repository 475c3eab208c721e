// Models of the per-node item constructors written from their descriptions alone. Only the
// sorted insertion has float arithmetic (its key compare); the two plain constructors and the
// registration are here because the models of the routines that call them list their writes.
#pragma once
#include <cstdint>

#include "actor_grid_model_helpers.h"

namespace models {

// Entry n of the NodeItemLists table (the table's address is the word at guest 0x4753a0).
inline uint32_t ModelNodeEntry(const ModelMemory& m, uint32_t node) { return m.U32(kNodeItemListsWord) + 8 * node; }

// Registration: when both lists of the entry are empty, the entry goes at data[count] of the
// renderer's touched-entry array (renderer = the word at 0x4753fc: +516 count, +520 array)
// and the count grows by one.
inline void ApplyNodeEntryRegistration(ModelMemory& m, uint32_t entry) {
    if (m.U32(entry) != 0 || m.U32(entry + 4) != 0) return;
    const uint32_t renderer = m.U32(kRendererWord);
    const uint32_t count = m.U32(renderer + 516);
    m.PutU32(m.U32(renderer + 520) + 4 * count, entry);
    m.PutU32(renderer + 516, count + 1);
}

// The start every constructor shares: the base type word 0x25e274, then the registration of
// entry n; answers the entry.
inline uint32_t ApplyNodeItemStart(ModelMemory& m, uint32_t item, uint32_t node) {
    const uint32_t e = ModelNodeEntry(m, node);
    m.PutU32(item, 0x25e274);
    ApplyNodeEntryRegistration(m, e);
    return e;
}
// The end of the two plain constructors: the item becomes the head of the entry's first list.
inline uint32_t ApplyNodeItemLinkFirst(ModelMemory& m, uint32_t item, uint32_t e) {
    m.PutU32(item + 4, m.U32(e));
    m.PutU32(e, item);
    return item;
}

// node_item_init (guest 0x1631a0): this-call (item; node n, a, b); eax = the item.
inline uint32_t ApplyNodeItemInit(ModelMemory& m, uint32_t item, uint32_t node, uint32_t a, uint32_t b) {
    const uint32_t e = ApplyNodeItemStart(m, item, node);
    m.PutU32(item + 16, b);
    m.PutU32(item, 0x25e27c);
    m.PutU32(item + 20, a);
    return ApplyNodeItemLinkFirst(m, item, e);
}
inline ModelledCall ModelNodeItemInit(uint32_t item, uint32_t node, uint32_t a, uint32_t b) {
    ModelMemory m;
    m.out.eax = ApplyNodeItemInit(m, item, node, a, b);
    return m.out;
}

// light_item_init (guest 0x1634f0): this-call (item; node n, actor, flag, w); eax = the item.
inline uint32_t ApplyLightItemInit(ModelMemory& m, uint32_t item, uint32_t node, uint32_t actor, uint32_t flag,
                                   uint32_t w) {
    const uint32_t e = ApplyNodeItemStart(m, item, node);
    m.PutU32(item + 16, actor);
    m.PutU32(item + 20, flag);
    m.PutU32(item, 0x25e28c);
    m.PutU32(item + 24, w);
    return ApplyNodeItemLinkFirst(m, item, e);
}
inline ModelledCall ModelLightItemInit(uint32_t item, uint32_t node, uint32_t actor, uint32_t flag, uint32_t w) {
    ModelMemory m;
    m.out.eax = ApplyLightItemInit(m, item, node, actor, flag, w);
    return m.out;
}

// node_item_insert_sorted (guest 0x163220): this-call (item; node n, record r, b, list k);
// eax = the item. The key +8 is the record's +8 copied as a word; the walk from the head of
// list k stops at the first item whose +8 is not less than the key (f32 against f32, an
// unordered compare stopping too) or at the end, and the item goes in there.
inline uint32_t ApplyNodeItemInsertSorted(ModelMemory& m, uint32_t item, uint32_t node, uint32_t record, uint32_t b,
                                          uint32_t list) {
    ApplyNodeItemStart(m, item, node);
    m.PutU32(item + 16, b);
    m.PutU32(item + 20, record);
    m.PutU32(item, 0x25e284);
    m.PutU32(item + 8, m.U32(record + 8));
    const double key = m.Fld(item + 8);
    uint32_t link = m.U32(kNodeItemListsWord) + 4 * (2 * node + list);
    uint32_t at = m.U32(link);
    while (at != 0 && m.Fld(at + 8) < key) {
        link = at + 4;
        at = m.U32(link);
    }
    m.PutU32(item + 4, at);
    m.PutU32(link, item);
    return item;
}
inline ModelledCall ModelNodeItemInsertSorted(uint32_t item, uint32_t node, uint32_t record, uint32_t b,
                                              uint32_t list) {
    ModelMemory m;
    m.out.eax = ApplyNodeItemInsertSorted(m, item, node, record, b, list);
    return m.out;
}

}  // namespace models
