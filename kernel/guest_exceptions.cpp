/*
 * Walks the guest's registration chain for raised exceptions and for unwinding, running the
 * guest's handlers on the guest's own stack. Both walks reserve a zeroed frame below esp and go
 * through one shared call routine, which pushes a marker registration while a handler runs. A
 * later walk that meets such a marker learns from it which registration was being handled. A raise
 * returns to the guest with esp restored or ends in a fatal error, while an unwind shortens the
 * chain as it goes.
 */
#include "kernel/guest_exceptions.h"

#include <cstdlib>
#include <cstring>

#include "kernel/guest_threads.h"
#include "kernel/kernel_exports.h"
#include "kernel/nt_status.h"
#include "kernel/rtl.h"
#include "platform/log.h"
#include "runtime/dispatch.h"
#include "runtime/guest_memory.h"

namespace {

// Read once before ProgramMain runs: the environment is not changed while threads run.
const bool trace_eh = std::getenv("TW_TRACE_EH") != nullptr;

// In both frames the context record starts at the bottom and the dispatcher word lies 720 bytes
// above it (724 - 4 and 804 - 84); the unwind frame has 80 more bytes for a record. Sizes must be
// multiples of four, since ReserveFrame clears whole words.
constexpr uint32_t kRaiseFrameBytes = 724;
constexpr uint32_t kUnwindFrameBytes = 804;
constexpr uint32_t kRecordBytes = 80;

uint32_t ChainHead(const GuestContext* ctx) { return ReadGuestU32(ctx->fs_base); }
void SetChainHead(const GuestContext* ctx, uint32_t registration) { WriteGuestU32(ctx->fs_base, registration); }

uint32_t RecordFlags(uint32_t record) { return ReadGuestU32(record + 4); }
void SetRecordFlags(uint32_t record, uint32_t flags) { WriteGuestU32(record + 4, flags); }

// Reserves a zero-filled frame below esp; returns its start.
uint32_t ReserveFrame(GuestContext* ctx, uint32_t bytes) {
    ctx->esp -= bytes;
    for (uint32_t i = 0; i < bytes; i += 4) WriteGuestU32(ctx->esp + i, 0);
    return ctx->esp;
}

}  // namespace

uint32_t CallExceptionHandler(GuestContext* ctx, uint32_t registration, uint32_t record, uint32_t context_record,
                              uint32_t dispatcher_context, uint32_t marker) {
    // In a marker this word is not a code address, so it has to be compared with both marker
    // values before it is called.
    uint32_t handler = ReadGuestU32(registration + 4);
    if (handler == kDispatchMarker || handler == kUnwindMarker) {
        // A handler call still in progress further up: this exception was raised inside it.
        bool unwinding = (RecordFlags(record) & (kExceptionUnwinding | kExceptionExitUnwind)) != 0;
        bool same_kind = unwinding ? handler == kUnwindMarker : handler == kDispatchMarker;
        if (!same_kind) return kContinueSearch;
        WriteGuestU32(dispatcher_context, ReadGuestU32(registration + 8));
        return unwinding ? kCollidedUnwind : kNestedException;
    }
    if (trace_eh)
        LogLine("[eh] frame %08X next %08X handler %08X flags %X", registration, ReadGuestU32(registration),
                handler, RecordFlags(record));
    const uint32_t esp_before = ctx->esp;
    ctx->esp -= 12;
    const uint32_t marker_registration = ctx->esp;
    // Three words: the old chain head, the marker value, and the registration whose handler runs.
    // A nested walk gets the third back through its dispatcher word.
    WriteGuestU32(marker_registration, ChainHead(ctx));
    WriteGuestU32(marker_registration + 4, marker);
    WriteGuestU32(marker_registration + 8, registration);
    SetChainHead(ctx, marker_registration);
    uint32_t disposition =
        CallGuestFunction(ctx, handler, {record, registration, context_record, dispatcher_context}, false);
    // The handler may leave esp elsewhere, so both the chain head and esp are put back to what
    // they were before the marker was pushed.
    SetChainHead(ctx, ReadGuestU32(marker_registration));
    ctx->esp = esp_before;
    if (trace_eh) LogLine("[eh] frame %08X -> %u", registration, disposition);
    return disposition;
}

std::string DescribeGuestException(uint32_t record) {
    if (ReadGuestU32(record) != kCppExceptionCode || ReadGuestU32(record + 0x10) <= 2) return {};
    uint32_t thrown_object = ReadGuestU32(record + 0x14 + 4);
    uint32_t throw_info = ReadGuestU32(record + 0x14 + 8);
    if (throw_info == 0) return " C++ rethrow";
    // The list begins with a count, hence +4 for its first entry; the decorated type name stands
    // at +8 of the descriptor.
    uint32_t catchable_types = ReadGuestU32(throw_info + 12);
    uint32_t first_type = ReadGuestU32(catchable_types + 4);
    uint32_t type_descriptor = ReadGuestU32(first_type + 4);
    std::string name = ReadGuestCString(type_descriptor + 8);
    std::string text = " C++ exception of type " + name;
    // .H is the decorated name of int; .PAG and .PBG are pointers to 16-bit characters, shown by
    // their low bytes and cut at 200.
    if (name == ".H") {
        text += " value " + std::to_string(static_cast<int32_t>(ReadGuestU32(thrown_object)));
    } else if (name == ".PAG" || name == ".PBG") {
        uint32_t wide = ReadGuestU32(thrown_object);
        text += " \"";
        for (uint32_t i = 0; i < 200; ++i) {
            uint16_t c = ReadGuestU16(wide + 2 * i);
            if (c == 0) break;
            text += static_cast<char>(c & 0xFF);
        }
        text += '"';
    }
    return text;
}

uint32_t RtlRaiseException(GuestContext* ctx) {
    const uint32_t record = KernelArg(ctx, 1);
    const uint32_t return_address = ReadGuestU32(ctx->esp);
    if (trace_eh)
        LogLine("[eh] raise %08X at %08X%s, return address %08X", ReadGuestU32(record), ReadGuestU32(record + 0x0C),
                DescribeGuestException(record).c_str(), return_address);
    const uint32_t entry_esp = ctx->esp;
    const uint32_t context_record = ReserveFrame(ctx, kRaiseFrameBytes);
    const uint32_t dispatcher_context = entry_esp - 4;

    uint32_t nested = 0;
    for (uint32_t registration = ChainHead(ctx); registration != kChainEnd;) {
        uint32_t d = CallExceptionHandler(ctx, registration, record, context_record, dispatcher_context,
                                          kDispatchMarker);
        // Example: a handler for B raises while the chain reads marker, A, B, C. The marker yields
        // nested = B, A and B are called with the nested flag set, and after B's call it is
        // cleared, so C is called without it.
        if (registration == nested) {
            SetRecordFlags(record, RecordFlags(record) & ~kExceptionNestedCall);
            nested = 0;
        }
        if (d == kContinueSearch) {
            registration = ReadGuestU32(registration);
        } else if (d == kNestedException) {
            SetRecordFlags(record, RecordFlags(record) | kExceptionNestedCall);
            nested = ReadGuestU32(dispatcher_context);
            registration = ReadGuestU32(registration);
        } else if (d == kContinueExecution && !(RecordFlags(record) & kExceptionNotContinuable)) {
            ctx->esp = entry_esp;
            return 0;
        } else {
            // A refused continuation ends the walk in the same fatal error as a chain without a
            // willing handler.
            break;
        }
    }
    ctx->esp = entry_esp;
    DumpGuestStack(ctx);
    FatalError("unhandled guest exception %08X at %08X%s (return address %08X)", ReadGuestU32(record),
               ReadGuestU32(record + 0x0C), DescribeGuestException(record).c_str(), return_address);
}

uint32_t RtlUnwind(GuestContext* ctx) {
    const uint32_t target = KernelArg(ctx, 1);
    uint32_t record = KernelArg(ctx, 3);
    const uint32_t return_value = KernelArg(ctx, 4);
    const uint32_t entry_esp = ctx->esp;
    const uint32_t context_record = ReserveFrame(ctx, kUnwindFrameBytes);
    const uint32_t dispatcher_context = entry_esp - 84;
    // With no record from the caller, the top 80 bytes of the frame serve as one. They are already
    // zero, so just the code is written.
    if (record == 0) {
        record = entry_esp - kRecordBytes;
        WriteGuestU32(record, kStatusUnwind);
    }
    SetRecordFlags(record, RecordFlags(record) | kExceptionUnwinding | (target == 0 ? kExceptionExitUnwind : 0));

    // The target's own handler is not called, and the target stays as the new chain head. A target
    // of 0 unwinds to the chain's end.
    for (uint32_t registration = ChainHead(ctx); registration != kChainEnd && registration != target;) {
        uint32_t d =
            CallExceptionHandler(ctx, registration, record, context_record, dispatcher_context, kUnwindMarker);
        if (d == kCollidedUnwind)
            registration = ReadGuestU32(dispatcher_context);  // where the other unwind had got to
        else if (d != kContinueSearch)
            FatalError("RtlUnwind: handler returned %u", d);
        // After a collision this steps past the registration the other unwind was busy with: if B
        // is reported and C follows it, C is next. The head moves before the next call, so that
        // handler runs without the finished registrations on the chain.
        registration = ReadGuestU32(registration);
        SetChainHead(ctx, registration);
    }
    ctx->esp = entry_esp;
    return return_value;
}
