// The destructor of a growable array (guard frame without a frame pointer, checks of
// lines 502 and 503, remove all, free the storage, zero the record), shared by the
// array destructors and the exit-time routines that carry one in line; and the range
// removal with the checks of lines 501 to 503, shared by its compiled copies. An array of
// arrays removes its elements through its own checked remover, which destroys each inner
// array first.
#pragma once
#include "runtime/kit/kit.h"

namespace guest {
struct DestructorSite {
    uint32_t element_size, handler;
    uint32_t assert502_return, assert503_return, remove_return, free_return;
    // this-call (index, count), ret 8: an array of arrays' remover, called with (0, count) in
    // place of dyn_array_remove (the element size is then not pushed); none for the others.
    GuestFunction remove_arrays = nullptr;
    // Line 503 compares the count with max (+8), as a copy whose check is against max does,
    // instead of with the count read again.
    bool checks_max = false;
};
// kAt502Report: the frame built, esi = the array, edi = the count. kAfterSizePush: the
// same with the element size (or whatever word is there) pushed for the removal.
// kAtRegisterSaves: the frame registered, from the pushes of ecx, esi and edi on.
// kAtEsiSave: the frame registered and its local word pushed (push ecx), from the pushes
// of esi and edi on.
// kInsideFrameLink: inside the store of the frame into fs:[0] (and eax, 0), then as
// kAtRegisterSaves. kInside502ExpressionPush: inside the push of the 502 expression text
// (and al, [eax]), then the report's call with the three words on the stack as its
// arguments. kAtZeroing / kAtZeroMax: esi = the array, the record's words zeroed from data
// / from max on, then the epilogue. kEpilogueChainHead: ecx = the saved chain head, edi
// and esi popped: fs:[0] = ecx, the frame dropped. kEpilogueDropFrame: the frame dropped.
// kAt502Branch: the frame built, esi = the array, edi = the count, at the branch of the
// line-502 test, which takes its outcome from the flags held at entry. kAt503Test: the frame
// built, esi = the array, edi = the count, at the line-503 test after the 502 report.
enum DestructorEntry { kFromStart, kAtCall503, kStrayBefore502, kEpiloguePopEsi, kAt502Report, kAfterSizePush,
                       kAtRegisterSaves, kInsideFrameLink, kInside502ExpressionPush, kAtZeroing, kAtZeroMax,
                       kEpilogueChainHead, kEpilogueDropFrame, kAt502Branch, kAt503Test, kAtEsiSave };
// ecx = the array.
void DynArrayDestructorBody(GuestContext* ctx, const DestructorSite& site, DestructorEntry entry);
// The site of a destructor laid out as the array header's: the 502 report returns at
// +0x41, the 503 report at +0x5d, the removal at +0x6c and the free at +0x86 from `entry`.
constexpr DestructorSite ArrayHeaderDestructorSite(uint32_t element_size, uint32_t handler, uint32_t entry) {
    return {element_size, handler, entry + 0x41, entry + 0x5d, entry + 0x6c, entry + 0x86};
}

struct CheckedRemoveSite {
    uint32_t element_size;
    uint32_t assert501_return, assert502_return, assert503_return, remove_return;
};
// kRemoveInside502: inside the push of the 502 report's file text (see dyn_array.cpp).
enum CheckedRemoveEntry { kRemoveFromStart, kRemoveInside502 };
// this-call (index, count), ret 8.
void CheckedRemoveBody(GuestContext* ctx, const CheckedRemoveSite& site, CheckedRemoveEntry entry);
}  // namespace guest
