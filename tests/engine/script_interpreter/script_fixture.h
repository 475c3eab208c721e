// A fixture for the script opcode handlers: the native table at 0x2f5b80 filled with the
// default handler, script frames and bytecode in guest memory, property objects whose
// copy slot (37) is a recording fake, leaf handlers that write a value, and recorders
// of the log routines, the function lookup and the context object's call slot (18).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

class ScriptFixture : public EngineFixture {
protected:
    static constexpr uint32_t kNativeTable = 0x2f5b80;
    static constexpr uint32_t kDefaultHandler = 0x1cd40;
    static constexpr uint32_t kCurrentProperty = 0x2c2ee0, kPropertyAddress = 0x2c2ee8;
    static constexpr uint32_t kLengthPending = 0x2f9b84, kLetScratch = 0x2f9c98;
    static constexpr uint32_t kRunawayCounter = 0x2f9b88, kRecursionDepth = 0x2f9b8c;
    static constexpr uint32_t kLogfEvent = 0x2f8b0, kLogf = 0x2f910, kFindFunction = 0x37290;
    static constexpr uint32_t kBitPropertyClassGlobal = 0x385170;

    struct CopyCall {
        uint32_t property, destination, source, return_address;
    };
    struct ObjectCall {
        uint32_t object, frame, result, function, return_address;
    };

    void SetUp() override {
        EngineFixture::SetUp();
        for (uint32_t i = 0; i < 4096; ++i) WriteGuestU32(kNativeTable + 4 * i, kDefaultHandler);
        // The pending array-length flag is clear between statements, as start-up leaves it;
        // an earlier test's length without a result must not turn an assignment into a resize.
        WriteGuestU8(kLengthPending, 0);
        Fake(kLogfEvent, Recorder(4, &log_events));
        Fake(kLogf, Recorder(2, &log_lines));
        Fake(kFindFunction, [this](GuestContext* c) {
            uint32_t name = ReadGuestU32(c->esp + 4), flag = ReadGuestU32(c->esp + 8);
            lookups.push_back({ReadGuestU32(c->esp), {c->ecx, name, flag}});
            c->eax = name == kMissingName ? 0 : 0xF0000000u | name << 1 | flag;
            c->esp += 12;
        });
        // Slot 37 of a property: this-call (destination, source), ret 8; copies the
        // property's value width (kept in the test's own word at +96).
        copy_slot_ = FakeAt([this](GuestContext* c) {
            uint32_t destination = ReadGuestU32(c->esp + 4), source = ReadGuestU32(c->esp + 8);
            copies.push_back({c->ecx, destination, source, ReadGuestU32(c->esp)});
            std::memmove(GuestPtr(destination), GuestPtr(source), ReadGuestU32(c->ecx + 96));
            c->esp += 12;
        });
        property_vtable_ = AllocData(38 * 4);
        for (uint32_t i = 0; i < 38; ++i) WriteGuestU32(property_vtable_ + 4 * i, 0xBAD00000 + i);
        WriteGuestU32(property_vtable_ + 37 * 4, copy_slot_);
        // Slot 18 of a context object: this-call (frame, result, function), ret 12.
        uint32_t call_slot = FakeAt([this](GuestContext* c) {
            object_calls.push_back({c->ecx, ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8),
                                    ReadGuestU32(c->esp + 12), ReadGuestU32(c->esp)});
            c->esp += 16;
        });
        object_vtable_ = AllocData(20 * 4);
        for (uint32_t i = 0; i < 20; ++i) WriteGuestU32(object_vtable_ + 4 * i, 0xBAD10000 + i);
        WriteGuestU32(object_vtable_ + 18 * 4, call_slot);
    }

    // A property object: offset of its value (+72), the word at +92 (bit mask or element
    // property), element size (+56), class (+36) and the width its copy slot moves.
    uint32_t MakeProperty(uint32_t offset, uint32_t word92 = 0, uint32_t width = 4, uint32_t element_size = 0,
                          uint32_t klass = 0) {
        uint32_t p = AllocData(100);
        WriteGuestU32(p, property_vtable_);
        WriteGuestU32(p + 36, klass);
        WriteGuestU32(p + 56, element_size);
        WriteGuestU32(p + 72, offset);
        WriteGuestU32(p + 92, word92);
        WriteGuestU32(p + 96, width);
        return p;
    }
    // An engine object with the recording call slot; `size` bytes of room for variables.
    uint32_t MakeObject(uint32_t size = 256, uint32_t klass = 0) {
        uint32_t o = AllocData(size);
        WriteGuestU32(o, object_vtable_);
        WriteGuestU32(o + 36, klass);
        return o;
    }
    // A class record whose parent (+40) is `parent`.
    uint32_t MakeClass(uint32_t parent) {
        uint32_t k = AllocData(48);
        WriteGuestU32(k + 40, parent);
        return k;
    }
    // A frame over `code` with its own object and locals.
    uint32_t MakeFrame(const std::vector<uint8_t>& code, uint32_t object, uint32_t locals) {
        uint32_t bytes = AllocData(static_cast<uint32_t>(code.size()) + 16);
        if (!code.empty()) WriteBytes(bytes, code.data(), code.size());
        uint32_t f = AllocData(20);
        WriteWords(f, {0xFA0E0000u, 0x0DE00000u, object, bytes, locals});
        code_starts_[f] = bytes;
        return f;
    }
    uint32_t Code(uint32_t frame) { return ReadGuestU32(frame + 12); }
    uint32_t CodeStart(uint32_t frame) { return code_starts_.at(frame); }

    // A leaf handler that writes `width` bytes of `value` to its result (when given one)
    // and records the context it ran with.
    uint32_t LeafWriting(uint64_t value, uint32_t width) {
        return FakeAt([this, value, width](GuestContext* c) {
            uint32_t result = ReadGuestU32(c->esp + 8);
            leaf_contexts.push_back(c->ecx);
            leaf_results.push_back(result);
            leaf_returns.push_back(ReadGuestU32(c->esp));
            if (result) std::memcpy(GuestPtr(result), &value, width);
            c->esp += 12;
        });
    }
    // A block of the fixture's allocator (so that reallocation carries its bytes over).
    uint32_t HeapBlock(uint32_t size) {
        uint32_t allocator = ReadGuestU32(0x2961a0);
        return CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {size, 0x7A670000});
    }
    // Pushes words onto the guest stack so that the first ends lowest (after PrepareCall,
    // to lay out the frame of a routine entered in its middle).
    void PushWords(std::initializer_list<uint32_t> words) {
        ctx.esp -= static_cast<uint32_t>(4 * words.size());
        uint32_t at = ctx.esp;
        for (uint32_t w : words) {
            WriteGuestU32(at, w);
            at += 4;
        }
    }
    // Enters a dispatch entry with the stack and registers as they are.
    void Enter(uint32_t entry) {
        GuestFunction f = LookupGuestFunction(entry);
        ASSERT_NE(f, nullptr) << std::hex << entry;
        f(&ctx);
    }
    // Runs the handler of the frame's next byte through the frame step, as the interpreter would.
    void Run(uint32_t frame, uint32_t context, uint32_t result) { CallThiscall(0x1bd20, frame, {context, result}); }
    void SetSlot(uint32_t slot, uint32_t handler) { WriteGuestU32(kNativeTable + 4 * slot, handler); }

    static constexpr uint32_t kMissingName = 0x777;
    std::vector<RecordedCall> log_events, log_lines, lookups;
    std::vector<CopyCall> copies;
    std::vector<ObjectCall> object_calls;
    std::vector<uint32_t> leaf_contexts, leaf_results, leaf_returns;

private:
    uint32_t copy_slot_ = 0, property_vtable_ = 0, object_vtable_ = 0;
    std::map<uint32_t, uint32_t> code_starts_;
};

// Bytecode helpers: little-endian operands.
inline void AppendU16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void AppendU32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
