// Exception data of the guest runtime's throw-and-catch glue written into guest memory
// for tests (type descriptors, catchable types, handler rows, function information and
// the handler stubs that name it), and the guest raise routine handing its record to the
// kernel, for tests that run guest throws end to end.
#pragma once
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "kernel/kernel_exports.h"
#include "runtime/dispatch.h"
#include "runtime/guest_memory.h"
#include "runtime/xbe.h"
#include "support/guest_fixture.h"

class ExceptionTables {
public:
    explicit ExceptionTables(uint32_t base) : cursor_(base) {}

    // Zeroed room of at least `bytes`, 16-byte aligned.
    uint32_t Table(uint32_t bytes) {
        uint32_t a = cursor_;
        cursor_ += (bytes + 15) & ~15u;
        std::memset(GuestPtr(a), 0, bytes);
        return a;
    }
    uint32_t TypeDescriptor(const char* name) {
        uint32_t td = Table(32);
        std::memcpy(GuestPtr(td + 8), name, std::strlen(name) + 1);
        return td;
    }
    // A catchable type of a simple (bit 0) 4-byte object.
    uint32_t Catchable(uint32_t td, uint32_t properties = 1) {
        uint32_t ct = Table(28);
        Words(ct, {properties, td, 0, 0xFFFFFFFF, 0, 4, 0});
        return ct;
    }
    struct HandlerRow {
        uint32_t adjectives, type, slot, funclet;
    };
    uint32_t Handlers(const std::vector<HandlerRow>& rows) {
        uint32_t a = Table(16 * static_cast<uint32_t>(rows.size()));
        for (size_t i = 0; i < rows.size(); ++i)
            Words(a + 16 * static_cast<uint32_t>(i), {rows[i].adjectives, rows[i].type, rows[i].slot, rows[i].funclet});
        return a;
    }
    // Function information with one try block (low, high, catch high) when handlers != 0.
    uint32_t FunctionInfo(uint32_t states, const std::vector<std::pair<int32_t, uint32_t>>& unwind, int32_t low,
                          int32_t high, int32_t catch_high, uint32_t handlers, uint32_t handler_count = 2) {
        uint32_t map = Table(8 * static_cast<uint32_t>(unwind.size()));
        for (size_t i = 0; i < unwind.size(); ++i)
            Words(map + 8 * static_cast<uint32_t>(i), {static_cast<uint32_t>(unwind[i].first), unwind[i].second});
        uint32_t tries = Table(20);
        Words(tries, {static_cast<uint32_t>(low), static_cast<uint32_t>(high), static_cast<uint32_t>(catch_high),
                      handler_count, handlers});
        uint32_t info = Table(32);
        Words(info, {0x19930520, states, map, handlers ? 1u : 0u, tries, 0, 0, 0});
        return info;
    }
    // The handler stub the frame names: mov eax, info; jmp to the frame handler.
    static void WriteStub(uint32_t stub, uint32_t info) {
        uint8_t bytes[10] = {0xB8, 0, 0, 0, 0, 0xE9, 0, 0, 0, 0};
        std::memcpy(bytes + 1, &info, 4);
        std::memcpy(GuestPtr(stub), bytes, sizeof bytes);
    }
    // The engine's guard: state 0 tried, a text-pointer handler (catch slot) and a catch-all.
    void WriteGuard(uint32_t stub, uint32_t text_type, int32_t catch_slot, uint32_t text_funclet, uint32_t any_funclet) {
        WriteStub(stub, FunctionInfo(2, {{-1, 0}, {-1, 0}}, 0, 0, 1,
                                     Handlers({{1, text_type, static_cast<uint32_t>(catch_slot), text_funclet},
                                               {0, 0, 0, any_funclet}})));
    }

private:
    static void Words(uint32_t a, std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) {
            WriteGuestU32(a, w);
            a += 4;
        }
    }
    uint32_t cursor_;
};

// The kernel's raise and unwind, set up once per process (`empty_thunks`: room in the
// fixture's data area for an empty import list, which this writes).
inline void SetUpKernelForExceptions(uint32_t empty_thunks) {
    static bool ready = false;
    if (ready) return;
    WriteGuestU32(empty_thunks, 0);  // the thunk table's terminator: no imports
    SetUpKernel(LoadedXbe{0x10000, 0x11000, empty_thunks, 0});
    ready = true;
}

// A fake of raise_exception (guest 0x17eee7; code, flags, count, parameters): the record
// on its stack, then the kernel's raise.
inline FakeFunction RaiseThroughKernel() {
    return [](GuestContext* c) {
        uint32_t code = ReadGuestU32(c->esp + 4), flags = ReadGuestU32(c->esp + 8), count = ReadGuestU32(c->esp + 12),
                 params = ReadGuestU32(c->esp + 16);
        const uint32_t esp = c->esp;
        c->esp -= 80;
        uint32_t rec = c->esp;
        WriteGuestU32(rec, code);
        WriteGuestU32(rec + 4, flags & 1);
        WriteGuestU32(rec + 8, 0);
        WriteGuestU32(rec + 12, 0x17eee7);
        if (params == 0 || count > 15) count = params ? 15 : 0;
        WriteGuestU32(rec + 16, count);
        for (uint32_t i = 0; i < count; ++i) WriteGuestU32(rec + 20 + 4 * i, ReadGuestU32(params + 4 * i));
        c->esp -= 4;
        WriteGuestU32(c->esp, rec);
        c->esp -= 4;
        WriteGuestU32(c->esp, 0x17ef40);
        CallGuestIndirect(c, 0xFE00012E);
        c->esp = esp + 4 + 16;
    };
}
