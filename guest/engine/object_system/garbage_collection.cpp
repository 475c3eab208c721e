// Garbage collection: every object and name is marked unreached, a tagging archive walks
// the references from the root array and the kept objects through the objects' own
// serialisation, and the purge destroys and deletes what the walk did not reach and
// removes the names nothing referred to.
//
// The collection takes no lock: its loops yield, and another guest thread that runs
// meanwhile may change the objects it walks.
#include "guest/engine/configuration/configuration.h"

GUEST_EXTERN(0x11e10, object_iterator_next);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x35960, name_delete);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x384e0, object_ref_array_serialize);
GUEST_EXTERN(0x3bc60, objects_walk_references);
GUEST_EXTERN(0x3bd80, gc_tag_archive_construct);
GUEST_EXTERN(0x37b90, objects_purge_unreachable);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

using namespace guest::objects;

namespace guest {
namespace {
constexpr uint32_t kVisitCounter = 0x3850b4, kPurgeOff = 0x2c5184, kPurgeKept = 0x2c518c;
constexpr uint32_t kNameCount = 0x381034, kNamesInitialised = 0x381020, kNameFlags = 4, kNameText = 12;
constexpr uint32_t kUnreached = 0x2, kWalkMark = 0x40, kCut = 0x400, kKept = 0x4000000, kSerialized = 0x40000000;
constexpr uint32_t kPermanentName = 0x4000000, kSuppressed = 0x1000;
constexpr uint32_t kDefaultEvent = 760, kPurgeEvent = 778;
constexpr uint32_t kGcArchiveVtable = 0x234710, kGcArchiveBytes = 52, kReferencer = 48;
constexpr uint32_t kSerializeSlot = 10, kObjectSlot = 6, kDeleteSlot = 3;
constexpr int32_t kNamedSlot = -0x1c;

uint32_t NameEntry(uint32_t index) { return Read32(Read32(kNameArray) + 4 * index); }

// The walk over every object of the root class: the iterator {filter, index} at `iterator`.
void RootWalkStart(GuestContext* ctx, uint32_t iterator, uint32_t reg_return, uint32_t link_return,
                   uint32_t assert_return, uint32_t next_return) {
    ClassGetInline(ctx, kRootClass, reg_return, link_return);
    config::ObjectWalkStart(ctx, assert_return, next_return, guest_assert_fail, object_iterator_next, iterator,
                            ctx->eax);
}
bool RootWalkNext(GuestContext* ctx, uint32_t iterator, uint32_t next_return) {
    CallThiscall(ctx, next_return, object_iterator_next, iterator);
    YieldCheck(ctx);
    return config::ObjectWalkCurrent(iterator) != 0;
}
}  // namespace
}  // namespace guest

// cdecl (keep flags): marks, walks from the root array and the objects with a keep flag
// (and the walk mark), then purges.
GUEST_FUNCTION(0x3c080, objects_collect_garbage) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= guest::kGcArchiveBytes;
    HostGuardEnter(ctx, 0x2347e0);
    const uint32_t archive = ctx->ebp - guest::kGcArchiveBytes;
    CallCdecl(ctx, 0x3c0a2, output_device_logf_event, Read32(kLogDevice), guest::kDefaultEvent, 0x234810u);
    CallThiscall(ctx, 0x3c0ad, gc_tag_archive_construct, archive);
    CallCdecl(ctx, 0x3c0c0, objects_walk_references, archive, Read32(ctx->ebp + 8), guest::kWalkMark);
    Call(ctx, 0x3c0c5, objects_purge_unreachable);
    HostGuardLeave(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x3c0f4, objects_collect_garbage_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x3c108, objects_collect_garbage_unwind_funclet, 0x2347e0);

// this-call on the archive's storage, no stack arguments: the tagging archive, with every
// object marked unreached and walkable (0x42) and every name unreferenced; eax = the archive.
GUEST_FUNCTION(0x3bd80, gc_tag_archive_construct) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= 8;  // the object iterator
    HostGuardEnter(ctx, 0x2346c8);
    const uint32_t iterator = ctx->esp + kHostGuardBytes;
    ctx->esi = ctx->ecx;
    ArchiveBaseFields(ctx->esi);
    Write32(ctx->esi, guest::kGcArchiveVtable);
    Write32(ctx->esi + guest::kReferencer, 0);
    Write32(guest::kVisitCounter, 0);
    guest::RootWalkStart(ctx, iterator, 0x3bdc9, 0x3bdd6, 0x3bdfe, 0x3be08);
    for (uint32_t o = config::ObjectWalkCurrent(iterator); o != 0;
         o = guest::RootWalkNext(ctx, iterator, 0x3be2a) ? config::ObjectWalkCurrent(iterator) : 0)
        Write32(o + kFlags, Read32(o + kFlags) | guest::kUnreached | guest::kWalkMark);
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(guest::kNameCount)); ++ctx->edi) {
        const uint32_t entry = guest::NameEntry(ctx->edi);
        if (entry != 0) Write32(entry + guest::kNameFlags, Read32(entry + guest::kNameFlags) | guest::kUnreached);
        YieldCheck(ctx);
    }
    ctx->eax = ctx->esi;
    HostGuardLeave(ctx);
    ctx->esp += 8;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x3be66, gc_tag_archive_construct_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x3be7a, gc_tag_archive_construct_unwind_funclet, 0x2346c8);
// Inside an instruction of the name pass; only its place is known.
GUEST_UNTRANSLATED_ENTRY(0x3bea9, gc_tag_archive_construct_3bea9);

// Slot 6 of the tagging archive, this-call (address of an object reference), ret 4, eax =
// the archive. A reference to an object with flag 0x400 is cut (written back as null); an
// object met for the first time counts as reached and, with the walk mark, is walked into
// through its own serialisation. esi = the archive, edi = the object.
GUEST_FUNCTION(0x3bed0, gc_tag_archive_serialize_object) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    HostGuardEnter(ctx, 0x234760, 0x22a69c, 0);
    ctx->esi = ctx->ecx;
    Write32(guest::kVisitCounter, Read32(guest::kVisitCounter) + 1);
    ctx->edi = Read32(Stack(ctx, kHostGuardBytes + 12));
    Write32(ctx->esp + 16, ctx->edi);  // the object the guard names
    if (ctx->edi != 0) {
        const uint32_t flags = Read32(ctx->edi + kFlags);
        if ((flags & guest::kCut) != 0) {
            ctx->edi = 0;
        } else if ((flags & guest::kUnreached) != 0) {
            Write32(ctx->edi + kFlags, flags & ~(guest::kUnreached | guest::kSerialized));
            if ((flags & guest::kWalkMark) != 0) {
                Push(ctx, Read32(ctx->esi + guest::kReferencer));
                Write32(ctx->esi + guest::kReferencer, ctx->edi);
                CallThiscall(ctx, 0x3bf5c, VirtualTarget(ctx->edi, guest::kSerializeSlot), ctx->edi, ctx->esi);
                if ((Read32(ctx->edi + kFlags) & guest::kSerialized) == 0) {
                    CallThiscall(ctx, 0x3bf76, object_full_name, ctx->edi, 0u);
                    CallCdecl(ctx, 0x3bf88, output_device_logf, Read32(kErrorDevice), 0x2347a4u, ctx->eax);
                }
                Write32(ctx->esi + guest::kReferencer, Pop(ctx));
            } else {
                const uint32_t referencer = Read32(ctx->esi + guest::kReferencer);
                ctx->eax = 0;
                if (referencer != 0) CallThiscall(ctx, 0x3bfab, object_full_name, referencer, 0u);
                Push(ctx, ctx->eax);
                CallThiscall(ctx, 0x3bfb8, object_full_name, ctx->edi, 0u);
                ctx->ecx = Pop(ctx);
                CallCdecl(ctx, 0x3bfd3, output_device_logf_event, Read32(kThirdDevice), guest::kDefaultEvent,
                          0x234774u, ctx->eax, ctx->ecx);
            }
        }
    }
    Write32(Stack(ctx, kHostGuardBytes + 12), ctx->edi);
    ctx->eax = ctx->esi;
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x3c011, gc_tag_archive_serialize_object_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x3c025, gc_tag_archive_serialize_object_unwind_funclet) {
    GuardUnwindWithFullName(ctx, 0x3c025, 0x234760, guest::kNamedSlot, error_history_append_unwind, object_full_name,
                            guest_cxx_throw);
}

// Slot 7 of the tagging archive, this-call (address of a name index), ret 4: the name is
// referenced. eax = the archive.
GUEST_FUNCTION(0x3c060, gc_tag_archive_serialize_name) {
    const uint32_t entry = guest::NameEntry(Read32(Arg(ctx, 0)));
    Write32(entry + guest::kNameFlags, Read32(entry + guest::kNameFlags) & ~guest::kUnreached);
    ctx->eax = ctx->ecx;
    return Ret(ctx, 4);
}

// cdecl (archive, keep mask, required mask): the root array's references, then each object
// with a bit of the keep mask and all bits of the required mask, as top-level references.
GUEST_FUNCTION(0x3bc60, objects_walk_references) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= 12;  // the iterator {filter, index} and the reference slot
    Push(ctx, ctx->esi);
    HostGuardEnter(ctx, 0x234690);
    const uint32_t iterator = ctx->ebp - 12, slot = ctx->ebp - 4;
    ctx->esi = Read32(ctx->ebp + 8);
    CallCdecl(ctx, 0x3bc93, object_ref_array_serialize, ctx->esi, kRootArray);
    guest::RootWalkStart(ctx, iterator, 0x3bcab, 0x3bcb8, 0x3bcf0, 0x3bcfa);
    for (uint32_t o = config::ObjectWalkCurrent(iterator); o != 0;
         o = guest::RootWalkNext(ctx, iterator, 0x3bd22) ? config::ObjectWalkCurrent(iterator) : 0) {
        const uint32_t flags = Read32(o + kFlags), required = Read32(ctx->ebp + 16);
        if ((flags & Read32(ctx->ebp + 12)) == 0 || (flags & required) != required) continue;
        Write32(slot, o);
        CallThiscall(ctx, 0x3bd17, VirtualTarget(ctx->esi, guest::kObjectSlot), ctx->esi, slot);
    }
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx);
}
// Inside an instruction of the iterator set-up; only its place is known.
GUEST_UNTRANSLATED_ENTRY(0x3bcd8, objects_walk_references_3bcd8);
GUEST_RETHROW_FUNCLET(0x3bd3f, objects_walk_references_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x3bd53, objects_walk_references_unwind_funclet, 0x234690);

// cdecl, no arguments: unless switched off, destroys the unreached objects (kept ones only
// when 0x2c518c says so), deletes the unreached ones that are not kept, removes the
// unreferenced names that are not permanent, and logs the counts. ebx = the objects
// counted, edi = the objects destroyed, esi = the index. Frame: [esp] the index as the
// guards' lines read it, then the name index and the class's name (index, or the stand-in
// text for a null class) of the object being deleted, noted before its memory goes.
GUEST_FUNCTION(0x37b90, objects_purge_unreachable) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= 12;
    const uint32_t index_word = ctx->esp, noted_name = ctx->esp + 4, noted_class = ctx->esp + 8;
    HostGuardEnter(ctx, 0x233924);
    const uint32_t log = Read32(kLogDevice);
    if (Read32(guest::kPurgeOff) != 0) {
        CallCdecl(ctx, 0x37bc0, output_device_logf_event, log, guest::kDefaultEvent, 0x233af0u);
    } else {
        CallCdecl(ctx, 0x37bd4, output_device_logf_event, log, guest::kDefaultEvent, 0x233ad0u);
        const bool lines = Read32(guest::kNamesInitialised) == 0 ||
                           (Read32(guest::NameEntry(guest::kPurgeEvent) + guest::kNameFlags) & guest::kSuppressed) == 0;
        ctx->ebx = 0;
        ctx->edi = 0;
        HostGuardEnter(ctx, 0x233a34);
        for (ctx->esi = 0; S32(ctx->esi) < S32(Read32(kTableCount)); ++ctx->esi) {
            Write32(index_word, ctx->esi);
            const uint32_t o = Read32(TableSlot(ctx->esi));
            if (o != 0) {
                ++ctx->ebx;
                const uint32_t flags = Read32(o + kFlags);
                if ((flags & guest::kUnreached) != 0 && ((flags & guest::kKept) == 0 || Read32(guest::kPurgeKept) != 0)) {
                    // A destruction's guard: the index and the object's name text.
                    HostGuardLineEnter(ctx, 0x233a6c, 0x233a58, {kLineWordAt, index_word}, {kLineNameTextAt, o + kName});
                    if (lines) {
                        CallThiscall(ctx, 0x37c3d, object_full_name, o, 0u);
                        CallCdecl(ctx, 0x37c52, output_device_logf_event, log, guest::kPurgeEvent, 0x233a90u, ctx->esi,
                                  ctx->eax);
                    }
                    CallThiscall(ctx, 0x37c5c, object_conditional_destroy, o);
                    ++ctx->edi;
                    HostGuardLineLeave(ctx);
                }
            }
            YieldCheck(ctx);
        }
        HostGuardLeave(ctx);
        for (ctx->esi = 0; S32(ctx->esi) < S32(Read32(kTableCount)); ++ctx->esi) {
            Write32(index_word, ctx->esi);
            // A step's guard: the index.
            HostGuardLineEnter(ctx, 0x233a18, 0x233a0c, {kLineWordAt, index_word});
            const uint32_t o = Read32(TableSlot(ctx->esi));
            if (o != 0 && (Read32(o + kFlags) & (guest::kKept | guest::kUnreached)) == guest::kUnreached) {
                // A deletion's guard: the class's name text (the empty text for a null class)
                // and the object's name text.
                const uint32_t cls = Read32(o + kClass);
                Write32(noted_name, Read32(o + kName));
                Write32(noted_class, cls != 0 ? Read32(cls + kName) : config::kEmptyText);
                HostGuardLineEnter(ctx, 0x2339f0, 0x2339e0, {cls != 0 ? kLineNameTextAt : kLineWordAt, noted_class},
                                   {kLineNameTextAt, noted_name});
                CallThiscall(ctx, 0x37d4a, VirtualTarget(o, guest::kDeleteSlot), o, 1u);
                HostGuardLineLeave(ctx);
            }
            HostGuardLineLeave(ctx);
            YieldCheck(ctx);
        }
        HostGuardEnter(ctx, 0x233998);
        for (ctx->esi = 0; S32(ctx->esi) < S32(Read32(guest::kNameCount)); ++ctx->esi) {
            const uint32_t entry = guest::NameEntry(ctx->esi);
            if (entry != 0 &&
                (Read32(entry + guest::kNameFlags) & (guest::kPermanentName | guest::kUnreached)) == guest::kUnreached) {
                CallCdecl(ctx, 0x37e1a, output_device_logf_event, Read32(kThirdDevice), guest::kPurgeEvent, 0x2339a4u,
                          ctx->esi, entry + guest::kNameText);
                CallCdecl(ctx, 0x37e23, name_delete, ctx->esi);
            }
            YieldCheck(ctx);
        }
        HostGuardLeave(ctx);
        CallCdecl(ctx, 0x37e4e, output_device_logf, log, 0x233950u, ctx->ebx, ctx->ebx - ctx->edi,
                  Read32(guest::kVisitCounter));
    }
    HostGuardLeave(ctx);
    ctx->esp += 12;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}
// Entries inside instructions; only their places are known.
GUEST_UNTRANSLATED_ENTRY(0x37bf2, objects_purge_unreachable_37bf2);
GUEST_UNTRANSLATED_ENTRY(0x37c11, objects_purge_unreachable_37c11);
// The catch routines of the purge's guards: a destruction, the destruction pass, a step
// of the deletion pass, a deletion, the name pass and the whole purge.
GUEST_RETHROW_FUNCLET(0x37cbc, objects_purge_unreachable_rethrow_funclet_37cbc, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x37cd0, objects_purge_unreachable_unwind_funclet_37cd0, 0x233a6c);
GUEST_RETHROW_FUNCLET(0x37d11, objects_purge_unreachable_rethrow_funclet_37d11, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x37d25, objects_purge_unreachable_unwind_funclet_37d25, 0x233a34);
GUEST_RETHROW_FUNCLET(0x37d81, objects_purge_unreachable_rethrow_funclet_37d81, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x37d95, objects_purge_unreachable_unwind_funclet_37d95, 0x233a18);
GUEST_RETHROW_FUNCLET(0x37db5, objects_purge_unreachable_rethrow_funclet_37db5, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x37dc9, objects_purge_unreachable_unwind_funclet_37dc9, 0x2339f0);
// 17 bytes up to the name funclet behind it: its bytes end in a jump to a throw call
// elsewhere, so its throw's return address is chosen at its own end.
GUEST_RETHROW_FUNCLET(0x37e72, objects_purge_unreachable_rethrow_funclet_37e72, -0x18, -0x14, eax, ecx, 0x37e83);
GUEST_UNWIND_FUNCLET(0x37e83, objects_purge_unreachable_unwind_funclet_37e83, 0x233998);
GUEST_RETHROW_FUNCLET(0x37ec8, objects_purge_unreachable_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x37edc, objects_purge_unreachable_unwind_funclet, 0x233924);
