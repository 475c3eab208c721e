// The checked range removal of an array of records that each own strings: the three
// assertions of lines 501 to 503, each record of the range destroyed in place in
// ascending order, then the generic removal. The pair arrays of the keyed maps and the
// string-record arrays share it with their own address tables.
#pragma once
#include "runtime/kit/kit.h"

namespace guest {
struct RecordRemovalSite {
    uint32_t record_size;
    void (*destroy)(GuestContext*);  // this-call on one record
    uint32_t assert501_return, assert502_return, assert503_return, destroy_return, remove_return;
};
// kInDestroyLoop: the loop's step with ebx = the array, edi = the first index, ebp = the
// number, esi = the record index to destroy (the caller's esi pushed over the saves).
enum RecordRemovalEntry { kRemovalFromStart, kInDestroyLoop };
// this-call (first index, number), ret 8.
void RecordArrayRemoveBody(GuestContext* ctx, const RecordRemovalSite& site, RecordRemovalEntry entry);
}  // namespace guest
