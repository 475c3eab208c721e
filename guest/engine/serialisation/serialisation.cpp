// Serialisation of objects: the compact index of package files, the root class's
// serialise operation, arrays of object references, two class serialisers built on the
// root's, and the script state frame an object carries (its creation and its transfer,
// with the code pointer carried as an offset into the node's bytecode).
#include "guest/engine/serialisation/archive_count.h"
#include "guest/engine/object_system/object_table.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x31a60, wide_string_serialize);
GUEST_EXTERN(0x35cf0, state_frame_construct);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x37fc0, archive_compact_index);
GUEST_EXTERN(0x36fe0, object_serialize_base);

using namespace guest::objects;

namespace guest {
namespace {
// Archive words.
constexpr uint32_t kLoading = 16, kSaving = 20, kThirdMode = 24;
constexpr uint32_t kSerialized = 0x40000000, kHasStateFrame = 0x2000000;
constexpr uint32_t kRoundTripFormat = 0x233b68, kFrameTag = 0x233628, kOffsetFormat = 0x233e70;
constexpr uint32_t kDamagedCountText = 0x233c28;
// StateFrame words.
constexpr uint32_t kFrameNode = 4, kFrameObject = 8, kFrameCode = 12, kFrameLocals = 16, kFrameSpare = 20,
                   kFrameState = 24, kFrameProbes = 28, kFrameWord = 36, kFrameBytes = 40;
constexpr uint32_t kScriptFrameVtable = 0x22f434, kStateFrameVtable = 0x233084;
// Node words: the bytecode and its length.
constexpr uint32_t kNodeCode = 72, kNodeCodeLength = 76;
// The guarded routines keep the object they name at [ebp-0x1c].
constexpr int32_t kNamedSlot = -0x1c;

bool Visiting(uint32_t archive) { return Read32(archive + kLoading) == 0 && Read32(archive + kSaving) == 0; }

void EnterNaming(GuestContext* ctx, uint32_t handler) {
    GuardFrameEnter(ctx, handler, 28);
    ctx->esi = ctx->ecx;
    Write32(ctx->ebp + static_cast<uint32_t>(kNamedSlot), ctx->esi);
    SetTryState(ctx, 0);
}
void EnterPlain(GuestContext* ctx, uint32_t handler) {
    GuardFrameEnter(ctx, handler, 28);
    SetTryState(ctx, 0);
}
void LeaveGuard(GuestContext* ctx) {
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
}
[[noreturn]] void UnwindNamingObject(GuestContext* ctx, uint32_t entry, uint32_t name_text,
                                     uint32_t rethrow_return = 0) {
    GuardUnwindWithFullName(ctx, entry, name_text, kNamedSlot, error_history_append_unwind, object_full_name,
                            guest_cxx_throw, rethrow_return);
}
uint32_t FullName(GuestContext* ctx, uint32_t return_address, uint32_t object) {
    CallThiscall(ctx, return_address, object_full_name, object, 0u);
    return ctx->eax;
}
}  // namespace

// ---------------------------------------------------------------------------
// Compact index. Frame: [ebp-0x1c] the value as passed, [ebp-0x28..-0x24] the five bytes.
// Entry 1 (0x38000) is the four-byte transfer of a visiting archive: frame complete,
// esi = the archive, edi = the value's address.
static void archive_compact_index_body(GuestContext* ctx, int entry) {
    constexpr uint32_t kBytes = 0x28, kPassed = 0x1c;
    uint32_t bytes = 0, magnitude = 0, value = 0, present = 0;
    if (entry == 1) goto four_bytes;
    EnterPlain(ctx, 0x19aca0);
    ctx->esi = Read32(ctx->ebp + 8);
    ctx->edi = Read32(ctx->ebp + 0xC);
    if (Visiting(ctx->esi)) {
    four_bytes:  // 0x38000
        CallThiscall(ctx, 0x3800a, VirtualTarget(ctx->esi, 1), ctx->esi, ctx->edi, 4u);
        ctx->eax = ctx->esi;
        LeaveGuard(ctx);
        return (void)Ret(ctx);
    }
    bytes = ctx->ebp - kBytes;
    value = Read32(ctx->edi);
    Write32(ctx->ebp - kPassed, value);
    magnitude = S32(value) < 0 ? 0u - value : value;
    Write8(bytes, static_cast<uint8_t>((S32(value) < 0 ? 0x80 : 0) | (magnitude >= 0x40 ? 0x40 : 0) | (magnitude & 0x3f)));
    Write32(ctx->edi, 0);
    CallThiscall(ctx, 0x38049, VirtualTarget(ctx->esi, 1), ctx->esi, bytes, 1u);
    present = 1;
    if (Read8(bytes) & 0x40) {
        Write8(bytes + 1, static_cast<uint8_t>(((magnitude >> 6) & 0x7f) | (magnitude >= 0x2000 ? 0x80 : 0)));
        CallThiscall(ctx, 0x38090, VirtualTarget(ctx->esi, 1), ctx->esi, bytes + 1, 1u);
        present = 2;
        if (Read8(bytes + 1) & 0x80) {
            Write8(bytes + 2, static_cast<uint8_t>(((magnitude >> 13) & 0x7f) | ((magnitude >> 6) >= 0x4000 ? 0x80 : 0)));
            CallThiscall(ctx, 0x380c6, VirtualTarget(ctx->esi, 1), ctx->esi, bytes + 2, 1u);
            present = 3;
            if (Read8(bytes + 2) & 0x80) {
                Write8(bytes + 3,
                       static_cast<uint8_t>(((magnitude >> 20) & 0x7f) | ((magnitude >> 13) >= 0x4000 ? 0x80 : 0)));
                CallThiscall(ctx, 0x380fc, VirtualTarget(ctx->esi, 1), ctx->esi, bytes + 3, 1u);
                present = 4;
                if (Read8(bytes + 3) & 0x80) {
                    Write8(bytes + 4, static_cast<uint8_t>(magnitude >> 27));
                    CallThiscall(ctx, 0x3811d, VirtualTarget(ctx->esi, 1), ctx->esi, bytes + 4, 1u);
                    present = 5;
                }
            }
        }
    }
    // Rebuilt from the last byte towards the first; 32-bit shifts drop what passes bit 31.
    value = present == 5 ? Read8(bytes + 4) : 0u;
    for (uint32_t i = present; i >= 2; --i) {
        if (i <= 4) value = (value << 7) | (Read8(bytes + i - 1) & 0x7fu);
    }
    value = (value << 6) | (Read8(bytes) & 0x3fu);
    if (Read8(bytes) & 0x80) value = 0u - value;
    Write32(ctx->edi, value);
    if (Read32(ctx->esi + kSaving) != 0 && value != Read32(ctx->ebp - kPassed))
        CallCdecl(ctx, 0x3817c, output_device_logf, Read32(kErrorDevice), kRoundTripFormat, value,
                  Read32(ctx->ebp - kPassed));
    ctx->eax = ctx->esi;
    LeaveGuard(ctx);
    Ret(ctx);
}
}  // namespace guest

// cdecl (archive, address of an i32): eax = the archive. The value moves as one to five
// bytes (sign, magnitude, continuation bits); a visiting archive gets its four raw bytes.
GUEST_FUNCTION(0x37fc0, archive_compact_index) { archive_compact_index_body(ctx, 0); }
GUEST_ENTRY(0x38000, archive_compact_index_38000) { archive_compact_index_body(ctx, 1); }
GUEST_UNTRANSLATED_ENTRY(0x3806f, archive_compact_index_3806f);
GUEST_RETHROW_FUNCLET(0x38197, archive_compact_index_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x381ab, archive_compact_index_unwind_funclet, 0x233b48);
// The bytes after the text serialiser's funclets run into the compact index.
GUEST_ENTRY(0x37fb3, archive_compact_index_37fb3) { return TailCall(ctx, archive_compact_index); }

// this-call (archive), ret 4: the root class's serialise operation. Marks the object,
// brings its class in, moves the header references where the archive asks for them, the
// state frame, then (for anything but a class record) the properties; reports the size.
GUEST_FUNCTION(0x36fe0, object_serialize_base) {
    EnterNaming(ctx, 0x19ac00);
    ctx->edi = Read32(ctx->ebp + 8);
    Write32(ctx->esi + kFlags, Read32(ctx->esi + kFlags) | kSerialized);
    ClassGetInline(ctx, kMetaclass, 0x3701d, 0x3702b);
    if (Read32(ctx->esi + kClass) != ctx->eax)
        CallThiscall(ctx, 0x37042, VirtualTarget(ctx->edi, 4), ctx->edi, Read32(ctx->esi + kClass));
    const bool visiting = Visiting(ctx->edi), third = Read32(ctx->edi + kThirdMode) != 0;
    if (visiting || third) {
        CallThiscall(ctx, 0x37060, VirtualTarget(ctx->edi, 7), ctx->edi, ctx->esi + kName);
        CallThiscall(ctx, 0x3706c, VirtualTarget(ctx->eax, 6), ctx->eax, ctx->esi + kOuter);
        CallThiscall(ctx, 0x37078, VirtualTarget(ctx->eax, 6), ctx->eax, ctx->esi + kClass);
    }
    if (visiting) CallThiscall(ctx, 0x3708a, VirtualTarget(ctx->edi, 6), ctx->edi, ctx->esi + kLoader);
    CallThiscall(ctx, 0x37095, VirtualTarget(ctx->esi, 11), ctx->esi, ctx->edi);
    ClassGetInline(ctx, kMetaclass, 0x370a4, 0x370b2);
    const uint32_t klass = Read32(ctx->esi + kClass);
    if (klass != ctx->eax) {
        if (visiting || third)
            CallThiscall(ctx, 0x370d0, VirtualTarget(klass, 29), klass, ctx->edi, ctx->esi);
        else
            CallThiscall(ctx, 0x370e1, VirtualTarget(klass, 30), klass, ctx->edi, ctx->esi, klass);
    }
    const uint32_t now_class = Read32(ctx->esi + kClass);
    CallThiscall(ctx, 0x370ee, VirtualTarget(now_class, 26), now_class);
    CallThiscall(ctx, 0x370f9, VirtualTarget(ctx->edi, 5), ctx->edi, ctx->eax, ctx->eax);
    LeaveGuard(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x37002, object_serialize_base_37002);
GUEST_RETHROW_FUNCLET(0x37114, object_serialize_base_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x37128, object_serialize_base_unwind_funclet) { UnwindNamingObject(ctx, 0x37128, 0x2335d0); }

namespace guest {
// object_ref_array_serialize: esi = the archive, edi = the array; entry 1 (0x38554) is
// inside an instruction of the loading loop.
static void object_ref_array_serialize_body(GuestContext* ctx) {
    EnterPlain(ctx, 0x19acd0);
    ctx->esi = Read32(ctx->ebp + 8);
    ctx->edi = Read32(ctx->ebp + 0xC);
    CallThiscall(ctx, 0x3851a, VirtualTarget(ctx->esi, 5), ctx->esi, Read32(ctx->edi + 4) * 4,
                 Read32(ctx->edi + 8) * 4);
    if (Read32(ctx->esi + kLoading) != 0) {
        constexpr uint32_t kCount = 0x20;
        CallCdecl(ctx, 0x3852e, archive_compact_index, ctx->esi, ctx->ebp - kCount);
        const uint32_t n = Read32(ctx->ebp - kCount);
        // A count that cannot be an array in guest memory is a damaged file, never an
        // allocation: the routine's own text is thrown as the error.
        if (ArchiveCountDamaged(n, 4)) {
            ctx->esp -= 4;
            Write32(ctx->esp, kDamagedCountText);
            CallCdecl(ctx, 0x38545, guest_cxx_throw, ctx->esp, 0x26950cu);
            Unreachable(ctx, 0x38545);
        }
        Write32(ctx->edi + 8, n);
        Write32(ctx->edi + 4, 0);
        CallThiscall(ctx, 0x3854c, dyn_array_realloc, ctx->edi, 4u);
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->ebp - kCount)); ctx->ebx += 1) {
            const uint32_t k = Read32(ctx->edi + 4);
            const uint32_t count = k + 1;
            Write32(ctx->edi + 4, count);
            if (S32(count) > S32(Read32(ctx->edi + 8))) {
                Write32(ctx->edi + 8, DynArrayGrownMax(count));
                CallThiscall(ctx, 0x38585, dyn_array_realloc, ctx->edi, 4u);
            }
            CallThiscall(ctx, 0x38597, VirtualTarget(ctx->esi, 6), ctx->esi, Read32(ctx->edi) + 4 * k);
            YieldCheck(ctx);
        }
    } else {
        CallCdecl(ctx, 0x385a8, archive_compact_index, ctx->esi, ctx->edi + 4);
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->edi + 4)); ctx->ebx += 1) {
            CallThiscall(ctx, 0x385bf, VirtualTarget(ctx->esi, 6), ctx->esi, Read32(ctx->edi) + 4 * ctx->ebx);
            YieldCheck(ctx);
        }
    }
    ctx->eax = ctx->esi;
    LeaveGuard(ctx);
    Ret(ctx);
}
}  // namespace guest

// cdecl (archive, DynArray of object references): eax = the archive. Loading reads the
// count and then each reference into a fresh array; otherwise the count and each one move.
GUEST_FUNCTION(0x384e0, object_ref_array_serialize) { object_ref_array_serialize_body(ctx); }
GUEST_UNTRANSLATED_ENTRY(0x38554, object_ref_array_serialize_38554);
GUEST_RETHROW_FUNCLET(0x385d0, object_ref_array_serialize_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x385e4, object_ref_array_serialize_unwind_funclet, 0x233c28);

// this-call (archive), ret 4: the root's part, then two words and the text (+40 stays).
GUEST_FUNCTION(0x37f00, text_object_serialize) {
    EnterNaming(ctx, 0x19ac90);
    ctx->edi = Read32(ctx->ebp + 8);
    CallThiscall(ctx, 0x37f2a, object_serialize_base, ctx->esi, ctx->edi);
    CallThiscall(ctx, 0x37f36, VirtualTarget(ctx->edi, 1), ctx->edi, ctx->esi + 44, 4u);
    CallThiscall(ctx, 0x37f42, VirtualTarget(ctx->edi, 1), ctx->edi, ctx->esi + 48, 4u);
    CallCdecl(ctx, 0x37f4f, wide_string_serialize, ctx->edi, ctx->esi + 52);
    LeaveGuard(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x37f70, text_object_serialize_rethrow_funclet, -0x18, -0x14, eax, ecx);
// Its bytes end at the entry that follows the funclets (0x37fb3): the rethrow returns there.
GUEST_FUNCTION(0x37f84, text_object_serialize_unwind_funclet) {
    UnwindNamingObject(ctx, 0x37f84, 0x233b18, 0x37fb3);
}

// this-call (archive), ret 4: the root's part alone, under its own guard.
GUEST_FUNCTION(0x381d0, object_serialize_super_only) {
    EnterPlain(ctx, 0x19acb0);
    CallThiscall(ctx, 0x381f8, object_serialize_base, ctx->ecx, Read32(ctx->ebp + 8));
    LeaveGuard(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x38214, object_serialize_super_only_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x38228, object_serialize_super_only_unwind_funclet, 0x233b90);

// ---------------------------------------------------------------------------
// The script state frame.

// this-call: a fresh frame for the object (an old one's memory is freed without its
// destructor); the object is marked as having one even when the allocation gave 0.
GUEST_FUNCTION(0x37160, object_init_state_frame) {
    EnterNaming(ctx, 0x19ac10);
    if (Read32(ctx->esi + kClass) == 0) CallCdecl(ctx, 0x37190, guest_assert_fail, 0x23364cu, kSourceFile, 849u);
    uint32_t allocator = Read32(kAllocator);
    if (Read32(ctx->esi + kStateFrame) != 0)
        CallThiscall(ctx, 0x371a5, VirtualTarget(allocator, 2), allocator, Read32(ctx->esi + kStateFrame));
    allocator = Read32(kAllocator);
    CallThiscall(ctx, 0x371b6, VirtualTarget(allocator, 0), allocator, kFrameBytes, kFrameTag);
    const uint32_t frame = ctx->eax;
    if (frame != 0) {
        const uint32_t klass = Read32(ctx->esi + kClass);
        Write32(frame, kScriptFrameVtable);
        Write32(frame + kFrameNode, klass);
        Write32(frame + kFrameObject, ctx->esi);
        Write32(frame + kFrameCode, 0);
        Write32(frame + kFrameLocals, 0);
        Write32(frame, kStateFrameVtable);
        Write32(frame + kFrameSpare, 0);
        Write32(frame + kFrameState, klass);
        Write32(frame + kFrameProbes, 0xFFFFFFFFu);
        Write32(frame + kFrameProbes + 4, 0xFFFFFFFFu);
        Write32(frame + kFrameWord, 0);
    }
    Write32(ctx->esi + kStateFrame, frame);
    Write32(ctx->esi + kFlags, Read32(ctx->esi + kFlags) | kHasStateFrame);
    LeaveGuard(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x37224, object_init_state_frame_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x37238, object_init_state_frame_unwind_funclet) { UnwindNamingObject(ctx, 0x37238, 0x2335f8); }

namespace guest {
// object_serialize_state_frame. Frame: [ebp-0x20] the code offset. esi = the object,
// edi = the frame, ebx = the archive. Entry 1 (0x3920d) is the code-pointer check of a
// saving archive (eax = the node, code pointer not 0); entry 2 (0x39265) the report of an
// offset outside the bytecode (eax = the node, the offset in its slot).
static void object_serialize_state_frame_body(GuestContext* ctx, int entry) {
    constexpr uint32_t kOffset = 0x20;
    uint32_t node = 0, offset = 0;
    if (entry == 1) goto check_code;
    if (entry == 2) goto report;
    EnterNaming(ctx, 0x19ad20);
    ctx->ebx = Read32(ctx->ebp + 8);
    if (Read32(ctx->ebx + kThirdMode) != 0) return LeaveGuard(ctx), (void)Ret(ctx, 4);
    if ((Read32(ctx->esi + kFlags) & kHasStateFrame) == 0) {
        if (Read32(ctx->esi + kStateFrame) != 0) {
            const uint32_t allocator = Read32(kAllocator);
            CallThiscall(ctx, 0x39178, VirtualTarget(allocator, 2), allocator, Read32(ctx->esi + kStateFrame));
            Write32(ctx->esi + kStateFrame, 0);
        }
        return LeaveGuard(ctx), (void)Ret(ctx, 4);
    }
    if (Read32(ctx->esi + kStateFrame) == 0) {
        const uint32_t allocator = Read32(kAllocator);
        CallThiscall(ctx, 0x39199, VirtualTarget(allocator, 0), allocator, kFrameBytes, kFrameTag);
        if (ctx->eax != 0) CallThiscall(ctx, 0x391a8, state_frame_construct, ctx->eax, ctx->esi);
        Write32(ctx->esi + kStateFrame, ctx->eax);
    }
    ctx->edi = Read32(ctx->esi + kStateFrame);
    if (ctx->edi == 0) {
        // An allocation that gave 0 leaves nothing to transfer: going on would move the
        // frame's words at addresses 4 to 40. The next serialisation allocates again.
        return LeaveGuard(ctx), (void)Ret(ctx, 4);
    }
    CallThiscall(ctx, 0x391c0, VirtualTarget(ctx->ebx, 6), ctx->ebx, ctx->edi + kFrameNode);
    CallThiscall(ctx, 0x391cc, VirtualTarget(ctx->eax, 6), ctx->eax, ctx->edi + kFrameState);
    CallThiscall(ctx, 0x391d9, VirtualTarget(ctx->ebx, 1), ctx->ebx, ctx->edi + kFrameProbes, 8u);
    CallThiscall(ctx, 0x391e6, VirtualTarget(ctx->ebx, 1), ctx->ebx, ctx->edi + kFrameWord, 4u);
    if (Read32(ctx->edi + kFrameNode) == 0) {
        Write32(ctx->edi + kFrameCode, 0);
        return LeaveGuard(ctx), (void)Ret(ctx, 4);
    }
    CallThiscall(ctx, 0x391fb, VirtualTarget(ctx->ebx, 4), ctx->ebx, Read32(ctx->edi + kFrameNode));
    ctx->eax = Read32(ctx->edi + kFrameNode);
    if (Read32(ctx->ebx + kSaving) != 0 && Read32(ctx->edi + kFrameCode) != 0) {
    check_code:  // 0x3920d
        node = ctx->eax;
        {
            const uint32_t code = Read32(ctx->edi + kFrameCode), start = Read32(node + kNodeCode);
            if (!(start <= code && code < start + Read32(node + kNodeCodeLength)))
                CallCdecl(ctx, 0x39230, guest_assert_fail, 0x233ea8u, kSourceFile, 567u);
        }
    }
    node = Read32(ctx->edi + kFrameNode);
    offset = Read32(ctx->edi + kFrameCode) == 0 ? 0xFFFFFFFFu : Read32(ctx->edi + kFrameCode) - Read32(node + kNodeCode);
    Write32(ctx->ebp - kOffset, offset);
    CallCdecl(ctx, 0x39250, archive_compact_index, ctx->ebx, ctx->ebp - kOffset);
    offset = Read32(ctx->ebp - kOffset);
    node = Read32(ctx->edi + kFrameNode);
    if (offset == 0xFFFFFFFFu) {
        Write32(ctx->edi + kFrameCode, 0);
        return LeaveGuard(ctx), (void)Ret(ctx, 4);
    }
    if (S32(offset) < 0 || S32(offset) >= S32(Read32(node + kNodeCodeLength))) {
        ctx->eax = node;
    report:  // 0x39265
        node = ctx->eax;
        offset = Read32(ctx->ebp - kOffset);
        const uint32_t length = Read32(node + kNodeCodeLength);  // pushed before the full name is made
        const uint32_t name = FullName(ctx, 0x39271, ctx->esi);
        CallCdecl(ctx, 0x39282, output_device_logf, Read32(kErrorDevice), kOffsetFormat, name, offset, length);
        // The frame must never run from outside its node's bytecode: no code pointer.
        Write32(ctx->edi + kFrameCode, 0);
        return LeaveGuard(ctx), (void)Ret(ctx, 4);
    }
    Write32(ctx->edi + kFrameCode, Read32(node + kNodeCode) + offset);
    LeaveGuard(ctx);
    Ret(ctx, 4);
}
}  // namespace guest

// this-call (archive), ret 4: the root's state serialisation (slot 11). Frees the frame
// of an object without the state flag, creates a missing one, then moves node, state,
// probe mask, state word and the code pointer as an offset (-1: none).
GUEST_FUNCTION(0x39120, object_serialize_state_frame) { object_serialize_state_frame_body(ctx, 0); }
GUEST_ENTRY(0x3920d, object_serialize_state_frame_3920d) { object_serialize_state_frame_body(ctx, 1); }
GUEST_ENTRY(0x39265, object_serialize_state_frame_39265) { object_serialize_state_frame_body(ctx, 2); }
GUEST_RETHROW_FUNCLET(0x392f8, object_serialize_state_frame_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x3930c, object_serialize_state_frame_unwind_funclet, 0x233e40);
