// The engine's array serialiser, one body over a row per element type: the byte-count
// report, then loading: the compact count, the array emptied to exactly that capacity and
// that many elements added, constructed and read; otherwise the compact count field and
// each present element. The rows live in the units of the element types. Return addresses
// are chosen at fixed offsets from a row's entry; a routine whose own layout does not fit
// them (a secondary entry that falls after a call the fixed offsets place before it) gives
// its offsets in its row.
#pragma once
#include "runtime/kit/kit.h"

namespace guest {

// Moves one element (at `element`) through the archive in edi; `ret` is the first of the
// return addresses it may use (ret, ret + 4, ... for further calls).
using RecordArrayStep = void (*)(GuestContext* ctx, uint32_t element, uint32_t ret);
// Writes a new element's initial words before it is read; null: nothing is written.
using RecordArrayConstruct = void (*)(uint32_t element);

// Return addresses of the body's calls, as offsets from the routine's entry.
struct RecordArrayReturns {
    uint32_t count_bytes, load_count, empty, append, load_element, save_count, save_element;
};

struct RecordArrayRow {
    uint32_t entry;        // the routine's guest entry; return addresses are chosen from it
    uint32_t name_text;    // the guard's name text
    uint32_t element_size;
    const char* name;      // names the routine when a stored count is refused
    RecordArrayConstruct construct;
    RecordArrayStep step;
    // this-call (capacity), ret 4, that destroys the elements and empties the array to the
    // capacity; null: the element has no destructor and the emptying is done in line.
    GuestFunction empty;
    // The routine's own return offsets; null: the body's fixed ones.
    const RecordArrayReturns* returns = nullptr;
    // The handler of the routine's engine guard frame (frame-pointer form: the stored count
    // at [ebp-28], the catch and throw slots [ebp-24] and [ebp-20]; try level 0 while
    // loading), whose funclets its tables reach; 0: a host guard that names the routine.
    uint32_t frame_handler = 0;
};

// Where a secondary entry of a row with a guard frame joins the body, the frame built,
// edi = the archive, esi = the array: the head of the loading path's pass over the old
// elements (ebx = its index, the stored count in its local), of its element loop (ebx = the
// index, the stored count in its local) or of the saving path's element loop (ebx = the
// index).
enum class RecordArrayFrom { kStart, kOldElementsLoop, kLoadLoop, kSaveLoop };

// cdecl (archive, array), eax = the archive.
void RecordArraySerializeBody(GuestContext* ctx, const RecordArrayRow& row,
                              RecordArrayFrom from = RecordArrayFrom::kStart);

// A stored count comes from package and save files: a negative count, or one whose array
// reaches 2^31 bytes, ends the load naming the routine rather than sizing guest storage by it.
void CheckStoredArrayCount(GuestContext* ctx, uint32_t entry, const char* routine, int32_t n, uint32_t element_size);

}  // namespace guest
